// Entry positions, the chain update, the extent and centre, triangle frames and frames by
// name. The engine's own vector and frame routines are linked; the references below build
// each result from the same routines with the routines' own arithmetic (f32 rounding
// points) in between, on seeded random inputs, and compare bit for bit.
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kCombine = 0x6b3e0, kCombine3 = 0x6b770, kChain = 0x6bee0, kExtent = 0x6bb90,
                   kExtentNative = 0x6bdd0, kTriangle = 0x6d4f0, kIndexByName = 0x6d6b0, kPointByName = 0x6d7b0;
constexpr uint32_t kTransformCopy = 0x520a0, kTransformVector = 0x694e0, kPointByFrame = 0x1c280,
                   kPointByFrameAssign = 0x1c370, kSubtractVector = 0x51f50, kRotatedCopy = 0x1c7b0,
                   kRotateInPlace = 0x1c4a0, kApplyAxis = 0x51fa0, kNormalize = 0x2e7e0, kCross = 0x1bd60;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kSineTable = 0x2c521c, kObject2004Global = 0x448bac;
constexpr uint32_t kSourceFile = 0x23ff18;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float Flt(double d) { return static_cast<float>(d); }

struct AttachedFramesTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // An "identity" frame of distinctive values: a constant compiled in shows.
        const float identity[12] = {0.03125f, -0.0625f,     0.09375f,   1.0078125f, 0.015625f,    -0.0234375f,
                                    0.01171875f, 0.9921875f, 0.02734375f, -0.01953125f, 0.0078125f, 1.01171875f};
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentityFrame + 4 * i, identity[i]);
        for (uint32_t i = 0; i < 0x4000; ++i) WriteFloat(kSineTable + 4 * i, Flt(std::sin(2 * M_PI * i / 0x4000)));
        WriteWords(0x52084, {0x51fda, 0x51fe0, 0x51fe6, 0x51fec, 0x51ff2, 0x51ff8});
        WriteFloat(0x22f334, 0.71875f);   // the height scale (and the snap's constant)
        WriteFloat(0x24027c, 0.8984375f);  // the near threshold
        WriteFloat(0x22f1d4, 1.0078125f);  // the normalisation's unit
        // The rotator conversion's constants (units per radian and its thresholds).
        WriteFloat(0x231208, 10430.378f);
        WriteFloat(0x23120c, 1.0078125f);
        for (auto [at, v] : {std::pair<uint32_t, double>{0x231200, 1.00048828125}, {0x2311f8, 1e-4}, {0x2311f0, 0.9990234375}}) {
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            WriteWords(at, {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)});
        }
        WriteGuestU32(0x2311d8, 0);
        WriteGuestU32(0x2311dc, 0x3EB0C6F7);  // 1e-6 as a double
        scratch = AllocData(64 * 16);
        object2004_class = AllocData(64);
        WriteWords(object2004_class + 40, {0});   // a root: the class chain's walk ends at 0
        WriteWords(kObject2004Global, {object2004_class});
        Fake(0x18e9bc, RuntimeFtol);
        Fake(0xb84d0, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const uint32_t entry = ReadGuestU32(c->ecx + 412) + 176 * a[1];
                 for (uint32_t k = 0; k < 12; k += 4) WriteGuestU32(a[0] + k, ReadGuestU32(entry + k));
                 return a[0];
             }));
        Fake(0xb87e0, Stdcall(16, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 attach_updates.push_back({c->ecx, a[0], a[1]});
                 for (uint32_t k = 2; k < 14; ++k) attach_updates.back().push_back(a[k]);
                 attach_updates.back().push_back(a[14]);
                 attach_updates.back().push_back(ReadGuestU32(a[15]));
                 return 0u;
             }));
    }
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    float ReadFloat(uint32_t a) {
        const uint32_t b = ReadGuestU32(a);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    }
    void RandomFloats(uint32_t at, uint32_t n, float lo = -4, float hi = 4) {
        for (uint32_t i = 0; i < n; ++i) WriteFloat(at + 4 * i, Uniform(lo, hi));
    }
    // Scratch that the references reuse.
    uint32_t Scratch(uint32_t i) { return scratch + 64 * i; }
    // The engine's frame transformed by a scale record (no shear), into scratch i.
    uint32_t ScaleFrame(uint32_t i, uint32_t from, float x, float y, float z) {
        const uint32_t record = Scratch(15);
        WriteWords(record, {Bits(x), Bits(y), Bits(z), 0, 0});
        CallThiscall(kTransformCopy, from, {Scratch(i), record});
        return Scratch(i);
    }

    // An actor with a frame set of `frames` frames in its Object3224 and an object2004
    // record of `entries` entries, each with up to three influence records.
    // The records are allocated once (for up to 8 entries and 8 frames) and filled anew.
    void MakeScene(uint32_t entries, uint32_t frames) {
        if (actor == 0) {
            actor = AllocData(2000);
            frame_set = AllocData(64);
            holder = AllocData(64);
            frame_array = AllocData(48 * 8);
            obj = AllocData(2004);
            entry_array = AllocData(176 * 8);
        }
        for (uint32_t i = 0; i < 2000; i += 4) WriteGuestU32(actor + i, 0xAC700000 + i);
        WriteWords(frame_set + 44, {frames});
        RandomFloats(frame_array, 12 * frames);
        WriteWords(holder + 44, {frame_array});
        WriteWords(obj + 36, {object2004_class});
        RandomFloats(obj + 308, 3, -50, 50);
        const uint32_t array = entry_array;
        WriteWords(obj + 412, {array, entries});
        for (uint32_t e = 0; e < entries; ++e) {
            const uint32_t entry = array + 176 * e;
            RandomFloats(entry, 3, -50, 50);
            const uint32_t n = rng() % 4;
            WriteWords(entry + 12, {n});
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t record = entry + 16 + 32 * k;
                WriteWords(record, {0xABCDEF00u | static_cast<uint32_t>(rng() % frames)});
                WriteFloat(record + 4, Uniform(-1, 1));
                RandomFloats(record + 8, 3, -20, 20);
            }
        }
        WriteFloat(actor + 824, Uniform(0.5f, 2));
        RandomFloats(actor + 828, 3, 0.25f, 3);
        WriteWords(actor + 772, {obj, 0, 0, frame_set, holder});
    }
    // The entry's weighted position, as the routines sum it.
    std::vector<float> Weighted(uint32_t e) {
        const uint32_t entry = ReadGuestU32(obj + 412) + 176 * e;
        float sum[3] = {0, 0, 0};
        for (uint32_t k = 0; k < ReadGuestU32(entry + 12); ++k) {
            const uint32_t record = entry + 16 + 32 * k;
            CallThiscall(kTransformVector, record + 8, {Scratch(10), frame_array + 48 * ReadGuestU8(record)});
            for (uint32_t c = 0; c < 3; ++c)
                sum[c] = Flt(double(sum[c]) + double(ReadFloat(record + 4)) * ReadFloat(Scratch(10) + 4 * c));
        }
        return {sum[0], sum[1], sum[2]};
    }
    uint32_t ScaleFrameOf(bool mirror) {
        const float s = ReadFloat(actor + 824);
        const float x = Flt(double(ReadFloat(actor + 828)) * s);
        return ScaleFrame(0, kIdentityFrame, mirror ? -x : x, Flt(double(ReadFloat(actor + 832)) * s),
                          Flt(double(ReadFloat(actor + 836)) * s));
    }
    // The reference positions: weighted through S with the cdecl transform or the assign
    // form, or fixed (position - pivot through the fixed S).
    std::vector<uint32_t> WeightedThrough(uint32_t s, uint32_t e, bool assign) {
        const std::vector<float> w = Weighted(e);
        WriteWords(Scratch(11), {Bits(w[0]), Bits(w[1]), Bits(w[2])});
        if (assign) {
            CallThiscall(kPointByFrameAssign, Scratch(11), {Scratch(12), s});
        } else {
            CallCdecl(kPointByFrame, {s, Scratch(11), Scratch(12)});
        }
        return ReadWords(Scratch(12), 3);
    }
    std::vector<uint32_t> Fixed(uint32_t s, uint32_t e) {
        const uint32_t entry = ReadGuestU32(obj + 412) + 176 * e;
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(Scratch(11) + c, Flt(double(ReadFloat(entry + c)) - ReadFloat(obj + 308 + c)));
        CallThiscall(kPointByFrameAssign, Scratch(11), {Scratch(12), s});
        return ReadWords(Scratch(12), 3);
    }

    std::mt19937 rng{1140};
    uint32_t scratch = 0;
    uint32_t object2004_class = 0, actor = 0, frame_set = 0, holder = 0, frame_array = 0, obj = 0, entry_array = 0;
    std::vector<std::vector<uint32_t>> attach_updates;  // (record, 0, 0, S..., actor, the -1 word)
};

