// The floor movement routine: its entry and set-up, the pass loop, the ledge check, the
// pass move with slope following, the pass outcome, the missing floor and the leaving of the
// ground, its three inner entries and its guard funclets. The level is scripted: each move
// and line check answers per call site (its return address), and a move carries the actor
// by the fraction of the way it reports. Every callee is a logging fake that follows its
// description. Every image constant has a value of its own with a full mantissa, so that a
// rounding point moved or a constant compiled in changes a result; the expectations are the
// descriptions' formulas evaluated here (double, f32 at every store).
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "float_words.h"
#include "movement_fixture.h"
#include "movement_test_support.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRoutine = 0xd6ed0, kEdgeEntry = 0xd8000, kSnapEntry = 0xd9788, kFinalEntry = 0xd9ae4;
// Callees.
constexpr uint32_t kIsA = 0x11c60, kSqrt = 0x134a0, kFrand = 0x134f0, kDivide = 0x17c8b0, kScalarMul = 0x1bda0,
                   kAdd = 0x1bdd0, kSub = 0x1be00, kMulScalar = 0x1be30, kMulAssign = 0x1bf00, kLength = 0x1bf80,
                   kNearlyZeroF = 0x1bfd0, kUnrotated = 0x1cb00, kMin = 0x21ea0, kMax = 0x21ec0,
                   kNormalize = 0x2e7e0, kLogf = 0x2f910, kProbing = 0x35e50, kFind = 0x37290, kGet2148 = 0x500b0,
                   kGet3428 = 0x500e0, kExtent = 0x67010, kNearlyZero = 0x6a0c0, kSetBase = 0x6aae0,
                   kScaleLink = 0xd03c0, kEvent4485f4 = 0xd0a20, kEvent448658 = 0xd0a70, kUpdateVelocity = 0xd1520,
                   kFlag40 = 0xd29d0, kSetMode = 0xd2a30, kRelax = 0xd2dd0, kSteer = 0xd2e60, kZoneProbe = 0xd3310,
                   kStepUp = 0xd3c00, kMode4 = 0xd46a0, kBelow = 0xd53b0, kHelper = 0xd69c0, kMode2 = 0xdadc0;
constexpr uint32_t kMove = 140, kPlace = 144, kCheck = 192, kEventSlot = 0xe7e47;
constexpr uint32_t kGlobal2148 = 0x448bb8, kGlobal3428 = 0x448bc0;
// Call sites.
constexpr uint32_t kWallAhead = 0xd75c0, kBelowAhead = 0xd76a0, kBoxAhead = 0xd7850, kEdgeSearch = 0xd7ff9,
                   kSideProbe = 0xd82d5, kSideFloor = 0xd8365, kForward = 0xd8b20, kStep1 = 0xd8cd0,
                   kStep2 = 0xd8dc0, kStep3 = 0xd8eb0, kSlopeMove = 0xd8f30, kPlainMove = 0xd8fb0,
                   kStanding = 0xd9390, kFloorProbe = 0xd9480, kSnap = 0xd981a, kToFloor = 0xd98a0,
                   kSlide = 0xd9a60, kLastMove = 0xd9cb0;

// The image's constants, each with a value of its own and a full mantissa. Some addresses
// serve two roles (0x246a64 the boost scale and a countdown step; 0x240334 the lower slope
// bound and the hand-over time; 0x24cfe8 the upper slope bound and the walkable normal).
constexpr float kOne = 1.00123453f, kEps = 0.000123456789f, kBoost = 0.0412345678f, kRegionScale = 0.876543224f,
                kRegionMin2 = 0.0234567895f, kStepMargin = 2.34567881f, kSliceMax = 0.0345678911f,
                kFrac = 0.501234567f, kSlow = 0.0223456794f, kLedgeMargin = 1.23456788f, kHalfLimit = 17.6543217f,
                kEdgeMargin = 3.45678902f, kPerp = -1.00234568f, kEdgeCount = 0.0567891225f, kMinReach = 4.56789017f,
                kSlopeLow = 0.00112233439f, kSlopeHigh = 0.456789124f, kStepProbe = 5.43210983f,
                kStandDepth = 6.78901243f, kStandMin = kStandDepth / 8, kStandMax = 5.67890121f, kOnBase = 0.345678896f,
                kSnapHeight = 0.0987654328f, kSlideBound = 0.234567806f;
constexpr double kSideLimit = 0.61234567890123456, kFloorNormal = 0.73137373137373137, kAligned = 0.86602540378443860,
                 kHasDir = 0.012345678901234567, kSnapBelow = 1.9876543210987654, kAdjustNormal = 0.90123456789012345,
                 kNormalizeFloor = 1.0 / 4096;
constexpr float kLinkFactor = 0.734567881f;
constexpr uint32_t kLogDevice = 0x10D1CE, kStillName = 0x3F8, kNameIndex = 0x2A;

using guest::FpuPop;
using guest::FpuPush;

double Fl(float f) { return f; }
float R(double v) { return static_cast<float>(v); }

struct Vec {
    float x = 0, y = 0, z = 0;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vec& o) const { return W(x) == W(o.x) && W(y) == W(o.y) && W(z) == W(o.z); }
};
std::ostream& operator<<(std::ostream& os, const Vec& v) { return os << "(" << v.x << ", " << v.y << ", " << v.z << ")"; }
double Dot(const Vec& a, const Vec& b) { return Fl(a.x) * b.x + Fl(a.y) * b.y + Fl(a.z) * b.z; }
Vec Scaled(const Vec& v, double s) { return {R(v.x * s), R(v.y * s), R(v.z * s)}; }
// vector3_length_normalize as its description gives it.
Vec NormalizeModel(const Vec& v) {
    const double q = R(Dot(v, v));
    if (q < kNormalizeFloor) return {0, 0, 0};
    const double r = kOne / std::sqrt(q), rf = R(r);
    return {R(v.x * rf), R(v.y * rf), R(v.z * r)};
}

struct Hit {
    float time;
    Vec normal;
    uint32_t actor;
};
struct Call {
    uint32_t callee, ret, ecx;
    std::vector<uint32_t> args;
    uint32_t eax = 0;
    Vec location{}, velocity{}, acceleration{};
    uint32_t flags1092 = 0;
    float countdown = 0;
    uint8_t mode = 0;
    Vec Arg3(size_t i) const {
        if (args.size() < i + 3) return {std::nanf(""), 0, 0};
        return {F(args[i]), F(args[i + 1]), F(args[i + 2])};
    }
};

