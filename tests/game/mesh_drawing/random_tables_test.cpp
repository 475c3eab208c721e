// The random value tables against the model of their description on scripted draws, bit for
// bit, with every word of the tables, the last step and the argument slot checked:
// incremental steps (with the groups renewed and the wrap past 255), resets for the first
// call, a step back and jumps of 16 or more, the clamp's bounds (and their f32 neighbours)
// and NaN, and the guard's name.
#include <array>
#include <random>

#include "helpers_fixture.h"
#include "helpers_model.h"
#include "support/separating_inputs.h"

namespace TW_TEST_FILE_ID {
using namespace mesh_helpers_test;

constexpr uint32_t kStep = 0x46bc98, kSmooth = 0x46c098, kFresh = 0x46c498, kLast = 0x46c898;

struct Tables {
    std::array<float, 256> step{}, smooth{}, fresh{};
    uint32_t last = 0;
};

// The step of a clock: the truncation toward zero of clock x D, its low 32 bits.
uint32_t StepOf(float clock) { return static_cast<uint32_t>(static_cast<int64_t>(std::trunc(clock * kClockScale))); }

struct RandomTablesTest : HelpersTest {
    std::mt19937 rng{0x158230};
    Tables model;

    // Distinct draws off the f32 grid, some outside [LO, HI].
    void Script(size_t count) {
        std::uniform_real_distribution<double> d(-0.25, 1.25);
        draws.clear();
        next_draw = 0;
        for (size_t i = 0; i < count; ++i) draws.push_back(d(rng) + 1e-12 * double(i + 1));
    }
    void Preset(uint32_t last) {
        std::uniform_real_distribution<float> v(-0.2f, 1.2f), s(-0.05f, 0.05f);
        for (uint32_t i = 0; i < 256; ++i) {
            model.step[i] = s(rng);
            model.smooth[i] = v(rng);
            model.fresh[i] = v(rng);
        }
        model.last = last;
        Store();
    }
    void Store() {
        for (uint32_t i = 0; i < 256; ++i) {
            SetF(kStep + 4 * i, model.step[i]);
            SetF(kSmooth + 4 * i, model.smooth[i]);
            SetF(kFresh + 4 * i, model.fresh[i]);
        }
        WriteGuestU32(kLast, model.last);
    }
    // One call of the routine and of the model on the same draws; `model` then holds the
    // tables as the routine left them.
    void Run(float clock) {
        Script(512);
        frand_returns.clear();
        const uint32_t clock_slot = kStackTop - 4;   // the call's argument
        WriteGuestU32(clock_slot, Bits(clock));
        size_t used = 0;
        const ModelledCall want =
            models::ModelRandomTablesUpdate(clock_slot, [&] { return used < draws.size() ? draws[used++] : 0.0; });
        const GuestSnapshot before = SnapshotGuest({{kStep - 4, kLast + 8 - kStep}, {0x25c6e0, 8}, {0x251b30, 4},
                                                    {0x22a038, 4}, {0x22f1d4, 4}});
        CallStdcall(kRandomTables, {Bits(clock)});
        EXPECT_EQ(next_draw, used);
        EXPECT_TRUE(CallChangedOnlyAsModelled(before, want.writes));
        for (uint32_t i = 0; i < 256; ++i) {
            model.step[i] = GetF(kStep + 4 * i);
            model.smooth[i] = GetF(kSmooth + 4 * i);
            model.fresh[i] = GetF(kFresh + 4 * i);
        }
        model.last = ReadGuestU32(kLast);
    }
};

// A clock that gives the step n.
float ClockOf(uint32_t n) {
    float c = R(double(int32_t(n)) / kClockScale);
    while (StepOf(c) < n) c = std::nextafter(c, 1e30f);
    while (StepOf(c) > n) c = std::nextafter(c, -1e30f);
    EXPECT_EQ(StepOf(c), n);
    return c;
}

TEST_F(RandomTablesTest, RandomClocksAndStepsMatchTheRulesBitForBit) {
    // Step differences: the incremental range and both its edges, resets, and values that
    // differ from small ones only in their top four bits.
    const uint32_t deltas[] = {0, 1, 2, 7, 15, 16, 17, 255, 0xFFFFFFFF, 0xFFFFFFF1, 0x10000003, 0xF000000F, 0x80000000};
    std::uniform_real_distribution<float> clocks(-5000.0f, 5000.0f);
    for (int n = 0; n < 300; ++n) {
        const float clock = clocks(rng);
        const uint32_t now = StepOf(clock), delta = deltas[n % std::size(deltas)];
        Preset(n % 11 == 0 ? 0 : now - delta);
        Run(clock);
        if (HasFailure()) {
            ADD_FAILURE() << "clock " << clock << " delta " << delta;
            return;
        }
    }
}

TEST_F(RandomTablesTest, TheEdgeCasesOfTheUpdate) {
    struct Case {
        const char* what;
        uint32_t last, now;
        bool reset;
    } cases[] = {
        {"the same step twice", 0x2A, 0x2A, false},
        {"one step on", 0x23, 0x24, false},
        {"fifteen steps, a and b wrapping past 255", 0x1F, 0x2E, false},
        {"a top-four-bits difference counts as one", 0x24 - 0x10000001u, 0x24, false},
        {"sixteen steps", 0x23, 0x33, true},
        {"a step back", 0x24, 0x23, true},
        {"a last step of 1 is a step", 1, 0x3, false},
        {"no step before", 0, 0x23, true},
    };
    for (const Case& c : cases) {
        Preset(c.last);
        const Tables before = model;
        Run(ClockOf(c.now));
        EXPECT_EQ(next_draw, c.reset ? 512u : 256u) << c.what;
        if (c.reset || HasFailure()) continue;
        // Incremental: only the groups of the steps passed get new steps, and only they stay.
        const uint32_t k = (c.now - c.last) & 0xFF;
        for (uint32_t i = 0; i < 256; ++i) {
            bool renewed = false;
            for (uint32_t t = 0; t < (k & 15); ++t) renewed |= ((c.last + t) & 15) == i / 16;
            if (renewed) {
                EXPECT_NE(Bits(model.step[i]), Bits(before.step[i])) << c.what << " " << i;
            } else {
                EXPECT_EQ(Bits(model.step[i]), Bits(before.step[i])) << c.what << " " << i;
                const float moved = R(double(before.smooth[i]) + double(before.step[i]) * k);
                EXPECT_EQ(Bits(model.smooth[i]), Bits(moved < kLow ? kLow : !(moved < kHigh) ? kHigh : moved));
            }
        }
    }
}

// Values at the clamp's bounds and one or two f32 units either side of them, after steps of
// 0 to 15 (ties at the compares), and steps whose product with k lies by a sum's boundary.
TEST_F(RandomTablesTest, MatchesTheModelOnSeparatingInputs) {
    SeparatingInputs in(0x158231);
    SCOPED_TRACE(testing::Message() << "seed " << in.seed);
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        const uint32_t now = 0x40 + static_cast<uint32_t>(in.Index(0x1000)), k = static_cast<uint32_t>(in.Index(16));
        Preset(now - k);
        for (uint32_t i = 0; i < 256; ++i) {
            if (in.Coin()) {
                model.smooth[i] = in.NearF32(in.Coin() ? kLow : kHigh);
                model.step[i] = in.Coin() ? 0.0f : in.NearF32(0.0f);
            } else {
                const float boundary = in.Between(kLow, kHigh);
                const bool below = in.Coin();
                const auto [a, b] = in.SumNear(boundary, below);
                model.smooth[i] = a;
                model.step[i] = k > 1 ? SeparatingInputs::StepF32(b / static_cast<float>(k), in.Index(3) - 1) : b;
            }
        }
        Store();
        Run(ClockOf(now));
        if (HasFailure()) break;
    }
}

