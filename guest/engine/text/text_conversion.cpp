// Whole-text conversion between the engine's wide texts and the platform's narrow ones,
// through the system library with code page 0, no flags and a zero-terminated source.
// The converting forms return the destination whether or not the conversion succeeded;
// a caller that needs the size asks the size form first.
//
// Calls push return addresses chosen inside each routine's own range, after the pushes
// of the arguments.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17cf67, sys_multibyte_to_wide);
GUEST_EXTERN(0x17d005, sys_wide_to_multibyte);

namespace guest {
namespace {
constexpr uint32_t kWholeText = 0xFFFFFFFFu;
}  // namespace
}  // namespace guest

// cdecl (narrow destination, wide source, destination bytes) -> the destination.
GUEST_FUNCTION(0x4a780, wide_text_to_narrow_a) {
    const uint32_t destination = Arg(ctx, 0);
    CallStdcall(ctx, 0x4a79e, sys_wide_to_multibyte, 0u, 0u, Arg(ctx, 1), kWholeText, destination, Arg(ctx, 2), 0u,
                0u);
    ctx->eax = destination;
    return Ret(ctx);
}

// cdecl (wide source) -> the bytes its narrow form needs, terminator included (0 on failure).
GUEST_FUNCTION(0x4a7b0, wide_text_to_narrow_b) {
    CallStdcall(ctx, 0x4a7c8, sys_wide_to_multibyte, 0u, 0u, Arg(ctx, 0), kWholeText, 0u, 0u, 0u, 0u);
    return Ret(ctx);
}

// cdecl (wide destination, narrow source, destination characters) -> the destination.
GUEST_FUNCTION(0x4a7d0, narrow_text_to_wide_a) {
    const uint32_t destination = Arg(ctx, 0);
    CallStdcall(ctx, 0x4a7ea, sys_multibyte_to_wide, 0u, 0u, Arg(ctx, 1), kWholeText, destination, Arg(ctx, 2));
    ctx->eax = destination;
    return Ret(ctx);
}

// cdecl (narrow source) -> the wide characters its wide form needs, terminator included.
GUEST_FUNCTION(0x4a7f0, narrow_text_to_wide_b) {
    CallStdcall(ctx, 0x4a804, sys_multibyte_to_wide, 0u, 0u, Arg(ctx, 0), kWholeText, 0u, 0u);
    return Ret(ctx);
}
