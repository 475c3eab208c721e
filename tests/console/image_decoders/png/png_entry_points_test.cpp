// The decoder's entry points: signature, creation and its long jump back on errors, the
// chunk loop before the image data, getters, requests, whole-image reading and
// destruction.
#include "png_fixture.h"

namespace TW_TEST_FILE_ID {

// Runs the entry points on records in guest memory, with the layer below them faked by the
// fixture. SetUp plants the signature and chunk names and puts a logging fake in place of each
// chunk handler, and the tests then feed bytes through input or call a getter directly. Errors end
// in one of two ways: a record made by Create has its jump buffer armed and comes back with 0,
// while a hand-made one needs ThrowingErrorCallback.
class PngEntryPointsTest : public PngFixture {
protected:
    static constexpr uint32_t kSignature = 0x1dc8c4, kCompare = 0x1cd8df;
    // Chunk names as the image holds them: distinctive, so that names compiled in fail.
    static constexpr const char* kNames[] = {"HdR1", "PlT2", "EnD3", "DaT4", "gAM5", "sRG6", "tRN7"};
    // Parallel to kNames: entry i is the guest address of name i, and the addresses are not in
    // ascending order. 0x1dc604 is also the fixture's kIdat, where the base SetUp writes another
    // name, so these names have to be written after it.
    static constexpr uint32_t kNameAt[] = {0x1dc5fc, 0x1dc614, 0x1dc60c, 0x1dc604, 0x1dc61c, 0x1dc624, 0x1dc62c};
    static constexpr uint32_t kHandlers[] = {0x1d0ccb, 0x1d0ec1, 0x1d0feb, 0x1d1035, 0x1d1140, 0x1d122f};
    const std::vector<uint8_t> signature = {0x8A, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B};
    std::vector<std::string> handled;  // handler name and chunk length
    // These hold the guest addresses of the messages, not their text, so the tests compare against
    // the addresses the routines pass.
    std::vector<uint32_t> errors, warnings;
    uint32_t error_callback = 0, warning_callback = 0;

    // Tests also call this in the middle of a loop for a clean start. The base knows nothing of
    // this class's three lists, so they are cleared here, or a later round would see the entries
    // of an earlier one.
    void SetUp() override {
        PngFixture::SetUp();
        handled.clear(), errors.clear(), warnings.clear();
        Put(kSignature, signature);
        for (int i = 0; i < 7; ++i) WriteText(kNameAt[i], kNames[i]);
        const char* handler_names[] = {"header", "palette", "end", "gamma", "srgb", "trns", "other"};
        for (int i = 0; i < 7; ++i) {
            const uint32_t address = i < 6 ? kHandlers[i] : 0x1d13e6;
            Fake(address, Cdecl(3, [this, i, name = std::string(handler_names[i])](GuestContext*, const auto& a) {
                     handled.push_back(name + " " + std::to_string(a[2]));
                     // The loop has read just the length and the name when it calls a handler, so
                     // the fake must step over the body and the four CRC bytes. For a 13-byte
                     // header that is 17 bytes; without the step the loop would take the body for
                     // the next chunk.
                     input_at += a[2] + 4;
                     if (i == 0) WriteGuestU32(a[0] + 88, ReadGuestU32(a[0] + 88) | 1);
                     if (i == 1) WriteGuestU32(a[0] + 88, ReadGuestU32(a[0] + 88) | 2);
                     return 0u;
                 }));
        }
        // This callback returns, so the routine under test has to go on to its own long jump. That
        // suits records from Create, whose jump buffer is armed.
        error_callback = FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) { return errors.push_back(a[1]), 0u; }));
        warning_callback = FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) { return warnings.push_back(a[1]), 0u; }));
    }
    uint32_t Create(const char* version = "1.0.5") {
        const uint32_t text = AllocData(16);
        WriteText(text, version);
        return CallCdecl(kCreate, {text, 0xC0C0, error_callback, warning_callback});
    }
};

