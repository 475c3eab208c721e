// The native table: registration, the extended dispatchers of all sixteen pages, and the
// word inequality native.
#include <gtest/gtest.h>

#include "script_fixture.h"

namespace {

// Registers handlers through guest code, then reads the slots and the words behind them straight
// from guest memory, so a store in the wrong place shows. The dispatcher and inequality tests put
// recording leaves into the slots, call the guest routine, and check the result word, the code
// pointer and the context the leaves saw. The registration tests begin with ClearTable, because
// the fixture's SetUp leaves the slots already holding the default handler. kDuplicate equals
// kNativeTable + 4 * 4096, the address slot 4096 would have.
class NativeTableTest : public ScriptFixture {
protected:
    static constexpr uint32_t kDuplicate = 0x2f9b80, kReady = 0x2fa098;
    static constexpr uint32_t kRegister = 0x21bf0;

    // An empty table that has never been filled, and the words behind it marked.
    void ClearTable() {
        for (uint32_t i = 0; i < 4096; ++i) WriteGuestU32(kNativeTable + 4 * i, 0);
        // Registration fills the table only while this word is 0; if it stayed 1, the slots zeroed
        // above would remain 0.
        WriteGuestU32(kReady, 0);
        // Both markers make an unwanted write visible. The second word is also the fixture's
        // kLengthPending, whose flag byte SetUp clears again before the next test.
        WriteGuestU32(kDuplicate, 0xD0D0D0D0);
        WriteGuestU32(kDuplicate + 4, 0xE1E1E1E1);
    }
    // Registration takes the address of a variable that holds the handler, not the handler itself,
    // so the value is wrapped in a guest word.
    uint32_t Handler(uint32_t value) {
        uint32_t var = AllocData(4);
        WriteGuestU32(var, value);
        return var;
    }
    uint32_t Slot(uint32_t i) { return ReadGuestU32(kNativeTable + 4 * i); }
};

TEST_F(NativeTableTest, FirstRegistrationFillsTheTableEvenForMinusOne) {
    ClearTable();
    ctx.eax = 0;
    EXPECT_EQ(CallCdecl(kRegister, {0xFFFFFFFFu, Handler(0x00AB0001)}) & 0xFF, 0u);
    EXPECT_EQ(ReadGuestU32(kReady), 1u);
    for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(Slot(i), kDefaultHandler) << i;
    EXPECT_EQ(ReadGuestU32(kDuplicate), 0xD0D0D0D0u);  // -1 is not recorded
    // A second call does not fill again.
    WriteGuestU32(kNativeTable + 4 * 9, 0x00C0FFEE);
    CallCdecl(kRegister, {3, Handler(0x00AB0003)});
    EXPECT_EQ(Slot(9), 0x00C0FFEEu);
    EXPECT_EQ(Slot(3), 0x00AB0003u);
    EXPECT_EQ(ReadGuestU32(kDuplicate), 0xD0D0D0D0u);
}

TEST_F(NativeTableTest, IndicesAtAndPastTheEnd) {
    ClearTable();
    struct Case { uint32_t index, handler, slot_after, duplicate_after; };
    const Case cases[] = {
        {4095, 0x00AB0FFF, 0x00AB0FFF, 0xD0D0D0D0},   // the last slot
        {4096, 0x00AB1000, 0, 4096},                   // recorded, nothing stored
        {0xFFFFFFFEu, 0x00ABFFFE, 0, 0xFFFFFFFEu},     // -2 as well
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CallCdecl(kRegister, {c.index, Handler(c.handler)});
        // Slot(4096) would read the duplicate word itself. That word must hold 4096 and not
        // 0x00AB1000, so the check below also proves that the handler was not stored there.
        if (c.index < 4096) {
            EXPECT_EQ(Slot(c.index), c.slot_after);
        }
        EXPECT_EQ(ReadGuestU32(kDuplicate), c.duplicate_after);
    }
    EXPECT_EQ(ReadGuestU32(kDuplicate + 4), 0xE1E1E1E1u);
    // Ends at slot 4094, since the first case has replaced slot 4095.
    for (uint32_t i = 0; i < 4095; ++i) ASSERT_EQ(Slot(i), kDefaultHandler) << i;
}

TEST_F(NativeTableTest, ATakenSlotIsRecordedAndReplaced) {
    ClearTable();
    CallCdecl(kRegister, {0x2A7, Handler(0x00AB02A7)});
    EXPECT_EQ(ReadGuestU32(kDuplicate), 0xD0D0D0D0u);
    // The first call replaced the default handler, which does not count as taken; this one finds
    // 0x00AB02A7 and records the index.
    CallCdecl(kRegister, {0x2A7, Handler(0x00AC02A7)});
    EXPECT_EQ(ReadGuestU32(kDuplicate), 0x2A7u);
    EXPECT_EQ(Slot(0x2A7), 0x00AC02A7u);
}

TEST_F(NativeTableTest, EveryPageDispatchesWithItsOwnThis) {
    const uint32_t entries[16] = {0x21540, 0x21570, 0x215a0, 0x215d0, 0x21600, 0x21630, 0x21660, 0x21690,
                                  0x216c0, 0x216f0, 0x21720, 0x21750, 0x21780, 0x217b0, 0x217e0, 0x21810};
    const uint32_t frame_object = MakeObject(), dispatcher_this = MakeObject();
    for (uint32_t page = 0; page < 16; ++page) {
        SCOPED_TRACE(page);
        // The cast keeps eight bits: page 2 uses 0x25, while page 15 computes 0x102 and uses 0x02.
        const uint8_t b = static_cast<uint8_t>(page == 1 ? 0x05 : 0x11 * page + 3);
        const uint32_t leaf = LeafWriting(0x5100 + page, 4);
        const uint32_t wrong_page = LeafWriting(0xBAD, 4);
        // The same byte leads to 0xBAD in the other fifteen pages, so a wrong page base changes
        // the result. Page 2 must reach slot 2 * 256 + 0x25 = 0x225.
        for (uint32_t q = 0; q < 16; ++q) SetSlot(q * 256 + b, q == page ? leaf : wrong_page);
        uint32_t frame = MakeFrame({b, 0x16}, frame_object, 0), result = AllocData(4);
        leaf_contexts.clear();
        leaf_returns.clear();
        CallThiscall(entries[page], dispatcher_this, {frame, result});
        ASSERT_EQ(leaf_contexts.size(), 1u);
        // The leaf runs on the dispatcher's own this, not on the frame's object as the operands of
        // the inequality do.
        EXPECT_EQ(leaf_contexts[0], dispatcher_this);
        EXPECT_EQ(ReadGuestU32(result), 0x5100 + page);
        EXPECT_EQ(Code(frame), CodeStart(frame) + 1);
        // Dispatchers lie 0x30 apart, so this range pins the call to the page's own routine.
        EXPECT_GT(leaf_returns[0], entries[page]);
        EXPECT_LT(leaf_returns[0], entries[page] + 0x30);
    }
}

TEST_F(NativeTableTest, PageFiveAfterItsByteFetch) {
    const uint32_t this_object = MakeObject();
    uint32_t frame_seen = 0, return_seen = 0;
    SetSlot(1280 + 0x7E, FakeAt([&](GuestContext* c) {
                leaf_contexts.push_back(c->ecx);
                return_seen = ReadGuestU32(c->esp);
                frame_seen = ReadGuestU32(c->esp + 4);
                WriteGuestU32(ReadGuestU32(c->esp + 8), 0x5E5E);
                c->esp += 12;
            }));
    uint32_t frame = MakeFrame({0x99}, MakeObject(), 0), result = AllocData(4);
    PrepareCall({frame, result});
    ctx.ecx = this_object;
    ctx.edx = 0x7E;
    // Starts behind the fetch, with the byte already in edx and this in ecx. The frame's 0x99 must
    // not be read.
    Enter(0x21643);
    EXPECT_EQ(ReadGuestU32(result), 0x5E5Eu);
    EXPECT_EQ(frame_seen, frame);                // the handler gets the same frame and result
    EXPECT_EQ(return_seen, 0x21630u + 0x24);     // the page's own handler call
    EXPECT_EQ(leaf_contexts.at(0), this_object);
    EXPECT_EQ(Code(frame), CodeStart(frame));  // the fetch is behind it
}

TEST_F(NativeTableTest, WordInequality) {
    struct Case { uint32_t a, b, expected; };
    // The unequal pairs differ in the top bit alone, so a comparison that drops the sign bit would
    // call them equal.
    const Case cases[] = {{0, 0x80000000u, 1}, {0x1234567, 0x1234567, 0}, {0xFFFFFFFFu, 0x7FFFFFFF, 1}, {0, 0, 0}};
    const uint32_t object = MakeObject();
    for (const Case& c : cases) {
        SetSlot(0x31, LeafWriting(c.a, 4));
        SetSlot(0x32, LeafWriting(c.b, 4));
        uint32_t frame = MakeFrame({0x31, 0x32, 0x16, 0x99}, object, 0), result = AllocData(4);
        WriteGuestU32(result, 0xAAAAAAAA);
        leaf_contexts.clear();
        leaf_results.clear();
        CallThiscall(0x214d0, MakeObject(), {frame, result});
        EXPECT_EQ(ReadGuestU32(result), c.expected) << c.a << " " << c.b;
        EXPECT_EQ(Code(frame), CodeStart(frame) + 3);
        ASSERT_EQ(leaf_contexts.size(), 2u);
        EXPECT_EQ(leaf_contexts[0], object);  // both operands run on the frame's object
        EXPECT_EQ(leaf_contexts[1], object);
        EXPECT_NE(leaf_results[0], leaf_results[1]);
    }
    // An operand that writes nothing counts as 0, in either buffer.
    for (bool first_silent : {true, false}) {
        // Width 0 copies nothing, so the silent leaf's 7 is not stored. The other operand writes
        // 0, and the two compare equal only if the silent one's buffer was preset to 0.
        SetSlot(0x31, LeafWriting(first_silent ? 7 : 0, first_silent ? 0 : 4));
        SetSlot(0x32, LeafWriting(first_silent ? 0 : 7, first_silent ? 4 : 0));
        uint32_t frame = MakeFrame({0x31, 0x32, 0x16}, object, 0), result = AllocData(4);
        // Dirty the stack where the buffers lie, so a missing preset shows.
        for (uint32_t a = kStackTop - 0x100; a < kStackTop; a += 4) WriteGuestU32(a, 0x77777777);
        CallThiscall(0x214d0, object, {frame, result});
        EXPECT_EQ(ReadGuestU32(result), 0u) << first_silent;
    }
}

}  // namespace