TEST_F(AttachedFramesTest, EntryPositionsAgainstTheirFormula) {
    const uint32_t out = AllocData(36), indices = AllocData(12);
    for (int round = 0; round < 300; ++round) {
        MakeScene(5, 6);
        const bool weighted = round % 3 != 0;
        if (!weighted) WriteWords(actor + 784, {0});
        const uint32_t flag = rng() % 2 ? 0x100u : 0u;
        const uint32_t e = rng() % 5;
        attach_updates.clear();
        ASSERT_EQ(CallThiscall(kCombine, actor, {e, out, flag}), 1u);
        const uint32_t s = ScaleFrameOf(weighted);
        const std::vector<uint32_t> combined = ReadWords(out, 3);
        EXPECT_EQ(combined, weighted ? WeightedThrough(s, e, false) : Fixed(s, e));
        if (weighted && flag) {
            ASSERT_EQ(attach_updates.size(), 1u);
            std::vector<uint32_t> want{obj, 0, 0};
            for (uint32_t w : ReadWords(s, 12)) want.push_back(w);
            want.push_back(actor);
            want.push_back(0xFFFFFFFF);
            EXPECT_EQ(attach_updates[0], want);
        } else {
            EXPECT_TRUE(attach_updates.empty());
        }
        // Three entries: with the flag 0 the weighted way takes the identity frame; the
        // record's update runs whatever the flag.
        WriteWords(indices, {static_cast<uint32_t>(rng() % 5), static_cast<uint32_t>(rng() % 5), static_cast<uint32_t>(rng() % 5)});
        attach_updates.clear();
        ASSERT_EQ(CallThiscall(kCombine3, actor, {indices, out, flag}), 1u);
        const uint32_t s3 = weighted && !flag ? kIdentityFrame : ScaleFrameOf(weighted);
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t ek = ReadGuestU32(indices + 4 * k);
            const std::vector<uint32_t> combined = ReadWords(out + 12 * k, 3);
            EXPECT_EQ(combined, weighted ? WeightedThrough(s3, ek, true) : Fixed(s3, ek));
        }
        EXPECT_EQ(attach_updates.size(), weighted ? 1u : 0u);
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(AttachedFramesTest, EntryPositionEdges) {
    MakeScene(3, 4);
    const uint32_t out = AllocData(36), indices = AllocData(12);
    auto untouched = [&] {
        for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(out + 4 * i, 0x0DD00000 + i);
    };
    auto still_untouched = [&] {
        for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(ReadGuestU32(out + 4 * i), 0x0DD00000 + i);
    };
    // n = 0: the transform of (0, 0, 0) by S.
    const uint32_t entry0 = ReadGuestU32(obj + 412);
    WriteWords(entry0 + 12, {0});
    ASSERT_EQ(CallThiscall(kCombine, actor, {0, out, 0}), 1u);
    WriteWords(Scratch(11), {0, 0, 0});
    CallCdecl(kPointByFrame, {ScaleFrameOf(true), Scratch(11), Scratch(12)});
    EXPECT_EQ(ReadWords(out, 3), ReadWords(Scratch(12), 3));
    // Index = count, a negative index, one bad index of three: 0, nothing written.
    for (uint32_t bad : {3u, 0xFFFFFFFFu}) {
        untouched();
        EXPECT_EQ(CallThiscall(kCombine, actor, {bad, out, 1}), 0u);
        WriteWords(indices, {0, 1, bad});
        EXPECT_EQ(CallThiscall(kCombine3, actor, {indices, out, 1}), 0u);
        still_untouched();
    }
    // An influence frame index equal to the frame count: 0, nothing written, no update.
    const uint32_t entry1 = entry0 + 176;
    WriteWords(entry1 + 12, {2});
    WriteWords(entry1 + 16, {0x00});
    WriteWords(entry1 + 16 + 32, {0x04});
    untouched();
    attach_updates.clear();
    EXPECT_EQ(CallThiscall(kCombine, actor, {1, out, 1}), 0u);
    WriteWords(indices, {0, 2, 1});
    EXPECT_EQ(CallThiscall(kCombine3, actor, {indices, out, 1}), 0u);
    still_untouched();
    EXPECT_TRUE(attach_updates.empty());
    // The fixed way takes the bad influence index as it takes nothing of the influences.
    WriteWords(actor + 784, {0});
    EXPECT_EQ(CallThiscall(kCombine, actor, {1, out, 1}), 1u);
    EXPECT_TRUE(asserts.empty());
    // The weighted way without an Object3224 or without its frame array: each routine's
    // assertion (entry 0 has no influences, so nothing is read through the frame array).
    WriteWords(actor + 784, {frame_set});
    WriteWords(indices, {0, 0, 0});
    for (bool no_holder : {true, false}) {
        WriteWords(actor + 788, {no_holder ? 0u : holder});
        WriteWords(holder + 44, {no_holder ? frame_array : 0u});
        asserts.clear();
        EXPECT_EQ(CallThiscall(kCombine, actor, {0, out, 0}), 1u);
        EXPECT_EQ(CallThiscall(kCombine3, actor, {indices, out, 0}), 1u);
        ASSERT_EQ(asserts.size(), 2u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0, kSourceFile, 2337}));
        EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0, kSourceFile, 2407}));
    }
    WriteWords(actor + 788, {holder});
    WriteWords(holder + 44, {frame_array});
    asserts.clear();
    // No object2004 record: 0; with a MeshInstance set, the assertion first.
    const uint32_t other = AllocData(64);
    WriteWords(other + 40, {0});   // a root class of another chain
    WriteWords(obj + 36, {other});
    for (uint32_t mesh : {0u, 0x4E540000u}) {
        WriteWords(actor + 780, {mesh});
        asserts.clear();
        untouched();
        EXPECT_EQ(CallThiscall(kCombine, actor, {0, out, 1}), 0u);
        EXPECT_EQ(CallThiscall(kCombine3, actor, {indices, out, 1}), 0u);
        still_untouched();
        if (mesh) {
            ASSERT_EQ(asserts.size(), 2u);
            EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0, kSourceFile, 2372}));
            EXPECT_EQ(asserts[1].args, (std::vector<uint32_t>{0, kSourceFile, 2447}));
        } else {
            EXPECT_TRUE(asserts.empty());
        }
    }
}

