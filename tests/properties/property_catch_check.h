// Checks one property method's pair of catch routines as the guest runtime enters them
// (ebp = the routine's frame): the caught text thrown again from its slot, and the
// routine's name text (and, for methods, the property's full name) in the error history.
#pragma once
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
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
    if (p.history_lines == 2) EXPECT_EQ(history[1].args[0], 0x22a69cu);
}

