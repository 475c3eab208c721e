// The deleting destructor of a DirectSound-library object entered through its second
// base, whose table pointer lies 8 bytes into the object (guest 0x187908). It moves
// `this` back to the object and carries the deleting destructor's body itself.
//
// Calls push return addresses chosen inside the thunk's own eight bytes.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1e6d75, dsound_processor_destruct);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);

// this-call (flags), ecx = object + 8, ret 4: eax = the object. Bit 0 of the flags frees
// the object's memory through the flags argument's own stack slot.
GUEST_FUNCTION(0x187908, dsound_object_delete_thunk) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx - 8;
    ctx->ecx = ctx->esi;
    Call(ctx, 0x18790b, dsound_processor_destruct);
    if ((Stack(ctx, 8) & 1) != 0) {
        SetStack(ctx, 8, ctx->esi);
        CallStdcall(ctx, 0x18790e, dsound_pool_free_tracked, ctx->esp + 8);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
