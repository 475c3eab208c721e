// The floor sub-step movement over a scripted level (its move, place and line check answer
// per call site) and recording fakes of every callee: the preparation and settle, the time
// slicing against the formulas evaluated here in double with f32 stores, the careful
// stepping at ledges, the wall slide and step-height probes, the floor probe with its base
// change, lift and slope slide, the no-floor outcomes, the mode-16 completion, the three
// entries inside the routine entered on a frame the routine itself built, and the guard
// funclets. Every image constant has a value of its own.
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "support/engine_fakes.h"
#include "movement_test_support.h"
#include "movement_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace movement_test;

constexpr uint32_t kRoutine = 0xdef90, kSideEntry = 0xe000e, kSideEntry2 = 0xe0014, kAcceptEntry = 0xe1049;

// The image constants and their values here.
constexpr uint32_t kUnitA = 0x22f1d4, kZeroA = 0x22a038, kHalfA = 0x22f334, kMinusUnitA = 0x23120c,
                   kSliceLimitA = 0x23d09c, kProbeAddA = 0x23d298, kSideLimitA = 0x23d29c, kEnergyA = 0x23d61c,
                   kShortDropA = 0x23d974, kProbeFloorA = 0x23dfc0, kReachAddA = 0x23e1a0, kStepProbeA = 0x23e390,
                   kSteepLowA = 0x240334, kFaceDropA = 0x2455a4, kSlowdownA = 0x247544, kSteepHighA = 0x24cfe8,
                   kStepFactorA = 0x24d234, kLedgeLimitA = 0x24ef1c, kSlideLimitA = 0x250208, kLiftGapA = 0x25020c,
                   kBaseGapA = 0x250218, kShortLowA = 0x25021c, kShortHighA = 0x250220, kCompletionReachA = 0x250440;
constexpr uint32_t kDropSlopeA = 0x245010, kLiftBelowA = 0x250210;   // doubles
constexpr float kUnit = 1.06263006f, kZero = 0.00781345647f, kHalf = 0.375045925f, kMinusUnit = -1.12513769f, kSliceLimit = 0.046875f,
                kProbeAdd = 2.75033736f, kSideLimit = 0.687584221f, kEnergy = 3.5f, kShortDrop = 6.25f, kProbeFloor = 12.5f,
                kReachAdd = 1.37516844f, kStepProbe = 17.25f, kSteepLow = 0.0859375f, kFaceDrop = 0.312538236f,
                kSlowdown = 0.156269118f, kSteepHigh = 0.6953125f, kStepFactor = 0.812599361f, kLedgeLimit = 7.25f,
                kSlideLimit = 0.59375f, kLiftGap = 2.3125f, kBaseGap = 3.05652618f, kShortLow = 1.5625f,
                kShortHigh = 4.6875f, kCompletionReach = 1.81272185f;
// The lift and base gaps are f32 products of the probe length that rows can meet exactly (7/64
// and 11/64 of it); the probe length is the sum of the stored step height and C(0x23d298), which
// the unrounded step height would not give.
constexpr double kDropSlope = 0.02734375, kLiftBelow = 1.9450620412826538;

// Callees.
constexpr uint32_t kFlag40 = 0xd29d0, kNormalize = 0x2e7e0, kZoneProbe = 0xd3310, kSetMode = 0xd2a30,
                   kShared = 0xdadc0, kNearlyZero = 0x6a0c0, kSqrt = 0x134a0, kProbing = 0x35e50, kEvent658 = 0xd0a70,
                   kSub = 0x1be00, kDivide = 0x17c8b0, kScalarMul = 0x1bda0, kMulAssign = 0x1bf00, kIsA = 0x11c60,
                   kMin = 0x21ea0, kMax = 0x21ec0, kExtent = 0x67010, kRecursive = 0xd3c00, kHelper = 0xd69c0,
                   kRegister2148 = 0xc9d90, kLink2148 = 0xc2870, kSetBase = 0x6aae0, kGet2148 = 0x500b0,
                   kMulScalar = 0x1be30, kRotate = 0x1c4a0, kApplyAxis = 0x51fa0;
// The level's three operations, named in the call log by their slot offsets.
constexpr uint32_t kMove = 140, kPlace = 144, kCheck = 192;
constexpr uint32_t kClassGlobal2148 = 0x448bb8, kIdentity = 0x2c51a8, kNameArray = 0x381030;

struct Call {
    uint32_t callee, ret, ecx;
    std::vector<uint32_t> args;
    V3 start{}, end{};          // line checks
    std::vector<uint32_t> record_before{};   // line checks: the hit record as passed
    uint32_t handler = 0, try_state = 0;
    V3 Arg3(size_t i) const { return {F(args[i]), F(args[i + 1]), F(args[i + 2])}; }
};

class FloorSubstepsTest : public RecordingFakes<EngineFixture, Call>, public HitScript {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {kUnitA, kUnit},           {kZeroA, kZero},           {kHalfA, kHalf},
                 {kMinusUnitA, kMinusUnit}, {kSliceLimitA, kSliceLimit}, {kProbeAddA, kProbeAdd},
                 {kSideLimitA, kSideLimit}, {kEnergyA, kEnergy},       {kShortDropA, kShortDrop},
                 {kProbeFloorA, kProbeFloor}, {kReachAddA, kReachAdd}, {kStepProbeA, kStepProbe},
                 {kSteepLowA, kSteepLow},   {kFaceDropA, kFaceDrop},   {kSlowdownA, kSlowdown},
                 {kSteepHighA, kSteepHigh}, {kStepFactorA, kStepFactor}, {kLedgeLimitA, kLedgeLimit},
                 {kSlideLimitA, kSlideLimit}, {kLiftGapA, kLiftGap},   {kBaseGapA, kBaseGap},
                 {kShortLowA, kShortLow},   {kShortHighA, kShortHigh}, {kCompletionReachA, kCompletionReach}})
            WriteFloat(a, v);
        WriteDouble(kDropSlopeA, kDropSlope);
        WriteDouble(kLiftBelowA, kLiftBelow);
        for (uint32_t i = 0; i < 12; ++i) WriteFloat(kIdentity + 4 * i, 0.5f + 0.25f * float(i));

        actor = AllocData(2400);
        level = AllocData(64);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        WriteWords(actor + 508, {level});
        zone = AllocData(1200);
        WriteWords(actor + 540, {zone});
        WriteWords(zone + 1084, {W(0.375f), W(-0.625f), W(-9.75f)});   // gravity, down: floor sign -1
        WriteWords(zone + 1108, {W(2.875f)});                            // friction
        klass = AllocData(1280);
        parent = AllocData(1280);
        class2148 = AllocData(1280);
        defaults = AllocData(1200);
        WriteWords(klass + 40, {parent});
        // The roots' parent links are 0, where the class chain's walk ends.
        WriteWords(parent + 40, {0});
        WriteWords(class2148 + 40, {0});
        WriteWords(klass + 1240, {defaults, 0x4c8});
        WriteWords(defaults + 848, {W(5.5625f)});
        WriteWords(actor + 36, {klass});
        const uint32_t class_vtable = AllocData(128);
        WriteWords(klass, {class_vtable});
        WriteWords(class_vtable + 104, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       EXPECT_EQ(c->ecx, klass);
                       log.push_back({0xc1a55, ReadGuestU32(c->esp), c->ecx, {}});
                       return size_answer;
                   }))});
        WriteWords(kClassGlobal2148, {class2148});
        base = AllocData(1100);
        WriteWords(actor + 536, {base});
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9abc});
        WriteWords(actor + 684, {W(3.25f), W(-1.75f), W(0.625f)});
        WriteWords(actor + 708, {W(0.125f), W(0.375f), W(-0.875f)});
        WriteWords(actor + 988, {W(12.25f), W(44.5f)});
        WriteWords(actor + 1168, {W(4.75f)});
        WriteWords(actor + 1204, {W(0.937561214f)});   // push speed, above the side limit
        WriteWords(actor + 1216, {W(36.5029335f)});    // speed
        WriteWords(actor + 1236, {W(18.5f)});     // step basis
        WriteWords(actor + 1252, {W(0.40625f)});  // facing limit
        WriteWords(actor + 1104, {0x10});
        WriteGuestU8(actor + 452, 1);
        // No linked object (+160) and no special records (+772, +780) unless a test gives them.
        WriteWords(actor + 160, {0});
        WriteWords(actor + 772, {0, 0, 0});
        WriteGuestU8(actor + 396, 0xFD);   // bit 1 clear: no terrain above the actor
        // No state, move or walk flags and no lift unless a test sets them.
        WriteWords(actor + 448, {0});
        WriteWords(actor + 1012, {0});
        WriteWords(actor + 1092, {0});
        WriteWords(actor + 1392, {0});
        WriteWords(actor + 1972, {0});
        step_height = R(18.5 * kStepFactor);
        probe_length = R(step_height + kProbeAdd);
        Script(0xdf202, {{0.0f, {0, 0, 1}, 0}});   // the settle lands at once

        Level(level_vtable + kMove, kMove, 13, [this](GuestContext* c, Call& k) {
            EXPECT_EQ(k.args[0], actor);
            EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 4, k.args.begin() + 7)), ReadWords(actor + 632, 3));
            EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 8, k.args.end())), (std::vector<uint32_t>(5, 0)));
            const Hit h = Answer(k.ret);
            const double part = double(h.time) / kUnit;
            for (uint32_t i = 0; i < 3; ++i)
                WriteFloat(actor + 620 + 4 * i, R(F(ReadGuestU32(actor + 620 + 4 * i)) + F(k.args[1 + i]) * part));
            Report(k.args[7], h);
            (void)c;
        });
        Level(level_vtable + kPlace, kPlace, 6, [this](GuestContext*, Call& k) {
            EXPECT_EQ(k.args[0], actor);
            EXPECT_EQ(k.args[4], 0u);
            EXPECT_EQ(k.args[5], 0u);
            WriteWords(actor + 620, {k.args[1], k.args[2], k.args[3]});
        });
        Level(level_vtable + kCheck, kCheck, 9, [this](GuestContext* c, Call& k) {
            EXPECT_EQ(k.args[1], actor);
            EXPECT_EQ(k.args[8], 0u);
            for (uint32_t i = 0; i < 3; ++i) {
                (&k.end.x)[i] = F(ReadGuestU32(k.args[2] + 4 * i));
                (&k.start.x)[i] = F(ReadGuestU32(k.args[3] + 4 * i));
            }
            k.record_before = ReadWords(k.args[0], 11);
            Report(k.args[0], Answer(k.ret));
            if (snapshot_at == k.ret && snap.stack.empty()) TakeSnapshot(c, 4 + 36);   // the first such call
        });

        Logged(kFlag40, 3);
        Logged(kNormalize, 1, false, [this](GuestContext* c, Call& k) {
            normalized.push_back(Vec(c->ecx));
            const V3 u = Unit(Vec(c->ecx));
            WriteVec(k.args[0], u);
            return k.args[0];
        });
        Logged(kZoneProbe, 2, false, [this](GuestContext*, Call& k) {
            zone_probe_vector = Vec(k.args[0]);
            if (zone_probe_sets) WriteWords(actor + 396, {ReadGuestU32(actor + 396) | 2});
            return 0u;
        });
        Logged(kSetMode, 2, false, [this](GuestContext*, Call& k) {
            WriteGuestU8(actor + 452, k.args[0]);
            return 0u;
        });
        Logged(kShared, 2);
        Logged(kNearlyZero, 0, false, [this](GuestContext* c, Call&) {
            const uint32_t ret = ReadGuestU32(c->esp);
            if (nearly_zero.count(ret)) return nearly_zero[ret];
            const V3 v = Vec(c->ecx);
            return uint32_t(v.x == 0 && v.y == 0 && v.z == 0);
        });
        Logged(kSqrt, 1, true, [](GuestContext* c, Call& k) {
            guest::FpuPush(c, std::sqrt(double(F(k.args[0]))));
            return 0x5a5au;
        });
        Logged(kProbing, 1, false, [this](GuestContext*, Call&) { return probing; });
        Logged(kEvent658, 0, false, [this](GuestContext*, Call&) {
            if (on_event) on_event();
            return 0u;
        });
        Logged(kSub, 2, false, [](GuestContext* c, Call& k) {
            const V3 x = Vec(c->ecx), y = Vec(k.args[1]);
            WriteVec(k.args[0], {R(double(x.x) - y.x), R(double(x.y) - y.y), R(double(x.z) - y.z)});
            return k.args[0];
        });
        Logged(kDivide, 2, false, [](GuestContext* c, Call& k) { return DivideScalar(c, k.args, kUnit); });
        Logged(kScalarMul, 3, true, [](GuestContext*, Call& k) {
            const float s = F(k.args[1]);
            const V3 v = Vec(k.args[2]);
            WriteVec(k.args[0], {R(double(s) * v.x), R(double(s) * v.y), R(double(s) * v.z)});
            return k.args[0];
        });
        Logged(kMulAssign, 2, false, [](GuestContext* c, Call& k) {
            const float s = F(k.args[1]);
            const V3 v = Vec(c->ecx), r{R(double(v.x) * s), R(double(v.y) * s), R(double(v.z) * s)};
            WriteVec(c->ecx, r);
            WriteVec(k.args[0], r);
            return k.args[0];
        });
        Logged(kMulScalar, 2, false, [](GuestContext* c, Call& k) {
            const float s = F(k.args[1]);
            const V3 v = Vec(c->ecx);
            WriteVec(k.args[0], {R(double(v.x) * s), R(double(v.y) * s), R(double(v.z) * s)});
            return k.args[0];
        });
        Logged(kIsA, 1, false, [](GuestContext* c, Call& k) {
            if (k.args[0] == 0) return 1u;
            for (uint32_t cls = ReadGuestU32(c->ecx + 36); cls != 0; cls = ReadGuestU32(cls + 40))
                if (cls == k.args[0]) return 1u;
            return 0u;
        });
        Logged(kMin, 2, true, [](GuestContext* c, Call& k) {
            guest::FpuPush(c, F(k.args[0]) <= F(k.args[1]) ? F(k.args[0]) : F(k.args[1]));
            return 0u;
        });
        Logged(kMax, 2, true, [](GuestContext* c, Call& k) {
            guest::FpuPush(c, F(k.args[0]) >= F(k.args[1]) ? F(k.args[0]) : F(k.args[1]));   // unordered: b
            return 0u;
        });
        // Distinctive extents: a check that uses the actor's fields instead shows.
        Logged(kExtent, 1, false, [](GuestContext*, Call& k) {
            WriteVec(k.args[0], kCallExtent);
            return k.args[0];
        });
        Logged(kRecursive, 10);
        Logged(kHelper, 6);
        Logged(kRegister2148, 1, true, [this](GuestContext*, Call&) { return class2148; });
        Logged(kLink2148, 0);
        Logged(kSetBase, 2, false, [this](GuestContext*, Call& k) {
            WriteWords(actor + 536, {k.args[0]});
            return 0u;
        });
        Logged(kGet2148, 0, false, [](GuestContext*, Call&) {
            return ReadGuestU32(kClassGlobal2148);
        });
        Logged(kRotate, 1, false, [this](GuestContext* c, Call&) {
            frames_in.push_back(ReadWords(c->ecx, 12));
            for (uint32_t i = 0; i < 12; ++i)
                WriteFloat(c->ecx + 4 * i, F(ReadGuestU32(c->ecx + 4 * i)) * 1.5f + float(frames_in.size()));
            if (on_rotate) on_rotate();
            return c->ecx;
        });
        Logged(kApplyAxis, 1, false, [this](GuestContext* c, Call& k) {
            frames_in.push_back(ReadWords(c->ecx, 12));
            axis = ReadWords(k.args[0], 4);
            axis_selector = ReadGuestU8(k.args[0] + 16);
            for (uint32_t i = 0; i < 12; ++i) WriteFloat(c->ecx + 4 * i, F(ReadGuestU32(c->ecx + 4 * i)) - 0.75f);
            return c->ecx;
        });
        Logged(kAssertFail, 3, true);
        Logged(kHistoryAppend, 2, true, [this](GuestContext* c, Call& k) {
            history.push_back({ReadGuestU32(c->esp), k.args});
            return 0u;
        });
    }

    // A level slot: the call is logged as it returns, with the guard registration it runs
    // under.
    void Level(uint32_t slot, uint32_t id, uint32_t count, std::function<void(GuestContext*, Call&)> body) {
        WriteWords(slot, {FakeAt([this, id, count, body](GuestContext* c) {
                       EXPECT_EQ(c->ecx, level);
                       Call k = Record(c, id, ReadWords(c->esp + 4, count));
                       const uint32_t registration = ReadGuestU32(kpcr);
                       k.handler = ReadGuestU32(registration + 4);
                       k.try_state = ReadGuestU32(registration + 8);
                       body(c, k);
                       FinishLogging(c, k, count);
                   })});
    }
    Hit Answer(uint32_t ret) { return HitScript::Answer(ret, {kUnit, {0, 0, 0}, 0}); }
    void Report(uint32_t record, const Hit& h) {
        WriteGuestU32(record + 36, W(h.time));
        WriteVec(record + 20, h.normal);
        WriteGuestU32(record + 4, h.actor);
    }

    // A floor under the actor that is its base, at a gap that needs no move and no lift.
    Hit Floor() { return {R(2.5 / probe_length), {0.0625f, 0.125f, 0.875f}, base}; }

    void Run(V3 displacement, float dt) {
        log.clear();
        CallThiscall(kRoutine, actor, {W(displacement.x), W(displacement.y), W(displacement.z), W(dt)});
    }
    std::vector<uint32_t> Rets() const { return RetsIn(log); }
    const Call& Site(uint32_t ret, size_t nth = 0) const { return SiteIn(log, ret, nth); }
    size_t Count(uint32_t ret) const { return CountIn(log, ret); }
    V3 Location() const { return Vec(actor + 620); }

    // The state at a level call: the stack from the callee's esp up, the actor, the chain.
    void TakeSnapshot(GuestContext* c, uint32_t popped) { snap.Take(c, popped, actor, 600, kpcr, log.size() + 1); }
    void Restore() { snap.Restore(ctx, actor, kpcr); }
    FrameSnapshot snap;
    uint32_t snapshot_at = 0;

    static constexpr V3 kCallExtent{13.375f, 11.625f, 47.125f};
    uint32_t actor = 0, level = 0, zone = 0, klass = 0, parent = 0, class2148 = 0, defaults = 0, base = 0;
    float step_height = 0, probe_length = 0;
    uint32_t size_answer = 0x4c8;   // the class's answer to its size query
    std::map<uint32_t, uint32_t> nearly_zero;
    std::vector<std::vector<uint32_t>> frames_in;
    std::vector<V3> normalized;
    V3 zone_probe_vector{};
    std::vector<uint32_t> axis;
    uint32_t axis_selector = 0xFF;
    bool zone_probe_sets = false;
    uint32_t probing = 0;
    std::function<void()> on_event, on_rotate;
};


