// The particles' start in the particle emitter's own file: the attachment following, the
// strand linking, chain clear and record reset, the cone directions, the placement by
// spawn shape, the spawn with its solid and strand steps and the child particles with
// their script event. A scripted math_frand feeds every draw; the vector arithmetic is the
// real one, the frame turns, the normalisation and the maths routines are models here,
// and each routine's result is compared bit for bit with its formulas evaluated in the
// test (double, rounded to f32 where a value is kept), with the draws taken in the order
// the descriptions give.
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>

#include "engine_objects/actor_class_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {
using guest::FpuPop;
using guest::FpuPush;

// Routines under test.
constexpr uint32_t kGetAttachPoint = 0xbc730, kFollow = 0xbc910, kInitLinked = 0xbcb00, kClearChain = 0xbcdf0,
                   kReset = 0xbce50, kCone = 0xbcf40, kPlace = 0xbdaa0, kSpawn = 0xbe390, kScriptEvent = 0xbf400,
                   kSpawnChild = 0xbf6a0;
// Callees faked here.
constexpr uint32_t kFrand = 0x134f0, kSin = 0x13430, kCos = 0x13440, kAcos = 0x13450, kSqrt = 0x134a0,
                   kTransform = 0x1c300, kTransformAssign = 0x1c3b0, kRotate = 0x1c4a0, kRotatedCopy = 0x1c7b0,
                   kClamp = 0x21e60, kRotatorScale = 0x2ddc0, kNormalize = 0x2e7e0, kBoxAddPoint = 0x2ede0,
                   kLogf = 0x2f910, kFindFunction = 0x37290, kAttachedFrame = 0x695f0, kTableLookup = 0x7ceb0,
                   kVectorHelper = 0xbb4e0, kSpaceOrigin = 0xbb5a0, kFromDirection = 0xbbd10, kSetMode = 0xd2a30;

// The image's constants: distinctive values with full mantissas, one per address.
constexpr float kZero = 0.00731706619f;                // 0x22a038
constexpr float kUnit = 0.998715162f;                  // 0x22f1d4
constexpr float kByteScale = 0.00392912235f;           // 0x246a80
constexpr float kConeLimit = 3.10987663f;              // 0x24e650
constexpr float kConeFactor = 0.0174731575f;           // 0x24e654
constexpr float kStepUnit = 181.927109f;               // 0x24e6c4
constexpr float kReverse = -0.996823072f;              // 0x23120c
constexpr float kSpinUnit = 10428.3857f;               // 0x2311c0
constexpr double kTurn = 6.2807463932037354;           // 0x23dfd0
constexpr double kYawCentre = 0.49963378906250011;     // 0x2311c8
constexpr double kYawUnit = 182.13079833984378;        // 0x24e6c8
constexpr double kSpiral = 0.15897274017333987;        // 0x2311b8
constexpr double kLastSegment = 0.99932861328125022;   // 0x22f438
constexpr double kNormalFloor = 1.2539810347557068e-9; // 0x2311d8
constexpr float kFrandUnit = 3.05175781e-05f;          // the frand draws: k x this
constexpr std::array<float, 12> kIdentity = {0.0117f,  -0.0213f, 0.0311f,  0.998123f, 0.0123f,  -0.0171f,
                                             -0.0142f, 1.00213f, 0.00981f, 0.0131f,   -0.0087f, 0.996731f};
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kShapeTable = 0xbe36c, kKindSteps = 0xbf0c0, kStepTable = 0xbf0b8, kRuleTable = 0xbf0c8;
constexpr uint32_t kBox = 0xbdba7, kDisc = 0xbdc3d, kRing = 0xbe039, kAttach = 0xbe1a5;
constexpr uint32_t kSolid = 0xbe429, kStrand = 0xbe7f2;
constexpr uint32_t kLifetimeRule = 0xbe9fb, kLengthRule = 0xbea53, kOffsetRule = 0xbeac6, kBoundRule = 0xbeb50;
// The spawn shapes' steps: the disc also serves shape 3 (its velocity not turned by the
// disc frame), the ring shape 5.
constexpr uint32_t kShapeSteps[6] = {kBox, kDisc, kRing, kDisc, kAttach, kRing};
// End-point modes 0 to 3: not in their order.
constexpr uint32_t kRules[4] = {kLengthRule, kLifetimeRule, kBoundRule, kOffsetRule};
constexpr uint32_t kEventName = 0x4E0A1976, kLogDevice = 0xDE71CE00, kEventFunction = 0xF0C70000;

