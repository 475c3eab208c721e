// Building counted wide strings: appending, concatenation with a text or another string,
// the right-hand part, upper case, and construction from the first n characters of a text.
// A string's text is its data when its count is not 0, else the empty text; strings
// returned by value are constructed at the result address, which is returned.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);

namespace guest {
namespace {
constexpr uint32_t kWideStringDestroy = 0x12000;
}  // namespace
}  // namespace guest

// this-call (other string), ret 4 -> eax = this: the other string's text appended.
GUEST_FUNCTION(0x239c0, wide_string_append) {
    ctx->eax = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = CountedText(ctx->eax);
    CallThiscall(ctx, 0x239dc, wide_string_append_text, ctx->esi, ctx->eax);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (result, text), ret 8 -> eax = result: a copy of this with the text appended,
// carrying no slack. Frame: [esp] the temporary (12 bytes), then esi, edi, the return and
// the arguments from +0x18. Its unwind action has no address here: a host unwind action
// (below the temporary) destroys the temporary if an exception passes while it exists.
GUEST_FUNCTION(0x239f0, wide_string_concat_text) {
    Push(ctx, ctx->edi);
    Push(ctx, ctx->esi);
    ctx->esp -= 12;
    ctx->esi = ctx->esp;
    ctx->edi = Stack(ctx, 0x18);   // result
    CallThiscall(ctx, 0x23a0a, wide_string_copy_construct, ctx->esi, ctx->ecx);
    HostUnwindActionEnter(ctx, kWideStringDestroy, ctx->esi);
    CallThiscall(ctx, 0x23a18, wide_string_append_text, ctx->esi, Stack(ctx, 0x1C + kHostUnwindActionBytes));
    CallThiscall(ctx, 0x23a23, wide_string_copy_construct, ctx->edi, ctx->esi);
    HostUnwindActionLeave(ctx);
    DestroyTemporary(ctx, ctx->esi, 0x23a39, 0x23a40);
    ctx->eax = ctx->edi;
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    ctx->edi = Pop(ctx);
    return Ret(ctx, 8);
}
// The fill between the two routines runs into the second.
GUEST_ENTRY(0x239e4, wide_string_concat_text_239e4) { return TailCall(ctx, wide_string_concat_text); }

// this-call (result, other string), ret 8 -> eax = result: this followed by the other's
// text. Entry 1 (0x23a94) is the path of a non-empty other string, with eax = the other.
namespace guest {
static void wide_string_concat_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        ctx->eax = Read32(ctx->eax);
        goto concatenate;
    }
    ctx->eax = Arg(ctx, 1);
    ctx->eax = CountedText(ctx->eax);
concatenate:
    PushArgs(ctx, Arg(ctx, 0), ctx->eax);
    Call(ctx, 0x23aa0, wide_string_concat_text);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x23a80, wide_string_concat) { wide_string_concat_body(ctx, 0); }
GUEST_ENTRY(0x23a94, wide_string_concat_23a94) { wide_string_concat_body(ctx, 1); }

// this-call (result, n), ret 8 -> eax = result: the last n characters, n clamped to 0 and
// the length. Entry 1 (0x23ad4) follows the first pair: eax = the count, esi pushed.
namespace guest {
static void wide_string_right_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_first_pair;
    ctx->eax = Read32(ctx->ecx + 4);
    Push(ctx, ctx->esi);
after_first_pair:
    ctx->esi = ctx->eax != 0 ? ctx->eax - 1 : 0;                        // the length
    ctx->edx = ctx->eax != 0 ? Read32(ctx->ecx) : kEmptyWideText;        // the text
    ctx->eax = Stack(ctx, 0xC);                                         // n
    if (S32(ctx->eax) < 0) ctx->eax = 0;
    if (S32(ctx->eax) > S32(ctx->esi)) ctx->eax = ctx->esi;
    ctx->edx += 2 * (ctx->esi - ctx->eax);
    ctx->esi = Stack(ctx, 8);                                           // result
    CallThiscall(ctx, 0x23b13, wide_string_construct_text, ctx->esi, ctx->edx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x23ad0, wide_string_right) { wide_string_right_body(ctx, 0); }
GUEST_ENTRY(0x23ad4, wide_string_right_23ad4) { wide_string_right_body(ctx, 1); }
// Inside an instruction of the routine; nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0x23ad5, wide_string_right_23ad5);

// this-call (result), ret 4 -> eax = result: a copy with 'a' to 'z' in upper case and
// every other character as it is. Frame: [esp] the temporary, then esi, edi, the return,
// the result at +0x18.
GUEST_FUNCTION(0x23b30, wide_string_to_upper) {
    Push(ctx, ctx->edi);
    Push(ctx, ctx->esi);
    ctx->esp -= 12;
    ctx->esi = ctx->esp;
    CallThiscall(ctx, 0x23b4a, wide_string_construct_text, ctx->esi, CountedText(ctx->ecx));
    // The temporary's text: an empty one has no data to walk.
    for (ctx->eax = CountedText(ctx->esi); Read16(ctx->eax) != 0; ctx->eax += 2) {
        ctx->edx = Read16(ctx->eax);
        if (ctx->edx >= 97 && ctx->edx <= 122) Write16(ctx->eax, ctx->edx - 32);
        YieldCheck(ctx);
    }
    ctx->edi = Stack(ctx, 0x18);
    CallThiscall(ctx, 0x23b93, wide_string_copy_construct, ctx->edi, ctx->esi);
    DestroyTemporary(ctx, ctx->esi, 0x23ba9, 0x23bb0);
    ctx->eax = ctx->edi;
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    ctx->edi = Pop(ctx);
    return Ret(ctx, 4);
}
// Inside an instruction of the upper-casing loop; nothing says what the bytes do.
GUEST_UNTRANSLATED_ENTRY(0x23b7f, wide_string_to_upper_23b7f);

// this-call (n, text), ret 8 -> eax = this: the first n characters of the text (n >= 0 and
// within the text is the caller's part); count and capacity n + 1, or 0 for n = 0.
GUEST_FUNCTION(0x23c00, wide_string_construct_count_text) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Stack(ctx, 8);   // n
    Write32(ctx->esi, 0);
    ctx->eax = ctx->eax != 0 ? ctx->eax + 1 : 0;
    Write32(ctx->esi + 4, ctx->eax);
    Write32(ctx->esi + 8, ctx->eax);
    CallThiscall(ctx, 0x23c25, dyn_array_realloc, ctx->esi, 2);
    if (Read32(ctx->esi + 4) != 0)
        CallCdecl(ctx, 0x23c3e, wcs_copy_n_terminated, Read32(ctx->esi), Stack(ctx, 0xC), Stack(ctx, 8) + 1);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
