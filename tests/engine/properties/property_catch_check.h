// Checks one property method's pair of catch routines as the guest runtime enters them
// (ebp = the routine's frame): the caught text thrown again from its slot, and the
// routine's name text (and, for methods, the property's full name) in the error history;
// and the guard that each method opens itself while it runs.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

struct PropertyCatchPair {
    uint32_t rethrow, unwind, name_text, history_lines = 2;
};

template <class Enter>
inline void CheckPropertyCatchPair(Enter enter, std::vector<RecordedCall>& history, const PropertyCatchPair& p) {
    constexpr uint32_t kFrame = 0x03E00100;
    SCOPED_TRACE(testing::Message() << std::hex << p.rethrow);
    WriteGuestU32(kFrame - 0x18, 0x00C0FFEE);
    EXPECT_EQ(enter(p.rethrow, kFrame, kFrame - 0x40).object, kFrame - 0x14);
    EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x00C0FFEEu);
    history.clear();
    enter(p.unwind, kFrame, kFrame - 0x40);
    ASSERT_EQ(history.size(), p.history_lines);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], p.name_text);
    // The history calls return inside the funclet that made them: a funclet built for
    // another entry than its own would return elsewhere.
    EXPECT_EQ(history[0].return_address, p.unwind + 0xF);
    if (p.history_lines == 2) {
        EXPECT_EQ(history[1].args[0], 0x22a69cu);
        EXPECT_EQ(history[1].return_address, p.unwind + 0x25);
    }
}


// The guard a property method opens itself (not its catch routines): an exception other
// than a thrown text that passes while the method runs its callee appends the method's
// name text and then the property's full name (object_full_name's fake answers
// kFullName) to the error history. The test links the host guards' handler
// (engine/logging_and_errors/eh_host_guard.cpp and eh_frame_handler.cpp).
class PropertyGuardFixture : public EngineFixture {
protected:
    static constexpr uint32_t kFullName = 0x1E0000;
    struct OwnGuardRow {
        uint32_t routine;
        std::vector<uint32_t> args;
        uint32_t callee;       // where the exception passes (its first call): a fake there
        uint32_t callee_pops;  // stack bytes the callee pops (0 for cdecl)
        uint32_t name_text;
        bool float_result = false;  // the callee leaves a value on the x87 stack
        bool name_only = false;     // the guard names the routine alone, not the property
    };
    uint32_t CallThiscallArgs(uint32_t routine, uint32_t self, const std::vector<uint32_t>& a) {
        switch (a.size()) {
        case 0: return CallThiscall(routine, self, {});
        case 1: return CallThiscall(routine, self, {a[0]});
        case 2: return CallThiscall(routine, self, {a[0], a[1]});
        case 3: return CallThiscall(routine, self, {a[0], a[1], a[2]});
        case 4: return CallThiscall(routine, self, {a[0], a[1], a[2], a[3]});
        default: return CallThiscall(routine, self, {a[0], a[1], a[2], a[3], a[4]});
        }
    }
    void CheckOwnGuards(uint32_t property, const std::vector<OwnGuardRow>& rows) {
        Fake(0x36be0, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return kFullName; }));
        for (const OwnGuardRow& r : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << r.routine);
            // The fake stays after the row: it keeps what it needs by value and passes the
            // guards at its first call only.
            auto passes = std::make_shared<int>(0);
            Fake(r.callee, [this, passes, pops = r.callee_pops, fpu = r.float_result](GuestContext* c) {
                if ((*passes)++ == 0) PassHostGuards(c);
                if (fpu) guest::FpuPush(c, 0.0);
                c->eax = 0;
                c->esp += 4 + pops;
            });
            history.clear();
            CallThiscallArgs(r.routine, property, r.args);
            EXPECT_GE(*passes, 1);
            if (r.name_only) {
                ExpectLines(history, {{0x229994, r.name_text}});
            } else {
                ExpectLines(history, {{0x229994, r.name_text}, {0x22a69c, kFullName}});
            }
        }
    }
};