// Actor fields.
constexpr uint32_t kName = 32, kFlags448 = 448, kMode = 452, kLevel = 508, kLocation = 620, kRotation = 632,
                   kPrevious = 648, kVelocity = 684, kFlags1012 = 1012, kRotationRate = 1028, kKind = 1080,
                   kMaxCount = 1084, kEmitterFlags = 1088, kLocationOffset = 1180, kBaseVelocity = 1192,
                   kAddedVelocity = 1204, kBaseSize = 1216, kShapeVelocitySpan = 1228, kParticleVelocitySpan = 1252,
                   kOffsetSpan = 1276, kSizeSpans = 1300, kTurnByRotation = 1344, kBaseSpin = 1348,
                   kSpinReversal = 1360, kSpinSpan = 1372, kStartRotation = 1412, kYawSpan = 1424,
                   kPitchSpan = 1432, kRollSpan = 1440, kLifetime = 1452, kChild = 1604, kStrandLength = 1608,
                   kEndPoints = 1612, kEndPointMode = 1624, kCoarseSpan = 1636, kCoarseCount = 1660,
                   kFineSpan = 1664, kFineCount = 1688, kReuseChance = 1693, kLinkChance = 1694,
                   kLinkFactor = 1695, kChainDepth = 1696, kSpawnShape = 1712, kRadiusSpan = 1716,
                   kRingMode = 1720, kFirstRadius = 1724, kShapeAngle = 1728, kRadiusMin = 1732, kRadiusMax = 1736,
                   kRadiusClamp = 1740, kAngleStep = 1744, kAttachIndex = 1760, kAttachObject = 1768,
                   kRotationOffset = 1776, kSpread = 1788, kAttachFlags = 1792, kTotalWeight = 1816, kPool = 1844,
                   kFine = 1856, kCoarse = 1868, kBound = 1880, kLive = 1912, kBounds = 1920, kChildCursor = 1972;
// Record fields.
constexpr uint32_t kRecStart = 12, kRecVelocity = 24, kRecSize = 36, kRecAge = 48, kRecRotation = 52,
                   kRecPrevious = 52, kRecNext = 56, kRecSpin = 64, kRecHits = 76, kRecScaled = 80, kRecFlags = 92;
constexpr uint32_t kNone = 0xFFFFFFFF;

// ---- floats and vectors as the routines round them ----
float R(double v) { return static_cast<float>(v); }
double Fd(uint32_t a) { return Float(ReadGuestU32(a)); }
void SetF(uint32_t a, float v) { WriteGuestU32(a, Bits(v)); }
using V3 = std::array<float, 3>;
using Frame = std::array<float, 12>;
V3 Vec(uint32_t a) { return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))}; }
void Put(uint32_t a, const V3& v) {
    for (int i = 0; i < 3; ++i) SetF(a + 4 * i, v[i]);
}
Frame FrameAt(uint32_t a) {
    Frame f;
    for (int i = 0; i < 12; ++i) f[i] = Float(ReadGuestU32(a + 4 * i));
    return f;
}
void PutFrame(uint32_t a, const Frame& f) {
    for (int i = 0; i < 12; ++i) SetF(a + 4 * i, f[i]);
}
V3 Add(const V3& a, const V3& b) { return {R(double(a[0]) + b[0]), R(double(a[1]) + b[1]), R(double(a[2]) + b[2])}; }
V3 Sub(const V3& a, const V3& b) { return {R(double(a[0]) - b[0]), R(double(a[1]) - b[1]), R(double(a[2]) - b[2])}; }
V3 Cross(const V3& a, const V3& b) {
    return {R(double(a[1]) * b[2] - double(a[2]) * b[1]), R(double(a[2]) * b[0] - double(a[0]) * b[2]),
            R(double(a[0]) * b[1] - double(a[1]) * b[0])};
}
double DotD(const float* axis, const V3& v) { return (double(axis[0]) * v[0] + double(axis[1]) * v[1]) + double(axis[2]) * v[2]; }
// A direction turned by a frame: its dot products with the three axes.
V3 Turn(const Frame& f, const V3& v) { return {R(DotD(&f[3], v)), R(DotD(&f[6], v)), R(DotD(&f[9], v))}; }
V3 Normalized(const V3& v) {
    const double s = (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2];
    if (s < kNormalFloor) return {0, 0, 0};
    const double k = kUnit / std::sqrt(s);
    return {R(v[0] * k), R(v[1] * k), R(v[2] * k)};
}
// The frame turn by a rotator, a model: each word moves by its own share of the angles.
Frame Rotated(Frame f, const std::array<uint32_t, 3>& r) {
    for (int i = 0; i < 12; ++i)
        f[i] = R(f[i] + (double(int32_t(r[0])) * (i + 1) - double(int32_t(r[1])) * (2 * i + 3) +
                         double(int32_t(r[2])) * (13 - i)) * 1.1920928955078125e-7);
    return f;
}
// The frame built about a direction, a model: every word from the direction's components.
Frame FromDirection(const V3& d) {
    Frame f;
    for (int i = 0; i < 12; ++i) f[i] = R(double(d[i % 3]) * (0.37 + 0.11 * i) + (i % 4) * 0.0625 - 0.21);
    return f;
}

