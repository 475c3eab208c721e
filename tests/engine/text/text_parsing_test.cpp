// Key lookups and stream readers over wide texts.
#include <cstdlib>
#include <string>

#include "engine/names/name_fixture.h"
#include "runtime/kit/kit.h"

namespace {

constexpr uint32_t kFindWord = 0x30570, kValueText = 0x30880, kHasSwitch = 0x309d0, kObjectValue = 0x30a90,
                   kNameValue = 0x30b80, kFloatValue = 0x30c40, kIntValue = 0x30d00, kBoolValue = 0x30db0,
                   kCommandWord = 0x30eb0, kSkipComments = 0x30ff0, kTokenAnySpace = 0x31050, kToken = 0x31160,
                   kLine = 0x31250, kStringValue = 0x31760, kTokenToString = 0x31840;
// Arbitrary marker values: the object tests only compare them as passed or stored, and the lookup
// fake never dereferences them.
constexpr uint32_t kFoundObject = 0x0B1EC700, kClass = 0x0C1A5500, kOuter = 0x00E7E800;

// Lowers ASCII A to Z only, so the comparison fake built on it treats any other letter as
// case-sensitive.
std::u16string Folded(std::u16string t) {
    for (char16_t& c : t)
        if (c >= u'A' && c <= u'Z') c += 0x20;
    return t;
}

// Each test gets a fresh fixture, so the two recording vectors start empty and their sizes count
// only that test's calls.
class ParsingTest : public NameFixture {
protected:
    void SetUp() override {
        NameFixture::SetUp();
        WriteGuestU32(kInitialised, 1);
        // The image's texts: delimiters, closing text, none and true texts, each its own.
        WriteWideText(0x229fe4, u" ");
        WriteWideText(0x2313a4, u",");
        WriteWideText(0x2313a0, u"]");
        WriteWideText(0x23139c, u"\r");
        WriteWideText(0x22f9ac, u"#");
        WriteWideText(0x2313a8, u"\"");
        // Matching against these texts ignores case: the tests expect "none", "TRUE", "on" and
        // "wahr" to be recognised.
        WriteWideText(0x2313dc, u"None");
        WriteWideText(0x231448, u"True");
        WriteWideText(0x22f9a0, u"On");
        WriteWideText(0x2962a8, u"Wahr");
        WriteWideText(0x231444, u"1");
        // wcs_copy_n_terminated(destination, source, n): n units, 0 after the source's end.
        Fake(0x135c0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string source = ReadWideText(a[1]);
            // All n units are written, not just the text, so the destination needs room for n even
            // when the source is short.
            for (uint32_t i = 0; i < a[2]; ++i) WriteGuestU16(a[0] + 2 * i, i < source.size() ? source[i] : 0);
            // The last unit is forced to 0, so n = 4 keeps three characters of "abcdef". n must be
            // at least 1, since n = 0 would address the unit before the destination.
            WriteGuestU16(a[0] + 2 * (a[2] - 1), 0);
            return a[0];
        }));
        // Compares at most a[2] units without regard to case. It gives 0 for equal and 1 for any
        // difference, with no ordering, so callers can rely only on zero or non-zero.
        Fake(0x136e0, Cdecl(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string x = Folded(ReadWideText(a[0])), y = Folded(ReadWideText(a[1]));
            return x.substr(0, a[2]) == y.substr(0, a[2]) ? 0u : 1u;
        }));
        // strtol skips leading blanks and stops at the first character that is no digit, so the
        // text may run on past the number.
        Fake(0x13690, Cdecl(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
            std::u16string t = ReadWideText(a[0]);
            return static_cast<uint32_t>(std::strtol(std::string(t.begin(), t.end()).c_str(), nullptr, 10));
        }));
        Fake(0x136a0, Cdecl(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            std::u16string t = ReadWideText(a[0]);
            // A floating-point result is returned on the FPU stack, not in eax, which is why the
            // fake hands eax back unchanged.
            guest::FpuPush(c, std::strtod(std::string(t.begin(), t.end()).c_str(), nullptr));
            return c->eax;
        }));
        Fake(0x15770, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
            // The string object arrives in ecx and the text as the one stack argument. Recording
            // both shows which string was assigned and that a failed read assigns none.
            assigned.push_back({c->ecx, ReadWideText(a[0])});
            return c->ecx;
        }));
        Fake(0x3b760, Cdecl(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
            // Stored order is class, outer, the fourth argument, then the length of the name, so
            // index 3 is the length. Only "Thing" resolves; any other name yields 0.
            found.push_back({a[0], a[1], a[3], static_cast<uint32_t>(ReadWideText(a[2]).size())});
            return ReadWideText(a[2]) == u"Thing" ? kFoundObject : 0u;
        }));
    }
    // A text in guest memory and a stream variable pointing at it.
    uint32_t Stream(std::u16string_view text) {
        uint32_t stream = AllocData(4);
        WriteGuestU32(stream, Text(text));
        return stream;
    }
    // Reads through the stream variable, so it shows the text from wherever the routine left the
    // pointer.
    std::u16string Rest(uint32_t stream) { return ReadWideText(Word(stream)); }

    std::vector<std::pair<uint32_t, std::u16string>> assigned;
    std::vector<std::vector<uint32_t>> found;
};

