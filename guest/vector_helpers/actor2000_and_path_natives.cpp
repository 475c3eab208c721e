// The 2,000-byte actor class actor2000 and the members of its parent actor1976 that its
// source file carries: class record, construction and destruction.
#include "guest/foundation/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x58ca0, dyn_array_destroy_elem8_58ca0);
GUEST_EXTERN(0x58d50, dyn_array_destroy_elem20_58d50);
GUEST_EXTERN(0x58e00, dyn_array_destroy_elem96);
GUEST_EXTERN(0x58eb0, dyn_array_destroy_elem16_58eb0);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x59010, dyn_array_destroy_elem4_d_59010);
GUEST_EXTERN(0x590c0, actor1976_destroy);
GUEST_EXTERN(0x59190, actor1976_construct);
GUEST_EXTERN(0x59290, actor2000_destroy);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2000{0x3956b0, 0x592f0, 0x57e20, 0, kGamePackage};
constexpr ClassRef kActor1976{0x448bb0, 0xc1e90, 0xbb5f0, 0x4ff60, kGamePackage};
constexpr ClassRow kActor2000Row{kActor2000, kActor1976, kRootClass, 2000, 0, 0x23dd66, 0x592e0,
                                 kNoStaticConstructor, 0x19c43b, 0x23dd34, 20};
constexpr uint32_t kActor1976Vtable = 0x23db48, kActor2000Vtable = 0x23dc40;
// The destructor saves ecx and esi only.
constexpr DestructorRow kActor2000Destroy{kActor2000Vtable, 0x19c418, 0x592c0, 0x592cc, actor1976_destroy};

// actor1976's arrays in the order of their destruction, each under the try level below
// the one before.
struct MemberArray {
    uint32_t offset;
    GuestFunction destroy;
    uint32_t return_address;
};
constexpr MemberArray kActor1976Arrays[] = {
    {1880, dyn_array_destroy_elem4_d_59010, 0x59101}, {1868, dyn_array_destroy_elem12_b_58f60, 0x59111},
    {1856, dyn_array_destroy_elem16_58eb0, 0x59121},  {1844, dyn_array_destroy_elem96, 0x59131},
    {1612, dyn_array_destroy_elem20_58d50, 0x59141},  {1484, dyn_array_destroy_elem8_58ca0, 0x59151},
    {1468, dyn_array_destroy_elem8_58ca0, 0x59161},   {1152, dyn_array_destroy_elem4, 0x59171},
};
}  // namespace
}  // namespace guest

// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x592f0, class_register_actor2000) { ClassRegisterInline(ctx, kActor2000Row); }
// Inside the push of the allocation tag: its last bytes read as `and al, [eax]`, then the
// push of the size and the allocator call (ecx = the allocator object).
GUEST_ENTRY(0x59314, class_register_actor2000_59314) {
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    ClassRegisterInline(ctx, kActor2000Row, ClassRegisterFrom::kAllocationSizePush);
}
GUEST_FUNCTION(0x57e20, class_link_actor2000) { ClassLinkInline(ctx, kActor2000Row); }

// cdecl (memory or 0): eax = the new actor2000 (not set for 0).
GUEST_FUNCTION(0x592e0, actor2000_internal_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x592ed, actor1976_construct);
        Write32(ctx->esi, kActor2000Vtable);
        ctx->eax = ctx->esi;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, plain ret: eax = this. The root construction, the actor base's three words,
// the vtable, then actor1976's arrays that start empty.
GUEST_FUNCTION(0x59190, actor1976_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x59198, object_base_construct);
    for (uint32_t offset = 928; offset < 940; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi, kActor1976Vtable);
    for (uint32_t offset = 1152; offset < 1164; offset += 4) Write32(ctx->esi + offset, 0);
    for (uint32_t offset = 1844; offset < 1892; offset += 4) Write32(ctx->esi + offset, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, plain ret: the conditional destroy under try level 8, the arrays under 7 down
// to 0, the actor base under -1.
GUEST_FUNCTION(0x590c0, actor1976_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19c3f8);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, kActor1976Vtable);
    SetStack(ctx, 0x14, 8);
    CallThiscall(ctx, 0x590f1, object_conditional_destroy, ctx->esi);
    uint32_t level = 8;
    for (const MemberArray& m : kActor1976Arrays) {
        SetStack(ctx, 0x14, --level);
        CallThiscall(ctx, m.return_address, m.destroy, ctx->esi + m.offset);
    }
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x5917d, actor_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x59290, actor2000_destroy) { ObjectDestroyBody(ctx, kActor2000Destroy, 0, false); }

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x59210, actor1976_delete) { ObjectDeleteBody(ctx, {0x59218, 0x5922a, 1976, actor1976_destroy}); }
GUEST_FUNCTION(0x59260, actor2000_delete) { ObjectDeleteBody(ctx, {0x59268, 0x5927a, 2000, actor2000_destroy}); }