// ---- the scripted draws ----
// The values math_frand hands out, k x the frand unit; the model takes them in order.
struct Draws {
    std::vector<double> values;
    size_t next = 0;
    double Take() {
        EXPECT_LT(next, values.size()) << "the model draws more than the script holds";
        return next < values.size() ? values[next++] : 0.0;
    }
    // A RandomSpan {first, second}: second + (first - second) x r.
    double Span(uint32_t span) { return Fd(span + 4) + (Fd(span) - Fd(span + 4)) * Take(); }
    // A RandomSpan3: y, then x, then z.
    V3 Span3(uint32_t span) {
        V3 v;
        for (int axis : {1, 0, 2}) v[axis] = R(Span(span + 8 * axis));
        return v;
    }
};

struct Call {
    uint32_t what, self;
    std::vector<uint32_t> args;
    uint32_t return_address;
};

struct SpawningTest : ActorClassFixture {
    void SetUp() override {
        ActorClassFixture::SetUp();
        rng.seed(0x1976);
        WriteFloat(0x22a038, kZero);
        WriteFloat(0x22f1d4, kUnit);
        WriteFloat(0x246a80, kByteScale);
        WriteFloat(0x24e650, kConeLimit);
        WriteFloat(0x24e654, kConeFactor);
        WriteFloat(0x24e6c4, kStepUnit);
        WriteFloat(0x23120c, kReverse);
        WriteFloat(0x2311c0, kSpinUnit);
        WriteDouble(0x23dfd0, kTurn);
        WriteDouble(0x2311c8, kYawCentre);
        WriteDouble(0x24e6c8, kYawUnit);
        WriteDouble(0x2311b8, kSpiral);
        WriteDouble(0x22f438, kLastSegment);
        WriteDouble(0x2311d8, kNormalFloor);
        PutFrame(kIdentityFrame, kIdentity);
        for (uint32_t k = 0; k < 6; ++k) WriteWords(kShapeTable + 4 * k, {kShapeSteps[k]});
        WriteWords(kStepTable, {kSolid, kStrand});
        WriteBytes(kKindSteps, "\x00\x00\x01\x00\x00\x00\x00\x00", 8);
        for (uint32_t k = 0; k < 4; ++k) WriteWords(kRuleTable + 4 * k, {kRules[k]});
        WriteWords(0x448818, {kEventName});
        WriteWords(0x2c2efc, {kLogDevice});
        // The name table: entry n's wide text at its +12.
        names = AllocData(64 * 4);
        WriteWords(0x381030, {names});
        for (uint32_t t : {0x24e534u, 0x24e51cu, 0x24e634u, 0x24e610u, 0x24e7bcu, 0x24e5a8u, 0x24e688u, 0x229994u,
                           0x24e4d0u, 0x24e568u, 0x24e5e8u, 0x24e6a0u, 0x24e6d0u, 0x24e784u})
            WriteText(t, "text" + std::to_string(t));
        Fake(kHistoryAppend, Recorder(5, &history));
        FakeMany({
            {kFrand, [this](GuestContext* c) {
                 frand_returns.push_back(ReadGuestU32(c->esp));
                 EXPECT_FALSE(script.empty()) << "a draw beyond the script";
                 double v = 0.0;
                 if (!script.empty()) {
                     v = script.front();
                     script.pop_front();
                 }
                 FpuPush(c, v);
                 c->esp += 4;
             }},
            {kSin, MathFake(kSin, [](double x) { return std::sin(x); })},
            {kCos, MathFake(kCos, [](double x) { return std::cos(x); })},
            {kAcos, MathFake(kAcos, [](double x) { return std::acos(x); })},
            {kSqrt, MathFake(kSqrt, [](double x) { return std::sqrt(x); })},
            {kTransform, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 Put(a[2], Turn(FrameAt(a[0]), Vec(a[1])));
                 log.push_back({kTransform, 0, a, 0});
                 return 0u;
             })},
            {kTransformAssign, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 Put(a[0], Turn(FrameAt(a[1]), Vec(c->ecx)));
                 log.push_back({kTransformAssign, c->ecx, a, 0});
                 return a[0];
             })},
            {kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PutFrame(c->ecx, Rotated(FrameAt(c->ecx), Rotator(a[0])));
                 log.push_back({kRotate, c->ecx, Words(a[0], 3), 0});
                 return c->ecx;
             })},
            {kRotatedCopy, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PutFrame(a[0], Rotated(FrameAt(c->ecx), Rotator(a[1])));
                 log.push_back({kRotatedCopy, c->ecx, Words(a[1], 3), 0});
                 return a[0];
             })},
            {kClamp, [this](GuestContext* c) {
                 const float v = Float(ReadGuestU32(c->esp + 4)), lo = Float(ReadGuestU32(c->esp + 8)),
                             hi = Float(ReadGuestU32(c->esp + 12));
                 log.push_back({kClamp, 0, Words(c->esp + 4, 3), 0});
                 FpuPush(c, v < lo ? lo : (v < hi ? v : hi));
                 c->esp += 4;
             }},
            {kRotatorScale, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t i = 0; i < 3; ++i)
                     WriteGuestU32(a[0] + 4 * i,
                                   uint32_t(int32_t(std::nearbyint(double(int32_t(ReadGuestU32(a[2] + 4 * i))) *
                                                                   Float(a[1])))));
                 log.push_back({kRotatorScale, 0, a, 0});
                 return a[0];
             })},
            {kNormalize, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 Put(a[0], Normalized(Vec(c->ecx)));
                 return a[0];
             })},
            {kBoxAddPoint, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const V3 p = Vec(a[0]);
                 if (ReadGuestU8(c->ecx + 24) == 0) {
                     Put(c->ecx, p);
                     Put(c->ecx + 12, p);
                     WriteGuestU8(c->ecx + 24, 1);
                 } else {
                     V3 lo = Vec(c->ecx), hi = Vec(c->ecx + 12);
                     for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
                     Put(c->ecx, lo);
                     Put(c->ecx + 12, hi);
                 }
                 log.push_back({kBoxAddPoint, c->ecx, a, 0});
                 return 0u;
             })},
            {kLogf, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({kLogf, 0, a, 0});
                 return 0u;
             })},
            {kSetMode, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kSetMode, c->ecx, a, 0});
                 WriteGuestU8(c->ecx + kMode, uint8_t(a[0]));
                 return 0u;
             })},
            {kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kFindFunction, c->ecx, a, 0});
                 return kEventFunction;
             })},
            {kAttachedFrame, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 return Lookup(kAttachedFrame, c->ecx, a);
             })},
            {kTableLookup, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 return Lookup(kTableLookup, c->ecx, a);
             })},
            {kVectorHelper, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 V3 v;
                 for (int axis : {1, 0, 2}) {
                     const uint32_t span = c->ecx + 8 * axis;
                     EXPECT_FALSE(script.empty()) << "a draw beyond the script";
                     const double r = script.empty() ? 0.0 : script.front();
                     if (!script.empty()) script.pop_front();
                     v[axis] = R(Fd(span + 4) + (Fd(span) - Fd(span + 4)) * r);
                 }
                 Put(a[0], v);
                 log.push_back({kVectorHelper, c->ecx, a, ReadGuestU32(c->esp)});
                 return a[0];
             })},
            {kSpaceOrigin, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 Put(a[0], (ReadGuestU8(c->ecx + kEmitterFlags) & 0x20) ? Vec(c->ecx + kLocation) : V3{0, 0, 0});
                 return a[0];
             })},
            {kFromDirection, [this](GuestContext* c) {
                 const V3 d = Vec(c->esp + 4);
                 log.push_back({kFromDirection, c->esi, Words(c->esp + 4, 3), ReadGuestU32(c->esp)});
                 PutFrame(c->esi, FromDirection(d));
                 c->eax = c->esi;
                 c->esp += 4;
             }},
        });
        // The actor's virtuals: the script event (slot 4) and the placement (slot 56); the
        // level's move (slot 36).
        actor_vtable = AllocData(64 * 4);
        level_vtable = AllocData(64 * 4);
        for (uint32_t i = 0; i < 64; ++i) WriteWords(actor_vtable + 4 * i, {0xDEAD0000 + i});
        WriteWords(actor_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({4, c->ecx, a, 0});
                       event_blocks.push_back(Words(a[1], 25));
                       if (on_event) on_event(a[1]);
                       return 0u;
                   }))});
        WriteWords(actor_vtable + 4 * 56, {FakeAt(Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({56, c->ecx, a, 0});
                       if (on_place) on_place(c->ecx, a[0]);
                       return 0u;
                   }))});
        WriteWords(level_vtable + 4 * 36, {FakeAt(Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({36, c->ecx, a, 0});
                       // The level moves the actor near the point, not onto it.
                       const uint32_t moved = a[0];
                       for (uint32_t i = 0; i < 3; ++i)
                           SetF(moved + kLocation + 4 * i, R(double(Float(a[1 + i])) + landing[i]));
                       return 1u;
                   }))});
        level = AllocData(64);
        WriteWords(level, {level_vtable});
        actor = NewActor();
    }

    // ---- fakes ----
    FakeFunction MathFake(uint32_t what, double (*f)(double)) {
        return [this, what, f](GuestContext* c) {
            const uint32_t arg = ReadGuestU32(c->esp + 4);
            log.push_back({what, 0, {arg}, ReadGuestU32(c->esp)});
            FpuPush(c, f(Float(arg)));
            c->esp += 4;
        };
    }
    // An attachment lookup: the point scripted for (object, index), or none.
    uint32_t Lookup(uint32_t what, uint32_t object, const std::vector<uint32_t>& a) {
        log.push_back({what, object, a, 0});
        const auto it = points.find({object, a[0]});
        if (it == points.end()) return 0;
        Put(a[1], it->second);
        return 1;
    }
    std::array<uint32_t, 3> Rotator(uint32_t at) { return {ReadGuestU32(at), ReadGuestU32(at + 4), ReadGuestU32(at + 8)}; }
    std::vector<uint32_t> Words(uint32_t at, size_t n) { return ReadWords(at, n); }
    std::vector<Call> Calls(uint32_t what) const {
        std::vector<Call> out;
        for (const Call& c : log)
            if (c.what == what) out.push_back(c);
        return out;
    }
    // The assertion report ends the routine, as on the console.
    void AssertionsThrow() {
        Fake(kAssertFail, [this](GuestContext* c) {
            asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
            throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
        });
    }
    // A call that ends in the assertion: its report, and the chain head restored.
    void ExpectAssertion(const std::function<void()>& run, uint32_t expression, uint32_t line) {
        asserts.clear();
        EXPECT_THROW(run(), GuestThrowReachedHost);
        WriteGuestU32(kpcr, 0xFFFFFFFF);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{expression, 0x24e534, line}));
    }

    // ---- data ----
    double RandomDraw() { return double(kFrandUnit) * std::uniform_int_distribution<int>(0, 32767)(rng); }
    float RandomFloat(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    V3 RandomV3(float lo, float hi) { return {RandomFloat(lo, hi), RandomFloat(lo, hi), RandomFloat(lo, hi)}; }
    // n draws scripted, and the same values for the model.
    Draws Script(size_t n) {
        Draws d;
        for (size_t i = 0; i < n; ++i) d.values.push_back(RandomDraw());
        script.assign(d.values.begin(), d.values.end());
        return d;
    }
    void ScriptValues(std::initializer_list<double> values) { script.assign(values.begin(), values.end()); }
    uint32_t NewActor() {
        const uint32_t a = AllocData(2048);
        for (uint32_t i = 0; i < 2048; i += 4) WriteGuestU32(a + i, 0xA5000000 + i);
        WriteWords(a, {actor_vtable});
        WriteWords(a + kLevel, {level});
        WriteWords(a + kName, {7});
        WriteWords(names + 4 * 7, {AllocData(64)});
        return a;
    }
    // The float fields the placement, the spawn and the child read, random.
    void RandomSettings(uint32_t a) {
        for (uint32_t f : {kLocation, kVelocity, kLocationOffset, kBaseVelocity, kAddedVelocity, kBaseSize, kBaseSpin})
            Put(a + f, RandomV3(-3.0f, 3.0f));
        for (uint32_t f : {kShapeVelocitySpan, kParticleVelocitySpan, kOffsetSpan, kSizeSpans, kSpinSpan, kCoarseSpan,
                           kFineSpan}) {
            Put(a + f, RandomV3(-2.0f, 2.0f));
            Put(a + f + 12, RandomV3(-2.0f, 2.0f));
        }
        for (uint32_t f : {kYawSpan, kPitchSpan, kRollSpan}) SetF(a + f, RandomFloat(-1.5f, 1.5f)), SetF(a + f + 4, RandomFloat(-1.5f, 1.5f));
        for (uint32_t i = 0; i < 3; ++i) {
            WriteWords(a + kStartRotation + 4 * i, {uint32_t(std::uniform_int_distribution<int>(-70000, 70000)(rng))});
            SetF(a + kSpinReversal + 4 * i, RandomFloat(0.0f, 1.0f));
        }
        SetF(a + kLifetime, RandomFloat(0.5f, 4.0f));
        SetF(a + kStrandLength, RandomFloat(0.5f, 4.0f));
    }
    // A pool of n records, their words distinctive.
    uint32_t Pool(uint32_t a, uint32_t n, uint32_t live) {
        const uint32_t data = AllocData(96 * n + 96);
        for (uint32_t i = 0; i < 96 * n; i += 4) WriteGuestU32(data + i, 0x5E000000 + i);
        WriteWords(a + kPool, {data, n, n});
        WriteWords(a + kLive, {live});
        return data;
    }
    uint32_t Rec(uint32_t a, uint32_t i) { return ReadGuestU32(a + kPool) + 96 * i; }
    // Garbage under the stack, where the routines' locals go.
    void Garble() {
        for (uint32_t at = kStackTop - 0x2000; at < kStackTop - 0x20; at += 4)
            WriteGuestU32(at, 0x7FA50000 + (at & 0xFFFF));
    }
    // A call with `args` entered up to a routine's complete guard frame (try level 0,
    // `locals` bytes, the three saved registers); the esp after the call's pushes.
    uint32_t EnterGuardFrame(std::initializer_list<uint32_t> args, uint32_t handler, uint32_t locals) {
        PrepareCall(args);
        const uint32_t esp = ctx.esp, head = ReadGuestU32(kpcr);
        auto push = [this](uint32_t v) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, v);
        };
        push(ctx.ebp);
        ctx.ebp = ctx.esp;
        for (uint32_t v : {0u, handler, head}) push(v);
        WriteGuestU32(kpcr, ctx.esp);
        ctx.esp -= locals;
        for (uint32_t v : {ctx.ebx, ctx.esi, ctx.edi}) push(v);
        WriteGuestU32(ctx.ebp - 0x10, ctx.esp);
        return esp;
    }
    // After an entry run from such a frame: the frame left, `pops` argument bytes removed.
    void ExpectFrameLeft(uint32_t esp, uint32_t pops) {
        EXPECT_EQ(ctx.esp, esp + 4 + pops);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }

    std::mt19937 rng;
    std::deque<double> script;
    std::vector<uint32_t> frand_returns;
    std::vector<Call> log;
    std::vector<std::vector<uint32_t>> event_blocks;
    std::map<std::pair<uint32_t, uint32_t>, V3> points;
    std::function<void(uint32_t)> on_event;
    std::function<void(uint32_t, uint32_t)> on_place;
    V3 landing = {0.0312f, -0.0117f, 0.0078f};
    uint32_t names = 0, actor_vtable = 0, level_vtable = 0, level = 0, actor = 0;
};

