// MMX group converters of a row pair from the video converter tables: A1R5G5B5 with the
// alpha plane, doubled-width 16-bit (run-time shift counts) and X8R8G8B8, and grey output
// from luma alone; and the peripheral stack's data records that follow them, which the
// dispatch table holds as entries.
#include "guest/console/video_output/mmx_lanes.h"
#include "runtime/kit/kit.h"

using namespace guest::video;

// Each: (count groups), ret 4; the grey routines convert two groups per step.
GUEST_FUNCTION(0x2205f0, yuv_to_argb1555_mmx) { GroupRoutine(ctx, GroupPack::Argb1555, false, false); }
GUEST_FUNCTION(0x220850, yuv_to_argb1555_odd_mmx) { GroupRoutine(ctx, GroupPack::Argb1555, true, false); }
GUEST_FUNCTION(0x220c80, yuv_to_rgb16_x2_mmx) { GroupRoutine(ctx, GroupPack::Shifted16, false, true); }
GUEST_FUNCTION(0x220ee0, yuv_to_rgb16_x2_odd_mmx) { GroupRoutine(ctx, GroupPack::Shifted16, true, true); }
GUEST_FUNCTION(0x2215a0, yuv_to_rgb32_x2_mmx) { GroupRoutine(ctx, GroupPack::Rgb32, false, true); }
GUEST_FUNCTION(0x221820, yuv_to_rgb32_x2_odd_mmx) { GroupRoutine(ctx, GroupPack::Rgb32, true, true); }
GUEST_FUNCTION(0x2211e0, yuv_grey_to_rgb16_mmx) { GroupRoutine(ctx, GroupPack::Grey16, false, false); }
GUEST_FUNCTION(0x220b40, yuv_grey_to_rgb16_x2_mmx) { GroupRoutine(ctx, GroupPack::Grey16, false, true); }
GUEST_FUNCTION(0x221b40, yuv_grey_to_rgb32_mmx) { GroupRoutine(ctx, GroupPack::Grey32, false, false); }
GUEST_FUNCTION(0x2213e0, yuv_grey_to_rgb32_x2_mmx) { GroupRoutine(ctx, GroupPack::Grey32, false, true); }

// At the head of yuv_to_argb1555_mmx's row-1 step loop: edi = the row-1 destination,
// ebp = its end (already in dst_row1), esi = luma, ecx = Cb, edx = Cr, ebx = alpha;
// ebx, ebp, esi and edi pushed.
GUEST_ENTRY(0x220745, yuv_to_argb1555_mmx_220745) {
    GroupWalk(ctx, {GroupPack::Argb1555, false, false}, GroupResume::Row1Loop);
}
// At the head of yuv_grey_to_rgb16_x2_mmx's row-1 step loop: edi = the row-1
// destination, ebp = its end, esi = luma; the four registers pushed.
GUEST_ENTRY(0x220c00, yuv_grey_to_rgb16_x2_mmx_220c00) {
    GroupWalk(ctx, {GroupPack::Grey16, false, true}, GroupResume::Row1Loop);
}
// yuv_grey_to_rgb16_mmx after its constant loads, at the row-0 set-up: the four registers
// pushed. The constants are read again from memory in each step.
GUEST_ENTRY(0x221200, yuv_grey_to_rgb16_mmx_221200) {
    GroupWalk(ctx, {GroupPack::Grey16, false, false}, GroupResume::Row0Setup);
}

// Inside instructions of the routines above; never targets.
GUEST_UNTRANSLATED_ENTRY(0x220e00, yuv_to_rgb16_x2_mmx_220e00);
GUEST_UNTRANSLATED_ENTRY(0x221100, yuv_to_rgb16_x2_odd_mmx_221100);
GUEST_UNTRANSLATED_ENTRY(0x221400, yuv_grey_to_rgb32_x2_mmx_221400);

// Data records of the peripheral stack decoded as code; never targets.
GUEST_FUNCTION(0x221cb4, usb_data_221cb4) { Unreachable(ctx, 0x221cb4); }
GUEST_FUNCTION(0x221cc0, usb_data_221cc0) { Unreachable(ctx, 0x221cc0); }
GUEST_FUNCTION(0x221ccc, usb_data_221ccc) { Unreachable(ctx, 0x221ccc); }
GUEST_FUNCTION(0x221cd8, usb_data_221cd8) { Unreachable(ctx, 0x221cd8); }
GUEST_UNTRANSLATED_ENTRY(0x221d58, g_usb_mu_needs);
GUEST_UNTRANSLATED_ENTRY(0x221d68, g_usb_mu_driver_object);
