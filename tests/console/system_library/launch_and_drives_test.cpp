// The launch-data page and the image launch, drive letters and volume names, and the
// guarded bounded copies, over recording fakes in the kernel slots and the kernel's own
// string and status-conversion functions.
#include <string>

#include "kernel/rtl.h"
#include "library_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kWriteLaunchData = 0x17e4ec, kLaunchImage = 0x17e62a, kUnmount = 0x17eb65,
                   kVolumeName = 0x17ec61, kVolumeNameTail = 0x17ed2b, kCopyWideBounded = 0x17ed74,
                   kCopyNarrowBounded = 0x180473;
constexpr uint32_t kMounted = 0x47c9ac, kDriveXFlag = 0x47c9a8;

struct LaunchTest : LibraryFixture {
    uint32_t page_word = 0, page = 0, processor_block = 0;
    bool page_available = true;

    void SetUp() override {
        LibraryFixture::SetUp();
        KernelFunction(10, RtlInitAnsiString, 8);
        WriteText(0x263264, "\\Device\\Cd0\\Dflt");
        WriteText(0x263368, "\\Lnk%c:");
        page_word = AllocData(4);
        WriteWords(page_word, {0});   // the kernel holds no launch data page yet
        page = AllocData(4096);
        WriteWords(kImportSlots + 4 * 58, {page_word});
        Recorder(57, 1, [this](const std::vector<uint32_t>&) {
            answers[57] = {page_available ? page : 0u};
        });
        Recorder(56, 3);
        Recorder(59, 1);
        Recorder(24, 1);
        processor_block = AllocData(0x260);
        WriteWords(kpcr + 0x20, {processor_block});
    }
    uint32_t Launch(uint32_t routine, uint32_t file, uint32_t directory, uint32_t type, uint32_t data) {
        return CallStdcall(routine, {file, directory, type, 0x5A5A0042, data});
    }
    std::string PagePath() { return ReadText(page + 8); }
};

TEST_F(LaunchTest, LaunchDataPageHoldsTypeTitlePathAndData) {
    const uint32_t data = AllocData(3072);
    for (uint32_t i = 0; i < 3072; i += 4) WriteWords(data + i, {0xC0DE0011 + 0x10101 * i});
    const uint32_t file = AllocData(32), directory = AllocData(64);
    WriteText(file, "game.xbe");
    WriteText(directory, "\\Device\\Harddisk0\\Partition1\\Games");

    EXPECT_EQ(Launch(kWriteLaunchData, file, directory, 7, data), 0u);
    EXPECT_EQ(ReadGuestU32(page_word), page);
    EXPECT_EQ(calls[57].size(), 1u);
    EXPECT_EQ(calls[56].back(), (std::vector<uint32_t>{page, 4096, 1}));
    EXPECT_EQ(ReadGuestU32(page), 7u);
    EXPECT_EQ(ReadGuestU32(page + 4), 0x5A5A0042u);
    EXPECT_EQ(PagePath(), "\\Device\\Harddisk0\\Partition1\\Games;game.xbe");
    EXPECT_EQ(ReadWords(page + 1024, 768), ReadWords(data, 768));
    EXPECT_EQ(ReadGuestU32(page + 1024), 0xC0DE0011u);

    // Type 0xFFFFFFFF copies no data; the page is cleared first; no file name leaves the
    // path empty; the page is kept, not allocated again.
    for (uint32_t i = 0; i < 4096; i += 4) WriteWords(page + i, {0xEEEEEEEE});
    EXPECT_EQ(Launch(kWriteLaunchData, 0, directory, 0xFFFFFFFF, data), 0u);
    EXPECT_EQ(calls[57].size(), 1u);
    EXPECT_EQ(PagePath(), "");
    for (uint32_t i = 1024; i < 4096; i += 4) ASSERT_EQ(ReadGuestU32(page + i), 0u) << i;

    // No directory: the image's default text.
    EXPECT_EQ(Launch(kWriteLaunchData, file, 0, 0xFFFFFFFF, 0), 0u);
    EXPECT_EQ(PagePath(), "\\Device\\Cd0\\Dflt;game.xbe");
}

TEST_F(LaunchTest, ALongDirectoryIsCutTo518CharactersAndTheFileGetsOnlyItsTerminator) {
    const uint32_t file = AllocData(16), directory = AllocData(640);
    WriteText(file, "x.xbe");
    WriteText(directory, std::string(600, 'd'));
    for (uint32_t i = 0; i < 4096; i += 4) WriteWords(page + i, {0xEEEEEEEE});
    EXPECT_EQ(Launch(kWriteLaunchData, file, directory, 0xFFFFFFFF, 0), 0u);
    EXPECT_EQ(PagePath(), std::string(518, 'd') + ";");
    EXPECT_EQ(ReadGuest<uint8_t>(page + 526), ';');
    EXPECT_EQ(ReadGuest<uint8_t>(page + 527), 0);
}

