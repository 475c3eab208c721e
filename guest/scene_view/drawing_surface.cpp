// The drawing surface's source file, first group: the class object132_b's registration and
// link (its callers pass the package-name text and remove it, as for every registration),
// the colour and border-clip helpers, the surface's destructor pair, texture selection and
// its draw methods.
// Return addresses of calls are chosen inside the calling routine's range where no layout
// is known; the guarded methods' catch slots are [ebp-0x18] and [ebp-0x14].
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x88570, object132_b_destruct);

namespace guest {
namespace {
constexpr ClassRef kDrawingSurfaceClass{0x4483b4, 0x8c4c0, 0x88380, 0, 0x230498};
constexpr ClassRow kDrawingSurfaceRow{kDrawingSurfaceClass, kRootClass, kRootClass, 132, 8, 0x2471ae, 0x8b600,
                                      kNoStaticConstructor, 0, 0x246e44, 1494};

// Image data.
constexpr uint32_t kColourScale = 0x246a80;   // f32
constexpr uint32_t kSurfaceVtable = 0x246a88;
constexpr uint32_t kZero = 0x22a038, kOne = 0x22f1d4, kHalf = 0x22f334;   // f32
constexpr uint32_t kFrameStartName = 0x246b04;   // wide text of the frame-start script event
constexpr uint32_t kNoRedirectSwitch = 0x2c512c;  // non-zero: quads draw the texture itself
constexpr uint32_t kSurfaceBytes = 132;

// object132_b fields.
constexpr uint32_t kClipW = 60, kClipH = 64, kDepth = 76, kClipWInt = 96, kClipHInt = 100, kViewport = 120,
                   kFrame = 124;
// ViewportBase fields and ViewFrame fields.
constexpr uint32_t kViewportDrawer = 92, kViewportTime = 200, kFrameWidth = 168, kFrameHeight = 172;
// TextureObject fields and virtual methods (byte offsets).
constexpr uint32_t kTextureWidth = 52, kTextureHeight = 56, kTextureFlags = 140, kTextureRedirect = 156;
constexpr uint32_t kTexturePrepare = 88, kTextureRelease = 92, kTextureSelect = 124;
// TexturePrepRecord fields.
constexpr uint32_t kPrepScaleU = 40, kPrepScaleV = 44, kPrepSizeU = 48, kPrepSizeV = 52;
// Virtual methods of the surface and of the FrameDrawer, by byte offset.
constexpr uint32_t kSurfaceRunFunction = 16, kSurfaceDrawTile = 96, kDrawerDrawQuad = 144;

uint32_t FloatBitsOf(float f) {
    uint32_t bits;
    __builtin_memcpy(&bits, &f, 4);
    return bits;
}

// Pushes the stack words [esp+from, esp+from+4*count) again, last first: the by-value
// tail (extra, depth, two colours, flags) that the draw methods pass on unchanged.
void PushStackWords(GuestContext* ctx, uint32_t from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Push(ctx, Stack(ctx, from + 4 * (count - 1)));
}
}  // namespace
}  // namespace guest

using namespace guest;

GUEST_FUNCTION(0x8c4c0, class_register_object132_b) { ClassRegisterInline(ctx, kDrawingSurfaceRow); }
GUEST_FUNCTION(0x88380, class_link_object132_b) { ClassLinkInline(ctx, kDrawingSurfaceRow); }

// this-call on a byte colour (output), ret 4: the output's four floats are bytes 2, 1, 0
// and 3 times the colour scale; eax = the output.
GUEST_FUNCTION(0x88490, color_bytes_to_floats) {
    const uint32_t out = Arg(ctx, 0);
    const double scale = ReadF32(kColourScale);
    constexpr uint32_t kByteOf[4] = {2, 1, 0, 3};
    for (uint32_t i = 0; i < 4; ++i)
        WriteF32(out + 4 * i, static_cast<float>(Read8(ctx->ecx + kByteOf[i]) * scale));
    ctx->eax = out;
    return Ret(ctx, 4);
}

