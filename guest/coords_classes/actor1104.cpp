// The actor classes actor1080_f and actor1104: their destructor pairs, the deleting
// destructor of plain actor_base objects, the actor1104 constructor and its class record.
#include "guest/coords_classes/component_classes.h"
#include "guest/foundation/object_destructors.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x4f090, actor1080_f_destroy);
GUEST_EXTERN(0x4f1a0, actor1104_destroy);

namespace guest {
namespace {
constexpr uint32_t kActor1080FVtable = 0x238da0, kActor1104Vtable = 0x238e68;

// The two destructors save ecx and esi only.
constexpr DestructorRow kActor1080F{kActor1080FVtable, 0x19be88, 0x4f0c2, 0x4f0ce, actor_base_destruct};
constexpr DestructorRow kActor1104{kActor1104Vtable, 0x19bea8, 0x4f1d2, 0x4f1de, actor1080_f_destroy};

// The row serves the registration; the link (class_link_actor1104) is the actor package's.
constexpr ClassRow kActor1104Row{{0x3855b4, 0x4fea0, 0x4c5e0, 0, kGamePackageText},
                                 {0x447ff0, 0x732c0, 0, 0, kGamePackageText},
                                 kRootClass,
                                 1104,
                                 0,
                                 0x238ffe,
                                 0x4fe90,
                                 kNoStaticConstructor,
                                 0x19c12b,
                                 0x2389f8,
                                 16};

// this-call, ret: the base construction, the three words +928..+936 cleared, the vtable.
// eax = this. Reached only from the internal constructor's jump.
void actor1104_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x4f148, object_base_construct);
    Write32(ctx->esi + 928, 0);
    Write32(ctx->esi + 932, 0);
    Write32(ctx->esi + 936, 0);
    Write32(ctx->esi, kActor1104Vtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x4f060, actor_base_delete) { ObjectDeleteBody(ctx, {0x4f068, 0x4f07a, 1080, actor_base_destruct}); }
GUEST_FUNCTION(0x4f110, actor1080_f_delete) { ObjectDeleteBody(ctx, {0x4f118, 0x4f12a, 1080, actor1080_f_destroy}); }
GUEST_FUNCTION(0x4f170, actor1104_delete) { ObjectDeleteBody(ctx, {0x4f178, 0x4f18a, 1104, actor1104_destroy}); }

// this-call, ret.
GUEST_FUNCTION(0x4f090, actor1080_f_destroy) { ObjectDestroyBody(ctx, kActor1080F, 0, false); }
GUEST_FUNCTION(0x4f1a0, actor1104_destroy) { ObjectDestroyBody(ctx, kActor1104, 0, false); }
// Inside the try-level store; its byte addition names no source and is left out. It goes
// on at the conditional destroy with the frame complete and esi = this.
GUEST_ENTRY(0x4f0b9, actor1080_f_destroy_4f0b9) { ObjectDestroyBody(ctx, kActor1080F, 2, false); }

// cdecl (memory or 0): eax = the new actor1104.
GUEST_FUNCTION(0x4fe90, actor1104_internal_construct) { ClassInternalConstruct(ctx, actor1104_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x4fea0, class_register_actor1104) { ClassRegisterInline(ctx, kActor1104Row); }
