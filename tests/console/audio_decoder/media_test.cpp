// The audio decoder's overlap-table choice and spectrum reconstruction, and the
// DirectSound object's deleting-destructor thunk, over fabricated decoder and library
// records.
#include <cmath>
#include <random>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kSelectTables = 0x187910, kReconstruct = 0x187aa3, kDeleteThunk = 0x187908;
constexpr uint32_t kStepGain = 0x1f3db9, kSizeConstants = 0x203568, kOverlapScale = 0x23d298,
                   kNoiseScale = 0x263aa4;
constexpr uint32_t kUnsupported = 0x80040002;

// The decoder's step-to-gain routine stands in as a distinctive function of the step.
double Gain(int32_t step) { return std::ldexp(1.0 + step * 0.03125, step / 7) * 1.0000123; }

// Slot i in tables and records belongs to the i-th size from 2048 down to 64, and the expected
// results index both by that slot.
struct AudioTest : GuestFixture {
    uint32_t state = 0, tables[6]{}, records[6]{};
    std::vector<int32_t> gain_steps;  // every step the gain routine was asked for
    void SetUp() override {
        GuestFixture::SetUp();
        state = AllocData(1100);
        WriteFloat(kOverlapScale, 0.6953125f);
        WriteFloat(kNoiseScale, 0.013671875f * 1.1f);
        const int sizes[6] = {2048, 1024, 512, 256, 128, 64};
        for (int i = 0; i < 6; ++i) {
            // The tests compare these addresses as pointers and store nothing at them.
            tables[i] = 0x700000 + 0x10000 * i;
            WriteWords(state + 1040 + 4 * i, {tables[i]});
            records[i] = AllocData(36);
            // All 54 entries differ, so a value taken from the wrong record or the wrong entry
            // shows up: record 0 starts at 0.100421, record 1 at 0.200421.
            for (int e = 0; e < 9; ++e) WriteFloat(records[i] + 4 * e, 0.1f * (i + 1) + 0.0137f * e + 0.000421f);
            // The pointer index is size >> 7, so 64, 128, 256, 512, 1024 and 2048 land in words 0,
            // 1, 2, 4, 8 and 16, with gaps between.
            WriteWords(kSizeConstants + 4 * (sizes[i] >> 7), {records[i]});
        }
        // The argument sits above the return address, at esp + 4. The result goes back on the FPU
        // stack, and the 8 bytes added to esp pop the return address and that one argument.
        Fake(kStepGain, [this](GuestContext* c) {
            const int32_t step = guest::S32(guest::Read32(c->esp + 4));
            gain_steps.push_back(step);
            guest::FpuPush(c, Gain(step));
            c->esp += 8;
        });
    }
    float F(uint32_t a) { return ReadGuest<float>(a); }
};

