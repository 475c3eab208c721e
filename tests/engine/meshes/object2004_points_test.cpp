// object2004 for one actor: the companion's marks (shared vertices, empty and negative
// lists, a list longer than the copy, no object made, the entry at the inverse store); the
// marked points in their three cases, the scales and the fixed-scale entry; the frame-cache
// points (freshness, the stamp's tolerance with NaN, refreshes, records made for another
// object, no frame source, the calls handed on); the computed points (forwarding and its
// entry, the frame, the roll, stride 0, no companion); the bounds; and the two accessors.
// The frame routines are recording fakes that write fresh frames, so the steps' inputs
// and the final frame are known; the points come from the point transform's formula.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "object2004_points_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPackage = 0x9AC0A6E0;

struct PointsTest : PointsFixture {
    void SetUp() override {
        PointsFixture::SetUp();
        class1304 = ClassRecord();
        class2480 = ClassRecord();
        WriteWords(kGlobal1304, {class1304});
        WriteWords(kGlobal2480, {class2480});
        WriteWords(kGlobal3224, {ClassRecord()});
        Fake(kTransientPackage, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 package_returns.push_back(ReadGuestU32(c->esp));
                 return kPackage;
             }));
        Fake(kObjectAllocate, Cdecl(7, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> call = a;
                 call.push_back(ReadGuestU32(c->esp));
                 allocations.push_back(call);
                 return allocate_result;
             }));
        // The constructor as the object3224 class has it: markers for the source's vertices
        // (cleared), the list copy sized from +468 (room for one more than its count), the
        // inverse map from +384; +3220 = the source.
        Fake(kCompanionConstruct, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 constructs.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 const uint32_t s = a[0], n = ReadGuestU32(s + 416), copy = ReadGuestU32(s + 468),
                                map = ReadGuestU32(s + 384);
                 const uint32_t markers = AllocData(4 * n + 16), list = AllocData(4 * copy + 16),
                                inverse = AllocData(4 * map + 16);
                 for (uint32_t k = 0; k < n; ++k) WriteGuestU32(markers + 4 * k, 0);
                 for (uint32_t k = 0; k < copy + 4; ++k) WriteGuestU32(list + 4 * k, 0x0C0B0000 + k);
                 for (uint32_t k = 0; k < map + 4; ++k) WriteGuestU32(inverse + 4 * k, 0x0C1B0000 + k);
                 WriteWords(c->ecx + 3164, {markers, n, n, list, copy, copy + 1, inverse, map, map});
                 WriteWords(c->ecx + 3200, {0xDEAD3200, 0xDEAD3204});
                 WriteWords(c->ecx + 3220, {s});
                 return c->ecx;
             }));
        Fake(kBoxExpanded, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 box_calls.push_back({kBoxExpanded, c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 box_words.push_back(ReadWords(c->ecx, 7));
                 for (uint32_t k = 0; k < 7; ++k) WriteGuestU32(a[0] + 4 * k, 0x0DDD0000 + k);
                 return a[0];
             }));
        Fake(kBoxThroughFrame, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 box_calls.push_back({kBoxThroughFrame, c->ecx, a[0], a[1], ReadGuestU32(c->esp)});
                 box_words.push_back(ReadWords(c->ecx, 7));
                 box_words.push_back(ReadWords(a[1], 12));
                 for (uint32_t k = 0; k < 7; ++k) WriteGuestU32(a[0] + 4 * k, 0x0EEE0000 + k);
                 return a[0];
             }));
    }
    uint32_t class1304 = 0, class2480 = 0;
    uint32_t allocate_result = 0;
    std::vector<uint32_t> package_returns;
    std::vector<std::vector<uint32_t>> allocations, constructs, box_calls, box_words;

    // Frame words F by value: distinct values with full mantissas.
    static std::vector<uint32_t> ArgumentFrame() {
        std::vector<uint32_t> f;
        for (uint32_t i = 0; i < 12; ++i) f.push_back(Bits(1.0123457f * float(int(i) - 5) + 0.3141593f));
        return f;
    }
    // The actor's placement: location, rotation, scales and offset.
    void Place(uint32_t actor) {
        SetVector(actor + 620, 101.23457f, -20.98765f, 3.3333333f);
        WriteWords(actor + 632, {0x1234, 0xFFFF8123, 0x00ABCDEF});
        WriteGuestU32(actor + 824, Bits(1.2345679f));
        SetVector(actor + 828, 0.87654322f, -1.1111112f, 2.7182817f);
        SetVector(actor + 840, 0.0625001f, -7.7777777f, 0.5432101f);
    }
    static std::vector<uint32_t> Sum(uint32_t a, uint32_t b) {
        std::vector<uint32_t> s;
        for (uint32_t c = 0; c < 12; c += 4) s.push_back(Bits(F(a + c) + F(b + c)));
        return s;
    }
};

// ---- the companion ----

struct CompanionTest : PointsTest {
    void SetUp() override {
        PointsTest::SetUp();
        WriteWords(kGlobal3224, {0});
        FakeClass(kGlobal3224, kRegister3224, kLink3224);
        w = MakeWorld(8);
        companion = AllocData(3232);
        allocate_result = companion;
        triangles = AllocData(36 * 6);
        // Five triangles; each record's bytes after the three indices are garbage.
        const uint16_t vertex_words[6][3] = {{9, 9, 9}, {2, 5, 6}, {3, 3, 3}, {0, 2, 5}, {7, 0, 1}, {4, 4, 4}};
        for (uint32_t t = 0; t < 6; ++t) {
            for (uint32_t k = 0; k < 36; k += 4) WriteGuestU32(triangles + 36 * t + k, 0xFFFFFFFF);
            WriteBytes(triangles + 36 * t, vertex_words[t], 6);
        }
        WriteWords(w.object + 380, {triangles, 6, 6});
        list = AllocData(32);
        WriteWords(list, {3, 1, 4, 0xFFFFFFFF});
        WriteWords(w.object + 456, {list, 3, 3});
        WriteWords(w.object + 468, {3});
        slot = AllocData(8);
        WriteWords(slot, {0xDEADDEAD});
    }
    uint32_t Marks() const {
        uint32_t bits = 0;
        for (uint32_t v = 0; v < 8; ++v) bits |= (ReadGuestU32(ReadGuestU32(companion + 3164) + 4 * v) != 0) << v;
        return bits;
    }
    World w{};
    uint32_t companion = 0, triangles = 0, list = 0, slot = 0;
};

// The class registered and linked on demand; the object allocated in the transient package
// with the error device; the constructor given this object2004 and the value; each listed
// triangle copied and mapped to its position; the six distinct vertices marked once.
TEST_F(CompanionTest, ListedTrianglesMarkTheirVerticesOnce) {
    CallThiscall(kCreateCompanion, w.object, {slot, 0x7A10E784});
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kRegister3224, kGamePackage},
                                                                 {kLink3224, ReadGuestU32(kGlobal3224)}}));
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(allocations[0].begin(), allocations[0].begin() + 7),
              (std::vector<uint32_t>{ReadGuestU32(kGlobal3224), kPackage, 0, 0, 0, kErrorDeviceWord, 0}));
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(constructs[0].begin(), constructs[0].begin() + 3),
              (std::vector<uint32_t>{companion, w.object, 0x7A10E784}));
    EXPECT_EQ(ReadGuestU32(slot), companion);
    EXPECT_EQ(ReadWords(companion + 3200, 2), (std::vector<uint32_t>{3, 6}));
    EXPECT_EQ(ReadWords(ReadGuestU32(companion + 3176), 4), (std::vector<uint32_t>{3, 1, 4, 0x0C0B0003}));
    const std::vector<uint32_t> inverse = ReadWords(ReadGuestU32(companion + 3188), 6);
    EXPECT_EQ(inverse, (std::vector<uint32_t>{0x0C1B0000, 1, 0x0C1B0002, 0, 2, 0x0C1B0005}));
    EXPECT_EQ(Marks(), 0xE7u);  // 0, 1, 2, 5, 6, 7
    // Return addresses inside the routine, in order.
    EXPECT_LT(0xb7020u, package_returns[0]);
    EXPECT_LT(package_returns[0], call_returns[0]);
    EXPECT_LT(call_returns[1], allocations[0][7]);
    EXPECT_LT(allocations[0][7], constructs[0][3]);
    EXPECT_LT(constructs[0][3], 0xb70c4u);
}

