// 3D audio calculations against the formulas evaluated here at the same rounding points,
// with distinctive constants so that a value compiled in or read from a neighbour shows.
#include <bit>
#include <cmath>
#include <random>

#include "console/audio_processor/internals_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// Runs the guest's 3D audio routines by address and compares what they return or store, bit for
// bit, with the same formulas computed on the host in double and narrowed to float at chosen
// points. The fixture first overwrites the constants in guest memory and fills the table of
// calculation entries. The records are linked by address: a calc record points to a context and a
// voice block, and the context points to the listener, so one address is enough to run a step.
// Steps feed each other through the calc record, with direction and distance first, then azimuth,
// then filters, levels and pitch. Tests of a single step therefore preset the fields that earlier
// steps would have stored.
constexpr uint32_t kFloatToInt = 0x1e5c23, kLength = 0x1e5c2c, kNormalize = 0x1e5c53, kRatioToLevel = 0x1e5cc4,
                   kGainToLevel = 0x1e5cf3, kContextInit = 0x1e5d59, kContextUpdate = 0x1e5d73,
                   kCalcInit = 0x1e5db2, kCalcUpdate = 0x1e5de2, kFilterPair = 0x1e6126;
constexpr uint32_t kTable = 0x1ee108;
// Entries 3 and 4 share one address, and entry 7 is the filter pair routine. Entries 0 to 6 take
// the calc record alone, while entry 7 takes four arguments and is reached through the filter
// selection instead of the update mask.
constexpr uint32_t kEntries[8] = {0x1e5e43, 0x1e5e91, 0x1e5f63, 0x1e5fcf, 0x1e5fcf, 0x1e5fd2, 0x1e608e, 0x1e6126};

// Test values of the image's constants.
constexpr float kK0 = -0.0078125f, kK1 = 1.0625f, kSkip = 4321.5f, kRatioScale = 1937.0f, kGainScale = 2011.0f,
                kRight = 89.75f, kAzScale = 45.125f, kBehind = 179.5f, kA = 1.25f, kFbScale = 0.0107421875f,
                kDopplerLimit = 3.75f, kFilterRound = 1.4375f;
// Marks a record without a usable distance, for which the azimuth is 0. It has to stay a double:
// narrowed to float it would become minus zero and no longer compare equal.
constexpr double kNoDistance = -1.0e-300;

uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }
// Narrowing marks each place where the expected value passes through single precision. Dropping or
// moving one changes the last bits, and the comparisons are exact.
float Flt(double v) { return static_cast<float>(v); }
// Narrows to float before truncating, so a double just under an integer may first round up to it.
// NaN fails both comparisons and, like values out of range, gives INT32_MIN: 3.0e10 becomes
// 0x80000000. The upper bound is exclusive because 2147483648 does not fit an int32_t.
int32_t Trunc(double v) {
    const double t = std::trunc(static_cast<float>(v));
    return (t >= -2147483648.0 && t < 2147483648.0) ? static_cast<int32_t>(t) : INT32_MIN;
}

