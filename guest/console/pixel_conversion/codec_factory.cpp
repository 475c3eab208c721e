// The codec factory, the leaf constructors of the pixel-format codecs and the
// construction and destruction of the block-compressed codec.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c6d47, gfx_codec_construct);
GUEST_EXTERN(0x1c82e3, gfx_yuv_codec_construct);
GUEST_EXTERN(0x1c8a80, gfx_block_codec_flush);

namespace guest {
namespace {

// Both tables are read from guest memory: the format code selects a byte, and that byte selects
// the address of a construction block.
constexpr uint32_t kFormatBlockIndex = 0x1c9647;  // one byte per format code 0-0x33
constexpr uint32_t kBlockAddresses = 0x1c95fb;    // 19 construction-block addresses
// Used only to report a table target that the factory's switch does not know.
constexpr uint32_t kFactoryJump = 0x1c93b9;
constexpr uint32_t kLastTabledFormat = 0x33;
// This code and the next lie above 0x33, beyond the index table, so the factory tests for them
// before its range check.
constexpr uint32_t kFormatQ8W8V8U8 = 0x3A;
constexpr uint32_t kFormatR8G8B8 = 0x999;

// A plain leaf: the base constructor with its bits and kind, then the leaf's method table.
struct PlainLeaf {
    // entry is the guest address of the constructor itself, from which the return address of the
    // inner call is formed; bits is the size of a pixel.
    uint32_t entry, vtable, bits, kind;
};
void ConstructPlainLeaf(GuestContext* ctx, const PlainLeaf& leaf) {
    // Kept in a local because the call below may change ecx, while the object is still needed for
    // the method table and the result.
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, leaf.entry + 0x10, gfx_codec_construct, self, Arg(ctx, 0), leaf.bits, leaf.kind);
    // Written after the base constructor has run, so that the leaf's table is the one that
    // remains.
    Write32(self + kCodecVtable, leaf.vtable);
    ctx->eax = self;
    return Ret(ctx, 4);
}
// A YUV or block leaf: its intermediate constructor, then the leaf's method table.
void ConstructLeaf(GuestContext* ctx, uint32_t entry, GuestFunction construct, uint32_t vtable) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, entry + 0xB, construct, self, Arg(ctx, 0));
    // This has to come last: gfx_block_codec_construct stores its own table, which the leaf's
    // replaces.
    Write32(self + kCodecVtable, vtable);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// Value 1 of an extent edge gives mask 0, value 2 mask 1 (both a small surface), others 3.
uint32_t BlockMask(uint32_t extent, uint32_t codec) {
    // Besides returning the mask this sets the small-surface flag, and it does not clear it, so
    // the constructor zeroes the flag before its two calls. In the flush, mask 1 makes columns 0,
    // 1, 2, 3 take pixels 0, 1, 0, 1, and mask 0 repeats pixel 0 across the block.
    if (extent == 1 || extent == 2) {
        Write32(codec + kBlockSmall, 1);
        return extent - 1;
    }
    // Masking an index of 0 to 3 with 3 changes nothing, so an edge of this size keeps its own
    // pixels even when the other edge is small.
    return 3;
}

}  // namespace
}  // namespace guest

// ---- leaf constructors: this-call (buffer), ret 4; eax = this ----

GUEST_FUNCTION(0x1c90fc, gfx_codec_construct_r8g8b8) { ConstructPlainLeaf(ctx, {0x1c90fc, 0x263740, 24, 1}); }
GUEST_FUNCTION(0x1c9118, gfx_codec_construct_a8r8g8b8) { ConstructPlainLeaf(ctx, {0x1c9118, 0x26374c, 32, 1}); }
GUEST_FUNCTION(0x1c9134, gfx_codec_construct_x8r8g8b8) { ConstructPlainLeaf(ctx, {0x1c9134, 0x263758, 32, 1}); }
GUEST_FUNCTION(0x1c9150, gfx_codec_construct_r5g6b5) { ConstructPlainLeaf(ctx, {0x1c9150, 0x263764, 16, 1}); }
GUEST_FUNCTION(0x1c9189, gfx_codec_construct_x1r5g5b5) { ConstructPlainLeaf(ctx, {0x1c9189, 0x263770, 16, 1}); }
GUEST_FUNCTION(0x1c91a5, gfx_codec_construct_a1r5g5b5) { ConstructPlainLeaf(ctx, {0x1c91a5, 0x26377c, 16, 1}); }
GUEST_FUNCTION(0x1c91c1, gfx_codec_construct_a4r4g4b4) { ConstructPlainLeaf(ctx, {0x1c91c1, 0x263788, 16, 1}); }
GUEST_FUNCTION(0x1c91dd, gfx_codec_construct_a8) { ConstructPlainLeaf(ctx, {0x1c91dd, 0x263794, 8, 1}); }
GUEST_FUNCTION(0x1c91f9, gfx_codec_construct_p8) { ConstructPlainLeaf(ctx, {0x1c91f9, 0x2637a0, 8, 2}); }
GUEST_FUNCTION(0x1c9215, gfx_codec_construct_l8) { ConstructPlainLeaf(ctx, {0x1c9215, 0x2637ac, 8, 1}); }
GUEST_FUNCTION(0x1c9231, gfx_codec_construct_a8l8) { ConstructPlainLeaf(ctx, {0x1c9231, 0x2637b8, 16, 1}); }
GUEST_FUNCTION(0x1c924d, gfx_codec_construct_v8u8) { ConstructPlainLeaf(ctx, {0x1c924d, 0x2637c4, 16, 3}); }
GUEST_FUNCTION(0x1c9269, gfx_codec_construct_l6v5u5) { ConstructPlainLeaf(ctx, {0x1c9269, 0x2637d0, 16, 3}); }
GUEST_FUNCTION(0x1c9285, gfx_codec_construct_q8w8v8u8) { ConstructPlainLeaf(ctx, {0x1c9285, 0x2637dc, 32, 3}); }
GUEST_FUNCTION(0x1c92a1, gfx_codec_construct_v16u16) { ConstructPlainLeaf(ctx, {0x1c92a1, 0x2637e8, 32, 3}); }

