// 3D audio calculations: a voice's direction, distance, azimuth, distance level,
// front/back levels, doppler pitch and filter-coefficient sets from its 3D block and the
// listener's, recomputed per dirty bit through the library's routine table; and the small
// numeric routines (float to integer, vector length and normalisation, the two logarithmic
// level conversions) that the rest of the library's internals share.
#include <bit>

#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e2c7f, dsound_log2_times_4096);

namespace guest {
namespace {
constexpr uint32_t kRoutineTable = 0x1ee108;  // 8 routine addresses, one per dirty bit; +28 the filter pair
constexpr uint32_t kK0 = 0x22a038, kK1 = 0x22f1d4;
constexpr uint32_t kNormalizeSkip = 0x2636e8, kRatioScale = 0x2639b8, kGainScale = 0x22a3ec;
constexpr uint32_t kNoDistance = 0x2311d0, kAzimuthRight = 0x246cd4, kAzimuthScale = 0x246cc0,
                   kAzimuthBehind = 0x2639bc;
constexpr uint32_t kFrontBackA = 0x22f334, kFrontBackScale = 0x2639c0, kDopplerLimit = 0x1ec9bc;
constexpr uint32_t kFilterRound = 0x24d234, kFilterSetsP = 0x1ec9c0, kFilterSetsQ = 0x1ec9e0;
constexpr uint32_t kCalcDefaults = 0x1ec970, kLevelDefaults = 0x1ec9a0;

// DsoundListenerParams, Dsound3dParams, DsoundListenerContext and Dsound3dCalc.
constexpr uint32_t kListenerPosition = 4, kListenerVelocity = 16, kListenerFront = 28, kListenerTop = 40,
                   kListenerDistanceFactor = 52, kListenerRolloff = 56, kListenerDoppler = 60;
constexpr uint32_t kVoicePosition = 4, kVoiceVelocity = 16, kVoiceMinDistance = 52, kVoiceMaxDistance = 56,
                   kVoiceMode = 60;
constexpr uint32_t kContextListener = 0, kContextSide = 4, kContextMode = 16;
constexpr uint32_t kCalcContext = 0, kCalcParams = 4, kCalcDirection = 8, kCalcSide = 20, kCalcZero = 24,
                   kCalcFront = 28, kCalcDistance = 32, kCalcAzimuth = 40, kCalcFilterArg = 44, kCalcDistanceLevel = 56,
                   kCalcFrontLevel = 64, kCalcBackLevel = 68, kCalcDoppler = 72, kCalcFilters = 76;

double F(uint32_t address) { return ReadF32(address); }
uint32_t Listener(uint32_t calc) { return Read32(Read32(calc + kCalcContext) + kContextListener); }

// a . b over three floats, x first, each product and sum at the x87's width.
double Dot(uint32_t a, uint32_t b) { return F(a) * F(b) + F(a + 4) * F(b + 4) + F(a + 8) * F(b + 8); }

}  // namespace
}  // namespace guest

// stdcall (f32 x), ret 4 -> eax = x truncated toward zero; 0x80000000 when it does not fit.
GUEST_FUNCTION(0x1e5c23, dsound_float_to_int) {
    ctx->eax = SseTruncToInt32(ReadF32(ctx->esp + 4));
    return Ret(ctx, 4);
}

// stdcall (address of 3 floats), ret 4 -> st(0) = the vector's length.
GUEST_FUNCTION(0x1e5c2c, dsound_vector_length) {
    const uint32_t v = Arg(ctx, 0);
    FpuPush(ctx, __builtin_sqrt(Dot(v, v)));
    return Ret(ctx, 4);
}

// stdcall (address of 3 floats), ret 4: scales the vector to length 1, except a vector of
// three k0 components or one with a component equal to the skip value.
GUEST_FUNCTION(0x1e5c53, dsound_vector_normalize) {
    const uint32_t v = Arg(ctx, 0);
    const double k0 = F(kK0), skip = F(kNormalizeSkip);
    const double x = F(v), y = F(v + 4), z = F(v + 8);
    if ((x == k0 && y == k0 && z == k0) || x == skip || y == skip || z == skip) return Ret(ctx, 4);
    CallStdcall(ctx, 0x1e5c9a, dsound_vector_length, v);
    const double inverse = 1.0 / FpuPop(ctx);
    for (uint32_t i = 0; i < 12; i += 4) WriteF32(v + i, static_cast<float>(F(v + i) * inverse));
    return Ret(ctx, 4);
}

