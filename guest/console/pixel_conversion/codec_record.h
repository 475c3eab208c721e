// The records every pixel conversion of the graphics helper library shares: the pixel
// buffer that describes a rectangle, the converter that carries the two codecs, the
// float colour of the row buffers and the pixel-format codec object with its method
// slots. The driver, the codecs and the resampling filters read these offsets.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);

namespace guest {

// GfxPixelBuffer (76 bytes).
constexpr uint32_t kPixBits = 0;
constexpr uint32_t kPixFormat = 4;
constexpr uint32_t kPixRowPitch = 8;
constexpr uint32_t kPixSlicePitch = 12;
constexpr uint32_t kPixExtent = 16;        // left, top, right, bottom, front, back
constexpr uint32_t kPixExtentRight = 24;
constexpr uint32_t kPixExtentBottom = 28;
constexpr uint32_t kPixRegion = 40;        // the same six words
constexpr uint32_t kPixDither = 64;        // 0 or 0x80000
constexpr uint32_t kPixColorKey = 68;      // ARGB, 0 = none
constexpr uint32_t kPixPalette = 72;       // 256 x {r, g, b, a} bytes, or 0

// GfxConverter (three words).
constexpr uint32_t kConvSource = 0;
constexpr uint32_t kConvDest = 4;
constexpr uint32_t kConvFilter = 8;

// The filter word.
constexpr uint32_t kFilterKindMask = 0xFFFF;
constexpr uint32_t kFilterDither = 0x80000;

// GfxColorF: four f32 (r, g, b, a, or u, v, w, q for the signed formats).
constexpr uint32_t kColorBytes = 16;

// GfxFormatCodec.
constexpr uint32_t kCodecVtable = 0;
constexpr uint32_t kCodecFormat = 4;
constexpr uint32_t kCodecKind = 8;
constexpr uint32_t kCodecWholeBytes = 12;   // 1 when bits per pixel is not 0
constexpr uint32_t kCodecKeyed = 16;
constexpr uint32_t kCodecPalettised = 20;
constexpr uint32_t kCodecData = 24;
constexpr uint32_t kCodecKey = 28;          // GfxColorF
constexpr uint32_t kCodecDitherTable = 44;
constexpr uint32_t kCodecPalette = 48;      // 256 GfxColorF
constexpr uint32_t kCodecRect = 4144;       // left, top, right, bottom, front, back
constexpr uint32_t kCodecLeft = 4144;
constexpr uint32_t kCodecTop = 4148;
constexpr uint32_t kCodecRight = 4152;
constexpr uint32_t kCodecBottom = 4156;
constexpr uint32_t kCodecFront = 4160;
constexpr uint32_t kCodecBack = 4164;
constexpr uint32_t kCodecRowPitch = 4168;
constexpr uint32_t kCodecSlicePitch = 4172;
constexpr uint32_t kCodecWidth = 4176;
constexpr uint32_t kCodecHeight = 4180;
constexpr uint32_t kCodecDepth = 4184;
constexpr uint32_t kCodecRowBytes = 4188;
constexpr uint32_t kCodecPixelBytes = 4192;
constexpr uint32_t kCodecPlainSize = 4196;
constexpr uint32_t kCodecYuvSize = 4244;
constexpr uint32_t kCodecBlockSize = 4264;

// The block-compressed codec's fields after the plain ones.
constexpr uint32_t kBlockRows = 4196;            // four GfxColorF row buffers
constexpr uint32_t kBlockFirstColumn = 4212;
constexpr uint32_t kBlockFirstRow = 4216;
constexpr uint32_t kBlockEndColumn = 4220;
constexpr uint32_t kBlockEndRow = 4224;
constexpr uint32_t kBlockSlice = 4228;
constexpr uint32_t kBlockSliceEnd = 4232;
constexpr uint32_t kBlockColumns = 4236;
constexpr uint32_t kBlockChanged = 4240;
constexpr uint32_t kBlockValid = 4244;
constexpr uint32_t kBlockSmall = 4248;
constexpr uint32_t kBlockColumnMask = 4252;
constexpr uint32_t kBlockRowMask = 4256;
constexpr uint32_t kBlockHighestRow = 4260;

// Method slots (this-calls): 0 destroy(flags), 1 read_row(row, slice, out), 2 write_row(row, slice, in).
constexpr uint32_t kSlotDestroy = 0;
constexpr uint32_t kSlotReadRow = 1;
constexpr uint32_t kSlotWriteRow = 2;

// Method tables and dither tables (game-image data).
constexpr uint32_t kCodecBaseVtable = 0x2636d0;
constexpr uint32_t kYuvCodecVtable = 0x2636f4;
constexpr uint32_t kBlockCodecVtable = 0x263734;
constexpr uint32_t kDitherOff = 0x2bf788;
constexpr uint32_t kDitherOn = 0x2bf808;

// The x87 control word save of the writers and the block codec (one word, no lock).
constexpr uint32_t kSavedControlWord = 0x47ccf8;

// HRESULTs of the conversion paths.
constexpr uint32_t kHrOk = 0;
constexpr uint32_t kHrFail = 0x80004005;
constexpr uint32_t kHrOutOfMemory = 0x8007000E;
constexpr uint32_t kHrInvalidCall = 0x8876086C;

// The element constructor of GfxColorF rows (guest_vector_ctor_iterator's argument).
constexpr uint32_t kColorConstructAddress = 0x1c2122;

// A row of `count` GfxColorF from mem_operator_new with its elements constructed, or 0.
inline uint32_t NewColorRow(GuestContext* ctx, uint32_t count, uint32_t new_return, uint32_t construct_return) {
    CallCdecl(ctx, new_return, mem_operator_new, count * kColorBytes);
    const uint32_t row = ctx->eax;
    if (row != 0)
        CallStdcall(ctx, construct_return, guest_vector_ctor_iterator, row, kColorBytes, count, kColorConstructAddress);
    return row;
}

// A codec's read_row and write_row (row, slice, colours), through its method table.
inline void ReadRowOf(GuestContext* ctx, uint32_t ret, uint32_t codec, uint32_t y, uint32_t z, uint32_t row) {
    CallThiscall(ctx, ret, VirtualTarget(codec, kSlotReadRow), codec, y, z, row);
}
inline void WriteRowOf(GuestContext* ctx, uint32_t ret, uint32_t codec, uint32_t y, uint32_t z, uint32_t row) {
    CallThiscall(ctx, ret, VirtualTarget(codec, kSlotWriteRow), codec, y, z, row);
}

// The end of a this-call without stack arguments that returns `result` in eax.
inline void Finish(GuestContext* ctx, uint32_t result) {
    ctx->eax = result;
    return Ret(ctx);
}

// The resampling filters' edge mode of the axis whose bit (16 width, 17 height, 18 depth)
// is given: 1 (wrap) when the filter word's bit is clear, 0 (mirror) when it is set.
inline uint32_t WrapOf(uint32_t filter, uint32_t bit) { return 1 & ~Shr<uint32_t>(filter, bit); }

// this-call (flags), ret 4, of the buffered codecs: their destructor, then bit 0 of the
// flags frees the object. eax = this.
inline void DestroyThroughDestructor(GuestContext* ctx, GuestFunction destruct, uint32_t destruct_return,
                                     uint32_t delete_return) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    Call(ctx, destruct_return, destruct);
    if (flags & 1) CallCdecl(ctx, delete_return, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

}  // namespace guest
