// The 2,556-byte actor's steering, move step, facing test and turned perception test over
// fakes of the engine routines they call: the square root and arc cosine from the host's
// library, the truncating conversion, float_min, a facing direction and a rotator computed
// from their inputs, the normalisation of the engine's steps, and recording class tests,
// events, log and perception test; the vector routines are the engine's own. The steering
// and the move step are compared bit for bit with their steps evaluated here (f32 stores
// of the named vectors and of the values kept across calls, double in between) on seeded
// random cases, with the edge rows of each on top.
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"
#include "support/runtime_ftol.h"

namespace TW_TEST_FILE_ID {

// Entry addresses of the routines under test. kStepCap lies inside the move step and serves twice:
// one test enters there directly, and another uses it as the upper bound for the return address of
// a call made by the step.
constexpr uint32_t kSteer = 0x135c00, kStep = 0x136190, kStepCap = 0x1366e6, kFacing = 0x136760,
                   kTurnedCheck = 0x1368e0;
// Addresses of the routines that SetUp replaces with fakes. A call to one of them lands in a
// recording lambda, so the tests can check arguments and order as well as results.
constexpr uint32_t kClassIsA = 0x11c60, kAcos = 0x13450, kSqrt = 0x134a0, kFtol = 0x18e9bc, kFromRotator = 0x1cce0,
                   kMin = 0x21ea0, kToRotator = 0x2e1b0, kNormalize = 0x2e7e0, kLog = 0x2f880, kGet2148 = 0x500b0,
                   kEvent = 0x69b80, kRegister1304 = 0x72900, kLink1304 = 0x74960, kPerception = 0xcc4b0;
// kG1304 is the guest global that keeps the 1304 class record once it is registered; zero there
// makes the next touch test register it. kLogDevice holds a pointer to the device, so the log's
// receiver is the word stored there and not this address.
constexpr uint32_t kG1304 = 0x447fbc, kLogDevice = 0x2c2efc, kLogText = 0x2592e0, kPackage = 0x230498;
constexpr uint32_t kStepName = 0x259328, kFacingName = 0x25934c, kTurnedName = 0x259380;

// Image constants: one distinctive value per address, full mantissas where they are
// multiplied or added; the f32 ones held as doubles, so that the steps evaluated here are
// done in double as the routines do them. The zero constant and the arrival margin are
// variables: a row that needs an exact compare with them sets them.
double C0 = double(0.0062831854f), K12 = double(3.3166247f);
// K1 takes the place a plain 1 would have in the scalings: a vector scaled by K1 / length comes
// out about 1.063 long. A routine that used 1 instead of reading the constant would therefore fail
// the bit compare.
constexpr double K1 = double(1.0630711f), K4 = double(24.359375f), K17 = double(12.671875f),
                 K20 = double(523.46875f), kAcceptMargin = double(37.139183f), kCorrection = double(0.31830988f),
                 kSlow = double(0.49217528f), kBack = double(-1.0186349f);
constexpr double kPi = 3.14159265358979323846;
// Constants the routines read as f64. K15 and kDefaultFactor are widened from f32 values on
// purpose: a row can then store float(K15) in an f32 field and hit the bound exactly, which a full
// double mantissa would not allow.
constexpr double K3 = 0.2718281828459045, K13 = 10430.378350470453, K14 = 16384.71875, K15 = double(0.12345679f),
                 K16 = 0.9036020036098448, K18 = 0.7071067811865476, K19 = 0.0416666666666667,
                 kDefaultFactor = double(1.4142135f), kNormalizeMin = 0.000244140625;

using Vec = std::array<float, 3>;
using Rot = std::array<int32_t, 3>;
// Results are compared as bit patterns because a float compare would take -0 for 0 and would
// reject a NaN that matches itself.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
std::array<uint32_t, 3> VecBits(const Vec& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }
// The subtraction is done in double and rounded once by the f32 store. The helpers below keep the
// same discipline, since an extra or a missing rounding shows up as a difference in the last bit.
Vec Sub(const Vec& a, const Vec& b) { return {float(double(a[0]) - b[0]), float(double(a[1]) - b[1]), float(double(a[2]) - b[2])}; }
Vec Scale(const Vec& v, double s) { return {float(v[0] * s), float(v[1] * s), float(v[2] * s)}; }
// The sum stays in double and is added from left to right; callers compare it or multiply it on
// without an f32 store.
double Dot(const Vec& a, const Vec& b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }
double Squared(const Vec& v) { return (double(v[0]) * v[0] + double(v[1]) * v[1]) + double(v[2]) * v[2]; }
// Two roundings happen here: the squared length is narrowed to f32 as the argument, and the root
// taken in double is narrowed again when it is stored.
float Root(double v) { return float(std::sqrt(double(float(v)))); }  // math_sqrt's f32 argument, stored
// The sign test is against C0 and not against zero, so a positive value below C0 is negated too:
// 0.005 becomes -0.005, while C0 itself stays positive. With a height H of 0 this decides the
// outcome: a difference of 0.005 is below H, one of exactly C0 is not.
double Abs(double v) { return v < C0 ? -v : v; }

// The fakes' functions. The facing of a rotator (pitch, yaw in 65,536 units a turn).
Vec FacingOf(const Rot& r) {
    // 32,768 units are half a turn, so 16,384 is a quarter turn. A rotator of zeros faces (1, 0,
    // 0), which the edge rows use to get exact dot products. The third component has no effect.
    const double p = r[0] * (kPi / 32768.0), y = r[1] * (kPi / 32768.0);
    return {float(std::cos(p) * std::cos(y)), float(std::cos(p) * std::sin(y)), float(std::sin(p))};
}
// The rotator of a direction: pitch and yaw truncated, the yaw with garbage above its
// low half that the facing test clears.
Rot RotatorOf(const Vec& d) {
    const double k = 32768.0 / kPi;
    // The cast truncates toward zero, and atan2 of two zeros is 0, so a zero direction gives a
    // pitch and a yaw of 0 and not an undefined conversion.
    const int32_t pitch = int32_t(std::atan2(double(d[2]), std::hypot(double(d[0]), double(d[1]))) * k);
    const int32_t yaw = int32_t(std::atan2(double(d[1]), double(d[0])) * k);
    // The addition is done unsigned because a yaw may be negative and the wrap must be well
    // defined. Only the low 16 bits carry the angle.
    return {pitch, int32_t(uint32_t(yaw) + 0x5A5A0000u), 0};
}
// The runtime's truncating conversion: the low word of the 64-bit result.
uint32_t Truncated(double v) { return uint32_t(RuntimeFtolResult(v)); }
Vec Normalized(const Vec& v) {
    const double sum = Squared(v);
    // The bound is open: (0.015625, 0, 0) has a squared length of exactly 0.000244140625 and is
    // scaled, while (0.015, 0, 0) with 0.000225 becomes the zero vector.
    if (sum < kNormalizeMin) return {0, 0, 0};
    return Scale(v, K1 / std::sqrt(double(float(sum))));
}

// Fixture shared by all the tests here. SetUp fills the image constants, installs the fakes and
// allocates the guest objects; the fakes append to the vectors at the end of the struct, and a
// test reads those after a call. The vectors grow across calls, so ClearRecords has to run before
// each call whose records are counted.
struct Actor2556MovementTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // C0 and K12 are file variables that edge rows change, so a value left by an earlier test
        // would leak into this one. The reset has to come before the table below copies them into
        // guest memory.
        C0 = double(0.0062831854f);
        K12 = double(3.3166247f);
        // These are read as f32. The narrowing loses nothing, because each value was widened from
        // an f32 literal, so the models and the routines work with the same number.
        for (auto [address, value] : std::initializer_list<std::pair<uint32_t, double>>{
                 {0x22a038, C0}, {0x22f1d4, K1}, {0x24ea70, K4}, {0x2592d8, K12}, {0x23e390, K17},
                 {0x24eaf0, K20}, {0x23e8a4, kAcceptMargin}, {0x247548, kCorrection}, {0x22f334, kSlow},
                 {0x23120c, kBack}})
            WriteFloat(address, float(value));
        for (auto [address, value] : std::initializer_list<std::pair<uint32_t, double>>{
                 {0x2311c8, K3}, {0x2592d0, K13}, {0x2592c8, K14}, {0x2311d0, K15}, {0x245018, K16},
                 {0x245730, K18}, {0x24ed38, K19}, {0x24ea78, kDefaultFactor}, {0x2311d8, kNormalizeMin}})
            WriteDouble(address, value);
        // Each text carries its own address in decimal, for example text2268156 at 0x229bfc, so
        // two mixed-up texts can be told apart.
        for (uint32_t t : {kLogText, 0x229bfcu, 0x229c20u, kPackage, kStepName, kFacingName, kTurnedName})
            WriteText(t, "text" + std::to_string(t));
        device = AllocData(16);
        WriteWords(kLogDevice, {device});
        record1304 = Record(0);
        record2148 = Record(0);
        // A chain of two records that contains neither the 1304 nor the 2148 record: class tests
        // walk it to its end and answer 0.
        other = Record(Record(0));
        // The global starts out filled, so the ordinary tests see no registration. The first-use
        // tests write 0 here themselves.
        WriteWords(kG1304, {record1304});

