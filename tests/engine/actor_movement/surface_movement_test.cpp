// The movement along a surface, the search for a new surface or the release, and the
// floor-hit response. The level is scripted: each move, line check, spot check and
// placement answers per call site (its return address), and a move carries the actor by
// the fraction of the way it reports. Every callee outside the unit is a logging fake
// that follows its description. Every image constant has a value of its own with a full
// mantissa, so that a constant compiled in or a rounding point moved changes a result;
// the expectations are the descriptions' formulas evaluated here (double, f32 at every
// store).
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "float_words.h"
#include "movement_fixture.h"
#include "runtime/kit/kit.h"

namespace TW_TEST_FILE_ID {

// These are the entry addresses handed to CallThiscall. InstallFakes puts no fake on them, so a
// call from one into another runs for real: when kAlong searches for a surface, the log shows the
// probes and the release made inside kFind under kFind's own return addresses, such as 0xddc6f or
// 0xddded.
constexpr uint32_t kAlong = 0xdde40, kFind = 0xddba0, kFloorHit = 0xd9f40;
// Callees outside the unit.
constexpr uint32_t kIsA = 0x11c60, kSqrt = 0x134a0, kFrand = 0x134f0, kDivide = 0x17c8b0, kConstruct = 0x1bd40,
                   kScalarMul = 0x1bda0, kAdd = 0x1bdd0, kSub = 0x1be00, kMulScalar = 0x1be30, kClamp = 0x21e60,
                   kToRotator = 0x2e1b0, kNormalize = 0x2e7e0, kFindFunction = 0x37290, kGet2148 = 0x500b0,
                   kPairCompare = 0x51c40, kCheckInit = 0x57150, kMember508 = 0x57190, kExtent = 0x67010,
                   kNearlyZero = 0x6a0c0, kSetBase = 0x6aae0, kGet1116 = 0x78730, kReturnThis = 0x13b430,
                   kEvent5f4 = 0xd0a20, kGet1140 = 0xd0a40, kProbe = 0xd2320, kEvent638 = 0xd2930,
                   kEvent624 = 0xd2980, kSetMode = 0xd2a30, kStepRecursive = 0xd3c00, kLargest = 0xd6ed0,
                   kShared = 0xdadc0, kReg2148 = 0xc9d90, kLink2148 = 0xc2870;
// The log's names of the calls through objects.
constexpr uint32_t kMove = 140, kPlace = 144, kSpot = 176, kCheck = 192, kEventSlot = 0xe7e47;
// kGlobal2148 is the address of a class pointer and not the pointer itself. SetUp stores c2148
// there, and a test that zeroes it makes the routine call kReg2148 and kLink2148 and fill it
// again.
constexpr uint32_t kGlobal2148 = 0x448bb8, kReleaseName = 0x5F4;

// The image's constants, each with a value of its own and a full mantissa (some addresses
// serve two roles).
constexpr float kEps = 0.000123456789f, kOne = 1.00123453f, kFrac = 0.501234567f, kProbeFactor = -2.34567881f,
                kTickLimit = 0.0412345678f, kCornerB = -0.487654328f, kGroundDepth = -40.1234589f,
                kStartScale = 0.345678925f, kNudgeBias = 12.3456793f, kMargin = 3.45678902f, kPad = 5.67890120f,
                kContTime = 0.00112233439f, kDepthScale = 0.654321909f, kNudgeScale = 24.6913586f,
                kGroundMinZ = 0.456789124f, kDriftMin = 0.0234567895f, kContinueMin = 0.00234567891f;
// The tests write these as doubles and compare them in double. A float rounded from one may land
// just below or just above it, which is why rows at such a bound compute their expectation with a
// comparison instead of stating true or false.
constexpr double kLetGoHeight = 0.30901699437494745, kWallAlign = 0.12345678901234567,
                 kLetGoAlign = 0.70710678118654757;

using guest::FpuPop;
using guest::FpuPush;

// Widening one operand is enough to make the rest of an expression run in double. Without it,
// float times float could be rounded early and the expectation would differ from the formula in
// its last bits.
double Fl(float f) { return f; }
float R(double v) { return static_cast<float>(v); }   // an f32 store
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Holds plain floats, so whatever is assigned has already been rounded to f32. The index operators
// let the models loop over components; an index other than 0 or 1 yields z.
struct Vec {
    float x = 0, y = 0, z = 0;
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    bool operator==(const Vec& o) const { return W(x) == W(o.x) && W(y) == W(o.y) && W(z) == W(o.z); }
};
// GoogleTest finds this operator when it prints a failed comparison; without it a mismatch would
// show raw bytes instead of three numbers.
std::ostream& operator<<(std::ostream& os, const Vec& v) {
    return os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
// The result stays in double and is never rounded here. Where the routine passes a squared length
// through an f32, the caller wraps the call in R; where it compares directly, the caller uses the
// double as it is.
double Dot(const Vec& a, const Vec& b) { return Fl(a.x) * b.x + Fl(a.y) * b.y + Fl(a.z) * b.z; }
// The factor is a double, and each product is rounded once. Whether the factor itself was rounded
// first is up to the caller: kDivide's fake passes an f32 quotient, while ModelSteps2To4 passes
// kOne / l unrounded. Swapping the two changes the last bits.
Vec Scaled(const Vec& v, double s) { return {R(v.x * s), R(v.y * s), R(v.z * s)}; }
Vec Plus(const Vec& a, const Vec& b) { return {R(Fl(a.x) + b.x), R(Fl(a.y) + b.y), R(Fl(a.z) + b.z)}; }
Vec Minus(const Vec& a, const Vec& b) { return {R(Fl(a.x) - b.x), R(Fl(a.y) - b.y), R(Fl(a.z) - b.z)}; }
// vector3_length_normalize's fake: the zero vector below a squared length of 1e-12.
Vec Normalized(const Vec& v) {
    const double q = Dot(v, v);
    // A squared length that is NaN is not below the limit, so NaN input goes on to the division
    // and comes out as NaN instead of as the zero vector.
    if (q < 1e-12) return {0, 0, 0};
    // The numerator is kOne and not 1, so a "unit" vector here is about 1.00123 long: {0, 0, 2}
    // gives q = 4 and a z of 2 x 1.00123453 / 2 = 1.00123453. Expectations that multiply such
    // vectors carry this factor along.
    return Scaled(v, kOne / std::sqrt(q));
}
Vec VecAt(uint32_t a) { return {F(ReadGuestU32(a)), F(ReadGuestU32(a + 4)), F(ReadGuestU32(a + 8))}; }
// Three consecutive words, the layout VecAt reads back. Nothing beyond a + 11 is touched, so a
// marker word placed right after a vector survives.
void SetVec(uint32_t a, const Vec& v) {
    WriteGuestU32(a, W(v.x));
    WriteGuestU32(a + 4, W(v.y));
    WriteGuestU32(a + 8, W(v.z));
}

// One entry per call of a fake. The state fields are copied from the actor before the fake's body
// runs, so they show what the routine had stored at the moment of the call and not what the call
// changed.
struct Call {
    uint32_t callee = 0, ret = 0, ecx = 0;
    std::vector<uint32_t> args;
    Vec velocity{}, normal{}, location{};
    // Other fakes borrow these two fields: kDivide and kNormalize keep their input vector in
    // start, because the output may be written over it, and kStepRecursive keeps the normal of the
    // record it was given in end.
    Vec end{}, start{};   // a line check's end and start points as it found them
    uint8_t mode = 0;
    std::vector<uint32_t> guards;   // the host guards' name texts, innermost first
    // Reads a vector passed by value as three argument words starting at index i. With ten
    // arguments i = 7 is the last valid start; a larger index gives NaNs instead of reading past
    // the end of the list.
    Vec Arg3(size_t i) const {
        if (args.size() < i + 3) return {kNaN, kNaN, kNaN};
        return {F(args[i]), F(args[i + 1]), F(args[i + 2])};
    }
};
// A scripted answer for a move, a line check or a spot probe. The time is measured in units of
// kOne, so kOne means the whole way with nothing hit. For the probes of kProbe a time of 0 means
// that no surface was found.
struct Hit {
    float time;
    Vec normal;
    uint32_t actor;
};

// Builds the guest memory the routines read, installs the fakes and keeps the log and the scripts.
// The scripts are keyed by return address, so a test can give two calls of the same callee
// different answers. Clearing the log does not clear the scripts; tests that loop over rows reset
// what they need themselves.
class SurfaceTest : public MovementFixture {
protected:
    void SetUp() override {
        MovementFixture::SetUp();
        // The constants go to the addresses the routines load them from. A test that overwrites
        // one, such as the threshold at 0x250348, changes the behaviour for the rest of that test
        // and must put the value back if later parts depend on it.
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {0x22a038, kEps},        {0x22f1d4, kOne},         {0x22f334, kFrac},       {0x23120c, kProbeFactor},
                 {0x23d09c, kTickLimit},  {0x23d0a8, kCornerB},     {0x23d298, kGroundDepth}, {0x23d29c, kStartScale},
                 {0x23dfc0, kNudgeBias},  {0x23e1a0, kMargin},      {0x23fc60, kPad},        {0x240334, kContTime},
                 {0x247548, kDepthScale}, {0x24cf78, kNudgeScale},  {0x24cfe8, kGroundMinZ}, {0x250030, kDriftMin},
                 {0x250348, kContinueMin}})
            WriteFloat(a, v);
        for (auto [a, v] : std::vector<std::pair<uint32_t, double>>{
                 {0x245008, kLetGoHeight}, {0x245010, kWallAlign}, {0x24ea78, kLetGoAlign}})
            WriteDouble(a, v);
        // Some of these addresses come back in expectations: 0x25034c and 0x250374 as the host
        // guards' names during the search and the movement, 0x250258 with the floor-hit funclets,
        // and 0x230498 as the argument of the class registration.
        for (uint32_t text : {0x229994u, 0x230498u, 0x25034cu, 0x250374u, 0x250258u, 0x250284u}) WriteText(text, "t");
        WriteWords(0x4485f4, {kReleaseName});
        // Class chains: actor2148; actor1140 below actor1116; an unrelated one.
        // A class record's parent link (+40) is 0 at the root, where the chain's walk ends.
        for (uint32_t* k : {&c2148, &c1116, &c1140, &unrelated}) {
            *k = AllocData(1280);
            WriteWords(*k + 40, {0});
        }
        // With this link an actor of class c1140 also passes the test for c1116, as kIsA's fake
        // walks the parents, while a c1116 actor does not pass for c1140. The bounce test relies
        // on it: its c1140 actor goes through the downward check first.
        WriteWords(c1140 + 40, {c1116});
        // Gives the unrelated class a parent of its own, so that a failed class test has to walk
        // past one more record before it reaches the 0 at the root.
        const uint32_t unrelated_parent = AllocData(1280);
        WriteWords(unrelated_parent + 40, {0});
        WriteWords(unrelated + 40, {unrelated_parent});
        WriteWords(kGlobal2148, {c2148});
        zone = AllocData(1300);
        region = AllocData(1300);
        level = AllocData(64);
        level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        actor_vtable = AllocData(64);
        InstallFakes();
        // Build comes last because it stores the addresses of the level, zone, region, vtable and
        // class records allocated above. The fakes were installed earlier and still see the right
        // actor, since they read the member when they are called.
        Build(AllocData(2400));
    }

    // The actor's fields, at `address` (the entry that treats 684 as the actor uses it there).
    void Build(uint32_t address) {
        // The fakes and the accessors all go through this member, so calling Build again redirects
        // them to the new address. TheEntriesInsideTheFriction does that with address 684 and
        // later returns to an ordinary block.
        actor = address;
        WriteWords(actor, {actor_vtable});
        WriteWords(actor + 36, {unrelated});
        WriteWords(actor + 508, {level});
        WriteWords(actor + 540, {zone});
        WriteWords(actor + 616, {region});
        WriteWords(actor + 448, {0xFFFFFFFF});
        // The flag words here and below have every bit set except the one that the tests toggle:
        // 0x10000 at +392, 0x100 at +1012, 0x400 in the zone and 0x8 in the region. A routine that
        // looked at a neighbouring bit would take another branch and be noticed.
        WriteWords(actor + 392, {0xFFFEFFFF});
        WriteWords(actor + 1012, {0xFFFFFEFF});
        WriteGuestU8(actor + 452, 1);
        WriteGuestU8(actor + 453, 0xA5);   // garbage beside the mode byte
        SetVec(actor + 620, {10.1234567f, -20.2345676f, 30.3456783f});
        WriteWords(actor + 632, {0x1111, 0x2222, 0x3333});
        // The words at +988 and +992 are what kExtent's fake hands out, the first one twice. The
        // tests repeat both numbers as literals, so they must be changed together with these.
        WriteFloat(actor + 988, 17.2345676f);
        WriteFloat(actor + 992, 43.4567871f);
        // These floats equal the defaults in AlongState, and the 7.89012337 at +1236 is repeated
        // in ProbeDisplacement and in the ground test. If a value changes here alone, the
        // expectations no longer describe the actor.
        WriteFloat(actor + 1204, 1.23456788f);
        WriteFloat(actor + 1216, 345.678925f);
        WriteFloat(actor + 1228, 456.789124f);
        WriteFloat(actor + 1236, 7.89012337f);
        // The actor's current base. Tests script this same word as the object that a probe hits
        // when they want to show that landing on the present base changes nothing.
        WriteWords(actor + 536, {0xBA5E0000});
        // The surroundings: drift and friction; the zone: its push.
        SetVec(zone + 1096, {0, 0, 0});
        WriteFloat(zone + 1108, 0.876543224f);
        WriteWords(zone + 1200, {0xFFFFFBFF});
        WriteWords(region + 1288, {0xFFFFFFF7});
    }

