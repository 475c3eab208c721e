// The 8x8 inverse transform of intra-coded blocks: dequantise, a column pass into a
// workspace of 32-bit values, a row pass rounded to pixel bytes (never clamped), stored
// once as 8x8 bytes or enlarged to 16x16 in 2x2 squares.
//
// Frames. Both routines save ebx, ebp, esi and edi, then reserve their locals; the
// workspace is at esp (W(r, c) at +32r + 4c) and the word at +256 counts the columns left
// in the column pass and the groups of four rows left in the row pass.
// - video_idct_put (300 bytes): +260 e0, +264 e1, +268 e2, +272 e3, +276 o7, +280 o6,
//   +284 o5, +288 o4 of the row being stored; destination at +320, stride at +324.
// - video_idct_put_double (308 bytes): +260 twice the stride, +264 + 4k the pixel step of
//   column k of the row being packed; destination at +328.
// Column pass registers: esi the coefficient column, edx the factor column, edi the
// workspace column, eax the OR of the column's AC coefficients. Row pass registers: esi
// the group's first workspace row; video_idct_put: edi the row's destination, ebp the
// stride; video_idct_put_double: edi and ebp the two lines of the row.
#include "guest/console/video_decoding/block_butterfly.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {

using video::IdctParts;
using video::IdctPixel;
using video::IdctScaled;

constexpr uint32_t kCounter = 256;

// One column: a column whose rows 1-7 are zero repeats its dequantised DC.
// from_last_test joins at the last step of the zero test (eax holds rows 1-6).
void ColumnPass(GuestContext* ctx, bool from_last_test) {
    if (from_last_test) goto last_test;
    Write32(ctx->esp + kCounter, 8);
column:
    ctx->eax = 0;
    for (uint32_t r = 1; r < 7; ++r) ctx->eax |= Read16(ctx->esi + 16 * r);
last_test:
    ctx->ebx = Read16(ctx->esi + 112);
    ctx->eax |= ctx->ebx;
    if ((ctx->eax & 0xFFFF) == 0) {
        ctx->ecx = IdctScaled(Sx16(Read16(ctx->esi)), Read32(ctx->edx));
        for (uint32_t r = 0; r < 8; ++r) Write32(ctx->edi + 32 * r, ctx->ecx);
    } else {
        uint32_t x[8];
        for (uint32_t r = 0; r < 8; ++r) x[r] = IdctScaled(Sx16(Read16(ctx->esi + 16 * r)), Read32(ctx->edx + 32 * r));
        video::IdctButterfly(x);
        for (uint32_t r = 0; r < 8; ++r) Write32(ctx->edi + 32 * r, x[r]);
    }
    ctx->esi += 2;
    ctx->edx += 4;
    ctx->edi += 4;
    Write32(ctx->esp + kCounter, Read32(ctx->esp + kCounter) - 1);
    if (Read32(ctx->esp + kCounter) != 0) {
        YieldCheck(ctx);
        goto column;
    }
}

void ColumnPassSetUp(GuestContext* ctx) {
    ctx->esi = ctx->eax;  // coefficients
    ctx->edi = ctx->esp;  // workspace
}

// ---- video_idct_put ----

constexpr uint32_t kPutLocals = 300, kPutParts = 260, kPutDestination = 320, kPutStride = 324;

void StoreParts(GuestContext* ctx, const IdctParts& p) {
    const uint32_t v[8] = {p.e0, p.e1, p.e2, p.e3, p.o7, p.o6, p.o5, p.o4};
    for (uint32_t k = 0; k < 8; ++k) Write32(ctx->esp + kPutParts + 4 * k, v[k]);
}

// The row's sums and differences into the frame.
void PutRowParts(GuestContext* ctx, uint32_t row) {
    uint32_t x[8];
    for (uint32_t k = 0; k < 8; ++k) x[k] = Read32(row + 4 * k);
    const video::IdctPartial partial = video::IdctFirstHalf(x);
    StoreParts(ctx, video::IdctOddRest(partial, video::IdctZ5(partial.z10 + partial.z12)));
}