class FloorTest : public movement_test::RecordingFakes<MovementFixture, Call> {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {0x22f1d4, kOne},         {0x22a038, kEps},        {0x246a64, kBoost},      {0x238d9c, kRegionScale},
                 {0x250030, kRegionMin2},  {0x23d298, kStepMargin}, {0x23d09c, kSliceMax},   {0x22f334, kFrac},
                 {0x23d61c, kSlow},        {0x23e1a0, kLedgeMargin}, {0x24ef1c, kHalfLimit}, {0x2455a4, kEdgeMargin},
                 {0x23120c, kPerp},        {0x247544, kEdgeCount},  {0x23dfc0, kMinReach},   {0x240334, kSlopeLow},
                 {0x24cfe8, kSlopeHigh},   {0x23e390, kStepProbe},  {0x23d974, kStandDepth}, {0x25021c, kStandMin},
                 {0x250220, kStandMax},    {0x250218, kOnBase},     {0x25020c, kSnapHeight}, {0x250208, kSlideBound},
                 {0x229fc4, 3.05175781e-05f}})
            WriteFloat(a, v);
        for (auto [a, v] : std::vector<std::pair<uint32_t, double>>{{0x24f350, kSideLimit},
                                                                   {0x245010, kFloorNormal},
                                                                   {0x2311c8, kAligned},
                                                                   {0x22f760, kHasDir},
                                                                   {0x250210, kSnapBelow},
                                                                   {0x24ea78, kAdjustNormal}})
            WriteDouble(a, v);
        for (uint32_t text : {0x229994u, 0x2501e0u, 0x250224u}) WriteText(text, "t");
        WriteWords(0x296190, {kLogDevice});
        WriteWords(0x4485f8, {kStillName});

        actor = AllocData(3600);
        zone = AllocData(1216);
        region = AllocData(1300);
        base = AllocData(1200);
        other = AllocData(1200);
        // A class record's parent link (+40) is 0 at the root, where the chain's walk ends.
        for (uint32_t* k : {&c2148, &c2480, &c3428, &unrelated}) {
            *k = AllocData(1280);
            WriteWords(*k + 40, {0});
        }
        WriteWords(c2480 + 40, {c2148});
        WriteWords(c3428 + 40, {c2480});
        const uint32_t unrelated_parent = AllocData(1280);
        WriteWords(unrelated_parent + 40, {0});
        WriteWords(unrelated + 40, {unrelated_parent});
        WriteWords(kGlobal2148, {c2148});
        WriteWords(kGlobal3428, {c3428});
        SetClass(unrelated);
        WriteWords(actor + 540, {zone});
        WriteWords(actor + 616, {region});
        const uint32_t names = AllocData(4 * 64), entry = AllocData(64);
        WriteWords(0x381030, {names});
        WriteWords(names + 4 * kNameIndex, {entry});
        name_text = entry + 12;
        WriteWords(actor + 32, {kNameIndex});
        // The linked objects of an Actor3428's speed boost.
        linked = AllocData(128);
        const uint32_t holder = AllocData(64);
        WriteWords(holder + 24, {linked});
        WriteWords(actor + 2480, {holder});

        // The actor: garbage beside its byte fields.
        WriteVec(actor + 620, kStart);
        WriteWords(actor + 632, {0x1234, 0x5678, 0x9ABC});
        WriteGuestU8(actor + 452, 1);
        WriteGuestU8(actor + 453, 0x35);
        WriteGuestU8(actor + 548, 1);
        WriteGuestU8(actor + 395, 0xF7);
        WriteGuestU8(actor + 2304, 0xFE);
        WriteGuestU8(actor + 2716, 0xFE);
        WriteGuestU8(actor + 1093, 0xA8);
        WriteWords(actor + 1012, {0xFEFFFEEF});
        WriteWords(actor + 1092, {0x5A5A0000});
        SetLedge(0x80);   // the ledge check skipped unless a test asks for it
        WriteWords(actor + 1392, {7});
        WriteFloat(actor + 1168, 2.56789017f);
        WriteFloat(actor + 988, 1.87654316f);
        WriteFloat(actor + 992, 3.21098757f);
        WriteFloat(actor + 1236, 0.765432119f);
        WriteFloat(actor + 1216, 12.3456793f);
        WriteFloat(actor + 1204, 0.954321146f);
        WriteFloat(actor + 1452, 0.812345684f);
        WriteFloat(actor + 1252, -0.123456791f);
        WriteFloat(actor + 1224, 33.4567909f);
        WriteFloat(actor + 1228, -44.5678902f);
        WriteFloat(actor + 848, 1.45678902f);
        WriteFloat(actor + 3036, 7.12345695f);
        WriteFloat(actor + 3040, 9.23456764f);
        WriteVec(actor + 684, {1.5f, -2.5f, 3.5f});
        WriteVec(actor + 708, {4.56789017f, -3.45678902f, 2.34567881f});
        WriteVec(zone + 1084, kForce);
        WriteFloat(zone + 1108, 0.654321134f);
        WriteVec(region + 1200, {0, 0, 0});   // a region that carries nothing
        WriteWords(actor + 536, {0});         // on no base until a test gives one

        level = AllocData(64);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        WriteWords(actor + 508, {level});
        WriteWords(level_vtable + kMove, {FakeAt([this](GuestContext* c) {
                       Call& k = Log(c, kMove, ReadWords(c->esp + 4, 13));
                       ExpectUntouchedRecordWords(k.args[7]);
                       const Hit h = Answer(k.ret);
                       Carry(k.Arg3(1), h.time);
                       Report(k.args[7], h);
                       Finish(c, k, 13);
                   })});
        WriteWords(level_vtable + kPlace, {FakeAt([this](GuestContext* c) {
                       Call& k = Log(c, kPlace, ReadWords(c->esp + 4, 6));
                       WriteVec(actor + 620, k.Arg3(1));
                       Finish(c, k, 6);
                   })});
        WriteWords(level_vtable + kCheck, {FakeAt([this](GuestContext* c) {
                       Call& k = Log(c, kCheck, ReadWords(c->esp + 4, 9));
                       for (uint32_t w : ReadWords(k.args[2], 3)) k.args.push_back(w);   // the end point [9]
                       for (uint32_t w : ReadWords(k.args[3], 3)) k.args.push_back(w);   // the start point [12]
                       ExpectUntouchedRecordWords(k.args[0]);
                       Report(k.args[0], Answer(k.ret));
                       Finish(c, k, 9);
                   })});
        const uint32_t actor_vtable = AllocData(64);
        WriteWords(actor, {actor_vtable});
        WriteWords(actor_vtable + 16, {FakeAt([this](GuestContext* c) {
                       Call& k = Log(c, kEventSlot, ReadWords(c->esp + 4, 3));
                       Finish(c, k, 3);
                   })});

        Logged(kZoneProbe, 2);
        Logged(kFlag40, 3);
        Logged(kBelow, 2, true, [this](GuestContext* c, Call&) {
            if (below_factor) WriteGuestU32(c->eax, W(*below_factor));
            return below_answer;
        });
        Logged(kRelax, 1);
        Logged(kLogf, 3, true);
        Logged(kFind, 2, false, [](GuestContext*, Call& k) { return 0xF00D0000u | k.args[0]; });
        Logged(kNearlyZeroF, 0, false, [this](GuestContext* c, Call&) {
            if (nearly_zero_f) return 1u;
            const Vec v = Vec3(c->ecx);
            return uint32_t(v.x == kEps && v.y == kEps && v.z == kEps);
        });
        Logged(kNormalize, 1, false, [](GuestContext* c, Call& k) {
            WriteVec(k.args[0], NormalizeModel(Vec3(c->ecx)));
            return k.args[0];
        });
        Logged(kUnrotated, 2, false, [this](GuestContext*, Call& k) {
            for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(k.args[0] + 4 * i, W(0.111f * float(i + 1)));
            WriteVec(k.args[0] + 12, axis_x);
            WriteVec(k.args[0] + 24, axis_y);
            return k.args[0];
        });
        Logged(kScaleLink, 1, false, [](GuestContext*, Call& k) {
            WriteGuestU32(k.args[0], W(R(Fl(F(ReadGuestU32(k.args[0]))) * kLinkFactor)));
            return 0u;
        });
        Logged(kUpdateVelocity, 9, false, [this](GuestContext*, Call&) {
            WriteVec(actor + 684, new_velocity);
            return 0u;
        });
        Logged(kNearlyZero, 0, false, [](GuestContext* c, Call&) {
            const Vec v = Vec3(c->ecx);
            for (int i = 0; i < 3; ++i) {
                const double m = v[i] < kEps ? -double(v[i]) : double(v[i]);
                if (!(m < kHasDir)) return 0u;
            }
            return 1u;
        });
        Logged(kSteer, 5);
        Logged(kLength, 0, false, [](GuestContext* c, Call&) {
            const Vec v = Vec3(c->ecx);
            FpuPush(c, std::sqrt(Fl(R(Dot(v, v)))));
            return 0u;
        });
        Logged(kSqrt, 1, true, [this](GuestContext* c, Call& k) {
            if (auto it = sqrt_at.find(k.ret); it != sqrt_at.end()) {
                FpuPush(c, it->second);
                return 0u;
            }
            FpuPush(c, std::sqrt(Fl(F(k.args[0]))));
            return 0u;
        });
        Logged(kScalarMul, 3, true, [](GuestContext*, Call& k) {
            WriteVec(k.args[0], Scaled(Vec3(k.args[2]), F(k.args[1])));
            return k.args[0];
        });
        Logged(kAdd, 2, false, [](GuestContext* c, Call& k) {
            const Vec a = Vec3(c->ecx), b = Vec3(k.args[1]);
            WriteVec(k.args[0], {R(Fl(b.x) + a.x), R(Fl(b.y) + a.y), R(Fl(b.z) + a.z)});
            return k.args[0];
        });
        Logged(kSub, 2, false, [](GuestContext* c, Call& k) {
            const Vec a = Vec3(c->ecx), b = Vec3(k.args[1]);
            WriteVec(k.args[0], {R(Fl(a.x) - b.x), R(Fl(a.y) - b.y), R(Fl(a.z) - b.z)});
            return k.args[0];
        });
        Logged(kDivide, 2, false, [](GuestContext* c, Call& k) {
            const double r = kOne / Fl(F(k.args[1])), rf = R(r);
            const Vec v = Vec3(c->ecx);
            WriteVec(k.args[0], {R(v.x * rf), R(v.y * rf), R(v.z * r)});
            return k.args[0];
        });
        Logged(kMulScalar, 2, false, [](GuestContext* c, Call& k) {
            WriteVec(k.args[0], Scaled(Vec3(c->ecx), F(k.args[1])));
            return k.args[0];
        });
        Logged(kMulAssign, 2, false, [](GuestContext* c, Call& k) {
            const Vec v = Scaled(Vec3(c->ecx), F(k.args[1]));
            WriteVec(c->ecx, v);
            WriteVec(k.args[0], v);
            return k.args[0];
        });
        Logged(kMin, 2, true, [](GuestContext* c, Call& k) {
            const float a = F(k.args[0]), b = F(k.args[1]);
            FpuPush(c, a <= b ? a : b);
            return 0u;
        });
        Logged(kMax, 2, true, [](GuestContext* c, Call& k) {
            const float a = F(k.args[0]), b = F(k.args[1]);
            FpuPush(c, std::isnan(a) || std::isnan(b) || a < b ? b : a);
            return 0u;
        });
        Logged(kProbing, 1, false, [this](GuestContext*, Call&) { return probing; });
        Logged(kEvent448658, 0, false, [this](GuestContext*, Call&) {
            if (on_ledge_event) on_ledge_event();
            return 0u;
        });
        Logged(kEvent4485f4, 0, false, [this](GuestContext*, Call&) {
            if (on_fall_event) on_fall_event();
            return 0u;
        });
        Logged(kGet3428, 0, true, [](GuestContext*, Call&) { return ReadGuestU32(kGlobal3428); });
        Logged(kGet2148, 0, true, [](GuestContext*, Call&) { return ReadGuestU32(kGlobal2148); });
        Logged(kIsA, 1, false, [](GuestContext* c, Call& k) {
            for (uint32_t cls = ReadGuestU32(c->ecx + 36); cls != 0; cls = ReadGuestU32(cls + 40))
                if (cls == k.args[0]) return 1u;
            return k.args[0] == 0 ? 1u : 0u;
        });
        Logged(kFrand, 0, true, [this](GuestContext* c, Call&) {
            FpuPush(c, frand);
            return 0u;
        });
        Logged(kExtent, 1, false, [](GuestContext* c, Call& k) {
            WriteGuestU32(k.args[0], ReadGuestU32(c->ecx + 988));
            WriteGuestU32(k.args[0] + 4, ReadGuestU32(c->ecx + 988));
            WriteGuestU32(k.args[0] + 8, ReadGuestU32(c->ecx + 992));
            return k.args[0];
        });
        Logged(kStepUp, 10, false, [this](GuestContext*, Call&) {
            if (on_step_up) on_step_up();
            return 0u;
        });
        Logged(kSetBase, 2, false, [this](GuestContext*, Call& k) {
            WriteGuestU32(actor + 536, k.args[0]);
            return 0u;
        });
        Logged(kSetMode, 2, false, [this](GuestContext*, Call& k) {
            WriteGuestU8(actor + 452, uint8_t(k.args[0]));
            return 0u;
        });
        Logged(kMode2, 2);
        Logged(kMode4, 2);
        Logged(kHelper, 6);

        // A floor under the actor by default: the probe reaches it, the move lands on it.
        Script(kFloorProbe, {{0.25f, {0, 0, kOne}, 0}});
        Script(kToFloor, {{0.5f, {0, 0, kOne}, 0}});
    }

    // ---- the call log ----
    Call Record(GuestContext* c, uint32_t callee, std::vector<uint32_t> args) override {
        Call k{callee, ReadGuestU32(c->esp), c->ecx, std::move(args)};
        k.eax = c->eax;
        k.location = Vec3(actor + 620);
        k.velocity = Vec3(actor + 684);
        k.acceleration = Vec3(actor + 708);
        k.flags1092 = ReadGuestU32(actor + 1092);
        k.countdown = F(ReadGuestU32(actor + 1168));
        k.mode = ReadGuestU8(actor + 452);
        return k;
    }
    void Script(uint32_t ret, std::vector<Hit> answers) { hits[ret] = std::deque<Hit>(answers.begin(), answers.end()); }
    Hit Answer(uint32_t ret) {
        auto it = hits.find(ret);
        if (it == hits.end() || it->second.empty()) return {kOne, {0, 0, 0}, 0};
        const Hit h = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return h;
    }
    void Carry(const Vec& d, float time) {
        const double part = time < kOne ? Fl(time) / kOne : 1.0;
        Vec at = Vec3(actor + 620);
        for (int i = 0; i < 3; ++i) at[i] = R(at[i] + d[i] * part);
        WriteVec(actor + 620, at);
    }
    // The record's words that no probe or move here writes keep what the set-up stored.
    static void ExpectUntouchedRecordWords(uint32_t record) {
        EXPECT_EQ(ReadGuestU32(record), 0u);
        EXPECT_EQ(ReadGuestU32(record + 32), 0u);
        EXPECT_EQ(ReadGuestU32(record + 40), 0xFFFFFFFFu);
    }
    static void Report(uint32_t record, const Hit& h) {
        WriteGuestU32(record + 36, W(h.time));
        WriteVec(record + 20, h.normal);
        WriteGuestU32(record + 4, h.actor);
    }
    static Vec Vec3(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8))}; }
    static void WriteVec(uint32_t a, const Vec& v) {
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, W(v[int(i)]));
    }
    std::vector<Call> Calls(uint32_t callee) const {
        std::vector<Call> out;
        for (const Call& k : log)
            if (k.callee == callee) out.push_back(k);
        return out;
    }
    const Call& Site(uint32_t ret, size_t nth = 0) const { return SiteIn(log, ret, nth); }
    size_t Count(uint32_t ret) const { return CountIn(log, ret); }
    size_t CountOf(uint32_t callee) const { return Calls(callee).size(); }

    void Garble() {
        for (uint32_t a = kStackTop - 0x3000; a < kStackTop; a += 4) WriteGuestU32(a, 0x3E5A0000u | (a & 0xFFFF));
    }
    void Run(float dt, uint32_t count = 0) {
        log.clear();
        Garble();
        CallThiscall(kRoutine, actor, {W(dt), count});
    }
    void SetClass(uint32_t klass) { WriteWords(actor + 36, {klass}); }
    void SetLedge(uint32_t bits) { WriteWords(actor + 1104, {0x00A30000u | bits}); }
    void SetFlags1092(uint32_t bits) { WriteWords(actor + 1092, {0x5A5A0000u | bits}); }
    uint32_t Word(uint32_t a) const { return ReadGuestU32(a); }
    float Fw(uint32_t a) const { return F(ReadGuestU32(a)); }
    // The ledge check's inputs for a pass of the whole of dt: the pass's move, the wanted
    // direction, the reach offset, the move's length and direction.
    struct Pass {
        Vec delta, dir, reach, delta_dir;
        float length;
    };
    Pass FirstPass(float dt) const {
        Pass p;
        p.delta = Scaled(PassVelocity(), dt);
        p.dir = NormalizeModel({4.56789017f, -3.45678902f, 0});
        p.reach = Scaled(p.dir, Fw(actor + 988));
        p.length = R(std::sqrt(Fl(R(Dot(p.delta, p.delta)))));
        const double k = kOne / Fl(p.length), kf = R(k);
        p.delta_dir = {R(p.delta.x * kf), R(p.delta.y * kf), R(p.delta.z * k)};
        return p;
    }
    // The line checks made before the pass's move.
    size_t ChecksBefore(uint32_t move_ret) const {
        size_t n = 0;
        for (const Call& k : log) {
            if (k.ret == move_ret) break;
            n += k.callee == kCheck;
        }
        return n;
    }
    // The state at a call (the call logged already), for entering an inner entry.
    void TakeSnapshot(GuestContext* c, uint32_t popped) { snap.Take(c, popped, actor, 900, kpcr, log.size()); }
    void Restore() { snap.Restore(ctx, actor, kpcr); }
    FrameSnapshot snap;
    void ExpectReturnedToTheCaller() {
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }
    void EnterInner(uint32_t entry, uint32_t eax = 0x5EED5EED) {
        Restore();
        ctx.eax = eax;
        ctx.esi = actor;
        ctx.ebx = 0xB0B0B0B1;
        ctx.edi = 0xD1D1D1D2;
        log.clear();
        LookupGuestFunction(entry)(&ctx);
    }
    // The pass velocity the set-up leaves when the region adds nothing: the new velocity, z 0.
    Vec PassVelocity() const { return {new_velocity.x, new_velocity.y, 0}; }

    static constexpr Vec kStart{123.456787f, -234.567886f, 345.678894f};
    static constexpr Vec kForce{0.0123456791f, -0.0234567896f, -9.87654305f};

    uint32_t actor = 0, zone = 0, region = 0, base = 0, other = 0, level = 0, linked = 0, name_text = 0;
    uint32_t c2148 = 0, c2480 = 0, c3428 = 0, unrelated = 0;
    uint32_t below_answer = 0x0BAD0000u, probing = 1;
    std::optional<float> below_factor;
    bool nearly_zero_f = false;
    double frand = 0.5;
    std::map<uint32_t, double> sqrt_at;
    Vec new_velocity{7.65432119f, -5.43210983f, 1.5f};
    Vec axis_x{1, 0, 0}, axis_y{0, 1, 0};
    std::map<uint32_t, std::deque<Hit>> hits;
    std::function<void()> on_ledge_event, on_fall_event, on_step_up;
};

// ---------------------------------------------------------------------------
// Entry and set-up

