// Default variables, class context and array elements: what they publish, copy and warn.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script_fixture.h"

namespace {

// Runs four variable-access handlers on hand-built classes, properties and bytecode, and checks
// the value copied, the warnings logged and two guest globals: 0x2c2ee0 for the property and
// 0x2c2ee8 for its address. Sub-expressions are leaf fakes bound to opcode slots, and in the
// element tests the array leaf passes its variable to the handler through those globals. Copies
// and warnings accumulate in lists on the fixture, so tests clear them before counting again. The
// last two tests cover a failed assertion and exceptions passing through.
constexpr uint32_t kDefaultVariable = 0x223b0, kClassContext = 0x22400, kStaticElement = 0x22590,
                   kDynamicElement = 0x22730;
constexpr uint32_t kNoneClassFormat = 0x22F4E0, kStaticIndexFormat = 0x22F588, kDynamicIndexFormat = 0x22F5D8;
enum : uint8_t { kOpIndex = 0xA1, kOpArray = 0xA2, kOpMember = 0xA3 };

class VariablesTest : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        names = AllocData(4 * 64);
        WriteGuestU32(0x381030, names);
        vtable = AllocData(40 * 4);
        // Both copy slots share one body but record their own number, so a test can tell which was
        // used: 37 for the default variable, 36 for a static element.
        for (uint32_t slot : {36u, 37u}) {
            WriteGuestU32(vtable + 4 * slot, FakeAt([this, slot](GuestContext* c) {
                uint32_t d = ReadGuestU32(c->esp + 4), s = ReadGuestU32(c->esp + 8);
                slot_copies.push_back({slot, c->ecx, d, s});
                // The length is the property's +56 word, the size of one element, whatever the
                // dimension.
                std::memmove(GuestPtr(d), GuestPtr(s), ReadGuestU32(c->ecx + 56));
                c->esp += 12;
            }));
        }
        object = MakeObject();
        Fake(kLogf, Recorder(5, &log_lines));
    }
    // The vtable in the first word is what routes a handler's copy to the recording fakes. The
    // static element handler clamps against dimension; the dynamic one takes its element size and
    // copy slot from inner.
    uint32_t Property(uint32_t offset, uint32_t size, uint32_t dimension = 1, uint32_t inner = 0, uint32_t name = 0) {
        uint32_t p = AllocData(100);
        WriteGuestU32(p, vtable);
        WriteGuestU32(p + 32, name);
        WriteGuestU32(p + 52, dimension);
        WriteGuestU32(p + 56, size);
        WriteGuestU32(p + 72, offset);
        WriteGuestU32(p + 92, inner);
        return p;
    }
    // Index leaf writing `index`; array leaf publishing (property, address) and recording its context.
    uint32_t ElementFrame(int32_t index, uint32_t property, uint32_t address) {
        // The leaves belong to the opcode slots, not to the frame, so a later call rebinds them
        // for earlier frames too. Run a frame before building the next one.
        SetSlot(kOpIndex, LeafWriting(static_cast<uint32_t>(index), 4));
        SetSlot(kOpArray, FakeAt([this, property, address](GuestContext* c) {
            array_contexts.push_back(c->ecx);
            EXPECT_EQ(ReadGuestU32(0x2c2ee0), 0u);   // cleared before the step
            // The array expression gets no result buffer: the handler needs its published address,
            // not a copy of the whole array.
            EXPECT_EQ(ReadGuestU32(c->esp + 8), 0u);
            WriteGuestU32(0x2c2ee0, property);
            WriteGuestU32(0x2c2ee8, address);
            c->esp += 12;
        }));
        return MakeFrame({kOpIndex, kOpArray, 0x77}, frame_object, 0);
    }
    struct SlotCopy {
        uint32_t slot, property, destination, source;
    };
    std::vector<SlotCopy> slot_copies;
    std::vector<uint32_t> array_contexts;
    uint32_t names = 0, vtable = 0, object = 0, frame_object = 0xF0F0;
};

