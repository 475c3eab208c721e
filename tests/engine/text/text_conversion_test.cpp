// Whole-text conversion over the system library's converters and the kernel's own
// counted-string conversions.
#include "console/system_library/library_fixture.h"

namespace {

// Checks two pairs of routines that work together: the B forms return the size a converted text
// needs, and the A forms convert into a buffer of a given size. The real kernel string conversions
// are installed beneath them.
constexpr uint32_t kToNarrowA = 0x4a780, kToNarrowB = 0x4a7b0, kToWideA = 0x4a7d0, kToWideB = 0x4a7f0;

struct TextConversionTest : LibraryFixture {
    void SetUp() override {
        LibraryFixture::SetUp();
        // The 12 is the size of the three 32-bit arguments.
        KernelFunction(2, RtlAnsiStringToUnicodeString, 12);
        KernelFunction(3, RtlUnicodeStringToAnsiString, 12);
        wide = AllocData(64);
        narrow = AllocData(64);
        out = AllocData(64);
    }
    uint32_t wide = 0, narrow = 0, out = 0;
};

// "Tarnwick10" gives 11 and an empty text gives 1, sizes that can be passed straight to the A
// forms.
TEST_F(TextConversionTest, SizesCountTheTerminator) {
    for (const char* text : {"", "Tarnwick10", "x"}) {
        const std::string s(text);
        WriteText(narrow, s);
        WriteWideText(wide, std::u16string(s.begin(), s.end()));
        EXPECT_EQ(CallCdecl(kToNarrowB, {wide}), s.size() + 1) << text;
        EXPECT_EQ(CallCdecl(kToWideB, {narrow}), s.size() + 1) << text;
    }
}

TEST_F(TextConversionTest, ConvertingFormsReturnTheDestinationEvenOnFailure) {
    WriteText(narrow, "Tarnwick10");
    // The filler shows later whether the destination was written.
    WriteWideText(out, u"..........................");
    EXPECT_EQ(CallCdecl(kToWideA, {out, narrow, 11}), out);
    EXPECT_EQ(ReadWideText(out), u"Tarnwick10");

    WriteWideText(wide, u"Vavedi4321");
    WriteText(out, "~~~~~~~~~~~~~~~~~~~~~~~~~~");
    EXPECT_EQ(CallCdecl(kToNarrowA, {out, wide, 11}), out);
    EXPECT_EQ(ReadText(out), "Vavedi4321");

    // One byte short: the library refuses and leaves the destination as it was.
    WriteText(out, "~~~~~~~~~~~~~~~~~~~~~~~~~~");
    EXPECT_EQ(CallCdecl(kToNarrowA, {out, wide, 10}), out);
    EXPECT_EQ(ReadText(out), "~~~~~~~~~~~~~~~~~~~~~~~~~~");
    // The return value is the same as on success, so a caller has to look at the last error to
    // notice the failure.
    EXPECT_EQ(LastError(), 122u);
    WriteWideText(out, u"..........................");
    EXPECT_EQ(CallCdecl(kToWideA, {out, narrow, 10}), out);
    EXPECT_EQ(ReadWideText(out), u"..........................");
}

}  // namespace
