// The travel URL record: option lookup and update, the configuration section's options,
// the text form with distinctive separators, the serialiser over a memory archive and the
// constructor; the entries inside the lookup's name funclet and the epilogue fragment
// after it.
#include <gtest/gtest.h>

#include <functional>

#include "travel_url_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace travel_url_test;

using Options = std::vector<std::u16string>;

class TravelUrlRecordTest : public TravelUrlFixture {
protected:
    uint32_t UrlWith(const Options& options) {
        return MakeUrl({u"twlink", u"Home", 7791, u"M", options, u"", 1});
    }
    std::u16string ToText(const Url& u, uint32_t force) {
        const uint32_t result = AllocData(12);
        EXPECT_EQ(CallThiscall(kToText, MakeUrl(u), {result, force}), result);
        return StringAt(result);
    }
};

// The lookup compares the key's length of each option, case ignored, and returns the rest.
TEST_F(TravelUrlRecordTest, GetOptionMatchesByPrefixAndReturnsTheRest) {
    const uint32_t url = UrlWith({u"Name=x", u"Team=Red"});
    const uint32_t first = ReadGuestU32(ReadGuestU32(url + 40));
    const uint32_t second = ReadGuestU32(ReadGuestU32(url + 40) + 12);
    const uint32_t fallback = Text(u"fallback");
    struct Case {
        std::u16string key;
        uint32_t expected;
    } cases[] = {
        {u"Na", first + 4}, {u"name=", first + 10}, {u"", first}, {u"TEAM=", second + 10}, {u"Name=xy", fallback},
        {u"Skin", fallback},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Narrow(k.key));
        EXPECT_EQ(CallThiscall(kGetOption, url, {Text(k.key), fallback}), k.expected);
    }
    EXPECT_EQ(ReadWideText(first + 4), u"me=x");
    const uint32_t without_options = UrlWith({});
    EXPECT_EQ(CallThiscall(kGetOption, without_options, {Text(u""), fallback}), fallback);
    // A count of -1 is no option (the compare is signed).
    const uint32_t negative = UrlWith({u"Name=x"});
    WriteGuestU32(negative + 44, 0xFFFFFFFF);
    EXPECT_EQ(CallThiscall(kGetOption, negative, {Text(u"Na"), fallback}), fallback);
}

