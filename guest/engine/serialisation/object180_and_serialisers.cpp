// The module of object180: the vector, box and byte-array serialisers, the memory-cache
// lookup, the lazily loaded byte array, object180 with its named byte lists and its text
// table, the list of named objects, the array routines of the module, object84_d's
// destructor pair, object244's link and three routines reached through code pointers; in
// its own section, the mesh frames update that lies in this module's range.
#include <cstdio>
#include <initializer_list>

#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x111e0, empty_method_arg1);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x12310, wide_string_array_serialize);
GUEST_EXTERN(0x13630, wcs_find_char);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x16650, dyn_array_serialize_4);
GUEST_EXTERN(0x18080, dyn_array_free_4);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x43e40, object_static_load);
GUEST_EXTERN(0x10b6c0, object204_fill_render_info);
GUEST_EXTERN(0x64030, archive_serialize_dyn_array_a);

namespace guest {
namespace {
constexpr uint32_t kModuleFile = 0x23ef44;
constexpr uint32_t kGamePackage = 0x230498;

// The archive's members: the loading flag and the virtual slots used here.
constexpr uint32_t kArchiveLoading = 16;
constexpr uint32_t kArchiveTransfer = 1, kArchiveCountBytes = 5, kArchiveName = 7, kArchivePosition = 10,
                   kArchiveSeek = 13, kArchiveDetach = 15;

// A stored count comes from package and save files: a negative one stops the program
// rather than sizing guest storage by it.
void CheckStoredCount(GuestContext* ctx, uint32_t entry, const char* routine, uint32_t n) {
    if (S32(n) >= 0) return;
    char what[128];
    std::snprintf(what, sizeof what, "%s: stored count %d is negative", routine, S32(n));
    FailGuestState(ctx, entry, what);
}

// The raw transfer of `size` bytes at `data` through the archive in esi.
void Transfer(GuestContext* ctx, uint32_t return_address, uint32_t data, uint32_t size) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kArchiveTransfer), ctx->esi, data, size);
}

// cdecl (archive, record) with esi = the archive, edi = the record: the given units in
// order; eax = the archive. The i-th call returns to entry + 0x14 + 13 i (chosen, one
// group of pushes and the call per unit).
struct Unit {
    uint32_t offset, size;
};
void SerializeUnits(GuestContext* ctx, uint32_t entry, const Unit* units, uint32_t count) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    for (uint32_t i = 0; i < count; ++i) Transfer(ctx, entry + 0x14 + 13 * i, ctx->edi + units[i].offset, units[i].size);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
constexpr Unit kVectorUnits[] = {{0, 4}, {4, 4}, {8, 4}};
constexpr Unit kBoxUnits[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 1}};
}  // namespace
}  // namespace guest

// ---- vectors and boxes ----

GUEST_FUNCTION(0x62a30, archive_serialize_vector) { SerializeUnits(ctx, 0x62a30, kVectorUnits, 3); }
// The box's six floats as raw words, then its valid byte.
GUEST_FUNCTION(0x62a70, archive_serialize_box) { SerializeUnits(ctx, 0x62a70, kBoxUnits, 7); }

// ---- named byte lists ----
//
// A NamedByteList (20 bytes): +0 a byte, +1 n, +4 the n bytes' block, +8 a byte, +12 a
// name index, +16 a byte (255 in a new record).

namespace guest {
namespace {
constexpr uint32_t kListBytes = 20;
constexpr uint32_t kAllocTag = 0x2295b8;
}  // namespace
}  // namespace guest

