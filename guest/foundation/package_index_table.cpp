// The package index table: export and name slots numbered across an ordered list of
// package linkers, each package's ranges following the previous one's and limited to
// its selected generation; the first slot of every name; and the destructor of the
// object maps that the table and its class member tables keep.
#include "guest/foundation/common_sequences.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x167a0, hash_map_rehash);
GUEST_EXTERN(0x1ac50, object_map_set);
GUEST_EXTERN(0x1aba0, dyn_array_destroy_elem12_b);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);

namespace guest {
namespace {
constexpr uint32_t kNameCount = 0x381034;  // the global name table's count
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kEntryBytes = 68;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

int32_t MinS(uint32_t a, uint32_t b) { return S32(a) < S32(b) ? S32(a) : S32(b); }
}  // namespace

// this-call on the table, plain ret, in a guard frame of 12 bytes: [ebp-0x14] the entry
// index, [ebp-0x18] the map key. esi = the table, ebx = the entry, edi = its linker.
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
    GuardFrameEnter(ctx, 0x199b30, 12);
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
