// Textures: the nearest-colour search of a palette, the cached maximum colour, the cube
// texture's pass over its faces and its record arrays, the block encoding of a texture's
// first level, the render information of a texture and of a cube texture, and the cube
// texture's class.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/textures/texture.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x63ee0, lazy_byte_array_destroy);
GUEST_EXTERN(0x64290, object204_destroy);
GUEST_EXTERN(0x10a850, mip_level_construct_sized);
GUEST_EXTERN(0x10a600, class_link_object204);
GUEST_EXTERN(0x10b5e0, mip_level_array_assign);
GUEST_EXTERN(0x10ba50, object204_construct);
GUEST_EXTERN(0x10bf70, class_register_object204);
GUEST_EXTERN(0x187e60, dxt_encoded_size);
GUEST_EXTERN(0x187e90, dxt_encode_surface);
GUEST_EXTERN(0x10bf10, object240_b_destroy);
GUEST_EXTERN(0x10c198, object240_b_construct);

namespace guest {
namespace {
constexpr uint32_t kFullNameFormat = 0x22a69c;
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kPaletteColours = 40;  // the palette's DynArray of 4-byte colour entries
constexpr uint32_t kObjectIndex = 4;      // the object's table index

// The cube texture (240 bytes): the six faces and the per-face render records.
constexpr uint32_t kCubeFaces = 204, kCubeRecords = 228, kCubeVtable = 0x254060;
constexpr uint32_t kFaceSlotRenderInfo = 22, kFaceSlotForward = 23;
constexpr ClassRef kObject240BClass{0x448fc8, 0x10c1a0, 0x10c260, 0, 0x230498};
constexpr ClassRow kObject240BRow{kObject240BClass, kObject204Class, kRootClass, 240, 0x40, 0x25416e, 0x10c190,
                                  kNoStaticConstructor, 0, kTextureFile, 1545};

// TextureRenderInfo (152 bytes).
constexpr uint32_t kRenderInfoBytes = 152;
constexpr uint32_t kInfoTexture = 0, kInfoTextureId = 4, kInfoPaletteId = 12, kInfoZeros = 20, kInfoColour = 32,
                   kInfoFormat = 36, kInfoScaleU = 40, kInfoScaleV = 44, kInfoWidth = 48, kInfoHeight = 52,
                   kInfoRowWidth = 56, kInfoRows = 60, kInfoLevelCount = 64, kInfoFirstLevel = 68,
                   kInfoPaletteColours = 88, kInfoFlags = 92, kInfoLevels = 96, kInfoByte105 = 144,
                   kInfoByte106 = 145, kInfoWord100 = 148;
constexpr uint32_t kInfoLevelRoom = 12;  // level addresses +96..+143
// The device record the render side passes: the smallest first level it wants, whether it
// takes block-encoded levels, whether it makes the level bytes present itself.
constexpr uint32_t kDeviceFirstLevel = 52, kDeviceBlockLevels = 112, kDeviceKeepsBytes = 124;
// The client whose +132 table holds the level-of-detail bias of each texture group.
constexpr uint32_t kLodClient = 0x448fb8, kLodBiases = 132;
constexpr uint32_t kNoTime = 0x2311d0;  // the time double that asks for no update
constexpr uint32_t kTextureScale = 120, kTextureGroup = 148, kTextureBlockFormat = 200;
constexpr uint32_t kTextureSlotSetSize = 26, kTextureSlotTime = 31;

// The surface descriptions of the block encoder (108 bytes, DDSURFACEDESC's layout).
constexpr uint32_t kSurfaceBytes = 108;
constexpr uint32_t kWeightScale = 0x2456ec;

constexpr DestructorSite kDestroyElem4D = ArrayHeaderDestructorSite(4, 0, 0x10a480);
constexpr DestructorSite kDestroyElem152 = ArrayHeaderDestructorSite(kRenderInfoBytes, 0, 0x10a970);
constexpr DeletingRow kObject240BDelete{0x10beef, 0x10befb, 240, object240_b_destroy};

uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }
uint32_t Level(uint32_t array, int32_t i) { return Read32(array) + kLevelBytes * static_cast<uint32_t>(i); }
}  // namespace
}  // namespace guest

