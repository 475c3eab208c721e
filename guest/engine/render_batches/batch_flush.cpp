// Batch flush by vertex layout: the frame's queued draw items drawn layout by layout.
// For each of the thirteen layouts with queued items the layout's vertex shader is
// selected once, then every entry binds that layout's streams and index buffer and draws
// its items of that pass kind. The layout's streams come from a jump table of the game.
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/engine/render_device/render_context.h"

GUEST_EXTERN(0x1b4190, d3d_set_shader_constant_mode);
GUEST_EXTERN(0x1b4540, d3d_set_vertex_shader_constant);
GUEST_EXTERN(0x1b4630, d3d_set_pixel_shader);
GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x11d940, render_batch_entry_count_items);
GUEST_EXTERN(0x121120, render_bind_layout_streams);
GUEST_EXTERN(0x120080, render_set_stream_source);
GUEST_EXTERN(0x1200c0, render_set_indices);
GUEST_EXTERN(0x11e400, render_draw_batch_pass);

using namespace guest::render;

namespace guest {
namespace {
constexpr uint32_t kLayoutTable = 0x121408;
constexpr uint32_t kLayoutCount = 13;
constexpr uint32_t kViewProjectionRegister = 0xFFFFFFC0u;  // -64

struct Stream {
    uint32_t number, field, stride;
};

// Binds the streams (stream, entry field, stride), the index buffer of entry field
// `indices` and draws the entry's items of pass kind `kind`.
void BindAndDraw(GuestContext* ctx, uint32_t return_address, uint32_t entry, std::initializer_list<Stream> streams,
                 uint32_t indices, uint32_t kind) {
    for (const Stream& s : streams)
        CallThiscall(ctx, return_address, render_set_stream_source, ctx->esi, s.number, Read32(entry + s.field),
                     s.stride);
    CallThiscall(ctx, return_address + 0x10, render_set_indices, ctx->esi, Read32(entry + indices), 0u);
    CallThiscall(ctx, return_address + 0x1C, render_draw_batch_pass, entry, ctx->esi, kind);
}
}  // namespace
}  // namespace guest

// this-call on the context (batch entry, layout), ret 8.
GUEST_FUNCTION(0x121120, render_bind_layout_streams) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t entry = Stack(ctx, 8), layout = Stack(ctx, 12);
    if (layout < kLayoutCount) {
        switch (uint32_t t = JumpTableTarget(kLayoutTable, layout)) {
            case 0x121139: BindAndDraw(ctx, 0x121150, entry, {{0, 32, 20}, {1, 52, 12}, {2, 44, 4}}, 36, 3); break;
            case 0x121187: BindAndDraw(ctx, 0x12119e, entry, {{0, 32, 20}, {1, 52, 12}, {2, 44, 4}}, 40, 4); break;
            case 0x1211d5:
                BindAndDraw(ctx, 0x1211ec, entry, {{0, 32, 20}, {1, 52, 12}, {2, 44, 4}, {4, 56, 36}}, 36, 6);
                break;
            case 0x121232: BindAndDraw(ctx, 0x121240, entry, {{0, 32, 20}, {2, 44, 4}}, 40, 9); break;
            case 0x121271: BindAndDraw(ctx, 0x12127f, entry, {{0, 32, 20}, {2, 44, 4}}, 36, 8); break;
            case 0x1212b0:
                BindAndDraw(ctx, 0x1212c7, entry, {{0, 60, 20}, {1, 76, 12}, {2, 68, 4}, {4, 84, 36}}, 64, layout);
                break;
            case 0x12130c:
                BindAndDraw(ctx, 0x121323, entry, {{0, 60, 20}, {1, 76, 12}, {2, 68, 4}}, 64, layout);
                break;
            case 0x121359: BindAndDraw(ctx, 0x121367, entry, {{0, 32, 20}, {1, 52, 12}}, 36, 0); break;
            case 0x121398: BindAndDraw(ctx, 0x1213a6, entry, {{0, 32, 20}, {4, 56, 36}}, 36, 1); break;
            case 0x1213d7: BindAndDraw(ctx, 0x1213e2, entry, {{0, 32, 20}}, 36, 12); break;
            case 0x121401: break;  // nothing is drawn
            default: FailJumpTable(ctx, 0x121132, t);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on the context: eax = 0, or E_FAIL with the frame closed.
GUEST_FUNCTION(0x121440, render_flush_batches) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if (Read8(ctx->esi + kFrameOpen) == 0) {
        ctx->eax = kEFail;
    } else if (Read32(ctx->esi + kEntryCount) != 0) {
        CallStdcall(ctx, 0x121468, d3d_set_shader_constant_mode, 1u);
        CallStdcall(ctx, 0x12147c, d3d_set_vertex_shader_constant, kViewProjectionRegister,
                    ctx->esi + kViewProjection, 4u);
        if (Read32(ctx->esi + kPixelShader) != 0) {
            CallStdcall(ctx, 0x121490, d3d_set_pixel_shader, 0u);
            Write32(ctx->esi + kPixelShader, 0);
        }
        for (ctx->ebx = 0; ctx->ebx < kLayoutCount; ++ctx->ebx) {
            uint32_t total = 0;
            for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kEntryCount)); ++ctx->edi) {
                CallThiscall(ctx, 0x1214c2, render_batch_entry_count_items, EntryAt(ctx->esi, ctx->edi), ctx->esi,
                             ctx->ebx);
                total += ctx->eax;
                YieldCheck(ctx);
            }
            if (S32(total) > 0) {
                const uint32_t handle = Read32(ctx->esi + kShaderSlots + 4 * ctx->ebx);
                if (handle != Read32(ctx->esi + kVertexShader)) {
                    CallStdcall(ctx, 0x121508, d3d_set_vertex_shader, handle);
                    Write32(ctx->esi + kVertexShader, handle);
                }
                for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kEntryCount)); ++ctx->edi) {
                    CallThiscall(ctx, 0x121526, render_bind_layout_streams, ctx->esi, EntryAt(ctx->esi, ctx->edi),
                                 ctx->ebx);
                    YieldCheck(ctx);
                }
            }
            YieldCheck(ctx);
        }
        CallStdcall(ctx, 0x121532, d3d_set_shader_constant_mode, 0u);
        ctx->eax = 0;
    } else {
        ctx->eax = 0;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// Places inside the flush that the dispatch table lists. Nothing gives the registers and
// stack they begin with (which of them holds the layout, the entry or the running total),
// so they stop the program naming the address rather than guess a resume state.
GUEST_UNTRANSLATED_ENTRY(0x12149a, render_flush_batches_12149a);
GUEST_UNTRANSLATED_ENTRY(0x1214f0, render_flush_batches_1214f0);
