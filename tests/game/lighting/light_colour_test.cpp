// The light colour routine and the effects: the effect chosen by mode and byte, the base
// colour and the brightness clamp; the two pulses, the palette effects and the byte-table
// scale against their formulas evaluated here at the routines' rounding points on seeded
// random inputs; the clamped ratio's edge cases and its assertion.
#include "light_records_fixture.h"
#include "light_records_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {

using LightColourTest = LightRecordsFixture;

// ---------------------------------------------------------------------------
// light_actor_colour_get

class ColourGetTest : public LightRecordsFixture {
protected:
    // Prepares one light and ten effects that only record. Each fake logs its own table index and
    // what it sees at entry, so the tests can tell which entry the colour routine called, with
    // what arguments, and what it had already written by then.
    void SetUp() override {
        LightRecordsFixture::SetUp();
        light = MakeLight();
        // These two bytes come back as the second and third arguments of the colour conversion.
        // They differ, so a routine that swapped them would fail.
        WriteGuestU8(light.actor + 1003, 0x3C);
        WriteGuestU8(light.actor + 1004, 0xA5);
        brightness = AllocData(16);
        colour = AllocData(32);
        // `e` is captured by value because the fakes run long after the loop has ended; a
        // reference would dangle. `this` stays valid for as long as the test does.
        for (uint32_t e = 0; e < 10; ++e)
            WriteGuestU32(kEffectTable + 4 * e, FakeAt([this, e](GuestContext* c) {
                              ran.push_back(e);
                              // At entry esp points at the return address, so word 0 is that
                              // address and words 1 to 3 are the actor, the brightness pointer and
                              // the colour pointer.
                              effect_args = {ReadGuestU32(c->esp), ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                                             ReadGuestU32(c->esp + 12)};
                              // Reading the colour from inside the effect is what proves the
                              // order: a base colour written only after the effect would not be
                              // here yet.
                              colour_seen = F32At(colour);
                              if (set_brightness) WriteFloat(brightness, effect_brightness);
                              // eax and ecx come back as junk, so a caller that expected either to
                              // survive the effect would go wrong visibly.
                              c->eax = 0xEFFEC700;
                              c->ecx = 0xEFFECC00;
                              // Pops the return address alone; the three arguments stay on the
                              // stack for the caller to remove.
                              c->esp += 4;
                          }));
    }
    // The brightness and the colour are updated in place through their addresses, so a test must
    // set both before the call if it depends on their old contents.
    void Run(uint32_t mode) { CallStdcall(kColourGet, {mode, light.actor, brightness, colour}); }
    Light light{};
    uint32_t brightness = 0, colour = 0;
    std::vector<uint32_t> ran, effect_args;
    float colour_seen = 0, effect_brightness = 0;
    // While this is false the fakes leave the brightness alone, so what the caller put in reaches
    // the final clamp.
    bool set_brightness = false;
};

