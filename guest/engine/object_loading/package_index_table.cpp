// The package index table: export and name slots numbered across an ordered list of
// package linkers, each package's ranges following the previous one's and limited to
// its selected generation; the first slot of every name; and the destructor of the
// object maps that the table and its class member tables keep.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/common_sequences.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x167a0, hash_map_rehash);
GUEST_EXTERN(0x1ac50, object_map_set);
GUEST_EXTERN(0x1aba0, dyn_array_destroy_elem12_b);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x1af90, forward_to_wide_string_destroy);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x1a890, package_index_entry_construct);
GUEST_EXTERN(0x1a090, package_index_entry_serialize);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x1acd0, object_map_pairs_serialize);
GUEST_EXTERN(0x1ae50, object_map_pairs_serialize_keys);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x1b610, package_entry_array_remove);
GUEST_EXTERN(0x1a6b0, object_map_find_value);
GUEST_EXTERN(0x1a820, object_map_chain_find_value);
GUEST_EXTERN(0x96430, dyn_array_assign_4);
GUEST_EXTERN(0x15710, field_class_check);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x1b230, class_member_table_construct);
GUEST_EXTERN(0x1b6b0, package_entry_array_empty);
GUEST_EXTERN(0x1b980, package_index_table_destruct);

namespace guest {
namespace {
constexpr uint32_t kNameCount = 0x381034;  // the global name table's count
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kEntryBytes = 68;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

int32_t MinS(uint32_t a, uint32_t b) { return S32(a) < S32(b) ? S32(a) : S32(b); }
}  // namespace

// this-call on the table, plain ret, in a guard frame of 20 bytes (its catch slots are at
// [ebp-0x20] and [ebp-0x1c]): [ebp-0x14] the entry index, [ebp-0x18] the map key. esi = the table, ebx = the entry, edi = its linker.
// Entries: 1 (0x1b061) the decoded bytes, then the linker map's emptying from the push of
// the element size; 2 (0x1b09c) the entry's address from the index; 3 (0x1b0b3) the read
// of the linker's export count; 4 (0x1b0b9) its store from eax; 5 (0x1b0f5) the store of
// the name minimum from ecx; 6 (0x1b151) the map call with its arguments pushed.
static void package_index_table_rebuild_body(GuestContext* ctx, int entry) {
    auto index_slot = [ctx] { return ctx->ebp - 0x14; };
    auto key_slot = [ctx] { return ctx->ebp - 0x18; };
    switch (entry) {
        case 1:
            ctx->edi += 1;
            SetLo8(ctx->eax, Lo8(ctx->eax) + 0x7d);
            ctx->eax += Read32(ctx->eax - 0x15);
            goto empty_linker_map;
        case 2: goto entry_address;
        case 3: goto read_exports;
        case 4: goto store_exports;
        case 5: goto store_names;
        case 6: goto map_call;
    }
    GuardFrameEnter(ctx, 0x199b30, 20);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 44)); ++i) {
        if (Read32(Read32(ctx->esi + 40) + kEntryBytes * i + 12) == 0)
            CallCdecl(ctx, 0x1aff7, guest_assert_fail, 0x22f050u, 0x22f060u, 237u);
        YieldCheck(ctx);
    }
    {
        const uint32_t slots = ctx->esi + 92;
        Write32(slots + 4, 0);
        Write32(slots + 8, Read32(kNameCount));
        CallThiscall(ctx, 0x1b014, dyn_array_realloc, slots, 4u);
        const uint32_t count = Read32(slots + 4) + Read32(kNameCount);
        Write32(slots + 4, count);
        if (S32(count) > S32(Read32(slots + 8))) {
            Write32(slots + 8, DynArrayGrownMax(count));
            CallThiscall(ctx, 0x1b045, dyn_array_realloc, slots, 4u);
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(slots + 4)); ++i) {
            Write32(Read32(slots) + 4 * i, kNoSlot);
            YieldCheck(ctx);
        }
    }
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 56)); ++i) YieldCheck(ctx);
    Write32(ctx->esi + 56, 0);
    Write32(ctx->esi + 60, 0);
