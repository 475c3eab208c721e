// The element-array classes object72_f (4-byte elements) and object72_o (20-byte elements)
// in the engine's file: object72_f's constructor body, the data sizes, the serialisers of
// the objects, their arrays and their elements, object72_o's slot add, the destructors,
// and the two array destructors of the file.
// The guarded serialisers' frame handlers and catch funclets are not known here: each runs
// under a host guard that appends its name text when an exception passes, and the funclet
// entries stay untranslated (nothing reaches them). The array destructors' frame handler
// is not known either (0 in their rows). Return addresses are chosen inside each routine.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"

GUEST_EXTERN(0x118e0, dyn_array_count_bytes);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x149f0, archive_serialize);
GUEST_EXTERN(0x1a350, dyn_array_append_slot_elem4);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x62a30, archive_serialize_vector);
GUEST_EXTERN(0x94730, object60_destroy);
GUEST_EXTERN(0x966f0, dyn_array_destroy_elem4_c);
GUEST_EXTERN(0x967a0, dyn_array_destroy_elem20);
GUEST_EXTERN(0x97990, object72_f_array_serialize);
GUEST_EXTERN(0x97a80, object72_f_element_serialize);
GUEST_EXTERN(0x97ae0, object72_f_destruct);
GUEST_EXTERN(0x97c40, object72_o_array_serialize);
GUEST_EXTERN(0x97d30, object72_o_element_serialize);
GUEST_EXTERN(0x97d70, object72_o_array_add_slot);
GUEST_EXTERN(0x97dd0, object72_o_destruct);
GUEST_EXTERN(0xe59a0, object44_serialize);

namespace guest {
namespace {
constexpr uint32_t kObject72FVtable = 0x249b40, kObject72OVtable = 0x249bf0;
constexpr uint32_t kArchiveTransfer = 1, kArchiveVersion = 4, kArchiveLoading = 16;
constexpr uint32_t kElementSize = 44, kWord48 = 48, kWord52 = 52, kFlagByte = 56, kArray = 60;
constexpr uint32_t kOElementBytes = 20;

// The array destructors: their frame handler is not known here (0). The return addresses
// follow the array header's destructor layout: 502 report +0x41, 503 +0x5d, removal +0x6c,
// free +0x86. Their line 503 is the removal's range check with the expression text of
// "index + number not beyond the count": 0 + count against the count read again, as in
// the array header's other destructors, not count against max (a count above max goes
// unreported).
constexpr DestructorSite Site(uint32_t entry, uint32_t size) {
    return {size, 0, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}
constexpr DestructorSite kDestroy4C = Site(0x966f0, 4);
constexpr DestructorSite kDestroy20 = Site(0x967a0, 20);

// One class's serialisers: the object's, with its name text and its array serialiser.
struct ObjectSerializer {
    uint32_t entry, name_text;
    GuestFunction array_serializer;
};
// this-call (archive), ret 4: the object44 part, then from archive version 75 on the
// words +44, +48 and +52, then the array. esi = this, edi = the archive under the guard;
// entry 1 begins at the transfer of +52 with that frame in place.
void ObjectSerializeBody(GuestContext* ctx, const ObjectSerializer& s, int entry) {
    const uint32_t at = s.entry;
    if (entry == 1) goto word_52;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    HostGuardEnter(ctx, s.name_text);
    CallThiscall(ctx, at + 0x1c, object44_serialize, ctx->esi, ctx->edi);
    if (S32(Read32(ctx->edi + kArchiveVersion)) <= 74) goto array;
    CallThiscall(ctx, at + 0x34, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, ctx->esi + kElementSize, 4u);
    CallThiscall(ctx, at + 0x44, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, ctx->esi + kWord48, 4u);
word_52:
    CallThiscall(ctx, at + 0x64, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, ctx->esi + kWord52, 4u);
array:
    CallCdecl(ctx, at + 0x74, s.array_serializer, ctx->edi, ctx->esi + kArray);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// One class's array serialiser: cdecl (archive, array), eax = the archive. Count bytes;
// saving: the compact count and each element; loading: the compact count into a local,
// max = n, count = 0, storage resized, then n slots each filled by the element serialiser
// (the old elements need no destruction). edi = the archive, esi = the array.
struct ArraySerializer {
    uint32_t entry, name_text, element_size;
    GuestFunction add_slot, element;
};
void ArraySerializeBody(GuestContext* ctx, const ArraySerializer& s) {
    const uint32_t at = s.entry;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = Stack(ctx, 0x14);
    Push(ctx, 0);  // the stored count when loading
    HostGuardEnter(ctx, s.name_text);
    const uint32_t local = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, at + 0x2c, dyn_array_count_bytes, ctx->esi, ctx->edi, s.element_size);
    if (Read32(ctx->edi + kArchiveLoading) == 0) {
        CallCdecl(ctx, at + 0x44, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4)); ++ctx->ebx) {
            CallCdecl(ctx, at + 0x60, s.element, ctx->edi, Read32(ctx->esi) + ctx->ebx * s.element_size);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, at + 0x80, archive_compact_index, ctx->edi, local);
        Write32(ctx->esi + 8, Read32(local));
        Write32(ctx->esi + 4, 0);
        CallThiscall(ctx, at + 0x98, dyn_array_realloc, ctx->esi, s.element_size);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(local)); ++ctx->ebx) {
            CallCdecl(ctx, at + 0xa8, s.add_slot, s.element_size, ctx->esi);
            // A slot at the bottom of guest memory: storage the allocator could not provide.
            if (Read32(ctx->esi) == 0) FailGuestState(ctx, at, "loaded array has no storage");
            CallCdecl(ctx, at + 0xb8, s.element, ctx->edi, ctx->eax);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

constexpr ObjectSerializer kObject72FSerializer{0x978e0, 0x249ba0, object72_f_array_serialize};
constexpr ObjectSerializer kObject72OSerializer{0x97b90, 0x249c50, object72_o_array_serialize};
}  // namespace
}  // namespace guest