// The zone force's sign gives the step direction (an unordered compare gives -1); a surface
// event ends the frame after bit 3 of +1092 is cleared.
TEST_F(FloorTest, SurfaceEventReturnsAtOnceWithTheStepDirectionSet) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto [z, sign] : std::vector<std::pair<float, float>>{{kEps, -1.0f}, {std::nextafter(kEps, 1.0f), 1.0f},
                                                               {nan, -1.0f}, {-kEps, -1.0f}}) {
        SCOPED_TRACE(z);
        WriteVec(zone + 1084, {kForce.x, kForce.y, z});
        SetFlags1092(0x3f);
        below_answer = 0x0BAD0001u;
        Run(0.0312345675f, 3);
        ASSERT_EQ(CountOf(kFlag40), 1u);
        EXPECT_EQ(Calls(kFlag40)[0].args, (std::vector<uint32_t>{0, 0, W(sign)}));
        EXPECT_EQ(Calls(kZoneProbe)[0].args[1], zone);
        EXPECT_EQ(Vec3(Calls(kZoneProbe)[0].args[0]).y, kForce.y);   // the frame's copy of the force
        const Call below = Calls(kBelow).at(0);
        EXPECT_EQ(below.args, (std::vector<uint32_t>{W(0.0312345675f), 3}));
        EXPECT_EQ(Fw(below.eax), 0.654321134f);   // eax: the surface factor's slot
        EXPECT_EQ(Word(actor + 1092), 0x5A5A0037u);
        EXPECT_EQ(CountOf(kRelax) + CountOf(kUpdateVelocity) + CountOf(kSteer) + CountOf(kMove), 0u);
        EXPECT_EQ(Vec3(actor + 684), (Vec{1.5f, -2.5f, 3.5f}));
    }
}

// An actor that does not move this frame gets the event every frame; the log line only in
// sub-mode 4.
TEST_F(FloorTest, ActorThatDoesNotMoveSendsTheEvent) {
    WriteGuestU8(actor + 548, 0);
    WriteGuestU8(actor + 549, 0x77);
    for (uint8_t sub : {4, 5}) {
        SCOPED_TRACE(int(sub));
        WriteGuestU8(actor + 453, sub);
        Run(0.0312345675f);
        EXPECT_EQ(CountOf(kLogf), sub == 4 ? 1u : 0u);
        if (sub == 4) EXPECT_EQ(Calls(kLogf)[0].args, (std::vector<uint32_t>{kLogDevice, 0x250224, name_text}));
        ASSERT_EQ(CountOf(kFind), 1u);
        EXPECT_EQ(Calls(kFind)[0].args, (std::vector<uint32_t>{kStillName, 0}));
        ASSERT_EQ(CountOf(kEventSlot), 1u);
        EXPECT_EQ(Calls(kEventSlot)[0].args, (std::vector<uint32_t>{0xF00D0000u | kStillName, 0, 0}));
        EXPECT_EQ(Calls(kRelax)[0].args, (std::vector<uint32_t>{W(0.0312345675f)}));
        EXPECT_EQ(CountOf(kUpdateVelocity) + CountOf(kSteer), 0u);
    }
}

// The set-up's velocity update, the exit's velocity from the displacement and the steering
// with the surface factor and the rotation at entry.
TEST_F(FloorTest, SetUpAndExitOfOnePass) {
    const float dt = 0.0312345675f;
    Run(dt);
    const Vec a{4.56789017f, -3.45678902f, 0};
    const Call update = Calls(kUpdateVelocity).at(0);
    EXPECT_EQ(update.velocity.z, 0.0f);
    EXPECT_EQ(update.acceleration, a);
    EXPECT_EQ(update.Arg3(0), NormalizeModel(a));
    EXPECT_EQ(std::vector<uint32_t>(update.args.begin() + 3, update.args.end()),
              (std::vector<uint32_t>{W(dt), W(12.3456793f), W(R(Fl(0.654321134f) * 0.812345684f)), 0, 1, 0}));
    // One pass of the whole time: the move of v x dt, then the floor.
    ASSERT_EQ(CountOf(kMove), 2u);
    EXPECT_EQ(Site(kPlainMove).Arg3(1), Scaled(PassVelocity(), dt));
    EXPECT_EQ(Site(kToFloor).Arg3(1), (Vec{0, 0, R(-Fl(R(Fl(kStepMargin) + 0.765432119f)))}));
    // Each move: the actor, the displacement, the rotation word by word, the hit, five zeros.
    for (uint32_t ret : {kPlainMove, kToFloor}) {
        const Call& move = Site(ret);
        EXPECT_EQ(move.args[0], actor);
        EXPECT_EQ(std::vector<uint32_t>(move.args.begin() + 4, move.args.end()),
                  (std::vector<uint32_t>{0x1234, 0x5678, 0x9ABC, Site(kPlainMove).args[7], 0, 0, 0, 0, 0}));
    }
    const Vec end = Vec3(actor + 620);
    const double k = kOne / Fl(dt);
    EXPECT_EQ(Vec3(actor + 684), (Vec{R((Fl(end.x) - kStart.x) * k), R((Fl(end.y) - kStart.y) * k), 0}));
    EXPECT_EQ(Vec3(actor + 648), kStart);
    ASSERT_EQ(CountOf(kSteer), 1u);
    EXPECT_EQ(Calls(kSteer)[0].args,
              (std::vector<uint32_t>{W(dt), W(R(Fl(0.654321134f) * 0.812345684f)), 0x1234, 0x5678, 0x9ABC}));
    EXPECT_EQ(Word(actor + 1012), 0xFEFFFEEFu);
}

// No pass: a time step not above the zero point, or a pass count of 8 on entry. The exit
// still runs; a phase that set +1012 bit 0x100 keeps its velocity.
TEST_F(FloorTest, NoPassWhenNoTimeOrNoPassesLeft) {
    for (auto [dt, count] : std::vector<std::pair<float, uint32_t>>{{kEps, 0}, {kEps * 0.5f, 0}, {0.03f, 8}, {0.03f, 0x80000000u}}) {
        SCOPED_TRACE(count);
        Run(dt, count);
        EXPECT_EQ(CountOf(kMove), count == 0x80000000u ? 2u : 0u);   // a negative count runs passes
        if (count != 0x80000000u) EXPECT_EQ(Vec3(actor + 684), (Vec{0, 0, 0}));
        EXPECT_EQ(CountOf(kSteer), 1u);
        WriteVec(actor + 620, kStart);
    }
    // A pass count of 7 makes one pass.
    Run(0.03f, 7);
    EXPECT_EQ(CountOf(kMove), 2u);
    WriteVec(actor + 620, kStart);
    // A velocity that a phase keeps.
    at[kPlainMove] = [this](GuestContext*) { WriteWords(actor + 1012, {0x100}); };
    new_velocity = {1.25f, 2.25f, 3.25f};
    Run(0.03f);
    EXPECT_EQ(Vec3(actor + 684), (Vec{1.25f, 2.25f, 3.25f}));
}

// An acceleration the nearly-zero test accepts is the direction itself, not normalised.
TEST_F(FloorTest, NearlyZeroAccelerationIsTheDirection) {
    nearly_zero_f = true;
    Run(0.03f);
    EXPECT_EQ(Calls(kUpdateVelocity).at(0).Arg3(0), (Vec{4.56789017f, -3.45678902f, 0}));
    EXPECT_EQ(CountOf(kNormalize), 0u);
}


// ---------------------------------------------------------------------------
// The set-up's speed limit, region velocity and slices

// Actor3428: the speed factor by the direction relative to the facing (0.75 sideways even
// backwards, 0.5 backwards unless +1092 bit 0x10), the link factor and the boost.
TEST_F(FloorTest, Actor3428SpeedFactors) {
    SetClass(c3428);
    const Vec md = NormalizeModel({4.56789017f, -3.45678902f, 0});
    const Vec back = Scaled(md, -1.0), small{0.125f, 0.0625f, 0};
    struct Row {
        Vec x, y;
        uint32_t bits1092;
        uint32_t boost_word;
        uint8_t boost_flags;
        double factor;
    };
    for (const Row& row : std::vector<Row>{{back, md, 0, 0, 0xFF, 0.75},
                                           {md, back, 0, 0, 0xFF, 0.75},
                                           {back, small, 0, 0, 0xFF, 0.5},
                                           {back, small, 0x10, 0, 0xFF, 1.0},
                                           {md, small, 0, 0, 0xFF, 1.0},
                                           {md, small, 0, 0x51, 0xFF, 1.0},
                                           {md, small, 0, 0x51, 0xFE, 1.0},
                                           // sideways just past and just short of the limit
                                           {md, Scaled(md, 1.05 * kSideLimit), 0, 0, 0xFF, 0.75},
                                           {md, Scaled(md, 0.95 * kSideLimit), 0, 0, 0xFF, 1.0}}) {
        SCOPED_TRACE(row.factor);
        axis_x = row.x;
        axis_y = row.y;
        SetFlags1092(row.bits1092);
        WriteWords(linked + 88, {row.boost_word});
        WriteGuestU8(actor + 2716, row.boost_flags);
        Run(0.03f);
        WriteVec(actor + 620, kStart);
        double fwd = R(Dot(row.x, md)), side = R(Dot(row.y, md));
        if (side < kEps) side = -side;
        const double f = side > kSideLimit ? 0.75 : fwd < kEps && (row.bits1092 & 0x10) == 0 ? 0.5 : 1.0;
        ASSERT_EQ(f, row.factor);
        float max = R(12.3456793f * Fl(R(f * kLinkFactor)));
        if (row.boost_word != 0 && (row.boost_flags & 1) != 0) {
            double b = Fl(kBoost) * (Fl(7.12345695f) + Fl(9.23456764f));
            if (b > kOne) b = kOne;
            max = R(Fl(max) * b);
        }
        EXPECT_EQ(F(Calls(kUpdateVelocity).at(0).args[4]), max);
        EXPECT_EQ(Calls(kUnrotated).at(0).args, (std::vector<uint32_t>{Calls(kUnrotated).at(0).args[0], actor + 632}));
        EXPECT_EQ(Calls(kUnrotated).at(0).ecx, 0x2c51a8u);
    }
    // A boost above one counts as one.
    WriteFloat(actor + 3036, 30.5f);
    axis_x = axis_y = md;
    WriteWords(linked + 88, {1});
    WriteGuestU8(actor + 2716, 1);
    Run(0.03f);
    EXPECT_EQ(F(Calls(kUpdateVelocity).at(0).args[4]), R(Fl(R(12.3456793f * Fl(R(0.75 * kLinkFactor)))) * kOne));
}

// The region's velocity counts when its square is above the zero point, and for other
// actors than Actor3428 also above the threshold at 0x250030.
TEST_F(FloorTest, RegionVelocityThresholds) {
    const float dt = 0.0312345675f;
    for (bool a3428 : {false, true})
        for (float r : {0.2f, 0.1f, 0.01f}) {
            SCOPED_TRACE(testing::Message() << a3428 << " " << r);
            SetClass(a3428 ? c3428 : unrelated);
            const Vec rv{r, -r * 0.5f, 11.5f};
            WriteVec(region + 1200, rv);
            Run(dt);
            WriteVec(actor + 620, kStart);
            const double rr = Dot(rv, rv);
            Vec v = PassVelocity();
            if (rr > kEps && (a3428 || rr > kRegionMin2))
                v = {R(v.x + Fl(kRegionScale) * rv.x * dt), R(v.y + Fl(kRegionScale) * rv.y * dt), 0};
            EXPECT_EQ(Site(kPlainMove).Arg3(1), Scaled(v, dt));
        }
}

// The slices: all of a short frame, F(0x22f334) x remaining or 0.05 of a long one, all of it
// for a slow actor that is not an Actor3428; at most eight passes.
TEST_F(FloorTest, SlicesOfTheFrame) {
    struct Row {
        float dt;
        Vec velocity;
        bool a3428;
        size_t passes;
    };
    const Vec fast{7.65432119f, -5.43210983f, 1.5f}, slow{0.25f, 0.0625f, 9.5f};
    for (const Row& row : std::vector<Row>{{kSliceMax, fast, false, 1},
                                           {0.05f, fast, false, 2},
                                           {0.5f, fast, false, 8},
                                           {0.5f, slow, false, 1},
                                           {0.5f, slow, true, 8}}) {
        SCOPED_TRACE(row.dt);
        SetClass(row.a3428 ? c3428 : unrelated);
        new_velocity = row.velocity;
        Run(row.dt);
        WriteVec(actor + 620, kStart);
        const Vec v{row.velocity.x, row.velocity.y, 0};
        float remaining = row.dt;
        std::vector<Vec> want;
        for (int pass = 0; pass < 8 && remaining > kEps; ++pass) {
            float slice = remaining;
            if (remaining > kSliceMax &&
                (row.a3428 || Fl(remaining) * (Fl(remaining) * (Fl(v.x) * v.x + Fl(v.z) * v.z + Fl(v.y) * v.y)) > kSlow)) {
                const double t = Fl(kFrac) * remaining;
                slice = !(kSliceMax > t) ? 0.05f : R(t);
            }
            remaining = R(Fl(remaining) - slice);
            want.push_back(Scaled(v, slice));
        }
        ASSERT_EQ(want.size(), row.passes);
        const std::vector<Call> moves = Calls(kMove);
        std::vector<Vec> got;
        for (const Call& k : moves)
            if (k.ret == kPlainMove) got.push_back(k.Arg3(1));
        EXPECT_EQ(got, want);
    }
}