empty_linker_map:
    CallThiscall(ctx, 0x1b077, dyn_array_realloc, ctx->esi + 52, 12u);
    Write32(ctx->esi + 68, 8);
    CallThiscall(ctx, 0x1b085, hash_map_rehash, ctx->esi + 52);
    Write32(ctx->esi + 104, 0);
    Write32(ctx->esi + 108, 0);
    for (Write32(index_slot(), 0); S32(Read32(index_slot())) < S32(Read32(ctx->esi + 44));) {
    entry_address:
        ctx->ebx = Read32(ctx->esi + 40) + kEntryBytes * Read32(index_slot());
        ctx->edi = Read32(ctx->ebx + 12);
        Write32(ctx->ebx + 40, Read32(ctx->esi + 104));
        Write32(ctx->ebx + 48, Read32(ctx->esi + 108));
    read_exports:
        ctx->eax = Read32(ctx->edi + 136);
    store_exports:
        Write32(ctx->ebx + 44, ctx->eax);
        Write32(ctx->ebx + 52, Read32(ctx->edi + 112));
        Write32(ctx->ebx + 56, Read32(ctx->edi + 100));
        if (Read32(ctx->ebx + 60) == 0) Write32(ctx->ebx + 60, Read32(ctx->edi + 100));
        if (S32(Read32(ctx->ebx + 60)) < S32(Read32(ctx->edi + 100))) {
            {
                const uint32_t generation = Read32(ctx->edi + 96) + 8 * (Read32(ctx->ebx + 60) - 1);
                Write32(ctx->ebx + 44, static_cast<uint32_t>(MinS(Read32(ctx->edi + 136), Read32(generation))));
                ctx->ecx = static_cast<uint32_t>(MinS(Read32(ctx->edi + 112), Read32(generation + 4)));
            }
        store_names:
            Write32(ctx->ebx + 52, ctx->ecx);
        }
        Write32(ctx->esi + 104, Read32(ctx->esi + 104) + Read32(ctx->ebx + 44));
        Write32(ctx->esi + 108, Read32(ctx->esi + 108) + Read32(ctx->ebx + 52));
        {
            const int32_t names = MinS(Read32(ctx->edi + 112), Read32(ctx->ebx + 52));
            for (int32_t j = 0; j < names; ++j) {
                const uint32_t n = Read32(Read32(ctx->edi + 108) + 4 * static_cast<uint32_t>(j));
                const uint32_t first = Read32(ctx->esi + 92) + 4 * n;
                if (Read32(first) == kNoSlot) Write32(first, Read32(ctx->ebx + 48) + static_cast<uint32_t>(j));
                YieldCheck(ctx);
            }
        }
        Write32(key_slot(), ctx->edi);
        PushArgs(ctx, key_slot(), index_slot());
        ctx->ecx = ctx->esi + 52;
    map_call:
        Call(ctx, 0x1b156, object_map_set);
        Write32(index_slot(), Read32(index_slot()) + 1);
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x1afa0, package_index_table_rebuild) { package_index_table_rebuild_body(ctx, 0); }
GUEST_ENTRY(0x1b061, package_index_table_rebuild_1b061) { package_index_table_rebuild_body(ctx, 1); }
GUEST_ENTRY(0x1b09c, package_index_table_rebuild_1b09c) { package_index_table_rebuild_body(ctx, 2); }
GUEST_ENTRY(0x1b0b3, package_index_table_rebuild_1b0b3) { package_index_table_rebuild_body(ctx, 3); }
GUEST_ENTRY(0x1b0b9, package_index_table_rebuild_1b0b9) { package_index_table_rebuild_body(ctx, 4); }
GUEST_ENTRY(0x1b0f5, package_index_table_rebuild_1b0f5) { package_index_table_rebuild_body(ctx, 5); }
GUEST_ENTRY(0x1b151, package_index_table_rebuild_1b151) { package_index_table_rebuild_body(ctx, 6); }

// this-call on an object map, plain ret, in a frame without a frame pointer: the buckets
// go back to the allocator, then the pair array is destroyed.
GUEST_FUNCTION(0x1b1b0, object_map_destroy) {
    GuardFrameEnterNoFp(ctx, 0x199b48);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    if (Read32(ctx->esi + 12) != 0) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x1b1e8, VirtualTarget(allocator, 2), allocator, Read32(ctx->esi + 12));
    }
    Write32(ctx->esi + 12, 0);
    Write32(ctx->esi + 16, 0);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x1b205, dyn_array_destroy_elem12_b, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// The table's class: its registration and the internal constructor, which carries the
