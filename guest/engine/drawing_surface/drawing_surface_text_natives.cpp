// The drawing surface's source file, text and tile group: the drawing object's constructor,
// the clipped tile, the cast to actor2480, the word-wrapped text layout and its two
// formatting wrappers, the text natives and the actor view native.
#include <algorithm>
#include <bit>

#include "guest/engine/logging_and_errors/line_format.h"
#include "guest/engine/script_interpreter/script_location.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x884f0, texture_select_and_redirect);
GUEST_EXTERN(0x1c070, plane_construct_vector_w);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x36820, object_get_language);
GUEST_EXTERN(0x88490, color_bytes_to_floats);
GUEST_EXTERN(0x88ec0, font_glyph_size);
GUEST_EXTERN(0x88b00, object132_b_draw_string);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x135f0, wcs_format_va_n);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x7caf0, indexed_frame_lookup);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x1be80, vector3_add_assign);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x83b70, scene_frame_compute_projection);
GUEST_EXTERN(0x18fb80, crt_chkstk);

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

constexpr uint32_t kHomeLanguageText = 0x23645c;
constexpr uint32_t kFontNotNullText = 0x247028;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kLayoutName = 0x2471bc, kMeasureName = 0x2471e8, kDrawWrappedName = 0x247218;
constexpr uint32_t kTextLineFormat = 0x22a69c;

// The draw flags of a text style.
uint32_t StyleDrawFlags(uint32_t style) {
    switch (style) {
        case 0: return 0x1000803;
        case 3: return 0x1000806;
        case 4: return 0x1000842;
        case 5: return 0x1020802;
        default: return 0x1000802;
    }
}

