/*
 * Runs the guest routines that create and release a device's frame buffers and choose a display
 * mode, then checks device memory, the log of faked calls and the push buffer. FrameBufferTest
 * lays out the tables those routines read and puts fakes behind their allocation, header, tile and
 * reference calls. A buffer test fills the creation record, calls Create and compares what was
 * logged. DisplayModeChoiceTest adds a mode table and calls the mode routine on the display block
 * inside the device. Device, record and tables are shared guest memory, so a test's own values
 * must be written before the call that reads them.
 */
#include "display_fixture.h"

namespace {

// Rounds up to a multiple of 0x4000: 0 stays 0, 1 gives 0x4000, 0x4000 stays. A value above
// 0xFFFFC000 wraps to 0. A 2560 x 480 buffer is 1228800 bytes, exactly 75 such units, so rounding
// adds nothing to it.
uint32_t RoundUp(uint32_t v) { return (v + 0x3FFF) & ~0x3FFFu; }

constexpr uint32_t kCreate = 0x1B60E0, kRelease = 0x1B5FC0, kSetDisplayMode = 0x1B77F8, kFormatCode = 0x1B6D60,
                   kPitch = 0x1B6E70, kBitsPerPixel = 0x1B6E40, kCapabilities = 0x1B7760, kFindGroup = 0x1B777F;
// Slot numbers, derived as the byte distance from 0x2293C0 divided by the four bytes of an entry:
// kFree is 0xA4 / 4 = 41, kSavedData 109 and kAvOption 110.
constexpr uint32_t kAlloc = 38, kFree = (0x229464 - 0x2293C0) / 4, kSavedData = (0x229574 - 0x2293C0) / 4,
                   kAvOption = (0x229578 - 0x2293C0) / 4;
constexpr uint32_t kPitchTable = 0x1BC2C0, kModeTable = 0x1BCA30, kCaps = 0x1BD418;
// Format codes: 0x06 swizzled 32-bit whose linear code is 0x12; 0x2A a 32-bit depth
// format whose linear code is 0x2E; 0x2C a 16-bit one, linear 0x30.
constexpr uint32_t kColour = 0x06, kLinearColour = 0x12, kDepth32 = 0x2A, kDepth16 = 0x2C;

class FrameBufferTest : public DisplayFixture {
protected:
    // Answers are taken from the front, one for each allocation. Once the list is empty,
    // allocations succeed again with next_block.
    std::vector<uint32_t> alloc_answers;  // 0 = out of memory; otherwise a fresh block
    uint32_t next_block = 0x80A00000;
    uint32_t record = 0;
    void SetUp() override {
        DisplayFixture::SetUp();
        // Odd entries lie 64 bytes above the round pitch, so a neighbouring entry's value shows.
        const uint32_t pitches[26] = {512,  1024, 1280, 1536, 1920, 2048, 2560, 3072, 3840, 4096, 5120, 6144, 7680,
                                      8192, 10240, 11520, 12288, 14336, 15360, 16384, 20480, 24576, 30720, 32768, 40960, 49152};
        // An even entry holds the round value itself, so entry 6 is 2560, while entry 7 is 3072 +
        // 64 = 3136. A lookup that lands one entry off therefore cannot give the expected number.
        for (uint32_t i = 0; i < 26; ++i) WriteWords(kPitchTable + 4 * i, {pitches[i] + 64 * (i % 2)});
        // Ten case addresses take 40 bytes and end at 0x1B6DEC, which is where the case byte of
        // format code 2 lies. Case 9, the default given to codes 2 to 45 below, returns the code
        // unchanged.
        WriteWords(0x1B6DC4, {0x1B6D7A, 0x1B6D82, 0x1B6D8A, 0x1B6D92, 0x1B6D9A, 0x1B6DA2, 0x1B6DAA, 0x1B6DB2,
                              0x1B6DBA, 0x1B6DBF});
        for (uint32_t f = 2; f <= 45; ++f) WriteGuestU8(0x1B6DEA + f, 9);
        WriteGuestU8(0x1B6DEA + kColour, 0);
        WriteGuestU8(0x1B6DEA + kDepth32, 6);
        WriteGuestU8(0x1B6DEA + kDepth16, 5);
        WriteGuestU8(kFormatBytes + kLinearColour, 0xE0);
        WriteGuestU8(kFormatBytes + 0x1E, 0xE0);
        WriteGuestU8(kFormatBytes + 0x2E, 0xA0);
        WriteGuestU8(kFormatBytes + 0x30, 0x90);
        WriteGuestU8(kFormatBytes + 0x1C, 0x50);  // 16 bits a pixel
        WriteGuestU8(kFormatBytes + 0x11, 0x40);
        // First word of the display block. Release passes it on as the first argument of the
        // kAvOption call, where ReleaseUnbindsReleasesAndFrees expects it.
        WriteWords(kDevice + 0x23E8, {0xFD000000});
        // The arguments are logged before the answer is chosen, so a refused allocation shows in
        // the log as well.
        Slot(kAlloc, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"alloc", a});
                 uint32_t answer = next_block;
                 if (!alloc_answers.empty()) {
                     answer = alloc_answers.front();
                     alloc_answers.erase(alloc_answers.begin());
                 }
                 // The address moves on only when it was handed out. Steps of 0x01000000 keep
                 // blocks recognisable: the first is 0x80A00000, the second 0x81A00000, the third
                 // 0x82A00000.
                 if (answer == next_block) next_block += 0x01000000;
                 return answer;
             }));
        Recorder(kFree, 1);
        Recorder(kSavedData, 0);
        Recorder(kAvOption, 4);
        // Fills in the six words of a surface header from the arguments: header address, format
        // word, size word and data address. Six words are 24 bytes, the stride that Header uses.
        Fake(0x1B0F60, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 log.push_back({"header", a});
                 WriteWords(a[0], {0x50001, a[3], 0, a[1], a[2], 0});
                 return 0u;
             }));
        // A descriptor address of 0 logs the tile index alone, so {1} in an expected log means
        // tile 1 was given no descriptor. Otherwise the six words are copied during the call,
        // because the log must compare contents and not an address.
        Fake(0x1B04D0, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 std::vector<uint32_t> v{a[0]};
                 if (a[1] != 0) {
                     const auto words = ReadWords(a[1], 6);  // tag base and z offset too
                     v.insert(v.end(), words.begin(), words.end());
                 }
                 log.push_back({"tile", v});
                 return 0u;
             }));
        // 0x1440 is 5184, which is no entry of the pitch table. Finding it in a tile descriptor
        // shows that the tile's pitch came from this call and not from a table lookup.
        Logger(0x1AF290, "pitch", 1, 0x1440);
        Logger(0x1B0B40, "add_ref", 1);
        Logger(0x1B0B80, "release", 1);
        Logger(0x1B0C90, "release_use", 1);
        record = AllocData(0x44);
        Record(640, 480, kColour, 0, 0, 0, 0);
    }
    // Rewrites all 17 words (0x44 bytes), so a test that changes a single word must do it
    // afterwards. The depth switch lies at 0x20, the depth format at 0x24 and four caller-supplied
    // surfaces from 0x34. In the low byte of multisample the high digit scales the width and the
    // low digit the height: 0x21 doubles the width, 0x12 the height.
    void Record(uint32_t w, uint32_t h, uint32_t format, uint32_t back, uint32_t multisample, uint32_t swap,
                uint32_t depth) {
        WriteWords(record, {w, h, format, back, multisample, swap, 0, 0, depth, kDepth32, 0, 60, 2, 0, 0, 0, 0});
    }
    // The device goes in ecx and the record is the one stack argument. Restart comes first so that
    // the log covers a single creation; the tests that create in a loop count entries on that
    // basis. next_block is not reset, so later creations in a test get other addresses.
    uint32_t Create() {
        Restart();
        ctx.ecx = kDevice;
        return CallStdcall(kCreate, {record});
    }
    std::vector<DisplayCall> Only(const std::string& what) {
        std::vector<DisplayCall> v;
        for (const auto& c : log)
            if (c.what == what) v.push_back(c);
        return v;
    }
    // Headers are embedded in the device, 24 bytes apart. Header(3) is at 0x2254, the depth
    // buffer's, and the four end at 0x226C.
    uint32_t Header(uint32_t i) { return kDevice + 0x220C + 24 * i; }
};

