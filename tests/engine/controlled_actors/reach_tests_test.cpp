// The reach tests of the controlled-actor source file over a scripted level: the level's
// move and place record every call and replay scripted outcomes; the dispatcher, the
// per-mode tests with their contract (restore, goal fallback, the reach-flag word), the
// steps, and the launch velocity, the trajectory and the vector adjustment against models
// of their formulas at their f32 stores.
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <random>

#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kAdjust = 0xc1f50, kAdjustTail = 0xc2078, kTrajectory = 0xc4c20, kVectorAdjust = 0xc5120,
                   kVectorAdjustLoop = 0xc5198, kLaunch = 0xc5360, kStep13 = 0xc5540, kStepMode4 = 0xc5a40,
                   kStepZone = 0xc5d60, kReachZone = 0xc8440, kRaised = 0xc8910, kReachMode4 = 0xc9100,
                   kMode4Distance = 0xc91ef, kMode4Reached = 0xc9235, kReach13 = 0xc9450, kReach = 0xc9c20;
constexpr uint32_t kSqrt = 0x134a0, kNormalize = 0x2e7e0, kBisect = 0xd21c0, kRegister1404 = 0x72d80,
                   kLink1404 = 0x79710, kGlobal1404 = 0x447fd4, kFixedStep = 0x2c512c, kHostGuardHandler = 0x10fe8;
// Image constants: distinctive values, one per address.
// T, K, C1, the time step and the probe's reach are multiplied and added in the routines:
// full mantissas, so that a product or a sum rounded at another place changes the result.
constexpr float T = 0.007851562462747097f, K = 1.0630711317062378f, C1 = -1.1866346597671509f,
                kLaunchTimeStep = 0.04689290001988411f, kProbeReach = 2.7518374919891357f, kHeightMargin = 3.25f,
                kSlopeMargin = 5.125f, kGain = 0.6875f, kMode4Blocked = 0.96875f, kRiseMargin = 6.5f,
                kClimbNormal = 0.5625f, kSpeedLimit = 1562500.0f, kShort3d = 3.625f, kLongRadius = 7.375f;
constexpr double kWalkable = 0.703125, kSteep = 0.390625, kFlat = 0.984375, kRaiseAlong = 0.34375,
                 kNormalizeMin = 0.000244140625;

using Vec = std::array<float, 3>;
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
double Dot(const Vec& a, const Vec& b) {
    return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}
// vector3_length_normalize: the vector times K / sqrt(f32 of its squared length), or zero.
Vec Normalized(const Vec& v) {
    const double sum = Dot(v, v);
    if (sum < kNormalizeMin) return {0, 0, 0};
    const double k = K / std::sqrt(double(float(sum)));
    return {float(v[0] * k), float(v[1] * k), float(v[2] * k)};
}
std::vector<uint32_t> VecBits(const Vec& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }
// The floor probe of a step of step height h and vertical sign s: (c0, c0, s) times h + the
// probe's reach, the sum not rounded before the products.
Vec ProbeVector(float h, float s) {
    const double reach = double(h) + kProbeReach;
    return {float(T * reach), float(T * reach), float(s * reach)};
}

// One call of the level: a move (slot 35) or a place (slot 36).
struct LevelCall {
    bool place = false;
    uint32_t actor = 0;
    Vec v{};                          // the delta, or the place's location
    std::array<uint32_t, 3> rotation{};
    uint32_t record = 0;
    std::array<uint32_t, 5> options{};  // the move's five, or the place's two
    float step_height = 0;            // +1236 while the level ran
    uint32_t record_time = 0, record_item = 0;  // the record as the move got it
    uint32_t guard_name = 0, guard_handler = 0;
};
// What a move does: the record's time, normal and actor hit, and where the actor ends:
// `to`, else the start plus frac x delta. `then` runs afterwards (a zone change).
struct Outcome {
    float time = K;
    float nz = 0.875f;
    uint32_t hit = 0;
    float frac = 1;
    float nx = 0, ny = 0;
    std::optional<Vec> to;
    std::optional<uint32_t> flags;  // the zone flags (+1288 of the record at +616) afterwards
};

struct ReachTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        WriteFloat(0x22a038, T);
        WriteFloat(0x22f1d4, K);
        WriteFloat(0x23120c, C1);
        WriteFloat(0x23d09c, kLaunchTimeStep);
        WriteFloat(0x23d298, kProbeReach);
        WriteFloat(0x23d974, kHeightMargin);
        WriteFloat(0x23e19c, kSlopeMargin);
        WriteFloat(0x23fc60, kGain);
        WriteFloat(0x246a64, kMode4Blocked);
        WriteFloat(0x24b898, kRiseMargin);
        WriteFloat(0x24cfe8, kClimbNormal);
        WriteFloat(0x24ee24, kSpeedLimit);
        WriteFloat(0x24eaf0, kShort3d);
        WriteFloat(0x24f358, kLongRadius);
        WriteDouble(0x245010, kWalkable);
        WriteDouble(0x245018, kSteep);
        WriteDouble(0x24f350, kFlat);
        WriteDouble(0x24eec8, kRaiseAlong);
        WriteDouble(0x2311d8, kNormalizeMin);
        WriteWords(kFixedStep, {0});
        WriteWords(kGlobal1404, {0});
        for (uint32_t t : {0x230498u, 0x24ea40u, 0x24edfcu, 0x24ee28u}) WriteText(t, "text" + std::to_string(t));
        Fake(kSqrt, [this](GuestContext* c) {
            NoteGuard();
            guest::FpuPush(c, std::sqrt(double(Float(ReadGuestU32(c->esp + 4)))));
            c->esp += 4;
        });
        Fake(kNormalize, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 NoteGuard();
                 const Vec n = Normalized(Read(c->ecx));
                 for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a[0] + 4 * i, Bits(n[i]));
                 return a[0];
             }));
        Fake(kBisect, Stdcall(4, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 bisects.push_back({c->ecx, a[0], a[1], a[2], a[3]});
                 if (bisect_to) WriteVec(a[3], *bisect_to);
                 return 0u;
             }));
        Fake(kRegister1404, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 class_calls.push_back({kRegister1404, a[0]});
                 return record1404;
             }));
        Fake(kLink1404, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) {
                 class_calls.push_back({kLink1404, ReadGuestU32(kGlobal1404)});
                 return 0u;
             }));
        record1404 = RootClass();
        level = AllocData(64);
        const uint32_t vtable = AllocData(256);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        WriteWords(level, {vtable});
        WriteWords(vtable + 140, {FakeAt(Stdcall(13, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       return LevelMove(c, a);
                   }))});
        WriteWords(vtable + 144, {FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       LevelCall call;
                       call.place = true;
                       call.actor = a[0];
                       call.v = {Float(a[1]), Float(a[2]), Float(a[3])};
                       call.options = {a[4], a[5]};
                       call.step_height = ReadF(a[0] + 1236);
                       NoteGuard();
                       call.guard_name = guard_name;
                       calls.push_back(call);
                       WriteVec(a[0] + 620, call.v);
                       return 0x5A5Au;
                   }))});
    }
    uint32_t LevelMove(GuestContext* c, const std::vector<uint32_t>& a) {
        LevelCall call;
        call.actor = a[0];
        call.v = {Float(a[1]), Float(a[2]), Float(a[3])};
        call.rotation = {a[4], a[5], a[6]};
        call.record = a[7];
        call.options = {a[8], a[9], a[10], a[11], a[12]};
        call.step_height = ReadF(a[0] + 1236);
        call.record_time = ReadGuestU32(a[7] + 36);
        call.record_item = ReadGuestU32(a[7] + 40);
        NoteGuard();
        call.guard_name = guard_name;
        call.guard_handler = guard_handler;
        calls.push_back(call);
        Outcome o;
        if (!script.empty()) {
            o = script.front();
            script.pop_front();
        } else if (rule) {
            o = rule(call);
        }
        Vec at = Read(a[0] + 620);
        if (o.to) {
            at = *o.to;
        } else {
            for (uint32_t i = 0; i < 3; ++i) at[i] = float(double(at[i]) + double(o.frac) * call.v[i]);
        }
        WriteVec(a[0] + 620, at);
        WriteGuestU32(a[7] + 4, o.hit);
        WriteVec(a[7] + 20, {o.nx, o.ny, o.nz});
        WriteGuestU32(a[7] + 36, Bits(o.time));
        // The level works on the words the reach tests save and restore.
        WriteVec(a[0] + 684, {Float(0x7F000000 + uint32_t(calls.size())), 3.5f, -2.25f});
        if (o.flags) SetFlags(a[0], *o.flags);
        (void)c;
        return 0x7777u;
    }
    // The innermost guard registration while a callee runs: its name text and handler.
    void NoteGuard() {
        const uint32_t r = ReadGuestU32(kpcr);
        guard_name = r == 0xFFFFFFFF ? 0xFFFFFFFF : ReadGuestU32(r + 8);
        guard_handler = r == 0xFFFFFFFF ? 0 : ReadGuestU32(r + 4);
        guard_names.push_back(guard_name);
    }
    float ReadF(uint32_t a) { return Float(ReadGuestU32(a)); }
    Vec Read(uint32_t a) { return {ReadF(a), ReadF(a + 4), ReadF(a + 8)}; }
    void WriteVec(uint32_t a, const Vec& v) {
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
    }

    // A class record at the root of its chain: its parent link (+40), where the walk ends, is 0.
    uint32_t RootClass() {
        const uint32_t k = AllocData(64);
        WriteWords(k + 40, {0});
        return k;
    }
    // An actor of the level at (x, y, z): open zones, no capabilities, a flags record of `zone_flags`,
    // radius 20, height 10, step height 12, ground speed 300, jump speed 250, +548 set.
    uint32_t NewActor(Vec at, uint32_t zone_flags = 0) {
        const uint32_t a = AllocData(3428), zone = AllocData(1400), flags = AllocData(1300), second = AllocData(1400);
        WriteWords(a + 508, {level});
        WriteWords(a + 540, {zone});
        WriteWords(a + 616, {flags});
        WriteWords(a + 1136, {second});
        WriteWords(flags + 1288, {zone_flags});
        // The record's zone moves nothing: no velocity (+1200), acceleration (+1212) or friction (+1260).
        WriteWords(flags + 1200, {0, 0, 0, 0, 0, 0});
        WriteWords(flags + 1260, {0});
        WriteFloat(zone + 1092, -950.0f);
        WriteVec(a + 620, at);
        WriteWords(a + 632, {0x0001A2B3, 0x0004C5D6, 0x0007E8F9});
        WriteWords(a + 684, {0x68468468, 0x68868868, 0x69269269});
        WriteFloat(a + 988, 20.0f);
        WriteFloat(a + 992, 10.0f);
        WriteFloat(a + 1216, 300.0f);
        WriteFloat(a + 1232, 250.0f);
        WriteFloat(a + 1236, 12.0f);
        WriteWords(a + 1436, {0x1436});
        WriteBytes(a + 548, "\x01", 1);
        // Both zones open and not the actor's own, and no capabilities.
        SetZoneEntry(zone, false, false);
        SetZoneEntry(second, false, false);
        SetCapabilities(a, 0);
        return a;
    }
    // A routine's frame laid out by hand for a secondary entry: the arguments and the
    // return, ebp, `locals` bytes, the caller's esi and edi, the host guard; esp at the
    // return is kept for ExpectLeft, which checks that the routine left it all as found.
    void EnterFrame(std::initializer_list<uint32_t> args, uint32_t locals, uint32_t name_text) {
        PrepareCall(args);
        at_return = ctx.esp;
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= locals;
        guest::Push(&ctx, ctx.esi);
        guest::Push(&ctx, ctx.edi);
        guest::HostGuardEnter(&ctx, name_text);
    }
    void ExpectLeft(uint32_t argument_bytes) {
        EXPECT_EQ(ctx.esp, at_return + 4 + argument_bytes);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
    uint32_t at_return = 0;
    // A zone record closed (bit 0x40 of +1200) or open, the actor's own (+1136 = its +1436) or not.
    void SetZoneEntry(uint32_t zone, bool closed, bool own_key) {
        const uint8_t bits = closed ? 0x41 : 0x01;
        WriteBytes(zone + 1200, &bits, 1);
        WriteWords(zone + 1136, {own_key ? 0x1436u : 0x1437u});
    }
    void SetFlags(uint32_t actor, uint32_t flags) { WriteGuestU32(ReadGuestU32(actor + 616) + 1288, flags); }
    void SetMode(uint32_t actor, uint8_t mode) { WriteBytes(actor + 452, &mode, 1); }
    void SetCapabilities(uint32_t actor, uint32_t bits) { WriteGuestU32(actor + 1104, bits); }

    // A per-mode routine: (point, range, word, goal), ret 24; afterwards the level's last
    // call put the actor back where it started and +684..+692 hold their words again.
    uint32_t Reach(uint32_t entry, uint32_t actor, Vec p, float range, uint32_t word = 0, uint32_t goal = 0) {
        const Vec start = Read(actor + 620);
        const std::vector<uint32_t> words = ReadWords(actor + 684, 3);
        const uint32_t r = CallThiscall(entry, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(range), word, goal});
        ExpectPlacedBack(actor, start, words);
        return r;
    }
    void ExpectPlacedBack(uint32_t actor, const Vec& start, const std::vector<uint32_t>& words) {
        EXPECT_FALSE(calls.empty());
        if (calls.empty()) return;
        const LevelCall& last = calls.back();
        EXPECT_TRUE(last.place);
        EXPECT_EQ(last.actor, actor);
        EXPECT_EQ(VecBits(last.v), VecBits(start));
        EXPECT_EQ(last.options[0], 1u);
        EXPECT_EQ(last.options[1], 1u);
        EXPECT_EQ(ReadWords(actor + 684, 3), words);
    }
    std::vector<LevelCall> Moves() const {
        std::vector<LevelCall> out;
        for (const LevelCall& c : calls)
            if (!c.place) out.push_back(c);
        return out;
    }
    std::vector<LevelCall> Places() const {
        std::vector<LevelCall> out;
        for (const LevelCall& c : calls)
            if (c.place) out.push_back(c);
        return out;
    }
    void Reset() {
        calls.clear();
        script.clear();
        bisects.clear();
        class_calls.clear();
        guard_names.clear();
    }
    // Forward moves (last option 1) go all the way; the probes (last option 0) land at once
    // on a walkable floor.
    static Outcome Walk(const LevelCall& c) {
        Outcome o;
        if (c.options[4] == 0) {
            o.time = 0.5f;
            o.frac = 0;
        }
        return o;
    }

    uint32_t level = 0, record1404 = 0;
    std::vector<LevelCall> calls;
    std::deque<Outcome> script;
    std::function<Outcome(const LevelCall&)> rule;
    std::optional<Vec> bisect_to;
    std::vector<std::array<uint32_t, 5>> bisects;
    std::vector<std::pair<uint32_t, uint32_t>> class_calls;
    uint32_t guard_name = 0, guard_handler = 0;
    std::vector<uint32_t> guard_names;
};

