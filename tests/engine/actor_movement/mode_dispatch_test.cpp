// The two movement-step dispatchers and the accelerated-move, object-relative and
// floor-contact mode routines, over a scripted level (its move answers per call site) and
// recording fakes of every callee: the modes 0-255 against fixture tables, the unknown
// target, the post-mode rotation step, the timers, the pending offset and the drop step
// (random steps against the formulas in double with f32 stores), the queue, the cycle
// counter, the entry at the timing jump; the accelerated move's branches and passes; the
// object-relative fall-back, placement and clamp; the floor contact's preparation, sub-steps,
// slides, refunds, probe outcomes and its entry at the first hit event; the guard funclets.
// Every image constant, name index and table entry has a value of its own.
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "support/engine_fakes.h"
#include "movement_test_support.h"
#include "runtime/instructions.h"

namespace TW_TEST_FILE_ID {
using namespace movement_test;

constexpr uint32_t kDispatch = 0xe2420, kBasic = 0xe1bf0, kAccelerated = 0xdcb50, kRelative = 0xded70,
                   kContact = 0xdcfc0, kTimingEntry = 0xe2463, kHitEntry = 0xdd397;

// The image constants and their values here.
constexpr uint32_t kUnitA = 0x22f1d4, kZeroA = 0x22a038, kHalfA = 0x22f334, kMinusUnitA = 0x23120c,
                   kKeepA = 0x23d29c, kStepLimitA = 0x246a64, kTakeA = 0x247548, kProbeLengthA = 0x24bf8c,
                   kFloorNormalA = 0x24cfe8, kSlopeHoldA = 0x250208, kHandOverA = 0x250348;
constexpr uint32_t kThresholdA = 0x23d610, kDropFloorA = 0x2311d0;   // doubles
constexpr float kUnit = 1.06263006f, kZero = 0.00781345647f, kHalf = 0.375045925f, kMinusUnit = -1.12513769f,
                kKeep = 0.687584221f, kStepLimit = 0.0421873816f, kTake = 0.318764329f, kProbeLength = 2.13572812f,
                kFloorNormal = 0.695301294f, kSlopeHold = 0.593812466f, kHandOver = 0.00312493928f;
// The doubles lie between two neighbouring f32 values, off centre: the length's threshold a
// quarter of a step above the lower one, the drop timer's floor three quarters of a step, so
// that either constant rounded to f32 moves its boundary onto an f32 value the rows take.
constexpr float kThresholdBelow = 0.203125104f, kDropFloorBelow = 0.0468752123f;   // 0x3e500007, 0x3d3fffff
constexpr double kThreshold = double(kThresholdBelow) + 0x1p-28, kDropFloor = double(kDropFloorBelow) + 0x3p-30;
constexpr uint32_t kTiming = 0x2c5180, kQueueName = 0x4486ac, kName5F8 = 0x4485f8, kName5F4 = 0x4485f4,
                   kName65C = 0x44865c, kClass1124 = 0x447fa8;
constexpr uint32_t kModeTable = 0xe28b0, kBasicTargets = 0xe1e50, kBasicIndex = 0xe1e78;

// Callees.
constexpr uint32_t kSqrt = 0x134a0, kFind = 0x37290, kNormalize = 0x2e7e0, kNearlyZero = 0x6a0c0,
                   kSetBase = 0x6aae0, kSetMode = 0xd2a30, kHitEvent = 0xd2980, kAdjust = 0xc1f50,
                   kDivide = 0x17c8b0, kGet3428 = 0x500e0, kIsA = 0x11c60, kCast3428 = 0x53b90,
                   kFrameSolve = 0x7cf70, kChainUpdate = 0x6bee0, kRegister1124 = 0x72540, kLink1124 = 0x74740,
                   kRotationUpdate = 0xd0db0, kRotateAtRate = 0xd12e0, kFinish = 0xd3920, kPendingStep = 0xe21c0,
                   kShared = 0xdadc0, kTrack = 0xf0d20, kKeyPose = 0xebe50;
constexpr uint32_t kMove = 140;   // the level's move, named in the log by its slot offset

std::vector<uint32_t> Words(V3 v) { return {W(v.x), W(v.y), W(v.z)}; }

struct Call {
    uint32_t callee, ret, ecx;
    std::vector<uint32_t> args;
    std::vector<uint32_t> record{};   // level moves: the hit record as passed
    uint32_t handler = 0, try_state = 0;
    V3 Arg3(size_t i) const { return {F(args[i]), F(args[i + 1]), F(args[i + 2])}; }
};

// The dispatcher table of the fixture: mode m (1-19) at entry m - 1.
const std::vector<uint32_t> kTable = {0xe2585, 0xe2514, 0xe2534, 0xe2524, 0xe24e6, 0xe2611, 0xe2504,
                                      0xe2544, 0xe2562, 0xe24f6, 0xe2575, 0xe2554, 0xe2605, 0xe2554,
                                      0xe2514, 0xe2585, 0xe24e6, 0xe2611, 0xe2504};
const std::vector<uint32_t> kTargets = {0xe1d62, 0xe1c79, 0xe1caa, 0xe1d7b, 0xe1c69,
                                        0xe1cd7, 0xe1c97, 0xe1d57, 0xe1c89, 0xe1d6f};
const std::vector<uint8_t> kIndex = {4, 1, 0, 9, 2, 5, 7, 6, 8, 3, 1, 0, 4, 2, 5, 9, 6, 7};

class ModeTest : public RecordingFakes<EngineFixture, Call>, public HitScript {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {kUnitA, kUnit}, {kZeroA, kZero}, {kHalfA, kHalf}, {kMinusUnitA, kMinusUnit}, {kKeepA, kKeep},
                 {kStepLimitA, kStepLimit}, {kTakeA, kTake}, {kProbeLengthA, kProbeLength},
                 {kFloorNormalA, kFloorNormal}, {kSlopeHoldA, kSlopeHold}, {kHandOverA, kHandOver}})
            WriteFloat(a, v);
        WriteDouble(kThresholdA, kThreshold);
        WriteDouble(kDropFloorA, kDropFloor);
        WriteWords(kQueueName, {0x6ac1});
        WriteWords(kName5F8, {0x5f81});
        WriteWords(kName5F4, {0x5f41});
        WriteWords(kName65C, {0x65c1});
        for (uint32_t i = 0; i < kTable.size(); ++i) WriteWords(kModeTable + 4 * i, {kTable[i]});
        for (uint32_t i = 0; i < kTargets.size(); ++i) WriteWords(kBasicTargets + 4 * i, {kTargets[i]});
        WriteBytes(kBasicIndex, kIndex.data(), kIndex.size());
        rec1124 = AllocData(1280);
        WriteWords(rec1124 + 40, {0});   // a root class: the chain's walk ends at its parent link
        WriteWords(kClass1124, {rec1124});

        level = AllocData(4500);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        WriteWords(level + 4432, {0x13579bdf});
        WriteWords(level_vtable + kMove, {FakeAt([this](GuestContext* c) {
                       EXPECT_EQ(c->ecx, level);
                       Call k = Record(c, kMove, ReadWords(c->esp + 4, 13));
                       k.record = ReadWords(k.args[7], 11);
                       EXPECT_EQ(k.args[0], actor);
                       EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 4, k.args.begin() + 7)), ReadWords(actor + 632, 3));
                       EXPECT_EQ((std::vector<uint32_t>(k.args.begin() + 8, k.args.end())), std::vector<uint32_t>(5, 0));
                       const Hit h = Answer(k.ret);
                       const double part = double(h.time) / kUnit;
                       for (uint32_t i = 0; i < 3; ++i)
                           WriteGuestU32(actor + 620 + 4 * i, W(R(F(ReadGuestU32(actor + 620 + 4 * i)) + F(k.args[1 + i]) * part)));
                       WriteGuestU32(k.args[7] + 36, W(h.time));
                       for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(k.args[7] + 20 + 4 * i, W((&h.normal.x)[i]));
                       WriteGuestU32(k.args[7] + 4, h.actor);
                       FinishLogging(c, k, 13);
                   })});

        actor = MakeObject(2100);
        WriteWords(actor + 508, {level});
        klass = AllocData(1280);
        WriteWords(klass + 40, {0});   // a root class until a test links it
        WriteWords(actor + 36, {klass});
        WriteWords(Read(actor) + 188, {FakeAt(Recorder(0x188, 2))});
        region = AllocData(1300);
        WriteWords(actor + 616, {region});
        zone = AllocData(1200);
        WriteWords(actor + 540, {zone});
        base = AllocData(64);
        WriteWords(actor + 536, {base});
        WriteWords(actor + 1060, {0});   // the queue's head: none

        Logged(kSqrt, 1, true, [](GuestContext* c, Call& k) {
            guest::FpuPush(c, std::sqrt(double(F(k.args[0]))));
            return 0x5a5au;
        });
        Logged(kFind, 2, false, [](GuestContext*, Call& k) { return 0xF0000000u | k.args[0]; });
        Logged(kNormalize, 1, false, [](GuestContext* c, Call& k) {
            WriteVec(k.args[0], Unit(Vec(c->ecx)));
            return k.args[0];
        });
        Logged(kNearlyZero, 0, false, [](GuestContext* c, Call&) {
            const V3 v = Vec(c->ecx);
            return uint32_t(v.x == 0 && v.y == 0 && v.z == 0);
        });
        Logged(kSetBase, 2, false, [this](GuestContext*, Call& k) {
            WriteWords(actor + 536, {k.args[0]});
            return 0u;
        });
        Logged(kSetMode, 2, false, [this](GuestContext* c, Call& k) {
            if (set_mode_sets) WriteGuestU8(c->ecx + 452, k.args[0]);
            return 0u;
        });
        Logged(kHitEvent, 4);
        Logged(kAdjust, 5);
        Logged(kDivide, 2, false, [](GuestContext* c, Call& k) { return DivideScalar(c, k.args, kUnit); });
        Logged(kGet3428, 0, true, [this](GuestContext*, Call&) { return rec3428; });
        Logged(kIsA, 1, false, [](GuestContext* c, Call& k) {
            if (k.args[0] == 0) return 1u;
            for (uint32_t cls = ReadGuestU32(c->ecx + 36); cls != 0; cls = ReadGuestU32(cls + 40))
                if (cls == k.args[0]) return 1u;
            return 0u;
        });
        Logged(kCast3428, 1, true, [](GuestContext*, Call& k) { return k.args[0]; });
        Logged(kFrameSolve, 1);
        Logged(kChainUpdate, 1);
        Logged(kRegister1124, 1, true, [this](GuestContext*, Call&) { return rec1124; });
        Logged(kLink1124, 0);
        for (auto [a, n] : std::vector<std::pair<uint32_t, int>>{
                 {0xd5c90, 1}, {0xd6ed0, 2}, {kShared, 2}, {0xd46a0, 2}, {0xd5490, 2}, {0xdde40, 2}, {0xd1e40, 2},
                 {0xd09d0, 1}, {0xd2410, 1}, {kTrack, 1}, {kKeyPose, 1}, {kRotationUpdate, 4}, {kRotateAtRate, 1},
                 {kFinish, 3}, {kPendingStep, 1}})
            Logged(a, n);
        for (uint32_t a = kStackTop - 0x800; a < kStackTop; a += 4) WriteGuestU32(a, 0xA5A5A5A5);
    }
    void TearDown() override {
        GuestTimestampOverride = nullptr;
        EngineFixture::TearDown();
    }

    static uint32_t Read(uint32_t a) { return ReadGuestU32(a); }
    // An object with a vtable whose event slot (+16) records its calls under the object's address.
    uint32_t MakeObject(uint32_t size) {
        const uint32_t o = AllocData(size), vtable = AllocData(256);
        WriteWords(o, {vtable});
        WriteWords(vtable + 16, {FakeAt(Recorder(o, 3))});
        return o;
    }
    // The calls of an object's slot: recorded without the guard they run under.
    FakeFunction Recorder(uint32_t id, uint32_t count) {
        return [this, id, count](GuestContext* c) {
            FinishLogging(c, Call{id, ReadGuestU32(c->esp), c->ecx, ReadWords(c->esp + 4, count)}, count);
        };
    }
    // A call with the guard registration it runs under.
    Call Record(GuestContext* c, uint32_t callee, std::vector<uint32_t> args) override {
        Call k{callee, ReadGuestU32(c->esp), c->ecx, std::move(args)};
        const uint32_t registration = ReadGuestU32(kpcr);
        k.handler = ReadGuestU32(registration + 4);
        k.try_state = ReadGuestU32(registration + 8);
        return k;
    }
    Hit Answer(uint32_t ret) { return HitScript::Answer(ret, {kUnit, {0, 0, 0}, 0}); }
    std::vector<uint32_t> Field(uint32_t offset, size_t n = 3) { return ReadWords(actor + offset, n); }

    uint32_t level = 0, actor = 0, klass = 0, region = 0, zone = 0, base = 0, rec1124 = 0, rec3428 = 0;
    bool set_mode_sets = true;
};

// ---------------------------------------------------------------------------
// The dispatchers