TEST_F(FrameBufferTest, FlipModeBuffersShareOneBlock) {
    EXPECT_EQ(Create(), 0u);
    // Bit 14 of this word marks copy mode; clear means the buffers are flipped.
    EXPECT_EQ(Dev(8) & 0x4000, 0u);
    EXPECT_EQ(Dev(0x21F8), 2u);
    // A multisample value of 0 is stored as 0x11, one by one, which is why both scale factors
    // below are 1.0.
    EXPECT_EQ(Dev(0x21DC), 0x11u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5DC), Bits(1.0f));
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5E0), Bits(1.0f));
    EXPECT_EQ(State(135), 0u);
    EXPECT_EQ(State(116), 2u);
    EXPECT_EQ(Dev(0x21E4), 2u);
    // 2560 bytes a row: the table's entry 6 (2560) is the first not below it.
    const uint32_t size = 2560 * 480, block = RoundUp(2 * size);
    EXPECT_EQ(Only("alloc"), (std::vector<DisplayCall>{{"alloc", {block, 0, 0x3FFB000, 0x4000, 0x404}}}));
    // Pitch in units of 64 bytes, height and width are each stored less one: 39, 479 and 639 pack
    // into 0x271DF27F.
    const uint32_t size_word = (2560 / 64 - 1) << 24 | 479 << 12 | 639;
    const uint32_t format_word = 0x10000 | (kLinearColour << 8) | 0x29;
    EXPECT_EQ(Only("header"), (std::vector<DisplayCall>{{"header", {Header(0), format_word, size_word, 0x80A00000}},
                                                        {"header", {Header(1), format_word, size_word, 0x80A00000 + size}}}));
    // One tile spans the whole block and so covers both buffers; its flags, tag base and z offset
    // stay 0 for colour.
    EXPECT_EQ(Only("tile"), (std::vector<DisplayCall>{{"tile", {0, 0, 0x80A00000, block, 0x1440, 0, 0}}}));
    EXPECT_EQ(Only("add_ref"), (std::vector<DisplayCall>{{"add_ref", {Header(0)}}, {"add_ref", {Header(1)}}}));
    EXPECT_EQ(ReadWords(kDevice + 0x21FC, 4), (std::vector<uint32_t>{Header(0), Header(1), 0, 0}));
    // The last value is the number of buffers in the flip cycle: 2 here although the record asks
    // for 0 back buffers, and 3 when it asks for 2.
    EXPECT_EQ(Written(), (MethodList{{0x120, 0}, {0x124, 1}, {0x128, 2}}));
}