// ---- the dispatcher ----

// The 0x20 zone comes before the mode; modes 1 and 3 share a test; other modes give 0
// without a level call. Each chosen test reaches the point at once (only its restore).
TEST_F(ReachTest, DispatcherTestsTheZoneBeforeTheMode) {
    struct Row {
        uint32_t flags;
        uint8_t mode;
        uint32_t word;
    };
    const Row rows[] = {{0x30, 1, 1}, {0x30, 3, 1}, {0x00, 3, 1}, {0x20, 1, 4}, {0x20, 2, 4}, {0x20, 0, 4},
                        {0x00, 4, 2}, {0x10, 4, 2}, {0x00, 0, 0}, {0x00, 2, 0}, {0x00, 5, 0}, {0x30, 2, 0},
                        {0x00, 10, 0}, {0xFFFFFFEF, 1, 4}, {0xFFFFFFFF, 1, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " mode " << int(r.mode));
        Reset();
        const uint32_t actor = NewActor({100, 200, 50}, r.flags);
        SetMode(actor, r.mode);
        const Vec p{103, 204, 51};
        EXPECT_EQ(CallThiscall(kReach, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(6.25f), 0}), r.word);
        EXPECT_EQ(VecBits(Read(actor + 620)), VecBits({100, 200, 50}));
        EXPECT_TRUE(Moves().empty());
        EXPECT_EQ(Places().size(), r.word != 0 ? 1u : 0u);
    }
}

// ---- the contract: goal fallback ----

// A route that fails at once (too steep, or blocked steps) succeeds when the goal is an
// actor1404 whose +1392 is the actor's zone; the class is registered and linked first
// when its global is 0. The dispatcher hands the goal on.
TEST_F(ReachTest, GoalFallbackAsksAnActor1404GoalForTheActorsZone) {
    rule = [](const LevelCall&) {
        Outcome o;
        o.time = 0;
        o.frac = 0;
        o.nz = 0;
        return o;
    };
    const uint32_t sub1404 = AllocData(64), other = RootClass();
    WriteWords(sub1404 + 40, {record1404});
    struct Row {
        uint32_t flags;
        uint8_t mode;
        uint32_t klass;
        bool same_zone, preset;
        uint32_t word;
    };
    const Row rows[] = {
        {0x00, 1, sub1404, true, false, 1},    {0x00, 1, sub1404, true, true, 1},
        {0x00, 1, sub1404, false, false, 0},   {0x00, 1, other, true, false, 0},
        {0x00, 1, record1404, true, true, 1},  {0x00, 4, sub1404, true, false, 2},
        {0x00, 4, other, true, false, 0},      {0x20, 4, sub1404, true, false, 4},
        {0x20, 2, sub1404, false, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "flags " << r.flags << " mode " << int(r.mode) << " class " << r.klass
                                        << " same " << r.same_zone << " preset " << r.preset);
        Reset();
        WriteWords(kGlobal1404, {r.preset ? record1404 : 0});
        const uint32_t actor = NewActor({100, 200, 50}, r.flags), goal = AllocData(1400);
        SetMode(actor, r.mode);
        WriteWords(goal + 36, {r.klass});
        WriteFloat(goal + 988, 2.0f);
        WriteFloat(goal + 992, 3.0f);
        WriteWords(goal + 1392, {ReadGuestU32(actor + 540) + (r.same_zone ? 0 : 4)});
        const Vec p{130, 200, 250};
        EXPECT_EQ(CallThiscall(kReach, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(6.25f), goal}), r.word);
        ExpectPlacedBack(actor, {100, 200, 50}, {0x68468468, 0x68868868, 0x69269269});
        using Calls = std::vector<std::pair<uint32_t, uint32_t>>;
        EXPECT_EQ(class_calls, (r.preset ? Calls{} : Calls{{kRegister1404, 0x230498}, {kLink1404, record1404}}));
        EXPECT_EQ(ReadGuestU32(kGlobal1404), record1404);
    }
    // Without a goal nothing is asked.
    Reset();
    WriteWords(kGlobal1404, {0});
    const uint32_t actor = NewActor({100, 200, 50});
    EXPECT_EQ(Reach(kReach13, actor, {130, 200, 250}, 6.25f), 0u);
    EXPECT_TRUE(class_calls.empty());
}

// ---- the test of modes 1 and 3 ----

// Long steps of the radius along the unit direction (minimum progress 4.1), a last short
// step of D itself (8.0), each with its floor probe; within range and ZT it is reached.
// The forward moves go the given parts of their deltas, and the walk is followed here.
TEST_F(ReachTest, Mode13WalksInStepsAndReachesWithinTheHeightTolerance) {
    struct Row {
        const char* name;
        std::vector<float> parts;  // of the forward moves, then 1
    };
    const Row rows[] = {
        {"all the way", {}},
        {"a long step of 6", {6.0f / (20.0f * K)}},
        {"a long step of 4", {4.0f / (20.0f * K)}},
        {"a short step of 7.9375", {1, 1, 1, 1, 7.9375f / 15.0f}},
        {"a short step of 8.0625", {1, 1, 1, 1, 8.0625f / 15.0f}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        rule = Walk;
        for (float part : r.parts) {
            Outcome forward;
            forward.frac = part;
            script.push_back(forward);
            script.push_back(Walk(LevelCall{}));
        }
        const uint32_t actor = NewActor({0, 0, 0});
        const uint32_t word = Reach(kReach13, actor, {100, 0, 5}, 10.0f, 0x40);
        // The walk: x, the step, its part, whether it got far enough.
        std::vector<float> forwards;
        float x = 0;
        bool reached = false;
        for (size_t k = 0; !reached; ++k) {
            const Vec d{100 - x, 0, 0};
            const double h2 = double(d[0]) * d[0];
            if (h2 <= 100.0) {
                reached = true;
                break;
            }
            const bool short_step = h2 < 400.0;
            const float step = short_step ? d[0] : float(20.0f * Normalized(d)[0]), progress = short_step ? 8.0f : 4.1f;
            forwards.push_back(step);
            const float part = k < r.parts.size() ? r.parts[k] : 1.0f, next = float(double(x) + double(part) * step);
            if ((double(next) - x) * (double(next) - x) < double(progress) * progress) break;
            x = next;
        }
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), 2 * forwards.size());
        for (size_t i = 0; i < forwards.size(); ++i) {
            EXPECT_EQ(VecBits(moves[2 * i].v), VecBits({forwards[i], 0, 0})) << i;
            EXPECT_EQ(moves[2 * i].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 1}));
            EXPECT_EQ(moves[2 * i].rotation, (std::array<uint32_t, 3>{0x0001A2B3, 0x0004C5D6, 0x0007E8F9}));
            EXPECT_EQ(VecBits(moves[2 * i + 1].v), VecBits(ProbeVector(12.0f, -1.0f)));  // gravity below c0
            EXPECT_EQ(moves[2 * i + 1].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 0}));
        }
        // The test's CheckResult starts fresh once and is shared by every step.
        EXPECT_EQ(moves[0].record_time, 0x3F800000u);
        EXPECT_EQ(moves[0].record_item, 0xFFFFFFFFu);
        for (const LevelCall& m : moves) EXPECT_EQ(m.record, moves[0].record);
        EXPECT_EQ(word, reached ? 0x41u : 0u);
    }
}

// The step length: 16.0 while the switch at 0x2c512c is set; with capability 0x10 the
// radius only above the float at 0x24f358, else 128.0; otherwise the radius.
TEST_F(ReachTest, Mode13StepLength) {
    struct Row {
        uint32_t fixed, capabilities;
        float radius, length;
    };
    const Row rows[] = {{0x00010000, 0x10, 20.0f, 16.0f}, {0x00010000, 0, 2.0f, 16.0f},
                        {0, 0x10, kLongRadius, 128.0f},   {0, 0x10, 7.5f, 7.5f},
                        {0, 0, 2.0f, 2.0f},               {0, 0x1004, 30.0f, 30.0f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "switch " << r.fixed << " caps " << r.capabilities << " radius "
                                        << r.radius);
        Reset();
        WriteWords(kFixedStep, {r.fixed});
        const uint32_t actor = NewActor({0, 0, 0});
        SetCapabilities(actor, r.capabilities);
        WriteFloat(actor + 988, r.radius);
        WriteBytes(actor + 548, "\x00", 1);  // the first failed step ends the test
        rule = [](const LevelCall&) {
            Outcome o;
            o.frac = 0;
            o.time = 0.25f;
            return o;
        };
        EXPECT_EQ(Reach(kReach13, actor, {0, 3000, 0}, 10.0f), 0u);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(VecBits(moves[0].v), VecBits({0, float(r.length * K), 0}));
    }
    WriteWords(kFixedStep, {0});
}

// A point above by more than ZT with (double 0x245018) (dz - ZT)^2 above H2 ends the test
// at once, before any move; at the bound (0.390625 x 48^2 = 30^2) it steps.
TEST_F(ReachTest, Mode13TooSteepEndsAtOnce) {
    const float zt = 10.0f + kHeightMargin;
    for (float dz : {zt + 48.25f, zt + 48.0f}) {
        Reset();
        rule = Walk;
        const uint32_t actor = NewActor({0, 0, 0});
        WriteBytes(actor + 548, "\x00", 1);
        const double h2 = 30.0 * 30.0;
        const bool steep = kSteep * (double(dz) - zt) * (double(dz) - zt) > h2;
        EXPECT_EQ(Reach(kReach13, actor, {30, 0, dz}, 5.0f), 0u);
        EXPECT_EQ(Moves().empty(), steep) << dz;
    }
}

