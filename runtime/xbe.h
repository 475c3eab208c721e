// The XBE loader: copies the game's executable into guest memory.
#pragma once
#include <cstdint>
#include <string>

struct LoadedXbe {
    uint32_t image_base;
    uint32_t entry_point;         // decoded
    uint32_t kernel_thunk_table;  // decoded
    uint32_t tls_directory;       // 0 when there is none
};

LoadedXbe LoadXbe(const std::string& path);
// Copies a section's data again from the kept file image (header read from guest memory).
void LoadXbeSection(uint32_t section_header_address);
