// The object492 scale setter and the cached vertex transform, against the formulas
// evaluated here on the same guest constants (distinctive values, so a constant compiled
// in would show), over fakes of the memory cache, the frame routines and the point
// transform (p - origin, the frame's axes left as they are).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSetScale = 0x64610, kTransform = 0x64ab0;
constexpr uint32_t kK0 = 0x22a038, kK2 = 0x22f1d4, kK3 = 0x23f398, kK4 = 0x297a4c, kBoundFactor = 0x23f2c8;
constexpr float K0 = 0.0625f, K2 = 1.5f, K3 = 0.875f, K4 = 0.4375f, kBound = 1.25f;
constexpr uint32_t kCacheGet = 0x62c90, kCacheFlush = 0x14080, kCacheCreate = 0x14680, kRotate = 0x1c4a0,
                   kApplyAxis = 0x51fa0, kPointTransform = 0x1c280;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

struct TransformTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        for (auto [a, v] : {std::pair{kK0, K0}, {kK2, K2}, {kK3, K3}, {kK4, K4}, {kBoundFactor, kBound}})
            WriteGuestU32(a, Bits(v));
        // The object and the actor with their fields zeroed as made; each test gives the ones it reads.
        object = AllocData(492);
        for (uint32_t k = 4; k < 492; k += 4) WriteGuestU32(object + k, 0);
        const uint32_t vtable = AllocData(4 * 32);
        WriteGuestU32(object, vtable);
        WriteGuestU32(vtable + 4 * 29, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[0], 0x4B1D);
                          return range;
                      })));
        const uint32_t lazy_vtable = AllocData(4);
        WriteGuestU32(lazy_vtable, FakeAt(Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                          ++loads;
                          return 0u;
                      })));
        WriteGuestU32(object + 84, lazy_vtable);
        actor = AllocData(1024);
        for (uint32_t k = 0; k < 1024; k += 4) WriteGuestU32(actor + k, 0);
        WriteGuestU32(actor + 4, 0x37);
        WriteGuestU32(actor + 132, 0x4B1D);
        item = AllocData(32);
        WriteGuestU32(item + 16, 0);  // the cache item unlocked
        Fake(kCacheGet, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], (0x37u << 8) + 29);
                 if (!cached) return 0u;
                 WriteGuestU32(a[2], item);
                 WriteGuestU32(item + 16, ReadGuestU32(item + 16) + 0x1000000);
                 return cached;
             }));
        Fake(kCacheFlush, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 flushes.push_back(a);
                 return 0u;
             }));
        Fake(kCacheCreate, Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 created_size = a[3];
                 cached = AllocData(a[3]);
                 for (uint32_t i = 0; i < a[3]; i += 4) WriteGuestU32(cached + i, 0xC0C0C0C0);
                 WriteGuestU32(a[2], item);
                 WriteGuestU32(item + 16, ReadGuestU32(item + 16) + 0x1000000);
                 return cached;
             }));
        Fake(kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotators.push_back(a[0]);
                 return c->ecx;
             }));
        Fake(kApplyAxis, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 scale_record = ReadWords(a[0], 5);
                 return c->ecx;
             }));
        Fake(kPointTransform, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 transform_returns.push_back(ReadGuestU32(c->esp));
                 for (uint32_t i = 0; i < 3; ++i)
                     WriteGuestU32(a[2] + 4 * i, Bits(std::bit_cast<float>(ReadGuestU32(a[1] + 4 * i)) -
                                                      std::bit_cast<float>(ReadGuestU32(a[0] + 4 * i))));
                 return 0u;
             }));
    }
    // Frames of per_frame vertices, vertex v of frame f = (f * 100 + v + 0.25, ..., ...).
    void Vertices(uint32_t frames, uint32_t per_frame, uint32_t base) {
        vertices = AllocData(12 * frames * per_frame);
        for (uint32_t i = 0; i < frames * per_frame; ++i)
            for (uint32_t w = 0; w < 3; ++w) WriteGuestU32(vertices + 12 * i + 4 * w, Bits(float(i) * 1.75f + w * 0.3f));
        WriteWords(object + 104, {vertices, frames * per_frame, frames * per_frame});
        WriteGuestU32(object + 272, per_frame);
        WriteGuestU32(object + 448, base);
    }
    float V(uint32_t index, uint32_t w) { return std::bit_cast<float>(ReadGuestU32(vertices + 12 * index + 4 * w)); }
    // The working frame's origin, by the formula.
    std::array<float, 3> Origin() {
        std::array<float, 3> o{};
        for (uint32_t i = 0; i < 3; ++i) {
            const float moved = float(double(frame[i]) - (double(std::bit_cast<float>(ReadGuestU32(actor + 620 + 4 * i))) +
                                                          std::bit_cast<float>(ReadGuestU32(actor + 840 + 4 * i))));
            o[i] = float(double(moved) + std::bit_cast<float>(ReadGuestU32(object + 308 + 4 * i)));
        }
        return o;
    }
    // Runs the transform with count c; returns the outputs (3 floats each, stride 20).
    std::vector<std::array<float, 3>> Run(int32_t& c, uint32_t outputs) {
        out = AllocData(20 * outputs + 20);
        count_at = AllocData(4);
        WriteGuestU32(count_at, static_cast<uint32_t>(c));
        std::vector<uint32_t> args = {out, 20};
        for (float f : frame) args.push_back(Bits(f));
        args.push_back(actor);
        args.push_back(count_at);
        // The frame starts out as junk, so a local the routine does not fill shows.
        for (uint32_t a = kStackTop - 0x400; a < kStackTop; a += 4) WriteGuestU32(a, 0xCDCDCDCD);
        PrepareCall({});
        ctx.ecx = object;
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, *it);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, 0x5EED);
        LookupGuestFunction(kTransform)(&ctx);
        c = static_cast<int32_t>(ReadGuestU32(count_at));
        std::vector<std::array<float, 3>> result;
        for (uint32_t i = 0; i < outputs; ++i)
            result.push_back({std::bit_cast<float>(ReadGuestU32(out + 20 * i)), std::bit_cast<float>(ReadGuestU32(out + 20 * i + 4)),
                              std::bit_cast<float>(ReadGuestU32(out + 20 * i + 8))});
        return result;
    }
    float Held(uint32_t v, uint32_t w) { return std::bit_cast<float>(ReadGuestU32(cached + 32 + 12 * v + 4 * w)); }
    void ExpectOutputsAreHeldMinusOrigin(const std::vector<std::array<float, 3>>& outs, uint32_t n) {
        const auto o = Origin();
        for (uint32_t v = 0; v < n; ++v)
            for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(Bits(outs[v][w]), Bits(Held(v, w) - o[w])) << v << " " << w;
    }
    uint32_t object = 0, actor = 0, item = 0, cached = 0, range = 0, vertices = 0, out = 0, count_at = 0;
    uint32_t created_size = 0;
    int loads = 0;
    std::array<float, 12> frame{3.5f, -2.25f, 7.0f, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<std::vector<uint32_t>> flushes;
    std::vector<uint32_t> rotators, scale_record, transform_returns;
};

