// The script variable and assignment handlers over bytecode in guest memory.
#include <gtest/gtest.h>

#include <cstring>

#include "script_fixture.h"

namespace TW_TEST_FILE_ID {

// Opcode bytes of this fixture's table (the game image decides the real ones).
enum : uint8_t {
    // The values only have to differ from one another, because SetUp ties them to handlers through
    // SetSlot. The leaf opcodes get their behaviour from SetLeaf in the tests that use them, while
    // the probe is bound once in SetUp.
    kOpLocal = 0x31, kOpObject = 0x42, kOpLocalValue = 0x53, kOpLength = 0x64, kOpBool = 0x75,
    kOpLet = 0x86, kOpLetBool = 0x97, kOpSelf = 0xA8, kOpContext = 0xB9,
    kOpLeafA = 0xC1, kOpLeafB = 0xC2, kOpLeafC = 0xC3, kOpProbe = 0xC4,
};

// Ties the guest handlers under test to opcodes and adds two kinds of fake sub-expression. A leaf
// writes a chosen value through the result pointer it is given. A probe writes nothing, so the
// property globals stay exactly as the calling handler left them. Placed behind a real opcode,
// both show which context and result that handler passes down.
class ScriptVariableTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        SetSlot(kOpLocal, 0x1cd70);
        SetSlot(kOpObject, 0x1cdb0);
        SetSlot(kOpLocalValue, 0x1cea0);
        SetSlot(kOpLength, 0x1cdf0);
        SetSlot(kOpBool, 0x1ce40);
        SetSlot(kOpLet, 0x1cfe0);
        SetSlot(kOpLetBool, 0x1d100);
        SetSlot(kOpSelf, 0x1d1f0);
        SetSlot(kOpContext, 0x1d200);
        // A sub-expression that records how it ran and writes nothing.
        SetSlot(kOpProbe, FakeAt([this](GuestContext* c) {
            // On entry esp points at the return address, followed by the frame and the result
            // pointer, and ecx carries the context. The recorded args are therefore {context,
            // frame, result}, the order the tests compare against.
            probes.push_back({ReadGuestU32(c->esp), {c->ecx, ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8)}});
            // The callee removes the return address and both stack arguments, 4 + 8 bytes. A
            // different amount would unbalance the stack of the handler that called the probe.
            c->esp += 12;
        }));
    }
    // The width is the number of bytes written, not the size of the value. Tests pass 1 or 0 to
    // see what a handler left in the bytes that the leaf does not touch.
    void SetLeaf(uint8_t op, uint64_t value, uint32_t width) { SetSlot(op, LeafWriting(value, width)); }
    // Grows through a whole test. GoogleTest builds a new fixture for each test, so it starts out
    // empty.
    std::vector<RecordedCall> probes;
};

// Appends the four-byte operand that a variable opcode reads. The vector is taken by value, so the
// caller's list is not changed; {op} becomes five bytes, which is why the code pointer checks
// expect CodeStart + 5.
std::vector<uint8_t> WithProperty(std::vector<uint8_t> code, uint32_t property) {
    AppendU32(code, property);
    return code;
}

TEST_F(ScriptVariableTest, VariablesPublishPropertyAndAddress) {
    // in_object selects the base the address is computed from: the context for an object variable,
    // the frame's locals otherwise. copy_return is the return address the property copy must see,
    // which pins the call site inside the handler.
    struct Case {
        uint8_t op;
        bool in_object, with_result, sets_property, copies_without_result;
        uint32_t copy_return;
    };
    // kOpLocalValue appears only with a result, because without one it publishes no address at
    // all; the next test covers that.
    const Case cases[] = {
        {kOpLocal, false, true, true, false, 0x1cda5},
        {kOpLocal, false, false, true, false, 0x1cda5},
        {kOpObject, true, true, true, false, 0x1cde4},
        {kOpObject, true, false, true, false, 0x1cde4},
        {kOpLocalValue, false, true, false, false, 0x1ced8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.op) << " result " << c.with_result);
        copies.clear();
        // The first argument is the variable's offset, so the expected address is the base plus
        // 0x24.
        uint32_t property = MakeProperty(0x24, 0, 4);
        uint32_t object = MakeObject(), locals = AllocData(64), context = MakeObject();
        // The two bases hold different values at the same offset, so a read from the wrong one
        // shows up in the result.
        WriteGuestU32(locals + 0x24, 0x10CA1000);
        WriteGuestU32(context + 0x24, 0x0B1EC700);
        // The frame's own object is not the context passed to Run. An object variable that used
        // the frame's object would compute a different address and fail here.
        uint32_t frame = MakeFrame(WithProperty({c.op}, property), object, locals);
        uint32_t result = c.with_result ? AllocData(4) : 0;
        // Marker values that no handler would produce. Whatever still holds its marker after the
        // run was not written.
        WriteGuestU32(kCurrentProperty, 0x5E771E00);
        WriteGuestU32(kPropertyAddress, 0x5E771E04);
        Run(frame, context, result);
        uint32_t address = (c.in_object ? context : locals) + 0x24;
        EXPECT_EQ(Code(frame), CodeStart(frame) + 5);
        EXPECT_EQ(ReadGuestU32(kCurrentProperty), c.sets_property ? property : 0x5E771E00);
        EXPECT_EQ(ReadGuestU32(kPropertyAddress), address);
        ASSERT_EQ(copies.size(), c.with_result ? 1u : 0u);
        // The copy must receive the same address that was published, and the value must really
        // arrive in the result, not merely be requested.
        if (c.with_result) {
            EXPECT_EQ(copies[0].property, property);
            EXPECT_EQ(copies[0].destination, result);
            EXPECT_EQ(copies[0].source, address);
            EXPECT_EQ(copies[0].return_address, c.copy_return);
            EXPECT_EQ(ReadGuestU32(result), c.in_object ? 0x0B1EC700u : 0x10CA1000u);
        }
    }
}

