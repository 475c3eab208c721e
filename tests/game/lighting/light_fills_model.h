// Models of the light-fill routines, written from their descriptions (the shared records,
// texel loop and final conversion, and each member's modulation). Each model takes the five
// stack arguments and the address of the first of them (the routines use their argument
// slots as scratch), and gives the output bytes of the rectangle and, for
// `light_fill_plain`, its statics.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>

#include "lighting_model_common.h"
#include "math_atan2_model.h"

namespace models {

// The five stack arguments of every member, and where the first one lies ([esp+4] at entry;
// 0 when the caller's argument block is not checked).
struct LightFillArgs {
    uint32_t light_map = 0;   // `LightMapRecord` (its i32 +56 is the output pitch)
    uint32_t record = 0;      // `LightRecord`
    uint32_t visibility = 0;  // visibility bytes
    uint32_t output = 0;      // output bytes
    uint32_t flags = 0;       // bit 0x200000: full mode
    uint32_t args = 0;        // address of the first argument slot
};

// The light-to-texel vector D as the shared loop keeps it, and the visibility byte.
struct FillTexel {
    uint32_t v;
    float dx, dy, dz;
};

// The members' scratch in their own argument slots.
// Open reading: "The members use their own argument slots as scratch (row and column
// counters, the flag, the skip, temporaries for integer-to-float loads)" does not say which of
// the five; the model leaves all five words open.
inline void FillArgumentScratch(ModelMemory& m, const LightFillArgs& a, uint32_t words) {
    if (a.args != 0) m.Unknown(a.args, 4 * words);
}

// The shared texel loop (steps 1 to 7 of the family's description). `texel` gives the output
// byte of one texel from its visibility byte and D, with the row's copies of the
// squared-distance scale (+28) and the incidence factor (+36).
template <class Texel>
void LightFillLoop(ModelMemory& m, const LightFillArgs& a, Texel&& texel) {
    const uint32_t rec = a.record;
    const int32_t x0 = m.I32(rec + 84), x1 = m.I32(rec + 88), y0 = m.I32(rec + 92), y1 = m.I32(rec + 96);
    const uint32_t pitch = m.U32(a.light_map + 56);
    const uint32_t stride8 = m.U32(0x45aa38);
    // 1. Pointers and the skip.
    uint32_t out = a.output + static_cast<uint32_t>(y0) * pitch + static_cast<uint32_t>(x0);
    uint32_t vis = a.visibility + static_cast<uint32_t>(x0) + static_cast<uint32_t>(y0) * 8u * stride8;
    const uint32_t skip = pitch + static_cast<uint32_t>(x0) - static_cast<uint32_t>(x1);
    const uint32_t actor = m.U32(rec + 0);
    const double lx = m.D32(actor + 620), ly = m.D32(actor + 624), lz = m.D32(actor + 628);
    const double ox = m.D32(0x45fab0), oy = m.D32(0x45fab4), oz = m.D32(0x45fab8);
    const double ux = m.D32(0x45fabc), uy = m.D32(0x45fac0), uz = m.D32(0x45fac4);
    const double vx = m.D32(0x45fac8), vy = m.D32(0x45facc), vz = m.D32(0x45fad0);
    const double fx0 = IntD(x0), fy0 = IntD(y0);
    // 2. Row-start point R: x in one double expression; y and z as a + b with their stores.
    float rx = F32((ox + vx * fy0) + ux * fx0);
    float ry = F32(static_cast<double>(F32(uy * fx0)) + F32(oy + static_cast<double>(F32(vy * fy0))));
    float rz = F32(static_cast<double>(F32(uz * fx0)) + F32(oz + static_cast<double>(F32(vz * fy0))));
    // 3. Rows.
    if (y0 >= y1) return;
    const uint32_t vis_extra = m.U32(0x45aa30);
    for (int32_t y = y0; y < y1; ++y) {
        // 4. D = R - L, and the row's copies of the scale and the incidence factor.
        float dx = F32(static_cast<double>(rx) - lx), dy = F32(static_cast<double>(ry) - ly),
              dz = F32(static_cast<double>(rz) - lz);
        const float scale = m.F32(rec + 28), incidence = m.F32(rec + 36);
        for (int32_t x = x0; x < x1; ++x) {
            // 5. One texel.
            const uint8_t byte = texel(FillTexel{m.U8(vis), dx, dy, dz}, scale, incidence);
            m.W8(out, byte);
            dx = F32(static_cast<double>(dx) + ux);
            dy = F32(static_cast<double>(dy) + uy);
            dz = F32(static_cast<double>(dz) + uz);
            ++out;
            ++vis;
        }
        // 6. Row end.
        rx = F32(static_cast<double>(rx) + vx);
        ry = F32(static_cast<double>(ry) + vy);
        rz = F32(static_cast<double>(rz) + vz);
        out += skip;
        vis += skip + vis_extra;
    }
}

// Step 5d. Full mode: the low byte of the truncation of f32 0x23db40 * M.
inline uint8_t FillFullModeByte(const ModelMemory& m, double modulation) {
    return static_cast<uint8_t>(TruncToInt64(m.D32(0x23db40) * modulation));
}
// Normal mode: w (the member's product, given unrounded) stored as f32; the low byte of the
// x87 integer store of (w - f32 0x297a4c), the subtraction taken on the stored w.
inline uint8_t FillNormalModeByte(const ModelMemory& m, double product) {
    const float w = F32(product);
    return static_cast<uint8_t>(RoundToInt32(static_cast<double>(w) - m.D32(0x297a4c)));
}
// The same where the description writes round(w - f[0x297a4c]) with round(x) defined as
// "x is stored as f32 and that f32 is rounded by the x87 integer store".
inline uint8_t FillNormalModeByteStoredDifference(const ModelMemory& m, double product) {
    const float w = F32(product);
    return static_cast<uint8_t>(RoundToInt32(F32(static_cast<double>(w) - m.D32(0x297a4c))));
}

// Step 5b's index: the x87 integer store of the stored f32 (scale * d2); above 4095 as an
// unsigned number the texel gets 0.
inline uint32_t FillAttenuationIndex(float scale, double d2) { return RoundToInt32(F32(static_cast<double>(scale) * d2)); }

// ---------------------------------------------------------------------------
// `light_fill_plain` (guest 0x147bb0): its own loop over integer forward differences, with
// its working values in statics.
inline void LightFillPlainInto(ModelMemory& m, const LightFillArgs& a) {
    const uint32_t rec = a.record;
    // It overwrites its first four argument words (visibility byte, row counter, masked flag,
    // output skip).
    if (a.args != 0) m.Unknown(a.args, 16);
    // Set-up 1: the first-call guard.
    const uint8_t guard = m.U8(0x46b0dc);
    if ((guard & 1) == 0) m.W8(0x46b0dc, static_cast<uint8_t>(guard | 1));
    const int32_t x0 = m.I32(rec + 84), x1 = m.I32(rec + 88), y0 = m.I32(rec + 92), y1 = m.I32(rec + 96);
    const uint32_t actor = m.U32(rec + 0);
    const double lx = m.D32(actor + 620), ly = m.D32(actor + 624), lz = m.D32(actor + 628);
    const double ox = m.D32(0x45fab0), oy = m.D32(0x45fab4), oz = m.D32(0x45fab8);
    const double ux = m.D32(0x45fabc), uy = m.D32(0x45fac0), uz = m.D32(0x45fac4);
    const double vx = m.D32(0x45fac8), vy = m.D32(0x45facc), vz = m.D32(0x45fad0);
    const double fx0 = IntD(x0), fy0 = IntD(y0);
    // 2. P, the vector from the light to texel (x0, y0).
    const float px = F32(((ox - lx) + ux * fx0) + vx * fy0);
    const float py = F32(static_cast<double>(F32(vy * fy0)) +
                         F32(static_cast<double>(F32(uy * fx0)) + F32(oy - ly)));
    const float pz = F32(static_cast<double>(F32(vz * fy0)) +
                         F32(static_cast<double>(F32(uz * fx0)) + F32(oz - lz)));
    m.WF32(0x46b0d0, px);
    m.WF32(0x46b0d4, py);
    m.WF32(0x46b0d8, pz);
    // 3. The incidence factor copied as 32 bits; k stored as f32.
    m.Copy32(0x46b0cc, rec + 36);
    const float k = F32(m.D32(0x25be2c) * m.D32(rec + 28));
    m.WF32(0x46b0c8, k);
    // 4. The six coefficients, each a double expression over the f32 values, stored as f32
    // and rounded to an integer.
    const double Px = px, Py = py, Pz = pz, K = k;
    auto coefficient = [](double v) { return RoundToInt32(F32(v)); };
    const uint32_t A = coefficient(K * (Px * Px + (Py * Py + Pz * Pz)));
    const uint32_t B = coefficient(K * (ux * Px + (uz * Pz + uy * Py)));
    const uint32_t C = coefficient(K * (vx * Px + (vz * Pz + vy * Py)));
    const uint32_t E = coefficient(K * (ux * ux + (uz * uz + uy * uy)));
    const uint32_t F = coefficient(K * (vx * vx + (vz * vz + vy * vy)));
    const uint32_t G = coefficient(K * (vx * ux + (vz * uz + vy * uy)));
    m.W32(0x46b0c4, A);
    m.W32(0x46b0c0, B);
    m.W32(0x46b0bc, C);
    m.W32(0x46b0b8, E);
    m.W32(0x46b0b4, F);
    m.W32(0x46b0ac, G);
    uint32_t row_value = A, row_step = 2 * C + F, row_column_step = 2 * B + E;
    const uint32_t row_step_change = 2 * F, column_step_row_change = 2 * G, column_step_change = 2 * E;
    m.W32(0x46b0b0, row_value);
    m.W32(0x46b0a8, row_step);
    m.W32(0x46b0a4, row_step_change);
    m.W32(0x46b0a0, row_column_step);
    m.W32(0x46b09c, column_step_row_change);
    m.W32(0x46b098, column_step_change);
    // 5. Pointers and the skip.
    const uint32_t pitch = m.U32(a.light_map + 56);
    const uint32_t stride8 = m.U32(0x45aa38);
    uint32_t out = a.output + static_cast<uint32_t>(y0) * pitch + static_cast<uint32_t>(x0);
    uint32_t vis = a.visibility + static_cast<uint32_t>(x0) + static_cast<uint32_t>(y0) * 8u * stride8;
    const uint32_t skip = pitch + static_cast<uint32_t>(x0) - static_cast<uint32_t>(x1);
    if (y0 >= y1) return;
    const uint32_t vis_extra = m.U32(0x45aa30);
    for (int32_t y = y0; y < y1; ++y) {
        // Row 1.
        uint32_t f = row_value, s = row_column_step;
        m.W32(0x46b094, f);
        m.W32(0x46b090, s);
        // 2-4.
        if (x0 < x1) {
            const uint32_t flag = a.flags & 0x200000u;
            for (int32_t x = x0; x < x1; ++x) {
                uint8_t byte;
                if (flag != 0 && m.U32(0x2c512c) == 0) {
                    m.W32(0x46b08c, 0x4B0000FFu);  // the f32 8388863.0
                    byte = 255;
                } else {
                    const uint32_t v = m.U8(vis);
                    if (v == 0 || f > 0xFFFFFFu) {
                        byte = 0;
                    } else {
                        // The product attenuation * v first, times b (the incidence factor
                        // as the static 0x46b0cc holds it), then the sum; stored as f32.
                        const double b = m.D32(0x46b0cc);
                        const float t = F32(m.D32(0x25be28) + b * (Attenuation(m, f >> 12) * IntD(static_cast<int32_t>(v))));
                        m.WF32(0x46b08c, t);
                        byte = static_cast<uint8_t>(FloatBits(t) & 0xFF);
                    }
                }
                m.W8(out, byte);
                f += s;
                m.W32(0x46b094, f);
                s += column_step_change;
                ++out;
                ++vis;
            }
            m.W32(0x46b090, s);
        }
        // 5. Row end: each update uses the old values of the others.
        row_value += row_step;
        row_column_step += column_step_row_change;
        row_step += row_step_change;
        m.W32(0x46b0b0, row_value);
        m.W32(0x46b0a0, row_column_step);
        m.W32(0x46b0a8, row_step);
        out += skip;
        vis += skip + vis_extra;
    }
}

inline ModelledCall ModelLightFillPlain(const LightFillArgs& a) {
    ModelMemory m;
    LightFillPlainInto(m, a);
    return m.call;
}

// `light_fill_plain_forward` (guest 0x148c60): calls `light_fill_plain` on a copy of its
// 140-byte block pushed below its own frame, so its own argument block stays as it was.
inline ModelledCall ModelLightFillPlainForward(const LightFillArgs& a) {
    LightFillArgs inner = a;
    inner.args = 0;  // the copy lies in the stack below the caller's block
    return ModelLightFillPlain(inner);
}

// ---------------------------------------------------------------------------
// Azimuth fills.

// Stands for `math_pow` (guest 0x13420): x raised to y through the guest runtime's power
// routines, pushed on the x87 stack; its description gives no more of its arithmetic, so the
// test gives what its fake returns.
using MathPow = std::function<double(float x, float y)>;

// `light_fill_azimuth_power` (guest 0x147ff0).
inline void LightFillAzimuthPowerInto(ModelMemory& m, const LightFillArgs& a, const MathPow& math_pow) {
    FillArgumentScratch(m, a, 5);
    const uint32_t actor = m.U32(a.record + 0);
    // Once per call: the phase.
    const uint32_t b6 = m.U8(actor + 1006), b7 = m.U8(actor + 1007);
    const double T = b6 != 0 ? (m.D32(0x25be48) * RunningTime(m)) / IntD(static_cast<int32_t>(b6)) : m.D32(0x22a038);
    const float phase = F32((m.F64(0x25be40) * IntD(static_cast<int32_t>(b7)) + T) + m.F64(0x23dfd0));
    const bool full = (a.flags & 0x200000u) != 0;
    const float power = BitsFloat(0x41C90FDBu);  // 25.132742, pushed as its bits
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const float sdx = F32(static_cast<double>(t.dx) * t.dx), sdy = F32(static_cast<double>(t.dy) * t.dy);
        const double d2 = static_cast<double>(sdx) + (static_cast<double>(sdy) + static_cast<double>(t.dz) * t.dz);
        const uint32_t i = FillAttenuationIndex(scale, d2);
        if (i > 4095) return 0;
        const double az = ModelMathAtan2(t.dx, t.dy);
        const float q = F32(static_cast<double>(phase) + m.D32(0x23e1a0) * az);  // the first argument of math_pow
        const double p = math_pow(q, power);
        if (p < m.F64(0x2311e0)) return 0;
        const float pf = F32(p);
        if (static_cast<double>(pf) > m.F64(0x25be38)) return 0;
        const uint32_t angle = RoundToInt32(F32((m.D32(0x24fdc4) * pf) * m.F64(0x2311b8)));
        const double wave = m.D32(0x22f334) * (m.D32(0x22f1d4) + CosineOf(m, angle));
        const double h = m.D32(0x25be30) * (static_cast<double>(sdx) + sdy);
        const double modulation = h < m.D32(0x22f1d4) ? h * wave : wave;
        if (full) return FillFullModeByte(m, modulation);
        return FillNormalModeByte(m, incidence * ((Attenuation(m, i) * IntD(static_cast<int32_t>(t.v))) * modulation));
    });
}
inline ModelledCall ModelLightFillAzimuthPower(const LightFillArgs& a, const MathPow& math_pow) {
    ModelMemory m;
    LightFillAzimuthPowerInto(m, a, math_pow);
    return m.call;
}

