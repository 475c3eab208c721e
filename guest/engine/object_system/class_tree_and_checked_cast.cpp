// Two services of the object commands: the indented tree of a class and its subclasses,
// and the checked cast to a class record, which reports an object that is not a class.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x12150, class_iterator_begin);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30680, wide_spaces);
GUEST_EXTERN(0x36be0, object_full_name);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kTreeLineFormat = 0x22b37c, kCastFailedFormat = 0x22aa88, kNullObjectText = 0x22aab8;

// cast_checked_to_class from the message call (entry 1, 0x38c36): the four arguments
// (error device, format, name, metaclass's name) pushed above the saved esi, esi = the object.
void cast_checked_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto log_call;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    ClassGetInline(ctx, kMetaclass, 0x38bb3, 0x38bc0);
    if (ctx->esi != 0 && ClassChainHolds(ctx, Read32(ctx->esi + kClass), ctx->eax)) goto done;
    Push(ctx, NameText(Read32(ctx->eax + kName)));
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0x38c1d, object_full_name, ctx->esi, 0u);  // into a rotating buffer
    } else {
        ctx->eax = kNullObjectText;
    }
    Push(ctx, ctx->eax);
    Push(ctx, kCastFailedFormat);
    Push(ctx, Read32(kErrorDevice));
log_call:  // 0x38c36
    Call(ctx, 0x38c3b, output_device_logf);
    ctx->esp += 16;
done:
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (object or 0): eax = the object, unchanged; one that is not a class record (or 0)
// is reported on the error device with the metaclass's name.
GUEST_FUNCTION(0x38ba0, cast_checked_to_class) { guest::cast_checked_body(ctx, 0); }
GUEST_ENTRY(0x38c36, cast_checked_to_class_38c36) { guest::cast_checked_body(ctx, 1); }

// cdecl (class, output device, indentation): the class's line, then each class whose
// super class it is, in table order, with its own subtree indented two blanks more.
GUEST_FUNCTION(0x3ba40, class_tree_log) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 8;  // the class iterator {filter, index}
    Push(ctx, ctx->esi);
    const uint32_t iterator = ctx->ebp - 8;
    CallCdecl(ctx, 0x3ba4f, wide_spaces, Read32(ctx->ebp + 16));
    CallCdecl(ctx, 0x3ba6b, output_device_logf, Read32(ctx->ebp + 12), kTreeLineFormat, ctx->eax,
              NameText(Read32(Read32(ctx->ebp + 8) + kName)));
    CallThiscall(ctx, 0x3ba76, class_iterator_begin, iterator);
    while (S32(Read32(iterator + 4)) < S32(Read32(kTableCount))) {
        ctx->esi = Read32(TableSlot(Read32(iterator + 4)));
        if (Read32(ctx->esi + kSuper) == Read32(ctx->ebp + 8))
            CallCdecl(ctx, 0x3baa4, class_tree_log, ctx->esi, Read32(ctx->ebp + 12), Read32(ctx->ebp + 16) + 2);
        CallThiscall(ctx, 0x3bab0, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
