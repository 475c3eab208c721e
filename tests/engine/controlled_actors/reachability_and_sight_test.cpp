// The reachability and sight routines of the controlled-actor source file over a scripted
// level: its place and line check record every call and replay scripted outcomes, the BSP
// services, the segment test, the reach test and the path-node query are recording fakes.
// The point and target reachable tests and their natives, the cone pick, the sight test
// and the detour search are checked on their gates and edges and, where they compute,
// against the formulas evaluated here at their f32 stores on seeded random cases.
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "native_runner.h"
#include "guest/engine/controlled_actors/host_guard_frame.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPointReachable = 0xca630, kGateBranch = 0xca685, kPointNative = 0xcb570,
                   kTargetReachable = 0xcba80, kRangeWidened = 0xcbd2e, kTargetNative = 0xcc100, kCone = 0xcb310,
                   kSees = 0xcc4b0, kDetour = 0xc6120, kDetourVertical = 0xc635e;
constexpr uint32_t kSqrt = 0x134a0, kFrand = 0x134f0, kCycles = 0x13a40, kNormalize = 0x2e7e0,
                   kFromRotator = 0x1cce0, kAbs = 0x21e40, kMax = 0x21ec0, kLog = 0x2f880, kMemberCast = 0x5bb00,
                   kGet1304 = 0x78760, kLineClear = 0xaa350, kReach = 0xc9c20, kSetMode = 0xd2a30, kQuery = 0xe9ba0,
                   kBspLine = 0x10c740, kBspLeaf = 0x10cec0, kCtorIterator = 0x11120, kExtent = 0x67010;
constexpr uint32_t kSwitch = 0x2c512c, kLogDevice = 0x2c2efc, kTiming = 0x2c5180;
constexpr uint32_t kG2148 = 0x448bb8, kG1392 = 0x447f94, kG1404 = 0x447fd4, kG1144 = 0x447fc8;
constexpr uint32_t kNamePoint = 0x24f3f8, kNameTarget = 0x24f500, kNameSees = 0x24f534, kNameDetour = 0x24eef0;

// Image constants: distinctive values, one per address, with full mantissas where they are
// multiplied or added, so that a sum or product rounded at another place changes a result.
constexpr float T = 0.0062831854f, K = 1.0630711317062378f, kReachLimit = 1953125.3f, kHalf = 0.49217528f,
                kMargin = 0.37512302f, kAllowance = 13.718421f, kRadiusAllowance = 2.7518374f,
                kShortcutRadius = 45.29137f, kLaunchHeight = 24.359375f, kConeRange = 250000.72f,
                kRangeFactor = 3.1731565f, kRangeCap = 1473.3291f, kBasicVisibility = 0.0042417627f,
                kBasicRange = 812.37396f, kPeripheralK2 = 0.31261063f, kPeripheralK3 = 1.4437119f,
                kDistant = 360000.78f, kSideLimit = 90000.406f, kHeadFactor = 0.81736451f, kK7 = -1.0186349f,
                kSideMargin = 5.4374719f, kNearFactor = 6.2831855f, kBlockedRise = 37.139183f, kEyeSide = 0.73258168f,
                kProbeLength = 61.803398f;
constexpr double Q = 0.2718281828459045, kNormalizeMin = 0.000244140625;
constexpr uint32_t kReachWord = 0x0000002D;  // what the reach test answers: neither 0 nor 1

using Vec = std::array<float, 3>;
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
std::vector<uint32_t> VecBits(const Vec& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }
Vec Add(const Vec& a, const Vec& b) { return {float(double(a[0]) + b[0]), float(double(a[1]) + b[1]), float(double(a[2]) + b[2])}; }
Vec Scale(const Vec& v, double s) { return {float(v[0] * s), float(v[1] * s), float(v[2] * s)}; }
Vec Neg(const Vec& v) { return {-v[0], -v[1], -v[2]}; }
double Dot(const Vec& a, const Vec& b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }
// The normalisation fake: the vector times K / sqrt(f32 of its squared length), or zero.
Vec Normalized(const Vec& v) {
    const double sum = (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2];
    if (sum < kNormalizeMin) return {0, 0, 0};
    return Scale(v, K / std::sqrt(double(float(sum))));
}

// Two segments or checks, bit for bit: case i, call k.
void ExpectSamePoints(const Vec& got_from, const Vec& got_to, const Vec& want_from, const Vec& want_to, int i,
                      size_t k) {
    EXPECT_EQ(VecBits(got_from), VecBits(want_from)) << i << " call " << k;
    EXPECT_EQ(VecBits(got_to), VecBits(want_to)) << i << " call " << k;
}

// A call of the level's line check (slot 48): the points as they were at the call.
struct Check {
    uint32_t record, actor, end_at, start_at;
    Vec end, start;
    uint32_t flags;
    std::array<uint32_t, 3> extent;
    uint32_t last;
    std::vector<uint32_t> record_words;  // the CheckResult as the level got it
    int extents_before = 0;              // collision-extent calls before this check
};
// What a line check answers: its time, actor hit and normal.
struct CheckOutcome {
    float time = K;
    uint32_t hit = 0;
    Vec normal{0.25f, -0.5f, 0.8125f};
};
struct Place {
    uint32_t actor;
    Vec at;
    uint32_t a, b;
};
struct Segment {
    uint32_t level;
    Vec start, end;
};
struct ReachCall {
    uint32_t actor;
    Vec p;
    uint32_t range, goal;
};

struct ReachabilityTest : NativeRunner<GuestFixture> {
    void SetUp() override {
        GuestFixture::SetUp();
        for (auto [address, value] : std::initializer_list<std::pair<uint32_t, float>>{
                 {0x22a038, T}, {0x22f1d4, K}, {0x23e3c0, kReachLimit}, {0x22f334, kHalf}, {0x24d234, kMargin},
                 {0x24f530, kAllowance}, {0x23d298, kRadiusAllowance}, {0x24ea84, kShortcutRadius},
                 {0x24ea70, kLaunchHeight}, {0x24ea6c, kConeRange}, {0x23f2c8, kRangeFactor}, {0x24f570, kRangeCap},
                 {0x24f564, kBasicVisibility}, {0x24027c, kBasicRange}, {0x24f56c, kPeripheralK2},
                 {0x24f568, kPeripheralK3}, {0x24ea80, kDistant}, {0x24f560, kSideLimit}, {0x23d29c, kHeadFactor},
                 {0x23120c, kK7}, {0x24bf8c, kSideMargin}, {0x23e1a0, kNearFactor}, {0x23e8a4, kBlockedRise},
                 {0x24ef20, kEyeSide}, {0x24ef1c, kProbeLength}})
            WriteFloat(address, value);
        WriteDouble(0x2311c8, Q);
        WriteDouble(0x2311d8, kNormalizeMin);
        WriteWords(kSwitch, {0});
        WriteWords(kTiming, {0});
        for (uint32_t t : {0x24f574u, kNamePoint, kNameTarget, kNameSees, kNameDetour})
            WriteText(t, "text" + std::to_string(t));
        // Class records: actor2148 and a subclass, and the classes the target test asks for.
        record2148 = Record(0);
        record3428 = Record(Record(record2148));
        record1392 = Record(0);
        record1304 = Record(0);
        record1144 = Record(0);
        record1404 = Record(0);
        other_class = Record(Record(0));
        WriteWords(kG2148, {record2148});
        WriteWords(kG1392, {record1392});
        WriteWords(kG1404, {record1404});
        WriteWords(kG1144, {record1144});
        Fake(kGet1304, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return record1304; }));

        Fake(kSqrt, [](GuestContext* c) {
            guest::FpuPush(c, std::sqrt(double(Float(ReadGuestU32(c->esp + 4)))));
            c->esp += 4;
        });
        Fake(kFrand, [this](GuestContext* c) {
            ++frands;
            guest::FpuPush(c, frand_value);
            c->esp += 4;
        });
        Fake(kAbs, [](GuestContext* c) {
            guest::FpuPush(c, std::fabs(double(Float(ReadGuestU32(c->esp + 4)))));
            c->esp += 4;
        });
        Fake(kMax, [this](GuestContext* c) {
            const float a = Float(ReadGuestU32(c->esp + 4)), b = Float(ReadGuestU32(c->esp + 8));
            max_calls.push_back({a, b});
            guest::FpuPush(c, a >= b ? a : b);
            c->esp += 4;
        });
        Fake(kNormalize, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 const Vec n = Normalized(ReadVec(c->ecx));
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, Bits(n[i]));
                 return a[0];
             }));
        Fake(kFromRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 rotators.push_back(c->ecx);
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, Bits(facing[i]));
                 return a[0];
             }));
        Fake(kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logs.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        Fake(kCycles, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return cycle_stamps[cycles++]; }));
        Fake(kMemberCast, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 EXPECT_EQ(c->ecx, level);
                 return world;
             }));
        Fake(kQuery, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 queries.push_back({c->ecx, a[0], a[1]});
                 return accepted_nodes.count(a[0]) ? 0x100u : 0u;
             }));
        Fake(kSetMode, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 modes.push_back({c->ecx, a[0], a[1]});
                 WriteBytes(c->ecx + 452, &a[0], 1);
                 return 0u;
             }));
        Fake(kExtent, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ++extents;
                 WriteWords(a[0], {ReadGuestU32(c->ecx + 988), ReadGuestU32(c->ecx + 988), ReadGuestU32(c->ecx + 992)});
                 return a[0];
             }));
        Fake(kCtorIterator, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 constructs.push_back(a);
                 return 0u;
             }));
        Fake(kReach, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 reaches.push_back({c->ecx, {Float(a[0]), Float(a[1]), Float(a[2])}, a[3], a[4]});
                 NoteGuard();
                 return reach_answer;
             }));
        Fake(kBspLeaf, Stdcall(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 leaves.push_back({c->ecx, a[0], a[1], a[2], a[3], a[4]});
                 WriteWords(a[0], {point_zone, 0x1EAF, 0xEEEEEE07});
                 return 0u;
             }));
        Fake(kBspLine, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 bsp_lines.push_back({c->ecx, a[0], a[1], a[2], a[3], a[4], a[5]});
                 return 0xABCDEF00u | bsp_clear;
             }));
        Fake(kLineClear, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 segments.push_back({c->ecx, {Float(a[0]), Float(a[1]), Float(a[2])}, {Float(a[3]), Float(a[4]), Float(a[5])}});
                 NoteGuard();
                 if (!clear_script.empty()) {
                     const uint32_t r = clear_script.front();
                     clear_script.pop_front();
                     return r;
                 }
                 return clear_default;
             }));
        // The level: slot 36 places, slot 48 checks a line.
        level = AllocData(4420);
        world = AllocData(2048);
        const uint32_t vtable = AllocData(256);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        WriteWords(level, {vtable});
        WriteWords(level + 140, {0x0B5B0DE1});
        WriteWords(level + 4388, {0x40000000});
        WriteWords(vtable + 144, {FakeAt(Stdcall(6, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       places.push_back({a[0], {Float(a[1]), Float(a[2]), Float(a[3])}, a[4], a[5]});
                       const bool first = places.size() == 1;
                       if (first && place_answer == 0) return 0u;
                       WriteVec(a[0] + 620, first && placed_at ? *placed_at : Vec{Float(a[1]), Float(a[2]), Float(a[3])});
                       return place_answer;
                   }))});
        WriteWords(vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       EXPECT_EQ(c->ecx, level);
                       checks.push_back({a[0], a[1], a[2], a[3], ReadVec(a[2]), ReadVec(a[3]), a[4],
                                         {a[5], a[6], a[7]}, a[8], ReadWords(a[0], 11), extents});
                       NoteGuard();
                       CheckOutcome o = check_rule ? check_rule(checks.back()) : CheckOutcome{};
                       if (!check_script.empty()) {
                           o = check_script.front();
                           check_script.pop_front();
                       }
                       WriteGuestU32(a[0] + 4, o.hit);
                       WriteVec(a[0] + 20, o.normal);
                       WriteGuestU32(a[0] + 36, Bits(o.time));
                       return 0x7777u;
                   }))});
        // The actor's vtable: slot 52, the sight query of the cone pick.
        actor_vtable = AllocData(256);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(actor_vtable + 4 * i, {0xDEAD1000 + i});
        WriteWords(actor_vtable + 208, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       sight_queries.push_back({c->ecx, a[0], a[1]});
                       return refused.count(a[0]) ? 0u : 0x200u;
                   }))});
        const uint32_t device = AllocData(16);
        WriteWords(kLogDevice, {device});
        log_device = device;
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        GuestFixture::TearDown();
    }

    // A class record whose parent (+40) is `parent`.
    uint32_t Record(uint32_t parent) {
        const uint32_t r = AllocData(64);
        WriteWords(r + 40, {parent});
        return r;
    }
    // The innermost guard registration while a callee runs: its handler and, for a host
    // guard, its name text.
    void NoteGuard() {
        const uint32_t r = ReadGuestU32(kpcr);
        guard_handler = r == 0xFFFFFFFF ? 0 : ReadGuestU32(r + 4);
        guard_name = r == 0xFFFFFFFF ? 0 : ReadGuestU32(r + 8);
    }
    static Vec ReadVec(uint32_t a) { return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))}; }
    static void WriteVec(uint32_t a, const Vec& v) {
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
    }
    void SetByte(uint32_t a, uint8_t v) { WriteBytes(a, &v, 1); }

    // An actor of the level at `at` of class `klass` (actor2148 by default): open zones
    // of kind 0 with garbage beside their flag bytes, radius 20.25, height 10.5, eye height
    // 7.3 and the words the routines read set to distinctive values.
    uint32_t NewActor(Vec at, uint32_t klass = 0) {
        const uint32_t a = AllocData(3428), zone = AllocData(1400), second = AllocData(1400), flags = AllocData(1300);
        WriteWords(a, {actor_vtable});
        WriteWords(a + 36, {klass ? klass : record3428});
        WriteWords(a + 504, {0xDEF20E00});
        WriteWords(a + 508, {level});
        WriteWords(a + 540, {zone});
        WriteWords(a + 616, {flags});
        WriteWords(a + 1136, {second});
        WriteWords(a + 1436, {0x1436});
        WriteWords(flags + 1288, {0xFFFFFF0F});
        for (uint32_t z : {zone, second}) {
            WriteWords(z + 1200, {0xA5A5A500});
            WriteWords(z + 1136, {0x1436});
        }
        WriteVec(a + 620, at);
        WriteWords(a + 448, {0xB7B7B7B7, 0xC3C3C301});  // the mode byte +452 = 1 among garbage
        WriteFloat(a + 988, 20.25f);
        WriteFloat(a + 992, 10.5f);
        WriteFloat(a + 1368, 7.3000002f);
        WriteWords(a + 996, {0x5A5A5A00});
        WriteWords(a + 1092, {0x3C3C3C00});
        WriteWords(a + 392, {0x00C3C3C3});
        return a;
    }
    uint32_t NewZone(uint8_t bits, uint32_t key) {
        const uint32_t z = AllocData(1400);
        WriteWords(z + 1200, {0xA5A5A500u | bits});
        WriteWords(z + 1136, {key});
        return z;
    }
    void SetZoneFlags(uint32_t actor, uint32_t flags) { WriteGuestU32(ReadGuestU32(actor + 616) + 1288, flags); }
    void SetMode(uint32_t actor, uint8_t mode) { SetByte(actor + 452, mode); }
    void ClearRecords() {
        checks.clear();
        places.clear();
        segments.clear();
        reaches.clear();
        leaves.clear();
        bsp_lines.clear();
        queries.clear();
        modes.clear();
        logs.clear();
        max_calls.clear();
        constructs.clear();
        sight_queries.clear();
        rotators.clear();
        frands = 0;
        extents = 0;
    }

    // A guarded routine's frame laid out by hand for a secondary entry: the arguments and
    // the return, the registration with try state 0, `locals` bytes, ebx, esi and edi.
    // ExpectLeft checks that the routine left it all as found.
    uint32_t EnterGuarded(std::initializer_list<uint32_t> args, uint32_t handler, uint32_t locals) {
        PrepareCall(args);
        const uint32_t at_return = ctx.esp;
        guest::GuardFrameEnter(&ctx, handler, locals);
        guest::SetTryState(&ctx, 0);
        return at_return;
    }
    void ExpectLeft(uint32_t at_return, uint32_t argument_bytes) {
        EXPECT_EQ(ctx.esp, at_return + 4 + argument_bytes);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }


    uint32_t level = 0, world = 0, actor_vtable = 0, log_device = 0;
    uint32_t record2148 = 0, record3428 = 0, record1392 = 0, record1304 = 0, record1144 = 0, record1404 = 0,
             other_class = 0;
    uint32_t guard_handler = 0, guard_name = 0;
    // Scripted answers.
    uint32_t reach_answer = kReachWord, point_zone = 0, bsp_clear = 1, place_answer = 0x5A5Au, clear_default = 1;
    std::optional<Vec> placed_at;
    std::deque<uint32_t> clear_script;
    std::deque<CheckOutcome> check_script;
    std::function<CheckOutcome(const Check&)> check_rule;
    double frand_value = 0.5;
    Vec facing{1, 0, 0};
    std::set<uint32_t> accepted_nodes, refused;
    std::array<uint32_t, 2> cycle_stamps{0x1000, 0x1500};
    // Records.
    int frands = 0, cycles = 0, extents = 0;
    std::vector<Check> checks;
    std::vector<Place> places;
    std::vector<Segment> segments;
    std::vector<ReachCall> reaches;
    std::vector<std::vector<uint32_t>> leaves, bsp_lines, queries, modes, logs, constructs, sight_queries;
    std::vector<std::pair<float, float>> max_calls;
    std::vector<uint32_t> rotators;
};


