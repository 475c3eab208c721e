// The PNG decoder's entry points: signature check, record creation, the read callback,
// the chunks before the image data, header and chunk-value getters, transformation
// requests, update-info, whole-image reading and destruction.
#include "guest/console/image_decoders/png/png_record.h"

GUEST_EXTERN(0x1d025a, png_record_alloc);
GUEST_EXTERN(0x1d029c, png_record_free);
GUEST_EXTERN(0x1d02a9, png_alloc);
GUEST_EXTERN(0x1d02df, png_release);
GUEST_EXTERN(0x1d034c, png_get_be32);
GUEST_EXTERN(0x1d036f, png_read_chunk_bytes);
GUEST_EXTERN(0x1cfedc, inflate_setup);
GUEST_EXTERN(0x1d0aa3, png_rows_start);
GUEST_EXTERN(0x190ab8, crt_setjmp);
GUEST_EXTERN(0x1cc1a1, png_info_apply_transforms);

GUEST_EXTERN(0x1d0ccb, png_chunk_header);
GUEST_EXTERN(0x1d0ec1, png_chunk_palette);
GUEST_EXTERN(0x1d0feb, png_chunk_end);
GUEST_EXTERN(0x1d1035, png_chunk_gamma);
GUEST_EXTERN(0x1d1140, png_chunk_srgb);
GUEST_EXTERN(0x1d122f, png_chunk_transparency);
GUEST_EXTERN(0x1d13e6, png_chunk_other);

namespace guest {
namespace {

constexpr uint32_t kSignature = 0x1dc8c4;       // the 8 bytes of the PNG signature
constexpr uint32_t kStreamVersion = 0x1dc670;   // the version text handed to inflate
constexpr uint32_t kDataBufferBytes = 8192;
constexpr uint32_t kGammaOne = 0x22f438;        // double: screen x file gamma that needs no correction
constexpr uint32_t kGammaTolerance = 0x263830;  // double

// The chunk names the header loop dispatches on, with their handlers and return points.
struct ChunkHandler {
    uint32_t name;
    GuestFunction handler;
    uint32_t return_address;
};
const ChunkHandler kChunkHandlers[] = {
    {0x1dc5fc, png_chunk_header, 0x1cb7a6},       {0x1dc614, png_chunk_palette, 0x1cb7b6},
    {0x1dc60c, png_chunk_end, 0x1cb7c6},          {0x1dc61c, png_chunk_gamma, 0x1cb7d6},
    {0x1dc624, png_chunk_srgb, 0x1cb7e6},         {0x1dc62c, png_chunk_transparency, 0x1cb7f6},
};

bool Given(uint32_t read, uint32_t info) { return read != 0 && info != 0; }

// cdecl (read): the transformation bits gain `bits`.
void RequestTransforms(GuestContext* ctx, uint32_t bits) {
    const uint32_t read = Arg(ctx, 0);
    Write32(read + kPngTransforms, Read32(read + kPngTransforms) | bits);
    return Ret(ctx);
}

double ArgDouble(GuestContext* ctx, uint32_t i) {
    const uint64_t bits = uint64_t{Arg(ctx, i + 1)} << 32 | Arg(ctx, i);
    double d;
    __builtin_memcpy(&d, &bits, 8);
    return d;
}

// setjmp armed on the new record: a later error comes back here with eax = 1.
void ReadRecordCreateBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_setjmp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    CallCdecl(ctx, 0x1cb5ec, png_record_alloc, 1);
    ctx->esi = ctx->eax;
    if (ctx->esi == 0) goto leave;
    PushArgs(ctx, ctx->esi + kPngJumpBuffer, 0);
    Call(ctx, 0x1cb5fd, crt_setjmp);
after_setjmp:
    ctx->esp += 8;
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x1cb60f, png_release, ctx->esi, Read32(ctx->esi + kPngDataBuffer));
        CallCdecl(ctx, 0x1cb616, png_record_free, ctx->esi);
        ctx->eax = 0;
        goto leave;
    }
    {
        const uint32_t record = ctx->esi, version = Stack(ctx, 0xC);
        CallCdecl(ctx, 0x1cb634, png_set_error_callbacks, record, Stack(ctx, 0x10), Stack(ctx, 0x14), Stack(ctx, 0x18));
        if (version == 0 || Read8(version) != '1') CallCdecl(ctx, 0x1cb64b, png_raise_error, record, 0x1dc678);
        Write32(record + kPngDataBufferSize, kDataBufferBytes);
        CallCdecl(ctx, 0x1cb664, png_alloc, record, kDataBufferBytes);
        Write32(record + kPngDataBuffer, ctx->eax);
        Write32(record + kPngStreamAlloc, 0x1cd927);  // png_inflate_alloc
        Write32(record + kPngStreamFree, 0x1cd97a);   // png_inflate_free
        Write32(record + kPngStreamOpaque, record);
        CallCdecl(ctx, 0x1cb68a, inflate_setup, record + kPngStream, kStreamVersion, kPngStreamBytes);
        const int32_t r = S32(ctx->eax);
        if (r == -6) {
            CallCdecl(ctx, 0x1cb6a0, png_raise_error, record, 0x1dc634);
        } else if (r == -4 || r == -2) {
            CallCdecl(ctx, 0x1cb6b0, png_raise_error, record, 0x1dc648);
        } else if (r != 0) {
            CallCdecl(ctx, 0x1cb6bd, png_raise_error, record, 0x1dc65c);
        }
        Write32(record + kPngNextOut, Read32(record + kPngDataBuffer));
        Write32(record + kPngAvailOut, Read32(record + kPngDataBufferSize));
        CallCdecl(ctx, 0x1cb6d8, png_set_read_callback, record, 0, 0);
        ctx->eax = record;
    }
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// The pass loop keeps the record in ebx, the passes left in ebp and the row pointer
// array in edi; esi counts the rows.
void ReadAllRowsBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto pass_loop;
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->ebx = Stack(ctx, 0x14);
    ctx->edi = Stack(ctx, 0x18);
    CallCdecl(ctx, 0x1cbc35, png_interlace_pass_count, ctx->ebx);
    ctx->ebp = ctx->eax;
    Write32(ctx->ebx + kPngPassRows, Read32(ctx->ebx + kPngHeight));