TEST_F(ScriptVariableTest, LocalValueWithoutResultOnlyConsumesItsOperand) {
    uint32_t property = MakeProperty(8), object = MakeObject(), locals = AllocData(16);
    uint32_t frame = MakeFrame(WithProperty({kOpLocalValue}, property), object, locals);
    WriteGuestU32(kCurrentProperty, 0x5E771E00);
    WriteGuestU32(kPropertyAddress, 0x5E771E04);
    // With result 0 this opcode differs from kOpLocal: it steps over the operand but leaves both
    // globals alone, so an assignment could not use it as a target.
    Run(frame, MakeObject(), 0);
    EXPECT_EQ(Code(frame), CodeStart(frame) + 5);
    EXPECT_EQ(ReadGuestU32(kCurrentProperty), 0x5E771E00u);
    EXPECT_EQ(ReadGuestU32(kPropertyAddress), 0x5E771E04u);
    EXPECT_TRUE(copies.empty());
}

TEST_F(ScriptVariableTest, LocalVariableEntriesInTheFillAndInsideTheResultTest) {
    uint32_t property = MakeProperty(4, 0, 4), locals = AllocData(16);
    uint32_t frame = MakeFrame(WithProperty({kOpLocal}, property), MakeObject(), locals);
    // frame + 12 holds the code pointer. The handler is entered directly here, so the pointer is
    // moved past the opcode by hand and stands at the property operand.
    WriteGuestU32(frame + 12, CodeStart(frame) + 1);
    uint32_t result = AllocData(4);
    // The entry lies six bytes before the handler at 0x1cd70 and must fall through into it with
    // registers and stack intact.
    CallThiscall(0x1cd6a, 0xC0C0, {frame, result});
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].source, locals + 4);

    // 0x1cd96: the low byte of eax decides; (edx, eax) go to slot 37 of ecx.
    for (uint32_t eax : {0x01F00101u, 0x01F00100u}) {
        SCOPED_TRACE(eax);
        copies.clear();
        // Builds the stack as it stands in the middle of the handler: the return address and
        // arguments, then one pushed word for the saved esi that the tail pops.
        PrepareCall({frame, 0});
        PushWords({0x5A5E0E51});
        ctx.eax = eax;
        ctx.edx = 0x01F00200;
        ctx.ecx = property;
        Enter(0x1cd96);
        // Back at kStackTop means that the saved register, the return address and both arguments
        // have been removed, on the copying path and on the skipping path alike.
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, 0x5A5E0E51u);
        // 0x01F00101 has low byte 1, so the copy runs and takes the whole of eax as its source.
        // 0x01F00100 is non-zero too, but its low byte is 0, so nothing is copied.
        if (eax & 0xFF) {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies[0].destination, 0x01F00200u);
            EXPECT_EQ(copies[0].source, eax);
            EXPECT_EQ(copies[0].return_address, 0x1cda5u);
        } else {
            EXPECT_TRUE(copies.empty());
        }
    }
}

