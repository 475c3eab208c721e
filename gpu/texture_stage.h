// What draw assembly records about one texture stage for the renderer.
#pragma once
#include <cstdint>

struct TextureStageDesc {
    uint32_t texture_address;  // guest address of the texels (physical view)
    uint32_t palette_address;  // guest address of the palette, 0 when none
    uint32_t palette_entries;  // 256, 128, 64 or 32
    uint32_t format;           // NV2A colour format code (format word bits 8-15)
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t mip_levels;  // at least 1
    uint32_t pitch;       // bytes per row of a linear texture
    uint8_t cube;
    uint8_t linear;
    uint32_t address_mode;  // method 0x1B08 of the stage
    uint32_t filter;        // 0x1B14
    uint32_t control0;      // 0x1B0C
    uint32_t border_colour;  // 0x1B24
};