TEST_F(TransformTest, SetScaleStoresTheVectorAndTheBound) {
    std::mt19937 random(127);
    std::uniform_real_distribution<float> d(-40.0f, 40.0f);
    WriteGuestU32(object + 80, Bits(2.75f));
    for (int i = 0; i < 100; ++i) {
        const float x = d(random), y = d(random), z = d(random);
        CallThiscall(kSetScale, object, {Bits(x), Bits(y), Bits(z)});
        EXPECT_EQ(ReadWords(object + 296, 3), (std::vector<uint32_t>{Bits(x), Bits(y), Bits(z)}));
        auto mag = [](float v) { return v < K0 ? -double(v) : double(v); };
        double m = mag(z);
        if (!(mag(y) < m)) m = mag(y);
        if (!(mag(x) < m)) m = mag(x);
        EXPECT_EQ(ReadGuestU32(object + 452), Bits(float(m * 2.75f * kBound)));
        EXPECT_EQ(ctx.esp, kStackTop);
    }
}

// The setter entered inside its first instructions: the bound from the scale as stored.
TEST_F(TransformTest, SetScaleEnteredAtTheBound) {
    WriteGuestU32(object + 80, Bits(2.75f));
    WriteWords(object + 296, {Bits(-3.5f), Bits(1.25f), Bits(2.0f)});
    PrepareCall({Bits(100.0f), Bits(200.0f), Bits(300.0f)});
    ctx.ecx = object;
    LookupGuestFunction(0x64621)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadWords(object + 296, 3), (std::vector<uint32_t>{Bits(-3.5f), Bits(1.25f), Bits(2.0f)}));
    EXPECT_EQ(ReadGuestU32(object + 452), Bits(float(3.5 * 2.75f * kBound)));
}

