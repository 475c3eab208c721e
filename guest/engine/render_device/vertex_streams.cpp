// Render vertex streams: engine objects of 84 bytes that mirror a vertex list of 44-byte
// vertices in engine memory into a Direct3D vertex buffer of 32-byte vertices; the class
// link, the update, the byte size and the destructors.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/render_device/render_context.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x1aee10, d3d_create_vertex_buffer);
GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0xbfe50, object72_i_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);

namespace guest {
namespace {
// RenderVertexStream fields.
constexpr uint32_t kStride = 44, kWord48 = 48, kWord52 = 52, kVertexCount = 64, kVertexData = 60;
constexpr uint32_t kBuffer = 72, kBufferVertices = 76, kStreamContext = 80;
constexpr uint32_t kStreamVtable = 0x255EB0;
constexpr uint32_t kStreamBytes = 84;
constexpr uint32_t kSourceVertexBytes = 44, kStreamVertexBytes = 32, kStreamVertexFormat = 0x242;
// The context's vertex-buffer memory words.
constexpr uint32_t kBufferMemory1 = 468, kBufferMemory2 = 500;
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kCreateFailedFormat = 0x255F8C, kCountMismatchFormat = 0x255F18;

constexpr ClassRef kVertexStreamClass{0x449A60, 0x12B2D0, 0x125060, 0, 0x2573B8};
constexpr ClassRef kVertexListClass{0x448C48, 0xE91F0, 0xE6740, 0, 0x230498};
constexpr ClassRow kVertexStreamRow{kVertexStreamClass, kVertexListClass, kRootClass, kStreamBytes};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x125060, class_link_vertex_stream) { ClassLinkInline(ctx, kVertexStreamRow); }

// this-call: eax = the buffer's bytes.
GUEST_FUNCTION(0x125680, render_vertex_stream_byte_size) {
    ctx->eax = Read32(ctx->ecx + kBufferVertices) << 5;
    return Ret(ctx);
}

// this-call (source vertex list), ret 4: eax = this. The buffer is created on the first
// update (again after a failed creation or while it counts no vertices) for the source's
// count of that moment; every update rewrites the vertices. Without a buffer nothing is
// locked or written, and at most the buffer's vertices are written: the game would write
// through a null buffer or past its end there.
GUEST_FUNCTION(0x125690, render_vertex_stream_update) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);  // the locked data pointer
    const uint32_t locked = ctx->esp;
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x14);                   // the source
    ctx->ebx = Read32(ctx->edi + kVertexCount);    // n
    if (Read32(ctx->esi + kBufferVertices) == 0 || Read32(ctx->esi + kBuffer) == 0) {
        CallStdcall(ctx, 0x1256C4, d3d_create_vertex_buffer, ctx->ebx * kStreamVertexBytes, 0u, kStreamVertexFormat,
                    0u, ctx->esi + kBuffer);
        if (S32(ctx->eax) < 0)
            CallCdecl(ctx, 0x1256D8, output_device_logf, Read32(kErrorDevice), kCreateFailedFormat);
        Write32(ctx->esi + kBufferVertices, ctx->ebx);
        const uint32_t pages = (ctx->ebx * kStreamVertexBytes + 4095) & 0xFFFFF000u;
        const uint32_t context = Read32(ctx->esi + kStreamContext);
        Write32(context + kBufferMemory1, Read32(context + kBufferMemory1) + pages);
        Write32(context + kBufferMemory2, Read32(context + kBufferMemory2) + pages);
    }
    Write32(ctx->esi + kStride, kStreamVertexBytes);
    Write32(ctx->esi + kWord52, Read32(ctx->edi + kWord52));
    Write32(ctx->esi + kWord48, Read32(ctx->edi + kWord48));
    if (ctx->ebx != Read32(ctx->esi + kBufferVertices))
        CallCdecl(ctx, 0x125728, output_device_logf, Read32(kErrorDevice), kCountMismatchFormat, ctx->ebx,
                  Read32(ctx->esi + kBufferVertices));
    if (Read32(ctx->esi + kBuffer) != 0) {
        CallStdcall(ctx, 0x125744, d3d_vertex_buffer_lock, Read32(ctx->esi + kBuffer), 0u,
                    ctx->ebx * kStreamVertexBytes, locked, 0u);
        uint32_t count = ctx->ebx;
        if (S32(count) > S32(Read32(ctx->esi + kBufferVertices))) count = Read32(ctx->esi + kBufferVertices);
        const uint32_t source = Read32(ctx->edi + kVertexData), target = Read32(locked);
        for (uint32_t i = 0; S32(i) < S32(count); ++i) {
            const uint32_t from = source + kSourceVertexBytes * i, to = target + kStreamVertexBytes * i;
            Write32(to + 0, Read32(from + 0));
            Write32(to + 4, Read32(from + 4));
            Write32(to + 8, Read32(from + 8));
            Write32(to + 12, Read32(from + 24));
            Write32(to + 16, Read32(from + 28));
            Write32(to + 20, Read32(from + 32));
            Write32(to + 24, Read32(from + 36));
            Write32(to + 28, Read32(from + 40));
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->esi;
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: the stream's own destroy step, then the vertex list's destructor. The image
// gives no frame handler for its frame: the host one, which passes every exception on.
GUEST_FUNCTION(0x125800, render_vertex_stream_destruct) {
    ObjectDestroyBody(ctx, {kStreamVtable, kHostFrameHandler, 0x125827, 0x125836, object72_i_destroy}, 0);
}

// this-call (flags), ret 4: eax = this, freed when bit 0 of the flags is set.
GUEST_FUNCTION(0x1257e0, render_vertex_stream_delete) {
    ObjectDeleteBody(ctx, {0x1257E8, 0x1257F6, kStreamBytes, render_vertex_stream_destruct});
}
