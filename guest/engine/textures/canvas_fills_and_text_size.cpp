// The canvas's fills, texture copy and text measurement: the rectangle and span fills over
// the level-0 texels and the four natives of that group (two fills in the nearest palette
// index of a colour, the copy of a texture of the canvas's size, and the size of a text in
// a font).
// The natives' frame handlers and catch slots are not known here: each runs under a host
// guard that appends its name text and its script location when an exception passes, and
// the funclet entries stay untranslated (nothing reaches them). Return addresses are chosen
// inside each routine.
#include "guest/engine/textures/canvas_fields.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x10a1d0, object52_g_find_nearest_colour);

namespace guest {
namespace {
using namespace canvas;
constexpr uint32_t kThreshold = 0x22a038;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kNoTextureText = 0x252860, kOtherSizeText = 0x252808, kNoFontText = 0x247090;
constexpr uint32_t kCopyName = 0x2527b8, kSpanName = 0x2528a0, kRectName = 0x2528e8, kTextSizeName = 0x252928;
constexpr uint32_t kDestroyText = 0x12000;

// Below or unordered, as the guest's compare with the threshold tests.
bool Below(double v, double threshold) { return !(v >= threshold); }
// A start: 0 when not positive, then limit - 1 when past it. An end: limit - 1 when past it.
uint32_t ClampStart(uint32_t v, uint32_t limit) {
    if (S32(v) <= 0) v = 0;
    return S32(v) > S32(limit - 1) ? limit - 1 : v;
}
uint32_t ClampEnd(uint32_t v, uint32_t limit) { return S32(v) > S32(limit - 1) ? limit - 1 : v; }

void FillRow(uint32_t row, uint32_t x0, uint32_t x1, uint32_t index) {
    for (uint32_t x = x0; S32(x) < S32(x1); ++x) Write8(row + x, index);
}

// The colour fills' natives: the parameters (f32 locals, then the colour) and the nearest
// palette index of the colour in the canvas's palette, left in eax zero-extended from the
// search's al as the coloured text passes it; the canvas stays in the local after the
// colour, where the fill's pushes read it.
void ColourFillParams(GuestContext* ctx, const RecordNative& n, uint32_t floats) {
    for (uint32_t k = 0; k <= floats; ++k) NativeParam(ctx, n, n.locals + 4 * k, 0, k);
    ScriptNativeEndParameters(n.frame);
    Write32(n.locals + 4 * (floats + 1), n.object);
    CallThiscall(ctx, n.At(floats + 1), object52_g_find_nearest_colour, Read32(n.object + kPalette),
                 Read32(n.locals + 4 * floats), 0u);
    ctx->eax &= 0xFF;  // the search answers in al
}

// The text size from the font: the sum of the glyph widths and the tallest glyph; a
// character without a page or glyph adds nothing. A font of 0 characters per page measures
// nothing (the guest's division has no test).
void MeasureText(GuestContext* ctx, uint32_t font, uint32_t text, uint32_t& sum, uint32_t& tallest) {
    sum = tallest = 0;
    const uint32_t per_page = Read32(font + kPerPage);
    if (per_page == 0) return;
    for (uint32_t at = text; Read16(at) != 0; at += 2) {
        ctx->eax = Read16(at);
        ctx->edx = 0;
        Idiv32(ctx, 0xf7068, per_page);
        const uint32_t page = ctx->eax, i = ctx->edx;
        uint32_t w = 0, h = 0;
        if (S32(page) < S32(Read32(font + kPageCount))) {
            const uint32_t record = Read32(font + kPages) + 16 * page;
            if (S32(i) < S32(Read32(record + kGlyphCount))) {
                const uint32_t glyph = Read32(record + kPageGlyphs) + 16 * i;
                w = Read32(glyph + kGlyphWidth);
                h = Read32(glyph + kGlyphHeight);
            }
        }
        sum += w;
        if (S32(tallest) < S32(h)) tallest = h;
        YieldCheck(ctx);
    }
}

}  // namespace
}  // namespace guest

