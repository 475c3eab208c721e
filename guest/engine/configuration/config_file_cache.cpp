// Configuration files: the section and file maps (name-keyed, letter case ignored), the
// string pair map constructors they use, the writer of one cached file, and the cache of
// configuration files with its text syntax.
#include "guest/engine/configuration/config_sections.h"
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/string_map_common.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x135c0, wcs_copy_n_terminated);
GUEST_EXTERN(0x2f6a0, wide_string_hash_nocase);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x31dc0, file_load_to_wide_string);
GUEST_EXTERN(0x31ff0, file_save_wide_string);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x96630, string_map_pair_copy_construct);
GUEST_EXTERN(0x977e0, string_map_add);
GUEST_EXTERN(0x986e0, string_map_assign);
GUEST_EXTERN(0x99950, string_map_pairs_destroy);
GUEST_EXTERN(0x9b750, string_map_destroy);
GUEST_EXTERN(0xa3e00, map_find_string_key_nocase);

namespace guest {
void config_section_map_rehash(GuestContext* ctx);
void config_file_map_rehash(GuestContext* ctx);
void config_section_pair_construct(GuestContext* ctx);
void config_section_pair_copy_construct(GuestContext* ctx);
void config_section_pair_destroy(GuestContext* ctx);
void config_section_pairs_empty(GuestContext* ctx);
void config_section_pairs_destroy(GuestContext* ctx);
void config_section_pairs_copy_construct(GuestContext* ctx);
void config_section_pairs_assign(GuestContext* ctx);
void config_section_map_add(GuestContext* ctx);
void config_section_map_copy_construct(GuestContext* ctx);
void config_section_map_destroy(GuestContext* ctx);
void config_file_pair_construct(GuestContext* ctx);
void config_file_pair_destroy(GuestContext* ctx);
void config_file_pairs_remove(GuestContext* ctx);
void config_file_map_add(GuestContext* ctx);
void string_map_pairs_copy_construct(GuestContext* ctx);
void string_map_copy_construct(GuestContext* ctx);
void string_map_construct_cce60(GuestContext* ctx);
void config_section_map_find(GuestContext* ctx);
void config_section_map_set(GuestContext* ctx);
void config_file_map_find(GuestContext* ctx);
void config_file_map_set(GuestContext* ctx);
void config_file_map_remove(GuestContext* ctx);
void config_file_pairs_empty(GuestContext* ctx);
void config_file_entry_construct(GuestContext* ctx);
void config_file_entry_save(GuestContext* ctx);
void config_file_entry_load(GuestContext* ctx);
void config_cache_find_file(GuestContext* ctx);
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kBucketTag = 0x22aa70;
// Map record: +0 pairs, +4 count, +8 max, +12 buckets, +16 bucket count.
constexpr uint32_t kPairs = 0, kCount = 4, kMax = 8, kBuckets = 12, kBucketCount = 16;
// Pair: +0 next, +4 key, +16 value.
constexpr uint32_t kNext = 0, kKey = 4, kValue = 16;
constexpr uint32_t kStringPairSize = 28, kSectionPairSize = 36, kFilePairSize = 44;
// File entry: +0 sections, +20 dirty, +24 no-save.
constexpr uint32_t kDirty = 20, kNoSave = 24;
constexpr uint32_t kNoChain = 0xFFFFFFFFu;
// The file manager and its slots: 2 a file's size (negative: none), 18 the name to use for
// a name and a mode.
constexpr uint32_t kFileManagerGlobal = 0x2961a4;
constexpr uint32_t kSlotFileSize = 2, kSlotFileNameFor = 18;
// Configuration cache: +4 the file map, +24 the default file name, +36 the second name.
constexpr uint32_t kCacheFiles = 4, kDefaultFileName = 24, kSecondFileName = 36;
// The working buffer of the file lookup, in characters with its terminating 0.
constexpr uint32_t kNameBufferChars = 256;
constexpr uint32_t kCR = 13, kLF = 10, kOpenBracket = 91, kCloseBracket = 93, kQuote = 34, kFullStop = 46;

uint32_t PairAt(uint32_t array, uint32_t pair_size, uint32_t index) { return Read32(array + kPairs) + pair_size * index; }

// The bucket word of a hash in a map.
uint32_t BucketWord(uint32_t map, uint32_t hash) {
    return Read32(map + kBuckets) + 4 * (hash & (Read32(map + kBucketCount) - 1));
}

// The pieces that differ between the section map (36-byte pairs) and the file map (44).
struct PairKind {
    uint32_t pair_size;
    GuestFunction construct;      // (key text, value) on pair memory
    GuestFunction destroy;        // on a pair
    GuestFunction rehash;         // on the map
};
const PairKind kSectionPairs{kSectionPairSize, config_section_pair_construct, config_section_pair_destroy,
                             config_section_map_rehash};
const PairKind kFilePairs{kFilePairSize, config_file_pair_construct, config_file_pair_destroy, config_file_map_rehash};

uint32_t FileManagerCall(GuestContext* ctx, uint32_t return_address, uint32_t slot, uint32_t a) {
    const uint32_t manager = Read32(kFileManagerGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(manager, slot), manager, a);
    return ctx->eax;
}
uint32_t FileNameFor(GuestContext* ctx, uint32_t return_address, uint32_t name, uint32_t mode) {
    const uint32_t manager = Read32(kFileManagerGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(manager, kSlotFileNameFor), manager, name, mode);
    return ctx->eax;
}
void ZeroString(uint32_t string) {
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
}

// Find, this-call (key string), ret 4: eax = the matching pair's value or 0. esi = the
// map, ebx = the searched text, edi = the chain index.
void MapFindBody(GuestContext* ctx, uint32_t pair_size, uint32_t hash_return, uint32_t compare_return) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = MapStringText(Stack(ctx, 0x10));
    CallCdecl(ctx, hash_return, wide_string_hash_nocase, ctx->ebx);
    ctx->edi = Read32(BucketWord(ctx->esi, ctx->eax));
    while (ctx->edi != kNoChain) {
        const uint32_t pair = PairAt(ctx->esi, pair_size, ctx->edi);
        CallCdecl(ctx, compare_return, wcs_compare_nocase, MapStringText(pair + kKey), ctx->ebx);
        if (ctx->eax == 0) {
            ctx->eax = PairAt(ctx->esi, pair_size, ctx->edi) + kValue;
            goto done;
        }
        ctx->edi = Read32(PairAt(ctx->esi, pair_size, ctx->edi) + kNext);
        YieldCheck(ctx);
    }
    ctx->eax = 0;
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 4);
}