// cdecl (archive, record) -> eax = the archive. Loading allocates the block of n bytes
// (over whatever +4 held) and reads the bytes into it one by one. The allocation is not
// tested: the engine's allocator ends the run rather than return no block.
GUEST_FUNCTION(0x62ae0, named_byte_list_serialize) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x10);
    Transfer(ctx, 0x62af7, ctx->edi, 1);
    Transfer(ctx, 0x62b04, ctx->edi + 1, 1);
    Transfer(ctx, 0x62b11, ctx->edi + 8, 1);
    CallThiscall(ctx, 0x62b1c, VirtualTarget(ctx->esi, kArchiveName), ctx->esi, ctx->edi + 12);
    Transfer(ctx, 0x62b29, ctx->edi + 16, 1);
    if (Read8(ctx->edi + 1) != 0) {
        if (Read32(ctx->esi + kArchiveLoading) != 0) {
            ctx->ecx = Read32(kAllocatorObjectGlobal);
            CallThiscall(ctx, 0x62b46, VirtualTarget(ctx->ecx, 0), ctx->ecx, static_cast<uint32_t>(Read8(ctx->edi + 1)),
                         kAllocTag);
            Write32(ctx->edi + 4, ctx->eax);
        }
        for (uint8_t i = 0; i < Read8(ctx->edi + 1); ++i) {
            Transfer(ctx, 0x62b6a, Read32(ctx->edi + 4) + i, 1);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- object180's link ----

namespace guest {
namespace {
constexpr ClassRef kObject180{0x417f1c, 0x63c30, 0x62b80, 0, kGamePackage};
constexpr ClassRow kObject180Row{kObject180, kRootClass, kRootClass, 180, 0, 0x23f052, 0x63c20,
                                 kNoStaticConstructor, 0x19caab, kModuleFile, 21};
// The link gives no return addresses of its own: every call pushes the link's entry, or the
// kit's return after the entry at the super store when made from there.
constexpr uint32_t kLink180 = 0x62b80;
constexpr ClassLinkReturns kObject180LinkReturns{kLink180, kLink180, kLink180, kLink180, kLink180, kLink180,
                                                 kLink180, kLink180, kLink180, kLink180, kLink180};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x62b80, class_link_object180) { ClassLinkInline(ctx, kObject180Row, kObject180LinkReturns); }
// A decode inside the parent step; it rejoins at the super store (ecx = the class record),
// which stores the parent's record as read again from its global.
GUEST_ENTRY(0x62bce, class_link_object180_62bce) {
    ClassLinkInline(ctx, kObject180Row, kObject180LinkReturns, ClassLinkFrom::kParentStore, 0x62bce);
}

// ---- memory cache ----

namespace guest {
namespace {
// MemCache: +4 tick count, +8/+12 the shortcut's id, +16 its item, +36 the bucket heads.
// MemCacheItem: +0/+4 id, +8 data, +12 u16 use stamp, +16 lock word, +28 chain link.
constexpr uint32_t kCacheTick = 4, kCacheShortLo = 8, kCacheShortHi = 12, kCacheShortItem = 16, kCacheBuckets = 36;
constexpr uint32_t kItemData = 8, kItemStamp = 12, kItemLock = 16, kItemNext = 28;
constexpr uint32_t kOneLock = 0x1000000;
}  // namespace
}  // namespace guest

// this-call on the cache (id low, id high, item out, alignment), ret 16: eax = the item's
// data aligned up, locked once more; 0 on a miss, with nothing written. esi and edi kept.
GUEST_FUNCTION(0x62c90, mem_cache_get) {
    const uint32_t cache = ctx->ecx, lo = Arg(ctx, 0), hi = Arg(ctx, 1), out = Arg(ctx, 2), alignment = Arg(ctx, 3);
    uint32_t item;
    if (lo == Read32(cache + kCacheShortLo) && hi == Read32(cache + kCacheShortHi)) {
        // The shortcut: no stamp. After a tick it names no item; the id 0 that would then
        // match is never looked up, and finding no item there is a miss rather than a
        // lock taken through address 0.
        item = Read32(cache + kCacheShortItem);
        if (item == 0) {
            ctx->eax = 0;
            return Ret(ctx, 16);
        }
        Write32(out, item);
        Write32(item + kItemLock, Read32(item + kItemLock) + kOneLock);
    } else {
        const uint32_t bucket = ((lo >> 12) ^ (lo >> 24) ^ lo) & 0x3fff;
        for (item = Read32(cache + kCacheBuckets + 4 * bucket);; item = Read32(item + kItemNext)) {
            if (item == 0) {
                ctx->eax = 0;
                return Ret(ctx, 16);
            }
            if (Read32(item) == lo && Read32(item + 4) == hi) break;  // the low word first
            YieldCheck(ctx);
        }
        Write32(cache + kCacheShortLo, lo);
        Write32(cache + kCacheShortHi, hi);
        Write32(cache + kCacheShortItem, item);
        Write32(out, item);
        Write16(item + kItemStamp, static_cast<uint16_t>(Read32(cache + kCacheTick)));
        Write32(item + kItemLock, Read32(item + kItemLock) + kOneLock);
    }
    ctx->eax = (Read32(item + kItemData) + alignment - 1) & (0u - alignment);
    return Ret(ctx, 16);
}

// ---- array routines ----

// this-call (n), ret 4: count 0, max n, then on into dyn_array_realloc with the element
// size 12 in the argument's place; its return is this routine's.
GUEST_FUNCTION(0x62d30, dyn_array_empty_elem12) {
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, Arg(ctx, 0));
    SetStack(ctx, 4, 12);
    return TailCall(ctx, dyn_array_realloc);
}

// ---- object180's text table ----
//
// Keys (name indices) at +52 and texts (counted wide strings) at +64, entry i of one
// belonging to entry i of the other.

namespace guest {
namespace {
constexpr uint32_t kKeys = 52, kTexts = 64;
constexpr uint32_t kEqualCountsText = 0x23ef1c;
constexpr uint32_t kDot = 46;
constexpr uint32_t kNameEntries = 0x381030;  // the name table's entry array

void AssertEqualCounts(GuestContext* ctx, uint32_t object, uint32_t line, uint32_t return_address) {
    if (Read32(object + kKeys + 4) != Read32(object + kTexts + 4))
        CallCdecl(ctx, return_address, guest_assert_fail, kEqualCountsText, kModuleFile, line);
}
uint32_t NameText(uint32_t index) { return Read32(Read32(kNameEntries) + 4 * index) + 12; }
}  // namespace
}  // namespace guest

// this-call (text or 0, key or 0), ret 8: al = 1 when the text was stored. Frame: [esp+0x10]
// the name variable, then ebx, ebp, esi, edi saved; esi = this, edi = the text, ebx = the
// key, ebp the text being searched for its last dot, then the entry index.
GUEST_FUNCTION(0x62d50, name_text_pair_set) {
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x18);
    ctx->ebx = Stack(ctx, 0x1c);
    if (ctx->edi != 0) {
        CallCdecl(ctx, 0x62d6f, wcs_find_char, ctx->edi, kDot);
        if (ctx->eax == 0) {
            CallCdecl(ctx, 0x62d85, output_device_logf, Read32(0x2c2efc), 0x23ef74u, ctx->edi);
            goto refuse;
        }
    }
    if (ctx->ebx == 0) {
        if (ctx->edi == 0) goto refuse;
        // The key is the name of the text's last part.
        for (ctx->ebp = ctx->edi;;) {
            CallCdecl(ctx, 0x62dac, wcs_find_char, ctx->ebp, kDot);
            if (ctx->eax == 0) break;
            ctx->ebp = ctx->eax + 2;
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x62dc9, name_find_or_add, ctx->esp + 0x10, ctx->ebp, 1u);
        ctx->ebx = Read32(ctx->esp + 0x10);
    }
    for (ctx->ebp = 0; S32(ctx->ebp) < S32(Read32(ctx->esi + kKeys + 4)); ++ctx->ebp) {
        if (Read32(Read32(ctx->esi + kKeys) + 4 * ctx->ebp) == ctx->ebx) break;
        YieldCheck(ctx);
    }
    if (S32(ctx->ebp) < S32(Read32(ctx->esi + kKeys + 4))) {
        CallThiscall(ctx, 0x62e68, wide_string_assign_text, Read32(ctx->esi + kTexts) + 12 * ctx->ebp, ctx->edi);
    } else {
        DynArrayAppendIndex(ctx, ctx->esi + kKeys, 4, 0x62df6, dyn_array_realloc);
        ctx->ecx = Read32(ctx->esi + kKeys) + 4 * ctx->eax;
        if (ctx->ecx != 0) Write32(ctx->ecx, ctx->ebx);
        DynArrayAppendIndex(ctx, ctx->esi + kTexts, 12, 0x62e28, dyn_array_realloc);
        ctx->ecx = Read32(ctx->esi + kTexts) + 12 * ctx->eax;
        // A key without a text is never passed: the text is constructed from it as given.
        if (ctx->ecx != 0) CallThiscall(ctx, 0x62e40, wide_string_construct_text, ctx->ecx, ctx->edi);
    }
    AssertEqualCounts(ctx, ctx->esi, 107, 0x62e90);
    ctx->eax = 1;
    goto out;
refuse:
    SetLo8(ctx->eax, 0);
out:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 8);
}

