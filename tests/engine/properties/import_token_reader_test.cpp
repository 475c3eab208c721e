// The import token reader: quoted strings with both escapes, words with and without
// dots, single characters, the length rule and the refusals on their devices.
#include <gtest/gtest.h>

#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kReader = 0x44390, kHexDigit = 0x44350, kLogfEvent = 0x2f8b0;
constexpr uint32_t kLogDevice = 0x1D0001, kWarningDevice = 0x1D0002;

struct TokenReaderTest : EngineFixture {
    std::vector<RecordedCall> lines;
    uint32_t text = 0, buffer = 0;

    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(0x296190, kLogDevice);
        WriteGuestU32(0x2c2efc, kWarningDevice);
        Fake(kLogfEvent, Recorder(3, &lines));
        text = AllocData(0x2000);
        buffer = AllocData(0x2000);
    }
    // Reads `input` into a buffer of `size` characters (pre-filled with 0xEEEE).
    uint32_t Read(std::u16string_view input, uint32_t size, uint32_t dots = 0) {
        WriteWideText(text, input);
        for (uint32_t i = 0; i < 0x1000; ++i) WriteGuestU16(buffer + 2 * i, 0xEEEE);
        lines.clear();
        return CallCdecl(kReader, {text, buffer, size, dots});
    }
    std::u16string Token() { return ReadWideText(buffer); }
};

TEST_F(TokenReaderTest, TokensOfEachKind) {
    struct Row {
        std::u16string_view input;
        uint32_t dots;
        std::u16string token;
        uint32_t taken;  // characters passed
    };
    const Row rows[] = {
        {u"\"ab\\41c\\\\d\" rest", 0, u"abAc\\d", 11},
        {u"\"\\zz\"", 0, u"", 5},     // non-digits count as 0: the character 0
        {u"\"\\fF\"", 0, u"\u00ff", 5},
        {u"\"\"", 0, u"", 2},
        {u"Word_9-x.y z", 0, u"Word_9-x", 8},
        {u"Word_9-x.y z", 1, u"Word_9-x.y", 10},
        {u"5.5", 0, u"5", 1},
        {u"az09AZ@", 0, u"az09AZ", 6},  // the ends of each range belong, the characters beside them not
        {u"0[", 0, u"0", 1},
        {u"9`", 0, u"9", 1},
        {u"Z{", 0, u"Z", 1},
        {u"a/", 0, u"a", 1},
        {u"z:", 0, u"z", 1},
        {u"@a", 0, u"@", 0},
        {u"-12", 0, u"-", 0},
        {u".x", 1, u".", 0},
        {u"(a)", 0, u"(", 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Read(r.input, 64, r.dots), text + 2 * r.taken) << std::string(r.input.begin(), r.input.end());
        EXPECT_EQ(Token(), r.token);
        EXPECT_TRUE(lines.empty());
    }
    // An empty text: an empty token followed by a second 0, the position unchanged.
    EXPECT_EQ(Read(u"", 64), text);
    EXPECT_EQ(ReadGuestU16(buffer), 0u);
    EXPECT_EQ(ReadGuestU16(buffer + 2), 0u);
}

TEST_F(TokenReaderTest, LongestTokenIsSizeMinusTwo) {
    for (bool quoted : {false, true}) {
        for (uint32_t size : {8u, 1024u}) {
            std::u16string body(size - 2, u'k');
            std::u16string input = quoted ? u"\"" + body + u"\"" : body + u" ";
            EXPECT_EQ(Read(input, size), text + 2 * (quoted ? size : size - 2));
            EXPECT_EQ(Token(), body);
            // Reaching size - 1 is refused whether the token ends there or runs on: the
            // reader stops storing at size - 1 characters.
            for (uint32_t extra : {1u, 6u}) {
                input = body + std::u16string(extra, u'k');
                input = quoted ? u"\"" + input + u"\"" : input + u" ";
                EXPECT_EQ(Read(input, size), 0u) << size << " " << extra;
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].args, (std::vector<uint32_t>{kLogDevice, 767, quoted ? 0x2362d0u : 0x236250u}));
                EXPECT_EQ(ReadGuestU16(buffer + 2 * (size - 1)), 0xEEEEu);  // no terminator stored
            }
        }
    }
}

TEST_F(TokenReaderTest, UnterminatedStringsAreRefusedOnTheWarningDevice) {
    for (std::u16string_view input : {u"\"abc", u"\"ab\ncd\"", u"\"ab\rcd\"", u"\"ab\\", u"\"ab\\4"}) {
        EXPECT_EQ(Read(input, 64), 0u);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].args, (std::vector<uint32_t>{kWarningDevice, 767, 0x236294}));
    }
    // A backslash right before the end: nothing past the terminator is read or stored.
    WriteWideText(text, u"\"ab\\");
    WriteGuestU16(text + 10, '4');
    WriteGuestU16(text + 12, '1');
    WriteGuestU16(text + 14, '"');
    lines.clear();
    EXPECT_EQ(CallCdecl(kReader, {text, buffer, 64, 0}), 0u);
    EXPECT_EQ(ReadGuestU16(buffer + 4), 0xEEEEu);
}

TEST_F(TokenReaderTest, HexDigitValueReadsOnlyTheLowSixteenBits) {
    for (uint32_t c = 0; c < 0x10000; ++c) {
        uint32_t expected = 0;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        PrepareCall({});
        ctx.eax = 0xABCD0000 | c;
        LookupGuestFunction(c & 1 ? kHexDigit : 0x4434e)(&ctx);
        ASSERT_EQ(ctx.eax, expected) << c;
    }
}

TEST_F(TokenReaderTest, CatchRoutinesRethrowAndNameTheReader) {
    constexpr uint32_t kFrame = 0x03E00100;
    WriteGuestU32(kFrame - 0x18, 0x00C0FFEE);
    EXPECT_EQ(EnterUntilThrow(0x44557, kFrame, kFrame - 0x40).object, kFrame - 0x14);
    EXPECT_EQ(ReadGuestU32(kFrame - 0x14), 0x00C0FFEEu);
    EnterUntilThrow(0x4456b, kFrame, kFrame - 0x40);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].args[0], 0x229994u);
    EXPECT_EQ(history[0].args[1], 0x23623cu);
}

// While it reads, the reader's own guard (its name, no second line) is the innermost one.
TEST_F(TokenReaderTest, ReadsUnderItsOwnGuard) {
    std::vector<uint32_t> guard;
    Fake(kLogfEvent, [&](GuestContext* c) {
        guard = ReadWords(ReadGuestU32(kpcr) + 4, 4);
        c->esp += 4;
    });
    EXPECT_EQ(Read(u"\"abc", 64), 0u);
    EXPECT_EQ(guard, (std::vector<uint32_t>{0x10fe8, 0x23623c, 0, 0}));
}

}  // namespace
