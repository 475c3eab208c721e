// The checked range removal of an array of records that each own strings: the three
// assertions of lines 501 to 503, each record of the range destroyed in place in
// ascending order, then the generic removal. The wide-string arrays, the pair arrays of
// the keyed maps, the string-record arrays and the position loader's entry arrays share
// it with their own address tables. The range checks are signed 32-bit: an index plus a
// number past 0x7FFFFFFF wraps negative and passes line 503.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);

namespace guest {
struct RecordRemovalSite {
    uint32_t record_size;
    void (*destroy)(GuestContext*);  // this-call on one record
    uint32_t assert501_return, assert502_return, assert503_return, destroy_return, remove_return;
};
// kInDestroyLoop: the loop's step with ebx = the array, edi = the first index, ebp = the
// number, esi = the record index to destroy (the caller's esi pushed over the saves).
enum RecordRemovalEntry { kRemovalFromStart, kInDestroyLoop };
// this-call (first index, number), ret 8. ebx = the array, edi = the first index,
// ebp = the number, esi = the record being destroyed.
inline void RecordArrayRemoveBody(GuestContext* ctx, const RecordRemovalSite& site, RecordRemovalEntry entry) {
    constexpr uint32_t kCount = 4;
    constexpr uint32_t kArrayFileText = 0x2298e0;
    constexpr uint32_t kExprIndexNegative = 0x2298d4;    // line 501
    constexpr uint32_t kExprIndexAboveCount = 0x2298c4;  // line 502
    constexpr uint32_t kExprRangeAboveCount = 0x2298ac;  // line 503
    if (entry == kInDestroyLoop) goto destroy_step;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->ebp = Stack(ctx, 0x14);
    if (S32(ctx->edi) < 0) CallCdecl(ctx, site.assert501_return, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501);
    if (S32(ctx->edi) > S32(Read32(ctx->ebx + kCount)))
        CallCdecl(ctx, site.assert502_return, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502);
    if (S32(ctx->edi + ctx->ebp) > S32(Read32(ctx->ebx + kCount)))
        CallCdecl(ctx, site.assert503_return, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503);
    Push(ctx, ctx->esi);
    for (ctx->esi = ctx->edi; S32(ctx->esi) < S32(ctx->edi + ctx->ebp);) {
    destroy_step:
        ctx->ecx = Read32(ctx->ebx) + site.record_size * ctx->esi;
        Call(ctx, site.destroy_return, site.destroy);
        ctx->esi += 1;
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    PushArgs(ctx, ctx->edi, ctx->ebp, site.record_size);
    ctx->ecx = ctx->ebx;
    Call(ctx, site.remove_return, dyn_array_remove);
    ctx->edi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
