// Immediate screen quads: one textured, coloured quad in screen coordinates sent vertex by
// vertex through the library's immediate vertex data, with the pre-transformed format
// 0x144 as the vertex shader and no pixel shader. Each vertex is its texture coordinate
// (register 9), then its position (register -1, z 0.5, w 1.0), which emits it.
// Calls push return addresses chosen inside the calling routine's range.
#include <bit>

#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x1b4630, d3d_set_pixel_shader);
GUEST_EXTERN(0x1b2920, d3d_begin);
GUEST_EXTERN(0x1b2960, d3d_end);
GUEST_EXTERN(0x1b2830, d3d_set_vertex_data_2f);
GUEST_EXTERN(0x1b2870, d3d_set_vertex_data_4f);
GUEST_EXTERN(0x1b28d0, d3d_set_vertex_data_color);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kScreenFormat = 0x144;
constexpr uint32_t kTriangleFan = 7;
constexpr uint32_t kColourRegister = 3, kCoordRegister = 9, kPositionRegister = 0xFFFFFFFFu;
constexpr uint32_t kHalf = 0x3F000000, kOne = 0x3F800000;  // pushed as immediates

struct QuadReturns {
    uint32_t shader, pixel_shader, begin, colour;
};

// The common start: eax = E_FAIL and false with the frame closed; otherwise the shaders
// selected and the primitive begun with its colour.
bool BeginQuad(GuestContext* ctx, uint32_t context, uint32_t colour, const QuadReturns& r) {
    if (Read8(context + kFrameOpen) == 0) {
        ctx->eax = kEFail;
        return false;
    }
    if (Read32(context + kVertexShader) != kScreenFormat) {
        CallStdcall(ctx, r.shader, d3d_set_vertex_shader, kScreenFormat);
        Write32(context + kVertexShader, kScreenFormat);
    }
    if (Read32(context + kPixelShader) != 0) {
        CallStdcall(ctx, r.pixel_shader, d3d_set_pixel_shader, 0u);
        Write32(context + kPixelShader, 0);
    }
    CallStdcall(ctx, r.begin, d3d_begin, kTriangleFan);
    CallStdcall(ctx, r.colour, d3d_set_vertex_data_color, kColourRegister, colour);
    return true;
}

void SendVertex(GuestContext* ctx, uint32_t return_address, uint32_t s, uint32_t t, uint32_t x, uint32_t y) {
    CallStdcall(ctx, return_address, d3d_set_vertex_data_2f, kCoordRegister, s, t);
    CallStdcall(ctx, return_address + 0x16, d3d_set_vertex_data_4f, kPositionRegister, x, y, kHalf, kOne);
}

uint32_t AddF32(uint32_t a, uint32_t b) {
    return std::bit_cast<uint32_t>(std::bit_cast<float>(a) + std::bit_cast<float>(b));
}
}  // namespace
}  // namespace guest

// this-call (x, y, width, height, unused word, u, v, u-size, v-size, colour), ret 40:
// eax = 0, or E_FAIL with the frame closed.
GUEST_FUNCTION(0x121540, render_draw_tile) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t x = Stack(ctx, 8), y = Stack(ctx, 12), w = Stack(ctx, 16), h = Stack(ctx, 20);
    const uint32_t u = Stack(ctx, 28), v = Stack(ctx, 32), us = Stack(ctx, 36), vs = Stack(ctx, 40);
    if (BeginQuad(ctx, ctx->esi, Stack(ctx, 44), {0x121558, 0x12156f, 0x12157a, 0x121587})) {
        SendVertex(ctx, 0x12159d, u, v, x, y);
        SendVertex(ctx, 0x1215d1, u, AddF32(v, vs), x, AddF32(y, h));
        SendVertex(ctx, 0x121605, AddF32(u, us), AddF32(v, vs), AddF32(x, w), AddF32(y, h));
        SendVertex(ctx, 0x121639, AddF32(u, us), v, AddF32(x, w), y);
        Call(ctx, 0x121671, d3d_end);
        ctx->eax = 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 40);
}

// this-call (corners 4 x {x, y}, coordinates 4 x {u, v}, colour), ret 12: eax = 0, or
// E_FAIL with the frame closed.
GUEST_FUNCTION(0x121680, render_draw_quad) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ctx->edi = Stack(ctx, 0x10);
    if (BeginQuad(ctx, ctx->ecx, Stack(ctx, 0x14), {0x121699, 0x1216ae, 0x1216b9, 0x1216c6})) {
        for (uint32_t i = 0; i < 4; ++i)
            SendVertex(ctx, 0x1216dd, Read32(ctx->edi + 8 * i), Read32(ctx->edi + 8 * i + 4), Read32(ctx->esi + 8 * i),
                       Read32(ctx->esi + 8 * i + 4));
        Call(ctx, 0x12172e, d3d_end);
        ctx->eax = 0;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