// ---------------------------------------------------------------------------
// The model of the description's formulas: the wanted velocity, the time slicing and the
// sub-step displacement, in double with the routine's f32 stores.

struct Slice {
    V3 wanted, direction;
    std::vector<float> steps;
    std::vector<V3> deltas;
    float remaining;
};
Slice Slices(V3 d, float dt, int limit = 8) {
    Slice m{};
    const float inverse = R(double(kUnit) / dt);
    m.wanted = {R(double(d.x) / dt), R(double(d.y) / dt), R(double(kZero) * inverse)};
    m.direction = Unit({d.x, d.y, 0});
    float rem = dt;
    for (int i = 0; rem > kZero && i < limit; ++i) {
        float step = rem;
        if (rem > kSliceLimit && Dot(m.wanted, m.wanted) * rem * rem > kEnergy) {
            const float half = R(double(kHalf) * rem);
            step = kSliceLimit <= half ? 0.05f : half;
        }
        rem = R(double(rem) - step);
        m.steps.push_back(step);
        m.deltas.push_back({R(double(m.wanted.x) * step), R(double(m.wanted.y) * step), R(double(m.wanted.z) * step)});
    }
    m.remaining = rem;
    return m;
}
V3 Add(V3 a, V3 b, double s = 1.0) { return {R(a.x + b.x * s), R(a.y + b.y * s), R(a.z + b.z * s)}; }
float SquaredLength(V3 v) { return R(Dot(v, v)); }
float Root(float squared) { return R(std::sqrt(double(squared))); }

// ---------------------------------------------------------------------------
// Preparation, settle and the hand-over of a flagged volume

// A flagged volume found by the settle: down 200, up 200, mode 2, and the whole time in the
// shared mode routine. Before that the class default of +848 is restored (with the
// assertion when the class's size query disagrees) and the links are reset with the
// down vector, whose sign follows the surroundings' gravity.
TEST_F(FloorSubstepsTest, SettleInAFlaggedVolumeHandsOverToModeTwo) {
    zone_probe_sets = true;
    struct Row {
        const char* name;
        uint32_t gravity_z, size;
        float sign;
        bool assert_call;
    };
    for (const Row& row : {Row{"gravity down, sizes agree", W(-9.75f), 0x4c8, -1.0f, false},
                           Row{"gravity up, sizes differ", W(0.25f), 0x4c4, 1.0f, true},
                           Row{"gravity at the threshold", W(kZero), 0x4c8, -1.0f, false},
                           Row{"gravity unordered", 0x7fc00000, 0x4c8, -1.0f, false}}) {
        SCOPED_TRACE(row.name);
        asserts.clear();
        normalized.clear();
        WriteWords(zone + 1092, {row.gravity_z});
        size_answer = row.size;
        WriteWords(actor + 1092, {0x205});
        WriteWords(actor + 396, {0x8});
        WriteWords(actor + 848, {W(9.25f)});
        WriteWords(actor + 1012, {0x1101});
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        WriteWords(actor + 648, {1, 2, 3});
        WriteGuestU8(actor + 452, 1);
        Run({3.5f, -2.25f, 7.75f}, 0.15625f);
        std::vector<uint32_t> want = {0xdf022, 0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf2bf, 0xdf2cb, 0xdf2d9};
        if (row.assert_call) want.insert(want.begin() + 1, 0xdf03a);
        EXPECT_EQ(Rets(), want);
        if (row.assert_call) {
            EXPECT_EQ(Site(0xdf03a).args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
        }
        EXPECT_EQ(ReadGuestU32(actor + 848), W(5.5625f));
        EXPECT_EQ(ReadGuestU32(actor + 1092), 0x5u);
        EXPECT_EQ(Site(0xdf086).args, (std::vector<uint32_t>{0, 0, W(row.sign)}));
        EXPECT_EQ(Site(0xdf086).ecx, actor);
        ASSERT_EQ(normalized.size(), 1u);
        EXPECT_EQ(normalized[0], (V3{3.5f, -2.25f, 0.0f}));   // z cleared first
        EXPECT_EQ(Site(0xdf202).Arg3(1), (V3{0, 0, -200.0f}));
        EXPECT_EQ(Site(0xdf2bf).Arg3(1), (V3{0, 0, 200.0f}));
        EXPECT_EQ(Site(0xdf202).args[7], Site(0xdf2bf).args[7]);   // one hit record
        EXPECT_EQ(zone_probe_vector, (V3{0, 0, row.sign}));
        EXPECT_EQ(Site(0xdf237).args[1], 0u);
        EXPECT_EQ(Site(0xdf2cb).args, (std::vector<uint32_t>{2, 0}));
        EXPECT_EQ(Site(0xdf2d9).args, (std::vector<uint32_t>{W(0.15625f), 0}));
        EXPECT_EQ(Site(0xdf2d9).ecx, actor);
        EXPECT_EQ(ReadWords(actor + 648, 3), (std::vector<uint32_t>{W(10.5f), W(-20.25f), W(30.75f)}));
        EXPECT_EQ(ReadGuestU32(actor + 1012), 0x1001u);
        EXPECT_EQ(Site(0xdf202).handler, 0x1a27a0u);
        EXPECT_EQ(Site(0xdf202).try_state, 0u);
    }
}

// ---------------------------------------------------------------------------
// The sub-step loop

// Random displacements and time steps over a floor that always holds: each sub-step moves
// by the wanted velocity times its step time, 0.05 s or half the remaining time while the
// motion is large, at most eight of them.
TEST_F(FloorSubstepsTest, SubStepsFollowTheTimeSlicing) {
    Script(0xe0e36, {Floor()});
    std::mt19937 rng(196);
    std::uniform_real_distribution<float> way(-40.0f, 40.0f), time(0.01f, 0.6f);
    int capped = 0, single = 0, halved = 0;
    // A time step whose half (as stored) is the threshold itself.
    float at_limit = R(kSliceLimit / double(kHalf));
    while (R(double(kHalf) * at_limit) < kSliceLimit) at_limit = std::nextafter(at_limit, 1.0f);
    while (R(double(kHalf) * at_limit) > kSliceLimit) at_limit = std::nextafter(at_limit, 0.0f);
    ASSERT_EQ(R(double(kHalf) * at_limit), kSliceLimit);
    for (int i = 0; i < 2000; ++i) {
        const V3 d{way(rng), way(rng), way(rng)};
        // Rows first: the threshold itself, and half the remaining time exactly at it.
        const float dt = i == 0 ? kSliceLimit : i == 1 ? at_limit : time(rng);
        WriteGuestU8(actor + 452, 1);
        Run(d, dt);
        const Slice m = Slices(d, dt);
        std::vector<V3> moves;
        for (const Call& k : log)
            if (k.ret == 0xe0b11) moves.push_back(k.Arg3(1));
        ASSERT_EQ(moves, m.deltas) << i << " dt " << dt;
        ASSERT_EQ(Count(0xe0e36), m.steps.size());
        ASSERT_EQ(Count(0xdf40e), m.steps.size());
        capped += m.steps.size() == 8 && m.remaining > kZero;
        single += m.steps.size() == 1;
        halved += m.steps[0] != 0.05f && m.steps.size() > 1;
    }
    EXPECT_GT(capped, 20);
    EXPECT_GT(single, 20);
    EXPECT_GT(halved, 20);
    // The probe of each sub-step: the probe vector from the location, the cylinder, flags 23.
    // Its length is the stored step height plus C(0x23d298), not the unrounded sum.
    ASSERT_NE(R(18.5 * double(kStepFactor) + kProbeAdd), probe_length);
    const Call& probe = Site(0xe0e36);
    EXPECT_EQ(probe.args[4], 23u);
    EXPECT_EQ((std::vector<uint32_t>(probe.args.begin() + 5, probe.args.begin() + 8)),
              (std::vector<uint32_t>{W(12.25f), W(12.25f), W(44.5f)}));
    EXPECT_EQ(probe.end, Add(probe.start, {R(double(kZero) * probe_length), R(double(kZero) * probe_length),
                                           -probe_length}));
    EXPECT_EQ(probe.try_state, 1u);
}

// A zero displacement makes one sub-step with the short check below the feet: standing on
// the base within the gap band needs no probe; elsewhere the full probe runs (and finds
// nothing here, so the actor is put back).
TEST_F(FloorSubstepsTest, ZeroSubStepTakesTheShortCheck) {
    struct Row {
        const char* name;
        float time;
        bool on_base, stands;
    };
    for (const Row& row : {Row{"at the lower bound", 0.25f, true, true},
                           Row{"just below it", std::nextafter(0.25f, 0.0f), true, false},
                           Row{"at the upper bound", 0.75f, true, true},
                           Row{"just above it", std::nextafter(0.75f, 1.0f), true, false},
                           Row{"on another actor", 0.5f, false, false}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 1092, {0x24});
        WriteWords(actor + 1104, {0});
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        Script(0xe0d63, {{row.time, {0.25f, 0.5f, 0.75f}, row.on_base ? base : 0x7a7a0}});
        nearly_zero[0xdf40e] = 1;   // the zero constant here is not 0, and nor is the wanted z
        Run({0, 0, 0}, 0.1875f);
        std::vector<uint32_t> want = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe0d63};
        if (!row.stands) want.insert(want.end(), {0xe0e36, 0xe1355});
        EXPECT_EQ(Rets(), want);
        EXPECT_EQ(ReadGuestU32(actor + 1092), 0x4u);
        const Call& k = Site(0xe0d63);
        EXPECT_EQ(k.start, (V3{10.5f, -20.25f, R(30.75 - 44.5)}));
        EXPECT_EQ(k.end, (V3{10.5f, -20.25f, R(R(30.75 - 44.5) - double(kShortDrop))}));
        EXPECT_EQ(k.args[4], 6u);
        EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 5, k.args.begin() + 8)), (std::vector<uint32_t>{0, 0, 0}));
    }
}