        // Replacements for the routines called by the code under test. Floating results go onto
        // the x87 stack, where the callers pick them up, so those fakes hand eax back unchanged.
        FakeMany({
            {kSqrt, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 sqrts.push_back(Float(a[0]));
                 guest::FpuPush(c, std::sqrt(double(Float(a[0]))));
                 return c->eax;
             })},
            {kAcos, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 acos_args.push_back(Float(a[0]));
                 // A NaN argument is passed on as a NaN, which the elevation test relies on for
                 // its zero distance.
                 guest::FpuPush(c, std::acos(double(Float(a[0]))));
                 return c->eax;
             })},
            {kFtol, [this](GuestContext* c) {
                 // The operand is on the x87 stack, so this fake takes no argument words. What it
                 // records is the double before the conversion, which lets a test see a NaN that
                 // the integer result would hide.
                 ftols.push_back(RuntimeFtol(c));
             }},
            {kMin, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 mins.push_back({Float(a[0]), Float(a[1])});
                 // float_min is called only on the braking path with a speed above C0. A test that
                 // wants the frame data must therefore set up a case that brakes.
                 NoteFrame(c);
                 // On equal values the first argument is returned, as std::min does in the models.
                 guest::FpuPush(c, Float(a[0]) <= Float(a[1]) ? Float(a[0]) : Float(a[1]));
                 return c->eax;
             })},
            {kFromRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const Rot r{int32_t(ReadGuestU32(c->ecx)), int32_t(ReadGuestU32(c->ecx + 4)),
                             int32_t(ReadGuestU32(c->ecx + 8))};
                 // The rotator is copied at the time of the call, so the record still shows the
                 // value passed in when the caller later reuses its buffer.
                 rotators.push_back(r);
                 WriteVec(a[0], FacingOf(r));
                 return a[0];
             })},
            {kToRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // Records the addresses and not the values: the second one tells whether the
                 // result was written straight into the actor's stored rotation.
                 to_rotator.push_back({c->ecx, a[0]});
                 const Rot r = RotatorOf(ReadVec(c->ecx));
                 WriteWords(a[0], {uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2])});
                 return a[0];
             })},
            {kNormalize, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 WriteVec(a[0], Normalized(ReadVec(c->ecx)));
                 return a[0];
             })},
            {kLog, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 logs.push_back({c->ecx, a[0]});
                 return 0u;
             })},
            {kClassIsA, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 is_a.push_back({c->ecx, a[0]});
                 // An object's class record is at +36 and a record's parent at +40, the layout
                 // Record writes. The walk ends at a zero word, so an object without a class
                 // answers 0.
                 for (uint32_t k = ReadGuestU32(c->ecx + 36); k != 0; k = ReadGuestU32(k + 40))
                     if (k == a[0]) return 0x7001u;  // a non-zero other than 1
                 return 0u;
             })},
            {kGet2148, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return record2148; })},
            {kRegister1304, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The word at esp on entry is the return address. The step's first-use test uses
                 // it to prove that the call came from inside the routine.
                 registrations.push_back({a[0], ReadGuestU32(c->esp)});
                 // The fake returns the record but does not store it in the global. Storing it is
                 // left to the caller, and that is what the tests check.
                 return record1304;
             })},
            {kLink1304, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 // Reads the global at the moment of the link call, so a caller that linked before
                 // storing the record would be seen by the wrong value here.
                 links.push_back(ReadGuestU32(kG1304));
                 return c->eax;
             })},
            {kEvent, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The number of square roots taken so far dates the event: 0 means it went out
                 // before any distance was computed.
                 events.push_back({c->ecx, a[0], uint32_t(sqrts.size())});
                 return 0u;
             })},
            {kPerception, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 // The rotation words are read during the call because the turned test restores
                 // them before it returns; afterwards the temporary yaw would be gone.
                 perceptions.push_back({c->ecx, a[0], a[1], ReadGuestU32(c->ecx + 632), ReadGuestU32(c->ecx + 636),
                                        ReadGuestU32(c->ecx + 640)});
                 frames_seen = OpenFrames(c);
                 return perception_answer;
             })},
        });
        actor = AllocData(2560);
        linked = AllocData(1400);
        point = AllocData(16);
    }
    uint32_t Record(uint32_t parent) {
        const uint32_t r = AllocData(64);
        WriteWords(r + 40, {parent});
        return r;
    }
    static Vec ReadVec(uint32_t a) { return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))}; }
    static void WriteVec(uint32_t a, const Vec& v) {
        // Written word by word as bits, so a negative zero or a NaN reaches guest memory
        // unchanged.
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
    }
    void SetByte(uint32_t a, uint8_t v) { WriteBytes(a, &v, 1); }
    // Words below the caller's stack that a frame's untouched slots keep.
    void GarbleStack() {
        // Each word is filled with 0xC0DE and the low half of its own address, so the expected
        // content of an untouched slot can be computed from its address. The top 16 bytes are
        // spared: the return address and up to three arguments lie there once a call is prepared.
        for (uint32_t a = kStackTop - 0x400; a < kStackTop - 0x10; a += 4) WriteGuestU32(a, 0xC0DE0000 | (a & 0xFFFF));
    }
    // A this-call entered by hand with the stack garbled after the call's own fill of the
    // fresh frames, so that a check of a frame's untouched slots knows what they held.
    uint32_t CallThiscallGarbled(uint32_t address, uint32_t self, std::initializer_list<uint32_t> args) {
        PrepareCall(args);
        ctx.ecx = self;
        GarbleStack();
        // Head of the exception registration chain before the call. The compare at the end shows
        // that the routine unlinked the frame it opened.
        const uint32_t head = ReadGuestU32(kpcr);
        LookupGuestFunction(address)(&ctx);
        // The routine has to pop its own arguments, which brings esp back to the top, and has to
        // restore the four registers that a callee must preserve.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        return ctx.eax;
    }
    // In a fake: the innermost registration, its handler and the try state of a guard frame.
    void NoteFrame(GuestContext* c) {
        // The first word at fs points at the innermost registration record. In a guard frame the
        // handler follows at +4 and the try state at +8, and the record sits 12 bytes below the
        // frame pointer.
        const uint32_t reg = ReadGuestU32(c->fs_base);
        frame_handler = ReadGuestU32(reg + 4);
        frame_state = ReadGuestU32(reg + 8);
        frame_ebp = reg + 12;
    }
    // Empties the fakes' records and the fixture's asserts. The frame fields and the perception
    // answer are left alone, so a test must not read them as proof that the latest call set them.
    void ClearRecords() {
        sqrts.clear();
        acos_args.clear();
        ftols.clear();
        mins.clear();
        rotators.clear();
        to_rotator.clear();
        logs.clear();
        is_a.clear();
        registrations.clear();
        links.clear();
        events.clear();
        perceptions.clear();
        asserts.clear();
    }

    uint32_t actor = 0, linked = 0, point = 0, device = 0, record1304 = 0, record2148 = 0, other = 0;
    uint32_t perception_answer = 0, frame_handler = 0, frame_state = 0, frame_ebp = 0;
    std::vector<float> sqrts, acos_args;
    std::vector<double> ftols;
    std::vector<std::pair<float, float>> mins;
    std::vector<Rot> rotators;
    std::vector<std::pair<uint32_t, uint32_t>> to_rotator, logs, is_a, registrations;
    std::vector<uint32_t> links, frames_seen;
    std::vector<std::array<uint32_t, 3>> events;  // receiver, parameter, square roots before it
    std::vector<std::array<uint32_t, 6>> perceptions;
};

// ---- a moving actor and its linked actor, shared by the steering and the move step ----

enum Linked { kNone, kOf1304, kOf2148, kOfOther };
// Inputs of one run. The defaults describe a plain move: D is (300, 60, 20), so the distance is
// about 306.6, and the speed is about 126.9. The braking distance 2.75 x 126.9 / 24 is about 14.5,
// so nothing brakes until a row changes it.
struct MoverCase {
    uint8_t mode = 4, flags2552 = 0;
    Vec l{100, 200, 30}, p{400, 260, 50}, v1{120, -40, 10};
    float r = 20.25f, h = 30.5f;
    Rot rot{1200, 9000, 77};
    uint32_t bits = 0;  // +1104
    float brake = 2.75f, timer = 1.5f, factor = 0.8125f, margin = 3.125f, gain = 97.140625f;
    int32_t state = 0;  // +1868
    // Chooses the class of the linked actor; kNone leaves the actor's pointer null, and the class
    // tests must not run then.
    Linked linked = kNone;
    Vec xl{0, 0, 0};
    float xr = 17.5f;
};
// What a run leaves behind. Vectors and the factor are kept as raw words for exact compares, and
// the counts show which calls were made on the way.
struct MoverOutcome {
    uint32_t result = 0;
    std::array<uint32_t, 3> v2{}, offset{};
    uint32_t factor = 0, bits = 0;
    int logs = 0, events = 0, sqrts = 0;
};
// Markers stored before a run. Each word is different, so a vector that was not written, or one
// copied from the wrong place, is recognised.
constexpr std::array<uint32_t, 3> kV2Before{0x70800000, 0x70800001, 0x70800002};
constexpr std::array<uint32_t, 3> kOffsetBefore{0x25360000, 0x25360001, 0x25360002};