// Rehash, this-call: a new bucket array of the map's bucket count, all -1, the pairs
// linked at the heads of their chains in ascending index order; the old array freed.
void MapRehashBody(GuestContext* ctx, uint32_t entry, uint32_t pair_size, uint32_t alloc_return,
                   uint32_t hash_return, uint32_t free_return) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, alloc_return, VirtualTarget(allocator, 0), allocator, Read32(ctx->esi + kBucketCount) * 4,
                 kBucketTag);
    ctx->edi = ctx->eax;
    // The guest goes on without testing the array and would fill it at address 0.
    if (ctx->edi == 0) FailGuestState(ctx, entry, "the map's bucket array could not be allocated");
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kBucketCount)); ++ctx->ebx) {
        Write32(ctx->edi + 4 * ctx->ebx, kNoChain);
        YieldCheck(ctx);
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kCount)); ++ctx->ebx) {
        CallCdecl(ctx, hash_return, wide_string_hash_nocase, MapStringText(PairAt(ctx->esi, pair_size, ctx->ebx) + kKey));
        const uint32_t word = ctx->edi + 4 * (ctx->eax & (Read32(ctx->esi + kBucketCount) - 1));
        Write32(PairAt(ctx->esi, pair_size, ctx->ebx) + kNext, Read32(word));
        Write32(word, ctx->ebx);
        YieldCheck(ctx);
    }
    if (Read32(ctx->esi + kBuckets) != 0) FreeMapBlock(ctx, free_return, Read32(ctx->esi + kBuckets));
    Write32(ctx->esi + kBuckets, ctx->edi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}

// Add, this-call (key text, value), ret 8: eax = the new pair's value. No lookup.
void MapAddBody(GuestContext* ctx, const PairKind& kind, uint32_t entry, uint32_t first_return) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    AppendPairSlot(ctx, ctx->esi, kind.pair_size, first_return);
    ctx->edi = PairAt(ctx->esi, kind.pair_size, ctx->eax);
    // A pair at address 0 (storage that was not given) would be built and linked there.
    if (ctx->edi == 0) FailGuestState(ctx, entry, "configuration map pair storage missing");
    CallThiscall(ctx, first_return + 0x10, kind.construct, ctx->edi, Stack(ctx, 0xC), Stack(ctx, 0x10));
    CallCdecl(ctx, first_return + 0x20, wide_string_hash_nocase, MapStringText(ctx->edi + kKey));
    const uint32_t word = BucketWord(ctx->esi, ctx->eax);
    Write32(ctx->edi + kNext, Read32(word));
    Write32(word, Read32(ctx->esi + kCount) - 1);
    if (S32(Read32(ctx->esi + kCount)) > S32(2 * Read32(ctx->esi + kBucketCount) + 8)) {
        Write32(ctx->esi + kBucketCount, Read32(ctx->esi + kBucketCount) * 2);
        CallThiscall(ctx, first_return + 0x30, kind.rehash, ctx->esi);
    }
    ctx->eax = ctx->edi + kValue;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}

// Remove a run, this-call (index, count), ret 8: the three range assertions, the pairs
// destroyed in ascending order, the gap closed. When the error device returns from an
// assertion a run that writes nothing goes on, as the guest's does; a run that would have
// pairs destroyed or bytes moved outside the array fails the state instead.
void PairsRemoveBody(GuestContext* ctx, const PairKind& kind, uint32_t first_return) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = Stack(ctx, 0x10);  // index
    bool reported = false;
    if (S32(ctx->ebx) < 0) {
        CallCdecl(ctx, first_return, guest_assert_fail, 0x2298d4u, 0x2298e0u, 501u);
        reported = true;
    }
    if (S32(ctx->ebx) > S32(Read32(ctx->esi + kCount))) {
        CallCdecl(ctx, first_return + 0x10, guest_assert_fail, 0x2298c4u, 0x2298e0u, 502u);
        reported = true;
    }
    if (S32(ctx->ebx + Stack(ctx, 0x14)) > S32(Read32(ctx->esi + kCount))) {
        CallCdecl(ctx, first_return + 0x20, guest_assert_fail, 0x2298acu, 0x2298e0u, 503u);
        reported = true;
    }
    if (reported && (RangeLoopWritesOutside(Read32(ctx->esi + kCount), ctx->ebx, Stack(ctx, 0x14)) ||
                     RemovalMoveWritesOutside(Read32(ctx->esi + kCount), ctx->ebx, Stack(ctx, 0x14), kind.pair_size)))
        FailGuestState(ctx, first_return, "pair removal: the run lies outside the array");
    for (ctx->edi = ctx->ebx; S32(ctx->edi) < S32(ctx->ebx + Stack(ctx, 0x14)); ++ctx->edi) {
        CallThiscall(ctx, first_return + 0x30, kind.destroy, PairAt(ctx->esi, kind.pair_size, ctx->edi));
        YieldCheck(ctx);
    }
    CallThiscall(ctx, first_return + 0x40, dyn_array_remove, ctx->esi, ctx->ebx, Stack(ctx, 0x14), kind.pair_size);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}

