// The latent moves of the 2,556-byte actor: the natives of 671, 673, 675, 677 and 679 and
// their polls, run through a script frame whose parameter handlers write given words, on
// an actor whose move step (slot 49) and reach test (slot 50) answer scripted results and
// record what they were given. The vector, mode, timer, wait and steering routines are
// recording fakes (the normals and facings scriptable where a row needs an exact compare);
// the event thunks, the square root, the runtime's float-to-integer conversion and the host
// guard handler are the engine's own. Values are compared bit for bit with the steps
// evaluated here (f32 stores of the named vectors and kept distances, double in between).
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <optional>
#include <random>
#include <string>

#include "attached_objects_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kNative671 = 0x137590, kPoll671 = 0x1376a0, kNative673 = 0x137840, kPoll673 = 0x137990,
                   kNative675 = 0x1379d0, kPoll675 = 0x137d90, kNative677 = 0x1381b0, kPoll677 = 0x138650,
                   kNative679 = 0x138830, kPoll679 = 0x1389d0, kFollow = 0x138ac0;
constexpr uint32_t kBusyTest = 0x69440, kSetMode = 0xd2a30, kTimerSet = 0xc22a0, kNormalize = 0x2e7e0,
                   kSafeNormal = 0x57c50, kFromRotator = 0x1cce0, kToRotator = 0x2e1b0, kMin = 0x21ea0,
                   kSteer = 0x135c00;
constexpr uint32_t kMoveStart = 0x449ad0, kMoveEnd = 0x449aa8, kStartEvent = 0x449af4, kProgressEvent = 0x449ab0,
                   kArrivalEvent = 0x449aec;
constexpr uint32_t kDefaultWords[3] = {0xDEF00001, 0xDEF00002, 0xDEF00003};

// Image constants, one distinctive value per address; those a row compares exactly with are
// exact in f32.
constexpr float K0 = 0.03125f;                 // [0x22a038]
constexpr float kTimerScale = 13.71875f;       // [0x22a3ec]
constexpr float kSlope = 0.6171875f;           // [0x259788]
constexpr double kFacingLimit = 0.859375;      // [[0x24ea78]]
constexpr double kAhead = 0.375;               // [[0x2597e0]]
constexpr double kBack = -0.70703125;          // [[0x2597d8]]
constexpr float kLength = 187.5f;              // [0x2597d4]
constexpr double kSideLimit = 0.0009765625;    // [[0x2311d0]]
constexpr float kSideFlip = -1.0625f;          // [0x23120c]
constexpr double kPi = 3.14159265358979323846;