// Turns a MoverCase into guest memory, reads the outcome back and compares it with a model. A run
// goes through Prepare, then the call, then Collect; the steering and step fixtures below add only
// the call and their own extra inputs.
struct Actor2556MoverTest : Actor2556MovementTest {
    void Prepare(const MoverCase& c) {
        SetByte(actor + 452, c.mode);
        SetByte(actor + 2552, c.flags2552);
        WriteVec(actor + 620, c.l);
        WriteWords(actor + 632, {uint32_t(c.rot[0]), uint32_t(c.rot[1]), uint32_t(c.rot[2])});
        WriteVec(actor + 684, c.v1);
        WriteWords(actor + 708, {kV2Before[0], kV2Before[1], kV2Before[2]});
        WriteWords(actor + 2536, {kOffsetBefore[0], kOffsetBefore[1], kOffsetBefore[2]});
        WriteFloat(actor + 988, c.r);
        WriteFloat(actor + 992, c.h);
        WriteWords(actor + 1104, {c.bits});
        WriteFloat(actor + 1132, c.brake);
        WriteFloat(actor + 1168, c.timer);
        WriteFloat(actor + 1204, c.factor);
        WriteFloat(actor + 1212, c.margin);
        WriteFloat(actor + 1228, c.gain);
        WriteWords(actor + 1868, {uint32_t(c.state)});
        // Indexed by the Linked enumerators, so the order must match theirs. The 1304 and 2148
        // entries are children of the wanted records, so a routine that compared only the direct
        // class, without walking to the parent, would fail.
        const uint32_t classes[] = {0, Record(record1304), Record(record2148), other};
        WriteWords(actor + 1172, {c.linked == kNone ? 0 : linked});
        WriteWords(linked + 36, {classes[c.linked]});
        WriteVec(linked + 620, c.xl);
        WriteFloat(linked + 988, c.xr);
        WriteVec(point, c.p);
        // Comes after the set-up, so that the records hold the calls of the coming run only.
        ClearRecords();
        GarbleStack();
    }
    MoverOutcome Collect(uint32_t result) {
        MoverOutcome o;
        o.result = result;
        for (uint32_t i = 0; i < 3; ++i) {
            o.v2[i] = ReadGuestU32(actor + 708 + 4 * i);
            o.offset[i] = ReadGuestU32(actor + 2536 + 4 * i);
        }
        o.factor = ReadGuestU32(actor + 1204);
        o.bits = ReadGuestU32(actor + 1104);
        o.logs = int(logs.size());
        o.events = int(events.size());
        o.sqrts = int(sqrts.size());
        // Every event has to go to the linked actor with the mover as its parameter. The third
        // word, the root count, is left to the tests that care about the order.
        for (const auto& e : events) EXPECT_EQ((std::array<uint32_t, 2>{e[0], e[1]}), (std::array<uint32_t, 2>{linked, actor}));
        return o;
    }
    // The index of the case is printed with a mismatch, so a failing random case can be found
    // again under the fixed seed.
    static void ExpectSame(const MoverOutcome& got, const MoverOutcome& want, int i) {
        EXPECT_EQ(got.result, want.result) << i;
        EXPECT_EQ(got.v2, want.v2) << i;
        EXPECT_EQ(got.offset, want.offset) << i;
        EXPECT_EQ(got.factor, want.factor) << i;
        EXPECT_EQ(got.bits, want.bits) << i;
        EXPECT_EQ(got.logs, want.logs) << i;
        EXPECT_EQ(got.events, want.events) << i;
        EXPECT_EQ(got.sqrts, want.sqrts) << i;
    }
    static bool Has1304(const MoverCase& c) { return c.linked == kOf1304; }
    static bool Has2148(const MoverCase& c) { return c.linked == kOf2148; }
    // Both bounds are open and only the mover's own radius and height count, not the radius of the
    // linked actor. An offset of (5, 5, 10) touches with the default sizes: 50 is below 410.06 and
    // 10 is below 30.5.
    static bool Touching(const MoverCase& c) {
        const double dz = Abs(double(c.l[2]) - c.xl[2]);
        const double dx = double(c.l[0]) - c.xl[0], dy = double(c.l[1]) - c.xl[1];
        return dz < c.h && double(c.r) * c.r > dx * dx + dy * dy;
    }
    // Random movers: every mode that matters, both kinds of linked actor, targets near and
    // far, speeds around the brake speed and zero.
    MoverCase RandomMover(std::mt19937& rng) {
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f), u01(0.0f, 1.0f);
        MoverCase c;
        // Repeating mode 4 gives it about half of the cases, since the steering leaves at once in
        // the other modes.
        c.mode = std::array<uint8_t, 6>{4, 4, 4, 3, 1, 0}[rng() % 6];
        c.flags2552 = uint8_t(rng());
        c.l = {unit(rng) * 2000, unit(rng) * 2000, unit(rng) * 300};
        // One target in five lies within 30 units on each horizontal axis, so that the early
        // arrival is reached often enough.
        const float reach = rng() % 5 == 0 ? 30.0f : 800.0f;
        c.p = {c.l[0] + unit(rng) * reach, c.l[1] + unit(rng) * reach, 0};
        const float up = unit(rng);  // before its scale: the operands of * have no order
        c.p[2] = c.l[2] + up * (rng() % 3 ? 80.0f : 20.0f);
        c.v1 = rng() % 6 == 0 ? Vec{0, 0, 0} : Vec{unit(rng) * 300, unit(rng) * 300, unit(rng) * 100};
        // Scales some velocities down to at most about 13 units, so speeds fall on both sides of
        // K17, which is 12.67.
        if (rng() % 6 == 0) c.v1 = Scale(c.v1, 0.03);
        c.r = 8.0f + u01(rng) * 30.0f;
        c.h = 10.0f + u01(rng) * 40.0f;
        c.rot = {int32_t(rng() % 65536) - 32768, int32_t(rng() % 65536) - 32768, int32_t(rng() % 100)};
        // Sixteen random bits: bits 0x2 and 0x8 appear in all combinations, and the others show
        // that the routines leave them as they were.
        c.bits = rng() & 0xFFFFu;
        c.brake = u01(rng) * 8.0f;
        // Runs from -1.5 to 1.5, so a little over half of the timers are below the steering's gate
        // K15.
        c.timer = unit(rng) * 1.5f;
        c.factor = 0.25f + u01(rng) * 4.0f;
        c.margin = u01(rng) * 20.0f;
        c.gain = 20.0f + u01(rng) * 300.0f;
        c.state = int32_t(rng() % 6) - 1;
        c.linked = Linked(rng() % 4);
        // Half of the linked actors are placed within 0.8 of the radius on each horizontal axis
        // and mostly touch; the rest spread over four radii and mostly do not.
        const float near = rng() % 2 ? c.r * 0.8f : c.r * 4.0f;
        c.xl = {c.l[0] + unit(rng) * near, c.l[1] + unit(rng) * near, c.l[2] + unit(rng) * c.h * 1.5f};
        c.xr = u01(rng) * 60.0f;
        return c;
    }
    // The outcome of a routine that does nothing. The models start from it and change only what
    // their path writes, so a stray write by the routine shows up as a difference.
    MoverOutcome Unchanged(const MoverCase& c) {
        MoverOutcome o;
        o.v2 = kV2Before;
        o.offset = kOffsetBefore;
        o.factor = Bits(c.factor);
        o.bits = c.bits;
        return o;
    }
};

// ---- steering ----