// With mode 0 the effect byte is ignored and entry 1 runs, even for byte 12, which lies outside
// the table. With a nonzero mode the byte is the index, and 10 or more runs nothing. Mode 0x100
// with byte 4 runs entry 4, so the mode is tested beyond its low byte.
TEST_F(ColourGetTest, TheModeAndTheEffectByteChooseTheEffect) {
    struct Row {
        uint32_t mode, effect;
        int ran;  // -1: none
    } rows[] = {{1, 0, 0}, {1, 1, 1}, {1, 6, 6}, {1, 9, 9}, {1, 10, -1}, {1, 255, -1},
                {0, 7, 1}, {0, 12, 1}, {0, 0, 1}, {0x100, 4, 4}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.effect);
        ran.clear();
        switch_calls.clear();
        WriteGuestU8(light.actor + 1000, r.effect);
        WriteFloat(brightness, 0.5f);
        // The first four words must all be replaced by the base colour; the last four are guards
        // just past its 16 bytes.
        WriteWords(colour, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xC0104, 0xC0105, 0xC0106, 0xC0107});
        Run(r.mode);
        EXPECT_EQ(ReadWords(colour + 16, 4), (std::vector<uint32_t>{0xC0104, 0xC0105, 0xC0106, 0xC0107}));
        // The base colour at full value, its fourth value 0.0, copied before the effect runs.
        ASSERT_EQ(switch_calls.size(), 1u);
        // Argument 3 is the constant 255, the full value, so the base colour does not depend on
        // the brightness of 0.5 set above.
        EXPECT_EQ(switch_calls[0].args[1], 0x3Cu);
        EXPECT_EQ(switch_calls[0].args[2], 0xA5u);
        EXPECT_EQ(switch_calls[0].args[3], 255u);
        // The return address must lie inside the colour routine, which shows that the call came
        // from there and not from a nested routine.
        EXPECT_GT(switch_calls[0].return_address, kColourGet);
        EXPECT_LT(switch_calls[0].return_address, 0x14a6a4u);
        // Compared as bits, so the fourth value has to be +0.0; a -0.0 would fail.
        EXPECT_EQ(ReadWords(colour, 4), (std::vector<uint32_t>{Bits(SwitchR(0x3C, 0xA5, 255)),
                                                             Bits(SwitchG(0x3C, 0xA5, 255)),
                                                             Bits(SwitchB(0x3C, 0xA5, 255)), 0}));
        // An effect byte outside the table still gets the base colour checked above; only the
        // effect call is left out.
        if (r.ran < 0) {
            EXPECT_TRUE(ran.empty());
            continue;
        }
        // Comparing the whole list also fails if a second effect ran after the right one.
        ASSERT_EQ(ran, (std::vector<uint32_t>{static_cast<uint32_t>(r.ran)}));
        EXPECT_GT(effect_args[0], kColourGet);
        EXPECT_LT(effect_args[0], 0x14a6a4u);
        EXPECT_EQ(effect_args[1], light.actor);
        EXPECT_EQ(effect_args[2], brightness);
        EXPECT_EQ(effect_args[3], colour);
        EXPECT_EQ(colour_seen, SwitchR(0x3C, 0xA5, 255));
        EXPECT_EQ(F32At(brightness), 0.5f);
    }
}

// The clamp works on what the effect leaves, not on what the caller passed in. The neighbours one
// float inside each bound must come through unchanged. NaN ends at the upper bound, as it does
// when both "less than" tests fail and the last choice is taken.
TEST_F(ColourGetTest, TheBrightnessEndsBetweenTheBounds) {
    const float k0 = F32At(kK0), k1 = F32At(kK1);
    const struct {
        float after_effect, want;
    } rows[] = {{0.01f, k0},
                {k0, k0},
                {std::nextafter(k0, 1.0f), std::nextafter(k0, 1.0f)},
                {0.5f, 0.5f},
                {std::nextafter(k1, 0.0f), std::nextafter(k1, 0.0f)},
                {k1, k1},
                {3.0f, k1},
                {kNan, k1},
                {-std::numeric_limits<float>::infinity(), k0},
                {-0.0f, k0}};
    // Entry 3 is a recording fake; with `set_brightness` on it writes the row's value just before
    // the clamp.
    WriteGuestU8(light.actor + 1000, 3);
    set_brightness = true;
    for (const auto& r : rows) {
        effect_brightness = r.after_effect;
        Run(1);
        EXPECT_EQ(ReadGuestU32(brightness), Bits(r.want)) << r.after_effect;
    }
}

// ---------------------------------------------------------------------------
// The pulses

