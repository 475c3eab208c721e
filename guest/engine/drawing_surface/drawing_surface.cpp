// The drawing surface's source file, first group: the class object132_b's registration and
// link (its callers pass the package-name text and remove it, as for every registration),
// the colour and border-clip helpers, the surface's destructor pair, texture selection and
// its draw methods, text drawing with glyph sizes and frame-clipped tiles, and the
// draw-tile, draw-quad and sector script natives.
// Return addresses of calls are chosen inside the calling routine's range where no layout
// is known; the guarded methods' catch slots are [ebp-0x18] and [ebp-0x14] (the natives say
// their own). The border clip and the frame-clipped tile have no dispatch entry of their
// own: they are helpers of this file.
#include "guest/engine/drawing_surface/surface_natives.h"
#include "guest/engine/script_interpreter/script_location.h"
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
GUEST_EXTERN(0x88490, color_bytes_to_floats);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x13430, math_sin);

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
    // tree-check f32-rounding-unstored: xmin, ymin, xmax and ymax, each rounded to float when kept
    const float xmin = static_cast<float>(cx - ReadF32(ctx->esp + 12) * half);
    // tree-check f32-rounding-unstored: xmin, ymin, xmax and ymax, each rounded to float when kept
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
        // tree-check f32-rounding-unstored: t is stored as a float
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
    PushArgs(ctx, texture, Read32(a + 4), Read32(a + 8), Read32(a + 12), Read32(a + 16), F32Word(u),
             F32Word(v), F32Word(ul), F32Word(vl));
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
    // u = v = 0.0: the image's zero float (0.0 in the game image), as the natives' zeros.
    PushArgs(ctx, texture, Read32(a + 4), Read32(a + 8), Read32(a + 12), Read32(a + 16), Read32(kZero),
             Read32(kZero), F32Word(ul), F32Word(vl));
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

// ---- text drawing, glyph sizes and frame-clipped tiles ----

namespace guest {
namespace {
// Font fields, and its pages and glyphs (16 bytes each).
constexpr uint32_t kFontPerPage = 40, kFontPages = 44, kFontPageCount = 48;
constexpr uint32_t kPageTexture = 0, kPageGlyphs = 4, kPageGlyphCount = 8;
constexpr uint32_t kGlyphU = 0, kGlyphV = 4, kGlyphWidth = 8, kGlyphHeight = 12;
// Code immediates: the fallback glyph, the two characters always drawn with it, the
// marker and the underline.
constexpr uint32_t kFallbackChar = 130, kAlwaysFallbackA = 171, kAlwaysFallbackB = 187, kMarkerChar = '&',
                   kUnderlineChar = 95;
constexpr uint32_t kSlotBytes = 152, kSlotCount = 5;
constexpr uint32_t kSpacing = 44, kOriginX = 52, kOriginY = 56;
constexpr uint32_t kDrawerDrawTile = 140;

// The page of a character: character ÷ characters per page (the guest's divide; a page
// size of 0 raises its exception). edx keeps the remainder, as the divide leaves it; eax
// is given back (the glyph size holds the width's address in it).
uint32_t FontPageOf(GuestContext* ctx, uint32_t font, uint32_t c, uint32_t divide_address, uint32_t& index) {
    const uint32_t saved_eax = ctx->eax;
    ctx->eax = c;
    ctx->edx = 0;
    Idiv32(ctx, divide_address, Read32(font + kFontPerPage));
    const uint32_t page = ctx->eax;
    index = ctx->edx;
    ctx->eax = saved_eax;
    return page;
}
uint32_t FontPage(uint32_t font, uint32_t page) { return Read32(font + kFontPages) + 16 * page; }
bool PageExists(uint32_t font, uint32_t page) { return S32(page) < S32(Read32(font + kFontPageCount)); }
}  // namespace

// ecx = the tile's width on screen; stack: flags, surface, record, x, y, height, u, v,
// source width, source height, colour (16 bytes); plain ret. The tile clipped to the
// surface's frame, 1:1, through the FrameDrawer's draw-tile operation.
void draw_tile_clipped_to_frame(GuestContext* ctx) {
    const uint32_t flags = Stack(ctx, 4), surface = Stack(ctx, 8), record = Stack(ctx, 12);
    if (flags & 1) return Ret(ctx);
    uint32_t x = Stack(ctx, 16), y = Stack(ctx, 20), xl = ctx->ecx, yl = Stack(ctx, 24), u = Stack(ctx, 28),
             v = Stack(ctx, 32), ul = Stack(ctx, 36), vl = Stack(ctx, 40);
    const uint32_t frame = Read32(surface + kFrame);
    const uint32_t fw = Read32(frame + kFrameWidth), fh = Read32(frame + kFrameHeight);
    if (S32(x + xl) < 1 || S32(y + yl) < 1 || S32(x) >= S32(fw) || S32(y) >= S32(fh) || S32(xl) < 1 || S32(yl) < 1)
        return Ret(ctx);
    // d = a·b ÷ c with the product's low 32 bits, sign-extended, as imul, cdq, idiv.
    const uint32_t saved_edx = ctx->edx;
    auto scaled = [ctx](uint32_t a, uint32_t b, uint32_t c, uint32_t address) {
        ctx->eax = a * b;
        ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
        Idiv32(ctx, address, c);
        return ctx->eax;
    };
    if (S32(x) < 0) {
        const uint32_t d = scaled(x, ul, xl, 0x889ec);
        ul += d;
        u -= d;
        xl = x + xl;
        x = 0;
    }
    if (S32(y) < 0) {
        const uint32_t d = scaled(y, vl, yl, 0x88a1c);
        vl += d;
        v -= d;
        yl = y + yl;
        y = 0;
    }
    if (S32(x + xl) > S32(fw)) ul += scaled(ul, (fw - x) - xl, xl, 0x88a4a);
    if (S32(y + yl) > S32(fh)) vl += scaled(vl, (fh - y) - yl, yl, 0x88a78);
    ctx->edx = saved_edx;
    auto f = [](uint32_t i) { return F32Word(static_cast<float>(S32(i))); };
    Push(ctx, flags);
    for (int i = 0; i < 4; ++i) Push(ctx, 0);                                      // colour2: four zero floats
    for (int i = 3; i >= 0; --i) Push(ctx, Stack(ctx, 76));   // colour (at esp+44 on entry), last word first
    PushArgs(ctx, frame, record, f(x), f(y), f(ul), f(vl), f(u), f(v), f(ul), f(vl), 0u,
             Read32(surface + kDepth));
    const uint32_t drawer = Read32(Read32(frame) + kViewportDrawer);   // the frame's viewport's
    ctx->ecx = drawer;
    Call(ctx, 0x88ae6, VirtualTarget(drawer, kDrawerDrawTile / 4));
    return Ret(ctx);
}
}  // namespace guest