using PointTest = ReachabilityTest;

// The distance gate on seeded random cases, the limit put on either side of the squared
// horizontal distance (in double from the f32 fields): one ulp beyond refuses before any
// lookup, at or above it passes; a point straight above passes however high it is; with
// 0x2c512c set every distance passes; an unordered distance passes.
TEST_F(PointTest, DistanceGateOnTheHorizontalDistance) {
    const uint32_t actor = NewActor({0, 0, 0});
    point_zone = NewZone(0, 0x1436);
    std::mt19937 rng(185);
    std::uniform_real_distribution<float> coordinate(-3000.0f, 3000.0f);
    for (int i = 0; i < 2000; ++i) {
        const Vec a{coordinate(rng), coordinate(rng), coordinate(rng)};
        const Vec p{coordinate(rng), coordinate(rng), coordinate(rng) * 50.0f};
        WriteVec(actor + 620, a);
        const double dx = double(p[0]) - a[0], dy = double(p[1]) - a[1], sum = dx * dx + dy * dy;
        float limit = float(sum);
        const bool pass = i % 2 == 0;
        if (pass && double(limit) < sum) limit = std::nextafter(limit, INFINITY);
        if (!pass && double(limit) >= sum) limit = std::nextafter(limit, -INFINITY);
        WriteFloat(0x23e3c0, limit);
        ClearRecords();
        const uint32_t r = CallThiscall(kPointReachable, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), 1});
        ASSERT_EQ(r, pass ? kReachWord : 0u) << i;
        ASSERT_EQ(leaves.size(), pass ? 1u : 0u) << i;
        ASSERT_EQ(places.size(), pass ? 2u : 0u) << i;
    }
    const auto passes = [&](Vec p) {
        ClearRecords();
        const uint32_t r = CallThiscall(kPointReachable, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), 1});
        return r == kReachWord && leaves.size() == 1;
    };
    WriteVec(actor + 620, {125.5f, -250.25f, 3.0f});
    WriteFloat(0x23e3c0, 0.0f);
    EXPECT_TRUE(passes({125.5f, -250.25f, 9.0e6f}));
    EXPECT_TRUE(passes({125.5f, -250.25f, -9.0e6f}));
    EXPECT_FALSE(passes({125.5f, -250.0f, 3.0f}));
    EXPECT_TRUE(passes({NAN, 0.0f, 0.0f}));
    WriteWords(kSwitch, {0x00010000});
    EXPECT_TRUE(passes({1.0e7f, -1.0e7f, 0.0f}));
}

// The zone gates: an actor in a zone of kind 0 without capability 0x40 is kept out of
// zones of kind 1; a closed zone admits an actor whose key it holds, or one whose second
// zone is itself closed. A refusal comes before the sight step and the placement.
TEST_F(PointTest, ZoneKindAndClosedZoneGates) {
    struct Row {
        uint8_t own_bits, second_bits;
        uint32_t capabilities;
        uint8_t point_bits;
        uint32_t point_key;
        bool pass;
    };
    const Row rows[] = {
        {0x00, 0x00, 0xFFFFFFBF, 0x01, 0x1436, false},  // kind 0 into kind 1
        {0x00, 0x00, 0x00000040, 0x01, 0x1436, true},   // with capability 0x40
        {0x01, 0x00, 0xFFFFFFBF, 0x01, 0x1436, true},   // an actor in a zone of kind 1
        {0x00, 0x00, 0xFFFFFFBF, 0x00, 0x1436, true},   // kind 0 into kind 0
        {0x01, 0x00, 0x00000000, 0x41, 0x1437, false},  // closed, another key
        {0x01, 0x00, 0x00000000, 0x41, 0x1436, true},   // closed, the actor's key
        {0x01, 0x40, 0x00000000, 0x41, 0x1437, true},   // closed, but the second zone is closed too
        {0x01, 0xBF, 0x00000000, 0x40, 0x1437, false},  // every other bit of the second zone
        {0x40, 0x00, 0x00000000, 0x41, 0x1437, false},  // the own zone's 0x40 does not count
    };
    for (const Row& row : rows) {
        const uint32_t actor = NewActor({10, 20, 30});
        WriteWords(ReadGuestU32(actor + 540) + 1200, {0xA5A5A500u | row.own_bits});
        WriteWords(ReadGuestU32(actor + 1136) + 1200, {0xA5A5A500u | row.second_bits});
        WriteWords(actor + 1104, {row.capabilities});
        point_zone = NewZone(row.point_bits, row.point_key);
        ClearRecords();
        const uint32_t r = CallThiscall(kPointReachable, actor, {Bits(15.0f), Bits(25.0f), Bits(30.0f), 0});
        EXPECT_EQ(r, row.pass ? kReachWord : 0u) << int(row.point_bits) << " " << int(row.own_bits);
        EXPECT_EQ(bsp_lines.size(), row.pass ? 1u : 0u);
        EXPECT_EQ(places.size(), row.pass ? 2u : 0u);
        ASSERT_EQ(leaves.size(), 1u);
        EXPECT_EQ(leaves[0][0], 0x0B5B0DE1u);  // the level's model
        EXPECT_EQ(leaves[0][2], 0xDEF20E00u);  // the actor's default zone
        EXPECT_EQ(std::vector<uint32_t>(leaves[0].begin() + 3, leaves[0].end()),
                  VecBits({15.0f, 25.0f, 30.0f}));
    }
}

// The sight step: a line through the model from the point to the eye (the eye height
// added in f32); only the low byte of its answer counts; skip-sight leaves it out.
TEST_F(PointTest, SightStepFromThePointToTheEye) {
    const uint32_t actor = NewActor({-400.5f, 12.25f, 1000.125f});
    point_zone = NewZone(0, 0x1436);
    const Vec p{-390.0f, 20.0f, 990.0f};
    for (uint32_t skip : {0u, 1u, 0x100u}) {
        for (uint32_t clear : {0u, 1u}) {
            bsp_clear = clear;
            ClearRecords();
            const uint32_t r = CallThiscall(kPointReachable, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), skip});
            EXPECT_EQ(r, skip != 0 || clear ? kReachWord : 0u);
            ASSERT_EQ(bsp_lines.size(), skip ? 0u : 1u);
            if (skip == 0) {
                const Vec eye{-400.5f, 12.25f, float(1000.125 + double(7.3000002f))};
                std::vector<uint32_t> want{0x0B5B0DE1};
                for (uint32_t w : VecBits(p)) want.push_back(w);
                for (uint32_t w : VecBits(eye)) want.push_back(w);
                EXPECT_EQ(bsp_lines[0], want);
            }
            EXPECT_EQ(reaches.size(), skip != 0 || clear ? 1u : 0u);
        }
    }
}

// The trial placement: where the level puts the actor becomes the point the reach test
// is asked about (range 15.0, no goal), and the actor goes back with (1, 1); a refused
// placement asks about the caller's point and places once. The reach test's word comes
// back as it is, under the routine's own frame handler.
TEST_F(PointTest, TrialPlacementAndReachTest) {
    const uint32_t actor = NewActor({5.5f, -6.5f, 7.5f});
    point_zone = NewZone(0, 0x1436);
    const Vec p{8.0f, -9.0f, 10.0f}, placed{8.25f, -9.5f, 11.75f};
    placed_at = placed;
    uint32_t r = CallThiscall(kPointReachable, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), 1});
    EXPECT_EQ(r, kReachWord);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(VecBits(places[0].at), VecBits(p));
    EXPECT_EQ(places[0].a, 1u);
    EXPECT_EQ(places[0].b, 0u);
    EXPECT_EQ(VecBits(places[1].at), VecBits({5.5f, -6.5f, 7.5f}));
    EXPECT_EQ(places[1].a, 1u);
    EXPECT_EQ(places[1].b, 1u);
    ASSERT_EQ(reaches.size(), 1u);
    EXPECT_EQ(reaches[0].actor, actor);
    EXPECT_EQ(VecBits(reaches[0].p), VecBits(placed));
    EXPECT_EQ(reaches[0].range, Bits(15.0f));
    EXPECT_EQ(reaches[0].goal, 0u);
    EXPECT_EQ(guard_handler, 0x1a1ea0u);
    EXPECT_EQ(VecBits(ReadVec(actor + 620)), VecBits({5.5f, -6.5f, 7.5f}));

    ClearRecords();
    place_answer = 0;
    reach_answer = 0;
    r = CallThiscall(kPointReachable, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), 1});
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(places.size(), 1u);
    ASSERT_EQ(reaches.size(), 1u);
    EXPECT_EQ(VecBits(reaches[0].p), VecBits(p));
}

