// Texture images: reads every face and mip level of a texture from guest memory
// (swizzled, linear or DXT-compressed, palettised or not) into 32-bit texels
// 0xAARRGGBB ready for upload.
#pragma once
#include <cstdint>
#include <vector>

#include "gpu/texture_stage.h"

struct ImageLevel {
    uint32_t level;  // mip level
    uint32_t face;   // array layer of the uploaded image (cube face)
    uint32_t width;
    uint32_t height;
    std::vector<uint32_t> texels;  // width x height, row by row, top row first
};

struct ImageLevels {
    uint32_t width = 0;  // of level 0
    uint32_t height = 0;
    uint32_t level_count = 0;
    std::vector<ImageLevel> levels;  // face 0 levels 0..n-1, then face 1, ...
};

// The GPU's textures are at most this wide and high; larger sizes are refused
// rather than letting a bad register value ask the host for gigabytes.
constexpr uint32_t kMaxTextureDimension = 4096;

// Fills levels with every face and level of the stage's texture. False, with
// nothing filled, for an unsupported format or a zero (or over-large) size.
// A levels reused from an earlier load keeps the storage of its texel arrays.
bool LoadTextureImage(const TextureStageDesc& stage, ImageLevels& levels);

// The two halves of a load into memory of the caller's (an upload buffer):
// PlanTextureImage fills everything but the texels, with the result of
// LoadTextureImage; ConvertTextureImage then writes the texels of every level
// back to back into out, ImageTexelCount(plan) of them, in the plan's order.
bool PlanTextureImage(const TextureStageDesc& stage, ImageLevels& plan);
uint64_t ImageTexelCount(const ImageLevels& levels);
void ConvertTextureImage(const TextureStageDesc& stage, const ImageLevels& plan, uint32_t* out);

// Bytes of guest memory the texture occupies; 0 when it cannot be loaded.
uint32_t TextureByteSize(const TextureStageDesc& stage);
// Bytes of one level.
uint32_t TextureLevelSize(uint32_t layout, uint32_t bits_per_texel, uint32_t width, uint32_t height);
// Bytes of all mip levels of one face.
uint32_t TextureChainSize(uint32_t layout, uint32_t bits_per_texel, const TextureStageDesc& stage);

// Decodes one DXT1/DXT3/DXT5 (variant 1, 3 or 5) level at a guest address into
// width x height texels.
void DecodeDxt(uint32_t address, uint32_t width, uint32_t height, int variant, std::vector<uint32_t>& texels);
// The same from host bytes: ceil(width/4) x ceil(height/4) blocks, row by row.
void DecodeDxtBlocks(const uint8_t* blocks, uint32_t width, uint32_t height, int variant, uint32_t* texels);

// The NV2A swizzle: texel (x, y) of a width x height level lies at texel offset
// DepositBits(x, u) | DepositBits(y, v).
struct SwizzleMaskPair {
    uint32_t u;
    uint32_t v;
};
SwizzleMaskPair SwizzleMasks(uint32_t width, uint32_t height);
// Places bit i of value on the i-th lowest set bit of mask.
uint32_t DepositBits(uint32_t value, uint32_t mask);

// The GPU sees guest memory as the 64 MB of physical RAM: an address is taken
// modulo 64 MB and read through the 0x80000000 view, wrapping at its end.
// Returns length bytes from address: a pointer straight into the view, or, when
// the range wraps, scratch holding a copy.
const uint8_t* ReadPhysicalSpan(uint32_t address, uint32_t length, std::vector<uint8_t>& scratch);
