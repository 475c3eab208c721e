// What the tests of the particle emitter's particles share: the image constants, a scripted
// math_frand, the models of the frame turns, the normalisation and the maths routines, the
// actor with its virtuals and level, pools of records and the garbling of the stack.
#pragma once
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>

#include "engine/actor_classes/hand_guard_frame.h"
#include "actor_class_fixture.h"
#include "runtime/kit/kit.h"

namespace particle_fixture {
namespace {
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
// Since this is not exactly 1, Normalized yields vectors of length about 1.00123, so a result that
// used a literal 1 in its place differs from the model.
constexpr float kUnit = 1.00123417f;                   // 0x22f1d4 (above 1: a strand's last t reaches 1)
constexpr float kByteScale = 0.00392912235f;           // 0x246a80
constexpr float kConeLimit = 3.10989356f;              // 0x24e650 (an angle reaches it exactly)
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
// Words 0 to 2 are the origin, then come three axes of three words. The frame is only nearly the
// identity, so turning by it leaves a trace: direction (1, 0, 0) becomes (0.998123, -0.0142,
// 0.0131). A routine that skipped the turn would not match.
constexpr std::array<float, 12> kIdentity = {0.0117f,  -0.0213f, 0.0311f,  0.998123f, 0.0123f,  -0.0171f,
                                             -0.0142f, 1.00213f, 0.00981f, 0.0131f,   -0.0087f, 0.996731f};
constexpr uint32_t kIdentityFrame = 0x2c51a8;
// SetUp fills these tables. The last three lie back to back: two words at 0xbf0b8, eight bytes at
// 0xbf0c0 and four words from 0xbf0c8. An entry added to one of the first two would overwrite the
// start of the next.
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
// Widened to double on reading, so that the models calculate in double and round to float only
// where R is applied.
double Fd(uint32_t a) { return Float(ReadGuestU32(a)); }
void SetF(uint32_t a, float v) { WriteGuestU32(a, Bits(v)); }
using V3 = std::array<float, 3>;
using Frame = std::array<float, 12>;
V3 Vec(uint32_t a) { return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))}; }
void Put(uint32_t a, const V3& v) {
    for (int i = 0; i < 3; ++i) SetF(a + 4 * i, v[i]);
}
// Twelve consecutive floats: the origin in words 0 to 2, the axes from words 3, 6 and 9. Turn
// reads only the axes, because a direction has no position.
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
// Both products stay in double and only their difference is rounded. Rounding each product to
// float first could change the last bits, and with them a comparison of exact words.
V3 Cross(const V3& a, const V3& b) {
    return {R(double(a[1]) * b[2] - double(a[2]) * b[1]), R(double(a[2]) * b[0] - double(a[0]) * b[2]),
            R(double(a[0]) * b[1] - double(a[1]) * b[0])};
}
// The brackets fix the order of the sum, x and y first and then z. Floating-point addition is not
// associative, so another order can give another last bit.
double DotD(const float* axis, const V3& v) { return (double(axis[0]) * v[0] + double(axis[1]) * v[1]) + double(axis[2]) * v[2]; }
// A direction turned by a frame: its dot products with the three axes.
V3 Turn(const Frame& f, const V3& v) { return {R(DotD(&f[3], v)), R(DotD(&f[6], v)), R(DotD(&f[9], v))}; }
V3 Normalized(const V3& v) {
    const double s = (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2];
    // The floor is compared with the squared length, so vectors shorter than about 0.0000354
    // become zero. This also keeps a zero vector from reaching the division below.
    if (s < kNormalFloor) return {0, 0, 0};
    const double k = kUnit / std::sqrt(s);
    return {R(v[0] * k), R(v[1] * k), R(v[2] * k)};
}
// The frame turn by a rotator, a model: each word moves by its own share of the angles.
Frame Rotated(Frame f, const std::array<uint32_t, 3>& r) {
    // The angles count as signed, and each has a different weight in each word, so swapped angles
    // or words show up. Example: the rotator (65536, 0, 0) adds 0.0078125 to word 0 and twelve
    // times that, 0.09375, to word 11. A zero rotator changes nothing.
    for (int i = 0; i < 12; ++i)
        f[i] = R(f[i] + (double(int32_t(r[0])) * (i + 1) - double(int32_t(r[1])) * (2 * i + 3) +
                         double(int32_t(r[2])) * (13 - i)) * 1.1920928955078125e-7);
    return f;
}
// The frame built about a direction, a model: every word from the direction's components.
Frame FromDirection(const V3& d) {
    Frame f;
    // Word i depends on component i % 3 with its own factor and offset. Even a zero direction
    // gives a recognisable frame, whose words repeat -0.21, -0.1475, -0.085, -0.0225.
    for (int i = 0; i < 12; ++i) f[i] = R(double(d[i % 3]) * (0.37 + 0.11 * i) + (i % 4) * 0.0625 - 0.21);
    return f;
}