// The update replaces the first option with the text's key (up to and with the '='), or the
// whole text, case ignored; otherwise it appends, growing the array by its rule.
TEST_F(TravelUrlRecordTest, SetOptionReplacesByKeyOrAppends) {
    struct Case {
        Options before;
        std::u16string text;
        Options after;
    } cases[] = {
        {{u"name=1", u"Other"}, u"Name=2", {u"Name=2", u"Other"}},
        {{u"Flagged", u"flag"}, u"Flag", {u"Flagged", u"Flag"}},
        {{u"Flagged"}, u"Flag", {u"Flagged", u"Flag"}},
        {{u"Flag=1"}, u"Flag", {u"Flag=1", u"Flag"}},
        {{u"Flag"}, u"flag=3", {u"Flag", u"flag=3"}},
        {{u"A=1", u"a=2"}, u"A=3", {u"A=3", u"a=2"}},
        {{}, u"=v", {u"=v"}},
        {{u"=w"}, u"=v", {u"=v"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Narrow(k.text));
        const uint32_t url = UrlWith(k.before);
        reallocs.clear();
        CallThiscall(kSetOption, url, {Text(k.text)});
        EXPECT_EQ(OptionsAt(url + 40), k.after);
        // An append to a full array: count n + 1 > max n, max = (n + 1) + 3 (n + 1) / 8 + 32.
        const uint32_t n = uint32_t(k.before.size()) + 1;
        if (k.after.size() > k.before.size())
            EXPECT_EQ(reallocs, (std::vector<Realloc>{{n, n + 3 * n / 8 + 32, 12}}));
        else
            EXPECT_TRUE(reallocs.empty());
    }
    // Room left: no reallocation.
    const uint32_t url = UrlWith({u"A=1", u"-", u"-", u"-", u"-"});
    WriteGuestU32(url + 44, 1);  // max 5
    reallocs.clear();
    CallThiscall(kSetOption, url, {Text(u"B=2")});
    EXPECT_TRUE(reallocs.empty());
    EXPECT_EQ(OptionsAt(url + 40), (Options{u"A=1", u"B=2"}));
}

// The section's texts become options; the same section again changes nothing. The walk
// stays in the 2,048-character buffer: a last text ended by the buffer's last character is
// read, one that runs to the end without a terminator is dropped.
TEST_F(TravelUrlRecordTest, ConfigurationSectionSetsEachTextAsAnOption) {
    const uint32_t section = Text(u"Sec"), file = Text(u"File.ini");
    auto fill = [&](const std::vector<std::u16string>& texts) {
        section_fill.clear();
        for (const auto& t : texts) {
            section_fill.insert(section_fill.end(), t.begin(), t.end());
            section_fill.push_back(0);
        }
    };
    const uint32_t url = UrlWith({});
    fill({u"A=1", u"B=2", u""});
    CallThiscall(kReadSection, url, {section, file});
    EXPECT_EQ(OptionsAt(url + 40), (Options{u"A=1", u"B=2"}));
    CallThiscall(kReadSection, url, {section, file});
    EXPECT_EQ(OptionsAt(url + 40), (Options{u"A=1", u"B=2"}));
    ASSERT_EQ(section_reads.size(), 2u);
    // this-call (section, buffer, 2048, file) on the buffer at ebp - 4120.
    EXPECT_EQ(section_reads[0].section, u"Sec");
    EXPECT_EQ(section_reads[0].buffer, kStackTop - 16 - 4120);
    EXPECT_EQ(section_reads[0].chars, 2048u);
    EXPECT_EQ(section_reads[0].file, file);

    // The buffer's bound (the configuration leaves the words above it non-zero).
    for (bool terminated : {true, false}) {
        SCOPED_TRACE(terminated);
        const uint32_t full = UrlWith({});
        const std::u16string last = u"Z=" + std::u16string(2048 - 4 - 2 - (terminated ? 1 : 0), u'z');
        fill({u"A=1", last});
        if (!terminated) section_fill.pop_back();
        ASSERT_EQ(section_fill.size(), 2048u);
        CallThiscall(kReadSection, full, {section, file});
        EXPECT_EQ(OptionsAt(full + 40), terminated ? (Options{u"A=1", last}) : (Options{u"A=1"}));
    }
}

// The text form with separators of their own: protocol only when it differs or is forced,
// the host marker only for another host, host and port only when either differs, the map,
// the options and the portal by their counts.
TEST_F(TravelUrlRecordTest, TextFormWritesOnlyWhatDiffers) {
    WriteWideText(0x231368, u"~c");
    WriteWideText(0x2544d8, u"~h");
    WriteWideText(0x22f984, u"<%d>");
    WriteWideText(0x22fafc, u"~e");
    WriteWideText(0x245948, u"~o");
    WriteWideText(0x2544d4, u"!");  // one character before the next text
    struct Case {
        Url url;
        uint32_t force;
        std::u16string text;
    } cases[] = {
        {Defaults(), 0, u"Index.twm!Dock"},
        {Defaults(), 1, u"twlink~cIndex.twm!Dock"},
        {{u"TWLINK", u"home", 7791, u"M", {}, u"", 1}, 0, u"M"},
        {{u"twlink", u"far", 7791, u"M", {}, u"", 1}, 1, u"twlink~c~hfar~eM"},
        {{u"twlink", u"far", 7791, u"M", {}, u"", 1}, 0, u"far~eM"},
        {{u"twlink", u"Home", 7000, u"M", {}, u"P", 1}, 0, u"Home~c<7000>~eM!P"},
        {{u"twlink", u"Home", -3, u"M", {}, u"P", 1}, 1, u"twlink~cHome~c<-3>~eM!P"},
        {{u"ab", u"Home", 7791, u"", {u"A=1", u"B"}, u"", 1}, 0, u"ab~c~o" u"A=1~oB"},
        {{u"ab", u"", 9, u"M", {}, u"", 1}, 0, u"ab~c~h~c<9>~eM"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.url << " force " << k.force);
        EXPECT_EQ(ToText(k.url, k.force), k.text);
    }
}

// The text form's frame: the working string and the port text destroyed, the result built
// from the working string, the state 1 at the end.
TEST_F(TravelUrlRecordTest, TextFormDestroysItsTemporaries) {
    const uint32_t ebp = kStackTop - 12 - 4;
    std::vector<std::pair<uint32_t, uint32_t>> states;
    Fake(0x12000, Stdcall(0, [&](GuestContext* c, const std::vector<uint32_t>&) {
             states.push_back({c->ecx, ReadGuestU32(ebp - 4)});
             return c->eax;
         }));
    uint32_t flag_at_copy = 0xFFFF;
    Fake(0x1a7a0, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             flag_at_copy = ReadGuestU32(ebp - 20);
             SetString(c->ecx, StringAt(a[0]));
             return c->ecx;
         }));
    // The working string starts empty over whatever the stack held.
    WriteWords(ebp - 40, {0xCCCCCCCC, 0xCCCCCCCC, 0xCCCCCCCC});
    std::vector<uint32_t> working_at_first_append, append_states;
    Fake(0x12080, Stdcall(1, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             if (working_at_first_append.empty()) working_at_first_append = ReadWords(c->ecx, 3);
             append_states.push_back(ReadGuestU32(ebp - 4));
             SetString(c->ecx, StringAt(c->ecx) + ReadWideText(a[0]));
             return c->ecx;
         }));
    const uint32_t result = AllocData(12);
    CallThiscall(kToText, MakeUrl({u"twlink", u"Home", 1234, u"M", {}, u"", 1}), {result, 0});
    EXPECT_EQ(StringAt(result), u"Home:1234/M");
    EXPECT_EQ(working_at_first_append, (std::vector<uint32_t>{0, 0, 0}));
    // host, ':', the port text (3 while it lives), '/', the map
    EXPECT_EQ(append_states, (std::vector<uint32_t>{2, 2, 3, 2, 2}));
    EXPECT_EQ(flag_at_copy, 0u);
    EXPECT_EQ(states, (std::vector<std::pair<uint32_t, uint32_t>>{{ebp - 52, 2}, {ebp - 40, 4}}));
    EXPECT_EQ(ReadGuestU32(ebp - 20), 1u);
    EXPECT_EQ(ReadGuestU32(ebp - 4), 1u);
}

