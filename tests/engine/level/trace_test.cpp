// The trace to a marked surface: the walk, its step and ratio against the formulas, the
// check count bound and what the result holds at each exit.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Runs a guest trace routine against a scripted collision check and compares it with a reference
// computed on the host. SetUp builds the pointer chain from the world actor to a model whose table
// holds a fake check at offset 92. Each call of the fake records its arguments, then plays the
// next entry of hits or reports a miss. Run makes the guest call, and the tests then read checks
// and the 44-byte result. The script and the records last for a whole test, so a test that calls
// Run again must reset what it relies on.
constexpr uint32_t kTrace = 0xa3aa0;
constexpr uint32_t kC1 = 0x22f1d4, kStep = 0x24bf8c, kWalkStart = 0x22a038, kKa = 0x245000, kKb = 0x245724;
// SetUp writes these values into guest memory and the reference computes with the same names, so
// both sides share one set. All are exact in binary.
constexpr float kC1Value = 0.96875f, kStepValue = 3.0625f, kWalkStartValue = 1.5f, kKaValue = 0.4375f,
                kKbValue = 2.8125f;

float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
// Coordinates go to the guest as bit patterns. Comparing patterns also lets a not-a-number start
// match, which as a float would differ even from itself.
uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

class TraceTest : public EngineFixture {
protected:
    // One recorded call: argument 0 is the result's address, 1 a zero, 2-4 the end, 5-7 the start,
    // 8-11 the three extent words and the flags.
    struct Check {
        uint32_t result, zero;
        float end[3], start[3];
        std::vector<uint32_t> extent_and_flags;
    };
    struct Hit {
        float time, location[3];
        bool marked;
    };
    void SetUp() override {
        EngineFixture::SetUp();
        WriteFloat(kC1, kC1Value);
        WriteFloat(kStep, kStepValue);
        WriteFloat(kWalkStart, kWalkStartValue);
        WriteFloat(kKa, kKaValue);
        WriteFloat(kKb, kKbValue);
        level = AllocData(64);
        world = AllocData(600);
        uint32_t wlevel = AllocData(160);
        model = AllocData(160);
        uint32_t mvt = AllocData(128);
        // The routine is handed the world actor alone and has to follow + 508 and + 140 to the
        // model, which the fake checks in ecx.
        WriteWords(world + 508, {wlevel});
        WriteWords(wlevel + 140, {model});
        WriteWords(model, {mvt});
        nodes = AllocData(72 * 8);
        surfaces = AllocData(64 * 8);
        WriteWords(model + 88, {nodes});
        WriteWords(model + 152, {surfaces});
        // Node k names surface 7 - k; surfaces 0-3 carry the mark in their flags' low byte.
        for (uint32_t k = 0; k < 8; ++k) {
            WriteWords(nodes + 72 * k + 28, {7 - k});
            // Node 0 names surface 7, whose flags have bit 0x80 set; node 1 names surface 6, whose
            // low byte 0x7F has every other bit set. Using the node number directly as a surface
            // index would swap the two answers.
            WriteWords(surfaces + 64 * (7 - k) + 4, {k % 2 == 0 ? 0x80u : 0x7F00FF7Fu});
        }
        WriteWords(mvt + 92, {FakeAt(Stdcall(12, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, model);
                       Check k{a[0], a[1], {}, {}, {a[8], a[9], a[10], a[11]}};
                       for (int i = 0; i < 3; ++i) k.end[i] = F(a[2 + i]), k.start[i] = F(a[5 + i]);
                       checks.push_back(k);
                       // A script that has run out means a miss, returned as 1. A hit returns 0
                       // and leaves the word at + 4 unwritten, so a world actor found there later
                       // was stored by the routine.
                       if (next_hit >= hits.size()) {
                           WriteWords(a[0] + 4, {0x0B0B});  // what a miss leaves
                           return 1u;
                       }
                       const Hit& h = hits[next_hit++];
                       for (int i = 0; i < 3; ++i) WriteFloat(a[0] + 8 + 4 * i, h.location[i]);
                       // A normal of its own behind the location: the distance reads no further.
                       for (int i = 0; i < 3; ++i) WriteFloat(a[0] + 20 + 4 * i, 0.25f + 0.5f * i);
                       WriteFloat(a[0] + 36, h.time);
                       WriteWords(a[0] + 32, {model});
                       WriteWords(a[0] + 40, {h.marked ? 0u : 1u});  // node 0 marked, node 1 not
                       return 0u;
                   }))});
        result = AllocData(44);
    }
    // The default flags have bits above the low byte; only 0x81 may reach the check. The end comes
    // before the start in the argument list.
    uint32_t Run(const float end[3], const float start[3], uint32_t world_actor, uint32_t flags = 0x12345681) {
        return CallThiscall(kTrace, level, {result, W(end[0]), W(end[1]), W(end[2]), W(start[0]), W(start[1]),
                                            W(start[2]), 0x3E000001, 0x3E000002, 0x3E000003, world_actor, flags});
    }
    uint32_t level = 0, world = 0, model = 0, nodes = 0, surfaces = 0, result = 0;
    std::vector<Check> checks;
    std::vector<Hit> hits;
    size_t next_hit = 0;
};