// No usable floor under a sub-step: without +1104 bit 0x10 (or with +1092 bit 0x10, or
// when the script clears the bit) the actor goes back to where the call began, at rest.
TEST_F(FloorSubstepsTest, NoFloorPutsTheActorBack) {
    struct Row {
        const char* name;
        uint32_t floor_flags, move_flags;
        Hit probe;
        bool script_clears, event;
    };
    const Hit none{kUnit, {0, 0, 0}, 0}, steep{0.5f, {0.1f, 0.2f, std::nextafter(kSteepHigh, 0.0f)}, 0x7b7b0};
    for (const Row& row : {Row{"may not leave the floor", ~0x10u, 0, none, false, false},   // every other bit
                           Row{"a floor too steep", 0, 0, steep, false, false},
                           Row{"never leaves the floor", 0x10, 0x10, none, false, true},
                           Row{"the script takes the bit", 0x10, 0, none, true, true}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 1104, {row.floor_flags});
        WriteWords(actor + 1092, {row.move_flags});
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        WriteWords(actor + 1168, {W(4.75f)});
        probing = 1;
        on_event = [&] {
            if (row.script_clears) WriteWords(actor + 1104, {0});
        };
        Script(0xe0e36, {row.probe});
        Run({4.5f, 2.25f, 0}, 0.03125f);
        std::vector<uint32_t> want = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe0b11, 0xe0e36};
        if (row.probe.time < kUnit) want.push_back(0xe0edb);   // moved onto what it found
        if (row.probe.time < kUnit) want.push_back(0xe0ef6);
        if (row.probe.time < kUnit) want.push_back(0xe0f2a);
        if (row.event) want.insert(want.end(), {0xe129a, 0xe12b0});
        want.push_back(0xe1355);
        EXPECT_EQ(Rets(), want);
        EXPECT_EQ(Site(0xe1355).Arg3(1), (V3{10.5f, -20.25f, 30.75f}));   // the location at entry
        EXPECT_EQ(ReadWords(actor + 684, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadWords(actor + 708, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(actor + 1168), W(-1.0f));
        if (row.event) {
            EXPECT_EQ(Site(0xe129a).args, (std::vector<uint32_t>{333}));
        }
    }
    on_event = nullptr;
}

// Falling off in mode 2: the unused part of the step is refunded in proportion to the way
// not made, the velocity becomes the way since entry over the time used (z 0), and the
// rest of the time goes to the shared mode routine unless it is negligible.
TEST_F(FloorSubstepsTest, ModeTwoSetsTheVelocityOverTheTimeUsed) {
    struct Row {
        const char* name;
        float move_time, dt;
        uint32_t move_flags;
        bool velocity_set, handed_on, steep_below, careful = false;
    };
    for (const Row& row : {Row{"blocked part way", 0.40625f, 0.125f, 0xFFFFFEFF, true, true, false},
                           Row{"keeps its velocity", 0.40625f, 0.125f, 0x100, false, true, false},
                           Row{"a floor too steep below", 0.40625f, 0.125f, 0, true, true, true},
                           Row{"careful, blocked ahead", 0.40625f, 0.125f, 0, true, true, false, true},
                           Row{"all of it made, little left", kUnit, 0.04f, 0, true, false, false},
                           // Nothing made: the refund leaves more than dt, and no time was used.
                           Row{"nothing made", 0.0f, 0.125f, 0, false, true, false}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, 2);
        WriteWords(actor + 1104, {0x10});
        WriteWords(actor + 1092, {0});
        WriteWords(actor + 1012, {0});
        at[0xdf237] = [&](GuestContext*) { WriteWords(actor + 1012, {row.move_flags}); };   // after the settle's clearing
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        WriteWords(actor + 684, {W(3.25f), W(-1.75f), W(0.625f)});
        probing = 1;
        int events = 0;
        on_event = [&] { ++events; };
        Script(0xe0b11, {{row.move_time, {0.0f, 0.1f, 0.9f}, 0x7c7c0}});
        Script(0xe0e36, {{row.steep_below ? 0.5f : kUnit, {0, 0, 0.5f}, 0}});
        Script(0xe0edb, {{0.0f, {0, 0, 0.5f}, 0}});
        Script(0xdf504, {{0.5f, {0, 0, 1}, 0}});   // a careful actor keeps its displacement
        WriteWords(actor + 448, {row.careful ? 0x8u : 0u});
        const V3 d{6.5f, -3.25f, 1.5f};
        Run(d, row.dt);
        EXPECT_EQ(events, 1);
        const Slice m = Slices(d, row.dt, 1);
        EXPECT_EQ(Site(0xe0b11).Arg3(1), m.deltas[0]);
        EXPECT_EQ(Count(0xe0c34), 0u);   // not continued while falling
        EXPECT_EQ(ReadGuestU32(actor + 1092), row.steep_below ? 0x20u : 0u);   // a hit below marks it blocked
        // The refund.
        const V3 start{10.5f, -20.25f, 30.75f}, now = Location();
        EXPECT_EQ(Site(0xe13a5).args[0], W(SquaredLength(m.deltas[0])));
        const double dx = double(now.x) - start.x, dy = double(now.y) - start.y;
        EXPECT_EQ(Site(0xe13e6).args[0], W(R(dx * dx + dy * dy)));
        const float planned = Root(SquaredLength(m.deltas[0])), achieved = Root(R(dx * dx + dy * dy));
        float ratio = R(double(achieved) / planned);
        if (kUnit <= ratio) ratio = kUnit;
        const float rem = R(m.remaining + (double(kUnit) - ratio) * m.steps[0]);
        EXPECT_EQ(ReadGuestU32(actor + 692), 0u);
        if (row.velocity_set) {
            const float s = R(double(row.dt) - rem), k = R(double(kUnit) / s);
            EXPECT_EQ(Site(0xe17f2).args[1], W(s));
            EXPECT_EQ(ReadGuestU32(actor + 684), W(R(double(R(double(now.x) - start.x)) * k)));
            EXPECT_EQ(ReadGuestU32(actor + 688), W(R(double(R(double(now.y) - start.y)) * k)));
        } else {
            EXPECT_EQ(Count(0xe17eb), 0u);
            EXPECT_EQ(ReadWords(actor + 684, 2), (std::vector<uint32_t>{W(3.25f), W(-1.75f)}));
        }
        if (row.handed_on) {
            EXPECT_EQ(Rets().back(), 0xdf2d9u);
            EXPECT_EQ(Site(0xdf2d9).args, (std::vector<uint32_t>{W(rem), 1}));
        } else {
            EXPECT_LE(rem, kSteepLow);
            EXPECT_EQ(Count(0xdf2d9), 0u);
        }
        EXPECT_EQ(Count(0xe1355), 0u);
        EXPECT_EQ(Count(0xdf504), row.careful ? 1u : 0u);
    }
    on_event = nullptr;
    at.clear();
    WriteWords(actor + 448, {0});
}

// Walking off in another mode: the rest of the time at the wanted velocity, then the loop
// ends; mode 16 instead puts the actor back on its old location unless +1392 is 15.
TEST_F(FloorSubstepsTest, WalkingOffTheFloor) {
    struct Row {
        const char* name;
        uint8_t mode;
        uint32_t walk_state;
        bool walks;
    };
    for (const Row& row : {Row{"mode 1", 1, 0, true}, Row{"mode 16, walking on", 16, 15, true},
                           Row{"mode 16, held", 16, 14, false}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(actor + 1392, {row.walk_state});
        WriteWords(actor + 1104, {0x10});
        WriteWords(actor + 1012, {0x305});
        at[0xdf237] = [&](GuestContext*) { WriteWords(actor + 1012, {0x305}); };
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        probing = 0;
        Script(0xe0d63, {{0.5f, {0, 0, 1}, 0}});
        nearly_zero[0xdf40e] = 1;
        Run({0, 0, 0}, 0.125f);
        const std::vector<uint32_t> head = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe0d63, 0xe0e36,
                                            0xe129a, 0xe13a5, 0xe13e6};
        std::vector<uint32_t> want = head;
        want.push_back(row.walks ? 0xe18d9 : 0xe14ac);
        EXPECT_EQ(Rets(), want);
        if (row.walks) {
            // Nothing of the planned way was made: the whole step comes back, and the walk
            // takes it at the wanted velocity.
            const Slice m = Slices({0, 0, 0}, 0.125f, 1);
            const float rem = R(double(m.remaining) + kUnit * double(m.steps[0]));
            EXPECT_EQ(Site(0xe18d9).Arg3(1), (V3{R(double(m.wanted.x) * rem), R(double(m.wanted.y) * rem),
                                                 R(double(m.wanted.z) * rem)}));
            EXPECT_EQ(ReadGuestU32(actor + 1012), 0x305u);
        } else {
            EXPECT_EQ(Site(0xe14ac).Arg3(1), (V3{10.5f, -20.25f, 30.75f}));
            EXPECT_EQ(ReadGuestU32(actor + 1012), 0x205u);   // only bit 0x100 cleared
        }
    }
    at.clear();
}


// ---------------------------------------------------------------------------
// Careful stepping

// The values of the careful stepping for the first sub-step of (d, dt) from `loc`, down
// being (0, 0, -1).
struct Ledge {
    Slice slice;
    V3 delta, dir, a, a2, u, g, k;
    float size, reach, r2;
};
Ledge LedgeModel(V3 d, float dt, V3 loc, float r, float h, float s) {
    Ledge m{};
    m.slice = Slices(d, dt, 1);
    m.delta = m.slice.deltas[0];
    m.dir = m.slice.direction;
    m.a = {R(double(loc.x) + m.delta.x + double(m.dir.x) * r), R(double(loc.y) + m.delta.y + double(m.dir.y) * r),
           R(double(loc.z) + m.delta.z + double(m.dir.z) * r)};
    m.size = Root(SquaredLength(m.delta));
    double reach = double(r) + h + m.size + kReachAdd;
    if (!(double(h) + s + kReachAdd < reach)) reach = double(h) + s + kReachAdd;
    m.reach = R(reach);
    m.r2 = kLedgeLimit <= double(kHalf) * r ? 14.0f : R(double(kHalf) * r);
    m.a2 = Add(loc, m.dir, double(m.size) + r);
    m.u = {R(m.delta.x / double(m.size)), R(m.delta.y / double(m.size)), R(m.delta.z / double(m.size))};
    m.g = {0, 0, R(-(double(h) + kFaceDrop))};
    m.k = {0, 0, R(-(double(s) + kFaceDrop))};
    return m;
}
constexpr V3 kLoc{10.5f, -20.25f, 30.75f};
// A time step of one sub-step and the actor's speeds, each with a full mantissa, so that a
// product rounded at another place shows.
constexpr float kDt = 0.0312347822f, kPushSpeed = 0.937561214f, kSpeed = 36.5029335f;

// A careful actor (mode 16, or +448 bit 0x8) first checks the way one radius beyond the
// sub-step; blocked there, it keeps its displacement. Others make no check at all.
TEST_F(FloorSubstepsTest, CarefulStepKeepsABlockedDisplacement) {
    Script(0xe0e36, {Floor()});
    Script(0xdf504, {{0.5f, {0, 0, 1}, 0}});
    struct Row {
        const char* name;
        uint8_t mode;
        uint32_t state;
        bool careful;
    };
    for (const Row& row : {Row{"mode 16", 16, 0, true}, Row{"careful flag", 1, 0x8, true},
                           Row{"neither", 1, 0x10000, false}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(actor + 448, {row.state});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Run({6.0f, 8.0f, 0}, kDt);
        const Ledge m = LedgeModel({6, 8, 0}, kDt, kLoc, 12.25f, 44.5f, step_height);
        std::vector<uint32_t> want = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e};
        if (row.careful) want.push_back(0xdf504);
        want.insert(want.end(), {0xe0b11, 0xe0e36});
        EXPECT_EQ(Rets(), want);
        EXPECT_EQ(Site(0xe0b11).Arg3(1), m.delta);
        if (row.careful) {
            const Call& k = Site(0xdf504);
            EXPECT_EQ(k.start, kLoc);
            EXPECT_EQ(k.end, m.a);
            EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 4, k.args.begin() + 8)), (std::vector<uint32_t>{6, 0, 0, 0}));
        }
    }
}