TEST_F(FrameBufferTest, CopyModeForMultisamplingAndSwapModeThree) {
    // Low byte 0x21 doubles the width and bit 12 selects copy mode. The enlarged buffer in slot 0,
    // the display buffer and the depth buffer then each get an allocation, in that order.
    Record(640, 480, kColour, 0, 0x1021, 0, 1);
    EXPECT_EQ(Create(), 0u);
    EXPECT_EQ(Dev(8) & 0x4000, 0x4000u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5DC), Bits(2.0f));
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5E0), Bits(1.0f));
    EXPECT_EQ(State(135), 1u);
    EXPECT_EQ(State(116), 2u);
    const auto allocs = Only("alloc");
    ASSERT_EQ(allocs.size(), 3u);
    EXPECT_EQ(allocs[0].args[0], RoundUp(5120 * 480));  // slot 0 alone, 1280 wide
    EXPECT_EQ(allocs[1].args[0], 2560u * 480);           // one display buffer, exactly
    const auto headers = Only("header");
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[1].args[0], Header(1));
    EXPECT_EQ(headers[1].args[2], (2560u / 64 - 1) << 24 | 479 << 12 | 639);
    EXPECT_EQ(headers[1].args[3], 0x81A00000u);
    EXPECT_EQ(headers[2].args[0], kDevice + 0x2254u);
    // A 32-bit depth format: compressed-tag flags 0x84000001.
    EXPECT_EQ(Only("tile").back(), (DisplayCall{"tile", {1, 0x84000001, 0x82A00000, RoundUp(5120 * 480), 0x1440, 0, 0}}));
    EXPECT_EQ(Written(), (MethodList{{0x120, 0}, {0x124, 1}, {0x128, 2}}));
    // Bit 13 alone: copy mode, mode 0; bit 12 with low byte 0x22: mode 2; filters 4 and 5.
    const std::tuple<uint32_t, uint32_t, uint32_t, uint32_t> rows[] = {
        {0x2012, 0x4000, 0, 2}, {0x1122, 0x4000, 2, 4}, {0x211, 0, 0, 5}, {0x311, 0, 0, 4}};
    for (const auto& [m, copy, mode, filter] : rows) {
        Record(640, 480, kColour, 0, m, 0, 0);
        Create();
        EXPECT_EQ(Dev(8) & 0x4000, copy);
        EXPECT_EQ(State(135), mode);
        // The filter follows bits 8 to 11: 0 gives 2, 1 gives 4, 2 gives 5 and 3 gives 4.
        EXPECT_EQ(State(116), filter);
    }
    // Swap mode 3 forces copy mode even without scaling. Two back buffers then mean slot 0 in a
    // block of its own and two display buffers sharing the second block, whose size is not
    // rounded.
    Record(640, 480, kColour, 2, 0, 3, 0);
    Create();
    EXPECT_EQ(Dev(8) & 0x4000, 0x4000u);
    EXPECT_EQ(Dev(0x21E0), 3u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5DC), Bits(1.0f));
    EXPECT_EQ(Only("alloc")[0].args[0], RoundUp(2560 * 480));
    EXPECT_EQ(Only("alloc")[1].args[0], 2 * 2560u * 480);
    EXPECT_EQ(ReadWords(kDevice + 0x21FC, 3), (std::vector<uint32_t>{Header(0), Header(1), Header(2)}));
}

