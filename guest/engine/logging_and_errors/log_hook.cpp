// The log hook: an output device that main builds and publishes through 0x2c2f08; the
// log file device hands it every line, and it drops them.
// The serializer's frame handler has no address here, and it needs none: the routine
// calls nothing, so no exception can pass it and its guard would never add its name. Its
// funclets are here for a frame handler that finds them.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x12000, wide_string_destroy);

namespace guest {
namespace {
constexpr uint32_t kHookVtable = 0x262928;
constexpr uint32_t kPublishedHook = 0x2c2f08;
constexpr uint32_t kAllocatorObject = 0x2961a0;
}  // namespace
}  // namespace guest

// this-call (text, event): every line is dropped.
// tree-check funclet-without-guard: it calls nothing, so no exception passes it (above)
GUEST_FUNCTION(0x178480, log_hook_serialize) { return Ret(ctx, 8); }
GUEST_RETHROW_FUNCLET(0x178560, log_hook_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x178574, log_hook_serialize_unwind_funclet, 0x262930);

// this-call (): withdraws the published hook when it is this one, then the strings.
GUEST_FUNCTION(0x178590, log_hook_destroy) {
    const uint32_t self = ctx->ecx;
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Write32(self, kHookVtable);
    if (Read8(self + 28) != 0) {
        if (Read32(kPublishedHook) == self) Write32(kPublishedHook, 0);
        Write8(self + 28, 0);
    }
    ctx->ecx = self + 44;
    Call(ctx, 0x1785c4, wide_string_array_destroy);
    ctx->ecx = ctx->esi + 8;
    Call(ctx, 0x1785cc, wide_string_destroy);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags) -> this; bit 0 frees the object through the allocator's slot 2.
GUEST_FUNCTION(0x178600, log_hook_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = self;
    Call(ctx, 0x178608, log_hook_destroy);
    if (flags & 1) {
        uint32_t allocator = Read32(kAllocatorObject);
        CallThiscall(ctx, 0x17861d, VirtualTarget(allocator, 2), allocator, ctx->esi);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