    // Must run first in a fake: at entry the guest's stack pointer still points at the return
    // address, which is the key for the scripts. The returned reference points into the log vector
    // and stays valid until the next call is logged, so a body may use it but must not keep it.
    Call& Log(GuestContext* c, uint32_t callee, std::vector<uint32_t> args) {
        Call k;
        k.callee = callee;
        k.ret = ReadGuestU32(c->esp);
        k.ecx = c->ecx;
        k.args = std::move(args);
        k.velocity = VecAt(actor + 684);
        k.normal = VecAt(actor + 1376);
        k.location = VecAt(actor + 620);
        k.mode = ReadGuestU8(actor + 452);
        k.guards = HostRegistrations(c);
        calls.push_back(k);
        return calls.back();
    }
    // For callees that pop their own n arguments. Without a body the call is logged and returns 0.
    // A body gets the logged entry and may add to it, and its result becomes the guest's return
    // value.
    FakeFunction This(uint32_t callee, int n, std::function<uint32_t(GuestContext*, Call&)> body = {}) {
        return Stdcall(n, [this, callee, body](GuestContext* c, const std::vector<uint32_t>& a) {
            Call& k = Log(c, callee, a);
            return body ? body(c, k) : 0u;
        });
    }
    // The counterpart for callees whose arguments the caller pops. Using the wrong one of the two
    // helpers would leave the guest's stack pointer off by 4 x n bytes after the call.
    FakeFunction Plain(uint32_t callee, int n, std::function<uint32_t(GuestContext*, Call&)> body = {}) {
        return Cdecl(n, [this, callee, body](GuestContext* c, const std::vector<uint32_t>& a) {
            Call& k = Log(c, callee, a);
            return body ? body(c, k) : 0u;
        });
    }
    // Looks up the answer for one call site. The last entry of a queue is never removed, so a
    // script {a, b} answers a, b, b, b and so on, and a single entry serves a whole loop of
    // sub-steps. A site without a script, or with an empty one, gets the fallback.
    template <class T>
    static T Take(std::map<uint32_t, std::deque<T>>& script, uint32_t ret, T otherwise) {
        auto it = script.find(ret);
        if (it == script.end() || it->second.empty()) return otherwise;
        T v = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
        return v;
    }
    // Fills in three fields of a hit record and leaves its other words alone, so what the record's
    // constructor stored elsewhere, such as the word at +40, can still be inspected afterwards.
    void Report(uint32_t record, const Hit& h) {
        WriteFloat(record + 36, h.time);
        SetVec(record + 20, h.normal);
        WriteWords(record + 4, {h.actor});
    }

    void InstallFakes() {
        std::vector<std::pair<uint32_t, FakeFunction>> f;
        // A null class matches anything, and that is decided before the object is read. Otherwise
        // the walk starts at the object's class at +36 and follows the parent link at +40 until it
        // finds the class or reaches 0. With a null object it reads guest address 36.
        f.emplace_back(kIsA, This(kIsA, 1, [](GuestContext* c, Call& k) -> uint32_t {
                           if (k.args[0] == 0) return 1;
                           for (uint32_t cls = ReadGuestU32(c->ecx + 36); cls != 0; cls = ReadGuestU32(cls + 40))
                               if (cls == k.args[0]) return 1;
                           return 0;
                       }));
        f.emplace_back(kSqrt, Plain(kSqrt, 1, [](GuestContext* c, Call& k) {
                           FpuPush(c, std::sqrt(Fl(F(k.args[0]))));
                           return 0u;
                       }));
        // Takes the draws in the order the routine asks for them and falls back to 0.5 once they
        // run out. Since the queue is consumed, a test that loops over rows has to fill it again
        // in each row.
        f.emplace_back(kFrand, Plain(kFrand, 0, [this](GuestContext* c, Call&) {
                           double d = draws.empty() ? 0.5 : draws.front();
                           if (!draws.empty()) draws.pop_front();
                           FpuPush(c, d);
                           return 0u;
                       }));
        // The reciprocal is rounded to f32 before the vector is scaled, so the quotient is rounded
        // twice. The tests' formulas repeat this with R(kOne / divisor).
        f.emplace_back(kDivide, This(kDivide, 2, [](GuestContext* c, Call& k) {
                           k.start = VecAt(c->ecx);
                           const float s = R(Fl(kOne) / F(k.args[1]));
                           // Overwrites the second argument's stack slot, 8 bytes above the return
                           // address, with the reciprocal. The log copied the arguments
                           // beforehand, so tests still find the divisor in args[1].
                           WriteGuestU32(c->esp + 8, W(s));
                           SetVec(k.args[0], Scaled(VecAt(c->ecx), s));
                           return k.args[0];
                       }));
        f.emplace_back(kConstruct, This(kConstruct, 3, [this](GuestContext* c, Call& k) {
                           WriteWords(c->ecx, {k.args[0], k.args[1], k.args[2]});
                           return c->ecx;
                       }));
        // Takes the output, the factor and a pointer to the vector as arguments, unlike kMulScalar
        // below, which gets the vector through ecx. The result is computed completely before it is
        // stored, so output and input may be the same address.
        f.emplace_back(kScalarMul, Plain(kScalarMul, 3, [](GuestContext*, Call& k) {
                           SetVec(k.args[0], Scaled(VecAt(k.args[2]), F(k.args[1])));
                           return k.args[0];
                       }));
        f.emplace_back(kAdd, This(kAdd, 2, [](GuestContext* c, Call& k) {
                           SetVec(k.args[0], Plus(VecAt(c->ecx), VecAt(k.args[1])));
                           return k.args[0];
                       }));
        f.emplace_back(kSub, This(kSub, 2, [](GuestContext* c, Call& k) {
                           SetVec(k.args[0], Minus(VecAt(c->ecx), VecAt(k.args[1])));
                           return k.args[0];
                       }));
        f.emplace_back(kMulScalar, This(kMulScalar, 2, [](GuestContext* c, Call& k) {
                           SetVec(k.args[0], Scaled(VecAt(c->ecx), F(k.args[1])));
                           return k.args[0];
                       }));
        // The lower bound is tested first and wins when the bounds are crossed. With bounds 30 and
        // 15.8 a value of -5 gives 30, and a value of 95 gives 15.8. The corner slide's
        // expectations depend on this order.
        f.emplace_back(kClamp, Plain(kClamp, 3, [](GuestContext* c, Call& k) {
                           const double v = F(k.args[0]), lo = F(k.args[1]), hi = F(k.args[2]);
                           FpuPush(c, v < lo ? lo : v < hi ? v : hi);
                           return 0u;
                       }));
        // Not a real conversion: it returns words from which a test can tell which vector came in.
        // The first encodes z and the second y, both in thousandths and truncated, and the third
        // is a marker that the routine is expected to replace by 0.
        f.emplace_back(kToRotator, This(kToRotator, 1, [this](GuestContext* c, Call& k) {
                           const Vec v = VecAt(c->ecx);
                           WriteWords(k.args[0], {0x9000u + uint32_t(int32_t(v.z * 1000)),
                                                  0x7000u + uint32_t(int32_t(v.y * 1000)), 0x5555});
                           return k.args[0];
                       }));
        f.emplace_back(kNormalize, This(kNormalize, 1, [](GuestContext* c, Call& k) {
                           k.start = VecAt(c->ecx);
                           SetVec(k.args[0], Normalized(VecAt(c->ecx)));
                           return k.args[0];
                       }));
        // Makes the result recognisable: looking up kReleaseName returns 0xF00D05F4, which the
        // test then expects as the first argument of the event.
        f.emplace_back(kFindFunction, This(kFindFunction, 2, [](GuestContext*, Call& k) { return 0xF00D0000 | k.args[0]; }));
        f.emplace_back(kGet2148, Plain(kGet2148, 0, [this](GuestContext*, Call&) { return c2148; }));
        f.emplace_back(kGet1116, Plain(kGet1116, 0, [this](GuestContext*, Call&) { return c1116; }));
        f.emplace_back(kGet1140, Plain(kGet1140, 0, [this](GuestContext*, Call&) { return c1140; }));
        // Compares as floats and not as bit patterns, returning 0 for equal: -0.0 equals 0.0, and
        // a NaN differs from everything. The floor-hit rows with a drift of -0.0 and a NaN drift
        // rest on these two properties.
        f.emplace_back(kPairCompare, This(kPairCompare, 1, [](GuestContext* c, Call& k) -> uint32_t {
                           const Vec a = VecAt(c->ecx), b = VecAt(k.args[0]);
                           return a.x == b.x && a.y == b.y && a.z == b.z ? 0 : 1;
                       }));
        // Sets up an eleven-word record: the second argument in the first word, eight zeros, the
        // first argument as the time at +36 and -1 at +40. Report later overwrites the time, the
        // normal and the actor.
        f.emplace_back(kCheckInit, This(kCheckInit, 2, [this](GuestContext* c, Call& k) {
                           WriteWords(c->ecx, {k.args[1], 0, 0, 0, 0, 0, 0, 0, 0, k.args[0], 0xFFFFFFFF});
                           return c->ecx;
                       }));
        f.emplace_back(kMember508, This(kMember508, 0, [](GuestContext* c, Call&) { return ReadGuestU32(c->ecx + 508); }));
        f.emplace_back(kExtent, This(kExtent, 1, [this](GuestContext* c, Call& k) {
                           WriteWords(k.args[0], {ReadGuestU32(c->ecx + 988), ReadGuestU32(c->ecx + 988),
                                                  ReadGuestU32(c->ecx + 992)});
                           return k.args[0];
                       }));
        // Uses its own limit of 1e-4 per component unless a script for the call site says
        // otherwise. A normal of {0.00001, 0, 0} therefore counts as zero, and one of {0.001, 0,
        // 0} does not.
        f.emplace_back(kNearlyZero, This(kNearlyZero, 0, [this](GuestContext* c, Call& k) -> uint32_t {
                           const Vec v = VecAt(c->ecx);
                           const bool model = std::fabs(v.x) < 1e-4 && std::fabs(v.y) < 1e-4 && std::fabs(v.z) < 1e-4;
                           return Take(nearly_zero, k.ret, model ? 1u : 0u);
                       }));
        f.emplace_back(kSetBase, This(kSetBase, 2));
        f.emplace_back(kReturnThis, This(kReturnThis, 0, [](GuestContext* c, Call&) { return c->ecx; }));
        f.emplace_back(kEvent5f4, This(kEvent5f4, 0));
        // A successful probe also stores the new surface normal in the actor, as the routine under
        // test reads it from there afterwards. On failure the normal keeps its old value.
        f.emplace_back(kProbe, This(kProbe, 4, [this](GuestContext*, Call& k) {
                           const Hit h = Take(probes, k.ret, Hit{0, {}, 0});
                           if (h.time == 0) return 0u;
                           SetVec(actor + 1376, h.normal);
                           return 1u;
                       }));
        f.emplace_back(kEvent638, This(kEvent638, 4));
        f.emplace_back(kEvent624, This(kEvent624, 4));
        // Normally stores the mode asked for. When mode_set is not negative, that value is stored
        // instead, which lets a test show that the routine looks at the mode again after the call
        // and does not assume that its request took effect.
        f.emplace_back(kSetMode, This(kSetMode, 2, [this](GuestContext*, Call& k) {
                           WriteGuestU8(actor + 452, mode_set >= 0 ? uint8_t(mode_set) : uint8_t(k.args[0]));
                           return 0u;
                       }));
        // Notes the normal of the record behind the tenth argument and may change the mode, but
        // does not move the actor. The location after a blocked sub-step is therefore just where
        // the first move left it.
        f.emplace_back(kStepRecursive, This(kStepRecursive, 10, [this](GuestContext*, Call& k) {
                           k.end = VecAt(k.args[9] + 20);
                           if (mode_after_slide >= 0) WriteGuestU8(actor + 452, uint8_t(mode_after_slide));
                           return 0u;
                       }));
        f.emplace_back(kLargest, This(kLargest, 2));
        f.emplace_back(kShared, This(kShared, 2));
        f.emplace_back(kReg2148, Plain(kReg2148, 1, [this](GuestContext*, Call&) { return c2148; }));
        f.emplace_back(kLink2148, Plain(kLink2148, 0));
        FakeMany(std::move(f));
        // Reached through the actor's own vtable at offset 16. The release from a surface uses it
        // to send the function that kFindFunction returned.
        WriteWords(actor_vtable + 16, {FakeAt(This(kEventSlot, 3))});
        // Moves the actor by the displacement in arguments 1 to 3 times time / kOne, rounding each
        // coordinate once. A time of 0.25 covers a little under a quarter of the way, as 0.25 /
        // 1.00123453 is 0.24969. The starting point is the location logged on entry.
        WriteWords(level_vtable + kMove, {FakeAt(This(kMove, 13, [this](GuestContext* c, Call& k) {
                       EXPECT_EQ(c->ecx, level);
                       const Hit h = Take(moves, k.ret, Hit{kOne, {}, 0});
                       // The flag is raised during the move, after the routine has cleared it at
                       // its start. With the default of 0 no call site matches and the bit stays
                       // as the routine left it.
                       if (k.ret == move_sets_0x100)
                           WriteWords(actor + 1012, {ReadGuestU32(actor + 1012) | 0x100});
                       const Vec d = k.Arg3(1);
                       const double part = Fl(h.time) / kOne;
                       SetVec(actor + 620, {R(k.location.x + d.x * part), R(k.location.y + d.y * part),
                                            R(k.location.z + d.z * part)});
                       Report(k.args[7], h);
                       return 0u;
                   }))});
        // Logs the placement without carrying it out, so after a nudge the actor's location is
        // still the old one and the tests check the requested position in the arguments.
        WriteWords(level_vtable + kPlace, {FakeAt(This(kPlace, 6))});
        // The fourth argument points to a position that the call may change. The fake always adds
        // spot_shift, even when it reports failure, so a test can separate the returned value from
        // the changed position.
        WriteWords(level_vtable + kSpot, {FakeAt(This(kSpot, 6, [this](GuestContext*, Call& k) {
                       SetVec(k.args[3], Plus(VecAt(k.args[3]), spot_shift));
                       return spot_result;
                   }))});
        // The end and start points come in as pointers and are copied into the log, because the
        // routine may reuse those locals after the call. A line check moves nothing: it fills in
        // the record and returns a separately scripted word.
        WriteWords(level_vtable + kCheck, {FakeAt(This(kCheck, 9, [this](GuestContext*, Call& k) {
                       k.end = VecAt(k.args[2]);
                       k.start = VecAt(k.args[3]);
                       const Hit h = Take(checks, k.ret, Hit{kOne, {}, 0});
                       Report(k.args[0], h);
                       return Take(check_words, k.ret, 0u);
                   }))});
    }

