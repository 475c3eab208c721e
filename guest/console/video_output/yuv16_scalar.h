// The 16-bit scalar converter families (plain, 4-bit alpha, 1-bit alpha) share one per-pixel
// walk and their entries' call of the row drivers: the routines differ only in the grey or
// colour path, which rows they write, the doubling of each pixel and the alpha field. The
// field layout lives in the packing tables, so one walk serves every 16-bit layout. The walk
// keeps its loop state in guest registers so that the entries inside the loops can resume it.
#pragma once
#include <initializer_list>

#include "guest/console/video_output/converter_driver.h"
#include "guest/console/video_output/row_output.h"
#include "runtime/kit/kit.h"

namespace guest::video {

// Scratch words of video_row_state and the tables the 16-bit converters read.
constexpr uint32_t kTermG = 0x491488, kTermB = 0x49148C, kTermR = 0x491490, kDstPitch16 = 0x4914AC;
constexpr uint32_t kLumaTable = 0x491048, kGrey16 = 0x490C48, kAlpha4 = 0x48CFC8;
constexpr uint32_t kCbToB = 0x4914B0, kCrToG = 0x4918B0, kCbToG = 0x491CB0, kCrToR = 0x4920B0;
constexpr uint32_t kPackR16 = 0x486310, kPackG16 = 0x48BBA8, kPackB16 = 0x48AB90;

enum class Alpha16 { None, Four, One };  // no alpha, video_alpha4_table[a], bit 7 of a into bit 15

struct Scalar16Shape {
    bool run;     // both rows, (count, column), returns column + count; else row 0, (column, count)
    bool grey;    // luma only
    Alpha16 alpha;
    bool x2, v2;  // doubled width, doubled height
};

// Where a walk is entered: at the start, or at one of the places inside the per-pixel loop
// that the dispatch table names (registers as each label's comment in Scalar16Walk says).
enum class Scalar16Resume { Start, LoopHead, LumaStored, AlphaLoaded, Row1Store, GreenStore };

// A packing table entry for sum s. Cb 0 gives a blue term of -258, so with a luma term of 0
// or 1 the sum falls below the table; every sum below it packs as the lowest entry does (0).
inline uint32_t Pack(uint32_t table, int32_t sum) { return Read32(table + 4 * uint32_t(sum < -256 ? -256 : sum)); }

// The colour pixel of luma term l with the terms in the record.
inline uint32_t ColourPixel(int32_t l) {
    const uint32_t lu = uint32_t(l);  // the sums wrap as the guest's additions do
    return Pack(kPackR16, int32_t(lu + Read32(kTermR))) | Pack(kPackG16, int32_t(lu + Read32(kTermG))) |
           Pack(kPackB16, int32_t(lu + Read32(kTermB)));
}

// The alpha field of a pixel from the row's alpha byte (pointer advanced).
inline uint32_t AlphaField(Alpha16 kind, uint32_t alpha_word) {
    if (kind == Alpha16::None) return 0;
    const uint32_t at = Read32(alpha_word), a = Read8(at);
    Write32(alpha_word, at + 1);
    return kind == Alpha16::Four ? Read32(kAlpha4 + 4 * a) : (a & 0x80) << 8;
}

// The next luma byte of a row, pointer advanced.
inline uint32_t NextLuma16(uint32_t luma_word) {
    const uint32_t luma = Read32(luma_word);
    Write32(luma_word, luma + 1);
    return Read8(luma);
}

// Stores one output pixel at the row's destination as the doubling asks and advances it.
inline void StorePixel16(const Scalar16Shape& s, uint32_t dst_word, uint32_t pixel) {
    const uint32_t dst = Read32(dst_word), pitch = Read32(kDstPitch16);
    const uint16_t p = uint16_t(pixel);
    Write16(dst, p);
    if (s.x2) Write16(dst + 2, p);
    if (s.v2) {
        Write16(dst + pitch, p);
        if (s.x2) Write16(dst + pitch + 2, p);
    }
    Write32(dst_word, dst + (s.x2 ? 4 : 2));
}

// The walk. Stack after its three pushes (ebx, esi, edi): [esp+0x10], [esp+0x14] the
// arguments. In the loop esi = the source column, edi = the pixels left (the current one
// included).
inline void Scalar16Walk(GuestContext* ctx, const Scalar16Shape& s, Scalar16Resume at) {
    uint32_t y = 0;
    switch (at) {
    case Scalar16Resume::Start: break;
    case Scalar16Resume::LoopHead: goto pixel;
    case Scalar16Resume::LumaStored: goto luma_stored;
    case Scalar16Resume::AlphaLoaded: goto alpha_loaded;
    case Scalar16Resume::Row1Store: goto row1_store;
    case Scalar16Resume::GreenStore: goto green_store;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, s.run ? 0x14 : 0x10);
    ctx->edi = Stack(ctx, s.run ? 0x10 : 0x14);
    // A run is never called with 0 pixels; one that were would convert nothing here
    // rather than walk the whole address space.
    if (ctx->edi == 0) goto done;
pixel:  // loop head: esi = column, edi = pixels left
    if (s.grey) {
        if (s.alpha == Alpha16::None) {
            ctx->ecx = 0;
        } else {
            const uint32_t at0 = Read32(kAlphaRow0);
            ctx->ecx = Read8(at0);
            Write32(kAlphaRow0, at0 + 1);
        }
    alpha_loaded:  // ecx = the alpha byte of row 0, alpha_row0 advanced; luma_row0 not yet read
        y = NextLuma16(kLumaRow0);
        ctx->eax = Read32(kGrey16 + 4 * y);
        if (s.alpha == Alpha16::Four) ctx->eax |= Read32(kAlpha4 + 4 * ctx->ecx);
        if (s.alpha == Alpha16::One) ctx->eax |= (ctx->ecx & 0x80) << 8;
        StorePixel16(s, kDstRow0, ctx->eax);
        if (s.run) {
            y = NextLuma16(kLumaRow1);
            ctx->eax = Read32(kGrey16 + 4 * y);
            ctx->eax |= AlphaField(s.alpha, kAlphaRow1);
        row1_store:  // eax = the second row's pixel; luma_row1 (and alpha_row1) advanced
            StorePixel16(s, kDstRow1, ctx->eax);
        }
        goto next;
    }
    {
        const uint32_t cb = Read8(Read32(kChromaSecond));
        ctx->ecx = Read8(Read32(kChromaFirst));
        Write32(kTermB, Read32(kCbToB + 4 * cb));
        ctx->eax = Read32(kCbToG + 4 * cb) + Read32(kCrToG + 4 * ctx->ecx);
    }
green_store:  // eax = the green term, ecx = the Cr byte; b_term stored
    Write32(kTermG, ctx->eax);
    Write32(kTermR, Read32(kCrToR + 4 * ctx->ecx));
    ctx->edx = Read8(Read32(kLumaRow0));
    ctx->eax = Read32(kLumaRow0) + 1;
luma_stored:  // eax = luma_row0 advanced, edx = the luma byte it passed; terms stored
    Write32(kLumaRow0, ctx->eax);
    {
        const uint32_t colour = ColourPixel(int32_t(Read32(kLumaTable + 4 * ctx->edx)));
        StorePixel16(s, kDstRow0, colour | AlphaField(s.alpha, kAlphaRow0));
    }
    if (s.run) {
        y = NextLuma16(kLumaRow1);
        const uint32_t colour = ColourPixel(int32_t(Read32(kLumaTable + 4 * y)));
        StorePixel16(s, kDstRow1, colour | AlphaField(s.alpha, kAlphaRow1));
    }
    if (ctx->esi & 1) {
        Write32(kChromaSecond, Read32(kChromaSecond) + 1);
        Write32(kChromaFirst, Read32(kChromaFirst) + 1);
    }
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
