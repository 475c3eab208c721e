// Engine textures: the upload of one level through the graphics helper library's surface
// loader, the byte size of a mip chain, and the creation of a Direct3D texture for an
// engine texture (palettised, wrapped around engine memory or loaded directly), counted
// and kept in the context's resource cache under its key. Failures are written as wide
// diagnostic lines to the debug output.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x17cf54, guest_sprintf);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x1c20c8, gfx_get_error_string_wide);
GUEST_EXTERN(0x1c14c4, gfx_load_surface_from_memory);
GUEST_EXTERN(0x1c192a, gfx_filter_texture);
GUEST_EXTERN(0x1c16ed, gfx_create_texture);
GUEST_EXTERN(0x1dfdd9, gfx_set_texture_header);
GUEST_EXTERN(0x1b0d10, d3d_texture_get_surface_level);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1aeed0, d3d_create_palette);
GUEST_EXTERN(0x1aede0, d3d_palette_lock);
GUEST_EXTERN(0x1b0c60, d3d_resource_register);
GUEST_EXTERN(0x11b0d0, render_resource_cache_find);
GUEST_EXTERN(0x11b020, render_resource_cache_insert);
GUEST_EXTERN(0x18e9bc, crt_ftol);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kDiagnosticBuffer = 0x449610;  // wide text
constexpr uint32_t kDiagnosticFormat = 0x255A8C;
constexpr uint32_t kResultTextCapacity = 255;

// Upload: format index -> kind byte, kind -> behaviour, and the direct upload's tables.
constexpr uint32_t kUploadKinds = 0x11F700, kUploadJump = 0x11F6F4, kPitchJump = 0x11F70C;
constexpr uint32_t kSourceFormats = 0x297F70;
constexpr uint32_t kPaletteFormat = 0x0B;
constexpr uint32_t kDefaultFilter = 0xFFFFFFFFu;
constexpr uint32_t kLastFormat = 10;
constexpr uint32_t kFormatMask = 0xFFFFFF1Fu;
constexpr uint32_t kTextGetLevelFixed = 0x255ACC, kTextGetLevel = 0x255AA4, kTextLoadPalettised = 0x255A6C,
                   kTextFilterPalettised = 0x255A48, kTextGetLevelDirect = 0x255A28, kTextLoadDirect = 0x2559F4;

// Creation: format index -> kind byte, kind -> behaviour, the direct kind's tables.
constexpr uint32_t kCreateKinds = 0x11FC4C, kCreateJump = 0x11FC3C;
constexpr uint32_t kDirectFormatsOwned = 0x297F9C, kDirectFormats = 0x297FC8;   // bit 0x40 set / clear
constexpr uint32_t kDirectTexelBytesOwned = 0x297FF4, kDirectTexelBytes = 0x298020;
constexpr uint32_t kTextCreateSingle = 0x255B70, kTextCreatePalettised = 0x255B40, kTextCreatePalette = 0x255B24,
                   kTextCreateDirect = 0x255B00;
constexpr uint32_t kBitWrapped = 0x20, kBitOwnPalette = 0x40, kBitSingleLevel = 0x80;
constexpr uint32_t kPoolManaged = 1;
constexpr uint32_t kPaletteLockNoWait = 0x20;
// Bytes per texel of the palettised kind, pushed as f32 immediates.
constexpr uint32_t kFourBytes = 0x40800000, kOneByte = 0x3F800000, kHalfByte = 0x3F000000;
constexpr uint32_t kMemoryAll = 456, kMemoryNoOwnPalette = 460, kMemoryOwnPalette = 464;
constexpr uint32_t kPageMask = 0xFFFFF000u;

// The diagnostic line: "<format of text>" then the result code's text with a line feed,
// each sent to the debug output. `ret` is the return address of the formatting call; the
// other three calls follow it at the offsets of the inline sequence.
void DiagnosticReport(GuestContext* ctx, uint32_t text, uint32_t code, uint32_t ret) {
    CallCdecl(ctx, ret, guest_sprintf, kDiagnosticBuffer, kDiagnosticFormat, text);
    CallStdcall(ctx, ret + 0x0A, sys_kernel_call_pair, kDiagnosticBuffer);
    CallStdcall(ctx, ret + 0x1A, gfx_get_error_string_wide, code, kDiagnosticBuffer, kResultTextCapacity);
    uint32_t n = 0;
    while (Read16(kDiagnosticBuffer + 2 * n) != 0) {
        ++n;
        YieldCheck(ctx);
    }
    Write16(kDiagnosticBuffer + 2 * (n + 1), 0);
    Write16(kDiagnosticBuffer + 2 * n, 0x000A);
    CallStdcall(ctx, ret + 0x3A, sys_kernel_call_pair, kDiagnosticBuffer);
}