    std::vector<Call> Of(uint32_t callee) const {
        std::vector<Call> r;
        for (const Call& k : calls)
            if (k.callee == callee) r.push_back(k);
        return r;
    }
    // The return addresses in the order of the calls. Comparing the whole list proves both the
    // order and that no other logged call took place.
    std::vector<uint32_t> Rets() const {
        std::vector<uint32_t> r;
        for (const Call& k : calls) r.push_back(k.ret);
        return r;
    }
    const Call& At(uint32_t ret, size_t nth = 0) const { return SiteIn(calls, ret, nth); }
    size_t Count(uint32_t ret) const { return CountIn(calls, ret); }
    // Reads guest memory at the time of asking, whereas the velocity in a logged call is the one
    // from that moment. The tests use both to tell an intermediate value from the final one.
    Vec Velocity() const { return VecAt(actor + 684); }
    Vec Location() const { return VecAt(actor + 620); }
    Vec Normal() const { return VecAt(actor + 1376); }
    uint8_t Mode() const { return ReadGuestU8(actor + 452); }

    uint32_t actor = 0, zone = 0, region = 0, level = 0, level_vtable = 0, actor_vtable = 0;
    uint32_t c2148 = 0, c1116 = 0, c1140 = 0, unrelated = 0;
    std::vector<Call> calls;
    std::map<uint32_t, std::deque<Hit>> moves, checks, probes;
    std::map<uint32_t, std::deque<uint32_t>> check_words, nearly_zero;
    std::deque<double> draws;
    Vec spot_shift{};
    uint32_t spot_result = 0;
    int mode_set = -1, mode_after_slide = -1;
    uint32_t move_sets_0x100 = 0;   // the move of this call site sets bit 0x100 of +1012
};

// ---------------------------------------------------------------------------
// Finding a new surface or releasing the actor

constexpr uint32_t kProbeRets[5] = {0xddc1d, 0xddc6f, 0xddca9, 0xddce7, 0xddd25};
constexpr uint32_t kCount = 0x7A5E0013;   // a count that shows when it is not handed on as it is

// One pass per direction that succeeds, plus a sixth in which none does. A success at index 2 must
// give three probes and a result of 1; the sixth pass gives five probes, the call at 0xddd34 and a
// result of 0.
TEST_F(SurfaceTest, FindProbesTheFiveDirectionsInOrderAndStopsAtTheFirstSurface) {
    const Vec dirs[5] = {{0, 0, 1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    for (int found = 0; found < 6; ++found) {
        SCOPED_TRACE(found);
        calls.clear();
        probes.clear();
        WriteGuestU8(actor + 452, 1);
        // The z differs from pass to pass, so a normal left over from the previous pass could not
        // be taken for the one just found.
        const Vec n{0.123456791f, -0.234567896f, 0.964f + float(found) / 1000};
        if (found < 5) probes[kProbeRets[found]] = {{kOne, n, 0}};
        const Vec before = Velocity();
        EXPECT_EQ(CallThiscall(kFind, actor, {W(1.5f), W(2.5f), W(3.5f), W(0.0312345f), W(0.0212345f), kCount}),
                  found < 5 ? 1u : 0u);
        const std::vector<Call> p = Of(kProbe);
        ASSERT_EQ(p.size(), size_t(found < 5 ? found + 1 : 5));
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_EQ(p[i].ret, kProbeRets[i]);
            EXPECT_EQ(p[i].Arg3(0), dirs[i]);
            EXPECT_EQ(p[i].args[3], p[0].args[3]);   // one record, not reset between probes
            EXPECT_EQ(p[i].guards, std::vector<uint32_t>{0x25034c});
        }
        // The record as the first probe found it.
        const uint32_t record = p[0].args[3];
        EXPECT_EQ(ReadGuestU32(record + 40), 0xFFFFFFFFu);
        if (found < 5) {
            EXPECT_EQ(Normal(), n);
            EXPECT_EQ(p.size() + 0, calls.size());   // no event, no mode change
            EXPECT_EQ(Velocity(), before);
        } else {
            EXPECT_EQ(Count(0xddd34), 1u);
        }
    }
}

// Each row lists the calls it expects after the five failed probes: the mode change, the division
// and the handing on of the remaining time. The division needs mode 2, bit 0x100 clear and a total
// above the remaining time; handing on needs mode 2 and a remaining time strictly above
// kContinueMin.
TEST_F(SurfaceTest, FindReleasesIntoModeTwoWithTheVelocityOverTheElapsedTime) {
    struct Row {
        const char* name;
        uint8_t mode;
        uint32_t flags;
        float total, remaining;
        bool set_mode, divides, hands_on;
    };
    const float rem = 0.0212345f;
    const Row rows[] = {
        {"mode 10 becomes 2", 10, 0xFFFFFEFF, 0.0312345f, rem, true, true, true},
        {"mode 2 kept", 2, 0xFFFFFEFF, 0.0312345f, rem, false, true, true},
        {"no time elapsed", 2, 0xFFFFFEFF, rem, rem, false, false, true},
        {"total below remaining", 2, 0xFFFFFEFF, 0.0112345f, rem, false, false, true},
        {"bit 0x100 set", 2, 0x00000100, 0.0312345f, rem, false, false, true},
        {"remaining at the threshold", 2, 0xFFFFFEFF, 0.0312345f, kContinueMin, false, true, false},
        {"remaining just above", 2, 0xFFFFFEFF, 0.0312345f, std::nextafter(kContinueMin, 1.0f), false, true, true},
        {"another mode", 5, 0xFFFFFEFF, 0.0312345f, rem, false, false, false},
        {"mode 10 that stays 10", 10, 0xFFFFFEFF, 0.0312345f, rem, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        WriteGuestU8(actor + 452, row.mode);
        // The override is chosen by the row's name, so renaming that row switches it off. In this
        // case the setter leaves mode 10, and the routine must then neither divide nor hand on.
        mode_set = std::string(row.name) == "mode 10 that stays 10" ? 10 : -1;
        WriteWords(actor + 1012, {row.flags});
        const Vec v0{3.45678902f, -4.56789017f, -5.67890119f}, start{1.5f, 2.5f, 3.5f};
        SetVec(actor + 684, v0);
        const Vec loc = Location();
        EXPECT_EQ(CallThiscall(kFind, actor, {W(start.x), W(start.y), W(start.z), W(row.total), W(row.remaining), kCount}),
                  0u);
        std::vector<uint32_t> want(kProbeRets, kProbeRets + 5);
        want.push_back(0xddd34);
        if (row.set_mode) want.push_back(0xddd47);
        if (row.divides) want.push_back(0xdddaf);
        if (row.hands_on) want.push_back(0xddded);
        EXPECT_EQ(Rets(), want);
        if (row.set_mode) EXPECT_EQ(At(0xddd47).args, (std::vector<uint32_t>{2, 0}));
        Vec v = v0;
        if (row.divides) {
            const Call& d = At(0xdddaf);
            const Vec disp = Minus(loc, start);
            EXPECT_EQ(VecAt(d.ecx), disp);
            EXPECT_EQ(d.args[1], W(R(Fl(row.total) - row.remaining)));
            // With 0.0312345 in total and 0.0212345 remaining, 0.01 has elapsed and the factor is
            // about 100.12. The displacement of (8.62, -22.73, 26.85) then gives x = 863.4 and y =
            // -2276.3, while the z of the velocity stays at -5.679.
            const Vec q = Scaled(disp, R(Fl(kOne) / R(Fl(row.total) - row.remaining)));
            v = {q.x, q.y, v0.z};
        }
        EXPECT_EQ(Velocity(), v);
        if (row.hands_on) EXPECT_EQ(At(0xddded).args, (std::vector<uint32_t>{W(row.remaining), kCount}));
        // The displacement written over the start argument, the other arguments kept.
        const Vec disp = Minus(loc, start);
        const std::vector<uint32_t> start_words =
            row.divides ? std::vector<uint32_t>{W(disp.x), W(disp.y), W(disp.z)}
                        : std::vector<uint32_t>{W(start.x), W(start.y), W(start.z)};
        // The six argument words lie just below kStackTop and are still readable after the call.
        // Where the division ran, the first three hold the displacement instead of the start
        // point.
        EXPECT_EQ(ReadWords(kStackTop - 24, 6),
                  (std::vector<uint32_t>{start_words[0], start_words[1], start_words[2], W(row.total), W(row.remaining),
                                         kCount}));
    }
}

// ---------------------------------------------------------------------------
// Movement along a surface

// The state that the routine starts from, and what its description makes of it up to the
// sub-steps: the velocity after friction, acceleration and the speed limit, the move
// direction and its length.
struct AlongState {
    // The defaults match what Build and SetUp store, apart from the velocity, the acceleration and
    // the normal, which exist only here until Set writes them. An acceleration left at its default
    // is {0, 0, 0}, which is not the zero comparand kEps.
    Vec v, a;                         // velocity and acceleration
    float dt = 0.0312345f;
    float friction = 0.876543224f, max_accel = 456.789124f, max_speed = 345.678925f, speed_scale = 1.23456788f;
    Vec drift{};
    Vec normal{0.123456791f, -0.234567896f, 0.964358687f};
};
// The velocity and acceleration after the limits, the direction of the acceleration, the velocity
// plus drift w, its length in f32 and its direction u. The length and u are kept apart because the
// move direction is projected into the surface before it is scaled.
struct AlongModel {
    Vec v, a_dir, accel, w, u;
    float length;
};
AlongModel ModelSteps2To4(const AlongState& s) {
    AlongModel m;
    Vec v = s.v, A = s.a, a;
    const double dt = s.dt, x = s.friction;
    // No acceleration means that each component equals the value at 0x22a038, which is kEps in
    // these tests. One differing component is enough to take the other branch.
    if (A.x == kEps && A.y == kEps && A.z == kEps) {
        const Vec old = v;
        // Braking without acceleration uses twice the velocity: 100 with a time of 0.0312345 and a
        // friction of 0.876543 loses 200 x 0.0312345 x 0.876543 = 5.476 and becomes 94.524.
        for (int i = 0; i < 3; ++i) v[i] = R(v[i] - ((Fl(v[i]) + v[i]) * dt) * x);
        // If braking reversed the velocity, or all but stopped it, the old and new vectors have a
        // dot product below kEps and the velocity becomes the zero comparand. Otherwise a large
        // time step would send the actor backwards.
        if (Dot(old, v) < kEps) v = A;
        a = A;
    } else {
        a = Normalized(A);
        const double sp = std::sqrt(Fl(R(Dot(v, v))));
        // The limit is tested on the squared length of the acceleration as given, and only then is
        // it replaced by its direction times the limit. The friction on the next line uses the
        // direction a, so it comes out the same whether or not the limit applied.
        if (Fl(s.max_accel) * s.max_accel < Dot(A, A)) A = Scaled(a, s.max_accel);
        // Friction here turns the velocity instead of braking it: it removes part of the
        // difference between the velocity and a vector of the same speed along the acceleration.
        // When the two already point the same way, almost nothing is taken off.
        for (int i = 0; i < 3; ++i) v[i] = R(v[i] - (dt * (v[i] - a[i] * sp)) * x);
    }
    for (int i = 0; i < 3; ++i) v[i] = R(v[i] + A[i] * dt);
    // The limit is rounded to f32 before it is squared: 345.678925 x 1.23456788 is about 426.764.
    // The comparison is strict, so a speed exactly at the limit is not scaled.
    const float p = R(Fl(s.max_speed) * s.speed_scale);
    if (Fl(p) * p < Dot(v, v)) v = Scaled(Normalized(v), p);
    // A drift counts when its squared length is above kDriftMin. The vector {0.1, 0.05, 0} has
    // 0.0125, which is below 0.0234567895, and is treated as no drift at all.
    const Vec d = Dot(s.drift, s.drift) > kDriftMin ? s.drift : Vec{0, 0, 0};
    m.w = Plus(v, d);
    // The square root is taken of the rounded squared length. The length is stored rounded, but
    // the division on the next lines uses the unrounded root. If w is zero, the quotient is
    // infinite and u becomes NaN.
    const double l = std::sqrt(Fl(R(Dot(m.w, m.w))));
    m.length = R(l);
    m.u = Scaled(m.w, kOne / l);
    m.v = v;
    m.a_dir = a;
    m.accel = A;
    return m;
}

class AlongTest : public SurfaceTest {
protected:
    // Friction and drift belong to the zone and the rest to the actor. The location is not among
    // the fields, so a second Run starts where the moves of the first one left the actor.
    void Set(const AlongState& s) {
        SetVec(actor + 684, s.v);
        SetVec(actor + 708, s.a);
        WriteFloat(zone + 1108, s.friction);
        WriteFloat(actor + 1228, s.max_accel);
        WriteFloat(actor + 1216, s.max_speed);
        WriteFloat(actor + 1204, s.speed_scale);
        SetVec(zone + 1096, s.drift);
        SetVec(actor + 1376, s.normal);
    }
    void Run(const AlongState& s, uint32_t count) {
        Set(s);
        // Clears the log but not the scripts, so moves, checks and the mode after the slide carry
        // over from one Run to the next unless the test changes them.
        calls.clear();
        CallThiscall(kAlong, actor, {W(s.dt), count});
    }
    // The probe displacement from a normal.
    static Vec ProbeDisplacement(const Vec& n) {
        // The rounding follows the routine: the reach is summed and rounded, then the normal is
        // scaled by the factor and after that by the reach. For a normal of {0, 0, 1} the reach is
        // 11.347 and the displacement is -26.616 along z, into the surface.
        const float reach = R(Fl(7.89012337f) + kMargin);
        return Scaled(Scaled(n, kProbeFactor), reach);
    }
    const double r = 17.2345676f, h = 43.4567871f;
};

// The fixed seed makes the draws repeatable with a given standard library, so the index from
// SCOPED_TRACE is enough to find a failing case again. The expectations are computed from the
// drawn values and do not rely on a certain sequence.
std::mt19937 Rng() { return std::mt19937(0x5eed198); }
float Uniform(std::mt19937& g, double lo, double hi) { return R(std::uniform_real_distribution<double>(lo, hi)(g)); }

// The count of 7 becomes 8 on entry, which is past the limit for sub-steps. What remains is the
// preparation, so friction, acceleration and limits can be checked without any move.
TEST_F(AlongTest, FrictionAccelerationAndLimitsOnRandomStatesWithTheCountAtSeven) {
    auto g = Rng();
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        AlongState s;
        s.v = {Uniform(g, -300, 300), Uniform(g, -300, 300), Uniform(g, -300, 300)};
        // A quarter without acceleration (each component the zero comparand), and in the
        // others limits on either side of the values.
        s.a = i % 4 == 0 ? Vec{kEps, kEps, kEps} : Vec{Uniform(g, -900, 900), Uniform(g, -900, 900), Uniform(g, -900, 900)};
        // Overrides half of the cases set just above. Indices such as 0 and 8 keep all three
        // components at kEps, while 4 and 12 have a differing z and must take the branch with
        // acceleration. The next two lines do the same for y and x.
        if (i % 8 == 4) s.a = {kEps, kEps, 0.5f};
        if (i % 8 == 2) s.a = {kEps, 0.5f, kEps};
        if (i % 8 == 6) s.a = {-0.5f, kEps, kEps};
        s.dt = Uniform(g, 0.001, 0.3);
        s.friction = Uniform(g, 0, 4);
        s.max_accel = Uniform(g, 10, 1200);
        s.max_speed = Uniform(g, 10, 400);
        s.drift = i % 3 == 0 ? Vec{Uniform(g, -50, 50), Uniform(g, -50, 50), Uniform(g, -1, 1)}
                             : Vec{0.1f, 0.05f, 0.0f};   // below the drift threshold
        // A time below kOne tells the routine that the surface is within reach, so it goes on
        // without searching for another one.
        checks[0xde3cd] = {{0.5f, {}, 0}};
        const AlongModel m = ModelSteps2To4(s);
        // Starting with every bit set shows exactly which bits the routine clears: 0x40 at +448
        // and 0x100 at +1012, and nothing else in the two words.
        WriteWords(actor + 448, {0xFFFFFFFF});
        WriteWords(actor + 1012, {0xFFFFFFFF});
        Run(s, 7);
        // The call at 0xde24c takes the root of the squared length of w. At that moment the actor
        // holds the velocity after all limits, so its log entry is the place to compare the model
        // with the routine.
        const Call& sq = At(0xde24c);
        EXPECT_EQ(sq.velocity, m.v);
        EXPECT_EQ(sq.args[0], W(R(Dot(m.w, m.w))));
        EXPECT_EQ(VecAt(actor + 708), m.accel);
        if (s.a == Vec{kEps, kEps, kEps}) {
            EXPECT_EQ(Count(0xddfab), 0u);
        } else {
            EXPECT_EQ(At(0xddfab).start, s.a);
            EXPECT_EQ(At(0xddff3).args[0], W(R(Dot(s.v, s.v))));
        }
        // The plane direction handed to the normalisation.
        const double along = Dot(m.u, s.normal);
        EXPECT_EQ(At(0xde5ea).start, (Vec{R(m.u.x - along * s.normal.x), R(m.u.y - along * s.normal.y),
                                          R(m.u.z - along * s.normal.z)}));
        // No sub-step: the velocity from no displacement.
        EXPECT_EQ(Velocity(), (Vec{0, 0, 0}));
        EXPECT_EQ(ReadGuestU32(actor + 448), 0xFFFFFFBFu);
        EXPECT_EQ(ReadGuestU32(actor + 1012), 0xFFFFFEFFu);
        EXPECT_EQ(Of(kMove).size(), 0u);
    }
}

// The first Run checks the line check towards the surface, the rotation made from its normal and
// the full list of calls. The loop after it compares a surface out of reach with one within reach.
TEST_F(AlongTest, TheSurfaceAtTheStartAndTheTurnToIt) {
    AlongState s;
    s.v = {12.5f, -3.25f, 0.75f};
    s.a = {40.5f, 20.25f, -2.5f};
    checks[0xde3cd] = {{0.5f, {}, 0}};
    const uint32_t count = 0x7A5E0013;
    Run(s, count);
    const Call& check = At(0xde3cd);
    EXPECT_EQ(check.args[1], 0u);
    // The start point is passed as the address of the actor's own location field and not as a
    // copy.
    EXPECT_EQ(check.args[3], actor + 620);
    EXPECT_EQ(check.end, Plus(Location(), ProbeDisplacement(s.normal)));
    EXPECT_EQ(check.args[4], 6u);
    EXPECT_EQ(check.Arg3(5), (Vec{R(r), R(r), R(h)}));
    EXPECT_EQ(check.args[8], 0u);
    // The record as the check found it: set up once.
    EXPECT_EQ(check.guards, std::vector<uint32_t>{0x250374});
    const Call& turn = At(0xde49e);
    EXPECT_EQ(turn.ecx, actor + 1376);
    EXPECT_EQ(turn.args[0], actor + 1040);
    // The same arithmetic as in kToRotator's fake. With a normal of (0.1235, -0.2346, 0.9644) the
    // words are 0x9000 + 964 and 0x7000 - 234. The routine then takes 0x4000 off the first and
    // sets the third to 0.
    const uint32_t pitch = 0x9000u + uint32_t(int32_t(s.normal.z * 1000)),
                   yaw = 0x7000u + uint32_t(int32_t(s.normal.y * 1000));
    EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{pitch - 0x4000, yaw, 0}));
    EXPECT_EQ(Rets(), (std::vector<uint32_t>{0xddfab, 0xddff3, 0xde24c, 0xde289, 0xde3cd, 0xde49e, 0xde5ea}));
    // Nothing within reach: a search with no time elapsed, which finds a surface.
    for (uint32_t time : {W(kOne), W(0.5f)}) {
        SCOPED_TRACE(time);
        checks[0xde3cd] = {{F(time), {}, 0}};
        const Vec found{0.3f, 0.4f, 0.86602540f};
        probes[0xddc6f] = {{kOne, found, 0}};
        // The first direction fails and the second succeeds, so the call at 0xddc6f is made only
        // when a search takes place. The other iteration leaves the surface normal as Set wrote
        // it.
        probes[0xddc1d] = {{0, {}, 0}};
        Run(s, count);
        EXPECT_EQ(Count(0xde411), 0u);   // the search is in this unit: its probes show it
        EXPECT_EQ(Count(0xddc6f), time == W(kOne) ? 1u : 0u);
        EXPECT_EQ(At(0xde49e).normal, time == W(kOne) ? found : s.normal);
    }
}