TEST_F(LightColourTest, PulsesFollowTheirFormulas) {
    // Both pulses multiply the brightness by a sine of the phase, scaled and offset. They differ
    // in their constants and in how the phase becomes an integer: x = 3.5 rounds to 4 and reads
    // table entry 1, but truncates to 3 and reads entry 0.
    const Light l = MakeLight();
    const uint32_t brightness = AllocData(16);
    for (int i = 0; i < 3000; ++i) {
        const float t = i == 0 ? 0.0f : Uniform(-60.0f, 250.0f), b = Uniform(-0.5f, 2.0f);
        // Every fifth pass forces the divisor byte to 0, which random bytes would seldom give.
        const uint32_t n = i % 5 == 0 ? 0 : Byte(), m = Byte();
        SetTime(l, t);
        WriteGuestU8(l.actor + 1006, n);
        WriteGuestU8(l.actor + 1007, m);
        // A zero byte counts as a divisor of 1, so no division by zero takes place.
        const double d = n == 0 ? 1.0 : n;
        const double x = double(t) * D(kPulseRate) / d + 256.0 * m;
        auto pulse = [&](uint32_t k, uint32_t scale, uint32_t offset) {
            // Four phase units share a table entry and 65536 units wrap around its 16384 entries.
            // The byte m therefore shifts by 1/256 of the table: m = 64 adds 16384 units, or 4096
            // entries. A phase of -4 becomes 0xFFFFFFFC and, once masked, reads the last entry,
            // 0x3fff.
            const double s = D(kSineTable + 4 * ((k >> 2) & 0x3fff));
            // The whole product is formed in double and rounded to f32 once; rounding the sine
            // term first could change the last bit and fail the comparison.
            return Bits(float((s * D(scale) + D(offset)) * b));
        };
        WriteFloat(brightness, b);
        // The colour argument is a junk address because a pulse changes the brightness alone.
        RunEffect(kPulseRounded, l.actor, brightness, 0xBAD0C010);
        ASSERT_EQ(ReadGuestU32(brightness),
                  pulse(static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(float(x)))), kRoundedScale, kRoundedOffset))
            << i;
        // The first pulse overwrote the brightness in place, so the start value has to be put back
        // before the second.
        WriteFloat(brightness, b);
        ftol_returns.clear();
        RunEffect(kPulseTruncated, l.actor, brightness, 0xBAD0C010);
        ASSERT_EQ(ReadGuestU32(brightness),
                  pulse(static_cast<uint32_t>(static_cast<int64_t>(std::trunc(x))), kTruncatedScale, kTruncatedOffset))
            << i;
        // The truncating pulse must convert exactly once through the logged conversion routine,
        // called from inside its own code.
        ASSERT_EQ(ftol_returns.size(), 1u);
        ASSERT_GT(ftol_returns[0], kPulseTruncated);
        ASSERT_LT(ftol_returns[0], 0x14a4a7u);
    }
}

// ---------------------------------------------------------------------------
// value_scale_by_byte_table: entry i is i/64 - 0.5, so 62 is the threshold 0.46875.

TEST_F(LightColourTest, ByteTableScale) {
    const uint32_t value = AllocData(16);
    // Entry 200 is replaced by NaN to show which way the threshold test goes when the comparison
    // is unordered.
    WriteFloat(kByteTable + 4 * 200, kNan);
    const struct {
        uint32_t index;
        float value, want;
    } rows[] = {
        {61, 3.0f, 0.0f},                        // below: zero
        {0x1234 + 61 - 0x34, kNan, 0.0f},         // only the low byte: entry 61, and a NaN value is zeroed
        {62, 3.0f, 0.46875f * 3.0f},             // at the threshold: multiplied
        {0xFFFFFF00 + 250, -2.5f, float((250 / 64.0 - 0.5) * -2.5)},
        {200, 1.0f, kNan},                        // a NaN entry multiplies
    };
    // A row whose result is NaN is checked only for being NaN, since its sign and payload are not
    // part of the expectation. The other rows compare bits, so a zeroed value must be +0.0.
    for (const auto& r : rows) {
        WriteFloat(value, r.value);
        CallCdecl(kByteTableScale, {r.index, value});
        if (std::isnan(r.want))
            EXPECT_TRUE(std::isnan(F32At(value)));
        else
            EXPECT_EQ(ReadGuestU32(value), Bits(r.want)) << r.index;
    }
}

// ---------------------------------------------------------------------------
// The palette effects

