// The processor memory allocator: fills the audio processor's page table (8-byte entries
// {physical page address, 0}) from a memory region, hands out pages at the free end of the
// table, grows into a pool block of its own, and copies data into the region.
// DsoundMemoryAllocator (36 bytes): +0 capacity in entries, +4 free entries at the end,
// +8 kind (1 main memory, 0 the second memory), +12 page-table descriptor, +16 memory
// descriptor, +20 the grown block, +28 its size. Descriptors are {virtual, physical, size}.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1eaa20, dsound_phys_next_piece);

namespace guest {
namespace {
constexpr uint32_t kCapacity = 0, kFree = 4, kKind = 8, kTableDescriptor = 12, kMemoryDescriptor = 16, kBlock = 20,
                   kBlockSize = 28;
constexpr uint32_t kMainMemory = 0x1ee8a0, kMainTable = 0x1ee8ac, kSecondMemory = 0x1ee8b8, kSecondTable = 0x1ee8c4;
constexpr uint32_t kRegMainTable = 0xFE802040, kRegMainUsed = 0xFE8020D4, kRegSecondTable = 0xFE802048,
                   kRegSecondCapacity = 0xFE8020DC;

void WriteEntry(uint32_t table, uint32_t index, uint32_t physical) {
    Write32(table + 8 * index, physical);
    Write32(table + 8 * index + 4, 0);
}
}  // namespace
}  // namespace guest

// this-call (kind), ret 4 -> eax = this.
GUEST_FUNCTION(0x1ea097, dsound_allocator_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kCapacity, 0);
    Write32(self + kKind, Arg(ctx, 0));
    Write32(self + kBlock, 0);
    Write32(self + 24, 0);
    Write32(self + kBlockSize, 0);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call, ret: unlocks and frees the grown block.