class Audio3dTest : public DsoundInternalsFixture {
protected:
    // The base fixture is set up first, then each constant is written at its own address.
    // kNoDistance is the one constant stored as eight bytes, the others take four.
    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        WriteFloat(0x22a038, kK0);
        WriteFloat(0x22f1d4, kK1);
        WriteFloat(0x2636e8, kSkip);
        WriteFloat(0x2639b8, kRatioScale);
        WriteFloat(0x22a3ec, kGainScale);
        WriteDouble(0x2311d0, kNoDistance);
        WriteFloat(0x246cd4, kRight);
        WriteFloat(0x246cc0, kAzScale);
        WriteFloat(0x2639bc, kBehind);
        WriteFloat(0x22f334, kA);
        WriteFloat(0x2639c0, kFbScale);
        WriteFloat(0x1ec9bc, kDopplerLimit);
        WriteFloat(0x24d234, kFilterRound);
        for (int i = 0; i < 8; ++i) WriteGuestU32(kTable + 4 * i, kEntries[i]);
    }
    // A float argument travels as its bit pattern in one 32-bit stack word, and the result is read
    // as an integer.
    uint32_t Call1(uint32_t entry, float x) { return CallStdcall(entry, {Bits(x)}); }
    // The length comes back on the x87 stack, not in a register. It has to be popped after every
    // call, or repeated calls would fill the eight slots and upset the check of ctx.top.
    double Length(uint32_t v) {
        CallStdcall(kLength, {v});
        return guest::FpuPop(&ctx);
    }

    // The listener block, its context and a voice's 3D block and calc record.
    uint32_t listener = 0, context = 0, params = 0, calc = 0;
    // Builds one linked set of records. Listener and voice blocks both hold position at 4 and
    // velocity at 16. The listener adds front at 28, top at 40, distance factor at 52, rolloff at
    // 56 and doppler factor at 60. The voice has its minimum and maximum distance at 52 and 56,
    // and a nonzero word at 60 makes its position relative to the listener.
    void MakeRecords(std::mt19937& rng) {
        std::uniform_real_distribution<float> d(-20.0f, 20.0f), pos(0.25f, 3.0f);
        listener = AllocData(64), context = AllocData(20), params = AllocData(64), calc = AllocData(84);
        for (uint32_t o = 4; o < 52; o += 4) WriteFloat(listener + o, d(rng));
        WriteFloats(listener + 52, {pos(rng), pos(rng), pos(rng)});
        for (uint32_t o = 4; o < 28; o += 4) WriteFloat(params + o, d(rng));
        // The minimum lies in 0.25 to 3 and the maximum in 2 to 24, drawn separately, so the
        // maximum can be the smaller one. Braced lists evaluate left to right, which keeps the
        // sequence of draws fixed for a seed.
        WriteFloats(params + 52, {pos(rng), pos(rng) * 8.0f});
        WriteWords(context, {listener});
        WriteFloats(context + 4, {d(rng), d(rng), d(rng)});
        // The mode word at 16 is 0 or 1. It turns on the folding of filter steps and the
        // front/back levels.
        WriteWords(context + 16, {static_cast<uint32_t>(rng() & 1)});
        WriteWords(calc, {context, params});
    }
    // Each product of two floats is exact in double, so only the additions, done in x, y, z order,
    // can round.
    double Dot(uint32_t a, uint32_t b) {
        return double{ReadFloat(a)} * ReadFloat(b) + double{ReadFloat(a + 4)} * ReadFloat(b + 4) +
               double{ReadFloat(a + 8)} * ReadFloat(b + 8);
    }
};

TEST_F(Audio3dTest, FloatToIntTruncatesTowardZero) {
    ctx.fpu_control = 0x027F;  // rounding to nearest in force: the routine still truncates
    // -2147483648 fits exactly, yet its pattern is the same 0x80000000 that overflow and NaN
    // produce.
    for (auto [x, r] : {std::pair{2.9f, 2u}, {-2.9f, static_cast<uint32_t>(-2)}, {3.0e10f, 0x80000000u},
                        {-2147483648.0f, 0x80000000u}, {NAN, 0x80000000u}})
        EXPECT_EQ(Call1(kFloatToInt, x), r) << x;
}

TEST_F(Audio3dTest, LevelsFollowTheirLogarithms) {
    EXPECT_EQ(Call1(kGainToLevel, kK0), static_cast<uint32_t>(-10000));
    // The largest float below kK1 still takes the logarithm: log10(1.0625) is about 0.02633, times
    // 2011 gives 52.9, truncated to 52. At kK1 itself the level drops to 0, so a misplaced
    // threshold shows.
    EXPECT_EQ(Call1(kGainToLevel, std::nextafter(kK1, 0.0f)),
              static_cast<uint32_t>(Trunc(std::log10(double{std::nextafter(kK1, 0.0f)}) * kGainScale)));
    EXPECT_EQ(Call1(kGainToLevel, kK1), 0u);
    EXPECT_EQ(Call1(kRatioToLevel, std::nextafter(kK1, 0.0f)), 0u);
    EXPECT_EQ(Call1(kRatioToLevel, kK1), static_cast<uint32_t>(Trunc(std::log10(double{kK1}) * kRatioScale)));
    std::mt19937 rng(114);
    // The range reaches below kK0, so all three gain branches can occur. A draw between kK0 and
    // zero has no finite logarithm, and Trunc turns that into INT32_MIN.
    std::uniform_real_distribution<float> d(-0.1f, 40.0f);
    for (int i = 0; i < 3000; ++i) {
        const float x = d(rng);
        const int32_t gain = x <= kK0 ? -10000 : x < kK1 ? Trunc(std::log10(double{x}) * kGainScale) : 0;
        const int32_t ratio = x < kK1 ? 0 : Trunc(std::log10(double{x}) * kRatioScale);
        ASSERT_EQ(Call1(kGainToLevel, x), static_cast<uint32_t>(gain)) << x;
        ASSERT_EQ(Call1(kRatioToLevel, x), static_cast<uint32_t>(ratio)) << x;
    }
}

