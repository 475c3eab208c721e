// Sample windows: running statistics of a stream of doubles (mean over the most recent
// samples kept as floats in a ring, smallest, largest, total sum and number) and the
// global switches that turn them on.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);

namespace guest {
namespace {
constexpr uint32_t kWindowSize = 0x296494;     // i32 of the image: how many samples the ring keeps
constexpr uint32_t kStatsEnabled = 0x2f524e;
constexpr uint32_t kStatsForced = 0x2f524d;
constexpr uint32_t kStatsFlag = 0x2f524c;
constexpr uint32_t kSmallestAtStart = 0x447a0000;  // 1000.0f, an immediate of the code

// Record layout.
constexpr uint32_t kData = 0, kCount = 4, kMax = 8, kIndex = 12, kWindowSum = 16, kSmallest = 24,
                   kLargest = 28, kTotalSum = 32, kTotalNumber = 40;

// The stores after the ring's reallocation, shared by reset and construction; `zero` is the
// register the guest stores from.
void ClearStatistics(uint32_t self, uint32_t zero) {
    Write32(self + kWindowSum, zero);
    Write32(self + kWindowSum + 4, zero);
    Write32(self + kIndex, zero);
    Write32(self + kLargest, zero);
    Write32(self + kTotalSum, zero);
    Write32(self + kTotalSum + 4, zero);
    Write32(self + kTotalNumber, zero);
    Write32(self + kSmallest, kSmallestAtStart);
}

// Empties the ring of esi but keeps room for `keep` samples; ecx = esi at the call.
void EmptyRing(GuestContext* ctx, uint32_t keep, uint32_t return_address) {
    Push(ctx, 4);
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, keep);
    ctx->ecx = ctx->esi;
    Call(ctx, return_address, dyn_array_realloc);
}

void ConstructBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto rest;
    GuardFrameEnterNoFp(ctx, 0x199448);  // this saved at entry esp - 16
    ctx->esi = ctx->ecx;
    ctx->edi = 0;
rest:  // 0x11850: frame built, esi = this, edi = 0
    Write32(ctx->esi + kData, ctx->edi);
    Push(ctx, 4);
    SetStack(ctx, 0x18, ctx->edi);  // try state 0, one push below the frame
    Write32(ctx->esi + kCount, ctx->edi);
    Write32(ctx->esi + kMax, ctx->edi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x11863, dyn_array_realloc);
    ClearStatistics(ctx->esi, ctx->edi);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    Ret(ctx);
}

// Frame while the body runs: [esp] saved esi, [esp+4] saved ebx, [esp+8] the local slot
// (pushed ecx), [esp+12] return address, [esp+16] the sample (f64).
constexpr uint32_t kLocal = 8, kSample = 16;

void AddSampleBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_total_number;
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->ebx);
    ctx->ebx = 0;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read8(kStatsEnabled) == 0) {
        FldF64(ctx, ctx->esp + kSample);
        goto leave;
    }
    ctx->eax = Read32(ctx->esi + kCount);
    if (S32(ctx->eax) > S32(Read32(kWindowSize))) {
        // The window size went down below what the ring holds: start the statistics again.
        EmptyRing(ctx, ctx->eax, 0x116b4);
        ClearStatistics(ctx->esi, ctx->ebx);
    }
    FldF64(ctx, ctx->esp + kSample);
    if (St(ctx, 0) < static_cast<double>(ReadF32(ctx->esi + kSmallest))) FstF32(ctx, ctx->esi + kSmallest);
    if (St(ctx, 0) > static_cast<double>(ReadF32(ctx->esi + kLargest))) FstF32(ctx, ctx->esi + kLargest);
    WriteF64(ctx->esi + kTotalSum, St(ctx, 0) + ReadF64(ctx->esi + kTotalSum));
    ctx->ebx = Read32(ctx->esi + kTotalNumber) + 1;
    ctx->ecx = Read32(ctx->esi + kIndex);
    ctx->eax = Read32(ctx->esi + kCount);
    FlagsSub<uint32_t>(ctx, ctx->ecx, ctx->eax);