TEST_F(LaunchTest, LaunchingRebootsWithTheWrittenPageOrReportsTheFailure) {
    const uint32_t record = AllocData(0x20);
    std::vector<uint32_t> notified;
    WriteWords(record + 0x14, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   notified = a;
                   EXPECT_TRUE(calls[59].empty());
                   return 0u;
               }))});
    WriteWords(processor_block + 0x250, {record});
    answers[59] = {0xC0000001};  // the firmware return came back
    const uint32_t file = AllocData(16);
    WriteText(file, "a.xbe");
    EXPECT_EQ(Launch(kLaunchImage, file, 0, 0xFFFFFFFF, 0), 31u);  // ERROR_GEN_FAILURE
    EXPECT_EQ(notified, (std::vector<uint32_t>{2, 0}));
    EXPECT_EQ(calls[59].back(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(PagePath(), "\\Device\\Cd0\\Dflt;a.xbe");

    // No page: no reboot, the status converted.
    WriteWords(page_word, {0});
    page_available = false;
    EXPECT_EQ(Launch(kLaunchImage, file, 0, 0xFFFFFFFF, 0), 8u);
    EXPECT_EQ(calls[59].size(), 1u);
    EXPECT_EQ(Launch(kWriteLaunchData, file, 0, 0xFFFFFFFF, 0), 0xC0000017u);
}

TEST_F(LaunchTest, UnmountingUpperCasesTheLetterAndClearsTheXFlagOnlyOnSuccess) {
    std::vector<std::string> removed;
    Recorder(64, 1, [&](const std::vector<uint32_t>& a) { removed.push_back(ReadText(ReadGuestU32(a[0] + 4))); });
    struct Case {
        uint32_t letter, status, result;
        uint8_t flag_after;
    };
    const Case cases[] = {{0x1278, 0, 0, 0}, {'X', 0xC0000034, 2, 1}, {'y', 0, 0, 1}};
    for (const Case& c : cases) {
        const uint8_t set = 1;
        WriteBytes(kDriveXFlag, &set, 1);
        answers[64] = {c.status};
        EXPECT_EQ(CallStdcall(kUnmount, {c.letter}), c.result);
        EXPECT_EQ(ReadGuest<uint8_t>(kDriveXFlag), c.flag_after) << c.letter;
    }
    EXPECT_EQ(removed, (std::vector<std::string>{"\\LnkX:", "\\LnkX:", "\\LnkY:"}));
}

TEST_F(LaunchTest, VolumeNameOfAMountedLetterIsCopiedWithinCapacityAnd32Characters) {
    std::string opened;
    Recorder(36, 6, [&](const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[1], 0x80100000u);
        EXPECT_EQ(ReadGuestU32(a[2]), 0u);
        EXPECT_EQ(ReadGuestU32(a[2] + 8), 0x40u);
        opened = ReadText(ReadGuestU32(ReadGuestU32(a[2] + 4) + 4));
        EXPECT_EQ(a[4], 7u);
        EXPECT_EQ(a[5], 0x10u);
        WriteWords(a[0], {0x77});
    });
    Recorder(32, 10, [&](const std::vector<uint32_t>& a) {
        EXPECT_EQ(a[5], 0x9411Cu);
        EXPECT_EQ(a[7], 12u);
        EXPECT_EQ(ReadWords(a[6], 2), (std::vector<uint32_t>{16, 64}));
        std::u16string name;  // 32 characters fill the answer: no terminator inside it
        for (int i = 0; i < 32; ++i) name += char16_t(u'A' + i % 26);
        WriteBytes(ReadGuestU32(a[6] + 8), name.data(), 64);
    });
    const uint32_t result = AllocData(256);
    WriteWords(kMounted, {~(1u << 2)});  // bit (letter - 'F') & 31: 'g' shares 'G''s bit 1
    EXPECT_EQ(CallStdcall(kVolumeName, {'H', result, 100}), 15u);
    EXPECT_TRUE(calls[36].empty());

    for (uint32_t i = 0; i < 256; i += 4) WriteWords(result + i, {0xEEEEEEEE});
    EXPECT_EQ(CallStdcall(kVolumeName, {'g', result, 100}), 0u);
    EXPECT_EQ(opened, "\\Lnkg:");  // the letter is not upper-cased
    EXPECT_EQ(ReadWideText(result), std::u16string(u"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE"));
    EXPECT_EQ(ReadGuest<uint16_t>(result + 64), 0xEEEE);
    EXPECT_EQ(calls[24].back(), (std::vector<uint32_t>{0x77}));

    EXPECT_EQ(CallStdcall(kVolumeName, {'g', result, 4}), 0u);
    EXPECT_EQ(ReadWideText(result), std::u16string(u"ABC"));

    answers[36] = {0xC0000034};
    const size_t closes = calls[24].size();
    EXPECT_EQ(CallStdcall(kVolumeName, {'g', result, 100}), 2u);
    EXPECT_EQ(calls[24].size(), closes);

    // The control call refused: nothing copied, the handle still closed, its status converted.
    WriteWideText(result, u"keep");
    answers[32] = {0xC0000010};
    EXPECT_EQ(CallStdcall(kVolumeName, {'g', result, 100}), 1u);  // ERROR_INVALID_FUNCTION
    EXPECT_EQ(ReadWideText(result), std::u16string(u"keep"));
    EXPECT_EQ(calls[24].size(), closes + 1);

    // The step-4 entry: frame open, last status in esi, esi saved above the frame.
    PrepareCall({'g', result, 100});
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, 0x5E5E5E5E);
    ctx.esp -= 120;
    ctx.esi = 0xC000000F;
    LookupGuestFunction(kVolumeNameTail)(&ctx);
    EXPECT_EQ(ctx.eax, 2u);
    EXPECT_EQ(ctx.esi, 0x5E5E5E5Eu);
    EXPECT_EQ(ctx.esp, kStackTop);
}