// ---- the scripted draws ----
// The values math_frand hands out, k x the frand unit; the model takes them in order.
struct Draws {
    std::vector<double> values;
    size_t next = 0;
    // Running past the end fails the test but returns 0.0, so the model still finishes and the
    // remaining comparisons are reported too.
    double Take() {
        EXPECT_LT(next, values.size()) << "the model draws more than the script holds";
        return next < values.size() ? values[next++] : 0.0;
    }
    // A RandomSpan {first, second}: second + (first - second) x r.
    double Span(uint32_t span) { return Fd(span + 4) + (Fd(span) - Fd(span + 4)) * Take(); }
    // A RandomSpan3: y, then x, then z.
    V3 Span3(uint32_t span) {
        V3 v;
        // The order of the axes decides which draw each component gets: the first goes to y, the
        // second to x, the third to z. The pair for an axis is at span + 8 * axis. A draw of 0
        // gives the pair's second value, 0.5 the midpoint.
        for (int axis : {1, 0, 2}) v[axis] = R(Span(span + 8 * axis));
        return v;
    }
};

// One logged call of a fake. `what` is the routine's address, or for a virtual its slot number (4,
// 36 or 56). `self` is the object register, 0 for routines without one. `return_address` is filled
// in only by the maths fakes, the vector helper and the frame from a direction; the others leave
// it 0.
struct Call {
    uint32_t what, self;
    std::vector<uint32_t> args;
    uint32_t return_address;
};

