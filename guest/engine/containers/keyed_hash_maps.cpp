// Keyed hash maps: string-keyed maps (letter case of a to z ignored) with word or text
// values, the name multimap and the object map. A map is a pair array (a DynArray whose
// pairs begin with the index of the next pair of their bucket) and a power-of-two array
// of bucket heads (-1 for an empty bucket); adds grow the buckets when the pairs pass
// twice their number plus 8.
#include "guest/engine/containers/record_array_removal.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x2f6a0, wide_string_hash_nocase);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x8daf0, element_wide_string_at4_destroy);
GUEST_EXTERN(0x38700, name_multimap_find_all);
GUEST_EXTERN(0x38990, object_map_rehash);
GUEST_EXTERN(0x38880, name_multimap_rehash);
GUEST_EXTERN(0x38a20, map_rehash_a);
GUEST_EXTERN(0x3b140, string_map_pair28_destroy);
GUEST_EXTERN(0x3b190, string_map_pair20_construct);
GUEST_EXTERN(0x3d150, map_add_string_key);
GUEST_EXTERN(0x3d620, object_map_add_3d620);
GUEST_EXTERN(0x3d6a0, dyn_array_append_slot_elem16);
GUEST_EXTERN(0x3dab0, string_map_pair28_array_remove);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kBucketTag = 0x22aa70;
constexpr uint32_t kEmptyWideText = 0x2298a8;
constexpr uint32_t kNoPair = 0xFFFFFFFFu;

// Map record: +0 pairs, +4 count, +8 max, +12 buckets, +16 bucket count.
constexpr uint32_t kPairs = 0, kCount = 4, kMax = 8, kBuckets = 12, kBucketCount = 16;

uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// The text of a counted wide string, or the empty text when its count is 0.
uint32_t KeyText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyWideText; }

// The object's table index, or 0 for no object.
uint32_t ObjectKeyHash(uint32_t object) { return object != 0 ? Read32(object + 4) : 0; }

uint32_t BucketHead(uint32_t map, uint32_t hash) {
    return Read32(Read32(map + kBuckets) + 4 * (hash & (Read32(map + kBucketCount) - 1)));
}

// The bucket of `hash` gets pair `index` at the head of its chain.
void LinkAtHead(uint32_t map, uint32_t pair, uint32_t hash, uint32_t index) {
    uint32_t bucket = Read32(map + kBuckets) + 4 * (hash & (Read32(map + kBucketCount) - 1));
    Write32(pair, Read32(bucket));
    Write32(bucket, index);
}

// count + 1; past max, max grows and the storage is reallocated (element `size`).
void GrowByOne(GuestContext* ctx, uint32_t array, uint32_t size, uint32_t realloc_return) {
    uint32_t count = Read32(array + kCount) + 1;
    Write32(array + kCount, count);
    if (S32(count) > S32(Read32(array + kMax))) {
        Write32(array + kMax, GrownMax(count));
        CallThiscall(ctx, realloc_return, dyn_array_realloc, array, size);
    }
}

// Whether the pairs now pass twice the buckets plus 8 (then the buckets double).
bool BucketsOutgrown(uint32_t map) {
    return S32(Read32(map + kCount)) > S32(2 * Read32(map + kBucketCount) + 8);
}

enum class KeyKind { string, name, object };

struct RehashSite {
    uint32_t pair_size;
    KeyKind key;
    uint32_t alloc_return, hash_return, free_return;
};

