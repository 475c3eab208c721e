// The second source file of the 84-byte classes: object84_c's sphere query, internal
// constructor and registration, and the link of actor1096_b that follows them.
// No return addresses are given here: the sphere query's call pushes one chosen inside it.
#include "guest/engine/collision/object84_classes.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x610a0, object84_c_construct);

using namespace guest::serialisable_bases;

// this-call (result sphere, actor, a word not read), ret 12: with an actor, its location and
// the square root of radius² + height² (squares and sum in double, as the FPU keeps them,
// rounded to a float for the call; the root stored as a float); without one, the object's
// own sphere as four words. eax = the result.
GUEST_FUNCTION(0xe4190, object84_c_get_sphere) {
    const uint32_t self = ctx->ecx;
    GuardFrameEnter(ctx, 0x1a28a0, kGuardLocals);
    ctx->esi = Read32(ctx->ebp + 8);
    const uint32_t actor = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    if (actor != 0) {
        for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->esi + i, Read32(actor + kActorLocation + i));
        const double r = ReadF32(actor + kActorRadius), h = ReadF32(actor + kActorHeight);
        ctx->esp -= 4;
        WriteF32(ctx->esp, static_cast<float>(r * r + h * h));
        Call(ctx, 0xe41f4, math_sqrt);
        ctx->esp += 4;
        FstpF32(ctx, ctx->esi + kSphereRadius);
    } else {
        for (uint32_t i = 0; i < 16; i += 4) Write32(ctx->esi + i, Read32(self + kSphere + i));
    }
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0xe4208, object84_c_get_sphere_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe421c, object84_c_get_sphere_unwind_funclet, 0x250728);

GUEST_FUNCTION(0xe4270, object84_c_internal_construct) { ClassInternalConstruct(ctx, object84_c_construct); }
GUEST_FUNCTION(0xe4280, class_register_object84_c) { ClassRegisterInline(ctx, kObject84CRow); }

GUEST_FUNCTION(0xe4330, class_link_actor1096_b) { ClassLinkInline(ctx, kActor1096BRow); }