// The first choice goes by the smaller of a and b, the second by the smaller of b and c. In row
// {64, 1024, 512} that is 64 (slot 5) and 512 (slot 2). The row with -64 needs a signed minimum:
// compared unsigned, 64 would win and be supported.
TEST_F(AudioTest, OverlapTablesFollowTheSmallerSizes) {
    struct Row {
        int32_t a, b, c;
        int first, second;  // window slots (2048 = 0 .. 64 = 5), -1 for unsupported
    } rows[] = {
        {2048, 256, 2048, 3, 3}, {64, 1024, 512, 5, 2}, {1024, 1024, 128, 1, 4},
        {100, 2048, 64, -1, -1}, {2048, 2048, 96, 0, -1}, {-64, 64, 64, -1, -1},
    };
    for (const Row& r : rows) {
        // Fill patterns over the ten output floats and both table pointers let the failing rows
        // prove that a word was left alone.
        for (uint32_t off = 856; off < 896; off += 4) WriteWords(state + off, {0xAAAAAAAA});
        WriteWords(state + 1064, {0xBBBBBBBB, 0xCCCCCCCC});
        WriteWords(state + 896, {uint32_t(r.a), uint32_t(r.b), uint32_t(r.c)});
        const uint32_t result = CallStdcall(kSelectTables, {state});
        EXPECT_EQ(result, r.first >= 0 && r.second >= 0 ? 0u : kUnsupported) << r.a;
        // An unsupported first size ends the call before anything is stored, even where the second
        // pair alone would do, as in {100, 2048, 64}.
        if (r.first < 0) {
            EXPECT_EQ(ReadGuest<uint32_t>(state + 856), 0xAAAAAAAAu);
            EXPECT_EQ(ReadGuest<uint32_t>(state + 1064), 0xBBBBBBBBu);
            continue;
        }
        const uint32_t r1 = records[r.first];
        EXPECT_EQ(ReadGuest<uint32_t>(state + 1064), tables[r.first]);
        const float first[5] = {F(r1), F(r1 + 4), -F(r1), F(r1 + 4), F(r1 + 32) * F(kOverlapScale)};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(F(state + 856 + 4 * i), first[i]) << r.a << " " << i;
        // When just the second size fails, the first half has already been stored and stays, while
        // the second half keeps its fill.
        if (r.second < 0) {
            EXPECT_EQ(ReadGuest<uint32_t>(state + 876), 0xAAAAAAAAu);
            EXPECT_EQ(ReadGuest<uint32_t>(state + 1068), 0xCCCCCCCCu);
            continue;
        }
        const uint32_t r2 = records[r.second], s2 = uint32_t(r.c < r.b ? r.c : r.b);
        // The second pointer is moved on by s2 floats. Row {1024, 1024, 128} has s2 = 128 and slot
        // 4, so it expects 0x740000 + 0x200.
        EXPECT_EQ(ReadGuest<uint32_t>(state + 1068), tables[r.second] + 4 * s2);
        // Entries 0 and 1 trade places compared with the first half, and the minus sign moves to
        // the second float.
        const float second[5] = {F(r2 + 4), -F(r2), F(r2 + 4), F(r2), F(r2 + 32) * F(kOverlapScale)};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(F(state + 876 + 4 * i), second[i]) << r.c << " " << i;
    }
}

// A block to reconstruct and the reference result, computed position by position.
struct Spectrum {
    bool noise = true;
    // Coded positions are first <= j < end. Flags count from band_start on; below it a flagged
    // band is still decoded from coefficients.
    int32_t count = 0, first = 0, end = 0, band_start = 0, gain_step = 0;
    float factor = 0, divisor = 0;
    // Band b covers edges[b] up to but not including edges[b + 1], so two equal edges make an
    // empty band.
    std::vector<int32_t> edges;
    std::vector<uint8_t> flags;
    // Powers, like steps below, are indexed by the running number of the noise band, not by the
    // band itself; weights go by position.
    std::vector<float> powers, weights;
    std::vector<int32_t> steps;
    // Consumed in sequence by the positions that use one, so the index falls behind j after a
    // noise band.
    std::vector<int16_t> coefficients;
    uint32_t seed = 0, previous = 0;
};

