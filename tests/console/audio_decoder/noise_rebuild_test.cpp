// The band-scale mode's channel rebuild with noise filling against a model of its formulas
// evaluated per position in the test (the scale band of a position found by search, one
// noise value per position in order), over random levels, scales, flags and gains, in the
// direct and the averaged ratio modes; two channels rebuilt in turn share one noise
// sequence.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace codec_test {
namespace TW_TEST_FILE_ID {

// Runs two guest routines, the channel rebuild at kRebuild and the ratio step at kRatiosScaled, on
// a context and channel records laid out in guest memory, and compares what they leave there with
// expected values. SetUp builds the records, RandomChannel fills one channel, Model computes the
// expected count, ratios and spectrum from that same memory, and ExpectChannel compares them.
// Model advances its own copy of the noise state, so channels must be modelled in the order in
// which they are rebuilt. Floats are compared exactly, so the places where the model rounds to
// float matter as much as its formulas.
constexpr uint32_t kRebuild = 0x1f8efb, kRatiosScaled = 0x1f878b;
constexpr uint32_t kK0 = 0x2085c0, kK1 = 0x2085c4, kK2 = 0x263aa4, kK3 = 0x251b30, kD = 0x263a78;
// The tables overlap: 0x2035b0 + 4 * 71 = 0x2036cc, so entries 71 and 72 of kTNeg are entries 0
// and 1 of kTPos.
constexpr uint32_t kTNeg = 0x2035b0, kTPos = 0x2036cc;

// Edge lists by size level (positions of the block length for level 2, the current one).
const std::vector<int32_t> kLevelEdges[4] = {
    {0, 2048},
    {0, 10, 24, 50, 80, 120, 170, 240, 300, 380, 470, 560, 680, 800, 1024},
    {0, 8, 20, 36, 60, 92, 128, 180, 256, 320, 400, 512},
    {0, 6, 14, 30, 50, 70, 100, 140, 180, 220, 256},
};
// In the level 2 list the noise start is the lower edge of band 6, and the coded end falls inside
// band 10 (400..512), so the last noise band is cut to 400..440.
constexpr int32_t kFirstCoded = 3, kNoiseStart = 128, kNoiseBand = 6, kCodedEnd = 440, kLength = 512, kFrame = 2048;

class NoiseRebuildTest : public CodecFixture {
protected:
    // Model also reads cx + 68, cx + 84 and cx + 124, which are not written here: a test that uses
    // Model has to set them first.
    void SetUp() override {
        CodecFixture::SetUp();
        WriteFloat(kK0, 0.0371f);
        WriteFloat(kK1, 1.4142f);
        WriteFloat(kK2, 0.00293f);
        WriteFloat(kK3, 0.6137f);
        std::mt19937 rng(123);
        std::uniform_real_distribution<float> unit(0.6f, 1.4f);
        WriteFloat(kTNeg + 4 * 72, unit(rng));
        for (uint32_t x = 0; x <= 50; ++x) WriteFloat(kTPos + 4 * x, unit(rng));
        cx = AllocData(1072);
        // Each level has 104 bytes, room for 26 edges; the longest list above has 15. The counts
        // hold bands, one less than the number of edges.
        const uint32_t counts = AllocData(16), lists = AllocData(4 * 104);
        for (uint32_t l = 0; l < 4; ++l) {
            WriteWords(counts + 4 * l, {static_cast<uint32_t>(kLevelEdges[l].size() - 1)});
            for (size_t j = 0; j < kLevelEdges[l].size(); ++j)
                WriteWords(lists + 104 * l + 4 * static_cast<uint32_t>(j), {static_cast<uint32_t>(kLevelEdges[l][j])});
        }
        WriteWords(cx + 940, {counts});
        WriteWords(cx + 944, {lists});
        WriteFloat(cx + 0, 0.8125f);
        WriteWords(cx + 96, {kLength});
        WriteWords(cx + 112, {0});
        WriteWords(cx + 148, {2});
        WriteWords(cx + 372, {1});
        WriteWords(cx + 376, {kLength});
        WriteWords(cx + 796, {kFrame});
        WriteWords(cx + 804, {kFirstCoded});
        WriteWords(cx + 808, {kCodedEnd});
        WriteWords(cx + 816, {1600});
        WriteFloat(cx + 832, 0.3906f);
        WriteWords(cx + 960, {kNoiseBand});
        WriteWords(cx + 964, {kNoiseStart});
        for (uint32_t c = 0; c < 2; ++c) {
            ch[c] = AllocData(112);
            WriteWords(ch[c] + 0, {AllocData(2 * kLength)});
            WriteWords(ch[c] + 4, {AllocData(4 * 16)});
            WriteWords(ch[c] + 8, {AllocData(32)});
            WriteWords(ch[c] + 12, {AllocData(4 * 16)});
            WriteWords(ch[c] + 16, {AllocData(4 * 16)});
            WriteWords(ch[c] + 48, {AllocData(4 * kLength)});
        }
    }

