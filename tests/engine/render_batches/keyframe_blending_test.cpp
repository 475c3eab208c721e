// Keyframe vertex blending against the blend evaluated here at the same rounding points
// (double arithmetic, each step stored as f32), for each way the four frames are used.
#include <bit>
#include <limits>
#include <random>

#include "render_device_fixture.h"

namespace TW_TEST_FILE_ID {

using namespace render_test;

// Each case writes frame indices and weights with Use, runs the guest blend through Run and
// compares the returned words with Expected, which reads the same guest frames. SetUp builds an
// entry with three buckets and blends the third, so the vertex counts of the first two fix where
// its output starts. The matrix lives both in m, for Expected, and in the item, for the guest, so
// a case that changes m must call WriteMatrix before running.
constexpr uint32_t kBlend = 0x122530, kLock = 0x1aee70;
// Both are exact in binary, which lets a case build a sum that equals K0 to the bit.
constexpr float kK0 = 0.0625f, kK1 = 1.25f;  // distinctive: not 0 and 1
constexpr uint32_t kBuffer = 0xB80, kSentinel = 0xEEEEEEEE;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

class KeyframeTest : public RenderDeviceTest {
protected:
    // Together 12 vertices of 12 bytes, so the target region starts at byte 144.
    static constexpr int kBelow[2] = {5, 7};  // vertex counts of buckets 0 and 1
    static constexpr int kFramesA = 3, kFramesB = 2;

    void SetUp() override {
        RenderDeviceTest::SetUp();
        WriteFloat(0x22a038, kK0);
        WriteFloat(0x22f1d4, kK1);
        data = AllocData(12 * 64);
        // Stores the buffer's address plus the requested byte offset through the fourth argument,
        // so the guest writes straight into data.
        hooks[kLock] = [this](GuestContext*, const std::vector<uint32_t>& a) {
            WriteWords(a[3], {data + a[1]});
            return 0u;
        };
        entry = AllocData(88);
        set = AllocData(64);
        item = AllocData(240);
        WriteWords(entry, {set});
        WriteWords(entry + 80, {kBuffer});
        WriteWords(set + 24, {3});
        for (int b = 0; b < 3; ++b) {
            bucket[b] = AllocData(128);
            WriteWords(set + 28 + 4 * b, {bucket[b]});
        }
        WriteWords(bucket[0] + 52, {kBelow[0]});
        WriteWords(bucket[1] + 52, {kBelow[1]});
        std::mt19937 rng(21119);
        std::uniform_real_distribution<float> d(-3, 3);
        const uint32_t list_a = AllocData(4 * kFramesA), list_b = AllocData(4 * kFramesB);
        // Frames 0 to 2 belong to set A and 3 to 4 to set B; Expected relies on this numbering
        // through its base argument.
        for (int f = 0; f < kFramesA + kFramesB; ++f) {
            frames[f] = AllocData(12 * n);
            for (int i = 0; i < 3 * n; ++i) WriteFloat(frames[f] + 4 * i, d(rng));
            WriteWords(f < kFramesA ? list_a + 4 * f : list_b + 4 * (f - kFramesA), {frames[f]});
        }
        const uint32_t target = bucket[2];
        WriteWords(target + 52, {static_cast<uint32_t>(n)});
        // Set B comes before set A here, in the list pointers below and in the item's indices and
        // weights.
        WriteWords(target + 56, {kFramesB, kFramesA});
        WriteWords(target + 84, {list_b, list_a});
        for (int i = 0; i < 9; ++i) m[i] = d(rng);
        WriteMatrix();
    }
    void WriteMatrix() {
        for (int i = 0; i < 9; ++i) WriteFloat(item + 188 + 4 * i, m[i]);
    }
    // Item frame indices (A0, A1, B0, B1) and weights.
    void Use(int a0, int a1, int b0, int b1, float wa, float wb) {
        // A negative index is stored as its 32-bit pattern, -1 as 0xFFFFFFFF.
        WriteWords(item + 164, {static_cast<uint32_t>(b0), static_cast<uint32_t>(a0), static_cast<uint32_t>(b1),
                                static_cast<uint32_t>(a1), Bits(wb), Bits(wa)});
    }

