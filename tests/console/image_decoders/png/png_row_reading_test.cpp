// Row reading: image data over many chunks, the Adam7 pass table, the row's road through
// unfilter, transform and merge, its errors, and the record's tear-down.
#include "png_fixture.h"

namespace TW_TEST_FILE_ID {

class PngRowReadingTest : public PngFixture {
protected:
    static constexpr uint32_t kDisplayMasks = 0x1dc5e0, kRowMasks = 0x1dc5c4;
    uint32_t record = 0, row = 0, display = 0;
    std::vector<std::pair<uint32_t, uint32_t>> callbacks;
    void SetUp() override {
        PngFixture::SetUp();
        for (uint32_t p = 0; p < 7; ++p) {
            WriteWords(kDisplayMasks + 4 * p, {0xD0 + p});
            WriteWords(kRowMasks + 4 * p, {0xA0 + p});
        }
        record = NewRecord(4);  // and the word past it, which the clear leaves alone
        row = AllocData(64);
        display = AllocData(64);
        WriteGuestU32(record + 64, ThrowingErrorCallback());
        WriteGuestU32(record + 220, AllocData(64));
        WriteGuestU32(record + 216, AllocData(64));
        WriteGuestU32(record + 156, AllocData(64));
        WriteGuestU32(record + 160, 2);  // small, so that chunks are read in pieces
        WriteGuestU32(record + 88, 4);
        WriteGuestU32(record + 92, 0x40);
        WriteGuestU32(record + 184, 3);
        WriteGuestU32(record + 192, 2);
        WriteGuestU32(record + 200, 3);
        WriteGuestU32(record + 204, 4);
        WriteGuestU32(record + 208, 3);
        Put(record + 278, {0, 8, 8, 8, 1});  // colour type, depth, requested depth, pixel bits, channels
        WriteGuestU32(record + 364, FakeAt(Cdecl(3, [this](GuestContext*, const auto& a) {
                          EXPECT_EQ(a[0], record);
                          callbacks.emplace_back(a[1], a[2]);
                          return 0u;
                      })));
    }
};

TEST_F(PngRowReadingTest, RowsStreamOverSplitAndEmptyImageDataChunks) {
    // The first chunk's length was read with the header chunks: 3 bytes are left of it.
    WriteGuestU32(record + 252, 3);
    input = {0, 10, 11, 0x11, 0x22, 0x33, 0x44};
    AddChunk("IDAT", {});
    AddChunk("IDAT", {12, 1, 20, 21, 22});
    stream_total = 8;
    CallCdecl(kDecodeRow, {record, row, display});
    EXPECT_EQ(Bytes(U(record + 220), 4), (std::vector<uint8_t>{0, 10, 11, 12}));
    EXPECT_EQ(Bytes(U(record + 216), 4), (std::vector<uint8_t>{0, 10, 11, 12}));  // kept as the previous row
    EXPECT_EQ(merges, (std::vector<std::pair<uint32_t, uint32_t>>{{row, 0xFF}, {display, 0xFF}}));
    EXPECT_EQ(Bytes(record + 240, 12), (std::vector<uint8_t>{3, 0, 0, 0, 3, 0, 0, 0, 0, 8, 1, 8}));
    EXPECT_EQ(U(record + 256), kCrcStart);  // restarted for each new chunk
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(record + 268, 4).data()), 4), "IDAT");
    // Both row pointers 0 still consume a row; the stream ends exactly with it.
    merges.clear();
    CallCdecl(kDecodeRow, {record, 0, 0});
    EXPECT_TRUE(merges.empty());
    EXPECT_EQ(Bytes(U(record + 220), 4), (std::vector<uint8_t>{1, 20, 21, 22}));
    EXPECT_EQ(filters, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(U(record + 88), 4u | 8u);
    EXPECT_EQ(U(record + 92), 0x40u | 0x20u);
    // The callback sees the row number and pass after the advance.
    EXPECT_EQ(callbacks, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {0, 1}}));
    EXPECT_EQ(input_at, input.size() - 4);  // the last chunk's CRC is left to the end chunk
}

