// The guest C runtime's numeric routines: the per-thread pseudo-random generator, the
// truncating float-to-integer conversion, floor, ceil, the NaN and finiteness tests,
// the x87 power entry and the control-word setter.
#include "guest/console/c_runtime/thread_record.h"
#include "runtime/kit/kit.h"

namespace guest {
namespace {
using namespace crt_thread;
// Rounds v to an integral value with the rounding of the runtime's control word at `word`;
// the caller's control word is restored after.
double RoundWithControlWord(GuestContext* ctx, uint32_t word, double v) {
    uint16_t saved = ctx->fpu_control;
    ctx->fpu_control = Read16(word);
    double r = FpuRound(ctx, v);
    ctx->fpu_control = saved;
    return r;
}
}  // namespace
}  // namespace guest

// cdecl (seed): the calling thread's seed.
GUEST_FUNCTION(0x18e8bf, crt_srand) {
    uint32_t seed = Arg(ctx, 0);
    uint32_t record = ThreadRecord(ctx, 0x18e8c3, 0x18e8c5);
    if (record)
        Write32(record + kThreadSeed, seed);
    else
        fallback_seed_word = seed;
    return Ret(ctx);
}

// cdecl () -> 0..32767: seed = seed x 214013 + 2531011, the result is its bits 16-30.
GUEST_FUNCTION(0x18e8cc, crt_rand) {
    uint32_t record = ThreadRecord(ctx, 0x18e8d0, 0x18e8d2);
    uint32_t seed = (record ? Read32(record + kThreadSeed) : fallback_seed_word) * 214013u + 2531011u;
    if (record)
        Write32(record + kThreadSeed, seed);
    else
        fallback_seed_word = seed;
    ctx->eax = (seed >> 16) & 0x7FFF;
    return Ret(ctx);
}

// Pops st(0) -> edx:eax, rounded toward zero whatever the control word's rounding; NaN
// and values out of the 64-bit range give 0x8000000000000000.
GUEST_FUNCTION(0x18e9bc, crt_ftol) {
    uint16_t saved = ctx->fpu_control;
    ctx->fpu_control = saved | 0x0C00;
    uint64_t v = FpuToInt64(ctx, FpuPop(ctx));
    ctx->fpu_control = saved;
    ctx->eax = static_cast<uint32_t>(v);
    ctx->edx = static_cast<uint32_t>(v >> 32);
    return Ret(ctx);
}

// cdecl (double) -> st(0): rounded to an integral value with the rounding of the
// runtime's control word at 0x2c2114 (floor as the game sets it). NaN and infinities come back
// as they are. The runtime's error path (an inexact result, a special value) raises nothing
// here: it would only with the x87 exceptions unmasked, and the game's one change of the
// control word is its precision.
GUEST_FUNCTION(0x1900a1, crt_x87_math_entry) {
    double v = ReadF64(ctx->esp + 4);
    FpuPush(ctx, RoundWithControlWord(ctx, 0x2C2114, v));
    return Ret(ctx);
}

// cdecl (double) -> st(0): the same with the runtime's control word at 0x2c210c (ceil).
GUEST_FUNCTION(0x18e8ee, crt_ceil) {
    double v = ReadF64(ctx->esp + 4);
    FpuPush(ctx, RoundWithControlWord(ctx, 0x2C210C, v));
    return Ret(ctx);
}

// cdecl (double) -> 1 for a NaN (quiet or signalling), else 0.
GUEST_FUNCTION(0x18e7f7, crt_isnan) {
    uint64_t bits = Read64(ctx->esp + 4);
    ctx->eax = (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) ? 1 : 0;
    return Ret(ctx);
}

