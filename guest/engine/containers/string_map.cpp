// The string pair map: a hash map from a wide-text key to a wide-text value, keys compared
// without regard to the case of a to z; its pairs, construction, reset, set and add,
// copies, serialisation and destruction.
#include "guest/engine/containers/string_map_common.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x2f6a0, wide_string_hash_nocase);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x3b140, string_map_pair28_destroy);
GUEST_EXTERN(0x3dab0, string_map_pair28_array_remove);

namespace guest {
void string_map_add(GuestContext* ctx);
namespace {
constexpr uint32_t kPairSize = 28;
// Map record: +0 pairs, +4 count, +8 max, +12 buckets, +16 bucket count.
constexpr uint32_t kPairs = 0, kCount = 4, kMax = 8, kBuckets = 12, kBucketCount = 16;
// Pair: +0 next, +4 key, +16 value.
constexpr uint32_t kNext = 0, kKey = 4, kValue = 16;
// The archive's byte-count slot and its loading word.
constexpr uint32_t kSlotByteCounts = 5, kArchiveLoading = 16;

// string_map_set: ebx, ebp, esi, edi pushed in that order; edi = the map, ebp = the key
// text, the value text at [esp+0x18]. Entry 1 joins at the test of the chain's index in ebx.
void StringMapSetBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto chain_test;  // its first instruction lies inside another: left out
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->ebp = Stack(ctx, 0x14);
    CallCdecl(ctx, 0x98619, wide_string_hash_nocase, ctx->ebp);
    ctx->ebx = Read32(Read32(ctx->edi + kBuckets) + 4 * (ctx->eax & (Read32(ctx->edi + kBucketCount) - 1)));
chain_test:
    while (ctx->ebx != 0xFFFFFFFFu) {
        ctx->esi = Read32(ctx->edi + kPairs) + kPairSize * ctx->ebx;
        CallCdecl(ctx, 0x98645, wcs_compare_nocase, MapStringText(ctx->esi + kKey), ctx->ebp);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x9865a, wide_string_assign_text, ctx->esi + kValue, Stack(ctx, 0x18));
            ctx->eax = Read32(ctx->edi + kPairs) + kPairSize * ctx->ebx + kValue;
            goto done;
        }
        ctx->ebx = Read32(ctx->esi + kNext);
        YieldCheck(ctx);
    }
    ctx->ecx = ctx->edi;
    PushArgs(ctx, ctx->ebp, Stack(ctx, 0x18));
    Call(ctx, 0x98680, string_map_add);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call on pair memory (key text, value text), ret 8: eax = the pair; next is left
// to the caller. The key is destroyed again when the value's construction throws.
GUEST_FUNCTION(0x965d0, string_map_pair_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x965e9, wide_string_construct_text, ctx->esi + kKey, Stack(ctx, 8));
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kKey);
    CallThiscall(ctx, 0x96604, wide_string_construct_text, ctx->esi + kValue, Stack(ctx, 0xC + kHostUnwindActionBytes));
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on pair memory (source pair), ret 4: eax = the pair, next, key and value copied.
GUEST_FUNCTION(0x96630, string_map_pair_copy_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    Write32(ctx->esi + kNext, Read32(ctx->edi + kNext));
    CallThiscall(ctx, 0x9664f, wide_string_copy_construct, ctx->esi + kKey, ctx->edi + kKey);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kKey);
    CallThiscall(ctx, 0x96667, wide_string_copy_construct, ctx->esi + kValue, ctx->edi + kValue);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (key text, value text), ret 8: eax = the new pair's value string. No lookup:
