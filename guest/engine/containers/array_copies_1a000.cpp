// Further compiled copies of the small array and string operations that other source
// files call: appending one 4-byte slot, the destructors of arrays of 4- and 12-byte
// elements, the copy constructor of a counted wide string and the jump to its destructor.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x12000, wide_string_destroy);

// cdecl (element size, array) -> the address of a new 4-byte slot; the size is not read
// (it is always 4), the array is the second argument. Entry 1 (0x1a35e) decodes from
// inside the count + 1 instruction: add [ebx], edi; an `enter` that is reported and
// skipped; then the growth test on the flags of that addition, with ecx as the count.
namespace guest {
static void dyn_array_append_slot_elem4_body(GuestContext* ctx, int entry) {
    bool grow;
    if (entry == 1) {
        Write32(ctx->ebx, FlagsAdd<uint32_t>(ctx, Read32(ctx->ebx), ctx->edi));
        LogUnimplementedInstruction(ctx, 0x1a360, "enter 0x4e89, 4");
        grow = !CondLE(ctx);
    } else {
        Push(ctx, ctx->esi);
        ctx->esi = Stack(ctx, 0xC);   // the array, after the element size
        Push(ctx, ctx->edi);
        ctx->edi = Read32(ctx->esi + 4);
        ctx->ecx = ctx->edi + 1;
        Write32(ctx->esi + 4, ctx->ecx);
        grow = S32(ctx->ecx) > S32(Read32(ctx->esi + 8));
    }
    if (grow) {
        Write32(ctx->esi + 8, DynArrayGrownMax(ctx->ecx));
        Push(ctx, 4);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x1a382, dyn_array_realloc);
    }
    ctx->eax = Read32(ctx->esi) + 4 * ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x1a350, dyn_array_append_slot_elem4) { dyn_array_append_slot_elem4_body(ctx, 0); }
GUEST_ENTRY(0x1a35e, dyn_array_append_slot_elem4_1a35e) { dyn_array_append_slot_elem4_body(ctx, 1); }

// ---- destructors ----

namespace guest {
namespace {
constexpr DestructorSite kDestroyElem4B{4, 0x199bb8, 0x1a5f1, 0x1a60d, 0x1a61c, 0x1a636};
constexpr DestructorSite kDestroyElem12B{12, 0x199bb8, 0x1abe1, 0x1abfd, 0x1ac0c, 0x1ac26};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1a5b0, dyn_array_destroy_elem4_b) { DynArrayDestructorBody(ctx, kDestroyElem4B, kFromStart); }
// At the 502 report (the frame built, esi = the array, edi = the count).
GUEST_ENTRY(0x1a5dd, dyn_array_destroy_elem4_b_1a5dd) { DynArrayDestructorBody(ctx, kDestroyElem4B, kAt502Report); }
GUEST_FUNCTION(0x1aba0, dyn_array_destroy_elem12_b) { DynArrayDestructorBody(ctx, kDestroyElem12B, kFromStart); }
// After the push of the element size: whatever word is on the stack serves as it.
GUEST_ENTRY(0x1ac02, dyn_array_destroy_elem12_b_1ac02) { DynArrayDestructorBody(ctx, kDestroyElem12B, kAfterSizePush); }

// ---- counted wide strings ----

// this-call (source string), ret 4. Locals: [esp] this, [esp+4] the new data, [esp+8]
// the source data, [esp+0xc] the byte count.
namespace guest {
static void wide_string_copy_construct_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        // inc ecx; add eax, 0x8b; push esp; and al, 0; mov [edx+8], eax; mov ecx, [esp].
        ctx->ecx += 1;
        ctx->eax += 0x8b;
        Push(ctx, ctx->esp);
        ctx->eax &= 0xFFFFFF00u;
        Write32(ctx->edx + 8, ctx->eax);
        ctx->ecx = Stack(ctx, 0);
    } else {
        ctx->esp -= 16;
        SetStack(ctx, 0, ctx->ecx);
        ctx->edx = ctx->ecx;
        ctx->eax = Read32(Stack(ctx, 0x14) + 4);
        Write32(ctx->edx, 0);
        Write32(ctx->edx + 4, ctx->eax);
        Write32(ctx->edx + 8, ctx->eax);
        ctx->ecx = Stack(ctx, 0);
    }
    Push(ctx, 2);
    Call(ctx, 0x1a7cd, dyn_array_realloc);
    ctx->edx = Stack(ctx, 0);
    ctx->eax = Read32(ctx->edx + 4);
    if (ctx->eax != 0) {
        SetStack(ctx, 4, Read32(ctx->edx));
        SetStack(ctx, 8, Read32(Stack(ctx, 0x14)));
        SetStack(ctx, 0xC, 2 * ctx->eax);
        Push(ctx, ctx->ebx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->ecx = Stack(ctx, 0x18);
        ctx->esi = Stack(ctx, 0x14);
        ctx->edi = Stack(ctx, 0x10);
        MoveDwordsThenBytes(ctx, &GuestContext::ebx);
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
        ctx->ebx = Pop(ctx);
    }
    ctx->eax = Stack(ctx, 0);
    ctx->esp += 16;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1a7a0, wide_string_copy_construct) { wide_string_copy_construct_body(ctx, 0); }
GUEST_ENTRY(0x1a7b9, wide_string_copy_construct_1a7b9) { wide_string_copy_construct_body(ctx, 1); }

// The unwind funclets of the runtime reach the string destructor through this jump.
GUEST_FUNCTION(0x1af90, forward_to_wide_string_destroy) { return TailCall(ctx, wide_string_destroy); }
