// The render device as an engine object: its configuration declaration, the destructors
// of its 196-byte base class, the display-mode and cache forwarders to its render
// context, the vtable forwarders, the empty and the unsupported method, and the
// destructors of its three arrays (copies of the engine's array destructor).
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/render_device/render_context.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x82940, object96_b_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x4a700, object_with_second_interface_destruct);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11eea0, render_set_display_mode);
GUEST_EXTERN(0x11ee20, render_context_release_cached);

using namespace guest::render;

namespace guest {
namespace {
// Render device object fields.
constexpr uint32_t kClassWord = 36, kSecondVtable = 40, kBaseName = 60, kRenderContext = 416;
constexpr uint32_t kBaseVtable = 0x255CF0, kBaseSecondVtable = 0x255CEC;
constexpr uint32_t kBaseBytes = 196;
// The declaration: its name, its class (the 96-byte class) and its constructor's words.
constexpr uint32_t kDeclaredName = 0x255CD4, kDeclarationCategory = 0x237BDC;
constexpr ClassRef kDeclarationClass{0x385170, 0x48EF0, 0x47550};
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kUnsupportedExpression = 0x2401E8, kUnsupportedFile = 0x256198;
// Vtable slots (byte offset / 4).
constexpr uint32_t kSlotSelectorCall = 104 / 4, kSlotForwardCall = 108 / 4, kSlotJumpA = 128 / 4,
                   kSlotWidened = 376 / 4, kSlotJumpB = 380 / 4, kSlotViewportMode = 104 / 4;
constexpr uint32_t kModeFlags = 0x10;
// The array destructors, laid out as the engine's own at 0x12c10. The image gives no
// frame handler for them (0: the host frame handler, which passes every exception on).
constexpr DestructorSite kDestroyElem4{4, 0, 0x125471, 0x12548D, 0x12549C, 0x1254B6};
constexpr DestructorSite kDestroyElem12{12, 0, 0x125521, 0x12553D, 0x12554C, 0x125566};
constexpr DestructorSite kDestroyElem144{144, 0, 0x1255D1, 0x1255ED, 0x1255FC, 0x125616};
}  // namespace
}  // namespace guest

// this-call on the class's default object: eax = the new declaration object (a 96-byte
// object of category 116 named for the render device's configuration), or 0.
GUEST_FUNCTION(0x125170, render_device_declare_config) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);  // the name slot
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kRenderContext, 0);
    CallThiscall(ctx, 0x125191, name_find_or_add, ctx->esp, kDeclaredName, 1u);
    ClassGetInline(ctx, kDeclarationClass, 0x1251A6, 0x1251AE);
    CallCdecl(ctx, 0x1251D0, object_allocate, ctx->eax, Read32(ctx->esi + kClassWord), Read32(ctx->esp), 4u, 0u,
              Read32(kErrorDevice), 0u);
    if (ctx->eax != 0)
        CallThiscall(ctx, 0x1251F2, object96_b_construct, ctx->eax, 0u, 116u, kDeclarationCategory, 0x4000u);
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the base class's vtables, its destroy step, its name, then the destructor of
// the two-interface class. The image gives no frame handler for its frame: the host one.
GUEST_FUNCTION(0x125300, render_device_base_destruct) {
    GuardFrameEnterNoFp(ctx, kHostFrameHandler);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kBaseVtable);
    Write32(ctx->esi + kSecondVtable, kBaseSecondVtable);
    SetStack(ctx, 0x14, 1);
    Call(ctx, 0x12532D, object_conditional_destroy);
    SetStack(ctx, 0x14, 0);
    ctx->ecx = ctx->esi + kBaseName;
    Call(ctx, 0x12533C, wide_string_destroy);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x125349, object_with_second_interface_destruct);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call, 14 words, ret 56: nothing.
GUEST_FUNCTION(0x125370, render_device_empty_method) { return Ret(ctx, 56); }

// this-call (five words, one more), ret 24: eax = the virtual at +108 on the first five.
GUEST_FUNCTION(0x125380, render_device_forward_call) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1253A3, VirtualTarget(self, kSlotForwardCall), self, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2),
                 Arg(ctx, 3), Arg(ctx, 4));
    return Ret(ctx, 24);
}

GUEST_FUNCTION(0x1253b0, render_device_forward_jump_a) { return TailCall(ctx, VirtualTarget(ctx->ecx, kSlotJumpA)); }

