// Lighting: the float lookup tables and the small vector, rotator and class-test routines
// beside them. float_tables_init fills the attenuation, ramp, mask-expansion, power and
// square-root tables once (pow_tables_build makes each pair of power tables), and
// sqrt_by_table and rsqrt_by_table read them for other code. Floats combine at x87
// precision (double here) and round to f32 where the guest stores them. The routines'
// frame layouts beyond what their guards fix are chosen here, and so are the return
// addresses of their calls, each inside its routine.
#include "guest/game/lighting/world_lighting.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13590, mem_set);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134b0, math_fmod);  // the guest runtime's power: (a, b) -> a^b on the x87 stack
GUEST_EXTERN(0x134c0, math_is_nan);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x147080, pow_tables_build);

namespace guest {
namespace {
using namespace lighting;

constexpr uint32_t kAbsThreshold = 0x22a038;   // f32: values below it are negated before the power
constexpr uint32_t kAttenuationScale = 0x25be20, kAttenuationSquareTerm = 0x22f338, kAttenuationConstant = 0x22f1d4;
constexpr uint32_t kLogDevice = 0x296190, kTablesEvent = 762, kTablesFormat = 0x25bd98;
constexpr uint32_t kMaskAssertExpression = 0x25bdd8, kMaskAssertFile = 0x25bdf4, kMaskAssertLine = 481;
constexpr uint32_t kFloatOne = 0x3f800000, kFloatTwo = 0x40000000;  // immediates of the code
constexpr uint32_t kMinusHalf = 0xbf000000, kMinusOne = 0xbf800000;
constexpr uint32_t kQuarterOfTheExponentRange = 0x20000000;           // 64 in the exponent field
constexpr uint32_t kTablesHandler = 0x1a50d0;

// float_tables_init's frame: the caught text at ebp-0x124 (its guard's catch slot), the 8 x 8
// kernel of i32 weights from ebp-0x120 (row k at +32k), the sum of the weights and the byte
// index of the mask loop.
constexpr uint32_t kTablesLocals = 0x118;
constexpr uint32_t kKernel = 0x120, kKernelRowBytes = 32, kKernelWords = 64;
constexpr uint32_t kWeightSum = 0x14, kByteIndex = 0x18;

// The blur kernel's non-zero rows 0 to 2 (columns 1 to 3); rows 3 to 7 are zero.
constexpr uint32_t kKernelRows[3][3] = {{24, 40, 24}, {40, 64, 40}, {24, 40, 24}};

void FillKernel(GuestContext* ctx) {
    const uint32_t kernel = ctx->ebp - kKernel;
    for (uint32_t w = 0; w < kKernelWords; ++w) Write32(kernel + 4 * w, 0);
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t c = 0; c < 3; ++c) Write32(kernel + kKernelRowBytes * k + 4 * (c + 1), kKernelRows[k][c]);
}

// Entries: 0 the routine; 1 (0x147365) and 2 (0x14736c, after logging the instruction it
// decodes first) inside the kernel set-up; 3 (0x147500) in the mask loop right after the
// division. Every entry runs on the routine's own frame (ebp, the guard registered, ebx, esi
// and edi saved below the locals). Which of the kernel's stores lie after 0x147365 is not
// known, so entries 1 and 2 write the whole kernel: the steps after it read every weight.
// Entry 3 takes eax = the quotient, ebx = the kernel row's address, esi = the entry's
// address, edi = the pattern, and the byte index and the weight sum in their locals.
void FloatTablesInitBody(GuestContext* ctx, int entry) {
    uint32_t acc = 0, q = 0;
    if (entry == 1) goto kernel_setup;
    if (entry == 2) {
        LogUnimplementedInstruction(ctx, 0x14736c, "instruction decoded inside the kernel set-up");
        goto kernel_setup;
    }
    if (entry == 3) goto after_division;

    GuardFrameEnter(ctx, kTablesHandler, kTablesLocals);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x1471dc, mem_set, kLightMapRecordA, 0u, kLightMapRecordBytes);
    CallCdecl(ctx, 0x1471f0, mem_set, kLightMapRecordB, 0u, kLightMapRecordBytes);