TEST_F(Audio3dTest, NormalizeScalesByTheLengthAndSkipsItsExceptions) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-50.0f, 50.0f);
    const uint32_t v = AllocData(12);
    for (int i = 0; i < 1000; ++i) {
        const float x = d(rng), y = d(rng), z = d(rng);
        WriteFloats(v, {x, y, z});
        const double length = std::sqrt(double{x} * x + double{y} * y + double{z} * z);
        ASSERT_EQ(Length(v), length);
        CallStdcall(kNormalize, {v});
        // The components are multiplied by a reciprocal, not divided by the length. The two can
        // differ in the last bit, so the expectation has to do the same.
        const double inverse = 1.0 / length;
        ASSERT_EQ(ReadFloat(v), Flt(x * inverse));
        ASSERT_EQ(ReadFloat(v + 4), Flt(y * inverse));
        ASSERT_EQ(ReadFloat(v + 8), Flt(z * inverse));
    }
    const int top = ctx.top;
    // A vector is left untouched when all three components equal kK0 or when any one equals kSkip,
    // which is tried in each position.
    for (auto [x, y, z] : {std::tuple{kK0, kK0, kK0}, {2.0f, kSkip, 3.0f}, {kSkip, 0.0f, 0.0f}, {1.0f, 2.0f, kSkip}}) {
        WriteFloats(v, {x, y, z});
        CallStdcall(kNormalize, {v});
        EXPECT_EQ(ReadFloat(v), x);
        EXPECT_EQ(ReadFloat(v + 4), y);
        EXPECT_EQ(ReadFloat(v + 8), z);
    }
    WriteFloats(v, {kK0, kK0, 2.0f});  // not all k0: normalised
    CallStdcall(kNormalize, {v});
    EXPECT_EQ(ReadFloat(v + 8), Flt(2.0 * (1.0 / std::sqrt(2.0 * kK0 * kK0 + 4.0))));
    EXPECT_EQ(ctx.top, top);  // the x87 stack is left as found
}

// Init stores the listener address and the side vector (1, 0, 0) and leaves the mode word at 16
// alone. Update recomputes the vector only when the mask has bit 1, 2 or 5.
TEST_F(Audio3dTest, ListenerContextSideVectorIsTopCrossFront) {
    const uint32_t block = AllocData(64), c = AllocData(20);
    WriteFloats(block + 28, {0.25f, -3.5f, 1.75f, 2.5f, 0.125f, -1.5f});  // front, top
    WriteWords(c + 16, {0x5A5A});
    CallThiscall(kContextInit, c, {block});
    EXPECT_EQ(ReadWords(c, 5), (std::vector<uint32_t>{block, Bits(1.0f), 0, 0, 0x5A5A}));
    // Every bit except those three is set, so the vector from Init must survive.
    CallThiscall(kContextUpdate, c, {~0x26u});
    EXPECT_EQ(ReadFloat(c + 4), 1.0f);
    for (uint32_t mask : {0x02u, 0x04u, 0x20u}) {
        // The nines make a skipped recomputation visible for each bit tried alone.
        WriteFloats(c + 4, {9.0f, 9.0f, 9.0f});
        CallThiscall(kContextUpdate, c, {mask});
        const double fx = 0.25, fy = -3.5, fz = 1.75, tx = 2.5, ty = 0.125, tz = -1.5;
        // With these vectors x is 0.125 * 1.75 - (-1.5 * -3.5) = 0.21875 - 5.25 = -5.03125.
        // Swapping the operands of the cross product would flip the sign.
        EXPECT_EQ(ReadFloat(c + 4), Flt(ty * fz - tz * fy)) << mask;
        EXPECT_EQ(ReadFloat(c + 8), Flt(tz * fx - tx * fz));
        EXPECT_EQ(ReadFloat(c + 12), Flt(tx * fy - ty * fx));
    }
}

