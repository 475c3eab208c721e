// The common shape of the scalar script natives (casts, int, byte, bool and float
// operators, maths natives, min, max and clamp): a this-call with (frame, result) on the
// stack, ret 8, that steps each operand into its own zeroed 4-byte buffer, skips the
// end-of-parameters byte, and writes its result.
//
// Frame, from esp after the prologue: the caller's esi, the operand buffers in fetch order,
// the target slot of a reference native (the variable its result goes to), the return, the
// frame and the result address. esi holds the frame throughout.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kScriptVariableAddress = 0x2c2ee8;  // script_variable_address
constexpr uint32_t kScalarZeroConstant = 0x22a038;     // the zero the natives compare with
constexpr uint32_t kScriptFrameObject = 8;
constexpr uint32_t kScriptFrameCode = 12;

// The addresses one native works on, as its frame holds them.
struct ScalarSlots {
    uint32_t a, b, c;  // operand buffers
    uint32_t target;   // reference natives: the variable, or buffer a when none was named
    uint32_t result;
};

struct ScalarNative {
    uint32_t entry;
    uint32_t operands;                 // buffers fetched in order
    bool reference;                    // operand a names the target
    bool end_byte;                     // casts consume exactly their operand
    void (*operate)(GuestContext* ctx, const ScalarSlots& s);
    uint32_t fetch_returns[3];         // return addresses of the fetches, as offsets from entry
    uint32_t second_preset = 0;        // the value buffer b starts with
};

// Where a dispatch entry begins within the shape.
enum ScalarStage : int {
    kScalarStart,        // the entry
    kScalarReserved,     // buffers reserved, esi not yet saved
    kScalarPrologued,    // esi saved and the frame not yet loaded
    kScalarFetch0,       // before the fetch of operand i (kScalarFetch0 + i)
    kScalarFetchCall0 = kScalarFetch0 + 3,  // at the handler call of fetch i: the step's two
                                            // arguments pushed, edx the opcode, ecx the object
    kScalarEndByte = kScalarFetchCall0 + 3,
    kScalarStoreFloat,   // st(0) is the result, stored as a float
    kScalarRelease,      // esi restored: release the buffers and return
};

inline uint32_t ScalarSlotCount(const ScalarNative& n) { return n.operands + (n.reference ? 1 : 0); }

inline ScalarSlots ScalarSlotsOf(GuestContext* ctx, const ScalarNative& n) {
    uint32_t base = ctx->esp + 4;
    uint32_t count = ScalarSlotCount(n);
    return {base, base + 4, base + 8, n.reference ? Read32(base + 4 * n.operands) : 0,
            Read32(base + 4 * count + 8)};
}

// After the handler of fetch i returned: a reference native takes its target right after
// its first operand, before anything else runs.
inline void ScalarAfterFetch(GuestContext* ctx, const ScalarNative& n, uint32_t i) {
    if (i != 0 || !n.reference) return;
    uint32_t buffer = ctx->esp + 4;
    uint32_t variable = Read32(kScriptVariableAddress);
    Write32(buffer + 4 * n.operands, variable != 0 ? variable : buffer);
}

inline void ScalarFetch(GuestContext* ctx, const ScalarNative& n, uint32_t i) {
    uint32_t buffer = ctx->esp + 4 + 4 * i;
    if (i == 0 && n.reference) Write32(kScriptVariableAddress, 0);
    Write32(buffer, i == 1 ? n.second_preset : 0);
    ScriptFrameStep(ctx, ctx->esi, buffer, Read32(ctx->esi + kScriptFrameObject), n.entry + n.fetch_returns[i]);
    ScalarAfterFetch(ctx, n, i);
}

inline void ScalarSkipEndByte(GuestContext* ctx) {
    Write32(ctx->esi + kScriptFrameCode, Read32(ctx->esi + kScriptFrameCode) + 1);
}

inline void ScalarReturn(GuestContext* ctx, const ScalarNative& n) {
    ctx->esi = Pop(ctx);
    ctx->esp += 4 * ScalarSlotCount(n);
    return Ret(ctx, 8);
}

// st(0) to the result buffer as a float, then return.
inline void ScalarStoreFloat(GuestContext* ctx, const ScalarNative& n) {
    FstpF32(ctx, ScalarSlotsOf(ctx, n).result);
    return ScalarReturn(ctx, n);
}

// A result of a float operation: rounded to single precision when stored.
inline void ScalarPushFloat(GuestContext* ctx, double v) { FpuPush(ctx, v); }

inline void ScalarPrologue(GuestContext* ctx, const ScalarNative& n, int stage) {
    if (stage == kScalarStart) ctx->esp -= 4 * ScalarSlotCount(n);
    if (stage <= kScalarReserved) Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 4 * ScalarSlotCount(n) + 8);
}

// The whole native from `stage` on. An operation that leaves its value on the x87 stack
// (float results) says so by returning with one more register in use than it began with.
inline void RunScalarNative(GuestContext* ctx, const ScalarNative& n, int stage) {
    if (stage == kScalarRelease) {
        ctx->esp += 4 * ScalarSlotCount(n);
        return Ret(ctx, 8);
    }
    if (stage == kScalarStoreFloat) return ScalarStoreFloat(ctx, n);
    uint32_t first = 0;
    if (stage <= kScalarPrologued) {
        ScalarPrologue(ctx, n, stage);
    } else if (stage >= kScalarFetchCall0 && stage < kScalarEndByte) {
        first = static_cast<uint32_t>(stage - kScalarFetchCall0);
        Call(ctx, n.entry + n.fetch_returns[first], Read32(kScriptNativeTable + 4 * (ctx->edx & 0xFF)));
        ScalarAfterFetch(ctx, n, first);
        ++first;
    } else if (stage >= kScalarFetch0 && stage < kScalarFetchCall0) {
        first = static_cast<uint32_t>(stage - kScalarFetch0);
    } else {
        first = n.operands;
    }
    for (uint32_t i = first; i < n.operands; ++i) ScalarFetch(ctx, n, i);
    if (n.end_byte) ScalarSkipEndByte(ctx);
    uint32_t top = ctx->top;
    n.operate(ctx, ScalarSlotsOf(ctx, n));
    if (ctx->top != top) return ScalarStoreFloat(ctx, n);
    return ScalarReturn(ctx, n);
}

}  // namespace guest
