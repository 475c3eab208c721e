// The source file of object80: its containers (arrays of four-word records and of
// reference-and-records entries, the map from 16-bit keys to 16-bit values) with their
// serialisers, rehash and destroy routines; the class itself; and four plane routines.
// The guarded routines' frame handlers and catch funclets are not known here: each runs
// under a host guard that appends its name text when an exception passes, and the funclet
// entries stay untranslated (nothing reaches them). Their return addresses are chosen
// inside each routine. The class registration's frame handler is not known either (row
// frame handler 0); the destructors carry no guard frame.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x92d00, quad_record_serialize);
GUEST_EXTERN(0x92ec0, word_pair_map_rehash);
GUEST_EXTERN(0x92ff0, word_pair_map_serialize);
GUEST_EXTERN(0x93150, quad_record_array_serialize);
GUEST_EXTERN(0x932a0, word_pair_array_destroy);
GUEST_EXTERN(0x93350, ref_quads_entry_destroy);
GUEST_EXTERN(0x93360, ref_quads_entry_serialize);
GUEST_EXTERN(0x933f0, word_pair_map_destroy);
GUEST_EXTERN(0x93460, ref_quads_array_empty);
GUEST_EXTERN(0x934c0, ref_quads_array_remove);
GUEST_EXTERN(0x93560, ref_quads_array_serialize);
GUEST_EXTERN(0x936b0, ref_quads_array_destroy);
GUEST_EXTERN(0x93960, object80_destruct);

