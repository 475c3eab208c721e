// The JPEG loader: decodes a JPEG file held whole in guest memory through the helper
// library's JPEG decoder into 8-bit luminance or 32-bit colour, with a source that reads
// from the memory block and an error exit that long-jumps back into the loader.
#include "guest/console/image_decoders/image_record.h"
#include "guest/console/image_decoders/jpeg/jpeg_records.h"
#include "guest/console/image_decoders/loader_frame.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x190ab8, crt_setjmp);
GUEST_EXTERN(0x190a3c, crt_longjmp);
GUEST_EXTERN(0x1cb475, jpeg_error_record_defaults);
GUEST_EXTERN(0x1c96b3, jpeg_decompress_create);
GUEST_EXTERN(0x1c9a2c, jpeg_header_read);
GUEST_EXTERN(0x1c9bbc, jpeg_decompress_begin);
GUEST_EXTERN(0x1c9b38, jpeg_scanlines_read);
GUEST_EXTERN(0x1c9985, jpeg_decompress_end);
GUEST_EXTERN(0x1c9773, jpeg_decompress_free);

namespace guest {
namespace {

constexpr uint32_t kEmptyCallback = 0x1d63e1;
constexpr uint32_t kOutputMessage = 0x1cb37f;
constexpr uint32_t kJumpBuffer = 132;  // after the error manager in the loader's error record
constexpr uint32_t kSourceBytes = 36, kSrcFileData = 28, kSrcFileSize = 32;

// The frame below ebp: the decompression record, the error record with its jump buffer,
// then the loader's own words. esi holds the image throughout (setjmp keeps it).
constexpr uint32_t kFrameBytes = 0x280;
constexpr uint32_t kRecordAt = 0x1A8, kErrorAt = 0x26C, kResultAt = 0x270, kRowsAt = 0x274, kPitchAt = 0x278;
constexpr uint32_t kWriteAt = 0x27C;

uint32_t Local(GuestContext* ctx, uint32_t at) { return Read32(ctx->ebp - at); }
void SetLocal(GuestContext* ctx, uint32_t at, uint32_t v) { Write32(ctx->ebp - at, v); }

// Entry 0 at the start, entry 1 at setjmp's return, where a long jump resumes too.
void DecodeJpegBody(GuestContext* ctx, int entry) {
    uint32_t cinfo = 0, err = 0, source = 0, memory = 0, components = 0, width = 0, height = 0;
    if (entry == 1) goto after_setjmp;
    EnterLoaderFrame(ctx, kFrameBytes);
    ctx->esi = ctx->ecx;
    cinfo = ctx->ebp - kRecordAt;
    err = ctx->ebp - kErrorAt;
    CallCdecl(ctx, 0x1c56c8, jpeg_error_record_defaults, err);
    Write32(cinfo + kJdError, err);
    Write32(err + kErrExit, 0x1c5669);
    Write32(err + kErrOutput, kEmptyCallback);
    PushArgs(ctx, err + kJumpBuffer, 0u);
    Call(ctx, 0x1c56e6, crt_setjmp);
after_setjmp:  // 0x1c56e6
    ctx->esp += 8;
    cinfo = ctx->ebp - kRecordAt;
    err = ctx->ebp - kErrorAt;
    if (ctx->eax != 0) {
        SetLocal(ctx, kResultAt, kImageFail);
        goto release;
    }
    CallCdecl(ctx, 0x1c56f9, jpeg_decompress_create, cinfo, kJpegVersion, kJpegRecordBytes);
    source = JpegAllocSmall(ctx, 0x1c570e, cinfo, kPoolPermanent, kSourceBytes);
    Write32(cinfo + kJdSource, source);
    Write32(source + kSrcNext, 0);
    Write32(source + kSrcCount, 0);
    Write32(source + kSrcInit, kEmptyCallback);
    Write32(source + kSrcFill, 0x1c5685);
    Write32(source + kSrcSkip, 0x1c569a);
    Write32(source + kSrcResync, 0x1cb1ce);
    Write32(source + kSrcTerm, kEmptyCallback);
    Write32(source + kSrcFileData, FrameParam(ctx, 0));
    Write32(source + kSrcFileSize, FrameParam(ctx, 1));
    CallCdecl(ctx, 0x1c5760, jpeg_header_read, cinfo, 1u);
    Write32(err + kErrOutput, kOutputMessage);
    CallCdecl(ctx, 0x1c5775, jpeg_decompress_begin, cinfo);
    components = Read32(cinfo + kJdOutputComponents);
    width = Read32(cinfo + kJdOutputWidth);
    height = Read32(cinfo + kJdOutputHeight);
    if (components == 1) {
        Write32(ctx->esi + kImageFormat, 0);
        SetLocal(ctx, kPitchAt, width);
    } else if (components == 3) {
        Write32(ctx->esi + kImageFormat, 7);
        SetLocal(ctx, kPitchAt, width * 4);
    } else {
        SetLocal(ctx, kResultAt, kImageFail);
        goto release;
    }
    Write32(ctx->esi + kImageRight, width);
    Write32(ctx->esi + kImageBottom, height);
    Write32(ctx->esi + kImageLeft, 0);
    Write32(ctx->esi + kImageTop, 0);
    Write32(ctx->esi + kImagePixelsOwned, 1);
    CallCdecl(ctx, 0x1c57c3, mem_operator_new, height * Local(ctx, kPitchAt));
    Write32(ctx->esi + kImagePixels, ctx->eax);
    Write32(ctx->esi + kImagePitch, Local(ctx, kPitchAt));
    if (ctx->eax == 0) {
        SetLocal(ctx, kResultAt, kImageOutOfMemory);
        goto release;
    }
    SetLocal(ctx, kWriteAt, ctx->eax);
    memory = Read32(cinfo + kJdMemory);
    CallCdecl(ctx, 0x1c57f0, Read32(memory + kMemAllocSarray), cinfo, kPoolImage, width * components, 1u);
    SetLocal(ctx, kRowsAt, ctx->eax);
    if (ctx->eax == 0) {
        SetLocal(ctx, kResultAt, kImageOutOfMemory);
        goto release;
    }
    while (Read32(cinfo + kJdOutputScanline) < Read32(cinfo + kJdOutputHeight)) {
        CallCdecl(ctx, 0x1c5820, jpeg_scanlines_read, cinfo, Local(ctx, kRowsAt), 1u);
        const uint32_t row = Read32(Local(ctx, kRowsAt)), write = Local(ctx, kWriteAt);
        const uint32_t out_width = Read32(cinfo + kJdOutputWidth);
        if (Read32(ctx->esi + kImageFormat) == 0) {
            for (uint32_t x = 0; x < out_width; ++x) Write8(write + x, Read8(row + x));
        } else {
            for (uint32_t x = 0; x < out_width; ++x) {
                const uint32_t s = row + 3 * x;
                Write32(write + 4 * x, Read8(s) << 16 | Read8(s + 1) << 8 | Read8(s + 2));
            }
        }
        SetLocal(ctx, kWriteAt, write + Local(ctx, kPitchAt));
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x1c58b0, jpeg_decompress_end, cinfo);
    SetLocal(ctx, kResultAt, kImageOk);
release:
    CallCdecl(ctx, 0x1c58d8, jpeg_decompress_free, ctx->ebp - kRecordAt);
    return LeaveLoaderFrame(ctx, Local(ctx, kResultAt), 8);
}

}  // namespace
}  // namespace guest