// ---------------------------------------------------------------------------
// Entries inside the routine and the guard funclets

TEST_F(FloorTest, GuardFuncletsRethrowAndNameTheRoutine) {
    ExpectGuardFunclets({{0xd9f03, 0xd9f20, 0x2501e0, -0x84, -0x88}});
}

TEST_F(FloorTest, GuardFrameAroundTheCalls) {
    Fake(kSteer, [](GuestContext* c) {
        const Registration r = Guard(c);
        EXPECT_EQ(r.handler, 0x1a2720u);
        EXPECT_EQ(r.try_state, 0u);
        EXPECT_EQ(ReadGuestU32(r.frame + 8), W(0.03f));   // the frame's dt argument
        c->esp += 4 + 20;
    });
    Run(0.03f);
}


// ---------------------------------------------------------------------------
// The ledge check

constexpr float kLedgeDt = 0.0312345675f;

// Bit 7 of +1104 skips the phase; a wall ahead, or a floor below the point ahead, keeps
// the move as it is. The floor decision: a steep face counts as floor wherever it lies; a
// walkable one when it lies within the step or within the slope's reach.
TEST_F(FloorTest, LedgeKeepsTheMoveOverAFloorOrAWall) {
    Run(kLedgeDt);
    EXPECT_EQ(ChecksBefore(kPlainMove), 0u);
    WriteVec(actor + 620, kStart);
    struct Row {
        Hit wall, below;
        float radius;
        size_t checks;
    };
    const Hit none{kOne, {0, 0, 0}, 0};
    for (const Row& row : std::vector<Row>{{{0.5f, {1, 0, 0}, 0}, none, 1.87654316f, 1},
                                           {none, {0.99f, {0, 0.8f, 0.5f}, 0}, 1.87654316f, 2},
                                           {none, {0.99f, {0, 0, std::nanf("")}, 0}, 1.87654316f, 2},
                                           {none, {0.01f, {0, 0.3f, 0.9f}, 0}, 1.87654316f, 2},
                                           {none, {0.99f, {0, 0.3f, 0.9f}, 0}, 1.87654316f, 3},
                                           {none, {0.99f, {0, 0.1f, 0.99f}, 0}, 40.5f, 3},
                                           {none, {0.72f, {0, 0.3f, 0.9f}, 0}, 1.87654316f, 0},
                                           // a face just steeper and just flatter than the floor bound
                                           {none, {0.99f, {0, 0.3f, R(kFloorNormal - 0.01)}, 0}, 40.5f, 2},
                                           {none, {0.99f, {0, 0.3f, R(kFloorNormal + 0.02)}, 0}, 1.87654316f, 3}}) {
        SCOPED_TRACE(row.checks);
        SetLedge(0x00);
        WriteFloat(actor + 988, row.radius);
        Script(kWallAhead, {row.wall});
        Script(kBelowAhead, {row.below});
        Script(kBoxAhead, {{0.5f, {0, 0, 1}, 0}});
        Run(kLedgeDt);
        WriteVec(actor + 620, kStart);
        const Pass p = FirstPass(kLedgeDt);
        const Vec ahead{R(Fl(kStart.x) + p.delta.x + p.reach.x), R(Fl(kStart.y) + p.delta.y + p.reach.y),
                        R(Fl(kStart.z) + p.delta.z + p.reach.z)};
        const Call wall = Site(kWallAhead);
        EXPECT_EQ(wall.Arg3(9), ahead);
        EXPECT_EQ(std::vector<uint32_t>(wall.args.begin() + 4, wall.args.begin() + 9),
                  (std::vector<uint32_t>{6, 0, 0, 0, 0}));
        // What the floor decision gives, from the description's formula.
        const double h = Fw(actor + 992), st = Fw(actor + 1236), r = row.radius, m = kLedgeMargin;
        const double a = m + (h + st), b = m + (p.length + (h + r));
        const float depth = R(a < b ? b : a);
        size_t want = 1;
        if (row.wall.time == kOne) {
            want = 2;
            const double t = row.below.time, nz = row.below.normal.z, reached = t * depth;
            bool present = !(nz > kFloorNormal) || !(a < reached);
            if (!present) {
                const double q = std::sqrt(Fl(R(kOne - nz * nz)));
                present = !(m + (h + q * ((r + p.length) / nz)) < reached);
            }
            if (!present) want = 3;
            const Call below = Site(kBelowAhead);
            EXPECT_EQ(below.Arg3(9), (Vec{ahead.x, ahead.y, R(ahead.z - Fl(depth))}));
            if (want == 3) {
                const Call box = Site(kBoxAhead);
                const float half = !(kHalfLimit > Fl(kFrac) * r) ? 14.0f : R(Fl(kFrac) * r);
                EXPECT_EQ(std::vector<uint32_t>(box.args.begin() + 5, box.args.begin() + 8),
                          (std::vector<uint32_t>{W(half), W(half), W(Fw(actor + 992))}));
                EXPECT_EQ(F(box.args[11]), R(ahead.z - (m + st)));
            }
        }
        if (row.checks != 0) EXPECT_EQ(want, row.checks);
        EXPECT_EQ(ChecksBefore(kPlainMove), want);
        EXPECT_EQ(Site(kPlainMove).Arg3(1), p.delta);
    }
    WriteFloat(actor + 988, 1.87654316f);
}

// No floor ahead, an edge face found: with bit 14 the move follows the face's horizontal
// normal and +1168 counts down (bit 15 resets it); without, the move follows the edge,
// reversed to point the way the actor wants to go, slowed when it turns away, and the
// redirection is tested along the pass's own direction.
TEST_F(FloorTest, LedgeEdgeRedirections) {
    const Pass p = FirstPass(kLedgeDt);
    const double k = kPerp, slice = kLedgeDt, scale = Fw(actor + 1204), max = Fw(actor + 1216);
    const Vec n{0.6f, 0.7f, 0.3f};
    for (uint32_t bits : {0x4000u, 0xC000u}) {
        SCOPED_TRACE(bits);
        SetLedge(bits);
        WriteFloat(actor + 1168, 2.56789017f);
        Script(kEdgeSearch, {{0.5f, n, 0}});
        Script(0xd8905, {{0.5f, {0, 0, 1}, 0}});   // the move as it stands has a floor
        Run(kLedgeDt);
        WriteVec(actor + 620, kStart);
        const double s = k * (slice * (scale * max));
        EXPECT_EQ(Site(kPlainMove).Arg3(1), (Vec{R(n.x * s), R(n.y * s), R(0.0 * s)}));   // -0: z of 0 scaled
        EXPECT_EQ(Site(kPlainMove).countdown, bits == 0xC000 ? -1.0f : R(Fl(2.56789017f) - kEdgeCount));
        // The edge search's segment.
        const Vec md = p.dir, s1 = Scaled(md, p.length);
        const Vec s2{R(Fl(s1.x) + kStart.x), R(Fl(s1.y) + kStart.y), R(Fl(s1.z) + kStart.z)};
        const Vec ahead{R(Fl(p.reach.x) + s2.x), R(Fl(p.reach.y) + s2.y), R(Fl(p.reach.z) + s2.z)};
        const double below = Fl(kEdgeMargin) + Fw(actor + 992), back = Fl(Fw(actor + 988)) + Fw(actor + 988);
        const Call e = Site(kEdgeSearch);
        EXPECT_EQ(e.Arg3(12), (Vec{ahead.x, ahead.y, R(ahead.z - below)}));
        EXPECT_EQ(e.Arg3(9),
                  (Vec{R(kStart.x + 0.0 * below - md.x * back), R(kStart.y + 0.0 * below - md.y * back),
                       R(kStart.z - below - md.z * back)}));
    }
    // Along the edge: aligned with the way (kept, then reversed), or turned away (slowed,
    // and given back when the pass's own direction is clear of a drop).
    const Vec md = p.dir;
    struct Row {
        Vec n;
        bool reversed, aligned;
    };
    for (const Row& row : std::vector<Row>{{{R(md.y / k), md.x, 0.3f}, false, true},
                                           {{R(-md.y / k), -md.x, 0.3f}, true, true},
                                           {{0, md.x, 0.3f}, false, false},
                                           {{R(1 / k), 1, 0.3f}, false, false}}) {
        SCOPED_TRACE(row.reversed);
        SetLedge(0);
        WriteFloat(actor + 1168, 2.56789017f);
        Script(kEdgeSearch, {{0.5f, row.n, 0}});
        Script(0xd8875, {{0.5f, {0, 0, 1}, 0}});   // the last check meets a wall
        Script(0xd8645, {{0.5f, {0, 0, 1}, 0}});   // the own direction is blocked
        Run(kLedgeDt);
        WriteVec(actor + 620, kStart);
        Vec edge = NormalizeModel({row.n.y, R(k * row.n.x), 0});
        const bool reverse = Dot(edge, md) < kEps;
        EXPECT_EQ(reverse, row.reversed);
        EXPECT_EQ(CountOf(kMulAssign), reverse ? 1u : 0u);
        if (reverse) edge = Scaled(edge, -1.0);
        const double d = Dot(edge, md);
        EXPECT_EQ(d >= kAligned, row.aligned);
        const Vec got = Site(kPlainMove).Arg3(1);
        if (d >= kAligned)
            EXPECT_EQ(got, Scaled(edge, slice * (scale * max)));
        else
            EXPECT_EQ(got, Scaled(p.delta_dir, p.length));   // the unredirected move given back
        if (d < kFloorNormal) EXPECT_EQ(CountOf(kMin), 1u);
    }
}

// No edge found: one sideways step, the other side when this one has no floor; the
// countdown reset by the random draw when slice + slice is above it.
TEST_F(FloorTest, LedgeSidewaysStepAndRandomReset) {
    const Pass p = FirstPass(kLedgeDt);
    const double k = kPerp, slice = kLedgeDt, max = Fw(actor + 1216);
    const Vec edge{p.delta_dir.y, R(k * p.delta_dir.x), 0};
    const Vec side = Scaled(edge, slice * (max * Fl(0.8f)));
    struct Row {
        bool side_wall;
        double draw;
        float countdown;
    };
    for (const Row& row : std::vector<Row>{{true, 2 * slice * 0.99, -1.0f},
                                           {false, 2 * slice * 1.01, R(Fl(2.56789017f) - kBoost)},
                                           {false, 2 * slice, R(Fl(2.56789017f) - kBoost)}}) {
        SCOPED_TRACE(row.draw);
        SetLedge(0);
        WriteFloat(actor + 1168, 2.56789017f);
        frand = row.draw;
        if (row.side_wall) Script(kSideProbe, {{0.5f, {1, 0, 0}, 0}});
        else hits.erase(kSideProbe);
        Script(0xd8875, {{0.5f, {0, 0, 1}, 0}});
        Run(kLedgeDt);
        WriteVec(actor + 620, kStart);
        const Call probe = Site(kSideProbe);
        EXPECT_EQ(probe.Arg3(9),
                  (Vec{R(Fl(kStart.x) + side.x), R(Fl(kStart.y) + side.y), R(Fl(kStart.z) + side.z)}));
        EXPECT_EQ(std::vector<uint32_t>(probe.args.begin() + 5, probe.args.begin() + 8),
                  (std::vector<uint32_t>{W(Fw(actor + 988)), W(Fw(actor + 988)), W(Fw(actor + 992))}));
        EXPECT_EQ(Count(kSideFloor), row.side_wall ? 0u : 1u);
        EXPECT_EQ(Site(kPlainMove).Arg3(1), row.side_wall ? side : Scaled(side, -1.0));
        EXPECT_EQ(Site(kPlainMove).countdown, row.countdown);
        // With a side of its own (the side wall), the last check is not made.
        EXPECT_EQ(Count(0xd8875), row.side_wall ? 0u : 1u);
    }
}

