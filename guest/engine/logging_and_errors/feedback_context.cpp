// The feedback context: the slow-task nesting count with its global flag, and two
// formatting routines whose text goes nowhere.
// The guarded routines' frame handlers have no address here: each runs under a host guard
// that adds its name when an exception passes, as its funclets below do.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x135f0, wcs_format_va_n);

namespace guest {
namespace {
constexpr uint32_t kSlowTaskFlag = 0x2c5148;
constexpr uint32_t kLineChars = 4096;
constexpr uint32_t kEndTaskName = 0x261060, kFormatted1Name = 0x2610d8;

// Formats (format, values...) at `format_slot` into a frame buffer of 4,096 characters.
void FormatAndDrop(GuestContext* ctx, uint32_t ret, uint32_t format_slot) {
    ctx->esp -= 2 * kLineChars;
    const uint32_t buffer = ctx->esp;
    CallCdecl(ctx, ret, wcs_format_va_n, buffer, kLineChars, format_slot);
    ctx->esp += 2 * kLineChars;
}
void SetSlowTaskFlag(GuestContext* ctx, uint32_t self) {
    ctx->eax = S32(Read32(self + 4)) > 0 ? 1 : 0;
    Write32(kSlowTaskFlag, ctx->eax);
}
}  // namespace
}  // namespace guest

// cdecl (this, format, values...) -> 0.
GUEST_FUNCTION(0x173c50, feedback_formatted_0) {
    FormatAndDrop(ctx, 0x173c71, ctx->esp + 8);
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call (three ignored arguments), ret 12 -> the slow-task flag.
GUEST_FUNCTION(0x173c80, feedback_begin_task) {
    const uint32_t self = ctx->ecx;
    Write32(self + 4, Read32(self + 4) + 1);
    SetSlowTaskFlag(ctx, self);
    return Ret(ctx, 12);
}

// this-call (): one nesting level less; at least one must be open. When the assertion
// returns (its error device decides), the count goes below 0 and the flag is cleared.
GUEST_FUNCTION(0x173ca0, feedback_end_task) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kEndTaskName);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    if (S32(Read32(self + 4)) < 1) CallCdecl(ctx, 0x173ccb, guest_assert_fail, 0x2610a4u, 0x2610b4u, 101u);
    Write32(self + 4, Read32(self + 4) - 1);
    SetSlowTaskFlag(ctx, self);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x173d0c, feedback_end_task_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173d20, feedback_end_task_unwind_funclet, 0x261060);

// cdecl (this, two ignored arguments, format, values...) -> 1.
GUEST_FUNCTION(0x173d40, feedback_formatted_1) {
    HostGuardEnter(ctx, kFormatted1Name);
    FormatAndDrop(ctx, 0x173d69, ctx->esp + 16 + kHostGuardBytes);
    HostGuardLeave(ctx);
    ctx->eax = 1;
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x173d9e, feedback_formatted_1_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173db2, feedback_formatted_1_unwind_funclet, 0x2610d8);
