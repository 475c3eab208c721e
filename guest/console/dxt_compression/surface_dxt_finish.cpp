// Surface compressor's colour fit, last stage: the fitted endpoint pair and its
// table-driven alternatives quantised (the least error wins, settling 3 or 4 palette
// entries), and blocks of one colour looked up per channel in a table of the endpoint
// pairs that give each 8-bit value exactly at one palette position.
#include "runtime/kit/kit.h"
#include "guest/console/dxt_compression/surface_dxt_floor.h"

GUEST_EXTERN(0x18b560, surface_dxt_quantize_color_endpoints);
GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kAlternative = 0x481790;   // 2 x 3 doubles
constexpr uint32_t kTrialError = 0x4857B8;    // error of result buffer 0, 1
constexpr uint32_t kPairCounts = 0x2C1CF0;    // i32 per (pass, palette case)
constexpr uint32_t kPairCoefficients = 0x2C1D08;

// Frame after push ebp; mov ebp, esp; sub esp, 0xC0 (and push ebx, esi, edi): result
// buffer b's levels at ebp - 0xC0 + 24b, its indices at ebp - 0x90 + 64b, variant[b]
// at ebp - 0x10 + 4b.
constexpr uint32_t kFrame = 0xC0;
uint32_t LevelsOf(GuestContext* ctx, uint32_t b) { return ctx->ebp - 0xC0 + 24 * b; }
uint32_t IndicesOf(GuestContext* ctx, uint32_t b) { return ctx->ebp - 0x90 + 64 * b; }
uint32_t VariantOf(GuestContext* ctx, uint32_t b) { return ctx->ebp - 0x10 + 4 * b; }

void Quantize(GuestContext* ctx, uint32_t ret, uint32_t steps, uint32_t pair, uint32_t buffer) {
    const uint32_t args = ctx->ebp + 8;
    // The result buffers hold 16 colours; the fit never lists more, and more would run past them.
    const uint32_t m = S32(Read32(args + 8)) > 16 ? 16 : Read32(args + 8);
    CallCdecl(ctx, ret, surface_dxt_quantize_color_endpoints, steps, m, Read32(args + 12), Read32(args + 16),
              Read32(args + 20), pair, LevelsOf(ctx, buffer), IndicesOf(ctx, buffer));
    FstpF64(ctx, kTrialError + 8 * buffer);
}
}  // namespace
}  // namespace guest

// cdecl (&palette value, palette size asked, m, colours, colour weights, channel weights,
// starting pair, OUT levels, OUT indices) -> st(0) = the kept trial's error. The palette
// value comes in as the fit settled it (2, 3 or 4) and goes out as 3 or 4.
GUEST_FUNCTION(0x18b380, surface_dxt_finish_color_endpoints) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kFrame;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t args = ctx->ebp + 8;
    const uint32_t palette = Read32(args), start = Read32(args + 24);
    const uint32_t a = Read32(palette) == 4 ? 1 : 0;
    Quantize(ctx, 0x18B3E1, 3 + a, start, 0);
    Write32(VariantOf(ctx, 0), a);
    const uint32_t d = Read32(palette) - 2;
    Write32(palette, d);
    Write32(args + 4, Read32(args + 4) - 2);
    uint32_t cur = 1;
    for (uint32_t v = 0; S32(v) < S32(Read32(args + 4)); ++v) {
        const int32_t count = S32(Read32(kPairCounts + 4 * (3 * v + d)));
        for (int32_t j = 0; j < count; ++j) {
            for (uint32_t e = 0; e < 2; ++e) {
                const uint32_t pq = kPairCoefficients + 192 * (2 * v + d) + 32 * static_cast<uint32_t>(j) + 16 * e;
                const double p = ReadF64(pq), q = ReadF64(pq + 8);
                for (uint32_t c = 0; c < 3; ++c)
                    WriteF64(kAlternative + 24 * e + 8 * c, p * ReadF64(start + 8 * c) + q * ReadF64(start + 24 + 8 * c));
            }
            Quantize(ctx, 0x18B4C7, v + 3, kAlternative, cur);
            Write32(VariantOf(ctx, cur), v);
            if (!(ReadF64(kTrialError + 8 * cur) >= ReadF64(kTrialError + 8 * (1 - cur)))) cur = 1 - cur;
            YieldCheck(ctx);
        }
    }
    const uint32_t best = 1 - cur;
    const int32_t m = S32(Read32(args + 8)) > 16 ? 16 : S32(Read32(args + 8));
    for (int32_t i = 0; i < m; ++i)
        Write32(Read32(args + 32) + 4 * static_cast<uint32_t>(i), Read32(IndicesOf(ctx, best) + 4 * static_cast<uint32_t>(i)));
    for (uint32_t w = 0; w < 6; ++w) Write32(Read32(args + 28) + 4 * w, Read32(LevelsOf(ctx, best) + 4 * w));
    Write32(palette, Read32(VariantOf(ctx, best)) + 3);
    FldF64(ctx, kTrialError + 8 * best);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr uint32_t kUpError = 0x483498, kDownError = 0x4834A0;
