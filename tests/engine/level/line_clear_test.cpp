// The clear-segment test: the geometry first (untimed), then the blocking volumes of the
// end's and the start's zones, then the actors of the collision hash, timed on +4452 and
// releasing the global memory stack to its mark; and the guard's name.
#include <bit>

#include "maintenance_fixture.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {
using namespace level_maintenance;

constexpr uint32_t kLineIsClear = 0xaa350;
constexpr uint32_t kLineCheck = 0x10c740, kFindLeaf = 0x10cec0, kVolumeTest = 0x103b70, kRelease = 0x2f560;
constexpr uint32_t kStatsSwitch = 0x2c5180, kGlobalStack = 0x2c2eec;

uint64_t g_clock = 0;
uint64_t SteppingClock() { return g_clock += 0x1111; }

class LineClearTest : public LevelFixture {
protected:
    void SetUp() override {
        LevelFixture::SetUp();
        hash_vt = AllocData(64);
        hash = AllocData(16);
        WriteWords(hash, {hash_vt});
        WriteWords(level + 236, {hash});
        WriteWords(level + 4452, {0x40000000});
        WriteWords(kStatsSwitch, {0});
        WriteWords(kGlobalStack, {0x5AC0010, 0, 0, 0x5AC0000});
        Fake(kLineCheck, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"geometry", c->ecx, a});
                 return geometry_clear ? 0xFFFFFF01u : 0xFFFFFF00u;   // only the low byte counts
             }));
        Fake(kFindLeaf, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"leaf", c->ecx, {a[1], a[2], a[3], a[4]}});
                 WriteWords(a[0], {a[2] == end[0] ? end_zone : start_zone, 0x1EAF, 0xEE});
                 return a[0];
             }));
        Fake(kVolumeTest, Stdcall(10, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"volume", c->ecx, {a.begin() + 1, a.end()}});
                 result_seen = ReadWords(a[0], 11);
                 return blocking == c->ecx ? 0x100u : 0u;
             }));
        WriteWords(hash_vt + 16, {FakeAt(Stdcall(14, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({"actors", c->ecx, a});
                       if (query_takes_chunk) WriteWords(kGlobalStack, {0x5BB0040, 0, 0, 0x5BB0000});
                       return actor_hit;
                   }))});
        LogRoutine(kRelease, "release", 1);
    }
    uint32_t Zone(uint32_t flags, std::vector<uint32_t> volumes) {
        const uint32_t z = Actor(other_class), data = AllocData(4 * 8);
        for (size_t i = 0; i < volumes.size(); ++i) WriteGuestU32(data + 4 * static_cast<uint32_t>(i), volumes[i]);
        WriteWords(z + 1200, {flags, data, static_cast<uint32_t>(volumes.size()), 8});
        return z;
    }
    uint32_t Run() {
        log.clear();
        return CallThiscall(kLineIsClear, level, {start[0], start[1], start[2], end[0], end[1], end[2]});
    }
    std::vector<uint32_t> Volumes() {
        std::vector<uint32_t> v;
        for (const LoggedCall& c : log)
            if (c.what == "volume") v.push_back(c.self);
        return v;
    }
    bool Logged(const std::string& what) {
        return std::any_of(log.begin(), log.end(), [&](const LoggedCall& c) { return c.what == what; });
    }
    uint32_t hash = 0, hash_vt = 0;
    uint32_t start[3] = {0x41200000, 0xC1980000, 0x3F400000}, end[3] = {0x42C80000, 0x40A00000, 0xBF000000};
    bool geometry_clear = true, query_takes_chunk = false;
    uint32_t start_zone = 0, end_zone = 0, blocking = 0, actor_hit = 0;
    std::vector<uint32_t> result_seen;
};

// Blocked by the geometry: 0 at once, the counter untouched, nothing else asked.
TEST_F(LineClearTest, BlockingGeometryAnswersAtOnceUntimed) {
    geometry_clear = false;
    EXPECT_EQ(Run(), 0u);
    EXPECT_EQ(log, (std::vector<LoggedCall>{{"geometry", model, {start[0], start[1], start[2], end[0], end[1], end[2]}}}));
    EXPECT_EQ(ReadGuestU32(level + 4452), 0x40000000u);
}

