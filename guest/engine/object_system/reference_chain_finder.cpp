// The reference-chain finder: why is an object still alive? The reference walk of the
// garbage collection runs with a finder archive that records, for every object it meets,
// the smallest depth and the object whose serialisation referred to it; the chain is then
// read back from the target to a walk start.
#include "guest/engine/configuration/configuration.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x13580, mem_copy);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x38430, dyn_array_destroy_elem4_d_38430);
GUEST_EXTERN(0x383b0, dyn_array_copy_construct_elem4);
GUEST_EXTERN(0x38790, object_map_find_38790);
GUEST_EXTERN(0x38990, object_map_rehash);
GUEST_EXTERN(0x3ae40, dyn_array_destroy_elem16);
GUEST_EXTERN(0x3bc60, objects_walk_references);
GUEST_EXTERN(0x3d370, reference_finder_archive_construct);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kFinderVtable = 0x234928, kArchiveBaseVtable = 0x2295c0;
constexpr uint32_t kFinderMap = 48, kFinderDepth = 52, kFinderReferencer = 56;
constexpr uint32_t kVisitMark = 0x10, kKept = 0x4000000;
// ObjectMap: pairs {data, count, max}, the bucket array and the bucket count; 16-byte
// pairs {next, key, depth, referencer}.
constexpr uint32_t kMapBuckets = 12, kMapBucketCount = 16, kMapBytes = 20, kPairBytes = 16;
constexpr uint32_t kFinderBytes = 60, kChainBytes = 12;

// Sets or clears the visit mark on every object, with an iterator at `iterator`.
void MarkEveryObject(GuestContext* ctx, uint32_t iterator, bool set, uint32_t reg_return, uint32_t link_return,
                     uint32_t assert_return, uint32_t next_return, uint32_t loop_return) {
    ClassGetInline(ctx, kRootClass, reg_return, link_return);
    config::ObjectWalkStart(ctx, assert_return, next_return, guest_assert_fail, object_iterator_next, iterator,
                            ctx->eax);
    for (uint32_t o = config::ObjectWalkCurrent(iterator); o != 0; o = config::ObjectWalkCurrent(iterator)) {
        Write32(o + kFlags, set ? Read32(o + kFlags) | kVisitMark : Read32(o + kFlags) & ~kVisitMark);
        CallThiscall(ctx, loop_return, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
}

// The map's pair of `object` (the bucket walk of the map's find), or 0.
uint32_t PairOf(GuestContext* ctx, uint32_t map, uint32_t object) {
    const uint32_t hash = object != 0 ? Read32(object + kIndex) : 0;
    uint32_t i = Read32(Read32(map + kMapBuckets) + 4 * (hash & (Read32(map + kMapBucketCount) - 1)));
    while (i != 0xFFFFFFFFu) {
        const uint32_t pair = Read32(map) + kPairBytes * i;
        if (Read32(pair + 4) == object) return pair;
        i = Read32(pair);
        YieldCheck(ctx);
    }
    return 0;
}
}  // namespace
}  // namespace guest