// Within range but beyond ZT: judged by the normal z of the last move (the probe's) and
// the slope factor t = sqrt(f / nz^2 - f), against the formula here; before any step the
// fresh record's nz of 0 judges.
TEST_F(ReachTest, Mode13JudgesAHeightGapByTheSlopeOfTheLastFloor) {
    const float zt = 10.0f + kHeightMargin, radius = 20.0f, height = 10.0f;
    auto accepts = [&](double nz, double dz, double goal_radius) {
        if (nz >= kFlat || nz <= kWalkable) return false;
        const double t = std::sqrt(double(float(K / (nz * nz) - K)));
        if (dz < T) return height + radius * t > double(C1) * dz;
        return !(radius >= goal_radius) && zt + t * (kSlopeMargin + goal_radius - radius) > dz;
    };
    struct Row {
        float nz;
        double offset;  // from the boundary of acceptance
        float goal_radius;
        bool downhill;
    };
    const Row rows[] = {{0.875f, -0.01, 0, false}, {0.875f, 0.01, 0, false},  {0.75f, -0.01, 0, false},
                        {0.75f, 0.01, 0, false},   {0.875f, -0.01, 30, false}, {0.875f, 0.01, 30, false},
                        {0.875f, -1.0, 20, false}, {0.71875f, -0.01, 0, true}, {0.71875f, 0.01, 0, true},
                        {0.703125f, -5, 0, false}, {0.984375f, -5, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "nz " << r.nz << " offset " << r.offset << " goal " << r.goal_radius);
        Reset();
        const uint32_t actor = NewActor({0, 0, 0}), goal = r.goal_radius != 0 ? AllocData(1400) : 0;
        if (goal != 0) {
            WriteFloat(goal + 988, r.goal_radius);
            WriteFloat(goal + 992, 1.0f);
            WriteWords(goal + 36, {RootClass()});
        }
        const double gr = goal != 0 ? r.goal_radius : 46.0;
        const double t = std::sqrt(double(float(K / (double(r.nz) * r.nz) - K)));
        // The boundary: uphill ZT + t (margin + GR - radius); downhill (height + radius t) / c1.
        const double boundary = r.downhill ? (height + radius * t) / C1 : zt + t * (kSlopeMargin + gr - radius);
        const float dz = float(boundary + r.offset);
        // One long step first, to 20 K of 60 (within the range 40, not too steep); the
        // probe's normal is the one judged.
        script.push_back(Outcome{});
        Outcome probe;
        probe.time = 0.5f;
        probe.frac = 0;
        probe.nz = r.nz;
        script.push_back(probe);
        WriteBytes(actor + 548, "\x00", 1);
        const uint32_t word = Reach(kReach13, actor, {60, 0, dz}, 40.0f, 0, goal);
        EXPECT_EQ(word, accepts(r.nz, dz, gr) ? 1u : 0u) << "dz " << dz;
        EXPECT_EQ(Moves().size(), 2u);
    }
    // No step made yet: nz is the fresh record's 0, which passes a negative walkable bound.
    for (double walkable : {kWalkable, -0.25}) {
        Reset();
        WriteDouble(0x245010, walkable);
        const uint32_t actor = NewActor({0, 0, 0});
        EXPECT_EQ(Reach(kReach13, actor, {3, 0, zt + 1}, 12.0f), walkable < 0 ? 1u : 0u);
        EXPECT_TRUE(Moves().empty());
    }
    WriteDouble(0x245010, kWalkable);
}

// A failed step: +548 = 0 ends; 0x80 hands over to the mode-4 test (its word is final,
// no raised or launched step); 0x10 takes a launched step after -1 and a raised one after
// 0 (the word gains 8); without them a -1 is retried once at the step height.
TEST_F(ReachTest, Mode13FailedStepWaysOn) {
    auto no_floor = [](const LevelCall& c) {
        Outcome o;
        if (c.options[4] == 0) o.time = 1.0f;  // the probe meets nothing
        return o;
    };
    {
        SCOPED_TRACE("-1 retried once with the step height");
        Reset();
        rule = no_floor;
        const uint32_t actor = NewActor({0, 0, 0});
        EXPECT_EQ(Reach(kReach13, actor, {0, 100, 0}, 5.0f), 0u);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), 4u);
        EXPECT_EQ(VecBits(moves[0].v), VecBits({0, 20.0f * K, 0}));
        EXPECT_EQ(VecBits(moves[2].v), VecBits({0, 12.0f * K, 0}));
        // With keep 0 each failed step leaves the actor where its forward part ended.
        const std::vector<LevelCall> places = Places();
        ASSERT_EQ(places.size(), 3u);
        EXPECT_EQ(VecBits(places[0].v), VecBits({0, 20.0f * K, 0}));
        EXPECT_EQ(VecBits(places[1].v), VecBits({0, 20.0f * K + 12.0f * K, 0}));
    }
    {
        SCOPED_TRACE("the retry keeps L2: a rest within the first length is stepped whole");
        Reset();
        rule = no_floor;
        const uint32_t actor = NewActor({0, 0, 0});
        EXPECT_EQ(Reach(kReach13, actor, {0, 35, 0}, 5.0f), 0u);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), 4u);
        EXPECT_EQ(VecBits(moves[0].v), VecBits({0, float(20.0 * Normalized({0, 35, 0})[1]), 0}));
        // Back at P1 = 20 K along; 35 - 20 K is below 20 but above the step height 12.
        EXPECT_EQ(VecBits(moves[2].v), VecBits({0, float(35.0 - moves[0].v[1]), 0}));
    }
    {
        SCOPED_TRACE("no retry when the step is not longer than the step height");
        Reset();
        rule = no_floor;
        const uint32_t actor = NewActor({0, 0, 0});
        WriteFloat(actor + 988, 12.0f / K);
        EXPECT_EQ(Reach(kReach13, actor, {0, 100, 0}, 5.0f), 0u);
        EXPECT_EQ(Moves().size(), 2u);
    }
    {
        SCOPED_TRACE("+548 = 0 ends at the first failure");
        Reset();
        rule = no_floor;
        const uint32_t actor = NewActor({0, 0, 0});
        SetCapabilities(actor, 0x90);
        WriteBytes(actor + 548, "\x00", 1);
        EXPECT_EQ(Reach(kReach13, actor, {0, 100, 0}, 5.0f), 0u);
        EXPECT_EQ(Moves().size(), 2u);
    }
    {
        SCOPED_TRACE("0x80 before 0x10: the mode-4 test's word");
        Reset();
        const uint32_t actor = NewActor({0, 0, 0});
        SetCapabilities(actor, 0x90);
        // The first forward move and its climb are blocked by a steep face: 0, back at S.
        Outcome blocked;
        blocked.time = 0.25f;
        blocked.frac = 0;
        blocked.nz = 0.25f;
        for (int i = 0; i < 4; ++i) script.push_back(blocked);
        rule = [](const LevelCall&) { return Outcome{}; };
        EXPECT_EQ(Reach(kReach13, actor, {0, 30, 0}, 12.0f, 0x100), 0x103u);
        const std::vector<LevelCall> places = Places();
        ASSERT_EQ(places.size(), 3u);  // the climb's failure, the mode-4 test's restore, this one's
        for (const LevelCall& m : Moves()) EXPECT_EQ(m.step_height, 12.0f);
    }
    for (bool launch : {false, true}) {
        SCOPED_TRACE(launch ? "0x10 after -1: launched" : "0x10 after 0: raised");
        Reset();
        const uint32_t actor = NewActor({0, 0, 0});
        SetCapabilities(actor, 0x10);
        Outcome forward, probe;
        if (launch) {
            forward.frac = 0;
            probe.time = 1.0f;  // no floor: -1
        } else {
            forward.frac = 0;
            probe.time = 0.5f;  // a floor, but no progress: 0
        }
        probe.frac = 0;
        script = {forward, probe};
        if (launch) {
            // The flight lands at once, 12.75 along.
            Outcome land;
            land.time = 0.5f;
            land.nz = 0.9375f;
            land.to = Vec{0, 12.75f, 0};
            script.push_back(land);
        }
        rule = Walk;
        EXPECT_EQ(Reach(kReach13, actor, {0, 25, 0}, 15.0f), 9u);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), launch ? 3u : 4u);
        if (launch) {
            EXPECT_EQ(moves[2].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 0}));
            EXPECT_EQ(moves[2].step_height, 12.0f);
            EXPECT_EQ(VecBits(Places()[0].v), VecBits({0, 0, 0}));  // no floor: back to P1
        } else {
            // V = +1216 x D normalised again; the raised step goes the step height along V,
            // climbing 48.0 high, probe included.
            const Vec v{0, float(300.0 * Normalized(Normalized({0, 25, 0}))[1]), 0};
            EXPECT_EQ(VecBits(moves[2].v), VecBits({0, float(12.0 * Normalized(v)[1]), 0}));
            EXPECT_EQ(moves[2].step_height, 48.0f);
            EXPECT_EQ(moves[3].step_height, 48.0f);
            EXPECT_EQ(VecBits(moves[3].v), VecBits(ProbeVector(48.0f, -1.0f)));
        }
        EXPECT_EQ(ReadF(actor + 1236), 12.0f);
    }
}

// The bounds of the first iteration: H2 = R2 is within range; |dz| = ZT is not within the
// tolerance (the fresh record's nz of 0 then rejects); H2 = L2 takes the long step.
TEST_F(ReachTest, Mode13BoundsOfRangeToleranceAndStep) {
    const float zt = 10.0f + kHeightMargin;
    struct Row {
        const char* name;
        Vec p;
        float range;
        uint32_t word;
        std::optional<Vec> first_move;
    };
    const Row rows[] = {
        {"H2 = R2 is in range", {3, 4, 0}, 5.0f, 1, {}},
        {"just beyond the range steps", {3, 4, 0}, 4.9999f, 0, Vec{3, 4, 0}},
        {"dz = ZT is not within it", {3, 0, zt}, 5.0f, 0, {}},
        {"dz = -ZT is not within it", {3, 0, -zt}, 5.0f, 0, {}},
        {"just within ZT", {3, 0, std::nextafter(zt, 0.0f)}, 5.0f, 1, {}},
        {"H2 = L2 is a long step", {12, 16, 0}, 5.0f, 0,
         Vec{float(20.0 * Normalized({12, 16, 0})[0]), float(20.0 * Normalized({12, 16, 0})[1]), 0}},
        {"just inside L2 steps D", {12, 15.999f, 0}, 5.0f, 0, Vec{12, 15.999f, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        rule = [](const LevelCall&) {
            Outcome o;
            o.frac = 0;  // no progress: the first step ends the test
            return o;
        };
        const uint32_t actor = NewActor({0, 0, 0});
        WriteBytes(actor + 548, "\x00", 1);
        EXPECT_EQ(Reach(kReach13, actor, r.p, r.range), r.word);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), r.first_move ? 2u : 0u);
        if (r.first_move) EXPECT_EQ(VecBits(moves[0].v), VecBits(*r.first_move));
    }
}

// A step into a 0x20 zone ends the test there; with capability 0x40 the zone test takes
// the rest of the route (its word and result), unless the zone at +540 is closed to the
// actor.
TEST_F(ReachTest, Mode13HandsOverToTheZoneTest) {
    struct Row {
        uint32_t capabilities;
        bool closed, own_key;
        uint32_t word;
    };
    const Row rows[] = {{0x40, false, false, 0x105}, {0x00, false, false, 0}, {0x40, true, false, 0},
                        {0x40, true, true, 0x105}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "caps " << r.capabilities << " closed " << r.closed << " own "
                                        << r.own_key);
        Reset();
        const uint32_t actor = NewActor({0, 0, 0});
        SetCapabilities(actor, r.capabilities);
        SetZoneEntry(ReadGuestU32(actor + 540), r.closed, r.own_key);
        Outcome enter;
        enter.flags = 0x20u;
        script = {enter};
        rule = Walk;
        // One long step of 20 K toward x = 30, onto a floor, into the zone; from there the
        // zone test finds the point within its range at once.
        EXPECT_EQ(Reach(kReach13, actor, {30, 0, 0}, 12.0f, 0x100), r.word);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), 2u);
        const std::vector<LevelCall> places = Places();
        ASSERT_EQ(places.size(), r.word != 0 ? 2u : 1u);
        if (r.word != 0) EXPECT_EQ(VecBits(places[0].v), VecBits({moves[0].v[0], 0, 0}));
    }
}

// A goal touched forward sets the result, but a closed second zone after the step resets
// it; a goal taller than the actor sets ZT.
TEST_F(ReachTest, Mode13GoalTouchedAndGoalHeight) {
    const uint32_t goal = AllocData(1400);
    WriteWords(goal + 36, {RootClass()});
    WriteFloat(goal + 988, 2.0f);
    WriteFloat(goal + 992, 30.0f);
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "second zone closed" : "second zone open");
        Reset();
        const uint32_t actor = NewActor({0, 0, 0});
        SetZoneEntry(ReadGuestU32(actor + 1136), closed, false);
        Outcome touch;
        touch.hit = goal;
        script = {touch};
        EXPECT_EQ(Reach(kReach13, actor, {0, 100, 0}, 5.0f, 0, goal), closed ? 0u : 1u);
        EXPECT_EQ(Moves().size(), 1u);
    }
    for (float goal_height : {30.0f, 1.0f}) {
        SCOPED_TRACE(goal_height);
        Reset();
        WriteFloat(goal + 992, goal_height);
        const uint32_t actor = NewActor({0, 0, 0});
        // 20 above: within ZT = 30 + 3.25 only; without a step the fresh record's nz rejects.
        EXPECT_EQ(Reach(kReach13, actor, {3, 0, 20}, 5.0f, 0, goal), goal_height > 10.0f ? 1u : 0u);
        EXPECT_TRUE(Moves().empty());
    }
}

