// The PNG decoder's front routines on their own: the error and warning routines and the
// chunk-name prefix, the signature check, the header chunk loop, the getters and
// transformation requests, and the gamma tables and info rewrite before the first row.
// The chunk reader, the heap and the long jump are fakes that record what they see; pow
// and the float-to-integer conversion are the translated runtime's.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "guest/console/image_decoders/png/png_record.h"
#include "support/guest_fixture.h"

// Calls each front routine by name on one read record and one info record, with the fakes below it
// logging what they receive. A name that ends in an address is an entry inside a routine: the test
// must then set the registers and the stack as the code before that point would have left them. An
// error reaches the callback and then the long jump, which the fake turns into a host exception,
// so control leaves the routine there as it would in the guest.
GUEST_EXTERN(0x1cb595, png_raise_chunk_error);
GUEST_EXTERN(0x1cb5ba, png_chunk_warn);
GUEST_EXTERN(0x1cb6e2, png_read_header_chunks);
GUEST_EXTERN(0x1cbea7, png_get_header_fields);
GUEST_EXTERN(0x1cbfab, png_get_transparency);
GUEST_EXTERN(0x1cbd8c, png_destroy_records);
GUEST_EXTERN(0x1cbe7c, png_get_srgb_intent);
GUEST_EXTERN(0x1cc01b, png_request_packing);
GUEST_EXTERN(0x1cb5df, png_read_record_create);
// This is the address setjmp returns to inside png_read_record_create, so entering here with 1 in
// eax plays the return after a long jump.
GUEST_EXTERN(0x1cb5fd, png_read_record_create_1cb5fd);
GUEST_EXTERN(0x1cd9e4, png_info_record_create);
GUEST_EXTERN(0x1cbf78, png_get_palette);
GUEST_EXTERN(0x1cbe90, png_get_srgb_intent_1cbe90);
GUEST_EXTERN(0x1cbc47, png_read_all_rows_1cbc47);
GUEST_EXTERN(0x1cc04d, png_request_filler);
GUEST_EXTERN(0x1cc162, png_request_gamma);

namespace {
using guest::Read16;
using guest::Read32;
using guest::Read8;
using guest::ReadF32;
using guest::Write16;
using guest::Write32;
using guest::Write8;
using guest::WriteF32;

// Thrown by the fake long jump and by an allocation that is told to fail. A routine that raises
// must not get control back, and a host exception gives that without a real jump buffer.
struct LongJumped {
    uint32_t buffer, value, raise_caller;  // raise_caller: the word above png_raise_error's return
};

class PngFrontTest : public GuestFixture {
protected:
    static constexpr uint32_t kLongjmp = 0x190a3c, kAlloc = 0x1d02a9, kFree = 0x1d029c;
    uint32_t read = 0, info = 0;
    std::vector<std::pair<uint32_t, std::string>> errors, warnings;  // (record, text)
    std::vector<uint32_t> freed;
    // The next free guest address. Blocks are handed out upwards and never reused within a test,
    // so a table built earlier can still be read after a later build.
    uint32_t heap = 0;
    int allocs_left = -1;  // the allocation that fails (raising, as png_alloc does); -1 none

    void SetUp() override {
        GuestFixture::SetUp();
        read = AllocData(412);
        info = AllocData(64);
        // The room has to last for a whole test: a single 16-bit build with shift 0 takes 256
        // sub-tables of 256 two-byte entries, which is 0x20000 bytes.
        heap = AllocData(0x90000);
        WriteText(0x1dc5a8, "0123456789abcdef");  // lower case: the image's digits, not a host table
        FakeMany({
            {kLongjmp, [](GuestContext* c) { throw LongJumped{Read32(c->esp + 4), Read32(c->esp + 8), Read32(c->esp + 12)}; }},
            {kAlloc, Cdecl(2, [this](GuestContext*, const auto& a) {
                 EXPECT_EQ(a[0], read);
                 // With 3 the next three allocations succeed and the fourth throws. The decrement
                 // then leaves -1, so allocations after that one succeed again.
                 if (allocs_left >= 0 && allocs_left-- == 0) throw LongJumped{read, 1, 0};
                 const uint32_t block = heap;
                 for (uint32_t i = 0; i < a[1]; ++i) Write8(block + i, 0xA5);  // dirty, as a heap is
                 // Sizes are rounded up to 16 bytes, so a block of 36 moves the heap on by 48.
                 heap += (a[1] + 15) & ~15u;
                 return block;
             })},
            {kFree, Cdecl(1, [this](GuestContext*, const auto& a) {
                 freed.push_back(a[0]);
                 return 0u;
             })},
        });
        // The text is copied while the callback runs, since a message with a chunk name is built
        // in the caller's frame. The fake returns normally, which leaves the long jump to the
        // routine under test.
        Write32(read + guest::kPngErrorCallback, FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
                    errors.push_back({a[0], ReadText(a[1])});
                    return 0u;
                })));
        Write32(read + guest::kPngWarningCallback, FakeAt(Cdecl(2, [this](GuestContext*, const auto& a) {
                    warnings.push_back({a[0], ReadText(a[1])});
                    return 0u;
                })));
    }

    void SetChunkName(const std::string& name) {
        // Writes exactly four bytes and no terminator. A name with a zero byte in it has to come
        // as a string built with its length, or it would be cut short before it gets here.
        for (int k = 0; k < 4; ++k) Write8(read + guest::kPngChunkName + k, static_cast<uint8_t>(name[k]));
    }
    // The error's text as the callback saw it, with the long jump checked.
    std::string Raise(GuestFunction f, uint32_t message, uint32_t raise_caller = 0) {
        try {
            CallCdecl(f, {read, message});
        } catch (const LongJumped& j) {
            EXPECT_EQ(j.buffer, read + guest::kPngJumpBuffer);
            EXPECT_EQ(j.value, 1u);
            // For a chunk error this word is a return address inside png_raise_chunk_error, which
            // shows that it raised through png_raise_error and did not jump by itself.
            if (raise_caller != 0) EXPECT_EQ(j.raise_caller, raise_caller);
            // This takes the latest entry, so a test that expects no callback must clear errors
            // first or it would get the text of an earlier raise.
            return errors.empty() ? "(no callback)" : errors.back().second;
        }
        // Reached only when the call came back, since the catch above returns.
        ADD_FAILURE() << "the error returned";
        return "";
    }
};

// ---- errors and warnings ----

TEST_F(PngFrontTest, ChunkMessagesBracketWhatIsNoLetterOrPlainSign) {
    // The table below keeps a bare pointer into this string, so it must outlive the table.
    const std::string long_text(100, 'm');
    // Names are given with a length of 4 because some hold a zero byte. The bytes around the
    // letters show the rule: 0x5B and 0x60 are bracketed, 0x5A and 0x7A are the letters Z and z,
    // and 0x29 passes plain while 0x28 does not.
    const struct {
        std::string name;
        const char* message;  // nullptr: no message
        std::string want;
    } cases[] = {
        {"IHDR", "bad length", "IHDR: bad length"},
        {std::string("\x00\x20\x29\x28", 4), "x", "[00][20])[28]: x"},
        {std::string("\x5F\x5B\x60\x7A", 4), "y", "[5f][5b][60]z: y"},
        {std::string("\x7B\xFF\x41\x5A", 4), nullptr, "[7b][ff]AZ"},
        {std::string("\x01\x02\x03\x04", 4), long_text.c_str(), "[01][02][03][04]: " + long_text.substr(0, 63)},
        {"tEXt", "", "tEXt: "},
    };
    const uint32_t buffer = AllocData(128), text = AllocData(128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // A known fill lets the check after the call see how far the routine wrote.
        for (uint32_t i = 0; i < 128; ++i) Write8(buffer + i, 0xCC);
        SetChunkName(c.name);
        if (c.message != nullptr) WriteText(text, c.message);
        // The destination is passed in ecx; the record and the message go on the stack.
        SetInputs({.ecx = buffer});
        CallCdecl(guest::png_format_chunk_message, {read, c.message != nullptr ? text : 0});
        EXPECT_EQ(ReadText(buffer), c.want);
        // For "tEXt: " the text takes bytes 0 to 5 and the terminator byte 6, so byte 7 must still
        // hold the fill.
        EXPECT_EQ(Read8(buffer + c.want.size() + 1), 0xCC) << "written past the terminator";
    }
}