// this-call (buffer), ret 4: the base codec with 0 bits per pixel (region kept in surface
// coordinates), four row buffers of the block columns and the small-surface masks.
GUEST_FUNCTION(0x1c8960, gfx_block_codec_construct) {
    const uint32_t self = ctx->ecx, buffer = Arg(ctx, 0);
    CallThiscall(ctx, 0x1c8975, gfx_codec_construct, self, buffer, 0u, 1u);
    Write32(self + kCodecVtable, kBlockCodecVtable);
    // Must precede both BlockMask calls, either of which may set the flag again.
    Write32(self + kBlockSmall, 0);
    Write32(self + kBlockColumnMask, BlockMask(Read32(buffer + kPixExtentRight), self));
    Write32(self + kBlockRowMask, BlockMask(Read32(buffer + kPixExtentBottom), self));
    // The rectangle is widened to whole blocks. Left 5 and right 10 give first 4 and end 12, so 8
    // columns are buffered for a width of 5; the difference is what makes
    // gfx_block_codec_write_row force a decode.
    const uint32_t end = (Read32(self + kCodecRight) + 3) & ~3u, first = Read32(self + kCodecLeft) & ~3u;
    Write32(self + kBlockEndColumn, end);
    Write32(self + kBlockFirstColumn, first);
    Write32(self + kBlockColumns, end - first);
    Write32(self + kBlockValid, 1);
    // Equal first and end rows form an empty range, so the first selection cannot take its row for
    // one already buffered. With the changed flag at 0, the flush inside that selection encodes
    // nothing.
    const uint32_t cleared[] = {kBlockFirstRow, kBlockEndRow, kBlockSlice, kBlockSliceEnd, kBlockChanged, kBlockHighestRow};
    for (uint32_t field : cleared) Write32(self + field, 0);
    // The loop goes on after a failed allocation, so that all four slots hold either a buffer or 0
    // for the destructor to check.
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t row = NewColorRow(ctx, Read32(self + kBlockColumns), 0x1c8a3a, 0x1c8a52);
        Write32(self + kBlockRows + 4 * i, row);
        if (row == 0) Write32(self + kBlockValid, 0);
    }
    // The object is returned even when a row buffer is missing. The failure shows later, when
    // gfx_block_codec_select_rows finds the valid flag at 0 and returns 0x8007000E.
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call: encodes the buffered blocks, frees the four row buffers, back to the base table.
GUEST_FUNCTION(0x1c92e4, gfx_block_codec_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kCodecVtable, kBlockCodecVtable);
    ctx->ecx = self;
    // The flush reads the row buffers, so it must run before they are freed. It returns at once
    // when nothing was changed or when construction left the codec invalid.
    Call(ctx, 0x1c92f0, gfx_block_codec_flush);
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t row = Read32(self + kBlockRows + 4 * i);
        if (row != 0) CallCdecl(ctx, 0x1c9304, mem_operator_delete, row);
    }
    Write32(self + kCodecVtable, kCodecBaseVtable);
    return Ret(ctx);
}

