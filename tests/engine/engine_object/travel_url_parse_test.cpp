// The travel URL parser: a table of (base, text, mode) rows against a Python model of its
// grammar, field by field; the resets; mode 0's inheritance with its log lines and the key
// buffer's bound; the round trip through the text form; the two secondary entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "runtime/kit/kit.h"
#include "support/child_process.h"
#include "travel_url_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace travel_url_test;

std::string Hex(const std::u16string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (char c : Narrow(s)) {
        out += digits[uint8_t(c) >> 4];
        out += digits[uint8_t(c) & 15];
    }
    return out;
}
std::u16string Unhex(const std::string& h) {
    std::u16string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += char16_t(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}
std::vector<std::string> Split(const std::string& s, char by) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == by) out.emplace_back(); else out.back() += c;
    }
    return out;
}

struct Row {
    std::optional<Url> base;
    std::u16string text;
    uint32_t mode;
};

// url_parse's frame when called by the fixture: three arguments and the return marker above.
constexpr uint32_t kParseEbp = GuestFixture::kStackTop - 20;

class TravelUrlParseTest : public TravelUrlFixture {
protected:
    uint32_t Parse(uint32_t base, const std::u16string& text, uint32_t mode) {
        const uint32_t url = AllocData(68), t = Text(text);
        EXPECT_EQ(CallThiscall(kParse, url, {base, t, mode}), url);
        return url;
    }
    // The model's records for the rows, from the defaults and image texts it is given.
    std::vector<Url> Model(const std::vector<Row>& rows) {
        const Url d = Defaults();
        std::ostringstream in;
        in << Hex(d.protocol) << '\t' << Hex(d.host) << '\t' << d.port << '\t' << Hex(d.map) << '\t' << Hex(d.portal)
           << '\t' << Hex(config_values[u"MapExt"]) << '\t' << Hex(config_values[u"SaveExt"]) << '\t';
        const char* sep = "";
        for (uint32_t a : {0x254600u, 0x2545f8u, 0x2545ecu, 0x2545e0u}) in << std::exchange(sep, ",") << 'x'
                                                                            << Hex(ReadWideText(a));
        in << '\t';
        sep = "";
        const uint32_t counts[] = {5, 5, 6, 5, 5, 6, 14};
        for (size_t i = 0; i < Prefixes().size(); ++i)
            in << std::exchange(sep, ",") << Hex(Wide(Prefixes()[i].second)) << ':' << counts[i];
        in << '\n';
        for (const Row& r : rows) {
            const Url b = r.base.value_or(Url{});
            in << (r.base ? "1" : "0") << '\t' << Hex(b.protocol) << '\t' << Hex(b.host) << '\t' << b.port << '\t'
               << Hex(b.map) << '\t';
            sep = "";
            for (const auto& o : b.options) in << std::exchange(sep, ",") << 'x' << Hex(o);
            if (b.options.empty()) in << '-';
            in << '\t' << Hex(b.portal) << '\t' << Hex(r.text) << '\t' << r.mode << '\n';
        }
        // A folder of this process's own: two runs of the suite at once do not meet.
        const std::string input_path = MakeTempFolder("travel-url") + "/rows.txt";
        std::ofstream(input_path) << in.str();
        FILE* p = ::popen((std::string("python3 ") + TRAVEL_URL_MODEL + " < " + input_path).c_str(), "r");
        EXPECT_NE(p, nullptr);
        std::vector<Url> out;
        std::string line;
        for (int ch; (ch = std::fgetc(p)) != EOF;) {
            if (ch != '\n') {
                line += char(ch);
                continue;
            }
            const auto f = Split(line, '\t');
            line.clear();
            Url u{Unhex(f[0]), Unhex(f[1]), std::stoi(f[2]), Unhex(f[3]), {}, Unhex(f[5]), uint32_t(std::stoi(f[6]))};
            if (f[4] != "-")
                for (const auto& o : Split(f[4], ',')) u.options.push_back(Unhex(o.substr(1)));
            out.push_back(u);
        }
        EXPECT_EQ(::pclose(p), 0);
        return out;
    }
    Url ParsedRow(const Row& r) {
        return ReadUrl(Parse(r.base ? MakeUrl(*r.base) : 0, r.text, r.mode));
    }
};

