#include "render/texture_images.h"

#include <algorithm>
#include <cstring>

#include "render/texture_formats.h"
#include "runtime/guest_memory.h"

namespace {

constexpr uint32_t kPaletteFormat = 0x0B;
constexpr uint32_t kPhysicalMask = kPhysicalSize - 1;

uint32_t RoundUp128(uint32_t n) { return (n + 127) & ~127u; }
uint32_t NextLevelSize(uint32_t n) { return n < 3 ? 1 : n / 2; }
// A linear texture has one level whatever the stage says; 0 levels count as 1.
uint32_t LevelCount(const TextureStageDesc& stage, const TextureFormatInfo& info) {
    return info.layout == kTextureLinear ? 1 : std::max(stage.levels, 1u);
}

bool SizeLoadable(const TextureStageDesc& stage) {
    return stage.width != 0 && stage.height != 0 && stage.width <= kMaxTextureDimension &&
           stage.height <= kMaxTextureDimension;
}

// ---- DXT blocks ----

// c0 and c1 weighted per channel, truncating; alpha 255.
uint32_t MixColour(uint32_t c0, uint32_t c1, uint32_t w0, uint32_t w1, uint32_t divisor) {
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t a = c0 >> shift & 0xFF, b = c1 >> shift & 0xFF;
        out |= (w0 * a + w1 * b) / divisor << shift;
    }
    return out;
}

void DecodeColourBlock(const uint8_t* block, bool dxt1, uint32_t out[16]) {
    uint32_t colours[4];
    colours[0] = ConvertR5G6B5(block);
    colours[1] = ConvertR5G6B5(block + 2);
    if (dxt1 && ReadTexel16(block) <= ReadTexel16(block + 2)) {
        colours[2] = MixColour(colours[0], colours[1], 1, 1, 2);
        colours[3] = 0x00000000;  // transparent black
    } else {
        colours[2] = MixColour(colours[0], colours[1], 2, 1, 3);
        colours[3] = MixColour(colours[0], colours[1], 1, 2, 3);
    }
    uint32_t indices = ReadTexel32(block + 4);
    for (int k = 0; k < 16; ++k) out[k] = colours[indices >> (2 * k) & 3];
}

void ApplyExplicitAlpha(const uint8_t* block, uint32_t out[16]) {
    for (int k = 0; k < 16; ++k) {
        uint32_t alpha = block[k / 2] >> (4 * (k & 1)) & 15;
        out[k] = (out[k] & 0x00FFFFFF) | Widen4(alpha) << 24;
    }
}

void ApplyInterpolatedAlpha(const uint8_t* block, uint32_t out[16]) {
    uint32_t a0 = block[0], a1 = block[1];
    uint32_t alphas[8] = {a0, a1};
    if (a0 > a1) {
        for (uint32_t i = 1; i <= 6; ++i) alphas[1 + i] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (uint32_t i = 1; i <= 4; ++i) alphas[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        alphas[6] = 0;
        alphas[7] = 255;
    }
    uint64_t indices = 0;
    for (int i = 0; i < 6; ++i) indices |= uint64_t{block[2 + i]} << (8 * i);
    for (int k = 0; k < 16; ++k) out[k] = (out[k] & 0x00FFFFFF) | alphas[indices >> (3 * k) & 7] << 24;
}

// ---- texel rows ----

void ConvertPaletteRow(const uint8_t* row, const uint32_t* offsets, uint32_t count, const uint32_t* palette,
                       uint32_t* out) {
    for (uint32_t x = 0; x < count; ++x) out[x] = palette[row[offsets[x]]];
}

struct LevelReader {
    const TextureFormatInfo* info;
    const uint32_t* palette;  // for the palette format
    uint32_t pitch;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> scratch;

    void ConvertRow(const uint8_t* row, uint32_t count, uint32_t* out) {
        if (info->convert_row)
            info->convert_row(row, offsets.data(), count, out);
        else
            ConvertPaletteRow(row, offsets.data(), count, palette, out);
    }

    void Swizzled(uint32_t source, uint32_t w, uint32_t h, uint32_t bytes, uint32_t* out) {
        SwizzleMaskPair masks = SwizzleMasks(w, h);
        offsets.resize(w);
        for (uint32_t x = 0; x < w; ++x) offsets[x] = DepositBits(x, masks.u) * bytes;
        // Every offset lies below (u | v) + 1 texels, also for sizes that are no power of two.
        uint32_t span = ((masks.u | masks.v) + 1) * bytes;
        const uint8_t* base = ReadPhysicalSpan(source, span, scratch);
        for (uint32_t y = 0; y < h; ++y)
            ConvertRow(base + DepositBits(y, masks.v) * bytes, w, out + size_t{y} * w);
    }

    void Linear(uint32_t source, uint32_t w, uint32_t h, uint32_t bytes, uint32_t* out) {
        offsets.resize(w);
        for (uint32_t x = 0; x < w; ++x) offsets[x] = x * bytes;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = ReadPhysicalSpan(source + y * pitch, w * bytes, scratch);
            ConvertRow(row, w, out + size_t{y} * w);
        }
    }
};

}  // namespace