TEST_F(VariablesTest, DefaultVariableIsInTheClassDefaults) {
    const uint32_t defaults = AllocData(64), klass = AllocData(1248);
    // The lookup goes from the object's +36 word to the class, from the class's +1240 word to the
    // defaults, then adds the property's offset: here defaults + 20.
    WriteGuestU32(klass + 1240, defaults);
    WriteGuestU32(object + 36, klass);
    WriteGuestU32(defaults + 20, 0xDEF00D);
    const uint32_t p = Property(20, 4);
    std::vector<uint8_t> code{0};
    code.clear();
    AppendU32(code, p);
    uint32_t f = MakeFrame(code, frame_object, 0), result = AllocData(4);
    CallThiscall(kDefaultVariable, object, {f, result});
    EXPECT_EQ(ReadGuestU32(0x2c2ee0), p);
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), defaults + 20);
    EXPECT_EQ(ReadGuestU32(result), 0xDEF00Du);
    ASSERT_EQ(slot_copies.size(), 1u);
    EXPECT_EQ(slot_copies[0].slot, 37u);
    EXPECT_EQ(Code(f), CodeStart(f) + 4);
    f = MakeFrame(code, frame_object, 0);
    // With result 0 the address is still published, but the copy count stays at 1.
    CallThiscall(kDefaultVariable, object, {f, 0});
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), defaults + 20);
    EXPECT_EQ(slot_copies.size(), 1u);
}

TEST_F(VariablesTest, ClassContextRunsTheMemberOnTheDefaultObject) {
    const uint32_t klass = AllocData(1248), defaults = AllocData(64), class_vtable = AllocData(27 * 4);
    WriteGuestU32(klass, class_vtable);
    WriteGuestU32(klass + 1240, defaults);
    WriteGuestU32(klass + 1244, 0x1244);
    // Slot 26 must return the same value as the class's +1244 word, or the handler takes the
    // assertion path instead of running the member.
    WriteGuestU32(class_vtable + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1244u; })));
    SetSlot(kOpIndex, LeafWriting(klass, 4));
    SetSlot(kOpMember, LeafWriting(0x0123456789ABCDEFull, 8));
    // Operand layout: the class expression, a 16-bit count of member bytes to skip, a byte giving
    // the value's size, then the member expression. Here that is 1 + 2 + 1 + 1 = 5 bytes.
    std::vector<uint8_t> code{kOpIndex};
    AppendU16(code, 1);
    code.push_back(8);
    code.push_back(kOpMember);
    code.push_back(0x77);
    uint32_t f = MakeFrame(code, frame_object, 0), result = AllocData(16);
    CallThiscall(kClassContext, object, {f, result});
    // The class expression runs on the frame's object and the member on the class defaults;
    // neither runs on the object the handler was called with.
    EXPECT_EQ(leaf_contexts, (std::vector<uint32_t>{frame_object, defaults}));
    // The member writes straight into the caller's buffer, with no copy in between.
    EXPECT_EQ(leaf_results[1], result);
    EXPECT_EQ(ReadGuestU32(result), 0x89ABCDEFu);
    EXPECT_EQ(Code(f), CodeStart(f) + 5);
    EXPECT_TRUE(log_lines.empty());

    // None: warns, skips the member, zero-fills the declared size and publishes nothing.
    SetSlot(kOpIndex, LeafWriting(0, 4));
    code = {kOpIndex};
    // Skip 3, size 12: the pointer passes 4 header bytes and 3 member bytes, 7 in all, and stops
    // at 0x77. The two numbers are independent, so mixing them up would show.
    AppendU16(code, 3);
    code.push_back(12);
    code.insert(code.end(), {kOpMember, 0x55, 0x55, 0x77});
    f = MakeFrame(code, frame_object, 0);
    for (uint32_t i = 0; i < 16; ++i) WriteGuestU8(result + i, 0xEE);
    // Nonzero values planted beforehand show that the handler clears both globals itself.
    WriteGuestU32(0x2c2ee0, 0x1111);
    WriteGuestU32(0x2c2ee8, 0x2222);
    CallThiscall(kClassContext, object, {f, result});
    EXPECT_EQ(Code(f), CodeStart(f) + 7);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadGuestU8(result + i), 0u) << i;
    EXPECT_EQ(ReadGuestU8(result + 12), 0xEEu);
    EXPECT_EQ(ReadGuestU32(0x2c2ee0), 0u);
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), 0u);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args[0], f);
    EXPECT_EQ(log_lines[0].args[1], kNoneClassFormat);

    // None with no result buffer: the member is still skipped, and nothing is filled.
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU8(i, 0xEE);
    f = MakeFrame(code, frame_object, 0);
    CallThiscall(kClassContext, object, {f, 0});
    EXPECT_EQ(Code(f), CodeStart(f) + 7);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(ReadGuestU8(i), 0xEEu) << i;
    EXPECT_EQ(log_lines.size(), 2u);
}