// What lies below the point ahead decides whether there is a drop: nothing, or a floor
// lower than the step reach allows (two tests, the second with a root); the reach takes
// the larger of the two sums, and the ledge radius is capped at 14.
TEST_F(FloorSubstepsTest, DropAheadIsJudgedByTheFloorBelowThePointAhead) {
    Script(0xe0e36, {Floor()});
    Script(0xdf7d6, {{0.25f, {0, 0, 1}, 0}});   // a floor within step reach: the stepping ends
    struct Row {
        const char* name;
        V3 d;
        float radius;
        Hit below;
        bool root, drop;
    };
    const V3 wide{6, 8, 0}, narrow{1.2f, 1.6f, 0};
    for (const Row& row : {Row{"nothing below", wide, 12.25f, {kUnit, {0, 0, 0}, 0}, false, true},
                           Row{"a wall below", wide, 12.25f, {0.95f, {0, 0, float(kDropSlope)}, 0}, false, false},
                           Row{"a floor within reach", wide, 12.25f, {0.85f, {0, 0, 0.875f}, 0}, false, false},
                           Row{"a floor on a slope", wide, 12.25f, {0.95f, {0, 0, 0.5f}, 0}, true, false},
                           Row{"a deep floor", wide, 12.25f, {0.95f, {0, 0, 0.875f}, 0}, true, true},
                           Row{"short step", narrow, 12.25f, {kUnit, {0, 0, 0}, 0}, false, true},
                           Row{"short step, wide actor", narrow, 20.0f, {kUnit, {0, 0, 0}, 0}, false, true}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, 16);
        WriteWords(actor + 988, {W(row.radius)});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xdf645, {row.below});
        Run(row.d, kDt);
        const Ledge m = LedgeModel(row.d, kDt, kLoc, row.radius, 44.5f, step_height);
        std::vector<uint32_t> want = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xdf504, 0xdf537, 0xdf645};
        if (row.root) want.push_back(0xdf6dc);
        if (row.drop) want.push_back(0xdf7d6);
        want.insert(want.end(), {0xe0b11, 0xe0e36});
        EXPECT_EQ(Rets(), want);
        EXPECT_EQ(Site(0xdf537).args[0], W(SquaredLength(m.delta)));
        const Call& below = Site(0xdf645);
        EXPECT_EQ(below.start, m.a);
        EXPECT_EQ((std::vector<uint32_t>(below.args.begin() + 4, below.args.begin() + 8)), (std::vector<uint32_t>{6, 0, 0, 0}));
        EXPECT_EQ(below.end, (V3{m.a.x, m.a.y, R(double(m.a.z) - m.reach)}));
        if (row.root) {
            EXPECT_EQ(Site(0xdf6dc).args[0], W(R(double(kUnit) - double(row.below.normal.z) * row.below.normal.z)));
        }
        if (row.drop) {
            const Call& step = Site(0xdf7d6);
            EXPECT_EQ(step.start, m.a);
            EXPECT_EQ(step.end, (V3{m.a.x, m.a.y, R(double(m.a.z) - (double(step_height) + kReachAdd))}));
            EXPECT_EQ((std::vector<uint32_t>(step.args.begin() + 5, step.args.begin() + 8)),
                      (std::vector<uint32_t>{W(m.r2), W(m.r2), W(44.5f)}));
        }
        EXPECT_EQ(Site(0xe0b11).Arg3(1), m.delta);
    }
    EXPECT_EQ(LedgeModel({1.2f, 1.6f, 0}, kDt, kLoc, 20.0f, 44.5f, step_height).r2, 14.0f);
    // The rows take both sums and both radii.
    EXPECT_EQ(LedgeModel({1.2f, 1.6f, 0}, kDt, kLoc, 12.25f, 44.5f, step_height).reach,
              R(44.5 + double(step_height) + kReachAdd));
    EXPECT_NE(LedgeModel({6, 8, 0}, kDt, kLoc, 12.25f, 44.5f, step_height).reach,
              R(44.5 + double(step_height) + kReachAdd));
    WriteWords(actor + 988, {W(12.25f)});
}

// The root in the second drop test is taken as the square root returns it, not stored as
// an f32 first: a floor whose depth lies between the two readings tells them apart.
TEST_F(FloorSubstepsTest, DropTestUsesTheRootAsReturned) {
    Script(0xe0e36, {Floor()});
    Script(0xdf7d6, {{0.25f, {0, 0, 1}, 0}});
    const float r = 12.25f, h = 44.5f;
    const Ledge m = LedgeModel({6, 8, 0}, kDt, kLoc, r, h, step_height);
    // Search a slope and a hit time at which only the unrounded root sees a drop, and one
    // at which only it sees none.
    struct Case {
        float nz, time;
        bool drop;
    };
    std::vector<Case> cases;
    bool found[2] = {false, false};
    for (float nz = 0.5f; nz < 0.95f && !(found[0] && found[1]); nz = std::nextafter(nz, 1.0f)) {
        const double root = std::sqrt(double(R(double(kUnit) - double(nz) * nz)));
        const double exact = (double(m.size) + r) / nz * root + h + kReachAdd;
        const double rounded = (double(m.size) + r) / nz * R(root) + h + kReachAdd;
        if (exact == rounded) continue;
        for (float t = R(std::min(exact, rounded) / m.reach), n = 0; n < 4; t = std::nextafter(t, 2.0f), ++n) {
            const double depth = double(m.reach) * t;
            const bool drop = exact < depth, drop_rounded = rounded < depth;
            if (drop == drop_rounded || found[drop] || !(double(h) + step_height + kReachAdd < depth) || t >= kUnit)
                continue;
            cases.push_back({nz, t, drop});
            found[drop] = true;
        }
    }
    ASSERT_EQ(cases.size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        WriteGuestU8(actor + 452, 16);
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xdf645, {{c.time, {0, 0, c.nz}, 0}});
        Run({6, 8, 0}, kDt);
        EXPECT_EQ(Count(0xdf6dc), 1u);
        EXPECT_EQ(Count(0xdf7d6), c.drop ? 1u : 0u);
    }
}

// The second drop test is strict: a floor exactly as deep as the slope allows is no drop.
// The two roots are chosen (the sub-step's size and the slope's) so that both sides are
// exact: (size + r) / nz x root + h + C(0x23e1a0) is then the reach itself.
TEST_F(FloorSubstepsTest, DropTestIsStrictAtTheSlopeDepth) {
    const float r = 12.25f, h = 44.5f, size = R(2.75 - double(kReachAdd)), nz = 0.5f, root = 0.5f, reach = 59.5f;
    ASSERT_EQ(double(r) + h + size + kReachAdd, double(reach));
    ASSERT_EQ((double(size) + r) / nz * root + h + kReachAdd, double(reach));
    // A step height below r + size: the reach is the larger sum, and the first test holds.
    WriteWords(actor + 1236, {W(12.0f)});
    step_height = R(12.0 * kStepFactor);
    probe_length = R(step_height + kProbeAdd);
    ASSERT_LT(double(h) + step_height + kReachAdd, double(reach));
    Script(0xe0e36, {Floor()});
    Script(0xdf7d6, {{0.25f, {0, 0, 1}, 0}});
    at[0xdf537] = [&](GuestContext* c) { guest::St(c, 0) = size; };
    at[0xdf6dc] = [&](GuestContext* c) { guest::St(c, 0) = root; };
    for (const float t : {1.0f, std::nextafter(1.0f, 2.0f)}) {
        SCOPED_TRACE(t);
        WriteGuestU8(actor + 452, 16);
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xdf645, {{t, {0, 0, nz}, 0}});
        Run({6, 8, 0}, kDt);
        EXPECT_EQ(Site(0xdf645).end.z, R(double(Site(0xdf645).start.z) - reach));
        EXPECT_EQ(Count(0xdf6dc), 1u);
        EXPECT_EQ(Count(0xdf7d6), t > 1.0f ? 1u : 0u);
    }
    at.clear();
}

// The ledge radius is capped at 14 from C(0x24ef1c) on: at the limit itself (here with a
// C(0x22f334) of 0.5, so that the product can meet it exactly) and just below it.
TEST_F(FloorSubstepsTest, LedgeRadiusCapStartsAtTheLimit) {
    WriteFloat(kHalfA, 0.5f);
    Script(0xe0e36, {Floor()});
    Script(0xdf7d6, {{0.25f, {0, 0, 1}, 0}});
    const float at_limit = 2 * kLedgeLimit;
    for (const float r : {at_limit, std::nextafter(at_limit, 0.0f)}) {
        SCOPED_TRACE(r);
        WriteGuestU8(actor + 452, 16);
        WriteWords(actor + 988, {W(r)});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Run({6, 8, 0}, kDt);   // nothing below the point ahead: a drop
        const float r2 = r == at_limit ? 14.0f : R(0.5 * r);
        EXPECT_EQ((std::vector<uint32_t>(Site(0xdf7d6).args.begin() + 5, Site(0xdf7d6).args.begin() + 7)),
                  (std::vector<uint32_t>{W(r2), W(r2)}));
    }
    WriteWords(actor + 988, {W(12.25f)});
    WriteFloat(kHalfA, kHalf);
}

// No floor within step reach ahead: the face of the ledge is looked for back below the
// feet. With +1104 bit 0x4000 the actor is pushed along the face's normal (and, careful
// by its flag outside mode 16, sends the event); without it, it goes along the face, the
// way that leads forward, at a speed limited by 0.8 when that way turns back.
TEST_F(FloorSubstepsTest, LedgeFaceTurnsTheDisplacement) {
    Script(0xe0e36, {Floor()});
    Script(0xdfba8, {{0.5f, {0, 0, 1}, 0}});   // the new way is blocked: the displacement stays
    struct Row {
        const char* name;
        uint32_t floor_flags;
        uint8_t mode;
        V3 face;
        uint32_t path;   // the return of the call that sets the displacement
        bool turned, event;
    };
    const V3 push_face{0.6f, -0.3f, 0.2f};
    for (const Row& row : {Row{"pushed, stopped hard", 0x4000 | 0x8000 | 0x10, 1, push_face, 0xdfaa0, false, true},
                           Row{"pushed, slowed", 0x4000 | 0x10, 1, push_face, 0xdfaa0, false, true},
                           Row{"pushed in mode 16", 0x4000 | 0x10, 16, push_face, 0xdfaa0, false, false},
                           // Along the face: every bit of +1104 but 0x4000.
                           Row{"along the face", ~0x4000u, 1, {-0.8f, 0.6f, 0.1f}, 0xdff71, false, false},
                           Row{"along the face, turned", ~0x4000u, 1, {0.8f, -0.6f, 0.1f}, 0xdff71, true, false},
                           Row{"along the face, nearly across", ~0x4000u, 1, {0.6f, 0.92f, 0.1f}, 0xdff32, false, false},
                           Row{"along the face, turned across", ~0x4000u, 1, {0.6f, 0.905f, 0.1f}, 0xdff32, true, false}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(actor + 448, {row.mode == 16 ? 0u : 0x8u});
        WriteWords(actor + 1104, {row.floor_flags});
        WriteWords(actor + 1168, {W(4.75f)});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xdf9ed, {{0.5f, row.face, 0}});
        Run({6.0f, 8.0f, 0}, kDt);
        const Ledge m = LedgeModel({6, 8, 0}, kDt, kLoc, 12.25f, 44.5f, step_height);
        const Call& back = Site(0xdf9ed);
        EXPECT_EQ(back.start, Add(m.a2, m.g));
        EXPECT_EQ(back.end, (V3{R(double(kLoc.x) + m.g.x - double(m.dir.x) * (2.0 * 12.25)),
                                R(double(kLoc.y) + m.g.y - double(m.dir.y) * (2.0 * 12.25)),
                                R(double(kLoc.z) + m.g.z - double(m.dir.z) * (2.0 * 12.25))}));
        EXPECT_EQ((std::vector<uint32_t>(back.args.begin() + 4, back.args.begin() + 8)), (std::vector<uint32_t>{6, 0, 0, 0}));
        const float step = m.slice.steps[0];
        V3 want{};
        if (row.path == 0xdfaa0) {
            const float scale = R(double(kMinusUnit) * step * kPushSpeed * kSpeed);
            EXPECT_EQ(Site(0xdfaa0).args[1], W(scale));
            want = {R(double(scale) * row.face.x), R(double(scale) * row.face.y), R(double(scale) * 0.0)};
            EXPECT_EQ(ReadGuestU32(actor + 1168), (row.floor_flags & 0x8000) ? W(-1.0f) : W(R(4.75 - kSlowdown)));
        } else {
            const V3 across{row.face.y, R(double(kMinusUnit) * row.face.x), 0.0f};
            EXPECT_EQ(normalized.back(), across) << "the last normalisation";
            EXPECT_EQ(Count(0xdfe61), 1u);
            V3 e = Unit(across);
            EXPECT_EQ(Count(0xdfec7), row.turned ? 1u : 0u);
            if (row.turned) e = {R(-double(e.x)), R(-double(e.y)), R(-double(e.z))};
            float scale;
            if (row.path == 0xdff32) {
                EXPECT_EQ(Site(0xdff17).args, (std::vector<uint32_t>{W(0.8f), W(kPushSpeed)}));
                scale = R(double(step) * kSpeed * 0.8f);
            } else {
                EXPECT_EQ(Count(0xdff17), 0u);
                scale = R(double(step) * kSpeed * kPushSpeed);
            }
            EXPECT_EQ(Site(row.path).args[1], W(scale));
            want = {R(double(scale) * e.x), R(double(scale) * e.y), R(double(scale) * e.z)};
            EXPECT_EQ(ReadGuestU32(actor + 1168), W(4.75f));
        }
        EXPECT_EQ(Count(row.path), 1u);
        EXPECT_EQ(Count(0xdfaf8), row.event ? 1u : 0u);
        EXPECT_EQ(Site(0xe0b11).Arg3(1), want);
        // The path check of the new way: the collision extent from the location to B.
        const Call& path = Site(0xdfba8);
        EXPECT_EQ(path.start, kLoc);
        EXPECT_EQ(path.end, (V3{R(double(kLoc.x) + want.x + double(m.dir.x) * 12.25),
                                R(double(kLoc.y) + want.y + double(m.dir.y) * 12.25),
                                R(double(kLoc.z) + want.z + double(m.dir.z) * 12.25)}));
        EXPECT_EQ(path.Arg3(5), kCallExtent);
        EXPECT_EQ(Count(0xdfc4b), 0u);
    }
}