// A move that always makes 20 K of progress and switches the zone flags (0x20 and 0):
// every mode-4 level enters the zone, every zone level leaves it.
Outcome Toggle(uint32_t flags_now) {
    Outcome o;
    o.flags = flags_now == 0x20 ? 0u : 0x20u;
    return o;
}

// At most 101 steps, then the test gives up.
TEST_F(ReachTest, EveryTestStepsAtMost101Times) {
    for (uint32_t entry : {kReach13, kReachMode4, kReachZone}) {
        SCOPED_TRACE(entry);
        Reset();
        if (entry == kReach13) {
            rule = Walk;
        } else {
            rule = [](const LevelCall&) { return Outcome{}; };
        }
        const uint32_t actor = NewActor({0, 0, 0}, entry == kReachZone ? 0x20 : 0);
        EXPECT_EQ(Reach(entry, actor, {10000, 0, 0}, 10.0f), 0u);
        EXPECT_EQ(Moves().size(), entry == kReach13 ? 202u : 101u);
    }
}

// ---- the tests of mode 4 and of 0x20 zones ----

// Within the range and the collision height, both bounds inclusive, the point is reached
// without a step; the distance is three-dimensional.
TEST_F(ReachTest, ThreeDimensionalTestsReachWithinInclusiveBounds) {
    struct Row {
        Vec p;
        float range, height;
        bool at_once;
    };
    const Row rows[] = {{{3, 0, 4}, 5.0f, 4.0f, true},       {{3, 0, -4}, 5.0f, 4.0f, true},
                        {{3, 0, 4}, 5.0f, 3.9375f, false},   {{3, 0, -4}, 5.0f, 3.9375f, false},
                        {{3, 0, 4}, 4.9375f, 4.0f, false},   {{0, 0, 4.5f}, 4.0f, 10.0f, false}};
    for (uint32_t entry : {kReachMode4, kReachZone}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << entry << " range " << r.range << " height " << r.height);
            Reset();
            rule = [](const LevelCall&) {
                Outcome o;
                o.frac = 0;  // no progress: a step ends the test
                return o;
            };
            const uint32_t actor = NewActor({0, 0, 0}, entry == kReachZone ? 0x20 : 0);
            WriteFloat(actor + 992, r.height);
            const uint32_t word = entry == kReachZone ? 0x104u : 0x102u;
            EXPECT_EQ(Reach(entry, actor, r.p, r.range, 0x100), r.at_once ? word : 0u);
            EXPECT_EQ(Moves().size(), r.at_once ? 0u : 1u);
        }
    }
}

// The step: the radius along the unit direction (200.0 when the radius is not above
// 0x24eaf0), or D itself when closer; straight up toward a point above.
TEST_F(ReachTest, ThreeDimensionalTestsStepAlongTheDifference) {
    for (uint32_t entry : {kReachMode4, kReachZone}) {
        for (float radius : {20.0f, kShort3d, 4.0f}) {
            SCOPED_TRACE(testing::Message() << entry << " radius " << radius);
            Reset();
            rule = [](const LevelCall&) { return Outcome{}; };
            const uint32_t actor = NewActor({0, 0, 0}, entry == kReachZone ? 0x20 : 0);
            WriteFloat(actor + 988, radius);
            const float length = radius > kShort3d ? radius : 200.0f;
            const uint32_t word = Reach(entry, actor, {0, 0, 300}, 10.0f);
            const std::vector<LevelCall> moves = Moves();
            ASSERT_FALSE(moves.empty());
            EXPECT_EQ(VecBits(moves[0].v), VecBits({0, 0, float(length * K)}));
            EXPECT_EQ(moves[0].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 0}));
            EXPECT_EQ(word, entry == kReachZone ? 4u : 2u);
        }
        // Q = L2 is a long step; just inside it the step is D.
        for (const Vec& p : {Vec{12, 16, 0}, Vec{12, 15.999f, 0}}) {
            SCOPED_TRACE(testing::Message() << entry << " to " << p[1]);
            Reset();
            rule = [](const LevelCall&) {
                Outcome o;
                o.frac = 0;
                return o;
            };
            const uint32_t actor = NewActor({0, 0, 0}, entry == kReachZone ? 0x20 : 0);
            EXPECT_EQ(Reach(entry, actor, p, 5.0f), 0u);
            const Vec n = Normalized(p);
            const Vec step = p[1] == 16 ? Vec{float(20.0 * n[0]), float(20.0 * n[1]), 0} : p;
            ASSERT_EQ(Moves().size(), 1u);
            EXPECT_EQ(VecBits(Moves()[0].v), VecBits(step));
        }
    }
}

// Progress: at least 4.1 for a long step, 8.0 for the rest itself.
TEST_F(ReachTest, ThreeDimensionalStepsNeedTheirMinimumProgress) {
    struct Row {
        float distance, part;
        bool goes_on;
    };
    const Row rows[] = {{100, 6.0f / (20.0f * K), true},
                        {100, 4.0f / (20.0f * K), false},
                        {15, 7.9375f / 15.0f, false},
                        {15, 8.0625f / 15.0f, true}};
    for (uint32_t entry : {kReachMode4, kReachZone}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << entry << " distance " << r.distance << " part " << r.part);
            Reset();
            Outcome first;
            first.frac = r.part;
            script = {first};
            rule = [](const LevelCall&) { return Outcome{}; };
            const uint32_t actor = NewActor({0, 0, 0}, entry == kReachZone ? 0x20 : 0);
            const uint32_t word = Reach(entry, actor, {r.distance, 0, 0}, 7.0f);
            EXPECT_EQ(word, r.goes_on ? (entry == kReachZone ? 4u : 2u) : 0u);
        }
    }
}

// zone -> mode 4 -> zone: each level of the chain starts where the one before handed
// over, puts the actor back there, and the outermost restores last; the word collects
// every level's value.
TEST_F(ReachTest, HandOversRestoreEachLevelsStart) {
    const uint32_t actor = NewActor({0, 0, 0}, 0x20);
    SetCapabilities(actor, 0xC0);
    rule = [actor](const LevelCall&) { return Toggle(ReadGuestU32(ReadGuestU32(actor + 616) + 1288)); };
    EXPECT_EQ(Reach(kReachZone, actor, {50, 0, 0}, 10.0f), 6u);
    const std::vector<LevelCall> moves = Moves();
    ASSERT_EQ(moves.size(), 2u);
    ASSERT_EQ(bisects.size(), 1u);
    EXPECT_EQ(std::vector<uint32_t>(bisects[0].begin() + 1, bisects[0].begin() + 4), VecBits({0, 0, 0}));
    // The zone level's step leaves the zone at x1; the mode-4 level's enters it at x2.
    const float x1 = moves[0].v[0], x2 = float(double(x1) + moves[1].v[0]);
    EXPECT_EQ(moves[0].v[0], float(20.0 * Normalized({50, 0, 0})[0]));
    const std::vector<LevelCall> places = Places();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(VecBits(places[0].v), VecBits({x2, 0, 0}));
    EXPECT_EQ(VecBits(places[1].v), VecBits({x1, 0, 0}));
    EXPECT_EQ(VecBits(places[2].v), VecBits({0, 0, 0}));
}

// A chain that never ends by itself: the level nested 256 deep gives 0 after its restore;
// every level restores its start, the outermost last; the next test runs unbounded again.
TEST_F(ReachTest, AHandOverChainEndsAtTheDepthBound) {
    const uint32_t actor = NewActor({0, 0, 0}, 0x20);
    SetCapabilities(actor, 0xC0);
    rule = [actor](const LevelCall&) { return Toggle(ReadGuestU32(ReadGuestU32(actor + 616) + 1288)); };
    EXPECT_EQ(Reach(kReachZone, actor, {100000, 0, 0}, 10.0f), 0u);
    const std::vector<LevelCall> moves = Moves(), places = Places();
    ASSERT_EQ(moves.size(), 255u);
    ASSERT_EQ(places.size(), 256u);
    std::vector<Vec> starts{{0, 0, 0}};
    for (const LevelCall& m : moves) starts.push_back({starts.back()[0] + m.v[0], 0, 0});
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(VecBits(places[i].v), VecBits(starts[255 - i])) << i;
    // The bounded level does not ask the goal: with an actor1404 goal in the actor's zone
    // it still gives 0, which each level above takes as its word.
    Reset();
    WriteVec(actor + 620, {0, 0, 0});
    SetFlags(actor, 0x20);
    const uint32_t goal = AllocData(1400);
    WriteWords(goal + 36, {record1404});
    WriteWords(goal + 1392, {ReadGuestU32(actor + 540)});
    EXPECT_EQ(Reach(kReachZone, actor, {100000, 0, 0}, 10.0f, 0, goal), 0u);
    EXPECT_EQ(Moves().size(), 255u);
    Reset();
    WriteVec(actor + 620, {0, 0, 0});
    SetFlags(actor, 0x20);
    EXPECT_EQ(Reach(kReachZone, actor, {50, 0, 0}, 10.0f), 6u);
}

// The zone test leaving the zone without 0x80 and with 0x20 rises by the larger of the
// point's height and a body plus a step (a fresh CheckResult); an unblocked rise hands
// over to the mode-4 test, and the word becomes 1.
TEST_F(ReachTest, ZoneTestRisesOutOfTheZone) {
    struct Row {
        float height, pz;
        bool rise_blocked, rises;
        uint32_t word;
        std::optional<Vec> leave_to{};  // where the step out of the zone ends (else all the way)
        float rise_time = K;
    };
    // Left at z 5: z + step height + 0x24b898 is 23.5, which must be above the point's z.
    const Row rows[] = {{10.0f, 30.0f, false, true, 1},
                        {2.0f, 30.0f, false, true, 1},
                        {10.0f, 30.0f, true, true, 0},
                        {2.0f, 40.0f, false, false, 0},
                        {10.0f, 23.5f, false, false, 0, Vec{20, 0, 5}},
                        {10.0f, std::nextafter(23.5f, 0.0f), false, true, 1, Vec{20, 0, 5}},
                        {10.0f, 30.0f, false, true, 0, {}, std::nextafter(K, 2.0f)}};  // not the time K
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "height " << r.height << " point z " << r.pz << " rise time "
                                        << r.rise_time);
        Reset();
        const uint32_t actor = NewActor({0, 0, 0}, 0x20);
        SetCapabilities(actor, 0x20);
        WriteFloat(actor + 992, r.height);
        Outcome leave;
        leave.flags = 0u;
        leave.to = r.leave_to;
        Outcome rise;
        rise.time = r.rise_blocked ? 0.5f : r.rise_time;
        script = {leave, rise};
        EXPECT_EQ(Reach(kReachZone, actor, {30, 0, r.pz}, 20.0f, 0x100), r.word);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), r.rises ? 2u : 1u);
        if (!r.rises) continue;
        const float z1 = r.leave_to ? (*r.leave_to)[2] : moves[0].v[2];  // from z 0
        const double to_point = double(r.pz) - z1, body = double(r.height) + 12.0;
        EXPECT_EQ(VecBits(moves[1].v), VecBits({0, 0, float(to_point > body ? to_point : body)}));
        EXPECT_EQ(moves[1].record_time, 0x3F800000u);
        EXPECT_EQ(moves[1].record_item, 0xFFFFFFFFu);
        EXPECT_NE(moves[1].record, moves[0].record);
        EXPECT_EQ(Places().size(), r.word != 0 ? 2u : 1u);  // the mode-4 test's restore, then this one's
    }
}