using Vec = std::array<float, 3>;
using Rot = std::array<int32_t, 3>;
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
Vec ReadVec(uint32_t a) { return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))}; }
void WriteVec(uint32_t a, const Vec& v) {
    for (int i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
}
std::vector<uint32_t> Words(const Vec& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }
Vec Sub(const Vec& a, const Vec& b) { return {float(double(a[0]) - b[0]), float(double(a[1]) - b[1]), float(double(a[2]) - b[2])}; }
Vec Add(const Vec& a, const Vec& b) { return {float(double(a[0]) + b[0]), float(double(a[1]) + b[1]), float(double(a[2]) + b[2])}; }
Vec Scale(const Vec& v, double s) { return {float(v[0] * s), float(v[1] * s), float(v[2] * s)}; }
Vec AddScaled(const Vec& a, const Vec& b, double s) {
    return {float(a[0] + b[0] * s), float(a[1] + b[1] * s), float(a[2] + b[2] * s)};
}
double Squared(const Vec& v) { return (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2]; }
float Root(double v) { return float(std::sqrt(double(float(v)))); }  // math_sqrt's f32 argument, stored
float Distance(const Vec& a, const Vec& b) { return Root(Squared(Sub(a, b))); }
// The runtime's truncating conversion: the low word of the 64-bit result (0 for NaN or
// out of its range).
uint32_t Truncated(double v) {
    const double t = std::trunc(v);
    return (t >= -9223372036854775808.0 && t < 9223372036854775808.0) ? uint32_t(int64_t(t)) : 0;
}
// The fakes' functions: a unit vector, the facing of a rotator, the rotator of a direction.
Vec Unit(const Vec& v) {
    const double s = Squared(v);
    return s < 1e-6 ? Vec{0, 0, 0} : Scale(v, 1.0 / std::sqrt(s));
}
Vec FacingOf(const Rot& r) {
    const double p = r[0] * (kPi / 32768.0), y = r[1] * (kPi / 32768.0);
    return {float(std::cos(p) * std::cos(y)), float(std::cos(p) * std::sin(y)), float(std::sin(p))};
}
Rot RotatorOf(const Vec& d) {
    const double k = 32768.0 / kPi;
    return {int32_t(std::atan2(double(d[2]), std::hypot(double(d[0]), double(d[1]))) * k) + 7,
            int32_t(std::atan2(double(d[1]), double(d[0])) * k), 0x5A5};
}

struct LatentMovesTest : AttachedObjectsFixture {
    void SetUp() override {
        AttachedObjectsFixture::SetUp();
        WriteFloat(0x22a038, K0);
        WriteFloat(0x22a3ec, kTimerScale);
        WriteFloat(0x259788, kSlope);
        WriteDouble(0x24ea78, kFacingLimit);
        WriteDouble(0x2597e0, kAhead);
        WriteDouble(0x2597d8, kBack);
        WriteFloat(0x2597d4, kLength);
        WriteDouble(0x2311d0, kSideLimit);
        WriteFloat(0x23120c, kSideFlip);
        for (uint32_t t : {0x2596d0u, 0x259708u, 0x259748u, 0x259790u, 0x2597e8u, 0x229bfcu, 0x229c20u})
            WriteText(t, "text " + std::to_string(t));
        // The phase tables: each entry somewhere inside its poll.
        WriteWords(0x1381a0, {0x137dd0, 0x137e08, 0x137e90, 0x138140});
        WriteWords(0x138820, {0x138684, 0x1386c0, 0x138720, 0x1387f0});

        // The actor's class: slot 26 gives its size, +1244 what it must be, +1240 the defaults.
        cls = AllocData(1300);
        const uint32_t cls_vtable = AllocData(128), defaults = AllocData(1100);
        WriteWords(cls, {cls_vtable});
        WriteWords(cls_vtable + 4 * 26, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                                             EXPECT_EQ(c->ecx, cls);
                                             return class_size;
                                         }))});
        WriteWords(cls + 1240, {defaults, 2556});
        WriteWords(defaults + 1028, {kDefaultWords[0], kDefaultWords[1], kDefaultWords[2]});
        actor = NewActor(cls);
        state = AllocData(64);
        WriteWords(actor + 12, {state});
        WriteWords(actor + 620, {Bits(10.0f), Bits(20.0f), Bits(5.0f)});

        // The actor's virtuals: the event (kept in call order), the move step and the reach test.
        const uint32_t event = ReadGuestU32(vtable + 16);
        WriteWords(vtable + 16, {FakeAt([this, event](GuestContext* c) {
                       order.push_back("event");
                       CallGuestIndirect(c, event);
                   })});
        WriteWords(vtable + 4 * 49, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       steps.push_back({c->ecx, a[0], a[1], a[2], ReadGuestU32(actor + 1204)});
                       order.push_back("step");
                       guard_open_in_callee |= HostGuardOpen(c);
                       return Next(step_results);
                   }))});
        WriteWords(vtable + 4 * 50, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       reaches.push_back({c->ecx, a[0], a[1], ReadVec(a[0])});
                       order.push_back("reach");
                       guard_open_in_callee |= HostGuardOpen(c);
                       PassHostGuardsAt(c, 50);
                       return Next(reach_results);
                   }))});
        FakeMany({
            {kBusyTest, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, actor);
                 order.push_back("busy");
                 return Next(busy_results);
             })},
            {kSetMode, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 modes.push_back({a[0], a[1]});
                 order.push_back("mode");
                 WriteGuestU8(c->ecx + 452, uint8_t(a[0]));
                 return 0u;
             })},
            {kTimerSet, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 timers.push_back({Float(a[0]), Float(ReadGuestU32(c->ecx + 1204))});
                 order.push_back("timer");
                 const float t = timer_value ? *timer_value : float(double(Float(a[0])) * timer_rate + timer_base);
                 WriteGuestU32(c->ecx + 1168, Bits(t));
                 return 0u;
             })},
            {kNormalize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 normalized.push_back(ReadVec(c->ecx));
                 ExpectInCallersFrame(c, a[0], 1);
                 WriteVec(a[0], scripted_units.empty() ? Unit(ReadVec(c->ecx)) : Pop(scripted_units));
                 return a[0];
             })},
            {kSafeNormal, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 normalized.push_back(ReadVec(c->ecx));
                 ExpectInCallersFrame(c, c->ecx, 0);
                 WriteVec(c->ecx, scripted_units.empty() ? Unit(ReadVec(c->ecx)) : Pop(scripted_units));
                 return 1u;
             })},
            {kFromRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const Rot r{int32_t(ReadGuestU32(c->ecx)), int32_t(ReadGuestU32(c->ecx + 4)),
                             int32_t(ReadGuestU32(c->ecx + 8))};
                 rotators.push_back(r);
                 ExpectInCallersFrame(c, a[0], 1);
                 WriteVec(a[0], scripted_facing ? *scripted_facing : FacingOf(r));
                 return a[0];
             })},
            {kToRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 directions.push_back(ReadVec(c->ecx));
                 ExpectInCallersFrame(c, a[0], 1);
                 const Rot r = RotatorOf(ReadVec(c->ecx));
                 WriteWords(a[0], {uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2])});
                 return a[0];
             })},
            {kMin, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 mins.push_back({Float(a[0]), Float(a[1])});
                 guest::FpuPush(c, Float(a[0]) <= Float(a[1]) ? Float(a[0]) : Float(a[1]));
                 return c->eax;
             })},
            {kSteer, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, actor);
                 steers.push_back(a[0]);
                 order.push_back("steer");
                 return Next(steer_results);
             })},
        });
    }

    template <class T>
    static T Pop(std::deque<T>& q) {
        const T v = q.front();
        q.pop_front();
        return v;
    }
    static uint32_t Next(std::deque<uint32_t>& q) { return q.empty() ? 0 : Pop(q); }
    // A vector a callee writes lies in its caller's frame (above the callee's return address
    // and its `words` stack arguments) or outside the stack, never below the stack pointer.
    static void ExpectInCallersFrame(GuestContext* c, uint32_t vector, uint32_t words) {
        if (vector >= kStackTop - kStackSize && vector < kStackTop) EXPECT_GE(vector, c->esp + 4 + 4 * words);
    }
    static bool HostGuardOpen(GuestContext* c) {
        for (uint32_t h : OpenFrames(c))
            if (h == kHostGuardHandler) return true;
        return false;
    }
    // The stack below the call's arguments filled with a word no routine writes, so that a
    // local the routine leaves unset shows.
    static constexpr uint32_t kStackFill = 0x43A1C000;  // f32 323.5
    void FillStack() {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop - 0x20; a += 4) WriteGuestU32(a, kStackFill);
    }
    uint32_t Latent() { return ReadGuestU32(state + 36); }
    void SetLatent(uint32_t v) { WriteGuestU32(state + 36, v); }
    uint8_t Phase() { return ReadGuestU8(actor + 558); }
    void Poll(uint32_t entry) { CallThiscall(entry, actor, {0xF2A30000, 0xF2E50000}); }
    void Clear() {
        events.clear();
        lookups.clear();
        order.clear();
        steps.clear();
        reaches.clear();
        modes.clear();
        timers.clear();
        normalized.clear();
        rotators.clear();
        directions.clear();
        mins.clear();
        steers.clear();
        asserts.clear();
    }
    static std::vector<uint32_t> VecParam(const Vec& v) { return Words(v); }
    Event Sent(uint32_t global, uint32_t block_word) const {
        return {actor, FunctionFor(NameIndexOf(global)), 0, 0, block_word, 0};
    }
    // The events without their return addresses and blocks (the block's first word kept).
    std::vector<Event> Sent() const {
        std::vector<Event> out = EventsWithoutReturns();
        for (Event& e : out) e.block = 0;
        return out;
    }

    struct Step {
        uint32_t self, point, acceptance, facing, factor;
        bool operator==(const Step&) const = default;
    };
    struct Reach {
        uint32_t self, point, argument;
        Vec value;
    };
    struct Timer {
        float distance, factor;
    };
    uint32_t cls = 0, actor = 0, state = 0, class_size = 2556;
    double timer_rate = 0.0390625, timer_base = 0.25;
    std::optional<float> timer_value;
    std::optional<Vec> scripted_facing;
    std::deque<Vec> scripted_units;
    std::deque<uint32_t> step_results, reach_results, busy_results, steer_results;
    bool guard_open_in_callee = false;
    std::vector<std::string> order;
    std::vector<Step> steps;
    std::vector<Reach> reaches;
    std::vector<std::array<uint32_t, 2>> modes;
    std::vector<Timer> timers;
    std::vector<Vec> normalized, directions;
    std::vector<Rot> rotators;
    std::vector<std::array<float, 2>> mins;
    std::vector<uint32_t> steers;
};

// ---- 671 ----

