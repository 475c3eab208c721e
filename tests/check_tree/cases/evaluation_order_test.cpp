// Planted faults of the evaluation-order check in tests.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {
using OrderTest = GuestFixture;

TEST_F(OrderTest, Faults) {
    EXPECT_EQ(CallCdecl(0x2000, {1}), ctx.eax);  // expect: evaluation-order
    EXPECT_EQ(CallStdcall(0x2010, {}), ReadGuestU32(0x3000));  // expect: evaluation-order
    EXPECT_NE(CallCdecl(0x2000, {1}), CallCdecl(0x2000, {2}));  // expect: evaluation-order
    const auto parenthesised = std::pair(CallCdecl(0x2000, {1}), ReadGuestU32(0x3000));  // expect: evaluation-order
    EXPECT_EQ(parenthesised.second, 0u);
}

TEST_F(OrderTest, Clean) {
    const uint32_t result = CallCdecl(0x2000, {1});
    EXPECT_EQ(result, ctx.eax);
    EXPECT_EQ(ReadGuestU32(0x3000), ctx.ecx);  // two reads
    EXPECT_EQ(CallCdecl(0x2000, {1}), 7u) << std::hex << ctx.eax;  // the message comes after
    const auto braced = std::pair{CallCdecl(0x2000, {1}), ReadGuestU32(0x3000)};  // a braced list orders its elements
    EXPECT_EQ(braced.second, 0u);
}
}  // namespace