class PaletteEffectTest : public LightRecordsFixture {
protected:
    // Builds the chain the ratio follows: the actor's word +36 leads to the class, whose word
    // +1240 leads to the default object. The word at +1244 must be nonzero, or the ratio raises
    // its assertion.
    void SetUp() override {
        LightRecordsFixture::SetUp();
        light = MakeLight();
        brightness = AllocData(16);
        colour = AllocData(16);
        // The ratio's class and default object.
        klass = AllocData(1300);
        defaults = AllocData(600);
        WriteGuestU32(light.actor + 36, klass);
        WriteGuestU32(klass + 1240, defaults);
        WriteGuestU32(klass + 1244, 1);
        // The palette holds 300 entries so that an unmasked index above 255 still reads known
        // data. The top byte 0x5A belongs to no colour component and would show up if it leaked
        // into one. Entry 0 comes out black, because its multiplier is 0.
        for (uint32_t i = 0; i < 300; ++i)
            WriteGuestU32(light.palette + 4 * i, ((i * 0x9E3779B1u) & 0x00FFFFFF) | 0x5A000000u);
    }
    // The brightness weighted by the entry's bytes; the colour the entry's unit vector.
    void ExpectEntry(uint32_t index, float b, bool zero_below) {
        const uint32_t e = ReadGuestU32(light.palette + 4 * index);
        const double r = (e >> 16) & 0xFF, g = (e >> 8) & 0xFF, bl = e & 0xFF;
        // Exactly one normalisation is expected, so both logs must be cleared before the effect
        // runs; `RunTime` and the ratio test's `run` do that.
        ASSERT_EQ(normalise_calls.size(), 1u);
        ASSERT_EQ(normalise_calls[0].args[1], colour);
        ASSERT_EQ(normalise_calls[0].args[2], zero_below ? 1u : 0u);
        // The components go in as raw byte values from 0 to 255, with no division by 255 first.
        ASSERT_EQ(normalise_inputs[0], (std::vector<float>{float(r), float(g), float(bl)}));
        const uint32_t in = AllocData(16), want = AllocData(16);
        WriteFloat(in, float(r));
        WriteFloat(in + 4, float(g));
        WriteFloat(in + 8, float(bl));
        Normalised(in, want, zero_below);
        ASSERT_EQ(ReadWords(colour, 3), ReadWords(want, 3));
        // Red counts twice, as r + r, green has its own weight and blue counts once. The order of
        // the additions matters, because the result is compared bit for bit after a single
        // rounding to f32.
        ASSERT_EQ(ReadGuestU32(brightness),
                  Bits(float(D(kPaletteBrightness) * (double(b) * ((D(kGreenWeight) * g + (r + r)) + bl)))));
    }
    // Runs the effect, then returns the entry the formula predicts; whether the routine really
    // used that entry is for `ExpectEntry` to check.
    uint32_t RunTime(float t, uint32_t n, uint32_t m, float b) {
        SetTime(light, t);
        WriteGuestU8(light.actor + 1006, n);
        WriteGuestU8(light.actor + 1007, m);
        WriteFloat(brightness, b);
        normalise_calls.clear();
        normalise_inputs.clear();
        RunEffect(kPaletteByTime, light.actor, brightness, colour);
        const double x = D(kTimePaletteScale) * (double(m) + double(t) * D(kPaletteRate) / (n == 0 ? 1.0 : n));
        // The phase is stored as f32, rounded to nearest and cut to its low byte: m = 229 at t = 0
        // gives 257.625, then 258, then entry 2.
        const uint32_t i = static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(float(x)))) & 0xFF;
        return i == 255 ? 0 : i;
    }
    Light light{};
    uint32_t brightness = 0, colour = 0, klass = 0, defaults = 0;
};

TEST_F(PaletteEffectTest, ByTimeFollowsItsFormula) {
    for (int i = 0; i < 2000; ++i) {
        const float b = Uniform(0.0f, 3.0f);
        // Drawn in separate statements because the evaluation order of function arguments is
        // unspecified; drawing them inside the call could change the sequence between compilers.
        const float time = Uniform(0.0f, 400.0f);  // then the two bytes, in order
        const uint32_t first = i % 4 == 0 ? 0 : Byte(), second = Byte();
        const uint32_t index = RunTime(time, first, second, b);
        // A failed ASSERT leaves only the helper it stands in. This wrapper stops the test as
        // well, before the lines below index a log that may be empty.
        ASSERT_NO_FATAL_FAILURE(ExpectEntry(index, b, false)) << i;
        EXPECT_LT(normalise_calls[0].return_address, 0x14a5d0u);
        EXPECT_GT(normalise_calls[0].return_address, kPaletteByTime);
    }
    // m = 227 at t = 0: 1.125 * 227 rounds to 255, which takes entry 0.
    EXPECT_EQ(RunTime(0.0f, 0, 227, 1.0f), 0u);
    // Entry 0 is black as `SetUp` fills it, so the colour words compared here are NaN patterns;
    // comparing them as words still works where a float comparison would not.
    ExpectEntry(0, 1.0f, false);
    // A black entry: NaN colour values (no zero test) and a brightness of 0.
    WriteGuestU32(light.palette + 4 * 9, 0xFF000000u);
    // 1.125 * 8 is exactly 9, the entry just blackened.
    EXPECT_EQ(RunTime(0.0f, 0, 8, 2.0f), 9u);
    EXPECT_TRUE(std::isnan(F32At(colour)));
    EXPECT_EQ(ReadGuestU32(brightness), 0u);
}