TEST_F(ScriptVariableTest, ArrayLengthStoresTheCountOrMarksTheTarget) {
    uint32_t property = MakeProperty(0x10), locals = AllocData(32);
    // An array is three words: data, count and capacity. Count 7 and capacity 9 differ, so
    // returning the wrong word would be noticed.
    WriteWords(locals + 0x10, {0xDA7A0000, 7, 9});
    uint32_t context = MakeObject();
    for (bool with_result : {true, false}) {
        SCOPED_TRACE(with_result);
        // Two opcodes and one operand make six bytes. The offset set below is a 32-bit difference
        // that may wrap; adding the context back still gives locals + 0x10.
        uint32_t frame = MakeFrame(WithProperty({kOpLength, kOpObject}, property), MakeObject(), locals);
        // The variable runs in the handler's own context: aim it at the locals' array too.
        WriteGuestU32(property + 72, locals + 0x10 - context);
        // 0x5A is neither 0 nor 1, so a flag left untouched can be told apart from one that was
        // cleared or set.
        WriteGuestU8(kLengthPending, 0x5A);
        uint32_t result = with_result ? AllocData(4) : 0;
        if (with_result) WriteGuestU32(result, 0xFFFFFFFF);
        WriteGuestU32(kCurrentProperty, 0x5E771E00);
        Run(frame, context, result);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 6);
        if (with_result) {
            EXPECT_EQ(ReadGuestU32(result), 7u);
            EXPECT_EQ(ReadGuestU8(kLengthPending), 0x5A);
        } else {
            // Without a result there is nowhere to store the count, so the handler flags that the
            // published address is an array whose length is wanted. The let handler acts on this
            // flag and clears it, as LetToAnArrayLengthResizes shows.
            EXPECT_EQ(ReadGuestU8(kLengthPending), 1);
        }
        EXPECT_TRUE(copies.empty());  // the variable ran without a result
    }

    // A sub-expression that leaves no address: nothing written, the flag unchanged. The
    // current property is cleared before it runs, and it runs with result 0 in the
    // handler's context (also through the fill entry before the routine).
    uint32_t frame = MakeFrame({kOpProbe}, MakeObject(), locals);
    // The probe does not touch this global, so the 0 written here is what the length handler finds
    // after its sub-expression.
    WriteGuestU32(kPropertyAddress, 0);
    WriteGuestU32(kCurrentProperty, 0x5E771E00);
    WriteGuestU8(kLengthPending, 0);
    uint32_t result = AllocData(4);
    WriteGuestU32(result, 0xFFFFFFFF);
    CallThiscall(0x1cdee, context, {frame, result});
    EXPECT_EQ(ReadGuestU32(result), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU8(kLengthPending), 0);
    EXPECT_EQ(ReadGuestU32(kCurrentProperty), 0u);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].return_address, 0x1ce13u);
    // The probe got the handler's own context and frame, with result 0.
    EXPECT_EQ(probes[0].args, (std::vector<uint32_t>{context, frame, 0}));
}

TEST_F(ScriptVariableTest, BoolVariableTestsTheMaskInTheAddressedDword) {
    // Offset 8 and a single-bit mask. The bit is tested in the whole dword at locals + 8.
    uint32_t property = MakeProperty(8, 0x00400000), locals = AllocData(16);
    struct Case {
        uint32_t dword;
        bool with_result;
        uint32_t expect;
    };
    // 0xFFBFFFFF has every bit but the mask and must give 0. 0x00C00001 has the mask among other
    // bits and must give exactly 1, not the masked value 0x00400000.
    for (const Case& c : {Case{0x00400000, true, 1}, Case{0xFFBFFFFF, true, 0}, Case{0x00C00001, true, 1},
                          Case{0x00400000, false, 0}}) {
        SCOPED_TRACE(c.dword);
        WriteGuestU32(locals + 8, c.dword);
        uint32_t frame = MakeFrame(WithProperty({kOpBool, kOpLocal}, property), MakeObject(), locals);
        uint32_t result = c.with_result ? AllocData(4) : 0;
        // A non-zero filler shows that a false result is written as a full zero dword and not just
        // left unwritten.
        if (result) WriteGuestU32(result, 0xAAAAAAAA);
        WriteGuestU32(kCurrentProperty, 0);
        Run(frame, MakeObject(), result);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 6);
        EXPECT_EQ(ReadGuestU32(kCurrentProperty), property);
        if (result) {
            EXPECT_EQ(ReadGuestU32(result), c.expect);
        }
    }
    // The property is the one read ahead behind the sub-expression's opcode, even when
    // that sub-expression does not consume it; with no address the result is 0.
    uint32_t context = MakeObject();
    // The property bytes follow the probe, which does not consume them.
    uint32_t frame = MakeFrame(WithProperty({kOpBool, kOpProbe}, property), MakeObject(), locals);
    WriteGuestU32(kPropertyAddress, 0);
    uint32_t result = AllocData(4);
    WriteGuestU32(result, 0xAAAAAAAA);
    Run(frame, context, result);
    EXPECT_EQ(ReadGuestU32(kCurrentProperty), property);
    EXPECT_EQ(ReadGuestU32(result), 0u);
    // Only the two opcodes were consumed. The look-ahead at the property peeks and does not
    // advance the code pointer; in the cases above it is kOpLocal that consumes the four bytes.
    EXPECT_EQ(Code(frame), CodeStart(frame) + 2);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].return_address, 0x1ce62u);
    EXPECT_EQ(probes[0].args, (std::vector<uint32_t>{context, frame, 0}));
}

