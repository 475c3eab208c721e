// The canvas texture (object228_a): construction, destroy virtual, destructors and class
// registration and link; and the class boilerplate that lies beside it: the links of
// object120 and object716 and the getter of object492.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet
// entries stay untranslated (nothing reaches them). The registration's and the destructor's
// frame handlers are not known either: they register the host frame handler, which passes
// every exception on. Return addresses are chosen inside each routine.
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x64290, object204_destroy);
GUEST_EXTERN(0x1098a0, object_teardown_wrapper);
GUEST_EXTERN(0x10ba50, object204_construct);
GUEST_EXTERN(0xf80c0, remap_map_destroy);
GUEST_EXTERN(0xf8130, remap_map_construct);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr uint32_t kCanvasVtable = 0x252a78;
constexpr uint32_t kAllocator = 0x2961a0, kAllocateSlot = 0, kFreeSlot = 2;
constexpr uint32_t kMapTag = 0x2295b8;
constexpr uint32_t kMapBytes = 20;
constexpr uint32_t kConstructName = 0x252a30, kDestroyName = 0x252afc;
constexpr uint32_t kTextureFlags = 144, kNotify = 204, kSource = 208, kLastSource = 212, kLocalCopy = 216,
                   kRemapMap = 220;

constexpr ClassRef kObject204{0x448fc0, 0x10bf70, 0x10a600, 0, kGamePackage};
constexpr ClassRef kObject228A{0x448f90, 0xf8390, 0xf6cf0, 0, kGamePackage};
constexpr ClassRef kObject120{0x448f9c, 0xfc4a0, 0xf8850, 0, kGamePackage};
constexpr ClassRef kObject492{0x417f34, 0x66dc0, 0x64500, 0xf8780, kGamePackage};
constexpr ClassRef kObject716{0x448fa0, 0xfbf10, 0xf8960, 0, kGamePackage};

constexpr ClassRow kObject228ARow{kObject228A, kObject204, kRootClass, 228, 0, 0x252b32, 0xf82d0,
                                  kNoStaticConstructor, kHostFrameHandler, 0x25278c, 536};
// The registrations of these two live with their classes; the rows here serve the links.
constexpr ClassRow kObject120Row{kObject120, kRootClass, kRootClass, 120, 0, 0, 0, kNoStaticConstructor, 0, 0, 0};
constexpr ClassRow kObject716Row{kObject716, kObject492, kRootClass, 716, 0, 0, 0, kNoStaticConstructor, 0, 0, 0};

constexpr DestructorRow kCanvasDestructor{kCanvasVtable, kHostFrameHandler, 0xf82a1, 0xf82b0, object204_destroy};

void FreeBlock(GuestContext* ctx, uint32_t ret, uint32_t block) {
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, ret, VirtualTarget(allocator, kFreeSlot), allocator, block);
}

// The constructor's body (reached only by the jump from the internal constructor), ecx =
// the memory: the texture base, the canvas's vtable and flags, the source fields cleared
// and a new remap map (0 when its allocation failed); eax = the canvas.
void CanvasConstructBody(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kConstructName);
    CallThiscall(ctx, 0xf81c6, object204_construct, ctx->esi);
    Write32(ctx->esi, kCanvasVtable);
    Write32(ctx->esi + kTextureFlags, Read32(ctx->esi + kTextureFlags) | 0x4 | 0x8);
    Write32(ctx->esi + kSource, 0);
    Write32(ctx->esi + kLastSource, 0);
    Write32(ctx->esi + kLocalCopy, 0);
    Write32(ctx->esi + kNotify, 0);
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, 0xf81f4, VirtualTarget(allocator, kAllocateSlot), allocator, kMapBytes, kMapTag);
    if (ctx->eax != 0) CallThiscall(ctx, 0xf8202, remap_map_construct, ctx->eax);
    Write32(ctx->esi + kRemapMap, ctx->eax);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_UNTRANSLATED_ENTRY(0xf821f, canvas_internal_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf8233, canvas_internal_construct_unwind_funclet);

// The destructor of the parent chain (object204's) runs after the conditional destroy.
GUEST_FUNCTION(0xf8280, canvas_destruct) { guest::ObjectDestroyBody(ctx, guest::kCanvasDestructor, 0); }

// this-call (flags), ret 4, eax = the canvas.
GUEST_FUNCTION(0xf8250, canvas_delete) { guest::ObjectDeleteBody(ctx, {0xf8256, 0xf826a, 228, canvas_destruct}); }

// cdecl (memory or 0): the canvas constructed there.
GUEST_FUNCTION(0xf82d0, canvas_internal_construct) { guest::ClassInternalConstruct(ctx, guest::CanvasConstructBody); }

// this-call, the destroy virtual: the remap map and the local copy freed (the fields keep
// their values), then the parent's destroy.
GUEST_FUNCTION(0xf82e0, canvas_destroy) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kDestroyName);
    if (const uint32_t map = Read32(ctx->esi + kRemapMap); map != 0) {
        CallThiscall(ctx, 0xf8306, remap_map_destroy, map);
        FreeBlock(ctx, 0xf8316, map);
    }
    if (const uint32_t copy = Read32(ctx->esi + kLocalCopy); copy != 0) FreeBlock(ctx, 0xf8329, copy);
    CallThiscall(ctx, 0xf8333, object_teardown_wrapper, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xf8355, canvas_destroy_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf8369, canvas_destroy_unwind_funclet);

GUEST_FUNCTION(0xf6cf0, class_link_object228_a) { guest::ClassLinkInline(ctx, guest::kObject228ARow); }

GUEST_FUNCTION(0xf8390, class_register_object228_a) { guest::ClassRegisterInline(ctx, guest::kObject228ARow); }

GUEST_FUNCTION(0xf8780, class_get_object492) { guest::ClassGetter(ctx, guest::kObject492, 0xf8793, 0xf87a0); }

GUEST_FUNCTION(0xf8850, class_link_object120) { guest::ClassLinkInline(ctx, guest::kObject120Row); }

GUEST_FUNCTION(0xf8960, class_link_object716) { guest::ClassLinkInline(ctx, guest::kObject716Row); }
