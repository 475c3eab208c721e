// The game's platform allocator (guest 0x173040-0x173a6a): requests of up to 32,768
// bytes come from 64 KB pools of equal blocks in 49 size classes, larger ones get a
// committed range of their own. Any address finds its pool record again through two
// table levels indexed by its top byte and its next byte (all ranges are 64 KB aligned),
// so blocks carry no header.
//
// PooledAllocator: +0 vtable, +4 the size classes (12 bytes each: free-list head,
// full-list head, block size), +592 the large-allocation pseudo class, +604 256 pool
// tables, +1628 the size-to-class lookup for sizes 0-32,768, +132,704 initialised.
// PoolRecord (32 bytes): +0 bytes of blocks (large: the size asked for), +4 bytes
// committed, +8 blocks in use, +12 base, +16 class, +20 first free run, +24 next pool,
// +28 address of the word that points at this pool. A free run is {next run, count}.
//
// The frame handlers of the routines' guard frames have no address here, so each routine
// but the pool-table step runs under a host guard that does what its funclets do: a thrown
// text passes, anything else adds the routine's name (the reallocation's also a line with
// its three arguments). The funclets stay for a frame handler that finds them.
// Calls push return addresses chosen inside the calling routine's range.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x17d0ae, sys_call_kslot4);
GUEST_EXTERN(0x17d0dc, sys_call_kslot5);
GUEST_EXTERN(0x173530, pooled_allocator_new_pool_table);