    // ---- the model ----
    struct Noise {
        // The sum is formed in unsigned arithmetic, where wrapping is defined; the shifts work on
        // the signed value to keep its sign. Each shifted sum lies within about 671 million of
        // zero, so the difference of two such sums still fits in 32 signed bits.
        uint32_t state, previous;
        int32_t Next() {
            state = state * 1664525u + 1013904223u;
            const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(state) >> 2) +
                               static_cast<uint32_t>(static_cast<int32_t>(state) >> 4);
            const int32_t d = static_cast<int32_t>(v - previous);
            previous = v;
            return d;
        }
    };
    double T(uint32_t table, int32_t i) { return F(table + 4 * static_cast<uint32_t>(i)); }
    double Pow2(int32_t e) { return std::ldexp(1.0, e); }
    // The two tables meet at zero, which reads kTNeg. Every four steps of x change the power of
    // two by one: 9 gives entry 9 times 4, and -9 gives entry 9 divided by 4. Above 50 the value
    // stays that of 50.
    double ScaleFactor(int32_t x) {
        if (x <= 0) {
            // The test is against -72 but the replacement is -71, so -72 keeps entry 72 over 2^18
            // while -73 gets entry 71 over 2^17.
            if (x < -72) x = -71;
            return T(kTNeg, -x) / Pow2((-x) >> 2);
        }
        x = std::min(x, 50);
        return T(kTPos, x) * Pow2(x >> 2);
    }
    // The band factor as its routine leaves it on the x87 stack (unrounded).
    double BandFactor(uint32_t channel, int32_t b) {
        // The difference is not negative as long as channel + 52 holds a maximum over the bands in
        // use; a negative one would index before the table.
        const int32_t diff = std::min(static_cast<int32_t>(Read(channel + 52)) - Sf(channel, b), 71);
        return double(F(cx)) * T(kTNeg, diff) / Pow2(diff >> 2);
    }
    double GainFromIndex(int32_t g) { return double(F(0x203750 + 4 * g)) * F(0x203998 + 4 * (g >> 3)); }
    int32_t Sf(uint32_t channel, int32_t b) { return static_cast<int32_t>(Read(Read(channel + 4) + 4 * b)); }