TEST_F(VariablesTest, StaticArrayIndexIsWarnedAndClamped) {
    const uint32_t p = Property(0, 4, 4), array = AllocData(16);
    WriteWords(array, {10, 11, 12, 13});
    // Dimension 4 allows 0 to 3: index 4 becomes 3, and -1 and INT32_MIN become 0. The limits 0
    // and 3 themselves pass without a warning.
    struct {
        int32_t index;
        uint32_t element;
        bool warns;
    } rows[] = {{4, 3, true}, {-1, 0, true}, {3, 3, false}, {0, 0, false}, {INT32_MIN, 0, true}};
    for (auto& r : rows) {
        log_lines.clear();
        const uint32_t result = AllocData(4);
        uint32_t f = ElementFrame(r.index, p, array);
        CallThiscall(kStaticElement, object, {f, result});
        // The array expression runs on the object the handler was called with, the index
        // expression on the frame's object.
        EXPECT_EQ(array_contexts.back(), object);
        EXPECT_EQ(leaf_contexts.back(), frame_object);
        EXPECT_EQ(ReadGuestU32(0x2c2ee8), array + 4 * r.element) << r.index;
        EXPECT_EQ(ReadGuestU32(result), 10 + r.element);
        EXPECT_EQ(slot_copies.back().slot, 36u);
        ASSERT_EQ(log_lines.size(), r.warns ? 1u : 0u);
        if (r.warns) {
            // The recorder captures five words, but this warning has four arguments; the fifth is
            // unrelated stack content. The index logged is the one given, before clamping.
            log_lines[0].args.resize(4);
            EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{f, kStaticIndexFormat, uint32_t(r.index), 4}));
        }
    }
    // A dimension word of 2^31 clamps to 2^31 - 1, the guest's wrapped dimension - 1: the
    // element's address wraps to the word below the array.
    const uint32_t below = AllocData(8), wrapped = Property(0, 4, 0x80000000u);
    // Index 0x7FFFFFFF times 4 wraps to 0xFFFFFFFC, which is -4, so the array is placed one word
    // into this block to keep the element below it inside the allocation.
    WriteWords(below, {0x5EEDF00D, 10});
    log_lines.clear();
    const uint32_t result = AllocData(4);
    CallThiscall(kStaticElement, object, {ElementFrame(5, wrapped, below + 4), result});
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), below);
    EXPECT_EQ(ReadGuestU32(result), 0x5EEDF00Du);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args[3], 0x80000000u);
    // No variable (no address, or no property): nothing happens, nothing is published.
    slot_copies.clear();
    log_lines.clear();
    // Index 7 is out of range for dimension 4, so a handler that checked the index before the
    // variable would log a warning here.
    for (auto [property, address] : {std::pair<uint32_t, uint32_t>{p, 0}, {0, array}}) {
        const uint32_t untouched = AllocData(4);
        WriteGuestU32(untouched, 0xEEEEEEEE);
        CallThiscall(kStaticElement, object, {ElementFrame(7, property, address), untouched});
        EXPECT_EQ(ReadGuestU32(0x2c2ee8), address);
        EXPECT_EQ(ReadGuestU32(untouched), 0xEEEEEEEEu);
    }
    EXPECT_TRUE(slot_copies.empty());
    EXPECT_TRUE(log_lines.empty());
    // No result buffer: the element is published and nothing copied.
    CallThiscall(kStaticElement, object, {ElementFrame(2, p, array), 0});
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), array + 8);
    EXPECT_TRUE(slot_copies.empty());
}

