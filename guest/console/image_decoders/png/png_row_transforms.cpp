// The row transformations, each in place on the row buffer with its row info: palette
// and transparency expansion, gamma, 16 to 8 bits, reduction, significant-bit shifts,
// unpacking, colour order and the filler channel; and the driver that runs them.
#include "guest/console/image_decoders/png/png_record.h"

// Changes one unfiltered row inside the record's row buffer, step by step, into the requested
// format. png_row_transform runs the steps in a fixed order, and the row info at +240 links them:
// a step reads the layout from it and, where it changes the layout, stores the new one for the
// next. A step returns without change when the row's colour type or depth is not one it handles.
// Steps that widen pixels work from the last to the first, and those that shrink them from the
// first on, so that no unread pixel is overwritten.
GUEST_EXTERN(0x1ccadd, png_row_palette_to_rgb);
GUEST_EXTERN(0x1ccce5, png_row_expand_gray_rgb);
GUEST_EXTERN(0x1cc78f, png_row_apply_gamma);
GUEST_EXTERN(0x1cc513, png_row_strip_to_8);
GUEST_EXTERN(0x1cd037, png_row_reduce_to_palette);
GUEST_EXTERN(0x1cc39c, png_row_shift_down);
GUEST_EXTERN(0x1cc28c, png_row_unpack_bits);
GUEST_EXTERN(0x1cc09a, png_row_swap_red_blue);
GUEST_EXTERN(0x1cc557, png_row_add_filler);

namespace guest {
namespace {

constexpr uint32_t kNoRowBuffer = 0x1dc7e0;
constexpr uint32_t kReducedToNothing = 0x1dc7bc;

// Widens w samples of d bits (1, 2 or 4) to one byte each, from the last to the first,
// storing convert(sample) at row[pixel].
template <class F>
void WidenSamples(uint32_t row, uint32_t w, uint32_t d, F convert) {
    // w - 1 below would wrap for an empty row.
    if (w == 0) return;
    // Take five 2-bit samples: the last starts in byte (4 * 2) >> 3 = 1 at shift 6 - 2 * (4 % 4) =
    // 6, the leftmost place. After it the shift is 0 and the source is byte 0, ready for sample 3.
    uint32_t source = row + (((w - 1) * d) >> 3);
    uint32_t shift = (8 - d) - d * ((w - 1) % (8 / d));
    const uint32_t mask = Shl<uint32_t>(1u, d) - 1;
    // Pixel n is stored at byte n, never before the byte it was read from, so unread samples stay
    // whole.
    for (uint32_t pixel = w; pixel-- > 0;) {
        Write8(row + pixel, convert(Shr<uint32_t>(Read8(source), shift) & mask));
        if (shift == 8 - d) {
            shift = 0;
            --source;
        } else {
            shift += d;
        }
    }
}

void SetRowLayout(uint32_t info, uint32_t color, uint32_t depth, uint32_t channels, uint32_t pixel_bits) {
    const uint32_t w = Read32(info + kRowWidth);
    Write8(info + kRowColorType, color);
    Write8(info + kRowBitDepth, depth);
    Write8(info + kRowChannels, channels);
    Write8(info + kRowPixelBits, pixel_bits);
    // pixel_bits must be a multiple of 8 here: 5 pixels of 24 bits give 15 bytes, but a value
    // below 8 would give 0.
    Write32(info + kRowBytes, w * (pixel_bits >> 3));
}

uint32_t Sample16(uint32_t at) { return Read8(at) << 8 | Read8(at + 1); }

}  // namespace
}  // namespace guest