// this-call (X, Y, W, H (f32), palette index), ret 20: the texels from (int(X), int(Y)) up
// to int(f32(X + W)) and int(f32(Y + H)), exclusive, set to the low byte of the index. The
// ends are clamped to width - 1 and height - 1 as the guest's are, so the last column and
// row are never filled.
GUEST_FUNCTION(0xf6630, canvas_fill_rect) {
    using namespace guest;
    const uint32_t canvas = ctx->ecx, index = Arg(ctx, 4);
    const double x = ReadF32(ctx->esp + 4), y = ReadF32(ctx->esp + 8), w = ReadF32(ctx->esp + 12),
                 h = ReadF32(ctx->esp + 16), threshold = ReadF32(kThreshold);
    const uint32_t width = Read32(canvas + kWidth), height = Read32(canvas + kHeight);
    if (Below(x + w, threshold) || Below(y + h, threshold) || S32(width) < x || S32(height) < y)
        return Ret(ctx, 20);
    const uint32_t x0 = ClampStart(FpuToInt32(ctx, x), width);
    // tree-check f32-rounding-unstored: x1 = int(f32(X + W)), the sum rounded to f32 first
    const uint32_t x1 = ClampEnd(FpuToInt32(ctx, static_cast<float>(x + w)), width);
    const uint32_t y0 = ClampStart(FpuToInt32(ctx, y), height);
    // tree-check f32-rounding-unstored: y1 = int(f32(Y + H)), the sum rounded to f32 first
    const uint32_t y1 = ClampEnd(FpuToInt32(ctx, static_cast<float>(y + h)), height);
    const uint32_t texels = LevelTexels(canvas);
    for (uint32_t row = y0; S32(row) < S32(y1); ++row) {
        FillRow(texels + row * width, x0, x1, index);
        YieldCheck(ctx);
    }
    return Ret(ctx, 20);
}

// this-call (X, Y, W (f32), palette index), ret 16: one row of the rectangle fill; the row
// is clamped into the canvas, never skipped.
GUEST_FUNCTION(0xf6770, canvas_fill_span) {
    using namespace guest;
    const uint32_t canvas = ctx->ecx, index = Arg(ctx, 3);
    const double x = ReadF32(ctx->esp + 4), y = ReadF32(ctx->esp + 8), w = ReadF32(ctx->esp + 12),
                 threshold = ReadF32(kThreshold);
    const uint32_t width = Read32(canvas + kWidth), height = Read32(canvas + kHeight);
    if (Below(x + w, threshold) || Below(y, threshold) || S32(width) < x || S32(height) < y) return Ret(ctx, 16);
    const uint32_t x0 = ClampStart(FpuToInt32(ctx, x), width);
    // tree-check f32-rounding-unstored: x1 = int(f32(X + W)), the sum rounded to f32 first
    const uint32_t x1 = ClampEnd(FpuToInt32(ctx, static_cast<float>(x + w)), width);
    const uint32_t row = ClampStart(FpuToInt32(ctx, y), height);
    FillRow(LevelTexels(canvas) + row * width, x0, x1, index);
    return Ret(ctx, 16);
}

namespace guest {
namespace {
// The draw-rectangle native from the fill's pushes on: esp = its locals (X, Y, W, H, colour,
// canvas), eax = the palette index.
constexpr uint32_t kRectLocals = 24;
void DrawRectBody(GuestContext* ctx, int entry) {
    const RecordNative n = entry == 1 ? RecordNative{0xf6b80, Read32(ctx->esp + 20), 0, 0, ctx->esp, kRectLocals,
                                                     NativeGuard::kScript}
                                      : NativeEnter(ctx, 0xf6b80, kRectLocals, NativeGuard::kScript, kRectName);
    if (entry == 1) goto fill;
    ColourFillParams(ctx, n, 4);
fill:  // 0xf6c61
    CallThiscall(ctx, 0xf6c79, canvas_fill_rect, Read32(n.locals + 20), Read32(n.locals), Read32(n.locals + 4),
                 Read32(n.locals + 8), Read32(n.locals + 12), ctx->eax);
    NativeLeave(ctx, n);
}
}  // namespace
}  // namespace guest