TEST_F(PngFrontTest, ErrorsCallTheCallbackThenLongJumpWarningsReturn) {
    const uint32_t text = AllocData(32);
    WriteText(text, "too short");
    SetChunkName("gAMA");
    EXPECT_EQ(Raise(guest::png_raise_error, text), "too short");
    EXPECT_EQ(errors.back().first, read);
    EXPECT_EQ(Raise(guest::png_raise_chunk_error, text, 0x1cb5b5), "gAMA: too short");
    CallCdecl(guest::png_warn, {read, text});
    CallCdecl(guest::png_chunk_warn, {read, text});
    EXPECT_EQ(warnings, (std::vector<std::pair<uint32_t, std::string>>{{read, "too short"}, {read, "gAMA: too short"}}));
    // Without callbacks: the long jump all the same, and warnings that change nothing.
    Write32(read + guest::kPngErrorCallback, 0);
    Write32(read + guest::kPngWarningCallback, 0);
    errors.clear();
    EXPECT_EQ(Raise(guest::png_raise_chunk_error, text), "(no callback)");
    // 103 words are the 412 bytes of the record.
    const auto before = ReadWords(read, 103);
    CallCdecl(guest::png_chunk_warn, {read, text});
    CallCdecl(guest::png_warn, {read, text});
    EXPECT_EQ(ReadWords(read, 103), before);
    EXPECT_EQ(warnings.size(), 2u);
    // The callbacks are installed where the raise and the warning find them.
    CallCdecl(guest::png_set_error_callbacks, {read, 0xC0DE0001, 0xC0DE0002, 0xC0DE0003});
    // The arguments come as context, error, warning, but the record stores error, warning,
    // context, so the numbers appear as 2, 3, 1.
    EXPECT_EQ(ReadWords(read + guest::kPngErrorCallback, 3), (std::vector<uint32_t>{0xC0DE0002, 0xC0DE0003, 0xC0DE0001}));
}

// ---- creation ----