TEST_F(FrameBufferTest, WideBuffersGetNoTilesAndSixteenBitDepthTiles) {
    // 1920 pixels make 7680 bytes a row, and neither colour nor depth gets a tile, while the 1280
    // pixels of the copy mode test still do.
    Record(960, 540, kColour, 0, 0x21, 0, 1);  // scaled width 1920
    Create();
    EXPECT_TRUE(Only("tile").empty());
    Record(640, 480, kColour, 0, 0x1B0000, 0, 1);  // bits 16-19 = 11: the record's format stays
    // Must follow Record, which puts kDepth32 back. With 16 bits the tile flags lose bit 26:
    // 0x80000001 instead of 0x84000001.
    WriteWords(record + 0x24, {kDepth16});
    Create();
    EXPECT_EQ(Only("tile").back().args[1], 0x80000001u);
    EXPECT_EQ(Only("header")[0].args[1] & 0xFF00, kLinearColour << 8);
    Record(640, 480, kColour, 0, 0x30000, 0, 0);  // bits 16-19 = 3: 0x1E
    Create();
    EXPECT_EQ(Only("header")[0].args[1] & 0xFF00, 0x1Eu << 8);
}

// Bits 16-19 choose the allocated colour buffers' format; the display buffers of copy
// mode keep the record's.
TEST_F(FrameBufferTest, MultisampleFormatBitsChooseTheColourBuffersFormat) {
    const std::pair<uint32_t, uint32_t> rows[] = {{1, 0x1C}, {2, 0x11}, {3, 0x1E}, {4, 0x12}, {5, kLinearColour}};
    for (const auto& [bits, format] : rows) {
        SCOPED_TRACE(bits);
        // Bit 13 turns on copy mode, so one creation yields both a header with the chosen format
        // and a display header with the record's.
        Record(640, 480, kColour, 0, (bits << 16) | 0x2011, 0, 0);
        EXPECT_EQ(Create(), 0u);
        const auto headers = Only("header");
        ASSERT_EQ(headers.size(), 2u);
        EXPECT_EQ((headers[0].args[1] >> 8) & 0xFF, format);
        EXPECT_EQ((headers[1].args[1] >> 8) & 0xFF, kLinearColour);
    }
}