// The native: the vector and the skip-sight flag (preset 0 when the step writes none)
// passed on, the raw word written, the route counter charged by the two readings less 34
// (34 alone with timing off).
TEST_F(PointTest, NativeWritesTheRawWordAndChargesTheCounter) {
    const uint32_t actor = NewActor({1, 2, 3});
    point_zone = NewZone(0, 0x1436);
    static uint64_t stamps[2];
    static int next;
    stamps[0] = 0x1234'0000'0100ull;
    stamps[1] = 0x1234'0000'0900ull;
    next = 0;
    GuestTimestampOverride = [] { return stamps[next++]; };
    WriteWords(kTiming, {1});
    EXPECT_EQ(RunNative(kPointNative, actor, {{VecBits({4.5f, 5.5f, 6.5f})}, {}}), kReachWord);
    EXPECT_EQ(ReadGuestU32(level + 4388), 0x40000000u + 0x800 - 34);
    EXPECT_EQ(bsp_lines.size(), 1u);  // the flag's preset, 0: the sight step is made
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(leaves[0].begin() + 3, leaves[0].end()), VecBits({4.5f, 5.5f, 6.5f}));
    ClearRecords();
    WriteWords(kTiming, {0});
    reach_answer = 0x80000008;
    EXPECT_EQ(RunNative(kPointNative, actor, {{VecBits({4.5f, 5.5f, 6.5f})}, {{1}}}), 0x80000008u);
    EXPECT_EQ(ReadGuestU32(level + 4388), 0x40000000u + 0x800 - 34 - 34);
    EXPECT_EQ(bsp_lines.size(), 0u);
    EXPECT_EQ(next, 2);
}

// The entry at the gate's branch: ZF set refuses before the lookup, ZF clear goes on.
TEST_F(PointTest, EntryAtTheGateBranch) {
    const uint32_t actor = NewActor({1, 2, 3});
    point_zone = NewZone(0, 0x1436);
    for (bool refuse : {true, false}) {
        ClearRecords();
        const uint32_t at_return = EnterGuarded({Bits(4.0f), Bits(5.0f), Bits(6.0f), 1}, 0x1a1ea0, 0x24);
        ctx.esi = actor;
        ctx.ecx = 0x0BADC0DE;
        ctx.zf = refuse;
        LookupGuestFunction(kGateBranch)(&ctx);
        EXPECT_EQ(ctx.eax, refuse ? 0u : kReachWord);
        EXPECT_EQ(leaves.size(), refuse ? 0u : 1u);
        ExpectLeft(at_return, 16);
    }
}


// ---- the target reachable test ----

struct TargetTest : ReachabilityTest {
    uint32_t Reachable(uint32_t a, uint32_t t, uint32_t skip) { return CallThiscall(kTargetReachable, a, {t, skip}); }
    // The native on an actor1392_b target with one accepted node, the path node or the move
    // target: 1 when the node counts as near, else the full test.
    uint32_t ShortcutOverOneNode(float radius, float height, Vec actor_at, Vec node_at, bool mover) {
        const uint32_t a = NewActor(actor_at);
        WriteFloat(a + 988, radius);
        WriteFloat(a + 992, height);
        WriteWords(level + 132, {1});
        const uint32_t t = NewActor({actor_at[0] + 500, actor_at[1], actor_at[2]}, Record(record1392));
        const uint32_t node = NewActor(node_at, Record(record1392));
        WriteWords(node + 1356, {0});
        WriteWords(world + 1728, {mover ? 0u : node});
        WriteWords(a + 1172, {mover ? node : 0u});
        accepted_nodes = {node};
        cycles = 0;
        return RunNative(kTargetNative, a, {{{t}}});
    }
    // R of a controlled target: the radii and the margin min(A.r x 0x24d234, +1212), in f32.
    static float ControlledRange(float ar, float tr, float limit) {
        const double product = double(ar) * kMargin, m = product <= limit ? product : limit;
        return float(double(ar) + tr + m);
    }
    // S: the f32 sum of the squares of the f32 differences, x and y first.
    static float Squared(const Vec& a, const Vec& t) {
        const double x = float(double(t[0]) - a[0]), y = float(double(t[1]) - a[1]), z = float(double(t[2]) - a[2]);
        return float((x * x + y * y) + z * z);
    }
};

TEST_F(TargetTest, NullTargetGivesZeroWithoutAnyCall) {
    const uint32_t a = NewActor({1, 2, 3});
    EXPECT_EQ(Reachable(a, 0, 0), 0u);
    EXPECT_TRUE(checks.empty() && places.empty() && reaches.empty());
    EXPECT_EQ(RunNative(kTargetNative, a, {{}}), 0u);
    EXPECT_EQ(ReadGuestU32(level + 4388), 0x40000000u);
    EXPECT_EQ(cycles, 0);
}

// A controlled target within A.r + T.r + M (the three-dimensional distance, boundary
// included) is reached at once, with or without the sight check and without placing A;
// one beyond goes to the reach test with R as the range and T as the goal. Seeded random
// cases around the boundary against the formula.
TEST_F(TargetTest, ControlledTargetWithinTheMargin) {
    const uint32_t a = NewActor({0, 0, 0}), t = NewActor({0, 0, 0});
    std::mt19937 rng(1185);
    std::uniform_real_distribution<float> radius(5.0f, 40.0f), limit(1.0f, 20.0f), unit(-1.0f, 1.0f),
        where(-2000.0f, 2000.0f);
    int within_count = 0;
    for (int i = 0; i < 1500; ++i) {
        const float ar = radius(rng), tr = radius(rng), lim = limit(rng);
        WriteFloat(a + 988, ar);
        WriteFloat(t + 988, tr);
        WriteFloat(a + 1212, lim);
        const float r = ControlledRange(ar, tr, lim);
        Vec dir{unit(rng), unit(rng), unit(rng)};
        const double n = std::sqrt(Dot(dir, dir)), scale = r * (1.0 + unit(rng) * 4e-7) / n;
        const Vec from{where(rng), where(rng), where(rng)};
        const Vec to{float(from[0] + dir[0] * scale), float(from[1] + dir[1] * scale), float(from[2] + dir[2] * scale)};
        WriteVec(a + 620, from);
        WriteVec(t + 620, to);
        const float sq = Squared(from, to);
        const bool within = double(sq) <= double(r) * r;
        within_count += within;
        ClearRecords();
        const uint32_t skip = i % 2;
        const uint32_t result = Reachable(a, t, skip);
        ASSERT_EQ(result, within ? 1u : kReachWord) << i;
        ASSERT_EQ(checks.size(), skip ? 0u : 1u);
        ASSERT_EQ(places.size(), within ? 0u : 2u);
        if (!within) {
            ASSERT_EQ(reaches.size(), 1u);
            ASSERT_EQ(reaches[0].range, Bits(r)) << i;
            ASSERT_EQ(reaches[0].goal, t);
        }
    }
    EXPECT_GT(within_count, 300);
    EXPECT_LT(within_count, 1200);
    // On the boundary: D = (3, 4, 0), R = 2 + 2.25 + min(2 x 0x24d234, 1.0) with the
    // factor 0.375: 5.
    WriteFloat(0x24d234, 0.375f);
    WriteFloat(a + 988, 2.0f);
    WriteFloat(t + 988, 2.25f);
    WriteFloat(a + 1212, 1.0f);
    WriteVec(a + 620, {10, 20, 30});
    WriteVec(t + 620, {13, 24, 30});
    ClearRecords();
    EXPECT_EQ(Reachable(a, t, 1), 1u);
    WriteFloat(a + 1212, 0.5f);  // the limit is taken when smaller: 4.75
    EXPECT_EQ(Reachable(a, t, 1), kReachWord);
    EXPECT_EQ(reaches.back().range, Bits(4.75f));
}

// A far controlled target (S above the limit, which only non-controlled targets are
// gated by) widens R to float_max(|D| less the allowance, R); at the limit it does not.
TEST_F(TargetTest, FarControlledTargetWidensTheRange) {
    const uint32_t a = NewActor({0, 0, 0}), t = NewActor({0, 0, 0});
    WriteFloat(a + 1212, 0.0f);  // the margin's limit: 0, so M is 0
    std::mt19937 rng(2185);
    std::uniform_real_distribution<float> where(-3000.0f, 3000.0f);
    WriteFloat(0x23e3c0, 40000.0f);
    for (int i = 0; i < 800; ++i) {
        const Vec from{where(rng), where(rng), where(rng)}, to{where(rng), where(rng), where(rng)};
        WriteVec(a + 620, from);
        WriteVec(t + 620, to);
        const float sq = Squared(from, to);
        const float r = ControlledRange(20.25f, 20.25f, 0.0f);
        if (double(sq) <= double(r) * r) continue;
        ClearRecords();
        ASSERT_EQ(Reachable(a, t, 1), kReachWord);
        ASSERT_EQ(reaches.size(), 1u);
        if (sq > 40000.0f) {
            const Vec d{float(double(to[0]) - from[0]), float(double(to[1]) - from[1]), float(double(to[2]) - from[2])};
            const double length = std::sqrt(double(float((double(d[0]) * d[0] + double(d[1]) * d[1]) + double(d[2]) * d[2])));
            const float widened = float(length - kAllowance);
            ASSERT_EQ(max_calls.size(), 1u);
            ASSERT_EQ(Bits(max_calls[0].first), Bits(widened)) << i;
            ASSERT_EQ(Bits(max_calls[0].second), Bits(r));
            ASSERT_EQ(reaches[0].range, Bits(widened >= r ? widened : r)) << i;
        } else {
            ASSERT_TRUE(max_calls.empty());
            ASSERT_EQ(reaches[0].range, Bits(r));
        }
    }
    // S equal to the limit: no widening.
    WriteVec(a + 620, {0, 0, 0});
    WriteVec(t + 620, {300, 400, 0});
    WriteFloat(0x23e3c0, 250000.0f);
    ClearRecords();
    Reachable(a, t, 1);
    EXPECT_TRUE(max_calls.empty());
}

// The class, distance and zone gates, and the 0x20 zone gate that always applies.
TEST_F(TargetTest, ClassDistanceAndZoneGates) {
    struct Row {
        bool controlled;
        uint32_t distance_switch;
        bool far;
        uint8_t zone_bits, second_bits;
        uint32_t zone_flags, capabilities;
        bool pass;
    };
    const Row rows[] = {
        {false, 0, true, 0, 0, 0, 0, false},              // too far
        {false, 0x100, true, 0, 0, 0, 0, true},           // the switch skips the distance gate
        {true, 0, true, 0, 0, 0, 0, true},                // a controlled target is not gated by distance
        {false, 0, false, 0x41, 0, 0, 0, false},          // its zone closed to A
        {false, 0x100, false, 0x41, 0, 0, 0, true},       // the switch skips the zone gate too
        {true, 0, false, 0x41, 0, 0, 0, true},            // a controlled target: its second zone counts
        {true, 0, false, 0, 0x41, 0, 0, false},
        {false, 0, false, 0, 0x41, 0, 0, true},
        {false, 0, false, 0, 0, 0xFFFFFFEF, 0xFFFFFFBF, false},  // a 0x20 zone without capability 0x40
        {false, 0x100, false, 0, 0, 0x20, 0, false},
        {true, 0, false, 0, 0, 0x20, 0, false},
        {true, 0, false, 0, 0, 0x20, 0x40, true},
        {false, 0, false, 0, 0, 0x30, 0, true},           // 0x10 set: not a 0x20 zone
    };
    for (const Row& row : rows) {
        const uint32_t a = NewActor({0, 0, 0}), t = NewActor(row.far ? Vec{1500, 0, 0} : Vec{100, 0, 0},
                                                               row.controlled ? record3428 : other_class);
        WriteWords(kSwitch, {row.distance_switch});
        WriteWords(ReadGuestU32(t + 540) + 1200, {0xA5A5A500u | row.zone_bits});
        WriteWords(ReadGuestU32(t + 540) + 1136, {0x1437});
        WriteWords(ReadGuestU32(t + 1136) + 1200, {0xA5A5A500u | row.second_bits});
        WriteWords(ReadGuestU32(t + 1136) + 1136, {0x1437});
        SetZoneFlags(t, row.zone_flags);
        WriteWords(a + 1104, {row.capabilities});
        ClearRecords();
        EXPECT_EQ(Reachable(a, t, 0), row.pass ? kReachWord : 0u)
            << row.controlled << row.distance_switch << row.far << int(row.zone_bits) << int(row.second_bits)
            << std::hex << row.zone_flags;
        EXPECT_EQ(checks.size(), row.pass ? 1u : 0u);
    }
    // The distance at the limit passes.
    const uint32_t a = NewActor({0, 0, 0}), t = NewActor({300, 400, 0}, other_class);
    WriteWords(kSwitch, {0});
    WriteFloat(0x23e3c0, 250000.0f);
    EXPECT_EQ(Reachable(a, t, 1), kReachWord);
    WriteFloat(0x23e3c0, std::nextafter(250000.0f, 0.0f));
    EXPECT_EQ(Reachable(a, t, 1), 0u);
}

