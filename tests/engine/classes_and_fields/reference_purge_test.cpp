// The purge of object references in a block laid out by a structure: the full walk over
// the fields (warnings, the outer repair for name 682) and the fast walk over the chains.
#include <gtest/gtest.h>

#include <set>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPurge = 0x175f0, kModeWord = 0x2c512c, kWarningDevice = 0x2c2efc, kFile = 0x22a650;

struct PurgeTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kWarningDevice, 0x3e3e3e0);
        names = AllocData(4 * 1024);
        WriteGuestU32(0x381030, names);
        for (uint32_t i : {5u, 682u, 77u}) WriteGuestU32(names + 4 * i, AllocData(16));
        struct_vtable = AllocData(40 * 4);
        WriteGuestU32(struct_vtable + 27 * 4, FakeAt(Stdcall(0, [](GuestContext* c, const std::vector<uint32_t>&) {
                          return ReadGuestU32(c->ecx + 40);   // the super structure
                      })));
        WriteGuestU32(struct_vtable + 31 * 4, kPurge);
        base = Class(0);
        ref_class = Class(base);
        ref_sub = Class(ref_class);
        struct_class = Class(base);
        struct_sub = Class(struct_class);
        root = Class(0);
        WriteGuestU32(0x385164, base);
        WriteGuestU32(0x385178, ref_class);
        WriteGuestU32(0x385194, struct_class);
        WriteGuestU32(0x3850bc, root);
        object_vtable = AllocData(16 * 4);
        WriteGuestU32(object_vtable + 7 * 4, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          discards.push_back(c->ecx);
                          return 0u;
                      })));
        WriteGuestU32(object_vtable + 12 * 4, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          return suspended.count(c->ecx) ? 1u : 0u;
                      })));
        Fake(0x38c50, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 return invalid.count(c->ecx) ? 0u : 1u;
             }));
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx + 0x100000; }));
        Fake(0x2f910, Recorder(3, &warnings));
        Fake(0x2f880, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 warnings.push_back({0x2f880, {c->ecx, a[0]}});
                 return 0u;
             }));
        Fake(0x36630, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 hash.push_back({c->ecx, a[0], ReadGuestU32(c->ecx + 24)});
                 return 0u;
             }));
        Fake(0x36600, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 hash.push_back({c->ecx, 0xADD, ReadGuestU32(c->ecx + 24)});
                 return 0u;
             }));
    }
    // A class record: a structure too (the iteration passes through it as a super).
    uint32_t Class(uint32_t parent) {
        uint32_t c = AllocData(112);
        WriteGuestU32(c, struct_vtable);
        for (uint32_t k = 40; k < 112; k += 4) WriteGuestU32(c + k, 0);  // no fields, as constructed
        WriteGuestU32(c + 40, parent);
        return c;
    }
    uint32_t Structure(uint32_t super, std::initializer_list<uint32_t> children) {
        uint32_t s = AllocData(112);
        WriteGuestU32(s, struct_vtable);
        for (uint32_t k = 40; k < 112; k += 4) WriteGuestU32(s + k, 0);
        WriteGuestU32(s + 40, super);
        uint32_t at = s + 56;
        for (uint32_t f : children) {
            WriteGuestU32(at, f);
            at = f + 44;
        }
        WriteGuestU32(at, 0);  // the last child
        return s;
    }
    uint32_t Property(uint32_t cls, uint32_t name, uint32_t dimension, uint32_t size, uint32_t offset, uint32_t inner = 0) {
        uint32_t p = AllocData(100);
        for (uint32_t k = 40; k < 100; k += 4) WriteGuestU32(p + k, 0);
        WriteGuestU32(p + 36, cls);
        WriteGuestU32(p + 32, name);
        WriteWords(p + 52, {dimension, size});
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 92, inner);
        return p;
    }
    uint32_t Object() {
        uint32_t o = AllocData(64);
        WriteGuestU32(o, object_vtable);
        for (uint32_t k = 4; k < 64; k += 4) WriteGuestU32(o + k, 0);  // no outer, flags or values
        return o;
    }
    uint32_t names = 0, base = 0, ref_class = 0, ref_sub = 0, struct_class = 0, struct_sub = 0, root = 0;
    uint32_t struct_vtable = 0, object_vtable = 0;
    std::set<uint32_t> suspended, invalid;
    std::vector<uint32_t> discards;
    std::vector<RecordedCall> warnings;
    std::vector<std::vector<uint32_t>> hash;
};

