// MMX group converters of a row pair to A8R8G8B8 with the alpha plane, to the 16-bit layout
// of the run-time shift counts and to A4R4G4B4 with the alpha plane, for runs that start
// on the first or (the odd routines) the second pixel of a chroma pair.
#include "guest/console/video_output/mmx_lanes.h"
#include "runtime/kit/kit.h"

using namespace guest::video;

// Each: (count groups), ret 4.
GUEST_FUNCTION(0x21cb70, yuv_to_argb32_mmx) { GroupRoutine(ctx, GroupPack::Argb32, false, false); }
GUEST_FUNCTION(0x21df30, yuv_to_rgb16_mmx) { GroupRoutine(ctx, GroupPack::Shifted16, false, false); }
GUEST_FUNCTION(0x21e180, yuv_to_rgb16_odd_mmx) { GroupRoutine(ctx, GroupPack::Shifted16, true, false); }
GUEST_FUNCTION(0x21f4c0, yuv_to_argb4444_mmx) { GroupRoutine(ctx, GroupPack::Argb4444, false, false); }
GUEST_FUNCTION(0x21f720, yuv_to_argb4444_odd_mmx) { GroupRoutine(ctx, GroupPack::Argb4444, true, false); }

// In yuv_to_rgb16_mmx's row-1 set-up at the load of luma_row1: edi = the row-1
// destination, ecx = cb_row, edx = cr_row; ebx, ebp, esi and edi pushed; row 0 done.
GUEST_ENTRY(0x21e061, yuv_to_rgb16_mmx_21e061) {
    GroupWalk(ctx, {GroupPack::Shifted16, false, false}, GroupResume::Row1Luma);
}

// Inside the store of the Cr pointer at the end of yuv_to_rgb16_odd_mmx; never a target.
GUEST_UNTRANSLATED_ENTRY(0x21e449, yuv_to_rgb16_odd_mmx_21e449);