TEST_F(ScriptVariableTest, LetWritesTheValueAtTheTargetsAddress) {
    uint32_t property = MakeProperty(0x30);
    uint32_t object = MakeObject();
    WriteGuestU32(object + 0x30, 0x01D01D00);
    SetLeaf(kOpLeafA, 0x13579BDF, 4);
    // The layout is the let opcode, the target expression, then the value expression. The target
    // is evaluated first, because its address is where the value gets written.
    std::vector<uint8_t> code = WithProperty({kOpLet, kOpObject}, property);
    code.push_back(kOpLeafA);
    // A trailing byte that must stay unread. The run ends at offset 7: two opcodes, four operand
    // bytes and the leaf.
    code.push_back(0xEE);
    uint32_t frame = MakeFrame(code, object, 0);
    WriteGuestU32(kPropertyAddress, 0x5E771E04);
    Run(frame, MakeObject(), 0xAAAA0000);  // the target and value run on the frame's object
    EXPECT_EQ(ReadGuestU32(object + 0x30), 0x13579BDFu);
    EXPECT_EQ(Code(frame), CodeStart(frame) + 7);
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{object}));
    // The value expression receives the target's address as its own result pointer and writes
    // there directly. The result pointer passed to the let handler, 0xAAAA0000, is not used for
    // it.
    EXPECT_EQ(leaf_results, (std::vector<uint32_t>{object + 0x30}));
    EXPECT_EQ(leaf_returns, (std::vector<uint32_t>{0x1d0ee}));
    EXPECT_TRUE(log_events.empty());
}

TEST_F(ScriptVariableTest, LetWithoutAnAddressWritesIntoTheZeroedScratch) {
    // The target leaves no address: event 769, the scratch is zeroed and takes the value.
    uint8_t fill[16];
    std::memset(fill, 0xEE, sizeof fill);
    // Filling all 16 bytes beforehand makes the extent of the zeroing visible afterwards.
    WriteBytes(kLetScratch, fill, sizeof fill);
    SetLeaf(kOpLeafA, 0x24682468, 4);
    uint32_t object = MakeObject();
    uint32_t frame = MakeFrame({kOpLet, kOpProbe, kOpLeafA}, object, 0);
    // If this stale address survived, the handler would take it for the target's and skip the
    // scratch.
    WriteGuestU32(kPropertyAddress, 0x5E771E04);  // cleared before the target runs
    Run(frame, 0xC0C0, 0);
    ASSERT_EQ(log_events.size(), 1u);
    EXPECT_EQ(log_events[0].return_address, 0x1d029u);
    log_events[0].args.resize(3);  // no format argument
    EXPECT_EQ(log_events[0].args, (std::vector<uint32_t>{frame, 769, 0x22f240}));
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].return_address, 0x1d00bu);
    EXPECT_EQ(probes[0].args, (std::vector<uint32_t>{object, frame, 0}));
    // The scratch is also published as the property address, so the value has a valid place to go
    // and its code bytes are still consumed.
    EXPECT_EQ(ReadGuestU32(kPropertyAddress), kLetScratch);
    EXPECT_EQ(leaf_results, (std::vector<uint32_t>{kLetScratch}));
    // The zeroing covers twelve bytes. The leaf then overwrites the first dword, and the fourth
    // keeps its filler.
    EXPECT_EQ(ReadWords(kLetScratch, 4), (std::vector<uint32_t>{0x24682468, 0, 0, 0xEEEEEEEE}));
}