// The row's output stage: e0 is reloaded from the frame first; the destination advances
// by the stride after the row's last byte store.
void PutRowStore(GuestContext* ctx) {
    ctx->eax = Read32(ctx->esp + kPutParts);
    uint32_t v[8];
    for (uint32_t k = 0; k < 8; ++k) v[k] = Read32(ctx->esp + kPutParts + 4 * k);
    uint32_t y[8];
    video::IdctCombine({ctx->eax, v[1], v[2], v[3], v[4], v[5], v[6], v[7]}, y);
    for (uint32_t c = 0; c < 8; ++c) Write8(ctx->edi + c, static_cast<uint8_t>(IdctPixel(y[c])));
    ctx->edi += ctx->ebp;
}

enum PutEntry { kPutStart, kPutFourthRow, kPutFourthStore, kPutReloadE0 };

void video_idct_put_body(GuestContext* ctx, PutEntry entry) {
    if (entry == kPutFourthRow) goto fourth_row;
    if (entry == kPutFourthStore) goto fourth_store;
    if (entry == kPutReloadE0) {
        ctx->eax = Read32(ctx->esp + kPutParts);
        goto fourth_store;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kPutLocals;
    ColumnPassSetUp(ctx);
    ColumnPass(ctx, false);
    ctx->esi = ctx->esp;
    ctx->edi = Read32(ctx->esp + kPutDestination);
    ctx->ebp = Read32(ctx->esp + kPutStride);
    Write32(ctx->esp + kCounter, 2);
group:
    for (uint32_t k = 0; k < 3; ++k) {
        PutRowParts(ctx, ctx->esi + 32 * k);
        PutRowStore(ctx);
    }
fourth_row:  // edi: the fourth row's destination
    PutRowParts(ctx, ctx->esi + 96);
fourth_store:
    PutRowStore(ctx);
    ctx->esi += 128;
    Write32(ctx->esp + kCounter, Read32(ctx->esp + kCounter) - 1);
    if (Read32(ctx->esp + kCounter) != 0) {
        YieldCheck(ctx);
        goto group;
    }
    ctx->eax = ctx->edi;
    ctx->edx = 0;
    ctx->esp += kPutLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ecx = ctx->esp + 24;
    Ret(ctx);
}

// ---- video_idct_put_double ----

constexpr uint32_t kDoubleLocals = 308, kDoubleTwiceStride = 260, kDoublePixels = 264, kDoubleDestination = 328;

// Word j of the row: pixels 2j and 2j + 1 each twice, to both lines.
void PackWord(GuestContext* ctx, uint32_t j) {
    const uint32_t a = Read32(ctx->esp + kDoublePixels + 8 * j) & 0xFF;
    const uint32_t b = Read32(ctx->esp + kDoublePixels + 8 * j + 4) & 0xFF;
    ctx->eax = a | a << 8 | b << 16 | b << 24;
    Write32(ctx->edi + 4 * j, ctx->eax);
    Write32(ctx->ebp + 4 * j, ctx->eax);
}

// A row whose W(r, 0) is in eax and W(r, 4) in ebx: its pixel steps into the frame.
void DoubleRowSteps(GuestContext* ctx, uint32_t row) {
    uint32_t x[8];
    for (uint32_t k = 0; k < 8; ++k) x[k] = Read32(row + 4 * k);
    x[0] = ctx->eax;
    x[4] = ctx->ebx;
    video::IdctButterfly(x);
    for (uint32_t k = 0; k < 8; ++k) Write32(ctx->esp + kDoublePixels + 4 * k, IdctPixel(x[k]));
}

void LoadRowEnds(GuestContext* ctx, uint32_t row) {
    ctx->ebx = Read32(row + 16);
    ctx->eax = Read32(row);
}

void NextLines(GuestContext* ctx) {
    ctx->edi += Read32(ctx->esp + kDoubleTwiceStride);
    ctx->ebp += Read32(ctx->esp + kDoubleTwiceStride);
}

enum DoubleEntry { kDoubleStart, kDoubleLastTest, kDoubleFirstRow, kDoubleFourthPacking };

void video_idct_put_double_body(GuestContext* ctx, DoubleEntry entry) {
    if (entry == kDoubleLastTest) goto last_test;
    if (entry == kDoubleFirstRow) goto first_row;
    if (entry == kDoubleFourthPacking) goto fourth_packing;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kDoubleLocals;
    Write32(ctx->esp + kDoubleTwiceStride, ctx->ecx + ctx->ecx);
    ctx->ebp = Read32(ctx->esp + kDoubleDestination) + ctx->ecx;  // the second line
    ColumnPassSetUp(ctx);
    ColumnPass(ctx, false);
    goto row_pass;
last_test:
    ColumnPass(ctx, true);
row_pass:
    ctx->esi = ctx->esp;
    ctx->edi = Read32(ctx->esp + kDoubleDestination);
    Write32(ctx->esp + kCounter, 2);
group:
    LoadRowEnds(ctx, ctx->esi);
first_row:
    DoubleRowSteps(ctx, ctx->esi);
    for (uint32_t j = 0; j < 4; ++j) PackWord(ctx, j);
    NextLines(ctx);
    for (uint32_t k = 1; k < 3; ++k) {
        LoadRowEnds(ctx, ctx->esi + 32 * k);
        DoubleRowSteps(ctx, ctx->esi + 32 * k);
        for (uint32_t j = 0; j < 4; ++j) PackWord(ctx, j);
        NextLines(ctx);
    }
    LoadRowEnds(ctx, ctx->esi + 96);
    DoubleRowSteps(ctx, ctx->esi + 96);
    PackWord(ctx, 0);
    PackWord(ctx, 1);
fourth_packing:  // words 0 and 1 of the fourth row stored
    PackWord(ctx, 2);
    PackWord(ctx, 3);
    NextLines(ctx);
    ctx->esi += 128;
    Write32(ctx->esp + kCounter, Read32(ctx->esp + kCounter) - 1);
    if (Read32(ctx->esp + kCounter) != 0) {
        YieldCheck(ctx);
        goto group;
    }
    ctx->ecx = ctx->edi;
    ctx->edx = 0;
    ctx->esp += kDoubleLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->eax = ctx->esp + 24;
    Ret(ctx);
}

}  // namespace
}  // namespace guest