TEST_F(RandomTablesTest, TheDrawsReturnInsideTheRoutine) {
    Preset(0);
    Run(ClockOf(0x51));
    ASSERT_EQ(frand_returns.size(), 512u);
    for (uint32_t r : frand_returns) {
        EXPECT_GT(r, kRandomTables);
        EXPECT_LT(r, 0x158395u);
    }
}

TEST_F(RandomTablesTest, TheClampKeepsLowTurnsHighAndNaNIntoHigh) {
    Preset(0x61);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> rows[] = {
        {kLow, kLow},
        {kHigh, kHigh},
        {std::nextafter(kLow, 0.0f), kLow},
        {std::nextafter(kHigh, 0.0f), std::nextafter(kHigh, 0.0f)},
        {nan, kHigh},
        {-inf, kLow},
        {inf, kHigh},
        {0.5f, 0.5f},
    };
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        model.smooth[i] = rows[i].first;
        model.step[i] = 0.0f;
    }
    model.step[std::size(rows)] = inf;  // inf x 0 is NaN: the entry becomes HI
    Store();
    Run(ClockOf(0x61));
    for (uint32_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(ReadGuestU32(kSmooth + 4 * i), Bits(rows[i].second)) << i;
    EXPECT_EQ(ReadGuestU32(kSmooth + 4 * std::size(rows)), Bits(kHigh));
}

TEST_F(RandomTablesTest, AStepOfZeroLeavesLastZeroSoTheNextCallResetsAgain) {
    Preset(0x77);
    Run(0.0f);
    EXPECT_EQ(ReadGuestU32(kLast), 0u);
    Run(ClockOf(0x78));
    EXPECT_EQ(next_draw, 512u);
    EXPECT_EQ(ReadGuestU32(kLast), 0x78u);
}

TEST_F(RandomTablesTest, TheGuardNamesTheRoutine) {
    Preset(0);
    Script(512);
    CallStdcall(kRandomTables, {Bits(ClockOf(5))});
    EXPECT_EQ(frand_guards, (std::vector<uint32_t>{kRandomTablesName}));
    ExpectGuardedRoutinesNameThemselves({{"random_tables_update", kRandomTablesName, kFrand, [this] {
                                              Script(512);
                                              frand_returns.clear();
                                              CallStdcall(kRandomTables, {Bits(ClockOf(5))});
                                          }}});
}
// The name funclet, entered as the runtime enters it: the routine's name, then the rethrow
// of the exception in flight.
TEST_F(RandomTablesTest, TheNameFuncletAppendsTheNameAndRethrows) {
    constexpr uint32_t kUnwind = 0x1583a9, kFrame = kStackTop - 0x200;
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(kUnwind, kFrame, kFrame - 0x100);
    ExpectLines(history, {{0x229994, kRandomTablesName}});
    EXPECT_EQ(history[0].return_address, kUnwind + 0xf);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, kUnwind + 0x1b);
}
}  // namespace TW_TEST_FILE_ID
