// Platform texts: the two cached texts, the base name's cutting and replacement, the path
// join over the real counted wide strings, the empty string, and the catch routines.
#include <string>

#include "engine/properties/property_catch_check.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

// Calls guest routines by address and compares the registers and guest memory they leave behind.
// The fixture replaces the wide-character library routines with small host versions and seeds the
// constant texts, so a result depends on the routine under call and on what the test wrote. Two
// routines keep their text in a guest cache that outlives the call, so a test clears the cache
// before it expects a fresh result. Some tests enter a routine in the middle and first build the
// frame and registers that its earlier part would have left.
constexpr uint32_t kInfoQuery = 0x4b190, kBaseName = 0x4b240, kBaseNameThird = 0x4b30d, kJoin = 0x4b3b0,
                   kJoinDestroy = 0x4b442, kEmptyMake = 0x4b460;
constexpr uint32_t kInfoCache = 0x3851b0, kNameCache = 0x3853b0, kInfoText = 0x237e88, kProgramName = 0x237f20,
                   kNameA = 0x237f0c, kNameB = 0x237f00, kNameC = 0x237ef4, kSeparator = 0x2316e4,
                   kEmptyText = 0x2298a8;
constexpr uint32_t kWcsCopy = 0x13670, kFindChar = 0x13630, kCompareNoCase = 0x13660, kSprintf = 0x17cf54,
                   kWcsLength = 0x13610;

// Folds ASCII letters alone, which is enough for the plain names compared here.
std::u16string Lower(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

struct PlatformTextsTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // Logs the source address of each copy, so a test can tell a cached answer from a second
        // copy.
        Fake(kWcsCopy, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 copies.push_back(a[1]);
                 WriteWideText(a[0], ReadWideText(a[1]));
                 return a[0];
             }));
        Fake(kWcsLength, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return static_cast<uint32_t>(ReadWideText(a[0]).size());
             }));
        // Returns the address of the first match, or 0. The index is doubled because a character
        // takes two bytes: '.' in "name." is at index 4, so the result is the text's address + 8.
        Fake(kFindChar, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 const std::u16string s = ReadWideText(a[0]);
                 const size_t at = s.find(static_cast<char16_t>(a[1]));
                 return at == std::u16string::npos ? 0u : a[0] + 2 * static_cast<uint32_t>(at);
             }));
        // Reports equal or different without an order, so it suits equality tests alone.
        Fake(kCompareNoCase, Cdecl(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 return Lower(ReadWideText(a[0])) == Lower(ReadWideText(a[1])) ? 0u : 1u;
             }));
        // At entry esp points at the return address: 4 bytes for it, 8 for the two arguments and
        // 12 for the saved registers give 24. The format is copied as it stands, hence the check
        // that it holds no '%'.
        Fake(kSprintf, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], c->esp + 24) << "the name buffer lies right above the three saved registers";
                 const std::u16string format = ReadWideText(a[1]);
                 EXPECT_EQ(format.find(u'%'), std::u16string::npos);
                 WriteWideText(a[0], format);
                 return static_cast<uint32_t>(format.size());
             }));
        // These texts lie close together, so a longer one would run into its neighbour. "Default"
        // takes 16 of the 20 bytes before kProgramName, and "Ldr7" takes 10 of its 12.
        WriteWideText(kNameA, u"Default");
        WriteWideText(kNameB, u"Ldr7");  // 12 bytes of room each
        WriteWideText(kNameC, u"Lch9");
        // A marker unlike any path character shows that the join reads its separator from this
        // address.
        WriteWideText(kSeparator, u"<sep>");
        WriteWideText(kEmptyText, u"");
    }
    // Clears the cache first; otherwise a later row would get the name of an earlier one.
    std::u16string BaseName(std::u16string_view program) {
        WriteWideText(kProgramName, program);
        WriteWords(kNameCache, {0});
        EXPECT_EQ(CallCdecl(kBaseName), kNameCache);
        return ReadWideText(kNameCache);
    }
    // A counted wide string holding `text` (count 0 for an empty one unless `counted`).
    uint32_t String(std::u16string_view text, bool counted = false) {
        const uint32_t s = AllocData(12);
        WriteWords(s, {0, 0, 0});   // the empty string: no storage
        if (text.empty() && !counted) return s;
        const uint32_t data = AllocData(2 * static_cast<uint32_t>(text.size()) + 2);
        WriteWideText(data, text);
        // The words are data, count and capacity, and the count includes the terminator: "x" gives
        // 2, a counted empty text gives 1.
        WriteWords(s, {data, static_cast<uint32_t>(text.size()) + 1, static_cast<uint32_t>(text.size()) + 1});
        return s;
    }
    // With count 0 there is no storage, so the data word must not be followed.
    std::u16string Text(uint32_t s) {
        return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s));
    }
    std::vector<uint32_t> copies;
};