const uint8_t* ReadPhysicalSpan(uint32_t address, uint32_t length, std::vector<uint8_t>& scratch) {
    uint32_t offset = address & kPhysicalMask;
    const uint8_t* ram = GuestPtr(kPhysicalBase);
    if (uint64_t{offset} + length <= kPhysicalSize) return ram + offset;
    scratch.resize(length);
    for (uint32_t done = 0; done < length;) {
        uint32_t chunk = std::min(length - done, kPhysicalSize - offset);
        std::memcpy(scratch.data() + done, ram + offset, chunk);
        done += chunk;
        offset = 0;
    }
    return scratch.data();
}

SwizzleMaskPair SwizzleMasks(uint32_t width, uint32_t height) {
    SwizzleMaskPair masks{0, 0};
    uint32_t bit = 1;
    for (uint64_t d = 1; d < width || d < height; d <<= 1) {
        if (d < width) {
            masks.u |= bit;
            bit <<= 1;
        }
        if (d < height) {
            masks.v |= bit;
            bit <<= 1;
        }
    }
    return masks;
}

uint32_t DepositBits(uint32_t value, uint32_t mask) {
    uint32_t result = 0;
    for (; mask != 0 && value != 0; mask &= mask - 1, value >>= 1)
        if (value & 1) result |= mask & (~mask + 1);
    return result;
}

uint32_t TextureLevelSize(uint32_t layout, uint32_t bits_per_texel, uint32_t width, uint32_t height) {
    if (layout == kTextureCompressed) {
        uint32_t blocks = ((width + 3) / 4) * ((height + 3) / 4);
        return blocks * (bits_per_texel == 4 ? 8 : 16);
    }
    return static_cast<uint32_t>(uint64_t{width} * bits_per_texel * height / 8);
}

uint32_t TextureChainSize(uint32_t layout, uint32_t bits_per_texel, const TextureStageDesc& stage) {
    uint32_t total = 0, w = stage.width, h = stage.height;
    for (uint32_t l = 0; l < std::max(stage.levels, 1u); ++l) {
        total += TextureLevelSize(layout, bits_per_texel, w, h);
        w = NextLevelSize(w);
        h = NextLevelSize(h);
    }
    return total;
}

uint32_t TextureByteSize(const TextureStageDesc& stage) {
    const TextureFormatInfo* info = GetTextureFormatInfo(stage.format);
    if (!info || !SizeLoadable(stage)) return 0;
    if (info->layout == kTextureLinear) {
        uint64_t size = uint64_t{stage.height} * stage.pitch;
        return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
    }
    uint32_t chain = TextureChainSize(info->layout, info->bits_per_texel, stage);
    return stage.cube ? RoundUp128(chain) * 6 : chain;
}