TEST_F(ScriptVariableTest, LetToAnArrayLengthResizes) {
    constexpr uint32_t kElement = 6;  // not a multiple of 4
    // length is what the value expression writes and width how many of its bytes, four unless
    // given. The array starts with count 5 and capacity 9.
    struct Case {
        uint32_t length, count_after, max_after, width = 4;
    };
    // The last row's value writes one byte of L: its other bytes were cleared before, not
    // left as the pushed ecx (0xC0C0) that reserved L. A value that writes nothing leaves
    // L at 0: the array is emptied and its storage given back.
    for (const Case& c : {Case{7, 7, 9}, Case{20, 20, 20 + 7 + 32}, Case{2, 2, 9}, Case{5, 5, 9}, Case{3, 3, 9, 1},
                          Case{0xFF, 0, 0, 0}}) {
        SCOPED_TRACE(c.length);
        // The element size is the fourth argument, and the array property refers to the element
        // property through its second. The resize needs that size to turn counts into bytes.
        uint32_t element = MakeProperty(0, 0, 4, kElement);
        uint32_t array_property = MakeProperty(0x18, element);
        uint32_t locals = AllocData(64);
        uint32_t data = HeapBlock(9 * kElement);
        // The 54 bytes get distinct non-zero values from 0x80 up to 0xB5, so moved, lost or zeroed
        // elements can be told apart.
        for (uint32_t b = 0; b < 9 * kElement; ++b) WriteGuestU8(data + b, static_cast<uint8_t>(0x80 + b));
        WriteWords(locals + 0x18, {data, 5, 9});
        // Makes the count below cover just the calls made by the assignment itself.
        allocator_calls.clear();
        SetLeaf(kOpLeafB, c.length, c.width);
        // kOpLength runs without a result here, so it raises the pending flag and kOpLocal
        // publishes the array's address. Let then evaluates the leaf as a length instead of
        // writing it over the array's data pointer.
        std::vector<uint8_t> code = WithProperty({kOpLet, kOpLength, kOpLocal}, array_property);
        code.push_back(kOpLeafB);
        uint32_t object = MakeObject();
        uint32_t frame = MakeFrame(code, object, locals);
        WriteGuestU8(kLengthPending, 0);
        Run(frame, 0xC0C0, 0);
        // The flag has to be cleared again, or the next ordinary assignment would be taken for a
        // resize.
        EXPECT_EQ(ReadGuestU8(kLengthPending), 0);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 8);
        std::vector<uint32_t> a = ReadWords(locals + 0x18, 3);
        EXPECT_EQ(a[1], c.count_after);
        EXPECT_EQ(a[2], c.max_after);
        // Growing to 7 or shrinking to 2 stays within the capacity of 9 and needs no allocator
        // call. Growing to 20 reallocates once, and emptying the array makes one call that
        // releases the block.
        EXPECT_EQ(allocator_calls.size(), c.max_after != 9 ? 1u : 0u);
        // Surviving elements keep their bytes. For count 0 neither this loop nor the next one
        // runs, so the data pointer is not followed.
        for (uint32_t b = 0; b < std::min(5u, c.count_after) * kElement; ++b)
            ASSERT_EQ(ReadGuestU8(a[0] + b), 0x80 + b) << b;
        // New elements must be zeroed. With count 7 that is bytes 30 to 41, which held old slack
        // contents before. When shrinking, the start lies past the end and nothing is checked.
        for (uint32_t b = 5 * kElement; b < c.count_after * kElement; ++b) ASSERT_EQ(ReadGuestU8(a[0] + b), 0) << b;
        if (c.length == 7) {  // the slack was not reallocated and keeps its bytes
            for (uint32_t b = 7 * kElement; b < 9 * kElement; ++b) ASSERT_EQ(ReadGuestU8(a[0] + b), 0x80 + b);
        }
        ASSERT_EQ(leaf_results.size(), 1u);
        EXPECT_EQ(leaf_contexts.back(), object);
        EXPECT_EQ(leaf_returns.back(), 0x1d093u);
        // The leaf records live in the fixture, so they are emptied for the size check of the next
        // row.
        leaf_contexts.clear();
        leaf_results.clear();
        leaf_returns.clear();
    }
}

TEST_F(ScriptVariableTest, LetEntriesRejoinTheTargetAndTheLengthEvaluation) {
    SetLeaf(kOpLeafA, 0x0F0F0F0F, 4);
    uint32_t property = MakeProperty(0x30), object = MakeObject();
    // Both entries lie after the start of the let handler, so the code begins at the target
    // expression and the frame is already in esi.
    for (uint32_t entry : {0x1cff0u, 0x1d000u}) {
        std::vector<uint8_t> code = WithProperty({kOpObject}, property);
        code.push_back(kOpLeafA);
        uint32_t frame = MakeFrame(code, object, 0);
        WriteGuestU32(object + 0x30, 0);
        PrepareCall({frame, 0});
        // These five words are what the handler's opening would have pushed. The checks on esi and
        // ebx below confirm that the exit path restores from the right slots.
        PushWords({0xED1, 0xE51, 0xEB9, 0xEB1, 0x10CA1});  // edi, esi, ebp, ebx, L
        ctx.esi = frame;
        Enter(entry);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ReadGuestU32(object + 0x30), 0x0F0F0F0Fu) << std::hex << entry;
        EXPECT_EQ(ctx.esi, 0xE51u);
        EXPECT_EQ(ctx.ebx, 0xEB1u);
    }
    uint32_t element = MakeProperty(0, 0, 4, 4);
    uint32_t array_property = MakeProperty(0, element);
    for (uint32_t entry : {0x1d070u, 0x1d084u}) {
        // An empty array without storage, so reaching count 3 also covers the first allocation.
        uint32_t array = AllocData(12);
        WriteWords(array, {0, 0, 0});
        SetLeaf(kOpLeafB, 3, 4);
        uint32_t frame = MakeFrame({kOpLeafB}, object, 0);
        PrepareCall({frame, 0});
        PushWords({0xED1, 0xE51, 0xEB9, 0xEB1, 0});
        ctx.esi = frame;
        // At this point the target has been evaluated already: ebx holds the array and ebp its
        // property, and only the length expression is left in the code.
        ctx.ebx = array;
        ctx.ebp = array_property;
        Enter(entry);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ReadWords(array, 3)[1], 3u) << std::hex << entry;
        EXPECT_EQ(ctx.ebp, 0xEB9u);
    }
}

