// The jump opcodes: the unconditional jump and the jump taken when a condition is zero.
// Both count every jump in the runaway counter; past ten million jumps since the last
// reset the frame logs a probable endless loop (unless the command line silences it) and
// the counter starts again. Targets are offsets from the start of the node's bytecode.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x309d0, command_line_has_switch);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);

namespace guest {
namespace {
constexpr uint32_t kRunawayCounter = 0x2f9b88;    // script_runaway_counter
constexpr int32_t kRunawayLimit = 10000000;
constexpr uint32_t kRunawayFormat = 0x22f630;
constexpr uint32_t kRunawaySwitch = 0x22f688;
constexpr uint32_t kNodeChangedFormat = 0x22f6a0;
constexpr uint32_t kWarningEvent = 761;
constexpr uint32_t kFrameNode = 4, kFrameCode = 12, kNodeCode = 72;

struct RunawayReturns {
    uint32_t text, has_switch, log;
};

// Counts one jump; past the limit warns on the frame unless silenced, and starts again.
void RunawayCheck(GuestContext* ctx, uint32_t frame, const RunawayReturns& r) {
    ctx->eax = Read32(kRunawayCounter) + 1;
    Write32(kRunawayCounter, ctx->eax);
    if (S32(ctx->eax) <= kRunawayLimit) return;
    CallCdecl(ctx, r.text, command_line_text);
    CallCdecl(ctx, r.has_switch, command_line_has_switch, ctx->eax, kRunawaySwitch);
    if (ctx->eax == 0) {
        CallCdecl(ctx, r.log, output_device_logf_event, frame, kWarningEvent, kRunawayFormat,
                  static_cast<uint32_t>(kRunawayLimit));
    }
    Write32(kRunawayCounter, 0);
}

}  // namespace
}  // namespace guest

// (frame, result): u16 target.
GUEST_FUNCTION(0x22860, script_op_jump) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    RunawayCheck(ctx, ctx->esi, {0x22881, 0x2288f, 0x228a5});
    ctx->eax = TakeCodeU16(ctx->esi);
    Write32(ctx->esi + kFrameCode, Read32(Read32(ctx->esi + kFrameNode) + kNodeCode) + ctx->eax);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// (frame, result): u16 target, then the condition, evaluated into the frame argument's
// own stack slot. Entry 1 (0x2293a) is the node check: edi = frame, esi = the node before
// the condition, ebx = target, with ebx, esi, edi pushed in that order on the handler's
// own stack (the condition at [esp+0x10]).
namespace guest {
static void script_op_jump_if_not_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto node_check;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    RunawayCheck(ctx, ctx->edi, {0x228f3, 0x22901, 0x22917});
    ctx->ebx = TakeCodeU16(ctx->edi);
    ctx->esi = Read32(ctx->edi + kFrameNode);
    SetStack(ctx, 0x10, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->esp + 0x10, Read32(ctx->edi + 8), 0x22938);
node_check:
    if (Read32(ctx->edi + kFrameNode) == ctx->esi) {
        if (Stack(ctx, 0x10) == 0) Write32(ctx->edi + kFrameCode, Read32(ctx->esi + kNodeCode) + ctx->ebx);
    } else {
        CallThiscall(ctx, 0x22954, object_full_name, Read32(ctx->edi + kFrameNode), 0);
        Push(ctx, ctx->eax);   // the current node's name
        CallThiscall(ctx, 0x22961, object_full_name, ctx->esi, 0);
        ctx->ecx = Pop(ctx);
        CallCdecl(ctx, 0x22972, output_device_logf, ctx->edi, kNodeChangedFormat, ctx->eax, ctx->ecx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x228d0, script_op_jump_if_not) { script_op_jump_if_not_body(ctx, 0); }
GUEST_ENTRY(0x2293a, script_op_jump_if_not_2293a) { script_op_jump_if_not_body(ctx, 1); }