TEST_F(PngEntryPointsTest, SignatureCompare) {
    const uint32_t bytes = AllocData(16);
    Put(bytes, signature);
    // The bytes match the signature, so every row wants 0. The edge rows are an empty range, a
    // start past the last byte, and the two ranges {0, 20} and {6, 5} that reach beyond byte 7.
    const struct {
        uint32_t start, count, result;
    } same[] = {{0, 8, 0}, {0, 4, 0}, {0, 0, 0}, {8, 3, 0}, {0, 20, 0}, {6, 5, 0}};
    for (const auto& r : same) EXPECT_EQ(CallCdecl(kCompare, {bytes, r.start, r.count}), r.result);
    WriteGuestU8(bytes + 5, 0x09);  // lower than the signature's 0x0A
    EXPECT_EQ(CallCdecl(kCompare, {bytes, 0, 8}), 0xFFFFFFFFu);
    EXPECT_EQ(CallCdecl(kCompare, {bytes, 0, 5}), 0u);
    // Byte 7 goes above the signature's 0x0B and byte 5 is put back, so the only difference left
    // is the last byte and the result turns from lower to higher.
    WriteGuestU8(bytes + 7, 0x0C);
    WriteGuestU8(bytes + 5, 0x0A);
    EXPECT_EQ(CallCdecl(kCompare, {bytes, 6, 5}), 1u);  // counted from the start: bytes 6 and 7
    EXPECT_EQ(CallCdecl(kCompare, {bytes, 7, 1}), 1u);
}

TEST_F(PngEntryPointsTest, CreateSetsUpTheRecordAndComesBackWithZeroOnErrors) {
    const uint32_t r = Create();
    ASSERT_NE(r, 0u);
    const uint32_t buffer = U(r + 156);
    EXPECT_EQ(live.count(buffer), 1u);
    EXPECT_EQ(live[buffer], 8192u);
    EXPECT_EQ(ReadWords(r + 64, 4), (std::vector<uint32_t>{error_callback, warning_callback, 0xC0C0, 0}));
    EXPECT_EQ(U(r + 80), 0u);
    EXPECT_EQ(U(r + 160), 8192u);
    EXPECT_EQ(ReadWords(r + 112, 2), (std::vector<uint32_t>{buffer, 8192}));
    EXPECT_EQ(ReadWords(r + 132, 3), (std::vector<uint32_t>{0x1cd927, 0x1cd97a, r}));
    EXPECT_EQ(U(r + 20), 0x1cb5fdu);  // the jump buffer's return address
    EXPECT_TRUE(errors.empty());

    // Errors long-jump back into creation, which frees what it made and returns 0.
    const struct {
        // The version is checked as well as the inflate setup: "2.0" and "" fail although setup
        // would answer 0, while "1.2" gets as far as the setup result given by inflate_result.
        // Results -4 and -2 share one message.
        const char* version;
        int setup;
        uint32_t message;
    } failures[] = {{"2.0", 0, 0x1dc678}, {"", 0, 0x1dc678},      {"1.2", -6, 0x1dc634},
                    {"1.2", -4, 0x1dc648}, {"1.2", -2, 0x1dc648}, {"1.2", -3, 0x1dc65c}};
    for (const auto& f : failures) {
        SetUp();
        inflate_result = f.setup;
        EXPECT_EQ(Create(f.version), 0u) << f.version << f.setup;
        EXPECT_EQ(errors, std::vector<uint32_t>{f.message});
        // An empty map means that whatever was allocated has been given back. The fixture's Free
        // also fails the test for a block that is not live, so a double free would show.
        EXPECT_TRUE(live.empty());
    }
    // No record: 0 at once.
    SetUp();
    Fake(kRecordAlloc, Cdecl(1, [](GuestContext*, const auto&) { return 0u; }));
    EXPECT_EQ(Create(), 0u);
}

