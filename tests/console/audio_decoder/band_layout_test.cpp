// The band edge lists and the noise set-up called on contexts laid out here, at the
// boundaries the rules name: a position equal to N, an edge equal to the block length,
// repeated edges, an edge equal to the cut-off position, the thresholds of every rate
// class and the noise arrays' allocation. A rate of 16384 keeps K7 / rate exact, so that
// the positions below are the rules' own numbers.
#include <cmath>
#include <vector>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"

namespace codec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kBandTablesBuild = 0x1f3239, kNoiseSetup = 0x1f8ae7;
constexpr uint32_t kFill = 0xEEEEEEEEu;

class BandLayoutTest : public CodecFixture {
protected:
    // A context with the fields the two routines read; band lists and counts full of kFill.
    void Context(uint32_t version, uint32_t rate, uint32_t n, uint32_t levels, uint32_t channels = 2) {
        cx = AllocData(1072);
        counts = AllocData(4 * levels);
        lists = AllocData(104 * levels + 4);
        for (uint32_t i = 0; i < 26 * levels + 1; ++i) WriteWords(lists + 4 * i, {kFill});
        for (uint32_t k = 0; k < levels; ++k) WriteWords(counts + 4 * k, {kFill});
        WriteWords(cx + 68, {version});
        WriteWords(cx + 84, {rate});
        WriteBytes(cx + 88, &channels, 2);
        WriteWords(cx + 144, {levels});
        WriteWords(cx + 792, {2 * n, n});
        WriteWords(cx + 940, {counts, lists});
        WriteWords(cx + 968, {1});
        WriteWords(cx + 848, {25});  // the band count the band tables' build leaves before the noise set-up
    }
    // The 25 critical frequencies and the word after them.
    void Critical(const std::vector<uint16_t>& crit, uint16_t after) {
        ASSERT_EQ(crit.size(), 25u);
        WriteBytes(kCritical, crit.data(), 50);
        WriteBytes(kCritical + 50, &after, 2);
    }
    std::vector<uint32_t> List(uint32_t k, uint32_t words) { return ReadWords(lists + 104 * k, words); }
    uint32_t cx = 0, counts = 0, lists = 0;
};

// The crit values below the ones that matter, ascending, then fillers up to 25 entries.
std::vector<uint16_t> CriticalOf(std::vector<uint16_t> head) {
    while (head.size() < 25) head.push_back(static_cast<uint16_t>(head.back() + 500));
    return head;
}

// Version 1 (16384 Hz, N = 512): pos = trunc(crit x 1024 x 1.03125 / 16384 + K8).
// 7940 gives exactly N and does not end the list; 8000 gives 516 and ends it with N.
// Without a position above N all 25 edges stay and the word after the table is not read.
TEST_F(BandLayoutTest, VersionOneListEndsAtTheFirstPositionAboveN) {
    Context(1, 16384, 512, 1);
    Critical(CriticalOf({100, 300, 700, 1500, 3000, 7940, 8000}), 60000);
    CallStdcall(kBandTablesBuild, {cx});
    EXPECT_EQ(List(0, 9), (std::vector<uint32_t>{0, 6, 19, 45, 97, 193, 512, 512, kFill}));
    EXPECT_EQ(Read(counts), 7u);
    EXPECT_EQ(Read(cx + 848), 7u);
    EXPECT_EQ(Read(cx + 852), lists);

    Context(1, 16384, 512, 1);
    std::vector<uint16_t> low;
    for (int i = 0; i < 25; ++i) low.push_back(static_cast<uint16_t>(100 + 200 * i));  // up to 4900: pos 316
    Critical(low, 60000);
    CallStdcall(kBandTablesBuild, {cx});
    EXPECT_EQ(Read(counts), 25u);
    EXPECT_EQ(Read(lists + 4 * 25), static_cast<uint32_t>(4900 * 33 / 512.0 + 0.4375));
    EXPECT_EQ(Read(lists + 4 * 26), kFill);
}

