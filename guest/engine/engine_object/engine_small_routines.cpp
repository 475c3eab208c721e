// Small routines behind object56_b: object216 creation, the integer hash mix, the release
// of the engine's two owned objects, the shutdown that clears the level word, the guarded
// property dump and the setter of a target's +60/+64 pair.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x78500, object_write_properties_to_device);
GUEST_EXTERN(0x8fe50, owned_object72_release);
GUEST_EXTERN(0x8fef0, engine_base_shutdown);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr ClassRef kObject216{0x2fa0b8, 0x2d210, 0x27a10};
constexpr uint32_t kSlotDelete = 3;
}  // namespace
}  // namespace guest

// cdecl (size, outer, name, flags): an object216 (the size is not read).
GUEST_FUNCTION(0x943f0, object216_create) {
    ClassGetInline(ctx, kObject216, 0x94406, 0x94410);
    CallCdecl(ctx, 0x94430, object_allocate, ctx->eax, Stack(ctx, 8), Stack(ctx, 0xC), Stack(ctx, 0x10), 0u,
              Read32(kErrorDevice), 0u);
    return Ret(ctx);
}

// (x), ret 4: x << 16 ^ x >> 16 (arithmetic) ^ x * 237 ^ 0x93FE92CE.
GUEST_FUNCTION(0x94440, int_hash_mix) {
    const uint32_t x = Stack(ctx, 4);
    ctx->eax = Shl<uint32_t>(x, 16) ^ static_cast<uint32_t>(Sar<int32_t>(S32(x), 16)) ^ (x * 237u) ^ 0x93FE92CEu;
    return Ret(ctx, 4);
}

// this-call on the engine: the object at +72, then the one at +76, deleted and cleared.
GUEST_FUNCTION(0x94460, owned_object76_release) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x249224);
    CallThiscall(ctx, 0x94480, owned_object72_release, ctx->esi);
    ctx->ecx = Read32(ctx->esi + 76);
    if (ctx->ecx != 0) {
        CallThiscall(ctx, 0x94494, VirtualTarget(ctx->ecx, kSlotDelete), ctx->ecx, 1u);
        Write32(ctx->esi + 76, 0);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// The three guarded routines here keep the game's guard behaviour through the host guard:
// their frame handlers and the pieces' catch and throw slots are not known, so the pieces
// stay untranslated and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x944b5, owned_object76_release_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x944c9, owned_object76_release_unwind_funclet);

// this-call on the game engine: +104 = 0, event 763 logged, then the base shutdown.
GUEST_FUNCTION(0x944f0, engine_shutdown_clear_level) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x249248);
    Write32(ctx->esi + 104, 0);
    CallCdecl(ctx, 0x94522, output_device_logf_event, Read32(kLogDevice), 763u, 0x249274u);
    CallThiscall(ctx, 0x9452c, engine_base_shutdown, ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x94551, engine_shutdown_clear_level_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x94565, engine_shutdown_clear_level_unwind_funclet);

// cdecl (device, object): the object's properties to the device when there is an object.
GUEST_FUNCTION(0x945c0, object_write_properties_if_set) {
    HostGuardEnter(ctx, 0x2492a0);
    ctx->ecx = Stack(ctx, 8 + kHostGuardBytes);
    if (ctx->ecx != 0) CallThiscall(ctx, 0x945ea, object_write_properties_to_device, ctx->ecx,
                                    Stack(ctx, 4 + kHostGuardBytes));
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x94609, object_write_properties_if_set_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9461d, object_write_properties_if_set_unwind_funclet);

// (target, ignored, a, b), ret 16: eax = target; target+60 = a, +64 = b when it is not 0.
GUEST_FUNCTION(0x94640, set_pair_at_60) {
    ctx->eax = Stack(ctx, 4);
    if (ctx->eax != 0) {
        Write32(ctx->eax + 60, Stack(ctx, 0xC));
        Write32(ctx->eax + 64, Stack(ctx, 0x10));
    }
    return Ret(ctx, 16);
}