// The read record's creation up to the long jump of an error, then from setjmp's return
// with 1 as the long jump resumes it: the buffer and record are given back, 0 returned.
TEST_F(PngFrontTest, CreationRaisesOnAStreamThatCannotBeSetUpAndGivesBackTheRecord) {
    // The allocator fake hands out this same record, so creation works on the one that SetUp
    // filled. The callbacks are read first and passed back in as arguments.
    const uint32_t on_error = Read32(read + guest::kPngErrorCallback), on_warning = Read32(read + guest::kPngWarningCallback);
    int32_t setup_result = 0;
    // Captured when setjmp is entered. The second half of the test needs them to resume at the
    // point a long jump would return to.
    uint32_t setjmp_esp = 0, setjmp_esi = 0, setjmp_edi = 0;
    std::vector<std::vector<uint32_t>> released, setups;
    FakeMany({
        {0x1d025a, Cdecl(1, [&](GuestContext*, const auto& a) {
             EXPECT_EQ(a[0], 1u);
             // Argument 1 asks for a read record; the info record is asked for with 2.
             return read;
         })},
        {0x190ab8, [&](GuestContext* c) {
             // The return address must be the secondary entry's own address, or the resumed half
             // of this test would start at a different place from the real one.
             EXPECT_EQ(Read32(c->esp), 0x1cb5fdu);
             EXPECT_EQ(Read32(c->esp + 4), read + guest::kPngJumpBuffer);
             setjmp_esp = c->esp, setjmp_esi = c->esi, setjmp_edi = c->edi;
             c->eax = 0;
             // This fake is not wrapped by Cdecl, so it has to take the return address off the
             // stack itself.
             c->esp += 4;
         }},
        {0x1cfedc, Cdecl(3, [&](GuestContext*, const auto& a) {
             setups.push_back({a[0], a[1], a[2]});
             return static_cast<uint32_t>(setup_result);
         })},
        {0x1d02df, Cdecl(2, [&](GuestContext*, const auto& a) {
             released.push_back({a[0], a[1]});
             return 0u;
         })},
    });
    const std::pair<uint32_t, const char*> texts[] = {
        {0x1dc678, "incompatible version"}, {0x1dc634, "zlib memory"}, {0x1dc648, "zlib version"}, {0x1dc65c, "zlib other"}};
    // The error callback reads text at the address it is given, so each message must be in guest
    // memory before the first case.
    for (auto [at_, t] : texts) WriteText(at_, t);
    const uint32_t good = AllocData(8), bad = AllocData(8);
    WriteText(good, "1.0.8"), WriteText(bad, "0.9");
    // Any setup result other than 0 is an error: -6 has a message of its own, -4 and -2 share one,
    // and -3 and the positive 1 fall to the last. A version address of 0 is refused like a wrong
    // version.
    const struct {
        uint32_t version;
        int32_t setup;
        const char* error;  // nullptr: created
    } cases[] = {
        {good, 0, nullptr},           {good, -6, "zlib memory"}, {good, -4, "zlib version"}, {good, -2, "zlib version"},
        {good, -3, "zlib other"},     {good, 1, "zlib other"},   {bad, 0, "incompatible version"}, {0, 0, "incompatible version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setup << " " << (c.error ? c.error : ""));
        setup_result = c.setup;
        errors.clear(), released.clear(), freed.clear(), setups.clear();
        Write32(read + guest::kPngWriteRoutine, 0);
        try {
            EXPECT_EQ(CallCdecl(guest::png_read_record_create, {c.version, 0xE7C0, on_error, on_warning}), read);
            // Catches a creation that succeeds in a case that should have failed.
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(Read32(read + guest::kPngErrorContext), 0xE7C0u);
            EXPECT_EQ(Read32(read + guest::kPngDataBufferSize), 8192u);
            const uint32_t buffer = Read32(read + guest::kPngDataBuffer);
            EXPECT_EQ(ReadWords(read + guest::kPngNextOut, 2), (std::vector<uint32_t>{buffer, 8192}));
            EXPECT_EQ(ReadWords(read + guest::kPngStreamAlloc, 3), (std::vector<uint32_t>{0x1cd927, 0x1cd97a, read}));
            EXPECT_EQ(setups, (std::vector<std::vector<uint32_t>>{{read + guest::kPngStream, 0x1dc670, 56}}));
            continue;
        } catch (const LongJumped& j) {
            ASSERT_NE(c.error, nullptr);
            EXPECT_EQ(j.buffer, read + guest::kPngJumpBuffer);
            // Exactly one error per case, and with the record as its first argument.
            EXPECT_EQ(errors, (std::vector<std::pair<uint32_t, std::string>>{{read, c.error}}));
        }
        // Taken from the record after the error, because the cleanup is expected to release the
        // buffer this field names at that moment.
        const uint32_t buffer = Read32(read + guest::kPngDataBuffer);
        // The state after setjmp returns for the second time: the stack pointer one word higher,
        // as its return address has been popped, the saved registers back, and 1 in eax.
        ctx.esp = setjmp_esp + 4, ctx.esi = setjmp_esi, ctx.edi = setjmp_edi, ctx.eax = 1;
        // A long jump does not bring these two back, so the resumed code may not depend on them
        // and has to find the record through the stack.
        ctx.ecx = 0xBAD1, ctx.edx = 0xBAD2;
        guest::png_read_record_create_1cb5fd(&ctx);
        EXPECT_EQ(ctx.eax, 0u);
        EXPECT_EQ(ctx.esi, kSentinelEsi);
        EXPECT_EQ(ctx.edi, kSentinelEdi);
        // The buffer is released through the record, and the record itself is then given to the
        // other free routine, so each shows up once in its own list.
        EXPECT_EQ(released, (std::vector<std::vector<uint32_t>>{{read, buffer}}));
        EXPECT_EQ(freed, std::vector<uint32_t>{read});
    }
}

TEST_F(PngFrontTest, InfoRecordCreatedClearedOnlyForARecord) {
    // While this is 0 the fake answers as a failed allocation, which creation must pass on without
    // clearing anything.
    uint32_t block = 0;
    Fake(0x1d025a, Cdecl(1, [&](GuestContext*, const auto& a) {
             EXPECT_EQ(a[0], 2u);
             if (block != 0)
                 for (uint32_t i = 0; i < 17; ++i) Write32(block + 4 * i, 0xA5A5A5A5);
             return block;
         }));
    EXPECT_EQ(CallCdecl(guest::png_info_record_create, {read}), 0u);  // the allocation failed
    // 17 words, one more than the record has, so that a clear that runs too far is seen.
    block = AllocData(68);
    const uint32_t first = Read32(block);
    EXPECT_EQ(CallCdecl(guest::png_info_record_create, {0}), 0u);
    // The allocator fake overwrites the block on each call, so an unchanged first word shows it
    // was not asked.
    EXPECT_EQ(Read32(block), first) << "allocated without a read record";
    EXPECT_EQ(CallCdecl(guest::png_info_record_create, {read}), block);
    std::vector<uint32_t> want(16, 0);  // 16 words cleared, the one past them as the heap left it
    want.push_back(0xA5A5A5A5);
    EXPECT_EQ(ReadWords(block, 17), want);
}

// ---- signature and header chunks ----

TEST_F(PngFrontTest, SignatureCompareClampsItsRange) {
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    WriteBytes(0x1dc8c4, signature, 8);
    const uint32_t bytes = AllocData(16);
    const struct {
        std::vector<uint8_t> file;
        uint32_t start, count, want;
    } cases[] = {
        {{0x89, 'P', 'N', 'G', 0x00, 0x00, 0x00, 0x00}, 0, 4, 0},           // a 4-byte file that starts right
        {{0x89, 'P', 'N', 'G', 0x00, 0x00, 0x00, 0x00}, 0, 8, 0xFFFFFFFF},  // lower at byte 4
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, 0, 8, 1},           // higher at byte 7
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, 0, 7, 0},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, 0, 99, 1},          // count above 8 is 8
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, 6, 5, 1},           // start + count past 8
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, 8, 1, 0},           // start above 7
        {{0x00, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 1, 7, 0},           // byte 0 left out
        {{0x00, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 0, 0, 0},
        {{0x8A, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.count);
        WriteBytes(bytes, c.file.data(), 8);
        EXPECT_EQ(CallCdecl(guest::png_signature_compare, {bytes, c.start, c.count}), c.want);
    }
}

// The chunk loop over a file fed by fake readers; the IHDR and PLTE handlers set their
// mode bits, every handler records its name and length.
class PngHeaderChunksTest : public PngFrontTest {
protected:
    // The plain reader, the chunk reader and the handler fakes all move the same position through
    // these bytes, as they would through one file. Past the end the readers deliver 0xEE.
    std::vector<uint8_t> file;
    size_t at = 0;
    std::vector<std::string> handled;

    void SetUp() override {
        PngFrontTest::SetUp();
        const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        WriteBytes(0x1dc8c4, signature, 8);
        const char* names[] = {"IHDR", "IDAT", "IEND", "PLTE", "gAMA", "sRGB", "tRNS"};
        // The names lie 8 bytes apart in this order, so PLTE at index 3 is written at 0x1dc5fc +
        // 24 = 0x1dc614.
        for (int i = 0; i < 7; ++i) WriteText(0x1dc5fc + 8 * i, names[i]);
        const std::pair<uint32_t, const char*> texts[] = {{0x1dc710, "not a PNG file"},
                                                          {0x1dc6e8, "PNG file corrupted"},
                                                          {0x1dc6cc, "missing IHDR"},
                                                          {0x1dc6b0, "missing PLTE"}};
        for (auto [at_, t] : texts) WriteText(at_, t);
        const auto feed = [this](GuestContext*, const auto& a) {
            EXPECT_EQ(a[0], read);
            for (uint32_t i = 0; i < a[2]; ++i) Write8(a[1] + i, at < file.size() ? file[at++] : 0xEE);
            return 0u;
        };
        // Both readers take bytes from the same source and the CRC restart does nothing, so
        // checksums play no part in these tests.
        FakeMany({{0x1cd878, Cdecl(3, feed)},
                  {0x1d036f, Cdecl(3, feed)},
                  {0x1cd97f, Cdecl(1, [](GuestContext*, const auto&) { return 0u; })},
                  {0x1d034c, Cdecl(1, [](GuestContext*, const auto& a) {
                       // Each byte is widened to unsigned first, because shifting a byte of 0x80
                       // or more by 24 as an int would reach the sign bit.
                       return uint32_t{Read8(a[0])} << 24 | uint32_t{Read8(a[0] + 1)} << 16 |
                              uint32_t{Read8(a[0] + 2)} << 8 | Read8(a[0] + 3);
                   })}});
        // The header and palette fakes have to set their mode bits, since the loop reads them to
        // decide whether a chunk is lacking. The last address gets the chunks whose name matches
        // none of the others.
        const std::pair<uint32_t, uint32_t> handlers[] = {{0x1d0ccb, guest::kPngModeHeader}, {0x1d0ec1, guest::kPngModePalette},
                                                          {0x1d0feb, 0}, {0x1d1035, 0}, {0x1d1140, 0}, {0x1d122f, 0}, {0x1d13e6, 0}};
        for (const auto& [address, mode_bits] : handlers) {
            // A lambda cannot capture a structured binding in C++17, so the value is copied into a
            // plain variable first.
            const uint32_t mode = mode_bits;
            Fake(address, Cdecl(3, [this, mode](GuestContext*, const auto& a) {
                     EXPECT_EQ(a[0], read);
                     EXPECT_EQ(a[1], info);
                     // The name field has four bytes and no promised terminator, so the text is
                     // cut to four.
                     handled.push_back(ReadText(read + guest::kPngChunkName).substr(0, 4) + std::to_string(a[2]));
                     Write32(read + guest::kPngMode, Read32(read + guest::kPngMode) | mode);
                     at += a[2] + 4;  // the body and CRC, as the handler reads them
                     return 0u;
                 }));
        }
    }
    // Appends length, name, body and CRC. Body and CRC are the same filler byte, because the
    // handlers are fakes that just skip them.
    void Chunk(uint32_t length, const std::string& name) {
        for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<uint8_t>(length >> s));
        file.insert(file.end(), name.begin(), name.end());
        file.resize(file.size() + length + 4, 0x77);
    }
    // "" when the loop reached the image data.
    std::string Run(uint8_t color_type = 2) {
        // The header fake reads nothing from the chunk's body, so the colour type that the palette
        // check looks at is set by hand.
        Write8(read + guest::kPngColorType, color_type);
        try {
            CallCdecl(guest::png_read_header_chunks, {read, info});
        } catch (const LongJumped&) {
            return errors.back().second;
        }
        return "";
    }
};