// A size rounded up to whole 4096-byte pages, added to +456 and to +464 (bit 0x40) or +460.
void CountTextureMemory(uint32_t context, uint32_t flags, uint32_t size) {
    const uint32_t pages = (size + 4095) & kPageMask;
    Write32(context + kMemoryAll, Read32(context + kMemoryAll) + pages);
    const uint32_t word = context + ((flags & kBitOwnPalette) ? kMemoryOwnPalette : kMemoryNoOwnPalette);
    Write32(word, Read32(word) + pages);
}

// render_mip_chain_size with its register arguments; the caller removes the f32 argument.
// eax = the size.
void MipChainSize(GuestContext* ctx, uint32_t levels, uint32_t width, uint32_t height, uint32_t texel_bytes,
                  uint32_t ret) {
    ctx->eax = levels;
    ctx->edx = width;
    ctx->ecx = height;
    Push(ctx, texel_bytes);
    Call(ctx, ret, 0x11F740u);
    ctx->esp += 4;
}
}  // namespace
}  // namespace guest

// eax = level count, edx = width, ecx = height; [esp+4] the bytes per texel (f32, removed
// by the caller): eax = the bytes of the chain, each level truncated; ecx is kept.
GUEST_FUNCTION(0x11f740, render_mip_chain_size) {
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    const uint32_t texel_bytes = ctx->esp + 0x18;
    ctx->ebx = ctx->eax;        // levels
    ctx->esi = ctx->edx;        // width
    ctx->edi = ctx->ecx;        // height
    FpuPush(ctx, S32(ctx->esi * ctx->edi));   // the product wraps, then loads signed
    St(ctx, 0) *= ReadF32(texel_bytes);
    Call(ctx, 0x11F76A, crt_ftol);
    ctx->ebp = ctx->eax;        // total
    for (;;) {
        ctx->esi = Sar<uint32_t>(ctx->esi, 1);
        ctx->edi = Sar<uint32_t>(ctx->edi, 1);
        ctx->ebx -= 1;
        if (S32(ctx->esi) <= 0 || S32(ctx->edi) <= 0 || ctx->ebx == 0) break;
        FpuPush(ctx, S32(ctx->esi * ctx->edi));
        St(ctx, 0) *= ReadF32(texel_bytes);
        Call(ctx, 0x11F793, crt_ftol);
        ctx->ebp += ctx->eax;
        YieldCheck(ctx);
    }
    ctx->eax = ctx->ebp;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

// this-call (texture, format word, width, height, data, palette, unused, level, generate
// levels), ret 36: eax = 0, or E_FAIL when regenerating the levels of a direct upload
// fails. Every other failure is reported and answered with 0; the level surface is
// released on every path once obtained.
GUEST_FUNCTION(0x11f180, render_texture_upload_level) {
    constexpr uint32_t kLocals = 0x414;  // palette (1024), rectangle (16), surface (4)
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
    const uint32_t args = ctx->esp + kLocals + 12;
    const uint32_t palette = ctx->esp, rect = ctx->esp + 1024, surface = ctx->esp + 1040;
    const uint32_t texture = Read32(args), flags = Read32(args + 4), width = Read32(args + 8),
                   height = Read32(args + 12), data = Read32(args + 16), source_palette = Read32(args + 20),
                   level = Read32(args + 28);
    const bool generate = Read8(args + 32) != 0;
    uint32_t source_format = 0, pitch = 0;
    Write32(rect, 0);
    Write32(rect + 4, 0);
    Write32(rect + 8, width);
    Write32(rect + 12, height);
    Write32(surface, 0);
    const uint32_t index = flags & kFormatMask;
    ctx->esi = 0;  // the result
    if (index > kLastFormat) goto done;
    switch (uint32_t t = JumpTableTarget(kUploadJump, Read8(kUploadKinds + index))) {
        case 0x11F1D4: goto palettised;
        case 0x11F5A8: goto direct;
        case 0x11F6B1: goto done;
        default: FailJumpTable(ctx, 0x11F1CD, t);
    }

palettised:
    if (source_palette == 0) goto done;
    CallStdcall(ctx, 0x11F1F4, d3d_texture_get_surface_level, texture, level, surface);
    if (S32(ctx->eax) < 0) {
        ctx->edi = ctx->eax;
        CallStdcall(ctx, 0x11F20A, sys_kernel_call_pair, kTextGetLevelFixed);
        DiagnosticReport(ctx, kTextGetLevel, ctx->edi, 0x11F21C);
        goto done;
    }
    // Red and blue exchange places; green and alpha stay.
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t c = Read32(source_palette + 4 * i);
        Write32(palette + 4 * i, (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF));
        YieldCheck(ctx);
    }
    CallStdcall(ctx, 0x11F2F6, gfx_load_surface_from_memory, Read32(surface), palette, 0u, data, kPaletteFormat,
                width, palette, rect, kDefaultFilter, 0u);
    if (ctx->eax != 0) {
        DiagnosticReport(ctx, kTextLoadPalettised, ctx->eax, 0x11F30C);
        goto release;
    }
    if (generate) {
        CallStdcall(ctx, 0x11F38C, gfx_filter_texture, texture, 0u, level, kDefaultFilter);
        if (ctx->eax != 0) DiagnosticReport(ctx, kTextFilterPalettised, ctx->eax, 0x11F3A2);
    }
    goto release;

direct:
    source_format = Read32(kSourceFormats + 4 * index);
    CallStdcall(ctx, 0x11F5C4, d3d_texture_get_surface_level, texture, level, surface);
    if (S32(ctx->eax) < 0) {
        DiagnosticReport(ctx, kTextGetLevelDirect, ctx->eax, 0x11F5D6);
        goto done;
    }
    if (index != 0) {
        switch (uint32_t t = JumpTableTarget(kPitchJump, index - 1)) {
            case 0x11F60E: pitch = width * 4; break;
            case 0x11F617: pitch = width * 2; break;
            case 0x11F61C: pitch = width; break;
            case 0x11F61E: pitch = 0; break;
            default: FailJumpTable(ctx, 0x11F607, t);
        }
    }
    CallStdcall(ctx, 0x11F640, gfx_load_surface_from_memory, Read32(surface), 0u, 0u, data, source_format, pitch, 0u,
                rect, kDefaultFilter, 0u);
    if (ctx->eax != 0) {
        DiagnosticReport(ctx, kTextLoadDirect, ctx->eax, 0x11F652);
        goto release;
    }
    if (generate) {
        CallStdcall(ctx, 0x11F69A, gfx_filter_texture, texture, 0u, 0u, kDefaultFilter);
        if (S32(ctx->eax) < 0) ctx->esi = kEFail;
    }

release:
    CallStdcall(ctx, 0x11F6C2, d3d_resource_release, Read32(surface));
done:
    ctx->eax = ctx->esi;
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 36);
}

