// Audio blocks: coded blocks written bit by bit here, the spectrum captured at the transform
// and checked against the layout's formulas (a build without the real transform), the samples against a long-double backward
// transform, the sample conversion's clamps and the cross-fade of consecutive blocks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"
#include "transform_constants.h"

namespace {

constexpr uint32_t kFrame = 0x216C70, kBlock = 0x2168A0, kToPcm = 0x215930, kSecondHeader = 0x21692A;
constexpr uint32_t kTransform = 0x216770, kPow = 0x18E5B0, kFloor = 0x1900A1, kProbe = 0x18FB80;
constexpr uint32_t kPowers = 0x4A2E40, kRunLengths = 0x4A2E30, kQuantBase = 0x263A78, kQuantStep = 0x264538,
                   kUnsignedFix = 0x22FDB8;
const uint8_t kRl[16] = {0, 3, 1, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 255};
const long double kPi = 3.14159265358979323846264338327950288L;

struct BitWriter {
    std::vector<uint32_t> words;
    uint32_t used = 0;
    void Put(uint32_t v, uint32_t k) {
        for (uint32_t b = 0; b < k; ++b, ++used) {
            if (used % 32 == 0) words.push_back(0);
            words.back() |= ((v >> b) & 1) << (used % 32);
        }
    }
};

double Power(uint32_t e) { return std::ldexp(1.0, int(e) - 20) * (1.0 + e / 64.0); }

// A block in the layout with its expected spectrum worked out as it is written.
struct Block {
    BitWriter w;
    std::vector<int16_t> ints;
    std::vector<float> quant, spectrum;
    uint32_t n;
    Block(uint32_t n_, uint32_t h0, uint32_t h1, const std::vector<uint32_t>& codes) : ints(n_, 0), n(n_) {
        spectrum.assign(n, 0.0f);
        auto header = [](uint32_t h) {
            double v = double((h >> 5) & 0x7FFFFF) * Power(h & 31);
            return float((h >> 28) & 1 ? -v : v);
        };
        w.Put(h0, 29);
        w.Put(h1, 29);
        spectrum[0] = header(h0), spectrum[1] = header(h1);
        for (uint32_t c : codes) {
            w.Put(c, 8);
            quant.push_back(float(std::pow(0.75, double(c) * double(0.0637f))));
        }
    }
    uint32_t i = 2;
    void Run(bool flagged, uint32_t r, uint32_t width, const std::vector<int>& values) {
        w.Put(flagged, 1);
        if (flagged) w.Put(r, 4);
        uint32_t j = flagged ? i + 8 * kRl[r] : i + 8;
        if (j > n) j = n;
        w.Put(width, 4);
        for (const uint32_t start = i; i < j; ++i) {
            if (width == 0) continue;
            const int v = values[i - start];
            w.Put(uint32_t(std::abs(v)), width);
            if (v != 0) w.Put(v < 0, 1);
            ints[i] = int16_t(v);
        }
    }
};

struct AudioTest : GuestFixture {
    uint32_t record = 0, block_at = 0;
    std::vector<float> captured;
    void SetUp() override {
        GuestFixture::SetUp();
        for (uint32_t e = 0; e < 32; ++e) WriteDouble(kPowers + 8 * e, Power(e));
        WriteBytes(kRunLengths, kRl, 16);
        WriteDouble(kQuantBase, 0.75);
        WriteFloat(kQuantStep, 0.0637f);
        WriteDouble(kUnsignedFix, 4294967296.0 + 0.5);  // distinctive: not the plain 2^32
        FakeMany({{kPow, [](GuestContext* c) {
                       const double e = c->st[c->top & 7], b = c->st[(c->top + 1) & 7];
                       c->top = (c->top + 1) & 7;
                       c->st[c->top & 7] = std::pow(b, e);
                       c->esp += 4;
                   }},
                  {kFloor, [](GuestContext* c) {
                       double x;
                       const uint64_t bits = ReadGuestU32(c->esp + 4) | uint64_t(ReadGuestU32(c->esp + 8)) << 32;
                       std::memcpy(&x, &bits, 8);
                       c->top = (c->top - 1) & 7;
                       c->st[c->top & 7] = std::floor(x);
                       c->esp += 4;
                   }},
                  {kProbe, [](GuestContext* c) { c->esp = c->esp + 4 - c->eax; }}});
        record = AllocData(9864 + 8192);
        block_at = AllocData(0x4000);
    }
    void CaptureSpectrum() {
        Fake(kTransform, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 captured.resize(a[0]);
                 for (uint32_t k = 0; k < a[0]; ++k) {
                     const uint32_t v = ReadGuestU32(a[2] + 4 * k);
                     std::memcpy(&captured[k], &v, 4);
                 }
                 EXPECT_EQ(a[1], 0xFFFFFFFFu);
                 return 0;
             }));
    }
    uint32_t bounds_at() { return record + 28; }
    uint32_t DecodeBlock(const Block& b, const std::vector<uint32_t>& bounds, float scale = 1.0f) {
        for (size_t k = 0; k < b.w.words.size(); ++k) WriteWords(block_at + 4 * uint32_t(k), {b.w.words[k]});
        for (size_t k = 0; k < bounds.size(); ++k) WriteWords(bounds_at() + 4 * uint32_t(k), {bounds[k]});
        uint32_t sbits;
        std::memcpy(&sbits, &scale, 4);
        return CallCdecl(LookupGuestFunction(kBlock), {b.n, sbits, record + 132, record + 1156, record + 9864, block_at,
                                                       uint32_t(bounds.size() - 1), bounds_at()});
    }
    std::vector<float> Expected(const Block& b, const std::vector<uint32_t>& bounds) {
        std::vector<float> s = b.spectrum;
        uint32_t k = 2;
        for (size_t q = 0; q + 1 < bounds.size(); ++q)
            for (uint32_t c = bounds[q]; c < bounds[q + 1]; ++c, k += 2) {
                s[k] = float(double(b.ints[k]) * double(b.quant[q]));
                s[k + 1] = float(double(b.ints[k + 1]) * double(b.quant[q]));
            }
        return s;
    }
};

