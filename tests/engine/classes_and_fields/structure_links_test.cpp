// The link steps of structures, states and classes over fabricated records: layout, the
// five lists, the grouping of identical condition expressions, the state buckets and the
// class's member list and element table.
#include <gtest/gtest.h>


#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kStructLink = 0x18fa0, kSubLink = 0x19560, kStateLink = 0x19c00, kClassLink = 0x19d30;
constexpr uint32_t kModeWord = 0x2c512c;
constexpr uint32_t kF52 = 0x2f5a60, kF112 = 0x2f5a64, kF132 = 0x2f5a70, kProp = 0x385164, kProp100A = 0x385178,
                   kStructProp = 0x385194;

struct LinkTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kModeWord, 0);
        // Class records: field <- structure <- function; field <- property <- the typed ones.
        field_class = Cls(kF52, 0);
        struct_class = Cls(kF112, field_class);
        function_class = Cls(kF132, struct_class);
        property_class = Cls(kProp, field_class);
        typed_a = Cls(kProp100A, property_class);
        struct_prop = Cls(kStructProp, property_class);
        // Properties: slot 25 = the owner at +100; slot 27 = the link step, which lays the
        // property after the previous one, aligned to its element size.
        prop_vtable = AllocData(40 * 4);
        WriteGuestU32(prop_vtable + 25 * 4, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                          return ReadGuestU32(c->ecx + 100);
                      })));
        WriteGuestU32(prop_vtable + 27 * 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          uint32_t p = c->ecx, prev = a[1];
                          prop_links.push_back({p, a[0], prev});
                          link_frames.push_back(c->ebp);
                          uint32_t end = prev ? ReadGuestU32(prev + 72) + ReadGuestU32(prev + 52) * ReadGuestU32(prev + 56) : 0;
                          uint32_t align = ReadGuestU32(p + 56);
                          WriteGuestU32(p + 72, (end + align - 1) / align * align);
                          return 0u;
                      })));
        // Structures: slot 25 = the owner at +100 too, slot 27 = the parent at +40, slot 32 =
        // an expression of [length, ...] bytes from the position.
        struct_vtable = AllocData(40 * 4);
        WriteGuestU32(struct_vtable + 25 * 4, ReadGuestU32(prop_vtable + 25 * 4));
        WriteGuestU32(struct_vtable + 27 * 4, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          ++parent_calls;
                          return ReadGuestU32(c->ecx + 40);
                      })));
        WriteGuestU32(struct_vtable + 32 * 4, FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          expression_archives.push_back(ReadWords(a[1], 12));
                          uint32_t pos = ReadGuestU32(a[0]);
                          WriteGuestU32(a[0], pos + ReadGuestU8(ReadGuestU32(c->ecx + 72) + pos));
                          return 0u;
                      })));
        // The archive: slot 4 (preload) records its objects.
        archive = AllocData(48);
        uint32_t avt = AllocData(12 * 4);
        WriteWords(archive, {avt});
        WriteGuestU32(avt + 16, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          preloads.push_back(a[0]);
                          return 0u;
                      })));
        Fake(0x18130, [this](GuestContext* c) {  // dyn_array_free_12
            pair_free_maps.push_back(c->ecx);
            c->esp += 4;
        });
    }
    uint32_t Cls(uint32_t global, uint32_t parent) {
        uint32_t r = AllocData(64);
        for (uint32_t k = 4; k < 64; k += 4) WriteGuestU32(r + k, 0);
        WriteWords(r + 40, {parent});
        if (global) WriteGuestU32(global, r);
        return r;
    }
    uint32_t Object(uint32_t vtable, uint32_t cls, uint32_t outer, uint32_t size) {
        uint32_t o = AllocData(size);
        for (uint32_t k = 8; k < size; k += 4) WriteGuestU32(o + k, 0);  // no loader, its fields zeroed, as made
        WriteWords(o, {vtable, ++object_index});
        WriteWords(o + 24, {outer, 0, 0x1000 + object_index, cls});
        return o;
    }
    // A property of `outer` (owner too) with element size x dimension.
    uint32_t Prop(uint32_t outer, uint32_t elem, uint32_t dim, uint32_t flags = 0, uint32_t cls = 0) {
        uint32_t p = Object(prop_vtable, cls ? cls : property_class, outer, 112);
        WriteWords(p + 52, {dim, elem, flags});
        WriteWords(p + 100, {outer});
        return p;
    }
    uint32_t Struct(uint32_t parent, std::vector<uint32_t> fields, uint32_t size = 112) {
        uint32_t s = Object(struct_vtable, struct_class, 0, size);
        WriteWords(s + 40, {parent});
        Chain(s, fields);
        return s;
    }
    void Chain(uint32_t s, const std::vector<uint32_t>& fields) {
        for (size_t i = 0; i < fields.size(); ++i) WriteGuestU32(fields[i] + 44, i + 1 < fields.size() ? fields[i + 1] : 0);
        WriteGuestU32(s + 56, fields.empty() ? 0 : fields[0]);
    }
    std::vector<uint32_t> List(uint32_t head, uint32_t link) {
        std::vector<uint32_t> out;
        for (uint32_t p = ReadGuestU32(head); p != 0 && out.size() < 50; p = ReadGuestU32(p + link)) out.push_back(p);
        return out;
    }
    struct PropLink {
        uint32_t p, archive, prev;
        bool operator==(const PropLink&) const = default;
    };
    uint32_t field_class = 0, struct_class = 0, function_class = 0, property_class = 0, typed_a = 0, struct_prop = 0;
    uint32_t prop_vtable = 0, struct_vtable = 0, archive = 0, object_index = 0, parent_calls = 0;
    std::vector<PropLink> prop_links;
    std::vector<uint32_t> link_frames;  // the frame pointer at each property's link
    std::vector<uint32_t> preloads, pair_free_maps;
    std::vector<std::vector<uint32_t>> expression_archives;
};