// this-call (colour word, first index), ret 8: eax = the index of the nearest entry from
// the first one to 255 (its low byte counts), green weighed 8, red 4, blue 1.
GUEST_FUNCTION(0x10a1d0, object52_g_find_nearest_colour) {
    const uint32_t colour = Arg(ctx, 0);
    int32_t first = S32(Arg(ctx, 1));
    if (first >= 256) {
        ctx->eax = static_cast<uint32_t>(first);
        return Ret(ctx, 8);
    }
    // No caller passes a negative index; the search then starts at entry 0 rather than
    // before the table.
    if (first < 0) first = 0;
    const int32_t c0 = colour & 0xFF, c1 = (colour >> 8) & 0xFF, c2 = (colour >> 16) & 0xFF;
    const uint32_t entries = Read32(ctx->ecx + kPaletteColours);
    int32_t best = first, best_dist = 0x7FFFFFFF, limit = 0x7FFFFFFF;
    for (int32_t i = first; i < 256; ++i) {
        const uint32_t e = entries + 4 * static_cast<uint32_t>(i);
        const int32_t g = Read8(e + 1) - c1;
        const int32_t d1 = g * g;
        if (d1 < limit) {
            const int32_t r = Read8(e + 2) - c2, b = Read8(e) - c0;
            const int32_t dist = 8 * d1 + 4 * r * r + b * b;
            if (dist < best_dist) {
                best = i;
                best_dist = dist;
                limit = (dist + 7) >> 3;
            }
        }
        YieldCheck(ctx);
    }
    ctx->eax = static_cast<uint32_t>(best);
    return Ret(ctx, 8);
}

// this-call on a render record: for format 1 (7-bit channels) with no cached value, the
// channel maxima of the first level used, doubled, red and blue exchanged, alpha 0xFF.
GUEST_FUNCTION(0x10a2a0, pixel_max_colour_cache) {
    const uint32_t cache = Read32(ctx->ecx + kInfoColour);
    if (Read32(ctx->ecx + kInfoFormat) != 1 || Read32(cache) != 0xFFFFFFFF) return Ret(ctx);
    uint32_t m = 0x01010101;
    const int32_t w = S32(Read32(ctx->ecx + kInfoRowWidth)), h = S32(Read32(ctx->ecx + kInfoRows));
    const uint32_t skip = (Read32(ctx->ecx + kInfoWidth) - static_cast<uint32_t>(w)) * 4;
    uint32_t p = Read32(Read32(ctx->ecx + kInfoLevels));
    for (int32_t row = 0; row < h; ++row) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = Read32(p);
            uint32_t t = (m - v) & 0x80808080;
            if (t != 0) {
                t -= t >> 7;
                m = (m & (0x7F7F7F7F - t)) | (v & t);
            }
            p += 4;
            YieldCheck(ctx);
        }
        p += skip;
        YieldCheck(ctx);
    }
    Write32(cache, m);
    Write8(cache, static_cast<uint8_t>(((m >> 16) & 0xFF) * 2));
    Write8(cache + 1, static_cast<uint8_t>(((m >> 8) & 0xFF) * 2));
    Write8(cache + 2, static_cast<uint8_t>((m & 0xFF) * 2));
    Write8(cache + 3, 0xFF);
    return Ret(ctx);
}