// ---- attachment following ----

struct AttachTest : SpawningTest {
    void SetUp() override {
        SpawningTest::SetUp();
        object0 = AllocData(700);
        object1 = AllocData(700);
        Put(actor + kLocation, {1.25390625f, -2.50390625f, 3.7578125f});
        WriteWords(actor + kAttachIndex, {11, 22});
        WriteWords(actor + kAttachObject, {object0, object1});
        // Garbage beside the flags byte: a wider read shows.
        WriteBytes(actor + kAttachFlags, "\x00\xFE\xFE\xFE", 4);
        SetF(actor + kSpread, 0.637129128f);
        out = AllocData(16);
    }
    void SetFlags(uint8_t flags) { WriteBytes(actor + kAttachFlags, &flags, 1); }
    // out pre-filled with garbage, the result and out afterwards.
    std::pair<uint32_t, V3> Point() {
        WriteWords(out, {0x7F8DEAD1, 0x7F8DEAD2, 0x7F8DEAD3});
        Garble();
        const uint32_t r = CallThiscall(kGetAttachPoint, actor, {out});
        return {r, Vec(out)};
    }
    uint32_t object0 = 0, object1 = 0, out = 0;
};

TEST_F(AttachTest, ThePointIsTheLocationUntilAPointResolves) {
    const V3 location = Vec(actor + kLocation), p0 = {4.1f, 5.2f, -6.3f};
    // Not attached: the location and 0, nothing looked up, the second object left at 0.
    WriteWords(actor + kAttachObject, {0, 0});
    EXPECT_EQ(Point(), std::make_pair(0u, location));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadGuestU32(actor + kAttachObject + 4), 0u);
    // A negative first index: the second object takes the first all the same.
    WriteWords(actor + kAttachObject, {object0, 0});
    WriteWords(actor + kAttachIndex, {uint32_t(-1), 22});
    EXPECT_EQ(Point(), std::make_pair(0u, location));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ReadGuestU32(actor + kAttachObject + 4), object0);
    // The first lookup fails.
    WriteWords(actor + kAttachIndex, {11, 22});
    EXPECT_EQ(Point(), std::make_pair(0u, location));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].self, object0);
    EXPECT_EQ(log[0].args[0], 11u);
    EXPECT_EQ(log[0].args[2], 1u);
    // One point: exactly that point and no draw, whether the list ends or the second fails.
    points[{object0, 11}] = p0;
    for (uint32_t second : {uint32_t(-1), 22u}) {
        WriteWords(actor + kAttachIndex + 4, {second});
        log.clear();
        EXPECT_EQ(Point(), std::make_pair(1u, p0));
        EXPECT_EQ(log.size(), second == 22 ? 2u : 1u);
        EXPECT_TRUE(frand_returns.empty());
    }
    // The second object left at 0 was filled: both lookups on the first, with their indices.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].self, object0);
    EXPECT_EQ(log[1].args[0], 22u);
}