// With such a normal there is nothing to check along, so the line check is skipped and the search
// starts at once. The elapsed time is zero, hence no division in the release, and the velocity
// stays as the friction and the limits left it.
TEST_F(AlongTest, ANearlyZeroNormalAsksForASurfaceWithNoTimeElapsed) {
    AlongState s;
    s.v = {12.5f, -3.25f, 0.75f};
    s.a = {40.5f, 20.25f, -2.5f};
    s.normal = {0.00001f, 0, 0};
    WriteGuestU8(actor + 452, 2);
    const uint32_t count = 0x7A5E0013;
    Run(s, count);
    EXPECT_EQ(Count(0xde3cd), 0u);
    // Nothing found: the release without a velocity update, the whole step handed on.
    EXPECT_EQ(Count(0xdddaf), 0u);
    EXPECT_EQ(At(0xddded).args, (std::vector<uint32_t>{W(s.dt), count + 1}));
    EXPECT_EQ(Count(0xde49e), 0u);
    EXPECT_EQ(Velocity(), ModelSteps2To4(s).v);
}

// The actor lets go when the surface normal's z is below kLetGoHeight and the direction of the
// acceleration has a dot product above kLetGoAlign with the normal. The rows break one condition
// at a time.
TEST_F(AlongTest, LettingGoWhenAcceleratingAwayFromASteepSurface) {
    struct Row {
        const char* name;
        Vec normal, a;
        bool lets_go;
    };
    // The z of this normal is about 0.216, below the 0.309 of kLetGoHeight, so the surface counts
    // as steep. An acceleration of 50 times the normal points straight away from it.
    const Vec n = Normalized({0.9f, 0.1f, 0.2f});
    const Row rows[] = {
        {"away along the normal", n, Scaled(n, 50), true},
        {"the normal's z at the height", {n.x, n.y, R(kLetGoHeight)}, Scaled(n, 50), float(R(kLetGoHeight)) < kLetGoHeight},
        {"a flatter surface", {0.3f, 0.1f, 0.94f}, {270.0f, 90.0f, 846.0f}, false},
        {"across the normal", n, {0.1f, -0.9f, 0.0f}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AlongState s;
        s.v = {12.5f, -3.25f, 0.75f};
        s.a = row.a;
        s.normal = row.normal;
        checks[0xde3cd] = {{0.5f, {}, 0}};
        WriteGuestU8(actor + 452, 10);
        const uint32_t count = 0x7A5E0013;
        Run(s, count);
        const double g = Dot(Normalized(row.a), row.normal);
        // Recomputes the decision from the formulas and stops the test if a row disagrees. A
        // change to the constants or vectors then shows up as a wrong row and not as a wrong
        // routine.
        ASSERT_EQ(row.lets_go, row.normal.z < kLetGoHeight && g > kLetGoAlign);
        if (row.lets_go) {
            EXPECT_EQ(Normal(), (Vec{0, 0, 0}));
            // The sequence of letting go: look up the release function by name, send it through
            // the actor's vtable, set mode 2 and hand on the whole step with the count raised by
            // one. The surface normal is zeroed along the way, and no move is made.
            EXPECT_EQ(At(0xde54c).args, (std::vector<uint32_t>{kReleaseName, 0}));
            EXPECT_EQ(At(0xde558).ecx, actor);
            EXPECT_EQ(At(0xde558).args, (std::vector<uint32_t>{0xF00D0000 | kReleaseName, 0, 0}));
            EXPECT_EQ(At(0xde563).args, (std::vector<uint32_t>{2, 0}));
            EXPECT_EQ(At(0xde572).args, (std::vector<uint32_t>{W(s.dt), count + 1}));
            EXPECT_EQ(Rets().back(), 0xde572u);
        } else {
            EXPECT_EQ(Count(0xde54c), 0u);
            EXPECT_EQ(Count(0xde5ea), 1u);
        }
    }
}

// The sub-steps that nothing blocks, against a model of the loop: the tick, the move in
// the plane, the probe by the first normal's displacement (the adopted normals do not
// change it), the count limit and the velocity over the whole step.
TEST_F(AlongTest, UnblockedSubStepsOnRandomStates) {
    auto g = Rng();
    const uint32_t of2148 = AllocData(64);
    // An object of class c2148 as the thing the probe lands on. Like the actor's present base in
    // the other half of the cases, it must not become the new base, which the last expectation of
    // the loop confirms.
    WriteWords(of2148 + 36, {c2148});
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        AlongState s;
        s.v = {Uniform(g, -200, 200), Uniform(g, -200, 200), Uniform(g, -20, 20)};
        s.a = {Uniform(g, -300, 300), Uniform(g, -300, 300), Uniform(g, -30, 30)};
        s.dt = Uniform(g, 0.005, 0.35);
        // A step exactly at the limit is done in one go. The next larger float is split: the first
        // tick is the time times 0.5012, about 0.0207, and the remainder follows in a second one.
        if (i < 2) s.dt = i == 0 ? kTickLimit : std::nextafter(kTickLimit, 1.0f);   // the tick limit and just above
        s.normal = Normalized({Uniform(g, -0.3, 0.3), Uniform(g, -0.3, 0.3), 1.0f});
        // -1 to 7, and a negative count that the signed limit lets run.
        const uint32_t count = i % 10 == 9 ? 0x80000005u : uint32_t(i % 9) - 1;
        const Vec probe_normal = Normalized({Uniform(g, -0.3, 0.3), Uniform(g, -0.3, 0.3), 1.0f});
        const float probe_time = Uniform(g, 0.1, 0.9);
        const uint32_t base_hit = i % 2 == 0 ? 0xBA5E0000 : of2148;   // the base or an actor2148
        checks[0xde3cd] = {{0.5f, {}, 0}};
        moves.clear();
        moves[0xdeb75] = {{probe_time, probe_normal, base_hit}};
        const AlongModel m = ModelSteps2To4(s);
        const Vec loc0 = Location();
        const double along = Dot(m.u, s.normal);
        const Vec dir = Normalized({R(m.u.x - along * s.normal.x), R(m.u.y - along * s.normal.y),
                                    R(m.u.z - along * s.normal.z)});
        // The length multiplies the normalised direction, so projecting into the surface does not
        // slow the actor down. The probe displacement is computed once here, from the first
        // normal, and reused in each sub-step of the model.
        const Vec mv = Scaled(dir, m.length), qh = ProbeDisplacement(s.normal);
        Vec loc = loc0;
        float rem = s.dt;
        int32_t n = int32_t(count) + 1;
        std::vector<Vec> deltas;
        // The loop ends when almost no time is left or the count has passed 7. For a step of 0.1
        // and a count of 0 the ticks are 0.04123 (0.0501 cut to the limit), 0.02946 and the last
        // 0.02931, so three sub-steps.
        while (rem > kEps && n <= 7) {
            ++n;
            float t = rem;
            if (rem > kTickLimit) {
                t = R(Fl(rem) * kFrac);
                if (kTickLimit <= t) t = kTickLimit;
            }
            // Each remainder is rounded to f32, and the next tick starts from the rounded value.
            // Keeping it in double would drift away from the routine after a few sub-steps.
            rem = R(Fl(rem) - t);
            const Vec d = Scaled(mv, t);
            deltas.push_back(d);
            loc = Plus(loc, d);
            // The probe also moves the actor, by the part of its displacement that the scripted
            // time reports. This shift is in the final location and so in the velocity computed
            // from it.
            const double part = Fl(probe_time) / kOne;
            loc = {R(loc.x + qh.x * part), R(loc.y + qh.y * part), R(loc.z + qh.z * part)};
        }
        SetVec(actor + 620, loc0);
        Run(s, count);
        const std::vector<Call> mv_calls = Of(kMove);
        ASSERT_EQ(mv_calls.size(), 2 * deltas.size());
        for (size_t k = 0; k < deltas.size(); ++k) {
            EXPECT_EQ(mv_calls[2 * k].ret, 0xde747u);
            EXPECT_EQ(mv_calls[2 * k].Arg3(1), deltas[k]);
            // The move along the surface is made with the rotation at +1040 that was turned to the
            // surface, whereas the probe below passes the actor's own words from +632.
            EXPECT_EQ((std::vector<uint32_t>(mv_calls[2 * k].args.begin() + 4, mv_calls[2 * k].args.begin() + 7)),
                      ReadWords(actor + 1040, 3));
            EXPECT_EQ(mv_calls[2 * k + 1].ret, 0xdeb75u);
            EXPECT_EQ(mv_calls[2 * k + 1].Arg3(1), qh);
            EXPECT_EQ((std::vector<uint32_t>(mv_calls[2 * k + 1].args.begin() + 4,
                                             mv_calls[2 * k + 1].args.begin() + 7)),
                      (std::vector<uint32_t>{0x1111, 0x2222, 0x3333}));
            EXPECT_EQ(mv_calls[2 * k + 1].args[8], 0u);
        }
        EXPECT_EQ(Location(), loc);
        EXPECT_EQ(VecAt(actor + 648), loc0);
        if (!deltas.empty()) EXPECT_EQ(Normal(), probe_normal);
        // The velocity is the whole displacement since the start, saved at +648, times kOne / dt.
        // This quotient is not rounded first, unlike the one in kDivide. With no sub-step the
        // displacement is zero and so is the velocity.
        const double k = kOne / Fl(s.dt);
        EXPECT_EQ(Velocity(), (Vec{R((Fl(loc.x) - loc0.x) * k), R((Fl(loc.y) - loc0.y) * k),
                                   R((Fl(loc.z) - loc0.z) * k)}));
        EXPECT_TRUE(Of(kSetBase).empty());
    }
}