// The steering as its description gives it.
MoverOutcome SteerModel(const MoverCase& c, const MoverOutcome& before) {
    MoverOutcome o = before;
    const Vec d = Sub(c.p, c.l);
    // Only mode 4 steers. Any other mode logs, reports arrival and keeps V2 and its copy.
    if (c.mode != 4) {
        o.logs = 1;
        o.result = 1;
        return o;
    }
    // Decided before the arrival test, so the event also goes out when the mover has already
    // arrived.
    if (c.linked != kNone && Actor2556MoverTest::Has1304(c) && Actor2556MoverTest::Touching(c)) o.events = 1;
    // The height band is the larger of K4 and H: 30.5 for the default H, and 24.36 for an H of 10.
    const double r = c.r, h = c.h, band = K4 < h ? h : K4;
    // With R = 20.25 the left side is about 413.4, so a point 20 and 3 units away (409) is inside.
    // No root has been taken yet, and only V2 is cleared, while the copy keeps its previous value.
    if (K12 + r * r > double(d[0]) * d[0] + double(d[1]) * d[1] && Abs(d[2]) < band) {
        o.v2 = {0, 0, 0};
        o.result = 1;
        return o;
    }
    const float dist = Root(Squared(d));
    Vec want;
    // Bit 0x2 picks the way to the wanted direction: straight at the point when it is set,
    // otherwise the actor's own yaw with a pitch taken from the elevation of the point.
    if (c.bits & 2) {
        want = dist > C0 ? Scale(d, K1 / dist) : d;
    } else {
        const double a = std::acos(double(float(double(d[2]) / dist)));
        // K13 turns radians into rotation units. A point at equal height has acos 1.5708, hence
        // 16384.72 - 16384, which truncates to 0; one straight above has acos 0 and gives 16384, a
        // quarter turn. Yaw and the third component come from the actor, so the point steers only
        // the pitch here.
        want = FacingOf({int32_t(Truncated(K14 - a * K13)), c.rot[1], c.rot[2]});
    }
    const float s = Root(Squared(c.v1));
    o.sqrts = 2;
    // The compare is for equality with C0. When it holds, the heading is the wanted direction
    // itself, the difference below cancels, and the term comes to gain x want.
    const Vec head = s == C0 ? want : Scale(c.v1, K1 / s);
    Vec v2;
    // Twice the wanted direction less the present heading, computed in double with one f32 store
    // at the end. Splitting it into stored steps would change the last bits.
    for (int i = 0; i < 3; ++i) v2[i] = float(((double(want[i]) - head[i]) + want[i]) * c.gain);
    // The copy is taken here, ahead of the gate and the correction. Both of them change V2 only,
    // so the copy keeps the uncorrected steering.
    o.v2 = o.offset = VecBits(v2);
    if (c.timer < K15) {
        o.v2 = {0, 0, 0};
        o.result = 1;
        return o;
    }
    // For a 2148 actor the routine answers before the correction and the brake, so V2 and the
    // speed factor stay as they are.
    if (c.linked != kNone && Actor2556MoverTest::Has2148(c)) {
        // The reach is both radii plus the scaled margin. The defaults give 17.5 + 20.25 + 2.82,
        // about 40.6, which is short of the distance 306.6, so the answer is 0.
        o.result = (double(c.xr) + r) + c.margin * K16 > dist ? 1 : 0;
        return o;
    }
    if ((c.bits & 2) && s > K17) {
        // Grows as the heading turns away from the wanted direction. Opposite directions give
        // (1.063 + 1.130) x s x 0.707, about 1.55 s; when both agree, the difference in the next
        // line is zero and nothing is taken off.
        const double k = (K1 - Dot(head, want)) * s * K18;
        // The correction is rounded to f32 before it is subtracted, and the difference is rounded
        // again; the bit compare needs both roundings.
        for (int i = 0; i < 3; ++i) v2[i] = float(double(v2[i]) - float((double(head[i]) - want[i]) * k));
        o.v2 = VecBits(v2);
    }
    // The braking distance is +1132 x speed x K19. At equality the mover is still moving, and a
    // state above 2 rules out the brake at any distance.
    if (c.brake * double(s) * K19 <= dist || c.state > 2) {
        o.result = 0;
        return o;
    }
    float factor = c.factor;
    // Bit 0x8 records that the slowing has been applied. Without it the factor would shrink by K3
    // on every step of the braking.
    if (!(c.bits & 8)) {
        o.bits |= 8;
        factor = float(factor * K3);
    }
    // Caps the factor so that factor x speed does not exceed K20: at a speed of 400 the cap is
    // about 1.309. Speeds up to C0 skip it, which also avoids dividing by zero.
    if (s > C0) factor = std::min(factor, float(K20 / s));
    o.factor = Bits(factor);
    // Braking reports arrival only when the direction came from the elevation; a move straight at
    // the point reports 0 and goes on.
    o.result = (c.bits & 2) ? 0 : 1;
    return o;
}

struct Actor2556SteerTest : Actor2556MoverTest {
    MoverOutcome Run(const MoverCase& c) {
        Prepare(c);
        // Uses the garbled call because a test below reads slots of the frame that the routine
        // leaves untouched.
        return Collect(CallThiscallGarbled(kSteer, actor, {point}));
    }
};

TEST_F(Actor2556SteerTest, MatchesItsStepsOnRandomCases) {
    // The seed is fixed, so the generator yields the same sequence on every run.
    std::mt19937 rng(2556106);
    std::array<int, 4> kinds{};  // arrived early, gated, contact, braking or moving
    for (int i = 0; i < 4000; ++i) {
        const MoverCase c = RandomMover(rng);
        const MoverOutcome want = SteerModel(c, Unchanged(c));
        ExpectSame(Run(c), want, i);
        if (HasFailure()) return;
        // The first kind also takes in the cases that left for their mode, as these take no root
        // either. The third counts the 2148 cases past the gate, whether they were within reach or
        // not.
        kinds[want.sqrts == 0 ? 0 : want.v2 == std::array<uint32_t, 3>{0, 0, 0} ? 1 : Has2148(c) ? 2 : 3]++;
    }
    // Guards the generator: if its ranges were changed so that one of these paths became rare, the
    // test would fail instead of passing without covering it.
    for (int k : kinds) EXPECT_GT(k, 100);
}

// The description's edge rows, each against the model and the fact it names.
TEST_F(Actor2556SteerTest, EdgeRows) {
    MoverCase base;
    base.bits = 2;
    // A row edits the case, and where needed the constants, through set; its check runs after the
    // call and may read the fakes' records of that call.
    struct Row {
        const char* name;
        std::function<void(MoverCase&)> set;
        std::function<void(const MoverOutcome&)> check;
    };
    const Row rows[] = {
        {"another mode logs once and reports arrival",
         [](MoverCase& c) { c.mode = 3; },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_EQ(o.v2, kV2Before);
             EXPECT_EQ(logs, (std::vector<std::pair<uint32_t, uint32_t>>{{device, kLogText}}));
         }},
        {"both bands met: zero before any square root",
         [](MoverCase& c) { c.p = {c.l[0] + 20.0f, c.l[1] + 3.0f, c.l[2] - 24.0f}; },
         [](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_EQ(o.v2, (std::array<uint32_t, 3>{0, 0, 0}));
             EXPECT_EQ(o.sqrts, 0);
         }},
        {"horizontally close, outside the band: the full distance",
         [](MoverCase& c) { c.p = {c.l[0] + 20.0f, c.l[1] + 3.0f, c.l[2] - 31.0f}; },
         [this](const MoverOutcome& o) {
             ASSERT_EQ(o.sqrts, 2);
             // A height difference of 31 is outside the band of 30.5, so the root's argument is
             // the full sum 400 + 9 + 961 = 1370 and not the horizontal part alone.
             EXPECT_EQ(sqrts[0], float(20.0 * 20.0 + 3.0 * 3.0 + 31.0 * 31.0));
         }},
        {"a speed equal to the zero constant: the term is +1228 x d",
         [this](MoverCase& c) {
             C0 = 0.375;  // the speed of V1 exactly
             WriteFloat(0x22a038, float(C0));
             c.v1 = {0.375f, 0, 0};
             // Closes the gate, so V2 is cleared while the copy still shows the steering term
             // under test.
             c.timer = 0;
         },
         [](const MoverOutcome& o) {
             const Vec d = Sub(Vec{400, 260, 50}, Vec{100, 200, 30});
             EXPECT_EQ(o.offset, VecBits(Scale(Scale(d, K1 / Root(Squared(d))), 97.140625)));
             EXPECT_EQ(o.v2, (std::array<uint32_t, 3>{0, 0, 0}));
         }},
        {"below the gate: V2 zero, the copy kept",
         [](MoverCase& c) { c.timer = float(K15) * 0.99f; },
         [](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_EQ(o.v2, (std::array<uint32_t, 3>{0, 0, 0}));
             EXPECT_NE(o.offset, kOffsetBefore);
         }},
        {"a touching 1304 actor hears the event before an arrival",
         [](MoverCase& c) {
             c.linked = kOf1304;
             c.xl = {c.l[0] + 5, c.l[1] - 5, c.l[2] + 10};
             c.p = {c.l[0] + 1, c.l[1], c.l[2]};
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             ASSERT_EQ(events.size(), 1u);
             EXPECT_EQ(events[0][2], 0u);
         }},
        {"bit 0x8 set: +1204 only capped",
         [](MoverCase& c) {
             c.bits = 8;
             c.v1 = {400, 0, 0};
             // 50 x 400 / 24 is about 833, more than the distance of about 307, so the mover
             // brakes.
             c.brake = 50;
             c.factor = 3.0f;
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.bits, 8u);
             ASSERT_EQ(mins.size(), 1u);
             // The first argument is the unslowed 3.0, which shows that the multiplication by K3
             // was left out.
             EXPECT_EQ(mins[0].first, 3.0f);
             EXPECT_EQ(o.factor, Bits(float(K20 / 400.0)));
         }},
        {"an Actor2148 within reach: 1, no brake",
         [](MoverCase& c) {
             c.linked = kOf2148;
             c.xr = 400.0f;
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_TRUE(mins.empty());
             EXPECT_EQ(o.bits, 2u);
         }},
        {"an Actor2148 out of reach: 0",
         [](MoverCase& c) { c.linked = kOf2148; },
         [](const MoverOutcome& o) { EXPECT_EQ(o.result, 0u); }},
        {"an Actor2148 reached by its margin term",
         [](MoverCase& c) {
             c.linked = kOf2148;
             c.margin = 20.0f;
             const double dist = Root(Squared(Sub(c.p, c.l)));
             // Chosen so that the reach exceeds the distance by 1. The margin term is about 18.1,
             // so a routine that left it out would fall some 17 units short and answer 0.
             c.xr = float(dist - c.r - 20.0 * K16 + 1.0);
         },
         [](const MoverOutcome& o) { EXPECT_EQ(o.result, 1u); }},
        {"exactly at the gate: steering applies",
         [](MoverCase& c) { c.timer = float(K15); },
         [](const MoverOutcome& o) { EXPECT_NE(o.v2, (std::array<uint32_t, 3>{0, 0, 0})); }},
        {"the horizontal band is open at its bound",
         [this](MoverCase& c) {
             // 16 + 3 x 3 equals 3 x 3 + 4 x 4, so both sides are exactly 25. Two roots in the
             // check mean that the arrival was not taken.
             K12 = 16.0;
             WriteFloat(0x2592d8, float(K12));
             c.r = 3.0f;
             c.p = {c.l[0] + 3.0f, c.l[1] + 4.0f, c.l[2]};
         },
         [this](const MoverOutcome&) { EXPECT_EQ(sqrts.size(), 2u); }},
        {"a distance equal to the zero constant keeps D",
         [this](MoverCase& c) {
             C0 = 0.375;
             // Makes the left side of the horizontal test negative, which rules out the early
             // arrival and lets a point this near reach the division.
             K12 = -1.0e9;
             WriteFloat(0x22a038, float(C0));
             WriteFloat(0x2592d8, float(K12));
             c.p = {c.l[0] + 0.375f, c.l[1], c.l[2]};
         },
         [](const MoverOutcome&) {}},
        {"a speed equal to the brake speed: no brake",
         [](MoverCase& c) { c.v1 = {float(K17), 0, 0}; },
         [](const MoverOutcome& o) { EXPECT_EQ(o.v2, o.offset); }},
        {"a speed equal to the zero constant: no cap",
         [this](MoverCase& c) {
             C0 = 0.375;
             WriteFloat(0x22a038, float(C0));
             c.v1 = {0.375f, 0, 0};
             // 100,000 x 0.375 / 24 is about 1562, so even this slow mover brakes and comes to the
             // cap.
             c.brake = 1.0e5f;
         },
         [this](const MoverOutcome& o) {
             EXPECT_TRUE(mins.empty());
             EXPECT_EQ(o.bits, 2u | 8u);
         }},
        {"a height difference of exactly H is outside the band",
         [](MoverCase& c) { c.p = {c.l[0] + 1.0f, c.l[1], c.l[2] + c.h}; },
         [this](const MoverOutcome& o) {
             EXPECT_NE(o.v2, (std::array<uint32_t, 3>{0, 0, 0}));
             EXPECT_EQ(sqrts.size(), 2u);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows change these two, in the variables and in guest memory. Both copies are reset
        // together, because the model reads the first and the routine the second.
        C0 = double(0.0062831854f);
        K12 = double(3.3166247f);
        WriteFloat(0x22a038, float(C0));
        WriteFloat(0x2592d8, float(K12));
        MoverCase c = base;
        row.set(c);
        const MoverOutcome got = Run(c);
        ExpectSame(got, SteerModel(c, Unchanged(c)), 0);
        row.check(got);
    }
}

