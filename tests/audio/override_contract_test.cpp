/*
 * Checks that guest arguments are read from just above the return address, the first at esp + 4,
 * and that a return puts the result in eax and pops the address together with the arguments.
 */
#include <gtest/gtest.h>

#include "runtime/kit/override_contract.h"
#include "sound_test_support.h"

TEST(OverrideContract, ReadsArgumentsAndFloatsAboveTheReturnAddress) {
    EnsureGuestMemory();
    uint32_t esp = 0x00080000;
    WriteGuestU32(esp, 0xDEADBEEF);
    WriteGuestU32(esp + 4, 7);
    WriteGuestU32(esp + 8, 0x3F800000);
    EXPECT_EQ(ReadGuestStackArg(esp, 0), 7u);
    EXPECT_EQ(ReadGuestStackArg(esp, 1), 0x3F800000u);
    EXPECT_EQ(ReadGuestStackFloat(esp, 1), 1.0f);
}

TEST(OverrideContract, ReturnsRemoveTheReturnAddressAndTheArguments) {
    struct Case {
        bool sound;
        uint32_t amount;  // argument count for the sound form, bytes for the other
        uint32_t esp_growth;
    } cases[] = {{true, 0, 4}, {true, 2, 12}, {false, 8, 12}, {true, 8, 36}, {false, 0, 4}};
    // Eight arguments in the sound form pop 4 + 8 * 4 = 36 bytes; an amount of 8 in the other form
    // is already in bytes and pops 12.
    for (const Case& c : cases) {
        GuestContext ctx{};
        ctx.esp = 0x1000;
        ctx.ecx = 5;
        if (c.sound)
            ReturnFromSoundOverride(&ctx, 0x1234, c.amount);
        else
            ReturnFromOverride(&ctx, 0x1234, c.amount);
        EXPECT_EQ(ctx.esp, 0x1000 + c.esp_growth) << c.sound << " " << c.amount;
        EXPECT_EQ(ctx.eax, 0x1234u);
        EXPECT_EQ(ctx.ecx, 5u);
    }
}
