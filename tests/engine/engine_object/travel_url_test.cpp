// The travel URL's defaults and option routines over a configuration object that answers by
// the section and key texts it reads at their guest addresses and records what it is told
// to write; the wide-text routines are host stand-ins with the C library's meaning.
#include <cstdlib>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kLoad = 0x10f950, kClear = 0x10fb10, kIsDefaultProtocol = 0x10fc00,
                   kIsDefaultProtocolCompare = 0x10fc3e, kIsLocal = 0x10fca0, kSaveOptions = 0x10fd40,
                   kHasOption = 0x10fe40;
constexpr uint32_t kFindChar = 0x13630, kCompareNoCase = 0x13660, kCopy = 0x13670, kToInt = 0x13690,
                   kAssign = 0x15770;
constexpr uint32_t kConfigGlobal = 0x2c2f00, kSection = 0x2543c0, kEmptyText = 0x2298a8;
constexpr uint32_t kPort = 0x448fd4, kProtocol = 0x448fd8;

struct DefaultKey {
    uint32_t key, global;
    const char16_t* key_text;
};
// Keys in load order; the port's comes last.
const DefaultKey kKeys[] = {
    {0x2543c8, 0x448fd8, u"Protocol"}, {0x254398, 0x448fe4, u"ProtocolDescription"}, {0x232dcc, 0x448ff0, u"Name"},
    {0x2326d0, 0x448ffc, u"Map"},      {0x254384, 0x449008, u"LocalMap"},            {0x254378, 0x449014, u"Host"},
    {0x254368, 0x449020, u"Portal"},   {0x254358, 0x44902c, u"MapExt"},              {0x254348, 0x449038, u"SaveExt"},
    {0x25433c, kPort, u"Port"},
};

std::u16string Fold(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return s;
}

struct TravelUrlTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        WriteWideText(kSection, u"URL");
        for (const DefaultKey& k : kKeys) WriteWideText(k.key, k.key_text);
        WriteWideText(kEmptyText, u"");
        config = AllocData(4);
        const uint32_t vtable = AllocData(64);
        WriteWords(config, {vtable});
        WriteGuestU32(kConfigGlobal, config);
        WriteGuestU32(vtable + 20, FakeAt(Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          PassHostGuardsAt(c, 5);
                          reads.push_back({ReadWideText(a[0]), ReadWideText(a[1]), a[2]});
                          auto found = values.find(ReadWideText(a[1]));
                          if (ReadWideText(a[0]) != u"URL" || found == values.end()) return missing;
                          return found->second;
                      })));
        WriteGuestU32(vtable + 48, FakeAt(Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          writes.push_back({a[0], ReadWideText(a[1]), ReadWideText(a[2]), a[3]});
                          return 0u;
                      })));
        // The string assignment: count = max = length + 1, the text copied to new storage.
        Fake(kAssign, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PassHostGuardsAt(c, kAssign);
                 assigns.push_back({c->ecx, a[0]});
                 SetString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             }));
        Fake(kCompareNoCase, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 PassHostGuardsAt(c, kCompareNoCase);
                 compares.push_back({ReadGuestU32(c->esp), a});
                 return Fold(ReadWideText(a[0])) == Fold(ReadWideText(a[1])) ? 0u : 1u;
             }));
        // The unbounded copy, as the C library's: whatever the frame holds above is overwritten.
        Fake(kCopy, Cdecl(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 const std::u16string text = ReadWideText(a[1]);
                 copies.push_back({a[0], uint32_t(text.size()), c->esp});
                 WriteWideText(a[0], text);
                 return a[0];
             }));
        Fake(kFindChar, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 for (uint32_t p = a[0];; p += 2) {
                     if (ReadGuestU16(p) == (a[1] & 0xFFFF)) return p;
                     if (ReadGuestU16(p) == 0) return 0u;
                 }
             }));
        Fake(kToInt, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::string narrow;
                 for (char16_t ch : ReadWideText(a[0])) narrow += ch < 128 ? char(ch) : '?';
                 return uint32_t(std::strtol(narrow.c_str(), nullptr, 10));
             }));
        missing = Text(u"<missing>");
    }
    uint32_t Text(const std::u16string& s) {
        const uint32_t t = AllocData(2 * uint32_t(s.size()) + 2);
        WriteWideText(t, s);
        return t;
    }
    void SetString(uint32_t string, const std::u16string& s, uint32_t spare = 0) {
        WriteWords(string, {Text(s), uint32_t(s.size()) + 1, uint32_t(s.size()) + 1 + spare});
    }
    // A 68-byte URL whose strings have room to spare; a protocol or host of nullopt has no
    // count (and stale data).
    uint32_t Url(std::optional<std::u16string> protocol, std::optional<std::u16string> host,
                 const std::vector<std::u16string>& options = {}) {
        const uint32_t url = AllocData(68);
        const uint32_t stale = Text(u"stale");
        if (protocol) SetString(url, *protocol, 5); else WriteWords(url, {stale, 0, 7});
        if (host) SetString(url + 12, *host, 5); else WriteWords(url + 12, {stale, 0, 7});
        const uint32_t data = options.empty() ? 0 : AllocData(12 * uint32_t(options.size()));
        for (size_t i = 0; i < options.size(); ++i) SetString(data + 12 * uint32_t(i), options[i]);
        WriteWords(url + 40, {data, uint32_t(options.size()), uint32_t(options.size())});
        return url;
    }
    std::u16string StringText(uint32_t string) {
        return ReadGuestU32(string + 4) ? ReadWideText(ReadGuestU32(string)) : u"<unset>";
    }
    void SetDefaultProtocol(std::optional<std::u16string> protocol) {
        if (protocol) SetString(kProtocol, *protocol); else WriteWords(kProtocol, {Text(u"stale"), 0, 0});
    }

    struct Read {
        std::u16string section, key;
        uint32_t file;
        bool operator==(const Read&) const = default;
    };
    struct Write {
        uint32_t section;
        std::u16string key, value;
        uint32_t file;
        bool operator==(const Write&) const = default;
    };
    struct Copy {
        uint32_t destination, length, esp;
    };
    uint32_t config = 0, missing = 0;
    std::map<std::u16string, uint32_t> values;
    std::vector<Read> reads;
    std::vector<Write> writes;
    std::vector<std::pair<uint32_t, uint32_t>> assigns;
    std::vector<RecordedCall> compares;
    std::vector<Copy> copies;
};