// A probe's hit object becomes the base unless it is already the base or belongs to class c2148.
// The last part covers a hit without an object.
TEST_F(AlongTest, AProbeThatHitsAnotherObjectMakesItTheBase) {
    const uint32_t plain = AllocData(64), of2148 = AllocData(64);
    WriteWords(plain + 36, {unrelated});
    WriteWords(of2148 + 36, {c2148});
    struct Row {
        const char* name;
        uint32_t hit;
        bool registered;
        bool sets_base;
    };
    const Row rows[] = {
        {"the base", 0xBA5E0000, true, false},
        {"an actor2148", of2148, true, false},
        {"another actor", plain, true, true},
        {"another actor, the class not yet registered", plain, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AlongState s;
        s.v = {12.5f, -3.25f, 0.75f};
        s.a = {40.5f, 20.25f, -2.5f};
        s.dt = 0.03f;   // one sub-step
        // A zero here stands for a class that has not been registered yet. The routine must then
        // call the two registration functions and store the result before it can test the class.
        WriteWords(kGlobal2148, {row.registered ? c2148 : 0});
        checks[0xde3cd] = {{0.5f, {}, 0}};
        moves[0xdeb75] = {{0.5f, {0, 0, 1}, row.hit}};
        Run(s, 0);
        // The comparison with the present base comes first: if the object is the base, the class
        // test is not made at all.
        EXPECT_EQ(Count(0xdec9f), row.hit == 0xBA5E0000 ? 0u : 1u);
        EXPECT_EQ(Count(0xdec7e), row.registered ? 0u : 1u);
        if (!row.registered) {
            EXPECT_EQ(At(0xdec7e).args[0], 0x230498u);
            EXPECT_EQ(Count(0xdec8b), 1u);
            EXPECT_EQ(ReadGuestU32(kGlobal2148), c2148);
        }
        EXPECT_EQ(Of(kSetBase).size(), row.sets_base ? 1u : 0u);
        if (row.sets_base) EXPECT_EQ(At(0xdecb1).args, (std::vector<uint32_t>{row.hit, 1}));
    }
    // Geometry (no object) while the actor has a base: the class test runs on 0, which
    // holds no class, and the base is cleared.
    WriteWords(kGlobal2148, {c2148});
    AlongState s;
    s.v = {12.5f, -3.25f, 0.75f};
    s.a = {40.5f, 20.25f, -2.5f};
    s.dt = 0.03f;
    checks[0xde3cd] = {{0.5f, {}, 0}};
    moves[0xdeb75] = {{0.5f, {0, 0, 1}, 0}};
    Run(s, 0);
    EXPECT_EQ(At(0xdec9f).ecx, 0u);
    EXPECT_EQ(At(0xdec9f).args, (std::vector<uint32_t>{c2148}));
    EXPECT_EQ(At(0xdecb1).args, (std::vector<uint32_t>{0, 1}));
}

// Bit 0x100 of +1012, set by a move after the sub-steps began, keeps the velocity that
// the friction and the limits gave: at the end of the step, and in the release from a
// wall (whose z is restored all the same and whose rest is still handed on).
TEST_F(AlongTest, TheMoveFlagSetDuringTheSubStepsKeepsTheVelocity) {
    // The first pass raises the flag nowhere and serves as the comparison, the second raises it in
    // the move along the surface and the third in the probe towards it.
    for (uint32_t site : {0u, 0xde747u, 0xdeb75u}) {
        SCOPED_TRACE(site);
        AlongState s;
        s.v = {120.5f, 0.25f, 0.0f};
        s.a = {kEps, kEps, kEps};
        s.dt = 0.1f;
        s.normal = Normalized({0.5f, 0, 1});
        const AlongModel m = ModelSteps2To4(s);
        checks[0xde3cd] = {{0.5f, {}, 0}};
        moves.clear();
        moves[0xde747] = {{0.25f, Normalized({0.8f, 0, -0.6f}), 0}};   // a wall along the move
        moves[0xdeb75] = {{0.5f, {0, 0, 1}, 0xBA5E0000}};
        move_sets_0x100 = site;
        WriteGuestU8(actor + 452, 10);
        if (site == 0xdeb75) {   // no wall: one sub-step, then the end of the step
            moves.erase(0xde747);
            WriteGuestU8(actor + 452, 1);
        }
        const Vec loc0 = Location();
        // A count of 6 becomes 7 on entry, which allows exactly one sub-step. The count of 0 for
        // the other two sites does not matter for the loop, since the release from the wall ends
        // it in the first sub-step.
        Run(s, site == 0xdeb75 ? 6 : 0);
        if (site == 0xdeb75) {
            EXPECT_EQ(Count(0xdeb75), 1u);
            EXPECT_EQ(Velocity(), m.v);
            continue;
        }
        const float rem = R(Fl(0.1f) - kTickLimit);
        EXPECT_EQ(Count(0xdeace), site == 0 ? 1u : 0u);
        EXPECT_EQ(Count(0xdead5), site == 0 ? 1u : 0u);
        if (site == 0) {
            // After the release the x and y come from the distance covered over the time used, and
            // z is the one from before the moves. The time used is dt minus the remainder, here
            // one tick of 0.0412.
            const Vec q = Scaled(Minus(Location(), loc0), R(Fl(kOne) / R(Fl(s.dt) - rem)));
            EXPECT_EQ(Velocity(), (Vec{q.x, q.y, m.v.z}));
        } else {
            EXPECT_EQ(Velocity(), m.v);
        }
        // The count of 0 was raised once on entry and once in the sub-step, so 2 is handed on
        // together with the time left after one tick.
        EXPECT_EQ(At(0xde572).args, (std::vector<uint32_t>{W(rem), 2}));
    }
}

// The probe after the first move goes the whole way without a hit. The routine then searches all
// around: without a result it releases the actor, and with one it goes on along the new surface.
TEST_F(AlongTest, NothingWithinReachAfterASubStep) {
    for (bool found : {false, true}) {
        SCOPED_TRACE(found);
        AlongState s;
        s.v = {12.5f, -3.25f, 0.75f};
        s.a = {40.5f, 20.25f, -2.5f};
        s.dt = 0.1f;
        checks[0xde3cd] = {{0.5f, {}, 0}};
        moves[0xdeb75] = {{kOne, {}, 0}};
        probes.clear();
        const Vec n2{0.6f, 0, 0.8f};
        if (found) probes[0xddc1d] = {{kOne, n2, 0}};
        WriteGuestU8(actor + 452, 2);
        const Vec loc0 = Location();
        Run(s, 0);
        const float rem = R(Fl(0.1f) - kTickLimit);
        if (!found) {
            // The search sets the velocity from the displacement since +648 over dt - r.
            EXPECT_EQ(At(0xdddaf).start, Minus(Location(), loc0));
            EXPECT_EQ(At(0xdddaf).args[1], W(R(Fl(s.dt) - rem)));
            EXPECT_EQ(At(0xddded).args, (std::vector<uint32_t>{W(rem), 2}));
            EXPECT_EQ(Of(kMove).size(), 2u);
        } else {
            // Q and QH from the surface found.
            const std::vector<Call> mv = Of(kMove);
            // Two moves per sub-step, so index 3 is the probe of the second one. Its displacement
            // must come from the normal just found and no longer from the one at the start.
            ASSERT_GE(mv.size(), 4u);
            EXPECT_EQ(mv[3].Arg3(1), ProbeDisplacement(n2));
        }
    }
}

// A blocked sub-step: the hit reported or not, the surface adopted, the slide, and the
// release from a wall.
TEST_F(AlongTest, BlockedSubSteps) {
    // The expectation for one kind of obstacle. event holds the return address of the call that
    // reports the hit and doubles as the key to look it up; release_event stands for the call at
    // 0xdea62.
    struct Row {
        const char* name;
        Vec surface, hit_normal;
        uint8_t mode;
        uint32_t event;       // where the hit event is sent, 0 for none
        bool release_event;   // the release from a wall: its event
        bool adopts;
    };
    // The velocity points almost exactly along +x, so the first normal has a positive part along
    // the move and the second a negative one. Their sign decides whether an obstacle is reported.
    const Vec towards = Normalized({0.5f, 0, 1}), against = Normalized({-0.5f, 0, 1});
    // A surface tilted so that its normal along the move is `target` (by bisection on the
    // tilt), for the release test just either side of the wall alignment.
    const auto tilted_to = [&](double target) {
        // More tilt means more of the normal along the move, so the interval always has a low end
        // below the target and a high end at or above it. Sixty halvings bring it down to
        // neighbouring floats; the rows aim 5 percent to either side of the limit.
        double lo = 0, hi = 0.5;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            AlongState t;
            t.v = {120.5f, 0.25f, 0.0f};
            t.a = {kEps, kEps, kEps};
            t.dt = 0.1f;
            t.normal = Normalized({float(mid), 0, 1});
            (Dot(t.normal, ModelSteps2To4(t).u) < target ? lo : hi) = mid;
        }
        return Normalized({float(hi), 0, 1});
    };
    // The obstacle's z decides first. At or above kEps it counts as up-facing, and its normal is
    // adopted as the new surface. Below that, or when z is NaN, the old normal stays, and the hit
    // is either reported or treated as a wall to let go of.
    const Row rows[] = {
        {"down-facing along the move, just past the wall alignment", tilted_to(1.05 * kWallAlign),
         Normalized({0.8f, 0, -0.6f}), 1, 0, true, false},
        {"down-facing along the move, just short of the wall alignment", tilted_to(0.95 * kWallAlign),
         Normalized({0.8f, 0, -0.6f}), 1, 0, false, false},
        {"up-facing, against the move on a surface tilted away", against, Normalized({-0.8f, 0.1f, 0.6f}), 1, 0xde885, false, true},
        {"up-facing, against the move on a surface tilted towards", towards, Normalized({-0.8f, 0, 0.6f}), 1, 0, false, true},
        {"up-facing, the halfway normal along the move", towards, Normalized({0.99f, 0.07f, 0.14f}), 1, 0xde885, false, true},
        {"up-facing across the move", towards, Normalized({0.0f, -0.9f, 0.3f}), 1, 0, false, true},
        {"down-facing, against the move", towards, Normalized({-0.8f, 0, -0.6f}), 1, 0xdea30, false, false},
        {"down-facing along the move, mode 1", towards, Normalized({0.8f, 0, -0.6f}), 1, 0, true, false},
        {"down-facing along the move, a flat surface", {0, 0, 1}, Normalized({0.8f, 0, -0.6f}), 1, 0, false, false},
        {"a NaN z counts as below", towards, {0.8f, 0, kNaN}, 1, 0, true, false},
        {"down-facing along the move, mode 10", towards, Normalized({0.8f, 0, -0.6f}), 10, 0, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AlongState s;
        s.v = {120.5f, 0.25f, 0.0f};
        s.a = {kEps, kEps, kEps};
        s.dt = 0.1f;
        s.normal = row.surface;
        const AlongModel m = ModelSteps2To4(s);
        checks[0xde3cd] = {{0.5f, {}, 0}};
        moves.clear();
        moves[0xde747] = {{0.25f, row.hit_normal, 0x0B57AC1E}};
        // Mode 2 after the slide ends the routine right there, so the checks below see one
        // sub-step and nothing after it.
        mode_after_slide = 2;
        WriteGuestU8(actor + 452, row.mode);
        const Vec loc0 = Location();
        // The normal takes up +1376 to +1387. A copy of one word too many when the surface is
        // adopted would change this marker.
        WriteWords(actor + 1388, {0x1388D00Du});   // the word after the surface normal
        Run(s, 0);
        EXPECT_EQ(ReadGuestU32(actor + 1388), 0x1388D00Du);
        // The branch the formulas give agrees with the row's.
        const double d1 = Dot(row.hit_normal, m.u), nu = Dot(s.normal, m.u);
        if (row.hit_normal.z >= kEps) {
            const bool reported =
                (d1 < kEps && nu < kEps) || Dot(Normalized(Plus(row.hit_normal, s.normal)), m.u) > kLetGoAlign;
            EXPECT_EQ(reported, row.event != 0);
        } else {
            EXPECT_EQ(d1 < kEps, row.event == 0xdea30);
            // The negated comparison, rather than d1 >= kEps, keeps a NaN on the side of the
            // release: a NaN is not below kEps, so the wall test is still reached.
            EXPECT_EQ(!(d1 < kEps) && nu > kWallAlign, row.release_event);
        }
        EXPECT_EQ(Count(0xde885) + Count(0xdea30), row.event != 0 ? 1u : 0u);
        if (row.event != 0) {
            EXPECT_EQ(At(row.event).Arg3(0), row.hit_normal);
            EXPECT_EQ(At(row.event).args[3], 0x0B57AC1Eu);
        }
        EXPECT_EQ(Count(0xdea62), row.release_event ? 1u : 0u);
        const float rem = R(Fl(0.1f) - kTickLimit);
        // In mode 10 the release goes further than the event: mode 2 is set, the velocity is taken
        // from the distance covered and the rest is handed on. The slide is not reached. In mode 1
        // the same obstacle sends the event and slides as usual.
        if (row.mode == 10) {
            EXPECT_EQ(At(0xdea76).args, (std::vector<uint32_t>{2, 0}));
            EXPECT_EQ(At(0xdeace).ecx, actor + 620);
            EXPECT_EQ(At(0xdeace).args[1], actor + 648);
            EXPECT_EQ(At(0xdead5).start, Minus(Location(), loc0));
            EXPECT_EQ(At(0xdead5).args[1], W(R(Fl(s.dt) - rem)));
            const Vec q = Scaled(Minus(Location(), loc0), R(Fl(kOne) / R(Fl(s.dt) - rem)));
            EXPECT_EQ(Velocity(), (Vec{q.x, q.y, m.v.z}));
            EXPECT_EQ(At(0xde572).args, (std::vector<uint32_t>{W(rem), 2}));
            EXPECT_EQ(Count(0xde9d1), 0u);
            continue;
        }
        EXPECT_EQ(Count(0xdea76), 0u);
        EXPECT_EQ(Normal(), row.adopts ? row.hit_normal : s.normal);
        // The slide: the probe vector of the surface now held, the unit direction of the
        // sub-step's displacement and the part not made.
        const Call& slide = At(0xde9d1);
        // The slide gets the normal times kProbeFactor without the reach, so it is not the probe
        // displacement used for the line checks.
        EXPECT_EQ(slide.Arg3(0), Scaled(row.adopts ? row.hit_normal : s.normal, kProbeFactor));
        const Vec d = At(0xde747).Arg3(1);
        EXPECT_EQ(slide.Arg3(3), Normalized(d));
        // The part not made is the displacement times kOne - 0.25 = 0.75123, because the full way
        // is kOne and not 1.
        EXPECT_EQ(slide.Arg3(6), Scaled(d, Fl(kOne) - 0.25f));
        EXPECT_EQ(slide.args[9], At(0xde747).args[7]);
        EXPECT_EQ(slide.end, row.hit_normal);   // the record as the move left it
        // In mode 2 after the slide: the rest handed on, no velocity from the displacement.
        EXPECT_EQ(At(0xde572).args, (std::vector<uint32_t>{W(rem), 2}));
        EXPECT_EQ(Velocity(), m.v);
    }
}

// The threshold at 0x250348 is set to the remaining time itself and then to the next smaller
// float. An equal value must not hand anything on, which pins the comparison as strict.
TEST_F(AlongTest, AfterASlideInModeTwoTheRestIsHandedOnOnlyAboveTheThreshold) {
    const float rem = R(Fl(0.1f) - kTickLimit);
    for (float threshold : {rem, std::nextafter(rem, 0.0f)}) {
        SCOPED_TRACE(threshold);
        WriteFloat(0x250348, threshold);
        AlongState s;
        s.v = {120.5f, 0.25f, 0.0f};
        s.a = {kEps, kEps, kEps};
        s.normal = {0, 0, 1};
        s.dt = 0.1f;
        checks[0xde3cd] = {{0.5f, {}, 0}};
        moves[0xde747] = {{0.25f, Normalized({-0.8f, 0, 0.6f}), 0}};
        mode_after_slide = 2;
        Run(s, 0);
        EXPECT_EQ(Count(0xde572), threshold < rem ? 1u : 0u);
        EXPECT_EQ(Velocity(), ModelSteps2To4(s).v);
        EXPECT_EQ(Count(0xdeb75), 0u);
    }
    // The release from a wall hands the rest on by the same threshold, and returns either way.
    mode_after_slide = -1;
    for (float threshold : {rem, std::nextafter(rem, 0.0f)}) {
        SCOPED_TRACE(threshold);
        WriteFloat(0x250348, threshold);
        WriteGuestU8(actor + 452, 2);
        AlongState s;
        s.v = {120.5f, 0.25f, 0.0f};
        s.a = {kEps, kEps, kEps};
        s.normal = Normalized({0.5f, 0, 1});
        s.dt = 0.1f;
        checks[0xde3cd] = {{0.5f, {}, 0}};
        moves[0xde747] = {{0.25f, Normalized({0.8f, 0, -0.6f}), 0}};
        Run(s, 0);
        EXPECT_EQ(Count(0xdea62), 1u);
        EXPECT_EQ(Count(0xde572), threshold < rem ? 1u : 0u);
        EXPECT_EQ(Count(0xde9d1) + Count(0xdeb75), 0u);
    }
    // Puts the usual threshold back for the last part of this test, in which the mode after the
    // slide is 1 and the sub-step has to go on to its probe.
    WriteFloat(0x250348, kContinueMin);
    // In another mode the probe follows the slide.
    mode_after_slide = 1;
    WriteGuestU8(actor + 452, 1);
    AlongState s;
    s.v = {120.5f, 0.25f, 0.0f};
    s.normal = {0, 0, 1};
    s.dt = 0.1f;
    moves[0xdeb75] = {{0.5f, {0, 0, 1}, 0xBA5E0000}};
    Run(s, 6);
    EXPECT_EQ(Count(0xde572), 0u);
    EXPECT_EQ(Rets().back(), 0xdeb75u);
}

TEST_F(AlongTest, AtRestWithoutDriftTheMoveGetsADisplacementThatIsNotFinite) {
    AlongState s;
    s.v = {12.5f, -3.25f, 0.75f};
    s.a = {40.5f, 20.25f, -2.5f};
    const AlongModel m = ModelSteps2To4(s);
    // The drift cancels the velocity exactly, so w is zero. Its length is 0, kOne / 0 is infinite,
    // and zero times infinity is NaN in every component, which the projection and the move then
    // carry along.
    s.drift = {-m.v.x, -m.v.y, -m.v.z};
    checks[0xde3cd] = {{0.5f, {}, 0}};
    Run(s, 0);
    EXPECT_EQ(At(0xde24c).args[0], 0u);
    const Vec d = At(0xde747).Arg3(1);
    EXPECT_TRUE(std::isnan(d.x) && std::isnan(d.y) && std::isnan(d.z)) << d;
}

// The entries inside the friction: on a frame laid out as the routine's (its locals below
// ebp, the host guard's registration at esp), the one at 0xddec8 with esi = 684 taken
// for the actor and edi the velocity's address as it is; the one at 0xde0e4 with the
// velocity's new y and z on the x87 stack.
TEST_F(AlongTest, TheEntriesInsideTheFriction) {
    // kOld is the distance below ebp at which the old velocity lies in the frame. The frame must
    // be at least that large, and ebp has its meaning only after FramePointerEnter has run.
    constexpr uint32_t kLocals = 0xe0, kOld = 56;
    const uint32_t count = 7;
    AlongState s;
    s.v = {12.5f, -3.25f, 0.75f};
    s.a = {kEps, kEps, kEps};
    const uint32_t buffer = AllocData(16);
    {
        SCOPED_TRACE("0xddec8");
        // The entry uses the value 684 as the actor's address, so a complete actor is built there.
        // Set must follow, since Build leaves the velocity and acceleration unwritten.
        Build(684);
        Set(s);
        checks[0xde3cd] = {{0.5f, {}, 0}};
        calls.clear();
        const Vec other{-7.25f, 3.5f, 1.125f}, old{-1.0f, 0.5f, 0.25f};
        SetVec(buffer, other);
        PrepareCall({W(s.dt), count});
        const uint32_t top = ctx.esp;
        guest::FramePointerEnter(&ctx, kLocals);
        guest::HostGuardEnter(&ctx, 0x250374);
        SetVec(ctx.ebp - kOld, old);
        ctx.esi = 0x13579BDF;   // the decode loads 684 over it
        ctx.edi = buffer;
        LookupGuestFunction(0xddec8)(&ctx);
        // The routine removes the return address and its two arguments, 4 + 8 bytes. Together with
        // the sentinels below this shows that an entry in the middle still takes down the frame
        // and restores the saved registers.
        EXPECT_EQ(ctx.esp, top + 4 + 8);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        // The doubling on the vector edi names, compared with the frame's old velocity.
        Vec doubled;
        for (int i = 0; i < 3; ++i) doubled[i] = R(other[i] - ((Fl(other[i]) + other[i]) * s.dt) * s.friction);
        // The reversal test compares against the old velocity in the frame and not against the
        // vector in the buffer, which is why the two are given different values.
        EXPECT_EQ(VecAt(buffer), Dot(old, doubled) < kEps ? s.a : doubled);
        // The actor's own velocity goes on from the acceleration step.
        AlongState rest = s;
        const AlongModel m = ModelSteps2To4(rest);
        Vec v = s.v;
        // The friction went to the buffer, so the actor's own velocity gets just the acceleration
        // times the time. Its speed of about 13 is far below the limit, and no scaling follows.
        for (int i = 0; i < 3; ++i) v[i] = R(v[i] + s.a[i] * s.dt);
        (void)m;
        EXPECT_EQ(At(0xde24c).velocity, v);
        EXPECT_EQ(At(0xde3cd).args[3], 684u + 620);
    }
    {
        SCOPED_TRACE("0xde0e4");
        Build(AllocData(2400));
        Set(s);
        checks[0xde3cd] = {{0.5f, {}, 0}};
        calls.clear();
        PrepareCall({W(s.dt), count});
        const uint32_t top = ctx.esp;
        guest::FramePointerEnter(&ctx, kLocals);
        guest::HostGuardEnter(&ctx, 0x250374);
        ctx.esi = actor;
        ctx.edi = actor + 684;
        // The x87 registers form a stack, so z is pushed first and y ends up on top. The routine
        // stores both as f32, which is where the long decimals are rounded, and takes x from
        // memory.
        FpuPush(&ctx, -2.123456789012345);   // z
        FpuPush(&ctx, 4.987654321098765);    // y
        LookupGuestFunction(0xde0e4)(&ctx);
        EXPECT_EQ(ctx.esp, top + 4 + 8);
        Vec v{s.v.x, R(4.987654321098765), R(-2.123456789012345)};
        for (int i = 0; i < 3; ++i) v[i] = R(v[i] + s.a[i] * s.dt);
        EXPECT_EQ(At(0xde24c).velocity, v);
        EXPECT_EQ(Count(0xddfab), 0u);
    }
}

// ---------------------------------------------------------------------------
// Floor-hit response

TEST_F(SurfaceTest, FloorHitPushesOutOfTheSurroundingsOrTheZone) {
    // Two sources can push the actor away, tried in order: the drift of the surroundings and, if
    // that does not apply, the push of the zone. The flags in each row have either a single bit
    // set or all but one.
    struct Row {
        const char* name;
        uint32_t actor_flags, zone_flags, region_flags;
        Vec drift, push;
        int pushed;   // 1 the surroundings, 2 the zone, 0 neither
    };
    const Vec drift{1.23456788f, -2.34567881f, 3.45678902f}, push{-4.56789017f, 5.67890119f, -6.78901243f};
    const Row rows[] = {
        {"surroundings", 0xFFFEFFFF, 0x400, 0, drift, push, 1},
        {"bit 0x10000 skips it", 0x10000, 0xFFFFFFFF, 0x8, drift, push, 2},
        {"its flag clear", 0, 0xFFFFFBFF, 0x8, drift, push, 2},
        {"a zero drift", 0, 0x400, 0x8, {0, 0, 0}, push, 2},
        {"a drift of -0.0", 0, 0x400, 0x8, {-0.0f, -0.0f, -0.0f}, push, 2},
        {"a NaN drift", 0, 0x400, 0, {0, kNaN, 0}, push, 1},
        {"zone flag clear", 0, 0, 0xFFFFFFF7, drift, push, 0},
        {"zone push zero", 0, 0, 0x8, drift, {-0.0f, 0, -0.0f}, 0},
        {"zone push NaN", 0, 0, 0x8, drift, {0, 0, kNaN}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        WriteWords(actor + 392, {row.actor_flags});
        WriteWords(zone + 1200, {row.zone_flags});
        WriteWords(region + 1288, {row.region_flags});
        SetVec(zone + 1096, row.drift);
        SetVec(region + 1200, row.push);
        const Vec v0{7.5f, 8.5f, 9.5f};
        SetVec(actor + 684, v0);
        // In mode 3 the settling sends its event and changes neither the mode nor the velocity, so
        // a row without a push can expect the velocity to be untouched.
        WriteGuestU8(actor + 452, 3);
        EXPECT_EQ(CallThiscall(kFloorHit, actor, {W(0.1f), W(0.2f), W(0.9f), 0, W(0.5f), kCount}), 1u);
        if (row.pushed == 0) {
            EXPECT_EQ(Velocity(), v0);
            EXPECT_EQ(Of(kEvent638).size(), 1u);   // settled
            continue;
        }
        const Vec from = row.pushed == 1 ? row.drift : row.push;
        // The velocity is replaced and not added to: the old one is gone, and 80 is added to z.
        // The surroundings' drift of 3.456789 gives a z of 83.456789.
        EXPECT_EQ(Velocity(), Plus(from, {0, 0, 80.0f}));
        EXPECT_TRUE(Of(kIsA).empty());
        EXPECT_TRUE(Of(kEvent638).empty());
        const Call add = Of(kAdd).back();
        EXPECT_EQ(add.ecx, row.pushed == 1 ? zone + 1096 : region + 1200);
        EXPECT_EQ(add.args[0], actor + 684);
    }
}

class FloorHitTest : public SurfaceTest {
protected:
    void SetUp() override {
        SurfaceTest::SetUp();
        // Clears the flags that allow either push. Without this the routine would return from the
        // first part and never reach the class-specific responses tested below.
        WriteWords(actor + 392, {0});
        WriteWords(zone + 1200, {0});
        WriteWords(region + 1288, {0});
    }
    // One call; the routine writes nothing above its arguments.
    uint32_t Run(uint32_t hit_actor, float left, Vec n = {0.1234f, -0.2345f, 0.912345f}) {
        // Remembers the normal for the tests, which compare it with the arguments of the settling
        // event after the call.
        normal = n;
        // Fills 0x200 bytes above the arguments with words that depend on their address. A word
        // that was overwritten, or shifted, no longer matches its own address afterwards.
        for (uint32_t a = kStackTop; a < kStackTop + 0x200; a += 4) WriteGuestU32(a, 0xCA110000u | (a & 0xFFFF));
        const uint32_t result = CallThiscall(kFloorHit, actor, {W(n.x), W(n.y), W(n.z), hit_actor, W(left), kCount});
        for (uint32_t a = kStackTop; a < kStackTop + 0x200; a += 4)
            EXPECT_EQ(ReadGuestU32(a), 0xCA110000u | (a & 0xFFFF)) << std::hex << a;
        return result;
    }
    Vec normal{};
};

// The nudge needs three things in turn: a downward probe that hits nothing, a spot check that
// succeeds and a position that the check has really changed. A row that fails one of them settles
// the actor instead.
TEST_F(FloorHitTest, Actor2148NudgesWhenNothingIsBelowAndTheLevelMovesItAside) {
    WriteWords(actor + 36, {c2148});
    const Vec loc = Location(), v0{1.25f, -2.75f, 3.125f};
    const double r = 17.2345676f, h = 43.4567871f;
    struct Row {
        const char* name;
        uint32_t probe_time;   // the word the ground probe leaves
        uint32_t spot_result;
        Vec shift;
        bool nudged;
    };
    // The probe's time is compared with exactly 1.0 and not with kOne, so the row with 1.00123
    // counts as blocked although it is larger.
    const Row rows[] = {
        {"nudged", W(1.0f), 0x100, {0.5f, 0, 0}, true},
        {"probe blocked", W(0.999999940f), 0x100, {0.5f, 0, 0}, false},
        {"probe time the unit constant", W(kOne), 0x100, {0.5f, 0, 0}, false},
        {"spot check refuses", W(1.0f), 0, {0.5f, 0, 0}, false},
        {"spot unchanged", W(1.0f), 1, {0, 0, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        checks.clear();
        checks[0xda16e] = {{F(row.probe_time), {}, 0}};
        spot_result = row.spot_result;
        spot_shift = row.shift;
        draws = {0.312345678, 0.812345678};
        SetVec(actor + 684, v0);
        SetVec(actor + 620, loc);
        WriteGuestU8(actor + 452, 3);
        EXPECT_EQ(Run(0, 0.25f), 1u);
        // The ground probe: 0.9 of the extent, down by h x C + pad, flags 55.
        const Call& probe = At(0xda16e);
        EXPECT_EQ(probe.args[1], actor);
        EXPECT_EQ(probe.args[3], actor + 620);
        EXPECT_EQ(probe.args[4], 55u);
        EXPECT_EQ(probe.Arg3(5), Scaled(Vec{R(r), R(r), R(h)}, 0.9f));
        // The probe goes down by 43.4568 x 0.654322 + 5.6789, about 34.11. The whole depth is
        // rounded once, after the addition.
        EXPECT_EQ(probe.end, Minus(loc, {0, 0, R(h * kDepthScale + kPad)}));
        if (row.probe_time != W(1.0f)) {
            EXPECT_TRUE(Of(kSpot).empty());
        } else {
            const Call& spot = At(0xda1dc);
            EXPECT_EQ(spot.Arg3(0), Scaled(Vec{R(r), R(r), R(h)}, 1.1f));
        }
        if (row.nudged) {
            const Call& place = At(0xda218);
            EXPECT_EQ(place.args[0], actor);
            EXPECT_EQ(place.Arg3(1), Plus(loc, row.shift));
            // A draw from 0 to 1 becomes a change of about -12.35 to +12.35. The first draw,
            // 0.3123, gives 7.712 - 12.346 = -4.633 and turns 1.25 into -3.383; the second one
            // raises y from -2.75 to 4.962. z is not changed.
            EXPECT_EQ(Velocity(), (Vec{R(v0.x + (0.312345678 * kNudgeScale - kNudgeBias)),
                                       R(v0.y + (0.812345678 * kNudgeScale - kNudgeBias)), v0.z}));
            EXPECT_TRUE(Of(kEvent638).empty());
        } else {
            EXPECT_TRUE(Of(kPlace).empty());
            EXPECT_EQ(Of(kEvent638).size(), 1u);   // no hit actor: settled
        }
    }
}

// Class c2148 with a hit object looks for ground beneath it first. A result of 0 leaves the hit to
// the caller, with no event, mode change or new velocity; a result of 1 means that the actor has
// settled.
TEST_F(FloorHitTest, Actor2148GroundTestHandsTheHitBack) {
    WriteWords(actor + 36, {c2148});
    const uint32_t other = 0x0A0C7012;
    const double reach = 7.89012337f;
    struct Row {
        const char* name;
        float time, z;
        uint32_t result;
    };
    // Ground needs a time strictly below kOne and a z of at least kGroundMinZ, which is included.
    // A NaN in either one counts as no ground.
    const Row rows[] = {
        {"ground found", 0.5f, 0.75f, 1},
        {"z at the minimum", 0.5f, kGroundMinZ, 1},
        {"z below", 0.5f, std::nextafter(kGroundMinZ, 0.0f), 0},
        {"z NaN", 0.5f, kNaN, 0},
        {"time the unit constant", kOne, 0.75f, 0},
        {"time NaN", kNaN, 0.75f, 0},
        {"time just below", std::nextafter(kOne, 0.0f), 0.75f, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        checks.clear();
        checks[0xda16e] = {{0.5f, {}, 0}};   // the ground probe is blocked: no nudge
        checks[0xda2ea] = {{row.time, {0, 0, row.z}, 0}};
        const Vec v0{1.5f, 2.5f, 3.5f};
        SetVec(actor + 684, v0);
        WriteGuestU8(actor + 452, 2);
        EXPECT_EQ(Run(other, 0.25f), row.result);
        const Call& test = At(0xda2ea);
        EXPECT_EQ(test.args[4], 23u);
        EXPECT_EQ(test.Arg3(5), (Vec{17.2345676f, 17.2345676f, 43.4567871f}));
        // The depth is computed as one f32 before it is added: -40.1235 - 7.8901 = -48.0136.
        EXPECT_EQ(test.end, Plus(Location(), {0, 0, R(Fl(kGroundDepth) - reach)}));
        EXPECT_EQ(At(0xda27a).ecx, test.args[0]);   // record B, set up by the constructor alone
        if (row.result == 0) {
            EXPECT_TRUE(Of(kEvent638).empty());
            EXPECT_TRUE(Of(kSetMode).empty());
            EXPECT_EQ(Velocity(), v0);
        } else {
            EXPECT_EQ(At(0xda8c4).args, (std::vector<uint32_t>{W(normal.x), W(normal.y), W(normal.z), other}));
            EXPECT_EQ(At(0xda8f0).args, (std::vector<uint32_t>{1, other}));
        }
    }
}

// An actor with nothing beneath its centre is tested at four corners and slides off towards the
// supported side. The counter at +1092 limits this: from 5 on the checks are skipped, and each
// slide raises it by one.
TEST_F(FloorHitTest, Actor1116CornerSlide) {
    WriteWords(actor + 36, {c1116});
    const double r = 17.2345676f, h = 43.4567871f;
    struct Row {
        const char* name;
        int32_t counter;
        uint32_t below_actor;
        uint32_t results[4];
        float vz, radius;
        bool slides;
        int32_t counter_after;
    };
    // The four results are added as signed numbers, and the sum has to reach 2. Two diagonal
    // corners, (1, 0, 1, 0) or (0, 1, 0, 1), do not slide even so. The last row reaches 2 with -1
    // and 3.
    const Row rows[] = {
        {"two opposite corners", 0, 0, {1, 1, 0, 0}, -40.5f, float(r), true, 1},
        {"three corners", 3, 0, {1, 1, 1, 0}, -40.5f, float(r), true, 4},
        {"(1, 0, 1, 0)", 0, 0, {1, 0, 1, 0}, -40.5f, float(r), false, 0},
        {"(0, 1, 0, 1)", 0, 0, {0, 1, 0, 1}, -40.5f, float(r), false, 0},
        {"sum 1", 0, 0, {0, 0, 1, 0}, -40.5f, float(r), false, 0},
        {"sum 1 with both pairs set", 0, 0, {2, 0, 0, 0xFFFFFFFF}, -40.5f, float(r), false, 0},
        {"negative counter", -3, 0, {0, 1, 1, 0}, -40.5f, float(r), true, -2},
        {"counter 4", 4, 0, {1, 1, 1, 1}, 20.0f, float(r), true, 5},
        {"counter 5", 5, 0, {1, 1, 1, 1}, -40.5f, float(r), false, 0},
        {"something below", 0, 0x0B010C00, {1, 1, 1, 1}, -40.5f, float(r), false, 0},
        {"small maximum", 0, 0, {0, 1, 1, 0}, 9000.0f, 3.5f, true, 1},
        {"below the minimum", 0, 0, {0, 1, 1, 0}, 0.5f, float(r), true, 1},
        {"signed sum", 0, 0, {0xFFFFFFFF, 3, 0, 0}, 0.5f, float(r), true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        checks.clear();
        check_words.clear();
        WriteWords(actor + 1092, {uint32_t(row.counter)});
        WriteFloat(actor + 988, row.radius);
        checks[0xda432] = {{0.5f, {}, row.below_actor}};
        const uint32_t probes_first[4] = {0xda4a0, 0xda510, 0xda580, 0xda5f0};
        // The line check is the last of six calls made for a corner, 0x6a beyond the first. Its
        // returned word, not the record it fills in, is the corner's result.
        for (int i = 0; i < 4; ++i) check_words[probes_first[i] + 0x6a] = {row.results[i]};
        const Vec v0{1.5f, 2.5f, row.vz};
        SetVec(actor + 684, v0);
        WriteGuestU8(actor + 452, 2);
        EXPECT_EQ(Run(0x0DD, 0.25f), 1u);
        EXPECT_EQ(int32_t(ReadGuestU32(actor + 1092)), row.counter_after);
        if (row.counter >= 5) {
            EXPECT_EQ(Count(0xda432), 0u);
            EXPECT_EQ(Of(kEvent638).size(), 1u);
            continue;
        }
        const double rr = row.radius;
        const Call& down = At(0xda432);
        const Vec loc = Location();
        // The check starts 43.4568 x 0.345679 = 15.02 below the location and ends 43.4568 + the
        // radius + 5.6789 below it, which is 66.37 for the usual radius.
        EXPECT_EQ(down.start, Minus(loc, {0, 0, R(h * kStartScale)}));
        EXPECT_EQ(down.end, Minus(loc, {0, 0, R(h + rr + kPad)}));
        EXPECT_EQ(down.args[4], 55u);
        EXPECT_EQ(down.Arg3(5), (Vec{0, 0, 0}));
        if (row.below_actor != 0) {
            EXPECT_EQ(Count(probes_first[0] + 0x6a), 0u);
            continue;
        }
        // The corners go round in the order (+, +), (-, +), (-, -), (+, -). The positive and
        // negative factors are separate constants, so the offsets are not mirror images of each
        // other.
        const double fx[4] = {kFrac, kCornerB, kCornerB, kFrac}, fy[4] = {kFrac, kFrac, kCornerB, kCornerB};
        for (int i = 0; i < 4; ++i) {
            const Call& p = At(probes_first[i] + 0x6a);
            const Vec off{R(fx[i] * rr), R(fy[i] * rr), 0};
            EXPECT_EQ(p.start, Plus(loc, off));
            EXPECT_EQ(p.end, Plus(loc, {off.x, off.y, -8.0f}));
            EXPECT_EQ(p.args[4], 23u);
            EXPECT_EQ(p.Arg3(5), (Vec{R(R(rr) * 0.5f), R(R(rr) * 0.5f), R(R(R(h) * 0.5f) * 2.0)}));
            EXPECT_EQ(p.args[0], down.args[0]);   // record C reused
        }
        if (row.slides) {
            const int32_t r1 = int32_t(row.results[0]), r2 = int32_t(row.results[1]), r3 = int32_t(row.results[2]),
                          r4 = int32_t(row.results[3]);
            const double v = R(Fl(kProbeFactor) * row.vz), hi = R(rr + kNudgeBias);
            // For a falling speed of -40.5 the value is 95.0, and the upper bound is 17.2346 +
            // 12.3457 = 29.58, which is below the lower bound of 30. The value is not under 30, so
            // the upper bound applies. Upward or slow movement gives 30.
            const double clamped = v < 30.0 ? 30.0 : v < hi ? v : hi;
            const float speed = R(2.0 * clamped);
            // Corners on opposite sides cancel out. With (1, 1, 0, 0) the direction is (0, 2,
            // 0.5), towards the +y side where both lie, and a speed of 59.16 gives (0, 118.3,
            // 29.6). With all four set only the upward part is left.
            EXPECT_EQ(Velocity(), Scaled(Vec{float(r1 + r4 - r2 - r3), float(r1 + r2 - r3 - r4), 0.5f}, speed));
            EXPECT_TRUE(Of(kEvent638).empty());
        } else {
            EXPECT_EQ(Of(kEvent638).size(), 1u);
            EXPECT_EQ(At(0xda904).args, (std::vector<uint32_t>{0, 0x0DD}));
            EXPECT_EQ(Velocity(), (Vec{0, 0, 0}));
        }
    }
}

// A surface with z below kLetGoAlign throws a c1140 actor off, provided that bit 0x4 at +1124 is
// set. Otherwise it settles and the counter at +1092 goes back to 0.
TEST_F(FloorHitTest, Actor1140Bounce) {
    WriteWords(actor + 36, {c1140});
    struct Row {
        const char* name;
        float z;
        uint32_t flags;
        double draw;
        bool bounces;
        int32_t counter_after;
    };
    const Row rows[] = {
        {"draw raises the counter", 0.5f, 0x4, 0.25, true, 3},
        {"draw at the threshold", 0.5f, 0xFFFFFFFF, kDepthScale, true, 2},
        {"z at the bound", R(kLetGoAlign), 0x4, 0.25, float(R(kLetGoAlign)) < kLetGoAlign, 3},
        {"z above", 0.75f, 0x4, 0.25, false, 0},
        {"flag clear", 0.5f, 0xFFFFFFFB, 0.25, false, 0},
        {"z NaN", kNaN, 0x4, 0.25, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        checks.clear();
        checks[0xda432] = {{0.5f, {}, 0x0B0}};   // something below: straight to the bounce
        WriteWords(actor + 1092, {2});
        WriteWords(actor + 1124, {row.flags});
        // The draw decides about the counter and not about the bounce: below kDepthScale it goes
        // from 2 to 3, and at the threshold it stays at 2.
        draws = {row.draw};
        SetVec(actor + 684, {1, 2, 3});
        WriteGuestU8(actor + 452, 7);
        const Vec n{0.312345f, -0.412345f, row.z};
        EXPECT_EQ(Run(0, 0.25f, n), 1u);
        EXPECT_EQ(int32_t(ReadGuestU32(actor + 1092)), row.counter_after);
        if (row.bounces) {
            // The normal times 120 gives x = 37.48 and y = -49.48, and z is set to 70 whatever the
            // normal's z was.
            const Vec b = Scaled(n, 120.0f);
            EXPECT_EQ(Velocity(), (Vec{b.x, b.y, 70.0f}));
            EXPECT_TRUE(Of(kEvent638).empty());
        } else {
            EXPECT_TRUE(Of(kFrand).empty());
            EXPECT_EQ(Of(kEvent638).size(), 1u);
        }
    }
}

// Class c2148 in mode 2 or 15 is put into mode 1 and keeps its velocity. An actor of another class
// in mode 2 gets mode 0 and stops. Only c2148 in mode 1 goes on moving, and only with more than
// kContTime left.
TEST_F(FloorHitTest, SettlingByModeAndClass) {
    const uint32_t other = 0x0A0C7013;
    struct Row {
        const char* name;
        bool is2148;
        uint8_t mode;
        int mode_after;   // what the mode setter leaves (-1: the mode asked for)
        float left;
        bool sets_mode, continues;
    };
    const Row rows[] = {
        {"2148 in mode 15", true, 15, -1, 0.25f, true, true},
        {"2148 in mode 2, the setter leaves 4", true, 2, 4, 0.25f, true, false},
        {"2148 already in mode 1", true, 1, -1, 0.25f, false, true},
        {"2148 with time left at the minimum", true, 1, -1, kContTime, false, false},
        {"2148 just above", true, 1, -1, std::nextafter(kContTime, 1.0f), false, true},
        {"other class in mode 2", false, 2, -1, 0.25f, true, false},
        {"other class in mode 1", false, 1, -1, 0.25f, false, false},
        {"2148 in mode 3", true, 3, -1, 0.25f, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        checks.clear();
        // The first script blocks the nudge and the second provides ground, so that a c2148 actor
        // gets as far as the settling. The other class uses neither.
        checks[0xda16e] = {{0.5f, {}, 0}};
        checks[0xda2ea] = {{0.5f, {0, 0, 0.9f}, 0}};
        WriteWords(actor + 36, {row.is2148 ? c2148 : unrelated});
        mode_set = row.mode_after;
        WriteGuestU8(actor + 452, row.mode);
        const Vec v0{1.5f, 2.5f, 3.5f}, a0{3.25f, -4.5f, 12.0f};
        SetVec(actor + 684, v0);
        SetVec(actor + 708, a0);
        EXPECT_EQ(Run(other, row.left), 1u);
        EXPECT_EQ(At(0xda8c4).args, (std::vector<uint32_t>{W(normal.x), W(normal.y), W(normal.z), other}));
        EXPECT_EQ(Of(kSetMode).size(), row.sets_mode ? 1u : 0u);
        if (row.sets_mode) {
            EXPECT_EQ(Of(kSetMode)[0].ret, row.is2148 ? 0xda8f0u : 0xda904u);
            EXPECT_EQ(Of(kSetMode)[0].args, (std::vector<uint32_t>{row.is2148 ? 1u : 0u, other}));
        }
        EXPECT_EQ(Velocity(), (row.sets_mode && !row.is2148 ? Vec{0, 0, 0} : v0));
        // The mode is read after the call, so the row in which the setter leaves 4 counts as not
        // in mode 1. Its acceleration must then stay as it was and not be normalised.
        const bool in_mode1 = row.is2148 && Mode() == 1;
        EXPECT_EQ(VecAt(actor + 708), in_mode1 ? Normalized(a0) : a0);
        EXPECT_EQ(Of(kLargest).size(), row.continues ? 1u : 0u);
        if (row.continues) EXPECT_EQ(At(0xda97a).args, (std::vector<uint32_t>{W(row.left), kCount}));
    }
}

// The call sites in order along each way through the routine.
TEST_F(FloorHitTest, CallSitesInOrder) {
    using RetList = std::vector<uint32_t>;
    // The parts that several ways have in common are named once and joined below. classes stands
    // for the two class calls that follow when nothing pushed the actor away.
    const RetList classes{0xda0c1, 0xda0cd}, probe{0xda0e1, 0xda0f0, 0xda104, 0xda12c, 0xda13d, 0xda145, 0xda16e};
    auto join = [](std::initializer_list<RetList> parts) {
        RetList r;
        for (const RetList& p : parts) r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    RetList corners;
    // The four corners run the same six calls at equal distances from the first one, so
    // twenty-four addresses follow from four.
    for (uint32_t first : {0xda4a0u, 0xda510u, 0xda580u, 0xda5f0u})
        for (uint32_t off : {0u, 0x11u, 0x30u, 0x41u, 0x49u, 0x6au}) corners.push_back(first + off);
    const RetList down{0xda340, 0xda34c, 0xda37a, 0xda3a0, 0xda3b1, 0xda3de, 0xda3ef, 0xda402, 0xda40a, 0xda432};
    struct Row {
        const char* name;
        uint32_t cls, zone_flags, region_flags, below;
        uint32_t probe_time, spot, hit;
        uint8_t mode;
        RetList want;
    };
    const Row rows[] = {
        {"surroundings push", c2148, 0x400, 0, 0, 0, 0, 0, 2, {0xd9fa6, 0xd9fb4, 0xd9fd2, 0xd9fe3}},
        {"zone push after a zero drift", c2148, 0x400, 0x8, 0, 0, 0, 0, 2,
         {0xd9fa6, 0xd9fb4, 0xda05e, 0xda06c, 0xda08a, 0xda09b}},
        {"nudge", c2148, 0, 0, 0, W(1.0f), 1, 0, 2,
         join({classes, probe, {0xda1a0, 0xda1b4, 0xda1bc, 0xda1dc, 0xda1f0, 0xda1f8, 0xda218, 0xda220, 0xda23e}})},
        {"ground test and settling", c2148, 0, 0, 0, W(0.5f), 0, 0x0A0C, 2,
         join({classes, probe, {0xda27a, 0xda29c, 0xda2ad, 0xda2bc, 0xda2c4, 0xda2ea, 0xda8c4, 0xda8f0, 0xda94a, 0xda97a}})},
        {"corner slide", c1116, 0, 0, 0, 0, 0, 0, 2, join({classes, down, {0xda45a, 0xda46e}, corners, {0xda76a, 0xda79e, 0xda7b6}})},
        {"bounce", c1140, 0, 0, 0x0B0, 0, 0, 0, 2, join({classes, down, {0xda7e0, 0xda7ec, 0xda81a, 0xda85a}})},
        {"settling another actor", unrelated, 0, 0, 0, 0, 0, 0x0A0C, 2, join({classes, {0xda340, 0xda34c, 0xda8c4, 0xda904}})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        checks.clear();
        check_words.clear();
        WriteWords(actor + 36, {row.cls});
        WriteWords(zone + 1200, {row.zone_flags});
        WriteWords(region + 1288, {row.region_flags});
        // A drift is given just for the row that expects the push from the surroundings. In the
        // row after it the flag is set as well but the drift is zero, so the comparison fails and
        // the zone's push is tried.
        SetVec(zone + 1096, row.zone_flags == 0x400 && row.region_flags == 0 ? Vec{1, 2, 3} : Vec{0, 0, 0});
        SetVec(region + 1200, {4, 5, 6});
        WriteWords(actor + 1092, {0});
        WriteWords(actor + 1124, {4});
        checks[0xda16e] = {{F(row.probe_time), {}, 0}};
        checks[0xda2ea] = {{0.5f, {0, 0, 0.9f}, 0}};
        checks[0xda432] = {{0.5f, {}, row.below}};
        for (uint32_t first : {0xda4a0u, 0xda510u, 0xda580u, 0xda5f0u}) check_words[first + 0x6a] = {1};
        spot_result = row.spot;
        spot_shift = {0.5f, 0, 0};
        draws = {0.25, 0.5};
        WriteGuestU8(actor + 452, row.mode);
        Run(row.hit, 0.25f, {0.1f, 0.2f, 0.3f});
        EXPECT_EQ(Rets(), row.want);
    }
}

TEST_F(FloorHitTest, RunsUnderItsGuardAndItsFuncletsRethrow) {
    // Replaces the logging fake to look at the guard while the routine is in the middle of a call.
    // Since it does not go through This, it has to remove the return address and the 16 bytes of
    // arguments itself.
    Fake(kEvent638, [](GuestContext* c) {
        const Registration g = Guard(c);
        EXPECT_EQ(g.handler, 0x1a2730u);
        EXPECT_EQ(g.try_state, 0u);
        c->esp += 4 + 16;
    });
    Run(0, 0.25f);
    ExpectGuardFunclets({{0xdad61, 0xdad7e, 0x250258, -0xa0, -0xa4}});
}

TEST_F(SurfaceTest, UntranslatedEntries) {
    // One prepared call serves every entry, because EXPECT_DEATH runs its statement in a child
    // process and the context here stays as it is.
    PrepareCall({W(0.125f)});
    for (uint32_t entry : {0xda033u, 0xde000u, 0xdde02u, 0xdde16u, 0xded29u, 0xded46u})
        EXPECT_DEATH(LookupGuestFunction(entry)(&ctx), "has no translation");
    EXPECT_DEATH(LookupGuestFunction(0xdded2)(&ctx), "reached code at 000DDEDF");
}

}  // namespace TW_TEST_FILE_ID