class DispatchTest : public ModeTest {
protected:
    void SetUp() override {
        ModeTest::SetUp();
        // Quiet defaults: no rotation step, a short pending offset, no drop, an empty queue.
        WriteGuestU8(actor + 453, 0xC3);   // beside the mode byte
        WriteWords(actor + 392, {0xFBFFFFFF & ~0x10000u});
        WriteWords(actor + 1092, {0xFFFFFFFD});
        WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
        WriteWords(actor + 1028, {0x10000, 0x20000, 0});
        WriteWords(actor + 1040, {0x4444, 0x5555, 0x6666});
        WriteWords(actor + 2000, {W(0.0625f), W(-0.03125f), W(0.015625f)});
        WriteWords(actor + 2016, {0});
        WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
        WriteWords(actor + 648, {W(9.5f), W(-21.25f), W(29.5f)});
        WriteWords(actor + 684, {W(3.25f), W(-1.75f), W(0.625f)});
        WriteWords(actor + 708, {W(0.125f), W(0.375f), W(-0.875f)});
        WriteWords(actor + 1132, {W(5.37518072f)});
        WriteWords(actor + 1168, {W(2.71828174f)});
        // For the routines of this unit that the tables name: the accelerated move's event-only
        // branch, and the object-relative mode's fall-back without a reference.
        WriteGuestU8(actor + 996, 0xF6);
        WriteGuestU8(actor + 548, 0);
        WriteWords(actor + 404, {0});
        set_mode_sets = false;
        // The floor contact: one pass, its probe on the base.
        Script(0xdd5b5, {{0.5f, {0.125f, 0.25f, 0.9375f}, base}});
        // The movers move the actor, and the mode routines change the velocity.
        at[0xe25ad] = at[0xe1cd2] = at[0xe1cff] = [this](GuestContext*) {
            WriteVec(actor + 620, {12.0625f, -19.8125f, 31.1875f});
        };
    }
    float Timer1168(float t) { return R(double(F(0x402df854)) - t); }
};

// The calls each table target makes in the fixture (after the dispatcher's square root).
std::vector<uint32_t> TargetCalls(uint32_t target, uint8_t mode) {
    switch (target) {
        case 0xe24e6: case 0xe1c69: return {0xdcb8e, 0xdcb9c};           // event-only branch
        case 0xe2554: case 0xe1c89: return {0xdef13, 0xdef27, 0xdef31};  // no reference
        case 0xe2585: return {0xe25ad, 0xe25ed};
        case 0xe1caa: return {0xe1cd2, 0xe1d3f};
        case 0xe1cd7: return {0xe1cff, 0xe1d3f};
        case 0xe1d62: return {0xdd03a, 0xdd04d, 0xdd086, 0xdd309, 0xdd372, 0xdd5b5};
        case 0xe2611: case 0xe1d7b: return {};
        default: break;
    }
    const std::map<uint32_t, uint32_t> returns = {
        {0xe24f6, 0xe24ff}, {0xe2504, 0xe250f}, {0xe2514, 0xe251f}, {0xe2524, 0xe252f}, {0xe2534, 0xe253f},
        {0xe2544, 0xe254f}, {0xe2562, 0xe2570}, {0xe2575, 0xe2580}, {0xe2605, 0xe260e}, {0xe1c79, 0xe1c84},
        {0xe1c97, 0xe1ca5}, {0xe1d57, 0xe1d60}, {0xe1d6f, 0xe1d78}};
    (void)mode;
    return {returns.at(target)};
}
// Callee and argument count of the one-call targets.
std::pair<uint32_t, size_t> TargetCallee(uint32_t target) {
    const std::map<uint32_t, std::pair<uint32_t, size_t>> callees = {
        {0xe24f6, {0xd5c90, 1}}, {0xe2504, {0xd6ed0, 2}}, {0xe2514, {kShared, 2}}, {0xe2524, {0xd46a0, 2}},
        {0xe2534, {0xd5490, 2}}, {0xe2544, {0xdde40, 2}}, {0xe2562, {0x188, 2}}, {0xe2575, {0xd1e40, 2}},
        {0xe2605, {0xd09d0, 1}}, {0xe1c79, {kShared, 2}}, {0xe1c97, {0x188, 2}}, {0xe1d57, {0xd2410, 1}},
        {0xe1d6f, {0xd09d0, 1}}};
    auto it = callees.find(target);
    return it == callees.end() ? std::pair<uint32_t, size_t>{0, 0} : it->second;
}

// Every mode byte: the routine the fixture's tables name runs with the time step (and a
// count of 0), modes without an entry run none, and every step ends the same way: the
// timers, the mode at entry in +1392 (zero-extended) and the counter lowered by 34.
TEST_F(DispatchTest, ModesFollowTheTables) {
    const float t = 0.0390318297f;   // one floor-contact pass
    for (bool basic : {false, true}) {
        for (uint32_t m = 0; m < 256; ++m) {
            SCOPED_TRACE((basic ? "basic, mode " : "mode ") + std::to_string(m));
            log.clear();
            WriteGuestU8(actor + 452, m);
            WriteWords(actor + 1392, {0xDEADBEEF});
            WriteWords(actor + 1132, {W(5.37518072f)});
            WriteWords(actor + 1168, {W(2.71828174f)});
            WriteWords(actor + 620, {W(10.5f), W(-20.25f), W(30.75f)});
            WriteWords(actor + 684, {W(3.25f), W(-1.75f), W(0.625f)});
            WriteWords(actor + 708, {W(0.125f), W(0.375f), W(-0.875f)});
            WriteWords(level + 4432, {0x13579bdf});
            CallThiscall(basic ? kBasic : kDispatch, actor, {W(t)});
            uint32_t target = 0;
            if (!basic && m >= 1 && m <= 19) target = kTable[m - 1];
            if (basic && m >= 2 && m <= 19) target = kTargets[kIndex[m - 2]];
            std::vector<uint32_t> want = basic ? std::vector<uint32_t>{} : std::vector<uint32_t>{0xe24ba};
            if (target != 0) {
                const std::vector<uint32_t> calls = TargetCalls(target, uint8_t(m));
                want.insert(want.end(), calls.begin(), calls.end());
            }
            ASSERT_EQ(Rets(), want);
            if (auto [callee, n] = TargetCallee(target); callee != 0) {
                const Call& k = log[basic ? 0 : 1];
                EXPECT_EQ(k.callee, callee);
                EXPECT_EQ(k.ecx, actor);
                EXPECT_EQ(k.args, (n == 1 ? std::vector<uint32_t>{W(t)} : std::vector<uint32_t>{W(t), 0}));
            }
            if (target == 0xe24e6 || target == 0xe1c69) EXPECT_EQ(Site(0xdcb8e).args, (std::vector<uint32_t>{0x5f81, 0}));
            if (target == 0xe2554 || target == 0xe1c89) EXPECT_EQ(Site(0xdef13).args, (std::vector<uint32_t>{2, 0}));
            if (target == 0xe2585 || target == 0xe1caa || target == 0xe1cd7) {
                // The location copied before the mover; the velocity is the way it moved over t.
                const uint32_t mover = target == 0xe2585 ? 0xe25ad : target == 0xe1caa ? 0xe1cd2 : 0xe1cff;
                EXPECT_EQ(Site(mover).callee, target == 0xe1cd7 ? kKeyPose : kTrack);
                EXPECT_EQ(Site(mover).args, (std::vector<uint32_t>{W(t)}));
                EXPECT_EQ(Field(648), Words({10.5f, -20.25f, 30.75f}));
                const uint32_t divide = target == 0xe2585 ? 0xe25ed : 0xe1d3f;
                EXPECT_EQ(Site(divide).args[1], W(t));
                const V3 d{R(12.0625 - 10.5), R(-19.8125 + 20.25), R(31.1875 - 30.75)};
                const float k = R(double(kUnit) / t);
                EXPECT_EQ(Field(684), Words({R(double(d.x) * k), R(double(d.y) * k), R(double(d.z) * k)}));
            }
            EXPECT_EQ(ReadGuestU32(level + 4432), 0x13579bdfu - 34);
            if (basic) {
                EXPECT_EQ(ReadGuestU32(actor + 1392), 0xDEADBEEFu);
                EXPECT_EQ(ReadGuestU32(actor + 1132), W(5.37518072f));
            } else {
                EXPECT_EQ(ReadGuestU32(actor + 1392), m);
                EXPECT_EQ(ReadGuestU32(actor + 1168), W(R(double(2.71828174f) - t)));
                EXPECT_EQ(ReadGuestU32(actor + 1132), W(R(double(5.37518072f) * kKeep + double(t) * kTake)));
            }
        }
    }
}

// The routines of this unit that the tables name get the dispatcher's time step and a count
// of 0: each makes the calls it makes when called so directly.
TEST_F(DispatchTest, RoutinesOfThisUnitGetTheTimeStep) {
    struct Row {
        uint32_t dispatcher;
        uint8_t mode;
        uint32_t routine;
        size_t args;
    };
    WriteGuestU8(actor + 548, 1);   // the accelerated move's move path
    set_mode_sets = true;           // the fall-back ends in mode 2's routine
    const float t = 0.0390318297f;
    for (const Row& row : {Row{kDispatch, 5, kAccelerated, 2}, Row{kDispatch, 12, kRelative, 1},
                           Row{kBasic, 4, kContact, 2}, Row{kBasic, 2, kAccelerated, 2}, Row{kBasic, 10, kRelative, 1}}) {
        SCOPED_TRACE(std::to_string(row.mode));
        std::vector<std::vector<uint32_t>> runs;
        for (bool direct : {true, false}) {
            WriteGuestU8(actor + 452, row.mode);
            WriteVec(actor + 620, {10.5f, -20.25f, 30.75f});
            WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
            WriteVec(actor + 708, {0.125f, 0.375f, -0.875f});
            log.clear();
            if (!direct)
                CallThiscall(row.dispatcher, actor, {W(t)});
            else if (row.args == 1)
                CallThiscall(row.routine, actor, {W(t)});
            else
                CallThiscall(row.routine, actor, {W(t), 0});
            std::vector<uint32_t> words;
            for (const Call& k : log) {
                if (k.ret == 0xe24ba) continue;   // the dispatcher's own
                words.push_back(k.ret);
                for (uint32_t a : k.args)   // frame addresses differ by the dispatcher's frame
                    words.push_back(a >= kStackTop - 0x1000 && a < kStackTop ? 0xF4A3E : a);
            }
            runs.push_back(words);
        }
        EXPECT_GT(runs[0].size(), 4u);
        EXPECT_EQ(runs[1], runs[0]);
    }
}

// A table value that is none of the known targets stops the program, naming the jump.
TEST_F(DispatchTest, UnknownTargetIsFatal) {
    WriteGuestU8(actor + 452, 7);
    WriteWords(kModeTable + 4 * 6, {0xe2612});
    EXPECT_DEATH(CallThiscall(kDispatch, actor, {W(0.125f)}), "jump table at 000E24DF went to unknown target 000E2612");
    WriteWords(kBasicIndex + 4, {0x0e});   // index 14 lies beyond the ten targets
    WriteWords(kBasicTargets + 4 * 14, {0xe1c6a});
    WriteGuestU8(actor + 452, 6);
    EXPECT_DEATH(CallThiscall(kBasic, actor, {W(0.125f)}), "jump table at 000E1C62 went to unknown target 000E1C6A");
}

// The rotation step after the mode routine: for the mode then held, up to 9, when a flag
// bit lets a rotation that differs from the target count, or +1036 is positive; it gets the
// velocity from before the routine. The routine may change the mode; +1392 keeps the old.
TEST_F(DispatchTest, PostModeRotationStep) {
    struct Row {
        const char* name;
        uint8_t mode, mode_after, turn_byte, byte395;
        uint32_t differs;   // xor into the rotation word (index in the high byte)
        uint32_t rate_z;
        bool runs;
    };
    for (const Row& row : {Row{"no flag, rotation differs", 3, 3, 0xFD, 0xFB, 0x00000001, 0, false},
                           Row{"+1092 bit 2, x differs", 3, 3, 0x02, 0, 0x00000001, 0, true},
                           Row{"+395 bit 4, y differs", 3, 3, 0, 0x04, 0x01000001, 0, true},
                           Row{"+395 bit 4, z differs above 16 bits", 3, 3, 0, 0x04, 0x02010000, 0, true},
                           Row{"flag, rotation equal", 3, 3, 0xFF, 0xFF, 0, 0, false},
                           Row{"+1036 positive", 3, 3, 0, 0, 0, 1, true},
                           Row{"+1036 negative", 3, 3, 0x02, 0, 0, 0xFFFFFFFB, false},
                           Row{"+1036 the lowest", 3, 3, 0, 0, 0, 0x80000000, false},
                           Row{"mode 0 runs no routine but the step", 0, 0, 0, 0, 0, 7, true},
                           Row{"mode 9", 9, 9, 0, 0, 0, 1, true},
                           Row{"mode 10", 10, 10, 0x02, 0x04, 0x00000001, 1, false},
                           Row{"the routine leaves mode 9 for 10", 3, 10, 0x02, 0, 0x00000001, 1, false},
                           Row{"the routine enters mode 9 from 10", 10, 9, 0, 0, 0, 1, true}}) {
        SCOPED_TRACE(row.name);
        log.clear();
        // Mode 3 and 10 run recording routines that can change the mode and the velocity.
        WriteWords(kModeTable + 4 * 2, {0xe2534});
        WriteWords(kModeTable + 4 * 9, {0xe24f6});
        WriteGuestU8(actor + 452, row.mode);
        at[0xe253f] = at[0xe24ff] = at[0xe2570] = [&](GuestContext*) {
            WriteGuestU8(actor + 452, row.mode_after);
            WriteVec(actor + 684, {-7.5f, 8.25f, -9.125f});
        };
        WriteGuestU8(actor + 1092, row.turn_byte);
        WriteGuestU8(actor + 1093, 0xFF);
        WriteGuestU8(actor + 395, row.byte395);
        WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
        WriteWords(actor + 1040, {0x1111, 0x2222, 0x3333});
        WriteGuestU32(actor + 1040 + 4 * (row.differs >> 24), 0x1111 * ((row.differs >> 24) + 1) ^ (row.differs & 0xFFFFFF));
        WriteWords(actor + 1028, {0x5, 0x7, row.rate_z});
        WriteWords(actor + 684, {W(3.25f), W(-1.75f), W(0.625f)});
        CallThiscall(kDispatch, actor, {W(0.15625f)});
        EXPECT_EQ(Count(0xe267c), row.runs ? 1u : 0u);
        if (row.runs) {
            EXPECT_EQ(Site(0xe267c).args, (std::vector<uint32_t>{W(0.15625f), W(3.25f), W(-1.75f), W(0.625f)}));
            EXPECT_EQ(Site(0xe267c).ecx, actor);
        }
        EXPECT_EQ(ReadGuestU32(actor + 1392), row.mode);
    }
    at.clear();
}