// The direction by the elevation (bit 0x2 clear): acos of dz / dist as its f32 argument,
// the truncated rotation component in a copy of the rotation; a zero distance's NaN goes
// through the conversion. The routine's guard frame is the image's (handler 0x1a4be0, try
// state 0), and its funclets' catch and copy slots keep what the stack held.
TEST_F(Actor2556SteerTest, ElevationDirectionAndFrame) {
    MoverCase c;
    c.bits = 0;
    c.v1 = {300, 0, 0};
    // 100 x 300 / 24 is 1250, beyond the distance, so the run reaches float_min, whose fake notes
    // the guard frame checked below.
    c.brake = 100;
    Run(c);
    const Vec d = Sub(c.p, c.l);
    ASSERT_EQ(acos_args.size(), 1u);
    EXPECT_EQ(acos_args[0], float(double(d[2]) / Root(Squared(d))));
    ASSERT_EQ(rotators.size(), 1u);
    EXPECT_EQ(rotators[0], (Rot{int32_t(Truncated(K14 - std::acos(double(acos_args[0])) * K13)), 9000, 77}));
    // The pitch was put into a copy of the rotation; the actor's own rotation must come out
    // unchanged.
    EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{1200, 9000, 77}));
    ASSERT_EQ(mins.size(), 1u);
    EXPECT_EQ(frame_handler, 0x1a4be0u);
    EXPECT_EQ(frame_state, 0u);
    EXPECT_EQ(ReadWords(frame_ebp - 0x2c, 2), (std::vector<uint32_t>{0xC0DE0000 | ((frame_ebp - 0x2c) & 0xFFFF),
                                                                     0xC0DE0000 | ((frame_ebp - 0x28) & 0xFFFF)}));
    // A target straight above within no band: dz / 0 gives no NaN but a zero distance
    // with a zero dz does; its conversion gives the runtime's answer.
    WriteFloat(0x2592d8, -1.0e9f);
    // With the early arrival disabled, a distance of zero gives 0 / 0, which travels through the
    // arc cosine into the conversion.
    c.p = c.l;
    Run(c);
    ASSERT_EQ(ftols.size(), 1u);
    EXPECT_TRUE(std::isnan(ftols[0]));
    ASSERT_EQ(rotators.size(), 1u);
    EXPECT_EQ(rotators[0][0], 0);
}

// The linked 1304 class is registered and linked on first use (package 0x230498) and
// kept in its global; the touch box is open at both bounds.
TEST_F(Actor2556SteerTest, TouchTestRegistersTheClassAndKeepsItsBounds) {
    MoverCase c;
    c.linked = kOf1304;
    c.xl = {c.l[0] + 20.25f, c.l[1], c.l[2]};  // exactly R away
    // Empties the global so that this run has to register the class. The later runs find it
    // filled, because Prepare does not touch it.
    WriteWords(kG1304, {0});
    Run(c);
    EXPECT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].first, kPackage);
    EXPECT_EQ(links, (std::vector<uint32_t>{record1304}));
    EXPECT_EQ(ReadGuestU32(kG1304), record1304);
    EXPECT_TRUE(events.empty());
    c.xl = {c.l[0] + 20.0f, c.l[1], c.l[2] + 30.5f};  // exactly H above
    Run(c);
    EXPECT_TRUE(registrations.empty());
    EXPECT_TRUE(events.empty());
    // Inside on both counts, 20 against 20.25 and 30 against 30.5, so the event goes out here and
    // shows that the earlier silence came from the bounds.
    c.xl = {c.l[0] + 20.0f, c.l[1], c.l[2] - 30.0f};
    Run(c);
    EXPECT_EQ(events.size(), 1u);
    // The same position with an unrelated class: touching alone is not enough for the event.
    c.linked = kOfOther;
    Run(c);
    EXPECT_TRUE(events.empty());
}

// The brake bounds, with K19 = 1/16 here: +1132 x s x K19 equal to dist reports 0, one
// ulp more goes on to the cap; the state value 2 goes on, 3 reports 0.
TEST_F(Actor2556SteerTest, BrakeBounds) {
    // One sixteenth is exact in binary, so 16 x 300 / 16 is exactly 300 and the equality case has
    // no rounding in it.
    WriteDouble(0x24ed38, 0.0625);
    MoverCase c;
    c.bits = 0;
    c.v1 = {300, 0, 0};
    c.p = {c.l[0] + 300, c.l[1], c.l[2]};  // dist 300, s 300
    for (auto [brake, want] : {std::pair{16.0f, 0u}, std::pair{std::nextafter(16.0f, 17.0f), 1u},
                               std::pair{std::nextafter(16.0f, 15.0f), 0u}}) {
        c.brake = brake;
        EXPECT_EQ(Run(c).result, want) << brake;
        // The cap is called exactly when the brake is applied, so the number of calls equals the
        // expected answer.
        EXPECT_EQ(mins.size(), want);
    }
    c.brake = 100;
    // The state is compared as a signed number: -7 counts as below the limit and brakes.
    for (auto [state, want] : {std::pair{2, 1u}, std::pair{3, 0u}, std::pair{-7, 1u}}) {
        c.state = state;
        EXPECT_EQ(Run(c).result, want) << state;
    }
}

// ---- the move step ----

struct StepCase : MoverCase {
    // accept is a radius in units, with 0 asking for one derived from the actor's own radius.
    // facing_flag counts only when it is exactly 1.
    uint32_t accept = 0, facing_flag = 0;
    // Mode 2: the zone's gravity term against its class default's, the defaults' check.
    float gravity = 3.0f, default_gravity = 2.0f;
    bool check_fails = false;
};