// The entries inside coords_frame_combine_checked, each with its frame (ebp, 0x80 bytes of
// locals, ebx, esi and edi saved) and the registers its comment gives.
TEST_F(AttachedFramesTest, CombineEntries) {
    MakeScene(4, 5);
    const uint32_t out = AllocData(12);
    auto enter = [&](uint32_t entry, uint32_t index, auto set_registers) {
        PrepareCall({index, out, 0});
        const uint32_t ebp = ctx.ebp;
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, ebp);
        ctx.ebp = ctx.esp;
        ctx.esp = ctx.ebp - 0x80 - 12;
        WriteWords(ctx.esp, {0xD1D1, 0x5151, 0xB1B1});
        ctx.esi = actor;
        ctx.edi = obj;
        ctx.ebx = index;
        ctx.ecx = 0xEC;
        set_registers();
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, ebp);
        EXPECT_EQ(ctx.edi, 0xD1D1u);
        EXPECT_EQ(ctx.esi, 0x5151u);
        EXPECT_EQ(ctx.ebx, 0xB1B1u);
        return ctx.eax;
    };
    const uint32_t s = ScaleFrameOf(true);
    const std::vector<uint32_t> weighted2 = WeightedThrough(s, 2, false);
    // 0x6b43b: the walk's end test, eax = a class of the chain, edx = the object2004 class.
    const uint32_t sub = AllocData(64);
    WriteWords(sub + 40, {object2004_class});
    EXPECT_EQ(enter(0x6b43b, 2, [&] { ctx.eax = sub; ctx.edx = object2004_class; }), 1u);
    EXPECT_EQ(ReadWords(out, 3), weighted2);
    const uint32_t unrelated = AllocData(64);
    WriteWords(unrelated + 40, {0});   // a root class of another chain
    EXPECT_EQ(enter(0x6b43b, 2, [&] { ctx.eax = unrelated; ctx.edx = object2004_class; }), 0u);
    // 0x6b455: the index test.
    WriteWords(out, {0, 0, 0});
    EXPECT_EQ(enter(0x6b455, 2, [] {}), 1u);
    EXPECT_EQ(ReadWords(out, 3), weighted2);
    EXPECT_EQ(enter(0x6b455, 4, [] {}), 0u);
    // 0x6b590: the influence loop from k = 1 of entry 3, S and the sum in the frame.
    const uint32_t entry3 = ReadGuestU32(obj + 412) + 176 * 3;
    WriteWords(entry3 + 12, {2});
    WriteWords(entry3 + 16, {1});
    WriteWords(entry3 + 48, {3});
    EXPECT_EQ(enter(0x6b590, 1, [&] {
                  ctx.edi = entry3;
                  for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(ctx.ebp - 0x30 + 4 * i, ReadGuestU32(s + 4 * i));
                  WriteWords(ctx.ebp - 0x50, {0, 0, 0});
              }),
              1u);
    WriteWords(entry3 + 12, {1});  // the reference sums record 1 alone: as record 0 of an entry
    for (uint32_t k = 0; k < 32; k += 4) WriteGuestU32(Scratch(13) + k, ReadGuestU32(entry3 + 48 + k));
    for (uint32_t k = 0; k < 32; k += 4) WriteGuestU32(entry3 + 16 + k, ReadGuestU32(Scratch(13) + k));
    const std::vector<uint32_t> weighted3 = ReadWords(out, 3);
    EXPECT_EQ(weighted3, WeightedThrough(s, 3, false));
    // 0x6b67f: the fixed way whatever the frame set.
    EXPECT_EQ(enter(0x6b67f, 1, [] {}), 1u);
    const std::vector<uint32_t> fixed = ReadWords(out, 3);
    EXPECT_EQ(fixed, Fixed(ScaleFrameOf(false), 1));
}