namespace guest {
namespace {

constexpr uint32_t kClasses = 4, kClassCount = 49, kLargeClass = 592, kPoolTables = 604, kSizeLookup = 1628,
                   kInitialised = 132704;
constexpr uint32_t kLargestPooled = 32768, kPoolBytes = 65536;
constexpr uint32_t kPageSize = 0x296438;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr uint32_t kSourceFile = 0x260bbc;
constexpr uint32_t kOutOfMemoryKey = 0x260c60, kOutOfMemorySection = 0x229908;
constexpr uint32_t kStatsHeader1 = 0x260ec0, kStatsHeader2 = 0x260e28, kStatsClassFormat = 0x260dc0,
                   kStatsTotalFormat = 0x260d58, kStatsPercent = 0x260e20;
// Name texts of the routines' guards; the reallocation's second line.
constexpr uint32_t kCheckName = 0x260b44, kInitName = 0x260bd8, kMallocName = 0x260c38, kReallocName = 0x260c84,
                   kReallocLine = 0x260c6c, kFreeName = 0x260cb0, kDumpStatsName = 0x260d28;

// Record fields.
constexpr uint32_t kRecBytes = 0, kRecCommitted = 4, kRecInUse = 8, kRecBase = 12, kRecClass = 16,
                   kRecFreeRun = 20, kRecNext = 24, kRecLink = 28;
// Class fields.
constexpr uint32_t kClassFree = 0, kClassFull = 4, kClassBlockSize = 8;

uint32_t ClassAt(uint32_t self, uint32_t i) { return self + kClasses + 12 * i; }
uint32_t LookupClass(uint32_t self, uint32_t size) { return Read32(self + kSizeLookup + 4 * size); }
uint32_t TableSlot(uint32_t self, uint32_t address) { return self + kPoolTables + 4 * (address >> 24); }
uint32_t RecordIn(uint32_t table, uint32_t address) { return table + 32 * ((address >> 16) & 0xFF); }
uint32_t RecordOf(uint32_t self, uint32_t address) { return RecordIn(Read32(TableSlot(self, address)), address); }
uint32_t PageRound(uint32_t bytes) {
    uint32_t page = Read32(kPageSize);
    return (bytes + page - 1) & ~(page - 1);
}

void Assert(GuestContext* ctx, uint32_t ret, bool holds, uint32_t expression, uint32_t line) {
    if (holds) return;
    CallCdecl(ctx, ret, guest_assert_fail, expression, kSourceFile, line);
    // tree-check assert-then-stop: the allocator's assertions stop the game
    Unreachable(ctx, ret);
}

// Pool list links: each pool's +28 is the address of the word that points at it.
void Unlink(uint32_t pool) {
    uint32_t link = Read32(pool + kRecLink), next = Read32(pool + kRecNext);
    Write32(link, next);
    if (next != 0) Write32(next + kRecLink, link);
}
void LinkAtHead(uint32_t pool, uint32_t head) {
    uint32_t next = Read32(head);
    Write32(pool + kRecNext, next);
    if (next != 0) Write32(next + kRecLink, pool + kRecNext);
    Write32(head, pool);
    Write32(pool + kRecLink, head);
}

uint32_t Commit(GuestContext* ctx, uint32_t ret, uint32_t bytes) {
    CallStdcall(ctx, ret, sys_call_kslot4, 0u, bytes, 0x1000u, 4u);
    return ctx->eax;
}
uint32_t ReleaseRange(GuestContext* ctx, uint32_t ret, uint32_t base) {
    CallStdcall(ctx, ret, sys_call_kslot5, base, 0u, 0x8000u);
    return ctx->eax;
}

// The out-of-memory report on the error device, which ends the run.
void ReportOutOfMemory(GuestContext* ctx, uint32_t ret, uint32_t bytes) {
    CallCdecl(ctx, ret, localize_in_section_a, kOutOfMemoryKey, kOutOfMemorySection, 0u);
    CallCdecl(ctx, ret + 0x10, output_device_logf, Read32(kErrorDevice), ctx->eax, bytes);
}

// The pool record of a fresh range (its table created on first use); 0 when no table
// could be had, in which case the range goes back.
uint32_t RecordForNewRange(GuestContext* ctx, uint32_t ret, uint32_t self, uint32_t base) {
    uint32_t slot = TableSlot(self, base);
    if (Read32(slot) == 0) {
        ctx->ecx = self;
        Call(ctx, ret, pooled_allocator_new_pool_table);
        if (ctx->eax == 0) {
            ReleaseRange(ctx, ret + 0x10, base);
            return 0;
        }
        Write32(slot, ctx->eax);
    }
    return RecordIn(Read32(slot), base);
}

// Commits a range and finds its pool record. The run ends in the out-of-memory report;
// should that come back, the result is 0 and the caller's allocation fails instead of
// filing a range at address 0.
uint32_t CommitWithRecord(GuestContext* ctx, uint32_t ret, uint32_t self, uint32_t bytes, uint32_t& base) {
    base = Commit(ctx, ret, bytes);
    if (base == 0) {
        ReportOutOfMemory(ctx, ret + 0x19, bytes);
        return 0;
    }
    return RecordForNewRange(ctx, ret + 0x44, self, base);
}

// Signed division by 1024 toward zero, as the stats lines print kilobytes.
uint32_t Kilobytes(uint32_t bytes) { return static_cast<uint32_t>(S32(bytes) / 1024); }
double Efficiency(uint32_t memory, uint32_t waste) {
    if (memory == 0) return 100.0;
    return static_cast<double>(S32(memory)) * ReadF64(kStatsPercent) /
           (static_cast<double>(S32(memory)) + static_cast<double>(S32(waste)));
}
void PushDouble(GuestContext* ctx, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Push(ctx, static_cast<uint32_t>(bits >> 32));
    Push(ctx, static_cast<uint32_t>(bits));
}

}  // namespace
}  // namespace guest