// The caller's seed and previous are advanced in place, so it can compare them with the state
// words the guest stores back.
std::vector<float> Reference(const Spectrum& s, float noise_scale, uint32_t& seed, uint32_t& previous) {
    auto noise = [&]() {
        seed = seed * 1664525u + 1013904223u;
        const int32_t x = (int32_t(seed) >> 2) + (int32_t(seed) >> 4);
        // Subtracted as unsigned because previous may be any 32-bit word and a signed difference
        // could overflow. From seed 0 and previous 0, x is 253476055 + 63369013 = 316845068, which
        // is also d.
        const int32_t d = int32_t(uint32_t(x) - previous);
        previous = uint32_t(x);
        return double(d);
    };
    // The intermediate roundings to float are part of the expected result, since outputs are
    // compared for equality; keeping these values in double could change the last bit.
    const double f1 = float(1.0 / s.divisor), scale = float(Gain(s.gain_step) * f1);
    const double ns = float(double(noise_scale) * s.factor);
    std::vector<float> out(s.count);
    size_t c = 0;
    for (int32_t j = 0; j < s.count; ++j) {
        if (!s.noise) {
            out[j] = j >= s.first && j < s.end ? float(s.coefficients[c++] * double(s.weights[j]) * scale) : 0.0f;
            continue;
        }
        // One sample is drawn per position, even where it ends up scaled to nothing, so the
        // sequence stays in step with j.
        const double d = noise();
        if (j < s.first) {
            // Positions outside the coded range borrow the weight of the nearest coded position
            // instead of their own.
            out[j] = float(d * ns * s.weights[s.first] * scale);
        } else if (j >= s.end) {
            out[j] = float(d * (scale * s.weights[s.end - 1] * ns));
        } else {
            // The band of j, and the noise bands met from the band where the band-wise
            // decisions begin.
            int band = 0, start_band = 0, m = 0;
            while (j >= s.edges[band + 1]) ++band;
            while (s.band_start >= s.edges[start_band + 1]) ++start_band;
            // The count starts at the band holding band_start, and empty noise bands count too.
            // With edges 0, 8, 8, 20, flags 0, 1, 1 and band_start 4, position 8 is in band 2 and
            // m is 1.
            for (int k = start_band; k < band; ++k) m += s.flags[k] == 1;
            if (j >= s.band_start && s.flags[band] == 1) {
                // A noise band takes its level from its own step and power; the block's gain step
                // and factor play no part, and no coefficient is consumed.
                const double level = Gain(s.steps[m]) * s.powers[m] * f1 * noise_scale;
                out[j] = float(d * s.weights[j] * level);
            } else {
                out[j] = float((s.coefficients[c++] + d * ns) * s.weights[j] * scale);
            }
        }
    }
    return out;
}

struct SpectrumTest : AudioTest {
    uint32_t block = 0, out = 0;
    void Lay(const Spectrum& s) {
        // The four spare bytes keep the allocation from being empty when the vector is.
        auto put_words = [this](const auto& v, uint32_t size) {
            const uint32_t a = AllocData(uint32_t(v.size()) * size + 4);
            WriteBytes(a, v.data(), v.size() * size);
            return a;
        };
        block = AllocData(112);
        out = AllocData(4 * s.count);
        WriteWords(state + 48, {s.noise ? 0x10u : 0u});
        WriteWords(state + 96, {uint32_t(s.count)});
        WriteWords(state + 804, {uint32_t(s.first), uint32_t(s.end)});
        WriteFloat(state + 832, s.factor);
        WriteWords(state + 836, {uint32_t(s.gain_step)});
        WriteWords(state + 852, {put_words(s.edges, 4)});
        WriteWords(state + 964, {uint32_t(s.band_start)});
        // The previous sample comes first, at +1032, and the seed follows at +1036.
        WriteWords(state + 1032, {s.previous, s.seed});
        WriteWords(block, {put_words(s.coefficients, 2)});
        WriteWords(block + 8, {put_words(s.flags, 1), put_words(s.powers, 4), put_words(s.steps, 4)});
        WriteWords(block + 96, {out});
        WriteFloat(block + 108, s.divisor);
    }
    void Check(const Spectrum& s, const char* what) {
        Lay(s);
        // Cleared here so that the list afterwards holds just this call's steps. Reference calls
        // Gain directly and adds nothing to it.
        gain_steps.clear();
        EXPECT_EQ(CallStdcall(kReconstruct, {state, block, put_weights(s)}), 0u);
        uint32_t seed = s.seed, previous = s.previous;
        const std::vector<float> expected = Reference(s, F(kNoiseScale), seed, previous);
        for (int32_t j = 0; j < s.count; ++j) ASSERT_EQ(F(out + 4 * j), expected[j]) << what << " position " << j;
        EXPECT_EQ(ReadGuest<uint32_t>(state + 1036), seed) << what;
        EXPECT_EQ(ReadGuest<uint32_t>(state + 1032), previous) << what;
    }
    uint32_t put_weights(const Spectrum& s) {
        const uint32_t a = AllocData(4 * s.count);
        WriteBytes(a, s.weights.data(), 4 * s.count);
        return a;
    }
};

