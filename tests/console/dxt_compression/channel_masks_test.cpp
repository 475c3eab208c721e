// The linear formats' channel masks: one row per known code, and unknown codes rejected
// with the record zeroed.
#include "console/texture_swizzling/swizzle_fixture.h"

GUEST_EXTERN(0x1DFE03, gfx_format_channel_masks);

namespace TW_TEST_FILE_ID {
using ChannelMasksTest = GuestFixture;

// Known codes must return 0. Codes outside this list are covered by the next test.
TEST_F(ChannelMasksTest, EveryKnownCodeFillsItsMasks) {
    struct Row {
        uint32_t code, r, g, b, a, bytes;
    };
    const Row rows[] = {
        {0x10, 0x7C00, 0x03E0, 0x001F, 0x8000, 2},
        {0x11, 0xF800, 0x07E0, 0x001F, 0, 2},
        {0x12, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 4},
        {0x1C, 0x7C00, 0x03E0, 0x001F, 0, 2},
        {0x1D, 0x0F00, 0x00F0, 0x000F, 0xF000, 2},
        {0x1E, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 4},
        {0x37, 0xFC00, 0x03E0, 0x001F, 0, 2},           // 6-bit red over 5-bit green and blue
        {0x3D, 0xF800, 0x07C0, 0x003E, 0x0001, 2},      // 1-bit alpha in bit 0
        {0x3E, 0xF000, 0x0F00, 0x00F0, 0x000F, 2},
        {0x3F, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 4},
        {0x40, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF, 4},
        {0x41, 0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 4},
    };
    const uint32_t record = AllocData(24);
    for (const Row& row : rows) {
        // Refilling before each call stops a row from passing on masks left by the row before. The
        // last word, at offset 20, is a guard behind the five words the routine fills.
        WriteWords(record, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD, 0xEEEEEEEE, 0x12345678});
        EXPECT_EQ(CallStdcall(guest::gfx_format_channel_masks, {row.code, record}), 0u) << row.code;
        // This fixes the record layout: red, green, blue and alpha masks at offsets 0 to 12, bytes
        // per texel at 16, and the guard unchanged.
        EXPECT_EQ(ReadWords(record, 6), (std::vector<uint32_t>{row.r, row.g, row.b, row.a, row.bytes, 0x12345678}))
            << row.code;
    }
}

TEST_F(ChannelMasksTest, UnknownCodesAreRejectedWithTheRecordZeroed) {
    const uint32_t record = AllocData(24);
    // 0xFFFFFF12 ends in the known code 0x12, so a lookup on the low byte alone would wrongly
    // accept it.
    for (uint32_t code : {0x13u, 0u, 0x42u, 0xFFFFFF12u}) {
        WriteWords(record, {0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD, 0xEEEEEEEE, 0x12345678});
        // 0x80070057 is E_INVALIDARG. The record is still written on this path.
        EXPECT_EQ(CallStdcall(guest::gfx_format_channel_masks, {code, record}), 0x80070057u) << code;
        EXPECT_EQ(ReadWords(record, 6), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0x12345678})) << code;
    }
}
}  // namespace TW_TEST_FILE_ID
