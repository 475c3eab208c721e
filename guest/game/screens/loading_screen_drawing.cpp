// The loading screen's drawing: textured quads and picture textures, and the layout of each
// screen (attract, level title, continue prompt, press START, message, briefing with hints,
// slides and status line). Text is drawn with the client's title and text fonts.
#include "guest/game/screens/screen_values.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1aee10, d3d_create_vertex_buffer);
GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);
GUEST_EXTERN(0x1b0d00, d3d_texture_get_level_desc);
GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x1b11e0, d3d_push_buffer_put2);
GUEST_EXTERN(0x1b4020, d3d_set_stream_source);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x1b2530, d3d_draw_vertices);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1c1e28, gfx_create_texture_from_file);
GUEST_EXTERN(0x11eb60, render_state_reset);
GUEST_EXTERN(0x17c240, font_draw_text);
GUEST_EXTERN(0x17beb0, font_text_extent);
GUEST_EXTERN(0x16f670, loading_text_find);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x1717c0, screen_draw_quad);
GUEST_EXTERN(0x171a60, screen_draw_texture_at);
GUEST_EXTERN(0x171710, screen_load_texture);
GUEST_EXTERN(0x170760, loading_screen_wrap_text);
GUEST_EXTERN(0x170e10, loading_screen_draw_hint);
GUEST_EXTERN(0x1701d0, loading_screen_draw_status);