TEST_F(LatentMovesTest, MoveToPoint671DrivesAlongTheFacingAndEndsOnlyThroughTheReachTest) {
    WriteWords(actor + 1172, {0x7A7A7A7A});
    const Vec d{120.5f, -33.25f, 8.0f};
    RunNative(kNative671, actor, {{VecParam(d)}});
    EXPECT_EQ(ReadVec(actor + 1192), d);
    EXPECT_EQ(ReadGuestU32(actor + 1172), 0u);
    EXPECT_EQ(Latent(), 671u);
    ASSERT_EQ(Sent(), (std::vector<Event>{Sent(kMoveStart, 0x3F800000)}));
    EXPECT_EQ(ReadWords(events[0].block, 2), (std::vector<uint32_t>{0x3F800000, 0}));

    // While the reach test fails, only modes 3 and 4 without bit 1 of +1104 touch V2.
    const Rot rotation{0x1000, 0x2345, 0x300};
    WriteWords(actor + 632, {uint32_t(rotation[0]), uint32_t(rotation[1]), uint32_t(rotation[2])});
    WriteFloat(actor + 1228, 2.75f);
    const Vec untouched{9.5f, -9.5f, 0.125f};
    for (uint8_t mode : {0, 1, 2, 3, 4, 5}) {
        for (uint32_t bits : {0x10000u, 0x10002u}) {
            Clear();
            WriteGuestU8(actor + 452, mode);
            WriteWords(actor + 1104, {bits});
            WriteVec(actor + 708, untouched);
            Poll(kPoll671);
            const bool drives = (mode == 3 || mode == 4) && bits == 0x10000u;
            EXPECT_EQ(ReadVec(actor + 708), drives ? Scale(FacingOf(rotation), 2.75) : untouched) << int(mode) << bits;
            EXPECT_EQ(Latent(), 671u);
            ASSERT_EQ(reaches.size(), 1u);
            EXPECT_EQ(reaches[0].point, actor + 1192);
            EXPECT_EQ(reaches[0].argument, 100u);
            EXPECT_TRUE(events.empty());
        }
    }

    // The end: the class's words, +100 by bit 4 of +40, V2 zero, +1204 = +1208, the end event;
    // a class of the wrong size asserts and still gives its words.
    struct Row {
        uint32_t flags40, size;
        bool cleared, asserted;
    };
    for (const Row& r : {Row{0xEF, 2556, false, false}, Row{0x10, 2556, true, false}, Row{0x10, 2480, true, true}}) {
        Clear();
        class_size = r.size;
        WriteGuestU8(actor + 452, 1);
        WriteWords(actor + 40, {r.flags40});
        WriteWords(actor + 100, {0x40490FDB});
        WriteWords(actor + 1028, {1, 2, 3});
        WriteWords(actor + 1204, {Bits(0.75f), Bits(1.625f)});
        WriteVec(actor + 708, untouched);
        SetLatent(671);
        reach_results = {5};
        Poll(kPoll671);
        EXPECT_EQ(Latent(), 0u);
        EXPECT_EQ(ReadWords(actor + 1028, 3), (std::vector<uint32_t>(kDefaultWords, kDefaultWords + 3)));
        EXPECT_EQ(ReadGuestU32(actor + 100), r.cleared ? 0u : 0x40490FDBu);
        EXPECT_EQ(ReadVec(actor + 708), (Vec{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(actor + 1204), Bits(1.625f));
        EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kMoveEnd, 0)}));
        if (r.asserted)
            ExpectLines(asserts, {{0x229bfc, 0x229c20, 491}});
        else
            EXPECT_TRUE(asserts.empty());
    }
}

// ---- 673 ----

TEST_F(LatentMovesTest, MoveToPoint673ClampsItsFactorAndMakesTheFirstStep) {
    struct Row {
        std::vector<uint32_t> factor;  // none: the default 1.0
        float largest, want;
    };
    const Row rows[] = {
        {{Bits(3.5f)}, 2.25f, 2.25f},        // above +1208: +1208
        {{Bits(2.25f)}, 2.25f, 2.25f},       // equal
        {{Bits(1.75f)}, 2.25f, 1.75f},       // between
        {{Bits(0.0078125f)}, 2.25f, K0},     // below the zero constant: raised to it
        {{Bits(-2.0f)}, -4.0f, K0},          // +1208 below it too
        {{}, 2.25f, 1.0f},                   // omitted
        {{}, 0.5f, 0.5f},                    // omitted, +1208 below 1.0
    };
    const Vec d{-140.25f, 73.5f, 61.0f};
    for (const Row& r : rows) {
        Clear();
        WriteWords(actor + 1104, {0xFFFF});
        WriteWords(actor + 1172, {0x7A7A7A7A});
        WriteWords(actor + 1204, {Bits(9.0f), Bits(r.largest)});
        steer_results = {1};
        RunNative(kNative673, actor, {{VecParam(d)}, {r.factor}});
        EXPECT_EQ(Float(ReadGuestU32(actor + 1204)), r.want) << r.largest;
        EXPECT_EQ(ReadGuestU32(actor + 1104), 0xFFF7u);
        EXPECT_EQ(ReadGuestU32(actor + 1172), 0u);
        ASSERT_EQ(timers.size(), 1u);
        EXPECT_EQ(Bits(timers[0].distance), Bits(Distance(d, ReadVec(actor + 620))));
        EXPECT_EQ(timers[0].factor, r.want);  // the factor is set before the timer
        EXPECT_EQ(Latent(), 673u);            // the step's answer is not used
        EXPECT_EQ(ReadVec(actor + 1180), d);
        EXPECT_EQ(ReadVec(actor + 1192), d);
        EXPECT_EQ(order, (std::vector<std::string>{"timer", "reach", "steer"}));
        ASSERT_EQ(reaches.size(), 1u);
        EXPECT_EQ(reaches[0].point, actor + 1192);
        EXPECT_EQ(reaches[0].argument, 100u);
        EXPECT_EQ(steers, (std::vector<uint32_t>{actor + 1180}));
    }

    // Each poll: the reach test, then the steering; the move ends when the steering is done.
    for (uint32_t done : {0u, 7u}) {
        Clear();
        steer_results = {done};
        reach_results = {1};
        Poll(kPoll673);
        EXPECT_EQ(order, (std::vector<std::string>{"reach", "steer"}));
        EXPECT_EQ(steers, (std::vector<uint32_t>{actor + 1180}));
        EXPECT_EQ(Latent(), done ? 0u : 673u);
    }
}

// ---- 675 ----