pass_loop:  // 0x1cbc47
    while (S32(ctx->ebp) > 0) {
        for (ctx->esi = 0; ctx->esi < Read32(ctx->ebx + kPngHeight); ++ctx->esi) {
            CallCdecl(ctx, 0x1cbc58, png_decode_row, ctx->ebx, Read32(ctx->edi + 4 * ctx->esi), 0);
            YieldCheck(ctx);
        }
        --ctx->ebp;
        YieldCheck(ctx);
    }
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// eax = the valid bit to test, ecx = the info record, edx = the intent output.
void GetSrgbIntentBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto test_valid;
    {
        const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1), out = Arg(ctx, 2);
        ctx->eax = 0;
        if (!Given(read, info) || out == 0) return Ret(ctx);
        ctx->ecx = info;
        ctx->edx = out;
        ctx->eax = kValidSrgb;
    }
test_valid:  // 0x1cbe90
    if ((Read32(ctx->ecx + kInfoValid) & ctx->eax) == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    Write32(ctx->edx, Read8(ctx->ecx + kInfoIntent));
    return Ret(ctx);
}

}  // namespace
}  // namespace guest

// cdecl (version text, error context, error callback, warning callback): eax = the read
// record, or 0 when it cannot be made.
GUEST_TRY_FUNCTION(0x1cb5df, png_read_record_create) { ReadRecordCreateBody(ctx, 0); }
// Where setjmp returns, the first time with 0 and after an error with 1.
GUEST_ENTRY(0x1cb5fd, png_read_record_create_1cb5fd) { ReadRecordCreateBody(ctx, 1); }