TEST_F(PngRowReadingTest, ErrorsOfTheImageData) {
    // A chunk of another type where image data was expected.
    input = {0x11, 0x22, 0x33, 0x44};  // the CRC of the chunk before
    AddChunk("tEXt", {1, 2, 3, 4});
    EXPECT_EQ(RaisedMessage([&] { CallCdecl(kDecodeRow, {record, row, 0}); }), 0x1dc74cu);

    // Stream end with output space, input or chunk bytes left.
    for (int which = 0; which < 3; ++which) {
        SetUp();
        stream_out = 0;
        input_at = 0;
        WriteGuestU32(record + 252, which == 2 ? 9 : 4);
        input = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        stream_total = which == 0 ? 2 : which == 1 ? 1 : 4;
        if (which == 1) WriteGuestU32(record + 160, 4), WriteGuestU32(record + 204, 1);
        EXPECT_EQ(RaisedMessage([&] { CallCdecl(kDecodeRow, {record, row, 0}); }), 0x1dc720u) << which;
    }
    // An inflate error passes the stream's message, or the routine's own without one.
    SetUp();
    WriteGuestU32(record + 252, 4);
    input = {0, 1, 2, 3};
    stream_out = 0;
    input_at = 0;
    inflate_error = -3;
    EXPECT_EQ(RaisedMessage([&] { CallCdecl(kDecodeRow, {record, row, 0}); }), 0x1dc738u);
    WriteGuestU32(record + 124, 0x00ABCDE0);
    WriteGuestU32(record + 104, 1);
    EXPECT_EQ(RaisedMessage([&] { CallCdecl(kDecodeRow, {record, row, 0}); }), 0x00ABCDE0u);
    // Rows asked for before the image data; bytes without a read callback.
    WriteGuestU32(record + 88, 0);
    EXPECT_EQ(RaisedMessage([&] { CallCdecl(kDecodeRow, {record, row, 0}); }), 0x1dc764u);
    WriteGuestU32(record + 80, 0);
    EXPECT_EQ(RaisedMessage([&] { CallCdecl(0x1cd878, {record, row, 4}); }), 0x1dc830u);
}

TEST_F(PngRowReadingTest, Adam7PassTableSkipsRowsAndMergesTheDisplayRow) {
    WriteGuestU8(record + 275, 1);
    WriteGuestU32(record + 96, 2);
    WriteGuestU32(record + 192, 100);
    const struct {
        uint8_t pass;
        uint32_t row_number, width;
        bool skipped;
        uint32_t mask;  // display merge when skipped (0: none)
    } rows[] = {
        {0, 1, 1, true, 0xFF},  {0, 8, 1, false, 0},   {1, 0, 4, true, 0x0F},  {1, 0, 5, false, 0},
        {1, 3, 9, true, 0x0F},  {2, 4, 1, false, 0},   {2, 5, 1, true, 0xFF},  {2, 3, 1, true, 0},
        {3, 0, 2, true, 0x33},  {3, 4, 3, false, 0},   {3, 1, 3, true, 0x33},  {4, 2, 1, false, 0},
        {4, 6, 1, false, 0},    {4, 3, 1, true, 0xFF}, {4, 1, 1, true, 0},     {5, 0, 1, true, 0x55},
        {5, 2, 2, false, 0},    {5, 1, 2, true, 0x55}, {6, 0, 1, true, 0},     {6, 1, 1, false, 0},
    };
    using Merges = std::vector<std::pair<uint32_t, uint32_t>>;
    // Each row with both destinations, then with only one: a destination of 0 is never merged into.
    for (auto [row_arg, display_arg] : {std::pair{row, display}, {row, 0u}, {0u, display}}) {
        for (const auto& r : rows) {
            merges.clear();
            deinterlaced.clear();
            calls.clear();
            WriteGuestU8(record + 276, r.pass);
            WriteGuestU32(record + 212, r.row_number);
            WriteGuestU32(record + 184, r.width);
            WriteGuestU32(record + 104, 0);
            WriteGuestU32(record + 252, 4);
            input = {0, 1, 2, 3};
            input_at = 0;
            stream_out = 0;
            CallCdecl(kDecodeRow, {record, row_arg, display_arg});
            const std::string what = "pass " + std::to_string(r.pass) + " row " + std::to_string(r.row_number) +
                                     (row_arg == 0 ? " no row" : display_arg == 0 ? " no display" : "");
            Merges expected;
            if (r.skipped) {
                if (r.mask != 0 && display_arg != 0) expected.emplace_back(display, r.mask);
                EXPECT_EQ(std::count(calls.begin(), calls.end(), "inflate"), 0) << what;
            } else {
                if (display_arg != 0) expected.emplace_back(display, 0xD0u + r.pass);
                if (row_arg != 0) expected.emplace_back(row, 0xA0u + r.pass);
                EXPECT_EQ(deinterlaced, (r.pass <= 5 ? std::vector<uint32_t>{r.pass} : std::vector<uint32_t>{})) << what;
            }
            EXPECT_EQ(merges, expected) << what;
            EXPECT_EQ(calls.back(), "advance") << what;
            EXPECT_EQ(U(record + 212), r.row_number + 1) << what;
        }
    }
}