// The time refund of a sub-step without a floor measures the planned way of the
// displacement as the careful stepping left it; a planned way exactly as long as
// C(0x22a038) refunds nothing and leaves no time at all, so the walk-off moves by zero.
TEST_F(FloorSubstepsTest, RefundOfAPlannedWayAtTheZeroLength) {
    Script(0xdfba8, {{0.5f, {0, 0, 1}, 0}});   // the pushed way is blocked: it stays
    const Ledge m = LedgeModel({6.0f, 8.0f, 0}, kDt, kLoc, 12.25f, 44.5f, step_height);
    ASSERT_EQ(m.slice.steps.size(), 1u);
    const float scale = R(double(kMinusUnit) * m.slice.steps[0] * kPushSpeed * kSpeed);
    struct Row {
        const char* name;
        float planned;   // the length of the push
    };
    for (const Row& row : {Row{"at the zero length", kZero}, Row{"a little longer", 2 * kZero}}) {
        SCOPED_TRACE(row.name);
        float nx = R(row.planned / double(scale));
        for (int i = 0; i < 4 && std::fabs(R(double(scale) * nx)) != row.planned; ++i) nx = std::nextafter(nx, 0.0f);
        ASSERT_EQ(std::fabs(R(double(scale) * nx)), row.planned);
        WriteGuestU8(actor + 452, 1);
        WriteWords(actor + 448, {0x8});
        WriteWords(actor + 1104, {0x4000 | 0x10});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xdf9ed, {{0.5f, {nx, 0.0f, 0.25f}, 0}});
        Run({6.0f, 8.0f, 0}, kDt);
        const float planned = R(double(scale) * nx);
        EXPECT_EQ(Site(0xe0b11).Arg3(1), (V3{planned, R(double(scale) * 0.0f), R(double(scale) * 0.0)}));
        EXPECT_EQ(Site(0xe13a5).args[0], W(R(double(planned) * planned)));
        // The move made all of it, as far as the f32 location tells: achieved over planned.
        const double dx = double(R(double(kLoc.x) + planned)) - kLoc.x;
        const float ratio = R(double(Root(R(dx * dx))) / Root(R(double(planned) * planned)));
        const float rem = row.planned == kZero ? 0.0f : R((double(kUnit) - ratio) * m.slice.steps[0]);
        if (row.planned != kZero) EXPECT_NE(rem, 0.0f);
        const V3 w = m.slice.wanted;
        EXPECT_EQ(Site(0xe18d9).Arg3(1), (V3{R(double(w.x) * rem), R(double(w.y) * rem), R(double(w.z) * rem)}));
    }
}

// No face found: the side step, (u.y, C(0x23120c) u.x, C(0x22a038)) times step x speed x
// the push speed limited by C(0x23d29c). Blocked, or with a floor beyond it, it stands;
// open with nothing beyond, the actor takes the opposite side.
TEST_F(FloorSubstepsTest, SideStepAtALedgeWithoutAFace) {
    Script(0xe0e36, {Floor()});
    Script(0xdfba8, {{0.5f, {0, 0, 1}, 0}});
    struct Row {
        const char* name;
        float push_speed;
        Hit side, beyond;
        bool opposite;
    };
    const Hit open{kUnit, {0, 0, 0}, 0}, blocked{0.375f, {0, 0, 1}, 0};
    for (const Row& row : {Row{"side blocked", kPushSpeed, blocked, open, false},
                           Row{"floor beyond the side", kPushSpeed, open, blocked, false},
                           Row{"slow, floor beyond", 0.5f, open, blocked, false},
                           Row{"open with nothing beyond", kPushSpeed, open, open, true}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, 1);
        WriteWords(actor + 448, {0x8});
        WriteWords(actor + 1104, {0x10});
        WriteWords(actor + 1204, {W(row.push_speed)});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xe0138, {row.side});
        Script(0xe01c3, {row.beyond});
        Run({6.0f, 8.0f, 0}, kDt);
        const Ledge m = LedgeModel({6, 8, 0}, kDt, kLoc, 12.25f, 44.5f, step_height);
        const float k2 = kSideLimit <= row.push_speed ? kSideLimit : row.push_speed;
        const float scale = R(double(m.slice.steps[0]) * kSpeed * k2);
        const V3 side{R(double(m.u.y) * scale), R(double(R(double(kMinusUnit) * m.u.x)) * scale),
                      R(double(kZero) * scale)};
        const Call& first = Site(0xe0138);
        EXPECT_EQ(first.start, kLoc);
        EXPECT_EQ(first.end, Add(kLoc, side));
        EXPECT_EQ((std::vector<uint32_t>(first.args.begin() + 4, first.args.begin() + 8)),
                  (std::vector<uint32_t>{6, W(12.25f), W(12.25f), W(44.5f)}));
        std::vector<uint32_t> want = {0xdf9ed, 0xe0138};
        if (row.side.time == kUnit) want.insert(want.end(), {0xe018d, 0xe01c3});
        if (row.opposite) want.insert(want.end(), {0xe01e7, 0xdfb77, 0xdfba8});
        want.push_back(0xe0b11);
        const std::vector<uint32_t> rets = Rets();
        EXPECT_EQ(std::vector<uint32_t>(std::find(rets.begin(), rets.end(), 0xdf9ed), rets.end() - 1), want);
        if (row.side.time == kUnit) {
            const Call& beyond = Site(0xe01c3);
            EXPECT_EQ(beyond.start, Add(kLoc, side));
            EXPECT_EQ(beyond.end, Add(Add(kLoc, side), m.k));
            EXPECT_EQ(beyond.Arg3(5), kCallExtent);
        }
        const V3 moved = row.opposite ? V3{-side.x, -side.y, -side.z} : side;
        EXPECT_EQ(Site(0xe0b11).Arg3(1), moved);
        if (row.opposite) {
            EXPECT_EQ(Site(0xdfba8).end, (V3{R(double(kLoc.x) + moved.x + double(m.dir.x) * 12.25),
                                             R(double(kLoc.y) + moved.y + double(m.dir.y) * 12.25),
                                             R(double(kLoc.z) + moved.z + double(m.dir.z) * 12.25)}));
        }
    }
    // A blocked side step leaves its word set; the no-floor event is still sent once.
    Script(0xe0138, {{0.375f, {0, 0, 1}, 0}});
    Script(0xe0e36, {{kUnit, {0, 0, 0}, 0}});
    probing = 1;
    Run({6.0f, 8.0f, 0}, kDt);
    EXPECT_EQ(Count(0xe12b0), 1u);
    probing = 0;
}

// The way of the new displacement and the floor beyond it, then the stop of an actor that
// must not leave the floor (+1104 bit 0x10 clear) at a ledge: with nothing below the point
// ahead it stops for the call, its displacement straight ahead at the speed when the way
// down from its feet is open too.
TEST_F(FloorSubstepsTest, LedgeStopEndsTheCallsMovement) {
    Script(0xe0e36, {Floor()});
    struct Row {
        const char* name;
        Hit path, path_floor, ahead, ahead_floor, feet;
        uint32_t last;   // the last check made before the move
        bool zeroed, stopped, walks;
        float slowdown;
        float facing_limit = 0.40625f;
    };
    const Hit open{kUnit, {0, 0, 0}, 0}, blocked{0.375f, {0, 0, 1}, 0};
    const Hit facing{0.625f, {-0.6f, -0.8f, 0.0f}, 0}, away{0.625f, {0.6f, 0.8f, 0.0f}, 0};
    const float slowed = R(4.75 - kSlowdown);
    // A floor whose facing, u . N = u.x, is the limit itself: not below it.
    const float u_x = LedgeModel({6, 8, 0}, kDt, kLoc, 12.25f, 44.5f, step_height).u.x;
    const Hit sideways{0.625f, {1.0f, 0.0f, 0.0f}, 0};
    for (const Row& row : {
             Row{"way blocked, ahead blocked", blocked, open, blocked, open, open, 0xdfd9d, false, false, false, slowed},
             Row{"nothing on the way", open, open, blocked, open, open, 0xdfd9d, true, false, false, slowed},
             Row{"way open, a floor beyond", open, blocked, blocked, open, open, 0xdfd9d, false, false, false, slowed},
             Row{"a floor facing back", blocked, open, open, facing, open, 0xdfe28, false, false, false, -1.0f},
             Row{"a floor facing on", blocked, open, open, away, open, 0xdfe28, false, false, false, slowed},
             Row{"a floor facing at the limit", blocked, open, open, sideways, open, 0xdfe28, false, false, false, slowed,
                 u_x},
             Row{"a drop, feet open", blocked, open, open, open, open, 0xe02d0, false, true, true, -1.0f},
             Row{"a drop, feet on ground", blocked, open, open, open, blocked, 0xe02d0, false, true, false, -1.0f}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, 1);
        WriteWords(actor + 448, {0x8});
        WriteWords(actor + 1104, {0x7FEF});   // 0x4000 and every other bit but 0x10 and 0x8000
        WriteWords(actor + 1168, {W(4.75f)});
        WriteWords(actor + 1252, {W(row.facing_limit)});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        WriteWords(actor + 708, {W(0.125f), W(0.375f), W(-0.875f)});
        Script(0xdf9ed, {{0.5f, {0.6f, -0.3f, 0.2f}, 0}});
        Script(0xdfba8, {row.path});
        Script(0xdfc4b, {row.path_floor});
        Script(0xdfd9d, {row.ahead});
        Script(0xdfe28, {row.ahead_floor});
        Script(0xe02d0, {row.feet});
        Run({6.0f, 8.0f, 0}, kDt);
        const Ledge m = LedgeModel({6, 8, 0}, kDt, kLoc, 12.25f, 44.5f, step_height);
        const float scale = R(double(kMinusUnit) * m.slice.steps[0] * kPushSpeed * kSpeed);
        V3 pushed{R(double(scale) * 0.6f), R(double(scale) * -0.3f), R(double(scale) * 0.0)};
        if (row.zeroed) pushed = {0, 0, 0};
        const std::vector<uint32_t> rets = Rets();
        std::vector<uint32_t> want = {0xdfb77, 0xdfba8};
        if (row.path.time == kUnit) want.push_back(0xdfc4b);
        want.insert(want.end(), {0xdfd6c, 0xdfd9d});
        if (row.ahead.time == kUnit) want.insert(want.end(), {0xdfdf2, 0xdfe28});
        if (row.last == 0xe02d0) want.push_back(0xe02d0);
        if (row.walks) want.push_back(0xe035e);
        want.push_back(0xe0b11);
        EXPECT_EQ(std::vector<uint32_t>(std::find(rets.begin(), rets.end(), 0xdfb77), rets.end() - 1), want);
        const Call& ahead = Site(0xdfd9d);
        const V3 b{R(double(kLoc.x) + pushed.x + double(m.dir.x) * 12.25),
                   R(double(kLoc.y) + pushed.y + double(m.dir.y) * 12.25),
                   R(double(kLoc.z) + pushed.z + double(m.dir.z) * 12.25)};
        EXPECT_EQ(ahead.start, kLoc);
        EXPECT_EQ(ahead.end, b);
        if (row.ahead.time == kUnit) {
            EXPECT_EQ(Site(0xdfe28).start, b);
            EXPECT_EQ(Site(0xdfe28).end, Add(b, m.k));
            EXPECT_EQ(Site(0xdfe28).Arg3(5), kCallExtent);
        }
        if (row.path.time == kUnit) {
            EXPECT_EQ((std::vector<uint32_t>(Site(0xdfc4b).args.begin() + 5, Site(0xdfc4b).args.begin() + 8)),
                      (std::vector<uint32_t>{W(m.r2), W(m.r2), W(44.5f)}));
        }
        EXPECT_EQ(ReadGuestU32(actor + 1168), W(row.slowdown));
        V3 moved = pushed;
        if (row.stopped) {
            const Call& feet = Site(0xe02d0);
            EXPECT_EQ(feet.start, kLoc);
            EXPECT_EQ(feet.end, Add(kLoc, m.k));
            const float speed = R(double(kMinusUnit) * m.slice.steps[0] * kSpeed);
            moved = row.walks ? V3{R(double(speed) * m.u.x), R(double(speed) * m.u.y), R(double(speed) * m.u.z)}
                              : V3{0, 0, 0};
            if (row.walks) {
                EXPECT_EQ(Site(0xe035e).args[1], W(speed));
            }
        }
        const std::vector<uint32_t> rest{0, 0, 0}, kept{W(0.125f), W(0.375f), W(-0.875f)};
        EXPECT_EQ(ReadWords(actor + 708, 3), (row.stopped || row.zeroed) ? rest : kept);
        EXPECT_EQ(Site(0xe0b11).Arg3(1), moved);
    }
}