Spectrum RandomSpectrum(std::mt19937& rng, bool noise) {
    Spectrum s;
    s.noise = noise;
    s.count = 64 + int(rng() % 200);
    s.first = int(rng() % 20);
    // Gives end between first + 1 and count - 1, so there is at least one coded position and one
    // beyond the range.
    s.end = s.first + 1 + int(rng() % (s.count - s.first - 1));
    // May equal end, in which case no coded position gets a band-wise decision.
    s.band_start = s.first + int(rng() % (s.end - s.first + 1));
    // The bands begin at the first coded position; empty bands only after the band-wise
    // decisions begin.
    s.edges = {s.first};
    // While the last edge is at or below band_start the next is 1 to 12 further on; past it the
    // step is 0 to 11, which permits empty bands.
    while (s.edges.back() < s.count)
        s.edges.push_back(s.edges.back() + int(rng() % 12) + (s.edges.back() <= s.band_start ? 1 : 0));
    s.edges.push_back(s.count + 1000);
    const int bands = int(s.edges.size());
    for (int b = 0; b < bands; ++b) {
        // About a third are noise bands; the others get 0 or 2, so that a nonzero flag other than
        // 1 must count as coded.
        s.flags.push_back(rng() % 3 == 0 ? 1 : uint8_t(rng() % 2 * 2));
        s.powers.push_back(float(rng() % 10000) / 77.0f);
        s.steps.push_back(int32_t(rng() % 60) - 20);
    }
    std::uniform_real_distribution<float> w(-2.0f, 3.0f);
    for (int j = 0; j < s.count; ++j) s.weights.push_back(w(rng));
    // As many coefficients as positions, which is enough for any coded range.
    for (int j = 0; j < s.count; ++j) s.coefficients.push_back(int16_t(rng()));
    s.gain_step = int32_t(rng() % 40) - 10;
    s.factor = w(rng);
    s.divisor = 1.0f + float(rng() % 1000) / 3.0f;
    s.seed = rng();
    s.previous = rng();
    return s;
}

TEST_F(SpectrumTest, RandomBlocksMatchTheReference) {
    std::mt19937 rng(0x5EC7);
    for (int i = 0; i < 300; ++i) Check(RandomSpectrum(rng, i % 4 != 0), "random");
}

TEST_F(SpectrumTest, EdgeShapes) {
    std::mt19937 rng(0xBA2D);
    // first = 0 and the band-wise decisions at end: coded coefficient plus noise below
    // end, pure noise above.
    Spectrum s = RandomSpectrum(rng, true);
    s.first = 0;
    s.band_start = s.end;
    Check(s, "first 0");
    // A noise band without positions still takes its power and gain step: band 1 is
    // empty, bands 1 and 2 are noise bands, so band 2 uses the second step.
    s = RandomSpectrum(rng, true);
    s.edges = {0, 8, 8, 20, 40, 1000};
    s.flags = {0, 1, 1, 0, 0};
    s.first = 2;
    s.band_start = 4;
    s.end = 30;
    // Random spectra have at least 64 positions, so shortening count leaves the weights and
    // coefficients long enough.
    s.count = 48;
    Check(s, "empty noise band");
    EXPECT_EQ(gain_steps, (std::vector<int32_t>{s.gain_step, s.steps[0], s.steps[1]}));
    // A one-position band just before the band-wise decisions begin: the coded part moves
    // its band on at the position of the band's edge itself, so the noise band it precedes
    // takes the first step and the band before is not counted as a noise band.
    s.edges = {0, 4, 5, 20, 1000};
    s.flags = {0, 1, 1, 0};
    s.first = 0;
    // Position 5 lies in band 2, so counting starts there. Band 1, flagged but holding just
    // position 4, is below band_start and uses a coefficient.
    s.band_start = 5;
    s.end = 30;
    s.count = 40;
    Check(s, "one-position band before the band-wise decisions");
    EXPECT_EQ(gain_steps, (std::vector<int32_t>{s.gain_step, s.steps[0]}));
    // The previous sample equal to the generator's next output gives a zero sample.
    s.first = 0;
    s.band_start = s.end = 0 + 1;
    uint32_t next = s.seed * 1664525u + 1013904223u;
    // Repeats the generator's own step, so the first difference is exactly 0 and position 0 shows
    // the bare coefficient times weight and scale.
    s.previous = uint32_t((int32_t(next) >> 2) + (int32_t(next) >> 4));
    s.weights[0] = 1.5f;
    Lay(s);
    CallStdcall(kReconstruct, {state, block, put_weights(s)});
    EXPECT_EQ(F(out), float((s.coefficients[0] + 0.0) * 1.5 * float(Gain(s.gain_step) * float(1.0 / s.divisor))));
}