// Native (texture): the texture's texels, locked at the canvas's tick time, copied byte for
// byte over the canvas's (the canvas keeps its palette). A missing texture or one of
// another size is reported on the frame.
GUEST_FUNCTION(0xf6870, canvas_native_copy_texture) {
    using namespace guest;
    const RecordNative n = NativeEnter(ctx, 0xf6870, 4 + kLockRecordBytes, NativeGuard::kScript, kCopyName);
    const uint32_t texture = NativeOnlyParam(ctx, n), lock = n.locals + 4;
    if (texture == 0) {
        CallCdecl(ctx, n.At(1), output_device_logf, n.frame, kNoTextureText);
    } else if (Read32(texture + kWidth) != Read32(n.object + kWidth) ||
               Read32(texture + kHeight) != Read32(n.object + kHeight)) {
        CallCdecl(ctx, n.At(2), output_device_logf, n.frame, kOtherSizeText);
    } else {
        const uint64_t time = TickTime(n.object);
        TimeUpdate(ctx, n.At(3), texture, time);
        const uint32_t locked = StandIn(texture);
        Lock(ctx, n.At(4), locked, lock, time);
        CopyTexels(LevelTexels(n.object), LockedTexels(lock),
                   Read32(n.object + kWidth) * Read32(n.object + kHeight));
        Unlock(ctx, n.At(5), locked, lock);
    }
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf69c5, canvas_native_copy_texture_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf69d9, canvas_native_copy_texture_unwind_funclet);

// Native (X, Y, W (f32), colour): the span fill in the colour's nearest palette index.
GUEST_FUNCTION(0xf6a30, canvas_native_draw_span) {
    using namespace guest;
    const RecordNative n = NativeEnter(ctx, 0xf6a30, 20, NativeGuard::kScript, kSpanName);
    ColourFillParams(ctx, n, 3);
    CallThiscall(ctx, n.At(5), canvas_fill_span, n.object, Read32(n.locals), Read32(n.locals + 4),
                 Read32(n.locals + 8), ctx->eax);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf6b12, canvas_native_draw_span_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf6b26, canvas_native_draw_span_unwind_funclet);

// Native (X, Y, W, H (f32), colour): the rectangle fill in the colour's nearest palette index.
GUEST_FUNCTION(0xf6b80, canvas_native_draw_rect) { guest::DrawRectBody(ctx, 0); }
GUEST_ENTRY(0xf6c61, canvas_native_draw_rect_f6c61) { guest::DrawRectBody(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xf6c86, canvas_native_draw_rect_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf6c91, canvas_native_draw_rect_rethrow_funclet_f6c91);
GUEST_UNTRANSLATED_ENTRY(0xf6c9a, canvas_native_draw_rect_unwind_funclet);

// Native (text, out width, out height (f32), font): the text's width (the sum of its glyph
// widths) and height (its tallest glyph) in texels, written to the variables the out
// parameters named, else to the locals. Nothing of the canvas is read. A missing font is
// reported on the frame and writes nothing.
GUEST_FUNCTION(0xf6fb0, canvas_native_text_size) {
    using namespace guest;
    constexpr uint32_t kText = 0, kWidthLocal = 12, kHeightLocal = 16, kFont = 20;
    const RecordNative n = NativeEnter(ctx, 0xf6fb0, 24, NativeGuard::kScript, kTextSizeName);
    const uint32_t text = n.locals + kText;
    for (uint32_t k = 0; k < 3; ++k) Write32(text + 4 * k, 0);
    HostUnwindActionEnter(ctx, kDestroyText, text);
    ScriptNativeParameter(ctx, n.frame, text, n.At(0));
    Write32(n.locals + kWidthLocal, 0);
    const uint32_t width_target = NativeOutParam(ctx, n, n.locals + kWidthLocal, 1);
    Write32(n.locals + kHeightLocal, 0);
    const uint32_t height_target = NativeOutParam(ctx, n, n.locals + kHeightLocal, 2);
    NativeParam(ctx, n, n.locals + kFont, 0, 3);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t font = Read32(n.locals + kFont); font == 0) {
        CallCdecl(ctx, n.At(4), output_device_logf, n.frame, kNoFontText);
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, n.At(5), wide_string_destroy, text);
    } else {
        uint32_t sum = 0, tallest = 0;
        MeasureText(ctx, font, Read32(text + 4) != 0 ? Read32(text) : kEmptyText, sum, tallest);
        Write32(width_target, F32Word(static_cast<float>(S32(sum))));
        Write32(height_target, F32Word(static_cast<float>(S32(tallest))));
        HostUnwindActionLeave(ctx);
        Write32(text + 4, 0);
        Write32(text + 8, 0);
        CallThiscall(ctx, n.At(6), dyn_array_realloc, text, 2u);
        CallThiscall(ctx, n.At(7), dyn_array_destroy_elem2, text);
    }
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf718f, canvas_native_text_size_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf71a3, canvas_native_text_size_unwind_funclet);
