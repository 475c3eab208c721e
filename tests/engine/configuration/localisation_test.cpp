// The language and localised properties: a case-only change, a real change with the common
// words and every object told once, over-long texts, and localised values by holder,
// section and element key, and the guards with their funclets.
#include <gtest/gtest.h>

#include "configuration_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kGetLanguage = 0x36820, kSetLanguage = 0x3cce0, kLoadLocalized = 0x39ce0,
                   kReloadLocalized = 0x39e80, kLanguage = 0x2970f0;

struct LanguageTest : ConfigFixture {
    std::vector<std::vector<uint32_t>> word_lookups;
    void SetUp() override {
        ConfigFixture::SetUp();
        WriteWideText(kLanguage, u"English");
        WriteWideText(0x229908, u"Core");
        const std::pair<uint32_t, const char16_t*> keys[] = {
            {0x22f750, u"NoneWord"}, {0x22f9a0, u"TrueWord"}, {0x22f994, u"False"},
            {0x234920, u"YesWord"},  {0x234918, u"Nay"}};
        for (auto [address, text] : keys) WriteWideText(address, text);
        // localize_in_section_c_wide: (key, package, language): "<key> in <language>".
        Fake(0x314d0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            word_lookups.push_back(a);
            return Text(ReadWideText(a[0]) + u" in " + ReadWideText(kLanguage));
        }));
    }
};

TEST_F(LanguageTest, ACaseOnlyChangeDoesNothing) {
    EXPECT_EQ(CallCdecl(kGetLanguage), kLanguage);
    uint32_t o = MakeObject(MakeClass(root, u"Thing", 0), transient, u"T");
    CallCdecl(kSetLanguage, {Text(u"ENGLISH")});
    EXPECT_EQ(ReadWideText(kLanguage), u"English");
    EXPECT_TRUE(word_lookups.empty());
    EXPECT_TRUE(language_calls.empty());
    (void)o;
}

TEST_F(LanguageTest, ARealChangeRefreshesTheWordsAndTellsEveryObjectOnce) {
    uint32_t cls = MakeClass(root, u"Thing", 0);
    uint32_t a = MakeObject(cls, transient, u"A"), b = MakeObject(cls, a, u"B");
    WriteWideText(0x2963a8, u"stale");
    CallCdecl(kSetLanguage, {Text(u"Deutsch")});
    EXPECT_EQ(ReadWideText(kLanguage), u"Deutsch");
    const std::pair<uint32_t, const char16_t*> words[] = {{0x2963a8, u"NoneWord in Deutsch"},
                                                          {0x2962a8, u"TrueWord in Deutsch"},
                                                          {0x296328, u"False in Deutsch"},
                                                          {0x2961a8, u"YesWord in Deutsch"},
                                                          {0x296228, u"Nay in Deutsch"}};
    for (auto [buffer, text] : words) EXPECT_EQ(ReadWideText(buffer), text);
    ASSERT_EQ(word_lookups.size(), 5u);
    for (auto& l : word_lookups) EXPECT_EQ((std::vector<uint32_t>{l[1], l[2]}), (std::vector<uint32_t>{0x229908, 0}));
    // Every object under the root class, once; class default data is not in the table.
    std::map<uint32_t, int> expected{{transient, 1}, {a, 1}, {b, 1}};
    EXPECT_EQ(language_calls, expected);
}

// An over-long language and an over-long word are cut to their buffers: the third word's
// buffer lies just below the first's, which is refreshed before it and keeps its text.
TEST_F(LanguageTest, OverlongTextsAreCutToTheirBuffers) {
    WriteWideText(0x22f994, u"Long");
    Fake(0x314d0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
        const std::u16string key = ReadWideText(a[0]);
        return Text(key == u"Long" ? std::u16string(100, u'w') : key + u"!");
    }));
    CallCdecl(kSetLanguage, {Text(std::u16string(70, u'x'))});
    EXPECT_EQ(ReadWideText(kLanguage), std::u16string(63, u'x'));
    EXPECT_EQ(ReadWideText(0x296328), std::u16string(63, u'w'));
    EXPECT_EQ(ReadWideText(0x2963a8), u"NoneWord!");
}

