// The PPM decoder: the text ("P3") and binary ("P6") portable pixmaps, with comments in
// the header, into 32-bit pixels whose top byte is 0xFF. The header is parsed with the
// guest runtime's character tests. Binary data is read three whole bytes at a time: a
// final partial pixel leaves the image incomplete.
#include "guest/console/image_decoders/image_record.h"

GUEST_EXTERN(0x190366, crt_isspace);
GUEST_EXTERN(0x19033d, crt_isdigit);

namespace guest {
namespace {

constexpr uint32_t kFieldWidth = 0, kFieldHeight = 1, kFieldMaximum = 2, kFieldRed = 3, kFieldGreen = 4;

bool IsSpace(GuestContext* ctx, uint32_t ret, uint32_t c) {
    CallCdecl(ctx, ret, crt_isspace, c);
    return ctx->eax != 0;
}

// v x 255 / maximum, unsigned, as the guest's div (maximum is never 0 here). The product is
// kept to 32 bits (the reading taken for sample tokens too large for it), the high word 0.
uint32_t Scaled(GuestContext* ctx, uint32_t v, uint32_t maximum) {
    ctx->eax = v * 255;
    ctx->edx = 0;
    Div32(ctx, 0x1c5f6b, maximum);
    return ctx->eax;
}

uint32_t Decode(GuestContext* ctx, uint32_t record, uint32_t data, uint32_t size) {
    if (size < 2 || Read8(data) != 'P' || (Read8(data + 1) != '3' && Read8(data + 1) != '6')) return kImageFail;
    const bool text = Read8(data + 1) == '3';
    uint32_t cursor = data + 2, left = size - 2;
    if (left == 0) return kImageFail;
    uint32_t field = kFieldWidth, width = 0, maximum = 255, write = 0, end = 0;
    auto consume = [&] {
        cursor += 1;
        left -= 1;
    };
    while (left != 0) {
        if (!text && field == kFieldRed) {
            if (maximum > 255) return kImageFail;
            if (left > 1 && Read8(cursor) == '\r') consume();
            consume();
            while (write < end && left != 0) {
                if (left < 3) return kImageFail;
                const uint32_t red = Scaled(ctx, Read8(cursor), maximum);
                const uint32_t green = Scaled(ctx, Read8(cursor + 1), maximum);
                const uint32_t blue = Scaled(ctx, Read8(cursor + 2), maximum);
                Write32(write, 0xFF000000u | red << 16 | green << 8 | blue);
                cursor += 3;
                left -= 3;
                write += 4;
                YieldCheck(ctx);
            }
            return write == end ? kImageOk : kImageFail;
        }
        if (IsSpace(ctx, 0x1c5dd2, Read8(cursor))) {
            consume();
        } else if (Read8(cursor) == '#') {
            while (left != 0 && Read8(cursor) != '\n') {
                consume();
                YieldCheck(ctx);
            }
            // The line feed. The guest skips this byte even when no bytes are left and reads on
            // past the data; here a comment that runs to the end ends the data.
            if (left != 0) consume();
        } else {
            uint32_t number = 0;
            while (left != 0 && !IsSpace(ctx, 0x1c5e14, Read8(cursor))) {
                CallCdecl(ctx, 0x1c5e27, crt_isdigit, Read8(cursor));
                if (ctx->eax == 0) return kImageFail;
                number = number * 10 + (Read8(cursor) - '0');
                consume();
                YieldCheck(ctx);
            }
            switch (field) {
            case kFieldWidth:
                if (number == 0) return kImageFail;
                width = number;
                break;
            case kFieldHeight: {
                if (number == 0) return kImageFail;
                const uint32_t bytes = width * number * 4;
                CallCdecl(ctx, 0x1c5e96, mem_operator_new, bytes);
                if (ctx->eax == 0) return kImageOutOfMemory;
                Write32(record + kImageFormat, 7);
                Write32(record + kImagePixels, ctx->eax);
                Write32(record + kImagePitch, width * 4);
                Write32(record + kImageLeft, 0);
                Write32(record + kImageTop, 0);
                Write32(record + kImageRight, width);
                Write32(record + kImageBottom, number);
                Write32(record + kImagePixelsOwned, 1);
                write = ctx->eax;
                end = write + bytes;
                break;
            }
            case kFieldMaximum:
                if (number == 0) return kImageFail;
                maximum = number;
                break;
            case kFieldRed:
                if (write == end) return kImageFail;
                Write32(write, 0xFF000000u | Scaled(ctx, number, maximum) << 16);
                break;
            case kFieldGreen: {
                const uint32_t green = Scaled(ctx, number, maximum);
                Write32(write, Read32(write) | green << 8);
                break;
            }
            default: {
                const uint32_t blue = Scaled(ctx, number, maximum);
                Write32(write, Read32(write) | blue);
                write += 4;
                if (write == end) return kImageOk;
                field = kFieldRed - 1;  // the next pixel's red
                break;
            }
            }
            field += 1;
        }
        YieldCheck(ctx);
    }
    return kImageFail;
}

}  // namespace
}  // namespace guest

// this-call (data, size), ret 8: a "P3" or "P6" portable pixmap.
GUEST_FUNCTION(0x1c5d42, gfx_decode_ppm) {
    ctx->eax = Decode(ctx, ctx->ecx, Arg(ctx, 0), Arg(ctx, 1));
    return Ret(ctx, 8);
}