TEST_F(PngHeaderChunksTest, EachChunkGoesToItsHandlerUntilTheImageData) {
    const uint8_t head[5] = {0x89, 'P', 'N', 'G', 0x0D};  // the loader read these already
    WriteBytes(info + guest::kInfoSignature, head, 5);
    Write8(read + guest::kPngSignatureRead, 5);
    file = {0x0A, 0x1A, 0x0A};
    for (const char* name : {"IHDR", "PLTE", "gAMA", "sRGB", "tRNS", "tEXt", "IEND"})
        Chunk(static_cast<uint32_t>(file.size()), name);  // a length of its own for each
    // The lengths are read back out of the finished file. Each chunk's length was the file's size
    // at that moment, so they grow as 3, 18, 48, 108 and so on, and no two handlers could be
    // swapped unnoticed.
    std::vector<uint32_t> lengths;
    for (size_t p = 3; p + 8 <= file.size();) {
        const uint32_t n = uint32_t{file[p]} << 24 | file[p + 1] << 16 | file[p + 2] << 8 | file[p + 3];
        lengths.push_back(n);
        p += 12 + n;
    }
    // The image chunk announces 0x12345 bytes but has no body here, so a loop that read on past
    // the name would run off the end of the file.
    file.insert(file.end(), {0x00, 0x01, 0x23, 0x45, 'I', 'D', 'A', 'T'});
    // A bit outside the three that the loop and the handlers set, to see that the mode is added to
    // and not replaced.
    Write32(read + guest::kPngMode, 0x100);
    EXPECT_EQ(Run(3), "");
    const char* order[] = {"IHDR", "PLTE", "gAMA", "sRGB", "tRNS", "tEXt", "IEND"};
    ASSERT_EQ(handled.size(), 7u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(handled[i], order[i] + std::to_string(lengths[i]));
    // The loop stopped exactly after the image chunk's name.
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(Read8(read + guest::kPngSignatureRead), 8);
    EXPECT_EQ(ReadText(info + guest::kInfoSignature).substr(0, 8), std::string("\x89PNG\x0D\x0A\x1A\x0A"));
    // 7 is the header bit, the palette bit and the one the loop sets itself at the image data.
    EXPECT_EQ(Read32(read + guest::kPngMode), 0x100u | 7);
    EXPECT_EQ(Read32(read + guest::kPngChunkLeft), 0x12345u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PngHeaderChunksTest, SignatureAndMissingChunkErrors) {
    // The first bad byte picks the message: bytes 0 to 3 mean it is no PNG at all, bytes 4 to 7
    // that it was damaged. With done at 3 the X lands on byte 3 and is still the first kind. A
    // palette is demanded for colour type 3, not for 0, 2 or 6.
    const struct {
        uint8_t done;
        std::vector<uint8_t> signature;  // the bytes the file gives from `done` on
        std::string chunks;              // I: IHDR, P: PLTE
        uint8_t color;
        std::string want;
    } cases[] = {
        {0, {0x89, 'P', 'X', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, "IP", 3, "not a PNG file"},
        {0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1B, 0x0A}, "IP", 3, "PNG file corrupted"},
        {3, {'X', 0x0D, 0x0A, 0x1A, 0x0A}, "IP", 3, "not a PNG file"},
        {4, {0x0D, 0x0A, 0x1A, 0x0B}, "IP", 3, "PNG file corrupted"},
        {8, {}, "P", 2, "missing IHDR"},
        {8, {}, "I", 3, "missing PLTE"},
        {8, {}, "I", 2, ""},
        {8, {}, "I", 0, ""},
        {8, {}, "I", 6, ""},
        {8, {}, "IP", 3, ""},
    };
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.done} << " " << c.chunks << " " << int{c.color});
        // The whole signature is put in place first, so the bytes before done count as already
        // read and correct. The loop overwrites the rest with what the file gives.
        WriteBytes(info + guest::kInfoSignature, signature, 8);
        Write8(read + guest::kPngSignatureRead, c.done);
        // The handler fakes add to the mode, so the header bit of one case would otherwise hide
        // its absence in the next.
        Write32(read + guest::kPngMode, 0);
        file = c.signature;
        at = 0;
        for (char k : c.chunks) Chunk(5, k == 'I' ? "IHDR" : "PLTE");
        file.insert(file.end(), {0, 0, 0, 9, 'I', 'D', 'A', 'T'});
        EXPECT_EQ(Run(c.color), c.want);
    }
}

// ---- getters and requests ----

TEST_F(PngFrontTest, HeaderFieldsWarnWhenARowCannotBeCounted) {
    const uint32_t outs = AllocData(36);
    Write32(info + guest::kInfoHeight, 0x1357);
    // Three different values show the order of the optional outputs: interlace comes first, then
    // compression and filter.
    Write8(info + guest::kInfoCompression, 0x26), Write8(info + guest::kInfoFilter, 0x27),
        Write8(info + guest::kInfoInterlace, 0x28);
    // The warning starts where a row needs more than 0x7FFFFFFF bytes. At three bytes a pixel
    // 0x2AAAAAAA pixels make 0x7FFFFFFE and pass, and one pixel more makes 0x80000001. Sixteen-bit
    // type 6 has eight bytes a pixel, so its limit is 0x0FFFFFFF.
    const struct {
        uint32_t width;
        uint8_t color, depth;
        bool warns;
    } cases[] = {
        {0x20000000, 6, 8, true},  {0x1FFFFFFF, 6, 8, false}, {0x2AAAAAAB, 2, 8, true}, {0x2AAAAAAA, 2, 8, false},
        {0x40000000, 4, 8, true},  {0x3FFFFFFF, 4, 8, false}, {0x7FFFFFFF, 0, 8, false}, {0x7FFFFFFF, 3, 1, false},
        {0x10000000, 6, 16, true}, {0x0FFFFFFF, 6, 16, false},
    };
    WriteText(0x1dc788, "image width too large");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.width << " type " << int{c.color});
        warnings.clear();
        for (uint32_t i = 0; i < 9; ++i) Write32(outs + 4 * i, 0xCDCDCDCD);
        Write32(info + guest::kInfoWidth, c.width);
        Write8(info + guest::kInfoColorType, c.color), Write8(info + guest::kInfoBitDepth, c.depth);
        // The result is 1 and the fields are filled in even when the width draws the warning.
        EXPECT_EQ(CallCdecl(guest::png_get_header_fields,
                            {read, info, outs, outs + 4, outs + 8, outs + 12, outs + 16, outs + 20, outs + 24}),
                  1u);
        EXPECT_EQ(ReadWords(outs, 7), (std::vector<uint32_t>{c.width, 0x1357, c.depth, c.color, 0x28, 0x26, 0x27}));
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
    }
    // Missing outputs: the first four are needed, the last three are optional.
    for (uint32_t i = 0; i < 9; ++i) Write32(outs + 4 * i, 0xCDCDCDCD);
    // Zeroes in turn the read record, the info record and the four needed outputs; each alone
    // makes the call answer 0.
    for (int missing = 0; missing < 6; ++missing) {
        std::vector<uint32_t> a = {read, info, outs, outs + 4, outs + 8, outs + 12, 0, 0, 0};
        a[missing] = 0;
        EXPECT_EQ(CallCdecl(guest::png_get_header_fields, {a[0], a[1], a[2], a[3], a[4], a[5], 0, 0, 0}), 0u);
    }
    // The first output was valid in five of those six calls and still holds its fill, so it is not
    // written before the checks are done.
    EXPECT_EQ(ReadWords(outs, 1)[0], 0xCDCDCDCDu);
    EXPECT_EQ(CallCdecl(guest::png_get_header_fields, {read, info, outs, outs + 4, outs + 8, outs + 12, 0, 0, 0}), 1u);
    EXPECT_EQ(ReadWords(outs + 16, 3), (std::vector<uint32_t>{0xCDCDCDCD, 0xCDCDCDCD, 0xCDCDCDCD}));
}