    struct Expected {
        std::vector<float> spectrum, ratios;
        uint32_t count = 0;
    };
    // Leaves the guest's records unchanged and takes the noise by reference, so a second call goes
    // on where the first one stopped.
    Expected Model(uint32_t channel, Noise& noise) {
        const int32_t scale_length = static_cast<int32_t>(Read(cx + 124));
        // For scale lengths 1024, 512 and 256, q is 128, 64 and 32 and s is 7, 6 and 5. The level
        // comes out as 1, 2 and 3, which picks the edge list that ends at the scale length.
        const int32_t q = (scale_length << 6) / kLength;
        int32_t s = 0;
        while ((q >> s) > 1) ++s;
        int32_t level = 0;
        while ((kFrame / scale_length >> level) > 1) ++level;
        const std::vector<int32_t>& E = kLevelEdges[level];
        const std::vector<int32_t>& e = kLevelEdges[2];
        const int32_t nb = static_cast<int32_t>(E.size() - 1);
        // Converts a position of this block to the units of the scale list: at s = 7 position 128
        // is unit 256, at s = 5 it is unit 64.
        auto unit = [&](int32_t i) { return (i << s) >> 6; };
        // The way back from units to positions. For s above 6 it rounds to nearest, halves
        // upwards, so at s = 7 unit 301 becomes position 151.
        auto position = [&](int32_t x) { return s <= 6 ? x << (6 - s) : (x + (1 << (s - 7))) >> (s - 6); };
        // Units at or past the last edge stay in the last band, so the result is a valid index for
        // any unit.
        auto band_of = [&](int32_t u) {
            int32_t b = 0;
            while (b + 1 < nb && E[b + 1] <= u) ++b;
            return b;
        };
        const int32_t mx = static_cast<int32_t>(Read(channel + 52));
        const uint32_t p = Read(channel + 8);
        auto flag = [&](int32_t c) { return *static_cast<uint8_t*>(GuestPtr(p + static_cast<uint32_t>(c))); };

        // Ratios.
        const int32_t version = static_cast<int32_t>(Read(cx + 68)), rate = static_cast<int32_t>(Read(cx + 84));
        // With s = 6 the scale bands have the block's own length and version and rate do not
        // matter. 44100 itself is outside the rate range, which is why the first case of the test
        // is averaged.
        const bool direct = s == 6 || (version != 1 && rate >= 32000 && rate < 44100);
        // The limit at cx + 816 is given for a frame of 2048 and is brought to scale units here:
        // 1600 becomes 800, 400 or 200 for s = 7, 6 or 5.
        const int32_t h = ((kLength << s) >> 6) * static_cast<int32_t>(Read(cx + 816)) / kFrame;
        std::vector<int32_t> V;
        std::vector<float> P;
        std::vector<int32_t> noise_bands;
        // With the level 2 list this visits bands 6 to 10 and stops at 11, whose edge 512 is past
        // the coded end, before an edge beyond the list is read.
        for (int32_t c = kNoiseBand; std::max(e[c], kNoiseStart) < kCodedEnd; ++c) {
            if (flag(c) != 1) continue;
            noise_bands.push_back(c);
            const int32_t start = std::max(e[c], kNoiseStart), end = std::min(kCodedEnd, e[c + 1]);
            const int32_t b = band_of(unit(start));
            V.push_back(Sf(channel, b));
            // Only the scale bands at the two ends count, even if others lie between. The limit h
            // can put b2 below b: at s = 7, noise band 10 starts at unit 800 in scale band 13, but
            // its end is held to 799, in band 12. The boundary is then position 400, so band 13
            // gets width 0 and band 12 all 40 positions.
            const int32_t b2 = band_of(std::min(h, unit(end)) - 1);
            const double fb = ScaleFactor(Sf(channel, b)), fb2 = ScaleFactor(Sf(channel, b2));
            if (b2 == b) {
                P.push_back(static_cast<float>(fb * fb));
            } else {
                const int32_t boundary = position(std::min(E[b + 1], h));
                P.push_back(static_cast<float>(((boundary - start) * (fb * fb) + (end - boundary) * (fb2 * fb2)) /
                                               (end - start)));
            }
        }
        Expected x;
        const size_t m = noise_bands.size();
        x.count = static_cast<uint32_t>(m);
        // Ratios are relative to the last noise band. Writing the condition as i + 1 < m keeps the
        // loop empty for m = 0, where m - 1 would wrap.
        for (size_t i = 0; i + 1 < m; ++i)
            x.ratios.push_back(direct ? static_cast<float>(ScaleFactor(V[i] - V[m - 1]))
                                      : static_cast<float>(std::sqrt(double(P[i]) / P[m - 1])));
        if (m >= 1) x.ratios.push_back(1.0f);

        // Spectrum, position by position.
        const uint32_t lv = Read(channel + 0), g = Read(channel + 16);
        // Index into the stored levels, which are packed: only positions that are not noise filled
        // use one up. With flags 1, 0, 1, 1, 1 these are 3..127 and 180..255, 201 levels in all.
        uint32_t j = 0;
        const double k0 = F(kK0), k1 = F(kK1);
        for (int32_t i = 0; i < kLength; ++i) {
            // One value is drawn per position before any branch, also where a coded level is used.
            // Drawing it only in some branches would shift the noise for all later positions and
            // for the next channel.
            const double d = noise.Next();
            if (i < kFirstCoded) {
                const double power = std::pow(ReadDoubleAt(kD), (Sf(channel, 0) - mx) * double(F(kK3)));
                x.spectrum.push_back(static_cast<float>(d * F(kK2) * F(cx + 832) * power * F(cx)));
                continue;
            }
            // All positions from the coded end on share the scale band of position 439: band 13,
            // 10 or 8 for s = 7, 6 or 5.
            if (i >= kCodedEnd) {
                // Factors, gains and levels are not rounded; only the stored spectrum value is.
                const double factor = BandFactor(channel, band_of(unit(kCodedEnd - 1))) * double(F(kK0));
                x.spectrum.push_back(static_cast<float>(d * k1 * factor));
                continue;
            }
            int32_t c = 0;
            while (e[c + 1] <= i) ++c;
            // For a band without a flag the search ends at m, which the next condition rejects.
            // Gains and ratios are indexed by this order among the flagged bands, not by band
            // number.
            const auto noise_index = std::find(noise_bands.begin(), noise_bands.end(), c) - noise_bands.begin();
            if (i >= kNoiseStart && noise_index < static_cast<long>(m)) {
                const double a = GainFromIndex(static_cast<int32_t>(Read(g + 4 * noise_index))) * x.ratios[noise_index];
                const double level_b = ScaleFactor(Sf(channel, band_of(unit(i))) - mx) * a;
                x.spectrum.push_back(static_cast<float>(d * k1 * level_b));
            } else {
                int16_t level;
                std::memcpy(&level, GuestPtr(lv + 2 * j++), 2);
                const double factor = BandFactor(channel, band_of(unit(i)));
                x.spectrum.push_back(static_cast<float>((level + d * k0 * k1) * factor));
            }
        }
        return x;
    }
    double ReadDoubleAt(uint32_t a) {
        double v;
        std::memcpy(&v, GuestPtr(a), 8);
        return v;
    }

