// Graphics library: storing transforms, with the projection's near and far w and its
// affine flag derived at once.
#include "guest/console/direct3d/device.h"

GUEST_EXTERN(0x1b1270, d3d_update_composite_matrix);
GUEST_EXTERN(0x1b42f0, d3d_refresh_passthrough_program);

namespace guest {
namespace {
constexpr uint32_t kDirtyFlags = 0x1BD430;
constexpr uint32_t kTransformDirtyFlags = 0x1BC328;  // d3d_transform_dirty_flags: one word per state
constexpr uint32_t kWBufferScale = 0x22F1D4, kTransformZero = 0x22A038;
constexpr uint32_t kDevWNear = 0x5B8, kDevWFar = 0x5BC, kDevWScale = 0x5C0, kDevTransforms = 0x8D0;
constexpr uint32_t kProjectionState = 1, kAffineProjection = 0x2;
}  // namespace
}  // namespace guest

// (state s, matrix), ret 8: stores transform s and marks its groups dirty; the projection
// also gets its w at the near and far planes and the affine flag. No bound on s: the
// game's states index the table and the record.
GUEST_FUNCTION(0x1aefd0, d3d_set_transform) {
    uint32_t s = Arg(ctx, 0), source = Arg(ctx, 1);
    uint32_t device = D3dDevicePointer();
    uint32_t stored = device + kDevTransforms + 64 * s;
    for (uint32_t i = 0; i < 64; i += 4) Write32(stored + i, Read32(source + i));
    Write32(kDirtyFlags, Read32(kDirtyFlags) | Read32(kTransformDirtyFlags + 4 * s));
    if (s != kProjectionState) return Ret(ctx, 8);

    auto m = [&](uint32_t r, uint32_t c) { return ReadF32(stored + 4 * (4 * r + c)); };
    float z = ReadF32(kTransformZero);
    if (m(2, 2) == m(2, 3) || m(2, 2) == z) {
        Write32(device + kDevWNear, 0);
        Write32(device + kDevWFar, 0x3F800000);
        WriteF32(device + kDevWScale, static_cast<float>(ReadF32(kWBufferScale) / 1.0));
    } else {
        double m22 = m(2, 2), m23 = m(2, 3), m32 = m(3, 2), m33 = m(3, 3);
        WriteF32(device + kDevWNear, static_cast<float>(m33 - m23 * (m32 / m22)));
        double w_far = m33 + m23 * ((m33 - m32) / (m22 - m23));
        WriteF32(device + kDevWFar, static_cast<float>(w_far));
        WriteF32(device + kDevWScale, static_cast<float>(ReadF32(kWBufferScale) / w_far));
    }
    uint32_t flags = Read32(device + kDevFlags) & ~kAffineProjection;
    if (m(0, 3) == z && m(1, 3) == z && m(2, 3) == z && Read32(stored + 60) == 0x3F800000) flags |= kAffineProjection;
    Write32(device + kDevFlags, flags);
    Call(ctx, 0x1af0c7, d3d_update_composite_matrix);
    ctx->ecx = D3dDevicePointer();
    Call(ctx, 0x1af0d2, d3d_refresh_passthrough_program);
    return Ret(ctx, 8);
}