// A copy shorter than the list (its count from +468, room for one more): the positions
// beyond its room are not copied, but they are mapped and their vertices marked. An empty
// or negative list marks nothing; no object made leaves 0 in the slot and nothing written
// through it.
TEST_F(CompanionTest, ShortCopyEmptyListsAndNoObject) {
    WriteWords(w.object + 468, {1});
    CallThiscall(kCreateCompanion, w.object, {slot, 0});
    EXPECT_EQ(ReadWords(ReadGuestU32(companion + 3176), 3), (std::vector<uint32_t>{3, 1, 0x0C0B0002}));
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(companion + 3188) + 16), 2u);
    EXPECT_EQ(Marks(), 0xE7u);
    EXPECT_EQ(ReadGuestU32(companion + 3204), 6u);

    for (uint32_t count : {0u, 0xFFFFFFFDu}) {
        WriteWords(w.object + 460, {count});
        CallThiscall(kCreateCompanion, w.object, {slot, 0});
        EXPECT_EQ(ReadWords(companion + 3200, 2), (std::vector<uint32_t>{count, 0}));
        EXPECT_EQ(Marks(), 0u);
        EXPECT_EQ(ReadGuestU32(ReadGuestU32(companion + 3176)), 0x0C0B0000u);
    }

    allocate_result = 0;
    constructs.clear();
    WriteWords(w.object + 460, {3});
    WriteWords(slot, {0xDEADDEAD});
    const std::vector<uint32_t> low = {0x5E4C0C80, 0x5E4C0C84};  // a null object's +3200 and +3204
    WriteWords(3200, {low[0], low[1]});
    CallThiscall(kCreateCompanion, w.object, {slot, 0});
    EXPECT_EQ(ReadGuestU32(slot), 0u);
    EXPECT_TRUE(constructs.empty());
    EXPECT_EQ(ReadWords(3200, 2), low);
}

// Entered at the inverse store of position 1 (eax = its triangle, esi = the object2004,
// edi = the companion, ebx = 1, the three saved registers pushed): that position is mapped
// and marked, but not copied, and position 2 runs whole.
TEST_F(CompanionTest, EnteredAtTheInverseStore) {
    CallThiscall(kCreateCompanion, w.object, {slot, 0});
    const uint32_t copy = ReadGuestU32(companion + 3176), inverse = ReadGuestU32(companion + 3188);
    for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(ReadGuestU32(companion + 3164) + 4 * k, 0);
    WriteWords(copy, {0xC0, 0xC1, 0xC2});
    for (uint32_t k = 0; k < 6; ++k) WriteGuestU32(inverse + 4 * k, 0x1F0 + k);
    WriteWords(companion + 3204, {0x10});
    PrepareCall({slot, 0});
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 12;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx});
    ctx.esi = w.object;
    ctx.edi = companion;
    ctx.ebx = 1;
    ctx.eax = 1;
    ctx.ecx = 0x0BADC0DE;
    LookupGuestFunction(kCreateAtInverseStore)(&ctx);
    ExpectReturnedToTheCaller(head);
    EXPECT_EQ(ReadWords(copy, 3), (std::vector<uint32_t>{0xC0, 0xC1, 4}));
    EXPECT_EQ(ReadWords(inverse, 6), (std::vector<uint32_t>{0x1F0, 1, 0x1F2, 0x1F3, 2, 0x1F5}));
    EXPECT_EQ(Marks(), 0xE7u);  // triangle 1 (2, 5, 6) and triangle 4 (7, 0, 1)
    EXPECT_EQ(ReadGuestU32(companion + 3204), 0x16u);
}

// ---- the marked points ----

struct MarkedTest : PointsTest {
    static constexpr uint32_t kPointStride = 24, kVertexCount = 4;
    void SetUp() override {
        PointsTest::SetUp();
        w = MakeWorld(kVertexCount);
        WriteWords(w.object + 320, {0x4000, 0x0BCD, 0xFFFFF000});
        WriteWords(w.markers, {1, 0, 0x80, 1});
        Place(w.actor);
        WriteWords(w.actor + 36, {ClassRecord()});
        points = AllocData(kPointStride * kVertexCount);
    }
    void ResetPoints() {
        for (uint32_t k = 0; k < kPointStride * kVertexCount; k += 4)
            WriteGuestU32(points + k, Bits(float(k) * 0.7654321f - 3.0f));
    }
    // Runs the routine with F by value and returns the frame argument's address.
    uint32_t Run(uint32_t fallback) {
        ResetPoints();
        frame_calls.clear();
        point_calls.clear();
        GarbleStack();
        before = ReadWords(points, kPointStride * kVertexCount / 4);
        const std::vector<uint32_t> f = ArgumentFrame();
        CallThiscall(kTransformMarked, w.object,
                     {points, kPointStride, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                      fallback, w.actor});
        return kStackTop - 56;
    }
    // The marked points through the frame the last frame routine left; the others, and the
    // words between, untouched; the frame argument holds that frame.
    void ExpectPointsThrough(uint32_t frame_arg) {
        ASSERT_FALSE(frame_calls.empty());
        const std::vector<uint32_t> f = frame_calls.back().after;
        EXPECT_EQ(ReadWords(frame_arg, 12), f);
        std::vector<uint32_t> want = before;
        uint32_t marked = 0;
        for (uint32_t v = 0; v < kVertexCount; ++v) {
            if (ReadGuestU32(w.markers + 4 * v) == 0) continue;
            const std::vector<uint32_t> p(before.begin() + 6 * v, before.begin() + 6 * v + 3), m = PointThrough(f, p);
            std::copy(m.begin(), m.end(), want.begin() + 6 * v);
            ++marked;
        }
        EXPECT_EQ(ReadWords(points, kPointStride * kVertexCount / 4), want);
        ASSERT_EQ(point_calls.size(), marked);
        for (const PointCall& c : point_calls) EXPECT_EQ(c.frame, frame_arg);
    }
    std::vector<uint32_t> ScaleRecord(float sx, float sy, float sz) {
        return {Bits(-sx), Bits(sy), Bits(sz), 0};
    }
    World w{};
    uint32_t points = 0;
    std::vector<uint32_t> before;
};

// The three frames: A (an actor1304 with the fallback set) moved to the actor and turned
// by its rotation and the object's, not scaled; B (bit 0x01 of +394 and 0x02 of +1952)
// moved and scaled with x mirrored, not turned; C (anything else) moved in line, turned and
// scaled. Other bits stand beside the tested ones.
TEST_F(MarkedTest, TheThreeFramesByActorAndBits) {
    const uint32_t parent_1304 = ClassWithParent(class1304), other = ClassRecord();
    struct Row {
        const char* what;
        uint32_t cls, fallback, bits394, bits1952;
        char frame;
    };
    const Row rows[] = {
        {"actor1304 (a class under it), fallback set", parent_1304, 0x100, 0xFE, 0xFD, 'A'},
        {"actor1304 itself, fallback set, the B bits too", class1304, 1, 0xFF, 0xFF, 'A'},
        {"actor1304 without fallback, the B bits", class1304, 0, 0x01, 0x02, 'B'},
        {"another class with fallback, the B bits", other, 1, 0xF1, 0xF2, 'B'},
        {"another class with fallback, no B bits", other, 1, 0xFE, 0xFF, 'C'},
        {"actor1304 without fallback, only +394's bit", class1304, 0, 0xFF, 0xFD, 'C'},
        {"only +1952's bit", other, 0, 0xFE, 0x02, 'C'},
    };
    const std::vector<uint32_t> f = ArgumentFrame();
    const std::vector<uint32_t> place = Sum(w.actor + 620, w.actor + 840);
    const float s = F(w.actor + 824);
    const std::vector<uint32_t> scale =
        ScaleRecord(F(w.actor + 828) * s, F(w.actor + 832) * s, F(w.actor + 836) * s);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteWords(w.actor + 36, {r.cls});
        WriteGuestU8(w.actor + 394, uint8_t(r.bits394));
        WriteGuestU8(w.actor + 1952, uint8_t(r.bits1952));
        const uint32_t frame = Run(r.fallback);
        std::vector<uint32_t> routines;
        for (const FrameCall& c : frame_calls) routines.push_back(c.routine);
        if (r.frame == 'A') {
            ASSERT_EQ(routines, (std::vector<uint32_t>{kSubtractVector, kRotate, kRotate}));
        } else if (r.frame == 'B') {
            ASSERT_EQ(routines, (std::vector<uint32_t>{kSubtractVector, kApplyAxis}));
        } else {
            ASSERT_EQ(routines, (std::vector<uint32_t>{kRotate, kRotate, kApplyAxis}));
        }
        size_t k = 0;
        uint32_t work = 0;
        if (r.frame != 'C') {
            const FrameCall& sub = frame_calls[k++];
            EXPECT_EQ(sub.self, frame);
            EXPECT_EQ(sub.before, f);
            EXPECT_EQ(std::vector<uint32_t>(sub.args.begin() + 2, sub.args.end()), place);
            work = sub.args[0];
        } else {
            // F with the placement subtracted from its origin, its axes as they are.
            std::vector<uint32_t> moved = f;
            for (uint32_t c = 0; c < 3; ++c) moved[c] = Bits(Float(f[c]) - Float(place[c]));
            EXPECT_EQ(frame_calls[0].before, moved);
            work = frame_calls[0].self;
        }
        for (; k < frame_calls.size(); ++k) {
            const FrameCall& c = frame_calls[k];
            EXPECT_EQ(c.self, work);
            if (k > 0) EXPECT_EQ(c.before, frame_calls[k - 1].after);
            if (c.routine == kRotate) {
                const bool first = k == (r.frame == 'A' ? 1u : 0u);
                EXPECT_EQ(c.args[0], first ? w.actor + 632 : w.object + 320);
            } else {
                EXPECT_EQ(std::vector<uint32_t>(c.args.begin() + 1, c.args.begin() + 5), scale);
                EXPECT_EQ(c.args[5] & 0xFF, 0u);
            }
        }
        ExpectPointsThrough(frame);
    }
}