// The timers, the length test and the drop step on random steps against the formulas: a
// pending offset at least as long as the threshold stops the actor and takes its step; a
// shorter one lets an actor in mode 2 that ended lower drop while +2016 lasts.
TEST_F(DispatchTest, TimersOffsetAndDrop) {
    std::mt19937 rng(2016);
    std::uniform_real_distribution<float> time(0.001f, 0.3f), value(-50.0f, 50.0f), offset(-0.2f, 0.2f),
        timer(0.0f, 0.1f);
    int pending = 0, drops = 0, neither = 0;
    at[0xe27a3] = [this](GuestContext*) {   // the finishing step moves the actor down
        WriteGuestU32(actor + 628, W(R(F(ReadGuestU32(actor + 628)) - 0.5)));
    };
    for (int i = 0; i < 3000; ++i) {
        log.clear();
        const float t = time(rng), a = value(rng), b = value(rng);
        V3 off{offset(rng), offset(rng), offset(rng)};
        float drop_timer = timer(rng), z = value(rng), z_before = i % 3 ? z + std::fabs(value(rng)) * 0.1f : z - 1.0f;
        // Rows: the f32 lengths on either side of the threshold; the drop timer's f32 values on
        // either side of its floor; equal heights; an offset that is not a number; a length
        // whose square root lies above the threshold but whose f32 store does not.
        if (i == 0) off = {std::nextafter(kThresholdBelow, 1.0f), 0, 0};
        if (i == 1) off = {kThresholdBelow, 0, 0};
        if (i == 2) off = {0, 0, 0}, drop_timer = kDropFloorBelow, z_before = z + 3;
        if (i == 3) off = {0, 0, 0}, drop_timer = std::nextafter(kDropFloorBelow, 1.0f), z_before = z + 3;
        if (i == 4) off = {0, 0, 0}, drop_timer = 0.09f, z_before = z;
        if (i == 5) off = {std::nanf(""), 0, 0}, drop_timer = 0.09f, z_before = z + 3;
        if (i == 6) off = {kThresholdBelow, F(0x37b5048d), 0};
        const uint8_t mode = i >= 6 && i % 4 == 3 ? 6 : 2;   // 6 runs no routine, 2 the shared one
        WriteGuestU8(actor + 452, mode);
        WriteWords(actor + 1168, {W(a)});
        WriteWords(actor + 1132, {W(b)});
        WriteVec(actor + 2000, off);
        WriteWords(actor + 2016, {W(drop_timer)});
        WriteVec(actor + 620, {1.5f, 2.5f, z});
        WriteVec(actor + 648, {0.5f, 1.5f, z_before});
        WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
        WriteVec(actor + 696, {4.5f, -5.5f, 6.5f});
        WriteVec(actor + 708, {0.125f, 0.375f, -0.875f});
        WriteVec(actor + 720, {7.5f, -8.5f, 9.5f});
        CallThiscall(kDispatch, actor, {W(t)});
        ASSERT_EQ(Field(696), Words({4.5f, -5.5f, 6.5f})) << i;   // the neighbours stay
        ASSERT_EQ(Field(720), Words({7.5f, -8.5f, 9.5f})) << i;
        ASSERT_EQ(ReadGuestU32(actor + 1168), W(R(double(a) - t))) << i;
        ASSERT_EQ(ReadGuestU32(actor + 1132), W(R(double(b) * kKeep + double(t) * kTake))) << i;
        EXPECT_EQ(Site(0xe24ba).args[0], W(R(Dot(off, off))));
        const float len = R(std::sqrt(double(R(Dot(off, off)))));
        if (i == 1 || i == 6) ASSERT_EQ(len, kThresholdBelow) << i;
        if (i == 6) ASSERT_GT(std::sqrt(double(R(Dot(off, off)))), kThreshold);
        if (len >= kThreshold) {
            ++pending;
            ASSERT_EQ(Count(0xe2716), 1u) << i;
            EXPECT_EQ(Site(0xe2716).args, (std::vector<uint32_t>{W(t)}));
            EXPECT_EQ(Field(684), (std::vector<uint32_t>(3, 0)));
            EXPECT_EQ(Field(708), (std::vector<uint32_t>(3, 0)));
            EXPECT_EQ(Count(0xe27a3), 0u);
        } else if (drop_timer > kDropFloor && z_before > z && mode == 2) {
            ++drops;
            ASSERT_EQ(Count(0xe27a3), 1u) << i;
            EXPECT_EQ(Site(0xe27a3).args, (std::vector<uint32_t>{0, 0, W(R(double(z_before) - z))}));
            EXPECT_EQ(ReadGuestU32(actor + 2016), W(R(double(drop_timer) - t)));
            EXPECT_EQ(Field(684), (std::vector<uint32_t>(3, 0)));
            EXPECT_EQ(Field(648), Field(620));   // copied after the finishing step moved it
            EXPECT_EQ(Field(708), Words({0.125f, 0.375f, -0.875f}));
        } else {
            ++neither;
            ASSERT_EQ(Count(0xe2716) + Count(0xe27a3), 0u) << i;
            EXPECT_EQ(Field(684), Words({3.25f, -1.75f, 0.625f}));
            EXPECT_EQ(ReadGuestU32(actor + 2016), W(drop_timer));
        }
        if (i == 0) EXPECT_EQ(Count(0xe2716), 1u) << "above the threshold";
        if (i == 1 || i == 6) EXPECT_EQ(Count(0xe2716), 0u) << "below the threshold";
        if (i == 2 || i == 4) EXPECT_EQ(Count(0xe2716) + Count(0xe27a3), 0u);
        if (i == 3 || i == 5) EXPECT_EQ(Count(0xe27a3), 1u) << "the drop";
    }
    EXPECT_GT(pending, 300);
    EXPECT_GT(drops, 300);
    EXPECT_GT(neither, 300);
    // Only mode 2 drops, and only the mode after the routine counts.
    for (auto [entry_mode, after, drops_now] : std::vector<std::tuple<uint8_t, uint8_t, bool>>{
             {6, 6, false}, {2, 5, false}, {5, 2, true}}) {
        log.clear();
        WriteWords(kModeTable + 4 * 4, {0xe2534});   // mode 5: a recording routine
        at[0xe253f] = [this, after = after](GuestContext*) { WriteGuestU8(actor + 452, after); };
        at[0xe251f] = at[0xe253f];
        WriteGuestU8(actor + 452, entry_mode);
        WriteVec(actor + 2000, {0, 0, 0});
        WriteWords(actor + 2016, {W(0.09f)});
        WriteVec(actor + 620, {1.5f, 2.5f, 3.0f});
        WriteVec(actor + 648, {0.5f, 1.5f, 4.0f});
        CallThiscall(kDispatch, actor, {W(0.0625f)});
        EXPECT_EQ(Count(0xe27a3), drops_now ? 1u : 0u) << int(entry_mode) << " to " << int(after);
    }
    at.clear();
}

// One queued object is notified per step (the actor as its parameter) and leaves the queue;
// an event handler that empties the queue leaves it empty, and one that puts another object
// at the head has that one leave instead.
TEST_F(DispatchTest, QueuedObjectsOnePerStep) {
    struct Routine {
        uint32_t entry, find, event;
    };
    for (const Routine& r : {Routine{kDispatch, 0xe280e, 0xe281c}, Routine{kBasic, 0xe1dc3, 0xe1dd1}}) {
        SCOPED_TRACE(r.entry == kDispatch ? "dispatch" : "basic");
        WriteGuestU8(actor + 452, 0);
        const uint32_t q1 = MakeObject(1100), q2 = MakeObject(1100), q3 = MakeObject(1100), q4 = MakeObject(1100);
        WriteWords(actor + 1060, {q1});
        WriteWords(q1 + 1060, {q2});
        WriteWords(q2 + 1060, {0});
        uint32_t block_word = 0;
        at[r.event] = [&](GuestContext* c) { block_word = ReadGuestU32(ReadGuestU32(c->esp + 8)); };
        log.clear();
        CallThiscall(r.entry, actor, {W(0.125f)});
        ASSERT_EQ(Count(r.find), 1u);
        EXPECT_EQ(Site(r.find).ecx, q1);
        EXPECT_EQ(Site(r.find).args, (std::vector<uint32_t>{0x6ac1, 0}));
        EXPECT_EQ(Site(r.event).callee, q1);
        EXPECT_EQ(Site(r.event).ecx, q1);
        EXPECT_EQ(Site(r.event).args[0], 0xF0006ac1u);
        EXPECT_EQ(Site(r.event).args[2], 0u);
        EXPECT_EQ(block_word, actor);
        EXPECT_EQ(ReadGuestU32(actor + 1060), q2);
        EXPECT_EQ(ReadGuestU32(q1 + 1060), 0u);
        log.clear();
        CallThiscall(r.entry, actor, {W(0.125f)});
        EXPECT_EQ(Site(r.event).callee, q2);
        EXPECT_EQ(ReadGuestU32(actor + 1060), 0u);
        log.clear();
        CallThiscall(r.entry, actor, {W(0.125f)});
        EXPECT_EQ(Count(r.find), 0u);
        // The handler empties the queue: the notified object keeps its link.
        WriteWords(actor + 1060, {q1});
        WriteWords(q1 + 1060, {q2});
        at[r.event] = [&](GuestContext*) { WriteWords(actor + 1060, {0}); };
        CallThiscall(r.entry, actor, {W(0.125f)});
        EXPECT_EQ(ReadGuestU32(actor + 1060), 0u);
        EXPECT_EQ(ReadGuestU32(q1 + 1060), q2);
        // The handler puts another object at the head: that one leaves.
        WriteWords(actor + 1060, {q1});
        WriteWords(q3 + 1060, {q4});
        at[r.event] = [&](GuestContext*) { WriteWords(actor + 1060, {q3}); };
        CallThiscall(r.entry, actor, {W(0.125f)});
        EXPECT_EQ(ReadGuestU32(actor + 1060), q4);
        EXPECT_EQ(ReadGuestU32(q3 + 1060), 0u);
        EXPECT_EQ(ReadGuestU32(q1 + 1060), q2);
        at.clear();
    }
}

// The basic dispatcher's rotation step: only the low halves of the rate words count.
TEST_F(DispatchTest, BasicRotationAtTheRateTriple) {
    struct Row {
        uint32_t x, y, z;
        bool runs;
    };
    for (const Row& row : {Row{0x10000, 0xFFFF0000, 0x80000000, false}, Row{0, 0, 0, false}, Row{1, 0, 0, true},
                           Row{0x10000, 0x18000, 0, true}, Row{0x30000, 0x20000, 0xFFFF, true}}) {
        log.clear();
        WriteGuestU8(actor + 452, 1);   // mode 1 runs no routine here
        WriteWords(actor + 1028, {row.x, row.y, row.z});
        CallThiscall(kBasic, actor, {W(0.171875f)});
        EXPECT_EQ(Rets(), row.runs ? std::vector<uint32_t>{0xe1da3} : std::vector<uint32_t>{}) << std::hex << row.x;
        if (row.runs) {
            EXPECT_EQ(Site(0xe1da3).args, (std::vector<uint32_t>{W(0.171875f)}));
            EXPECT_EQ(Site(0xe1da3).ecx, actor);
        }
    }
}

// The level's counter: less the first reading at entry, plus the second less 34 at the end,
// each the low word of the time-stamp counter while the timing flag is set, else 0; the
// counter wraps.
uint64_t stamps[2];
int next_stamp = 0;
TEST_F(DispatchTest, CycleCounter) {
    GuestTimestampOverride = [] { return stamps[next_stamp++]; };
    for (uint32_t entry : {kDispatch, kBasic}) {
        WriteGuestU8(actor + 452, 0);
        WriteWords(kTiming, {0});
        WriteWords(level + 4432, {10});
        next_stamp = 0;
        CallThiscall(entry, actor, {W(0.125f)});
        EXPECT_EQ(next_stamp, 0);
        EXPECT_EQ(ReadGuestU32(level + 4432), 10u - 34);
        WriteWords(kTiming, {0x100});
        stamps[0] = 0x00000007fffff000ull;
        stamps[1] = 0x0000000900000123ull;
        next_stamp = 0;
        CallThiscall(entry, actor, {W(0.125f)});
        EXPECT_EQ(next_stamp, 2);
        EXPECT_EQ(ReadGuestU32(level + 4432), 10u - 34 - 0xfffff000u + 0x123u - 34);
    }
    WriteWords(kTiming, {0});
}