// this-call on the archive's storage (the ObjectMap to fill), ret 4: the finder archive,
// after it has walked every reference from the root array and the kept objects; eax =
// the archive.
GUEST_FUNCTION(0x3d370, reference_finder_archive_construct) {
    Push(ctx, ctx->esi);
    ctx->esp -= 8;  // the object iterator
    const uint32_t iterator = ctx->esp;
    ctx->esi = ctx->ecx;
    ArchiveBaseFields(ctx->esi);
    Write32(ctx->esi, guest::kFinderVtable);
    Write32(ctx->esi + guest::kFinderMap, Stack(ctx, 0x10));
    Write32(ctx->esi + guest::kFinderDepth, 0);
    Write32(ctx->esi + guest::kFinderReferencer, 0);
    guest::MarkEveryObject(ctx, iterator, true, 0x3d3d9, 0x3d3e6, 0x3d40e, 0x3d418, 0x3d43a);
    CallCdecl(ctx, 0x3d452, objects_walk_references, ctx->esi, guest::kKept, 0u);
    guest::MarkEveryObject(ctx, iterator, false, 0x3d466, 0x3d473, 0x3d49b, 0x3d4a5, 0x3d4c7);
    ctx->eax = ctx->esi;
    ctx->esp += 8;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// Inside the field set-up; only its place is known.
GUEST_UNTRANSLATED_ENTRY(0x3d3b5, reference_finder_archive_construct_3d3b5);

// cdecl (storage for the result array, target): eax = the storage, holding the objects
// from a walk start down to the target, each referring to the next; empty when nothing
// reaches the target. Frame from ebp: the map, the finder archive, the chain.
GUEST_FUNCTION(0x3e2c0, object_find_reference_chain) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= guest::kMapBytes + guest::kFinderBytes + guest::kChainBytes;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x234a48);
    const uint32_t map = ctx->ebp - guest::kMapBytes, finder = map - guest::kFinderBytes,
                   chain = finder - guest::kChainBytes;
    Write32(map, 0);
    Write32(map + 4, 0);
    Write32(map + 8, 0);
    Write32(map + guest::kMapBuckets, 0);
    Write32(map + guest::kMapBucketCount, 8);
    CallThiscall(ctx, 0x3e2ee, object_map_rehash, map);
    CallThiscall(ctx, 0x3e2fd, reference_finder_archive_construct, finder, map);
    Write32(chain, 0);
    Write32(chain + 4, 0);
    Write32(chain + 8, 0);
    CallThiscall(ctx, 0x3e317, object_map_find_38790, map, ctx->ebp + 12);
    if (ctx->eax != 0) {
        Write32(chain + 4, 1);
        Write32(chain + 8, 33);
        CallThiscall(ctx, 0x3e33b, dyn_array_realloc, chain, 4u);
        ctx->esi = Read32(ctx->ebp + 12);  // X
        for (;;) {
            Write32(Read32(chain), ctx->esi);
            const uint32_t pair = guest::PairOf(ctx, map, ctx->esi);
            if (pair == 0 || Read32(pair + 8) == 0) break;  // a missing entry ends the chain too
            ctx->esi = Read32(pair + 12);
            ctx->edi = Read32(chain + 4);  // the old count
            ctx->ebx = ctx->edi + 1;
            Write32(chain + 4, ctx->ebx);
            if (S32(ctx->ebx) > S32(Read32(chain + 8))) {
                Write32(chain + 8, DynArrayGrownMax(ctx->ebx));
                CallThiscall(ctx, 0x3e3c6, dyn_array_realloc, chain, 4u);
            }
            CallCdecl(ctx, 0x3e3e0, mem_copy, Read32(chain) + 4, Read32(chain), 4 * ctx->edi);
            YieldCheck(ctx);
        }
    }
    CallThiscall(ctx, 0x3e3f5, dyn_array_copy_construct_elem4, Read32(ctx->ebp + 8), chain);
    CallThiscall(ctx, 0x3e3fd, dyn_array_destroy_elem4_d_38430, chain);
    Write32(finder, guest::kArchiveBaseVtable);
    const uint32_t buckets = Read32(map + guest::kMapBuckets);
    if (buckets != 0) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, 0x3e41c, VirtualTarget(allocator, 2), allocator, buckets);
    }
    Write32(map + guest::kMapBuckets, 0);
    Write32(map + guest::kMapBucketCount, 0);
    CallThiscall(ctx, 0x3e431, dyn_array_destroy_elem16, map);
    ctx->eax = Read32(ctx->ebp + 8);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
// Entries whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x3e31d, object_find_reference_chain_3e31d);
GUEST_UNTRANSLATED_ENTRY(0x3e39b, object_find_reference_chain_3e39b);
GUEST_RETHROW_FUNCLET(0x3e44c, object_find_reference_chain_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3e460, object_find_reference_chain_unwind_funclet, 0x234a48);