// cdecl (read, info): the signature, then every chunk up to the first image data.
GUEST_FUNCTION(0x1cb6e2, png_read_header_chunks) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 4;  // the chunk length as read
    const uint32_t length_buffer = ctx->esp;
    const uint32_t read = Stack(ctx, 0x10), info = Stack(ctx, 0x14);
    ctx->esi = read;
    ctx->edi = info;
    if (const uint32_t done = Read8(read + kPngSignatureRead); done < 8) {
        const uint32_t missing = 8 - done;
        CallCdecl(ctx, 0x1cb711, png_read_bytes, read, info + kInfoSignature + done, missing);
        Write8(read + kPngSignatureRead, 8);
        CallCdecl(ctx, 0x1cb722, png_signature_compare, info + kInfoSignature, done, missing);
        if (ctx->eax != 0) {
            bool start_differs = false;
            if (done < 4) {
                CallCdecl(ctx, 0x1cb73b, png_signature_compare, info + kInfoSignature, done, 4 - done);
                start_differs = ctx->eax != 0;
            }
            CallCdecl(ctx, 0x1cb752, png_raise_error, read, start_differs ? 0x1dc710 : 0x1dc6e8);
        }
    }
    uint32_t length;
    for (;;) {
        CallCdecl(ctx, 0x1cb76a, png_read_bytes, read, length_buffer, 4);
        CallCdecl(ctx, 0x1cb773, png_get_be32, length_buffer);
        length = ctx->eax;
        CallCdecl(ctx, 0x1cb77d, png_crc_restart, read);
        CallCdecl(ctx, 0x1cb78d, png_read_chunk_bytes, read, read + kPngChunkName, 4);
        const uint32_t name = Read32(read + kPngChunkName);
        if (name == Read32(0x1dc604)) break;  // image data
        const ChunkHandler* handler = nullptr;
        for (const ChunkHandler& h : kChunkHandlers)
            if (name == Read32(h.name)) {
                handler = &h;
                break;
            }
        if (handler != nullptr)
            CallCdecl(ctx, handler->return_address, handler->handler, read, info, length);
        else
            CallCdecl(ctx, 0x1cb806, png_chunk_other, read, info, length);
        YieldCheck(ctx);
    }
    {
        const uint32_t mode = Read32(read + kPngMode);
        if ((mode & kPngModeHeader) == 0) {
            CallCdecl(ctx, 0x1cb826, png_raise_error, read, 0x1dc6cc);
        } else if ((mode & kPngModePalette) == 0 && Read8(read + kPngColorType) == 3) {
            CallCdecl(ctx, 0x1cb83c, png_raise_error, read, 0x1dc6b0);
        }
        Write32(read + kPngMode, Read32(read + kPngMode) | kPngModeImageData);
        Write32(read + kPngChunkLeft, length);
    }
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (read, info): rows started if they are not, then the info record describes the
// transformed rows.
GUEST_FUNCTION(0x1cb855, png_update_info) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1);
    if ((Read32(read + kPngFlags) & kPngFlagRowsStarted) == 0) CallCdecl(ctx, 0x1cb866, png_rows_start, read);
    CallCdecl(ctx, 0x1cb872, png_info_apply_transforms, read, info);
    return Ret(ctx);
}

// cdecl (read, row pointer array): every row of every pass.
GUEST_FUNCTION(0x1cbc1c, png_read_all_rows) { ReadAllRowsBody(ctx, 0); }
// The head of the pass loop: ebx = record, ebp = passes left, edi = row pointers, with
// ebp, esi, edi and ebx saved beneath the return address.
GUEST_ENTRY(0x1cbc47, png_read_all_rows_1cbc47) { ReadAllRowsBody(ctx, 1); }

// cdecl (address of the read-record pointer, of the info pointer, of the end-info
// pointer; each may be 0).
GUEST_FUNCTION(0x1cbd8c, png_destroy_records) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    const uint32_t read_at = Stack(ctx, 0x10), info_at = Stack(ctx, 0x14), end_at = Stack(ctx, 0x18);
    const uint32_t read = read_at != 0 ? Read32(read_at) : 0;
    const uint32_t info = info_at != 0 ? Read32(info_at) : 0;
    const uint32_t end_info = end_at != 0 ? Read32(end_at) : 0;
    if (read != 0) CallCdecl(ctx, 0x1cbdbf, png_read_record_clear, read, info, end_info);
    if (info != 0) {
        CallCdecl(ctx, 0x1cbdcb, png_record_free, info);
        Write32(info_at, 0);
    }
    if (end_info != 0) {
        CallCdecl(ctx, 0x1cbddd, png_record_free, end_info);
        Write32(end_at, 0);
    }
    if (read != 0) {
        CallCdecl(ctx, 0x1cbdef, png_record_free, read);
        Write32(read_at, 0);
    }
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (read, info, mask): the valid bits under the mask.
GUEST_FUNCTION(0x1cbe0d, png_get_valid_flags) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1);
    ctx->eax = Given(read, info) ? Read32(info + kInfoValid) & Arg(ctx, 2) : 0;
    return Ret(ctx);
}

// cdecl (read, info): the transformed row's bytes.
GUEST_FUNCTION(0x1cbe27, png_get_row_bytes) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1);
    ctx->eax = Given(read, info) ? Read32(info + kInfoRowBytes) : 0;
    return Ret(ctx);
}

// cdecl (read, info): the transformed row's channels.
GUEST_FUNCTION(0x1cbe3d, png_get_channel_count) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1);
    ctx->eax = Given(read, info) ? Read8(info + kInfoChannels) : 0;
    return Ret(ctx);
}