// The scales: the fixed scale (the image's f64 as an f32) when the slot owner's +916 has
// bit 0x10, the slot owner being the owner with bit 0x40 of +40, else the actor; the
// products take the actor's own fields either way; x goes in mirrored.
TEST_F(MarkedTest, ScalesByTheSlotOwnersBit) {
    const uint32_t owner = AllocData(1024);
    WriteWords(w.actor + 460, {owner});
    const float s = F(w.actor + 824), fixed = float(kUnitScale);
    struct Row {
        const char* what;
        uint32_t flags40, owner_at, actor916, owner916;
        bool fixed;
    };
    const Row rows[] = {
        {"the actor's bit", 0xBF, owner, 0xFFFFFFFF, 0, true},
        {"the owner's bit", 0x40, owner, 0xFFFFFFEF, 0x10, true},
        {"the owner's bit clear, the actor's set", 0xFF, owner, 0x10, 0xFFFFFFEF, false},
        {"bit 0x40 without an owner: the actor's", 0x40, 0, 0x10, 0, true},
        {"no bit", 0x00, owner, 0xFFFFFFEF, 0x10, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteGuestU8(w.actor + 40, uint8_t(r.flags40));
        WriteWords(w.actor + 460, {r.owner_at});
        WriteWords(w.actor + 916, {r.actor916});
        WriteWords(owner + 916, {r.owner916});
        Run(0);
        ASSERT_EQ(frame_calls.back().routine, kApplyAxis);
        const std::vector<uint32_t> want = r.fixed ? ScaleRecord(fixed, fixed, fixed)
                                                   : ScaleRecord(F(w.actor + 828) * s, F(w.actor + 832) * s,
                                                                 F(w.actor + 836) * s);
        EXPECT_EQ(std::vector<uint32_t>(frame_calls.back().args.begin() + 1, frame_calls.back().args.begin() + 5), want);
    }
}

// The actor1304 class registered and linked when its global is 0, then the test against it.
TEST_F(MarkedTest, Actor1304RegisteredOnDemand) {
    FakeClass(kGlobal1304, kRegister1304, kLink1304, 0);
    WriteWords(kGlobal1304, {0});
    Run(1);
    const uint32_t record = ReadGuestU32(kGlobal1304);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{kRegister1304, kGamePackage}, {kLink1304, record}}));
    EXPECT_EQ(frame_calls.size(), 3u);  // not an actor1304: C
    WriteWords(w.actor + 36, {ClassWithParent(record)});
    Run(1);
    EXPECT_EQ(frame_calls.size(), 3u);
    EXPECT_EQ(frame_calls[0].routine, kSubtractVector);  // A
}

// Entered at the fixed scale's load (the host guard and the locals in place, esi = the
// object, edi = the actor): the fixed scale whatever the bits say, then the rest.
TEST_F(MarkedTest, EnteredAtTheFixedScale) {
    WriteWords(w.actor + 916, {0});
    ResetPoints();
    before = ReadWords(points, kPointStride * kVertexCount / 4);
    const std::vector<uint32_t> f = ArgumentFrame();
    PrepareCall({points, kPointStride, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], 0,
                 w.actor});
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 16;
    WriteWords(ctx.esp, {kSentinelEdi, kSentinelEsi, kSentinelEbx, kSentinelEbp});
    ctx.esp -= 104;
    guest::HostGuardEnter(&ctx, 0x24de44, 0x22a69c, w.object);
    ctx.esi = w.object;
    ctx.edi = w.actor;
    LookupGuestFunction(kTransformAtFixedScale)(&ctx);
    ExpectReturnedToTheCaller(head);
    const float fixed = float(kUnitScale);
    ASSERT_EQ(frame_calls.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(frame_calls[2].args.begin() + 1, frame_calls[2].args.begin() + 5),
              ScaleRecord(fixed, fixed, fixed));
    ExpectPointsThrough(kStackTop - 56);
}

// The routine's host guard names it and the object; its funclets, entered by hand, rethrow
// the caught text ([ebp-68] to [ebp-64]) and name the routine and the object ([ebp-20]).
TEST_F(MarkedTest, GuardAndFunclets) {
    std::vector<uint32_t> guard;
    Fake(kRotate, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>&) {
             const uint32_t reg = ReadGuestU32(c->fs_base);
             guard = ReadWords(reg + 4, 4);
             return c->ecx;
         }));
    Run(0);
    EXPECT_EQ(guard, (std::vector<uint32_t>{0x10fe8, 0x24de44, 0x22a69c, w.object}));

    const uint32_t ebp = kStackTop - 0x100;
    WriteWords(ebp - 68, {0x7E470068});
    GuestThrowReachedHost t = EnterUntilThrow(0xb808d, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, ebp - 64);
    EXPECT_EQ(ReadGuestU32(ebp - 64), 0x7E470068u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0xb80a1u);
    WriteWords(ebp - 20, {0x0B1E2004});
    ExpectObjectNameFunclet(0xb80a1, ebp, 0x24de44, 0x0B1E2004, 0);
}

// ---- the points with the frame cache ----

struct AttachTest : PointsTest {
    static constexpr uint32_t kFrameCount = 3, kRecordSize = 28 * kFrameCount + 141;
    void SetUp() override {
        PointsTest::SetUp();
        w = MakeWorld(0);
        source = AllocData(128);
        WriteWords(source + 44, {kFrameCount});
        WriteWords(w.actor + 784, {source});
        Place(w.actor);
        WriteWords(w.actor + 36, {ClassRecord()});
        points = AllocData(64);
        count = AllocData(8);
        WriteWords(count, {0x2A});
        record = AllocData(160);
        // The actor's owner is another actor: zero-filled by the object system as it is made.
        owner = AllocZeroedData(2048);
        Fake(kNameLookup, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lookups.push_back({a[0], a[1], ReadGuestU32(c->esp)});
                 if (lookup_writes) WriteGuestU32(a[1], lookup_fallback);
                 return lookup_result;
             }));
        Fake(kStateUpdate, Cdecl(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> call = a;
                 call.push_back(ReadGuestU32(c->esp));
                 for (uint32_t v : ReadWords(a[7], 6)) call.push_back(v);
                 updates.push_back(call);
                 return 0u;
             }));
        lookup_result = record;
    }
    // The id of a record of the actor and a second address, low and high words.
    static std::pair<uint32_t, uint32_t> IdOf(uint32_t actor, uint32_t other) {
        const uint32_t x = (actor ^ other) & 0xFFFFFF00u;
        return {x + 29, int32_t(x) < 0 ? 0xFFFFFFFFu : 0u};
    }
    void Run() {
        clear();
        GarbleStack();
        const std::vector<uint32_t> f = ArgumentFrame();
        CallThiscall(kAttach, w.object,
                     {points, 12, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], w.actor, count});
    }
    void clear() {
        cache_calls.clear();
        lookups.clear();
        updates.clear();
        step_calls.clear();
        frame_calls.clear();
        holder_loads.clear();
        holder_frames.clear();
        holder_guards.clear();
        step_guards.clear();
    }
    // The record the cache holds for the actor, made now with `stamp` and `name`.
    CacheItem OwnRecord(uint32_t stamp, uint32_t name) {
        const auto [low, high] = IdOf(w.actor, source);
        CacheItem it = PutRecord(low, high, kRecordSize);
        WriteWords(it.data, {w.object, stamp, name});
        return it;
    }
    World w{};
    uint32_t source = 0, points = 0, count = 0, record = 0, owner = 0;
    uint32_t lookup_result = 0, lookup_fallback = 0;
    bool lookup_writes = true;
    std::vector<std::vector<uint32_t>> lookups, updates;
};

