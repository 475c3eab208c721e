// Texture creation: a request's size, level count and format adjusted to what the device
// supports, a plain texture over that, the mip-level filter that derives lower levels
// from a higher one, and the loaders that make a whole texture from an image file held
// in memory or read by name.
#include "guest/console/image_decoders/image_record.h"
#include "guest/console/image_decoders/loader_frame.h"

// A creation request runs through one adjustment step that rewrites width, height and level count
// through pointers, so callers pass the addresses of their own argument slots and read the values
// back before creating the texture. The file loaders decode an image, settle the defaults, create
// the texture, load one level per decoded image and then derive the levels still empty. Status
// travels in eax as a signed number, negative meaning failure. Surfaces and textures sit in frame
// slots that are zero when nothing is held, and the shared exit paths release whatever the slots
// still hold.
GUEST_EXTERN(0x1AEF50, d3d_get_static_caps);
GUEST_EXTERN(0x1aef70, d3d_create_texture);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b0d00, d3d_texture_get_level_desc);
GUEST_EXTERN(0x1b0d10, d3d_texture_get_surface_level);
GUEST_EXTERN(0x1b0eb0, d3d_texture_get_level_count);
GUEST_EXTERN(0x1c11d7, gfx_format_is_signed);
GUEST_EXTERN(0x1c1214, gfx_check_requirements);
GUEST_EXTERN(0x1c16c5, gfx_check_texture_requirements);
GUEST_EXTERN(0x1c14c4, gfx_load_surface_from_memory);
GUEST_EXTERN(0x1c1807, gfx_load_surface_from_surface);
GUEST_EXTERN(0x1c192a, gfx_filter_texture);
GUEST_EXTERN(0x1c1ab4, gfx_create_texture_from_file_in_memory);
GUEST_EXTERN(0x1c6885, gfx_image_decode);
GUEST_EXTERN(0x1c69df, gfx_file_buffer_init);
GUEST_EXTERN(0x1c69e9, gfx_file_buffer_load);
GUEST_EXTERN(0x1c6ac9, gfx_file_buffer_free);

