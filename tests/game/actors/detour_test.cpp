// The detour and jump decision of a moving actor, its two trace tests and the jump speed,
// over a level whose line check (slot 48) answers from a scripted list and records every
// call with its points as they were, a scripted sight line, the host library's square
// root, a scripted random draw and a recording mode change; the vector routines are the
// engine's own. The decision is compared with its steps evaluated here (the named vectors
// and the kept scalars stored as f32, double in between) on seeded random cases: the
// traces in their order with their points bit for bit, and the fields it leaves.
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <random>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Runs routines of the guest program against a model of the same steps written in host arithmetic,
// and compares what both do. A DetourCase feeds both sides: DetourModel works on copies of its
// scripted answers, while Run has Prepare write the case into guest memory and refill the queues
// that the fakes pop. Both consume answers in call order, so a trace made out of turn shifts the
// answers behind it and shows in the comparison. Each side gives a DetourOutcome, and ExpectSame
// compares the two. Prepare has to come before a guest call, because the fakes, counters and
// recordings share the fixture's fields.
constexpr uint32_t kBetween = 0x134ac0, kAlong = 0x134b70, kJumpSpeed = 0x134e50, kDetour = 0x134fb0,
                   kRethrow = 0x135923, kUnwind = 0x135940;
constexpr uint32_t kSqrt = 0x134a0, kFrand = 0x134f0, kLineClear = 0xaa350, kSetMode = 0xd2a30;

// Image constants, one distinctive value per address; the f32 ones held as doubles. K3 is
// an f32 value, so that a probe time can equal it.
constexpr double C0 = double(0.0062831854f), K1 = double(1.0630711f), K2 = double(61.803398f),
                 K3 = double(0.27182817f), K4 = double(24.359375f), K5 = double(-1.0186349f),
                 K6 = double(5.4374719f), K7 = double(2.7518374f), K8 = double(37.139183f),
                 K11 = double(0.73258168f), K9 = 1.7320508075688772, K10 = 13.537126063201;

using Vec = std::array<float, 3>;
// Comparing bit patterns tells -0 from 0 and lets equal NaNs match, which a float comparison would
// not.
uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
std::array<uint32_t, 3> VecBits(const Vec& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }
// Each component is summed in double and rounded to f32 once; summing in f32 with a different
// order of roundings could change the last bit, which the tests compare.
Vec Add(const Vec& a, const Vec& b) { return {float(double(a[0]) + b[0]), float(double(a[1]) + b[1]), float(double(a[2]) + b[2])}; }
// The factor stays a double, so the product is rounded once, when it is stored.
Vec Scale(const Vec& v, double s) { return {float(v[0] * s), float(v[1] * s), float(v[2] * s)}; }

// What one line check answers: its time, the contact's z and normal.
struct Answer {
    // A default Answer is a clear line: time 1.0 and contact height 0. The normal's three
    // components differ, so a swapped component would show in a jump built from it.
    uint32_t time = Bits(1.0f);
    float z = 0.0f;
    Vec normal{0.25f, -0.5f, 0.8125f};
};
// This is the f32 right below 1.0 (0x3f800000), so a test for clear that allowed any tolerance
// would take it for clear. It is still far above K3, so as a mode 1 probe time it does not stop
// the jump branch.
constexpr uint32_t kBlocked = 0x3f7fffff;  // a time just below 1.0
// One call of the level's line check as it came.
struct Trace {
    uint32_t flags;
    Vec start, end;
    std::array<uint32_t, 3> extent;
    bool main_record;  // the detour decision's own CheckResult (else the jump speed's)
};

// The defaults make a mode 1 case with the target 300, 60 and 20 units away, a distance of about
// 305.9 and so well beyond r. The draw of 0.5 lies above K3, so no second look along the way is
// made. A test row changes just the fields its edge needs.
struct DetourCase {
    uint8_t mode = 1;
    Vec l{100, 200, 30}, t{400, 260, 50};
    float r = 20.25f, h = 30.5f, eye = 7.3000002f;
    float gravity = -3.5f;  // the +540 object's +1092: G = 3.5
    float ground = 311.71875f, gain = 97.140625f, largest = 253.8125f;
    double draw = 0.5;
    std::deque<uint32_t> seen;   // the sight line's answers, 1 after them
    std::deque<Answer> answers;  // the line checks', clear after them
};
// v1 and v2 mean something only when jumped is set; otherwise they stay zero here, and Run checks
// that the guest fields kept their marks.
struct DetourOutcome {
    uint32_t result = 0;
    std::array<uint32_t, 3> t{};
    bool jumped = false;
    std::array<uint32_t, 3> v1{}, v2{};
    std::vector<Trace> traces;
    int sights = 0, draws = 0;
};

