// Growth of an array of 2-byte elements, and the cast to the class of 112-byte records
// that hands its argument back unchanged but reports one of another class on the error
// device.
#include "guest/engine/containers/common_sequences.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x2f910, output_device_logf);

namespace guest {
namespace {
constexpr ClassRef kObject112Base{0x2f5a64, 0x18d60, 0x19740, 0x198d0};
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kWrongClassFormat = 0x22aa88;
constexpr uint32_t kNoneText = 0x22aab8;
constexpr uint32_t kGuestNameTable = 0x381030;
}  // namespace
}  // namespace guest

// this-call (n, exact), ret 8 -> eax = the count before: n uninitialised elements added;
// past the capacity it grows to the new count (exact) or by the growth rule.
GUEST_FUNCTION(0x23800, dyn_array_add_elem2) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 4);
    ctx->eax = ctx->edi + Stack(ctx, 0xC);
    Write32(ctx->esi + 4, ctx->eax);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, Stack(ctx, 0x10) != 0 ? ctx->eax : DynArrayGrownMax(ctx->eax));
        CallThiscall(ctx, 0x23830, dyn_array_realloc, ctx->esi, 2);
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// cdecl (object) -> eax = the object. One that is None or not of the class is reported
// with its full name (or the None text) and the class's name.
GUEST_FUNCTION(0x23840, object_cast_object112_checked) {
    Push(ctx, ctx->esi);
    ClassGetInline(ctx, kObject112Base, 0x23851, 0x2385f);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0 && ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax)) {
        ctx->eax = ctx->esi;
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    }
    Push(ctx, ctx->eax);   // the class
    ctx->eax = Read32(Read32(kGuestNameTable) + 4 * Read32(ctx->eax + 32)) + 12;
    SetStack(ctx, 0, ctx->eax);
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0x23890, object_full_name, ctx->esi, 0);
    } else {
        ctx->eax = kNoneText;
    }
    ctx->edx = Pop(ctx);   // the class name
    CallCdecl(ctx, 0x238a8, output_device_logf, Read32(kErrorDevice), kWrongClassFormat, ctx->eax, ctx->edx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
