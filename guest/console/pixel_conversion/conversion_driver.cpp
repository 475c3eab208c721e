// The surface conversion driver: it makes a codec for each side and offers the job to
// its paths in a fixed order (straight copy, block copy, row by row, unfiltered crop and
// pad, point sampling, then the resampling filters) until one accepts. A path declines
// with a negative result before it writes anything.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c9392, gfx_codec_create);
GUEST_EXTERN(0x1c32ba, gfx_filter_box_2d);
GUEST_EXTERN(0x1c35f0, gfx_filter_box_volume);
GUEST_EXTERN(0x1c3a69, gfx_filter_linear_2d);
GUEST_EXTERN(0x1c3d6b, gfx_filter_linear_volume);
GUEST_EXTERN(0x1c44e8, gfx_filter_triangle_2d);
GUEST_EXTERN(0x1c48e1, gfx_filter_triangle_volume);

namespace guest {
namespace {

constexpr uint32_t kKindMax = 5, kKindNone = 1, kKindPoint = 2;
constexpr uint32_t kFilterWordMax = 0xFFFFF;

uint32_t Source(uint32_t converter) { return Read32(converter + kConvSource); }
uint32_t Dest(uint32_t converter) { return Read32(converter + kConvDest); }
bool SameSize(uint32_t a, uint32_t b) {
    return Read32(a + kCodecWidth) == Read32(b + kCodecWidth) && Read32(a + kCodecHeight) == Read32(b + kCodecHeight) &&
           Read32(a + kCodecDepth) == Read32(b + kCodecDepth);
}

// rep movsd then rep movsb: whole words, then the 0-3 remaining bytes.
void CopyRowBytes(GuestContext* ctx, uint32_t dest, uint32_t source, uint32_t bytes) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = source;
    ctx->edi = dest;
    ctx->ecx = bytes >> 2;
    GuestRepMovs(ctx, 4);
    ctx->ecx = bytes & 3;
    GuestRepMovs(ctx, 1);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}

void DestroyCodec(GuestContext* ctx, uint32_t ret, uint32_t codec) {
    CallThiscall(ctx, ret, VirtualTarget(codec, kSlotDestroy), codec, 1u);
}

void Declined(GuestContext* ctx, uint32_t result) {
    ctx->eax = result;
    return Ret(ctx);
}

}  // namespace
}  // namespace guest