TEST_F(TravelUrlParseTest, RowsMatchTheModelFieldByField) {
    const Url far{u"ab", u"far.host", 9001, u"BaseMap", {u"Name=Bob", u"SERVE", u"lan", u"QUIET", u"Demo", u"Keep"},
                  u"BasePortal", 1};
    const Url prefixed{u"twlink", u"", 7791, u"M", {u"Name=Bob", u"team=Red", u"Class=Scout", u"Skin", u"Skin=Blue",
                                                     u"Other=1", u"voice=Low", u"Face=F",
                                                     u"AnOverrideNamQ=1", u"anoverridename=2"}, u"", 1};
    Url home_base = far;
    home_base.protocol = u"twLINK";
    const std::u16string long_map(1030, u'L');
    const std::vector<Row> rows = {
        // blanks: leading ones skipped; in an option or portal segment, protocol or host not
        {{}, u"   Plain", 0},          {{}, u"Map With Blanks", 0}, {{}, u"M?A =1", 0}, {{}, u"M#Por tal", 0},
        {{}, u"a b:M?X=1", 0},         {{}, u"h .d:7777", 0},       {{}, u"M/Por tal", 0},
        // options and portals
        {{}, u"M?A=1?a=2", 0},         {{}, u"M#P1#P2", 0},         {{}, u"M#P1?B=2#P2?b", 0}, {{}, u"?A=1", 0},
        {{}, u"M?Flag?flag?Flagged", 0}, {{}, u"M??", 0},
        // empty texts, with and without inherited options
        {{}, u"", 0},                  {far, u"", 1},               {{}, u"   ", 0},
        // drive paths and protocols
        {{}, u"c:\\dir\\file.ext#Gate?Z=1", 0}, {{}, u"a:M", 0},    {{}, u"ab:M", 0},  {{}, u"ab:M?X=1", 0},
        {{}, u"ab:h.d/M", 0},          {{}, u"xy:z.w", 0},          {{}, u"TWLINK:M", 0}, {{}, u"a:", 0},
        // hosts and ports
        {{}, u"h.d:7777", 0},          {{}, u"//h.d:7777/M", 0},    {{}, u"/M", 0},    {{}, u"//", 0},
        {{}, u"h.d:-12/M/P", 0},       {{}, u"ab://h.d:99/M#Q", 0},
        // maps with a portal after '/'
        {{}, u"M/P", 0},               {{}, u"M/P/", 0},            {{}, u"M/P/x", 0}, {{}, u"ab:M/P/x", 0},
        {{}, u".M", 0},
        // the file extensions: followed by the end or by a character that is not a letter or digit
        {{}, u"Level.twm", 0},         {{}, u"Level.TWS", 0},       {{}, u"Level.twm-1/P", 0}, {{}, u"Level.twmx", 0},
        {{}, u"Level.tw", 0},          {{}, u"Level.tws9", 0},      {{}, u"a.b.twm", 0},
        // modes
        {far, u"M?Name=Al", 1},        {far, u"", 2},               {far, u"M2#P", 2}, {far, u"h.d/M", 2},
        {far, u"M", 7},                {far, u"", 7},               {home_base, u"h.d", 2}, {home_base, u"h.d/M2", 2},               {prefixed, u"M?name=Al?Skin", 0},
        {prefixed, u"ab:M?Q=1", 0},    {prefixed, u"M?Face=", 0},
        // the 1,023-character cut
        {{}, long_map, 0},             {{}, std::u16string(1023, u'K') + u"?X=1", 0},
        {{}, std::u16string(1022, u'K') + u"?X=1", 0}, {{}, std::u16string(1021, u'K') + u"#Z", 0},
    };
    const std::vector<Url> expected = Model(rows);
    ASSERT_EQ(expected.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << Narrow(rows[i].text.substr(0, 40)) << " mode "
                                        << rows[i].mode);
        const Url got = ParsedRow(rows[i]);
        EXPECT_EQ(got.protocol, expected[i].protocol);
        EXPECT_EQ(got.host, expected[i].host);
        EXPECT_EQ(got.port, expected[i].port);
        EXPECT_EQ(got.map, expected[i].map);
        EXPECT_EQ(got.options, expected[i].options);
        EXPECT_EQ(got.portal, expected[i].portal);
        EXPECT_EQ(got.valid, expected[i].valid);
    }
    // A few rows pinned by hand, so that the model itself is checked against the grammar.
    EXPECT_EQ(expected[7].options, (std::vector<std::u16string>{u"a=2"}));
    EXPECT_EQ(expected[8].portal, u"P2");
    EXPECT_EQ(expected[16], (Url{u"twlink", u"", 7791, u"c:\\dir\\file.ext", {u"Z=1"}, u"Dock", 1}));
    EXPECT_EQ(expected[24], (Url{u"twlink", u"h.d", 7777, u"Index.twm", {}, u"Dock", 1}));
    EXPECT_EQ(expected[26].valid, 0u);
    EXPECT_EQ(expected[32].valid, 0u);
    EXPECT_EQ(expected[15].valid, 0u);
    EXPECT_EQ(expected[14].options, (std::vector<std::u16string>{u"Name=Bob", u"Keep"}));
    EXPECT_EQ(expected[53].map, std::u16string(1023, u'L'));
    EXPECT_EQ(expected[48].map, u"Index.twm");  // a host with the default protocol: the default map
    EXPECT_TRUE(asserts.empty());
}