// Begins two bytes inside the load of the source width in the left-edge step.
GUEST_UNTRANSLATED_ENTRY(0x889e3, draw_tile_clipped_to_frame_889e3);

// eax = a zero-terminated wide text; stack: flags, surface, font, x, y, colour (16 bytes),
// clip, markers; plain ret. Draws the text glyph by glyph ('&' marks the next character to
// be underlined when markers is set); eax = the pen's advance. Frame: [ebp-0x2f8] the five
// prepared-texture slots; esi = the text, edi = the surface, ebx = the font.
GUEST_FUNCTION(0x88b00, object132_b_draw_string) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kSlotBytes * kSlotCount;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t a = ctx->ebp + 8;
    const uint32_t flags = Read32(a), x = Read32(a + 12), y = Read32(a + 16), colour = a + 20, clip = Read32(a + 36),
                   markers = Read32(a + 40);
    const uint32_t slots = ctx->ebp - kSlotBytes * kSlotCount;
    ctx->esi = ctx->eax;
    ctx->edi = Read32(a + 4);
    ctx->ebx = Read32(a + 8);
    const uint32_t viewport = Read32(ctx->edi + kViewport);
    for (uint32_t s = 0; s < kSlotCount; ++s) Write32(slots + kSlotBytes * s, 0);
    uint32_t total = 0, previous_marker = 0, marker_width = 0;
    for (uint32_t c = Read16(ctx->esi); c != 0; c = Read16(ctx->esi)) {
        uint32_t current_marker = 0, draw = c;
        if (markers) {
            if (previous_marker) draw = kUnderlineChar;
            if (c == kMarkerChar) {
                const uint32_t next = Read16(ctx->esi + 2);
                if (next == 0) break;
                if (next != kMarkerChar) {
                    current_marker = 1;
                    draw = next;
                }
            }
        }
        uint32_t index = 0;
        uint32_t page = FontPageOf(ctx, ctx->ebx, draw, 0x88b7d, index);
        if (!PageExists(ctx->ebx, page) || Read32(FontPage(ctx->ebx, page) + kPageTexture) == 0 ||
            draw == kAlwaysFallbackA || draw == kAlwaysFallbackB) {
            draw = kFallbackChar;
            page = FontPageOf(ctx, ctx->ebx, draw, 0x88bb6, index);
        }
        const uint32_t page_record = FontPage(ctx->ebx, page);
        const uint32_t texture = PageExists(ctx->ebx, page) ? Read32(page_record + kPageTexture) : 0;
        if (texture != 0 && S32(index) < S32(Read32(page_record + kPageGlyphCount))) {
            const uint32_t slot = slots + kSlotBytes * (S32(page) < 4 ? page : 4);
            if (Read32(slot) != texture) {
                if (const uint32_t held = Read32(slot); held != 0)
                    CallThiscall(ctx, 0x88c4b, VirtualTarget(held, kTextureRelease / 4), held, slot);
                CallThiscall(ctx, 0x88c73, VirtualTarget(texture, kTexturePrepare / 4), texture, slot,
                             Read32(viewport + kViewportTime), Read32(viewport + kViewportTime + 4), 0u,
                             Read32(viewport + kViewportDrawer));
            }
            const uint32_t glyph = Read32(page_record + kPageGlyphs) + 16 * index;
            const uint32_t glyph_width = Read32(glyph + kGlyphWidth);
            uint32_t width = glyph_width;
            if (previous_marker && S32(marker_width) < S32(width)) width = marker_width;
            uint32_t height = Read32(glyph + kGlyphHeight), u = Read32(glyph + kGlyphU), v = Read32(glyph + kGlyphV);
            uint32_t gx = x + total, gy = y;
            bool visible = true;
            if (clip) {
                const double w = ReadF32(ctx->edi + kClipW), h = ReadF32(ctx->edi + kClipH);
                if (S32(gx + width) < 1 || S32(gx) > w || S32(gy + height) < 1 || S32(gy) > h) {
                    visible = false;
                } else {
                    if (S32(gx) < 0) {
                        u -= gx;
                        width = gx + width;
                        gx = 0;
                    }
                    if (S32(gy) < 0) {
                        v -= gy;
                        height = gy + height;
                        gy = 0;
                    }
                    if (S32(gx + width) > w) width = FpuToInt32(ctx, w - S32(gx));
                    if (S32(gy + height) > h) height = FpuToInt32(ctx, h - S32(gy));
                }
            }
            if (visible) {
                const uint32_t sx = FpuToInt32(ctx, static_cast<double>(ReadF32(ctx->edi + kOriginX)) + S32(gx));
                const uint32_t sy = FpuToInt32(ctx, static_cast<double>(ReadF32(ctx->edi + kOriginY)) + S32(gy));
                ctx->esp -= 16;
                for (uint32_t i = 0; i < 4; ++i) Write32(ctx->esp + 4 * i, Read32(colour + 4 * i));
                PushArgs(ctx, flags, ctx->edi, slot, sx, sy, height, u, v, width, height);
                ctx->ecx = width;
                Call(ctx, 0x88e2a, draw_tile_clipped_to_frame);
                ctx->esp += 56;
            }
            if (previous_marker) width = marker_width;
            if (current_marker)
                marker_width = glyph_width;
            else
                total += FpuToInt32(ctx, static_cast<double>(S32(width)) + ReadF32(ctx->edi + kSpacing));
            previous_marker = current_marker;
        }
        ctx->esi += 2;
        YieldCheck(ctx);
    }
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        const uint32_t slot = slots + kSlotBytes * s;
        if (const uint32_t held = Read32(slot); held != 0)
            CallThiscall(ctx, 0x88e8d, VirtualTarget(held, kTextureRelease / 4), held, slot);
    }
    ctx->eax = total;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