// this-call (): runs once, before the first allocation.
GUEST_FUNCTION(0x173190, pooled_allocator_init) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kInitName);
    Assert(ctx, 0x1731b5, Read32(self + kInitialised) == 0, 0x260c2c, 381);
    Write32(self + kInitialised, 1);
    Write32(kPageSize, 4096);
    for (uint32_t i = 0; i < 12; i += 4) Write32(self + kLargeClass + i, 0);
    for (uint32_t i = 0; i < kClassCount; ++i) {
        uint32_t c = ClassAt(self, i);
        Write32(c + kClassFree, 0);
        Write32(c + kClassFull, 0);
        Write32(c + kClassBlockSize, Shl<uint32_t>(4 + i % 4, i / 4 + 1));
    }
    uint32_t i = 0;
    for (uint32_t size = 0; size <= kLargestPooled; ++size) {
        while (Read32(ClassAt(self, i) + kClassBlockSize) < size) ++i;
        Write32(self + kSizeLookup + 4 * size, ClassAt(self, i));
        YieldCheck(ctx);
    }
    for (uint32_t t = 0; t < 256; ++t) Write32(self + kPoolTables + 4 * t, 0);
    Assert(ctx, 0x173293, Read32(ClassAt(self, 48) + kClassBlockSize) == kLargestPooled, 0x260bfc, 416);
    HostGuardLeave(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
uint32_t Allocate(GuestContext* ctx, uint32_t self, uint32_t size) {
    if (size > kLargestPooled) {
        const uint32_t bytes = PageRound(size);
        uint32_t base = 0;
        const uint32_t record = CommitWithRecord(ctx, 0x17345c, self, bytes, base);
        if (record == 0) return 0;
        Write32(record + kRecBase, base);
        Write32(record + kRecBytes, size);
        Write32(record + kRecCommitted, bytes);
        Write32(record + kRecClass, self + kLargeClass);
        return base;
    }
    const uint32_t cls = LookupClass(self, size), block_size = Read32(cls + kClassBlockSize);
    if (Read32(cls + kClassFree) == 0) {
        const uint32_t count = kPoolBytes / block_size, bytes = count * block_size;
        uint32_t base = 0;
        const uint32_t pool = CommitWithRecord(ctx, 0x17333a, self, bytes, base);
        if (pool == 0) return 0;
        LinkAtHead(pool, cls + kClassFree);
        Write32(pool + kRecBase, base);
        Write32(pool + kRecBytes, bytes);
        Write32(pool + kRecCommitted, PageRound(bytes));
        Write32(pool + kRecClass, cls);
        Write32(pool + kRecInUse, 0);
        Write32(pool + kRecFreeRun, base);
        Write32(base, 0);
        Write32(base + 4, count);
    }
    // Blocks come from the end of the first run downwards.
    const uint32_t pool = Read32(cls + kClassFree);
    Write32(pool + kRecInUse, Read32(pool + kRecInUse) + 1);
    const uint32_t run = Read32(pool + kRecFreeRun);
    const uint32_t left = Read32(run + 4) - 1;
    Write32(run + 4, left);
    const uint32_t block = run + block_size * left;
    if (left == 0) {
        uint32_t next = Read32(run);
        Write32(pool + kRecFreeRun, next);
        if (next == 0) {
            Unlink(pool);
            LinkAtHead(pool, cls + kClassFull);
        }
    }
    return block;
}
}  // namespace
}  // namespace guest

// this-call (size, tag) -> address, or 0 when memory ran out.
GUEST_FUNCTION(0x1732e0, pooled_allocator_malloc) {
    const uint32_t self = ctx->ecx, size = Arg(ctx, 0);
    HostGuardEnter(ctx, kMallocName);
    ctx->eax = Allocate(ctx, self, size);
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}

// this-call (), ecx not read -> a committed 8 KB pool table, or 0.
GUEST_FUNCTION(0x173530, pooled_allocator_new_pool_table) {
    uint32_t table = Commit(ctx, 0x173541, 8192);
    if (table == 0) ReportOutOfMemory(ctx, 0x17355a, 8192);
    ctx->eax = table;
    return Ret(ctx);
}

