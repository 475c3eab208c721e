// The loading screen's text table: the common section with prefix-matched keys, the level
// sections with picture, title and hints, and the debug messages of the failures. The file
// is read through the runtime's streams over host files; the texts are widened by the
// game's formatter.
#include <string>

#include "file_fakes.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace {

constexpr uint32_t kConstruct = 0x16f450, kSetFile = 0x16f480, kLoadCommon = 0x16f4a0, kLoadCommonOpen = 0x16f4db,
                   kLoadCommonReport = 0x16f63f, kFind = 0x16f670, kClearList = 0x16f6f0, kAddEntry = 0x16f750,
                   kDestruct = 0x16f810, kLoadLevel = 0x16f820;
constexpr uint32_t kDebugWide = 0x17da94, kWideLength = 0x17ede0;
constexpr uint32_t kFrame = 512 + 256 + 1024;

class LoadingTextTableTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        InstallAllocator();
        WriteText(0x25fad4, "rt");
        WriteText(0x25fac4, "[Screens]");
        WriteWideText(0x25fa68, u"%S");
        WriteText(0x25fcd0, "[Level %s]");
        WriteWideText(0x25fa18, u"no file name");
        WriteWideText(0x25fa34, u"cannot open %S");
        WriteWideText(0x25fa70, u"no screen texts in %S");
        WriteWideText(0x25f9c8, u"Texts: ");
        WriteWideText(0x25fad8, u"cannot open level file %S");
        WriteWideText(0x25fb30, u"no section %S in %S");
        WriteWideText(0x25fc40, u"no picture for %S in %S");
        WriteWideText(0x25fba8, u"no title for %S in %S");
        Fake(kDebugWide, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 debug.push_back(ReadWideText(a[0]));
                 return 0u;
             }));
        Fake(kWideLength, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        table = AllocData(4400 + 64);  // room for the search to read past the end
        std::memset(GuestPtr(table), 0xCD, 4400);
        CallThiscall(kConstruct, table);
        file = AllocData(64);
        WriteText(file, "d:\\text\\screens.txt");
        CallThiscall(kSetFile, table, {file});
    }

    std::u16string Find(std::u16string_view key) {
        uint32_t k = AllocData(static_cast<uint32_t>(key.size() * 2 + 2));
        WriteWideText(k, key);
        uint32_t at = CallThiscall(kFind, table, {k});
        return at == 0 ? u"<none>" : ReadWideText(at);
    }
    std::vector<std::u16string> Entries(uint32_t from) {
        std::vector<std::u16string> out;
        for (uint32_t e = from; e != 0; e = ReadGuestU32(e + 1028)) out.push_back(ReadWideText(e));
        return out;
    }
    uint32_t Level(const char* name) {
        uint32_t n = AllocData(64);
        WriteText(n, name);
        return CallThiscall(kLoadLevel, table, {n}) & 0xFF;
    }
    uint32_t Word(uint32_t offset) { return ReadGuestU32(table + offset); }

    uint32_t table = 0, file = 0;
    std::vector<std::u16string> debug;
};

TEST_F(LoadingTextTableTest, CommonTextsAreFoundByKeyPrefix) {
    files["d:\\text\\screens.txt"] =
        "; notes\r\n[Screens] version 2\r\nTitleKey=Hello@World\r\nTitle=Short\r\n\r\nPrompt:Press A\r\n"
        "[Level One]\r\nTitle=Never\r\n";
    CallThiscall(kLoadCommon, table);
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(OpenCount(), 0u);
    // "Title" is a prefix of "TitleKey": the answer starts one character after its length.
    EXPECT_EQ(Find(u"Title"), u"ey=Hello\nWorld\n");
    EXPECT_EQ(Find(u"Title="), u"hort\n");  // one separator character is skipped, whatever it is
    EXPECT_EQ(Find(u"TitleKey"), u"Hello\nWorld\n");
    EXPECT_EQ(Find(u"Prompt"), u"Press A\n");
    // The empty line is a text of one line feed: its "value" is the next text.
    EXPECT_EQ(Find(u"\n"), u"Prompt:Press A\n");
    EXPECT_EQ(Find(u"Level"), u"<none>");
}

TEST_F(LoadingTextTableTest, TheSearchGivesUpAt2047Characters) {
    // Texts preset: a filler text, then "B=x" just before or at the limit.
    const uint32_t texts = table + 304;
    for (uint32_t filler : {2045u, 2046u}) {
        WriteWideText(texts, std::u16string(filler, u'f'));
        WriteWideText(texts + 2 * (filler + 1), u"B=x");
        EXPECT_EQ(Find(u"B"), filler == 2045 ? u"x" : u"<none>") << filler;
    }
}

