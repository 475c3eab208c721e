// The destructor pair every property class has: the destructor restores the class's
// vtable, runs the conditional destroy step inside a guard frame and goes on to the parent
// destructor; the deleting destructor runs it and frees the object when asked.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

// Declared with their addresses by every unit that includes this.
void object_conditional_destroy(GuestContext* ctx);
void mem_free_guarded(GuestContext* ctx);

struct PropertyDestructorRow {
    uint32_t destruct, vtable, frame_handler;
    GuestFunction parent;
};

// this-call (), ret: tail-calls the parent destructor with ecx = this.
inline void PropertyDestruct(GuestContext* ctx, const PropertyDestructorRow& r) {
    Write32(ctx->ecx, r.vtable);
    GuardFrameEnterNoFp(ctx, r.frame_handler);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, r.destruct, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    const uint32_t self = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    ctx->ecx = self;
    return TailCall(ctx, r.parent);
}

// this-call (flags), ret 4: eax = this. From the flags test on (`from_flags_test`): esi =
// this, [esp] the caller's esi, [esp+8] the flags.
inline void PropertyDelete(GuestContext* ctx, uint32_t entry, GuestFunction destruct, uint32_t size,
                           bool from_flags_test = false) {
    if (!from_flags_test) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, entry + 6, destruct);
    }
    if ((Stack(ctx, 8) & 1) != 0) CallCdecl(ctx, entry + 0x13, mem_free_guarded, ctx->esi, size);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

}  // namespace guest
