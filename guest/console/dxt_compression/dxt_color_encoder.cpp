// The colour block encoder of the three block-compressed formats: the principal axis of
// the used pixels' weighted colours (the covariance matrix squared until one direction
// dominates), endpoints from the extreme projections clipped into the colour box and
// quantised to 5:6:5, and one code per pixel from equal-width bins of the segment. A
// colour-key range marks pixels transparent (three-colour mode, code 3).
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1cdb00, dxt_pack_565);
GUEST_EXTERN(0x1cdb30, dxt_expand_565);
GUEST_EXTERN(0x1cda99, dxt_bytes_to_weighted);
GUEST_EXTERN(0x1cdacb, dxt_weighted_to_bytes);
GUEST_EXTERN(0x1cdb7d, dxt_square_symmetric);
GUEST_EXTERN(0x1cdc1c, dxt_quantize_endpoints);
GUEST_EXTERN(0x1cdca7, dxt_clip_endpoints);
GUEST_EXTERN(0x1cddd9, dxt_write_single_color);
GUEST_EXTERN(0x1cde3a, dxt_encode_color_block_keyed);

namespace guest {
namespace {

// Game-image constants (f32 unless said otherwise).
constexpr uint32_t kWeights = 0x2bf8a8;     // three channel weights, blue, green, red: the colour box's top
constexpr uint32_t kByteToUnit = 0x246a80;  // k
constexpr uint32_t kByteScale = 0x23db40;   // S
constexpr uint32_t kZero = 0x22a038;        // Z
constexpr uint32_t kUnit = 0x22f1d4;        // U
constexpr uint32_t kTrace = 0x22f338;       // C
constexpr uint32_t kBins4 = 0x23e1a0;       // Q4
constexpr uint32_t kClamp3 = 0x23d298;      // Q3
constexpr uint32_t kCodes4 = 0x2bf8b4;      // T4: u32 per bin
constexpr uint32_t kCodes3 = 0x2bf8c4;      // T3

constexpr uint32_t kPixels = 16;

double K(uint32_t address) { return ReadF32(address); }
double W(uint32_t c) { return ReadF32(kWeights + 4 * c); }
float F(uint32_t address) { return ReadF32(address); }


// Matrix entry (i, j) of a 3 x 3 row-order float matrix.
uint32_t At(uint32_t m, uint32_t i, uint32_t j) { return m + 4 * (3 * i + j); }

void Pack565(GuestContext* ctx, uint32_t return_address, uint32_t bytes, uint32_t out) {
    ctx->eax = bytes;
    CallCdecl(ctx, return_address, dxt_pack_565, out);
}

}  // namespace
}  // namespace guest

// eax = output (3 floats); stack: address of bytes blue, green, red (caller pops).
// Component c = byte x W[c] x k.
GUEST_FUNCTION(0x1cda99, dxt_bytes_to_weighted) {
    const uint32_t out = ctx->eax, bytes = Arg(ctx, 0);
    for (uint32_t c = 0; c < 3; ++c)
        WriteF32(out + 4 * c, static_cast<float>(Read8(bytes + c) * W(c) * K(kByteToUnit)));
    return Ret(ctx);
}

// eax = input (3 floats); stack: address of 3 output bytes (caller pops). Byte c = the
// low 8 bits of trunc(f / W[c] x S), unclamped.
GUEST_FUNCTION(0x1cdacb, dxt_weighted_to_bytes) {
    const uint32_t in = ctx->eax, out = Arg(ctx, 0);
    for (uint32_t c = 0; c < 3; ++c)
        Write8(out + c, CallFtol(ctx, 0x1cdae6 + 4 * c, crt_ftol, F(in + 4 * c) / W(c) * K(kByteScale)));
    return Ret(ctx);
}

// eax = symmetric M, ecx = P: P = M x M over the upper triangles.
GUEST_FUNCTION(0x1cdb7d, dxt_square_symmetric) {
    const uint32_t m = ctx->eax, p = ctx->ecx;
    const double m00 = F(At(m, 0, 0)), m01 = F(At(m, 0, 1)), m02 = F(At(m, 0, 2));
    const double m11 = F(At(m, 1, 1)), m12 = F(At(m, 1, 2)), m22 = F(At(m, 2, 2));
    WriteF32(At(p, 0, 0), static_cast<float>((m00 * m00 + m01 * m01) + m02 * m02));
    WriteF32(At(p, 0, 1), static_cast<float>(m01 * (m00 + m11) + m02 * m12));
    WriteF32(At(p, 0, 2), static_cast<float>(m02 * (m00 + m22) + m01 * m12));
    WriteF32(At(p, 1, 1), static_cast<float>((m01 * m01 + m11 * m11) + m12 * m12));
    WriteF32(At(p, 1, 2), static_cast<float>(m12 * (m11 + m22) + m02 * m01));
    WriteF32(At(p, 2, 2), static_cast<float>((m02 * m02 + m12 * m12) + m22 * m22));
    return Ret(ctx);
}