// cdecl (record): the library's error exit while the loader runs; long-jumps back.
GUEST_FUNCTION(0x1c5669, gfx_jpeg_error_exit) {
    const uint32_t cinfo = Arg(ctx, 0);
    const uint32_t err = Read32(cinfo + kJdError);
    CallCdecl(ctx, 0x1c5677, Read32(err + kErrOutput), cinfo);
    CallCdecl(ctx, 0x1c5683, crt_longjmp, err + kJumpBuffer, 1u);
    Unreachable(ctx, 0x1c5683);
}

// cdecl (record): al = 1; every call hands over the whole file again from its start.
GUEST_FUNCTION(0x1c5685, gfx_jpeg_fill_input) {
    const uint32_t source = Read32(Arg(ctx, 0) + kJdSource);
    Write32(source + kSrcNext, Read32(source + kSrcFileData));
    Write32(source + kSrcCount, Read32(source + kSrcFileSize));
    ctx->eax = 1;
    return Ret(ctx);
}

// cdecl (record, count): moves on through the file, never past its end.
GUEST_FUNCTION(0x1c569a, gfx_jpeg_skip_input) {
    const uint32_t source = Read32(Arg(ctx, 0) + kJdSource);
    uint32_t count = Arg(ctx, 1);
    // A count beyond the bytes left would leave the file: it stops at the end instead. A
    // negative count (a segment length below 2) moves back over the length just read, as
    // the guest does; that stays inside the file: at most two bytes back over the two just
    // read, and a length split by a refill takes the file's first byte, the 0xFF of its
    // first marker, as its low byte, so it is never below 2.
    if (S32(count) > 0 && count > Read32(source + kSrcCount)) count = Read32(source + kSrcCount);
    Write32(source + kSrcNext, Read32(source + kSrcNext) + count);
    Write32(source + kSrcCount, Read32(source + kSrcCount) - count);
    return Ret(ctx);
}

// this-call (data, size), ret 8: eax = 0, E_FAIL or E_OUTOFMEMORY.
GUEST_TRY_FUNCTION(0x1c56ab, gfx_decode_jpeg) { DecodeJpegBody(ctx, 0); }
GUEST_ENTRY(0x1c56e6, gfx_decode_jpeg_1c56e6) { DecodeJpegBody(ctx, 1); }