// A y factor of 2 doubles the rows of slot 0 and of the depth buffer; the depth tile takes
// the depth surface's pitch. The flip counters go through the push-buffer service when
// the write pointer has reached its limit.
TEST_F(FrameBufferTest, ScaledHeightDepthTileAndFlipCountersAtTheLimit) {
    Record(640, 480, kColour, 0, 0x12, 0, 1);
    const uint32_t other = AllocData(64);
    Fake(0x1B5230, Stdcall(0, [this, other](GuestContext*, const std::vector<uint32_t>&) {
             log.push_back({"make_space", {}});
             WriteWords(kDevice, {other});  // room at another place: the pointer moves there
             return other;
         }));
    // With write pointer and limit equal there is no room left, so Create has to call the faked
    // service and continue at the address it returns. The counters are therefore decoded from
    // other, not from buffer.
    WriteWords(kDevice + 4, {buffer});  // the limit: Create puts the write pointer there
    EXPECT_EQ(Create(), 0u);
    const uint32_t size = 2560 * 960;
    const auto allocs = Only("alloc");
    ASSERT_EQ(allocs.size(), 2u);
    EXPECT_EQ(allocs[0].args[0], RoundUp(2 * size));
    EXPECT_EQ(allocs[1].args[0], RoundUp(size));
    EXPECT_EQ(Only("header")[2].args[2], (2560u / 64 - 1) << 24 | 959 << 12 | 639);
    // The pitch is asked for once per tile, first for the colour surface and then for the depth
    // surface.
    EXPECT_EQ(Only("pitch"), (std::vector<DisplayCall>{{"pitch", {Header(0)}}, {"pitch", {kDevice + 0x2254}}}));
    EXPECT_EQ(Only("make_space").size(), 1u);
    EXPECT_EQ(DecodePushBuffer(other, Dev(0)), (MethodList{{0x120, 0}, {0x124, 1}, {0x128, 2}}));
}

TEST_F(FrameBufferTest, CallerSuppliedBuffersAreReferencedNotAllocated) {
    Record(640, 480, kColour, 2, 0, 0, 1);
    // The first three words are the colour buffers and the fourth is the depth buffer. They land
    // in the device's slots in the same order, and each gains one reference.
    WriteWords(record + 0x34, {0x111000, 0x222000, 0x333000, 0x444000});
    EXPECT_EQ(Create(), 0u);
    EXPECT_TRUE(Only("alloc").empty());
    EXPECT_EQ(ReadWords(kDevice + 0x21FC, 4), (std::vector<uint32_t>{0x111000, 0x222000, 0x333000, 0x444000}));
    EXPECT_EQ(Only("add_ref").size(), 4u);
    EXPECT_EQ(Written(), (MethodList{{0x120, 0}, {0x124, 1}, {0x128, 3}}));
}

TEST_F(FrameBufferTest, OutOfMemoryAtEachStepThenReleaseLeavesNoHeaderForTheHeap) {
    // failing is the number of allocations that succeed before one is refused. This record needs
    // three, so the loop covers a refusal at every one of them.
    for (uint32_t failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        Record(640, 480, kColour, 0, 0x1021, 0, 1);
        alloc_answers.assign(failing, next_block);
        alloc_answers.push_back(0);
        EXPECT_EQ(Create(), 0x8007000Eu);
        EXPECT_EQ(Written(), MethodList{});
        EXPECT_TRUE(Only("add_ref").empty());
        log.clear();
        ctx.ecx = kDevice;
        CallStdcall(kRelease);
        EXPECT_TRUE(Only("release").empty());  // no header inside the device reaches the heap
        // Release must give back exactly the blocks obtained before the refusal: none, one, then
        // two.
        EXPECT_EQ(calls[kFree].size(), failing);
        calls[kFree].clear();
        // These three words lie directly behind the embedded headers and must be 0 after Release,
        // or a later Release could free a block again.
        EXPECT_EQ(ReadWords(kDevice + 0x226C, 3), (std::vector<uint32_t>{0, 0, 0}));
    }
}