struct ChainUpdateTest : AttachedFramesTest {
    void SetUp() override {
        AttachedFramesTest::SetUp();
        level = AllocData(256);
        grid = AllocData(16);
        const uint32_t level_vtable = AllocData(4 * 40), grid_vtable = AllocData(16);
        WriteWords(level, {level_vtable});
        WriteWords(level + 236, {grid});
        WriteWords(grid, {grid_vtable});
        WriteWords(level_vtable + 4 * 35, {FakeAt(Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                        states.push_back(ReadGuestU32(c->ebp - 4));
                        calls.push_back({35, c->ecx});
                        calls.back().args.insert(calls.back().args.end(), a.begin(), a.end());
                        return 0u;
                    }))});
        WriteWords(level_vtable + 4 * 36, {FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                        states.push_back(ReadGuestU32(c->ebp - 4));
                        calls.push_back({36, c->ecx});
                        calls.back().args.insert(calls.back().args.end(), a.begin(), a.end());
                        calls.back().args.push_back(ReadGuestU32(a[0] + 996));
                        return 0u;
                    }))});
        for (uint32_t slot : {2u, 3u})
            WriteWords(grid_vtable + 4 * slot, {FakeAt(Stdcall(1, [this, slot](GuestContext* c, const std::vector<uint32_t>& a) {
                           states.push_back(ReadGuestU32(c->ebp - 4));
                           calls.push_back({slot, c->ecx, {a[0], ReadGuestU32(a[0] + 996)}});
                           return 0u;
                       }))});
    }
    struct Call {
        uint32_t slot, self;
        std::vector<uint32_t> args;
    };
    // A and B with B's frames; A on frame 2.
    void MakeActors() {
        if (a == 0) {
            a = AllocData(2000);
            b = AllocData(2000);
            set = AllocData(64);
            hold = AllocData(64);
            frames = AllocData(48 * 4);
        }
        for (uint32_t i = 0; i < 2000; i += 4) {
            WriteGuestU32(a + i, 0xA0000000 + i);
            WriteGuestU32(b + i, 0xB0000000 + i);
        }
        RandomFloats(frames, 48);
        WriteWords(set + 44, {4});
        WriteWords(hold + 44, {frames});
        WriteWords(b + 784, {set, hold});
        RandomFloats(b + 620, 3, -500, 500);
        WriteWords(b + 632, {static_cast<uint32_t>(rng() % 65536), static_cast<uint32_t>(rng() % 65536), static_cast<uint32_t>(rng() % 65536)});
        WriteFloat(b + 824, Uniform(0.5f, 2));
        RandomFloats(b + 828, 3, 0.25f, 3);
        RandomFloats(b + 840, 3, -10, 10);
        WriteFloat(b + 1944, Uniform(0.5f, 2));
        WriteGuestU8(a + 410, 2);
        RandomFloats(a + 412, 3, -10, 10);
        WriteWords(a + 424, {static_cast<uint32_t>(rng() % 65536), static_cast<uint32_t>(rng() % 65536), static_cast<uint32_t>(rng() % 65536)});
        RandomFloats(a + 620, 3, -500, 500);
        WriteWords(a + 508, {level});
        WriteWords(a + 776, {1});
        WriteWords(a + 996, {0xF1});
        WriteWords(a + 392, {0});
        frames_of_b = frames;
    }
    // R, the frame point in the space of B's mesh frame.
    std::vector<uint32_t> ReferencePoint() {
        const float s = ReadFloat(b + 824);
        WriteWords(Scratch(14), {});
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(Scratch(14) + c, Flt(double(ReadFloat(b + 620 + c)) + ReadFloat(b + 840 + c)));
        CallThiscall(kSubtractVector, kIdentityFrame, {Scratch(1), Scratch(14)});
        CallThiscall(kRotatedCopy, Scratch(1), {Scratch(2), b + 632});
        const uint32_t m = ScaleFrame(3, Scratch(2), -Flt(double(ReadFloat(b + 828)) * s),
                                      Flt(double(ReadFloat(b + 832)) * s), Flt(double(ReadFloat(b + 836)) * s));
        const uint32_t fr = frames_of_b + 48 * 2;
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(Scratch(4) + c, Flt(double(ReadFloat(fr + c)) + ReadFloat(a + 412 + c)));
        CallThiscall(kPointByFrameAssign, Scratch(4), {Scratch(5), m});
        return ReadWords(Scratch(5), 3);
    }
    // coords_compose(result, x by value, y by value), entered with its arguments laid out.
    void Compose(uint32_t result, uint32_t x, uint32_t y) {
        const uint32_t sp = kStackTop - 0x400;
        WriteWords(sp, {0xFE00FFF4, result});
        for (uint32_t k = 0; k < 48; k += 4) {
            WriteGuestU32(sp + 8 + k, ReadGuestU32(x + k));
            WriteGuestU32(sp + 56 + k, ReadGuestU32(y + k));
        }
        ctx.esp = sp;
        LookupGuestFunction(0x2db70)(&ctx);
    }
    // Q with bit 30 clear, after ReferencePoint (M in scratch 3): the frame's rotation under
    // A's relative rotation, composed with M, both origins zeroed.
    std::vector<uint32_t> ReferenceRotation() {
        const uint32_t g = Scratch(6), mz = Scratch(7);
        for (uint32_t k = 0; k < 48; k += 4) {
            WriteGuestU32(g + k, k < 12 ? 0 : ReadGuestU32(frames_of_b + 48 * 2 + k));
            WriteGuestU32(mz + k, k < 12 ? 0 : ReadGuestU32(Scratch(3) + k));
        }
        CallThiscall(kRotatedCopy, kIdentityFrame, {Scratch(8), a + 424});
        Compose(Scratch(9), Scratch(8), g);
        Compose(Scratch(10), Scratch(9), mz);
        CallThiscall(0x2ef00, Scratch(10), {Scratch(11)});
        CallThiscall(0x69150, Scratch(11), {Scratch(12)});
        return ReadWords(Scratch(12), 3);
    }
    uint32_t level = 0, grid = 0, a = 0, b = 0, set = 0, hold = 0, frames = 0, frames_of_b = 0;
    std::vector<Call> calls;
    std::vector<uint32_t> states;  // the guard's state word at each call: 0 inside its try
};

TEST_F(ChainUpdateTest, FarMovesAgainstTheFormula) {
    for (int round = 0; round < 200; ++round) {
        MakeActors();
        const bool bit30 = round % 2;
        if (bit30) WriteWords(a + 392, {0x40000000});
        calls.clear();
        states.clear();
        CallThiscall(kChain, a, {b});
        const std::vector<uint32_t> r = ReferencePoint();
        // Far away: removed, moved by slot 36 to R, added back.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(states, std::vector<uint32_t>(calls.size(), 0u));
        EXPECT_EQ(calls[0].slot, 3u);
        EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{a, 0xF1}));
        EXPECT_EQ(calls[1].slot, 36u);
        EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{a, r[0], r[1], r[2], 0, 1, 0xF0}));
        EXPECT_EQ(calls[2].slot, 2u);
        EXPECT_EQ(calls[2].args, (std::vector<uint32_t>{a, 0xF1}));
        const std::vector<uint32_t> rotation = ReadWords(a + 632, 3);
        EXPECT_EQ(rotation, bit30 ? ReadWords(b + 632, 3) : ReferenceRotation());
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
    }
}

