// The canvas's tile blit: a rectangle of another palettized texture drawn into the canvas's
// texels, scaled by 13.19 fixed-point steps, wrapping around the source, through the
// source's remap table (built once per source and kept in the canvas's map), with the
// masked and solid-colour modes of text drawing.
// The routine's frame handler is not known here: it runs under a host guard without a name
// (nothing is appended), and the remap table under construction is destroyed by a host
// unwind action when an exception passes. Return addresses are chosen inside the routine.
#include "guest/engine/textures/canvas_fields.h"

GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x13a00, dyn_array_construct_count_elem1);
GUEST_EXTERN(0xf6e00, remap_map_find);
GUEST_EXTERN(0xf7290, remap_map_set);
GUEST_EXTERN(0x10a1d0, object52_g_find_nearest_colour);

namespace guest {
namespace {
using namespace canvas;
constexpr uint32_t kThreshold = 0x22a038, kFixedScale = 0x252968;
constexpr uint32_t kFraction = 19;
constexpr uint32_t kTableBytes = 256;
constexpr uint32_t kDestroyTable = 0x11f40;

// The frame's locals, at esp while the texels are drawn. Above them lie the host guard,
// the saved edi, esi, ebx and ebp, the return address and the 13 arguments.
constexpr uint32_t kKey = 0, kTable = 4, kStepU = 16, kStartU = 20, kStepV = 24, kV = 28, kMaskU = 32,
                   kMaskV = 36, kSizeU = 40, kRowOffset = 44, kY = 48, kEndY = 52, kStartX = 56, kEndX = 60,
                   kTableData = 64, kDestination = 68, kSourceTexels = 72, kCanvasWidth = 76, kMasked = 80,
                   kSolid = 84, kSolidIndex = 88, kOwnTable = 92;
constexpr uint32_t kLocals = kOwnTable + kTableBytes;

uint32_t Round(GuestContext* ctx, double v) { return FpuToInt32(ctx, v); }
// tree-check f32-rounding-unstored: round(f32(...)), each of its values first stored as f32
uint32_t RoundF32(GuestContext* ctx, double v) { return FpuToInt32(ctx, static_cast<float>(v)); }

// The source's remap table (a 256-byte array: canvas index per source index), looked up in
// the canvas's map by the source pointer, else built by nearest-colour searches and stored
// there. A canvas whose map is 0 (its allocation failed) keeps the table it built in the
// frame only. Leaves the table's bytes at kTableData.
void RemapTable(GuestContext* ctx, uint32_t locals, uint32_t canvas, uint32_t source) {
    const uint32_t map = Read32(canvas + kRemapMap), key = locals + kKey, table = locals + kTable;
    Write32(key, source);
    ctx->eax = 0;
    if (map != 0) CallThiscall(ctx, 0xf7432, remap_map_find, map, key);
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0xf7450, dyn_array_construct_count_elem1, table, kTableBytes);
        HostUnwindActionEnter(ctx, kDestroyTable, table);
        const uint32_t palette = Read32(canvas + kPalette);
        const uint32_t colours = Read32(Read32(source + kPalette) + kPaletteColours);
        for (uint32_t i = 0; i < kTableBytes; ++i) {
            CallThiscall(ctx, 0xf7488, object52_g_find_nearest_colour, palette, Read32(colours + 4 * i), 0u);
            Write8(Read32(table) + i, ctx->eax);
            YieldCheck(ctx);
        }
        uint32_t stored = locals + kOwnTable;
        if (map != 0) {
            CallThiscall(ctx, 0xf74a6, remap_map_set, map, key, table);
            stored = Read32(ctx->eax);
        } else {
            CopyTexels(stored, Read32(table), kTableBytes);
        }
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, 0xf74b8, dyn_array_destroy_elem1, table);
        Write32(locals + kTableData, stored);
        return;
    }
    Write32(locals + kTableData, Read32(ctx->eax));
}