TEST_F(ParsingTest, FindWordNeedsAWordStart) {
    struct Case {
        std::u16string text, word;
        int at;  // units into the text, -1 for none
    } cases[] = {
        {u"xkey=1 key=2", u"key", 7}, {u"9key=1 -key=2", u"KEY", 8}, {u"KEY=1", u"key", 0}, {u"a.key", u"Key", 2},
        {u"_key", u"key", 1},          {u"keyboard", u"key", 0},     {u"abc", u"", -1},     {u"a-b", u"-b", -1},
        {u"a -b", u"-B", 2},           {u"\u00e9key", u"key", 1},    {u"ke", u"key", -1},   {u"k", u"k", 0},
    };
    for (const Case& c : cases) {
        uint32_t text = Text(c.text);
        // Positions are in 16-bit units, so unit 7 of "xkey=1 key=2" is 14 bytes past the start of
        // the text.
        uint32_t expected = c.at < 0 ? 0 : text + 2 * c.at;
        EXPECT_EQ(CallCdecl(kFindWord, {text, Text(c.word)}), expected) << std::string(c.text.begin(), c.text.end());
    }
}

// The nearest delimiter ends a plain value, while a quoted one runs to the closing quote with
// delimiters kept. The size counts the terminator: size 4 turns "abcdef" into "abc".
TEST_F(ParsingTest, ValueTextCutsAtDelimitersOrTheClosingQuote) {
    struct Case {
        std::u16string text, key;
        uint32_t size, result;
        std::u16string value;
    } cases[] = {
        {u"name=Bob x", u"name=", 64, 1, u"Bob"},
        {u"a=1 a=2", u"A=", 64, 1, u"1"},  // the first occurrence wins
        {u"ba=3 a=4", u"a=", 64, 1, u"4"},
        {u"t=\"a b,c]#\" z", u"t=", 64, 1, u"a b,c]#"},
        {u"v=1,2", u"v=", 64, 1, u"1"},
        {u"v=1]2", u"v=", 64, 1, u"1"},
        {u"v=1\r2", u"v=", 64, 1, u"1"},
        {u"v=1#2", u"v=", 64, 1, u"1"},
        {u"v=3]2,1", u"v=", 64, 1, u"3"},
        {u"v= 5", u"v=", 64, 1, u""},  // no blanks are skipped
        {u"v=abcdef", u"v=", 4, 1, u"abc"},
        {u"v=\"abcdef\"", u"v=", 4, 1, u"abc"},
        {u"v=", u"v=", 64, 1, u""},
        {u"xv=1", u"v=", 64, 0, u"untouched"},
    };
    for (const Case& c : cases) {
        uint32_t buffer = AllocData(2 * 64);
        // The preset text shows that a missing key leaves the buffer alone, whereas an empty value
        // returns 1 and writes an empty text.
        WriteWideText(buffer, u"untouched");
        EXPECT_EQ(CallCdecl(kValueText, {Text(c.text), Text(c.key), buffer, c.size}), c.result);
        EXPECT_EQ(ReadWideText(buffer), c.value) << std::string(c.text.begin(), c.text.end());
    }
}