// The entry at the jump over the first reading runs the whole step on the routine's frame
// (taken here at the square root's call) with edi = the counter and the flags of the test,
// both as the context holds them (the timing flag itself is set).
TEST_F(DispatchTest, EntryAtTheTimingJump) {
    GuestTimestampOverride = [] { return stamps[next_stamp++]; };
    stamps[0] = 0x1000;
    stamps[1] = 0x2345;
    WriteWords(kTiming, {1});
    std::vector<uint32_t> stack;
    uint32_t esp = 0, ebp = 0, edi = 0;
    at[0xe24ba] = [&](GuestContext* c) {
        if (!stack.empty()) return;
        esp = c->esp + 8;
        ebp = c->ebp;
        edi = c->edi;
        stack = ReadWords(esp, (kStackTop - esp) / 4);
    };
    WriteGuestU8(actor + 452, 12);   // the fall-back: three calls
    WriteWords(actor + 1060, {0});
    const uint32_t chain = ReadGuestU32(kpcr);
    next_stamp = 0;
    log.clear();
    CallThiscall(kDispatch, actor, {W(0.125f)});
    const std::vector<Call> primary = log;
    at.clear();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(edi, level + 4432);
    for (bool flag_clear : {true, false}) {
        SCOPED_TRACE(flag_clear ? "ZF set" : "ZF clear");
        for (size_t i = 0; i < stack.size(); ++i) WriteGuestU32(esp + 4 * uint32_t(i), stack[i]);
        WriteGuestU32(kpcr, ebp - 12);
        // The counter is the word edi names, not the level's own.
        const uint32_t counter = AllocData(4);
        WriteWords(counter, {0x50000});
        WriteWords(level + 4432, {0x13579bdf});
        WriteGuestU8(actor + 452, 12);
        next_stamp = 0;
        log.clear();
        ctx.esp = esp;
        ctx.ebp = ebp;
        ctx.edi = counter;
        ctx.eax = ctx.ecx = ctx.edx = ctx.esi = 0x0BAD0BAD;
        ctx.zf = flag_clear ? 1 : 0;
        LookupGuestFunction(kTimingEntry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(kpcr), chain);
        ASSERT_EQ(log.size(), primary.size());
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].ret, primary[i].ret);
            EXPECT_EQ(log[i].args, primary[i].args);
        }
        // ZF set: only the second reading; clear: both.
        EXPECT_EQ(ReadGuestU32(counter), flag_clear ? 0x50000u + 0x1000 - 34 : 0x50000u - 0x1000 + 0x2345 - 34);
        EXPECT_EQ(ReadGuestU32(level + 4432), 0x13579bdfu);
        EXPECT_EQ(ReadGuestU32(actor + 1392), 12u);
    }
    WriteWords(kTiming, {0});
}

// ---------------------------------------------------------------------------
// The accelerated move

class AcceleratedTest : public ModeTest {
protected:
    void SetUp() override {
        ModeTest::SetUp();
        WriteWords(actor + 448, {0xFFFFFFFF});
        WriteGuestU8(actor + 996, 0xFD);
        WriteGuestU8(actor + 548, 1);
        WriteWords(actor + 392, {0xFFFFFFFE});
        WriteWords(actor + 1012, {0xFFFFFEEF});   // all but 0x10 and 0x100
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9abc});
        WriteWords(actor + 1084, {W(1000.0f)});
        WriteWords(region + 1260, {W(0.843751252f)});
        WriteGuestU8(region + 1288, 0xDF);   // all but the drag bit
        WriteWords(klass + 40, {0});
    }
    void Run(float t, uint32_t count = 0) {
        log.clear();
        CallThiscall(kAccelerated, actor, {W(t), count});
    }
};

// Bit 0x2 of +996 with +548 zero: only the event of 0x4485f8, nothing moved; bit 0x40 of
// +448 is cleared in every case.
TEST_F(AcceleratedTest, EventOnlyBranch) {
    struct Row {
        uint8_t bits996, moves548;
        bool event_only;
    };
    for (const Row& row : {Row{0x02, 0, true}, Row{0xFE, 0, true}, Row{0xFD, 0, false}, Row{0x02, 0x40, false}}) {
        SCOPED_TRACE(int(row.bits996) * 1000 + row.moves548);
        WriteGuestU8(actor + 996, row.bits996);
        WriteGuestU8(actor + 548, row.moves548);
        WriteWords(actor + 448, {0xFFFFFFFF});
        WriteVec(actor + 620, {10.5f, -20.25f, 30.75f});
        WriteVec(actor + 648, {1, 2, 3});
        WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
        WriteWords(actor + 1012, {0xFFFFFFFF});
        Run(0.125f);
        EXPECT_EQ(ReadGuestU32(actor + 448), 0xFFFFFFBFu);
        if (row.event_only) {
            ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xdcb8e, 0xdcb9c}));
            EXPECT_EQ(Site(0xdcb8e).args, (std::vector<uint32_t>{0x5f81, 0}));
            EXPECT_EQ(Site(0xdcb8e).ecx, actor);
            EXPECT_EQ(Site(0xdcb9c).callee, actor);
            EXPECT_EQ(Site(0xdcb9c).args, (std::vector<uint32_t>{0xF0005f81, 0, 0}));
            EXPECT_EQ(Field(648), Words({1, 2, 3}));
            EXPECT_EQ(Field(684), Words({3.25f, -1.75f, 0.625f}));
            EXPECT_EQ(ReadGuestU32(actor + 1012), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(Count(0xdce0a), 1u);
            EXPECT_EQ(ReadGuestU32(actor + 1012), 0xFFFFFEFFu);
        }
    }
}

// One unblocked pass on random input against the formulas: drag, acceleration, the speed
// limit of actor1124, the move by the velocity times the time step, the velocity from the
// way travelled (kept when bit 0x10 or 0x100 of +1012 is set at the end).
TEST_F(AcceleratedTest, UnblockedPassAgainstTheFormulas) {
    std::mt19937 rng(1124);
    std::uniform_real_distribution<float> v(-30.0f, 30.0f), time(0.01f, 0.3f), drag(0.0f, 3.0f), limit(1.0f, 40.0f);
    int limited = 0, dragged = 0, kept = 0;
    const uint32_t sub1124 = AllocData(1280);
    WriteWords(sub1124 + 40, {rec1124});
    for (int i = 0; i < 2000; ++i) {
        const float t = time(rng), k = drag(rng), lim = limit(rng);
        V3 vel{v(rng), v(rng), v(rng)}, acc{v(rng), v(rng), v(rng)};
        const bool has_drag = i % 3 != 0, is1124 = i % 4 != 0, keep = i % 5 == 0;
        const V3 loc{v(rng), v(rng), v(rng)};
        WriteVec(actor + 620, loc);
        WriteVec(actor + 684, vel);
        WriteVec(actor + 708, acc);
        WriteWords(region + 1260, {W(k)});
        WriteGuestU8(region + 1288, has_drag ? 0x20 | (i & 0xDF) : i & 0xDF);
        WriteWords(actor + 36, {is1124 ? sub1124 : klass});
        WriteWords(actor + 1084, {W(lim)});
        WriteWords(actor + 1012, {0xFFFFFEEF});
        if (keep) at[0xdce0a] = [this, i](GuestContext*) { WriteWords(actor + 1012, {i % 2 ? 0x10u : 0x100u}); };
        Run(t);
        at.clear();
        // The model.
        if (has_drag) {
            const double factor = double(kUnit) - double(kTake) * (double(k) * t);
            vel = {R(vel.x * factor), R(vel.y * factor), R(vel.z * factor)};
            ++dragged;
        }
        vel = {R(vel.x + double(acc.x) * t), R(vel.y + double(acc.y) * t), R(vel.z + double(acc.z) * t)};
        if (is1124 && double(lim) * lim < Dot(vel, vel)) {
            const V3 u = Unit(vel);
            vel = {R(double(u.x) * lim), R(double(u.y) * lim), R(double(u.z) * lim)};
            ++limited;
        }
        const V3 d{R(double(vel.x) * t), R(double(vel.y) * t), R(double(vel.z) * t)};
        std::vector<uint32_t> want{0xdce0a};
        if (is1124 && Count(0xdcd88)) want.insert(want.begin(), 0xdcd88);
        ASSERT_EQ(Rets(), want) << i;
        const Call& move = Site(0xdce0a);
        ASSERT_EQ(move.Arg3(1), d) << i;
        const V3 moved{R(loc.x + double(d.x)), R(loc.y + double(d.y)), R(loc.z + double(d.z))};
        ASSERT_EQ(Vec(actor + 620), moved);
        EXPECT_EQ(Vec(actor + 648), loc);
        if (keep) {
            ++kept;
            ASSERT_EQ(Vec(actor + 684), vel) << i;
        } else {
            const double r = double(kUnit) / t;
            ASSERT_EQ(Vec(actor + 684), (V3{R((double(moved.x) - loc.x) * r), R((double(moved.y) - loc.y) * r),
                                            R((double(moved.z) - loc.z) * r)}))
                << i;
        }
        if (i == 0) {
            // The hit record as set up once: next, actor, location, normal, primitive 0, time
            // 1.0, item -1 (the stack below it was garbage).
            std::vector<uint32_t> record(11, 0);
            record[9] = 0x3f800000;
            record[10] = 0xFFFFFFFF;
            EXPECT_EQ(move.record, record);
            EXPECT_EQ(move.handler, 0x1a2750u);
            EXPECT_EQ(move.try_state, 0u);
        }
    }
    EXPECT_GT(limited, 200);
    EXPECT_GT(dragged, 200);
    EXPECT_GT(kept, 200);
    // A speed exactly at the limit is left alone; an actor of another class never has its
    // limit read (a NaN limit would fail the comparison either way, so its class decides).
    WriteWords(actor + 36, {sub1124});
    WriteVec(actor + 684, {12.5f, 0, 0});
    WriteVec(actor + 708, {0, 0, 0});
    WriteGuestU8(region + 1288, 0);
    WriteWords(actor + 1084, {W(12.5f)});
    Run(0.0625f);
    EXPECT_EQ(Count(0xdcd88), 0u);
    WriteWords(actor + 1084, {W(std::nextafter(12.5f, 0.0f))});
    Run(0.0625f);
    EXPECT_EQ(Count(0xdcd88), 1u);
}

// The class is registered and linked on first use, with the game package's name.
TEST_F(AcceleratedTest, Actor1124RegisteredOnFirstUse) {
    WriteWords(kClass1124, {0});
    WriteWords(actor + 36, {klass});
    WriteWords(klass + 40, {rec1124});
    WriteVec(actor + 684, {500.0f, 0, 0});
    WriteWords(actor + 1084, {W(12.5f)});
    Run(0.0625f);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdcd2b, 0xdcd38, 0xdcd88, 0xdce0a}));
    EXPECT_EQ(Site(0xdcd2b).args, (std::vector<uint32_t>{0x230498}));
    EXPECT_EQ(ReadGuestU32(kClass1124), rec1124);
    Run(0.0625f);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdcd88, 0xdce0a}));
}

// No pass when the time step is not above C(0x22a038) or the count is above 7: the velocity
// becomes the zero way over the time step, unless bit 0x10 of +1012 keeps it.
TEST_F(AcceleratedTest, NoPass) {
    struct Row {
        const char* name;
        float t;
        uint32_t count, flags;
        bool passes;
    };
    for (const Row& row : {Row{"at the bound", kZero, 0, 0, false}, Row{"just above", std::nextafter(kZero, 1.0f), 0, 0, true},
                           Row{"count 8", 0.125f, 8, 0, false}, Row{"count 7", 0.125f, 7, 0, true},
                           Row{"count negative", 0.125f, 0xFFFFFFF0, 0, true},
                           Row{"count 8, bit 0x10", 0.125f, 8, 0x10, false},
                           Row{"count 8, bit 0x100 (cleared first)", 0.125f, 8, 0x100, false},
                           Row{"a time step of 0", 0.0f, 0, 0, false}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 1012, {row.flags});
        WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
        WriteVec(actor + 708, {0, 0, 0});
        Run(row.t, row.count);
        EXPECT_EQ(Count(0xdce0a), row.passes ? 1u : 0u);
        // A time step of 0: the zero way times an infinite reciprocal, as the x87 divides.
        if (row.t == 0.0f)
            EXPECT_TRUE(std::isnan(Vec(actor + 684).x) && std::isnan(Vec(actor + 684).z));
        else if (!row.passes)
            EXPECT_EQ(Field(684), row.flags == 0x10 ? Words({3.25f, -1.75f, 0.625f}) : std::vector<uint32_t>(3, 0));
    }
}

// A blocked move sends the hit event with the record's normal and actor, unless bit 0x1 of
// +392 or bit 0x100 of +1012 (set during the move) is set; with bit 0x10 the first two
// blocked passes get (C(0x22f1d4) - hit time) x the pass's time back, a third still sends the
// event; in mode 2 each continues in the shared routine with the time left and the count.
TEST_F(AcceleratedTest, BlockedPasses) {
    const uint32_t other = AllocData(64);
    const Hit h1{0.25f, {0.5f, -0.5f, 0.707f}, other}, h2{0.625f, {0, 1, 0}, 0}, h3{0.125f, {0, 0, 1}, other};
    struct Row {
        const char* name;
        uint32_t flags392;
        bool sets100, continues;
        uint8_t mode;
    };
    for (const Row& row : {Row{"plain", 0xFFFFFFFE, false, false, 5}, Row{"bit 0x1 of +392", 1, false, false, 5},
                           Row{"bit 0x100 during the move", 0, true, false, 5},
                           Row{"continuing, mode 2", 0, false, true, 2}, Row{"continuing, mode 5", 0, false, true, 5}}) {
        SCOPED_TRACE(row.name);
        Script(0xdce0a, {h1, h2, h3, {kUnit, {0, 0, 0}, 0}});
        WriteWords(actor + 392, {row.flags392});
        WriteWords(actor + 1012, {row.continues ? 0x10u : 0u});
        if (row.sets100) at[0xdce0a] = [this](GuestContext*) { WriteWords(actor + 1012, {0x100}); };
        WriteGuestU8(actor + 452, row.mode);
        const V3 acc{0.5f, 1.25f, -2.0f};
        V3 vel{3.25f, -1.75f, 0.625f};
        WriteVec(actor + 684, vel);
        WriteVec(actor + 708, acc);
        const float t = 0.171875f;
        Run(t, 1);
        at.clear();
        const bool events = row.flags392 != 1 && !row.sets100;
        if (!row.continues) {
            EXPECT_EQ(Count(0xdce0a), 1u);
            EXPECT_EQ(Count(0xdce4b), events ? 1u : 0u);
            if (events) {
                EXPECT_EQ(Site(0xdce4b).args, (std::vector<uint32_t>{W(0.5f), W(-0.5f), W(0.707f), other}));
                EXPECT_EQ(Site(0xdce4b).ecx, actor);
            }
            if (row.sets100) EXPECT_EQ(Field(684), Words({R(3.25 + 0.5 * t), R(-1.75 + 1.25 * t), R(0.625 - 2.0 * t)}));
            continue;
        }
        // The model: three passes, the last without time back.
        float rem = t;
        std::vector<float> remaining_after;
        std::vector<V3> moves;
        int count = 1;
        for (const Hit& h : {h1, h2, h3}) {
            vel = {R(vel.x + double(acc.x) * rem), R(vel.y + double(acc.y) * rem), R(vel.z + double(acc.z) * rem)};
            moves.push_back({R(double(vel.x) * t), R(double(vel.y) * t), R(double(vel.z) * t)});
            const float sub = rem;
            rem = remaining_after.size() < 2 ? R((double(kUnit) - h.time) * sub) : 0.0f;
            remaining_after.push_back(rem);
            ++count;
        }
        ASSERT_EQ(Count(0xdce0a), 3u);
        ASSERT_EQ(Count(0xdce4b), 3u);
        for (size_t p = 0; p < 3; ++p) EXPECT_EQ(Site(0xdce0a, p).Arg3(1), moves[p]) << p;
        EXPECT_EQ(Site(0xdce4b, 2).args, (std::vector<uint32_t>{0, 0, W(1.0f), other}));
        EXPECT_EQ(Count(0xdcea7), row.mode == 2 ? 3u : 0u);
        if (row.mode == 2)
            for (uint32_t p = 0; p < 3; ++p)
                EXPECT_EQ(Site(0xdcea7, p).args, (std::vector<uint32_t>{W(remaining_after[p]), p + 2})) << p;
        EXPECT_EQ(Field(684), Words(vel));   // bit 0x10 keeps the velocity
    }
    // A hit time that is not a number is no block: no event, no continuation.
    Script(0xdce0a, {{std::nanf(""), {0.5f, -0.5f, 0.707f}, other}});
    WriteWords(actor + 392, {0});
    WriteWords(actor + 1012, {0x10});
    WriteGuestU8(actor + 452, 2);
    Run(0.171875f, 1);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdce0a}));
}