GUEST_FUNCTION(0x1ea0b0, dsound_allocator_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kBlock) != 0 && Read32(ctx->esi + kBlockSize) != 0) {
        CallStdcall(ctx, 0x1ea0c6, Read32(kImportLockPages), Read32(ctx->esi + kBlock), Read32(ctx->esi + kBlockSize),
                    1u);
        CallStdcall(ctx, 0x1ea0cf, dsound_pool_free_tracked, ctx->esi + kBlock);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (free entries F), ret 4: maps the region into the table but its last F entries
// and tells the processor where the table is.
GUEST_FUNCTION(0x1ea0d3, dsound_allocator_setup) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t keep_free = Arg(ctx, 1);  // after one push
    const bool main = Read32(ctx->esi + kKind) == 1;
    const uint32_t table_descriptor = main ? kMainTable : kSecondTable;
    const uint32_t memory = main ? kMainMemory : kSecondMemory;
    Write32(ctx->esi + kTableDescriptor, table_descriptor);
    Write32(ctx->esi + kMemoryDescriptor, memory);
    const uint32_t capacity = (Read32(table_descriptor + 8) >> 3) & 0xFFFF;
    Write32(ctx->esi + kCapacity, capacity);
    Write32(ctx->esi + kFree, keep_free);
    // The walker advances the current address and the remaining count, two locals.
    ctx->esp -= 8;
    SetStack(ctx, 0, Read32(memory + 0));
    SetStack(ctx, 4, Read32(memory + 8));
    const uint32_t table = Read32(table_descriptor);
    const int32_t mapped = S32(capacity - keep_free);  // a free count above the capacity maps nothing
    for (int32_t i = 0; i < mapped; ++i) {
        CallStdcall(ctx, 0x1ea13a, dsound_phys_next_piece, ctx->esp, ctx->esp + 4, 0u);
        WriteEntry(table, static_cast<uint32_t>(i), ctx->eax);
        YieldCheck(ctx);
    }
    ctx->esp += 8;
    if (Read32(ctx->esi + kKind) != 0) {
        Write32(kRegMainTable, Read32(table_descriptor + 4));
        Write32(kRegMainUsed, capacity - keep_free);
    } else {
        Write32(kRegSecondTable, Read32(table_descriptor + 4));
        Write32(kRegSecondCapacity, capacity);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (n memory descriptors, n, address of the result word), ret 12: takes n free
// entries of the main table for the descriptors' pages; the result is the processor address
// of the first.
GUEST_FUNCTION(0x1ea187, dsound_allocator_reserve) {
    const uint32_t self = ctx->ecx, descriptors = Arg(ctx, 0), n = Arg(ctx, 1), result = Arg(ctx, 2);
    const uint32_t capacity = Read32(self + kCapacity);
    const uint32_t first = capacity - Read32(self + kFree);
    Write32(self + kFree, Read32(self + kFree) - n);
    const uint32_t table = Read32(kMainTable);
    for (uint32_t i = 0; i < n; ++i) {
        WriteEntry(table, first + i, Read32(descriptors + 12 * i + 4));
        YieldCheck(ctx);
    }
    Write32(kRegMainUsed, capacity - Read32(self + kFree));
    Write32(result, first << 12);
    return Ret(ctx, 12);
}

// this-call (offset, source, bytes), ret 12: copies into the memory region.
GUEST_FUNCTION(0x1ea1d9, dsound_allocator_write) {
    const uint32_t self = ctx->ecx;
    CopyBytes(Read32(Read32(self + kMemoryDescriptor)) + Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    return Ret(ctx, 12);
}

// this-call (bytes), ret 4 -> eax = 0 or E_OUTOFMEMORY: maps a locked pool block of that
// size after the entries in use, replacing a smaller earlier one.
GUEST_FUNCTION(0x1ea201, dsound_allocator_grow) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t bytes = Arg(ctx, 2);  // after two pushes
    const uint32_t pages = bytes >> 12;
    const uint32_t used = Read32(ctx->esi + kCapacity) - Read32(ctx->esi + kFree);
    uint32_t result = kDsoundOk;
    if (Read32(ctx->esi + kFree) < pages) {
        result = kDsoundOutOfMemory;
    } else if (Read32(ctx->esi + kBlockSize) < bytes) {
        const uint32_t old_block = Read32(ctx->esi + kBlock), old_size = Read32(ctx->esi + kBlockSize);
        Write32(ctx->esi + kBlockSize, bytes);
        CallStdcall(ctx, 0x1ea24a, dsound_pool_alloc, bytes, 1u);
        Write32(ctx->esi + kBlock, ctx->eax);
        if (ctx->eax == 0) {
            // The old block stays mapped in the table and locked, so the allocator keeps
            // describing it: its destructor then still frees it, and a later grow to the
            // failed size tries again instead of finding that size already covered.
            Write32(ctx->esi + kBlock, old_block);
            Write32(ctx->esi + kBlockSize, old_size);
            result = kDsoundOutOfMemory;
        } else {
            ctx->edi = ctx->eax;
            CallStdcall(ctx, 0x1ea25c, Read32(kImportLockPages), ctx->edi, bytes, 0u);
            const uint32_t table = Read32(Read32(ctx->esi + kTableDescriptor));
            for (uint32_t p = 0; p < pages; ++p) {
                CallStdcall(ctx, 0x1ea273, Read32(kImportPhysicalAddress), ctx->edi + 4096 * p);
                WriteEntry(table, used + p, ctx->eax);
                YieldCheck(ctx);
            }
            Write32(kRegMainUsed, used + pages);
            if (old_block != 0) {
                CallStdcall(ctx, 0x1ea2ae, Read32(kImportLockPages), old_block, old_size, 1u);
                Push(ctx, old_block);  // the free takes the address of a pointer variable
                CallStdcall(ctx, 0x1ea2b8, dsound_pool_free_tracked, ctx->esp);
                ctx->esp += 4;
            }
        }
    }
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
