// The unwind funclets that the game's routines describe; the frame handler calls them
// with ebp = the routine's frame (the frames without a frame pointer keep their saved
// ecx at ebp-0x10: the object in a destructor, the new memory in a class registration).
// The others have no translation (eh_stubs.cpp). Their targets are translated with their
// classes.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x4a700, object_with_second_interface_destruct);
GUEST_EXTERN(0x521b0, object64_d_destroy);

// The subclass destructors of object64_d: the object64_d destructor on the object.
GUEST_FUNCTION(0x19c210, object64_d_subclass_destruct_unwind_funclet) {
    ctx->ecx = Read32(ctx->ebp - 0x10);
    return TailCall(ctx, object64_d_destroy);
}

// class_register_object64_d: releases the memory allocated for the class record.
GUEST_FUNCTION(0x19c230, class_register_object64_d_unwind_funclet) {
    ctx->eax = Read32(ctx->ebp - 0x10);
    Push(ctx, ctx->eax);
    Call(ctx, 0x19c239, mem_operator_delete);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

// object48_b_destruct: the parent destructor still runs on the object.
GUEST_FUNCTION(0x1a5220, object48_b_destruct_unwind_funclet) {
    ctx->ecx = Read32(ctx->ebp - 0x10);
    return TailCall(ctx, object_with_second_interface_destruct);
}
