// Operand fetching of the vector, rotator and frame natives. Every handler is a this-call
// (frame, result), ret 8. Its frame: the operand buffers at [esp] .. [esp+locals), then
// the saved esi (which holds the script frame), the return address, frame and result.
#pragma once
#include "guest/engine/maths/frame_words.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);

namespace guest {
constexpr uint32_t kScriptVariableAddress = 0x2c2ee8;
constexpr uint32_t kGlobalWarningDevice = 0x2c2efc;
constexpr uint32_t kZeroDivisor = 0x22a038;       // a divisor equal to this float warns
constexpr uint32_t kUnitFloat = 0x22f1d4;         // numerator of every reciprocal
constexpr uint32_t kDivisionWarningFormat = 0x22f308;
constexpr uint32_t kDivisionWarningEvent = 767;

inline void NativeEnter(GuestContext* ctx, uint32_t locals) {
    Push(ctx, ctx->esi);
    ctx->esp -= locals;
    ctx->esi = Read32(ctx->esp + locals + 8);
}
// Where a secondary entry joins a native's body: the start; the frame set up (esi saved,
// locals reserved, esi the script frame) with no operand fetched; at the return of the
// first operand's step; the result stored, locals and esi about to be released.
enum NativeStage { kNativeStart, kNativeBeforeFirstStep, kNativeAfterFirstStep, kNativeAtExit };
inline void NativeEnterAt(GuestContext* ctx, uint32_t locals, NativeStage stage) {
    if (stage == kNativeStart) NativeEnter(ctx, locals);
}
inline uint32_t NativeResult(GuestContext* ctx, uint32_t locals) { return Read32(ctx->esp + locals + 12); }
inline void NativeLeave(GuestContext* ctx, uint32_t locals) {
    ctx->esp += locals;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// One operand into the local at [esp+offset]; the frame's object is read again each time.
inline void NativeStep(GuestContext* ctx, uint32_t offset, uint32_t return_address) {
    ScriptFrameStep(ctx, ctx->esi, ctx->esp + offset, Read32(ctx->esi + 8), return_address);
}
// A step entered at its handler call: (frame, buffer) pushed, edx the opcode, ecx the object.
inline void NativeStepAtCall(GuestContext* ctx, uint32_t return_address) {
    Call(ctx, return_address, Read32(kScriptNativeTable + 4 * (ctx->edx & 0xFF)));
}
inline void SkipEndOfParameters(GuestContext* ctx) { Write32(ctx->esi + 12, Read32(ctx->esi + 12) + 1); }
// A variable operand: clears the variable global, steps, and returns the variable's
// address, or the local buffer when the operand was no variable.
inline uint32_t NativeVariableOrBuffer(GuestContext* ctx, uint32_t offset) {
    uint32_t variable = Read32(kScriptVariableAddress);
    return variable != 0 ? variable : ctx->esp + offset;
}
inline uint32_t NativeStepVariable(GuestContext* ctx, uint32_t offset, uint32_t return_address) {
    Write32(kScriptVariableAddress, 0);
    NativeStep(ctx, offset, return_address);
    return NativeVariableOrBuffer(ctx, offset);
}
// The first operand from `stage` on (stepped unless its step already returned): a
// variable operand clears the variable global before its step and yields the variable's
// address after it; any other yields its buffer at [esp].
inline uint32_t NativeFirstOperand(GuestContext* ctx, bool variable, uint32_t return_address, NativeStage stage) {
    if (stage != kNativeAfterFirstStep) {
        if (variable) Write32(kScriptVariableAddress, 0);
        NativeStep(ctx, 0, return_address);
    }
    return variable ? NativeVariableOrBuffer(ctx, 0) : ctx->esp;
}
inline void LogDivisionByZero(GuestContext* ctx, uint32_t return_address) {
    CallCdecl(ctx, return_address, output_device_logf_event, Read32(kGlobalWarningDevice), kDivisionWarningEvent,
              kDivisionWarningFormat);
}
}  // namespace guest