MoverOutcome StepModel(const StepCase& c, const MoverOutcome& before) {
    MoverOutcome o = before;
    // Bit 0 of +2552 forces a facing move whatever the caller passed.
    const uint32_t f = (c.flags2552 & 1) ? 1 : c.facing_flag;
    Vec d = Sub(c.p, c.l);
    if (c.mode == 2) {
        // Strictly greater: 3.0 against 2 x 1.414 = 2.83 passes. When it does not, nothing is
        // written and the answer is 0.
        if (!(c.gravity > c.default_gravity * kDefaultFactor)) return o;
        d[2] = 0;
        o.v2 = VecBits(Scale(Normalized(d), c.gain));
        // Reports 1 only for a mover whose vertical speed is below C0 and whose point is more than
        // K17 above it. This mode takes no root through math_sqrt, so the count stays 0.
        o.result = c.v1[2] < C0 && c.p[2] > double(c.l[2]) + K17 ? 1 : 0;
        return o;
    }
    // Dropping the height here affects everything after it: the distance, the arrival test and the
    // direction.
    if (c.mode == 1) d[2] = 0;
    if (c.linked != kNone && Actor2556MoverTest::Has1304(c) && Actor2556MoverTest::Touching(c)) o.events = 1;
    const float dist = Root(Squared(d));
    // The root is taken before the arrival test, so an arrival counts one here where the
    // steering's early arrival counts none.
    o.sqrts = 1;
    // A facing move goes where the actor looks and not straight at the point. Modes 3 and 4 do so
    // when bit 0x2 is clear, the other modes only on request.
    const bool m = f == 1 || (!(c.bits & 2) && (c.mode == 3 || c.mode == 4));
    // The square wraps in 32 bits: 50,000 squared, read as signed, is -1,794,967,296 and no
    // distance is below it. For accept 0 and R = 20.25 the sum 410.06 + 37.14 truncates to 447.
    const uint32_t a = c.accept != 0 ? c.accept * c.accept : Truncated(double(c.r) * c.r + kAcceptMargin);
    if (double(int32_t(a)) > double(d[0]) * d[0] + double(d[1]) * d[1] && Abs(d[2]) < c.h) {
        o.v2 = {0, 0, 0};
        o.result = 1;
        return o;
    }
    Vec u;
    if (m) {
        u = FacingOf(c.rot);
        // Only bit 0 of +2552 permits backing: with the point behind, the actor moves opposite to
        // its facing. The sign flip also yields negative zeros, which the bit compare sees.
        if ((c.flags2552 & 1) && Dot(u, d) < C0) u = {-u[0], -u[1], -u[2]};
    } else {
        u = dist <= C0 ? d : Scale(d, K1 / dist);
    }
    Vec v2 = Scale(u, c.gain);
    o.v2 = VecBits(v2);
    // Tested after V2 has been written, so it overrides a full move. The bound here is C0, not the
    // K15 of the steering.
    if (c.timer < C0) {
        o.v2 = {0, 0, 0};
        o.result = 1;
        return o;
    }
    const float speed = Root(Squared(c.v1));
    o.sqrts = 2;
    if (!m && speed > K17) {
        // The difference is stored as an f32 vector before it is scaled, unlike in the steering,
        // where it stays in double. Sharing one helper for both would break one of the two bit
        // compares.
        const Vec an = Scale(c.v1, K1 / speed), e = Sub(an, u);
        const double s = (K1 - Dot(an, u)) * speed * kCorrection;
        const Vec corr = Scale(e, s);
        v2 = Sub(v2, corr);
        o.v2 = VecBits(v2);
    }
    // Strict, so a braking distance equal to the distance moves on, as in the steering.
    if (c.brake * double(speed) * K19 > dist && (c.state == 2 || c.state <= 1)) {
        float factor = c.factor;
        if (!(c.bits & 8)) {
            o.bits |= 8;
            factor = float(factor * kSlow);
        }
        if (speed > C0) factor = std::min(factor, float(K20 / speed));
        o.factor = Bits(factor);
        // A facing move ends at braking with 1; a move straight at the point is slowed and goes on
        // with 0.
        o.result = m ? 1 : 0;
    }
    return o;
}

struct Actor2556StepTest : Actor2556MoverTest {
    void SetUp() override {
        Actor2556MoverTest::SetUp();
        zone = AllocData(1200);
        zone_class = AllocData(1300);
        defaults = AllocData(1200);
        // The chain mode 2 follows: the actor's zone at +540, its class at +36, and that class's
        // defaults at +1240. The gravity term is at +1092 both in the zone and in the defaults.
        WriteWords(actor + 540, {zone});
        WriteWords(zone + 36, {zone_class});
        WriteWords(zone_class + 1240, {defaults});
        // The value the virtual check must return. Any other answer raises an assertion, and the
        // routine carries on after it.
        WriteWords(zone_class + 1244, {0x1EAF1244});
        const uint32_t vtable = AllocData(256);
        WriteWords(zone_class, {vtable});
        WriteWords(vtable + 104, {FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       defaults_checks.push_back(c->ecx);
                       return check_answer;
                   }))});
    }
    MoverOutcome Run(const StepCase& c) {
        Prepare(c);
        WriteFloat(zone + 1092, c.gravity);
        WriteFloat(defaults + 1092, c.default_gravity);
        check_answer = c.check_fails ? 0x1EAF0000u : 0x1EAF1244u;
        // This vector belongs to the derived fixture, so ClearRecords does not empty it.
        defaults_checks.clear();
        return Collect(CallThiscall(kStep, actor, {point, c.accept, c.facing_flag}));
    }
    StepCase RandomStep(std::mt19937& rng) {
        StepCase c;
        // Fills only the shared part of the case; the step's own fields are drawn below, and some
        // of the shared ones are drawn again with ranges that suit the step.
        static_cast<MoverCase&>(c) = RandomMover(rng);
        c.mode = std::array<uint8_t, 7>{4, 3, 1, 1, 0, 2, 5}[rng() % 7];
        c.accept = std::array<uint32_t, 4>{0, 0, 100, 50000}[rng() % 4];
        if (rng() % 4 == 0) c.accept = rng() % 900;
        c.facing_flag = std::array<uint32_t, 4>{0, 1, 2, 0xFFFFFFFF}[rng() % 4];
        std::uniform_real_distribution<float> u01(0.0f, 4.0f);
        // One timer in eight is half of C0, which is positive but still below the bound and so
        // stops the move.
        c.timer = (rng() % 8 == 0) ? float(C0 * 0.5) : 0.5f + u01(rng);
        c.brake = u01(rng) * 25.0f;
        // Two independent draws over the same range, so the scaled default is exceeded in about a
        // third of the mode 2 cases.
        c.gravity = u01(rng);
        c.default_gravity = u01(rng);
        c.check_fails = rng() % 3 == 0;
        return c;
    }
    uint32_t zone = 0, zone_class = 0, defaults = 0, check_answer = 0;
    std::vector<uint32_t> defaults_checks;
};

TEST_F(Actor2556StepTest, MatchesItsStepsOnRandomCases) {
    std::mt19937 rng(2556110);
    std::array<int, 5> kinds{};  // arrived, timer, braking with M, braking without, moving
    for (int i = 0; i < 4000; ++i) {
        const StepCase c = RandomStep(rng);
        const MoverOutcome want = StepModel(c, Unchanged(c));
        ExpectSame(Run(c), want, i);
        // A failed defaults check shows up only here: the model takes no account of it, because
        // the movement comes out the same.
        EXPECT_EQ(asserts.size(), c.mode == 2 && c.check_fails ? 1u : 0u) << i;
        if (HasFailure()) return;
        if (c.mode == 2) continue;
        const bool zero = want.v2 == std::array<uint32_t, 3>{0, 0, 0};
        // A brake that finds bit 0x8 already set and a factor below the cap changes neither word
        // and is counted as moving.
        const bool slowed = want.factor != Bits(c.factor) || want.bits != c.bits;
        kinds[zero ? (c.timer < C0 ? 1 : 0) : slowed ? (want.result ? 2 : 3) : 4]++;
    }
    for (int k : kinds) EXPECT_GT(k, 100);
}