    // The ramp table.
    for (uint32_t i = 0; i < kRampSide; ++i) {
        for (uint32_t j = 0; j < kRampSide; ++j) {
            Write8(kRampTable + kRampSide * i + j, ((127 - i) * j) / 127);
            YieldCheck(ctx);
        }
    }

kernel_setup:
    FillKernel(ctx);

    // The square-root table: for the ten top mantissa bits j, a = sqrt(1 + j/1024) as f32
    // scaled by 2^-64; an even biased exponent takes a times sqrt(2), an odd one a twice.
    for (ctx->edi = 0; ctx->edi < kMantissaEntries; ++ctx->edi) {
        CallCdecl(ctx, 0x14738f, math_sqrt, kFloatOne + (ctx->edi << 13));
        const uint32_t scaled = F32Word(FpuPop(ctx)) - kQuarterOfTheExponentRange;
        CallCdecl(ctx, 0x1473a9, math_sqrt, kFloatTwo);
        // tree-check f32-rounding-unstored: r2 = float(math_sqrt(2.0)), a float of the table loop
        const double root_two = static_cast<float>(FpuPop(ctx));
        float a;
        std::memcpy(&a, &scaled, 4);
        WriteF32(kSqrtTable + 4 * ctx->edi, static_cast<float>(a * root_two));
        WriteF32(kSqrtTable + 4 * (kMantissaEntries + ctx->edi), static_cast<float>(static_cast<double>(a) + a));
        YieldCheck(ctx);
    }

    // The power tables, p = -0.5 and then p = -1.0 (E in eax, then M and p on the stack).
    PushArgs(ctx, kRsqrtMantissas, kMinusHalf);
    ctx->eax = kRsqrtExponents;
    Call(ctx, 0x1473e4, pow_tables_build);
    ctx->esp += 8;
    PushArgs(ctx, kInverseMantissas, kMinusOne);
    ctx->eax = kInverseExponents;
    Call(ctx, 0x1473f9, pow_tables_build);
    ctx->esp += 8;

    // The attenuation table: s = sqrt(f32((j + 1) K1)) at x87 precision, then
    // ((2 s^3 - K2 s^2) + K3) / s in that order.
    for (ctx->edi = 0; ctx->edi < kTableEntries; ++ctx->edi) {
        const float t = static_cast<float>(static_cast<double>(ctx->edi + 1) * ReadF32(kAttenuationScale));
        CallCdecl(ctx, 0x14742a, math_sqrt, F32Word(t));
        const double s = FpuPop(ctx);
        const double u = s * s, w = u * s;
        const double d = (((w + w) - ReadF32(kAttenuationSquareTerm) * u) + ReadF32(kAttenuationConstant)) / s;
        WriteF32(kAttenuationTable + 4 * ctx->edi, static_cast<float>(d));
        YieldCheck(ctx);
    }