// The jump speed as its description gives it; `trace` makes the one line check.
template <class T>
double JumpSpeedModel(const DetourCase& c, const Vec& w, T trace) {
    const float g = -c.gravity;
    const double k = double(c.r) + K6;
    const Vec p = {float(c.l[0] + w[0] * k), float(c.l[1] + w[1] * k), float(c.l[2] + w[2] * k)};
    // The line starts 2H above P and ends at P, so the contact height it reports is that of a
    // surface over or at the landing point.
    const Vec s = {p[0], p[1], float(p[2] + (double(c.h) + c.h))};
    const Answer a = trace(Trace{4, s, p, {Bits(c.r), Bits(c.r), Bits(c.h)}, false});
    // For the default case and a contact at 60, P lies at about 30, the rise is about 32.75, 2 x
    // 3.5 x 32.75 is about 229 and the speed about 15.1.
    const double rise = (double(a.z) - p[2]) + K7;
    // The comparison is strict, so a G equal to C0 still takes the square root.
    if (g < C0) return c.largest;
    // The product is narrowed to f32 first because the square root takes an f32 argument. A
    // negative rise gives NaN here, which the caller's comparison with the largest speed then
    // turns down.
    return std::sqrt(double(float((double(g) + g) * rise)));
}

// Takes the case as const and pops from copies of its queues, so the same case can be handed to
// Run before or after.
DetourOutcome DetourModel(const DetourCase& c) {
    DetourOutcome o;
    o.t = VecBits(c.t);
    if (c.mode == 2) return o;
    std::deque<Answer> answers = c.answers;
    std::deque<uint32_t> seen = c.seen;
    Answer last;
    const auto trace = [&](const Trace& k) {
        o.traces.push_back(k);
        // An exhausted queue answers clear, and last is replaced on every trace, so the time and
        // normal read from it belong to the latest one.
        last = Answer{};
        if (!answers.empty()) {
            last = answers.front();
            answers.pop_front();
        }
        return last;
    };
    const std::array<uint32_t, 3> box{Bits(c.r), Bits(c.r), Bits(c.h)}, none{0, 0, 0};
    const auto along = [&](const Vec& start, const Vec& offset) {
        return trace(Trace{6, start, Add(start, offset), box, true}).time == Bits(1.0f);
    };
    // The end comes first in the parameters, and the extent is zero: this is a thin line, unlike
    // the box that along moves.
    const auto between = [&](const Vec& end, const Vec& start) {
        return trace(Trace{6, start, end, none, true}).time == Bits(1.0f);
    };
    const auto sight = [&] {
        ++o.sights;
        uint32_t a = 1;
        if (!seen.empty()) {
            a = seen.front();
            seen.pop_front();
        }
        return a;
    };
    const auto found = [&](const Vec& t) {
        // The outcomes with a new point end here; a jump also reports 1 but leaves T as it was.
        o.result = 1;
        o.t = VecBits(t);
        return o;
    };
    const Vec l = c.l, e{l[0], l[1], float(double(l[2]) + c.eye)};
    const Vec d{float(double(c.t[0]) - l[0]), float(double(c.t[1]) - l[1]), float(double(c.t[2]) - l[2])};
    // The height difference is left out, so this is a horizontal distance, and the sum of squares
    // is narrowed to f32 before the root.
    const float dist = float(std::sqrt(double(float(double(d[0]) * d[0] + double(d[1]) * d[1]))));
    // A zero distance makes this infinite, but with a positive radius the test below returns
    // before the result is used.
    const double s = K1 / dist;
    // n has a horizontal length of about K1, not 1, and its z comes from the constant C0, not from
    // the target's height.
    const Vec n{float(d[0] * s), float(d[1] * s), float(C0 * s)};
    // w starts as the direction to the target and may be replaced in mode 1; forward keeps the
    // original direction for the traces further down.
    Vec w = n;
    const Vec forward = Scale(n, K2);
    // Remembers the vertical step already tried: -1 down, 1 up, 0 none. The last fallback skips
    // that one instead of tracing it again.
    int f = 0;
    // A distance equal to the radius goes on: offsets of 12 and 16 give exactly 20 and pass r =
    // 20, while 12 and 15.99 stop here.
    if (dist < c.r) return o;
    const double h = c.h;
    if (c.mode == 3 || c.mode == 4) {
        Vec v{0, 0, c.h};
        // There is no lower limit on the height difference, so a target far below still qualifies.
        // With H = 30.5 a distance of 30 is close enough and one of 61 is not.
        if (d[2] < h && h + h > dist) {
            if (d[2] < C0) {
                v = Scale(v, -1.0);
                f = -1;
            } else {
                f = 1;
            }
            // The second trace starts from the stepped point and goes one radius factor towards
            // the target; it is made only if the vertical step was clear.
            if (along(l, v) && along(Add(l, v), Scale(n, c.r))) return found(Add(l, v));
        }
        // The sight line is asked before the height is tested, so it counts as a call even for a
        // target below. Since v is turned down only for heights under C0, it still points up
        // wherever this branch is entered.
        if (sight() == 0 && d[2] > C0) {
            const Vec twice = Add(v, v);
            if (along(l, twice)) return found(Add(l, twice));
        }
    } else if (c.mode == 1) {
        // The verdict is dropped on purpose; only how far the probe got matters, so a blocked
        // probe can still lead to a jump.
        along(l, {0, 0, 48.0f});
        const double t = Float(last.time);
        bool failed = true;
        if (t > K3) {
            // The start rises in proportion to the probe time: for L at height 30, a time of 0.5
            // gives about 42.18 and a full 1.0 about 54.36.
            const Vec start{float(l[0] + t * C0), float(l[1] + t * C0), float(l[2] + t * K4)};
            if (along(start, forward)) {
                ++o.draws;
                // The draw is made whenever the raised way is clear, but the extra trace only when
                // it falls below K3. If that trace is blocked, w turns against the normal it has
                // just reported, because last now holds that answer and K5 is negative.
                if (c.draw < K3 && !along(l, forward)) w = Scale(last.normal, K5);
                // Passing the same trace function keeps the jump's check in the common order and
                // lets it take the next scripted answer.
                const double j = JumpSpeedModel(c, w, trace);
                // Equality passes, so the low-gravity result, which is the largest speed itself,
                // leads to a jump. NaN fails and falls through to the side steps.
                if (j <= c.largest) {
                    o.result = 1;
                    o.jumped = true;
                    o.v1 = VecBits(Scale(w, c.ground));
                    // The vertical part of v1 is overwritten with the jump speed after scaling,
                    // while v2 keeps all three scaled components.
                    o.v1[2] = Bits(float(j));
                    o.v2 = VecBits(Scale(w, c.gain));
                    return o;
                }
            }
        }
        if (failed && d[2] > K8) return o;
    }
    // A horizontal vector nearly at right angles to w: their product is w.x * w.y * (1 + K5),
    // about -0.0186 * w.x * w.y. After a jump that was turned down, w may be the scaled normal, so
    // the sides then follow the obstacle and not the target.
    const Vec q{w[1], float(K5 * w[0]), 0.0f};
    float b0 = float(K10 + c.r * K9);
    // A hidden target widens the step by one more radius: with r = 20.25 the factor is about 48.61
    // in sight and 68.86 out of sight.
    if (sight() == 0) b0 = float(double(b0) + c.r);
    for (const double g : {1.0, -1.0}) {
        const Vec a = Scale(q, K11 * c.r * g), b = Scale(q, b0 * g);
        // The order sets the trace kinds: a thin line from the shifted eye to the target, the box
        // to the side, then the box onward from there. The first failure skips the rest of that
        // side, and the positive side is tried first.
        if (between(c.t, Add(e, a)) && along(l, b) && along(Add(l, b), forward)) return found(Add(l, b));
    }
    // Modes 0, 3 and 4 get here when both sides fail, trying up before down; mode 1 ends with no
    // result instead.
    if (c.mode != 1) {
        for (const int u : {1, -1}) {
            if (u == f) continue;
            const Vec step{0, 0, float(h * u)};
            if (along(l, step) && along(Add(l, step), forward)) return found({l[0], l[1], float(l[2] + h * u)});
        }
    }
    return o;
}