constexpr uint32_t kRowErrors = 0x481548;     // 3 doubles
constexpr uint32_t kTable = 0x4838C8;         // 256 x 3 x 3 entries of 3 bytes
constexpr uint32_t kTableBuilt = 0x4859E0;
constexpr uint32_t kBits = 0x2C1CB0;          // 3 x i32
constexpr uint32_t kRowFormulas = 0x2C1CC0;   // 3 x {a, b, k, d} i32
constexpr uint32_t kTargetScale = 0x263BA0, kTargetOffset = 0x263B98, kCandidateScale = 0x263BA8,
                   kCandidateThreshold = 0x263B60;

uint32_t EntryAt(uint32_t v, uint32_t c, uint32_t r) { return kTable + 3 * (9 * v + 3 * c + r); }
uint32_t Expand(uint32_t level, uint32_t b) { return Shl<uint32_t>(level, 8 - b) | Shr<uint32_t>(level, 2 * b - 8); }

void BuildTable(GuestContext* ctx) {
    Write32(kTableBuilt, 1);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t b = Read32(kBits + 4 * c);
        const int32_t top = S32(Shl<uint32_t>(1, b) - 1);
        for (int32_t la = top; la >= 0; --la) {
            for (int32_t lb = top; lb >= 0; --lb) {
                const uint32_t ea = Expand(static_cast<uint32_t>(la), b), eb = Expand(static_cast<uint32_t>(lb), b);
                for (uint32_t r = 0; r < 3; ++r) {
                    const uint32_t f = kRowFormulas + 16 * r;
                    ctx->eax = Read32(f) * ea + Read32(f + 4) * eb + Read32(f + 8);
                    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
                    Idiv32(ctx, 0x18AE9D, Read32(f + 12));
                    const uint32_t value = ctx->eax;
                    // Values outside 0..255 have no entry (the table would be written past).
                    if (value > 255) continue;
                    const uint32_t entry = EntryAt(value, c, r);
                    const int32_t stored = static_cast<int32_t>(Read8(entry + 2)) - static_cast<int32_t>(Read8(entry + 1));
                    const int32_t width = static_cast<int32_t>(eb) - static_cast<int32_t>(ea);
                    if (Read8(entry) == 0 || (width < 0 ? -width : width) < (stored < 0 ? -stored : stored)) {
                        Write8(entry, 1);
                        Write8(entry + 1, static_cast<uint8_t>(Shl<uint32_t>(static_cast<uint32_t>(la), 8 - b)));
                        Write8(entry + 2, static_cast<uint8_t>(Shl<uint32_t>(static_cast<uint32_t>(lb), 8 - b)));
                    }
                }
            }
            YieldCheck(ctx);
        }
    }
}

int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
}  // namespace
}  // namespace guest

