// The guard catch funclets of guest 0x1a000-0x1af9f, entered as the guest runtime's
// catch machinery enters them: ebp = the guarded routine's frame.
#include <gtest/gtest.h>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

class GuardFuncletTest : public EngineFixture {
protected:
    static constexpr uint32_t kFrame = 0x03E00100;

    GuestThrowReachedHost Enter(uint32_t entry) { return EnterUntilThrow(entry, kFrame, kFrame - 0x60); }
};

TEST_F(GuardFuncletTest, RethrowFuncletsThrowTheCaughtTextAgain) {
    struct Case {
        uint32_t entry;
        int32_t catch_slot, throw_slot;
        uint32_t GuestContext::*value;
        uint32_t GuestContext::*address;
    };
    const Case cases[] = {
        {0x1a0e3, -0x18, -0x14, &GuestContext::eax, &GuestContext::ecx},
        {0x1a173, -0x18, -0x14, &GuestContext::ecx, &GuestContext::edx},
        {0x1a203, -0x18, -0x14, &GuestContext::ecx, &GuestContext::edx},
        {0x1a46a, -0x1c, -0x18, &GuestContext::edx, &GuestContext::eax},
        {0x1a560, -0x18, -0x14, &GuestContext::eax, &GuestContext::ecx},
        {0x1a991, 8, -0x14, &GuestContext::eax, &GuestContext::ecx},
        {0x1aae7, -0x20, -0x18, &GuestContext::eax, &GuestContext::ecx},
        {0x1ae11, -0x18, -0x14, &GuestContext::edx, &GuestContext::eax},
        {0x1af5e, -0x18, -0x14, &GuestContext::eax, &GuestContext::ecx},
        {0x3038d, -28, -20, &GuestContext::eax, &GuestContext::ecx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        const uint32_t caught = 0x00C00000 + (c.entry & 0xFFFF);  // its own value: no slot left over from the row before
        WriteGuestU32(kFrame + c.catch_slot, caught);
        GuestThrowReachedHost t = Enter(c.entry);
        uint32_t slot = kFrame + c.throw_slot;
        EXPECT_EQ(t.object, slot);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(t.return_address, c.entry + 0x14);
        EXPECT_EQ(ReadGuestU32(slot), caught);
        EXPECT_EQ(ctx.*c.value, caught);
        EXPECT_EQ(ctx.*c.address, slot);
    }
    EXPECT_TRUE(history.empty());  // a thrown text leaves no history entry
}

TEST_F(GuardFuncletTest, UnwindFuncletsAppendTheNameAndRethrow) {
    struct Case { uint32_t entry, name, rethrow_return; };
    const Case cases[] = {
        {0x1a0f7, 0x22ede0, 0x1a112}, {0x1a187, 0x22ee00, 0x1a1a2}, {0x1a217, 0x22ee98, 0x1a232},
        {0x1a47e, 0x22ef28, 0x1a499}, {0x1a574, 0x22ef60, 0x1a58f}, {0x1a9a5, 0x22ef94, 0x1a9c0},
        {0x1aafb, 0x22efcc, 0x1ab16}, {0x1ae25, 0x22effc, 0x1ae40}, {0x1af72, 0x22f010, 0x1af8d},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.entry);
        history.clear();
        ctx.ebx = 0x5EB0;  // the variant at 0x1a9a5 rethrows through ebx = 0
        GuestThrowReachedHost t = Enter(c.entry);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].return_address, c.entry + 0xF);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], c.name);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0u);
        EXPECT_EQ(t.return_address, c.rethrow_return);
        EXPECT_EQ(ctx.esp, kFrame - 0x60 - 12);  // two words pushed, one dropped, one pushed, the return
    }
}

TEST_F(GuardFuncletTest, FurtherEntriesOfTheFunclets) {
    // 0x1ae14: after the load, with the caught value already in edx.
    ctx.edx = 0x0BADF00D;
    GuestThrowReachedHost t = Enter(0x1ae14);
    EXPECT_EQ(t.object, kFrame - 0x14);
    EXPECT_EQ(t.return_address, 0x1ae25u);
    EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x0BADF00Du);
    // 0x1a581: add [eax], eax, then the rethrow tail.
    uint32_t word = AllocData(4);
    WriteGuestU32(word, 5);
    ctx.eax = word;
    t = Enter(0x1a581);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x1a58fu);
    EXPECT_EQ(ReadGuestU32(word), word + 5);
    EXPECT_TRUE(history.empty());
    // 0x1a5a9: add esp, 12 and back to the host caller.
    ctx.esp = 0x03E00000;
    LookupGuestFunction(0x1a5a9)(&ctx);
    EXPECT_EQ(ctx.esp, 0x03E0000Cu);
}

}  // namespace TW_TEST_FILE_ID
