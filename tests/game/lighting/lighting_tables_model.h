// Models of the float lookup tables and the small vector routines, written from their
// descriptions: `float_tables_init`, `pow_tables_build`, `sqrt_by_table`, `rsqrt_by_table`,
// `float4_not_equal` and `vec_float_helper_146f00`.
#pragma once
#include <cstdint>
#include <functional>

#include "lighting_model_common.h"
#include "math_is_nan_model.h"
#include "math_sqrt_model.h"

namespace models {

// Stands for `math_pow_direct` (guest 0x134b0): the guest runtime's power a raised to b,
// pushed on the x87 stack. Its description gives no more than that (the runtime's special
// cases are its own), so the test gives the value its fake returns.
using PowDirect = std::function<double(float a, float b)>;

// `pow_tables_build` (guest 0x147080) into a model's memory: eax = exponent table E (512 f32),
// mantissa table M (1,024 f32), power p.
inline void PowTablesBuildInto(ModelMemory& m, uint32_t exponent_table, uint32_t mantissa_table, float power,
                               const PowDirect& pow_direct) {
    const double k0 = m.D32(0x22a038);
    for (uint32_t i = 0; i < 512; ++i) {
        const float x = BitsFloat(i << 23);
        // a = x when x is not less than the f32 at 0x22a038, else -x.
        const float a = !(static_cast<double>(x) < k0) ? x : -x;
        const float r = F32(pow_direct(a, power));  // stored as f32 into E[i]
        m.WF32(exponent_table + 4 * i, r);
        // The NaN test takes the stored f32 as its argument.
        if (ModelMathIsNan(r)) m.W32(exponent_table + 4 * i, 0);
    }
    for (uint32_t j = 0; j < 1024; ++j) {
        const float x = BitsFloat(0x3f800000u + (j << 13));
        const float a = !(static_cast<double>(x) < k0) ? x : -x;
        const float r = F32(pow_direct(a, power));
        m.WF32(mantissa_table + 4 * j, r);
        if (ModelMathIsNan(r)) m.W32(mantissa_table + 4 * j, 0);
    }
}

inline ModelledCall ModelPowTablesBuild(uint32_t exponent_table, uint32_t mantissa_table, float power,
                                        const PowDirect& pow_direct) {
    ModelMemory m;
    PowTablesBuildInto(m, exponent_table, mantissa_table, power, pow_direct);
    return m.call;
}

// `float_tables_init` (guest 0x1471a0). The log line of step 8 (`output_device_logf_event`)
// and the kernel in the routine's own frame are not modelled: the first is the callee's, the
// second lies below the argument block.
inline ModelledCall ModelFloatTablesInit(const PowDirect& pow_direct) {
    ModelMemory m;
    // 1. The two light-map records are zeroed.
    m.Fill(0x45fae0, 0, 152);
    m.Fill(0x45fb78, 0, 152);
    // 2. Ramp table T[i][j] = ((127 - i) * j) / 127, truncating.
    for (int i = 0; i < 128; ++i)
        for (int j = 0; j < 128; ++j) m.W8(0x455e08 + 128 * i + j, static_cast<uint8_t>(((127 - i) * j) / 127));
    // 3. The local kernel: rows 0-2 as given, rows 3-7 zero.
    int32_t kernel[8][8] = {};
    const int32_t rows[3][8] = {{0, 24, 40, 24, 0, 0, 0, 0}, {0, 40, 64, 40, 0, 0, 0, 0}, {0, 24, 40, 24, 0, 0, 0, 0}};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 8; ++c) kernel[k][c] = rows[k][c];
    // 4. Square-root table.
    // Open reading: "r2 = float(`math_sqrt`(2.0))" gives no address for 2.0; the model passes
    // the f32 2.0 itself.
    const float r2 = F32(ModelMathSqrt(2.0f));
    for (uint32_t j = 0; j < 1024; ++j) {
        const float x = BitsFloat(0x3f800000u + (j << 13));
        const float a = F32(ModelMathSqrt(x));
        const float a_low = BitsFloat(FloatBits(a) - 0x20000000u);  // a' = a * 2^-64 by its bits
        m.WF32(0x45da48 + 4 * j, F32(static_cast<double>(a_low) * r2));
        m.WF32(0x45da48 + 4 * (1024 + j), F32(static_cast<double>(a_low) + a_low));
    }
    // 5. Power tables: p = -0.5, then p = -1.0.
    PowTablesBuildInto(m, 0x45b248, 0x45ca48, -0.5f, pow_direct);
    PowTablesBuildInto(m, 0x45aa48, 0x45ba48, -1.0f, pow_direct);
    // 6. Attenuation table.
    const double k1 = m.D32(0x25be20), k2 = m.D32(0x22f338), k3 = m.D32(0x22f1d4);
    for (int32_t j = 0; j < 4096; ++j) {
        const float t = F32(IntD(j + 1) * k1);
        const double s = ModelMathSqrt(t);  // kept at x87 precision
        const double u = s * s;
        const double w = u * s;
        m.WF32(0x451df8 + 4 * j, F32((((w + w) - k2 * u) + k3) / s));
    }
    // 7. Mask-expansion table.
    int32_t sum = 0;
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) sum += kernel[k][c];
    for (uint32_t i = 0; i < 128; ++i) {
        for (int k = 0; k < 4; ++k) {
            uint32_t entry = 0;
            for (int l = 0; l < 4; ++l) {
                int32_t acc = 0;
                for (int c = 0; c < 8; ++c)
                    if ((i >> (l + c)) & 1) acc += kernel[k][c];
                const int32_t q = (255 * acc) / sum;  // the assertion (q >= 256) cannot fire here
                entry += static_cast<uint32_t>(q) << (8 * l);
            }
            m.W32(0x459e18 + 16 * i + 4 * k, entry);
        }
    }
    // 8. The pinned-item list is emptied without unlocking.
    m.W32(0x44ddf0, 0x44ddf8);
    return m.call;
}