// `light_fill_azimuth_wave` (guest 0x148360); the time is read per texel.
inline void LightFillAzimuthWaveInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const bool full = (a.flags & 0x200000u) != 0;
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const float sdx = F32(static_cast<double>(t.dx) * t.dx), sdy = F32(static_cast<double>(t.dy) * t.dy);
        const double d2 = static_cast<double>(sdx) + (static_cast<double>(sdy) + static_cast<double>(t.dz) * t.dz);
        const uint32_t i = FillAttenuationIndex(scale, d2);
        if (i > 4095) return 0;
        const double az = ModelMathAtan2(t.dx, t.dy);
        const double time = RunningTime(m);
        const uint32_t angle =
            RoundToInt32(F32((((m.D32(0x25be4c) * time) + (m.D32(0x2455a4) * az)) * m.D32(0x24fdc4)) * m.F64(0x2311b8)));
        const double k1 = m.D32(0x22f1d4);
        const double wave = m.D32(0x22f334) * (k1 + CosineOf(m, angle));
        const double h = m.D32(0x245724) * (static_cast<double>(sdx) + sdy);
        const double modulation = h < k1 ? (k1 - h) + h * wave : wave;
        if (full) return FillFullModeByte(m, modulation);
        return FillNormalModeByte(m, incidence * ((Attenuation(m, i) * IntD(static_cast<int32_t>(t.v))) * modulation));
    });
}
inline ModelledCall ModelLightFillAzimuthWave(const LightFillArgs& a) {
    ModelMemory m;
    LightFillAzimuthWaveInto(m, a);
    return m.call;
}