// an equal key gives a second pair, found first in its chain.
GUEST_FUNCTION(0x977e0, string_map_add) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    AppendPairSlot(ctx, ctx->esi, kPairSize, 0x97815);
    ctx->edi = ctx->eax;  // the new index
    const uint32_t pair = Read32(ctx->esi + kPairs) + kPairSize * ctx->edi;
    // A pair at address 0 (storage that was not given) would be linked through address 0.
    if (pair == 0) FailGuestState(ctx, 0x977e0, "string map pair storage missing");
    CallThiscall(ctx, 0x97836, string_map_pair_construct, pair, Stack(ctx, 0xC), Stack(ctx, 0x10));
    CallCdecl(ctx, 0x9784d, wide_string_hash_nocase, MapStringText(pair + kKey));
    const uint32_t bucket = Read32(ctx->esi + kBuckets) + 4 * (ctx->eax & (Read32(ctx->esi + kBucketCount) - 1));
    Write32(pair + kNext, Read32(bucket));
    Write32(bucket, Read32(ctx->esi + kCount) - 1);
    if (S32(Read32(ctx->esi + kCount)) > S32(2 * Read32(ctx->esi + kBucketCount) + 8)) {
        Write32(ctx->esi + kBucketCount, Read32(ctx->esi + kBucketCount) * 2);
        CallThiscall(ctx, 0x97884, map_rehash_b, ctx->esi);
    }
    ctx->eax = pair + kValue;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (key text, value text), ret 8: eax = the value string of the newest pair with
// an equal key, now holding the value text, or of a new pair.
GUEST_FUNCTION(0x98600, string_map_set) { StringMapSetBody(ctx, 0); }
GUEST_ENTRY(0x9861d, string_map_set_9861d) { StringMapSetBody(ctx, 1); }

// this-call (slack), ret 4: every pair destroyed in index order; room for `slack` pairs
// kept. The buckets are left as they are.
GUEST_FUNCTION(0x98690, string_map_pairs_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kCount)); ++ctx->edi) {
        CallThiscall(ctx, 0x986b3, string_map_pair28_destroy, Read32(ctx->esi + kPairs) + kPairSize * ctx->edi);
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, Stack(ctx, 0xC));
    CallThiscall(ctx, 0x986d2, dyn_array_realloc, ctx->esi, kPairSize);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (source map), ret 4: eax = this, its pairs copies of the source's with their
// next indices; the buckets are not touched.
GUEST_FUNCTION(0x986e0, string_map_assign) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    if (ctx->edi != ctx->esi) {
        CallThiscall(ctx, 0x98707, string_map_pairs_empty, ctx->esi, Read32(ctx->edi + kCount));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + kCount)); ++ctx->ebx) {
            AppendPairSlot(ctx, ctx->esi, kPairSize, 0x98735);
            const uint32_t pair = Read32(ctx->esi + kPairs) + kPairSize * ctx->eax;
            if (pair != 0)
                CallThiscall(ctx, 0x98755, string_map_pair_copy_construct, pair,
                             Read32(ctx->edi + kPairs) + kPairSize * ctx->ebx);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: no pairs, 8 buckets, all empty.
GUEST_FUNCTION(0x997b0, string_map_reset) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x997bb, string_map_pairs_empty, ctx->esi, 0u);
    Write32(ctx->esi + kBucketCount, 8);
    ctx->ecx = ctx->esi;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, map_rehash_b);
}