TEST_F(FrameBufferTest, ReleaseUnbindsReleasesAndFrees) {
    Record(640, 480, kColour, 0, 0, 0, 1);
    Create();
    const uint32_t texture = Surface(0, 0, 0), parent = AllocData(24);
    WriteWords(texture + 0x14, {parent});
    // The two bound surfaces: a texture's surface, which has a parent, and one of the device's own
    // headers.
    WriteWords(kDevice + 0x21F0, {texture, Header(0)});
    WriteWords(kDevice + 0x30, {0x77});
    log.clear();
    ctx.ecx = kDevice;
    CallStdcall(kRelease);
    answers[kSavedData] = {0x80001000};  // a saved encoder block: the encoder is left alone
    CallStdcall(kRelease);               // a second time finds nothing
    // Unbinding stamps the texture's parent with the device's counter at 0x30, set to 0x77 above.
    EXPECT_EQ(ReadGuestU32(parent + 8), 0x77u);
    // Order matters here: bound surfaces lose their use first, then the buffers are released, then
    // tile 1 and tile 0 are cleared. The second Release adds nothing.
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"release_use", {texture}},
                                             {"release_use", {Header(0)}},
                                             {"release", {Header(0)}},
                                             {"release", {Header(1)}},
                                             {"release", {kDevice + 0x2254}},
                                             {"tile", {1}},
                                             {"tile", {0}}}));
    // The depth block, allocated last, is freed first.
    EXPECT_EQ(calls[kFree], (std::vector<std::vector<uint32_t>>{{0x81A00000}, {0x80A00000}}));
    EXPECT_EQ(calls[kSavedData].size(), 2u);
    // One call for two releases: it comes from the first, since the second found saved data.
    EXPECT_EQ(calls[kAvOption], (std::vector<std::vector<uint32_t>>{{0xFD000000, 9, 1, 0}}));
    EXPECT_EQ(ReadWords(kDevice + 0x21F0, 2), (std::vector<uint32_t>(2, 0)));
    EXPECT_EQ(ReadWords(kDevice + 0x21FC, 4), (std::vector<uint32_t>(4, 0)));
}

TEST_F(FrameBufferTest, SmallRoutines) {
    // 640 pixels of four bytes are exactly entry 6. One pixel more needs 2564 bytes and moves to
    // entry 7. 80000 bytes exceed the last entry, 49216, and come back unrounded.
    EXPECT_EQ(CallStdcall(kPitch, {640, kLinearColour}), 2560u);
    EXPECT_EQ(CallStdcall(kPitch, {641, kLinearColour}), 3072u + 64);  // entry 7 is 3136
    EXPECT_EQ(CallStdcall(kPitch, {20000, kLinearColour}), 80000u);
    EXPECT_EQ(CallStdcall(kPitch, {3, 0x30}), 512u);
    // Codes 2 to 45 go through the case table (code 0x0B to its case that keeps the code);
    // 46 does not, whatever its byte says (code 1's byte is the jump table's last one).
    for (uint32_t f : {2u, 45u, 46u}) WriteGuestU8(0x1B6DEA + f, 3);
    const std::pair<uint32_t, uint32_t> codes[] = {{kColour, 0x12}, {kDepth32, 0x2E}, {kDepth16, 0x30}, {0x0B, 0x0B},
                                                   {0x33, 0x33},   {1, 1},           {46, 46},         {2, 0x1C},
                                                   {45, 0x1C}};
    for (const auto& [f, linear] : codes) EXPECT_EQ(CallStdcall(kFormatCode, {f}), linear) << f;
    WriteGuestU8(0x1B6DEA + 0x10, 3);
    EXPECT_EQ(CallStdcall(kFormatCode, {0x10}), 0x1Cu);
    // Moves the target of case 3 one byte past the known address. The write is made outside the
    // death test and lasts until the end of this test, so conversions that use case 3 must stay
    // above it.
    WriteWords(0x1B6DC4 + 4 * 3, {0x1B6D93});
    EXPECT_DEATH(CallStdcall(kFormatCode, {0x10}), "went to unknown target 001B6D93");
    EXPECT_EQ(CallStdcall(kBitsPerPixel, {3}), 15u);
    // Code 0x1C reports 15 although its format byte was set up as 16 bits a pixel; code 3 does the
    // same.
    EXPECT_EQ(CallStdcall(kBitsPerPixel, {0x1C}), 15u);
    EXPECT_EQ(CallStdcall(kBitsPerPixel, {0x30}), 0x10u);
}