// ---------------------------------------------------------------------------
// Distance-wave fills.

// The shared start of both: d2 in double, its f32 store, the index and the table root.
struct DistanceWaveTexel {
    bool lit;
    uint32_t index;
    float root;
};
inline DistanceWaveTexel DistanceWaveStart(const ModelMemory& m, const FillTexel& t, float scale) {
    const double d2 = static_cast<double>(t.dx) * t.dx + (static_cast<double>(t.dy) * t.dy + static_cast<double>(t.dz) * t.dz);
    const float d2f = F32(d2);
    const uint32_t i = FillAttenuationIndex(scale, d2);  // from the double d2
    if (i > 4095) return {false, i, 0.0f};
    return {true, i, TableSqrt(m, d2f)};
}

// `light_fill_distance_wave` (guest 0x148660).
inline void LightFillDistanceWaveInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const bool full = (a.flags & 0x200000u) != 0;
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const DistanceWaveTexel d = DistanceWaveStart(m, t, scale);
        if (!d.lit) return 0;
        const double time = RunningTime(m);
        const uint32_t r = RoundToInt32(F32(static_cast<double>(d.root) - m.D32(0x25be48) * time));
        const uint32_t angle = TruncToInt32Low(m.D32(0x2592d8) * IntD(AsI32(r)));
        const double modulation = m.D32(0x24cfe8) + m.D32(0x2557fc) * SineOf(m, angle);
        if (full) return FillFullModeByte(m, modulation);
        return FillNormalModeByte(m, incidence * ((Attenuation(m, d.index) * IntD(static_cast<int32_t>(t.v))) * modulation));
    });
}
inline ModelledCall ModelLightFillDistanceWave(const LightFillArgs& a) {
    ModelMemory m;
    LightFillDistanceWaveInto(m, a);
    return m.call;
}

