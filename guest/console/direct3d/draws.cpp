// Graphics library: draw calls. Array draws let the GPU fetch from the bound streams,
// indexed and inline draws copy their indices or vertices into the push buffer in batches
// that fit the 11-bit word count, and immediate mode sends attribute values one by one.
// While a batched primitive is open the kick-off defers its fence to the end of the draw.
#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b5240, d3d_push_buffer_reserve);
GUEST_EXTERN(0x1b4ed0, d3d_fence_insert);
GUEST_EXTERN(0x1b2340, d3d_copy_dwords_aligned);
GUEST_EXTERN(0x1ba1d0, d3d_flush_dirty_state);
GUEST_EXTERN(0x1ba250, d3d_flush_vertex_arrays);
GUEST_EXTERN(0x1ba3f0, d3d_flush_inline_vertex_format);

namespace guest {
namespace {
constexpr uint32_t kPrimitiveOpen = 0x800, kFenceDeferred = 0x1000;
constexpr uint32_t kDevIndexBase = 0x1C;
constexpr uint32_t kDevInlineDwords = 0x838, kDevInlineFirstOffset = 0x83C, kDevInlineWrap = 0x840;
constexpr uint32_t kDevInlineCopyTable = 0x844, kDevInlineCopyEntries = 0x8C4;

uint32_t Reserve(GuestContext* ctx, uint32_t ret, uint32_t words) {
    CallStdcall(ctx, ret, d3d_push_buffer_reserve, D3dDevicePointer(), words);
    return ctx->eax;
}
void SetDeviceFlags(uint32_t bits) {
    const uint32_t device = D3dDevicePointer();
    Write32(device + kDevFlags, Read32(device + kDevFlags) | bits);
}
// The end of a batched primitive: the fence a kick-off held back goes in now.
void ClosePrimitive(GuestContext* ctx, uint32_t ret) {
    if ((Read32(D3dDevicePointer() + kDevFlags) & kFenceDeferred) != 0) CallStdcall(ctx, ret, d3d_fence_insert, 1u);
    const uint32_t device = D3dDevicePointer();
    Write32(device + kDevFlags, Read32(device + kDevFlags) & ~(kPrimitiveOpen | kFenceDeferred));
}
void Commit(uint32_t p) { Write32(D3dDevicePointer() + kDevWritePointer, p); }
}  // namespace
}  // namespace guest

// (primitive, start vertex, vertex count), ret 12. One reservation holds the whole draw,
// so no kick-off falls inside it and the flags stay as they are.
GUEST_FUNCTION(0x1b2530, d3d_draw_vertices) {
    const uint32_t primitive = Arg(ctx, 0);
    uint32_t start = Arg(ctx, 1), count = Arg(ctx, 2);
    ctx->ecx = D3dDevicePointer();
    Push(ctx, 0);
    Call(ctx, 0x1b2548, d3d_flush_vertex_arrays);
    const uint32_t batches = ((count - 1) >> 8) + 1;
    uint32_t p = Reserve(ctx, 0x1b255e, batches + 5);
    Write32(p, 0x000417FC);
    Write32(p + 4, primitive);
    Write32(p + 8, 0x40001810 | (batches << 18));
    p += 12;
    for (uint32_t b = 1; b < batches; ++b, p += 4) {
        Write32(p, start | 0xFF000000);  // 256 vertices
        start += 256;
        count -= 256;
    }
    Write32(p, start | ((count - 1) << 24));
    Write32(p + 4, 0x000417FC);
    Write32(p + 8, 0);
    Commit(p + 12);
    return Ret(ctx, 12);
}

