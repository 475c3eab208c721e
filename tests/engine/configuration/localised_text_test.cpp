// Localised texts: the lookup in the requested and the default language through a fake
// configuration object, the placeholder and the warning, and the seven wrappers.
#include <map>
#include <tuple>

#include "engine/memory/guard_pair_check.h"
#include "runtime/kit/kit.h"
#include "engine/platform/text_fakes.h"

namespace {

// Runs guest lookups that ask a configuration object for a text in the file "package.language",
// first in the requested language and then in the default one. The fixture writes formats, section
// names and the current language into guest memory and puts fakes behind the calls that the lookup
// makes. Tests fill the table of values, call guest entries by address, and compare the returned
// text with the lookups and warnings the fakes recorded. Those records grow from call to call
// within a test until it clears them.
constexpr uint32_t kLocalize = 0x31350, kLocalizeBefore = 0x3134c, kLocalizeExit = 0x31466;
constexpr uint32_t kStartFlag = 0x2c513c, kConfig = 0x2c2f00, kLogDevice = 0x296190;
constexpr uint32_t kLanguage = 0x01F0E000;

class LocalisedTextTest : public TextFakesFixture {
protected:
    void SetUp() override {
        TextFakesFixture::SetUp();
        InstallTextFakes();
        // Running count of text buffers handed out. Its low byte picks one of 256 slots of 0x800
        // bytes from 0x2fce18 on, and 256 * 0x800 = 0x80000 puts the end of the slots exactly at
        // this counter.
        WriteGuestU32(0x37ce18, 0x40);
        WriteWideText(0x2314e8, u"%s.%s");  // 12 bytes up to the first section text
        // The texts may not run into each other: "dfl" and its terminator take 8 bytes and end at
        // 0x2314e8, where the file name format starts.
        WriteWideText(0x2314e0, u"dfl");
        // The two formats take their arguments in different orders: the warning names the language
        // last, the placeholder names it first.
        WriteWideText(0x2314a0, u"W:%s/%s/%s/%s");
        WriteWideText(0x231480, u"<%s?%s.%s.%s>");
        WriteWideText(0x2314f4, u"SecA");
        WriteWideText(0x231504, u"SecB");
        WriteWideText(0x231518, u"SecD");
        WriteWideText(0x231524, u"SecC");
        WriteWideText(kLanguage, u"dfl");
        // A value other than 0 and 1, so the lookup has to accept a set flag that is not exactly
        // 1.
        WriteGuestU32(kStartFlag, 0x5A);
        Fake(0x36820, Cdecl(0, [](GuestContext*, const std::vector<uint32_t>&) { return kLanguage; }));
        // Takes the raw context because the argument count varies with the format. It pops only
        // the return address, as the caller clears the arguments.
        Fake(0x2f8b0, [this](GuestContext* c) {
            warnings.push_back({Stack(c, 0), Stack(c, 1), Format(c, 2)});
            c->esp += 4;
        });
        uint32_t vtable = AllocData(4 * 16);
        // Slot 4 of the object's table, called with section, key, output buffer, capacity in
        // characters and file name. The capacity of 1024 wide characters is one 0x800-byte buffer.
        WriteGuestU32(vtable + 16, FakeAt(Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          EXPECT_EQ(a[3], 1024u);
                          std::tuple<std::u16string, std::u16string, std::u16string> k{
                              ReadWideText(a[4]), ReadWideText(a[0]), ReadWideText(a[1])};
                          // Recorded before the search, so misses count as lookups too.
                          lookups.push_back(std::get<0>(k));
                          auto it = values.find(k);
                          if (it == values.end()) return 0u;
                          PutWide(a[2], it->second);
                          return 1u;
                      })));
        config = AllocData(48);
        WriteGuestU32(config, vtable);
        WriteGuestU32(kConfig, config);
    }
    uint32_t Text(const std::u16string& s) {
        uint32_t a = AllocData(2 * static_cast<uint32_t>(s.size() + 1));
        WriteWideText(a, s);
        return a;
    }
    uint32_t Ansi(const std::string& s) {
        uint32_t a = AllocData(static_cast<uint32_t>(s.size() + 1));
        WriteText(a, s);
        return a;
    }
    struct Warning {
        uint32_t device, event;
        std::u16string line;
    };
    // Keyed by file name, section and key, in that order; an absent entry is a miss and leaves the
    // output buffer untouched.
    std::map<std::tuple<std::u16string, std::u16string, std::u16string>, std::u16string> values;
    std::vector<std::u16string> lookups;
    std::vector<Warning> warnings;
    uint32_t config = 0;
};