// ratio = K7 / rate is not rounded to f32: at 8137 Hz crit 798 gives trunc(f32(102.99...)) = 103,
// where a rounded ratio would give 104.
TEST_F(BandLayoutTest, RatioKeepsItsPrecision) {
    Context(1, 8137, 512, 1);
    Critical(CriticalOf({798}), 60000);
    CallStdcall(kBandTablesBuild, {cx});
    EXPECT_EQ(Read(lists + 4), static_cast<uint32_t>(std::trunc(static_cast<float>(798 * 1024 * (1.03125 / 8137) + 0.4375))));
    EXPECT_EQ(Read(lists + 4), 103u);
}

// Version 2 computed lists (no fixed list below 22050 Hz), N = 512, two block sizes:
// p = 4 trunc((crit x ratio x U + K9) x K10). 100 and 110 give the same edge, which is
// kept once; 8200 gives exactly the block length (512 for U = 1024, 256 for U = 512),
// which does not stop the list, so 8400's edge is appended and replaced by the block
// length: a last band of width 0.
TEST_F(BandLayoutTest, ComputedListKeepsAnEdgeEqualToTheBlockLengthAndDropsRepeats) {
    Context(2, 16384, 512, 2);
    Critical(CriticalOf({100, 110, 300, 700, 1500, 3000, 8200, 8400}), 60000);
    CallStdcall(kBandTablesBuild, {cx});
    EXPECT_EQ(List(0, 9), (std::vector<uint32_t>{0, 4, 16, 44, 92, 184, 512, 512, kFill}));
    EXPECT_EQ(Read(counts), 7u);
    EXPECT_EQ(List(1, 8), (std::vector<uint32_t>{0, 8, 20, 44, 92, 256, 256, kFill}));
    EXPECT_EQ(Read(counts + 4), 6u);
    EXPECT_EQ(Read(cx + 848), 7u);
    EXPECT_EQ(Read(cx + 852), lists);

    // Every crit stays below the block length: the 25th edge is replaced by it, and the
    // word after the table is not read.
    Context(2, 16384, 512, 1);
    std::vector<uint16_t> low;
    for (int i = 0; i < 25; ++i) low.push_back(static_cast<uint16_t>(100 + 80 * i));
    Critical(low, 60000);
    CallStdcall(kBandTablesBuild, {cx});
    EXPECT_EQ(Read(counts), 25u);
    EXPECT_EQ(Read(lists + 4 * 25), 512u);
    EXPECT_EQ(Read(lists + 4 * 26), kFill);
}