// Marks with a different value in every word, so that a path without a jump proves it wrote none
// of the two vectors.
constexpr std::array<uint32_t, 3> kV1Before{0x68400000, 0x68400001, 0x68400002},
    kV2Before{0x70800000, 0x70800001, 0x70800002};

struct MovingActorDetourTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        for (auto [address, value] : std::initializer_list<std::pair<uint32_t, double>>{
                 {0x22a038, C0}, {0x22f1d4, K1}, {0x24ef1c, K2}, {0x24ea70, K4}, {0x23120c, K5}, {0x23d978, K6},
                 {0x29ae5c, K7}, {0x23e8a4, K8}, {0x24ef20, K11}})
            WriteFloat(address, float(value));
        // K3, K9 and K10 go in as 8-byte doubles, the constants in the loop above as 4-byte
        // floats; the width has to match how the model uses them, since K9 and K10 would lose
        // digits as f32.
        WriteDouble(0x2311c8, K3);
        WriteDouble(0x23ed98, K9);
        WriteDouble(0x259290, K10);
        WriteText(0x259254, "detour");
        WriteText(0x229994, "%s");
        FakeMany({
            {kSqrt, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 ++sqrts;
                 // The result goes back on the FPU stack, not in eax, and the argument is an f32
                 // bit pattern, which is why the model narrows before its root.
                 guest::FpuPush(c, std::sqrt(double(Float(a[0]))));
                 return c->eax;
             })},
            {kFrand, Cdecl(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 ++draws;
                 guest::FpuPush(c, draw);
                 return c->eax;
             })},
            {kLineClear, Stdcall(6, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, level);
                 // From T to the eye point E.
                 const float eye_z = float(double(Float(ReadGuestU32(actor + 628))) + Float(ReadGuestU32(actor + 1368)));
                 EXPECT_EQ(a, (std::vector<uint32_t>{ReadGuestU32(actor + 1180), ReadGuestU32(actor + 1184),
                                                     ReadGuestU32(actor + 1188), ReadGuestU32(actor + 620),
                                                     ReadGuestU32(actor + 624), Bits(eye_z)}));
                 ++sights;
                 uint32_t answer = 1;
                 if (!seen.empty()) {
                     answer = seen.front();
                     seen.pop_front();
                 }
                 return answer;
             })},
            {kSetMode, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 modes.push_back({c->ecx, a[0], a[1]});
                 return 0u;
             })},
        });
        level = AllocData(256);
        const uint32_t vtable = AllocData(256);
        // Every slot gets its own odd address, so a call through a wrong slot is recognizable;
        // slot 48, at byte offset 192, is then replaced by the fake.
        for (uint32_t i = 0; i < 64; ++i) WriteWords(vtable + 4 * i, {0xDEAD0000 + i});
        WriteWords(level, {vtable});
        WriteWords(vtable + 192, {FakeAt(Stdcall(9, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                       // The check's own frame below its stack pointer, as a callee has it:
                       // points the caller keeps there are gone before they are read.
                       for (uint32_t at = c->esp - 0x100; at < c->esp; at += 4) WriteGuestU32(at, 0xEEEEEEEE);
                       EXPECT_EQ(c->ecx, level);
                       EXPECT_EQ(a[1], actor);
                       EXPECT_EQ(a[8], 0u);
                       // The first record seen with flags 6 is taken as the decision's own. The
                       // jump speed's record comes with flags 4 and so can't be mistaken for it.
                       if (main_record == 0 && a[4] == 6) main_record = a[0];
                       traces.push_back({a[4], ReadVec(a[3]), ReadVec(a[2]), {a[5], a[6], a[7]}, a[0] == main_record});
                       // The record is copied before the answer is written into it, so this shows
                       // the state in which the caller passed it.
                       record_words.push_back(ReadWords(a[0], 11));
                       NoteFrame(c);
                       Answer answer;
                       if (!answers.empty()) {
                           answer = answers.front();
                           answers.pop_front();
                       }
                       WriteGuestU32(a[0] + 16, Bits(answer.z));
                       WriteVec(a[0] + 20, answer.normal);
                       WriteGuestU32(a[0] + 36, answer.time);
                       // The same value comes back for clear and blocked lines, so a caller that
                       // judged by eax and not by the time in the record would fail.
                       return 0x7777u;
                   }))});
        actor = AllocData(2560);
        zone = AllocData(1200);
        WriteWords(actor + 508, {level});
        WriteWords(actor + 540, {zone});
    }
    static Vec ReadVec(uint32_t a) { return {Float(ReadGuestU32(a)), Float(ReadGuestU32(a + 4)), Float(ReadGuestU32(a + 8))}; }
    static void WriteVec(uint32_t a, const Vec& v) {
        for (uint32_t i = 0; i < 3; ++i) WriteGuestU32(a + 4 * i, Bits(v[i]));
    }
    // Reads the exception registration at the head of the thread's chain: next, handler, state.
    // The frame's ebp lies 12 bytes above it, and these values can only be taken while the routine
    // is still running.
    void NoteFrame(GuestContext* c) {
        const uint32_t reg = ReadGuestU32(c->fs_base);
        frame_handler = ReadGuestU32(reg + 4);
        frame_state = ReadGuestU32(reg + 8);
        frame_ebp = reg + 12;
    }
    void Prepare(const DetourCase& c) {
        WriteBytes(actor + 452, &c.mode, 1);
        WriteVec(actor + 620, c.l);
        WriteVec(actor + 1180, c.t);
        WriteFloat(actor + 988, c.r);
        WriteFloat(actor + 992, c.h);
        WriteFloat(actor + 1368, c.eye);
        WriteFloat(zone + 1092, c.gravity);
        WriteFloat(actor + 1216, c.ground);
        WriteFloat(actor + 1228, c.gain);
        WriteFloat(actor + 1232, c.largest);
        // A jump sets bit 0x00010000 in this word, giving 0x00A1B0C0; the other bits are there to
        // show that they survive.
        WriteWords(actor + 1104, {0x00A0B0C0});
        WriteWords(actor + 684, {kV1Before[0], kV1Before[1], kV1Before[2]});
        WriteWords(actor + 708, {kV2Before[0], kV2Before[1], kV2Before[2]});
        draw = c.draw;
        seen = c.seen;
        answers = c.answers;
        traces.clear();
        record_words.clear();
        modes.clear();
        // Zero means not yet known, so the next trace with flags 6 names the record anew for this
        // case.
        main_record = 0;
        sqrts = sights = draws = 0;
    }
    DetourOutcome Run(const DetourCase& c) {
        Prepare(c);
        DetourOutcome o;
        // Entered by hand: the test's marks go over the call's fresh frames, so that the check
        // below of the funclets' slots knows what they held before the call.
        PrepareCall({});
        ctx.ecx = actor;
        // Each word's mark contains the low half of its own address, so an untouched slot can be
        // checked against the exact value expected there.
        for (uint32_t a = kStackTop - 0x800; a < kStackTop - 0x10; a += 4) WriteGuestU32(a, 0xC0DE0000 | (a & 0xFFFF));
        // The head of the exception chain has to be the same after the call, which shows that the
        // routine took its registration off again on every path.
        const uint32_t head = ReadGuestU32(kpcr);
        LookupGuestFunction(kDetour)(&ctx);
        o.result = ctx.eax;
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        o.t = VecBits(ReadVec(actor + 1180));
        o.jumped = !modes.empty();
        if (o.jumped) {
            EXPECT_EQ(modes, (std::vector<std::array<uint32_t, 3>>{{actor, 2, 0}}));
            EXPECT_EQ(ReadGuestU32(actor + 1104), 0x00A1B0C0u);
            o.v1 = VecBits(ReadVec(actor + 684));
            o.v2 = VecBits(ReadVec(actor + 708));
        } else {
            EXPECT_EQ(ReadGuestU32(actor + 1104), 0x00A0B0C0u);
            EXPECT_EQ(VecBits(ReadVec(actor + 684)), kV1Before);
            EXPECT_EQ(VecBits(ReadVec(actor + 708)), kV2Before);
        }
        o.traces = traces;
        o.sights = sights;
        o.draws = draws;
        // One CheckResult for the decision's traces, made once: the first trace sees it fresh.
        for (size_t k = 0; k < traces.size(); ++k) {
            // Later traces reuse the record and find the previous answer in it, so only the first
            // is compared with the fresh contents. The jump speed's records are compared each
            // time.
            if (traces[k].main_record && &traces[k] != &traces.front()) continue;
            EXPECT_EQ(record_words[k], (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, Bits(1.0f), 0xFFFFFFFF})) << k;
        }
        // Without a line check NoteFrame has not run for this case, and the frame values would be
        // left from an earlier one.
        if (!traces.empty()) {
            EXPECT_EQ(frame_handler, 0x1a4bd0u);
            EXPECT_EQ(frame_state, 0u);
            // The funclets' catch and throw slots are no locals.
            EXPECT_EQ(ReadWords(frame_ebp - 0xf4, 2), (std::vector<uint32_t>{0xC0DE0000 | ((frame_ebp - 0xf4) & 0xFFFF),
                                                                             0xC0DE0000 | ((frame_ebp - 0xf0) & 0xFFFF)}));
        }
        return o;
    }
    static void ExpectSame(const DetourOutcome& got, const DetourOutcome& want, int i) {
        EXPECT_EQ(got.result, want.result) << i;
        EXPECT_EQ(got.t, want.t) << i;
        EXPECT_EQ(got.jumped, want.jumped) << i;
        if (got.jumped && want.jumped) {
            EXPECT_EQ(got.v1, want.v1) << i;
            EXPECT_EQ(got.v2, want.v2) << i;
        }
        EXPECT_EQ(got.sights, want.sights) << i;
        EXPECT_EQ(got.draws, want.draws) << i;
        // The count is asserted, not just expected, because the loop below indexes both lists by
        // the same k.
        ASSERT_EQ(got.traces.size(), want.traces.size()) << i;
        for (size_t k = 0; k < got.traces.size(); ++k) {
            const Trace &g = got.traces[k], &w = want.traces[k];
            EXPECT_EQ(g.flags, w.flags) << i << " trace " << k;
            EXPECT_EQ(VecBits(g.start), VecBits(w.start)) << i << " trace " << k;
            EXPECT_EQ(VecBits(g.end), VecBits(w.end)) << i << " trace " << k;
            EXPECT_EQ(g.extent, w.extent) << i << " trace " << k;
            EXPECT_EQ(g.main_record, w.main_record) << i << " trace " << k;
        }
    }
    // The traces' kinds in order: t a trace with the box, b one without (the eye line), j
    // the jump speed's.
    static std::string Kinds(const DetourOutcome& o) {
        // The record is tested before the extent, since the jump speed's check also uses a box. A
        // zero first extent marks the thin line, which works because the cases here have a nonzero
        // radius.
        std::string s;
        for (const Trace& k : o.traces) s += !k.main_record ? 'j' : k.extent[0] == 0 ? 'b' : 't';
        return s;
    }

    uint32_t level = 0, actor = 0, zone = 0, main_record = 0;
    uint32_t frame_handler = 0, frame_state = 0, frame_ebp = 0;
    double draw = 0;
    int sqrts = 0, sights = 0, draws = 0;
    std::deque<uint32_t> seen;
    std::deque<Answer> answers;
    std::vector<Trace> traces;
    std::vector<std::vector<uint32_t>> record_words;
    std::vector<std::array<uint32_t, 3>> modes;
};