TEST_F(LoadingTextTableTest, ALineThatDoesNotFitEndsTheCommonTexts) {
    std::string content = "[Screens]\n";
    for (int i = 0; i < 5; ++i) content += "K" + std::to_string(i) + "=" + std::string(400, 'a' + i) + "\n";
    files["d:\\text\\screens.txt"] = content;
    CallThiscall(kLoadCommon, table);
    // Five texts of 404 characters and their terminators take 2,025; the sixth would not fit.
    EXPECT_EQ(Find(u"K4"), std::u16string(400, u'e') + u"\n");
    // A sixth line of 4 + z characters takes 5 + z with its terminator: z = 18 fills the
    // 2,048 characters exactly and is stored, z = 19 would pass them by one and is not.
    for (uint32_t z : {18u, 19u, 20u}) {
        files["d:\\text\\screens.txt"] = content + "K5=" + std::string(z, 'z') + "\n[Level A]\nX=y\n";
        std::memset(GuestPtr(table + 304), 0x77, 4096);
        CallThiscall(kLoadCommon, table);
        const bool stored = z == 18;
        EXPECT_EQ(ReadGuest<uint16_t>(table + 304 + 2 * 2025), stored ? u'K' : 0x7777u) << z;
        EXPECT_EQ(Find(u"K5"), stored ? std::u16string(z, u'z') + u"\n" : u"<none>") << z;
        EXPECT_EQ(OpenCount(), 0u);
    }
}

TEST_F(LoadingTextTableTest, CommonSectionFailuresWriteOneMessage) {
    // No file name.
    uint32_t other = AllocData(4400);
    CallThiscall(kConstruct, other);
    CallThiscall(kSetFile, other, {0});
    CallThiscall(kLoadCommon, other);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"Texts: ", u"no file name"}));
    // No file.
    debug.clear();
    CallThiscall(kLoadCommon, table);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"Texts: ", u"cannot open d:\\text\\screens.txt"}));
    // No section: the file is closed again.
    debug.clear();
    files["d:\\text\\screens.txt"] = "[Screen]\n[screens]\n";
    CallThiscall(kLoadCommon, table);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"Texts: ", u"no screen texts in d:\\text\\screens.txt"}));
    EXPECT_EQ(OpenCount(), 0u);
    EXPECT_TRUE(live_blocks.empty());
}

TEST_F(LoadingTextTableTest, SecondEntriesOpenTheFileOrReportTheFramesMessage) {
    files["d:\\text\\screens.txt"] = "[Screens]\nX=1\n";
    auto enter = [this](uint32_t address, std::u16string_view message) {
        PrepareCall({});
        const uint32_t top = ctx.esp;
        guest::Push(&ctx, 0xB1);
        guest::Push(&ctx, 0x51);
        guest::Push(&ctx, 0xD1);
        ctx.esp -= kFrame;
        WriteWideText(ctx.esp + 512 + 256, message);
        ctx.esi = table;
        ctx.ebx = 0xAAAA0000;
        ctx.edi = 0xAAAA0001;
        LookupGuestFunction(address)(&ctx);
        EXPECT_EQ(ctx.esp, top + 4);
        EXPECT_EQ(ctx.ebx, 0xB1u);
        EXPECT_EQ(ctx.esi, 0x51u);
        EXPECT_EQ(ctx.edi, 0xD1u);
    };
    enter(kLoadCommonOpen, u"unused");
    EXPECT_EQ(Find(u"X"), u"1\n");
    EXPECT_TRUE(debug.empty());
    enter(kLoadCommonReport, u"from the frame");
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"Texts: ", u"from the frame"}));
}

TEST_F(LoadingTextTableTest, ALevelSectionGivesPictureTitleAndHints) {
    files["d:\\text\\screens.txt"] =
        "[Screens]\nA=b\n[Level Alp]\nwrong\n[Level Alpha] (docks)\r\n"
        "a_picture_name_longer_than_thirty_one\r\n  Alpha\tTitle\r\n \t first hint\r\nsecond hint\r\n"
        " \t \r\nnot a hint\r\n";
    EXPECT_EQ(Level("Alpha"), 1u);
    EXPECT_EQ(ReadText(table + 256), std::string("a_picture_name_longer_than_thirty_one").substr(0, 31));
    EXPECT_EQ(Entries(Word(288)), (std::vector<std::u16string>{u"Alpha\tTitle ", u"first hint ", u"second hint "}));
    EXPECT_EQ(Entries(Word(292)).size(), 2u);
    EXPECT_EQ(Word(296), Word(292));
    EXPECT_EQ(ReadGuestU32(Word(300) + 1028), 0u);
    EXPECT_EQ(ReadGuest<uint8_t>(Word(288) + 1024), 0u);
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(OpenCount(), 0u);

    // A second level replaces the list; hints end at the next section header.
    files["d:\\text\\screens.txt"] = "[Level Beta]\npic\nBeta\nhint one\n[Level Gamma]\n";
    EXPECT_EQ(Level("Beta"), 1u);
    EXPECT_EQ(Entries(Word(288)), (std::vector<std::u16string>{u"Beta ", u"hint one "}));
    EXPECT_EQ(ReadText(table + 256), "pic");
    // Every entry of the first list was freed.
    size_t frees = 0;
    for (const AllocatorCall& c : allocator_calls) frees += c.slot == 2;
    EXPECT_EQ(frees, 3u);
}