TEST_F(LatentMovesTest, MoveToActor675TakesItsOffsetAndAcceptanceFromTheParameters) {
    const uint32_t target = NewActor();
    const Vec g{110.0f, -40.0f, 25.0f};
    WriteVec(target + 620, g);
    WriteFloat(actor + 988, 41.5f);
    struct Row {
        const char* what;
        Vec offset;
        float distance;
        std::optional<Vec> unit_of;  // the offset's direction at the distance
        Vec own_offset;
        float accept;
    };
    const Row rows[] = {
        {"no offset, a distance", {K0, K0, K0}, 96.0f, {}, {0, 0, 0}, 96.0f},
        {"no offset, the distance at zero", {K0, K0, K0}, K0, {}, {0, 0, 0}, 41.5f},
        {"an offset, the distance at zero", {3.0f, 4.0f, K0}, K0, {}, {3.0f, 4.0f, K0}, 41.5f},
        {"an offset at a distance", {3.0f, 4.0f, 12.0f}, 26.0f, Vec{3.0f, 4.0f, 12.0f}, {}, 41.5f},
        {"two components at zero", {K0, K0, 5.0f}, 96.0f, Vec{K0, K0, 5.0f}, {}, 41.5f},
        {"x and z at zero, y not", {K0, 4.0f, K0}, 96.0f, Vec{K0, 4.0f, K0}, {}, 41.5f},
    };
    for (const Row& r : rows) {
        for (bool with_target : {true, false}) {
            Clear();
            WriteWords(actor + 1104, {0xFFFFFFFF});
            WriteVec(actor + 2536, {-6.5f, 7.25f, 8.5f});  // an earlier move's offset
            RunNative(kNative675, actor,
                      {{{with_target ? target : 0}}, {{Bits(1.5f)}}, {{Bits(r.distance)}}, {VecParam(r.offset)}, {}, {}, {}});
            const Vec own = r.unit_of ? Scale(Unit(*r.unit_of), r.distance) : r.own_offset;
            EXPECT_EQ(normalized, r.unit_of ? std::vector<Vec>{*r.unit_of} : std::vector<Vec>{}) << r.what;
            EXPECT_EQ(ReadVec(actor + 2536), own) << r.what;
            EXPECT_EQ(Float(ReadGuestU32(actor + 564)), r.accept) << r.what;
            const Vec point = Add(with_target ? g : Vec{0, 0, 0}, own);
            EXPECT_EQ(ReadVec(actor + 1180), point) << r.what;
            EXPECT_EQ(ReadVec(actor + 1192), point) << r.what;
            EXPECT_EQ(ReadGuestU32(actor + 1172), with_target ? target : 0u);
            EXPECT_EQ(ReadGuestU32(actor + 1104), 0xFFFFEFF7u);
            EXPECT_EQ(Latent(), 675u);
        }
    }

    // The flags: events and quiet as whole words, the facing bit from bit 0 of its word, the
    // largest factor only raised; omitted parameters: factor 1.0, distance 0, offset 0.
    struct Flags {
        uint32_t events, facing, quiet;
        float speed, largest;
        uint8_t phase, move_flags;
        float want_largest;
    };
    const Flags flags[] = {
        {0, 2, 0, 1.5f, 2.25f, 0x00, 0xF5, 2.25f},
        {0x100, 3, 0, 2.75f, 2.25f, 0x80, 0xFD, 2.75f},
        {0, 1, 5, 2.25f, 2.25f, 0x40, 0xFD, 2.25f},
        {1, 0, 1, 0.5f, -1.0f, 0xC0, 0xF5, 0.5f},
    };
    for (const Flags& f : flags) {
        Clear();
        WriteGuestU8(actor + 2552, 0xFD);
        WriteWords(actor + 1204, {Bits(7.0f), Bits(f.largest)});
        RunNative(kNative675, actor,
                  {{{0}}, {{Bits(f.speed)}}, {{Bits(96.0f)}}, {VecParam({K0, K0, K0})}, {{f.events}}, {{f.facing}},
                   {{f.quiet}}});
        EXPECT_EQ(Phase(), f.phase) << f.events << f.quiet;
        EXPECT_EQ(ReadGuestU8(actor + 2552), f.move_flags) << f.facing;
        EXPECT_EQ(Float(ReadGuestU32(actor + 1204)), f.speed);
        EXPECT_EQ(Float(ReadGuestU32(actor + 1208)), f.want_largest);
    }
    Clear();
    WriteWords(actor + 1204, {Bits(7.0f), Bits(0.5f)});
    RunNative(kNative675, actor, {{{0}}, {}, {}, {}, {}, {}, {}});
    EXPECT_EQ(presets, (std::vector<uint32_t>{0, 0x3F800000, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ReadWords(actor + 1204, 2), (std::vector<uint32_t>{0x3F800000, 0x3F800000}));
    EXPECT_EQ(normalized, (std::vector<Vec>{{0, 0, 0}}));  // an offset of 0 is one when the zero constant is not
    EXPECT_EQ(ReadGuestU32(actor + 564), ReadGuestU32(actor + 988));
}

struct Approach675Test : LatentMovesTest {
    void SetUp() override {
        LatentMovesTest::SetUp();
        target = NewActor();
        WriteWords(target + 392, {0xFFFFFFFE});   // a target not stopped: bit 0 clear
        WriteVec(target + 620, {110.0f, -40.0f, 25.0f});
        WriteWords(actor + 1172, {target});
        WriteVec(actor + 2536, {1.5f, -2.5f, 0.75f});
        WriteVec(actor + 1180, {300.0f, 8.0f, -2.0f});
        WriteFloat(actor + 564, 37.75f);
        WriteFloat(actor + 1204, 1.25f);
        WriteGuestU8(actor + 2552, 0xF0);   // the move's flags as a plain approach: no facing, no pitch kept
        WriteGuestU8(actor + 452, 1);
        WriteWords(actor + 40, {0x1C});
        WriteWords(actor + 72, {Bits(1.5f)});
        WriteWords(actor + 304, {Bits(2.5f)});
        SetLatent(675);
    }
    void Start(uint8_t phase_byte) {
        WriteGuestU8(actor + 558, phase_byte);
        SetLatent(675);
    }
    Vec TargetPoint() const { return Add(ReadVec(target + 620), ReadVec(actor + 2536)); }
    uint32_t target = 0;
};

// The flag sets: with none the move runs from phase 0 to its end in the call that arrives;
// with events the start, progress and arrival events each come with their waits; quiet
// drops the arrival event and the last wait.
TEST_F(Approach675Test, FlagSetsRunThePhasesWithTheirEventsAndWaits) {
    Start(0);
    step_results = {1};
    busy_results = {1, 1};
    Poll(kPoll675);
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "reach", "step"}));  // a level direction: the reach test
    EXPECT_EQ(Latent(), 0u);
    EXPECT_EQ(Phase(), 3);
    EXPECT_EQ(ReadVec(actor + 708), (Vec{0, 0, 0}));
    EXPECT_EQ(ReadVec(actor + 1180), TargetPoint());
    EXPECT_EQ(ReadVec(actor + 1192), TargetPoint());
    EXPECT_EQ(steps, (std::vector<Step>{{actor, actor + 1180, 37, 0, Bits(1.25f)}}));

    // Events on: each wait holds one poll.
    Clear();
    Start(0x80);
    busy_results = {1};
    Poll(kPoll675);
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kStartEvent, 0xFFFFFFFF)}));
    EXPECT_EQ(ReadGuestU32(actor + 40), 0x04u);
    EXPECT_EQ(Phase(), 0x81);
    EXPECT_EQ(order, (std::vector<std::string>{"event", "busy"}));
    Clear();
    Poll(kPoll675);  // not busy: the progress event, the timer, a step that does not arrive
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "event", "timer", "reach", "step"}));
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kProgressEvent, 0xFFFFFFFF)}));
    EXPECT_EQ(Phase(), 0x82);
    Clear();
    WriteWords(actor + 40, {0x1C});
    WriteWords(actor + 560, {0x00050003});
    step_results = {1};
    busy_results = {1};
    Poll(kPoll675);  // arrives: the arrival event with +560, then the wait
    EXPECT_EQ(order, (std::vector<std::string>{"reach", "step", "event", "busy"}));
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kArrivalEvent, 0x00050003)}));
    EXPECT_EQ(ReadGuestU32(actor + 40), 0x04u);
    EXPECT_EQ(Phase(), 0x83);
    EXPECT_EQ(Latent(), 675u);
    Clear();
    Poll(kPoll675);
    EXPECT_EQ(Latent(), 0u);
    EXPECT_EQ(Phase(), 0x83);

    // Events and quiet: start and progress, no arrival event, no last wait.
    Clear();
    Start(0xC0);
    step_results = {1};
    busy_results = {0, 1};
    Poll(kPoll675);
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kStartEvent, 0xFFFFFFFF), Sent(kProgressEvent, 0xFFFFFFFF)}));
    EXPECT_EQ(order, (std::vector<std::string>{"event", "busy", "event", "timer", "reach", "step"}));
    EXPECT_EQ(Latent(), 0u);
    EXPECT_EQ(Phase(), 0xC3);
}