TEST_F(LocalisedTextTest, BeforeStartUpTheKeyComesBack) {
    // Each round takes away one of the two conditions: first the flag is clear with the object
    // present, then the flag is set with no object.
    for (auto [flag, object] : {std::pair{0u, config}, {1u, 0u}}) {
        WriteGuestU32(kStartFlag, flag);
        WriteGuestU32(kConfig, object);
        uint32_t r = CallCdecl(kLocalize, {Text(u"S"), Text(u"Key9"), Text(u"Pk"), Text(u"xx"), 0});
        EXPECT_EQ(ReadWideText(r), u"Key9");
    }
    EXPECT_TRUE(lookups.empty());
    EXPECT_TRUE(warnings.empty());
}

TEST_F(LocalisedTextTest, LookupFallsBackToTheDefaultLanguageOnce) {
    values[{u"Pk.dfl", u"S", u"k"}] = u"default value";
    values[{u"Pk.frz", u"S", u"j"}] = u"own value";
    // Another language: its own file first, then the default language's; no warning.
    uint32_t r = CallCdecl(kLocalize, {Text(u"S"), Text(u"k"), Text(u"Pk"), Text(u"frz"), 0});
    EXPECT_EQ(ReadWideText(r), u"default value");
    EXPECT_EQ(lookups, (std::vector<std::u16string>{u"Pk.frz", u"Pk.dfl"}));
    r = CallCdecl(kLocalize, {Text(u"S"), Text(u"j"), Text(u"Pk"), Text(u"frz"), 0});
    EXPECT_EQ(ReadWideText(r), u"own value");
    // The default language in capitals, and language 0 with the current one the default:
    // one lookup each, then on a miss the warning and the placeholder.
    lookups.clear();
    // The comparison with the default language ignores case, otherwise "Pk.dfl" would be asked as
    // well. The file name and the placeholder keep the caller's capitals.
    r = CallCdecl(kLocalize, {Text(u"S"), Text(u"q"), Text(u"Pk"), Text(u"DFL"), 0});
    EXPECT_EQ(lookups, (std::vector<std::u16string>{u"Pk.DFL"}));
    EXPECT_EQ(ReadWideText(r), u"<DFL?Pk.S.q>");
    // Exactly one warning so far also shows that the two successful calls above gave none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].device, ReadGuestU32(kLogDevice));
    EXPECT_EQ(warnings[0].event, 785u);
    EXPECT_EQ(warnings[0].line, u"W:Pk/S/q/DFL");
    r = CallCdecl(kLocalize, {Text(u"S"), Text(u"q"), Text(u"Pk"), 0, 0});
    EXPECT_EQ(ReadWideText(r), u"<dfl?Pk.S.q>");
    // After a fallback the last lookup's language is named.
    r = CallCdecl(kLocalize, {Text(u"S"), Text(u"q"), Text(u"Pk"), Text(u"frz"), 0});
    EXPECT_EQ(ReadWideText(r), u"<dfl?Pk.S.q>");
    EXPECT_EQ(warnings.back().line, u"W:Pk/S/q/dfl");
}

// Language 0 takes the current language, which need not be the default one: its file
// first, then the default language's; a miss in both names the default language.
TEST_F(LocalisedTextTest, LanguageZeroTakesTheCurrentLanguage) {
    WriteWideText(kLanguage, u"cur");
    values[{u"Pk.cur", u"S", u"k"}] = u"current value";
    uint32_t r = CallCdecl(kLocalize, {Text(u"S"), Text(u"k"), Text(u"Pk"), 0, 0});
    EXPECT_EQ(ReadWideText(r), u"current value");
    EXPECT_EQ(lookups, (std::vector<std::u16string>{u"Pk.cur"}));
    lookups.clear();
    r = CallCdecl(kLocalize, {Text(u"S"), Text(u"m"), Text(u"Pk"), 0, 0});
    EXPECT_EQ(lookups, (std::vector<std::u16string>{u"Pk.cur", u"Pk.dfl"}));
    EXPECT_EQ(ReadWideText(r), u"<dfl?Pk.S.m>");
}

