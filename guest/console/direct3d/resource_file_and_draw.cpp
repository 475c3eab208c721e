// Two graphics routines among the system library's code (guest 0x183854-0x183d3f): the
// writer of one texture or surface into an "XPR0" resource file, and the builder of a
// self-contained NV2A command sequence for an indexed draw.
//
// Calls push return addresses chosen inside the writer's own range, in the order of its
// calls.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dcbd, sys_write_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x1b0ee0, d3d_surface_lock_rect);
GUEST_EXTERN(0x1dfbe1, gfx_texture_layout_words);

namespace guest {
namespace {
constexpr uint32_t kFailed = 0x80004005, kTooSmall = 0x88760829;
constexpr uint32_t kTypeMask = 0x70000, kTexture = 0x40000, kSurface = 0x50000, kLibraryBit = 0x1000000;
constexpr uint32_t kHeaderSize = 0x800, kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kGenericWrite = 0x40000000, kCreateAlways = 2, kLockFlags = 0x40;

// The writer's frame, from esp after it is opened.
constexpr uint32_t kWritten = 0, kLocked = 4, kFileHeader = 12, kWord = 24, kFormatAndSize = 28,
                   kSizeOut = 36, kWork = 44, kFrameSize = kWork + 0x800;

void WriteFromFrame(GuestContext* ctx, uint32_t return_address, uint32_t handle, uint32_t offset,
                    uint32_t length) {
    const uint32_t frame = ctx->esp;
    CallStdcall(ctx, return_address, sys_write_file, handle, frame + offset, length, frame + kWritten, 0u);
}
void WriteWord(GuestContext* ctx, uint32_t return_address, uint32_t handle, uint32_t word) {
    Write32(ctx->esp + kWord, word);
    WriteFromFrame(ctx, return_address, handle, kWord, 4);
}
}  // namespace
}  // namespace guest