    // The mask-expansion table: byte l of entry [i][k] is 255 times the weights of kernel
    // row k whose column c has bit l + c of the pattern i set, divided by the weight sum.
    acc = 0;
    for (uint32_t w = 0; w < kKernelWords; ++w) acc += Read32(ctx->ebp - kKernel + 4 * w);
    Write32(ctx->ebp - kWeightSum, acc);
    ctx->edi = 0;
    ctx->esi = kMaskExpandTable;
pattern:
    ctx->ebx = ctx->ebp - kKernel;
kernel_row:
    Write32(ctx->esi, 0);
    Write32(ctx->ebp - kByteIndex, 0);
byte_of_entry:
    acc = 0;
    for (uint32_t c = 0; c < 8; ++c)
        if (Shr(ctx->edi, Read32(ctx->ebp - kByteIndex) + c) & 1) acc += Read32(ctx->ebx + 4 * c);
    ctx->eax = 255 * acc;
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
    Idiv32(ctx, 0x1474fd, Read32(ctx->ebp - kWeightSum));
after_division:
    q = ctx->eax;
    if (q >= 256)  // cannot happen with the fixed kernel; the code goes on after a returning report
        CallCdecl(ctx, 0x147532, guest_assert_fail, kMaskAssertExpression, kMaskAssertFile, kMaskAssertLine);
    ctx->ecx = 8 * Read32(ctx->ebp - kByteIndex);
    Write32(ctx->esi, Read32(ctx->esi) + Shl(q, ctx->ecx));
    Write32(ctx->ebp - kByteIndex, Read32(ctx->ebp - kByteIndex) + 1);
    if (Read32(ctx->ebp - kByteIndex) < 4) {
        YieldCheck(ctx);
        goto byte_of_entry;
    }
    ctx->esi += 4;
    ctx->ebx += kKernelRowBytes;
    if (ctx->ebx < ctx->ebp - kKernel + kMaskRows * kKernelRowBytes) goto kernel_row;
    ctx->edi += 1;
    if (ctx->edi < kMaskPatterns) {
        YieldCheck(ctx);
        goto pattern;
    }

