// The script location of a running frame, as guarded script handlers add it to the error
// history when an exception passes them: object full name, node full name and the code
// offset of the frame (the handler's first argument, at ebp+8 in its guard frame).
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

struct ScriptLocationReturns {
    uint32_t name_entry;    // after the standard name entry (entry + 0xf in the usual form)
    uint32_t node_name;     // after the node's full name
    uint32_t object_name;   // after the object's full name
    uint32_t location;      // after the location entry
    uint32_t rethrow;       // after the rethrow call
};

// The unwind funclet of such a handler, entered with ebp = the handler's frame: the name
// entry, then the location entry, then the exception in flight is thrown again.
[[noreturn]] inline void ScriptLocationUnwindFunclet(GuestContext* ctx, uint32_t name_text,
                                                     const ScriptLocationReturns& r, GuestFunction full_name,
                                                     GuestFunction append, GuestFunction cxx_throw) {
    PushArgs(ctx, kGuardNameFormat, name_text);
    Call(ctx, r.name_entry, append);
    ctx->esp += 8;
    const uint32_t frame = Read32(ctx->ebp + 8);
    ctx->ecx = Read32(frame + 4);
    Push(ctx, 0);
    Call(ctx, r.node_name, full_name);
    Push(ctx, ctx->eax);
    ctx->ecx = Read32(frame + 8);
    Push(ctx, 0);
    Call(ctx, r.object_name, full_name);
    ctx->edx = Pop(ctx);   // the node's name
    ctx->ecx = Read32(frame + 12) - Read32(Read32(frame + 4) + 72);
    PushArgs(ctx, kScriptLocationFormat, ctx->eax, ctx->edx, ctx->ecx);
    Call(ctx, r.location, append);
    ctx->esp += 8;   // two of the four argument words; the rethrow drops and reuses the rest
    GuardRethrowInFlight(ctx, r.rethrow, cxx_throw);
}

}  // namespace guest