// cdecl (row info, row, palette, alpha bytes or 0, alpha count). An index the palette does
// not hold gives opaque black: the palette's entry count is that of the read record whose
// row info this is (+240), so that no index reads past the palette block.
GUEST_FUNCTION(0x1ccadd, png_row_palette_to_rgb) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), palette = Arg(ctx, 2), alpha = Arg(ctx, 3),
                   alpha_count = Arg(ctx, 4);
    if (Read8(info + kRowColorType) != 3) return Ret(ctx);
    const uint32_t w = Read32(info + kRowWidth), depth = Read8(info + kRowBitDepth);
    // Steps back from the row info to the record around it, so info must be the one inside a read
    // record, not a separate copy.
    const uint32_t entries = Read16(info - kPngRowInfo + kPngPaletteCount);
    if (depth < 8) WidenSamples(row, w, depth, [](uint32_t v) { return v; });
    // The presence of the alpha table settles the pixel size for the whole row; the row buffer
    // needs room for size * w bytes.
    const uint32_t size = alpha != 0 ? 4 : 3;
    for (uint32_t p = w; p-- > 0;) {
        const uint32_t i = Read8(row + p), at = row + size * p;
        uint32_t red = 0, green = 0, blue = 0, a = 0xFF;
        // With 16 entries, index 200 keeps 0, 0, 0 and 0xFF. A valid index past the alpha count
        // gets its colour and stays opaque.
        if (i < entries) {
            red = Read8(palette + 3 * i);
            green = Read8(palette + 3 * i + 1);
            blue = Read8(palette + 3 * i + 2);
            if (alpha != 0 && S32(i) < S32(alpha_count)) a = Read8(alpha + i);
        }
        if (alpha != 0) Write8(at + 3, a);
        Write8(at + 2, blue);
        Write8(at + 1, green);
        Write8(at, red);
    }
    if (alpha != 0)
        SetRowLayout(info, 6, 8, 4, 32);
    else
        SetRowLayout(info, 2, 8, 3, 24);
    return Ret(ctx);
}

// cdecl (row info, row, transparent colour or 0): low-bit grey to bytes, and an alpha
// channel from the transparent grey or colour.
GUEST_FUNCTION(0x1ccce5, png_row_expand_gray_rgb) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), color = Arg(ctx, 2);
    const uint32_t w = Read32(info + kRowWidth), type = Read8(info + kRowColorType);
    uint32_t depth = Read8(info + kRowBitDepth);
    if (type == 0) {
        uint32_t gray = color != 0 ? Read16(color + kColorGray) : 0;
        if (depth < 8) {
            // The factor spreads the largest sample to 255 (1 * 0xFF, 3 * 0x55, 15 * 0x11). The
            // transparent grey is scaled alike, or it would no longer match: 2-bit grey 2 becomes
            // 0xAA on both sides.
            const uint32_t factor = depth == 1 ? 0xFF : depth == 2 ? 0x55 : 0x11;
            WidenSamples(row, w, depth, [factor](uint32_t v) { return v * factor; });
            gray = (gray * factor) & 0xFFFF;
            depth = 8;
            SetRowLayout(info, 0, 8, 1, 8);
        }
        // Widened grey is finished at this point, its layout already stored; an 8- or 16-bit row
        // without a transparent grey passes unchanged.
        if (color == 0) return Ret(ctx);
        if (depth == 8) {
            for (uint32_t p = w; p-- > 0;) {
                const uint32_t g = Read8(row + p);
                Write8(row + 2 * p + 1, g == gray ? 0 : 0xFF);
                Write8(row + 2 * p, g);
            }
        } else {
            for (uint32_t p = w; p-- > 0;) {
                const uint32_t v = Sample16(row + 2 * p), a = v == gray ? 0 : 0xFF;
                Write8(row + 4 * p + 3, a);
                Write8(row + 4 * p + 2, a);
                Write8(row + 4 * p + 1, v & 0xFF);
                Write8(row + 4 * p, v >> 8);
            }
        }
        SetRowLayout(info, 4, depth, 2, depth * 2);
    } else if (type == 2 && color != 0) {
        const uint32_t red = Read16(color + kColorRed), green = Read16(color + kColorGreen),
                       blue = Read16(color + kColorBlue);
        if (depth == 8) {
            for (uint32_t p = w; p-- > 0;) {
                // 8-bit samples are compared with the record's 16-bit values, so a transparent red
                // above 255 matches no pixel.
                const uint32_t r = Read8(row + 3 * p), g = Read8(row + 3 * p + 1), b = Read8(row + 3 * p + 2);
                Write8(row + 4 * p + 3, r == red && g == green && b == blue ? 0 : 0xFF);
                Write8(row + 4 * p + 2, b);
                Write8(row + 4 * p + 1, g);
                Write8(row + 4 * p, r);
            }
        } else {
            for (uint32_t p = w; p-- > 0;) {
                // The six bytes are saved first because old and new places overlap: pixel 1 moves
                // from bytes 6-11 to 8-15.
                uint8_t s[6];
                for (uint32_t k = 0; k < 6; ++k) s[k] = Read8(row + 6 * p + k);
                const bool match = (s[0] << 8 | s[1]) == red && (s[2] << 8 | s[3]) == green && (s[4] << 8 | s[5]) == blue;
                Write8(row + 8 * p + 7, match ? 0 : 0xFF);
                Write8(row + 8 * p + 6, match ? 0 : 0xFF);
                for (uint32_t k = 6; k-- > 0;) Write8(row + 8 * p + k, s[k]);
            }
        }
        SetRowLayout(info, 6, depth, 4, depth * 4);
    }
    return Ret(ctx);
}

