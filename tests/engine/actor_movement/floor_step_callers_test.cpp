// The pending offset step and following a tracked delta over recording fakes of the floor
// sub-step routine and their other callees: the event branch with its log line, the step
// of the pending offset (a random sweep against the formula in double with f32 stores, and
// the threshold, the whole offset, the modes that only consume it), the tracked delta with
// the skip word, the push band and touching radii, and the guard funclets. Every image
// constant and name index has a value of its own.
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "support/engine_fakes.h"
#include "movement_test_support.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kOffsetStep = 0xe21c0, kTracked = 0xe1e90;
constexpr uint32_t kRegister1304 = 0x72900, kLink1304 = 0x74960, kIsA = 0x11c60, kGet1116 = 0x78730,
                   kGet2148 = 0x500b0, kLogf = 0x2f910, kFind = 0x37290, kSqrt = 0x134a0, kNormalize = 0x2e7e0,
                   kSetMode = 0xd2a30, kSubsteps = 0xdef90, kSub = 0x1be00, kLength = 0x1bf80, kFinish = 0xd3920;
constexpr uint32_t kEventSlot = 0xe0e0e0;   // the actor's event call, named in the log by this
constexpr uint32_t kClass1304 = 0x447fbc, kNameArray = 0x381030, kLogDevice = 0x296190, kEventName = 0x4485f8;
constexpr uint32_t kThresholdA = 0x23e300, kPushReachA = 0x23d978, kPushFactorA = 0x2504a0;
constexpr double kThreshold = 0.203125;
constexpr float kPushReach = 1.75f, kPushFactor = 0.828125f;

uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
float R(double v) { return static_cast<float>(v); }

struct Call {
    uint32_t callee, ret, ecx;
    std::vector<uint32_t> args;
};

class FloorCallersTest : public movement_test::RecordingFakes<EngineFixture, Call> {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteDouble(kThresholdA, kThreshold);
        WriteFloat(kPushReachA, kPushReach);
        WriteFloat(kPushFactorA, kPushFactor);
        WriteWords(kEventName, {0x5f8e});
        names = AllocData(256);
        name_entry = AllocData(64);
        WriteWords(kNameArray, {names});
        WriteWords(names + 4 * 0x21, {name_entry});
        WriteWords(kLogDevice, {0xde71ce});
        actor = MakeActor();
        other = MakeActor();
        WriteWords(actor + 32, {0x21});
        rec1304 = AllocData(1280);
        rec1116 = AllocData(1280);
        rec2148 = AllocData(1280);
        plain = AllocData(1280);
        // Root classes: the parent link (+40) where the class chain's walk ends is 0.
        for (uint32_t k : {rec1304, rec1116, rec2148, plain}) WriteWords(k + 40, {0});

