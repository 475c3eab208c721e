// The walk of a field iterator {structure, field}: it settles on the first field at or
// after the current one whose class chain holds the filter class, moving on to super
// structures (slot 27) at the end of each list. Several filters share this one body.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {
struct FieldWalkRow {
    ClassRef filter;
    uint32_t reg_return, link_return, super_return;
};
// this-call on the iterator, plain ret; esi = the iterator. Entry 1: the return of the
// slot-27 call (eax = the super structure). Entry 2: the end-of-list branch, taken on ZF.
// Entry 3: the class test with edx = the filter. Entry 4: just after the push of esi.
inline void FieldIteratorNextBody(GuestContext* ctx, const FieldWalkRow& r, int entry) {
    if (entry == 1) goto store_super;
    if (entry == 2) {
        if (ctx->zf) goto call_super;
        goto fields;
    }
    if (entry == 3) goto class_test;
    if (entry != 4) Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi) == 0) goto done;
    for (;;) {
    fields:
        while (Read32(ctx->esi + 4) != 0) {
            ClassGetInline(ctx, r.filter, r.reg_return, r.link_return);
            ctx->edx = ctx->eax;
        class_test:
            ctx->ecx = Read32(ctx->esi + 4);
            if (ClassChainHolds(ctx, Read32(ctx->ecx + 36), ctx->edx)) goto done;
            Write32(ctx->esi + 4, Read32(ctx->ecx + 44));
            YieldCheck(ctx);
        }
    call_super:
        ctx->ecx = Read32(ctx->esi);
        Call(ctx, r.super_return, VirtualTarget(ctx->ecx, 27));
    store_super:
        Write32(ctx->esi, ctx->eax);
        if (ctx->eax != 0) Write32(ctx->esi + 4, Read32(ctx->eax + 56));
        if (Read32(ctx->esi) == 0) goto done;
        YieldCheck(ctx);
    }
done:
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest
