// Dequantising 8x8 inverse transform of the plane decoder's blocks: the two wrappers that
// pick an intra quantiser table by number for the store cores, and the inter transform
// that adds its result to a motion-compensated prediction.
//
// Calls push return addresses chosen inside the calling routine's own range.
#include "guest/console/video_decoding/block_butterfly.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x217ff0, video_idct_put);
GUEST_EXTERN(0x2186a0, video_idct_put_double);

namespace guest {
namespace {

constexpr uint32_t kIntraTables = 0x264660, kInterTables = 0x266660;

using video::IdctScaled;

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

// Frame: ebx, ebp, esi, edi saved, then the workspace at esp (row r at +32r), +256 the
// groups of four rows left in the row pass, +260 e0, +264 e1, +268 e2, +272 e3, +276 o7
// and +280 r11 of the second row of a group while its odd part is formed; the arguments
// start at esp + 308. Row pass registers: esi the group's first workspace row, edi the
// row's destination, ebp its prediction row.
constexpr uint32_t kLocals = 288, kGroups = 256, kPartial = 260, kArguments = kLocals + 20;

void AddRowSteps(GuestContext* ctx, const uint32_t y[8]) {
    for (uint32_t j = 0; j < 8; ++j) {
        Write8(ctx->edi + j, static_cast<uint8_t>(Read8(ctx->ebp + j) + video::IdctPixel(y[j])));
    }
    ctx->edi += Read32(ctx->esp + kArguments + 4);  // pitch
    ctx->ebp += 8;
}

void AddRow(GuestContext* ctx, uint32_t row) {
    uint32_t y[8];
    for (uint32_t j = 0; j < 8; ++j) y[j] = Read32(row + 4 * j);
    video::IdctButterfly(y);
    AddRowSteps(ctx, y);
}

void video_idct_add_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto second_row_odd;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
    ctx->esi = Stack(ctx, kArguments + 8);                                         // coefficients
    ctx->ebx = kInterTables + Shl<uint32_t>(Stack(ctx, kArguments + 12), 8);       // quantiser table
    // Column pass: dequantise, then a column without AC coefficients repeats its DC.
    for (ctx->ecx = 0; ctx->ecx < 8; ++ctx->ecx) {
        uint32_t x[8];
        uint32_t ac = 0;
        for (uint32_t r = 0; r < 8; ++r) {
            const uint32_t k = 8 * r + ctx->ecx;
            const uint32_t coefficient = Read16(ctx->esi + 2 * k);
            if (r != 0) ac |= coefficient;
            x[r] = IdctScaled(Sx16(coefficient), Read32(ctx->ebx + 4 * k));
        }
        if (ac == 0) {
            for (uint32_t r = 1; r < 8; ++r) x[r] = x[0];
        } else {
            video::IdctButterfly(x);
        }
        for (uint32_t r = 0; r < 8; ++r) Write32(ctx->esp + 32 * r + 4 * ctx->ecx, x[r]);
    }
    // Row pass: two groups of four rows, each rounded to a pixel step and added to the
    // prediction.
    ctx->esi = ctx->esp;
    ctx->edi = Stack(ctx, kArguments);          // destination
    ctx->ebp = Stack(ctx, kArguments + 16);     // prediction
    Write32(ctx->esp + kGroups, 2);
group:
    AddRow(ctx, ctx->esi);
    {
        uint32_t x[8];
        for (uint32_t j = 0; j < 8; ++j) x[j] = Read32(ctx->esi + 32 + 4 * j);
        const video::IdctPartial p = video::IdctFirstHalf(x);
        const uint32_t kept[6] = {p.e0, p.e1, p.e2, p.e3, p.o7, p.r11};
        for (uint32_t k = 0; k < 6; ++k) Write32(ctx->esp + kPartial + 4 * k, kept[k]);
        ctx->ecx = p.z10;
        ctx->edx = p.z12;
        ctx->eax = p.z10 + p.z12;
    }
second_row_odd:  // eax = z10 + z12, ecx = z10, edx = z12, the rest in the frame
    {
        uint32_t kept[6];
        for (uint32_t k = 0; k < 6; ++k) kept[k] = Read32(ctx->esp + kPartial + 4 * k);
        uint32_t y[8];
        video::IdctPartial p{kept[0], kept[1], kept[2], kept[3], kept[4], kept[5], ctx->ecx, ctx->edx};
        ctx->eax = video::IdctZ5(ctx->eax);
        video::IdctCombine(video::IdctOddRest(p, ctx->eax), y);
        AddRowSteps(ctx, y);
    }
    AddRow(ctx, ctx->esi + 64);
    AddRow(ctx, ctx->esi + 96);
    ctx->esi += 128;
    Write32(ctx->esp + kGroups, Read32(ctx->esp + kGroups) - 1);
    if (Read32(ctx->esp + kGroups) != 0) {
        YieldCheck(ctx);
        goto group;
    }
    ctx->esp += kLocals;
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
// The second row of a group at the product with 3784 of its odd part: eax = z10 + z12,
// ecx = z10, edx = z12, e0-e3, o7 and r11 at [esp+260..280], esi the group's workspace,
// edi the row's destination, ebp its prediction row, the groups left at [esp+256].
GUEST_ENTRY(0x219444, video_idct_add_219444) { video_idct_add_body(ctx, 1); }
// Inside instructions of the column and row passes; nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x219100, video_idct_add_219100);
GUEST_UNTRANSLATED_ENTRY(0x219200, video_idct_add_219200);
GUEST_UNTRANSLATED_ENTRY(0x219203, video_idct_add_219203);
GUEST_UNTRANSLATED_ENTRY(0x219400, video_idct_add_219400);
GUEST_UNTRANSLATED_ENTRY(0x219600, video_idct_add_219600);
