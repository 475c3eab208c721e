// Host fakes of the engine routines that the first translated units call but that are
// not translated yet: the assertion report, the error history, the runtime's throw,
// memcpy and qsort. Each records its calls.
#pragma once
#include <cstring>
#include <functional>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

struct RecordedCall {
    uint32_t return_address;
    std::vector<uint32_t> args;
};

class EngineFixture : public GuestFixture {
protected:
    static constexpr uint32_t kAssertFail = 0x31720;
    static constexpr uint32_t kHistoryAppend = 0x302a0;
    static constexpr uint32_t kCxxThrow = 0x18de1e;
    static constexpr uint32_t kMemcpy = 0x18ea40;
    static constexpr uint32_t kQsort = 0x18f3d0;

    void SetUp() override {
        GuestFixture::SetUp();
        InstallAllocator();
        Fake(kAssertFail, Recorder(3, &asserts));
        Fake(kHistoryAppend, Recorder(3, &history));
        Fake(kCxxThrow, FakeThrowRoutine());
        Fake(kMemcpy, [this](GuestContext* c) {
            uint32_t dst = ReadGuestU32(c->esp + 4), src = ReadGuestU32(c->esp + 8), n = ReadGuestU32(c->esp + 12);
            memcpys.push_back({ReadGuestU32(c->esp), {dst, src, n}});
            std::memmove(GuestPtr(dst), GuestPtr(src), n);
            c->eax = dst;
            c->esp += 4;
        });
    }

    // A cdecl fake that records its return address and first `count` arguments.
    FakeFunction Recorder(int count, std::vector<RecordedCall>* calls) {
        return [count, calls](GuestContext* c) {
            RecordedCall call{ReadGuestU32(c->esp), {}};
            for (int i = 0; i < count; ++i) call.args.push_back(ReadGuestU32(c->esp + 4 + 4 * i));
            calls->push_back(call);
            c->esp += 4;
        };
    }

    // Enters a guest entry by hand (a funclet, with ebp = the guarded routine's frame) and
    // returns the throw that ends it; a return is a test failure.
    GuestThrowReachedHost EnterUntilThrow(uint32_t entry, uint32_t ebp, uint32_t esp) {
        ctx.ebp = ebp;
        ctx.esp = esp;
        try {
            GuestFunction f = LookupGuestFunction(entry);
            EXPECT_NE(f, nullptr) << std::hex << entry;
            if (f) f(&ctx);
            ADD_FAILURE() << "entry " << std::hex << entry << " returned";
        } catch (const GuestThrowReachedHost& t) {
            return t;
        }
        return {};
    }