// A negative end (with first at it): the positions from end up to N are all written,
// below the spectral values' address too, and each draws its noise sample.
TEST_F(SpectrumTest, NegativeEndFillsFromEnd) {
    std::mt19937 rng(0xE2D);
    for (bool noise : {false, true}) {
        Spectrum s = RandomSpectrum(rng, noise);
        s.count = 4;
        s.first = s.end = s.band_start = -3;
        s.weights.resize(4);
        Lay(s);
        out = AllocData(64) + 16;  // room for the positions below 0
        // Lay has already stored its own buffer here, so the replacement must come after it.
        WriteWords(block + 96, {out});
        const uint32_t weights = AllocData(32) + 16;  // w[end - 1] lies 16 bytes below w[0]
        WriteFloat(weights - 16, 0.6875f);
        WriteBytes(weights, s.weights.data(), 16);
        for (int32_t j = -4; j < 0; ++j) WriteWords(out + 4 * uint32_t(j), {0x5A5A5A5A});
        EXPECT_EQ(CallStdcall(kReconstruct, {state, block, weights}), 0u);
        uint32_t seed = s.seed, previous = s.previous;
        // Position -4 is just below end and must keep its fill.
        EXPECT_EQ(ReadGuest<uint32_t>(out - 16), 0x5A5A5A5Au) << noise;
        const double scale = float(Gain(s.gain_step) * float(1.0 / s.divisor));
        const double ns = float(double(F(kNoiseScale)) * s.factor);
        // Seven positions, all at or past end, so with noise each uses the weight at end - 1 and
        // the seed advances seven times.
        for (int32_t j = -3; j < 4; ++j) {
            float expected = 0.0f;
            if (noise) {
                seed = seed * 1664525u + 1013904223u;
                const int32_t x = (int32_t(seed) >> 2) + (int32_t(seed) >> 4);
                const double d = int32_t(uint32_t(x) - previous);
                previous = uint32_t(x);
                expected = float(d * (scale * 0.6875 * ns));
            }
            EXPECT_EQ(F(out + 4 * uint32_t(j)), expected) << noise << " position " << j;
        }
        EXPECT_EQ(ReadGuest<uint32_t>(state + 1036), noise ? seed : s.seed) << noise;
    }
}

struct ThunkTest : GuestFixture {};

TEST_F(ThunkTest, DestroysAndFreesOnlyOnBitZero) {
    for (uint32_t flags : {0u, 1u, 0xFFFFFFFEu, 0x80000003u}) {
        const uint32_t object = AllocData(32), total = 0x1EE0FC;
        std::vector<uint32_t> destroyed, freed;
        // The returned 0x7777, like 0x8888 below, is there to differ from the object's address, so
        // a callee's leftover result cannot pass for the thunk's own.
        Fake(0x1e6d75, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
                 destroyed.push_back(c->ecx);
                 return 0x7777u;
             }));
        Fake(0x1e5b88, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                 freed.push_back(ReadGuest<uint32_t>(a[0]));
                 WriteWords(a[0], {0});
                 WriteWords(total, {0});
                 return 0x8888u;
             }));
        // The thunk gets a pointer 8 bytes into the object and has to step back to its start, both
        // for the destructor and for its result.
        EXPECT_EQ(CallThiscall(kDeleteThunk, object + 8, {flags}), object) << flags;
        EXPECT_EQ(destroyed, std::vector<uint32_t>{object}) << flags;
        EXPECT_EQ(freed, (flags & 1) ? std::vector<uint32_t>{object} : std::vector<uint32_t>{}) << flags;
    }
}

}  // namespace
