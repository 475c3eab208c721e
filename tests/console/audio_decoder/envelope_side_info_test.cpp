// The side-information readers over bits written in the test and delivered in small
// pieces (so every field is also read again after a short read), the envelope resize, and
// the envelope mode's noise ratios against their formulas. The predictor conversion and
// the envelope builder are fakes that record what they are given.
#include <cmath>
#include <cstring>
#include <random>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace codec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kEnvelopeRead = 0x1f7cfa, kResize = 0x1f8e67, kNoiseRead = 0x1f7e28, kRatios = 0x1f8048;
constexpr uint32_t kLspToLpc = 0x1f9ddf, kEnvelopeBuild = 0x1fa0a7, kGainCodes = 0x1faee8, kRatioScale = 0x22f1d4;

class SideInfoTest : public CodecFixture {
protected:
    void SetUp() override {
        CodecFixture::SetUp();
        reader = BareReader(false);
        stream = bare_stream;
        cx = bare_context;
        channels = AllocData(2 * 112);
        WriteWords(cx + 928, {channels});
        WriteWords(cx + 88, {2});
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t ch = Ch(c), env = AllocData(4 * 2048);
            WriteWords(ch + 8, {AllocData(32)});
            WriteWords(ch + 12, {AllocData(4 * 32)});
            WriteWords(ch + 16, {AllocData(4 * 32)});
            WriteWords(ch + 36, {1});
            WriteWords(ch + 44, {env});
            WriteWords(ch + 104, {env});
        }
        bits = AllocData(4);
        WriteWords(bits, {0});  // the caller's count of bits read, which the routines add to
        std::vector<uint32_t> symbols;
        for (uint32_t s = 0; s <= 36; ++s) symbols.push_back(s);
        std::mt19937 code_rng(121);
        gain_code = RandomPrefixCode(code_rng, symbols, 11);
        WriteTree(kGainCodes, gain_code);
        Fake(kLspToLpc, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            std::vector<uint8_t> idx(10);
            std::memcpy(idx.data(), GuestPtr(a[1]), 10);
            conversions.push_back({a[0], a[1], a[3], idx});
            for (uint32_t i = 0; i < 10; ++i) WriteFloat(a[2] + 4 * i, 0.25f * i + 0.125f * conversions.size());
            coefs_at = a[2];
            return 0;
        }));
        Fake(kEnvelopeBuild, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            EXPECT_EQ(a[0], cx);
            EXPECT_EQ(a[1], coefs_at);
            EXPECT_EQ(F(a[1] + 36), 0.25f * 9 + 0.125f * conversions.size());  // the converted values
            builds.push_back(a[2]);
            return build_results.empty() ? 0 : (build_results.erase(build_results.begin()), kEFail);
        }));
    }
    uint32_t Ch(uint32_t c) { return channels + 112 * c; }
    void Deliver(const BitWriter& w) {
        BitWriter padded = w;
        padded.Put(0, 32);
        padded.Put(0, 32);
        packets.clear();
        for (size_t at = 0; at < padded.bytes.size(); at += 7)
            packets.emplace_back(reinterpret_cast<const char*>(padded.bytes.data()) + at,
                                 std::min<size_t>(7, padded.bytes.size() - at));
        piece_min = 1;
        piece_max = 3;
        available = 1;  // one more piece after every short read
    }
    // Calls the reader again after every short read, as the header reader's caller does,
    // with one more piece of input each time.
    uint32_t UntilDone(uint32_t routine) {
        uint32_t r = kNeedInput;
        for (int tries = 0; tries < 1000 && r == kNeedInput; ++tries) {
            r = CallStdcall(routine, {stream, bits});
            if (r == kNeedInput) ++short_reads, ++available;
        }
        return r;
    }
    // A block list with lengths and new-envelope flags; block k current.
    void Blocks(const std::vector<uint32_t>& lengths, const std::vector<uint32_t>& flags, uint32_t k) {
        WriteWords(cx + 372, {static_cast<uint32_t>(lengths.size())});
        for (size_t i = 0; i < lengths.size(); ++i) {
            WriteWords(cx + 376 + 4 * static_cast<uint32_t>(i), {lengths[i]});
            WriteWords(cx + 516 + 4 * static_cast<uint32_t>(i), {flags[i]});
        }
        WriteWords(cx + 112, {k});
        WriteWords(cx + 96, {lengths[k]});
    }
    void Edges(const std::vector<uint32_t>& edges) {
        const uint32_t list = AllocData(4 * 32);
        for (size_t j = 0; j < edges.size(); ++j) WriteWords(list + 4 * static_cast<uint32_t>(j), {edges[j]});
        WriteWords(cx + 852, {list});
        WriteWords(cx + 848, {static_cast<uint32_t>(edges.size() - 1)});
    }
    std::vector<float> Env(uint32_t c, uint32_t count) {
        std::vector<float> v;
        for (uint32_t i = 0; i < count; ++i) v.push_back(F(Read(Ch(c) + 44) + 4 * i));
        return v;
    }
    uint8_t Flag(uint32_t c, uint32_t j) { return *static_cast<uint8_t*>(GuestPtr(Read(Ch(c) + 8) + j)); }

    struct Conversion {
        uint32_t context, indices, order;
        std::vector<uint8_t> values;
    };
    std::vector<Conversion> conversions;
    std::vector<uint32_t> builds, build_results;
    uint32_t coefs_at = 0;
    int short_reads = 0;
    uint32_t reader = 0, stream = 0, cx = 0, channels = 0, bits = 0;
    PrefixCode gain_code;
};

