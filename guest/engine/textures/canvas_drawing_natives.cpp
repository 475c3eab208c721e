// The canvas's drawing natives: a textured rectangle, and text in the font's own colours or
// in one colour, each ending in the tile blit; and the glyph string under the text natives,
// which locks one font page at a time.
// The natives' frame handlers and catch slots are not known here: each runs under a host
// guard that appends its name text and its script location when an exception passes, and
// the funclet entries stay untranslated (nothing reaches them). Return addresses are chosen
// inside each routine.
#include "guest/engine/textures/canvas_fields.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0xf73b0, canvas_blit_scaled_tile);
GUEST_EXTERN(0x10a1d0, object52_g_find_nearest_colour);

namespace guest {
namespace {
using namespace canvas;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kNoTextureText = 0x246bdc, kNoFontText = 0x247274;
constexpr uint32_t kTileName = 0x25296c, kTextName = 0x2529ac, kColouredTextName = 0x2529ec;
constexpr uint32_t kDestroyText = 0x12000;

uint32_t IntAsF32(uint32_t v) { return F32Word(static_cast<float>(S32(v))); }

}  // namespace
}  // namespace guest

// Native (X, Y, XL, YL, U, V, UL, VL (f32), texture, masked): the texture's rectangle drawn
// by the tile blit, locked once at the canvas's tick time. A missing texture is reported
// on the frame.
GUEST_FUNCTION(0xf78a0, canvas_native_draw_tile) {
    using namespace guest;
    constexpr uint32_t kParams = 10, kTexture = 32, kMasked = 36, kLock = 40;
    const RecordNative n = NativeEnter(ctx, 0xf78a0, kLock + kLockRecordBytes, NativeGuard::kScript, kTileName);
    NativePlainParams(ctx, n, kParams);
    const uint32_t texture = Read32(n.locals + kTexture), lock = n.locals + kLock;
    if (texture == 0) {
        CallCdecl(ctx, n.At(10), output_device_logf, n.frame, kNoTextureText);
        return NativeLeave(ctx, n);
    }
    const uint64_t time = TickTime(n.object);
    TimeUpdate(ctx, n.At(11), texture, time);
    const uint32_t locked = StandIn(texture);
    Lock(ctx, n.At(12), locked, lock, time);
    TimeUpdate(ctx, n.At(13), texture, time);
    const uint32_t drawn = StandIn(texture);
    PushArgs(ctx, drawn, lock, Read32(n.locals + kMasked), 0u, 0u);
    for (uint32_t k = 8; k != 0; --k) Push(ctx, Read32(n.locals + 4 * (k - 1)));
    ctx->ecx = n.object;
    Call(ctx, n.At(14), canvas_blit_scaled_tile);
    Unlock(ctx, n.At(15), locked, lock);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xf7ad4, canvas_native_draw_tile_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf7ae8, canvas_native_draw_tile_unwind_funclet);

// eax = a zero-terminated 16-bit text; cdecl (canvas, font, X, Y (i32), solid, solid index):
// eax = the advance, the sum of the widths of the glyphs drawn. Each glyph is blitted masked
// from its page texture (solid in the index when the flag is set); a page stays locked
// while consecutive characters use it. Characters without a page, page texture or glyph
// are skipped without advancing. A font of 0 characters per page draws nothing (the guest's
// division has no test).
GUEST_FUNCTION(0xf7bb0, canvas_draw_glyph_string) {
    using namespace guest;
    constexpr uint32_t kStringArgs = 6;
    const uint32_t text = ctx->eax;
    uint32_t args[kStringArgs];
    for (uint32_t i = 0; i < kStringArgs; ++i) args[i] = Arg(ctx, i);
    const uint32_t canvas = args[0], font = args[1], x = args[2], y = args[3], solid = args[4];
    const uint32_t index = solid != 0 ? args[5] : 0;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLockRecordBytes;
    const uint32_t lock = ctx->esp;
    uint32_t advance = 0, page_now = 0xFFFFFFFFu;
    const uint32_t per_page = Read32(font + kPerPage);
    for (uint32_t at = text; per_page != 0 && Read16(at) != 0; at += 2) {
        ctx->eax = Read16(at);
        ctx->edx = 0;
        Idiv32(ctx, 0xf7c1b, per_page);
        const uint32_t page = ctx->eax, i = ctx->edx;
        YieldCheck(ctx);
        if (S32(page) >= S32(Read32(font + kPageCount))) continue;
        const uint32_t record = Read32(font + kPages) + 16 * page;
        const uint32_t texture = Read32(record + kPageTexture);
        if (texture == 0 || S32(i) >= S32(Read32(record + kGlyphCount))) continue;
        if (page != page_now) {
            if (page_now != 0xFFFFFFFFu) Unlock(ctx, 0xf7c73, Read32(Read32(font + kPages) + 16 * page_now), lock);
            page_now = page;
            Call(ctx, 0xf7c7f, time_seconds);
            Lock(ctx, 0xf7c96, texture, lock, std::bit_cast<uint64_t>(FpuPop(ctx)));
        }
        const uint32_t glyph = Read32(record + kPageGlyphs) + 16 * i;
        const uint32_t w = IntAsF32(Read32(glyph + kGlyphWidth)), h = IntAsF32(Read32(glyph + kGlyphHeight));
        PushArgs(ctx, IntAsF32(x + advance), IntAsF32(y), w, h, IntAsF32(Read32(glyph + kGlyphU)),
                 IntAsF32(Read32(glyph + kGlyphV)), w, h, texture, lock, 1u, solid != 0 ? 1u : 0u, index);
        ctx->ecx = canvas;
        Call(ctx, 0xf7d1c, canvas_blit_scaled_tile);
        advance += Read32(glyph + kGlyphWidth);
    }
    if (page_now != 0xFFFFFFFFu) Unlock(ctx, 0xf7d3e, Read32(Read32(font + kPages) + 16 * page_now), lock);
    ctx->esp += kLockRecordBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->eax = advance;
    return Ret(ctx);
}