// this-call on the map: new buckets of the current bucket count, all -1; every pair
// linked at the head of its bucket's chain in ascending index order; the old buckets
// freed. esi = the map, edi = the new buckets, ebp = the pair index, ebx = the pair.
void MapRehash(GuestContext* ctx, const RehashSite& site) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ecx = Read32(kAllocatorGlobal);
    CallThiscall(ctx, site.alloc_return, Read32(Read32(ctx->ecx)), ctx->ecx, Read32(ctx->esi + kBucketCount) * 4,
                 kBucketTag);
    ctx->edi = ctx->eax;
    // The buckets would lie at the bottom of guest memory, or a key's bucket past their end.
    if (ctx->edi == 0 && S32(Read32(ctx->esi + kBucketCount)) > 0)
        FailGuestState(ctx, site.alloc_return, "no memory for the map's buckets");
    if (S32(Read32(ctx->esi + kBucketCount)) <= 0 && S32(Read32(ctx->esi + kCount)) > 0)
        FailGuestState(ctx, site.alloc_return, "map with pairs but no buckets");
    for (uint32_t b = 0; S32(b) < S32(Read32(ctx->esi + kBucketCount)); ++b) {
        // tree-check allocation-unchecked: a block of 0 stopped above unless there are no buckets to write
        Write32(ctx->edi + 4 * b, kNoPair);
        YieldCheck(ctx);
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    for (ctx->ebp = 0; S32(ctx->ebp) < S32(Read32(ctx->esi + kCount));) {
        ctx->ebx = Read32(ctx->esi + kPairs) + site.pair_size * ctx->ebp;
        if (site.key == KeyKind::string) {
            CallCdecl(ctx, site.hash_return, wide_string_hash_nocase, KeyText(ctx->ebx + 4));
        } else if (site.key == KeyKind::name) {
            ctx->eax = Read32(ctx->ebx + 4);
        } else {
            ctx->eax = ObjectKeyHash(Read32(ctx->ebx + 4));
        }
        ctx->eax &= Read32(ctx->esi + kBucketCount) - 1;
        Write32(ctx->ebx, Read32(ctx->edi + 4 * ctx->eax));
        // tree-check allocation-unchecked: pairs stopped above unless there are buckets, whose block is not 0
        Write32(ctx->edi + 4 * ctx->eax, ctx->ebp);
        ctx->ebp += 1;
        YieldCheck(ctx);
    }
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->eax = Read32(ctx->esi + kBuckets);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, site.free_return, Read32(Read32(ctx->ecx) + 8), ctx->ecx, ctx->eax);
    }
    Write32(ctx->esi + kBuckets, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

struct StringWalkSite {
    uint32_t hash_return, compare_return;
};

// The chain walk of a 20-byte-pair string map for the text in edi (esi = the map):
// ebx = the matching pair, or -1 in eax and ebx = 0 at the chain's end.
void FindStringPair(GuestContext* ctx, const StringWalkSite& site) {
    CallCdecl(ctx, site.hash_return, wide_string_hash_nocase, ctx->edi);
    for (ctx->eax = BucketHead(ctx->esi, ctx->eax); ctx->eax != kNoPair;) {
        ctx->ebx = Read32(ctx->esi + kPairs) + 20 * ctx->eax;
        CallCdecl(ctx, site.compare_return, wcs_compare_nocase, KeyText(ctx->ebx + 4), ctx->edi);
        if (ctx->eax == 0) return;
        ctx->eax = Read32(ctx->ebx);
        YieldCheck(ctx);
    }
    ctx->ebx = 0;
}

// The chain walk of the object map for the object in edi (esi = the map): eax = the
// matching pair, or 0.
void FindObjectPair(GuestContext* ctx) {
    for (ctx->ecx = BucketHead(ctx->esi, ObjectKeyHash(ctx->edi)); ctx->ecx != kNoPair;) {
        ctx->eax = Read32(ctx->esi + kPairs) + 16 * ctx->ecx;
        if (Read32(ctx->eax + 4) == ctx->edi) return;
        ctx->ecx = Read32(ctx->eax);
        YieldCheck(ctx);
    }
    ctx->eax = 0;
}
}  // namespace

}  // namespace guest

// ---- string maps ----

// this-call (address of a key string), ret 4: eax = the address of the key's value, or 0.
GUEST_FUNCTION(0x387e0, map_find_string_key) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = KeyText(Stack(ctx, 0x10));
    FindStringPair(ctx, {0x387fd, 0x38837});
    ctx->eax = ctx->ebx != 0 ? ctx->ebx + 16 : 0;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (key text, address of the value word), ret 8: the value of an equal key is
// overwritten; otherwise a pair is added. eax = the address of the value in the map.
GUEST_FUNCTION(0x3da20, map_set_string_key) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    FindStringPair(ctx, {0x3da37, 0x3da6c});
    if (ctx->ebx != 0) {
        Write32(ctx->ebx + 16, Read32(Stack(ctx, 0x14)));
        ctx->eax = ctx->ebx + 16;
    } else {
        CallThiscall(ctx, 0x3daa0, map_add_string_key, ctx->esi, ctx->edi, Stack(ctx, 0x14));
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// The bytes between the set and the pair-array removal run into the removal.
GUEST_ENTRY(0x3daab, string_map_pair28_array_remove_3daab) { return TailCall(ctx, string_map_pair28_array_remove); }

// this-call (key text, address of the value word), ret 8: a new pair, even when the key
// is present. esi = the map, edi = the new pair's index. Entry 1 (0x3d17b) is the
// reallocation of the pair array with the element size pushed and ecx = the map.
namespace guest {
static void map_add_string_key_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto reallocate;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kCount);
    ctx->eax = ctx->edi + 1;
    Write32(ctx->esi + kCount, ctx->eax);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + kMax))) {
        Write32(ctx->esi + kMax, GrownMax(ctx->eax));
        Push(ctx, 20);
        ctx->ecx = ctx->esi;
    reallocate:
        Call(ctx, 0x3d180, dyn_array_realloc);
    }
    CallThiscall(ctx, 0x3d19e, string_map_pair20_construct, Read32(ctx->esi + kPairs) + 20 * ctx->edi,
                 Stack(ctx, 0xC), Stack(ctx, 0x10));
    Push(ctx, ctx->eax);  // the pair, across the hash
    CallCdecl(ctx, 0x3d1bd, wide_string_hash_nocase, KeyText(ctx->eax + 4));
    LinkAtHead(ctx->esi, Pop(ctx), ctx->eax, ctx->edi);
    if (BucketsOutgrown(ctx->esi)) {
        Write32(ctx->esi + kBucketCount, Read32(ctx->esi + kBucketCount) * 2);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x3d1f0, map_rehash_a);
    }
    ctx->eax = Read32(ctx->esi + kPairs) + 20 * ctx->edi + 16;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x3d150, map_add_string_key) { map_add_string_key_body(ctx, 0); }
