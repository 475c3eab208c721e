// Surface compressor's colour endpoint quantisation: each channel's two continuous
// endpoints are rounded down and up to the channel's levels, the 64 rounding
// combinations of the three channels are weighed through per-channel error tables, and
// the best one gives the endpoint levels and every colour's palette index.
#include "runtime/kit/kit.h"
#include "guest/console/dxt_compression/surface_dxt_floor.h"

GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kBits = 0x263B48;        // 3 x u32
constexpr uint32_t kZero = 0x263B60;
constexpr uint32_t kToByte = 0x263BA8;
constexpr uint32_t kFromByte = 0x263BB0;
constexpr uint32_t kThresholdFactor = 0x263BB8;
constexpr uint32_t kScaled = 0x481568;      // the scaled endpoint value being quantised
constexpr uint32_t kBestCost = 0x4817C0;
constexpr uint32_t kErrors = 0x481B98;      // D[c][r][i][k]
constexpr uint32_t kPalette = 0x4855B8;     // P[c][r][k]
constexpr uint32_t kTable4 = 0x18CDC4, kTable3 = 0x18CE04;
constexpr uint32_t kJump4 = 0x18B9D3, kJump3 = 0x18C65D;
// The code of colour j's cost in each search, colours 15 down to 0.
constexpr uint32_t kColourCode4[16] = {0x18B9DA, 0x18BA84, 0x18BB2E, 0x18BBD8, 0x18BC82, 0x18BD2C, 0x18BDD6, 0x18BE80,
                                       0x18BF2A, 0x18BFD4, 0x18C07E, 0x18C128, 0x18C1D2, 0x18C258, 0x18C2DE, 0x18C364};
constexpr uint32_t kColourCode3[16] = {0x18C664, 0x18C6E0, 0x18C75C, 0x18C7D8, 0x18C854, 0x18C8D0, 0x18C94C, 0x18C9C8,
                                       0x18CA44, 0x18CAC0, 0x18CB3C, 0x18CBAF, 0x18CC10, 0x18CC71, 0x18CCD2, 0x18CD33};

// Frame after the prologue (push ebp; mov ebp, esp; sub esp, 0xC8; push ebx, esi, edi):
// the level table L[c][r][k] (s32) at ebp - 0xC0 + 64c + 16r + 4k, the chosen combination
// s* at ebp - 0xC4; the arguments at ebp + 8. In the search ebx = the combination s and
// st(0) = the running block cost.
constexpr uint32_t kLevels = 0xC0, kChosen = 0xC4, kFrame = 0xC8;

uint32_t Arg8(GuestContext* ctx, int i) { return Read32(ctx->ebp + 8 + 4 * static_cast<uint32_t>(i)); }
uint32_t LevelAt(GuestContext* ctx, int c, int r, int k) {
    return ctx->ebp - kLevels + static_cast<uint32_t>(64 * c + 16 * r + 4 * k);
}
uint32_t PaletteAt(int c, uint32_t row, int k) {
    return kPalette + 128 * static_cast<uint32_t>(c) + 32 * row + 8 * static_cast<uint32_t>(k);
}
double ErrorAt(int steps, int c, uint32_t r, int i, int k) {
    return ReadF64(kErrors + 2048 * static_cast<uint32_t>(c) + 512 * r + 8 * static_cast<uint32_t>(steps * i + k));
}
double Min2(double a, double b) { return (a + b) - __builtin_fabs(a - b); }

// Colour i's cost under combination s: twice its least entry error, without branches.
double ColourCost(int steps, uint32_t s, int i) {
    const uint32_t r0 = s & 3, r1 = (s >> 2) & 3, r2 = s >> 4;
    double a[4];
    for (int k = 0; k < steps; ++k) {
        const double d0 = ErrorAt(steps, 0, r0, i, k), d1 = ErrorAt(steps, 1, r1, i, k), d2 = ErrorAt(steps, 2, r2, i, k);
        if (steps == 4) a[k] = i == 0 && k == 0 ? d1 + (d2 + d0) : d0 + (d1 + d2);
        else a[k] = i == 0 && k == 0 ? d0 + (d2 + d1) : d1 + (d0 + d2);
    }
    return steps == 4 ? Min2(Min2(a[0], a[1]), Min2(a[2], a[3])) : Min2(a[2] + a[2], Min2(a[0], a[1]));
}