// The sight check: one zero-extent line from A's eye to T's location with a fresh
// CheckResult; a time other than the unit (or NaN) refuses unless the line hit T itself.
TEST_F(TargetTest, SightCheckFromTheEye) {
    const uint32_t a = NewActor({100.5f, -200.25f, 50.125f}), t = NewActor({130, -180, 40}, other_class);
    const uint32_t other = NewActor({0, 0, 0});
    struct Row {
        float time;
        uint32_t hit;
        bool pass;
    };
    for (const Row& row : {Row{K, 0, true}, Row{0.5f, other, false}, Row{0.5f, t, true}, Row{NAN, other, false},
                           Row{NAN, t, true}, Row{std::nextafter(K, 2.0f), 0, false}}) {
        ClearRecords();
        check_script = {CheckOutcome{row.time, row.hit}};
        EXPECT_EQ(Reachable(a, t, 0), row.pass ? kReachWord : 0u) << row.time;
        ASSERT_EQ(checks.size(), 1u);
        const Check& c = checks[0];
        EXPECT_EQ(c.actor, a);
        EXPECT_EQ(c.end_at, t + 620);
        EXPECT_EQ(VecBits(c.start), VecBits({100.5f, -200.25f, float(50.125 + double(7.3000002f))}));
        EXPECT_EQ(c.flags, 6u);
        EXPECT_EQ(c.extent, (std::array<uint32_t, 3>{0, 0, 0}));
        EXPECT_EQ(c.last, 0u);
        EXPECT_EQ(c.record_words, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, Bits(1.0f), 0xFFFFFFFF}));
        EXPECT_EQ(guard_handler, 0x1a2020u);
    }
}

// The range and the goal of a target that is not controlled: 15.0, or the radii less the
// allowance for actor1304 and actor1144_a; T as the goal when flagged 0x10 in +996 or an
// actor1404, else none. The reach test is asked about where the level puts A.
TEST_F(TargetTest, RangeAndGoalByClass) {
    const uint32_t a = NewActor({0, 0, 0});
    WriteFloat(a + 988, 21.367188f);
    struct Row {
        uint32_t klass;
        uint8_t flags;
        bool radii, goal;
    };
    for (const Row& row : {Row{0, 0xEF, false, false}, Row{0, 0x10, false, true}, Row{1404, 0, false, true},
                           Row{1304, 0, true, false}, Row{1144, 0x10, true, true}}) {
        const uint32_t klass = row.klass == 1404 ? Record(record1404)
                               : row.klass == 1304 ? Record(Record(record1304))
                               : row.klass == 1144 ? record1144
                                                   : other_class;
        const uint32_t t = NewActor({100, 50, 25}, klass);
        WriteFloat(t + 988, 13.578125f);
        SetByte(t + 996, row.flags);
        ClearRecords();
        placed_at = Vec{99.5f, 49.5f, 26.0f};
        EXPECT_EQ(Reachable(a, t, 1), kReachWord);
        ASSERT_EQ(reaches.size(), 1u);
        EXPECT_EQ(reaches[0].range, Bits(row.radii ? float(double(21.367188f) + 13.578125f - kRadiusAllowance) : 15.0f))
            << row.klass;
        EXPECT_EQ(reaches[0].goal, row.goal ? t : 0u) << row.klass;
        EXPECT_EQ(VecBits(reaches[0].p), VecBits({99.5f, 49.5f, 26.0f}));
        ASSERT_EQ(places.size(), 2u);
        EXPECT_EQ(VecBits(places[0].at), VecBits({100, 50, 25}));
        EXPECT_EQ(places[0].b, 0u);
        EXPECT_EQ(VecBits(places[1].at), VecBits({0, 0, 0}));
        EXPECT_EQ(places[1].b, 1u);
    }
    // A refused placement: the reach test is asked about T's location.
    const uint32_t t = NewActor({70, 60, 50}, other_class);
    place_answer = 0;
    ClearRecords();
    Reachable(a, t, 1);
    EXPECT_EQ(places.size(), 1u);
    EXPECT_EQ(VecBits(reaches[0].p), VecBits({70, 60, 50}));
}

// The entry at the call of float_max: its two arguments pushed; R becomes the larger and
// T the goal.
TEST_F(TargetTest, EntryAtTheWideningCall) {
    const uint32_t a = NewActor({0, 0, 0}), t = NewActor({40, 30, 20});
    for (auto [widened, r] : {std::pair{131.25f, 90.5f}, std::pair{50.5f, 90.5f}}) {
        ClearRecords();
        const uint32_t at_return = EnterGuarded({t, 0}, 0x1a2020, 0x74);
        guest::Push(&ctx, Bits(r));
        guest::Push(&ctx, Bits(widened));
        ctx.esi = a;
        ctx.edi = t;
        ctx.ebx = 1;
        ctx.ecx = 0x0BADC0DE;
        LookupGuestFunction(kRangeWidened)(&ctx);
        ASSERT_EQ(reaches.size(), 1u);
        EXPECT_EQ(reaches[0].range, Bits(std::max(widened, r)));
        EXPECT_EQ(reaches[0].goal, t);
        EXPECT_EQ(VecBits(places[0].at), VecBits({40, 30, 20}));
        EXPECT_EQ(ctx.eax, kReachWord);
        ExpectLeft(at_return, 8);
    }
}

// The native's path-node shortcut for actor1392_b targets: the move target and then the
// level's nodes near A (height gap below A's height, the sign of a gap below the tolerance
// turned; horizontal squared distance below Q2, Q = the larger of the radius and the
// floor) lead to T when they are T or the query accepts them: 1. Near nodes that do not
// lead give 0 outside mode 4 and the full test in it; no near node, another class, a level
// without nodes or a radius above the bound give the full test. The counter is charged
// by the two readings less 34.
TEST_F(TargetTest, NativeNodeShortcut) {
    const Vec at{64, -128, 300};
    struct Row {
        const char* name;
        bool target_1392 = true;
        uint32_t nodes_flag = 1;
        float radius = 20.25f;
        int mover = -1;             // the node that is the move target, or -1
        Vec node_offset{10, 10, 0};  // node 0 relative to A
        bool accept = false, mover_is_target = false;
        uint8_t mode = 1;
        uint32_t want;  // 1, 0 or kReachWord (the full test)
        float height = 10.5f;
    };
    const Row rows[] = {
        {"not actor1392_b", false, 1, 20.25f, -1, {10, 10, 0}, true, false, 1, kReachWord},
        {"no nodes", true, 0, 20.25f, -1, {10, 10, 0}, true, false, 1, kReachWord},
        {"radius above the bound", true, 1, 45.5f, -1, {10, 10, 0}, true, false, 1, kReachWord},
        {"near node accepted", true, 1, 20.25f, -1, {10, 10, 0}, true, false, 1, 1},
        {"near node refused, mode 1", true, 1, 20.25f, -1, {10, 10, 0}, false, false, 1, 0},
        {"near node refused, mode 4", true, 1, 20.25f, -1, {10, 10, 0}, false, false, 4, kReachWord},
        {"node too high", true, 1, 20.25f, -1, {10, 10, 10.5f}, true, false, 1, kReachWord},
        {"node below by more than the height", true, 1, 20.25f, -1, {10, 10, -10.5f}, true, false, 1, kReachWord},
        {"node just below the tolerance", true, 1, 20.25f, -1, {10, 10, -0.001f}, true, false, 1, 1},
        // A gap between 0 and the tolerance is turned negative too: near for any height.
        {"node above by less than the tolerance", true, 1, 20.25f, -1, {10, 10, 0.00390625f}, true, false, 1, 1, 0.001f},
        {"node at Q2 (floor)", true, 1, 20.25f, -1, {kLaunchHeight, 0, 0}, true, false, 1, kReachWord},
        {"node within Q = the radius", true, 1, 30.0f, -1, {29.5f, 0, 0}, true, false, 1, 1},
        {"node beyond the floor", true, 1, 20.25f, -1, {24.5f, 0, 0}, true, false, 1, kReachWord},
        {"move target is T", true, 1, 20.25f, 0, {10, 10, 0}, false, true, 1, 1},
        {"move target accepted", true, 1, 20.25f, 0, {10, 10, 0}, true, false, 1, 1},
        {"move target too low", true, 1, 20.25f, 0, {10, 10, -10.5f}, true, false, 1, kReachWord},
        {"move target just within the height", true, 1, 20.25f, 0, {10, 10, -10.25f}, true, false, 1, 1},
        // A near move target that does not lead counts as near: 0, or the full test in mode 4.
        {"move target near, refused, mode 1", true, 1, 20.25f, 0, {10, 10, 0}, false, false, 1, 0},
        {"move target near, refused, mode 4", true, 1, 20.25f, 0, {10, 10, 0}, false, false, 4, kReachWord},
        {"radius at the bound", true, 1, kShortcutRadius, -1, {10, 10, 0}, true, false, 1, 1},
        {"radius one ulp above the bound", true, 1, std::nextafter(kShortcutRadius, 100.0f), -1, {10, 10, 0}, true,
         false, 1, kReachWord},
    };
    for (const Row& row : rows) {
        const uint32_t a = NewActor(at);
        WriteFloat(a + 988, row.radius);
        WriteFloat(a + 992, row.height);
        SetMode(a, row.mode);
        WriteWords(level + 132, {row.nodes_flag});
        const uint32_t t = NewActor({at[0] + 100, at[1], at[2]}, row.target_1392 ? Record(record1392) : other_class);
        // Two nodes: node 0 at the row's offset, node 1 far away.
        const uint32_t node0 = row.mover_is_target ? t : NewActor(Add(at, row.node_offset), Record(record1392));
        if (row.mover_is_target) WriteVec(t + 620, Add(at, row.node_offset));
        const uint32_t node1 = NewActor({at[0] + 500, at[1], at[2]}, Record(record1392));
        WriteWords(world + 1728, {row.mover >= 0 ? node1 : node0});
        WriteWords(node0 + 1356, {node1});
        WriteWords(node1 + 1356, {0});
        WriteWords(a + 1172, {row.mover >= 0 ? node0 : 0});
        accepted_nodes.clear();
        if (row.accept) accepted_nodes.insert(node0);
        ClearRecords();
        cycles = 0;
        WriteWords(level + 4388, {0x40000000});
        EXPECT_EQ(RunNative(kTargetNative, a, {{{t}}}), row.want) << row.name;
        EXPECT_EQ(reaches.size(), row.want == kReachWord ? 1u : 0u) << row.name;
        EXPECT_EQ(ReadGuestU32(level + 4388), 0x40000000u - 0x1000 + 0x1500 - 34) << row.name;
        for (const auto& q : queries) EXPECT_EQ(q, (std::vector<uint32_t>{a, q[1], t})) << row.name;
    }
}

// Q2 = Q x Q, a square the description stores nowhere: a node whose horizontal squared
// distance lies between the f32 square and the exact one is near only when it is below the
// exact square, for the path nodes and the move target alike. Q is a radius with a full
// mantissa above the floor.
TEST_F(TargetTest, NativeNearTestAgainstTheUnroundedSquareOfQ) {
    const float r = 30.123457f;
    const double exact = double(r) * r;
    const float q2 = float(exact);
    ASSERT_NE(double(q2), exact);
    // A node position (x, y) whose x^2 + y^2 lies strictly between q2 and the exact square.
    std::optional<std::pair<float, float>> between;
    for (int i = 1; i < 20000 && !between; ++i) {
        const float x = float(r * std::cos(i * 1e-4));
        const float y0 = float(std::sqrt(std::max(0.0, exact - double(x) * x)));
        for (int k = -4; k <= 4 && !between; ++k) {
            float y = y0;
            for (int s = 0; s < std::abs(k); ++s) y = std::nextafter(y, k < 0 ? 0.0f : 100.0f);
            const double d2 = double(x) * x + double(y) * y;
            if (d2 > std::min(double(q2), exact) && d2 < std::max(double(q2), exact)) between = {x, y};
        }
    }
    ASSERT_TRUE(between.has_value());
    const double d2 = double(between->first) * between->first + double(between->second) * between->second;
    for (bool mover : {false, true})
        EXPECT_EQ(ShortcutOverOneNode(r, 10.5f, {0, 0, 300}, {between->first, between->second, 300}, mover),
                  d2 < exact ? 1u : kReachWord)
            << mover;
}

// The height gap of a path node is turned only below the tolerance: a gap equal to it
// stays, so with a height below the tolerance the node is not near; one ulp below it is
// turned negative and is near. A move target at Q2 horizontally is not near; one ulp
// nearer it is.
TEST_F(TargetTest, NativeNodeGapAtTheTolerance) {
    EXPECT_EQ(ShortcutOverOneNode(20.25f, 0.001f, {0, 0, 0}, {10, 10, T}, false), kReachWord);
    EXPECT_EQ(ShortcutOverOneNode(20.25f, 0.001f, {0, 0, 0}, {10, 10, std::nextafter(T, 0.0f)}, false), 1u);
    EXPECT_EQ(ShortcutOverOneNode(20.25f, 10.5f, {64, -128, 300}, {64 + kLaunchHeight, -128, 300}, true),
              kReachWord);
    EXPECT_EQ(ShortcutOverOneNode(20.25f, 10.5f, {64, -128, 300},
                                  {std::nextafter(64 + kLaunchHeight, 0.0f), -128, 300}, true),
              1u);
}

// ---- the best level target in a cone ----