// The noise cut-off at each threshold of each rate class, both sides where a side
// changes the outcome. Version 2 takes the class of the highest threshold the rate
// reaches, version 1 only the exact rates.
TEST_F(BandLayoutTest, NoiseThresholdsOfEveryRateClass) {
    const float a1 = 0.71f, a2 = 0.83f, a3 = 1.9f, a4 = 1.1f, a5 = 0.62f, a6 = 0.57f, a7 = 0.66f, a8 = 0.93f,
                a9 = 0.27f, a10 = 1.35f, a11 = 0.39f, a12 = 1.61f, k8 = 0.4375f, off = 0.0f;
    auto below = [](float v) { return std::nextafter(v, 0.0f); };
    auto above = [](float v) { return std::nextafter(v, 10.0f); };
    struct Row {
        uint32_t version, rate;
        float b0, b1, factor;  // factor 0: noise off
        uint32_t flag968;
    } rows[] = {
        {2, 44100, 1.0f, a1, off, 1},        {2, 44100, 1.0f, below(a1), a2, 1},
        {2, 22050, 1.0f, a3, off, 1},        {2, 22050, 1.0f, a4, a5, 1},
        {2, 22050, 1.0f, below(a4), a6, 1},  {2, 44099, 1.0f, a4, a5, 1},
        {2, 16000, k8, 1.0f, a7, 1},         {2, 16000, above(k8), 1.0f, k8, 3},
        {2, 11025, a8, 1.0f, a5, 3},         {2, 11025, below(a8), 1.0f, a5, 1},
        {2, 8000, a9, 1.0f, k8, 1},          {2, 8000, above(a9), 1.0f, a11, 1},
        {2, 8000, a10, 1.0f, a11, 1},        {2, 8000, above(a10), 1.0f, off, 1},
        {2, 7999, a12, 1.0f, a10, 1},        {2, 7999, below(a12), 1.0f, a6, 1},
        {2, 7999, a6, 1.0f, a6, 1},          {2, 7999, below(a6), 1.0f, k8, 1},
        {1, 22050, 1.0f, a4, a5, 1},         {1, 32000, a12, 1.0f, a10, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.version << " " << r.rate << " " << r.b0 << " " << r.b1);
        Context(r.version, r.rate, 512, 1);
        WriteFloat(cx + 52, r.b0);
        WriteFloat(cx + 56, r.b1);
        WriteWords(counts, {3});
        WriteWords(lists, {0, 100, 30000, 30001});
        WriteWords(cx + 848, {3});
        const uint16_t crit[25] = {100, 30000, 30001, 30002, 30003, 30004, 30005, 30006, 30007, 30008, 30009, 30010,
                                   30011, 30012, 30013, 30014, 30015, 30016, 30017, 30018, 30019, 30020, 30021, 30022,
                                   30023};
        WriteBytes(kCritical, crit, sizeof crit);
        EXPECT_EQ(CallStdcall(kNoiseSetup, {cx}), 0u);
        const double hf = r.rate * static_cast<double>(k8);
        const float cut = static_cast<float>(r.factor == off ? hf : hf * r.factor);
        EXPECT_EQ(F(cx + 956), cut);
        EXPECT_EQ(Read(cx + 48), r.factor == off ? 0u : 1u);
        EXPECT_EQ(Read(cx + 968), r.flag968);
        if (r.factor != off) EXPECT_EQ(Read(cx + 960), 1u);  // the band above 100, in either version
    }
}

// HF is kept unrounded between its stores: at 11259378 Hz rate x K8 needs more than 24 bits, and the
// cut-off stored after the 44100 class's factor is the single rounding of the whole product
// (4088561.5), not that of the rounded first product times the factor (4088561.75).
TEST_F(BandLayoutTest, NoiseCutOffIsRoundedOnlyWhereStored) {
    const uint32_t rate = 11259378;
    Context(2, rate, 512, 1);
    WriteFloat(cx + 52, 1.0f);
    WriteFloat(cx + 56, 0.5f);  // below A1: HF x A2
    WriteWords(counts, {3});
    WriteWords(lists, {0, 100, 30000, 30001});
    EXPECT_EQ(CallStdcall(kNoiseSetup, {cx}), 0u);
    EXPECT_EQ(Read(cx + 48), 1u);
    EXPECT_EQ(F(cx + 956), static_cast<float>(rate * 0.4375 * static_cast<double>(0.83f)));
    EXPECT_EQ(F(cx + 956), 4088561.5f);

    // The high-band start reads HF x A7 unrounded: at 16001 Hz with this A7,
    // 1024 x ratio x HF + K8 rounds to 287.999969 (p = 287, so edge 288 lies above it);
    // from HF rounded to f32 it would be 288 and no edge of the list would.
    WriteFloat(0x2557fc, 0x1.3eaf18p-1f);
    Context(2, 16001, 512, 1);
    WriteFloat(cx + 52, 0.25f);  // B0 below K8: HF x A7
    WriteWords(counts, {3});
    WriteWords(lists, {0, 100, 288, 30001});
    EXPECT_EQ(CallStdcall(kNoiseSetup, {cx}), 0u);
    EXPECT_EQ(Read(Read(cx + 972)), 1u);
}