namespace guest {
namespace {
uint32_t Reallocate(GuestContext* ctx, uint32_t self, uint32_t address, uint32_t size, uint32_t tag) {
    if (address == 0) {
        if (size == 0) return 0;
        CallThiscall(ctx, 0x17359a, VirtualTarget(self, 0), self, size, tag);
        return ctx->eax;
    }
    if (size == 0) {
        CallThiscall(ctx, 0x1735b5, VirtualTarget(self, 2), self, address);
        return 0;
    }
    const uint32_t record = RecordOf(self, address), cls = Read32(record + kRecClass);
    const bool large = cls == self + kLargeClass;
    uint32_t old_size;
    if (large) {
        uint32_t committed = Read32(record + kRecCommitted);
        if (size <= committed && committed * 2 <= size * 3) {
            Write32(record + kRecBytes, size);
            return address;
        }
        old_size = Read32(record + kRecBytes);
    } else {
        old_size = Read32(cls + kClassBlockSize);
        if (size <= old_size && LookupClass(self, size) == cls) return address;
    }
    CallThiscall(ctx, 0x173638, VirtualTarget(self, 0), self, size, tag);
    const uint32_t moved = ctx->eax;
    // A failed allocation (after the run-ending report) keeps the old block.
    if (moved == 0) return 0;
    const uint32_t n = size < old_size ? size : old_size;
    CopyBytes(moved, address, n);
    CallThiscall(ctx, 0x17368e, VirtualTarget(self, 2), self, address);
    return moved;
}
}  // namespace
}  // namespace guest

// this-call (address, new size, tag) -> the block's new address.
GUEST_FUNCTION(0x173570, pooled_allocator_realloc) {
    const uint32_t self = ctx->ecx, address = Arg(ctx, 0), size = Arg(ctx, 1), tag = Arg(ctx, 2);
    const uint32_t arguments = ctx->esp + 4;  // their words, for the guard's line
    HostGuardLineEnter(ctx, kReallocName, kReallocLine, {kLineWordAt, arguments}, {kLineWordAt, arguments + 4},
                       {kLineWordAt, arguments + 8});
    ctx->eax = Reallocate(ctx, self, address, size, tag);
    HostGuardLineLeave(ctx);
    return Ret(ctx, 12);
}

namespace guest {
namespace {
void Release(GuestContext* ctx, uint32_t self, uint32_t address) {
    if (address == 0) return;
    const uint32_t record = RecordOf(self, address), cls = Read32(record + kRecClass);
    if (cls == self + kLargeClass) {
        Assert(ctx, 0x17375a, ReleaseRange(ctx, 0x173744, address) != 0, 0x260cd4, 280);
        return;
    }
    if (Read32(record + kRecFreeRun) == 0) {  // it was full
        Unlink(record);
        LinkAtHead(record, cls + kClassFree);
    }
    Write32(address + 4, 1);
    Write32(address, Read32(record + kRecFreeRun));
    Write32(record + kRecFreeRun, address);
    uint32_t in_use = Read32(record + kRecInUse) - 1;
    Write32(record + kRecInUse, in_use);
    if (in_use == 0) {
        Unlink(record);
        Assert(ctx, 0x1737f6, ReleaseRange(ctx, 0x1737e0, Read32(record + kRecBase)) != 0, 0x260cfc, 270);
    }
}
}  // namespace
}  // namespace guest

// this-call (address): 0 is ignored.
GUEST_FUNCTION(0x173700, pooled_allocator_free) {
    const uint32_t self = ctx->ecx, address = Arg(ctx, 0);
    HostGuardEnter(ctx, kFreeName);
    Release(ctx, self, address);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}

