// Graphics library: lights in a growable array of records with the enabled list, the
// material, and the power curve that the spot falloff and the material power share.
// The setters only store and precompute; the lighting flush before a draw sends them.
#include <bit>

#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x182b8f, local_alloc);
GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1b5780, d3d_vector3_normalize);
GUEST_EXTERN(0x1b6cd0, d3d_cos);
GUEST_EXTERN(0x1b5740, d3d_reciprocal);
GUEST_EXTERN(0x1b6ce0, d3d_exp);
GUEST_EXTERN(0x1b6d40, d3d_ln);
GUEST_EXTERN(0x1b6cc0, d3d_float_to_int);

namespace guest {
namespace {
constexpr uint32_t kDirtyFlags = 0x1BD430, kDirtyLighting = 0x1000;
constexpr uint32_t kDevLights = 0x508, kDevLightCapacity = 0x50C, kDevEnabledLights = 0x510, kDevMaterial = 0xB70;
constexpr uint32_t kLightRecordSize = 144, kLightSize = 104, kMaterialSize = 68;
// D3dLight / D3dLightRecord fields.
constexpr uint32_t kLightType = 0x00, kLightColour = 0x04, kLightDirection = 0x40, kLightFalloff = 0x50,
                   kLightInnerAngle = 0x60, kLightOuterAngle = 0x64;
constexpr uint32_t kRecFlags = 0x68, kRecDirection = 0x6C, kRecFalloffA = 0x78, kRecFalloffB = 0x7C,
                   kRecFalloffC = 0x80, kRecConeScale = 0x84, kRecConeOffset = 0x88, kRecNext = 0x8C;
constexpr uint32_t kDirectional = 1, kSpot = 2, kDefaultLightType = 3;
constexpr uint32_t kOutOfMemory = 0x8007000E;
// Floats of the game image.
constexpr uint32_t kCurveA = 0x1BC828, kCurveB = 0x1BC7A8, kCurveK = 0x1BC7A0, kCurveS = 0x1BC7A4;
constexpr uint32_t kOne = 0x22F1D4, kHalf = 0x22F334, kCurveG = 0x22F338, kZero = 0x22A038, kConeK = 0x263690;

void MarkLightingDirty() { Write32(kDirtyFlags, Read32(kDirtyFlags) | kDirtyLighting); }

// A float routine of one f32 argument; its st0 result popped.
template <typename F>
double CallFloat(GuestContext* ctx, uint32_t return_address, F routine, float x) {
    Push(ctx, F32Word(x));
    Call(ctx, return_address, routine);
    return FpuPop(ctx);
}

}  // namespace
}  // namespace guest

// (exponent x, pointer a, pointer b), ret 12: the two coefficients of the power curve,
// from the tables by the exponent's scaled logarithm, or from e^(-k/x) below 1. The table
// index is not bounded: the game's exponents keep it in the tables.
GUEST_FUNCTION(0x1b55f0, d3d_power_curve_coefficients) {
    float x = ReadF32(ctx->esp + 4);
    double e = ReadF32(kOne);
    if (!(x < e)) {
        // t is rounded only as the argument pushed to the conversion; the description stores
        // it nowhere else, so the fraction is taken from t as the x87 holds it.
        const double ln = CallFloat(ctx, 0x1b5615, d3d_ln, x);
        const double t = ReadF32(kCurveG) * (ReadF32(kCurveS) * ln);
        Push(ctx, F32Word(static_cast<float>(t)));
        Call(ctx, 0x1b5628, d3d_float_to_int);
        uint32_t n = ctx->eax;
        double f = t - static_cast<double>(S32(n));
        WriteF32(Arg(ctx, 1), static_cast<float>(ReadF32(kCurveA + 4 * (n + 1)) * f + ReadF32(kCurveA + 4 * n) * (e - f)));
        WriteF32(Arg(ctx, 2), static_cast<float>(ReadF32(kCurveB + 4 * (n + 1)) * f + ReadF32(kCurveB + 4 * n) * (e - f)));
        return Ret(ctx, 12);
    }
    double z = ReadF32(kZero);
    double u = x == z ? z : CallFloat(ctx, 0x1b56a0, d3d_exp, static_cast<float>(-ReadF32(kCurveK) / double{x}));
    WriteF32(Arg(ctx, 1), static_cast<float>(-u));
    WriteF32(Arg(ctx, 2), static_cast<float>(e - x * (e - u)));
    return Ret(ctx, 12);
}