// `light_fill_banded_wave` (guest 0x148950).
inline void LightFillBandedWaveInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const bool full = (a.flags & 0x200000u) != 0;
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const DistanceWaveTexel d = DistanceWaveStart(m, t, scale);
        if (!d.lit) return 0;
        const double time = RunningTime(m);
        const int32_t q = AsI32(RoundToInt32(d.root)) >> 2;  // arithmetic shift
        const uint32_t angle = RoundToInt32(F32(m.D32(0x25b250) * (IntD(q) - m.D32(0x25be48) * time)));
        const double modulation = m.D32(0x24cfe8) + m.D32(0x2557fc) * SineOf(m, angle);
        if (full) return FillFullModeByte(m, modulation);
        return FillNormalModeByte(m, incidence * ((Attenuation(m, d.index) * IntD(static_cast<int32_t>(t.v))) * modulation));
    });
}
inline ModelledCall ModelLightFillBandedWave(const LightFillArgs& a) {
    ModelMemory m;
    LightFillBandedWaveInto(m, a);
    return m.call;
}

// ---------------------------------------------------------------------------
// Time-animated fills. Each quantity the description names is stored as f32 when it is
// formed unless it says otherwise; round(x) stores x as f32 and rounds that f32; the output
// byte is step 5d of the family's description.