// this-call (a word not read), ret 4: each face is handed its render record (slot 23),
// when all six faces are set.
GUEST_FUNCTION(0x10a380, object240_b_forward_records) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253d5c);
    bool all = true;
    for (uint32_t i = 0; i < 6; ++i) all = all && Read32(ctx->esi + kCubeFaces + 4 * i) != 0;
    if (all) {
        for (ctx->edi = 0; ctx->edi < 6; ++ctx->edi) {
            const uint32_t face = Read32(ctx->esi + kCubeFaces + 4 * ctx->edi);
            CallThiscall(ctx, 0x10a3e6, VirtualTarget(face, kFaceSlotForward), face,
                         Read32(ctx->esi + kCubeRecords) + kRenderInfoBytes * ctx->edi);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// The guards of these routines run under the host guard: their frame handlers and catch
// slots are not known, and nothing reaches these funclets.
GUEST_UNTRANSLATED_ENTRY(0x10a415, object240_b_forward_records_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10a429, object240_b_forward_records_unwind_funclet);

// this-call (slack), ret 4: count 0, max = slack, and the storage sized to it by the
// reallocation (with its element size in place of the slack).
GUEST_FUNCTION(0x10a460, dyn_array_empty_elem152) {
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, Arg(ctx, 0));
    SetStack(ctx, 4, kRenderInfoBytes);
    return TailCall(ctx, dyn_array_realloc);
}

// The destructor of a DynArray of 4-byte elements, laid out as the array header's (it spans
// the same 0xb0 bytes as its copies): the removal returns at 0x10a4ec and the free at
// 0x10a506, so the further entries 0x10a4f0 and 0x10a4fd begin inside the try-level store
// and inside the load of the allocator that the free step starts with. What those bytes do
// is not known.
GUEST_FUNCTION(0x10a480, dyn_array_destroy_elem4_d_10a480) { DynArrayDestructorBody(ctx, kDestroyElem4D, kFromStart); }
GUEST_UNTRANSLATED_ENTRY(0x10a4f0, dyn_array_destroy_elem4_d_10a480_10a4f0);
GUEST_UNTRANSLATED_ENTRY(0x10a4fd, dyn_array_destroy_elem4_d_10a480_10a4fd);

GUEST_FUNCTION(0x10a970, dyn_array_destroy_elem152) { DynArrayDestructorBody(ctx, kDestroyElem152, kFromStart); }

namespace guest {
namespace {
// Logs the format text with the texture's path name on the log device.
void LogWithPathName(GuestContext* ctx, uint32_t format, uint32_t name_return, uint32_t log_return) {
    CallThiscall(ctx, name_return, object_path_name, ctx->esi, 0u, 0u);
    CallCdecl(ctx, log_return, output_device_logf, Read32(kLogDevice), format, ctx->eax);
}
}  // namespace
}  // namespace guest

// this-call (two words not read), ret 8: level 0 as 32-bit pixels block-encoded into the
// single level of the +188 array (flag 0x20); eax = 1, or 0 for format 6 (nothing changed).
GUEST_FUNCTION(0x10b240, object204_compress) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253ee0, kFullNameFormat, ctx->esi);
    // Locals: the source and destination descriptions, the weights, the pixel buffer.
    ctx->esp -= 2 * kSurfaceBytes + 12 + 12;
    const uint32_t source = ctx->esp, destination = source + kSurfaceBytes, weights = destination + kSurfaceBytes,
                   pixels = weights + 12;
    ctx->ecx = Read32(ctx->esi + kTextureLevels) + kLevelDeferred;
    Call(ctx, 0x10b27e, VirtualTarget(ctx->ecx, 0));
    const uint32_t width = Read32(ctx->esi + kTextureWidth), height = Read32(ctx->esi + kTextureHeight);
    const uint32_t n = width * height;
    Write32(pixels, 0);
    Write32(pixels + 4, n);
    Write32(pixels + 8, n);
    Push(ctx, 4);
    ctx->ecx = pixels;
    Call(ctx, 0x10b2a6, dyn_array_realloc);
    const double scale = ReadF32(kWeightScale);
    WriteF32(weights, static_cast<float>(309.0 * scale));
    WriteF32(weights + 4, static_cast<float>(609.0 * scale));
    WriteF32(weights + 8, static_cast<float>(82.0 * scale));
    Write32(source, kSurfaceBytes);
    Write32(source + 4, 0x180E);
    Write32(source + 36, Read32(pixels));
    Write32(source + 76, 0x40);
    Write32(source + 84, 32);
    Write32(source + 88, 0x00FF0000);
    Write32(source + 92, 0x0000FF00);
    Write32(source + 96, 0x000000FF);
    Write32(destination, kSurfaceBytes);

    HostGuardEnter(ctx, 0x253f08);
    const uint32_t level0 = Read32(ctx->esi + kTextureLevels);
    const uint32_t format = Read8(ctx->esi + kTextureFormat);
    if (format == 4 || format == 5) {
        CopyWords(Read32(pixels), Read32(level0 + kLevelByteArray), n);
    } else if (format == 0) {
        const uint32_t bytes = Read32(level0 + kLevelByteArray);
        const uint32_t colours = Read32(Read32(ctx->esi + kTexturePalette) + kPaletteColours);
        for (uint32_t i = 0; i < n; ++i) {
            Write32(Read32(pixels) + 4 * i, Read32(colours + 4 * Read8(bytes + i)));
            YieldCheck(ctx);
        }
    } else if (format == 6) {
        LogWithPathName(ctx, 0x253f80, 0x10b33c, 0x10b34d);
        HostGuardLeave(ctx);
        ctx->ecx = pixels;
        Call(ctx, 0x10b35a, dyn_array_destroy_elem4_d_10a480);
        ctx->eax = 0;
        goto leave;
    } else {
        LogWithPathName(ctx, 0x253f20, 0x10b374, 0x10b385);
        // The guest hands the buffer over as allocated; the encoder sees zeros instead of
        // whatever the allocator left there.
        for (uint32_t i = 0; i < n; ++i) Write32(Read32(pixels) + 4 * i, 0);
    }
    HostGuardLeave(ctx);

    Write32(source + 8, height);
    Write32(source + 12, width);
    Write32(source + 16, width * 4);
    CallCdecl(ctx, 0x10b40f, dxt_encoded_size, source, 0u);
    ctx->ebx = ctx->eax;  // the encoded size
    // The +188 array emptied: every level's deferred part destroyed, then no storage.
    ctx->edi = ctx->esi + kTextureBlockLevels;
    for (int32_t i = 0; i < S32(Read32(ctx->edi + 4)); ++i) {
        ctx->ecx = Level(ctx->edi, i) + kLevelDeferred;
        Call(ctx, 0x10b435, lazy_byte_array_destroy);
        YieldCheck(ctx);
    }
    Write32(ctx->edi + 4, 0);
    Write32(ctx->edi + 8, 0);
    Push(ctx, kLevelBytes);
    ctx->ecx = ctx->edi;
    Call(ctx, 0x10b452, dyn_array_realloc);
    {
        const uint32_t count = Read32(ctx->edi + 4);
        Write32(ctx->edi + 4, count + 1);
        if (S32(count + 1) > S32(Read32(ctx->edi + 8))) {
            Write32(ctx->edi + 8, GrownMax(count + 1));
            Push(ctx, kLevelBytes);
            ctx->ecx = ctx->edi;
            Call(ctx, 0x10b47c, dyn_array_realloc);
        }
        ctx->eax = Read32(ctx->edi) + kLevelBytes * count;
    }
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x10b4a6, mip_level_construct_sized, ctx->eax, Read8(ctx->esi + kTextureLog2Width),
                     Read8(ctx->esi + kTextureLog2Height), ctx->ebx);
    }
    CallCdecl(ctx, 0x10b4d2, dxt_encode_surface, source, 0u, destination,
              Read32(Level(ctx->edi, S32(Read32(ctx->edi + 4) - 1)) + kLevelByteArray), 0u, weights);
    Write32(ctx->esi + kTextureFlags, Read32(ctx->esi + kTextureFlags) | 0x20);
    ctx->ecx = pixels;
    Call(ctx, 0x10b4f0, dyn_array_destroy_elem4_d_10a480);
    ctx->eax = 1;
