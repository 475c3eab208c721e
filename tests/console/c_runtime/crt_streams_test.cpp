// The runtime's read streams over the system file routines, checked against the host C
// library's own stream functions reading the same bytes (fmemopen).
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "guest/console/c_runtime/streams.h"
#include "game/screens/file_fakes.h"

namespace {

// Handed as the second argument to the stream calls that take the context; crt_feof takes neither.
// No expectation here depends on its value.
constexpr uint32_t kRet = 0x17c7f0;

class CrtStreamsTest : public FileFixture {
protected:
    void SetUp() override {
        FileFixture::SetUp();
        name = AllocData(64);
        mode = AllocData(16);
        line = AllocData(4096);
        values = AllocData(64);
        WriteText(name, "d:\\media\\file.txt");
    }
    // Replaces the contents of the one file name that SetUp wrote, then opens it in the given
    // mode. A failed open comes back as 0, which the allocation-failure test relies on.
    // PrepareCall comes first because the runtime function is called directly rather than through
    // a call helper.
    uint32_t Open(const std::string& content, const char* m) {
        files["d:\\media\\file.txt"] = content;
        WriteText(mode, m);
        PrepareCall({});
        return guest::crt_fopen(&ctx, kRet, name, mode);
    }
    uint32_t name = 0, mode = 0, line = 0, values = 0;
};

// Every mix of read limit and line room runs in lock step with the host's fgets, so the two must
// agree on each piece of text and on the read at which they stop.
TEST_F(CrtStreamsTest, LineReadsMatchTheHostLibraryForEveryRoomAndRefillSize) {
    std::string content = "first line\n\nthird, a bit longer\n" + std::string(700, 'x') + "\nno line end";
    // A limit of 1 makes every refill a single byte, so each line spans many refills; 512 still
    // splits the 744 bytes of content.
    for (size_t limit : {1u, 7u, 512u}) {
        // Room includes the terminator: 512 cuts the run of 700 into 511 characters, then 189 and
        // the newline. Room 0 fails on the first read, and room 1 gives an empty string without
        // consuming anything.
        for (uint32_t room : {0u, 1u, 2u, 3u, 5u, 512u}) {
            read_limit = limit;
            uint32_t stream = Open(content, "rb");
            ASSERT_NE(stream, 0u);
            FILE* host = fmemopen(content.data(), content.size(), "r");
            char expected[1024];
            // The bound is what ends room 1, which never reaches the end of the content. Room 2
            // takes one character per read, so it needs 744 reads and one more that returns null.
            for (int i = 0; i < 2000; ++i) {
                char* want = fgets(expected, static_cast<int>(room), host);
                uint32_t got = guest::crt_fgets(&ctx, kRet, line, room, stream);
                // Null is compared before the text, since after a null return the host's buffer
                // holds no new line to compare with.
                ASSERT_EQ(got != 0, want != nullptr) << "limit " << limit << " room " << room << " read " << i;
                if (!want) break;
                ASSERT_EQ(got, line);
                ASSERT_EQ(ReadText(line), std::string(expected)) << "room " << room << " read " << i;
            }
            // Rooms 0 and 1 consume nothing, so only the larger rooms have run into the end by
            // now.
            if (room > 1) {
                EXPECT_NE(guest::crt_feof(stream), 0u);
            }
            fclose(host);
            EXPECT_EQ(guest::crt_fclose(&ctx, kRet, stream), 0u);
        }
    }
    // All 18 streams are closed by this point, so a handle or heap block still counted was leaked
    // by an open or a close.
    EXPECT_EQ(OpenCount(), 0u);
    EXPECT_TRUE(live_blocks.empty());
}

TEST_F(CrtStreamsTest, TextStreamsDropTheCarriageReturnOfALineEndOnly) {
    // With a limit of 1 the carriage return and its newline arrive in different refills, so the
    // decision to drop the first has to carry over a refill.
    for (size_t limit : {1u, 512u}) {
        read_limit = limit;
        uint32_t stream = Open("one\r\ntwo\rthree\r\n\r", "r");
        std::vector<std::string> lines;
        while (guest::crt_fgets(&ctx, kRet, line, 100, stream) != 0) lines.push_back(ReadText(line));
        // The return inside the second line stays because no newline follows it, and so does the
        // last one, which has only the end of the file after it.
        EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\rthree\n", "\r"}));
        guest::crt_fclose(&ctx, kRet, stream);
        // Binary streams keep every byte.
        stream = Open("one\r\n", "rb");
        guest::crt_fgets(&ctx, kRet, line, 100, stream);
        EXPECT_EQ(ReadText(line), "one\r\n");
        guest::crt_fclose(&ctx, kRet, stream);
    }
}

TEST_F(CrtStreamsTest, WideLineReadsWidenTextAndPairBytesOfBinaryStreams) {
    uint32_t stream = Open("h\xE9llo\r\nnext", "rt");
    ASSERT_EQ(guest::crt_fgetws(&ctx, kRet, line, 100, stream), line);
    EXPECT_EQ(ReadWideText(line), u"h\u00e9llo\n");
    // Room counts wide characters including the terminator, so 3 gives two characters of "next".
    ASSERT_EQ(guest::crt_fgetws(&ctx, kRet, line, 3, stream), line);
    EXPECT_EQ(ReadWideText(line), u"ne");
    guest::crt_fclose(&ctx, kRet, stream);
    // The length is given because the bytes contain zeros. They pair low byte first: 41 00 is A,
    // 42 30 is U+3042, 0A 00 is the newline, and the 7A is left without a partner.
    stream = Open(std::string("A\0\x42\x30\n\0z", 7), "rb");
    ASSERT_EQ(guest::crt_fgetws(&ctx, kRet, line, 100, stream), line);
    EXPECT_EQ(ReadWideText(line), u"A\u3042\n");
    // The odd last byte is no character.
    EXPECT_EQ(guest::crt_fgetws(&ctx, kRet, line, 100, stream), 0u);
    guest::crt_fclose(&ctx, kRet, stream);
}

TEST_F(CrtStreamsTest, BlockReadsCountWholeItemsAndSetTheEndFlag) {
    std::string content = "0123456789abcdefg";  // 17 bytes
    uint32_t stream = Open(content, "rb");
    read_limit = 5;
    EXPECT_EQ(guest::crt_fread(&ctx, kRet, line, 4, 3, stream), 3u);
    EXPECT_EQ(guest::crt_feof(stream), 0u);
    // Twelve bytes are asked for and five remain: one whole item is counted, yet the fifth byte is
    // stored too, as the comparison of all 17 characters below shows.
    EXPECT_EQ(guest::crt_fread(&ctx, kRet, line + 12, 4, 3, stream), 1u);  // 5 bytes left
    EXPECT_NE(guest::crt_feof(stream), 0u);
    EXPECT_EQ(ReadText(line).substr(0, 17), content);
    EXPECT_EQ(guest::crt_fread(&ctx, kRet, line, 0, 3, stream), 0u);
    guest::crt_fclose(&ctx, kRet, stream);
}

TEST_F(CrtStreamsTest, OpeningAMissingFileFreesItsRecordAndAskedForSharedRead) {
    // Open is not used here because it would create the file.
    WriteText(mode, "r");
    PrepareCall({});
    EXPECT_EQ(guest::crt_fopen(&ctx, kRet, name, mode), 0u);
    ASSERT_EQ(create_calls.size(), 1u);
    // Generic read access and nothing else.
    EXPECT_EQ(create_calls[0][1], 0x80000000u);
    EXPECT_EQ(create_calls[0][4], 3u);  // open existing
    EXPECT_TRUE(live_blocks.empty());
    // The file exists this time, so the 0 can only come from the refused allocation, and no handle
    // may stay open behind it.
    fail_malloc = true;
    EXPECT_EQ(Open("x", "r"), 0u);
    EXPECT_EQ(OpenCount(), 0u);
}

TEST_F(CrtStreamsTest, AFailedReadEndsTheStream) {
    uint32_t stream = Open("abc", "r");
    fail_reads = true;
    EXPECT_EQ(guest::crt_fgets(&ctx, kRet, line, 10, stream), 0u);
    EXPECT_NE(guest::crt_feof(stream), 0u);
    // It stays ended: no further system read is made.
    fail_reads = false;
    // System reads work again and "abc" was never delivered, so a 0 here shows that the stream
    // remembers its end.
    EXPECT_EQ(guest::crt_fgets(&ctx, kRet, line, 10, stream), 0u);
    guest::crt_fclose(&ctx, kRet, stream);
}

TEST_F(CrtStreamsTest, AFailedCloseReportsMinusOneAndStillFreesTheStream) {
    uint32_t stream = Open("abc", "r");
    // Replaces the fixture's close with one that returns 0, the failure result.
    Fake(kCloseHandle, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) { return 0u; }));
    EXPECT_EQ(guest::crt_fclose(&ctx, kRet, stream), 0xFFFFFFFFu);
    EXPECT_TRUE(live_blocks.empty());
}

