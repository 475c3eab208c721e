// Placeholders for kernel parts that are not here yet. Until one lands, its
// exports have no host implementation, and a guest call to one ends the program
// with a fatal error naming the export. Delete each line when its part arrives.
#include <time.h>

#include "kernel/kernel_exports.h"

// The instruction helpers' RDTSC: host monotonic time scaled to 733,333,333 counts a second.
uint64_t ReadGuestTimestamp(GuestContext*) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>((static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec)) * 0.733333333);
}
