// Splitting a counted wide string at a separator, the copy of a record of five texts,
// the constructors of object64_a and object104_a, and the destructor of an array of
// 20-byte text records.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13300, converter_construct);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x26880, wide_string_mid);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x3db50, dyn_array_remove_checked_destroy);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kEmptyWideText = 0x2298a8;
constexpr uint32_t kObject64Vtable = 0x234358, kObject64SecondVtable = 0x234350, kSecondBaseVtable = 0x229610;
constexpr uint32_t kObject104Vtable = 0x234e88;
constexpr uint32_t kWholeRest = 0x7fffffff;
constexpr uint32_t kWideStringDestroy = 0x12000;
}  // namespace
}  // namespace guest

// this-call on a string (address of the separator string, left out-string or 0, right
// out-string or 0, from-end flag), ret 16: eax = 1 when the separator was found, else 0.
// Frame: [ebp-0xc] the temporary of a part; esi = the string, edi = the index found,
// ebx = the separator string. Its unwind action has no address here: a host unwind
// action destroys a part's temporary if an exception leaves its assignment (operands
// are ebp-relative, so none move).
GUEST_FUNCTION(0x3b1b0, wide_string_split) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 12;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = Read32(ctx->ebp + 8);
    ctx->eax = Read32(ctx->ebx + 4) != 0 ? Read32(ctx->ebx) : kEmptyWideText;
    CallThiscall(ctx, 0x3b1eb, wide_string_find, ctx->esi, ctx->eax, Read32(ctx->ebp + 0x14));
    ctx->edi = ctx->eax;
    if (ctx->edi == 0xFFFFFFFFu) {
        ctx->eax = 0;
    } else {
        uint32_t part = ctx->ebp - 0xC;
        if (Read32(ctx->ebp + 0xC) != 0) {
            CallThiscall(ctx, 0x3b21f, wide_string_left, ctx->esi, part, ctx->edi);
            HostUnwindActionEnter(ctx, kWideStringDestroy, part);
            CallThiscall(ctx, 0x3b22e, wide_string_assign, Read32(ctx->ebp + 0xC), part);
            HostUnwindActionLeave(ctx);
            CallThiscall(ctx, 0x3b23a, wide_string_destroy, part);
        }
        if (Read32(ctx->ebp + 0x10) != 0) {
            ctx->eax = Read32(ctx->ebx + 4);
            if (ctx->eax != 0) ctx->eax -= 1;  // the separator's length without its terminator
            CallThiscall(ctx, 0x3b26c, wide_string_mid, ctx->esi, part, ctx->edi + ctx->eax, kWholeRest);
            HostUnwindActionEnter(ctx, kWideStringDestroy, part);
            CallThiscall(ctx, 0x3b27b, wide_string_assign, Read32(ctx->ebp + 0x10), part);
            HostUnwindActionLeave(ctx);
            CallThiscall(ctx, 0x3b287, wide_string_destroy, part);
        }
        ctx->eax = 1;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x3b20d, wide_string_split_3b20d);

// this-call on a new 60-byte record (address of the source), ret 4: the five strings
// copied in order; eax = the record. When a copy throws, the strings already built are
// destroyed, the last built first: each of the first four is held by a host unwind
// action from its copy until the record is complete (the unwind has no address here).
GUEST_FUNCTION(0x3a7e0, text_record60_copy_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    for (uint32_t k = 0; k < 5; ++k) {
        CallThiscall(ctx, 0x3a7f6 + 12 * k, wide_string_copy_construct, ctx->esi + 12 * k, ctx->edi + 12 * k);
        if (k < 4) HostUnwindActionEnter(ctx, kWideStringDestroy, ctx->esi + 12 * k);
    }
    for (uint32_t k = 0; k < 4; ++k) HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the object (wide text), ret 4: the vtables of both bases, the string at
// +52 built from the text; eax = the object.
GUEST_FUNCTION(0x3a870, object64_a_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + 40, kSecondBaseVtable);
    Write32(ctx->esi, kObject64Vtable);
    Write32(ctx->esi + 40, kObject64SecondVtable);
    CallThiscall(ctx, 0x3a894, wide_string_construct_text, ctx->esi + 52, Stack(ctx, 8));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (memory or 0): the base part constructed and the class's vtable stored; eax = the
// memory (0 stays 0 and nothing is touched).
GUEST_FUNCTION(0x3f6f0, object104_a_internal_construct) {
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax == 0) return Ret(ctx);
    ctx->ecx = ctx->eax;
    Call(ctx, 0x3f6fe, converter_construct);
    Write32(ctx->eax, kObject104Vtable);
    return Ret(ctx);
}

// this-call on an array of 20-byte text records: every record removed (its string
// destroyed), the storage freed, the record zeroed.
GUEST_FUNCTION(0x3f680, elem20_array_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x3f695, dyn_array_remove_checked_destroy, ctx->esi, 0, Read32(ctx->esi + 4));
    ctx->eax = Read32(ctx->esi);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x3f6a9, Read32(Read32(ctx->ecx) + 8), ctx->ecx, ctx->eax);
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 4, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x3f6dd, elem20_array_destroy_3f6dd);