// ---------------------------------------------------------------------------
// The move: wall slide, step-height probes, continuation

// The steep test of the move's hit: strictly between the two normal bounds and blocked.
TEST_F(FloorSubstepsTest, SteepHitsMarkTheActorBlocked) {
    Script(0xe0e36, {Floor()});
    struct Row {
        const char* name;
        Hit move;
        bool steep;
    };
    for (const Row& row : {Row{"inside the band", {0.5f, {0.3f, 0.1f, 0.25f}, 0}, true},
                           Row{"at the low bound", {0.5f, {0.3f, 0.1f, kSteepLow}, 0}, false},
                           Row{"at the high bound", {0.5f, {0.3f, 0.1f, kSteepHigh}, 0}, false},
                           Row{"just inside the high bound", {0.5f, {0.3f, 0.1f, std::nextafter(kSteepHigh, 0.0f)}, 0}, true},
                           Row{"not blocked", {kUnit, {0.3f, 0.1f, 0.25f}, 0}, false}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 1092, {0x4});
        WriteGuestU8(actor + 452, 2);   // no continuation of the blocked move
        Script(0xe0b11, {row.move});
        Run({6.0f, 8.0f, 0}, kDt);
        EXPECT_EQ(ReadGuestU32(actor + 1092), row.steep ? 0x24u : 0x4u);
    }
}

// After a steep hit the next sub-step first probes the way ahead at full size: still steep,
// it slides along the wall (the normal made horizontal); no longer, three probes at step
// height (ahead, then turned either way) look for the wall, the first steep one ending
// them. A displacement nearly zero is not moved at all.
TEST_F(FloorSubstepsTest, BlockedActorProbesBeforeItMoves) {
    Script(0xe0e36, {Floor()});
    struct Row {
        const char* name;
        V3 d;
        Hit ahead, probe1, probe2, probe3;
        std::vector<uint32_t> sites;
        bool still_blocked;
    };
    const Hit open{kUnit, {0, 0, 0}, 0}, steep{0.5f, {0.6f, -0.2f, 0.3f}, 0}, flat{0.5f, {0, 0, 0.9f}, 0};
    for (const Row& row : {
             Row{"still steep: slide", {6, 8, 0}, steep, open, open, open, {0xe0501, 0xe057e, 0xe0abb}, true},
             Row{"short way, still steep", {0.6f, 0.8f, 0}, steep, open, open, open, {0xe0501, 0xe057e, 0xe0abb}, true},
             // size + C(0x23e1a0) is no f32 here: rounded first, the end point moves by a bit.
             Row{"still steep, len between two f32s", {9.75f, 5.375f, 0}, steep, open, open, open,
                 {0xe0501, 0xe057e, 0xe0abb}, true},
             Row{"free ahead, wall at step height", {6, 8, 0}, flat, steep, open, open, {0xe0501, 0xe06fc, 0xe0abb}, true},
             Row{"wall turned one way", {6, 8, 0}, open, open, steep, open,
                 {0xe0501, 0xe06fc, 0xe07a3, 0xe087f, 0xe0abb}, true},
             Row{"wall turned the other way", {6, 8, 0}, open, open, open, steep,
                 {0xe0501, 0xe06fc, 0xe07a3, 0xe087f, 0xe0938, 0xe0a14, 0xe0abb}, true},
             Row{"no wall", {6, 8, 0}, open, open, open, open,
                 {0xe0501, 0xe06fc, 0xe07a3, 0xe087f, 0xe0938, 0xe0a14, 0xe0abb}, false}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 1092, {0x24});
        WriteGuestU8(actor + 452, 2);
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xe0501, {row.ahead});
        Script(0xe06fc, {row.probe1});
        Script(0xe087f, {row.probe2});
        Script(0xe0a14, {row.probe3});
        Script(0xe0abb, {{kUnit, {0, 0, 0}, 0}});
        normalized.clear();
        Run(row.d, kDt);
        const Slice m = Slices(row.d, kDt, 1);
        const V3 delta = m.deltas[0];
        std::vector<uint32_t> want = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe03e2, 0xe0409};
        want.insert(want.end(), row.sites.begin(), row.sites.end());
        want.push_back(0xe0e36);
        EXPECT_EQ(Rets(), want);
        EXPECT_EQ(Site(0xe0409).args[0], W(SquaredLength(delta)));
        const float size = Root(SquaredLength(delta));
        const V3 f{R(delta.x / double(size)), R(delta.y / double(size)), R(delta.z / double(size))};
        double len = double(size) + kReachAdd;   // stored nowhere
        if (!(kProbeFloor < len)) len = kProbeFloor;
        const Call& ahead = Site(0xe0501);
        EXPECT_EQ(ahead.start, kLoc);
        EXPECT_EQ(ahead.end, Add(kLoc, f, len));
        EXPECT_EQ((std::vector<uint32_t>(ahead.args.begin() + 4, ahead.args.begin() + 8)),
                  (std::vector<uint32_t>{6, W(12.25f), W(12.25f), W(44.5f)}));
        V3 moved = delta;
        if (Count(0xe057e)) {
            EXPECT_EQ(normalized.back(), (V3{steep.normal.x, steep.normal.y, 0}));
            const V3 w = Unit({steep.normal.x, steep.normal.y, 0});
            const double t = Dot(delta, w);
            moved = {R(delta.x + w.x * -t), R(delta.y + w.y * -t), R(delta.z + w.z * -t)};
        }
        if (Count(0xe06fc)) {
            const V3 start{kLoc.x, kLoc.y, R(double(kLoc.z) - 44.5 + 18.5 + kReachAdd)};
            EXPECT_EQ(Site(0xe06fc).start, start);
            EXPECT_EQ(Site(0xe06fc).end, Add(start, f, kStepProbe));
            EXPECT_EQ((std::vector<uint32_t>(Site(0xe06fc).args.begin() + 4, Site(0xe06fc).args.begin() + 8)),
                      (std::vector<uint32_t>{6, 0, 0, 0}));
            if (Count(0xe087f)) {
                const V3 turned{R(double(f.x) + f.y), R(double(f.y) + double(kMinusUnit) * f.x), f.z};
                EXPECT_EQ(Site(0xe087f).start, start);
                EXPECT_EQ(Site(0xe087f).end, Add(start, Unit(turned), kStepProbe));
                EXPECT_EQ((std::vector<uint32_t>(Site(0xe087f).args.begin() + 4, Site(0xe087f).args.begin() + 8)),
                          (std::vector<uint32_t>{6, 0, 0, 0}));
            }
            if (Count(0xe0a14)) {
                const V3 turned{R(double(f.x) + double(kMinusUnit) * f.y), R(double(f.y) + f.x), f.z};
                EXPECT_EQ(Site(0xe0a14).start, start);
                EXPECT_EQ(Site(0xe0a14).end, Add(start, Unit(turned), kStepProbe));
                EXPECT_EQ((std::vector<uint32_t>(Site(0xe0a14).args.begin() + 4, Site(0xe0a14).args.begin() + 8)),
                          (std::vector<uint32_t>{6, 0, 0, 0}));
            }
        }
        EXPECT_EQ(Site(0xe0abb).Arg3(1), moved);
        EXPECT_EQ(ReadGuestU32(actor + 1092), row.still_blocked ? 0x24u : 0x4u);
    }
    // Blocked, nothing to move: no probe and no move.
    nearly_zero[0xe03e2] = 1;
    WriteWords(actor + 1092, {0x24});
    Run({6, 8, 0}, kDt);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe03e2, 0xe0e36}));
    nearly_zero.clear();
}

// A blocked move goes on from the hit through movement_step_recursive, with the down
// vector, the move's unit direction and the part not made; in mode 2 it does not.
TEST_F(FloorSubstepsTest, BlockedMoveContinuesFromTheHit) {
    Script(0xe0e36, {Floor()});
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(int(mode));
        WriteGuestU8(actor + 452, mode);
        WriteWords(actor + 1092, {0});
        Script(0xe0b11, {{0.375f, {0, 0, 0.9f}, 0x7d7d0}});
        normalized.clear();
        Run({6.0f, 8.0f, 0}, kDt);
        const V3 delta = Slices({6, 8, 0}, kDt, 1).deltas[0];
        if (mode == 2) {
            EXPECT_EQ(Count(0xe0c34), 0u);
            continue;
        }
        const Call& k = Site(0xe0c34);
        EXPECT_EQ(k.ecx, actor);
        EXPECT_EQ(k.Arg3(0), (V3{0, 0, -1}));
        EXPECT_EQ(normalized.back(), delta);
        EXPECT_EQ(Count(0xe0b98), 1u);
        EXPECT_EQ(k.Arg3(3), Unit(delta));
        const double rest = double(kUnit) - 0.375;
        EXPECT_EQ(k.Arg3(6), (V3{R(delta.x * rest), R(delta.y * rest), R(delta.z * rest)}));
        EXPECT_EQ(k.args[9], Site(0xe0b11).args[7]);   // the move's hit record
    }
}

// ---------------------------------------------------------------------------
// The floor probe

// The full probe: a floor that is the base within the gap needs no move; a lower one, or
// another actor's, is moved onto (the latter becoming the base); a floor nearer than the
// lift gap lifts the actor to it and is judged by the normal it had before the lift.
TEST_F(FloorSubstepsTest, FloorProbeMovesOntoTheFloorAndChangesTheBase) {
    const uint32_t other = AllocData(1100);
    struct Row {
        const char* name;
        float gap;   // the probe's time is gap / probe length
        uint32_t hit_actor, moved_onto;
        bool moved, lifted;
    };
    for (const Row& row : {Row{"on the base within the gap", 2.5f, 0, 0, false, false},
                           Row{"on the base at the gap", kBaseGap, 0, 0, false, false},
                           Row{"on the base, too close", 1.75f, 0, 0, false, true},
                           Row{"on the base at the lift gap", float(kLiftBelow), 0, 0, false, false},
                           Row{"on the base, too far", 3.125f, 0, 0, true, false},
                           Row{"another actor's floor", 2.5f, 1, 1, true, false},
                           Row{"another actor, then the base", 2.5f, 1, 0, true, false}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 536, {base});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        const float time = R(double(row.gap) / probe_length);
        const uint32_t found = row.hit_actor ? other : base;
        Script(0xe0e36, {{time, {0.125f, 0.0625f, 0.8125f}, found}});
        Script(0xe0edb, {{0.875f, {0.0f, 0.25f, 0.75f}, row.moved_onto ? other : base}});
        Script(0xe1026, {{kUnit, {0.5f, 0.5f, 0.1f}, 0}});   // the lift's own hit is not judged
        Run({6.0f, 8.0f, 0}, kDt);
        std::vector<uint32_t> want = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe0b11, 0xe0e36};
        if (row.moved) want.push_back(0xe0edb);
        if (row.moved_onto) want.push_back(0xe0ef6);
        if (row.moved) want.push_back(0xe0f2a);
        if (row.lifted) want.push_back(0xe1026);
        EXPECT_EQ(Rets(), want);
        const float gap = R(double(probe_length) * time);
        if (row.gap == kBaseGap || row.gap == float(kLiftBelow)) ASSERT_EQ(gap, row.gap);
        if (row.moved) {
            EXPECT_EQ(Site(0xe0edb).Arg3(1), (V3{R(double(kZero) * probe_length), R(double(kZero) * probe_length),
                                                  -probe_length}));
            EXPECT_EQ(Site(0xe0f2a).args[0], class2148);
        }
        if (row.moved_onto) {
            EXPECT_EQ(Site(0xe0ef6).args, (std::vector<uint32_t>{other, 1}));
        }
        if (row.lifted) {
            EXPECT_EQ(Site(0xe1026).Arg3(1), (V3{0, 0, R(double(kLiftGap) - gap)}));
        }
        EXPECT_EQ(ReadGuestU32(actor + 536), row.moved_onto ? other : base);
        EXPECT_EQ(Count(0xe1355), 0u);   // the floor stands in every row
    }
}