TEST_F(AttachTest, LookupsGoThroughTheFramesOrTheTableByTheFlag) {
    points[{object0, 11}] = {1, 2, 3};
    points[{object1, 22}] = {4, 5, 6};
    for (uint8_t flags : {0, 2, 0xFD}) {
        SetFlags(flags);
        log.clear();
        ScriptValues({0.25});
        Point();
        const uint32_t what = (flags & 2) ? kAttachedFrame : kTableLookup;
        ASSERT_EQ(log.size(), 2u) << int(flags);
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(log[s].what, what) << int(flags);
            EXPECT_EQ(log[s].self, s == 0 ? object0 : object1);
            EXPECT_EQ(log[s].args[0], s == 0 ? 11u : 22u);
            if (what == kTableLookup) EXPECT_EQ(log[s].args[2], 1u);
        }
        // Two different locals receive the points.
        EXPECT_NE(log[0].args[1], log[1].args[1]);
    }
}

// Two points: p0 + (p1 - p0) f per component, f = frand x spread kept as a float.
TEST_F(AttachTest, TwoPointsGiveARandomPointOnTheSegment) {
    for (int i = 0; i < 2000; ++i) {
        const V3 p0 = RandomV3(-50, 50), p1 = RandomV3(-50, 50);
        points[{object0, 11}] = p0;
        points[{object1, 22}] = p1;
        const float spread = i == 0 ? 0.0f : RandomFloat(-1.5f, 1.5f);
        SetF(actor + kSpread, spread);
        Draws d = Script(1);
        const float f = R(d.Take() * spread);
        V3 want;
        for (int c = 0; c < 3; ++c) want[c] = R(p0[c] + (double(p1[c]) - p0[c]) * f);
        const auto [r, got] = Point();
        EXPECT_EQ(r, 1u);
        ASSERT_EQ(Bits(got[0]), Bits(want[0])) << i;
        ASSERT_EQ(Bits(got[1]), Bits(want[1])) << i;
        ASSERT_EQ(Bits(got[2]), Bits(want[2])) << i;
        EXPECT_TRUE(script.empty());
        if (i == 0) EXPECT_EQ(got, p0);  // spread 0: point 0, although one number was drawn
    }
    EXPECT_EQ(frand_returns.back(), 0xbc82au);
}

