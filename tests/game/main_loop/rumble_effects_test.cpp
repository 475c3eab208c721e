// Rumble effects: the envelope, the seven waveforms through the game's table, the clamp
// with reversed bounds, equal bounds on the random waveform, and the transfers.
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "client_fakes.h"
#include "support/runtime_ftol.h"

namespace {

constexpr uint32_t kUpdate = 0x16c490, kUpdateEndTest = 0x16c509, kSetRumble = 0x16cbd0;
constexpr uint32_t kSin = 0x13430, kRand = 0x134e0, kClamp = 0x21e60, kFtol = 0x18e9bc;
constexpr uint32_t kZero = 0x22a038, kOne = 0x22f1d4, kHalf = 0x22f334, kPhase = 0x254c5c, kSawOffset = 0x297a4c,
                   kTable = 0x16c724;
enum Wave { kOff, kConstant, kSquare, kRamp, kSine, kSawtooth, kRandom };
constexpr uint32_t kTargets[] = {0x16c5a0, 0x16c5ab, 0x16c5b6, 0x16c5ea, 0x16c630, 0x16c670, 0x16c6ba};
// The game's table maps type numbers to computations in an order of its own.
constexpr Wave kTypeToWave[] = {kSine, kOff, kRandom, kConstant, kSawtooth, kSquare, kRamp};
uint32_t TypeOf(Wave w) {
    for (uint32_t i = 0; i < 7; ++i)
        if (kTypeToWave[i] == w) return i;
    return 99;
}

struct Constants {
    float zero, one, half, phase, saw;
};

struct Channel {
    int32_t sent, computed;
    float time;
    uint32_t type;
    float sustain;
    int32_t low, high;
    float frequency, attack, release;
};

class RumbleTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        for (uint32_t i = 0; i < 7; ++i) WriteWords(kTable + 4 * i, {kTargets[kTypeToWave[i]]});
        SetConstants({0.0f, 1.0f, 0.5f, 6.2831855f, 0.5f});
        Fake(kSin, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 guest::FpuPush(c, sine_override ? *sine_override : std::sin(double{AsFloat(a[0])}));
                 return c->eax;
             }));
        Fake(kRand, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return rand_value; }));
        Fake(kClamp, Cdecl(3, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 float v = AsFloat(a[0]), lo = AsFloat(a[1]), hi = AsFloat(a[2]);
                 guest::FpuPush(c, v < lo ? lo : v < hi ? v : hi);  // a NaN value gives hi
                 return c->eax;
             }));
        // As the runtime's conversion: truncated to 64 bits in edx:eax, the integer indefinite
        // for a NaN or a value past the range.
        Fake(kFtol, RuntimeFtol);
        channel = AllocData(40);
    }
    void SetConstants(Constants c) {
        k = c;
        WriteFloat(kZero, c.zero);
        WriteFloat(kOne, c.one);
        WriteFloat(kHalf, c.half);
        WriteFloat(kPhase, c.phase);
        WriteFloat(kSawOffset, c.saw);
    }
    void Put(uint32_t at, const Channel& c) { WriteBytes(at, &c, 40); }
    Channel Get(uint32_t at) {
        Channel c;
        std::memcpy(&c, GuestPtr(at), 40);
        return c;
    }
    int32_t Update(float dt) {
        CallStdcall(kUpdate, {Bits(dt), channel});
        return Get(channel).computed;
    }

    // The description evaluated here: double arithmetic, f32 where a field or local is f32.
    int32_t Reference(Channel& c, float dt, uint32_t rand = 0) {
        c.time = static_cast<float>(double{c.time} + dt);
        const double t = c.time, a = c.attack, s = c.sustain, r = c.release;
        double e;
        if (t < a) {
            double q = t / a;
            e = q < k.zero ? 0.0 : q < k.one ? q : 1.0;
        } else if (r <= k.zero || s <= k.zero) {
            e = 1.0;
        } else if (a + s <= t) {
            float v = static_cast<float>((t - a - s) / r);
            e = k.one - double{v < 0.f ? 0.f : v < 1.f ? v : 1.f};  // float_clamp: a NaN gives 1
        } else {
            e = 1.0;
        }
        const float env = static_cast<float>(e);
        const float x = static_cast<float>(double{c.frequency} * t * k.phase);
        if (s > k.zero && (r + a) + s < t) c.type = 0;
        const double span = static_cast<int32_t>(static_cast<uint32_t>(c.high) - static_cast<uint32_t>(c.low));
        int32_t v = c.computed;
        if (c.type < 7) {
            switch (kTypeToWave[c.type]) {
                case kOff: c.computed = 0; return 0;
                case kConstant: v = c.high; break;
                case kSquare: v = (sine_override ? *sine_override : std::sin(double{x})) < k.zero ? c.low : c.high; break;
                case kRamp: v = static_cast<int32_t>(std::trunc(c.low + span * (t / (s >= k.one ? s : double{k.one})))); break;
                case kSine: {
                    double m = span * k.half;
                    v = static_cast<int32_t>(std::trunc((std::sin(double{x}) * m + c.low) + m));
                    break;
                }
                case kSawtooth: {
                    double y = static_cast<float>(double{c.frequency} * t);
                    double n = std::nearbyint(y - k.saw);
                    v = static_cast<int32_t>(std::trunc(c.low + span * (y - n)));
                    break;
                }
                case kRandom:
                    v = c.high == c.low ? c.low : c.low + static_cast<int32_t>(rand) % (c.high - c.low);
                    break;
            }
        }
        v = static_cast<int32_t>(std::trunc(v * double{env}));
        if (c.low < c.high)
            v = v < c.low ? c.low : v >= c.high ? c.high : v;
        else
            v = v < c.high ? c.high : v >= c.low ? c.low : v;
        c.computed = v;
        return v;
    }

    Constants k{};
    uint32_t channel = 0;
    uint32_t rand_value = 12345;
    std::optional<double> sine_override;
};