// `light_fill_triple_wave` (guest 0x148cc0).
inline void LightFillTripleWaveInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const bool full = (a.flags & 0x200000u) != 0;
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const double d2 = static_cast<double>(t.dx) * t.dx + (static_cast<double>(t.dy) * t.dy + static_cast<double>(t.dz) * t.dz);
        const float d2f = F32(d2);  // stored for the square root
        const uint32_t i = FillAttenuationIndex(scale, d2);
        if (i > 4095) return 0;
        const float s = TableSqrt(m, d2f);
        const int32_t n = AsI32(TruncToInt32Low(static_cast<double>(s) * m.D32(0x23fc60)));
        const double time = RunningTime(m);
        const double k_scale = m.D32(0x24bf8c), k_time = m.D32(0x24f570), k_offset = m.D32(0x24ed08),
                     k_amplitude = m.D32(0x246a64);
        const int32_t twice_n = AsI32(static_cast<uint32_t>(n) * 2u);
        const uint32_t a1 = RoundToInt32(F32(k_scale * (IntD(twice_n) - k_time * time)));
        const double w1 = k_offset + k_amplitude * SineOf(m, a1);
        const uint32_t a2 = RoundToInt32(F32(k_scale * (IntD(n) + k_time * time)));
        const double w2 = k_offset + k_amplitude * CosineOf(m, a2);
        const uint32_t a3 = RoundToInt32(F32(k_scale * (IntD(n >> 1) - k_time * time)));
        const double w3 = k_offset + k_amplitude * SineOf(m, a3);
        const double modulation = w3 * (w2 * w1);
        if (full) return FillFullModeByte(m, modulation);
        return FillNormalModeByte(m, incidence * ((Attenuation(m, i) * IntD(static_cast<int32_t>(t.v))) * modulation));
    });
}
inline ModelledCall ModelLightFillTripleWave(const LightFillArgs& a) {
    ModelMemory m;
    LightFillTripleWaveInto(m, a);
    return m.call;
}