TEST_F(PngEntryPointsTest, HeaderChunksUpToTheImageData) {
    const uint32_t r = NewRecord(), info = NewInfo();
    WriteGuestU32(r + 64, ThrowingErrorCallback());
    input = signature;
    AddChunk(kNames[0], std::vector<uint8_t>(13, 1));
    AddChunk(kNames[4], {0, 0, 1, 2});
    AddChunk("zTXt", {5, 5, 5});
    AddChunk(kNames[1], std::vector<uint8_t>(6, 2));
    AddChunk(kNames[6], {9});
    AddChunk(kNames[5], {0});
    AddChunk(kNames[2], {});
    // The loop stops once it has read this chunk's length and name. The length 77 is left in the
    // word at 252, the body stays unread, and no handler is logged for it.
    AddChunk(kNames[3], std::vector<uint8_t>(77, 0));
    CallCdecl(kHeaderChunks, {r, info});
    EXPECT_EQ(handled, (std::vector<std::string>{"header 13", "gamma 4", "other 3", "palette 6", "trns 1", "srgb 1",
                                                 "end 0"}));
    EXPECT_EQ(Bytes(info + 32, 8), signature);
    EXPECT_EQ(B(r + 284), 8);
    // 7 is 1 from the header fake, 2 from the palette fake and 4 that the loop itself adds on
    // reaching the image data.
    EXPECT_EQ(U(r + 88), 7u);
    EXPECT_EQ(U(r + 252), 77u);
    EXPECT_EQ(U(r + 256), kCrcStart);

    // No header chunk; a palette image without a palette chunk.
    for (int palette_type = 0; palette_type < 2; ++palette_type) {
        SetUp();
        const uint32_t r2 = NewRecord();
        WriteGuestU32(r2 + 64, ThrowingErrorCallback());
        WriteGuestU8(r2 + 284, 8);
        if (palette_type) {
            WriteGuestU8(r2 + 278, 3);
            AddChunk(kNames[0], {});
        }
        AddChunk(kNames[3], {});
        EXPECT_EQ(RaisedMessage([&] { CallCdecl(kHeaderChunks, {r2, info}); }), palette_type ? 0x1dc6b0u : 0x1dc6ccu);
    }
    // Signatures: a start that differs, a tail that differs, bytes read before.
    const struct {
        uint8_t already;
        int differing_byte;
        uint32_t message;
    } bad[] = {{0, 2, 0x1dc710}, {0, 6, 0x1dc6e8}, {5, 6, 0x1dc6e8}, {2, 3, 0x1dc710}};
    // A difference in the first four bytes gives one message and a later one the other. In row {5,
    // 6} the input holds bytes 5 to 7, so the byte to spoil is at index 6 - 5 = 1; the five bytes
    // before it are taken from the info record.
    for (const auto& b : bad) {
        SetUp();
        const uint32_t r3 = NewRecord();
        WriteGuestU32(r3 + 64, ThrowingErrorCallback());
        WriteGuestU8(r3 + 284, b.already);
        Put(info + 32, signature);
        input.assign(signature.begin() + b.already, signature.end());
        input[b.differing_byte - b.already] ^= 0x40;
        EXPECT_EQ(RaisedMessage([&] { CallCdecl(kHeaderChunks, {r3, info}); }), b.message) << b.differing_byte;
    }
}