// Every reset leaves the defaults, no options and valid 0, through a temporary record built
// by the constructor: F1 and F4 destroy it member by member (portal, options, map, host,
// protocol) at states 11 .. 15 and 23 .. 27; F2 and F3 through the URL's destructor, F3
// after assigning the whole record.
TEST_F(TravelUrlParseTest, ResetsGiveTheDefaultsThroughATemporaryRecord) {
    std::vector<std::pair<uint32_t, uint32_t>> destroy_states;
    for (uint32_t destroyer : {0x12000u, 0x122a0u})
        Fake(destroyer, Stdcall(0, [&, destroyer](GuestContext* c, const std::vector<uint32_t>&) {
                 destroy_states.push_back({c->ecx - (c->ebp - 100), ReadGuestU32(c->ebp - 4)});
                 destroyed.push_back(destroyer);
                 return c->eax;
             }));
    struct Case {
        std::u16string text;
        std::vector<std::pair<uint32_t, uint32_t>> inline_destroys;
        bool whole_assign;
    };
    const Case cases[] = {
        {u"M?A 1", {{52, 11}, {40, 12}, {28, 13}, {12, 14}, {0, 15}}, false},  // F1
        {u"/M?A=1", {}, false},                                                 // F2
        {u"M/P/x?A=1", {}, true},                                               // F3
        {u"a b:M?A=1", {{52, 23}, {40, 24}, {28, 25}, {12, 26}, {0, 27}}, false},  // F4
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Narrow(k.text));
        destroy_states.clear();
        url_destroys.clear();
        url_assigns.clear();
        const uint32_t base = MakeUrl({u"bp", u"bh", 1, u"bm", {u"Keep=1"}, u"bq", 1});
        const uint32_t url = Parse(base, k.text, 1);
        EXPECT_EQ(ReadUrl(url), Defaults(0));
        EXPECT_EQ(destroy_states, k.inline_destroys);
        EXPECT_EQ(url_destroys.size(), k.inline_destroys.empty() ? 1u : 0u);
        EXPECT_EQ(url_assigns.size(), k.whole_assign ? 1u : 0u);
        if (k.whole_assign) EXPECT_EQ(url_assigns[0].first, url);
        // The state is 5 again once the temporary is gone.
        EXPECT_EQ(ReadGuestU32(kParseEbp - 4), 5u);
    }
}