// Empty, this-call (slack), ret 4: every pair destroyed, count 0, max = slack, resized.
void PairsEmptyBody(GuestContext* ctx, const PairKind& kind, uint32_t destroy_return, uint32_t realloc_return) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kCount)); ++ctx->edi) {
        CallThiscall(ctx, destroy_return, kind.destroy, PairAt(ctx->esi, kind.pair_size, ctx->edi));
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, Stack(ctx, 0xC));
    CallThiscall(ctx, realloc_return, dyn_array_realloc, ctx->esi, kind.pair_size);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// Destroy a pair array, this-call: the run (0, count) removed, the storage freed, zeroed.
void PairsDestroyBody(GuestContext* ctx, GuestFunction remove, uint32_t remove_return, uint32_t free_return) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, remove_return, remove, ctx->esi, 0u, Read32(ctx->esi + kCount));
    if (Read32(ctx->esi + kPairs) != 0) FreeMapBlock(ctx, free_return, Read32(ctx->esi + kPairs));
    Write32(ctx->esi + kPairs, 0);
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, 0);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// Copy construct a pair array, this-call (source array), ret 4: eax = this, room for the
// source's pairs, each copied in order. Its frame destroys the array when a copy throws.
void PairsCopyConstructBody(GuestContext* ctx, uint32_t pair_size, GuestFunction copy_pair,
                            uint32_t destroy_array, uint32_t first_return) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    Write32(ctx->esi + kPairs, 0);
    Write32(ctx->esi + kCount, Read32(ctx->edi + kCount));
    Write32(ctx->esi + kMax, Read32(ctx->edi + kCount));
    CallThiscall(ctx, first_return, dyn_array_realloc, ctx->esi, pair_size);
    Write32(ctx->esi + kCount, 0);
    HostUnwindActionEnter(ctx, destroy_array, ctx->esi);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + kCount)); ++ctx->ebx) {
        AppendPairSlot(ctx, ctx->esi, pair_size, first_return + 0x10);
        const uint32_t pair = PairAt(ctx->esi, pair_size, ctx->eax);
        if (pair != 0) CallThiscall(ctx, first_return + 0x20, copy_pair, pair, PairAt(ctx->edi, pair_size, ctx->ebx));
        YieldCheck(ctx);
    }
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 4);
}

// Copy construct a map, this-call (source map), ret 4: eax = this, the source's pairs
// copied, its bucket count taken, rebuilt. Its frame destroys the pairs when the rebuild
// throws.
void MapCopyConstructBody(GuestContext* ctx, GuestFunction copy_pairs, GuestFunction rehash, uint32_t destroy_pairs,
                          uint32_t first_return) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    CallThiscall(ctx, first_return, copy_pairs, ctx->esi, ctx->edi);
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, Read32(ctx->edi + kBucketCount));
    HostUnwindActionEnter(ctx, destroy_pairs, ctx->esi);
    CallThiscall(ctx, first_return + 0x10, rehash, ctx->esi);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// config_file_map_set: ebx, ebp, esi, edi pushed in that order; edi = the map, ebp = the
// key text, ebx = the chain index, esi = the pair, the given entry at [esp+0x18]. Entry 1
// (0xce2fe) joins after the stored entry's sections were rebuilt, with esi = the stored
// pair: it copies the dirty and no-save words and returns the stored entry.
void FileMapSetBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto copy_words;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->ebp = Stack(ctx, 0x14);
    CallCdecl(ctx, 0xce289, wide_string_hash_nocase, ctx->ebp);
    ctx->ebx = Read32(BucketWord(ctx->edi, ctx->eax));
    while (ctx->ebx != kNoChain) {
        ctx->esi = PairAt(ctx->edi, kFilePairSize, ctx->ebx);
        CallCdecl(ctx, 0xce2b5, wcs_compare_nocase, MapStringText(ctx->esi + kKey), ctx->ebp);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0xce2d8, config_section_pairs_assign, ctx->esi + kValue, Stack(ctx, 0x18));
            Write32(ctx->esi + kValue + kBucketCount, Read32(Stack(ctx, 0x18) + kBucketCount));
            CallThiscall(ctx, 0xce2fe, config_section_map_rehash, ctx->esi + kValue);
            goto copy_words;
        }
        ctx->ebx = Read32(ctx->esi + kNext);
        YieldCheck(ctx);
    }
    ctx->ecx = ctx->edi;
    PushArgs(ctx, ctx->ebp, Stack(ctx, 0x18));
    Call(ctx, 0xce318, config_file_map_add);
    goto done;
copy_words:
    Write32(ctx->esi + kValue + kDirty, Read32(Stack(ctx, 0x18) + kDirty));
    Write32(ctx->esi + kValue + kNoSave, Read32(Stack(ctx, 0x18) + kNoSave));
    ctx->eax = ctx->esi + kValue;
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// ---- section and file maps: find and rebuild ----

// this-call (key string), ret 4: eax = the section's string map, or 0.
GUEST_FUNCTION(0xc74b0, config_section_map_find) { MapFindBody(ctx, kSectionPairSize, 0xc74d8, 0xc7510); }
// this-call (key string), ret 4: eax = the file's entry, or 0.
GUEST_FUNCTION(0xc7550, config_file_map_find) { MapFindBody(ctx, kFilePairSize, 0xc7578, 0xc75b0); }
GUEST_FUNCTION(0xc75f0, config_section_map_rehash) {
    MapRehashBody(ctx, 0xc75f0, kSectionPairSize, 0xc7610, 0xc7650, 0xc7690);
}
GUEST_FUNCTION(0xc76b0, config_file_map_rehash) { MapRehashBody(ctx, 0xc76b0, kFilePairSize, 0xc76d0, 0xc7710, 0xc7750); }

// ---- string pair map constructors ----