// ---------------------------------------------------------------------------
// The object-relative mode

class RelativeTest : public ModeTest {
protected:
    void SetUp() override {
        ModeTest::SetUp();
        reference = AllocData(1100);
        WriteWords(reference + 392, {0xFFFFFFFE});   // a live reference: bit 0 (removed) clear
        rec3428 = AllocData(1280);
        WriteWords(rec3428 + 40, {0});
        WriteWords(actor + 448, {0xFFFFFFFF});
        WriteWords(actor + 392, {0});
        WriteVec(actor + 620, {10.5f, -20.25f, 30.75f});
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9abc});
        WriteVec(actor + 648, {1, 2, 3});
        WriteVec(actor + 684, {4, 5, 6});
        // The frame routines put the actor at the reference's place and turn it.
        at[0xdee06] = at[0xdee14] = [this](GuestContext*) {
            WriteVec(actor + 620, placed);
            WriteWords(actor + 632, {0x7777, 0x8888, 0x9999});
        };
    }
    void Run(float t) {
        log.clear();
        CallThiscall(kRelative, actor, {W(t)});
    }
    uint32_t reference = 0;
    V3 placed{11.25f, -19.5f, 29.125f};
};

// Without a reference, or with one marked removed (bit 0 of its +392): mode 2 (set while
// +404 still holds it), +404 cleared, the event of 0x44865c, and mode 2's routine with the
// same time step unless the event's handler left mode 2. Nothing else is written.
TEST_F(RelativeTest, FallBackToModeTwo) {
    struct Row {
        const char* name;
        bool has_reference;
        uint32_t reference_flags;
        bool leaves_mode2;
    };
    for (const Row& row : {Row{"no reference", false, 0, false}, Row{"removed", true, 0xFFFFFFFF, false},
                           Row{"removed, bit 0 only", true, 1, false},
                           Row{"the handler leaves mode 2", true, 1, true}}) {
        SCOPED_TRACE(row.name);
        WriteWords(actor + 404, {row.has_reference ? reference : 0u});
        WriteWords(reference + 392, {row.reference_flags});
        WriteGuestU8(actor + 452, 13);
        WriteWords(actor + 448, {0xFFFFFFFF});
        uint32_t seen404 = 1;
        at[0xdef13] = [&](GuestContext*) { seen404 = ReadGuestU32(actor + 404); };
        if (row.leaves_mode2) at[0xdef31] = [this](GuestContext*) { WriteGuestU8(actor + 452, 4); };
        Run(0.140625f);
        at.erase(0xdef31);
        std::vector<uint32_t> want{0xdef13, 0xdef27, 0xdef31};
        if (!row.leaves_mode2) want.push_back(0xdef46);
        ASSERT_EQ(Rets(), want);
        EXPECT_EQ(seen404, row.has_reference ? reference : 0u);
        EXPECT_EQ(ReadGuestU32(actor + 404), 0u);
        EXPECT_EQ(Site(0xdef13).args, (std::vector<uint32_t>{2, 0}));
        EXPECT_EQ(Site(0xdef27).args, (std::vector<uint32_t>{0x65c1, 0}));
        EXPECT_EQ(Site(0xdef31).args, (std::vector<uint32_t>{0xF00065c1, 0, 0}));
        EXPECT_EQ(Site(0xdef31).callee, actor);
        if (!row.leaves_mode2) EXPECT_EQ(Site(0xdef46).args, (std::vector<uint32_t>{W(0.140625f), 0}));
        EXPECT_EQ(ReadGuestU32(actor + 448), 0xFFFFFFBFu);
        EXPECT_EQ(Field(648), Words({1, 2, 3}));
        EXPECT_EQ(Field(684), Words({4, 5, 6}));
        EXPECT_EQ(Site(0xdef13).handler, 0x1a2790u);
    }
}

// With a reference: mode 13 and 14 each run their frame routine; the previous location is
// the location before it, the velocity the way over the time step (zero for other modes);
// bit 0x100000 of +392 puts the rotation back. Random time steps.
TEST_F(RelativeTest, PlacementByTheReference) {
    WriteWords(actor + 404, {reference});
    WriteWords(reference + 392, {0xFFFFFFFE});
    std::mt19937 rng(1348);
    std::uniform_real_distribution<float> time(0.005f, 0.4f), v(-100.0f, 100.0f);
    for (int i = 0; i < 600; ++i) {
        const uint8_t mode = std::vector<uint8_t>{13, 14, 12, 15, 2}[i % 5];
        const bool restore = i % 2 == 0;
        const float t = time(rng);
        const V3 before{v(rng), v(rng), v(rng)};
        placed = {v(rng), v(rng), v(rng)};
        WriteGuestU8(actor + 452, mode);
        WriteGuestU8(actor + 453, 0xD0);
        WriteWords(actor + 392, {restore ? 0xFFFEFFFFu : 0xFFEEFFFFu});
        WriteVec(actor + 620, before);
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9abc});
        Run(t);
        const uint32_t ret = mode == 13 ? 0xdee06 : mode == 14 ? 0xdee14 : 0;
        ASSERT_EQ(Rets(), ret ? std::vector<uint32_t>{ret} : std::vector<uint32_t>{}) << i;
        if (ret) {
            EXPECT_EQ(Site(ret).callee, mode == 13 ? kFrameSolve : kChainUpdate);
            EXPECT_EQ(Site(ret).args, (std::vector<uint32_t>{reference}));
            EXPECT_EQ(Site(ret).ecx, actor);
        }
        const V3 after = ret ? placed : before;
        EXPECT_EQ(Vec(actor + 648), before);
        const double r = double(kUnit) / t;
        ASSERT_EQ(Vec(actor + 684), (V3{R((double(after.x) - before.x) * r), R((double(after.y) - before.y) * r),
                                        R((double(after.z) - before.z) * r)}))
            << i;
        const bool turned = ret && !restore;
        EXPECT_EQ(Field(632), (turned ? std::vector<uint32_t>{0x7777, 0x8888, 0x9999}
                                      : std::vector<uint32_t>{0x1234, 0x5678, 0x9abc}));
    }
}

// The clamp of +1348 around the middle rotation word of an actor3428 with bit 0x10000 of
// +392: the lower limit first, then the upper, 0 meaning none, in wrapping arithmetic.
TEST_F(RelativeTest, AngleClamp) {
    WriteWords(actor + 404, {reference});
    WriteWords(klass + 40, {rec3428});
    struct Row {
        const char* name;
        uint32_t angle, centre, below, above, want;
    };
    for (const Row& row : {Row{"no limits", 900, 100, 0, 0, 900},
                           Row{"within both", 150, 100, 60, 70, 150},
                           Row{"above the upper", 900, 100, 60, 70, 170},
                           Row{"below the lower", 30, 100, 60, 70, 40},
                           Row{"at the lower", 40, 100, 60, 70, 40},
                           Row{"upper only, far below", 0xFFFF0000, 100, 0, 70, 0xFFFF0000},
                           Row{"lower only, far above", 0x10000, 100, 60, 0, 0x10000},
                           Row{"lower first: both apply, upper wins", 0, 100, 60, 0xFFFFFFB0, 20},
                           Row{"the difference wraps to below 0", 0x7FFFFFF0, 0xFFFFFFE0, 0, 0x100, 0x7FFFFFF0},
                           Row{"negated lower limit wraps", 5, 0, 0x80000000, 0, 5}}) {
        SCOPED_TRACE(row.name);
        WriteGuestU8(actor + 452, 13);
        WriteWords(actor + 392, {0x10000});
        WriteWords(actor + 1348, {row.angle});
        WriteWords(actor + 2964, {row.below, row.above});
        at[0xdee06] = [&](GuestContext*) { WriteWords(actor + 632, {0x7777, row.centre, 0x9999}); };
        Run(0.125f);
        EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdee06, 0xdeea9, 0xdeeb1, 0xdeebb}));
        EXPECT_EQ(Site(0xdeeb1).args, (std::vector<uint32_t>{rec3428}));
        EXPECT_EQ(Site(0xdeeb1).ecx, actor);
        EXPECT_EQ(Site(0xdeebb).args, (std::vector<uint32_t>{actor}));
        EXPECT_EQ(ReadGuestU32(actor + 1348), row.want);
    }
    // The centre is the rotation after the put-back of bit 0x100000.
    WriteWords(actor + 392, {0x110000});
    WriteWords(actor + 632, {0x1234, 1000, 0x9abc});
    WriteWords(actor + 1348, {0});
    WriteWords(actor + 2964, {60, 70});
    at[0xdee06] = [&](GuestContext*) { WriteWords(actor + 632, {0x7777, 5, 0x9999}); };
    Run(0.125f);
    EXPECT_EQ(ReadGuestU32(actor + 1348), 940u);
    // Not an actor3428, or bit 0x10000 clear: untouched.
    WriteWords(klass + 40, {0});
    WriteWords(actor + 392, {0x10000});
    Run(0.125f);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdee06, 0xdeea9, 0xdeeb1}));
    EXPECT_EQ(ReadGuestU32(actor + 1348), 940u);
    WriteWords(klass + 40, {rec3428});
    WriteWords(actor + 392, {0xFFFEFFFF & ~0x100000u});
    Run(0.125f);
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xdee06}));
    EXPECT_EQ(ReadGuestU32(actor + 1348), 940u);
}

// ---------------------------------------------------------------------------
// The floor contact

class ContactTest : public ModeTest {
protected:
    void SetUp() override {
        ModeTest::SetUp();
        WriteVec(zone + 1084, {0.375f, -0.625f, -9.75086975f});   // gravity
        WriteVec(zone + 1096, {0.218752146f, -0.156254053f, 0.0937540382f});   // drift
        WriteWords(zone + 1108, {W(0.812503815f), W(1.40625715f)});           // friction, damping
        WriteVec(actor + 620, {10.5f, -20.25f, 30.75f});
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9abc});
        WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
        WriteVec(actor + 708, {0.125f, 0.375f, -0.875f});
        WriteWords(actor + 1012, {0xFFFFFEEF});
        WriteGuestU8(actor + 452, 5);
        Script(0xdd5b5, {Floor()});
    }
    // A floor under the actor that is its base; its normal's z is beyond C(0x22f1d4), so
    // that no slope slide follows.
    Hit Floor() const { return {0.5f, {0.125f, 0.25f, 1.125f}, base}; }
    void Run(float t, uint32_t count = 0) {
        log.clear();
        CallThiscall(kContact, actor, {W(t), count});
    }
    // The preparation of the velocity and the move velocity W.
    struct Prepared {
        V3 velocity, move;
    };
    Prepared Prepare(V3 v, V3 a, float dt) const {
        const float fr = F(ReadGuestU32(zone + 1108)), damp = F(ReadGuestU32(zone + 1112));
        const V3 uv = Unit(v), ua = Unit(a), drift = Vec(zone + 1096);
        const double speed = std::sqrt(double(R(Dot(v, v))));
        V3 t{R(v.x - (double(uv.x) - ua.x) * speed * dt * fr), R(v.y - (double(uv.y) - ua.y) * speed * dt * fr),
             R(v.z - (double(uv.z) - ua.z) * speed * dt * fr)};
        const double k = double(kUnit) - double(damp) * dt;
        t = {R(t.x * k + double(a.x) * dt), R(t.y * k + double(a.y) * dt), R(t.z * k + double(a.z) * dt)};
        return {t, {R(double(t.x) + drift.x), R(double(t.y) + drift.y), R(double(t.z) + drift.z)}};
    }
    static float SubStep(float rem) {
        if (!(rem > kStepLimit)) return rem;
        const double p = double(rem) * kHalf;
        return p >= kStepLimit ? 0.1f : R(p);
    }
    static V3 Scaled(V3 v, double s) { return {R(v.x * s), R(v.y * s), R(v.z * s)}; }
    // The level fake's move: the location plus the displacement times time / C(0x22f1d4).
    static V3 Moved(V3 loc, V3 d, float time) {
        const double part = double(time) / kUnit;
        return {R(loc.x + d.x * part), R(loc.y + d.y * part), R(loc.z + d.z * part)};
    }
    // One pass whose main move is free and whose probe (hit time pt) finds no floor: the
    // sub-step, the probe and its way back, and the rest of the sub-step returned by the
    // ratio of the horizontal way to the whole sub-step.
    struct NoFloorPass {
        float h, rem;
        V3 d, loc;
    };
    static NoFloorPass ModelNoFloorPass(V3 w, float rem, V3 loc, float pz, float pt) {
        NoFloorPass m{};
        m.h = SubStep(rem);
        m.rem = R(double(rem) - m.h);
        m.d = Scaled(w, m.h);
        const V3 start = loc;
        loc = Moved(Moved(loc, m.d, kUnit), {0, 0, pz}, pt);
        const double back = double(kMinusUnit) * pt;
        m.loc = Moved(loc, {R(back * 0.0), R(back * 0.0), R(back * pz)}, kUnit);
        const double dx = double(m.loc.x) - start.x, dy = double(m.loc.y) - start.y;
        double r = double(R(std::sqrt(double(R(dx * dx + dy * dy))))) / std::sqrt(double(R(Dot(m.d, m.d))));
        if (r >= kUnit) r = kUnit;
        m.rem = R(m.rem + m.h * (double(kUnit) - r));
        return m;
    }
};

