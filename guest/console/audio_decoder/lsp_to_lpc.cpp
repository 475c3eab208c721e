// The envelope mode's line-spectral parameters to predictor coefficients: the sum and
// difference polynomials are multiplied out from the codebook values, one quadratic
// factor per parameter, and combined into the all-pole coefficients.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f9baa, adec_poly_mul_sym);
GUEST_EXTERN(0x1f9a93, adec_poly_mul_sym_b);
GUEST_EXTERN(0x1f9cad, adec_lsp_polynomials);
GUEST_EXTERN(0x1f9a3b, adec_lpc_from_polynomials);

namespace guest {
namespace {

constexpr uint32_t kCodebook = 0x208670, kFinalScale = 0x22f334;
constexpr uint32_t kWorkFloats = 100;  // the polynomial routines' local area

// The product of two symmetric polynomials: the lower half (with the middle) is summed
// into a local area on the guest stack, then copied out and mirrored, so the output may
// be the input array.
void PolyMulSymBody(GuestContext* ctx) {
    const uint32_t factor = Arg(ctx, 1), factor_length = Arg(ctx, 2), input = Arg(ctx, 3),
                   input_length = Arg(ctx, 4), output = Arg(ctx, 5), length_out = Arg(ctx, 6);
    const uint32_t n = factor_length + input_length - 1;
    ctx->esp -= 4 * kWorkFloats;
    const uint32_t work = ctx->esp;
    const uint32_t half = n / 2 + 1;  // coefficients 0 .. middle
    for (uint32_t k = 0; k < half && k < n; ++k) {
        double sum = 0.0;
        for (uint32_t j = 0; j < factor_length && j <= k; ++j)
            if (k - j < input_length) sum += static_cast<double>(ReadF32(factor + 4 * j)) * ReadF32(input + 4 * (k - j));
        WriteF32(work + 4 * k, static_cast<float>(sum));
        YieldCheck(ctx);
    }
    for (uint32_t k = 0; k < half && k < n; ++k) {
        const uint32_t v = Read32(work + 4 * k);
        Write32(output + 4 * k, v);
        Write32(output + 4 * (n - 1 - k), v);
    }
    Write32(length_out, n);
    ctx->esp += 4 * kWorkFloats;
    ctx->eax = n;
}

float CodebookValue(uint32_t indices, uint32_t k) { return ReadF32(kCodebook + 64 * k + 4 * Read8(indices + k)); }

}  // namespace
}  // namespace guest

// stdcall (unused, factor, factor length, input, input length, output, &output length):
// two copies of one routine.
GUEST_FUNCTION(0x1f9baa, adec_poly_mul_sym) {
    PolyMulSymBody(ctx);
    return Ret(ctx, 28);
}
GUEST_FUNCTION(0x1f9a93, adec_poly_mul_sym_b) {
    PolyMulSymBody(ctx);
    return Ret(ctx, 28);
}

// stdcall (unused, A, B, output, order): output[i] and output[order - 1 - i] from the
// sum and difference of the polynomials' coefficients i + 1.
GUEST_FUNCTION(0x1f9a3b, adec_lpc_from_polynomials) {
    const uint32_t a = Arg(ctx, 1), b = Arg(ctx, 2), out = Arg(ctx, 3);
    const int32_t half = S32(Arg(ctx, 4)) / 2;
    const double scale = ReadF32(kFinalScale);
    for (uint32_t i = 0; S32(i) < half; ++i) {
        const double p = ReadF32(a + 4 * (i + 1)), q = ReadF32(b + 4 * (i + 1));
        WriteF32(out + 4 * i, static_cast<float>(-scale * (p + q)));
        WriteF32(out + 4 * (Arg(ctx, 4) - 1 - i), static_cast<float>(-scale * (p - q)));
    }
    return Ret(ctx, 20);
}

// stdcall (unused, index bytes, A, B, order): A and B get coefficients 0 .. order / 2 of
// (1 + 1/z) times the even parameters' factors and (1 - 1/z) times the odd ones'.
GUEST_FUNCTION(0x1f9cad, adec_lsp_polynomials) {
    const uint32_t indices = Arg(ctx, 1), a = Arg(ctx, 2), b = Arg(ctx, 3), order = Arg(ctx, 4);
    ctx->esp -= 4 * (3 + 2 * kWorkFloats + 1);
    const uint32_t factor = ctx->esp, even = factor + 12, odd = even + 4 * kWorkFloats,
                   length = odd + 4 * kWorkFloats;
    WriteF32(factor, 1.0f);  // the loaded one (fld1), not image data
    WriteF32(factor + 8, 1.0f);
    WriteF32(even, 1.0f);
    Write32(length, 1);
    for (uint32_t k = 0; S32(k) < S32(order); k += 2) {
        WriteF32(factor + 4, CodebookValue(indices, k));
        CallStdcall(ctx, 0x1f9d1c, adec_poly_mul_sym, 0u, factor, 3u, even, Read32(length), even, length);
    }
    WriteF32(odd, 1.0f);
    WriteF32(odd + 4, CodebookValue(indices, 1));
    WriteF32(odd + 8, 1.0f);
    Write32(length, 3);
    for (uint32_t k = 3; S32(k) < S32(order); k += 2) {
        WriteF32(factor + 4, CodebookValue(indices, k));
        CallStdcall(ctx, 0x1f9d6e, adec_poly_mul_sym_b, 0u, factor, 3u, odd, Read32(length), odd, length);
    }
    for (uint32_t j = 0; S32(j) <= S32(order) / 2; ++j) {
        const double e = ReadF32(even + 4 * j), e1 = j > 0 ? ReadF32(even + 4 * (j - 1)) : 0.0;
        const double o = ReadF32(odd + 4 * j), o1 = j > 0 ? ReadF32(odd + 4 * (j - 1)) : 0.0;
        WriteF32(a + 4 * j, static_cast<float>(e + e1));
        WriteF32(b + 4 * j, static_cast<float>(o - o1));
    }
    ctx->esp += 4 * (3 + 2 * kWorkFloats + 1);
    return Ret(ctx, 20);
}

// stdcall (context (unused), index bytes, output, order).
GUEST_FUNCTION(0x1f9ddf, adec_lsp_to_lpc) {
    const uint32_t indices = Arg(ctx, 1), out = Arg(ctx, 2), order = Arg(ctx, 3);
    ctx->esp -= 2 * 48;
    const uint32_t a = ctx->esp, b = a + 48;
    CallStdcall(ctx, 0x1f9df8, adec_lsp_polynomials, 0u, indices, a, b, order);
    CallStdcall(ctx, 0x1f9e0f, adec_lpc_from_polynomials, 0u, a, b, out, order);
    ctx->esp += 2 * 48;
    return Ret(ctx, 16);
}