GUEST_FUNCTION(0x1c931a, gfx_codec_construct_yuv1) { ConstructLeaf(ctx, 0x1c931a, gfx_yuv_codec_construct, 0x2637f4); }
GUEST_FUNCTION(0x1c9332, gfx_codec_construct_yuv2) { ConstructLeaf(ctx, 0x1c9332, gfx_yuv_codec_construct, 0x263800); }
// The three block leaves differ only in their method table; block size and routines are chosen
// from the format code at each flush or decode.
GUEST_FUNCTION(0x1c934a, gfx_codec_construct_block1) { ConstructLeaf(ctx, 0x1c934a, gfx_block_codec_construct, 0x26380c); }
GUEST_FUNCTION(0x1c9362, gfx_codec_construct_block2) { ConstructLeaf(ctx, 0x1c9362, gfx_block_codec_construct, 0x263818); }
GUEST_FUNCTION(0x1c937a, gfx_codec_construct_block3) { ConstructLeaf(ctx, 0x1c937a, gfx_block_codec_construct, 0x263824); }

namespace guest {
namespace {
// One construction block: allocate the object, construct it with the buffer; eax = the
// object, or 0 when the allocation failed.
void MakeCodec(GuestContext* ctx, uint32_t block, uint32_t size, GuestFunction construct, uint32_t buffer) {
    // The return addresses are offsets into the block: 0x1c93c0 gives 0x1c93ca for the allocation
    // and 0x1c93d7 for the constructor.
    CallCdecl(ctx, block + 0xA, mem_operator_new, size);
    // The constructors return their object in eax, so eax is already the factory's result; after a
    // failed allocation the 0 stays there.
    if (ctx->eax != 0) CallThiscall(ctx, block + 0x17, construct, ctx->eax, buffer);
    // This is the return of gfx_codec_create itself, which is why the factory must leave directly
    // after calling MakeCodec.
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (buffer): eax = a new codec of the buffer's format, or 0.
GUEST_FUNCTION(0x1c9392, gfx_codec_create) {
    const uint32_t buffer = Arg(ctx, 0), format = Read32(buffer + kPixFormat);
    if (format == kFormatQ8W8V8U8) return MakeCodec(ctx, 0x1c95be, kCodecPlainSize, gfx_codec_construct_q8w8v8u8, buffer);
    if (format == kFormatR8G8B8) return MakeCodec(ctx, 0x1c95da, kCodecPlainSize, gfx_codec_construct_r8g8b8, buffer);
    // Keeps the index within the table's 0x34 bytes.
    if (format > kLastTabledFormat) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    // The switch is on the block's guest address rather than the format, so t also serves as the
    // base for MakeCodec's return addresses.
    switch (uint32_t t = JumpTableTarget(kBlockAddresses, Read8(kFormatBlockIndex + format))) {
        case 0x1c93c0: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_a8r8g8b8, buffer);
        case 0x1c93dd: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_x8r8g8b8, buffer);
        case 0x1c93fa: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_r5g6b5, buffer);
        case 0x1c9417: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_x1r5g5b5, buffer);
        case 0x1c9434: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_a1r5g5b5, buffer);
        case 0x1c9451: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_a4r4g4b4, buffer);
        case 0x1c946e: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_a8, buffer);
        case 0x1c948b: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_p8, buffer);
        case 0x1c94a8: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_l8, buffer);
        case 0x1c94c5: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_a8l8, buffer);
        case 0x1c94e2: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_v8u8, buffer);
        case 0x1c94ff: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_l6v5u5, buffer);
        case 0x1c951c: return MakeCodec(ctx, t, kCodecPlainSize, gfx_codec_construct_v16u16, buffer);
        case 0x1c9539: return MakeCodec(ctx, t, kCodecYuvSize, gfx_codec_construct_yuv1, buffer);
        case 0x1c9556: return MakeCodec(ctx, t, kCodecYuvSize, gfx_codec_construct_yuv2, buffer);
        // Block codecs need their own object size, since they also hold the row buffer pointers,
        // the masks and the selected range.
        case 0x1c9573: return MakeCodec(ctx, t, kCodecBlockSize, gfx_codec_construct_block1, buffer);
        case 0x1c958c: return MakeCodec(ctx, t, kCodecBlockSize, gfx_codec_construct_block2, buffer);
        case 0x1c95a5: return MakeCodec(ctx, t, kCodecBlockSize, gfx_codec_construct_block3, buffer);
        case 0x1c95f7:  // a format without a codec
            ctx->eax = 0;
            return Ret(ctx);
        // The cases cover 19 addresses, as many as the table has, so this is reached only if guest
        // memory holds some other target.
        default: FailJumpTable(ctx, kFactoryJump, t);
    }
}

// Blocks that were written but are still buffered reach the surface here at the latest, through
// the flush in the destructor.
GUEST_FUNCTION(0x1c9697, gfx_block_codec_destroy) {
    DestroyThroughDestructor(ctx, gfx_block_codec_destruct, 0x1c969f, 0x1c96ad);
}