namespace guest {
namespace {
constexpr uint32_t kAllocator = 0x2961a0;
constexpr uint32_t kAllocSlot = 0, kFreeSlot = 2;
constexpr uint32_t kTableTag = 0x22aa70;
constexpr uint32_t kArchiveTransfer = 1, kArchiveCountBytes = 5, kArchiveReference = 6;
constexpr uint32_t kArchiveSecondVersion = 12, kArchiveLoading = 16;
constexpr uint32_t kArrayFile = 0x2298e0, kExprIndexNegative = 0x2298d4, kExprIndexAboveCount = 0x2298c4,
                   kExprRangeAboveCount = 0x2298ac;
constexpr uint32_t kObject80File = 0x2490e0, kExprPowerOfTwo = 0x2490b4;
constexpr uint32_t kMainSwitchFlag = 0x2c5158;
constexpr uint32_t kFullNameFormat = 0x22a69c;
constexpr uint32_t kObject80Vtable = 0x249038;

// Record layouts.
constexpr uint32_t kQuadBytes = 16, kEntryBytes = 16, kPairBytes = 8;
constexpr uint32_t kMapTable = 12, kMapHashSize = 16;
constexpr uint32_t kSizeWord = 40, kEntries = 44, kMap = 56, kLateWord = 76;

constexpr ClassRef kObject80Class{0x448828, 0x939d0, 0x92db0, 0, 0x230498};
constexpr ClassRow kObject80Row{kObject80Class, kRootClass, kRootClass, 80, 0, 0x24910a, 0x93930,
                                kNoStaticConstructor, 0, kObject80File, 43};

void Free(GuestContext* ctx, uint32_t ret, uint32_t block) {
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, ret, VirtualTarget(allocator, kFreeSlot), allocator, block);
}

// A loaded element is written at data + index * size: storage that the allocator could
// not provide would put it at the bottom of guest memory.
void CheckStorage(GuestContext* ctx, uint32_t entry, uint32_t array) {
    if (Read32(array) == 0) FailGuestState(ctx, entry, "loaded array has no storage");
}

// The common shape of the array serialisers (cdecl (archive, array), eax = archive):
// count bytes, then saving: the compact count and each element; loading: the compact count
// into a local, `prepare` readies the array for n elements, then n appended elements each
// set up by `clear` and filled by the element routine. edi = the archive, esi = the array,
// ebx = the index; the local n lies below the saved registers.
struct ArraySerializer {
    uint32_t entry, name_text, element_size;
    GuestFunction element;
    void (*prepare)(GuestContext*, uint32_t array, uint32_t n, uint32_t ret);
    bool clears_inner_array;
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
    CallThiscall(ctx, at + 0x2c, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                 Read32(ctx->esi + 4) * s.element_size, Read32(ctx->esi + 8) * s.element_size);
    if (Read32(ctx->edi + kArchiveLoading) == 0) {
        CallCdecl(ctx, at + 0x44, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4)); ++ctx->ebx) {
            CallCdecl(ctx, at + 0x60, s.element, ctx->edi, Read32(ctx->esi) + ctx->ebx * s.element_size);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, at + 0x80, archive_compact_index, ctx->edi, local);
        s.prepare(ctx, ctx->esi, Read32(local), at + 0x9c);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(local)); ++ctx->ebx) {
            DynArrayAppendIndex(ctx, ctx->esi, s.element_size, at + 0xc0, dyn_array_realloc);
            CheckStorage(ctx, at, ctx->esi);
            const uint32_t element = Read32(ctx->esi) + ctx->eax * s.element_size;
            if (s.clears_inner_array) {
                Write32(element + 4, 0);
                Write32(element + 8, 0);
                Write32(element + 12, 0);
            }
            CallCdecl(ctx, at + 0xe0, s.element, ctx->edi, element);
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

// max = n, count = 0 and the storage resized to n elements.
void ResizeForLoad(GuestContext* ctx, uint32_t array, uint32_t n, uint32_t ret, uint32_t element_size) {
    Write32(array + 8, n);
    Write32(array + 4, 0);
    CallThiscall(ctx, ret, dyn_array_realloc, array, element_size);
}

// The destroy of a plain array: line 502 when the count is negative, all elements removed,
// the storage freed, the record zeroed; `returns` of the report, the removal and the free.
struct DestroyReturns {
    uint32_t assert502, remove, free;
};
void PlainArrayDestroy(GuestContext* ctx, uint32_t array, uint32_t element_size, const DestroyReturns& at) {
    Push(ctx, ctx->esi);
    ctx->esi = array;
    if (S32(Read32(ctx->esi + 4)) < 0)
        CallCdecl(ctx, at.assert502, guest_assert_fail, kExprIndexAboveCount, kArrayFile, 502);
    CallThiscall(ctx, at.remove, dyn_array_remove, ctx->esi, 0u, Read32(ctx->esi + 4), element_size);
    if (Read32(ctx->esi) != 0) Free(ctx, at.free, Read32(ctx->esi));
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

// ---- serialisers ----

// cdecl (archive, record): the four words in order.
GUEST_FUNCTION(0x92d00, quad_record_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x248fb0);
    for (uint32_t i = 0; i < 4; ++i)
        CallThiscall(ctx, 0x92d2c + 0x10 * i, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, ctx->esi + 4 * i,
                     4u);
    HostGuardLeave(ctx);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x92d72, quad_record_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x92d86, quad_record_serialize_unwind_funclet);

// cdecl (archive, array of records).
GUEST_FUNCTION(0x93150, quad_record_array_serialize) {
    ArraySerializeBody(ctx, {0x93150, 0x248fe8, kQuadBytes, quad_record_serialize,
                             [](GuestContext* c, uint32_t array, uint32_t n, uint32_t ret) {
                                 ResizeForLoad(c, array, n, ret, kQuadBytes);
                             },
                             false});
}
GUEST_UNTRANSLATED_ENTRY(0x93264, quad_record_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x93278, quad_record_array_serialize_unwind_funclet);

// cdecl (archive, entry): the reference, then its record array through the archive that
// the reference's transfer returned; eax = what the record array's serialiser returned.
GUEST_FUNCTION(0x93360, ref_quads_entry_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x248ffc);
    CallThiscall(ctx, 0x93388, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, ctx->esi);
    CallCdecl(ctx, 0x93396, quad_record_array_serialize, ctx->eax, ctx->esi + 4);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x933b2, ref_quads_entry_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x933c6, ref_quads_entry_serialize_unwind_funclet);

