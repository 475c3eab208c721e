// Guest formatted output and DbgPrint: format and arguments read from guest memory.
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "kernel/guest_format.h"
#include "services_harness.h"

namespace TW_TEST_FILE_ID {

// One guest argument: a 32-bit word, a 64-bit integer or a double.
using Arg = std::variant<uint32_t, uint64_t, double>;

// Packs the arguments as a 32-bit variable argument list does, with no alignment gaps: a 64-bit
// value followed by 7u puts the 7 at +8. The size allows 8 bytes for each argument and 8 more, so
// an empty list still gets a block.
uint32_t LayOutArguments(const std::vector<Arg>& args) {
    uint32_t address = GuestScratch(8 * static_cast<uint32_t>(args.size()) + 8);
    uint32_t at = address;
    for (const Arg& a : args) {
        if (auto* w = std::get_if<uint32_t>(&a)) {
            WriteGuestU32(at, *w);
            at += 4;
        } else if (auto* q = std::get_if<uint64_t>(&a)) {
            WriteGuest<uint64_t>(at, *q);
            at += 8;
        } else {
            WriteGuest<double>(at, std::get<double>(a));
            at += 8;
        }
    }
    return address;
}

class FormatTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = SetUpServicesKernel(); }
    GuestContext* ctx = nullptr;
};

TEST_F(FormatTest, Conversions) {
    const uint32_t narrow = GuestBytes("narrow");
    const uint32_t wide = GuestWideText(u"wide\u0141");
    // The literal types matter: 42u becomes one word, while uint64_t{5} and 0.5 take two. A wrong
    // type shifts the arguments behind it.
    struct Case {
        const char* format;
        std::vector<Arg> args;
        const char* expected;
    };
    // Some less obvious results: %hd does not cut its argument to 16 bits, since 0x12345 prints as
    // 74565 and not 9029. %c keeps the low byte, so 0x141 prints A. Conversions that are not
    // supported, such as %*d and %n, are copied as text, and a format that ends inside a
    // conversion drops it.
    const Case cases[] = {
        {"%5d|%-5d|%05d", {42u, 42u, 42u}, "   42|42   |00042"},
        {"%d %u %i", {0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u}, "-1 4294967295 -2147483648"},
        {"%I64d %d", {uint64_t{0xFFFFFFFFFFFFFFFEull}, 7u}, "-2 7"},
        {"%lld|%llx|%I64u", {uint64_t{1ull << 40}, uint64_t{0xABCDEF0123ull}, uint64_t{5}}, "1099511627776|abcdef0123|5"},
        {"%hd", {0x12345u}, "74565"},
        {"%x %X %#x %o", {255u, 255u, 255u, 8u}, "ff FF 0xff 10"},
        {"[%c%3c]", {0x141u, 0x42u}, "[A  B]"},
        {"%llc|", {uint64_t{0x4100000000000042ull}}, "B|"},
        {"%.2f %e %g", {3.14159, 1234.5, 0.5}, "3.14 1.234500e+03 0.5"},
        {"%s|%10s|%-3s!", {narrow, narrow, 0u}, "narrow|narrow|(null)!"},
        {"%ls %ws %S", {wide, wide, wide}, "wideA wideA wideA"},  // low byte of U+0141
        {"%lS %hs", {narrow, narrow}, "narrow narrow"},
        {"%p", {0x1234u}, "00001234"},
        {"%*d", {99u}, "%*d"},
        {"100%%", {}, "100%"},
        {"end%", {}, "end"},
        {"end%-08l", {}, "end"},
        {"%n%F%a", {}, "%n%F%a"},
        {"%I32d", {5u}, "%32d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatGuestString(GuestBytes(c.format), LayOutArguments(c.args)), c.expected) << c.format;
    }
    // A format address of zero gives an empty string.
    EXPECT_EQ(FormatGuestString(0, 0), "");
}

TEST_F(FormatTest, LongConversionsStopAt511Characters) {
    // The full result would be 599 spaces and the digit, so cutting at 511 loses the digit. The
    // bar still follows, because the limit applies to one conversion and not to the whole string.
    std::string out = FormatGuestString(GuestBytes("%600d|"), LayOutArguments({1u}));
    EXPECT_EQ(out, std::string(511, ' ') + "|");
    // Left-aligned, the digit comes first and survives, followed by 510 spaces.
    out = FormatGuestString(GuestBytes("%-600d|"), LayOutArguments({1u}));
    EXPECT_EQ(out, "1" + std::string(510, ' ') + "|");
    // Huge sizes give the same first 511 characters, at once.
    out = FormatGuestString(GuestBytes("%.999999999f|%0999999999d|%.99999999999999999999999d"),
                            LayOutArguments({1.0, 7u, 7u}));
    EXPECT_EQ(out, "1." + std::string(509, '0') + "|" + std::string(511, '0') + "|" + std::string(511, '0'));
}

TEST_F(FormatTest, DbgPrintLogsWithoutTrailingLineEnds) {
    const uint32_t format = GuestBytes("value %d of %s\r\n");
    const uint32_t name = GuestBytes("six");
    testing::internal::CaptureStderr();
    const uint32_t esp = ctx->esp;
    // The function takes variable arguments, so the caller removes them from the stack; the check
    // of esp below covers that.
    EXPECT_EQ(CallOrdinal(ctx, 8, {format, 6u, name}, /*caller_pops=*/true), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->esp, esp);
    // The carriage return and newline of the guest text are gone, and the log line ends with one
    // newline of its own.
    EXPECT_EQ(err, "[dbg] value 6 of six\n");
}

}  // namespace TW_TEST_FILE_ID
