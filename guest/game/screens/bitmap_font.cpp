// Bitmap fonts of the platform layer: fonts loaded from resource-bundle files (one texture
// and a glyph table), text laid out into textured, coloured quads batched in two
// alternating vertex buffers, text measuring, and the media-folder file lookup.
#include <cstring>

#include "guest/console/c_runtime/streams.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1aee10, d3d_create_vertex_buffer);
GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);
GUEST_EXTERN(0x1b0bd0, d3d_resource_is_busy);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b0c60, d3d_resource_register);
GUEST_EXTERN(0x1b0980, d3d_resource_get_type);
GUEST_EXTERN(0x1b1020, d3d_physical_alloc);
GUEST_EXTERN(0x1b1040, d3d_physical_free);
GUEST_EXTERN(0x1b0160, d3d_set_texture);
GUEST_EXTERN(0x1b4020, d3d_set_stream_source);
GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x1b4630, d3d_set_pixel_shader);
GUEST_EXTERN(0x1b11e0, d3d_push_buffer_put2);
GUEST_EXTERN(0x1b17a0, d3d_set_fill_mode);
GUEST_EXTERN(0x1b1480, d3d_set_cull_mode);
GUEST_EXTERN(0x1b1f70, d3d_set_z_enable);
GUEST_EXTERN(0x1b2010, d3d_set_stencil_enable);
GUEST_EXTERN(0x1b13b0, d3d_set_edge_smoothing);
GUEST_EXTERN(0x1b1910, d3d_set_texcoord_index);
GUEST_EXTERN(0x1b2530, d3d_draw_vertices);
GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x190276, crt_sprintf);
GUEST_EXTERN(0x1900a1, crt_x87_math_entry);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17da62, sys_debug_print);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x17c730, resource_bundle_clear);
GUEST_EXTERN(0x17c740, resource_bundle_load);
GUEST_EXTERN(0x17c880, resource_bundle_free);
GUEST_EXTERN(0x17c6e0, resource_header_size);
GUEST_EXTERN(0x17c8e0, media_file_locate);
GUEST_EXTERN(0x17be20, font_release);
GUEST_EXTERN(0x17beb0, font_text_extent);
GUEST_EXTERN(0x17bfd0, font_begin);
GUEST_EXTERN(0x17c030, font_flush);

