// The canvas's palette-remap map: a hash map from an object pointer (a source texture) to
// a byte array (its remap table). Chains hold pair indices, so the pair storage can move;
// a new pair goes to the head of its chain; the buckets double once the pairs outnumber
// twice the buckets plus 8. Return addresses are chosen inside each routine.
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/record_array_removal.h"

GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x165e0, dyn_array_assign_1);
GUEST_EXTERN(0x30330, dyn_array_realloc);

namespace guest {
namespace {
constexpr uint32_t kAllocator = 0x2961a0, kAllocateSlot = 0, kFreeSlot = 2;
constexpr uint32_t kBucketTag = 0x22aa70;
constexpr uint32_t kPairBytes = 20;
constexpr uint32_t kBuckets = 12, kBucketCount = 16;
constexpr uint32_t kPairNext = 0, kPairKey = 4, kPairValue = 8;
constexpr uint32_t kNoPair = 0xFFFFFFFF;

uint32_t Pair(uint32_t map, uint32_t index) { return Read32(map) + kPairBytes * index; }

// The key object's table index (its header word at +4), 0 for a key of 0, masked to a bucket.
uint32_t BucketOf(uint32_t map, uint32_t key) {
    const uint32_t hash = key != 0 ? Read32(key + 4) : 0;
    return hash & (Read32(map + kBucketCount) - 1);
}

void FreeBlock(GuestContext* ctx, uint32_t ret, uint32_t block) {
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, ret, VirtualTarget(allocator, kFreeSlot), allocator, block);
}

// The index of the pair holding `key` in its chain, or -1.
uint32_t FindPair(uint32_t map, uint32_t key) {
    uint32_t i = Read32(Read32(map + kBuckets) + 4 * BucketOf(map, key));
    while (i != kNoPair && Read32(Pair(map, i) + kPairKey) != key) i = Read32(Pair(map, i) + kPairNext);
    return i;
}

}  // namespace
}  // namespace guest

// this-call (address of key), ret 4: eax = the address of the key's value, or 0.
GUEST_FUNCTION(0xf6e00, remap_map_find) {
    using namespace guest;
    const uint32_t map = ctx->ecx;
    const uint32_t i = FindPair(map, Read32(Arg(ctx, 0)));
    ctx->eax = i == kNoPair ? 0 : Pair(map, i) + kPairValue;
    return Ret(ctx, 4);
}

