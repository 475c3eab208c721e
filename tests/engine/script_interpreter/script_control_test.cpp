// The script control, assertion and call handlers over bytecode in guest memory.
#include <gtest/gtest.h>

#include <cstring>

#include "script_fixture.h"

namespace TW_TEST_FILE_ID {

enum : uint8_t {
    kOpRewind = 0x1E, kOpClear = 0x2F, kOpDiscard = 0x3A, kOpAssert = 0x4B, kOpVirtual = 0x5C, kOpGlobal = 0x6D,
    kOpFinal = 0x7E, kOpLeaf = 0xD1, kOpProbe = 0xD2,
};

class ScriptControlTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        SetSlot(kOpRewind, 0x1cee0);
        SetSlot(kOpClear, 0x1cef0);
        SetSlot(kOpDiscard, 0x1cf00);
        SetSlot(kOpAssert, 0x1cf80);
        SetSlot(kOpVirtual, 0x1d2e0);
        SetSlot(kOpGlobal, 0x1d340);
        SetSlot(kOpFinal, 0x1d320);
        // Records its context, result, return address, esp and the 12 bytes at the result,
        // then writes 16 bytes there.
        SetSlot(kOpProbe, FakeAt([this](GuestContext* c) {
            uint32_t result = ReadGuestU32(c->esp + 8);
            probe = {c->ecx, result, ReadGuestU32(c->esp), c->esp,
                     ReadGuestU32(result), ReadGuestU32(result + 4), ReadGuestU32(result + 8)};
            for (uint32_t i = 0; i < 4; ++i) WriteGuestU32(result + 4 * i, 0x9999999);
            c->esp += 12;
        }));
    }
    struct Probe {
        uint32_t context = 0, result = 0, return_address = 0, esp = 0, first[3] = {};
    } probe;
};

TEST_F(ScriptControlTest, RewindAndClearMoveTheCodePointer) {
    uint32_t frame = MakeFrame({kOpRewind, 0x44}, MakeObject(), 0);
    Run(frame, 0xC0C0, 0);
    EXPECT_EQ(Code(frame), CodeStart(frame));  // the next fetch reads the same opcode
    uint32_t counted = 0;
    SetSlot(kOpRewind, FakeAt([&](GuestContext* c) {
        ++counted;
        c->esp += 12;
    }));
    Run(frame, 0xC0C0, 0);
    EXPECT_EQ(counted, 1u);

    frame = MakeFrame({kOpClear, 0x44}, MakeObject(), 0);
    Run(frame, 0xC0C0, 0);
    EXPECT_EQ(Code(frame), 0u);
}

TEST_F(ScriptControlTest, EvalDiscardEvaluatesIntoAZeroedStackBuffer) {
    // Garbage under the stack so that the buffer's zeroing shows.
    for (uint32_t a = kStackTop - 0x2000; a < kStackTop; a += 4) WriteGuestU32(a, 0xCDCDCDCD);
    uint32_t object = MakeObject();
    std::vector<uint8_t> code{kOpDiscard};
    AppendU16(code, 0x1234);
    code.push_back(kOpProbe);
    uint32_t frame = MakeFrame(code, object, 0);
    uint32_t result = AllocData(4);
    WriteGuestU32(result, 0x11111111);
    Run(frame, 0xC0C0, result);
    EXPECT_EQ(Code(frame), CodeStart(frame) + 4);
    EXPECT_EQ(probe.context, object);
    EXPECT_EQ(probe.return_address, 0x1cf6au);
    // The handler's esp before the pushes is 12 above the probe's; D, then the buffer,
    // above ebx, esi and edi.
    EXPECT_EQ(probe.result, probe.esp + 12 + 16);
    EXPECT_EQ(ReadGuestU32(probe.esp + 12 + 12), probe.result);
    EXPECT_EQ(probe.first[0], 0u);
    EXPECT_EQ(probe.first[1], 0u);
    EXPECT_EQ(probe.first[2], 0u);
    EXPECT_EQ(ReadGuestU32(result), 0x11111111u);

    // Marker 0xFFFF: two operand bytes consumed, nothing evaluated.
    probe = {};
    frame = MakeFrame({kOpDiscard, 0xFF, 0xFF, kOpProbe}, object, 0);
    Run(frame, 0xC0C0, result);
    EXPECT_EQ(Code(frame), CodeStart(frame) + 3);
    EXPECT_EQ(probe.return_address, 0u);
    // 0xFFFE evaluates.
    frame = MakeFrame({kOpDiscard, 0xFE, 0xFF, kOpProbe}, object, 0);
    Run(frame, 0xC0C0, result);
    EXPECT_EQ(probe.return_address, 0x1cf6au);
}

TEST_F(ScriptControlTest, EvalDiscardEntryInsideTheCall) {
    uint32_t bytes = AllocData(64);
    for (uint32_t cf : {1u, 0u}) {
        WriteGuestU8(bytes + 47, 5);
        PrepareCall({0xF4A3E, 0});
        ctx.esp -= 1028;
        PushWords({0xED1, 0xE51, 0xEB1});
        ctx.ebx = bytes;
        ctx.cf = cf;
        Enter(0x1cf66);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebx, 0xEB1u);
        EXPECT_EQ(ctx.esi, 0xE51u);
        EXPECT_EQ(ReadGuestU8(bytes + 47), 5 - cf);
    }
}