// cdecl (row info, row, 8-bit table, 16-bit table array, gamma shift).
GUEST_FUNCTION(0x1cc78f, png_row_apply_gamma) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), table = Arg(ctx, 2), tables = Arg(ctx, 3),
                   shift = Arg(ctx, 4);
    const uint32_t w = Read32(info + kRowWidth), type = Read8(info + kRowColorType),
                   depth = Read8(info + kRowBitDepth);
    if (!((table != 0 && depth <= 8) || (tables != 0 && depth == 16))) return Ret(ctx);
    const auto correct8 = [table](uint32_t at) { Write8(at, Read8(table + Read8(at))); };
    const auto correct16 = [tables, shift](uint32_t at) {
        // The low byte picks the table and the high byte the entry: 0x12B4 with shift 3 reads
        // table 0xB4 >> 3 = 22, entry 0x12. The same shift gives the count of tables that
        // png_read_record_clear frees.
        const uint32_t hi = Read8(at), lo = Read8(at + 1);
        const uint32_t v = Read16(Read32(tables + 4 * Shr<uint32_t>(lo, shift)) + 2 * hi);
        Write8(at, v >> 8);
        Write8(at + 1, v & 0xFF);
    };
    // Samples corrected per pixel: colour types 2 and 6 their first three, 4 and 0 the first.
    uint32_t corrected = 0, pixel = 0;
    switch (type) {
    case 2: corrected = 3, pixel = 3; break;
    case 6: corrected = 3, pixel = 4; break;
    case 4: corrected = 1, pixel = 2; break;
    case 0: corrected = 1, pixel = 1; break;
    default: return Ret(ctx);
    }
    if (depth == 8 || depth == 16) {
        const uint32_t sample = depth / 8;
        for (uint32_t p = 0; p < w; ++p)
            for (uint32_t k = 0; k < corrected; ++k) {
                const uint32_t at = row + (p * pixel + k) * sample;
                if (depth == 8) correct8(at); else correct16(at);
            }
    } else if (type == 0 && (depth == 2 || depth == 4)) {
        // Packed samples are scaled to 8 bits for the lookup and cut back to their top bits: 2-bit
        // 2 looks up 0xAA, and a result of 0xC8 is stored as 0xC8 >> 6 = 3. 1-bit rows do not come
        // here and stay unchanged.
        const uint32_t factor = depth == 2 ? 0x55 : 0x11, mask = Shl<uint32_t>(1u, depth) - 1, per_byte = 8 / depth;
        for (uint32_t p = 0, at = row; p < w; p += per_byte, ++at) {
            uint32_t b = Read8(at), out = 0;
            for (uint32_t s = 8; s >= depth; s -= depth) {
                const uint32_t v = Shr<uint32_t>(b, s - depth) & mask;
                out |= Shl<uint32_t>(Shr<uint32_t>(Read8(table + v * factor), 8 - depth), s - depth);
            }
            Write8(at, out);
        }
    }
    return Ret(ctx);
}