// Each key read from the URL section of the default file in order, each string given what
// the configuration returned (a missing value too), the port through the integer reading.
TEST_F(TravelUrlTest, DefaultsLoadFromTheUrlSection) {
    std::vector<uint32_t> answers;
    for (const DefaultKey& k : kKeys) {
        answers.push_back(Text(std::u16string(u"v-") + k.key_text));
        values[k.key_text] = answers.back();
    }
    values.erase(u"LocalMap");
    answers[4] = missing;
    values[u"Port"] = answers[9] = Text(u"  -7391abc");
    CallCdecl(kLoad);

    std::vector<Read> want_reads;
    for (const DefaultKey& k : kKeys) want_reads.push_back({u"URL", k.key_text, 0});
    EXPECT_EQ(reads, want_reads);
    std::vector<std::pair<uint32_t, uint32_t>> want_assigns;
    for (size_t i = 0; i < 9; ++i) want_assigns.push_back({kKeys[i].global, answers[i]});
    EXPECT_EQ(assigns, want_assigns);
    EXPECT_EQ(StringText(0x448ffc), u"v-Map");
    EXPECT_EQ(ReadGuestU32(kPort), uint32_t(-7391));

    // A port text that is no number gives what the integer reading makes of it.
    values[u"Port"] = Text(u"eighty");
    WriteGuestU32(kPort, 0x5EED);
    CallCdecl(kLoad);
    EXPECT_EQ(ReadGuestU32(kPort), 0u);
}