// (primitive, index count, 16-bit indices), ret 12. Every index header after the first
// lies on a 32-byte boundary and each batch fills whole 64-byte blocks.
GUEST_FUNCTION(0x1b25d0, d3d_draw_indexed_vertices) {
    const uint32_t primitive = Arg(ctx, 0);
    uint32_t n = Arg(ctx, 1), indices = Arg(ctx, 2);
    ctx->ecx = D3dDevicePointer();
    Push(ctx, Read32(ctx->ecx + kDevIndexBase));
    Call(ctx, 0x1b25ee, d3d_flush_vertex_arrays);
    SetDeviceFlags(kPrimitiveOpen);
    uint32_t p = Reserve(ctx, 0x1b2608, 0x209);
    Write32(p, 0x000417FC);
    Write32(p + 4, primitive);
    const uint32_t k = ((24 - p) >> 2) & 7;  // words from p + 8 to the next 32-byte boundary
    p += 8;
    if (n >= 2 * k + 62) {
        if (k > 0) {
            Write32(p, 0x40001800 | ((k - 1) << 18));
            CopyWords(p + 4, indices, k - 1);
            p += 4 * k;
            indices += 4 * (k - 1);
            n -= 2 * (k - 1);
        }
        const uint32_t r = n % 1022;
        uint32_t w = r < 62 ? 511 : ((((r >> 1) + 1) & ~15u) - 1);
        do {
            Write32(p, 0x40001800 | (w << 18));
            CopyWords(p + 4, indices, w);
            p += 4 + 4 * w;
            indices += 4 * w;
            n -= 2 * w;
            Commit(p);
            p = Reserve(ctx, 0x1b2784, 0x204);
            w = 511;
            YieldCheck(ctx);
        } while (n >= 1022);
    }
    const uint32_t pairs = n >> 1;
    Write32(p, 0x40001800 | (pairs << 18));
    CopyWords(p + 4, indices, pairs);
    p += 4 + 4 * pairs;
    if ((n & 1) != 0) {
        Write32(p, 0x00041808);
        Write32(p + 4, Read16(indices + 4 * pairs));
        p += 8;
    }
    Write32(p, 0x000417FC);
    Write32(p + 4, 0);
    Commit(p + 8);
    ClosePrimitive(ctx, 0x1b2810);
    return Ret(ctx, 12);
}

// (primitive, vertex count, vertex data, stride), ret 16. The copy table of the inline
// format flush says which runs of the caller's vertex the GPU fetches.
GUEST_FUNCTION(0x1b23d0, d3d_draw_vertices_inline) {
    const uint32_t primitive = Arg(ctx, 0), count = Arg(ctx, 1), data = Arg(ctx, 2), stride = Arg(ctx, 3);
    ctx->ecx = D3dDevicePointer();
    Call(ctx, 0x1b23e6, d3d_flush_inline_vertex_format);
    uint32_t p = D3dSetterWritePointer(ctx, 0x1b23f8);
    Write32(p, 0x000417FC);
    Write32(p + 4, primitive);
    Commit(p + 8);
    SetDeviceFlags(kPrimitiveOpen);
    uint32_t device = D3dDevicePointer();
    uint32_t source = data + Read32(device + kDevInlineFirstOffset);
    const uint32_t last = device + kDevInlineCopyTable + 8 * (Read32(device + kDevInlineCopyEntries) - 1);
    Write32(last + 4, stride + Read32(device + kDevInlineWrap));  // on to the next vertex
    uint32_t batch = 16;
    if (count > 16) {
        ctx->eax = 2047;
        ctx->edx = 0;
        Div32(ctx, 0x1b2440, Read32(device + kDevInlineDwords));
        batch = ctx->eax;
    }
    uint32_t remaining = count;
    do {
        device = D3dDevicePointer();
        const uint32_t n = remaining < batch ? remaining : batch;
        const uint32_t dwords = n * Read32(device + kDevInlineDwords);
        remaining -= n;
        p = Reserve(ctx, 0x1b2470, dwords + 3);
        Write32(p, 0x40001818 | (dwords << 18));
        p += 4;
        device = D3dDevicePointer();
        const uint32_t entries = Read32(device + kDevInlineCopyEntries);
        const uint32_t table = device + kDevInlineCopyTable;
        if (dwords >= 128 && entries == 1 && Read32(table + 4) == 0) {  // contiguous, fully fetched
            CallStdcall(ctx, 0x1b2494, d3d_copy_dwords_aligned, p, source, dwords);
            source += 4 * dwords;
            p += 4 * dwords;
        } else {
            for (uint32_t v = 0; v < n; ++v) {
                uint32_t e = 0;
                do {  // every vertex copies at least one run
                    const uint32_t words = Read32(table + 8 * e);
                    CopyWords(p, source, words);
                    p += 4 * words;
                    source += 4 * words + Read32(table + 8 * e + 4);
                    ++e;
                    YieldCheck(ctx);
                } while (e < entries);
            }
        }
        Commit(p);
        YieldCheck(ctx);
    } while (remaining != 0);
    Write32(p, 0x000417FC);
    Write32(p + 4, 0);
    Commit(p + 8);
    ClosePrimitive(ctx, 0x1b2515);
    return Ret(ctx, 16);
}