// `sqrt_by_table` (guest 0x146ff0): cdecl, `args` = the address of its argument slot
// ([esp+4] at entry), which it overwrites with the result's bits; the result is pushed.
inline ModelledCall ModelSqrtByTable(uint32_t args) {
    ModelMemory m;
    const float r = TableSqrt(m, m.F32(args));
    m.W32(args, FloatBits(r));
    m.call.st0 = static_cast<double>(m.F32(args));  // loaded back from the slot
    return m.call;
}

// `rsqrt_by_table` (guest 0x146fc0): the same form; M[(b >> 13) & 0x3ff] * E[b >> 23] of the
// p = -0.5 pair, rounded to f32 into the argument slot and loaded.
inline ModelledCall ModelRsqrtByTable(uint32_t args) {
    ModelMemory m;
    const float r = TableRsqrt(m, m.F32(args));
    m.WF32(args, r);
    m.call.st0 = static_cast<double>(m.F32(args));
    return m.call;
}

// `float4_not_equal` (guest 0x146eb0): this-call, ecx = record A, [esp+4] = record B; eax = 1
// at the first pair that is not equal (less, greater or unordered), else 0.
inline uint32_t Float4NotEqualIn(const ModelMemory& m, uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 4; ++i)
        if (!(m.D32(a + 4 * i) == m.D32(b + 4 * i))) return 1;
    return 0;
}
inline ModelledCall ModelFloat4NotEqual(uint32_t a, uint32_t b) {
    ModelMemory m;
    m.call.eax = Float4NotEqualIn(m, a, b);
    return m.call;
}

// `vec_float_helper_146f00` (guest 0x146f00): this-call, ecx = record A, [esp+4] = out,
// [esp+8] = f32 s. A[i] = f32(s * A[i]) for i = 0..3, then A's four words to out; eax = out.
inline ModelledCall ModelVecFloatHelper146f00(uint32_t a, uint32_t out, float s) {
    ModelMemory m;
    for (uint32_t i = 0; i < 4; ++i) m.WF32(a + 4 * i, F32(static_cast<double>(s) * m.D32(a + 4 * i)));
    for (uint32_t i = 0; i < 4; ++i) m.Copy32(out + 4 * i, a + 4 * i);
    m.call.eax = out;
    return m.call;
}

}  // namespace models