// Random steps against the formulas, one pass (count 7 on entry): the turn towards the
// acceleration, the damping and the acceleration, the sub-step of the move velocity, the
// probe along the gravity's sign, and the velocity from the way travelled at the end.
TEST_F(ContactTest, PreparationAndOnePass) {
    std::mt19937 rng(1112);
    std::uniform_real_distribution<float> v(-20.0f, 20.0f), time(0.01f, 0.3f), coefficient(0.0f, 2.0f);
    for (int i = 0; i < 2000; ++i) {
        const V3 vel{v(rng), v(rng), v(rng)}, acc{v(rng), v(rng), v(rng)}, start{v(rng), v(rng), v(rng)};
        const float dt = time(rng), gz = i % 2 ? v(rng) : (i % 4 ? kZero : std::nextafter(kZero, 1.0f));
        WriteWords(zone + 1108, {W(coefficient(rng)), W(coefficient(rng))});
        WriteWords(zone + 1092, {W(gz)});
        WriteVec(actor + 684, vel);
        WriteVec(actor + 708, acc);
        WriteVec(actor + 620, start);
        V3 at_pass{};
        at[0xdd309] = [&](GuestContext*) { at_pass = Vec(actor + 684); };
        Run(dt, 7);
        at.clear();
        const Prepared p = Prepare(vel, acc, dt);
        ASSERT_EQ(Rets(), (std::vector<uint32_t>{0xdd03a, 0xdd04d, 0xdd086, 0xdd309, 0xdd372, 0xdd5b5})) << i;
        EXPECT_EQ(Site(0xdd03a).ecx, actor + 684);
        EXPECT_EQ(Site(0xdd04d).ecx, actor + 708);
        EXPECT_EQ(Site(0xdd086).args[0], W(R(Dot(vel, vel))));
        ASSERT_EQ(at_pass, p.velocity) << i;
        const V3 d = Scaled(p.move, SubStep(dt));
        EXPECT_EQ(Vec(Site(0xdd309).ecx), d);
        ASSERT_EQ(Site(0xdd372).Arg3(1), d) << i;
        const float pz = R(double(kProbeLength) * (gz > kZero ? kUnit : kMinusUnit));
        ASSERT_EQ(Site(0xdd5b5).Arg3(1), (V3{0, 0, pz})) << i;
        EXPECT_EQ(Vec(actor + 648), start);
        const V3 end = Vec(actor + 620);
        const double r = double(kUnit) / dt;
        ASSERT_EQ(Vec(actor + 684), (V3{R((double(end.x) - start.x) * r), R((double(end.y) - start.y) * r),
                                        R((double(end.z) - start.z) * r)}))
            << i;
        if (i == 0) {
            std::vector<uint32_t> record(11, 0);
            record[9] = 0x3f800000;
            record[10] = 0xFFFFFFFF;
            EXPECT_EQ(Site(0xdd372).record, record);
            EXPECT_EQ(Site(0xdd372).handler, 0x1a2760u);
            EXPECT_EQ(ReadGuestU32(actor + 1012), 0xFFFFFEEFu);
        }
    }
}

// The sub-step: the whole remaining time up to C(0x246a64), else that time x C(0x22f334), or
// 0.1 when the product reaches C(0x246a64); no pass at all at or below C(0x22a038) or with a
// count above 7, when the velocity ends as the zero way.
TEST_F(ContactTest, SubStepSizes) {
    const float pivot = R(double(kStepLimit) / kHalf);   // where the product meets the limit
    struct Row {
        const char* name;
        float dt;
        uint32_t count;
        bool passes;
    };
    for (const Row& row : {Row{"at the limit", kStepLimit, 7, true}, Row{"above it", std::nextafter(kStepLimit, 1.0f), 7, true},
                           Row{"a product below the limit", R(pivot * 0.875), 7, true},
                           Row{"a product at or above it", R(pivot * 1.5), 7, true},
                           Row{"at the lower bound", kZero, 0, false}, Row{"count 8", 0.125f, 8, false},
                           Row{"count negative", 0.0390625f, 0xFFFFFFF0, true},
                           Row{"a time step of 0", 0.0f, 0, false}}) {
        SCOPED_TRACE(row.name);
        WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
        WriteVec(actor + 708, {0.125f, 0.375f, -0.875f});
        Run(row.dt, row.count);
        ASSERT_EQ(Count(0xdd372), row.passes ? 1u : 0u);
        if (row.passes) {
            const Prepared p = Prepare({3.25f, -1.75f, 0.625f}, {0.125f, 0.375f, -0.875f}, row.dt);
            EXPECT_EQ(Site(0xdd372).Arg3(1), Scaled(p.move, SubStep(row.dt)));
        } else if (row.dt == 0.0f) {
            EXPECT_TRUE(std::isnan(Vec(actor + 684).y));   // the zero way times 1/0
        } else {
            EXPECT_EQ(Field(684), (std::vector<uint32_t>(3, 0)));
        }
    }
    // The product exactly at the limit takes 0.1 (with image values whose product can meet it).
    WriteFloat(kHalfA, 0.375f);
    WriteFloat(kStepLimitA, 0.046875f);
    WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
    WriteVec(actor + 708, {0.125f, 0.375f, -0.875f});
    Run(0.125f, 7);
    const float dt = 0.125f;
    const V3 w = Prepare({3.25f, -1.75f, 0.625f}, {0.125f, 0.375f, -0.875f}, dt).move;
    EXPECT_EQ(Site(0xdd372).Arg3(1), Scaled(w, 0.1f));
    WriteFloat(kHalfA, kHalf);
    WriteFloat(kStepLimitA, kStepLimit);
    EXPECT_EQ(SubStep(R(pivot * 1.5)), 0.1f);
    EXPECT_NE(SubStep(R(pivot * 0.875)), 0.1f);
    EXPECT_EQ(W(0.1f), 0x3dcccccdu);
}

// A blocked sub-step: the hit event, then the slide along the normal by the part not made
// (only when it does not turn against the sub-step); a blocked slide sends a second event
// and is adjusted towards the move direction before it is made; with bit 0x10 of +1012 the
// lost time is given back instead. A nearly zero sub-step makes no move and no event.
TEST_F(ContactTest, BlockedSubStepSlides) {
    const uint32_t wall = AllocData(64), wall2 = AllocData(64);
    const Hit first{0.375f, {0.6f, -0.8f, 0.0f}, wall}, second{0.25f, {0.0f, 0.6f, 0.8f}, wall2};
    struct Row {
        const char* name;
        std::vector<Hit> moves;
        uint32_t flags;
        std::vector<uint32_t> rets;
        V3 velocity;
    };
    const V3 v{32.5f, -17.5f, 6.25f};
    const std::vector<uint32_t> head{0xdd03a, 0xdd04d, 0xdd086, 0xdd309, 0xdd372, 0xdd39c};
    auto with = [&](std::vector<uint32_t> tail) {
        std::vector<uint32_t> r = head;
        r.insert(r.end(), tail.begin(), tail.end());
        return r;
    };
    for (const Row& row : {Row{"slide made", {first, {kUnit, {0, 0, 0}, 0}}, 0, with({0xdd4a5, 0xdd5b5}), v},
                           Row{"slide blocked", {first, second}, 0,
                               with({0xdd4a5, 0xdd4e0, 0xdd4f0, 0xdd50e, 0xdd560, 0xdd5b5}), v},
                           Row{"slide against the sub-step", {{0.375f, {1.2f, -1.6f, 0.0f}, wall}}, 0,
                               with({0xdd5b5}), v},
                           Row{"time given back", {first}, 0x10, with({0xdd5b5}), v},
                           Row{"nearly zero", {first}, 0, {0xdd03a, 0xdd04d, 0xdd086, 0xdd309, 0xdd5b5}, {0, 0, 0}},
                           Row{"a hit time that is not a number", {{std::nanf(""), first.normal, wall}}, 0,
                               {0xdd03a, 0xdd04d, 0xdd086, 0xdd309, 0xdd372, 0xdd5b5}, v}}) {
        SCOPED_TRACE(row.name);
        Script(0xdd372, {row.moves[0]});
        if (row.moves.size() > 1) Script(0xdd4a5, {row.moves[1]});
        Script(0xdd560, {{0.75f, {0, 0, 1}, 0}});
        WriteWords(actor + 1012, {row.flags});
        WriteVec(actor + 684, row.velocity);
        WriteVec(actor + 708, {0, 0, 0});
        if (row.velocity == V3{0, 0, 0}) WriteVec(zone + 1096, {0, 0, 0});
        std::vector<uint32_t> adjust_in;
        at[0xdd50e] = [&](GuestContext* c) {   // reads its vectors, then halves the displacement
            const uint32_t* a = reinterpret_cast<const uint32_t*>(GuestPtr(c->esp + 4));
            for (int k = 0; k < 4; ++k) {
                const std::vector<uint32_t> w = ReadWords(a[k], 3);
                adjust_in.insert(adjust_in.end(), w.begin(), w.end());
            }
            adjust_in.push_back(a[4]);
            WriteVec(a[1], Scaled(Vec(a[1]), 0.5));
        };
        Run(0.0390625f, 7);
        at.clear();
        ASSERT_EQ(Rets(), row.rets);
        if (row.name == std::string("nearly zero")) {
            WriteVec(zone + 1096, {0.218752146f, -0.156254053f, 0.0937540382f});
            continue;
        }
        if (Count(0xdd39c) == 0) continue;
        EXPECT_EQ(Site(0xdd39c).args, (std::vector<uint32_t>{W(row.moves[0].normal.x), W(row.moves[0].normal.y), 0, wall}));
        EXPECT_EQ(Site(0xdd39c).ecx, actor);
        const Prepared p = Prepare(row.velocity, {0, 0, 0}, 0.0390625f);
        const V3 d = Scaled(p.move, SubStep(0.0390625f));
        const V3 n = row.moves[0].normal;
        const double along = double(kUnit) - row.moves[0].time, nd = Dot(n, d);
        const V3 slide{R(along * (d.x - n.x * nd)), R(along * (d.y - n.y * nd)), R(along * (d.z - n.z * nd))};
        if (Count(0xdd4a5)) EXPECT_EQ(Site(0xdd4a5).Arg3(1), slide);
        if (Count(0xdd50e)) {
            EXPECT_EQ(Site(0xdd4e0).args, (std::vector<uint32_t>{0, W(0.6f), W(0.8f), wall2}));
            std::vector<uint32_t> want = Words(Unit(p.move));
            for (const V3& w : {slide, second.normal, first.normal}) {
                const std::vector<uint32_t> x = Words(w);
                want.insert(want.end(), x.begin(), x.end());
            }
            want.push_back(W(0.25f));
            EXPECT_EQ(adjust_in, want);
            EXPECT_EQ(Site(0xdd50e).ecx, actor);
            EXPECT_EQ(Site(0xdd560).Arg3(1), Scaled(slide, 0.5));
        }
    }
}