TEST_F(TravelUrlTest, ClearingEmptiesTheStringsAndKeepsThePort) {
    WriteGuestU32(kPort, 0x1F90);
    CallCdecl(kClear);
    std::vector<std::pair<uint32_t, uint32_t>> want;
    for (size_t i = 0; i < 9; ++i) want.push_back({kKeys[i].global, kEmptyText});
    EXPECT_EQ(assigns, want);
    EXPECT_EQ(ReadGuestU32(kPort), 0x1F90u);

    // Then only a URL with an empty protocol has the default one.
    EXPECT_EQ(CallThiscall(kIsDefaultProtocol, Url(std::nullopt, u"")), 1u);
    EXPECT_EQ(CallThiscall(kIsDefaultProtocol, Url(u"", u"")), 1u);
    EXPECT_EQ(CallThiscall(kIsDefaultProtocol, Url(u"tw", u"")), 0u);
}

TEST_F(TravelUrlTest, ProtocolAndLocality) {
    struct Case {
        std::optional<std::u16string> default_protocol, protocol, host;
        uint32_t is_default, is_local;
    } cases[] = {
        {u"Tarnwick", u"tARNWICK", std::nullopt, 1, 1},  // case ignored; a host with no count
        {u"Tarnwick", u"Tarnwick", u"", 1, 1},           // a host of a lone terminator
        {u"Tarnwick", u"Tarnwick", u"a", 1, 0},
        {u"Tarnwick", u"Tarnwick2", u"", 0, 0},
        {u"Tarnwick", std::nullopt, u"", 0, 0},
        {std::nullopt, u"", u"", 1, 1},  // an unset default is the empty text
        {std::nullopt, u"x", u"", 0, 0},
    };
    for (const Case& c : cases) {
        SetDefaultProtocol(c.default_protocol);
        const uint32_t url = Url(c.protocol, c.host);
        compares.clear();
        EXPECT_EQ(CallThiscall(kIsDefaultProtocol, url), c.is_default);
        ASSERT_EQ(compares.size(), 1u);
        EXPECT_EQ(compares[0].return_address, 0x10fc53u);
        EXPECT_EQ(compares[0].args, (std::vector<uint32_t>{c.protocol ? ReadGuestU32(url) : kEmptyText,
                                                          c.default_protocol ? ReadGuestU32(kProtocol) : kEmptyText}));
        EXPECT_EQ(CallThiscall(kIsLocal, url), c.is_local);
    }
    // Only the counts 0 and 1 are empty: a count with its top bit set is a long host.
    SetDefaultProtocol(u"Tarnwick");
    for (uint32_t count : {0x80000000u, 0xFFFFFFFFu}) {
        const uint32_t url = Url(u"Tarnwick", u"");
        WriteGuestU32(url + 16, count);
        EXPECT_EQ(CallThiscall(kIsLocal, url), 0u) << std::hex << count;
    }
}

// The entry at the compare call: the two texts pushed over the guard and the caller's esi.
TEST_F(TravelUrlTest, TheCompareEntryRepeatsTheCompareAndTheReturn) {
    const uint32_t a = Text(u"Proto"), b = Text(u"pROTO"), c = Text(u"other");
    for (auto [other, want] : {std::pair{b, 1u}, std::pair{c, 0u}}) {
        const uint32_t head = ReadGuestU32(kpcr);
        PrepareCall({});
        guest::Push(&ctx, ctx.esi);
        guest::HostGuardEnter(&ctx, 0x254400);
        guest::PushArgs(&ctx, a, other);
        ctx.esi = ctx.ecx = ctx.edx = ctx.eax = 0x0BADF00D;
        compares.clear();
        LookupGuestFunction(kIsDefaultProtocolCompare)(&ctx);
        EXPECT_EQ(ctx.eax, want);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ReadGuestU32(kpcr), head);
        ASSERT_EQ(compares.size(), 1u);
        EXPECT_EQ(compares[0].return_address, 0x10fc53u);
        EXPECT_EQ(compares[0].args, (std::vector<uint32_t>{a, other}));
    }
}

