// Converters of decoded YUV 4:2:0 frames with an alpha plane to 16-bit surfaces whose top
// bit is bit 7 of the alpha byte (A1R5G5B5 with the 5-5-5 packing tables): the whole-frame
// and changed-block entries and the scalar row and run routines. The family has no run
// routine of single size or of doubled width.
//
// The entries' calls push return addresses chosen inside their own range, after the
// argument pushes.
#include "guest/console/video_output/yuv16_scalar.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20cb30, video_row_driver);
GUEST_EXTERN(0x20cf70, video_row_driver_b);

namespace {
constexpr uint32_t kArgb1555Table = 0x4A2BA0;
}

using namespace guest::video;

// (1 base, 2 column, 3 row, 4 pitch, 5 luma, 6 first column, 7 first row, 8 width, 9 rows,
// 10 luma pitch, 11 plane height, 12 alpha plane, 13 flags), ret 52: eax = the driver's
// status word.
GUEST_FUNCTION(0x220550, video_convert_argb1555) {
    CallConverterDriver(ctx, 0x22058c, guest::video_row_driver, {1, 2, 3, 4, 5, 6, 8, 9, 11, 13, 12}, kArgb1555Table,
                        true);
    return Ret(ctx, 52);
}

// (1-4 as above, 5 change map, 6 its stride, 7 luma, 8 width, 9 rows, 10 luma pitch,
// 11 plane height, 12 alpha plane, 13 flags), ret 52: eax = the driver's status word.
GUEST_FUNCTION(0x2205a0, video_convert_argb1555_blocks) {
    CallConverterDriver(ctx, 0x2205dc, guest::video_row_driver_b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 12},
                        kArgb1555Table, false);
    return Ret(ctx, 52);
}

// Row routines (column, count) and run routines (count, column; eax = column + count),
// the caller removing the arguments. Shape: run, grey, alpha, doubled width, doubled height.
GUEST_FUNCTION(0x2203f0, yuv_grey_to_argb1555_row) { Scalar16Walk(ctx, {false, true, Alpha16::One, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21fb50, yuv_grey_to_argb1555_x2_row) { Scalar16Walk(ctx, {false, true, Alpha16::One, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21fa00, yuv_grey_to_argb1555_v2_row) { Scalar16Walk(ctx, {false, true, Alpha16::One, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21fa70, yuv_grey_to_argb1555_v2_run) { Scalar16Walk(ctx, {true, true, Alpha16::One, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21fbc0, yuv_grey_to_argb1555_x2v2_row) { Scalar16Walk(ctx, {false, true, Alpha16::One, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21fc50, yuv_grey_to_argb1555_x2v2_run) { Scalar16Walk(ctx, {true, true, Alpha16::One, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x220450, yuv_to_argb1555_row) { Scalar16Walk(ctx, {false, false, Alpha16::One, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x220000, yuv_to_argb1555_x2_row) { Scalar16Walk(ctx, {false, false, Alpha16::One, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21fd60, yuv_to_argb1555_v2_row) { Scalar16Walk(ctx, {false, false, Alpha16::One, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21fe70, yuv_to_argb1555_v2_run) { Scalar16Walk(ctx, {true, false, Alpha16::One, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x220100, yuv_to_argb1555_x2v2_row) { Scalar16Walk(ctx, {false, false, Alpha16::One, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x220230, yuv_to_argb1555_x2v2_run) { Scalar16Walk(ctx, {true, false, Alpha16::One, true, true}, Scalar16Resume::Start); }

// Loop heads: esi = the column, edi = the pixels left (at least 1), the walk's three saved
// registers on the stack above the arguments.
GUEST_ENTRY(0x220020, yuv_to_argb1555_x2_row_220020) {
    Scalar16Walk(ctx, {false, false, Alpha16::One, true, false}, Scalar16Resume::LoopHead);
}
GUEST_ENTRY(0x220400, yuv_grey_to_argb1555_row_220400) {
    Scalar16Walk(ctx, {false, true, Alpha16::One, false, false}, Scalar16Resume::LoopHead);
}
GUEST_UNTRANSLATED_ENTRY(0x220045, yuv_to_argb1555_x2_row_220045);