// Which zones' volumes are tested, in which order, and the answer.
TEST_F(LineClearTest, ZoneVolumesAreTestedOncePerFlaggedZoneEndFirst) {
    const uint32_t v1 = Actor(other_class), v2 = Actor(other_class), v3 = Actor(other_class), v4 = Actor(other_class);
    const uint32_t both = Zone(0x800, {v1, v2}), flagged = Zone(0xFFFFF800, {v3}), plain = Zone(0xFFFFF7FF, {v4}),
                   empty = Zone(0x800, {}), other_flagged = Zone(0x801, {v4, v1});
    const struct {
        const char* name;
        uint32_t start_zone, end_zone, blocking, actor_hit;
        std::vector<uint32_t> tested;
        bool asks_actors;
        uint32_t result;
    } rows[] = {
        {"one flagged zone at both ends", both, both, 0, 0, {v1, v2}, true, 1},
        {"only the start flagged", flagged, plain, 0, 0, {v3}, true, 1},
        {"only the end flagged", plain, flagged, 0, 0, {v3}, true, 1},
        {"both flagged: end first", flagged, other_flagged, 0, 0, {v4, v1, v3}, true, 1},
        {"an empty flagged list", empty, empty, 0, 0, {}, true, 1},
        {"no zones", 0, 0, 0, 0, {}, true, 1},
        {"a volume in the end zone blocks", flagged, both, v1, 0, {v1}, false, 0},
        {"a volume in the start zone blocks", flagged, both, v3, 0, {v1, v2, v3}, false, 0},
        {"an actor blocks", both, both, 0, 0xC4EC0000, {v1, v2}, true, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start_zone = r.start_zone, end_zone = r.end_zone, blocking = r.blocking, actor_hit = r.actor_hit;
        WriteWords(level + 4452, {0x40000000});
        EXPECT_EQ(Run(), r.result);
        EXPECT_EQ(Volumes(), r.tested);
        EXPECT_EQ(Logged("actors"), r.asks_actors);
        EXPECT_EQ(ReadGuestU32(level + 4452), 0x40000000u - 34);   // switch off: readings of 0
    }
}

// What each test is given: the world actor as the default zone for the end, then the
// start; the volumes a fresh check result (time 1.0, item -1), the segment and a zero
// extent; the actors the global memory stack, the segment, a zero extent and 0, 1, 0, 0.
TEST_F(LineClearTest, EachTestGetsTheSegmentAsGiven) {
    const uint32_t v = Actor(other_class);
    end_zone = start_zone = Zone(0x800, {v});
    EXPECT_EQ(Run(), 1u);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1], (LoggedCall{"leaf", model, {world, end[0], end[1], end[2]}}));
    EXPECT_EQ(log[2], (LoggedCall{"leaf", model, {world, start[0], start[1], start[2]}}));
    EXPECT_EQ(log[3], (LoggedCall{"volume", v, {start[0], start[1], start[2], end[0], end[1], end[2], 0, 0, 0}}));
    EXPECT_EQ(result_seen, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
    EXPECT_EQ(log[4], (LoggedCall{"actors", hash, {kGlobalStack, start[0], start[1], start[2], end[0], end[1], end[2], 0,
                                                   0, 0, 0, 1, 0, 0}}));
    // Start equal to end goes through unchanged.
    for (int i = 0; i < 3; ++i) start[i] = end[i];
    Run();
    EXPECT_EQ(log[0], (LoggedCall{"geometry", model, {end[0], end[1], end[2], end[0], end[1], end[2]}}));
}

// The actor query's memory: released to the mark's chunk only when the chunk moved, the
// top put back in either case.
TEST_F(LineClearTest, TheActorQuerysMemoryGoesBackToTheMark) {
    for (bool takes_chunk : {false, true}) {
        query_takes_chunk = takes_chunk;
        WriteWords(kGlobalStack, {0x5AC0010, 0, 0, 0x5AC0000});
        Run();
        EXPECT_EQ(Logged("release"), takes_chunk);
        if (takes_chunk) EXPECT_EQ(log.back(), (LoggedCall{"release", kGlobalStack, {0x5AC0000}}));
        EXPECT_EQ(ReadGuestU32(kGlobalStack), 0x5AC0010u);
    }
}

// With the switch on the counter gains the time between its two readings less 34, on every
// path behind the geometry test.
TEST_F(LineClearTest, TheCounterIsTimedOnEveryPathBehindTheGeometry) {
    WriteWords(kStatsSwitch, {0x1D});
    GuestTimestampOverride = SteppingClock;
    const uint32_t v = Actor(other_class);
    end_zone = Zone(0x800, {v});
    for (bool blocked : {false, true}) {
        blocking = blocked ? v : 0;
        g_clock = 0xFFFFF000ull;   // the low words wrap between the readings
        WriteWords(level + 4452, {0x7FFFFFF0});
        Run();
        EXPECT_EQ(ReadGuestU32(level + 4452), 0x7FFFFFF0u + 0x1111 - 34);
    }
    GuestTimestampOverride = nullptr;
}

TEST_F(LineClearTest, TheGuardNamesTheRoutine) {
    Fake(kLineCheck, [this](GuestContext* c) {
        PassHostGuardsAt(c, kLineCheck);
        c->eax = 0;
        c->esp += 28;
    });
    ExpectGuardedRoutinesNameThemselves({{"level_line_is_clear", 0x24cb9c, kLineCheck, [&] { Run(); }}});
}

}  // namespace TW_TEST_FILE_ID
