// The DDS decoder: describes every face and mip level of a DDS file as a chain of image
// records that point into the file data, which is neither copied nor converted.
#include "guest/console/image_decoders/image_record.h"

namespace guest {
namespace {

constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kHeaderBytes = 124;
constexpr uint32_t kCubeFaces = 0xFC00;
constexpr uint32_t kRgb = 0x40, kRgbAlpha = 0x41;

// Offsets count from the start of the file, so each is 4 more than the field's place in the header
// that follows the magic. A four-character code match wins before the flags or masks are looked
// at, and 0xFFFFFFFF means no match, which Decode refuses.
uint32_t SelectFormat(uint32_t data) {
    const uint32_t fourcc = Read32(data + 84), flags = Read32(data + 80), bits = Read32(data + 88);
    const uint32_t green = Read32(data + 96), alpha = Read32(data + 104);
    if (fourcc == 12 || fourcc == 0x31545844) return 0x0C;
    if (fourcc == 0x32545844 || fourcc == 14 || fourcc == 0x33545844) return 0x0E;
    if (fourcc == 0x34545844 || fourcc == 15 || fourcc == 0x35545844) return 0x0F;
    // The flags must match exactly: a pixel format with any further flag bit set matches none of
    // these tests.
    if (flags == kRgb && bits == 32) return 7;
    if (flags == kRgbAlpha && bits == 32 && alpha == 0xFF000000) return 6;
    if (flags == kRgb && bits == 16 && green == 0x7E0) return 5;
    if (flags == kRgb && bits == 16 && green == 0x3E0) return 3;
    if (flags == kRgbAlpha && bits == 16 && alpha == 0x8000) return 2;
    if (flags == kRgbAlpha && bits == 16 && alpha == 0xF000) return 4;
    return 0xFFFFFFFF;
}

// A new record from the allocator, set up; 0 when either step gives 0.
uint32_t NewImage(GuestContext* ctx, uint32_t new_return, uint32_t init_return) {
    CallCdecl(ctx, new_return, mem_operator_new, kImageBytes);
    if (ctx->eax == 0) return 0;
    ctx->ecx = ctx->eax;
    Call(ctx, init_return, gfx_image_init);
    return ctx->eax;
}

uint32_t Decode(GuestContext* ctx, uint32_t record, uint32_t data, uint32_t size) {
    // The size test comes first, so the magic is not read from fewer than 4 bytes.
    if (size < 4 || Read32(data) != kMagic) return kImageFail;
    uint32_t remaining = size - 4;
    if (remaining < kHeaderBytes) return kImageFail;
    Write32(record + kImageLeft, 0);
    Write32(record + kImageTop, 0);
    remaining -= kHeaderBytes;
    uint32_t source = data + 4 + kHeaderBytes;
    const uint32_t height = Read32(data + 12), width = Read32(data + 16);
    Write32(record + kImageRight, width);
    Write32(record + kImageBottom, height);
    // The mask holds six face bits. All six give six faces and none gives one; a partial set such
    // as 0x0C00 is refused.
    const uint32_t faces_present = Read32(data + 112) & kCubeFaces;
    if (faces_present != 0 && faces_present != kCubeFaces) return kImageFail;
    const uint32_t faces = faces_present == kCubeFaces ? 6 : 1;
    const uint32_t levels = Read32(data + 28) == 0 ? 1 : Read32(data + 28);
    const uint32_t format = SelectFormat(data);
    if (format == 0xFFFFFFFF) return kImageFail;

    // The caller's record is the first face's top level. Further faces hang off the previous
    // face's top record, and smaller levels off the level before them.
    uint32_t face_record = record;
    for (uint32_t face = 0; face < faces; ++face) {
        if (face != 0) {
            const uint32_t next = NewImage(ctx, 0x1c6690, 0x1c669c);
            if (next == 0) return kImageOutOfMemory;
            // Linked before it is filled in, so when a later step fails every record made so far
            // can still be reached from the caller's record.
            Write32(face_record + kImageNextFace, next);
            face_record = next;
        }
        // Each face starts again at full size, but source and remaining carry on: the file holds
        // all levels of one face before the next face.
        uint32_t w = width, h = height, level_record = face_record;
        for (uint32_t level = 0; level < levels; ++level) {
            if (level != 0) {
                const uint32_t next = NewImage(ctx, 0x1c66f0, 0x1c66fc);
                if (next == 0) return kImageOutOfMemory;
                Write32(level_record + kImageNextLevel, next);
                level_record = next;
            }
            // Sizes in 64 bits: a level too large for the data is refused, never wrapped.
            // A pitch (below 2^35) times rows (below 2^32) can still pass 2^64, so the
            // product is only formed once the pitch fits in what remains.
            uint64_t pitch, rows;
            if (format == 0x0C || format == 0x0E || format == 0x0F) {
                // Compressed formats are sized in 4x4 blocks, rounded up. A width of 5 gives (5 +
                // 3) / 4 = 2 blocks, so a pitch of 16 bytes in format 0x0C and 32 in the other
                // two.
                pitch = (static_cast<uint64_t>(w) + 3) / 4 * (format == 0x0C ? 8 : 16);
                rows = (static_cast<uint64_t>(h) + 3) / 4;
            } else {
                pitch = static_cast<uint64_t>(w) * (format == 6 || format == 7 ? 4 : 2);
                rows = h;
            }
            // A level with no width or height takes no bytes and passes.
            const bool fits = pitch == 0 || rows == 0 || (pitch <= remaining && pitch * rows <= remaining);
            const uint64_t level_bytes = fits ? pitch * rows : 0;
            Write32(level_record + kImageFormat, format);
            Write32(level_record + kImagePixels, source);
            Write32(level_record + kImagePitch, static_cast<uint32_t>(pitch));
            Write32(level_record + kImageLeft, 0);
            Write32(level_record + kImageTop, 0);
            Write32(level_record + kImageRight, w);
            Write32(level_record + kImageBottom, h);
            Write32(level_record + kImagePalette, 0);
            // The pixels belong to the file data, so that data must outlive the whole chain.
            Write32(level_record + kImagePixelsOwned, 0);
            Write32(level_record + kImagePaletteOwned, 0);
            if (!fits) return kImageFail;
            // Neither cast loses bits, since a level that fits is no larger than the 32-bit
            // remaining.
            source += static_cast<uint32_t>(level_bytes);
            remaining -= static_cast<uint32_t>(level_bytes);
            // Each side halves, rounding down, and stays at 1 once there: 8x2 goes to 4x1, 2x1,
            // then 1x1.
            w = w == 1 ? 1 : w / 2;
            h = h == 1 ? 1 : h / 2;
            YieldCheck(ctx);
        }
    }
    return kImageOk;
}

}  // namespace
}  // namespace guest

// this-call (data, size), ret 8: a DDS file.
GUEST_FUNCTION(0x1c6532, gfx_decode_dds) {
    ctx->eax = Decode(ctx, ctx->ecx, Arg(ctx, 0), Arg(ctx, 1));
    return Ret(ctx, 8);
}