struct ConeTest : ReachabilityTest {
    // The level's actor array.
    void SetActors(const std::vector<uint32_t>& actors) {
        const uint32_t data = AllocData(4 * uint32_t(actors.size()) + 4);
        for (uint32_t i = 0; i < actors.size(); ++i) WriteWords(data + 4 * i, {actors[i]});
        WriteWords(level + 40, {data, uint32_t(actors.size())});
    }
    uint32_t Candidate(Vec at, uint32_t klass = 0, uint8_t flags = 0x40) {
        const uint32_t c = NewActor(at, klass ? klass : other_class);
        SetByte(c + 996, flags);
        return c;
    }
    // The native with B and D by reference through variables, from `aim` at `origin`.
    uint32_t Run(uint32_t seer, float b, Vec aim, Vec origin) {
        WriteFloat(b_var, b);
        WriteFloat(d_var, -7.75f);
        return RunNative(kCone, seer, {{{}, b_var}, {{}, d_var}, {VecBits(aim)}, {VecBits(origin)}});
    }
    uint32_t b_var = 0, d_var = 0;
    void SetUp() override {
        ReachabilityTest::SetUp();
        b_var = AllocData(4);
        d_var = AllocData(4);
    }
};

// The edges: controlled actors, unflagged and null entries are never picked; p equal to
// the tolerance and q equal to the bound are not picked; B preset to 1.0 picks nothing;
// the sight slot's refusal skips; equal cosines keep the earlier actor.
TEST_F(ConeTest, EdgesOfThePick) {
    const uint32_t seer = NewActor({0, 0, 0});
    const Vec aim{1, 0, 0}, origin{0, 0, 0};
    WriteFloat(0x24ea6c, 250000.0625f);
    const uint32_t controlled = Candidate({100, 0, 0}, record3428), unflagged = Candidate({100, 0, 0}, 0, 0xBF);
    const uint32_t on_plane = Candidate({T, 0, 0}), at_bound = Candidate({500, 0.25f, 0});
    const uint32_t first = Candidate({200, 50, 0}), same = Candidate({200, 50, 0}), worse = Candidate({200, 60, 0});
    SetActors({0, controlled, unflagged, on_plane, at_bound, worse, first, same});
    EXPECT_EQ(Run(seer, -2.0f, aim, origin), first);
    const double q = 200.0 * 200 + 50.0 * 50;
    const float r = float(std::sqrt(double(float(q))));
    EXPECT_EQ(ReadGuestU32(b_var), Bits(float(double(float(200.0)) / r)));
    EXPECT_EQ(ReadGuestU32(d_var), Bits(r));
    // The sight slot is asked as a this-call on the seer with (candidate, 0).
    ASSERT_FALSE(sight_queries.empty());
    for (const auto& s : sight_queries) {
        EXPECT_NE(s[1], controlled);
        EXPECT_EQ(s[0], seer);
        EXPECT_EQ(s[2], 0u);
    }
    // Refused by the sight slot: the next best.
    refused = {first, same};
    EXPECT_EQ(Run(seer, -2.0f, aim, origin), worse);
    // B = 1.0: no cosine exceeds it; B and D stay.
    refused.clear();
    EXPECT_EQ(Run(seer, 1.0f, aim, origin), 0u);
    EXPECT_EQ(ReadGuestU32(b_var), Bits(1.0f));
    EXPECT_EQ(ReadGuestU32(d_var), Bits(-7.75f));
    // Only the edge cases: nothing.
    SetActors({controlled, unflagged, on_plane, at_bound});
    EXPECT_EQ(Run(seer, -2.0f, aim, origin), 0u);
    // A negative count is an empty array, even over a candidate that would be picked.
    SetActors({first});
    WriteWords(level + 44, {0xFFFFFFFF});
    sight_queries.clear();
    EXPECT_EQ(Run(seer, -2.0f, aim, origin), 0u);
    EXPECT_TRUE(sight_queries.empty());
    // Without variables the locals (preset 0.0) take B and D: a pick needs c above 0.
    SetActors({first});
    EXPECT_EQ(RunNative(kCone, seer, {{}, {}, {VecBits(aim)}, {VecBits(origin)}}), first);
}

// Seeded random levels against the formula: p, q and c in double from the f32 fields, r
// and c stored as f32, the largest c above B picked, the earliest on equal values.
TEST_F(ConeTest, PickMatchesTheFormula) {
    const uint32_t seer = NewActor({0, 0, 0});
    std::mt19937 rng(3185);
    std::uniform_real_distribution<float> where(-600.0f, 600.0f), unit(-1.0f, 1.0f);
    std::vector<uint32_t> pool;
    for (int i = 0; i < 8; ++i) pool.push_back(Candidate({0, 0, 0}));
    SetActors(pool);
    for (int round = 0; round < 400; ++round) {
        const Vec aim{unit(rng), unit(rng), unit(rng)}, origin{where(rng), where(rng), where(rng)};
        float b = unit(rng) - 0.5f;
        refused.clear();
        for (uint32_t c : pool) {
            WriteVec(c + 620, {where(rng), where(rng), where(rng)});
            if (rng() % 5 == 0) refused.insert(c);
        }
        uint32_t best = 0;
        float best_b = b, best_d = -7.75f;
        for (uint32_t c : pool) {
            const Vec l = ReadVec(c + 620);
            const double d[3] = {double(l[0]) - origin[0], double(l[1]) - origin[1], double(l[2]) - origin[2]};
            const double p = aim[0] * d[0] + aim[1] * d[1] + aim[2] * d[2];
            if (!(p > T)) continue;
            const double q = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (!(q < kConeRange)) continue;
            const float r = float(std::sqrt(double(float(q))));
            const double cosine = double(float(p)) / r;
            if (!(cosine > best_b) || refused.count(c)) continue;
            best_b = float(cosine);
            best_d = r;
            best = c;
        }
        ASSERT_EQ(Run(seer, b, aim, origin), best) << round;
        ASSERT_EQ(ReadGuestU32(b_var), Bits(best_b)) << round;
        ASSERT_EQ(ReadGuestU32(d_var), Bits(best_d)) << round;
    }
}


// ---- the target sight test ----

struct SightCase {
    Vec a{}, t{};
    float eye = 7.3000002f, t_radius = 20.25f, t_height = 10.5f;
    bool controlled = true;
    uint8_t visibility = 100;
    float range_factor = 1.0f, offset = 0.0f, vertical = 0.0f;
    uint32_t capabilities = 0;
    uint8_t sight_flags = 0;
    uint8_t mode = 1;
    bool watched = false;
    uint32_t form = 0;
    Vec facing{1, 0, 0};
    double frand = 0.5;
    std::vector<uint32_t> clears;  // the segment test's answers in order, 1 after them
};
struct SightOutcome {
    uint32_t seen = 0, capabilities = 0, peripheral = 0;
    bool recorded = false, logged = false, side_points = false;
    std::vector<std::pair<Vec, Vec>> segments;
    int frands = 0;
};
constexpr float kPeripheralBefore = 77.5f;

// The sight test as its description gives it, with the f32 stores of the translation: S,
// the range, +1264, the eye, the head and side points, the largest and smallest squared
// lengths.
SightOutcome SightModel(const SightCase& c) {
    SightOutcome o;
    o.capabilities = c.capabilities;
    o.peripheral = Bits(kPeripheralBefore);
    uint32_t form = c.form;
    if (c.watched) form = 0;
    else if (form != 0) o.capabilities ^= 0x800;
    size_t next = 0;
    const auto segment = [&](const Vec& start, const Vec& end) {
        o.segments.push_back({start, end});
        return next < c.clears.size() ? c.clears[next++] : 1u;
    };
    const Vec d{float(double(c.t[0]) - c.a[0]), float(double(c.t[1]) - c.a[1]), float(double(c.t[2]) - c.a[2])};
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += (double(c.t[i]) - c.a[i]) * (double(c.t[i]) - c.a[i]);
    float s = float(sum), range;
    if (form != 0) {
        if (!c.controlled) {
            o.logged = true;
            return o;
        }
        const double product = double(kRangeFactor) * c.visibility * c.range_factor;
        range = product >= kRangeCap ? kRangeCap : float(product);
        if (s > double(range) * range) return o;
        const Vec u = Normalized(d);
        const double dp = Dot(u, c.facing) - c.offset;
        const float p = float(dp > T ? kPeripheralK2 + (double(K) - kPeripheralK2) * dp
                                     : kPeripheralK2 * (double(K) + kPeripheralK3 * dp));
        o.peripheral = Bits(p);
        if (!(p > T)) return o;
        double h = T;
        if (c.mode != 4) {
            const double height = std::fabs(double(float(double(c.t[2]) - c.a[2])));
            const float v = float(double(K) + c.vertical);
            h = height / (1.0f >= v ? 1.0f : v);
        }
        s = float((s + h * h) / (double(p) * p));
        if (s > double(range) * range) return o;
        o.peripheral = Bits(1.0f);
    } else {
        if (c.controlled) {
            const double v = double(kBasicVisibility) * (c.visibility + 16);
            range = float(kRangeCap * (v <= K ? v : double(K)));
        } else {
            range = kBasicRange;
        }
        if (s > double(range) * range) return o;
    }
    const Vec eye{c.a[0], c.a[1], float(double(c.a[2]) + c.eye)};
    if (c.watched) {
        if (segment(c.t, eye) == 1 || segment(c.t, c.a) == 1) {
            o.recorded = true;
            o.seen = 1;
            return o;
        }
        if (s > kDistant) return o;
    } else if (s > kDistant) {
        if (c.controlled) {
            if ((o.capabilities & 0x800) == 0 && double(range) * range * Q < s) return o;
            if ((c.sight_flags & 2) == 0) {
                ++o.frands;
                if (c.frand < Q) return o;
            }
        }
        o.seen = segment(c.t, eye);
        return o;
    }
    if (form == 0 || (o.capabilities & 0x800) == 0) {
        const Vec head{c.t[0], c.t[1], float(double(c.t[2]) + double(kHeadFactor) * c.t_height)};
        if (segment(head, eye) == 1) {
            o.seen = 1;
            return o;
        }
    }
    if (s > kSideLimit || !c.controlled) return o;
    o.side_points = true;
    const double r = c.t_radius, kr = double(kK7) * r;
    const Vec points[4] = {{float(c.t[0] - r), float(c.t[1] - kr), c.t[2]},
                           {float(c.t[0] + r), float(c.t[1] + r), c.t[2]},
                           {float(c.t[0] - r), float(c.t[1] - r), c.t[2]},
                           {float(c.t[0] + r), float(c.t[1] + kr), c.t[2]}};
    const auto length = [](const Vec& p) { return (double(p[0]) * p[0] + double(p[1]) * p[1]) + double(p[2]) * p[2]; };
    int largest = 0, smallest = 0;
    float max = float(length(points[0])), min = max;
    for (int i = 1; i < 4; ++i) {
        const double l = length(points[i]);
        if (l > max) {
            max = float(l);
            largest = i;
        } else if (l < min) {
            min = float(l);
            smallest = i;
        }
    }
    uint32_t skip_next = (o.capabilities & 0x800) ? 1 : 0;
    for (int i = 0; i < 4; ++i) {
        if (i == smallest || i == largest) continue;
        if (skip_next == 1 && form != 0) {
            skip_next = 0;
            continue;
        }
        skip_next = 1;
        if (segment(points[i], eye) == 1) {
            o.seen = 1;
            return o;
        }
    }
    return o;
}

struct SightTest : ReachabilityTest {
    void SetUp() override {
        ReachabilityTest::SetUp();
        seer = NewActor({0, 0, 0});
        target = NewActor({0, 0, 0});
        plain = NewActor({0, 0, 0}, other_class);
    }
    // Runs the case on the two actors; returns what the routine did, in the model's terms.
    SightOutcome Run(const SightCase& c) {
        const uint32_t t = c.controlled ? target : plain;
        WriteVec(seer + 620, c.a);
        WriteVec(t + 620, c.t);
        WriteFloat(seer + 1368, c.eye);
        WriteFloat(t + 988, c.t_radius);
        WriteFloat(t + 992, c.t_height);
        WriteWords(t + 1256, {0xA5A5A500u | c.visibility});
        WriteFloat(seer + 1268, c.range_factor);
        WriteFloat(seer + 1272, c.offset);
        WriteFloat(seer + 1460, c.vertical);
        WriteWords(seer + 1104, {c.capabilities});
        WriteWords(seer + 1092, {0x3C3C3C00u | c.sight_flags});
        SetMode(seer, c.mode);
        WriteWords(seer + 1308, {c.watched ? t : 0x5EE0});
        WriteFloat(seer + 1264, kPeripheralBefore);
        for (uint32_t i = 0; i < 6; ++i) WriteWords(seer + 1280 + 4 * i, {0xEEEE0000 + i});
        facing = c.facing;
        frand_value = c.frand;
        clear_script.assign(c.clears.begin(), c.clears.end());
        clear_default = 1;
        ClearRecords();
        GarbleStack();
        SightOutcome o;
        o.seen = CallThiscall(kSees, seer, {t, c.form});
        o.capabilities = ReadGuestU32(seer + 1104);
        o.peripheral = ReadGuestU32(seer + 1264);
        o.recorded = ReadWords(seer + 1280, 6) == std::vector<uint32_t>{Bits(c.t[0]), Bits(c.t[1]), Bits(c.t[2]),
                                                                         Bits(c.a[0]), Bits(c.a[1]), Bits(c.a[2])};
        if (!o.recorded)
            EXPECT_EQ(ReadWords(seer + 1280, 6), (std::vector<uint32_t>{0xEEEE0000, 0xEEEE0001, 0xEEEE0002, 0xEEEE0003,
                                                                        0xEEEE0004, 0xEEEE0005}));
        o.logged = !logs.empty();
        if (o.logged) EXPECT_EQ(logs, (std::vector<std::vector<uint32_t>>{{log_device, 0x24f574}}));
        o.side_points = !constructs.empty();
        if (o.side_points) {
            EXPECT_EQ(constructs.size(), 1u);
            EXPECT_EQ(std::vector<uint32_t>(constructs[0].begin() + 1, constructs[0].end()),
                      (std::vector<uint32_t>{12, 4, 0x13b430}));
        }
        for (const Segment& g : segments) {
            EXPECT_EQ(g.level, level);
            o.segments.push_back({g.start, g.end});
        }
        o.frands = frands;
        for (uint32_t r : rotators) EXPECT_EQ(r, seer + 632);
        return o;
    }
    static void ExpectSame(const SightOutcome& got, const SightOutcome& want, int i) {
        EXPECT_EQ(got.seen, want.seen) << i;
        EXPECT_EQ(got.capabilities, want.capabilities) << i;
        EXPECT_EQ(got.peripheral, want.peripheral) << i;
        EXPECT_EQ(got.recorded, want.recorded) << i;
        EXPECT_EQ(got.logged, want.logged) << i;
        EXPECT_EQ(got.side_points, want.side_points) << i;
        EXPECT_EQ(got.frands, want.frands) << i;
        ASSERT_EQ(got.segments.size(), want.segments.size()) << i;
        for (size_t k = 0; k < got.segments.size(); ++k)
            ExpectSamePoints(got.segments[k].first, got.segments[k].second, want.segments[k].first,
                             want.segments[k].second, i, k);
    }
    uint32_t seer = 0, target = 0, plain = 0;
};