// A new record: looked up, made (28 n + 141 bytes) and set up (the object, stamp 0.0, name
// 0, the three six-word blocks cleared, the rest as it came); fresh, since the slot owner's
// name is 0 and the actor's +72 lies within the tolerance of 0.0: no update. The points
// written by the blend and the marked-point routines with the calls' words; the name kept,
// the record unlocked.
TEST_F(AttachTest, NewRecordFreshForNameZero) {
    WriteGuestU32(w.actor + 72, Bits(0.0123f));  // below the tolerance
    Run();
    const auto [low, high] = IdOf(w.actor, source);
    ASSERT_EQ(cache_calls.size(), 2u);
    EXPECT_EQ(cache_calls[0].kind, 0);
    EXPECT_EQ(cache_calls[1].kind, 1);
    for (const CacheCall& c : cache_calls) {
        EXPECT_EQ(c.low, low);
        EXPECT_EQ(c.high, high);
    }
    EXPECT_EQ(cache_calls[0].fourth, 8u);
    EXPECT_EQ(cache_calls[1].third, cache_calls[0].third);  // the same handle
    EXPECT_EQ(cache_calls[1].fourth, kRecordSize);
    const CacheItem it = cache.begin()->second;
    std::vector<uint32_t> want;
    for (uint32_t k = 0; k < kRecordSize; k += 4) want.push_back(0xC0DE0000 + k);
    want[0] = w.object;
    want[1] = 0;
    want[2] = 0;
    for (uint32_t k = 3; k < 21; ++k) want[k] = 0;
    EXPECT_EQ(ReadWords(it.data, want.size()), want);
    ExpectCacheUnlocked();
    EXPECT_TRUE(updates.empty());
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0][0], w.actor);
    // The holder's load first; the blend's words, then the marked points' (seen from the
    // subtraction of the A frame is not taken here: C, whose first rotation sees the move).
    EXPECT_EQ(holder_loads.front(), 1972u);
    // Its engine guard frame, try level 0, the object where the name funclet finds it.
    const GuardSeen g = holder_guards.front();
    EXPECT_TRUE(g.linked);
    EXPECT_EQ(g.handler, 0x1a14b0u);
    EXPECT_EQ(g.state, 0u);
    EXPECT_EQ(g.object20, w.object);
    ASSERT_EQ(step_calls.size(), 1u);
    const std::vector<uint32_t>& blend = step_calls[0];
    EXPECT_EQ(std::vector<uint32_t>(blend.begin(), blend.begin() + 3), (std::vector<uint32_t>{w.actor, 0x2A, w.companion}));
    EXPECT_EQ(blend[4], 0xb8b20u);
    EXPECT_EQ(std::vector<uint32_t>(blend.begin() + 5, blend.begin() + 13),
              (std::vector<uint32_t>{points, 12, w.actor, 0x2A, record, w.actor, blend[11], it.data}));
}

// The words handed on: the frame-state update's nine (the six selection pointers all the
// record found), the marked points' sixteen (the frame as it came, the fallback flag).
TEST_F(AttachTest, CallsHandTheirWordsOn) {
    WriteGuestU8(w.actor + 394, 0xFE);
    WriteGuestU8(w.actor + 1952, 0x02);
    WriteGuestU8(w.actor + 40, 0x40);
    WriteWords(w.actor + 460, {owner});
    WriteWords(owner + 132, {0x5A3E});
    WriteWords(w.actor + 36, {class1304});
    lookup_fallback = 1;
    Run();
    ASSERT_EQ(updates.size(), 1u);  // a new record's name 0 is not the slot owner's
    const CacheItem it = cache.begin()->second;
    EXPECT_EQ(std::vector<uint32_t>(updates[0].begin(), updates[0].begin() + 9),
              (std::vector<uint32_t>{w.actor, record, owner, it.data, 4, 0, 1, updates[0][7], 0x2A}));
    EXPECT_EQ(updates[0][9], 0xb8ae0u);
    EXPECT_EQ(std::vector<uint32_t>(updates[0].begin() + 10, updates[0].end()), std::vector<uint32_t>(6, record));
    EXPECT_EQ(step_calls[0][5 + 5], owner);        // the blend's slot owner
    EXPECT_EQ(step_calls[0][5 + 6], updates[0][7]);  // and its selection pointers
    ASSERT_EQ(frame_calls[0].routine, kSubtractVector);  // A: an actor1304 with the fallback
    const std::vector<uint32_t>& around = frame_calls[0].around;
    EXPECT_EQ(around[0], 0xb8b60u);
    EXPECT_EQ(std::vector<uint32_t>(around.begin() + 1, around.begin() + 3), (std::vector<uint32_t>{points, 12}));
    EXPECT_EQ(std::vector<uint32_t>(around.begin() + 3, around.begin() + 15), ArgumentFrame());
    EXPECT_EQ(std::vector<uint32_t>(around.begin() + 15, around.begin() + 17), (std::vector<uint32_t>{1, w.actor}));
    EXPECT_EQ(ReadGuestU32(it.data + 8), 0x5A3Eu);
    ExpectCacheUnlocked();
}