// cdecl (archive, array of entries): a load first empties the array to n slots
// (destroying the old entries); each new entry's record array starts empty.
GUEST_FUNCTION(0x93560, ref_quads_array_serialize) {
    ArraySerializeBody(ctx, {0x93560, 0x249020, kEntryBytes, ref_quads_entry_serialize,
                             [](GuestContext* c, uint32_t array, uint32_t n, uint32_t ret) {
                                 CallThiscall(c, ret, ref_quads_array_empty, array, n);
                             },
                             true});
}
GUEST_UNTRANSLATED_ENTRY(0x93676, ref_quads_array_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9368a, ref_quads_array_serialize_unwind_funclet);

// cdecl (archive, map): the entry array only (key, then value, two bytes each); the chain
// words of loaded entries are left for the owner's rehash.
GUEST_FUNCTION(0x92ff0, word_pair_map_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    ctx->esi = Stack(ctx, 0x14);
    Push(ctx, 0);  // the stored count when loading
    HostGuardEnter(ctx, 0x248fd4);
    const uint32_t local = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, 0x9301c, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                 Read32(ctx->esi + 4) * kPairBytes, Read32(ctx->esi + 8) * kPairBytes);
    if (Read32(ctx->edi + kArchiveLoading) == 0) {
        CallCdecl(ctx, 0x93034, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4)); ++ctx->ebx) {
            const uint32_t pair = Read32(ctx->esi) + ctx->ebx * kPairBytes;
            CallThiscall(ctx, 0x93050, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, pair + 4, 2u);
            CallThiscall(ctx, 0x93060, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, pair + 6, 2u);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x93080, archive_compact_index, ctx->edi, local);
        ResizeForLoad(ctx, ctx->esi, Read32(local), 0x9309c, kPairBytes);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(local)); ++ctx->ebx) {
            DynArrayAppendIndex(ctx, ctx->esi, kPairBytes, 0x930c0, dyn_array_realloc);
            CheckStorage(ctx, 0x92ff0, ctx->esi);
            const uint32_t pair = Read32(ctx->esi) + ctx->eax * kPairBytes;
            CallThiscall(ctx, 0x930d8, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, pair + 4, 2u);
            CallThiscall(ctx, 0x930e8, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, pair + 6, 2u);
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
GUEST_UNTRANSLATED_ENTRY(0x93120, word_pair_map_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x93134, word_pair_map_serialize_unwind_funclet);

// ---- the map's rehash and the destroy, empty and remove routines ----

// this-call on the map: a new table of hash-size empty buckets, every entry chained into
// the bucket of its key (later entries first), the old table freed.
GUEST_FUNCTION(0x92ec0, word_pair_map_rehash) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, 0x92ee0, VirtualTarget(allocator, kAllocSlot), allocator,
                 Read32(ctx->esi + kMapHashSize) * 4, kTableTag);
    ctx->edi = ctx->eax;
    const uint32_t hash_size = Read32(ctx->esi + kMapHashSize);
    // The table would lie at the bottom of guest memory, or a key's bucket past its end.
    if (ctx->edi == 0 && S32(hash_size) > 0) FailGuestState(ctx, 0x92ec0, "no memory for the map's table");
    if (S32(hash_size) <= 0 && S32(Read32(ctx->esi + 4)) > 0)
        FailGuestState(ctx, 0x92ec0, "map with entries but no buckets");
    // tree-check allocation-unchecked: a table of 0 with buckets stopped above; with none the loop writes nothing
    for (uint32_t i = 0; S32(i) < S32(hash_size); ++i) Write32(ctx->edi + 4 * i, 0xFFFFFFFFu);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4)); ++ctx->ebx) {
        const uint32_t pair = Read32(ctx->esi) + ctx->ebx * kPairBytes;
        const uint32_t bucket = ctx->edi + 4 * (Read16(pair + 4) & (hash_size - 1));
        Write32(pair, Read32(bucket));
        // tree-check allocation-unchecked: entries reach here only with buckets, and then a table of 0 stopped above
        Write32(bucket, ctx->ebx);
        YieldCheck(ctx);
    }
    if (Read32(ctx->esi + kMapTable) != 0) Free(ctx, 0x92f60, Read32(ctx->esi + kMapTable));
    Write32(ctx->esi + kMapTable, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call on the map's entry array.
GUEST_FUNCTION(0x932a0, word_pair_array_destroy) {
    PlainArrayDestroy(ctx, ctx->ecx, kPairBytes, {0x932c4, 0x932d8, 0x932f0});
    return Ret(ctx);
}

// this-call on an entry: its record array destroyed.
GUEST_FUNCTION(0x93350, ref_quads_entry_destroy) {
    PlainArrayDestroy(ctx, ctx->ecx + 4, kQuadBytes, {0x93354, 0x93358, 0x9335c});
    return Ret(ctx);
}
// Seven bytes before it: adc bl, al with the carry the context holds, then the whole routine.
GUEST_ENTRY(0x93349, ref_quads_entry_destroy_93349) {
    SetLo8(ctx->ebx, FlagsAdd<uint8_t>(ctx, Lo8(ctx->ebx), Lo8(ctx->eax), ctx->cf));
    return TailCall(ctx, ref_quads_entry_destroy);
}

// this-call on the map: the table freed, then the entry array destroyed.
GUEST_FUNCTION(0x933f0, word_pair_map_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kMapTable) != 0) Free(ctx, 0x93408, Read32(ctx->esi + kMapTable));
    Write32(ctx->esi + kMapTable, 0);
    Write32(ctx->esi + kMapHashSize, 0);
    CallThiscall(ctx, 0x9341c, word_pair_array_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on the entry array (slack), ret 4: every entry destroyed, count 0, max slack.
GUEST_FUNCTION(0x93460, ref_quads_array_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ++ctx->edi) {
        CallThiscall(ctx, 0x93480, ref_quads_entry_destroy, Read32(ctx->esi) + ctx->edi * kEntryBytes);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xc));
    CallThiscall(ctx, 0x934a8, dyn_array_realloc, ctx->esi, kEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the entry array (index, number), ret 8: the checks of lines 501 to 503 (a
// report that returns goes on where the run writes nothing; a run that would destroy or move
// entries outside the array stops the program instead), the entries destroyed in ascending
// order, then removed.
GUEST_FUNCTION(0x934c0, ref_quads_array_remove) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);  // index
    ctx->ebx = Stack(ctx, 0x14);  // number
    bool reported = false;
    if (S32(ctx->edi) < 0) {
        CallCdecl(ctx, 0x934e4, guest_assert_fail, kExprIndexNegative, kArrayFile, 501);
        reported = true;
    }
    if (S32(ctx->edi) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x934fc, guest_assert_fail, kExprIndexAboveCount, kArrayFile, 502);
        reported = true;
    }
    if (S32(ctx->edi + ctx->ebx) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x93514, guest_assert_fail, kExprRangeAboveCount, kArrayFile, 503);
        reported = true;
    }
    if (reported && (RangeLoopWritesOutside(Read32(ctx->esi + 4), ctx->edi, ctx->ebx) ||
                     RemovalMoveWritesOutside(Read32(ctx->esi + 4), ctx->edi, ctx->ebx, kEntryBytes)))
        FailGuestState(ctx, 0x934c0, "ref_quads_array_remove: the run lies outside the array");
    for (uint32_t i = ctx->edi; S32(i) < S32(ctx->edi + ctx->ebx); ++i) {
        CallThiscall(ctx, 0x93530, ref_quads_entry_destroy, Read32(ctx->esi) + i * kEntryBytes);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x93548, dyn_array_remove, ctx->esi, ctx->edi, ctx->ebx, kEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on the entry array: all removed, storage freed, the record zeroed.
GUEST_FUNCTION(0x936b0, ref_quads_array_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x936c0, ref_quads_array_remove, ctx->esi, 0u, Read32(ctx->esi + 4));
    if (Read32(ctx->esi) != 0) Free(ctx, 0x936d4, Read32(ctx->esi));
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- object80 ----

// this-call (archive), ret 4: the base part; the entry array and the size word with the
// main switch flag set; the map and the late word from the archive's second version 14 on.
GUEST_FUNCTION(0x93790, object80_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x249090, kFullNameFormat, ctx->esi);
    CallThiscall(ctx, 0x937b8, object_serialize_base, ctx->esi, ctx->edi);
    ctx->ebx = Read32(kMainSwitchFlag);
    Write32(kMainSwitchFlag, 1);
    CallCdecl(ctx, 0x937d4, ref_quads_array_serialize, ctx->edi, ctx->esi + kEntries);
    CallThiscall(ctx, 0x937e4, VirtualTarget(ctx->eax, kArchiveTransfer), ctx->eax, ctx->esi + kSizeWord, 4u);
    const uint32_t size = Read32(ctx->esi + kSizeWord);
    if ((size & (size - 1)) != 0) CallCdecl(ctx, 0x93800, guest_assert_fail, kExprPowerOfTwo, kObject80File, 26);
    Write32(kMainSwitchFlag, ctx->ebx);
    if (S32(Read32(ctx->edi + kArchiveSecondVersion)) < 14) {
        Write32(ctx->esi + kLateWord, 0);
    } else {
        CallCdecl(ctx, 0x93830, word_pair_map_serialize, ctx->edi, ctx->esi + kMap);
        if (Read32(ctx->edi + kArchiveLoading) != 0) CallThiscall(ctx, 0x93844, word_pair_map_rehash, ctx->esi + kMap);
        CallThiscall(ctx, 0x93858, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, ctx->esi + kLateWord, 4u);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x938da, object80_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x938ee, object80_serialize_unwind_funclet);

// cdecl (memory or 0): the constructor in line: base, vtable, empty array, empty map with
// eight buckets; eax = the object. The size word is not written.
GUEST_FUNCTION(0x93930, object80_internal_construct) {
    if (Stack(ctx, 4) == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    CallThiscall(ctx, 0x93938, object_base_construct, ctx->esi);
    Write32(ctx->esi, kObject80Vtable);
    for (uint32_t offset = kEntries; offset < kMap + kMapHashSize; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi + kMap + kMapHashSize, 8);
    CallThiscall(ctx, 0x9393c, word_pair_map_rehash, ctx->esi + kMap);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4.
GUEST_FUNCTION(0x93940, object80_delete) { ObjectDeleteBody(ctx, {0x93948, 0x93957, 80, object80_destruct}); }

// this-call: the map first, then the entry array, then the base part.
GUEST_FUNCTION(0x93960, object80_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kObject80Vtable);
    CallThiscall(ctx, 0x93970, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x9397c, word_pair_map_destroy, ctx->esi + kMap);
    CallThiscall(ctx, 0x93988, ref_quads_array_destroy, ctx->esi + kEntries);
    CallThiscall(ctx, 0x93990, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x939d0, class_register_object80) { ClassRegisterInline(ctx, kObject80Row); }
GUEST_FUNCTION(0x92db0, class_link_object80) { ClassLinkInline(ctx, kObject80Row); }

// ---- planes ----

// this-call on a plane (vector), ret 4: st(0) = x*v.x + (y*v.y + z*v.z) - w.
GUEST_FUNCTION(0x93a80, plane_dot_point) {
    const uint32_t p = ctx->ecx, v = Stack(ctx, 4);
    double sum = static_cast<double>(ReadF32(p + 8)) * ReadF32(v + 8);
    sum += static_cast<double>(ReadF32(p + 4)) * ReadF32(v + 4);
    sum += static_cast<double>(ReadF32(p)) * ReadF32(v);
    FpuPush(ctx, sum - ReadF32(p + 12));
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// out = A + d * t, with x and y products stored as f32 before the sum.
void StoreLinePoint(uint32_t out, uint32_t a, float dx, float dy, float dz, double t) {
    // tree-check f32-rounding-unstored: out.x = f32(A.x + f32(dx*t)), the product rounded to f32
    WriteF32(out, static_cast<float>(ReadF32(a) + static_cast<double>(static_cast<float>(dx * t))));
    // tree-check f32-rounding-unstored: out.y = f32(A.y + f32(dy*t)), the product rounded to f32
    WriteF32(out + 4, static_cast<float>(ReadF32(a + 4) + static_cast<double>(static_cast<float>(dy * t))));
    WriteF32(out + 8, static_cast<float>(ReadF32(a + 8) + dz * t));
}
}  // namespace
}  // namespace guest

// cdecl (out, A, B, P, n): the point of the line A->B on the plane through P with normal n.
GUEST_FUNCTION(0x93aa0, line_plane_intersection_point_normal) {
    const uint32_t out = Stack(ctx, 4), a = Stack(ctx, 8), b = Stack(ctx, 12), p = Stack(ctx, 16),
                   n = Stack(ctx, 20);
    // The direction B - A is stored to float locals.
    // tree-check f32-rounding-unstored: d = B - A per component, each stored as f32
    const float dx = static_cast<float>(static_cast<double>(ReadF32(b)) - ReadF32(a));
    // tree-check f32-rounding-unstored: d = B - A per component, each stored as f32
    const float dy = static_cast<float>(static_cast<double>(ReadF32(b + 4)) - ReadF32(a + 4));
    // tree-check f32-rounding-unstored: d = B - A per component, each stored as f32
    const float dz = static_cast<float>(static_cast<double>(ReadF32(b + 8)) - ReadF32(a + 8));
    double num = ReadF32(n + 8) * (static_cast<double>(ReadF32(p + 8)) - ReadF32(a + 8));
    num += ReadF32(n + 4) * (static_cast<double>(ReadF32(p + 4)) - ReadF32(a + 4));
    num = ReadF32(n) * (static_cast<double>(ReadF32(p)) - ReadF32(a)) + num;
    double den = static_cast<double>(ReadF32(n + 8)) * dz;
    den += static_cast<double>(ReadF32(n + 4)) * dy;
    den = static_cast<double>(ReadF32(n)) * dx + den;
    StoreLinePoint(out, a, dx, dy, dz, num / den);
    ctx->eax = out;
    return Ret(ctx);
}

// cdecl (out, A, B, plane): the point of the line A->B on the plane x*V.x + y*V.y + z*V.z = w.
GUEST_FUNCTION(0x93b60, line_plane_intersection) {
    const uint32_t out = Stack(ctx, 4), a = Stack(ctx, 8), b = Stack(ctx, 12), p = Stack(ctx, 16);
    // The direction B - A is stored to float locals; the plane's divisor takes x unrounded.
    const double full_dx = static_cast<double>(ReadF32(b)) - ReadF32(a);
    // tree-check f32-rounding-unstored: dx, dy, dz = f32 of the components of B - A
    const float dx = static_cast<float>(full_dx);
    // tree-check f32-rounding-unstored: dx, dy, dz = f32 of the components of B - A
    const float dy = static_cast<float>(static_cast<double>(ReadF32(b + 4)) - ReadF32(a + 4));
    // tree-check f32-rounding-unstored: dx, dy, dz = f32 of the components of B - A
    const float dz = static_cast<float>(static_cast<double>(ReadF32(b + 8)) - ReadF32(a + 8));
    double dot = static_cast<double>(ReadF32(a + 8)) * ReadF32(p + 8) + static_cast<double>(ReadF32(p)) * ReadF32(a);
    dot = static_cast<double>(ReadF32(a + 4)) * ReadF32(p + 4) + dot;
    const double num = ReadF32(p + 12) - dot;
    double den = static_cast<double>(ReadF32(p + 8)) * dz;
    den += static_cast<double>(ReadF32(p + 4)) * dy;
    den = ReadF32(p) * full_dx + den;
    StoreLinePoint(out, a, dx, dy, dz, num / den);
    ctx->eax = out;
    return Ret(ctx);
}

// this-call on a plane (vector), ret 4: the vector's words as the normal, w = 0.
GUEST_FUNCTION(0x94590, plane_from_vector) {
    const uint32_t v = Stack(ctx, 4);
    for (uint32_t i = 0; i < 3; ++i) Write32(ctx->ecx + 4 * i, Read32(v + 4 * i));
    Write32(ctx->ecx + 12, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}
