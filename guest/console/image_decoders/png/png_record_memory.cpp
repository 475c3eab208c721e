// The PNG decoder's records and memory: the record allocator, blocks from the guest
// runtime's heap, the word-wise copy, the big-endian word reader and the chunk reader that
// keeps the chunk's running CRC.
#include "guest/console/image_decoders/png/png_record.h"

GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x18fffc, crt_free);
GUEST_EXTERN(0x1d1654, crc32_update);
GUEST_EXTERN(0x1cb562, png_raise_error);
GUEST_EXTERN(0x1cd878, png_read_bytes);

namespace guest {
namespace {

constexpr uint32_t kOutOfMemory = 0x1dcb90;  // the text png_alloc raises when malloc fails

// Chunk-name byte 0 with this bit names an ancillary chunk.
constexpr uint8_t kAncillaryBit = 0x20;
// Flag bits (+92) that leave a chunk's CRC unchecked.
constexpr uint32_t kFlagsIgnoreAncillaryCrc = 0x300;
constexpr uint32_t kFlagIgnoreCriticalCrc = 0x800;

}  // namespace
}  // namespace guest

// cdecl (kind), eax = a cleared 412-byte read record (kind 1), a cleared 64-byte info
// record (kind 2), or 0 for another kind or no memory.
GUEST_FUNCTION(0x1d025a, png_record_alloc) {
    const uint32_t kind = Arg(ctx, 0);
    const uint32_t size = kind == 1 ? kPngReadBytes : kind == 2 ? kPngInfoBytes : 0;
    if (size == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    CallCdecl(ctx, 0x1d027a, crt_malloc, size);
    if (ctx->eax != 0)
        for (uint32_t i = 0; i < size; ++i) Write8(ctx->eax + i, 0);
    return Ret(ctx);
}

// cdecl (record): a record of png_record_alloc back to the heap; 0 is ignored.
GUEST_FUNCTION(0x1d029c, png_record_free) {
    const uint32_t record = Arg(ctx, 0);
    if (record != 0) CallCdecl(ctx, 0x1d02a6, crt_free, record);
    return Ret(ctx);
}

// cdecl (record, size), eax = an uncleared block, or 0 for no record or no size; no memory
// raises the record's error.
GUEST_FUNCTION(0x1d02a9, png_alloc) {
    const uint32_t record = Arg(ctx, 0), size = Arg(ctx, 1);
    if (record == 0 || size == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    CallCdecl(ctx, 0x1d02c1, crt_malloc, size);
    if (ctx->eax == 0) CallCdecl(ctx, 0x1d02d4, png_raise_error, record, kOutOfMemory);
    return Ret(ctx);
}

// cdecl (record, block): frees the block when record and block are both given.
GUEST_FUNCTION(0x1d02df, png_release) {
    const uint32_t record = Arg(ctx, 0), block = Arg(ctx, 1);
    if (record != 0 && block != 0) CallCdecl(ctx, 0x1d02f2, crt_free, block);
    return Ret(ctx);
}

// cdecl (record, destination, source, size): whole words forward, then the last 0-3 bytes.
GUEST_FUNCTION(0x1d02f8, png_copy) {
    uint32_t destination = Arg(ctx, 1), source = Arg(ctx, 2);
    const uint32_t size = Arg(ctx, 3);
    for (uint32_t words = size >> 2; words != 0; --words, destination += 4, source += 4)
        Write32(destination, Read32(source));
    for (uint32_t bytes = size & 3; bytes != 0; --bytes) Write8(destination++, Read8(source++));
    return Ret(ctx);
}

// cdecl (buffer), eax = the 4 bytes read big-endian.
GUEST_FUNCTION(0x1d034c, png_get_be32) {
    const uint32_t buffer = Arg(ctx, 0);
    ctx->eax = uint32_t{Read8(buffer)} << 24 | uint32_t{Read8(buffer + 1)} << 16 | uint32_t{Read8(buffer + 2)} << 8 |
               Read8(buffer + 3);
    return Ret(ctx);
}

// cdecl (record, buffer, length): reads chunk bytes and carries them into the running CRC
// (+256) unless the record's flags leave this kind of chunk unchecked.
GUEST_FUNCTION(0x1d036f, png_read_chunk_bytes) {
    const uint32_t record = Arg(ctx, 0), buffer = Arg(ctx, 1), length = Arg(ctx, 2);
    CallCdecl(ctx, 0x1d0380, png_read_bytes, record, buffer, length);
    const uint32_t flags = Read32(record + kPngFlags);
    const bool ancillary = (Read8(record + kPngChunkName) & kAncillaryBit) != 0;
    const bool unchecked = ancillary ? (flags & kFlagsIgnoreAncillaryCrc) == kFlagsIgnoreAncillaryCrc
                                     : (flags & kFlagIgnoreCriticalCrc) != 0;
    if (!unchecked) {
        CallCdecl(ctx, 0x1d03b6, crc32_update, Read32(record + kPngCrc), buffer, length);
        Write32(record + kPngCrc, ctx->eax);
    }
    return Ret(ctx);
}