leave:
    ctx->esp += 2 * kSurfaceBytes + 12 + 12;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x10b3be, object204_compress_rethrow_funclet_10b3be);
GUEST_UNTRANSLATED_ENTRY(0x10b3d2, object204_compress_unwind_funclet_10b3d2);
GUEST_UNTRANSLATED_ENTRY(0x10b598, object204_compress_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10b5ac, object204_compress_unwind_funclet);

// this-call (record, time double, a word not read, device record), ret 20: describes the
// texture for drawing: level array, first level, sizes, identifiers and level addresses;
// makes the level bytes present unless the device does; passes the time on.
GUEST_FUNCTION(0x10b6c0, object204_fill_render_info) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x253fd0, kFullNameFormat, ctx->esi);
    const uint32_t args = ctx->esp + 0x10 + kHostGuardBytes;
    const uint32_t record = Read32(args), device = Read32(args + 16);
    const uint32_t flags = Read32(ctx->esi + kTextureFlags);
    // 1. The block-encoded levels when the device takes them and they are of format 3, 7 or 8.
    const uint32_t block_format = Read8(ctx->esi + kTextureBlockFormat);
    const bool block = (flags & 0x20) != 0 && device != 0 && Read32(device + kDeviceBlockLevels) != 0 &&
                       (block_format == 3 || block_format == 7 || block_format == 8);
    ctx->edi = ctx->esi + (block ? kTextureBlockLevels : kTextureLevels);
    const uint32_t format = block ? block_format : Read8(ctx->esi + kTextureFormat);
    // 2. An empty array filled from the levels, and the size told again.
    if ((flags & 8) == 0 && Read32(ctx->edi + 4) == 0) {
        HostGuardEnter(ctx, 0x253ff0);
        CallThiscall(ctx, 0x10b74a, mip_level_array_assign, ctx->edi, ctx->esi + kTextureLevels);
        CallThiscall(ctx, 0x10b763, VirtualTarget(ctx->esi, kTextureSlotSetSize), ctx->esi,
                     Read32(ctx->esi + kTextureWidth), Read32(ctx->esi + kTextureHeight));
        HostGuardLeave(ctx);
    }
    // 3. The bias of the texture's group, raised to the device's smallest level. The table
    // is the player's settings: a negative value counts as 0.
    int32_t bias = 0;
    if ((Read32(ctx->esi + kTextureFlags) & 0x80) == 0) {
        const uint32_t client = Read32(kLodClient);
        if (client != 0) bias = S32(Read32(client + kLodBiases + 4 * Read8(ctx->esi + kTextureGroup)));
        if (device != 0 && S32(Read32(device + kDeviceFirstLevel)) > bias) bias = S32(Read32(device + kDeviceFirstLevel));
        if (bias < 0) bias = 0;
    }
    // 4. At most three levels skipped, never the last one.
    const int32_t count = S32(Read32(ctx->edi + 4));
    const int32_t last_skip = count <= 4 ? S32(static_cast<uint32_t>(count) - 1) : 3;
    const int32_t first = bias < last_skip ? bias : last_skip;
    ctx->ebx = static_cast<uint32_t>(first);
    // 5.
    WriteF32(record + kInfoZeros, 0.0f);
    WriteF32(record + kInfoZeros + 4, 0.0f);
    WriteF32(record + kInfoZeros + 8, 0.0f);
    Write32(record + kInfoFirstLevel, ctx->ebx);
    Write32(record + kInfoTexture, ctx->esi);
    Write32(record + kInfoColour, ctx->esi + kTextureMaxColour);
    // 6-9. An empty array (first = -1: run-time pixels, or a texture without levels)
    // describes no level.
    uint32_t level_width = 0, level_height = 0;
    float scale = 0.0f;
    if (first >= 0) {
        const uint32_t level = Level(ctx->edi, first);
        level_width = Read32(level + kLevelWidth);
        level_height = Read32(level + kLevelHeight);
        const double ratio = static_cast<double>(S32(Read32(Level(ctx->esi + kTextureLevels, 0) + kLevelWidth))) /
                             static_cast<double>(S32(level_width));
        scale = static_cast<float>(ratio * static_cast<double>(ReadF32(ctx->esi + kTextureScale)));
    }
    WriteF32(record + kInfoScaleU, scale);
    WriteF32(record + kInfoScaleV, scale);
    const uint32_t palette = Read32(ctx->esi + kTexturePalette);
    Write64(record + kInfoPaletteId, uint64_t{palette != 0 ? Read32(palette + kObjectIndex) : 0u} * 256 + 37);
    Write32(record + kInfoPaletteColours, palette != 0 ? Read32(palette + kPaletteColours) : 0u);
    const int64_t first_tag = S32(224u + static_cast<uint32_t>(first));   // sign-extended below
    Write64(record + kInfoTextureId,
            uint64_t{Read32(ctx->esi + kObjectIndex)} * 256 + static_cast<uint64_t>(first_tag));
    Write32(record + kInfoWidth, level_width);
    Write32(record + kInfoRowWidth, level_width);
    Write32(record + kInfoHeight, level_height);
    Write32(record + kInfoRows, level_height);
    Write32(record + kInfoLevelCount, first >= 0 ? static_cast<uint32_t>(count) - static_cast<uint32_t>(first) : 0u);
    Write32(record + kInfoFormat, format);
    Write8(record + kInfoByte105, Read8(ctx->esi + 105));
    Write8(record + kInfoByte106, Read8(ctx->esi + 106));
    Write32(record + kInfoWord100, Read32(ctx->esi + 100));
    // 10. The level bytes made present, unless the pixels are made at run time or the
    // device makes them present itself.
    if ((Read32(ctx->esi + kTextureFlags) & 8) == 0 && (device == 0 || Read32(device + kDeviceKeepsBytes) == 0)) {
        for (int32_t i = first < 0 ? 0 : first; i < S32(Read32(ctx->edi + 4)); ++i) {
            ctx->ecx = Level(ctx->edi, i) + kLevelDeferred;
            Call(ctx, 0x10b8e4, VirtualTarget(ctx->ecx, 0));
            YieldCheck(ctx);
        }
    }
    // 11. The record has room for twelve level addresses; further levels get none.
    for (int32_t i = first < 0 ? 0 : first; i < S32(Read32(ctx->edi + 4)); ++i) {
        const uint32_t level = Level(ctx->edi, i);
        Write32(level + kLevelData, Read32(level + kLevelByteArray));
        const uint32_t slot = static_cast<uint32_t>(i) - static_cast<uint32_t>(first);
        if (slot < kInfoLevelRoom) Write32(record + kInfoLevels + 4 * slot, level);
        YieldCheck(ctx);
    }
    // 12. Any time but the one that asks for none.
    if (!(ReadF64(args + 4) == ReadF64(kNoTime))) {
        CallThiscall(ctx, 0x10b9c0, VirtualTarget(ctx->esi, kTextureSlotTime), ctx->esi, Read32(args + 4),
                     Read32(args + 8));
    }
    // 13, 14.
    Write32(record + kInfoFlags, (Read32(record + kInfoFlags) & ~0x1Fu) | (Read32(ctx->esi + kTextureFlags) & 0x1F));
    if (device != 0) Write32(ctx->esi + kTextureFlags, Read32(ctx->esi + kTextureFlags) & ~0x10u);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0x10b772, object204_fill_render_info_rethrow_funclet_10b772);