// A carriage return that ends no line is read back after a formatted read put it back,
// together with the character read after it.
TEST_F(CrtStreamsTest, AFormattedReadPutsBackALoneCarriageReturnAndItsLookAhead) {
    uint32_t format = AllocData(16);
    WriteText(format, "%d");
    // Reading 7 stops at the carriage return, and a text stream must look at the z to know whether
    // that return ends a line. Both characters have to go back, in order, for the next read to see
    // them.
    uint32_t stream = Open("7\rz\r\n", "r");
    ASSERT_EQ(guest::crt_fscanf(&ctx, kRet, stream, format, {values}), 1u);
    EXPECT_EQ(ReadGuestU32(values), 7u);
    ASSERT_EQ(guest::crt_fgets(&ctx, kRet, line, 64, stream), line);
    EXPECT_EQ(ReadText(line), "\rz\n");
    guest::crt_fclose(&ctx, kRet, stream);
}

// The formatted read against the host's fscanf on the same bytes, for each format.
TEST_F(CrtStreamsTest, FormattedReadsMatchTheHostLibrary) {
    // One kind per destination in argument order, %n included; a suppressed %*d has none. The kind
    // sets how many bytes are compared. For 'h', 70000 stores 4464 in the lower half, and the
    // filler must survive in the upper.
    struct Case {
        const char* format;
        std::string input;
        std::vector<char> kinds;  // 'f' float, 'd' double, 'i' int, 'h' short (its upper half kept), 's' text, 'c' char
    };
    // Besides full matches these cover input that ends before any conversion, literals that differ
    // ("5+6" against "%d-%d"), widths ("12345" splits into 123 and 45) and numbers cut short, such
    // as "1e" and "0x".
    std::vector<Case> cases = {
        {"%f %f %x", "  1.5 -2.25e1 ff00ff\nrest", {'f', 'f', 'i'}},
        {"%f %f %x", "0.125\t7 0x80FFFFFF", {'f', 'f', 'i'}},
        {"%d,%u %s", "-17,4000000000 word next", {'i', 'i', 's'}},
        {"%i %i %i %o", "0x1f 017 -9 777", {'i', 'i', 'i', 'i'}},
        {"%hd %lf %c%c", "70000 3.0000000000000004 xy", {'h', 'd', 'c', 'c'}},
        {"%*d %d %3d%d", "1 2 12345", {'i', 'i', 'i'}},
        {"%d-%d", "5+6", {'i', 'i'}},
        {"%f", "  .", {'f'}},
        {"%f %f %x", "", {'f', 'f', 'i'}},
        {"%f %f %x", "   \n ", {'f', 'f', 'i'}},
        {"x%d%%%n", "x42%", {'i', 'i'}},
        {"%4s%f", "abcdefg 2", {'s', 'f'}},
        {"%f", "1e", {'f'}},
        {"%x", "0x", {'i'}},
        {"%f %f %x", "1.5 2", {'f', 'f', 'i'}},
        {"%d %f %ld", "+12 +2.5 -3", {'i', 'f', 'i'}},
    };
    uint32_t format = AllocData(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " on \"" + c.input + "\"");
        WriteText(format, c.format);
        const uint32_t area = AllocData(16 * 4);
        std::memset(GuestPtr(area), 0xA5, 16 * 4);  // as the host's slots start
        std::vector<uint32_t> slots;
        for (size_t i = 0; i < c.kinds.size(); ++i) slots.push_back(area + 16 * static_cast<uint32_t>(i));
        uint32_t stream = Open(c.input, "rb");
        uint32_t got = 0;
        // A case needs one to four kinds: the default branch passes four slots, and both the guest
        // area and the host array have room for just four.
        switch (slots.size()) {
            case 1: got = guest::crt_fscanf(&ctx, kRet, stream, format, {slots[0]}); break;
            case 2: got = guest::crt_fscanf(&ctx, kRet, stream, format, {slots[0], slots[1]}); break;
            case 3: got = guest::crt_fscanf(&ctx, kRet, stream, format, {slots[0], slots[1], slots[2]}); break;
            default: got = guest::crt_fscanf(&ctx, kRet, stream, format, {slots[0], slots[1], slots[2], slots[3]});
        }
        // The host's view.
        std::string input = c.input;
        // An empty input is opened with length 1 over the string's terminator, and the fgetc below
        // consumes that byte, leaving the host at its end.
        FILE* host = fmemopen(input.data(), input.size() ? input.size() : 1, "r");
        if (input.empty()) fgetc(host);  // an empty stream
        alignas(8) unsigned char h[4][16];
        std::memset(h, 0xA5, sizeof h);
        // All four destinations are passed whatever the format uses; fscanf ignores surplus
        // arguments.
        int want = fscanf(host, c.format, h[0], h[1], h[2], h[3]);
        // The cast turns 0xFFFFFFFF into -1, the host's EOF result for input that ends before the
        // first conversion.
        EXPECT_EQ(static_cast<int32_t>(got), want);
        // Every slot, also those a %n fills and those left alone (the same filler on both sides).
        for (size_t i = 0; i < slots.size(); ++i) {
            size_t bytes = c.kinds[i] == 'd' ? 8 : c.kinds[i] == 'c' ? 1 : c.kinds[i] == 's' ? 5 : 4;
            std::vector<unsigned char> mine(bytes);
            std::memcpy(mine.data(), GuestPtr(slots[i]), bytes);
            EXPECT_EQ(0, std::memcmp(mine.data(), h[i], bytes)) << "value " << i;
        }
        // Both stop at the same place.
        char rest[64] = {};
        // At the end of the input fgets leaves the zeroed buffer alone, so a null on either side
        // compares as an empty string.
        fgets(rest, sizeof rest, host);
        uint32_t after = guest::crt_fgets(&ctx, kRet, line, 64, stream);
        EXPECT_EQ(after != 0 ? ReadText(line) : std::string(), std::string(rest));
        fclose(host);
        guest::crt_fclose(&ctx, kRet, stream);
    }
}