TEST_F(Audio3dTest, UpdateCallsTheTableInBitOrder) {
    std::vector<std::pair<int, uint32_t>> seen;
    // All eight entries get a fake, including entry 7, so that a call the update should not make
    // is recorded too.
    for (int i = 0; i < 8; ++i)
        WriteGuestU32(kTable + 4 * i, FakeAt(Stdcall(1, [&seen, i](GuestContext*, const std::vector<uint32_t>& a) {
                          seen.push_back({i, a[0]});
                          return 0u;
                      })));
    const uint32_t record = AllocData(84);
    CallThiscall(kCalcUpdate, record, {0xFFFFFF00});
    EXPECT_TRUE(seen.empty());
    // Bit 7 is set as well, but entry 7 must not run from the mask.
    CallThiscall(kCalcUpdate, record, {0xFF});
    EXPECT_EQ(seen, (std::vector<std::pair<int, uint32_t>>{
                        {0, record}, {1, record}, {2, record}, {3, record}, {4, record}, {5, record}, {6, record}}));
    seen.clear();
    // 0x1A4 has bits 2, 5, 7 and 8 set, of which only 2 and 5 select an entry.
    CallThiscall(kCalcUpdate, record, {0x1A4});
    EXPECT_EQ(seen, (std::vector<std::pair<int, uint32_t>>{{2, record}, {5, record}}));
}

TEST_F(Audio3dTest, InitCopiesTheDefaults) {
    // The defaults come from two adjoining blocks, 48 bytes and then 28. Different prefixes and a
    // running offset make a word copied from the wrong place recognisable.
    for (uint32_t i = 0; i < 48; i += 4) WriteGuestU32(0x1ec970 + i, 0xC0DE0000 + i);
    for (uint32_t i = 0; i < 28; i += 4) WriteGuestU32(0x1ec9a0 + i, 0xFACE0000 + i);
    const uint32_t record = AllocData(96);
    // The record is 84 bytes long, so this word just past its end must keep its value. The 22
    // words compared are 2 arguments, 12 and 7 defaults, and this one.
    WriteGuestU32(record + 84, 0x77);
    CallThiscall(kCalcInit, record, {0x1111, 0x2222});
    std::vector<uint32_t> expected{0x1111, 0x2222};
    for (uint32_t i = 0; i < 48; i += 4) expected.push_back(0xC0DE0000 + i);
    for (uint32_t i = 0; i < 28; i += 4) expected.push_back(0xFACE0000 + i);
    expected.push_back(0x77);
    EXPECT_EQ(ReadWords(record, 22), expected);
}

