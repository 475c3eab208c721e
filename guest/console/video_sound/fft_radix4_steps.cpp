// Audio-track transform: the radix-4 steps that split a sub-array into quarters, plain (the
// ordinary transform wanted) and rotated (the half-bin shifted transform wanted).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
// Frame after sub esp, 20 (offsets from esp then): +0..+12 t0.re, t0.im, t1.re, t1.im and
// +16 s1.im as floats; the arguments n and w at +24 and +28, used as scratch for j and k.
constexpr uint32_t kFrame = 20, kT0 = 0, kT1 = 8, kS1Im = 16, kSlotN = 24, kSlotW = 28;

double F(double v) {  // through a volatile float so that the optimiser keeps the rounding
    volatile float f = static_cast<float>(v);
    return f;
}
struct Cx {
    double re, im;
};
Cx Mul(Cx p, Cx u) { return {p.re * u.re - p.im * u.im, p.im * u.re + p.re * u.im}; }
Cx Element(uint32_t a, uint32_t k) { return {ReadF32(a + 8 * k), ReadF32(a + 8 * k + 4)}; }
void Put(uint32_t a, uint32_t k, Cx v) {
    WriteF32(a + 8 * k, static_cast<float>(v.re));
    WriteF32(a + 8 * k + 4, static_cast<float>(v.im));
}
// tree-check f32-rounding-unstored: the intermediates the steps keep in float slots of their stack frame
Cx Hold(Cx z, bool re, bool im) { return {re ? F(z.re) : z.re, im ? F(z.im) : z.im}; }

enum class Kind { kZero, kPass, kMirror, kMiddle };

// Plain butterfly from after its sums: t0, t1 and s1.im in the frame, x87 s0.re, s1.re, s0.im
// (top first), X[j].re stored; eax = a, ecx = Q, edx = w, [kSlotN] = j.
void PlainFinish(GuestContext* ctx, Kind kind) {
    const uint32_t a = ctx->eax, q = ctx->ecx, j = Read32(ctx->esp + kSlotN), w = ctx->edx;
    const double s0re = FpuPop(ctx), s1re = FpuPop(ctx), s0im = FpuPop(ctx);
    const double s1im = ReadF32(ctx->esp + kS1Im);
    const Cx t0 = {ReadF32(ctx->esp + kT0), ReadF32(ctx->esp + kT0 + 4)};
    const Cx t1 = {ReadF32(ctx->esp + kT1), ReadF32(ctx->esp + kT1 + 4)};
    WriteF32(a + 8 * j + 4, static_cast<float>(s1im + s0im));
    Put(a, j + q, {s0re - s1re, s0im - s1im});
    const Cx z = {t0.re - t1.im, t0.im + t1.re}, y = {t0.re + t1.im, t0.im - t1.re};
    const uint32_t e = w + 16 * (kind == Kind::kMirror ? q - j : j);  // the pass's entry
    switch (kind) {
    case Kind::kZero:
        Put(a, j + 2 * q, z);
        Put(a, j + 3 * q, y);
        break;
    case Kind::kPass:
        Put(a, j + 2 * q, Mul({ReadF32(e), ReadF32(e + 4)}, z));
        Put(a, j + 3 * q, Mul({ReadF32(e + 8), ReadF32(e + 12)}, y));
        break;
    case Kind::kMirror:
        Put(a, j + 2 * q, Mul({ReadF32(e + 4), ReadF32(e)}, z));
        Put(a, j + 3 * q, Mul({-ReadF32(e + 12), -ReadF32(e + 8)}, y));
        break;
    case Kind::kMiddle: {
        const double h = ReadF32(w + 4);
        Put(a, j + 2 * q, {h * (z.re - z.im), h * (z.im + z.re)});
        Put(a, j + 3 * q, {-h * (y.re + y.im), -h * (y.im - y.re)});
        break;
    }
    }
}

// The plain butterfly at j (in [kSlotN]) up to the store of X[j].re.
void PlainStart(GuestContext* ctx) {
    const uint32_t a = ctx->eax, q = ctx->ecx, j = Read32(ctx->esp + kSlotN);
    const Cx x0 = Element(a, j), x1 = Element(a, j + q), x2 = Element(a, j + 2 * q), x3 = Element(a, j + 3 * q);
    WriteF32(ctx->esp + kT0, static_cast<float>(x0.re - x2.re));
    WriteF32(ctx->esp + kT0 + 4, static_cast<float>(x0.im - x2.im));
    WriteF32(ctx->esp + kT1, static_cast<float>(x1.re - x3.re));
    WriteF32(ctx->esp + kT1 + 4, static_cast<float>(x1.im - x3.im));
    WriteF32(ctx->esp + kS1Im, static_cast<float>(x1.im + x3.im));
    const double s0re = x0.re + x2.re, s1re = x1.re + x3.re;
    WriteF32(a + 8 * j, static_cast<float>(s1re + s0re));
    FpuPush(ctx, x0.im + x2.im);
    FpuPush(ctx, s1re);
    FpuPush(ctx, s0re);
}