// cdecl (&palette size, n, weighted colours, channel weights, OUT levels, OUT indices)
// -> st(0) = the chosen row's error. Every listed colour gets one index (row + 1); a row
// other than 0 sets the palette size that holds it.
GUEST_FUNCTION(0x18ae10, surface_dxt_fit_single_color) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t args = ctx->esp + 16;
    if (Read32(kTableBuilt) == 0) BuildTable(ctx);
    const uint32_t size_at = Read32(args), colours = Read32(args + 8), weights = Read32(args + 12);
    const int32_t n = S32(Read32(args + 4));
    // Sizes other than 3 and 4 are never passed; they are fitted as the nearer of the two
    // so that every row read below has been computed.
    int32_t s = S32(Read32(size_at));
    if (s < 3) s = 3;
    if (s > 4) s = 4;
    int32_t chosen[3][3] = {};
    const int32_t rows = s == 3 ? 2 : 3;  // s - 1
    for (int32_t r = 0; r < rows; ++r) {
        double row_error = 0.0;
        for (uint32_t c = 0; c < 3; ++c) {
            const double w = ReadF64(weights + 8 * c), x = ReadF64(colours + 8 * c);
            const double target = ReadF64(kTargetOffset) - (x * ReadF64(kTargetScale)) / w;
            const int32_t t = Clamp255(SurfaceFloorToInt(ctx, 0x18AED2, target, crt_x87_math_entry, crt_ftol));
            double errors[2];
            int32_t values[2];
            for (int k = 0; k < 2; ++k) {
                const int32_t d = k == 0 ? 1 : -1;
                int32_t v = t;
                const bool valid = Read8(EntryAt(static_cast<uint32_t>(v), c, static_cast<uint32_t>(r))) != 0;
                if (!(valid && !(((x * ReadF64(kCandidateScale)) / w - v) * d > ReadF64(kCandidateThreshold)))) {
                    v = Clamp255(t + d);
                    // Stops at the end of the range when no valid entry lies beyond.
                    while (Read8(EntryAt(static_cast<uint32_t>(v), c, static_cast<uint32_t>(r))) == 0 &&
                           v + d >= 0 && v + d <= 255)
                        v += d;
                }
                double sum = 0.0;
                for (int32_t i = 0; i < n; ++i) {
                    const double diff = ReadF64(colours + 24 * static_cast<uint32_t>(i) + 8 * c) -
                                        ReadF64(kCandidateScale) * (w * v);
                    sum = sum + diff * diff;
                }
                WriteF64(k == 0 ? kUpError : kDownError, sum);
                errors[k] = sum;
                values[k] = v;
            }
            int pick;
            if (errors[0] < errors[1]) pick = 0;
            else if (errors[1] < errors[0]) pick = 1;
            else if (errors[0] == errors[1]) pick = (t & 1) ? 0 : 1;
            else pick = 0;   // unordered: upward
            row_error = row_error + errors[pick];
            WriteF64(kRowErrors + 8 * static_cast<uint32_t>(r), row_error);
            chosen[c][r] = values[pick];
        }
        YieldCheck(ctx);
    }
    const double e0 = ReadF64(kRowErrors), e1 = ReadF64(kRowErrors + 8), e2 = ReadF64(kRowErrors + 16);
    int32_t best;
    if (s == 4) best = !(e0 > e1) && !(e0 > e2) ? 0 : !(e1 > e2) ? 1 : 2;
    else best = !(e0 > e1) ? 0 : 1;
    const uint32_t out = Read32(args + 16), indices = Read32(args + 20);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t entry = EntryAt(static_cast<uint32_t>(chosen[c][best]), c, static_cast<uint32_t>(best));
        const uint32_t b = Read32(kBits + 4 * c);
        for (uint32_t e = 0; e < 2; ++e) Write32(out + 12 * e + 4 * c, Shr<uint32_t>(Read8(entry + 1 + e), 8 - b));
    }
    for (int32_t i = 0; i < n; ++i) Write32(indices + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(best + 1));
    if (best != 0) Write32(size_at, static_cast<uint32_t>(best + 2));
    FldF64(ctx, kRowErrors + 8 * static_cast<uint32_t>(best));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// Decoded inside the per-channel target computation; its bytes from there have no
// stated effect.
GUEST_UNTRANSLATED_ENTRY(0x18b000, surface_dxt_fit_single_color_18b000);