TEST_F(ScriptVariableTest, LetBoolSetsAndClearsTheMask) {
    constexpr uint32_t kMask = 0x00020000;
    uint32_t bit_class = MakeClass(0);
    WriteGuestU32(kBitPropertyClassGlobal, bit_class);
    // The property's class is not the bit class itself but derives from it, so the handler has to
    // follow the superclass chain to accept it.
    uint32_t property = MakeProperty(4, kMask, 4, 0, MakeClass(bit_class));  // a subclass
    struct Case {
        uint32_t before;
        uint64_t value;
        uint32_t width, after;
    };
    // Only bit 0x00020000 may change: 0x10000001 becomes 0x10020001, and 0xFFFFFFFF becomes
    // 0xFFFDFFFF.
    const Case cases[] = {
        {0x10000001, 1, 4, 0x10020001},
        {0xFFFFFFFF, 0, 4, 0xFFFDFFFF},
        {0x00000000, 0x100, 4, kMask},   // any non-zero dword sets
        {0x00020000, 0, 1, 0x00000000},  // a one-byte value: the rest of V was zeroed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        uint32_t locals = AllocData(16), object = MakeObject();
        WriteGuestU32(locals + 4, c.before);
        SetLeaf(kOpLeafC, c.value, c.width);
        std::vector<uint8_t> code = WithProperty({kOpLetBool, kOpLocal}, property);
        code.push_back(kOpLeafC);
        uint32_t frame = MakeFrame(code, object, locals);
        Run(frame, 0xC0C0, 0);
        EXPECT_EQ(ReadGuestU32(locals + 4), c.after);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 7);
        EXPECT_EQ(leaf_contexts.back(), object);
        EXPECT_EQ(leaf_returns.back(), 0x1d160u);
    }
    EXPECT_TRUE(asserts.empty());
}

TEST_F(ScriptVariableTest, LetBoolOnAPropertyOfAnotherClassAsserts) {
    constexpr uint32_t kMask = 0x8;
    // The bit-property class is registered on first use.
    uint32_t bit_class = MakeClass(0);
    std::vector<RecordedCall> registrations, links;
    // Returns the class in eax and pops just the return address, leaving the pushed argument for
    // the caller to remove.
    Fake(0x48ef0, [&](GuestContext* c) {
        registrations.push_back({ReadGuestU32(c->esp), {ReadGuestU32(c->esp + 4)}});
        c->eax = bit_class;
        c->esp += 4;
    });
    // Records what the global holds at the moment of the call. Finding bit_class there proves that
    // the handler stores the new class before it links it.
    Fake(0x47550, [&](GuestContext* c) {
        links.push_back({ReadGuestU32(c->esp), {ReadGuestU32(kBitPropertyClassGlobal)}});
        c->esp += 4;
    });
    // A zero global is what triggers the registration.
    WriteGuestU32(kBitPropertyClassGlobal, 0);
    // The first class has a parent, but its chain does not contain the bit class; the second round
    // has no class at all. Both must assert once and then carry on.
    for (uint32_t klass : {MakeClass(MakeClass(0)), 0u}) {
        asserts.clear();
        uint32_t property = MakeProperty(0, kMask, 4, 0, klass);
        uint32_t locals = AllocData(8);
        WriteGuestU32(locals, 0x5A5A0000);  // other bits of the word, kept by the assignment
        SetLeaf(kOpLeafC, 1, 4);
        std::vector<uint8_t> code = WithProperty({kOpLetBool, kOpLocal}, property);
        code.push_back(kOpLeafC);
        Run(MakeFrame(code, MakeObject(), locals), 0xC0C0, 0);
        ASSERT_EQ(asserts.size(), 1u);
        EXPECT_EQ(asserts[0].return_address, 0x1d1bcu);
        EXPECT_EQ(asserts[0].args, (std::vector<uint32_t>{0x22f294, 0x22f2c4, 722}));
        EXPECT_EQ(ReadGuestU32(locals), 0x5A5A0000 | kMask);  // the assignment still happens
    }
    // Two rounds but one registration: the second round finds the global already filled.
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].return_address, 0x1d178u);
    EXPECT_EQ(registrations[0].args[0], 0x229908u);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].return_address, 0x1d185u);
    EXPECT_EQ(links[0].args[0], bit_class);

    // A target without an address: the value still runs, nothing is assigned or asserted.
    asserts.clear();
    SetLeaf(kOpLeafC, 1, 4);
    uint32_t frame = MakeFrame({kOpLetBool, kOpProbe, kOpLeafC}, MakeObject(), 0);
    // The probe leaves no address of its own, so this stale one has to be cleared before the
    // target runs. Otherwise the handler would go on to check and assign.
    WriteGuestU32(kPropertyAddress, 0x5E771E04);
    Run(frame, 0xC0C0, 0);
    EXPECT_TRUE(asserts.empty());
    EXPECT_EQ(Code(frame), CodeStart(frame) + 3);
    EXPECT_EQ(probes.back().return_address, 0x1d132u);
}