// ---- the mesh frames update (a routine of the mesh object's module placed here) ----
//
// One memory-cache block per (mesh instance, actor) pair, 28N + 141 bytes for N frames:
// +0 the instance; from +4 the frames worker's pose cache (it is handed the block with the
// offset 4), so +4 the time of the last update, +8 the timing actor's +132 (its main
// sequence, stored here after the worker ran), +12, +36, +60 the six slots' previous
// requests, last times and current requests, +84 N kept translations (12 bytes), then N
// kept rotations (16 bytes), +84+28N the kept attach key, +88+28N the kept attach frame;
// past the pose cache +136+28N the update kind and +137+28N the valid word (unaligned).
GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x536b0, named_object_lookup_log);
GUEST_EXTERN(0x55e80, float_state_update_huge);
GUEST_EXTERN(0x60d30, mesh_actor_frame_store);
GUEST_EXTERN(0x623e0, mesh_object3224_create);
GUEST_EXTERN(0x62640, mesh_triangle_frame_compute);

namespace guest {
namespace {
constexpr uint32_t kMemCache = 0x3855d0;
constexpr ClassRef kObject72C{0x417f0c, 0x5f850, 0x612d0, 0, kGamePackage};
constexpr uint32_t kReturnsThis = 0x13b430;  // the frame array's element constructor
// The actor's fields.
constexpr uint32_t kActorFlags40 = 40, kActorTime = 72, kActorStamp = 132, kActorFlags448 = 448, kActorOwner = 460,
                   kActorWait = 492, kActorWaitLimit = 500, kActorFrameSet = 784, kActorObject3224 = 788,
                   kActorOffset = 840, kActorFlags1288 = 1288;

// The frame: this at [ebp-0x14] (the name funclet reports it), the funclets' text slots at
// [ebp-0x18] and [ebp-0x1c], the item at [ebp-0x20], the fallback flag at [ebp-0x24], the
// six-entry list at [ebp-0x3c], then the routine's values. esi = this, edi = the actor,
// ebx = the block.
constexpr uint32_t kUpdateLocals = 0x58;
constexpr int32_t kUpdateThis = -0x14, kItem = -0x20, kFallback = -0x24, kEntryList = -0x3c, kFound = -0x40,
                  kKind = -0x44, kRecompute = -0x48, kEntry = -0x4c, kFrameSet = -0x50, kReference = -0x54,
                  kTiming = -0x58, kFrames = -0x5c, kIdLow = -0x60, kIdHigh = -0x64;

uint32_t UpdateLocal(const GuestContext* ctx, int32_t slot) { return Read32(ctx->ebp + static_cast<uint32_t>(slot)); }
void SetUpdateLocal(const GuestContext* ctx, int32_t slot, uint32_t v) {
    Write32(ctx->ebp + static_cast<uint32_t>(slot), v);
}
uint32_t UpdateAddress(const GuestContext* ctx, int32_t slot) { return ctx->ebp + static_cast<uint32_t>(slot); }
uint32_t UpdateArg(const GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }
// The block's fields past the N frame records.
uint32_t BlockTail(const GuestContext* ctx, uint32_t offset) { return ctx->ebx + offset + 28 * UpdateLocal(ctx, kFrames); }
// The wait is over unless it is less than its limit: an unordered pair counts as waited.
bool Waited(float wait, float limit) { return !(wait < limit); }
// |a - b| > T0, the difference taken in double; an unordered one is not greater.
bool Drifted(float a, float b) {
    const double d = static_cast<double>(a) - b;
    return (d < 0 ? -d : d) > ReadF64(0x22f760);
}

// Entries: 1 (0x63165) the kind-2 test of actor+500 against K0; 2 (0x631af) its comparison
// of actor+492 with actor+500. Both with the frame complete, m = 2 stored.
void mesh_frames_update_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto kind2_limit;
    if (entry == 2) goto kind2_wait;
    GuardFrameEnter(ctx, 0x19c9bb, kUpdateLocals);
    ctx->esi = ctx->ecx;
    SetUpdateLocal(ctx, kUpdateThis, ctx->esi);
    SetTryState(ctx, 0);
    ctx->edi = UpdateArg(ctx, 0);
    SetUpdateLocal(ctx, kFrameSet, Read32(ctx->edi + kActorFrameSet));
    {
        const uint32_t holder = Read32(ctx->edi + kActorObject3224);
        if (holder != 0 && Read32(holder + 40) != ctx->esi && Read32(holder + 3220) == 0) {
            CallThiscall(ctx, 0x62f1a, VirtualTarget(holder, 3), holder, 1u);
            Write32(ctx->edi + kActorObject3224, 0);
        }
    }
    if (Read32(ctx->edi + kActorObject3224) == 0)
        CallThiscall(ctx, 0x62f3a, mesh_object3224_create, ctx->esi, ctx->edi + kActorObject3224,
                     UpdateLocal(ctx, kFrameSet));
    ClassGetInline(ctx, kObject72C, 0x62f4f, 0x62f5a);
    ctx->ecx = Read32(ctx->esi + 88);
    if (Read32(ctx->ecx + 36) == ctx->eax) {
        ctx->ecx += 52;
        Call(ctx, 0x62f6c, VirtualTarget(ctx->ecx, 0));
    }
    {
        const uint32_t kind = Read32(Read32(Read32(ctx->esi + 88) + 40));
        if (Read32(ctx->edi + kActorFrameSet) == 0 || (kind != 2 && kind != 3)) {
            CallThiscall(ctx, 0x62f96, mesh_actor_frame_store, ctx->esi, 1u, ctx->edi);
            GuardFrameLeave(ctx);
            return Ret(ctx, 12);
        }
    }
    {
        const uint32_t owner = Read32(ctx->edi + kActorOwner), flags = Read8(ctx->edi + kActorFlags40);
        uint32_t reference = ctx->edi, timing = ctx->edi;
        if ((flags & 0x80) != 0 && owner != 0) reference = owner;
        if ((flags & 0x40) != 0 && owner != 0) timing = reference = owner;
        SetUpdateLocal(ctx, kReference, reference);
        SetUpdateLocal(ctx, kTiming, timing);
        // The pair's id: the XOR's bits 8-31, sign-extended to 64 bits, plus 29.
        const uint32_t x = (ctx->esi ^ ctx->edi) & 0xFFFFFF00u;
        SetUpdateLocal(ctx, kIdLow, x + 29);
        SetUpdateLocal(ctx, kIdHigh, S32(x) < 0 ? 0xFFFFFFFFu : 0);
    }
    SetUpdateLocal(ctx, kFrames, Read32(UpdateLocal(ctx, kFrameSet) + 44));
    CallThiscall(ctx, 0x62ff0, mem_cache_get, kMemCache, UpdateLocal(ctx, kIdLow), UpdateLocal(ctx, kIdHigh),
                 UpdateAddress(ctx, kItem), 8u);
    ctx->ebx = ctx->eax;
    SetUpdateLocal(ctx, kFound, 1);
    if (ctx->ebx != 0 && Read32(ctx->ebx) != ctx->esi) {
        // Another pair's block under the same id: dropped and made again.
        Write32(UpdateLocal(ctx, kItem) + 16, Read32(UpdateLocal(ctx, kItem) + 16) - 0x1000000u);
        CallThiscall(ctx, 0x63020, mem_cache_flush, kMemCache, UpdateLocal(ctx, kIdLow), UpdateLocal(ctx, kIdHigh),
                     0xFFFFFFFFu, 0u);
        ctx->ebx = 0;
    }
    if (ctx->ebx == 0) {
        CallThiscall(ctx, 0x6304a, mem_cache_create_item, kMemCache, UpdateLocal(ctx, kIdLow),
                     UpdateLocal(ctx, kIdHigh), UpdateAddress(ctx, kItem), 28 * UpdateLocal(ctx, kFrames) + 141, 8u,
                     0u);
        ctx->ebx = ctx->eax;
        SetUpdateLocal(ctx, kFound, 0);
    }
    CallCdecl(ctx, 0x6305e, named_object_lookup_log, ctx->edi, UpdateAddress(ctx, kFallback));
    SetUpdateLocal(ctx, kEntry, ctx->eax);
    if (UpdateLocal(ctx, kFound) == 0) {
        Write32(ctx->ebx, ctx->esi);
        Write32(ctx->ebx + 8, 0);
        Write32(ctx->ebx + 4, 0);
        Write32(BlockTail(ctx, 137), 0);
        Write32(BlockTail(ctx, 84), 0xFFFFFFFFu);
        for (uint32_t o = 0; o < 48; o += 4) Write32(BlockTail(ctx, 88) + o, Read32(0x2c51a8 + o));
        for (uint32_t o = 84; o < 96; o += 4) Write32(ctx->ebx + o, 0);
        for (uint32_t i = 0; i < 24; i += 4) {
            Write32(ctx->ebx + 36 + i, 0);
            Write32(ctx->ebx + 60 + i, 0);
            Write32(ctx->ebx + 12 + i, 0);
        }
    }
    for (int32_t k = 0; k < 6; ++k) SetUpdateLocal(ctx, kEntryList + 4 * k, UpdateLocal(ctx, kEntry));
    SetUpdateLocal(ctx, kKind, 0);
    SetUpdateLocal(ctx, kRecompute, 0);
    if (UpdateLocal(ctx, kEntry) == 0) goto store_kind;
    if (UpdateLocal(ctx, kFound) == 0 || Read32(BlockTail(ctx, 137)) == 0) {
        SetUpdateLocal(ctx, kRecompute, 1);
        Write32(BlockTail(ctx, 137), 1);
        goto decided;
    }
    {
        const uint32_t owner = Read32(ctx->edi + kActorOwner), entry_record = UpdateLocal(ctx, kEntry);
        if ((Read8(ctx->edi + kActorFlags448) & 1) != 0 && owner != 0 &&
            (UpdateLocal(ctx, kFallback) != 0 || Read32(entry_record + 204) == 0)) {
            SetUpdateLocal(ctx, kKind, 1);
            if (ReadF32(ctx->edi + kActorWaitLimit) != ReadF32(0x22a038) &&
                Waited(ReadF32(owner + kActorWait), ReadF32(ctx->edi + kActorWaitLimit)) && Read8(entry_record + 81) == 0)
                goto decided;
            SetUpdateLocal(ctx, kRecompute,
                           Drifted(ReadF32(owner + kActorTime), ReadF32(ctx->ebx + 4)) || S32(UpdateArg(ctx, 2)) < 0);
            goto decided;
        }
    }
    SetUpdateLocal(ctx, kKind, 2);
kind2_limit:
    if (!(ReadF32(ctx->edi + kActorWaitLimit) != ReadF32(0x22a038))) goto kind2_recompute;
kind2_wait:
    if (Waited(ReadF32(ctx->edi + kActorWait), ReadF32(ctx->edi + kActorWaitLimit)) &&
        Read8(UpdateLocal(ctx, kEntry) + 81) == 0)
        goto decided;
kind2_recompute:
    {
        const uint32_t timing = UpdateLocal(ctx, kTiming);
        SetUpdateLocal(ctx, kRecompute,
                       (Read8(timing + kActorFlags448) & 0x10) != 0 || Read32(ctx->ebx + 8) != Read32(timing + kActorStamp) ||
                           Drifted(ReadF32(UpdateLocal(ctx, kReference) + kActorTime), ReadF32(ctx->ebx + 4)));
    }
decided:
    if (UpdateLocal(ctx, kKind) != Read8(BlockTail(ctx, 136)) || UpdateLocal(ctx, kRecompute) != 0) {
        // +788 is not tested: a failed creation is not reached, the engine's allocator ends
        // the run rather than return 0.
        const uint32_t holder = Read32(ctx->edi + kActorObject3224);
        if (Read32(holder + 44) == 0) {
            const uint32_t frame_set = Read32(ctx->edi + kActorFrameSet);
            const uint32_t count = frame_set != 0 ? Read32(frame_set + 44) : 0;
            if (frame_set != 0 && S32(count) > 0) {
                ctx->ecx = Read32(kAllocatorObjectGlobal);
                CallThiscall(ctx, 0x63261, VirtualTarget(ctx->ecx, 0), ctx->ecx, 48 * count, kClassAllocTag);
                SetTryState(ctx, 1);
                const uint32_t block = ctx->eax;
                if (block != 0) CallStdcall(ctx, 0x6327f, guest_vector_ctor_iterator, block, 48u, count, kReturnsThis);
                Write32(Read32(ctx->edi + kActorObject3224) + 44, block);
                SetTryState(ctx, 0);
            }
        }
        CallCdecl(ctx, 0x63332, float_state_update_huge, ctx->edi, UpdateLocal(ctx, kEntry), UpdateLocal(ctx, kTiming),
                  ctx->ebx, 4u, UpdateLocal(ctx, kFound), UpdateLocal(ctx, kFallback), UpdateAddress(ctx, kEntryList),
                  UpdateArg(ctx, 2));
    } else {
        const uint32_t owner = Read32(ctx->edi + kActorOwner);
        if ((Read8(ctx->edi + kActorFlags448) & 1) != 0 && owner != 0 && UpdateArg(ctx, 2) != 0xFFFFFFFFu &&
            (Read8(ctx->edi + kActorFlags1288) & 1) != 0)
            for (uint32_t o = 0; o < 12; o += 4) Write32(ctx->edi + kActorOffset + o, Read32(owner + kActorOffset + o));
    }
store_kind:
    Write8(BlockTail(ctx, 136), static_cast<uint8_t>(UpdateLocal(ctx, kKind)));
    CallThiscall(ctx, 0x6335e, mesh_actor_frame_store, ctx->esi, UpdateLocal(ctx, kFallback), ctx->edi);
    if (S32(UpdateArg(ctx, 2)) >= 0 && UpdateArg(ctx, 1) != 0 && Read32(Read32(Read32(ctx->esi + 88) + 40)) == 3)
        CallThiscall(ctx, 0x6339a, mesh_triangle_frame_compute, ctx->esi, UpdateArg(ctx, 1), ctx->edi,
                     UpdateLocal(ctx, kEntry), UpdateAddress(ctx, kEntryList));
    Write32(ctx->ebx + 8, Read32(UpdateLocal(ctx, kTiming) + kActorStamp));
    Write32(UpdateLocal(ctx, kItem) + 16, Read32(UpdateLocal(ctx, kItem) + 16) - 0x1000000u);
    GuardFrameLeave(ctx);
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call on a mesh instance (actor, triangle frame or 0, request), ret 12: the actor's
// object3224 bound to this instance, the pair's cached frames worked out again when its
// timing asks for it, then the actor's mesh frame stored and, on request, the frame of
// triangle entry 6.
GUEST_FUNCTION(0x62eb0, mesh_frames_update) { mesh_frames_update_body(ctx, 0); }
// Inside the call of the cache lookup, its arguments not given.
GUEST_UNTRANSLATED_ENTRY(0x62feb, mesh_frames_update_62feb);
GUEST_ENTRY(0x63165, mesh_frames_update_63165) { mesh_frames_update_body(ctx, 1); }
GUEST_ENTRY(0x631af, mesh_frames_update_631af) { mesh_frames_update_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x633fe, mesh_frames_update_rethrow_funclet, -0x18, -0x1c, eax, ecx);
GUEST_FUNCTION(0x63412, mesh_frames_update_unwind_funclet) {
    guest::objects::GuardUnwindWithFullName(ctx, 0x63412, 0x23efac, guest::kUpdateThis,
                                            guest::error_history_append_unwind, guest::object_full_name,
                                            guest::guest_cxx_throw);
}

// ---- array destructors ----

namespace guest {
namespace {
constexpr uint32_t kDestructorHandler = 0x19c9e8;
// The return addresses follow the array header's destructor layout: the 502 report +0x41,
// the 503 report +0x5d, the removal +0x6c, the free +0x86.
constexpr DestructorSite Site(uint32_t entry, uint32_t size) {
    return {size, kDestructorHandler, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}
constexpr DestructorSite kDestroy4E = Site(0x63450, 4);
constexpr DestructorSite kDestroy20 = Site(0x63500, 20);
constexpr DestructorSite kDestroy6 = Site(0x63730, 6);
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x63450, dyn_array_destroy_elem4_e_63450) { DynArrayDestructorBody(ctx, kDestroy4E, kFromStart); }
GUEST_FUNCTION(0x63500, dyn_array_destroy_elem20_63500) { DynArrayDestructorBody(ctx, kDestroy20, kFromStart); }
// Inside the pushes of the 502 report's arguments; which words it pushes is not known here.
GUEST_UNTRANSLATED_ENTRY(0x6352e, dyn_array_destroy_elem20_63500_6352e);
GUEST_FUNCTION(0x63730, dyn_array_destroy_elem6) { DynArrayDestructorBody(ctx, kDestroy6, kFromStart); }

// ---- arrays of named byte lists ----

namespace guest {
namespace {
// Frame: [ebp-0x18] and [ebp-0x14] the funclets' text slots, [ebp-0x1c] the stored count;
// edi = the archive, esi = the array, ebx = the record index.
constexpr uint32_t kListArrayLocals = 16;
constexpr int32_t kStoredCount = -0x1c;
constexpr uint32_t kListArrayEntry = 0x635b0;

uint32_t FrameWord(const GuestContext* ctx, int32_t slot) { return Read32(ctx->ebp + static_cast<uint32_t>(slot)); }

// entry 1: the head of the loading loop; entry 2: after a loaded record's serialiser
// returned, its two arguments still pushed.
void NamedByteListArraySerializeBody(GuestContext* ctx, int entry) {
    uint32_t record;
    if (entry == 1) goto load_head;
    if (entry == 2) goto load_next;
    GuardFrameEnter(ctx, 0x19c9d0, kListArrayLocals);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x635e9, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                 Read32(ctx->esi + 4) * kListBytes, Read32(ctx->esi + 8) * kListBytes);
    if (Read32(ctx->edi + kArchiveLoading) == 0) goto save;
    CallCdecl(ctx, 0x63611, archive_compact_index, ctx->edi, ctx->ebp + static_cast<uint32_t>(kStoredCount));
    CheckStoredCount(ctx, kListArrayEntry, "named_byte_list_array_serialize", FrameWord(ctx, kStoredCount));
    Write32(ctx->esi + 8, FrameWord(ctx, kStoredCount));
    Write32(ctx->esi + 4, 0);
    CallThiscall(ctx, 0x6362d, dyn_array_realloc, ctx->esi, kListBytes);
    ctx->ebx = 0;
load_head:
    if (S32(ctx->ebx) >= S32(FrameWord(ctx, kStoredCount))) goto done;
    DynArrayAppendIndex(ctx, ctx->esi, kListBytes, 0x6367c, dyn_array_realloc);
    record = Read32(ctx->esi) + kListBytes * ctx->eax;
    if (record != 0) {
        Write8(record, 0);
        Write8(record + 1, 0);
        Write32(record + 4, 0);
        Write8(record + 8, 0);
        Write32(record + 12, 0);
        Write8(record + 16, 0xFF);
    }
    PushArgs(ctx, ctx->edi, record);
    Call(ctx, 0x636a4, named_byte_list_serialize);
load_next:
    ctx->esp += 8;
    ctx->ebx += 1;
    YieldCheck(ctx);
    goto load_head;
save:
    CallCdecl(ctx, 0x636c1, archive_compact_index, ctx->edi, ctx->esi + 4);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + 4)); ctx->ebx += 1) {
        CallCdecl(ctx, 0x636dd, named_byte_list_serialize, ctx->edi, Read32(ctx->esi) + kListBytes * ctx->ebx);
        YieldCheck(ctx);
    }
done:
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (archive, array) -> eax = the archive. Loading empties the array, sizes it to
// exactly the stored count and reads every record from a new one.
GUEST_FUNCTION(0x635b0, named_byte_list_array_serialize) { NamedByteListArraySerializeBody(ctx, 0); }
GUEST_ENTRY(0x63640, named_byte_list_array_serialize_63640) { NamedByteListArraySerializeBody(ctx, 1); }
GUEST_ENTRY(0x636a4, named_byte_list_array_serialize_636a4) { NamedByteListArraySerializeBody(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x636f2, named_byte_list_array_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x63706, named_byte_list_array_serialize_unwind_funclet, 0x23efd0);

// ---- the list of named objects ----

namespace guest {
namespace {
// The global list: +4 the array of object addresses (data, count, max).
constexpr uint32_t kNamedObjects = 0x417f24;
constexpr ClassRef kObject208B{0x448ba8, 0xba890, 0xb6e20, 0, kGamePackage};
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kLoadedFlag = 0x4000000;

// Frame: [esp+0x10] the name variable, then ebx, ebp, esi, edi saved; ebx = this, ebp =
// the text, esi = the object, edi = the index. entry 1: the list's growth with the object
// in esi and its index in edi.
void NamedObjectArrayAddBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto grow_list;
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    if (Stack(ctx, 0x18) == 0) {
        ctx->eax = 0;
        goto out;
    }
    AssertEqualCounts(ctx, ctx->ebx, 342, 0x6383c);
    // The last entry with the key gives the text.
    ctx->ebp = 0;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->ebx + kKeys + 4)); ctx->edi += 1) {
        if (Read32(Read32(ctx->ebx + kKeys) + 4 * ctx->edi) == Stack(ctx, 0x18)) {
            const uint32_t text = Read32(ctx->ebx + kTexts) + 12 * ctx->edi;
            ctx->ebp = Read32(text + 4) == 0 ? kEmptyText : Read32(text);
        }
        YieldCheck(ctx);
    }
    if (ctx->ebp == 0) {
        // outer.name.key
        Call(ctx, 0x6388a, temp_wide_buffer_next);
        ctx->ebp = ctx->eax;
        CallCdecl(ctx, 0x638c0, wcs_format_1024, ctx->ebp, 0x23efe4u, NameText(Read32(Read32(ctx->ebx + 24) + 32)),
                  NameText(Read32(ctx->ebx + 32)), NameText(Stack(ctx, 0x18)));
    }
    ClassGetInline(ctx, kObject208B, 0x638d5, 0x638e0);
    CallCdecl(ctx, 0x638f4, object_find, ctx->eax, 0u, ctx->ebp, 1u);
    ctx->esi = ctx->eax;
    if (ctx->esi != 0) goto out;
    ClassGetInline(ctx, kObject208B, 0x6390d, 0x63918);
    CallCdecl(ctx, 0x63932, object_static_load, ctx->eax, 0u, ctx->ebp, 0u, 0x8000u, 0u);
    ctx->esi = ctx->eax;
    if (ctx->esi == 0) {
        // Neither found nor loaded: the text goes into the name table.
        CallThiscall(ctx, 0x63985, name_find_or_add, ctx->esp + 0x10, ctx->ebp, 0u);
        CallThiscall(ctx, 0x63996, name_find_or_add, ctx->esp + 0x10, ctx->ebp, 1u);
        ctx->eax = 0;
        goto out;
    }
    Write32(ctx->esi + 28, Read32(ctx->esi + 28) | kLoadedFlag);
    ctx->edi = Read32(kNamedObjects + 4);
    Write32(kNamedObjects + 4, ctx->edi + 1);
    if (S32(ctx->edi + 1) <= S32(Read32(kNamedObjects + 8))) goto store;
grow_list:
    Write32(kNamedObjects + 8, DynArrayGrownMax(Read32(kNamedObjects + 4)));
    CallThiscall(ctx, 0x63970, dyn_array_realloc, kNamedObjects, 4u);
store:
    Write32(Read32(kNamedObjects) + 4 * ctx->edi, ctx->esi);
    ctx->eax = ctx->esi;
out:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 4;
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call on the list record: its array emptied (+0 kept); eax = this.
GUEST_FUNCTION(0x637e0, named_object_list_construct) {
    for (uint32_t offset : {4u, 8u, 12u}) Write32(ctx->ecx + offset, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call on an object180 (key), ret 4: eax = the object208_b of the key's text (or of
// the path text outer.name.key when the key has none), found or else loaded; a loaded one
// is marked and appended to the list; 0 when there is none.
GUEST_FUNCTION(0x63800, named_object_array_add) { NamedObjectArrayAddBody(ctx, 0); }
GUEST_ENTRY(0x6395a, named_object_array_add_6395a) { NamedObjectArrayAddBody(ctx, 1); }

// ---- object180 ----
//
// +40 named byte lists, +52 keys, +64 texts, +76..+96 six words, +100 a name index, +104
// a Box, +132 a word (all saved); +136..+164 eight words and +168 a wide string (not saved).

namespace guest {
namespace {
constexpr uint32_t kObject180Vtable = 0x23eff8;

// The constructor, entered by the internal constructor's jump (this = the memory): the
// root part, the vtable, every member zero or empty, the box copied from a zeroed local.
// Its try levels are not given; none of its steps can throw. Its calls push the internal
// constructor's entry.
void Object180Construct(GuestContext* ctx) {
    GuardFrameEnterNoFp(ctx, 0x19ca37);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x63c20, object_base_construct, ctx->esi);
    Write32(ctx->esi, kObject180Vtable);
    for (uint32_t offset = 40; offset < 104; offset += 4) Write32(ctx->esi + offset, 0);
    ctx->esp -= 28;
    for (uint32_t offset = 0; offset < 28; offset += 4) Write32(ctx->esp + offset, 0);
    for (uint32_t offset = 0; offset < 28; offset += 4) Write32(ctx->esi + 104 + offset, Read32(ctx->esp + offset));
    ctx->esp += 28;
    for (uint32_t offset = 132; offset < 180; offset += 4) Write32(ctx->esi + offset, 0);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the root part, the three arrays (each later one through
// the archive the one before returned), the six words, the name, the box, the word.
GUEST_FUNCTION(0x639a0, object180_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    ctx->esi = Stack(ctx, 0xC);
    CallThiscall(ctx, 0x639b2, object_serialize_base, ctx->edi, ctx->esi);
    CallCdecl(ctx, 0x639c0, named_byte_list_array_serialize, ctx->esi, ctx->edi + 40);
    CallCdecl(ctx, 0x639cc, dyn_array_serialize_4, ctx->eax, ctx->edi + 52);
    CallCdecl(ctx, 0x639d8, wide_string_array_serialize, ctx->eax, ctx->edi + 64);
    for (uint32_t k = 0; k < 6; ++k) Transfer(ctx, 0x639f0 + 13 * k, ctx->edi + 76 + 4 * k, 4);
    CallThiscall(ctx, 0x63a4a, VirtualTarget(ctx->esi, kArchiveName), ctx->esi, ctx->edi + 100);
    for (uint32_t k = 0; k < 6; ++k) Transfer(ctx, 0x63a60 + 13 * k, ctx->edi + 104 + 4 * k, 4);
    Transfer(ctx, 0x63ab6, ctx->edi + 128, 1);
    Transfer(ctx, 0x63ac3, ctx->edi + 132, 4);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: the members from the last to the first, each under the try level that
// names the members still to be destroyed, then the root part at -1.
GUEST_FUNCTION(0x63b90, object180_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19ca87);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, kObject180Vtable);
    SetStack(ctx, 0x14, 4);
    CallThiscall(ctx, 0x63bbb, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 3);
    CallThiscall(ctx, 0x63bca, wide_string_destroy, ctx->esi + 168);
    SetStack(ctx, 0x14, 2);
    CallThiscall(ctx, 0x63bd9, wide_string_array_destroy, ctx->esi + 64);
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, 0x63be8, dyn_array_free_4, ctx->esi + 52);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x63bf7, dyn_array_destroy_elem20_63500, ctx->esi + 40);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x63c06, object_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x63b60, object180_delete) { ObjectDeleteBody(ctx, {0x63b66, 0x63b7a, 180, object180_destroy}); }
GUEST_FUNCTION(0x63c20, object180_internal_construct) { ClassInternalConstruct(ctx, Object180Construct); }
GUEST_FUNCTION(0x63c30, class_register_object180) { ClassRegisterInline(ctx, kObject180Row); }
// While the construction's argument block is filled (eax = the allocation, ecx = the block):
// all four of its words are written from here.
GUEST_ENTRY(0x63c90, class_register_object180_63c90) {
    ClassRegisterInline(ctx, kObject180Row, ClassRegisterFrom::kArgumentBlock, 0x63c90);
}

// ---- object84_d ----

namespace guest {
namespace {
constexpr DestructorRow kObject84DDestructor{0x23f068, 0x19cac8, 0x63d11, 0x63d20, object_base_destruct};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x63cf0, object84_d_destroy) { ObjectDestroyBody(ctx, kObject84DDestructor, 0); }
GUEST_FUNCTION(0x63d40, object84_d_delete) { ObjectDeleteBody(ctx, {0x63d46, 0x63d5a, 84, object84_d_destroy}); }

// ---- object244's link ----

namespace guest {
namespace {
constexpr ClassRef kObject204{0x448fc0, 0x10bf70, 0x10a600, 0, kGamePackage};
constexpr ClassRef kObject244{0x417f30, 0x64400, 0x63d60, 0, kGamePackage};
// The registration lives with the class's other members; the row here serves the link.
constexpr ClassRow kObject244Row{kObject244, kObject204, kRootClass, 244, 0x40, 0x23f2aa, 0x643f0,
                                 kNoStaticConstructor, 0, 0, 0};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x63d60, class_link_object244) { ClassLinkInline(ctx, kObject244Row); }
// The test of the metaclass global, already in eax.
GUEST_ENTRY(0x63df7, class_link_object244_63df7) {
    ClassLinkInline(ctx, kObject244Row, ClassLinkMetaclassFrom::kTest, 0x63df7);
}

// ---- routines reached through code pointers ----

// cdecl (five words): eax as object204_fill_render_info leaves it. That routine removes
// its five words itself (ret 20), so nothing is popped after the call.
GUEST_FUNCTION(0x63e70, object_list_update_448fb8_forward) {
    PushArgs(ctx, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), Arg(ctx, 4));
    Call(ctx, 0x63e89, object204_fill_render_info);
    return Ret(ctx);
}

GUEST_FUNCTION(0x63ea0, empty_method_arg1_b) { return TailCall(ctx, empty_method_arg1); }

// this-call (f), ret 4: slot 102 of the object at +76 of the root's +40 object, with
// (this, f as a double).
GUEST_FUNCTION(0x63eb0, root_448fb8_slot102_forward) {
    ctx->eax = Read32(0x448fb8);
    FldF32(ctx, ctx->esp + 4);
    ctx->eax = Read32(ctx->eax + 40);
    ctx->edx = ctx->ecx;
    ctx->ecx = Read32(ctx->eax + 76);
    ctx->esp -= 8;
    FstpF64(ctx, ctx->esp);
    Push(ctx, ctx->edx);
    Call(ctx, 0x63ed0, VirtualTarget(ctx->ecx, 102));
    return Ret(ctx, 4);
}

// ---- the lazily loaded byte array ----
//
// +0 vtable, +4 the archive the bytes come from (0: none), +8 their position (positive:
// pending, negated once read, 0: nothing), +12 a word a load clears, +20 the bytes.
// this-calls, no arguments, plain ret, under guard frames with esi = this.

namespace guest {
namespace {
constexpr uint32_t kLazyVtable = 0x23f0fc;
constexpr uint32_t kLazyArchive = 4, kLazyPosition = 8, kLazyLoadedWord = 12, kLazyBytes = 20;
constexpr uint32_t kLazyLocals = 12;  // [ebp-0x18] and [ebp-0x14]: the funclets' text slots

// entry 1: right after the read of fs:[0] (eax = the old head, ebp set, the try level
// and handler pushed).
void LazyByteArrayLoadBody(GuestContext* ctx, int entry) {
    if (entry == 0) {
        GuardFrameEnter(ctx, 0x19cb20, kLazyLocals);
    } else {
        GuardFrameLink(ctx, kLazyLocals);
    }
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (S32(Read32(ctx->esi + kLazyPosition)) > 0) {
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, 0x63faa, VirtualTarget(ctx->ecx, kArchivePosition), ctx->ecx);
        ctx->edi = ctx->eax;
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, 0x63fba, VirtualTarget(ctx->ecx, kArchiveSeek), ctx->ecx, Read32(ctx->esi + kLazyPosition));
        CallCdecl(ctx, 0x63fcb, archive_serialize_dyn_array_a, Read32(ctx->esi + kLazyArchive), ctx->esi + kLazyBytes);
        Write32(ctx->esi + kLazyPosition, 0u - Read32(ctx->esi + kLazyPosition));
        Write32(ctx->esi + kLazyLoadedWord, 0);
        ctx->ecx = Read32(ctx->esi + kLazyArchive);
        CallThiscall(ctx, 0x63feb, VirtualTarget(ctx->ecx, kArchiveSeek), ctx->ecx, ctx->edi);
    }
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// The archive (when there is one) is told of the array's end, then the bytes are freed.
GUEST_FUNCTION(0x63ee0, lazy_byte_array_destroy) {
    GuardFrameEnter(ctx, 0x19cb07, kLazyLocals);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kLazyVtable);
    SetTryState(ctx, 0);
    ctx->ecx = Read32(ctx->esi + kLazyArchive);
    if (ctx->ecx != 0) CallThiscall(ctx, 0x63f0e, VirtualTarget(ctx->ecx, kArchiveDetach), ctx->ecx, ctx->esi);
    SetTryState(ctx, -1);
    ctx->ecx = ctx->esi + kLazyBytes;
    Call(ctx, 0x63f1c, dyn_array_destroy_elem1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x63f44, lazy_byte_array_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x63f58, lazy_byte_array_destroy_unwind_funclet, 0x23f0cc);

// Reads the pending bytes once, from their position, and puts the archive back where it was.
GUEST_FUNCTION(0x63f80, lazy_byte_array_load) { LazyByteArrayLoadBody(ctx, 0); }
GUEST_ENTRY(0x63f90, lazy_byte_array_load_63f90) { LazyByteArrayLoadBody(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x64000, lazy_byte_array_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x64014, lazy_byte_array_load_unwind_funclet, 0x23f104);

// cdecl (archive, array of bytes) -> eax = the archive: the byte counts, the count as a
// compact index (read straight into the array when loading, which then sizes it to
// exactly that), and all bytes in one transfer. edi = the archive, esi = the array.
GUEST_FUNCTION(0x64030, archive_serialize_dyn_array_a) {
    GuardFrameEnter(ctx, 0x19cb30, kLazyLocals);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x6406d, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi, Read32(ctx->esi + 4),
                 Read32(ctx->esi + 8));
    CallCdecl(ctx, 0x64079, archive_compact_index, ctx->edi, ctx->esi + 4);
    if (Read32(ctx->edi + kArchiveLoading) != 0) {
        CheckStoredCount(ctx, 0x64030, "archive_serialize_dyn_array_a", Read32(ctx->esi + 4));
        Write32(ctx->esi + 8, Read32(ctx->esi + 4));
        CallThiscall(ctx, 0x64093, dyn_array_realloc, ctx->esi, 1u);
    }
    ctx->ecx = ctx->edi;
    CallThiscall(ctx, 0x640a7, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, Read32(ctx->esi),
                 Read32(ctx->esi + 4));
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x640af, archive_serialize_dyn_array_a_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x640c3, archive_serialize_dyn_array_a_unwind_funclet, 0x23f128);