TEST_F(LinkTest, LayoutOfTheEdgeCases) {
    uint32_t empty = Struct(0, {});
    WriteWords(empty + 60, {0x777, 0x888});
    CallThiscall(kStructLink, empty, {archive, 1});
    EXPECT_EQ(ReadWords(empty + 60, 2), (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(ReadWords(empty + 92, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    // 1 x 2 at 0 and 4 x 1 at 4: 8; a further byte at 8 makes 12.
    uint32_t s = Struct(0, {});
    uint32_t a = Prop(s, 1, 2), b = Prop(s, 4, 1), c = Prop(s, 1, 1);
    Chain(s, {a, b});
    preloads.clear();
    prop_links.clear();
    CallThiscall(kStructLink, s, {archive, 1});
    EXPECT_EQ(ReadWords(s + 60, 2), (std::vector<uint32_t>{8, 4}));
    EXPECT_EQ(ReadGuestU32(b + 72), 4u);
    EXPECT_EQ(preloads, (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(prop_links, (std::vector<PropLink>{{a, archive, 0}, {b, archive, a}}));
    Chain(s, {a, b, c});
    CallThiscall(kStructLink, s, {archive, 1});
    EXPECT_EQ(ReadGuestU32(s + 60), 12u);
    // A child: starts at its parent's size and alignment, preloads the parent, and stops
    // its own fields at the first that belongs elsewhere (preloaded all the same).
    WriteWords(s + 60, {13, 8});
    uint32_t child = Struct(s, {});
    uint32_t d = Prop(child, 2, 3), x = Prop(s, 1, 1);
    Chain(child, {d, x});
    preloads.clear();
    prop_links.clear();
    parent_calls = 0;
    CallThiscall(kStructLink, child, {archive, 1});
    EXPECT_EQ(preloads, (std::vector<uint32_t>{s, d, x}));
    EXPECT_EQ(prop_links, (std::vector<PropLink>{{d, archive, 0}}));
    EXPECT_EQ(ReadWords(child + 60, 2), (std::vector<uint32_t>{8, 8}));  // 2 x 3 + 0, rounded to 8
    // Layout flag 0: offsets stay as loaded, the size too, and nothing is preloaded.
    WriteWords(a + 72, {0x30});
    WriteWords(b + 72, {0x50});
    WriteWords(s + 60, {0x99});
    preloads.clear();
    prop_links.clear();
    CallThiscall(kStructLink, s, {archive, 0});
    EXPECT_EQ(ReadGuestU32(a + 72), 0x30u);
    EXPECT_EQ(ReadGuestU32(b + 72), 0x50u);
    EXPECT_EQ(ReadGuestU32(s + 60), 0x99u);
    EXPECT_TRUE(preloads.empty());
    EXPECT_EQ(prop_links, (std::vector<PropLink>{{a, archive, 0}, {b, archive, a}, {c, archive, b}}));
    // The subclass link is the same step.
    prop_links.clear();
    link_frames.clear();
    CallThiscall(kSubLink, s, {archive, 0});
    EXPECT_EQ(prop_links.size(), 3u);
    // Its guard keeps 12 bytes of locals: the stack word a catch restores ([ebp-0x10]) lies
    // 36 bytes below its frame pointer, past the three saved registers.
    ASSERT_FALSE(link_frames.empty());
    const uint32_t outer = ReadGuestU32(link_frames[0]);  // the structure link's saved ebp
    EXPECT_EQ(outer - ReadGuestU32(outer - 0x10), 36u);
}

TEST_F(LinkTest, FiveListsInWalkOrder) {
    uint32_t parent = Struct(0, {});
    uint32_t pp = Prop(parent, 4, 1, 0x4000);
    Chain(parent, {pp});
    uint32_t s = Struct(parent, {});
    uint32_t ta = Prop(s, 4, 1, 0x400000, typed_a), sp = Prop(s, 4, 1, 0x4000, struct_prop);
    uint32_t plain = Prop(s, 4, 1, 0x404000), notprop = Object(struct_vtable, struct_class, s, 112);
    uint32_t tb = Prop(s, 4, 1, 0x4, typed_a);  // a flag outside both list masks
    Chain(s, {ta, sp, notprop, plain, tb});
    CallThiscall(kStructLink, s, {archive, 1});
    EXPECT_EQ(List(s + 92, 96), (std::vector<uint32_t>{ta, tb}));
    EXPECT_EQ(List(s + 96, 96), (std::vector<uint32_t>{sp}));
    EXPECT_EQ(List(s + 100, 76), (std::vector<uint32_t>{ta, sp, plain, tb, pp}));
    EXPECT_EQ(List(s + 104, 80), (std::vector<uint32_t>{sp, plain, pp}));
    EXPECT_EQ(List(s + 108, 84), (std::vector<uint32_t>{ta, plain}));
    EXPECT_EQ(ReadGuestU32(pp + 76), 0u);
    // The local map is freed: its buckets through the allocator, its pairs by the array step.
    ASSERT_EQ(pair_free_maps.size(), 1u);
    EXPECT_EQ(ReadWords(pair_free_maps[0] + 12, 2), (std::vector<uint32_t>{0, 0}));
}

// Three properties whose expressions are the same bytes end with the last of them as
// their representative; a different expression keeps its own. The expressions lie in
// their owners' script bytes, compared over their length.
TEST_F(LinkTest, IdenticalConditionsShareTheLastRepresentative) {
    const uint8_t script[] = {3, 0xA1, 0xA2, 9, 3, 0xA1, 0xA2, 3, 0xA1, 0xA3, 2, 0x55};
    uint32_t bytes = AllocData(sizeof(script));
    WriteBytes(bytes, script, sizeof(script));
    uint32_t parent = Struct(0, {});
    WriteWords(parent + 72, {bytes, sizeof(script), sizeof(script)});
    uint32_t s = Struct(parent, {});
    WriteWords(s + 72, {bytes, sizeof(script), sizeof(script)});
    auto cond = [&](uint32_t owner, uint16_t pos) {
        uint32_t p = Prop(owner, 4, 1, 0x20);
        WriteGuestU16(p + 68, pos);
        return p;
    };
    uint32_t p1 = cond(s, 0), p2 = cond(s, 4), other = cond(s, 7), plain = Prop(s, 4, 1);
    uint32_t p3 = cond(parent, 0);  // the parent's, walked last
    uint32_t lone = cond(parent, 10);
    Chain(s, {p1, other, p2, plain});
    Chain(parent, {p3, lone});
    WriteWords(plain + 88, {0xAAAA});
    // Garbage where the frame's locals will be, so that a local map not set up shows.
    for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0xCDCDCDCD);
    CallThiscall(kStructLink, s, {archive, 1});
    EXPECT_EQ(ReadGuestU32(p1 + 88), p3);
    EXPECT_EQ(ReadGuestU32(p2 + 88), p3);
    EXPECT_EQ(ReadGuestU32(p3 + 88), p3);
    EXPECT_EQ(ReadGuestU32(other + 88), other);
    EXPECT_EQ(ReadGuestU32(lone + 88), lone);
    EXPECT_EQ(ReadGuestU32(plain + 88), 0xAAAAu);
    EXPECT_TRUE(asserts.empty());
    // The local archive the expressions walk through.
    ASSERT_EQ(expression_archives.size(), 5u);
    EXPECT_EQ(expression_archives[0], (std::vector<uint32_t>{0x2295c0, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0}));
    // With the mode word set the grouping is skipped.
    WriteGuestU32(kModeWord, 1);
    for (uint32_t p : {p1, p2, p3, other}) WriteGuestU32(p + 88, 0xBBBB);
    expression_archives.clear();
    CallThiscall(kStructLink, s, {archive, 0});
    EXPECT_EQ(ReadGuestU32(p1 + 88), 0xBBBBu);
    EXPECT_TRUE(expression_archives.empty());
}

// The 25th condition property grows the local map to 16 buckets, but the lookup of the
// earlier ones still takes the object index AND 7: a property rehashed into bucket 13 is
// no longer found (assertion 471, then the end position read at guest 0), while those in
// low buckets are, and take the last representative.
TEST_F(LinkTest, GrownConditionMapMissesAHighBucket) {
    const uint8_t script[] = {3, 0xA1, 0xA2};
    uint32_t bytes = AllocData(sizeof(script));
    WriteBytes(bytes, script, sizeof(script));
    uint32_t s = Struct(0, {});
    WriteWords(s + 72, {bytes, sizeof(script), sizeof(script)});
    constexpr uint32_t kHigh = 5;
    std::vector<uint32_t> props;
    for (uint32_t i = 0; i < 25; ++i) {
        uint32_t p = Prop(s, 4, 1, 0x20);
        // Bucket i % 8 in a map of 8 or of 16; the one at kHigh moves to 13 at the growth.
        WriteGuestU32(p + 4, 0x200 + 16 * i + i % 8 + (i == kHigh ? 8 : 0));
        props.push_back(p);
    }
    Chain(s, props);
    WriteGuestU32(0, 0x5A5A0000);  // no end position that matches
    CallThiscall(kStructLink, s, {archive, 1});
    WriteGuestU32(0, 0);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22b45c, 0x22a650, 471}));
    EXPECT_EQ(asserts[0].return_address, 0x19262u);
    for (uint32_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ReadGuestU32(props[i] + 88), i == kHigh ? props[23] : props[24]);
    }
}

// A state copies its parent state's buckets and pushes its own members in front.
TEST_F(LinkTest, StateBucketsCopyTheParentsAndPushMembers) {
    uint32_t parent = Struct(0, {}, 1160);
    for (uint32_t b = 0; b < 256; ++b) WriteGuestU32(parent + 136 + 4 * b, 0xB0000000 + b);
    uint32_t s = Struct(parent, {}, 1160);
    uint32_t f1 = Object(struct_vtable, function_class, s, 132), f2 = Object(struct_vtable, function_class, s, 132);
    uint32_t prop = Prop(s, 4, 1), stranger = Object(struct_vtable, function_class, parent, 132);
    WriteGuestU32(f1 + 32, 0x1207);
    WriteGuestU32(f2 + 32, 0x3307);
    Chain(s, {f1, prop, f2, stranger});
    CallThiscall(kStateLink, s, {archive, 1});
    EXPECT_EQ(ReadGuestU32(s + 136 + 4 * 7), f2);
    EXPECT_EQ(ReadGuestU32(f2 + 48), f1);
    EXPECT_EQ(ReadGuestU32(f1 + 48), 0xB0000007u);
    EXPECT_EQ(ReadGuestU32(s + 136 + 4 * 6), 0xB0000006u);
    EXPECT_EQ(ReadGuestU32(s + 136 + 4 * 255), 0xB00000FFu);
    EXPECT_EQ(ReadGuestU32(stranger + 48), 0u);
    // Without a parent every bucket starts empty.
    uint32_t root = Struct(0, {}, 1160);
    for (uint32_t b = 0; b < 256; ++b) WriteGuestU32(root + 136 + 4 * b, 0xCC);
    CallThiscall(kStateLink, root, {archive, 1});
    EXPECT_EQ(ReadWords(root + 136, 256), std::vector<uint32_t>(256, 0));
}

struct ClassLinkTest : LinkTest {
    void SetUp() override {
        LinkTest::SetUp();
        // dyn_array_assign_8 and dyn_array_add_item_4 over the allocator's blocks.
        Fake(0x18000, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 uint32_t self = c->ecx, n = ReadGuestU32(a[0] + 4);
                 WriteWords(self + 4, {n, n});
                 guest::CallThiscall(c, 0x18000, 0x30330u, self, 8u);
                 for (uint32_t i = 0; i < 2 * n; ++i)
                     WriteGuestU32(ReadGuestU32(self) + 4 * i, ReadGuestU32(ReadGuestU32(a[0]) + 4 * i));
                 assigned_from.push_back(a[0]);
                 return self;
             }));
        Fake(0x17f50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(ReadWords(c->ecx, 3));
                 return 0u;
             }));
        Fake(0x28c10, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 uint32_t self = c->ecx, n = ReadGuestU32(self + 4), value = ReadGuestU32(a[0]);
                 WriteWords(self + 4, {n + 1, n + 1});
                 guest::CallThiscall(c, 0x28c10, 0x30330u, self, 4u);
                 WriteGuestU32(ReadGuestU32(self) + 4 * n, value);
                 return n;
             }));
    }
    uint32_t Class(uint32_t parent) {
        uint32_t c = Struct(parent, {}, 1280);
        return c;
    }
    std::vector<uint32_t> Elements(uint32_t c) {
        return ReadWords(ReadGuestU32(c + 1192), 2 * ReadGuestU32(c + 1196));
    }
    std::vector<uint32_t> Members(uint32_t c) { return ReadWords(ReadGuestU32(c + 1204), ReadGuestU32(c + 1208)); }
    std::vector<uint32_t> assigned_from;
    std::vector<std::vector<uint32_t>> destroyed;
};