// `light_fill_angle_waves` (guest 0x149080).
inline void LightFillAngleWavesInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const bool full = (a.flags & 0x200000u) != 0;
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const float sdx = F32(static_cast<double>(t.dx) * t.dx), sdy = F32(static_cast<double>(t.dy) * t.dy);
        const double d2 = (static_cast<double>(t.dz) * t.dz + sdy) + sdx;  // not stored
        const uint32_t i = FillAttenuationIndex(scale, d2);
        if (i > 4095) return 0;
        const double k_angle = m.D32(0x25be50), k_units = m.D32(0x24fdc4), k_time = m.D32(0x245000);
        const double k1 = m.D32(0x22f1d4), k_wave = m.D32(0x22f334), to_table = m.F64(0x2311b8);
        const double time = RunningTime(m);
        const float az = F32(k_angle * ModelMathAtan2(t.dx, t.dy));
        const float h2 = F32(static_cast<double>(sdx) + sdy);
        const float h = TableSqrt(m, h2);
        const float el = F32(k_angle * ModelMathAtan2(h, t.dz));
        const uint32_t p1 = RoundToInt32(F32((k_units * (static_cast<double>(az) + k_time * time)) * to_table));
        const float wave_a = F32(k_wave * (k1 + CosineOf(m, p1)));
        const uint32_t p2 = RoundToInt32(F32((k_units * (static_cast<double>(el) + k_time * time)) * to_table));
        const double wave_b = k_wave * (k1 + CosineOf(m, p2));  // not stored
        double sum = (static_cast<double>(wave_a) + wave_b) - static_cast<double>(wave_a) * wave_b;
        const double q = m.D32(0x23e634) * h2;  // not stored
        if (q < k1) sum = sum * q;
        const double modulation = k1 - sum;
        if (full) return FillFullModeByte(m, modulation);
        return FillNormalModeByte(m, incidence * (IntD(static_cast<int32_t>(t.v)) * (modulation * Attenuation(m, i))));
    });
}
inline ModelledCall ModelLightFillAngleWaves(const LightFillArgs& a) {
    ModelMemory m;
    LightFillAngleWavesInto(m, a);
    return m.call;
}

// `light_fill_polar_wave` (guest 0x149650).
inline void LightFillPolarWaveInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const bool full = (a.flags & 0x200000u) != 0;
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const float h2 = F32(static_cast<double>(t.dx) * t.dx + static_cast<double>(t.dy) * t.dy);
        const double d2 = static_cast<double>(h2) + static_cast<double>(t.dz) * t.dz;
        const uint32_t i = FillAttenuationIndex(scale, d2);
        if (i > 4095) return 0;
        const float h = TableSqrt(m, h2);
        const double el = m.D32(0x25be50) * ModelMathAtan2(h, t.dz);  // not stored
        const double time = RunningTime(m);
        const uint32_t p = RoundToInt32(F32((m.D32(0x24fdc4) * (m.D32(0x245000) * time + el)) * m.F64(0x2311b8)));
        const double modulation = m.D32(0x22f334) * (m.D32(0x22f1d4) + CosineOf(m, p));  // not stored
        if (full) return FillFullModeByte(m, modulation);
        return FillNormalModeByte(m, incidence * ((Attenuation(m, i) * IntD(static_cast<int32_t>(t.v))) * modulation));
    });
}
inline ModelledCall ModelLightFillPolarWave(const LightFillArgs& a) {
    ModelMemory m;
    LightFillPolarWaveInto(m, a);
    return m.call;
}

// ---------------------------------------------------------------------------
// Cone fill.

// The callees of the cone's set-up, whose results its description takes from elsewhere.
struct ConeCallees {
    // Stands for `actor_rotator_by_class_get` (guest 0x146f50) on the light actor: the
    // rotator it stores in the 12-byte local buffer (the words at +1344 or +632 of the actor,
    // by the actor's class).
    std::function<Rotator(uint32_t actor)> rotator;
    // Stands for `coords48_unrotate_roll_pitch_yaw` (guest 0x1c7f0): the frame turned in
    // place by the inverse of the rotation; its description gives the order of the turns
    // but not their arithmetic, so the test gives the frame its fake leaves.
    std::function<Frame48(const Frame48& frame, const Rotator& rotator)> unrotate;
};

