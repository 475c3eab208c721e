// Thrown texts and the error history.
#include "core_fixture.h"

namespace TW_TEST_FILE_ID {

// The third address lies inside the append routine, 0x6a bytes after its start, and is entered
// separately below.
constexpr uint32_t kThrowFormatted = 0x2f800, kAppend = 0x302a0, kAppendAfterCopy = 0x3030a;
constexpr uint32_t kThrowBuffer = 0x2fae10;
// With this bit in the flags of a name-table entry, the event of that index is not logged.
constexpr uint32_t kSuppressed = 0x1000;

class ErrorHistoryTest : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        device = InstallOutputDevice(0x296190);
        Fake(0x18de1e, FakeThrowRoutine());
        WriteWideText(0x231310, u" <~ ");
        WriteWideText(kFormat, u"in %s (%d)");
        InstallNameTable({{761, 0}});
    }
    // Passes the format, the address of a terminated guest copy of the name, and the value, in the
    // order in which "in %s (%d)" uses them.
    void Append(std::u16string name, uint32_t value) {
        uint32_t text = AllocData(2 * static_cast<uint32_t>(name.size()) + 2);
        WriteWideText(text, name);
        CallCdecl(kAppend, {kFormat, text, value});
    }
    // Hides the member of the same name in CoreFixture: here it is the address of the format text,
    // there that of the formatting routine.
    static constexpr uint32_t kFormat = 0x231f00;
    uint32_t device = 0;
};

// The entry count decides about the separator, not whether the history is empty: at count 0 the
// first entry joins directly onto the fatal message.
TEST_F(ErrorHistoryTest, OnlyTheRunsFirstEntryGoesWithoutASeparator) {
    WriteWideText(kErrorHistory, u"Fatal: boom");  // what the fatal-error routine left there
    Append(u"Inner", 1);
    Append(u"Outer", 2);
    EXPECT_EQ(ReadWideText(kErrorHistory), u"Fatal: boomin Inner (1) <~ in Outer (2)");
    EXPECT_EQ(ReadGuestU32(kErrorHistoryCount), 2u);
    EXPECT_EQ(ReadGuestU32(kErrorInProgress), 1u);
    EXPECT_EQ(LinesOf(device), (Lines{{u"in Inner (1)", 761}, {u"in Outer (2)", 761}}));

    // Event 761 suppressed: still recorded and counted, not logged.
    InstallNameTable({{761, kSuppressed}});
    Append(u"Main", 3);
    EXPECT_EQ(ReadWideText(kErrorHistory), u"Fatal: boomin Inner (1) <~ in Outer (2) <~ in Main (3)");
    EXPECT_EQ(ReadGuestU32(kErrorHistoryCount), 3u);
    EXPECT_EQ(LinesOf(device).size(), 2u);
}

TEST_F(ErrorHistoryTest, EntriesAreCutAt4095UnitsAndStayTerminated) {
    WriteWideText(kFormat, u"%s");
    // A history 6 units short of full, then an entry of 5,000 units: the separator fits,
    // two units of the entry follow, and the log line is cut at 4,095.
    WriteWideText(kErrorHistory, std::u16string(4089, u'h'));
    // Any count but 0 asks for the separator, and the largest one also shows the wrap to 0. The
    // units add up to 4,089 + 4 + 2 = 4,095.
    WriteGuestU32(kErrorHistoryCount, 0xFFFFFFFF);
    Append(std::u16string(5000, u'e'), 0);
    EXPECT_EQ(ReadWideText(kErrorHistory), std::u16string(4089, u'h') + u" <~ ee");
    EXPECT_EQ(ReadGuestU32(kErrorHistoryCount), 0u);
    EXPECT_EQ(LinesOf(device), (Lines{{std::u16string(4095, u'e'), 761}}));
    // A full history takes nothing more.
    Append(u"late", 0);
    EXPECT_EQ(ReadWideText(kErrorHistory).size(), 4095u);
}

TEST_F(ErrorHistoryTest, TheEntryAfterTheSecondCopyLogsAndReturns) {
    PrepareCall({});
    // Stands in for the routine's local buffer of 4,096 units, which the entry has to release
    // itself.
    ctx.esp -= 0x2000;
    WriteWideText(ctx.esp, u"entry");
    // The list is evaluated once before the loop lowers esp, so its second word is the buffer's
    // address. These are the copy's three arguments, still on the stack when this entry begins.
    for (uint32_t w : {0x1000u, ctx.esp, kErrorHistory}) {
        ctx.esp -= 4;
        WriteGuestU32(ctx.esp, w);
    }
    LookupGuestFunction(kAppendAfterCopy)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(LinesOf(device), (Lines{{u"entry", 761}}));
}

TEST_F(ErrorHistoryTest, ThrownTextsLiveInTheGlobalBufferCutAt4095Units) {
    uint32_t text = AllocData(2 * 5001);
    WriteWideText(text, std::u16string(5000, u't'));
    struct Case {
        const char16_t* format;
        uint32_t argument;
        std::u16string expected;
    };
    // Both cases write the same global buffer, so the second text has to replace the first
    // completely.
    for (const Case& c : {Case{u"%d files missing", 3, u"3 files missing"}, Case{u"%s", text, std::u16string(4095, u't')}}) {
        WriteWideText(kFormat, c.format);
        PrepareCall({kFormat, c.argument});
        try {
            LookupGuestFunction(kThrowFormatted)(&ctx);
            ADD_FAILURE() << "returned";
        } catch (const GuestThrowReachedHost& t) {
            // What is thrown is a pointer: the object's word holds the address of the buffer.
            EXPECT_EQ(ReadGuestU32(t.object), kThrowBuffer);
            EXPECT_EQ(t.throw_info, 0x26950cu);
        }
        EXPECT_EQ(ReadWideText(kThrowBuffer), c.expected);
    }
}

}  // namespace TW_TEST_FILE_ID
