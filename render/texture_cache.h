// Textures for draws: uploaded images cached by their stage description and
// re-checked against guest memory once per frame, colour render targets sampled
// in place, and one sampler per distinct NV2A address-mode and filter setting.
// GPU thread only.
#pragma once
#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

#include "gpu/texture_stage.h"
#include "render/vulkan_device.h"

constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;

uint64_t HashBytes64(const void* bytes, size_t length, uint64_t seed);
// The cache key's 40 bytes: the stage's fields from the texture address through
// the linear flag, then two zero bytes.
void TextureKeyBytes(const TextureStageDesc& stage, uint8_t out[40]);

// An image in SHADER_READ_ONLY_OPTIMAL layout to sample for the stage.
GpuImage& GetTexture(const TextureStageDesc& stage);
VkSampler GetSampler(uint32_t address_mode, uint32_t filter, uint32_t levels);
VkSamplerAddressMode AddressModeFromNv2a(uint32_t mode);
// The create info GetSampler uses for a key (exposed for tests).
VkSamplerCreateInfo SamplerInfoFor(uint32_t address_mode, uint32_t filter, uint32_t levels);

// Counters for tests and statistics: textures loaded and uploaded, content checks made.
struct TextureCacheStats {
    uint32_t uploads = 0;
    uint32_t content_checks = 0;
};
extern TextureCacheStats g_texture_stats;