// cdecl (read, info, double out): 1 and the file gamma when the file gave one.
GUEST_FUNCTION(0x1cbe53, png_get_file_gamma) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1), out = Arg(ctx, 2);
    ctx->eax = 0;
    if (Given(read, info) && out != 0 && (Read32(info + kInfoValid) & kValidGamma)) {
        WriteF64(out, static_cast<double>(ReadF32(info + kInfoGamma)));
        ctx->eax = 1;
    }
    return Ret(ctx);
}

// cdecl (read, info, intent out): 0x800 and the intent when the file gave one.
GUEST_FUNCTION(0x1cbe7c, png_get_srgb_intent) { GetSrgbIntentBody(ctx, 0); }
// At the test of the valid bits: eax = mask, ecx = info, edx = intent out.
GUEST_ENTRY(0x1cbe90, png_get_srgb_intent_1cbe90) { GetSrgbIntentBody(ctx, 1); }

// cdecl (read, info, width, height, bit depth, colour type outs; interlace, compression,
// filter outs or 0): 1 when the first six are given.
GUEST_FUNCTION(0x1cbea7, png_get_header_fields) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1), width_out = Arg(ctx, 2), height_out = Arg(ctx, 3);
    const uint32_t depth_out = Arg(ctx, 4), color_out = Arg(ctx, 5), interlace_out = Arg(ctx, 6),
                   compression_out = Arg(ctx, 7), filter_out = Arg(ctx, 8);
    if (!Given(read, info) || width_out == 0 || height_out == 0 || depth_out == 0 || color_out == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    const uint32_t width = Read32(info + kInfoWidth), depth = Read8(info + kInfoBitDepth),
                   color = Read8(info + kInfoColorType);
    Write32(width_out, width);
    Write32(height_out, Read32(info + kInfoHeight));
    Write32(depth_out, depth);
    Write32(color_out, color);
    if (interlace_out != 0) Write32(interlace_out, Read8(info + kInfoInterlace));
    if (compression_out != 0) Write32(compression_out, Read8(info + kInfoCompression));
    if (filter_out != 0) Write32(filter_out, Read8(info + kInfoFilter));
    const uint32_t pixel_bytes = (PngChannelsOf(color) * depth + 7) >> 3;
    ctx->edx = 0;
    ctx->eax = 0x7FFFFFFF;
    Div32(ctx, 0x1cbf4a, pixel_bytes);
    if (ctx->eax < width) CallCdecl(ctx, 0x1cbf5d, png_warn, read, 0x1dc788);
    ctx->eax = 1;
    return Ret(ctx);
}

// cdecl (read, info, palette out, count out): 8 when the file gave a palette.
GUEST_FUNCTION(0x1cbf78, png_get_palette) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1), palette_out = Arg(ctx, 2), count_out = Arg(ctx, 3);
    ctx->eax = 0;
    if (Given(read, info) && palette_out != 0 && (Read32(info + kInfoValid) & kValidPalette)) {
        Write32(palette_out, Read32(info + kInfoPalette));
        if (count_out != 0) Write32(count_out, Read16(info + kInfoPaletteCount));
        ctx->eax = kValidPalette;
    }
    return Ret(ctx);
}
// Inside an instruction of the routine above; its bytes are not known here.
GUEST_UNTRANSLATED_ENTRY(0x1cbf8f, png_get_palette_1cbf8f);

// cdecl (read, info, alpha array out, count out, colour out; each out may be 0).
GUEST_FUNCTION(0x1cbfab, png_get_transparency) {
    const uint32_t read = Arg(ctx, 0), info = Arg(ctx, 1), alpha_out = Arg(ctx, 2), count_out = Arg(ctx, 3),
                   color_out = Arg(ctx, 4);
    ctx->eax = 0;
    if (!Given(read, info) || (Read32(info + kInfoValid) & kValidTransparency) == 0) return Ret(ctx);
    if (Read8(info + kInfoColorType) == 3) {
        if (alpha_out != 0) {
            Write32(alpha_out, Read32(info + kInfoAlpha));
            ctx->eax |= kValidTransparency;
        }
        if (color_out != 0) Write32(color_out, info + kInfoTransColor);
    } else {
        if (color_out != 0) {
            Write32(color_out, info + kInfoTransColor);
            ctx->eax |= kValidTransparency;
        }
        if (alpha_out != 0) Write32(alpha_out, 0);
    }
    if (count_out != 0) {
        Write32(count_out, Read16(info + kInfoTransCount));
        ctx->eax |= kValidTransparency;
    }
    return Ret(ctx);
}

