// Graphics library: the fixed-function transform flush: the model-view matrix, its inverse
// for lighting, and the composite; with vertex blending the three extra blend matrices too.
#include "guest/console/direct3d_state_flush/flush_common.h"

GUEST_EXTERN(0x1b54f0, d3d_matrix_multiply);
GUEST_EXTERN(0x1b4c50, d3d_push_matrix_transposed);
GUEST_EXTERN(0x1b57d0, d3d_matrix_invert);

namespace guest {
namespace {
constexpr uint32_t kLightingEnable = 0x1BD7A8, kVertexBlend = 0x1BD810, kNormalizeNormals = 0x1BD824;
constexpr uint32_t kDevNeedInverse = 0x5C8, kDevComposite = 0x5F0, kDevView = 0x8D0, kDevWorld = 0xA50;
constexpr uint32_t kMatrixBytes = 64;
constexpr uint32_t kFrameBytes = 2 * kMatrixBytes;

// The matrix method: header and 16 words, transposed by the library's writer.
uint32_t PushMatrix(GuestContext* ctx, uint32_t ret, uint32_t p, uint32_t header, uint32_t matrix) {
    CallStdcall(ctx, ret, d3d_push_matrix_transposed, p, header, matrix);
    return p + 4 + kMatrixBytes;
}

// The header and the first 12 words of the inverse. The inverse leaves its output alone
// when the matrix is singular, so the local is zeroed before each inversion: a singular
// matrix sends 12 zero words, not what the stack held nor an earlier matrix's inverse.
uint32_t PushInverse(GuestContext* ctx, uint32_t ret, uint32_t p, uint32_t header, uint32_t model_view,
                     uint32_t inverse) {
    for (uint32_t i = 0; i < 16; ++i) Write32(inverse + 4 * i, 0);
    CallStdcall(ctx, ret, d3d_matrix_invert, inverse, model_view, Read32(kNormalizeNormals) == 0 ? 1u : 0u);
    Write32(p, header);
    for (uint32_t i = 0; i < 12; ++i) Write32(p + 4 + 4 * i, Read32(inverse + 4 * i));
    return p + 52;
}
}  // namespace
}  // namespace guest

// (device), ret 4.
GUEST_FUNCTION(0x1b9fe0, d3d_flush_transforms) {
    const uint32_t device = Arg(ctx, 0);
    if ((Read32(kDirtyFlags) & 0x80000000) != 0 || (Read32(Read32(device + kDevVertexShader) + 4) & 0x12) != 0)
        return Ret(ctx, 4);
    ctx->esp -= kFrameBytes;
    const uint32_t model_view = ctx->esp, inverse = ctx->esp + kMatrixBytes;
    const bool need_inverse = Read32(device + kDevNeedInverse) != 0 || Read32(kLightingEnable) != 0;
    uint32_t p = TakeWritePointer(ctx, device, 0x1ba00a);
    CallStdcall(ctx, 0x1ba027, d3d_matrix_multiply, model_view, device + kDevWorld, device + kDevView);
    p = PushMatrix(ctx, 0x1ba037, p, 0x400480, model_view);
    if (need_inverse) p = PushInverse(ctx, 0x1ba06b, p, 0x300580, model_view, inverse);
    if (Read32(kVertexBlend) == 0) {
        // The composite goes through the inverse's local, which is no longer needed.
        CallStdcall(ctx, 0x1ba0a0, d3d_matrix_multiply, inverse, model_view, device + kDevComposite);
        p = PushMatrix(ctx, 0x1ba0b0, p, 0x400680, inverse);
    } else {
        p = PushMatrix(ctx, 0x1ba0d0, p, 0x400680, device + kDevComposite);
        Write32(device + kDevWritePointer, p);
        p = TakeWritePointer(ctx, device, 0x1ba0f0);
        for (uint32_t k = 1; k <= 3; ++k) {
            CallStdcall(ctx, 0x1ba118, d3d_matrix_multiply, model_view, device + kDevWorld + kMatrixBytes * k,
                        device + kDevView);
            p = PushMatrix(ctx, 0x1ba12a, p, 0x4004C0 + kMatrixBytes * (k - 1), model_view);
            if (need_inverse)
                p = PushInverse(ctx, 0x1ba160, p, 0x3005C0 + kMatrixBytes * (k - 1), model_view, inverse);
        }
    }
    Write32(device + kDevWritePointer, p);
    ctx->esp += kFrameBytes;
    return Ret(ctx, 4);
}
