// Checks one guarded routine's pair of catch funclets as the guest runtime enters them
// (ebp = the routine's frame): the rethrow of the caught text from its catch slot through
// its throw slot, and the name entry in the error history followed by the rethrow of the
// exception in flight.
#pragma once
#include <gtest/gtest.h>

#include <functional>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

struct GuardPair {
    uint32_t rethrow_entry, unwind_entry;
    int32_t catch_slot, throw_slot;  // from ebp
    uint32_t name_text;
    // A rethrow shorter than the plain 20 bytes names where its throw returns (its own end);
    // 0: entry + 0x14.
    uint32_t throw_return = 0;
    // A name funclet too short for its own calls runs the tail of the plain one at `tail`
    // and returns where that one's calls return; 0: its own calls.
    uint32_t tail = 0;
};

// enter(entry, ebp, esp) is the fixture's EnterUntilThrow; history its record of the
// error-history calls.
using EnterFunclet = std::function<GuestThrowReachedHost(uint32_t entry, uint32_t ebp, uint32_t esp)>;
inline void CheckGuardPair(const EnterFunclet& enter, std::vector<RecordedCall>& history, const GuardPair& p) {
    constexpr uint32_t kFrame = 0x03E00100;
    SCOPED_TRACE(testing::Message() << std::hex << p.rethrow_entry);
    WriteGuestU32(kFrame + p.catch_slot, 0x00C0FFEE);
    GuestThrowReachedHost t = enter(p.rethrow_entry, kFrame, kFrame - 0x40);
    EXPECT_EQ(t.object, kFrame + p.throw_slot);
    EXPECT_EQ(ReadGuestU32(kFrame + p.throw_slot), 0x00C0FFEEu);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, p.throw_return ? p.throw_return : p.rethrow_entry + 0x14);
    history.clear();
    t = enter(p.unwind_entry, kFrame, kFrame - 0x40);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], p.name_text);
    const uint32_t calls_of = p.tail ? p.tail : p.unwind_entry;
    EXPECT_EQ(history[0].return_address, calls_of + 0xF);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, calls_of + 0x1B);
}