namespace guest {
namespace {
// Moves endpoint `moved` along the segment end0 -> end1 by (end1 - end0) x t, channels
// 2, 1, 0; the difference is taken in double, not rounded to a float.
void MoveAlong(uint32_t moved, uint32_t end0, uint32_t end1, double t) {
    for (int j = 2; j >= 0; --j) {
        const uint32_t at = moved + 4 * j;
        const double difference = static_cast<double>(F(end1 + 4 * j)) - F(end0 + 4 * j);
        WriteF32(at, static_cast<float>(F(at) + difference * t));
    }
}
}  // namespace
}  // namespace guest

// edx = end0, edi = end1: per channel, an endpoint outside the box where the other is
// inside moves along the segment onto the bound (Z below, W[c] above).
GUEST_FUNCTION(0x1cdca7, dxt_clip_endpoints) {
    const uint32_t e0 = ctx->edx, e1 = ctx->edi;
    for (uint32_t c = 0; c < 3; ++c) {
        double a = F(e0 + 4 * c), b = F(e1 + 4 * c);
        const double z = K(kZero);
        if ((a < z) != (b < z)) {
            const double t = -a / (b - a);
            if (a < z) MoveAlong(e0, e0, e1, t);
            else MoveAlong(e1, e0, e1, t - K(kUnit));
        }
        a = F(e0 + 4 * c);
        b = F(e1 + 4 * c);
        const double top = W(c);
        if ((a > top) != (b > top)) {
            const double t = (top - a) / (b - a);
            if (a > top) MoveAlong(e0, e0, e1, t);
            else MoveAlong(e1, e0, e1, t - K(kUnit));
        }
    }
    return Ret(ctx);
}

// cdecl (end0, end1, n) with esi = block: both endpoints to 5:6:5 into the block, ordered
// for the mode (n = 16: colour 0 > colour 1), then replaced by the colours they became.
GUEST_FUNCTION(0x1cdc1c, dxt_quantize_endpoints) {
    const uint32_t block = ctx->esi, e0 = Arg(ctx, 0), e1 = Arg(ctx, 1), n = Arg(ctx, 2);
    ctx->esp -= 8;  // the bytes of one colour
    const uint32_t bytes = ctx->esp;
    const uint32_t ends[2] = {e0, e1};
    for (uint32_t i = 0; i < 2; ++i) {
        ctx->eax = ends[i];
        CallCdecl(ctx, 0x1cdc35 + 0x18 * i, dxt_weighted_to_bytes, bytes);
        Pack565(ctx, 0x1cdc41 + 0x18 * i, bytes, block + 2 * i);
    }
    const uint32_t c0 = Read16(block), c1 = Read16(block + 2);
    if ((c0 > c1) != (n == kPixels)) {
        Write16(block, c1);
        Write16(block + 2, c0);
    }
    for (uint32_t i = 0; i < 2; ++i) {
        ctx->eax = block + 2 * i;
        CallCdecl(ctx, 0x1cdc80 + 0x12 * i, dxt_expand_565, bytes);
        ctx->eax = ends[i];
        CallCdecl(ctx, 0x1cdc89 + 0x12 * i, dxt_bytes_to_weighted, bytes);
    }
    ctx->esp += 8;
    return Ret(ctx);
}

// cdecl (used mask) with esi = block, edi = pixels: both colours the truncated 5:6:5 of
// the last used pixel (pixel 0 when all are used), code 3 for unused pixels.
GUEST_FUNCTION(0x1cddd9, dxt_write_single_color) {
    const uint32_t block = ctx->esi, pixels = ctx->edi, mask = Arg(ctx, 0);
    Pack565(ctx, 0x1cdde4, pixels, block);
    Write16(block + 2, Read16(block));
    Write32(block + 4, 0);
    if ((mask & 0xFFFF) == 0xFFFF) return Ret(ctx);
    uint32_t candidate = pixels, indices = 0;
    for (uint32_t i = 0; i < kPixels; ++i) {
        if (mask & (1u << i)) candidate = pixels + 4 * i;
        else indices |= 3u << (2 * i);
    }
    Write32(block + 4, indices);
    Pack565(ctx, 0x1cde27, candidate, block);
    Write16(block + 2, Read16(block));
    return Ret(ctx);
}