// ---- array destructors ----

GUEST_FUNCTION(0x966f0, dyn_array_destroy_elem4_c) { DynArrayDestructorBody(ctx, kDestroy4C, kFromStart); }
GUEST_FUNCTION(0x967a0, dyn_array_destroy_elem20) { DynArrayDestructorBody(ctx, kDestroy20, kFromStart); }
// Begins inside a prologue instruction and joins the routine at its frame set-up. What the
// bytes before the join do is not known here, and nothing enters it: it is taken to build
// the guard frame as the routine does from its start.
GUEST_ENTRY(0x967ac, dyn_array_destroy_elem20_967ac) { DynArrayDestructorBody(ctx, kDestroy20, kFromStart); }

// ---- object72_f ----

// this-call, plain ret: the constructor body: base, the words and byte, vtable, an empty
// array of 4-byte elements; eax = this.
GUEST_FUNCTION(0x9788f, object72_f_internal_construct_9788f) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x97896, object_base_construct, ctx->esi);
    Write32(ctx->esi + kWord48, 0);
    Write8(ctx->esi + kFlagByte, 0);
    Write32(ctx->esi + kElementSize, 4);
    Write32(ctx->esi + kWord52, 2);
    Write32(ctx->esi, kObject72FVtable);
    Write32(ctx->esi + kArray, 0);
    Write32(ctx->esi + kArray + 4, 0);
    Write32(ctx->esi + kArray + 8, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the array's bytes.
GUEST_FUNCTION(0x978d0, object72_f_data_size) {
    ctx->eax = Read32(ctx->ecx + kArray + 4) * 4;
    return Ret(ctx);
}

GUEST_FUNCTION(0x978e0, object72_f_serialize) { ObjectSerializeBody(ctx, kObject72FSerializer, 0); }
GUEST_UNTRANSLATED_ENTRY(0x97960, object72_f_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x97974, object72_f_serialize_unwind_funclet);

GUEST_FUNCTION(0x97990, object72_f_array_serialize) {
    ArraySerializeBody(ctx, {0x97990, 0x249bdc, 4, dyn_array_append_slot_elem4, object72_f_element_serialize});
}
GUEST_UNTRANSLATED_ENTRY(0x97a4b, object72_f_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x97a5f, object72_f_array_serialize_unwind_funclet);

// cdecl (archive, element): the bytes +2, +1, +0, +3, one at a time; eax = the archive.
GUEST_FUNCTION(0x97a80, object72_f_element_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    constexpr uint32_t kOrder[4] = {2, 1, 0, 3};
    for (uint32_t i = 0; i < 4; ++i)
        CallThiscall(ctx, 0x97a92 + 0xc * i, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi,
                     ctx->esi + kOrder[i], 1u);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4.
GUEST_FUNCTION(0x97ac0, object72_f_delete) { ObjectDeleteBody(ctx, {0x97ac8, 0x97ad7, 72, object72_f_destruct}); }

// this-call: the array destroyed, then the object60 part.
GUEST_FUNCTION(0x97ae0, object72_f_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject72FVtable);
    CallThiscall(ctx, 0x97af4, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x97b00, dyn_array_destroy_elem4_c, ctx->esi + kArray);
    CallThiscall(ctx, 0x97b0c, object60_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- object72_o ----

GUEST_FUNCTION(0x97b80, object72_o_data_size) {
    ctx->eax = Read32(ctx->ecx + kArray + 4) * kOElementBytes;
    return Ret(ctx);
}

GUEST_FUNCTION(0x97b90, object72_o_serialize) { ObjectSerializeBody(ctx, kObject72OSerializer, 0); }
// At the transfer of +52: esi = the object, edi = the archive, the guard and the saved
// esi and edi on the stack as the routine laid them.
GUEST_ENTRY(0x97bea, object72_o_serialize_97bea) { ObjectSerializeBody(ctx, kObject72OSerializer, 1); }
GUEST_UNTRANSLATED_ENTRY(0x97c10, object72_o_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x97c24, object72_o_serialize_unwind_funclet);

GUEST_FUNCTION(0x97c40, object72_o_array_serialize) {
    ArraySerializeBody(ctx, {0x97c40, 0x249c90, kOElementBytes, object72_o_array_add_slot,
                             object72_o_element_serialize});
}
GUEST_UNTRANSLATED_ENTRY(0x97cfe, object72_o_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x97d12, object72_o_array_serialize_unwind_funclet);

// cdecl (archive, element): the vector, then the words +12 and +16; eax = the archive.
GUEST_FUNCTION(0x97d30, object72_o_element_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    CallCdecl(ctx, 0x97d42, archive_serialize_vector, ctx->edi, ctx->esi);
    CallThiscall(ctx, 0x97d50, archive_serialize, ctx->edi, ctx->esi + 12, 4u);
    CallThiscall(ctx, 0x97d5e, archive_serialize, ctx->edi, ctx->esi + 16, 4u);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (size, array): one more 20-byte slot (growing by the rule); eax = its address.
// The size argument is not used.
GUEST_FUNCTION(0x97d70, object72_o_array_add_slot) {
    const uint32_t array = Stack(ctx, 8);
    DynArrayAppendIndex(ctx, array, kOElementBytes, 0x97d9a, dyn_array_realloc);
    ctx->eax = Read32(array) + ctx->eax * kOElementBytes;
    return Ret(ctx);
}

GUEST_FUNCTION(0x97db0, object72_o_delete) { ObjectDeleteBody(ctx, {0x97db8, 0x97dc7, 72, object72_o_destruct}); }

GUEST_FUNCTION(0x97dd0, object72_o_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject72OVtable);
    CallThiscall(ctx, 0x97de4, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x97df0, dyn_array_destroy_elem20, ctx->esi + kArray);
    CallThiscall(ctx, 0x97dfc, object60_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