// this-call: a new bucket array of the current bucket count, every pair relinked in
// ascending order, the old array freed.
GUEST_FUNCTION(0xf6e50, remap_map_rehash) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t buckets = Read32(ctx->esi + kBucketCount);
    const uint32_t allocator = Read32(kAllocator);
    CallThiscall(ctx, 0xf6e6d, VirtualTarget(allocator, kAllocateSlot), allocator, 4 * buckets, kBucketTag);
    ctx->edi = ctx->eax;
    // The guest goes on without testing the array and would fill it at address 0.
    if (ctx->edi == 0) FailGuestState(ctx, 0xf6e50, "the remap map's bucket array could not be allocated");
    for (uint32_t b = 0; b < buckets; ++b) Write32(ctx->edi + 4 * b, kNoPair);
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 4)); ++i) {
        const uint32_t pair = Pair(ctx->esi, i);
        const uint32_t slot = ctx->edi + 4 * (Read32(pair + kPairKey) != 0 ? Read32(Read32(pair + kPairKey) + 4) & (buckets - 1) : 0);
        Write32(pair + kPairNext, Read32(slot));
        Write32(slot, i);
        YieldCheck(ctx);
    }
    if (Read32(ctx->esi + kBuckets) != 0) FreeBlock(ctx, 0xf6ec9, Read32(ctx->esi + kBuckets));
    Write32(ctx->esi + kBuckets, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (address of the source byte array), ret 4: sized to the source's count, its
// bytes copied (whole words, then the rest).
GUEST_FUNCTION(0xf6ee0, dyn_array_copy_construct_elem1) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->esi = Stack(ctx, 0xc);
    const uint32_t count = Read32(ctx->esi + 4);
    Write32(ctx->edi, 0);
    Write32(ctx->edi + 4, count);
    Write32(ctx->edi + 8, count);
    CallThiscall(ctx, 0xf6f04, dyn_array_realloc, ctx->edi, 1u);
    const uint32_t to = Read32(ctx->edi), from = Read32(ctx->esi);
    CopyBytes(to, from, count);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on a pair (address of key, address of value), ret 8, eax = the pair: the key
// and a copy of the value; the next index is left to the caller.
GUEST_FUNCTION(0xf6f80, remap_pair_construct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kPairKey, Read32(Stack(ctx, 8)));
    CallThiscall(ctx, 0xf6f97, dyn_array_copy_construct_elem1, ctx->esi + kPairValue, Stack(ctx, 0xc));
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on a pair: its value's bytes freed.
GUEST_FUNCTION(0xf6fa0, remap_pair_destroy) {
    ctx->ecx += guest::kPairValue;
    return TailCall(ctx, dyn_array_destroy_elem1);
}

// this-call (address of key, address of value), ret 8: eax = the new pair's value.
GUEST_FUNCTION(0xf71f0, remap_map_add) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    DynArrayAppendIndex(ctx, ctx->esi, kPairBytes, 0xf7225, dyn_array_realloc);
    ctx->edi = ctx->eax;
    CallThiscall(ctx, 0xf7240, remap_pair_construct, Pair(ctx->esi, ctx->edi), Stack(ctx, 0xc), Stack(ctx, 0x10));
    const uint32_t count = Read32(ctx->esi + 4);
    const uint32_t slot = Read32(ctx->esi + kBuckets) + 4 * BucketOf(ctx->esi, Read32(Pair(ctx->esi, ctx->edi) + kPairKey));
    Write32(Pair(ctx->esi, ctx->edi) + kPairNext, Read32(slot));
    Write32(slot, count - 1);
    if (S32(2 * Read32(ctx->esi + kBucketCount) + 8) < S32(count)) {
        Write32(ctx->esi + kBucketCount, 2 * Read32(ctx->esi + kBucketCount));
        ctx->ecx = ctx->esi;
        Call(ctx, 0xf727d, remap_map_rehash);
    }
    ctx->eax = Pair(ctx->esi, ctx->edi) + kPairValue;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (address of key, address of value), ret 8: an existing pair's bytes replaced
// (its index kept), else a new pair; eax = the stored value.
GUEST_FUNCTION(0xf7290, remap_map_set) {
    using namespace guest;
    const uint32_t map = ctx->ecx;
    const uint32_t i = FindPair(map, Read32(Arg(ctx, 0)));
    if (i == kNoPair) return TailCall(ctx, remap_map_add);
    CallThiscall(ctx, 0xf72f5, dyn_array_assign_1, Pair(map, i) + kPairValue, Arg(ctx, 1));
    ctx->eax = Pair(map, i) + kPairValue;
    return Ret(ctx, 8);
}

// this-call on the pair array (first, n), ret 8: the checks of lines 501 to 503, each pair
// of the range destroyed, then the generic removal.
// The return addresses follow the layout of the same remover for 20-byte pairs at 0x3db50
// (entry + 0x21, 0x3d, 0x60, 0x7a, 0x90): it puts the calls of lines 502 and 503 over the
// entries 0xf734b and 0xf736c, which begin inside those calls.
namespace guest {
namespace {
constexpr RecordRemovalSite kPairRemoval{kPairBytes, remap_pair_destroy, 0xf7331, 0xf734d, 0xf7370, 0xf738a, 0xf73a0};
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0xf7310, remap_pairs_remove) { guest::RecordArrayRemoveBody(ctx, guest::kPairRemoval, guest::kRemovalFromStart); }
// Inside the line-502 call, among the line-503 argument pushes and inside the line-503
// call: each falls back into the routine's own instructions within a few bytes.
GUEST_UNTRANSLATED_ENTRY(0xf734b, remap_pairs_remove_f734b);
GUEST_UNTRANSLATED_ENTRY(0xf7365, remap_pairs_remove_f7365);
GUEST_UNTRANSLATED_ENTRY(0xf736c, remap_pairs_remove_f736c);

// this-call on the pair array: every pair removed, the storage freed, the record zeroed.
GUEST_FUNCTION(0xf7b40, remap_pairs_destroy) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xf7b50, remap_pairs_remove, ctx->esi, 0u, Read32(ctx->esi + 4));
    if (Read32(ctx->esi) != 0) FreeBlock(ctx, 0xf7b60, Read32(ctx->esi));
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the bucket array freed, the bucket count 0, then the pairs destroyed.
GUEST_FUNCTION(0xf80c0, remap_map_destroy) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kBuckets) != 0) FreeBlock(ctx, 0xf80d8, Read32(ctx->esi + kBuckets));
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 0);
    ctx->ecx = ctx->esi;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, remap_pairs_destroy);
}

// this-call, eax = the map: empty, 8 buckets of -1.
GUEST_FUNCTION(0xf8130, remap_map_construct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 8);
    Call(ctx, 0xf8150, remap_map_rehash);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