// `light_fill_cone` (guest 0x149960).
inline void LightFillConeInto(ModelMemory& m, const LightFillArgs& a, const ConeCallees& callees) {
    FillArgumentScratch(m, a, 5);
    const uint32_t actor = m.U32(a.record + 0);
    // Set-up 1-2: the rotator, the turned copy of the frame at 0x2c51a8, its X axis.
    const Rotator rotator = callees.rotator(actor);
    const Frame48 frame = ReadFrame48(m, 0x2c51a8);
    const Frame48 turned = callees.unrotate(frame, rotator);
    const double ax = turned[3], ay = turned[4], az = turned[5];
    // 3. The cone's width.
    const double k1 = m.D32(0x22f1d4);
    const double c = k1 - m.D32(0x23f7b8) * IntD(m.U8(actor + 1008));  // not stored
    const double inv_unrounded = k1 / (k1 - c);
    const float inv = F32(inv_unrounded);
    const float off = F32(inv_unrounded * c);  // inv as computed before its store
    const float c2 = F32(c * c);
    const double k0 = m.D32(0x22a038);
    const bool full = (a.flags & 0x200000u) != 0;
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float incidence) -> uint8_t {
        if (t.v == 0) return 0;
        const double d2 = static_cast<double>(t.dx) * t.dx + (static_cast<double>(t.dy) * t.dy + static_cast<double>(t.dz) * t.dz);
        const float d2f = F32(d2);
        const uint32_t i = FillAttenuationIndex(scale, d2);
        if (i > 4095) return 0;
        const double dot = t.dx * ax + (t.dy * ay + t.dz * az);
        const float dotf = F32(dot);
        if (!(dot > k0)) return 0;  // the double value, before its store
        if (!(static_cast<double>(c2) * d2f < static_cast<double>(dotf) * dotf)) return 0;
        const float r = TableRsqrt(m, d2f);
        // Open reading: "s = inv · (dot · r) − off" does not say which dot; the model takes
        // the stored f32 (each named quantity is stored when it is formed, and only step 4 is
        // said to use the value before its store).
        const double s = static_cast<double>(inv) * (static_cast<double>(dotf) * r) - off;
        const double modulation = s * s;
        if (full) return FillFullModeByte(m, modulation);
        // Open reading: "Step 5d of [the family's description] with M ... gives the low byte
        // of round(w − f[0x297a4c])", with round(x) "x is stored as f32 and that f32 is
        // rounded"; the model stores the difference as f32 before the integer store.
        return FillNormalModeByteStoredDifference(
            m, incidence * ((Attenuation(m, i) * IntD(static_cast<int32_t>(t.v))) * modulation));
    });
}
inline ModelledCall ModelLightFillCone(const LightFillArgs& a, const ConeCallees& callees) {
    ModelMemory m;
    LightFillConeInto(m, a, callees);
    return m.call;
}

// ---------------------------------------------------------------------------
// Static fills. Their own output bytes; round(x) stores x as f32 and rounds that f32.

// Open reading (cylinder, linear fall-off, shell): "k = round(p − f[0x297a4c]), the
// subtraction done on the stored f32 p" and "the low byte of round(p − f[0x297a4c])": with
// round(x) defined as "x is stored as f32 and that f32 is rounded by the x87 integer store",
// the model stores the difference as f32 before the integer store.
inline uint32_t StaticFillRound(const ModelMemory& m, float p) {
    return RoundToInt32(F32(static_cast<double>(p) - m.D32(0x297a4c)));
}

// `light_fill_cylinder` (guest 0x149450): no visibility test, no index test, no flags.
inline void LightFillCylinderInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const double r = m.D32(a.record + 24), k1 = m.D32(0x22f1d4);
    LightFillLoop(m, a, [&](const FillTexel& t, float, float) -> uint8_t {
        const double horizontal = static_cast<double>(t.dx) * t.dx + static_cast<double>(t.dy) * t.dy;  // not stored
        const float p = F32(IntD(static_cast<int32_t>(t.v)) * (k1 - (horizontal * r) * r));
        const int32_t k = AsI32(StaticFillRound(m, p));
        return k <= 0 ? 0 : static_cast<uint8_t>(k);
    });
}
inline ModelledCall ModelLightFillCylinder(const LightFillArgs& a) {
    ModelMemory m;
    LightFillCylinderInto(m, a);
    return m.call;
}

// `light_fill_linear_falloff` (guest 0x149cf0).
inline void LightFillLinearFalloffInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const double r = m.D32(a.record + 24);
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float) -> uint8_t {
        if (t.v == 0) return 0;
        const double d2 = static_cast<double>(t.dx) * t.dx + (static_cast<double>(t.dy) * t.dy + static_cast<double>(t.dz) * t.dz);
        const float d2f = F32(d2);
        if (FillAttenuationIndex(scale, d2) > 4095) return 0;
        const float dist = TableSqrt(m, d2f);
        const float p = F32(IntD(static_cast<int32_t>(t.v)) * (m.D32(0x2542b4) - r * dist));
        return static_cast<uint8_t>(StaticFillRound(m, p));
    });
}
inline ModelledCall ModelLightFillLinearFalloff(const LightFillArgs& a) {
    ModelMemory m;
    LightFillLinearFalloffInto(m, a);
    return m.call;
}