// edi = the font; stack: character, &width, &height; plain ret. From the second
// instruction eax holds the width's address.
static void font_glyph_size_body(GuestContext* ctx, int entry) {
    uint32_t c = 0, index = 0, page = 0;
    if (entry == 1) goto width_address_loaded;
    ctx->eax = Stack(ctx, 8);
width_address_loaded:   // 0x88ec4
    Write32(ctx->eax, 0);
    Write32(Stack(ctx, 12), 0);
    c = Stack(ctx, 4) & 0xFFFF;
    page = FontPageOf(ctx, ctx->edi, c, 0x88ed9, index);
    if (!PageExists(ctx->edi, page) || Read32(FontPage(ctx->edi, page) + kPageGlyphCount) == 0 ||
        c == kAlwaysFallbackA || c == kAlwaysFallbackB) {
        c = kFallbackChar;
        page = FontPageOf(ctx, ctx->edi, c, 0x88f0b, index);
    }
    if (PageExists(ctx->edi, page) && S32(index) < S32(Read32(FontPage(ctx->edi, page) + kPageGlyphCount))) {
        const uint32_t glyph = Read32(FontPage(ctx->edi, page) + kPageGlyphs) + 16 * index;
        Write32(ctx->eax, Read32(glyph + kGlyphWidth));
        Write32(Stack(ctx, 12), Read32(glyph + kGlyphHeight));
    }
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x88ec0, font_glyph_size) { font_glyph_size_body(ctx, 0); }
GUEST_ENTRY(0x88ec4, font_glyph_size_88ec4) { font_glyph_size_body(ctx, 1); }