// this-call (source pair array), ret 4: eax = this, a copy of the source's 28-byte pairs.
GUEST_FUNCTION(0xc9b20, string_map_pairs_copy_construct) {
    PairsCopyConstructBody(ctx, kStringPairSize, string_map_pair_copy_construct, 0x99950, 0xc9b50);
}
// this-call (source map), ret 4: eax = this, a copy of the source map.
GUEST_FUNCTION(0xcbf90, string_map_copy_construct) {
    MapCopyConstructBody(ctx, string_map_pairs_copy_construct, map_rehash_b, 0x99950, 0xcbfb0);
}
// this-call: eax = this, an empty map with 8 empty buckets (the same construction as the
// string pair map's own). Its frame destroys the (empty) pair array when the rebuild throws.
GUEST_FUNCTION(0xcce60, string_map_construct_cce60) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kPairs, 0);
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, 0);
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 8);
    HostUnwindActionEnter(ctx, 0x99950, ctx->esi);
    CallThiscall(ctx, 0xcce94, map_rehash_b, ctx->esi);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- section pairs ----

// this-call on a pair: its string map destroyed, then its key.
GUEST_FUNCTION(0xcd570, config_section_pair_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xcd58c, string_map_destroy, ctx->esi + kValue);
    ctx->ecx = ctx->esi + kKey;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, wide_string_destroy);
}
// this-call on pair memory (source pair), ret 4: eax = the pair, next, key and map copied.
// The key is destroyed again when the map's copy throws.
GUEST_FUNCTION(0xcd5c0, config_section_pair_copy_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    Write32(ctx->esi + kNext, Read32(ctx->edi + kNext));
    CallThiscall(ctx, 0xcd5e1, wide_string_copy_construct, ctx->esi + kKey, ctx->edi + kKey);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kKey);
    CallThiscall(ctx, 0xcd5f9, string_map_copy_construct, ctx->esi + kValue, ctx->edi + kValue);
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// this-call (source pair array), ret 4: a copy of the source's 36-byte pairs.
GUEST_FUNCTION(0xcd620, config_section_pairs_copy_construct) {
    PairsCopyConstructBody(ctx, kSectionPairSize, config_section_pair_copy_construct, 0xcd9b0, 0xcd650);
}
// this-call on pair memory (key text, string map), ret 8: eax = the pair; next is left to
// the caller. The key is destroyed again when the map's copy throws.
GUEST_FUNCTION(0xcd800, config_section_pair_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xcd815, wide_string_construct_text, ctx->esi + kKey, Stack(ctx, 8));
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kKey);
    CallThiscall(ctx, 0xcd835, string_map_copy_construct, ctx->esi + kValue, Stack(ctx, 0xC + kHostUnwindActionBytes));
    HostUnwindActionLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0xcd860, config_section_pairs_remove) { PairsRemoveBody(ctx, kSectionPairs, 0xcd88a); }
GUEST_FUNCTION(0xcd900, config_section_map_add) { MapAddBody(ctx, kSectionPairs, 0xcd900, 0xcd92a); }
GUEST_FUNCTION(0xcd9b0, config_section_pairs_destroy) {
    PairsDestroyBody(ctx, config_section_pairs_remove, 0xcd9c4, 0xcd9e2);
}
GUEST_FUNCTION(0xcda20, config_section_pairs_empty) { PairsEmptyBody(ctx, kSectionPairs, 0xcda42, 0xcda60); }
// this-call (source map), ret 4: a copy of the source's sections with its bucket count.
GUEST_FUNCTION(0xcda70, config_section_map_copy_construct) {
    MapCopyConstructBody(ctx, config_section_pairs_copy_construct, config_section_map_rehash, 0xcd9b0, 0xcda84);
}
// this-call (source pair array), ret 4: eax = this, its pairs copies of the source's; the
// buckets are not touched.
GUEST_FUNCTION(0xcdad0, config_section_pairs_assign) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    if (ctx->edi != ctx->esi) {
        CallThiscall(ctx, 0xcdaef, config_section_pairs_empty, ctx->esi, Read32(ctx->edi + kCount));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + kCount)); ++ctx->ebx) {
            AppendPairSlot(ctx, ctx->esi, kSectionPairSize, 0xcdb17);
            const uint32_t pair = PairAt(ctx->esi, kSectionPairSize, ctx->eax);
            if (pair != 0)
                CallThiscall(ctx, 0xcdb37, config_section_pair_copy_construct, pair,
                             PairAt(ctx->edi, kSectionPairSize, ctx->ebx));
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
// this-call: the buckets freed, then the pairs.
GUEST_FUNCTION(0xcdb60, config_section_map_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kBuckets) != 0) FreeMapBlock(ctx, 0xcdb79, Read32(ctx->esi + kBuckets));
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 0);
    ctx->ecx = ctx->esi;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, config_section_pairs_destroy);
}
// this-call (key text, string map), ret 8: eax = the stored map, now a copy of the given
// one with its bucket count, or the new pair's copy.
GUEST_FUNCTION(0xcdbd0, config_section_map_set) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->ebp = Stack(ctx, 0x14);
    CallCdecl(ctx, 0xcdbe9, wide_string_hash_nocase, ctx->ebp);
    ctx->ebx = Read32(BucketWord(ctx->edi, ctx->eax));
    while (ctx->ebx != kNoChain) {
        ctx->esi = PairAt(ctx->edi, kSectionPairSize, ctx->ebx);
        CallCdecl(ctx, 0xcdc15, wcs_compare_nocase, MapStringText(ctx->esi + kKey), ctx->ebp);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0xcdc34, string_map_assign, ctx->esi + kValue, Stack(ctx, 0x18));
            Write32(ctx->esi + kValue + kBucketCount, Read32(Stack(ctx, 0x18) + kBucketCount));
            CallThiscall(ctx, 0xcdc4a, map_rehash_b, ctx->esi + kValue);
            ctx->eax = ctx->esi + kValue;
            goto done;
        }
        ctx->ebx = Read32(ctx->esi + kNext);
        YieldCheck(ctx);
    }
    ctx->ecx = ctx->edi;
    PushArgs(ctx, ctx->ebp, Stack(ctx, 0x18));
    Call(ctx, 0xcdc63, config_section_map_add);
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// ---- file pairs and entries ----