// ---- the trace tests and the jump speed ----

// Both tests: the level's line check with the record, the actor, the end and start
// points, flags 6, the extent (R, R, H) for a set low byte (else none) and 0; the end of
// the test along is start + offset stored as f32; clear only for a time of exactly 1.0.
TEST_F(MovingActorDetourTest, TraceTests) {
    // Prepare is not used in this test, so the radius and height are written by hand.
    WriteFloat(actor + 988, 20.25f);
    WriteFloat(actor + 992, 30.5f);
    const uint32_t record = AllocData(44);
    const Vec start{100.1f, -3.3f, 7.77f}, other{0.3f, 1e-4f, -8.25f};
    const Vec sum = Add(start, other);
    // Besides 1.0 itself, the neighbours on both sides and a negative time are tried; 0x3f800001,
    // just above 1.0, has to count as blocked too.
    for (auto [time, clear] : {std::pair{Bits(1.0f), 1u}, std::pair{kBlocked, 0u}, std::pair{0x3f800001u, 0u},
                               std::pair{Bits(-1.0f), 0u}}) {
        // The second value is nonzero as a word but has a zero low byte, so testing the whole word
        // would wrongly pass the box.
        for (uint32_t use : {0x00000001u, 0xFFFFFF00u}) {
            SCOPED_TRACE(testing::Message() << std::hex << time << " " << use);
            const std::array<uint32_t, 3> extent = use & 0xFF ? std::array<uint32_t, 3>{Bits(20.25f), Bits(20.25f), Bits(30.5f)}
                                                             : std::array<uint32_t, 3>{0, 0, 0};
            // Setting the record beforehand keeps the fake from choosing it, so main_record holds
            // only if the routine passes on the record it was given.
            main_record = record;
            traces.clear();
            answers = {Answer{time}};
            EXPECT_EQ(CallThiscall(kBetween, actor, {record, Bits(start[0]), Bits(start[1]), Bits(start[2]), Bits(other[0]),
                                                     Bits(other[1]), Bits(other[2]), use}),
                      clear);
            answers = {Answer{time}};
            EXPECT_EQ(CallThiscall(kAlong, actor, {record, Bits(start[0]), Bits(start[1]), Bits(start[2]), Bits(other[0]),
                                                   Bits(other[1]), Bits(other[2]), use}),
                      clear);
            ASSERT_EQ(traces.size(), 2u);
            EXPECT_EQ(VecBits(traces[0].end), VecBits(start));  // between: the end first
            EXPECT_EQ(VecBits(traces[0].start), VecBits(other));
            EXPECT_EQ(VecBits(traces[1].start), VecBits(start));
            EXPECT_EQ(VecBits(traces[1].end), VecBits(sum));
            for (const Trace& k : traces) {
                EXPECT_EQ(k.flags, 6u);
                EXPECT_EQ(k.extent, extent);
                EXPECT_TRUE(k.main_record);
            }
        }
    }
}