TEST_F(ChainUpdateTest, NearMovesAndTheEdges) {
    MakeActors();
    // A frame index equal to the frame count: nothing.
    WriteGuestU8(a + 410, 4);
    const std::vector<uint32_t> before = ReadWords(a, 500);
    CallThiscall(kChain, a, {b});
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadWords(a, 500), before);
    CallThiscall(kChain, a, {0});
    EXPECT_TRUE(calls.empty());
    WriteGuestU8(a + 410, 2);
    // A at R with bit 30: the near move with D = 0 and B's rotation, nothing else written.
    const std::vector<uint32_t> r = ReferencePoint();
    WriteWords(a + 620, {r[0], r[1], r[2]});
    WriteWords(a + 392, {0x40000000});
    const std::vector<uint32_t> at_r = ReadWords(a, 500);
    CallThiscall(kChain, a, {b});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 35u);
    ASSERT_EQ(calls[0].args.size(), 13u);
    EXPECT_EQ(std::vector<uint32_t>(calls[0].args.begin(), calls[0].args.begin() + 7),
              (std::vector<uint32_t>{a, 0, 0, 0, ReadGuestU32(b + 632), ReadGuestU32(b + 636), ReadGuestU32(b + 640)}));
    EXPECT_EQ(std::vector<uint32_t>(calls[0].args.begin() + 8, calls[0].args.end()), (std::vector<uint32_t>(5, 0)));
    EXPECT_EQ(ReadWords(a, 500), at_r);
    // Divisor 0: 0/0 is not a number, the far move is taken; so with D non-zero (infinite).
    WriteFloat(b + 1944, 0);
    for (bool moved : {false, true}) {
        if (moved) WriteFloat(a + 620, ReadFloat(a + 620) + 1);
        calls.clear();
        CallThiscall(kChain, a, {b});
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].slot, 36u);
    }
    // Bit 30 clear: never near, even at R.
    WriteWords(a + 620, {r[0], r[1], r[2]});
    WriteFloat(b + 1944, 1e9f);
    WriteWords(a + 392, {0xBFFFFFFF});
    calls.clear();
    CallThiscall(kChain, a, {b});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].slot, 36u);
    // Not in the collision-query object (+776 = 0 or bit 0 clear): slot 36 alone.
    for (uint32_t which : {0u, 1u}) {
        WriteWords(a + 776, {which == 0 ? 0u : 1u});
        WriteWords(a + 996, {which == 0 ? 0xF1u : 0xF0u});
        calls.clear();
        CallThiscall(kChain, a, {b});
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, 36u);
    }
}

// The near test on both sides of its threshold: A at R less (2 x threshold, 0, 0), so that
// with B's divisor 2 the quotient is the threshold exactly (not near), just above it with a
// divisor just below 2 and just below it with one just above; the expectation is the strict
// comparison with the engine's own vector length.
TEST_F(ChainUpdateTest, TheNearTestOnBothSidesOfItsThreshold) {
    const float threshold = ReadFloat(0x24027c), delta = 2 * threshold;
    std::vector<uint32_t> r;
    for (int tries = 0; tries < 50; ++tries) {  // a location whose x difference from R is delta exactly
        MakeActors();
        r = ReferencePoint();
        WriteWords(a + 620, {r[0], r[1], r[2]});
        WriteFloat(a + 620, ReadFloat(Scratch(5)) - delta);
        if (Flt(double(ReadFloat(Scratch(5))) - ReadFloat(a + 620)) == delta) break;
    }
    for (uint32_t c = 0; c < 12; c += 4)
        WriteFloat(Scratch(13) + c, Flt(double(ReadFloat(Scratch(5) + c)) - ReadFloat(a + 620 + c)));
    ASSERT_EQ(ReadWords(Scratch(13), 3), (std::vector<uint32_t>{Bits(delta), 0, 0}));
    WriteWords(a + 392, {0x40000000});
    CallThiscall(0x1bf80, Scratch(13), {});
    const double length = guest::FpuPop(&ctx);
    std::set<bool> outcomes;
    for (float divisor : {std::nextafter(2.0f, 0.0f), 2.0f, std::nextafter(2.0f, 10.0f)}) {
        SCOPED_TRACE(divisor);
        WriteFloat(b + 1944, divisor);
        const bool near = length / divisor < threshold;
        outcomes.insert(near);
        calls.clear();
        CallThiscall(kChain, a, {b});
        ASSERT_EQ(calls.size(), near ? 1u : 3u);
        EXPECT_EQ(calls[near ? 0 : 1].slot, near ? 35u : 36u);
        if (near) {
            EXPECT_EQ(std::vector<uint32_t>(calls[0].args.begin() + 1, calls[0].args.begin() + 4),
                      ReadWords(Scratch(13), 3));
        }
    }
    EXPECT_EQ(outcomes, (std::set<bool>{false, true}));
}

// 0x6c07d: from the zeroing of the origins, with M, Fr and R in the frame.
TEST_F(ChainUpdateTest, EntryAtTheZeroing) {
    MakeActors();
    PrepareCall({b});
    const uint32_t ebp = ctx.ebp, head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp);
    ctx.ebp = ctx.esp;
    WriteWords(ctx.ebp - 0xc, {head, 0x19d200, 0});
    WriteGuestU32(kpcr, ctx.ebp - 0xc);
    ctx.esp = ctx.ebp - 0xc - 0x200 - 12;
    WriteWords(ctx.esp, {0xD1D1, 0x5151, 0xB1B1});
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    const uint32_t r = ctx.ebp - 0x118;
    WriteWords(r, {Bits(1.5f), Bits(-2.25f), Bits(3.75f)});
    ctx.esi = a;
    ctx.edi = b;
    LookupGuestFunction(0x6c07d)(&ctx);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{a, Bits(1.5f), Bits(-2.25f), Bits(3.75f), 0, 1, 0xF0}));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, ebp);
    EXPECT_EQ(ctx.edi, 0xD1D1u);
    EXPECT_EQ(ctx.esi, 0x5151u);
    EXPECT_EQ(ctx.ebx, 0xB1B1u);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