// After a step: the zone test, leaving with 0x80, takes the mode-4 test's result even over
// a touched goal (5); the mode-4 test enters the zone test on 0x40 unless the zone at
// +540 is closed to the actor; without 0x40 it ends with what it had.
TEST_F(ReachTest, AfterStepHandOvers) {
    const uint32_t goal = AllocData(1400);
    WriteWords(goal + 36, {RootClass()});
    for (uint32_t capabilities : {0x80u, 0x00u}) {
        SCOPED_TRACE(testing::Message() << "zone test, goal touched, caps " << capabilities);
        Reset();
        const uint32_t actor = NewActor({0, 0, 0}, 0x20);
        SetCapabilities(actor, capabilities);
        Outcome touch;
        touch.hit = goal;
        touch.flags = 0u;
        script = {touch};
        rule = [](const LevelCall&) {
            Outcome o;
            o.time = 0;
            o.frac = 0;
            return o;
        };
        EXPECT_EQ(Reach(kReachZone, actor, {0, 60, 0}, 10.0f, 0, goal), capabilities != 0 ? 0u : 4u);
    }
    struct Row {
        uint32_t capabilities;
        bool closed, own_key, stuck;
        uint32_t word;
    };
    const Row rows[] = {{0x40, false, false, false, 6}, {0x00, false, false, false, 0},
                        {0x40, true, false, false, 0},  {0x40, true, true, false, 6},
                        {0x40, false, false, true, 0}};  // a step without progress looks no further
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode-4 test, caps " << r.capabilities << " closed " << r.closed
                                        << " stuck " << r.stuck);
        Reset();
        const uint32_t actor = NewActor({0, 0, 0});
        SetCapabilities(actor, r.capabilities);
        SetZoneEntry(ReadGuestU32(actor + 540), r.closed, r.own_key);
        Outcome enter;
        enter.flags = 0x20u;
        if (r.stuck) enter.frac = 0.0625f;
        script = {enter};
        rule = [](const LevelCall&) { return Outcome{}; };
        EXPECT_EQ(Reach(kReachMode4, actor, {30, 0, 0}, 12.0f), r.word);
        EXPECT_EQ(Places().size(), r.word != 0 ? 2u : 1u);
    }
    // The zone test inside a zone closed to the actor stops after its step, a touched goal
    // undone; in its own closed zone the goal stays reached.
    for (auto [own_key, touched] : {std::pair{false, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << "zone test in a closed zone, own " << own_key << " touched " << touched);
        Reset();
        const uint32_t actor = NewActor({0, 0, 0}, 0x20);
        SetZoneEntry(ReadGuestU32(actor + 540), true, own_key);
        Outcome step;
        if (touched) step.hit = goal;
        script = {step};
        rule = [](const LevelCall&) { return Outcome{}; };
        EXPECT_EQ(Reach(kReachZone, actor, {0, 60, 0}, 10.0f, 0, goal), own_key ? 4u : 0u);
        EXPECT_EQ(Moves().size(), 1u);
    }
    // A zone step that leaves the zone only on the move after its rise still reports
    // progress; out of the zone the test stops there, without 0x80 and 0x20 with 0.
    {
        SCOPED_TRACE("zone test, left on the move after the rise");
        Reset();
        const uint32_t actor = NewActor({0, 0, 0}, 0x20);
        Outcome blocked, rise, on;
        blocked.time = 0.5f;
        blocked.frac = 0.5f;
        on.flags = 0u;
        script = {blocked, rise, on};
        rule = [](const LevelCall&) { return Outcome{}; };
        EXPECT_EQ(Reach(kReachZone, actor, {0, 60, 0}, 10.0f), 0u);
        EXPECT_EQ(Moves().size(), 3u);
        EXPECT_TRUE(bisects.empty());
    }
    // A goal touched by a mode-4 step ends the test reached, even into a 0x20 zone that
    // capability 0x40 would hand over to.
    Reset();
    const uint32_t actor = NewActor({0, 0, 0});
    SetCapabilities(actor, 0x40);
    Outcome touch;
    touch.hit = goal;
    touch.flags = 0x20u;
    script = {touch};
    rule = [](const LevelCall&) { return Outcome{}; };
    EXPECT_EQ(Reach(kReachMode4, actor, {30, 0, 0}, 12.0f, 0, goal), 2u);
    EXPECT_EQ(Moves().size(), 1u);
    EXPECT_EQ(Places().size(), 1u);
}

// The entries of the mode-4 test: 0xc91ef computes the squared distance from the D in the
// frame; 0xc9235 stores the result 1 before the budget step. Both run on to the restore.
TEST_F(ReachTest, Mode4EntriesJoinTheLoopWithItsFrame) {
    for (uint32_t entry : {kMode4Distance, kMode4Reached}) {
        SCOPED_TRACE(entry);
        Reset();
        const uint32_t actor = NewActor({7, 8, 9});
        const Vec p{900, 0, 0};
        EnterFrame({Bits(p[0]), Bits(p[1]), Bits(p[2]), Bits(5.0f), 0x0A02, 0}, 116, 0);
        const uint32_t ebp = ctx.ebp;
        WriteVec(ebp - 24, {-1.5f, -2.5f, -3.5f});          // the saved location
        WriteWords(ebp - 12, {0x5A1, 0x5A2, 0x5A3});          // the saved words
        WriteFloat(ebp - 28, 25.0f);                          // R2
        WriteFloat(ebp - 32, 20.0f);                          // L
        WriteFloat(ebp - 36, 400.0f);                         // L2
        WriteWords(ebp - 40, {0});                            // result
        WriteWords(ebp - 44, {entry == kMode4Reached ? 0u : 1u});  // g
        WriteWords(ebp - 48, {7});                            // budget
        WriteVec(ebp - 60, {3, 0, -4});                       // D: reached, P and the location aside
        ctx.esi = actor;
        ctx.edi = 0xD1D1D1D1;
        ctx.ecx = 0x0BADC0DE;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 0x0A02u);
        ExpectLeft(24);
        EXPECT_TRUE(Moves().empty());
        ASSERT_EQ(Places().size(), 1u);
        EXPECT_EQ(VecBits(Places()[0].v), VecBits({-1.5f, -2.5f, -3.5f}));
        EXPECT_EQ(ReadWords(actor + 684, 3), (std::vector<uint32_t>{0x5A1, 0x5A2, 0x5A3}));
    }
}

// ---- the steps ----

struct StepTest : ReachTest {
    uint32_t Record() {
        const uint32_t r = AllocData(44);
        WriteWords(r + 36, {0x3F800000, 0xFFFFFFFF});
        return r;
    }
    uint32_t Step13(uint32_t actor, const Vec& d, uint32_t record, uint32_t goal, float progress, uint32_t keep) {
        return CallThiscall(kStep13, actor, {Bits(d[0]), Bits(d[1]), Bits(d[2]), record, goal, Bits(progress), keep});
    }
    uint32_t Step3d(uint32_t entry, uint32_t actor, const Vec& d, uint32_t goal, float progress, uint32_t keep) {
        return CallThiscall(entry, actor, {Bits(d[0]), Bits(d[1]), Bits(d[2]), goal, Bits(progress), keep});
    }
    Outcome Probe(float time, float nz, uint32_t hit = 0) {
        Outcome o;
        o.time = time;
        o.nz = nz;
        o.hit = hit;
        o.frac = 0;
        return o;
    }
};

// An unblocked forward move and a floor probe of H + 0x23d298 along (c0, c0, s): s = +1
// only when the zone's +1092 is above c0.
TEST_F(StepTest, Step13MovesForwardThenProbesTheFloor) {
    for (float gravity : {T + 0.5f, T, -950.0f}) {
        SCOPED_TRACE(gravity);
        Reset();
        const uint32_t actor = NewActor({1, 2, 3}), record = Record();
        WriteFloat(ReadGuestU32(actor + 540) + 1092, gravity);
        script = {Outcome{}, Probe(0.5f, 0.875f)};
        const Vec d{5, 6, 0.5f};
        EXPECT_EQ(Step13(actor, d, record, 0, 4.1f, 0), 1u);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), 2u);
        EXPECT_EQ(VecBits(moves[0].v), VecBits(d));
        EXPECT_EQ(moves[0].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 1}));
        EXPECT_EQ(moves[0].record, record);
        EXPECT_EQ(VecBits(moves[1].v), VecBits(ProbeVector(12.0f, gravity > T ? 1.0f : -1.0f)));
        EXPECT_EQ(moves[1].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 0}));
        EXPECT_EQ(moves[1].record, record);
        EXPECT_TRUE(Places().empty());
    }
}

// What the probe finds: nothing (the exact pattern of 1.0) gives -1 at P1 with keep 0,
// at S with keep 1; a floor steeper than the double at 0x245010 gives -1 at S; a
// walkable one gives 1 from the minimum progress on (a goal touched by the probe is
// floor), 0 below it (back at S with keep 1). A goal touched forward gives 5.
TEST_F(StepTest, Step13JudgesWhatTheProbeFinds) {
    const uint32_t goal = 0x60A10000;
    struct Row {
        const char* name;
        Outcome forward, probe;
        float progress;
        uint32_t keep, result;
        int placed;  // -1 none, 0 at S, 1 at P1
    };
    Outcome touch;
    touch.hit = goal;
    const Row rows[] = {
        {"no floor, keep 0", Outcome{}, Probe(1.0f, 0.875f), 4.1f, 0, 0xFFFFFFFF, 1},
        {"no floor, keep 1", Outcome{}, Probe(1.0f, 0.875f), 4.1f, 1, 0xFFFFFFFF, 0},
        {"almost 1.0 is a floor", Outcome{}, Probe(Float(0x3F7FFF58), 0.875f), 4.1f, 0, 1, -1},
        {"just above 1.0 is a floor", Outcome{}, Probe(Float(0x3F800001), 0.875f), 4.1f, 0, 1, -1},
        {"walkable at the bound", Outcome{}, Probe(0.5f, float(kWalkable)), 4.1f, 0, 1, -1},
        {"too steep", Outcome{}, Probe(0.5f, 0.703125f - 0.0001f), 4.1f, 0, 0xFFFFFFFF, 0},
        {"goal under the probe", Outcome{}, Probe(0.5f, 0.875f, goal), 4.1f, 0, 1, -1},
        {"exact progress", Outcome{}, Probe(0.5f, 0.875f), 5.0f, 0, 1, -1},
        {"short of it, keep 0", Outcome{}, Probe(0.5f, 0.875f), 5.0001f, 0, 0, -1},
        {"short of it, keep 1", Outcome{}, Probe(0.5f, 0.875f), 5.0001f, 1, 0, 0},
        {"goal touched forward", touch, Probe(0.5f, 0.875f), 4.1f, 0, 5, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        const uint32_t actor = NewActor({10, 20, 30}), record = Record();
        script = {r.forward, r.probe};
        EXPECT_EQ(Step13(actor, {3, 4, 0}, record, goal, r.progress, r.keep), r.result);
        EXPECT_EQ(Moves().size(), r.result == 5 ? 1u : 2u);
        const std::vector<LevelCall> places = Places();
        ASSERT_EQ(places.size(), r.placed < 0 ? 0u : 1u);
        if (r.placed >= 0) EXPECT_EQ(VecBits(places[0].v), VecBits(r.placed == 0 ? Vec{10, 20, 30} : Vec{13, 24, 30}));
    }
}

// A blocked forward move climbs over: up by U2 = c1 x U, the rest (f1 - time) of the
// delta with c0 x rest upward, down by U = (c0 H, c0 H, s H); a goal touched by any of
// them gives 5; a last move still blocked on a face below 0x24cfe8 goes back to S with 0.
TEST_F(StepTest, Step13ClimbsOverABlockedMove) {
    const uint32_t goal = 0x60A10000;
    struct Row {
        int touch;  // the climb move that touches the goal, or -1
        float last_time, last_nz;
        uint32_t result;
    };
    const Row rows[] = {{-1, 0.5f, 0.5f, 0}, {-1, 0.5f, kClimbNormal, 1}, {-1, K, 0.25f, 1},
                        {0, K, 0.875f, 5},   {1, K, 0.875f, 5},           {2, K, 0.875f, 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "touch " << r.touch << " time " << r.last_time << " nz " << r.last_nz);
        Reset();
        const uint32_t actor = NewActor({10, 20, 30}), record = Record();
        Outcome blocked;
        blocked.time = 0.3125f;
        blocked.frac = 0.3125f;
        script = {blocked, Outcome{}, Outcome{}, Outcome{}, Probe(0.5f, 0.875f)};
        if (r.touch >= 0) script[1 + r.touch].hit = goal;
        script[3].time = r.last_time;
        script[3].nz = r.last_nz;
        const Vec d{8, -6, 1.5f};
        EXPECT_EQ(Step13(actor, d, record, goal, 4.1f, 0), r.result);
        const std::vector<LevelCall> moves = Moves();
        const size_t climbs = r.touch >= 0 ? size_t(r.touch) + 1 : 3;
        ASSERT_EQ(moves.size(), 1 + climbs + (r.result == 1 ? 1 : 0));
        const double rest = double(K) - 0.3125;
        const Vec u{float(T * 12.0), float(T * 12.0), -12.0f};
        const Vec u2{float(double(C1) * u[0]), float(double(C1) * u[1]), float(double(C1) * u[2])};
        const Vec on{float(rest * d[0]), float(rest * d[1]), float(double(T) * rest)};
        const Vec expected[] = {u2, on, u};
        for (size_t i = 0; i < climbs; ++i) {
            EXPECT_EQ(VecBits(moves[1 + i].v), VecBits(expected[i])) << i;
            EXPECT_EQ(moves[1 + i].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 1}));
        }
        const std::vector<LevelCall> places = Places();
        ASSERT_EQ(places.size(), r.result == 0 ? 1u : 0u);
        if (r.result == 0) EXPECT_EQ(VecBits(places[0].v), VecBits({10, 20, 30}));
    }
}