// this-call on a pair: the entry's sections destroyed, then the key.
GUEST_FUNCTION(0xcdfb0, config_file_pair_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xcdfcc, config_section_map_destroy, ctx->esi + kValue);
    ctx->ecx = ctx->esi + kKey;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, wide_string_destroy);
}
// this-call: eax = this, an entry with no sections, 8 empty buckets, clean and savable.
GUEST_FUNCTION(0xce000, config_file_entry_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kPairs, 0);
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, 0);
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 8);
    HostUnwindActionEnter(ctx, 0xcd9b0, ctx->esi);
    CallThiscall(ctx, 0xce034, config_section_map_rehash, ctx->esi);
    HostUnwindActionLeave(ctx);
    Write32(ctx->esi + kDirty, 0);
    Write32(ctx->esi + kNoSave, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// this-call on pair memory (key text, entry), ret 8: eax = the pair, the entry copied.
// The key is destroyed again when the sections' copy throws.
GUEST_FUNCTION(0xce060, config_file_pair_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);  // the entry
    CallThiscall(ctx, 0xce079, wide_string_construct_text, ctx->esi + kKey, Stack(ctx, 0xC));
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kKey);
    CallThiscall(ctx, 0xce095, config_section_map_copy_construct, ctx->esi + kValue, ctx->edi);
    HostUnwindActionLeave(ctx);
    Write32(ctx->esi + kValue + kDirty, Read32(ctx->edi + kDirty));
    Write32(ctx->esi + kValue + kNoSave, Read32(ctx->edi + kNoSave));
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0xce0d0, config_file_map_add) { MapAddBody(ctx, kFilePairs, 0xce0d0, 0xce0fa); }
GUEST_FUNCTION(0xce180, config_file_pairs_remove) { PairsRemoveBody(ctx, kFilePairs, 0xce1aa); }
GUEST_FUNCTION(0xce220, config_file_pairs_empty) { PairsEmptyBody(ctx, kFilePairs, 0xce242, 0xce260); }
// this-call (key text, entry), ret 8: eax = the stored entry, now a copy of the given one,
// or the new pair's copy.
GUEST_FUNCTION(0xce270, config_file_map_set) { FileMapSetBody(ctx, 0); }
GUEST_ENTRY(0xce2fe, config_file_map_set_ce2fe) { FileMapSetBody(ctx, 1); }
// this-call (key text), ret 4: eax = the number of pairs removed. Walking down keeps the
// indices still to visit valid; after a removal the buckets shrink and are rebuilt.
GUEST_FUNCTION(0xce320, config_file_map_remove) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = 0;
    for (ctx->edi = Read32(ctx->esi + kCount) - 1; S32(ctx->edi) >= 0; --ctx->edi) {
        CallCdecl(ctx, 0xce34e, wcs_compare_nocase, MapStringText(PairAt(ctx->esi, kFilePairSize, ctx->edi) + kKey),
                  Stack(ctx, 0x10));
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0xce35c, config_file_pairs_remove, ctx->esi, ctx->edi, 1u);
            ++ctx->ebx;
        }
        YieldCheck(ctx);
    }
    if (ctx->ebx != 0) {
        while (S32(Read32(ctx->esi + kBucketCount)) > S32(2 * Read32(ctx->esi + kCount) + 8)) {
            Write32(ctx->esi + kBucketCount, Read32(ctx->esi + kBucketCount) >> 1);
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0xce396, config_file_map_rehash, ctx->esi);
    }
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0xce3b0, config_file_pairs_destroy) { PairsDestroyBody(ctx, config_file_pairs_remove, 0xce3c4, 0xce3e2); }

// ---- the writer ----

// this-call (file name text), ret 4: eax = 1 when nothing had to be written (clean, or
// never to be saved), else whether the file was written. The dirty word is cleared before
// the text is built, so a failed or empty write leaves the entry clean. Frame: the file
// name string at [esp], the text at [esp+12], each formatted piece at [esp+24]; esi = the
// entry, ebx = the section index, edi = the pair index, ebp = the section pair.
GUEST_FUNCTION(0xc8d10, config_file_entry_save) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 36;
    const uint32_t file_name = ctx->esp, text = ctx->esp + 12, piece = ctx->esp + 24;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f254);
    constexpr uint32_t kName = 4 + 16 + 36 + kHostGuardBytes;
    if (Read32(ctx->esi + kDirty) == 0 || Read32(ctx->esi + kNoSave) != 0) {
        ctx->eax = 1;
    } else {
        Write32(ctx->esi + kDirty, 0);
        const uint32_t name_to_use = FileNameFor(ctx, 0xc8d5e, Stack(ctx, kName), 3);
        ZeroString(file_name);
        CallThiscall(ctx, 0xc8d75, wide_string_assign_text, file_name, name_to_use);
        ZeroString(text);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kCount)); ++ctx->ebx) {
            ctx->ebp = PairAt(ctx->esi, kSectionPairSize, ctx->ebx);
            CallCdecl(ctx, 0xc8dbd, wide_string_printf, piece, 0x24f28cu, MapStringText(ctx->ebp + kKey));
            CallThiscall(ctx, 0xc8dcf, wide_string_append_text, text, MapStringText(piece));
            CallThiscall(ctx, 0xc8dd8, wide_string_destroy, piece);
            for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->ebp + kValue + kCount)); ++ctx->edi) {
                const uint32_t pair = PairAt(ctx->ebp + kValue, kStringPairSize, ctx->edi);
                CallCdecl(ctx, 0xc8e2a, wide_string_printf, piece, 0x24f27cu, MapStringText(pair + kKey),
                          MapStringText(pair + kValue));
                CallThiscall(ctx, 0xc8e3c, wide_string_append_text, text, MapStringText(piece));
                CallThiscall(ctx, 0xc8e45, wide_string_destroy, piece);
                YieldCheck(ctx);
            }
            CallCdecl(ctx, 0xc8e6a, wide_string_printf, piece, 0x233f28u);
            CallThiscall(ctx, 0xc8e7c, wide_string_append_text, text, MapStringText(piece));
            CallThiscall(ctx, 0xc8e85, wide_string_destroy, piece);
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0xc8ebd, file_save_wide_string, text, MapStringText(file_name), Read32(kFileManagerGlobal), 0u);
        ctx->edi = ctx->eax;
        CallThiscall(ctx, 0xc8ed0, wide_string_destroy, text);
        CallThiscall(ctx, 0xc8ede, wide_string_destroy, file_name);
        ctx->eax = ctx->edi;
    }
    HostGuardLeave(ctx);
    ctx->esp += 36;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