// The waits of phases 1 and 3 hold only with events on, while the actor is busy (its float
// fields live and +72 below +304) and bits 3 and 4 of +40 are clear; without events the
// busy test is not made.
TEST_F(Approach675Test, WaitsNeedTheBusyActorAndBothEventBitsClear) {
    struct Row {
        uint32_t busy;
        float value72;
        uint32_t flags40;
        bool waits;
    };
    const Row rows[] = {{1, 1.5f, 0x04, true},  {0, 1.5f, 0x04, false}, {1, 2.5f, 0x04, false},
                        {1, 1.5f, 0x0C, false}, {1, 1.5f, 0x14, false}};
    for (uint8_t events : {0x80, 0x00}) {
        for (uint8_t phase : {1, 3}) {
            for (const Row& r : rows) {
                Clear();
                Start(uint8_t(events | phase));
                WriteWords(actor + 40, {r.flags40});
                WriteFloat(actor + 72, r.value72);
                busy_results = {r.busy};
                Poll(kPoll675);
                const bool waited = phase == 1 ? (Phase() & 0x3F) == 1 : Latent() == 675;
                EXPECT_EQ(waited, events && r.waits)
                    << int(events | phase) << " " << r.busy << " " << r.value72 << " " << r.flags40;
                EXPECT_EQ(std::count(order.begin(), order.end(), "busy"), events ? 1 : 0) << int(events | phase);
            }
        }
    }
}

// Phase 2: a flagged target ends the approach without a step; modes 15-17 are left for mode
// 4 or 1 by bit 1 of +2552 before the step; a nearly level direction (|(R.x + R.y) k + R.z| below
// [0x259788]) gets the reach test first.
TEST_F(Approach675Test, ApproachStepModesFlaggedTargetAndLevelDirection) {
    for (uint32_t target_flags : {0x101u, 0x100u}) {
        Clear();
        Start(2);
        WriteWords(target + 392, {target_flags});
        step_results = {0};
        Poll(kPoll675);
        const bool flagged = target_flags & 1;
        EXPECT_EQ(steps.size(), flagged ? 0u : 1u);
        EXPECT_EQ(Latent(), flagged ? 0u : 675u);
        EXPECT_TRUE(modes.empty());
    }
    WriteWords(target + 392, {0});
    for (uint8_t mode : {14, 15, 16, 17, 18}) {
        for (uint8_t move_flags : {0x00, 0x02}) {
            Clear();
            Start(2);
            WriteGuestU8(actor + 452, mode);
            WriteGuestU8(actor + 2552, move_flags);
            Poll(kPoll675);
            if (mode >= 15 && mode <= 17) {
                EXPECT_EQ(modes, (std::vector<std::array<uint32_t, 2>>{{move_flags ? 4u : 1u, 0u}})) << int(mode);
                EXPECT_EQ(order.front(), "mode");
            } else {
                EXPECT_TRUE(modes.empty()) << int(mode);
            }
        }
    }
    WriteGuestU8(actor + 452, 1);
    WriteGuestU8(actor + 2552, 0);
    struct Slope {
        Vec r;
        bool reach;
    };
    const Slope slopes[] = {
        {{0.25f, 0.25f, 0.6015625f}, false},  // w exactly at the limit
        {{0.25f, 0.25f, 0.6f}, true},         // just below
        {{0.0f, 0.0f, 1.0f}, false},          // straight up
        {{-0.5f, 0.0f, -0.7f}, false},        // |w| above the limit
        {{0.0f, 0.0f, -0.5f}, true},          // |w| below it
    };
    for (const Slope& s : slopes) {
        Clear();
        Start(2);
        scripted_units = {s.r};
        Poll(kPoll675);
        EXPECT_EQ(normalized, (std::vector<Vec>{Sub(TargetPoint(), ReadVec(actor + 620))}));
        const std::vector<std::string> want = s.reach ? std::vector<std::string>{"reach", "step"}
                                                       : std::vector<std::string>{"step"};
        EXPECT_EQ(order, want) << s.r[2];
    }
}

// A facing move in mode 1 whose facing (pitch 0) is at most [[0x24ea78]] from the flat
// direction steps with +1204 capped at 0.5, which comes back after the step; one that faces
// the point stops being a facing move.
TEST_F(Approach675Test, FacingMoveCapsTheSpeedFactorForTheOneStep) {
    WriteVec(actor + 1180, {0, 0, 0});
    WriteVec(target + 620, {26.0f, 20.0f, 40.0f});  // the flat direction is +x
    WriteVec(actor + 2536, {0, 0, 0});
    WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
    struct Row {
        uint8_t mode;
        float facing_x, factor;
        bool capped, stays_facing;
        float at_step;
    };
    const float above = std::nextafter(float(kFacingLimit), 1.0f);
    const Row rows[] = {
        {1, float(kFacingLimit), 1.25f, true, true, 0.5f},
        {1, float(kFacingLimit), 0.375f, true, true, 0.375f},
        {1, above, 1.25f, false, false, 1.25f},
        {3, 0.0f, 1.25f, false, true, 1.25f},
    };
    for (const Row& r : rows) {
        Clear();
        Start(2);
        WriteGuestU8(actor + 452, r.mode);
        WriteGuestU8(actor + 2552, 0x28);
        WriteFloat(actor + 1204, r.factor);
        scripted_facing = Vec{r.facing_x, 0.5f, 0.0f};
        Poll(kPoll675);
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(Float(steps[0].factor), r.at_step) << r.facing_x;
        EXPECT_EQ(steps[0].facing, r.stays_facing ? 1u : 0u);
        EXPECT_EQ(ReadGuestU8(actor + 2552), r.stays_facing ? 0x28 : 0x20);
        EXPECT_EQ(Float(ReadGuestU32(actor + 1204)), r.factor);  // restored
        EXPECT_EQ(mins.size(), r.capped ? 1u : 0u);
        if (r.mode == 1) {
            EXPECT_EQ(rotators, (std::vector<Rot>{{0, 0x2222, 0x3333}}));
            EXPECT_EQ(normalized.back(), (Vec{16.0f, 0.0f, 0.0f}));
        } else {
            EXPECT_TRUE(rotators.empty());
        }
    }
}

// +560 = truncate(distance) << 16 | (truncate(+1168 x [0x22a3ec]) & 0xffff), the timer the
// one the distance set, on seeded random cases and the wrapping and NaN rows.
TEST_F(Approach675Test, ProgressWordPacksTheDistanceAndTheTimer) {
    std::mt19937 rng(256);
    std::uniform_real_distribution<float> coord(-150000.0f, 150000.0f), rate(-1.0f, 1.0f);
    const auto check = [&](const Vec& point) {
        Clear();
        Start(0);
        WriteVec(actor + 1180, point);
        Poll(kPoll675);
        const float dist = Distance(point, ReadVec(actor + 620));
        ASSERT_EQ(timers.size(), 1u);
        ASSERT_EQ(Bits(timers[0].distance), Bits(dist));
        const float timer = Float(ReadGuestU32(actor + 1168));
        const uint32_t want = Truncated(dist) << 16 | (Truncated(double(timer) * kTimerScale) & 0xFFFF);
        ASSERT_EQ(ReadGuestU32(actor + 560), want) << dist << " " << timer;
    };
    for (int i = 0; i < 2000; ++i) {
        timer_rate = rate(rng);
        timer_base = rate(rng) * 8.0;
        const float scale = i % 2 ? 1.0f : 0.001f;
        check({coord(rng) * scale, coord(rng) * scale, coord(rng) * scale});
    }
    timer_rate = 0.0;
    for (float t : {-3.7f, 4780.2f, 1e12f, std::nanf("")}) {
        timer_value = t;
        check({70010.75f, 20.0f, 5.0f});
        check({3.0e9f, 20.0f, 5.0f});
    }
}