// The serialiser: protocol, host, map, portal, then the options, each step given the archive
// the one before returned, then port and valid as raw words on the last archive. Loading
// fills port and valid back.
TEST_F(TravelUrlRecordTest, SerializeWritesTheStringsThenPortAndValid) {
    const uint32_t saving = MakeArchive(false, true);
    const uint32_t chain[] = {0xA000, 0xA100, 0xA200, 0xA300, saving};
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    Fake(0x31a60, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back({a[0], a[1]});
             return chain[calls.size() - 1];
         }));
    Fake(0x12310, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back({a[0], a[1]});
             return chain[calls.size() - 1];
         }));
    const uint32_t url = MakeUrl({u"p", u"h", 0x01020304, u"m", {u"o"}, u"q", 0x0A0B0C0D});
    const uint32_t first = 0x9F00;
    EXPECT_EQ(CallCdecl(kSerialize, {first, url}), saving);
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{
                         {first, url}, {0xA000, url + 12}, {0xA100, url + 28}, {0xA200, url + 52}, {0xA300, url + 40}}));
    EXPECT_EQ(archive_bytes, (std::vector<uint8_t>{4, 3, 2, 1, 0x0D, 0x0C, 0x0B, 0x0A}));

    const uint32_t loading = MakeArchive(true, false);
    calls.clear();
    Fake(0x12310, Cdecl(2, [&](GuestContext*, const std::vector<uint32_t>& a) {
             calls.push_back({a[0], a[1]});
             return loading;
         }));
    archive_read_position = 0;
    const uint32_t loaded = MakeUrl({u"p", u"h", 0, u"m", {}, u"q", 0});
    EXPECT_EQ(CallCdecl(kSerialize, {first, loaded}), loading);
    EXPECT_EQ(ReadGuestU32(loaded + 24), 0x01020304u);
    EXPECT_EQ(ReadGuestU32(loaded + 64), 0x0A0B0C0Du);
}

