// The linear filter: bilinear over flat rectangles and trilinear over volumes, from
// per-axis tap tables (two source indices and two weights per destination index, the
// axis's wrap or mirror edge already applied), on rows fetched through the codecs.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x1c2caa, gfx_color_add);
GUEST_EXTERN(0x1c2cd6, gfx_color_scale);
GUEST_EXTERN(0x1c3969, gfx_linear_build_taps);

namespace guest {
namespace {

constexpr uint32_t kFilterLinear = 3;
constexpr uint32_t kTapBytes = 16;  // j0 (i32), w0 (f32), j1 (i32), w1 (f32)
constexpr uint32_t kCentreOffset = 0x22f334;
constexpr uint32_t kUnitWeight = 0x22f1d4;
constexpr uint32_t kTapsControlWord = 0x47ccf0;  // the caller's control word while the taps are built
constexpr uint32_t kTruncate = 0x0C00;


}  // namespace
}  // namespace guest

// Registers ebx = destination count, edi = source count (kept); stack: wrap (0 or 1),
// removed by the caller. eax = a table of destination-count taps, or 0.
GUEST_FUNCTION(0x1c3969, gfx_linear_build_taps) {
    const uint32_t nd = ctx->ebx, ns = ctx->edi, wrap = Arg(ctx, 0);
    CallCdecl(ctx, 0x1c3976, mem_operator_new, nd * kTapBytes);
    const uint32_t table = ctx->eax;
    if (table == 0) return Ret(ctx);
    // tree-check f32-rounding-unstored: scale = N_s / N_d, divided in double precision and rounded to f32
    const float scale = static_cast<float>(UnsignedToDouble(ns) / UnsignedToDouble(nd));
    Write16(kTapsControlWord, ctx->fpu_control);
    ctx->fpu_control = static_cast<uint16_t>(ctx->fpu_control | kTruncate);
    // The stores to single precision below (U, floor, both weights) round to nearest, as
    // the kit's x87 stores do, although the control word now asks for truncation.
    for (uint32_t i = 0; i < nd; ++i) {
        const double u = UnsignedToDouble(i) * scale - ReadF32(kCentreOffset);
        // tree-check f32-rounding-unstored: the description's U, the value u rounded to f32
        const float rounded_u = static_cast<float>(u);
        uint64_t bits;
        __builtin_memcpy(&bits, &u, 8);
        CallCdecl(ctx, 0x1c39d4, crt_x87_math_entry, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
        // tree-check f32-rounding-unstored: fl = floor(u), rounded to f32
        const float fl = static_cast<float>(FpuPop(ctx));
        const uint32_t first = FpuToInt32(ctx, fl);
        uint32_t j0 = first, j1 = first + 1;
        if (S32(j0) < 0) j0 = wrap ? ns - 1 : 0;
        if (first + 1 >= ns) j1 = wrap ? 0 : ns - 1;
        const double w0 = ReadF32(kUnitWeight) - (static_cast<double>(rounded_u) - fl);
        const uint32_t tap = table + i * kTapBytes;
        Write32(tap, j0);
        WriteF32(tap + 4, static_cast<float>(w0));
        Write32(tap + 8, j1);
        WriteF32(tap + 12, static_cast<float>(1.0 - w0));
        YieldCheck(ctx);
    }
    ctx->fpu_control = Read16(kTapsControlWord);
    ctx->eax = table;
    return Ret(ctx);
}

namespace guest {
namespace {

uint32_t BuildTaps(GuestContext* ctx, uint32_t ret, uint32_t dest_count, uint32_t source_count, uint32_t wrap) {
    const uint32_t ebx = ctx->ebx, edi = ctx->edi;
    ctx->ebx = dest_count;
    ctx->edi = source_count;
    CallCdecl(ctx, ret, gfx_linear_build_taps, wrap);
    ctx->ebx = ebx;
    ctx->edi = edi;
    return ctx->eax;
}

struct Tap {
    uint32_t j0;
    float w0;
    uint32_t j1;
    float w1;
};
Tap TapAt(uint32_t table, uint32_t i) {
    const uint32_t t = table + i * kTapBytes;
    return {Read32(t), ReadF32(t + 4), Read32(t + 8), ReadF32(t + 12)};
}

void Scale(GuestContext* ctx, uint32_t ret, uint32_t a, uint32_t out, float s) {
    uint32_t bits;
    __builtin_memcpy(&bits, &s, 4);
    CallThiscall(ctx, ret, gfx_color_scale, a, out, bits);
}
void Add(GuestContext* ctx, uint32_t ret, uint32_t a, uint32_t out, uint32_t b) {
    CallThiscall(ctx, ret, gfx_color_add, a, out, b);
}

// out = R[s.j0] x s.w0 + R[s.j1] x s.w1, with `scratch` (one colour) as the second term.
void Lerp(GuestContext* ctx, uint32_t ret, uint32_t row, const Tap& s, uint32_t out, uint32_t scratch) {
    Scale(ctx, ret, row + s.j0 * kColorBytes, out, s.w0);
    Scale(ctx, ret + 0x10, row + s.j1 * kColorBytes, scratch, s.w1);
    Add(ctx, ret + 0x20, out, out, scratch);
}
// out = first x w0 + second x w1 (first and second are overwritten).
void Blend(GuestContext* ctx, uint32_t ret, uint32_t first, float w0, uint32_t second, float w1, uint32_t out) {
    Scale(ctx, ret, first, first, w0);
    Scale(ctx, ret + 0x10, second, second, w1);
    Add(ctx, ret + 0x20, first, out, second);
}

void Swap(uint32_t& a, uint32_t& b) {
    const uint32_t t = a;
    a = b;
    b = t;
}

}  // namespace
}  // namespace guest

// this-call (converter): bilinear resampling of a flat rectangle; eax = 0, E_FAIL (not
// this job) or E_OUTOFMEMORY.
GUEST_FUNCTION(0x1c3a69, gfx_filter_linear_2d) {
    const uint32_t conv = ctx->ecx, s = Read32(conv + kConvSource), d = Read32(conv + kConvDest);
    const uint32_t filter = Read32(conv + kConvFilter);
    if (Read32(s + kCodecKind) != 1 || Read32(d + kCodecKind) != 1 || (filter & 0xFF) != kFilterLinear ||
        Read32(s + kCodecDepth) != 1 || Read32(d + kCodecDepth) != 1)
        return Finish(ctx, kHrFail);
    const uint32_t ws = Read32(s + kCodecWidth), hs = Read32(s + kCodecHeight);
    const uint32_t wd = Read32(d + kCodecWidth), hd = Read32(d + kCodecHeight);
    uint32_t result = kHrOutOfMemory, dest_row = 0, rows = 0;
    const uint32_t u = BuildTaps(ctx, 0x1c3ac0, wd, ws, WrapOf(filter, 16));
    const uint32_t v = BuildTaps(ctx, 0x1c3ad8, hd, hs, WrapOf(filter, 17));
    if (u != 0 && v != 0) dest_row = NewColorRow(ctx, wd, 0x1c3b00, 0x1c3b1b);
    if (dest_row != 0) rows = NewColorRow(ctx, 2 * ws, 0x1c3b40, 0x1c3b5b);
    if (rows != 0) {
        ctx->esp -= 3 * kColorBytes;
        const uint32_t top = ctx->esp, bottom = top + kColorBytes, scratch = bottom + kColorBytes;
        uint32_t a = rows, b = rows + ws * kColorBytes, row_a = ~0u, row_b = ~0u;
        for (uint32_t y = 0; y < hd; ++y) {
            const Tap t = TapAt(v, y);
            if (t.j0 != row_a) {
                if (t.j0 == row_b) {
                    Swap(a, b);
                    row_a = t.j0;
                    row_b = ~0u;
                } else {
                    ReadRowOf(ctx, 0x1c3bc0, s, t.j0, 0, a);
                    row_a = t.j0;
                }
            }
            if (t.j1 != row_b) {
                ReadRowOf(ctx, 0x1c3be0, s, t.j1, 0, b);
                row_b = t.j1;
            }
            for (uint32_t x = 0; x < wd; ++x) {
                const Tap tap = TapAt(u, x);
                Lerp(ctx, 0x1c3c00, a, tap, top, scratch);
                Lerp(ctx, 0x1c3c30, b, tap, bottom, scratch);
                Blend(ctx, 0x1c3c60, top, t.w0, bottom, t.w1, dest_row + x * kColorBytes);
            }
            WriteRowOf(ctx, 0x1c3cf0, d, y, 0, dest_row);
            YieldCheck(ctx);
        }
        ctx->esp += 3 * kColorBytes;
        result = kHrOk;
    }
    if (u != 0) CallCdecl(ctx, 0x1c3d10, mem_operator_delete, u);
    if (v != 0) CallCdecl(ctx, 0x1c3d1b, mem_operator_delete, v);
    if (dest_row != 0) CallCdecl(ctx, 0x1c3d2a, mem_operator_delete, dest_row);
    if (rows != 0) CallCdecl(ctx, 0x1c3d39, mem_operator_delete, rows);
    return Finish(ctx, result);
}

// this-call (converter): trilinear resampling of a volume of any depth; eax as the 2D form.
GUEST_FUNCTION(0x1c3d6b, gfx_filter_linear_volume) {
    const uint32_t conv = ctx->ecx, s = Read32(conv + kConvSource), d = Read32(conv + kConvDest);
    const uint32_t filter = Read32(conv + kConvFilter);
    if (Read32(s + kCodecKind) != 1 || Read32(d + kCodecKind) != 1 || (filter & 0xFF) != kFilterLinear)
        return Finish(ctx, kHrFail);
    const uint32_t ws = Read32(s + kCodecWidth), hs = Read32(s + kCodecHeight), ds = Read32(s + kCodecDepth);
    const uint32_t wd = Read32(d + kCodecWidth), hd = Read32(d + kCodecHeight), dd = Read32(d + kCodecDepth);
    uint32_t result = kHrOutOfMemory, dest_row = 0, rows = 0;
    const uint32_t u = BuildTaps(ctx, 0x1c3dc0, wd, ws, WrapOf(filter, 16));
    const uint32_t v = BuildTaps(ctx, 0x1c3dd8, hd, hs, WrapOf(filter, 17));
    const uint32_t w = BuildTaps(ctx, 0x1c3df0, dd, ds, WrapOf(filter, 18));
    if (u != 0 && v != 0 && w != 0) dest_row = NewColorRow(ctx, wd, 0x1c3e10, 0x1c3e2b);
    if (dest_row != 0) rows = NewColorRow(ctx, 4 * ws, 0x1c3e50, 0x1c3e6b);
    if (rows != 0) {
        ctx->esp -= 5 * kColorBytes;
        const uint32_t l_a0 = ctx->esp, l_b0 = l_a0 + kColorBytes, l_a1 = l_b0 + kColorBytes, l_b1 = l_a1 + kColorBytes;
        const uint32_t scratch = l_b1 + kColorBytes;
        const uint32_t row_bytes = ws * kColorBytes;
        uint32_t a0 = rows, a1 = rows + row_bytes, b0 = rows + 2 * row_bytes, b1 = rows + 3 * row_bytes;
        for (uint32_t z = 0; z < dd; ++z) {
            const Tap r = TapAt(w, z);
            uint32_t row_a = ~0u, row_b = ~0u;
            for (uint32_t y = 0; y < hd; ++y) {
                const Tap t = TapAt(v, y);
                if (t.j0 != row_a) {
                    if (t.j0 == row_b) {
                        Swap(a0, b0);
                        Swap(a1, b1);
                        row_a = t.j0;
                        row_b = ~0u;
                    } else {
                        ReadRowOf(ctx, 0x1c3f00, s, t.j0, r.j0, a0);
                        ReadRowOf(ctx, 0x1c3f18, s, t.j0, r.j1, a1);
                        row_a = t.j0;
                    }
                }
                if (t.j1 != row_b) {
                    ReadRowOf(ctx, 0x1c3f40, s, t.j1, r.j0, b0);
                    ReadRowOf(ctx, 0x1c3f58, s, t.j1, r.j1, b1);
                    row_b = t.j1;
                }
                for (uint32_t x = 0; x < wd; ++x) {
                    const Tap tap = TapAt(u, x);
                    Lerp(ctx, 0x1c3f80, a0, tap, l_a0, scratch);
                    Lerp(ctx, 0x1c3fb0, b0, tap, l_b0, scratch);
                    Lerp(ctx, 0x1c3fe0, a1, tap, l_a1, scratch);
                    Lerp(ctx, 0x1c4010, b1, tap, l_b1, scratch);
                    Blend(ctx, 0x1c4040, l_a0, t.w0, l_b0, t.w1, l_a0);
                    Blend(ctx, 0x1c4070, l_a1, t.w0, l_b1, t.w1, l_a1);
                    Blend(ctx, 0x1c40a0, l_a0, r.w0, l_a1, r.w1, dest_row + x * kColorBytes);
                }
                WriteRowOf(ctx, 0x1c4140, d, y, z, dest_row);
                YieldCheck(ctx);
            }
        }
        ctx->esp += 5 * kColorBytes;
        result = kHrOk;
    }
    if (u != 0) CallCdecl(ctx, 0x1c4160, mem_operator_delete, u);
    if (v != 0) CallCdecl(ctx, 0x1c416b, mem_operator_delete, v);
    if (w != 0) CallCdecl(ctx, 0x1c4176, mem_operator_delete, w);
    if (dest_row != 0) CallCdecl(ctx, 0x1c4185, mem_operator_delete, dest_row);
    if (rows != 0) CallCdecl(ctx, 0x1c4194, mem_operator_delete, rows);
    return Finish(ctx, result);
}
