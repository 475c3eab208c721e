// What the movement tests share: the innermost guard registration seen from inside a
// fake, and the check of a guarded routine's two funclets (a thrown text rethrown from the
// catch slot, ebp-0x18 unless given, through the throw slot, ebp-0x14 unless given, and the
// routine's name appended to the error history before the rethrow).
#pragma once
#include <initializer_list>
#include <vector>

#include "support/engine_fakes.h"

// The guest state at a call, for entering a routine's inner entry on the frame the routine
// built itself: the stack from the caller's esp after the call up to the stack top, the
// actor's first words and the guard chain's head.
struct FrameSnapshot {
    uint32_t esp = 0, ebp = 0, chain = 0;
    size_t log_size = 0;   // the calls logged up to and with this one
    std::vector<uint32_t> stack, actor;
    void Take(const GuestContext* c, uint32_t popped, uint32_t actor_address, uint32_t actor_words, uint32_t kpcr,
              size_t logged) {
        esp = c->esp + popped;
        ebp = c->ebp;
        stack.clear();
        for (uint32_t a = esp; a < GuestFixture::kStackTop; a += 4) stack.push_back(ReadGuestU32(a));
        actor.clear();
        for (uint32_t i = 0; i < actor_words; ++i) actor.push_back(ReadGuestU32(actor_address + 4 * i));
        chain = ReadGuestU32(kpcr);
        log_size = logged;
    }
    void Restore(GuestContext& ctx, uint32_t actor_address, uint32_t kpcr) const {
        for (size_t i = 0; i < stack.size(); ++i) WriteGuestU32(esp + 4 * uint32_t(i), stack[i]);
        for (size_t i = 0; i < actor.size(); ++i) WriteGuestU32(actor_address + 4 * uint32_t(i), actor[i]);
        WriteGuestU32(kpcr, chain);
        ctx.esp = esp;
        ctx.ebp = ebp;
    }
};

// A test's log of calls (each with its return address `ret`): the nth call returning to an
// address, how many do, and the return addresses in order.
template <class CallRecord>
const CallRecord& SiteIn(const std::vector<CallRecord>& log, uint32_t ret, size_t nth = 0) {
    for (const CallRecord& k : log)
        if (k.ret == ret && nth-- == 0) return k;
    ADD_FAILURE() << "no call returning to " << std::hex << ret;
    // A record of zero arguments enough for any check that reads one.
    static const CallRecord none = [] {
        CallRecord k{};
        k.args.assign(64, 0);
        return k;
    }();
    return none;
}
template <class CallRecord>
size_t CountIn(const std::vector<CallRecord>& log, uint32_t ret) {
    size_t n = 0;
    for (const CallRecord& k : log) n += k.ret == ret;
    return n;
}
template <class CallRecord>
std::vector<uint32_t> RetsIn(const std::vector<CallRecord>& log) {
    std::vector<uint32_t> r;
    for (const CallRecord& k : log) r.push_back(k.ret);
    return r;
}

struct Registration {
    uint32_t handler = 0, try_state = 0, frame = 0, return_address = 0;
};

class MovementFixture : public EngineFixture {
protected:
    // The registration at fs:[0]: its handler, try state, the frame it belongs to (ebp)
    // and the frame's return address.
    static Registration Guard(GuestContext* c) {
        const uint32_t r = ReadGuestU32(c->fs_base);
        if (r == 0xFFFFFFFF) return {};
        return {ReadGuestU32(r + 4), ReadGuestU32(r + 8), r + 0xc, ReadGuestU32(r + 0x10)};
    }

    // The pair's catch and throw slots (ebp-relative); the rethrow's throw returns to the
    // pair's second entry (20 bytes on with both slots within 128 bytes of ebp).
    struct FuncletRow {
        uint32_t rethrow, unwind, name;
        int32_t catch_slot = -0x18, throw_slot = -0x14;
    };
    void ExpectGuardFunclets(std::initializer_list<FuncletRow> rows) {
        for (const FuncletRow& row : rows) {
            SCOPED_TRACE(row.rethrow);
            const uint32_t ebp = kStackTop - 0x400;
            WriteWords(ebp + uint32_t(row.catch_slot), {0x7E47});
            GuestThrowReachedHost t = EnterUntilThrow(row.rethrow, ebp, ebp - 0x300);
            EXPECT_EQ(ReadGuestU32(ebp + uint32_t(row.throw_slot)), 0x7E47u);
            EXPECT_EQ(t.object, ebp + uint32_t(row.throw_slot));
            EXPECT_EQ(t.throw_info, 0x26950cu);
            EXPECT_EQ(t.return_address, row.unwind);
            history.clear();
            t = EnterUntilThrow(row.unwind, ebp, ebp - 0x300);
            ExpectLines(history, {{0x229994, row.name}});
            if (!history.empty()) EXPECT_EQ(history[0].return_address, row.unwind + 0xf);
            EXPECT_EQ(t.object, 0u);
            EXPECT_EQ(t.return_address, row.unwind + 0x1b);
        }
    }
};