        Logged(kRegister1304, 1, true, [this](GuestContext*, Call&) { return rec1304; });
        Logged(kLink1304, 0);
        Logged(kIsA, 1, false, [](GuestContext* c, Call& k) {
            if (k.args[0] == 0) return 1u;
            for (uint32_t cls = ReadGuestU32(c->ecx + 36); cls != 0; cls = ReadGuestU32(cls + 40))
                if (cls == k.args[0]) return 1u;
            return 0u;
        });
        Logged(kGet1116, 0, false, [this](GuestContext*, Call&) { return rec1116; });
        Logged(kGet2148, 0, false, [this](GuestContext*, Call&) { return rec2148; });
        Logged(kLogf, 3, true);
        Logged(kFind, 2, false, [](GuestContext*, Call& k) { return 0xF0000000u | k.args[0]; });
        Logged(kSqrt, 1, true, [](GuestContext* c, Call& k) {
            guest::FpuPush(c, std::sqrt(double(F(k.args[0]))));
            return 0u;
        });
        Logged(kNormalize, 1, false, [](GuestContext* c, Call& k) {
            const float x = F(ReadGuestU32(c->ecx)), y = F(ReadGuestU32(c->ecx + 4)), z = F(ReadGuestU32(c->ecx + 8));
            const double l = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
            const float v[3] = {x, y, z};
            for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(k.args[0] + 4 * i, l == 0 ? 0 : W(R(v[i] / l)));
            return k.args[0];
        });
        Logged(kSetMode, 2, false, [](GuestContext* c, Call& k) {
            WriteGuestU8(c->ecx + 452, k.args[0]);
            return 0u;
        });
        Logged(kSubsteps, 4, false, [this](GuestContext* c, Call&) {
            if (on_substeps) on_substeps(c->ecx);
            return 0u;
        });
        Logged(kSub, 2, false, [](GuestContext* c, Call& k) {
            for (uint32_t i = 0; i < 12; i += 4)
                WriteGuestU32(k.args[0] + i, W(R(double(F(ReadGuestU32(c->ecx + i))) - F(ReadGuestU32(k.args[1] + i)))));
            return k.args[0];
        });
        Logged(kLength, 0, false, [this](GuestContext* c, Call&) {
            apart.clear();
            double sum = 0;
            for (uint32_t i = 0; i < 12; i += 4) {
                apart.push_back(ReadGuestU32(c->ecx + i));
                sum += double(F(ReadGuestU32(c->ecx + i))) * F(ReadGuestU32(c->ecx + i));
            }
            guest::FpuPush(c, std::sqrt(sum));
            return 0u;
        });
        Logged(kFinish, 3);
    }
    uint32_t MakeActor() {
        const uint32_t a = AllocData(2400), vtable = AllocData(64);
        WriteWords(a, {vtable});
        Logged(kEventSlot + a, 3);
        WriteWords(vtable + 16, {kEventSlot + a});
        WriteWords(a + 772, {0x772000});
        WriteWords(a + 160, {0});   // no linked object
        WriteWords(a + 448, {0xFFFFFBFF});   // not held: bit 0x400 clear
        WriteWords(a + 1992, {0, 0});       // no push to skip, no actor pushed
        WriteGuestU8(a + 548, 1);
        return a;
    }
    bool Called(uint32_t ret) const { return Count(ret) != 0; }

    uint32_t actor = 0, other = 0, names = 0, name_entry = 0, rec1304 = 0, rec1116 = 0, rec2148 = 0, plain = 0;
    std::vector<uint32_t> apart;
    std::function<void(uint32_t)> on_substeps;
};

// ---------------------------------------------------------------------------
// The event branch of both routines

