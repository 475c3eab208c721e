// The game-image constants that the real-data transform package reads, with distinctive
// values, for tests that run the real package.
#pragma once
#include "runtime/guest_memory.h"

inline void WriteTransformConstants() {
    WriteGuest<double>(0x22F438, 1.0);
    WriteGuest<float>(0x22F334, 0.5f);
    WriteGuest<double>(0x2311C8, 0.5);
    WriteGuest<float>(0x2455A4, 6.0f);
    WriteGuest<float>(0x22F338, 3.0f);
    WriteGuest<float>(0x22F1D4, 1.0f);
}