// cdecl (archive, map) -> eax = the archive: the pair count, then each pair's key and
// value. Loading leaves the chains stale; the archive operation rebuilds them.
GUEST_FUNCTION(0x997d0, string_map_serialize) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    Push(ctx, 0);  // the loaded pair count
    const uint32_t count_local = ctx->esp;
    HostGuardEnter(ctx, 0x24a1c0);
    constexpr uint32_t kArgs = 0x18 + kHostGuardBytes;
    ctx->ebp = Stack(ctx, kArgs);      // the archive
    ctx->esi = Stack(ctx, kArgs + 4);  // the map
    CallThiscall(ctx, 0x99805, VirtualTarget(ctx->ebp, kSlotByteCounts), ctx->ebp,
                 Read32(ctx->esi + kCount) * kPairSize, Read32(ctx->esi + kMax) * kPairSize);
    if (Read32(ctx->ebp + kArchiveLoading) != 0) {
        CallCdecl(ctx, 0x9981f, archive_compact_index, ctx->ebp, count_local);
        CallThiscall(ctx, 0x9982c, string_map_pairs_empty, ctx->esi, Read32(count_local));
        for (ctx->edi = Read32(count_local); S32(ctx->edi) > 0; --ctx->edi) {
            AppendPairSlot(ctx, ctx->esi, kPairSize, 0x9985c);
            ctx->ebx = Read32(ctx->esi + kPairs) + kPairSize * ctx->eax;
            for (uint32_t w = kKey; w < kPairSize; w += 4) Write32(ctx->ebx + w, 0);
            CallCdecl(ctx, 0x99881, wide_string_serialize, ctx->ebp, ctx->ebx + kKey);
            CallCdecl(ctx, 0x9988d, wide_string_serialize, ctx->ebp, ctx->ebx + kValue);
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, 0x998a4, archive_compact_index, ctx->ebp, ctx->esi + kCount);
        for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kCount)); ++ctx->edi) {
            ctx->ebx = Read32(ctx->esi + kPairs) + kPairSize * ctx->edi;
            CallCdecl(ctx, 0x998c4, wide_string_serialize, ctx->ebp, ctx->ebx + kKey);
            CallCdecl(ctx, 0x998d0, wide_string_serialize, ctx->ebp, ctx->ebx + kValue);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->ebp;
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
// The guard's pieces: their frame handler and catch and throw slots are not known, so the
// host guard above keeps the guard's behaviour and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x99919, string_map_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9992d, string_map_serialize_unwind_funclet);

// this-call: every pair destroyed and removed, the storage freed, the record zeroed.
GUEST_FUNCTION(0x99950, string_map_pairs_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x99960, string_map_pair28_array_remove, ctx->esi, 0u, Read32(ctx->esi + kCount));
    if (Read32(ctx->esi + kPairs) != 0) FreeMapBlock(ctx, 0x99977, Read32(ctx->esi + kPairs));
    Write32(ctx->esi + kPairs, 0);
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (source map), ret 4: eax = this, a copy with the source's bucket count, rehashed.
GUEST_FUNCTION(0x9b6e0, string_map_copy_assign) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    CallThiscall(ctx, 0x9b6f0, string_map_assign, ctx->esi, ctx->edi);
    Write32(ctx->esi + kBucketCount, Read32(ctx->edi + kBucketCount));
    CallThiscall(ctx, 0x9b6fb, map_rehash_b, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (archive, map) -> eax = the archive: serialised, and rehashed after loading.
GUEST_FUNCTION(0x9b710, string_map_archive_op) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    CallCdecl(ctx, 0x9b71f, string_map_serialize, ctx->esi, Stack(ctx, 0xC));
    if (Read32(ctx->esi + kArchiveLoading) != 0) CallThiscall(ctx, 0x9b732, map_rehash_b, Stack(ctx, 0xC));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the buckets freed, then the pairs.
GUEST_FUNCTION(0x9b750, string_map_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kBuckets) != 0) FreeMapBlock(ctx, 0x9b769, Read32(ctx->esi + kBuckets));
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 0);
    ctx->ecx = ctx->esi;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, string_map_pairs_destroy);
}

// this-call: eax = this, an empty map with 8 empty buckets. Its frame destroys the pair
// array when the rehash throws: the clean-up the frame runs is not known, and the pair
// array is the one member built before the rehash (empty then, so nothing is freed).
GUEST_FUNCTION(0x9b890, string_map_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kPairs, 0);
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, 0);
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 8);
    HostUnwindActionEnter(ctx, 0x99950, ctx->esi);
    CallThiscall(ctx, 0x9b8c4, map_rehash_b, ctx->esi);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