// With +548 zero the routines move nothing: the event of 0x4485f8 is sent, and in sub-mode
// 4 an actor of one of the three classes (tested in order, the first registered on first
// use) gets a log line with its name. The calls return at the same offsets from each entry.
TEST_F(FloorCallersTest, EventBranchSendsTheEventAndLogsThreeClasses) {
    struct Routine {
        uint32_t entry, format;
        std::vector<uint32_t> args;
    };
    struct Row {
        const char* name;
        uint8_t sub_mode;
        int klass;   // 0 1304, 1 1116, 2 2148, 3 none
        bool registered;
    };
    for (const Routine& r : {Routine{kOffsetStep, 0x250528, {W(0.125f)}}, Routine{kTracked, 0x2504a8, {W(0.125f), 9}}}) {
        for (const Row& row : {Row{"1304, registered here", 4, 0, false}, Row{"1116", 4, 1, true},
                               Row{"2148", 4, 2, true}, Row{"none of them", 4, 3, true},
                               Row{"another sub-mode", 3, 0, true}}) {
            SCOPED_TRACE(std::string(row.name) + (r.entry == kTracked ? " (tracked)" : " (offset)"));
            log.clear();
            WriteWords(kClass1304, {row.registered ? rec1304 : 0u});
            const uint32_t classes[] = {rec1304, rec1116, rec2148, plain};
            const uint32_t sub = AllocData(1280);   // a subclass of the class tested
            WriteWords(sub + 40, {classes[row.klass]});
            WriteWords(actor + 36, {sub});
            WriteGuestU8(actor + 548, 0);
            WriteGuestU8(actor + 453, row.sub_mode);
            WriteWords(actor + 2000, {W(3.5f), W(-2.5f), W(1.25f)});
            WriteWords(actor + 436, {W(1.5f), W(2.5f), W(3.5f)});
            WriteWords(actor + 660, {W(0.5f), W(0.25f), W(0.125f)});
            if (r.entry == kTracked)
                CallThiscall(r.entry, actor, {r.args[0], r.args[1]});
            else
                CallThiscall(r.entry, actor, {r.args[0]});
            std::vector<uint32_t> want;
            const uint32_t e = r.entry;
            if (row.sub_mode == 4) {
                if (!row.registered) want.insert(want.end(), {e + 0x67, e + 0x74});
                want.push_back(e + 0x81);
                if (row.klass >= 1) want.insert(want.end(), {e + 0x8a, e + 0x92});
                if (row.klass >= 2) want.insert(want.end(), {e + 0x9b, e + 0xa3});
                if (row.klass <= 2) want.push_back(e + 0xc8);
            }
            want.insert(want.end(), {e + 0xdb, e + 0xe7});
            EXPECT_EQ(Rets(), want);
            if (!row.registered) {
                EXPECT_EQ(Site(e + 0x67).args, (std::vector<uint32_t>{0x230498}));
                EXPECT_EQ(ReadGuestU32(kClass1304), rec1304);
            }
            if (row.sub_mode == 4) {
                EXPECT_EQ(Site(e + 0x81).args, (std::vector<uint32_t>{rec1304}));
                EXPECT_EQ(Site(e + 0x81).ecx, actor);
            }
            if (row.klass >= 1 && row.sub_mode == 4) {
                EXPECT_EQ(Site(e + 0x92).args, (std::vector<uint32_t>{rec1116}));
            }
            if (row.klass >= 2 && row.sub_mode == 4) {
                EXPECT_EQ(Site(e + 0xa3).args, (std::vector<uint32_t>{rec2148}));
            }
            if (row.klass <= 2 && row.sub_mode == 4) {
                EXPECT_EQ(Site(e + 0xc8).args, (std::vector<uint32_t>{0xde71ce, r.format, name_entry + 12}));
            }
            EXPECT_EQ(Site(e + 0xdb).args, (std::vector<uint32_t>{0x5f8e, 0}));
            EXPECT_EQ(Site(e + 0xdb).ecx, actor);
            EXPECT_EQ(Site(e + 0xe7).callee, kEventSlot + actor);
            EXPECT_EQ(Site(e + 0xe7).args, (std::vector<uint32_t>{0xF0005f8e, 0, 0}));
            // Nothing moves on this branch.
            EXPECT_EQ(ReadWords(actor + 2000, 3), (std::vector<uint32_t>{W(3.5f), W(-2.5f), W(1.25f)}));
            EXPECT_EQ(ReadWords(actor + 660, 3), (std::vector<uint32_t>{W(0.5f), W(0.25f), W(0.125f)}));
        }
    }
    WriteGuestU8(actor + 548, 1);
}

// Without the records at +772 and +780 neither routine does anything at all.
TEST_F(FloorCallersTest, NothingWithoutTheRecords) {
    WriteWords(actor + 772, {0});
    WriteWords(actor + 780, {0});
    WriteWords(actor + 2000, {W(3.5f), W(-2.5f), W(1.25f)});
    WriteWords(actor + 436, {W(1.5f), W(2.5f), W(3.5f)});
    const std::vector<uint32_t> tracked_before = ReadWords(actor + 660, 3);
    for (uint8_t moves : {0, 1}) {
        WriteGuestU8(actor + 548, moves);
        CallThiscall(kOffsetStep, actor, {W(0.125f)});
        CallThiscall(kTracked, actor, {W(0.125f), 0});
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadWords(actor + 2000, 3), (std::vector<uint32_t>{W(3.5f), W(-2.5f), W(1.25f)}));
    EXPECT_EQ(ReadWords(actor + 660, 3), tracked_before);
    WriteWords(actor + 780, {0x780000});   // either record is enough
    CallThiscall(kTracked, actor, {W(0.125f), 0});
    EXPECT_EQ(ReadWords(actor + 660, 3), (std::vector<uint32_t>{W(1.5f), W(2.5f), W(3.5f)}));
}