// A phase above 3 ends the move at once (the flags stay); a table entry outside the poll
// stops the program at the table's jump.
TEST_F(Approach675Test, PhaseAboveThreeEndsAndAStrayTableEntryStops) {
    for (uint8_t byte : {0x85, 0x44, 0x3F, 0x04}) {
        Clear();
        Start(byte);
        Poll(kPoll675);
        EXPECT_EQ(Latent(), 0u);
        EXPECT_EQ(Phase(), byte);
        EXPECT_TRUE(order.empty());
    }
    for (uint32_t stray : {0x1381a0u, 0x137d8fu}) {
        WriteWords(0x1381a0 + 8, {stray});
        Start(2);
        EXPECT_EXIT(Poll(kPoll675), testing::ExitedWithCode(1), "jump table at 00137DBD went to unknown target");
    }
}

// Without a target actor the approach aims at the origin plus the offset +2536.
TEST_F(Approach675Test, WithoutATargetTheApproachAimsAtTheOffsetFromTheOrigin) {
    WriteWords(actor + 1172, {0});
    Start(2);
    FillStack();
    Poll(kPoll675);
    const Vec offset = ReadVec(actor + 2536);
    EXPECT_EQ(ReadVec(actor + 1180), offset);
    EXPECT_EQ(ReadVec(actor + 1192), offset);
    EXPECT_EQ(normalized, (std::vector<Vec>{Sub(offset, ReadVec(actor + 620))}));
    EXPECT_EQ(steps, (std::vector<Step>{{actor, actor + 1180, 37, 0, Bits(1.25f)}}));
    EXPECT_EQ(Latent(), 675u);
}

// ---- 677 ----

// The sub-mode from d = A.B (A toward the reference G, B toward P; the normals scripted, A
// = +x so that d = B.x): ahead, back or to the side by [[0x2597e0]], [[0x2597d8]], the zero
// constant and bit 1 of +1104, the side's sign by [[0x2311d0]]; the turn toward +1192.
TEST_F(LatentMovesTest, ManeuverChoosesItsSubModeAndPoint) {
    const Vec loc{50.0f, 60.0f, 70.0f}, p{250.0f, 60.0f, 70.0f};
    WriteVec(actor + 620, loc);
    const Vec plus_x{60.0f, 60.0f, 70.0f}, limit_side{50.001953125f, 60.0f, 70.0f},
        below_side{50.001953125f, 60.0000152587890625f, 70.0f};
    struct Row {
        const char* what;
        Vec b;
        uint32_t direct, facing;
        Vec g;
        uint32_t mode;
    };
    const Row rows[] = {
        {"ahead, direct", {0.5f, 0.8660254f, 0.0f}, 2, 0, plus_x, 0},
        {"at the ahead limit", {0.375f, 0.9270248f, 0.0f}, 0, 0, plus_x, 0},
        {"at the ahead limit, facing", {0.375f, 0.9270248f, 0.0f}, 0, 1, plus_x, 0},
        {"at the ahead limit, direct", {0.375f, 0.9270248f, 0.125f}, 2, 0, plus_x, 3},
        {"at the zero constant", {K0, 0.9995116f, 0.0f}, 0, 2, plus_x, 2},
        {"below the back limit, direct", {-0.75f, 0.6614378f, 0.0f}, 2, 0, plus_x, 2},
        {"at the back limit, direct", {-0.70703125f, 0.7071822f, -0.25f}, 2, 0, plus_x, 3},
        {"the side at its limit", {0.25f, 0.5f, 0.0f}, 2, 0, limit_side, 3},
        {"the side below its limit", {0.25f, 0.5f, 0.0f}, 2, 0, below_side, 1},
    };
    const Rot rotation{0x1234, 0x5678, 0x9ABC};
    int i = 0;
    for (const Row& r : rows) {
        Clear();
        const bool by_object = i++ % 2 == 0;
        const uint32_t object = by_object ? NewActor() : 0;
        if (by_object) WriteVec(object + 620, r.g);
        WriteWords(actor + 632, {uint32_t(rotation[0]), uint32_t(rotation[1]), uint32_t(rotation[2])});
        WriteWords(actor + 1104, {r.direct | 0x11008});
        WriteGuestU8(actor + 2552, 0x21);
        WriteGuestU8(actor + 558, 0x83);
        WriteWords(actor + 1204, {Bits(7.0f), Bits(1.5f)});
        scripted_units = {Vec{1.0f, 0.0f, 0.0f}, r.b};
        RunNative(kNative677, actor,
                  {{VecParam(p)}, {{object}}, {by_object ? VecParam({1, 2, 3}) : VecParam(r.g)}, {{Bits(2.5f)}},
                   {{Bits(12.5f)}}, {{r.facing}}});
        EXPECT_EQ(normalized, (std::vector<Vec>{Sub(r.g, loc), Sub(p, loc)})) << r.what;
        EXPECT_EQ(ReadGuestU32(actor + 560), r.mode) << r.what;
        Vec want;
        if (r.mode == 0) {
            want = AddScaled(loc, r.b, kLength);
        } else if (r.mode == 2) {
            want = AddScaled(loc, r.b, -double(kLength));
        } else {
            Vec side{float(r.b[1] - double(K0) * r.b[2]), float(double(K0) * r.b[2] - r.b[0]),
                     float(double(K0) * r.b[0] - double(K0) * r.b[1])};
            if (r.mode == 1) side = Scale(side, kSideFlip);
            want = AddScaled(loc, side, kLength);
        }
        EXPECT_EQ(ReadVec(actor + 1192), want) << r.what;
        if (r.direct == 0 && r.facing == 0) {
            EXPECT_EQ(directions, (std::vector<Vec>{Sub(want, loc)})) << r.what;
            const Rot turned = RotatorOf(Sub(want, loc));
            EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0, uint32_t(turned[1]), uint32_t(turned[2])}));
        } else {
            EXPECT_TRUE(directions.empty()) << r.what;
            EXPECT_EQ(ReadWords(actor + 632, 3),
                      (std::vector<uint32_t>{uint32_t(rotation[0]), uint32_t(rotation[1]), uint32_t(rotation[2])}));
        }
        EXPECT_EQ(ReadGuestU32(actor + 1176), object);
        EXPECT_EQ(Float(ReadGuestU32(actor + 564)), 12.5f);
        EXPECT_EQ(ReadVec(actor + 1180), p);
        EXPECT_EQ(ReadGuestU32(actor + 1104), r.direct | 0x10000u);
        EXPECT_EQ(ReadGuestU8(actor + 2552), (r.facing & 1) ? 0x29 : 0x21);
        EXPECT_EQ(ReadWords(actor + 1204, 2), (std::vector<uint32_t>{Bits(2.5f), Bits(2.5f)}));
        EXPECT_EQ(Phase(), 0);
        EXPECT_EQ(Latent(), 677u);
    }
}

struct Maneuver677Test : LatentMovesTest {
    void SetUp() override {
        LatentMovesTest::SetUp();
        WriteVec(actor + 1180, {-70.0f, 44.5f, 19.25f});
        WriteFloat(actor + 564, -29.875f);
        WriteWords(actor + 560, {0x00020001});
        WriteWords(actor + 72, {Bits(1.5f)});
        WriteWords(actor + 304, {Bits(2.5f)});
        WriteGuestU8(actor + 452, 1);
    }
    void Start(uint8_t phase) {
        WriteGuestU8(actor + 558, phase);
        SetLatent(677);
    }
};

