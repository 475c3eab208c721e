// The call-trace text of a script call, "object full name" + separator + "function full
// name", pushed as the last element of the trace stack while tracing is on. Built in five
// 12-byte string locals from `strings`: the object's name, the separator, the first join,
// the function's name and the finished text. The routines that push it split the build at
// the second join, where a dispatch entry of one of them begins.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

constexpr uint32_t kCallTraceEnabled = 0x3850b0;   // script_call_trace_enabled
constexpr uint32_t kCallTraceStack = 0x385134;     // script_call_trace_stack (data, count, max)
constexpr uint32_t kCallTraceSeparator = 0x22fb3c;

struct CallTraceStrings {
    uint32_t object_name, separator, first_join, function_name, text;
};
inline CallTraceStrings CallTraceLayout(uint32_t strings) {
    return {strings, strings + 12, strings + 24, strings + 36, strings + 48};
}

// Return addresses of the build's calls, in their order.
struct CallTraceReturns {
    uint32_t object_full_name, construct_object, construct_separator, first_join, function_full_name,
        construct_function, second_join, destroy[4], append, copy, destroy_text;
};

struct CallTraceCallees {
    GuestFunction full_name, construct_text, concat, destroy, copy_construct;
};

// Up to the second join: its arguments (result, function's name) are pushed and ecx is the
// first join, so the caller makes the call itself.
inline void CallTraceFirstHalf(GuestContext* ctx, uint32_t object, uint32_t function, uint32_t strings,
                               const CallTraceReturns& r, const CallTraceCallees& f) {
    const CallTraceStrings s = CallTraceLayout(strings);
    CallThiscall(ctx, r.object_full_name, f.full_name, object, 0);
    CallThiscall(ctx, r.construct_object, f.construct_text, s.object_name, ctx->eax);
    CallThiscall(ctx, r.construct_separator, f.construct_text, s.separator, kCallTraceSeparator);
    CallThiscall(ctx, r.first_join, f.concat, s.object_name, s.first_join, s.separator);
    CallThiscall(ctx, r.function_full_name, f.full_name, function, 0);
    CallThiscall(ctx, r.construct_function, f.construct_text, s.function_name, ctx->eax);
    PushArgs(ctx, s.text, s.function_name);
    ctx->ecx = s.first_join;
}

// After the second join: the parts destroyed, then `append_slot` (eax = the new element's
// address, or 0) and a copy of the text into it, then the text destroyed.
template <typename AppendSlot>
inline void CallTraceSecondHalf(GuestContext* ctx, uint32_t strings, const CallTraceReturns& r,
                                const CallTraceCallees& f, AppendSlot append_slot) {
    const CallTraceStrings s = CallTraceLayout(strings);
    const uint32_t parts[4] = {s.function_name, s.first_join, s.separator, s.object_name};
    for (int i = 0; i < 4; ++i) {
        ctx->ecx = parts[i];
        Call(ctx, r.destroy[i], f.destroy);
    }
    append_slot();
    if (ctx->eax != 0) CallThiscall(ctx, r.copy, f.copy_construct, ctx->eax, s.text);
    ctx->ecx = s.text;
    Call(ctx, r.destroy_text, f.destroy);
}

}  // namespace guest