// The hand-over when no floor is found reports the remaining time; with bit 0x10 only the
// first two blocked sub-steps refund (C(0x22f1d4) - hit time) x h, later ones still send the
// event; the ratio of the way travelled returns the rest of a sub-step.
TEST_F(ContactTest, RefundsTwiceThenHandOver) {
    WriteWords(actor + 1012, {0x10});
    WriteGuestU8(actor + 452, 2);
    const std::vector<float> times{0.25f, 0.5f, 0.75f};
    Script(0xdd372, {{times[0], {1, 0, 0}, 0}, {times[1], {1, 0, 0}, 0}, {times[2], {1, 0, 0}, 0}, {kUnit, {0, 0, 0}, 0}});
    Script(0xdd5b5, {Floor(), Floor(), Floor(), {kUnit, {0, 0, 1}, 0}});
    const V3 vel{3.25f, -1.75f, 0.625f}, acc{0.125f, 0.375f, -0.875f}, start{10.5f, -20.25f, 30.75f};
    const float dt = 0.3125f;
    Run(dt);
    // The model: four passes, the location moved by each move's part.
    const Prepared p = Prepare(vel, acc, dt);
    const float pz = R(double(kProbeLength) * kMinusUnit);
    float rem = dt;
    V3 loc = start;
    auto move = [&](V3 d, float time) {
        const double part = double(time) / kUnit;
        loc = {R(loc.x + d.x * part), R(loc.y + d.y * part), R(loc.z + d.z * part)};
    };
    V3 d{}, pass_start{};
    float h = 0;
    for (int pass = 0; pass < 4; ++pass) {
        h = SubStep(rem);
        rem = R(double(rem) - h);
        d = Scaled(p.move, h);
        pass_start = loc;
        ASSERT_EQ(Site(0xdd372, pass).Arg3(1), d) << pass;
        move(d, pass < 3 ? times[pass] : kUnit);
        if (pass < 2) rem = R(rem + (double(kUnit) - times[pass]) * h);
        move({0, 0, pz}, pass < 3 ? 0.5f : kUnit);
    }
    EXPECT_EQ(Count(0xdd39c), 3u);
    // The fourth probe found nothing: back by C(0x23120c) x pt along the probe.
    const double back = double(kMinusUnit) * kUnit;
    ASSERT_EQ(Site(0xdd870).Arg3(1), (V3{R(back * 0.0), R(back * 0.0), R(back * pz)}));
    EXPECT_EQ(Site(0xdd870).args[1], 0x80000000u);   // -0: the factor is negative
    move({R(back * 0.0), R(back * 0.0), R(back * pz)}, kUnit);
    const double dx = double(loc.x) - pass_start.x, dy = double(loc.y) - pass_start.y;
    EXPECT_EQ(Site(0xdd8c0).args[0], W(R(dx * dx + dy * dy)));
    EXPECT_EQ(Site(0xdd8f0).args[0], W(R(Dot(d, d))));
    double r = double(R(std::sqrt(double(R(dx * dx + dy * dy))))) / std::sqrt(double(R(Dot(d, d))));
    if (r >= kUnit) r = kUnit;
    rem = R(rem + h * (double(kUnit) - r));
    EXPECT_EQ(Site(0xdd950).args, (std::vector<uint32_t>{0x5f41, 0}));
    EXPECT_EQ(Site(0xdd95e).callee, actor);
    EXPECT_EQ(Count(0xdd975), 0u);   // already mode 2
    ASSERT_EQ(Count(0xdda60), 1u);
    EXPECT_EQ(Site(0xdda60).args, (std::vector<uint32_t>{W(rem), 4}));
    const double q = double(kUnit) / (double(dt) - rem);
    EXPECT_EQ(Field(684), (std::vector<uint32_t>{W(R((double(loc.x) - start.x) * q)), W(R((double(loc.y) - start.y) * q)), 0}));
}

// No floor: in mode 7 the mode becomes 2 after the event; in mode 2 the velocity is the way
// over the time used (kept with bit 0x100), its z 0, and the shared routine continues when
// more than C(0x250348) is left; the velocity is not recomputed after that. In other modes
// the actor walks on by W x the remaining time, which it keeps, up to the pass limit. A
// probe time of exactly C(0x22f1d4) is no floor whatever the normal; a floor normal below
// C(0x24cfe8) neither.
TEST_F(ContactTest, NoFloor) {
    WriteWords(zone + 1108, {W(0.90625f)});   // friction enough to hold the steep probe's slope
    struct Row {
        const char* name;
        uint8_t mode;
        Hit probe;
        uint32_t flags, count;
        float dt;
        bool event_makes_mode2 = false;
    };
    const Hit none{kUnit, {0, 0, 1.125f}, base}, steep{0.5f, {0, 0, std::nextafter(kFloorNormal, 0.0f)}, base};
    int shared_runs = 0, shared_skips = 0, ends_by_limit = 0;
    for (const Row& row : {Row{"mode 7", 7, none, 0, 0, 0.3125f}, Row{"mode 2", 2, none, 0, 0, 0.3125f},
                           Row{"mode 2, too steep", 2, steep, 0, 2, 0.3125f},
                           Row{"mode 2, bit 0x100", 2, none, 0x100, 0, 0.3125f},
                           Row{"mode 2, little time left", 2, none, 0, 0, 0.0234375f},
                           Row{"mode 5 walks on", 5, none, 0, 0, 0.3125f}, Row{"mode 16 walks on", 16, none, 0, 0, 0.3125f},
                           Row{"mode 5, too steep, from count 6", 5, steep, 0, 6, 0.3125f},
                           Row{"the event makes mode 2", 5, none, 0, 0, 0.3125f, true}}) {
        SCOPED_TRACE(row.name);
        Script(0xdd5b5, {row.probe});
        WriteGuestU8(actor + 452, row.mode);
        WriteWords(actor + 1012, {row.flags});
        const V3 vel{3.25f, -1.75f, 0.625f}, acc{0.125f, 0.375f, -0.875f}, start{10.5f, -20.25f, 30.75f};
        WriteVec(actor + 684, vel);
        WriteVec(actor + 708, acc);
        WriteVec(actor + 620, start);
        if (row.event_makes_mode2) at[0xdd95e] = [this](GuestContext*) { WriteGuestU8(actor + 452, 2); };
        // Bit 0x100 is cleared at the start: the event's handler sets it.
        if (row.flags == 0x100) at[0xdd95e] = [this](GuestContext*) { WriteWords(actor + 1012, {0x100}); };
        Run(row.dt, row.count);
        at.clear();
        const Prepared p = Prepare(vel, acc, row.dt);
        const float pz = R(double(kProbeLength) * kMinusUnit);
        const NoFloorPass m = ModelNoFloorPass(p.move, row.dt, start, pz, row.probe.time);
        EXPECT_EQ(Site(0xdd870).Arg3(1), (V3{R(double(kMinusUnit) * row.probe.time * 0.0),
                                             R(double(kMinusUnit) * row.probe.time * 0.0),
                                             R(double(kMinusUnit) * row.probe.time * pz)}));
        EXPECT_EQ(Count(0xdd80f) + Count(0xdd7a0), 0u);
        EXPECT_EQ(Count(0xdd975), row.mode == 7 ? 1u : 0u);
        if (row.mode == 7) EXPECT_EQ(Site(0xdd975).args, (std::vector<uint32_t>{2, 0}));
        EXPECT_EQ(Site(0xdd950).args, (std::vector<uint32_t>{0x5f41, 0}));
        EXPECT_EQ(Site(0xdd95e).args, (std::vector<uint32_t>{0xF0005f41, 0, 0}));
        if (row.mode == 7 || row.mode == 2 || row.event_makes_mode2) {
            EXPECT_EQ(Count(0xdd5b5), 1u);
            EXPECT_EQ(Count(0xddae1), 0u);
            EXPECT_EQ(Vec(actor + 620), m.loc);
            const bool shared = m.rem > kHandOver;
            (shared ? shared_runs : shared_skips)++;
            ASSERT_EQ(Count(0xdda60), shared ? 1u : 0u);
            if (shared) EXPECT_EQ(Site(0xdda60).args, (std::vector<uint32_t>{W(m.rem), row.count + 1}));
            V3 want = p.velocity;
            if (row.flags != 0x100) {
                const double q = double(kUnit) / (double(row.dt) - m.rem);
                want = {R((double(m.loc.x) - start.x) * q), R((double(m.loc.y) - start.y) * q), 0};
            }
            want.z = 0;
            EXPECT_EQ(Vec(actor + 684), want);
        } else {
            // Walking on: every pass probes, finds nothing and walks, keeping the time, until
            // it runs out or the pass limit.
            float rem = row.dt;
            V3 loc = start;
            std::vector<V3> walks, steps;
            for (uint32_t pass = row.count; rem > kZero && pass < 8; ++pass) {
                const NoFloorPass n = ModelNoFloorPass(p.move, rem, loc, pz, row.probe.time);
                steps.push_back(n.d);
                walks.push_back(Scaled(p.move, n.rem));
                loc = Moved(n.loc, walks.back(), kUnit);
                rem = n.rem;
            }
            ASSERT_EQ(Count(0xddae1), walks.size());
            EXPECT_GT(walks.size(), 1u);
            for (size_t k = 0; k < walks.size(); ++k) {
                EXPECT_EQ(Site(0xddae1, k).Arg3(1), walks[k]) << k;
                EXPECT_EQ(Site(0xdd372, k).Arg3(1), steps[k]) << k;
            }
            EXPECT_EQ(Count(0xdda60), 0u);
            EXPECT_EQ(Vec(actor + 620), loc);
            const double r = double(kUnit) / row.dt;
            EXPECT_EQ(Vec(actor + 684), (V3{R((double(loc.x) - start.x) * r), R((double(loc.y) - start.y) * r),
                                            R((double(loc.z) - start.z) * r)}));
            ends_by_limit += rem > kZero;
        }
    }
    EXPECT_GT(ends_by_limit, 0);
    EXPECT_GT(shared_runs, 0);
    EXPECT_GT(shared_skips, 0);
    // The shared routine needs strictly more than C(0x250348) left.
    for (bool above : {false, true}) {
        SCOPED_TRACE(above ? "just above C(0x250348)" : "at C(0x250348)");
        Script(0xdd5b5, {none});
        WriteGuestU8(actor + 452, 2);
        WriteWords(actor + 1012, {0});
        const V3 vel{3.25f, -1.75f, 0.625f}, acc{0.125f, 0.375f, -0.875f}, start{10.5f, -20.25f, 30.75f};
        WriteVec(actor + 684, vel);
        WriteVec(actor + 708, acc);
        WriteVec(actor + 620, start);
        const NoFloorPass m =
            ModelNoFloorPass(Prepare(vel, acc, 0.3125f).move, 0.3125f, start, R(double(kProbeLength) * kMinusUnit), kUnit);
        WriteFloat(kHandOverA, above ? std::nextafter(m.rem, 0.0f) : m.rem);
        Run(0.3125f);
        EXPECT_EQ(Count(0xdda60), above ? 1u : 0u);
    }
    WriteFloat(kHandOverA, kHandOver);
}

// A sub-step of length 0: no main move; when no floor is found the travel ratio is 0/0, a
// NaN that makes the remaining time NaN (no hand-over in mode 2, a NaN walk and the end of
// the passes in mode 5), or x/0 when the actor moved sideways meanwhile, an infinity capped
// to C(0x22f1d4) that returns nothing.
TEST_F(ContactTest, ZeroSubStepRatios) {
    WriteVec(zone + 1096, {0, 0, 0});
    Script(0xdd5b5, {{kUnit, {0, 0, 1}, base}});
    for (auto [sideways, mode] : std::vector<std::pair<bool, uint8_t>>{{false, 2}, {false, 5}, {true, 2}}) {
        SCOPED_TRACE(std::string(sideways ? "infinite ratio" : "NaN ratio") + ", mode " + std::to_string(mode));
        WriteGuestU8(actor + 452, mode);
        WriteVec(actor + 684, {0, 0, 0});
        WriteVec(actor + 708, {0, 0, 0});
        WriteVec(actor + 620, {10.5f, -20.25f, 30.75f});
        if (sideways)
            at[0xdd870] = [this](GuestContext*) { WriteGuestU32(actor + 620, W(F(ReadGuestU32(actor + 620)) + 0.5f)); };
        Run(0.3125f);
        at.clear();
        EXPECT_EQ(Count(0xdd372), 0u);
        EXPECT_EQ(Count(0xdd39c), 0u);
        EXPECT_EQ(Site(0xdd8f0).args[0], 0u);
        ASSERT_EQ(Count(0xdd5b5), 1u);
        if (sideways) {
            ASSERT_EQ(Count(0xdda60), 1u);
            EXPECT_EQ(Site(0xdda60).args, (std::vector<uint32_t>{W(R(0.3125 - 0.1)), 1}));
        } else if (mode == 2) {
            EXPECT_EQ(Count(0xdda60), 0u);
        } else {
            EXPECT_TRUE(std::isnan(Site(0xddae1).Arg3(1).x));
            EXPECT_TRUE(std::isnan(Vec(actor + 684).x));
        }
    }
}

// The velocity of the preparation stays when bit 0x100 of +1012 is set during the passes
// (here by the probe's move, the floor found), and at a hand-over in mode 2 after a pass
// that used no time: a straight fall has no way across, the ratio 0 returns the whole
// sub-step, and only the velocity's z becomes 0.
TEST_F(ContactTest, VelocityKeptWithBit100OrNoTimeUsed) {
    const V3 vel{3.25f, -1.75f, 0.625f}, acc{0.125f, 0.375f, -0.875f};
    const float dt = 0.0390625f;   // one sub-step of the whole time
    const Prepared p = Prepare(vel, acc, dt);
    at[0xdd5b5] = [this](GuestContext*) { WriteWords(actor + 1012, {0x100}); };
    Run(dt, 7);
    at.clear();
    EXPECT_EQ(Count(0xdd950), 0u);
    EXPECT_EQ(Vec(actor + 684), p.velocity);

    WriteWords(actor + 1012, {0});
    WriteGuestU8(actor + 452, 2);
    WriteVec(actor + 684, vel);
    WriteVec(zone + 1096, {-p.velocity.x, -p.velocity.y, 0.5f});   // W = (0, 0, z)
    Script(0xdd5b5, {{kUnit, {0, 0, 1}, 0}});
    Run(dt);
    ASSERT_EQ(Count(0xdda60), 1u);
    EXPECT_EQ(Site(0xdda60).args, (std::vector<uint32_t>{W(R(double(dt) * kUnit)), 1}));
    EXPECT_EQ(Vec(actor + 684), (V3{p.velocity.x, p.velocity.y, 0}));
}

