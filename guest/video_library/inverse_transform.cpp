// Dequantising 8x8 inverse transform of the plane decoder's blocks: the two wrappers that
// pick an intra quantiser table by number for the store cores, and the inter transform
// that adds its result to a motion-compensated prediction.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x217ff0, video_idct_put);
GUEST_EXTERN(0x2186a0, video_idct_put_double);

namespace guest {
namespace {

constexpr uint32_t kIntraTables = 0x264660, kInterTables = 0x266660;
constexpr uint32_t kWorkspaceBytes = 256;  // 64 s32, 8 rows of 32 bytes

uint32_t Scaled(uint32_t v, uint32_t factor) { return Sar<uint32_t>(v * factor, 11); }

// The butterfly on eight 32-bit values, in place.
void Butterfly(uint32_t x[8]) {
    const uint32_t a0 = x[0] + x[4], a1 = x[0] - x[4], a2 = x[2] + x[6], a3 = Scaled(x[2] - x[6], 2896);
    const uint32_t a4 = x[5] + x[3], a5 = x[5] - x[3], a6 = x[1] + x[7], a7 = x[1] - x[7];
    const uint32_t b0 = a4 + a6;
    const uint32_t b1 = Scaled(a5 + a7, 3784);
    const uint32_t b2 = Scaled(a5, static_cast<uint32_t>(-5352)) - b0 + b1;
    const uint32_t b3 = Scaled(a6 - a4, 2896) - b2;
    const uint32_t b4 = Scaled(a7, 2217) + b3 - b1;
    x[0] = a0 + a2 + b0;
    x[1] = a1 + a3 - a2 + b2;
    x[2] = a1 - a3 + a2 + b3;
    x[3] = a0 - a2 - b4;
    x[4] = a0 - a2 + b4;
    x[5] = a1 - a3 + a2 - b3;
    x[6] = a1 + a3 - a2 - b2;
    x[7] = a0 + a2 - b0;
}

// The index-to-table wrappers differ in the core they call and how it takes the pitch.
enum class PutForm { single, doubled };

void IdctPutIndexed(GuestContext* ctx, PutForm form) {
    const uint32_t destination = Arg(ctx, 0), pitch = Arg(ctx, 1), block = Arg(ctx, 2);
    const uint32_t table = kIntraTables + Shl<uint32_t>(Arg(ctx, 3), 8);  // the number is not checked
    if (form == PutForm::single) {
        Push(ctx, pitch);
        Push(ctx, destination);
        ctx->eax = block;
        ctx->edx = table;
        Call(ctx, 0x219010, video_idct_put);
        ctx->esp += 8;
    } else {
        Push(ctx, destination);
        ctx->eax = block;
        ctx->ecx = pitch;
        ctx->edx = table;
        Call(ctx, 0x21903f, video_idct_put_double);
        ctx->ecx = Pop(ctx);
    }
    Ret(ctx, 16);
}

// Frame: ebx, ebp, esi, edi saved, then the workspace at esp (row r at +32r); the
// arguments start at esp + 276. Written as a body so that points inside it can join.
void video_idct_add_body(GuestContext* ctx, int entry) {
    (void)entry;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kWorkspaceBytes;
    ctx->esi = Stack(ctx, kWorkspaceBytes + 28);                                         // coefficients
    ctx->ebx = kInterTables + Shl<uint32_t>(Stack(ctx, kWorkspaceBytes + 32), 8);        // quantiser table
    // Column pass: dequantise, then a column without AC coefficients repeats its DC.
    for (ctx->ecx = 0; ctx->ecx < 8; ++ctx->ecx) {
        uint32_t x[8];
        uint32_t ac = 0;
        for (uint32_t r = 0; r < 8; ++r) {
            const uint32_t k = 8 * r + ctx->ecx;
            const uint32_t coefficient = Read16(ctx->esi + 2 * k);
            if (r != 0) ac |= coefficient;
            x[r] = Scaled(Sx16(coefficient), Read32(ctx->ebx + 4 * k));
        }
        if (ac == 0) {
            for (uint32_t r = 1; r < 8; ++r) x[r] = x[0];
        } else {
            Butterfly(x);
        }
        for (uint32_t r = 0; r < 8; ++r) Write32(ctx->esp + 32 * r + 4 * ctx->ecx, x[r]);
    }
    // Row pass: transform each row, round to a pixel step and add to the prediction.
    ctx->edi = Stack(ctx, kWorkspaceBytes + 20);           // destination
    ctx->ebp = Stack(ctx, kWorkspaceBytes + 36);           // prediction
    for (ctx->ecx = 0; ctx->ecx < 8; ++ctx->ecx) {
        uint32_t y[8];
        for (uint32_t j = 0; j < 8; ++j) y[j] = Read32(ctx->esp + 32 * ctx->ecx + 4 * j);
        Butterfly(y);
        for (uint32_t j = 0; j < 8; ++j) {
            const uint32_t step = Sar<uint32_t>(y[j] + 127, 8);
            Write8(ctx->edi + j, static_cast<uint8_t>(Read8(ctx->ebp + 8 * ctx->ecx + j) + step));
        }
        ctx->edi += Stack(ctx, kWorkspaceBytes + 24);       // pitch
    }
    ctx->esp += kWorkspaceBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 20);
}

}  // namespace
}  // namespace guest

// stdcall (destination, pitch, coefficients, quantiser number), ret 16: eax as the core left it.
GUEST_FUNCTION(0x218ff0, video_idct_put_indexed) { IdctPutIndexed(ctx, PutForm::single); }
// stdcall (destination, pitch, coefficients, quantiser number), ret 16: ecx = destination.
GUEST_FUNCTION(0x219020, video_idct_put_double_indexed) { IdctPutIndexed(ctx, PutForm::doubled); }
// stdcall (destination, pitch, coefficients, quantiser number, prediction), ret 20.
GUEST_FUNCTION(0x219050, video_idct_add) { video_idct_add_body(ctx, 0); }