TEST_F(AttachedFramesTest, ExtentAndCentreAgainstTheFormula) {
    const uint32_t extent = AllocData(16), centre = AllocData(16);
    for (int round = 0; round < 400; ++round) {
        MakeScene(1, 1);
        RandomFloats(actor + 276, 3, -40, 40);
        RandomFloats(actor + 288, 2, -60, 60);
        WriteFloat(actor + 388, Uniform(-60, 60));
        const uint8_t mode = std::array<uint8_t, 4>{15, 16, 14, 17}[round % 4];
        WriteGuestU8(actor + 452, mode);
        RandomFloats(actor + 620, 3, -500, 500);
        WriteWords(actor + 632, {static_cast<uint32_t>(rng() % 65536), static_cast<uint32_t>(rng() % 65536), static_cast<uint32_t>(rng() % 65536)});
        RandomFloats(actor + 724, 3, -10, 10);
        RandomFloats(actor + 840, 3, -10, 10);
        RandomFloats(actor + 988, 2, 1, 90);
        CallThiscall(kExtent, actor, {extent, centre});
        const double k = double(ReadFloat(actor + 388)) * ReadFloat(0x22f334);
        const double bonus = mode == 15 ? 8 : mode == 16 ? 4 : 0;
        const float h = Flt(((double(ReadFloat(actor + 288)) + ReadFloat(actor + 292)) + k) + bonus);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteFloat(Scratch(14) + c, Flt(double(ReadFloat(actor + 724 + c)) + ReadFloat(actor + 840 + c)));
        CallThiscall(kSubtractVector, kIdentityFrame, {Scratch(1), Scratch(14)});
        CallThiscall(kRotateInPlace, Scratch(1), {actor + 632});
        WriteWords(Scratch(15), {Bits(-ReadFloat(actor + 828)), ReadGuestU32(actor + 832), ReadGuestU32(actor + 836), 0, 0});
        CallThiscall(kApplyAxis, Scratch(1), {Scratch(15)});
        CallCdecl(kPointByFrame, {Scratch(1), actor + 276, Scratch(2)});
        EXPECT_EQ(ReadWords(centre, 3), (std::vector<uint32_t>{ReadGuestU32(actor + 620), ReadGuestU32(actor + 624),
                                                               Bits(Flt((double(ReadFloat(actor + 628)) -
                                                                         ReadFloat(Scratch(2) + 8)) + h))}));
        EXPECT_EQ(ReadWords(extent, 3), (std::vector<uint32_t>{ReadGuestU32(actor + 988), ReadGuestU32(actor + 988),
                                                               Bits(Flt(k - bonus))}));
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round;
            break;
        }
    }
    // The cylinder: no Object3224, or the bit pattern of -1000.0 (a NaN does not select it).
    // Words right after the two vectors stay as they are.
    WriteWords(extent + 12, {0xE0E0E0E0});
    WriteWords(centre + 12, {0xC0C0C0C0});
    for (uint32_t marker : {0xC47A0000u, 0x7FC00000u}) {
        for (uint32_t holder_word : {0u, 0x3224u}) {
            WriteWords(actor + 292, {marker});
            WriteWords(actor + 788, {holder_word});
            CallThiscall(kExtent, actor, {extent, centre});
            const bool cylinder = holder_word == 0 || marker == 0xC47A0000u;
            if (cylinder) {
                EXPECT_EQ(ReadWords(centre, 3), ReadWords(actor + 620, 3));
                EXPECT_EQ(ReadWords(extent, 3), (std::vector<uint32_t>{ReadGuestU32(actor + 988),
                                                                       ReadGuestU32(actor + 988),
                                                                       ReadGuestU32(actor + 992)}));
            } else {
                EXPECT_NE(ReadGuestU32(extent + 8), ReadGuestU32(actor + 992));
            }
            EXPECT_EQ(ReadGuestU32(extent + 12), 0xE0E0E0E0u);
            EXPECT_EQ(ReadGuestU32(centre + 12), 0xC0C0C0C0u);
        }
    }
}

TEST_F(AttachedFramesTest, ExtentNativeWritesThroughItsParameters) {
    MakeScene(1, 1);
    WriteWords(actor + 788, {0});
    const uint32_t frame = AllocData(16), context = AllocData(8), code = AllocData(8), variable = AllocData(12);
    WriteWords(frame + 8, {context, code});
    WriteGuestU8(code, 0x21);
    WriteGuestU8(code + 1, 0x22);
    std::vector<uint32_t> locals;
    // The first parameter names a variable, the second is a plain expression.
    WriteWords(0x2f5b80 + 4 * 0x21, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(ReadGuestU32(0x2c2ee8), 0u);
                   EXPECT_EQ(ReadGuestU32(c->ebp - 4), 0u);
                   locals.push_back(a[1]);
                   WriteGuestU32(0x2c2ee8, variable);
                   return 0u;
               }))});
    WriteWords(0x2f5b80 + 4 * 0x22, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(ReadGuestU32(0x2c2ee8), 0u);
                   locals.push_back(a[1]);
                   return 0u;
               }))});
    WriteGuestU32(0x2c2ee8, 0x5EED);
    CallThiscall(kExtentNative, actor, {frame, AllocData(4)});
    EXPECT_EQ(ReadWords(variable, 3), (std::vector<uint32_t>{ReadGuestU32(actor + 988), ReadGuestU32(actor + 988),
                                                             ReadGuestU32(actor + 992)}));
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 3);
    ASSERT_EQ(locals.size(), 2u);
    EXPECT_EQ(ReadWords(locals[1], 3), ReadWords(actor + 620, 3));  // the centre, in the lost local
}