// The redirection tested along the pass's own direction: a wall one radius beyond the move,
// or a drop there with a floor below the move's own end, gives the unredirected move back;
// otherwise the random draw counts down (here) and the redirection stands.
TEST_F(FloorTest, LedgeOwnDirectionChecks) {
    const Pass p = FirstPass(kLedgeDt);
    const double k = kPerp, slice = kLedgeDt, max = Fw(actor + 1216), r = Fw(actor + 988);
    const Vec edge{p.delta_dir.y, R(k * p.delta_dir.x), 0};
    const Vec other_side = Scaled(Scaled(edge, slice * (max * Fl(0.8f))), -1.0);
    const float drop_z = R(-(Fl(kEdgeMargin) + Fw(actor + 1236)));
    const Hit none{kOne, {0, 0, 0}, 0}, hit{0.5f, {0, 0, 1}, 0};
    struct Row {
        Hit wall, far_drop, near_drop;
        size_t probes;   // of the three
        bool given_back;
    };
    for (const Row& row : std::vector<Row>{{hit, none, none, 1, true},
                                           {none, none, none, 2, false},
                                           {none, hit, hit, 3, true},
                                           {none, hit, none, 3, false}}) {
        SCOPED_TRACE(testing::Message() << row.probes << " " << row.given_back);
        SetLedge(0);
        WriteFloat(actor + 1168, 2.56789017f);
        frand = 1.0;
        Script(0xd8645, {row.wall});
        Script(0xd86d5, {row.far_drop});
        Script(0xd8765, {row.near_drop});
        Script(0xd8875, {hit});   // the last check meets a wall
        Run(kLedgeDt);
        WriteVec(actor + 620, kStart);
        EXPECT_EQ(Count(0xd8645) + Count(0xd86d5) + Count(0xd8765), row.probes);
        const Vec far{R(kStart.x + p.delta_dir.x * (r + p.length)), R(kStart.y + p.delta_dir.y * (r + p.length)),
                      R(kStart.z + p.delta_dir.z * (r + p.length))};
        EXPECT_EQ(Site(0xd8645).Arg3(9), far);
        if (row.probes >= 2) {
            EXPECT_EQ(Site(0xd86d5).Arg3(12), far);
            EXPECT_EQ(F(Site(0xd86d5).args[11]), R(Fl(far.z) + drop_z));
        }
        if (row.probes == 3) {
            const Vec near{R(kStart.x + p.delta_dir.x * Fl(p.length)), R(kStart.y + p.delta_dir.y * Fl(p.length)),
                           R(kStart.z + p.delta_dir.z * Fl(p.length))};
            EXPECT_EQ(Site(0xd8765).Arg3(12), near);
            EXPECT_EQ(F(Site(0xd8765).args[11]), R(Fl(near.z) + drop_z));
        }
        EXPECT_EQ(CountOf(kFrand), row.given_back ? 0u : 1u);
        EXPECT_EQ(Site(kPlainMove).Arg3(1), row.given_back ? Scaled(p.delta_dir, p.length) : other_side);
        EXPECT_EQ(Site(kPlainMove).countdown, row.given_back ? 2.56789017f : R(Fl(2.56789017f) - kBoost));
        EXPECT_EQ(Count(0xd8875), row.given_back ? 0u : 1u);
    }
}

// The last check of the move as it stands: a wall facing the move resets +1168; a floor
// below the point ahead keeps the move; with neither, the frame's passes end with the
// acceleration cleared and the move zeroed over a floor under the actor, else straight on
// slowly.
TEST_F(FloorTest, LedgeLastCheckOfTheMove) {
    const float slice = 0.05f;
    const Pass p = FirstPass(slice);
    const double k = kPerp, max = Fw(actor + 1216);
    const Vec edge{p.delta_dir.y, R(k * p.delta_dir.x), 0};
    const Vec other_side = Scaled(Scaled(edge, slice * (max * Fl(0.8f))), -1.0);
    const float counted = R(Fl(2.56789017f) - kBoost);   // the random draw's count-down before
    const Hit none{kOne, {0, 0, 0}, 0};
    const Vec facing = Scaled(p.delta_dir, -1.0);
    struct Row {
        Hit wall, drop, box;
        float countdown;
        int outcome;   // 0 the move kept, 1 zeroed, 2 straight on slowly
    };
    for (const Row& row : std::vector<Row>{{{0.5f, facing, 0}, none, none, -1.0f, 0},
                                           {{0.5f, p.delta_dir, 0}, none, none, counted, 0},
                                           {none, {0.5f, {0, 0, 1}, 0}, none, counted, 0},
                                           {none, none, {0.5f, {0, 0, 1}, 0}, -1.0f, 1},
                                           {none, none, none, -1.0f, 2}}) {
        SCOPED_TRACE(row.outcome);
        SetLedge(0);
        WriteFloat(actor + 1168, 2.56789017f);
        WriteVec(actor + 708, {4.56789017f, -3.45678902f, 2.34567881f});
        frand = 1.0;
        Script(0xd8875, {row.wall});
        Script(0xd8905, {row.drop});
        Script(0xd89a0, {row.box});
        Run(0.5f);
        WriteVec(actor + 620, kStart);
        const Call first = Site(kPlainMove);
        const Vec ahead{R(Fl(kStart.x) + other_side.x + p.reach.x), R(Fl(kStart.y) + other_side.y + p.reach.y),
                        R(Fl(kStart.z) + other_side.z + p.reach.z)};
        EXPECT_EQ(Site(0xd8875).Arg3(9), ahead);
        EXPECT_EQ(first.countdown, row.countdown);
        const Vec want = row.outcome == 0   ? other_side
                         : row.outcome == 1 ? Vec{0, 0, 0}
                                            : Scaled(p.delta_dir, k * (max * slice));
        EXPECT_EQ(first.Arg3(1), want);
        const bool ends = row.outcome != 0;
        EXPECT_EQ(first.acceleration, (ends ? Vec{0, 0, 0} : Vec{4.56789017f, -3.45678902f, 0}));
        EXPECT_EQ(Count(kPlainMove), ends ? 1u : 8u);
        if (ends) {
            EXPECT_EQ(Site(0xd89a0).Arg3(12), kStart);
            EXPECT_EQ(std::vector<uint32_t>(Site(0xd89a0).args.begin() + 5, Site(0xd89a0).args.begin() + 7),
                      (std::vector<uint32_t>{W(R(Fl(kFrac) * Fw(actor + 988))), W(R(Fl(kFrac) * Fw(actor + 988)))}));
        }
    }
}

// An Actor3428's own check of the redirected move: a wall ahead or a floor below the point
// ahead keeps it; with neither the move and the acceleration are cleared.
TEST_F(FloorTest, LedgeActor3428CheckOfTheRedirection) {
    SetClass(c3428);
    const Pass p = FirstPass(kLedgeDt);
    const double k = kPerp, max = Fw(actor + 1216);
    const Vec edge{p.delta_dir.y, R(k * p.delta_dir.x), 0};
    const Vec other_side = Scaled(Scaled(edge, kLedgeDt * (max * Fl(0.8f))), -1.0);
    const Hit none{kOne, {0, 0, 0}, 0}, hit{0.5f, {0, 0, 1}, 0};
    for (auto [wall, floor, probes] : std::vector<std::tuple<Hit, Hit, size_t>>{{hit, none, 1}, {none, hit, 2}, {none, none, 2}}) {
        SCOPED_TRACE(probes);
        SetFlags1092(0x10);
        SetLedge(0);
        WriteVec(actor + 708, {4.56789017f, -3.45678902f, 2.34567881f});
        Script(0xd8465, {wall});
        Script(0xd84f0, {floor});
        Script(0xd8875, {hit});
        Run(kLedgeDt);
        WriteVec(actor + 620, kStart);
        EXPECT_EQ(Count(0xd8465) + Count(0xd84f0), probes);
        const Vec ahead{R(Fl(kStart.x) + other_side.x + p.reach.x), R(Fl(kStart.y) + other_side.y + p.reach.y),
                        R(Fl(kStart.z) + other_side.z + p.reach.z)};
        EXPECT_EQ(Site(0xd8465).Arg3(9), ahead);
        const bool stops = wall.time == kOne && floor.time == kOne;
        EXPECT_EQ(Site(kPlainMove).Arg3(1), (stops ? Vec{0, 0, 0} : other_side));
        EXPECT_EQ(Site(kPlainMove).acceleration, (stops ? Vec{0, 0, 0} : Vec{4.56789017f, -3.45678902f, 0}));
        EXPECT_EQ(CountOf(kFrand) + Count(0xd8645), 0u);   // no check along the own direction
    }
}

// An Actor3428 whose other side has no floor either stops: acceleration and move zeroed.
// The zero move then has no direction: the forward probe and the step-height probes run
// from their start points to themselves.
TEST_F(FloorTest, LedgeStopsAnActor3428WithNowhereToGo) {
    SetClass(c3428);
    SetFlags1092(0x30);
    SetLedge(0);
    Script(0xd8875, {{0.5f, {0, 0, 1}, 0}});
    Run(kLedgeDt);
    EXPECT_EQ(Site(kSlopeMove).Arg3(1), (Vec{0, 0, 0}));
    EXPECT_EQ(Site(kSlopeMove).acceleration, (Vec{0, 0, 0}));
    EXPECT_EQ(Count(0xd84f0), 1u);
    for (uint32_t ret : {kForward, kStep1, kStep2, kStep3}) {
        SCOPED_TRACE(ret);
        const Call c = Site(ret);
        EXPECT_EQ(std::vector<uint32_t>(c.args.begin() + 9, c.args.begin() + 12),
                  std::vector<uint32_t>(c.args.begin() + 12, c.args.begin() + 15));
    }
    const Call fwd = Site(kForward);
    EXPECT_EQ(fwd.Arg3(12), kStart);
}

// Walking off: the event once per call of the routine, even over eight passes; while bit 4
// stays set the pass walks straight on and is the last; without the script's leave (not
// probing) it walks straight on.
TEST_F(FloorTest, LedgeWalkOffEventOncePerCall) {
    const Pass p = FirstPass(kLedgeDt);
    Script(kSideProbe, {{0.5f, {1, 0, 0}, 0}});
    for (uint32_t answer : {1u, 0u}) {
        SCOPED_TRACE(answer);
        SetLedge(0x10);
        SetFlags1092(0);
        probing = answer;
        Run(kLedgeDt);
        WriteVec(actor + 620, kStart);
        WriteGuestU8(actor + 452, 1);
        EXPECT_EQ(CountOf(kEvent448658), answer);
        EXPECT_EQ(Site(kPlainMove).Arg3(1), Scaled(p.dir, p.length));
        EXPECT_EQ(Count(kLastMove), answer);   // the stop after the pass: the final move
    }
    // The event clears bit 4 and the move takes it up again: eight passes, one event.
    probing = 1;
    SetLedge(0x10);
    on_ledge_event = [this] { SetLedge(0); };
    at[kPlainMove] = [this](GuestContext*) { SetLedge(0x10); };
    Script(0xd8875, {{0.5f, {0, 0, 1}, 0}});
    Run(0.5f);
    EXPECT_EQ(Count(kPlainMove), 8u);
    EXPECT_EQ(CountOf(kEvent448658), 1u);
    EXPECT_EQ(CountOf(kProbing), 8u);
}


// The walk-off event and the missing floor's event are one event: once the ledge check has
// sent it, a missing floor in a later pass of the same call neither asks again nor sends it.
TEST_F(FloorTest, LedgeEventNotSentAgainForTheMissingFloor) {
    Script(kSideProbe, {{0.5f, {1, 0, 0}, 0}});
    Script(0xd8875, {{0.5f, {0, 0, 1}, 0}});
    // A floor in the first pass, none in the second.
    Script(kFloorProbe, {{0.25f, {0, 0, kOne}, 0}, {kOne, {0, 0, 0}, 0}});
    SetLedge(0x10);
    SetFlags1092(0);
    probing = 1;
    on_ledge_event = [this] { SetLedge(0); };   // the script clears bit 4, the move sets it again
    at[kPlainMove] = [this](GuestContext*) { SetLedge(0x10); };
    Run(0.5f);
    EXPECT_EQ(Count(kPlainMove), 2u);
    EXPECT_EQ(Count(kFloorProbe), 2u);
    EXPECT_EQ(CountOf(kEvent448658), 1u);
    EXPECT_EQ(CountOf(kProbing), 2u);   // the two ledge checks; the missing floor does not ask
    EXPECT_EQ(Count(0xd9b70), 0u);
    EXPECT_EQ(CountOf(kPlace), 0u);     // it leaves the ground
    ASSERT_EQ(CountOf(kSetMode), 1u);
    EXPECT_EQ(Calls(kMode2).at(0).args.at(1), 2u);
    on_ledge_event = nullptr;
    at.erase(kPlainMove);
}

// ---------------------------------------------------------------------------
// The pass move

