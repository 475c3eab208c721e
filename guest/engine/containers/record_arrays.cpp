// The object system's own growable-array routines: copies of word and 36-byte arrays,
// the plain destructors of 4-, 12- and 16-byte arrays, appends, a duplicate-free append,
// and the string records of 44 and 60 bytes with their arrays' removal, emptying and
// destruction.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/containers/record_array_destroy.h"
#include "guest/engine/containers/record_array_removal.h"

GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x3b060, string_record44_destroy);
GUEST_EXTERN(0x3b0c0, string_record60_destroy);
GUEST_EXTERN(0x3d0b0, string_record60_array_remove);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kArrayFrameHandler = 0x19b338;

uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// count + 1; past max, max grows and the storage is reallocated. eax = the old count.
void AppendOne(GuestContext* ctx, uint32_t array, uint32_t size, uint32_t realloc_return) {
    uint32_t index = Read32(array + 4);
    Write32(array + 4, index + 1);
    if (S32(index + 1) > S32(Read32(array + 8))) {
        Write32(array + 8, GrownMax(index + 1));
        CallThiscall(ctx, realloc_return, dyn_array_realloc, array, size);
    }
    ctx->eax = index;
}

// The copies' start, with the frame built: esi = the new array, edi = the source; data 0,
// count = max = the source's count, storage for that many elements.
void StorageForSourceCount(GuestContext* ctx, uint32_t size, uint32_t realloc_return) {
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x1C);
    Write32(ctx->esi, 0);
    ctx->eax = Read32(ctx->edi + 4);
    Write32(ctx->esi + 4, ctx->eax);
    Write32(ctx->esi + 8, ctx->eax);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, ctx->esi, size);
}

// A record's strings destroyed from the last to the first inside its guard frame; the
// state counts the strings still to be destroyed after the current one.
void DestroyStrings(GuestContext* ctx, uint32_t handler, uint32_t strings, uint32_t first_return) {
    GuardFrameEnterNoFp(ctx, handler);
    ctx->esi = ctx->ecx;
    for (uint32_t k = strings; k-- > 0;) {
        SetStack(ctx, 0x14, k - 1);
        ctx->ecx = ctx->esi + 12 * k;
        Call(ctx, first_return + 8 * (strings - 1 - k), wide_string_destroy);
    }
    GuardFrameLeaveNoFp(ctx);
}

struct EmptySite {
    uint32_t record_size;
    void (*destroy)(GuestContext*);
    uint32_t destroy_return, realloc_return;
};

// this-call (slack), ret 4: every record destroyed in index order, count = 0, max = slack,
// the storage resized to slack records.
void EmptyRecords(GuestContext* ctx, const EmptySite& site) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Push(ctx, ctx->edi);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        ctx->ecx = Read32(ctx->esi) + site.record_size * ctx->edi;
        Call(ctx, site.destroy_return, site.destroy);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->eax = Stack(ctx, 8);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, ctx->eax);
    Push(ctx, site.record_size);
    ctx->ecx = ctx->esi;
    Call(ctx, site.realloc_return, dyn_array_realloc);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

constexpr DestructorSite kDestroyElem4D{4, kArrayFrameHandler, 0x38471, 0x3848d, 0x3849c, 0x384b6};
constexpr DestructorSite kDestroyElem16{16, kArrayFrameHandler, 0x3ae81, 0x3ae9d, 0x3aeac, 0x3aec6};
constexpr DestructorSite kDestroyElem12B{12, kArrayFrameHandler, 0x3af91, 0x3afad, 0x3afbc, 0x3afd6};
constexpr RecordRemovalSite kRemove44{44, string_record44_destroy, 0x3d031, 0x3d04d, 0x3d070, 0x3d084, 0x3d09a};
constexpr RecordRemovalSite kRemove60{60, string_record60_destroy, 0x3d0d1, 0x3d0ed, 0x3d110, 0x3d124, 0x3d13a};
}  // namespace
}  // namespace guest

// ---- copies ----

// this-call (address of the source), ret 4: eax = this. The guard frame has no frame
// pointer: the source is at [esp+0x1c] once it is built. Entry 1 (0x383c5) is the push
// of ecx after the frame's registration.
namespace guest {
static void dyn_array_copy_construct_elem4_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Push(ctx, ctx->ecx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
    } else {
        GuardFrameEnterNoFp(ctx, kArrayFrameHandler);
    }
    StorageForSourceCount(ctx, 4, 0x383ec);
    SetStack(ctx, 0x14, 0);
    for (ctx->ecx = 0; S32(ctx->ecx) < S32(Read32(ctx->edi + 4));) {
        Write32(Read32(ctx->esi) + 4 * ctx->ecx, Read32(Read32(ctx->edi) + 4 * ctx->ecx));
        ctx->ecx += 1;
        YieldCheck(ctx);
    }
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x383b0, dyn_array_copy_construct_elem4) { dyn_array_copy_construct_elem4_body(ctx, 0); }
GUEST_UNTRANSLATED_ENTRY(0x383c2, dyn_array_copy_construct_elem4_383c2);
GUEST_ENTRY(0x383c5, dyn_array_copy_construct_elem4_383c5) { dyn_array_copy_construct_elem4_body(ctx, 1); }