// `light_fill_shell` (guest 0x149f60).
inline void LightFillShellInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const double r = m.D32(a.record + 24), k1 = m.D32(0x22f1d4), k0 = m.D32(0x22a038);
    LightFillLoop(m, a, [&](const FillTexel& t, float scale, float) -> uint8_t {
        if (t.v == 0) return 0;
        const double d2 = static_cast<double>(t.dx) * t.dx + (static_cast<double>(t.dy) * t.dy + static_cast<double>(t.dz) * t.dz);
        const float d2f = F32(d2);
        if (FillAttenuationIndex(scale, d2) > 4095) return 0;
        const float dist = TableSqrt(m, d2f);
        const double u = r * dist;
        if (u >= k1) return 0;  // the double u; unordered passes
        const float uf = F32(u);
        if (static_cast<double>(uf) <= m.D32(0x23d29c)) return 0;  // the stored u; unordered passes
        double e = static_cast<double>(uf) - m.D32(0x24ed08);  // not stored
        if (e < k0 || std::isnan(e)) e = -e;
        const float p = F32(IntD(static_cast<int32_t>(t.v)) * (k1 - m.D32(0x23d978) * e));
        return static_cast<uint8_t>(StaticFillRound(m, p));
    });
}
inline ModelledCall ModelLightFillShell(const LightFillArgs& a) {
    ModelMemory m;
    LightFillShellInto(m, a);
    return m.call;
}

// `light_fill_flat` (guest 0x14a210): the same rows, columns and pointers, no geometry.
inline void LightFillFlatInto(ModelMemory& m, const LightFillArgs& a) {
    FillArgumentScratch(m, a, 5);
    const uint32_t rec = a.record;
    const int32_t x0 = m.I32(rec + 84), x1 = m.I32(rec + 88), y0 = m.I32(rec + 92), y1 = m.I32(rec + 96);
    const uint32_t pitch = m.U32(a.light_map + 56);
    uint32_t out = a.output + static_cast<uint32_t>(y0) * pitch + static_cast<uint32_t>(x0);
    uint32_t vis = a.visibility + static_cast<uint32_t>(x0) + static_cast<uint32_t>(y0) * 8u * m.U32(0x45aa38);
    const uint32_t skip = pitch + static_cast<uint32_t>(x0) - static_cast<uint32_t>(x1);
    const double f = m.D32(rec + 36);
    if (y0 >= y1) return;
    const uint32_t vis_extra = m.U32(0x45aa30);
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            const uint8_t byte = (a.flags & 0x200000u) != 0
                                     ? 0xFF
                                     : static_cast<uint8_t>(TruncToInt64(IntD(static_cast<int32_t>(m.U8(vis))) * f));
            m.W8(out, byte);
            ++out;
            ++vis;
        }
        out += skip;
        vis += skip + vis_extra;
    }
}
inline ModelledCall ModelLightFillFlat(const LightFillArgs& a) {
    ModelMemory m;
    LightFillFlatInto(m, a);
    return m.call;
}

// ---------------------------------------------------------------------------
// The members by their guest addresses, as the light-map pass reaches them through the
// routine address at `LightRecord` +128.
struct FillCallees {
    MathPow math_pow;   // for `light_fill_azimuth_power`
    ConeCallees cone;   // for `light_fill_cone`
};
// False for an address that is no member of the family (the model writes nothing then).
inline bool LightFillByAddressInto(ModelMemory& m, uint32_t routine, const LightFillArgs& a, const FillCallees& cb) {
    switch (routine) {
        case 0x147bb0: LightFillPlainInto(m, a); return true;
        case 0x148c60: {
            LightFillArgs inner = a;
            inner.args = 0;
            LightFillPlainInto(m, inner);
            return true;
        }
        case 0x147ff0: LightFillAzimuthPowerInto(m, a, cb.math_pow); return true;
        case 0x148360: LightFillAzimuthWaveInto(m, a); return true;
        case 0x148660: LightFillDistanceWaveInto(m, a); return true;
        case 0x148950: LightFillBandedWaveInto(m, a); return true;
        case 0x148cc0: LightFillTripleWaveInto(m, a); return true;
        case 0x149080: LightFillAngleWavesInto(m, a); return true;
        case 0x149450: LightFillCylinderInto(m, a); return true;
        case 0x149650: LightFillPolarWaveInto(m, a); return true;
        case 0x149960: LightFillConeInto(m, a, cb.cone); return true;
        case 0x149cf0: LightFillLinearFalloffInto(m, a); return true;
        case 0x149f60: LightFillShellInto(m, a); return true;
        case 0x14a210: LightFillFlatInto(m, a); return true;
        default: return false;
    }
}

}  // namespace models