// cdecl (row info, row): 16-bit samples keep their high byte.
GUEST_FUNCTION(0x1cc513, png_row_strip_to_8) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1);
    if (Read8(info + kRowBitDepth) != 16) return Ret(ctx);
    const uint32_t channels = Read8(info + kRowChannels), n = Read32(info + kRowWidth) * channels;
    // Going forward works because byte k is never past its source 2k. The low byte is dropped
    // without rounding: 0x12FF gives 0x12.
    for (uint32_t k = 0; k < n; ++k) Write8(row + k, Read8(row + 2 * k));
    SetRowLayout(info, Read8(info + kRowColorType), 8, channels, channels * 8);
    return Ret(ctx);
}

// cdecl (row info, row, reduction lookup, palette index map).
GUEST_FUNCTION(0x1cd037, png_row_reduce_to_palette) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), lookup = Arg(ctx, 2), map = Arg(ctx, 3);
    const uint32_t w = Read32(info + kRowWidth), type = Read8(info + kRowColorType),
                   depth = Read8(info + kRowBitDepth);
    if (depth != 8) return Ret(ctx);
    if ((type == 2 || type == 6) && lookup != 0) {
        const uint32_t pixel = type == 2 ? 3 : 4;
        for (uint32_t p = 0; p < w; ++p) {
            const uint32_t at = row + p * pixel;
            // The top five bits of each colour form a 15-bit index: 0xFF, 0x80, 0x08 give 31 << 10
            // | 16 << 5 | 1 = 32257, so the lookup needs 32768 bytes. The alpha of type 6 is
            // dropped.
            const uint32_t index = (Read8(at) >> 3) << 10 | (Read8(at + 1) >> 3) << 5 | Read8(at + 2) >> 3;
            Write8(row + p, Read8(lookup + index));
        }
        Write8(info + kRowColorType, 3);
        Write8(info + kRowChannels, 1);
        Write8(info + kRowPixelBits, depth);
        Write32(info + kRowBytes, (w * depth + 7) >> 3);
    } else if (type == 3 && map != 0) {
        for (uint32_t p = 0; p < w; ++p) Write8(row + p, Read8(map + Read8(row + p)));
    }
    return Ret(ctx);
}

// cdecl (row info, row, shifts record of red, green, blue, grey and alpha bytes): each
// channel's samples shift down by the bit depth less its byte (its significant bits).
GUEST_FUNCTION(0x1cc39c, png_row_shift_down) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), bits = Arg(ctx, 2);
    const uint32_t type = Read8(info + kRowColorType), depth = Read8(info + kRowBitDepth);
    if (type == 3) return Ret(ctx);
    uint32_t shifts[4], n = 0;
    if (type & 2) {
        // Shifts are listed in channel order, so that k % n below finds a sample's own: 8-bit red
        // with 5 significant bits shifts by 3.
        for (uint32_t k = 0; k < 3; ++k) shifts[n++] = depth - Read8(bits + k);
    } else {
        shifts[n++] = depth - Read8(bits + 3);
    }
    if (type & 4) shifts[n++] = depth - Read8(bits + 4);
    bool any = false;
    for (uint32_t k = 0; k < n; ++k) {
        // The difference is unsigned; a byte above the depth wraps it, and the signed test turns
        // that into no shift.
        if (S32(shifts[k]) <= 0) shifts[k] = 0;
        any = any || shifts[k] != 0;
    }
    if (!any) return Ret(ctx);
    const uint32_t row_bytes = Read32(info + kRowBytes), samples = Read32(info + kRowWidth) * Read8(info + kRowChannels);
    switch (depth) {
    case 2:
        // Two-bit samples move down by one, and the mask removes the bit that came in from the
        // neighbour: 0xE4 becomes 0x72 & 0x55 = 0x50.
        for (uint32_t i = 0; i < row_bytes; ++i) Write8(row + i, (Read8(row + i) >> 1) & 0x55);
        break;
    case 4: {
        // The mask clears neighbour bits in both 4-bit halves: shift 1 gives 0x70 | 0x07 = 0x77,
        // and 0xB6 becomes 0x5B & 0x77 = 0x53.
        const uint32_t s = shifts[0], mask = ((Shr<uint32_t>(0xF0, s) & 0xF0) | Shr<uint32_t>(0x0F, s)) & 0xFF;
        for (uint32_t i = 0; i < row_bytes; ++i) Write8(row + i, Shr<uint32_t>(Read8(row + i), s) & mask);
        break;
    }
    case 8:
        for (uint32_t k = 0; k < samples; ++k) Write8(row + k, Shr<uint32_t>(Read8(row + k), shifts[k % n]));
        break;
    case 16:
        for (uint32_t k = 0; k < samples; ++k) {
            const uint32_t v = Shr<uint32_t>(Sample16(row + 2 * k), shifts[k % n]);
            Write8(row + 2 * k, v >> 8);
            Write8(row + 2 * k + 1, v & 0xFF);
        }
        break;
    default:
        break;
    }
    return Ret(ctx);
}

