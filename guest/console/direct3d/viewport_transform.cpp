// Graphics library: the viewport transform. The viewport, the render-target scale and the
// depth settings become the GPU's viewport offset, scale and clip range, and, for the
// fixed-function vertex path, a composite of the projection and the viewport matrix.
// The arithmetic is x87: every chain stays in double and rounds to float where it is
// stored, in the push buffer or in the viewport matrix (which the w-buffer step reads
// back from); only the matrix product is four-wide single precision.
#include <initializer_list>

#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b54f0, d3d_matrix_multiply);

namespace guest {
namespace {
constexpr uint32_t kDevWBufferFactor = 0x5B8, kDevWBufferScale = 0x5C0, kDevDepthScale = 0x5C4;
constexpr uint32_t kDevScaleX = 0x5CC, kDevScaleY = 0x5D0;
constexpr uint32_t kDevComposite = 0x5F0, kDevProjection = 0x910, kDevVertexShader = 0x4F8;
constexpr uint32_t kDevViewport = 0xB50;  // X, Y, width, height (u32), min Z, max Z, offset X, Y
constexpr uint32_t kHalf = 0x22F334, kNegOne = 0x23D0A8, kOne = 0x22F1D4, kZero = 0x22A038;

// The inputs as the x87 loads them: the unsigned integers and the floats exactly.
struct Viewport {
    double x, y, width, height, min_z, max_z, offset_x, offset_y, scale_x, scale_y, depth_scale;
};
Viewport ReadViewport(uint32_t device) {
    const uint32_t v = device + kDevViewport;
    return {double(Read32(v)), double(Read32(v + 4)), double(Read32(v + 8)), double(Read32(v + 12)),
            ReadF32(v + 16), ReadF32(v + 20), ReadF32(v + 24), ReadF32(v + 28),
            ReadF32(device + kDevScaleX), ReadF32(device + kDevScaleY), ReadF32(device + kDevDepthScale)};
}
uint32_t RenderState(uint32_t state) { return Read32(kD3dRenderState + 4 * state); }
uint32_t WriteFour(uint32_t p, uint32_t method, double a, double b, double c, double d) {
    Write32(p, 0x100000 | method);
    WriteF32(p + 4, static_cast<float>(a));
    WriteF32(p + 8, static_cast<float>(b));
    WriteF32(p + 12, static_cast<float>(c));
    WriteF32(p + 16, static_cast<float>(d));
    return p + 20;
}
}  // namespace
}  // namespace guest

// ecx = device, edx = write position: eax = the position after 3, 8 or 13 words. The
// caller has made room and stores the position.
GUEST_FUNCTION(0x1b1c60, d3d_write_viewport_and_clip) {
    const uint32_t device = ctx->ecx;
    uint32_t p = ctx->edx;
    const Viewport v = ReadViewport(device);
    const double h = ReadF32(kHalf);
    double xo = v.x * v.scale_x + v.offset_x, yo = v.y * v.scale_y + v.offset_y;
    const uint32_t flags = Read32(device + kDevFlags);
    if ((flags & 0x8000) != 0 && RenderState(133) != 0) {  // half-pixel correction with multisampling
        xo -= h;
        yo -= h;
    }
    double near_z, far_z;
    if ((Read8(Read32(device + kDevVertexShader) + 4) & 0x12) != 0) {
        if ((flags & 0x200) == 0) {
            const double sx = v.width * v.scale_x * h, sy = v.height * v.scale_y * ReadF32(kNegOne);
            const double sz = (v.max_z - v.min_z) * v.depth_scale, oz = v.min_z * v.depth_scale;
            p = WriteFour(p, 0xA20, xo + sx, yo - sy, oz, 0);
            p = WriteFour(p, 0xAF0, sx, sy, sz, 0);
        }
        near_z = ReadF32(kZero);
        far_z = v.depth_scale;
    } else {
        p = WriteFour(p, 0xA20, xo, yo, 0, 0);
        if (RenderState(124) == 2) {  // w-buffering
            near_z = double{ReadF32(device + kDevWBufferScale)} * ReadF32(device + kDevWBufferFactor) * v.depth_scale;
            far_z = v.depth_scale;
        } else {
            near_z = v.min_z * v.depth_scale;
            far_z = v.max_z * v.depth_scale;
        }
    }
    Write32(p, 0x80394);
    WriteF32(p + 4, static_cast<float>(near_z));
    WriteF32(p + 8, static_cast<float>(far_z));
    ctx->eax = p + 12;
    return Ret(ctx);
}

// No arguments: composite = projection x viewport matrix, and the fixed-function vertex
// state is marked for the next draw. The viewport matrix lives on the stack.
GUEST_FUNCTION(0x1b1270, d3d_update_composite_matrix) {
    const uint32_t device = D3dDevicePointer();
    const Viewport v = ReadViewport(device);
    float m[16] = {};
    m[0] = static_cast<float>(v.width * v.scale_x * ReadF32(kHalf));
    m[5] = static_cast<float>(v.height * v.scale_y * ReadF32(kNegOne));
    m[10] = static_cast<float>((v.max_z - v.min_z) * v.depth_scale);
    m[12] = m[0];
    m[13] = -m[5];
    m[14] = static_cast<float>(v.min_z * v.depth_scale);
    m[15] = ReadF32(kOne);
    if (RenderState(124) == 2) {  // the stored elements times k, k itself kept in double
        const double k = ReadF32(device + kDevWBufferScale) * v.depth_scale;
        for (int i : {0, 5, 10, 12, 13, 14}) m[i] = static_cast<float>(m[i] * k);
        m[15] = static_cast<float>(k);
    }
    const uint32_t saved_esp = ctx->esp;
    ctx->esp = (ctx->esp - 0x40) & ~15u;
    const uint32_t matrix = ctx->esp;
    for (int i = 0; i < 16; ++i) WriteF32(matrix + 4 * i, m[i]);
    CallStdcall(ctx, 0x1b1391, d3d_matrix_multiply, device + kDevComposite, device + kDevProjection, matrix);
    ctx->esp = saved_esp;
    D3dMarkDirty(0x200);
    return Ret(ctx);
}

// (out, a, b), ret 12: out = a x b in single precision; out may be a or b.
GUEST_FUNCTION(0x1b54f0, d3d_matrix_multiply) {
    const uint32_t out = Arg(ctx, 0), a = Arg(ctx, 1), b = Arg(ctx, 2);
    float r[16];
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t col = 0; col < 4; ++col) {
            float sum = ReadF32(a + 16 * row) * ReadF32(b + 4 * col);
            for (uint32_t c = 1; c < 4; ++c) sum += ReadF32(a + 16 * row + 4 * c) * ReadF32(b + 16 * c + 4 * col);
            r[4 * row + col] = sum;
        }
    for (int i = 0; i < 16; ++i) WriteF32(out + 4 * i, r[i]);
    return Ret(ctx, 12);
}