    // The game's blend: a frame in range and its weight test; T(p) = p x M.
    std::vector<uint32_t> Expected(int a0, int a1, int b0, int b1, float wa, float wb) {
        // Gives the position in frames, or -1 when the frame is unused. The weight tests are
        // strict, so a weight equal to its limit drops the frame, and a NaN weight fails both
        // tests and drops both.
        auto frame = [&](int index, int count, int base, bool weight_ok) -> int {
            return weight_ok && index >= 0 && index < count ? base + index : -1;
        };
        const int fa0 = frame(a0, kFramesA, 0, wa > kK0), fa1 = frame(a1, kFramesA, 0, wa < kK1);
        const int fb0 = frame(b0, kFramesB, kFramesA, wb > kK0), fb1 = frame(b1, kFramesB, kFramesA, wb < kK1);
        std::vector<uint32_t> out;
        for (int v = 0; v < n; ++v) {
            float o[3] = {0, 0, 0};
            auto t = [&](int f, int c) {
                const double px = ReadGuest<float>(frames[f] + 12 * v), py = ReadGuest<float>(frames[f] + 12 * v + 4),
                             pz = ReadGuest<float>(frames[f] + 12 * v + 8);
                const double mm[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
                // The third product is added to the sum of the first two in all three components;
                // another grouping could change the last bit of the stored result.
                if (c == 0) return mm[6] * pz + (mm[0] * px + mm[3] * py);
                if (c == 1) return mm[7] * pz + (mm[4] * py + mm[1] * px);
                return mm[8] * pz + (mm[5] * py + mm[2] * px);
            };
            // The first frame overwrites o, while the second adds to it with weight K1 - w, after
            // o has been rounded to f32. With only the second frame in use the sum starts from
            // what o already holds: zeros for set A, but set A's result when set B is the
            // fallback.
            auto blend = [&](int first, int second, float w) {
                if (first >= 0)
                    for (int c = 0; c < 3; ++c) o[c] = float(double(w) * t(first, c));
                if (second >= 0)
                    for (int c = 0; c < 3; ++c) o[c] = float(o[c] + (double(kK1) - w) * t(second, c));
            };
            blend(fa0, fa1, wa);
            // Decided per vertex, by exact equality in double. With neither set B frame usable,
            // set A's result stays.
            if ((fb0 >= 0 || fb1 >= 0) && double(o[0]) + (double(o[1]) + o[2]) == double(kK0)) blend(fb0, fb1, wb);
            for (float c : o) out.push_back(Bits(c));
        }
        return out;
    }

    // Runs the blend over a sentinel buffer; checks the lock and the words around the region.
    std::vector<uint32_t> Run() {
        // The fill covers the whole buffer, so a write just before or after the target region
        // shows up in the two sentinel checks below.
        for (uint32_t a = data; a < data + 12 * 64; a += 4) WriteWords(a, {kSentinel});
        calls.clear();
        EXPECT_EQ(CallStdcall(kBlend, {entry, 2, item}), 0u);
        const uint32_t offset = 12 * (kBelow[0] + kBelow[1]);
        // Comparing the whole list also proves that the lock is the only recorded library call.
        // The pointer argument is the guest's own choice, so it is taken from the record; the
        // empty() test keeps a missing call from being indexed.
        EXPECT_EQ(calls, (std::vector<LibraryCall>{{"d3d_vertex_buffer_lock", {kBuffer, offset, 12u * n, calls.empty() ? 0 : calls[0].args[3], 0}}}));
        EXPECT_EQ(ReadWords(data + offset - 4, 1)[0], kSentinel);
        EXPECT_EQ(ReadWords(data + offset + 12 * n, 1)[0], kSentinel);
        return ReadWords(data + offset, 3 * n);
    }

    // Run and Expected both size their work from n, so it must match the count stored in the
    // target bucket.
    int n = 6;
    float m[9]{};
    uint32_t entry = 0, set = 0, item = 0, data = 0, bucket[3]{}, frames[kFramesA + kFramesB]{};
};

TEST_F(KeyframeTest, FrameUseCases) {
    struct Case {
        const char* what;
        int a0, a1, b0, b1;
        float wa, wb;
    };
    const Case cases[] = {
        {"both A frames", 2, 0, 1, 0, 0.75f, 0.5f},
        {"wA at K0: A0 unused", 1, 2, -1, 5, kK0, 0.5f},
        {"wA at K1: A1 unused", 1, 2, -1, 5, kK1, 0.5f},
        {"A frames out of range: zeros, whose sum 0 is not K0, so set B is not reached", -1, kFramesA, 1, 0, 0.5f, 0.3f},
        {"the same with only B1 in range", -1, 3, -1, 1, 0.5f, 0.3f},
        {"all four out of range", -1, kFramesA, kFramesB, -2, 0.5f, 0.5f},
        {"NaN weights", 0, 1, 0, 1, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Use(k.a0, k.a1, k.b0, k.b1, k.wa, k.wb);
        const std::vector<uint32_t> out = Run();
        EXPECT_EQ(out, Expected(k.a0, k.a1, k.b0, k.b1, k.wa, k.wb));
    }
    // Checked against literal zeros, so this result does not depend on Expected.
    Use(-1, kFramesA, kFramesB, -2, 0.5f, 0.5f);
    EXPECT_EQ(Run(), std::vector<uint32_t>(3 * n, 0));
}

// A vertex whose set-A result sums exactly to K0 takes set B's; the others keep set A's.
TEST_F(KeyframeTest, ASumEqualToK0FallsBackToSetB) {
    // With simple binary fractions in the first row the products for vertex 2 are exact, so its
    // sum hits K0 without rounding.
    const float mk[9] = {0.5f, 0.25f, 0.25f, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 9; ++i) m[i] = mk[i];
    WriteMatrix();
    // Vertex 2 of frame A1 = (0.125, 0, 0): 0.5 x T = (0.03125, 0.015625, 0.015625), sum K0.
    WriteFloat(frames[1] + 24, 0.125f), WriteFloat(frames[1] + 28, 0), WriteFloat(frames[1] + 32, 0);
    // Vertex 4 sums to 0 (not K0): it keeps set A's zeros.
    WriteFloat(frames[1] + 48, 0), WriteFloat(frames[1] + 52, 0), WriteFloat(frames[1] + 56, 0);
    Use(-1, 1, 0, 1, kK1 - 0.5f, 0.5f);  // A1 alone with weight K1 - wA = 0.5
    const std::vector<uint32_t> out = Run();
    EXPECT_EQ(out, Expected(-1, 1, 0, 1, kK1 - 0.5f, 0.5f));
    // Indices of -1 for set B switch the fallback off, leaving set A's result to compare each
    // vertex with.
    const std::vector<uint32_t> set_a = Expected(-1, 1, -1, -1, kK1 - 0.5f, 0.5f);
    for (int v = 0; v < n; ++v) {
        const bool fell_back = v == 2;
        EXPECT_EQ(std::vector<uint32_t>(out.begin() + 3 * v, out.begin() + 3 * v + 3) ==
                      std::vector<uint32_t>(set_a.begin() + 3 * v, set_a.begin() + 3 * v + 3),
                  !fell_back)
            << v;
    }
    EXPECT_EQ(out[12], 0u);
}

// The fallback reads set B's own indices and weight: each use of its two frames, with
// indices unlike set A's, against the blend evaluated here.
TEST_F(KeyframeTest, TheFallbackUsesSetBsOwnFrames) {
    const float mk[9] = {0.5f, 0.25f, 0.25f, 1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 9; ++i) m[i] = mk[i];
    WriteMatrix();
    WriteFloat(frames[1] + 24, 0.125f), WriteFloat(frames[1] + 28, 0), WriteFloat(frames[1] + 32, 0);
    struct Case {
        int b0, b1;
        float wb;
    };
    // In turn: B0 alone, B1 alone, both, and B1 equal to the frame count, one past the last, so B0
    // alone again. In the second case B1 has weight 1.25 - 0.875 = 0.375 and is added to set A's
    // (0.03125, 0.015625, 0.015625).
    const Case cases[] = {{1, -1, 0.375f}, {-1, 0, 0.875f}, {1, 0, 0.3f}, {0, kFramesB, 0.6875f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.b0 << " " << k.b1);
        Use(-1, 1, k.b0, k.b1, kK1 - 0.5f, k.wb);
        const std::vector<uint32_t> out = Run();
        EXPECT_EQ(out, Expected(-1, 1, k.b0, k.b1, kK1 - 0.5f, k.wb));
        const std::vector<uint32_t> set_a = Expected(-1, 1, -1, -1, kK1 - 0.5f, k.wb);
        // Words 6 to 8 are vertex 2, the one whose set A sum is K0.
        EXPECT_NE(std::vector<uint32_t>(out.begin() + 6, out.begin() + 9),
                  std::vector<uint32_t>(set_a.begin() + 6, set_a.begin() + 9))
            << "vertex 2 falls back";
    }
}

TEST_F(KeyframeTest, NoVerticesLockTheRegionWithSizeZero) {
    // Run still expects a lock at byte 144, now with size 0, and its check after the region falls
    // on the region's first word, so nothing may be written there.
    n = 0;
    WriteWords(bucket[2] + 52, {0});
    Use(0, 1, 0, 1, 0.5f, 0.5f);
    EXPECT_TRUE(Run().empty());
}

}  // namespace TW_TEST_FILE_ID
