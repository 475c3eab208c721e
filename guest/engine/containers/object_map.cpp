// The object-keyed hash map: pairs {next, key, value} in a growable array, chained from a
// power-of-two bucket array by the key's object-table index. Find, add, set, the lookup
// along a chain of class member tables, and the serialisers of the pair array.
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x167a0, hash_map_rehash);
GUEST_EXTERN(0x37fc0, archive_compact_index);

namespace guest {
namespace {
constexpr uint32_t kNoPair = 0xFFFFFFFFu;
constexpr uint32_t kSlotCountBytes = 5;
constexpr uint32_t kSlotBytes = 1;
constexpr uint32_t kSlotObjectRef = 6;

// The first pair index of the key's bucket in the map at `map` (pairs +0, buckets
// +12, count +16).
uint32_t BucketHead(uint32_t map, uint32_t key) {
    uint32_t hash = key != 0 ? Read32(key + 4) : 0;
    return Read32(Read32(map + 12) + 4 * (hash & (Read32(map + 16) - 1)));
}
// The matching pair's address along the key's chain, or 0.
uint32_t FindPair(GuestContext* ctx, uint32_t map, uint32_t key) {
    uint32_t index = BucketHead(map, key);
    const uint32_t data = Read32(map);
    while (index != kNoPair) {
        uint32_t pair = data + 12 * index;
        if (Read32(pair + 4) == key) return pair;
        index = Read32(pair);
        YieldCheck(ctx);
    }
    return 0;
}
}  // namespace

// this-call (address of the key), ret 4: the value word's address, or the value; 0 when
// the key is missing. Entry 1 (0x1a6b2 of the value form) begins inside the load of the
// argument: al is ANDed with 4 and eax is taken as the key's address.
static void object_map_find_body(GuestContext* ctx, bool value, int entry) {
    if (entry == 0) ctx->eax = Arg(ctx, 0);
    else SetLo8(ctx->eax, Lo8(ctx->eax) & 4);
    Push(ctx, ctx->esi);
    ctx->esi = Read32(ctx->eax);
    ctx->eax = FindPair(ctx, ctx->ecx, ctx->esi);
    if (ctx->eax != 0) ctx->eax = value ? Read32(ctx->eax + 8) : ctx->eax + 8;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (address of the key, address of the value), ret 8 -> the new pair's value
// word. esi = the map, edi = the new pair. Entry 1 (0x1a775) is the store of the new
// index ecx into the bucket edx[eax].
static void object_map_add_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_head;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    {
        const uint32_t index = Read32(ctx->esi + 4);
        Write32(ctx->esi + 4, index + 1);
        if (S32(index + 1) > S32(Read32(ctx->esi + 8))) {
            Write32(ctx->esi + 8, DynArrayGrownMax(index + 1));
            CallThiscall(ctx, 0x1a730, dyn_array_realloc, ctx->esi, 12u);
        }
        ctx->edi = Read32(ctx->esi) + 12 * index;
    }
    Write32(ctx->edi + 4, Read32(Stack(ctx, 0xC)));
    Write32(ctx->edi + 8, Read32(Stack(ctx, 0x10)));
    ctx->eax = Read32(ctx->edi + 4);
    ctx->eax = (ctx->eax != 0 ? Read32(ctx->eax + 4) : 0) & (Read32(ctx->esi + 16) - 1);
    ctx->edx = Read32(ctx->esi + 12);
    Write32(ctx->edi, Read32(ctx->edx + 4 * ctx->eax));
    ctx->ecx = Read32(ctx->esi + 4) - 1;
store_head:
    Write32(ctx->edx + 4 * ctx->eax, ctx->ecx);
    if (S32(2 * Read32(ctx->esi + 16) + 8) < S32(Read32(ctx->esi + 4))) {
        Write32(ctx->esi + 16, 2 * Read32(ctx->esi + 16));
        CallThiscall(ctx, 0x1a793, hash_map_rehash, ctx->esi);
    }
    ctx->eax = ctx->edi + 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1a660, object_map_find) { object_map_find_body(ctx, false, 0); }
GUEST_FUNCTION(0x1a6b0, object_map_find_value) { object_map_find_body(ctx, true, 0); }
GUEST_ENTRY(0x1a6b2, object_map_find_value_1a6b2) { object_map_find_body(ctx, true, 1); }
GUEST_FUNCTION(0x1a700, object_map_add) { object_map_add_body(ctx, 0); }
GUEST_ENTRY(0x1a775, object_map_add_1a775) { object_map_add_body(ctx, 1); }

// this-call (address of the key, address of the value), ret 8: the existing pair takes
// the value, else a new pair is added; eax = the value word.
GUEST_FUNCTION(0x1ac50, object_map_set) {
    ctx->eax = FindPair(ctx, ctx->ecx, Read32(Arg(ctx, 0)));
    if (ctx->eax == 0) {
        PushArgs(ctx, Arg(ctx, 0), Arg(ctx, 1));
        Call(ctx, 0x1aca0, object_map_add);
        return Ret(ctx, 8);
    }
    Write32(ctx->eax + 8, Read32(Arg(ctx, 1)));
    ctx->eax += 8;
    return Ret(ctx, 8);
}

// this-call on the first of a chain of member tables (may be 0), (key), ret 4: the
// first non-zero value of the key in the tables' maps (+40), 0 when none. esi = the
// table, edi = the key; in the walk eax = the pair index, ecx = 3 x index, edx = the
// pairs' data. Entry 1 (0x1a82c) begins inside an instruction: its decode either goes to
// the pair step or adds dl and CF to a byte and goes to the key hash, and its pair step
// takes the value word of the pair after the match (pair + 20) and steps eax past it.
namespace guest {
static void object_map_chain_find_value_body(GuestContext* ctx, int entry) {
    bool decoded = false;
    if (entry == 1) {
        decoded = true;
        if (ctx->sf != ctx->of) goto pair_step;
        Write8(ctx->eax + 0x0574ff85u, Read8(ctx->eax + 0x0574ff85u) + Lo8(ctx->edx) + ctx->cf);
        goto key_hash;
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    while (ctx->esi != 0) {
    key_hash:
        ctx->eax = BucketHead(ctx->esi + 40, ctx->edi);
        ctx->edx = Read32(ctx->esi + 40);
        while (ctx->eax != kNoPair) {
            ctx->ecx = 3 * ctx->eax;
        pair_step:
            if (Read32(ctx->edx + 4 * ctx->ecx + 4) == ctx->edi) {
                ctx->eax = Read32(ctx->edx + 4 * ctx->ecx + (decoded ? 20 : 8));
                if (ctx->eax != 0) goto done;
                break;
            }
            ctx->eax = Read32(ctx->edx + 4 * ctx->ecx);
            YieldCheck(ctx);
        }
        ctx->esi = Read32(ctx->esi + 16);
        YieldCheck(ctx);
    }
    ctx->eax = 0;
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x1a820, object_map_chain_find_value) { object_map_chain_find_value_body(ctx, 0); }
GUEST_ENTRY(0x1a82c, object_map_chain_find_value_1a82c) { object_map_chain_find_value_body(ctx, 1); }

// ---- the pair serialisers ----

// cdecl (archive, pair array) -> the archive, in a guard frame of 12 bytes; esi = the pair
// array, edx = the archive's vtable at the count call. Loading counts in the argument
// words ([ebp+8] = n, [ebp+12] = i); saving with values keeps the current pair at [ebp+12].
// The value form keeps the archive in ebx and the new index in edi, the keys form the
// archive in edi and the index in ebx. The count call's arguments and ecx are ready before
// the try-state store, which the call follows at once. Entries: 1 inside the try-state
// store (its bytes decode as two byte additions), then the count call with its arguments
// pushed; 2 the store of the grown max ecx; 3 the push of the allocated bytes eax, then
// the rest from the push of the used bytes (the try-state store among it); 4 the count
// update with the index register and eax = the max (after a decoded OR of cl into a byte
// below ebp).
namespace guest {
namespace {
struct PairSerialiserRow {
    uint32_t handler;
    bool values;
    uint32_t GuestContext::*archive;
    uint32_t GuestContext::*index;
    uint32_t count_return, compact_load_return, empty_return, grow_return, ref_return, value_return,
        compact_save_return, save_ref_return, save_value_return;
};
constexpr PairSerialiserRow kPairsWithValues{
    0x199b10, true,    &GuestContext::ebx, &GuestContext::edi, 0x1ad1c, 0x1ad31, 0x1ad59,
    0x1ad98,  0x1adab, 0x1adb8,            0x1adc4,            0x1adeb, 0x1adfb};
constexpr PairSerialiserRow kPairKeys{
    0x199b20, false, &GuestContext::edi, &GuestContext::ebx, 0x1ae9c, 0x1aead, 0x1aece, 0x1af09,
    // tree-check return-address: the keys form reads and writes no values, so neither value call is made
    0x1af1c, 0, 0x1af28, 0x1af48, 0};

void PairSerialiserBody(GuestContext* ctx, const PairSerialiserRow& r, int entry) {
    uint32_t& archive = ctx->*r.archive;
    uint32_t& index = ctx->*r.index;
    switch (entry) {
        case 1:
            Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
            Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
            goto count_call;
        case 2: goto grow;
        case 3: goto push_allocated;
        case 4:
            Write8(ctx->ebp - 0x37c4feb5u, Read8(ctx->ebp - 0x37c4feb5u) | Lo8(ctx->ecx));
            goto count_update;
    }
    GuardFrameEnter(ctx, r.handler, 12);
    archive = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    ctx->edx = Read32(archive);
    ctx->eax = 12 * Read32(ctx->esi + 8);
push_allocated:
    Push(ctx, ctx->eax);
    Push(ctx, 12 * Read32(ctx->esi + 4));
    ctx->ecx = archive;
    SetTryState(ctx, 0);  // the last step before the count call
count_call:
    Call(ctx, r.count_return, Read32(ctx->edx + 4 * kSlotCountBytes));
    if (Read32(archive + 16) != 0) {
        CallCdecl(ctx, r.compact_load_return, archive_compact_index, archive, ctx->ebp + 8);
        Write32(ctx->esi + 8, Read32(ctx->ebp + 8));
        Write32(ctx->esi + 4, 0);
        CallThiscall(ctx, r.empty_return, dyn_array_realloc, ctx->esi, 12u);
        for (Write32(ctx->ebp + 12, 0); S32(Read32(ctx->ebp + 12)) < S32(Read32(ctx->ebp + 8));) {
            index = Read32(ctx->esi + 4);
            ctx->eax = Read32(ctx->esi + 8);
        count_update:
            Write32(ctx->esi + 4, index + 1);
            if (S32(index + 1) > S32(ctx->eax)) {
                ctx->ecx = DynArrayGrownMax(index + 1);
            grow:
                Write32(ctx->esi + 8, ctx->ecx);
                CallThiscall(ctx, r.grow_return, dyn_array_realloc, ctx->esi, 12u);
            }
            {
                const uint32_t pair = Read32(ctx->esi) + 12 * index;
                CallThiscall(ctx, r.ref_return, VirtualTarget(archive, kSlotObjectRef), archive, pair + 4);
                if (r.values) CallThiscall(ctx, r.value_return, VirtualTarget(ctx->eax, kSlotBytes), ctx->eax, pair + 8, 4u);
            }
            Write32(ctx->ebp + 12, Read32(ctx->ebp + 12) + 1);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, r.compact_save_return, archive_compact_index, archive, ctx->esi + 4);
        for (index = 0; S32(index) < S32(Read32(ctx->esi + 4)); ++index) {
            const uint32_t pair = Read32(ctx->esi) + 12 * index;
            if (r.values) Write32(ctx->ebp + 12, pair);
            CallThiscall(ctx, r.save_ref_return, VirtualTarget(archive, kSlotObjectRef), archive, pair + 4);
            if (r.values)
                CallThiscall(ctx, r.save_value_return, VirtualTarget(ctx->eax, kSlotBytes), ctx->eax,
                             Read32(ctx->ebp + 12) + 8, 4u);
            YieldCheck(ctx);
        }
    }
    ctx->eax = archive;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0x1acd0, object_map_pairs_serialize) { PairSerialiserBody(ctx, kPairsWithValues, 0); }
GUEST_ENTRY(0x1ad15, object_map_pairs_serialize_1ad15) { PairSerialiserBody(ctx, kPairsWithValues, 1); }
GUEST_ENTRY(0x1ad8c, object_map_pairs_serialize_1ad8c) { PairSerialiserBody(ctx, kPairsWithValues, 2); }
GUEST_FUNCTION(0x1ae50, object_map_pairs_serialize_keys) { PairSerialiserBody(ctx, kPairKeys, 0); }
GUEST_ENTRY(0x1ae82, object_map_pairs_serialize_keys_1ae82) { PairSerialiserBody(ctx, kPairKeys, 3); }
GUEST_ENTRY(0x1aee2, object_map_pairs_serialize_keys_1aee2) { PairSerialiserBody(ctx, kPairKeys, 4); }