// this-call, plain ret: clears both codec words; eax = this.
GUEST_FUNCTION(0x1c217a, gfx_converter_init) {
    Write32(ctx->ecx + kConvDest, 0);
    Write32(ctx->ecx + kConvSource, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call, plain ret: destroys the destination codec, then the source codec (words kept).
GUEST_FUNCTION(0x1c2184, gfx_converter_destroy) {
    const uint32_t self = ctx->ecx;
    if (Dest(self) != 0) DestroyCodec(ctx, 0x1c2199, Dest(self));
    if (Source(self) != 0) DestroyCodec(ctx, 0x1c219f, Source(self));  // before gfx_accum_node_destruct at 0x1c21a2
    return Ret(ctx);
}

// this-call: copies whole rows of 4 x 4 blocks when both regions lie on block edges.
GUEST_FUNCTION(0x1c21c4, gfx_convert_copy_blocks) {
    const uint32_t s = Source(ctx->ecx), d = Dest(ctx->ecx);
    const uint32_t codecs[] = {s, d}, edges[] = {kCodecLeft, kCodecTop, kCodecRight, kCodecBottom};
    for (uint32_t codec : codecs)
        for (uint32_t edge : edges)
            if (Read32(codec + edge) & 3) return Declined(ctx, kHrFail);
    const uint32_t format = Read32(d + kCodecFormat);
    uint32_t block_bytes;
    if (format == 0x0C) block_bytes = 8;
    else if (format == 0x0E || format == 0x0F) block_bytes = 16;
    else return Declined(ctx, kHrFail);
    const uint32_t row_bytes = (Read32(d + kCodecWidth) >> 2) * block_bytes;
    auto start = [block_bytes](uint32_t c) {
        return Read32(c + kCodecData) + (Read32(c + kCodecTop) >> 2) * Read32(c + kCodecRowPitch) +
               Read32(c + kCodecSlicePitch) * Read32(c + kCodecFront) + (Read32(c + kCodecLeft) >> 2) * block_bytes;
    };
    uint32_t source_slice = start(s), dest_slice = start(d);
    const uint32_t depth = Read32(d + kCodecDepth), height = Read32(d + kCodecHeight);
    for (uint32_t z = 0; z < depth; ++z) {
        uint32_t source = source_slice, dest = dest_slice;
        for (uint32_t y = 0; y < height; y += 4) {
            CopyRowBytes(ctx, dest, source, row_bytes);
            source += Read32(s + kCodecRowPitch);
            dest += Read32(d + kCodecRowPitch);
            YieldCheck(ctx);
        }
        source_slice += Read32(s + kCodecSlicePitch);
        dest_slice += Read32(d + kCodecSlicePitch);
    }
    ctx->eax = kHrOk;
    return Ret(ctx);
}

// this-call: same format and size, no source colour key (and equal palettes): rows are
// copied as bytes.
GUEST_FUNCTION(0x1c2d02, gfx_convert_copy) {
    const uint32_t s = Source(ctx->ecx), d = Dest(ctx->ecx);
    if (Read32(d + kCodecFormat) != Read32(s + kCodecFormat) || Read32(s + kCodecKeyed) != 0 || !SameSize(d, s))
        return Declined(ctx, kHrFail);
    if (Read32(d + kCodecWholeBytes) == 0) return TailCall(ctx, gfx_convert_copy_blocks);
    if (Read32(d + kCodecPalettised) != 0)
        for (uint32_t i = 0; i < 256 * kColorBytes; i += 4)
            if (Read32(d + kCodecPalette + i) != Read32(s + kCodecPalette + i)) return Declined(ctx, kHrFail);
    const uint32_t depth = Read32(d + kCodecDepth), height = Read32(d + kCodecHeight);
    for (uint32_t z = 0; z < depth; ++z) {
        uint32_t dest = Read32(d + kCodecData) + Read32(d + kCodecSlicePitch) * z;
        uint32_t source = Read32(s + kCodecData) + Read32(s + kCodecSlicePitch) * z;
        for (uint32_t y = 0; y < height; ++y) {
            CopyRowBytes(ctx, dest, source, Read32(d + kCodecRowBytes));
            source += Read32(s + kCodecRowPitch);
            dest += Read32(d + kCodecRowPitch);
            YieldCheck(ctx);
        }
    }
    ctx->eax = kHrOk;
    return Ret(ctx);
}

// this-call: same size in another format (or with a colour key): each row is read into
// one row of colours and written out.
GUEST_FUNCTION(0x1c2e3a, gfx_convert_rows) {
    const uint32_t s = Source(ctx->ecx), d = Dest(ctx->ecx);
    if (!SameSize(d, s)) return Declined(ctx, kHrFail);
    const uint32_t width = Read32(d + kCodecWidth), height = Read32(d + kCodecHeight), depth = Read32(d + kCodecDepth);
    const uint32_t row = NewColorRow(ctx, width, 0x1c2e6a, 0x1c2e86);
    if (row == 0) return Declined(ctx, kHrFail);
    for (uint32_t z = 0; z < depth; ++z)
        for (uint32_t y = 0; y < height; ++y) {
            ReadRowOf(ctx, 0x1c2eb4, s, y, z, row);
            WriteRowOf(ctx, 0x1c2ec4, d, y, z, row);
            YieldCheck(ctx);
        }
    CallCdecl(ctx, 0x1c2ee6, mem_operator_delete, row);
    ctx->eax = kHrOk;
    return Ret(ctx);
}

// this-call, filter kind 1: the overlapping top-left part unscaled; destination pixels
// outside the source become (0, 0, 0, 0).
GUEST_FUNCTION(0x1c2efc, gfx_convert_unfiltered) {
    const uint32_t self = ctx->ecx;
    if ((Read32(self + kConvFilter) & 0xFF) != kKindNone) return Declined(ctx, kHrFail);
    const uint32_t s = Source(self), d = Dest(self);
    const uint32_t dest_width = Read32(d + kCodecWidth), source_width = Read32(s + kCodecWidth);
    const uint32_t wide = dest_width > source_width ? dest_width : source_width;
    const uint32_t a = NewColorRow(ctx, wide, 0x1c2f3a, 0x1c2f56);
    if (a == 0) return Declined(ctx, kHrFail);
    const uint32_t b = NewColorRow(ctx, dest_width, 0x1c2f66, 0x1c2f82);
    if (b == 0) {
        CallCdecl(ctx, 0x1c2f92, mem_operator_delete, a);
        return Declined(ctx, kHrFail);
    }
    for (uint32_t i = 0; i < wide * kColorBytes; i += 4) Write32(a + i, 0);
    for (uint32_t i = 0; i < dest_width * kColorBytes; i += 4) Write32(b + i, 0);
    const uint32_t dest_height = Read32(d + kCodecHeight), dest_depth = Read32(d + kCodecDepth);
    const uint32_t h = dest_height < Read32(s + kCodecHeight) ? dest_height : Read32(s + kCodecHeight);
    const uint32_t depth = dest_depth < Read32(s + kCodecDepth) ? dest_depth : Read32(s + kCodecDepth);
    uint32_t z = 0;
    for (; z < depth; ++z) {
        for (uint32_t y = 0; y < h; ++y) {
            ReadRowOf(ctx, 0x1c3010, s, y, z, a);
            WriteRowOf(ctx, 0x1c3024, d, y, z, a);
            YieldCheck(ctx);
        }
        for (uint32_t y = h; y < dest_height; ++y) {
            WriteRowOf(ctx, 0x1c3052, d, y, z, b);
            YieldCheck(ctx);
        }
    }
    for (; z < dest_depth; ++z)
        for (uint32_t y = 0; y < dest_height; ++y) {
            WriteRowOf(ctx, 0x1c3090, d, y, z, b);
            YieldCheck(ctx);
        }
    CallCdecl(ctx, 0x1c30b8, mem_operator_delete, a);
    CallCdecl(ctx, 0x1c30c2, mem_operator_delete, b);
    ctx->eax = kHrOk;
    return Ret(ctx);
}

// this-call, filter kind 2: point sampling with 16.16 steps from source column, row and
// slice 0; a source row is read only when the sampled row changes. A destination of
// width, height or depth 0 would divide by 0: the path declines it instead.
GUEST_FUNCTION(0x1c30da, gfx_convert_point) {
    const uint32_t self = ctx->ecx;
    if ((Read32(self + kConvFilter) & 0xFF) != kKindPoint) return Declined(ctx, kHrFail);
    const uint32_t s = Source(self), d = Dest(self);
    const uint32_t dest_width = Read32(d + kCodecWidth), dest_height = Read32(d + kCodecHeight),
                   dest_depth = Read32(d + kCodecDepth);
    if (dest_width == 0 || dest_height == 0 || dest_depth == 0) return Declined(ctx, kHrFail);
    const uint32_t a = NewColorRow(ctx, Read32(s + kCodecWidth), 0x1c3112, 0x1c312c);
    if (a == 0) return Declined(ctx, kHrOutOfMemory);
    const uint32_t b = NewColorRow(ctx, dest_width, 0x1c313c, 0x1c3158);
    if (b == 0) {
        CallCdecl(ctx, 0x1c3168, mem_operator_delete, a);
        return Declined(ctx, kHrOutOfMemory);
    }
    auto step = [ctx](uint32_t address, uint32_t source_size, uint32_t dest_size) {
        ctx->edx = 0;
        ctx->eax = Shl<uint32_t>(source_size, 16);
        Div32(ctx, address, dest_size);
        return ctx->eax;
    };
    const uint32_t x_step = step(0x1c3184, Read32(s + kCodecWidth), dest_width);
    const uint32_t y_step = step(0x1c3196, Read32(s + kCodecHeight), dest_height);
    const uint32_t z_step = step(0x1c31a8, Read32(s + kCodecDepth), dest_depth);
    uint32_t z_source = 0;
    for (uint32_t z = 0; z < dest_depth; ++z, z_source += z_step) {
        uint32_t remembered = 0xFFFFFFFF, y_source = 0;
        for (uint32_t y = 0; y < dest_height; ++y, y_source += y_step) {
            if ((remembered ^ y_source) > 0xFFFF) {
                ReadRowOf(ctx, 0x1c31f0, s, y_source >> 16, z_source >> 16, a);
                remembered = y_source;
            }
            uint32_t x_source = 0;
            for (uint32_t x = 0; x < dest_width; ++x, x_source += x_step)
                for (uint32_t i = 0; i < 16; i += 4)
                    Write32(b + kColorBytes * x + i, Read32(a + kColorBytes * (x_source >> 16) + i));
            WriteRowOf(ctx, 0x1c3240, d, y, z, b);
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, 0x1c3290, mem_operator_delete, a);
    CallCdecl(ctx, 0x1c329a, mem_operator_delete, b);
    ctx->eax = kHrOk;
    return Ret(ctx);
}

// Inside an instruction of the point path; nothing calls it, and what its bytes decode to
// from there is not known, so it stops the program naming the address.
GUEST_UNTRANSLATED_ENTRY(0x1c3225, gfx_convert_point_1c3225);

// this-call (dest buffer, source buffer, filter word), ret 12: HRESULT. Both codecs are
// made here and destroyed on every way out after the filter word was accepted.
GUEST_FUNCTION(0x1c4df9, gfx_converter_run) {
    const uint32_t self = ctx->ecx, dest = Arg(ctx, 0), source = Arg(ctx, 1), filter = Arg(ctx, 2);
    Write32(self + kConvDest, 0);
    Write32(self + kConvSource, 0);
    Write32(self + kConvFilter, filter);
    const uint32_t kind = filter & kFilterKindMask;
    if (kind == 0 || kind > kKindMax || filter > kFilterWordMax) {
        ctx->eax = kHrInvalidCall;
        return Ret(ctx, 12);
    }
    Write32(dest + kPixDither, filter & kFilterDither);
    uint32_t result = kHrFail;
    CallCdecl(ctx, 0x1c4e4a, gfx_codec_create, dest);
    Write32(self + kConvDest, ctx->eax);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x1c4e5c, gfx_codec_create, source);
        Write32(self + kConvSource, ctx->eax);
        if (ctx->eax != 0 && Read32(Dest(self) + kCodecKind) == Read32(Source(self) + kCodecKind)) {
            struct Path { GuestFunction run; uint32_t ret; };
            const Path paths[] = {
                {gfx_convert_copy, 0x1c4e7f},      {gfx_convert_rows, 0x1c4e88},
                {gfx_convert_unfiltered, 0x1c4e91}, {gfx_convert_point, 0x1c4e9a},
                {gfx_filter_box_2d, 0x1c4ea3},      {gfx_filter_box_volume, 0x1c4eac},
                {gfx_filter_linear_2d, 0x1c4eb5},   {gfx_filter_linear_volume, 0x1c4ebe},
                {gfx_filter_triangle_2d, 0x1c4ec7}, {gfx_filter_triangle_volume, 0x1c4ed0},
            };
            for (const Path& path : paths) {
                ctx->ecx = self;
                Call(ctx, path.ret, path.run);
                if (S32(ctx->eax) >= 0) {
                    result = kHrOk;
                    break;
                }
            }
        }
    }
    if (Dest(self) != 0) {
        DestroyCodec(ctx, 0x1c4ef0, Dest(self));
        Write32(self + kConvDest, 0);
    }
    if (Source(self) != 0) {
        DestroyCodec(ctx, 0x1c4f06, Source(self));
        Write32(self + kConvSource, 0);
    }
    ctx->eax = result;
    return Ret(ctx, 12);
}
