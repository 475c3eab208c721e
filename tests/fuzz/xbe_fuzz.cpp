// The XBE loader on arbitrary files: checking must never read outside the file,
// and placing a file that passed the check must never write outside guest RAM.
#include <cstddef>
#include <cstdint>

#include "runtime/guest_memory.h"
#include "runtime/xbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool reserved = (ReserveGuestMemory(), true);
    (void)reserved;
    XbeLayout layout;
    if (ParseXbe(data, size, layout).empty()) PlaceXbe(data, layout);
    return 0;
}