// class constructor in line.

namespace guest {
namespace {
constexpr ClassRow kPackageIndexTableRow{{0x2f5b78, 0x1bba0, 0x1a240}, kRootClass, kRootClass, 112, 8, 0x22f1be,
                                         0x1bb90, kNoStaticConstructor, 0x199c9b, 0x22f060, 341};
constexpr uint32_t kTableVtable = 0x22f0e0;
void EmptyArray(uint32_t array) {
    Write32(array, 0);
    Write32(array + 4, 0);
    Write32(array + 8, 0);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x1bba0, class_register_object112_base2) {
    ClassRegisterInline(ctx, kPackageIndexTableRow, ClassRegisterReturns{0x1bbcd, 0x1bc1b, 0x1bc3d});
}
GUEST_UNTRANSLATED_ENTRY(0x1bbda, class_register_object112_base2_1bbda);

// cdecl (memory): nothing for 0; else the class constructor (this-call, frame without a
// frame pointer: the state word at esp0-4, the member under construction at esp0-16,
// this at esp0-20), which returns to this routine's caller with eax = this. Only the low
// byte of the state word is written for the states 2 and 4.
GUEST_FUNCTION(0x1bb90, package_index_table_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    const uint32_t esp0 = ctx->esp;
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x199c0e);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->esp -= 8;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Write32(esp0 - 20, ctx->esi);
    // tree-check return-address: the routine runs on into the class constructor at 0x1b8c0, which has no entry of its own
    CallThiscall(ctx, 0x1b8e5, object_base_construct, ctx->esi);
    ctx->edi = 0;
    Write32(ctx->esi, kTableVtable);
    Write32(esp0 - 4, 0);
    EmptyArray(ctx->esi + 40);
    struct MapStep {
        uint32_t offset, state, return_address;
    };
    const MapStep maps[2] = {{52, 2, 0x1b91d}, {72, 4, 0x1b940}};
    for (const MapStep& m : maps) {
        Write32(esp0 - 16, ctx->esi + m.offset);
        EmptyArray(ctx->esi + m.offset);
        Write8(esp0 - 4, m.state);
        Write32(ctx->esi + m.offset + 12, 0);
        Write32(ctx->esi + m.offset + 16, 8);
        CallThiscall(ctx, m.return_address, hash_map_rehash, ctx->esi + m.offset);
    }
    EmptyArray(ctx->esi + 92);
    Write32(Fs(ctx, 0), Read32(esp0 - 12));
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = esp0;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// The entries array as a whole, the table's destructors and its serialisation. An entry
// owns only its leading text.

// this-call on the entries array (index, count), ret 8: the records destroyed, then
// removed. edi = the array, ebx = the index, ebp = the count. Entry 1 (0x1b627) is the
// last push of the first assertion, with line and file pushed.
namespace guest {
static void package_entry_array_remove_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kArrayFile = 0x2298e0;
    // The assertions do not return in the game; where one does here, a run that would have
    // records destroyed or bytes moved outside the array fails the state instead. A run
    // whose loop and move are empty goes on.
    bool reported = false;
    if (entry == 1) goto assert_501;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->ebx = Stack(ctx, 0x10);
    ctx->ebp = Stack(ctx, 0x14);
    if (S32(ctx->ebx) < 0) {
        Push(ctx, 501);
        Push(ctx, kArrayFile);
    assert_501:
        reported = true;
        Push(ctx, 0x2298d4);
        Call(ctx, 0x1b631, guest_assert_fail);
        ctx->esp += 12;
    }
    if (S32(ctx->ebx) > S32(Read32(ctx->edi + 4))) {
        CallCdecl(ctx, 0x1b64d, guest_assert_fail, 0x2298c4u, kArrayFile, 502u);
        reported = true;
    }
    if (S32(ctx->ebx + ctx->ebp) > S32(Read32(ctx->edi + 4))) {
        CallCdecl(ctx, 0x1b670, guest_assert_fail, 0x2298acu, kArrayFile, 503u);
        reported = true;
    }
    if (reported && (RangeLoopWritesOutside(Read32(ctx->edi + 4), ctx->ebx, ctx->ebp) ||
                     RemovalMoveWritesOutside(Read32(ctx->edi + 4), ctx->ebx, ctx->ebp, kEntryBytes)))
        FailGuestState(ctx, 0x1b610, "package_entry_array_remove: the run lies outside the array");
    for (uint32_t i = ctx->ebx; S32(i) < S32(ctx->ebx + ctx->ebp); ++i) {
        CallThiscall(ctx, 0x1b68a, forward_to_wide_string_destroy, Read32(ctx->edi) + kEntryBytes * i);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x1b6a0, dyn_array_remove, ctx->edi, ctx->ebx, ctx->ebp, kEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on the entries array (new max), ret 4: every record destroyed, then empty
// storage of that many. esi = the array, edi = the index. Entry 1 (0x1b6bb) is the branch
// of the count test, on the caller's flags (less: one more record).
static void package_entry_array_empty_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        if (CondL(ctx)) goto destroy_one;
        goto emptied;
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4)); ++ctx->edi) {
    destroy_one:
        CallThiscall(ctx, 0x1b6c9, forward_to_wide_string_destroy, Read32(ctx->esi) + kEntryBytes * ctx->edi);
        YieldCheck(ctx);
    }
emptied:
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xC));
    CallThiscall(ctx, 0x1b6ec, dyn_array_realloc, ctx->esi, kEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the entries array: all records removed, the storage freed and the array
// zeroed, in a frame without a frame pointer. Entry 1 (0x1b702) follows the push of the
// state word, which it does not make: the frame sits one word higher.
static void package_entry_array_destroy_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Push(ctx, 0x199bb8);
        ctx->eax = Read32(Fs(ctx, 0));
        Push(ctx, ctx->eax);
        Write32(Fs(ctx, 0), ctx->esp);
        Push(ctx, ctx->ecx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
    } else {
        GuardFrameEnterNoFp(ctx, 0x199bb8);
    }
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x1b730, package_entry_array_remove, ctx->esi, 0u, Read32(ctx->esi + 4));
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    if (Read32(ctx->esi) != 0) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x1b74a, VirtualTarget(allocator, 2), allocator, Read32(ctx->esi));
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 4, 0);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// cdecl (archive, entries array) -> the archive, in a guard frame of 16 bytes: [ebp-0x14]
// the loaded count. edi = the archive, esi = the array, ebx = the index while saving;
// loading counts in the array argument's slot. Entries: 1 (0x1b796) the byte counts of the
// first call; 2 (0x1b863) the saving loop's entry call with its arguments pushed.
static void package_entry_array_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto byte_counts;
    if (entry == 2) goto save_call;
    GuardFrameEnter(ctx, 0x199bd0, 16);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
