// Converters of decoded YUV 4:2:0 frames to X8R8G8B8 surfaces: the whole-frame and
// changed-block entries, the scalar row and run routines of each size mode, and the MMX
// group routine that converts both rows of a pair four pixels at a time.
//
// The entries' calls push return addresses chosen inside their own range, after the
// argument pushes.
#include "guest/console/video_output/mmx_lanes.h"
#include "guest/console/video_output/yuv32_scalar.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20cb30, video_row_driver);
GUEST_EXTERN(0x20cf70, video_row_driver_b);

namespace guest {
namespace {
using namespace video;

constexpr uint32_t kRgb32Table = 0x4A28C0;
// A row or run routine from its start.
void Walk(GuestContext* ctx, const Scalar32Shape& shape) { Scalar32Walk(ctx, shape, Scalar32Resume::Start); }
}  // namespace
}  // namespace guest

using namespace guest::video;

// (1 base, 2 column, 3 row, 4 pitch, 5 luma, 6 first column, 7 first row, 8 width, 9 rows,
// 10 luma pitch, 11 plane height, 12 flags), ret 48: eax = the driver's status word.
GUEST_FUNCTION(0x21b5e0, video_convert_rgb32) {
    CallConverterDriver(ctx, 0x21b61c, guest::video_row_driver, {1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 0}, guest::kRgb32Table, true);
    return Ret(ctx, 48);
}

// (1-4 as above, 5 change map, 6 its stride, 7 luma, 8 width, 9 rows, 10 luma pitch,
// 11 plane height, 12 flags), ret 48: eax = the driver's status word.
GUEST_FUNCTION(0x21b630, video_convert_rgb32_blocks) {
    CallConverterDriver(ctx, 0x21b66c, guest::video_row_driver_b, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 0}, guest::kRgb32Table,
                      false);
    return Ret(ctx, 48);
}

// Row routines (column, count) and run routines (count, column; eax = column + count),
// the caller removing the arguments.
GUEST_FUNCTION(0x21b3e0, yuv_to_rgb32_row) { Walk(ctx, {false, false, false, false, false}); }
GUEST_FUNCTION(0x21b4c0, yuv_to_rgb32_run) { Walk(ctx, {true, false, false, false, false}); }
GUEST_FUNCTION(0x21b300, yuv_grey_to_rgb32_row) { Walk(ctx, {false, true, false, false, false}); }
GUEST_FUNCTION(0x21b350, yuv_grey_to_rgb32_run) { Walk(ctx, {true, true, false, false, false}); }
GUEST_FUNCTION(0x21ac60, yuv_to_rgb32_x2_row) { Walk(ctx, {false, false, false, true, false}); }
GUEST_FUNCTION(0x21ad40, yuv_to_rgb32_x2_run) { Walk(ctx, {true, false, false, true, false}); }
GUEST_FUNCTION(0x21a940, yuv_grey_to_rgb32_x2_row) { Walk(ctx, {false, true, false, true, false}); }
GUEST_FUNCTION(0x21a990, yuv_grey_to_rgb32_x2_run) { Walk(ctx, {true, true, false, true, false}); }
GUEST_FUNCTION(0x21ae70, yuv_to_rgb32_v2_row) { Walk(ctx, {false, false, false, false, true}); }
GUEST_FUNCTION(0x21af50, yuv_to_rgb32_v2_run) { Walk(ctx, {true, false, false, false, true}); }
GUEST_FUNCTION(0x21aa20, yuv_grey_to_rgb32_v2_row) { Walk(ctx, {false, true, false, false, true}); }
GUEST_FUNCTION(0x21aa80, yuv_grey_to_rgb32_v2_run) { Walk(ctx, {true, true, false, false, true}); }
GUEST_FUNCTION(0x21b090, yuv_to_rgb32_x2v2_row) { Walk(ctx, {false, false, false, true, true}); }
GUEST_FUNCTION(0x21b190, yuv_to_rgb32_x2v2_run) { Walk(ctx, {true, false, false, true, true}); }
GUEST_FUNCTION(0x21ab20, yuv_grey_to_rgb32_x2v2_row) { Walk(ctx, {false, true, false, true, true}); }
GUEST_FUNCTION(0x21ab90, yuv_grey_to_rgb32_x2v2_run) { Walk(ctx, {true, true, false, true, true}); }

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
GUEST_FUNCTION(0x21b680, yuv_to_rgb32_mmx) { GroupRoutine(ctx, GroupPack::Rgb32, false, false); }
