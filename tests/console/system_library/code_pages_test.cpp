// The two text converters over the kernel's own counted-string conversions.
#include "library_fixture.h"

namespace TW_TEST_FILE_ID {

// Checks two converters, one in each direction between narrow and wide text, that do their work
// through import slots 2 and 3. Two tests run them over the kernel functions and pin the result,
// the last error and the output; the third puts recorders in the slots and inspects the records
// passed. Together they fix an order of work: the code page and default character are refused
// first, and the used flag is cleared before a small buffer or a kernel refusal is reported.
constexpr uint32_t kToWide = 0x17cf67, kToNarrow = 0x17d005;

struct CodePagesTest : LibraryFixture {
    void SetUp() override {
        LibraryFixture::SetUp();
        // Twelve bytes are three argument words, the same shape the recorders later take over with
        // Recorder(2, 3).
        KernelFunction(2, RtlAnsiStringToUnicodeString, 12);
        KernelFunction(3, RtlUnicodeStringToAnsiString, 12);
        narrow = AllocData(16);
        WriteText(narrow, "abc");
        wide = AllocData(16);
        WriteWideText(wide, u"abc");
        out = AllocData(64);
    }
    // The second argument is a nonzero filler, so every expected result must hold with it set.
    uint32_t ToWide(uint32_t code_page, uint32_t length, uint32_t capacity) {
        return CallStdcall(kToWide, {code_page, 0x5A5A, narrow, length, out, capacity});
    }
    uint32_t ToNarrow(uint32_t code_page, uint32_t length, uint32_t capacity, uint32_t default_char = 0,
                      uint32_t used = 0) {
        return CallStdcall(kToNarrow, {code_page, 0x5A5A, wide, length, out, capacity, default_char, used});
    }
    uint32_t narrow = 0, wide = 0, out = 0;
};

TEST_F(CodePagesTest, CountsIncludeOneMoreThanTheSourceAndCapacityIsChecked) {
    // A length of 0xFFFFFFFF means terminated text: "abc" counts 3 + 1 = 4. Capacity 0 only asks
    // for the size. Capacity 0x80000000 is refused as smaller than 4, as in a signed comparison.
    // Counts wrap at 16 bits: 65535 + 1 gives 0 and 65536 + 1 gives 1.
    struct Row {
        uint32_t length, capacity, result, last_error;
    } rows[] = {
        {0xFFFFFFFF, 0, 4, 0x99}, {0xFFFFFFFF, 3, 0, 122}, {0xFFFFFFFF, 4, 4, 0x99},
        {3, 4, 4, 0x99},          {3, 0x80000000, 0, 122}, {65535, 0, 0, 0x99},
        {65536, 1, 1, 0x99},  // truncated to 16 bits: converts nothing and succeeds
    };
    for (bool to_wide : {true, false})
        for (const Row& r : rows) {
            SetLastError(0x99);
            // Eight filler bytes cover four wide characters, so text left by an earlier row cannot
            // pass the check below.
            WriteWords(out, {0x5A5A5A5A, 0x5A5A5A5A});
            uint32_t result = to_wide ? ToWide(0, r.length, r.capacity) : ToNarrow(0, r.length, r.capacity);
            EXPECT_EQ(result, r.result) << to_wide << " " << r.length << " " << r.capacity;
            EXPECT_EQ(LastError(), r.last_error) << to_wide << " " << r.length << " " << r.capacity;
            // A size query also answers 4 but has no text to compare.
            if (r.result == 4 && r.capacity != 0) {
                if (to_wide)
                    EXPECT_EQ(ReadWideText(out).substr(0, 3), u"abc");
                else
                    EXPECT_EQ(ReadText(out).substr(0, 3), "abc");
            }
        }
}

TEST_F(CodePagesTest, EveryCodePageButTheUnicodeOnesConvertsAlike) {
    for (uint32_t code_page : {0u, 437u, 1252u}) {
        WriteWords(out, {0, 0});
        EXPECT_EQ(ToWide(code_page, 0xFFFFFFFF, 8), 4u);
        EXPECT_EQ(ReadWideText(out), u"abc");
        WriteWords(out, {0, 0});
        EXPECT_EQ(ToNarrow(code_page, 0xFFFFFFFF, 8), 4u);
        EXPECT_EQ(ReadText(out), "abc");
    }
    const uint32_t used = AllocData(4), default_char = AllocData(4);
    // These are UTF-7 and UTF-8; both directions refuse them with 87, ERROR_INVALID_PARAMETER.
    for (uint32_t code_page : {65000u, 65001u}) {
        SetLastError(0);
        EXPECT_EQ(ToWide(code_page, 0xFFFFFFFF, 8), 0u);
        EXPECT_EQ(LastError(), 87u);
        SetLastError(0);
        WriteWords(used, {0x77});
        EXPECT_EQ(ToNarrow(code_page, 0xFFFFFFFF, 8, 0, used), 0u);
        EXPECT_EQ(LastError(), 87u);
        EXPECT_EQ(ReadGuestU32(used), 0x77u);  // refused before the flag is cleared
    }
    SetLastError(0);
    // Any default character address is refused, even with an accepted code page, and the flag
    // keeps its 0x77.
    EXPECT_EQ(ToNarrow(1252, 0xFFFFFFFF, 8, default_char, used), 0u);
    EXPECT_EQ(LastError(), 87u);
    EXPECT_EQ(ReadGuestU32(used), 0x77u);
    EXPECT_EQ(ToNarrow(1252, 0xFFFFFFFF, 2, 0, used), 0u);  // too small: the flag is cleared first
    EXPECT_EQ(LastError(), 122u);
    EXPECT_EQ(ReadGuestU32(used), 0u);
}

TEST_F(CodePagesTest, AKernelRefusalBecomesTheLastError) {
    Recorder(2, 3);
    answers[2] = {0x80000005};  // negative: the text was not converted
    SetLastError(0);
    EXPECT_EQ(ToWide(0, 0xFFFFFFFF, 8), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0x80000005));
    // The records the kernel was given: destination {6, 16, out}, source {3, 4, text}.
    const auto& a = calls[2][0];
    // The low half is the length in bytes and the high half the maximum: 3 characters give 6, and
    // a capacity of 8 gives 16. The terminator is outside the length.
    EXPECT_EQ(ReadWords(a[0], 2), (std::vector<uint32_t>{0x00100006, out}));
    EXPECT_EQ(ReadWords(a[1], 2), (std::vector<uint32_t>{0x00040003, narrow}));
    EXPECT_EQ(a[2], 0u);

    // Wide to narrow goes to the other slot: destination {0, capacity, out}, source {6, 2 x count, text};
    // the used-default flag is already cleared when the kernel refuses.
    Recorder(3, 3);
    answers[3] = {0xC0000017};
    const uint32_t used = AllocData(4);
    WriteWords(used, {0x77});
    SetLastError(0);
    EXPECT_EQ(ToNarrow(0, 0xFFFFFFFF, 9, 0, used), 0u);
    EXPECT_EQ(LastError(), NtStatusToDosError(0xC0000017));
    EXPECT_EQ(ReadGuestU32(used), 0u);
    ASSERT_EQ(calls[3].size(), 1u);
    const auto& b = calls[3][0];
    // Narrow capacity is already in bytes, so 9 goes in undoubled, and the length starts at 0
    // here, unlike the other direction.
    EXPECT_EQ(ReadWords(b[0], 2), (std::vector<uint32_t>{0x00090000, out}));
    EXPECT_EQ(ReadWords(b[1], 2), (std::vector<uint32_t>{0x00080006, wide}));
    EXPECT_EQ(b[2], 0u);
}

}  // namespace TW_TEST_FILE_ID
