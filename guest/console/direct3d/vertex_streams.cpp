// Graphics library: the vertex buffer and stride bound to each of the 16 streams. The
// flush before the next draw re-sends formats and offsets as the dirty bits say.
#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b0a20, d3d_resource_destroy);  // the binding release of state_writer.h calls it

namespace guest {
namespace {
constexpr uint32_t kStreamSources = 0x1C04E8;  // 16 x {stride, address addend, buffer}
}  // namespace
}  // namespace guest

// (stream, vertex buffer or 0, stride), ret 12. The new buffer's use is added first, so
// rebinding the bound buffer never destroys it.
GUEST_FUNCTION(0x1b4020, d3d_set_stream_source) {
    const uint32_t entry = kStreamSources + 12 * Arg(ctx, 0);
    const uint32_t buffer = Arg(ctx, 1), stride = Arg(ctx, 2);
    if (buffer != 0) Write32(buffer + kResCommon, ResCommon(buffer) + kResUseUnit);
    const uint32_t old = Read32(entry + 8);
    if (old != 0) D3dUnbindResource(ctx, 0x1b4061, old, true);
    const uint32_t old_stride = Read32(entry);
    Write32(entry, stride);
    Write32(entry + 8, buffer);
    D3dMarkDirty(old_stride == stride ? 0x40 : 0x70);
    return Ret(ctx, 12);
}