float F32(double v) { return static_cast<float>(v); }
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
    GuardFrameEnter(ctx, kFrameHandler, kRecordBytes + 0xC);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t a = ctx->ebp + 8;  // the first argument word
    auto arg = [&](uint32_t i) { return a + 4 * i; };
    if (Read32(arg(0)) == 0) {
        CallCdecl(ctx, 0x8b64b, guest_assert_fail, kSourceNotNullText, kSourceFileText, 40u);
        // Should the report return, the tile would be drawn from a texture at address 0,
        // through its virtual table read from there.
        FailGuestState(ctx, 0x8b610, "draw_tile_clipped: no texture to draw the tile from");
    }

    const uint32_t frame = Read32(ctx->esi + 124);
    const uint32_t viewport = Read32(ctx->esi + 120);
    const float zero = ReadF32(kZeroConstant);
    float x = ReadF32(arg(1)), y = ReadF32(arg(2)), w = ReadF32(arg(3)), h = ReadF32(arg(4));
    float u = ReadF32(arg(5)), v = ReadF32(arg(6)), sw = ReadF32(arg(7)), sh = ReadF32(arg(8));
    if (!(w > zero) || !(h > zero)) goto done;
    {
        // The sums are tested at x87 precision: the description stores them only as the width
        // and height of the cuts.
        const double right = double(x) + w, bottom = double(y) + h;
        if (!(right > zero) || !(bottom > zero)) goto done;
        if (!(x < ReadF32(frame + 184)) || !(y < ReadF32(frame + 188))) goto done;
        // r and the room a of the right and bottom edges are kept as f32, like every result here.
        if (x < zero) {  // left edge
            // tree-check f32-rounding-unstored: r = X / width, stored as f32
            const float r = F32(double(x) / w);
            // tree-check f32-rounding-unstored: width = X + width, a result of the cuts stored as f32
            w = F32(right);
            x = zero;
            // tree-check f32-rounding-unstored: a result of the cuts, stored as f32 for the next cut
            u = F32(double(u) - double(r) * sw);
            // tree-check f32-rounding-unstored: a result of the cuts, stored as f32 for the next cut
            sw = F32(double(sw) + double(r) * sw);
        }
        if (y < zero) {  // top edge
            // tree-check f32-rounding-unstored: r = Y / height, stored as f32
            const float r = F32(double(y) / h);
            // tree-check f32-rounding-unstored: height = Y + height, a result of the cuts stored as f32
            h = F32(bottom);
            y = zero;
            // tree-check f32-rounding-unstored: a result of the cuts, stored as f32 for the next cut
            v = F32(double(v) - double(r) * sh);
            // tree-check f32-rounding-unstored: a result of the cuts, stored as f32 for the next cut
            sh = F32(double(sh) + double(r) * sh);
        }
        const float one = ReadF32(kOneConstant);
        // tree-check f32-rounding-unstored: a = F.+184 - X, a result of the cuts stored as f32
        const float room_x = F32(double(ReadF32(frame + 184)) - x);
        if (w > room_x) {  // right edge
            // tree-check f32-rounding-unstored: a result of the cuts, stored as f32 for the next cut
            sw = F32(double(sw) * (double(one) + (double(room_x) - w) / w));
            w = room_x;
        }
        // tree-check f32-rounding-unstored: a = F.+188 - Y, a result of the cuts stored as f32
        const float room_y = F32(double(ReadF32(frame + 188)) - y);
        if (h > room_y) {  // bottom edge
            // tree-check f32-rounding-unstored: a result of the cuts, stored as f32 for the next cut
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
        uint32_t flags = Read32(arg(19));
        if ((flags & 0x20000) == 0) flags |= Read32(ctx->edi + 140) & 2;

        // The drawing interface's slot 140, its arguments pushed from the last.
        ctx->ebx = Read32(viewport + 92);
        Push(ctx, flags);
        ctx->esp -= 16;
        CallThiscall(ctx, 0x8b84c, plane_construct_vector_w, ctx->esp, arg(15));
        ctx->esp -= 16;
        CallThiscall(ctx, 0x8b85e, plane_construct_vector_w, ctx->esp, arg(11));
        // The source rectangle times the scales is rounded where it is pushed.
        PushArgs(ctx, frame, record, F32Word(x), F32Word(y), F32Word(w), F32Word(h), F32Word(u * su),
                 F32Word(v * sv), F32Word(sw * su), F32Word(sh * sv), Read32(arg(9)), Read32(arg(10)));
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

// cdecl (object): the object when its class chain holds actor2480, else 0. The return
// addresses of the registration and link calls are chosen inside the routine.
GUEST_FUNCTION(0x8b5a0, cast_to_actor2480) { ClassCast(ctx, kActor2480Class, 0x8b5c1, 0x8b5ce); }

// ---- word-wrapped text ----

namespace guest {
namespace {
// The layout's frame: its arguments above ebp, its locals below the catch slots.
constexpr uint32_t kLayoutObject = 8, kLayoutStyle = 12, kLayoutWidth = 16, kLayoutHeight = 20, kLayoutFont = 24,
                   kLayoutCentre = 28, kLayoutText = 32;
constexpr int32_t kColours = -0x28, kWhole = -0x34, kLeft = -0x40, kGlyphW = -0x44, kGlyphH = -0x48;
constexpr uint32_t kLayoutLocals = 0x48 - 0xC;  // from the frame link down to the last local
uint32_t FrameWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
uint32_t Local(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
}  // namespace
}  // namespace guest

// cdecl (object, style, &width, &height, font, centre, text): lays the text out in lines
// of the clip width, breaking after words; style 0 only measures. The pen ends at x 0,
// moved down by the total height.
GUEST_FUNCTION(0x8c580, draw_text_wrap_layout) {
    GuardFrameEnter(ctx, 0x19f460, kLayoutLocals);
    SetTryState(ctx, 0);
    ctx->esi = FrameWord(ctx, kLayoutObject);
    const float zero = ReadF32(kZeroConstant);
    if (ReadF32(ctx->esi + 60) < zero || ReadF32(ctx->esi + 64) < zero) goto done;
    ctx->edi = FrameWord(ctx, kLayoutFont);
    if (ctx->edi == Read32(ctx->esi + 116) || ctx->edi == Read32(ctx->esi + 112)) {
        CallCdecl(ctx, 0x8c5d9, object_get_language);
        CallCdecl(ctx, 0x8c5e6, wcs_compare_nocase, ctx->eax, kHomeLanguageText);
        if (ctx->eax != 0) ctx->edi = Read32(ctx->esi + 108);
    }
    if (ctx->edi == 0) CallCdecl(ctx, 0x8c608, guest_assert_fail, kFontNotNullText, kSourceFileText, 386u);
    CallThiscall(ctx, 0x8c61a, color_bytes_to_floats, ctx->esi + 88, Local(ctx, kColours));
    {
        FldF32(ctx, ctx->esi + 60);
        Call(ctx, 0x8c625, crt_ftol);
        const int32_t wrap = S32(ctx->eax);
        const uint32_t style = FrameWord(ctx, kLayoutStyle);
        const uint32_t flags = StyleDrawFlags(style);
        const uint32_t total_w = FrameWord(ctx, kLayoutWidth), total_h = FrameWord(ctx, kLayoutHeight);
        Write32(total_w, 0);
        Write32(total_h, 0);
        uint32_t text = FrameWord(ctx, kLayoutText);
        for (;;) {
            int32_t x = S32(FpuToInt32(ctx, ReadF32(ctx->esi + 68)));
            int32_t tallest = 0, fit_count = 0, fit_x = 0, fit_height = 0;
            bool broke = false;
            for (int32_t i = 0;;) {
                const uint16_t c = Read16(text + 2 * i);
                if (c == 0 || c == 10) break;
                CallCdecl(ctx, 0x8c6b0, font_glyph_size, uint32_t{c}, Local(ctx, kGlyphW), Local(ctx, kGlyphH));
                // tree-check f32-rounding-unstored: w + spacing X, the sum taken as f32
                const float advance = F32(double(S32(Read32(Local(ctx, kGlyphW)))) + ReadF32(ctx->esi + 44));
                x = S32(static_cast<uint32_t>(x) + FpuToInt32(ctx, advance));  // 32-bit sums wrap
                const int32_t height = S32(FpuToInt32(ctx, ReadF32(ctx->esi + 48)) + Read32(Local(ctx, kGlyphH)));
                if (height > tallest) tallest = height;
                if (x > wrap) break;
                ++i;
                const uint16_t next = Read16(text + 2 * i);
                if (next == 0 || next == 10 || next == 32) {
                    fit_count = i, fit_x = x, fit_height = tallest;
                    broke = true;
                } else if (!broke) {
                    fit_count = i, fit_x = x, fit_height = tallest;
                }
                YieldCheck(ctx);
            }
            if (fit_count == 0) break;
            if (style != 0) {
                // The top stays unrounded (only the advance above is taken as f32).
                const double top = double(ReadF32(ctx->esi + 72)) + ReadF32(ctx->esi + 56);
                const uint32_t frame = Read32(ctx->esi + 124);
                if (top < double(S32(Read32(frame + 172))) && top + fit_height > zero) {
                    CallThiscall(ctx, 0x8c77e, wide_string_construct_text, Local(ctx, kWhole), text);
                    SetTryState(ctx, 1);
                    CallThiscall(ctx, 0x8c794, wide_string_left, Local(ctx, kWhole), Local(ctx, kLeft),
                                 static_cast<uint32_t>(fit_count));
                    SetTryState(ctx, 2);
                    double start = ReadF32(ctx->esi + 68);
                    if (FrameWord(ctx, kLayoutCentre) != 0) start += S32(static_cast<uint32_t>(wrap) - static_cast<uint32_t>(fit_x)) / 2;
                    const uint32_t start_x = FpuToInt32(ctx, start);
                    const uint32_t pen_y = FpuToInt32(ctx, ReadF32(ctx->esi + 72));
                    const uint32_t colours = Local(ctx, kColours);
                    const uint32_t left = Local(ctx, kLeft);
                    ctx->eax = Read32(left + 4) != 0 ? Read32(left) : kEmptyText;
                    CallCdecl(ctx, 0x8c82c, object132_b_draw_string, flags, ctx->esi, ctx->edi, start_x, pen_y,
                              Read32(colours), Read32(colours + 4), Read32(colours + 8), Read32(colours + 12), 1u,
                              0u);
                    SetTryState(ctx, 1);
                    CallThiscall(ctx, 0x8c83f, wide_string_destroy, Local(ctx, kLeft));
                    SetTryState(ctx, 0);
                    CallThiscall(ctx, 0x8c84f, wide_string_destroy, Local(ctx, kWhole));
                }
            }
            Write32(ctx->esi + 68, 0);
            WriteF32(ctx->esi + 72, F32(double(ReadF32(ctx->esi + 72)) + fit_height));
            Write32(total_h, Read32(total_h) + static_cast<uint32_t>(fit_height));
            if (fit_x > S32(Read32(total_w))) Write32(total_w, static_cast<uint32_t>(fit_x));
            text += 2 * static_cast<uint32_t>(fit_count);
            while (Read16(text) == 32) text += 2;
            if (Read16(text) == 0) break;
            YieldCheck(ctx);
        }
    }
done:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x8c92e, draw_text_wrap_layout_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name funclet adds the text being laid out after the routine's name: the text as the
// caller passed it (the layout advances its own copy and leaves the argument word alone).
GUEST_FUNCTION(0x8c942, draw_text_wrap_layout_unwind_funclet) {
    GuardAppendName(ctx, 0x8c942, kLayoutName, error_history_append_unwind);
    ctx->esp += 8;
    PushArgs(ctx, kTextLineFormat, FrameWord(ctx, kLayoutText));
    Call(ctx, 0x8c95f, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x8c96a, guest_cxx_throw);
}

namespace guest {
namespace {
// The wrappers' frame: an 8 KB line buffer reserved by the stack probe below the guard.
constexpr uint32_t kWrapperLocals = 2 * kLineUnits + 0x14;
constexpr int32_t kBuffer = -0x18 - static_cast<int32_t>(2 * kLineUnits), kLocalW = kBuffer - 4, kLocalH = kBuffer - 8;
void WrapperEnter(GuestContext* ctx, uint32_t handler, uint32_t probe_return) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, handler);
    Push(ctx, Read32(Fs(ctx, 0)));
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->eax = kWrapperLocals;
    Call(ctx, probe_return, crt_chkstk);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
}
}  // namespace
}  // namespace guest

// cdecl (object, font, &width, &height, format, ...): measures the formatted text.
GUEST_FUNCTION(0x8c970, draw_text_wrap_measure_f) {
    WrapperEnter(ctx, 0x19f470, 0x8c98c);
    SetTryState(ctx, 0);
    const uint32_t buffer = Local(ctx, kBuffer);
    FormatLine(ctx, 0x8c9b0, buffer, ctx->ebp + 24);
    CallCdecl(ctx, 0x8c9d0, draw_text_wrap_layout, FrameWord(ctx, 8), 0u, FrameWord(ctx, 16), FrameWord(ctx, 20),
              FrameWord(ctx, 12), 0u, buffer);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x8c9e9, draw_text_wrap_measure_f_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8c9fd, draw_text_wrap_measure_f_unwind_funclet, kMeasureName);

// cdecl (object, font, centre, format, ...): draws the formatted text wrapped, style 1.
GUEST_FUNCTION(0x8ca20, draw_text_wrap_f) {
    WrapperEnter(ctx, 0x19f480, 0x8ca3c);
    SetTryState(ctx, 0);
    const uint32_t buffer = Local(ctx, kBuffer);
    FormatLine(ctx, 0x8ca60, buffer, ctx->ebp + 20);
    CallCdecl(ctx, 0x8ca86, draw_text_wrap_layout, FrameWord(ctx, 8), 1u, Local(ctx, kLocalW), Local(ctx, kLocalH),
              FrameWord(ctx, 12), FrameWord(ctx, 16), buffer);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x8ca9f, draw_text_wrap_f_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8cab3, draw_text_wrap_f_unwind_funclet, kDrawWrappedName);

// ---- text natives ----

namespace guest {
namespace {
constexpr uint32_t kScriptVariableAddress = 0x2c2ee8;
constexpr uint32_t kNativeLocals = 0x58 - 0xC;
constexpr int32_t kTextString = -0x24, kLocalA = -0x28, kLocalB = -0x2C, kLocalC = -0x30, kLocalD = -0x34,
                  kScreenX = -0x38, kScreenY = -0x3C, kPoint = -0x48, kNativeColours = -0x58;

// The native's frame: (script frame, result) above ebp, the object in esi.
void NativeFrameEnter(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, kNativeLocals);
    ctx->esi = ctx->ecx;
    Write32(Local(ctx, kTextString), 0);
    Write32(Local(ctx, kTextString) + 4, 0);
    Write32(Local(ctx, kTextString) + 8, 0);
    SetTryState(ctx, 0);
}
uint32_t ScriptFrame(GuestContext* ctx) { return FrameWord(ctx, 8); }
void ParameterStep(GuestContext* ctx, int32_t local, uint32_t return_address) {
    const uint32_t frame = ScriptFrame(ctx);
    ScriptFrameStep(ctx, frame, Local(ctx, local), Read32(frame + 8), return_address);
}
// An out-parameter: the variable the handler named, or the local.
uint32_t OutParameterStep(GuestContext* ctx, int32_t local, uint32_t return_address) {
    Write32(kScriptVariableAddress, 0);
    ParameterStep(ctx, local, return_address);
    const uint32_t variable = Read32(kScriptVariableAddress);
    return variable != 0 ? variable : Local(ctx, local);
}
void EndOfParameters(GuestContext* ctx) {
    const uint32_t frame = ScriptFrame(ctx);
    Write32(frame + 12, Read32(frame + 12) + 1);
}
// The text parameter's characters; a string of no characters (count +4 zero) is the empty text.
uint32_t TextParameter(GuestContext* ctx) {
    const uint32_t s = Local(ctx, kTextString);
    return Read32(s + 4) != 0 ? Read32(s) : kEmptyText;
}
void NativeFrameLeave(GuestContext* ctx, uint32_t destroy_return) {
    SetTryState(ctx, -1);
    CallThiscall(ctx, destroy_return, wide_string_destroy, Local(ctx, kTextString));
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
// No font: a warning on the script frame.
bool NoFont(GuestContext* ctx, uint32_t format, uint32_t log_return) {
    if (Read32(ctx->esi + 40) != 0) return false;
    CallCdecl(ctx, log_return, output_device_logf, ScriptFrame(ctx), format);
    return true;
}
int32_t Nearest(GuestContext* ctx, uint32_t address) { return S32(FpuToInt32(ctx, ReadF32(address))); }
void WriteIntAsF32(uint32_t address, int32_t v) { WriteF32(address, static_cast<float>(v)); }
// +84 = h when h is greater (the tallest item on the line).
void RaiseTallest(GuestContext* ctx, int32_t h) {
    if (double(h) > double(ReadF32(ctx->esi + 84))) WriteIntAsF32(ctx->esi + 84, h);
}
}  // namespace
}  // namespace guest

// native (text, out width, out height): the size of the text laid out with wrapping from
// pen x 0; the pen comes back at its rounded position.
GUEST_FUNCTION(0x8b910, draw_native_text_wrapped_size) {
    NativeFrameEnter(ctx, 0x19f3c0);
    ParameterStep(ctx, kTextString, 0x8b95a);
    const uint32_t out_w = OutParameterStep(ctx, kLocalA, 0x8b98a);
    const uint32_t out_h = OutParameterStep(ctx, kLocalB, 0x8b9ba);
    EndOfParameters(ctx);
    // Without a font the game's code measures anyway and the layout meets its font assertion
    // (it only finds a font when a swappable font slot is empty too and gives way to the
    // fallback). What the native does then is open: it returns here, the pen and the
    // out-parameters untouched (no warning text is known for it).
    if (Read32(ctx->esi + 40) != 0) {
        const int32_t pen_x = Nearest(ctx, ctx->esi + 68), pen_y = Nearest(ctx, ctx->esi + 72);
        Write32(ctx->esi + 68, 0);
        Write32(ctx->esi + 72, 0);
        CallCdecl(ctx, 0x8ba17, VirtualTarget(ctx->esi, 108 / 4), ctx->esi, Read32(ctx->esi + 40), Local(ctx, kLocalC),
                  Local(ctx, kLocalD), kGuardNameFormat, TextParameter(ctx));
        WriteIntAsF32(ctx->esi + 72, pen_y);
        WriteIntAsF32(ctx->esi + 68, pen_x);
        WriteIntAsF32(out_w, S32(Read32(Local(ctx, kLocalC))));
        WriteIntAsF32(out_h, S32(Read32(Local(ctx, kLocalD))));
    }
    NativeFrameLeave(ctx, 0x8ba5c);
}
GUEST_RETHROW_FUNCLET(0x8ba7d, draw_native_text_wrapped_size_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8ba91, draw_native_text_wrapped_size_unwind_funclet, 0x246fc4);

// native (text, flag = 0): one line of text at the pen; the pen stays.
GUEST_FUNCTION(0x8bab0, draw_native_text_at_pen) {
    NativeFrameEnter(ctx, 0x19f3d8);
    ParameterStep(ctx, kTextString, 0x8bafa);
    Write32(Local(ctx, kLocalA), 0);
    ParameterStep(ctx, kLocalA, 0x8bb1e);
    EndOfParameters(ctx);
    if (!NoFont(ctx, 0x247030, 0x8bb3d)) {
        ctx->edi = Read32(ctx->esi + 40);
        if (ctx->edi == Read32(ctx->esi + 116) || ctx->edi == Read32(ctx->esi + 112)) {
            CallCdecl(ctx, 0x8bb63, object_get_language);
            CallCdecl(ctx, 0x8bb70, wcs_compare_nocase, ctx->eax, kHomeLanguageText);
            if (ctx->eax != 0) Write32(ctx->esi + 40, Read32(ctx->esi + 108));
        }
        if (Read32(ctx->esi + 40) == 0)
            CallCdecl(ctx, 0x8bb9a, guest_assert_fail, kFontNotNullText, kSourceFileText, 1109u);
        const uint32_t flags = StyleDrawFlags(Read8(ctx->esi + 80));
        const uint32_t colours = Local(ctx, kNativeColours);
        CallThiscall(ctx, 0x8bbb8, color_bytes_to_floats, ctx->esi + 88, colours);
        const uint32_t x = FpuToInt32(ctx, ReadF32(ctx->esi + 68)), y = FpuToInt32(ctx, ReadF32(ctx->esi + 72));
        ctx->eax = TextParameter(ctx);
        CallCdecl(ctx, 0x8bc1e, object132_b_draw_string, flags, ctx->esi, Read32(ctx->esi + 40), x, y, Read32(colours),
                  Read32(colours + 4), Read32(colours + 8), Read32(colours + 12), 1u, Read32(Local(ctx, kLocalA)));
    }
    NativeFrameLeave(ctx, 0x8bc48);
}
GUEST_RETHROW_FUNCLET(0x8bc69, draw_native_text_at_pen_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x8bc7d, draw_native_text_at_pen_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x246fec, {0x8bc8c, 0x8bc9f, 0x8bcad, 0x8bcc0, 0x8bccb}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// native (text, out width, out height): the text's size on one line, no spacing.
GUEST_FUNCTION(0x8bcd0, draw_native_text_size) {
    NativeFrameEnter(ctx, 0x19f400);
    ParameterStep(ctx, kTextString, 0x8bd1a);
    const uint32_t out_w = OutParameterStep(ctx, kLocalA, 0x8bd4a);
    const uint32_t out_h = OutParameterStep(ctx, kLocalB, 0x8bd7a);
    EndOfParameters(ctx);
    if (!NoFont(ctx, 0x247090, 0x8bd99)) {
        ctx->edi = Read32(ctx->esi + 40);
        int32_t width = 0, height = 0;
        for (uint32_t text = TextParameter(ctx); Read16(text) != 0; text += 2) {
            CallCdecl(ctx, 0x8bdd9, font_glyph_size, uint32_t{Read16(text)}, Local(ctx, kLocalC), Local(ctx, kLocalD));
            width = S32(static_cast<uint32_t>(width) + Read32(Local(ctx, kLocalC)));
            height = std::max(height, S32(Read32(Local(ctx, kLocalD))));
            YieldCheck(ctx);
        }
        WriteIntAsF32(out_w, width);
        WriteIntAsF32(out_h, height);
    }
    NativeFrameLeave(ctx, 0x8be4c);
}
GUEST_UNTRANSLATED_ENTRY(0x8bcef, draw_native_text_size_8bcef);
GUEST_RETHROW_FUNCLET(0x8be6d, draw_native_text_size_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x8be81, draw_native_text_size_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x247064, {0x8be90, 0x8bea3, 0x8beb1, 0x8bec4, 0x8becf}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
// Inside the name piece: its description says it repeats the piece's rest, not what the bytes
// from there are (the piece's own return addresses are chosen here, so they do not place it).
GUEST_UNTRANSLATED_ENTRY(0x8bec1, draw_native_text_size_unwind_funclet_8bec1);

// native (text, new line = 1): draws the text wrapped at the pen and moves the pen on.
GUEST_FUNCTION(0x8cad0, draw_native_text_advance) {
    NativeFrameEnter(ctx, 0x19f498);
    ParameterStep(ctx, kTextString, 0x8cb1a);
    Write32(Local(ctx, kLocalA), 1);
    ParameterStep(ctx, kLocalA, 0x8cb3e);
    EndOfParameters(ctx);
    if (!NoFont(ctx, 0x247274, 0x8cb5d)) {
        Write32(Local(ctx, kLocalB), 0);
        Write32(Local(ctx, kLocalC), 0);
        const uint32_t style = Read8(ctx->esi + 80);
        if (style != 0)
            CallCdecl(ctx, 0x8cb9d, draw_text_wrap_layout, ctx->esi, style, Local(ctx, kLocalB), Local(ctx, kLocalC),
                      Read32(ctx->esi + 40), Read32(ctx->esi + 92) & 1, TextParameter(ctx));
        WriteF32(ctx->esi + 68, F32(double(ReadF32(ctx->esi + 68)) + S32(Read32(Local(ctx, kLocalB)))));
        RaiseTallest(ctx, S32(Read32(Local(ctx, kLocalC))));
        if (Read32(Local(ctx, kLocalA)) != 0) {
            WriteF32(ctx->esi + 72, F32(double(ReadF32(ctx->esi + 72)) + ReadF32(ctx->esi + 84)));
            Write32(ctx->esi + 68, 0);
            Write32(ctx->esi + 84, 0);
        }
    }
    NativeFrameLeave(ctx, 0x8cbd0);
}
GUEST_RETHROW_FUNCLET(0x8cbf1, draw_native_text_advance_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x8cc05, draw_native_text_advance_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x247248, {0x8cc14, 0x8cc27, 0x8cc35, 0x8cc48, 0x8cc4f}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// native (text, world point, new line = 1) -> whether the point projected: draws the text
// wrapped at the point's screen position.
GUEST_FUNCTION(0x8cc50, draw_native_text_at_world_point) {
    NativeFrameEnter(ctx, 0x19f4b8);
    ParameterStep(ctx, kTextString, 0x8cc9a);
    ParameterStep(ctx, kPoint, 0x8ccb4);
    Write32(Local(ctx, kLocalA), 1);
    ParameterStep(ctx, kLocalA, 0x8ccd8);
    EndOfParameters(ctx);
    const uint32_t renderer = Read32(ctx->esi + 128);
    CallThiscall(ctx, 0x8cd05, VirtualTarget(renderer, 128 / 4), renderer, Read32(ctx->esi + 124), Local(ctx, kPoint),
                 Local(ctx, kScreenX), Local(ctx, kScreenY), 0u);
    Write32(FrameWord(ctx, 12), ctx->eax);
    if (ctx->eax != 0 && !NoFont(ctx, 0x2472c8, 0x8cd2a)) {
        const uint32_t style = Read8(ctx->esi + 80);
        if (style != 0) {
            Write32(ctx->esi + 68, Read32(Local(ctx, kScreenX)));
            Write32(ctx->esi + 72, Read32(Local(ctx, kScreenY)));
            CallCdecl(ctx, 0x8cd6e, draw_text_wrap_layout, ctx->esi, style, Local(ctx, kLocalB), Local(ctx, kLocalC),
                      Read32(ctx->esi + 40), 0u, TextParameter(ctx));
            RaiseTallest(ctx, S32(Read32(Local(ctx, kLocalC))));
            if (Read32(Local(ctx, kLocalA)) != 0) {
                Write32(ctx->esi + 68, Read32(Local(ctx, kScreenX)));
                WriteF32(ctx->esi + 72, F32(double(ReadF32(Local(ctx, kScreenY))) + ReadF32(ctx->esi + 84)));
                Write32(ctx->esi + 84, 0);
            }
        }
    }
    NativeFrameLeave(ctx, 0x8cd8f);
}
GUEST_UNTRANSLATED_ENTRY(0x8cc8e, draw_native_text_at_world_point_8cc8e);
GUEST_UNTRANSLATED_ENTRY(0x8cd3d, draw_native_text_at_world_point_8cd3d);
GUEST_RETHROW_FUNCLET(0x8cdb0, draw_native_text_at_world_point_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The funclet is two bytes shorter than the usual form (the next routine starts at 0x8ce10):
// its rethrow, which never returns, is chosen to return at the funclet's end.
GUEST_FUNCTION(0x8cdc4, draw_native_text_at_world_point_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x247298, {0x8cdd3, 0x8cde6, 0x8cdf4, 0x8ce07, 0x8ce10}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// ---- the actor view native ----

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kActorViewEvent = 796;
constexpr uint32_t kNoActorFormat = 0x247148, kNothingToRenderFormat = 0x2470f0;
constexpr uint32_t kRadiusFactor = 0x22f338, kHeightFactor = 0x240324, kIdentityFrame = 0x2c51a8;
constexpr uint32_t kViewModeRendering = 6;
constexpr uint32_t kActorViewLocals = 0x150 - 0xC;
constexpr int32_t kActor = -0x1C, kPosX = -0x20, kPosY = -0x24, kWidth = -0x28, kHeight = -0x2C, kCamera = -0x38,
                  kRotation = -0x44, kFieldOfView = -0x48, kClear = -0x4C, kSavedFieldOfView = -0x50, kOffset = -0x5C,
                  kFramePoint = -0x68, kFrameRotation = -0x74, kTarget = -0x80, kTurnFrame = -0xB0, kTurned = -0xBC,
                  kToTarget = -0xC8, kTurnRotation = -0xD4, kFrameRecord = -0x104, kIdentityCopy = -0x134,
                  kSavedByte756 = -0x138, kSavedBit916 = -0x13C, kSavedBit40 = -0x140, kSavedMode = -0x144,
                  kCameraSum = -0x150;


// From the restore of the view actor's mode word on, the entry 0x8c3ff's path too: the
// registers chosen are ebx = the view actor and esi = the object, the saved words in the frame.
void ActorViewFinish(GuestContext* ctx) {
    Write32(ctx->ebx + 2524, Read32(Local(ctx, kSavedMode)));
    const uint32_t frame = Read32(ctx->esi + 124);
    const uint32_t frame_drawer = Read32(Read32(frame) + 92);
    CallThiscall(ctx, 0x8c41a, VirtualTarget(frame_drawer, 256 / 4), frame_drawer);
    const uint32_t renderer = Read32(ctx->esi + 128);
    CallThiscall(ctx, 0x8c426, VirtualTarget(renderer, 112 / 4), renderer);
    Write32(ctx->ebx + 1400, Read32(Local(ctx, kSavedFieldOfView)));
    CallThiscall(ctx, 0x8c43a, scene_frame_compute_projection, Read32(ctx->esi + 124));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// native (actor = 0, x = 0, y = 0, width = 0, height = 0, camera position, camera rotation,
// field of view = 90, clear = 1): renders the actor into a frame of its own; without a
// camera one is placed in front of the actor, looking at it.
GUEST_FUNCTION(0x8bed0, draw_native_actor_view) {
    GuardFrameEnter(ctx, 0x19f410, kActorViewLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const std::pair<int32_t, uint32_t> parameters[] = {{kActor, 0}, {kPosX, 0}, {kPosY, 0}, {kWidth, 0}, {kHeight, 0},
                                                       {kCamera, 0}, {kRotation, 0}, {kFieldOfView, 90}, {kClear, 1}};
    uint32_t step_return = 0x8bf0c;
    for (const auto& [local, value] : parameters) {
        if (local != kCamera && local != kRotation) Write32(Local(ctx, local), value);
        ParameterStep(ctx, local, step_return);
        step_return += 0x20;
    }
    EndOfParameters(ctx);
    const uint32_t actor = Read32(Local(ctx, kActor));
    if (actor == 0) {
        CallCdecl(ctx, 0x8c040, output_device_logf_event, Read32(kLogDevice), kActorViewEvent, kNoActorFormat);
    } else if (Read32(actor + 772) == 0 && Read32(actor + 780) == 0) {
        CallThiscall(ctx, 0x8c05d, object_path_name, actor, 0u, 0u);
        CallCdecl(ctx, 0x8c070, output_device_logf_event, Read32(kLogDevice), kActorViewEvent, kNothingToRenderFormat,
                  ctx->eax);
    } else {
        ctx->edi = actor;
        const uint32_t viewport = Read32(ctx->esi + 120);
        ctx->ebx = Read32(viewport + 48);  // the view actor
        Write32(Local(ctx, kSavedFieldOfView), Read32(ctx->ebx + 1400));
        WriteF32(ctx->ebx + 1400, static_cast<float>(S32(Read32(Local(ctx, kFieldOfView)))));

        const uint32_t camera = Local(ctx, kCamera), rotation = Local(ctx, kRotation);
        CallThiscall(ctx, 0x8c0b0, vector3_is_nearly_zero, camera);
        if (ctx->eax != 0 && (Read32(rotation) & 0xFFFF) == 0 && (Read32(rotation + 4) & 0xFFFF) == 0 &&
            (Read32(rotation + 8) & 0xFFFF) == 0) {
            const uint32_t offset = Local(ctx, kOffset);
            WriteF32(offset, F32(double(ReadF32(actor + 988)) * ReadF32(kRadiusFactor)));
            Write32(offset + 4, 0);
            Write32(offset + 8, 0);
            CallCdecl(ctx, 0x8c10a, cast_to_actor2480, actor);
            if (ctx->eax != 0) CopyWords(offset, actor + 2160, 3);
            const uint32_t point = Local(ctx, kFramePoint), frame_rotation = Local(ctx, kFrameRotation);
            const uint32_t target = Local(ctx, kTarget), turn_frame = Local(ctx, kTurnFrame);
            CallThiscall(ctx, 0x8c135, indexed_frame_lookup, actor, 6u, point, frame_rotation);
            uint32_t turn_rotation = actor + 632;
            if (ctx->eax == 0) {
                CopyWords(target, actor + 620, 3);
                WriteF32(target + 8,
                         F32(double(ReadF32(target + 8)) + double(ReadF32(kHeightFactor)) * ReadF32(actor + 992)));
            } else {
                CopyWords(target, point, 3);
                turn_rotation = Local(ctx, kTurnRotation);
                Write32(turn_rotation, Read32(frame_rotation));
                Write32(turn_rotation + 4, Read32(actor + 636));
                Write32(turn_rotation + 8, 0);
            }
            CallThiscall(ctx, 0x8c1a0, coords48_rotated_copy, kIdentityFrame, turn_frame, turn_rotation);
            CallThiscall(ctx, 0x8c1b4, vector3_transform_direction_by_coords48_assign, offset, Local(ctx, kTurned),
                         turn_frame);
            // camera = t, then camera += the turned offset (the sum's copy goes to a scratch local).
            CopyWords(camera, target, 3);
            CallThiscall(ctx, 0x8c1cc, vector3_add_assign, camera, Local(ctx, kCameraSum), Local(ctx, kTurned));
            const uint32_t to_target = Local(ctx, kToTarget);
            for (uint32_t i = 0; i < 12; i += 4)
                WriteF32(to_target + i, F32(double(ReadF32(target + i)) - ReadF32(camera + i)));
            CallThiscall(ctx, 0x8c1f8, vector3_to_rotator, to_target, rotation);
        }
        const uint32_t renderer = Read32(ctx->esi + 128);
        CallThiscall(ctx, 0x8c232, VirtualTarget(renderer, 104 / 4), renderer, viewport, Read32(camera),
                     Read32(camera + 4), Read32(camera + 8), Read32(rotation), Read32(rotation + 4), Read32(rotation + 8),
                     Local(ctx, kFrameRecord));
        const uint32_t view = ctx->eax;
        Write32(view + 176, Read32(Local(ctx, kPosX)));
        Write32(view + 180, Read32(Local(ctx, kPosY)));
        Write32(view + 168, Read32(Local(ctx, kWidth)));
        Write32(view + 172, Read32(Local(ctx, kHeight)));
        CallThiscall(ctx, 0x8c266, scene_frame_compute_projection, view);
        const uint32_t drawer = Read32(viewport + 92);
        CallThiscall(ctx, 0x8c274, VirtualTarget(drawer, 252 / 4), drawer);
        CopyWords(Local(ctx, kIdentityCopy), kIdentityFrame, 12);
        CallThiscall(ctx, 0x8c29a, VirtualTarget(drawer, 340 / 4), drawer, Read32(ctx->esi + 124),
                     Local(ctx, kIdentityCopy));
        CallThiscall(ctx, 0x8c2a8, VirtualTarget(drawer, 284 / 4), drawer, view);
        if (Read32(Local(ctx, kClear)) != 0) CallThiscall(ctx, 0x8c2ba, VirtualTarget(drawer, 180 / 4), drawer, view);

        // The actor drawn as on its own: remembered, overridden, put back afterwards.
        Write32(Local(ctx, kSavedByte756), Read8(actor + 756));
        Write8(actor + 756, 2);
        Write32(Local(ctx, kSavedBit916), Read32(actor + 916) & 0x200);
        Write32(actor + 916, Read32(actor + 916) & ~0x200u);
        Write32(Local(ctx, kSavedBit40), Read32(actor + 40) & 2);
        Write32(actor + 40, Read32(actor + 40) & ~2u);
        Write32(Local(ctx, kSavedMode), Read32(ctx->ebx + 2524));
        Write32(ctx->ebx + 2524, kViewModeRendering);
        CallThiscall(ctx, 0x8c34e, VirtualTarget(renderer, 124 / 4), renderer, view, actor, 1u, 1u);
        const uint32_t frame_drawer = Read32(Read32(Read32(ctx->esi + 124)) + 92);
        CallThiscall(ctx, 0x8c362, VirtualTarget(frame_drawer, 296 / 4), frame_drawer);
        Write32(actor + 916, (Read32(actor + 916) & ~0x200u) | Read32(Local(ctx, kSavedBit916)));
        Write32(actor + 40, (Read32(actor + 40) & ~2u) | Read32(Local(ctx, kSavedBit40)));
        Write8(actor + 756, Read32(Local(ctx, kSavedByte756)));
        return ActorViewFinish(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x8bede, draw_native_actor_view_8bede);
GUEST_UNTRANSLATED_ENTRY(0x8bf55, draw_native_actor_view_8bf55);
GUEST_ENTRY(0x8c3ff, draw_native_actor_view_8c3ff) { ActorViewFinish(ctx); }
// The funclet is 29 bytes (the name funclet follows at 0x8c470): both its slots lie more
// than 128 bytes below ebp, and its throw returns at its end. The slots themselves are
// inferred: the first two words past 128 bytes, caught below thrown as in the short form.
GUEST_RETHROW_FUNCLET(0x8c453, draw_native_actor_view_rethrow_funclet, -0x88, -0x84, eax, ecx, 0x8c470);
GUEST_FUNCTION(0x8c470, draw_native_actor_view_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x2470b4, {0x8c47f, 0x8c492, 0x8c4a0, 0x8c4b3, 0x8c4be}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