// A base count and a wanted count whose sum passes 2^31 wrap as the guest adds them: N is
// negative, nothing is produced, and c comes back as N - base.
TEST_F(TransformTest, ACountSumPastTwoToThe31Wraps) {
    Vertices(1, 4, 0x7FFFFFFF);
    int32_t c = 1;
    Run(c, 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(ReadGuestU32(cached + 12), 0x80000000u);
    EXPECT_TRUE(transform_returns.empty());
    EXPECT_EQ(ReadGuestU32(item + 16), 0u);
}

TEST_F(TransformTest, ANewBlockTakesTheDirectBranchAndClampsTheCount) {
    Vertices(2, 8, 10);
    WriteGuestU32(actor + 72, Bits(-3.0f));  // below K0, but the block is new
    for (uint32_t i = 0; i < 3; ++i) {
        WriteGuestU32(actor + 620 + 4 * i, Bits(1.5f + i));
        WriteGuestU32(actor + 840 + 4 * i, Bits(0.125f * i));
        WriteGuestU32(object + 308 + 4 * i, Bits(-0.5f * i));
        WriteGuestU32(object + 296 + 4 * i, Bits(1.0f + i));
    }
    WriteGuestU32(actor + 824, Bits(0.75f));
    WriteGuestU8(actor + 916, 0xEF);  // every flag but 0x10: the actor's own scale still
    int32_t c = 0;
    const auto outs = Run(c, 8);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(created_size, 8u * 12 + 32);
    EXPECT_EQ(ReadWords(cached, 5), (std::vector<uint32_t>{object, 0, 0, 8, 0x3f800000}));
    for (uint32_t v = 0; v < 8; ++v)
        for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(Bits(Held(v, w)), Bits(V(v, w)));  // frame 0: G = 0
    ExpectOutputsAreHeldMinusOrigin(outs, 8);
    EXPECT_EQ(rotators, (std::vector<uint32_t>{actor + 632, object + 320}));
    // The scale factors, shear amount 0 and the shear axis byte 0 (the bytes behind it are not written).
    ASSERT_EQ(scale_record.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(scale_record.begin(), scale_record.begin() + 4),
              (std::vector<uint32_t>{Bits(0.75f * 1.0f), Bits(0.75f * 2.0f), Bits(0.75f * 3.0f), 0}));
    EXPECT_EQ(scale_record[4] & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(item + 16), 0u);  // unlocked
    EXPECT_EQ(ctx.esp, kStackTop - 4);  // the 64 argument bytes and the return address popped
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

TEST_F(TransformTest, DirectBranchInterpolatesNeighbouringFrames) {
    Vertices(4, 3, 1);
    const uint32_t g = AllocData(16);
    WriteWords(g, {0, 0, 1, 3});  // first frame 1, three frames
    range = g;
    WriteGuestU32(actor + 72, Bits(0.8f));
    WriteGuestU8(actor + 916, 0x10);  // K2 replaces the actor's scale
    int32_t c = 5;
    const auto outs = Run(c, 3);
    EXPECT_EQ(c, 2);
    const float p = float(double(0.8f) * 3);
    const int32_t k = static_cast<int32_t>(std::nearbyint(double(p) - K4));
    const float f = float(double(p) - k);
    const uint32_t a = (1 + k % 3) * 3, b = (1 + (k + 1) % 3) * 3;
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t w = 0; w < 3; ++w)
            EXPECT_EQ(Bits(Held(v, w)), Bits(float(double(V(a + v, w)) + double(f) * (double(V(b + v, w)) - V(a + v, w)))));
    ExpectOutputsAreHeldMinusOrigin(outs, 3);
    EXPECT_EQ(scale_record[0], Bits(float(double(K2) * 0)));
}

TEST_F(TransformTest, AForeignBlockIsFlushedAndReplaced) {
    Vertices(1, 4, 0);
    cached = AllocData(96);
    WriteWords(cached, {0xF0F0});
    const uint32_t foreign = cached;
    int32_t c = 4;
    Run(c, 4);
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_EQ(flushes[0], (std::vector<uint32_t>{(0x37u << 8) + 29, 0, 0xFFFFFFFF, 0}));
    EXPECT_NE(cached, foreign);
    EXPECT_EQ(ReadGuestU32(cached), object);
    EXPECT_EQ(ReadGuestU32(item + 16), 0u);
}

TEST_F(TransformTest, BlendingMovesHeldVerticesTowardTheTarget) {
    Vertices(2, 4, 0);
    const uint32_t g = AllocData(16);
    WriteWords(g, {0, 0, 1, 1});
    range = g;
    auto held_block = [&](uint32_t key, float position, float weight, uint32_t count) {
        cached = AllocData(32 + 48);
        WriteWords(cached, {object, Bits(position), key, count, Bits(weight)});
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(cached + 32 + 4 * i, Bits(0.5f * i));
    };
    // t = K2 - (-1 / -1) = 0.5, weight 0 -> 0.75, not above K3: move by t, count kept at 3.
    held_block(0x4B1D, -1.0f, 0.0f, 3);
    WriteGuestU32(actor + 72, Bits(-1.0f));
    std::vector<float> before;
    for (uint32_t i = 0; i < 9; ++i) before.push_back(std::bit_cast<float>(ReadGuestU32(cached + 32 + 4 * i)));
    int32_t c = 4;
    auto outs = Run(c, 3);
    EXPECT_EQ(c, 3);
    const double t = double(K2) - double(-1.0f) / double(-1.0f);
    for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t w = 0; w < 3; ++w)
            EXPECT_EQ(Bits(Held(v, w)), Bits(float(before[3 * v + w] + t * (double(V(4 + v, w)) - before[3 * v + w]))));
    ExpectOutputsAreHeldMinusOrigin(outs, 3);
    EXPECT_EQ(ReadGuestU32(cached + 16), Bits(float(0 + t * (K2 - 0))));
    EXPECT_EQ(ReadGuestU32(cached + 4), Bits(-1.0f));
    // A key change: weight 0 and t 0, the held vertices written unchanged.
    held_block(0x1111, -1.0f, 0.5f, 2);
    c = 4;
    outs = Run(c, 2);
    EXPECT_EQ(c, 2);
    EXPECT_EQ(ReadWords(cached + 8, 3), (std::vector<uint32_t>{0x4B1D, 2, 0}));
    EXPECT_EQ(Bits(Held(1, 2)), Bits(0.5f * 5));
    ExpectOutputsAreHeldMinusOrigin(outs, 2);
    // Past K3: the missing vertices come from the target frame and the full count is made.
    held_block(0x4B1D, -1.0f, 0.5f, 2);  // w = 0.5 + 0.5 * 1.0 = 1.0 > K3
    c = 4;
    outs = Run(c, 4);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(ReadGuestU32(cached + 12), 4u);
    EXPECT_EQ(Bits(Held(0, 0)), Bits(0.0f));  // t = 0 afterwards: the held ones stay
    for (uint32_t v = 2; v < 4; ++v)
        for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(Bits(Held(v, w)), Bits(V(4 + v, w))) << v << " " << w;
    ExpectOutputsAreHeldMinusOrigin(outs, 4);
    EXPECT_EQ(ReadGuestU32(item + 16), 0u);
}