// ---- script natives ----

namespace guest {
namespace {
constexpr uint32_t kPenX = 68, kPenY = 72, kStyle = 80, kLineHeight = 84, kDrawColour = 88;
constexpr uint32_t kSurfaceDrawQuad = 120;

}  // namespace
}  // namespace guest

// Native (frame, result), ret 8: texture, xl, yl, u, v, ul, vl. Draws the tile at the pen
// unless the style is 0, then moves the pen right by the spacing and xl and raises the
// line height to yl. Guard frame: the parameters at [ebp-0x34]...[ebp-0x1c], the float
// colour at [ebp-0x44]; esi = this, edi = the frame.
GUEST_FUNCTION(0x89040, object132_b_native_draw_tile) {
    GuardFrameEnter(ctx, 0x19f2c0, 0x38);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    constexpr NativeParameter kParameters[] = {{-0x34, 4, 0x89075}, {-0x30, 4, 0x89091}, {-0x2c, 4, 0x890ad},
                                               {-0x28, 4, 0x890c9}, {-0x24, 4, 0x890e5}, {-0x20, 4, 0x89101},
                                               {-0x1c, 4, 0x8911d}};
    ReadNativeParameters(ctx, ctx->edi, kParameters);
    const uint32_t texture = Read32(ctx->ebp - 0x34);
    if (texture == 0) {
        CallCdecl(ctx, 0x8913a, output_device_logf, ctx->edi, 0x246bdcu);
    } else {
        const uint32_t colour = ctx->ebp - 0x44;
        if (Read8(ctx->esi + kStyle) != 0) {
            CallThiscall(ctx, 0x89170, color_bytes_to_floats, ctx->esi + kDrawColour, colour);
            PushDrawTail(ctx, ctx->esi, colour, StyleDrawFlags(ctx->esi));
            for (int32_t slot = -0x1c; slot >= -0x30; slot -= 4) Push(ctx, Read32(ctx->ebp + static_cast<uint32_t>(slot)));
            Push(ctx, F32Word(static_cast<float>(static_cast<double>(ReadF32(ctx->esi + kPenY)) +
                                                     ReadF32(ctx->esi + kOriginY))));
            Push(ctx, F32Word(static_cast<float>(static_cast<double>(ReadF32(ctx->esi + kPenX)) +
                                                     ReadF32(ctx->esi + kOriginX))));
            Push(ctx, texture);
            ctx->ecx = ctx->esi;
            Call(ctx, 0x891d0, VirtualTarget(ctx->esi, kSurfaceDrawTile / 4));
        }
        const float xl = ReadF32(ctx->ebp - 0x30), yl = ReadF32(ctx->ebp - 0x2c);
        WriteF32(ctx->esi + kPenX,
                 static_cast<float>(static_cast<double>(ReadF32(ctx->esi + kSpacing)) + ReadF32(ctx->esi + kPenX) + xl));
        if (ReadF32(ctx->esi + kLineHeight) < yl) WriteF32(ctx->esi + kLineHeight, yl);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x8922b, object132_b_native_draw_tile_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x8923f, object132_b_native_draw_tile_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246bb0, {0x8924e, 0x8925d, 0x89269, 0x8927d, 0x8928a}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// Native (frame, result), ret 8: texture and four vertices {x, y, u, v}. Draws one quad
// with the vertices moved by the origin unless the style is 0; the pen stays. Guard frame:
// the texture at [ebp-0x18], the vertices at [ebp-0x58] (16 bytes each, first lowest),
// points at [ebp-0x78], uvs at [ebp-0x98], the caught value at [ebp-0x9c] and the float
// colour at [ebp-0xac]; esi = this, edi = the frame.
GUEST_FUNCTION(0x89290, object132_b_native_draw_quad) {
    GuardFrameEnter(ctx, 0x19f2d0, 0xB0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    constexpr NativeParameter kParameters[] = {{-0x18, 4, 0x892c8}, {-0x58, 16, 0x892e8}, {-0x48, 16, 0x8930f},
                                               {-0x38, 16, 0x8932f}, {-0x28, 16, 0x8934f}};
    ReadNativeParameters(ctx, ctx->edi, kParameters);
    const uint32_t texture = Read32(ctx->ebp - 0x18);
    if (texture == 0) {
        CallCdecl(ctx, 0x8936c, output_device_logf, ctx->edi, 0x246c48u);
    } else if (Read8(ctx->esi + kStyle) != 0) {
        const uint32_t vertices = ctx->ebp - 0x58, points = ctx->ebp - 0x78, uvs = ctx->ebp - 0x98,
                       colour = ctx->ebp - 0xAC;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t v = vertices + 16 * i;
            WriteF32(points + 8 * i, static_cast<float>(static_cast<double>(ReadF32(v)) + ReadF32(ctx->esi + kOriginX)));
            WriteF32(points + 8 * i + 4,
                     static_cast<float>(static_cast<double>(ReadF32(v + 4)) + ReadF32(ctx->esi + kOriginY)));
            Write32(uvs + 8 * i, Read32(v + 8));
            Write32(uvs + 8 * i + 4, Read32(v + 12));
        }
        CallThiscall(ctx, 0x893c0, color_bytes_to_floats, ctx->esi + kDrawColour, colour);
        PushDrawTail(ctx, ctx->esi, colour, StyleDrawFlags(ctx->esi));
        PushArgs(ctx, texture, points, uvs);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x89440, VirtualTarget(ctx->esi, kSurfaceDrawQuad / 4));
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Begins two bytes inside an instruction of the parameter reading.
GUEST_UNTRANSLATED_ENTRY(0x89307, object132_b_native_draw_quad_89307);
// The caught value's slot lies beyond 128 bytes of ebp: the funclet is 23 bytes long and its
// throw returns to the name funclet behind it, as the layout reads.
GUEST_RETHROW_FUNCLET(0x89485, object132_b_native_draw_quad_rethrow_funclet, -0x9c, -0x14, eax, ecx, 0x8949c);
GUEST_FUNCTION(0x8949c, object132_b_native_draw_quad_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246c10, {0x894ab, 0x894ba, 0x894c6, 0x894da, 0x894e7}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

namespace guest {
namespace {
// Image constants of the sector native.
constexpr uint32_t kAngleOffset = 0x246cd4, kFullTurn = 0x246cd0, kOctantDegrees = 0x246cc0;   // f32
constexpr uint32_t kDegreesA = 0x23dfd0, kDegreesB = 0x246cc8;                                   // f64
// Code immediates: the integer turn and octant of the octant numbers, and the octant count.
constexpr int32_t kTurnSteps = 360, kOctantSteps = 45, kOctants = 8;

// The sector native's frame, from ebp: its nine parameters, the float colours and the
// working values, all kept here so that each entry rejoins from the frame alone.
constexpr int32_t kSecTexture = -0x38, kSecXl = -0x34, kSecYl = -0x30, kSecU = -0x2c, kSecV = -0x28,
                  kSecUl = -0x24, kSecVl = -0x20, kSecStart = -0x1c, kSecEnd = -0x18;
constexpr int32_t kSecColour = -0x48, kSecColour2 = -0x58, kSecReach = -0x5c, kSecHx = -0x60, kSecHy = -0x64,
                  kSecLastOctant = -0x6c, kSecPass = -0x70, kSecFinished = -0x74, kSecOctant = -0x78,
                  kSecStartRad = -0x7c, kSecEndRad = -0x80, kSecFlags = -0x84, kSecCorners = -0xac, kSecUvs = -0xcc,
                  kSecP0 = -0xd4, kSecP1 = -0xdc, kSecRay = -0xe4;
uint32_t Local(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }

// The colour byte `i` of the surface's draw colour times the colour scale, as float i: the
// native converts in place as color_bytes_to_floats does (0x89754 lies inside this).
void ColourFloat(GuestContext* ctx, uint32_t surface, uint32_t i) {
    constexpr uint32_t kByteOf[4] = {2, 1, 0, 3};
    WriteF32(Local(ctx, kSecColour) + 4 * i,
             static_cast<float>(Read8(surface + kDrawColour + kByteOf[i]) * static_cast<double>(ReadF32(kColourScale))));
}
// cos or sin of a float angle through the math wrappers; the value they leave on the FPU.
double MathOf(GuestContext* ctx, GuestFunction f, float angle, uint32_t ret) {
    CallCdecl(ctx, ret, f, F32Word(angle));
    return FpuPop(ctx);
}
// A coordinate clamped to [lo, hi]: below lo → lo, not below hi → hi.
void ClampStored(uint32_t at, double lo, double hi) {
    const float v = ReadF32(at);
    if (v < lo)
        WriteF32(at, static_cast<float>(lo));
    else if (!(v < hi))
        WriteF32(at, static_cast<float>(hi));
}
}  // namespace

// Native (frame, result), ret 8: texture, xl, yl, u, v, ul, vl, start and end angles. Draws
// the part of the tile centred on the pen that lies between the two angles. esi = this,
// edi = the script frame.
static void object132_b_native_draw_tile_sector_body(GuestContext* ctx, int entry) {
    double pen_x = 0, pen_y = 0, d = 0;
    if (entry == 1) goto whole_tile_colour;
    if (entry == 2) goto clamp_p1_y;
    if (entry == 3) goto octant_draw;
    GuardFrameEnter(ctx, 0x19f2e0, 0xE8);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    {
        constexpr NativeParameter kParameters[] = {
            {kSecTexture, 4, 0x8952a}, {kSecXl, 4, 0x89546}, {kSecYl, 4, 0x89562}, {kSecU, 4, 0x8957e},
            {kSecV, 4, 0x8959a},       {kSecUl, 4, 0x895b6}, {kSecVl, 4, 0x895d2}, {kSecStart, 4, 0x895ee},
            {kSecEnd, 4, 0x8960a}};
        ReadNativeParameters(ctx, ctx->edi, kParameters);
    }
    if (Read32(Local(ctx, kSecTexture)) == 0) goto leave;
    for (int32_t slot = kSecStart; slot <= kSecEnd; slot += 4) {   // start, then end
        const uint32_t a = Local(ctx, slot);
        WriteF32(a, static_cast<float>(static_cast<double>(ReadF32(a)) - ReadF32(kAngleOffset)));
        while (ReadF32(a) < static_cast<double>(ReadF32(kZero))) {
            WriteF32(a, static_cast<float>(static_cast<double>(ReadF32(a)) + ReadF32(kFullTurn)));
            YieldCheck(ctx);
        }
        while (ReadF32(a) > ReadF32(kFullTurn)) {
            WriteF32(a, static_cast<float>(static_cast<double>(ReadF32(a)) - ReadF32(kFullTurn)));
            YieldCheck(ctx);
        }
    }
    Write32(Local(ctx, kSecFlags), StyleDrawFlags(ctx->esi));
    if (ReadF32(Local(ctx, kSecStart)) <= static_cast<double>(ReadF32(kZero)) &&
        ReadF32(Local(ctx, kSecEnd)) >= ReadF32(kFullTurn)) {
        ColourFloat(ctx, ctx->esi, 0);
    whole_tile_colour:   // 0x89754: float 0 of the colour stored; esi = this
        for (uint32_t i = 1; i < 4; ++i) ColourFloat(ctx, ctx->esi, i);
        for (uint32_t i = 0; i < 4; ++i) Write32(Local(ctx, kSecColour2) + 4 * i, Read32(kZero));
        PushDrawTail(ctx, ctx->esi, Local(ctx, kSecColour), Read32(Local(ctx, kSecFlags)));
        for (int32_t slot = kSecVl; slot >= kSecXl; slot -= 4) Push(ctx, Read32(Local(ctx, slot)));
        {
            const double half = ReadF32(kHalf);
            Push(ctx, F32Word(static_cast<float>(ReadF32(ctx->esi + kPenY) - ReadF32(Local(ctx, kSecYl)) * half)));
            Push(ctx, F32Word(static_cast<float>(ReadF32(ctx->esi + kPenX) - ReadF32(Local(ctx, kSecXl)) * half)));
        }
        Push(ctx, Read32(Local(ctx, kSecTexture)));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x897c0, VirtualTarget(ctx->esi, kSurfaceDrawTile / 4));
        goto leave;
    }
    {
        const double radians = ReadF64(kDegreesA) * ReadF64(kDegreesB);
        WriteF32(Local(ctx, kSecStartRad), static_cast<float>(ReadF32(Local(ctx, kSecStart)) * radians));
        WriteF32(Local(ctx, kSecEndRad), static_cast<float>(ReadF32(Local(ctx, kSecEnd)) * radians));
        const double xl = ReadF32(Local(ctx, kSecXl)), yl = ReadF32(Local(ctx, kSecYl)), half = ReadF32(kHalf);
        WriteF32(Local(ctx, kSecReach), static_cast<float>(xl + xl < yl + yl ? yl + yl : xl + xl));
        WriteF32(Local(ctx, kSecHx), static_cast<float>(xl * half));
        WriteF32(Local(ctx, kSecHy), static_cast<float>(yl * half));
        // Octant numbers: (trunc(angle) mod 360) div 45, signed.
        const int32_t s = (S32(SseTruncToInt32(ReadF32(Local(ctx, kSecStart)))) % kTurnSteps) / kOctantSteps;
        const int32_t e = (S32(SseTruncToInt32(ReadF32(Local(ctx, kSecEnd)))) % kTurnSteps) / kOctantSteps;
        Write32(Local(ctx, kSecOctant), static_cast<uint32_t>(s));
        Write32(Local(ctx, kSecLastOctant), static_cast<uint32_t>(e));
        Write32(Local(ctx, kSecPass), 0);
        Write32(Local(ctx, kSecFinished), 0);
        for (uint32_t i = 0; i < 4; ++i) {
            ColourFloat(ctx, ctx->esi, i);
            Write32(Local(ctx, kSecColour2) + 4 * i, Read32(kZero));
        }
    }
    while (Read32(Local(ctx, kSecFinished)) == 0 && S32(Read32(Local(ctx, kSecPass))) <= 8) {
        {
            const double radians = ReadF64(kDegreesA) * ReadF64(kDegreesB), octant = ReadF32(kOctantDegrees);
            const int32_t o = S32(Read32(Local(ctx, kSecOctant)));
            const float b0 = static_cast<float>(o * octant * radians);
            const float b1 = static_cast<float>((static_cast<double>(o) + 1) * octant * radians);
            const double reach = ReadF32(Local(ctx, kSecReach));
            pen_x = ReadF32(ctx->esi + kPenX);
            pen_y = ReadF32(ctx->esi + kPenY);
            WriteF32(Local(ctx, kSecP0), static_cast<float>(pen_x + reach * MathOf(ctx, math_cos, b0, 0x89905)));
            ClampStored(Local(ctx, kSecP0), pen_x - ReadF32(Local(ctx, kSecHx)), pen_x + ReadF32(Local(ctx, kSecHx)));
            WriteF32(Local(ctx, kSecP0) + 4, static_cast<float>(pen_y + reach * MathOf(ctx, math_sin, b0, 0x8993b)));
            ClampStored(Local(ctx, kSecP0) + 4, pen_y - ReadF32(Local(ctx, kSecHy)), pen_y + ReadF32(Local(ctx, kSecHy)));
            WriteF32(Local(ctx, kSecP1), static_cast<float>(pen_x + reach * MathOf(ctx, math_cos, b1, 0x89971)));
            ClampStored(Local(ctx, kSecP1), pen_x - ReadF32(Local(ctx, kSecHx)), pen_x + ReadF32(Local(ctx, kSecHx)));
            WriteF32(Local(ctx, kSecP1) + 4, static_cast<float>(pen_y + reach * MathOf(ctx, math_sin, b1, 0x899a7)));
        }
    clamp_p1_y:   // 0x899c7: P1's y stored unclamped; esi = this
        pen_y = ReadF32(ctx->esi + kPenY);
        ClampStored(Local(ctx, kSecP1) + 4, pen_y - ReadF32(Local(ctx, kSecHy)), pen_y + ReadF32(Local(ctx, kSecHy)));
        {
            pen_x = ReadF32(ctx->esi + kPenX);
            const uint32_t corners = Local(ctx, kSecCorners), ray = Local(ctx, kSecRay);
            const bool first = Read32(Local(ctx, kSecPass)) == 0;
            const bool last = Read32(Local(ctx, kSecOctant)) == Read32(Local(ctx, kSecLastOctant));
            // The ray point of an angle moved onto the tile's border, into corner i.
            auto ray_corner = [&](int32_t angle_slot, uint32_t i, uint32_t ret) {
                const float a = ReadF32(Local(ctx, angle_slot));
                const double reach = ReadF32(Local(ctx, kSecReach));
                WriteF32(ray, static_cast<float>(pen_x + reach * MathOf(ctx, math_cos, a, ret)));
                WriteF32(ray + 4, static_cast<float>(pen_y + reach * MathOf(ctx, math_sin, a, ret + 0x11)));
                PushArgs(ctx, Read32(ctx->esi + kPenX), Read32(ctx->esi + kPenY), Read32(Local(ctx, kSecXl)),
                         Read32(Local(ctx, kSecYl)));
                ctx->ecx = ray;
                ctx->edx = ray + 4;
                Call(ctx, ret + 0x2b, point_clip_to_rect_from_centre);
                ctx->esp += 16;
                Write32(corners + 8 * i, Read32(ray));
                Write32(corners + 8 * i + 4, Read32(ray + 4));
            };
            auto copy_corner = [&](int32_t point, uint32_t i) {
                Write32(corners + 8 * i, Read32(Local(ctx, point)));
                Write32(corners + 8 * i + 4, Read32(Local(ctx, point) + 4));
            };
            for (uint32_t i = 0; i < 4; i += 3) {   // T0 and T3: the centre
                Write32(corners + 8 * i, Read32(ctx->esi + kPenX));
                Write32(corners + 8 * i + 4, Read32(ctx->esi + kPenY));
            }
            // end > start is taken on the angles in degrees, not on their radian copies.
            if (first) {
                ray_corner(kSecStartRad, 1, 0x89a20);
                if (last && ReadF32(Local(ctx, kSecEnd)) > ReadF32(Local(ctx, kSecStart))) {
                    ray_corner(kSecEndRad, 2, 0x89a90);
                    Write32(Local(ctx, kSecFinished), 1);
                } else {
                    copy_corner(kSecP1, 2);
                }
            } else {
                copy_corner(kSecP0, 1);
                if (last) {
                    ray_corner(kSecEndRad, 2, 0x89b10);
                    Write32(Local(ctx, kSecFinished), 1);
                } else {
                    copy_corner(kSecP1, 2);
                }
            }
            const double su = static_cast<double>(ReadF32(Local(ctx, kSecUl))) / ReadF32(Local(ctx, kSecXl));
            const double sv = static_cast<double>(ReadF32(Local(ctx, kSecVl))) / ReadF32(Local(ctx, kSecYl));
            for (uint32_t i = 0; i < 4; ++i) {
                d = static_cast<double>(ReadF32(corners + 8 * i)) - pen_x - ReadF32(Local(ctx, kSecHx));
                WriteF32(Local(ctx, kSecUvs) + 8 * i, static_cast<float>(d * su));
                d = static_cast<double>(ReadF32(corners + 8 * i + 4)) - pen_y - ReadF32(Local(ctx, kSecHy));
                WriteF32(Local(ctx, kSecUvs) + 8 * i + 4, static_cast<float>(d * sv));
            }
        }
    octant_draw:   // 0x89c51: the corners and their uvs in the frame; esi = this
        PushDrawTail(ctx, ctx->esi, Local(ctx, kSecColour), Read32(Local(ctx, kSecFlags)));
        PushArgs(ctx, Read32(Local(ctx, kSecTexture)), Local(ctx, kSecCorners), Local(ctx, kSecUvs));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x89c9a, VirtualTarget(ctx->esi, kSurfaceDrawQuad / 4));
        // The increment wraps as the guest's does; only the remainder is signed.
        Write32(Local(ctx, kSecOctant), static_cast<uint32_t>(S32(Read32(Local(ctx, kSecOctant)) + 1) % kOctants));
        Write32(Local(ctx, kSecPass), Read32(Local(ctx, kSecPass)) + 1);
        YieldCheck(ctx);
    }
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x894f0, object132_b_native_draw_tile_sector) { object132_b_native_draw_tile_sector_body(ctx, 0); }
GUEST_ENTRY(0x89754, object132_b_native_draw_tile_sector_89754) { object132_b_native_draw_tile_sector_body(ctx, 1); }
GUEST_ENTRY(0x899c7, object132_b_native_draw_tile_sector_899c7) { object132_b_native_draw_tile_sector_body(ctx, 2); }
GUEST_ENTRY(0x89c51, object132_b_native_draw_tile_sector_89c51) { object132_b_native_draw_tile_sector_body(ctx, 3); }
// Both slots lie beyond 128 bytes of ebp: the funclet is 29 bytes long and its throw
// returns to the name funclet behind it, as the layout reads.
GUEST_RETHROW_FUNCLET(0x89ce5, object132_b_native_draw_tile_sector_rethrow_funclet, -0xf0, -0xf4, eax, ecx, 0x89d02);
GUEST_UNWIND_FUNCLET(0x89d02, object132_b_native_draw_tile_sector_unwind_funclet, 0x246c88);