// cdecl (read): the transformation requests.
GUEST_FUNCTION(0x1cc012, png_request_bgr) { RequestTransforms(ctx, PNG_XFORM_BGR); }
GUEST_FUNCTION(0x1cc01b, png_request_packing) {
    const uint32_t read = Arg(ctx, 0);
    if (Read8(read + kPngBitDepth) < 8) {
        Write32(read + kPngTransforms, Read32(read + kPngTransforms) | PNG_XFORM_PACK);
        Write8(read + kPngRequestedDepth, 8);
    }
    return Ret(ctx);
}
// cdecl (read, filler, position): position 1 puts the filler after the pixel.
GUEST_FUNCTION(0x1cc04d, png_request_filler) {
    const uint32_t read = Arg(ctx, 0), filler = Arg(ctx, 1), position = Arg(ctx, 2);
    Write32(read + kPngTransforms, Read32(read + kPngTransforms) | PNG_XFORM_FILLER);
    Write16(read + kPngFiller, filler & 0xFF);
    const uint32_t flags = Read32(read + kPngFlags) & ~kPngFlagFillerAfter;
    Write32(read + kPngFlags, position == 1 ? flags | kPngFlagFillerAfter : flags);
    const uint32_t color = Read8(read + kPngColorType);
    if (color == 2) {
        Write8(read + kPngRequestedChannels, 4);
    } else if (color == 0 && Read8(read + kPngBitDepth) >= 8) {
        Write8(read + kPngRequestedChannels, 2);
    }
    return Ret(ctx);
}
GUEST_FUNCTION(0x1cc159, png_request_strip_16) { RequestTransforms(ctx, PNG_XFORM_STRIP_16); }
// cdecl (read, screen gamma, file gamma; doubles): correction only when their product is
// far enough from the constant; both gammas are kept as floats in any case.
GUEST_FUNCTION(0x1cc162, png_request_gamma) {
    const uint32_t read = Arg(ctx, 0);
    const double screen = ArgDouble(ctx, 1), file = ArgDouble(ctx, 3);
    if (__builtin_fabs(screen * file - ReadF64(kGammaOne)) > ReadF64(kGammaTolerance))
        Write32(read + kPngTransforms, Read32(read + kPngTransforms) | PNG_XFORM_GAMMA);
    WriteF32(read + kPngFileGamma, static_cast<float>(file));
    WriteF32(read + kPngScreenGamma, static_cast<float>(screen));
    return Ret(ctx);
}
GUEST_FUNCTION(0x1cc198, png_request_expand) { RequestTransforms(ctx, PNG_XFORM_EXPAND); }

// cdecl (read, read context, read routine): the old second callback slot is dropped with
// two warnings.
GUEST_FUNCTION(0x1cd8a0, png_set_read_callback) {
    const uint32_t read = Arg(ctx, 0);
    Write32(read + kPngReadContext, Arg(ctx, 1));
    Write32(read + kPngReadRoutine, Arg(ctx, 2));
    if (Read32(read + kPngWriteRoutine) != 0) {
        Write32(read + kPngWriteRoutine, 0);
        CallCdecl(ctx, 0x1cd8c4, png_warn, read, 0x1dc880);
        CallCdecl(ctx, 0x1cd8d1, png_warn, read, 0x1dc84c);
    }
    Write32(read + kPngFlushRoutine, 0);
    return Ret(ctx);
}

// cdecl (bytes, start, count): 0 when the bytes match the PNG signature at those places.
GUEST_FUNCTION(0x1cd8df, png_signature_compare) {
    const uint32_t bytes = Arg(ctx, 0), start = Arg(ctx, 1);
    uint32_t count = Arg(ctx, 2);
    if (count > 8) count = 8;
    ctx->eax = 0;
    if (count == 0 || start > 7) return Ret(ctx);
    if (start + count > 8) count = 8 - start;
    for (uint32_t i = start; i < start + count; ++i) {
        const uint32_t a = Read8(bytes + i), b = Read8(kSignature + i);
        if (a != b) {
            ctx->eax = a < b ? 0xFFFFFFFF : 1;
            break;
        }
    }
    return Ret(ctx);
}

// cdecl (read): a new cleared info record, or 0.
GUEST_FUNCTION(0x1cd9e4, png_info_record_create) {
    const uint32_t read = Arg(ctx, 0);
    ctx->eax = 0;
    if (read == 0) return Ret(ctx);
    CallCdecl(ctx, 0x1cd9f4, png_record_alloc, 2);
    if (ctx->eax != 0)
        for (uint32_t i = 0; i < 16; ++i) Write32(ctx->eax + 4 * i, 0);
    return Ret(ctx);
}