// Freshness of a kept record: its name against the slot owner's, the time source's +72
// (the owner's with bit 0x40 or 0x80) against its stamp within the tolerance (the
// difference, not rounded to an f32, made positive below the sign reference; NaN counts
// as within), a flagged node on the actor's list (bit 0x01 of +394)
// or on an actor1304's owner's list, and an actor1304 with the fallback whose owner's +72
// is outside. A stale record is updated with existing = 1.
TEST_F(AttachTest, FreshnessOfAKeptRecord) {
    const uint32_t nodes = AllocData(256);
    for (uint32_t k = 0; k < 3; ++k) WriteWords(nodes + 64 * k + 48, {k < 2 ? nodes + 64 * (k + 1) : 0, 0, 0, 0});
    const float stamp = 12.5f;
    // The floats nearest the tolerance on either side of the stamp, inside and outside it.
    float below = float(double(stamp) - kTolerance), above = float(double(stamp) + kTolerance);
    if (double(below) < double(stamp) - kTolerance) below = std::nextafter(below, 100.0f);
    if (double(above) > double(stamp) + kTolerance) above = std::nextafter(above, -100.0f);
    // The difference taken on the x87 (in double here), not rounded to an f32: a stamp of
    // less than half an f32 step beside +72 puts the difference on the other side of the
    // tolerance than its f32 rounding would. Whichever side the tolerance lies nearer.
    float f1 = float(kTolerance);
    if (double(f1) > kTolerance) f1 = std::nextafter(f1, 0.0f);
    const float f2 = std::nextafter(f1, 1.0f);
    const double mid = (double(f1) + f2) / 2;
    const bool round_up = kTolerance >= mid;  // differences in (mid, tolerance] round past it
    const float near_value = round_up ? f2 : f1;
    const float near_stamp = round_up ? float((double(f2) - kTolerance + (double(f2) - mid)) / 2)
                                      : -float((kTolerance - f1 + (mid - f1)) / 2);
    const double near_difference = double(near_value) - near_stamp;
    const bool near_updated = near_difference > kTolerance;
    ASSERT_EQ(near_updated, !round_up);
    ASSERT_NE(float(near_difference) > kTolerance, near_updated);
    uint32_t it_data = 0;
    struct Row {
        const char* what;
        std::function<void()> change;
        bool updated;
    };
    const Row rows[] = {
        {"name and stamp agree", [] {}, false},
        {"another name", [&] { WriteWords(w.actor + 132, {0x77}); }, true},
        {"+72 at the tolerance below", [&] { WriteGuestU32(w.actor + 72, Bits(below)); }, false},
        {"+72 at the tolerance above", [&] { WriteGuestU32(w.actor + 72, Bits(above)); }, false},
        {"+72 past the tolerance above", [&] { WriteGuestU32(w.actor + 72, Bits(std::nextafter(above, 100.0f))); },
         true},
        {"+72 past the tolerance below", [&] { WriteGuestU32(w.actor + 72, Bits(std::nextafter(below, -100.0f))); },
         true},
        {"+72 a NaN", [&] { WriteGuestU32(w.actor + 72, 0x7FC00001); }, false},
        {"a difference below the sign reference is made negative: within",
         [&] {
             WriteWords(kSignAt, {Bits(0.25f)});
             WriteGuestU32(w.actor + 72, Bits(stamp + 0.125f));
         },
         false},
        {"a difference at the sign reference stays: outside",
         [&] {
             WriteWords(kSignAt, {Bits(0.125f)});
             WriteGuestU32(w.actor + 72, Bits(stamp + 0.125f));
         },
         true},
        {"the owner is the time source with bit 0x80",
         [&] {
             WriteGuestU8(w.actor + 40, 0x80);
             WriteGuestU32(owner + 72, Bits(stamp + 1.0f));
         },
         true},
        {"bit 0x40: the owner is the slot owner and the time source, the actor's +72 not read",
         [&] {
             WriteGuestU8(w.actor + 40, 0x40);
             WriteWords(owner + 132, {0x55});
             WriteWords(w.actor + 132, {0x56});
             WriteGuestU32(owner + 72, Bits(stamp));
             WriteGuestU32(w.actor + 72, Bits(stamp + 1.0f));
         },
         false},
        {"bit 0x40 with the owner's +72 outside",
         [&] {
             WriteGuestU8(w.actor + 40, 0x40);
             WriteWords(owner + 132, {0x55});
             WriteGuestU32(owner + 72, Bits(stamp + 1.0f));
         },
         true},
        {"the difference is not rounded to an f32 before the tolerance test",
         [&] {
             WriteGuestU32(it_data + 4, Bits(near_stamp));
             WriteGuestU32(w.actor + 72, Bits(near_value));
         },
         near_updated},
        {"a flagged node on the actor's list",
         [&] {
             WriteGuestU8(w.actor + 394, 0x01);
             WriteWords(w.actor + 1936, {nodes});
             WriteWords(nodes + 64 * 2 + 60, {0x100});
         },
         true},
        {"no flagged node on the actor's list", [&] {
             WriteGuestU8(w.actor + 394, 0xFF);
             WriteWords(w.actor + 1936, {nodes});
         },
         false},
        {"an actor1304's owner's flagged node",
         [&] {
             WriteWords(w.actor + 36, {class1304});
             WriteGuestU8(w.actor + 394, 0xFE);
             WriteGuestU8(owner + 394, 0x01);
             WriteWords(owner + 1936, {nodes});
             WriteWords(nodes + 60, {1});
         },
         true},
        {"the actor's own list (bit 0x01 of +394) is walked, not an actor1304's owner's",
         [&] {
             WriteWords(w.actor + 36, {class1304});
             WriteGuestU8(w.actor + 394, 0x01);
             WriteWords(w.actor + 1936, {0});
             WriteGuestU8(owner + 394, 0x01);
             WriteWords(owner + 1936, {nodes});
             WriteWords(nodes + 60, {1});
         },
         false},
        {"another class's owner's flagged node",
         [&] {
             WriteGuestU8(owner + 394, 0x01);
             WriteWords(owner + 1936, {nodes});
             WriteWords(nodes + 60, {1});
         },
         false},
        {"an actor1304 with the fallback and its owner outside",
         [&] {
             WriteWords(w.actor + 36, {class1304});
             lookup_fallback = 1;
             WriteGuestU32(owner + 72, Bits(stamp + 1.0f));
         },
         true},
        {"an actor1304 with the fallback and its owner within",
         [&] {
             WriteWords(w.actor + 36, {class1304});
             lookup_fallback = 1;
             WriteGuestU32(owner + 72, Bits(stamp));
         },
         false},
        {"another class with the fallback and its owner outside",
         [&] {
             lookup_fallback = 1;
             WriteGuestU32(owner + 72, Bits(stamp + 1.0f));
         },
         false},
        {"an actor1304 without the fallback and its owner outside",
         [&] {
             WriteWords(w.actor + 36, {class1304});
             WriteGuestU32(owner + 72, Bits(stamp + 1.0f));
         },
         false},
        {"an actor1304 with the fallback and no owner",
         [&] {
             WriteWords(w.actor + 36, {class1304});
             lookup_fallback = 1;
             WriteWords(w.actor + 460, {0});
             WriteGuestU32(72, Bits(stamp + 1.0f));  // what +72 of a null owner would read
         },
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        cache.clear();
        const CacheItem it = OwnRecord(Bits(stamp), 0x55);
        it_data = it.data;
        WriteWords(owner + 132, {0});
        WriteGuestU32(owner + 72, Bits(stamp));
        WriteWords(w.actor + 132, {0x55});
        WriteGuestU32(w.actor + 72, Bits(stamp));
        WriteGuestU8(w.actor + 40, 0);
        WriteGuestU8(w.actor + 394, 0);
        WriteWords(w.actor + 460, {owner});
        WriteWords(w.actor + 36, {ClassRecord()});
        WriteGuestU8(owner + 394, 0);
        for (uint32_t k = 0; k < 3; ++k) WriteWords(nodes + 64 * k + 60, {0});
        lookup_fallback = 0;
        WriteWords(kSignAt, {kSignBits});
        WriteWords(kSignAt + 4, {Bits(-0.375f)});  // its neighbour differs
        r.change();
        const std::vector<uint32_t> blocks = ReadWords(it.data + 12, 18);
        Run();
        ASSERT_EQ(cache_calls.size(), 1u);  // found
        ASSERT_EQ(updates.size(), r.updated ? 1u : 0u);
        if (r.updated) {
            EXPECT_EQ(updates[0][5], 1u);
            EXPECT_EQ(updates[0][3], it.data);
        }
        const uint32_t slot_owner = (ReadGuestU8(w.actor + 40) & 0x40) != 0 ? owner : w.actor;
        EXPECT_EQ(ReadGuestU32(it.data + 8), ReadGuestU32(slot_owner + 132));
        EXPECT_EQ(ReadWords(it.data + 12, 18), blocks);  // the routine leaves a kept record's blocks alone
        ExpectCacheUnlocked();
    }
}

// A record made for another object is unlocked and flushed, and a new one made; with no
// record found (r = 0) nothing is refreshed, but the points are written and the name kept;
// a negative count writes no point, though the record is still refreshed; a count of 0 does.
TEST_F(AttachTest, ForeignRecordNoRecordAndNegativeCount) {
    const CacheItem foreign = OwnRecord(0, 0);
    WriteWords(foreign.data, {0x0F0E2004});
    WriteWords(w.actor + 132, {0x99});
    Run();
    const auto [low, high] = IdOf(w.actor, source);
    ASSERT_EQ(cache_calls.size(), 3u);
    EXPECT_EQ(cache_calls[1].kind, 2);
    EXPECT_EQ(std::vector<uint32_t>({cache_calls[1].low, cache_calls[1].high, cache_calls[1].third, cache_calls[1].fourth}),
              (std::vector<uint32_t>{low, high, 0xFFFFFFFF, 0}));
    EXPECT_EQ(ReadGuestU32(foreign.item + 16), kRecordSize);  // its lock taken and given back
    EXPECT_EQ(cache_calls[2].kind, 1);
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0][5], 0u);  // a new record

    // A lookup that writes no flag: the routine's own 0 reaches the marked points, so an
    // actor1304 takes the frame of no fallback (turned first).
    lookup_result = 0;
    lookup_writes = false;
    WriteWords(w.actor + 36, {class1304});
    Run();
    EXPECT_TRUE(updates.empty());
    ASSERT_EQ(step_calls.size(), 1u);
    EXPECT_EQ(step_calls[0][5 + 4], 0u);  // the blend's record
    EXPECT_EQ(ReadGuestU32(cache.begin()->second.data + 8), 0x99u);
    ASSERT_FALSE(frame_calls.empty());
    EXPECT_EQ(frame_calls[0].routine, kRotate);
    lookup_writes = true;
    WriteWords(w.actor + 36, {ClassRecord()});

    lookup_result = record;
    WriteWords(w.actor + 132, {0x9A});
    WriteWords(count, {0xFFFFFFFF});
    Run();
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0][8], 0xFFFFFFFFu);
    EXPECT_TRUE(step_calls.empty());
    EXPECT_TRUE(frame_calls.empty());
    EXPECT_EQ(ReadGuestU32(cache.begin()->second.data + 8), 0x9Au);
    ExpectCacheUnlocked();

    // A count of 0 is not negative: the points are written.
    WriteWords(count, {0});
    Run();
    ASSERT_EQ(step_calls.size(), 1u);
    EXPECT_EQ(step_calls[0][1], 0u);
    EXPECT_FALSE(frame_calls.empty());
}