// The palette is reached in two steps, and either may be null: the actor's word +768, or word +44
// of the object it points to. In both cases the brightness and the colour must keep their values.
TEST_F(PaletteEffectTest, WithoutAPaletteNothingChanges) {
    for (uint32_t word : {768u, 44u}) {
        const uint32_t holder = word == 768 ? light.actor : ReadGuestU32(light.actor + 768);
        const uint32_t kept = ReadGuestU32(holder + word);
        WriteGuestU32(holder + word, 0);
        for (uint32_t routine : {kPaletteByTime, kPaletteByRatio}) {
            WriteFloat(brightness, 1.75f);
            WriteWords(colour, {1, 2, 3, 4});
            normalise_calls.clear();
            RunEffect(routine, light.actor, brightness, colour);
            EXPECT_EQ(F32At(brightness), 1.75f);
            EXPECT_EQ(ReadWords(colour, 4), (std::vector<uint32_t>{1, 2, 3, 4}));
            EXPECT_TRUE(normalise_calls.empty());
        }
        // Must be restored before the next pass, which follows the actor's word +768 to find the
        // second holder.
        WriteGuestU32(holder + word, kept);
    }
}

TEST_F(PaletteEffectTest, ByRatioFollowsItsFormula) {
    auto run = [&](float value, float reference, float b) {
        WriteFloat(light.actor + 480, value);
        WriteFloat(defaults + 480, reference);
        WriteFloat(brightness, b);
        normalise_calls.clear();
        normalise_inputs.clear();
        RunEffect(kPaletteByRatio, light.actor, brightness, colour);
        // The ratio is taken in double and clamped to K0..K1. A NaN fails both comparisons and
        // ends at K1.
        double v = D(kK1) - double(value) / reference;
        v = v < D(kK0) ? D(kK0) : v < D(kK1) ? v : D(kK1);
        // The scaled value is stored as f32 before the offset is subtracted in double and the
        // result rounded to nearest.
        const float x = float(D(kRatioScale) * v);
        return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(double(x) - D(kIndexOffset))));
    };
    for (int i = 0; i < 2000; ++i) {
        const float b = Uniform(0.0f, 3.0f);
        // The reference starts at 0.5, so the ratio stays finite here. Negative values push the
        // result above K1 and large ones below K0, so both ends of the clamp are reached.
        const float x = Uniform(-0.5f, 3.0f), y = Uniform(0.5f, 3.0f);  // in order
        const uint32_t index = run(x, y, b);
        ASSERT_NO_FATAL_FAILURE(ExpectEntry(index, b, true)) << i;
        EXPECT_GT(normalise_calls[0].return_address, kPaletteByRatio);
        EXPECT_LT(normalise_calls[0].return_address, 0x14afd0u);
    }
    // The index is not masked: with a larger scale the ratio reaches entries 255 and beyond.
    WriteFloat(kRatioScale, 300.0f);
    for (float value : {0.1172f, 0.1f, 0.05f}) {
        const uint32_t index = run(value, 1.0f, 1.5f);
        EXPECT_GE(index, 255u);
        ExpectEntry(index, 1.5f, true);
    }
    // A zero entry gives the colour (0, 0, 0).
    WriteFloat(kRatioScale, 255.75f);
    // The first run only finds the index; that entry is then blackened and the effect runs again
    // with the same inputs.
    const uint32_t index = run(0.5f, 1.0f, 1.0f);
    WriteGuestU32(light.palette + 4 * index, 0x77000000u);
    run(0.5f, 1.0f, 1.0f);
    // This effect asks the normalisation for its zero test, so black gives zeros here where the
    // effect by time gives NaN.
    EXPECT_EQ(ReadWords(colour, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(ReadGuestU32(brightness), 0u);
}

// ---------------------------------------------------------------------------
// object_float480_one_minus_ratio

TEST_F(PaletteEffectTest, ClampedRatio) {
    const double k0 = D(kK0), k1 = D(kK1);
    const struct {
        float value, reference;
        double want;
    } rows[] = {
        {0.0f, 2.0f, k1},                    // nothing taken away
        {0.0f, 0.0f, k1},                    // a NaN ratio
        {5.0f, 1.0f, k0},                    // far below
        {1.0f, 0.0f, k0},                    // K1 - infinity
        {-1.0f, 0.0f, k1},                   // K1 + infinity
        {0.5f, 2.0f, k1 - 0.25},
        {1.0f, 3.0f, k1 - 1.0 / 3.0},        // left unrounded on the x87 stack
    };
    for (const auto& r : rows) {
        WriteFloat(light.actor + 480, r.value);
        WriteFloat(defaults + 480, r.reference);
        CallThiscall(kRatio, light.actor);
        // Compared as a double: a result rounded to f32 on the way would miss K1 - 1/3.
        EXPECT_EQ(PopResult(), r.want) << r.value << " / " << r.reference;
    }
    // None of the rows above may raise the assertion, not even those with a zero reference; it
    // concerns the class's word +1244, not the numbers.
    EXPECT_TRUE(asserts.empty());
    // A class without defaults is reported (and the report returns here): the default
    // object is read as it stands.
    WriteGuestU32(klass + 1244, 0);
    WriteFloat(light.actor + 480, 0.5f);
    WriteFloat(defaults + 480, 2.0f);
    CallThiscall(kRatio, light.actor);
    // The same result as the 0.5 / 2.0 row above, so the report does not change the arithmetic.
    EXPECT_EQ(PopResult(), k1 - 0.25);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x24be04, 0x229c20, 498}));
    EXPECT_GT(asserts[0].return_address, 0x14ae97u);
    EXPECT_LT(asserts[0].return_address, kPaletteByRatio);
}