// Ten indices of 3, 4 x 7, 3 and 3 bits (37) for the coded channel, converted and built;
// the silent channel gets a flat envelope of the block's length and normaliser 1.0.
TEST_F(SideInfoTest, EnvelopeIndicesOfACodedChannel) {
    Blocks({512}, {1}, 0);
    WriteWords(Ch(1) + 36, {0});
    const uint8_t idx[10] = {5, 9, 0, 15, 7, 12, 3, 11, 6, 2};
    BitWriter w;
    for (uint32_t j = 0; j < 10; ++j) w.Put(idx[j], j == 0 || j == 8 || j == 9 ? 3 : 4);
    Deliver(w);
    const uint32_t env1 = Read(Ch(1) + 44);
    WriteFloat(env1 + 4 * 512, 7.5f);
    WriteFloat(Ch(0) + 108, 3.0f);
    EXPECT_EQ(UntilDone(kEnvelopeRead), 0u);
    EXPECT_EQ(Read(bits), 37u);
    EXPECT_GE(short_reads, 2);  // resumed inside the indices
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].context, cx);
    EXPECT_EQ(conversions[0].indices, Read(Ch(0) + 104));
    EXPECT_EQ(conversions[0].order, 10u);
    EXPECT_EQ(conversions[0].values, std::vector<uint8_t>(idx, idx + 10));
    EXPECT_EQ(builds, std::vector<uint32_t>{Ch(0)});
    EXPECT_EQ(F(Ch(0) + 108), 3.0f);
    EXPECT_EQ(F(Ch(1) + 108), 1.0f);
    EXPECT_EQ(Env(1, 512), std::vector<float>(512, 1.0f));
    EXPECT_EQ(F(env1 + 4 * 512), 7.5f);
    EXPECT_EQ(Read(stream + 36) & 0xFFFF, 2u);
    EXPECT_EQ(Read(stream + 36) >> 16, 0u);
}

// A failing build returns its result with the field position at 10; the next call converts
// and builds again without reading.
TEST_F(SideInfoTest, AFailedBuildIsRepeatedWithoutReading) {
    Blocks({256}, {1}, 0);
    WriteWords(Ch(1) + 36, {0});
    BitWriter w;
    for (uint32_t j = 0; j < 10; ++j) w.Put(j & 3, j == 0 || j == 8 || j == 9 ? 3 : 4);
    w.Put(0x2A, 6);
    Deliver(w);
    build_results = {1};
    EXPECT_EQ(UntilDone(kEnvelopeRead), kEFail);
    EXPECT_EQ(Read(stream + 36) >> 16, 10u);
    EXPECT_EQ(Read(bits), 37u);
    EXPECT_EQ(CallStdcall(kEnvelopeRead, {stream, bits}), 0u);
    EXPECT_EQ(Read(bits), 37u);
    EXPECT_EQ(conversions.size(), 2u);
    EXPECT_EQ(builds.size(), 2u);
    const uint32_t out = AllocData(4);
    for (int tries = 0; tries < 100 && CallStdcall(kRead, {reader, 6, out}) == kNeedInput; ++tries) ++available;
    EXPECT_EQ(Read(out), 0x2Au);  // the reader stands just after the indices
}