#ifdef TW_REAL_TRANSFORM
TEST_F(AudioTest, SamplesFollowTheBackwardTransform) {
    // The real transform package: work and tab start empty as after set-up.
    WriteTransformConstants();
    const uint32_t n = 256;
    std::mt19937 rng(5);
    Block b(n, (0x30000 << 5) | 12, (1u << 28) | (0x10000 << 5) | 12, {10, 40});
    std::vector<int> v(n);
    for (auto& x : v) x = int(rng() % 201) - 100;
    while (b.i < n) b.Run(false, 0, 8, std::vector<int>(v.begin() + (b.i - 2), v.end()));
    const std::vector<uint32_t> bounds = {1, 40, n / 2};
    const float scale = 0.37f;
    DecodeBlock(b, bounds, scale);
    const auto x = Expected(b, bounds);
    for (uint32_t m = 0; m < n; ++m) {
        long double y = 0.5L * (x[0] + ((m & 1) ? -x[1] : x[1]));
        for (uint32_t k = 1; k < n / 2; ++k) {
            const long double a = 2 * kPi * ((uint64_t(m) * k) % n) / n;
            y += x[2 * k] * std::cos(a) + x[2 * k + 1] * std::sin(a);
        }
        const long double want = std::clamp(std::floor(scale * y), -32768.0L, 32767.0L);
        const int16_t got = int16_t(ReadGuestU32(record + 9864 + 2 * m) & 0xFFFF);
        EXPECT_NEAR(double(got), double(want), 1.0) << m;
    }
}

#else
TEST_F(AudioTest, BlockSpectrumFollowsTheLayout) {
    CaptureSpectrum();
    const uint32_t n = 64;
    // Both signs, exponents 0 and 31; flag-0 and flagged runs, an empty run (RL 0), widths 0, 3, 15,
    // magnitudes 0 (no sign bit) and 5 (with one); the last flagged run is cut at n.
    Block b(n, (1u << 28) | (0x7FFFFF << 5) | 31, (0x12345 << 5) | 0, {0, 7, 200});
    b.Run(false, 0, 3, {0, 5, -5, 0, 7, -1, 2, 0});
    b.Run(true, 0, 3, {});  // RL 0: an empty run, the loop goes on at the same coefficient
    b.Run(false, 0, 0, {});
    std::vector<int> big(62);
    for (size_t k = 0; k < big.size(); ++k) big[k] = (k % 3 == 0) ? 0 : int(k * 517 % 32767) * (k % 2 ? -1 : 1);
    b.Run(true, 1, 15, big);  // 24 coefficients
    b.Run(true, 15, 15, big);  // 8 * 255 coefficients, cut at n
    ASSERT_EQ(b.i, n);
    const std::vector<uint32_t> bounds = {1, 4, 20, 32};
    const uint32_t used = DecodeBlock(b, bounds);
    EXPECT_EQ(used, 4 * b.w.words.size());
    const auto expected = Expected(b, bounds);
    ASSERT_EQ(captured.size(), n);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(std::memcmp(&captured[k], &expected[k], 4), 0) << k;
    // A first bound above 1: the top coefficients that no band reaches come out 0, not the
    // previous block's values left in the frame.
    const std::vector<uint32_t> late = {3, 4, 20, 32};
    DecodeBlock(b, late);
    const auto expected_late = Expected(b, late);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(std::memcmp(&captured[k], &expected_late[k], 4), 0) << k;
    // A bound below its predecessor: the difference wraps and the band is skipped, the next
    // band going on at the same coefficient.
    const std::vector<uint32_t> falling = {1, 10, 4, 24};
    DecodeBlock(b, falling);
    const auto expected_falling = Expected(b, falling);
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(std::memcmp(&captured[k], &expected_falling[k], 4), 0) << k;
}