void PlainBody(GuestContext* ctx, bool after_first_store) {
    if (after_first_store) goto first_rest;
    ctx->esp -= kFrame;
    ctx->edx = Read32(ctx->esp + kSlotW);
    ctx->ecx = Sar<uint32_t>(Read32(ctx->esp + kSlotN), 3);  // Q
    Write32(ctx->esp + kSlotN, 0);
    PlainStart(ctx);
    FlagsSub<uint32_t>(ctx, ctx->ecx, 2);
first_rest:
    PlainFinish(ctx, Kind::kZero);
    if (S32(ctx->ecx) > 2) {
        Write32(ctx->esp + kSlotN, 1);
        do {
            const uint32_t j = Read32(ctx->esp + kSlotN);
            PlainStart(ctx);
            PlainFinish(ctx, Kind::kPass);
            Write32(ctx->esp + kSlotW, ctx->ecx - j);  // the mirror, through the scratch slots
            Write32(ctx->esp + kSlotN, ctx->ecx - j);
            PlainStart(ctx);
            PlainFinish(ctx, Kind::kMirror);
            Write32(ctx->esp + kSlotN, j + 1);
            YieldCheck(ctx);
        } while (S32(2 * Read32(ctx->esp + kSlotN)) < S32(ctx->ecx));
    }
    // The middle index is its own mirror: both scratch slots take it, so that neither
    // argument survives the step, with or without a pass.
    Write32(ctx->esp + kSlotN, ctx->ecx >> 1);
    Write32(ctx->esp + kSlotW, ctx->ecx >> 1);
    PlainStart(ctx);
    PlainFinish(ctx, Kind::kMiddle);
    ctx->esp += kFrame;
    Ret(ctx);
}

// One rotated butterfly at j with its factors and the values it holds as floats.
void RotatedButterfly(uint32_t a, uint32_t q, uint32_t j, Kind kind, uint32_t w) {
    const Cx x0 = Element(a, j), x1 = Element(a, j + q), x2 = Element(a, j + 2 * q), x3 = Element(a, j + 3 * q);
    const Cx pp = {x0.re - x2.im, x0.im + x2.re};
    const Cx pm = Hold({x0.re + x2.im, x0.im - x2.re}, true, true);
    const Cx vp = Hold({x1.re - x3.im, x1.im + x3.re}, kind != Kind::kZero, kind != Kind::kZero);
    const Cx vm = Hold({x1.re + x3.im, x1.im - x3.re}, true, true);
    const double h = ReadF32(w + 4);
    auto entry = [&](uint32_t k, uint32_t i) { return static_cast<double>(ReadF32(w + 16 * k + 4 * i)); };
    Cx A, B, C, E;
    if (kind == Kind::kZero) {
        A = pp;
        B = Hold(Mul({h, h}, vp), true, false);
        C = pm;
        E = Mul({-h, h}, vm);
    } else if (kind == Kind::kMiddle) {
        const Cx e = {ReadF32(w + 8 * q), ReadF32(w + 8 * q + 4)};
        A = Hold(Mul(e, pp), true, false);
        B = Hold(Mul({e.im, e.re}, vp), false, true);
        C = Hold(Mul({e.im, e.re}, pm), true, true);
        E = Hold(Mul({-e.re, -e.im}, vm), true, false);
    } else {
        const uint32_t own = j, other = q - j;  // the butterfly's own entry and its mirror's
        A = Hold(Mul({entry(own, 0), entry(own, 1)}, pp), true, true);
        B = Hold(Mul({entry(other, 1), entry(other, 0)}, vp), kind == Kind::kMirror, false);
        C = Mul({entry(own, 2), entry(own, 3)}, pm);
        E = Hold(Mul({-entry(other, 3), -entry(other, 2)}, vm), kind == Kind::kPass, true);
    }
    Put(a, j, {A.re + B.re, A.im + B.im});
    Put(a, j + q, {A.re - B.re, A.im - B.im});
    Put(a, j + 2 * q, {C.re + E.re, C.im + E.im});
    Put(a, j + 3 * q, {C.re - E.re, C.im - E.im});
}
}  // namespace
}  // namespace guest

// eax = the sub-array, [esp+4] = n floats, [esp+8] = the slice; plain ret; eax kept, the
// argument slots left as scratch: both end as Q / 2, the middle butterfly's index.
GUEST_FUNCTION(0x213CE0, fft_radix4_step) { PlainBody(ctx, false); }

// Just after X[0].re of the first butterfly is stored: eax = a, ecx = Q, edx = w, the flags
// of Q compared with 2; x87 s0.re, s1.re, s0.im (top first); the frame as above ([+24] = 0).
GUEST_ENTRY(0x213D55, fft_radix4_step_213d55) { PlainBody(ctx, true); }

// eax = the sub-array, [esp+4] = n floats, [esp+8] = the slice; plain ret; eax, ecx, edx and
// the argument slots are left as scratch (j and k of each pass in the slots, and both end
// as Q / 2, the middle butterfly's index, also with 16 floats, where no pass runs).
GUEST_FUNCTION(0x2140B0, fft_radix4_step_rotated) {
    const uint32_t a = ctx->eax, w = Arg(ctx, 1);
    ctx->ecx = Sar<uint32_t>(Arg(ctx, 0), 3);  // Q
    RotatedButterfly(a, ctx->ecx, 0, Kind::kZero, w);
    if (S32(ctx->ecx) > 2) {
        ctx->edx = 1;
        do {
            SetStack(ctx, 4, ctx->edx);
            SetStack(ctx, 8, ctx->ecx - ctx->edx);
            RotatedButterfly(a, ctx->ecx, ctx->edx, Kind::kPass, w);
            RotatedButterfly(a, ctx->ecx, ctx->ecx - ctx->edx, Kind::kMirror, w);
            ++ctx->edx;
            YieldCheck(ctx);
        } while (S32(2 * ctx->edx) < S32(ctx->ecx));
    }
    SetStack(ctx, 4, ctx->ecx >> 1);
    SetStack(ctx, 8, ctx->ecx >> 1);
    RotatedButterfly(a, ctx->ecx, ctx->ecx >> 1, Kind::kMiddle, w);
    ctx->eax = a + 8 * (ctx->ecx >> 1);
    Ret(ctx);
}
