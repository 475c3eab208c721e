// The platform layer's movie player: videos of the video library decoded frame by frame
// into a linear texture and drawn as one scaled, screen-centred quad, with timed subtitles
// drawn in the client's third font; subtitle entries below the duration threshold are
// console commands run at their time.

#include "guest/game/screens/screen_values.h"
#include "guest/console/c_runtime/streams.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x20a550, video_file_open);
GUEST_EXTERN(0x20b5f0, video_close);
GUEST_EXTERN(0x2095f0, video_decode_frame);
GUEST_EXTERN(0x208fe0, video_copy_frame);
GUEST_EXTERN(0x209cf0, video_frame_timing);
GUEST_EXTERN(0x20b520, video_goto);
GUEST_EXTERN(0x20b340, video_next_frame);
GUEST_EXTERN(0x209fc0, video_get_summary);
GUEST_EXTERN(0x20a190, video_get_realtime);
GUEST_EXTERN(0x208a90, video_get_error);
GUEST_EXTERN(0x1aef70, d3d_create_texture);
GUEST_EXTERN(0x1b0d60, d3d_texture_lock_rect);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b35f0, d3d_clear);
GUEST_EXTERN(0x1b1480, d3d_set_cull_mode);
GUEST_EXTERN(0x1b3530, d3d_present);
GUEST_EXTERN(0x1b11e0, d3d_push_buffer_put2);
GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x1b23d0, d3d_draw_vertices_inline);
GUEST_EXTERN(0x11ed50, render_context_reset_state);
GUEST_EXTERN(0x16baa0, client_text_records_init);
GUEST_EXTERN(0x17beb0, font_text_extent);
GUEST_EXTERN(0x17bfd0, font_begin);
GUEST_EXTERN(0x17c240, font_draw_text);
GUEST_EXTERN(0x17c210, font_end);
GUEST_EXTERN(0x17ede0, sys_length_wide_guarded);
GUEST_EXTERN(0x17ed3c, sys_copy_wide_guarded);
GUEST_EXTERN(0x17cf54, guest_sprintf);
GUEST_EXTERN(0x19079a, crt_snprintf);
GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x18fffc, crt_free);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x4b140, noop_function);
GUEST_EXTERN(0x17b330, movie_skip);
GUEST_EXTERN(0x17b340, movie_decode_to_texture);
GUEST_EXTERN(0x17b3c0, subtitles_current);
GUEST_EXTERN(0x17b500, subtitles_load);
GUEST_EXTERN(0x17b6a0, subtitles_free);
GUEST_EXTERN(0x17b6f0, subtitles_draw);
GUEST_EXTERN(0x17bb30, movie_render_frame);
GUEST_EXTERN(0x17bc00, movie_step);
GUEST_EXTERN(0x17c990, movie_format_tables_init);
GUEST_EXTERN(0x17ca20, movie_clear_screen);
GUEST_EXTERN(0x17ca50, movie_present);
GUEST_EXTERN(0x17ca60, movie_texture_create);
GUEST_EXTERN(0x17caf0, movie_texture_destroy);
GUEST_EXTERN(0x17cb20, movie_texture_lock);
GUEST_EXTERN(0x17cb80, movie_draw_quad);
GUEST_EXTERN(0x17cc70, movie_draw_texture);