TEST_F(RumbleTest, TheEnvelopeOfTheDescription) {
    Put(channel, {0, 0, 0.f, TypeOf(kConstant), 1.0f, 0, 65535, 1.0f, 0.5f, 0.5f});
    struct Step {
        float dt;
        int32_t value;
        uint32_t type;
    };
    // 0.25 s: half way up; 0.5 s: full; 1.5 s: still full; 1.75 s: half way down; 2 s: 0;
    // the first update after 2 s ends the effect (the off computation of the table).
    for (Step s : {Step{0.25f, 32767, TypeOf(kConstant)}, Step{0.25f, 65535, TypeOf(kConstant)},
                   Step{1.0f, 65535, TypeOf(kConstant)}, Step{0.25f, 32767, TypeOf(kConstant)},
                   Step{0.25f, 0, TypeOf(kConstant)}, Step{0.0f, 0, TypeOf(kConstant)}, Step{0.125f, 0, 0}}) {
        SCOPED_TRACE(Get(channel).time);
        EXPECT_EQ(Update(s.dt), s.value);
        EXPECT_EQ(Get(channel).type, s.type);
    }
}

TEST_F(RumbleTest, WaveformsMatchTheDescriptionOnRandomEffects) {
    SetConstants({0.0078125f, 1.0625f, 0.4375f, 5.75f, 0.3125f});  // distinctive image values
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> time(-0.2f, 2.5f), freq(0.1f, 9.f), dt(0.f, 0.4f);
    std::uniform_int_distribution<int32_t> motor(-1000, 70000);
    std::uniform_int_distribution<uint32_t> type(0, 8), rnd(0, 32767);
    for (int i = 0; i < 3000; ++i) {
        Channel c{0, static_cast<int32_t>(rnd(rng)), time(rng) + 0.2f, type(rng), time(rng), motor(rng), motor(rng),
                  freq(rng), time(rng), time(rng)};
        if (i % 10 == 0) c.high = c.low;
        Put(channel, c);
        rand_value = rnd(rng);
        const float d = i % 7 == 0 ? 0.f : dt(rng);
        Channel want = c;
        Reference(want, d, rand_value);
        Update(d);
        Channel got = Get(channel);
        ASSERT_EQ(got.computed, want.computed) << i << " type " << c.type;
        ASSERT_EQ(got.type, want.type) << i;
        ASSERT_EQ(Bits(got.time), Bits(want.time)) << i;
    }
}