TEST_F(AttachedFramesTest, TriangleFramesAgainstTheFormula) {
    MakeScene(1, 1);
    const uint32_t mesh = AllocData(64), frame = AllocData(48);
    WriteWords(actor + 780, {mesh});
    std::vector<float> p(9);
    uint32_t result = 0;
    std::vector<std::vector<uint32_t>> mesh_calls;
    Fake(0x62460, Stdcall(6, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             mesh_calls.push_back({c->ecx, a[0], a[1], a[3], a[4], a[5]});
             for (uint32_t i = 0; i < 9; ++i) WriteFloat(a[2] + 4 * i, p[i]);
             return result;
         }));
    std::vector<uint32_t> slot34_calls;
    uint32_t slot34_first = 5;  // 5, 6, 7: out of the record's one entry, no points
    const uint32_t vtable = AllocData(4 * 40);
    WriteWords(obj, {vtable});
    WriteWords(vtable + 4 * 34, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   slot34_calls.push_back(a[0]);
                   WriteWords(a[1], {slot34_first, slot34_first ? slot34_first + 1 : 0, slot34_first ? slot34_first + 2 : 0});
                   return 0u;
               }))});
    for (int round = 0; round < 300; ++round) {
        for (float& v : p) v = Uniform(-30, 30);
        if (round % 10 == 0) std::copy(p.begin(), p.begin() + 3, p.begin() + 3);  // P1 = P0
        result = 0x100 + round;
        const uint32_t t = round % 45;
        mesh_calls.clear();
        ASSERT_EQ(CallThiscall(kTriangle, actor, {t, frame, 0xA, 0xB}), result);
        ASSERT_EQ(mesh_calls.size(), 1u);
        EXPECT_EQ(mesh_calls[0], (std::vector<uint32_t>{mesh, actor, t, 0xA, 0, 0xB}));
        float n[2][3];
        for (uint32_t e = 0; e < 2; ++e) {
            for (uint32_t c = 0; c < 3; ++c) WriteFloat(Scratch(1) + 4 * c, Flt(double(p[3 + 3 * e + c]) - p[c]));
            CallThiscall(kNormalize, Scratch(1), {Scratch(2)});
            for (uint32_t c = 0; c < 3; ++c) n[e][c] = ReadFloat(Scratch(2) + 4 * c);
        }
        const float y[3] = {Flt(double(n[0][1]) * n[1][2] - double(n[0][2]) * n[1][1]),
                            Flt(double(n[0][2]) * n[1][0] - double(n[0][0]) * n[1][2]),
                            Flt(double(n[0][0]) * n[1][1] - double(n[0][1]) * n[1][0])};
        WriteWords(Scratch(3), {Bits(y[0]), Bits(y[1]), Bits(y[2])});
        WriteWords(Scratch(4), {Bits(n[0][0]), Bits(n[0][1]), Bits(n[0][2])});
        CallThiscall(kCross, Scratch(3), {Scratch(5), Scratch(4)});
        std::vector<uint32_t> want{Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(n[0][0]), Bits(n[0][1]), Bits(n[0][2]),
                                   Bits(y[0]), Bits(y[1]), Bits(y[2])};
        for (uint32_t w : ReadWords(Scratch(5), 3)) want.push_back(w);
        EXPECT_EQ(ReadWords(frame, 12), want);
        if (round % 10 == 0)
            for (uint32_t i = 3; i < 12; ++i) EXPECT_EQ(ReadFloat(frame + 4 * i), 0.0f);  // either sign
        if (HasFailure()) break;
    }
    // 45 and -1 ask nobody; a point source's 0 writes nothing; without a MeshInstance the
    // record is asked for the entries (its slot 34) and then the three-entry positions.
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(frame + 4 * i, 0xF0000000 + i);
    mesh_calls.clear();
    EXPECT_EQ(CallThiscall(kTriangle, actor, {45, frame, 1, 1}), 0u);
    EXPECT_EQ(CallThiscall(kTriangle, actor, {0xFFFFFFFF, frame, 1, 1}), 0u);
    EXPECT_TRUE(mesh_calls.empty());
    result = 0;
    EXPECT_EQ(CallThiscall(kTriangle, actor, {44, frame, 1, 1}), 0u);
    EXPECT_EQ(mesh_calls.size(), 1u);
    WriteWords(actor + 780, {0});
    EXPECT_EQ(CallThiscall(kTriangle, actor, {7, frame, 1, 1}), 0u);
    EXPECT_EQ(slot34_calls, std::vector<uint32_t>{7});
    // Entries the record has: the three positions come from the three-entry routine with
    // flag A (its flag 0 takes the identity frame); flag B is the mesh's alone. Three equal
    // points give the origin and zero axes.
    slot34_first = 0;
    for (uint32_t flag_a : {0u, 1u}) {
        SCOPED_TRACE(flag_a);
        EXPECT_EQ(CallThiscall(kTriangle, actor, {7, frame, flag_a, 1 - flag_a}), 1u);
        const std::vector<uint32_t> p0 = WeightedThrough(flag_a ? ScaleFrameOf(true) : kIdentityFrame, 0, true);
        EXPECT_EQ(ReadWords(frame, 3), p0);
        for (uint32_t i = 3; i < 12; ++i) EXPECT_EQ(ReadFloat(frame + 4 * i), 0.0f);
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(frame + 4 * i, 0xF0000000 + i);
    }
    WriteWords(actor + 772, {0});
    EXPECT_EQ(CallThiscall(kTriangle, actor, {7, frame, 1, 1}), 0u);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadGuestU32(frame + 4 * i), 0xF0000000 + i);
}

struct FramesByNameTest : AttachedFramesTest {
    void SetUp() override {
        AttachedFramesTest::SetUp();
        // The lookup in find mode: the first character's code stands for the name index;
        // an empty text finds nothing (0).
        Fake(0x33280, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[1], 0u);
                 EXPECT_EQ(ReadGuestU32(c->ebp - 4), 0u);  // the string lives: state 0
                 looked_up.push_back(a[0]);
                 WriteGuestU32(c->ecx, ReadGuestU16(a[0]));
                 return c->ecx;
             }));
        Fake(0x30330, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], 2u);
                 EXPECT_EQ(ReadWords(c->ecx + 4, 2), (std::vector<uint32_t>{0, 0}));
                 if (c->ecx == c->ebp + 8) EXPECT_EQ(ReadGuestU32(c->ebp - 4), 0xFFFFFFFFu);  // out of the try
                 released.push_back(c->ecx);
                 return 0u;
             }));
        Fake(0x11e90, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 return 0u;
             }));
        WriteWideText(0x2298a8, u"");
        set = AllocData(64);
        descriptors = AllocData(20 * 5);
        for (uint32_t i = 0; i < 5; ++i) WriteWords(descriptors + 20 * i, {0xDE000000 + i, 1, 2, std::array<uint32_t, 5>{70, 0, 71, 70, 0}[i], 4});
        WriteWords(set + 40, {descriptors, 5});
        actor = AllocData(1200);
        WriteWords(actor + 784, {set});
    }
    uint32_t Text(std::u16string_view s) {
        const uint32_t t = AllocData(64);
        WriteWideText(t, s);
        return t;
    }
    uint32_t Find(uint32_t data, uint32_t count) {
        released.clear();
        destroyed.clear();
        looked_up.clear();
        const uint32_t r = CallThiscall(kIndexByName, actor, {data, count, count});
        EXPECT_EQ(released.size(), 1u);
        EXPECT_EQ(destroyed, released);
        return r;
    }
    uint32_t set = 0, descriptors = 0;
    std::vector<uint32_t> looked_up, released, destroyed;
};