namespace guest {
namespace {
using screen::AllocatorAllocate;
using screen::AllocatorFree;

// MoviePlayer fields.
constexpr uint32_t kRenderDevice = 0, kOpen = 4, kPlaying = 5, kLoop = 6, kHold = 7, kOffsetX = 8, kOffsetY = 12,
                   kScaleX = 16, kScaleY = 20, kSubtitles = 24, kShown = 36, kClient = 40, kVideo = 44, kTexture = 48;
// Video record words.
constexpr uint32_t kVideoWidth = 0, kVideoHeight = 4, kFrameCount = 8, kCurrentFrame = 12;
// MovieTexture fields.
constexpr uint32_t kTexWidth = 0, kTexHeight = 4, kTexAlpha = 8, kTexBytes = 12, kTexFormat = 16, kTexD3d = 20,
                   kTexDevice = 24, kMovieTextureBytes = 28;
// SubtitleList and SubtitleEntry fields.
constexpr uint32_t kListFirst = 0, kListLast = 4, kListCurrent = 8;
constexpr uint32_t kEntryText = 0, kEntryStart = 4, kEntryDuration = 8, kEntryColour = 12, kEntryX = 16, kEntryY = 20,
                   kEntryNext = 24, kEntryBytes = 28;
// Render device and client.
constexpr uint32_t kDeviceWord = 36, kScreenWidth = 380, kScreenHeight = 384, kSubtitleFont = 1512;
constexpr uint32_t kClientCommandSlot = 27;  // byte offset 108 of the client's vtable

// Format tables.
constexpr uint32_t kCopyFormats = 0x4798a8, kPixelBytes = 0x4798c0, kTextureFormats = 0x4798d8, kTablesGuard = 0x4798f0;
// Image constants and texts.
constexpr uint32_t kHalf = 0x22f334, kUnit = 0x22f1d4, kThreshold = 0x22a038, kFadeIn = 0x2311c8,
                   kAlphaScale = 0x23db40, kBottomMargin = 0x263040, kBlendBelow = 0x263250, kUnitTolerance = 0x237e68;
constexpr uint32_t kSubtitleMode = 0x25fad4, kSubtitleValues = 0x26302c, kCommandFormat = 0x263044,
                   kOpenFailedFormat = 0x263108, kOpenFailedDetail = 0x2630e4, kNoSubtitlesFormat = 0x263060;
constexpr uint32_t kLogDevice = 0x296190;

constexpr uint32_t kOneWord = 0x3F800000;  // 1.0f
constexpr uint32_t kClearAll = 0xF3, kClearColour = 0xF0, kCullCounterClockwise = 0x901;
constexpr uint32_t kLineChars = 1024, kMessageBytes = 512, kCommandChars = 2048;


// A failure text formatted into a local buffer and not shown; bounded to the buffer.
void FormatUnshown(GuestContext* ctx, uint32_t ret, uint32_t format, uint32_t value) {
    ctx->esp -= kMessageBytes;
    CallCdecl(ctx, ret, crt_snprintf, ctx->esp, kMessageBytes - 1, format, value);
    ctx->esp += kMessageBytes;
}

// Closes what a player holds: texture and video, and the playing state.
void DropVideo(GuestContext* ctx, uint32_t ret_destroy, uint32_t ret_close, uint32_t self) {
    Write8(self + kPlaying, 0);
    Write8(self + kLoop, 0);
    CallCdecl(ctx, ret_destroy, movie_texture_destroy, Read32(self + kTexture));
    Write32(self + kTexture, 0);
    CallStdcall(ctx, ret_close, video_close, Read32(self + kVideo));
    Write32(self + kVideo, 0);
    Write8(self + kOpen, 0);
}

// The end test of a step: without looping, playing stops at the last frame but one as
// the video library counts them after its next-frame step.
void TestEnd(uint32_t self) {
    if (Read8(self + kLoop) != 0) return;
    const uint32_t video = Read32(self + kVideo);
    if (Read32(video + kCurrentFrame) == Read32(video + kFrameCount) - 1) Write8(self + kPlaying, 0);
}

void PutState(GuestContext* ctx, uint32_t ret, uint32_t method, uint32_t value, uint32_t shadow) {
    ctx->ecx = (1u << 18) | method;
    ctx->edx = value;
    Call(ctx, ret, d3d_push_buffer_put2);
    Write32(shadow, value);
}
}  // namespace
}  // namespace guest

