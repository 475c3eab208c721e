// The texture base: its construction, time, class record and link; a texture's timed
// stepping, its step count, its chain walk and the file's destroy override.
#include <cmath>
#include <random>

#include "engine/engine_object/class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kTimeSeconds = 0x27420, kDestroyBase = 0x3b650;
constexpr uint32_t kStepEvery = 0x22a038, kRateLow = 0x246a64, kRateHigh = 0x23e390, kNumerator = 0x22f1d4;
constexpr uint32_t kObject84DGlobal = 0x448fbc;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float FloatOf(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

struct TextureBaseTest : ClassFixture {
    void SetUp() override {
        ClassFixture::SetUp();
        vtable = AllocData(160);
        // Distinctive image floats; the rate clamps are wide enough for the tables.
        WriteFloat(kStepEvery, -7.25f);
        WriteFloat(kRateLow, 0.375f);
        WriteFloat(kRateHigh, 1500.5f);
        WriteFloat(kNumerator, 1.5f);
        for (uint32_t s = 0; s < 40; ++s) WriteWords(vtable + 4 * s, {0xDEAD0000 + s});
        WriteWords(vtable + 4 * 27, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       calls.push_back({27, a[0]});
                       EXPECT_EQ(c->ecx, texture);
                       return 0u;
                   }))});
        WriteWords(vtable + 4 * 28, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       calls.push_back({28, ReadGuestU8(texture + 161)});
                       if (step_sets_acc) WriteFloat(texture + 172, step_acc);
                       EXPECT_EQ(c->ecx, texture);
                       return 0u;
                   }))});
        WriteWords(vtable + 4 * 32, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       calls.push_back({32, 0});
                       EXPECT_EQ(c->ecx, texture);
                       return 0u;
                   }))});
        texture = AllocData(204);
        WriteWords(texture, {vtable});
        // As a new texture holds them: no chain link or cursor (+152, +156), no steps
        // asked for or done (+160, +161).
        WriteWords(texture + 152, {0, 0});
        WriteGuestU16(texture + 160, 0);
    }
    void SetRates(float first, float second, float acc) {
        WriteFloat(texture + 168, first);
        WriteFloat(texture + 164, second);
        WriteFloat(texture + 172, acc);
    }
    float Acc() { return FloatOf(ReadGuestU32(texture + 172)); }
    uint32_t vtable = 0;
    uint32_t texture = 0;
    bool step_sets_acc = false;  // the step routine moves the accumulator to step_acc
    float step_acc = 0;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // slot, its argument or the steps done
};
using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(TextureBaseTest, ConstructionSetsTheBaseFieldsAndTheTime) {
    const double now = 1234.5678125;
    Fake(kTimeSeconds, Cdecl(0, [now](GuestContext* c, const std::vector<uint32_t>&) {
             guest::FpuPush(c, now);
             return 0u;
         }));
    const uint32_t t = AllocData(84);
    for (uint32_t i = 0; i < 84; i += 4) WriteWords(t + i, {0xA5A5A5A5});
    EXPECT_EQ(CallThiscall(0x109950, t), t);
    EXPECT_EQ(ReadWords(t, 1)[0], 0x23f068u);
    EXPECT_EQ(ReadGuestU8(t + 40), 0u);
    EXPECT_EQ(ReadGuestU32(t + 44), 0u);
    EXPECT_EQ(ReadGuestU8(t + 48), 0u);
    EXPECT_EQ(ReadGuestU8(t + 49), 0u);
    EXPECT_EQ(ReadWords(t + 52, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadWords(t + 60, 2), (std::vector<uint32_t>{0xA5A5A5A5, 0xA5A5A5A5}));  // not written
    const uint8_t colour[4] = {0x40, 0x80, 0x40, 0x00};
    EXPECT_EQ(std::memcmp(GuestPtr(t + 68), colour, 4), 0);
    EXPECT_EQ(ReadGuestU32(t + 72), 0xFFFFFFFFu);
    double stored;
    std::memcpy(&stored, GuestPtr(t + 76), 8);
    EXPECT_EQ(stored, now);
    // The getter hands the same double back in st(0).
    GuestContext* c = &ctx;
    const uint32_t top = c->top;
    CallThiscall(0x109910, t);
    EXPECT_EQ(c->top, (top - 1) & 7);
    EXPECT_EQ(guest::FpuPop(c), now);
}

TEST_F(TextureBaseTest, RegistrationAndLink) {
    std::vector<std::vector<uint32_t>> constructs;
    Fake(0x18980, Stdcall(13, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back(a);
             return c->ecx;
         }));
    const uint32_t record = CallCdecl(0x109a60, {0x0230ABCD});
    ASSERT_EQ(constructs.size(), 1u);
    EXPECT_EQ(constructs[0], (std::vector<uint32_t>{0, 84, 1, 0, 0, 0, 0, 0x253cf6, 0x0230ABCD, 0x229914, 0x4084004,
                                                    0x119a0, 0x4b140}));
    InstallEmptyAllocator();
    EXPECT_EQ(CallCdecl(0x109a60, {0x0230ABCD}), 0u);
    ASSERT_EQ(asserts.size(), 1u);
    EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bf0, 0x253ccc, 45}));
    // The link: super and within the root class, class-of the metaclass.
    FakeClass(kRootGlobal, 0x39c20, 0x37340);
    FakeClass(kMetaclassGlobal, 0x18ee0, 0x194a0);
    WriteWords(kObject84DGlobal, {record});
    CallCdecl(0x109b20);
    const uint32_t root = ReadGuestU32(kRootGlobal);
    EXPECT_NE(root, 0u);
    EXPECT_EQ(ReadGuestU32(record + 40), root);
    EXPECT_EQ(ReadGuestU32(record + 1184), root);
    EXPECT_EQ(ReadGuestU32(record + 36), ReadGuestU32(kMetaclassGlobal));
}