class DisplayModeChoiceTest : public FrameBufferTest {
protected:
    uint32_t block = kDevice + 0x23E8;
    void SetUp() override {
        FrameBufferTest::SetUp();
        // Filler for all 193 entries. Its flags match no capability value used here, and the
        // 0xDEAD modes would expose an entry picked by mistake.
        for (uint32_t i = 0; i < 193; ++i) Entry(i, 0x00FF00FF, 0, 0, 0xDEAD0000 + i);
        // Group 1 of standard 1: 640 x 480 at 60 and at 50 Hz, interlaced or not; then
        // standard 2 ends the examination.
        Entry(40, 0x00400101, 640, 480, 0x4101);
        Entry(41, 0x00600101, 640, 480, 0x4102);
        Entry(42, 0x00800101, 640, 480, 0x4103);
        Entry(43, 0x01400101, 640, 480, 0x4104);
        Entry(44, 0x00410101, 720, 480, 0x4105);
        Entry(45, 0x00400102, 640, 480, 0x4106);
        WriteWords(kCaps, {0x00400101});
        WriteWords(block + 0x818, {1});
    }
    // An entry is 12 bytes: flags, then width in the low and height in the high half, then the
    // mode. 640 x 480 is stored as 0x01E00280. In the flags the low byte is the standard and the
    // next byte the group.
    void Entry(uint32_t i, uint32_t flags, uint16_t w, uint16_t h, uint32_t mode) {
        WriteWords(kModeTable + 12 * i, {flags, static_cast<uint32_t>(w) | (static_cast<uint32_t>(h) << 16), mode});
    }
    // Returns the mode the routine stored in the block, not its return value; 0 means that no
    // entry matched.
    uint32_t Choose(uint32_t w, uint32_t h, uint32_t refresh, uint32_t flags, uint32_t interval = 1) {
        ctx.ecx = block;
        CallStdcall(kSetDisplayMode, {w, h, refresh, flags, kColour, interval, 0xA00});
        return ReadGuestU32(block + 8);
    }
};

TEST_F(DisplayModeChoiceTest, ModeByRefreshFlagsAndSize) {
    EXPECT_EQ(CallStdcall(kFindGroup), kModeTable + 12 * 40);
    EXPECT_EQ(Choose(640, 480, 60, 0), 0x4101u);
    EXPECT_EQ(ReadGuestU32(block + 0x1E8), 0x00400101u);
    // 50 Hz is bit 23 of an entry's flags and 60 Hz is bit 22, so entry 42 is chosen here.
    EXPECT_EQ(Choose(640, 480, 50, 0), 0x4103u);
    EXPECT_EQ(Choose(640, 480, 60, 0x20), 0x4102u);   // wants bit 21
    EXPECT_EQ(Choose(640, 480, 60, 0x40), 0x4101u);   // wants it clear
    EXPECT_EQ(Choose(640, 480, 60, 0xA0), 0x4104u);   // bit 7: bit 24, and 0x20 dropped
    EXPECT_EQ(Choose(720, 480, 75, 0x10), 0x4105u);   // another refresh: the capability's 60 Hz
    EXPECT_EQ(Choose(640, 480, 60, 0x10), 0u);        // sizes that match in one dimension only
    EXPECT_EQ(Choose(720, 576, 60, 0x10), 0u);
    // No match: mode 0 and the video flags of the entry after the group.
    EXPECT_EQ(Choose(800, 600, 60, 0), 0u);
    EXPECT_EQ(ReadGuestU32(block + 0x1E8), 0x00400102u);
    EXPECT_EQ(ReadGuestU32(block + 0xC), 0x12u);
    EXPECT_EQ(ReadGuestU32(block + 4), 0xA00u);
    EXPECT_EQ(ReadGuestU32(block + 0x1EC), 1u);
    EXPECT_EQ(ReadGuestU32(block + 0x814), 1u);
    // An interval of 0 is stored as 1, and 0x80000000 as 0; 1 and 2 are kept.
    const std::pair<uint32_t, uint32_t> intervals[] = {{0, 1}, {1, 1}, {2, 2}, {0x80000000, 0}};
    for (const auto& [interval, stored] : intervals) {
        Choose(640, 480, 60, 0, interval);
        EXPECT_EQ(ReadGuestU32(block + 0x1FC), stored);
    }
}