void quantize_body(GuestContext* ctx, int entry) {
    int32_t steps = 0, n = 0, first = 0;
    if (entry != 0) {
        // Inside colour 6's code of the 4-entry search: the displacement bytes run as
        // byte operations on [eax] first.
        if (entry == 2) Write8(ctx->eax, static_cast<uint8_t>((Read8(ctx->eax) << 1) | (Read8(ctx->eax) >> 7)));
        Write8(ctx->eax, static_cast<uint8_t>(Read8(ctx->eax) + Lo8(ctx->eax)));
        steps = 4;
        first = 6;
        goto colour_sum;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kFrame;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    // Step 1: each endpoint rounded down and up to the channel's levels. The bits come
    // from the image: the level sums wrap as the guest's do (a count past 8 makes the step
    // the top bit), and only the compares are signed.
    for (int c = 0; c < 3; ++c) {
        const uint32_t b = Read32(kBits + 4 * static_cast<uint32_t>(c));
        const uint32_t step = Shl<uint32_t>(1, 8 - b), mask = 256 - step;
        const double w = ReadF64(Arg8(ctx, 4) + 8 * static_cast<uint32_t>(c));
        auto expanded = [b](uint32_t l) { return l + static_cast<uint32_t>(Sar<int32_t>(S32(l), b)); };
        for (int e = 0; e < 2; ++e) {
            double x = 0.0;
            if (!(w == ReadF64(kZero)) && !__builtin_isnan(w) && !__builtin_isnan(ReadF64(kZero)))
                x = (ReadF64(Arg8(ctx, 5) + 24 * static_cast<uint32_t>(e) + 8 * static_cast<uint32_t>(c)) / w) *
                    ReadF64(kToByte);
            WriteF64(kScaled, x);
            const int32_t whole = SurfaceFloorToInt(ctx, 0x18B5F4, x, crt_x87_math_entry, crt_ftol);
            uint32_t v = whole < 0 ? 0 : (whole > 255 ? mask : static_cast<uint32_t>(whole));
            v &= mask;
            if (static_cast<double>(S32(expanded(v))) > x && S32(v - step) >= 0) v -= step;
            const uint32_t lo = expanded(v);
            const uint32_t hi = expanded(S32(v + step) <= 255 ? v + step : v);
            Write32(LevelAt(ctx, c, 0, e), lo);
            Write32(e == 0 ? LevelAt(ctx, c, 1, 0) : LevelAt(ctx, c, 2, 1), lo);
            Write32(LevelAt(ctx, c, 3, e), hi);
            Write32(e == 0 ? LevelAt(ctx, c, 2, 0) : LevelAt(ctx, c, 1, 1), hi);
        }
    }
    steps = S32(Arg8(ctx, 0));
    n = S32(Arg8(ctx, 1));
    if (steps != 3 && steps != 4) {
        // No palette and no search (the caller asks only 3 or 4 entries): s* is the word
        // step 1 left in its slot, the address just past the bits table, so step 7 reads
        // palette rows far outside the table, as the guest does.
        Write32(ctx->ebp - kChosen, kBits + 12);
        goto levels;
    }
    // Steps 2 and 3: palettes and the per-channel error tables.
    for (int c = 0; c < 3; ++c) {
        const double w = ReadF64(Arg8(ctx, 4) + 8 * static_cast<uint32_t>(c));
        for (int r = 0; r < 4; ++r) {
            const uint32_t p0 = Read32(LevelAt(ctx, c, r, 0)), p1 = Read32(LevelAt(ctx, c, r, 1));
            if (steps == 4) {
                Write32(LevelAt(ctx, c, r, 2), static_cast<uint32_t>(S32(2 * p0 + p1 + 1) / 3));
                Write32(LevelAt(ctx, c, r, 3), static_cast<uint32_t>(S32(p0 + 2 * p1 + 1) / 3));
            } else {
                Write32(LevelAt(ctx, c, r, 2), static_cast<uint32_t>(S32(p0 + p1) / 2));
            }
            for (int k = 0; k < steps; ++k)
                WriteF64(PaletteAt(c, static_cast<uint32_t>(r), k),
                         (static_cast<double>(S32(Read32(LevelAt(ctx, c, r, k)))) * w) * ReadF64(kFromByte));
            // The error table holds 16 colours a combination, the most the caller lists; the
            // guest's loop would go on past the table for more (whose search then sums none).
            for (int32_t i = 0; i < n && i < 16; ++i) {
                const double t = ReadF64(Arg8(ctx, 3) + 8 * static_cast<uint32_t>(i));
                const double xc = ReadF64(Arg8(ctx, 2) + 24 * static_cast<uint32_t>(i) + 8 * static_cast<uint32_t>(c));
                for (int k = 0; k < steps; ++k) {
                    const double d = xc - ReadF64(PaletteAt(c, static_cast<uint32_t>(r), k));
                    WriteF64(kErrors + 2048 * static_cast<uint32_t>(c) + 512 * static_cast<uint32_t>(r) +
                                 8 * (static_cast<uint32_t>(steps) * static_cast<uint32_t>(i) + static_cast<uint32_t>(k)),
                             (t * d) * d);
                }
                YieldCheck(ctx);
            }
        }
    }
    // Step 4: the threshold.
    {
        const uint32_t w = Arg8(ctx, 4);
        const double w0 = ReadF64(w), w1 = ReadF64(w + 8), w2 = ReadF64(w + 16);
        WriteF64(kBestCost, ((w1 * w1 + w2 * w2) + w0 * w0) * ReadF64(kThresholdFactor));
    }
    Write32(ctx->ebp - kChosen, 0xFFFFFFFF);
    // Step 5: the search over the 64 combinations, the colour sum entered through the
    // palette size's jump table at colour n - 1.
    ctx->ebx = 0;
next_combination:
    n = S32(Arg8(ctx, 1));
    FpuPush(ctx, ReadF64(kZero));
    {
        const uint32_t index = static_cast<uint32_t>(n) - 1;
        if (index > 15) goto compare;
        const uint32_t* codes = steps == 4 ? kColourCode4 : kColourCode3;
        const uint32_t t = JumpTableTarget(steps == 4 ? kTable4 : kTable3, index);
        first = -1;
        for (int j = 0; j < 16; ++j)
            if (codes[15 - j] == t) first = j;
        if (first < 0) return FailJumpTable(ctx, steps == 4 ? kJump4 : kJump3, t);
    }
colour_sum:
    for (int i = first; i >= 0; --i) {
        const double cost = ColourCost(steps, ctx->ebx, i);
        if (i == 15) St(ctx, 0) = cost;
        else St(ctx, 0) = cost + St(ctx, 0);
    }
compare:
    {
        const double cost = FpuPop(ctx);
        if (!(cost >= ReadF64(kBestCost))) {
            WriteF64(kBestCost, cost);
            Write32(ctx->ebp - kChosen, ctx->ebx);
        }
    }
    ++ctx->ebx;
    YieldCheck(ctx);
    if (ctx->ebx < 64) goto next_combination;
levels:
    // Step 6: the chosen levels as b-bit values.
    {
        const uint32_t chosen = Read32(ctx->ebp - kChosen), out = Arg8(ctx, 6);
        for (int c = 0; c < 3; ++c) {
            const uint32_t b = Read32(kBits + 4 * static_cast<uint32_t>(c));
            const int r = static_cast<int>(Sar<int32_t>(S32(chosen), static_cast<uint32_t>(2 * c)) & 3);
            for (int e = 0; e < 2; ++e)
                Write32(out + 12 * static_cast<uint32_t>(e) + 4 * static_cast<uint32_t>(c),
                        static_cast<uint32_t>(Sar<int32_t>(S32(Read32(LevelAt(ctx, c, r, e))), 8 - b)));
        }
        // Step 7: indices and the block error. With no combination under the threshold
        // (s* = -1) every channel uses its row 3, as its levels did: the guest's shift
        // gives channel 2 row -1, the 32 bytes before its row 0 (channel 1's row 3).
        steps = S32(Arg8(ctx, 0));
        n = S32(Arg8(ctx, 1));
        const uint32_t rows[3] = {chosen & 3, (chosen >> 2) & 3,
                                  chosen == 0xFFFFFFFF ? 3u : static_cast<uint32_t>(Sar<int32_t>(S32(chosen), 4))};
        const uint32_t w = Arg8(ctx, 4);
        double total = ReadF64(kZero);
        for (int32_t i = 0; i < n; ++i) {
            const double w0 = ReadF64(w), w1 = ReadF64(w + 8), w2 = ReadF64(w + 16);
            const double h = (w1 * w1 + w2 * w2) + w0 * w0;
            double best = h + h;
            int32_t pick = -1;
            const uint32_t colour = Arg8(ctx, 2) + 24 * static_cast<uint32_t>(i);
            const double t = ReadF64(Arg8(ctx, 3) + 8 * static_cast<uint32_t>(i));
            for (int k = 0; k < steps; ++k) {
                const double d0 = ReadF64(colour) - ReadF64(PaletteAt(0, rows[0], k));
                const double d1 = ReadF64(colour + 8) - ReadF64(PaletteAt(1, rows[1], k));
                const double d2 = ReadF64(colour + 16) - ReadF64(PaletteAt(2, rows[2], k));
                const double err = t * ((d0 * d0 + d1 * d1) + d2 * d2);
                if (!(err >= best)) best = err, pick = k;
            }
            Write32(Arg8(ctx, 7) + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(pick));
            total = best + total;
            YieldCheck(ctx);
        }
        FpuPush(ctx, total);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (steps, n, colours, colour weights, channel weights, continuous endpoint pair,
// OUT levels, OUT indices) -> st(0) = the block's weighted squared error.
GUEST_FUNCTION(0x18b560, surface_dxt_quantize_color_endpoints) { quantize_body(ctx, 0); }
// Inside colour 6's cost of the 4-entry search; frame, ebx and st(0) as the body says.
GUEST_ENTRY(0x18bfd8, surface_dxt_quantize_color_endpoints_18bfd8) { quantize_body(ctx, 1); }
GUEST_ENTRY(0x18c000, surface_dxt_quantize_color_endpoints_18c000) { quantize_body(ctx, 2); }