// The whole update on random voices and listeners, each field against its formula.
TEST_F(Audio3dTest, UpdateMatchesTheFormulas) {
    std::mt19937 rng(1140);
    for (int n = 0; n < 1500; ++n) {
        MakeRecords(rng);
        // Every fifth voice is relative to the listener, and its position then serves as the
        // direction without subtraction.
        WriteGuestU32(params + 60, n % 5 == 0 ? 0x99 : 0);
        if (n % 7 == 0) WriteFloat(listener + 56, kK0);  // no rolloff
        if (n % 11 == 0) WriteFloat(listener + 16, ReadFloat(params + 16) + 1e6f);  // far beyond the doppler limit
        if (n % 3 == 0)  // close to the listener: the front/back levels ease in
            for (uint32_t i = 0; i < 12; i += 4)
                WriteFloat(params + 4 + i, ReadFloat(listener + 4 + i) + static_cast<float>(rng() % 64) / 128.0f - 0.25f);
        // Runs entries 0 to 6 in one call, so an error in an early field also spreads to those
        // computed from it. The checks below follow that order, and the first failing one is
        // nearest to the cause.
        CallThiscall(kCalcUpdate, calc, {0x7F});

        // Direction and distance.
        float dir[3];
        for (uint32_t i = 0; i < 3; ++i) {
            const float p = ReadFloat(params + 4 + 4 * i);
            // The difference is narrowed to float before it is squared, so the distance is built
            // from rounded components.
            dir[i] = ReadGuestU32(params + 60) != 0 ? p : Flt(p - double{ReadFloat(listener + 4 + 4 * i)});
        }
        const double distance = std::sqrt(double{dir[0]} * dir[0] + double{dir[1]} * dir[1] + double{dir[2]} * dir[2]);
        ASSERT_EQ(ReadGuest<double>(calc + 32), distance);
        for (float& c : dir) c = Flt(c * (1.0 / distance));
        for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(ReadFloat(calc + 8 + 4 * i), dir[i]) << n;

        // Azimuth.
        const float front = ReadFloat(calc + 28), side = ReadFloat(calc + 20);
        ASSERT_EQ(front, Flt(Dot(calc + 8, listener + 28)));
        ASSERT_EQ(side, Flt(Dot(calc + 8, context + 4)));
        // The larger component is the divisor, which keeps the quotient at 1 or less. Folding to
        // the rear comes before the sign: front -0.5 and side -0.25 give 22.5625, then 179.5 -
        // 22.5625 = 156.9375, then -156.9375.
        const double a = std::fabs(front), b = std::fabs(side);
        float az = Flt(a > b ? b / a * kAzScale : b == kK0 ? 0.0 : kRight - a / b * kAzScale);
        if (front < kK0) az = Flt(kBehind - double{az});
        if (side < kK0) az = -az;
        ASSERT_EQ(ReadFloat(calc + 40), az) << n;

        // Filter sets (entry 7 through the table).
        const int32_t step = 3 * (Trunc(std::fabs(double{az}) + kFilterRound) / 3);
        int32_t s = ReadGuestU32(context + 16) != 0 && step > 90 ? 180 - step : step;
        if (s > 180) s = 0;
        // Sets are stored from step 180 down to 0, 64 bytes per step in two halves of 32. Step 39
        // gives j = 47. A negative azimuth swaps the halves.
        const uint32_t j = static_cast<uint32_t>((180 - s) / 3);
        const uint32_t p = 0x1ec9c0 + 64 * j, q = 0x1ec9e0 + 64 * j;
        ASSERT_EQ(ReadWords(calc + 76, 2), (az < kK0 ? std::vector<uint32_t>{q, p} : std::vector<uint32_t>{p, q}));

        // Distance level.
        const double minimum = ReadFloat(params + 52), maximum = ReadFloat(params + 56),
                     rolloff = ReadFloat(listener + 56);
        int32_t level = 0;
        if (distance > minimum && rolloff > kK0) {
            // From the maximum on, the ratio no longer depends on the distance. It is narrowed to
            // float before the comparison with kK1, so the branch is chosen on the rounded value.
            const double ratio =
                distance >= maximum ? (maximum / minimum - kK1) * rolloff + kK1 : distance / minimum * rolloff;
            level = Flt(ratio) < kK1 ? 0 : Trunc(std::log10(double{Flt(ratio)}) * kRatioScale);
        }
        ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(calc + 56)), level) << n;

        // Front/back levels.
        auto gain = [](double x) {
            const float f = Flt(x);
            return f <= kK0 ? -10000 : f < kK1 ? Trunc(std::log10(double{f}) * kGainScale) : 0;
        };
        // Without the mode word the levels are fixed at 0 and -10000, whatever the azimuth.
        int32_t first = 0, second = -10000;
        if (ReadGuestU32(context + 16) != 0) {
            // The share of the second level grows with the angle: at 60 it is 2.5 * 0.64453125 -
            // 1.25 = 0.361328125. The limits compare with kK1 and kK0 but store 1 and 0, so 1.04
            // passes unchanged.
            double w = 2.0 * kA * ((kFbScale * std::fabs(double{az}) - kK1) + kK1) - kA;
            w = w > kK1 ? 1.0 : w < kK0 ? 0.0 : w;
            const double dd = distance * ReadFloat(listener + 52);
            // Close to the listener the share is blended toward kK1 * kA. At distance 0 the
            // azimuth drops out altogether.
            if (dd < kA) w = ((w - kA) * dd + kK1) * kA;
            first = gain(1.0 - w), second = gain(w);
        }
        ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(calc + 64)), first) << n;
        ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(calc + 68)), second) << n;

        // Doppler pitch (the pitch logarithm converts with the control word's rounding).
        double t = 0.0;
        // Summed from z to x, because floating-point addition depends on the order.
        for (int i = 2; i >= 0; --i)
            t += (double{ReadFloat(params + 16 + 4 * i)} - ReadFloat(listener + 16 + 4 * i)) * dir[i];
        t = t * ReadFloat(listener + 60) * ReadFloat(listener + 52);
        // Movement away along the direction gives a positive t and lowers the pitch. For t = 1.875
        // the logarithm is of 1.0625 - 0.5 = 0.5625, and 4096 times it is about -3399.99, which
        // rounds to -3400 where truncation would give -3399.
        int32_t pitch = t == kK0 ? 0 : t >= kDopplerLimit ? -32767 : t <= -kDopplerLimit ? 4096
                      : static_cast<int32_t>(std::nearbyint(4096.0 * std::log2(double{Flt(kK1 - t / kDopplerLimit)})));
        ASSERT_EQ(static_cast<int32_t>(ReadGuestU32(calc + 72)), pitch) << n;
    }
}

