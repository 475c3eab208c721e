// Converters of decoded YUV 4:2:0 frames with an alpha plane to A8R8G8B8 surfaces: the
// whole-frame and changed-block entries and the scalar row and run routines of each size
// mode (the X8R8G8B8 walk with each pixel's alpha byte in bits 24-31).
//
// The entries' calls push return addresses chosen inside their own range, after the
// argument pushes.
#include "guest/console/video_output/yuv32_scalar.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20cb30, video_row_driver);
GUEST_EXTERN(0x20cf70, video_row_driver_b);

namespace guest {
namespace {
using namespace video;
constexpr uint32_t kArgb32Table = 0x4A2978;
// A row or run routine from its start.
void Walk(GuestContext* ctx, const Scalar32Shape& shape) { Scalar32Walk(ctx, shape, Scalar32Resume::Start); }
}  // namespace
}  // namespace guest

using namespace guest::video;

// (1 base, 2 column, 3 row, 4 pitch, 5 luma, 6 first column, 7 first row, 8 width, 9 rows,
// 10 luma pitch, 11 plane height, 12 alpha plane, 13 flags), ret 52: eax = the driver's
// status word.
GUEST_FUNCTION(0x21cad0, video_convert_argb32) {
    CallConverterDriver(ctx, 0x21cb12, guest::video_row_driver, {1, 2, 3, 4, 5, 6, 8, 9, 11, 13, 12}, guest::kArgb32Table,
               true);
    return Ret(ctx, 52);
}

// (1-4 as above, 5 change map, 6 its stride, 7 luma, 8 width, 9 rows, 10 luma pitch,
// 11 plane height, 12 alpha plane, 13 flags), ret 52: eax = the driver's status word.
GUEST_FUNCTION(0x21cb20, video_convert_argb32_blocks) {
    CallConverterDriver(ctx, 0x21cb5e, guest::video_row_driver_b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 12}, guest::kArgb32Table, false);
    return Ret(ctx, 52);
}

// Row routines (column, count) and run routines (count, column; eax = column + count),
// the caller removing the arguments.
GUEST_FUNCTION(0x21c890, yuv_to_argb32_row) { Walk(ctx, {false, false, true, false, false}); }
GUEST_FUNCTION(0x21c980, yuv_to_argb32_run) { Walk(ctx, {true, false, true, false, false}); }
GUEST_FUNCTION(0x21c760, yuv_grey_to_argb32_row) { Walk(ctx, {false, true, true, false, false}); }
GUEST_FUNCTION(0x21c7d0, yuv_grey_to_argb32_run) { Walk(ctx, {true, true, true, false, false}); }
GUEST_FUNCTION(0x21bfc0, yuv_to_argb32_x2_row) { Walk(ctx, {false, false, true, true, false}); }
GUEST_FUNCTION(0x21c0c0, yuv_to_argb32_x2_run) { Walk(ctx, {true, false, true, true, false}); }
GUEST_FUNCTION(0x21bbc0, yuv_grey_to_argb32_x2_row) { Walk(ctx, {false, true, true, true, false}); }
GUEST_FUNCTION(0x21bc30, yuv_grey_to_argb32_x2_run) { Walk(ctx, {true, true, true, true, false}); }
GUEST_FUNCTION(0x21c230, yuv_to_argb32_v2_row) { Walk(ctx, {false, false, true, false, true}); }
GUEST_FUNCTION(0x21c330, yuv_to_argb32_v2_run) { Walk(ctx, {true, false, true, false, true}); }
GUEST_FUNCTION(0x21bcf0, yuv_grey_to_argb32_v2_row) { Walk(ctx, {false, true, true, false, true}); }
GUEST_FUNCTION(0x21bd60, yuv_grey_to_argb32_v2_run) { Walk(ctx, {true, true, true, false, true}); }
GUEST_FUNCTION(0x21c4a0, yuv_to_argb32_x2v2_row) { Walk(ctx, {false, false, true, true, true}); }
GUEST_FUNCTION(0x21c5c0, yuv_to_argb32_x2v2_run) { Walk(ctx, {true, false, true, true, true}); }
GUEST_FUNCTION(0x21be30, yuv_grey_to_argb32_x2v2_row) { Walk(ctx, {false, true, true, true, true}); }
GUEST_FUNCTION(0x21bec0, yuv_grey_to_argb32_x2v2_run) { Walk(ctx, {true, true, true, true, true}); }

// The alignment filler before yuv_grey_to_argb32_v2_row runs into it.
GUEST_ENTRY(0x21bce9, yuv_grey_to_argb32_v2_row_21bce9) { Walk(ctx, {false, true, true, false, true}); }

// In yuv_to_argb32_v2_run's loop at the second row's pixel, where alpha joins red: ecx =
// red, edx = the clamp pointer, esi = the column, edi = the pixels left (this one
// included), ebx, esi and edi pushed; luma_row1 advanced, alpha_row1 not yet; the first
// row's pixel stored and the three term words set.
GUEST_ENTRY(0x21c409, yuv_to_argb32_v2_run_21c409) {
    Scalar32Walk(ctx, {true, false, true, false, true}, Scalar32Resume::Row1Join);
}

// In yuv_to_argb32_x2v2_run's loop at the first row's green lookup: eax = red << 16,
// edx = the clamp pointer, esi and edi as above; luma_row0 advanced, alpha_row0 not yet
// (the alpha byte is joined after the channels) and the three term words set.
GUEST_ENTRY(0x21c644, yuv_to_argb32_x2v2_run_21c644) {
    Scalar32Walk(ctx, {true, false, true, true, true}, Scalar32Resume::Row0Green);
}

// In yuv_to_argb32_x2v2_run at the chroma step after an odd column: ecx = cb_row + 1,
// edx = cr_row + 1, esi = the (odd) column just converted, edi = the pixels left with it.
GUEST_ENTRY(0x21c741, yuv_to_argb32_x2v2_run_21c741) {
    Scalar32Walk(ctx, {true, false, true, true, true}, Scalar32Resume::ChromaStore);
}

// Inside instructions of the routines above; never targets.
GUEST_UNTRANSLATED_ENTRY(0x21bc00, yuv_grey_to_argb32_x2_row_21bc00);
GUEST_UNTRANSLATED_ENTRY(0x21bd7d, yuv_grey_to_argb32_v2_run_21bd7d);
GUEST_UNTRANSLATED_ENTRY(0x21c441, yuv_to_argb32_v2_run_21c441);
GUEST_UNTRANSLATED_ENTRY(0x21c564, yuv_to_argb32_x2v2_row_21c564);
GUEST_UNTRANSLATED_ENTRY(0x21c600, yuv_to_argb32_x2v2_run_21c600);
GUEST_UNTRANSLATED_ENTRY(0x21c700, yuv_to_argb32_x2v2_run_21c700);
