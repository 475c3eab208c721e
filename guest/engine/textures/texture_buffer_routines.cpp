// The game's routines that the element-drawn and plane textures hand their finished
// buffers to (guest 0x17cdf0-0x17cf36): the four buffer routines the tick chooses by the
// processor's features and the texture's buffer flag, and the plane conversion. Nothing
// describes what they compute, and their callers read no result, so each entry leaves the
// buffers and the registers as they are, logs once that the routine was skipped and
// returns: the texture keeps what its element pass drew, where the game would stop at the
// first such texture without an entry.
#include "runtime/kit/kit.h"
#include "runtime/kit/skipped_routines.h"

// cdecl (pixel buffer, 1024-byte table at texture +272, width, height), plain ret.
GUEST_FUNCTION(0x17cdf0, proc_texture_buffer_routines_17cdf0) {
    LogSkippedRoutine(0x17cdf0);
    return Ret(ctx);
}
GUEST_FUNCTION(0x17ce24, proc_texture_buffer_routines_17ce24) {
    LogSkippedRoutine(0x17ce24);
    return Ret(ctx);
}
GUEST_FUNCTION(0x17ce60, proc_texture_buffer_routines_17ce60) {
    LogSkippedRoutine(0x17ce60);
    return Ret(ctx);
}
GUEST_FUNCTION(0x17ce94, proc_texture_buffer_routines_17ce94) {
    LogSkippedRoutine(0x17ce94);
    return Ret(ctx);
}

// cdecl (mip-0 texels, plane buffer, table A, table B, width, height, render counter),
// plain ret: the texels stay as they were, which the displacement tick then reads.
GUEST_FUNCTION(0x17ced0, plane_texture_conversion_routine) {
    LogSkippedRoutine(0x17ced0);
    return Ret(ctx);
}
