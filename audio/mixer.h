// The software mixer: every active voice into one block of interleaved stereo
// float samples at 48000 frames per second.
#pragma once
#include <cstdint>

#include "audio/sound_voices.h"

constexpr uint32_t kMixRate = 48000;

struct VoiceGains {
    float left = 0, right = 0;
    double pitch = 1.0;
};

// Fills `frames` stereo frames; takes SoundLock for the block.
void MixAudio(float* output, uint32_t frames);
// Adds one voice into the block (SoundLock held).
void RenderVoice(SoundVoice* voice, float* output, uint32_t frames);
VoiceGains ComputeVoiceGains(const SoundVoice* voice);
// The samples of one frame of a buffer voice, PCM or ADPCM, as `channels` floats.
void GetAdpcmBlock(SoundVoice* voice, uint32_t frame, float* out);
// Decodes one Xbox ADPCM block (36 bytes per channel) into 64 frames, frame-major.
void DecodeXboxAdpcmBlock(uint32_t block_address, uint32_t channels, float* out);
float ReadPcmSample(uint32_t address, uint16_t bits);
float SoftClip(float x);
