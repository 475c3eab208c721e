// Converters of decoded YUV 4:2:0 frames with an alpha plane to 16-bit surfaces whose top
// four bits carry the alpha (A4R4G4B4 with the 4-4-4 packing tables): the whole-frame and
// changed-block entries and the scalar row and run routines of each size mode.
//
// The entries' calls push return addresses chosen inside their own range, after the
// argument pushes.
#include "guest/console/video_output/yuv16_scalar.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20cb30, video_row_driver);
GUEST_EXTERN(0x20cf70, video_row_driver_b);

namespace {
constexpr uint32_t kArgb4444Table = 0x4A2AE8;
}

using namespace guest::video;

// (1 base, 2 column, 3 row, 4 pitch, 5 luma, 6 first column, 7 first row, 8 width, 9 rows,
// 10 luma pitch, 11 plane height, 12 alpha plane, 13 flags), ret 52: eax = the driver's
// status word.
GUEST_FUNCTION(0x21f420, video_convert_argb4444) {
    CallConverterDriver(ctx, 0x21f45c, guest::video_row_driver, {1, 2, 3, 4, 5, 6, 8, 9, 11, 13, 12}, kArgb4444Table,
                        true);
    return Ret(ctx, 52);
}

// (1-4 as above, 5 change map, 6 its stride, 7 luma, 8 width, 9 rows, 10 luma pitch,
// 11 plane height, 12 alpha plane, 13 flags), ret 52: eax = the driver's status word.
GUEST_FUNCTION(0x21f470, video_convert_argb4444_blocks) {
    CallConverterDriver(ctx, 0x21f4ac, guest::video_row_driver_b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 12},
                        kArgb4444Table, false);
    return Ret(ctx, 52);
}

// Row routines (column, count) and run routines (count, column; eax = column + count),
// the caller removing the arguments. Shape: run, grey, alpha, doubled width, doubled height.
GUEST_FUNCTION(0x21f090, yuv_grey_to_argb4444_row) { Scalar16Walk(ctx, {false, true, Alpha16::Four, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21f0f0, yuv_grey_to_argb4444_run) { Scalar16Walk(ctx, {true, true, Alpha16::Four, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e5b0, yuv_grey_to_argb4444_x2_row) { Scalar16Walk(ctx, {false, true, Alpha16::Four, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e620, yuv_grey_to_argb4444_x2_run) { Scalar16Walk(ctx, {true, true, Alpha16::Four, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e460, yuv_grey_to_argb4444_v2_row) { Scalar16Walk(ctx, {false, true, Alpha16::Four, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e4d0, yuv_grey_to_argb4444_v2_run) { Scalar16Walk(ctx, {true, true, Alpha16::Four, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e6f0, yuv_grey_to_argb4444_x2v2_row) { Scalar16Walk(ctx, {false, true, Alpha16::Four, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e780, yuv_grey_to_argb4444_x2v2_run) { Scalar16Walk(ctx, {true, true, Alpha16::Four, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21f1b0, yuv_to_argb4444_row) { Scalar16Walk(ctx, {false, false, Alpha16::Four, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21f2b0, yuv_to_argb4444_run) { Scalar16Walk(ctx, {true, false, Alpha16::Four, false, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21eb30, yuv_to_argb4444_x2_row) { Scalar16Walk(ctx, {false, false, Alpha16::Four, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21ec30, yuv_to_argb4444_x2_run) { Scalar16Walk(ctx, {true, false, Alpha16::Four, true, false}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e890, yuv_to_argb4444_v2_row) { Scalar16Walk(ctx, {false, false, Alpha16::Four, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21e9a0, yuv_to_argb4444_v2_run) { Scalar16Walk(ctx, {true, false, Alpha16::Four, false, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21edb0, yuv_to_argb4444_x2v2_row) { Scalar16Walk(ctx, {false, false, Alpha16::Four, true, true}, Scalar16Resume::Start); }
GUEST_FUNCTION(0x21eed0, yuv_to_argb4444_x2v2_run) { Scalar16Walk(ctx, {true, false, Alpha16::Four, true, true}, Scalar16Resume::Start); }

// The alignment filler in front of yuv_grey_to_argb4444_x2v2_run runs into it.
GUEST_ENTRY(0x21e779, yuv_grey_to_argb4444_x2v2_run_21e779) {
    Scalar16Walk(ctx, {true, true, Alpha16::Four, true, true}, Scalar16Resume::Start);
}

// Entries inside the loops. Each has esi = the column, edi = the pixels left (the current
// one included) and the walk's three saved registers on the stack above the arguments.
// yuv_grey_to_argb4444_v2_row at the read of luma_row0: ecx = the alpha byte, alpha_row0
// already advanced past it.
GUEST_ENTRY(0x21e479, yuv_grey_to_argb4444_v2_row_21e479) {
    Scalar16Walk(ctx, {false, true, Alpha16::Four, false, true}, Scalar16Resume::AlphaLoaded);
}
// yuv_grey_to_argb4444_v2_run at the store of the second row's pixel: eax = that pixel,
// luma_row1 and alpha_row1 advanced past it.
GUEST_ENTRY(0x21e552, yuv_grey_to_argb4444_v2_run_21e552) {
    Scalar16Walk(ctx, {true, true, Alpha16::Four, false, true}, Scalar16Resume::Row1Store);
}
// yuv_to_argb4444_x2v2_row at the store of g_term: eax = the green term, ecx = the Cr byte,
// b_term stored.
GUEST_ENTRY(0x21ee00, yuv_to_argb4444_x2v2_row_21ee00) {
    Scalar16Walk(ctx, {false, false, Alpha16::Four, true, true}, Scalar16Resume::GreenStore);
}
GUEST_UNTRANSLATED_ENTRY(0x21e46c, yuv_grey_to_argb4444_v2_row_21e46c);
GUEST_UNTRANSLATED_ENTRY(0x21e478, yuv_grey_to_argb4444_v2_row_21e478);
GUEST_UNTRANSLATED_ENTRY(0x21e500, yuv_grey_to_argb4444_v2_run_21e500);
GUEST_UNTRANSLATED_ENTRY(0x21e600, yuv_grey_to_argb4444_x2_row_21e600);
GUEST_UNTRANSLATED_ENTRY(0x21e71b, yuv_grey_to_argb4444_x2v2_row_21e71b);
GUEST_UNTRANSLATED_ENTRY(0x21ee6c, yuv_to_argb4444_x2v2_row_21ee6c);
