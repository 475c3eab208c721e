/*
 * Measures what translated guest code pays for direct calls, indirect calls and a growing array.
 * The benchmarks share one guest context, which SetUpGuest builds on first use together with an
 * allocator object in guest memory, so registers carry over from one benchmark to the next. The
 * array benchmark gets its storage from BenchRealloc, a host function given a guest code address
 * so that a vtable can name it.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_ratio.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20000, bench_leaf);
GUEST_EXTERN(0x11560, dyn_array_add);

namespace {

constexpr uint32_t kAllocatorObject = 0x01F00000;
constexpr uint32_t kAllocatorVtable = 0x01F00010;
constexpr uint32_t kReallocCode = 0x00010000;
constexpr uint32_t kArray = 0x01F00100;
uint32_t heap_cursor = 0x02000000;

// Allocator slot 1: a bump allocator that copies the old block (this-call, ret 12).
void BenchRealloc(GuestContext* ctx) {
    uint32_t old = guest::Arg(ctx, 0), size = guest::Arg(ctx, 1);
    uint32_t block = heap_cursor;
    // Sizes round up to 16 bytes: a request for 20 moves the cursor by 32.
    heap_cursor += (size + 15) & ~15u;
    if (heap_cursor > 0x03000000) heap_cursor = 0x02000000;  // old blocks are never read again
    if (old && old != block) std::memmove(GuestPtr(block), GuestPtr(old), size);
    ctx->eax = block;
    guest::Ret(ctx, 12);
}

GuestContext* SetUpGuest() {
    static GuestContext* ctx = nullptr;
    if (ctx) return ctx;
    ReserveGuestMemory();
    std::vector<DispatchEntry> rows(kDispatchTable, kDispatchTable + kDispatchTableCount);
    rows.push_back({kReallocCode, BenchRealloc});
    BuildDispatchArrayFrom(rows.data(), static_cast<uint32_t>(rows.size()));
    // The chain a guest caller follows: the word at 0x2961a0 gives the object, its first word the
    // vtable, and vtable + 4 the address 0x00010000, which dispatches to BenchRealloc.
    WriteGuestU32(0x2961a0, kAllocatorObject);
    WriteGuestU32(kAllocatorObject, kAllocatorVtable);
    WriteGuestU32(kAllocatorVtable + 4, kReallocCode);
    ctx = new GuestContext{};
    ctx->fs_base = AllocKernelArea(0x100);
    WriteGuestU32(ctx->fs_base, 0xFFFFFFFF);
    ctx->esp = 0x03F00000;
    return ctx;
}

void BM_DirectCall(benchmark::State& state) {
    GuestContext* ctx = SetUpGuest();
    for (auto _ : state) guest::Call(ctx, 0x1234, guest::bench_leaf);
    benchmark::DoNotOptimize(ctx->eax);
}
BENCHMARK(BM_DirectCall);

void BM_IndirectCall(benchmark::State& state) {
    GuestContext* ctx = SetUpGuest();
    uint32_t target = 0x20000;
    for (auto _ : state) {
        // Hides the constant from the compiler, which could otherwise resolve the lookup ahead of
        // time.
        benchmark::DoNotOptimize(target);
        guest::Call(ctx, 0x1234, target);
    }
    benchmark::DoNotOptimize(ctx->eax);
}
BENCHMARK(BM_IndirectCall);
TW_BENCHMARK_RATIO("BM_IndirectCall", "BM_DirectCall", "one target: an indirect call against a direct one");

// dyn_array_add(1, 4, 0) in a loop, as a translated caller makes it; the array is
// emptied (its storage kept) every 65,536 adds.
void BM_DynArrayAdd(benchmark::State& state) {
    GuestContext* ctx = SetUpGuest();
    WriteGuestU32(kArray, 0);
    WriteGuestU32(kArray + 4, 0);
    WriteGuestU32(kArray + 8, 0);
    uint32_t n = 0;
    for (auto _ : state) {
        // Nothing here restores esp, so the callee must pop these three arguments; otherwise the
        // guest stack would creep on every iteration.
        guest::PushArgs(ctx, 1, 4, 0);
        ctx->ecx = kArray;
        guest::Call(ctx, 0x1234, guest::dyn_array_add);
        if (++n == 65536) {
            n = 0;
            WriteGuestU32(kArray + 4, 0);
        }
    }
    benchmark::DoNotOptimize(ctx->eax);
}
BENCHMARK(BM_DynArrayAdd);

}  // namespace