// The jump speed: P = L + W x (R + K6) probed from 2H above with flags 4 and the box, a
// fresh CheckResult; sqrt(2 G rise) for G from the +540 object, or +1232 for G below zero.
TEST_F(MovingActorDetourTest, JumpSpeedMatchesItsStepsOnRandomCases) {
    std::mt19937 rng(2556105);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), u01(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        DetourCase c;
        c.l = {unit(rng) * 2000, unit(rng) * 2000, unit(rng) * 300};
        c.r = 8.0f + u01(rng) * 30.0f;
        c.h = 10.0f + u01(rng) * 40.0f;
        // One case in ten has G at half of C0 and one has G exactly C0, covering both sides of the
        // strict test; the rest take either sign.
        c.gravity = i % 10 == 0 ? float(-C0) * 0.5f : i % 10 == 1 ? float(-C0) : unit(rng) * 12.0f;
        c.largest = u01(rng) * 500.0f;
        const Vec w{unit(rng), unit(rng), unit(rng)};
        Answer a;
        a.z = c.l[2] + unit(rng) * 100.0f;
        // Raw random bits, NaNs included, serve as the time, since the jump speed must not depend
        // on it.
        a.time = rng();
        c.answers = {a};
        Prepare(c);
        std::vector<Trace> want;
        const double speed = JumpSpeedModel(c, w, [&](const Trace& k) {
            want.push_back(k);
            return a;
        });
        CallCdecl(kJumpSpeed, {actor, Bits(w[0]), Bits(w[1]), Bits(w[2])});
        // The speed comes back on the FPU stack and is compared as a full double, by bits, so that
        // the NaN of a negative rise can match as well.
        const double got = guest::FpuPop(&ctx);
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(speed)) << i << " " << got << " " << speed;
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].flags, 4u);
        EXPECT_EQ(VecBits(traces[0].start), VecBits(want[0].start)) << i;
        EXPECT_EQ(VecBits(traces[0].end), VecBits(want[0].end)) << i;
        EXPECT_EQ(traces[0].extent, want[0].extent);
        EXPECT_EQ(record_words[0], (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, Bits(1.0f), 0xFFFFFFFF}));
        // With G below C0 the routine must return without calling the square root at all.
        EXPECT_EQ(sqrts, -c.gravity < C0 ? 0 : 1) << i;
        if (HasFailure()) return;
    }
}