// The id's high word follows the sign of (actor XOR source) with its low byte cleared.
TEST_F(AttachTest, IdSignExtends) {
    // A frame source in the physical memory's top puts the XOR's sign bit up.
    const uint32_t high_source = 0x83E01000;
    WriteWords(high_source + 44, {1});
    for (uint32_t s : {source, high_source}) {
        WriteWords(w.actor + 784, {s});
        cache.clear();
        Run();
        const auto [low, high] = IdOf(w.actor, s);
        EXPECT_EQ(cache_calls[0].low, low);
        EXPECT_EQ(cache_calls[0].high, high);
        EXPECT_EQ(low & 0xFF, 29u);
        EXPECT_EQ(high, s == high_source ? 0xFFFFFFFFu : 0u);
    }
}

// The companion: one made for another object2004 is released (its virtual at offset 12
// told 1) and replaced, unless its +40 is set; none is created; an actor without a frame
// source gets no record and only the release.
TEST_F(AttachTest, CompanionsAndNoFrameSource) {
    std::vector<std::vector<uint32_t>> releases;
    WriteWords(w.companion_vtable + 12, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   releases.push_back({c->ecx, a[0], ReadGuestU32(c->esp)});
                   return 0u;
               }))});
    WriteWords(w.companion + 3220, {0x0BE20004});
    WriteWords(w.companion + 40, {1});
    Run();
    EXPECT_TRUE(releases.empty());
    EXPECT_EQ(ReadGuestU32(w.actor + 788), w.companion);

    const uint32_t made = AllocData(3232);
    allocate_result = made;
    WriteWords(w.companion + 40, {0});
    Run();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(releases[0].begin(), releases[0].begin() + 2),
              (std::vector<uint32_t>{w.companion, 1}));
    EXPECT_EQ(ReadGuestU32(w.actor + 788), made);
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(constructs[0].begin(), constructs[0].begin() + 3),
              (std::vector<uint32_t>{made, w.object, source}));
    EXPECT_EQ(holder_loads.front(), 1972u);

    WriteWords(w.actor + 788, {w.companion});
    WriteWords(w.actor + 784, {0});
    releases.clear();
    Run();
    EXPECT_EQ(releases.size(), 1u);
    EXPECT_EQ(ReadGuestU32(w.actor + 788), 0u);
    EXPECT_TRUE(cache_calls.empty());
    EXPECT_TRUE(lookups.empty());
    EXPECT_TRUE(holder_loads.empty());
}

// The funclets: the caught text from [ebp-60] to [ebp-56]; the routine's name and the
// object's full name ([ebp-20]).
TEST_F(AttachTest, Funclets) {
    const uint32_t ebp = kStackTop - 0x100;
    WriteWords(ebp - 60, {0x7E470060});
    GuestThrowReachedHost t = EnterUntilThrow(0xb8bde, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, ebp - 56);
    EXPECT_EQ(ReadGuestU32(ebp - 56), 0x7E470060u);
    EXPECT_EQ(t.return_address, 0xb8bf2u);
    WriteWords(ebp - 20, {0x0B1E0020});
    ExpectObjectNameFunclet(0xb8bf2, ebp, 0x24de94, 0x0B1E0020, 0);

    WriteWords(ebp - 76, {0x7E470076});
    t = EnterUntilThrow(0xb9038, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, ebp - 72);
    EXPECT_EQ(ReadGuestU32(ebp - 72), 0x7E470076u);
    EXPECT_EQ(t.return_address, 0xb904cu);
    ExpectObjectNameFunclet(0xb904c, ebp, 0x24dec8, 0x0B1E0020, 0);
}

// ---- the computed points ----

struct ComputeTest : AttachTest {
    static constexpr uint32_t kVertices = 3, kPointStride = 16;
    void SetUp() override {
        AttachTest::SetUp();
        v = MakeWorld(kVertices);
        Place(v.actor);
        WriteWords(v.actor + 36, {ClassRecord()});
        WriteWords(v.object + 320, {0x2000, 0x0FED, 0x00010001});
        SetVector(v.object + 296, 1.0625f, 0.93333333f, -1.2857143f);
        SetVector(v.object + 308, 0.11111111f, -0.22222222f, 3.1415927f);
        for (uint32_t i = 0; i < kVertices; ++i)
            SetVector(v.vertices + 176 * i, 1.7f * float(i) - 0.3f, 0.45678f * float(i + 1), -2.0f + 0.9f * float(i));
        WriteWords(v.markers, {1, 0, 0x10});
        pts = AllocData(kPointStride * (kVertices + 1));
        Fake(kAtan2, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 atan_calls.push_back({a[0], a[1], ReadGuestU32(c->esp)});
                 guest::FpuPush(c, std::atan2(double(Float(a[0])), double(Float(a[1]))));
                 return 0u;
             }));
    }
    void RunOwn(uint32_t stride = kPointStride) {
        clear();
        atan_calls.clear();
        point_calls.clear();
        for (uint32_t k = 0; k < kPointStride * kVertices; k += 4) WriteGuestU32(pts + k, 0xBB000000 + k);
        GarbleStack();
        const std::vector<uint32_t> f = ArgumentFrame();
        CallThiscall(kCompute, v.object,
                     {pts, stride, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], v.actor, count});
    }
    // The scale record: the object's scales times the actor's, formed in double.
    std::vector<uint32_t> Scales(bool fixed) const {
        std::vector<uint32_t> r;
        for (uint32_t c = 0; c < 3; ++c) {
            const double a = fixed ? kUnitScale : double(F(v.actor + 824)) * F(v.actor + 828 + 4 * c);
            r.push_back(Bits(float(a * F(v.object + 296 + 4 * c))));
        }
        r.push_back(0);
        return r;
    }
    World v{};
    uint32_t pts = 0;
    std::vector<std::vector<uint32_t>> atan_calls;
};

// An actor with a frame source: the frame-cache routine runs with the same sixteen words
// (its return 0xb8c90); the entry inside the forwarding joins that call with the words
// pushed.
TEST_F(ComputeTest, FrameSourceForwards) {
    const std::vector<uint32_t> f = ArgumentFrame();
    clear();
    CallThiscall(kCompute, w.object,
                 {points, 12, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], w.actor, count});
    ASSERT_EQ(holder_frames.size(), 4u);  // the holder at +1972, then the blend's three
    std::vector<uint32_t> want{0xb8c90, points, 12};
    want.insert(want.end(), f.begin(), f.end());
    want.push_back(w.actor);
    want.push_back(count);
    EXPECT_EQ(holder_frames[0], want);
    EXPECT_EQ(cache_calls.size(), 2u);

    clear();
    PrepareCall({points, 12, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], w.actor, count});
    const uint32_t head = ReadGuestU32(kpcr);
    guest::GuardFrameEnter(&ctx, 0x1a14c0, 0x9c);
    guest::SetTryState(&ctx, 0);
    for (uint32_t k = 16; k-- > 0;) guest::Push(&ctx, want[1 + k] ^ (k == 1 ? 0x100u : 0u));
    ctx.ecx = w.object;
    LookupGuestFunction(kComputeAtForward)(&ctx);
    ExpectReturnedToTheCaller(head);
    want[2] ^= 0x100;
    EXPECT_EQ(holder_frames[0], want);
}