// eax = coefficients, edx = factors; cdecl (destination, stride): eax = destination + 8
// strides, ecx = esp at entry + 24, edx = 0.
GUEST_FUNCTION(0x217ff0, video_idct_put) { video_idct_put_body(ctx, guest::kPutStart); }
// At the fourth row of a group: esi the group, edi the row's destination (the third row's
// advanced by the stride), ebp the stride, the groups left at [esp+256].
GUEST_ENTRY(0x218564, video_idct_put_218564) { video_idct_put_body(ctx, guest::kPutFourthRow); }
// The fourth row's output stage: its parts at [esp+260..288], edi its destination.
GUEST_ENTRY(0x218601, video_idct_put_218601) { video_idct_put_body(ctx, guest::kPutFourthStore); }
// One byte early: reloads e0 once more, then as 0x218601.
GUEST_ENTRY(0x218600, video_idct_put_218600) { video_idct_put_body(ctx, guest::kPutReloadE0); }
// Inside instructions; the stray bytes write far outside the frame and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x218422, video_idct_put_218422);
GUEST_UNTRANSLATED_ENTRY(0x218500, video_idct_put_218500);

// eax = coefficients, edx = factors, ecx = stride; cdecl (destination): ecx = destination
// + 16 strides, eax = esp at entry + 24, edx = 0.
GUEST_FUNCTION(0x2186a0, video_idct_put_double) { video_idct_put_double_body(ctx, guest::kDoubleStart); }
// The last step of a column's zero test: eax the OR of rows 1-6, esi, edx, edi the column's
// coefficient, factor and workspace addresses, [esp+256] the columns left, [esp+260] and
// ebp the doubled stride and second line as the prologue set them.
GUEST_ENTRY(0x218700, video_idct_put_double_218700) { video_idct_put_double_body(ctx, guest::kDoubleLastTest); }
// A group's first row with eax = W(r, 0) and ebx = W(r, 4) loaded; esi the group, edi and
// ebp its lines, [esp+256] the groups left.
GUEST_ENTRY(0x2188f6, video_idct_put_double_2188f6) { video_idct_put_double_body(ctx, guest::kDoubleFirstRow); }
// The fourth row's packing after its words 0 and 1: steps at [esp+264..292].
GUEST_ENTRY(0x218f56, video_idct_put_double_218f56) { video_idct_put_double_body(ctx, guest::kDoubleFourthPacking); }
// Inside an instruction (a pop into esp); nothing reaches it.
GUEST_UNTRANSLATED_ENTRY(0x218f14, video_idct_put_double_218f14);