TEST_F(PngFrontTest, TransparencyOutputsByColourType) {
    const uint32_t outs = AllocData(12);
    Write32(info + guest::kInfoAlpha, 0xA1FA0000);
    Write16(info + guest::kInfoTransCount, 0x0123);
    // The colour output receives an address inside the info record and not a copy, so it is good
    // only as long as that record is.
    const uint32_t kSet = 0xCDCDCDCD, colour = info + guest::kInfoTransColor;
    // The result does not simply say that something was written. In row 2 a palette image gives
    // the colour's address but answers 0, and in row 5 a grey image sets the alpha output to 0 and
    // also answers 0. 0xFFEF has all of the low 16 bits except the one for transparency.
    const struct {
        uint32_t valid;
        uint8_t color;
        bool alpha_out, count_out, colour_out;
        uint32_t want, alpha, count, colour;
    } cases[] = {
        {0x10, 3, true, true, true, 0x10, 0xA1FA0000, 0x0123, colour},
        {0x10, 3, false, false, true, 0, kSet, kSet, colour},
        {0x10, 3, true, false, false, 0x10, 0xA1FA0000, kSet, kSet},
        {0x10, 2, true, true, true, 0x10, 0, 0x0123, colour},
        {0x10, 0, true, false, false, 0, 0, kSet, kSet},
        {0x10, 0, false, true, false, 0x10, kSet, 0x0123, kSet},
        {0xFFEF, 2, true, true, true, 0, kSet, kSet, kSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.color} << c.alpha_out << c.count_out << c.colour_out);
        Write32(0, 0x0BAD0BAD);  // an output of 0 is never written
        WriteWords(outs, {kSet, kSet, kSet});
        Write32(info + guest::kInfoValid, c.valid);
        Write8(info + guest::kInfoColorType, c.color);
        EXPECT_EQ(CallCdecl(guest::png_get_transparency, {read, info, c.alpha_out ? outs : 0u,
                                                          c.count_out ? outs + 4 : 0u, c.colour_out ? outs + 8 : 0u}),
                  c.want);
        EXPECT_EQ(ReadWords(outs, 3), (std::vector<uint32_t>{c.alpha, c.count, c.colour}));
        EXPECT_EQ(Read32(0), 0x0BAD0BADu);
    }
    EXPECT_EQ(CallCdecl(guest::png_get_transparency, {0, info, outs, outs + 4, outs + 8}), 0u);
}

TEST_F(PngFrontTest, PaletteOnlyWhenTheFileGaveOne) {
    const uint32_t outs = AllocData(8);
    Write32(info + guest::kInfoPalette, 0x9A1E7700);
    Write16(info + guest::kInfoPaletteCount, 0x0105);
    // The second mask has every low bit except 8, so a test for any other bit would wrongly find a
    // palette.
    for (uint32_t valid : {0x08u, 0xFFF7u}) {
        WriteWords(outs, {0xCDCDCDCD, 0xCDCDCDCD});
        Write32(info + guest::kInfoValid, valid);
        const bool given = valid & 8;
        EXPECT_EQ(CallCdecl(guest::png_get_palette, {read, info, outs, outs + 4}), given ? 8u : 0u);
        EXPECT_EQ(ReadWords(outs, 2), given ? (std::vector<uint32_t>{0x9A1E7700, 0x0105})
                                            : (std::vector<uint32_t>{0xCDCDCDCD, 0xCDCDCDCD}));
    }
    Write32(info + guest::kInfoValid, 8);
    Write32(outs, 0);
    Write32(0, 0x0BAD0BAD);
    EXPECT_EQ(CallCdecl(guest::png_get_palette, {read, info, outs, 0}), 8u);  // no count output
    EXPECT_EQ(Read32(outs), 0x9A1E7700u);
    EXPECT_EQ(Read32(0), 0x0BAD0BADu);
    // The palette output is required, while the count output may be 0 as above.
    EXPECT_EQ(CallCdecl(guest::png_get_palette, {read, info, 0, outs + 4}), 0u);
    EXPECT_EQ(CallCdecl(guest::png_get_palette, {read, 0, outs, outs + 4}), 0u);
}

TEST_F(PngFrontTest, SrgbIntentFromItsTestOfTheValidBits) {
    const uint32_t out = AllocData(4);
    Write8(info + guest::kInfoIntent, 0x93);
    // A second valid bit is set as well, and the result must be the sRGB bit alone and not the
    // whole mask.
    Write32(info + guest::kInfoValid, 0x801);
    EXPECT_EQ(CallCdecl(guest::png_get_srgb_intent, {read, info, out}), 0x800u);
    EXPECT_EQ(Read32(out), 0x93u);
    // Every bit below 0x800, so the getter must find nothing and leave the output as it was.
    Write32(info + guest::kInfoValid, 0x7FF);
    Write32(out, 0x5555);
    EXPECT_EQ(CallCdecl(guest::png_get_srgb_intent, {read, info, out}), 0u);
    EXPECT_EQ(CallCdecl(guest::png_get_srgb_intent, {read, info, 0}), 0u);
    EXPECT_EQ(Read32(out), 0x5555u);
    // The secondary entry tests the mask it is given in eax.
    PrepareCall({0xBAD0, 0xBAD1, 0xBAD2});
    // 0x40 is set in the valid bits and 0x800 is not, so a result here proves that the mask came
    // from eax and was not loaded again.
    ctx.eax = 0x40, ctx.ecx = info, ctx.edx = out;
    guest::png_get_srgb_intent_1cbe90(&ctx);
    EXPECT_EQ(ctx.eax, 0x40u);
    EXPECT_EQ(Read32(out), 0x93u);
}

TEST_F(PngFrontTest, RequestsSetTheirBitsAndFields) {
    // Filler: position 1 after the pixel, any other before; requested channels by type.
    const struct {
        uint8_t color, depth;
        uint32_t filler, position, flags_before;
        uint32_t flags, channels;
    } cases[] = {
        {2, 8, 0x1FF, 1, 0x41, 0xC1, 4},  {2, 16, 0xAB, 0, 0xC1, 0x41, 4}, {0, 8, 0x3CC, 2, 0x80, 0x00, 2},
        {0, 4, 0x44, 1, 0x00, 0x80, 0x77}, {6, 8, 0x55, 1, 0x00, 0x80, 0x77},
    };
    // Position 1 sets 0x80 in the flags and any other clears it: 0x41 becomes 0xC1 in row 1 and
    // 0xC1 becomes 0x41 in row 2. The last two rows keep 0x77 because grey below 8 bits and type 6
    // get no channel count.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.color} << " " << int{c.depth});
        Write8(read + guest::kPngColorType, c.color), Write8(read + guest::kPngBitDepth, c.depth);
        Write8(read + guest::kPngRequestedChannels, 0x77);
        Write32(read + guest::kPngFlags, c.flags_before);
        Write32(read + guest::kPngTransforms, 0x10000);
        Write16(read + guest::kPngFiller, 0xEEEE);
        CallCdecl(guest::png_request_filler, {read, c.filler, c.position});
        EXPECT_EQ(Read32(read + guest::kPngTransforms), 0x18000u);
        // The field is 16 bits wide and takes the low byte of the argument, so 0x1FF is stored as
        // 0x00FF with the old upper byte gone.
        EXPECT_EQ(Read16(read + guest::kPngFiller), c.filler & 0xFF);
        EXPECT_EQ(Read32(read + guest::kPngFlags), c.flags);
        EXPECT_EQ(Read8(read + guest::kPngRequestedChannels), c.channels);
    }
    // Packing only below 8 bits.
    for (uint8_t depth : {4, 8}) {
        Write32(read + guest::kPngTransforms, 0x10000);
        Write8(read + guest::kPngBitDepth, depth);
        Write8(read + guest::kPngRequestedDepth, 0x33);
        CallCdecl(guest::png_request_packing, {read});
        EXPECT_EQ(Read32(read + guest::kPngTransforms), depth < 8 ? 0x10004u : 0x10000u);
        EXPECT_EQ(Read8(read + guest::kPngRequestedDepth), depth < 8 ? 8 : 0x33);
    }
}