// A floor found: its actor becomes the base unless it already is. On a slope that the
// friction does not hold (a x nz below C(0x250208)) the actor slides down under the gravity,
// G = gravity x dt x dt x C(0x22f1d4) / (k + k) with k at least C(0x22f334), along the plane,
// when that is not against G; a slide ending on a flatter normal takes its z.
TEST_F(ContactTest, FloorAndSlopeSlide) {
    const uint32_t other = AllocData(64), other2 = AllocData(64);
    struct Row {
        const char* name;
        Hit probe;
        float friction, dt;
        Hit slide;   // the slope move's answer
        bool slides, floor;
        uint32_t new_base;
    };
    const V3 steep{0.48f, 0.0f, 0.6f};
    for (const Row& row : {Row{"another floor actor", {0.5f, {0, 0, 1.125f}, other}, 0.25f, 0.312538236f, {}, false, true, other},
                           Row{"the base", {0.5f, {0, 0, 1.125f}, base}, 0.25f, 0.312538236f, {}, false, true, 0},
                           Row{"slope, friction below C(0x22f334)", {0.5f, steep, base}, 0.25f, 0.312538236f,
                               {0.75f, {0, 0, 0.875f}, other2}, true, true, other2},
                           Row{"slope, friction above it", {0.5f, steep, base}, 0.5f, 0.312538236f,
                               {0.75f, {0, 0, 0.875f}, other2}, true, true, other2},
                           Row{"slope ends steeper: its z not taken", {0.5f, steep, base}, 0.25f, 0.312538236f,
                               {0.75f, {0, 0, 0.3f}, other2}, true, false, 0},
                           Row{"slope held by the friction", {0.5f, steep, base}, 1.0f, 0.312538236f, {}, false, false, 0},
                           Row{"slide too short", {0.5f, steep, base}, 0.25f, 0.0234381389f, {}, false, false, 0},
                           Row{"flat but not a floor", {0.5f, {0, 0, std::nextafter(kFloorNormal, 0.0f)}, base}, 1.0f,
                               0.312538236f, {}, false, false, 0},
                           Row{"at the floor normal", {0.5f, {0, 0, kFloorNormal}, other}, 1.0f, 0.312538236f, {}, false,
                               true, other},
                           Row{"a probe time that is not a number", {std::nanf(""), {0, 0, 1.125f}, other}, 0.25f,
                               0.312538236f, {}, false, true, other},
                           Row{"slope ends on a normal that is not a number", {0.5f, steep, base}, 0.25f, 0.312538236f,
                               {0.75f, {0, 0, std::nanf("")}, other2}, true, true, other2},
                           Row{"no hit, a steep normal left in the record", {kUnit, steep, other}, 0.25f, 0.312538236f,
                               {}, false, false, 0},
                           Row{"a probe time that is not a number, a steep normal", {std::nanf(""), steep, other}, 0.25f,
                               0.312538236f, {}, false, false, 0},
                           // (its x keeps the plane's part of G along G, so that a slide would be made)
                           Row{"a normal z of exactly C(0x22f1d4): no slope", {0.5f, {27.5f, 0, kUnit}, base}, 0.25f,
                               0.312538236f, {}, false, true, 0},
                           Row{"a x nz exactly C(0x250208): held", {0.5f, {0.48f, 0, kSlopeHold}, base}, 1.0f,
                               0.312538236f, {}, false, false, 0}}) {
        SCOPED_TRACE(row.name);
        Script(0xdd5b5, {row.probe});
        Script(0xdd7a0, {row.slide});
        WriteWords(zone + 1108, {W(row.friction)});
        WriteWords(actor + 536, {base});
        WriteGuestU8(actor + 452, 5);
        Run(row.dt, 7);
        ASSERT_EQ(Count(0xdd7a0), row.slides ? 1u : 0u);
        if (row.slides) {
            const double k = std::max(double(row.friction), double(kHalf)), share = double(kUnit) / (k + k);
            const V3 g = Vec(zone + 1084);
            const V3 fall{R(g.x * double(row.dt) * row.dt * share), R(g.y * double(row.dt) * row.dt * share),
                          R(g.z * double(row.dt) * row.dt * share)};
            const double ng = Dot(row.probe.normal, fall);
            EXPECT_EQ(Site(0xdd7a0).Arg3(1), (V3{R(fall.x - row.probe.normal.x * ng), R(fall.y - row.probe.normal.y * ng),
                                                 R(fall.z - row.probe.normal.z * ng)}));
        }
        EXPECT_EQ(Count(0xdd950), row.floor ? 0u : 1u);
        EXPECT_EQ(Count(0xdd80f), row.new_base ? 1u : 0u);
        if (row.new_base) {
            EXPECT_EQ(Site(0xdd80f).args, (std::vector<uint32_t>{row.new_base, 1}));
            EXPECT_EQ(Site(0xdd80f).ecx, actor);
        }
    }
}

// The slide along a wall and the slope slide are made when their dot product with the way
// they replace reaches C(0x22a038) exactly (the image value set to it): short values make
// both products exact.
TEST_F(ContactTest, SlideBoundsAreInclusive) {
    // The slide: W = (4, 4, 0) for one sub-step of 5/128, a wall (1, 0, 0) met half a step
    // short: D2 = (0, 5/64, 0), D2.D = 25/2048.
    const uint32_t wall = AllocData(64);
    WriteVec(actor + 684, {0, 0, 0});
    WriteVec(actor + 708, {0, 0, 0});
    WriteVec(zone + 1096, {4, 4, 0});
    WriteWords(actor + 1012, {0});
    Script(0xdd372, {{R(double(kUnit) - 0.5), {1, 0, 0}, wall}});
    WriteFloat(kZeroA, 0.01220703125f);
    Run(0.0390625f, 7);
    ASSERT_EQ(Count(0xdd39c), 1u);
    ASSERT_EQ(Count(0xdd4a5), 1u);
    EXPECT_EQ(Site(0xdd4a5).Arg3(1), (V3{0, 0.078125f, 0}));
    // The slope: friction C(0x22f1d4) / 2 (a share of 1), gravity (2, 0, -4) over a quarter
    // second: G = (1/8, 0, -1/4); on the wall-like probe normal (1, 0, 0) P = (0, 0, -1/4),
    // P.G = 1/16.
    Script(0xdd372, {{kUnit, {0, 0, 0}, 0}});
    Script(0xdd5b5, {{0.5f, {1, 0, 0}, base}});
    WriteVec(zone + 1084, {2, 0, -4});
    WriteWords(zone + 1108, {W(R(double(kUnit) / 2))});
    WriteFloat(kZeroA, 0.0625f);
    Run(0.25f, 7);
    ASSERT_EQ(Count(0xdd7a0), 1u);
    EXPECT_EQ(Site(0xdd7a0).Arg3(1), (V3{0, 0, -0.25f}));
    WriteFloat(kZeroA, kZero);
}

// The slope slide on random surroundings, slopes and time steps against the formula.
TEST_F(ContactTest, SlopeSlideAgainstTheFormula) {
    std::mt19937 rng(1084);
    std::uniform_real_distribution<float> g(-12.0f, 12.0f), nxy(-0.7f, 0.7f), nz(0.05f, 0.69f), fr(0.0f, 0.8f),
        time(0.05f, 0.4f);
    int slides = 0;
    for (int i = 0; i < 1500; ++i) {
        const V3 gravity{g(rng), g(rng), g(rng)}, n{nxy(rng), nxy(rng), nz(rng)};
        const float a = fr(rng), dt = time(rng);
        WriteVec(zone + 1084, gravity);
        WriteWords(zone + 1108, {W(a)});
        Script(0xdd5b5, {{0.5f, n, base}});
        WriteVec(actor + 684, {3.25f, -1.75f, 0.625f});
        WriteVec(actor + 708, {0.125f, 0.375f, -0.875f});
        Run(dt, 7);
        const bool slope = double(a) * n.z < kSlopeHold;
        const double k = std::max(double(a), double(kHalf)), share = double(kUnit) / (k + k);
        const V3 fall{R(gravity.x * double(dt) * dt * share), R(gravity.y * double(dt) * dt * share),
                      R(gravity.z * double(dt) * dt * share)};
        const double ng = Dot(n, fall);
        const V3 p{R(fall.x - n.x * ng), R(fall.y - n.y * ng), R(fall.z - n.z * ng)};
        const bool moves = slope && Dot(p, fall) >= kZero;
        ASSERT_EQ(Count(0xdd7a0), moves ? 1u : 0u) << i;
        if (moves) {
            ++slides;
            ASSERT_EQ(Site(0xdd7a0).Arg3(1), p) << i;
        }
    }
    EXPECT_GT(slides, 500);
}

// The entry at the call of the first hit event runs the rest of the step exactly as the
// routine does, on the routine's frame with the event's arguments pushed.
TEST_F(ContactTest, EntryAtTheFirstHitEvent) {
    const uint32_t wall = AllocData(64);
    auto script = [&] {
        Script(0xdd372, {{0.375f, {0.6f, -0.8f, 0.0f}, wall}, {kUnit, {0, 0, 0}, 0}});
        Script(0xdd4a5, {{0.25f, {0.0f, 0.6f, 0.8f}, wall}});
        Script(0xdd5b5, {Floor(), {kUnit, {0, 0, 1}, 0}});
    };
    script();
    WriteGuestU8(actor + 452, 2);
    std::vector<uint32_t> stack, fields;
    uint32_t esp = 0, ebp = 0, esi = 0, chain = 0;
    size_t from = 0;
    at[0xdd39c] = [&](GuestContext* c) {
        if (!stack.empty()) return;
        esp = c->esp + 4;
        ebp = c->ebp;
        esi = c->esi;
        chain = ReadGuestU32(kpcr);
        stack = ReadWords(esp, (kStackTop - esp) / 4);
        fields = ReadWords(actor, 2100 / 4);
        from = log.size() - 1;
    };
    Run(0.3125f);
    at.clear();
    ASSERT_FALSE(stack.empty());
    const std::vector<Call> primary(log.begin() + from, log.end());
    const std::vector<uint32_t> end_fields = ReadWords(actor, 2100 / 4);
    EXPECT_EQ(esi, actor);
    EXPECT_GT(primary.size(), 8u);
    script();
    hits[0xdd372].pop_front();
    for (size_t i = 0; i < stack.size(); ++i) WriteGuestU32(esp + 4 * uint32_t(i), stack[i]);
    for (size_t i = 0; i < fields.size(); ++i) WriteGuestU32(actor + 4 * uint32_t(i), fields[i]);
    WriteGuestU32(kpcr, chain);
    log.clear();
    ctx.esp = esp;
    ctx.ebp = ebp;
    ctx.esi = ctx.ecx = actor;
    ctx.eax = ctx.edx = ctx.ebx = ctx.edi = 0x0BAD0BAD;
    LookupGuestFunction(kHitEntry)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.edi, kSentinelEdi);
    ASSERT_EQ(log.size(), primary.size());
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].ret, primary[i].ret) << i;
        EXPECT_EQ(log[i].args, primary[i].args) << i;
    }
    EXPECT_EQ(ReadWords(actor, 2100 / 4), end_fields);
}

// ---------------------------------------------------------------------------
// Guards

// Each routine runs under its frame handler at try level 0; each rethrow funclet throws the
// caught word from its slot with the text pointer's throw information, returning where its
// length ends; each name funclet appends the routine's name and rethrows.
TEST_F(ModeTest, GuardsAndFunclets) {
    struct Routine {
        uint32_t entry, handler_seen_at, handler;
        std::vector<uint32_t> args;
    };
    WriteGuestU8(actor + 452, 0);
    WriteWords(actor + 1028, {1, 0, 0});
    WriteGuestU8(actor + 548, 1);
    WriteWords(actor + 404, {0});
    for (const Routine& r : {Routine{kDispatch, 0xe24ba, 0x1a27f8, {W(0.125f)}}, Routine{kBasic, 0xe1da3, 0x1a27b8, {W(0.125f)}},
                             Routine{kAccelerated, 0xdce0a, 0x1a2750, {W(0.125f), 0}},
                             Routine{kRelative, 0xdef13, 0x1a2790, {W(0.125f)}},
                             Routine{kContact, 0xdd086, 0x1a2760, {W(0.125f), 0}}}) {
        log.clear();
        if (r.args.size() == 1)
            CallThiscall(r.entry, actor, {r.args[0]});
        else
            CallThiscall(r.entry, actor, {r.args[0], r.args[1]});
        EXPECT_EQ(Site(r.handler_seen_at).handler, r.handler) << std::hex << r.entry;
        EXPECT_EQ(Site(r.handler_seen_at).try_state, 0u) << std::hex << r.entry;
    }
    struct Funclet {
        uint32_t rethrow, unwind, name;
        int32_t caught, thrown;
        uint32_t throw_return;
    };
    for (const Funclet& f : {Funclet{0xe287e, 0xe2892, 0x250580, -0x18, -0x14, 0xe2892},
                             Funclet{0xe1e01, 0xe1e15, 0x250444, -0x18, -0x14, 0xe1e15},
                             Funclet{0xdcf18, 0xdcf2f, 0x2502f0, -0x84, -0x14, 0xdcf2f},
                             Funclet{0xdef59, 0xdef6d, 0x250398, -0x18, -0x14, 0xdef6d},
                             Funclet{0xddb5f, 0xddb7c, 0x250320, -0xdc, -0xe0, 0xddb7c}}) {
        SCOPED_TRACE(f.rethrow);
        const uint32_t ebp = kStackTop - 0x200;
        WriteGuestU32(ebp + uint32_t(f.caught), 0x7E47 + f.rethrow);
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, ebp, ebp - 0x180);
        EXPECT_EQ(t.object, ebp + uint32_t(f.thrown));
        EXPECT_EQ(ReadGuestU32(ebp + uint32_t(f.thrown)), 0x7E47 + f.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, f.throw_return);
        history.clear();
        t = EnterUntilThrow(f.unwind, ebp, ebp - 0x180);
        ExpectLines(history, {{0x229994, f.name}});
        EXPECT_EQ(history[0].return_address, f.unwind + 0xf);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.return_address, f.unwind + 0x1b);
    }
}

// The entries decoded from inside instructions whose operands are not known stop the program.
TEST_F(ModeTest, EntriesInsideInstructionsStop) {
    PrepareCall({W(0.125f)});
    EXPECT_DEATH(LookupGuestFunction(0xe247c)(&ctx), "entry 000E247C begins inside an instruction and has no translation");
    EXPECT_DEATH(LookupGuestFunction(0xdccee)(&ctx), "entry 000DCCEE begins inside an instruction and has no translation");
}

}  // namespace TW_TEST_FILE_ID