// Seeded random cases over the whole test against the description's steps: both forms,
// watched and other targets, controlled or not, near, middle and distant, every segment
// answer and the random give-up.
TEST_F(SightTest, MatchesTheDescriptionOnRandomCases) {
    std::mt19937 rng(4185);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), u01(0.0f, 1.0f);
    int seen = 0, sides = 0, frand_draws = 0;
    for (int i = 0; i < 3000; ++i) {
        SightCase c;
        c.a = {unit(rng) * 2000, unit(rng) * 2000, unit(rng) * 200};
        const Vec dir{unit(rng), unit(rng), unit(rng) * 0.5f};
        const double n = std::sqrt(Dot(dir, dir)), distance = std::pow(u01(rng), 1.3) * 1800.0;
        c.t = {float(c.a[0] + dir[0] / n * distance), float(c.a[1] + dir[1] / n * distance),
               float(c.a[2] + dir[2] / n * distance)};
        c.eye = 5.0f + u01(rng) * 60.0f;
        c.t_radius = 5.0f + u01(rng) * 40.0f;
        c.t_height = 5.0f + u01(rng) * 60.0f;
        c.controlled = rng() % 4 != 0;
        c.visibility = uint8_t(rng());
        c.range_factor = u01(rng) * 2.5f;
        c.offset = unit(rng) * 0.8f;
        c.vertical = unit(rng) * 2.0f;
        c.capabilities = rng();
        c.sight_flags = uint8_t(rng());
        c.mode = std::array<uint8_t, 3>{1, 3, 4}[rng() % 3];
        c.watched = rng() % 4 == 0;
        c.form = rng() % 2 ? 0u : (rng() % 2 ? 1u : 0x10000u);
        const Vec f{unit(rng), unit(rng), unit(rng)};
        c.facing = Normalized(f);
        c.frand = u01(rng);
        for (int k = 0; k < 4; ++k) c.clears.push_back(rng() % 3 == 0 ? 1u : (rng() % 2 ? 0u : 0x100u));
        const SightOutcome want = SightModel(c);
        ExpectSame(Run(c), want, i);
        if (HasFailure()) return;
        seen += want.seen;
        sides += want.side_points;
        frand_draws += want.frands;
    }
    EXPECT_GT(seen, 300);
    EXPECT_GT(sides, 100);
    EXPECT_GT(frand_draws, 50);
}

// The watched target (+1308) is tested in the basic form even when the extended one is
// asked for, never toggles 0x800, and on a clear line from A's location records where
// both stood.
TEST_F(SightTest, WatchedTargetInTheBasicForm) {
    SightCase c;
    c.a = {100, 200, 30};
    c.t = {700, 200, 30};  // beyond the extended range for visibility 100, within the basic one
    c.capabilities = 0x12345800;
    c.watched = true;
    c.form = 1;
    c.clears = {0, 1};
    const SightOutcome o = Run(c);
    EXPECT_EQ(o.seen, 1u);
    EXPECT_EQ(o.capabilities, 0x12345800u);
    EXPECT_TRUE(o.recorded);
    EXPECT_EQ(o.peripheral, Bits(kPeripheralBefore));
    ExpectSame(o, SightModel(c), 0);
}

// In the extended form a target that is not a controlled actor is never seen: the text
// is logged and no segment is tested (the toggle is made first).
TEST_F(SightTest, ExtendedFormLogsAnUncontrolledTarget) {
    SightCase c;
    c.a = {0, 0, 0};
    c.t = {50, 0, 0};
    c.controlled = false;
    c.form = 0x10000;
    const SightOutcome o = Run(c);
    EXPECT_EQ(o.seen, 0u);
    EXPECT_TRUE(o.logged);
    EXPECT_TRUE(o.segments.empty());
    EXPECT_EQ(o.capabilities, 0x800u);
}

// Facing the target keeps the range; behind A the peripheral factor falls to the
// tolerance or below and the target is refused before any segment. In mode 4 the height
// gap does not lengthen the scaled distance.
TEST_F(SightTest, FacingAndMode4) {
    SightCase c;
    c.a = {0, 0, 0};
    c.facing = {1, 0, 0};
    c.form = 1;
    c.t = {250, 0, 0};
    SightOutcome o = Run(c);
    EXPECT_EQ(o.seen, 1u);
    EXPECT_EQ(o.peripheral, Bits(1.0f));
    c.t = {-250, 0, 0};
    o = Run(c);
    EXPECT_EQ(o.seen, 0u);
    EXPECT_TRUE(o.segments.empty());
    EXPECT_FALSE(Float(o.peripheral) > T);
    ExpectSame(o, SightModel(c), 1);
    // Straight above, facing up: within the range alone, not with the height gap.
    c.facing = {0, 0, 1};
    c.t = {0, 0, 300};
    for (uint8_t mode : {uint8_t(4), uint8_t(1)}) {
        c.mode = mode;
        o = Run(c);
        EXPECT_EQ(o.seen, mode == 4 ? 1u : 0u);
        ExpectSame(o, SightModel(c), mode);
    }
}

// The peripheral factor must be above the tolerance: with the unit 1.0, K2 the tolerance
// and a cosine that meets the offset exactly, +1264 is the tolerance itself and the target,
// five away and within the scaled range, is refused before any segment; one ulp more
// passes on to the segments.
TEST_F(SightTest, PeripheralFactorAtTheToleranceRefuses) {
    WriteFloat(0x22f1d4, 1.0f);
    SightCase c;
    c.form = 1;
    c.mode = 4;
    c.t = {5, 0, 0};
    c.visibility = 255;
    c.range_factor = 2.0f;
    c.offset = Normalized({5, 0, 0})[0];  // d = 0: +1264 = K2 x (1 + K3 x 0)
    for (const float k2 : {T, std::nextafter(T, 1.0f)}) {
        WriteFloat(0x24f56c, k2);
        const SightOutcome o = Run(c);
        const bool at_tolerance = k2 == T;
        EXPECT_EQ(o.seen, at_tolerance ? 0u : 1u) << k2;
        EXPECT_EQ(o.segments.empty(), at_tolerance) << k2;
        EXPECT_EQ(o.peripheral, at_tolerance ? Bits(T) : Bits(1.0f)) << k2;
    }
}

// The range tests let a squared distance equal to the squared range through (ranges with
// exact squares here): the extended form's first test goes on to the peripheral factor,
// the basic form's to the segments.
TEST_F(SightTest, RangeBoundariesPass) {
    SightCase c;
    c.a = {0, 0, 0};
    WriteFloat(0x24f570, 1472.0f);
    c.visibility = 255;
    c.range_factor = 2.0f;
    c.form = 1;
    c.t = {1472, 0, 0};
    EXPECT_NE(Run(c).peripheral, Bits(kPeripheralBefore));
    c.t = {std::nextafter(1472.0f, 2000.0f), 0, 0};
    EXPECT_EQ(Run(c).peripheral, Bits(kPeripheralBefore));
    WriteFloat(0x24027c, 812.5f);
    c.form = 0;
    c.controlled = false;
    c.t = {812.5f, 0, 0};
    EXPECT_EQ(Run(c).seen, 1u);
    c.t = {std::nextafter(812.5f, 1000.0f), 0, 0};
    EXPECT_EQ(Run(c).seen, 0u);
}

// A squared distance equal to the distant bound is not distant (a watched target whose
// two lines are blocked goes on to the head, another one is judged by the head before its
// location), and one equal to the side points' bound still tries them (squares exact here).
TEST_F(SightTest, DistantAndSideBoundsAreInclusive) {
    WriteFloat(0x24ea80, 360000.0f);
    WriteFloat(0x24f560, 90000.0f);
    SightCase c;
    c.a = {0, 0, 0};
    c.t = {600, 0, 0};
    c.controlled = false;
    SightOutcome o = Run(c);
    ASSERT_EQ(o.segments.size(), 1u);
    EXPECT_EQ(VecBits(o.segments[0].first), VecBits({600, 0, float(double(kHeadFactor) * c.t_height)}));
    c.controlled = true;
    c.watched = true;
    c.clears = {0, 0};
    o = Run(c);
    ASSERT_EQ(o.segments.size(), 3u);
    EXPECT_EQ(VecBits(o.segments[2].first), VecBits({600, 0, float(double(kHeadFactor) * c.t_height)}));
    EXPECT_EQ(o.seen, 1u);
    c.watched = false;
    c.t = {300, 0, 0};
    c.clears = {0};
    o = Run(c);
    EXPECT_TRUE(o.side_points);
    EXPECT_EQ(o.segments.size(), 2u);  // the head, then a side point that is clear
    EXPECT_EQ(o.seen, 1u);
}

// The extended form alternates: with 0x800 set by the toggle the head check is skipped
// and the second middle-ranked side point tested; the next call (0x800 cleared) tests the
// head and the first one. Ranked by squared length: p1 largest, p2 smallest here.
TEST_F(SightTest, SidePointsAlternate) {
    SightCase c;
    c.a = {0, -60, 0};
    c.t = {100, 50, 0};
    c.t_radius = 20;
    c.form = 1;
    c.clears = {0, 0, 0, 0};
    SightOutcome o = Run(c);
    EXPECT_EQ(o.capabilities, 0x800u);
    ASSERT_EQ(o.segments.size(), 1u);
    const double kr = double(kK7) * 20;
    EXPECT_EQ(VecBits(o.segments[0].first), VecBits({120, float(50 + kr), 0}));  // p3
    c.capabilities = o.capabilities;
    o = Run(c);
    EXPECT_EQ(o.capabilities, 0u);
    ASSERT_EQ(o.segments.size(), 2u);
    EXPECT_EQ(VecBits(o.segments[0].first), VecBits({100, 50, float(double(kHeadFactor) * 10.5f)}));  // the head
    EXPECT_EQ(VecBits(o.segments[1].first), VecBits({80, float(50 - kr), 0}));                      // p0
    // The basic form tests both middle points after the head.
    c.form = 0;
    o = Run(c);
    EXPECT_EQ(o.segments.size(), 3u);
    // Equal squared lengths keep the first index: at the origin, with a side factor of
    // -1.25 and radius 16 (exact squares), p1 and p2 tie for the smallest, p0 and p3 for
    // the largest, so p1 and p0 are left out.
    WriteFloat(0x23120c, -1.25f);
    c.t = {0, 0, 0};
    c.a = {0, -200, 0};
    c.t_radius = 16;
    o = Run(c);
    ASSERT_EQ(o.segments.size(), 3u);
    EXPECT_EQ(VecBits(o.segments[1].first), VecBits({-16, -16, 0}));  // p2
    EXPECT_EQ(VecBits(o.segments[2].first), VecBits({16, -20, 0}));   // p3
}

// A distant controlled target: without 0x800 the range-factor test first, then unless
// +1092 bit 0x2 forbids it the random give-up below the bound, then one segment from the
// eye; an uncontrolled one gets the segment alone.
TEST_F(SightTest, DistantTargetGiveUp) {
    SightCase c;
    c.a = {0, 0, 0};
    c.t = {1200, 0, 0};
    c.visibility = 255;
    c.capabilities = 0x800;
    for (double frand : {Q - 1e-9, Q}) {
        c.frand = frand;
        const SightOutcome o = Run(c);
        EXPECT_EQ(o.frands, 1);
        EXPECT_EQ(o.segments.size(), frand < Q ? 0u : 1u);
    }
    c.sight_flags = 2;
    c.frand = 0;
    EXPECT_EQ(Run(c).segments.size(), 1u);
    EXPECT_EQ(Run(c).frands, 0);
    c.capabilities = 0;  // the range-factor test: 1200^2 against 1566^2 x Q refuses
    c.sight_flags = 0;
    SightOutcome o = Run(c);
    EXPECT_EQ(o.frands, 0);
    EXPECT_TRUE(o.segments.empty());
    c.controlled = false;
    c.t = {800, 0, 0};
    o = Run(c);
    EXPECT_EQ(o.frands, 0);
    EXPECT_EQ(o.segments.size(), 1u);
}


