// Graphics library: the deferred-state flush that runs before draws. Setters mark their
// group in the dirty-flag word; this runs each marked group's flush once, in a fixed
// order, and clears every bit but the vertex-array and suppression bits. Bits set while
// the routines run are lost, as on the console.
#include "guest/console/direct3d_state_flush/flush_common.h"

GUEST_EXTERN(0x1b8e70, d3d_flush_point_params);
GUEST_EXTERN(0x1b8fe0, d3d_flush_texture_shader_modes);
GUEST_EXTERN(0x1bbcc0, d3d_flush_combiners);
GUEST_EXTERN(0x1b9150, d3d_flush_texture_stages);
GUEST_EXTERN(0x1b9340, d3d_flush_fog);
GUEST_EXTERN(0x1b9520, d3d_flush_texture_transforms);
GUEST_EXTERN(0x1b9cb0, d3d_flush_lighting);
GUEST_EXTERN(0x1b9fe0, d3d_flush_transforms);

namespace guest {
namespace {
constexpr uint32_t kKeptBits = 0xC0000070;

struct FlushGroup {
    uint32_t bits;
    GuestFunction routine;
    uint32_t return_address;
};
constexpr FlushGroup kGroups[] = {
    {0x100, d3d_flush_point_params, 0x1ba1e5},      {0x4000, d3d_flush_texture_shader_modes, 0x1ba1f0},
    {0x800, d3d_flush_combiners, 0x1ba1fb},         {0x0F, d3d_flush_texture_stages, 0x1ba206},
    {0x2000, d3d_flush_fog, 0x1ba211},              {0x400, d3d_flush_texture_transforms, 0x1ba21c},
    {0x1000, d3d_flush_lighting, 0x1ba227},         {0x200, d3d_flush_transforms, 0x1ba232},
};
}  // namespace
}  // namespace guest

// cdecl, no arguments. The word and the device are read once, on entry.
GUEST_FUNCTION(0x1ba1d0, d3d_flush_dirty_state) {
    const uint32_t flags = Read32(kDirtyFlags);
    const uint32_t device = D3dDevicePointer();
    for (const FlushGroup& group : kGroups)
        if ((flags & group.bits) != 0) CallStdcall(ctx, group.return_address, group.routine, device);
    Write32(kDirtyFlags, flags & kKeptBits);
    return Ret(ctx);
}