namespace guest {
namespace {
using namespace screen;

// ScreenThread and LoadingScreen fields.
constexpr uint32_t kElapsedMs = 12, kDeltaMs = 8, kDevice = 16, kRenderDevice = 40;
constexpr uint32_t kBackground = 44, kIcon = 48, kAttractBackground = 52, kAttractPrompt = 56;
constexpr uint32_t kScreenRect = 60, kSourceRect = 76, kPromptRect = 92, kIconRect = 108, kMode = 124,
                   kLevelName = 128, kTexts = 384, kClient = 4784;
constexpr uint32_t kFirstEntry = kTexts + 288, kFirstHint = kTexts + 292, kCurrentHint = kTexts + 296;
constexpr uint32_t kHintTime = 4800, kPreviousHint = 4804, kHintFading = 4808, kLoaded = 4809, kDismiss = 4810,
                   kSinceLoaded = 4812, kPromptX = 4816, kPromptY = 4820, kMessage = 4828, kMessageLaidOut = 4832,
                   kSlides = 4836, kSlideFade = 4848, kSlideRect = 4860, kSlideCount = 4876, kSlideShown = 4880;
constexpr uint32_t kWrapped = 1024, kNext = 1028;  // text-table list entry
constexpr uint32_t kScreenWidth = 380, kScreenHeight = 384;  // render device
constexpr uint32_t kTextFont = 1352, kTitleFont = 1432;     // client

// Image constants and texts.
constexpr uint32_t kSlideStep = 0x24fff8, kHintShown = 0x25fcd8, kHintFade = 0x25fcdc, kDismissed = 0x22f438;
constexpr uint32_t kSlideNameFormat = 0x25fd90;
constexpr uint32_t kTitleKey = 0x25fdcc, kTitleKeyVariant = 0x25fdf4, kTitleLineKey = 0x25fda8,
                   kContinueKey = 0x25fe1c, kPressStartKey = 0x25fe68, kPressStartLineKey = 0x25fe40,
                   kMessagePromptKey = 0x25ffa0, kFirstHintHeaderKey = 0x25ffd0, kHintHeaderKey = 0x25ffbc,
                   kStatusLoadingKey = 0x25fe90, kStatusLoadedKey = 0x25feb4, kBriefingPromptKey = 0x25fff0,
                   kBriefingPromptKeyLevelStart = 0x26001c;

constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u, kGreyFull = 0xFF888888u, kGrey = 0x888888u,
                   kWhiteRgb = 0xFFFFFFu;
constexpr uint32_t kLeft = 0, kRight = 1, kCentred = 2;
constexpr uint32_t kVertexFormat = 0x144, kVertexBytes = 28, kQuadBytes = 4 * kVertexBytes;

double Width(uint32_t self) { return S32(Read32(Read32(self + kRenderDevice) + kScreenWidth)); }
double Height(uint32_t self) { return S32(Read32(Read32(self + kRenderDevice) + kScreenHeight)); }
double Time(uint32_t self) { return UnsignedToDouble(Read32(self + kElapsedMs)) * ReadF32(kMsToS); }
double FrameTime(uint32_t self) { return UnsignedToDouble(Read32(self + kDeltaMs)) * ReadF32(kMsToS); }
bool HasBackground(uint32_t self) { return Read32(self + kBackground) != 0; }
uint32_t Font(uint32_t self, uint32_t font) { return Read32(self + kClient) + font; }

uint32_t AlphaOf(GuestContext* ctx, uint32_t ret, double brightness) {
    return CallFtol(ctx, ret, crt_ftol, brightness * ReadF32(kFullAlpha));
}
// The pulse: the alpha of |sin t|.
uint32_t Pulse(GuestContext* ctx, uint32_t ret_sin, uint32_t ret_ftol, uint32_t self) {
    CallCdecl(ctx, ret_sin, math_sin, F32Word(Time(self)));
    const double s = FpuPop(ctx);
    return AlphaOf(ctx, ret_ftol, s < 0 ? -s : s);
}

uint32_t FindText(GuestContext* ctx, uint32_t ret, uint32_t self, uint32_t key) {
    CallThiscall(ctx, ret, loading_text_find, self + kTexts, key);
    return ctx->eax;
}
void DrawText(GuestContext* ctx, uint32_t ret, uint32_t font, double x, double y, uint32_t colour, uint32_t text,
              uint32_t flags) {
    CallThiscall(ctx, ret, font_draw_text, font, F32Word(x), F32Word(y), colour, text, flags);
}
// Width and height of a text in a font (the whole text).
void Measure(GuestContext* ctx, uint32_t ret, uint32_t font, uint32_t text, double& w, double& h) {
    ctx->esp -= 8;
    const uint32_t out = ctx->esp;
    CallThiscall(ctx, ret, font_text_extent, font, text, out, out + 4, 0u);
    w = ReadF32(out);
    h = ReadF32(out + 4);
    ctx->esp += 8;
}
// Width and height of a texture's level 0.
void TextureSize(GuestContext* ctx, uint32_t ret, uint32_t texture, double& w, double& h) {
    constexpr uint32_t kDescBytes = 32;
    ctx->esp -= kDescBytes;
    const uint32_t desc = ctx->esp;
    CallStdcall(ctx, ret, d3d_texture_get_level_desc, texture, 0u, desc);
    w = UnsignedToDouble(Read32(desc + 20));
    h = UnsignedToDouble(Read32(desc + 24));
    ctx->esp += kDescBytes;
}
void ResetRenderStates(GuestContext* ctx, uint32_t ret, uint32_t self) {
    ctx->ecx = Read32(self + kRenderDevice);
    Call(ctx, ret, render_state_reset);
}
void Background(GuestContext* ctx, uint32_t ret, uint32_t self, uint32_t colour) {
    CallThiscall(ctx, ret, screen_draw_quad, self, self + kScreenRect, self + kSourceRect, Read32(self + kBackground),
                 colour);
}

// The prompt and its button icon in the bottom right corner: the text's top left at
// (+4816, +4820), the icon left of it and centred on it vertically (+108). Without an
// icon texture its size is taken as 0 (the library has no description for texture 0).
void LayOutPrompt(GuestContext* ctx, uint32_t ret_measure, uint32_t ret_desc, uint32_t ret_ftol, uint32_t self,
                  uint32_t text) {
    double w, h, icon_w = 0, icon_h = 0;
    Measure(ctx, ret_measure, Font(self, kTextFont), text, w, h);
    if (Read32(self + kIcon) != 0) TextureSize(ctx, ret_desc, Read32(self + kIcon), icon_w, icon_h);
    const double x = Rounded((Width(self) - 64) - w), y = Rounded((Height(self) - 48) - h);
    WriteF32(self + kPromptX, static_cast<float>(x));
    WriteF32(self + kPromptY, static_cast<float>(y));
    const uint32_t half_icon = CallFtol(ctx, ret_ftol, crt_ftol, icon_w / 2);
    const double x0 = Rounded(x - icon_w - S32(half_icon));
    const double y0 = Rounded(y - (icon_h - h) * ReadF32(kHalf));
    WriteF32(self + kIconRect, static_cast<float>(x0));
    WriteF32(self + kIconRect + 4, static_cast<float>(y0));
    WriteF32(self + kIconRect + 8, static_cast<float>(x0 + icon_w));
    WriteF32(self + kIconRect + 12, static_cast<float>(y0 + icon_h));
}

// Entries of screen_draw_quad: 0 the routine; 1 (0x171909) its tail, with the vertex buffer
// in the frame's first word: unbinds the texture and releases the buffer.
constexpr uint32_t kQuadFrame = 8;  // vertex buffer, data pointer
void draw_quad_body(GuestContext* ctx, int entry) {
    uint32_t dest = 0, source = 0, texture = 0, colour = 0, data = 0;
    double tw = 0, th = 0;
    if (entry == 1) goto tail;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kQuadFrame;
    dest = Stack(ctx, kQuadFrame + 8), source = Stack(ctx, kQuadFrame + 12), texture = Stack(ctx, kQuadFrame + 16);
    colour = Stack(ctx, kQuadFrame + 20);
    if (texture == 0) goto done;
    CallStdcall(ctx, 0x1717f0, d3d_create_vertex_buffer, kQuadBytes, 8u, kVertexFormat, 1u, ctx->esp);
    if (S32(ctx->eax) < 0) goto done;  // no buffer to write into
    CallStdcall(ctx, 0x171806, d3d_vertex_buffer_lock, Read32(ctx->esp), 0u, 0u, ctx->esp + 4, 0u);
    TextureSize(ctx, 0x171818, texture, tw, th);
    data = Read32(ctx->esp + 4);
    {
        const uint32_t corners[4][2] = {{0, 4}, {0, 12}, {8, 12}, {8, 4}};  // (x, y) offsets per vertex
        for (int i = 0; i < 4; ++i) {
            const uint32_t v = data + kVertexBytes * i;
            WriteF32(v, ReadF32(dest + corners[i][0]));
            WriteF32(v + 4, ReadF32(dest + corners[i][1]));
            WriteF32(v + 8, 0.5f);
            WriteF32(v + 12, 1.0f);
            Write32(v + 16, colour);
            WriteF32(v + 20, static_cast<float>(ReadF32(source + corners[i][0]) / tw));
            WriteF32(v + 24, static_cast<float>(ReadF32(source + corners[i][1]) / th));
        }
    }
    CallStdcall(ctx, 0x1718a0, d3d_set_vertex_shader, kVertexFormat);
    {
        const uint32_t states[3][3] = {{0x304, 1, 0x1bd724}, {0x344, 0x302, 0x1bd730}, {0x348, 0x303, 0x1bd734}};
        const uint32_t returns[3] = {0x1718b4, 0x1718c8, 0x1718dc};
        for (int i = 0; i < 3; ++i) {
            ctx->ecx = (1u << 18) | states[i][0];
            ctx->edx = states[i][1];
            Call(ctx, returns[i], d3d_push_buffer_put2);
            Write32(states[i][2], states[i][1]);
        }
    }
    CallStdcall(ctx, 0x1718ec, d3d_set_stream_source, 0u, Read32(ctx->esp), kVertexBytes);
    CallStdcall(ctx, 0x1718f6, d3d_set_texture, 0u, texture);
    CallStdcall(ctx, 0x171904, d3d_draw_vertices, 7u, 0u, 4u);
tail:
    CallStdcall(ctx, 0x171910, d3d_set_texture, 0u, 0u);
    CallStdcall(ctx, 0x171918, d3d_resource_release, Read32(ctx->esp));
done:
    ctx->esp += kQuadFrame;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// Entries of loading_screen_load_slides: 0 the routine; 1 (0x16fd3c) the loop head, with
// this in esi, the slide number n (1-3) in edi and the name buffer at esp.
constexpr uint32_t kNameBytes = 256;
void load_slides_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto next_slide;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kNameBytes;
    for (uint32_t i = 0; i < 3; ++i) {
        Write32(ctx->esi + kSlides + 4 * i, 0);
        Write32(ctx->esi + kSlideFade + 4 * i, 0);
    }
    Write32(ctx->esi + kSlideCount, 0);
    ctx->edi = 1;
next_slide:
    while (ctx->edi <= 3) {
        CallCdecl(ctx, 0x16fd52, crt_sprintf, ctx->esp, kSlideNameFormat, ctx->esi + kLevelName, ctx->edi);
        CallStdcall(ctx, 0x16fd68, sys_create_file, ctx->esp, 0x80000000u, 1u, 0u, 3u, 0u, 0u);
        if (ctx->eax == 0xFFFFFFFFu) break;
        CallStdcall(ctx, 0x16fd73, kernel_bool_call, ctx->eax);
        CallThiscall(ctx, 0x16fd7e, screen_load_texture, ctx->esi, ctx->esp);
        Write32(ctx->esi + kSlides + 4 * (ctx->edi - 1), ctx->eax);
        Write32(ctx->esi + kSlideCount, ctx->edi);
        ++ctx->edi;
        YieldCheck(ctx);
    }
    WriteF32(ctx->esi + kSlideRect, 440.0f);
    WriteF32(ctx->esi + kSlideRect + 4, 280.0f);
    WriteF32(ctx->esi + kSlideRect + 8, 568.0f);
    WriteF32(ctx->esi + kSlideRect + 12, 408.0f);
    ctx->esp += kNameBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Entries of loading_screen_draw_continue: 0 the routine; 1 and 2 (0x170015, 0x170016)
// after the background, with this in esi and the steady byte in its argument slot above
// the saved esi. Only their places are known, so both go on from the same point.
void draw_continue_body(GuestContext* ctx, int entry) {
    uint32_t colour = 0, text = 0;
    if (entry != 0) goto after_background;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Background(ctx, 0x170012, ctx->esi, kGreyFull);
after_background:
    colour = kWhite;
    if (Read8(ctx->esp + 8) == 0 && HasBackground(ctx->esi))
        colour = Pulse(ctx, 0x170040, 0x170056, ctx->esi) << 24 | kWhiteRgb;
    text = FindText(ctx, 0x170068, ctx->esi, kContinueKey);
    if (text != 0)
        DrawText(ctx, 0x1700b0, Font(ctx->esi, kTitleFont), Width(ctx->esi) * ReadF32(kHalf), Height(ctx->esi) - 72,
                 colour, text, kCentred);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (destination rectangle, source rectangle in texels, texture, colour), ret 16:
// one alpha-blended quad in a vertex buffer of its own; nothing without a texture.
GUEST_FUNCTION(0x1717c0, screen_draw_quad) { draw_quad_body(ctx, 0); }
GUEST_ENTRY(0x171909, screen_draw_quad_171909) { draw_quad_body(ctx, 1); }

// this-call (rectangle, texture, colour), ret 12: the texture one texel to a pixel.
GUEST_FUNCTION(0x171a60, screen_draw_texture_at) {
    const uint32_t self = ctx->ecx, rect = Arg(ctx, 0), texture = Arg(ctx, 1), colour = Arg(ctx, 2);
    ctx->esp -= 16;
    const uint32_t source = ctx->esp;
    WriteF32(source, 0.0f);
    WriteF32(source + 4, 0.0f);
    WriteF32(source + 8, ReadF32(rect + 8) - ReadF32(rect));
    WriteF32(source + 12, ReadF32(rect + 12) - ReadF32(rect + 4));
    CallThiscall(ctx, 0x171a9b, screen_draw_quad, self, rect, source, texture, colour);
    ctx->esp += 16;
    return Ret(ctx, 12);
}

// this-call (8-bit file name), ret 4 -> the texture, or 0 when it could not be made.
GUEST_FUNCTION(0x171710, screen_load_texture) {
    const uint32_t self = ctx->ecx, name = Arg(ctx, 0);
    ctx->esp -= 4;
    const uint32_t out = ctx->esp;
    Write32(out, 0);
    const uint32_t dflt = 0xFFFFFFFFu;
    CallStdcall(ctx, 0x17175c, gfx_create_texture_from_file, Read32(self + kDevice), name, dflt, dflt, dflt, 0u, dflt,
                0u, dflt, dflt, 0u, 0u, 0u, out);
    ctx->eax = S32(ctx->eax) < 0 ? 0 : Read32(out);
    ctx->esp += 4;
    return Ret(ctx, 4);
}

// this-call (): the level's slide pictures 1 to 3, up to the first that does not exist.
GUEST_FUNCTION(0x16fcf0, loading_screen_load_slides) { load_slides_body(ctx, 0); }
GUEST_ENTRY(0x16fd3c, loading_screen_load_slides_16fd3c) { load_slides_body(ctx, 1); }

// this-call (16-bit text, maximum width f32, hint entry or 0), ret 12: breaks the text into
// lines in place at spaces, greedily; a word wider than a line ends the wrapping.
GUEST_FUNCTION(0x170760, loading_screen_wrap_text) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    const uint32_t self = ctx->ecx, text = Stack(ctx, 20), entry = Stack(ctx, 28);
    const double maximum = ReadF32(ctx->esp + 24);
    if (entry != 0 && Read8(entry + kWrapped) != 0) goto done;
    ctx->ebx = text;  // start of the current line
    ctx->edi = 0;     // the line's last space, or 0
    for (ctx->esi = text;; ctx->esi += 2) {
        const uint32_t c = Read16(ctx->esi);
        if (c != ' ' && c != 0) continue;
        double w, h;
        Write16(ctx->esi, 0);
        Measure(ctx, 0x1707d0, Font(self, kTextFont), ctx->ebx, w, h);
        Write16(ctx->esi, c);
        if (w > maximum) {
            if (ctx->edi == 0) goto done;  // the entry stays unmarked: tried again next time
            Write16(ctx->edi, '\n');
            ctx->ebx = ctx->edi + 2;
        }
        if (c == 0) break;
        ctx->edi = ctx->esi;
        YieldCheck(ctx);
    }
    if (entry != 0) Write8(entry + kWrapped, 1);
done:
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (): mode 0, the attract picture fading in and its pulsing prompt.
GUEST_FUNCTION(0x16fdf0, loading_screen_draw_attract) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const double t = Time(ctx->esi), one = ReadF32(kUnitConstant);
    const uint32_t alpha = AlphaOf(ctx, 0x16fe1a, t < one ? t : one);
    CallThiscall(ctx, 0x16fe38, screen_draw_texture_at, ctx->esi, ctx->esi + kScreenRect,
                 Read32(ctx->esi + kAttractBackground), alpha << 24 | kWhiteRgb);
    const uint32_t pulse = Pulse(ctx, 0x16fe52, 0x16fe66, ctx->esi);
    CallThiscall(ctx, 0x16fe84, screen_draw_texture_at, ctx->esi, ctx->esi + kPromptRect,
                 Read32(ctx->esi + kAttractPrompt), pulse << 24 | kWhiteRgb);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (opaque byte, variant byte), ret 8: the level title screen.
GUEST_FUNCTION(0x16fe90, loading_screen_draw_title) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const bool opaque = Read8(ctx->esp + 8) != 0, variant = Read8(ctx->esp + 12) != 0;
    const double t = Time(ctx->esi);
    uint32_t colour = kBlack;
    if (!opaque) colour = AlphaOf(ctx, 0x16fece, t < ReadF32(kHalf) ? 2 * t : ReadF32(kUnitConstant)) << 24;
    ResetRenderStates(ctx, 0x16fee0, ctx->esi);
    if (!HasBackground(ctx->esi)) colour = kWhite;
    Background(ctx, 0x16fefc, ctx->esi, colour | kGrey);
    const double centre = S32(Read32(Read32(ctx->esi + kRenderDevice) + kScreenWidth)) / 2;
    uint32_t text = FindText(ctx, 0x16ff14, ctx->esi, variant ? kTitleKeyVariant : kTitleKey);
    if (text != 0) DrawText(ctx, 0x16ff48, Font(ctx->esi, kTitleFont), centre, 150, colour, text, kCentred);
    text = FindText(ctx, 0x16ff5c, ctx->esi, kTitleLineKey);
    if (text != 0) {
        uint32_t line_colour = kWhite;
        if (!opaque && HasBackground(ctx->esi)) line_colour = Pulse(ctx, 0x16ff86, 0x16ff9a, ctx->esi) << 24 | kWhiteRgb;
        DrawText(ctx, 0x16ffd8, Font(ctx->esi, kTitleFont), centre, 48, line_colour, text, kCentred);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (steady byte), ret 4: the continue prompt over the grey background.
GUEST_FUNCTION(0x170000, loading_screen_draw_continue) { draw_continue_body(ctx, 0); }
GUEST_ENTRY(0x170015, loading_screen_draw_continue_170015) { draw_continue_body(ctx, 1); }
GUEST_ENTRY(0x170016, loading_screen_draw_continue_170016) { draw_continue_body(ctx, 2); }

// this-call (): asks for START: a heading at the top right and a line at the bottom.
GUEST_FUNCTION(0x1700d0, loading_screen_draw_press_start) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Background(ctx, 0x1700e6, ctx->esi, kGreyFull);
    const uint32_t heading = FindText(ctx, 0x1700f6, ctx->esi, kPressStartKey);
    const uint32_t line = FindText(ctx, 0x170106, ctx->esi, kPressStartLineKey);
    if (heading != 0 && line != 0) {
        const uint32_t font = Font(ctx->esi, kTitleFont);
        DrawText(ctx, 0x170140, font, Width(ctx->esi) - 64, 48, kWhite, heading, kRight);
        double w, h;
        Measure(ctx, 0x170160, font, line, w, h);
        DrawText(ctx, 0x1701b0, font, Width(ctx->esi) * ReadF32(kHalf), Height(ctx->esi) - h,
                 HasBackground(ctx->esi) ? kBlack : kWhite, line, kCentred);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (): the message box: the message wrapped to 345 pixels, then the prompt and icon.
GUEST_FUNCTION(0x170c10, loading_screen_draw_message) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Background(ctx, 0x170c26, ctx->esi, kGreyFull);
    const uint32_t message = Read32(ctx->esi + kMessage);
    if (message != 0) {  // a message whose allocation failed has no text
        if (Read8(ctx->esi + kMessageLaidOut) == 0) {
            CallThiscall(ctx, 0x170c4a, loading_screen_wrap_text, ctx->esi, message, F32Word(345.0), 0u);
            for (uint32_t p = message; Read16(p) != 0; p += 2)
                if (Read16(p) == 0xAB || Read16(p) == 0xBB) Write16(p, 0x82);
            Write8(ctx->esi + kMessageLaidOut, 1);
        }
        DrawText(ctx, 0x170ca0, Font(ctx->esi, kTextFont), 221, 150, HasBackground(ctx->esi) ? kBlack : kWhite,
                 message, kLeft);
    }
    const uint32_t prompt = FindText(ctx, 0x170cb4, ctx->esi, kMessagePromptKey);
    if (prompt != 0) {
        if (ReadF32(ctx->esi + kIconRect) < ReadF32(kZero)) LayOutPrompt(ctx, 0x170cd8, 0x170cf0, 0x170d20, ctx->esi, prompt);
        DrawText(ctx, 0x170da0, Font(ctx->esi, kTextFont), ReadF32(ctx->esi + kPromptX), ReadF32(ctx->esi + kPromptY),
                 kWhite, prompt, kLeft);
    }
    ResetRenderStates(ctx, 0x170db0, ctx->esi);
    CallThiscall(ctx, 0x170dd0, screen_draw_texture_at, ctx->esi, ctx->esi + kIconRect, Read32(ctx->esi + kIcon), kWhite);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (hint entry, colour), ret 8: the hint's header and its text wrapped to 450 pixels.
GUEST_FUNCTION(0x170e10, loading_screen_draw_hint) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t entry = Stack(ctx, 8), colour = Stack(ctx, 12);
    if (entry != 0) {
        const uint32_t key = entry == Read32(ctx->esi + kFirstHint) ? kFirstHintHeaderKey : kHintHeaderKey;
        const uint32_t header = FindText(ctx, 0x170e3a, ctx->esi, key);
        if (header != 0) {
            DrawText(ctx, 0x170e6a, Font(ctx->esi, kTitleFont), 71, 101, colour, header, kLeft);
            DrawText(ctx, 0x170e8a, Font(ctx->esi, kTitleFont), 72, 100, colour | kWhiteRgb, header, kLeft);
        }
        CallThiscall(ctx, 0x170ea2, loading_screen_wrap_text, ctx->esi, entry, F32Word(450.0), entry);
        DrawText(ctx, 0x170ed0, Font(ctx->esi, kTextFont), 72, 145, HasBackground(ctx->esi) ? colour : kWhite, entry,
                 kLeft);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (): the status line at the bottom, pulsing until the player has pressed a button.
GUEST_FUNCTION(0x1701d0, loading_screen_draw_status) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    uint32_t alpha;
    if (Read8(ctx->esi + kDismiss) == 0)
        alpha = Pulse(ctx, 0x1701f4, 0x170208, ctx->esi);
    else
        alpha = AlphaOf(ctx, 0x170220, ReadF64(kDismissed));
    const uint32_t colour = alpha << 24 | kWhiteRgb;
    const bool loaded = Read8(ctx->esi + kLoaded) != 0;
    const uint32_t text = FindText(ctx, 0x170238, ctx->esi, loaded ? kStatusLoadedKey : kStatusLoadingKey);
    if (text != 0) {
        if (!loaded)
            DrawText(ctx, 0x170280, Font(ctx->esi, kTitleFont), Width(ctx->esi) * ReadF32(kHalf),
                     Height(ctx->esi) - 72, colour, text, kCentred);
        else
            DrawText(ctx, 0x1702a8, Font(ctx->esi, kTitleFont), 72, Height(ctx->esi) - 72, colour, text, kLeft);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (): the briefing screen: background, slides, level title, rotating hints,
// status line and, once loading has finished, the continue prompt with its icon.
GUEST_FUNCTION(0x170ee0, loading_screen_draw_briefing) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 16;  // the slide rectangle
    const uint32_t self = ctx->esi, rect = ctx->esp;
    const double t = Time(self), dt = FrameTime(self), one = ReadF32(kUnitConstant), half = ReadF32(kHalf);
    const bool background = HasBackground(self);

    uint32_t alpha = AlphaOf(ctx, 0x170f1a, t < half ? 2 * t : one);
    Background(ctx, 0x170f3a, self, alpha << 24 | kGrey);

    // Slides up to the last one revealed (never past the three there are).
    for (int32_t i = 0; i <= S32(Read32(self + kSlideShown)) && i < 3; ++i) {
        const double d = static_cast<double>(i) * ReadF32(kSlideStep);
        WriteF32(rect, static_cast<float>(ReadF32(self + kSlideRect) - d));
        WriteF32(rect + 4, ReadF32(self + kSlideRect + 4));
        WriteF32(rect + 8, static_cast<float>(ReadF32(self + kSlideRect + 8) - d));
        WriteF32(rect + 12, ReadF32(self + kSlideRect + 12));
        const uint32_t texture = Read32(self + kSlides + 4 * i), fade = self + kSlideFade + 4 * i;
        if (texture != 0) {
            const uint32_t a = AlphaOf(ctx, 0x170fa0, ReadF32(fade));
            CallThiscall(ctx, 0x170fc0, screen_draw_texture_at, self, rect, texture, a << 24 | kWhiteRgb);
            if (ReadF32(fade) < one) {
                const double grown = ReadF32(fade) + dt / ReadF32(kHintFade);
                WriteF32(fade, static_cast<float>(grown > one ? one : grown));
            }
        }
        YieldCheck(ctx);
    }

    const double b = t < one ? t : one;
    alpha = AlphaOf(ctx, 0x171010, b);
    if (Read32(self + kFirstEntry) != 0)
        DrawText(ctx, 0x171050, Font(self, kTitleFont), Width(self) - 64, 48, alpha << 24 | kWhiteRgb,
                 Read32(self + kFirstEntry), kRight);

    // Hints: each shows for hint_time, then cross-fades into the next over hint_fade.
    const double on_hint = ReadF32(self + kHintTime), shown = ReadF32(kHintShown), fade_time = ReadF32(kHintFade);
    if (on_hint < shown || S32(Sx8(Read8(self + kDismiss))) > 0) {
        CallThiscall(ctx, 0x1710a0, loading_screen_draw_hint, self, Read32(self + kCurrentHint), alpha << 24);
    } else {
        if (Read8(self + kHintFading) == 0) {
            Write8(self + kHintFading, 1);
            const uint32_t current = Read32(self + kCurrentHint);
            Write32(self + kPreviousHint, current);
            const uint32_t next = current != 0 ? Read32(current + kNext) : 0;
            Write32(self + kCurrentHint, next != 0 ? next : Read32(self + kFirstHint));
            if (S32(Read32(self + kSlideShown)) < S32(Read32(self + kSlideCount) - 1))
                Write32(self + kSlideShown, Read32(self + kSlideShown) + 1);
        }
        const double into = on_hint - shown;
        if (into < fade_time) {
            const double f = into / fade_time;
            if (Read32(self + kPreviousHint) != 0) {
                const uint32_t out_colour = background ? AlphaOf(ctx, 0x171120, one - f) << 24 : kWhite;
                CallThiscall(ctx, 0x171140, loading_screen_draw_hint, self, Read32(self + kPreviousHint), out_colour);
                const uint32_t in_colour = background ? AlphaOf(ctx, 0x171160, f) << 24 : kWhite;
                CallThiscall(ctx, 0x171180, loading_screen_draw_hint, self, Read32(self + kCurrentHint), in_colour);
            }
        } else {
            Write8(self + kHintFading, 0);
            Write32(self + kPreviousHint, 0);
            WriteF32(self + kHintTime, 0.0f);
            CallThiscall(ctx, 0x1711c0, loading_screen_draw_hint, self, Read32(self + kCurrentHint), alpha << 24);
        }
    }

    CallThiscall(ctx, 0x1711d0, loading_screen_draw_status, self);

    if (Read8(self + kLoaded) != 0) {
        const uint32_t key = Read32(self + kMode) == 1 ? kBriefingPromptKeyLevelStart : kBriefingPromptKey;
        const uint32_t prompt = FindText(ctx, 0x1711f0, self, key);
        uint32_t colour = kWhite;
        const double since = ReadF32(self + kSinceLoaded);
        if (since < one) {
            colour = AlphaOf(ctx, 0x171220, since) << 24 | kWhiteRgb;
            WriteF32(self + kSinceLoaded, static_cast<float>(since + dt));
        }
        if (prompt != 0) {
            if (ReadF32(self + kIconRect) < ReadF32(kZero)) LayOutPrompt(ctx, 0x171250, 0x171270, 0x1712a0, self, prompt);
            DrawText(ctx, 0x171300, Font(self, kTextFont), ReadF32(self + kPromptX), ReadF32(self + kPromptY), colour,
                     prompt, kLeft);
        }
        ResetRenderStates(ctx, 0x171310, self);
        CallThiscall(ctx, 0x171330, screen_draw_texture_at, self, self + kIconRect, Read32(self + kIcon), colour);
    }
    WriteF32(self + kHintTime, static_cast<float>(ReadF32(self + kHintTime) + dt));
    ctx->esp += 16;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
