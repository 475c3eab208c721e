// The script constant, cast and conversion handlers over bytecode in guest memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "script_fixture.h"

namespace TW_TEST_FILE_ID {

// Calls constant, conversion and cast handlers directly on small bytecode frames and compares the
// stored result, the code pointer and, where an operand expression runs, the context and return
// address its leaf recorded. The tests set kOpLeaf to a leaf that writes the value under test,
// while kOpNothing comes from SetUp and leaves its buffer untouched. Result words are mostly
// prefilled with 0xAAAAAAAA, so the width of a store can be read from the bytes that survive. Two
// tests also enter a handler in its middle, with stack and registers laid out by hand.
constexpr uint8_t kOpLeaf = 0xE1, kOpNothing = 0xE2;

class ScriptValueTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        // Records the same three things as LeafWriting but stores nothing, so what the handler
        // converts is whatever its local held beforehand. The 12 bytes popped are the return
        // address and two arguments.
        SetSlot(kOpNothing, FakeAt([this](GuestContext* c) {
            leaf_contexts.push_back(c->ecx);
            leaf_results.push_back(ReadGuestU32(c->esp + 8));
            leaf_returns.push_back(ReadGuestU32(c->esp));
            c->esp += 12;
        }));
    }
    // Runs `handler` with the code pointer behind its opcode byte; returns eax.
    uint32_t RunHandler(uint32_t handler, uint32_t frame, uint32_t result) {
        // Resetting the pointer on each call lets one frame be run repeatedly. The this value
        // 0xC0C0C0C0 is no object, so an operand evaluated on it instead of the frame's object
        // shows in leaf_contexts.
        WriteGuestU32(frame + 12, CodeStart(frame) + 1);
        return CallThiscall(handler, 0xC0C0C0C0, {frame, result});
    }
};

// Copies the representation without converting the value: 255.0f gives 0x437F0000.
uint32_t FloatBits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

TEST_F(ScriptValueTest, ConstantsStoreTheirOperandAndMoveThePointer) {
    struct Case {
        uint32_t handler;
        std::vector<uint8_t> operands;
        uint32_t consumed, expect;  // expected dword at the result (prefilled with 0xAAAAAAAA)
        int eax;                    // 0: the result address, 1: the frame, -1: not given
    };
    // Operands are little-endian, and a trailing 0x55 or 0x77 must stay unread. For the byte 0xFE,
    // 0x1d3c0 changes just the low byte and gives 0xAAAAAAFE, while 0x1d400 writes the whole dword
    // and gives 0x000000FE.
    const Case cases[] = {
        {0x1d380, {0x00, 0x00, 0x7F, 0xC3}, 4, 0xC37F0000, 0},  // -255.0f
        {0x1d3a0, {0xEF, 0xCD, 0xAB, 0x89}, 4, 0x89ABCDEF, 0},
        {0x1d398, {0x01, 0x02, 0x03, 0x04}, 4, 0x04030201, 0},  // the fill entry
        {0x1d3c0, {0xFE, 0x55}, 1, 0xAAAAAAFE, 1},              // one byte only
        {0x1d3e0, {0x77}, 0, 0, -1},
        {0x1d3f0, {0x77}, 0, 1, -1},
        {0x1d400, {0xFE, 0x55}, 1, 0x000000FE, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.handler);
        // 0x99 stands in the opcode's place; RunHandler starts behind it, so it is not dispatched.
        std::vector<uint8_t> code{0x99};
        code.insert(code.end(), c.operands.begin(), c.operands.end());
        uint32_t frame = MakeFrame(code, MakeObject(), 0);
        uint32_t result = AllocData(4);
        WriteGuestU32(result, 0xAAAAAAAA);
        uint32_t eax = RunHandler(c.handler, frame, result);
        EXPECT_EQ(ReadGuestU32(result), c.expect);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 1 + c.consumed);
        if (c.eax >= 0) {
            EXPECT_EQ(eax, c.eax == 0 ? result : frame);
        }
        // With no result address nothing is stored and the operand is still consumed.
        WriteGuestU32(0, 0x2E2E2E2E);
        // Guest address 0 can be written here, so a handler that ignored the null result would
        // overwrite the marker instead of faulting.
        RunHandler(c.handler, frame, 0);
        EXPECT_EQ(ReadGuestU32(0), 0x2E2E2E2Eu);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 1 + c.consumed);
    }
}

