// The destructor form of the engine's small actor classes whose members need destroying:
// a guard frame without a frame pointer, the class's vtable, the conditional destroy, the
// members in the order given, then the parent's destructor.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// Declared with their addresses by every unit that includes this.
void object_conditional_destroy(GuestContext* ctx);

// A member at `offset` destroyed by a this-call of `destroy` returning at `ret`.
struct MemberDestroy {
    uint32_t offset;
    GuestFunction destroy;
    uint32_t ret;
};
struct MemberDestroyRow {
    uint32_t handler, vtable, destroy_return;
    const MemberDestroy* members;
    uint32_t member_count;
    GuestFunction parent;
    uint32_t parent_return;
};

// this-call, ret. esi = this; the try level at [esp+0x14] counts the members still to go.
inline void MemberDestroyBody(GuestContext* ctx, const MemberDestroyRow& r) {
    GuardFrameEnterNoFp(ctx, r.handler);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, r.vtable);
    SetStack(ctx, 0x14, r.member_count);
    CallThiscall(ctx, r.destroy_return, object_conditional_destroy, ctx->esi);
    for (uint32_t k = 0; k < r.member_count; ++k) {
        SetStack(ctx, 0x14, r.member_count - 1 - k);
        CallThiscall(ctx, r.members[k].ret, r.members[k].destroy, ctx->esi + r.members[k].offset);
    }
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, r.parent_return, r.parent, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    Ret(ctx);
}
}  // namespace guest