// Boundaries of the distance level and the doppler pitch, on preset records.
TEST_F(Audio3dTest, DistanceAndDopplerBoundaries) {
    std::mt19937 rng(5);
    MakeRecords(rng);
    WriteFloats(params + 52, {2.0f, 9.0f});
    WriteFloat(listener + 56, 1.5f);
    auto ratio_level = [](double r) { return static_cast<uint32_t>(Trunc(std::log10(double{Flt(r)}) * kRatioScale)); };
    // Distance 9 equals the maximum and takes the fixed ratio (4.5 - 1.0625) * 1.5 + 1.0625 =
    // 6.21875, while 8.5 gives 4.25 * 1.5 = 6.375. Distance 2 equals the minimum, which does not
    // yet count as beyond it.
    for (auto [distance, level] : {std::pair{9.0, ratio_level((9.0 / 2.0 - kK1) * 1.5 + kK1)},
                                   {8.5, ratio_level(8.5 / 2.0 * 1.5)}, {2.0, 0u}}) {
        WriteDouble(calc + 32, distance);
        CallStdcall(kEntries[2], {calc});
        EXPECT_EQ(ReadGuestU32(calc + 56), level) << distance;
    }
    // t = (velocity difference . direction) x doppler x distance factor.
    WriteFloats(calc + 8, {1.0f, 0.0f, 0.0f});
    WriteFloats(listener + 16, {0.0f, 0.0f, 0.0f});
    WriteFloat(listener + 52, 1.0f);
    WriteFloat(listener + 60, 1.0f);
    // Both limits are inclusive. With direction (1, 0, 0) and factors of 1, t is the speed itself.
    // At kK0 the formula would give about 370, so the 0 proves the separate branch.
    for (auto [speed, pitch] : {std::pair{kDopplerLimit, static_cast<uint32_t>(-32767)}, {-kDopplerLimit, 4096u},
                                {kK0, 0u}}) {
        WriteFloats(params + 16, {speed, 0.0f, 0.0f});
        CallStdcall(kEntries[6], {calc});
        EXPECT_EQ(ReadGuestU32(calc + 72), pitch) << speed;
    }
    // Summed z, y, x: the large x and y terms cancel only after the small z term is lost.
    WriteFloats(calc + 8, {0.5f, 0.5f, 0.5f});
    // Half of 2e17 is about 1e17, where neighbouring doubles are 16 apart, so adding 0.5 to it
    // changes nothing. The expected pitch is that of t = 0, about 358, instead of about -434 for
    // 0.5.
    WriteFloats(params + 16, {2e17f, -2e17f, 1.0f});
    CallStdcall(kEntries[6], {calc});
    const double big = double{2e17f} * 0.5, t = (0.5 + -big) + big;  // 0, where x, y, z order gives 0.5
    EXPECT_EQ(ReadGuestU32(calc + 72),
              static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(4096.0 * std::log2(double{Flt(kK1 - t / kDopplerLimit)})))));
}