// Standard 4 skips the modes whose bits 17-19 the capabilities lack; a wish for bit 21
// passes over an entry without it even though the standard's own key has bit 2 set.
TEST_F(DisplayModeChoiceTest, StandardFourSkipsModesOutsideTheCapabilities) {
    WriteWords(kCaps, {0x00420104});  // standard 4, high-definition bit 17 only
    Entry(50, 0x00440104, 640, 480, 0x5101);  // bit 18: not offered
    Entry(51, 0x00400104, 640, 480, 0x5102);
    Entry(52, 0x00620104, 640, 480, 0x5103);  // bit 17 and bit 21
    Entry(53, 0x00400200, 640, 480, 0x5104);
    // The group search does not look at bits 17 to 19, so it still starts at entry 50. Only the
    // choice of a mode passes that entry over.
    EXPECT_EQ(CallStdcall(kFindGroup), kModeTable + 12 * 50);
    EXPECT_EQ(Choose(640, 480, 60, 0), 0x5102u);
    EXPECT_EQ(Choose(640, 480, 60, 0x20), 0x5103u);
    EXPECT_EQ(ReadGuestU32(block + 0x1E8), 0x00620104u);
    WriteWords(kCaps, {0x00440104});  // now bit 18 is offered
    EXPECT_EQ(Choose(640, 480, 60, 0), 0x5101u);
}

TEST_F(DisplayModeChoiceTest, CapabilitiesAreAskedOnceAndPickTheGroup) {
    WriteWords(kCaps, {0});
    // Stands in for the query by writing the capabilities through the fourth argument, which is
    // kCaps itself. The value is then no longer 0, so the second call is answered from memory.
    Recorder(kAvOption, 4, [this](const std::vector<uint32_t>& a) { WriteWords(a[3], {0x00400102}); });
    EXPECT_EQ(CallStdcall(kCapabilities), 0x00400102u);
    EXPECT_EQ(CallStdcall(kCapabilities), 0x00400102u);
    EXPECT_EQ(calls[kAvOption], (std::vector<std::vector<uint32_t>>{{0, 6, 0, kCaps}}));
    EXPECT_EQ(CallStdcall(kFindGroup), kModeTable + 12 * 45);
    Entry(41, 0x00000100, 0, 0, 0);  // low byte 0 serves every standard
    EXPECT_EQ(CallStdcall(kFindGroup), kModeTable + 12 * 41);
    WriteWords(kCaps, {0x00400301});
    // Group 3 is not in the table; the search then ends on the last entry, 192.
    EXPECT_EQ(CallStdcall(kFindGroup), kModeTable + 12 * 192);
    // Standard 0: nothing examined, the group entry's flags are kept.
    WriteWords(kCaps, {0x00400100});
    EXPECT_EQ(Choose(640, 480, 60, 0), 0u);
    EXPECT_EQ(ReadGuestU32(block + 0x1E8), 0x00000100u);
}

}  // namespace
