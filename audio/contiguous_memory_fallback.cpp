// Stand-ins for the kernel's contiguous-memory allocator, used only while the
// program is linked without it (the real definitions replace these weak ones).
// They hand out pages from the contiguous region and never reuse them.
#include <mutex>

#include "kernel/memory_regions.h"
#include "runtime/guest_memory.h"

namespace {
constexpr uint32_t kFallbackContiguousBase = 0x80100000;
constexpr uint32_t kFallbackContiguousEnd = 0x83F00000;
std::mutex fallback_mutex;
uint32_t fallback_cursor = kFallbackContiguousBase;
}  // namespace

__attribute__((weak)) uint32_t AllocContiguousPages(uint32_t length) {
    std::lock_guard<std::mutex> lock(fallback_mutex);
    uint64_t size = (uint64_t{length} + 4095) & ~uint64_t{4095};
    if (size == 0) size = 4096;
    if (fallback_cursor + size > kFallbackContiguousEnd) return 0;
    uint32_t result = fallback_cursor;
    fallback_cursor += static_cast<uint32_t>(size);
    std::memset(GuestPtr(result), 0, length);
    return result;
}

__attribute__((weak)) void FreeContiguous(uint32_t) {}