// Mode 0 with a base and the default protocol: each base option with a prefix that this
// record does not hold with a non-empty rest is appended, with one log line; a key too long
// for the 104-character buffer is skipped without touching the stack around the buffer.
TEST_F(TravelUrlParseTest, ModeZeroInheritsPrefixedOptionsItLacks) {
    const Url base{u"", u"", 0, u"", {u"Name=Bob", u"team=Red", u"Skin=Blue", u"Other=1", u"Face=F"}, u"", 1};
    const uint32_t url = Parse(MakeUrl(base), u"M?name=Al?Skin?Face=", 0);
    EXPECT_EQ(ReadUrl(url).options,
              (std::vector<std::u16string>{u"name=Al", u"Skin", u"Face=", u"team=Red", u"Skin=Blue"}));
    EXPECT_EQ(logs, (std::vector<Log>{{0x00D0DE00, 0x254550, u"team=Red"}, {0x00D0DE00, 0x254550, u"Skin=Blue"}}));
    // The text's options grew the array once, 1 > 0 giving 1 + 0 + 32; an inherited option
    // appended to an empty array grows it by the same rule.
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{1, 33, 12}}));
    reallocs.clear();
    Parse(MakeUrl(base), u"M", 0);
    EXPECT_EQ(reallocs, (std::vector<Realloc>{{1, 33, 12}}));

    // Keys at the buffer's bound: 103 characters fit (with '=' or without), 104 do not.
    logs.clear();
    copies.clear();
    const std::u16string prefix = u"AnOverrideName";
    const std::u16string key103 = prefix + std::u16string(103 - prefix.size(), u'k');
    const std::u16string key104 = prefix + std::u16string(104 - prefix.size(), u'k');
    const std::u16string key200 = prefix + std::u16string(200 - prefix.size(), u'k');
    const Url bounds{u"", u"", 0, u"", {key103 + u"=1", key104 + u"=2", key200 + u"=3", key200, key103, key104}, u"",
                     1};
    const uint32_t url2 = Parse(MakeUrl(bounds), u"M", 0);
    EXPECT_EQ(ReadUrl(url2).options, (std::vector<std::u16string>{key103 + u"=1"}));
    EXPECT_EQ(logs.size(), 1u);
    // Only the 103-character keys were copied into the buffer (104 characters with the end).
    std::vector<uint32_t> copied;
    for (const auto& c : copies) {
        if (c.destination == kParseEbp - 2356) continue;  // the text's copy
        EXPECT_EQ(c.destination, kParseEbp - 308);
        copied.push_back(c.chars);
    }
    EXPECT_EQ(copied, (std::vector<uint32_t>{104, 104}));
}

// The same skip seen from the frame: the words around the key buffer are what they were
// after a 200-character key is met.
TEST_F(TravelUrlParseTest, ALongKeyLeavesTheFrameAroundTheKeyBufferUnchanged) {
    const std::u16string key200 = u"AnOverrideName" + std::u16string(186, u'k');
    std::vector<uint32_t> before, after;
    const uint32_t ebp = kParseEbp;
    auto snapshot = [&](std::vector<uint32_t>& into) {
        into.clear();
        for (uint32_t a = ebp - 100; a < ebp - 100 + 64; a += 4) into.push_back(ReadGuestU32(a));
        for (uint32_t a = ebp - 308 - 64; a < ebp - 308; a += 4) into.push_back(ReadGuestU32(a));
    };
    // url_get_option runs only for an inherited candidate: snapshot at the prefix compares.
    Fake(0x136e0, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             if (ReadGuestU32(c->esp) >= 0x110dd0 && ReadGuestU32(c->esp) < 0x110e40) {
                 if (before.empty()) snapshot(before);
             }
             for (uint32_t i = 0; i < a[2]; ++i) {
                 const char16_t x = FoldChar(ReadGuestU16(a[0] + 2 * i)), y = FoldChar(ReadGuestU16(a[1] + 2 * i));
                 if (x != y) return 1u;
                 if (x == 0) return 0u;
             }
             return 0u;
         }));
    const uint32_t url = Parse(MakeUrl({u"", u"", 0, u"", {key200 + u"=1", key200}, u"", 1}), u"M", 0);
    snapshot(after);
    EXPECT_EQ(before, after);
    EXPECT_TRUE(ReadUrl(url).options.empty());
    EXPECT_TRUE(logs.empty());
    EXPECT_EQ(ReadUrl(url).valid, 1u);
}