// stdcall (resource, narrow file name, write a surface as a texture): eax = 0, or
// 0x80004005 for a resource that is neither texture nor surface or a file that cannot be
// made. The header's padding is written as zeros. Write results are not checked.
GUEST_FUNCTION(0x183854, gfx_write_resource_xpr) {
    const uint32_t resource = Arg(ctx, 0), name = Arg(ctx, 1), as_texture = Arg(ctx, 2);
    const uint32_t common = Read32(resource), type = common & kTypeMask;
    if (type != kTexture && type != kSurface) {
        ctx->eax = kFailed;
        return Ret(ctx, 12);
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kFrameSize;
    const uint32_t frame = ctx->esp;
    const uint32_t format = Read32(resource + 12), size_word = Read32(resource + 16);
    const uint32_t cube = Shr<uint32_t>(format, 2) & 1;
    const uint32_t volume = (Shr<uint32_t>(format, 4) & 0xF) == 3 && cube == 0 ? 1 : 0;
    uint32_t width, height, depth, levels;
    if (size_word == 0) {
        width = Shl<uint32_t>(1, Shr<uint32_t>(format, 20) & 0xF);
        height = Shl<uint32_t>(1, Shr<uint32_t>(format, 24) & 0xF);
        depth = Shl<uint32_t>(1, Shr<uint32_t>(format, 28));
        levels = Shr<uint32_t>(format, 16) & 0xF;
    } else {
        width = (size_word & 0xFFF) + 1;
        height = (Shr<uint32_t>(size_word, 12) & 0xFFF) + 1;
        depth = 1;
        levels = 1;
    }
    CallStdcall(ctx, 0x1838d0, gfx_texture_layout_words, width, height, depth, levels, Shr<uint32_t>(format, 8) & 0xFF,
                0u, 1u, cube, volume, frame + kSizeOut, frame + kSizeOut + 4);
    const uint32_t data_size = ctx->eax;
    CallStdcall(ctx, 0x1838f0, sys_create_file, name, kGenericWrite, 0u, 0u, kCreateAlways, 0u, 0u);
    const uint32_t handle = ctx->eax;
    if (handle == kInvalidHandle) {
        ctx->esp += kFrameSize;
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
        ctx->eax = kFailed;
        return Ret(ctx, 12);
    }
    const bool surface_as_surface = type == kSurface && as_texture == 0;
    Write32(frame + kFileHeader, 0x30525058);  // "XPR0"
    Write32(frame + kFileHeader + 4, kHeaderSize + data_size);
    Write32(frame + kFileHeader + 8, kHeaderSize);
    WriteFromFrame(ctx, 0x183910, handle, kFileHeader, 12);
    const uint32_t written_common = type == kSurface && as_texture != 0 ? (common & ~kTypeMask) | kTexture : common;
    WriteWord(ctx, 0x183925, handle, written_common & ~kLibraryBit);
    WriteWord(ctx, 0x18393a, handle, 0);
    WriteWord(ctx, 0x18394f, handle, 1);
    Write32(frame + kFormatAndSize, format);
    Write32(frame + kFormatAndSize + 4, size_word);
    WriteFromFrame(ctx, 0x183964, handle, kFormatAndSize, 8);

    CallStdcall(ctx, 0x183975, d3d_surface_lock_rect, resource, frame + kLocked, 0u, kLockFlags);
    if (surface_as_surface) WriteWord(ctx, 0x183990, handle, 0);
    WriteWord(ctx, 0x1839a5, handle, 0xFFFFFFFF);
    ctx->edi = frame + kWork;
    ctx->ecx = 0x800 / 4;
    ctx->eax = 0;
    GuestRepStos(ctx, 4);
    WriteFromFrame(ctx, 0x1839c0, handle, kWork, surface_as_surface ? 2008 : 2012);

    uint32_t source = Read32(frame + kLocked + 4);
    for (uint32_t left = data_size; left != 0;) {
        const uint32_t piece = left < 0x800 ? left : 0x800;
        ctx->esi = source;
        ctx->edi = frame + kWork;
        ctx->ecx = piece;
        GuestRepMovs(ctx, 1);
        WriteFromFrame(ctx, 0x183a40, handle, kWork, piece);
        source += piece;
        left -= piece;
        YieldCheck(ctx);
    }
    CallStdcall(ctx, 0x183a60, kernel_bool_call, handle);
    ctx->esp += kFrameSize;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->eax = 0;
    return Ret(ctx, 12);
}

namespace guest {
namespace {
// Runs the command sequence once: measuring (out 0) or storing from out on. Returns the
// sequence's length in bytes, counted in 64 bits so that a huge index count cannot pass
// for a small one.
uint64_t IndexedDrawSequence(uint32_t out, uint32_t primitive, uint32_t count, uint32_t indices) {
    uint64_t length = 0;
    auto put = [&](uint32_t word) {
        if (out != 0) Write32(out + static_cast<uint32_t>(length), word);
        length += 4;
    };
    auto put_indices = [&](uint32_t words) {
        if (out == 0) {
            length += 4ull * words;
            indices += 4 * words;
            return;
        }
        for (uint32_t i = 0; i < words; ++i, indices += 4) put(Read32(indices));
    };
    put(0x000417FC);  // begin
    put(primitive);
    uint32_t chunks = 0;
    for (; count >= 4095; count -= 4094, ++chunks) {
        put(0x5FFC1800);
        put_indices(2047);
    }
    const uint32_t pairs = count / 2, odd = count & 1;
    put(Shl<uint32_t>(pairs, 18) | 0x40001800);
    put_indices(pairs);
    if (odd != 0) {
        put(0x00041808);
        put(Read16(indices));
    }
    put(0x000417FC);  // end
    put(0);
    const int32_t padding = S32(126u - (2047u * chunks + pairs + odd));
    if (padding > 0) {
        put(Shl<uint32_t>(static_cast<uint32_t>(padding), 18) | 0x40000100);
        for (int32_t i = 0; i < padding; ++i) put(0);
    }
    return length;
}
}  // namespace
}  // namespace guest

// stdcall (buffer or 0, address of the capacity in bytes (out: the bytes needed),
// primitive, index count, 16-bit indices): eax = 0, or 0x88760829 when the capacity is
// too small. The bytes needed are stored even when they do not fit.
GUEST_FUNCTION(0x183aed, gfx_build_indexed_draw) {
    const uint32_t buffer = Arg(ctx, 0), size_address = Arg(ctx, 1), primitive = Arg(ctx, 2), count = Arg(ctx, 3),
                   indices = Arg(ctx, 4);
    const uint64_t needed = IndexedDrawSequence(0, primitive, count, indices) + 4;
    const uint32_t capacity = Read32(size_address);
    Write32(size_address, static_cast<uint32_t>(needed));
    ctx->eax = 0;
    if (buffer == 0) return Ret(ctx, 20);
    if (capacity < needed) {
        ctx->eax = kTooSmall;
        return Ret(ctx, 20);
    }
    IndexedDrawSequence(buffer, primitive, count, indices);
    return Ret(ctx, 20);
}
