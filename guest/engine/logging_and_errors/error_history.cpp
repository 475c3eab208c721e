// Thrown texts and the error history that guards append to while an exception that
// is not a text unwinds through them.
#include "guest/engine/logging_and_errors/line_format.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x135f0, wcs_format_va_n);
GUEST_EXTERN(0x13830, wcs_copy_limited);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f850, output_device_log_event);

namespace guest {
namespace {
constexpr uint32_t kThrowTextBuffer = 0x2fae10;
constexpr uint32_t kHistoryText = 0x2c2f18;
constexpr uint32_t kHistoryCount = 0x2fce10;
constexpr uint32_t kUnwindingFlag = 0x2c5138;
constexpr uint32_t kSeparator = 0x231310;
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kHistoryEvent = 761;
constexpr uint32_t kLineBytes = 2 * kLineUnits;

// error_history_append_unwind from the return of its second append: the stack holds that
// call's three arguments, then the entry buffer.
void LogEntryAndReturn(GuestContext* ctx) {
    ctx->esp += 12;
    ctx->ecx = Read32(kLogDevice);
    ctx->eax = ctx->esp;
    CallThiscall(ctx, 0x3031c, output_device_log_event, ctx->ecx, kHistoryEvent, ctx->eax);
    ctx->esp += kLineBytes;
}
}  // namespace
}  // namespace guest

// cdecl (format, ...): formats into the global throw buffer and throws the buffer's
// address as a text pointer. Does not return.
GUEST_FUNCTION(0x2f800, throw_formatted_text) {
    Push(ctx, ctx->ecx);  // room for the thrown object
    ctx->eax = ctx->esp + 8;
    FormatLine(ctx, 0x2f814, kThrowTextBuffer, ctx->eax);
    SetStack(ctx, 0, kThrowTextBuffer);
    ctx->ecx = ctx->esp;
    PushArgs(ctx, ctx->ecx, kThrowInfoTextPointer);
    Call(ctx, 0x2f82a, guest_cxx_throw);
    Unreachable(ctx, 0x2f82a);
}

// Inside the second instruction: two instructions decoded from its bytes, not known here,
// disturb esp and eax before the routine goes on; the game never enters it.
GUEST_UNTRANSLATED_ENTRY(0x2f802, throw_formatted_text_2f802);

// cdecl (format, ...): one history entry. Every entry but the first of the run goes behind
// a separator; the history never passes 4,095 units. The entry is also logged, unformatted,
// with event kind 761.
GUEST_FUNCTION(0x302a0, error_history_append_unwind) {
    ctx->eax = kLineBytes;
    Call(ctx, 0x302aa, crt_chkstk);
    Write32(kUnwindingFlag, 1);
    uint32_t entry = ctx->esp;
    FormatLine(ctx, 0x302cd, entry, ctx->esp + kLineBytes + 4);
    ctx->eax = Read32(kHistoryCount);
    Write32(kHistoryCount, ctx->eax + 1);
    if (ctx->eax != 0) CallCdecl(ctx, 0x302f5, wcs_copy_limited, kHistoryText, kSeparator, kLineUnits);
    PushArgs(ctx, kHistoryText, entry, kLineUnits);
    Call(ctx, 0x3030a, wcs_copy_limited);
    LogEntryAndReturn(ctx);
    return Ret(ctx);
}

GUEST_ENTRY(0x3030a, error_history_append_unwind_3030a) {
    LogEntryAndReturn(ctx);
    return Ret(ctx);
}