// cdecl (row info, row): 1-, 2- and 4-bit samples to bytes, raw values.
GUEST_FUNCTION(0x1cc28c, png_row_unpack_bits) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), depth = Read8(info + kRowBitDepth);
    if (depth >= 8) return Ret(ctx);
    // Values are not scaled, unlike in png_row_expand_gray_rgb: a 1-bit 1 stays 1, as palette
    // indices need.
    WidenSamples(row, Read32(info + kRowWidth), depth, [](uint32_t v) { return v; });
    const uint32_t channels = Read8(info + kRowChannels);
    SetRowLayout(info, Read8(info + kRowColorType), 8, channels, channels * 8);
    return Ret(ctx);
}

// cdecl (row info, row): red and blue swap places.
GUEST_FUNCTION(0x1cc09a, png_row_swap_red_blue) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1);
    const uint32_t type = Read8(info + kRowColorType), depth = Read8(info + kRowBitDepth), w = Read32(info + kRowWidth);
    if ((depth != 8 && depth != 16) || (type != 2 && type != 6)) return Ret(ctx);
    // The pixel size comes from the colour type, not the channel count, so this must run before
    // png_row_add_filler, which makes type 2 four channels wide.
    const uint32_t sample = depth / 8, pixel = (type == 2 ? 3 : 4) * sample;
    for (uint32_t p = 0; p < w; ++p)
        for (uint32_t k = 0; k < sample; ++k) {
            const uint32_t a = row + p * pixel + k, b = a + 2 * sample;
            const uint32_t t = Read8(a);
            Write8(a, Read8(b));
            Write8(b, t);
        }
    return Ret(ctx);
}

// cdecl (row info, row, filler, flags): a filler channel after (flag 0x80) or before each
// grey or RGB pixel.
GUEST_FUNCTION(0x1cc557, png_row_add_filler) {
    const uint32_t info = Arg(ctx, 0), row = Arg(ctx, 1), filler = Arg(ctx, 2);
    const bool after = (Arg(ctx, 3) & kPngFlagFillerAfter) != 0;
    const uint32_t type = Read8(info + kRowColorType), depth = Read8(info + kRowBitDepth), w = Read32(info + kRowWidth);
    if ((type != 0 && type != 2) || (depth != 8 && depth != 16)) return Ret(ctx);
    const uint32_t sample = depth / 8, samples = type == 0 ? 1 : 3;
    const uint32_t from = samples * sample, to = (samples + 1) * sample;
    for (uint32_t p = w; p-- > 0;) {
        // Saved first, as a pixel's new place can overlap its old one: 8-bit RGB pixel 1 moves
        // from bytes 3-5 into 4-7, filler included.
        uint8_t pixel[6];
        for (uint32_t k = 0; k < from; ++k) pixel[k] = Read8(row + p * from + k);
        const uint32_t at = row + p * to, samples_at = after ? at : at + sample, filler_at = after ? at + from : at;
        for (uint32_t k = from; k-- > 0;) Write8(samples_at + k, pixel[k]);
        Write8(filler_at, filler & 0xFF);
        if (sample == 2) Write8(filler_at + 1, (filler >> 8) & 0xFF);
    }
    SetRowLayout(info, type, depth, samples + 1, (samples + 1) * depth);
    return Ret(ctx);
}