void DecodeDxtBlocks(const uint8_t* blocks, uint32_t width, uint32_t height, int variant, uint32_t* texels) {
    const uint32_t block_bytes = variant == 1 ? 8 : 16;
    const uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
    uint32_t block[16];
    for (uint32_t by = 0; by < blocks_y; ++by) {
        for (uint32_t bx = 0; bx < blocks_x; ++bx, blocks += block_bytes) {
            if (variant == 1) {
                DecodeColourBlock(blocks, true, block);
            } else {
                DecodeColourBlock(blocks + 8, false, block);
                if (variant == 3)
                    ApplyExplicitAlpha(blocks, block);
                else
                    ApplyInterpolatedAlpha(blocks, block);
            }
            uint32_t* out = texels + (size_t{by} * 4 * width + bx * 4);
            uint32_t rows = std::min(4u, height - by * 4), columns = std::min(4u, width - bx * 4);
            if (rows == 4 && columns == 4) {
                for (uint32_t r = 0; r < 4; ++r, out += width) std::memcpy(out, block + r * 4, 16);
            } else {  // texels beyond the level's edge are dropped
                for (uint32_t r = 0; r < rows; ++r, out += width) std::memcpy(out, block + r * 4, columns * 4);
            }
        }
    }
}

void DecodeDxt(uint32_t address, uint32_t width, uint32_t height, int variant, std::vector<uint32_t>& texels) {
    texels.assign(size_t{width} * height, 0);
    std::vector<uint8_t> scratch;
    const uint8_t* blocks =
        ReadPhysicalSpan(address, TextureLevelSize(kTextureCompressed, variant == 1 ? 4 : 8, width, height), scratch);
    DecodeDxtBlocks(blocks, width, height, variant, texels.data());
}

bool LoadTextureImage(const TextureStageDesc& stage, ImageLevels& result) {
    const TextureFormatInfo* info = GetTextureFormatInfo(stage.format);
    if (!info || !SizeLoadable(stage)) return false;

    uint32_t palette[256] = {};
    if (stage.format == kPaletteFormat) {
        uint32_t entries = std::min(stage.palette_entries, 256u);
        std::vector<uint8_t> scratch;
        std::memcpy(palette, ReadPhysicalSpan(stage.palette_address, entries * 4, scratch), entries * 4);
    }

    const uint32_t level_count = LevelCount(stage, *info);
    const bool linear = info->layout == kTextureLinear;
    const uint32_t face_stride = linear ? 0 : RoundUp128(TextureChainSize(info->layout, info->bits_per_texel, stage));
    const uint32_t face_count = stage.cube ? 6 : 1;
    const uint32_t bytes = info->bits_per_texel / 8;
    const int dxt_variant = stage.format == 0x0C ? 1 : stage.format == 0x0E ? 3 : 5;

    result.width = stage.width;
    result.height = stage.height;
    result.level_count = level_count;
    result.levels.clear();
    result.levels.reserve(size_t{face_count} * level_count);

    LevelReader reader{info, palette, stage.pitch, {}, {}};
    for (uint32_t face = 0; face < face_count; ++face) {
        uint32_t source = stage.address + face * face_stride;
        uint32_t w = stage.width, h = stage.height;
        for (uint32_t level = 0; level < level_count; ++level) {
            ImageLevel& image = result.levels.emplace_back();
            image.level = level;
            image.face = face;
            image.width = w;
            image.height = h;
            if (info->layout == kTextureCompressed) {
                DecodeDxt(source, w, h, dxt_variant, image.texels);
            } else {
                image.texels.resize(size_t{w} * h);
                if (linear)
                    reader.Linear(source, w, h, bytes, image.texels.data());
                else
                    reader.Swizzled(source, w, h, bytes, image.texels.data());
            }
            source += TextureLevelSize(info->layout, info->bits_per_texel, w, h);
            w = NextLevelSize(w);
            h = NextLevelSize(h);
        }
    }
    return true;
}
