// Logging on output devices: the four log routines, which drop a line whose event
// kind is suppressed in the name table, and the device that forwards to another.
#include "guest/engine/logging_and_errors/line_format.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x135f0, wcs_format_va_n);
GUEST_EXTERN(0x18fb80, crt_chkstk);

namespace guest {
namespace {
constexpr uint32_t kNameTableInitialised = 0x381020;
constexpr uint32_t kNameTable = 0x381030;         // DynArray of NameEntry addresses; data first
constexpr uint32_t kSuppressedFlag = 0x1000;       // in NameEntry +4
constexpr uint32_t kLogEvent = 760;
constexpr uint32_t kForwardTarget = 0x2c5164;
constexpr uint32_t kLineBytes = 2 * kLineUnits;

// The event's name entry has the suppression flag. The index is trusted: event kinds
// are names the game registered at start-up. `initialised` is what the routine loaded
// from the name table's flag (a secondary entry tests eax as it finds it).
bool Suppressed(uint32_t initialised, uint32_t event) {
    if (initialised == 0) return false;
    uint32_t entry = Read32(Read32(kNameTable) + 4 * event);
    return (Read32(entry + 4) & kSuppressedFlag) != 0;
}

// The body of both printf-style routines: the line buffer on the guest stack, the test,
// the formatting and the device's slot 0. The offsets are those of the format and the
// event arguments at entry (no event argument: event kind 760).
struct LogfLayout {
    uint32_t format_offset, event_offset;
    uint32_t chkstk_return, format_return, device_return;
};
void LogfBody(GuestContext* ctx, const LogfLayout& at) {
    ctx->eax = kLineBytes;
    Call(ctx, at.chkstk_return, crt_chkstk);
    uint32_t event = at.event_offset ? Stack(ctx, kLineBytes + at.event_offset) : kLogEvent;
    ctx->eax = Read32(kNameTableInitialised);
    if (!Suppressed(ctx->eax, event)) {
        uint32_t buffer = ctx->esp;
        FormatLine(ctx, at.format_return, buffer, ctx->esp + kLineBytes + at.format_offset);
        ctx->ecx = Stack(ctx, kLineBytes + 4);  // the device
        PushArgs(ctx, buffer, event);
        ctx->eax = Read32(ctx->ecx);
        Call(ctx, at.device_return, Read32(ctx->eax));
    }
    ctx->esp += kLineBytes;
}

// output_device_log from its second instruction, the flag already in eax.
void LogBody(GuestContext* ctx) {
    if (!Suppressed(ctx->eax, kLogEvent)) {
        ctx->eax = Arg(ctx, 0);
        ctx->edx = Read32(ctx->ecx);
        PushArgs(ctx, ctx->eax, kLogEvent);
        Call(ctx, 0x2f8a8, Read32(ctx->edx));
    }
}
}  // namespace
}  // namespace guest

// this-call (event, text), ret 8: the text as it is, unless the event is suppressed.
GUEST_FUNCTION(0x2f850, output_device_log_event) {
    ctx->eax = Read32(kNameTableInitialised);
    if (!Suppressed(ctx->eax, Arg(ctx, 0))) {
        ctx->eax = Arg(ctx, 1);
        ctx->edx = Arg(ctx, 0);
        PushArgs(ctx, ctx->eax, ctx->edx);
        ctx->eax = Read32(ctx->ecx);
        Call(ctx, 0x2f879, Read32(ctx->eax));
    }
    return Ret(ctx, 8);
}

// this-call (text), ret 4: the text as it is, with event kind 760.
GUEST_FUNCTION(0x2f880, output_device_log) {
    ctx->eax = Read32(kNameTableInitialised);
    LogBody(ctx);
    return Ret(ctx, 4);
}

// From the last byte of output_device_log_event's return and the filler after it into
// output_device_log past its load of the flag: whatever eax holds is tested.
GUEST_ENTRY(0x2f87b, output_device_log_2f87b) {
    LogBody(ctx);
    return Ret(ctx, 4);
}

// cdecl (device, event, format, ...): the formatted line with the given event kind.
GUEST_FUNCTION(0x2f8b0, output_device_logf_event) {
    LogfBody(ctx, {0xC, 8, 0x2f8ba, 0x2f8f0, 0x2f903});
    return Ret(ctx);
}

// cdecl (device, format, ...): the formatted line with event kind 760.
GUEST_FUNCTION(0x2f910, output_device_logf) {
    LogfBody(ctx, {8, 0, 0x2f91a, 0x2f948, 0x2f95d});
    return Ret(ctx);
}

// Inside output_device_logf: a few instructions decoded from the middle of others, not
// known here, before the final call of slot 0; the game never enters it.
GUEST_UNTRANSLATED_ENTRY(0x2f955, output_device_logf_2f955);

// Slot 0 of the forwarding device, (text, event), ret 8: a jump to slot 0 of the target
// device with the caller's stack, or a plain return when there is none.
GUEST_FUNCTION(0x30270, forward_device_serialize) {
    ctx->ecx = Read32(kForwardTarget);
    if (ctx->ecx == 0) return Ret(ctx, 8);
    ctx->eax = Read32(ctx->ecx);
    return TailCall(ctx, Read32(ctx->eax));
}

// Slot 1 of the forwarding device: the same with no arguments.
GUEST_FUNCTION(0x30290, forward_device_slot1) {
    ctx->ecx = Read32(kForwardTarget);
    if (ctx->ecx == 0) return Ret(ctx);
    ctx->eax = Read32(ctx->ecx);
    return TailCall(ctx, Read32(ctx->eax + 4));
}