// ---------------------------------------------------------------------------
// The pending offset step

struct OffsetModel {
    bool steps, whole;
    std::vector<uint32_t> offset, step;
};
OffsetModel ModelOffset(float x, float y, float rate, float dt) {
    OffsetModel m{};
    const float length = R(std::sqrt(double(R(double(x) * x + double(y) * y + 0.0))));
    m.offset = {W(x), W(y), 0};
    if (length <= kThreshold) return m;
    m.steps = true;
    double taken = double(dt) * rate;   // the product is stored nowhere
    m.whole = taken >= length;
    if (m.whole) taken = length;
    const double l = std::sqrt(double(x) * x + double(y) * y);
    const float ux = R(x / l), uy = R(y / l);
    const float sx = R(double(ux) * taken), sy = R(double(uy) * taken), sz = R(0.0 * taken);
    m.step = {W(sx), W(sy), W(sz)};
    m.offset = {W(R(double(x) - sx)), W(R(double(y) - sy)), W(R(0.0 - sz))};
    return m;
}

// A random sweep: the step is min(rate x time, length) along the offset, the offset loses it,
// and the floor routine gets it with the time step after the mode is set to 1.
TEST_F(FloorCallersTest, PendingOffsetStepsAlongTheOffset) {
    std::mt19937 rng(2000);
    std::uniform_real_distribution<float> way(-6.0f, 6.0f), rate(0.0f, 40.0f), time(0.005f, 0.25f);
    int whole = 0, partial = 0, none = 0;
    for (uint32_t a = kStackTop; a < kStackTop + 0x80; a += 4) WriteGuestU32(a, 0xA5A5A5A5);
    for (int i = 0; i < 3000; ++i) {
        const float x = way(rng) * (i % 7 == 0 ? 0.03f : 1.0f), y = way(rng) * (i % 7 == 0 ? 0.03f : 1.0f);
        const float r = rate(rng), dt = time(rng);
        log.clear();
        WriteGuestU8(actor + 452, uint8_t(i % 2 ? 1 : 3));
        WriteWords(actor + 448, {0});
        WriteWords(actor + 2000, {W(x), W(y), W(way(rng))});
        WriteWords(actor + 2012, {W(r)});
        CallThiscall(kOffsetStep, actor, {W(dt)});
        const OffsetModel m = ModelOffset(x, y, r, dt);
        ASSERT_EQ(ReadWords(actor + 2000, 3), m.offset) << i;
        ASSERT_EQ(ReadGuestU32(actor + 2012), W(r)) << i;   // the rate stays
        if (!m.steps) {
            ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xe22e1})) << i;
            ++none;
            continue;
        }
        ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xe22e1, 0xe2322, 0xe23b3, 0xe23c6})) << i;
        EXPECT_EQ(Site(0xe22e1).args[0], W(R(double(x) * x + double(y) * y + 0.0)));
        EXPECT_EQ(Site(0xe2322).ecx, actor + 2000);
        EXPECT_EQ(Site(0xe23b3).args, (std::vector<uint32_t>{1, 0}));
        const std::vector<uint32_t> want{m.step[0], m.step[1], m.step[2], W(dt)};
        ASSERT_EQ(Site(0xe23c6).args, want) << i;
        EXPECT_EQ(Site(0xe23c6).ecx, actor);
        EXPECT_EQ(ReadGuestU8(actor + 452), 1u);
        ++(m.whole ? whole : partial);
    }
    EXPECT_EQ(ReadWords(kStackTop, 32), std::vector<uint32_t>(32, 0xA5A5A5A5));   // nothing above its frame
    EXPECT_GT(none, 100);
    EXPECT_GT(whole, 100);
    EXPECT_GT(partial, 100);
}