// The record's state word at each member's construction (-1 before the protocol, then 0, 1,
// 3) and 5 once the portal is built, as the exception glue reads it.
TEST_F(TravelUrlParseTest, StatesFollowTheMembersBuilt) {
    std::vector<int32_t> states;
    Fake(0x1a7a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             states.push_back(int32_t(ReadGuestU32(kParseEbp - 4)));
             SetString(c->ecx, StringAt(a[0]));
             return c->ecx;
         }));
    int32_t state_at_copy = 0;
    Fake(0x135c0, Cdecl(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             state_at_copy = int32_t(ReadGuestU32(kParseEbp - 4));
             WriteWideText(a[0], ReadWideText(a[1]));
             (void)c;
             return a[0];
         }));
    Parse(0, u"M", 0);
    EXPECT_EQ(states, (std::vector<int32_t>{-1, 0, 1, 3}));
    EXPECT_EQ(state_at_copy, 5);
}

// The text argument's slot after the parse: its low half holds the last segment's separator
// (the pointer's high half kept), or the base-option index of mode 0's inheritance as a whole
// word; without a separator or inheritance it keeps the text's address.
TEST_F(TravelUrlParseTest, TheTextSlotHoldsTheSeparatorThenTheInheritanceIndex) {
    const uint32_t base = MakeUrl({u"", u"", 0, u"", {u"Other=1", u"Skin=B", u"More=2"}, u"", 1});
    struct Case {
        uint32_t base;
        std::u16string text;
        bool separator_kept;  // else the whole word given below
        uint32_t word;
    } cases[] = {
        {0, u"M?A=1#P", true, u'#'},
        {0, u"M#P?A=1", true, u'?'},
        {0, u"M", false, 0},  // 0: the text's address
        {base, u"M?A=1", false, 3},
        {base, u"ab:M?A=1", true, u'?'},  // another protocol: no inheritance
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Narrow(k.text));
        const uint32_t url = AllocData(68), text = Text(k.text);
        ASSERT_NE(text >> 16, 0u);
        CallThiscall(kParse, url, {k.base, text, 0});
        const uint32_t slot = ReadGuestU32(kParseEbp + 12);
        if (k.separator_kept)
            EXPECT_EQ(slot, (text & 0xFFFF0000u) | k.word);
        else
            EXPECT_EQ(slot, k.word == 0 ? text : k.word);
    }
}

// The text form parsed again gives the same record: maps, portals, options, other hosts and
// ports, another protocol, with force 0 and 1.
TEST_F(TravelUrlParseTest, TheTextFormParsesBackToTheSameRecord) {
    for (const std::u16string text : {u"M", u"M/P", u"M?A=1?B#Q", u"h.d:7777/M", u"//h.d/M?X=1",
                                      u"ab:h.d/M?X=1", u"ab://h.d:99/M#Q", u"?A=1", u"Level.twm?Z"}) {
        for (uint32_t force : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << Narrow(text) << " force " << force);
            const uint32_t url = Parse(0, text, 0);
            ASSERT_EQ(ReadGuestU32(url + 64), 1u);
            const uint32_t result = AllocData(12);
            EXPECT_EQ(CallThiscall(kToText, url, {result, force}), result);
            const uint32_t again = Parse(0, StringAt(result), 0);
            EXPECT_EQ(ReadUrl(again), ReadUrl(url)) << Narrow(StringAt(result));
        }
    }
}

