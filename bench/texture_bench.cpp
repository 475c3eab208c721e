// Texture conversion speed: what the GPU thread pays for each new texture.
// bytes_per_second counts the 32-bit texels produced; guest_MB/s the guest bytes read.
#include <benchmark/benchmark.h>

#include <random>

#include "render/texture_images.h"
#include "runtime/guest_memory.h"

namespace {

constexpr uint32_t kAddress = 0x80100000;

void FillGuest(uint32_t bytes) {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
    std::mt19937 random(7);
    for (uint32_t i = 0; i < bytes; i += 4) WriteGuestU32(kAddress + i, random());
}

void LoadLoop(benchmark::State& state, uint32_t format) {
    TextureStageDesc stage{};
    stage.address = kAddress;
    stage.format = format;
    stage.width = 1024;
    stage.height = 1024;
    stage.depth = 1;
    stage.levels = 1;
    uint32_t guest_bytes = TextureByteSize(stage);
    FillGuest(guest_bytes);
    for (auto _ : state) {
        ImageLevels levels;
        if (!LoadTextureImage(stage, levels)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(levels.levels[0].texels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
    state.counters["guest_MB/s"] =
        benchmark::Counter(double(guest_bytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_SwizzledA8R8G8B8_1024(benchmark::State& state) { LoadLoop(state, 0x06); }
void BM_Dxt5_1024(benchmark::State& state) { LoadLoop(state, 0x0F); }

}  // namespace

BENCHMARK(BM_SwizzledA8R8G8B8_1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt5_1024)->Unit(benchmark::kMillisecond);