// this-call (): the consistency check of both lists of every class.
GUEST_FUNCTION(0x173040, pooled_allocator_check) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kCheckName);
    for (uint32_t i = 0; i < kClassCount; ++i) {
        const uint32_t cls = ClassAt(self, i);
        uint32_t link = cls + kClassFree;
        for (uint32_t pool = Read32(link); pool != 0; link = pool + kRecNext, pool = Read32(link)) {
            Assert(ctx, 0x17308a, Read32(pool + kRecLink) == link, 0x260ba4, 364);
            Assert(ctx, 0x1730a4, Read32(pool + kRecFreeRun) != 0, 0x260b94, 365);
            for (uint32_t run = Read32(pool + kRecFreeRun); run != 0; run = Read32(run)) {
                Assert(ctx, 0x1730c2, Read32(run + 4) != 0, 0x260b84, 367);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        link = cls + kClassFull;
        for (uint32_t pool = Read32(link); pool != 0; link = pool + kRecNext, pool = Read32(link)) {
            Assert(ctx, 0x1730fc, Read32(pool + kRecLink) == link, 0x260ba4, 372);
            Assert(ctx, 0x173116, Read32(pool + kRecFreeRun) == 0, 0x260b74, 373);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    return Ret(ctx);
}

// this-call (): logs a line per size class and the totals on the log device.
GUEST_FUNCTION(0x173850, pooled_allocator_dump_stats) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kDumpStatsName);
    ctx->ecx = self;
    Call(ctx, 0x17386c, pooled_allocator_check);
    CallCdecl(ctx, 0x17387d, output_device_logf, Read32(kLogDevice), kStatsHeader1);
    CallCdecl(ctx, 0x17388e, output_device_logf, Read32(kLogDevice), kStatsHeader2);
    uint32_t total_pools = 0, total_in_use = 0, total_memory = 0, total_waste = 0;
    for (uint32_t i = 0; i < kClassCount; ++i) {
        const uint32_t cls = ClassAt(self, i), block_size = Read32(cls + kClassBlockSize);
        uint32_t pools = 0, in_use = 0, memory = 0;
        const uint32_t heads[] = {kClassFull, kClassFree};
        for (uint32_t head : heads)
            for (uint32_t pool = Read32(cls + head); pool != 0; pool = Read32(pool + kRecNext)) {
                ++pools;
                in_use += Read32(pool + kRecInUse);
                memory += Read32(pool + kRecBytes);
                YieldCheck(ctx);
            }
        const uint32_t waste = memory - block_size * in_use;
        const uint32_t esp = ctx->esp;
        PushDouble(ctx, Efficiency(memory, waste));
        PushArgs(ctx, Read32(kLogDevice), kStatsClassFormat, block_size, pools, in_use, 0u, Kilobytes(memory),
                 Kilobytes(waste));
        Call(ctx, 0x1739a1, output_device_logf);
        ctx->esp = esp;
        total_pools += pools;
        total_in_use += in_use;
        total_memory += memory;
        total_waste += waste;
    }
    const uint32_t esp = ctx->esp;
    PushDouble(ctx, Efficiency(total_memory, total_waste));
    PushArgs(ctx, Read32(kLogDevice), kStatsTotalFormat, total_pools, total_in_use, 0u, Kilobytes(total_memory),
             Kilobytes(total_waste));
    Call(ctx, 0x173a3c, output_device_logf);
    ctx->esp = esp;
    HostGuardLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x17313f, pooled_allocator_check_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173153, pooled_allocator_check_unwind_funclet, kCheckName);
GUEST_RETHROW_FUNCLET(0x1732a5, pooled_allocator_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1732b9, pooled_allocator_init_unwind_funclet, kInitName);
GUEST_RETHROW_FUNCLET(0x1734f1, pooled_allocator_malloc_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173505, pooled_allocator_malloc_unwind_funclet, kMallocName);
GUEST_RETHROW_FUNCLET(0x1736b7, pooled_allocator_realloc_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_RETHROW_FUNCLET(0x17381e, pooled_allocator_free_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173832, pooled_allocator_free_unwind_funclet, kFreeName);
GUEST_RETHROW_FUNCLET(0x173a56, pooled_allocator_dump_stats_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x173a6a, pooled_allocator_dump_stats_unwind_funclet, kDumpStatsName);

// The reallocation's name funclet adds a second entry with the arguments (format
// 0x260c6c with address, new size, tag from the frame) before it rethrows.
GUEST_FUNCTION(0x1736cb, pooled_allocator_realloc_unwind_funclet) {
    GuardAppendName(ctx, 0x1736cb, kReallocName, error_history_append_unwind);
    CallCdecl(ctx, 0x1736ea, error_history_append_unwind, kReallocLine, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12),
              Read32(ctx->ebp + 16));
    GuardRethrowInFlight(ctx, 0x1736f8, guest_cxx_throw);
}