TEST_F(Audio3dTest, AzimuthQuadrantsAndNoDistance) {
    std::mt19937 rng(9);
    MakeRecords(rng);
    WriteFloats(listener + 28, {1.0f, 0.0f, 0.0f});  // front component = direction x
    WriteFloats(context + 4, {0.0f, 1.0f, 0.0f});    // side component = direction y
    WriteGuestU32(context + 16, 0);
    // Components are chosen so that the branches disagree: equal ones give 89.75 - 45.125 = 44.625
    // by the side formula, where the front formula would give 45.125.
    struct Case {
        float x, y;
        double distance, azimuth;
    } cases[] = {
        {0.5f, 0.25f, 1.0, 0.25 / 0.5 * kAzScale},
        {-0.5f, 0.25f, 1.0, kBehind - double{Flt(0.25 / 0.5 * kAzScale)}},
        {0.5f, -0.25f, 1.0, -(0.25 / 0.5 * kAzScale)},
        {kK0, 0.25f, 1.0, kRight - double{-kK0} / 0.25 * kAzScale},  // front exactly k0: not behind
        {0.25f, kK0, 1.0, double{-kK0} / 0.25 * kAzScale},           // side exactly k0: not negated
        {0.5f, 0.5f, 1.0, kRight - 1.0 * kAzScale},  // equal components: the side formula
        {0.5f, 0.25f, kNoDistance, 0.0},
    };
    for (const Case& c : cases) {
        WriteFloats(calc + 8, {c.x, c.y, 0.0f});
        // The distance is preset because only entry 1 runs. It matters solely in the last case,
        // where kNoDistance forces 0 although the direction alone would give 22.5625.
        WriteDouble(calc + 32, c.distance);
        CallStdcall(kEntries[1], {calc});
        EXPECT_EQ(ReadFloat(calc + 40), Flt(c.azimuth)) << c.x << " " << c.y;
        EXPECT_EQ(ReadGuestU32(calc + 24), 0u);
    }
}

TEST_F(Audio3dTest, FilterPairSteps) {
    const uint32_t out = AllocData(8);
    struct Case {
        float azimuth;
        uint32_t mode, j;
        bool swapped;
    } cases[] = {
        {0.0f, 0, 60, false},                      // step 0
        {100.0f - kFilterRound, 0, 27, false},     // step 99 kept without a mode (j below 30)
        {100.0f - kFilterRound, 1, 33, false},     // step 99 folds to 81 with one
        {-(100.0f - kFilterRound), 1, 33, true},   // to the left: the sets swap
        {190.0f - kFilterRound, 0, 60, false},     // step 189 above 180 falls back to 0
        {1.5f, 0, 60, false},                      // 2.9375 truncates to 2: step 0
        {1.6f, 0, 59, false},                      // 3.0375: step 3
        {kK0, 0, 60, false},                       // exactly k0 counts as the right
    };
    for (const Case& c : cases) {
        WriteWords(out, {0, 0});
        // The second argument, 77.0, has no influence on the expected sets.
        CallStdcall(kFilterPair, {Bits(c.azimuth), Bits(77.0f), c.mode, out});
        const uint32_t p = 0x1ec9c0 + 64 * c.j, q = 0x1ec9e0 + 64 * c.j;
        EXPECT_EQ(ReadWords(out, 2), (c.swapped ? std::vector<uint32_t>{q, p} : std::vector<uint32_t>{p, q}))
            << c.azimuth << " " << c.mode;
    }
}

// Entry 7 is replaced by a fake that keeps its arguments, so this checks only how the selection
// gathers them and that it hands back the entry's result.
TEST_F(Audio3dTest, SelectFiltersHandsEntrySevenTheAzimuthItsArgumentTheModeAndTheSets) {
    std::vector<uint32_t> args;
    WriteGuestU32(kTable + 28, FakeAt(Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      args = a;
                      return 0x5E1Fu;
                  })));
    const uint32_t context = AllocData(20), record = AllocData(84);
    WriteGuestU32(context + 16, 0x3D3D);
    WriteGuestU32(record, context);
    // The word at 44 follows the azimuth as second argument. The one at 48 is a neighbour that
    // must not be passed in its place.
    WriteWords(record + 40, {Bits(-37.25f), 0xA44A, 0xB48B});
    EXPECT_EQ(CallThiscall(0x1e5d3a, record, {}), 0x5E1Fu);
    EXPECT_EQ(args, (std::vector<uint32_t>{Bits(-37.25f), 0xA44A, 0x3D3D, record + 76}));
}

}  // namespace TW_TEST_FILE_ID
