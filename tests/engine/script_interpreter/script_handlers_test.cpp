// The core script opcode handlers over bytecode, frames and a native table in guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "script_fixture.h"

namespace TW_TEST_FILE_ID {

using ScriptHandlerTest = ScriptFixture;

// ---- the default handler and the counter reset ----

TEST_F(ScriptHandlerTest, DefaultHandlerLogsTheByteBeforeTheCodePointerOncePerRun) {
    // One-byte opcodes and the second byte of an extended opcode: whatever byte precedes
    // the code pointer is logged, zero-extended, and the pointer is left alone.
    for (uint8_t byte : {0x00, 0x5A, 0x7F, 0x80, 0xFF}) {
        SCOPED_TRACE(static_cast<int>(byte));
        log_events.clear();
        uint32_t frame = MakeFrame({0x3C, byte, 0x11}, MakeObject(), 0);
        uint32_t code = CodeStart(frame) + 2;
        WriteGuestU32(frame + 12, code);
        uint32_t result = AllocData(4);
        WriteGuestU32(result, 0x5EED5EED);
        CallThiscall(kDefaultHandler, 0xC0C0C0C0, {frame, result});
        CallThiscall(kDefaultHandler, 0xC0C0C0C0, {frame, result});
        ASSERT_EQ(log_events.size(), 2u);
        for (const RecordedCall& c : log_events) {
            EXPECT_EQ(c.return_address, 0x1cd5cu);
            EXPECT_EQ(c.args, (std::vector<uint32_t>{frame, 761, 0x22f1d8, byte}));
        }
        EXPECT_EQ(Code(frame), code);
        EXPECT_EQ(ReadGuestU32(result), 0x5EED5EEDu);
    }
}

TEST_F(ScriptHandlerTest, RunawayCounterResetZeroesBothWordsAndOnlyEax) {
    WriteGuestU32(kRunawayCounter, 9999999);
    WriteGuestU32(kRecursionDepth, 251);
    WriteGuestU32(kRunawayCounter - 4, 0x0BEF0BEF);
    WriteGuestU32(kRecursionDepth + 4, 0xAF7EAF7E);
    ctx.ecx = 0x12345678;
    ctx.edx = 0x9ABCDEF0;
    ctx.zf = 0;
    EXPECT_EQ(CallCdecl(0x1cd30), 0u);
    EXPECT_EQ(ReadGuestU32(kRunawayCounter), 0u);
    EXPECT_EQ(ReadGuestU32(kRecursionDepth), 0u);
    EXPECT_EQ(ReadGuestU32(kRunawayCounter - 4), 0x0BEF0BEFu);
    EXPECT_EQ(ReadGuestU32(kRecursionDepth + 4), 0xAF7EAF7Eu);
    EXPECT_EQ(ctx.ecx, 0x12345678u);
    EXPECT_EQ(ctx.edx, 0x9ABCDEF0u);
    EXPECT_EQ(ctx.zf, 1u);
    EXPECT_EQ(ctx.cf, 0u);
}

}  // namespace TW_TEST_FILE_ID