TEST_F(TextureBaseTest, SetTimeStepsByTheTimePassed) {
    struct Row {
        double old_time, time;
        uint32_t flags, flags_after;
        bool steps;
    };
    const Row rows[] = {{10.5, 10.5, 0x4, 0x4, false},       // the same time: nothing
                        {10.5, 12.0625, 0x1, 0x1, true},     // bit 0x4 clear: flags kept
                        {10.5, 9.1, 0x4, 0x14, true},        // bit 0x4: 0x10 set too
                        {1e9 + 0.3, 1e9 + 0.7, 0, 0, true}};  // the difference in double, then float
    for (const Row& r : rows) {
        calls.clear();
        std::memcpy(GuestPtr(texture + 76), &r.old_time, 8);
        WriteWords(texture + 144, {r.flags});
        uint32_t lo, hi;
        std::memcpy(&lo, &r.time, 4);
        std::memcpy(&hi, reinterpret_cast<const char*>(&r.time) + 4, 4);
        CallThiscall(0x109dc0, texture, {lo, hi});
        EXPECT_EQ(ReadGuestU32(texture + 144), r.flags_after);
        double stored;
        std::memcpy(&stored, GuestPtr(texture + 76), 8);
        EXPECT_EQ(stored, r.time);
        if (r.steps) {
            EXPECT_EQ(calls, (Calls{{27, Bits(static_cast<float>(r.time - r.old_time))}}));
        } else {
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST_F(TextureBaseTest, UpdateStepsAtTheFirstRateAndCarriesAtMostTheSecondPeriod) {
    // t1 = 1.5 / 30 = 0.05, t2 = 1.5 / 7.5 = 0.2 (each as a float).
    const float t1 = static_cast<float>(1.5 / 30.0), t2 = static_cast<float>(1.5 / 7.5);
    SetRates(30.0f, 7.5f, 0.0f);
    CallThiscall(0x109ef0, texture, {Bits(0.03f)});
    EXPECT_EQ(calls, (Calls{{32, 0}}));
    EXPECT_EQ(Acc(), 0.03f);
    calls.clear();
    CallThiscall(0x109ef0, texture, {Bits(0.03f)});  // 0.06: one step, nothing kept
    EXPECT_EQ(calls, (Calls{{32, 0}, {28, 0}}));
    EXPECT_EQ(Acc(), 0.0f);
    calls.clear();
    CallThiscall(0x109ef0, texture, {Bits(0.5f)});  // 0.5 - 0.2 = 0.3 capped at t2
    EXPECT_EQ(calls, (Calls{{32, 0}, {28, 0}}));
    EXPECT_EQ(Acc(), t2);
    // Just above t2 keeps the remainder.
    SetRates(30.0f, 7.5f, 0.0f);
    CallThiscall(0x109ef0, texture, {Bits(0.3f)});
    EXPECT_EQ(Acc(), static_cast<float>(static_cast<double>(0.3f) - t2));
    // The carry is taken from the accumulator as the step routine left it.
    SetRates(30.0f, 7.5f, 0.0f);
    step_sets_acc = true;
    step_acc = 0.3125f;
    CallThiscall(0x109ef0, texture, {Bits(0.25f)});
    EXPECT_EQ(Acc(), static_cast<float>(static_cast<double>(0.3125f) - t2));
    step_sets_acc = false;
    // The first rate at the image's step-every-update value: slot 32 then 28, acc untouched.
    calls.clear();
    SetRates(-7.25f, 7.5f, 0.125f);
    CallThiscall(0x109ef0, texture, {Bits(0.5f)});
    EXPECT_EQ(calls, (Calls{{32, 0}, {28, 0}}));
    EXPECT_EQ(Acc(), 0.125f);
    // A sum just below t1 that rounds to t1 as it is stored: compared unrounded, it steps
    // nothing and leaves t1 at +172.
    const float below = std::nextafter(t1, 0.0f);
    const float nudge = 0.75f * (t1 - below);
    calls.clear();
    SetRates(30.0f, 7.5f, below);
    CallThiscall(0x109ef0, texture, {Bits(nudge)});
    EXPECT_EQ(calls, (Calls{{32, 0}}));
    EXPECT_EQ(Acc(), t1);
    // A first rate under the low clamp takes the clamp's period: a sum of exactly
    // K / low steps and one just below it does not, so no other clamp value passes.
    const double low = FloatOf(ReadGuestU32(kRateLow)), k = FloatOf(ReadGuestU32(kNumerator));
    const float t_low = static_cast<float>(k / low);
    for (bool reach : {false, true}) {
        calls.clear();
        SetRates(static_cast<float>(low / 4), 7.5f, 0.0f);
        CallThiscall(0x109ef0, texture, {Bits(reach ? t_low : std::nextafter(t_low, 0.0f))});
        EXPECT_EQ(calls.size(), reach ? 2u : 1u) << reach;
    }
}

// The formula on random rates and times, with both clamps and NaN rates among them.
TEST_F(TextureBaseTest, UpdateFollowsTheFormulaOnRandomInputs) {
    std::mt19937 rng(4517);
    std::uniform_real_distribution<float> rate(-10.0f, 2000.0f), time(0.0f, 5.0f);
    const float lo = 0.375f, hi = 1500.5f, k = 1.5f;
    auto clamp = [&](float r) { return r < lo ? lo : (!(r < hi) ? hi : r); };
    for (int i = 0; i < 3000; ++i) {
        float first = rate(rng), second = rate(rng);
        if (i % 97 == 0) second = NAN;
        if (i % 89 == 0) first = 0.375f;  // the low clamp itself
        const float acc0 = time(rng) * 0.1f, dt = time(rng) * 0.2f;
        SetRates(first, second, acc0);
        calls.clear();
        CallThiscall(0x109ef0, texture, {Bits(dt)});
        const float t1 = static_cast<float>(static_cast<double>(k) / clamp(first));
        const float t2 = static_cast<float>(static_cast<double>(k) / clamp(second));
        // The sum is stored rounded and compared as computed.
        const double acc = static_cast<double>(acc0) + dt;
        float want = static_cast<float>(acc);
        size_t steps = 0;
        if (!(acc < t1)) {
            steps = 1;
            if (acc < t2) {
                want = 0.0f;
            } else {
                const double left = static_cast<double>(want) - t2;
                want = left > t2 ? t2 : static_cast<float>(left);
            }
        }
        ASSERT_EQ(Bits(Acc()), Bits(want)) << i;
        ASSERT_EQ(calls.size(), 1 + steps) << i;
    }
}

TEST_F(TextureBaseTest, StepToCountAndChainWalk) {
    WriteGuestU8(texture + 160, 3);
    WriteGuestU8(texture + 161, 1);
    CallThiscall(0x109840, texture);
    EXPECT_EQ(calls, (Calls{{28, 2}, {28, 3}}));  // counted before each step
    calls.clear();
    WriteGuestU8(texture + 160, 0x80);
    WriteGuestU8(texture + 161, 0x80);  // equal (and unsigned): nothing
    CallThiscall(0x109840, texture);
    EXPECT_TRUE(calls.empty());
    // A chain this -> b -> c -> 0, walked round twice; and a texture with no link.
    const uint32_t b = AllocData(204), c = AllocData(204);
    WriteWords(texture + 152, {b, 0});
    WriteWords(b + 152, {c});
    WriteWords(c + 152, {0});
    std::vector<uint32_t> walk;
    for (int i = 0; i < 6; ++i) walk.push_back(CallThiscall(0x109870, texture));
    EXPECT_EQ(walk, (std::vector<uint32_t>{b, c, 0, b, c, 0}));
    const uint32_t lone = AllocData(204);
    WriteWords(lone + 152, {0, 0});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(CallThiscall(0x109870, lone), 0u);
        EXPECT_EQ(ReadGuestU32(lone + 156), lone);
    }
}

TEST_F(TextureBaseTest, GuardedRoutinesNameThemselves) {
    Fake(kDestroyBase, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kDestroyBase);
             return 0u;
         }));
    Fake(0x36b00, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, 0x36b00);
             return c->ecx;
         }));
    Fake(kTimeSeconds, Cdecl(0, [](GuestContext* c, const std::vector<uint32_t>&) {
             guest::FpuPush(c, 1.0);
             return 0u;
         }));
    WriteWords(vtable + 4 * 27, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuardsAt(c, 27);
                   return 0u;
               }))});
    ExpectGuardedRoutinesNameThemselves({
        {"teardown", 0x253c78, kDestroyBase, [&] { CallThiscall(0x1098a0, texture); }},
        {"construct", 0x253ca8, 0x36b00, [&] { CallThiscall(0x109950, AllocData(84)); }},
        {"set_time", 0x253d04, 27, [&] {
             WriteWords(texture + 76, {0, 0});
             CallThiscall(0x109dc0, texture, {0, 0x40000700u});
         }},
    });
    // The update also names the texture through the full-name format.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return 0x0F00D000u + c->ecx % 16; }));
    WriteWords(vtable + 4 * 32, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                   PassHostGuards(c);
                   return 0u;
               }))});
    history.clear();
    CallThiscall(0x109ef0, texture, {Bits(0.5f)});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].args[1], 0x253d28u);
    EXPECT_EQ(history[1].args[0], 0x22a69cu);
    EXPECT_EQ(history[1].args[1], 0x0F00D000u + texture % 16);  // the texture's own full name
}

}  // namespace TW_TEST_FILE_ID
