// Calling a script function of an object from a line of command text: the first word
// names the function, the rest of the line supplies its parameters.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x139e0, mem_zero);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x16770, field_iterator_begin);
GUEST_EXTERN(0x19ba0, object_cast_object132_base);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30ff0, parse_skip_blanks_and_comments);
GUEST_EXTERN(0x31160, parse_token);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x35ea0, object_find_member);
GUEST_EXTERN(0x368d0, cast_to_object100_a);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kGameStarted = 0x2c5128;
constexpr uint32_t kBadParameterKey = 0x234018, kBadParameterPackage = 0x29644c;
constexpr uint32_t kRoutineName = 0x233fe0, kObjectNameFormat = 0x22a69c;
// Function and property record words.
constexpr uint32_t kFunctionFlags = 112, kFrameSize = 122, kCallableFromText = 0x200;
constexpr uint32_t kPropertyName = 32, kPropertyFlags = 60, kValueOffset = 72, kReferencedClass = 92;
constexpr uint32_t kParameterMask = 0x480, kParameter = 0x80, kOptional = 0x10;
constexpr uint32_t kImportSlot = 34, kDestroySlot = 38, kCallFunctionSlot = 4;
// Frame: the token (64 characters), the name slot and the field iterator {structure, field}.
constexpr uint32_t kTokenChars = 64, kLocals = 0x90;
constexpr uint32_t kToken = 0x90, kNameSlot = 0x10, kIterator = 0x18;
constexpr uint32_t kText = 8, kDevice = 12, kExecutor = 16;  // the arguments, from ebp
constexpr uint32_t kGuardTop = kLocals + 12 + kHostGuardBytes;  // below it the parameter frame

uint32_t Local(GuestContext* ctx, uint32_t below_ebp) { return ctx->ebp - below_ebp; }
uint32_t CurrentField(GuestContext* ctx) { return Read32(Local(ctx, kIterator) + 4); }
bool IsParameter(uint32_t field) {
    return field != 0 && (Read32(field + kPropertyFlags) & kParameterMask) == kParameter;
}
void NextField(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, field_iterator_next, Local(ctx, kIterator));
    YieldCheck(ctx);
}

// The executor fills the first parameter when it is an object reference of a class the
// executor has.
bool ExecutorFills(GuestContext* ctx, uint32_t parameter) {
    const uint32_t executor = Read32(ctx->ebp + kExecutor);
    if (executor == 0) return false;
    CallCdecl(ctx, 0x39a6d, cast_to_object100_a, parameter);
    if (ctx->eax == 0) return false;
    CallThiscall(ctx, 0x39a80, class_is_a, executor, Read32(parameter + kReferencedClass));
    if (ctx->eax == 0) return false;
    Write32(ctx->ebx + Read32(parameter + kValueOffset), executor);
    return true;
}