// The slope-following path: the forward probe with the collision cylinder, the slide off a
// slope it meets, and for an Actor3428 the three step-height probes that stop at the first
// slope. A normal z on either band bound, or no hit, is not a slope.
TEST_F(FloorTest, SlopeFollowingProbes) {
    const float dt = kLedgeDt, nan = std::nanf("");
    const Pass p = FirstPass(dt);
    const double k = kPerp;
    const Hit none{kOne, {0, 0, 0}, 0}, slope{0.5f, {0.6f, -0.3f, 0.25f}, 0};
    struct Row {
        bool a3428;
        Hit forward, step1, step2;
        size_t probes;
        bool bit;
    };
    for (const Row& row : std::vector<Row>{{true, slope, none, none, 1, true},
                                           {true, {0.5f, {0, 0, kSlopeHigh}, 0}, slope, none, 2, true},
                                           {true, {0.5f, {0, 0, kSlopeLow}, 0}, none, slope, 3, true},
                                           {true, {kOne, {0, 0, 0.25f}, 0}, none, {0.5f, {0, 0, nan}, 0}, 4, false},
                                           {false, none, slope, slope, 1, false}}) {
        SCOPED_TRACE(row.probes);
        SetClass(row.a3428 ? c3428 : unrelated);
        SetFlags1092(0x20);
        Script(kForward, {row.forward});
        Script(kStep1, {row.step1});
        Script(kStep2, {row.step2});
        Script(kStep3, {{0.5f, {0, 0, 0.5f}, 0}});
        Script(kSlopeMove, {none});
        Run(dt);
        WriteVec(actor + 620, kStart);
        const float len = R(std::sqrt(Fl(R(Fl(p.delta.x) * p.delta.x + Fl(p.delta.y) * p.delta.y + Fl(p.delta.z) * p.delta.z))));
        const Vec dir = len > kHasDir ? Scaled(p.delta, kOne / Fl(len)) : Vec{0, 0, 0};
        float reach = R(Fl(kLedgeMargin) + len);
        if (!(kMinReach < reach)) reach = kMinReach;
        const Call f = Site(kForward);
        EXPECT_EQ(f.Arg3(9), (Vec{R(kStart.x + dir.x * Fl(reach)), R(kStart.y + dir.y * Fl(reach)),
                                  R(kStart.z + dir.z * Fl(reach))}));
        EXPECT_EQ(std::vector<uint32_t>(f.args.begin() + 4, f.args.begin() + 8),
                  (std::vector<uint32_t>{6, W(Fw(actor + 988)), W(Fw(actor + 988)), W(Fw(actor + 992))}));
        const size_t steps = Count(kStep1) + Count(kStep2) + Count(kStep3);
        EXPECT_EQ(1 + steps, row.probes);
        Vec moved = p.delta;
        if (row.probes == 1 && row.a3428) {
            const Vec n = NormalizeModel({row.forward.normal.x, row.forward.normal.y, 0});
            const double d = Dot(p.delta, n);
            moved = {R(p.delta.x - n.x * d), R(p.delta.y - n.y * d), R(p.delta.z - n.z * d)};
        }
        EXPECT_EQ(Site(kSlopeMove).Arg3(1), moved);
        EXPECT_EQ((Site(kFloorProbe).flags1092 & 0x20) != 0, row.bit);
        if (row.probes >= 2) {
            const Vec start{kStart.x, kStart.y,
                            R(Fl(kLedgeMargin) + (Fl(Fw(actor + 1236)) + (Fl(kStart.z) - Fw(actor + 992))))};
            const Call s1 = Site(kStep1);
            EXPECT_EQ(s1.Arg3(12), start);
            EXPECT_EQ(s1.Arg3(9), (Vec{R(start.x + dir.x * Fl(kStepProbe)), R(start.y + dir.y * Fl(kStepProbe)),
                                       R(start.z + dir.z * Fl(kStepProbe))}));
            EXPECT_EQ(std::vector<uint32_t>(s1.args.begin() + 4, s1.args.begin() + 8), (std::vector<uint32_t>{6, 0, 0, 0}));
            if (row.probes >= 3) {
                const Vec d2 = NormalizeModel({R(Fl(dir.x) + dir.y), R(k * dir.x + dir.y), dir.z});
                EXPECT_EQ(Site(kStep2).Arg3(9), (Vec{R(start.x + d2.x * Fl(kStepProbe)), R(start.y + d2.y * Fl(kStepProbe)),
                                                     R(start.z + d2.z * Fl(kStepProbe))}));
            }
            if (row.probes >= 4) {
                const Vec d3 = NormalizeModel({R(k * dir.y + dir.x), R(Fl(dir.y) + dir.x), dir.z});
                EXPECT_EQ(Site(kStep3).Arg3(9), (Vec{R(start.x + d3.x * Fl(kStepProbe)), R(start.y + d3.y * Fl(kStepProbe)),
                                                     R(start.z + d3.z * Fl(kStepProbe))}));
            }
        }
    }
    // A move along x just past the length that has a direction, and so just past the
    // nearly-zero test of the same constant: the probe goes along the move. (A shorter
    // move has every component below that constant and never reaches the probe.)
    new_velocity = {12.5f, 0, 0};
    const float t = R(1.1 * kHasDir / 12.5);
    SetClass(unrelated);
    SetFlags1092(0x20);
    Script(kForward, {none});
    Script(kSlopeMove, {none});
    Run(t);
    WriteVec(actor + 620, kStart);
    const Pass q = FirstPass(t);
    const float len = R(std::sqrt(Fl(R(Fl(q.delta.x) * q.delta.x))));
    ASSERT_GT(len, kHasDir);
    ASSERT_LT(len, 1.25 * kHasDir);
    const Vec dir = Scaled(q.delta, kOne / Fl(len));
    float reach = R(Fl(kLedgeMargin) + len);
    if (!(kMinReach < reach)) reach = kMinReach;
    EXPECT_EQ(Site(kForward).Arg3(9), (Vec{R(kStart.x + dir.x * Fl(reach)), R(kStart.y + dir.y * Fl(reach)),
                                           R(kStart.z + dir.z * Fl(reach))}));
}