TEST_F(VariablesTest, DynamicArrayGrowsOnWriteAndWarnsOnRead) {
    const uint32_t name_entry = AllocData(40);
    WriteWideText(name_entry + 12, u"Waypoints");
    WriteGuestU32(names + 4 * 9, name_entry);
    // Elements are 8 bytes, the inner property's size; the 12 on the outer property is the size of
    // the array header.
    const uint32_t inner = Property(0, 8), p = Property(0, 12, 1, inner, 9);
    const uint32_t array = AllocData(12), data = HeapBlock(16);
    WriteWords(data, {1, 2, 3, 4});
    // The header holds data pointer, count and capacity. Count equals capacity, so the write below
    // has to enlarge the block.
    WriteWords(array, {data, 2, 2});

    // Write at 5 of count 2: grows to 6 with zeroed elements, no warning.
    CallThiscall(kDynamicElement, object, {ElementFrame(5, p, array), 0});
    EXPECT_TRUE(log_lines.empty());
    EXPECT_EQ(ReadGuestU32(array + 4), 6u);
    // Integer division gives 6 + 18 / 8 + 32 = 6 + 2 + 32 = 40 elements.
    EXPECT_EQ(ReadGuestU32(array + 8), 6u + 6 * 3 / 8 + 32);   // slack growth, not exact
    // The data pointer is read again because growing may move the block.
    const uint32_t grown = ReadGuestU32(array);
    // The two old elements fill bytes 0 to 15 and keep their values; the new elements 2 to 5 fill
    // bytes 16 to 47, and element 5 starts at 40.
    EXPECT_EQ(ReadGuestU32(grown + 8), 3u);
    for (uint32_t i = 16; i < 48; i += 4) EXPECT_EQ(ReadGuestU32(grown + i), 0u);
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), grown + 40);

    // Read in range copies through the inner property's element slot.
    uint32_t result = AllocData(8);
    CallThiscall(kDynamicElement, object, {ElementFrame(1, p, array), result});
    EXPECT_EQ(ReadGuestU32(result), 3u);
    EXPECT_EQ(slot_copies.back().property, inner);
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), grown + 8);

    // Read at 6 of count 6: warning (name, 6, 6), zero result, count kept.
    WriteWords(result, {0xEEEEEEEEu, 0xEEEEEEEEu});
    uint32_t f = ElementFrame(6, p, array);
    CallThiscall(kDynamicElement, object, {f, result});
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0].args, (std::vector<uint32_t>{f, kDynamicIndexFormat, name_entry + 12, 6, 6}));
    EXPECT_EQ(ReadGuestU32(result), 0u);
    EXPECT_EQ(ReadGuestU32(result + 4), 0u);
    EXPECT_EQ(ReadGuestU32(array + 4), 6u);

    // A negative write index warns and publishes no address.
    log_lines.clear();
    // The array leaf publishes a real address first, so the 0 read afterwards was put there by the
    // handler.
    CallThiscall(kDynamicElement, object, {ElementFrame(-1, p, array), 0});
    EXPECT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(ReadGuestU32(0x2c2ee8), 0u);
    EXPECT_EQ(ReadGuestU32(array + 4), 6u);

    // No variable (no array, or no property): nothing grows, warns or is written.
    log_lines.clear();
    slot_copies.clear();
    // With a valid variable, index 9 would grow the array and index 1 would copy an element, so
    // both the write and the read path are shown to stop early.
    for (auto [property, address] : {std::pair<uint32_t, uint32_t>{p, 0}, {0, array}}) {
        WriteGuestU32(result, 0xEEEEEEEE);
        CallThiscall(kDynamicElement, object, {ElementFrame(9, property, address), 0});
        CallThiscall(kDynamicElement, object, {ElementFrame(1, property, address), result});
        EXPECT_EQ(ReadGuestU32(0x2c2ee8), address);
        EXPECT_EQ(ReadGuestU32(result), 0xEEEEEEEEu);
    }
    EXPECT_EQ(ReadGuestU32(array + 4), 6u);
    EXPECT_TRUE(log_lines.empty());
    EXPECT_TRUE(slot_copies.empty());
}