// The raised step: the saved step height (20.0) along V's unit vector, climbing and
// probing at 48.0, keeping the start when it fails; the step height reads 20.0 after.
// The point, the pointer and the integer are not read.
TEST_F(StepTest, RaisedStepClimbs48HighAndRestoresTheStepHeight) {
    for (auto [height, floor] : {std::pair{20.0f, true}, {20.0f, false}, {5.0f, true}}) {
        SCOPED_TRACE(testing::Message() << height << (floor ? " floor" : " no floor"));
        Reset();
        const uint32_t actor = NewActor({10, 20, 30});
        WriteFloat(actor + 1236, height);
        script = {Outcome{}, Probe(floor ? 0.5f : 1.0f, 0.875f)};
        const Vec v{3, 4, 0.25f};
        EXPECT_EQ(CallThiscall(kRaised, actor, {0xBAD00001, 0xBAD00002, 0xBAD00003, Bits(v[0]), Bits(v[1]), Bits(v[2]),
                                                0xBAD00004, 0xBAD00005}),
                  floor ? 1u : 0xFFFFFFFFu);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), 2u);
        const Vec n = Normalized(v);
        EXPECT_EQ(VecBits(moves[0].v), VecBits({height * n[0], height * n[1], height * n[2]}));  // 5.3125 long: 4.1
        EXPECT_EQ(moves[0].step_height, 48.0f);
        EXPECT_EQ(moves[0].record_time, 0x3F800000u);
        EXPECT_EQ(moves[0].record_item, 0xFFFFFFFFu);
        EXPECT_EQ(VecBits(moves[1].v), VecBits(ProbeVector(48.0f, -1.0f)));
        EXPECT_EQ(ReadF(actor + 1236), height);
        EXPECT_EQ(Places().size(), floor ? 0u : 1u);
        if (!floor) EXPECT_EQ(VecBits(Places()[0].v), VecBits({10, 20, 30}));
    }
}

// The mode-4 step: blocked below 0x246a64; it rises (by W, then the rest of the delta)
// only when the delta's unit vector points along W by more than 0x24eec8; a goal touched
// by the rise is not reported, one touched by the move after it is; progress from the
// minimum on gives 1.
TEST_F(StepTest, Mode4StepRisesOnlyAlongW) {
    const uint32_t goal = 0x60A10000;
    const double h = 12.0;
    const Vec w{float(double(C1) * T * h), float(double(C1) * T * h), float(double(C1) * C1 * h)};
    struct Row {
        const char* name;
        Vec d;
        float time;
        int touch;  // 0 the rise, 1 the move after it, -1 none
        float progress;
        uint32_t keep;
        bool rises;
        uint32_t result;
    };
    const Row rows[] = {
        {"at the blocked bound", {0, 0.5f, 5}, kMode4Blocked, -1, 0.5f, 0, false, 0},
        {"up the wall", {0, 0.5f, 5}, 0.90625f, -1, 0.5f, 0, true, 1},
        {"along the floor", {5, 0, 0}, 0.90625f, -1, 0.5f, 0, false, 0},
        {"just below rising", {0, 5, 0.12f}, 0.90625f, -1, 0.5f, 0, false, 0},
        {"just above rising", {0, 5, 0.135f}, 0.90625f, -1, 0.5f, 0, true, 1},
        {"goal on the rise", {0, 0.5f, 5}, 0.90625f, 0, 0.5f, 0, true, 1},
        {"goal after the rise", {0, 0.5f, 5}, 0.90625f, 1, 0.5f, 0, true, 5},
        {"exact progress", {3, 4, 0}, K, -1, 5.0f, 0, false, 1},
        {"short of it, keep 1", {3, 4, 0}, K, -1, 5.0001f, 1, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        const uint32_t actor = NewActor({10, 20, 30});
        Outcome first;
        first.time = r.time;
        first.frac = r.time == K ? 1.0f : 0.0f;
        Outcome rise, on;
        if (r.touch == 0) rise.hit = goal;
        if (r.touch == 1) on.hit = goal;
        script = {first, rise, on};
        if (r.time < kMode4Blocked) EXPECT_EQ(Dot(Normalized(r.d), w) > kRaiseAlong, r.rises);
        EXPECT_EQ(Step3d(kStepMode4, actor, r.d, goal, r.progress, r.keep), r.result);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), r.rises ? 3u : 1u);
        EXPECT_EQ(moves[0].record_time, 0x3F800000u);
        if (r.rises) {
            const double rest = double(K) - r.time;
            EXPECT_EQ(VecBits(moves[1].v), VecBits(w));
            EXPECT_EQ(VecBits(moves[2].v),
                      VecBits({float(rest * r.d[0]), float(rest * r.d[1]), float(rest * r.d[2])}));
        }
        for (const LevelCall& m : moves) EXPECT_EQ(m.options, (std::array<uint32_t, 5>{1, 1, 0, 0, 0}));
        EXPECT_EQ(Places().size(), r.keep != 0 && r.result == 0 ? 1u : 0u);
    }
}

// The zone step: a first move out of the 0x20 zone ends at the boundary the bisection
// finds (a move by E - location, none when E is the location) with 0, however far it
// went; in the zone every blocked move rises, and only the move after the rise counts
// for the goal.
TEST_F(StepTest, ZoneStepStopsAtTheZoneBoundaryAndAlwaysRises) {
    for (const Vec& boundary : {Vec{24.5f, 20, 30}, Vec{50, 19.5f, 30}, Vec{50, 20, 30.25f}, Vec{50, 20, 30}}) {
        SCOPED_TRACE(testing::Message() << boundary[0] << " " << boundary[1] << " " << boundary[2]);
        Reset();
        const uint32_t actor = NewActor({10, 20, 30}, 0x20);
        Outcome leave;
        leave.flags = 0u;
        script = {leave};
        bisect_to = boundary;
        EXPECT_EQ(Step3d(kStepZone, actor, {40, 0, 0}, 0, 4.1f, 0), 0u);
        ASSERT_EQ(bisects.size(), 1u);
        EXPECT_EQ(bisects[0][0], actor);
        EXPECT_EQ(std::vector<uint32_t>(bisects[0].begin() + 1, bisects[0].begin() + 4), VecBits({10, 20, 30}));
        const std::vector<LevelCall> moves = Moves();
        const bool moved_back = boundary != Vec{50, 20, 30};
        ASSERT_EQ(moves.size(), moved_back ? 2u : 1u);
        if (moved_back)
            EXPECT_EQ(VecBits(moves[1].v), VecBits({boundary[0] - 50.0f, boundary[1] - 20.0f, boundary[2] - 30.0f}));
    }
    bisect_to.reset();
    const uint32_t goal = 0x60A10000;
    const Vec w{float(double(C1) * T * 12.0), float(double(C1) * T * 12.0), float(double(C1) * C1 * 12.0)};
    for (int touch : {-1, 0, 1}) {
        SCOPED_TRACE(touch);
        Reset();
        const uint32_t actor = NewActor({10, 20, 30}, 0x20);
        Outcome first;
        first.time = 0.984375f;  // above the mode-4 step's bound, below f1
        first.frac = 0;
        Outcome rise, on;
        if (touch == 0) rise.hit = goal;
        if (touch == 1) on.hit = goal;
        script = {first, rise, on};
        EXPECT_EQ(Step3d(kStepZone, actor, {5, 0, 0}, goal, 4.1f, 0), touch == 1 ? 5u : 1u);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_EQ(moves.size(), 3u);
        EXPECT_EQ(VecBits(moves[1].v), VecBits(w));
        const double rest = double(K) - 0.984375;
        EXPECT_EQ(VecBits(moves[2].v), VecBits({float(rest * 5), 0, 0}));
        EXPECT_TRUE(bisects.empty());
    }
}

// ---- the vector adjustment, the launch velocity and the trajectory ----

// movement_vectors_adjust at its rounding points: products and sums as x87 values, each
// component narrowed where it is stored into V (or into the local crease line).
void AdjustModel(const Vec& a, Vec& v, const Vec& n, const Vec& m, float f) {
    if (!(Dot(m, n) <= T)) {
        const double s = Dot(v, n), k = double(K) - f;
        for (int i = 0; i < 3; ++i) v[i] = float(k * (v[i] - s * n[i]));
        if (!(Dot(v, a) > T)) v = {0, 0, 0};
        return;
    }
    const Vec crease = Normalized({float(double(n[1]) * m[2] - double(n[2]) * m[1]),
                                   float(double(n[2]) * m[0] - double(n[0]) * m[2]),
                                   float(double(n[0]) * m[1] - double(n[1]) * m[0])});
    const double scale = (double(K) - f) * Dot(v, crease);
    for (int i = 0; i < 3; ++i) v[i] = float(crease[i] * scale);
    if (!(Dot(v, a) > T))
        for (int i = 0; i < 3; ++i) v[i] = float(double(v[i]) * C1);
}

// The launch velocity's f32 locals: fall g, height dz to climb, height h reached, time t,
// time step s, the saved V.z.
struct Climb {
    float g, dz, h, t, s, vz0;
};
Climb StartClimb(float gravity, float vz, const Vec& p, const Vec& at) {
    return {gravity >= T ? -100.0f : gravity, float(double(p[2]) - at[2]), T, 0.0f, kLaunchTimeStep, vz};
}
Vec LaunchModel(Vec v, const Vec& p, const Vec& at, float speed, Climb c) {
    for (uint32_t steps = 0; (c.h > c.dz || v[2] > T) && steps < 1000000; ++steps) {
        v[2] = float(v[2] + double(c.s) * c.g);
        c.t = float(double(c.t) + c.s);
        c.h = float(c.h + double(c.s) * v[2]);
    }
    const double vz = v[2], a = vz >= T ? vz : -vz;
    if (a > K) c.t = float(c.t - (double(c.h) - c.dz) / vz);
    v = {float(double(p[0]) - at[0]), float(double(p[1]) - at[1]), 0};
    double u;
    if (c.t > T) {
        const double r = std::sqrt(double(float(double(v[0]) * v[0] + double(v[1]) * v[1])));
        if (r > T)
            for (int i = 0; i < 3; ++i) v[i] = float(v[i] * (K / r));
        const double needed = r / c.t;
        u = !(speed > needed) ? speed : needed;
    } else {
        v = Normalized(v);
        u = speed;
    }
    for (int i = 0; i < 3; ++i) v[i] = float(v[i] * u);
    v[2] = c.vz0;
    return v;
}

// The zone values the flight reads (the record at +616) and the outcomes of its moves.
struct Flight {
    Vec v, velocity, acceleration;
    float friction;
    uint32_t flags;
    bool may_go_on;
    uint32_t keep;
};
struct FlightCall {
    bool place;
    Vec v;
};
// The level calls of a flight from `start` and its end, replaying the level's moves.
std::pair<std::vector<FlightCall>, Vec> FlightModel(const Flight& f, const Vec& start,
                                                    const std::deque<Outcome>& outs) {
    std::vector<FlightCall> calls;
    Vec at = start, v = f.v, normal{};
    float time = K;
    uint32_t flags = f.flags, count = 0;
    size_t next = 0;
    bool done = false;
    auto move = [&](const Vec& d) {
        calls.push_back({false, d});
        const Outcome o = next < outs.size() ? outs[next++] : Outcome{};
        if (o.to) {
            at = *o.to;
        } else {
            for (int i = 0; i < 3; ++i) at[i] = float(double(at[i]) + double(o.frac) * d[i]);
        }
        normal = {o.nx, o.ny, o.nz};
        time = o.time;
        if (o.flags) flags = *o.flags;
    };
    const float dt = 0.1f;
    while (!done) {
        const double damp = double(K) - double(dt) * ((flags & 0x20) != 0 ? f.friction : T);
        Vec delta;
        for (int i = 0; i < 3; ++i) v[i] = float(v[i] * damp + double(dt) * f.acceleration[i]);
        for (int i = 0; i < 3; ++i) delta[i] = float(double(dt) * (double(f.velocity[i]) + v[i]));
        move(delta);
        if ((flags & 0x30) == 0x20) {
            done = true;
        } else if (time < K) {
            if (normal[2] > kClimbNormal) {
                done = true;
            } else {
                const Vec first = normal;
                const double along = Dot(delta, normal), rest = double(K) - time;
                Vec slide;
                for (int i = 0; i < 3; ++i) slide[i] = float((delta[i] - normal[i] * along) * rest);
                if (Dot(slide, delta) >= T) {
                    move(slide);
                    if (time < K) {
                        if (normal[2] > kWalkable) done = true;
                        AdjustModel(Normalized(delta), slide, normal, first, time);
                        move(slide);
                        if (normal[2] > kWalkable) done = true;
                    }
                }
            }
        }
        ++count;
        if (!f.may_go_on || count > 35 || Dot(v, v) > kSpeedLimit) {
            calls.push_back({true, start});
            at = start;
            done = true;
        }
    }
    if (f.keep == 0) calls.push_back({true, start});
    return {calls, at};
}