TEST_F(FramesByNameTest, TheFirstDescriptorOfTheName) {
    EXPECT_EQ(Find(Text(u"F"), 2), 0u);      // 70 at 0 and 3: the lower
    EXPECT_EQ(Find(Text(u"G"), 2), 2u);
    EXPECT_EQ(Find(Text(u"H"), 2), 0xFFFFFFFFu);
    // An empty string looks up the empty text and finds name 0 at descriptor 1.
    const uint32_t data = Text(u"F");
    EXPECT_EQ(Find(data, 0), 1u);
    EXPECT_EQ(looked_up, std::vector<uint32_t>{0x2298a8});
    // A count of 0, and no frame set: -1, the string released all the same.
    WriteWords(set + 44, {0});
    EXPECT_EQ(Find(Text(u"F"), 2), 0xFFFFFFFFu);
    WriteWords(actor + 784, {0});
    EXPECT_EQ(Find(Text(u"F"), 2), 0xFFFFFFFFu);
    EXPECT_TRUE(looked_up.empty());
}

TEST_F(FramesByNameTest, PointByNameNative) {
    const uint32_t frame = AllocData(16), context = AllocData(8), code = AllocData(8), result = AllocData(4),
                   variable = AllocData(12);
    WriteWords(frame + 8, {context, code});
    const uint32_t name = Text(u"H");
    // The stack below the call holds leftovers, so a local string not emptied first shows.
    for (uint32_t at = kStackTop - 0x400; at < kStackTop; at += 4) WriteGuestU32(at, 0x5A5A0000 + (at & 0xFFFF));
    WriteWords(0x2f5b80 + 4 * 0x31, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(ReadGuestU32(c->ebp - 4), 0u);
                   EXPECT_EQ(ReadWords(a[1], 3), (std::vector<uint32_t>{0, 0, 0}));
                   WriteWords(a[1], {name, 2, 2});
                   return 0u;
               }))});
    WriteWords(0x2f5b80 + 4 * 0x32, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>&) {
                   EXPECT_EQ(ReadGuestU32(0x2c2ee8), 0u);
                   WriteGuestU32(0x2c2ee8, variable);
                   return 0u;
               }))});
    Fake(0x1a7a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             WriteWords(c->ecx, ReadWords(a[0], 3) == std::vector<uint32_t>{name, 2, 2}
                                    ? std::initializer_list<uint32_t>{name, 2, 2}
                                    : std::initializer_list<uint32_t>{0, 0, 0});
             return c->ecx;
         }));
    // A missing name: 0, the vector unchanged.
    WriteWords(code, {0x3231});
    WriteWords(variable, {0x71, 0x72, 0x73});
    WriteWords(result, {0x99});
    CallThiscall(kPointByName, actor, {frame, result});
    EXPECT_EQ(ReadGuestU32(result), 0u);
    EXPECT_EQ(ReadWords(variable, 3), (std::vector<uint32_t>{0x71, 0x72, 0x73}));
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 3);
    // A name found on an actor with its frames: the attached-frame point's 1.
    WriteWideText(name, u"G");
    const uint32_t hold = AllocData(64), frames = AllocData(48 * 3);
    RandomFloats(frames, 36);
    WriteWords(hold + 44, {frames});
    WriteWords(actor + 788, {hold});
    WriteWords(frame + 12, {code});
    CallThiscall(kPointByName, actor, {frame, result});
    EXPECT_EQ(ReadGuestU32(result), 1u);
    EXPECT_NE(ReadWords(variable, 3), (std::vector<uint32_t>{0x71, 0x72, 0x73}));
    // 0x6d810: from the second parameter's byte read (eax = the code pointer, edx = the byte).
    WriteWords(variable, {0x71, 0x72, 0x73});
    WriteWords(result, {0x99});
    WriteWords(frame + 12, {code + 1});
    PrepareCall({frame, result});
    const uint32_t ebp = ctx.ebp, head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ebp);
    ctx.ebp = ctx.esp;
    WriteWords(ctx.ebp - 0xc, {head, 0x19d2f0, 0});
    WriteGuestU32(kpcr, ctx.ebp - 0xc);
    ctx.esp = ctx.ebp - 0xc - 0x24 - 12;
    WriteWords(ctx.esp, {0xD1D1, 0x5151, 0xB1B1});
    WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
    WriteWords(ctx.ebp - 0x24, {name, 2, 2});
    WriteGuestU32(0x2c2ee8, 0);
    ctx.esi = actor;
    ctx.edi = frame;
    ctx.eax = code + 1;
    ctx.edx = 0x32;
    LookupGuestFunction(0x6d810)(&ctx);
    EXPECT_EQ(ReadGuestU32(result), 1u);
    EXPECT_EQ(ReadGuestU32(frame + 12), code + 3);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, ebp);
    EXPECT_EQ(ctx.edi, 0xD1D1u);
    EXPECT_EQ(ctx.esi, 0x5151u);
    EXPECT_EQ(ctx.ebx, 0xB1B1u);
    EXPECT_EQ(ReadGuestU32(kpcr), head);
}

TEST_F(AttachedFramesTest, ATextPassesOnAndAnythingElseAddsTheNames) {
    struct Guard {
        uint32_t rethrow, unwind, name;
    };
    Fake(0x302a0, Recorder(4, &history));  // the script location's line has three arguments
    for (const Guard& g : {Guard{0x6c2c7, 0x6c2db, 0x240250}, Guard{0x6d8a2, 0x6d8b6, 0x2403f8},
                           Guard{0x6be7f, 0x6be93, 0x240210}}) {
        SCOPED_TRACE(testing::Message() << std::hex << g.unwind);
        const uint32_t ebp = kStackTop - 0x100;
        WriteGuestU32(ebp - 0x18, 0x7E470000 + g.rethrow);
        WriteGuestU32(ebp - 0x14, 0);
        history.clear();
        GuestThrowReachedHost t = EnterUntilThrow(g.rethrow, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470000 + g.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_TRUE(history.empty());
        // The native's catch-all adds its script location too: object, function, code offset.
        const uint32_t frame = AllocData(16), function = AllocData(80), object = AllocData(8);
        WriteWords(frame + 4, {function, object, 0x1234});
        WriteWords(function + 72, {0x1200});
        WriteGuestU32(ebp + 8, frame);
        Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0xF0000000 | c->ecx; }));
        t = EnterUntilThrow(g.unwind, ebp, ebp - 0x80);
        EXPECT_EQ(t.object, 0u);
        if (g.unwind == 0x6be93) {
            ExpectLines(history, {{0x229994, g.name}, {0x22f488, 0xF0000000 | object, 0xF0000000 | function, 0x34}});
        } else {
            ExpectLines(history, {{0x229994, g.name}});
        }
    }
}

}  // namespace TW_TEST_FILE_ID
