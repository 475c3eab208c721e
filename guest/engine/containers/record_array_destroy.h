// The destructor of an array whose elements own resources (guard frame without a frame
// pointer, the array's own removal of every element, the storage freed, the record
// zeroed), shared by the wide-string and string-record arrays through their addresses.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
struct ElementArrayDestroySite {
    uint32_t handler;
    GuestFunction remove;  // this-call (first index, number), ret 8
    uint32_t remove_return, free_return;
};
// kDestroyAtRemoveCall: the removal's arguments pushed, esi = ecx = the array, frame built.
enum ElementArrayDestroyEntry { kDestroyFromStart, kDestroyAtRemoveCall };
// this-call: ecx = the array.
inline void ElementArrayDestroyBody(GuestContext* ctx, const ElementArrayDestroySite& site,
                                    ElementArrayDestroyEntry entry) {
    constexpr uint32_t kAllocator = 0x2961a0;
    if (entry == kDestroyAtRemoveCall) goto remove_all;
    GuardFrameEnterNoFp(ctx, site.handler);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    PushArgs(ctx, 0, Read32(ctx->esi + 4));
    ctx->ecx = ctx->esi;
remove_all:
    Call(ctx, site.remove_return, site.remove);
    SetStack(ctx, 0x14, 0xFFFFFFFF);
    ctx->eax = Read32(ctx->esi);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocator);
        Push(ctx, ctx->eax);
        ctx->edx = Read32(ctx->ecx);
        Call(ctx, site.free_return, Read32(ctx->edx + 8));
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 4, 0);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
}  // namespace guest
