// Counted wide strings (a growable array of 16-bit characters whose count includes the
// terminator): construction from a text, destruction, appending, length and text, the
// empty string returned by value, the boxed string, and arrays of strings (12-byte
// elements that own their strings): removal, emptying, destruction and serialisation.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/record_array_destroy.h"
#include "guest/engine/containers/record_array_removal.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x11560, dyn_array_add);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kEmptyWideText = 0x2298a8;
constexpr uint32_t kBoxVtable = 0x229c94;


}  // namespace
}  // namespace guest

// ---- single strings ----

// this-call (text), ret 4. Locals below the 12 reserved bytes: [esp] this, [esp+4] the
// new data, [esp+8] the byte count; the text is at [esp+0x10].
namespace guest {
static void wide_string_construct_text_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto inside_realloc_push;
        case 2: goto inside_copy;
        case 3: goto inside_epilogue;
        default: break;
    }
    ctx->esp -= 12;
    SetStack(ctx, 0, ctx->ecx);
    ctx->eax = Stack(ctx, 0x10);
    if (Read16(ctx->eax) != 0) {
        CallCdecl(ctx, 0x114b7, wcs_length, ctx->eax);
        ctx->eax += 1;
    } else {
        ctx->eax = 0;
    }
    ctx->edx = Stack(ctx, 0);
    Write32(ctx->edx, 0);
    Write32(ctx->edx + 4, ctx->eax);
    Write32(ctx->edx + 8, ctx->eax);
    ctx->ecx = ctx->edx;
    Push(ctx, 2);
    goto realloc_call;
inside_realloc_push:
    // add [edx+2], ch; the element size is not pushed.
    Write8(ctx->edx + 2, Read8(ctx->edx + 2) + Hi8(ctx->ecx));
realloc_call:
    Call(ctx, 0x114e2, dyn_array_realloc);
    ctx->edx = Stack(ctx, 0);
    ctx->eax = Read32(ctx->edx + 4);
    SetStack(ctx, 4, Read32(ctx->edx));
    SetStack(ctx, 8, ctx->eax * 2);
    if (ctx->eax != 0) {
        Push(ctx, ctx->ebx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->ecx = Stack(ctx, 0x14);
        ctx->esi = Stack(ctx, 0x1c);
        ctx->edi = Stack(ctx, 0x10);
        MoveDwordsThenBytes(ctx, &GuestContext::edx);
        goto epilogue;
    inside_copy:
        // dec esp; and al, 0x14; the loads of the text and the data one byte off.
        ctx->esp -= 1;
        SetLo8(ctx->eax, Lo8(ctx->eax) & 0x14);
        ctx->esi = Stack(ctx, 0x1c);
        ctx->edi = Stack(ctx, 0x10);
        MoveDwordsThenBytes(ctx, &GuestContext::edx);
    epilogue:
        ctx->eax = Stack(ctx, 0xC);
        goto pops;
    inside_epilogue:
        // inc esp; and eax, 0x0c. These are the last bytes of the load of this into eax
        // (mov eax, [esp+0xc]), which would read as and al, 0x0c and keep bits 8-31; the
        // whole of eax is masked here, as the entry's description has it.
        ctx->esp += 1;
        ctx->eax &= 0xC;
    pops:
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
        ctx->ebx = Pop(ctx);
        ctx->esp += 12;
        return Ret(ctx, 4);
    }
    ctx->eax = Stack(ctx, 0);
    ctx->esp += 12;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x114a0, wide_string_construct_text) { wide_string_construct_text_body(ctx, 0); }
GUEST_ENTRY(0x114da, wide_string_construct_text_114da) { wide_string_construct_text_body(ctx, 1); }
GUEST_ENTRY(0x114fe, wide_string_construct_text_114fe) { wide_string_construct_text_body(ctx, 2); }
GUEST_ENTRY(0x11518, wide_string_construct_text_11518) { wide_string_construct_text_body(ctx, 3); }

// this-call (result slot), ret 4; this is not read. ecx = 0 on return.
GUEST_FUNCTION(0x11470, wide_string_return_empty) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    CallThiscall(ctx, 0x1148a, wide_string_construct_text, ctx->esi, kEmptyWideText);
    ctx->eax = ctx->esi;
    ctx->ecx = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// (result slot, three ignored words), ret 16: an empty array in the slot; ecx = 0.
GUEST_FUNCTION(0x11530, dyn_array_return_empty) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx = 0;
    Write32(ctx->eax, 0);
    Write32(ctx->eax + 4, 0);
    Write32(ctx->eax + 8, 0);
    return Ret(ctx, 16);
}