// The guard's pieces: their frame handler and catch and throw slots are not known, so the
// host guard above keeps the guard's behaviour and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0xc8f62, config_file_entry_save_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc8f76, config_file_entry_save_unwind_funclet);

// ---- the cache ----

namespace guest {
namespace {
// config_file_entry_load: ebx, esi, edi, ebp pushed in that order, then the loaded text
// string at [esp], a key string at [esp+12], an empty section map at [esp+24] and the
// last-line word at [esp+44], then the
// host guard. esi = the entry, edi = the cursor, ebx = the line, ebp = the current
// section (0 until the first header). Entry 1 (0xcdd9a) joins at the top of the line
// loop with those registers and that frame.
void EntryLoadBody(GuestContext* ctx, int entry) {
    constexpr uint32_t kLocals = 48;
    constexpr uint32_t kText = kHostGuardBytes, kKeyString = kHostGuardBytes + 12, kEmptyMap = kHostGuardBytes + 24,
                       kLastLine = kHostGuardBytes + 44;
    constexpr uint32_t kName = kHostGuardBytes + kLocals + 16 + 4;
    uint32_t file = 0;
    if (entry == 1) goto line_loop;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kLocals;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f6fc);
    CallThiscall(ctx, 0xcdca4, config_section_pairs_empty, ctx->esi, 0u);
    Write32(ctx->esi + kBucketCount, 8);
    CallThiscall(ctx, 0xcdcb5, config_section_map_rehash, ctx->esi);
    file = FileNameFor(ctx, 0xcdcc9, Stack(ctx, kName), 3);
    if (S32(FileManagerCall(ctx, 0xcdcdb, kSlotFileSize, file)) <= 0) file = FileNameFor(ctx, 0xcdcf0, Stack(ctx, kName), 0);
    ZeroString(ctx->esp + kText);
    CallCdecl(ctx, 0xcdd12, file_load_to_wide_string, ctx->esp + kText, file, Read32(kFileManagerGlobal), 2u);
    // An empty text (count 0) has no storage of its own: parsed as the shared empty text it
    // gives one empty last line and stores a 0 over its 0, so skipping it changes nothing.
    if (ctx->eax == 0 || Read32(ctx->esp + kText + 4) == 0) goto finish;
    ctx->edi = Read32(ctx->esp + kText);
    ctx->ebp = 0;
line_loop:
    while (Read16(ctx->edi) == kCR || Read16(ctx->edi) == kLF) ctx->edi += 2;
    ctx->ebx = ctx->edi;
    while (Read16(ctx->edi) != 0 && Read16(ctx->edi) != kCR && Read16(ctx->edi) != kLF) ctx->edi += 2;
    Write32(ctx->esp + kLastLine, Read16(ctx->edi) == 0 ? 1 : 0);
    Write16(ctx->edi, 0);
    ctx->edi += 2;
    if (Read16(ctx->ebx) == kOpenBracket && Read16(ctx->edi - 4) == kCloseBracket) {
        // A header: the name between the brackets selects its section, made when missing.
        Write16(ctx->edi - 4, 0);
        CallThiscall(ctx, 0xcddf0, wide_string_construct_text, ctx->esp + kKeyString, ctx->ebx + 2);
        CallThiscall(ctx, 0xcde00, config_section_map_find, ctx->esi, ctx->esp + kKeyString);
        ctx->ebp = ctx->eax;
        CallThiscall(ctx, 0xcde0e, wide_string_destroy, ctx->esp + kKeyString);
        if (ctx->ebp == 0) {
            CallThiscall(ctx, 0xcde20, string_map_construct_cce60, ctx->esp + kEmptyMap);
            CallThiscall(ctx, 0xcde34, config_section_map_set, ctx->esi, ctx->ebx + 2, ctx->esp + kEmptyMap);
            ctx->ebp = ctx->eax;
            CallThiscall(ctx, 0xcde44, string_map_destroy, ctx->esp + kEmptyMap);
        }
    } else if (ctx->ebp != 0 && Read16(ctx->ebx) != 0) {
        CallCdecl(ctx, 0xcde70, wcs_find_substring, ctx->ebx, 0x23485cu);
        if (ctx->eax != 0) {
            Write16(ctx->eax, 0);
            ctx->edx = ctx->eax + 2;  // the value
            if (Read16(ctx->edx) == kQuote) {
                Push(ctx, ctx->edx);
                CallCdecl(ctx, 0xcde96, wcs_length, ctx->edx);
                ctx->edx = Pop(ctx);
                const uint32_t last = ctx->edx + 2 * (ctx->eax - 1);
                if (Read16(last) == kQuote) {
                    Write16(last, 0);
                    ctx->edx += 2;
                }
            }
            CallThiscall(ctx, 0xcdec0, string_map_add, ctx->ebp, ctx->ebx, ctx->edx);
        }
    }
    if (Read32(ctx->esp + kLastLine) == 0) {
        YieldCheck(ctx);
        goto line_loop;
    }
finish:
    CallThiscall(ctx, 0xcdf3a, wide_string_destroy, ctx->esp + kText);
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (file name text), ret 4: the entry emptied and filled from the file's text.
GUEST_FUNCTION(0xcdc70, config_file_entry_load) { EntryLoadBody(ctx, 0); }
GUEST_ENTRY(0xcdd9a, config_file_entry_load_cdd9a) { EntryLoadBody(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xcdf62, config_file_entry_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcdf76, config_file_entry_load_unwind_funclet);

// this-call (file name text or 0, create), ret 8: eax = the cached entry of the file, or
// 0 when it is not cached, does not exist and create is 0. Frame: the 256-character name
// buffer at [esp], a key string at [esp+0x200], a new entry at [esp+0x20c], then the host
// guard; esi = the cache, ebx = the name, edi = the entry.
GUEST_FUNCTION(0xce420, config_cache_find_file) {
    constexpr uint32_t kLocals = 0x200 + 12 + 28;
    constexpr uint32_t kBuffer = kHostGuardBytes, kKeyString = kBuffer + 0x200, kNewEntry = kKeyString + 12;
    constexpr uint32_t kName = kHostGuardBytes + kLocals + 16 + 4, kCreate = kName + 4;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kLocals;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f720);
    const uint32_t buffer = ctx->esp + kBuffer;
    ctx->ebx = Stack(ctx, kName) != 0 ? Stack(ctx, kName) : MapStringText(ctx->esi + kDefaultFileName);
    ctx->edi = 0;
    // The name comes from the player's configuration: one that would not fit the buffer
    // (with the extension, or as its alias's name) is a file that neither exists nor can be
    // made, rather than a write past the buffer.
    CallCdecl(ctx, 0xce45e, wcs_length, ctx->ebx);
    if (ctx->eax >= kNameBufferChars) goto done;
    CallCdecl(ctx, 0xce46e, wcs_copy, buffer, ctx->ebx);
    CallCdecl(ctx, 0xce47a, wcs_length, buffer);
    ctx->ebp = ctx->eax;
    if (!(S32(ctx->ebp) >= 5 &&
          (Read16(buffer + 2 * (ctx->ebp - 4)) == kFullStop || Read16(buffer + 2 * (ctx->ebp - 5)) == kFullStop))) {
        CallCdecl(ctx, 0xce4a6, wcs_length, 0x24f764u);
        if (ctx->ebp + ctx->eax >= kNameBufferChars) goto done;
        CallCdecl(ctx, 0xce4b6, wcs_append, buffer, 0x24f764u);
    }
    CallCdecl(ctx, 0xce4c4, wcs_compare_nocase, buffer, 0x231790u);
    if (ctx->eax == 0) {
        ctx->ebx = MapStringText(ctx->esi + kSecondFileName);
    } else {
        CallCdecl(ctx, 0xce4d8, wcs_compare_nocase, buffer, 0x24f74cu);
        ctx->ebx = ctx->eax == 0 ? MapStringText(ctx->esi + kDefaultFileName) : 0;
    }
    if (ctx->ebx != 0) {
        CallCdecl(ctx, 0xce4ee, wcs_length, ctx->ebx);
        if (ctx->eax >= kNameBufferChars) goto done;
        CallCdecl(ctx, 0xce4fc, wcs_copy, buffer, ctx->ebx);
    }
    CallThiscall(ctx, 0xce50c, wide_string_construct_text, ctx->esp + kKeyString, buffer);
    CallThiscall(ctx, 0xce51a, config_file_map_find, ctx->esi + kCacheFiles, ctx->esp + kKeyString);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0 &&
        (Stack(ctx, kCreate) != 0 || S32(FileManagerCall(ctx, 0xce53a, kSlotFileSize, buffer)) >= 0)) {
        CallThiscall(ctx, 0xce552, config_file_entry_construct, ctx->esp + kNewEntry);
        CallThiscall(ctx, 0xce564, config_file_map_set, ctx->esi + kCacheFiles, buffer, ctx->esp + kNewEntry);
        ctx->edi = ctx->eax;
        CallThiscall(ctx, 0xce572, config_section_map_destroy, ctx->esp + kNewEntry);
        CallThiscall(ctx, 0xce582, config_file_entry_load, ctx->edi, buffer);
    }
    CallThiscall(ctx, 0xce58e, wide_string_destroy, ctx->esp + kKeyString);
done:
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xce5ce, config_cache_find_file_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xce5e2, config_cache_find_file_unwind_funclet);
// The rethrow step inside the append funclet, entered on its own.
GUEST_UNTRANSLATED_ENTRY(0xce5f7, config_cache_find_file_unwind_funclet_ce5f7);

// this-call (forget, file name text or 0), ret 8: every cached file, or those of the name
// (compared as given), written back when dirty; with forget they are dropped as well.
GUEST_FUNCTION(0xce600, config_cache_flush) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f770);
    constexpr uint32_t kForget = kHostGuardBytes + 12 + 4, kFile = kForget + 4;
    ctx->edi = Stack(ctx, kFile);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kCacheFiles + kCount)); ++ctx->ebx) {
        const uint32_t pair = PairAt(ctx->esi + kCacheFiles, kFilePairSize, ctx->ebx);
        bool named = ctx->edi == 0;
        if (!named) {
            CallCdecl(ctx, 0xce64a, wcs_compare_nocase, MapStringText(pair + kKey), ctx->edi);
            named = ctx->eax == 0;
        }
        if (named) {
            const uint32_t again = PairAt(ctx->esi + kCacheFiles, kFilePairSize, ctx->ebx);
            CallThiscall(ctx, 0xce66e, config_file_entry_save, again + kValue, MapStringText(again + kKey));
        }
        YieldCheck(ctx);
    }
    if (Stack(ctx, kForget) != 0) {
        if (ctx->edi != 0) {
            CallThiscall(ctx, 0xce6a0, config_file_map_remove, ctx->esi + kCacheFiles, ctx->edi);
        } else {
            CallThiscall(ctx, 0xce6b2, config_file_pairs_empty, ctx->esi + kCacheFiles, 0u);
            Write32(ctx->esi + kCacheFiles + kBucketCount, 8);
            CallThiscall(ctx, 0xce6c4, config_file_map_rehash, ctx->esi + kCacheFiles);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xce6f4, config_cache_flush_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xce708, config_cache_flush_unwind_funclet);

namespace guest {
namespace {
// Stores an empty section under the text, built at `room` (20 bytes) and destroyed again:
// eax = the stored section.
uint32_t StoreEmptySection(GuestContext* ctx, uint32_t entry, uint32_t section_text, uint32_t room,
                           uint32_t first_return) {
    CallThiscall(ctx, first_return, string_map_construct_cce60, room);
    CallThiscall(ctx, first_return + 0x12, config_section_map_set, entry, section_text, room);
    Push(ctx, ctx->eax);
    CallThiscall(ctx, first_return + 0x20, string_map_destroy, room);
    return ctx->eax = Pop(ctx);
}
// The value string of a key in a section, or 0, through a key string built at `key`.
uint32_t FindValue(GuestContext* ctx, uint32_t section, uint32_t key_text, uint32_t key, uint32_t first_return) {
    CallThiscall(ctx, first_return, wide_string_construct_text, key, key_text);
    CallThiscall(ctx, first_return + 0xe, map_find_string_key_nocase, section, key);
    Push(ctx, ctx->eax);
    CallThiscall(ctx, first_return + 0x1c, wide_string_destroy, key);
    return ctx->eax = Pop(ctx);
}
}  // namespace
}  // namespace guest

// this-call (section text, key text, buffer, length, file name text or 0), ret 20: eax = 1
// and the value (at most length - 1 characters) in the buffer, or 0 and an empty buffer.
// The key string lives at [esp]; esi = the cache, edi = the entry, then the section.
GUEST_FUNCTION(0xce730, config_cache_get_string) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 12;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f7a0);
    const uint32_t key = ctx->esp + kHostGuardBytes;
    constexpr uint32_t kArgs = kHostGuardBytes + 12 + 8 + 4;
    Write16(Stack(ctx, kArgs + 8), 0);
    CallThiscall(ctx, 0xce76a, config_cache_find_file, ctx->esi, Stack(ctx, kArgs + 16), 0u);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) goto done;
    ctx->edi = FindSection(ctx, ctx->edi, Stack(ctx, kArgs), key, 0xce77c);
    if (ctx->edi == 0) goto done;
    ctx->edi = FindValue(ctx, ctx->edi, Stack(ctx, kArgs + 4), key, 0xce7a8);
    if (ctx->edi == 0) goto done;
    CallCdecl(ctx, 0xce7e0, wcs_copy_n_terminated, Stack(ctx, kArgs + 8), MapStringText(ctx->edi), Stack(ctx, kArgs + 12));
    ctx->edi = 1;
