// The settings parser on arbitrary bytes: it must never crash, and what it keeps stays in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Settings s;
    ParseIniText(s, std::string(reinterpret_cast<const char*>(data), size));
    if (!(s.mouse_sensitivity > 0 && s.mouse_sensitivity <= 20)) std::abort();
    if (s.aspect > 1) std::abort();
    return 0;
}