namespace guest {
// Moves the point (ecx = &x, edx = &y) that lies outside the rectangle of centre (cx, cy)
// and size (w, h) onto its border along the ray from the centre. Stack: cx, cy, w, h; plain
// ret. The w and h slots are reused for the rectangle's far edges.
void point_clip_to_rect_from_centre(GuestContext* ctx) {
    const uint32_t px = ctx->ecx, py = ctx->edx;
    const float cx = ReadF32(ctx->esp + 4), cy = ReadF32(ctx->esp + 8);
    const double half = ReadF32(kHalf), zero = ReadF32(kZero), one = ReadF32(kOne);
    const float xmin = static_cast<float>(cx - ReadF32(ctx->esp + 12) * half);
    const float ymin = static_cast<float>(cy - ReadF32(ctx->esp + 16) * half);
    WriteF32(ctx->esp + 12, static_cast<float>(static_cast<double>(xmin) + ReadF32(ctx->esp + 12)));
    WriteF32(ctx->esp + 16, static_cast<float>(static_cast<double>(ymin) + ReadF32(ctx->esp + 16)));
    const float xmax = ReadF32(ctx->esp + 12), ymax = ReadF32(ctx->esp + 16);
    float x = ReadF32(px), y = ReadF32(py);
    if (x >= xmin && y >= ymin && x <= xmax && y <= ymax) return Ret(ctx);
    if (y == cy) {
        WriteF32(px, x < cx ? xmin : xmax);
        return Ret(ctx);
    }
    if (x == cx) {
        WriteF32(py, y < cy ? ymin : ymax);
        return Ret(ctx);
    }
    // One edge step: t from the edge along the moving axis, tested before and after rounding.
    auto step = [&](float edge, float centre, float& along, float centre_other, float& other) {
        const double q = (static_cast<double>(edge) - centre) / (static_cast<double>(along) - centre);
        if (!(q >= zero)) return;
        const float t = static_cast<float>(q);
        if (!(t <= one)) return;
        along = edge;
        other = static_cast<float>(centre_other + t * (static_cast<double>(other) - centre_other));
    };
    step(xmin, cx, x, cy, y);
    step(xmax, cx, x, cy, y);
    step(ymin, cy, y, cx, x);
    step(ymax, cy, y, cx, x);
    WriteF32(px, x);
    WriteF32(py, y);
    return Ret(ctx);
}
}  // namespace guest

// this-call on a texture (a, b), ret 8: runs its select virtual; eax = its redirect object
// when it has one, else the texture.
GUEST_FUNCTION(0x884f0, texture_select_and_redirect) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x88506, VirtualTarget(ctx->esi, kTextureSelect / 4), ctx->esi, Stack(ctx, 8), Stack(ctx, 12));
    ctx->eax = Read32(ctx->esi + kTextureRedirect);
    if (ctx->eax == 0) ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (flags), ret 4: eax = this, freed when bit 0 of the flags is set.
