// object56_b and its array of 912-byte elements: the array's empty, add, new-item and
// destroy routines, whose changes (but for a plain load and the final destroy) go to the
// change recorder when one is set; its two serialisation paths; and the class's life
// cycle and registration.
// The guarded routines' frame handlers and catch funclets are not known here: each runs
// under a host guard that appends its name text when an exception passes, and the funclet
// entries stay untranslated (nothing reaches them). Return addresses are chosen inside
// each routine; the class registration's frame handler is not known (row frame handler 0).
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11560, dyn_array_add);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x93d20, element912_array_destroy);
GUEST_EXTERN(0x93de0, object56_b_construct);
GUEST_EXTERN(0x93fa0, element912_array_empty);
GUEST_EXTERN(0x94000, element912_array_add);
GUEST_EXTERN(0x94050, element912_array_serialize_checked);
GUEST_EXTERN(0x940e0, element912_array_serialize);
GUEST_EXTERN(0x94250, element912_array_new_item);
GUEST_EXTERN(0x942c0, object56_b_destruct);
GUEST_EXTERN(0xb0a90, polygon_record_serialize);

namespace guest {
namespace {
constexpr uint32_t kAllocator = 0x2961a0, kFreeSlot = 2;
constexpr uint32_t kChangeRecorder = 0x2c2f04, kRecorderSlot = 1;
constexpr uint32_t kElementSerializer = 0x93ff0, kElementDestructor = 0x4b140;
constexpr uint32_t kArchiveTransfer = 1, kArchiveCountBytes = 5, kArchiveLoading = 16, kArchivePassArrays = 24;
constexpr uint32_t kArrayFile = 0x2298e0, kExprIndexAboveCount = 0x2298c4;
constexpr uint32_t kObject56BVtable = 0x249148;
constexpr uint32_t kElementBytes = 912;
constexpr uint32_t kArray = 40, kArrayOwner = 12;

constexpr ClassRef kObject56BClass{0x44882c, 0x94330, 0x93c10, 0, 0x230498};
constexpr ClassRow kObject56BRow{kObject56BClass, kRootClass, kRootClass, 56, 0x80, 0x2491f6, 0x94320,
                                 kNoStaticConstructor, 0, 0x249118, 799};

// Reports a change of n elements from `first` (+1 added, -1 removed) when a recorder is set.
void ReportChange(GuestContext* ctx, uint32_t ret, uint32_t array, uint32_t first, uint32_t n, uint32_t direction) {
    const uint32_t recorder = Read32(kChangeRecorder);
    if (recorder == 0) return;
    CallThiscall(ctx, ret, VirtualTarget(recorder, kRecorderSlot), recorder, Read32(array + kArrayOwner), array,
                 first, n, direction, kElementBytes, kElementSerializer, kElementDestructor);
}

// A loaded element is written (or, on the direct path, cleared) at data + index * 912:
// storage that the allocator could not provide would put it at the bottom of guest memory.
void CheckStorage(GuestContext* ctx, uint32_t entry, uint32_t array) {
    if (Read32(array) == 0 && Read32(array + 4) != 0) FailGuestState(ctx, entry, "loaded array has no storage");
}
}  // namespace
}  // namespace guest

// ---- the element array ----

// this-call on the array: line 502 when the count is negative, all removed, storage freed,
// the record zeroed; no change report.
GUEST_FUNCTION(0x93d20, element912_array_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (S32(Read32(ctx->esi + 4)) < 0)
        CallCdecl(ctx, 0x93d5a, guest_assert_fail, kExprIndexAboveCount, kArrayFile, 502);
    CallThiscall(ctx, 0x93d8c, dyn_array_remove, ctx->esi, 0u, Read32(ctx->esi + 4), kElementBytes);
    if (Read32(ctx->esi) != 0) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, 0x93da6, VirtualTarget(allocator, kFreeSlot), allocator, Read32(ctx->esi));
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Both begin inside instructions of the destroy; what they run from there is not known here.
GUEST_UNTRANSLATED_ENTRY(0x93d32, element912_array_destroy_93d32);
GUEST_UNTRANSLATED_ENTRY(0x93d6d, element912_array_destroy_93d6d);