done:
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0xce80d, config_cache_get_string_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xce821, config_cache_get_string_unwind_funclet);

// this-call (section text, create, read-only, file name text or 0), ret 16: eax = the
// section's string map (made when create is set), or 0. Writable access marks the file
// dirty. The key string or the empty map lives at [esp]; esi = the cache, edi = the
// entry, ebx = the section.
GUEST_FUNCTION(0xce840, config_cache_get_section) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 20;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f7d8);
    const uint32_t room = ctx->esp + kHostGuardBytes;
    constexpr uint32_t kArgs = kHostGuardBytes + 20 + 12 + 4;
    ctx->ebx = 0;
    CallThiscall(ctx, 0xce874, config_cache_find_file, ctx->esi, Stack(ctx, kArgs + 12), Stack(ctx, kArgs + 4));
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) goto done;
    ctx->ebx = FindSection(ctx, ctx->edi, Stack(ctx, kArgs), room, 0xce886);
    if (ctx->ebx == 0) {
        if (Stack(ctx, kArgs + 4) == 0) goto done;
        ctx->ebx = StoreEmptySection(ctx, ctx->edi, Stack(ctx, kArgs), room, 0xce8b0);
    }
    if (Stack(ctx, kArgs + 4) != 0 || Stack(ctx, kArgs + 8) == 0) Write32(ctx->edi + kDirty, 1);