TEST_F(TraceTest, NoWorldActorLeavesTheResult) {
    // A different word at each offset shows up any changed word, even one overwritten with its
    // neighbour's value.
    for (uint32_t i = 0; i < 44; i += 4) WriteWords(result + i, {0xA0A0A000 + i});
    const float end[3] = {1, 2, 3}, start[3] = {4, 5, 6};
    EXPECT_EQ(Run(end, start, 0), 0u);
    EXPECT_TRUE(checks.empty());
    for (uint32_t i = 0; i < 44; i += 4) EXPECT_EQ(ReadGuestU32(result + i), 0xA0A0A000 + i);
}

TEST_F(TraceTest, FreeSegmentOneCheckLocationAtTheEnd) {
    // The segment is about 99 long, well past the walk's start of 1.5, and with no hits scripted
    // its first check misses.
    const float end[3] = {100, -20, 3}, start[3] = {4, 5, 6};
    EXPECT_EQ(Run(end, start, world), 1u);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].result, result);
    EXPECT_EQ(checks[0].zero, 0u);
    EXPECT_EQ(std::vector<float>(checks[0].end, checks[0].end + 3), std::vector<float>(end, end + 3));
    EXPECT_EQ(std::vector<float>(checks[0].start, checks[0].start + 3), std::vector<float>(start, start + 3));
    EXPECT_EQ(checks[0].extent_and_flags, (std::vector<uint32_t>{0x3E000001, 0x3E000002, 0x3E000003, 0x81}));
    EXPECT_EQ(ReadGuest<float>(result + 8), 100.0f);
    EXPECT_EQ(ReadGuest<float>(result + 12), -20.0f);
    EXPECT_EQ(ReadGuestU32(result + 4), 0x0B0Bu);
}

// Random walks against the formulas: the check starts, the ratio's clamp, the exit.
TEST_F(TraceTest, WalkAgainstTheFormulas) {
    std::mt19937 rng(0xa3aa0);
    std::uniform_real_distribution<float> c(-200.0f, 200.0f), time(0.0f, 1.3f);
    for (int round = 0; round < 300; ++round) {
        float end[3], start[3];
        for (int i = 0; i < 3; ++i) end[i] = c(rng), start[i] = c(rng);
        hits.clear();
        checks.clear();
        next_hit = 0;
        int n = rng() % 12;
        for (int k = 0; k < n; ++k) {
            // Rounds 0, 7, 14 and so on use not-a-number times. These spoil the positions but not
            // t, so the length still ends the walk.
            Hit h{round % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : time(rng), {c(rng), c(rng), c(rng)},
                  rng() % 4 == 0};
            hits.push_back(h);
        }
        ASSERT_EQ(Run(end, start, world), 1u);
        // The reference.
        double d[3], sum = 0;
        for (int i = 0; i < 3; ++i) d[i] = double(end[i]) - start[i], sum += d[i] * d[i];
        // The sum is rounded to float before the root and the root again after it. These roundings
        // must stay where they are, since the starts are compared bit for bit.
        float len = float(std::sqrt(double(float(sum))));
        float step[3];
        // The stride along the segment does not depend on its length: 3.0625 * 0.96875, about 2.97
        // units.
        for (int i = 0; i < 3; ++i) step[i] = float(d[i] * kStepValue * (kC1Value / double(len)));
        // cur is where the next check starts and a is the point the interpolation aims at. a
        // begins as the segment's end and then becomes the last interpolated point, while the
        // check is still given the true end.
        float cur[3] = {start[0], start[1], start[2]}, a[3] = {end[0], end[1], end[2]}, t = kWalkStartValue;
        std::vector<std::vector<float>> starts;
        bool found = false, last_hit = false;
        size_t k = 0;
        while (t <= len) {
            starts.push_back({cur[0], cur[1], cur[2]});
            last_hit = k < hits.size();
            if (!last_hit) break;
            const Hit& h = hits[k++];
            double dist2 = 0;
            for (int i = 0; i < 3; ++i) dist2 += (double(h.location[i]) - cur[i]) * (double(h.location[i]) - cur[i]);
            double dist = std::sqrt(double(float(dist2)));
            float ratio = float(h.time * (dist + kKaValue) / (dist + kKbValue));
            // At distance 10 and time 1.3 the ratio is 1.3 * 10.4375 / 12.8125, about 1.059, and
            // is cut to 0.96875. The comparison is false for a not-a-number ratio, which passes
            // through.
            if (ratio >= kC1Value) ratio = kC1Value;
            float nw[3];
            for (int i = 0; i < 3; ++i) nw[i] = float(cur[i] + (double(a[i]) - cur[i]) * ratio), a[i] = nw[i];
            if (h.marked) {
                found = true;
                break;
            }
            for (int i = 0; i < 3; ++i) cur[i] = nw[i] + step[i];
            // t grows by 16 per check however far cur moved, and this is what bounds the number of
            // checks.
            t += 16.0f;
        }
        ASSERT_EQ(checks.size(), starts.size()) << round;
        for (size_t j = 0; j < starts.size(); ++j) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(W(checks[j].start[i]), W(starts[j][i])) << round << " check " << j;
            EXPECT_EQ(std::vector<float>(checks[j].end, checks[j].end + 3), std::vector<float>(end, end + 3));
        }
        if (found) {
            EXPECT_EQ(ReadGuest<float>(result + 8), hits[k - 1].location[0]) << round;
            EXPECT_EQ(ReadGuestU32(result + 4), world);
        } else {
            // Without a marked hit the location is the segment's end, even after unmarked hits.
            // The actor word follows the last check: world after a hit, the miss's own word after
            // a miss.
            EXPECT_EQ(ReadGuest<float>(result + 8), end[0]) << round;
            if (!starts.empty()) EXPECT_EQ(ReadGuestU32(result + 4), last_hit ? world : 0x0B0Bu) << round;
            if (!std::isnan(len))
                EXPECT_LE(double(checks.size()), std::floor((double(len) - kWalkStartValue) / 16.0) + 1) << round;
        }
    }
}