TEST_F(ScriptVariableTest, LetBoolEntries) {
    uint32_t bit_class = MakeClass(0);
    WriteGuestU32(kBitPropertyClassGlobal, bit_class);
    // Here the property's class is the bit class itself, the direct match that needs no walk up
    // the chain.
    uint32_t property = MakeProperty(0, 0x40, 4, 0, bit_class);
    uint32_t locals = AllocData(8);
    WriteGuestU32(locals, 0x5A5A0000);  // other bits of the word, kept by the assignment
    SetLeaf(kOpLeafC, 1, 4);
    std::vector<uint8_t> code = WithProperty({kOpLocal}, property);
    code.push_back(kOpLeafC);
    uint32_t frame = MakeFrame(code, MakeObject(), locals);
    PrepareCall({0xF4A3E, 0});  // the frame slot becomes V
    PushWords({0xED1, 0xE51, 0xEB9});
    // This entry expects the frame in ebp, since its argument slot on the stack is reused for the
    // value.
    ctx.ebp = frame;
    Enter(0x1d122);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, 0xEB9u);
    EXPECT_EQ(ReadGuestU32(locals), 0x5A5A0040u);

    // The fill entry runs the whole routine; the last entry is the return alone.
    WriteGuestU32(locals, 0);
    // The first frame's code has been consumed, so the second run needs a fresh one.
    std::vector<uint8_t> code2 = WithProperty({kOpLocal}, property);
    code2.push_back(kOpLeafC);
    uint32_t frame2 = MakeFrame(code2, MakeObject(), locals);
    CallThiscall(0x1d0fa, 0xC0C0, {frame2, 0});
    EXPECT_EQ(ReadGuestU32(locals), 0x40u);
    CallThiscall(0x1d1e2, 0xC0C0, {frame2, 0});
}

TEST_F(ScriptVariableTest, SelfYieldsTheContextObject) {
    // The byte after the opcode is no operand and must stay unread.
    uint32_t frame = MakeFrame({kOpSelf, 0x11}, MakeObject(), 0);
    uint32_t result = AllocData(4);
    // The context is just a number here. The handler stores it without following it, so it need
    // not point at an object.
    Run(frame, 0xC0417E47, result);
    EXPECT_EQ(ReadGuestU32(result), 0xC0417E47u);
    EXPECT_EQ(Code(frame), CodeStart(frame) + 1);
    // Without a result address nothing is stored (the guest stored at address 0).
    WriteGuestU32(0, 0x2E2E2E2E);
    // Guest address 0 is readable and writable in this fixture, so a store through a null result
    // would change the marker there.
    Run(MakeFrame({kOpSelf}, MakeObject(), 0), 0xC0417E47, 0);
    EXPECT_EQ(ReadGuestU32(0), 0x2E2E2E2Eu);
}

class ScriptContextTest : public ScriptVariableTest {
protected:
    // kOpContext, the object expression, W, R, the guarded expression, then a marker byte.
    std::vector<uint8_t> ContextCode(uint8_t object_op, uint32_t skip, uint8_t size, std::vector<uint8_t> guarded) {
        // The fixed part takes five bytes: two opcodes, a two-byte skip length and a one-byte
        // result size. The guarded expression therefore starts at offset 5, and the skip length
        // has to equal its size.
        std::vector<uint8_t> code{kOpContext, object_op};
        AppendU16(code, skip);
        code.push_back(size);
        code.insert(code.end(), guarded.begin(), guarded.end());
        code.push_back(0xEE);
        return code;
    }
};

