/*
 * Finds the image and sampler a draw needs for a texture stage. GetTexture first looks for a
 * colour target at the stage's address and otherwise uses an uploaded image, found by a hash of
 * the stage description and refreshed when a hash of the guest bytes changes. Stages that cannot
 * be sized or planned get a dummy image. Copies, uploads and layout changes end active rendering
 * first, so a call can split the current rendering pass.
 */
#include "render/texture_cache.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "render/render_targets.h"
#include "render/texture_images.h"
#include "runtime/frame_counter.h"

TextureCacheStats g_texture_stats;

namespace {
constexpr uint64_t kPrime = 0x100000001B3ull;

// content is the hash of the texels plus any palette at the last upload; checked_frame is the
// frame in which guest memory was last hashed.
struct TextureEntry {
    GpuImage image;
    uint64_t content = 0;
    uint32_t checked_frame = 0;
};
std::unordered_map<uint64_t, TextureEntry> textures;
std::map<uint64_t, VkSampler> samplers;
// Copies of colour targets that are sampled while bound for drawing.
std::unordered_map<uint32_t, GpuImage> feedback_copies;

uint64_t ReadWord(const uint8_t* p) {
    uint64_t w;
    // memcpy lets p have any alignment, which the tail of a hashed range needs.
    std::memcpy(&w, p, 8);
    return w;
}

// Guest bytes are read through the GPU's physical view in bounded pieces.
uint64_t HashGuestBytes(uint32_t address, uint32_t length, uint64_t seed) {
    // Has to outlive the hash, because the returned pointer may refer to it.
    std::vector<uint8_t> scratch;
    const uint8_t* bytes = ReadPhysicalSpan(address, length, scratch);
    return HashBytes64(bytes, length, seed);
}

// A colour target sampled by a draw that renders into it: the draw samples a copy
// taken before it, so the image is never an attachment and a texture at once.
GpuImage& SampleCopyOfBoundTarget(uint32_t address, GpuImage& target) {
    // Image copies may not be recorded inside a rendering pass.
    EndRenderingIfActive();
    GpuImage& copy = feedback_copies[address];
    if (copy.img && (copy.width != target.width || copy.height != target.height)) {
        // Submitted work may still sample the old copy, so it has to finish before the image is
        // destroyed.
        vkDeviceWaitIdle(g_dev);
        DestroyGpuImage(copy);
    }
    if (!copy.img)
        CreateGpuImage(copy, VK_FORMAT_B8G8R8A8_UNORM, target.width, target.height, 1, 1,
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, false);
    // Only the copy moves on to the shader-read layout below; the target stays a transfer source
    // until its next transition.
    TransitionImage(target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    TransitionImage(copy, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy r{};
    r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.extent = {target.width, target.height, 1};
    vkCmdCopyImage(CurrentCommandBuffer(), target.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, copy.img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    TransitionImage(copy, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return copy;
}

// The dummy must match the stage's kind, since a cube sampler cannot read a 2D view.
GpuImage& DummyFor(const TextureStageDesc& stage) { return stage.cube ? DummyTextureCube : DummyTexture2D; }
}  // namespace

// Four lanes each take 8 bytes of every 32-byte block, which keeps their multiplications
// independent; they are then folded into one value and the tail is added. 45 bytes make one block,
// one 8-byte word and 5 single bytes.
uint64_t HashBytes64(const void* data, size_t length, uint64_t seed) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h[4] = {seed, seed ^ 0x9E3779B97F4A7C15ull, seed ^ 0xC2B2AE3D27D4EB4Full, seed ^ 0x165667B19E3779F9ull};
    size_t blocks = length / 32;
    for (size_t b = 0; b < blocks; ++b, p += 32)
        for (int k = 0; k < 4; ++k) h[k] = (h[k] ^ ReadWord(p + 8 * k)) * kPrime;
    // Multiplication binds tighter than xor, so each lane is scaled by its own factor before it is
    // mixed in.
    uint64_t r = (h[0] ^ h[1] * 31) * kPrime;
    r = (r ^ h[2] * 37) * kPrime;
    r = (r ^ h[3] * 41) * kPrime;
    size_t rest = length % 32;
    for (; rest >= 8; rest -= 8, p += 8) r = (r ^ ReadWord(p)) * kPrime;
    for (; rest > 0; --rest, ++p) r = (r ^ *p) * kPrime;
    return r;
}

void TextureKeyBytes(const TextureStageDesc& stage, uint8_t out[40]) {
    const uint32_t words[9] = {stage.address, stage.palette_address, stage.palette_entries,
                               stage.format,          stage.width,           stage.height,
                               stage.depth,           stage.levels,      stage.pitch};
    std::memcpy(out, words, 36);
    out[36] = stage.cube;
    out[37] = stage.linear;
    // The last two bytes are hashed too, so they need a fixed value or equal stages would get
    // different keys.
    out[38] = out[39] = 0;
}

GpuImage& GetTexture(const TextureStageDesc& stage) {
    auto target = g_color_targets.find(stage.address);
    // The match is by address alone; the stage's size and format are not compared. Cube stages go
    // on to the upload path.
    if (target != g_color_targets.end() && target->second.img && !stage.cube) {
        GpuImage& image = target->second;
        if (&image == BoundColorTarget()) return SampleCopyOfBoundTarget(stage.address, image);
        // An image already in the right layout is returned without ending the current rendering
        // pass.
        if (image.layout != VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
            EndRenderingIfActive();
            TransitionImage(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        }
        return image;
    }
    uint32_t size = TextureByteSize(stage);
    if (size == 0) return DummyFor(stage);

    uint8_t key_bytes[40];
    TextureKeyBytes(stage, key_bytes);
    // A new key creates an empty entry, recognised by its null image. The reference stays valid
    // when the map grows.
    TextureEntry& entry = textures[HashBytes64(key_bytes, 40, kHashSeed)];
    uint32_t frame = GetFrameNumber();
    // A texture used by 50 draws in a frame is hashed once; guest writes after that check show up
    // in a later frame.
    if (entry.image.img && entry.checked_frame == frame) return entry.image;
    entry.checked_frame = frame;
    g_texture_stats.content_checks++;
    uint64_t content = HashGuestBytes(stage.address, size, kHashSeed);
    // The texel hash seeds the palette hash, so a change in either gives a new value. Entries are
    // 4 bytes, so at most 1024 bytes are read.
    if (stage.palette_address != 0)
        content = HashGuestBytes(stage.palette_address, std::min(stage.palette_entries, 256u) * 4, content);
    if (entry.image.img && content == entry.content) return entry.image;

    // The texels are converted straight into the upload buffer; the plan is kept
    // between loads (GPU thread only) so that its level list is not reallocated.
    static ImageLevels& levels = *new ImageLevels;
    // Returning before content is stored lets a later check try the plan again.
    if (!PlanTextureImage(stage, levels)) return DummyFor(stage);
    EndRenderingIfActive();
    // Created once per entry, as the key fixes the dimensions; later content changes upload into
    // the same image.
    if (!entry.image.img)
        CreateGpuImage(entry.image, VK_FORMAT_B8G8R8A8_UNORM, levels.width, levels.height, levels.level_count,
                       stage.cube ? 6 : 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, stage.cube);
    entry.content = content;
    UploadImageLevelsWith(entry.image, levels, [&stage](uint32_t* out) { ConvertTextureImage(stage, levels, out); });
    g_texture_stats.uploads++;
    return entry.image;
}

// Modes 3 and 5 both clamp to the edge, and unlisted values repeat.
VkSamplerAddressMode AddressModeFromNv2a(uint32_t mode) {
    switch (mode) {
        case 2: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case 3: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case 4: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        case 5: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    }
}

// Bits 24-27 of f select the magnification filter and bits 16-23 the minification filter.
// 0x02060000 gives magnify 2 and minify 6: linear in both, with linear blending between levels.
VkSamplerCreateInfo SamplerInfoFor(uint32_t a, uint32_t f, uint32_t mips) {
    uint32_t magnify = (f >> 24) & 0xF;
    uint32_t minify = (f >> 16) & 0xFF;
    auto ci = VkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    ci.magFilter = magnify == 1 ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
    ci.minFilter = (minify == 1 || minify == 3 || minify == 5) ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
    ci.mipmapMode = (minify == 5 || minify == 6) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = AddressModeFromNv2a(a & 0xF);
    ci.addressModeV = AddressModeFromNv2a((a >> 8) & 0xF);
    ci.addressModeW = AddressModeFromNv2a((a >> 16) & 0xF);
    // 0.25 with nearest mipmapping stays on level 0 but still lets the LOD rise above 0, so the
    // minification filter can apply. A limit of 0 would select the magnification filter
    // everywhere.
    ci.maxLod = (mips < 2 || minify < 3) ? 0.25f : 16.0f;
    ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    return ci;
}

VkSampler GetSampler(uint32_t a, uint32_t f, uint32_t mips) {
    // Only what SamplerInfoFor reads from f and mips goes into the key, so textures with 3 and 9
    // levels share a sampler. Bit 0 is free for the level flag because the mask clears the low
    // half of f.
    uint64_t key = uint64_t{a} << 32 | (f & 0x0FFF0000u) | (mips >= 2 ? 1u : 0u);
    auto hit = samplers.find(key);
    if (hit != samplers.end()) return hit->second;
    VkSamplerCreateInfo ci = SamplerInfoFor(a, f, mips);
    VkSampler s;
    VK_CHECK(vkCreateSampler(g_dev, &ci, nullptr, &s));
    samplers.emplace(key, s);
    return s;
}