// A long segment of unmarked hits: floor((L - t0) / 16) + 1 checks, the actor word kept.
TEST_F(TraceTest, UnmarkedHitsRunTheWalkOut) {
    const float start[3] = {0, 0, 0}, end[3] = {0, 0, 100.0f};
    // Forty hits outlast the walk, so no miss can end it. t runs 1.5, 17.5 and on to 97.5, which
    // makes 7 checks for a length of 100.
    for (int k = 0; k < 40; ++k) hits.push_back({0.5f, {0, 0, 1.0f}, false});
    EXPECT_EQ(Run(end, start, world), 1u);
    EXPECT_EQ(checks.size(), size_t(std::floor((100.0 - kWalkStartValue) / 16.0) + 1));
    EXPECT_EQ(ReadGuestU32(result + 4), world);
    EXPECT_EQ(ReadGuest<float>(result + 16), 100.0f);
    // A first hit on a marked surface: the hit as the check left it.
    checks.clear();
    hits = {{0.25f, {0, 0, 9.5f}, true}};
    next_hit = 0;
    EXPECT_EQ(Run(end, start, world), 1u);
    EXPECT_EQ(checks.size(), 1u);
    EXPECT_EQ(ReadGuest<float>(result + 16), 9.5f);
    EXPECT_EQ(ReadGuest<float>(result + 36), 0.25f);
    EXPECT_EQ(ReadGuestU32(result + 40), 0u);
    // A degenerate segment: len 0 is below the walk's start, no check.
    checks.clear();
    // The previous call left 9.5 in this location word, so the 0 read below shows that the end is
    // stored even when no check runs.
    EXPECT_EQ(Run(start, start, world), 1u);
    EXPECT_TRUE(checks.empty());
    EXPECT_EQ(ReadGuest<float>(result + 16), 0.0f);
    // Lengths just short of and exactly at six steps past the walk's start.
    for (const float z : {96.0f + kWalkStartValue - 0.25f, 96.0f + kWalkStartValue}) {
        checks.clear();
        hits.clear();
        for (int k = 0; k < 40; ++k) hits.push_back({0.5f, {0, 0, 1.0f}, false});
        next_hit = 0;
        const float far[3] = {0, 0, z};
        EXPECT_EQ(Run(far, start, world), 1u);
        EXPECT_EQ(checks.size(), size_t(std::floor((double(z) - kWalkStartValue) / 16.0) + 1)) << z;
    }
}

TEST_F(TraceTest, GuardPair) {
    uint32_t frame = kStackTop - 0x100;
    // Enters the code at an inner address with a made-up frame instead of calling the routine.
    // This entry records a history line and throws object 0; the second one throws with its own
    // throw info.
    GuestThrowReachedHost t = EnterUntilThrow(0xa3d86, frame, frame - 0x40);
    EXPECT_EQ(t.object, 0u);
    ExpectLines(history, {{0x229994, 0x24bf60}});
    WriteGuestU32(frame - 24, 0x01E0C0DE);
    t = EnterUntilThrow(0xa3d72, frame, frame - 0x40);
    EXPECT_EQ(t.throw_info, 0x26950cu);
}

}  // namespace TW_TEST_FILE_ID
