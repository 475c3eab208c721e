// The audio thread: plays the mixer's output through SDL audio (push mode), or
// mixes silently at the real-time pace while no device is available.
#pragma once
#include <cstdint>

void StartAudioThread();
// Asks the audio thread to end; it notices within one wait.
void StopAudio();
// Converts 2n floats to the dump's signed 16-bit samples.
void ConvertToDumpSamples(const float* samples, uint32_t frames, int16_t* out);