    void RandomChannel(std::mt19937& rng, uint32_t channel, const std::vector<uint8_t>& flags) {
        std::vector<int16_t> lv(kLength);
        for (int16_t& v : lv) v = static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
        WriteBytes(Read(channel + 0), lv.data(), 2 * lv.size());
        int32_t mx = 0;
        for (uint32_t b = 0; b < 16; ++b) {
            const int32_t v = 20 + static_cast<int32_t>(rng() % 51);
            WriteWords(Read(channel + 4) + 4 * b, {static_cast<uint32_t>(v)});
            // Fourteen is the band count of level 1, the largest the cases use, so the maximum
            // covers whichever list is chosen.
            if (b < 14) mx = std::max(mx, v);
        }
        WriteWords(channel + 52, {static_cast<uint32_t>(mx)});
        std::vector<uint8_t> p(16, 0);
        // Byte 0 receives the count of noise bands. The filler makes a missing write show even
        // when the expected count is 0.
        p[0] = 0x77;
        std::copy(flags.begin(), flags.end(), p.begin() + kNoiseBand);
        WriteBytes(Read(channel + 8), p.data(), p.size());
        // Indices run from 18 to 145. The table at 0x203750 has room for 146 entries before the
        // one at 0x203998 begins, so 145 is the highest that stays inside it.
        for (uint32_t n = 0; n < 8; ++n) WriteWords(Read(channel + 16) + 4 * n, {18 + static_cast<uint32_t>(rng() % 128)});
        // Ratios are never negative, so -2.0 marks an entry that was not written; ExpectChannel
        // looks for it right after the last ratio.
        for (uint32_t n = 0; n < 8; ++n) WriteFloat(Read(channel + 12) + 4 * n, -2.0f);
    }
    void ExpectChannel(uint32_t channel, const Expected& x, const char* what) {
        const uint32_t out = Read(channel + 48), r = Read(channel + 12);
        EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(Read(channel + 8))), x.count) << what;
        for (size_t i = 0; i < x.ratios.size(); ++i) EXPECT_EQ(F(r + 4 * static_cast<uint32_t>(i)), x.ratios[i]) << what << " ratio " << i;
        EXPECT_EQ(F(r + 4 * static_cast<uint32_t>(x.ratios.size())), -2.0f) << what;
        // The assertion leaves only this helper at the first wrong position; the calling test goes
        // on.
        for (int32_t i = 0; i < kLength; ++i)
            ASSERT_EQ(F(out + 4 * static_cast<uint32_t>(i)), x.spectrum[i]) << what << " position " << i;
    }
    uint32_t cx = 0, ch[2] = {};
};

