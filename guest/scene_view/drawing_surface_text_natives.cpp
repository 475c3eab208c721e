// The drawing surface's source file, text and tile group: the drawing object's constructor,
// the clipped tile and the cast to actor2480.
#include <bit>

#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x884f0, texture_select_and_redirect);
GUEST_EXTERN(0x1c070, plane_construct_vector_w);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kDrawingVtable = 0x246a88;
constexpr uint32_t kSourceFileText = 0x246e44;
constexpr uint32_t kSourceNotNullText = 0x246fbc;
constexpr uint32_t kDrawTileName = 0x246f98;
constexpr uint32_t kFrameHandler = 0x19f3a0;
constexpr uint32_t kZeroConstant = 0x22a038;
constexpr uint32_t kOneConstant = 0x22f1d4;
constexpr uint32_t kKeepSourceWord = 0x2c512c;  // non-zero: draw the given source, never its replacement
constexpr ClassRef kActor2480Class{0x448bbc, 0xc9e50, 0xca870, 0, 0x230498};

constexpr uint32_t kRecordBytes = 184;  // the source's description record, below the two catch slots
constexpr int32_t kRecord = -0x18 - static_cast<int32_t>(kRecordBytes);

float F32(double v) { return static_cast<float>(v); }
uint32_t F32Bits(float v) { return std::bit_cast<uint32_t>(v); }
}  // namespace
}  // namespace guest

using namespace guest;

// cdecl (address): the class's internal constructor; 0 returns at once.
GUEST_FUNCTION(0x8b600, object132_b_construct) {
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0x8b60c, object_base_construct, ctx->esi);
    Write32(ctx->esi, kDrawingVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (source, X, Y, width, height, U, V, source width, source height, two words,
// two 16-byte colour records by value, flags), ret 80: clips the rectangle to the frame
// (+124), scales the source rectangle to the source's description and hands the tile to
// the viewport's drawing interface.
GUEST_FUNCTION(0x8b610, draw_tile_clipped) {
    GuardFrameEnter(ctx, kFrameHandler, kRecordBytes + 8);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t a = ctx->ebp + 8;  // the first argument word
    auto arg = [&](uint32_t i) { return a + 4 * i; };
    if (Read32(arg(0)) == 0) CallCdecl(ctx, 0x8b64b, guest_assert_fail, kSourceNotNullText, kSourceFileText, 40u);

    const uint32_t frame = Read32(ctx->esi + 124);
    const uint32_t viewport = Read32(ctx->esi + 120);
    const float zero = ReadF32(kZeroConstant);
    float x = ReadF32(arg(1)), y = ReadF32(arg(2)), w = ReadF32(arg(3)), h = ReadF32(arg(4));
    float u = ReadF32(arg(5)), v = ReadF32(arg(6)), sw = ReadF32(arg(7)), sh = ReadF32(arg(8));
    if (!(w > zero) || !(h > zero)) goto done;
    {
        const float right = F32(double(x) + w), bottom = F32(double(y) + h);
        if (!(right > zero) || !(bottom > zero)) goto done;
        if (!(x < ReadF32(frame + 184)) || !(y < ReadF32(frame + 188))) goto done;
        if (x < zero) {  // left edge
            const float r = F32(double(x) / w);
            w = right;
            x = zero;
            u = F32(double(u) - double(r) * sw);
            sw = F32(double(sw) + double(r) * sw);
        }
        if (y < zero) {  // top edge
            const float r = F32(double(y) / h);
            h = bottom;
            y = zero;
            v = F32(double(v) - double(r) * sh);
            sh = F32(double(sh) + double(r) * sh);
        }
        const float one = ReadF32(kOneConstant);
        const float room_x = F32(double(ReadF32(frame + 184)) - x);
        if (w > room_x) {  // right edge
            sw = F32(double(sw) * (double(one) + (double(room_x) - w) / w));
            w = room_x;
        }
        const float room_y = F32(double(ReadF32(frame + 188)) - y);
        if (h > room_y) {  // bottom edge
            sh = F32(double(sh) * (double(one) + (double(room_y) - h) / h));
            h = room_y;
        }
    }
    ctx->edi = Read32(arg(0));
    if (Read32(kKeepSourceWord) == 0) {
        CallThiscall(ctx, 0x8b7a4, texture_select_and_redirect, ctx->edi, Read32(viewport + 200),
                     Read32(viewport + 204));
        ctx->edi = ctx->eax;
    }
    {
        const uint32_t record = ctx->ebp + static_cast<uint32_t>(kRecord);
        CallThiscall(ctx, 0x8b7c8, VirtualTarget(ctx->edi, 88 / 4), ctx->edi, record, Read32(viewport + 200),
                     Read32(viewport + 204), 0xFFFFFFFFu, Read32(viewport + 92));
        const double su = double(ReadF32(record + 40)) * S32(Read32(record + 48)) / S32(Read32(ctx->edi + 52));
        const double sv = double(ReadF32(record + 44)) * S32(Read32(record + 52)) / S32(Read32(ctx->edi + 56));
        u = F32(u * su);
        sw = F32(sw * su);
        v = F32(v * sv);
        sh = F32(sh * sv);
        uint32_t flags = Read32(arg(19));
        if ((flags & 0x20000) == 0) flags |= Read32(ctx->edi + 140) & 2;

        // The drawing interface's slot 140, its arguments pushed from the last.
        ctx->ebx = Read32(viewport + 92);
        Push(ctx, flags);
        ctx->esp -= 16;
        CallThiscall(ctx, 0x8b84c, plane_construct_vector_w, ctx->esp, arg(15));
        ctx->esp -= 16;
        CallThiscall(ctx, 0x8b85e, plane_construct_vector_w, ctx->esp, arg(11));
        PushArgs(ctx, frame, record, F32Bits(x), F32Bits(y), F32Bits(w), F32Bits(h), F32Bits(u), F32Bits(v),
                 F32Bits(sw), F32Bits(sh), Read32(arg(9)), Read32(arg(10)));
        ctx->ecx = ctx->ebx;
        Call(ctx, 0x8b8a6, VirtualTarget(ctx->ebx, 140 / 4));
        CallThiscall(ctx, 0x8b8b4, VirtualTarget(ctx->edi, 92 / 4), ctx->edi, record);
    }
done:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 80);
}
GUEST_RETHROW_FUNCLET(0x8b8d4, draw_tile_clipped_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8b8e8, draw_tile_clipped_unwind_funclet, kDrawTileName);

// cdecl (object): the object when its class chain holds actor2480, else 0.
GUEST_FUNCTION(0x8b5a0, cast_to_actor2480) { ClassCast(ctx, kActor2480Class, 0x8b5a0, 0x8b5a0); }