TEST_F(RumbleTest, EdgeCases) {
    // Reversed bounds clamp into 10000..20000 whatever the waveform gives.
    for (Wave w : {kConstant, kSquare, kRamp, kSine, kSawtooth, kRandom}) {
        Put(channel, {0, 0, 0.3f, TypeOf(w), 0.f, 20000, 10000, 2.0f, 0.f, 0.f});
        int32_t v = Update(0.1f);
        EXPECT_GE(v, 10000) << w;
        EXPECT_LE(v, 20000) << w;
    }
    // The ramp divides by at least one second: sustain 0.25 s passes H after 1 s and is clamped.
    Put(channel, {0, 0, 0.f, TypeOf(kRamp), 0.25f, 0, 1000, 1.f, 0.f, 0.f});
    EXPECT_EQ(Update(0.125f), 125);  // 0.125 s / 1 s, not / 0.25 s
    Put(channel, {0, 0, 1.5f, TypeOf(kRamp), 0.f, 0, 1000, 1.f, 0.f, 0.f});
    EXPECT_EQ(Update(0.f), 1000);  // 1500 clamped
    // The square wave gives H when the sine is exactly zero.
    sine_override = 0.0;
    Put(channel, {0, 0, 0.f, TypeOf(kSquare), 0.f, 300, 900, 1.f, 0.f, 0.f});
    EXPECT_EQ(Update(0.f), 900);
    sine_override = -1e-9;
    EXPECT_EQ(Update(0.f), 300);
    sine_override.reset();
    // Frame time 0 recomputes without advancing time.
    Put(channel, {0, 0, 0.75f, TypeOf(kSine), 0.f, 0, 1000, 0.5f, 0.f, 0.f});
    Update(0.f);
    EXPECT_EQ(Get(channel).time, 0.75f);
    // Equal bounds on the random waveform give the lower bound (no divide).
    Put(channel, {0, 0, 0.f, TypeOf(kRandom), 0.f, 4321, 4321, 1.f, 0.f, 0.f});
    EXPECT_EQ(Update(0.1f), 4321);
    // Types 7 and above keep the previous value (then the envelope and clamp).
    Put(channel, {0, 555, 0.f, 7, 0.f, 0, 1000, 1.f, 0.f, 0.f});
    EXPECT_EQ(Update(0.1f), 555);
    // An infinite attack reached by an infinite time: the release fraction is not a number,
    // which the clamp turns into 1, so the envelope is the image's one minus 1.
    SetConstants({0.0078125f, 1.0625f, 0.4375f, 5.75f, 0.3125f});
    const float inf = std::numeric_limits<float>::infinity();
    Put(channel, {0, 0, inf, TypeOf(kConstant), 0.5f, 0, 1600, 1.f, inf, 0.5f});
    EXPECT_EQ(Update(0.f), 100);  // 1600 x 0.0625
}

TEST_F(RumbleTest, TheSecondaryEntryGoesOnFromTheEndOfEffectTest) {
    Put(channel, {0, 0, 3.0f, TypeOf(kConstant), 1.f, 0, 800, 1.f, 0.5f, 0.5f});
    PrepareCall({Bits(0.f), channel});
    const uint32_t top = ctx.esp + 4 + 8;
    ctx.esp -= 4 + 8;
    WriteWords(ctx.esp, {Bits(0.5f), Bits(0.f), kSentinelEsi});  // envelope 0.5, phase
    ctx.esi = channel;
    LookupGuestFunction(kUpdateEndTest)(&ctx);
    EXPECT_EQ(ctx.esp, top);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(Get(channel).type, 0u);       // ended, and type 0 computes at once: here the sine of the
    EXPECT_EQ(Get(channel).computed, 200);  // phase local 0 gives 400, times the envelope local 0.5
}

TEST_F(RumbleTest, TransfersOnlyChangedValuesToPadsThatRumble) {
    for (uint32_t p : {0u, 1u, 2u}) WriteWords(Record(p), {kHandleBase + p});
    WriteWords(Record(3), {0});  // no pad in the fourth port
    WriteGuestU8(Record(0) + 49, 1);
    WriteGuestU8(Record(1) + 49, 0);
    WriteGuestU8(Record(2) + 49, 1);
    WriteWords(Record(0) + 132, {0});
    WriteWords(Record(1) + 132, {0});
    WriteWords(Record(2) + 132, {997});  // pending: skipped, time does not advance
    for (uint32_t p : {0u, 1u, 2u}) {
        Put(Record(p) + 52, {0, 0, 0.f, TypeOf(kConstant), 0.f, 0, static_cast<int32_t>(1111 + p), 1.f, 0.f, 0.f});
        Put(Record(p) + 92, {0, 0, 0.f, TypeOf(kConstant), 0.f, 0, static_cast<int32_t>(2222 + p), 1.f, 0.f, 0.f});
    }
    CallThiscall(kSetRumble, client, {Bits(0.25f)});
    EXPECT_EQ(transfers, (std::vector<Transfer>{{0, 1111, 2222}}));
    EXPECT_EQ(Get(Record(0) + 52).sent, 1111);
    EXPECT_EQ(Get(Record(1) + 52).computed, 1112);  // advanced without rumble support
    EXPECT_EQ(Get(Record(1) + 52).sent, 0);
    EXPECT_EQ(Get(Record(1) + 92).time, 0.25f);
    EXPECT_EQ(Get(Record(2) + 52).time, 0.f);
    transfers.clear();
    CallThiscall(kSetRumble, client, {Bits(0.25f)});
    EXPECT_TRUE(transfers.empty());  // steady values cause no traffic
}

}  // namespace