// The constructor: protocol, host, port and portal from the defaults; the map from the text
// through a temporary string, the default map for no text, an empty map for an empty text.
TEST_F(TravelUrlRecordTest, ConstructTakesTheDefaultsAndTheMapText) {
    struct Case {
        std::optional<std::u16string> map;
        std::u16string expected;
    } cases[] = {{std::nullopt, u"Index.twm"}, {u"Own", u"Own"}, {u"", u""}};
    for (const Case& k : cases) {
        destroyed.clear();
        const uint32_t url = AllocData(68);
        WriteWords(url + 40, {0xDEAD, 0xDEAD, 0xDEAD});
        EXPECT_EQ(CallThiscall(kConstruct, url, {k.map ? Text(*k.map) : 0u}), url);
        Url expected = Defaults();
        expected.map = k.expected;
        EXPECT_EQ(ReadUrl(url), expected);
        EXPECT_EQ(ReadWords(url + 40, 3), (std::vector<uint32_t>{0, 0, 0}));
        // The temporary lies below the frame registration and the saved ecx, esi and edi.
        EXPECT_EQ(destroyed, k.map ? std::vector<uint32_t>{kStackTop - 8 - 24 - 12} : std::vector<uint32_t>{});
    }
}

// Each guarded routine's frame ends right below its lowest slot (the catch slot, the port
// text, the section buffer, the text's copy): the saved esp at ebp-16 names the saved edi,
// esi and ebx, which the caller's values still fill after the return.
TEST_F(TravelUrlRecordTest, EachGuardedFrameEndsBelowItsLowestSlot) {
    for (uint32_t serializer : {0x31a60u, 0x12310u})
        Fake(serializer, Cdecl(2, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0]; }));
    section_fill = {0};
    const uint32_t archive = MakeArchive(false, true);
    const uint32_t get_url = UrlWith({u"A=1"}), text_url = UrlWith({}), set_url = UrlWith({}),
                   section_url = UrlWith({}), parsed_url = AllocData(68);
    struct Case {
        const char* routine;
        std::function<void()> call;
        uint32_t arg_count, locals;
    } cases[] = {
        {"get", [&] { CallThiscall(kGetOption, get_url, {Text(u"A"), kEmptyText}); }, 2, 16},
        {"text", [&] { CallThiscall(kToText, text_url, {AllocData(12), 0}); }, 2, 40},
        {"set", [&] { CallThiscall(kSetOption, set_url, {Text(u"A=1")}); }, 1, 12},
        {"section", [&] { CallThiscall(kReadSection, section_url, {Text(u"S"), Text(u"F")}); }, 2, 4108},
        {"serialize", [&] { CallCdecl(kSerialize, {archive, UrlWith({})}); }, 2, 12},
        {"parse", [&] { CallThiscall(kParse, parsed_url, {0, Text(u"M"), 0}); }, 3, 2344},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.routine);
        k.call();
        const uint32_t ebp = kStackTop - 4 * k.arg_count - 8;
        const uint32_t saved = ReadGuestU32(ebp - 16);
        EXPECT_EQ(saved, ebp - 12 - k.locals - 12);
        EXPECT_EQ(ReadWords(saved, 3), (std::vector<uint32_t>{kSentinelEdi, kSentinelEsi, kSentinelEbx}));
    }
}