TEST_F(Actor2556StepTest, EdgeRows) {
    StepCase base;
    base.mode = 4;
    base.bits = 2;  // not a facing move by mode
    struct Row {
        const char* name;
        std::function<void(StepCase&)> set;
        std::function<void(const MoverOutcome&)> check;
    };
    const Row rows[] = {
        {"mode 1 ignores the height",
         [](StepCase& c) {
             c.mode = 1;
             c.p = {c.l[0] + 5, c.l[1] + 5, c.l[2] + 500};
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_EQ(o.v2, (std::array<uint32_t, 3>{0, 0, 0}));
             // A single root with the argument 5 x 5 + 5 x 5 = 50: the 500 units of height are
             // gone from the distance as well as from the arrival test.
             EXPECT_EQ(sqrts, (std::vector<float>{50.0f}));
         }},
        {"argument 0: the radius squared plus the margin, truncated",
         [](StepCase& c) { c.p = {c.l[0] + 26.0f, c.l[1], c.l[2]}; },  // 676 < 410.06 + 37.14? no
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 0u);
             ASSERT_EQ(ftols.size(), 1u);
             EXPECT_EQ(ftols[0], 20.25 * 20.25 + double(kAcceptMargin));
         }},
        {"argument 100 accepts below 100 units",
         [](StepCase& c) {
             c.accept = 100;
             // 99.5 squared is 9900.25, below 10,000, and the height difference of 30 stays below
             // H = 30.5.
             c.p = {c.l[0] + 99.5f, c.l[1], c.l[2] + 30.0f};
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_TRUE(ftols.empty());
         }},
        {"argument 100 at 100 units goes on",
         [](StepCase& c) {
             c.accept = 100;
             c.p = {c.l[0] + 100.0f, c.l[1], c.l[2]};
         },
         [](const MoverOutcome& o) { EXPECT_NE(o.v2, (std::array<uint32_t, 3>{0, 0, 0})); }},
        {"argument 50,000 wraps negative and never accepts",
         [](StepCase& c) {
             c.accept = 50000;
             c.p = {c.l[0] + 1.0f, c.l[1], c.l[2]};
         },
         [](const MoverOutcome& o) { EXPECT_NE(o.v2, (std::array<uint32_t, 3>{0, 0, 0})); }},
        {"mode 2 below the scaled default: nothing",
         [](StepCase& c) {
             c.mode = 2;
             c.gravity = float(2.0 * kDefaultFactor);  // equal is not greater
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 0u);
             EXPECT_EQ(o.v2, kV2Before);
             // The check on the defaults is made even though the gravity compare then fails.
             EXPECT_EQ(defaults_checks, (std::vector<uint32_t>{zone_class}));
             EXPECT_TRUE(asserts.empty());
         }},
        {"mode 2 above, falling toward a higher point: 1",
         [](StepCase& c) {
             c.mode = 2;
             c.gravity = 3.0f;
             c.v1 = {10, 10, -5};
             c.p = {c.l[0] + 300, c.l[1], float(c.l[2] + K17 + 1)};
             c.check_fails = true;
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_EQ(o.v2, VecBits(Scale(Normalized({300, 0, 0}), 97.140625)));
             ASSERT_EQ(asserts.size(), 1u);
             EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x229bfc, 0x229c20, 491}));
         }},
        {"backing: bit 0 of +2552 and the point behind",
         [](StepCase& c) {
             c.flags2552 = 1;
             c.rot = {0, 0, 0};
             // The facing is (1, 0, 0) and the dot with the offset is -400, so the actor backs
             // away along -x and ignores the 10 units to the side.
             c.p = {c.l[0] - 400, c.l[1] + 10, c.l[2]};
         },
         [](const MoverOutcome& o) {
             const Vec back = Scale(Vec{-1, -0.0f, -0.0f}, 97.140625);
             EXPECT_EQ(o.v2, VecBits(back));
         }},
        {"M = 1 returns at braking",
         [](StepCase& c) {
             c.facing_flag = 1;
             c.brake = 100;
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_EQ(mins.size(), 1u);
         }},
        {"a facing flag of 2 is no facing move",
         [](StepCase& c) {
             c.facing_flag = 2;
             c.brake = 100;
         },
         [](const MoverOutcome& o) { EXPECT_EQ(o.result, 0u); }},
        {"a speed equal to the climb margin: no correction",
         [](StepCase& c) { c.v1 = {float(K17), 0, 0}; },
         [](const MoverOutcome&) {}},
        {"a distance equal to the zero constant keeps D",
         [this](StepCase& c) {
             C0 = 0.375;
             WriteFloat(0x22a038, float(C0));
             // The wrapped square rules out arrival, so a point this near reaches the compare of
             // its distance with C0.
             c.accept = 50000;
             c.p = {c.l[0] + 0.375f, c.l[1], c.l[2]};
         },
         [](const MoverOutcome&) {}},
        {"a facing dot equal to the zero constant does not back",
         [](StepCase& c) {
             c.flags2552 = 1;
             c.rot = {0, 0, 0};
             // Starting from 0 keeps the offset, and with it the dot product, at exactly C0; from
             // 100 the sum would have been rounded.
             c.l[0] = 0;
             c.p = {float(C0), c.l[1] + 50, c.l[2]};
         },
         [](const MoverOutcome& o) { EXPECT_EQ(o.v2[0], Bits(97.140625f)); }},
        {"a height difference of exactly H does not arrive",
         [](StepCase& c) {
             c.accept = 100;
             c.p = {c.l[0] + 1, c.l[1], c.l[2] + c.h};
         },
         [](const MoverOutcome& o) { EXPECT_NE(o.v2, (std::array<uint32_t, 3>{0, 0, 0})); }},
        {"no height: a height difference equal to the zero constant does not arrive",
         [](StepCase& c) {
             c.accept = 100;
             // With H = 0 the outcome rests on how the absolute value treats C0: it stays positive
             // and is not below 0, whereas a negated one would arrive.
             c.h = 0;
             c.l[2] = 0;
             c.p = {c.l[0] + 1, c.l[1], float(C0)};
         },
         [](const MoverOutcome& o) { EXPECT_NE(o.v2, (std::array<uint32_t, 3>{0, 0, 0})); }},
        {"a timer equal to the zero constant goes on",
         [](StepCase& c) { c.timer = float(C0); },
         [](const MoverOutcome& o) { EXPECT_NE(o.v2, (std::array<uint32_t, 3>{0, 0, 0})); }},
        {"mode 2, a point exactly the climb margin above: 0",
         [](StepCase& c) {
             c.mode = 2;
             c.v1 = {10, 10, -5};
             c.l[2] = 0;
             c.p = {c.l[0] + 300, c.l[1], float(K17)};
         },
         [](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 0u);
             EXPECT_NE(o.v2, kV2Before);
         }},
        {"mode 2, V1 falling at the zero constant: 0",
         [](StepCase& c) {
             c.mode = 2;
             c.v1 = {10, 10, float(C0)};
             c.p = {c.l[0] + 300, c.l[1], c.l[2] + 100};
         },
         [](const MoverOutcome& o) { EXPECT_EQ(o.result, 0u); }},
        {"a facing move braking at a speed equal to the zero constant: slowed once, no cap, 1",
         [this](StepCase& c) {
             C0 = 0.375;  // the speed of V1 exactly
             WriteFloat(0x22a038, float(C0));
             c.v1 = {0.375f, 0, 0};
             // Large enough to brake at a speed of 0.375, where the braking distance is about
             // 1562.
             c.brake = 1.0e5f;
             c.facing_flag = 1;
         },
         [this](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_TRUE(mins.empty());
             EXPECT_EQ(o.bits, 2u | 8u);
             EXPECT_EQ(o.factor, Bits(float(0.8125 * kSlow)));
         }},
        {"the timer below zero stops far away",
         [](StepCase& c) { c.timer = float(C0 * 0.5); },
         [](const MoverOutcome& o) {
             EXPECT_EQ(o.result, 1u);
             EXPECT_EQ(o.v2, (std::array<uint32_t, 3>{0, 0, 0}));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only C0 needs the reset here, since neither these rows nor the step's model use K12.
        C0 = double(0.0062831854f);
        WriteFloat(0x22a038, float(C0));
        StepCase c = base;
        row.set(c);
        const MoverOutcome got = Run(c);
        ExpectSame(got, StepModel(c, Unchanged(c)), 0);
        row.check(got);
    }
}

// The touch test's 1304 class is registered on first use (package 0x230498, the call
// returning inside the step), kept in its global and linked; the class chain of the
// touching actor then holds it and the event goes out. A second step registers nothing.
TEST_F(Actor2556StepTest, TouchTestRegistersTheClassOnFirstUse) {
    StepCase c;
    c.linked = kOf1304;
    c.xl = {c.l[0] + 5, c.l[1] - 5, c.l[2] + 10};
    WriteWords(kG1304, {0});
    Run(c);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].first, kPackage);
    // The registration's return address must lie between the start of the step and its capping
    // part, so the call was made by the step itself.
    EXPECT_GT(registrations[0].second, kStep);
    EXPECT_LT(registrations[0].second, kStepCap);
    EXPECT_EQ(links, (std::vector<uint32_t>{record1304}));
    EXPECT_EQ(ReadGuestU32(kG1304), record1304);
    EXPECT_EQ(events.size(), 1u);
    Run(c);
    EXPECT_TRUE(registrations.empty());
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(events.size(), 1u);
}

// The entry at the braking step's cap: esi = the actor, edi = M, a in the frame at
// [ebp-0x2c], the named host frame open; it caps +1204 at K20 / a and returns M.
TEST_F(Actor2556StepTest, EntryAtTheCap) {
    // M is passed through in edi, so both values are tried to show that the answer is taken from
    // it.
    for (uint32_t m : {0u, 1u}) {
        SCOPED_TRACE(m);
        WriteFloat(actor + 1204, 9.5f);
        mins.clear();
        PrepareCall({point, 0, 0});
        // esp points at the return address here. The routine must drop it along with three
        // arguments, which makes the 16 bytes checked below.
        const uint32_t at_return = ctx.esp;
        guest::HostNamedFrameEnter(&ctx, kStepName, 0x74 - 0xc);
        WriteFloat(ctx.ebp - 0x2c, 312.5f);
        ctx.esi = actor;
        ctx.edi = m;
        // Junk in the three scratch registers: the entry may rely only on esi, edi and the frame.
        ctx.eax = ctx.ecx = ctx.edx = 0xBAD0BAD0;
        LookupGuestFunction(kStepCap)(&ctx);
        EXPECT_EQ(ctx.eax, m);
        EXPECT_EQ(ctx.esp, at_return + 16);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        // The end mark of the registration chain, so the frame opened above was unlinked by the
        // code entered in its middle.
        EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
        EXPECT_EQ(mins, (std::vector<std::pair<float, float>>{{9.5f, float(K20 / 312.5f)}}));
        EXPECT_EQ(ReadGuestU32(actor + 1204), Bits(std::min(9.5f, float(K20 / 312.5f))));
    }
}

// The move step, the facing test and the turned perception test name themselves when an
// exception other than a thrown text passes them.
TEST_F(Actor2556StepTest, NamedHostFrames) {
    // These fakes replace the ones from SetUp for this test. Each stands at the first call out of
    // a routine under test, where that routine's named frame is already open.
    Fake(kSqrt, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             PassHostGuardsAt(c, kSqrt);
             guest::FpuPush(c, std::sqrt(double(Float(a[0]))));
             return c->eax;
         }));
    Fake(kToRotator, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
             PassHostGuardsAt(c, kToRotator);
             return a[0];
         }));
    Fake(kPerception, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>&) {
             PassHostGuardsAt(c, kPerception);
             return 0u;
         }));
    const StepCase c;
    WriteWords(actor + 784, {0, 0});   // no layout record and no element table: the check turns nothing
    // Each entry gives the routine's label, the name it is expected to report, the inner routine
    // at which the exception passes, and a call that gets there.
    ExpectGuardedRoutinesNameThemselves({
        {"step", kStepName, kSqrt, [&] { Run(c); }},
        {"facing", kFacingName, kToRotator, [&] { CallThiscall(kFacing, actor, {point, 100}); }},
        {"turned", kTurnedName, kPerception, [&] { CallThiscall(kTurnedCheck, actor, {linked, 1}); }},
    });
}