byte_counts:
    CallThiscall(ctx, 0x1b7b6, VirtualTarget(ctx->edi, 5), ctx->edi, kEntryBytes * Read32(ctx->esi + 4),
                 kEntryBytes * Read32(ctx->esi + 8));
    if (Read32(ctx->edi + 16) != 0) {
        CallCdecl(ctx, 0x1b7cb, archive_compact_index, ctx->edi, ctx->ebp - 0x14);
        CallThiscall(ctx, 0x1b7d9, package_entry_array_empty, ctx->esi, Read32(ctx->ebp - 0x14));
        for (Write32(ctx->ebp + 12, 0); S32(Read32(ctx->ebp + 12)) < S32(Read32(ctx->ebp - 0x14));) {
            DynArrayAppendIndex(ctx, ctx->esi, kEntryBytes, 0x1b816, dyn_array_realloc);
            ctx->eax = Read32(ctx->esi) + kEntryBytes * ctx->eax;
            if (ctx->eax != 0) CallThiscall(ctx, 0x1b828, package_index_entry_construct, ctx->eax, 0u);
            CallCdecl(ctx, 0x1b836, package_index_entry_serialize, ctx->edi, ctx->eax);
            Write32(ctx->ebp + 12, Read32(ctx->ebp + 12) + 1);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x1b84c, archive_compact_index, ctx->edi, ctx->esi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4));) {
            PushArgs(ctx, ctx->edi, Read32(ctx->esi) + kEntryBytes * ctx->ebx);
        save_call:
            Call(ctx, 0x1b868, package_index_entry_serialize);
            ctx->esp += 8;
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    ctx->eax = Read32(ctx->ebp + 8);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x1b610, package_entry_array_remove) { package_entry_array_remove_body(ctx, 0); }
GUEST_ENTRY(0x1b627, package_entry_array_remove_1b627) { package_entry_array_remove_body(ctx, 1); }
GUEST_FUNCTION(0x1b6b0, package_entry_array_empty) { package_entry_array_empty_body(ctx, 0); }
GUEST_ENTRY(0x1b6bb, package_entry_array_empty_1b6bb) { package_entry_array_empty_body(ctx, 1); }
GUEST_FUNCTION(0x1b700, package_entry_array_destroy) { package_entry_array_destroy_body(ctx, 0); }
// Inside the first push: a jump through the dword at eax - 0x48.
GUEST_ENTRY(0x1b701, package_entry_array_destroy_1b701) { return TailCall(ctx, Read32(ctx->eax - 0x48)); }
GUEST_ENTRY(0x1b702, package_entry_array_destroy_1b702) { package_entry_array_destroy_body(ctx, 1); }
GUEST_FUNCTION(0x1b770, package_entry_array_serialize) { package_entry_array_serialize_body(ctx, 0); }
GUEST_ENTRY(0x1b796, package_entry_array_serialize_1b796) { package_entry_array_serialize_body(ctx, 1); }
GUEST_ENTRY(0x1b863, package_entry_array_serialize_1b863) { package_entry_array_serialize_body(ctx, 2); }