// this-call on the array (slack), ret 4: the removal of every element reported, then
// count 0, max slack.
GUEST_FUNCTION(0x93fa0, element912_array_empty) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ReportChange(ctx, 0x93fc8, ctx->esi, 0, Read32(ctx->esi + 4), 0xFFFFFFFFu);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 8));
    CallThiscall(ctx, 0x93fe4, dyn_array_realloc, ctx->esi, kElementBytes);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// The element serialiser handed to the change recorder.
GUEST_FUNCTION(0x93ff0, polygon_record_serialize_forward) { return TailCall(ctx, polygon_record_serialize); }

// this-call on the array (n), ret 4: eax = the index of the first of n new elements,
// their addition reported.
GUEST_FUNCTION(0x94000, element912_array_add) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x94018, dyn_array_add, ctx->esi, Stack(ctx, 0xc), kElementBytes, 0u);
    ctx->edi = ctx->eax;
    ReportChange(ctx, 0x9403c, ctx->esi, ctx->edi, Stack(ctx, 0xc), 1);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (element size, array): eax = the address of one more element, not cleared.
GUEST_FUNCTION(0x94250, element912_array_new_item) {
    const uint32_t size = Stack(ctx, 4), array = Stack(ctx, 8);
    const uint32_t count = Read32(array + 4) + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, DynArrayGrownMax(count));
        CallThiscall(ctx, 0x94284, dyn_array_realloc, array, size);
    }
    ctx->eax = Read32(array) + (count - 1) * size;
    return Ret(ctx);
}

// cdecl (archive, array): eax = the archive. With the archive's pass flag set, nothing.
GUEST_FUNCTION(0x94050, element912_array_serialize_checked) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    HostGuardEnter(ctx, 0x2491c4);
    if (Read32(ctx->esi + kArchivePassArrays) == 0)
        CallCdecl(ctx, 0x94088, element912_array_serialize, ctx->esi, Stack(ctx, kHostGuardBytes + 0xc));
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x940a2, element912_array_serialize_checked_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x940b6, element912_array_serialize_checked_unwind_funclet);

