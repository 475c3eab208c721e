// The JPEG loader over the real entry points and marker layer, with the library's
// decoding stages faked: the input controller reads markers through the marker reader,
// master selection sets the output size, and the main controller produces rows whose
// samples are a formula of their position. Errors long-jump back into the loader.
#include <algorithm>

#include "jpeg_fixture.h"

namespace TW_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kDecode = 0x1c56ab, kFill = 0x1c5685, kSkip = 0x1c569a, kNew = 0x11000;
constexpr uint32_t kFakeReturn = 0x00008000;

// Each of x, y and channel has its own odd factor, so swapped axes or channels show up as wrong
// values. The sum wraps at 256: x 4, y 2, channel 2 gives 68 + 122 + 202 + 3 = 395, stored as 139.
uint8_t Sample(uint32_t x, uint32_t y, uint32_t c) { return static_cast<uint8_t>(17 * x + 61 * y + 101 * c + 3); }

// Decode passes no decompression record, so the loader supplies its own and the fakes work on the
// record in a[0], not on the fixture's cinfo. They reach its fields by byte offset: the state at
// +16, output width, height and components at +92, +96 and +104, the current row at +120, and the
// master, main, input and marker objects at +380, +384, +396 and +400.
class JpegLoaderTest : public JpegFixture {
protected:
    void SetUp() override {
        JpegFixture::SetUp();
        // Message texts for the library's output routine.
        const uint32_t text = AllocData(32);
        WriteText(text, "message %d %d");
        // One text with two %d serves all 120 slots, so any code below 120 that gets formatted
        // finds a valid string.
        for (uint32_t c = 0; c < 120; ++c) Write32(0x1db230 + 4 * c, text);
        Fake(kNew, Cdecl(1, [this](GuestContext*, const auto& a) { return out_of_memory ? 0u : AllocData(a[0]); }));
        // The loader's record needs the fake memory manager at +4 before anything else allocates,
        // since the marker reader's record and the source come from it.
        Fake(kMemoryInit, Cdecl(1, [this](GuestContext*, const auto& a) {
                 Write32(a[0] + 4, memory);
                 return 0u;
             }));
        Fake(kDestroy, Cdecl(1, [this](GuestContext*, const auto& a) {
                 ++destroyed;
                 Write32(a[0] + 4, 0);
                 Write32(a[0] + 16, 0);
                 return 0u;
             }));
        Fake(kAbort, Cdecl(1, [this](GuestContext*, const auto& a) { return Write32(a[0] + 16, 200), 0u; }));
        controller = AllocData(24);
        // In state 201 this forwards to the marker reader's second slot, which parses up to the
        // scan. In any other state it sets the end flag at +17 and answers 2, the reader's own
        // value for the end of the image, so the entropy-coded bytes are never looked at.
        WriteWords(controller, {FakeAt(Cdecl(1, [this](GuestContext* c, const auto& a) {
                                    outputs_seen.push_back(Read32(Read32(a[0]) + 8));
                                    if (Read32(a[0] + 16) == 201) return CallGuest(c, Read32(Read32(a[0] + 400) + 4), a[0]);
                                    Write8(controller + 17, 1);
                                    return 2u;
                                })),
                                FakeAt(Cdecl(1, [this](GuestContext* c, const auto& a) {
                                    // The first slot of the marker reader is its reset routine.
                                    return CallGuest(c, Read32(Read32(a[0] + 400)), a[0]);
                                }))});
        // The end flag is cleared here because one test may decode several files with the same
        // controller block; a flag left from the first would end the next at once.
        Fake(kInputInit, Cdecl(1, [this](GuestContext*, const auto& a) {
                 Write8(controller + 17, 0);
                 Write32(a[0] + 396, controller);
                 return 0u;
             }));
        Write32(controller + 16, 0);   // one scan, the end not reached, as the controller's set-up leaves them
        master = AllocData(28);
        // Two passes that do nothing. A test that needs the second to fail overwrites the slot at
        // +4 after SetUp.
        WriteWords(master, {FakeAt(Cdecl(1, [](GuestContext*, const auto&) { return 0u; })),
                            FakeAt(Cdecl(1, [](GuestContext*, const auto&) { return 0u; }))});
        Write32(master + 8, 0);   // no dummy pass
        main = AllocData(8);
        // Produces one row per call. The row number comes from the record, so it depends on the
        // library's code advancing +120 between calls.
        Write32(main + 4, FakeAt(Cdecl(4, [this](GuestContext* c, const auto& a) {
                    const uint32_t y = Read32(a[0] + 120), width = Read32(a[0] + 92), n = Read32(a[0] + 104);
                    outputs_seen.push_back(Read32(Read32(a[0]) + 8));
                    source_seen = ReadWords(Read32(a[0] + 20), 9);
                    // Raises an error as the library does: the code goes to +20 of the error
                    // record, then its first method is called. That is the loader's own exit
                    // method, which jumps out, so the row below is not written.
                    if (y == fail_at_row) {
                        const uint32_t e = Read32(a[0]);
                        Write32(e + 20, 33);
                        CallGuest(c, Read32(e), a[0]);
                    }
                    // a[1] points to an array of row pointers. Adding one to the counter behind
                    // a[2] tells the caller that one row was delivered.
                    const uint32_t row = Read32(a[1]);
                    for (uint32_t x = 0; x < width; ++x)
                        for (uint32_t k = 0; k < n; ++k) Write8(row + n * x + k, Sample(x, y, k));
                    Write32(a[2], Read32(a[2]) + 1);
                    return 0u;
                })));
        // Output size and component count are copied from the frame header's fields, so there is
        // no scaling or colour conversion.
        Fake(kMasterInit, Cdecl(1, [this](GuestContext*, const auto& a) {
                 Write32(a[0] + 92, Read32(a[0] + 24));
                 Write32(a[0] + 96, Read32(a[0] + 28));
                 Write32(a[0] + 104, Read32(a[0] + 32));
                 Write32(a[0] + 380, master);
                 Write32(a[0] + 384, main);
                 return 0u;
             }));
        image = AllocData(48);
        // The first word starts as 0xFFFFFFFF so that the 0 expected for a grey file can only have
        // been written by the loader.
        WriteWords(image, {0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    // Calls a guest routine cdecl (one argument) from inside a fake.
    static uint32_t CallGuest(GuestContext* c, uint32_t address, uint32_t arg) {
        // Builds a cdecl frame: return address at esp, argument above it. The callee pops the
        // address and the last 4 bytes are dropped here, so esp ends where it began.
        c->esp -= 8;
        Write32(c->esp + 4, arg);
        Write32(c->esp, kFakeReturn);
        CallGuestIndirect(c, address);
        c->esp += 4;
        return c->eax;
    }
    // Start, frame header, scan header, two data bytes and end marker. Width and height each get
    // one byte, so they must stay below 256. Three components give segment lengths 17 and 12. No
    // quantisation or Huffman tables are needed because the decoding stages are faked.
    static Bytes File(uint32_t components, uint32_t width, uint32_t height) {
        Bytes f{0xFF, 0xD8, 0xFF, 0xC0, 0, static_cast<uint8_t>(8 + 3 * components), 8, 0,
                static_cast<uint8_t>(height), 0, static_cast<uint8_t>(width), static_cast<uint8_t>(components)};
        for (uint32_t k = 0; k < components; ++k) f.insert(f.end(), {static_cast<uint8_t>(k + 1), 0x11, 0});
        f.insert(f.end(), {0xFF, 0xDA, 0, static_cast<uint8_t>(6 + 2 * components), static_cast<uint8_t>(components)});
        for (uint32_t k = 0; k < components; ++k) f.insert(f.end(), {static_cast<uint8_t>(k + 1), 0});
        f.insert(f.end(), {0, 63, 0, 0x12, 0x34, 0xFF, 0xD9});
        return f;
    }
    uint32_t Decode(const Bytes& file) {
        data = AllocData(static_cast<uint32_t>(file.size()));
        WriteBytes(data, file.data(), file.size());
        return CallThiscall(kDecode, image, {data, static_cast<uint32_t>(file.size())});
    }

    uint32_t controller = 0, master = 0, main = 0, image = 0, data = 0;
    // The default matches no row that File can describe, so rows fail only when a test sets this.
    uint32_t fail_at_row = 0xFFFFFFFF;
    int destroyed = 0;
    std::vector<uint32_t> outputs_seen, source_seen;  // the error record's output slot; the source record
    bool out_of_memory = false;
};

TEST_F(JpegLoaderTest, ColourFilesBecomeThirtyTwoBitPixelsRedFirst) {
    EXPECT_EQ(Decode(File(3, 5, 3)), 0u);
    const auto words = ReadWords(image, 12);
    EXPECT_EQ(words[0], 7u);
    EXPECT_EQ(words[2], 20u);
    EXPECT_EQ((std::vector<uint32_t>(words.begin() + 3, words.begin() + 9)), (std::vector<uint32_t>{0, 0, 5, 3, 0, 1}));
    // Red sits in bits 16 to 23 and the top byte is 0. Pixel (1, 0) has samples 20, 121 and 222
    // and becomes 0x001479DE.
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(Read32(words[1] + 20 * y + 4 * x),
                      uint32_t(Sample(x, y, 0)) << 16 | uint32_t(Sample(x, y, 1)) << 8 | Sample(x, y, 2))
                << x << "," << y;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(allocations.back(), (std::pair<uint32_t, uint32_t>{1, 15})) << "one row from the image pool";
}

TEST_F(JpegLoaderTest, GreyFilesKeepOneBytePerPixel) {
    EXPECT_EQ(Decode(File(1, 7, 2)), 0u);
    const auto words = ReadWords(image, 3);
    EXPECT_EQ(words[0], 0u);
    // The stride equals the width, 7, with no padding to a multiple of four.
    EXPECT_EQ(words[2], 7u);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(Read8(words[1] + 7 * y + x), Sample(x, y, 0));
}

TEST_F(JpegLoaderTest, ErrorsLongJumpBackAndFreeTheLibrary) {
    // Not a JPEG file: the marker reader's first error.
    EXPECT_EQ(Decode({'B', 'M', 0xFF, 0xD8, 0, 0}), 0x80004005u);
    EXPECT_EQ(destroyed, 1);
    // An error raised while rows are produced, after the header: the pixels stay owned.
    fail_at_row = 1;
    // Row 0 is delivered before row 1 fails, so the pixel buffer exists by then.
    EXPECT_EQ(Decode(File(3, 4, 3)), 0x80004005u);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(ReadWords(image + 32, 1)[0], 1u);
    EXPECT_NE(ReadWords(image + 4, 1)[0], 0u);
    // Four components, and no memory for the pixels.
    fail_at_row = 0xFFFFFFFF;
    EXPECT_EQ(Decode(File(4, 2, 2)), 0x80004005u);
    out_of_memory = true;
    // A failed pixel allocation has its own result, E_OUTOFMEMORY, while library errors give
    // E_FAIL.
    EXPECT_EQ(Decode(File(1, 2, 2)), 0x8007000Eu);
    // The count runs on through the test: the last two failures each destroyed their record as
    // well.
    EXPECT_EQ(destroyed, 4);
}

// The library still raises errors while it finishes after the last row (its master's
// finishing pass here): they fail the load too.
TEST_F(JpegLoaderTest, AnErrorWhileFinishingFailsTheLoad) {
    int finishes = 0;
    Write32(master + 4, FakeAt(Cdecl(1, [&finishes](GuestContext* c, const auto& a) {
                ++finishes;
                const uint32_t e = Read32(a[0]);
                Write32(e + 20, 41);
                return CallGuest(c, Read32(e), a[0]);
            })));
    EXPECT_EQ(Decode(File(3, 3, 2)), 0x80004005u);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ReadWords(image + 32, 1)[0], 1u) << "the pixels stay owned";
}

TEST_F(JpegLoaderTest, HeaderMessagesAreSilentAndTheSourceCarriesTheLoadersRoutines) {
    const Bytes file = File(1, 3, 2);
    EXPECT_EQ(Decode(file), 0u);
    ASSERT_GE(outputs_seen.size(), 2u);
    EXPECT_EQ(outputs_seen.front(), kEmpty) << "while the header is read";
    EXPECT_EQ(outputs_seen.back(), 0x1cb37fu) << "once rows are produced";
    ASSERT_EQ(source_seen.size(), 9u);
    // The first two words, next byte and bytes left, change as the file is read, so the comparison
    // starts at the third.
    EXPECT_EQ((std::vector<uint32_t>(source_seen.begin() + 2, source_seen.end())),
              (std::vector<uint32_t>{kEmpty, kFill, kSkip, kResync, kEmpty, data, uint32_t(file.size())}));
    EXPECT_NE(std::find(allocations.begin(), allocations.end(), std::pair<uint32_t, uint32_t>{0, 36}), allocations.end())
        << "the source, from the permanent pool";
}

TEST_F(JpegLoaderTest, NoRoomForTheRowBufferIsOutOfMemoryWithThePixelsKept) {
    Write32(memory + 8, FakeAt(Cdecl(4, [](GuestContext*, const auto&) { return 0u; })));
    EXPECT_EQ(Decode(File(3, 2, 2)), 0x8007000Eu);
    EXPECT_EQ(destroyed, 1);
    // The pixel address is not known beforehand, so it is read back to fill its place, and the
    // next line checks that it is not null. The stride is 2 pixels of 4 bytes.
    EXPECT_EQ(ReadWords(image, 3), (std::vector<uint32_t>{7, ReadWords(image + 4, 1)[0], 8}));
    EXPECT_NE(ReadWords(image + 4, 1)[0], 0u);
    EXPECT_EQ(ReadWords(image + 32, 1)[0], 1u);
}

TEST_F(JpegLoaderTest, SourceHandsTheWholeFileAgainAndSkipsStopAtItsEnd) {
    const uint32_t record = AllocData(424), src = AllocData(36), file = AllocData(64);
    Write32(record + 20, src);
    WriteWords(src + 28, {file, 40});
    // Starts at byte 30 with nothing left; fill must go back to the start and offer all 40 bytes.
    WriteWords(src, {file + 30, 0});
    EXPECT_EQ(CallCdecl(kFill, {record}) & 0xFF, 1u);
    EXPECT_EQ(ReadWords(src, 2), (std::vector<uint32_t>{file, 40}));
    CallCdecl(kSkip, {record, 15});
    EXPECT_EQ(ReadWords(src, 2), (std::vector<uint32_t>{file + 15, 25}));
    // Only 25 bytes are left, so a skip of 1000 stops at file + 40 with a count of 0.
    CallCdecl(kSkip, {record, 1000});
    EXPECT_EQ(ReadWords(src, 2), (std::vector<uint32_t>{file + 40, 0}));
    CallCdecl(kSkip, {record, 0xFFFFFFFF});  // a negative count moves back
    EXPECT_EQ(ReadWords(src, 2), (std::vector<uint32_t>{file + 39, 1}));
}

}  // namespace TW_TEST_FILE_ID