TEST_F(ClassLinkTest, MemberListAndElementTable) {
    // A root class without flagged members: both tables empty, the local array destroyed.
    uint32_t root = Class(0);
    WriteWords(root + 1204, {0, 5, 9});
    CallThiscall(kClassLink, root, {archive, 1});
    EXPECT_EQ(ReadWords(root + 1196, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadWords(root + 1208, 2), (std::vector<uint32_t>{0, 0}));
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0], (std::vector<uint32_t>{0, 0, 0}));
    // The parent's element table comes first; a flagged array of 3 adds {P, 0..2}.
    uint32_t parent = Class(0);
    uint32_t parent_elems = AllocData(16);
    WriteWords(parent_elems, {0xE1, 0, 0xE2, 0});
    WriteWords(parent + 1192, {parent_elems, 2, 2});
    uint32_t c = Class(parent);
    uint32_t loader = AllocData(8);
    auto member = [&](uint32_t m, uint32_t index) { WriteWords(m + 16, {loader, index}); };
    uint32_t arr = Prop(c, 4, 3, 0x20), plain = Prop(c, 4, 1);
    uint32_t foreign = Prop(parent, 4, 2, 0x20);  // outer elsewhere, owner c
    WriteWords(foreign + 100, {c});
    uint32_t fn = Object(struct_vtable, function_class, c, 132), over = Object(struct_vtable, function_class, c, 132);
    uint32_t quiet = Object(struct_vtable, function_class, c, 132);
    WriteWords(fn + 100, {c}), WriteWords(over + 100, {c}), WriteWords(quiet + 100, {c});
    WriteWords(fn + 112, {0x40}), WriteWords(over + 112, {0x40}), WriteWords(over + 40, {fn});
    uint32_t parents_field = Prop(parent, 4, 1, 0x20);
    member(arr, 30), member(foreign, 10), member(fn, 20);
    Chain(c, {arr, plain, fn, foreign, over, quiet, parents_field});
    WriteGuestU16(arr + 70, 0xFFFF);
    CallThiscall(kClassLink, c, {archive, 1});
    ASSERT_EQ(assigned_from.size(), 2u);
    EXPECT_EQ(assigned_from[1], parent + 1192);
    EXPECT_EQ(Elements(c), (std::vector<uint32_t>{0xE1, 0, 0xE2, 0, arr, 0, arr, 1, arr, 2}));
    EXPECT_EQ(ReadGuestU16(arr + 70), 2u);
    EXPECT_EQ(ReadGuestU32(c + 1200), 3u + 3 * 3 / 8 + 32);  // grown once, by the rule
    EXPECT_EQ(Members(c), (std::vector<uint32_t>{foreign, fn, arr}));
    EXPECT_EQ(ReadGuestU32(c + 1212), 3u);
    // With the mode word set the tables keep what they held.
    WriteGuestU32(kModeWord, 1);
    std::vector<uint32_t> before = ReadWords(c + 1192, 6);
    CallThiscall(kClassLink, c, {archive, 1});
    EXPECT_EQ(ReadWords(c + 1192, 6), before);
}

