// What the tests of the rotation, path and surface-following routines share: the image's
// constants (each with a value of its own and a full mantissa), a scripted level whose move,
// placement and line check record their calls and answer per call site, an actor with a
// recording event slot, recording fakes by address, calls with their stack words given as a
// vector (records by value), and the snapshot of a frame at a call site from which a
// secondary entry is entered.
#pragma once
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "movement_fixture.h"
#include "movement_test_support.h"
#include "runtime/kit/kit.h"

namespace rotation_paths_test {
using namespace movement_test;

// Image constants shared by several routines.
constexpr uint32_t kUnitA = 0x22f1d4, kZeroA = 0x22a038, kK3A = 0x22f338, kK2A = 0x23d298, kTangentA = 0x22f334,
                   kStepA = 0x24fd6c;
constexpr float kUnit = 1.00390637f, kZero = 0.00312487315f, kK3 = 2.99609017f, kK2 = 2.00195265f,
                kTangent = 0.498046935f, kStep = 0.0312481523f;
constexpr double kNormalizeFloor = 1.0 / 4096;   // D(0x2311d8) of the normalisation's fake

// The level's operations in the call log, by their slot offsets.
constexpr uint32_t kMove = 140, kPlace = 144, kLineCheck = 192;
constexpr uint32_t kSqrt = 0x134a0, kNormalize = 0x2e7e0, kFind = 0x37290;

struct Call {
    uint32_t callee, ret, ecx;
    std::vector<uint32_t> args;
    std::vector<uint32_t> record{};   // moves and line checks: their result as passed; line checks: end, start
    uint32_t handler = 0, try_state = 0;
    V3 Arg3(size_t i) const { return {F(args[i]), F(args[i + 1]), F(args[i + 2])}; }
};

inline std::vector<uint32_t> Words(V3 v) { return {W(v.x), W(v.y), W(v.z)}; }

// vector3_length_normalize as its description gives it: q rounded to f32, r = unit / sqrt(q),
// x and y scaled by r rounded, z by r itself; (0, 0, 0) below the floor.
inline V3 NormalizeModel(V3 v) {
    const double x = v.x, y = v.y, z = v.z;
    const double q = R(x * x + y * y + z * z);
    if (q < kNormalizeFloor) return {0, 0, 0};
    const double r = kUnit / std::sqrt(q), rf = R(r);
    return {R(x * rf), R(y * rf), R(z * r)};
}
// The root that math_sqrt pushes for an f32 argument, as the routines store it.
inline float SqrtModel(double x) { return R(std::sqrt(double(R(x)))); }

class RotationPathsFixture : public RecordingFakes<MovementFixture, Call>, public HitScript {
protected:
    // A call joins the log as it returns: after its fake's work, before the hook of its site.
    RotationPathsFixture() { logs_at_return = true; }
    void SetUp() override {
        MovementFixture::SetUp();
        for (auto [a, v] : std::vector<std::pair<uint32_t, float>>{
                 {kUnitA, kUnit}, {kZeroA, kZero}, {kK3A, kK3}, {kK2A, kK2}, {kTangentA, kTangent}, {kStepA, kStep}})
            WriteFloat(a, v);

        level = AllocData(256);
        const uint32_t level_vtable = AllocData(256);
        WriteWords(level, {level_vtable});
        // The move: the actor travels the part of the displacement the scripted hit gives
        // (time / unit) and takes the rotation passed when `moves_turn` is set.
        WriteWords(level_vtable + kMove, {FakeAt([this](GuestContext* c) {
                       Call k = Record(c, kMove, ReadWords(c->esp + 4, 13));
                       k.record = ReadWords(k.args[7], 11);
                       const Hit h = Answer(k.ret, {kUnit, {0, 0, 0}, 0});
                       const double part = double(h.time) / kUnit;
                       for (uint32_t i = 0; i < 3; ++i)
                           WriteGuestU32(actor + 620 + 4 * i,
                                         W(R(F(ReadGuestU32(actor + 620 + 4 * i)) + F(k.args[1 + i]) * part)));
                       if (moves_turn) WriteWords(actor + 632, {k.args[4], k.args[5], k.args[6]});
                       Report(k.args[7], h);
                       FinishLogging(c, k, 13);
                   })});
        WriteWords(level_vtable + kPlace, {FakeAt([this](GuestContext* c) {
                       Call k = Record(c, kPlace, ReadWords(c->esp + 4, 6));
                       WriteWords(actor + 620, {k.args[1], k.args[2], k.args[3]});
                       FinishLogging(c, k, 6);
                   })});
        WriteWords(level_vtable + kLineCheck, {FakeAt([this](GuestContext* c) {
                       Call k = Record(c, kLineCheck, ReadWords(c->esp + 4, 9));
                       k.record = ReadWords(k.args[0], 11);
                       for (uint32_t w : ReadWords(k.args[2], 3)) k.record.push_back(w);
                       for (uint32_t w : ReadWords(k.args[3], 3)) k.record.push_back(w);
                       const Hit h = line_hits.Answer(k.ret, {kUnit, {0, 0, 0}, 0});
                       Report(k.args[0], h);
                       FinishLogging(c, k, 9);
                   })});

        actor = AllocData(2400);
        const uint32_t actor_vtable = AllocData(64);
        WriteWords(actor, {actor_vtable});
        WriteWords(actor_vtable + 16, {FakeAt([this](GuestContext* c) { FinishLogging(c, Record(c, actor, ReadWords(c->esp + 4, 3)), 3); })});
        WriteWords(actor + 508, {level});
        Logged(kSqrt, 1, true, [](GuestContext* c, Call& k) {
            guest::FpuPush(c, std::sqrt(double(F(k.args[0]))));
            return 0x5a5au;
        });
        Logged(kNormalize, 1, false, [](GuestContext* c, Call& k) {
            WriteVec(k.args[0], NormalizeModel(Vec(c->ecx)));
            return k.args[0];
        });
        Logged(kFind, 2, false, [](GuestContext*, Call& k) { return 0xF0000000u | k.args[0]; });
    }