// The edges: the threshold itself and just above it, the whole offset in one step, a
// zero step, and the modes and flag that consume the offset without a move.
TEST_F(FloorCallersTest, PendingOffsetEdges) {
    struct Row {
        const char* name;
        float x, y, rate, dt;
        uint8_t mode;
        uint32_t flags;
        std::vector<uint32_t> rets;
    };
    const float at = float(kThreshold), above = std::nextafter(float(kThreshold), 1.0f);
    const std::vector<uint32_t> moves{0xe22e1, 0xe2322, 0xe23b3, 0xe23c6}, consumes{0xe22e1, 0xe2322};
    for (const Row& row : {Row{"at the threshold", at, 0, 10, 0.125f, 1, 0, {0xe22e1}},
                           Row{"just above it", above, 0, 10, 0.125f, 1, 0, moves},
                           Row{"the whole offset", 3.0f, 4.0f, 48.0f, 0.125f, 3, 0, moves},
                           Row{"part of it", 3.0f, 4.0f, 16.0f, 0.125f, 3, 0, moves},
                           Row{"a zero step", 3.0f, 4.0f, 0.0f, 0.125f, 7, 0, moves},
                           Row{"mode 2", 3.0f, 4.0f, 16.0f, 0.125f, 2, 0, consumes},
                           Row{"mode 4", 3.0f, 4.0f, 16.0f, 0.125f, 4, 0, consumes},
                           Row{"mode 15", 3.0f, 4.0f, 16.0f, 0.125f, 15, 0, consumes},
                           Row{"mode 16", 3.0f, 4.0f, 16.0f, 0.125f, 16, 0, consumes},
                           Row{"held by +448", 3.0f, 4.0f, 16.0f, 0.125f, 1, 0x400, consumes}}) {
        SCOPED_TRACE(row.name);
        log.clear();
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(actor + 448, {row.flags});
        WriteWords(actor + 2000, {W(row.x), W(row.y), W(2.75f)});
        WriteWords(actor + 2012, {W(row.rate)});
        CallThiscall(kOffsetStep, actor, {W(row.dt)});
        EXPECT_EQ(Rets(), row.rets);
        const OffsetModel m = ModelOffset(row.x, row.y, row.rate, row.dt);
        EXPECT_EQ(ReadWords(actor + 2000, 3), m.offset);
        if (row.rets.size() == 4) {
            EXPECT_EQ((std::vector<uint32_t>(Site(0xe23c6).args.begin(), Site(0xe23c6).args.begin() + 3)), m.step);
            EXPECT_EQ(ReadGuestU8(actor + 452), 1u);
        } else {
            EXPECT_EQ(ReadGuestU8(actor + 452), row.mode);
        }
    }
    // Unordered: a length that is NaN does not end the routine, and a step that is NaN is
    // kept rather than replaced by the length.
    struct Unordered {
        const char* name;
        float x, rate;
    };
    for (const Unordered& row : {Unordered{"NaN length", std::nanf(""), 16.0f}, Unordered{"NaN step", 3.0f, std::nanf("")}}) {
        SCOPED_TRACE(row.name);
        log.clear();
        WriteGuestU8(actor + 452, 1);
        WriteWords(actor + 448, {0});
        WriteWords(actor + 2000, {W(row.x), W(4.0f), W(2.75f)});
        WriteWords(actor + 2012, {W(row.rate)});
        CallThiscall(kOffsetStep, actor, {W(0.125f)});
        ASSERT_EQ(Rets(), moves);
        EXPECT_TRUE(std::isnan(F(Site(0xe23c6).args[1]))) << "the step along y";
    }
    // The rows take both sides: the whole offset leaves (nearly) nothing, a zero step all of it.
    EXPECT_TRUE(ModelOffset(3, 4, 48, 0.125f).whole);
    EXPECT_FALSE(ModelOffset(3, 4, 16, 0.125f).whole);
    EXPECT_LT(std::fabs(F(ModelOffset(3, 4, 48, 0.125f).offset[0])), 1e-6f);
    EXPECT_EQ(ModelOffset(3, 4, 0, 0.125f).offset[0], W(3.0f));
}