namespace guest {
namespace {
// FontRecord fields.
constexpr uint32_t kGlyphHeight = 0, kTextureWidth = 4, kTextureHeight = 8, kFirstCode = 12, kLastCode = 14,
                   kUnused = 16, kGlyphs = 20, kBundle = 24, kDevice = 40, kTexture = 44, kBuffers = 48,
                   kBufferInUse = 56, kBufferIndex = 60, kWritePointer = 64, kQuads = 68, kNesting = 72, kOwns = 76;
// FontGlyph fields.
constexpr uint32_t kGlyphBytes = 24, kGlyphLeft = 0, kGlyphTop = 4, kGlyphRight = 8, kGlyphBottom = 12,
                   kGlyphOffset = 16, kGlyphWidth = 18, kGlyphAdvance = 20;
// ResourceBundle fields.
constexpr uint32_t kHeaderBlock = 0, kDataBlock = 4, kResourceCount = 8, kCallerValue = 12;

constexpr uint32_t kHalf = 0x22f334, kUnit = 0x22f1d4, kWidthStart = 0x22a038;
constexpr uint32_t kFileMode = 0x2631e4, kBadMagicText = 0x263190, kBadVersionText = 0x26315c,
                   kMissingArgumentText = 0x2631e8, kNotFoundFormat = 0x263214, kPrefixFormat = 0x263248,
                   kMediaPrefix = 0x2bc4f0;
constexpr uint32_t kHeaderSizeTable = 0x17c708;

constexpr uint32_t kFail = 0x80004005u, kInvalidArgument = 0x80070057u, kNotFound = 0x82000004u;
constexpr uint32_t kMagic = 0x30525058;  // "XPR0"
constexpr uint32_t kFontVersion = 4;
constexpr uint32_t kBufferBytes = 0x1C000, kVertexBytes = 28, kBufferVertices = 4096, kVertexFormat = 0x144;
constexpr uint32_t kPathBytes = 512;

// No character range or glyph table, and the default glyph and texture sizes.
void ResetFontSize(uint32_t self) {
    Write16(self + kFirstCode, 0);
    Write16(self + kLastCode, 0);
    Write32(self + kUnused, 0);
    Write32(self + kGlyphs, 0);
    Write32(self + kGlyphHeight, 36);
    Write32(self + kTextureWidth, 64);
    Write32(self + kTextureHeight, 64);
}
// floor() of the runtime, on a double pushed as two words.
double Floor(GuestContext* ctx, uint32_t ret, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    CallCdecl(ctx, ret, crt_x87_math_entry, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    return FpuPop(ctx);
}
void PutState(GuestContext* ctx, uint32_t ret, uint32_t method, uint32_t value, uint32_t shadow) {
    ctx->ecx = (1u << 18) | method;
    ctx->edx = value;
    Call(ctx, ret, d3d_push_buffer_put2);
    Write32(shadow, value);
}
void LockBufferInUse(GuestContext* ctx, uint32_t ret, uint32_t self) {
    CallStdcall(ctx, ret, d3d_vertex_buffer_lock, Read32(self + kBufferInUse), 0u, 0u, self + kWritePointer, 0u);
}
// The corner x and y are rounded where they are written.
void WriteVertex(uint32_t self, double x, double y, uint32_t colour, float u, float v) {
    const uint32_t p = Read32(self + kWritePointer);
    WriteF32(p, static_cast<float>(x));
    WriteF32(p + 4, static_cast<float>(y));
    WriteF32(p + 8, 0.0f);
    WriteF32(p + 12, 0.0f);
    Write32(p + 16, colour);
    WriteF32(p + 20, u);
    WriteF32(p + 24, v);
    Write32(self + kWritePointer, p + kVertexBytes);
}
bool InRange(uint32_t self, uint32_t c) { return c >= Read16(self + kFirstCode) && c <= Read16(self + kLastCode); }
uint32_t Glyph(uint32_t self, uint32_t c) { return Read32(self + kGlyphs) + kGlyphBytes * (c - Read16(self + kFirstCode)); }
// Measuring: f32 width and height of the text (or of its first line) in an 8-byte frame.
void Extent(GuestContext* ctx, uint32_t ret, uint32_t self, uint32_t text, uint32_t first_line, float& w, float& h) {
    ctx->esp -= 8;
    CallThiscall(ctx, ret, font_text_extent, self, text, ctx->esp, ctx->esp + 4, first_line);
    w = ReadF32(ctx->esp);
    h = ReadF32(ctx->esp + 4);
    ctx->esp += 8;
}
}  // namespace
}  // namespace guest

// this-call (): an empty bundle and a font of the default size; eax = this.
GUEST_FUNCTION(0x17bd10, font_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x17bd1b, resource_bundle_clear, ctx->esi + kBundle);
    for (uint32_t o = kDevice; o <= kOwns; o += 4) Write32(ctx->esi + o, 0);
    ResetFontSize(ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (Direct3D device word, 8-bit file name), ret 8 -> 0 or the failure code.
GUEST_FUNCTION(0x17bd60, font_load) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kDevice, Stack(ctx, 8));
    CallThiscall(ctx, 0x17bd80, resource_bundle_load, ctx->esi + kBundle, Stack(ctx, 8), Stack(ctx, 0xC), 2u, 0u);
    if (S32(ctx->eax) >= 0) {
        const uint32_t texture = Read32(ctx->esi + kBundle + kHeaderBlock);
        Write32(ctx->esi + kTexture, texture);
        CallCdecl(ctx, 0x17bd9a, resource_header_size, texture);
        const uint32_t block = texture + ctx->eax;
        Write32(ctx->esi + kGlyphHeight, Read32(block + 12));
        Write32(ctx->esi + kTextureWidth, Read32(block + 16));
        Write32(ctx->esi + kTextureHeight, Read32(block + 20));
        if (Read32(block + 8) == kFontVersion) {
            Write16(ctx->esi + kFirstCode, Read16(block + 28));
            Write16(ctx->esi + kLastCode, Read16(block + 30));
            Write32(ctx->esi + kGlyphs, block + 36);
            CallStdcall(ctx, 0x17bdda, d3d_create_vertex_buffer, kBufferBytes, 8u, 0u, 0u, ctx->esi + kBuffers);
            if (S32(ctx->eax) >= 0)
                CallStdcall(ctx, 0x17bdee, d3d_create_vertex_buffer, kBufferBytes, 8u, 0u, 0u, ctx->esi + kBuffers + 4);
            if (S32(ctx->eax) >= 0) {
                Write32(ctx->esi + kBufferIndex, 0);
                Write32(ctx->esi + kBufferInUse, Read32(ctx->esi + kBuffers));
                ctx->eax = 0;
            }
        } else {
            CallStdcall(ctx, 0x17be0a, sys_debug_print, kBadVersionText);
            ctx->eax = kFail;
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call () -> 0: gives back the bundle and the vertex buffers; the font is as constructed.
GUEST_FUNCTION(0x17be20, font_release) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x17be2b, resource_bundle_free, ctx->esi + kBundle);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t slot = ctx->esi + kBuffers + 4 * i;
        if (Read32(slot) != 0) {
            CallStdcall(ctx, i == 0 ? 0x17be3d : 0x17be4d, d3d_resource_release, Read32(slot));
            Write32(slot, 0);
        }
    }
    if (Read32(ctx->esi + kOwns) != 0) {
        CallStdcall(ctx, 0x17be5e, d3d_resource_release, Read32(ctx->esi + kTexture));
        CallCdecl(ctx, 0x17be6a, mem_operator_delete, Read32(ctx->esi + kGlyphs));
    }
    for (uint32_t o : {kDevice, kTexture, kBufferInUse, kBufferIndex, kWritePointer, kQuads, kNesting, kOwns})
        Write32(ctx->esi + o, 0);
    ResetFontSize(ctx->esi);
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (): the font's release, then the bundle member's own. The member is destroyed
// even when an exception leaves the release: the image gives no address for that unwind
// action, so a host unwind action stands for it.
GUEST_FUNCTION(0x17c1c0, font_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostUnwindActionEnter(ctx, 0x17c880, ctx->esi + kBundle);   // resource_bundle_free
    CallThiscall(ctx, 0x17c1e0, font_release, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x17c1ec, resource_bundle_free, ctx->esi + kBundle);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (16-bit text, address of the f32 width, of the f32 height, first-line-only
// flag), ret 16 -> 0, or 0x80070057 for a missing argument. Characters outside the font
// add nothing.
GUEST_FUNCTION(0x17beb0, font_text_extent) {
    const uint32_t self = ctx->ecx, text = Arg(ctx, 0), width_out = Arg(ctx, 1), height_out = Arg(ctx, 2),
                   first_line = Arg(ctx, 3);
    if (text == 0 || width_out == 0 || height_out == 0) {
        ctx->eax = kInvalidArgument;
        return Ret(ctx, 16);
    }
    WriteF32(width_out, 0.0f);
    WriteF32(height_out, 0.0f);
    // The line width and the height are kept at x87 precision: the description stores them
    // nowhere but in the two outputs.
    // tree-check f32-rounding-unstored: the line height (f32)(glyph height + 1), rounded as given
    const double line_height = static_cast<float>(static_cast<double>(Read32(self + kGlyphHeight) + 1));
    double w = ReadF32(kWidthStart), h = line_height;
    for (uint32_t p = text;; p += 2) {
        const uint32_t c = Read16(p);
        if (c == 0) break;
        if (c == 10) {
            if (first_line != 0) break;
            w = ReadF32(kWidthStart);
            h += line_height;
        }
        if (InRange(self, c)) {
            const uint32_t g = Glyph(self, c);
            w += static_cast<double>(S32(Sx16(Read16(g + kGlyphOffset))) + S32(Sx16(Read16(g + kGlyphAdvance))));
            if (w > ReadF32(width_out)) WriteF32(width_out, static_cast<float>(w));
            if (h > ReadF32(height_out)) WriteF32(height_out, static_cast<float>(h));
        }
        YieldCheck(ctx);
    }
    ctx->eax = 0;
    return Ret(ctx, 16);
}

// this-call () -> 0: opens a batch; the outermost one picks an idle buffer and locks it.
GUEST_FUNCTION(0x17bfd0, font_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kNesting) == 0) {
        CallStdcall(ctx, 0x17bfe4, d3d_resource_is_busy, Read32(ctx->esi + kBufferInUse));
        if (ctx->eax != 0) {
            const uint32_t index = Read32(ctx->esi + kBufferIndex) == 0 ? 1 : 0;
            Write32(ctx->esi + kBufferIndex, index);
            Write32(ctx->esi + kBufferInUse, Read32(ctx->esi + kBuffers + 4 * index));
        }
        LockBufferInUse(ctx, 0x17c014, ctx->esi);
        Write32(ctx->esi + kQuads, 0);
    }
    Write32(ctx->esi + kNesting, Read32(ctx->esi + kNesting) + 1);
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call () -> 0, or 0x80004005 without an open batch; the outermost close draws.
GUEST_FUNCTION(0x17c210, font_end) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kNesting) == 0) {
        ctx->eax = kFail;
        return Ret(ctx);
    }
    Write32(self + kNesting, Read32(self + kNesting) - 1);
    if (Read32(self + kNesting) == 0 && Read32(self + kQuads) != 0) CallThiscall(ctx, 0x17c232, font_flush, self);
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call () -> 0: draws the pending quads with the font texture, alpha-blended.
GUEST_FUNCTION(0x17c030, font_flush) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallStdcall(ctx, 0x17c041, d3d_set_texture, 0u, Read32(ctx->esi + kTexture));
    CallStdcall(ctx, 0x17c04f, d3d_set_stream_source, 0u, Read32(ctx->esi + kBufferInUse), kVertexBytes);
    CallStdcall(ctx, 0x17c059, d3d_set_vertex_shader, kVertexFormat);
    CallStdcall(ctx, 0x17c060, d3d_set_pixel_shader, 0u);
    PutState(ctx, 0x17c070, 0x304, 1, 0x1bd724);
    PutState(ctx, 0x17c086, 0x344, 0x302, 0x1bd730);
    PutState(ctx, 0x17c09c, 0x348, 0x303, 0x1bd734);
    PutState(ctx, 0x17c0b2, 0x300, 1, 0x1bd728);
    PutState(ctx, 0x17c0c8, 0x340, 8, 0x1bd72c);
    PutState(ctx, 0x17c0de, 0x33C, 0x206, 0x1bd720);
    CallStdcall(ctx, 0x17c0ee, d3d_set_fill_mode, 0x1B02u);
    CallStdcall(ctx, 0x17c0f8, d3d_set_cull_mode, 0x901u);
    CallStdcall(ctx, 0x17c100, d3d_set_z_enable, 0u);
    Write32(0x1bd430, Read32(0x1bd430) | 0x2000);
    Write32(0x1bd780, 0);
    Write32(0x1bd784, 0);
    CallStdcall(ctx, 0x17c120, d3d_set_stencil_enable, 0u);
    CallStdcall(ctx, 0x17c128, d3d_set_edge_smoothing, 0u);
    Write32(0x1bd430, Read32(0x1bd430) | 0x400);
    Write32(0x1bd48c, 0);
    CallStdcall(ctx, 0x17c146, d3d_set_texcoord_index, 0u, 0u);
    const uint32_t stage_words[][2] = {{0x1bd470, 2}, {0x1bd480, 2}, {0x1bd468, 4}, {0x1bd474, 0},
                                       {0x1bd478, 4}, {0x1bd484, 0}, {0x1bd448, 1}, {0x1bd444, 1},
                                       {0x1bd44c, 0}, {0x1bd4e8, 1}, {0x1bd4f8, 1}};
    for (const auto& w : stage_words) Write32(w[0], w[1]);
    Write32(0x1bd430, Read32(0x1bd430) | 0x801);
    CallStdcall(ctx, 0x17c1a9, d3d_draw_vertices, 8u, 0u, Read32(ctx->esi + kQuads) * 4);
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (x f32, y f32, colour, 16-bit text, flags), ret 20 -> 0. Flags: 1 right-aligns
// each line at x, 2 centres each line on x, 4 centres the whole text vertically on y.
GUEST_FUNCTION(0x17c240, font_draw_text) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t self = ctx->esi;
    const float x = ReadF32(ctx->esp + 16), y = ReadF32(ctx->esp + 20);
    const uint32_t colour = Stack(ctx, 24), text = Stack(ctx, 28), flags = Stack(ctx, 32);
    const double k = ReadF32(kHalf), unit = ReadF32(kUnit);
    CallThiscall(ctx, 0x17c25c, font_begin, self);
    // The cursor is kept at x87 precision: the description stores it nowhere (the glyph's
    // corners are rounded where they are written).
    double cx = x, cy = y;
    if (flags & 4) {
        float w, h;
        Extent(ctx, 0x17c27e, self, text, 0, w, h);
        cy = Floor(ctx, 0x17c298, y - k * h);
    }
    bool new_line = true;
    for (ctx->edi = text;; ctx->edi += 2) {
        const uint32_t c = Read16(ctx->edi);
        if (c == 0) break;
        if (new_line) {
            if (flags & 3) {
                float lw, lh;
                Extent(ctx, 0x17c2ce, self, ctx->edi, 1, lw, lh);
                if (flags & 1) cx = Floor(ctx, 0x17c2ea, static_cast<double>(x) - lw);
                if (flags & 2) cx = Floor(ctx, 0x17c30a, x - k * lw);
            }
            new_line = false;
        }
        if (c == 10) {
            cx = x;
            cy = cy + static_cast<double>(Read32(self + kGlyphHeight));
            new_line = true;
        }
        if (InRange(self, c)) {
            const uint32_t g = Glyph(self, c);
            const double tw = static_cast<double>(Read32(self + kTextureWidth));
            const double th = static_cast<double>(Read32(self + kTextureHeight));
            cx = cx + static_cast<double>(S32(Sx16(Read16(g + kGlyphOffset))));
            // L and T are rounded where the vertices take them; R and B are computed from their
            // x87 values, which the description stores nowhere.
            const double left = cx - k, top = cy - k;
            const double right = left + static_cast<double>(S32(Sx16(Read16(g + kGlyphWidth)))) + unit;
            const double bottom = top + static_cast<double>(Read32(self + kGlyphHeight)) + unit;
            cx = cx + static_cast<double>(S32(Sx16(Read16(g + kGlyphAdvance))));
            const float ul = static_cast<float>(ReadF32(g + kGlyphLeft) * (tw - 1) / tw);
            const float ur = static_cast<float>(ReadF32(g + kGlyphRight) * (tw - 1) / tw);
            const float vt = static_cast<float>(ReadF32(g + kGlyphTop) * (th - 1) / th);
            const float vb = static_cast<float>(ReadF32(g + kGlyphBottom) * (th - 1) / th);
            WriteVertex(self, left, bottom, colour, ul, vb);
            WriteVertex(self, left, top, colour, ul, vt);
            WriteVertex(self, right, top, colour, ur, vt);
            WriteVertex(self, right, bottom, colour, ur, vb);
            const uint32_t quads = Read32(self + kQuads) + 1;
            Write32(self + kQuads, quads);
            if (quads * 4 + 4 > kBufferVertices) {  // no room for another quad: draw and refill
                CallThiscall(ctx, 0x17c4a6, font_flush, self);
                LockBufferInUse(ctx, 0x17c4ba, self);
                Write32(self + kQuads, 0);
            }
        }
        YieldCheck(ctx);
    }
    if (Read32(self + kNesting) != 0) {
        Write32(self + kNesting, Read32(self + kNesting) - 1);
        if (Read32(self + kNesting) == 0 && Read32(self + kQuads) != 0) CallThiscall(ctx, 0x17c4f2, font_flush, self);
    }
    ctx->eax = 0;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 20);
}