TEST_F(PurgeTest, FullWalkClearsEverySlotAndNestedValues) {
    WriteGuestU32(kModeWord, 1);
    uint32_t gone = Object(), kept = Object();
    suspended.insert(gone);
    // Inner structure: one reference at +4 (a derived reference class).
    uint32_t inner_ref = Property(ref_sub, 5, 1, 4, 4);
    uint32_t inner = Structure(0, {inner_ref});
    // Outer: a parent structure holding a reference at +40; its own fields: references
    // (dimension 2 at +0), a non-property field, a structure value at +8 (dimension 2,
    // element 12), a value of a class derived from the structure class at +32 (ignored),
    // an empty array (dimension 0) at +36.
    uint32_t parent_ref = Property(ref_class, 5, 1, 4, 40);
    uint32_t parent = Structure(0, {parent_ref});
    uint32_t refs = Property(ref_class, 5, 2, 4, 0), other = Property(Class(0), 5, 1, 4, 0),
             values = Property(struct_class, 5, 2, 12, 8, inner), ignored = Property(struct_sub, 5, 1, 4, 32, inner),
             empty = Property(ref_class, 5, 0, 4, 36);
    uint32_t s = Structure(parent, {refs, other, values, ignored, empty});
    uint32_t data = AllocData(64);
    WriteWords(data, {gone, gone, 0, gone, 0, 0, kept, 0, 0, gone, gone, 0xFFFFFFFF});
    // Slot 8 (+32) belongs to the ignored property's inner value: its +4 (+36) holds gone.
    CallThiscall(kPurge, s, {data});
    EXPECT_EQ(ReadWords(data, 12), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, kept, 0, 0, gone, 0, 0xFFFFFFFF}));
    // Two slots of refs, the first value's inner slot (+12), the parent's (+40).
    EXPECT_EQ(discards, (std::vector<uint32_t>{gone, gone, gone, gone}));
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[0].args, (std::vector<uint32_t>{0x3e3e3e0, 0x22b184, refs + 0x100000}));
    EXPECT_EQ(warnings[2].args[2], inner_ref + 0x100000);
    EXPECT_EQ(warnings[3].args[2], parent_ref + 0x100000);
    EXPECT_TRUE(asserts.empty());
    // An invalid non-null reference fails line 723.
    uint32_t bad = Object();
    invalid.insert(bad);
    WriteWords(data, {bad, 0});
    CallThiscall(kPurge, s, {data});
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22b19c, kFile, 723}));
}

TEST_F(PurgeTest, OuterRepairOnlyForGameObjects) {
    WriteGuestU32(kModeWord, 1);
    uint32_t gone = Object();
    suspended.insert(gone);
    uint32_t outer_prop = Property(ref_class, 682, 1, 4, 24);
    for (bool derives : {true, false}) {
        warnings.clear();
        hash.clear();
        uint32_t top = derives ? Class(root) : Class(Class(0));
        uint32_t s = Structure(top, {outer_prop});
        uint32_t o = AllocData(64);
        uint32_t outer_owner = AllocData(16);
        WriteGuestU32(outer_owner + 4, 0x1234);
        WriteGuestU32(o + 24, gone);
        WriteGuestU32(gone + 4, 0x77);
        WriteGuestU32(o + 32, 77);
        CallThiscall(kPurge, s, {o});
        EXPECT_EQ(ReadGuestU32(o + 24), 0u);
        ASSERT_EQ(warnings.size(), 2u);
        if (derives) {
            EXPECT_EQ(warnings[1].args, (std::vector<uint32_t>{0x3e3e3e0, 0x22b120, ReadGuestU32(names + 4 * 77) + 12}));
            // Unlinked under the old outer's index, relinked with no outer.
            EXPECT_EQ(hash, (std::vector<std::vector<uint32_t>>{{o, 0x77, gone}, {o, 0xADD, 0}}));
        } else {
            EXPECT_EQ(warnings[1].return_address, 0x2f880u);   // the fixed text, on the device
            EXPECT_EQ(warnings[1].args, (std::vector<uint32_t>{0x3e3e3e0, 0x22b150}));
            EXPECT_TRUE(hash.empty());
        }
    }
}