// this-call (flags), ret 4 -> this: the destructor, and the memory when bit 0 is set.
GUEST_FUNCTION(0x1b960, package_index_table_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x1b968, package_index_table_destruct);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x1b977, mem_free_guarded, ctx->esi, 112u);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: members released in the reverse order of construction, each under its own
// state, in a frame without a frame pointer.
GUEST_FUNCTION(0x1b980, package_index_table_destruct) {
    GuardFrameEnterNoFp(ctx, 0x199c54);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kTableVtable);
    SetStack(ctx, 0x14, 4);
    CallThiscall(ctx, 0x1b9b0, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 3);
    CallThiscall(ctx, 0x1b9bd, dyn_array_destroy_elem4_b, ctx->esi + 92);
    SetStack(ctx, 0x14, 2);
    CallThiscall(ctx, 0x1b9ca, object_map_destroy, ctx->esi + 72);
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, 0x1b9d7, object_map_destroy, ctx->esi + 52);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x1b9e4, package_entry_array_destroy, ctx->esi + 40);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x1b9f3, object_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call (archive), ret 4: the object, the entries, the linker map's pairs and the
// class map's keys; the maps' buckets are rebuilt after loading. esi = this, edi = the
// archive the entries returned. Entry 1 (0x1ba55) is the pushes of the linker map's call.
namespace guest {
static void package_index_table_serialize_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto linker_map;
    GuardFrameEnter(ctx, 0x199c60, 12);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x1ba43, object_serialize_base, ctx->esi, Read32(ctx->ebp + 8));
    CallCdecl(ctx, 0x1ba50, package_entry_array_serialize, Read32(ctx->ebp + 8), ctx->esi + 40);
    ctx->edi = ctx->eax;
linker_map:
    CallCdecl(ctx, 0x1ba5c, object_map_pairs_serialize, ctx->edi, ctx->esi + 52);
    if (Read32(ctx->edi + 16) != 0) CallThiscall(ctx, 0x1ba6d, hash_map_rehash, ctx->esi + 52);
    CallCdecl(ctx, 0x1ba77, object_map_pairs_serialize_keys, ctx->edi, ctx->esi + 72);
    if (Read32(ctx->edi + 16) != 0) CallThiscall(ctx, 0x1ba88, hash_map_rehash, ctx->esi + 72);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1ba10, package_index_table_serialize) { package_index_table_serialize_body(ctx, 0); }
GUEST_ENTRY(0x1ba55, package_index_table_serialize_1ba55) { package_index_table_serialize_body(ctx, 1); }

