// The box filter for exact halving (mip levels): integer kernels per pixel format for a
// same-format job without dithering, a float path through the codecs' rows otherwise,
// and the volume form; with the colour sum and scale the float filters chain.
#include "guest/console/pixel_conversion/codec_record.h"

GUEST_EXTERN(0x1c2caa, gfx_color_add);
GUEST_EXTERN(0x1c2cd6, gfx_color_scale);
GUEST_EXTERN(0x1c2333, gfx_box_halve_a8r8g8b8);
GUEST_EXTERN(0x1c2491, gfx_box_halve_x8r8g8b8);
GUEST_EXTERN(0x1c25ad, gfx_box_halve_r5g6b5);
GUEST_EXTERN(0x1c26fd, gfx_box_halve_x1r5g5b5);
GUEST_EXTERN(0x1c2821, gfx_box_halve_a1r5g5b5);
GUEST_EXTERN(0x1c2970, gfx_box_halve_a4r4g4b4);
GUEST_EXTERN(0x1c2ac3, gfx_box_halve_8bit);
GUEST_EXTERN(0x1c2b5e, gfx_box_halve_a8l8);

// this-call (out, b), ret 8: out = a + b per component (double, stored f32); eax = out.
GUEST_FUNCTION(0x1c2caa, gfx_color_add) {
    // The four sums are formed before the first write, so out may overlap a or b. AverageInto
    // depends on this when it passes its running sum as both a and out.
    const uint32_t a = ctx->ecx, out = Arg(ctx, 0), b = Arg(ctx, 1);
    float sum[4];
    for (uint32_t i = 0; i < 4; ++i)
        sum[i] = static_cast<float>(static_cast<double>(ReadF32(a + 4 * i)) + ReadF32(b + 4 * i));
    for (uint32_t i = 0; i < 4; ++i) WriteF32(out + 4 * i, sum[i]);
    ctx->eax = out;
    return Ret(ctx, 8);
}

// this-call (out, f32 s), ret 8: out = a x s per component; eax = out.
GUEST_FUNCTION(0x1c2cd6, gfx_color_scale) {
    const uint32_t a = ctx->ecx, out = Arg(ctx, 0);
    // s is a float passed by its bits. With the return address at esp and out at esp + 4, its slot
    // is esp + 8.
    const double s = ReadF32(ctx->esp + 8);
    float product[4];
    for (uint32_t i = 0; i < 4; ++i) product[i] = static_cast<float>(ReadF32(a + 4 * i) * s);
    for (uint32_t i = 0; i < 4; ++i) WriteF32(out + 4 * i, product[i]);
    ctx->eax = out;
    return Ret(ctx, 8);
}

namespace guest {
namespace {

// Compared with the low byte of the converter's filter word only; the dither flag is tested
// separately.
constexpr uint32_t kFilterBox = 5;
// Guest addresses of the scale factors, not the factors themselves; AverageInto reads the float
// bits from there.
constexpr uint32_t kFourSampleFactor = 0x247544;
constexpr uint32_t kEightSampleFactor = 0x2636c4;

// One field of a pixel word: bits [shift, shift + width).
struct Field {
    // For example {5, 6} is bits 5 to 10: shift right by 5, then mask with 0x3F.
    uint32_t shift, width;
};

// Every field of the result is the rounded mean of the four source pixels' fields; bits
// outside the fields are 0.
template <uint32_t N>
void HalveDirect(GuestContext* ctx, uint32_t bytes, const Field (&fields)[N]) {
    // The converter comes in ecx and no size is checked here. The caller must already have
    // established exact halving and a source at least 2 pixels wide and high, because columns 2x +
    // 1 and rows 2y + 1 are read unconditionally.
    const uint32_t s = Read32(ctx->ecx + kConvSource), d = Read32(ctx->ecx + kConvDest);
    const uint32_t s_pitch = Read32(s + kCodecRowPitch), d_pitch = Read32(d + kCodecRowPitch);
    auto load = [bytes](uint32_t p) { return bytes == 4 ? Read32(p) : bytes == 2 ? Read16(p) : Read8(p); };
    const uint32_t width = Read32(d + kCodecWidth), height = Read32(d + kCodecHeight);
    for (uint32_t y = 0; y < height; ++y) {
        // Pitches are in bytes. Destination row y takes source rows 2y and 2y + 1, so a source 5
        // rows high with a destination of 2 uses rows 0 to 3 and leaves out the last.
        const uint32_t top = Read32(s + kCodecData) + 2 * y * s_pitch, bottom = top + s_pitch;
        const uint32_t out = Read32(d + kCodecData) + y * d_pitch;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t p[4] = {load(top + 2 * x * bytes), load(top + (2 * x + 1) * bytes),
                                   load(bottom + 2 * x * bytes), load(bottom + (2 * x + 1) * bytes)};
            uint32_t word = 0;
            for (const Field& f : fields) {
                const uint32_t mask = Shl<uint32_t>(1u, f.width) - 1;
                // Starting at 2 makes the shift by 2 round to nearest, with halves going up:
                // fields 0, 0, 1, 1 give (2 + 2) >> 2 = 1. Four fields of 255 give 1022 >> 2 =
                // 255, so a mean still fits its field and cannot carry into the next one.
                uint32_t sum = 2;
                for (uint32_t v : p) sum += Shr<uint32_t>(v, f.shift) & mask;
                word |= Shl<uint32_t>(sum >> 2, f.shift);
            }
            if (bytes == 4) Write32(out + x * bytes, word);
            else if (bytes == 2) Write16(out + x * bytes, word);
            else Write8(out + x * bytes, word);
        }
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    return Ret(ctx);
}

}  // namespace
}  // namespace guest