TEST_F(AudioTest, SecondHeaderEntryAddsTheUnsignedFix) {
    CaptureSpectrum();
    const uint32_t n = 16;
    Block b(n, (0x2222 << 5) | 3, (0x7001 << 5) | 9, {5});
    b.Run(false, 0, 4, {1, -2, 3, -4, 5, -6, 7, -8});
    b.Run(false, 0, 2, {1, 0, -1, 1, 0, 0, 1, -1});
    const std::vector<uint32_t> bounds = {1, 8};
    DecodeBlock(b, bounds);
    const auto primary = captured;
    // Enter at the label by hand: the primary's frame with header float 0 stored, the mantissa on
    // the x87 stack, eax the 29-bit value, edx the second word, esi the next word.
    PrepareCall({n, 0x3F800000, record + 132, record + 1156, record + 9864, block_at, 1, bounds_at()});
    ctx.esp -= 0x6074;  // the frame directly below the return address
    const uint32_t frame = ctx.esp;
    uint32_t f0;
    std::memcpy(&f0, &primary[0], 4);
    WriteWords(frame + 8308, {f0});
    for (uint32_t reg : {kSentinelEbx, kSentinelEbp, kSentinelEsi, kSentinelEdi}) ctx.esp -= 4, WriteWords(ctx.esp, {reg});
    const uint32_t h1 = (b.w.words[0] >> 29 | b.w.words[1] << 3) & 0x1FFFFFFF;
    // The fix is added when the sign flag differs from the overflow flag.
    const struct { uint32_t sf, of; bool fix; } flags[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {0, 1, true}};
    for (const auto& [sf, of, fix] : flags) {
        SCOPED_TRACE(testing::Message() << "sf " << sf << " of " << of);
        const uint32_t esp = ctx.esp;
        ctx.top = (ctx.top - 1) & 7;
        ctx.st[ctx.top & 7] = double((h1 >> 5) & 0x7FFFFF);
        ctx.eax = h1, ctx.edx = b.w.words[1], ctx.esi = block_at + 8;
        ctx.sf = sf, ctx.of = of;
        LookupGuestFunction(kSecondHeader)(&ctx);
        EXPECT_EQ(ctx.eax, 4 * b.w.words.size());
        EXPECT_EQ(ctx.esp, esp + 16 + 0x6074 + 4);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        auto want = primary;
        if (fix) want[1] = float((double((h1 >> 5) & 0x7FFFFF) + 4294967296.5) * Power(9));
        for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(std::memcmp(&captured[k], &want[k], 4), 0) << k;
        ctx.esp = esp;
    }
}

TEST_F(AudioTest, ConversionClampsAndKeepsTheLowWord) {
    const float big = std::ldexp(1.0f, 40), nan = std::numeric_limits<float>::quiet_NaN();
    // The scaled value in double, then the floor: 2^63 and NaN give the indefinite integer,
    // whose low word is 0; 2^32 + 5 keeps its low word 5.
    struct Case { float src, scale; uint16_t want; } cases[] = {
        {40000.0f, 1.0f, 32767}, {-40000.0f, 1.0f, 0x8000}, {big, std::ldexp(1.0f, 23), 0}, {nan, 1.0f, 0},
        {423.0f, 10153587.0f, 5}, {-0.5f, 1.0f, 0xFFFF}, {2.75f, -2.0f, 0xFFFA}, {1.0f, 0.25f, 0}};
    const uint32_t src = AllocData(64), dst = AllocData(64);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.src);
        WriteFloat(src, k.src);
        WriteFloat(src + 4, 3.0f);
        WriteWords(dst, {0xAAAAAAAA, 0xBBBBBBBB});
        uint32_t sbits;
        std::memcpy(&sbits, &k.scale, 4);
        PrepareCall({sbits});
        const uint32_t esp = ctx.esp;
        ctx.eax = 1, ctx.ecx = src, ctx.edx = dst;
        LookupGuestFunction(kToPcm)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 4);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(dst), 0xAAAA0000u | k.want);  // one sample only
        EXPECT_EQ(ReadGuestU32(dst + 4), 0xBBBBBBBBu);
    }
}