struct MathsTest : ReachTest {
    // V adjusted in place: (A, V, N, M, f), ret 20; A, N and M (N right after V) are only read.
    Vec Adjust(const Vec& a, const Vec& v, const Vec& n, const Vec& m, float f) {
        WriteVec(vectors, a);
        WriteVec(vectors + 12, v);
        WriteVec(vectors + 24, n);
        WriteVec(vectors + 36, m);
        const std::vector<uint32_t> a_words = ReadWords(vectors, 3), nm_words = ReadWords(vectors + 24, 6);
        CallStdcall(kAdjust, {vectors, vectors + 12, vectors + 24, vectors + 36, Bits(f)});
        EXPECT_EQ(ReadWords(vectors, 3), a_words);
        EXPECT_EQ(ReadWords(vectors + 24, 6), nm_words);
        return Read(vectors + 12);
    }
    void SetZone(uint32_t actor, const Flight& f) {
        const uint32_t zone = ReadGuestU32(actor + 616);
        WriteVec(zone + 1200, f.velocity);
        WriteVec(zone + 1212, f.acceleration);
        WriteFloat(zone + 1260, f.friction);
        WriteWords(zone + 1288, {f.flags});
        const uint8_t go_on = f.may_go_on ? 0x5B : 0;
        WriteBytes(actor + 548, &go_on, 1);
    }
    // The flight's level calls and result against the model.
    void ExpectFlight(const Flight& f, const Vec& start, const std::deque<Outcome>& outs) {
        const auto [expected, end] = FlightModel(f, start, outs);
        ASSERT_EQ(calls.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(calls[i].place, expected[i].place) << i;
            EXPECT_EQ(VecBits(calls[i].v), VecBits(expected[i].v)) << i;
            if (!calls[i].place) {
                EXPECT_EQ(calls[i].options, (std::array<uint32_t, 5>{1, 1, 0, 0, 0}));
                EXPECT_EQ(calls[i].rotation, (std::array<uint32_t, 3>{0x0001A2B3, 0x0004C5D6, 0x0007E8F9}));
            }
        }
        EXPECT_EQ(VecBits(Read(result)), VecBits(end));
    }
    uint32_t Fly(uint32_t actor, const Flight& f) {
        return CallThiscall(kTrajectory, actor, {Bits(f.v[0]), Bits(f.v[1]), Bits(f.v[2]), result, f.keep});
    }
    void SetUp() override {
        ReachTest::SetUp();
        vectors = AllocData(48);
        result = AllocData(12);
    }
    uint32_t vectors = 0, result = 0;
};

// Slide when the two normals face apart (d > T, or unordered), else follow the crease;
// against the model on random vectors, and the edges: d = T creases, a slide ending at
// V.A = T is dropped, opposite normals give no crease line, f = K gives zero.
TEST_F(MathsTest, VectorAdjustmentSlidesOrFollowsTheCrease) {
    std::mt19937 rng(0x1f50);
    std::uniform_real_distribution<float> c(-2.0f, 2.0f), part(-0.25f, 1.25f);
    int slides = 0, creases = 0;
    for (int i = 0; i < 3000; ++i) {
        const Vec a{c(rng), c(rng), c(rng)}, v{c(rng), c(rng), c(rng)}, n{c(rng), c(rng), c(rng)},
            m{c(rng), c(rng), c(rng)};
        const float f = i % 50 == 0 ? K : part(rng);
        Vec expected = v;
        AdjustModel(a, expected, n, m, f);
        (Dot(m, n) <= T ? creases : slides)++;
        ASSERT_EQ(VecBits(Adjust(a, v, n, m, f)), VecBits(expected)) << i;
    }
    EXPECT_GT(slides, 1000);
    EXPECT_GT(creases, 1000);
    const float above_t = std::nextafter(T, 1.0f), nan = std::nanf("");
    struct Row {
        const char* name;
        Vec a, v, n, m;
        float f;
        std::optional<Vec> value;
    };
    const Row rows[] = {
        {"d = T creases", {1, 1, 1}, {0.5f, 0.75f, 1.5f}, {1, 0, 0}, {T, 0.5f, 0.25f}, 0.25f, {}},
        {"d above T slides", {1, 1, 1}, {0.5f, 0.75f, 1.5f}, {1, 0, 0}, {above_t, 0.5f, 0.25f}, 0.25f, {}},
        {"slide to V.A = T is dropped", {T, 0, 0}, {2, 0, 0}, {0, 0, 1}, {0, 0, 1}, K - 0.5f, Vec{0, 0, 0}},
        {"slide above it stays", {above_t, 0, 0}, {2, 0, 0}, {0, 0, 1}, {0, 0, 1}, K - 0.5f, Vec{1, 0, 0}},
        {"opposite normals", {1, 0, 0}, {1, 2, 3}, {0, 0.6f, 0.8f}, {0, -0.6f, -0.8f}, 0.25f, Vec{0, 0, 0}},
        {"f = K slides to zero", {1, 0, 0}, {1, 2, 3}, {0, 0, 1}, {0, 0.5f, 1}, K, Vec{0, 0, 0}},
        {"f = K creases to zero", {1, 0, 0}, {1, 2, 3}, {0, 0, 1}, {1, 0, -1}, K, Vec{0, 0, 0}},
        {"unordered d slides", {1, 0, 0}, {1, 2, 3}, {0, 0, 1}, {nan, 0, 1}, 0.25f, {}},
        {"unordered slide result is dropped", {nan, 0, 0}, {1, 2, 3}, {0, 0, 1}, {0, 0, 1}, 0.25f, Vec{0, 0, 0}},
        {"unordered crease result is scaled", {nan, 0, 0}, {1, 2, 3}, {0, 0, 1}, {1, 0, -1}, 0.25f, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Vec expected = r.v;
        AdjustModel(r.a, expected, r.n, r.m, r.f);
        const Vec got = Adjust(r.a, r.v, r.n, r.m, r.f);
        EXPECT_EQ(VecBits(got), VecBits(expected));
        if (r.value)
            for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], (*r.value)[i]) << i;
    }
    // A crease result pointing backwards is scaled by R, not dropped: along the crease
    // (0, 0, -K), V = (0, 0, -K (K - f) K), then times R.
    const Vec back = Adjust({0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, -1, 0}, 0.0625f);
    const float along = float(-double(K) * ((double(K) - 0.0625) * K));
    EXPECT_EQ(back[2], float(double(along) * C1));
}

// 0xc2078, the crease case's tail: V (esi) times R, then the frame's exit.
TEST_F(MathsTest, VectorAdjustmentTailScalesVBack) {
    const Vec v{1.5f, -2.25f, 3.0f};
    WriteVec(vectors + 12, v);
    EnterFrame({vectors, vectors + 12, vectors + 24, vectors + 36, Bits(0.5f)}, 24, 0x24ea40);
    ctx.esi = vectors + 12;
    ctx.edi = 0x0BAD0BAD;
    LookupGuestFunction(kAdjustTail)(&ctx);
    EXPECT_EQ(VecBits(Read(vectors + 12)), VecBits({float(v[0] * double(C1)), float(v[1] * double(C1)),
                                                     float(v[2] * double(C1))}));
    ExpectLeft(20);
}

// The launch velocity against the model on random launches; the edges: a fall not below
// T is -100.0; a point straight above keeps the zero direction; no climb (t <= T) takes
// the full speed along the unit direction; a fall that never ends the climb stops at the
// bound.
TEST_F(MathsTest, LaunchVelocityFromTheClimbTime) {
    const uint32_t actor = NewActor({0, 0, 0}), v_at = vectors;
    const uint32_t zone = ReadGuestU32(actor + 540);
    auto run = [&](const Vec& at, const Vec& p, float vz, float gravity, float speed) {
        WriteVec(actor + 620, at);
        WriteFloat(zone + 1092, gravity);
        WriteFloat(actor + 1216, speed);
        WriteVec(v_at, {Float(0x7FC0DEAD), -77.0f, vz});
        CallThiscall(kVectorAdjust, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), v_at});
        const Vec expected = LaunchModel({0, 0, vz}, p, at, speed, StartClimb(gravity, vz, p, at));
        EXPECT_EQ(VecBits(Read(v_at)), VecBits(expected));
        return Read(v_at);
    };
    std::mt19937 rng(0x5120);
    std::uniform_real_distribution<float> place(-300.0f, 300.0f), up(-80.0f, 600.0f), fall(-1500.0f, -40.0f),
        speed(20.0f, 900.0f), unit(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        const Vec at{place(rng), place(rng), place(rng)}, p{place(rng), place(rng), place(rng)};
        const float gravity = unit(rng) < 0.1f ? 10.0f * unit(rng) : fall(rng);
        const float lift = up(rng), pace = speed(rng);  // in order: the arguments of a call have none
        run(at, p, lift, gravity, pace);
        if (HasFailure()) break;
    }
    for (float gravity : {T, 5.0f}) {  // -100.0 instead
        const Vec got = run({0, 0, 0}, {40, 30, 10}, 200.0f, gravity, 300.0f);
        const Vec with_fall = LaunchModel({0, 0, 200.0f}, {40, 30, 10}, {0, 0, 0}, 300.0f,
                                          {-100.0f, 10.0f, T, 0.0f, kLaunchTimeStep, 200.0f});
        EXPECT_EQ(VecBits(got), VecBits(with_fall));
    }
    EXPECT_EQ(VecBits(run({5, 6, 0}, {5, 6, 80}, 200.0f, -400.0f, 300.0f)), VecBits({0, 0, 200.0f}));
    const Vec flat = run({5, 6, 0}, {45, 36, 10}, 0.0f, -400.0f, 300.0f);  // no climb: t = 0
    const Vec dir = Normalized({40, 30, 0});
    EXPECT_EQ(VecBits(flat), VecBits({float(dir[0] * 300.0), float(dir[1] * 300.0), 0}));
    run({0, 0, 0}, {40, 30, 10}, 200.0f, std::nextafter(T, 0.0f), 300.0f);  // rises for ever
    const Vec unordered = run({0, 0, 0}, {40, 30, 10}, 200.0f, -400.0f, std::nanf(""));  // +1216 is taken
    EXPECT_TRUE(std::isnan(unordered[0]) && std::isnan(unordered[1]));
}