TEST_F(PurgeTest, FastWalkFollowsTheChains) {
    WriteGuestU32(kModeWord, 0);
    uint32_t gone = Object(), kept = Object();
    suspended.insert(gone);
    uint32_t data = AllocData(64);
    // Both chains empty: the block is not touched even though the fields hold references.
    uint32_t s = Structure(0, {Property(ref_class, 5, 2, 4, 0)});
    WriteWords(data, {gone, gone});
    CallThiscall(kPurge, s, {data});
    EXPECT_EQ(ReadWords(data, 2), (std::vector<uint32_t>{gone, gone}));

    uint32_t inner_ref = Property(ref_class, 5, 1, 4, 0);
    uint32_t inner = Structure(0, {});
    WriteGuestU32(inner + 92, inner_ref);
    uint32_t a = Property(ref_class, 5, 2, 4, 0), b = Property(ref_class, 5, 1, 4, 8),
             v = Property(struct_class, 5, 2, 8, 16, inner), none = Property(ref_class, 5, 0, 4, 12);
    WriteGuestU32(s + 92, a);
    WriteGuestU32(a + 96, none);
    WriteGuestU32(none + 96, b);
    WriteGuestU32(s + 96, v);
    WriteWords(data, {gone, kept, gone, gone, gone, 0, gone, 0});
    CallThiscall(kPurge, s, {data});
    EXPECT_EQ(ReadWords(data, 8), (std::vector<uint32_t>{0, kept, 0, gone, 0, 0, 0, 0}));
    EXPECT_TRUE(warnings.empty() && discards.empty());
    uint32_t bad = Object();
    invalid.insert(bad);
    WriteWords(data, {bad});
    CallThiscall(kPurge, s, {data});
    ASSERT_FALSE(asserts.empty());
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22b19c, kFile, 770}));
}

// An exception passing the purge: the routine's text and the structure's full name, the
// property loop's text and the property's name (full walk; with the warning's text while
// it is produced), or the fast loop's text with the property's name and element index.
TEST_F(PurgeTest, ExceptionsNameTheWalkThePropertyAndTheElement) {
    std::vector<RecordedCall> lines;
    Fake(0x302a0, Recorder(4, &lines));
    uint32_t gone = Object();
    suspended.insert(gone);
    const uint32_t text77 = ReadGuestU32(names + 4 * 77) + 12;
    // Full walk: the warning line's output passes an exception.
    WriteGuestU32(kModeWord, 1);
    Fake(0x2f910, [&](GuestContext* c) {
        PassHostGuards(c);
        c->esp += 4;
    });
    uint32_t p = Property(ref_class, 77, 1, 4, 0);
    uint32_t s = Structure(0, {Property(ref_class, 5, 1, 4, 4), p});
    uint32_t data = AllocData(16);
    WriteWords(data, {gone, 0});
    CallThiscall(kPurge, s, {data});
    ExpectLines(lines, {{0x229994, 0x22b10c},
                        {0x229994, 0x22b0ec},
                        {0x22b0d4, text77},
                        {0x229994, 0x22b060},
                        {0x22a69c, s + 0x100000}});
    // Fast walk: the events test of element 1 of the second chained property.
    lines.clear();
    WriteGuestU32(kModeWord, 0);
    uint32_t a = Property(ref_class, 5, 1, 4, 0), b = Property(ref_class, 77, 3, 4, 4);
    WriteGuestU32(s + 92, a);
    WriteGuestU32(a + 96, b);
    uint32_t passing = Object();
    WriteGuestU32(object_vtable + 12 * 4, FakeAt(Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                      if (c->ecx == passing) PassHostGuards(c);
                      return 0u;
                  })));
    WriteWords(data, {gone, gone, passing, gone});
    CallThiscall(kPurge, s, {data});
    ExpectLines(lines, {{0x229994, 0x22b0b4},
                        {0x22b094, text77, 1},
                        {0x229994, 0x22b060},
                        {0x22a69c, s + 0x100000}});
}

}  // namespace TW_TEST_FILE_ID