// A class whose slot 26 disagrees with its +1244 word fails the assertion (its expression,
// file and line 491), and the game stops there: the member is never run.
TEST_F(VariablesTest, AClassWhoseDefaultsDisagreeStopsAtTheAssertion) {
    const uint32_t klass = AllocData(1248), class_vtable = AllocData(27 * 4);
    WriteGuestU32(klass, class_vtable);
    WriteGuestU32(klass + 1240, AllocData(16));
    WriteGuestU32(klass + 1244, 0x1244);
    WriteGuestU32(class_vtable + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1245u; })));
    // Prints the arguments for the death pattern and then returns, so the process has to end
    // through what the guest does after the call.
    Fake(kAssertFail, [](GuestContext* c) {
        std::fprintf(stderr, "assert %08X %08X %u\n", ReadGuestU32(c->esp + 4), ReadGuestU32(c->esp + 8),
                     ReadGuestU32(c->esp + 12));
        c->esp += 4;
    });
    SetSlot(kOpIndex, LeafWriting(klass, 4));
    // Running the member would also end the process, but without the message about the code
    // reached, so the pattern would not match.
    SetSlot(kOpMember, FakeAt([](GuestContext*) { std::fprintf(stderr, "member ran\n"); std::abort(); }));
    std::vector<uint8_t> code{kOpIndex};
    AppendU16(code, 1);
    code.insert(code.end(), {4, kOpMember, 0x77});
    const uint32_t f = MakeFrame(code, frame_object, 0);
    // The call runs in a child process and its stderr is matched. The middle of the pattern
    // accepts newlines because the two messages are on separate lines.
    EXPECT_DEATH(CallThiscall(kClassContext, object, {f, AllocData(4)}),
                 "assert 00229BFC 00229C20 491\n(.|\n)*reached code at 000224A0");
}

// An exception passing the class context adds its name, then the script location (object,
// node, code offset at that moment); one passing a fixed-size array element adds the inner
// scope's name, then the outer scope's name and the location.
TEST_F(VariablesTest, ExceptionsPassingAddTheNameAndTheScriptLocation) {
    Fake(kHistoryAppend, Recorder(5, &history));
    // Gives back the object's address with some bits flipped, so the history shows which object
    // each argument was made from.
    Fake(0x36be0, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>&) { return c->ecx ^ 0x0F000000; }));
    const uint32_t node = AllocData(80);
    auto located = [&](uint32_t frame) {
        WriteGuestU32(frame + 4, node);
        // The logged offset is the code pointer minus this word, so placing the base 0x40 below
        // the code makes the first byte count as 0x40.
        WriteGuestU32(node + 72, CodeStart(frame) - 0x40);
        return frame;
    };
    const uint32_t throwing = FakeAt([this](GuestContext* c) {
        PassHostGuards(c);
        c->esp += 12;
    });
    const uint32_t klass = AllocData(1248), class_vtable = AllocData(27 * 4);
    WriteGuestU32(klass, class_vtable);
    WriteGuestU32(klass + 1240, AllocData(16));
    WriteGuestU32(klass + 1244, 0x1244);
    WriteGuestU32(class_vtable + 26 * 4, FakeAt(Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x1244u; })));
    SetSlot(kOpIndex, LeafWriting(klass, 4));
    SetSlot(kOpMember, throwing);
    std::vector<uint8_t> code{kOpIndex};
    AppendU16(code, 1);
    code.insert(code.end(), {4, kOpMember, 0x77});
    uint32_t f = located(MakeFrame(code, frame_object, 0));
    CallThiscall(kClassContext, object, {f, AllocData(4)});
    // 0x45 is 0x40 plus the 5 operand bytes: the pointer had already passed the member's opcode
    // when the exception came.
    ExpectLines(history, {{0x229994, 0x22f4ac}, {0x22f488, frame_object ^ 0x0F000000, node ^ 0x0F000000, 0x45}});

    history.clear();
    const uint32_t element = Property(0, 4, 2), array = AllocData(8);
    f = located(ElementFrame(0, element, array));
    // Must follow ElementFrame, which binds its own array leaf to this slot. The index and array
    // opcodes are both consumed by the time of the throw, hence offset 0x42.
    SetSlot(kOpArray, throwing);
    CallThiscall(kStaticElement, object, {f, AllocData(4)});
    ExpectLines(history, {{0x229994, 0x22f54c},
                          {0x229994, 0x22f518},
                          {0x22f488, frame_object ^ 0x0F000000, node ^ 0x0F000000, 0x42}});
    // Both guards are closed again on return.
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
}

}  // namespace