TEST_F(PlatformTextsTest, InfoTextIsCopiedOnceIntoItsCache) {
    WriteWideText(kInfoText, u"T:\\Vavedi\\");
    WriteWords(kInfoCache, {0});
    EXPECT_EQ(CallCdecl(kInfoQuery), kInfoCache);
    EXPECT_EQ(ReadWideText(kInfoCache), u"T:\\Vavedi\\");
    // Changing the source after the first call shows that the second answer comes from the cache.
    WriteWideText(kInfoText, u"changed");
    EXPECT_EQ(CallCdecl(kInfoQuery), kInfoCache);
    EXPECT_EQ(ReadWideText(kInfoCache), u"T:\\Vavedi\\");
    EXPECT_EQ(copies, (std::vector<uint32_t>{kInfoText}));
}

// Both slash kinds end a directory, and the name stops at its first dot, so "Tarnwick.bin.xbe"
// gives "Tarnwick". The cut name is then compared as a whole and without case: "DEFAULT" matches
// and brings back the full program text, while "lch9x" does not match and stays.
TEST_F(PlatformTextsTest, BaseNameCutsDirectoriesAndExtensions) {
    struct Row {
        std::u16string_view program, name;
    } rows[] = {
        {u"D:\\games\\tw/Tarnwick.bin.xbe", u"Tarnwick"},
        {u"D:/a\\b/c\\Tarnwick.x", u"Tarnwick"},
        {u"Plainname", u"Plainname"},
        {u"dir\\name.", u"name"},
        {u"dir\\", u""},
        // Names that are replaced by the whole program text.
        {u"X:\\DEFAULT.xbe", u"X:\\DEFAULT.xbe"},
        {u"y/LDR7", u"y/LDR7"},
        {u"lch9.exe", u"lch9.exe"},
        {u"lch9x.exe", u"lch9x"},
    };
    for (const Row& r : rows) EXPECT_EQ(BaseName(r.program), r.name) << std::string(r.program.begin(), r.program.end());
}

TEST_F(PlatformTextsTest, BaseNameIsCachedAfterTheFirstCall) {
    EXPECT_EQ(BaseName(u"a\\First.xbe"), u"First");
    WriteWideText(kProgramName, u"b\\Second.xbe");
    // Drops the copies made by the first call, so the check below sees the second call alone.
    copies.clear();
    EXPECT_EQ(CallCdecl(kBaseName), kNameCache);
    EXPECT_EQ(ReadWideText(kNameCache), u"First");
    EXPECT_TRUE(copies.empty());
}

// "LCH9" matches the third name without case, so the whole program text is cached; "Other" matches
// nothing and is cached itself.
TEST_F(PlatformTextsTest, BaseNameEntryAtTheThirdComparison) {
    const uint32_t name = AllocData(32);
    for (auto [text, expected] : {std::pair<std::u16string, std::u16string>{u"LCH9", u"Prog\\x.y"},
                                  {u"Other", u"Other"}}) {
        WriteWideText(kProgramName, u"Prog\\x.y");
        WriteWideText(name, text);
        WriteWords(kNameCache, {0});
        PrepareCall({});
        // The guard frame entered next is linked into the exception list, and the routine must put
        // this head back when it leaves.
        const uint32_t head = ReadGuestU32(kpcr);
        guest::GuardFrameEnter(&ctx, 0x19b9a0, 0x20c);
        // The entry takes the cut name from esi, as the code before it would have left it.
        ctx.esi = name;
        ctx.ebx = ctx.edi = 0x5A5A5A5A;  // not read
        LookupGuestFunction(kBaseNameThird)(&ctx);
        EXPECT_EQ(ctx.eax, kNameCache);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.ebp, kSentinelEbp);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        EXPECT_EQ(ReadWideText(kNameCache), expected);
    }
}

