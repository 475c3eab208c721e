// Texture conversion speed: what the GPU thread pays for each new texture, next to
// its references in the same run: a copy of the 4 MiB of texels produced, and
// libsquish's DXT decoder over the same blocks. bytes_per_second counts the 32-bit
// texels produced; guest_MB/s the guest bytes read.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench_ratio.h"
#include "render/texture_images.h"
#include "runtime/guest_memory.h"

namespace {

constexpr uint32_t kAddress = 0x80100000;
constexpr uint32_t kSide = 1024;
constexpr size_t kTexelBytes = size_t{kSide} * kSide * 4;

TextureStageDesc Stage(uint32_t format) {
    TextureStageDesc stage{};
    stage.address = kAddress;
    stage.format = format;
    stage.width = kSide;
    stage.height = kSide;
    stage.depth = 1;
    stage.levels = 1;
    return stage;
}

void FillGuest(uint32_t bytes) {
    if (!GuestMemoryReserved()) ReserveGuestMemory();
    std::mt19937 random(7);
    for (uint32_t i = 0; i < bytes; i += 4) WriteGuestU32(kAddress + i, random());
}

void Count(benchmark::State& state, uint32_t guest_bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t{kTexelBytes});
    state.counters["guest_MB/s"] =
        benchmark::Counter(double(guest_bytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// LoadTextureImage into one ImageLevels kept between loads, as a caller that
// reuses its storage does.
void LoadLoop(benchmark::State& state, uint32_t format) {
    const TextureStageDesc stage = Stage(format);
    uint32_t guest_bytes = TextureByteSize(stage);
    FillGuest(guest_bytes);
    ImageLevels levels;
    for (auto _ : state) {
        if (!LoadTextureImage(stage, levels)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(levels.levels[0].texels.data());
        benchmark::ClobberMemory();
    }
    Count(state, guest_bytes);
}

// The texture cache's path: the texels written straight into an upload buffer.
void ConvertLoop(benchmark::State& state, uint32_t format) {
    const TextureStageDesc stage = Stage(format);
    uint32_t guest_bytes = TextureByteSize(stage);
    FillGuest(guest_bytes);
    ImageLevels plan;
    std::vector<uint32_t> upload(kTexelBytes / 4);
    for (auto _ : state) {
        if (!PlanTextureImage(stage, plan)) state.SkipWithError("load failed");
        ConvertTextureImage(stage, plan, upload.data());
        benchmark::DoNotOptimize(upload.data());
        benchmark::ClobberMemory();
    }
    Count(state, guest_bytes);
}

void BM_SwizzledA8R8G8B8_1024(benchmark::State& state) { LoadLoop(state, 0x06); }
void BM_SwizzledA8R8G8B8_1024_IntoUpload(benchmark::State& state) { ConvertLoop(state, 0x06); }
void BM_SwizzledR5G6B5_1024_IntoUpload(benchmark::State& state) { ConvertLoop(state, 0x05); }
void BM_Dxt5_1024(benchmark::State& state) { LoadLoop(state, 0x0F); }
void BM_Dxt5_1024_IntoUpload(benchmark::State& state) { ConvertLoop(state, 0x0F); }
void BM_Dxt1_1024_IntoUpload(benchmark::State& state) { ConvertLoop(state, 0x0C); }

// libsquish decoding the same guest blocks into 32-bit texels.
void SquishLoop(benchmark::State& state, uint32_t format, int flags) {
    const TextureStageDesc stage = Stage(format);
    uint32_t guest_bytes = TextureByteSize(stage);
    FillGuest(guest_bytes);
    std::vector<uint8_t> rgba(kTexelBytes);
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), kSide, kSide, GuestPtr(kAddress), flags);
        benchmark::DoNotOptimize(rgba.data());
        benchmark::ClobberMemory();
    }
    Count(state, guest_bytes);
}
void BM_SquishDxt5_1024(benchmark::State& state) { SquishLoop(state, 0x0F, squish::kDxt5); }
void BM_SquishDxt1_1024(benchmark::State& state) { SquishLoop(state, 0x0C, squish::kDxt1); }

// A copy of as many bytes as a 1024 x 1024 load produces.
void BM_Memcpy4MiB(benchmark::State& state) {
    std::vector<uint8_t> from(kTexelBytes, 1), to(kTexelBytes);
    // Both buffers escape, or the compiler drops a copy into memory nobody reads.
    benchmark::DoNotOptimize(from.data());
    benchmark::DoNotOptimize(to.data());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kTexelBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t{kTexelBytes});
}

}  // namespace

BENCHMARK(BM_Memcpy4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwizzledA8R8G8B8_1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwizzledA8R8G8B8_1024_IntoUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwizzledR5G6B5_1024_IntoUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt5_1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt5_1024_IntoUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquishDxt5_1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt1_1024_IntoUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquishDxt1_1024)->Unit(benchmark::kMillisecond);

TW_BENCHMARK_RATIO("BM_SwizzledA8R8G8B8_1024", "BM_Memcpy4MiB", "swizzled 32-bit load against a copy of its output");
TW_BENCHMARK_RATIO("BM_SwizzledA8R8G8B8_1024_IntoUpload", "BM_Memcpy4MiB",
                   "the same into the upload buffer (the texture cache's path)");
TW_BENCHMARK_RATIO("BM_SwizzledR5G6B5_1024_IntoUpload", "BM_Memcpy4MiB", "swizzled 16-bit load against the copy");
TW_BENCHMARK_RATIO("BM_Dxt5_1024", "BM_SquishDxt5_1024", "DXT5 load against libsquish");
TW_BENCHMARK_RATIO("BM_Dxt5_1024_IntoUpload", "BM_SquishDxt5_1024", "DXT5 into the upload buffer against libsquish");
TW_BENCHMARK_RATIO("BM_Dxt1_1024_IntoUpload", "BM_SquishDxt1_1024", "DXT1 into the upload buffer against libsquish");