done:
    ctx->eax = ctx->ebx;
    HostGuardLeave(ctx);
    ctx->esp += 20;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0xce90e, config_cache_get_section_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xce922, config_cache_get_section_unwind_funclet);

// this-call (section text, key text, value text, file name text or 0), ret 16: the value
// stored, the file (and the section) made when missing. A value equal to the stored one
// apart from letter case changes nothing. esi = the cache, edi = the entry, ebx = the
// section; the key string or the empty map lives at [esp].
GUEST_FUNCTION(0xce940, config_cache_set_string) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 20;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f820);
    const uint32_t room = ctx->esp + kHostGuardBytes;
    constexpr uint32_t kArgs = kHostGuardBytes + 20 + 12 + 4;
    CallThiscall(ctx, 0xce974, config_cache_find_file, ctx->esi, Stack(ctx, kArgs + 12), 1u);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) goto done;  // a name that cannot be a file (see config_cache_find_file)
    ctx->ebx = FindSection(ctx, ctx->edi, Stack(ctx, kArgs), room, 0xce986);
    if (ctx->ebx == 0) ctx->ebx = StoreEmptySection(ctx, ctx->edi, Stack(ctx, kArgs), room, 0xce9b0);
    ctx->eax = FindValue(ctx, ctx->ebx, Stack(ctx, kArgs + 4), room, 0xce9e0);
    if (ctx->eax != 0) {
        Push(ctx, ctx->eax);
        CallCdecl(ctx, 0xcea1a, wcs_compare_nocase, MapStringText(ctx->eax), Stack(ctx, kArgs + 4 + 8));
        const uint32_t value = Pop(ctx);
        if (ctx->eax != 0) {
            Write32(ctx->edi + kDirty, 1);
            CallThiscall(ctx, 0xcea36, wide_string_assign_text, value, Stack(ctx, kArgs + 8));
        }
    } else {
        CallThiscall(ctx, 0xcea56, string_map_add, ctx->ebx, Stack(ctx, kArgs + 4), Stack(ctx, kArgs + 8));
        Write32(ctx->edi + kDirty, 1);
    }
done:
    HostGuardLeave(ctx);
    ctx->esp += 20;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0xceaaa, config_cache_set_string_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xceabe, config_cache_set_string_unwind_funclet);