// ---- integer kernels: this-call (converter); eax = 0 ----

GUEST_FUNCTION(0x1c2333, gfx_box_halve_a8r8g8b8) { HalveDirect(ctx, 4, {{0, 8}, {8, 8}, {16, 8}, {24, 8}}); }
// The top byte belongs to no field, so it is written as 0 whatever the source held.
GUEST_FUNCTION(0x1c2491, gfx_box_halve_x8r8g8b8) { HalveDirect(ctx, 4, {{0, 8}, {8, 8}, {16, 8}}); }
GUEST_FUNCTION(0x1c25ad, gfx_box_halve_r5g6b5) { HalveDirect(ctx, 2, {{0, 5}, {5, 6}, {11, 5}}); }
// Bit 15 is left out of the fields and comes out 0, unlike in the a1r5g5b5 kernel below.
GUEST_FUNCTION(0x1c26fd, gfx_box_halve_x1r5g5b5) { HalveDirect(ctx, 2, {{0, 5}, {5, 5}, {10, 5}}); }
// Bit 15 comes out set when at least two of the four pixels have it.
GUEST_FUNCTION(0x1c2821, gfx_box_halve_a1r5g5b5) { HalveDirect(ctx, 2, {{0, 5}, {5, 5}, {10, 5}, {15, 1}}); }
GUEST_FUNCTION(0x1c2970, gfx_box_halve_a4r4g4b4) { HalveDirect(ctx, 2, {{0, 4}, {4, 4}, {8, 4}, {12, 4}}); }
GUEST_FUNCTION(0x1c2ac3, gfx_box_halve_8bit) { HalveDirect(ctx, 1, {{0, 8}}); }
GUEST_FUNCTION(0x1c2b5e, gfx_box_halve_a8l8) { HalveDirect(ctx, 2, {{0, 8}, {8, 8}}); }

