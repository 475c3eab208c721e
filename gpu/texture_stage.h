// One texture stage as draw assembly reads it from the 3D-class state and the
// texture cache consumes it.
#pragma once
#include <cstdint>

struct TextureStageDesc {
    uint32_t address = 0;          // guest address of the texels
    uint32_t palette_address = 0;  // 0 when none
    uint32_t palette_entries = 0;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    uint32_t levels = 1;
    uint32_t pitch = 0;
    uint8_t cube = 0;
    uint8_t linear = 0;
    uint8_t padding[2] = {};  // kept zero so that the record can be hashed as bytes
    uint32_t address_mode = 0;  // method 0x1B08 of the stage
    uint32_t filter = 0;        // 0x1B14
    uint32_t control0 = 0;      // 0x1B0C
    uint32_t border_color = 0;  // 0x1B24
};