// The direct branch over a frame range: frame k of p = position x count (position K0 when
// below it or not comparable) and its neighbour k + 1, each wrapped by the signed remainder
// of the count; interpolated when f is above K0, copied from frame k otherwise.
TEST_F(TransformTest, DirectBranchPicksFramesByTheSignedRemainder) {
    constexpr uint32_t kPerFrame = 2;
    Vertices(4, kPerFrame, 0);
    const uint32_t g = AllocData(16);
    range = g;
    const struct {
        float position;
        int32_t first, count;
    } cases[] = {
        {1.0f, 1, 3},                 // k = 3 wraps to 0: frame 1 copied (f = 0)
        {0.8f, 2, -3},                // k = -3, k + 1 = -2: remainders 0 and -2, frames 2 and 0
        {-5.0f, 1, 3},                // below K0: p = K0 x 3
        {std::nanf(""), 0, 2},        // not comparable: K0 too
        {0.53125f, 1, 2},             // p = 1.0625, f = K0 exactly: copied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.first << " " << c.count);
        WriteWords(g, {0, 0, static_cast<uint32_t>(c.first), static_cast<uint32_t>(c.count)});
        WriteGuestU32(actor + 72, Bits(c.position));
        cached = 0;
        int32_t n = kPerFrame;
        const auto outs = Run(n, kPerFrame);
        EXPECT_EQ(n, int32_t(kPerFrame));
        double position = c.position;
        if (!(position >= K0)) position = K0;
        const float p = float(position * c.count);
        const int32_t k = static_cast<int32_t>(std::nearbyint(double(p) - K4));
        const float f = float(double(p) - k);
        const uint32_t a = static_cast<uint32_t>(c.first + k % c.count) * kPerFrame;
        const uint32_t b = static_cast<uint32_t>(c.first + (k + 1) % c.count) * kPerFrame;
        for (uint32_t v = 0; v < kPerFrame; ++v)
            for (uint32_t w = 0; w < 3; ++w) {
                const float expected = double(f) <= K0 ? V(a + v, w)
                                                       : float(double(V(a + v, w)) +
                                                               double(f) * (double(V(b + v, w)) - V(a + v, w)));
                EXPECT_EQ(Bits(Held(v, w)), Bits(expected)) << v << " " << w;
            }
        ExpectOutputsAreHeldMinusOrigin(outs, kPerFrame);
    }
}