namespace guest {
namespace {

constexpr uint32_t kInvalidCall = 0x8876086C;
constexpr uint32_t kFilterPointDither = 0x80002, kFilterTriangleDither = 0x80004;
// These are compared with the low byte of a filter word, so flags in higher bits, such as the
// 0x80000 in the two defaults above, do not affect the match.
constexpr uint32_t kMipPoint = 2, kMipBox = 5, kFilterNone = 1;
constexpr uint32_t kPlain = 0, kCube = 1, kVolume = 2;

// The device capability record.
constexpr uint32_t kCapsBytes = 212;
constexpr uint32_t kCapsTexture = 60, kCapsMaxWidth = 88, kCapsMaxHeight = 92, kCapsMaxVolume = 96,
                   kCapsMaxAspect = 104;
constexpr uint32_t kCapsSquare = 0x20;
// This table and the next have three entries, so a type above kVolume must be ruled out before
// indexing.
constexpr uint32_t kPow2Bits[] = {0x2, 0x20000, 0x40000};  // by resource type
constexpr uint32_t kMipBits[] = {0x4000, 0x10000, 0x8000};

// Clearing the lowest set bit leaves zero for a power of two. Zero would pass that test too, so it
// is excluded first.
bool IsPow2(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
// The smallest power of two not below v; a value above the largest stays as it is.
uint32_t NextPow2(uint32_t v) {
    // For 5 the steps are 1, 2, 4, 8 and the result is 8; for 0 it is 1. The stop at 0x80000000
    // matters because one more shift would give 0 and the loop would never end.
    uint32_t p = 1;
    while (p < v && p != 0x80000000) p <<= 1;
    return p < v ? v : p;
}
// Rounds down: 256 and 300 both give 8, while 0 and 1 give 0.
uint32_t Log2(uint32_t v) {
    uint32_t n = 0;
    while (v > 1) v >>= 1, ++n;
    return n;
}

// The texture creation loader's frame: the local palette, the decoded image and the
// texture and surface holders.
constexpr uint32_t kLoadPalette = 0x400, kLoadImage = 0x430, kLoadTexture = 0x434, kLoadSurface = 0x438,
                   kLoadFrame = 0x438;

}  // namespace
}  // namespace guest

// usage in eax; stdcall 32 (device, width, height, depth, level count and format pointers,
// pool, resource type): adjusts the request to the device; eax = 0 or 0x8876086C.
GUEST_FUNCTION(0x1c1214, gfx_check_requirements) {
    EnterLoaderFrame(ctx, kCapsBytes);
    const uint32_t caps = ctx->ebp - kCapsBytes, type = FrameParam(ctx, 7);
    // Usage arrives in eax, so it has to be read before the capability call replaces that
    // register. 0xFFFFFFFF stands for the default, 0.
    uint32_t usage = ctx->eax == 0xFFFFFFFF ? 0 : ctx->eax;
    // A volume takes no usage bits at all. Rejection comes before the first write, so the caller's
    // values stay as they were.
    if (FrameParam(ctx, 0) == 0 || usage > 3 || (type == kVolume && (usage & 3) != 0) || FrameParam(ctx, 6) > 2)
        return LeaveLoaderFrame(ctx, kInvalidCall, 32);
    CallStdcall(ctx, 0x1c12a0, d3d_get_static_caps, caps);
    const uint32_t bits = Read32(caps + kCapsTexture);
    const uint32_t wp = FrameParam(ctx, 1), hp = FrameParam(ctx, 2), dp = FrameParam(ctx, 3), lp = FrameParam(ctx, 4),
                   fp = FrameParam(ctx, 5);
    // A null pointer counts as 0xFFFFFFFF, the "choose for me" value, so an omitted dimension
    // still takes part in the calculations below.
    uint32_t w = wp != 0 ? Read32(wp) : 0xFFFFFFFF, h = hp != 0 ? Read32(hp) : 0xFFFFFFFF,
             d = dp != 0 ? Read32(dp) : 0xFFFFFFFF;
    // With neither side given the size is 256 x 256; with one given, the other copies it, so a
    // width of 64 alone makes 64 x 64.
    if (w == 0xFFFFFFFF && h == 0xFFFFFFFF) {
        w = h = 256;
    } else if (w == 0xFFFFFFFF) {
        w = h;
    } else if (h == 0xFFFFFFFF) {
        h = w;
    }
    // Zero is raised only after the copying above, so a height of 0 with a default width ends as 1
    // x 1.
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    // Cube faces are square, so the larger side wins: 64 x 128 becomes 128 x 128.
    if (type == kCube) w = h = w > h ? w : h;
    if (d == 0 || d == 0xFFFFFFFF) d = 1;
    if (type == kVolume) {
        // One limit covers the three dimensions of a volume, and no aspect limit is applied to it.
        const uint32_t extent = Read32(caps + kCapsMaxVolume);
        if (w > extent) w = extent;
        if (h > extent) h = extent;
        if (d > extent) d = extent;
    } else {
        if (w > Read32(caps + kCapsMaxWidth)) w = Read32(caps + kCapsMaxWidth);
        if (h > Read32(caps + kCapsMaxHeight)) h = Read32(caps + kCapsMaxHeight);
        if (type == kPlain) {
            // A square-only device is treated as having an aspect limit of 1, and a reported limit
            // of 0 means no limit. With a limit of 8, 1024 x 64 is cut to 512 x 64. The longer
            // side is always the one shortened.
            const uint32_t aspect = (bits & kCapsSquare) != 0 ? 1 : Read32(caps + kCapsMaxAspect);
            if (aspect != 0) {
                if (w > h * aspect) w = h * aspect;
                if (h > w * aspect) h = w * aspect;
            }
        }
    }
    // Rounding goes up and follows the clamping, so 300 x 200 becomes 512 x 256. The type test
    // comes first because it guards the table index.
    if (type <= kVolume && (bits & kPow2Bits[type]) != 0) {
        w = NextPow2(w);
        h = NextPow2(h);
        d = NextPow2(d);
    }
    if (fp != 0) {
        const uint32_t format = Read32(fp);
        // These formats need sides that are multiples of four: 10 becomes 12 and 1 becomes 4. The
        // format is only read here and is never written back.
        if (format == 0x0C || format == 0x0E || format == 0x0F) {
            w = (w + 3) & ~3u;
            h = (h + 3) & ~3u;
        }
    }
    uint32_t levels = lp != 0 ? Read32(lp) : 0xFFFFFFFF;
    // More than one level needs both the device's bit for this resource type and power-of-two
    // dimensions; otherwise the requested count is replaced by 1.
    if (type > kVolume || (bits & kMipBits[type]) == 0 || !IsPow2(w) || !IsPow2(h) || !IsPow2(d)) {
        levels = 1;
    } else {
        uint32_t largest = w > h ? w : h;
        if (type == kVolume && d > largest) largest = d;
        // A full chain runs from the largest side down to 1, so 256 x 64 has 1 + 8 = 9 levels.
        // Depth counts only for a volume.
        const uint32_t full = 1 + Log2(largest);
        // The unsigned subtraction sends three cases to the full chain: 0 wraps to the largest
        // value, 0xFFFFFFFF stays huge, and a count above the full chain is cut. With a full chain
        // of 9, a request for 10 gives 9, while 9 and 3 stay as asked.
        if (levels - 1 >= full) levels = full;
    }
    if (wp != 0) Write32(wp, w);
    if (hp != 0) Write32(hp, h);
    if (dp != 0) Write32(dp, d);
    if (lp != 0) Write32(lp, levels);
    return LeaveLoaderFrame(ctx, 0, 32);
}

// stdcall 28 (device, width, height and level-count pointers, usage, format pointer,
// pool): the check for a plain texture.
GUEST_FUNCTION(0x1c16c5, gfx_check_texture_requirements) {
    const uint32_t device = Arg(ctx, 0), wp = Arg(ctx, 1), hp = Arg(ctx, 2), lp = Arg(ctx, 3), usage = Arg(ctx, 4),
                   fp = Arg(ctx, 5), pool = Arg(ctx, 6);
    // gfx_check_requirements expects usage in eax and the rest on the stack. The two zeros are the
    // absent depth pointer and the plain resource type, and its result stays in eax for this
    // function's caller.
    ctx->eax = usage;
    PushArgs(ctx, device, wp, hp, 0u, lp, fp, pool, 0u);
    Call(ctx, 0x1c16e7, gfx_check_requirements);
    return Ret(ctx, 28);
}

// stdcall 32 (device, width, height, level count, usage, format, pool, texture out).
GUEST_FUNCTION(0x1c16ed, gfx_create_texture) {
    EnterLoaderFrame(ctx, 0);
    if (FrameParam(ctx, 0) == 0 || FrameParam(ctx, 7) == 0) return LeaveLoaderFrame(ctx, kInvalidCall, 32);
    // The check replaces a default usage only in its own copy, so the slot must be corrected here
    // for the creation call, which reads it again.
    if (FrameParam(ctx, 4) == 0xFFFFFFFF) Write32(FrameParamSlot(ctx, 4), 0);
    // Slot addresses are passed so that the check edits these arguments in place. The FrameParam
    // reads in the creation call then yield the adjusted values, so they must not be cached before
    // this point.
    CallStdcall(ctx, 0x1c1720, gfx_check_texture_requirements, FrameParam(ctx, 0), FrameParamSlot(ctx, 1),
                FrameParamSlot(ctx, 2), FrameParamSlot(ctx, 3), FrameParam(ctx, 4), FrameParamSlot(ctx, 5),
                FrameParam(ctx, 6));
    if (S32(ctx->eax) < 0) return LeaveLoaderFrame(ctx, ctx->eax, 32);
    CallStdcall(ctx, 0x1c1745, d3d_create_texture, FrameParam(ctx, 1), FrameParam(ctx, 2), FrameParam(ctx, 3),
                FrameParam(ctx, 4), FrameParam(ctx, 5), FrameParam(ctx, 6), FrameParam(ctx, 7));
    return LeaveLoaderFrame(ctx, S32(ctx->eax) < 0 ? ctx->eax : 0, 32);
}

// stdcall 16 (texture, palette or 0, source level or 0xFFFFFFFF, filter or 0xFFFFFFFF):
// fills every level below the source level from it, or each from the one above.
GUEST_FUNCTION(0x1c192a, gfx_filter_texture) {
    EnterLoaderFrame(ctx, 0x20);
    const uint32_t texture = FrameParam(ctx, 0), palette = FrameParam(ctx, 1), desc = ctx->ebp - 0x1C;
    // level_slot is the same address as desc + 24, where a surface description keeps its height.
    // The slots are therefore cleared only after the description has been fetched and used.
    const uint32_t source_slot = ctx->ebp - 0x20, level_slot = ctx->ebp - 4;
    if (texture == 0) return LeaveLoaderFrame(ctx, kInvalidCall, 16);
    uint32_t filter = FrameParam(ctx, 3);
    if (filter == 0xFFFFFFFF) {
        // The default follows the format of level 0, whichever source level was asked for: point
        // for a signed format, box otherwise.
        CallStdcall(ctx, 0x1c1950, d3d_texture_get_level_desc, texture, 0u, desc);
        CallCdecl(ctx, 0x1c195c, gfx_format_is_signed, Read32(desc));
        filter = ctx->eax != 0 ? kMipPoint : kMipBox;
    }
    CallStdcall(ctx, 0x1c1968, d3d_texture_get_level_count, texture);
    const uint32_t count = ctx->eax;
    uint32_t source_level = FrameParam(ctx, 2);
    // The default source is level 0, which still needs a texture with at least one level. An
    // explicit level must be below the count.
    if (source_level == 0xFFFFFFFF) {
        source_level = 0;
        if (count == 0) return LeaveLoaderFrame(ctx, kInvalidCall, 16);
    } else if (source_level >= count) {
        return LeaveLoaderFrame(ctx, kInvalidCall, 16);
    }
    // Point and box derive each level from the one just above it; other filters go back to the
    // original source level each time. From level 0 of four, the first way loads 0 to 1, 1 to 2, 2
    // to 3, and the second 0 to 1, 0 to 2, 0 to 3.
    const bool cascade = (filter & 0xFF) == kMipPoint || (filter & 0xFF) == kMipBox;
    Write32(source_slot, 0);
    Write32(level_slot, 0);
    uint32_t result = 0;
    CallStdcall(ctx, 0x1c19a0, d3d_texture_get_surface_level, texture, source_level, source_slot);
    if (S32(ctx->eax) < 0) {
        result = ctx->eax;
    } else {
        // When the source is already the last level the loop does not run and the result is
        // success.
        for (uint32_t level = source_level + 1; level < count; ++level) {
            CallStdcall(ctx, 0x1c19c8, d3d_texture_get_surface_level, texture, level, level_slot);
            if (S32(ctx->eax) < 0) {
                result = ctx->eax;
                break;
            }
            // The null rectangles select both surfaces whole, so the loader scales the source down
            // to the size of the level.
            CallStdcall(ctx, 0x1c19ea, gfx_load_surface_from_surface, Read32(level_slot), palette, 0u,
                        Read32(source_slot), palette, 0u, filter, 0u);
            if (S32(ctx->eax) < 0) {
                result = ctx->eax;
                break;
            }
            if (cascade) {
                // The finished level becomes the next source. Its reference moves to source_slot,
                // so the old source has to be released before the slot is overwritten.
                CallStdcall(ctx, 0x1c19fa, d3d_resource_release, Read32(source_slot));
                Write32(source_slot, Read32(level_slot));
            } else {
                CallStdcall(ctx, 0x1c1a08, d3d_resource_release, Read32(level_slot));
            }
            // The reference has been moved or released by now; leaving it here would make the
            // cleanup below release it a second time.
            Write32(level_slot, 0);
            YieldCheck(ctx);
        }
    }
    // Success and both breaks arrive here. After a failed load, level_slot still holds the level
    // being filled.
    if (Read32(source_slot) != 0) CallStdcall(ctx, 0x1c1a3c, d3d_resource_release, Read32(source_slot));
    if (Read32(level_slot) != 0) CallStdcall(ctx, 0x1c1a4c, d3d_resource_release, Read32(level_slot));
    return LeaveLoaderFrame(ctx, result, 16);
}

// stdcall 60 (device, file data, file size, width, height, level count, usage, format,
// pool, filter, mip filter, colour key, image information or 0, palette out or 0,
// texture out): decodes the file and makes a texture of it with every level filled.
GUEST_FUNCTION(0x1c1ab4, gfx_create_texture_from_file_in_memory) {
    EnterLoaderFrame(ctx, kLoadFrame);
    const uint32_t palette = ctx->ebp - kLoadPalette, image = ctx->ebp - kLoadImage;
    const uint32_t texture_slot = ctx->ebp - kLoadTexture, surface_slot = ctx->ebp - kLoadSurface;
    uint32_t result = 0;
    // The image is initialised and both slots are zeroed before the arguments are checked, because
    // even a rejected call passes through the cleanup at the end.
    ctx->ecx = image;
    Call(ctx, 0x1c1ac8, gfx_image_init);
    Write32(texture_slot, 0);
    Write32(surface_slot, 0);
    if (FrameParam(ctx, 0) == 0 || FrameParam(ctx, 1) == 0 || FrameParam(ctx, 2) == 0 || FrameParam(ctx, 14) == 0) {
        result = kInvalidCall;
    } else {
        CallThiscall(ctx, 0x1c1b0a, gfx_image_decode, image, FrameParam(ctx, 1), FrameParam(ctx, 2),
                     FrameParam(ctx, 12));
        result = S32(ctx->eax) < 0 ? ctx->eax : 0;
    }
    if (result == 0) {
        // Counts the decoded image plus those chained after it, which is the number of levels the
        // file itself can supply.
        uint32_t images = 1;
        for (uint32_t next = Read32(image + kImageNextLevel); next != 0; next = Read32(next + kImageNextLevel))
            ++images;
        uint32_t width = FrameParam(ctx, 3), height = FrameParam(ctx, 4), levels = FrameParam(ctx, 5),
                 format = FrameParam(ctx, 7);
        uint32_t filter = FrameParam(ctx, 9), mip_filter = FrameParam(ctx, 10), key = FrameParam(ctx, 11);
        const uint32_t palette_out = FrameParam(ctx, 13), f = Read32(image + kImageFormat);
        if (width == 0 || width == 0xFFFFFFFF) width = Read32(image + kImageRight);
        if (height == 0 || height == 0xFFFFFFFF) height = Read32(image + kImageBottom);
        // The key has to be consulted here, before the palette step below may clear it. A nonzero
        // key switches some formats to another one: a file in 0x07 gives 0x06 with a key and stays
        // 0x07 without. Formats not listed pass through unchanged.
        if (format == 0xFFFFFFFF) {
            if (f == kFormatPacked24)
                format = key != 0 ? 0x06 : 0x07;
            else if (f == 0x00)
                format = key != 0 ? 0x1A : 0x00;
            else if (f == 0x03)
                format = key != 0 ? 0x02 : 0x03;
            else if (f == 0x05 || f == 0x07)
                format = key != 0 ? 0x06 : f;
            else
                format = f;
        }
        // The defaults depend on the file's format, not on the format chosen for the texture.
        if (filter == 0xFFFFFFFF || mip_filter == 0xFFFFFFFF) {
            CallCdecl(ctx, 0x1c1b9a, gfx_format_is_signed, f);
            if (filter == 0xFFFFFFFF) filter = ctx->eax != 0 ? kFilterPointDither : kFilterTriangleDither;
            if (mip_filter == 0xFFFFFFFF) mip_filter = ctx->eax != 0 ? kMipPoint : kMipBox;
        }
        // Decides how levels beyond the file's own images are made: by filtering down the texture,
        // or by loading each one directly from the last image.
        const bool cascade =
            (filter & 0xFF) == kFilterNone || (mip_filter & 0xFF) == kMipPoint || (mip_filter & 0xFF) == kMipBox;
        const uint32_t image_palette = Read32(image + kImagePalette);
        if (image_palette == 0) {
            // Without an image palette the local one is filled with 0xFFFFFFFF, so the later calls
            // always have a palette to pass.
            for (uint32_t i = 0; i < kPaletteEntries; ++i) Write32(palette + 4 * i, 0xFFFFFFFF);
        } else {
            // The key as a palette entry {red, green, blue, alpha}; that entry becomes
            // transparent black and the key has done its work.
            const uint32_t keyed = (key >> 16 & 0xFF) | (key >> 8 & 0xFF) << 8 | (key & 0xFF) << 16 | (key >> 24) << 24;
            // A key of 0xFF102030 gives a keyed value of 0xFF302010. The whole word must match,
            // alpha included, so an entry with the same colour but another alpha is kept.
            for (uint32_t i = 0; i < kPaletteEntries; ++i) {
                const uint32_t entry = Read32(image_palette + 4 * i);
                Write32(palette + 4 * i, entry == keyed ? 0 : entry);
            }
            key = 0;
        }
        // With nowhere to return a palette, format 0x0B is replaced by one of two others. A single
        // palette entry whose alpha byte, at offset 3, is not 0xFF selects 0x06.
        if (palette_out == 0 && format == 0x0B) {
            bool opaque = true;
            if (image_palette != 0) {
                for (uint32_t i = 0; i < kPaletteEntries; ++i)
                    if (Read8(image_palette + 4 * i + 3) != 0xFF) opaque = false;
            } else {
                opaque = key == 0;  // no palette to look at: as for 24-bit images
            }
            format = opaque ? 0x07 : 0x06;
        } else if (palette_out != 0) {
            // The caller receives the local palette with the keyed entries already cleared. This
            // happens before the texture is created, so the output is written even if creation
            // then fails.
            for (uint32_t i = 0; i < kPaletteBytes; i += 4) Write32(palette_out + i, Read32(palette + i));
        }
        // Adjusted values live in the argument slots.
        Write32(FrameParamSlot(ctx, 3), width);
        Write32(FrameParamSlot(ctx, 4), height);
        Write32(FrameParamSlot(ctx, 5), levels);
        Write32(FrameParamSlot(ctx, 7), format);
        CallStdcall(ctx, 0x1c1c9c, gfx_check_texture_requirements, FrameParam(ctx, 0), FrameParamSlot(ctx, 3),
                    FrameParamSlot(ctx, 4), FrameParamSlot(ctx, 5), FrameParam(ctx, 6), FrameParamSlot(ctx, 7),
                    FrameParam(ctx, 8));
        if (S32(ctx->eax) < 0) result = ctx->eax;
        if (result == 0) {
            // The check may have changed the count, so the local copy is refreshed; the loops
            // below depend on it matching the real texture. Local width, height and format are not
            // refreshed, hence the slot reads in the next call.
            levels = FrameParam(ctx, 5);
            CallStdcall(ctx, 0x1c1cc0, d3d_create_texture, FrameParam(ctx, 3), FrameParam(ctx, 4), levels,
                        FrameParam(ctx, 6), FrameParam(ctx, 7), FrameParam(ctx, 8), texture_slot);
            if (S32(ctx->eax) < 0) result = ctx->eax;
        }
        if (result == 0) {
            const uint32_t texture = Read32(texture_slot);
            uint32_t level = 0, current = image;
            // Loads one level from an image; false with result set on a failure.
            auto load_level = [&](uint32_t from, uint32_t level_filter, uint32_t surface_ret, uint32_t load_ret,
                                  uint32_t release_ret) {
                // level, key and result are captured by reference, so each call works on the
                // current level and with the key as the palette step left it.
                CallStdcall(ctx, surface_ret, d3d_texture_get_surface_level, texture, level, surface_slot);
                if (S32(ctx->eax) < 0) {
                    result = ctx->eax;
                    return false;
                }
                // The image's own rectangle goes to the whole level, so the filter covers any
                // difference in size. The source palette is the local, keyed copy, while the
                // destination palette is the caller's output or null.
                CallStdcall(ctx, load_ret, gfx_load_surface_from_memory, Read32(surface_slot), palette_out, 0u,
                            Read32(from + kImagePixels), Read32(from + kImageFormat), Read32(from + kImagePitch),
                            palette, from + kImageRect, level_filter, key);
                // The release call overwrites eax, so the load status is kept first. The surface
                // is released whether or not the load worked.
                const uint32_t loaded = ctx->eax;
                CallStdcall(ctx, release_ret, d3d_resource_release, Read32(surface_slot));
                Write32(surface_slot, 0);
                if (S32(loaded) < 0) {
                    result = loaded;
                    return false;
                }
                return true;
            };
            // Each image in the chain fills one level. Images beyond the texture's level count are
            // ignored.
            while (level < levels) {
                if (!load_level(current, filter, 0x1c1cf0, 0x1c1d1e, 0x1c1d2c)) break;
                level += 1;
                // Leaving before the link is followed keeps current on the last image instead of
                // null, and the direct loading below needs that.
                if (level == images) break;
                current = Read32(current + kImageNextLevel);
                YieldCheck(ctx);
            }
            // Getting here without an error means the images ran out first, so level equals
            // images. One image and nine levels leave levels 1 to 8 to make.
            if (result == 0 && level < levels) {
                if (cascade) {
                    // images - 1 is the last level loaded from the file, and so the source for the
                    // rest.
                    CallStdcall(ctx, 0x1c1d5a, gfx_filter_texture, texture, palette, images - 1, mip_filter);
                    if (S32(ctx->eax) < 0) result = ctx->eax;
                } else {
                    for (; level < levels; ++level) {
                        if (!load_level(current, mip_filter, 0x1c1d80, 0x1c1dae, 0x1c1dbc)) break;
                        YieldCheck(ctx);
                    }
                }
            }
            if (result == 0) {
                // Ownership passes to the caller, and clearing the slot keeps the cleanup from
                // releasing the texture. On failure the caller's pointer is not written.
                Write32(FrameParam(ctx, 14), texture);
                Write32(texture_slot, 0);
            }
        }
    }
    if (Read32(surface_slot) != 0) CallStdcall(ctx, 0x1c1dfa, d3d_resource_release, Read32(surface_slot));
    if (Read32(texture_slot) != 0) CallStdcall(ctx, 0x1c1e0a, d3d_resource_release, Read32(texture_slot));
    ctx->ecx = image;
    Call(ctx, 0x1c1e18, gfx_image_destroy);
    return LeaveLoaderFrame(ctx, result, 60);
}

// stdcall 56 (device, file name, then the twelve arguments after the file size above).
GUEST_FUNCTION(0x1c1e28, gfx_create_texture_from_file) {
    EnterLoaderFrame(ctx, 8);
    const uint32_t buffer = ctx->ebp - 8;
    ctx->ecx = buffer;
    Call(ctx, 0x1c1e36, gfx_file_buffer_init);
    CallThiscall(ctx, 0x1c1e46, gfx_file_buffer_load, buffer, FrameParam(ctx, 1), 0u);
    if (S32(ctx->eax) >= 0) {
        // Pushing runs from the last argument down, so that the first ends nearest the top of the
        // stack. Arguments 2 to 13 become the callee's 3 to 14, behind the device, data and size
        // pushed next: fifteen in all, the 60 bytes the callee removes.
        for (uint32_t i = 13; i >= 2; --i) Push(ctx, FrameParam(ctx, i));
        PushArgs(ctx, FrameParam(ctx, 0), Read32(buffer), Read32(buffer + 4));
        Call(ctx, 0x1c1e72, gfx_create_texture_from_file_in_memory);
    }
    // Holds either the failed load's status or the creation result, saved because freeing the
    // buffer may change eax. The buffer must outlive the creation call, which decodes from it.
    ctx->ebx = ctx->eax;
    ctx->ecx = buffer;
    Call(ctx, 0x1c1e7c, gfx_file_buffer_free);
    return LeaveLoaderFrame(ctx, ctx->ebx, 56);
}