namespace guest {
namespace {
// The text natives' locals: X, Y, the text (a counted wide string), the font, the colour,
// then the canvas and the frame, where the coloured native's entry at its colour fetch
// finds them.
constexpr uint32_t kX = 0, kY = 4, kText = 8, kFont = 20, kColour = 24, kCanvas = 28, kFrame = 32;
constexpr uint32_t kTextLocals = 36;

// The text natives from the parameters on; entry 1 is the coloured native's fetch of the
// colour, esp = the text's unwind registration with the locals above it.
void DrawTextBody(GuestContext* ctx, bool coloured, int entry) {
    const uint32_t entry_address = coloured ? 0xf7f00 : 0xf7d70;
    // From the colour fetch the frame is the one the start set up: the locals above the
    // text's unwind registration.
    const uint32_t resumed = ctx->esp + kHostUnwindActionBytes;
    const RecordNative n =
        entry == 1 ? RecordNative{entry_address, Read32(resumed + kCanvas), Read32(resumed + kFrame), 0, resumed,
                                  kTextLocals, NativeGuard::kScript}
                   : NativeEnter(ctx, entry_address, kTextLocals, NativeGuard::kScript,
                                 coloured ? kColouredTextName : kTextName);
    // The calls from the colour fetch on lie after the coloured native's entry at that fetch.
    const auto at = [&n, coloured](uint32_t call) {
        return coloured && call >= 4 ? 0xf7fd5 + 6 * (call - 4) : n.At(call);
    };
    if (entry == 1) goto colour;
    Write32(n.locals + kCanvas, n.object);
    Write32(n.locals + kFrame, n.frame);
    for (uint32_t k = 0; k < 3; ++k) Write32(n.locals + kText + 4 * k, 0);
    HostUnwindActionEnter(ctx, kDestroyText, n.locals + kText);
    NativeParam(ctx, n, n.locals + kX, 0, 0);
    NativeParam(ctx, n, n.locals + kY, 0, 1);
    ScriptNativeParameter(ctx, n.frame, n.locals + kText, n.At(2));
    NativeParam(ctx, n, n.locals + kFont, 0, 3);
    if (!coloured) goto end_of_parameters;
colour:  // 0xf7fcf
    Write32(n.locals + kColour, 0);
    ScriptNativeParameter(ctx, n.frame, n.locals + kColour, at(4));
end_of_parameters:
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t font = Read32(n.locals + kFont); font == 0) {
        CallCdecl(ctx, at(5), output_device_logf, n.frame, kNoFontText);
    } else {
        uint32_t index = 0;
        if (coloured) {
            CallThiscall(ctx, at(6), object52_g_find_nearest_colour, Read32(n.object + kPalette),
                         Read32(n.locals + kColour), 0u);
            index = ctx->eax & 0xFF;   // the search answers in al
        }
        const uint32_t x = FpuToInt32(ctx, ReadF32(n.locals + kX)), y = FpuToInt32(ctx, ReadF32(n.locals + kY));
        const uint32_t text = n.locals + kText;
        ctx->eax = Read32(text + 4) != 0 ? Read32(text) : kEmptyText;
        CallCdecl(ctx, at(7), canvas_draw_glyph_string, n.object, font, x, y, coloured ? 1u : 0u, index);
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, at(8), wide_string_destroy, n.locals + kText);
    NativeLeave(ctx, n);
}
}  // namespace
}  // namespace guest

// Native (X, Y (f32), text, font): the text in the font's own colours at (int(X), int(Y)).
// A missing font is reported on the frame.
GUEST_FUNCTION(0xf7d70, canvas_native_draw_text) { guest::DrawTextBody(ctx, false, 0); }
GUEST_UNTRANSLATED_ENTRY(0xf7e9a, canvas_native_draw_text_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf7eae, canvas_native_draw_text_unwind_funclet);

// Native (X, Y (f32), text, font, colour): the text in the colour's nearest palette index.
GUEST_FUNCTION(0xf7f00, canvas_native_draw_coloured_text) { guest::DrawTextBody(ctx, true, 0); }
// At the fetch of the colour: esp = the text's unwind registration, the locals above it.
GUEST_ENTRY(0xf7fcf, canvas_native_draw_coloured_text_f7fcf) { guest::DrawTextBody(ctx, true, 1); }
GUEST_UNTRANSLATED_ENTRY(0xf8060, canvas_native_draw_coloured_text_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf8074, canvas_native_draw_coloured_text_unwind_funclet);