// ---- the detour point search ----

struct DetourCase {
    Vec l{}, t{};
    float r = 20.25f, h = 30.5f, eye = 7.3000002f;
    uint8_t mode = 1, sight_flags = 0, byte395 = 0;
    uint32_t capabilities = 0;
    float ground = 311.71875f, facing_speed = 97.140625f, jump = 253.8125f;
    double frand = 0.5;
    uint32_t clear = 1;                  // the eye line's answer
    std::vector<CheckOutcome> outcomes;  // the line checks' answers in order, free after them
};
struct DetourCheck {
    Vec from, to;
    std::array<uint32_t, 3> extent;
    bool collision;  // the extent fetched through actor_get_collision_extent
};
struct DetourOutcome {
    uint32_t result = 0;
    std::optional<Vec> destination;
    bool launched = false;
    Vec velocity{}, acceleration{};
    std::vector<DetourCheck> checks;
    int frands = 0, segments = 0;
};

// The detour search as its description gives it, with the f32 stores of the translation.
DetourOutcome DetourModel(const DetourCase& c) {
    DetourOutcome o;
    if (c.mode == 2) return o;
    size_t next = 0;
    CheckOutcome last;
    const std::array<uint32_t, 3> fields{Bits(c.r), Bits(c.r), Bits(c.h)}, zero{0, 0, 0};
    const auto lc = [&](const Vec& from, const Vec& to, bool collision, bool zero_extent = false) {
        o.checks.push_back({from, to, zero_extent ? zero : fields, collision});
        last = next < c.outcomes.size() ? c.outcomes[next++] : CheckOutcome{};
    };
    const auto free = [&] { return last.time == K; };
    const auto hit = [&] { return last.time < K; };
    const auto found = [&](const Vec& d) {
        o.result = 1;
        o.destination = d;
        return o;
    };
    const Vec l = c.l, eye{l[0], l[1], float(double(l[2]) + c.eye)};
    const double dz_exact = double(c.t[2]) - l[2];
    const float dz = float(dz_exact), dy = float(double(c.t[1]) - l[1]), dx = float(double(c.t[0]) - l[0]);
    const Vec d{dx, dy, 0};
    const bool extended = (c.sight_flags & 2) || (c.byte395 & 4);
    float w = float(double(c.r) + kSideMargin);
    if (extended) w = float(w + double(c.r) * kHalf);
    int tried = 0;
    const double r = c.r, h = c.h;
    if (dz_exact < h) {
        const double q = double(dx) * dx + double(dy) * dy;
        if (q - r * r < T) return o;
        if ((c.mode == 3 || c.mode == 4) && q < double(kNearFactor) * h * h) {
            Vec u{0, 0, c.h};
            tried = 1;
            if (l[2] < c.t[2]) {
                u[2] = -c.h;
                tried = -1;
            }
            const Vec lu = Add(l, u);
            lc(l, lu, false);
            if (free()) {
                const Vec n = Scale(Normalized(d), r);
                lc(lu, Add(lu, n), true);
                if (free()) return found(lu);
            }
        }
    }
    const double length = std::sqrt(double(float((double(dx) * dx + double(dy) * dy) + 0.0)));
    if (length == T) return o;
    const double k = K / length;
    Vec dir{float(dx * k), float(dy * k), float(0.0f * k)};
    ++o.segments;
    if (c.clear == 0) {
        if (c.mode == 3 || c.mode == 4) {
            if (dz > T) {
                lc(l, {l[0], l[1], float(double(l[2]) + 2.0 * h)}, true);
                if (free()) return found({l[0], l[1], float(double(l[2]) + h)});
            }
        } else {
            w = float(double(w) + r);
            if (dz > kBlockedRise) return o;
        }
    }
    Vec side{dir[1], float(double(kK7) * dir[0]), 0};
    Vec offset{float(double(kEyeSide) * dir[1] * r), float(double(kEyeSide) * kK7 * dir[0] * r), float(double(T) * r)};
    bool other = false;
    lc(Add(eye, offset), c.t, false, true);
    if (hit()) {
        other = true;
        side = Scale(side, -1.0);
        offset = Scale(offset, -1.0);
        lc(Add(eye, offset), c.t, false, true);
        if (hit()) return o;
    }
    const Vec v = Scale(dir, kProbeLength);
    bool probed = false, reaim = false;
    if (extended && c.mode == 1 && (c.capabilities & 0x10)) {
        probed = true;
        lc(l, {l[0], l[1], float(double(l[2]) + kLaunchHeight)}, true);
        const double t = last.time;
        if (t > Q) {
            // P = L + (K1 x t, K1 x t, K10 x t): the rise is stored nowhere, only P.
            const Vec p{float(double(l[0]) + double(T) * t), float(double(l[1]) + double(T) * t),
                        float(double(l[2]) + double(kLaunchHeight) * t)};
            lc(p, Add(p, v), true);
            reaim = free();
        }
    }
    if (!reaim) {
        side = Scale(side, w);
        Vec ls = Add(l, side);
        lc(l, ls, false);
        if (free()) {
            lc(ls, Add(ls, v), false);
            if (free()) return found(ls);
        }
        if (!other) {
            offset = Neg(offset);
            lc(Add(eye, offset), c.t, false, true);
            if (hit()) return o;
            side = Neg(side);
            ls = Add(l, side);
            lc(l, ls, true);
            if (free()) {
                lc(ls, Add(ls, v), true);
                if (free()) return found(ls);
            }
        }
        if (c.mode != 1) {
            Vec u{0, 0, c.h};
            if (tried != 1) {
                const Vec lu = Add(l, u);
                lc(l, lu, true);
                if (free()) {
                    lc(lu, Add(lu, v), true);
                    if (free()) return found(lu);
                }
            }
            if (tried == -1) return o;
            u[2] = -c.h;
            const Vec lu = Add(l, u);
            lc(l, lu, true);
            if (!free()) return o;
            lc(lu, Add(lu, v), true);
            if (!free()) return o;
            return found(lu);
        }
        if (probed || !(c.capabilities & 0x10)) return o;
        const Vec p{l[0], l[1], float(double(l[2]) + kLaunchHeight)};
        lc(l, p, true);
        if (!free()) return o;
        lc(p, Add(p, v), true);
        if (!free()) return o;
        if (c.sight_flags & 2) {
            lc(l, Add(l, v), true);
            if (hit()) dir = Scale(last.normal, kK7);
        }
    } else if (extended) {
        ++o.frands;
        if (c.frand < Q) {
            lc(l, Add(l, v), true);
            if (hit()) dir = Scale(last.normal, kK7);
        }
    }
    o.result = 1;
    o.launched = true;
    o.velocity = Scale(dir, c.ground);
    o.velocity[2] = c.jump;
    o.acceleration = Scale(dir, c.facing_speed);
    return o;
}

struct DetourTest : ReachabilityTest {
    void SetUp() override {
        ReachabilityTest::SetUp();
        actor = NewActor({0, 0, 0});
    }
    void Prepare(const DetourCase& c) {
        WriteVec(actor + 620, c.l);
        WriteVec(actor + 1180, c.t);
        WriteFloat(actor + 988, c.r);
        WriteFloat(actor + 992, c.h);
        WriteFloat(actor + 1368, c.eye);
        SetMode(actor, c.mode);
        WriteWords(actor + 1092, {0x3C3C3C00u | c.sight_flags});
        WriteWords(actor + 392, {0x00C3C3C3u | uint32_t(c.byte395) << 24});
        WriteWords(actor + 1104, {c.capabilities});
        WriteFloat(actor + 1216, c.ground);
        WriteFloat(actor + 1228, c.facing_speed);
        WriteFloat(actor + 1232, c.jump);
        for (uint32_t i = 0; i < 6; ++i) WriteWords(actor + 684 + 4 * i, {0x68400000 + i});
        for (uint32_t i = 0; i < 3; ++i) WriteWords(actor + 708 + 4 * i, {0x70800000 + i});
        frand_value = c.frand;
        clear_default = c.clear;
        check_script.assign(c.outcomes.begin(), c.outcomes.end());
        ClearRecords();
        GarbleStack();
    }
    DetourOutcome Collect(const DetourCase& c, uint32_t result) {
        DetourOutcome o;
        o.result = result;
        const Vec dest = ReadVec(actor + 1180);
        if (VecBits(dest) != VecBits(c.t)) o.destination = dest;
        o.launched = !modes.empty();
        if (o.launched) {
            EXPECT_EQ(modes, (std::vector<std::vector<uint32_t>>{{actor, 2, 0}}));
            EXPECT_EQ(ReadGuestU32(actor + 1104), c.capabilities | 0x10000);
        } else {
            EXPECT_EQ(ReadGuestU32(actor + 1104), c.capabilities);
            EXPECT_EQ(ReadWords(actor + 684, 6), (std::vector<uint32_t>{0x68400000, 0x68400001, 0x68400002, 0x68400003,
                                                                        0x68400004, 0x68400005}));
        }
        o.velocity = ReadVec(actor + 684);
        o.acceleration = ReadVec(actor + 708);
        int extents_seen = 0;
        for (const Check& k : checks) {
            EXPECT_EQ(k.actor, actor);
            EXPECT_EQ(k.flags, 6u);
            EXPECT_EQ(k.last, 0u);
            o.checks.push_back({k.start, k.end, k.extent, k.extents_before > extents_seen});
            EXPECT_LE(k.extents_before, extents_seen + 1);
            extents_seen = k.extents_before;
            if (&k == &checks.front()) {
                EXPECT_EQ(k.record_words, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, Bits(1.0f), 0xFFFFFFFF}));
            } else {
                EXPECT_EQ(k.record, checks.front().record);  // one CheckResult for all
            }
        }
        EXPECT_LE(checks.size(), 20u);
        EXPECT_EQ(extents_seen, extents);
        for (const Segment& g : segments) {
            EXPECT_EQ(VecBits(g.start), VecBits(c.t));
            EXPECT_EQ(VecBits(g.end), VecBits({c.l[0], c.l[1], float(double(c.l[2]) + c.eye)}));
        }
        o.segments = int(segments.size());
        o.frands = frands;
        EXPECT_EQ(guard_name, kNameDetour);
        return o;
    }
    DetourOutcome Run(const DetourCase& c) {
        Prepare(c);
        guard_name = kNameDetour;  // a run without a call leaves it as it is
        return Collect(c, CallThiscall(kDetour, actor, {}));
    }
    static void ExpectSame(const DetourOutcome& got, const DetourOutcome& want, int i) {
        EXPECT_EQ(got.result, want.result) << i;
        EXPECT_EQ(got.destination.has_value(), want.destination.has_value()) << i;
        if (got.destination && want.destination) EXPECT_EQ(VecBits(*got.destination), VecBits(*want.destination)) << i;
        EXPECT_EQ(got.launched, want.launched) << i;
        if (got.launched && want.launched) {
            EXPECT_EQ(VecBits(got.velocity), VecBits(want.velocity)) << i;
            EXPECT_EQ(VecBits(got.acceleration), VecBits(want.acceleration)) << i;
        }
        EXPECT_EQ(got.frands, want.frands) << i;
        EXPECT_EQ(got.segments, want.segments) << i;
        ASSERT_EQ(got.checks.size(), want.checks.size()) << i;
        for (size_t k = 0; k < got.checks.size(); ++k) {
            ExpectSamePoints(got.checks[k].from, got.checks[k].to, want.checks[k].from, want.checks[k].to, i, k);
            EXPECT_EQ(got.checks[k].extent, want.checks[k].extent) << i << " check " << k;
            EXPECT_EQ(got.checks[k].collision, want.checks[k].collision) << i << " check " << k;
        }
    }
    uint32_t actor = 0;
};

// Seeded random searches against the description's order of attempts: every mode, both
// forms of search, destinations above and below, and random answers of every check.
TEST_F(DetourTest, MatchesTheDescriptionOnRandomCases) {
    std::mt19937 rng(5185);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), u01(0.0f, 1.0f);
    std::array<int, 3> kinds{};  // refused, new destination, launched
    size_t most_checks = 0;
    for (int i = 0; i < 4000; ++i) {
        DetourCase c;
        c.l = {unit(rng) * 3000, unit(rng) * 3000, unit(rng) * 500};
        c.r = 8.0f + u01(rng) * 30.0f;
        c.h = 10.0f + u01(rng) * 40.0f;
        c.eye = 4.0f + u01(rng) * 30.0f;
        const float reach = rng() % 8 == 0 ? c.r * 1.2f : 400.0f;
        c.t = {c.l[0] + unit(rng) * reach, c.l[1] + unit(rng) * reach, c.l[2] + unit(rng) * 80.0f};
        c.mode = std::array<uint8_t, 5>{1, 1, 3, 4, 2}[rng() % (i % 50 == 0 ? 5 : 4)];
        c.sight_flags = uint8_t(rng());
        c.byte395 = uint8_t(rng());
        c.capabilities = rng() & ~0x10000u;
        c.frand = u01(rng);
        c.clear = rng() % 2;
        for (int k = 0; k < 20; ++k) {
            CheckOutcome o;
            const uint32_t kind = rng() % 20;
            o.time = kind < 11 ? K : kind < 18 ? u01(rng) * K : kind == 18 ? NAN : K * 1.25f;
            o.normal = {unit(rng), unit(rng), unit(rng)};
            c.outcomes.push_back(o);
        }
        const DetourOutcome want = DetourModel(c);
        ExpectSame(Run(c), want, i);
        if (HasFailure()) return;
        ++kinds[want.launched ? 2 : want.result];
        most_checks = std::max(most_checks, want.checks.size());
    }
    EXPECT_GT(kinds[0], 300);
    EXPECT_GT(kinds[1], 300);
    EXPECT_GT(kinds[2], 100);
    EXPECT_GE(most_checks, 11u);
}