namespace guest {
namespace {

// The width and height rules: half, or 1 from 1.
bool Halved(uint32_t source, uint32_t dest) { return dest == source >> 1 || (dest == 1 && source == 1); }
// Both filters refuse other kinds with E_FAIL. The p8 leaf is constructed with kind 2, and v8u8,
// l6v5u5, q8w8v8u8 and v16u16 with kind 3.
bool BothKindOne(uint32_t s, uint32_t d) { return Read32(d + kCodecKind) == 1 && Read32(s + kCodecKind) == 1; }

// out = ((((s0 + s1) + s2) + ...) x factor, through the guest colour routines, with a
// running sum on the guest stack.
template <uint32_t N>
void AverageInto(GuestContext* ctx, uint32_t ret, const uint32_t (&samples)[N], uint32_t factor, uint32_t out) {
    // The colour routines take guest addresses, so the running sum needs guest memory. Lowering
    // esp first keeps the arguments of the calls below it.
    ctx->esp -= kColorBytes;
    const uint32_t sum = ctx->esp;
    uint32_t a = samples[0];
    // The first add reads samples[0] and stores into sum; later adds accumulate in sum, so the
    // samples stay unchanged. Each add rounds to f32, which makes the order of the samples part of
    // the result.
    for (uint32_t i = 1; i < N; ++i) {
        CallThiscall(ctx, ret, gfx_color_add, a, sum, samples[i]);
        a = sum;
    }
    // The factor is handed over as raw float bits, the form in which gfx_color_scale reads its
    // second argument.
    CallThiscall(ctx, ret + 0x10, gfx_color_scale, sum, out, Read32(factor));
    ctx->esp += kColorBytes;
}

// The kernel for a format whose pixels can be averaged as integers. A null result is not an error:
// gfx_filter_box_2d then takes the float path, as it does for the block-compressed formats.
GuestFunction KernelFor(uint32_t format) {
    switch (format) {
        case 6: return gfx_box_halve_a8r8g8b8;
        case 7: return gfx_box_halve_x8r8g8b8;
        case 5: return gfx_box_halve_r5g6b5;
        case 3: return gfx_box_halve_x1r5g5b5;
        case 2: return gfx_box_halve_a1r5g5b5;
        case 4: return gfx_box_halve_a4r4g4b4;
        case 0:
        case 25: return gfx_box_halve_8bit;
        case 26: return gfx_box_halve_a8l8;
        default: return nullptr;
    }
}

}  // namespace
}  // namespace guest

// this-call (converter): halves a flat rectangle; eax = 0, E_FAIL (not this job) or
// E_OUTOFMEMORY.
GUEST_FUNCTION(0x1c32ba, gfx_filter_box_2d) {
    const uint32_t conv = ctx->ecx, s = Read32(conv + kConvSource), d = Read32(conv + kConvDest);
    const uint32_t filter = Read32(conv + kConvFilter);
    // E_FAIL here and below means that this filter does not apply. It is returned before anything
    // is allocated or written.
    if ((filter & 0xFF) != kFilterBox || !BothKindOne(s, d)) return Finish(ctx, kHrFail);
    const uint32_t ws = Read32(s + kCodecWidth), hs = Read32(s + kCodecHeight);
    const uint32_t wd = Read32(d + kCodecWidth), hd = Read32(d + kCodecHeight);
    if (!Halved(ws, wd) || !Halved(hs, hd) || Read32(d + kCodecDepth) != 1 || Read32(s + kCodecDepth) != 1)
        return Finish(ctx, kHrFail);
    // The kernels have no handling for a source edge of 1, where column 2x + 1 or row 2y + 1 would
    // lie outside the rectangle, so such sources use the float path. The tail call passes the
    // converter on in ecx, which must still be unchanged here, and the kernel's eax becomes this
    // function's result.
    if (!(filter & kFilterDither) && Read32(s + kCodecFormat) == Read32(d + kCodecFormat) && ws >= 2 && hs >= 2)
        if (GuestFunction kernel = KernelFor(Read32(s + kCodecFormat))) return TailCall(ctx, kernel);

    const uint32_t dest_row = NewColorRow(ctx, wd, 0x1c33b0, 0x1c33cb);
    if (dest_row == 0) return Finish(ctx, kHrOutOfMemory);
    // One allocation holds both source rows, or a single row when the source is 1 high.
    const uint32_t rows = NewColorRow(ctx, hs == 1 ? ws : 2 * ws, 0x1c33f0, 0x1c340b);
    if (rows == 0) {
        CallCdecl(ctx, 0x1c341e, mem_operator_delete, dest_row);
        return Finish(ctx, kHrOutOfMemory);
    }
    // An edge of 1 has no second sample, so the first is used twice: b falls on a for height 1,
    // and c is 0 for width 1. Four samples are still summed and the same factor applies. A 1 x 2
    // source gives row 0 twice plus row 1 twice.
    const uint32_t a = rows, b = hs == 1 ? rows : rows + ws * kColorBytes, c = ws == 1 ? 0 : 1;
    for (uint32_t y = 0; y < hd; ++y) {
        ReadRowOf(ctx, 0x1c345a, s, 2 * y, 0, a);
        if (b != a) ReadRowOf(ctx, 0x1c3476, s, 2 * y + 1, 0, b);
        for (uint32_t x = 0; x < wd; ++x) {
            auto at = [x](uint32_t row, uint32_t i) { return row + (2 * x + i) * kColorBytes; };
            AverageInto(ctx, 0x1c34c0, {at(a, 0), at(a, c), at(b, 0), at(b, c)}, kFourSampleFactor,
                        dest_row + x * kColorBytes);
        }
        // The colour row is complete before it is handed to the destination codec, and its buffer
        // is reused for the next y.
        WriteRowOf(ctx, 0x1c3580, d, y, 0, dest_row);
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x1c35a0, mem_operator_delete, rows);
    CallCdecl(ctx, 0x1c35ab, mem_operator_delete, dest_row);
    return Finish(ctx, kHrOk);
}