    // A call with the guard registration it runs under, if any.
    Call Record(GuestContext* c, uint32_t callee, std::vector<uint32_t> args) override {
        Call k{callee, ReadGuestU32(c->esp), c->ecx, std::move(args)};
        const uint32_t registration = ReadGuestU32(kpcr);
        if (registration != 0xFFFFFFFF) {
            k.handler = ReadGuestU32(registration + 4);
            k.try_state = ReadGuestU32(registration + 8);
        }
        return k;
    }
    // What a level operation writes into its result: the time, the normal and the actor.
    static void Report(uint32_t record, const Hit& h) {
        WriteGuestU32(record + 36, W(h.time));
        WriteVec(record + 20, h.normal);
        WriteGuestU32(record + 4, h.actor);
    }

    // A call whose stack words are given (records by value), with the fixture's checks of the
    // stack and the callee-saved registers; `popped`: the bytes the callee removes.
    uint32_t CallWords(uint32_t address, uint32_t ecx, const std::vector<uint32_t>& words, uint32_t popped) {
        ctx.esp = kStackTop;
        for (size_t i = words.size(); i-- > 0;) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, words[i]);
        }
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, kHostCallReturnMarker);
        ctx.ecx = ecx;
        ctx.ebx = kSentinelEbx;
        ctx.esi = kSentinelEsi;
        ctx.edi = kSentinelEdi;
        ctx.ebp = kSentinelEbp;
        const uint32_t head = ReadGuestU32(kpcr);
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop - 4 * uint32_t(words.size()) + popped) << "esp not balanced";
        EXPECT_EQ(ReadGuestU32(kStackTop - 4 * uint32_t(words.size()) - 4), kHostCallReturnMarker)
            << "return address overwritten";
        EXPECT_EQ(ctx.ebx, kSentinelEbx) << "ebx not kept";
        EXPECT_EQ(ctx.esi, kSentinelEsi) << "esi not kept";
        EXPECT_EQ(ctx.edi, kSentinelEdi) << "edi not kept";
        EXPECT_EQ(ctx.ebp, kSentinelEbp) << "ebp not kept";
        EXPECT_EQ(ReadGuestU32(kpcr), head) << "chain head not restored";
        return ctx.eax;
    }
    // The stack under the calls filled with a pattern, so that a local read before it is
    // written shows.
    void GarbleStack() {
        for (uint32_t a = kStackTop - 0x1000; a < kStackTop; a += 4) WriteGuestU32(a, 0xA5A5A5A5);
    }

    // The routine's state at the return from the call at `ret` (the nth): its stack from esp
    // (after the callee's pops) up, ebp, esi, ebx and the chain head; a secondary entry
    // runs from it.
    struct Snapshot {
        uint32_t esp = 0, ebp = 0, esi = 0, ebx = 0, chain = 0, callee_this = 0;
        std::vector<uint32_t> stack, args;
        size_t calls_before = 0;
    };
    void SnapshotAt(uint32_t ret, uint32_t popped, Snapshot* s) {
        at[ret] = [this, popped, s](GuestContext* c) {
            if (!s->stack.empty()) return;
            s->esp = c->esp + 4 + popped;
            s->ebp = c->ebp;
            s->esi = c->esi;
            s->ebx = c->ebx;
            s->chain = ReadGuestU32(kpcr);
            s->callee_this = c->ecx;
            s->args = log.back().args;
            s->calls_before = log.size();
            s->stack = ReadWords(s->esp, (kStackTop - s->esp) / 4);
        };
    }
    // The stack and chain of the snapshot put back, esp, ebp, esi and ebx set, `prepare` run
    // (the registers and the x87 stack the entry reads), and the entry run; it must leave as
    // the routine does, with every argument popped.
    void EnterFrom(const Snapshot& s, uint32_t entry, const std::function<void()>& prepare = {}) {
        for (size_t i = 0; i < s.stack.size(); ++i) WriteGuestU32(s.esp + 4 * uint32_t(i), s.stack[i]);
        WriteGuestU32(kpcr, s.chain);
        ctx.esp = s.esp;
        ctx.ebp = s.ebp;
        ctx.esi = s.esi;
        ctx.ebx = s.ebx;
        ctx.eax = ctx.ecx = ctx.edx = ctx.edi = 0x0BAD0BAD;
        if (prepare) prepare();
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop) << std::hex << entry;
        EXPECT_EQ(ctx.ebp, kSentinelEbp) << std::hex << entry;
        EXPECT_EQ(ctx.esi, kSentinelEsi) << std::hex << entry;
        EXPECT_EQ(ctx.ebx, kSentinelEbx) << std::hex << entry;
        EXPECT_EQ(ctx.edi, kSentinelEdi) << std::hex << entry;
    }
    // The calls of `log` from `from` on.
    std::vector<Call> CallsFrom(size_t from) const { return std::vector<Call>(log.begin() + long(from), log.end()); }
    static void ExpectSameCalls(const std::vector<Call>& got, const std::vector<Call>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].callee, want[i].callee) << i;
            EXPECT_EQ(got[i].ret, want[i].ret) << i;
            EXPECT_EQ(got[i].args, want[i].args) << i;
        }
    }

    uint32_t level = 0, actor = 0;
    bool moves_turn = false;
    HitScript line_hits;
};

}  // namespace rotation_paths_test