// A test scripts its draws, fills an actor and its pool, runs a routine and compares guest memory
// with the models above. The fakes use those same models, so a difference points at the routine's
// own arithmetic, its order of draws or its arguments. `log` keeps one common order across the
// fakes that write to it, which lets a test check sequence as well as content.
struct SpawningTest : ActorClassFixture {
    void SetUp() override {
        ActorClassFixture::SetUp();
        // The same seed for every test, so that a test's random data does not depend on which
        // tests ran before it.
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
        // One byte per kind, an index into the two-word step table: kind 2 selects entry 1,
        // kStrand, and the other seven select entry 0, kSolid.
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
                 // On entry the word at esp is the return address, so this records which call site
                 // made each draw. Draws do not go into `log`.
                 frand_returns.push_back(ReadGuestU32(c->esp));
                 EXPECT_FALSE(script.empty()) << "a draw beyond the script";
                 double v = 0.0;
                 if (!script.empty()) {
                     v = script.front();
                     script.pop_front();
                 }
                 // The result travels on the FPU stack. Adding 4 to esp then removes the return
                 // address alone, as the fake is entered without a wrapper and has to do the
                 // return itself.
                 FpuPush(c, v);
                 c->esp += 4;
             }},
            {kSin, MathFake(kSin, [](double x) { return std::sin(x); })},
            {kCos, MathFake(kCos, [](double x) { return std::cos(x); })},
            {kAcos, MathFake(kAcos, [](double x) { return std::acos(x); })},
            {kSqrt, MathFake(kSqrt, [](double x) { return std::sqrt(x); })},
            {kTransform, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The frame and the vector are read in full before the result is written, so the
                 // output may be the same address as the input vector.
                 Put(a[2], Turn(FrameAt(a[0]), Vec(a[1])));
                 log.push_back({kTransform, 0, a, 0});
                 return 0u;
             })},
            {kTransformAssign, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Here the vector is the object in ecx, the first argument is the output and the
                 // second the frame. The output address is also the return value.
                 Put(a[0], Turn(FrameAt(a[1]), Vec(c->ecx)));
                 log.push_back({kTransformAssign, c->ecx, a, 0});
                 return a[0];
             })},
            {kRotate, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PutFrame(c->ecx, Rotated(FrameAt(c->ecx), Rotator(a[0])));
                 // The rotator's three words are logged, not its address: it may be a local of the
                 // routine, whose stack space can hold something else by the time the test looks.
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
                 // The lower bound is tested first and so wins when the bounds are reversed and
                 // the value is below it: 5 clamped to (10, 1) gives 10. A NaN fails both
                 // comparisons and gives the upper bound.
                 FpuPush(c, v < lo ? lo : (v < hi ? v : hi));
                 c->esp += 4;
             }},
            {kRotatorScale, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The factor is passed as the bits of a float. Products are rounded to the
                 // nearest integer, halves to the even one in the default rounding mode: 5 x 0.5
                 // gives 2 and 7 x 0.5 gives 4. Each word is read before it is written, so scaling
                 // in place works.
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
                 // The byte at +24 tells whether the box holds a point yet. While it is 0 the
                 // corners are ignored and the first point becomes both of them, so old contents
                 // never widen the box.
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
                 // The mode is really stored, as its low byte, so that code reading the field
                 // after the call sees the new value.
                 WriteGuestU8(c->ecx + kMode, uint8_t(a[0]));
                 return 0u;
             })},
            {kFindFunction, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({kFindFunction, c->ecx, a, 0});
                 // Mixing in the object's address gives each object its own function, so a lookup
                 // on the wrong object is noticed. An object at 0x00120000 would give 0xF0D50000.
                 return kEventFunction ^ c->ecx;  // the object's own function
             })},
            {kAttachedFrame, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 return Lookup(kAttachedFrame, c->ecx, a);
             })},
            {kTableLookup, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 return Lookup(kTableLookup, c->ecx, a);
             })},
            {kVectorHelper, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 V3 v;
                 // The same order of axes and the same formula as Draws::Span3, so the model can
                 // use that for this call. The draws come straight from the script and leave
                 // nothing in `frand_returns`.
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
                 // Bit 0x20 of the emitter flags chooses the actor's location as the origin;
                 // without it the origin is the zero vector.
                 Put(a[0], (ReadGuestU8(c->ecx + kEmitterFlags) & 0x20) ? Vec(c->ecx + kLocation) : V3{0, 0, 0});
                 return a[0];
             })},
            {kFromDirection, [this](GuestContext* c) {
                 // The direction arrives by value as three stack words while the output frame is
                 // in esi, which is why this fake handles the registers itself. The arguments stay
                 // on the stack for the caller to remove.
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
        // Each slot without a fake holds a value that names it, such as 0xDEAD0005 for slot 5, so
        // a call through an unexpected slot can be identified.
        for (uint32_t i = 0; i < 64; ++i) WriteWords(actor_vtable + 4 * i, {0xDEAD0000 + i});
        WriteWords(actor_vtable + 16, {FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       log.push_back({4, c->ecx, a, 0});
                       // The 25 words are copied before `on_event` runs, because that hook may
                       // write to the block, as a script handler would, and the test still needs
                       // what the routine passed.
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
                       // The first argument is the actor to move and the next three are the target
                       // as float bits. With the default `landing`, a target of (1, 2, 3) ends at
                       // about (1.0312, 1.9883, 3.0078), so code that goes on with the requested
                       // point instead of the actor's location gives other numbers.
                       for (uint32_t i = 0; i < 3; ++i)
                           SetF(moved + kLocation + 4 * i, R(double(Float(a[1 + i])) + landing[i]));
                       return 1u;
                   }))});
        level = AllocData(64);
        WriteWords(level, {level_vtable});
        WriteWords(level + 40, {0, 0, 0});  // no actors unless a test gives some
        // Has to come last: NewActor stores the vtable and the level in the actor and writes to
        // the name table, so all three must exist by now.
        actor = NewActor();
    }

    // ---- fakes ----
    FakeFunction MathFake(uint32_t what, double (*f)(double)) {
        return [this, what, f](GuestContext* c) {
            const uint32_t arg = ReadGuestU32(c->esp + 4);
            log.push_back({what, 0, {arg}, ReadGuestU32(c->esp)});
            // Calculated in double from the float argument and pushed without rounding to float,
            // so the models must also keep these results in double until they store them.
            FpuPush(c, f(Float(arg)));
            c->esp += 4;
        };
    }
    // An attachment lookup: the point scripted for (object, index), or none.
    uint32_t Lookup(uint32_t what, uint32_t object, const std::vector<uint32_t>& a) {
        // Logged before the search, so a miss is recorded too. On a miss the result is 0 and the
        // output vector stays untouched, which shows whether the caller uses it regardless.
        log.push_back({what, object, a, 0});
        const auto it = points.find({object, a[0]});
        if (it == points.end()) return 0;
        Put(a[1], it->second);
        return 1;
    }
    std::array<uint32_t, 3> Rotator(uint32_t at) { return {ReadGuestU32(at), ReadGuestU32(at + 4), ReadGuestU32(at + 8)}; }
    std::vector<uint32_t> Words(uint32_t at, size_t n) { return ReadWords(at, n); }
    void CopyWordsTo(uint32_t to, uint32_t from, uint32_t n = 3) {
        for (uint32_t i = 0; i < n; ++i) WriteGuestU32(to + 4 * i, ReadGuestU32(from + 4 * i));
    }
    std::vector<Call> Calls(uint32_t what) const {
        std::vector<Call> out;
        for (const Call& c : log)
            if (c.what == what) out.push_back(c);
        return out;
    }
    // The assertion report ends the routine, as on the console.
    void AssertionsThrow() {
        Fake(kAssertFail, [this](GuestContext* c) {
            // The return address and the three arguments are saved first, since the exception
            // abandons the guest call and nothing after the report runs.
            asserts.push_back({ReadGuestU32(c->esp), ReadWords(c->esp + 4, 3)});
            throw GuestThrowReachedHost{0, 0, ReadGuestU32(c->esp)};
        });
    }
    // A call that ends in the assertion: its report, and the chain head restored.
    void ExpectAssertion(const std::function<void()>& run, uint32_t expression, uint32_t line) {
        // Needs AssertionsThrow beforehand, otherwise nothing throws. The exception skips the
        // routine's own exit code, so the head of its guard chain is put back by hand to the end
        // marker; a later call would otherwise start from a frame that is gone.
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
        // The fakes and the returned model consume separate copies. `assign` also drops what an
        // earlier script left over, so each call starts a fresh sequence.
        script.assign(d.values.begin(), d.values.end());
        return d;
    }
    // For chosen edge values. Only the fakes get them; a test that also wants the model has to
    // fill a Draws itself.
    void ScriptValues(std::initializer_list<double> values) { script.assign(values.begin(), values.end()); }
    uint32_t NewActor() {
        // 16 bytes of room before it: an entry whose "leave" makes the actor the stack pushes
        // below it.
        const uint32_t a = AllocData(16 + 2048) + 16;
        // Each word holds its own offset, so a value copied from the wrong field tells where it
        // came from: 0xA500026C is the word at +620. The real fields are written afterwards, over
        // this pattern.
        for (uint32_t i = 0; i < 2048; i += 4) WriteGuestU32(a + i, 0xA5000000 + i);
        WriteWords(a, {actor_vtable});
        WriteWords(a + kLevel, {level});
        WriteWords(a + kName, {7});
        // Each call puts a new entry in place of number 7, so all actors made here share one name
        // index and the latest entry.
        WriteWords(names + 4 * 7, {AllocData(64)});
        return a;
    }
    // The float fields the placement, the spawn and the child read, random.
    void RandomSettings(uint32_t a) {
        for (uint32_t f : {kLocation, kVelocity, kLocationOffset, kBaseVelocity, kAddedVelocity, kBaseSize, kBaseSpin})
            Put(a + f, RandomV3(-3.0f, 3.0f));
        for (uint32_t f : {kShapeVelocitySpan, kParticleVelocitySpan, kOffsetSpan, kSizeSpans, kSpinSpan, kCoarseSpan,
                           kFineSpan}) {
            // Two vectors fill the six floats of a three-axis span, that is three pairs. The first
            // value of a pair may be larger or smaller than the second, and the span formula holds
            // for both.
            Put(a + f, RandomV3(-2.0f, 2.0f));
            Put(a + f + 12, RandomV3(-2.0f, 2.0f));
        }
        for (uint32_t f : {kYawSpan, kPitchSpan, kRollSpan}) SetF(a + f, RandomFloat(-1.5f, 1.5f)), SetF(a + f + 4, RandomFloat(-1.5f, 1.5f));
        for (uint32_t i = 0; i < 3; ++i) {
            // Signed values, stored as two's complement. The range goes beyond 16 bits in both
            // directions, so cutting an angle down to 16 bits would show.
            WriteWords(a + kStartRotation + 4 * i, {uint32_t(std::uniform_int_distribution<int>(-70000, 70000)(rng))});
            SetF(a + kSpinReversal + 4 * i, RandomFloat(0.0f, 1.0f));
        }
        SetF(a + kLifetime, RandomFloat(0.5f, 4.0f));
        SetF(a + kStrandLength, RandomFloat(0.5f, 4.0f));
    }
    // A pool of n records, their words distinctive.
    uint32_t Pool(uint32_t a, uint32_t n, uint32_t live) {
        // One record's room more than the pool's header states. It keeps the allocation non-empty
        // for n = 0 and is left without the pattern. `live` is stored as given and not checked
        // against n.
        const uint32_t data = AllocData(96 * n + 96);
        for (uint32_t i = 0; i < 96 * n; i += 4) WriteGuestU32(data + i, 0x5E000000 + i);
        WriteWords(a + kPool, {data, n, n});
        WriteWords(a + kLive, {live});
        return data;
    }
    // Reads the data pointer afresh each time, so it follows a pool that has been replaced. The
    // index is not checked against the count.
    uint32_t Rec(uint32_t a, uint32_t i) { return ReadGuestU32(a + kPool) + 96 * i; }
    // Garbage under the stack, where the routines' locals go.
    void Garble() {
        // Run this before the call. Each word is a NaN when read as a float and carries the low
        // half of its address, so a local used before it is set spoils the result and can be
        // traced to its stack slot.
        for (uint32_t at = kStackTop - 0x2000; at < kStackTop - 0x20; at += 4)
            WriteGuestU32(at, 0x7FA50000 + (at & 0xFFFF));
    }
    // A call with `args` entered up to a routine's complete guard frame (try level 0,
    // `locals` bytes, the three saved registers); the esp after the call's pushes.
    uint32_t EnterGuardFrame(std::initializer_list<uint32_t> args, uint32_t handler, uint32_t locals) {
        PrepareCall(args);
        // Taken before the frame is opened, when esp still points at the return address.
        // ExpectFrameLeft needs exactly this value.
        const uint32_t esp = ctx.esp;
        OpenGuardFrameByHand(ctx, kpcr, handler, 0, locals, ctx.ebx, ctx.esi, ctx.edi);
        return esp;
    }
    // After an entry run from such a frame: the frame left, `pops` argument bytes removed.
    void ExpectFrameLeft(uint32_t esp, uint32_t pops) {
        // The return address takes 4 bytes and `pops` is what the routine removes itself: 8 for
        // two stack arguments, so esp + 12, and 0 when the caller cleans up.
        EXPECT_EQ(ctx.esp, esp + 4 + pops);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    }

    std::mt19937 rng;
    // Consumed from the front by both math_frand and the vector helper. Values left after a run
    // mean that the routine drew less than expected.
    std::deque<double> script;
    std::vector<uint32_t> frand_returns;
    std::vector<Call> log;
    std::vector<std::vector<uint32_t>> event_blocks;
    // Keyed by object and index; a pair that is absent makes both attachment lookups report no
    // point.
    std::map<std::pair<uint32_t, uint32_t>, V3> points;
    // Optional hooks, empty by default. They run inside the faked virtual after the call is
    // logged, and let a test change guest memory in the middle of a routine.
    std::function<void(uint32_t)> on_event;
    std::function<void(uint32_t, uint32_t)> on_place;
    V3 landing = {0.0312f, -0.0117f, 0.0078f};
    uint32_t names = 0, actor_vtable = 0, level_vtable = 0, level = 0, actor = 0;
};

}  // namespace
}  // namespace particle_fixture