TEST_F(ScriptValueTest, FloatConstantPassesThroughTheX87) {
    // Every value comes back bit for bit, except that a signalling NaN is quieted by fld.
    std::mt19937 rng(8163);
    // Covers the smallest denormal, negative zero, infinity, a signalling and a quiet NaN, and
    // 1.0f. The generator's fixed seed repeats the same random values in each run.
    std::vector<uint32_t> values{0x00000001, 0x80000000, 0x7F800000, 0x7F800001, 0xFFC00000, 0x3F800000};
    for (int i = 0; i < 2000; ++i) values.push_back(rng());
    uint32_t frame = MakeFrame({0x99, 0, 0, 0, 0}, MakeObject(), 0);
    uint32_t result = AllocData(4);
    for (uint32_t v : values) {
        WriteGuestU32(CodeStart(frame) + 1, v);
        uint32_t top = ctx.top;
        RunHandler(0x1d380, frame, result);
        // A NaN has all exponent bits set and a nonzero fraction. 0x7F800001 therefore becomes
        // 0x7FC00001, infinity is left alone, and a NaN that is already quiet is unchanged by the
        // OR.
        bool nan = (v & 0x7F800000) == 0x7F800000 && (v & 0x007FFFFF) != 0;
        ASSERT_EQ(ReadGuestU32(result), nan ? v | 0x00400000 : v) << std::hex << v;
        ASSERT_EQ(ctx.top, top);  // the x87 stack is balanced
    }
}

TEST_F(ScriptValueTest, ConversionsOfTheOperandExpression) {
    struct Case {
        uint32_t handler, step_return;
        uint64_t operand;
        uint32_t width;  // 0: the operand expression writes nothing
        uint32_t expect;
    };
    // 0x100 must give 1 from 0x1d590, where a test of the low byte alone would give 0. The byte
    // 0xFF must widen to 255 and not to -1. Rows of width 0 expect the result for an operand of 0.
    const Case cases[] = {
        {0x1d490, 0x1d4b4, 0xFF, 1, 0x000000FF},
        {0x1d490, 0x1d4b4, 0x00, 0, 0},
        {0x1d4d0, 0x1d4f4, 0x80, 1, 1},
        {0x1d4d0, 0x1d4f4, 0x01, 1, 1},
        {0x1d4d0, 0x1d4f4, 0x00, 1, 0},
        {0x1d510, 0x1d534, 0xFF, 1, FloatBits(255.0f)},
        {0x1d510, 0x1d534, 0x00, 0, FloatBits(0.0f)},
        {0x1d550, 0x1d577, 0x12345678, 4, 0xAAAAAA78},  // only the low byte is stored
        {0x1d550, 0x1d577, 0x00, 0, 0xAAAAAA00},
        {0x1d590, 0x1d5b7, 0x100, 4, 1},
        {0x1d590, 0x1d5b7, 0x80000000, 4, 1},
        {0x1d590, 0x1d5b7, 0x00, 4, 0},
        {0x1d590, 0x1d5b7, 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.handler << " " << c.operand);
        leaf_contexts.clear();
        leaf_results.clear();
        leaf_returns.clear();
        if (c.width) SetSlot(kOpLeaf, LeafWriting(c.operand, c.width));
        uint32_t object = MakeObject();
        uint32_t frame = MakeFrame({0x99, c.width ? kOpLeaf : kOpNothing, 0x55}, object, 0);
        uint32_t result = AllocData(4);
        WriteGuestU32(result, 0xAAAAAAAA);
        // Garbage where the local will be, so that a missing zeroing shows.
        for (uint32_t a = kStackTop - 64; a < kStackTop; a += 4) WriteGuestU32(a, 0xCDCDCDCD);
        RunHandler(c.handler, frame, result);
        EXPECT_EQ(ReadGuestU32(result), c.expect);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 2);
        EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{object}));
        EXPECT_EQ(leaf_returns, (std::vector<uint32_t>{c.step_return}));
        bool byte_operand = c.handler < 0x1d550;
        ASSERT_EQ(leaf_results.size(), 1u);
        // A byte operand is written at an address ending in binary 11, the top byte of an aligned
        // dword; a dword operand gets the aligned address itself.
        EXPECT_EQ(leaf_results[0] & 3, byte_operand ? 3u : 0u);  // the local's highest byte, or all of it
        WriteGuestU32(0, 0x2E2E2E2E);
        // The operand still needs a buffer when the caller gives no result address, so only the
        // final store may be skipped.
        RunHandler(c.handler, frame, 0);
        EXPECT_EQ(ReadGuestU32(0), 0x2E2E2E2Eu);
    }
}