// ---- the facing test ----

struct FacingCase {
    uint8_t mode = 0, flags2552 = 0;
    Vec l{10, 20, 30}, p{110, 20, 30};
    Rot rot{300, 500, 9};
    uint32_t angle = 1000;
};
struct Actor2556FacingTest : Actor2556MovementTest {
    uint32_t Run(const FacingCase& c) {
        SetByte(actor + 452, c.mode);
        SetByte(actor + 2552, c.flags2552);
        WriteVec(actor + 620, c.l);
        WriteWords(actor + 632, {uint32_t(c.rot[0]), uint32_t(c.rot[1]), uint32_t(c.rot[2])});
        // Markers in the stored rotation, so a path that must not write it can be checked.
        WriteWords(actor + 1040, {0xF1040, 0xF1044, 0xF1048});
        WriteVec(point, c.p);
        ClearRecords();
        return CallThiscall(kFacing, actor, {point, c.angle});
    }
    // The rotation the test stores and its answer, as the description gives them.
    static std::pair<Rot, uint32_t> Model(const FacingCase& c) {
        Vec d = Sub(c.p, c.l);
        // The offset is scaled by kBack and not just negated. Its length changes but its line does
        // not, and only the direction matters for the rotator.
        if ((c.flags2552 & 1) && Dot(FacingOf(c.rot), d) < C0) d = Scale(d, kBack);
        Rot r = RotatorOf(d);
        r[1] &= 0xFFFF;
        // The pitch is kept only with bit 1 of +2552; otherwise a level rotation is stored.
        if (!(c.flags2552 & 2)) r[0] = 0;
        const uint32_t diff = uint32_t(r[1] - c.rot[1]) & 0xFFFF;
        // Folds the difference into 0 to 32,768, so turning either way counts the same: 65,000
        // against 500 gives 64,500, which folds to 1,036.
        const uint32_t q = diff < 0x8000 ? diff : 0x10000 - diff;
        // The compare is signed and strict: an angle of 0 admits nothing, and one with the top bit
        // set is negative and fails as well.
        return {r, int32_t(q) < int32_t(c.angle) ? 1u : 0u};
    }
};

TEST_F(Actor2556FacingTest, MatchesTheDescriptionOnRandomCases) {
    std::mt19937 rng(2556113);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int yes = 0;
    for (int i = 0; i < 3000; ++i) {
        FacingCase c;
        c.flags2552 = uint8_t(rng());
        c.l = {unit(rng) * 1000, unit(rng) * 1000, unit(rng) * 100};
        c.p = {c.l[0] + unit(rng) * 500, c.l[1] + unit(rng) * 500, c.l[2] + unit(rng) * 200};
        // Yaws beyond one turn in both directions, which checks that the difference is reduced to
        // 16 bits before it is folded.
        c.rot = {int32_t(rng() % 65536) - 32768, int32_t(rng() % 200000) - 100000, int32_t(rng() % 9)};
        // A third of the angles use all 32 bits, so negative ones occur too.
        c.angle = rng() % 3 ? rng() % 20000 : rng();
        const auto [r, answer] = Model(c);
        EXPECT_EQ(Run(c), answer) << i;
        EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{uint32_t(r[0]), uint32_t(r[1]), uint32_t(r[2])})) << i;
        ASSERT_EQ(to_rotator.size(), 1u);
        EXPECT_EQ(to_rotator[0].second, actor + 1040);
        // The facing is computed only when bit 0 of +2552 permits backing.
        EXPECT_EQ(rotators.size(), (c.flags2552 & 1) ? 1u : 0u);
        if (HasFailure()) return;
        yes += answer;
    }
    // Both answers must occur often, or a routine with a constant answer could match too many of
    // the cases.
    EXPECT_GT(yes, 300);
    EXPECT_LT(yes, 2700);
}

TEST_F(Actor2556FacingTest, EdgeRows) {
    // Mode 10 succeeds and writes nothing.
    FacingCase c;
    c.mode = 10;
    // With an angle of 0 the ordinary path could only answer 0, so the 1 must come from the mode.
    c.angle = 0;
    EXPECT_EQ(Run(c), 1u);
    EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{0xF1040, 0xF1044, 0xF1048}));
    EXPECT_TRUE(to_rotator.empty());
    // A point whose dot with the facing equals the zero constant is not behind.
    FacingCase side;
    side.flags2552 = 1;
    side.rot = {0, 0, 0};
    side.l = {0, 20, 30};
    side.p = {float(C0), 70, 30};
    EXPECT_EQ(Run(side), Model(side).second);
    const Rot ahead = Model(side).first;
    EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{uint32_t(ahead[0]), uint32_t(ahead[1]), uint32_t(ahead[2])}));
    // The yaw is that of the offset as it stands; had the point counted as behind, it would have
    // been turned by half a turn.
    EXPECT_EQ(ahead[1], RotatorOf({float(C0), 50, 0})[1] & 0xFFFF);
    // A stored yaw of 65,000 (garbage above it) against 500 differs by 1,036: the angle
    // 1,037 passes, 1,036 and 0 do not, one above half a turn always does.
    Fake(kToRotator, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>& a) {
             WriteGuestU32(a[0], 0x1234);
             WriteGuestU32(a[0] + 4, 0xFFFF0000u | 65000);
             WriteGuestU32(a[0] + 8, 0);
             return a[0];
         }));
    c.mode = 0;
    for (auto [angle, want] : {std::pair{1037u, 1u}, std::pair{1036u, 0u}, std::pair{0u, 0u}, std::pair{32769u, 1u},
                               std::pair{0x80000000u, 0u}}) {
        c.angle = angle;
        EXPECT_EQ(Run(c), want) << angle;
        // The garbage above the yaw and the pitch of 0x1234 are cleared in the stored rotation
        // too, not just in the compare.
        EXPECT_EQ(ReadWords(actor + 1040, 3), (std::vector<uint32_t>{0, 65000, 0}));
    }
    // Against 65,000 - 32,768 the folded difference is half a turn: 32,768 fails, 32,769 passes.
    c.rot[1] = 65000 - 32768;
    // The bound is strict at the largest difference as well, so only an angle above half a turn
    // accepts every yaw.
    c.angle = 32768;
    EXPECT_EQ(Run(c), 0u);
    c.angle = 32769;
    EXPECT_EQ(Run(c), 1u);
    // The pitch is kept with bit 1 of +2552.
    c.flags2552 = 2;
    Run(c);
    EXPECT_EQ(ReadGuestU32(actor + 1040), 0x1234u);
}

// ---- the turned perception test ----

TEST_F(Actor2556MovementTest, TurnedPerceptionSeesTheOffsetYawAndRestoresIt) {
    // The yaw offset is found in steps: the record's word at +80 picks a 20-byte entry, that
    // entry's byte at +16 picks a slot, and the slot picks a 12-byte row of offsets whose middle
    // word is taken off the yaw.
    const uint32_t record = AllocData(96), entries = AllocData(128), table = AllocData(64), offsets = AllocData(64);
    WriteWords(record + 40, {entries});
    WriteWords(record + 80, {2});
    WriteWords(table + 48, {offsets});
    // The words around the offset have other values, so reading the wrong one of the three would
    // give a wrong yaw.
    WriteWords(offsets + 12 * 3, {0x0FF50000, 0x1234, 0x0FF50008});
    WriteWords(offsets + 12 * 255, {0, 0x7777, 0});
    struct Row {
        uint32_t table, record;
        uint8_t slot;
        uint32_t yaw_seen;
    };
    // Slot 3 turns the yaw to 0x10005 - 0x1234 = 0xEDD1. Slot 255, a null table and a null record
    // each leave it alone, but the perception test is still called.
    for (const Row& row : {Row{table, record, 3, 0x10005 - 0x1234}, Row{table, record, 255, 0x10005}, Row{0, record, 3, 0x10005},
                           Row{table, 0, 3, 0x10005}}) {
        SCOPED_TRACE(testing::Message() << int(row.slot) << " " << row.table << " " << row.record);
        WriteBytes(entries + 2 * 20 + 16, &row.slot, 1);
        WriteWords(actor + 784, {row.record});
        WriteWords(actor + 788, {row.table});
        WriteWords(actor + 632, {0xAAAA, 0x10005, 0xCCCC});
        // A different answer for each slot, so the result must be the one handed back by the
        // perception test.
        perception_answer = 0x600D + row.slot;
        ClearRecords();
        EXPECT_EQ(CallThiscall(kTurnedCheck, actor, {linked, 0xF1A6}), 0x600Du + row.slot);
        ASSERT_EQ(perceptions.size(), 1u);
        // During the call only the yaw differs; the other two rotation words and both arguments
        // pass through unchanged.
        EXPECT_EQ(perceptions[0], (std::array<uint32_t, 6>{actor, linked, 0xF1A6, 0xAAAA, row.yaw_seen, 0xCCCC}));
        // The yaw lies above 16 bits on purpose: it has to come back as the full word and not
        // reduced to one turn.
        EXPECT_EQ(ReadWords(actor + 632, 3), (std::vector<uint32_t>{0xAAAA, 0x10005, 0xCCCC}));
    }
}

}  // namespace TW_TEST_FILE_ID
