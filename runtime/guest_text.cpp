/*
 * Follows guest pointers to 16-bit texts and narrows them for host strings.
 */
#include "runtime/guest_text.h"

#include "runtime/guest_memory.h"

namespace {
constexpr uint32_t kNameTableAddress = 0x381030;
}  // namespace

std::string GuestWideToNarrow(uint32_t address) {
    if (address == 0) return "(null)";
    std::string text;
    for (uint32_t i = 0; i < 4096; ++i) {
        uint16_t c = ReadGuestU16(address + 2 * i);
        if (c == 0) break;
        text.push_back(c < 128 ? static_cast<char>(c) : '?');
    }
    return text;
}

std::string GuestObjectName(uint32_t object) {
    uint32_t index = ReadGuestU32(object + 32);
    uint32_t names = ReadGuestU32(kNameTableAddress);
    // Index 3 reads the pointer at names + 12; the text starts 12 bytes into the entry it points
    // to.
    uint32_t entry = ReadGuestU32(names + 4 * index);
    return GuestWideToNarrow(entry + 12);
}
