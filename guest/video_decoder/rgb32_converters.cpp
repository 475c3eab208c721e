// Converters of decoded YUV 4:2:0 frames to X8R8G8B8 surfaces: the whole-frame and
// changed-block entries, the scalar row and run routines of each size mode, and the MMX
// group routine that converts both rows of a pair four pixels at a time.
//
// The entries' calls push return addresses chosen inside their own range, after the
// argument pushes.
#include "guest/video_decoder/mmx_lanes.h"
#include "guest/video_decoder/yuv32_scalar.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20cb30, video_row_driver);
GUEST_EXTERN(0x20cf70, video_row_driver_b);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kRgb32Table = 0x4A28C0;
constexpr uint32_t kCbToB16 = 0x4924B0, kCrToG16 = 0x4928B0, kCbToG16 = 0x492CB0, kCrToR16 = 0x4930B0;

// One row of the group routine: n groups from the row's luma pointer with the chroma
// pointers given; the destination word holds the end address from the start.
void GroupRow(GuestContext* ctx, uint32_t dst_word, uint32_t luma_word, uint32_t n, uint32_t& cb, uint32_t& cr,
              const Lanes& bias) {
    uint32_t dst = Read32(dst_word), luma = Read32(luma_word);
    const uint32_t end = dst + 16 * n;
    Write32(dst_word, end);
    // The guest tests after each group; 0 groups (never passed) converts nothing here.
    while (dst != end) {
        const Lanes l = ScaledLuma(LanesOfBytes(Read32(luma)));
        luma += 4;
        const uint32_t cb0 = Read8(cb), cb1 = Read8(cb + 1), cr0 = Read8(cr), cr1 = Read8(cr + 1);
        cb += 2;
        cr += 2;
        const Lanes blue = LanesOfPair(Read32(kCbToB16 + 4 * cb0), Read32(kCbToB16 + 4 * cb1));
        const Lanes green = AddWrap(LanesOfPair(Read32(kCbToG16 + 4 * cb0), Read32(kCbToG16 + 4 * cb1)),
                                    LanesOfPair(Read32(kCrToG16 + 4 * cr0), Read32(kCrToG16 + 4 * cr1)));
        const Lanes red = LanesOfPair(Read32(kCrToR16 + 4 * cr0), Read32(kCrToR16 + 4 * cr1));
        const Lanes b = ClampedChannel(blue, l, bias), g = ClampedChannel(green, l, bias),
                    r = ClampedChannel(red, l, bias);
        for (uint32_t i = 0; i < 4; ++i)
            Write32(dst + 4 * i, uint32_t(r[i]) << 16 | uint32_t(g[i]) << 8 | b[i]);
        dst += 16;
        YieldCheck(ctx);
    }
    Write32(luma_word, luma);
}

}  // namespace
}  // namespace guest

using namespace guest::video;

// (1 base, 2 column, 3 row, 4 pitch, 5 luma, 6 first column, 7 first row, 8 width, 9 rows,
// 10 luma pitch, 11 plane height, 12 flags), ret 48: eax = the driver's status word.
GUEST_FUNCTION(0x21b5e0, video_convert_rgb32) {
    CallDriver(ctx, 0x21b61c, guest::video_row_driver, {1, 2, 3, 4, 5, 6, 8, 9, 11, 12}, 0, guest::kRgb32Table, true);
    return Ret(ctx, 48);
}

// (1-4 as above, 5 change map, 6 its stride, 7 luma, 8 width, 9 rows, 10 luma pitch,
// 11 plane height, 12 flags), ret 48: eax = the driver's status word.
GUEST_FUNCTION(0x21b630, video_convert_rgb32_blocks) {
    CallDriver(ctx, 0x21b66c, guest::video_row_driver_b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}, 0, guest::kRgb32Table,
                      false);
    return Ret(ctx, 48);
}

// Row routines (column, count) and run routines (count, column; eax = column + count),
// the caller removing the arguments.
GUEST_FUNCTION(0x21b3e0, yuv_to_rgb32_row) { Scalar32Walk(ctx, {false, false, false, false, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21b4c0, yuv_to_rgb32_run) { Scalar32Walk(ctx, {true, false, false, false, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21b300, yuv_grey_to_rgb32_row) { Scalar32Walk(ctx, {false, true, false, false, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21b350, yuv_grey_to_rgb32_run) { Scalar32Walk(ctx, {true, true, false, false, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21ac60, yuv_to_rgb32_x2_row) { Scalar32Walk(ctx, {false, false, false, true, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21ad40, yuv_to_rgb32_x2_run) { Scalar32Walk(ctx, {true, false, false, true, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21a940, yuv_grey_to_rgb32_x2_row) { Scalar32Walk(ctx, {false, true, false, true, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21a990, yuv_grey_to_rgb32_x2_run) { Scalar32Walk(ctx, {true, true, false, true, false}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21ae70, yuv_to_rgb32_v2_row) { Scalar32Walk(ctx, {false, false, false, false, true}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21af50, yuv_to_rgb32_v2_run) { Scalar32Walk(ctx, {true, false, false, false, true}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21aa20, yuv_grey_to_rgb32_v2_row) { Scalar32Walk(ctx, {false, true, false, false, true}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21aa80, yuv_grey_to_rgb32_v2_run) { Scalar32Walk(ctx, {true, true, false, false, true}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21b090, yuv_to_rgb32_x2v2_row) { Scalar32Walk(ctx, {false, false, false, true, true}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21b190, yuv_to_rgb32_x2v2_run) { Scalar32Walk(ctx, {true, false, false, true, true}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21ab20, yuv_grey_to_rgb32_x2v2_row) { Scalar32Walk(ctx, {false, true, false, true, true}, Scalar32Resume::Start); }
GUEST_FUNCTION(0x21ab90, yuv_grey_to_rgb32_x2v2_run) { Scalar32Walk(ctx, {true, true, false, true, true}, Scalar32Resume::Start); }

// In yuv_to_rgb32_v2_row's loop at the merge of blue: eax = red << 16 | green << 8,
// ecx = blue, esi = the column, edi = the pixels left (this one included), ebx, esi and
// edi pushed; luma_row0 already advanced.
GUEST_ENTRY(0x21af00, yuv_to_rgb32_v2_row_21af00) {
    Scalar32Walk(ctx, {false, false, false, false, true}, Scalar32Resume::Row0Blue);
}

// Inside an instruction of the block-add routine; never a target.
GUEST_UNTRANSLATED_ENTRY(0x21a7d0, video_residue_add_21a7d0);

// (n groups), ret 4: both rows of the pair, four pixels per group from one luma dword and
// two samples of each chroma plane, the first row before the second.
GUEST_FUNCTION(0x21b680, yuv_to_rgb32_mmx) {
    const uint32_t n = Arg(ctx, 0);
    const Lanes bias = LanesAt(kClampBias);
    const uint32_t cb_start = Read32(kChromaSecond), cr_start = Read32(kChromaFirst);
    uint32_t cb = cb_start, cr = cr_start;
    guest::GroupRow(ctx, kDstRow0, kLumaRow0, n, cb, cr, bias);
    cb = cb_start;
    cr = cr_start;
    guest::GroupRow(ctx, kDstRow1, kLumaRow1, n, cb, cr, bias);
    Write32(kChromaSecond, cb);
    Write32(kChromaFirst, cr);
    return Ret(ctx, 4);
}
