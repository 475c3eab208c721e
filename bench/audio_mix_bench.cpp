// Mixing 64 active Xbox ADPCM voices for one second of output, in the 10 ms blocks
// of the silent output loop. The counter "fraction_of_real_time" is the time one
// second of output takes to mix; it must stay far below 1.
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <vector>

#include "audio/mixer.h"
#include "audio/sound_voices.h"
#include "runtime/guest_memory.h"

namespace {

constexpr int kVoices = 64;
constexpr uint32_t kBlockFrames = 480;

void CreateAdpcmVoices() {
    std::mt19937 random(7);
    std::lock_guard<std::mutex> lock(SoundLock);
    uint32_t data = 0x00400000;  // guest RAM
    const uint32_t rates[] = {22050, 32000, 44100, 48000};
    for (int i = 0; i < kVoices; ++i) {
        SoundVoice* v = NewVoice();
        v->format_tag = kFormatXboxAdpcm;
        v->channels = (i % 4 == 0) ? 2 : 1;
        v->block_align = static_cast<uint16_t>(36 * v->channels);
        v->bits_per_sample = 4;
        v->sample_rate = rates[i % 4];
        v->data_bytes = 100 * v->block_align;  // 6400 frames, looping
        v->data_address = data;
        for (uint32_t b = 0; b < v->data_bytes; ++b) WriteGuestU8(data + b, static_cast<uint8_t>(random()));
        for (uint32_t block = 0; block < 100; ++block)
            for (uint32_t c = 0; c < v->channels; ++c) WriteGuestU8(data + block * v->block_align + 4 * c + 2, 20);
        data += v->data_bytes;
        v->playing = 1;
        v->looping = 1;
        v->volume = -1800;
        if (i % 3 == 0) {  // a third are 3D voices around the listener
            v->is_3d = 1;
            v->position_3d[0] = static_cast<float>(i) - 32;
            v->position_3d[2] = 5;
            v->velocity_3d[0] = 3;
        }
    }
}

void BM_Mix64AdpcmVoicesOneSecond(benchmark::State& state) {
    if (!GuestMemoryReserved()) {
        ReserveGuestMemory();
        CreateAdpcmVoices();
    }
    std::vector<float> block(2 * kBlockFrames);
    for (auto _ : state) {
        for (uint32_t done = 0; done < kMixRate; done += kBlockFrames) MixAudio(block.data(), kBlockFrames);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["fraction_of_real_time"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Mix64AdpcmVoicesOneSecond)->Unit(benchmark::kMillisecond);
