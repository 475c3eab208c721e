// The render device's normalisation cube map: every texel of each face holds the packed unit
// direction from the cube's centre through it, computed into one linear buffer and swizzled
// into the face's surface.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x11ea80, render_pack_colour);
GUEST_EXTERN(0x1aefa0, d3d_create_cube_texture);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b0d90, d3d_cube_texture_get_cube_map_surface);
GUEST_EXTERN(0x1b0ee0, d3d_surface_lock_rect);
GUEST_EXTERN(0x1c0ec9, gfx_vec3_normalize);
GUEST_EXTERN(0x1DED4A, swizzle_rect_copy);

namespace guest {
namespace {
constexpr uint32_t kCentre = 0x22f1d4;          // f32 subtracted to centre the face coordinates
constexpr uint32_t kFaceTable = 0x11b004;
constexpr uint32_t kCubeTexture = 304, kTextureBytes = 456, kCategoryBytes = 464;
constexpr uint32_t kFormatSwizzled32 = 7;
constexpr uint32_t kOne = 0x3F800000, kMinusOne = 0xBF800000;
constexpr uint32_t kEFail = 0x80004005;

// Frame below the four saved registers: the direction, the locked pair, the surface, the
// extent and the row value.
constexpr uint32_t kVector = 0x00, kLockPitch = 0x0C, kLockBits = 0x10, kSurface = 0x14, kExtent = 0x18,
                   kRowValue = 0x1C, kFrameBytes = 0x20;

void StoreDirection(GuestContext* ctx, uint32_t x, uint32_t y, uint32_t z) {
    Write32(ctx->esp + kVector, x);
    Write32(ctx->esp + kVector + 4, y);
    Write32(ctx->esp + kVector + 8, z);
}
}  // namespace
}  // namespace guest

// Entered in the middle of the push of the packing's weight; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0x11af4c, render_create_normalization_cube_map_11af4c);

// this-call (edge), ret 4: eax = 0, or E_FAIL when the cube texture cannot be created. The
// texture goes to device +304 and its page-rounded size to the counters at +456 and +464.
GUEST_FUNCTION(0x11adc0, render_create_normalization_cube_map) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kFrameBytes;
    ctx->esi = ctx->ecx;
    const uint32_t edge = Stack(ctx, kFrameBytes + 0x14);
    CallStdcall(ctx, 0x11addf, d3d_create_cube_texture, edge, 1u, 0u, kFormatSwizzled32, 0u, ctx->esi + kCubeTexture);
    if (S32(ctx->eax) < 0) {
        ctx->eax = kEFail;
    } else {
        CallCdecl(ctx, 0x11adf3, mem_operator_new, edge * edge * 4);
        ctx->ebx = ctx->eax;
        // The game goes on without testing the buffer and would write the texels at address 0.
        if (ctx->ebx == 0) FailGuestState(ctx, 0x11adc0, "the texel buffer could not be allocated");
        ctx->edi = ctx->ebx;
        for (ctx->ebp = 0; ctx->ebp < 6; ++ctx->ebp) {
            CallStdcall(ctx, 0x11ae13, d3d_cube_texture_get_cube_map_surface, Read32(ctx->esi + kCubeTexture),
                        ctx->ebp, 0u, ctx->esp + kSurface);
            if (edge != 0) {
                WriteF32(ctx->esp + kExtent, static_cast<float>(UnsignedToDouble(edge - 1)));
                const double centre = ReadF32(kCentre);
                for (uint32_t y = 0; y < edge; ++y) {
                    const double extent = ReadF32(ctx->esp + kExtent);
                    WriteF32(ctx->esp + kRowValue, static_cast<float>(2.0 * (UnsignedToDouble(y) / extent) - centre));
                    for (uint32_t x = 0; x < edge; ++x) {
                        const double u = 2.0 * (UnsignedToDouble(x) / ReadF32(ctx->esp + kExtent)) - centre;
                        const float v = ReadF32(ctx->esp + kRowValue);
                        switch (uint32_t t = JumpTableTarget(kFaceTable, ctx->ebp)) {
                        case 0x11aea3: StoreDirection(ctx, kOne, F32Word(-v), F32Word(-u)); break;        // +X
                        case 0x11aebd: StoreDirection(ctx, kMinusOne, F32Word(-v), F32Word(u)); break;    // -X
                        case 0x11aed5: StoreDirection(ctx, F32Word(u), kOne, F32Word(v)); break;          // +Y
                        case 0x11aeeb: StoreDirection(ctx, F32Word(u), kMinusOne, F32Word(-v)); break;    // -Y
                        case 0x11af03: StoreDirection(ctx, F32Word(u), F32Word(-v), kOne); break;         // +Z
                        case 0x11af1b: StoreDirection(ctx, F32Word(-u), F32Word(-v), kMinusOne); break;   // -Z
                        default: FailJumpTable(ctx, 0x11ae9c, t);
                        }
                        CallStdcall(ctx, 0x11af44, gfx_vec3_normalize, ctx->esp + kVector, ctx->esp + kVector);
                        CallCdecl(ctx, 0x11af57, render_pack_colour, ctx->esp + kVector, kOne);
                        Write32(ctx->edi, ctx->eax);
                        ctx->edi += 4;
                        YieldCheck(ctx);
                    }
                    YieldCheck(ctx);
                }
            }
            CallStdcall(ctx, 0x11af8a, d3d_surface_lock_rect, Read32(ctx->esp + kSurface), ctx->esp + kLockPitch, 0u, 0u);
            CallStdcall(ctx, 0x11afa4, swizzle_rect_copy, ctx->ebx, 0u, 0u, Read32(ctx->esp + kLockBits), edge, edge, 0u,
                        4u);
            CallStdcall(ctx, 0x11afaf, d3d_resource_release, Read32(ctx->esp + kSurface));
            ctx->edi = ctx->ebx;
            YieldCheck(ctx);
        }
        if (ctx->ebx != 0) CallCdecl(ctx, 0x11afcc, mem_operator_delete, ctx->ebx);
        const uint32_t bytes = (edge * edge * 24 + 4095) & ~4095u;
        Write32(ctx->esi + kTextureBytes, Read32(ctx->esi + kTextureBytes) + bytes);
        Write32(ctx->esi + kCategoryBytes, Read32(ctx->esi + kCategoryBytes) + bytes);
        ctx->eax = 0;
    }
    ctx->esp += kFrameBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
