// The 32-bit converter families (with and without alpha) share their entries' call of the
// row drivers and one per-pixel walk of the scalar routines: the
// routines differ only in which rows they write, the doubling of each pixel, the grey or
// colour path and the alpha byte. The walk keeps its loop state in guest registers so that
// the entries inside the loops can resume it.
#pragma once
#include <initializer_list>

#include "guest/console/video_output/converter_driver.h"
#include "guest/console/video_output/row_output.h"
#include "runtime/kit/kit.h"

namespace guest::video {

// Scratch words of video_row_state and the tables the scalar converters read.
constexpr uint32_t kGTerm = 0x491488, kBTerm = 0x49148C, kRTerm = 0x491490, kDstPitch = 0x4914AC;
constexpr uint32_t kLumaClampPtr = 0x48FC18, kClamp8 = 0x490038, kGrey32 = 0x48B3A8;
constexpr uint32_t kCbToB32 = 0x4914B0, kCrToG32 = 0x4918B0, kCbToG32 = 0x491CB0, kCrToR32 = 0x4920B0;

struct Scalar32Shape {
    bool run;     // both rows, (count, column), returns column + count; else row 0, (column, count)
    bool grey;    // luma only
    bool alpha;   // alpha byte in bits 24-31
    bool x2, v2;  // doubled width, doubled height
};

// Where a walk is entered: at the start, or at one of the places inside the per-pixel loop
// that the dispatch table names (registers as each case's comment in Scalar32Walk says).
enum class Scalar32Resume { Start, Row0Green, Row0Blue, Row1Join, ChromaStore };

// The clamp table as the converters read it: a blue term of -258 with a luma value of 0 or 1
// would read the two words below the table, so an address below it reads its first entry (0).
inline uint32_t ReadClamped(uint32_t address) { return Read32(address < kClamp8 ? kClamp8 : address); }

// The channel of clamp pointer p for a term word.
inline uint32_t Channel(uint32_t p, uint32_t term_word) { return ReadClamped(p + 4 * Read32(term_word)); }

// Stores one output pixel at the row's destination as the doubling asks and advances it.
inline void StorePixel(const Scalar32Shape& s, uint32_t dst_word, uint32_t pixel) {
    const uint32_t dst = Read32(dst_word), pitch = Read32(kDstPitch);
    Write32(dst, pixel);
    if (s.x2) Write32(dst + 4, pixel);
    if (s.v2) {
        Write32(dst + pitch, pixel);
        if (s.x2) Write32(dst + pitch + 4, pixel);
    }
    Write32(dst_word, dst + (s.x2 ? 8 : 4));
}

// The next luma byte of a row (pointer advanced).
inline uint32_t NextLuma(uint32_t luma_word) {
    const uint32_t luma = Read32(luma_word), y = Read8(luma);
    Write32(luma_word, luma + 1);
    return y;
}

// With alpha, joins the row's next alpha byte to eax in bits 24-31 (pointer advanced).
inline void JoinAlpha(GuestContext* ctx, const Scalar32Shape& s, uint32_t alpha_word) {
    if (!s.alpha) return;
    const uint32_t a = Read32(alpha_word);
    ctx->eax |= uint32_t(Read8(a)) << 24;
    Write32(alpha_word, a + 1);
}

// The walk. Stack after its three pushes (ebx, esi, edi): [esp+0x10], [esp+0x14] the
// arguments. In the loop esi = the source column, edi = the pixels left (the current one
// included), edx = the clamp pointer of the current luma byte, eax = the pixel being
// assembled, ecx = the channel about to be joined.
inline void Scalar32Walk(GuestContext* ctx, const Scalar32Shape& s, Scalar32Resume at) {
    uint32_t y = 0;
    switch (at) {
    case Scalar32Resume::Start: break;
    case Scalar32Resume::Row0Green: goto row0_green;
    case Scalar32Resume::Row0Blue: goto row0_blue;
    case Scalar32Resume::Row1Join: goto row1_join;
    case Scalar32Resume::ChromaStore: goto chroma_store;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, s.run ? 0x14 : 0x10);
    ctx->edi = Stack(ctx, s.run ? 0x10 : 0x14);
    // A run is never called with 0 pixels; one that were would convert nothing here
    // rather than walk the whole address space.
    if (ctx->edi == 0) goto done;
pixel:
    if (s.grey) {
        y = NextLuma(kLumaRow0);
        ctx->eax = Read32(kGrey32 + 4 * y);
        JoinAlpha(ctx, s, kAlphaRow0);
        StorePixel(s, kDstRow0, ctx->eax);
        if (s.run) {
            y = NextLuma(kLumaRow1);
            ctx->eax = Read32(kGrey32 + 4 * y);
            JoinAlpha(ctx, s, kAlphaRow1);
            StorePixel(s, kDstRow1, ctx->eax);
        }
        goto next;
    }
    {
        const uint32_t cb = Read8(Read32(kChromaSecond)), cr = Read8(Read32(kChromaFirst));
        Write32(kBTerm, Read32(kCbToB32 + 4 * cb));
        Write32(kGTerm, Read32(kCrToG32 + 4 * cr) + Read32(kCbToG32 + 4 * cb));
        Write32(kRTerm, Read32(kCrToR32 + 4 * cr));
    }
    y = NextLuma(kLumaRow0);
    ctx->edx = Read32(kLumaClampPtr + 4 * y);
    ctx->eax = Channel(ctx->edx, kRTerm) << 16;
row0_green:  // eax = red << 16, edx = the clamp pointer; luma_row0 advanced, alpha_row0 not yet
    ctx->eax |= Channel(ctx->edx, kGTerm) << 8;
    ctx->ecx = Channel(ctx->edx, kBTerm);
row0_blue:  // eax = red << 16 | green << 8, ecx = blue; alpha_row0 not yet advanced
    ctx->eax |= ctx->ecx;
    JoinAlpha(ctx, s, kAlphaRow0);
    StorePixel(s, kDstRow0, ctx->eax);
    if (!s.run) goto chroma_step;
    y = NextLuma(kLumaRow1);
    ctx->edx = Read32(kLumaClampPtr + 4 * y);
    ctx->ecx = Channel(ctx->edx, kRTerm);
row1_join:  // ecx = red, edx = the clamp pointer; luma_row1 advanced, alpha_row1 not yet
    ctx->eax = ctx->ecx << 16;
    JoinAlpha(ctx, s, kAlphaRow1);
    ctx->eax |= Channel(ctx->edx, kGTerm) << 8;
    ctx->eax |= Channel(ctx->edx, kBTerm);
    StorePixel(s, kDstRow1, ctx->eax);
chroma_step:
    if ((ctx->esi & 1) == 0) goto next;
    ctx->ecx = Read32(kChromaSecond) + 1;
    ctx->edx = Read32(kChromaFirst) + 1;
chroma_store:  // ecx, edx = the advanced chroma pointers
    Write32(kChromaSecond, ctx->ecx);
    Write32(kChromaFirst, ctx->edx);
next:
    ctx->esi += 1;
    ctx->edi -= 1;
    if (ctx->edi != 0) {
        YieldCheck(ctx);
        goto pixel;
    }
done:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 0);
}


}  // namespace guest::video