store_total_number:  // 0x1170a: st0 = x, ecx = index, eax = count, flags of their comparison
    Write32(ctx->esi + kTotalNumber, ctx->ebx);
    WriteF32(ctx->esp + kLocal, 0.0f);
    if (CondL(ctx)) {
        SetStack(ctx, kLocal, Read32(Read32(ctx->esi + kData) + ctx->ecx * 4));  // the sample it replaces
    } else {
        // Still filling: the ring grows by one.
        ctx->eax += 1;
        Write32(ctx->esi + kCount, ctx->eax);
        if (S32(ctx->eax) > S32(Read32(ctx->esi + kMax))) {
            Write32(ctx->esi + kMax, ctx->eax + static_cast<uint32_t>(S32(3 * ctx->eax) / 8) + 32);
            FpuPop(ctx);  // the x87 stack does not live across the call; x is loaded again
            Push(ctx, 4);
            ctx->ecx = ctx->esi;
            Call(ctx, 0x1174b, dyn_array_realloc);
            FldF64(ctx, ctx->esp + kSample);
        }
    }
    ctx->ecx = Read32(ctx->esi + kIndex);
    FstF32(ctx, Read32(ctx->esi + kData) + ctx->ecx * 4);
    St(ctx, 0) = ReadF64(ctx->esi + kWindowSum) - static_cast<double>(ReadF32(ctx->esp + kLocal)) + St(ctx, 0);
    FstpF64(ctx, ctx->esi + kWindowSum);
    ctx->eax = ctx->ecx + 1;
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
    Idiv32(ctx, 0x11768, Read32(kWindowSize));  // a window size of 0 raises the guest's divide fault
    FldF64(ctx, ctx->esi + kWindowSum);
    St(ctx, 0) /= static_cast<double>(S32(Read32(ctx->esi + kCount)));
    Write32(ctx->esi + kIndex, ctx->edx);
leave:
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ecx = Pop(ctx);  // the local slot: this while disabled, else the evicted sample's bits
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call: eax = this; an empty ring and the statistics at their start.
GUEST_FUNCTION(0x11830, record44_construct) { guest::ConstructBody(ctx, 0); }
GUEST_ENTRY(0x11850, record44_construct_11850) { guest::ConstructBody(ctx, 1); }
// A lone return after the constructor.
GUEST_ENTRY(0x11891, record44_construct_11891) { return Ret(ctx); }

// this-call: empties the ring keeping its room; eax and the flags as the reallocation left them.
GUEST_FUNCTION(0x11640, record44_reset) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = 0;
    EmptyRing(ctx, Read32(ctx->esi + 4), 0x11656);
    ClearStatistics(ctx->esi, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (f64 sample), ret 8: st0 = the mean over the window, or the sample while disabled.
GUEST_FUNCTION(0x11680, record44_add_sample) { guest::AddSampleBody(ctx, 0); }
GUEST_ENTRY(0x1170a, record44_add_sample_1170a) { guest::AddSampleBody(ctx, 1); }
// Starts inside the reset's stores; its byte arithmetic on al, ch and memory is not told
// exactly, so the entry stops the program naming it.
GUEST_UNTRANSLATED_ENTRY(0x116c5, record44_add_sample_116c5);
// Starts inside the index store: push esi; or al, 0x5e; pop ebx; pop ecx; ret 8.
GUEST_ENTRY(0x11774, record44_add_sample_11774) {
    Push(ctx, ctx->esi);
    SetLo8(ctx->eax, Lo8(ctx->eax) | 0x5e);
    ctx->ebx = Pop(ctx);
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 8);
}

// cdecl (byte): al = the force byte, which keeps the statistics on.
GUEST_FUNCTION(0x115f0, sample_window_enable_set) {
    Write8(guest::kStatsEnabled, Lo8(Arg(ctx, 0)));
    SetLo8(ctx->eax, Read8(guest::kStatsForced));
    if (Lo8(ctx->eax) != 0) Write8(guest::kStatsEnabled, 1);
    return Ret(ctx);
}
// The fill byte before it executes as a no-operation.
GUEST_ENTRY(0x115ef, sample_window_enable_set_115ef) { return TailCall(ctx, sample_window_enable_set); }

// cdecl (byte): al = the byte; a non-zero value turns the statistics on.
GUEST_FUNCTION(0x11610, sample_window_force_set) {
    SetLo8(ctx->eax, Arg(ctx, 0));
    Write8(guest::kStatsForced, Lo8(ctx->eax));
    if (Lo8(ctx->eax) != 0) Write8(guest::kStatsEnabled, 1);
    return Ret(ctx);
}

// cdecl (byte): al = the byte.
GUEST_FUNCTION(0x11630, sample_window_flag_set) {
    SetLo8(ctx->eax, Arg(ctx, 0));
    Write8(guest::kStatsFlag, Lo8(ctx->eax));
    return Ret(ctx);
}