// ---------------------------------------------------------------------------
// Following a tracked delta

// The change of the tracked point is the displacement; outside mode 16 (or without the
// flag of +394) it goes to the finishing step, and the tracked point is remembered.
TEST_F(FloorCallersTest, TrackedDeltaMovesByTheChange) {
    std::mt19937 rng(1996);
    std::uniform_real_distribution<float> v(-500.0f, 500.0f);
    for (int i = 0; i < 1000; ++i) {
        log.clear();
        const bool floor_path = i % 3 == 0;
        WriteGuestU8(actor + 452, floor_path ? 16 : uint8_t(i % 2 ? 16 : 1));
        WriteGuestU8(actor + 394, floor_path ? 0x81 : uint8_t(i % 2 ? 0x80 : 0x1));
        const float now[3] = {v(rng), v(rng), v(rng)}, before[3] = {v(rng), v(rng), v(rng)};
        for (uint32_t k = 0; k < 3; ++k) {
            WriteWords(actor + 436 + 4 * k, {W(now[k])});
            WriteWords(actor + 660 + 4 * k, {W(before[k])});
        }
        CallThiscall(kTracked, actor, {W(0.0625f), 0x5a});
        const std::vector<uint32_t> d{W(R(double(now[0]) - before[0])), W(R(double(now[1]) - before[1])),
                                      W(R(double(now[2]) - before[2]))};
        EXPECT_EQ(ReadWords(actor + 660, 3), ReadWords(actor + 436, 3));
        if (floor_path) {
            ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xe2145}));
            ASSERT_EQ(Site(0xe2145).args, (std::vector<uint32_t>{d[0], d[1], d[2], W(0.0625f)}));
        } else {
            ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xe2175}));
            ASSERT_EQ(Site(0xe2175).args, d);
            EXPECT_EQ(Site(0xe2175).ecx, actor);
        }
    }
}