// The first noise band is the first whose edge (version 2) or critical frequency
// (version 1) lies above the cut-off position; one equal to it does not count, and with
// none above, version 2 takes the last band and version 1 turns noise off.
TEST_F(BandLayoutTest, FirstNoiseBandIsTheFirstAboveTheCutOff) {
    // 16384 Hz, class 16000, B0 at K8: HF = 16384 x K8 x A7.
    const double hf = 16384 * 0.4375 * static_cast<double>(0.66f);
    Context(2, 16384, 512, 2);
    WriteFloat(cx + 52, 0.4375f);
    const uint32_t p0 = static_cast<uint32_t>(std::trunc(static_cast<float>(1024 * (1.03125 / 16384) * hf + 0.4375)));
    WriteWords(counts, {5, 3});
    WriteWords(lists, {0, p0 - 1, p0, p0 + 1, p0 + 2, p0 + 3});
    WriteWords(lists + 104, {0, 1, 2, 3});  // all below the cut-off of U = 512
    EXPECT_EQ(CallStdcall(kNoiseSetup, {cx}), 0u);
    EXPECT_EQ(Read(cx + 48), 1u);
    EXPECT_EQ(ReadWords(Read(cx + 972), 2), (std::vector<uint32_t>{2, 2}));
    EXPECT_EQ(Read(cx + 960), 2u);

    // Version 1 at 16000 Hz: HF = 16000 x K8 x A7 = 4620 (truncated); crit 4620 is not
    // above it, 4621 is.
    const float hf1 = static_cast<float>(16000 * 0.4375 * static_cast<double>(0.66f));
    const uint16_t cut = static_cast<uint16_t>(std::trunc(hf1));
    for (uint32_t count : {10u, 4u}) {
        SCOPED_TRACE(count);
        Context(1, 16000, 512, 1);
        WriteFloat(cx + 52, 0.4375f);
        WriteWords(counts, {count});
        Critical(CriticalOf({100, 1000, 3000, cut, static_cast<uint16_t>(cut + 1)}), 60000);
        EXPECT_EQ(CallStdcall(kNoiseSetup, {cx}), 0u);
        EXPECT_EQ(Read(cx + 48), count == 10 ? 1u : 0u);
        if (count == 10) EXPECT_EQ(Read(Read(cx + 972)), 4u);
        if (count == 10) EXPECT_EQ(Read(cx + 960), 4u);
    }
}

// The five noise arrays are allocated in their order with their sizes (levels words,
// channels x bands bytes, three times channels x bands words); a failure returns
// E_OUTOFMEMORY at once, keeping the arrays already made.
TEST_F(BandLayoutTest, NoiseArraysAreAllocatedInOrderAndAFailureStops) {
    const uint32_t fields[] = {972, 976, 984, 988, 980};
    for (int fail_at = -1; fail_at < 5; ++fail_at) {
        SCOPED_TRACE(fail_at);
        std::vector<uint32_t> sizes;
        Fake(kMalloc, Cdecl(1, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            sizes.push_back(a[0]);
            if (static_cast<int>(sizes.size()) - 1 == fail_at) return 0;
            return AllocData(a[0]);
        }));
        Context(2, 7999, 512, 3);
        WriteFloat(cx + 52, 0.1f);
        WriteWords(cx + 848, {7});
        for (uint32_t k = 0; k < 3; ++k) WriteWords(counts + 4 * k, {2});
        for (uint32_t f : fields) WriteWords(cx + f, {0xF1E1D000 + f});
        EXPECT_EQ(CallStdcall(kNoiseSetup, {cx}), fail_at < 0 ? 0u : kEOutOfMemory);
        const std::vector<uint32_t> all{12, 14, 56, 56, 56};
        const size_t made = fail_at < 0 ? 5 : static_cast<size_t>(fail_at) + 1;
        EXPECT_EQ(sizes, std::vector<uint32_t>(all.begin(), all.begin() + static_cast<long>(made)));
        for (int i = 0; i < 5; ++i) {
            const uint32_t v = Read(cx + fields[i]);
            if (fail_at < 0 || i < fail_at) {
                EXPECT_NE(v, 0u) << i;
                EXPECT_NE(v, 0xF1E1D000 + fields[i]) << i;
            } else {
                EXPECT_EQ(v, i == fail_at ? 0u : 0xF1E1D000 + fields[i]) << i;
            }
        }
    }
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test