// Catch funclets of the guarded routines of this file. Where the pair's scratch registers
// are not given, eax and ecx are used.
GUEST_RETHROW_FUNCLET(0x1b161, package_index_table_rebuild_rethrow_funclet, -0x20, -0x1c, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1b175, package_index_table_rebuild_unwind_funclet, 0x22f024);
GUEST_RETHROW_FUNCLET(0x1b5aa, package_index_table_class_members_rethrow_funclet, -0x30, -0x2c, eax, ecx);
// The name, then the full name of the class argument (the first call's argument slot
// reused as its buffer 0).
GUEST_FUNCTION(0x1b5be, package_index_table_class_members_unwind_funclet) {
    GuardAppendName(ctx, 0x1b5be, 0x22f08c, error_history_append_unwind);
    ctx->esp += 4;
    SetStack(ctx, 0, 0);
    ctx->ecx = Read32(ctx->ebp + 8);
    Call(ctx, 0x1b5da, object_full_name);
    PushArgs(ctx, kGuardNameFormat, ctx->eax);
    Call(ctx, 0x1b5e5, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x1b5f1, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x1b884, package_entry_array_serialize_rethrow_funclet, -0x1c, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1b898, package_entry_array_serialize_unwind_funclet, 0x22f0c8);
GUEST_RETHROW_FUNCLET(0x1ba9b, package_index_table_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1baaf, package_index_table_serialize_unwind_funclet, 0x22f160);
GUEST_RETHROW_FUNCLET(0x1bb48, package_index_table_free_member_tables_rethrow_funclet, -0x1c, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1bb5c, package_index_table_free_member_tables_unwind_funclet, 0x22f190);

// ---------------------------------------------------------------------------
// Class member tables: per class, its members that have a slot in the table, numbered
// after the members of its parent classes, with sequence numbers shared by members that
// refer to one another, and the list of those whose class lacks flag 0x800.

namespace guest {
namespace {
constexpr ClassRef kMemberClass{0x385164, 0x44930, 0x449f0};
constexpr uint32_t kSlotSlotOf = 25;        // the table's slot of an object, -1 for none
constexpr uint32_t kSlotMemberTable = 30;   // the table's member table of a class
constexpr uint32_t kSlotMemberClass = 25;   // a member's class record

void AppendIndex(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t return_address) {
    DynArrayAppendIndex(ctx, array, element_size, return_address, dyn_array_realloc);
}
}  // namespace

// this-call on a 60-byte block (class), ret 4 -> this, in a frame without a frame pointer:
// empty arrays and an empty member map of 8 buckets. Entry 1 (0x1b272) is the member map's
// set-up with ecx = the map and eax the zero it stores.
static void class_member_table_construct_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto member_map;
    GuardFrameEnterNoFp(ctx, 0x199b7b);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 24, Stack(ctx, 0x1c));
    SetStack(ctx, 0x14, 0);
    Write32(ctx->esi + 28, 0);
    Write32(ctx->esi + 32, 0);
    Write32(ctx->esi + 36, 0);
    ctx->ecx = ctx->esi + 40;
    ctx->eax = 0;
member_map:
    Write32(ctx->ecx, ctx->eax);
    Write32(ctx->ecx + 4, ctx->eax);
    Write32(ctx->ecx + 8, ctx->eax);
    SetStack(ctx, 0x14, 2);
    Write32(ctx->ecx + 12, ctx->eax);
    Write32(ctx->ecx + 16, 8);
    Call(ctx, 0x1b28e, hash_map_rehash);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 4);
}

