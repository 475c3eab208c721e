// object152's post-load over fakes of the root post-load and the localization, with the
// engine's own text assignment: the package text from the outer object's name, the two
// lookups in order, an assignment only for a non-empty text.
#include <map>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kPostLoad = 0x6d900, kPostLoadAtLink = 0x6d910;
constexpr uint32_t kPostLoadBase = 0x38e70, kLocalizeText = 0x31350, kWcsLength = 0x13610;
constexpr uint32_t kNameEntries = 0x381030, kSection = 0x2404d4, kFirstKey = 0x232488, kSecondKey = 0x2404b0;
constexpr uint32_t kFlagLoaded = 0x20000000;

struct Object152Test : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteText(kSection, "Object152Section");
        WriteText(kFirstKey, "FirstKey");
        WriteText(kSecondKey, "SecondKey");
        // The name table: entry 0x2A's text is the package's name; the entries array
        // lies elsewhere than the table's global.
        const uint32_t entries = AllocData(0x200), entry = AllocData(64);
        WriteWords(kNameEntries, {entries});
        WriteWords(entries + 4 * 0x2A, {entry});
        WriteWideText(entry + 12, u"PkgName");
        package_text = entry + 12;
        const uint32_t second_entry = AllocData(64);
        WriteWords(entries + 4 * 0x2B, {second_entry});
        WriteWideText(second_entry + 12, u"Renamed");
        second_package_text = second_entry + 12;
        outer = AllocData(64);
        WriteWords(outer + 32, {0x2A});
        second_outer = AllocData(64);
        WriteWords(second_outer + 32, {0x2B});
        Fake(kPostLoadBase, Stdcall(0, [this](GuestContext* c, const auto&) {
                 WriteGuestU32(c->ecx + 28, ReadGuestU32(c->ecx + 28) | kFlagLoaded);
                 order.push_back(kPostLoadBase);
                 return 0u;
             }));
        Fake(kLocalizeText, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 lookups.push_back(a);
                 lookup_returns.push_back(ReadGuestU32(c->esp));
                 order.push_back(kLocalizeText);
                 // The outer object and its name are read again for the second lookup:
                 // the instance now has another outer, under another name.
                 WriteWords(instance + 24, {second_outer});
                 return texts.count(a[1]) ? texts[a[1]] : empty;
             }));
        Fake(kWcsLength, Cdecl(1, [](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t n = 0;
                 while (ReadGuestU16(a[0] + 2 * n) != 0) ++n;
                 return n;
             }));
        empty = AllocData(16);
        WriteWideText(empty, u"");
    }
    uint32_t Wide(const std::u16string& s) {
        const uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size()) + 2);
        WriteWideText(a, s);
        return a;
    }
    uint32_t Instance() {
        const uint32_t self = AllocData(152);
        for (uint32_t i = 0; i < 152; i += 4) WriteGuestU32(self + i, 0x15200000 + i);
        WriteWords(self + 24, {outer, 0x00000100});
        for (uint32_t s : {40u, 52u, 64u, 84u, 104u, 132u}) WriteWords(self + s, {0, 0, 0});
        instance = self;
        return self;
    }
    std::u16string StringText(uint32_t s) {
        return ReadGuestU32(s + 4) == 0 ? u"" : ReadWideText(ReadGuestU32(s));
    }

    uint32_t outer = 0, second_outer = 0, instance = 0, package_text = 0, second_package_text = 0, empty = 0;
    std::map<uint32_t, uint32_t> texts;  // key -> localized text
    std::vector<std::vector<uint32_t>> lookups;
    std::vector<uint32_t> lookup_returns, order;
};

// Without entries: both lookups (section, key, the package's name, language 0, optional
// 1), first string A's key, then B's, the outer's name read again; only the object
// flag changes.
TEST_F(Object152Test, WithoutEntriesOnlyTheFlagChanges) {
    const uint32_t self = Instance();
    const std::vector<uint32_t> before = ReadWords(self, 38);
    CallThiscall(kPostLoad, self);
    EXPECT_EQ(lookups, (std::vector<std::vector<uint32_t>>{{kSection, kFirstKey, package_text, 0, 1},
                                                            {kSection, kSecondKey, second_package_text, 0, 1}}));
    EXPECT_EQ(order, (std::vector<uint32_t>{kPostLoadBase, kLocalizeText, kLocalizeText}));
    std::vector<uint32_t> after = ReadWords(self, 38);
    EXPECT_EQ(after[7], before[7] | kFlagLoaded);
    after[7] = before[7];
    after[6] = before[6];  // the outer that the lookup fake swapped in
    EXPECT_EQ(after, before);
    for (uint32_t r : lookup_returns) {
        EXPECT_GT(r, kPostLoadAtLink);
        EXPECT_LT(r, 0x6d9b0u);
    }
}

