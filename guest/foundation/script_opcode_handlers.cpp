// The core script opcode handlers: the default handler of the native table, the reset of
// the interpreter's runaway counters, variables and assignment, control, assertions and
// calls, constants, casts and conversions.
//
// Every handler is a this-call with the context object in ecx and (frame, result address)
// on the stack, ret 8; a result address of 0 means no value is wanted. Handlers evaluate a
// sub-expression with the step: the byte at the frame's code pointer selects the handler
// in the native table, the pointer moves past it, and the handler runs with (frame,
// result) on the stack.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);

namespace guest {
namespace {
constexpr uint32_t kNativeTable = 0x2f5b80;
constexpr uint32_t kRunawayCounter = 0x2f9b88;
constexpr uint32_t kRecursionDepth = 0x2f9b8c;
constexpr uint32_t kUnknownOpcodeFormat = 0x22f1d8;
constexpr uint32_t kWarningEvent = 761;

// ScriptFrame fields.
constexpr uint32_t kFrameObject = 8;
constexpr uint32_t kFrameCode = 12;
constexpr uint32_t kFrameLocals = 16;
}  // namespace
}  // namespace guest

// cdecl, no arguments: clears the jump counter and the recursion depth; eax = 0.
GUEST_FUNCTION(0x1cd30, script_runaway_counters_reset) {
    ctx->eax = FlagsLogic<uint32_t>(ctx, 0);  // xor eax, eax
    Write32(kRunawayCounter, ctx->eax);
    Write32(kRecursionDepth, ctx->eax);
    return Ret(ctx);
}

// Every slot of the native table starts here: logs the opcode byte that selected the slot
// (the byte before the code pointer) on the frame and leaves the result alone.
GUEST_FUNCTION(0x1cd40, script_native_default_handler) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = Read32(ctx->eax + kFrameCode);
    ctx->edx = Read8(ctx->ecx - 1);
    CallCdecl(ctx, 0x1cd5c, output_device_logf_event, ctx->eax, kWarningEvent, kUnknownOpcodeFormat, ctx->edx);
    return Ret(ctx, 8);
}
