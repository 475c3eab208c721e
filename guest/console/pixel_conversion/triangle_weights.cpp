// The weight lists of the triangle filter: for every source index of one axis, the
// destination indices its tent (half-width one source pixel) reaches and the share of
// the tent each destination pixel covers, in one self-describing block.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {

constexpr uint32_t kHalf = 0x22f334;              // h: pixel start to centre, and the midpoint factor
constexpr uint32_t kOne = 0x22f1d4;               // the width of one pixel
constexpr uint32_t kLowest = 0x22a038;            // lo: the lowest coordinate inside the image
constexpr uint32_t kEpsilon = 0x2311c4;           // weights not above it are dropped

double C(uint32_t address) { return ReadF32(address); }

int32_t Truncate(GuestContext* ctx, uint32_t return_address, double v) {
    return S32(CallFtol(ctx, return_address, crt_ftol, v));
}
int32_t FloorToInt(GuestContext* ctx, uint32_t floor_return, uint32_t ftol_return, double v) {
    uint64_t bits;
    __builtin_memcpy(&bits, &v, 8);
    CallCdecl(ctx, floor_return, crt_x87_math_entry, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    Call(ctx, ftol_return, crt_ftol);
    return S32(ctx->eax);
}

}  // namespace
}  // namespace guest

// cdecl (source count, destination count, wrap): eax = the weight list, or 0 for a count
// of 0 or a failed allocation.
GUEST_FUNCTION(0x1c4227, gfx_triangle_build_weights) {
    const uint32_t ns = Arg(ctx, 0), nd = Arg(ctx, 1), wrap = Arg(ctx, 2);
    ctx->eax = 0;
    if (ns == 0 || nd == 0) return Ret(ctx);
    const double h = C(kHalf), one = C(kOne), lo = C(kLowest), eps = C(kEpsilon);
    const double r = UnsignedToDouble(nd) / UnsignedToDouble(ns);
    // tree-check f32-rounding-unstored: the description's R = r as f32 and Q = h / r as f32
    const float big_r = static_cast<float>(r), q = static_cast<float>(h / r);
    // tree-check f32-rounding-unstored: the description's Nd = N_d as f32 and Ns = N_s as f32
    const float nd_f = static_cast<float>(UnsignedToDouble(nd)), ns_f = static_cast<float>(UnsignedToDouble(ns));

    // Room for every pair: a record of source index i holds at most 1 + 2 n_i pairs. A sum
    // beyond 32 bits is refused like a failed allocation.
    uint64_t size = 16;
    for (uint32_t i = 0; i < ns; ++i) {
        const double x = (UnsignedToDouble(i) - h) * r;
        const int32_t n = Truncate(ctx, 0x1c42a0, (((x + r) - x) + (wrap ? 1 : 0)) + one);
        size += static_cast<uint32_t>(16 * static_cast<uint64_t>(static_cast<uint32_t>(n)) + 12);
        if (size > 0xFFFFFFFFull) return Ret(ctx);
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x1c42e0, mem_operator_new, static_cast<uint32_t>(size));
    const uint32_t block = ctx->eax;
    if (block == 0) return Ret(ctx);

    uint32_t pend = 0, off = 4;
    float acc = 0.0f;
    // A pair is written only where the block has room for it.
    auto append = [&]() {
        if (acc > eps && off + 8 <= size) {
            Write32(block + off, pend);
            WriteF32(block + off + 4, acc);
            off += 8;
        }
    };
    for (uint32_t i = 0; i < ns; ++i) {
        const uint32_t rec = off;
        off += 4;
        for (uint32_t k = 0; k < 2; ++k) {
            const double t = UnsignedToDouble(k + i) - h;
            // tree-check f32-rounding-unstored: the description's T, the value t kept as f32
            const float big_t = static_cast<float>(t);
            double start = t * big_r;
            // tree-check f32-rounding-unstored: the description's S_f, the start S kept as f32
            float start_f = static_cast<float>(start);
            // tree-check f32-rounding-unstored: the description's end E = S + R, kept as f32
            float end = static_cast<float>(start + big_r);
            if (wrap == 0) {
                if (start < lo) {
                    start = 0.0;
                    start_f = 0.0f;
                }
                if (end > nd_f) end = nd_f;
            }
            for (uint32_t j = static_cast<uint32_t>(FloorToInt(ctx, 0x1c4360, 0x1c4368, start));
                 static_cast<double>(S32(j)) < end; ++j) {
                // tree-check f32-rounding-unstored: the description's next = j + one, kept as f32
                float next = static_cast<float>(S32(j) + one);
                if (next > end) next = end;
                const uint32_t d = S32(j) < 0 ? j + nd : S32(j) < S32(nd) ? j : j - nd;
                if (d != pend) {
                    append();
                    acc = 0.0f;
                    pend = d;
                }
                const double a = static_cast<double>(S32(j)) < start_f ? static_cast<double>(start_f) : S32(j);
                double x;
                if (wrap == 0 && big_t < lo) x = 1.0;
                else if (wrap == 0 && big_t + one >= ns_f) x = 0.0;
                else x = (next + a) * q - big_t;
                if (k == 1) x = 1.0 - x;
                // tree-check f32-rounding-unstored: the description's acc = acc + (next - a) x x, as f32, used in that form afterwards
                acc = static_cast<float>(acc + (next - a) * x);
                YieldCheck(ctx);
            }
        }
        append();
        acc = 0.0f;
        Write32(block + rec, off - rec);
    }
    Write32(block, off);
    ctx->eax = block;
    return Ret(ctx);
}