// this-call (render device object, client or 0), ret 8: an idle player; eax = this. The
// game runs it under an exception frame whose unwind actions the image does not give; the
// only member it could destroy, the subtitle list, is still empty when the fonts load, so
// no host unwind action stands for it here.
GUEST_FUNCTION(0x17b8e0, movie_player_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t render_device = Stack(ctx, 8), client = Stack(ctx, 12);
    Write32(ctx->esi + kRenderDevice, render_device);
    Write32(ctx->esi + kSubtitles + kListFirst, 0);
    Write32(ctx->esi + kSubtitles + kListLast, 0);
    Write32(ctx->esi + kSubtitles + kListCurrent, 0);
    Write32(ctx->esi + kClient, client);
    const uint32_t copy_formats[] = {3, 5, 9, 10, 8, 7};
    for (uint32_t i = 0; i < 6; ++i) Write32(kCopyFormats + 4 * i, copy_formats[i]);
    Write32(ctx->esi + kScaleX, kOneWord);
    Write32(ctx->esi + kScaleY, kOneWord);
    for (uint32_t o : {kOpen, kPlaying, kLoop, kHold}) Write8(ctx->esi + o, 0);
    Write32(ctx->esi + kOffsetX, 0);
    Write32(ctx->esi + kOffsetY, 0);
    Write32(ctx->esi + kVideo, 0);
    Write32(ctx->esi + kTexture, 0);
    if (client != 0) CallThiscall(ctx, 0x17b95e, client_text_records_init, client, render_device);
    Write8(ctx->esi + kShown, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (): closes the video and the texture, lets the engine's renderer set its
// Direct3D state again and frees the subtitles.
GUEST_FUNCTION(0x17b9a0, movie_close) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    DropVideo(ctx, 0x17b9b9, 0x17b9cb, ctx->esi);
    CallThiscall(ctx, 0x17b9e2, render_context_reset_state, Read32(ctx->esi + kRenderDevice));
    CallThiscall(ctx, 0x17b9ea, subtitles_free, ctx->esi + kSubtitles);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (8-bit video name, subtitle name or 0, subtitles-shown byte, open-flag byte),
// ret 16 -> 1 opened, 0 not. Subtitles of an earlier open stay and the new ones follow them.
GUEST_FUNCTION(0x17ba20, movie_open) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t video_name = Stack(ctx, 8), subtitle_name = Stack(ctx, 12);
    const uint32_t shown = Read8(ctx->esp + 16), open_flag = Read8(ctx->esp + 20);
    DropVideo(ctx, 0x17ba45, 0x17ba57, ctx->esi);
    ctx->eax = 0;
    const uint32_t render_device = Read32(ctx->esi + kRenderDevice);
    if (render_device != 0) {
        Write8(ctx->esi + kShown, shown);
        CallStdcall(ctx, 0x17ba80, video_file_open, video_name, open_flag != 0 ? 0x2000u : 0u);
        const uint32_t video = ctx->eax;
        Write32(ctx->esi + kVideo, video);
        if (video == 0) {
            FormatUnshown(ctx, 0x17ba9a, kOpenFailedFormat, video_name);
            Call(ctx, 0x17baa0, video_get_error);
            FormatUnshown(ctx, 0x17bab0, kOpenFailedDetail, ctx->eax);
            ctx->eax = 0;
        } else {
            CallCdecl(ctx, 0x17bad2, movie_texture_create, Read32(render_device + kDeviceWord),
                      Read32(video + kVideoWidth), Read32(video + kVideoHeight), 0u);
            Write32(ctx->esi + kTexture, ctx->eax);
            if (ctx->eax != 0) {
                CallThiscall(ctx, 0x17baf0, subtitles_load, ctx->esi + kSubtitles, subtitle_name);
                if (ctx->eax == 0) FormatUnshown(ctx, 0x17bb06, kNoSubtitlesFormat, subtitle_name);
                Write8(ctx->esi + kOpen, 1);
                ctx->eax = 1;
            }
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (loop byte, return-at-once byte), ret 8 -> 1, or 0 when nothing is open. With a
// return-at-once byte of 0 the movie plays to its end inside the call.
GUEST_FUNCTION(0x17bc60, movie_start) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t loop = Read8(ctx->esp + 8), at_once = Read8(ctx->esp + 12);
    ctx->eax = 0;
    if (Read8(ctx->esi + kOpen) != 0) {
        Write8(ctx->esi + kPlaying, 1);
        Write8(ctx->esi + kLoop, loop);
        Write8(ctx->esi + kHold, 0);
        CallStdcall(ctx, 0x17bca0, d3d_clear, 0u, 0u, kClearAll, 0u, kOneWord, 0u);
        CallStdcall(ctx, 0x17bcaf, video_goto, Read32(ctx->esi + kVideo), 1u, 0u);
        CallThiscall(ctx, 0x17bcb8, movie_step, ctx->esi, 1u);
        if (at_once == 0) {
            while (Read8(ctx->esi + kPlaying) != 0) {
                if (Read8(ctx->esi + kHold) == 0) {
                    CallStdcall(ctx, 0x17bcd8, video_frame_timing, Read32(ctx->esi + kVideo));
                    if (ctx->eax == 0) {
                        CallThiscall(ctx, 0x17bce5, movie_decode_to_texture, ctx->esi, 0u);
                        CallThiscall(ctx, 0x17bcf0, movie_render_frame, ctx->esi, 1u);
                    }
                } else {
                    CallThiscall(ctx, 0x17bcfa, movie_render_frame, ctx->esi, 1u);
                }
                TestEnd(ctx->esi);
                YieldCheck(ctx);
            }
        }
        ctx->eax = 1;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (present byte), ret 4 -> 1: shows the next frame when one is due.
GUEST_FUNCTION(0x17bc00, movie_step) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t present = Read8(ctx->esp + 8);
    bool draw = true;
    if (Read8(ctx->esi + kHold) == 0) {
        CallStdcall(ctx, 0x17bc16, video_frame_timing, Read32(ctx->esi + kVideo));
        if (ctx->eax != 0)
            draw = false;
        else
            CallThiscall(ctx, 0x17bc23, movie_decode_to_texture, ctx->esi, 0u);
    }
    if (draw) CallThiscall(ctx, 0x17bc2e, movie_render_frame, ctx->esi, present);
    TestEnd(ctx->esi);
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call () -> 1: ends playing, looping or not.
GUEST_FUNCTION(0x17b330, movie_skip) {
    Write8(ctx->ecx + kPlaying, 0);
    Write8(ctx->ecx + kLoop, 0);
    ctx->eax = 1;
    return Ret(ctx);
}

// this-call (flag byte), ret 4: decodes the current frame into the texture.
GUEST_FUNCTION(0x17b340, movie_decode_to_texture) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t flag = Read8(ctx->esp + 8);
    ctx->esp -= 12;  // bits, pitch, format index
    const uint32_t out = ctx->esp;
    const uint32_t video = Read32(ctx->esi + kVideo), texture = Read32(ctx->esi + kTexture);
    CallStdcall(ctx, 0x17b35b, video_decode_frame, video);
    CallCdecl(ctx, 0x17b370, movie_texture_lock, texture, out, out + 4, out + 8);
    if (ctx->eax == 1) {
        const uint32_t copy = Read32(kCopyFormats + 4 * Read32(out + 8)) | (flag != 0 ? 0x80000000u : 0u);
        CallStdcall(ctx, 0x17b3a2, video_copy_frame, video, Read32(out), Read32(out + 4),
                    Read32(video + kVideoHeight), 0u, 0u, copy);
        CallCdecl(ctx, 0x17b3ad, noop_function, texture);
    }
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x17b3f4, subtitles_current_17b3f4);
GUEST_UNTRANSLATED_ENTRY(0x17bced, movie_start_17bced);

// this-call (present byte), ret 4: draws the texture scaled and placed, the subtitle, and
// hands the video on to its next frame unless holding.
GUEST_FUNCTION(0x17bb30, movie_render_frame) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t present = Read8(ctx->esp + 8);
    const uint32_t render_device = Read32(ctx->esi + kRenderDevice), video = Read32(ctx->esi + kVideo);
    if (present != 0) CallCdecl(ctx, 0x17bb4c, movie_clear_screen, Read32(render_device + kDeviceWord));
    const double scale_x = ReadF32(ctx->esi + kScaleX), scale_y = ReadF32(ctx->esi + kScaleY), k = ReadF32(kHalf);
    const double sw = UnsignedToDouble(Read32(video + kVideoWidth)) * scale_x,
                 sh = UnsignedToDouble(Read32(video + kVideoHeight)) * scale_y;
    const double x =
        (UnsignedToDouble(Read32(render_device + kScreenWidth)) - sw) * k + sw * ReadF32(ctx->esi + kOffsetX);
    const double y =
        (UnsignedToDouble(Read32(render_device + kScreenHeight)) - sh) * k + sh * ReadF32(ctx->esi + kOffsetY);
    CallCdecl(ctx, 0x17bbb8, movie_draw_texture, Read32(ctx->esi + kTexture), F32Word(x), F32Word(y),
              Read32(ctx->esi + kScaleX), Read32(ctx->esi + kScaleY), kOneWord);
    CallThiscall(ctx, 0x17bbc2, subtitles_draw, ctx->esi);
    if (present != 0) CallCdecl(ctx, 0x17bbd6, movie_present, Read32(render_device + kDeviceWord));
    if (Read8(ctx->esi + kHold) == 0) CallStdcall(ctx, 0x17bbe8, video_next_frame, video);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (): the pixel-size and texture-format columns of the format tables, once.
GUEST_FUNCTION(0x17c990, movie_format_tables_init) {
    if (Read32(kTablesGuard) == 0) {
        const uint32_t bytes[] = {4, 0x80000004, 2, 2, 0x80000002, 0x80000002};
        const uint32_t formats[] = {0x1E, 0x12, 0x37, 0x11, 0x10, 0x1D};
        for (uint32_t i = 0; i < 6; ++i) {
            Write32(kPixelBytes + 4 * i, bytes[i]);
            Write32(kTextureFormats + 4 * i, formats[i]);
        }
        Write32(kTablesGuard, 1);
    }
    return Ret(ctx);
}

// cdecl (Direct3D device word): clears the target when there is a device.
GUEST_FUNCTION(0x17ca20, movie_clear_screen) {
    if (Arg(ctx, 0) != 0) {
        CallStdcall(ctx, 0x17ca3b, d3d_clear, 0u, 0u, kClearColour, 0u, kOneWord, 0u);
        CallStdcall(ctx, 0x17ca45, d3d_set_cull_mode, kCullCounterClockwise);
    }
    return Ret(ctx);
}

// cdecl (Direct3D device word): presents when there is a device.
GUEST_FUNCTION(0x17ca50, movie_present) {
    if (Arg(ctx, 0) != 0) CallStdcall(ctx, 0x17ca58, d3d_present, 0u);
    return Ret(ctx);
}

// cdecl (device word, width, height, format index) -> a MovieTexture or 0. A texture that
// the library could not make is kept as 0 in the record.
GUEST_FUNCTION(0x17ca60, movie_texture_create) {
    const uint32_t device = Arg(ctx, 0), width = Arg(ctx, 1), height = Arg(ctx, 2), index = Arg(ctx, 3);
    Call(ctx, 0x17ca65, movie_format_tables_init);
    CallCdecl(ctx, 0x17ca6f, crt_malloc, kMovieTextureBytes);
    const uint32_t record = ctx->eax;
    if (record != 0) {
        const uint32_t pixel = Read32(kPixelBytes + 4 * index);
        Write32(record + kTexDevice, device);
        Write32(record + kTexWidth, width);
        Write32(record + kTexHeight, height);
        Write32(record + kTexAlpha, pixel >> 31);
        Write32(record + kTexBytes, pixel & 0xFF);
        Write32(record + kTexFormat, index);
        ctx->esp -= 4;
        CallStdcall(ctx, 0x17cad0, d3d_create_texture, width, height, 1u, 0u, Read32(kTextureFormats + 4 * index),
                    0u, ctx->esp);
        Write32(record + kTexD3d, S32(ctx->eax) < 0 ? 0 : Read32(ctx->esp));
        ctx->esp += 4;
    }
    ctx->eax = record;
    return Ret(ctx);
}

// cdecl (MovieTexture or 0).
GUEST_FUNCTION(0x17caf0, movie_texture_destroy) {
    const uint32_t record = Arg(ctx, 0);
    if (record != 0) {
        if (Read32(record + kTexD3d) != 0) {
            CallStdcall(ctx, 0x17cb04, d3d_resource_release, Read32(record + kTexD3d));
            Write32(record + kTexD3d, 0);
        }
        CallCdecl(ctx, 0x17cb10, crt_free, record);
    }
    return Ret(ctx);
}

// cdecl (MovieTexture, address for the bits, for the pitch, for the format index; each
// may be 0) -> 1, or 0 without a record.
GUEST_FUNCTION(0x17cb20, movie_texture_lock) {
    const uint32_t record = Arg(ctx, 0), bits_out = Arg(ctx, 1), pitch_out = Arg(ctx, 2), index_out = Arg(ctx, 3);
    ctx->eax = 0;
    if (record != 0) {
        ctx->esp -= 8;  // locked rectangle: pitch, bits
        const uint32_t locked = ctx->esp;
        CallStdcall(ctx, 0x17cb4c, d3d_texture_lock_rect, Read32(record + kTexD3d), 0u, locked, 0u, 0u);
        if (bits_out != 0) Write32(bits_out, Read32(locked + 4));
        if (pitch_out != 0) Write32(pitch_out, Read32(locked));
        if (index_out != 0) Write32(index_out, Read32(record + kTexFormat));
        ctx->esp += 8;
        ctx->eax = 1;
    }
    return Ret(ctx);
}

// cdecl (MovieTexture, x, y, x scale, y scale, alpha; f32 but the first): blending for a
// texture with alpha or a see-through draw, filtering unless drawn at unit scale.
GUEST_FUNCTION(0x17cc70, movie_draw_texture) {
    const uint32_t record = Arg(ctx, 0);
    if (record == 0) return Ret(ctx);
    const double sx = ReadF32(ctx->esp + 16), sy = ReadF32(ctx->esp + 20), alpha = ReadF32(ctx->esp + 24);
    if (alpha < ReadF64(kBlendBelow) || Read32(record + kTexAlpha) != 0) {
        PutState(ctx, 0x17ccb0, 0x304, 1, 0x1bd724);
        PutState(ctx, 0x17ccc6, 0x344, 0x302, 0x1bd730);
        PutState(ctx, 0x17ccdc, 0x348, 0x303, 0x1bd734);
        Write32(0x1bd478, 4);
        Write32(0x1bd474, 0);
    } else {
        PutState(ctx, 0x17ccfa, 0x304, 0, 0x1bd724);
        Write32(0x1bd478, 2);
    }
    Write32(0x1bd438, 3);
    Write32(0x1bd43c, 3);
    Write32(0x1bd470, 2);
    Write32(0x1bd480, 2);
    const double u = ReadF32(kUnit), tolerance = ReadF64(kUnitTolerance);
    const double dx = sx - u < 0 ? u - sx : sx - u, dy = sy - u < 0 ? u - sy : sy - u;
    const uint32_t filter = dx < tolerance && dy < tolerance ? 1 : 2;
    Write32(0x1bd444, filter);
    Write32(0x1bd448, filter);
    Write32(0x1bd430, Read32(0x1bd430) | 0x801);
    CallStdcall(ctx, 0x17cd40, d3d_set_vertex_shader, 0x144u);
    CallStdcall(ctx, 0x17cd4e, d3d_set_texture, 0u, Read32(record + kTexD3d));
    CallCdecl(ctx, 0x17cd7a, movie_draw_quad, Read32(record + kTexDevice), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3),
              Arg(ctx, 4), Read32(record + kTexWidth), Read32(record + kTexHeight), Arg(ctx, 5));
    return Ret(ctx);
}

// cdecl (device word, x, y, x scale, y scale (f32), width, height (texels), alpha (f32)):
// a triangle strip over the texture in texel coordinates of the linear texture.
GUEST_FUNCTION(0x17cb80, movie_draw_quad) {
    const double x = ReadF32(ctx->esp + 8), y = ReadF32(ctx->esp + 12), sx = ReadF32(ctx->esp + 16),
                 sy = ReadF32(ctx->esp + 20), w = UnsignedToDouble(Arg(ctx, 5)), h = UnsignedToDouble(Arg(ctx, 6)),
                 alpha = ReadF32(ctx->esp + 32), k = ReadF32(kHalf);
    const uint32_t colour = CallFtol(ctx, 0x17cba4, crt_ftol, alpha * ReadF32(kAlphaScale)) << 24 | 0xFFFFFFu;
    const double right = x + sx * w, bottom = y + sy * h, u_right = w - k, v_bottom = h - k;
    const double corners[4][4] = {{x, y, -0.5, -0.5}, {right, y, u_right, -0.5}, {x, bottom, -0.5, v_bottom},
                                  {right, bottom, u_right, v_bottom}};
    ctx->esp -= 4 * 28;
    const uint32_t vertices = ctx->esp;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t v = vertices + 28 * i;
        WriteF32(v, static_cast<float>(corners[i][0]));
        WriteF32(v + 4, static_cast<float>(corners[i][1]));
        WriteF32(v + 8, 0.0f);
        WriteF32(v + 12, 0.0f);
        Write32(v + 16, colour);
        WriteF32(v + 20, static_cast<float>(corners[i][2]));
        WriteF32(v + 24, static_cast<float>(corners[i][3]));
    }
    CallStdcall(ctx, 0x17cc58, d3d_draw_vertices_inline, 6u, 4u, vertices, 28u);
    ctx->esp += 4 * 28;
    return Ret(ctx);
}

// this-call (SubtitleList; 8-bit file name or 0), ret 4 -> 1 when the file was read, 0 when
// there is none. Each entry: three values, then a 16-bit line; "@" in the text ("0x40")
// breaks the line.
GUEST_FUNCTION(0x17b500, subtitles_load) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t name = Stack(ctx, 16);
    uint32_t result = 0;
    if (name != 0 && Read8(name) != 0) {
        ctx->edi = crt_fopen(ctx, 0x17b52c, name, kSubtitleMode);
        if (ctx->edi != 0) {
            ctx->esp -= 12 + 2 * kLineChars;  // start, duration, colour; the line
            const uint32_t values = ctx->esp, line = values + 12;
            if (crt_feof(ctx->edi) == 0) {
                do {
                    crt_fscanf(ctx, 0x17b560, ctx->edi, kSubtitleValues, {values, values + 4, values + 8});
                    Write16(line, 0);
                    if (crt_fgetws(ctx, 0x17b584, line, kLineChars, ctx->edi) != 0 && Read16(line) != 0) {
                        // An entry or text whose allocation fails is left out (the game would
                        // write through 0, and draw a text at 0).
                        const uint32_t entry = AllocatorAllocate(ctx, 0x17b5a0, kEntryBytes);
                        ctx->ebx = 0;
                        if (entry != 0) {
                            CallStdcall(ctx, 0x17b5c4, sys_length_wide_guarded, line);
                            ctx->ebx = AllocatorAllocate(ctx, 0x17b5d6, 2 * (ctx->eax + 1));
                            if (ctx->ebx == 0) AllocatorFree(ctx, 0x17b5e0, entry);
                        }
                        if (entry != 0 && ctx->ebx != 0) {
                            Write32(entry + kEntryStart, Read32(values));
                            Write32(entry + kEntryDuration, Read32(values + 4));
                            Write32(entry + kEntryColour, Read32(values + 8));
                            Write32(entry + kEntryText, ctx->ebx);
                            CallStdcall(ctx, 0x17b5ec, sys_copy_wide_guarded, ctx->ebx, line);
                            for (uint32_t i = 0;; ++i) {
                                CallStdcall(ctx, 0x17b606, sys_length_wide_guarded, ctx->ebx);
                                if (i >= ctx->eax) break;
                                if (Read16(ctx->ebx + 2 * i) == 0x40) Write16(ctx->ebx + 2 * i, 10);
                                YieldCheck(ctx);
                            }
                            WriteF32(entry + kEntryX, -1.0f);
                            WriteF32(entry + kEntryY, -1.0f);
                            Write32(entry + kEntryNext, 0);
                            if (Read32(ctx->esi + kListLast) != 0)
                                Write32(Read32(ctx->esi + kListLast) + kEntryNext, entry);
                            else
                                Write32(ctx->esi + kListFirst, entry);
                            Write32(ctx->esi + kListLast, entry);
                        }
                    }
                    YieldCheck(ctx);
                } while (crt_feof(ctx->edi) == 0);
            }
            Write32(ctx->esi + kListCurrent, Read32(ctx->esi + kListFirst));
            crt_fclose(ctx, 0x17b680, ctx->edi);
            ctx->esp += 12 + 2 * kLineChars;
            result = 1;
        }
    }
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (SubtitleList; movie time f32), ret 4 -> the entry to show or to run, or 0.
// The current entry only moves forward; the shown entry's alpha follows its fade.
GUEST_FUNCTION(0x17b3c0, subtitles_current) {
    const uint32_t self = ctx->ecx;
    const double t = ReadF32(ctx->esp + 4), z = ReadF32(kThreshold);
    ctx->eax = 0;
    if (Read32(self + kListFirst) == 0) return Ret(ctx, 4);
    uint32_t e;
    while ((e = Read32(self + kListCurrent)) != 0) {
        const double start = ReadF32(e + kEntryStart), duration = ReadF32(e + kEntryDuration);
        if (t < start) return Ret(ctx, 4);
        if (duration < z) {  // a command entry: run once
            Write32(self + kListCurrent, Read32(e + kEntryNext));
            ctx->eax = e;
            return Ret(ctx, 4);
        }
        if (t <= start + duration) break;
        Write32(self + kListCurrent, Read32(e + kEntryNext));
        YieldCheck(ctx);
    }
    if (e != 0) {
        const double d = t - ReadF32(e + kEntryStart), scale = ReadF32(kAlphaScale);
        const uint32_t colour = Read32(e + kEntryColour) & 0xFFFFFFu;
        if (d < ReadF64(kFadeIn)) {
            Write32(e + kEntryColour, colour | CallFtol(ctx, 0x17b47a, crt_ftol, 2 * d * scale) << 24);
        } else {
            const double end = static_cast<double>(ReadF32(e + kEntryDuration)) - ReadF32(kHalf), u = ReadF32(kUnit);
            if (d < end) {
                Write32(e + kEntryColour, colour | 0xFF000000u);
            } else {
                double f = d - end;
                if (f < z) f = z;
                if (f > u) f = u;
                Write32(e + kEntryColour, colour | CallFtol(ctx, 0x17b4e8, crt_ftol, (u - f) * scale) << 24);
            }
        }
    }
    ctx->eax = e;
    return Ret(ctx, 4);
}

// this-call (SubtitleList): frees every entry and its text.
GUEST_FUNCTION(0x17b6a0, subtitles_free) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    while (Read32(ctx->esi + kListFirst) != 0) {
        const uint32_t entry = Read32(ctx->esi + kListFirst);
        Write32(ctx->esi + kListCurrent, Read32(entry + kEntryNext));
        if (Read32(entry + kEntryText) != 0) AllocatorFree(ctx, 0x17b6c4, Read32(entry + kEntryText));
        AllocatorFree(ctx, 0x17b6d2, entry);
        Write32(ctx->esi + kListFirst, Read32(ctx->esi + kListCurrent));
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kListLast, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (MoviePlayer): runs the command entries that are due, then draws the current
// subtitle with a shadow, centred at the bottom of the screen.
GUEST_FUNCTION(0x17b6f0, subtitles_draw) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    constexpr uint32_t kSummaryBytes = 124, kRealtimeBytes = 128;
    ctx->esp -= kSummaryBytes + kRealtimeBytes;
    const uint32_t summary = ctx->esp, realtime = summary + kSummaryBytes;
    const uint32_t video = Read32(ctx->esi + kVideo), client = Read32(ctx->esi + kClient);
    CallStdcall(ctx, 0x17b71a, video_get_realtime, video, realtime, 0u);
    CallStdcall(ctx, 0x17b728, video_get_summary, video, summary);
    const double t = UnsignedToDouble(Read32(realtime)) / UnsignedToDouble(Read32(summary + 20)) *
                     UnsignedToDouble(Read32(summary + 24));
    const uint32_t list = ctx->esi + kSubtitles, time_word = F32Word(t);
    const double z = ReadF32(kThreshold), u = ReadF32(kUnit);
    CallThiscall(ctx, 0x17b760, subtitles_current, list, time_word);
    ctx->edi = ctx->eax;
    while (ctx->edi != 0 && ReadF32(ctx->edi + kEntryDuration) < z) {
        if (client != 0) {
            ctx->esp -= 2 * kCommandChars;
            CallCdecl(ctx, 0x17b79a, guest_sprintf, ctx->esp, kCommandFormat, Read32(ctx->edi + kEntryText));
            CallThiscall(ctx, 0x17b7b0, VirtualTarget(client, kClientCommandSlot), client, ctx->esp, Read32(kLogDevice));
            ctx->esp += 2 * kCommandChars;
        }
        CallThiscall(ctx, 0x17b7c0, subtitles_current, list, time_word);
        ctx->edi = ctx->eax;
        YieldCheck(ctx);
    }
    const uint32_t e = ctx->edi;
    if (e != 0 && Read8(ctx->esi + kShown) != 0 && client != 0) {
        const uint32_t font = client + kSubtitleFont, render_device = Read32(ctx->esi + kRenderDevice);
        if (ReadF32(e + kEntryX) < z || ReadF32(e + kEntryY) < z) {
            ctx->esp -= 8;
            CallThiscall(ctx, 0x17b810, font_text_extent, font, Read32(e + kEntryText), ctx->esp, ctx->esp + 4, 0u);
            const double height = ReadF32(ctx->esp + 4);
            ctx->esp += 8;
            WriteF32(e + kEntryX,
                     static_cast<float>(UnsignedToDouble(Read32(render_device + kScreenWidth)) * ReadF32(kHalf)));
            WriteF32(e + kEntryY, static_cast<float>(UnsignedToDouble(Read32(render_device + kScreenHeight)) -
                                                     ReadF32(kBottomMargin) - height));
        }
        const uint32_t colour = Read32(e + kEntryColour), text = Read32(e + kEntryText);
        const double x = ReadF32(e + kEntryX), y = ReadF32(e + kEntryY);
        CallThiscall(ctx, 0x17b850, font_begin, font);
        CallThiscall(ctx, 0x17b874, font_draw_text, font, F32Word(x - u), F32Word(y + u), colour & 0xFF000000u, text, 2u);
        CallThiscall(ctx, 0x17b894, font_draw_text, font, Read32(e + kEntryX), Read32(e + kEntryY), colour, text, 2u);
        CallThiscall(ctx, 0x17b89c, font_end, font);
    }
    ctx->esp += kSummaryBytes + kRealtimeBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