GUEST_ENTRY(0x3d17b, map_add_string_key_3d17b) { map_add_string_key_body(ctx, 1); }

// this-call on 20-byte pair memory (key text, address of the value word), ret 8: the key
// string built from the text, the value copied; the next word is left to the caller.
GUEST_FUNCTION(0x3b190, string_map_pair20_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x3b1a0, wide_string_construct_text, ctx->esi + 4, Stack(ctx, 8));
    Write32(ctx->esi + 16, Read32(Stack(ctx, 0xC)));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on a 28-byte pair: the value string, then the key string.
GUEST_FUNCTION(0x3b140, string_map_pair28_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x3b14c, wide_string_destroy, ctx->esi + 16);
    CallThiscall(ctx, 0x3b154, wide_string_destroy, ctx->esi + 4);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x38a20, map_rehash_a) {
    MapRehash(ctx, {20, KeyKind::string, 0x38a3a, 0x38a8c, 0x38ac2});
    return Ret(ctx);
}
GUEST_FUNCTION(0x38ae0, map_rehash_b) {
    MapRehash(ctx, {28, KeyKind::string, 0x38afa, 0x38b4c, 0x38b82});
    return Ret(ctx);
}

// this-call (first index, number), ret 8, on an array of 20-byte pairs.
GUEST_FUNCTION(0x3db50, dyn_array_remove_checked_destroy) {
    RecordArrayRemoveBody(ctx, {20, element_wide_string_at4_destroy, 0x3db71, 0x3db8d, 0x3dbb0, 0x3dbca, 0x3dbe0},
                          kRemovalFromStart);
}
// this-call (first index, number), ret 8, on an array of 28-byte pairs.
GUEST_FUNCTION(0x3dab0, string_map_pair28_array_remove) {
    RecordArrayRemoveBody(ctx, {28, string_map_pair28_destroy, 0x3dad1, 0x3daed, 0x3db10, 0x3db2a, 0x3db40},
                          kRemovalFromStart);
}

// ---- name multimap ----

GUEST_FUNCTION(0x38880, name_multimap_rehash) {
    // tree-check return-address: the bucket is the name index itself, so this map makes no
    // hash call and the row's hash return of 0 is never pushed.
    MapRehash(ctx, {12, KeyKind::name, 0x3889a, 0, 0x388e8});
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x388dc, name_multimap_rehash_388dc);

// this-call (address of the key index, address of the value), ret 8: eax = the address
// of the new pair's value. esi = the map, edi = the new pair.
GUEST_FUNCTION(0x38900, name_multimap_add) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    GrowByOne(ctx, ctx->esi, 12, 0x38937);
    ctx->edi = Read32(ctx->esi + kPairs) + 12 * (Read32(ctx->esi + kCount) - 1);
    Write32(ctx->edi + 4, Read32(Stack(ctx, 0xC)));
    Write32(ctx->edi + 8, Read32(Stack(ctx, 0x10)));
    LinkAtHead(ctx->esi, ctx->edi, Read32(ctx->edi + 4), Read32(ctx->esi + kCount) - 1);
    if (BucketsOutgrown(ctx->esi)) {
        Write32(ctx->esi + kBucketCount, Read32(ctx->esi + kBucketCount) * 2);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x38980, name_multimap_rehash);
    }
    ctx->eax = ctx->edi + 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x38919, name_multimap_add_38919);