// Phase 0 to the end with its waits: the start event with +560 (the thunk), bits 3 and 4 of
// +40 cleared, the progress event with {+560} and the timer, the step (truncated acceptance,
// the facing bit) until it arrives, the arrival event, bit 4 of +40 cleared, the last wait on
// the busy actor alone.
TEST_F(Maneuver677Test, PhasesRunWithTheirEventsAndWaits) {
    Start(0);
    WriteWords(actor + 40, {0x1C});
    busy_results = {1};
    Poll(kPoll677);
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kStartEvent, 0x00020001)}));
    EXPECT_EQ(ReadGuestU32(actor + 40), 0x04u);
    EXPECT_EQ(Phase(), 1);
    Clear();
    WriteGuestU8(actor + 2552, 0x08);
    Poll(kPoll677);
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "event", "timer", "reach", "step"}));
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kProgressEvent, 0x00020001)}));
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(Bits(timers[0].distance), Bits(Distance(ReadVec(actor + 1180), ReadVec(actor + 620))));
    EXPECT_EQ(reaches[0].point, actor + 1192);
    EXPECT_EQ(steps, (std::vector<Step>{{actor, actor + 1180, uint32_t(-29), 1, ReadGuestU32(actor + 1204)}}));
    EXPECT_EQ(Phase(), 2);
    Clear();
    WriteWords(actor + 40, {0x1C});
    WriteVec(actor + 708, {1, 2, 3});
    step_results = {1};
    busy_results = {1};
    Poll(kPoll677);
    EXPECT_EQ(order, (std::vector<std::string>{"reach", "step", "event", "busy"}));
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kArrivalEvent, 0x00020001)}));
    EXPECT_EQ(ReadGuestU32(actor + 40), 0x0Cu);  // bit 3 stays
    EXPECT_EQ(ReadVec(actor + 708), (Vec{0, 0, 0}));
    EXPECT_EQ(Phase(), 3);
    EXPECT_EQ(Latent(), 677u);  // the last wait does not look at +40
    Clear();
    Poll(kPoll677);
    EXPECT_EQ(Latent(), 0u);

    // Phase 1 waits only with both bits clear; phase 3 with +72 at +304 does not wait.
    for (uint32_t flags : {0x04u, 0x08u, 0x10u}) {
        Clear();
        Start(1);
        WriteWords(actor + 40, {flags});
        busy_results = {1};
        Poll(kPoll677);
        EXPECT_EQ(Phase(), flags == 0x04 ? 1 : 2) << flags;
    }
    Clear();
    Start(3);
    WriteFloat(actor + 72, 2.5f);
    busy_results = {1};
    Poll(kPoll677);
    EXPECT_EQ(Latent(), 0u);
}

// Phase 2: the steering routine instead of the move step when bit 1 of +2552 is set; modes
// 15-17 switched (to 4 with the bit, else 1) before either.
TEST_F(Maneuver677Test, StepRoutineAndModeByBitOne) {
    for (uint8_t move_flags : {0x08, 0x0A}) {
        for (uint8_t mode : {16, 3}) {
            Clear();
            Start(2);
            WriteGuestU8(actor + 452, mode);
            WriteGuestU8(actor + 2552, move_flags);
            steer_results = {0};
            Poll(kPoll677);
            const bool steering = move_flags & 2;
            std::vector<std::string> want{"reach", steering ? "steer" : "step"};
            if (mode == 16) want.insert(want.begin(), "mode");
            EXPECT_EQ(order, want) << int(move_flags) << " " << int(mode);
            if (mode == 16)
                EXPECT_EQ(modes, (std::vector<std::array<uint32_t, 2>>{{steering ? 4u : 1u, 0u}}));
            EXPECT_EQ(steers, steering ? std::vector<uint32_t>{actor + 1180} : std::vector<uint32_t>{});
            EXPECT_EQ(Phase(), 2);
        }
    }
    Clear();
    Start(2);
    WriteGuestU8(actor + 2552, 0x02);
    steer_results = {3};
    Poll(kPoll677);
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kArrivalEvent, 0x00020001)}));
    EXPECT_EQ(Latent(), 0u);
}

// A phase byte of 4 or more ends the maneuver at once without events; a table entry outside
// the poll stops the program at the table's jump.
TEST_F(Maneuver677Test, PhaseFourOrMoreEndsAndAStrayTableEntryStops) {
    for (uint8_t byte : {4, 5, 0x80, 0xFF}) {
        Clear();
        Start(byte);
        Poll(kPoll677);
        EXPECT_EQ(Latent(), 0u);
        EXPECT_EQ(Phase(), byte);
        EXPECT_TRUE(order.empty());
    }
    for (uint32_t stray : {0x138820u, 0x13864fu}) {
        WriteWords(0x138820 + 4, {stray});
        Start(1);
        EXPECT_EXIT(Poll(kPoll677), testing::ExitedWithCode(1), "jump table at 0013866D went to unknown target");
    }
}

// ---- 679 ----

// With an object, its location is copied once and the 679 poll keeps it while the follow
// poll re-reads it; a resting actor moves in mode 1 and gets mode 0 back at the end.
TEST_F(LatentMovesTest, Move679CopiesTheObjectOnceAndRestoresTheMode) {
    const uint32_t object = NewActor();
    const Vec first{400.0f, -25.0f, 12.0f}, moved{410.0f, -30.0f, 14.0f};
    WriteVec(object + 620, first);
    WriteGuestU8(actor + 452, 0);
    WriteWords(actor + 1172, {0x7A7A7A7A});
    RunNative(kNative679, actor, {{{object}}, {VecParam({1, 2, 3})}, {{Bits(0.625f)}}});
    EXPECT_EQ(ReadGuestU32(actor + 1172), 0u);
    EXPECT_EQ(ReadGuestU32(actor + 1176), object);
    EXPECT_EQ(ReadVec(actor + 1192), first);
    ASSERT_EQ(Sent(), (std::vector<Event>{Sent(kMoveStart, Bits(0.625f))}));
    EXPECT_EQ(ReadWords(events[0].block, 2), (std::vector<uint32_t>{Bits(0.625f), 1}));
    EXPECT_EQ(Latent(), 679u);
    EXPECT_EQ(Phase(), 0);
    EXPECT_EQ(modes, (std::vector<std::array<uint32_t, 2>>{{1, 0}}));

    WriteVec(object + 620, moved);
    Clear();
    Poll(kPoll679);
    EXPECT_EQ(Latent(), 679u);
    EXPECT_EQ(reaches[0].value, first);
    EXPECT_TRUE(events.empty());

    // The end: +1040 = the rotation with no pitch, the class words, the end event, +100 by bit
    // 4 of +40, the saved mode.
    Clear();
    WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
    WriteWords(actor + 40, {0x10});
    WriteWords(actor + 100, {0x40490FDB});
    reach_results = {1};
    Poll(kPoll679);
    EXPECT_EQ(Latent(), 0u);
    EXPECT_EQ(ReadVec(actor + 1192), first);
    EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{0, 0x2222, 0x3333}));
    EXPECT_EQ(ReadWords(actor + 1028, 3), (std::vector<uint32_t>(kDefaultWords, kDefaultWords + 3)));
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kMoveEnd, 0)}));
    EXPECT_EQ(ReadGuestU32(actor + 100), 0u);
    EXPECT_EQ(modes, (std::vector<std::array<uint32_t, 2>>{{0, 0}}));
    EXPECT_EQ(ReadGuestU8(actor + 452), 0);

    // The follow poll reads the object's location on every call and leaves the mode.
    RunNative(kNative679, actor, {{{object}}, {VecParam({1, 2, 3})}, {{Bits(0.625f)}}});
    Clear();
    WriteWords(actor + 40, {0xEF});
    WriteWords(actor + 100, {0x40490FDB});
    for (const Vec& at : {first, moved}) {
        WriteVec(object + 620, at);
        Poll(kFollow);
        EXPECT_EQ(reaches.back().value, at);
        EXPECT_EQ(Latent(), 679u);
    }
    reach_results = {1};
    Poll(kFollow);
    EXPECT_EQ(Latent(), 0u);
    EXPECT_TRUE(modes.empty());
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kMoveEnd, 0)}));
    EXPECT_EQ(ReadGuestU32(actor + 100), 0x40490FDBu);  // bit 4 clear
}