// From the last byte before the points' set-up: add [eax], al and al cleared, then the
// lookups with the frame built, esi = the actor and edi = out; the location not copied and
// the second object not filled.
TEST_F(AttachTest, EntryBeforeThePointsRunsItsStrayAdditionThenTheLookups) {
    AssertionsThrow();
    const uint32_t cell = AllocData(16) + 0x31;
    WriteGuestU8(cell, 0x40);
    const V3 p0 = {7.5f, -8.25f, 9.125f};
    points[{object0, 11}] = p0;
    WriteWords(actor + kAttachObject + 4, {0});
    WriteWords(actor + kAttachIndex + 4, {uint32_t(-1)});
    WriteWords(out, {1, 2, 3});
    uint32_t esp = EnterGuardFrame({out}, 0x1a1920, 0x24);
    ctx.esi = actor, ctx.edi = out, ctx.eax = cell;
    LookupGuestFunction(0xbc798)(&ctx);
    ExpectFrameLeft(esp, 4);
    EXPECT_EQ(ctx.eax, 1u);
    EXPECT_EQ(ReadGuestU8(cell), uint8_t(0x40 + (cell & 0xFF)));
    EXPECT_EQ(Vec(out), p0);
    EXPECT_EQ(ReadGuestU32(actor + kAttachObject + 4), 0u);
    // No first point: out is left as it was; a slot with an index and no object asserts.
    points.clear();
    WriteWords(out, {1, 2, 3});
    esp = EnterGuardFrame({out}, 0x1a1920, 0x24);
    ctx.esi = actor, ctx.edi = out, ctx.eax = cell;
    LookupGuestFunction(0xbc798)(&ctx);
    EXPECT_EQ(ctx.eax, 0u);
    EXPECT_EQ(ReadWords(out, 3), (std::vector<uint32_t>{1, 2, 3}));
    WriteWords(actor + kAttachObject, {0});
    ExpectAssertion(
        [&] {
            EnterGuardFrame({out}, 0x1a1920, 0x24);
            ctx.esi = actor, ctx.edi = out, ctx.eax = cell;
            LookupGuestFunction(0xbc798)(&ctx);
        },
        0x24e51c, 1513);
    EXPECT_EQ(asserts[0].return_address, 0xbc7c4u);
}