// The character just before the match must be a dash or slash, and matching is by prefix:
// "/logfile" satisfies "log", but "-nolog" does not. "-log" still counts because the match itself
// begins at the second character.
TEST_F(ParsingTest, SwitchesFollowADashOrSlashAfterTheFirstCharacter) {
    struct Case {
        std::u16string text;
        uint32_t result;
    } cases[] = {
        {u"log -x", 0},          {u"game -LOG", 1}, {u"x /logfile", 1}, {u"x nolog -nolog", 0},
        {u"x log", 0},           {u"", 0},          {u"x xlog -log", 1}, {u"-log", 1},
        {u"x +log", 0},          {std::u16string(u"\0-log", 5), 0},  // an empty text: what follows it is not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(CallCdecl(kHasSwitch, {Text(c.text), Text(u"log")}), c.result) << std::string(c.text.begin(), c.text.end());
}

TEST_F(ParsingTest, TypedWrappersStoreOnlyWhenTheKeyIsThere) {
    uint32_t out = AllocData(4);
    auto call = [&](uint32_t routine, std::u16string_view text, std::u16string_view key) {
        // Refilled before each call, so a value left by an earlier call can't pass for one stored
        // or kept by this one.
        WriteGuestU32(out, 0x5A5A5A5A);
        return CallCdecl(routine, {Text(text), Text(key), out});
    };
    // The blank before -42 is accepted here although the value-text routine returns an empty value
    // for "v= 5". The number conversion skips it and stops at the comma.
    EXPECT_EQ(call(kIntValue, u"x count= -42,7", u"count="), 1u);
    EXPECT_EQ(Word(out), static_cast<uint32_t>(-42));
    EXPECT_EQ(call(kIntValue, u"xcount=3", u"count="), 0u);
    EXPECT_EQ(Word(out), 0x5A5A5A5Au);
    EXPECT_EQ(call(kFloatValue, u"scale=1.25,2", u"SCALE="), 1u);
    // 1.25 has an exact binary form, so the double-to-float store can be compared for equality.
    EXPECT_EQ(guest::ReadF32(out), 1.25f);
    EXPECT_EQ(call(kFloatValue, u"", u"scale="), 0u);
    EXPECT_EQ(Word(out), 0x5A5A5A5Au);
    struct Bool {
        std::u16string text;
        uint32_t value;
    } bools[] = {{u"b=TRUE", 1}, {u"b=on x", 1}, {u"b=wahr", 1}, {u"b=1", 1}, {u"b=no", 0}, {u"b=10", 0},
                 {u"b=true-ish", 0}, {u"b=\"On\"", 1}};
    for (const Bool& b : bools) {
        // The return value tells whether the key was found, not whether the value is true: "b=no"
        // returns 1 and stores 0. The whole value must match, so "10" and "true-ish" store 0.
        EXPECT_EQ(call(kBoolValue, b.text, u"b="), 1u);
        EXPECT_EQ(Word(out), b.value) << std::string(b.text.begin(), b.text.end());
    }
    EXPECT_EQ(call(kBoolValue, u"c=1", u"b="), 0u);
    EXPECT_EQ(Word(out), 0x5A5A5A5Au);
    // Names are added when missing.
    EXPECT_EQ(call(kNameValue, u"n=First m=Second", u"m="), 1u);
    const uint32_t added = Word(out);
    // The lower-case search finds the same name, while the entry keeps the spelling it was added
    // with, "Second".
    EXPECT_EQ(added, FindOrAdd(u"second", 0));
    EXPECT_EQ(ReadWideText(Entry(Word(out)) + 12), u"Second");
    EXPECT_EQ(call(kNameValue, u"n=First", u"m="), 0u);
    EXPECT_EQ(Word(out), 0x5A5A5A5Au);
}

TEST_F(ParsingTest, ObjectAndStringValues) {
    uint32_t out = AllocData(4);
    auto object = [&](std::u16string_view text) {
        WriteGuestU32(out, 0x5A5A5A5A);
        return CallCdecl(kObjectValue, {Text(text), Text(u"o="), kClass, out, kOuter});
    };
    EXPECT_EQ(object(u"o=none"), 1u);
    EXPECT_EQ(Word(out), 0u);
    // "none" is a successful read of a null object and never reaches the lookup. A name that fails
    // the lookup returns 0 and leaves the output alone.
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(object(u"o=Thing,x"), 1u);
    EXPECT_EQ(Word(out), kFoundObject);
    EXPECT_EQ(found.back(), (std::vector<uint32_t>{kClass, kOuter, 0, 5}));
    EXPECT_EQ(object(u"o=Missing"), 0u);
    EXPECT_EQ(Word(out), 0x5A5A5A5Au);
    EXPECT_EQ(object(u"p=Thing"), 0u);
    // A name value holds at most 63 characters.
    CallCdecl(kObjectValue, {Text(u"o=" + std::u16string(80, u'z')), Text(u"o="), kClass, out, kOuter});
    EXPECT_EQ(found.back()[3], 63u);
    uint32_t string = AllocData(12);
    EXPECT_EQ(CallCdecl(kStringValue, {Text(u"s=\"hello, world\" t"), Text(u"s="), string}), 1u);
    EXPECT_EQ(CallCdecl(kStringValue, {Text(u"t=1"), Text(u"s="), string}), 0u);
    std::u16string long_value(5000, u'w');
    EXPECT_EQ(CallCdecl(kStringValue, {Text(u"s=" + long_value), Text(u"s="), string}), 1u);
    // Three calls but two assignments: the call with the missing key must not touch the string.
    ASSERT_EQ(assigned.size(), 2u);
    EXPECT_EQ(assigned[0], (std::pair<uint32_t, std::u16string>{string, u"hello, world"}));
    // 5000 characters are cut to 4095, which leaves one of 4096 units for the terminator.
    EXPECT_EQ(assigned[1].second, std::u16string(4095, u'w'));
}

// Leading blanks are consumed even when the word does not match: "  opener" leaves "opener". On a
// match the blanks after the word go too, but a boundary character such as ";" stays.
TEST_F(ParsingTest, CommandWordsMustEndAtAWordBoundary) {
    struct Case {
        std::u16string text, word;
        uint32_t result;
        std::u16string rest;
    } cases[] = {
        {u"  open door", u"open", 1, u"door"}, {u"  opener", u"open", 0, u"opener"}, {u"\topen;", u"OPEN", 1, u";"},
        {u"  close", u"open", 0, u"close"},    {u"open2", u"open", 0, u"open2"},      {u"open", u"open", 1, u""},
        {u" \t open \t -x", u"open", 1, u"-x"},
    };
    for (const Case& c : cases) {
        uint32_t stream = Stream(c.text);
        EXPECT_EQ(CallCdecl(kCommandWord, {stream, Text(c.word)}), c.result);
        EXPECT_EQ(Rest(stream), c.rest) << std::string(c.text.begin(), c.text.end());
    }
    // From its skipping of blanks, with the frame set.
    uint32_t stream = Stream(u"   say hi");
    // Builds by hand the state that the routine's own start would have left, because the call
    // enters it partway through.
    PrepareCall({stream, Text(u"say")});
    guest::GuardFrameEnter(&ctx, 0x19a930, 12);
    guest::SetTryState(&ctx, 0);
    LookupGuestFunction(0x30ee5)(&ctx);
    EXPECT_EQ(ctx.eax, 1u);
    // The return address is popped but the two 4-byte arguments stay, as the caller removes them
    // under cdecl.
    EXPECT_EQ(ctx.esp, kStackTop - 8);
    EXPECT_EQ(ctx.esi, kSentinelEsi);
    EXPECT_EQ(Rest(stream), u"hi");
}

// A semicolon comment ends at either a carriage return or a line feed, or at the end of the text.
// "//" is not a comment for this routine.
TEST_F(ParsingTest, SkipsBlanksLineBreaksAndSemicolonComments) {
    struct Case {
        std::u16string text, rest;
    } cases[] = {{u" \t\r\n; comment\n x", u"x"}, {u";only", u""}, {u"abc", u"abc"}, {u";a\r;b\n\n//c", u"//c"}};
    for (const Case& c : cases) {
        uint32_t stream = Stream(c.text);
        CallCdecl(kSkipComments, {stream});
        EXPECT_EQ(Rest(stream), c.rest);
    }
}

// Only the any-space variant ends a token at a carriage return. With escapes on, a backslash keeps
// the next quote inside the token; with them off, that quote closes it. Empty quotes are consumed
// yet return 0. Too long a plain token loses its excess, while a quoted one leaves it in the
// stream: size 4 leaves def" g.
TEST_F(ParsingTest, TokensPlainQuotedAndEscaped) {
    struct Case {
        uint32_t routine;
        std::u16string text;
        uint32_t size, escapes, result;
        std::u16string token, rest;
    } cases[] = {
        {kToken, u"  hello world", 64, 0, 1, u"hello", u" world"},
        {kToken, u"a\rb c", 64, 0, 1, u"a\rb", u" c"},
        {kTokenAnySpace, u"a\rb c", 64, 0, 1, u"a", u"\rb c"},
        {kTokenAnySpace, u"\r\n\tz", 64, 0, 1, u"z", u""},
        {kToken, u"\"a\\\"b\" c", 64, 1, 1, u"a\"b", u" c"},
        {kToken, u"\"a\\\"b\" c", 64, 0, 1, u"a\\", u"b\" c"},
        {kTokenAnySpace, u"\"x y\\\\z\"", 64, 1, 1, u"x y\\z", u""},
        {kToken, u"\"ab\\", 64, 1, 1, u"ab", u""},
        {kToken, u"\"\" x", 64, 0, 0, u"", u" x"},
        {kToken, u"\"", 64, 0, 0, u"", u""},
        {kToken, u"abcdef g", 4, 0, 1, u"abc", u" g"},
        {kToken, u"\"abcdef\" g", 4, 0, 1, u"abc", u"def\" g"},
        {kToken, u"   ", 64, 0, 0, u"", u""},
        {kToken, u"\"open", 64, 0, 1, u"open", u""},
    };
    for (const Case& c : cases) {
        uint32_t stream = Stream(c.text), buffer = AllocData(128);
        WriteWideText(buffer, u"junk");
        EXPECT_EQ(CallCdecl(c.routine, {stream, buffer, c.size, c.escapes}), c.result);
        EXPECT_EQ(ReadWideText(buffer), c.token) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(Rest(stream), c.rest) << std::string(c.text.begin(), c.text.end());
    }
    uint32_t string = AllocData(12);
    uint32_t stream = Stream(u" \"a\\\"b\" rest");
    EXPECT_EQ(CallCdecl(kTokenToString, {stream, string, 1}), 1u);
    EXPECT_EQ(CallCdecl(kTokenToString, {Stream(u"  "), string, 1}), 0u);
    // One entry for two calls: the blank stream returns 0 and assigns nothing.
    EXPECT_EQ(assigned, (std::vector<std::pair<uint32_t, std::u16string>>{{string, u"a\"b"}}));
    EXPECT_EQ(Rest(stream), u" rest");
}

// Outside exact mode "//" hides text and an unquoted bar ends the line, even inside a comment:
// "a//b|c" gives "a" and leaves "c". Exact mode keeps both as text. The result is 0 only when the
// line is empty and nothing follows, so "\nmore" returns 1 and "\n" returns 0. For "ab//cdef" with
// size 5, four characters are consumed, comment marks included, leaving "cdef".
TEST_F(ParsingTest, LinesWithCommentsBarsQuotesAndExactMode) {
    struct Case {
        std::u16string text;
        uint32_t size, exact, result;
        std::u16string line, rest;
    } cases[] = {
        {u"abc // note\nnext", 64, 0, 1, u"abc ", u"next"},
        {u"say \"a//b\"\nx", 64, 0, 1, u"say \"a//b\"", u"x"},
        {u"one|two", 64, 0, 1, u"one", u"two"},
        {u"a//b|c\r\n\r\nd", 64, 1, 1, u"a//b|c", u"\r\nd"},
        {u"a//b|c\r\n\r\nd", 64, 0, 1, u"a", u"c\r\n\r\nd"},
        {u"q\"|\"|\n|x", 64, 0, 1, u"q\"|\"", u"x"},
        {u"", 64, 0, 0, u"", u""},
        {u"\nmore", 64, 0, 1, u"", u"more"},
        {u"\n", 64, 0, 0, u"", u""},
        {u"\n", 64, 1, 0, u"", u""},
        {u"last", 64, 0, 1, u"last", u""},
        {u"abcdef\n", 4, 0, 1, u"abc", u"def\n"},
        {u"ab//cdef\nz", 5, 0, 1, u"ab", u"cdef\nz"},  // skipped comment characters count
    };
    for (const Case& c : cases) {
        uint32_t stream = Stream(c.text), buffer = AllocData(128);
        WriteWideText(buffer, u"junk");
        EXPECT_EQ(CallCdecl(kLine, {stream, buffer, c.size, c.exact}), c.result);
        EXPECT_EQ(ReadWideText(buffer), c.line) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(Rest(stream), c.rest) << std::string(c.text.begin(), c.text.end());
    }
}

TEST_F(ParsingTest, CommandLineTextAndPassThrough) {
    // The first routine returns a fixed guest address, which is compared but not read; the second
    // returns its argument unchanged.
    EXPECT_EQ(CallCdecl(0x2f830), 0x2fa610u);
    EXPECT_EQ(CallCdecl(0x2f840, {0x1357}), 0x1357u);
}

TEST_F(ParsingTest, GuardsNameTheirRoutines) {
    // The first two addresses of a row lie inside one routine listed at the top: 0x3064e and
    // 0x30662 fall between kFindWord and kValueText. If a routine moves, its row must move with
    // it.
    Guard guards[] = {
        {0x3064e, 0x30662, 0x23136c, -32, -28}, {0x30993, 0x309a7, 0x231384, -24, -20},
        {0x30a41, 0x30a55, 0x2313ac, -24, -20}, {0x30b42, 0x30b56, 0x2313c0, -24, -20},
        {0x30c07, 0x30c1b, 0x2313e8, -28, -20}, {0x30cc2, 0x30cd6, 0x231400, -28, -24},
        {0x30d7f, 0x30d93, 0x231418, -24, -20}, {0x30e7d, 0x30e91, 0x23142c, -24, -20},
        {0x30fa9, 0x30fbd, 0x231450, -24, -20}, {0x31802, 0x31816, 0x231604, -24, -20},
    };
    for (const Guard& g : guards) CheckGuard(g);
}

}  // namespace
