// The number of frames presented so far; read by diagnostics and draw assembly.
#pragma once
#include <cstdint>

uint32_t GetFrameNumber();
// Called by presentation once per presented frame.
void CountPresentedFrame();