namespace guest {
namespace {
void WriteSingleColor(GuestContext* ctx, uint32_t return_address, uint32_t block, uint32_t pixels, uint32_t mask) {
    const uint32_t esi = ctx->esi, edi = ctx->edi;
    ctx->esi = block;
    ctx->edi = pixels;
    CallCdecl(ctx, return_address, dxt_write_single_color, mask);
    ctx->esi = esi;
    ctx->edi = edi;
}
bool InRange(uint32_t value, uint32_t low, uint32_t high) { return low <= value && value <= high; }
}  // namespace
}  // namespace guest

// cdecl (pixels, block, key low, key high). Pixels whose red, green and blue all lie in
// the key range are transparent.
GUEST_FUNCTION(0x1cde3a, dxt_encode_color_block_keyed) {
    const uint32_t pixels = Arg(ctx, 0), block = Arg(ctx, 1), low = Arg(ctx, 2), high = Arg(ctx, 3);
    if (block == 0) return Ret(ctx);
    uint32_t mask = 0, n = 0;
    for (int i = kPixels - 1; i >= 0; --i) {
        const uint32_t p = Read32(pixels + 4 * i);
        bool keyed = true;
        for (int c = 2; c >= 0; --c)
            keyed = keyed && InRange(Shr<uint32_t>(p, 8 * c) & 0xFF, Shr<uint32_t>(low, 8 * c) & 0xFF,
                                     Shr<uint32_t>(high, 8 * c) & 0xFF);
        mask <<= 1;
        if (!keyed) {
            mask |= 1;
            ++n;
        }
    }
    if (n == 0) {
        Write16(block, 0x0000);
        Write16(block + 2, 0xFFFF);
        Write32(block + 4, 0xFFFFFFFF);
        return Ret(ctx);
    }
    bool single = true;
    for (uint32_t i = 1; i < kPixels; ++i)
        single = single && ((Read32(pixels + 4 * i) ^ Read32(pixels + 4 * (i - 1))) & 0xFFFFFF) == 0;
    if (single) {
        WriteSingleColor(ctx, 0x1cdecd, block, pixels, mask);
        return Ret(ctx);
    }

    // The frame: weighted colours, mean, two matrices, axis, two endpoints.
    ctx->esp -= 0x150;
    const uint32_t v = ctx->esp, mean = v + 0xC0, m = v + 0xD0, p = v + 0xF8, axis = v + 0x120;
    const uint32_t e0 = v + 0x130, e1 = v + 0x13C;
    auto used = [mask](uint32_t i) { return Shr<uint32_t>(mask, i) & 1; };
    auto V = [v](uint32_t i, uint32_t c) { return v + 12 * i + 4 * c; };
    auto fail_single = [&](uint32_t return_address) {
        WriteSingleColor(ctx, return_address, block, pixels, mask);
        ctx->esp += 0x150;
        return Ret(ctx);
    };

    for (uint32_t i = 0; i < kPixels; ++i) {
        ctx->eax = V(i, 0);
        CallCdecl(ctx, 0x1cdef0, dxt_bytes_to_weighted, pixels + 4 * i);
    }
    const double f = K(kUnit) / n;
    for (uint32_t c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (uint32_t i = 0; i < kPixels; ++i)
            // tree-check f32-rounding-unstored: the running sum stored as a float after each addition
            if (used(i)) sum = static_cast<float>(sum + static_cast<double>(F(V(i, c))));
        WriteF32(mean + 4 * c, static_cast<float>(sum * f));
    }
    for (uint32_t i = 0; i < kPixels; ++i)
        for (uint32_t c = 0; c < 3; ++c)
            WriteF32(V(i, c), static_cast<float>(F(V(i, c)) - static_cast<double>(F(mean + 4 * c))));
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = r; c < 3; ++c) {
            float sum = 0.0f;
            for (uint32_t i = 0; i < kPixels; ++i)
                // tree-check f32-rounding-unstored: the covariance's running sum stored as a float after each addition
                if (used(i)) sum = static_cast<float>(sum + static_cast<double>(F(V(i, r))) * F(V(i, c)));
            WriteF32(At(m, r, c), sum);
        }

    for (int round = 0; round < 9; ++round) {
        ctx->eax = m;
        ctx->ecx = p;
        Call(ctx, 0x1cdfd0, dxt_square_symmetric);
        ctx->eax = p;
        ctx->ecx = m;
        Call(ctx, 0x1cdfdc, dxt_square_symmetric);
        const double t = (static_cast<double>(F(At(m, 2, 2))) + F(At(m, 1, 1))) + F(At(m, 0, 0));
        if (t == K(kZero)) return fail_single(0x1ce000);
        const double scale = K(kTrace) / t;
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t c = r; c < 3; ++c) WriteF32(At(m, r, c), static_cast<float>(F(At(m, r, c)) * scale));
        YieldCheck(ctx);
    }
    WriteF32(At(m, 1, 0), F(At(m, 0, 1)));
    WriteF32(At(m, 2, 0), F(At(m, 0, 2)));
    WriteF32(At(m, 2, 1), F(At(m, 1, 2)));

    float best = 0.0f;
    uint32_t kmax = 0;
    for (uint32_t k = 0; k < 3; ++k)
        if (best < F(At(m, k, k))) {
            best = F(At(m, k, k));
            kmax = k;
        }
    const double r = K(kUnit) / __builtin_sqrt(static_cast<double>(best));
    for (uint32_t j = 0; j < 3; ++j) WriteF32(axis + 4 * j, static_cast<float>(F(At(m, j, kmax)) * r));
    const double a0 = F(axis), a1 = F(axis + 4), a2 = F(axis + 8);
    const double length = a0 * a0 + a1 * a1 + a2 * a2;
    if (length == K(kZero)) return fail_single(0x1ce0c0);

    // The description stores neither extreme: both are compared and used at x87 precision.
    double lo = 99999.0f, hi = -99999.0f;
    for (uint32_t i = 0; i < kPixels; ++i) {
        if (!used(i)) continue;
        const double proj = (a0 * F(V(i, 0)) + a1 * F(V(i, 1)) + a2 * F(V(i, 2))) / length;
        if (proj < lo) lo = proj;
        if (proj > hi) hi = proj;
    }
    for (uint32_t c = 0; c < 3; ++c) {
        const double a = F(axis + 4 * c), mc = F(mean + 4 * c);
        WriteF32(e0 + 4 * c, static_cast<float>(lo * a + mc));
        WriteF32(e1 + 4 * c, static_cast<float>(hi * a + mc));
    }

    const uint32_t esi = ctx->esi, edi = ctx->edi;
    ctx->edx = e0;
    ctx->edi = e1;
    Call(ctx, 0x1ce170, dxt_clip_endpoints);
    ctx->esi = block;
    CallCdecl(ctx, 0x1ce17e, dxt_quantize_endpoints, e0, e1, n);
    ctx->esi = esi;
    ctx->edi = edi;

    double d = 0.0;
    for (uint32_t c = 0; c < 3; ++c) {
        const double diff = static_cast<double>(F(e1 + 4 * c)) - F(e0 + 4 * c);
        d += diff * diff;
    }
    if (d == K(kZero) && n == kPixels) return fail_single(0x1ce1c0);

    for (int i = kPixels - 1; i >= 0; --i) {
        uint32_t code = 3;
        if (used(i)) {
            double t = 0.0;
            for (uint32_t c = 0; c < 3; ++c) {
                WriteF32(V(i, c), static_cast<float>(F(V(i, c)) + static_cast<double>(F(mean + 4 * c))));
                const double start = F(e0 + 4 * c);
                t += (F(V(i, c)) - start) * (F(e1 + 4 * c) - start);
            }
            t /= d;
            // A NaN (both colours equal) passes both tests and truncates to entry 0.
            const bool four = n == kPixels;
            const double bins = four ? K(kBins4) : K(kTrace), top = four ? K(kTrace) : K(kClamp3);
            t *= bins;
            if (t < K(kZero)) t = 0.0;
            else if (t >= bins) t = top;
            const uint32_t bin = CallFtol(ctx, 0x1ce290, crt_ftol, t);
            code = Read32((four ? kCodes4 : kCodes3) + 4 * bin);
        }
        Write32(block + 4, (Read32(block + 4) << 2) | code);
    }
    ctx->esp += 0x150;
    return Ret(ctx);
}

// cdecl (pixels, block): a key range no pixel falls in (low 255, high 0), so all are used.
GUEST_FUNCTION(0x1ce50a, dxt_encode_color_block) {
    CallCdecl(ctx, 0x1ce522, dxt_encode_color_block_keyed, Arg(ctx, 0), Arg(ctx, 1), 0x00FFFFFFu, 0u);
    return Ret(ctx);
}