// cdecl (archive, array): count bytes; saving: the compact count and each element;
// loading: the compact count, the array resized to it unreported, each new element
// (not cleared) filled by the element serialiser. eax = the archive.
GUEST_FUNCTION(0x940e0, element912_array_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = Stack(ctx, 0x14);
    Push(ctx, 0);  // the stored count when loading
    HostGuardEnter(ctx, 0x2491e0);
    const uint32_t local = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, 0x9410c, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                 Read32(ctx->esi + 4) * kElementBytes, Read32(ctx->esi + 8) * kElementBytes);
    if (Read32(ctx->edi + kArchiveLoading) == 0) {
        CallCdecl(ctx, 0x94128, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4)); ++ctx->ebx) {
            CallCdecl(ctx, 0x94150, polygon_record_serialize, ctx->edi, Read32(ctx->esi) + ctx->ebx * kElementBytes);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x94170, archive_compact_index, ctx->edi, local);
        Write32(ctx->esi + 8, Read32(local));
        Write32(ctx->esi + 4, 0);
        CallThiscall(ctx, 0x94190, dyn_array_realloc, ctx->esi, kElementBytes);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(local)); ++ctx->ebx) {
            CallCdecl(ctx, 0x941b0, element912_array_new_item, kElementBytes, ctx->esi);
            CheckStorage(ctx, 0x940e0, ctx->esi);
            CallCdecl(ctx, 0x941c4, polygon_record_serialize, ctx->edi, ctx->eax);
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
GUEST_UNTRANSLATED_ENTRY(0x94218, element912_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9422c, element912_array_serialize_unwind_funclet);
// Begins inside the second funclet and ends in its rethrow; the funclet is untranslated.
GUEST_UNTRANSLATED_ENTRY(0x94238, element912_array_serialize_94238);

// ---- object56_b ----

// this-call: base, vtable, an empty array owned by the object; eax = the object.
GUEST_FUNCTION(0x93de0, object56_b_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x93df0, object_base_construct, ctx->esi);
    Write32(ctx->esi, kObject56BVtable);
    Write32(ctx->esi + kArray, 0);
    Write32(ctx->esi + kArray + 4, 0);
    Write32(ctx->esi + kArray + 8, 0);
    CallThiscall(ctx, 0x93e18, dyn_array_realloc, ctx->esi + kArray, kElementBytes);
    Write32(ctx->esi + kArray + kArrayOwner, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (archive), ret 4. With the archive's pass flag set the array is left alone.
// Otherwise its count goes through two 4-byte words a and b of the frame; a load empties
// the array and adds a zeroed elements (both reported), and each element is serialised.
GUEST_FUNCTION(0x93e40, object56_b_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->esp -= 8;  // the words a (+0) and b (+4)
    HostGuardEnter(ctx, 0x2491a0);
    const uint32_t a = ctx->esp + kHostGuardBytes, b = a + 4;
    const uint32_t array = ctx->esi + kArray;
    CallThiscall(ctx, 0x93e6c, object_serialize_base, ctx->esi, ctx->edi);
    if (Read32(ctx->edi + kArchivePassArrays) != 0) {
        CallCdecl(ctx, 0x93e84, element912_array_serialize_checked, ctx->edi, array);
    } else {
        CallThiscall(ctx, 0x93ea4, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                     Read32(array + 4) * kElementBytes, Read32(array + 8) * kElementBytes);
        Write32(a, Read32(array + 4));
        Write32(b, Read32(array + 4));
        CallThiscall(ctx, 0x93ebc, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, a, 4u);
        CallThiscall(ctx, 0x93ecc, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, b, 4u);
        if (Read32(ctx->edi + kArchiveLoading) != 0) {
            CallThiscall(ctx, 0x93ee0, element912_array_empty, array, Read32(a));
            CallThiscall(ctx, 0x93eec, element912_array_add, array, Read32(a));
            CheckStorage(ctx, 0x93e40, array);
            // count x 912 bytes from the first new element, in 32-bit guest arithmetic.
            const uint32_t start = Read32(array) + ctx->eax * kElementBytes;
            const uint32_t words = Read32(a) * kElementBytes / 4;
            for (uint32_t i = 0; i < words; ++i) Write32(start + 4 * i, 0);
        }
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(array + 4)); ++ctx->ebx) {
            CallCdecl(ctx, 0x93f30, polygon_record_serialize, ctx->edi, Read32(array) + ctx->ebx * kElementBytes);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x93f69, object56_b_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x93f7d, object56_b_serialize_unwind_funclet);

// this-call (flags), ret 4.
GUEST_FUNCTION(0x942a0, object56_b_delete) { ObjectDeleteBody(ctx, {0x942a8, 0x942b7, 56, object56_b_destruct}); }

// this-call: the array destroyed, then the base part.
GUEST_FUNCTION(0x942c0, object56_b_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject56BVtable);
    CallThiscall(ctx, 0x942d4, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x942e0, element912_array_destroy, ctx->esi + kArray);
    CallThiscall(ctx, 0x942ec, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x94320, object56_b_internal_construct) { ClassInternalConstruct(ctx, object56_b_construct); }
GUEST_FUNCTION(0x94330, class_register_object56_b) { ClassRegisterInline(ctx, kObject56BRow); }
GUEST_FUNCTION(0x93c10, class_link_object56_b) { ClassLinkInline(ctx, kObject56BRow); }