// A slope whose surroundings do not hold the actor: it slides by the gravity displacement
// of the whole time step made parallel to the slope, also from a zero displacement.
TEST_F(FloorSubstepsTest, SlopeSlideFromAZeroDisplacement) {
    struct Row {
        const char* name;
        float friction;
        V3 normal, gravity;
        bool slides, moves;
    };
    const V3 slope{0.3125f, -0.5f, 0.75f};
    for (const Row& row : {Row{"slides", 0.71875f, slope, {0.375f, -0.625f, -9.75f}, true, true},
                           Row{"slides, friction below a half", 0.28125f, slope, {0.375f, -0.625f, -9.75f}, true, true},
                           Row{"held by friction", 0.8125f, slope, {0.375f, -0.625f, -9.75f}, false, false},
                           Row{"flat floor", 0.28125f, {0, 0, kUnit}, {0.375f, -0.625f, -9.75f}, false, false},
                           Row{"gravity along the normal", 0.71875f, {0.6f, 0, 0.8f}, {-3.0f, 0, -4.0f}, true, false}}) {
        SCOPED_TRACE(row.name);
        WriteWords(zone + 1108, {W(row.friction)});
        WriteWords(zone + 1084, {W(row.gravity.x), W(row.gravity.y), W(row.gravity.z)});
        Script(0xe0d63, {{0.5f, {0, 0, 1}, 0}});
        Script(0xe0e36, {{R(2.5 / probe_length), row.normal, base}});
        nearly_zero[0xdf40e] = 1;
        const float dt = 0.5f;
        Run({0, 0, 0}, dt);
        std::vector<uint32_t> want = {0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe0d63, 0xe0e36};
        if (row.slides) want.insert(want.end(), {0xe10ca, 0xe10ed, 0xe10f7, 0xe10fe});
        if (row.moves) want.push_back(0xe120a);
        if (row.slides) want.insert(want.end(), {0xe120f, 0xe121a});
        EXPECT_EQ(Rets(), want);
        if (!row.slides) continue;
        EXPECT_EQ(Site(0xe10ca).args, (std::vector<uint32_t>{W(0.5f), W(row.friction)}));
        const float k = R(2.0 * (row.friction < 0.5f ? 0.5f : row.friction));
        EXPECT_EQ(Site(0xe10f7).args[1], W(k));
        EXPECT_EQ(Site(0xe10ed).args[1], W(dt));
        EXPECT_EQ(Site(0xe10ed).args[2], zone + 1084);
        EXPECT_EQ(Site(0xe10fe).args[1], W(dt));
        const float kk = R(double(kUnit) / k);
        const V3 g{R(double(dt) * row.gravity.x), R(double(dt) * row.gravity.y), R(double(dt) * row.gravity.z)};
        const V3 q{R(double(g.x) * kk), R(double(g.y) * kk), R(double(g.z) * kk)};
        const V3 sv{R(double(q.x) * dt), R(double(q.y) * dt), R(double(q.z) * dt)};
        const double along = Dot(sv, row.normal);
        const V3 p{R(sv.x + row.normal.x * -along), R(sv.y + row.normal.y * -along), R(sv.z + row.normal.z * -along)};
        if (row.moves) {
            EXPECT_EQ(Site(0xe120a).Arg3(1), p);
        } else {
            EXPECT_LT(Dot(sv, p), kZero);
        }
    }
    nearly_zero.clear();
}

// An Actor2148 (or a subclass) in mode 3 hands the rest of the step to the shared step
// helper: after the step along the floor (its class found by the walk, the class registered
// on first use), after the probe's move onto a floor, or after a slope slide.
TEST_F(FloorSubstepsTest, ModeThreeActor2148HandsOver) {
    WriteWords(parent + 40, {class2148});
    WriteWords(actor + 684, {W(3.25f), W(-1.75f), W(0.625f)});
    struct Row {
        const char* name;
        bool zero, registered, slope;
        uint32_t site;
    };
    for (const Row& row : {Row{"after the step", false, true, false, 0xe0f70},
                           Row{"after the step, class registered here", false, false, false, 0xe0f70},
                           Row{"after the probe's move", true, true, false, 0xe0f70},
                           Row{"after the probe's move, class registered here", true, false, false, 0xe0f70},
                           Row{"after a slide", true, true, true, 0xe1260}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, 3);
        WriteWords(actor + 536, {base});
        WriteWords(kClassGlobal2148, {row.registered ? class2148 : 0u});
        WriteWords(zone + 1108, {W(0.28125f)});
        if (row.zero) nearly_zero[0xdf40e] = 1;
        Script(0xe0d63, {{0.5f, {0, 0, 1}, 0}});
        if (row.slope)
            Script(0xe0e36, {{R(2.5 / probe_length), {0.3125f, -0.5f, 0.75f}, base}});
        else
            Script(0xe0e36, {{R(3.5 / probe_length), {0, 0, 0.875f}, base}});
        Run({6.0f, 8.0f, 0}, kDt);
        const std::vector<uint32_t> rets = Rets();
        EXPECT_EQ(rets.back(), row.site);
        EXPECT_EQ(Count(row.site), 1u);
        // Handed over after the step: no probe of the floor.
        EXPECT_EQ(Count(0xe0e36), row.zero || row.slope ? 1u : 0u);
        if (!row.registered) {
            const uint32_t reg = row.zero ? 0xe0f0c : 0xe0c4a, link = row.zero ? 0xe0f19 : 0xe0c57;
            EXPECT_EQ(Site(reg).args, (std::vector<uint32_t>{0x230498}));
            EXPECT_EQ(Count(link), 1u);
        }
        EXPECT_EQ(ReadGuestU32(kClassGlobal2148), class2148);
        const Call& k = Site(row.site);
        EXPECT_EQ(k.ecx, actor);
        const Slice m = Slices(row.zero ? V3{0, 0, 0} : V3{6, 8, 0}, kDt, 1);
        EXPECT_EQ(k.args, (std::vector<uint32_t>{W(3.25f), W(-1.75f), W(0.625f), W(m.steps[0]), W(row.zero ? 0 : m.remaining), 1}));
        nearly_zero.clear();
    }
    // Mode 1: no hand-over at any of the three places, the sub-step stands: after the step
    // (a floor that needs no move), after the probe's move onto a lower floor (its class test
    // at 0xe0f2a) and after a slide (0xe121a).
    struct Mode1 {
        const char* name;
        Hit floor;
        float friction;
        uint32_t class_test;
    };
    WriteGuestU8(actor + 452, 1);
    Script(0xe0edb, {{0.5f, {0, 0, 0.875f}, base}});
    for (const Mode1& row : {Mode1{"after the step", Floor(), 2.875f, 0},
                             Mode1{"after the probe's move", {R(3.5 / probe_length), {0, 0, 0.875f}, base}, 2.875f, 0xe0f2a},
                             Mode1{"after a slide", {R(2.5 / probe_length), {0.3125f, -0.5f, 0.75f}, base}, 0.28125f, 0xe121a}}) {
        SCOPED_TRACE(row.name);
        WriteWords(zone + 1108, {W(row.friction)});
        Script(0xe0e36, {row.floor});
        Run({6.0f, 8.0f, 0}, kDt);
        if (row.class_test != 0) {
            EXPECT_EQ(Count(row.class_test), 1u);
        }
        EXPECT_EQ(Count(0xe0f70) + Count(0xe1260), 0u);
        EXPECT_EQ(Count(0xe129a), 0u);   // no floorless outcome either
        EXPECT_EQ(Rets().back(), row.class_test == 0 ? 0xe0e36u : row.class_test);
    }
    WriteWords(parent + 40, {0});
}


// ---------------------------------------------------------------------------
// The completion of mode 16

struct Completion {
    bool linked772, upward_flag;
    float level284, t1, t2;
    bool upward;   // the upward check is made
};

class FloorCompletionTest : public FloorSubstepsTest {
protected:
    void SetUp() override {
        FloorSubstepsTest::SetUp();
        linked = AllocData(200);
        record = AllocData(32);
        holder = AllocData(400);
        WriteWords(linked + 168, {record});
        WriteWords(record + 8, {W(7.375f)});
        WriteWords(holder + 320, {0x111, 0x222, 0x333});
        WriteWords(actor + 824, {W(1.5f), W(0.25f), W(-0.375f), W(0.625f), W(2.5f), W(-3.5f), W(4.25f)});
        WriteWords(actor + 1972, {W(6.125f)});
        WriteWords(actor + 1956, {W(-2.0f)});
        nearly_zero[0xdf40e] = 1;
        Script(0xe0d63, {{0.5f, {0, 0, 1}, base}});   // stands on the base: the loop ends at once
    }
    void Prepare(uint8_t mode, uint32_t link160, uint32_t at772, uint32_t at780, uint32_t flags1092) {
        WriteGuestU8(actor + 452, mode);
        WriteWords(actor + 160, {link160});
        WriteWords(actor + 772, {at772});
        WriteWords(actor + 780, {at780});
        WriteWords(actor + 1092, {flags1092});
        WriteWords(actor + 448, {0x1});
        WriteWords(actor + 848, {W(9.25f)});
        WriteWords(actor + 1976, {7, 8, 9});
        WriteWords(actor + 2108, {4, 5, 6});
        frames_in.clear();
    }
    uint32_t linked = 0, record = 0, holder = 0;
};

// With the links of +772 or +780: the location is kept, the ground below measured, a frame
// placed on the linked object (turned twice with +772: by the actor's rotation, then by
// the holder's; once without) and the height derived from it, checked upward when flagged.
TEST_F(FloorCompletionTest, HeightFromTheLinkedFrame) {
    for (const Completion& row : {Completion{true, true, 110.0f, 0.625f, 0.375f, true},
                                  Completion{false, true, 110.0f, 0.625f, 0.375f, true},
                                  Completion{true, false, 110.0f, 0.625f, 0.375f, false},
                                  Completion{true, true, 1.25f, 0.625f, 0.375f, false},
                                  // Q = 7.375 + 40.5 - 1.2507 is no f32: rounded first, +848 moves by a bit.
                                  Completion{true, true, 1.2507f, 0.625f, 0.375f, false}}) {
        SCOPED_TRACE(std::to_string(row.linked772) + std::to_string(row.upward_flag) + std::to_string(row.level284));
        Prepare(16, linked, row.linked772 ? holder : 0u, 0x780780, row.upward_flag ? 0x6 : 0x4);
        at[0xdf237] = [&](GuestContext*) { WriteWords(actor + 1092, {ReadGuestU32(actor + 1092) | 0x200}); };
        WriteWords(actor + 284, {W(row.level284), W(40.5f)});
        WriteWords(actor + 620, {W(kLoc.x), W(kLoc.y), W(kLoc.z)});
        Script(0xe1640, {{row.t1, {0, 0, 1}, 0}});
        Script(0xe1afd, {{row.t2, {0, 0, -1}, 0}});
        Run({0, 0, 0}, 0.125f);
        const float h = 44.5f, r = 12.25f;
        const float reach = R(double(h) * kCompletionReach);
        const Call& below = Site(0xe1640);
        EXPECT_EQ(below.record_before, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3f800000, 0xFFFFFFFF}));
        EXPECT_EQ(below.start, kLoc);
        EXPECT_EQ(below.end, (V3{kLoc.x, kLoc.y, R(double(kLoc.z) - reach)}));
        EXPECT_EQ((std::vector<uint32_t>(below.args.begin() + 4, below.args.begin() + 8)),
                  (std::vector<uint32_t>{6, W(r), W(r), W(0.1f)}));
        EXPECT_EQ(below.try_state, 3u);
        const float gap = R(double(row.t1) * reach - h);
        EXPECT_EQ(axis, (std::vector<uint32_t>{W(R(-(1.5 * 0.25))), W(R(1.5 * -0.375)), W(R(1.5 * 0.625)), 0}));
        EXPECT_EQ(axis_selector, 0u);
        // The frame: the identity less (location + offset), turned, then the axis applied.
        std::vector<float> f(12);
        for (uint32_t i = 0; i < 12; ++i) f[i] = 0.5f + 0.25f * float(i);
        const float offset[3] = {R(double(kLoc.x) + 2.5), R(double(kLoc.y) - 3.5), R(double(kLoc.z) + 9.25)};
        for (int i = 0; i < 3; ++i) f[i] = R(double(f[i]) - offset[i]);
        const size_t turns = row.linked772 ? 2 : 1;
        ASSERT_EQ(frames_in.size(), turns + 1);
        for (size_t n = 0; n <= turns; ++n) {
            for (int i = 0; i < 12; ++i) ASSERT_EQ(frames_in[n][i], W(f[i])) << n << " " << i;
            for (int i = 0; i < 12; ++i) f[i] = n < turns ? f[i] * 1.5f + float(n + 1) : f[i] - 0.75f;
        }
        std::vector<uint32_t> turn_sites;
        for (const Call& k : log)
            if (k.callee == kRotate) turn_sites.push_back(k.ret);
        const std::vector<uint32_t> twice{0xe1745, 0xe176f}, once{0xe1961};
        EXPECT_EQ(turn_sites, row.linked772 ? twice : once);
        EXPECT_EQ(Site(turn_sites[0]).args[0], actor + 632);
        if (row.linked772) {
            EXPECT_EQ(Site(0xe176f).args[0], holder + 320);
        }
        EXPECT_EQ(Count(0xe1982), 1u);
        // Q and the vector to it are stored nowhere: dz takes them unrounded.
        const double q = 7.375 + 40.5 - double(row.level284);
        const double dz = double(f[9]) * (0.0 - f[0]) + double(f[10]) * (0.0 - f[1]) + double(f[11]) * (q - f[2]);
        float value = R(40.5 - dz + kLoc.z - gap - h);
        float time = row.t1;
        const bool upward = value > kZero && row.upward_flag;
        ASSERT_EQ(upward, row.upward);
        EXPECT_EQ(Count(0xe19b2), 0u);   // no assertion while +160 holds
        EXPECT_EQ(Count(0xe1afd), upward ? 1u : 0u);
        if (upward) {
            const Call& up = Site(0xe1afd);
            EXPECT_EQ(up.start, (V3{kLoc.x, kLoc.y, R(double(kLoc.z) + h)}));
            EXPECT_EQ(up.end, (V3{kLoc.x, kLoc.y, R(double(kLoc.z) + value)}));
            EXPECT_EQ((std::vector<uint32_t>(up.args.begin() + 4, up.args.begin() + 8)),
                      (std::vector<uint32_t>{6, W(r), W(r), W(0.1f)}));
            value = R(double(value) * row.t2);
            time = row.t2;
        }
        EXPECT_EQ(ReadGuestU32(actor + 848), W(value));
        EXPECT_EQ(ReadGuestU32(actor + 1956), W(6.125f));
        const float lift = R(double(time) * value);
        EXPECT_EQ(ReadGuestU32(actor + 1972), W(lift));
        EXPECT_EQ(ReadWords(actor + 2108, 3), (std::vector<uint32_t>{0, 0, W(-lift)}));
        EXPECT_EQ(ReadWords(actor + 1976, 3), (std::vector<uint32_t>{W(kLoc.x), W(kLoc.y), W(kLoc.z)}));
        EXPECT_EQ(ReadGuestU32(actor + 448), 0x41u);
        EXPECT_EQ(ReadGuestU32(actor + 1092), row.upward_flag ? 0x6u : 0x4u);
        WriteWords(actor + 1972, {W(6.125f)});
    }
    at.clear();
}