// this-call (converter): halves a volume in all three dimensions (depth without the
// 1-from-1 exception); eax as gfx_filter_box_2d.
GUEST_FUNCTION(0x1c35f0, gfx_filter_box_volume) {
    const uint32_t conv = ctx->ecx, s = Read32(conv + kConvSource), d = Read32(conv + kConvDest);
    if ((Read32(conv + kConvFilter) & 0xFF) != kFilterBox || !BothKindOne(s, d)) return Finish(ctx, kHrFail);
    const uint32_t ws = Read32(s + kCodecWidth), hs = Read32(s + kCodecHeight), ds = Read32(s + kCodecDepth);
    const uint32_t wd = Read32(d + kCodecWidth), hd = Read32(d + kCodecHeight), dd = Read32(d + kCodecDepth);
    // Depth 1 to 1 is refused here, because 1 >> 1 is 0; gfx_filter_box_2d is the one that accepts
    // depth 1 on both sides. There is no integer kernel for volumes, so the filter's dither flag
    // is not looked at.
    if (!Halved(ws, wd) || !Halved(hs, hd) || dd != ds >> 1) return Finish(ctx, kHrFail);

    const uint32_t dest_row = NewColorRow(ctx, wd, 0x1c36b0, 0x1c36cb);
    if (dest_row == 0) return Finish(ctx, kHrOutOfMemory);
    // Four source rows in one block: two rows from each of two slices, or one from each when the
    // source is 1 high.
    const uint32_t rows = NewColorRow(ctx, hs == 1 ? 2 * ws : 4 * ws, 0x1c36f0, 0x1c370b);
    if (rows == 0) {
        CallCdecl(ctx, 0x1c371e, mem_operator_delete, dest_row);
        return Finish(ctx, kHrOutOfMemory);
    }
    const uint32_t row_bytes = ws * kColorBytes;
    // r0 and r1 hold row 2y of slices 2z and 2z + 1; r2 and r3 hold row 2y + 1 of the same slices.
    // For height 1 the second pair falls on the first, which keeps eight samples for the fixed
    // factor.
    const uint32_t r0 = rows, r1 = rows + row_bytes;
    const uint32_t r2 = hs == 1 ? r0 : rows + 2 * row_bytes, r3 = hs == 1 ? r1 : rows + 3 * row_bytes;
    const uint32_t c = ws == 1 ? 0 : 1;
    for (uint32_t z = 0; z < dd; ++z)
        for (uint32_t y = 0; y < hd; ++y) {
            ReadRowOf(ctx, 0x1c3780, s, 2 * y, 2 * z, r0);
            ReadRowOf(ctx, 0x1c3798, s, 2 * y, 2 * z + 1, r1);
            // One test serves both rows, since r3 falls on r1 exactly when r2 falls on r0.
            if (r2 != r0) {
                ReadRowOf(ctx, 0x1c37b4, s, 2 * y + 1, 2 * z, r2);
                ReadRowOf(ctx, 0x1c37cc, s, 2 * y + 1, 2 * z + 1, r3);
            }
            for (uint32_t x = 0; x < wd; ++x) {
                auto at = [x](uint32_t row, uint32_t i) { return row + (2 * x + i) * kColorBytes; };
                AverageInto(ctx, 0x1c3820,
                            {at(r0, 0), at(r0, c), at(r1, 0), at(r1, c), at(r2, 0), at(r2, c), at(r3, 0), at(r3, c)},
                            kEightSampleFactor, dest_row + x * kColorBytes);
            }
            WriteRowOf(ctx, 0x1c3900, d, y, z, dest_row);
            YieldCheck(ctx);
        }
    CallCdecl(ctx, 0x1c3930, mem_operator_delete, rows);
    CallCdecl(ctx, 0x1c393b, mem_operator_delete, dest_row);
    return Finish(ctx, kHrOk);
}