TEST_F(PngFrontTest, GammaRequestedOnlyBeyondTheTolerance) {
    // The image's constants, distinctive: product 1.25 with tolerance 0.125.
    WriteDouble(0x22f438, 1.25);
    WriteDouble(0x263830, 0.125);
    const auto request = [&](double screen, double file) {
        // A bit set beforehand must survive the request, since the other transformations share
        // this word.
        Write32(read + guest::kPngTransforms, 0x10);
        uint64_t s, f;
        // A double argument takes two stack words with the low one first, so its bits are copied
        // into an integer and split.
        std::memcpy(&s, &screen, 8), std::memcpy(&f, &file, 8);
        CallCdecl(guest::png_request_gamma, {read, static_cast<uint32_t>(s), static_cast<uint32_t>(s >> 32),
                                             static_cast<uint32_t>(f), static_cast<uint32_t>(f >> 32)});
        EXPECT_EQ(ReadF32(read + guest::kPngScreenGamma), static_cast<float>(screen));
        EXPECT_EQ(ReadF32(read + guest::kPngFileGamma), static_cast<float>(file));
        return Read32(read + guest::kPngTransforms) == (0x10 | guest::PNG_XFORM_GAMMA);
    };
    EXPECT_FALSE(request(2.5, 0.5));      // exactly 1.25
    // The sums are exact in binary, so the limit itself can be tested: 2.75 x 0.5 - 1.25 is
    // exactly 0.125, which is not beyond it. The extra 1e-9 in the next line is.
    EXPECT_FALSE(request(2.75, 0.5));     // 1.375: at the tolerance
    EXPECT_TRUE(request(2.75 + 1e-9, 0.5));
    EXPECT_FALSE(request(2.25, 0.5));     // 1.125: at the tolerance below
    EXPECT_TRUE(request(2.25 - 1e-9, 0.5));
    EXPECT_TRUE(request(0.1, 0.3));
    EXPECT_FALSE(request(1.1, 1.1));      // 1.21
}