// 0xc5198, the climb loop's test, with the frame's locals as they are; without a step, a
// time of exactly T takes the full speed along the unit direction (a point 2 away, which
// the time just above T reaches slower), and a V.z of exactly -K takes back no overshoot.
TEST_F(MathsTest, LaunchVelocityLoopTestTakesTheFramesLocals) {
    struct Row {
        const char* name;
        Vec p;
        float vz;
        Climb climb;
    };
    const Vec far{63, -36, 40}, near{4.2f, 2.4f, 40};
    const Row rows[] = {
        {"climbing", far, 120.0f, {-375.0f, 35.0f, 14.5f, 0.28125f, 0.0625f, 250.0f}},
        {"t = T", near, -0.5f, {-375.0f, 35.0f, 14.5f, T, 0.0625f, 250.0f}},
        {"just above T", near, -0.5f, {-375.0f, 35.0f, 14.5f, std::nextafter(T, 1.0f), 0.0625f, 250.0f}},
        {"V.z = -K", far, -K, {-375.0f, 35.0f, 14.5f, 0.28125f, 0.0625f, 250.0f}},
        {"just below -K", far, std::nextafter(-K, -2.0f), {-375.0f, 35.0f, 14.5f, 0.28125f, 0.0625f, 250.0f}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t actor = NewActor({3, 4, 5});
        WriteVec(vectors, {Float(0x7FC0DEAD), -77.0f, r.vz});
        EnterFrame({Bits(r.p[0]), Bits(r.p[1]), Bits(r.p[2]), vectors}, 36, 0x24ee28);
        const Climb& climb = r.climb;
        for (auto [offset, value] : {std::pair{4, climb.g}, {8, climb.dz}, {12, climb.h}, {16, climb.t},
                                     {20, climb.s}, {24, climb.vz0}})
            WriteFloat(ctx.ebp - offset, value);
        ctx.esi = actor;
        ctx.edi = vectors;
        ctx.ecx = 0x0BADC0DE;
        LookupGuestFunction(kVectorAdjustLoop)(&ctx);
        const Vec expected = LaunchModel({0, 0, r.vz}, r.p, {3, 4, 5}, 300.0f, climb);
        EXPECT_EQ(VecBits(Read(vectors)), VecBits(expected));
        const double speed = std::hypot(double(expected[0]), double(expected[1]));
        if (r.p == near) EXPECT_EQ(speed > 300.0 * K - 0.001, climb.t == T);  // r / t is below +1216
        ExpectLeft(16);
    }
}

// The trajectory against the model on random flights through random outcomes (blocked,
// sliding, landing, entering a 0x20 zone).
TEST_F(MathsTest, TrajectoryFollowsTheModel) {
    const uint32_t actor = NewActor({0, 0, 0});
    std::mt19937 rng(0x4c20);
    std::uniform_real_distribution<float> speed(-400.0f, 400.0f), small(-30.0f, 30.0f), unit(0.0f, 1.0f),
        signed_unit(-1.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        Reset();
        const Vec start{small(rng), small(rng), small(rng)};
        WriteVec(actor + 620, start);
        Flight f{{speed(rng), speed(rng), speed(rng)},
                 {small(rng), small(rng), small(rng)},
                 {small(rng), small(rng), -10.0f * unit(rng) * 30.0f},
                 2.0f * unit(rng),
                 unit(rng) < 0.5f ? 0x30u : 0x00u,
                 unit(rng) < 0.9f,
                 unit(rng) < 0.5f ? 0u : 1u};
        SetZone(actor, f);
        std::deque<Outcome> outs;
        for (int k = 0; k < 120; ++k) {
            Outcome o;
            if (unit(rng) < 0.55f) {
                o.time = unit(rng);
                o.nx = signed_unit(rng);
                o.ny = signed_unit(rng);
                o.nz = signed_unit(rng);
            } else {
                o.nz = signed_unit(rng);
            }
            o.frac = unit(rng);
            if (unit(rng) < 0.02f) o.flags = 0x20u;
            outs.push_back(o);
        }
        script = outs;
        Fly(actor, f);
        ExpectFlight(f, start, outs);
        if (HasFailure()) break;
    }
}

// Giving up and landing: the 36th step gives up (back at the start), as does every
// step while +548 is 0 or above the speed limit; a landing within 35 steps keeps its
// place with keep 1. Each step's first move gets a fresh record.
TEST_F(MathsTest, TrajectoryGivesUpOrLands) {
    struct Row {
        const char* name;
        Flight f;
        size_t land_at;  // the move that lands, or 0
        size_t moves, places;
    };
    const Row rows[] = {
        {"36th step gives up", {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 0, true, 0}, 0, 36, 2},
        {"36th step gives up, kept", {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 0, true, 1}, 0, 36, 1},
        {"+548 clear", {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 0, false, 1}, 0, 1, 1},
        {"too fast", {{1300, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 0, true, 1}, 0, 1, 1},
        {"lands, kept", {{10, 0, 0}, {1, 2, 3}, {0, 0, -300}, 0.5f, 0x30, true, 1}, 3, 3, 0},
        {"lands on the 35th", {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 0, true, 1}, 35, 35, 0},
        {"lands, put back", {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0.5f, 0, true, 0}, 3, 3, 1},
        {"lands at the speed limit", {{0, 0, 0}, {0, 0, 0}, {12500, 0, 0}, 0, 0x30, true, 1}, 1, 1, 0},
    };
    const uint32_t actor = NewActor({0, 0, 0});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        WriteVec(actor + 620, {7, 8, 9});
        SetZone(actor, r.f);
        std::deque<Outcome> outs;
        for (size_t k = 1; k <= 40; ++k) {
            Outcome o;
            if (k == r.land_at) {
                o.time = 0.5f;
                o.nz = 0.625f;  // above 0x24cfe8
                o.frac = 0.5f;
            }
            outs.push_back(o);
        }
        script = outs;
        Fly(actor, r.f);
        EXPECT_EQ(Moves().size(), r.moves);
        EXPECT_EQ(Places().size(), r.places);
        for (const LevelCall& m : Moves()) {
            EXPECT_EQ(m.record_time, 0x3F800000u);
            EXPECT_EQ(m.record_item, 0xFFFFFFFFu);
        }
        ExpectFlight(r.f, {7, 8, 9}, outs);
    }
}

// A blocked step slides: the first hit's floor test is the f32 at 0x24cfe8, the later
// ones the f64 at 0x245010; the slide's second hit goes through the vector adjustment.
TEST_F(MathsTest, TrajectorySlidesAlongWalls) {
    const uint32_t actor = NewActor({0, 0, 0});
    struct Row {
        const char* name;
        float first_time, first_nz, second_nz, third_nz;
        bool second_blocked;
        size_t moves_first_step;
    };
    const float nan = std::nanf("");
    const Row rows[] = {
        {"first hit lands at once", 0.375f, 0.5625f + 0.0001f, 0, 0, false, 1},
        {"first hit at the f32 bound slides", 0.375f, 0.5625f, 0.25f, 0.25f, false, 2},
        {"second hit at the f64 bound adjusts", 0.375f, 0.25f, float(kWalkable), 0.25f, true, 3},
        {"second hit lands but adjusts", 0.375f, 0.25f, 0.71875f, 0.25f, true, 3},
        {"third hit lands", 0.375f, 0.25f, 0.25f, 0.71875f, true, 3},
        {"an unordered time is no hit", nan, 0.25f, 0.25f, 0.25f, true, 1},
        {"an unordered slide is not tried", 0.375f, nan, 0.25f, 0.25f, true, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        WriteVec(actor + 620, {0, 0, 0});
        const Flight f{{30, 5, -20}, {0, 0, 0}, {0, 0, -50}, 0.5f, 0, true, 1};
        SetZone(actor, f);
        Outcome first, second, third;
        first.time = r.first_time;
        first.nx = 0.8f;
        first.nz = r.first_nz;
        second.time = r.second_blocked ? 0.5f : K;
        second.nx = -0.6f;
        second.ny = 0.7f;
        second.nz = r.second_nz;
        third.nz = r.third_nz;
        std::deque<Outcome> outs{first, second, third};
        script = outs;
        Fly(actor, f);
        EXPECT_GE(Moves().size(), r.moves_first_step);
        ExpectFlight(f, {0, 0, 0}, outs);
    }
}

// The slide is tried from S . delta = T on: a delta of (0.125, 0, 0) against the wall
// (0, 1, 0) with 64 T of it left (time K - 64 T, exact in f32) slides by (8 T, 0, 0),
// whose product with the delta is T; a slightly slower flight's is below T.
TEST_F(MathsTest, TrajectorySlidesFromTheTolerance) {
    const uint32_t actor = NewActor({0, 0, 0});
    const float rest = 64.0f * T, wall_time = K - rest;
    ASSERT_EQ(double(K) - wall_time, double(rest));
    for (float velocity : {1.25f, 1.2421875f}) {
        SCOPED_TRACE(velocity);
        Reset();
        WriteVec(actor + 620, {0, 0, 0});
        const Flight f{{0, 0, 0}, {velocity, 0, 0}, {0, 0, 0}, 0, 0, true, 1};
        SetZone(actor, f);
        Outcome wall;
        wall.time = wall_time;
        wall.ny = 1;
        wall.nz = 0;
        Outcome land;
        land.time = 0.5f;
        land.nz = 0.75f;
        const std::deque<Outcome> outs{wall, land};
        script = outs;
        Fly(actor, f);
        const std::vector<LevelCall> moves = Moves();
        ASSERT_GE(moves.size(), 2u);
        if (velocity == 1.25f) EXPECT_EQ(VecBits(moves[0].v), VecBits({0.125f, 0, 0}));
        EXPECT_EQ(moves[1].v == Vec({8.0f * T, 0, 0}), velocity == 1.25f);  // else the next step's move
        ExpectFlight(f, {0, 0, 0}, outs);
    }
}

// The launch step: V.z from +1232, the velocity toward the point, a flight kept at its
// end; 1 when it ends closer by more than 0x23fc60 and not in a closed zone or, without
// 0x40, a 0x20 zone; keep 0 puts the actor back. The result has the end either way.
TEST_F(MathsTest, LaunchStepJudgesTheGain) {
    struct Row {
        const char* name;
        float end_x;
        bool closed, own_key;
        uint32_t capabilities, flags_after, keep, result;
    };
    const Row rows[] = {
        {"gain above", 0.75f, false, false, 0, 0, 0, 1},     {"gain at the bound", 0.6875f, false, false, 0, 0, 0, 0},
        {"kept", 0.75f, false, false, 0, 0, 1, 1},           {"closed zone", 0.75f, true, false, 0, 0, 0, 0},
        {"own zone", 0.75f, true, true, 0, 0, 0, 1},         {"into a 0x20 zone", 0.75f, false, false, 0, 0x20, 0, 0},
        {"into it with 0x40", 0.75f, false, false, 0x40, 0x20, 0, 1},
    };
    const Vec p{25, 0, 0};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        const uint32_t actor = NewActor({0, 0, 0});
        SetCapabilities(actor, r.capabilities);
        SetZoneEntry(ReadGuestU32(actor + 1136), r.closed, r.own_key);
        Outcome land;
        land.time = 0.5f;
        land.nz = 0.9375f;
        land.to = Vec{r.end_x, 0, 0};
        if (r.flags_after) land.flags = r.flags_after;
        script = {land};
        EXPECT_EQ(CallThiscall(kLaunch, actor, {Bits(p[0]), Bits(p[1]), Bits(p[2]), 0xBAD00001, 0xBAD00002, 0xBAD00003,
                                                result, r.keep}),
                  r.result);
        EXPECT_EQ(VecBits(Read(result)), VecBits({r.end_x, 0, 0}));
        const std::vector<LevelCall> places = Places();
        ASSERT_EQ(places.size(), r.keep == 0 ? 1u : 0u);
        if (r.keep == 0) EXPECT_EQ(VecBits(places[0].v), VecBits({0, 0, 0}));
        // The flight starts from the launch velocity with V.z = +1232.
        const Vec v = LaunchModel({0, 0, 250.0f}, p, {0, 0, 0}, 300.0f, StartClimb(-950.0f, 250.0f, p, {0, 0, 0}));
        const Flight f{v, {0, 0, 0}, {0, 0, 0}, 0, 0, true, 1};
        const auto [expected, end] = FlightModel(f, {0, 0, 0}, {land});
        ASSERT_FALSE(Moves().empty());
        EXPECT_EQ(VecBits(Moves()[0].v), VecBits(expected[0].v));
    }
}

// The guards: only the trajectory, the launch velocity and the vector adjustment name
// themselves; every other routine's host guard has no name text.
TEST_F(MathsTest, GuardsNameTheThreeNamedRoutines) {
    const uint32_t actor = NewActor({0, 0, 0});
    struct Row {
        const char* name;
        std::function<void()> call;
        uint32_t text;
    };
    const Vec p{25, 0, 0};
    const std::vector<uint32_t> point{Bits(p[0]), Bits(p[1]), Bits(p[2])};
    const Row rows[] = {
        {"trajectory", [&] { Fly(actor, {{1, 2, 3}, {}, {}, 0, 0, false, 0}); }, 0x24edfc},
        {"launch velocity",
         [&] { CallThiscall(kVectorAdjust, actor, {point[0], point[1], point[2], vectors}); }, 0x24ee28},
        {"vector adjustment", [&] { Adjust({1, 0, 0}, {1, 2, 3}, {0, 0, 1}, {1, 0, -1}, 0.25f); }, 0x24ea40},
        {"launch step",
         [&] { CallThiscall(kLaunch, actor, {point[0], point[1], point[2], 0, 0, 0, result, 0}); }, 0},
        {"mode-1/3 step", [&] { CallThiscall(kStep13, actor, {point[0], 0, 0, result, 0, 0, 0}); }, 0},
        {"mode-4 step", [&] { CallThiscall(kStepMode4, actor, {point[0], 0, 0, 0, 0, 0}); }, 0},
        {"zone step", [&] { CallThiscall(kStepZone, actor, {point[0], 0, 0, 0, 0, 0}); }, 0},
        {"raised step", [&] { CallThiscall(kRaised, actor, {0, 0, 0, point[0], 0, 0, 0, 0}); }, 0},
        {"mode-1/3 test", [&] { CallThiscall(kReach13, actor, {point[0], 0, 0, Bits(1.0f), 0, 0}); }, 0},
        {"mode-4 test", [&] { CallThiscall(kReachMode4, actor, {point[0], 0, 0, Bits(1.0f), 0, 0}); }, 0},
        {"zone test", [&] { CallThiscall(kReachZone, actor, {point[0], 0, 0, Bits(1.0f), 0, 0}); }, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        WriteVec(actor + 620, {0, 0, 0});
        SetZone(actor, {{}, {}, {}, 0, 0, true, 0});
        rule = [](const LevelCall&) { return Outcome{}; };
        r.call();
        ASSERT_FALSE(guard_names.empty());
        EXPECT_EQ(guard_names.back(), r.text);  // under the routine's own guard, at its last call
        EXPECT_EQ(guard_handler, kHostGuardHandler);
    }
}

}  // namespace TW_TEST_FILE_ID
