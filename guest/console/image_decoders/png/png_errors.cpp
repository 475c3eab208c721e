// The PNG decoder's errors and warnings: the caller's callbacks, messages prefixed with
// the name of the chunk being read, and the long jump that ends every error.
#include "guest/console/image_decoders/png/png_record.h"

GUEST_EXTERN(0x190a3c, crt_longjmp);

namespace guest {
namespace {

constexpr uint32_t kHexDigits = 0x1dc5a8;  // 16 digit characters
constexpr uint32_t kMessageChars = 63;     // of the message after the chunk name
constexpr uint32_t kChunkMessageFrame = 0x54;  // 82 bytes of text, rounded to words

// A chunk-name byte the message can show as it is.
bool Printable(uint32_t c) { return !(c < 41 || c > 122 || (c >= 91 && c <= 96)); }

// Formats into a buffer on the routine's own frame and passes it to `report`.
void ReportChunkMessage(GuestContext* ctx, uint32_t format_return, uint32_t report_return, GuestFunction report) {
    const uint32_t record = Arg(ctx, 0), message = Arg(ctx, 1);
    ctx->esp -= kChunkMessageFrame;
    const uint32_t buffer = ctx->esp;
    PushArgs(ctx, record, message);
    ctx->ecx = buffer;
    Call(ctx, format_return, png_format_chunk_message);
    ctx->esp += 8;
    CallCdecl(ctx, report_return, report, record, buffer);
    ctx->esp += kChunkMessageFrame;
}

}  // namespace
}  // namespace guest

// ecx = buffer; cdecl (record, message or 0): the chunk name, each byte that is no letter
// or plain sign as [hh], then ": " and at most 63 characters of the message.
GUEST_FUNCTION(0x1cb4c1, png_format_chunk_message) {
    const uint32_t buffer = ctx->ecx, record = Arg(ctx, 0), message = Arg(ctx, 1);
    uint32_t i = 0;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t c = Read8(record + kPngChunkName + k);
        if (Printable(c)) {
            Write8(buffer + i++, c);
        } else {
            Write8(buffer + i, '[');
            Write8(buffer + i + 1, Read8(kHexDigits + (c >> 4)));
            Write8(buffer + i + 2, Read8(kHexDigits + (c & 15)));
            Write8(buffer + i + 3, ']');
            i += 4;
        }
    }
    if (message == 0) {
        Write8(buffer + i, 0);
        return Ret(ctx);
    }
    Write8(buffer + i, ':');
    Write8(buffer + i + 1, ' ');
    i += 2;
    uint32_t n = 0;
    for (uint32_t c; n < kMessageChars && (c = Read8(message + n)) != 0; ++n) Write8(buffer + i + n, c);
    Write8(buffer + i + n, 0);
    return Ret(ctx);
}

// cdecl (record, error context, error callback, warning callback).
GUEST_FUNCTION(0x1cb548, png_set_error_callbacks) {
    const uint32_t record = Arg(ctx, 0);
    Write32(record + kPngErrorContext, Arg(ctx, 1));
    Write32(record + kPngErrorCallback, Arg(ctx, 2));
    Write32(record + kPngWarningCallback, Arg(ctx, 3));
    return Ret(ctx);
}

// cdecl (record, message): the error callback, then the long jump to the record's jump
// buffer with 1, whether or not the callback returned.
GUEST_FUNCTION(0x1cb562, png_raise_error) {
    const uint32_t record = Arg(ctx, 0), message = Arg(ctx, 1);
    if (const uint32_t callback = Read32(record + kPngErrorCallback); callback != 0)
        CallCdecl(ctx, 0x1cb572, callback, record, message);
    PushArgs(ctx, record + kPngJumpBuffer, 1);
    Call(ctx, 0x1cb57a, crt_longjmp);
    Unreachable(ctx, 0x1cb57a);
}

// cdecl (record, message): the warning callback when there is one; nothing else.
GUEST_FUNCTION(0x1cb580, png_warn) {
    const uint32_t record = Arg(ctx, 0), message = Arg(ctx, 1);
    if (const uint32_t callback = Read32(record + kPngWarningCallback); callback != 0)
        CallCdecl(ctx, 0x1cb590, callback, record, message);
    return Ret(ctx);
}

// cdecl (record, message): the error with the chunk name in front.
GUEST_FUNCTION(0x1cb595, png_raise_chunk_error) {
    ReportChunkMessage(ctx, 0x1cb5a8, 0x1cb5b5, png_raise_error);
    Unreachable(ctx, 0x1cb5b5);
}

// cdecl (record, message): the warning with the chunk name in front.
GUEST_FUNCTION(0x1cb5ba, png_chunk_warn) {
    ReportChunkMessage(ctx, 0x1cb5cd, 0x1cb5da, png_warn);
    return Ret(ctx);
}