// In mode 16 with the flag: an object at +160 whose byte +81 is 0 sets mode 1 instead of a
// move; the skip word suppresses one push and clears x; another actor near enough is
// pushed by the scaled displacement, unless it is falling, in mode 4 or held; touching
// radii clear x; a push that changes the mode sends the displacement to the finishing step.
TEST_F(FloorCallersTest, TrackedDeltaPushesANearbyActor) {
    const uint32_t linked = AllocData(128);
    struct Row {
        const char* name;
        float other_x;   // the other actor's x; the actor is at 100 and both radii are 10 and 12
        uint8_t other_mode;
        uint32_t other_flags, skip, linked_byte;
        bool pushes, cleared, changes_mode, held, changes_flag = false;
        uint8_t own_flags = 1;   // +394
    };
    const float unordered = std::nanf("");
    // dist = 100 - x; radii 22, band up to 23.75.
    for (const Row& row : {Row{"far", 60.0f, 1, 0, 0, 1, false, false, false, false},
                           Row{"in the band", 77.0f, 1, 0, 0, 1, true, false, false, false},
                           Row{"at the band's edge", 76.25f, 1, 0, 0, 1, true, false, false, false},
                           Row{"touching", 78.0f, 1, 0, 0, 1, true, true, false, false},
                           Row{"touching, other falling", 80.0f, 2, 0, 0, 1, false, true, false, false},
                           Row{"in the band, other in mode 4", 77.0f, 4, 0, 0, 1, false, false, false, false},
                           Row{"in the band, other held", 77.0f, 1, 0x400, 0, 1, false, false, false, false},
                           Row{"skip word", 80.0f, 1, 0, 7, 1, false, true, false, false},
                           Row{"the push changes the mode", 77.0f, 1, 0, 0, 1, true, false, true, false},
                           Row{"the push clears the flag", 77.0f, 1, 0, 0, 1, true, false, false, false, true},
                           Row{"unordered distance", unordered, 1, 0, 0, 1, false, false, false, false},
                           // Other bits of +394 but not 0x1: no mode-16 path at all, even with a
                           // linked object that is not ready.
                           Row{"mode 16 without the flag", 77.0f, 1, 0, 0, 0, false, false, false, false, false, 0xFE},
                           Row{"linked object not ready", 77.0f, 1, 0, 0, 0, false, false, false, true}}) {
        SCOPED_TRACE(row.name);
        log.clear();
        WriteGuestU8(actor + 452, 16);
        WriteGuestU8(actor + 394, row.own_flags);
        WriteWords(actor + 160, {linked});
        WriteGuestU8(linked + 81, row.linked_byte);
        WriteWords(actor + 620, {W(100.0f), W(5.0f), W(30.0f)});
        WriteWords(actor + 988, {W(10.0f)});
        WriteWords(other + 620, {W(row.other_x), W(5.0f), W(-70.0f)});
        WriteWords(other + 988, {W(12.0f)});
        WriteGuestU8(other + 452, row.other_mode);
        WriteWords(other + 448, {row.other_flags});
        WriteWords(actor + 1992, {row.skip, other});
        WriteWords(actor + 436, {W(9.5f), W(-4.25f), W(2.0f)});
        WriteWords(actor + 660, {W(1.25f), W(0.5f), W(-1.0f)});
        on_substeps = [&](uint32_t who) {
            if (who == other && row.changes_mode) WriteGuestU8(actor + 452, 1);
            if (who == other && row.changes_flag) WriteGuestU8(actor + 394, 0x80);
        };
        CallThiscall(kTracked, actor, {W(0.0625f), 0});
        const float dx = R(9.5 - 1.25), dy = R(-4.25 - 0.5), dz = R(2.0 + 1.0);
        if (row.held) {
            EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xe2022}));
            EXPECT_EQ(Site(0xe2022).args, (std::vector<uint32_t>{1, 0}));
            EXPECT_EQ(ReadGuestU8(actor + 452), 1u);
            continue;
        }
        std::vector<uint32_t> want;
        const bool floor_path = (row.own_flags & 1) != 0, measures = floor_path && !row.skip;
        if (measures) want.insert(want.end(), {0xe206b, 0xe207a});
        if (row.pushes) want.push_back(0xe20ff);
        const bool finishes = row.changes_mode || row.changes_flag || !floor_path;
        want.push_back(finishes ? 0xe2175 : 0xe2145);
        EXPECT_EQ(Rets(), want);
        if (measures) {
            EXPECT_EQ(Site(0xe206b).ecx, actor + 620);
            EXPECT_EQ(Site(0xe206b).args[1], other + 620);
            EXPECT_EQ(apart, (std::vector<uint32_t>{W(R(100.0 - row.other_x)), 0, 0}));   // z cleared
        }
        if (row.pushes) {
            EXPECT_EQ(Site(0xe20ff).ecx, other);
            EXPECT_EQ(Site(0xe20ff).args,
                      (std::vector<uint32_t>{W(R(double(dx) * kPushFactor)), W(R(double(dy) * kPushFactor)), 0,
                                             W(0.0625f)}));
        }
        EXPECT_EQ(ReadGuestU32(actor + 1992), 0u);
        const uint32_t x = row.cleared ? 0 : W(dx);
        const std::vector<uint32_t> moved{x, W(dy), W(dz)};
        const Call& move = Site(finishes ? 0xe2175 : 0xe2145);
        EXPECT_EQ(std::vector<uint32_t>(move.args.begin(), move.args.begin() + 3), moved);
        EXPECT_EQ(move.ecx, actor);
    }
    on_substeps = nullptr;
    // The sum of the radii is an f32: a distance equal to the rounded-up sum touches.
    const float ra = F(0x41200001), rb = F(0x41400006), radii = R(double(rb) + ra);
    ASSERT_GT(double(radii), double(rb) + ra);
    log.clear();
    WriteGuestU8(actor + 452, 16);
    WriteGuestU8(actor + 394, 1);
    WriteGuestU8(linked + 81, 1);
    WriteGuestU8(other + 452, 1);
    WriteWords(other + 448, {0});
    WriteWords(actor + 1992, {0, other});
    WriteWords(actor + 988, {W(ra)});
    WriteWords(other + 988, {W(rb)});
    WriteWords(other + 620, {W(R(100.0 - radii)), W(5.0f), W(-70.0f)});
    ASSERT_EQ(R(100.0 - F(ReadGuestU32(other + 620))), radii);
    WriteWords(actor + 436, {W(9.5f), W(-4.25f), W(2.0f)});
    WriteWords(actor + 660, {W(1.25f), W(0.5f), W(-1.0f)});
    CallThiscall(kTracked, actor, {W(0.0625f), 0});
    ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xe206b, 0xe207a, 0xe20ff, 0xe2145}));
    EXPECT_EQ(Site(0xe2145).args[0], 0u);
}