// The blending step t = K2 - position / the block's position: a t below K0 or above K2
// resets it to 0 (the key kept), t = K0 writes the held vertices as they are, t = K2 moves
// them all the way; the weight takes t, and past K3 t becomes 0.
TEST_F(TransformTest, BlendingStepBoundsAndTheWeight) {
    Vertices(2, 2, 0);
    const uint32_t g = AllocData(16);
    WriteWords(g, {0, 0, 1, 1});
    range = g;
    const struct {
        float position, block_position, weight;
    } cases[] = {
        {-1.0f, -0.5f, 0.25f},      // t = -0.5: reset
        {-1.0f, 0.5f, 0.25f},       // t = 3.5: reset
        {0.0f, -1.0f, 3.0f},        // t = K2: kept, weight 0.75
        {-1.4375f, -1.0f, 0.25f},   // t = K0: kept, nothing moves
        {-1.0f, -0.8f, 0.25f},      // t = 0.25: moves
        {-1.0f, -0.8f, 0.75f},      // weight 0.9375 past K3: t = 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " " << c.block_position << " " << c.weight);
        cached = AllocData(32 + 24);
        WriteWords(cached, {object, Bits(c.block_position), 0x4B1D, 2, Bits(c.weight)});
        for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(cached + 32 + 4 * i, Bits(0.75f * i - 1.0f));
        WriteGuestU32(actor + 72, Bits(c.position));
        int32_t n = 2;
        const auto outs = Run(n, 2);
        EXPECT_EQ(n, 2);
        double t = double(K2) - double(c.position) / double(c.block_position);
        if (t < K0 || t > K2) t = 0;
        const double weight = c.weight + t * (double(K2) - c.weight);
        EXPECT_EQ(ReadGuestU32(cached + 16), Bits(float(weight)));
        if (weight > K3) t = 0;
        for (uint32_t v = 0; v < 2; ++v)
            for (uint32_t w = 0; w < 3; ++w) {
                const float held = 0.75f * (3 * v + w) - 1.0f;
                const float expected = t <= K0 ? held : float(held + t * (double(V(2 + v, w)) - held));
                EXPECT_EQ(Bits(Held(v, w)), Bits(expected)) << v << " " << w;
            }
        ExpectOutputsAreHeldMinusOrigin(outs, 2);
        EXPECT_EQ(ReadWords(cached + 4, 3), (std::vector<uint32_t>{Bits(c.position), 0x4B1D, 2}));
    }
}