// this-call (address of the key index, address of a DynArray of words), ret 8: every
// value of the key appended, newest first. esi = the map, edi = the key's address,
// ebx = the pair. Entry 1 (0x38713) is the chain walk's test with eax = the pair index;
// entry 2 (0x38732) the append of the value of the pair in ebx.
namespace guest {
static void name_multimap_find_all_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto walk;
    if (entry == 2) goto append;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->eax = BucketHead(ctx->esi, Read32(ctx->edi));
walk:
    while (ctx->eax != kNoPair) {
        ctx->ebx = Read32(ctx->esi + kPairs) + 12 * ctx->eax;
        if (Read32(ctx->ebx + 4) == Read32(ctx->edi)) {
        append:
            ctx->ecx = Stack(ctx, 0x14);
            GrowByOne(ctx, ctx->ecx, 4, 0x38752);
            ctx->ecx = Stack(ctx, 0x14);
            Write32(Read32(ctx->ecx) + 4 * (Read32(ctx->ecx + kCount) - 1), Read32(ctx->ebx + 8));
        }
        ctx->eax = Read32(ctx->ebx);
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x38700, name_multimap_find_all) { name_multimap_find_all_body(ctx, 0); }
GUEST_ENTRY(0x38713, name_multimap_find_all_38713) { name_multimap_find_all_body(ctx, 1); }
GUEST_ENTRY(0x38732, name_multimap_find_all_38732) { name_multimap_find_all_body(ctx, 2); }

// The bytes after the 36-byte-element copy run into the find-all.
GUEST_ENTRY(0x386f1, name_multimap_find_all_386f1) { return TailCall(ctx, name_multimap_find_all); }

// ---- object map ----

GUEST_FUNCTION(0x38990, object_map_rehash) {
    // tree-check return-address: the bucket is the key object's table index, read in line,
    // so this map makes no hash call and the row's hash return of 0 is never pushed.
    MapRehash(ctx, {16, KeyKind::object, 0x389aa, 0, 0x38a0a});
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x389e2, object_map_rehash_389e2);
GUEST_UNTRANSLATED_ENTRY(0x38a1b, object_map_rehash_38a1b);

// this-call (address of the key), ret 4: eax = the address of the key's two value words, or 0.
GUEST_FUNCTION(0x38790, object_map_find_38790) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(Stack(ctx, 0xC));
    FindObjectPair(ctx);
    if (ctx->eax != 0) ctx->eax += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (address of the key, address of two value words), ret 8: an equal key's
// values overwritten, otherwise a pair added. eax = the address of the values in the map.
GUEST_FUNCTION(0x3d5a0, object_map_set_3d5a0) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(Stack(ctx, 0xC));
    FindObjectPair(ctx);
    if (ctx->eax != 0) {
        ctx->ecx = Stack(ctx, 0x10);
        Write32(ctx->eax + 8, Read32(ctx->ecx));
        Write32(ctx->eax + 12, Read32(ctx->ecx + 4));
        ctx->eax += 8;
    } else {
        CallThiscall(ctx, 0x3d60f, object_map_add_3d620, ctx->esi, Stack(ctx, 0xC), Stack(ctx, 0x10));
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (address of the key, address of two value words), ret 8: eax = the address
// of the new pair's values. esi = the map, edi = the new pair. A pair slot of 0 is not
// written through (the allocator does not fail here; the guest would link at address 0).
GUEST_FUNCTION(0x3d620, object_map_add_3d620) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallCdecl(ctx, 0x3d630, dyn_array_append_slot_elem16, 16u, ctx->esi);
    ctx->edi = ctx->eax;
    if (ctx->edi != 0) {
        ctx->ecx = Stack(ctx, 0x10);
        Write32(ctx->edi + 4, Read32(Stack(ctx, 0xC)));
        Write32(ctx->edi + 8, Read32(ctx->ecx));
        Write32(ctx->edi + 12, Read32(ctx->ecx + 4));
        LinkAtHead(ctx->esi, ctx->edi, ObjectKeyHash(Read32(ctx->edi + 4)), Read32(ctx->esi + kCount) - 1);
        if (BucketsOutgrown(ctx->esi)) {
            Write32(ctx->esi + kBucketCount, Read32(ctx->esi + kBucketCount) * 2);
            ctx->ecx = ctx->esi;
            Call(ctx, 0x3d689, object_map_rehash);
        }
    }
    ctx->eax = ctx->edi + 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// cdecl (element size, not read; array of 16-byte elements): eax = the new, unwritten
// last element.
GUEST_FUNCTION(0x3d6a0, dyn_array_append_slot_elem16) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 0xC);
    GrowByOne(ctx, ctx->esi, 16, 0x3d6d2);
    ctx->eax = Read32(ctx->esi + kPairs) + 16 * (Read32(ctx->esi + kCount) - 1);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