TEST_F(LanguageTest, LocalisedPropertiesByHolderSectionAndElementKey) {
    uint32_t base = MakeClass(root, u"Base", 0x20);
    uint32_t cls = MakeClass(base, u"Sign", 0x20);
    uint32_t package = MakeObject(MakeClass(root, u"Package", 0), 0, u"Town");
    WriteGuestU32(cls + 24, package);  // the class's outer is its package
    AddProperty(base, u"Title", 0x8000, 40);
    AddProperty(cls, u"Lines", 0x8000, 44, 2);
    AddProperty(cls, u"Plain", 0, 52);
    uint32_t o = MakeObject(cls, package, u"Post");
    localised[u"Town/Post/Title"] = u"7";
    localised[u"Town/Post/Lines#0"] = u"8";
    localised[u"Town/Post/Lines#1"] = u"";  // missing: the element keeps its value
    localised[u"Town/Post/Plain"] = u"5";
    localised[u"Town/Sign/Title"] = u"17";
    localised[u"Town/Sign/Lines#1"] = u"19";
    WriteWords(o + 40, {1, 2, 3, 4});
    CallThiscall(kLoadLocalized, o, {1, 0});
    EXPECT_EQ(ReadWords(o + 40, 4), (std::vector<uint32_t>{7, 8, 3, 4}));
    for (auto& l : localize_calls) EXPECT_EQ((std::vector<uint32_t>{l[3], l[4]}), (std::vector<uint32_t>{0, 1}));
    // Base level (Title) then the class's level (Lines twice, Title).
    EXPECT_EQ(localize_calls.size(), 4u);
    // Default data: the class is the holder.
    uint32_t defaults = Defaults(cls);
    CallThiscall(kLoadLocalized, defaults, {0, 0});
    EXPECT_EQ(ReadWords(defaults + 40, 3), (std::vector<uint32_t>{17, 0, 19}));
    // The reload runs the object's class level only; with the mode word set nothing loads.
    localised[u"Town/Post/Title"] = u"27";
    CallThiscall(kReloadLocalized, o, {});
    EXPECT_EQ(ReadGuestU32(o + 40), 27u);
    WriteWords(0x2c512c, {1});
    localize_calls.clear();
    CallThiscall(kLoadLocalized, o, {1, 0});
    EXPECT_TRUE(localize_calls.empty());
    // A class without the flag reads nothing.
    WriteWords(0x2c512c, {0});
    CallThiscall(kLoadLocalized, MakeObject(MakeClass(root, u"Dull", 0), package, u"D"), {1, 0});
    EXPECT_TRUE(localize_calls.empty());
}

// An exception passing the guarded routines appends their names (the load also the
// object's full name), innermost first.
TEST_F(LanguageTest, GuardsNameTheRoutinesThatAnExceptionPasses) {
    uint32_t cls = MakeClass(root, u"Sign", 0x20);
    uint32_t package = MakeObject(MakeClass(root, u"Package", 0), 0, u"Town");
    AddProperty(cls, u"Title", 0x8000, 40);
    uint32_t o = MakeObject(cls, package, u"Post");
    Fake(0x31350, Cdecl(5, [this](GuestContext* c, const std::vector<uint32_t>&) {  // localize_text
        PassHostGuards(c);
        return Text(u"");
    }));
    CallThiscall(kReloadLocalized, o, {});
    ExpectLines(history, {{0x229994, 0x234034}, {0x22a69c}, {0x229994, 0x234074}});
    EXPECT_EQ(ReadWideText(history[1].args[1]), Digits(o));
    history.clear();
    Fake(0x314d0, Cdecl(3, [this](GuestContext* c, const std::vector<uint32_t>&) {
        PassHostGuards(c);
        return Text(u"");
    }));
    CallCdecl(kSetLanguage, {Text(u"French")});  // once per common word
    ExpectLines(history, std::vector<std::vector<uint32_t>>(5, {0x229994, 0x2348ec}));
}

// The guest's guard funclets, entered by hand: the load's names the routine and its object,
// the other two their routine; the rethrows throw the caught text on.
TEST_F(LanguageTest, GuardFuncletsNameTheirRoutines) {
    const uint32_t frame = kStackTop - 0x400, object = AllocData(64);
    WriteGuestU32(frame - 0x1c, object);
    history.clear();
    EnterUntilThrow(0x39e33, frame, frame - 0x40);
    ExpectLines(history, {{0x229994, 0x234034}, {0x22a69c}});
    EXPECT_EQ(ReadWideText(history[1].args[1]), Digits(object));
    for (auto [entry, name] : {std::pair{0x39ed6u, 0x234074u}, std::pair{0x3ce5au, 0x2348ecu}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry);
        history.clear();
        const GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        ExpectLines(history, {{0x229994, name}});
        EXPECT_EQ(t.return_address, entry + 0x1B);
    }
    for (uint32_t entry : {0x39e1fu, 0x39ec2u, 0x3ce46u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry);
        WriteGuestU32(frame - 0x18, 0x7e7e0000 + entry);
        const GuestThrowReachedHost t = EnterUntilThrow(entry, frame, frame - 0x40);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        EXPECT_EQ(ReadGuestU32(t.object), 0x7e7e0000u + entry);
        EXPECT_EQ(t.return_address, entry + 0x14);
    }
}

}  // namespace TW_TEST_FILE_ID