TEST_F(PngFrontTest, ReadCallbackClearsTheOldSlotWithTwoWarnings) {
    WriteText(0x1dc880, "first"), WriteText(0x1dc84c, "second");
    Write32(read + guest::kPngFlushRoutine, 0xF1);
    Write32(read + guest::kPngWriteRoutine, 0);  // no write routine yet
    CallCdecl(guest::png_set_read_callback, {read, 0xC0C0, 0xD0D0});
    // The context is the second argument but is stored after the callback, so 0xC0C0 comes last.
    EXPECT_EQ(ReadWords(read + guest::kPngWriteRoutine, 3), (std::vector<uint32_t>{0, 0xD0D0, 0xC0C0}));
    EXPECT_EQ(Read32(read + guest::kPngFlushRoutine), 0u);
    EXPECT_TRUE(warnings.empty());
    // A write routine in the record is what brings the two warnings; it is dropped whatever the
    // new callback is.
    Write32(read + guest::kPngWriteRoutine, 0x3A3A);
    CallCdecl(guest::png_set_read_callback, {read, 0, 0});
    EXPECT_EQ(ReadWords(read + guest::kPngWriteRoutine, 3), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(warnings, (std::vector<std::pair<uint32_t, std::string>>{{read, "first"}, {read, "second"}}));
}

TEST_F(PngFrontTest, DestroyFreesWhatIsGivenAndClearsItsPointer) {
    const uint32_t slots = AllocData(12);
    uint32_t cleared[3] = {};
    // Stands in for png_read_record_clear, so the frees recorded below are destruction's own. It
    // notes the three record addresses, not the slots they came from.
    Fake(0x1cbc69, Cdecl(3, [&](GuestContext*, const auto& a) {
             std::copy(a.begin(), a.begin() + 3, cleared);
             return 0u;
         }));
    WriteWords(slots, {read, info, 0xE0D0});
    CallCdecl(guest::png_destroy_records, {slots, slots + 4, slots + 8});
    EXPECT_EQ(std::vector<uint32_t>(cleared, cleared + 3), (std::vector<uint32_t>{read, info, 0xE0D0}));
    // The read record goes last, after both info records.
    EXPECT_EQ(freed, (std::vector<uint32_t>{info, 0xE0D0, read}));
    EXPECT_EQ(ReadWords(slots, 3), (std::vector<uint32_t>{0, 0, 0}));
    // No read record: nothing cleared; an address of 0 or a record of 0 frees nothing.
    freed.clear(), cleared[0] = 0x99;
    WriteWords(slots, {0, info, 0});
    CallCdecl(guest::png_destroy_records, {slots, slots + 4, 0});
    EXPECT_EQ(cleared[0], 0x99u);
    EXPECT_EQ(freed, std::vector<uint32_t>{info});
}

TEST_F(PngFrontTest, AllRowsFromTheHeadOfThePassLoop) {
    std::vector<std::pair<uint32_t, uint32_t>> rows;  // (row pointer, third argument)
    // Replaces the decoding of one row, so the test sees just how the loop walks the row pointers.
    Fake(0x1cb875, Cdecl(3, [&](GuestContext*, const auto& a) {
             EXPECT_EQ(a[0], read);
             rows.push_back({a[1], a[2]});
             return 0u;
         }));
    const uint32_t pointers = AllocData(12);
    WriteWords(pointers, {0x7001, 0x7002, 0x7003});
    Write32(read + guest::kPngHeight, 3);
    PrepareCall({read, pointers});
    // These are the registers the skipped start of the routine would have saved, in its order,
    // with ebx on top. They still hold the sentinels, which the exit must bring back.
    for (uint32_t r : {ctx.ebp, ctx.esi, ctx.edi, ctx.ebx}) guest::Push(&ctx, r);
    const uint32_t esp = ctx.esp;
    ctx.ebx = read, ctx.ebp = 2, ctx.edi = pointers, ctx.esi = 0x5E5E;
    guest::png_read_all_rows_1cbc47(&ctx);
    EXPECT_EQ(ctx.esp, esp + 20);
    EXPECT_EQ(ctx.ebx, kSentinelEbx);
    EXPECT_EQ(ctx.ebp, kSentinelEbp);
    // Two passes over three rows: the row pointers start again from the first for each pass, and
    // the third argument stays 0.
    EXPECT_EQ(rows, (std::vector<std::pair<uint32_t, uint32_t>>{
                        {0x7001, 0}, {0x7002, 0}, {0x7003, 0}, {0x7001, 0}, {0x7002, 0}, {0x7003, 0}}));
}

// ---- gamma tables and the info rewrite ----

class PngGammaTest : public PngFrontTest {
protected:
    // The image's constants, each its own value near the one a decoder uses.
    static constexpr double kNoGamma = 0.015625, kThreshold = 0.03125, kDividend = 1.0625, kScale8In = 1.0 / 251,
                            kScale8Out = 253.0, kHalf = 0.4375, kScale16Strip = 1.0 / 259,
                            kScale16In = 1.0 / 65531, kScale16Out = 65519.0;
    void SetUp() override {
        PngFrontTest::SetUp();
        const std::pair<uint32_t, double> constants[] = {
            {0x2311d0, kNoGamma},  {0x238460, kThreshold}, {0x22f438, kDividend},   {0x25c0f0, kScale8In},
            {0x24cfe0, kScale8Out}, {0x2311c8, kHalf},     {0x25c570, kScale16Strip}, {0x263840, kScale16In},
            {0x263838, kScale16Out},
        };
        for (auto [at_, v] : constants) WriteDouble(at_, v);
        // Multipliers for the sub-tables, indexed by the gamma shift from 0 to 7.
        WriteWords(0x2bf888, {0x13, 0x25, 0x47, 0x83, 0x111, 0x249, 0x551, 0xFF1});
    }
    void Gammas(float file, float screen) {
        WriteF32(read + guest::kPngFileGamma, file);
        WriteF32(read + guest::kPngScreenGamma, screen);
    }
    static double Exponent(float file, float screen) {
        // A screen gamma at or below the threshold means no correction, exponent 1. Otherwise 0.45
        // and 2.2 give 1.0625 / 0.99, about 1.073. The product is taken in double, as a float
        // product would round differently.
        return screen > kThreshold ? kDividend / (static_cast<double>(file) * screen) : 1.0;
    }
};

TEST_F(PngGammaTest, EightBitTableAndThePaletteThroughIt) {
    // The second pair has a screen gamma equal to the threshold, which does not count as above it,
    // so its exponent is 1.
    for (auto [file, screen] : {std::pair{0.45f, 2.2f}, {1.7f, 0.03125f}, {0.7f, 1.3f}}) {
        SCOPED_TRACE(testing::Message() << file << " " << screen);
        Gammas(file, screen);
        Write8(read + guest::kPngBitDepth, 8), Write8(read + guest::kPngColorType, 3);
        const uint32_t palette = AllocData(9);
        const uint8_t colours[9] = {0, 17, 255, 128, 3, 200, 64, 99, 250};
        WriteBytes(palette, colours, 9);
        Write32(read + guest::kPngPalette, palette);
        Write16(read + guest::kPngPaletteCount, 3);
        Write32(read + guest::kPngTransforms, guest::PNG_XFORM_GAMMA);
        CallCdecl(guest::png_transforms_prepare, {read});
        const uint32_t table = Read32(read + guest::kPngGammaTable);
        ASSERT_NE(table, 0u);
        const double g = Exponent(file, screen);
        // The value is cut to an integer and then to a byte. With exponent 1, entry 255 is 255 /
        // 251 x 253 + 0.4375 = 257.47, which becomes 257 and is stored as 1.
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(Read8(table + i),
                      static_cast<uint8_t>(static_cast<int32_t>(std::pow(i * kScale8In, g) * kScale8Out + kHalf)))
                << i;
        // Each sample is replaced by the table entry at its old value. Applying the table twice
        // would not pass, since the expected values come from the original colours.
        for (int k = 0; k < 9; ++k) EXPECT_EQ(Read8(palette + k), Read8(table + colours[k]));
        // The same table for a file of another colour type leaves its palette alone.
        Write8(read + guest::kPngColorType, 2);
        CallCdecl(guest::png_transforms_prepare, {read});
        for (int k = 0; k < 9; ++k) EXPECT_EQ(Read8(palette + k), Read8(table + colours[k]));
    }
    // The file gamma the image calls none: no table, the palette as it was.
    Gammas(static_cast<float>(kNoGamma), 2.2f);
    // Clears the address left by the last round, so that 0 afterwards means that no table was
    // built.
    Write32(read + guest::kPngGammaTable, 0);
    const uint32_t palette = Read32(read + guest::kPngPalette);
    const auto before = ReadWords(palette, 2);
    CallCdecl(guest::png_transforms_prepare, {read});
    EXPECT_EQ(Read32(read + guest::kPngGammaTable), 0u);
    EXPECT_EQ(ReadWords(palette, 2), before);
}

TEST_F(PngGammaTest, SixteenBitSubTablesBySignificantBits) {
    // (colour type, significant red, green, blue, gray, transformations) -> gamma shift.
    const struct {
        // The shift is 16 less the significant bits: the largest of red, green and blue for a
        // colour image, gray's own otherwise. So {9, 12, 10} gives 4. It is capped at 8, so 3 bits
        // give 8 and not 13. With stripping it is at least 5, which raises the 3 and 4 of 13 and
        // 12 bits.
        uint8_t color, sig[4];
        uint32_t transforms, shift;
    } cases[] = {
        {2, {0, 0, 0, 0}, guest::PNG_XFORM_STRIP_16, 5},  // no significant bits, stripped: 8 tables
        {0, {0, 0, 0, 0}, 0, 0},                           // 256 tables from the multiplier of shift 0
        {6, {9, 12, 10, 3}, 0, 4},                         // the largest colour's
        {4, {16, 16, 16, 10}, 0, 6},                       // grey uses its own
        {2, {3, 1, 2, 16}, 0, 8},                          // clamped to 8
        {0, {0, 0, 0, 13}, guest::PNG_XFORM_STRIP_16, 5},
        {0, {0, 0, 0, 12}, guest::PNG_XFORM_STRIP_16, 5},
        {0, {0, 0, 0, 11}, guest::PNG_XFORM_STRIP_16, 5},
        {0, {0, 0, 0, 10}, guest::PNG_XFORM_STRIP_16, 6},
        {0, {0, 0, 0, 10}, 0x80, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.color} << " shift " << c.shift);
        const float file = 0.55f, screen = 2.1f;
        Gammas(file, screen);
        Write8(read + guest::kPngBitDepth, 16), Write8(read + guest::kPngColorType, c.color);
        for (int k = 0; k < 4; ++k) Write8(read + guest::kPngSignificantBits + k, c.sig[k]);
        Write32(read + guest::kPngTransforms, c.transforms);
        // A value that no case expects, so a shift that was not written shows up.
        Write32(read + guest::kPngGammaShift, 0xEE);
        CallCdecl(guest::png_gamma_tables_build, {read});
        ASSERT_EQ(Read32(read + guest::kPngGammaShift), c.shift);
        // Shift 5 leaves 8 sub-tables, shift 0 gives 256 and shift 8 just one.
        const uint32_t n = 1u << (8 - c.shift), tables = Read32(read + guest::kPngGamma16Tables);
        const double g = Exponent(file, screen);
        uint32_t differ = 0;
        // Either of these two bits selects the form built backwards, from output levels to input
        // ranges. Without them each entry is computed by itself.
        if (c.transforms & 0x480) {
            // Each entry holds the i whose range reaches it, filled from the top of the last.
            const uint32_t total = n << 8;
            std::vector<uint16_t> want(total, 0xFFFF);
            uint32_t last = 0;
            for (uint32_t i = 0; i < 256; ++i) {
                // The inverse exponent turns an output level into the highest input that still
                // gives it. Adding kHalf puts the border between level i and the next.
                const uint32_t max = static_cast<uint32_t>(
                    static_cast<int64_t>(std::pow((i + kHalf) * kScale16Strip, 1.0 / g) * total));
                // last carries on from one level to the next, so every entry is written at most
                // once and the ranges cannot overlap. The level goes into both bytes, so 0x12 is
                // stored as 0x1212.
                for (; last <= max && last < total; ++last) want[last] = static_cast<uint16_t>(i * 0x101);
            }
            // An entry's low bits choose the sub-table and its high bits the place in it. With
            // shift 5, entry 0x123 is in sub-table 0x123 & 7 = 3 at place 0x123 >> 3 = 0x24.
            for (uint32_t e = 0; e < total; ++e)
                differ += Read16(Read32(tables + 4 * (e & (0xFF >> c.shift))) + 2 * (e >> (8 - c.shift))) != want[e];
        } else {
            // Shift 8 reads past the eight words planted in SetUp, but it has a single sub-table,
            // so the value is multiplied by 0 and does not matter.
            const uint32_t step = Read32(0x2bf888 + 4 * c.shift);
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t j = 0; j < 256; ++j) {
                    // j is the sample's high byte and i stands for its low one, spread over the
                    // full range by the multiplier. With shift 4 the last sub-table, i = 15, gives
                    // 15 x 0x111 >> 4 = 0xFF.
                    const double v = ((i * step) >> 4) + (j << 8);
                    const auto want = static_cast<uint16_t>(
                        static_cast<int32_t>(std::pow(v * kScale16In, g) * kScale16Out + kHalf));
                    differ += Read16(Read32(tables + 4 * i) + 2 * j) != want;
                }
        }
        // Mismatches are counted and checked once, as a case can have 65536 entries and a message
        // for each would bury the report.
        EXPECT_EQ(differ, 0u);
    }
}