TEST_F(LocalisedTextTest, OptionalMissGivesAnEmptyTextAndNoWarning) {
    // Any nonzero last argument marks the text as optional, hence 7 and not 1. Both languages are
    // still asked before the empty text comes back.
    uint32_t r = CallCdecl(kLocalize, {Text(u"S"), Text(u"none"), Text(u"Pk"), Text(u"frz"), 7});
    EXPECT_EQ(ReadWideText(r), u"");
    EXPECT_EQ(lookups.size(), 2u);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(LocalisedTextTest, AFileNameTooLongForItsBufferIsNotLookedUp) {
    values[{u"Pk.dfl", u"S", u"k"}] = u"v";
    // 259 characters fit; 260 do not (that language is skipped, the default still asked).
    std::u16string fits(259 - 3, u'L'), over(260 - 3, u'L');  // "Pk." + language
    uint32_t r = CallCdecl(kLocalize, {Text(u"S"), Text(u"k"), Text(u"Pk"), Text(fits), 0});
    EXPECT_EQ(lookups.size(), 2u);
    EXPECT_EQ(ReadWideText(r), u"v");
    lookups.clear();
    // Here the package alone is too long and the language is already the default, so there is no
    // second name to try and the miss ends in a warning.
    r = CallCdecl(kLocalize, {Text(u"S"), Text(u"k"), Text(std::u16string(600, u'P')), Text(u"dfl"), 0});
    EXPECT_TRUE(lookups.empty());
    EXPECT_EQ(warnings.size(), 1u);
    r = CallCdecl(kLocalize, {Text(u"S"), Text(u"k"), Text(u"Pk"), Text(over), 0});
    EXPECT_EQ(lookups.size(), 1u);
    EXPECT_EQ(ReadWideText(r), u"v");
}

TEST_F(LocalisedTextTest, WrappersPassTheirSectionAndKey) {
    // The same key has a different value in each section, so the text returned tells which section
    // a wrapper passed.
    for (auto [section, value] : {std::pair{u"SecA", u"a"}, {u"SecB", u"b"}, {u"SecC", u"c"}, {u"SecD", u"d"}})
        values[{u"Pk.dfl", section, u"abc"}] = value;
    values[{u"Pk.frz", u"Sx", u"abc"}] = u"x";
    struct Row {
        uint32_t entry;
        bool wide;
        std::u16string expected;
    };
    for (const Row& row : {Row{0x318d0, false, u"a"}, Row{0x314b0, true, u"a"}, Row{0x31900, false, u"b"},
                           Row{0x31930, false, u"d"}, Row{0x31960, false, u"c"}, Row{0x314d0, true, u"c"}}) {
        uint32_t before = ReadGuestU32(0x37ce18);
        uint32_t key = row.wide ? Text(u"abc") : Ansi("abc");
        uint32_t r = CallCdecl(row.entry, {key, Text(u"Pk"), 0});
        EXPECT_EQ(ReadWideText(r), row.expected) << std::hex << row.entry;
        // A wide key costs one buffer, the result's. A narrow key costs a second one for its
        // widened copy.
        EXPECT_EQ(ReadGuestU32(0x37ce18) - before, row.wide ? 1u : 2u);
        // The language passes through: its own file is asked first.
        lookups.clear();
        CallCdecl(row.entry, {key, Text(u"Pk"), Text(u"frz")});
        EXPECT_EQ(lookups, (std::vector<std::u16string>{u"Pk.frz", u"Pk.dfl"})) << std::hex << row.entry;
    }
    uint32_t before = ReadGuestU32(0x37ce18);
    // This entry takes both section and key as narrow text: two widened copies and the result make
    // three buffers.
    uint32_t r = CallCdecl(0x31890, {Ansi("Sx"), Ansi("abc"), Text(u"Pk"), Text(u"frz"), 0});
    EXPECT_EQ(ReadWideText(r), u"x");
    EXPECT_EQ(ReadGuestU32(0x37ce18) - before, 3u);
    // The key is widened first: its buffer comes before the section's.
    EXPECT_EQ(ReadWideText(0x2fce18 + 0x800 * (before & 0xFF)), u"abc");
    // The last argument passes through as well: the miss gives an empty text and no warning.
    r = CallCdecl(0x31890, {Ansi("Sy"), Ansi("qq"), Text(u"Pk"), Text(u"dfl"), 1});
    EXPECT_EQ(ReadWideText(r), u"");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(LocalisedTextTest, SecondaryEntries) {
    values[{u"Pk.dfl", u"S", u"k"}] = u"v";
    // An entry 4 bytes ahead of the main one has to take the same arguments and give the same
    // result.
    EXPECT_EQ(ReadWideText(CallCdecl(kLocalizeBefore, {Text(u"S"), Text(u"k"), Text(u"Pk"), 0, 0})), u"v");
    PrepareCall({});
    // The exit code is entered on its own, so the frame it takes down must be built first.
    guest::GuardFrameEnter(&ctx, 0x19a940, 0x810);
    ctx.esi = 0x01F0ABC0;
    // A wrong value on purpose: the exit must replace it with the result held in esi, and then
    // restore the caller's esi and ebp.
    ctx.eax = 0x1234;
    LookupGuestFunction(kLocalizeExit)(&ctx);
    EXPECT_EQ(ctx.eax, 0x01F0ABC0u);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
}

}  // namespace

namespace {

TEST_F(LocalisedTextTest, GuardFunclets) {
    // Wraps the fixture's member function so that the shared check can enter each funclet and get
    // control back at its throw.
    auto enter = [this](uint32_t e, uint32_t ebp, uint32_t esp) { return EnterUntilThrow(e, ebp, esp); };
    CheckGuardPair(enter, history, {0x31479, 0x3148d, -28, -24, 0x23146c});
}

}  // namespace