// The plain path writes the slope bit from the move; a blocked move hands the rest to the
// step-up move, an unblocked one never does.
TEST_F(FloorTest, PlainMoveAndTheStepUp) {
    const float dt = kLedgeDt;
    const Pass p = FirstPass(dt);
    for (float t : {kOne, 0.25f}) {
        for (float nz : {0.25f, kSlopeHigh}) {
            SCOPED_TRACE(testing::Message() << t << " " << nz);
            SetFlags1092(0);
            Script(kPlainMove, {{t, {0.5f, 0, nz}, other}});
            Run(dt);
            WriteVec(actor + 620, kStart);
            const bool slope = t < kOne && nz > kSlopeLow && nz < kSlopeHigh;
            EXPECT_EQ((Site(kFloorProbe).flags1092 & 0x20) != 0, slope);
            ASSERT_EQ(CountOf(kStepUp), t < kOne ? 1u : 0u);
            if (t < kOne) {
                const Call up = Calls(kStepUp)[0];
                EXPECT_EQ(up.Arg3(0), (Vec{0, 0, -1}));
                EXPECT_EQ(up.Arg3(3), NormalizeModel(p.delta));
                EXPECT_EQ(up.Arg3(6), Scaled(p.delta, Fl(kOne) - t));
                EXPECT_EQ(up.args[9], Site(kPlainMove).args[7]);   // the routine's hit record
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The pass outcome

// A step into mode 2 gives back the part of the slice not used for covering ground, sends
// the event and hands the rest to the routine of the mode it leaves; mode 4 gets its speed
// and acceleration even without time to hand over.
TEST_F(FloorTest, StepIntoMode2GivesBackTheUncoveredTime) {
    const float dt = kLedgeDt;
    const Pass p = FirstPass(dt);
    struct Row {
        float time, extra;   // the blocked move's time; how far the step carries on (x delta)
        uint8_t mode;        // what the event leaves
    };
    for (const Row& row : std::vector<Row>{{0, 0, 2}, {0.5f, 0, 2}, {0.5f, 2, 2}, {0.5f, 0, 4}, {0.5f, 2, 4}, {0.5f, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << row.time << " " << row.extra << " " << int(row.mode));
        WriteGuestU8(actor + 452, 1);
        SetFlags1092(0);
        Script(kPlainMove, {{row.time, {1, 0, 0}, 0}});
        on_step_up = [this, row, p] {
            WriteGuestU8(actor + 452, 2);
            Carry(Scaled(p.delta, row.extra), kOne);
        };
        on_fall_event = [this, row] { WriteGuestU8(actor + 452, row.mode); };
        Run(dt);
        const Vec at = Vec3(actor + 620);
        WriteVec(actor + 620, kStart);
        const double dy = Fl(at.y) - kStart.y, dx = Fl(at.x) - kStart.x;
        const double covered = std::sqrt(Fl(R(dy * dy + dx * dx)));
        double f = covered / p.length;
        if (!(kOne > f)) f = kOne;
        const float remaining = R(0.0 + Fl(dt) * (Fl(kOne) - f));
        EXPECT_EQ(CountOf(kEvent4485f4), 1u);
        const uint32_t handed = row.mode == 2 ? kMode2 : row.mode == 4 ? kMode4 : 0;
        EXPECT_EQ(CountOf(kMode2) + CountOf(kMode4), remaining > kSlopeLow && handed != 0 ? 1u : 0u);
        if (handed != 0 && remaining > kSlopeLow)
            EXPECT_EQ(Calls(handed).at(0).args, (std::vector<uint32_t>{W(remaining), 1}));
        if (row.mode == 4) {
            EXPECT_EQ(Vec3(actor + 684), (Vec{0, 0, 33.4567909f}));
            EXPECT_EQ(Vec3(actor + 708), (Vec{0, 0, -44.5678902f}));
        }
        EXPECT_EQ(CountOf(kSteer) + CountOf(kFloorProbe), 0u);
    }
    on_step_up = nullptr;
    on_fall_event = nullptr;
}

// An Actor2148 left in mode 3 by the move hands the rest over to the mode-3 step.
TEST_F(FloorTest, Mode3HandOverAfterTheMove) {
    SetClass(c2148);
    WriteWords(kGlobal2148, {0});
    at[kPlainMove] = [this](GuestContext*) { WriteGuestU8(actor + 452, 3); };
    Fake(0xc9d90, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 0x230498u);
        return c2148;
    }));
    Fake(0xc2870, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    Run(kLedgeDt);
    EXPECT_EQ(Word(kGlobal2148), c2148);
    ASSERT_EQ(CountOf(kHelper), 1u);
    const Call h = Calls(kHelper)[0];
    EXPECT_EQ(h.args, (std::vector<uint32_t>{W(h.velocity.x), W(h.velocity.y), W(h.velocity.z), W(kLedgeDt), 0, 1}));
    EXPECT_EQ(CountOf(kSteer) + Count(kFloorProbe), 0u);
}

// A floor that is another actor becomes the base before an Actor2148 left in mode 3 hands
// the rest of the frame over; the offset adjustment is not reached.
TEST_F(FloorTest, BaseChangedBeforeTheMode3HandOver) {
    SetClass(c2148);
    WriteGuestU8(actor + 395, 0x08);
    WriteGuestU8(actor + 2304, 0xFE);
    WriteWords(actor + 1392, {11});
    Script(kToFloor, {{0.5f, {0, 0, kOne}, other}});
    at[kToFloor] = [this](GuestContext*) { WriteGuestU8(actor + 452, 3); };
    Run(kLedgeDt);
    at.erase(kToFloor);
    std::vector<uint32_t> order;
    for (const Call& k : log)
        if (k.callee == kSetBase || k.callee == kHelper) order.push_back(k.ret);
    EXPECT_EQ(order, (std::vector<uint32_t>{0xd98c0, 0xd9910}));
    EXPECT_EQ(Calls(kSetBase).at(0).args, (std::vector<uint32_t>{other, 1}));
    EXPECT_EQ(Calls(kHelper).at(0).args.at(5), 1u);
    EXPECT_EQ(Fw(actor + 848), 1.45678902f);
    EXPECT_EQ(CountOf(kSteer), 0u);
    WriteGuestU8(actor + 452, 1);
}

// The class of Actor3428 registered and linked at the first class test of the routine,
// with the package text; the later tests find it.
TEST_F(FloorTest, Actor3428ClassRegisteredOnFirstTest) {
    SetClass(c3428);
    WriteWords(kGlobal3428, {0});
    std::vector<uint32_t> rets;
    Fake(0xc9f10, Cdecl(1, [this, &rets](GuestContext* c, const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[0], 0x230498u);
        rets.push_back(ReadGuestU32(c->esp));
        return c3428;
    }));
    Fake(0xcbff0, Cdecl(0, [this, &rets](GuestContext* c, const std::vector<uint32_t>&) {
        EXPECT_EQ(ReadGuestU32(kGlobal3428), c3428);   // stored before the link
        rets.push_back(ReadGuestU32(c->esp));
        return 0u;
    }));
    Run(kLedgeDt);
    EXPECT_EQ(rets, (std::vector<uint32_t>{0xd6f84, 0xd6f91}));
    EXPECT_EQ(CountOf(kUnrotated), 1u);   // counted as an Actor3428
}

// The standing check of a pass without a move: on the base within the depth band the pass is
// done; otherwise the floor probe.
TEST_F(FloorTest, StandingOnTheBase) {
    new_velocity = {0.125f, 0.0625f, 3.5f};
    const float dt = 0.03f;   // a move too short to make
    WriteWords(actor + 536, {base});
    for (auto [t, who] : std::vector<std::pair<float, uint32_t>>{{0.5f, 0}, {0.5f, 1}, {0.01f, 0}, {0.9f, 0}, {0.125f, 0}, {std::nextafter(0.125f, 0.0f), 0}}) {
        SCOPED_TRACE(t);
        SetFlags1092(0x20);
        Script(kStanding, {{t, {0, 0, 1}, who == 0 ? base : other}});
        Script(kFloorProbe, {{0.1f, {0, 0, kOne}, base}});
        Run(dt);
        EXPECT_EQ(Site(kStanding).flags1092 & 0x20, 0u);
        const double depth = Fl(kStandDepth) * t, feet = Fl(kStart.z) - Fw(actor + 992);
        EXPECT_EQ(Site(kStanding).Arg3(12), (Vec{kStart.x, kStart.y, R(feet)}));
        EXPECT_EQ(Site(kStanding).Arg3(9), (Vec{kStart.x, kStart.y, R(feet - kStandDepth)}));
        const bool stands = who == 0 && kStandMin <= depth && depth <= kStandMax;
        if (t == 0.125f) EXPECT_TRUE(stands);   // the band's lower bound itself
        EXPECT_EQ(Count(kFloorProbe), stands ? 0u : 1u);
        EXPECT_EQ(CountOf(kMove), stands ? 0u : 1u);   // the snap onto the base
        WriteVec(actor + 620, kStart);
    }
    WriteWords(actor + 536, {0});
}

// The floor probe: to the floor (base changed, offset adjusted), or the snap when nothing is
// within reach or the base is close; the hit keeps the normal with time 0.
TEST_F(FloorTest, FloorProbeSnapAndBaseChange) {
    const float dt = kLedgeDt;
    const double length = Fl(R(Fl(kStepMargin) + Fw(actor + 1236)));
    // Nothing hit but close enough: the snap all the same.
    WriteFloat(actor + 1236, -0.5f);
    Script(kFloorProbe, {{kOne, {0, 0.125f, kOne}, 0}});
    Run(0.05f);   // two passes: the second probes with the record the snap left
    EXPECT_EQ(Count(kSnap), 2u);
    const float dist = R(Fl(kOne) * (Fl(kStepMargin) + -0.5f));
    ASSERT_LT(Fl(dist), kSnapBelow);
    EXPECT_EQ(Site(kSnap).Arg3(1), (Vec{0, 0, R(Fl(kSnapHeight) - dist)}));
    EXPECT_EQ(Count(kToFloor), 0u);
    EXPECT_EQ(CountOf(kPlace), 0u);   // the kept normal: a floor (time 0)
    WriteVec(actor + 620, kStart);
    WriteFloat(actor + 1236, 0.765432119f);
    // The base within reach: the snap; far off nothing: no snap, no floor.
    for (auto [t, who, snap] : std::vector<std::tuple<float, uint32_t, bool>>{{0.1f, 0, true}, {kOne, 0, false}, {0.2f, 1, false}}) {
        SCOPED_TRACE(t);
        Script(kFloorProbe, {{t, {0, 0.125f, kOne}, who == 0 ? 0u : other}});
        Script(kToFloor, {{0.5f, {0, 0, kOne}, who == 0 ? 0u : other}});
        Run(dt);
        EXPECT_EQ(Count(kSnap), snap ? 1u : 0u);
        EXPECT_EQ(Count(kToFloor), !snap && t < kOne ? 1u : 0u);
        EXPECT_EQ(CountOf(kPlace), !snap && t == kOne ? 1u : 0u);
        if (who == 1) EXPECT_EQ(Calls(kSetBase).at(0).args, (std::vector<uint32_t>{other, 1}));
        const Call probe = Site(kFloorProbe);
        EXPECT_EQ(probe.args[4], 0x17u);
        EXPECT_EQ(probe.Arg3(9), (Vec{probe.location.x, probe.location.y, R(probe.location.z - length)}));
        EXPECT_EQ(probe.Arg3(12), probe.location);
        EXPECT_EQ(Word(0x448b7c), 1u);
        WriteWords(0x448b7c, {0});
        WriteVec(actor + 620, kStart);
        WriteWords(actor + 536, {0});
    }
    // Nothing hit a little beyond the snap distance: no snap.
    WriteFloat(actor + 1236, R(1.1 * kSnapBelow / Fl(kOne) - Fl(kStepMargin)));
    const float beyond = R(Fl(kOne) * (Fl(kStepMargin) + Fw(actor + 1236)));
    ASSERT_GT(Fl(beyond), kSnapBelow);
    ASSERT_LT(Fl(beyond), 1.25 * kSnapBelow);
    Script(kFloorProbe, {{kOne, {0, 0.125f, kOne}, 0}});
    Run(dt);
    EXPECT_EQ(Count(kSnap), 0u);
    WriteVec(actor + 620, kStart);
    WriteFloat(actor + 1236, 0.765432119f);
}

// The offset adjustment of a floor reached: +395 bit 3, +2304 bit 0 clear, state 11 or 1,
// a flat enough floor; skipped after a mode-3 hand-over.
TEST_F(FloorTest, OffsetAdjustmentAfterTheFloorMove) {
    struct Row {
        uint8_t b395, b2304;
        uint32_t state;
        float nz;
        bool mode3, adjusted;
    };
    const float flat = R(kAdjustNormal), above = std::nextafter(flat, 2.0f);
    for (const Row& row : std::vector<Row>{{0x08, 0xFE, 11, kOne, false, true},
                                           {0x08, 0xFE, 1, above, false, flat <= kAdjustNormal},
                                           {0x08, 0xFE, 1, flat, false, flat > kAdjustNormal},
                                           {0xF7, 0xFE, 11, kOne, false, false},
                                           {0x08, 0xFF, 11, kOne, false, false},
                                           {0x08, 0xFE, 7, kOne, false, false},
                                           {0x08, 0xFE, 11, kOne, true, false}}) {
        SCOPED_TRACE(testing::Message() << row.state << " " << row.nz);
        SetClass(row.mode3 ? c2148 : unrelated);
        WriteGuestU8(actor + 395, row.b395);
        WriteGuestU8(actor + 2304, row.b2304);
        WriteWords(actor + 1392, {row.state});
        WriteFloat(actor + 848, 1.45678902f);
        WriteGuestU8(actor + 1093, 0xA8);
        Script(kToFloor, {{0.5f, {0, 0, row.nz}, 0}});
        at[kToFloor] = [this, row](GuestContext*) {
            if (row.mode3) WriteGuestU8(actor + 452, 3);
        };
        Run(kLedgeDt);
        const float z_before = Site(kToFloor).location.z;   // logged at the move, before it carries
        const float z_now = R(z_before + Fl(Site(kToFloor).Arg3(1).z) * (0.5 / kOne));
        EXPECT_EQ(Fw(actor + 848), row.adjusted ? R(Fl(1.45678902f) + (Fl(z_before) - z_now)) : 1.45678902f);
        EXPECT_EQ(ReadGuestU8(actor + 1093), row.adjusted ? 0xAA : 0xA8);
        EXPECT_EQ(CountOf(kHelper), row.mode3 ? 1u : 0u);
        WriteVec(actor + 620, kStart);
        WriteGuestU8(actor + 452, 1);
    }
    at.erase(kToFloor);
}

// The ground slide down a floor between walkable and flat whose zone factor times its
// normal z is below the bound: the zone force over dt squared and 2m, along the floor.
TEST_F(FloorTest, GroundSlideInsideTheBandOnly) {
    const float dt = kLedgeDt;
    const Vec strong{0.543210983f, -0.254321098f, -98.7654343f};
    WriteVec(zone + 1084, strong);
    for (auto [factor, nz] : std::vector<std::pair<float, float>>{{0.3f, 0.5f}, {0.3f, kSlopeHigh}, {0.7f, 0.3f},
                                                                   {0.3f, std::nextafter(kSlopeHigh, 0.0f)},
                                                                   {0.3f, kOne}, {0.654321134f, 0.5f}}) {
        SCOPED_TRACE(testing::Message() << factor << " " << nz);
        WriteFloat(zone + 1108, factor);
        const Vec n{0.3f, -0.2f, nz};
        Script(kToFloor, {{0.5f, n, 0}});
        Run(dt);
        WriteVec(actor + 620, kStart);
        const bool floor = nz >= kSlopeHigh, slides = floor && nz < kOne && Fl(factor) * nz < kSlideBound;
        EXPECT_EQ(Count(kSlide), slides ? 1u : 0u);
        EXPECT_EQ(CountOf(kPlace), floor ? 0u : 1u);
        if (!slides) continue;
        const double m = std::max(0.5f, factor);
        const Vec a = Scaled(strong, dt);
        const double r = kOne / Fl(R(2 * m)), rf = R(r);
        const Vec b{R(a.x * rf), R(a.y * rf), R(a.z * r)};
        const Vec w = Scaled(b, dt);
        const double d = Dot(w, n);
        const Vec delta{R(w.x - n.x * d), R(w.y - n.y * d), R(w.z - n.z * d)};
        ASSERT_GE(Dot(w, delta), kEps);
        EXPECT_EQ(Site(kSlide).Arg3(1), delta);
        EXPECT_EQ(Calls(kMax).at(0).args, (std::vector<uint32_t>{W(0.5f), W(factor)}));
    }
    WriteFloat(zone + 1108, 0.654321134f);
    // A slide that would lead against the pull (a normal longer than one): no move.
    Script(kToFloor, {{0.5f, {0.55f, 0, 0.999f}, 0}});
    WriteFloat(zone + 1108, 0.2f);
    WriteVec(zone + 1084, {-0.543210983f, -0.254321098f, -98.7654343f});
    Run(dt);
    EXPECT_EQ(Count(kSlide), 0u);
    EXPECT_EQ(CountOf(kMax), 1u);
}

// Seeded random frames of one pass on a sloping floor: the ground slide's move and the exit's
// velocity from the displacement, bit for bit against the formulas.
TEST_F(FloorTest, RandomSlidesAndExitVelocities) {
    std::mt19937 rng(194);
    auto uniform = [&rng](double lo, double hi) { return R(std::uniform_real_distribution<double>(lo, hi)(rng)); };
    size_t slides = 0;
    for (int i = 0; i < 300; ++i) {
        const float dt = uniform(0.001, kSliceMax), factor = uniform(0.01, 0.23);
        const Vec force{uniform(-2, 2), uniform(-2, 2), uniform(-120, -1)};
        const Vec n{uniform(-0.6, 0.6), uniform(-0.6, 0.6), uniform(kSlopeHigh, 0.999)};
        new_velocity = {uniform(-20, 20), uniform(-20, 20), uniform(-5, 5)};
        SCOPED_TRACE(i);
        WriteVec(zone + 1084, force);
        WriteFloat(zone + 1108, factor);
        Script(kToFloor, {{0.5f, n, 0}});
        Run(dt);
        const double m = std::max(0.5f, factor);
        const Vec a = Scaled(force, dt);
        const double r = kOne / Fl(R(2 * m)), rf = R(r);
        const Vec w = Scaled(Vec{R(a.x * rf), R(a.y * rf), R(a.z * r)}, dt);
        const double d = Dot(w, n);
        const Vec delta{R(w.x - n.x * d), R(w.y - n.y * d), R(w.z - n.z * d)};
        const bool slide = Dot(w, delta) >= kEps;
        slides += slide;
        ASSERT_EQ(Count(kSlide), slide ? 1u : 0u);
        if (slide) EXPECT_EQ(Site(kSlide).Arg3(1), delta);
        const Vec end = Vec3(actor + 620);
        const double k = kOne / Fl(dt);
        EXPECT_EQ(Vec3(actor + 684), (Vec{R((Fl(end.x) - kStart.x) * k), R((Fl(end.y) - kStart.y) * k), 0}));
        WriteVec(actor + 620, kStart);
    }
    EXPECT_GT(slides, 100u);   // both ways taken
    EXPECT_LT(slides, 300u);
}

// ---------------------------------------------------------------------------
// No floor and leaving the ground

// Without +1104 bit 4 a missing floor puts the actor back where the routine started.
TEST_F(FloorTest, NoFloorPutsTheActorBack) {
    Script(kFloorProbe, {{kOne, {0, 0, 0}, 0}});
    WriteVec(actor + 684, {1.5f, -2.5f, 3.5f});
    Run(kLedgeDt);
    ASSERT_EQ(CountOf(kPlace), 1u);
    const Call place = Calls(kPlace)[0];
    EXPECT_EQ(place.args, (std::vector<uint32_t>{actor, W(kStart.x), W(kStart.y), W(kStart.z), 0, 0}));
    EXPECT_EQ(place.velocity, (Vec{0, 0, 0}));
    EXPECT_EQ(place.acceleration, (Vec{0, 0, 0}));
    EXPECT_EQ(Fw(actor + 1168), -1.0f);
    EXPECT_EQ(Vec3(actor + 620), kStart);
    EXPECT_EQ(CountOf(kSteer) + CountOf(kProbing), 0u);
}

// With bit 4 the actor leaves the ground: the event when probing, then the switch to mode 2
// (not in state 15) and the rest of the frame to mode 2 with the mean velocity since the
// start; a script that clears the bit or sets +1092 bit 0x10 sends it back instead.
TEST_F(FloorTest, LeavingTheGround) {
    const float dt = 0.5f;
    struct Row {
        uint32_t probing, state, move_flags;
        int script;   // 1 clears +1104 bit 4, 2 sets +1092 bit 0x10, 3 sets the velocity z
        bool back;
    };
    for (const Row& row : std::vector<Row>{{1, 7, 0xFEFFFEEF, 0, false},
                                           {0, 7, 0xFEFFFEEF, 0, false},
                                           {1, 7, 0x100, 3, false},
                                           {1, 7, 0xFEFFFEEF, 3, false},
                                           {1, 7, 0xFEFFFEEF, 1, true},
                                           {1, 7, 0xFEFFFEEF, 2, true},
                                           {1, 15, 0xFEFFFEEF, 0, false}}) {
        SCOPED_TRACE(testing::Message() << row.probing << " " << row.state << " " << row.script);
        SetLedge(0x90);
        SetFlags1092(0);
        WriteWords(actor + 1392, {row.state});
        WriteWords(actor + 1012, {0xFEFFFEEF});
        at[kPlainMove] = [this, row](GuestContext*) { WriteWords(actor + 1012, {row.move_flags}); };
        WriteGuestU8(actor + 452, 1);
        probing = row.probing;
        Script(kFloorProbe, {{kOne, {0, 0, 0}, 0}});
        on_ledge_event = [this, row] {
            if (row.script == 1) SetLedge(0x80);
            if (row.script == 2) SetFlags1092(0x10);
        };
        on_fall_event = [this, row] {
            if (row.script == 3) WriteFloat(actor + 692, 77.5f);
        };
        Run(dt);
        EXPECT_EQ(CountOf(kEvent448658), row.probing);
        EXPECT_EQ(CountOf(kPlace), row.back ? 1u : 0u);
        if (row.back) {
            WriteVec(actor + 620, kStart);
            continue;
        }
        const Vec at = row.state == 15 ? Site(kLastMove).location : Vec3(actor + 620);
        WriteVec(actor + 620, kStart);
        const Call first = Site(kPlainMove);
        const Vec delta = first.Arg3(1);
        const float slice = 0.05f, planned = R(std::sqrt(Fl(R(Dot(delta, delta)))));
        const double dy = Fl(at.y) - kStart.y, dx = Fl(at.x) - kStart.x;
        double f = std::sqrt(Fl(R(dy * dy + dx * dx))) / planned;
        if (!(kOne > f)) f = kOne;
        const float remaining = R(Fl(R(dt - slice)) + slice * (Fl(kOne) - f));
        if (row.state == 15) {
            EXPECT_EQ(CountOf(kEvent4485f4) + CountOf(kSetMode) + CountOf(kMode2), 0u);
            EXPECT_EQ(Site(kLastMove).Arg3(1), Scaled(PassVelocity(), remaining));
            EXPECT_EQ(CountOf(kSteer), 1u);
            continue;
        }
        EXPECT_EQ(CountOf(kEvent4485f4), 1u);
        EXPECT_EQ(Calls(kSetMode).at(0).args, (std::vector<uint32_t>{2, 0}));
        ASSERT_EQ(CountOf(kMode2), 1u);
        EXPECT_EQ(Calls(kMode2)[0].args, (std::vector<uint32_t>{W(remaining), 1}));
        const float vz = row.script == 3 ? 77.5f : 0.0f;
        const Vec v = Calls(kMode2)[0].velocity;
        if (row.move_flags & 0x100) {
            EXPECT_EQ(v, (Vec{new_velocity.x, new_velocity.y, vz}));
        } else {
            const Vec moved{R(Fl(at.x) - kStart.x), R(Fl(at.y) - kStart.y), R(Fl(at.z) - kStart.z)};
            const double r = kOne / Fl(R(Fl(dt) - remaining)), rf = R(r);
            EXPECT_EQ(v, (Vec{R(moved.x * rf), R(moved.y * rf), vz}));
        }
        EXPECT_EQ(CountOf(kSteer), 0u);
        EXPECT_NE(Word(actor + 1092) & 0x20, 0x20u);   // the probe found nothing: no slope bit
    }
    on_ledge_event = nullptr;
    on_fall_event = nullptr;
    at.erase(kPlainMove);
}

// A planned length equal to the zero point drops the rest of the frame's time.
TEST_F(FloorTest, ZeroPlannedLengthDropsTheRest) {
    SetLedge(0x90);
    Script(kFloorProbe, {{kOne, {0, 0, 0}, 0}});
    sqrt_at[0xd9bc0] = kEps;
    Run(0.5f);
    EXPECT_EQ(CountOf(kMode2), 0u);   // no time left to hand over
    EXPECT_EQ(Calls(kSetMode).at(0).args, (std::vector<uint32_t>{2, 0}));
    const Vec at = Vec3(actor + 620);
    const Vec moved{R(Fl(at.x) - kStart.x), R(Fl(at.y) - kStart.y), R(Fl(at.z) - kStart.z)};
    const double r = kOne / 0.5, rf = R(r);
    EXPECT_EQ(Vec3(actor + 684), (Vec{R(moved.x * rf), R(moved.y * rf), 0}));
}

// ---------------------------------------------------------------------------
// The entries inside the routine, on the frame the routine built

// 0xd8000: the test of the edge search's time, from the status word in ax.
TEST_F(FloorTest, EdgeSearchTestEntry) {
    SetLedge(0x4000);
    const Vec n{0.6f, 0.7f, 0.3f};
    Script(kEdgeSearch, {{kOne, n, 0}});   // nothing found, the normal left in the record
    Script(0xd8905, {{0.5f, {0, 0, 1}, 0}});
    Script(0xd8875, {{0.5f, {0, 0, 1}, 0}});
    at[kEdgeSearch] = [this](GuestContext* c) { TakeSnapshot(c, 4 + 36); };
    Run(kLedgeDt);
    at.erase(kEdgeSearch);
    const Pass p = FirstPass(kLedgeDt);
    for (uint32_t status : {0x4000u, 0x0100u, 0x4500u, 0x0000u}) {
        SCOPED_TRACE(status);
        EnterInner(kEdgeEntry, 0xABCD0000u | status);
        ExpectReturnedToTheCaller();
        ASSERT_FALSE(log.empty());
        const bool found = status != 0x4000;
        // Found: along the face's normal; nothing: the sideways step.
        EXPECT_EQ(Count(kSideProbe), found ? 0u : 1u);
        const double s = Fl(kPerp) * (Fl(kLedgeDt) * (Fl(Fw(actor + 1204)) * Fw(actor + 1216)));
        if (found) EXPECT_EQ(Site(kPlainMove).Arg3(1), (Vec{R(n.x * s), R(n.y * s), R(0.0 * s)}));
        else EXPECT_EQ(Site(kPlainMove).Arg3(1).x, -R(p.delta_dir.y * (Fl(kLedgeDt) * (Fw(actor + 1216) * Fl(0.8f)))));   // the other side
        EXPECT_EQ(CountOf(kSteer), 1u);
    }
}


// 0xd9788: the snap move from floorDist and the kept normal in the frame; 0xd9ae4: the final
// block from the velocity's y on (its x is the routine's to zero before).
TEST_F(FloorTest, SnapAndFinalBlockEntries) {
    WriteFloat(actor + 1236, -0.5f);
    Script(kFloorProbe, {{kOne, {0, 0.125f, kOne}, 0}});
    Script(kSnap, {{0.75f, {0.5f, 0.5f, 0.5f}, other}});
    at[kSnap] = [this](GuestContext* c) {
        if (snap.stack.empty()) TakeSnapshot(c, 4 + 52);
    };
    Run(kLedgeDt);
    at.erase(kSnap);
    const Vec snapped = Site(kSnap).Arg3(1);
    const Vec before = Site(kSnap).location;
    ASSERT_EQ(snap.actor.size(), 900u);
    for (uint32_t i = 0; i < 3; ++i) snap.actor[155 + i] = W(before[int(i)]);   // as before the move
    EnterInner(kSnapEntry);
    ExpectReturnedToTheCaller();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].ret, kSnap);
    EXPECT_EQ(log[0].Arg3(1), snapped);
    EXPECT_EQ(log[0].location, before);
    // The kept normal (a floor) with time 0: the next pass, then the exit.
    EXPECT_EQ(CountOf(kPlace), 0u);
    EXPECT_EQ(CountOf(kSteer), 1u);

    // The final block.
    snap = FrameSnapshot{};
    WriteFloat(actor + 1236, 0.765432119f);
    Script(kFloorProbe, {{kOne, {0, 0, 0}, 0}});
    at[0xd9b0a] = [this](GuestContext* c) {
        if (snap.stack.empty()) TakeSnapshot(c, 4 + 24);
    };
    Run(kLedgeDt);
    at.erase(0xd9b0a);
    ASSERT_EQ(CountOf(kPlace), 1u);
    ASSERT_FALSE(snap.stack.empty());
    WriteVec(actor + 684, {11.5f, 12.5f, 13.5f});
    WriteVec(actor + 708, {14.5f, 15.5f, 16.5f});
    WriteFloat(actor + 1168, 2.5f);
    snap.actor.clear();   // keep the garbage just written
    EnterInner(kFinalEntry);
    ExpectReturnedToTheCaller();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ret, 0xd9b0au);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{actor, Word(actor + 648), Word(actor + 652), Word(actor + 656), 0, 0}));
    EXPECT_EQ(log[0].velocity, (Vec{11.5f, 0, 0}));
    EXPECT_EQ(log[0].acceleration, (Vec{0, 0, 0}));
    EXPECT_EQ(Fw(actor + 1168), -1.0f);
}