// ---------------------------------------------------------------------------
// Guards

TEST_F(FloorCallersTest, GuardsRegisterTheirHandlersAndFuncletsNameThem) {
    uint32_t handler = 0, state = 0;
    Logged(kFinish, 3, false, [&](GuestContext*, Call&) {
        handler = ReadGuestU32(ReadGuestU32(kpcr) + 4);
        state = ReadGuestU32(ReadGuestU32(kpcr) + 8);
        return 0u;
    });
    Logged(kSubsteps, 4, false, [&](GuestContext*, Call&) {
        handler = ReadGuestU32(ReadGuestU32(kpcr) + 4);
        state = ReadGuestU32(ReadGuestU32(kpcr) + 8);
        return 0u;
    });
    WriteGuestU8(actor + 452, 1);
    CallThiscall(kTracked, actor, {W(0.0625f), 0});
    EXPECT_EQ(handler, 0x1a27d0u);
    EXPECT_EQ(state, 0u);
    WriteWords(actor + 2000, {W(3.0f), W(4.0f), 0});
    WriteWords(actor + 2012, {W(2.0f)});
    CallThiscall(kOffsetStep, actor, {W(0.0625f)});
    EXPECT_EQ(handler, 0x1a27e0u);
    EXPECT_EQ(state, 0u);

    struct Row {
        uint32_t rethrow, unwind, name;
    };
    for (const Row& row : {Row{0xe23da, 0xe23ee, 0x2504f0}, Row{0xe2188, 0xe219c, 0x250474}}) {
        const uint32_t ebp = kStackTop - 0x100;
        WriteWords(ebp - 0x18, {0x7E47});
        GuestThrowReachedHost t = EnterUntilThrow(row.rethrow, ebp, ebp - 0x80);
        EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E47u);
        EXPECT_EQ(t.object, ebp - 0x14);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, row.unwind);
        history.clear();
        t = EnterUntilThrow(row.unwind, ebp, ebp - 0x80);
        ExpectLines(history, {{0x229994, row.name}});
        EXPECT_EQ(t.return_address, row.unwind + 0x1b);
    }
}

// The entry decoded from inside the mode-4 test's jump stops the program.
TEST_F(FloorCallersTest, EntryInsideTheModeTestStops) {
    PrepareCall({W(0.125f)});
    EXPECT_DEATH(LookupGuestFunction(0xe2385)(&ctx), "reached code at 000E2385 that analysis marked unreachable");
}

}  // namespace TW_TEST_FILE_ID