// Movement mode 2 gives 0 before anything else; a destination less than H above the
// location within the collision radius (q - R^2 below the tolerance) gives 0 without any
// check; one at least H above whose horizontal length equals the tolerance gives 0 at
// the direction, before any check.
TEST_F(DetourTest, EarlyRefusals) {
    DetourCase c;
    c.mode = 2;
    c.l = {10, 20, 30};
    c.t = {500, 20, 30};
    DetourOutcome o = Run(c);
    EXPECT_EQ(o.result, 0u);
    EXPECT_TRUE(o.checks.empty());
    EXPECT_EQ(o.segments, 0);
    c.mode = 1;
    c.t = {10 + 20.0f, 20, 40};  // q = R^2 + 0.0... less than R^2 + T
    c.r = 20.0f;
    o = Run(c);
    EXPECT_EQ(o.result, 0u);
    EXPECT_TRUE(o.checks.empty());
    EXPECT_EQ(o.segments, 0);
    // At least H above with a horizontal length equal to the tolerance (one whose square
    // and root are exact).
    WriteFloat(0x22a038, 0.375f);
    c.t = {10, 20.375f, 30 + 40.0f};
    c.h = 30.5f;
    o = Run(c);
    EXPECT_EQ(o.result, 0u);
    EXPECT_TRUE(o.checks.empty());
    EXPECT_EQ(o.segments, 0);
    c.t = {10, 20.5f, 30 + 40.0f};
    o = Run(c);
    EXPECT_EQ(o.segments, 1);
    // q - R^2 equal to the tolerance goes on.
    WriteFloat(0x22a038, 20.25f);
    c.t = {10 + 20.5f, 20, 40};
    o = Run(c);
    EXPECT_EQ(o.segments, 1);
    WriteFloat(0x22a038, T);
    // The eye line blocked outside modes 3 and 4: a rise of exactly K6 goes on, one above
    // it refuses.
    c.clear = 0;
    c.t = {200, 20, 30 + kBlockedRise};
    o = Run(c);
    EXPECT_FALSE(o.checks.empty());
    c.t = {200, 20, std::nextafter(30 + kBlockedRise, 100.0f)};
    o = Run(c);
    EXPECT_TRUE(o.checks.empty());
    EXPECT_EQ(o.result, 0u);
}

// The early steps' bounds: a destination exactly H above is not "low enough" (no
// refusal within the radius); in mode 3 a blocked eye line with dz equal to the tolerance
// does not rise, and q equal to K5 x H x H makes no vertical attempt (exact values here).
TEST_F(DetourTest, EarlyBoundsAreExclusive) {
    DetourCase c;
    c.l = {10, 20, 30};
    c.r = 20.0f;
    c.t = {10 + 20.0f, 20, 30 + 30.5f};  // q - R^2 = 0, dz = H
    DetourOutcome o = Run(c);
    EXPECT_EQ(o.segments, 1);
    EXPECT_FALSE(o.checks.empty());
    c.mode = 3;
    c.l = {0, 0, 0};
    c.t = {300, 40, T};
    c.clear = 0;
    o = Run(c);
    ASSERT_FALSE(o.checks.empty());
    EXPECT_EQ(o.checks[0].extent, (std::array<uint32_t, 3>{0, 0, 0}));  // the eye-side line, no rise
    EXPECT_EQ(VecBits(o.checks[0].to), VecBits(c.t));
    WriteFloat(0x23e1a0, 4.0f);
    c.r = 8.0f;
    c.h = 10.0f;
    c.t = {12, 16, 5};
    c.clear = 1;
    o = Run(c);
    ASSERT_FALSE(o.checks.empty());
    EXPECT_EQ(o.checks[0].extent, (std::array<uint32_t, 3>{0, 0, 0}));  // no vertical attempt
    EXPECT_EQ(VecBits(o.checks[0].to), VecBits(c.t));
}

// Modes 3 and 4 try the vertical step first: down toward a higher destination, up toward
// a lower or level one, with the box extent from the fields and then the step along D;
// the same direction is not tried again among the vertical steps of the end.
TEST_F(DetourTest, VerticalOrderInModes3And4) {
    for (uint8_t mode : {uint8_t(3), uint8_t(4)}) {
        for (float tz : {45.0f, 10.0f, 20.0f}) {
            DetourCase c;
            c.mode = mode;
            c.l = {100, 100, 20};
            c.t = {150, 120, tz};
            DetourOutcome o = Run(c);
            ASSERT_GE(o.checks.size(), 2u);
            const float uz = tz > 20 ? -30.5f : 30.5f;
            EXPECT_EQ(VecBits(o.checks[0].to), VecBits({100, 100, float(20 + double(uz))})) << int(mode) << " " << tz;
            EXPECT_FALSE(o.checks[0].collision);
            EXPECT_TRUE(o.checks[1].collision);
            EXPECT_EQ(o.result, 1u);
            EXPECT_EQ(VecBits(*o.destination), VecBits({100, 100, float(20 + double(uz))}));
            // The first check blocked and everything else too: the end's vertical steps
            // skip the direction already tried.
            c.outcomes.assign(20, CheckOutcome{0.5f});
            c.clear = 1;
            o = Run(c);
            ExpectSame(o, DetourModel(c), mode);
            EXPECT_EQ(o.result, 0u);
            for (size_t k = 1; k < o.checks.size(); ++k)
                if (o.checks[k].from[2] == 20 && o.checks[k].from[0] == 100 && o.checks[k].to[0] == 100 &&
                    o.checks[k].to[1] == 100)
                    EXPECT_NE(Bits(o.checks[k].to[2]), Bits(o.checks[0].to[2])) << k;
        }
    }
}

// When both eye lines hit the routine gives 0, also in mode 1 with a launch allowed.
TEST_F(DetourTest, BothEyeLinesHit) {
    DetourCase c;
    c.l = {0, 0, 0};
    c.t = {300, 40, 0};
    c.capabilities = 0x10;
    c.outcomes = {CheckOutcome{0.25f}, CheckOutcome{0.75f}};
    const DetourOutcome o = Run(c);
    EXPECT_EQ(o.result, 0u);
    EXPECT_EQ(o.checks.size(), 2u);
    EXPECT_FALSE(o.launched);
    EXPECT_EQ(o.checks[0].extent, (std::array<uint32_t, 3>{0, 0, 0}));
}

// The launch of mode 1: the first form (extended search) from as high as the upward
// probe got, then the re-aim along K7 times the hit normal only when math_frand is below
// Q; the second form needs the full upward probe and the forward one free. The writes:
// +684 = dir x +1216 with its z replaced by +1232, +708 = dir x +1228, +1104 bit 0x10000,
// movement mode 2.
TEST_F(DetourTest, LaunchWritesAndReaim) {
    DetourCase c;
    c.l = {40, 50, 60};
    c.t = {340, 90, 60};
    c.capabilities = 0x10;
    c.sight_flags = 2;  // extended search
    // The eye line's first check free; the upward probe gets 0.5 of the way; the probe
    // from there free; the re-aim's check hits.
    c.outcomes = {CheckOutcome{K}, CheckOutcome{0.5f}, CheckOutcome{K}, CheckOutcome{0.25f, 0, {0.5f, -0.25f, 0.75f}}};
    for (double frand : {Q - 1e-9, Q}) {
        c.frand = frand;
        const DetourOutcome o = Run(c);
        ExpectSame(o, DetourModel(c), 0);
        EXPECT_EQ(o.result, 1u);
        EXPECT_TRUE(o.launched);
        EXPECT_EQ(o.frands, 1);
        EXPECT_EQ(o.checks.size(), frand < Q ? 4u : 3u);
        EXPECT_EQ(Bits(o.velocity[2]), Bits(c.jump));
        if (frand < Q) {
            EXPECT_EQ(Bits(o.acceleration[0]), Bits(float(double(float(kK7 * 0.5)) * c.facing_speed)));
            EXPECT_EQ(Bits(o.velocity[1]), Bits(float(double(float(kK7 * -0.25)) * c.ground)));
        }
    }
    // The second form: no extended search, the full upward probe and the forward probe
    // free after the side steps failed.
    c.sight_flags = 0;
    // The eye line free, the side step blocked, the other eye line free and its side step
    // blocked; then the upward probe and the forward one.
    c.outcomes = {CheckOutcome{K}, CheckOutcome{0.5f}, CheckOutcome{K}, CheckOutcome{0.5f}, CheckOutcome{K},
                  CheckOutcome{K}};
    DetourOutcome o = Run(c);
    ExpectSame(o, DetourModel(c), 1);
    EXPECT_TRUE(o.launched);
    EXPECT_EQ(o.frands, 0);
    EXPECT_EQ(o.checks.size(), 6u);
    EXPECT_EQ(VecBits(o.checks[4].to), VecBits({40, 50, float(60 + double(kLaunchHeight))}));
    // A partial upward probe refuses the second form.
    c.outcomes[4] = CheckOutcome{0.875f};
    o = Run(c);
    EXPECT_EQ(o.result, 0u);
    EXPECT_FALSE(o.launched);
    // The first form needs the upward probe's free part above Q: at Q it goes on to the
    // side steps (a bound of an f32 value here).
    WriteDouble(0x2311c8, 0.28125);
    c.sight_flags = 2;
    c.outcomes = {CheckOutcome{K}, CheckOutcome{0.28125f}, CheckOutcome{K}, CheckOutcome{K}};
    o = Run(c);
    EXPECT_FALSE(o.launched);
    EXPECT_EQ(o.result, 1u);
    c.outcomes[1] = CheckOutcome{std::nextafter(0.28125f, 1.0f)};
    o = Run(c);
    EXPECT_TRUE(o.launched);
}

// The entry at the vertical attempt's line check: the frame as the routine leaves it
// there, the nine arguments pushed; it makes the check and goes on from its test.
TEST_F(DetourTest, EntryAtTheVerticalCheck) {
    DetourCase c;
    c.mode = 3;
    c.l = {100, 100, 20};
    c.t = {150, 120, 45};
    // The frame as the routine has it at the entry: E, D, dz, W, U going down and the
    // vertical-tried flag -1, the CheckResult, L + U and the nine arguments pushed.
    const auto enter = [&](std::array<uint32_t, 3> extent) {
        Prepare(c);
        PrepareCall({});
        const uint32_t at_return = ctx.esp;
        guest::HostGuardFrameEnter(&ctx, kNameDetour, 0xd0);
        const uint32_t b = ctx.ebp, record = b - 0x2c, to = b - 0xac;
        for (uint32_t i = 0; i < 11; ++i) WriteWords(record + 4 * i, {i == 9 ? Bits(1.0f) : i == 10 ? 0xFFFFFFFFu : 0u});
        WriteVec(b - 0x38, {100, 100, float(20 + double(7.3000002f))});
        WriteVec(b - 0x44, {50, 20, 0});
        WriteFloat(b - 0x48, 25);
        WriteFloat(b - 0x4c, float(20.25 + kSideMargin));
        WriteVec(b - 0x88, {0, 0, -30.5f});
        WriteWords(b - 0xc8, {0xFFFFFFFF});
        WriteVec(to, {100, 100, -10.5f});
        guest::PushArgs(&ctx, record, actor, to, actor + 620, 6u, extent[0], extent[1], extent[2], 0u);
        ctx.esi = actor;
        ctx.edi = 0x0BAD0BAD;
        ctx.ecx = 0x0BADC0DE;
        LookupGuestFunction(kDetourVertical)(&ctx);
        EXPECT_EQ(ctx.esp, at_return + 4);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    };
    enter({Bits(20.25f), Bits(20.25f), Bits(30.5f)});
    EXPECT_EQ(ctx.eax, 1u);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(VecBits(checks[0].end), VecBits({100, 100, -10.5f}));
    EXPECT_EQ(checks[0].extent, (std::array<uint32_t, 3>{Bits(20.25f), Bits(20.25f), Bits(30.5f)}));
    EXPECT_EQ(VecBits(checks[1].start), VecBits({100, 100, -10.5f}));
    EXPECT_EQ(VecBits(ReadVec(actor + 1180)), VecBits({100, 100, -10.5f}));
    // Blocked there: on to the direction and the eye line, as the whole routine goes on.
    c.outcomes = {CheckOutcome{0.5f}};
    enter({0, 0, 0});
    EXPECT_EQ(segments.size(), 1u);
    const DetourOutcome want = DetourModel(c);
    ASSERT_EQ(checks.size(), want.checks.size());
    for (size_t k = 1; k < checks.size(); ++k) EXPECT_EQ(VecBits(checks[k].end), VecBits(want.checks[k].to)) << k;
    EXPECT_EQ(ctx.eax, want.result);
}

}  // namespace TW_TEST_FILE_ID
