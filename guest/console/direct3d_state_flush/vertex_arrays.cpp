// Graphics library: the vertex-array set-up before a draw. Array draws get the sixteen
// attribute formats with their strides and the arrays' GPU addresses; draws whose vertices
// are copied into the push buffer get formats without strides and a table of the runs of
// attribute data that one vertex holds, which the copying draw follows.
#include "guest/console/direct3d_state_flush/flush_common.h"

GUEST_EXTERN(0x1ba1d0, d3d_flush_dirty_state);

namespace guest {
namespace {
constexpr uint32_t kFlushBits = 0x3FFFFF8F;
constexpr uint32_t kFormatsDirty = 0x10, kInlineDirty = 0x20, kAddressesDirty = 0x40, kSkipArrays = 0x40000000;
constexpr uint32_t kAttributeMaps = 0x2BEA8C;  // 16 bytes each; the second for shader flag 0x10
constexpr uint32_t kStreams = 0x1C04E8;        // D3dStreamSource: stride, offset, vertex buffer
constexpr uint32_t kComponentCounts = 0x1BC508, kComponentBytes = 0x1BC510;
constexpr uint32_t kUnusedFormat = 2;
constexpr uint32_t kDevBaseIndex = 0x20, kDevInlineWords = 0x838, kDevInlineFirst = 0x83C, kDevInlineWrap = 0x840,
                   kDevInlineRunCount = 0x8C4;

// The shader's attribute entry that feeds attribute register i.
uint32_t AttributeEntry(uint32_t shader, uint32_t i) {
    const uint32_t map = kAttributeMaps + (Read32(shader + 4) & 0x10);
    return shader + 16 + 16 * Read8(map + i);
}
uint32_t EntryStream(uint32_t entry) { return kStreams + 12 * Read32(entry + 4); }
uint32_t EntryFormat(uint32_t entry) { return Read32(entry + 12); }

// Words of one attribute: its components times their bytes, rounded up to words.
uint32_t AttributeWords(uint32_t format) {
    return (Read8(kComponentCounts + ((format >> 4) & 0xF)) * Read8(kComponentBytes + (format & 0xF)) + 3) / 4;
}
}  // namespace
}  // namespace guest

// ecx = device, (base vertex index), ret 4.
GUEST_FUNCTION(0x1ba250, d3d_flush_vertex_arrays) {
    const uint32_t device = ctx->ecx, base = Arg(ctx, 0);
    const uint32_t flags = Read32(kDirtyFlags);
    Write32(kDirtyFlags, flags & ~(kFormatsDirty | kAddressesDirty));
    if ((flags & kFlushBits) != 0) Call(ctx, 0x1ba27a, d3d_flush_dirty_state);
    if ((flags & kSkipArrays) != 0) return Ret(ctx, 4);
    if ((flags & kAddressesDirty) == 0 && Read32(device + kDevBaseIndex) == base) return Ret(ctx, 4);
    const uint32_t shader = Read32(device + kDevVertexShader);
    Write32(device + kDevBaseIndex, base);
    uint32_t p = TakeWritePointer(ctx, device, 0x1ba2c5);
    if ((flags & kFormatsDirty) != 0) {
        p = PutWords(p, 0x401760);
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t entry = AttributeEntry(shader, i);
            p = PutWords(p, (Read32(EntryStream(entry)) << 8) + EntryFormat(entry));
        }
    }
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t entry = AttributeEntry(shader, i);
        if (EntryFormat(entry) == kUnusedFormat) continue;
        const uint32_t stream = EntryStream(entry), buffer = Read32(stream + 8);
        if (buffer == 0) continue;
        const uint32_t address = Read32(buffer + 4) + Read32(entry + 8) + Read32(stream + 4) + Read32(stream) * base;
        p = PutWords(p, 0x41720 + 4 * i, address);
    }
    Write32(device + kDevWritePointer, p);
    return Ret(ctx, 4);
}

// ecx = device. The run table: +0x844 + 8k the words of run k (from 0), +0x840 + 8k the
// bytes skipped before run k (from 1).
GUEST_FUNCTION(0x1ba3f0, d3d_flush_inline_vertex_format) {
    const uint32_t device = ctx->ecx;
    uint32_t flags = Read32(kDirtyFlags);
    if ((flags & kFlushBits) != 0) {
        Call(ctx, 0x1ba40c, d3d_flush_dirty_state);
        flags = Read32(kDirtyFlags);
    }
    if ((flags & kInlineDirty) == 0) return Ret(ctx);
    Write32(kDirtyFlags, (flags & ~0x70u) | kFormatsDirty | kAddressesDirty);
    const uint32_t shader = Read32(device + kDevVertexShader);
    const uint32_t p = TakeWritePointer(ctx, device, 0x1ba44a);
    Write32(p, 0x401760);
    // With no attribute in use the start offset and the wrap stay 0: no run is copied.
    uint32_t runs = 0, total = 0, end = 0, first = 0;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t entry = AttributeEntry(shader, i), format = EntryFormat(entry);
        Write32(p + 4 + 4 * i, format);
        if (format == kUnusedFormat) continue;
        const uint32_t offset = Read32(entry + 8), words = AttributeWords(format);
        if (runs == 0) {
            first = offset;
            Write32(device + 0x844, words);
            runs = 1;
        } else if (offset == end) {
            Write32(device + 0x83C + 8 * runs, Read32(device + 0x83C + 8 * runs) + words);
        } else {
            Write32(device + 0x840 + 8 * runs, offset - end);
            Write32(device + 0x844 + 8 * runs, words);
            ++runs;
        }
        total += words;
        end = offset + 4 * words;
    }
    Write32(device + kDevInlineWords, total);
    Write32(device + kDevInlineRunCount, runs);
    Write32(device + kDevWritePointer, p + 68);
    Write32(device + kDevInlineFirst, first);
    Write32(device + kDevInlineWrap, first - end);
    return Ret(ctx);
}