TEST_F(PngGammaTest, AFailedSubTableLeavesTheRestOfTheArrayZero) {
    // Both 16-bit forms: the array is cleared before the first sub-table is asked for.
    for (uint32_t transforms : {0u, guest::PNG_XFORM_STRIP_16}) {
        Gammas(0.55f, 2.1f);
        Write8(read + guest::kPngBitDepth, 16), Write8(read + guest::kPngColorType, 0);
        Write8(read + guest::kPngSignificantBits + 3, 10);  // shift 6: 4 sub-tables
        Write32(read + guest::kPngTransforms, transforms);
        allocs_left = 3;  // the array and two sub-tables
        EXPECT_THROW(CallCdecl(guest::png_gamma_tables_build, {read}), LongJumped);
        // The array's address must already be in the record when a sub-table fails, or it could
        // not be found here.
        const uint32_t tables = Read32(read + guest::kPngGamma16Tables);
        const auto words = ReadWords(tables, 4);
        EXPECT_NE(words[0], 0u);
        EXPECT_NE(words[1], 0u);
        // The heap hands out blocks full of 0xA5, so zeros in the unused places can only come from
        // the routine clearing the array.
        EXPECT_EQ(words[2], 0u);
        EXPECT_EQ(words[3], 0u);
    }
}

TEST_F(PngGammaTest, PaletteShiftedToItsSignificantBits) {
    Write8(read + guest::kPngColorType, 3);
    const uint32_t palette = AllocData(6);
    const uint8_t colours[6] = {0xFF, 0xB7, 0x80, 0x7F, 0x13, 0x01};
    WriteBytes(palette, colours, 6);
    Write32(read + guest::kPngPalette, palette);
    Write16(read + guest::kPngPaletteCount, 2);
    // A sample is shifted right by 8 less its significant bits: 5 bits shift by 3 and 1 bit by 7.
    // For 9 the shift would be negative, and the sample is left as it is.
    for (int k = 0; k < 3; ++k) Write8(read + guest::kPngSignificantBits + k, std::array<uint8_t, 3>{5, 9, 1}[k]);
    Write32(read + guest::kPngTransforms, guest::PNG_XFORM_SHIFT);
    CallCdecl(guest::png_transforms_prepare, {read});
    const uint8_t want[6] = {0xFF >> 3, 0xB7, 0x80 >> 7, 0x7F >> 3, 0x13, 0x01 >> 7};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Read8(palette + k), want[k]) << k;
    // Not a palette file: untouched.
    Write8(read + guest::kPngColorType, 2);
    CallCdecl(guest::png_transforms_prepare, {read});
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Read8(palette + k), want[k]) << k;
    // No significant bits: a shift of 8 clears the sample; 8 bits keep it.
    Write8(read + guest::kPngColorType, 3);
    // The first part has changed the palette in place, so the original colours are put back before
    // the new shifts.
    WriteBytes(palette, colours, 6);
    for (int k = 0; k < 3; ++k) Write8(read + guest::kPngSignificantBits + k, std::array<uint8_t, 3>{0, 8, 7}[k]);
    CallCdecl(guest::png_transforms_prepare, {read});
    const uint8_t want2[6] = {0, 0xB7, 0x80 >> 1, 0, 0x13, 0x01 >> 1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Read8(palette + k), want2[k]) << k;
}

TEST_F(PngGammaTest, InfoDescribesTheTransformedRows) {
    // Expanding a palette gives type 6 if there are transparent entries and type 2 if not. A
    // filler adds a channel to types 0 and 2 without changing the type, and adds none to type 6.
    // Reducing to a palette needs both 8-bit colour and a lookup table: without the table, or at
    // 16 bits, the row stays as it was.
    const struct {
        uint8_t color, depth;
        uint16_t trans;
        uint32_t transforms, reduce;
        uint8_t want_color, want_depth, channels, pixel_bits;
    } cases[] = {
        {3, 4, 5, guest::PNG_XFORM_EXPAND, 0, 6, 8, 4, 32},
        {3, 8, 0, guest::PNG_XFORM_EXPAND | guest::PNG_XFORM_FILLER, 0, 2, 8, 4, 32},
        {0, 2, 1, guest::PNG_XFORM_EXPAND, 0, 4, 8, 2, 16},
        {0, 2, 0, guest::PNG_XFORM_EXPAND | guest::PNG_XFORM_FILLER, 0, 0, 8, 2, 16},
        {2, 16, 0, guest::PNG_XFORM_STRIP_16 | guest::PNG_XFORM_FILLER, 0, 2, 8, 4, 32},
        {6, 16, 0, guest::PNG_XFORM_FILLER, 0, 6, 16, 4, 64},
        {2, 8, 0, guest::PNG_XFORM_REDUCE, 0x4000, 3, 8, 1, 8},
        {6, 16, 0, guest::PNG_XFORM_REDUCE, 0x4000, 6, 16, 4, 64},
        {2, 8, 0, guest::PNG_XFORM_REDUCE, 0, 2, 8, 3, 24},
        {4, 16, 0, guest::PNG_XFORM_REDUCE | guest::PNG_XFORM_STRIP_16, 0x4000, 4, 8, 2, 16},
        {3, 1, 0, guest::PNG_XFORM_PACK, 0, 3, 8, 1, 8},
        {0, 4, 3, 0, 0, 0, 4, 1, 4},
        {6, 16, 0, guest::PNG_XFORM_FILLER | guest::PNG_XFORM_BGR, 0, 6, 16, 4, 64},
        {6, 0x30, 0, 0, 0, 6, 0x30, 4, 0xC0},  // depths no file has: bits per pixel kept to a byte
        {6, 0x50, 0, 0, 0, 6, 0x50, 4, 0x40},
    };
    // Differs from the 1.5 put into the info record, so the two cannot be confused when the gamma
    // is checked.
    WriteF32(read + guest::kPngFileGamma, 0.4375f);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.color} << " " << int{c.depth} << " " << std::hex << c.transforms);
        Write32(read + guest::kPngTransforms, c.transforms);
        Write16(read + guest::kPngTransCount, c.trans);
        Write32(read + guest::kPngReduceLookup, c.reduce);
        Write8(info + guest::kInfoColorType, c.color), Write8(info + guest::kInfoBitDepth, c.depth);
        // A mark that stays unless the expansion, which uses the transparency up, sets the count
        // to 0.
        Write16(info + guest::kInfoTransCount, 0x0707);
        Write32(info + guest::kInfoWidth, 0x0100000B);
        WriteF32(info + guest::kInfoGamma, 1.5f);
        CallCdecl(guest::png_info_apply_transforms, {read, info});
        EXPECT_EQ(Read8(info + guest::kInfoColorType), c.want_color);
        EXPECT_EQ(Read8(info + guest::kInfoBitDepth), c.want_depth);
        EXPECT_EQ(Read8(info + guest::kInfoChannels), c.channels);
        // Kept in one byte: 4 channels of 0x50 bits make 0x140, which is stored as 0x40, and the
        // row size below follows from the stored value.
        EXPECT_EQ(Read8(info + guest::kInfoPixelBits), c.pixel_bits);
        // Rows are rounded up to whole bytes. At 4 bits a pixel the width 0x0100000B needs
        // 0x0400002C bits, and the 4 bits left over take a byte of their own, giving 0x00800006.
        EXPECT_EQ(Read32(info + guest::kInfoRowBytes), (0x0100000Bu * c.pixel_bits + 7) >> 3);
        EXPECT_EQ(Read16(info + guest::kInfoTransCount), c.transforms & guest::PNG_XFORM_EXPAND ? 0 : 0x0707);
        EXPECT_EQ(ReadF32(info + guest::kInfoGamma), 1.5f);
    }
    // No case above has the gamma bit, so info kept its 1.5 throughout. With the bit set it takes
    // over the record's file gamma.
    Write32(read + guest::kPngTransforms, guest::PNG_XFORM_GAMMA);
    CallCdecl(guest::png_info_apply_transforms, {read, info});
    EXPECT_EQ(ReadF32(info + guest::kInfoGamma), 0.4375f);
}

}  // namespace
