/*
 * Keeps one atomic count; relaxed order loses no increment but orders no other memory.
 */
#include "runtime/frame_counter.h"

#include <atomic>

static std::atomic<uint32_t> presented_frames{0};

uint32_t GetFrameNumber() { return presented_frames.load(std::memory_order_relaxed); }
void CountPresentedFrame() { presented_frames.fetch_add(1, std::memory_order_relaxed); }
