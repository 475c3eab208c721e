// The drawing surface's source file, further natives: the gauge, the clipped tile, the
// object and scene-view renders, and the line, location and projection natives.
// Return addresses of calls are chosen inside the calling routine where no layout is known;
// each native keeps its parameters in its guard frame, esi = this, edi = the script frame.
// The rethrow funclets load the caught value into eax and address the throw slot with ecx.
// Code immediates: the gauge's band flags 0x104 and its defaults 6 and 3, the render
// view's defaults 90 and 1, the 8 and 0 given with a location and the 1.0 of a 2D point.
#include "guest/engine/drawing_surface/surface_natives.h"
#include "guest/engine/script_interpreter/script_location.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x88490, color_bytes_to_floats);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x84660, scene_frame_set_view);
GUEST_EXTERN(0x83b70, scene_frame_compute_projection);

namespace guest {
namespace {
// Image data: the shared f32 zero and one, and the gauge's edge factor.
constexpr uint32_t kZero = 0x22a038, kOne = 0x22f1d4, kEdgeFactor = 0x22f334;
constexpr uint32_t kNoTextureFormat = 0x246dc8;
constexpr uint32_t kNewFrameText = 0x246e3c, kSourceFileText = 0x246e44, kNewFrameLine = 1191;

// object132_b fields.
constexpr uint32_t kSpacing = 44, kOriginX = 52, kOriginY = 56, kClipW = 60, kClipH = 64, kPenX = 68, kPenY = 72,
                   kStyle = 80, kLineHeight = 84, kDrawColour = 88, kViewport = 120, kFrame = 124, kRenderer = 128;
constexpr uint32_t kSurfaceDrawTile = 96;   // virtual, byte offset
// ViewportBase: the viewed actor and the FrameDrawer; the viewed actor's fields.
constexpr uint32_t kViewedActor = 48, kDrawer = 92, kFieldOfView = 1400, kViewMode = 2524;
// ViewFrame: its viewport and screen rectangle.
constexpr uint32_t kFrameWidth = 168, kFrameHeight = 172, kFrameLeft = 176, kFrameTop = 180;
// Operations of the SceneRenderer and the FrameDrawer, by byte offset.
constexpr uint32_t kRendererNewFrame = 104, kRendererFinishScene = 112, kRendererScene = 116, kRendererObject = 124,
                   kRendererProject = 128, kRendererAtLocation = 160, kRendererLine = 164;
constexpr uint32_t kDrawerPreRender = 180, kDrawerLine3d = 148, kDrawerLine2d = 152, kDrawerLine2dRaw = 156;
constexpr uint32_t kRenderedBit = 2;   // bit 1 of an object's +40 word
constexpr uint32_t kBandFlags = 0x104, kPointW = 0x3f800000;   // the 2D points' 1.0

uint32_t Local(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
uint32_t LocalWord(GuestContext* ctx, int32_t offset) { return Read32(Local(ctx, offset)); }
float LocalF32(GuestContext* ctx, int32_t offset) { return ReadF32(Local(ctx, offset)); }
uint32_t Result(GuestContext* ctx) { return Read32(ctx->ebp + 12); }

// A native's guard frame: this in esi, the script frame in edi, try state 0.
void NativeEnter(GuestContext* ctx, uint32_t handler, uint32_t locals) {
    GuardFrameEnter(ctx, handler, locals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
}
void NativeLeave(GuestContext* ctx) {
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}

// The surface's draw-tile virtual: (texture, x, y, w, h, u, v, source w, source h) as
// f32 bits, then 0.0, the +76 word, the colour and zero colour at their addresses, flags.
struct TileArgs {
    uint32_t texture, x, y, w, h, u, v, sw, sh;
};
void DrawTile(GuestContext* ctx, const TileArgs& t, uint32_t colour, uint32_t zero_colour, uint32_t flags,
              uint32_t ret) {
    Push(ctx, flags);
    for (int i = 3; i >= 0; --i) Push(ctx, Read32(zero_colour + 4 * static_cast<uint32_t>(i)));
    for (int i = 3; i >= 0; --i) Push(ctx, Read32(colour + 4 * static_cast<uint32_t>(i)));
    Push(ctx, Read32(ctx->esi + 76));
    Push(ctx, Read32(kZero));
    PushArgs(ctx, t.texture, t.x, t.y, t.w, t.h, t.u, t.v, t.sw, t.sh);
    ctx->ecx = ctx->esi;
    Call(ctx, ret, VirtualTarget(ctx->esi, kSurfaceDrawTile / 4));
}
void ConvertColour(GuestContext* ctx, uint32_t bytes, uint32_t out, uint32_t ret) {
    CallThiscall(ctx, ret, color_bytes_to_floats, bytes, out);
}
// The surface's colour as four floats straight into 16 bytes reserved on the stack.
void PushColour(GuestContext* ctx, uint32_t ret) {
    ctx->esp -= 16;
    ConvertColour(ctx, ctx->esi + kDrawColour, ctx->esp, ret);
}
void PushWords(GuestContext* ctx, uint32_t at, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) Push(ctx, Read32(at + 4 * i));
}
}  // namespace
}  // namespace guest

using namespace guest;

// ---- the gauge ----

namespace guest {
namespace {
// The gauge's frame: its eleven parameters, then the working values kept for the entry.
constexpr int32_t kGBackground = -0x40, kGFill = -0x3c, kGWidth = -0x38, kGHeight = -0x34, kGU = -0x30, kGV = -0x2c,
                  kGSourceW = -0x28, kGSourceH = -0x24, kGLevel = -0x20, kGEdge = -0x1c, kGSteps = -0x18;
constexpr int32_t kGX = -0x44, kGY = -0x48, kGRatio = -0x4c, kGHalfEdge = -0x50, kGFlags = -0x54,
                  kGStepColour = -0x58, kGBandColour = -0x5c, kGBandHeight = -0x60, kGColour = -0x78,
                  kGZeroColour = -0x88, kGBandY = -0x8c, kGBandV = -0x90, kGBand = -0x94, kGBandTexels = -0x98;
constexpr uint32_t kGaugeLocals = 0x98 - 0xC;

TileArgs WholeBox(GuestContext* ctx, uint32_t texture) {
    return {texture,
            LocalWord(ctx, kGX),
            LocalWord(ctx, kGY),
            LocalWord(ctx, kGWidth),
            LocalWord(ctx, kGHeight),
            LocalWord(ctx, kGU),
            LocalWord(ctx, kGV),
            LocalWord(ctx, kGSourceW),
            LocalWord(ctx, kGSourceH)};
}
void ClearZeroColour(GuestContext* ctx) {
    for (uint32_t i = 0; i < 4; ++i) Write32(Local(ctx, kGZeroColour) + 4 * i, Read32(kZero));
}
void GaugeTile(GuestContext* ctx, const TileArgs& t, uint32_t convert_ret, uint32_t draw_ret) {
    ConvertColour(ctx, ctx->esi + kDrawColour, Local(ctx, kGColour), convert_ret);
    DrawTile(ctx, t, Local(ctx, kGColour), Local(ctx, kGZeroColour), LocalWord(ctx, kGFlags), draw_ret);
}
}  // namespace

// Native (frame, result), ret 8: background, fill, width, height, u, v, source width and
// height, level, edge = 6, steps = 3. A box of the background with its lower part (the
// level) in the fill and a soft edge of translucent fill bands; the pen stays.
static void object132_b_native_draw_gauge_body(GuestContext* ctx, int entry) {
    double one = 0, level = 0, height = 0, source_h = 0, edge = 0, ratio = 0, k = 0;
    if (entry == 1) goto level_above_zero;
    NativeEnter(ctx, 0x19f2f0, kGaugeLocals);
    {
        constexpr NativeParameter kParameters[] = {
            {kGBackground, 4, 0x89d56}, {kGFill, 4, 0x89d72},     {kGWidth, 4, 0x89d8e},    {kGHeight, 4, 0x89daa},
            {kGU, 4, 0x89dc6},          {kGV, 4, 0x89de2},        {kGSourceW, 4, 0x89dfe},  {kGSourceH, 4, 0x89e1a},
            {kGLevel, 4, 0x89e36},      {kGEdge, 4, 0x89e56, 6},  {kGSteps, 4, 0x89e76, 3}};
        ReadNativeParameters(ctx, ctx->edi, kParameters);
    }
    {
        const float lowest = ReadF32(kOne);   // each below 1.0 draws nothing; a NaN passes
        if (LocalF32(ctx, kGWidth) < lowest || LocalF32(ctx, kGHeight) < lowest || LocalF32(ctx, kGSourceW) < lowest ||
            LocalF32(ctx, kGSourceH) < lowest)
            return NativeLeave(ctx);
    }
    if (S32(LocalWord(ctx, kGSteps)) < 1) Write32(Local(ctx, kGSteps), 1);
    if (S32(LocalWord(ctx, kGSteps)) > 255) Write32(Local(ctx, kGSteps), 255);
    if (S32(LocalWord(ctx, kGEdge)) < 0) {
        Write32(Local(ctx, kGEdge), 0);
    } else {
        FpuPush(ctx, LocalF32(ctx, kGHeight));
        Call(ctx, 0x89e9b, crt_ftol);
        if (S32(LocalWord(ctx, kGEdge)) >= S32(ctx->eax)) Write32(Local(ctx, kGEdge), ctx->eax);
    }
    CallCdecl(ctx, 0x89ee5, float_clamp, LocalWord(ctx, kGLevel), Read32(kZero), Read32(kOne));
    WriteF32(Local(ctx, kGLevel), static_cast<float>(FpuPop(ctx)));
    Write32(Local(ctx, kGFlags), StyleDrawFlags(ctx->esi));
    WriteF32(Local(ctx, kGRatio),
             static_cast<float>(static_cast<double>(LocalF32(ctx, kGSourceH)) / LocalF32(ctx, kGHeight)));
    Write32(Local(ctx, kGHalfEdge), static_cast<uint32_t>(S32(LocalWord(ctx, kGEdge)) / 2));
    WriteF32(Local(ctx, kGX), static_cast<float>(static_cast<double>(ReadF32(ctx->esi + kOriginX)) +
                                                 ReadF32(ctx->esi + kPenX)));
    WriteF32(Local(ctx, kGY), static_cast<float>(static_cast<double>(ReadF32(ctx->esi + kOriginY)) +
                                                 ReadF32(ctx->esi + kPenY)));
    if (!(LocalF32(ctx, kGLevel) > ReadF32(kZero))) {
        ClearZeroColour(ctx);
        GaugeTile(ctx, WholeBox(ctx, LocalWord(ctx, kGBackground)), 0x89f7a, 0x89fe5);
        return NativeLeave(ctx);
    }
level_above_zero:   // 0x8a000: the working values in the frame
    ClearZeroColour(ctx);
    if (!(LocalF32(ctx, kGLevel) < ReadF32(kOne))) {
        GaugeTile(ctx, WholeBox(ctx, LocalWord(ctx, kGFill)), 0x8a02f, 0x8a08a);
        return NativeLeave(ctx);
    }
    GaugeTile(ctx, WholeBox(ctx, LocalWord(ctx, kGBackground)), 0x8a0bc, 0x8a10e);
    one = ReadF32(kOne);
    level = LocalF32(ctx, kGLevel);
    height = LocalF32(ctx, kGHeight);
    source_h = LocalF32(ctx, kGSourceH);
    edge = S32(LocalWord(ctx, kGEdge));
    ratio = LocalF32(ctx, kGRatio);
    k = ReadF32(kEdgeFactor);
    {
        const double half_edge = S32(LocalWord(ctx, kGHalfEdge));
        TileArgs fill = WholeBox(ctx, LocalWord(ctx, kGFill));
        fill.y = F32Word(static_cast<float>(((one - level) * height + half_edge) + ReadF32(ctx->esi + kOriginY) +
                                         ReadF32(ctx->esi + kPenY)));
        fill.h = F32Word(static_cast<float>(level * height - edge * k));
        fill.v = F32Word(static_cast<float>(((one - level) * source_h + edge * ratio * k) + LocalF32(ctx, kGV)));
        fill.sh = F32Word(static_cast<float>(level * source_h - edge * ratio * k));
        GaugeTile(ctx, fill, 0x8a13a, 0x8a1d9);
    }
    if (S32(LocalWord(ctx, kGEdge)) > 0) {
        {
            const uint32_t n = LocalWord(ctx, kGSteps) + 1;   // 2 to 256
            const uint32_t step = Local(ctx, kGStepColour);
            for (uint32_t i = 0; i < 3; ++i) Write8(step + i, Read8(ctx->esi + kDrawColour + i) / n);
            Write8(step + 3, 255 / n);
            Write32(Local(ctx, kGBandColour), Read32(step));
            const double steps = S32(LocalWord(ctx, kGSteps));
            WriteF32(Local(ctx, kGBandHeight), static_cast<float>(edge / steps));
            WriteF32(Local(ctx, kGBandTexels), static_cast<float>(LocalF32(ctx, kGBandHeight) * ratio));
            const double half_edge = S32(LocalWord(ctx, kGHalfEdge));
            WriteF32(Local(ctx, kGBandY), static_cast<float>((((one - level) * height + ReadF32(ctx->esi + kOriginY)) +
                                                              ReadF32(ctx->esi + kPenY)) -
                                                             half_edge));
            WriteF32(Local(ctx, kGBandV),
                     static_cast<float>(((one - level) * source_h + LocalF32(ctx, kGV)) - edge * ratio * k));
            Write32(Local(ctx, kGBand), 0);
        }
        while (S32(LocalWord(ctx, kGBand)) < S32(LocalWord(ctx, kGSteps))) {
            ConvertColour(ctx, Local(ctx, kGBandColour), Local(ctx, kGColour), 0x8a27a);
            const TileArgs band{LocalWord(ctx, kGFill),     LocalWord(ctx, kGX),        LocalWord(ctx, kGBandY),
                                LocalWord(ctx, kGWidth),    LocalWord(ctx, kGBandHeight), LocalWord(ctx, kGU),
                                LocalWord(ctx, kGBandV),    LocalWord(ctx, kGSourceW),  LocalWord(ctx, kGBandTexels)};
            DrawTile(ctx, band, Local(ctx, kGColour), Local(ctx, kGZeroColour), kBandFlags, 0x8a2d0);
            WriteF32(Local(ctx, kGBandY), static_cast<float>(static_cast<double>(LocalF32(ctx, kGBandHeight)) +
                                                             LocalF32(ctx, kGBandY)));
            WriteF32(Local(ctx, kGBandV), static_cast<float>(static_cast<double>(LocalF32(ctx, kGBandTexels)) +
                                                             LocalF32(ctx, kGBandV)));
            // The sum of two bytes is exact in floating point: its truncation is the integer sum.
            for (uint32_t i = 0; i < 4; ++i)
                Write8(Local(ctx, kGBandColour) + i,
                       Read8(Local(ctx, kGBandColour) + i) + Read8(Local(ctx, kGStepColour) + i));
            Write32(Local(ctx, kGBand), LocalWord(ctx, kGBand) + 1);
            YieldCheck(ctx);
        }
    }
    return NativeLeave(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x89d20, object132_b_native_draw_gauge) { object132_b_native_draw_gauge_body(ctx, 0); }
GUEST_ENTRY(0x8a000, object132_b_native_draw_gauge_8a000) { object132_b_native_draw_gauge_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x8a32c, object132_b_native_draw_gauge_rethrow_funclet, -0x68, -0x64, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8a340, object132_b_native_draw_gauge_unwind_funclet, 0x246cd8);

// ---- the object renders ----

namespace guest {
namespace {
// Steps 2 to 7 of an object render into `frame`: the viewed actor's view mode word saved
// (1 while rendering when the mode flag is set), the object's rendered bit cleared, the
// FrameDrawer's pre-render when asked, the render, the bit set and the mode word put back.
// A 0 object is neither touched nor rendered: the guest would write at address 40.
void RenderObject(GuestContext* ctx, uint32_t frame, uint32_t object, uint32_t mode_flag, uint32_t pre_render,
                  int32_t saved_mode, uint32_t pre_ret, uint32_t render_ret) {
    const uint32_t viewport = Read32(ctx->esi + kViewport);
    const uint32_t actor = Read32(viewport + kViewedActor);
    Write32(Local(ctx, saved_mode), Read32(actor + kViewMode));
    if (mode_flag != 0) Write32(actor + kViewMode, 1);
    if (object != 0) {
        Write8(object + 40, Read8(object + 40) & ~kRenderedBit);
        if (pre_render != 0) {
            const uint32_t drawer = Read32(viewport + kDrawer);
            CallThiscall(ctx, pre_ret, VirtualTarget(drawer, kDrawerPreRender / 4), drawer, frame);
        }
        const uint32_t renderer = Read32(ctx->esi + kRenderer);
        CallThiscall(ctx, render_ret, VirtualTarget(renderer, kRendererObject / 4), renderer, frame, object, 0u, 0u);
        Write32(object + 40, Read32(object + 40) | kRenderedBit);
    }
    Write32(Read32(Read32(ctx->esi + kViewport) + kViewedActor) + kViewMode, LocalWord(ctx, saved_mode));
}
}  // namespace
}  // namespace guest

// Native (frame, result), ret 8: object, mode flag, pre-render flag. Renders the object
// into the surface's frame.
GUEST_FUNCTION(0x8a360, object132_b_native_render_object) {
    constexpr int32_t kObject = -0x1c, kModeFlag = -0x18, kPreRender = -0x14, kSavedMode = -0x10;
    NativeEnter(ctx, 0x19f300, 0x24 - 0xC);
    constexpr NativeParameter kParameters[] = {{kObject, 4, 0x8a39a}, {kModeFlag, 4, 0x8a3b6}, {kPreRender, 4, 0x8a3d2}};
    ReadNativeParameters(ctx, ctx->edi, kParameters);
    RenderObject(ctx, Read32(ctx->esi + kFrame), LocalWord(ctx, kObject), LocalWord(ctx, kModeFlag),
                 LocalWord(ctx, kPreRender), kSavedMode, 0x8a416, 0x8a42e);
    return NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x8a456, object132_b_native_render_object_rethrow_funclet, -0x24, -0x20, eax, ecx);
GUEST_FUNCTION(0x8a46a, object132_b_native_render_object_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246d1c, {0x8a479, 0x8a488, 0x8a494, 0x8a4a8, 0x8a4b5}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// Native (frame, result), ret 8: object, mode flag, width, height, left, top, pre-render
// flag. Renders the object into the surface's frame cut to the rectangle, seen from the
// zero location and rotation; the frame's rectangle is put back, its view is not.
GUEST_FUNCTION(0x8a4c0, object132_b_native_render_object_in_rect) {
    constexpr int32_t kObject = -0x2c, kModeFlag = -0x28, kWidth = -0x24, kHeight = -0x20, kLeft = -0x1c,
                      kTop = -0x18, kPreRender = -0x14, kSavedMode = -0x10, kSavedRect = -0x3c, kZeroLocation = -0x50,
                      kZeroRotator = -0x5c;
    NativeEnter(ctx, 0x19f310, 0x5c - 0xC);
    constexpr NativeParameter kParameters[] = {{kObject, 4, 0x8a4fa}, {kModeFlag, 4, 0x8a516}, {kWidth, 4, 0x8a532},
                                               {kHeight, 4, 0x8a54e}, {kLeft, 4, 0x8a56a},     {kTop, 4, 0x8a586},
                                               {kPreRender, 4, 0x8a5a2}};
    ReadNativeParameters(ctx, ctx->edi, kParameters);
    ctx->ebx = Read32(ctx->esi + kFrame);
    constexpr uint32_t kRect[4] = {kFrameWidth, kFrameHeight, kFrameLeft, kFrameTop};
    for (uint32_t i = 0; i < 4; ++i) {
        Write32(Local(ctx, kSavedRect) + 4 * i, Read32(ctx->ebx + kRect[i]));
        Write32(ctx->ebx + kRect[i], LocalWord(ctx, kWidth + 4 * static_cast<int32_t>(i)));
    }
    for (uint32_t i = 0; i < 3; ++i) {   // zero words
        Write32(Local(ctx, kZeroLocation) + 4 * i, 0);
        Write32(Local(ctx, kZeroRotator) + 4 * i, 0);
    }
    CallThiscall(ctx, 0x8a60c, scene_frame_set_view, ctx->ebx, Local(ctx, kZeroLocation), Local(ctx, kZeroRotator));
    CallThiscall(ctx, 0x8a615, scene_frame_compute_projection, ctx->ebx);
    RenderObject(ctx, ctx->ebx, LocalWord(ctx, kObject), LocalWord(ctx, kModeFlag), LocalWord(ctx, kPreRender),
                 kSavedMode, 0x8a65a, 0x8a672);
    for (uint32_t i = 0; i < 4; ++i) Write32(ctx->ebx + kRect[i], Read32(Local(ctx, kSavedRect) + 4 * i));
    CallThiscall(ctx, 0x8a6c2, scene_frame_compute_projection, ctx->ebx);
    return NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x8a6e1, object132_b_native_render_object_in_rect_rethrow_funclet, -0x44, -0x40, eax, ecx);
// The name funclet fills its place to the next routine: its last call returns there.
GUEST_FUNCTION(0x8a6f5, object132_b_native_render_object_in_rect_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246d4c, {0x8a704, 0x8a713, 0x8a71f, 0x8a733, 0x8a740}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// ---- the clipped tile ----

namespace guest {
namespace {
constexpr int32_t kCTexture = -0x2c, kCWidth = -0x28, kCHeight = -0x24, kCU = -0x20, kCV = -0x1c, kCSourceW = -0x18,
                  kCSourceH = -0x14, kCColour = -0x48;
float F32(double v) { return static_cast<float>(v); }
}  // namespace

// Native (frame, result), ret 8: texture, width, height, u, v, source width and height.
// The tile at the pen cut to the origin and the clip size, its source shrunk alike; the
// pen moves right by the spacing and the cut width, the line height grows to its height.
// Its 0.0 and 1.0 (the tests, the cuts' scale, the draw's zeros) are read as the image's
// shared zero and one, as the gauge's are; a cut pen is stored as the word 0.
static void object132_b_native_draw_tile_clipped_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto choose_flags;
    NativeEnter(ctx, 0x19f320, 0x48 - 0xC);
    {
        constexpr NativeParameter kParameters[] = {{kCTexture, 4, 0x8a776}, {kCWidth, 4, 0x8a792},
                                                   {kCHeight, 4, 0x8a7ae},  {kCU, 4, 0x8a7ca},
                                                   {kCV, 4, 0x8a7e6},       {kCSourceW, 4, 0x8a802},
                                                   {kCSourceH, 4, 0x8a81e}};
        ReadNativeParameters(ctx, ctx->edi, kParameters);
    }
    if (LocalWord(ctx, kCTexture) == 0) {
        CallCdecl(ctx, 0x8a837, output_device_logf, ctx->edi, kNoTextureFormat);
        return NativeLeave(ctx);
    }
    {
        const float zero = ReadF32(kZero), one = ReadF32(kOne);
        float w = LocalF32(ctx, kCWidth), h = LocalF32(ctx, kCHeight), u = LocalF32(ctx, kCU), v = LocalF32(ctx, kCV);
        float sw = LocalF32(ctx, kCSourceW), sh = LocalF32(ctx, kCSourceH);
        if (!(w > zero) || !(h > zero)) return NativeLeave(ctx);
        const float pen_x = ReadF32(ctx->esi + kPenX), pen_y = ReadF32(ctx->esi + kPenY);
        if (pen_x < zero) {
            // tree-check f32-rounding-unstored: d, stored back into its f32 variable
            const float d = F32(static_cast<double>(pen_x) / w * sw);
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            u = F32(static_cast<double>(u) - d);
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            sw = F32(static_cast<double>(sw) + d);
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            w = F32(static_cast<double>(pen_x) + w);
            Write32(ctx->esi + kPenX, 0);
        }
        if (pen_y < zero) {
            // tree-check f32-rounding-unstored: d, stored back into its f32 variable
            const float d = F32(static_cast<double>(pen_y) / h * sh);
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            v = F32(static_cast<double>(v) - d);
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            sh = F32(static_cast<double>(sh) + d);
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            h = F32(static_cast<double>(pen_y) + h);
            Write32(ctx->esi + kPenY, 0);
        }
        // tree-check f32-rounding-unstored: the room of a cut, all values of the cuts being f32
        const float room_x = F32(static_cast<double>(ReadF32(ctx->esi + kClipW)) - ReadF32(ctx->esi + kPenX));
        if (w > room_x) {
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            sw = F32(sw * ((static_cast<double>(room_x) - w) / w + one));
            w = room_x;
        }
        // tree-check f32-rounding-unstored: the room of a cut, all values of the cuts being f32
        const float room_y = F32(static_cast<double>(ReadF32(ctx->esi + kClipH)) - ReadF32(ctx->esi + kPenY));
        if (h > room_y) {
            // tree-check f32-rounding-unstored: a cut's result, stored back into its f32 variable
            sh = F32(sh * ((static_cast<double>(room_y) - h) / h + one));
            h = room_y;
        }
        WriteF32(Local(ctx, kCWidth), w);
        WriteF32(Local(ctx, kCHeight), h);
        WriteF32(Local(ctx, kCU), u);
        WriteF32(Local(ctx, kCV), v);
        WriteF32(Local(ctx, kCSourceW), sw);
        WriteF32(Local(ctx, kCSourceH), sh);
    }
    if (Read8(ctx->esi + kStyle) != 0) {
    choose_flags:   // 0x8a950: the cut values in the frame
        const uint32_t flags = StyleDrawFlags(ctx->esi);
        ConvertColour(ctx, ctx->esi + kDrawColour, Local(ctx, kCColour), 0x8a978);
        const TileArgs tile{LocalWord(ctx, kCTexture),
                            F32Word(F32(static_cast<double>(ReadF32(ctx->esi + kOriginX)) + ReadF32(ctx->esi + kPenX))),
                            F32Word(F32(static_cast<double>(ReadF32(ctx->esi + kOriginY)) + ReadF32(ctx->esi + kPenY))),
                            LocalWord(ctx, kCWidth),
                            LocalWord(ctx, kCHeight),
                            LocalWord(ctx, kCU),
                            LocalWord(ctx, kCV),
                            LocalWord(ctx, kCSourceW),
                            LocalWord(ctx, kCSourceH)};
        Push(ctx, flags);
        for (int i = 0; i < 4; ++i) Push(ctx, Read32(kZero));
        for (int i = 3; i >= 0; --i) Push(ctx, Read32(Local(ctx, kCColour) + 4 * static_cast<uint32_t>(i)));
        Push(ctx, Read32(ctx->esi + 76));
        Push(ctx, Read32(kZero));
        PushArgs(ctx, tile.texture, tile.x, tile.y, tile.w, tile.h, tile.u, tile.v, tile.sw, tile.sh);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x8a9d8, VirtualTarget(ctx->esi, kSurfaceDrawTile / 4));
    }
    {
        const float w = LocalF32(ctx, kCWidth), h = LocalF32(ctx, kCHeight);
        WriteF32(ctx->esi + kPenX,
                 F32(static_cast<double>(ReadF32(ctx->esi + kSpacing)) + ReadF32(ctx->esi + kPenX) + w));
        if (ReadF32(ctx->esi + kLineHeight) < h) WriteF32(ctx->esi + kLineHeight, h);
    }
    return NativeLeave(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x8a740, object132_b_native_draw_tile_clipped) { object132_b_native_draw_tile_clipped_body(ctx, 0); }
GUEST_ENTRY(0x8a950, object132_b_native_draw_tile_clipped_8a950) { object132_b_native_draw_tile_clipped_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x8aa0b, object132_b_native_draw_tile_clipped_rethrow_funclet, -0x38, -0x30, eax, ecx);
GUEST_FUNCTION(0x8aa1f, object132_b_native_draw_tile_clipped_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246d88, {0x8aa2e, 0x8aa3d, 0x8aa49, 0x8aa5d, 0x8aa6a}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// ---- the scene view ----

namespace guest {
namespace {
constexpr int32_t kVLeft = -0x28, kVTop = -0x24, kVWidth = -0x20, kVHeight = -0x1c, kVUnused = -0x18,
                  kVFieldOfView = -0x14, kVPreRender = -0x10, kVSavedFieldOfView = -0x2c, kVView1 = -0x44,
                  kVView2 = -0x50, kVScratch = -0x64;
}  // namespace

// Native (frame, result), ret 8: left, top, width, height, an unused word, two 12-byte view
// values, field of view = 90, pre-render flag = 1. The renderer makes a new view frame of
// the two view values; the scene is rendered into it with the viewed actor's field of view
// replaced for the while. The new frame is neither released nor kept.
static void object132_b_native_render_view_body(GuestContext* ctx, int entry) {
    uint32_t viewport = 0, renderer = 0;
    if (entry == 1) goto seventh_step_byte_read;
    NativeEnter(ctx, 0x19f330, 0x64 - 0xC);
    {
        constexpr NativeParameter kParameters[] = {{kVLeft, 4, 0x8aaaa},   {kVTop, 4, 0x8aac6},
                                                   {kVWidth, 4, 0x8aae2},  {kVHeight, 4, 0x8aafe},
                                                   {kVUnused, 4, 0x8ab1a}, {kVView1, 12, 0x8ab36}};
        for (const auto& p : kParameters) ReadNativeParameter(ctx, ctx->edi, p);
    }
    ctx->eax = Read32(ctx->edi + 12);
    ctx->edx = Read8(ctx->eax);
seventh_step_byte_read:   // 0x8ab44 decodes to mov dh, 0x10; eax = the code pointer, edi = the script frame
    if (entry == 1) SetHi8(ctx->edx, 0x10);
    Write32(ctx->edi + 12, ctx->eax + 1);
    Push(ctx, Local(ctx, kVView2));
    Push(ctx, ctx->edi);
    ctx->ecx = Read32(ctx->edi + 8);
    Call(ctx, 0x8ab52, Read32(kScriptNativeTable + 4 * ctx->edx));
    ReadNativeParameter(ctx, ctx->edi, {kVFieldOfView, 4, 0x8ab75, 90});
    ReadNativeParameter(ctx, ctx->edi, {kVPreRender, 4, 0x8ab98, 1});
    EndNativeParameters(ctx->edi);
    viewport = Read32(ctx->esi + kViewport);
    {
        const uint32_t actor = Read32(viewport + kViewedActor);
        Write32(Local(ctx, kVSavedFieldOfView), Read32(actor + kFieldOfView));
        WriteF32(actor + kFieldOfView, static_cast<float>(S32(LocalWord(ctx, kVFieldOfView))));
    }
    renderer = Read32(ctx->esi + kRenderer);
    Push(ctx, Local(ctx, kVScratch));
    PushWords(ctx, Local(ctx, kVView2), 3);
    PushWords(ctx, Local(ctx, kVView1), 3);
    Push(ctx, viewport);
    ctx->ecx = renderer;
    Call(ctx, 0x8abe0, VirtualTarget(renderer, kRendererNewFrame / 4));
    ctx->ebx = ctx->eax;
    // A new frame of 0 is reported, and the assertion is meant not to return; where the error
    // device lets it come back, the steps would write the rectangle through address 0 and
    // render into frame 0, so the program stops there instead.
    if (ctx->ebx == 0) {
        CallCdecl(ctx, 0x8abf5, guest_assert_fail, kNewFrameText, kSourceFileText, kNewFrameLine);
        FailGuestState(ctx, 0x8aa70, "the renderer's new view frame is 0");
    }
    Write32(ctx->ebx + kFrameLeft, LocalWord(ctx, kVLeft));
    Write32(ctx->ebx + kFrameTop, LocalWord(ctx, kVTop));
    Write32(ctx->ebx + kFrameWidth, LocalWord(ctx, kVWidth));
    Write32(ctx->ebx + kFrameHeight, LocalWord(ctx, kVHeight));
    CallThiscall(ctx, 0x8ac2a, scene_frame_compute_projection, ctx->ebx);
    if (LocalWord(ctx, kVPreRender) != 0) {
        const uint32_t drawer = Read32(Read32(ctx->esi + kViewport) + kDrawer);
        CallThiscall(ctx, 0x8ac3e, VirtualTarget(drawer, kDrawerPreRender / 4), drawer, ctx->ebx);
    }
    renderer = Read32(ctx->esi + kRenderer);
    CallThiscall(ctx, 0x8ac50, VirtualTarget(renderer, kRendererScene / 4), renderer, ctx->ebx);
    renderer = Read32(ctx->esi + kRenderer);
    CallThiscall(ctx, 0x8ac5b, VirtualTarget(renderer, kRendererFinishScene / 4), renderer);
    Write32(Read32(Read32(ctx->esi + kViewport) + kViewedActor) + kFieldOfView, LocalWord(ctx, kVSavedFieldOfView));
    return NativeLeave(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x8aa70, object132_b_native_render_view) { object132_b_native_render_view_body(ctx, 0); }
GUEST_ENTRY(0x8ab44, object132_b_native_render_view_8ab44) { object132_b_native_render_view_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x8ac8c, object132_b_native_render_view_rethrow_funclet, -0x38, -0x34, eax, ecx);
GUEST_FUNCTION(0x8aca0, object132_b_native_render_view_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246e0c, {0x8acaf, 0x8acbe, 0x8acca, 0x8acde, 0x8aceb}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// ---- lines, location and projection ----

namespace guest {
namespace {
uint32_t ViewFrame(GuestContext* ctx) { return Read32(ctx->esi + kFrame); }
// The FrameDrawer of the frame's own viewport.
uint32_t FrameDrawer(GuestContext* ctx) { return Read32(Read32(ViewFrame(ctx)) + kDrawer); }
// After the colour: the frame pushed and the operation called on `object`.
void CallWithFrame(GuestContext* ctx, uint32_t object, uint32_t offset, uint32_t ret) {
    Push(ctx, ViewFrame(ctx));
    ctx->ecx = object;
    Call(ctx, ret, VirtualTarget(object, offset / 4));
}

constexpr int32_t kLStart = -0x2c, kLEnd = -0x38, kLFlags = -0x10;
// The 3D lines: (frame, colour, flags, start, end), the start's last word copied after the
// flags' push through ecx = the start's place on the stack.
void LineCall(GuestContext* ctx, int entry, uint32_t object, uint32_t offset, uint32_t colour_ret, uint32_t ret) {
    if (entry == 1) goto push_flags;
    PushWords(ctx, Local(ctx, kLEnd), 3);
    ctx->esp -= 12;
    ctx->ecx = ctx->esp;
    Write32(ctx->ecx, LocalWord(ctx, kLStart));
    Write32(ctx->ecx + 4, LocalWord(ctx, kLStart + 4));
push_flags:
    Push(ctx, LocalWord(ctx, kLFlags));
    Write32(ctx->ecx + 8, LocalWord(ctx, kLStart + 8));
    PushColour(ctx, colour_ret);
    if (object == 0) object = Read32(ctx->esi + kRenderer);   // the render line's renderer, read here
    CallWithFrame(ctx, object, offset, ret);
}
void ReadLineParameters(GuestContext* ctx, uint32_t ret) {
    const NativeParameter parameters[] = {{kLStart, 12, ret}, {kLEnd, 12, ret + 0x20}, {kLFlags, 4, ret + 0x40}};
    ReadNativeParameters(ctx, ctx->edi, parameters);
}
}  // namespace
}  // namespace guest

// Native (frame, result), ret 8: location, values a and b. The renderer's location
// primitive in the surface's colour.
GUEST_FUNCTION(0x8acf0, object132_b_native_render_at_location) {
    constexpr int32_t kLocation = -0x18, kA = -0x20, kB = -0x28;
    NativeEnter(ctx, 0x19f340, 0x28 - 0xC);
    constexpr NativeParameter kParameters[] = {{kLocation, 12, 0x8ad1e}, {kA, 4, 0x8ad3e}, {kB, 4, 0x8ad5a}};
    ReadNativeParameters(ctx, ctx->edi, kParameters);
    PushArgs(ctx, LocalWord(ctx, kA), 8u, 0u);
    PushWords(ctx, Local(ctx, kLocation), 3);
    Push(ctx, LocalWord(ctx, kB));
    PushColour(ctx, 0x8ad9c);
    CallWithFrame(ctx, Read32(ctx->esi + kRenderer), kRendererAtLocation, 0x8adbb);
    return NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x8addb, object132_b_native_render_at_location_rethrow_funclet, -0x24, -0x1c, eax, ecx);
GUEST_FUNCTION(0x8adef, object132_b_native_render_at_location_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246e70, {0x8adfe, 0x8ae0d, 0x8ae19, 0x8ae2d, 0x8ae3a}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

namespace guest {
// Native (frame, result), ret 8: start, end, line flags. The renderer's line.
static void object132_b_native_render_line_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        NativeEnter(ctx, 0x19f350, 0x38 - 0xC);
        ReadLineParameters(ctx, 0x8ae6e);
    }
    // tree-check registers-after-call: LineCall reads ecx only from the secondary entry, whose
    // caller left the start's place in it; from the start it sets ecx to that place itself
    LineCall(ctx, entry, 0, kRendererLine, 0x8af0b, 0x8af1a);
    return NativeLeave(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x8ae40, object132_b_native_render_line) { object132_b_native_render_line_body(ctx, 0); }
// From the push of the flags: the end and the start's first two words on the stack, ecx =
// the start's place.
GUEST_ENTRY(0x8aef3, object132_b_native_render_line_8aef3) { object132_b_native_render_line_body(ctx, 1); }
// Decodes from inside an instruction of the argument building; only its place is known.
GUEST_UNTRANSLATED_ENTRY(0x8aefc, object132_b_native_render_line_8aefc);
GUEST_RETHROW_FUNCLET(0x8af2e, object132_b_native_render_line_rethrow_funclet, -0x20, -0x18, eax, ecx);
GUEST_FUNCTION(0x8af42, object132_b_native_render_line_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246ea4, {0x8af51, 0x8af60, 0x8af6c, 0x8af80, 0x8af8d}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// Native (frame, result), ret 8: start, end, line flags. The 3D line of the frame's
// viewport's FrameDrawer.
GUEST_FUNCTION(0x8af90, object132_b_native_draw_line_3d) {
    NativeEnter(ctx, 0x19f360, 0x38 - 0xC);
    ReadLineParameters(ctx, 0x8afbe);
    LineCall(ctx, 0, FrameDrawer(ctx), kDrawerLine3d, 0x8b05b, 0x8b06a);
    return NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x8b07e, object132_b_native_draw_line_3d_rethrow_funclet, -0x20, -0x18, eax, ecx);
GUEST_FUNCTION(0x8b092, object132_b_native_draw_line_3d_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246ed0, {0x8b0a1, 0x8b0b0, 0x8b0bc, 0x8b0d0, 0x8b0dd}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// Native (frame, result), ret 8: location, out f32. The renderer projects the location:
// the pen moves to its x and y, the out parameter receives the third value and the result
// the renderer's answer. ebx = the out parameter's target.
GUEST_FUNCTION(0x8b0e0, object132_b_native_project_location) {
    constexpr int32_t kLocation = -0x18, kOut = -0x1c, kX = -0x20, kY = -0x2c, kZ = -0x30;
    NativeEnter(ctx, 0x19f370, 0x30 - 0xC);
    ReadNativeParameter(ctx, ctx->edi, {kLocation, 12, 0x8b10e});
    ctx->ebx = ReadNativeOutParameter(ctx, ctx->edi, kOut, 0x8b13a);
    EndNativeParameters(ctx->edi);
    const uint32_t renderer = Read32(ctx->esi + kRenderer);
    CallThiscall(ctx, 0x8b176, VirtualTarget(renderer, kRendererProject / 4), renderer, ViewFrame(ctx),
                 Local(ctx, kLocation), Local(ctx, kX), Local(ctx, kY), Local(ctx, kZ));
    Write32(ctx->esi + kPenX, LocalWord(ctx, kX));
    Write32(ctx->esi + kPenY, LocalWord(ctx, kY));
    Write32(ctx->ebx, LocalWord(ctx, kZ));
    Write32(Result(ctx), ctx->eax);
    return NativeLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0x8b1a1, object132_b_native_project_location_rethrow_funclet, -0x28, -0x24, eax, ecx);
// The name funclet fills its place to the next routine: its last call returns there.
GUEST_FUNCTION(0x8b1b5, object132_b_native_project_location_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246f00, {0x8b1c4, 0x8b1d3, 0x8b1df, 0x8b1f3, 0x8b200}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

namespace guest {
namespace {
constexpr int32_t kPX1 = -0x24, kPY1 = -0x20, kPX2 = -0x1c, kPY2 = -0x18, kPFlags = -0x14, kPPoint1 = -0x3c,
                  kPPoint2 = -0x48;
// The 2D lines: the parameters, the points (x, y, 1.0) and (frame, colour, flags, point 1,
// point 2) to the frame's viewport's FrameDrawer. From the second point's store on, the
// entry's path too.
void Line2d(GuestContext* ctx, int entry, uint32_t handler, uint32_t offset, uint32_t step_ret, uint32_t colour_ret,
            uint32_t ret) {
    if (entry == 1) goto second_point;
    NativeEnter(ctx, handler, 0x48 - 0xC);
    {
        const NativeParameter parameters[] = {{kPX1, 4, step_ret},
                                              {kPY1, 4, step_ret + 0x1c},
                                              {kPX2, 4, step_ret + 0x38},
                                              {kPY2, 4, step_ret + 0x54},
                                              {kPFlags, 4, step_ret + 0x70}};
        ReadNativeParameters(ctx, ctx->edi, parameters);
    }
    Write32(Local(ctx, kPPoint1), LocalWord(ctx, kPX1));
    Write32(Local(ctx, kPPoint1) + 4, LocalWord(ctx, kPY1));
    Write32(Local(ctx, kPPoint1) + 8, kPointW);
second_point:
    Write32(Local(ctx, kPPoint2), LocalWord(ctx, kPX2));
    Write32(Local(ctx, kPPoint2) + 4, LocalWord(ctx, kPY2));
    Write32(Local(ctx, kPPoint2) + 8, kPointW);
    PushWords(ctx, Local(ctx, kPPoint2), 3);
    PushWords(ctx, Local(ctx, kPPoint1), 3);
    Push(ctx, LocalWord(ctx, kPFlags));
    PushColour(ctx, colour_ret);
    CallWithFrame(ctx, FrameDrawer(ctx), offset, ret);
    NativeLeave(ctx);
}
}  // namespace
}  // namespace guest

// Native (frame, result), ret 8: x1, y1, x2, y2, line flags. The 2D line of the frame's
// viewport's FrameDrawer.
GUEST_FUNCTION(0x8b200, object132_b_native_draw_line_2d) {
    Line2d(ctx, 0, 0x19f380, kDrawerLine2d, 0x8b22e, 0x8b33a, 0x8b349);
}
// After the end step, at the store of the second point; the first in its locals.
GUEST_ENTRY(0x8b2e6, object132_b_native_draw_line_2d_8b2e6) {
    Line2d(ctx, 1, 0x19f380, kDrawerLine2d, 0x8b22e, 0x8b33a, 0x8b349);
}
GUEST_RETHROW_FUNCLET(0x8b366, object132_b_native_draw_line_2d_rethrow_funclet, -0x30, -0x28, eax, ecx);
GUEST_FUNCTION(0x8b37a, object132_b_native_draw_line_2d_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246f2c, {0x8b389, 0x8b398, 0x8b3a4, 0x8b3b8, 0x8b3c5}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// Native (frame, result), ret 8: as the 2D line, through the raw 2D line.
GUEST_FUNCTION(0x8b3d0, object132_b_native_draw_line_2d_raw) {
    Line2d(ctx, 0, 0x19f390, kDrawerLine2dRaw, 0x8b3fe, 0x8b50a, 0x8b519);
}
GUEST_RETHROW_FUNCLET(0x8b536, object132_b_native_draw_line_2d_raw_rethrow_funclet, -0x30, -0x28, eax, ecx);
GUEST_FUNCTION(0x8b54a, object132_b_native_draw_line_2d_raw_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246f68, {0x8b559, 0x8b568, 0x8b574, 0x8b588, 0x8b595}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