TEST_F(PngRowReadingTest, ClearFreesWhatTheRecordOwnsAndKeepsJumpBufferAndCallbacks) {
    const uint32_t info = NewInfo(), end_info = NewInfo();
    std::vector<uint32_t> blocks;
    for (int i = 0; i < 12; ++i) blocks.push_back(Block(16, 0));
    const uint32_t tables = Block(32, 0);
    for (int i = 0; i < 4; ++i) WriteGuestU32(tables + 4 * i, blocks[8 + i]);
    const uint32_t fields[] = {156, 220, 216, 372, 376, 312, 260, 348};
    for (int i = 0; i < 8; ++i) WriteGuestU32(record + fields[i], blocks[i]);
    WriteGuestU32(record + 324, tables);
    WriteGuestU32(record + 300, 6);  // 1 << 2 sub-tables
    WriteGuestU32(record + 92, 0x3040);
    for (uint32_t i = 0; i < 76; i += 4) WriteGuestU32(record + i, 0x5000 + i);
    WriteGuestU32(record + 412, 0x9E9D9C9B);  // past the record: the clear stops before it
    std::memset(GuestPtr(info), 0x77, 64);
    std::memset(GuestPtr(end_info), 0x66, 64);
    CallCdecl(kClear, {record, info, end_info});
    EXPECT_EQ(released, (std::vector<uint32_t>{blocks[0], blocks[1], blocks[2], blocks[3], blocks[4], blocks[5],
                                               blocks[6], blocks[7], blocks[8], blocks[9], blocks[10], blocks[11],
                                               tables}));
    EXPECT_EQ(live.size(), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"inflate_release"}));
    for (uint32_t i = 0; i < 76; i += 4) EXPECT_EQ(U(record + i), 0x5000 + i);
    EXPECT_EQ(Bytes(record + 76, 412 - 76), std::vector<uint8_t>(412 - 76, 0));
    EXPECT_EQ(U(record + 412), 0x9E9D9C9Bu);
    EXPECT_EQ(Bytes(info, 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(Bytes(end_info, 64), std::vector<uint8_t>(64, 0));

    // Without the ownership flags and tables, palette and alpha stay.
    released.clear();
    WriteGuestU32(record + 260, 0x1234);
    WriteGuestU32(record + 348, 0x5678);
    CallCdecl(kClear, {record, 0, 0});
    EXPECT_EQ(released, std::vector<uint32_t>(6, 0));
}

TEST_F(PngRowReadingTest, SmallRoutines) {
    // The inflate memory callbacks: zeroed blocks, 0 for nothing.
    EXPECT_EQ(CallCdecl(0x1cd927, {record, 3, 5}) != 0, true);
    const uint32_t block = live.rbegin()->first;
    EXPECT_EQ(live[block], 15u);
    EXPECT_EQ(Bytes(block, 16), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD}));
    EXPECT_EQ(CallCdecl(0x1cd927, {record, 0, 5}), 0u);
    CallCdecl(0x1cd97a, {record, block});
    EXPECT_EQ(released, std::vector<uint32_t>{block});
    EXPECT_TRUE(live.count(block) == 0);
    // The CRC restart.
    EXPECT_EQ(CallCdecl(0x1cd97f, {record}), kCrcStart);
    EXPECT_EQ(U(record + 256), kCrcStart);
    // Pass count.
    WriteGuestU32(record + 96, 0x8000);
    EXPECT_EQ(CallCdecl(0x1cc034, {record}), 1u);
    EXPECT_EQ(U(record + 96), 0x8000u);
    WriteGuestU8(record + 275, 1);
    EXPECT_EQ(CallCdecl(0x1cc034, {record}), 7u);
    EXPECT_EQ(U(record + 96), 0x8002u);
    // The entry inside it: add ch, [edx+7]; pop eax; ret.
    const uint32_t bytes = AllocData(16);
    WriteGuestU8(bytes + 7, 0x31);
    PrepareCall({0x0BADF00D});
    ctx.ecx = 0x12342256;
    ctx.edx = bytes;
    ctx.eax = 0xEEEEEEEE;
    const uint32_t esp = ctx.esp;
    CallGuestIndirect(&ctx, 0x1cc044);
    EXPECT_EQ(ctx.ecx, 0x12345356u);
    EXPECT_EQ(ctx.esp, esp + 8);
    EXPECT_EQ(ctx.eax, U(esp));  // the return marker became eax
}

}  // namespace TW_TEST_FILE_ID
