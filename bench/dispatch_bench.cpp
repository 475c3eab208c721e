// Indirect guest calls over many distinct targets spread across the whole range
// of the game's code, in a random order, against the same calls made directly.
// Each target's slot of the dispatch array (8 bytes per guest byte, about 17 MB
// for the game) lies on its own cache line and its own page, as in the game,
// where call targets are far apart. The runtime keeps the array on 2 MB pages;
// the same array on 4 KB pages (the same lookup, one range test and one load,
// with many more address translations) is measured beside it.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <utility>

#include "bench_ratio.h"
#include "runtime/kit/kit.h"

namespace {

constexpr uint32_t kTargets = 4096;
// The game's lowest and highest function addresses.
constexpr uint32_t kLowest = 0x00011000, kHighest = 0x002292F5;

constexpr uint32_t TargetAddress(uint32_t k) {
    return kLowest + static_cast<uint32_t>(uint64_t{kHighest - kLowest} * k / (kTargets - 1));
}

// A leaf of its own for every target: eax += k + 1, ret.
template <uint32_t K>
__attribute__((noinline)) void Leaf(GuestContext* ctx) {
    ctx->eax += K + 1;
    guest::Ret(ctx);
}

// A fixed random order of the targets (Fisher-Yates with a small LCG).
constexpr std::array<uint32_t, kTargets> MakeOrder() {
    std::array<uint32_t, kTargets> order{};
    for (uint32_t i = 0; i < kTargets; ++i) order[i] = i;
    uint32_t state = 12345;
    for (uint32_t i = kTargets - 1; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        uint32_t j = (state >> 8) % (i + 1);
        std::swap(order[i], order[j]);
    }
    return order;
}
constexpr std::array<uint32_t, kTargets> kOrder = MakeOrder();

template <size_t... I>
constexpr std::array<DispatchEntry, kTargets> MakeRows(std::index_sequence<I...>) {
    return {DispatchEntry{TargetAddress(I), &Leaf<I>}...};
}
const std::array<DispatchEntry, kTargets> kRows = MakeRows(std::make_index_sequence<kTargets>());

// Translated code at its call sites: a direct call names the function, an
// indirect one goes through the dispatch array. The first Count targets of the
// random order are called, each from a call site of its own.
template <size_t... I>
void CallDirect(GuestContext* ctx, std::index_sequence<I...>) {
    (guest::Call(ctx, 0x1234, &Leaf<kOrder[I]>), ...);
}
template <size_t... I>
void CallIndirect(GuestContext* ctx, std::index_sequence<I...>) {
    (guest::Call(ctx, 0x1234, TargetAddress(kOrder[I])), ...);
}

// Count call sites that all call the first target: the same code size and number
// of indirect call sites, with one slot of the array, always in the nearest cache.
template <size_t... I>
void CallIndirectOneTarget(GuestContext* ctx, std::index_sequence<I...>) {
    (((void)I, guest::Call(ctx, 0x1234, TargetAddress(kOrder[0]))), ...);
}

GuestContext* SetUp() {
    static GuestContext* ctx = nullptr;
    if (ctx) return ctx;
    ReserveGuestMemory();
    BuildDispatchArrayFrom(kRows.data(), kTargets);
    ctx = new GuestContext{};
    ctx->esp = 0x03F00000;
    return ctx;
}

template <size_t Count>
void BM_Direct(benchmark::State& state) {
    GuestContext* ctx = SetUp();
    for (auto _ : state) CallDirect(ctx, std::make_index_sequence<Count>());
    benchmark::DoNotOptimize(ctx->eax);
    state.SetItemsProcessed(int64_t{Count} * state.iterations());
}

template <size_t Count>
void BM_Indirect(benchmark::State& state) {
    GuestContext* ctx = SetUp();
    for (auto _ : state) CallIndirect(ctx, std::make_index_sequence<Count>());
    benchmark::DoNotOptimize(ctx->eax);
    state.SetItemsProcessed(int64_t{Count} * state.iterations());
}

template <size_t Count>
void BM_IndirectOneTarget(benchmark::State& state) {
    GuestContext* ctx = SetUp();
    for (auto _ : state) CallIndirectOneTarget(ctx, std::make_index_sequence<Count>());
    benchmark::DoNotOptimize(ctx->eax);
    state.SetItemsProcessed(int64_t{Count} * state.iterations());
}

// The same array copied to memory on normal 4 KB pages for the duration of the
// benchmark (the runtime keeps it on 2 MB pages).
template <size_t Count>
void BM_IndirectSmallPages(benchmark::State& state) {
    GuestContext* ctx = SetUp();
    size_t bytes = size_t{g_dispatch_span} * sizeof(GuestFunction);
    size_t rounded = (bytes + 4095) / 4096 * 4096;
    void* block = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED || madvise(block, rounded, MADV_NOHUGEPAGE) != 0) {
        state.SkipWithError("no mapping on 4 KB pages");
        return;
    }
    auto* small = static_cast<GuestFunction*>(block);
    std::memcpy(small, g_dispatch_array, bytes);
    GuestFunction* large = g_dispatch_array;
    g_dispatch_array = small;
    for (auto _ : state) CallIndirect(ctx, std::make_index_sequence<Count>());
    g_dispatch_array = large;
    munmap(block, rounded);
    benchmark::DoNotOptimize(ctx->eax);
    state.SetItemsProcessed(int64_t{Count} * state.iterations());
}

BENCHMARK_TEMPLATE(BM_Direct, kTargets);
BENCHMARK_TEMPLATE(BM_Indirect, kTargets);
BENCHMARK_TEMPLATE(BM_IndirectSmallPages, kTargets);
BENCHMARK_TEMPLATE(BM_IndirectOneTarget, kTargets);
BENCHMARK_TEMPLATE(BM_Direct, 256);
BENCHMARK_TEMPLATE(BM_Indirect, 256);

TW_BENCHMARK_RATIO("BM_Indirect<kTargets>", "BM_Direct<kTargets>",
                   "4096 targets across the game's range, random order: indirect against direct");
TW_BENCHMARK_RATIO("BM_IndirectSmallPages<kTargets>", "BM_Direct<kTargets>", "the same with the array on 4 KB pages");
TW_BENCHMARK_RATIO("BM_IndirectOneTarget<kTargets>", "BM_Direct<kTargets>",
                   "4096 indirect call sites that all reach one target (one slot, always cached)");
TW_BENCHMARK_RATIO("BM_Indirect<256>", "BM_Direct<256>",
                   "256 of those targets, few enough for the branch predictor to hold every call site");

}  // namespace