TEST_F(ScriptValueTest, ByteToFloatGivesEveryByteExactly) {
    uint32_t byte = AllocData(4);
    // The leaf reads the guest byte when it runs, so a single registration serves all 256 values.
    // Bytes from 128 up must stay positive: 200 gives 200.0f, not -56.0f.
    SetSlot(kOpLeaf, FakeAt([byte](GuestContext* c) {
        WriteGuestU8(ReadGuestU32(c->esp + 8), ReadGuestU8(byte));
        c->esp += 12;
    }));
    uint32_t frame = MakeFrame({0x99, kOpLeaf}, MakeObject(), 0);
    uint32_t result = AllocData(4);
    for (uint32_t b = 0; b < 256; ++b) {
        WriteGuestU32(byte, b);
        RunHandler(0x1d510, frame, result);
        float f;
        uint32_t bits = ReadGuestU32(result);
        std::memcpy(&f, &bits, 4);
        ASSERT_EQ(f, static_cast<float>(b));
    }
}

TEST_F(ScriptValueTest, IntToByteEntryStoresTheByteAtTheTopOfTheStack) {
    uint32_t result = AllocData(4);
    WriteGuestU32(result, 0xAAAAAAAA);
    PrepareCall({0xF4A3E, result});
    // This word is what the entry pops into ecx. Only its low byte 0x77 reaches the result, and
    // popping it leaves the stack balanced at the end.
    PushWords({0xC0C0C077});
    Enter(0x1d56d);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ecx, 0xC0C0C077u);
    EXPECT_EQ(ReadGuestU32(result), 0xAAAAAA77u);
}

TEST_F(ScriptValueTest, DynamicCastWalksTheClassChain) {
    // The chain is c1, c2, c3, then 0, with other outside it. The object's class is c1, so a cast
    // to c3 succeeds after two parent steps.
    uint32_t c3 = MakeClass(0), c2 = MakeClass(c3), c1 = MakeClass(c2), other = MakeClass(0);
    uint32_t object = MakeObject(64, c1), classless = MakeObject(64, 0);
    struct Case {
        uint32_t klass, object, expect;
    };
    // Class 0 matches the end of a chain, so casting to it returns the object, with or without a
    // class. A null object gives 0 whichever class is asked for.
    const Case cases[] = {
        {c1, object, object},  {c3, object, object}, {other, object, 0},      {0, object, object},
        {0, classless, classless}, {c3, classless, 0}, {0, 0, 0},           {c1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.klass << " " << c.object);
        leaf_contexts.clear();
        leaf_returns.clear();
        SetSlot(kOpLeaf, LeafWriting(c.object, 4));
        std::vector<uint8_t> code{0x99};
        AppendU32(code, c.klass);
        code.push_back(kOpLeaf);
        uint32_t frame_object = MakeObject();
        uint32_t frame = MakeFrame(code, frame_object, 0);
        uint32_t result = AllocData(4);
        WriteGuestU32(result, 0xAAAAAAAA);
        RunHandler(0x1d420, frame, result);
        EXPECT_EQ(ReadGuestU32(result), c.expect);
        // One opcode byte, four bytes of class address and one operand byte make 6.
        EXPECT_EQ(Code(frame), CodeStart(frame) + 6);
        EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{frame_object}));
        EXPECT_EQ(leaf_returns, (std::vector<uint32_t>{0x1d44f}));
        WriteGuestU32(0, 0x2E2E2E2E);
        RunHandler(0x1d420, frame, 0);
        EXPECT_EQ(ReadGuestU32(0), 0x2E2E2E2Eu);
    }
    // The head of the walk: eax = the class, esi = K, O in the frame argument's slot.
    uint32_t result = AllocData(4);
    // The walk begins at c2 here. One parent step finds c3 and stores the object; searching for
    // other runs to the end of the chain and stores 0.
    for (uint32_t k : {c3, other}) {
        PrepareCall({object, result});
        // Takes the place of the caller's esi, which the routine must restore on both ways out.
        PushWords({0x5A5E0E51});
        ctx.eax = c2;
        ctx.esi = k;
        Enter(0x1d460);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, 0x5A5E0E51u);
        EXPECT_EQ(ReadGuestU32(result), k == c3 ? object : 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