// cdecl (double) -> 1 when finite (neither infinite nor NaN), else 0.
GUEST_FUNCTION(0x18e7e2, crt_finite) {
    uint64_t bits = Read64(ctx->esp + 4);
    ctx->eax = (bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull ? 1 : 0;
    return Ret(ctx);
}

// x87 entry: st(1) = base, st(0) = exponent; both are popped and st(0) = base^exponent.
// One of this address's callers (the engine's remainder wrapper) names it a remainder;
// the image's other callers (the gamma tables, the audio decoder) build x^y with it, and
// that is the reading taken here.
GUEST_FUNCTION(0x18e5b0, crt_pow) {
    double exponent = FpuPop(ctx);
    double base = FpuPop(ctx);
    FpuPush(ctx, __builtin_pow(base, exponent));
    return Ret(ctx);
}

// cdecl (value, mask) -> the control word in the runtime's form. The runtime's form:
// exception masks invalid 0x10, denormal 0x80000, zero divide 0x08, overflow 0x04,
// underflow 0x02, inexact 0x01; rounding 0x300 (0 nearest, 0x100 down, 0x200 up,
// 0x300 toward zero); precision 0x30000 (0 64-bit, 0x10000 53-bit, 0x20000 24-bit);
// infinity control 0x40000. The denormal mask is left as it is whatever the mask says.
GUEST_FUNCTION(0x18fe36, crt_controlfp) {
    uint32_t value = Arg(ctx, 0), mask = Arg(ctx, 1) & ~0x80000u;
    static constexpr struct {
        uint32_t runtime, x87;
    } kMasks[] = {{0x10, 0x01}, {0x80000, 0x02}, {0x08, 0x04}, {0x04, 0x08}, {0x02, 0x10}, {0x01, 0x20}};
    auto to_runtime = [](uint32_t cw) {
        uint32_t r = 0;
        for (auto m : kMasks)
            if (cw & m.x87) r |= m.runtime;
        r |= ((cw >> 10) & 3) << 8;
        uint32_t pc = (cw >> 8) & 3;
        r |= pc == 0 ? 0x20000 : pc == 2 ? 0x10000 : 0;
        if (cw & 0x1000) r |= 0x40000;
        return r;
    };
    auto to_x87 = [](uint32_t r, uint32_t old) {
        uint32_t cw = old & ~0x1F3Fu;
        for (auto m : kMasks)
            if (r & m.runtime) cw |= m.x87;
        cw |= ((r >> 8) & 3) << 10;
        uint32_t pc = (r >> 16) & 3;
        cw |= (pc == 2 ? 0u : pc == 1 ? 2u : 3u) << 8;
        if (r & 0x40000) cw |= 0x1000;
        return cw;
    };
    uint32_t current = to_runtime(ctx->fpu_control);
    uint32_t wanted = (current & ~mask) | (value & mask);
    if (wanted != current) ctx->fpu_control = static_cast<uint16_t>(to_x87(wanted, ctx->fpu_control));
    ctx->eax = to_runtime(ctx->fpu_control);
    return Ret(ctx);
}

// cdecl (double) -> eax = its exponent bits (high word AND 0x7ff00000), or the whole
// high word for an infinite or NaN value.
GUEST_FUNCTION(0x192a74, crt_double_classify) {
    uint32_t high = Read32(ctx->esp + 8);
    ctx->eax = (high & 0x7FF00000) == 0x7FF00000 ? high : high & 0x7FF00000;
    return Ret(ctx);
}

namespace guest {
namespace {
// The inverse-cosine and inverse-sine cores: st(0) = x is replaced by the result; an
// argument outside [-1, 1] (or NaN) takes the error path, whose result is a NaN.
void InverseTrigCore(GuestContext* ctx, bool sine) {
    double x = St(ctx, 0);
    if (!(x >= -1.0 && x <= 1.0)) {
        St(ctx, 0) = __builtin_nan("");
        return;
    }
    double root = __builtin_sqrt((1.0 - x) * (1.0 + x));
    St(ctx, 0) = sine ? __builtin_atan2(x, root) : __builtin_atan2(root, x);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x18e431, crt_acos_core) {
    InverseTrigCore(ctx, false);
    return Ret(ctx);
}

GUEST_FUNCTION(0x18e4fd, crt_asin_core) {
    InverseTrigCore(ctx, true);
    return Ret(ctx);
}

// The two-operand dispatcher of the runtime's x87 front end: st(1) = x, st(0) = y; edx
// selects the operation (0x2c20a0: power). y is popped and st(0) becomes x^y. Another
// selection has no known meaning: the operands are left as they are.
GUEST_FUNCTION(0x192833, crt_two_operand_dispatch) {
    if (ctx->edx == 0x2C20A0) {
        double y = FpuPop(ctx);
        St(ctx, 0) = __builtin_pow(St(ctx, 0), y);
    }
    return Ret(ctx);
}

// The front end's result check: the result in st(0) stays as it is.
GUEST_FUNCTION(0x192616, crt_two_operand_result_check) { return Ret(ctx); }