// this-call (word), ret 4: eax = the virtual at +376 on the address of {word, 0}.
GUEST_FUNCTION(0x1253c0, render_device_forward_widened) {
    const uint32_t word = Arg(ctx, 0), self = ctx->ecx;
    ctx->esp -= 8;
    Write32(ctx->esp, word);
    Write32(ctx->esp + 4, 0);
    CallThiscall(ctx, 0x1253E0, VirtualTarget(self, kSlotWidened), self, ctx->esp);
    ctx->esp += 8;
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x1253f0, render_device_forward_jump_b) { return TailCall(ctx, VirtualTarget(ctx->ecx, kSlotJumpB)); }

// this-call (flags), ret 4: eax = this, freed when bit 0 of the flags is set.
GUEST_FUNCTION(0x125400, render_device_base_delete) {
    ObjectDeleteBody(ctx, {0x125408, 0x125419, kBaseBytes, render_device_base_destruct});
}

GUEST_FUNCTION(0x125430, dyn_array_destroy_elem4_d_125430) { DynArrayDestructorBody(ctx, kDestroyElem4, kFromStart); }
GUEST_FUNCTION(0x1254e0, dyn_array_destroy_elem12_b_1254e0) {
    DynArrayDestructorBody(ctx, kDestroyElem12, kFromStart);
}
GUEST_FUNCTION(0x125590, dyn_array_destroy_elem144_125590) {
    DynArrayDestructorBody(ctx, kDestroyElem144, kFromStart);
}

// this-call: the render device does not support this method; the assertion report does
// not return.
GUEST_FUNCTION(0x1258c0, render_device_unsupported) {
    CallCdecl(ctx, 0x1258D5, guest_assert_fail, kUnsupportedExpression, kUnsupportedFile, 679u);
    // tree-check assert-then-stop: the routine does not complete; the assertion report does not return
    Unreachable(ctx, 0x1258D5);
}

// this-call (five words), ret 20: eax = the object's virtual at +104 on them and the
// render context's multisample selector.
GUEST_FUNCTION(0x1258e0, render_device_call_with_selector) {
    const uint32_t self = ctx->ecx, selector = Read32(Read32(self + kRenderContext) + kModeSelector);
    CallThiscall(ctx, 0x125904, VirtualTarget(self, kSlotSelectorCall), self, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2),
                 Arg(ctx, 3), Arg(ctx, 4), selector);
    return Ret(ctx, 20);
}

// this-call (viewport, width, height, word, full-screen flag, selector), ret 24: eax = 1
// once the viewport and the display mode are set (a zero side keeps the context's), or 0
// without a render context.
GUEST_FUNCTION(0x125910, render_device_set_mode) {
    const uint32_t context = Read32(ctx->ecx + kRenderContext);
    if (context == 0) {
        ctx->eax = 0;
        return Ret(ctx, 24);
    }
    const uint32_t viewport = Arg(ctx, 0), word = Arg(ctx, 3), selector = Arg(ctx, 5);
    const uint32_t width = Arg(ctx, 1) != 0 ? Arg(ctx, 1) : Read32(context + kModeWidth);
    const uint32_t height = Arg(ctx, 2) != 0 ? Arg(ctx, 2) : Read32(context + kModeHeight);
    const uint32_t mode = (Arg(ctx, 4) != 0 ? 1u : 0u) | kModeFlags;
    Push(ctx, ctx->esi);
    ctx->esi = context;
    CallThiscall(ctx, 0x12596A, VirtualTarget(viewport, kSlotViewportMode), viewport, mode, width, height, word);
    CallThiscall(ctx, 0x125976, render_set_display_mode, ctx->esi, width, height, 0u, selector);
    ctx->esi = Pop(ctx);
    ctx->eax = 1;
    return Ret(ctx, 24);
}

// A spurious entry inside render_device_set_mode; nothing but its place is known.
GUEST_UNTRANSLATED_ENTRY(0x12595d, render_device_set_mode_12595d);

// this-call (two words, ignored), ret 8.
GUEST_FUNCTION(0x125980, render_device_release_cached) {
    CallThiscall(ctx, 0x12598B, render_context_release_cached, Read32(ctx->ecx + kRenderContext));
    return Ret(ctx, 8);
}
