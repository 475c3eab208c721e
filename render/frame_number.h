// The frame counter: the number of frames presented so far.
#pragma once
#include <cstdint>

uint32_t GetFrameNumber();