// Nothing is done outside mode 16, without the object at +160, or without both links.
TEST_F(FloorCompletionTest, NothingWithoutTheLinks) {
    struct Row {
        const char* name;
        uint8_t mode;
        uint32_t link160, at772, at780;
    };
    for (const Row& row : {Row{"no links", 16, 1, 0, 0}, Row{"nothing at +160", 16, 0, 1, 1}, Row{"mode 1", 1, 1, 1, 1}}) {
        SCOPED_TRACE(row.name);
        Prepare(row.mode, row.link160 ? linked : 0u, row.at772 ? holder : 0u, row.at780 ? 0x780780u : 0u, 0x6);
        at[0xdf237] = [&](GuestContext*) { WriteWords(actor + 1092, {0x206}); };
        Run({0, 0, 0}, 0.125f);
        EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdf086, 0xdf0d2, 0xdf202, 0xdf237, 0xdf40e, 0xe0d63}));
        EXPECT_EQ(ReadGuestU32(actor + 448), 0x1u);
        EXPECT_EQ(ReadGuestU32(actor + 848), W(9.25f));
        EXPECT_EQ(ReadWords(actor + 1976, 3), (std::vector<uint32_t>{7, 8, 9}));
        EXPECT_EQ(ReadWords(actor + 2108, 3), (std::vector<uint32_t>{4, 5, 6}));
        EXPECT_EQ(ReadGuestU32(actor + 1092), 0x206u);
    }
    at.clear();
}

// The object at +160, required on entry, is asserted again after the frame is placed: a
// callee that clears it gets the assertion, and the routine goes on as the guest does,
// reading its record through address 0.
TEST_F(FloorCompletionTest, ObjectClearedMeanwhileIsAsserted) {
    const uint32_t low_record = AllocData(32);
    WriteWords(low_record + 8, {W(3.0f)});
    const uint32_t saved = ReadGuestU32(168);
    WriteGuestU32(168, low_record);
    Prepare(16, linked, 0, 0x780780, 0x204);
    WriteWords(actor + 284, {W(1.25f), W(40.5f)});
    on_rotate = [&] { WriteWords(actor + 160, {0}); };
    Run({0, 0, 0}, 0.125f);
    on_rotate = nullptr;
    WriteGuestU32(168, saved);
    EXPECT_EQ(Site(0xe19b2).args, (std::vector<uint32_t>{0x250410, 0x25012c, 781}));
    EXPECT_EQ(Rets().back(), 0xe19b2u);
    EXPECT_NE(ReadGuestU32(actor + 848), W(9.25f));
}

// The guard of the completion: its name funclet appends the guard text and then the
// actor's name, both with the name format, and rethrows; it reads the actor from the
// frame the routine built.
TEST_F(FloorCompletionTest, CompletionGuardNamesTheActor) {
    const uint32_t names = AllocData(64), entry = AllocData(64);
    WriteWords(actor + 32, {5});
    WriteWords(names + 20, {entry});
    const uint32_t saved = ReadGuestU32(kNameArray);
    WriteWords(kNameArray, {names});
    Prepare(16, linked, holder, 0, 0x204);
    snapshot_at = 0xe1640;
    Run({0, 0, 0}, 0.125f);
    ASSERT_NE(snap.ebp, 0u);
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0xe1b86, snap.ebp, snap.esp);
    WriteWords(kNameArray, {saved});
    ExpectLines(history, {{0x229994, 0x2503f0}, {0x229994, entry + 12}});
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].return_address, 0xe1b95u);
    EXPECT_EQ(history[1].return_address, 0xe1ba0u);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.throw_info, 0u);
    EXPECT_EQ(t.return_address, 0xe1bacu);
}

// ---------------------------------------------------------------------------
// Guard funclets

TEST_F(FloorSubstepsTest, GuardFuncletsRethrowAndNameTheirGuards) {
    struct Row {
        uint32_t rethrow, unwind, name;
        int32_t catch_slot, throw_slot;
    };
    for (const Row& row : {Row{0xe1bac, 0xe1bc9, 0x2503c0, -0x84, -0x88}, Row{0xe18e5, 0xe1902, 0x250418, -0x8c, -0x90},
                           Row{0xe1b6c, 0xe1b86, 0, -0x14, -0x94}}) {
        SCOPED_TRACE(row.rethrow);
        const uint32_t ebp = kStackTop - 0x400;
        WriteWords(ebp + uint32_t(row.catch_slot), {0x7E47A1});
        GuestThrowReachedHost t = EnterUntilThrow(row.rethrow, ebp, ebp - 0x300);
        EXPECT_EQ(ReadGuestU32(ebp + uint32_t(row.throw_slot)), 0x7E47A1u);
        EXPECT_EQ(t.object, ebp + uint32_t(row.throw_slot));
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, row.unwind);   // the throw returns to the pair's second entry
        if (row.name == 0) continue;
        history.clear();
        t = EnterUntilThrow(row.unwind, ebp, ebp - 0x300);
        ExpectLines(history, {{0x229994, row.name}});
        EXPECT_EQ(history[0].return_address, row.unwind + 0xf);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, row.unwind + 0x1b);
    }
}

// ---------------------------------------------------------------------------
// The entries inside the routine, each entered on a frame the routine built itself: the
// stack and the actor taken at a level call and restored.

class FloorEntriesTest : public FloorSubstepsTest {
protected:
    // Runs the routine once, capturing the state at the call returning to `at`; returns the
    // calls that followed it.
    std::vector<Call> RunAndCapture(uint32_t at, V3 d, float dt) {
        snapshot_at = at;
        snap = {};
        log.clear();
        // Entered by hand: the frames hold 3.75 over the call's own fill, so that a frame word
        // the routine leaves alone reads as that.
        PrepareCall({W(d.x), W(d.y), W(d.z), W(dt)});
        ctx.ecx = actor;
        for (uint32_t a = kStackTop - 0x2000; a < ctx.esp; a += 4) WriteGuestU32(a, W(3.75f));
        LookupGuestFunction(kRoutine)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        snapshot_at = 0;
        return std::vector<Call>(log.begin() + long(snap.log_size), log.end());
    }
    // Enters `entry` with the captured state, the given registers and one x87 value pushed.
    void Enter(uint32_t entry, uint32_t ebp_bias, double st0) {
        Restore();
        ctx.ebp -= ebp_bias;
        ctx.ebx = kSentinelEbx ^ 0xFF;
        ctx.esi = 0x5e5e5e5e;
        ctx.edi = 0xd0d0d0d0;
        top_before = ctx.top;
        guest::FpuPush(&ctx, st0);
        log.clear();
        LookupGuestFunction(entry)(&ctx);
    }
    static void ExpectSameCalls(const std::vector<Call>& got, const std::vector<Call>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].callee, want[i].callee) << i;
            EXPECT_EQ(got[i].ret, want[i].ret) << i;
            EXPECT_EQ(got[i].args, want[i].args) << i;
            EXPECT_EQ(got[i].start, want[i].start) << i;
            EXPECT_EQ(got[i].end, want[i].end) << i;
        }
    }
    // The routine's return: its frame's saved registers, the 16 argument bytes popped.
    void ExpectReturnedToTheCaller() {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
        EXPECT_EQ(ctx.top, top_before);
    }
    uint32_t top_before = 0;
};

// 0xe000e stores ecx and the x87 top as the side step's two values and runs on: with the
// values the routine would have had, exactly its calls; with others, the side step they
// give. 0xe0014 stores only the x87 top: the first value is what the frame holds.
TEST_F(FloorEntriesTest, SideStepEntries) {
    Script(0xe0e36, {Floor()});
    Script(0xe0138, {{0.375f, {0, 0, 1}, 0}});
    WriteGuestU8(actor + 452, 1);
    WriteWords(actor + 448, {0x8});
    const std::vector<Call> tail = RunAndCapture(0xdf9ed, {6, 8, 0}, kDt);
    ASSERT_FALSE(tail.empty());
    ASSERT_EQ(tail[0].ret, 0xe0138u);
    const Ledge m = LedgeModel({6, 8, 0}, kDt, kLoc, 12.25f, 44.5f, step_height);
    const float scale = R(double(m.slice.steps[0]) * kSpeed * kSideLimit);

    ctx.ecx = W(m.u.y);
    ctx.edx = actor;
    Enter(kSideEntry, 0, R(double(kMinusUnit) * m.u.x));
    ExpectSameCalls(log, tail);
    ExpectReturnedToTheCaller();
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.edi, kSentinelEdi);

    struct Row {
        uint32_t entry;
        float first;
    };
    for (const Row& row : {Row{kSideEntry, 2.5f}, Row{kSideEntry2, 3.75f}}) {   // 3.75: the frame's word
        SCOPED_TRACE(row.entry);
        ctx.ecx = W(2.5f);
        ctx.edx = actor;
        Enter(row.entry, 0, -1.75);
        ASSERT_FALSE(log.empty());
        const V3 side{R(double(row.first) * scale), R(-1.75 * scale), R(double(kZero) * scale)};
        EXPECT_EQ(log[0].ret, 0xe0138u);
        EXPECT_EQ(log[0].end, Add(kLoc, side));
        EXPECT_EQ(Site(0xe0b11).Arg3(1), side);
        ExpectReturnedToTheCaller();
    }
    // The speeds are read through edx.
    const uint32_t other = AllocData(1300);
    WriteWords(other + 1204, {W(0.5f)});
    WriteWords(other + 1216, {W(20.0f)});
    ctx.ecx = W(2.5f);
    ctx.edx = other;
    Enter(kSideEntry, 0, -1.75);
    const float other_scale = R(double(m.slice.steps[0]) * 20.0 * 0.5);
    EXPECT_EQ(log[0].end, Add(kLoc, {R(2.5 * other_scale), R(-1.75 * other_scale), R(double(kZero) * other_scale)}));
}

// 0xe1049 decodes four instructions of its own (add eax, [eax]; add cl, bl; inc ebp;
// pushfd) and joins the acceptance's comparison of the x87 top: entered with ebp one
// below the frame, it runs on the frame, judging the value pushed, and its pushed flags
// shift the registers that the epilogue pops.
TEST_F(FloorEntriesTest, AcceptanceEntryDecodesItsOwnInstructions) {
    Script(0xe0e36, {Floor()});
    WriteGuestU8(actor + 452, 1);
    WriteWords(actor + 1104, {0});
    const std::vector<Call> tail = RunAndCapture(0xe0e36, {6, 8, 0}, 0.125f);
    ASSERT_GE(Slices({6, 8, 0}, 0.125f).steps.size(), 3u);
    ASSERT_FALSE(tail.empty());   // the later sub-steps come back to the acceptance
    const uint32_t word = AllocData(16);
    WriteWords(word, {0x01020304});
    for (bool floor : {true, false}) {
        SCOPED_TRACE(floor);
        ctx.eax = word;
        ctx.ecx = 0x123456F0;
        Enter(kAcceptEntry, 1, floor ? Floor().time : kUnit);
        // The flags image pushed: CF from cl + bl (0xF0 + 0x20), the rest from inc ebp.
        const uint32_t before = snap.ebp - 1, after = snap.ebp;
        const uint32_t cf = 1, pf = __builtin_parity(after & 0xFF) ? 0 : 1, af = ((before ^ 1 ^ after) >> 4) & 1,
                       zf = after == 0, sf = after >> 31, of = before == 0x7FFFFFFF;
        const uint32_t image = cf | pf << 2 | af << 4 | zf << 6 | sf << 7 | of << 11 | 0x202;
        if (floor) {
            ExpectSameCalls(log, tail);
        } else {
            ASSERT_EQ(log.size(), 1u);   // nothing under it: put back
            EXPECT_EQ(log[0].ret, 0xe1355u);
        }
        ExpectReturnedToTheCaller();
        EXPECT_EQ(ctx.edi, image);
        EXPECT_EQ(ctx.esi, kSentinelEdi);
        EXPECT_EQ(ctx.ebx, kSentinelEsi);
    }
}

}  // namespace TW_TEST_FILE_ID