// (destination, source, dword count), ret 12. Words up to the destination's next 32-byte
// boundary go singly, then 64-byte blocks, then the rest; the words written are the same
// whatever the split. The count is compared signed: a negative one copies nothing.
GUEST_FUNCTION(0x1b2340, d3d_copy_dwords_aligned) {
    const uint32_t to = Arg(ctx, 0), from = Arg(ctx, 1), n = Arg(ctx, 2);
    if (S32(n) > 0) CopyWords(to, from, n);
    return Ret(ctx, 12);
}

// (primitive), ret 4: opens an immediate-mode primitive after the state flush.
GUEST_FUNCTION(0x1b2920, d3d_begin) {
    const uint32_t primitive = Arg(ctx, 0);
    Call(ctx, 0x1b2925, d3d_flush_dirty_state);
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b2938);
    Write32(p, 0x000417FC);
    Write32(p + 4, primitive);
    Commit(p + 8);
    SetDeviceFlags(kPrimitiveOpen);
    return Ret(ctx, 4);
}

// (register, a, b), ret 12.
GUEST_FUNCTION(0x1b2830, d3d_set_vertex_data_2f) {
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b2845);
    Write32(p, 0x00081880 + 8 * Arg(ctx, 0));
    Write32(p + 4, Arg(ctx, 1));
    Write32(p + 8, Arg(ctx, 2));
    Commit(p + 12);
    return Ret(ctx, 12);
}

// (register, a, b, c, d), ret 20. Register -1 is the position's own method.
GUEST_FUNCTION(0x1b2870, d3d_set_vertex_data_4f) {
    const uint32_t reg = Arg(ctx, 0);
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b2885);
    Write32(p, 0x00100000 | (reg == 0xFFFFFFFF ? 0x1518 : 0x1A00 + 16 * reg));
    for (uint32_t i = 0; i < 4; ++i) Write32(p + 4 + 4 * i, Arg(ctx, 1 + i));
    Commit(p + 20);
    return Ret(ctx, 20);
}

// (register, colour), ret 8: 0xAARRGGBB goes out as 0xAABBGGRR.
GUEST_FUNCTION(0x1b28d0, d3d_set_vertex_data_color) {
    const uint32_t c = Arg(ctx, 1);
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b28e5);
    Write32(p, 0x00041940 + 4 * Arg(ctx, 0));
    Write32(p + 4, (c & 0xFF00FF00) | ((c >> 16) & 0xFF) | ((c & 0xFF) << 16));
    Commit(p + 8);
    return Ret(ctx, 8);
}

// No arguments: closes the immediate-mode primitive.
GUEST_FUNCTION(0x1b2960, d3d_end) {
    const uint32_t p = D3dSetterWritePointer(ctx, 0x1b2972);
    Write32(p, 0x000417FC);
    Write32(p + 4, 0);
    Commit(p + 8);
    ClosePrimitive(ctx, 0x1b2990);
    return Ret(ctx);
}