TEST_F(LinkTest, GuardFunclets) {
    struct Pair {
        uint32_t rethrow, unwind, name;
    };
    for (Pair p : {Pair{0x190ed, 0x19101, 0x22b468}, Pair{0x19420, 0x19430, 0x22b444}, Pair{0x19438, 0x19449, 0x22b42c},
                   Pair{0x19450, 0x19461, 0x22b418}, Pair{0x19468, 0x1947f, 0x22b3fc}}) {
        SCOPED_TRACE(p.rethrow);
        uint32_t frame = kStackTop - 0x200;
        WriteGuestU32(frame - 0x18, 0x00C0FFEE);
        GuestThrowReachedHost t = EnterUntilThrow(p.rethrow, frame, frame - 0x100);
        EXPECT_EQ(t.object, frame - 0x14);
        EXPECT_EQ(ReadGuestU32(frame - 0x14), 0x00C0FFEEu);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, 0x1949au);
        history.clear();
        t = EnterUntilThrow(p.unwind, frame, frame - 0x100);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], p.name);
        EXPECT_EQ(history[0].return_address, 0x1948eu);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, 0x1949au);
    }
    for (Pair p : {Pair{0x195a8, 0x195bc, 0x22b488}, Pair{0x19ce9, 0x19cfd, 0x22b4a8}, Pair{0x19f34, 0x19f48, 0x22b4c4}}) {
        SCOPED_TRACE(p.rethrow);
        uint32_t frame = kStackTop - 0x200;
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(p.unwind, frame, frame - 0x100);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[1], p.name);
        EXPECT_EQ(t.return_address, p.unwind + 0x1B);
        t = EnterUntilThrow(p.rethrow, frame, frame - 0x100);
        EXPECT_EQ(t.return_address, p.rethrow + 0x14);
    }
}

}  // namespace