// cdecl (record): the requested steps in their fixed order on the row buffer.
GUEST_FUNCTION(0x1cd561, png_row_transform) {
    Push(ctx, ctx->esi);
    const uint32_t record = Stack(ctx, 8);
    ctx->esi = record;
    if (Read32(record + kPngRowBuffer) == 0) CallCdecl(ctx, 0x1cd57b, png_raise_error, record, kNoRowBuffer);
    // Plus 1 skips the filter byte.
    const uint32_t info = record + kPngRowInfo, row = Read32(record + kPngRowBuffer) + 1;
    const uint32_t transforms = Read32(record + kPngTransforms);
    // The order matters. Expansion compares raw samples with the transparent colour, so it
    // precedes gamma; 16-bit gamma needs both bytes, so it precedes stripping; reduction takes
    // 8-bit rows, so it follows stripping.
    if (transforms & PNG_XFORM_EXPAND) {
        if (Read8(info + kRowColorType) == 3) {
            CallCdecl(ctx, 0x1cd5aa, png_row_palette_to_rgb, info, row, Read32(record + kPngPalette),
                      Read32(record + kPngPaletteAlpha), Read16(record + kPngTransCount));
        } else {
            // Without transparency 0 is passed, and the routine then just widens low-bit grey.
            CallCdecl(ctx, 0x1cd5c6, png_row_expand_gray_rgb, info, row,
                      Read16(record + kPngTransCount) != 0 ? record + kPngTransColor : 0);
        }
    }
    // Tests the image's colour type, not the row's: a palette row already expanded to RGB gets no
    // gamma here.
    if ((transforms & PNG_XFORM_GAMMA) && Read8(record + kPngColorType) != 3)
        CallCdecl(ctx, 0x1cd5f1, png_row_apply_gamma, info, row, Read32(record + kPngGammaTable),
                  Read32(record + kPngGamma16Tables), Read32(record + kPngGammaShift));
    if (transforms & PNG_XFORM_STRIP_16) CallCdecl(ctx, 0x1cd606, png_row_strip_to_8, info, row);
    if (transforms & PNG_XFORM_REDUCE) {
        CallCdecl(ctx, 0x1cd627, png_row_reduce_to_palette, info, row, Read32(record + kPngReduceLookup),
                  Read32(record + kPngPaletteMap));
        if (Read32(info + kRowBytes) == 0) CallCdecl(ctx, 0x1cd63d, png_raise_error, record, kReducedToNothing);
    }
    // Shifting precedes unpacking because it derives its shifts from the row's depth: 4-bit
    // samples with 3 significant bits shift by 1, but after unpacking the depth of 8 would make it
    // 5.
    if (transforms & PNG_XFORM_SHIFT) CallCdecl(ctx, 0x1cd658, png_row_shift_down, info, row, record + kPngShifts);
    if (transforms & PNG_XFORM_PACK) CallCdecl(ctx, 0x1cd66d, png_row_unpack_bits, info, row);
    if (transforms & PNG_XFORM_BGR) CallCdecl(ctx, 0x1cd682, png_row_swap_red_blue, info, row);
    // Comes last, since shifting and swapping take the channels from the colour type, which the
    // filler does not change.
    if (transforms & PNG_XFORM_FILLER)
        CallCdecl(ctx, 0x1cd6a1, png_row_add_filler, info, row, Read16(record + kPngFiller), Read32(record + kPngFlags));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