// The two entries inside the output loops, with the frame as the routine leaves it there.
struct TransformEntryTest : TransformTest {
    // Pushes the arguments and builds the routine's guard frame with its slots filled.
    uint32_t BuildFrame(uint32_t block, uint32_t count, uint32_t offset) {
        out = AllocData(20 * 8);
        count_at = AllocData(4);
        PrepareCall({});
        std::vector<uint32_t> args = {out, 20};
        for (float f : frame) args.push_back(Bits(f));
        args.push_back(actor);
        args.push_back(count_at);
        for (auto it = args.rbegin(); it != args.rend(); ++it) guest::Push(&ctx, *it);
        guest::Push(&ctx, 0x5EED);
        const uint32_t top = ctx.esp;
        ctx.ecx = object;
        guest::GuardFrameEnter(&ctx, 0x19cc60, 0x74);
        guest::SetTryState(&ctx, 0);
        WriteGuestU32(ctx.ebp - 0x20, object);
        for (uint32_t w = 0; w < 12; ++w) WriteGuestU32(ctx.ebp - 0x50 + 4 * w, Bits(frame[w]));
        WriteGuestU32(ctx.ebp - 0x1c, item);
        WriteGuestU32(item + 16, 0x1000000);
        WriteGuestU32(ctx.ebp - 0x74, block);
        WriteGuestU32(ctx.ebp - 0x78, count);
        WriteGuestU32(ctx.ebp - 0x7c, offset);
        return top;
    }
    float Out(uint32_t i, uint32_t w) { return std::bit_cast<float>(ReadGuestU32(out + 20 * i + 4 * w)); }
};

TEST_F(TransformEntryTest, CopyLoopEnteredAtTheOutputAdvance) {
    Vertices(2, 3, 0);
    cached = AllocData(32 + 36);
    const uint32_t top = BuildFrame(cached, 3, 3);
    const uint32_t slot0 = ReadGuestU32(out);
    ctx.edi = 0;  // vertex 0 written at out already
    LookupGuestFunction(0x650c0)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4 + 64);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    EXPECT_EQ(ReadGuestU32(item + 16), 0u);
    EXPECT_EQ(ReadGuestU32(out), slot0);  // slot 0 untouched
    for (uint32_t v = 1; v < 3; ++v)
        for (uint32_t w = 0; w < 3; ++w) {
            EXPECT_EQ(Bits(Held(v, w)), Bits(V(3 + v, w)));
            EXPECT_EQ(Bits(Out(v, w)), Bits(V(3 + v, w) - frame[w]));
        }
}

TEST_F(TransformEntryTest, BlendingEnteredAtTheStepTest) {
    Vertices(2, 2, 0);
    cached = AllocData(32 + 24);
    for (uint32_t i = 0; i < 6; ++i) WriteGuestU32(cached + 32 + 4 * i, Bits(0.5f * i));
    WriteGuestU32(actor + 72, Bits(-0.25f));
    const uint32_t top = BuildFrame(cached, 2, 2);
    guest::FpuPush(&ctx, 0.5);
    LookupGuestFunction(0x64e90)(&ctx);
    EXPECT_EQ(ctx.esp, top + 4 + 64);
    EXPECT_EQ(ReadGuestU32(item + 16), 0u);
    for (uint32_t v = 0; v < 2; ++v)
        for (uint32_t w = 0; w < 3; ++w) {
            const float p = 0.5f * (3 * v + w);
            EXPECT_EQ(Bits(Held(v, w)), Bits(float(p + 0.5 * (double(V(2 + v, w)) - p))));
            EXPECT_EQ(Bits(Out(v, w)), Bits(Held(v, w) - frame[w]));
        }
    EXPECT_EQ(ReadGuestU32(cached + 4), Bits(-0.25f));
    // The output calls lie in the loops behind the entry.
    ASSERT_EQ(transform_returns.size(), 2u);
    for (uint32_t r : transform_returns) EXPECT_TRUE(r > 0x64e90 && r < 0x650c0) << std::hex << r;

    // t = K0 exactly: the held vertices are written as they are, from the other loop.
    const std::vector<uint32_t> held_before = ReadWords(cached + 32, 6);
    transform_returns.clear();
    BuildFrame(cached, 2, 2);
    guest::FpuPush(&ctx, K0);
    LookupGuestFunction(0x64e90)(&ctx);
    EXPECT_EQ(ReadWords(cached + 32, 6), held_before);
    for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(Bits(Out(1, w)), Bits(Held(1, w) - frame[w]));
    ASSERT_EQ(transform_returns.size(), 2u);
    for (uint32_t r : transform_returns) EXPECT_TRUE(r > 0x64e90 && r < 0x650c0) << std::hex << r;
}

}  // namespace TW_TEST_FILE_ID