// (index i, light), ret 8: eax = 0, or E_OUTOFMEMORY when the array cannot grow to hold
// record i (then nothing changes). Stores the light and precomputes the flush's values.
GUEST_FUNCTION(0x1afe90, d3d_set_light) {
    uint32_t index = Arg(ctx, 0);
    uint32_t device = D3dDevicePointer();
    uint32_t old_capacity = Read32(device + kDevLightCapacity);
    if (index >= old_capacity) {
        uint32_t capacity = (index & ~15u) + 16;
        CallStdcall(ctx, 0x1afebd, local_alloc, 0u, kLightRecordSize * capacity);
        uint32_t block = ctx->eax;
        if (block == 0) {
            ctx->eax = kOutOfMemory;
            return Ret(ctx, 8);
        }
        device = D3dDevicePointer();
        uint32_t old = Read32(device + kDevLights);
        // Links are rebased in the old array before it is copied.
        uint32_t link = device + kDevEnabledLights;
        for (uint32_t r = Read32(link); r != 0; r = Read32(link)) {
            Write32(link, r + (block - old));
            link = r + kRecNext;
            YieldCheck(ctx);
        }
        CopyBytes(block, old, kLightRecordSize * old_capacity);
        for (uint32_t i = kLightRecordSize * old_capacity; i < kLightRecordSize * capacity; ++i) Write8(block + i, 0);
        CallStdcall(ctx, 0x1aff2a, local_free, old);
        device = D3dDevicePointer();
        Write32(device + kDevLights, block);
        Write32(device + kDevLightCapacity, capacity);
    }
    uint32_t record = Read32(device + kDevLights) + kLightRecordSize * index;
    CopyBytes(record, Arg(ctx, 1), kLightSize);
    Write32(record + kRecFlags, Read32(record + kRecFlags) | 3);
    uint32_t type = Read32(record + kLightType);
    if (type != kDirectional) {
        for (uint32_t j = 0; j < 3; ++j)
            Write32(record + kRecDirection + 4 * j, Read32(record + kLightDirection + 4 * j) ^ 0x80000000u);
        CallStdcall(ctx, 0x1aff7c, d3d_vector3_normalize, record + kRecDirection);
    }
    if (type == kSpot) {
        CallStdcall(ctx, 0x1aff9a, d3d_power_curve_coefficients, Read32(record + kLightFalloff), record + kRecFalloffA,
                    record + kRecFalloffB);
        double e = ReadF32(kOne), h = ReadF32(kHalf);
        WriteF32(record + kRecFalloffC,
                 static_cast<float>((e + ReadF32(record + kRecFalloffA)) - ReadF32(record + kRecFalloffB)));
        // The two cosines are stored nowhere: they stay at x87 precision up to the compare and
        // the difference pushed to the reciprocal.
        const double ci = CallFloat(ctx, 0x1affc9, d3d_cos, static_cast<float>(h * ReadF32(record + kLightInnerAngle)));
        const double co = CallFloat(ctx, 0x1affe0, d3d_cos, static_cast<float>(h * ReadF32(record + kLightOuterAngle)));
        // Unless the inner cosine is above the outer one, the K-scaled inner cosine stands in
        // for the outer one: equal angles then do not divide by 0. The product stays on the
        // x87 stack, unrounded.
        double outer = ci > co ? co : ReadF32(kConeK) * ci;
        // tree-check f32-rounding-unstored: the reciprocal's result is its f32 r, loaded back into st0: the rounding is exact
        float q = static_cast<float>(CallFloat(ctx, 0x1b0030, d3d_reciprocal, static_cast<float>(ci - outer)));
        WriteF32(record + kRecConeScale, q);
        WriteF32(record + kRecConeOffset, static_cast<float>(-outer * q));
    }
    MarkLightingDirty();
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// Inside the cone step; they repeat its end from where they enter.
GUEST_UNTRANSLATED_ENTRY(0x1b0000, d3d_set_light_1b0000);
GUEST_UNTRANSLATED_ENTRY(0x1b0016, d3d_set_light_1b0016);

// (index i, enable flag), ret 8: eax = 0, or the error of creating a default light for an
// index beyond the array. The record moves to the head of the enabled list, or leaves it.
GUEST_FUNCTION(0x1b0070, d3d_light_enable) {
    uint32_t index = Arg(ctx, 0);
    uint32_t device = D3dDevicePointer();
    if (index >= Read32(device + kDevLightCapacity)) {
        ctx->esp -= kLightSize;  // the default light on the stack
        uint32_t light = ctx->esp;
        for (uint32_t i = 0; i < kLightSize; i += 4) Write32(light + i, 0);
        Write32(light + kLightType, kDefaultLightType);
        for (uint32_t j = 0; j < 3; ++j) Write32(light + kLightColour + 4 * j, 0x3F800000);
        Write32(light + kLightDirection + 8, 0x3F800000);
        CallStdcall(ctx, 0x1b00d4, d3d_set_light, index, light);
        ctx->esp += kLightSize;
        if (ctx->eax != 0) return Ret(ctx, 8);
        device = D3dDevicePointer();
    }
    uint32_t record = Read32(device + kDevLights) + kLightRecordSize * index;
    Write32(record + kRecFlags, Read32(record + kRecFlags) | 4);
    uint32_t head = device + kDevEnabledLights;
    if (Read32(head) == record) {
        Write32(head, Read32(record + kRecNext));
    } else {
        for (uint32_t r = Read32(head); r != 0; r = Read32(r + kRecNext)) {
            if (Read32(r + kRecNext) == record) {
                Write32(r + kRecNext, Read32(record + kRecNext));
                break;
            }
            YieldCheck(ctx);
        }
    }
    if (Arg(ctx, 1) != 0) {
        Write32(record + kRecNext, Read32(head));
        Write32(head, record);
    }
    MarkLightingDirty();
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// (material), ret 4: stores the material for the next lighting flush.
GUEST_FUNCTION(0x1af0e0, d3d_set_material) {
    CopyBytes(D3dDevicePointer() + kDevMaterial, Arg(ctx, 0), kMaterialSize);
    MarkLightingDirty();
    return Ret(ctx, 4);
}