// this-call (address of the source), ret 4: eax = this. Storage for all the source's
// elements first, then each appended by the growth rule and copied as nine words.
// ebx = the element index.
GUEST_FUNCTION(0x38600, dyn_array_copy_construct_elem36) {
    GuardFrameEnterNoFp(ctx, kArrayFrameHandler);
    StorageForSourceCount(ctx, 36, 0x3863a);
    Write32(ctx->esi + 4, 0);
    SetStack(ctx, 0x14, 0);
    Push(ctx, ctx->ebx);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4));) {
        AppendOne(ctx, ctx->esi, 36, 0x38698);
        ctx->ecx = Read32(ctx->esi) + 36 * ctx->eax;
        ctx->edx = Read32(ctx->edi) + 36 * ctx->ebx;
        for (uint32_t w = 0; w < 36; w += 4) Write32(ctx->ecx + w, Read32(ctx->edx + w));
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    ctx->ebx = Pop(ctx);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x3860c, dyn_array_copy_construct_elem36_3860c);

// ---- plain destructors ----

GUEST_FUNCTION(0x38430, dyn_array_destroy_elem4_d_38430) { DynArrayDestructorBody(ctx, kDestroyElem4D, kFromStart); }
GUEST_FUNCTION(0x3ae40, dyn_array_destroy_elem16) { DynArrayDestructorBody(ctx, kDestroyElem16, kFromStart); }
GUEST_FUNCTION(0x3af50, dyn_array_destroy_elem12_b_3af50) { DynArrayDestructorBody(ctx, kDestroyElem12B, kFromStart); }
GUEST_ENTRY(0x3af65, dyn_array_destroy_elem12_b_3af65) { DynArrayDestructorBody(ctx, kDestroyElem12B, kAtRegisterSaves); }

// ---- appends ----

// this-call (address of a 16-byte item), ret 4: eax = the new element's index.
GUEST_FUNCTION(0x3aef0, dyn_array_append_elem16) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    AppendOne(ctx, ctx->esi, 16, 0x3af1f);
    ctx->ecx = Read32(ctx->esi) + 16 * ctx->eax;
    ctx->edx = Stack(ctx, 8);
    for (uint32_t w = 0; w < 16; w += 4) Write32(ctx->ecx + w, Read32(ctx->edx + w));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (address of a word), ret 4: eax = the index of the first equal element, or of
// the word appended when none is.
GUEST_FUNCTION(0x3a250, dyn_array_add_unique_4) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->edx = Read32(Stack(ctx, 8));
    for (ctx->eax = 0; S32(ctx->eax) < S32(Read32(ctx->esi + 4));) {
        if (Read32(Read32(ctx->esi) + 4 * ctx->eax) == ctx->edx) {
            ctx->esi = Pop(ctx);
            return Ret(ctx, 4);
        }
        ctx->eax += 1;
        YieldCheck(ctx);
    }
    AppendOne(ctx, ctx->esi, 4, 0x3a29a);
    Write32(Read32(ctx->esi) + 4 * ctx->eax, Read32(Stack(ctx, 8)));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- string records ----

// this-call: the strings at +24, +12 and +0, in this order.
GUEST_FUNCTION(0x3b060, string_record44_destroy) {
    DestroyStrings(ctx, 0x19aef3, 3, 0x3b08a);
    return Ret(ctx);
}
// this-call: the strings at +48, +36, +24, +12 and +0, in this order.
GUEST_FUNCTION(0x3b0c0, string_record60_destroy) {
    DestroyStrings(ctx, 0x19af29, 5, 0x3b0ea);
    return Ret(ctx);
}

// this-call (first index, number), ret 8. Entry 1 (0x3d07a) is the destroy loop's step.
GUEST_FUNCTION(0x3d010, string_record44_array_remove) { RecordArrayRemoveBody(ctx, kRemove44, kRemovalFromStart); }
GUEST_ENTRY(0x3d07a, string_record44_array_remove_3d07a) { RecordArrayRemoveBody(ctx, kRemove44, kInDestroyLoop); }
GUEST_FUNCTION(0x3d0b0, string_record60_array_remove) { RecordArrayRemoveBody(ctx, kRemove60, kRemovalFromStart); }

GUEST_FUNCTION(0x3d910, string_record44_array_empty) { EmptyRecords(ctx, {44, string_record44_destroy, 0x3d930, 0x3d953}); }
GUEST_FUNCTION(0x3d9d0, string_record60_array_empty) { EmptyRecords(ctx, {60, string_record60_destroy, 0x3d9f0, 0x3da13}); }

// this-call: every record removed, the storage freed, the record zeroed. Entry 1 (0x3d979)
// is the removal call with its arguments pushed, esi = ecx = the array, frame built.
namespace guest {
constexpr ElementArrayDestroySite kDestroy60{kArrayFrameHandler, string_record60_array_remove, 0x3d97e, 0x3d998};
}  // namespace guest
GUEST_FUNCTION(0x3d960, string_record60_array_destroy) { ElementArrayDestroyBody(ctx, kDestroy60, kDestroyFromStart); }
GUEST_ENTRY(0x3d979, string_record60_array_destroy_3d979) {
    ElementArrayDestroyBody(ctx, kDestroy60, kDestroyAtRemoveCall);
}