// Without a frame source: the point record found or made (4 + 12 V bytes, the object at
// +0), the frame moved to the actor, turned by its rotation and the object's and scaled;
// each marked vertex's position kept in the record and its point the position less the
// object's origin through that frame; the companion stepped to the count; unlocked.
TEST_F(ComputeTest, OwnPointsThroughTheFrame) {
    RunOwn();
    const auto [low, high] = IdOf(v.actor, v.object);
    ASSERT_EQ(cache_calls.size(), 2u);
    EXPECT_EQ(std::vector<uint32_t>({cache_calls[1].low, cache_calls[1].high, cache_calls[1].fourth}),
              (std::vector<uint32_t>{low, high, 4 + 12 * kVertices}));
    const CacheItem it = cache.begin()->second;
    EXPECT_EQ(ReadGuestU32(it.data), v.object);
    ASSERT_EQ(frame_calls.size(), 3u);
    std::vector<uint32_t> moved = ArgumentFrame();
    for (uint32_t c = 0; c < 3; ++c)
        moved[c] = Bits(float(double(Float(moved[c])) - (double(F(v.actor + 620 + 4 * c)) + F(v.actor + 840 + 4 * c))));
    EXPECT_EQ(frame_calls[0].before, moved);
    EXPECT_EQ(frame_calls[0].routine, kRotate);
    EXPECT_EQ(frame_calls[0].args[0], v.actor + 632);
    EXPECT_EQ(frame_calls[1].routine, kRotate);
    EXPECT_EQ(frame_calls[1].args[0], v.object + 320);
    EXPECT_EQ(frame_calls[2].routine, kApplyAxis);
    EXPECT_EQ(std::vector<uint32_t>(frame_calls[2].args.begin() + 1, frame_calls[2].args.begin() + 5), Scales(false));
    EXPECT_EQ(frame_calls[2].args[5] & 0xFF, 0u);
    EXPECT_TRUE(atan_calls.empty());
    ASSERT_EQ(step_calls.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(step_calls[0].begin(), step_calls[0].begin() + 3),
              (std::vector<uint32_t>{v.actor, 0x2A, v.companion}));
    const GuardSeen g = step_guards[0];
    EXPECT_TRUE(g.linked);
    EXPECT_EQ(g.handler, 0x1a14c0u);
    EXPECT_EQ(g.state, 0u);
    EXPECT_EQ(g.object20, v.object);
    const std::vector<uint32_t> f = frame_calls.back().after;
    for (uint32_t i = 0; i < kVertices; ++i) {
        const uint32_t pos = v.vertices + 176 * i;
        const bool marked = ReadGuestU32(v.markers + 4 * i) != 0;
        std::vector<uint32_t> diff, want;
        for (uint32_t c = 0; c < 3; ++c) diff.push_back(Bits(F(pos + 4 * c) - F(v.object + 308 + 4 * c)));
        want = marked ? PointThrough(f, diff)
                      : std::vector<uint32_t>{0xBB000000 + kPointStride * i, 0xBB000004 + kPointStride * i,
                                              0xBB000008 + kPointStride * i};
        EXPECT_EQ(ReadWords(pts + kPointStride * i, 3), want) << i;
        EXPECT_EQ(ReadGuestU32(pts + kPointStride * i + 12), 0xBB00000C + kPointStride * i);
        if (marked) EXPECT_EQ(ReadWords(it.data + 4 + 12 * i, 3), ReadWords(pos, 3));
        else EXPECT_EQ(ReadGuestU32(it.data + 4 + 12 * i), 0xC0DE0004u + 12 * i);
    }
    ASSERT_EQ(point_calls.size(), 2u);
    ExpectCacheUnlocked();
}

// The scale record on seeded scales: each product of the actor's uniform and axis scale
// and the object's axis scale rounded to an f32 once, at its store.
TEST_F(ComputeTest, ScaleProductsRoundedOnce) {
    std::mt19937 rng(0x5CA1E);
    std::uniform_real_distribution<float> scale(-3.0f, 3.0f);
    int differs = 0;
    for (int n = 0; n < 400; ++n) {
        for (uint32_t at : {v.actor + 824, v.actor + 828, v.actor + 832, v.actor + 836, v.object + 296,
                            v.object + 300, v.object + 304})
            WriteGuestU32(at, Bits(scale(rng)));
        RunOwn();
        ASSERT_EQ(frame_calls.size(), 3u);
        ASSERT_EQ(std::vector<uint32_t>(frame_calls[2].args.begin() + 1, frame_calls[2].args.begin() + 5), Scales(false))
            << n;
        for (uint32_t c = 0; c < 3; ++c)
            differs += Bits(F(v.actor + 824) * F(v.actor + 828 + 4 * c) * F(v.object + 296 + 4 * c)) !=
                       frame_calls[2].args[1 + c];
    }
    EXPECT_GT(differs, 40);  // the inputs tell one rounding from two
}

// The fixed scale through the slot owner's bit; the roll (bits 0x01 of +916 and +395):
// atan2 of the frame origin's z and y, times -K truncated, as the roll of one more turn.
TEST_F(ComputeTest, FixedScaleAndRoll) {
    const uint32_t owner_actor = AllocData(1024);
    WriteGuestU8(v.actor + 40, 0x40);
    WriteWords(v.actor + 460, {owner_actor});
    WriteWords(owner_actor + 916, {0x10});
    WriteWords(v.actor + 916, {0xFFFFFF01 & ~0x10u});
    WriteGuestU8(v.actor + 395, 0xFF);
    bool truncation_shown = false;
    for (int n = 0; n < 6; ++n) {
        RunOwn();
        ASSERT_EQ(frame_calls.size(), 4u);
        EXPECT_EQ(std::vector<uint32_t>(frame_calls[2].args.begin() + 1, frame_calls[2].args.begin() + 5),
                  Scales(true));
        const std::vector<uint32_t> f = frame_calls[2].after;
        ASSERT_EQ(atan_calls.size(), 1u);
        EXPECT_EQ(std::vector<uint32_t>(atan_calls[0].begin(), atan_calls[0].begin() + 2),
                  (std::vector<uint32_t>{f[2], f[1]}));
        const double roll = -std::atan2(double(Float(f[2])), double(Float(f[1]))) * kRollFactor;
        EXPECT_EQ(frame_calls[3].routine, kRotate);
        EXPECT_EQ(frame_calls[3].self, frame_calls[2].self);
        EXPECT_EQ(std::vector<uint32_t>(frame_calls[3].args.begin() + 1, frame_calls[3].args.end()),
                  (std::vector<uint32_t>{0, 0, uint32_t(int32_t(std::trunc(roll)))}));
        truncation_shown |= std::trunc(roll) != std::round(roll);
    }
    EXPECT_TRUE(truncation_shown);

    WriteGuestU8(v.actor + 395, 0xFE);
    RunOwn();
    EXPECT_EQ(frame_calls.size(), 3u);
    WriteGuestU8(v.actor + 395, 0x01);
    WriteWords(v.actor + 916, {0xFFFFFFFE});
    RunOwn();
    EXPECT_EQ(frame_calls.size(), 3u);
}

// Stride 0: every marked vertex writes the same point, the last one winning. A companion
// made for another object2004 is released even with its +40 set, and none made when
// nothing can be allocated: the frame is built, no point written, the record unlocked.
TEST_F(ComputeTest, StrideZeroAndNoCompanion) {
    RunOwn(0);
    const std::vector<uint32_t> f = frame_calls.back().after;
    std::vector<uint32_t> diff;
    for (uint32_t c = 0; c < 3; ++c) diff.push_back(Bits(F(v.vertices + 352 + 4 * c) - F(v.object + 308 + 4 * c)));
    EXPECT_EQ(ReadWords(pts, 3), PointThrough(f, diff));

    std::vector<uint32_t> released;
    WriteWords(v.companion_vtable + 12, {FakeAt(Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   released.push_back(c->ecx);
                   released.push_back(a[0]);
                   return 0u;
               }))});
    WriteWords(v.companion + 3220, {0x0BE20004});
    WriteWords(v.companion + 40, {1});
    allocate_result = 0;
    cache.clear();
    RunOwn();
    EXPECT_EQ(released, (std::vector<uint32_t>{v.companion, 1}));
    ASSERT_EQ(constructs.size(), 0u);
    ASSERT_EQ(allocations.size(), 1u);
    EXPECT_EQ(ReadGuestU32(v.actor + 788), 0u);
    EXPECT_EQ(frame_calls.size(), 3u);
    EXPECT_TRUE(step_calls.empty());
    EXPECT_EQ(ReadGuestU32(pts), 0xBB000000u);
    ExpectCacheUnlocked();

    // A record made for another object is flushed and made again.
    WriteWords(v.actor + 788, {v.companion});
    WriteWords(v.companion + 3220, {v.object});
    const auto [low, high] = IdOf(v.actor, v.object);
    const CacheItem old = PutRecord(low, high, 40);
    WriteWords(old.data, {0x0F0E2004});
    RunOwn();
    ASSERT_EQ(cache_calls.size(), 3u);
    EXPECT_EQ(cache_calls[1].kind, 2);
    EXPECT_EQ(ReadGuestU32(old.item + 16), 40u);
    EXPECT_EQ(ReadGuestU32(cache.begin()->second.data), v.object);
}