// The constructor's state word (below its registration) at each member's construction, as
// the exception glue reads it to destroy what was built: -1 before the protocol, then 0, 1,
// 2 while the map's temporary lives, 4 once the map is built, 5 before the portal.
TEST_F(TravelUrlRecordTest, ConstructStatesFollowTheMembersBuilt) {
    const uint32_t state_word = kStackTop - 12;
    std::vector<std::pair<uint32_t, int32_t>> calls;  // (routine, state)
    for (uint32_t routine : {0x1a7a0u, 0x114a0u, 0x12000u})
        Fake(routine, Stdcall(routine == 0x12000 ? 0 : 1, [&, routine](GuestContext* c, const std::vector<uint32_t>& a) {
                 calls.push_back({routine, int32_t(ReadGuestU32(state_word))});
                 if (routine == 0x1a7a0) SetString(c->ecx, StringAt(a[0]));
                 if (routine == 0x114a0) SetString(c->ecx, ReadWideText(a[0]));
                 return c->ecx;
             }));
    const uint32_t url = AllocData(68);
    CallThiscall(kConstruct, url, {Text(u"Own")});
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, int32_t>>{
                         {0x1a7a0, -1}, {0x1a7a0, 0}, {0x114a0, 1}, {0x1a7a0, 2}, {0x12000, 4}, {0x1a7a0, 5}}));
    calls.clear();
    CallThiscall(kConstruct, url, {0});
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, int32_t>>{{0x1a7a0, -1}, {0x1a7a0, 0}, {0x1a7a0, 1}, {0x1a7a0, 5}}));
}

// Inside the lookup's name funclet: at its first zero push's operand byte, add [edx], ch
// and the rethrow; at its second zero push, that push and the rethrow. Both return at
// 0x110008.
TEST_F(TravelUrlRecordTest, TheNameFuncletsInnerEntriesRethrow) {
    Fake(0x18de1e, FakeThrowRoutine());
    const uint32_t byte = AllocData(4);
    WriteWords(byte, {0x11223340});
    ctx.edx = byte;
    ctx.ecx = 0x0000A500;
    ctx.esp = kStackTop - 0x40;
    WriteWords(ctx.esp, {0x0BAD0001, 0x0BAD0002});
    try {
        LookupGuestFunction(0x110000)(&ctx);
        ADD_FAILURE() << "returned";
    } catch (const GuestThrowReachedHost& t) {
        EXPECT_EQ(t.return_address, 0x110008u);
        EXPECT_EQ(t.object, 0x0BAD0001u);  // nothing pushed
    }
    EXPECT_EQ(ReadGuestU32(byte), 0x112233E5u);  // 0x40 + 0xA5, no carry out of the byte
    ctx.esp = kStackTop - 0x40;
    try {
        LookupGuestFunction(0x110001)(&ctx);
        ADD_FAILURE() << "returned";
    } catch (const GuestThrowReachedHost& t) {
        EXPECT_EQ(t.return_address, 0x110008u);
        EXPECT_EQ(t.object, 0u);
        EXPECT_EQ(t.throw_info, 0x0BAD0001u);
    }
}

// The fragment between the funclets: fs:[0] = ecx, pop ebx, esp = ebp, pop ebp, ret 8.
TEST_F(TravelUrlRecordTest, TheEpilogueFragmentRestoresTheFrame) {
    const uint32_t ebp = kStackTop - 0x40;
    WriteWords(ebp, {0x0EB0EB00, 0x00C0DE00, 1, 2});
    ctx.ebp = ebp;
    ctx.esp = ebp - 0x20;
    WriteWords(ctx.esp, {0x0EB10EB1});
    ctx.ecx = 0x00C4A100;
    LookupGuestFunction(0x110010)(&ctx);
    EXPECT_EQ(ReadGuestU32(kpcr), 0x00C4A100u);
    EXPECT_EQ(ctx.ebx, 0x0EB10EB1u);
    EXPECT_EQ(ctx.ebp, 0x0EB0EB00u);
    EXPECT_EQ(ctx.esp, ebp + 8 + 8);
    // One byte later the bytes store ecx at guest address 0: the program stops there.
    EXPECT_DEATH(LookupGuestFunction(0x110011)(&ctx), "00110011 cannot go on: .*guest address 0");
}

}  // namespace TW_TEST_FILE_ID
