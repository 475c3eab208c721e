// The audio thread. It pushes mixed blocks into an SDL audio device (48000 Hz,
// float stereo) while one is open, and otherwise mixes into a scratch buffer at
// the real-time pace for about two seconds before it tries the device again, so
// the game's buffers and streams keep moving with or without sound.
#include "audio/audio_output.h"

#include "platform/sdl_library.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/mixer.h"
#include "platform/log.h"

namespace {

constexpr uint32_t kBytesPerFrame = 8;          // two floats
constexpr uint32_t kQueuedFramesTarget = 1920;  // 40 ms kept queued in the device
constexpr uint32_t kDeviceWaitMs = 5;
constexpr uint32_t kSilentBlockFrames = 480;  // 10 ms
constexpr int kSilentBlocks = 200;            // about two seconds

std::atomic<bool> stop_requested{false};
FILE* dump_file = nullptr;  // audio thread only
std::vector<float>& silent_scratch = *new std::vector<float>();  // outlives exit, like the thread

void WriteAudioDump(const float* samples, uint32_t frames) {
    if (!dump_file) return;
    std::vector<int16_t> converted(2 * static_cast<size_t>(frames));
    ConvertToDumpSamples(samples, frames, converted.data());
    std::fwrite(converted.data(), sizeof(int16_t), converted.size(), dump_file);
    std::fflush(dump_file);
}

// True when a device was opened and played (whatever ended it), false when none could be opened.
bool RunSdlOutput() {
    if (Sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = kMixRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 512;
    SDL_AudioSpec have{};
    SDL_AudioDeviceID device = Sdl().OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        Sdl().QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    Sdl().PauseAudioDevice(device, 0);
    LogLine("audio: SDL audio stream started, %u frames buffered", kQueuedFramesTarget);
    std::vector<float> block(2 * kQueuedFramesTarget);
    while (!stop_requested.load()) {
        // A device that went away (unplugged, server gone) reports itself stopped.
        if (Sdl().GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) break;
        uint32_t queued = Sdl().GetQueuedAudioSize(device) / kBytesPerFrame;
        if (queued >= kQueuedFramesTarget) {
            Sdl().Delay(kDeviceWaitMs);
            continue;
        }
        uint32_t room = kQueuedFramesTarget - queued;
        MixAudio(block.data(), room);
        WriteAudioDump(block.data(), room);
        if (Sdl().QueueAudio(device, block.data(), room * kBytesPerFrame) != 0) break;
    }
    Sdl().CloseAudioDevice(device);
    Sdl().QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}

void RunSilentOutput() {
    if (silent_scratch.empty()) silent_scratch.resize(2 * kSilentBlockFrames);
    // Each block waits for its own 10 ms tick, so that a slow wake-up does not make
    // the sound library fall behind real time.
    auto tick = std::chrono::steady_clock::now();
    for (int i = 0; i < kSilentBlocks && !stop_requested.load(); ++i) {
        tick += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(tick);
        MixAudio(silent_scratch.data(), kSilentBlockFrames);
        WriteAudioDump(silent_scratch.data(), kSilentBlockFrames);
    }
}

void AudioThreadMain() {
    if (const char* path = std::getenv("TW_AUDIO_DUMP")) dump_file = std::fopen(path, "wb");
    while (!stop_requested.load()) {
        bool played = RunSdlOutput();
        if (!played && !stop_requested.load()) LogLine("audio: no output device, running silently");
        if (!stop_requested.load()) RunSilentOutput();
    }
}

}  // namespace

void ConvertToDumpSamples(const float* samples, uint32_t frames, int16_t* out) {
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) {
        float v = samples[i] * 32767.0f;
        if (!(v > -32768.0f)) v = std::isnan(v) ? 0.0f : -32768.0f;
        if (v > 32767.0f) v = 32767.0f;
        out[i] = static_cast<int16_t>(v);  // truncates toward zero
    }
}

void StartAudioThread() { std::thread(AudioThreadMain).detach(); }

void StopAudio() { stop_requested.store(true); }