// ---- bounds and the accessors ----

struct BoundsTest : PointsTest {
    void SetUp() override {
        PointsTest::SetUp();
        w = MakeWorld(2);
        Place(w.actor);
        WriteWords(w.object + 320, {0x3000, 0x0ACE, 0xFFFF0F00});
        SetVector(w.object + 308, 0.37037037f, -1.4285715f, 2.2222223f);
        WriteWords(w.object + 40, {Bits(-3.3333333f), Bits(-4.1666665f), Bits(-0.9090909f), Bits(5.5555553f),
                                   Bits(6.6666665f), Bits(7.1428571f), 0xA5A5A501});
        source = AllocData(160);
        WriteWords(source + 104, {Bits(-1.2345678f), Bits(-2.3456789f), Bits(-3.4567891f), Bits(4.5678911f),
                                  Bits(5.6789122f), Bits(6.7891234f), 0x5A5A5A01});
        out = AllocData(32);
    }
    uint32_t Run() {
        box_calls.clear();
        box_words.clear();
        frame_calls.clear();
        for (uint32_t k = 0; k < 8; ++k) WriteGuestU32(out + 4 * k, 0x0BAD0000 + k);
        return CallThiscall(kBounds, w.object, {out, w.actor});
    }
    World w{};
    uint32_t source = 0, out = 0;
};

// Kind 10: the object's own box, word for word, nothing called. Otherwise the frame
// source's box (or the object's) about the origin, scaled (the fixed bounds scale with bit
// 0x10 of the actor's +916), grown by 1.0, and through the frame built from the identity
// turned back by the object's and the actor's rotations and placed at the actor.
TEST_F(BoundsTest, KindTenAndScaledBoxes) {
    WriteGuestU8(w.actor + 756, 10);
    EXPECT_EQ(Run(), out);
    EXPECT_EQ(ReadWords(out, 8), (std::vector<uint32_t>{Bits(-3.3333333f), Bits(-4.1666665f),
                                                       Bits(-0.9090909f), Bits(5.5555553f), Bits(6.6666665f),
                                                       Bits(7.1428571f), 0xA5A5A501, 0x0BAD0007}));
    EXPECT_TRUE(box_calls.empty());
    EXPECT_TRUE(frame_calls.empty());

    // An owner whose flags have the fixed-scale bit: the flags read are the actor's own.
    const uint32_t owner = AllocData(1024);
    WriteWords(owner + 916, {0x10});
    struct Row {
        const char* what;
        uint32_t kind, source_at, flags916, flags40;
        float scale;
    };
    const Row rows[] = {
        {"the object's box, the actor's scale", 0x0B, 0, 0xFFFFFFEF, 0, 1.2345679f},
        {"the frame source's box, the fixed scale", 0x00, source, 0x10, 0, 1.2345679f},
        {"a negative scale leaves min above max", 0xFF, source, 0, 0, -0.75f},
        {"the slot owner's bit is not read", 0x0B, source, 0, 0x40, 1.2345679f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        WriteGuestU8(w.actor + 40, uint8_t(r.flags40));
        WriteWords(w.actor + 460, {r.flags40 != 0 ? owner : 0});
        WriteGuestU8(w.actor + 756, uint8_t(r.kind));
        WriteWords(w.actor + 784, {r.source_at});
        WriteWords(w.actor + 916, {r.flags916});
        WriteGuestU32(w.actor + 824, Bits(r.scale));
        EXPECT_EQ(Run(), out);
        const uint32_t b = r.source_at != 0 ? source + 104 : w.object + 40;
        const double s = (r.flags916 & 0x10) ? kBoundsScale : double(r.scale);
        std::vector<uint32_t> c;
        for (uint32_t corner : {0u, 12u})
            for (uint32_t k = 0; k < 3; ++k)
                c.push_back(Bits(float((double(F(b + corner + 4 * k)) - F(w.object + 308 + 4 * k)) *
                                       (s * F(w.actor + 828 + 4 * k)))));
        ASSERT_EQ(box_calls.size(), 2u);
        EXPECT_EQ(std::vector<uint32_t>(box_words[0].begin(), box_words[0].begin() + 6), c);
        EXPECT_EQ(box_words[0][6] & 0xFF, 1u);
        EXPECT_EQ(box_calls[0][3], 0x3F800000u);  // grown by 1.0
        if (r.scale < 0) EXPECT_GT(Float(c[0]), Float(c[3]));
        ASSERT_EQ(frame_calls.size(), 3u);
        EXPECT_EQ(frame_calls[0].routine, kUnrotate);
        EXPECT_EQ(frame_calls[0].before, ReadWords(kIdentityFrame, 12));
        EXPECT_EQ(frame_calls[0].args[0], w.object + 320);
        EXPECT_EQ(frame_calls[1].routine, kUnrotate);
        EXPECT_EQ(frame_calls[1].args[0], w.actor + 632);
        EXPECT_EQ(frame_calls[2].routine, kTransformFrame);
        std::vector<uint32_t> placed = frame_calls[1].after;
        const std::vector<uint32_t> at = Sum(w.actor + 620, w.actor + 840);
        std::copy(at.begin(), at.end(), placed.begin());
        EXPECT_EQ(frame_calls[2].before, placed);
        // box_to_frame_local(grown box, out, the transformed frame).
        EXPECT_EQ(box_calls[1][1], box_calls[0][2]);
        EXPECT_EQ(box_calls[1][2], out);
        EXPECT_EQ(box_calls[1][3], frame_calls[2].args[0]);
        EXPECT_EQ(box_words[2], frame_calls[2].after);
        EXPECT_EQ(ReadWords(out, 7)[0], 0x0EEE0000u);
    }
}

// A vertex record's position by index; a key's three vertex indices (the key in the low
// byte, zero-extended indices); an entry of 0 is valid, a negative one fails line 1875.
TEST_F(BoundsTest, Accessors) {
    SetVector(w.vertices + 176, 9.8765432f, -8.7654321f, 7.6543210f);
    const uint32_t v = AllocData(16);
    EXPECT_EQ(CallThiscall(kVertexPosition, w.object, {v, 1}), v);
    EXPECT_EQ(ReadWords(v, 3), ReadWords(w.vertices + 176, 3));

    const uint32_t triangles = AllocData(36 * 4);
    const uint16_t words[] = {0x8001, 0xFFFE, 0x1234};
    WriteBytes(triangles + 36 * 3, words, 6);
    WriteWords(w.object + 380, {triangles});
    WriteWords(triangles, {0x00420041, 0x00000043});
    WriteWords(w.object + 520 + 4 * 7, {3, 0xFFFFFFFF, 0});
    const uint32_t idx = AllocData(16);
    CallThiscall(kTriangleIndices, w.object, {0xABCDEF07, idx});
    EXPECT_EQ(ReadWords(idx, 3), (std::vector<uint32_t>{0x8001, 0xFFFE, 0x1234}));
    CallThiscall(kTriangleIndices, w.object, {9, idx});  // entry 0: record 0, no assertion
    EXPECT_EQ(ReadWords(idx, 3), (std::vector<uint32_t>{0x41, 0x42, 0x43}));
    EXPECT_TRUE(asserts.empty());
    CallThiscall(kTriangleIndices, w.object, {0x00000108, idx});
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24de78, 0x24de14, 1875}));
}

}  // namespace TW_TEST_FILE_ID