// Four passes of one frame, the state each pass leaves to the next: a move blocked on a
// slope sets the slope bit, so the second pass follows the slope (its forward probe finds
// none and clears the bit); the third moves plainly; the fourth finds no floor, and the
// actor leaves the ground with the pass count and the rest of the frame handed to mode 2.
TEST_F(FloorTest, PassesHandTheirStateOn) {
    const float dt = 0.5f, slice = 0.05f;
    SetLedge(0x90);
    SetFlags1092(0);
    Script(kPlainMove, {{0.5f, {0.5f, 0, 0.25f}, 0}, {kOne, {0, 0, 0}, 0}});
    const Hit floor{0.25f, {0, 0, kOne}, 0};
    Script(kFloorProbe, {floor, floor, floor, {kOne, {0, 0, 0}, 0}});
    Run(dt);
    std::vector<uint32_t> moves;
    for (const Call& k : log)
        if (k.callee == kMove || k.ret == kForward || k.ret == kFloorProbe || k.callee == kStepUp ||
            k.callee == kMode2)
            moves.push_back(k.ret);
    EXPECT_EQ(moves, (std::vector<uint32_t>{kPlainMove, 0xd90a0, kFloorProbe, kToFloor,          // 1
                                            kForward, kSlopeMove, kFloorProbe, kToFloor,          // 2
                                            kPlainMove, kFloorProbe, kToFloor,                    // 3
                                            kPlainMove, kFloorProbe, 0xd9d70}));                  // 4
    // The slope bit each pass leaves, as the floor probe sees it; every pass moves v x 0.05.
    std::vector<bool> slope;
    for (size_t i = 0; i < 4; ++i) slope.push_back((Site(kFloorProbe, i).flags1092 & 0x20) != 0);
    EXPECT_EQ(slope, (std::vector<bool>{true, false, false, false}));
    const Vec delta = Scaled(PassVelocity(), slice);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Site(kPlainMove, i).Arg3(1), delta);
    EXPECT_EQ(Site(kSlopeMove).Arg3(1), delta);
    // The fourth pass's time given back by what it covered; the mean velocity since the start.
    float remaining = dt;
    for (int i = 0; i < 4; ++i) remaining = R(Fl(remaining) - slice);
    const Vec before = Site(kPlainMove, 2).location, after = Site(kFloorProbe, 3).location;
    const float planned = R(std::sqrt(Fl(R(Dot(delta, delta)))));
    const double dy = Fl(after.y) - before.y, dx = Fl(after.x) - before.x;
    double f = std::sqrt(Fl(R(dy * dy + dx * dx))) / planned;
    if (!(kOne > f)) f = kOne;
    remaining = R(Fl(remaining) + Fl(slice) * (Fl(kOne) - f));
    ASSERT_EQ(CountOf(kMode2), 1u);
    const Call handed = Calls(kMode2)[0];
    EXPECT_EQ(handed.args, (std::vector<uint32_t>{W(remaining), 4}));
    const Vec moved{R(Fl(after.x) - kStart.x), R(Fl(after.y) - kStart.y), R(Fl(after.z) - kStart.z)};
    const double r = kOne / Fl(R(Fl(dt) - remaining)), rf = R(r);
    EXPECT_EQ(handed.velocity, (Vec{R(moved.x * rf), R(moved.y * rf), 0}));
    EXPECT_EQ(handed.mode, 2);
    EXPECT_EQ(handed.countdown, 2.56789017f);
    EXPECT_EQ(CountOf(kSteer), 0u);
}

// The call sites of one frame of an Actor3428 on a slope that steps up, in order.
TEST_F(FloorTest, CallSitesInOrder) {
    SetClass(c3428);
    SetFlags1092(0x20);
    axis_x = axis_y = {0.5f, 0.5f, 0};
    Script(kSlopeMove, {{0.5f, {1, 0, 0}, 0}});
    Run(kLedgeDt);
    std::vector<uint32_t> rets;
    for (const Call& k : log) rets.push_back(k.ret);
    EXPECT_EQ(rets, (std::vector<uint32_t>{0xd6f1e, 0xd6f5c, 0xd6fd8, 0xd7000, 0xd7090, 0xd70a8, 0xd70f0, 0xd71a0,
                                           0xd7260, 0xd7470, 0xd8a40, 0xd8b20, 0xd8c10, 0xd8c1b, 0xd8cd0, 0xd8d40,
                                           0xd8dc0, 0xd8e30, 0xd8eb0, 0xd8f30, 0xd9010, 0xd90a0, 0xd926f, 0xd9480,
                                           0xd98a0, 0xd98d0, 0xd98db, 0xd9ea0}));
}

}  // namespace TW_TEST_FILE_ID