// Without an object: the point, the flag 0 in the start event, +1176 kept, a moving actor's
// mode kept and saved; the 679 poll changes no mode that is still the saved one.
TEST_F(LatentMovesTest, Move679ToAPointKeepsAMovingActorsMode) {
    WriteGuestU8(actor + 452, 3);
    WriteWords(actor + 1176, {0xABCD0000});
    const Vec point{-7.5f, 8.25f, 90.0f};
    RunNative(kNative679, actor, {{{0}}, {VecParam(point)}, {}});
    EXPECT_EQ(presets, (std::vector<uint32_t>{0, 0, 0x3F800000}));
    EXPECT_EQ(ReadVec(actor + 1192), point);
    EXPECT_EQ(ReadGuestU32(actor + 1176), 0xABCD0000u);
    EXPECT_EQ(ReadWords(events[0].block, 2), (std::vector<uint32_t>{0x3F800000, 0}));
    EXPECT_EQ(Phase(), 3);
    EXPECT_TRUE(modes.empty());
    reach_results = {1};
    class_size = 2555;
    Poll(kPoll679);
    EXPECT_EQ(Latent(), 0u);
    EXPECT_TRUE(modes.empty());
    ExpectLines(asserts, {{0x229bfc, 0x229c20, 491}});
    EXPECT_EQ(ReadWords(actor + 1028, 3), (std::vector<uint32_t>(kDefaultWords, kDefaultWords + 3)));
}

// The follow poll with no object ends on its first call without a reach test, still with the
// class words, +100 and the end event.
TEST_F(LatentMovesTest, FollowPollWithoutAnObjectEndsAtOnce) {
    WriteWords(actor + 1176, {0});
    WriteWords(actor + 40, {0x10});
    WriteWords(actor + 100, {0x40490FDB});
    WriteGuestU8(actor + 452, 4);
    WriteGuestU8(actor + 558, 0);
    SetLatent(679);
    Poll(kFollow);
    EXPECT_EQ(Latent(), 0u);
    EXPECT_TRUE(reaches.empty());
    EXPECT_EQ(ReadWords(actor + 1028, 3), (std::vector<uint32_t>(kDefaultWords, kDefaultWords + 3)));
    EXPECT_EQ(ReadGuestU32(actor + 100), 0u);
    EXPECT_EQ(Sent(), (std::vector<Event>{Sent(kMoveEnd, 0)}));
    EXPECT_TRUE(modes.empty());
}

// Omitted parameters: 677's reference point is the origin (with no reference object), its
// factor 1.0, acceptance and facing 0; 679's point is the origin.
TEST_F(LatentMovesTest, OmittedPointsAreTheOrigin) {
    const Vec loc{50.0f, 60.0f, 70.0f};
    WriteVec(actor + 620, loc);
    FillStack();
    RunNative(kNative677, actor, {{VecParam({250.0f, 60.0f, 70.0f})}, {{0}}, {}, {}, {}, {}});
    EXPECT_EQ(std::vector<uint32_t>(presets.begin() + 1, presets.end()),
              (std::vector<uint32_t>{0, 0, 0x3F800000, 0, 0}));
    ASSERT_EQ(normalized.size(), 2u);
    EXPECT_EQ(normalized[0], Sub(Vec{0, 0, 0}, loc));
    EXPECT_EQ(ReadWords(actor + 1204, 1), (std::vector<uint32_t>{0x3F800000}));
    EXPECT_EQ(ReadGuestU32(actor + 564), 0u);
    Clear();
    FillStack();
    RunNative(kNative679, actor, {{{0}}, {}, {}});
    EXPECT_EQ(ReadVec(actor + 1192), (Vec{0, 0, 0}));
}

// ---- the guards ----

// The guarded routines with an exception passing from one of their callees: the name line,
// then for a native its script position; a thrown text passes with no line; the guard is
// gone afterwards. The other routines run with no host guard open.
TEST_F(LatentMovesTest, GuardedRoutinesNameThemselvesAndTheOthersHaveNoGuard) {
    const auto native = [&](uint32_t entry, std::vector<Param> params) {
        return [=, this] { RunNative(entry, actor, params); };
    };
    ExpectGuardsNameThemselves({
        {"671", 0x2596d0, 0x100, kScriptLocation, native(kNative671, {{}})},
        {"671 poll", 0x259708, 50, kNameOnly, [&, this] { Poll(kPoll671); }},
        {"675", 0x259748, 0x100, kScriptLocation, native(kNative675, {{}, {}, {}, {}, {}, {}, {}})},
        {"677", 0x259790, 0x100, kScriptLocation, native(kNative677, {{}, {}, {}, {}, {}, {}})},
        {"679", 0x2597e8, 0x100, kScriptLocation, native(kNative679, {{}, {}, {}})},
    });
    Clear();
    guard_open_in_callee = false;
    RunNative(kNative673, actor, {{}, {}});
    Poll(kPoll673);
    WriteGuestU8(actor + 558, 2);
    Poll(kPoll675);
    WriteGuestU8(actor + 558, 2);
    Poll(kPoll677);
    Poll(kPoll679);
    WriteWords(actor + 1176, {actor});
    Poll(kFollow);
    EXPECT_FALSE(guard_open_in_callee);
    EXPECT_EQ(reaches.size(), 6u);
}

// The 679 native's name funclet, entered as the runtime enters it in a fabricated frame:
// the name line, then the script position from the frame argument at ebp+8 (its text
// rethrow's slots are not known).
TEST_F(LatentMovesTest, Move679NameFuncletAppendsItsLinesAndRethrows) {
    constexpr uint32_t kEbp = kStackTop - 0x200, kFunclet = 0x13897e;
    const uint32_t frame = AllocData(16), node = AllocData(128), object = AllocData(64), bytecode = AllocData(256);
    WriteWords(node + 72, {bytecode});
    WriteWords(frame, {0x0F0F0F0F, node, object, bytecode + 0x29});
    WriteWords(kEbp + 8, {frame});
    history.clear();
    const GuestThrowReachedHost t = EnterUntilThrow(kFunclet, kEbp, kEbp - 0x100);
    ExpectLines(history, {{0x229994, 0x2597e8}, {0x22f488, FullName(object), FullName(node), 0x29}});
    EXPECT_EQ(history[0].return_address, kFunclet + 0xf);
    EXPECT_EQ(history[1].return_address, kFunclet + 0x3e);
    EXPECT_EQ(t.return_address, kFunclet + 0x4a);
    EXPECT_EQ(t.object, 0u);
}

}  // namespace TW_TEST_FILE_ID