struct FollowTest : AttachTest {
    void SetUp() override {
        AttachTest::SetUp();
        WriteWords(actor + kAttachIndex + 4, {uint32_t(-1)});
        WriteBytes(actor + kMode, "\x00\xFE", 2);
        Put(actor + kPrevious, {91, 92, 93});
        Put(actor + kVelocity, {94, 95, 96});
        WriteWords(actor + kRotation, {0x11, 0x22, 0x33});
    }
    void Follow(float dt) {
        Garble();
        CallThiscall(kFollow, actor, {Bits(dt)});
    }
};

TEST_F(FollowTest, NotAttachedChangesNothing) {
    WriteWords(actor + kAttachObject, {0});
    WriteBytes(actor + kMode, "\x03", 1);
    const auto before = ReadWords(actor, 512);
    Follow(0.0316f);
    EXPECT_EQ(ReadWords(actor, 512), before);
    EXPECT_TRUE(log.empty());
}

TEST_F(FollowTest, AMovementModeIsLoggedAndSetToZeroThenTheStepRuns) {
    WriteBytes(actor + kMode, "\x03", 1);
    points[{object0, 11}] = {3, 4, 5};
    Follow(0.0316f);
    const uint32_t name = ReadGuestU32(names + 4 * 7) + 12;
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].what, kLogf);
    EXPECT_EQ(log[0].args, (std::vector<uint32_t>{kLogDevice, 0x24e5a8, name}));
    EXPECT_EQ(log[1].what, kSetMode);
    EXPECT_EQ(log[1].args, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(log[2].what, kTableLookup);
    EXPECT_EQ(log[3].what, 36u);
    EXPECT_EQ(ReadGuestU8(actor + kMode), 0);
    // Mode 0: no line.
    log.clear();
    Follow(0.0316f);
    EXPECT_TRUE(Calls(kLogf).empty());
}

