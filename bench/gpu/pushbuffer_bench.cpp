// Parsing speed of the pushbuffer: a large synthetic pushbuffer of 3D-class state
// methods run from get to put on the calling thread (no GPU thread, no renderer).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "bench_ratio.h"

#include "gpu/nv2a.h"
#include "gpu/pfifo.h"
#include "gpu/pgraph.h"
#include "runtime/guest_memory.h"

namespace {
std::atomic<uint64_t> allocations{0};

constexpr uint32_t kPushBase = 0x00100000;
constexpr uint32_t kPushDmaInstance = 0x20000;
constexpr uint32_t kKelvinInstance = 0x20020;
constexpr uint32_t kKelvinHandle = 0xBEEF0097;
constexpr uint32_t kPushbufferBytes = 16u << 20;

void WriteRamin(uint32_t offset, uint32_t value) { WriteGuestU32(kRaminGuestBase + offset, value); }

// Guest memory, the register file, a pushbuffer DMA object and a bound 3D object.
void SetUpGpu() {
    static bool done = false;
    if (done) return;
    done = true;
    ReserveGuestMemory();
    InitNv2aRegisterFile();
    InitGpuState();
    StoreRegisterWord(0x2210, 0x100);  // RAMHT at PRAMIN 0x10000
    StoreRegisterWord(0x322C, kPushDmaInstance / 16);
    WriteRamin(kPushDmaInstance, 0x3D);
    WriteRamin(kPushDmaInstance + 4, 0xFFFFFFFF);
    WriteRamin(kPushDmaInstance + 8, kPushBase | 3);
    WriteRamin(kKelvinInstance, 0x97);
    WriteRamin(0x10000, kKelvinHandle);
    WriteRamin(0x10004, 0x80000000u | (kKelvinInstance / 16));
}

// Fills the pushbuffer with headers of `run` state methods (0x0300 upwards) and
// their data words; returns the number of methods.
uint64_t BuildPushbuffer(uint32_t run, uint32_t* end) {
    uint32_t offset = 0;
    auto word = [&](uint32_t w) {
        WriteGuestU32(kPhysicalBase + kPushBase + offset, w);
        offset += 4;
    };
    word((1u << 18) | 0);  // bind subchannel 0
    word(kKelvinHandle);
    uint64_t methods = 0;
    while (offset + 4 * (run + 1) <= kPushbufferBytes) {
        word((run << 18) | 0x0300);
        for (uint32_t i = 0; i < run; ++i) word(0x01010101u * i);
        methods += run;
    }
    *end = offset;
    return methods;
}

void BM_ParsePushbuffer(benchmark::State& state) {
    SetUpGpu();
    uint32_t end = 0;
    uint64_t methods = BuildPushbuffer(static_cast<uint32_t>(state.range(0)), &end);
    RunPushbuffer();  // warm the caches of the parser's first run
    uint64_t allocations_before = allocations.load();
    for (auto _ : state) {
        PfifoGet.store(0);
        PfifoPut.store(end);
        RunPushbuffer();
    }
    state.SetItemsProcessed(static_cast<int64_t>(methods * state.iterations()));
    state.counters["allocations_in_loop"] =
        benchmark::Counter(static_cast<double>(allocations.load() - allocations_before));
    state.counters["methods/s"] =
        benchmark::Counter(static_cast<double>(methods * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParsePushbuffer)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The reference: a copy of the same pushbuffer bytes, which is what reading them
// once at memory speed would cost.
void BM_MemcpyPushbuffer(benchmark::State& state) {
    SetUpGpu();
    uint32_t end = 0;
    BuildPushbuffer(static_cast<uint32_t>(state.range(0)), &end);
    std::vector<uint8_t> copy(end);
    for (auto _ : state) {
        std::memcpy(copy.data(), GuestPtr(kPhysicalBase + kPushBase), end);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t{end} * state.iterations());
}
BENCHMARK(BM_MemcpyPushbuffer)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

TW_BENCHMARK_RATIO("BM_ParsePushbuffer/1", "BM_MemcpyPushbuffer/1", "parsing, one method per header, against a copy");
TW_BENCHMARK_RATIO("BM_ParsePushbuffer/16", "BM_MemcpyPushbuffer/16", "parsing, 16 methods per header, against a copy");
}  // namespace

// Counts every allocation, to show that parsing allocates nothing per method.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