// ---- the decision ----

TEST_F(MovingActorDetourTest, MatchesItsStepsOnRandomCases) {
    std::mt19937 rng(2556255);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), u01(0.0f, 1.0f);
    std::array<int, 3> kinds{};  // nothing, a new point, a jump
    size_t most = 0;
    for (int i = 0; i < 4000; ++i) {
        DetourCase c;
        // Mode 2 sits last in the list and can be drawn only in every fortieth case, as it ends at
        // once and exercises little.
        c.mode = std::array<uint8_t, 7>{1, 1, 1, 3, 4, 0, 2}[rng() % (i % 40 == 0 ? 7 : 6)];
        c.l = {unit(rng) * 3000, unit(rng) * 3000, unit(rng) * 500};
        c.r = 8.0f + u01(rng) * 30.0f;
        c.h = 10.0f + u01(rng) * 40.0f;
        c.eye = 4.0f + u01(rng) * 30.0f;
        // The short reaches bring targets near the radius and within twice the height, limits that
        // a reach of 400 alone would seldom hit.
        const float reach = rng() % 8 == 0 ? c.r * 1.2f : rng() % 3 == 0 ? c.h * 1.5f : 400.0f;
        c.t = {c.l[0] + unit(rng) * reach, c.l[1] + unit(rng) * reach, c.l[2] + unit(rng) * 80.0f};
        // A gravity of 1.0 makes G negative, which leads to the largest speed.
        c.gravity = rng() % 5 == 0 ? 1.0f : -u01(rng) * 20.0f;
        c.largest = 50.0f + u01(rng) * 300.0f;
        c.draw = u01(rng);
        for (int k = 0; k < 3; ++k) c.seen.push_back(rng() % 2);
        // Twenty answers never run out: the longest path has eleven traces, two for the escape,
        // one for the double rise, six for the sides and two for the remaining vertical step.
        for (int k = 0; k < 20; ++k) {
            Answer a;
            const uint32_t kind = rng() % 10;
            a.time = kind < 6 ? Bits(1.0f) : kind < 9 ? Bits(u01(rng)) : kBlocked;
            a.z = c.l[2] + unit(rng) * 60.0f;
            a.normal = {unit(rng), unit(rng), unit(rng)};
            c.answers.push_back(a);
        }
        const DetourOutcome want = DetourModel(c);
        ExpectSame(Run(c), want, i);
        if (HasFailure()) return;
        ++kinds[want.jumped ? 2 : want.result];
        most = std::max(most, want.traces.size());
    }
    // The limits guard the random draw itself: without them the test could pass while hardly
    // reaching a jump or a long path.
    EXPECT_GT(kinds[0], 300);
    EXPECT_GT(kinds[1], 300);
    EXPECT_GT(kinds[2], 100);
    EXPECT_GE(most, 10u);
}