// The blit from the clipping on; entry 1 is the inner loop of the masked solid-colour mode.
void BlitBody(GuestContext* ctx, int entry) {
    uint32_t locals = 0, s = 0;
    if (entry == 1) {
        locals = ctx->esp;
        goto solid_columns;
    }
    {
        const uint32_t args = ctx->esp + 4, canvas = ctx->ecx;
        const auto arg = [args](uint32_t i) { return args + 4 * i; };
        const double x = ReadF32(arg(0)), y = ReadF32(arg(1)), xl = ReadF32(arg(2)), yl = ReadF32(arg(3));
        const double threshold = ReadF32(kThreshold);
        const uint32_t width = Read32(canvas + kWidth), height = Read32(canvas + kHeight);
        // Below or unordered: an edge left of or above the canvas, or a NaN, draws nothing.
        if (!(x + xl >= threshold) || !(y + yl >= threshold) || static_cast<double>(S32(width)) < x ||
            static_cast<double>(S32(height)) < y)
            return Ret(ctx, 52);
        Push(ctx, ctx->ebp);
        Push(ctx, ctx->ebx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        HostGuardEnter(ctx, 0);
        ctx->esp -= kLocals;
        locals = ctx->esp;
        const uint32_t source = Read32(arg(8));
        Write32(locals + kMasked, Read32(arg(10)));
        Write32(locals + kSolid, Read32(arg(11)));
        Write32(locals + kSolidIndex, Read32(arg(12)));
        Write32(locals + kTableData, 0);
        if (Read32(locals + kSolid) == 0) RemapTable(ctx, locals, canvas, source);

        // Clipping: the starts to 0..W and 0..H, the ends to W and H; the source start moves by
        // the clipped part and is written back over arguments 5 and 6.
        const auto clip_start = [](uint32_t v, uint32_t limit) {
            if (S32(v) < 0) v = 0;
            return S32(v) > S32(limit) ? limit : v;
        };
        const uint32_t x0 = clip_start(Round(ctx, x), width), y0 = clip_start(Round(ctx, y), height);
        const double ul = ReadF32(arg(6)), vl = ReadF32(arg(7));
        WriteF32(arg(4), static_cast<float>(ReadF32(arg(4)) + (S32(x0) - x) * (ul / xl)));
        uint32_t x1 = RoundF32(ctx, x + xl);
        if (S32(x1) > S32(width)) x1 = width;
        // The columns run while the texel address is below the row's end: an end before the
        // start (0x80000000 from an edge out of range included) is held at the start, so the
        // address cannot wrap past it.
        if (S32(x1) < S32(x0)) x1 = x0;
        WriteF32(arg(5), static_cast<float>(ReadF32(arg(5)) + (S32(y0) - y) * (vl / yl)));
        uint32_t y1 = RoundF32(ctx, y + yl);
        if (S32(y1) > S32(height)) y1 = height;

        const double scale = ReadF32(kFixedScale);
        const uint32_t du = RoundF32(ctx, scale * (ul / xl)), dv = RoundF32(ctx, scale * (vl / yl));
        Write32(locals + kStepU, du);
        Write32(locals + kStartU, RoundF32(ctx, scale * ReadF32(arg(4))) - du);
        Write32(locals + kStepV, dv);
        Write32(locals + kV, RoundF32(ctx, scale * ReadF32(arg(5))) - dv);
        const uint32_t size_u = Read32(source + kWidth), size_v = Read32(source + kHeight);
        Write32(locals + kMaskU, size_u - 1);
        Write32(locals + kMaskV, size_v - 1);
        Write32(locals + kSizeU, size_u);
        Write32(locals + kRowOffset, y0 * width);
        Write32(locals + kY, y0);
        // A source without texels in a dimension has an all-ones mask that would read outside
        // it: nothing is drawn.
        Write32(locals + kEndY, S32(size_u) < 1 || S32(size_v) < 1 ? y0 : y1);
        Write32(locals + kStartX, x0);
        Write32(locals + kEndX, x1);
        Write32(locals + kDestination, LevelTexels(canvas));
        Write32(locals + kSourceTexels, LockedTexels(Read32(arg(9))));
        Write32(locals + kCanvasWidth, width);
    }

rows:
    if (S32(Read32(locals + kY)) >= S32(Read32(locals + kEndY))) goto done;
    Write32(locals + kV, Read32(locals + kV) + Read32(locals + kStepV));
    ctx->edx = Read32(locals + kSourceTexels) +
               (Sar<uint32_t>(Read32(locals + kV), kFraction) & Read32(locals + kMaskV)) * Read32(locals + kSizeU);
    ctx->ebx = Read32(locals + kStartU);
    ctx->ebp = Read32(locals + kStepU);
    ctx->ecx = Read32(locals + kMaskU);
    ctx->esi = Read32(locals + kDestination) + Read32(locals + kRowOffset) + Read32(locals + kStartX);
    ctx->edi = Read32(locals + kDestination) + Read32(locals + kRowOffset) + Read32(locals + kEndX);
    ctx->eax = Read32(locals + kSolidIndex);
    if (Read32(locals + kMasked) != 0 && Read32(locals + kSolid) != 0) goto solid_columns;
    // Plain copy (index 0 included), masked copy, or (asked for by no caller) the solid index
    // over every texel.
    while (ctx->esi < ctx->edi) {
        ctx->ebx += ctx->ebp;
        s = Read8(ctx->edx + (Sar<uint32_t>(ctx->ebx, kFraction) & ctx->ecx));
        if (Read32(locals + kMasked) == 0 || s != 0)
            Write8(ctx->esi, Read32(locals + kSolid) != 0 ? ctx->eax : Read8(Read32(locals + kTableData) + s));
        ++ctx->esi;
        YieldCheck(ctx);
    }
    goto next_row;

solid_columns:  // 0xf76ee: ebx = u, ebp = its step, ecx = the U mask, edx = the source row,
                // esi = the next canvas texel, edi = the row's end, al = the solid index
    if (ctx->esi < ctx->edi) {
        ctx->ebx += ctx->ebp;
        if (Read8(ctx->edx + (Sar<uint32_t>(ctx->ebx, kFraction) & ctx->ecx)) != 0) Write8(ctx->esi, ctx->eax);
        ++ctx->esi;
        YieldCheck(ctx);
        goto solid_columns;
    }

next_row:
    Write32(locals + kRowOffset, Read32(locals + kRowOffset) + Read32(locals + kCanvasWidth));
    Write32(locals + kY, Read32(locals + kY) + 1);
    YieldCheck(ctx);
    goto rows;

done:
    ctx->esp = locals + kLocals;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 52);
}
}  // namespace
}  // namespace guest

// this-call (X, Y, XL, YL, U, V, UL, VL (f32), source texture, its lock record, masked,
// solid, solid index), ret 52, no result. Arguments 5 and 6 are overwritten with the
// clipped source start.
GUEST_FUNCTION(0xf73b0, canvas_blit_scaled_tile) { guest::BlitBody(ctx, 0); }
// Inside the masked solid-colour inner loop: the registers as at its label, esp = the
// routine's locals.
GUEST_ENTRY(0xf76ee, canvas_blit_scaled_tile_f76ee) { guest::BlitBody(ctx, 1); }