// this-call on the table (class K), ret 4 -> K's member table, built and cached on first
// request, or 0 for a class without a slot. Guard frame of 36 bytes: [ebp-0x14] the key,
// [ebp-0x18] the table T, [ebp-0x20] and [ebp-0x24] the map set's key and value. esi =
// this, ebx = T, edi = the member index. Entry 1 (0x1b3cc) is the member loop's bound
// branch on the caller's flags (less: the next member's slot call).
static void package_index_table_class_members_body(GuestContext* ctx, int entry) {
    const auto table_of = [ctx] { return ctx->ebp - 0x18; };
    if (entry == 1) {
        if (CondL(ctx)) goto member_slot;
        goto trim;
    }
    GuardFrameEnter(ctx, 0x199b9b, 36);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    Write32(ctx->ebp - 0x14, Read32(ctx->ebp + 8));
    CallThiscall(ctx, 0x1b2ef, object_map_find_value, ctx->esi + 72, ctx->ebp - 0x14);
    if (ctx->eax != 0) goto done;
    CallThiscall(ctx, 0x1b301, VirtualTarget(ctx->esi, kSlotSlotOf), ctx->esi, Read32(ctx->ebp + 8));
    if (ctx->eax == kNoSlot) {
        ctx->eax = 0;
        goto done;
    }
    {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x1b31b, VirtualTarget(allocator, 0), allocator, 60u, kClassAllocTag);
    }
    Write8(ctx->ebp - 4, 1);
    Write32(table_of(), 0);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x1b32e, class_member_table_construct, ctx->eax, Read32(ctx->ebp + 8));
        Write32(table_of(), ctx->eax);
    }
    Write8(ctx->ebp - 4, 0);
    CallThiscall(ctx, 0x1b34c, object_map_set, ctx->esi + 72, ctx->ebp + 8, table_of());
    ctx->ebx = Read32(ctx->eax);
    Write32(table_of(), ctx->ebx);
    // A table whose allocation gave 0 is cached as 0, and the guest would then fill it in
    // through address 0: stop there instead.
    if (ctx->ebx == 0) FailGuestState(ctx, 0x1b2b0, "package_index_table_class_members: the member table's allocation gave 0");
    Write32(ctx->ebx + 16, 0);
    Write32(ctx->ebx + 20, 0);
    Write32(ctx->ebx + 12, 0);
    {
        const uint32_t k = Read32(ctx->ebp + 8);
        if (Read32(k + 40) != 0) {
            CallThiscall(ctx, 0x1b368, VirtualTarget(ctx->esi, kSlotMemberTable), ctx->esi, Read32(k + 40));
            const uint32_t parent = ctx->eax;
            Write32(ctx->ebx + 16, parent);
            CallThiscall(ctx, 0x1b373, dyn_array_assign_4, ctx->ebx, parent);
            Write32(ctx->ebx + 20, Read32(parent + 20));
            Write32(ctx->ebx + 12, Read32(parent + 12) + Read32(parent + 32));
        }
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->ebx + 32)); ++i) YieldCheck(ctx);
        Write32(ctx->ebx + 32, 0);
        Write32(ctx->ebx + 36, Read32(k + 1208));
        CallThiscall(ctx, 0x1b3a9, dyn_array_realloc, ctx->ebx + 28, 12u);
    }
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(Read32(ctx->ebp + 8) + 1208)); ++ctx->edi) {
    member_slot:
        ctx->ebx = Read32(table_of());
        {
            const uint32_t m = Read32(Read32(Read32(ctx->ebp + 8) + 1204) + 4 * ctx->edi);
            CallThiscall(ctx, 0x1b3d1, VirtualTarget(ctx->esi, kSlotSlotOf), ctx->esi, m);
            if (ctx->eax != kNoSlot) {
                const uint32_t slot = Read32(ctx->ebx + 12) + Read32(ctx->ebx + 32);
                uint32_t sequence = kNoSlot;
                CallCdecl(ctx, 0x1b3f2, field_class_check, m);
                const uint32_t f = ctx->eax;
                bool starts = false;
                if (f != 0) {
                    starts = Read32(f + 88) == f;
                    if (!starts) {
                        CallThiscall(ctx, 0x1b409, VirtualTarget(ctx->esi, kSlotSlotOf), ctx->esi, Read32(f + 88));
                        starts = ctx->eax == kNoSlot;
                    }
                }
                if (starts) {
                    sequence = Read32(ctx->ebx + 20);
                    Write32(ctx->ebx + 20, sequence + 1);
                }
                AppendIndex(ctx, ctx->ebx + 28, 12, 0x1b447);
                const uint32_t e = Read32(ctx->ebx + 28) + 12 * ctx->eax;
                if (e != 0) {
                    Write32(e, m);
                    Write32(e + 4, slot);
                    Write32(e + 8, sequence);
                }
            }
        }
        YieldCheck(ctx);
    }