// Without a new envelope: the first block keeps its envelope; later blocks resize it
// (silent channels too) and read nothing.
TEST_F(SideInfoTest, BlocksWithoutANewEnvelope) {
    std::vector<float> before0 = {}, before1 = {};
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 2048; ++i) WriteFloat(Read(Ch(c) + 44) + 4 * i, 100.0f * c + i);
    WriteWords(Ch(1) + 36, {0});
    Blocks({512, 2048}, {0, 0}, 0);
    EXPECT_EQ(CallStdcall(kEnvelopeRead, {stream, bits}), 0u);
    EXPECT_EQ(Env(0, 8), (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
    WriteWords(stream + 36, {0});
    Blocks({512, 2048}, {1, 0}, 1);
    EXPECT_EQ(CallStdcall(kEnvelopeRead, {stream, bits}), 0u);
    EXPECT_EQ(Env(0, 8), (std::vector<float>{0, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_EQ(Env(1, 8), (std::vector<float>{100, 100, 100, 100, 101, 101, 101, 101}));
    EXPECT_TRUE(conversions.empty());
    EXPECT_EQ(Read(bits), 0u);
}

// 512 -> 2048 repeats every value four times (in place, from the end); 2048 -> 256 keeps
// every eighth; equal lengths change nothing.
TEST_F(SideInfoTest, EnvelopeResize) {
    struct Case {
        uint32_t previous, current;
    };
    for (const Case c : {Case{512, 2048}, Case{2048, 256}, Case{1024, 1024}, Case{64, 128}}) {
        std::vector<float> e(2048);
        for (uint32_t i = 0; i < 2048; ++i) e[i] = 0.5f * i + 3.0f;
        WriteBytes(Read(Ch(0) + 44), e.data(), 4 * e.size());
        Blocks({c.previous, c.current}, {1, 0}, 1);
        CallStdcall(kResize, {cx, Ch(0)});
        std::vector<float> expected = e;
        if (c.previous < c.current) {
            const uint32_t r = c.current / c.previous;
            for (uint32_t i = 0; i < c.current; ++i) expected[i] = e[i / r];
        } else if (c.previous > c.current) {
            const uint32_t r = c.previous / c.current;
            for (uint32_t i = 0; i < c.current; ++i) expected[i] = e[i * r];
        }
        EXPECT_EQ(Env(0, 2048), expected) << c.previous << " -> " << c.current;
    }
}

// Noise flags over bands that begin before the noise start and end past the coded end,
// then the gains: 7 bits less 19, then code symbols less 18 added up.
TEST_F(SideInfoTest, NoiseFlagsAndGains) {
    Blocks({512}, {1}, 0);
    Edges({0, 20, 44, 60, 88, 120, 160, 200, 256, 320, 400, 512});
    WriteWords(cx + 960, {4});
    WriteWords(cx + 964, {96});   // inside band 4 (88 .. 120)
    WriteWords(cx + 804, {2});
    WriteWords(cx + 808, {350});  // inside band 9 (320 .. 400)
    WriteWords(stream + 28, {2});
    WriteWords(stream + 36, {4u << 16});
    // Channel 0: bands 4..9 flagged 1 0 1 1 0 1; channel 1: 0 0 0 0 0 0 (no gains).
    const uint32_t flags0[6] = {1, 0, 1, 1, 0, 1};
    BitWriter w;
    for (uint32_t f : flags0) w.Put(f, 1);
    for (int i = 0; i < 6; ++i) w.Put(0, 1);
    w.Put(40, 7);
    for (uint32_t s : {18u, 20u, 15u}) w.PutCode(gain_code.at(s));
    Deliver(w);
    WriteWords(Read(Ch(1) + 16), {0xCAFE});
    WriteBytes(Read(Ch(0) + 8) + 10, "\x5A", 1);  // cleared as the band after the last
    EXPECT_EQ(UntilDone(kNoiseRead), 0u);
    EXPECT_EQ(Read(bits), 12u + 7);  // the gain codes are not counted
    EXPECT_GT(short_reads, 2);
    EXPECT_EQ(Flag(0, 0), 4);
    for (uint32_t j = 0; j < 6; ++j) EXPECT_EQ(Flag(0, 4 + j), flags0[j]) << j;
    EXPECT_EQ(Flag(0, 10), 0);  // the band after the last is cleared
    // Coded: 96 - 2, plus the clear bands 5 (120 .. 160) and 8 (256 .. 320).
    EXPECT_EQ(Read(Ch(0) + 32), 94u + 40 + 64);
    EXPECT_EQ(Read(Ch(1) + 32), 94u + 24 + 40 + 40 + 56 + 64 + 30);
    EXPECT_EQ(Flag(1, 0), 0);
    const uint32_t g = Read(Ch(0) + 16);
    EXPECT_EQ(ReadWords(g, 4), (std::vector<uint32_t>{21, 21, 23, 20}));
    EXPECT_EQ(Read(Read(Ch(1) + 16)), 0xCAFEu);
    EXPECT_EQ(Read(stream + 28), 3u);
}

// A silent channel codes nothing and reads no flags; a coded channel whose noise start is
// at the coded end reads none either. Its count of coded values wraps as the guest's
// subtraction does (a first coded coefficient of -2^31).
TEST_F(SideInfoTest, SilentChannelAndNoNoiseBands) {
    Blocks({512}, {1}, 0);
    Edges({0, 100, 200, 300, 512});
    WriteWords(cx + 960, {3});
    WriteWords(cx + 964, {300});
    WriteWords(cx + 804, {0x80000000u});
    WriteWords(cx + 808, {300});
    WriteWords(Ch(1) + 36, {0});
    WriteWords(Ch(1) + 32, {77});
    WriteWords(stream + 28, {2});
    WriteWords(stream + 36, {3u << 16});
    BitWriter w;
    w.Put(0x7F, 7);
    Deliver(w);
    EXPECT_EQ(UntilDone(kNoiseRead), 0u);
    EXPECT_EQ(Read(bits), 0u);
    EXPECT_EQ(Read(Ch(0) + 32), 0x8000012Cu);  // 300 + 2^31
    EXPECT_EQ(Read(Ch(1) + 32), 0u);
    EXPECT_EQ(Flag(0, 0), 0);
    EXPECT_EQ(Flag(0, 3), 0);
}

// Flags that run up to the last band edge stop at the band count: the byte there lies past
// the bands and is left alone.
TEST_F(SideInfoTest, NoiseFlagsUpToTheLastEdgeClearNothingPastTheBands) {
    Blocks({512}, {1}, 0);
    Edges({0, 100, 200, 300, 512});
    WriteWords(cx + 960, {3});
    WriteWords(cx + 964, {250});
    WriteWords(cx + 804, {10});
    WriteWords(cx + 808, {512});
    WriteWords(Ch(1) + 36, {0});
    WriteWords(stream + 28, {2});
    WriteWords(stream + 36, {3u << 16});
    WriteBytes(Read(Ch(0) + 8) + 4, "\x5A", 1);
    BitWriter w;
    w.Put(1, 1);
    w.Put(33, 7);
    Deliver(w);
    EXPECT_EQ(UntilDone(kNoiseRead), 0u);
    EXPECT_EQ(Read(bits), 8u);
    EXPECT_EQ(Flag(0, 0), 1);
    EXPECT_EQ(Flag(0, 3), 1);
    EXPECT_EQ(Flag(0, 4), 0x5A);
    EXPECT_EQ(Read(Ch(0) + 32), 240u);  // 250 - 10: the one band from 250 is noise
    EXPECT_EQ(Read(Read(Ch(0) + 16)), 14u);
}

// Noise ratios from the envelope: each band's mean power against the last band's, with
// the image's constant; one noise band gets 1.0 and none writes nothing.
TEST_F(SideInfoTest, NoiseRatiosFromTheEnvelope) {
    std::mt19937 rng(48);
    std::uniform_real_distribution<float> value(0.01f, 40.0f);
    Blocks({512}, {1}, 0);
    const std::vector<uint32_t> edges{0, 20, 44, 60, 88, 120, 160, 200, 256, 320, 400, 512};
    Edges(edges);
    WriteWords(cx + 960, {3});
    WriteWords(cx + 964, {50});
    WriteWords(cx + 808, {380});
    struct Case {
        std::vector<uint8_t> flags;  // bands 3 .. 9
    };
    const Case cases[] = {{{1, 0, 1, 1, 0, 1, 1}}, {{0, 0, 0, 1, 0, 0, 0}}, {{0, 0, 0, 0, 0, 0, 0}}, {{1, 1, 0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        const uint32_t env = Read(Ch(0) + 104), p = Read(Ch(0) + 8), q = Read(Ch(0) + 12);
        std::vector<float> e(512);
        for (float& v : e) v = value(rng);
        WriteBytes(env, e.data(), 4 * e.size());
        WriteBytes(p + 3, c.flags.data(), c.flags.size());
        WriteWords(Ch(1) + 36, {0});
        for (uint32_t i = 0; i < 8; ++i) WriteFloat(q + 4 * i, -1.0f);
        CallStdcall(kRatios, {stream});
        std::vector<float> power;
        for (uint32_t j = 3; j < 10; ++j) {
            if (c.flags[j - 3] != 1) continue;
            const int start = std::max<int>(edges[j], 50), end = std::min<int>(380, edges[j + 1]);
            double sum = 0;
            for (int i = start; i < end; ++i) sum += double(e[i]) * e[i];
            power.push_back(static_cast<float>(sum / (end - start)));
        }
        const size_t n = power.size();
        EXPECT_EQ(Flag(0, 0), n);
        for (size_t i = 0; i + 1 < n; ++i) {
            const double scale = F(kRatioScale) / double(power[n - 1]);
            EXPECT_EQ(F(q + 4 * static_cast<uint32_t>(i)), static_cast<float>(std::sqrt(power[i] * scale))) << i;
        }
        if (n >= 1) {
            EXPECT_EQ(F(q + 4 * static_cast<uint32_t>(n - 1)), 1.0f);
        }
        EXPECT_EQ(F(q + 4 * static_cast<uint32_t>(n)), -1.0f);
    }
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test