TEST_F(LaunchTest, BoundedCopiesTerminateWithinTheirCount) {
    struct Case {
        uint32_t count;
        std::string expected;  // what the destination holds up to its sentinel bytes
    };
    const Case cases[] = {{0, "#####"}, {1, std::string("\0####", 5)}, {3, std::string("ab\0##", 5)},
                          {4, std::string("abc\0#", 5)}, {9, std::string("abc\0#", 5)}};
    const uint32_t source = AllocData(8), wide_source = AllocData(16), destination = AllocData(16);
    WriteText(source, "abc");
    WriteWideText(wide_source, u"abc");
    for (const Case& c : cases) {
        WriteText(destination, "#####");
        EXPECT_EQ(CallStdcall(kCopyNarrowBounded, {destination, source, c.count}), destination);
        std::string narrow;
        for (uint32_t i = 0; i < 5; ++i) narrow += char(ReadGuest<uint8_t>(destination + i));
        EXPECT_EQ(narrow, c.expected) << c.count;

        WriteWideText(destination, u"#####");
        EXPECT_EQ(CallStdcall(kCopyWideBounded, {destination, wide_source, c.count}), destination);
        std::string wide;
        for (uint32_t i = 0; i < 5; ++i) wide += char(ReadGuest<uint16_t>(destination + 2 * i));
        EXPECT_EQ(wide, c.expected) << c.count;
    }
}

}  // namespace TW_TEST_FILE_ID

namespace TW_TEST_FILE_ID {

// The guarded copies' frames as the runtime's frame handler sees them, and the two funclets
// of each entered as the runtime enters them. A bounded copy calls nothing that could raise,
// so the frame it leaves below the caller's stack is read after the call.
TEST_F(LaunchTest, EachGuardedCopyHasItsOwnScopeTableAndItsHandlerReturnsZero) {
    struct Row {
        uint32_t routine, scope_table, filter, handler;
    };
    const Row rows[] = {{kCopyNarrowBounded, 0x2634c8, 0x1804c3, 0x1804c7},
                        {kCopyWideBounded, 0x263380, 0x17edcb, 0x17edcf}};
    const uint32_t source = AllocData(16), destination = AllocData(16);
    WriteWideText(source, u"abc");
    for (const Row& r : rows) {
        const uint32_t head = ReadGuestU32(kpcr);
        PrepareCall({destination, source, 4});
        const uint32_t entry = ctx.esp;
        LookupGuestFunction(r.routine)(&ctx);
        EXPECT_EQ(ctx.eax, destination);
        // Below the return address: saved ebp, try level (left at -1), scope table, the
        // runtime's frame handler, the previous chain head.
        EXPECT_EQ(ReadWords(entry - 20, 5),
                  (std::vector<uint32_t>{head, guest::kSehFrameHandler, r.scope_table, 0xFFFFFFFF, kSentinelEbp}))
            << std::hex << r.routine;

        // The filter accepts every exception.
        const uint32_t filter_esp = entry - 0x400;
        ctx.esp = filter_esp;
        ctx.eax = 0x5A5A;
        LookupGuestFunction(r.filter)(&ctx);
        EXPECT_EQ(ctx.eax, 1u);
        EXPECT_EQ(ctx.esp, filter_esp + 4);

        // The handler: ebp = the copy's frame, on the dispatcher's stack with its registration
        // at the chain head, inside try level 0.
        ctx.ebp = entry - 4;
        ctx.esp = entry - 0x300;
        ctx.ebx = ctx.esi = ctx.edi = 0x0BAD0BAD;
        WriteGuestU32(kpcr, entry - 0x2F0);
        WriteGuestU32(ctx.ebp - 4, 0);
        LookupGuestFunction(r.handler)(&ctx);
        EXPECT_EQ(ctx.eax, 0u);
        EXPECT_EQ(ctx.esp, entry + 16);  // the return address and the three arguments removed
        EXPECT_EQ(std::vector<uint32_t>({ctx.ebx, ctx.esi, ctx.edi, ctx.ebp}),
                  std::vector<uint32_t>({kSentinelEbx, kSentinelEsi, kSentinelEdi, kSentinelEbp}));
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        EXPECT_EQ(ReadGuestU32(entry - 8), 0xFFFFFFFFu);
    }
}

}  // namespace TW_TEST_FILE_ID