// Both ratio modes (scales at this block length, a rate between 32000 and 44100 outside
// version 1, otherwise averaged) and scale lengths above, at and below the block's; two
// channels in turn continue one noise sequence.
TEST_F(NoiseRebuildTest, SpectrumAndRatiosAsTheModel) {
    struct Case {
        uint32_t scale_length, version, rate;
        const char* what;
    };
    const Case cases[] = {
        {1024, 2, 44100, "averaged, scales at twice the length"}, {512, 2, 44100, "direct, scales at this length"},
        {256, 2, 32000, "direct by rate, scales at half the length"}, {256, 1, 32000, "averaged in version 1"},
        {1024, 2, 22050, "averaged below 32000"},
    };
    std::mt19937 rng(1023);
    const std::vector<std::vector<uint8_t>> flag_sets = {
        {1, 0, 1, 1, 1}, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {0, 0, 1, 0, 1}};
    for (const Case& c : cases) {
        WriteWords(cx + 124, {c.scale_length});
        WriteWords(cx + 68, {c.version});
        WriteWords(cx + 84, {c.rate});
        for (size_t round = 0; round < flag_sets.size(); ++round) {
            RandomChannel(rng, ch[0], flag_sets[round]);
            // The second channel takes the flag set two places further on, so the two channels
            // differ in every round; in round 0 the second has no noise band at all.
            RandomChannel(rng, ch[1], flag_sets[(round + 2) % flag_sets.size()]);
            Noise noise{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng())};
            WriteWords(cx + 1036, {noise.state});
            WriteWords(cx + 1032, {noise.previous});
            const Expected x0 = Model(ch[0], noise), x1 = Model(ch[1], noise);
            EXPECT_EQ(CallStdcall(kRebuild, {cx, ch[0], 0xE0E0E0E0}), 0u);
            EXPECT_EQ(CallStdcall(kRebuild, {cx, ch[1], 0xE0E0E0E0}), 0u);
            ExpectChannel(ch[0], x0, c.what);
            ExpectChannel(ch[1], x1, c.what);
            // Equal state words after both channels show that the guest drew as many values as the
            // model, 1024 in all.
            EXPECT_EQ(Read(cx + 1036), noise.state);
            EXPECT_EQ(Read(cx + 1032), noise.previous);
        }
    }
}

// Averaged powers: a noise band inside one scale band gets f(sf)^2, one across two the
// width-weighted mean of the two squares (bands 128..180 and 180..256 against scale
// bands ending at unit 240 = position 120, 300 = 150, 380 = 190).
TEST_F(NoiseRebuildTest, AveragedPowerOfOneAndOfTwoScaleBands) {
    WriteWords(cx + 124, {1024});
    WriteWords(cx + 68, {2});
    WriteWords(cx + 84, {44100});
    std::mt19937 rng(5);
    RandomChannel(rng, ch[0], {1, 1, 0, 0, 0});
    const std::vector<int32_t> sf{30, 31, 32, 33, 34, 35, 36, 40, 44, 45, 46, 47, 48, 49};
    for (uint32_t b = 0; b < sf.size(); ++b) WriteWords(Read(ch[0] + 4) + 4 * b, {static_cast<uint32_t>(sf[b])});
    const uint32_t counts = Read(cx + 940), lists = Read(cx + 944);
    // The arguments 128 and 7 are the q and s that Model derives for a scale length of 1024,
    // passed with the level 1 edges and band count.
    CallStdcall(kRatiosScaled, {cx, ch[0], lists + 104 * 2, lists + 104 * 1, 128, 7, Read(counts + 4)});
    // Band 6 (128..180): scale bands 8 (300..380 = 150..190) from 150 on, 7 before it.
    // Band 7 (180..256): starts in scale band 8, ends in 10.
    auto f2 = [&](int32_t x) { return ScaleFactor(x) * ScaleFactor(x); };
    const float p6 = static_cast<float>(((150 - 128) * f2(sf[7]) + (180 - 150) * f2(sf[8])) / (180 - 128));
    // Scale band 9 (190..235) lies wholly inside this noise band but has no part in the mean:
    // everything from 190 on is weighted with band 10.
    const float p7 = static_cast<float>(((190 - 180) * f2(sf[8]) + (256 - 190) * f2(sf[10])) / (256 - 180));
    EXPECT_EQ(F(Read(ch[0] + 12)), static_cast<float>(std::sqrt(double(p6) / p7)));
    EXPECT_EQ(F(Read(ch[0] + 12) + 4), 1.0f);
    // A single noise band (320..400): ratio 1.0, whatever its power.
    RandomChannel(rng, ch[0], {0, 0, 0, 1, 0});
    CallStdcall(kRatiosScaled, {cx, ch[0], lists + 104 * 2, lists + 104 * 1, 128, 7, Read(counts + 4)});
    EXPECT_EQ(F(Read(ch[0] + 12)), 1.0f);
    EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(Read(ch[0] + 8))), 1u);
}