TEST_F(TravelUrlTest, AnOptionMatchesOnlyByItsWholeText) {
    const uint32_t url = Url(u"tw", u"", {u"Name=Player", u"Listen", u"Game=Arena"});
    struct Case {
        const char16_t* option;
        uint32_t found;
    } cases[] = {{u"name=PLAYER", 1}, {u"Name", 0}, {u"listen", 1}, {u"Listen=1", 0}, {u"game=arena", 1}, {u"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option, c.option + std::char_traits<char16_t>::length(c.option)));
        EXPECT_EQ(CallThiscall(kHasOption, url, {Text(c.option)}), c.found);
    }
    const uint32_t without_options = Url(u"tw", u"");
    ctx.eax = 0x0EAA0EAA;  // the answer is 0 whatever eax held
    EXPECT_EQ(CallThiscall(kHasOption, without_options, {Text(u"")}), 0u);

    // The count is compared signed: one with its top bit set holds no options.
    WriteGuestU32(url + 44, 0x80000003);
    compares.clear();
    EXPECT_EQ(CallThiscall(kHasOption, url, {Text(u"Name=Player")}), 0u);
    EXPECT_TRUE(compares.empty());
}

TEST_F(TravelUrlTest, OptionsWithTheItemsKeyAreSavedUnderTheirOwnKey) {
    const uint32_t section = Text(u"Player"), item = Text(u"Name"), file = Text(u"User.ini");
    struct Case {
        std::vector<std::u16string> options;
        std::vector<std::pair<std::u16string, std::u16string>> saved;
    } cases[] = {
        {{}, {}},
        {{u"Name", u"Name="}, {{u"Name", u""}}},                         // no '=': never saved
        {{u"nAME=Bob", u"Names=Al", u"Nam=Cy"}, {{u"nAME", u"Bob"}}},   // the option's own case
        {{u"Name=a=b"}, {{u"Name", u"a=b"}}},                            // cut at the first '='
        {{u"Name=1", u"Team=2", u"NAME=3"}, {{u"Name", u"1"}, {u"NAME", u"3"}}},
    };
    for (const Case& c : cases) {
        writes.clear();
        CallThiscall(kSaveOptions, Url(u"tw", u"", c.options), {section, item, file});
        std::vector<Write> want;
        for (const auto& [key, value] : c.saved) want.push_back({section, key, value, file});
        EXPECT_EQ(writes, want);
    }
}

// 1,027 characters and the terminator fill the copy; one more is skipped, uncopied, and the
// copies stay inside the routine's frame (the fixture checks the registers it saved).
TEST_F(TravelUrlTest, LongOptionsAreSavedUpToTheCopysSize) {
    const uint32_t item = Text(u"K");
    const std::u16string fits = u"K=" + std::u16string(1025, u'v'), too_long = u"k=" + std::u16string(1026, u'w');
    CallThiscall(kSaveOptions, Url(u"tw", u"", {too_long, fits, u"K=after"}), {0x5EC710u, item, 0xF11Eu});
    EXPECT_EQ(writes, (std::vector<Write>{{0x5EC710, u"K", fits.substr(2), 0xF11E}, {0x5EC710, u"K", u"after", 0xF11E}}));
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].length, 1027u);
    const uint32_t entry_esp = kStackTop - 16;
    for (const Copy& c : copies) {
        EXPECT_GT(c.destination, c.esp + 8);                          // above the copy's own arguments
        EXPECT_LE(c.destination + 2 * (c.length + 1), entry_esp);    // below the return address
    }
}

TEST_F(TravelUrlTest, GuardsNameTheirRoutines) {
    const uint32_t url = Url(u"tw", u"", {u"Name=1"});
    const uint32_t text = Text(u"Name");
    ExpectGuardedRoutinesNameThemselves({
        {"load", 0x254318, 5, [&] { CallCdecl(kLoad); }},
        {"clear", 0x2543dc, kAssign, [&] { CallCdecl(kClear); }},
        {"is_default_protocol", 0x254400, kCompareNoCase, [&] { CallThiscall(kIsDefaultProtocol, url); }},
        {"save_options", 0x254450, kCompareNoCase, [&] { CallThiscall(kSaveOptions, url, {text, text, 0u}); }},
        {"has_option", 0x254478, kCompareNoCase, [&] { CallThiscall(kHasOption, url, {text}); }},
    });
    // The locality test passes its protocol test's guard, then its own.
    history.clear();
    guard_pass_text = false;
    guard_pass_at = kCompareNoCase;
    CallThiscall(kIsLocal, url);
    ExpectLines(history, {{0x229994, 0x254400}, {0x229994, 0x254424}});
}

}  // namespace TW_TEST_FILE_ID