// A text under the second key alone replaces string B (count = length + 1) and leaves A;
// with both, each goes to its own string.
TEST_F(Object152Test, LocalizedTextsReplaceTheirStrings) {
    texts[kSecondKey] = Wide(u"Localised B");
    uint32_t self = Instance();
    CallThiscall(kPostLoad, self);
    EXPECT_EQ(StringText(self + 64), u"Localised B");
    EXPECT_EQ(ReadWords(self + 68, 2), (std::vector<uint32_t>{12, 12}));
    EXPECT_EQ(ReadWords(self + 40, 3), (std::vector<uint32_t>{0, 0, 0}));

    texts[kFirstKey] = Wide(u"A!");
    self = Instance();
    CallThiscall(kPostLoad, self);
    EXPECT_EQ(StringText(self + 40), u"A!");
    EXPECT_EQ(ReadGuestU32(self + 44), 3u);
    EXPECT_EQ(StringText(self + 64), u"Localised B");
    for (uint32_t s : {52u, 84u, 104u, 132u}) EXPECT_EQ(ReadWords(self + s, 3), (std::vector<uint32_t>{0, 0, 0}));
}

// A text whose first character is 0 counts as empty, whatever follows it.
TEST_F(Object152Test, AnEmptyTextIsTestedByItsFirstCharacter) {
    const uint32_t text = AllocData(8);
    WriteWords(text, {0x00580000, 0x00000059});  // 0, 'X', 'Y', 0
    texts[kFirstKey] = text;
    const uint32_t self = Instance();
    CallThiscall(kPostLoad, self);
    EXPECT_EQ(ReadWords(self + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
}

// The entry at the push of the previous frame: ebp, the try level and the frame-handler
// record already pushed, eax the old head; the frame links and the routine runs on.
TEST_F(Object152Test, EntryAtThePushOfThePreviousFrame) {
    texts[kFirstKey] = Wide(u"Entry");
    const uint32_t self = Instance();
    PrepareCall({});
    const uint32_t entry_esp = ctx.esp;
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ctx.ebp);
    ctx.ebp = ctx.esp;
    ctx.esp -= 8;
    WriteWords(ctx.esp, {0x19d300, 0xFFFFFFFF});
    ctx.eax = ReadGuestU32(kpcr);
    ctx.ecx = self;
    LookupGuestFunction(kPostLoadAtLink)(&ctx);
    EXPECT_EQ(ctx.esp, entry_esp + 4);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadGuestU32(kpcr), 0xFFFFFFFFu);
    EXPECT_EQ(StringText(self + 40), u"Entry");
}

// The post-load's guard: a thrown text goes on unchanged (its rethrow returns inside the
// funclet); anything else has the routine's name added to the history once and goes on.
TEST_F(Object152Test, TheGuardPassesATextAndNamesAnythingElse) {
    const uint32_t ebp = kStackTop - 0x100;
    WriteGuestU32(ebp - 0x18, 0x7E470152);
    WriteGuestU32(ebp - 0x14, 0);
    history.clear();
    GuestThrowReachedHost t = EnterUntilThrow(0x6d9b0, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, ebp - 0x14);
    EXPECT_EQ(ReadGuestU32(ebp - 0x14), 0x7E470152u);
    EXPECT_EQ(t.throw_info, 0x26950cu);
    EXPECT_EQ(t.return_address, 0x6d9b0u + 0x14);
    EXPECT_TRUE(history.empty());
    t = EnterUntilThrow(0x6d9c4, ebp, ebp - 0x80);
    EXPECT_EQ(t.object, 0u);
    EXPECT_EQ(t.return_address, 0x6d9c4u + 0x1b);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x240480u);
}

}  // namespace TW_TEST_FILE_ID