TEST_F(LoadingTextTableTest, LevelSectionFailuresLeaveWhatWasRead) {
    // Only a picture line: fails at the title and keeps the picture name.
    files["d:\\text\\screens.txt"] = "[Level Solo]\nsolo_pic\n";
    EXPECT_EQ(Level("Solo"), 0u);
    EXPECT_EQ(ReadText(table + 256), "solo_pic");
    EXPECT_EQ(Word(288), 0u);
    EXPECT_EQ(Word(296), 0u);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"no title for Solo in d:\\text\\screens.txt"}));
    EXPECT_EQ(OpenCount(), 0u);
    debug.clear();
    EXPECT_EQ(Level("Other"), 0u);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"no section Other in d:\\text\\screens.txt"}));
    EXPECT_EQ(ReadText(table + 256), "") << "the list was cleared first";
    debug.clear();
    files["d:\\text\\screens.txt"] = "[Level Bare]\n";
    EXPECT_EQ(Level("Bare"), 0u);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"no picture for Bare in d:\\text\\screens.txt"}));
    // A picture line at the end of the file, without its line feed: the copy stops at its
    // terminator and leaves the rest of the field as it was.
    debug.clear();
    files["d:\\text\\screens.txt"] = "[Level Tail]\ntail";
    std::memset(GuestPtr(table + 256), 0x77, 32);
    EXPECT_EQ(Level("Tail"), 0u);
    EXPECT_EQ(ReadText(table + 256), "tail");
    EXPECT_EQ(ReadGuest<uint8_t>(table + 256 + 5), 0x77u);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"no title for Tail in d:\\text\\screens.txt"}));
    debug.clear();
    files.clear();
    EXPECT_EQ(Level("Bare"), 0u);
    EXPECT_EQ(debug, (std::vector<std::u16string>{u"cannot open level file d:\\text\\screens.txt"}));
    EXPECT_EQ(CallThiscall(kLoadLevel, table, {0}) & 0xFF, 0u);
}

TEST_F(LoadingTextTableTest, AFailedAllocationEndsTheHintsAtTheEntryBefore) {
    files["d:\\text\\screens.txt"] = "[Level Delta]\npic\nDelta\nhint one\nhint two\nhint three\n";
    // The allocator object's allocate slot refuses the fourth entry.
    const uint32_t vtable = ReadGuestU32(ReadGuestU32(0x2961a0));
    int calls = 0;
    WriteWords(vtable, {FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
                   EXPECT_EQ(a[0], 1032u) << "an entry's size";
                   if (++calls == 4) return 0u;
                   const uint32_t block = AllocData(a[0]);
                   heap_blocks[block] = a[0];  // freed by the allocator's own free slot
                   return block;
               }))});
    EXPECT_EQ(Level("Delta"), 1u);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(Entries(Word(288)), (std::vector<std::u16string>{u"Delta ", u"hint one ", u"hint two "}));
    EXPECT_EQ(Word(296), Word(292));
    EXPECT_EQ(ReadWideText(Word(292)), u"hint one ");
    EXPECT_TRUE(debug.empty());
    EXPECT_EQ(OpenCount(), 0u);

    // A section with a title and no hint line is read: no first hint, nothing current.
    files["d:\\text\\screens.txt"] = "[Level Eps]\npic\nEpsilon\n";
    EXPECT_EQ(Level("Eps"), 1u);
    EXPECT_EQ(Entries(Word(288)), (std::vector<std::u16string>{u"Epsilon "}));
    EXPECT_EQ(Word(292), 0u);
    EXPECT_EQ(Word(296), 0u);
    EXPECT_TRUE(debug.empty());
}

TEST_F(LoadingTextTableTest, EntriesAreTrimmedAndClearingFreesThemAll) {
    // Construction (over 0xCD bytes) left the picture name empty and the list words 0.
    EXPECT_EQ(ReadText(table + 256), "");
    EXPECT_EQ(ReadWords(table + 288, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(ReadText(table), "d:\\text\\screens.txt") << "the name is copied to the table's start";
    uint32_t line = AllocData(64);
    WriteText(line, "\n \t\n");
    EXPECT_EQ(CallThiscall(kAddEntry, table, {line}), 0u);
    WriteText(line, " two\nwords\n");
    uint32_t first = CallThiscall(kAddEntry, table, {line});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(ReadWideText(first), u"two words ");
    WriteText(line, "x");
    uint32_t second = CallThiscall(kAddEntry, table, {line});
    EXPECT_EQ(Word(288), first);
    EXPECT_EQ(Word(300), second);
    EXPECT_EQ(ReadGuestU32(first + 1028), second);
    WriteText(table + 256, "pic");
    CallThiscall(kDestruct, table);
    EXPECT_EQ(Word(288), 0u);
    EXPECT_EQ(Word(296), 0u);
    EXPECT_EQ(Word(300), 0u);
    EXPECT_EQ(ReadText(table + 256), "");
    EXPECT_TRUE(heap_blocks.empty());
    CallThiscall(kClearList, table);  // an empty list is fine
}

}  // namespace
