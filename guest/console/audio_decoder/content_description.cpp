// The copy of the content description's five strings (title, author, rights notice,
// description, rating) from the container header into the caller's buffers, each cut
// to its buffer's capacity, with every copied string's full length reported back.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x1f08ac, adec_container_read_bytes);

namespace guest {
namespace {
constexpr uint32_t kHeaderField = 192;
constexpr uint32_t kPiece = 128;
}  // namespace
}  // namespace guest

// stdcall (container, AdecContentDescription) -> 0, 2 without either, 3 when a string
// cannot be read whole.
GUEST_FUNCTION(0x1effcb, adec_container_content_description) {
    const uint32_t c = Arg(ctx, 0), d = Arg(ctx, 1);
    if (c == 0 || d == 0) return ReturnWith(ctx, 2, 8);
    if (Read32(c + 152) == 0) {
        for (uint32_t i = 0; i < 5; ++i) Write16(d + 2 * i, 0);
        return ReturnWith(ctx, 0, 8);
    }
    uint32_t offset = Read32(c + 152);
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t length = Read16(c + 156 + 2 * i), capacity = Sx16(Read16(d + 2 * i)),
                       buffer = Read32(d + 10 + 4 * i);
        if (S32(capacity) > 0) {
            if (buffer != 0) {
                if (length != 0) {
                    const uint32_t k = length < capacity ? length : capacity;
                    CallStdcall(ctx, 0x1f0040 + 0x30 * i, adec_container_read_bytes, c, offset, k, buffer);
                    if (ctx->eax != k) return ReturnWith(ctx, 3, 8);
                } else {
                    Write16(buffer, 0);
                }
            }
            Write16(d + 2 * i, length);
        }
        offset += length;
    }
    return ReturnWith(ctx, 0, 8);
}

// Entries into the body of the routine above, with no callers.
GUEST_UNTRANSLATED_ENTRY(0x1f0000, adec_container_content_description_1f0000);
GUEST_UNTRANSLATED_ENTRY(0x1f001d, adec_container_content_description_1f001d);
GUEST_UNTRANSLATED_ENTRY(0x1f001f, adec_container_content_description_1f001f);

// stdcall (container, file offset, count, destination) -> count, or 0 when a piece of at
// most 128 bytes cannot be read whole (or there is no destination).
GUEST_FUNCTION(0x1f08ac, adec_container_read_bytes) {
    const uint32_t c = Arg(ctx, 0);
    uint32_t offset = Arg(ctx, 1), count = Arg(ctx, 2), dest = Arg(ctx, 3), total = 0;
    if (dest != 0) {
        while (count > 0) {
            const uint32_t n = count < kPiece ? count : kPiece;
            uint32_t data = 0;
            if (ContainerRead(ctx, 0x1f08e4, c, kHeaderField, offset, n, &data) != n) {
                total = 0;
                break;
            }
            CopyGuestBytes(dest, data, n);
            dest += n;
            offset += n;
            count -= n;
            total += n;
            YieldCheck(ctx);
        }
    }
    ctx->eax = total;
    return Ret(ctx, 16);
}