    // The pinned-item list is emptied without unlocking anything, then the log line.
    Write32(kPinnedCursor, kPinnedItems);
    CallCdecl(ctx, 0x147571, output_device_logf_event, Read32(kLogDevice), kTablesEvent, kTablesFormat);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// One power table: E[i] (or M[i]) = f32 of a^p, a = x or -x as x compares with the
// threshold; a NaN power gives 0. The loop keeps the entry in esi, the index in edi, the
// power in ebp (all saved by the routine).
void PowTableFill(GuestContext* ctx, uint32_t entries, uint32_t first_bits, uint32_t step_shift,
                  uint32_t power_return, uint32_t nan_return) {
    for (ctx->edi = 0; ctx->edi < entries; ++ctx->edi) {
        const uint32_t bits = first_bits + Shl<uint32_t>(ctx->edi, step_shift);
        float x;
        std::memcpy(&x, &bits, 4);
        const double a = x < ReadF32(kAbsThreshold) ? -static_cast<double>(x) : x;
        CallCdecl(ctx, power_return, math_fmod, F32Word(a), ctx->ebp);
        FstpF32(ctx, ctx->esi);
        CallCdecl(ctx, nan_return, math_is_nan, Read32(ctx->esi));
        if (ctx->eax != 0) Write32(ctx->esi, 0);
        ctx->esi += 4;
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// No arguments, plain ret: fills every table, empties the pinned-item list and logs.
GUEST_FUNCTION(0x1471a0, float_tables_init) { FloatTablesInitBody(ctx, 0); }
GUEST_ENTRY(0x147365, float_tables_init_147365) { FloatTablesInitBody(ctx, 1); }
GUEST_ENTRY(0x14736c, float_tables_init_14736c) { FloatTablesInitBody(ctx, 2); }
GUEST_ENTRY(0x147500, float_tables_init_147500) { FloatTablesInitBody(ctx, 3); }

// eax = the exponent table E (512 f32); [esp+4] = the mantissa table M (1,024 f32),
// [esp+8] = the f32 power p; plain ret, the caller pops. E is indexed by the nine top bits
// (x has bits i << 23: +0, ..., +infinity, -0, ..., -infinity), M by the ten top mantissa
// bits (x = 1 + j/1024).
GUEST_FUNCTION(0x147080, pow_tables_build) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->eax;
    ctx->ebp = Stack(ctx, 0x18);  // p
    PowTableFill(ctx, kExponentEntries, 0, 23, 0x1470b9, 0x1470c6);
    ctx->esi = Stack(ctx, 0x14);  // M
    PowTableFill(ctx, kMantissaEntries, kFloatOne, 13, 0x147131, 0x14713e);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// cdecl (f32 x): st(0) = |x|^-0.5 by the p = -0.5 tables, rounded to f32 into the argument
// slot and loaded from there.
GUEST_FUNCTION(0x146fc0, rsqrt_by_table) {
    Push(ctx, ctx->ebx);
    ctx->ebx = Stack(ctx, 8);
    // tree-check f32-store-reloaded: "rounded to f32 and loaded"; "The argument slot is overwritten with the result"
    WriteF32(ctx->esp + 8, static_cast<float>(RsqrtByTable(ctx->ebx)));
    FldF32(ctx, ctx->esp + 8);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// cdecl (f32 x): st(0) = sqrt(|x|) by the square-root table, its bits written into the
// argument slot and loaded from there.
GUEST_FUNCTION(0x146ff0, sqrt_by_table) {
    Push(ctx, ctx->ebx);
    ctx->ebx = Stack(ctx, 8);
    ctx->eax = SqrtByTableBits(ctx->ebx);
    SetStack(ctx, 8, ctx->eax);
    FldF32(ctx, ctx->esp + 8);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};
constexpr ClassRef kActor1088A{0x447f74, 0x71b80, 0x78940, 0, kGamePackage};
constexpr uint32_t kActorClass = 36, kActorRotation = 632, kActorKind = 1001, kControlledRotation = 1344;
constexpr uint32_t kKindOfActor1088 = 19;
}  // namespace
}  // namespace guest

// this-call (A: four f32; B's address), ret 4: eax = 1 at the first pair that is not equal
// (less, greater or unordered: a NaN never equals), else 0; +0 equals -0.
GUEST_FUNCTION(0x146eb0, float4_not_equal) {
    ctx->edx = Arg(ctx, 0);
    for (uint32_t o = 0; o < 16; o += 4) {
        FldF32(ctx, ctx->ecx + o);
        FpuCompare(ctx, St(ctx, 0), ReadF32(ctx->edx + o));
        FpuPop(ctx);
        SetLo16(ctx->eax, Fnstsw(ctx));
        if ((Hi8(ctx->eax) & 0x45) != 0x40) {  // C3 alone: equal
            ctx->eax = 1;
            return Ret(ctx, 4);
        }
    }
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call (A: four f32; output address, f32 s), ret 8: each A[i] = f32(s A[i]) in place,
// then A's four words copied to the output; eax = the output.
GUEST_FUNCTION(0x146f00, vec_float_helper_146f00) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const double s = ReadF32(ctx->esp + 0x10);
    for (uint32_t o = 0; o < 16; o += 4) WriteF32(ctx->ecx + o, static_cast<float>(s * ReadF32(ctx->ecx + o)));
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    ctx->eax = ctx->edi;
    CopyWords(ctx->edi, ctx->esi, 4);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (actor; output address), ret 4: the three rotator words of the controlled-actor
// class (+1344) when the actor is of class actor2148_b (registered and linked first when
// its global is 0), else those at +632; eax = the output.
GUEST_FUNCTION(0x146f50, actor_rotator_by_class_get) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ClassGetInline(ctx, kActor2148B, 0x146f6c, 0x146f7a);
    const bool controlled = ClassChainHolds(ctx, Read32(ctx->esi + kActorClass), ctx->eax);
    ctx->eax = Stack(ctx, 8);
    CopyWords(ctx->eax, ctx->esi + (controlled ? kControlledRotation : kActorRotation), 3);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// esi = actor, plain ret: eax = 1 when its kind byte (+1001) is 19 and it is of class
// actor1088_a (registered and linked first when its global is 0), else 0; ecx = the class
// when the kind matched.
GUEST_FUNCTION(0x147020, actor_is_actor1088_kind19) {
    if (Read8(ctx->esi + kActorKind) != kKindOfActor1088) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    ClassGetInline(ctx, kActor1088A, 0x147044, 0x147052);
    ctx->ecx = ctx->eax;
    ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + kActorClass), ctx->ecx) ? 1 : 0;
    return Ret(ctx);
}