TEST_F(AudioTest, FrameCrossFadesIntoTheSavedTail) {
    const uint32_t n = 1024, ov = 64, samples = record + 9864;
    WriteWords(record, {n, 0x3F800000, ov, 0, samples, 1, 0});
    // A block of three words (headers, no bands, one zero run cut at n); the transform hands
    // back the samples this test wants, which the conversion keeps at scale 1.
    Block coded(n, 0, 0, {});
    coded.Run(true, 15, 0, {});
    ASSERT_EQ(coded.w.words.size(), 3u);
    for (size_t k = 0; k < 3; ++k) WriteWords(block_at + 4 * uint32_t(k), {coded.w.words[k]});
    std::vector<int16_t> block(n);
    Fake(kTransform, Cdecl(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
             EXPECT_EQ((std::vector<uint32_t>{a[0], a[3]}), (std::vector<uint32_t>{n, record + 132}));
             for (uint32_t k = 0; k < n; ++k) WriteFloat(a[2] + 4 * k, float(block[k]));
             return 0u;
         }));
    const uint32_t outs = AllocData(16);
    auto run = [&](uint32_t sample_out, uint32_t bytes_out, uint32_t next_out) {
        WriteWords(outs, {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE});
        PrepareCall({record, sample_out, bytes_out, block_at, next_out});
        const uint32_t esp = ctx.esp;
        LookupGuestFunction(kFrame)(&ctx);
        EXPECT_EQ(ctx.esp, esp + 24);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ReadGuestU32(esp + 4), 12u);  // the record slot holds the byte count
    };
    auto sample = [&](uint32_t k) { return int16_t(ReadGuestU32(samples + 2 * k) & 0xFFFF); };
    auto tail = [&](uint32_t k) { return int16_t(ReadGuestU32(record + 9348 + 2 * k) & 0xFFFF); };
    for (uint32_t k = 0; k < n; ++k) block[k] = int16_t(k * 37 - 9000);
    run(outs, outs + 4, outs + 8);
    EXPECT_EQ(ReadWords(outs, 3), (std::vector<uint32_t>{samples, 2 * (n - ov), block_at + 12}));
    EXPECT_EQ(ReadGuestU32(record + 20), 0u);
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(sample(k), block[k]) << "first block: no fade";
    for (uint32_t k = 0; k < ov; ++k) ASSERT_EQ(tail(k), block[n - ov + k]);
    std::vector<int16_t> old(ov);
    for (uint32_t k = 0; k < ov; ++k) old[k] = tail(k);
    for (uint32_t k = 0; k < n; ++k) block[k] = int16_t(20000 - k * 41);
    block[32] = int16_t(-1 - old[32]);  // a sum of -1 over 64: the unsigned quotient's low word 0xFFFF
    run(0, outs + 4, 0);
    EXPECT_EQ(ReadWords(outs, 3), (std::vector<uint32_t>{0xEEEEEEEE, 2 * (n - ov), 0xEEEEEEEE}));
    EXPECT_EQ(sample(0), old[0]);
    EXPECT_EQ(uint16_t(sample(32)), 0xFFFF);
    for (uint32_t k = 1; k < ov; ++k) {
        const uint32_t sum = uint32_t(int32_t(old[k]) * int32_t(ov - k) + int32_t(block[k]) * int32_t(k));
        ASSERT_EQ(uint16_t(sample(k)), uint16_t(sum / ov)) << k;
    }
    for (uint32_t k = ov; k < n; ++k) ASSERT_EQ(sample(k), block[k]);
    for (uint32_t k = 0; k < ov; ++k) ASSERT_EQ(tail(k), block[n - ov + k]);
    run(0, 0, 0);  // no outputs: nothing written, nothing read through 0
}

#endif

}  // namespace