// Direct ratios at the low end of the factor table: a scale difference of -72 reads its own
// entry, -73 and -100 are read as -71.
TEST_F(NoiseRebuildTest, DirectRatioBelowTheTableTakesEntry71) {
    WriteWords(cx + 68, {2});
    WriteWords(cx + 84, {44100});
    std::mt19937 rng(9);
    RandomChannel(rng, ch[0], {1, 1, 1, 1, 0});
    // Scales at the current length (s = 6): noise bands 6..9 read scale bands 6..9.
    const std::vector<int32_t> sf{5, 6, 7, 8, 9, 10, -20, 7, 8, 80};
    for (uint32_t b = 0; b < sf.size(); ++b) WriteWords(Read(ch[0] + 4) + 4 * b, {static_cast<uint32_t>(sf[b])});
    const uint32_t counts = Read(cx + 940), lists = Read(cx + 944);
    // The last noise band has scale 80, so scales -20, 7 and 8 give the differences -100, -73 and
    // -72.
    CallStdcall(kRatiosScaled, {cx, ch[0], lists + 104 * 2, lists + 104 * 2, 64, 6, Read(counts + 8)});
    const uint32_t r = Read(ch[0] + 12);
    const float at71 = static_cast<float>(T(kTNeg, 71) / Pow2(17)), at72 = static_cast<float>(T(kTNeg, 72) / Pow2(18));
    EXPECT_EQ(F(r + 0), at71) << "difference -100";
    EXPECT_EQ(F(r + 4), at71) << "difference -73";
    EXPECT_EQ(F(r + 8), at72) << "difference -72";
    EXPECT_EQ(F(r + 12), 1.0f);
    EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(Read(ch[0] + 8))), 4u);
}

// The work arrays hold ten noise bands: ten are rebuilt (count 10, the last ratio 1.0), an
// eleventh stops the program instead of being written past them. Current bands of eight
// positions from band 16 (position 128) on, scales at this block length (direct ratios).
TEST_F(NoiseRebuildTest, TenNoiseBandsFitAnEleventhStops) {
    WriteWords(cx + 68, {2});
    WriteWords(cx + 84, {44100});
    WriteWords(cx + 960, {16});
    // The flag array from SetUp has 32 bytes; run writes 64, so the channel is pointed at a larger
    // one.
    const uint32_t edges = AllocData(4 * 64), flags = AllocData(64);
    for (uint32_t c = 0; c < 64; ++c) WriteWords(edges + 4 * c, {8 * c});
    std::mt19937 rng(77);
    RandomChannel(rng, ch[0], {});
    WriteWords(ch[0] + 8, {flags});
    const uint32_t counts = Read(cx + 940), lists = Read(cx + 944);
    auto run = [&](uint32_t bands) {
        std::vector<uint8_t> p(64, 0);
        for (uint32_t c = 16; c < 16 + bands; ++c) p[c] = 1;
        WriteBytes(flags, p.data(), p.size());
        CallStdcall(kRatiosScaled, {cx, ch[0], edges, lists + 104 * 2, 64, 6, Read(counts + 8)});
    };
    run(10);
    EXPECT_EQ(*static_cast<uint8_t*>(GuestPtr(flags)), 10u);
    EXPECT_EQ(F(Read(ch[0] + 12) + 4 * 9), 1.0f);
    // The death test runs its statement in a child process, so the stop does not end this one, and
    // the message is matched against the child's error output.
    EXPECT_DEATH(run(11), "more than ten noise bands in one channel");
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test