trim:
    ctx->ebx = Read32(table_of());
    if (Read32(ctx->ebx + 36) != Read32(ctx->ebx + 32)) {
        Write32(ctx->ebx + 36, Read32(ctx->ebx + 32));
        CallThiscall(ctx, 0x1b48c, dyn_array_realloc, ctx->ebx + 28, 12u);
    }
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->ebx + 32)); ++i) {
        const uint32_t e = Read32(ctx->ebx + 28) + 12 * i;
        Write32(ctx->ebp - 0x20, Read32(e));
        Write32(ctx->ebp - 0x24, e);
        CallThiscall(ctx, 0x1b4b6, object_map_set, ctx->ebx + 40, ctx->ebp - 0x20, ctx->ebp - 0x24);
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->ebx + 32)); ++i) {
        const uint32_t e = Read32(ctx->ebx + 28) + 12 * i, m = Read32(e);
        if (m != 0) {
            ctx->eax = Read32(kMemberClass.global);
            if (ctx->eax == 0) {
                CallCdecl(ctx, 0x1b4ef, kMemberClass.registration, kPackageNameText);
                Write32(kMemberClass.global, ctx->eax);
                Call(ctx, 0x1b4fc, kMemberClass.link);
                ctx->eax = Read32(kMemberClass.global);
            }
            if (ClassChainHolds(ctx, Read32(m + 36), ctx->eax)) {
                if (Read32(e + 8) == kNoSlot) {
                    CallThiscall(ctx, 0x1b54d, object_map_chain_find_value, ctx->ebx, Read32(m + 88));
                    // A consistent class always holds the referred member; without it the
                    // sequence number is 0 rather than a read through address 8.
                    Write32(e + 8, ctx->eax != 0 ? Read32(ctx->eax + 8) : 0);
                }
                CallThiscall(ctx, 0x1b55a, VirtualTarget(m, kSlotMemberClass), m);
                if ((Read32(ctx->eax + 1160) & 0x800) == 0) {
                    AppendIndex(ctx, ctx->ebx, 4, 0x1b596);
                    Write32(Read32(ctx->ebx) + 4 * ctx->eax, e);
                }
            }
        }
        YieldCheck(ctx);
    }
    ctx->eax = ctx->ebx;
done:
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// this-call on the table: the root destroy step, then every cached member table freed
// (its map, its entries, its pointer array, its block); the class map keeps its pairs.
// Guard frame of 16 bytes; esi = this. Entry 1 (0x1baf5) is the state store before the
// root step.
static void package_index_table_free_member_tables_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        GuardFrameEnter(ctx, 0x199c83, 16);
        ctx->esi = ctx->ecx;
    }
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x1bafd, object_destroy_base, ctx->esi);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 76)); ++ctx->edi) {
        const uint32_t t = Read32(Read32(ctx->esi + 72) + 12 * ctx->edi + 8);
        if (t != 0) {
            Write8(ctx->ebp - 4, 2);
            CallThiscall(ctx, 0x1bb22, object_map_destroy, t + 40);
            Write8(ctx->ebp - 4, 1);
            CallThiscall(ctx, 0x1bb2e, dyn_array_destroy_elem12_b, t + 28);
            Write8(ctx->ebp - 4, 0);
            CallThiscall(ctx, 0x1bb39, dyn_array_destroy_elem4_b, t);
            const uint32_t allocator = Read32(kAllocatorGlobal);
            CallThiscall(ctx, 0x1bb45, VirtualTarget(allocator, 2), allocator, t);
        }
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x1b230, class_member_table_construct) { class_member_table_construct_body(ctx, 0); }
// Three bytes before the member map's set-up decode as a step of esp and a mask of al
// with a value the description does not give.
GUEST_UNTRANSLATED_ENTRY(0x1b26f, class_member_table_construct_1b26f);
GUEST_ENTRY(0x1b272, class_member_table_construct_1b272) { class_member_table_construct_body(ctx, 1); }
GUEST_FUNCTION(0x1b2b0, package_index_table_class_members) { package_index_table_class_members_body(ctx, 0); }
// A decoded return that releases 10,612 bytes of arguments.
GUEST_ENTRY(0x1b35d, package_index_table_class_members_1b35d) { return Ret(ctx, 10612); }
GUEST_ENTRY(0x1b3cc, package_index_table_class_members_1b3cc) { package_index_table_class_members_body(ctx, 1); }
// Decodes whose memory operands the description does not give.
GUEST_UNTRANSLATED_ENTRY(0x1b486, package_index_table_class_members_1b486);
GUEST_UNTRANSLATED_ENTRY(0x1b577, package_index_table_class_members_1b577);
GUEST_FUNCTION(0x1bad0, package_index_table_free_member_tables) { package_index_table_free_member_tables_body(ctx, 0); }
GUEST_ENTRY(0x1baf5, package_index_table_free_member_tables_1baf5) { package_index_table_free_member_tables_body(ctx, 1); }