// esi = the object, edi = the function, ebx = the parameter frame. Entry 1 (0x39b2d) is
// the message of a parameter that cannot be read: frame complete, the iterator on it.
void call_from_text_body(GuestContext* ctx, int entry) {
    uint32_t count = 0;
    if (entry == 1) goto bad_parameter;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kRoutineName, kObjectNameFormat, ctx->esi);
    ctx->eax = 0;
    if (Read32(kGameStarted) == 0) goto leave;
    CallCdecl(ctx, 0x399ab, parse_token, ctx->ebp + kText, Local(ctx, kToken), kTokenChars, 1u);
    if (ctx->eax == 0) goto leave;
    CallThiscall(ctx, 0x399c4, name_find_or_add, Local(ctx, kNameSlot), Local(ctx, kToken), 0u);
    ctx->eax = 0;
    if (Read32(Local(ctx, kNameSlot)) == 0) goto leave;
    CallThiscall(ctx, 0x399f2, object_find_member, ctx->esi, Read32(Local(ctx, kNameSlot)), 0u);
    CallCdecl(ctx, 0x399fb, object_cast_object132_base, ctx->eax);
    if (ctx->eax == 0 || (Read32(ctx->eax + kFunctionFlags) & kCallableFromText) == 0) {
        ctx->eax = 0;
        goto leave;
    }
    ctx->edi = ctx->eax;
    ctx->ebx = 0;
    if (Read16(ctx->edi + kFrameSize) != 0) {
        ctx->eax = (Read16(ctx->edi + kFrameSize) + 7u) & ~7u;
        Call(ctx, 0x39a27, crt_chkstk);
        ctx->ebx = ctx->esp;
        CallCdecl(ctx, 0x39a35, mem_zero, ctx->ebx, static_cast<uint32_t>(Read16(ctx->edi + kFrameSize)));
    }
    // Without a frame a function takes no parameters; one that claims some is called without
    // them (the guest would import into and destroy values at their offsets from address 0).
    if (ctx->ebx != 0) {
        CallThiscall(ctx, 0x39a48, field_iterator_begin, Local(ctx, kIterator), ctx->edi);
        for (; IsParameter(CurrentField(ctx)); ++count, NextField(ctx, 0x39b1a)) {
            const uint32_t parameter = CurrentField(ctx);
            if (count == 0 && ExecutorFills(ctx, parameter)) continue;
            CallCdecl(ctx, 0x39aa5, parse_skip_blanks_and_comments, ctx->ebp + kText);
            CallThiscall(ctx, 0x39ac1, VirtualTarget(parameter, kImportSlot), parameter, Read32(ctx->ebp + kText),
                         ctx->ebx + Read32(parameter + kValueOffset), 1u);
            Write32(ctx->ebp + kText, ctx->eax);
            if (ctx->eax != 0) continue;
            if ((Read32(parameter + kPropertyFlags) & kOptional) != 0) break;
            goto bad_parameter;
        }
    }
    CallThiscall(ctx, 0x39b6b, VirtualTarget(ctx->esi, kCallFunctionSlot), ctx->esi, ctx->edi, ctx->ebx, 0u);
    goto destroy_values;
bad_parameter:  // 0x39b2d
    CallCdecl(ctx, 0x39b3b, localize_in_section_a, kBadParameterKey, kBadParameterPackage, 0u);
    CallCdecl(ctx, 0x39b5d, output_device_logf, Read32(ctx->ebp + kDevice), ctx->eax,
              NameText(Read32(ctx->edi + kName)), NameText(Read32(CurrentField(ctx) + kPropertyName)));
destroy_values:
    if (ctx->ebx != 0) {
        CallThiscall(ctx, 0x39b80, field_iterator_begin, Local(ctx, kIterator), ctx->edi);
        for (; IsParameter(CurrentField(ctx)); NextField(ctx, 0x39bab)) {
            const uint32_t field = CurrentField(ctx);
            CallThiscall(ctx, 0x39b9e, VirtualTarget(field, kDestroySlot), field, ctx->ebx + Read32(field + kValueOffset));
        }
    }
    ctx->eax = 1;
leave:
    ctx->esp = ctx->ebp - kGuardTop;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call (address of the command text, output device, executor or 0), ret 12: eax = 1
// when a function callable from text was found (called, or refused for a parameter), else 0.
GUEST_FUNCTION(0x39960, object_call_function_from_text) { guest::call_from_text_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x399dc, object_call_function_from_text_399dc);
GUEST_ENTRY(0x39b2d, object_call_function_from_text_39b2d) { guest::call_from_text_body(ctx, 1); }
// The catch routines of the guest's own guard frame ([ebp-0x1c] the object).
GUEST_RETHROW_FUNCLET(0x39bcf, object_call_function_from_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x39be3, object_call_function_from_text_unwind_funclet) {
    GuardUnwindWithFullName(ctx, 0x39be3, 0x233fe0, -0x1c, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}