TEST_F(ScriptContextTest, RunsTheGuardedExpressionOnTheObject) {
    uint32_t target = MakeObject();
    SetLeaf(kOpLeafA, target, 4);
    SetLeaf(kOpLeafB, 0x7777AAAA, 4);
    uint32_t frame = MakeFrame(ContextCode(kOpLeafA, 1, 4, {kOpLeafB}), MakeObject(), 0);
    uint32_t result = AllocData(8);
    // 0x5C0E is the context for the object expression alone. The guarded expression must run on
    // the object that the first one produced.
    Run(frame, 0x5C0E, result);
    EXPECT_EQ(ReadGuestU32(result), 0x7777AAAAu);
    EXPECT_EQ(Code(frame), CodeStart(frame) + 6);
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{0x5C0E, target}));
    ASSERT_EQ(leaf_results.size(), 2u);
    EXPECT_NE(leaf_results[0], 0u);  // the object lands in a local
    EXPECT_EQ(leaf_results[1], result);
    EXPECT_EQ(leaf_returns, (std::vector<uint32_t>{0x1d233, 0x1d264}));
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(ScriptContextTest, WithoutAnObjectSkipsAndZeroFills) {
    SetLeaf(kOpLeafA, 0, 4);
    // 7 needs a whole dword and three single bytes, 4 just the dword, 3 just single bytes, and 0
    // must not write anything.
    for (uint32_t size : {7u, 4u, 3u, 0u}) {
        SCOPED_TRACE(size);
        for (bool with_result : {true, false}) {
            leaf_contexts.clear();
            log_lines.clear();
            std::vector<uint8_t> guarded{kOpLeafB, 0x12, 0x34, 0x56, 0x78};
            uint32_t frame = MakeFrame(ContextCode(kOpLeafA, 5, static_cast<uint8_t>(size), guarded), MakeObject(), 0);
            uint32_t result = with_result ? AllocData(12) : 0;
            if (result) WriteWords(result, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA});
            WriteGuestU32(kCurrentProperty, 0x5E771E00);
            WriteGuestU32(kPropertyAddress, 0x5E771E04);
            Run(frame, 0x5C0E, result);
            // Five fixed bytes plus five skipped ones, which stops at the marker byte.
            EXPECT_EQ(Code(frame), CodeStart(frame) + 10);
            EXPECT_EQ(leaf_contexts.size(), 1u);  // the guarded expression did not run
            // Both globals are cleared, so an enclosing assignment does not write through an
            // address left by an earlier expression.
            EXPECT_EQ(ReadGuestU32(kCurrentProperty), 0u);
            EXPECT_EQ(ReadGuestU32(kPropertyAddress), 0u);
            ASSERT_EQ(log_lines.size(), 1u);
            EXPECT_EQ(log_lines[0].return_address, 0x1d27cu);
            EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{frame, 0x22f2ec}));
            if (result) {
                // The buffer is longer than the largest size, so zeroing even one byte too many is
                // caught.
                for (uint32_t b = 0; b < 12; ++b) ASSERT_EQ(ReadGuestU8(result + b), b < size ? 0 : 0xAA) << b;
            }
        }
    }
}

TEST_F(ScriptContextTest, EntriesAtTheCallsAndTheCountedLoop) {
    uint32_t target = MakeObject();
    SetLeaf(kOpLeafA, target, 4);
    SetLeaf(kOpLeafB, 0x7777AAAA, 4);
    uint32_t result = AllocData(4);
    // 0x1d227: edx = the object expression's opcode (already consumed), ecx = frame.
    uint32_t frame = MakeFrame(ContextCode(kOpLeafA, 1, 4, {kOpLeafB}), MakeObject(), 0);
    WriteGuestU32(frame + 12, CodeStart(frame) + 2);
    PrepareCall({frame, result});
    // Three saved registers followed by three words of local storage, as the handler has them at
    // this point.
    PushWords({0xED1, 0xE51, 0xEB1, 0, 0, 0});
    ctx.edx = kOpLeafA;
    ctx.ecx = frame;
    ctx.esi = 0x5C0E;
    Enter(0x1d227);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(result), 0x7777AAAAu);
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{0x5C0E, target}));
    EXPECT_EQ(ctx.esi, 0xE51u);

    // 0x1d245: edx = frame, ebx = the object, the code pointer at the guarded expression.
    leaf_contexts.clear();
    WriteGuestU32(result, 0);
    WriteGuestU32(frame + 12, CodeStart(frame) + 5);
    PrepareCall({frame, result});
    // The object is also placed in its local slot, matching ebx, as it would be after the object
    // expression.
    PushWords({0xED1, 0xE51, 0xEB1, target, 0, 0});
    ctx.edx = frame;
    ctx.ebx = target;
    Enter(0x1d245);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(result), 0x7777AAAAu);
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{target}));
    EXPECT_EQ(Code(frame), CodeStart(frame) + 6);

    // 0x1d2af with ecx = 3: two bytes of al at edi, then the routine's return.
    uint32_t fill = AllocData(4);
    WriteGuestU32(fill, 0x11111111);
    PrepareCall({frame, result});
    PushWords({0xED1, 0xE51, 0xEB1, 0, 0, 0});
    // The counter is one higher than the number of bytes stored: 3 gives two, turning 0x11111111
    // into 0x11119999.
    ctx.ecx = 3;
    ctx.eax = 0x12345699;
    ctx.edi = fill;
    Enter(0x1d2af);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(fill), 0x11119999u);
    // The fill moves edi forward, so the caller's value has to come back from the stack.
    EXPECT_EQ(ctx.edi, 0xED1u);
}

}  // namespace TW_TEST_FILE_ID