// The entry inside the base-option filter: edx lowered by one, then the fourth exclusion
// test of the option at ebx (index edi) and the rest of the parse.
TEST_F(TravelUrlParseTest, TheFilterEntryTestsTheFourthExclusionAndParsesOn) {
    const uint32_t base = MakeUrl({u"", u"", 0, u"", {u"One=1", u"demo", u"Two=2"}, u"", 1});
    const uint32_t url = AllocData(68), text = Text(u"Entry");
    CallThiscall(kConstruct, url, {0});
    PrepareCall({base, text, 1});
    guest::GuardFrameEnter(&ctx, 0x1a4084, 2344);
    guest::SetTryState(&ctx, 5);
    WriteWideText(ctx.ebp - 2356, u"Entry");
    WriteGuestU32(ctx.ebp - 24, ctx.ebp - 2356);
    ctx.esi = url;
    ctx.edi = 1;
    ctx.ebx = ReadGuestU32(base + 40) + 12;  // "demo": excluded by the fourth text
    ctx.edx = 0x5000;
    uint32_t edx_at_compare = 0;
    Fake(0x13660, Cdecl(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             if (edx_at_compare == 0) edx_at_compare = c->edx;
             return Fold(ReadWideText(a[0])) == Fold(ReadWideText(a[1])) ? 0u : 1u;
         }));
    LookupGuestFunction(0x110840)(&ctx);
    EXPECT_EQ(edx_at_compare, 0x4FFFu);
    EXPECT_EQ(ctx.eax, url);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    EXPECT_EQ(ReadUrl(url), (Url{u"twlink", u"Home", 7791, u"Entry", {u"Two=2"}, u"Dock", 1}));
}

// The entry at the branch after the default-protocol test of mode 0's inheritance: the zero
// flag held in the context decides.
TEST_F(TravelUrlParseTest, TheInheritanceBranchEntryFollowsTheZeroFlag) {
    for (bool zero : {false, true}) {
        SCOPED_TRACE(zero);
        const uint32_t base = MakeUrl({u"", u"", 0, u"", {u"Name=Bob"}, u"", 1});
        const uint32_t url = AllocData(68);
        CallThiscall(kConstruct, url, {0});
        PrepareCall({base, Text(u"unused"), 0});
        guest::GuardFrameEnter(&ctx, 0x1a4084, 2344);
        guest::SetTryState(&ctx, 5);
        WriteWideText(ctx.ebp - 2356, u"Map");
        WriteGuestU32(ctx.ebp - 24, ctx.ebp - 2356);
        WriteGuestU32(ctx.ebp - 28, 0);
        WriteGuestU32(ctx.ebp - 32, 0);
        WriteGuestU32(ctx.ebp + 12, 0x0BAD);
        ctx.esi = url;
        ctx.eax = zero ? 1 : 0;  // the opposite of the flag, so that a test of eax shows
        ctx.zf = zero;
        LookupGuestFunction(0x110daa)(&ctx);
        EXPECT_EQ(ctx.esp, kStackTop);
        EXPECT_EQ(ReadUrl(url).options, zero ? std::vector<std::u16string>{} : std::vector<std::u16string>{u"Name=Bob"});
        EXPECT_EQ(ReadUrl(url).map, u"Map");
    }
}

// A null text and a null base in modes 1 and 2 are reported with their lines; the parse goes
// on as the guest's does.
TEST_F(TravelUrlParseTest, NullTextAndBaseAreAssertionFailures) {
    for (uint32_t a = 0; a < 68; a += 4) WriteGuestU32(a, 0);  // what a null base's fields read from
    Parse(0, u"M", 2);
    EXPECT_EQ(asserts, (std::vector<Assert>{{0x25460c, 0x25461c, 138}, {0x25460c, 0x25461c, 147}}));
    asserts.clear();
    Parse(0, u"M", 1);
    EXPECT_EQ(asserts, (std::vector<Assert>{{0x25460c, 0x25461c, 147}}));
    asserts.clear();
    const uint32_t url = AllocData(68);
    CallThiscall(kParse, url, {0, 0, 0});
    EXPECT_EQ(asserts, (std::vector<Assert>{{0x254614, 0x25461c, 129}}));
}

}  // namespace TW_TEST_FILE_ID