GUEST_FUNCTION(0x88540, object132_b_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x88548, object132_b_destruct);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x88558, mem_free_guarded, ctx->esi, kSurfaceBytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call, plain ret.
GUEST_FUNCTION(0x88570, object132_b_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kSurfaceVtable);
    CallThiscall(ctx, 0x8857e, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x88586, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Guarded this-call (texture, x, y, xl, yl, scale, x0, y0, extra, depth, colour, colour2,
// flags), ret 76: the texture tiled from (x0, y0) at the scale, through the draw-tile virtual.
GUEST_FUNCTION(0x885c0, object132_b_draw_pattern) {
    GuardFrameEnter(ctx, 0x19f280, 0xC);
    SetTryState(ctx, 0);
    const uint32_t a = ctx->ebp + 8;   // the first argument
    const uint32_t texture = Read32(a);
    const double scale = ReadF32(a + 20);
    const float u = static_cast<float>(scale * (static_cast<double>(ReadF32(a + 4)) - ReadF32(a + 24)) +
                                       S32(Read32(texture + kTextureWidth)));
    const float v = static_cast<float>(scale * (static_cast<double>(ReadF32(a + 8)) - ReadF32(a + 28)) +
                                       S32(Read32(texture + kTextureHeight)));
    const float ul = static_cast<float>(scale * ReadF32(a + 12));
    const float vl = static_cast<float>(scale * ReadF32(a + 16));
    const uint32_t self = ctx->ecx;
    PushStackWords(ctx, a + 32 - ctx->esp, 11);   // extra, depth, colour, colour2, flags
    PushArgs(ctx, texture, Read32(a + 4), Read32(a + 8), Read32(a + 12), Read32(a + 16), FloatBitsOf(u),
             FloatBitsOf(v), FloatBitsOf(ul), FloatBitsOf(vl));
    ctx->ecx = self;
    Call(ctx, 0x88680, VirtualTarget(self, kSurfaceDrawTile / 4));
    GuardFrameLeave(ctx);
    return Ret(ctx, 76);
}
GUEST_RETHROW_FUNCLET(0x88698, object132_b_draw_pattern_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x886ac, object132_b_draw_pattern_unwind_funclet, 0x246b10);

// Guarded this-call (texture, x, y, xl, yl, extra, depth, colour, colour2, flags), ret 64:
// the whole texture stretched over the rectangle.
GUEST_FUNCTION(0x886d0, object132_b_draw_stretched) {
    GuardFrameEnter(ctx, 0x19f290, 0xC);
    SetTryState(ctx, 0);
    const uint32_t a = ctx->ebp + 8;
    const uint32_t texture = Read32(a);
    const float ul = static_cast<float>(S32(Read32(texture + kTextureWidth)));
    const float vl = static_cast<float>(S32(Read32(texture + kTextureHeight)));
    const uint32_t self = ctx->ecx;
    PushStackWords(ctx, a + 20 - ctx->esp, 11);
    PushArgs(ctx, texture, Read32(a + 4), Read32(a + 8), Read32(a + 12), Read32(a + 16), Read32(kZero),
             Read32(kZero), FloatBitsOf(ul), FloatBitsOf(vl));
    ctx->ecx = self;
    Call(ctx, 0x8876e, VirtualTarget(self, kSurfaceDrawTile / 4));
    GuardFrameLeave(ctx);
    return Ret(ctx, 64);
}
GUEST_RETHROW_FUNCLET(0x88786, object132_b_draw_stretched_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8879a, object132_b_draw_stretched_unwind_funclet, 0x246b3c);

// Guarded this-call (texture, points, uvs, extra, depth, colour, colour2, flags), ret 56:
// the texture prepared for this frame, the uvs scaled to its prepared size, one quad
// through the FrameDrawer. Frame: [ebp-0xe8] the prepared record (200 bytes), [ebp-0x108]
// the four scaled uv pairs; esi = this, edi = the texture, ebx = the viewport.
GUEST_FUNCTION(0x887c0, object132_b_draw_quad) {
    GuardFrameEnter(ctx, 0x19f2a0, 0xFC);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t a = ctx->ebp + 8;
    const uint32_t record = ctx->ebp - 0xE8, scaled = ctx->ebp - 0x108;
    ctx->edi = Read32(a);
    ctx->ebx = Read32(ctx->esi + kViewport);
    if (Read32(kNoRedirectSwitch) == 0) {
        CallThiscall(ctx, 0x88805, VirtualTarget(ctx->edi, kTextureSelect / 4), ctx->edi,
                     Read32(ctx->ebx + kViewportTime), Read32(ctx->ebx + kViewportTime + 4));
        if (Read32(ctx->edi + kTextureRedirect) != 0) ctx->edi = Read32(ctx->edi + kTextureRedirect);
    }
    CallThiscall(ctx, 0x88835, VirtualTarget(ctx->edi, kTexturePrepare / 4), ctx->edi, record,
                 Read32(ctx->ebx + kViewportTime), Read32(ctx->ebx + kViewportTime + 4), 0xFFFFFFFFu,
                 Read32(ctx->ebx + kViewportDrawer));
    const double sx = static_cast<double>(ReadF32(record + kPrepScaleU)) * S32(Read32(record + kPrepSizeU)) /
                      S32(Read32(ctx->edi + kTextureWidth));
    const double sy = static_cast<double>(ReadF32(record + kPrepScaleV)) * S32(Read32(record + kPrepSizeV)) /
                      S32(Read32(ctx->edi + kTextureHeight));
    const uint32_t uvs = Read32(a + 8);
    for (uint32_t i = 0; i < 4; ++i) {
        WriteF32(scaled + 8 * i, static_cast<float>(sx * ReadF32(uvs + 8 * i)));
        WriteF32(scaled + 8 * i + 4, static_cast<float>(sy * ReadF32(uvs + 8 * i + 4)));
    }
    uint32_t flags = Read32(a + 52);
    if ((flags & 0x20000) == 0) flags |= Read32(ctx->edi + kTextureFlags) & 2;
    const uint32_t drawer = Read32(ctx->ebx + kViewportDrawer);
    Push(ctx, flags);
    PushStackWords(ctx, a + 12 - ctx->esp, 10);   // extra, depth, colour, colour2
    PushArgs(ctx, Read32(ctx->esi + kFrame), record, Read32(a + 4), scaled);
    ctx->ecx = drawer;
    Call(ctx, 0x8890e, VirtualTarget(drawer, kDrawerDrawQuad / 4));
    CallThiscall(ctx, 0x8891c, VirtualTarget(ctx->edi, kTextureRelease / 4), ctx->edi, record);
    GuardFrameLeave(ctx);
    return Ret(ctx, 56);
}
GUEST_RETHROW_FUNCLET(0x88937, object132_b_draw_quad_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8894b, object132_b_draw_quad_unwind_funclet, 0x246b60);

// Guarded this-call (frame), ret 4: runs the frame-start script event, then takes the new
// frame and its pixel size as the clip size. Frame: [ebp-0x1c] the event's name index.
GUEST_FUNCTION(0x88f50, object132_b_begin_frame) {
    GuardFrameEnter(ctx, 0x19f2b0, 0x10);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t name = ctx->ebp - 0x1C;
    CallThiscall(ctx, 0x88f7f, name_find_or_add, name, kFrameStartName, 1u);
    CallThiscall(ctx, 0x88f8e, object_find_function_checked, ctx->esi, Read32(name), 0u);
    CallThiscall(ctx, 0x88f9c, VirtualTarget(ctx->esi, kSurfaceRunFunction / 4), ctx->esi, ctx->eax, 0u, 0u);
    const uint32_t frame = Read32(ctx->ebp + 8);
    Write32(ctx->esi + kFrame, frame);
    WriteF32(ctx->esi + kClipW, static_cast<float>(S32(Read32(frame + kFrameWidth))));
    Write32(ctx->esi + kClipWInt, FpuToInt32(ctx, ReadF32(ctx->esi + kClipW)));
    WriteF32(ctx->esi + kClipH, static_cast<float>(S32(Read32(frame + kFrameHeight))));
    Write32(ctx->esi + kClipHInt, FpuToInt32(ctx, ReadF32(ctx->esi + kClipH)));
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x8900b, object132_b_begin_frame_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8901f, object132_b_begin_frame_unwind_funclet, 0x246b90);