TEST_F(ScriptControlTest, AssertLogsTheLineWhenTheWholeDwordIsZero) {
    struct Case {
        uint32_t value, width;
        bool logs;
    };
    // A one-byte condition is tested on the dword whose other bytes were zeroed first; a
    // condition that writes nothing (as the default handler) leaves the zeroed dword.
    for (const Case& c : {Case{0, 4, true}, Case{1, 4, false}, Case{0x80000000, 4, false}, Case{0, 1, true},
                          Case{2, 1, false}, Case{0xFF, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.value << " width " << c.width);
        log_events.clear();
        SetSlot(kOpLeaf, LeafWriting(c.value, c.width));
        std::vector<uint8_t> code{kOpAssert};
        AppendU16(code, 0xBE7F);
        code.push_back(kOpLeaf);
        uint32_t object = MakeObject();
        uint32_t frame = MakeFrame(code, object, 0);
        Run(frame, 0xC0C0, 0);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 4);
        EXPECT_EQ(leaf_contexts.back(), object);
        EXPECT_EQ(leaf_returns.back(), 0x1cfb1u);
        ASSERT_EQ(log_events.size(), c.logs ? 1u : 0u);
        if (c.logs) {
            EXPECT_EQ(log_events[0].return_address, 0x1cfcau);
            EXPECT_EQ(log_events[0].args, (std::vector<uint32_t>{frame, 761, 0x22f208, 0xBE7F}));
        }
    }
    // The entry inside the opening: esi = frame, esi and edi already saved.
    log_events.clear();
    SetSlot(kOpLeaf, LeafWriting(0, 4));
    std::vector<uint8_t> code;
    AppendU16(code, 722);
    code.push_back(kOpLeaf);
    uint32_t frame = MakeFrame(code, MakeObject(), 0);
    PrepareCall({0xF4A3E, 0});
    PushWords({0xED1, 0xE51});
    ctx.esi = frame;
    ctx.eax = 0x1234567F;
    Enter(0x1cf83);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, 0xE51u);
    ASSERT_EQ(log_events.size(), 1u);
    EXPECT_EQ(log_events[0].args[3], 722u);
}

TEST_F(ScriptControlTest, FunctionCallsGoThroughSlot18) {
    struct Case {
        uint8_t op;
        uint32_t operand, flag, find_return, call_return;
        bool looks_up;
    };
    const Case cases[] = {
        {kOpVirtual, 0x1A2B3, 0, 0x1d300, 0x1d30c, true},
        {kOpGlobal, 0x1A2B3, 1, 0x1d360, 0x1d36c, true},
        {kOpVirtual, kMissingName, 0, 0x1d300, 0x1d30c, true},  // not found: function 0
        {kOpFinal, 0x00F1F1F0, 0, 0, 0x1d33c, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.op) << " " << c.operand);
        lookups.clear();
        object_calls.clear();
        std::vector<uint8_t> code{c.op};
        AppendU32(code, c.operand);
        code.push_back(22);
        uint32_t context = MakeObject(), frame = MakeFrame(code, MakeObject(), 0);
        uint32_t result = AllocData(4);
        Run(frame, context, result);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 5);
        uint32_t function = c.operand;
        if (c.looks_up) {
            ASSERT_EQ(lookups.size(), 1u);
            EXPECT_EQ(lookups[0].return_address, c.find_return);
            EXPECT_EQ(lookups[0].args, (std::vector<uint32_t>{context, c.operand, c.flag}));
            function = c.operand == kMissingName ? 0 : 0xF0000000u | c.operand << 1 | c.flag;
        } else {
            EXPECT_TRUE(lookups.empty());
        }
        ASSERT_EQ(object_calls.size(), 1u);
        EXPECT_EQ(object_calls[0].object, context);
        EXPECT_EQ(object_calls[0].frame, frame);
        EXPECT_EQ(object_calls[0].result, result);
        EXPECT_EQ(object_calls[0].function, function);
        EXPECT_EQ(object_calls[0].return_address, c.call_return);
    }
}

TEST_F(ScriptControlTest, ContextLoopEntryRunsIntoTheVirtualCallWhenEcxReachesZero) {
    // ecx = 1: the decrement leaves 0 and the code runs on into the next routine with the
    // stack as found, here a handler's (frame, result) and ecx = 0 as its context.
    uint32_t frame = MakeFrame({0x00, 0x00, 0x01, 0x00}, MakeObject(), 0);
    WriteGuestU32(frame + 12, CodeStart(frame));
    WriteGuestU32(0, ReadGuestU32(MakeObject()));  // the vtable of "object" 0
    PrepareCall({frame, 0x5E5E});
    ctx.ecx = 1;
    Enter(0x1d2af);
    EXPECT_EQ(ctx.esp, kStackTop);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].args, (std::vector<uint32_t>{0, 0x10000, 0}));
    ASSERT_EQ(object_calls.size(), 1u);
    EXPECT_EQ(object_calls[0].result, 0x5E5Eu);
}

}  // namespace TW_TEST_FILE_ID