// cdecl (resource header) -> the size of its header: types 3 to 9 through the image's jump
// table (20, 12 or 0 bytes), every other type 0.
GUEST_FUNCTION(0x17c6e0, resource_header_size) {
    CallStdcall(ctx, 0x17c6e9, d3d_resource_get_type, Arg(ctx, 0));
    const uint32_t type = ctx->eax;
    ctx->eax = 0;
    if (type >= 3 && type <= 9) {
        switch (const uint32_t target = JumpTableTarget(kHeaderSizeTable, type - 3)) {
            case 0x17c6f9: ctx->eax = 20; break;
            case 0x17c6ff: ctx->eax = 12; break;
            case 0x17c705: ctx->eax = 0; break;
            default: FailJumpTable(ctx, 0x17c6f2, target);
        }
    }
    return Ret(ctx);
}

// this-call (): an empty bundle; eax = this.
GUEST_FUNCTION(0x17c730, resource_bundle_clear) {
    for (uint32_t o = 0; o < 16; o += 4) Write32(ctx->ecx + o, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call (device word (not used), 8-bit file name, resource count, caller's value),
// ret 16 -> 0 or a failure code: reads an "XPR0" bundle, headers into ordinary memory and
// data into physical memory, and registers each resource header with its data.
GUEST_FUNCTION(0x17c740, resource_bundle_load) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kPathBytes + 12;
    const uint32_t path = ctx->esp, head = path + kPathBytes;
    const uint32_t name = Stack(ctx, kPathBytes + 12 + 16), count = Stack(ctx, kPathBytes + 12 + 20),
                   value = Stack(ctx, kPathBytes + 12 + 24);
    uint32_t result = kFail;
    CallCdecl(ctx, 0x17c764, media_file_locate, path, name);
    if (S32(ctx->eax) >= 0) {
        ctx->edi = crt_fopen(ctx, 0x17c77a, path, kFileMode);
        if (ctx->edi != 0) {
            crt_fread(ctx, 0x17c790, head, 12, 1, ctx->edi);
            const uint32_t total = Read32(head + 4), header_size = Read32(head + 8);
            if (Read32(head) != kMagic) {
                CallStdcall(ctx, 0x17c7a6, sys_kernel_call_pair, kBadMagicText);
                crt_fclose(ctx, 0x17c7ae, ctx->edi);
                result = kInvalidArgument;
            } else {
                CallCdecl(ctx, 0x17c7c0, mem_operator_new, header_size - 12);
                Write32(ctx->esi + kHeaderBlock, ctx->eax);
                CallStdcall(ctx, 0x17c7d4, d3d_physical_alloc, total - header_size, 0x80u);
                Write32(ctx->esi + kDataBlock, ctx->eax);
                const uint32_t headers = Read32(ctx->esi + kHeaderBlock), data = Read32(ctx->esi + kDataBlock);
                if (headers == 0 || data == 0) {
                    // Not in the game: reading into a block that was not made would write
                    // through address 0.
                    crt_fclose(ctx, 0x17c7ae, ctx->edi);
                } else {
                    crt_fread(ctx, 0x17c7ea, headers, header_size - 12, 1, ctx->edi);
                    crt_fread(ctx, 0x17c7fe, data, total - header_size, 1, ctx->edi);
                    crt_fclose(ctx, 0x17c808, ctx->edi);
                    uint32_t p = headers;
                    for (uint32_t i = 0; i < count; ++i) {
                        if (S32(Read32(p)) < 0) {
                            p += Read32(p + 4) + 8;  // user data: its size word and the 8-byte head
                        } else {
                            CallStdcall(ctx, 0x17c838, d3d_resource_register, p, data);
                            CallCdecl(ctx, 0x17c83e, resource_header_size, p);
                            p += ctx->eax;
                        }
                        YieldCheck(ctx);
                    }
                    Write32(ctx->esi + kResourceCount, count);
                    Write32(ctx->esi + kCallerValue, value);
                    result = 0;
                }
            }
        }
    }
    ctx->eax = result;
    ctx->esp += kPathBytes + 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (): frees both blocks of the bundle.
GUEST_FUNCTION(0x17c880, resource_bundle_free) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kHeaderBlock) != 0) {
        CallCdecl(ctx, 0x17c890, mem_operator_delete, Read32(ctx->esi + kHeaderBlock));
        Write32(ctx->esi + kHeaderBlock, 0);
    }
    if (Read32(ctx->esi + kDataBlock) != 0) {
        CallStdcall(ctx, 0x17c8a4, d3d_physical_free, Read32(ctx->esi + kDataBlock));
        Write32(ctx->esi + kDataBlock, 0);
    }
    Write32(ctx->esi + kResourceCount, 0);
    Write32(ctx->esi + kCallerValue, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (output path, 8-bit file name) -> 0, 0x82000004 when the file does not exist, or
// 0x80070057 for a missing argument. A name without a drive is looked for in the media
// folder. The output is not bounded: the names are the image's own short texts.
GUEST_FUNCTION(0x17c8e0, media_file_locate) {
    const uint32_t output = Arg(ctx, 0), name = Arg(ctx, 1);
    if (output == 0 || name == 0) {
        CallStdcall(ctx, 0x17c8f6, sys_debug_print, kMissingArgumentText);
        ctx->eax = kInvalidArgument;
        return Ret(ctx);
    }
    uint32_t i = 0;
    for (; Read8(name + i) != 0; ++i) Write8(output + i, Read8(name + i));
    Write8(output + i, 0);
    if (Read8(name + 1) != ':') CallCdecl(ctx, 0x17c930, crt_sprintf, output, kPrefixFormat, kMediaPrefix, name);
    CallStdcall(ctx, 0x17c94c, sys_create_file, output, 0x80000000u, 1u, 0u, 3u, 0u, 0u);
    if (ctx->eax == 0xFFFFFFFFu) {
        ctx->esp -= kPathBytes;
        CallCdecl(ctx, 0x17c962, crt_sprintf, ctx->esp, kNotFoundFormat, name);
        CallStdcall(ctx, 0x17c96a, sys_debug_print, ctx->esp);
        ctx->esp += kPathBytes;
        ctx->eax = kNotFound;
    } else {
        CallStdcall(ctx, 0x17c976, kernel_bool_call, ctx->eax);
        ctx->eax = 0;
    }
    return Ret(ctx);
}
