// The sound library's memory: pool blocks (tag "DSND") and contiguous blocks, each pair
// keeping a running total of the bytes the kernel actually handed out.
#include "guest/console/sound_library/dsound_records.h"

namespace guest {
namespace {
constexpr uint32_t kPoolTag = 0x444E5344;  // "DSND" in memory
constexpr uint32_t kImportPoolAllocate = 0x2295a0, kImportPoolSize = 0x22959c, kImportPoolFree = 0x229514;
constexpr uint32_t kImportContiguousAllocate = 0x229458, kImportContiguousSize = 0x22945c,
                   kImportContiguousFree = 0x229464;

struct TrackedKind {
    uint32_t total, size_slot, free_slot;
};
constexpr TrackedKind kPool{kDsoundPoolTotal, kImportPoolSize, kImportPoolFree};
constexpr TrackedKind kContiguous{kDsoundContiguousTotal, kImportContiguousSize, kImportContiguousFree};

// Adds the block's real size to the total and zeroes all of it when asked; eax = block.
void TrackAllocation(GuestContext* ctx, uint32_t size_ret, const TrackedKind& kind, uint32_t zero) {
    const uint32_t block = ctx->eax;
    if (block == 0) return;
    CallStdcall(ctx, size_ret, Read32(kind.size_slot), block);
    const uint32_t bytes = ctx->eax;
    Write32(kind.total, Read32(kind.total) + bytes);
    if (zero != 0)
        for (uint32_t i = 0; i < bytes; ++i) Write8(block + i, 0);
    ctx->eax = block;
}

// Gives back the block the caller's pointer variable holds and clears the variable.
void FreeTracked(GuestContext* ctx, uint32_t size_ret, uint32_t free_ret, const TrackedKind& kind) {
    const uint32_t holder = Arg(ctx, 0), block = Read32(holder);
    if (block == 0) return;
    CallStdcall(ctx, size_ret, Read32(kind.size_slot), block);
    Write32(kind.total, Read32(kind.total) - ctx->eax);
    CallStdcall(ctx, free_ret, Read32(kind.free_slot), Read32(holder));
    Write32(holder, 0);
}
}  // namespace
}  // namespace guest

// stdcall (size, zero), ret 8 -> eax = the block or 0.
GUEST_FUNCTION(0x1e5b42, dsound_pool_alloc) {
    const uint32_t zero = Arg(ctx, 1);
    CallStdcall(ctx, 0x1e5b52, Read32(kImportPoolAllocate), Arg(ctx, 0), kPoolTag);
    TrackAllocation(ctx, 0x1e5b60, kPool, zero);
    return Ret(ctx, 8);
}

// stdcall (address of a pointer variable), ret 4.
GUEST_FUNCTION(0x1e5b88, dsound_pool_free_tracked) {
    FreeTracked(ctx, 0x1e5b98, 0x1e5ba6, kPool);
    return Ret(ctx, 4);
}

// stdcall (size, alignment, protection, zero), ret 16 -> eax = the block or 0.
GUEST_FUNCTION(0x1e5baf, dsound_contiguous_alloc) {
    const uint32_t zero = Arg(ctx, 3);
    CallStdcall(ctx, 0x1e5bc8, Read32(kImportContiguousAllocate), Arg(ctx, 0), 0u, 0xFFFFFFFFu, Arg(ctx, 1),
                Arg(ctx, 2));
    TrackAllocation(ctx, 0x1e5bd6, kContiguous, zero);
    return Ret(ctx, 16);
}

// stdcall (address of a pointer variable), ret 4.
GUEST_FUNCTION(0x1e5bfc, dsound_contiguous_free_tracked) {
    FreeTracked(ctx, 0x1e5c0c, 0x1e5c1a, kContiguous);
    return Ret(ctx, 4);
}