// ---------------------------------------------------------------------------
// Every effect and the colour routine against the models written from their descriptions
// alone, on random actors, times and brightnesses with phases a unit in the last place
// either side of an integer and a half (where the rounded and the truncated phase and the
// f32 rounding before the integer part), bit for bit, with the actor, its time object and
// palette objects, the brightness and colour blocks (a word either side) and the statics
// checked for words the model does not write.
TEST_F(PaletteEffectTest, EveryEffectMatchesItsModel) {
    SeparatingInputs inputs(0x14a380);
    SCOPED_TRACE(inputs.seed);
    // Each block is moved one word into its allocation, leaving a guard word on both sides that
    // the snapshots cover.
    const uint32_t b_block = AllocData(4 + 8) + 4, c_block = AllocData(16 + 8) + 4;
    const models::FloatSwitchConvert convert = [](uint32_t h, uint32_t s, uint32_t v) {
        return std::array<float, 4>{SwitchR(h, s, v), SwitchG(h, s, v), SwitchB(h, s, v), 0.0f};
    };
    const uint32_t routines[] = {kPulseRounded, kPulseTruncated, kPaletteByTime, kPaletteByRatio};
    // The table now holds the real routines in rotation, so the colour routine runs actual
    // effects, and its model finds the matching one by address.
    for (uint32_t e = 0; e < 10; ++e) WriteGuestU32(kEffectTable + 4 * e, routines[e % 4]);
    for (int i = 0; i < 1600; ++i) {
        SCOPED_TRACE(i);
        const uint32_t n = i % 5 == 0 ? 0 : Byte(), m = Byte();
        WriteGuestU8(light.actor + 1006, n);
        WriteGuestU8(light.actor + 1007, m);
        // Gives 0 to 11, so 10 and 11 also cover the case where no effect runs.
        WriteGuestU8(light.actor + 1000, Byte() % 12);
        WriteGuestU8(light.actor + 1003, Byte());
        WriteGuestU8(light.actor + 1004, Byte());
        float t = Uniform(-60.0f, 250.0f);
        if (i % 4 == 1) {
            // A pulse phase x = t K / d + 256 m near k + 0.5: t from the wanted phase.
            const double d = n == 0 ? 1.0 : n, want = (inputs.Index(600) + 0.5 - 256.0 * m) * d / D(kPulseRate);
            t = SeparatingInputs::StepF32(static_cast<float>(want), inputs.Index(5) - 2);
        }
        SetTime(light, t);
        WriteFloat(light.actor + 480, Uniform(-0.5f, 3.0f));
        WriteFloat(defaults + 480, Uniform(0.5f, 3.0f));
        for (uint32_t k = 0; k < 4; ++k) WriteFloat(c_block + 4 * k, Uniform(-1.0f, 1.0f));
        WriteFloat(b_block, i % 9 == 0 ? inputs.NearF32(F32At(kK1)) : Uniform(-0.5f, 3.0f));
        // Taken after every input is written; otherwise the test's own writes would look like
        // changes made by the routine.
        const GuestSnapshot before = SnapshotGuest({{b_block - 4, 12},
                                                    {c_block - 4, 24},
                                                    {light.actor, 1100},
                                                    {light.time_object + 1492, 12},
                                                    {light.palette, 4 * 300},
                                                    {klass + 1240, 8},
                                                    {defaults + 480, 4}});
        const uint32_t routine = routines[i % 4];
        // Every fifth pass goes through the colour routine instead of a single effect: i = 4 uses
        // mode 1 and i = 9 uses mode 0.
        if (i % 5 == 4) {
            const uint32_t mode = i % 3 == 0 ? 0 : 1;
            const ModelledCall model =
                models::ModelLightActorColourGet(mode, light.actor, b_block, c_block, {convert, models::ModelEffectByAddress});
            CallStdcall(kColourGet, {mode, light.actor, b_block, c_block});
            EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
            continue;
        }
        // The model has to be evaluated before the routine runs, because the brightness is both
        // input and output and the call overwrites it.
        ModelledCall model;
        if (routine == kPulseRounded) model = models::ModelValuePulseSineRounded(light.actor, b_block);
        if (routine == kPulseTruncated) model = models::ModelValuePulseSineTruncated(light.actor, b_block);
        if (routine == kPaletteByTime) model = models::ModelValueColourFromPaletteByTime(light.actor, b_block, c_block);
        if (routine == kPaletteByRatio) model = models::ModelValueColourFromPaletteByRatio(light.actor, b_block, c_block);
        RunEffect(routine, light.actor, b_block, c_block);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes));
    }
    // The byte-table scale on every entry, the threshold and its neighbours among them.
    const float around[5] = {SeparatingInputs::AroundF32(F32At(0x22f334))[0], SeparatingInputs::AroundF32(F32At(0x22f334))[1],
                             F32At(0x22f334), SeparatingInputs::AroundF32(F32At(0x22f334))[3],
                             SeparatingInputs::AroundF32(F32At(0x22f334))[4]};
    for (uint32_t k = 0; k < 5; ++k) WriteFloat(kByteTable + 4 * (100 + k), around[k]);
    for (uint32_t index = 0; index < 256; ++index) {
        WriteFloat(b_block, Uniform(-4.0f, 4.0f));
        // The snapshot takes in all 1024 bytes of the table, so a write to any entry is caught
        // too.
        const GuestSnapshot before = SnapshotGuest({{b_block - 4, 12}, {kByteTable, 1024}});
        // The bits above the low byte are set on purpose: 0xABCD05 must use entry 5.
        const ModelledCall model = models::ModelValueScaleByByteTable(index | 0xABCD00u, b_block);
        CallCdecl(kByteTableScale, {index | 0xABCD00u, b_block});
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, model.writes)) << index;
    }
    // The clamped ratio's result on the x87 stack.
    for (int i = 0; i < 400; ++i) {
        // Every seventh value and every eleventh reference is zero. At i = 0 and again at i = 77
        // both are, which gives 0 / 0 and a NaN ratio.
        WriteFloat(light.actor + 480, i % 7 == 0 ? 0.0f : Uniform(-2.0f, 3.0f));
        WriteFloat(defaults + 480, i % 11 == 0 ? 0.0f : Uniform(-1.0f, 3.0f));
        const ModelledCall model = models::ModelObjectFloat480OneMinusRatio(light.actor);
        CallThiscall(kRatio, light.actor);
        const double got = PopResult();
        // Bits are compared rather than values, so a difference in the last place or in the sign
        // of zero fails.
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(*model.st0)) << i;
    }
}

}  // namespace TW_TEST_FILE_ID