// A separator is added unless the left text is empty or already ends in a backslash. A forward
// slash does not count as an ending, so "C:/dir/" still gets one.
TEST_F(PlatformTextsTest, PathJoinPutsOneSeparator) {
    struct Row {
        std::u16string_view left;
        bool counted;
        std::u16string_view joined;
    } rows[] = {
        {u"", false, u"file.txt"},        // count 0
        {u"", true, u"file.txt"},         // count 1: the terminator alone
        {u"C:\\dir", false, u"C:\\dir<sep>file.txt"},
        {u"C:\\dir\\", false, u"C:\\dir\\file.txt"},
        {u"C:/dir/", false, u"C:/dir/<sep>file.txt"},
        {u"\\", false, u"\\file.txt"},
        {u"x", false, u"x<sep>file.txt"},
    };
    const uint32_t text = AllocData(32);
    WriteWideText(text, u"file.txt");
    for (const Row& r : rows) {
        const uint32_t left = String(r.left, r.counted), result = AllocData(12);
        // Garbage in the result shows that the join treats it as raw memory and does not free or
        // read an old string there.
        WriteWords(result, {0xDEAD0001, 0xDEAD0002, 0xDEAD0003});
        const auto before = ReadWords(left, 3);
        // Taken once the operands exist, so the comparison counts just what the join leaves
        // allocated.
        const size_t live = heap_blocks.size();
        EXPECT_EQ(CallThiscall(kJoin, left, {result, text}), result);
        EXPECT_EQ(Text(result), r.joined) << std::string(r.left.begin(), r.left.end());
        // The count includes the terminator: "x<sep>file.txt" has 14 characters and gives 15.
        EXPECT_EQ(ReadGuestU32(result + 4), r.joined.size() + 1);
        EXPECT_EQ(ReadWords(left, 3), before);
        EXPECT_EQ(heap_blocks.size(), live + 1) << "the temporary's storage stays";
    }
}

TEST_F(PlatformTextsTest, PathJoinEntryDestroysTheTemporary) {
    const uint32_t allocator = ReadGuestU32(0x2961a0);
    // Slot 0 of the allocator's function table supplies a real block, so the entry has something
    // valid to release.
    const uint32_t result = AllocData(12), temporary_data = CallThiscall(ReadGuestU32(ReadGuestU32(allocator)), allocator, {16, 0});
    PrepareCall({result, 0});
    ctx.ecx = 0x5A5A5A5A;
    guest::GuardFrameEnter(&ctx, 0x19b9d7, 0x18);
    guest::SetTryState(&ctx, 1);
    // The entry finds the temporary relative to ebp, so the string has to be placed at this exact
    // offset.
    const uint32_t temporary = ctx.ebp - 0x24;
    WriteWords(temporary, {temporary_data, 3, 3});
    // Forgets the allocation above; index 0 below is then the first call made by the entry itself.
    allocator_calls.clear();
    LookupGuestFunction(kJoinDestroy)(&ctx);
    EXPECT_EQ(ctx.eax, result);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(temporary + 4), 0u);
    EXPECT_EQ(ReadGuestU32(temporary + 8), 0u);
    ASSERT_FALSE(allocator_calls.empty());
    // The block is given back by asking slot 1 to bring it to size 0.
    EXPECT_EQ(allocator_calls[0].slot, 1);
    EXPECT_EQ(allocator_calls[0].block, temporary_data);
    EXPECT_EQ(allocator_calls[0].size, 0u);
}

TEST_F(PlatformTextsTest, EmptyStringHasNoCountAndNoCapacity) {
    const uint32_t result = AllocData(12);
    WriteWords(result, {0xDEAD0001, 0xDEAD0002, 0xDEAD0003});
    // The caller's frame above the argument is left alone: the local string is below ebp.
    const std::vector<uint32_t> caller(8, 0xCA11E400);
    for (uint32_t i = 0; i < 8; ++i) WriteGuestU32(kStackTop + 4 * i, caller[i]);
    EXPECT_EQ(CallCdecl(kEmptyMake, {result}), result);
    EXPECT_EQ(ReadWords(kStackTop, 8), caller);
    // The data word is not compared: with count 0 it has no meaning to a reader such as Text().
    EXPECT_EQ(ReadGuestU32(result + 4), 0u);
    EXPECT_EQ(ReadGuestU32(result + 8), 0u);
}

TEST_F(PlatformTextsTest, CatchRoutinesRethrowTextsAndNameTheRoutine) {
    auto enter = [this](uint32_t entry, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(entry, ebp, esp); };
    // By address, the first pair lies between kInfoQuery and kBaseName, the second between
    // kBaseName and kJoin, and the third behind kEmptyMake.
    for (const PropertyCatchPair& p : {PropertyCatchPair{0x4b1ea, 0x4b1fe, 0x237e70, 1},
                                       PropertyCatchPair{0x4b357, 0x4b36b, 0x237edc, 1},
                                       PropertyCatchPair{0x4b4de, 0x4b4f2, 0x237f30, 1}})
        CheckPropertyCatchPair(enter, history, p);
}

}  // namespace