    // An object-form name funclet entered by hand with ebp = `ebp`, its object already in
    // the frame: the routine's name, the full name of `object` (object_full_name faked here,
    // its text 0x00FA0000 plus the object's low half), then the rethrow. `far` is 3 for an
    // object slot more than 128 bytes from ebp (the calls after its load move on).
    void ExpectObjectNameFunclet(uint32_t entry, uint32_t ebp, uint32_t name_text, uint32_t object, uint32_t far) {
        uint32_t named = 0, name_return = 0, buffer = 0xFFFFFFFF;
        Fake(0x36be0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                 named = c->ecx;
                 name_return = ReadGuestU32(c->esp);
                 buffer = a[0];
                 return 0x00FA0000u + (c->ecx & 0xFFFF);
             }));
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, ebp, ebp - 0x200);
        EXPECT_EQ(named, object);
        EXPECT_EQ(buffer, 0u);  // the rotating buffer
        EXPECT_EQ(name_return, entry + 0x1b + far);
        ExpectLines(history, {{0x229994, name_text}, {0x22a69c, 0x00FA0000 + (object & 0xFFFF)}});
        EXPECT_EQ(history[0].return_address, entry + 0xf);
        EXPECT_EQ(history[1].return_address, entry + 0x26 + far);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
        EXPECT_EQ(t.return_address, entry + 0x32 + far);
    }

    // From inside a fake: a guest exception other than a thrown text (or, with
    // `thrown_text`, a thrown text) passes the host guards open on the guest stack,
    // innermost first, each one's handler run as the runtime's dispatch runs it (the test
    // links engine/logging_and_errors/eh_host_guard.cpp). What they append goes to the error
    // history's fake. With `unwind_actions`, the host unwind actions open among them run
    // too, in the same order (the local arrays they release are gone afterwards).
    void PassHostGuards(GuestContext* c, bool thrown_text = false, bool unwind_actions = false) {
        PassHostFrames(c, thrown_text, true, unwind_actions);
    }
    void PassHostFrames(GuestContext* c, bool thrown_text, bool guards, bool unwind_actions) {
        const uint32_t record = AllocData(32), info = thrown_text ? 0x26950c : AllocData(16);
        WriteWords(record, {0xE06D7363, 1, 0, 0, 3, 0x19930520, 0, info});
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            const uint32_t handler = ReadGuestU32(reg + 4);
            const bool guard = guards && (handler == kHostGuardHandler || handler == kHostGuardLineHandler);
            if (!guard && !(unwind_actions && handler == kHostUnwindActionHandler)) continue;
            const uint32_t esp = c->esp;
            c->esp -= 20;
            WriteWords(c->esp, {0xFE00FFF4, record, reg, 0, 0});
            LookupGuestFunction(handler)(c);
            EXPECT_EQ(c->esp, esp - 16);
            c->esp = esp;
        }
    }
    static constexpr uint32_t kHostGuardHandler = 0x10fe8, kHostGuardLineHandler = 0x10fe4,
                              kHostUnwindActionHandler = 0x10fe0, kHostFrameHandler = 0x10fb0;
    // The registrations open on the guest's chain, innermost first: each one's handler, and
    // after a host guard's its name text.
    static std::vector<uint32_t> OpenFrames(GuestContext* c) {
        std::vector<uint32_t> out;
        for (uint32_t reg = ReadGuestU32(c->fs_base); reg != 0xFFFFFFFF; reg = ReadGuestU32(reg)) {
            out.push_back(ReadGuestU32(reg + 4));
            if (out.back() == kHostGuardHandler) out.push_back(ReadGuestU32(reg + 8));
        }
        return out;
    }
    // From inside a fake: the host unwind actions alone, innermost first, each one's
    // clean-up run as an exception passing would run it (the guards add no lines).
    void PassHostUnwindActions(GuestContext* c) { PassHostFrames(c, false, false, true); }

    // A routine that runs under a host guard, and the stand-in it calls (an address, or
    // whatever a fake names itself by) from which an exception passes it.
    struct GuardedRoutineRow {
        const char* routine;
        uint32_t name_text, pass_at;
        std::function<void()> run;
    };
    // From inside the fake of stand-in `at`: passes the host guards, once, when the row
    // being run waits there.
    void PassHostGuardsAt(GuestContext* c, uint32_t at) {
        if (guard_pass_at != at) return;
        guard_pass_at = 0;
        PassHostGuards(c, guard_pass_text);
    }
    // Each routine run twice, another exception and then a thrown text passing it from its
    // stand-in: the first gains the routine's name once, the second nothing, and the guard
    // is gone when the routine returns.
    void ExpectGuardedRoutinesNameThemselves(const std::vector<GuardedRoutineRow>& rows) {
        const uint32_t chain = ReadGuestU32(kpcr);
        for (bool text : {false, true}) {
            guard_pass_text = text;
            for (const GuardedRoutineRow& row : rows) {
                history.clear();
                guard_pass_at = row.pass_at;
                row.run();
                EXPECT_EQ(guard_pass_at, 0u) << row.routine;  // it passed
                if (text) {
                    EXPECT_TRUE(history.empty()) << row.routine;
                } else {
                    ExpectLines(history, {{0x229994, row.name_text}});
                }
                EXPECT_EQ(ReadGuestU32(kpcr), chain) << row.routine;
            }
        }
    }
    uint32_t guard_pass_at = 0;
    bool guard_pass_text = false;
    // Recorded history lines against the expected ones, each compared over its own length
    // (the format and the values it takes).
    static void ExpectLines(const std::vector<RecordedCall>& got, const std::vector<std::vector<uint32_t>>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_GE(got[i].args.size(), want[i].size());
            EXPECT_EQ(std::vector<uint32_t>(got[i].args.begin(), got[i].args.begin() + want[i].size()), want[i])
                << "line " << i;
        }
    }

    // A DynArray record in the fixture's data area.
    uint32_t MakeArray(uint32_t data, uint32_t count, uint32_t max) {
        uint32_t a = AllocData(12);
        WriteWords(a, {data, count, max});
        return a;
    }
    std::vector<uint32_t> Array(uint32_t a) { return ReadWords(a, 3); }

    std::vector<RecordedCall> asserts, history, memcpys;
};