// stdcall (f32 ratio), ret 4 -> eax = the attenuation level of a distance ratio (0 below k1).
GUEST_FUNCTION(0x1e5cc4, dsound_ratio_to_level) {
    const double x = ReadF32(ctx->esp + 4);
    ctx->eax = x < F(kK1) ? 0 : DsoundFloatToInt(ctx, 0x1e5ced, __builtin_log10(x) * F(kRatioScale));
    return Ret(ctx, 4);
}

// stdcall (f32 gain), ret 4 -> eax = its level: -10000 at or below k0, 0 from k1 up.
GUEST_FUNCTION(0x1e5cf3, dsound_gain_to_level) {
    const double x = ReadF32(ctx->esp + 4);
    if (x <= F(kK0))
        ctx->eax = static_cast<uint32_t>(-10000);
    else if (x < F(kK1))
        ctx->eax = DsoundFloatToInt(ctx, 0x1e5d2c, __builtin_log10(x) * F(kGainScale));
    else
        ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call (calc), ret -> eax = the filter routine's: the two coefficient sets of the azimuth.
GUEST_FUNCTION(0x1e5d3a, dsound_3d_select_filters) {
    const uint32_t calc = ctx->ecx;
    CallStdcall(ctx, 0x1e5d55, Read32(kRoutineTable + 28), Read32(calc + kCalcAzimuth),
                Read32(calc + kCalcFilterArg), Read32(Read32(calc + kCalcContext) + kContextMode),
                calc + kCalcFilters);
    return Ret(ctx);
}

// this-call (context; listener block), ret 4.
GUEST_FUNCTION(0x1e5d59, dsound_listener_context_init) {
    const uint32_t context = ctx->ecx;
    Write32(context + kContextListener, Arg(ctx, 0));
    WriteF32(context + kContextSide, 1.0f);
    WriteF32(context + kContextSide + 4, 0.0f);
    WriteF32(context + kContextSide + 8, 0.0f);
    return Ret(ctx, 4);
}

// this-call (context; dirty mask), ret 4: a changed orientation renews the side vector top x front.
GUEST_FUNCTION(0x1e5d73, dsound_listener_context_update) {
    const uint32_t context = ctx->ecx;
    if ((Arg(ctx, 0) & 0x26) != 0) {
        const uint32_t listener = Read32(context + kContextListener);
        const uint32_t f = listener + kListenerFront, t = listener + kListenerTop, side = context + kContextSide;
        WriteF32(side, static_cast<float>(F(t + 4) * F(f + 8) - F(t + 8) * F(f + 4)));
        WriteF32(side + 4, static_cast<float>(F(t + 8) * F(f) - F(t) * F(f + 8)));
        WriteF32(side + 8, static_cast<float>(F(t) * F(f + 4) - F(t + 4) * F(f)));
    }
    return Ret(ctx, 4);
}

// this-call (calc; context, 3D block), ret 8: the record starts from the library's defaults.
GUEST_FUNCTION(0x1e5db2, dsound_3d_calc_init) {
    const uint32_t calc = ctx->ecx;
    Write32(calc + kCalcContext, Arg(ctx, 0));
    Write32(calc + kCalcParams, Arg(ctx, 1));
    for (uint32_t i = 0; i < 48; i += 4) Write32(calc + kCalcDirection + i, Read32(kCalcDefaults + i));
    for (uint32_t i = 0; i < 28; i += 4) Write32(calc + kCalcDistanceLevel + i, Read32(kLevelDefaults + i));
    return Ret(ctx, 8);
}

// this-call (calc; dirty mask), ret 4: runs the table's routine of each set bit 0-6, in order.
GUEST_FUNCTION(0x1e5de2, dsound_3d_calc_update) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    ctx->ebx = Arg(ctx, 3) & 0xFF;  // after three pushes
    for (ctx->edi = 0; ctx->edi < 7; ++ctx->edi) {
        if ((Shr<uint32_t>(ctx->ebx, ctx->edi) & 1) != 0)
            CallStdcall(ctx, 0x1e5e09, Read32(kRoutineTable + 4 * ctx->edi), ctx->esi);
        YieldCheck(ctx);
    }
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// stdcall (calc), ret 4: unit direction from the listener and the distance.
GUEST_FUNCTION(0x1e5e43, dsound_3d_relative_position) {
    const uint32_t calc = Arg(ctx, 0);
    const uint32_t params = Read32(calc + kCalcParams), listener = Listener(calc);
    const uint32_t direction = calc + kCalcDirection;
    for (uint32_t i = 0; i < 12; i += 4) {
        const float position = ReadF32(params + kVoicePosition + i);
        WriteF32(direction + i, Read32(params + kVoiceMode) != 0
                                    ? position
                                    : static_cast<float>(position - F(listener + kListenerPosition + i)));
    }
    // The distance is the length before normalising (the same length the scaling uses).
    CallStdcall(ctx, 0x1e5e76, dsound_vector_length, direction);
    FstpF64(ctx, calc + kCalcDistance);
    CallStdcall(ctx, 0x1e5e87, dsound_vector_normalize, direction);
    return Ret(ctx, 4);
}

// stdcall (calc), ret 4: front and side components, the azimuth, then the filter sets.
GUEST_FUNCTION(0x1e5e91, dsound_3d_azimuth) {
    const uint32_t calc = Arg(ctx, 0);
    const uint32_t direction = calc + kCalcDirection;
    WriteF32(calc + kCalcFront, static_cast<float>(Dot(direction, Listener(calc) + kListenerFront)));
    WriteF32(calc + kCalcSide, static_cast<float>(Dot(direction, Read32(calc + kCalcContext) + kContextSide)));
    WriteF32(calc + kCalcZero, 0.0f);
    const double k0 = F(kK0), front = F(calc + kCalcFront), side = F(calc + kCalcSide);
    double azimuth = 0.0;
    if (ReadF64(calc + kCalcDistance) != ReadF64(kNoDistance)) {
        const double a = __builtin_fabs(front), b = __builtin_fabs(side);
        if (a > b)
            azimuth = b / a * F(kAzimuthScale);
        else if (b != k0)
            azimuth = F(kAzimuthRight) - a / b * F(kAzimuthScale);
    }
    WriteF32(calc + kCalcAzimuth, static_cast<float>(azimuth));
    if (front < k0) WriteF32(calc + kCalcAzimuth, static_cast<float>(F(kAzimuthBehind) - F(calc + kCalcAzimuth)));
    if (side < k0) WriteF32(calc + kCalcAzimuth, -ReadF32(calc + kCalcAzimuth));
    ctx->ecx = calc;
    Call(ctx, 0x1e5f5d, dsound_3d_select_filters);
    return Ret(ctx, 4);
}

// stdcall (calc), ret 4: the level of the distance beyond the minimum, by the rolloff factor.
GUEST_FUNCTION(0x1e5f63, dsound_3d_distance_level) {
    const uint32_t calc = Arg(ctx, 0);
    const uint32_t params = Read32(calc + kCalcParams), listener = Listener(calc);
    const double distance = ReadF64(calc + kCalcDistance), minimum = F(params + kVoiceMinDistance),
                 maximum = F(params + kVoiceMaxDistance), rolloff = F(listener + kListenerRolloff);
    uint32_t level = 0;
    if (distance > minimum && rolloff > F(kK0)) {
        const double ratio = distance >= maximum ? (maximum / minimum - F(kK1)) * rolloff + F(kK1)
                                                 : distance / minimum * rolloff;
        CallStdcall(ctx, 0x1e5fc8, dsound_ratio_to_level, F32Word(static_cast<float>(ratio)));
        level = ctx->eax;
    }
    Write32(calc + kCalcDistanceLevel, level);
    return Ret(ctx, 4);
}

// stdcall (calc), ret 4: the dirty bits with nothing to recompute.
GUEST_FUNCTION(0x1e5fcf, dsound_3d_nop) { return Ret(ctx, 4); }

// stdcall (calc), ret 4: the two front/back levels of the azimuth, eased in close up.
GUEST_FUNCTION(0x1e5fd2, dsound_3d_front_back_levels) {
    const uint32_t calc = Arg(ctx, 0);
    if (Read32(Read32(calc + kCalcContext) + kContextMode) == 0) {
        Write32(calc + kCalcFrontLevel, 0);
        Write32(calc + kCalcBackLevel, static_cast<uint32_t>(-10000));
        return Ret(ctx, 4);
    }
    const double a = F(kFrontBackA), k0 = F(kK0), k1 = F(kK1);
    double w = 2.0 * a * ((F(kFrontBackScale) * __builtin_fabs(F(calc + kCalcAzimuth)) - k1) + k1) - a;
    if (w > k1)
        w = 1.0;
    else if (w < k0)
        w = 0.0;
    const double dd = ReadF64(calc + kCalcDistance) * F(Listener(calc) + kListenerDistanceFactor);
    if (dd < a) w = ((w - a) * dd + k1) * a;
    CallStdcall(ctx, 0x1e6073, dsound_gain_to_level, F32Word(static_cast<float>(1.0 - w)));
    Write32(calc + kCalcFrontLevel, ctx->eax);
    CallStdcall(ctx, 0x1e6085, dsound_gain_to_level, F32Word(static_cast<float>(w)));
    Write32(calc + kCalcBackLevel, ctx->eax);
    return Ret(ctx, 4);
}

// stdcall (calc), ret 4: the pitch shift of the closing speed along the direction.
GUEST_FUNCTION(0x1e608e, dsound_3d_doppler_pitch) {
    const uint32_t calc = Arg(ctx, 0);
    const uint32_t params = Read32(calc + kCalcParams), listener = Listener(calc);
    double t = 0.0;
    for (int i = 2; i >= 0; --i) {  // z, y, x
        const uint32_t o = 4 * static_cast<uint32_t>(i);
        t += (F(params + kVoiceVelocity + o) - F(listener + kListenerVelocity + o)) * F(calc + kCalcDirection + o);
    }
    t = t * F(listener + kListenerDoppler) * F(listener + kListenerDistanceFactor);
    const double c = F(kDopplerLimit);
    uint32_t pitch;
    if (t == F(kK0)) {
        pitch = 0;
    } else if (t >= c) {
        pitch = static_cast<uint32_t>(-32767);
    } else if (t <= -c) {
        pitch = 4096;
    } else {
        CallStdcall(ctx, 0x1e611d, dsound_log2_times_4096, F32Word(static_cast<float>(F(kK1) - t / c)));
        pitch = ctx->eax;
    }
    Write32(calc + kCalcDoppler, pitch);
    return Ret(ctx, 4);
}

// stdcall (f32 azimuth, f32 unused, mode, address of two words), ret 16: the coefficient
// sets of the azimuth in steps of 3 degrees, the nearer ear first.
GUEST_FUNCTION(0x1e6126, dsound_3d_filter_pair) {
    const double azimuth = ReadF32(ctx->esp + 4);
    const uint32_t mode = Arg(ctx, 2), out = Arg(ctx, 3);
    const int32_t i = S32(DsoundFloatToInt(ctx, 0x1e6144, __builtin_fabs(azimuth) + F(kFilterRound))) / 3;
    int32_t step = static_cast<int32_t>(3u * static_cast<uint32_t>(i));
    if (mode != 0 && step > 90) step = 180 - step;
    if (step > 180) step = 0;
    const uint32_t j = static_cast<uint32_t>(S32(180u - static_cast<uint32_t>(step)) / 3);
    const uint32_t p = kFilterSetsP + 64 * j, q = kFilterSetsQ + 64 * j;
    const bool left = azimuth < F(kK0);
    Write32(out, left ? q : p);
    Write32(out + 4, left ? p : q);
    return Ret(ctx, 16);
}