TEST_F(PngEntryPointsTest, Getters) {
    const uint32_t r = NewRecord(), info = NewInfo(), outs = AllocData(64);
    WriteGuestU32(r + 68, warning_callback);
    // The third word is the mask of valid fields: 0x819 is 0x800 + 0x10 + 8 + 1, the bits that the
    // sRGB, transparency, palette and gamma getters test. The last word holds two 16-bit counts,
    // 0x0102 for the palette and 5 for transparency.
    WriteWords(info, {0x20000000, 0x77, 0x819, 0x1234, 0x00ABC000, 0x00050102});
    Put(info + 24, {8, 6, 0x21, 0x32, 1, 4});
    guest::WriteF32(info + 40, 0.4545f);
    Put(info + 44, {3});
    WriteWords(info + 48, {0x00DEF000});
    std::memset(GuestPtr(outs), 0xEE, 64);
    EXPECT_EQ(CallCdecl(0x1cbea7, {r, info, outs, outs + 4, outs + 8, outs + 12, 0, outs + 20, outs + 24}), 1u);
    EXPECT_EQ(ReadWords(outs, 7), (std::vector<uint32_t>{0x20000000, 0x77, 8, 6, 0xEEEEEEEE, 0x21, 0x32}));
    EXPECT_EQ(warnings, std::vector<uint32_t>{0x1dc788});  // four bytes a pixel: too wide
    // At four bytes a pixel this width makes 0x7FFFFFFC bytes, which still fits a signed 32-bit
    // count. One pixel more made 0x80000000 and drew the warning above.
    WriteGuestU32(info, 0x1FFFFFFF);
    EXPECT_EQ(CallCdecl(0x1cbea7, {r, info, outs, outs + 4, outs + 8, outs + 12, outs + 16, 0, 0}), 1u);
    EXPECT_EQ(U(outs + 16), 1u);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(CallCdecl(0x1cbea7, {r, info, outs, outs + 4, outs + 8, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(CallCdecl(0x1cbe0d, {r, info, 0x18}), 0x18u);
    EXPECT_EQ(CallCdecl(0x1cbe0d, {0, info, 0x18}), 0u);
    EXPECT_EQ(CallCdecl(0x1cbe27, {r, info}), 0x1234u);
    EXPECT_EQ(CallCdecl(0x1cbe3d, {r, info}), 4u);
    EXPECT_EQ(CallCdecl(0x1cbe3d, {r, 0}), 0u);
    EXPECT_EQ(CallCdecl(0x1cbe53, {r, info, outs + 32}), 1u);
    // The record keeps the gamma as a 32-bit float and the getter widens it, so the expected value
    // is the rounded float and not the double 0.4545.
    EXPECT_EQ(guest::ReadF64(outs + 32), static_cast<double>(0.4545f));
    EXPECT_EQ(CallCdecl(0x1cbe7c, {r, info, outs + 40}), 0x800u);
    EXPECT_EQ(U(outs + 40), 3u);
    EXPECT_EQ(CallCdecl(0x1cbf78, {r, info, outs + 44, outs + 48}), 8u);
    EXPECT_EQ(ReadWords(outs + 44, 2), (std::vector<uint32_t>{0x00ABC000, 0x0102}));
    // Transparency: a palette image gives the alpha array, others the colour.
    EXPECT_EQ(CallCdecl(0x1cbfab, {r, info, outs + 52, outs + 56, outs + 60}), 0x10u);
    EXPECT_EQ(ReadWords(outs + 52, 3), (std::vector<uint32_t>{0, 5, info + 52}));
    WriteGuestU8(info + 25, 3);
    EXPECT_EQ(CallCdecl(0x1cbfab, {r, info, outs + 52, 0, outs + 60}), 0x10u);
    EXPECT_EQ(ReadWords(outs + 52, 3), (std::vector<uint32_t>{0x00DEF000, 5, info + 52}));
    // Nothing marked valid: nothing given.
    WriteGuestU32(info + 8, 0);
    EXPECT_EQ(CallCdecl(0x1cbe53, {r, info, outs}), 0u);
    EXPECT_EQ(CallCdecl(0x1cbe7c, {r, info, outs}), 0u);
    EXPECT_EQ(CallCdecl(0x1cbf78, {r, info, outs, outs}), 0u);
    EXPECT_EQ(CallCdecl(0x1cbfab, {r, info, outs, outs, outs}), 0u);
    EXPECT_EQ(U(outs), 0x1FFFFFFFu);
    // The sRGB getter's entry at its test: eax = mask, ecx = info, edx = output.
    WriteGuestU32(info + 8, 0x10);
    PrepareCall({0x1111, 0x2222, 0x3333});
    ctx.eax = 0x10;
    ctx.ecx = info;
    ctx.edx = outs + 40;
    WriteGuestU32(outs + 40, 0);
    CallGuestIndirect(&ctx, 0x1cbe90);
    EXPECT_EQ(ctx.eax, 0x10u);
    EXPECT_EQ(U(outs + 40), 3u);
}

TEST_F(PngEntryPointsTest, RequestsAndReadCallback) {
    const uint32_t r = NewRecord();
    // Each row makes both requests, packing and then filler. For {0, 4} packing adds 4 to the
    // transformations and asks for depth 8, and the filler leaves the channels alone because the
    // depth is not 8. For {6, 8} just the filler's bits change.
    const struct {
        uint8_t type, depth;
        uint32_t want_transforms, want_flags;
        uint8_t want_depth, want_channels;
    } fillers[] = {{2, 8, 0x8000, 0x80, 0, 4}, {0, 8, 0x8000, 0x80, 0, 2}, {0, 4, 0x8004, 0x80, 8, 0}, {6, 8, 0x8000, 0x80, 0, 0}};
    for (const auto& f : fillers) {
        WriteGuestU32(r + 96, 0);
        WriteGuestU32(r + 92, 0x40);
        Put(r + 278, {f.type, f.depth, 0, 0, 0, 0});
        CallCdecl(0x1cc01b, {r});
        CallCdecl(0x1cc04d, {r, 0x12C7, 1});
        EXPECT_EQ(U(r + 96), f.want_transforms);
        EXPECT_EQ(U(r + 92), 0x40 | f.want_flags);
        EXPECT_EQ(B(r + 280), f.want_depth);
        EXPECT_EQ(B(r + 283), f.want_channels);
        EXPECT_EQ(ReadGuestU16(r + 286), 0xC7);
    }
    CallCdecl(0x1cc04d, {r, 0x12C7, 0});
    EXPECT_EQ(U(r + 92), 0x40u);
    WriteGuestU32(r + 96, 0);
    CallCdecl(0x1cc159, {r});
    CallCdecl(0x1cc198, {r});
    CallCdecl(0x1cc012, {r});
    EXPECT_EQ(U(r + 96), 0x1401u);
    // Gamma: correction only when screen x file is far enough from the constant.
    WriteDouble(0x22f438, 1.0312);
    WriteDouble(0x263830, 0.0517);
    const auto words = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return std::pair<uint32_t, uint32_t>(static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32));
    };
    for (auto [screen, file, corrected] : {std::tuple{2.0, 0.5156, false}, {2.0, 0.5415, true}, {2.0, 0.4895, true},
                                           {2.0, 0.49, false}}) {
        WriteGuestU32(r + 96, 0);
        auto [s0, s1] = words(screen);
        auto [f0, f1] = words(file);
        CallCdecl(0x1cc162, {r, s0, s1, f0, f1});
        EXPECT_EQ(U(r + 96), corrected ? 0x2000u : 0u) << file;
        EXPECT_EQ(guest::ReadF32(r + 304), static_cast<float>(file));
        EXPECT_EQ(guest::ReadF32(r + 308), static_cast<float>(screen));
    }
    // The read callback: the second slot is dropped with two warnings.
    WriteGuestU32(r + 68, warning_callback);
    WriteGuestU32(r + 76, 0x5555);
    WriteGuestU32(r + 288, 0x6666);
    CallCdecl(0x1cd8a0, {r, 0x7777, 0});
    EXPECT_EQ(ReadWords(r + 76, 3), (std::vector<uint32_t>{0, 0, 0x7777}));
    EXPECT_EQ(U(r + 288), 0u);
    EXPECT_EQ(warnings, (std::vector<uint32_t>{0x1dc880, 0x1dc84c}));
    // Update-info starts the rows only once.
    const uint32_t info = NewInfo();
    WriteGuestU32(r + 92, 0);
    CallCdecl(kUpdateInfo, {r, info});
    CallCdecl(kUpdateInfo, {r, info});
    EXPECT_EQ(calls, std::vector<std::string>{"rows_start"});
}

TEST_F(PngEntryPointsTest, ReadAllRowsDestroyAndInfoCreation) {
    const uint32_t r = NewRecord(), rows = AllocData(16);
    WriteWords(rows, {0xA000, 0xA100, 0xA200});
    // The record is put by hand into the state it has inside the image data: 4 in the mode word,
    // 0x40 to say that the rows are started, three rows and 0x100 bytes left in the chunk.
    WriteGuestU32(r + 88, 4);
    WriteGuestU32(r + 92, 0x40);
    WriteGuestU32(r + 188, 3);
    WriteGuestU32(r + 252, 0x100);
    WriteGuestU32(r + 204, 1);
    WriteGuestU32(r + 160, 16);
    WriteGuestU32(r + 220, AllocData(16));
    WriteGuestU32(r + 216, AllocData(16));
    WriteGuestU32(r + 156, AllocData(16));
    CallCdecl(kReadAll, {r, rows});
    EXPECT_EQ(U(r + 192), 3u);
    EXPECT_EQ(merges, (std::vector<std::pair<uint32_t, uint32_t>>{{0xA000, 0xFF}, {0xA100, 0xFF}, {0xA200, 0xFF}}));
    // Interlaced: seven passes of the image's height.
    calls.clear();
    WriteGuestU8(r + 275, 1);
    WriteGuestU8(r + 276, 0);
    CallCdecl(kReadAll, {r, rows});
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "advance"), 21);
    EXPECT_EQ(U(r + 96) & 2, 2u);
    // Entered at the pass loop: ebp passes left, ebx record, edi rows.
    calls.clear();
    PrepareCall({r, rows});
    // Entering past the start of the routine skips its own pushes, so the test supplies the four
    // saved registers. The exit pops them and the return address, which is the 20 bytes checked
    // below.
    for (uint32_t v : {0xE0E0E0E0u, 0xD1D1D1D1u, 0x51515151u, 0xB0B0B0B0u}) guest::Push(&ctx, v);
    ctx.ebp = 2;
    ctx.ebx = r;
    ctx.edi = rows;
    ctx.esi = 0x99999;
    const uint32_t esp = ctx.esp;
    CallGuestIndirect(&ctx, 0x1cbc47);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "advance"), 6);
    EXPECT_EQ(ctx.esp, esp + 20);
    EXPECT_EQ(ctx.ebx, 0xB0B0B0B0u);
    EXPECT_EQ(ctx.ebp, 0xE0E0E0E0u);

    // Destroy: every record cleared and freed, the pointers zeroed.
    const uint32_t read = Create(), slots = AllocData(16);
    // Creation goes through the tracked allocator, unlike NewRecord, so live holds exactly what
    // destruction has to free: the record, its buffer and two info records.
    const uint32_t info = CallCdecl(0x1cd9e4, {read}), end_info = CallCdecl(0x1cd9e4, {read});
    EXPECT_EQ(CallCdecl(0x1cd9e4, {0}), 0u);
    ASSERT_NE(info, 0u);
    WriteWords(slots, {read, info, end_info});
    calls.clear();
    CallCdecl(kDestroy, {slots, slots + 4, slots + 8});
    EXPECT_EQ(ReadWords(slots, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(live.empty());
    EXPECT_EQ(calls, std::vector<std::string>{"inflate_release"});
    CallCdecl(kDestroy, {0, 0, 0});
}

}  // namespace TW_TEST_FILE_ID
