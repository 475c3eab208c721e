// The number of frames presented so far: presentation advances it, and diagnostics,
// traces, draw assembly and the texture cache read it.
#pragma once
#include <cstdint>

uint32_t GetFrameNumber();
// Called by presentation once per presented frame.
void CountPresentedFrame();