namespace {

// Secondary entries: the map clean-up of the structure link, the bytes before the
// subclass link, and the field walk without its push of esi.
TEST_F(LinkTest, SecondaryEntries) {
    // 0x193f5: the frame open with a local map holding buckets. The map is built apart and
    // copied into the frame: setting up a call fills the stack below it.
    const uint32_t built = AllocData(20);
    WriteWords(built, {0, 0, 0, 0, 8});
    CallThiscall(0x167a0, built);  // buckets from the allocator
    PrepareCall({archive, 1});
    guest::GuardFrameEnter(&ctx, 0x199a33, 0x8c);
    uint32_t map = ctx.ebp - 0x3c;
    for (uint32_t k = 0; k < 20; k += 4) WriteGuestU32(map + k, ReadGuestU32(built + k));
    uint32_t buckets = ReadGuestU32(map + 12);
    allocator_calls.clear();
    pair_free_maps.clear();
    LookupGuestFunction(0x193f5)(&ctx);
    ASSERT_EQ(allocator_calls.size(), 1u);
    EXPECT_EQ(allocator_calls[0].block, buckets);
    EXPECT_EQ(pair_free_maps, (std::vector<uint32_t>{map}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    // A map without a bucket array (its count still 8): nothing goes back to the allocator.
    PrepareCall({archive, 1});
    guest::GuardFrameEnter(&ctx, 0x199a33, 0x8c);
    WriteWords(ctx.ebp - 0x3c, {0, 0, 0, 0, 8});
    allocator_calls.clear();
    pair_free_maps.clear();
    LookupGuestFunction(0x193f5)(&ctx);
    EXPECT_TRUE(allocator_calls.empty());
    EXPECT_EQ(pair_free_maps, (std::vector<uint32_t>{map}));
    EXPECT_EQ(ReadWords(map + 12, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x19559 runs into the subclass link.
    uint32_t s = Struct(0, {});
    PrepareCall({archive, 1});
    ctx.ecx = s;
    WriteWords(s + 60, {0x55, 0x66});
    LookupGuestFunction(0x19559)(&ctx);
    EXPECT_EQ(ReadWords(s + 60, 2), (std::vector<uint32_t>{0, 4}));
    EXPECT_EQ(ctx.esp, kStackTop);
    // 0x19851: the walk with esi not pushed; its pop takes the return address.
    uint32_t p = Prop(s, 4, 1);
    Chain(s, {p});
    uint32_t it = AllocData(8);
    WriteWords(it, {s, p});
    PrepareCall({});
    ctx.ecx = it;
    LookupGuestFunction(0x19851)(&ctx);
    EXPECT_EQ(ReadWords(it, 2), (std::vector<uint32_t>{s, p}));
    EXPECT_EQ(ctx.esi, kHostCallReturnMarker);
}

}  // namespace