// this-call (key lo, key hi, format word, width, height, level 0 data, palette, palette
// key lo, palette key hi, passed-on word, generate levels, level count), ret 48: eax =
// the cached or new texture, or 0. A texture whose palette creation fails is neither
// cached nor released, as the game does.
GUEST_FUNCTION(0x11f7b0, render_texture_get_or_create) {
    constexpr uint32_t kLocals = 8;  // created texture or palette, locked palette memory
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
    const uint32_t args = ctx->esp + kLocals + 16;
    const uint32_t out = ctx->esp, locked = ctx->esp + 4;
    const uint32_t lo = Read32(args), hi = Read32(args + 4), flags = Read32(args + 8), width = Read32(args + 12),
                   height = Read32(args + 16), data = Read32(args + 20), palette = Read32(args + 24),
                   palette_lo = Read32(args + 28), palette_hi = Read32(args + 32), passed = Read32(args + 36),
                   generate = Read32(args + 40), level_arg = Read32(args + 44);
    const uint32_t index = flags & kFormatMask;
    const bool own_palette = (flags & kBitOwnPalette) != 0, single = (flags & kBitSingleLevel) != 0;
    const uint32_t levels = single ? 1 : ((generate & 0xFF) != 0 ? 0 : level_arg);
    uint32_t format = 0;
    ctx->esi = ctx->ecx;
    Write32(out, 0);
    CallThiscall(ctx, 0x11F7D6, render_resource_cache_find, Read32(ctx->esi + kCache), lo, hi);
    if (ctx->eax != 0) goto leave;
    if (index > kLastFormat) goto fail;
    switch (uint32_t t = JumpTableTarget(kCreateJump, Read8(kCreateKinds + index))) {
        case 0x11F819: goto palettised;
        case 0x11FA78: goto wrapped;
        case 0x11FACD: goto direct;
        case 0x11FC10: goto fail;
        default: FailJumpTable(ctx, 0x11F80F, t);
    }

palettised:
    if (palette == 0) goto fail;
    format = own_palette ? 0x0B : (single ? 0x0F : 0x0C);
    CallStdcall(ctx, 0x11F86A, gfx_create_texture, Read32(ctx->esi + kDevice), width, height, levels, 0u, format,
                kPoolManaged, out);
    if (ctx->eax != 0) {
        DiagnosticReport(ctx, single ? kTextCreateSingle : kTextCreatePalettised, ctx->eax, 0x11F8A0);
        goto fail;
    }
    MipChainSize(ctx, levels, width, height, own_palette ? kFourBytes : (single ? kOneByte : kHalfByte), 0x11F920);
    CountTextureMemory(ctx->esi, flags, ctx->eax);
    ctx->edi = Read32(out);  // the texture
    if (own_palette) {
        CallThiscall(ctx, 0x11F9B0, render_resource_cache_find, Read32(ctx->esi + kCache), palette_lo, palette_hi);
        if (ctx->eax == 0) {
            CallStdcall(ctx, 0x11F9C8, d3d_create_palette, 0u, out);
            if (ctx->eax != 0) {
                DiagnosticReport(ctx, kTextCreatePalette, ctx->eax, 0x11F9E0);
                goto fail;
            }
            CallStdcall(ctx, 0x11FA10, d3d_palette_lock, Read32(out), locked, kPaletteLockNoWait);
            const uint32_t colours = Read32(locked);
            for (uint32_t i = 0; i < 256; ++i) {
                Write32(colours + 4 * i, Read32(palette + 4 * i));
                YieldCheck(ctx);
            }
            CallThiscall(ctx, 0x11FA2C, render_resource_cache_insert, Read32(ctx->esi + kCache), palette_lo,
                         palette_hi, Read32(out));
        }
    }
    CallThiscall(ctx, 0x11FA60, render_texture_upload_level, ctx->esi, ctx->edi, flags, width, height, data, palette, passed, 0u,
                 generate);
    goto insert;

wrapped:
    if ((flags & kBitWrapped) == 0) goto direct;
    CallCdecl(ctx, 0x11FA86, mem_operator_new, 20u);
    ctx->edi = ctx->eax;
    // The game fills the header without testing the allocation: it would write at address 0.
    if (ctx->edi == 0) FailGuestState(ctx, 0x11f7b0, "no memory for a wrapped texture header");
    CallStdcall(ctx, 0x11FAA9, gfx_set_texture_header, width, height, 1u, 0u, own_palette ? 6u : 12u,
                kPoolManaged, ctx->edi, 0u, width * 4);
    CallStdcall(ctx, 0x11FAB8, d3d_resource_register, ctx->edi, data);
    goto insert;

direct:
    // The memory is counted before the texture is created, and stays counted when that fails.
    format = Read32((own_palette ? kDirectFormatsOwned : kDirectFormats) + 4 * index);
    MipChainSize(ctx, levels, width, height,
                 Read32((own_palette ? kDirectTexelBytesOwned : kDirectTexelBytes) + 4 * index), 0x11FB30);
    CountTextureMemory(ctx->esi, flags, ctx->eax);
    CallStdcall(ctx, 0x11FB80, gfx_create_texture, Read32(ctx->esi + kDevice), width, height, levels, 0u, format,
                kPoolManaged, out);
    if (ctx->eax != 0) {
        DiagnosticReport(ctx, kTextCreateDirect, ctx->eax, 0x11FBA0);
        goto fail;
    }
    ctx->edi = Read32(out);
    CallThiscall(ctx, 0x11FBF8, render_texture_upload_level, ctx->esi, ctx->edi, flags, width, height, data, palette, passed, 0u,
                 generate);

insert:
    CallThiscall(ctx, 0x11FC2A, render_resource_cache_insert, Read32(ctx->esi + kCache), lo, hi, ctx->edi);
    ctx->eax = ctx->edi;
    goto leave;
fail:
    ctx->eax = 0;
leave:
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 48);
}

// Inside render_texture_get_or_create; nothing but its place is known.
GUEST_UNTRANSLATED_ENTRY(0x11f992, render_texture_get_or_create_11f992);