GUEST_UNTRANSLATED_ENTRY(0x10b786, object204_fill_render_info_unwind_funclet_10b786);
GUEST_UNTRANSLATED_ENTRY(0x10ba01, object204_fill_render_info_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10ba15, object204_fill_render_info_unwind_funclet);

// this-call (record, time double, a word not read, device record), ret 20: the cube's own
// part, then each face's record (slot 22) into +228; the records are kept only when all six
// faces agree in format, size and level count and are square.
GUEST_FUNCTION(0x10bcc0, object240_b_render_info) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x254040);
    const uint32_t args = ctx->esp + 0x10 + kHostGuardBytes;
    const uint32_t time_low = Read32(args + 4), time_high = Read32(args + 8), unread = Read32(args + 12),
                   device = Read32(args + 16);
    CallThiscall(ctx, 0x10bcf5, object204_fill_render_info, ctx->esi, Read32(args), time_low, time_high, unread,
                 device);
    bool all = true;
    for (uint32_t i = 0; i < 6; ++i) all = all && Read32(ctx->esi + kCubeFaces + 4 * i) != 0;
    if (all) {
        ctx->edi = ctx->esi + kCubeRecords;
        if (S32(Read32(ctx->edi + 4)) < 6) {
            Write32(ctx->edi + 4, 6);
            if (6 > S32(Read32(ctx->edi + 8))) {
                Write32(ctx->edi + 8, GrownMax(6));
                Push(ctx, kRenderInfoBytes);
                ctx->ecx = ctx->edi;
                Call(ctx, 0x10bd6a, dyn_array_realloc);
            }
        }
        for (ctx->ebx = 0; ctx->ebx < 6; ++ctx->ebx) {
            const uint32_t face = Read32(ctx->esi + kCubeFaces + 4 * ctx->ebx);
            CallThiscall(ctx, 0x10bda0, VirtualTarget(face, kFaceSlotRenderInfo), face,
                         Read32(ctx->edi) + kRenderInfoBytes * ctx->ebx, time_low, time_high, unread, device);
            if (ctx->ebx != 0) {
                const uint32_t first = Read32(ctx->edi), mine = first + kRenderInfoBytes * ctx->ebx;
                const bool agree = Read32(mine + kInfoFormat) == Read32(first + kInfoFormat) &&
                                   Read32(mine + kInfoWidth) == Read32(first + kInfoWidth) &&
                                   Read32(mine + kInfoHeight) == Read32(first + kInfoHeight) &&
                                   Read32(mine + kInfoLevelCount) == Read32(first + kInfoLevelCount) &&
                                   Read32(mine + kInfoWidth) == Read32(mine + kInfoHeight);
                if (!agree) {
                    CallThiscall(ctx, 0x10bdf0, dyn_array_empty_elem152, ctx->edi, 0u);
                    break;
                }
            }
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0x10be0e, object240_b_render_info_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x10be22, object240_b_render_info_unwind_funclet);

GUEST_FUNCTION(0x10bee0, object240_b_delete) { ObjectDeleteBody(ctx, kObject240BDelete); }

// this-call: the cube texture's destructor, its records and then the texture's.
GUEST_FUNCTION(0x10bf10, object240_b_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kCubeVtable);
    Call(ctx, 0x10bf1f, object_conditional_destroy);
    ctx->ecx = ctx->esi + kCubeRecords;
    Call(ctx, 0x10bf2a, dyn_array_destroy_elem152);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x10bf31, object204_destroy);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x10c190, object240_b_internal_construct) { ClassInternalConstruct(ctx, object240_b_construct); }

// this-call: eax = this, a texture with the cube's vtable and no face records; the face
// words are left as they are.
GUEST_FUNCTION(0x10c198, object240_b_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x10c19d, object204_construct);  // the body has no address of its own
    Write32(ctx->esi, kCubeVtable);
    for (uint32_t w = 0; w < 12; w += 4) Write32(ctx->esi + kCubeRecords + w, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x10c1a0, class_register_object240_b) { ClassRegisterInline(ctx, kObject240BRow); }
GUEST_FUNCTION(0x10c260, class_link_object240_b) { ClassLinkInline(ctx, kObject240BRow); }