GUEST_FUNCTION(0x11e00, wide_string_text) {
    ctx->eax = Read32(ctx->ecx + 4) != 0 ? Read32(ctx->ecx) : kEmptyWideText;
    return Ret(ctx);
}

GUEST_FUNCTION(0x12480, wide_string_length) {
    ctx->eax = Read32(ctx->ecx + 4);
    if (ctx->eax != 0) ctx->eax -= 1;
    return Ret(ctx);
}

// this-call: frees the characters, then runs the 2-byte array destructor.
GUEST_FUNCTION(0x12000, wide_string_destroy) {
    GuardFrameEnterNoFp(ctx, 0x1994d8);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    Push(ctx, 2);
    Call(ctx, 0x12030, dyn_array_realloc);
    SetStack(ctx, 0x14, 0xFFFFFFFF);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1203f, dyn_array_destroy_elem2);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call (text), ret 4: the text with its terminator replaces the old terminator.
GUEST_FUNCTION(0x12080, wide_string_append_text) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 4);
    uint32_t text = Stack(ctx, 0xC);
    if (ctx->edi != 0) {
        CallCdecl(ctx, 0x12096, wcs_length, text);
        CallThiscall(ctx, 0x120a5, dyn_array_add, ctx->esi, ctx->eax, 2, 0);
        CallCdecl(ctx, 0x120b2, wcs_copy, Read32(ctx->esi) + 2 * ctx->edi - 2, text);
    } else if (Read16(text) != 0) {
        CallCdecl(ctx, 0x120cd, wcs_length, text);
        CallThiscall(ctx, 0x120dd, dyn_array_add, ctx->esi, ctx->eax + 1, 2, 0);
        CallCdecl(ctx, 0x120e6, wcs_copy, Read32(ctx->esi), text);
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- the boxed string: a vtable and one string ----

// this-call (text), ret 4. Entry 1 is 0x12052, inside the load of the text: and al, 4;
// then the pushes with eax as it is.
namespace guest {
static void wide_string_box_construct_body(GuestContext* ctx, int entry) {
    if (entry == 1)
        SetLo8(ctx->eax, Lo8(ctx->eax) & 4);
    else
        ctx->eax = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Push(ctx, ctx->eax);
    ctx->ecx = ctx->esi + 4;
    Call(ctx, 0x12060, wide_string_construct_text);
    Write32(ctx->esi, kBoxVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x12050, wide_string_box_construct) { wide_string_box_construct_body(ctx, 0); }
GUEST_ENTRY(0x12052, wide_string_box_construct_12052) { wide_string_box_construct_body(ctx, 1); }
// Inside the vtable store: xchg eax, esp; pushfd; and al, [eax]; then the epilogue on
// the stack that eax held.
GUEST_ENTRY(0x12062, wide_string_box_construct_12062) {
    uint32_t t = ctx->eax;
    ctx->eax = ctx->esp;
    ctx->esp = t;
    Push(ctx, FlagsImage(ctx));
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (text, event), ret 8: the log operation of a device that collects text.
GUEST_FUNCTION(0x12070, wide_string_box_append) {
    ctx->eax = Arg(ctx, 0);
    ctx->ecx += 4;
    Push(ctx, ctx->eax);
    Call(ctx, 0x1207d, wide_string_append_text);
    return Ret(ctx, 8);
}

// ---- arrays of strings ----

// this-call (index, n), ret 8: ebx = the array, edi = index, ebp = n; esi walks the
// strings to destroy. Entry 1 is 0x121a2 (the previous routine's last bytes: dec
// [ebx+0x90c35ec6]), which runs into the start; entry 2 is 0x1223e, inside the removal
// call: add [eax], eax; then the epilogue.
namespace guest {
constexpr RecordRemovalSite kWideStringRemoval{12, wide_string_destroy, 0x121d1, 0x121ed, 0x12210, 0x1222a, 0x12240};
}  // namespace guest
GUEST_FUNCTION(0x121b0, wide_string_array_remove) { RecordArrayRemoveBody(ctx, kWideStringRemoval, kRemovalFromStart); }
GUEST_ENTRY(0x121a2, wide_string_array_remove_121a2) {
    Write32(ctx->ebx + 0x90c35ec6u, Read32(ctx->ebx + 0x90c35ec6u) - 1);
    RecordArrayRemoveBody(ctx, kWideStringRemoval, kRemovalFromStart);
}
GUEST_ENTRY(0x1223e, wide_string_array_remove_1223e) {
    Write32(ctx->eax, Read32(ctx->eax) + ctx->eax);
    ctx->edi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (slack), ret 4: destroys every string, then count = 0, max = slack and the
// storage is resized. Entry 1 (0x12253) has esi saved and set already.
namespace guest {
static void wide_string_array_empty_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
    }
    Push(ctx, ctx->edi);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        ctx->ecx = Read32(ctx->esi) + 12 * ctx->edi;
        Call(ctx, 0x12269, wide_string_destroy);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->eax = Stack(ctx, 8);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, ctx->eax);
    Push(ctx, 12);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x1228c, dyn_array_realloc);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x12250, wide_string_array_empty) { wide_string_array_empty_body(ctx, 0); }
GUEST_ENTRY(0x12253, wide_string_array_empty_12253) { wide_string_array_empty_body(ctx, 1); }

// this-call: removes (and destroys) every string, frees the storage, zeroes the record.
// Entry 1 (0x122af) decodes the registration store without its fs prefix, which would write
// the frame's address at guest address 0, where the console faults: it stops the program.
namespace guest {
constexpr ElementArrayDestroySite kWideStringArrayDestroy{0x1994f8, wide_string_array_remove, 0x122d0, 0x122ea};
}  // namespace guest
GUEST_FUNCTION(0x122a0, wide_string_array_destroy) {
    ElementArrayDestroyBody(ctx, kWideStringArrayDestroy, kDestroyFromStart);
}
GUEST_ENTRY(0x122af, wide_string_array_destroy_122af) {
    FailGuestState(ctx, 0x122af, "the destructor's stray decode stores esp through guest address 0");
}

// cdecl (archive, array) -> archive. Frame: [ebp-0x14] the loaded count; the loop
// counter of the loading branch reuses the array's argument slot, so esi keeps the
// array. Entry 1 (0x12359) is the slot-5 call with its arguments pushed, ecx = the
// archive and edx = its vtable.
namespace guest {
static void wide_string_array_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto slot5_call;
    GuardFrameEnter(ctx, 0x199510, 16);
    ctx->esi = Read32(ctx->ebp + 12);
    ctx->ecx = Read32(ctx->ebp + 8);
    Push(ctx, Read32(ctx->esi + 8) * 12);
    Push(ctx, Read32(ctx->esi + 4) * 12);
    ctx->edx = Read32(ctx->ecx);
    SetTryState(ctx, 0);
slot5_call:
    Call(ctx, 0x1235c, Read32(ctx->edx + 0x14));
    ctx->edi = Read32(ctx->ebp + 8);
    if (Read32(ctx->edi + 16) != 0) {
        CallCdecl(ctx, 0x12371, archive_compact_index, ctx->edi, ctx->ebp - 0x14);
        CallThiscall(ctx, 0x1237f, wide_string_array_empty, ctx->esi, Read32(ctx->ebp - 0x14));
        for (Write32(ctx->ebp + 12, 0); S32(Read32(ctx->ebp + 12)) < S32(Read32(ctx->ebp - 0x14));) {
            ctx->ebx = Read32(ctx->esi + 4);
            ctx->eax = ctx->ebx + 1;
            Write32(ctx->esi + 4, ctx->eax);
            if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
                Write32(ctx->esi + 8, DynArrayGrownMax(ctx->eax));
                CallThiscall(ctx, 0x123c6, dyn_array_realloc, ctx->esi, 12);
            }
            ctx->eax = Read32(ctx->esi) + 12 * ctx->ebx;
            if (ctx->eax != 0) {
                Write32(ctx->eax, 0);
                Write32(ctx->eax + 4, 0);
                Write32(ctx->eax + 8, 0);
            }
            CallCdecl(ctx, 0x123ea, wide_string_serialize, Read32(ctx->ebp + 8), ctx->eax);
            Write32(ctx->ebp + 12, Read32(ctx->ebp + 12) + 1);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x12400, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
            CallCdecl(ctx, 0x1241b, wide_string_serialize, Read32(ctx->ebp + 8), Read32(ctx->esi) + 12 * ctx->ebx);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    ctx->eax = Read32(ctx->ebp + 8);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x12310, wide_string_array_serialize) { wide_string_array_serialize_body(ctx, 0); }
GUEST_ENTRY(0x12359, wide_string_array_serialize_12359) { wide_string_array_serialize_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x12437, wide_string_array_serialize_rethrow_funclet, -28, -24, ecx, edx);
GUEST_UNWIND_FUNCLET(0x1244b, wide_string_array_serialize_unwind_funclet, 0x229cac);