// The level moves the actor to its point (landing a little off it); the previous location
// is the old one and the velocity (location after the move - old) x k, k = unit / dt kept
// as a float.
TEST_F(FollowTest, VelocityFollowsTheDisplacementTheMoveLeft) {
    for (int i = 0; i < 1000; ++i) {
        const V3 old = RandomV3(-100, 100), p = RandomV3(-100, 100);
        landing = RandomV3(-0.5f, 0.5f);
        Put(actor + kLocation, old);
        points[{object0, 11}] = p;
        const float dt = RandomFloat(2 * kZero, 0.25f);
        log.clear();
        Follow(dt);
        const auto moves = Calls(36);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].self, level);
        EXPECT_EQ(moves[0].args, (std::vector<uint32_t>{actor, Bits(p[0]), Bits(p[1]), Bits(p[2]), 0, 0}));
        EXPECT_EQ(Vec(actor + kPrevious), old);
        const V3 now = Vec(actor + kLocation);
        const float k = R(kUnit / double(dt));
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(Bits(Vec(actor + kVelocity)[c]), Bits(R((double(now[c]) - old[c]) * k))) << i;
    }
}

TEST_F(FollowTest, NoVelocityForATimeStepAtOrBelowTheZeroReferenceOrNotANumber) {
    for (float dt : {kZero, std::nextafter(kZero, 0.0f), -1.0f, std::nanf("")}) {
        Put(actor + kVelocity, {94, 95, 96});
        const V3 old = Vec(actor + kLocation);
        points[{object0, 11}] = {3, 4, 5};
        Follow(dt);
        EXPECT_EQ(ReadWords(actor + kVelocity, 3), (std::vector<uint32_t>{0, 0, 0}));
        EXPECT_EQ(Vec(actor + kPrevious), old);
        EXPECT_EQ(Vec(actor + kLocation), Add({3, 4, 5}, landing));
    }
    // Just above it: a velocity.
    points[{object0, 11}] = {6, 7, 8};
    Follow(std::nextafter(kZero, 1.0f));
    EXPECT_NE(ReadGuestU32(actor + kVelocity), 0u);
}

TEST_F(FollowTest, TheFirstObjectsRotationPlusTheOffsetOnRequest) {
    WriteWords(object0 + kRotation, {0x7FFFFFF0, 5, 0x80000000});
    WriteWords(actor + kRotationOffset, {0x20, uint32_t(-7), 0x80000000});
    // Nothing resolves: the move takes the location itself.
    const V3 old = Vec(actor + kLocation);
    Follow(0.02f);
    EXPECT_EQ(Calls(36)[0].args[1], Bits(old[0]));
    EXPECT_EQ(ReadWords(actor + kRotation, 3), (std::vector<uint32_t>{0x11, 0x22, 0x33}));
    SetFlags(0xFD);
    Follow(0.02f);
    EXPECT_EQ(ReadWords(actor + kRotation, 3), (std::vector<uint32_t>{0x80000010, uint32_t(-2), 0}));
}

// From the velocity's z component: the old location and k in their locals, esi = the actor.
TEST_F(FollowTest, EntryAtTheZComponentFinishesTheVelocityAndTheRotation) {
    SetFlags(1);
    WriteWords(object0 + kRotation, {1, 2, 3});
    WriteWords(actor + kRotationOffset, {10, 20, 30});
    Put(actor + kLocation, {10.5f, 20.25f, 30.125f});
    const uint32_t esp = EnterGuardFrame({Bits(0.5f)}, 0x1a1930, 0x28);
    Put(ctx.ebp - 0x30, {1.5f, 2.5f, 3.3125f});
    SetF(ctx.ebp - 0x34, 1.7109375f);
    ctx.esi = actor;
    LookupGuestFunction(0xbca33)(&ctx);
    ExpectFrameLeft(esp, 4);
    EXPECT_EQ(Vec(actor + kVelocity), (V3{94, 95, R((30.125 - 3.3125) * 1.7109375)}));
    EXPECT_EQ(ReadWords(actor + kRotation, 3), (std::vector<uint32_t>{11, 22, 33}));
    EXPECT_TRUE(log.empty());
}

}  // namespace TW_TEST_FILE_ID
