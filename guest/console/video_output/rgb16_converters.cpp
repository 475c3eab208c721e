// Converters of decoded YUV 4:2:0 frames to 16-bit RGB surfaces without alpha: the
// whole-frame and changed-block entries and the scalar row and run routines of each size
// mode, colour and grey. The layout (5-6-5, 5-5-5, ...) is in the packing tables.
//
// The entries' calls push return addresses chosen inside their own range, after the
// argument pushes.
#include "guest/console/video_output/yuv16_scalar.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20cb30, video_row_driver);
GUEST_EXTERN(0x20cf70, video_row_driver_b);

namespace {
constexpr uint32_t kRgb16Table = 0x4A2A30;
}

using namespace guest::video;

// (1 base, 2 column, 3 row, 4 pitch, 5 luma, 6 first column, 7 first row, 8 width, 9 rows,
// 10 luma pitch, 11 plane height, 12 flags), ret 48: eax = the driver's status word.
GUEST_FUNCTION(0x21de90, video_convert_rgb16) {
    CallConverterDriver(ctx, 0x21decc, guest::video_row_driver, {1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 0}, kRgb16Table, true);
    return Ret(ctx, 48);
}

// (1-4 as above, 5 change map, 6 its stride, 7 luma, 8 width, 9 rows, 10 luma pitch,
// 11 plane height, 12 flags), ret 48: eax = the driver's status word.
GUEST_FUNCTION(0x21dee0, video_convert_rgb16_blocks) {
    CallConverterDriver(ctx, 0x21df1c, guest::video_row_driver_b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 0}, kRgb16Table,
                        false);
    return Ret(ctx, 48);
}

// Row routines (column, count) and run routines (count, column; eax = column + count),
// the caller removing the arguments. Shape: run, grey, alpha, doubled width, doubled height.
GUEST_FUNCTION(0x21dba0, yuv_grey_to_rgb16_row) { Scalar16Walk(ctx, {false, true, Alpha16::None, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21dbf0, yuv_grey_to_rgb16_run) { Scalar16Walk(ctx, {true, true, Alpha16::None, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d240, yuv_grey_to_rgb16_x2_row) { Scalar16Walk(ctx, {false, true, Alpha16::None, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d290, yuv_grey_to_rgb16_x2_run) { Scalar16Walk(ctx, {true, true, Alpha16::None, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d140, yuv_grey_to_rgb16_v2_row) { Scalar16Walk(ctx, {false, true, Alpha16::None, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d1a0, yuv_grey_to_rgb16_v2_run) { Scalar16Walk(ctx, {true, true, Alpha16::None, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d320, yuv_grey_to_rgb16_x2v2_row) { Scalar16Walk(ctx, {false, true, Alpha16::None, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d390, yuv_grey_to_rgb16_x2v2_run) { Scalar16Walk(ctx, {true, true, Alpha16::None, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21dc70, yuv_to_rgb16_row) { Scalar16Walk(ctx, {false, false, Alpha16::None, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21dd50, yuv_to_rgb16_run) { Scalar16Walk(ctx, {true, false, Alpha16::None, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d6c0, yuv_to_rgb16_x2_row) { Scalar16Walk(ctx, {false, false, Alpha16::None, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d7b0, yuv_to_rgb16_x2_run) { Scalar16Walk(ctx, {true, false, Alpha16::None, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d470, yuv_to_rgb16_v2_row) { Scalar16Walk(ctx, {false, false, Alpha16::None, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d560, yuv_to_rgb16_v2_run) { Scalar16Walk(ctx, {true, false, Alpha16::None, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21d900, yuv_to_rgb16_x2v2_row) { Scalar16Walk(ctx, {false, false, Alpha16::None, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21da10, yuv_to_rgb16_x2v2_run) { Scalar16Walk(ctx, {true, false, Alpha16::None, true, true}, Scalar16Resume::Start); }

// Inside yuv_to_rgb16_x2_run's loop, at the store of the advanced luma_row0: eax = that
// pointer, edx = the luma byte it passed, the three terms stored, esi = the column, edi =
// the pixels left, the walk's three saved registers on the stack above the arguments.
GUEST_ENTRY(0x21d81b, yuv_to_rgb16_x2_run_21d81b) {
    Scalar16Walk(ctx, {true, false, Alpha16::None, true, false}, Scalar16Resume::LumaStored);
}
GUEST_UNTRANSLATED_ENTRY(0x21d800, yuv_to_rgb16_x2_run_21d800);