// The description's edge rows: each against the model, its trace kinds in order and the
// fact it names.
TEST_F(MovingActorDetourTest, EdgeRows) {
    // A ledge is a clear line with its contact at 60, above the default height of 30. A plain
    // clear answer has its contact at 0, which from that height gives a negative rise and so no
    // jump.
    const Answer clear, blocked{kBlocked}, ledge{Bits(1.0f), 60.0f};
    struct Row {
        const char* name;
        std::function<void(DetourCase&)> set;
        std::string kinds;
        uint32_t result;
        std::function<void(const DetourCase&, const DetourOutcome&)> check = nullptr;
    };
    // Answers are listed in trace order and run into clear ones when used up. In the row with a
    // jump above the largest, G = 4000 and a contact at 500 give sqrt(8000 x 472.75), about 1945,
    // against a limit of 253.8, so "ttj" is followed by the side step's "btt".
    const Row rows[] = {
        {"mode 2: nothing", [](DetourCase& c) { c.mode = 2; }, "", 0},
        {"within the radius: the distance only",
         [](DetourCase& c) {
             c.r = 20.0f;
             c.t = {c.l[0] + 12, c.l[1] + 15.99f, c.l[2]};
         },
         "", 0},
        {"at the radius: on to the traces",
         [&](DetourCase& c) {
             c.r = 20.0f;
             c.t = {c.l[0] + 12, c.l[1] + 16, c.l[2]};
             c.answers = {clear, clear, ledge};
         },
         "ttj", 1},
        {"modes 3 and 4, below and close: down first, the fallback skips down",
         [&](DetourCase& c) {
             c.mode = 3;
             c.t = {c.l[0] + 30, c.l[1], c.l[2] - 10};
             c.answers = {blocked, blocked, blocked, blocked};
         },
         "tbbt", 0,
         [](const DetourCase& c, const DetourOutcome& o) {
             EXPECT_EQ(VecBits(o.traces[0].end), VecBits({c.l[0], c.l[1], c.l[2] - c.h}));
             EXPECT_EQ(VecBits(o.traces[3].end), VecBits({c.l[0], c.l[1], c.l[2] + c.h}));
         }},
        {"close means 2H above d: at 2H the escape is not tried",
         [&](DetourCase& c) {
             c.mode = 3;
             c.t = {c.l[0] + 61.0f, c.l[1], c.l[2] - 10};  // d = 2H
             c.answers = {clear, clear, clear};
         },
         "btt", 1},
        {"a height difference of exactly H: no escape",
         [&](DetourCase& c) {
             c.mode = 3;
             c.t = {c.l[0] + 30, c.l[1], c.l[2] + c.h};
         },
         "btt", 1},
        {"a height difference equal to the zero constant: up, and no rise out of sight",
         [&](DetourCase& c) {
             c.mode = 3;
             c.l[2] = 0;
             c.t = {c.l[0] + 30, c.l[1], float(C0)};
             c.seen = {0};
             c.answers = {blocked};
         },
         "tbtt", 1,
         [](const DetourCase& c, const DetourOutcome& o) {
             EXPECT_EQ(VecBits(o.traces[0].end), VecBits({c.l[0], c.l[1], c.h}));
         }},
        {"mode 1 with a rise of exactly K8: the side step",
         [&](DetourCase& c) {
             c.l[2] = 0;
             c.t[2] = float(K8);
             c.answers = {Answer{Bits(0.125f)}};
         },
         "tbtt", 1},
        {"down and clear: T = L - H",
         [&](DetourCase& c) {
             c.mode = 4;
             c.t = {c.l[0] + 30, c.l[1], c.l[2] - 10};
         },
         "tt", 1,
         [](const DetourCase& c, const DetourOutcome& o) {
             EXPECT_EQ(o.t, VecBits({c.l[0], c.l[1], c.l[2] - c.h}));
         }},
        {"out of sight and above: twice H up",
         [&](DetourCase& c) {
             c.mode = 3;
             c.t = {c.l[0] + 300, c.l[1], c.l[2] + 10};
             c.seen = {0};
         },
         "t", 1,
         [](const DetourCase& c, const DetourOutcome& o) {
             EXPECT_EQ(o.t, VecBits({c.l[0], c.l[1], c.l[2] + 2 * c.h}));
         }},
        {"mode 1 probe time exactly K3: no jump, the side step",
         [&](DetourCase& c) { c.answers = {Answer{Bits(float(K3))}}; },
         "tbtt", 1},
        {"mode 1 probe time above K3: the jump",
         [&](DetourCase& c) { c.answers = {Answer{Bits(std::nextafter(float(K3), 1.0f))}, clear, ledge}; },
         "ttj", 1},
        {"mode 1 giving up above K8",
         [&](DetourCase& c) {
             c.t[2] = float(c.l[2] + K8 + 1);
             c.answers = {Answer{Bits(0.125f)}};
         },
         "t", 0},
        {"G below zero: the largest speed passes",
         [&](DetourCase& c) { c.gravity = float(C0 * 0.5); },
         "ttj", 1,
         [](const DetourCase& c, const DetourOutcome& o) {
             EXPECT_TRUE(o.jumped);
             EXPECT_EQ(o.v1[2], Bits(c.largest));
         }},
        {"a jump above the largest: the side step",
         [&](DetourCase& c) {
             c.gravity = -4000.0f;
             c.answers = {clear, clear, Answer{Bits(1.0f), 500.0f}};
         },
         "ttjbtt", 1},
        {"the first side wins",
         [&](DetourCase& c) { c.mode = 0; },
         "btt", 1},
        {"both sides fail in mode 1: no fallback",
         [&](DetourCase& c) { c.answers = {blocked, blocked, clear, blocked, clear, clear, blocked}; },
         "ttbtbtt", 0},
        {"a time just below 1.0 is blocked",
         [&](DetourCase& c) {
             c.mode = 0;
             c.answers = {blocked, blocked, blocked};
         },
         "bbttt", 1,
         [](const DetourCase& c, const DetourOutcome& o) {
             EXPECT_EQ(o.t, VecBits({c.l[0], c.l[1], c.l[2] - c.h}));
         }},
        {"a draw just below K3 checks the way again",
         [&](DetourCase& c) {
             c.draw = K3 - 0x1p-30;
             c.answers = {clear, clear, Answer{kBlocked, 0, {1, 2, 4}}};
         },
         "tttj", 1},
        {"a draw of K3 does not",
         [&](DetourCase& c) {
             c.draw = K3;
             c.answers = {clear, clear, ledge};
         },
         "ttj", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DetourCase c;
        row.set(c);
        const DetourOutcome got = Run(c);
        // The model gets the same case that Run had, so a row is checked both against the steps
        // and against its own literal expectations below.
        ExpectSame(got, DetourModel(c), 0);
        EXPECT_EQ(Kinds(got), row.kinds);
        EXPECT_EQ(got.result, row.result);
        // The checks index into the traces, so a row that recorded none must not run its check.
        if (row.check && !got.traces.empty()) row.check(c, got);
    }
}

// The two funclets, entered as the runtime enters them with the decision's frame: the
// caught text from [ebp-0xf4] thrown again from [ebp-0xf0], returning at the name
// funclet; that one appends the routine's name and rethrows.
TEST_F(MovingActorDetourTest, Funclets) {
    // The frame is made up inside the stack area; the caught text's slot is the part of it that
    // the test fills in.
    const uint32_t frame = kStackTop - 0x200;
    WriteWords(frame - 0xf4, {0x7E470923});
    // Junk in eax and ecx shows that the funclets take nothing from them and work from the frame.
    ctx.eax = ctx.ecx = 0xBAD0BAD0;
    GuestThrowReachedHost t = EnterUntilThrow(kRethrow, frame, frame - 0x120);
    EXPECT_EQ(t.object, frame - 0xf0);
    EXPECT_EQ(ReadGuestU32(frame - 0xf0), 0x7E470923u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    // The throw does not return, so its return address is simply the next byte of code, where the
    // second funclet begins.
    EXPECT_EQ(t.return_address, kUnwind);
    // The first funclet must not log anything; the name is appended in the second one.
    EXPECT_TRUE(history.empty());
    t = EnterUntilThrow(kUnwind, frame, frame - 0x120);
    ExpectLines(history, {{0x229994, 0x259254}});
    EXPECT_EQ(history[0].return_address, kUnwind + 0xf);
    // A null object is how the C++ runtime is told to throw the current exception again.
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, kUnwind + 0x1b);
}

}  // namespace TW_TEST_FILE_ID