TEST_F(CrtStreamsTest, FloatsReadBitForBitAsTheHostLibraryReadsThem) {
    // A fixed seed gives the same numbers on each run, so a failing index can be reproduced.
    std::mt19937 rng(30);
    std::string input;
    for (int i = 0; i < 2000; ++i) {
        char text[64];
        std::uniform_int_distribution<int> digits(1, 12), exponent(-30, 30);
        // Drawn in order: the arguments of one call have none.
        const int precision = digits(rng);
        const double mantissa = std::uniform_real_distribution<double>(-1, 1)(rng);
        snprintf(text, sizeof text, "%.*g ", precision, std::ldexp(mantissa, exponent(rng)));
        input += text;
    }
    uint32_t format = AllocData(16);
    WriteText(format, "%f");
    uint32_t stream = Open(input, "rb");
    FILE* host = fmemopen(input.data(), input.size(), "r");
    for (int i = 0; i < 2000; ++i) {
        float want = 0;
        ASSERT_EQ(fscanf(host, "%f", &want), 1);
        ASSERT_EQ(guest::crt_fscanf(&ctx, kRet, stream, format, {values}), 1u);
        // Comparing bits rather than values allows no rounding difference and tells -0 from 0.
        uint32_t want_bits;
        std::memcpy(&want_bits, &want, 4);
        ASSERT_EQ(ReadGuestU32(values), want_bits) << i;
    }
    fclose(host);
    guest::crt_fclose(&ctx, kRet, stream);
}

TEST_F(CrtStreamsTest, AnUnknownConversionStopsNamingIt) {
    uint32_t format = AllocData(16);
    WriteText(format, "%d %[abc]");
    uint32_t stream = Open("1 abc", "r");
    // The call ends the process, so it runs in a child and the stream is never closed here. The
    // expected text is a regular expression, hence the escaped brackets.
    EXPECT_EXIT(guest::crt_fscanf(&ctx, kRet, stream, format, {values, values + 4}), testing::ExitedWithCode(1),
                "conversion \"%\\[\" of the format \"%d %\\[abc\\]\" is not supported");
}

}  // namespace
