// The glow effect's record and its resources: the constructor, the creation routine
// (shaders into the shared handle globals, the sparkle texture, the six 128 x 128 colour
// targets, the quad and mesh buffers and their tangents), the targets, the sparkle
// texture with its media file, and the sparkle queue's append.
// Calls push return addresses chosen inside the calling routine's range.
#include <iterator>

#include "guest/engine/render_device/glow_effect.h"

GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x11a950, render_build_tangent_space);
GUEST_EXTERN(0x1aeda0, d3d_create_index_buffer);
GUEST_EXTERN(0x1aee10, d3d_create_vertex_buffer);
GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);
GUEST_EXTERN(0x1aef70, d3d_create_texture);
GUEST_EXTERN(0x1af4c0, d3d_set_render_target);
GUEST_EXTERN(0x1afce0, d3d_get_render_target);
GUEST_EXTERN(0x1afd00, d3d_get_depth_stencil_surface);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b0d10, d3d_texture_get_surface_level);
GUEST_EXTERN(0x1b35f0, d3d_clear);
GUEST_EXTERN(0x1b3ee0, d3d_create_vertex_shader);
GUEST_EXTERN(0x1b45e0, d3d_create_pixel_shader);
GUEST_EXTERN(0x1c16ed, gfx_create_texture);
GUEST_EXTERN(0x1c1a64, gfx_load_surface_from_file);
GUEST_EXTERN(0x122b90, render_load_surface_from_media);
GUEST_EXTERN(0x122c60, render_glow_create_sparkle_texture);
GUEST_EXTERN(0x122ce0, render_glow_create_targets);
GUEST_EXTERN(0x122ee0, render_glow_set_filter_constants);

using namespace guest::render;
using namespace guest::glow;

namespace guest {
namespace {
constexpr uint32_t kMediaPrefix = 0x255C7C;  // 12 characters and the terminator
constexpr uint32_t kSparkleImageName = 0x255C8C;
constexpr uint32_t kTextureFailedText = 0x255CBC, kSurfaceFailedText = 0x255C98;
constexpr uint32_t kErrorText = 0x449A30;
constexpr uint32_t kQuadCornerA = 0x23120C, kQuadCornerC1 = 0x22F1D4, kQuadCornerB = 0x22A038;
constexpr uint32_t kPathBytes = 80;
constexpr uint32_t kDriveRoot = 0x005C3A44;  // "D:\" and its terminator, as one word
constexpr uint32_t kTargetCount = 6, kTargetEdge = 128, kTargetFormat = 7;
constexpr uint32_t kClearColour = 0xFF808080, kClearColourOnly = 0xF0;
constexpr uint32_t kTextureStatsGrowth = 0x60000;  // six 64 KB targets
constexpr uint32_t kSparkleStatsGrowth = 4096;

// The vertex declarations, each ended by 0xFFFFFFFF.
constexpr uint32_t kMeshListDeclaration[] = {0x20000000, 0x40320000, 0x40320001, 0x40320002, 0x40220003,
                                             0x40320005, 0x40320006, 0x40320004, 0xFFFFFFFF};
constexpr uint32_t kMeshDeclaration[] = {0x20000000, 0x40320000, 0x40320001, 0x40400002,
                                         0x40220003, 0x40220007, 0xFFFFFFFF};
constexpr uint32_t kQuadDeclaration[] = {0x20000000, 0x40320000, 0x40220001, 0xFFFFFFFF};

// Pixel shaders in creation order: handle global, definition.
constexpr uint32_t kPixelShaders[7][2] = {{kAccumulateBShader, 0x29A550}, {kMeshPixelShader, 0x29A3D8},
                                          {kBrightShader, 0x29A640},      {kBlurShader, 0x29A730},
                                          {kMixShader, 0x29A020},         {kAccumulateAShader, 0x29A110},
                                          {kCompositeShader, 0x29A820}};

// The mesh square: position x, y (z 0) and texture coordinate, per vertex.
constexpr float kMeshCorners[4][4] = {{500, -500, 0, 0}, {1500, -500, 1, 0}, {1500, 500, 1, 1}, {500, 500, 0, 1}};
constexpr uint16_t kMeshIndexList[6] = {0, 1, 2, 0, 2, 3};

void AddToWord(uint32_t address, uint32_t amount) { Write32(address, Read32(address) + amount); }

// Appends the text at `name` behind the terminator of the path at `path`, within the
// path's 80 bytes: a name too long for the buffer is cut short there.
void AppendName(uint32_t path, uint32_t name) {
    uint32_t at = 0;
    while (at < kPathBytes - 1 && Read8(path + at) != 0) ++at;
    for (uint32_t i = 0; at < kPathBytes - 1; ++i, ++at) {
        const uint8_t c = Read8(name + i);
        if (c == 0) break;
        Write8(path + at, c);
    }
    Write8(path + at, 0);
}

void CreateVertexShader(GuestContext* ctx, uint32_t return_address, uint32_t room, const uint32_t* tokens, size_t count,
                        uint32_t program, uint32_t handle) {
    for (size_t i = 0; i < count; ++i) Write32(room + 4 * static_cast<uint32_t>(i), tokens[i]);
    CallStdcall(ctx, return_address, d3d_create_vertex_shader, room, program, handle, 0u);
}
}  // namespace

void glow::AppendSparkle(GuestContext* ctx, uint32_t effect, uint32_t x, uint32_t y, uint32_t size,
                         const SparkleAppendReturns& r) {
    const uint32_t first = Read32(effect + kQueueFirst), last = Read32(effect + kQueueLast),
                   end = Read32(effect + kQueueEnd);
    if (last != end) {
        Write32(last, x);
        Write32(last + 4, y);
        Write32(last + 8, size);
        Write32(effect + kQueueLast, last + kSparkleBytes);
        return;
    }
    const uint32_t count = (last - first) / kSparkleBytes, capacity = (end - first) / kSparkleBytes;
    // The guest raises its runtime's length error here; no more than five entries are ever
    // queued, so reaching the bound means the record is corrupt, and the program stops.
    if (count >= kMaxSparkles) FailGuestState(ctx, r.routine, "sparkle queue length error");
    uint32_t grown = capacity + capacity / 2;
    if (grown < count + 1) grown = count + 1;
    if (grown > kMaxSparkles) grown = kMaxSparkles;
    CallCdecl(ctx, r.new_return, mem_operator_new, grown * kSparkleBytes);
    const uint32_t storage = ctx->eax;
    // The game goes on without testing the new storage and would copy the queue to address 0.
    if (storage == 0) FailGuestState(ctx, r.routine, "the sparkle queue's storage could not be allocated");
    for (uint32_t i = 0; i < count * kSparkleBytes; i += 4) Write32(storage + i, Read32(first + i));
    const uint32_t at = storage + count * kSparkleBytes;
    Write32(at, x);
    Write32(at + 4, y);
    Write32(at + 8, size);
    if (first != 0) CallCdecl(ctx, r.delete_return, mem_operator_delete, first);
    Write32(effect + kQueueFirst, storage);
    Write32(effect + kQueueLast, at + kSparkleBytes);
    Write32(effect + kQueueEnd, storage + grown * kSparkleBytes);
}

}  // namespace guest

// cdecl (file name), the destination surface in ebx: eax = the last load's result. The
// name is tried under the media prefix, then under "D:\", in an 80-byte path on the stack.
GUEST_FUNCTION(0x122b90, render_load_surface_from_media) {
    ctx->esp -= kPathBytes;
    const uint32_t path = ctx->esp;
    const uint32_t name = Stack(ctx, kPathBytes + 4);
    for (uint32_t i = 0; i < 13; ++i) Write8(path + i, Read8(kMediaPrefix + i));
    AppendName(path, name);
    CallStdcall(ctx, 0x122bd6, gfx_load_surface_from_file, ctx->ebx, 0u, 0u, path, 0u, 0xFFFFFFFFu, 0u, 0u);
    if (S32(ctx->eax) < 0) {
        Write32(path, kDriveRoot);
        AppendName(path, name);
        CallStdcall(ctx, 0x122c3e, gfx_load_surface_from_file, ctx->ebx, 0u, 0u, path, 0u, 0xFFFFFFFFu, 0u, 0u);
    }
    ctx->esp += kPathBytes;
    return Ret(ctx);
}

// this-call (): the 32 x 32 sparkle texture at +88 with the media image loaded into its
// level 0. No result is examined; the level-0 surface reference is kept.
GUEST_FUNCTION(0x122c60, render_glow_create_sparkle_texture) {
    const uint32_t effect = ctx->ecx;
    const uint32_t context = Read32(effect + kContext);
    Push(ctx, 0);  // the level-0 surface
    const uint32_t surface = ctx->esp;
    CallStdcall(ctx, 0x122c86, gfx_create_texture, Read32(context + kDevice), 32u, 32u, 1u, 0u, kTargetFormat, 1u,
                effect + kSparkleTexture);
    CallStdcall(ctx, 0x122c9a, d3d_texture_get_surface_level, Read32(effect + kSparkleTexture), 0u, surface);
    Push(ctx, ctx->ebx);
    ctx->ebx = Read32(surface);
    CallCdecl(ctx, 0x122cac, render_load_surface_from_media, kSparkleImageName);
    ctx->ebx = Pop(ctx);
    AddToWord(context + kMemoryStats, kSparkleStatsGrowth);
    AddToWord(context + kMemoryStats + 8, kSparkleStatsGrowth);
    ctx->esp += 4;
    return Ret(ctx);
}

// this-call (): releases and re-creates the six targets, clearing each to 0xFF808080;
// eax = 0, or E_FAIL with the message text's address in 0x449a30.
GUEST_FUNCTION(0x122ce0, render_glow_create_targets) {
    const uint32_t effect = ctx->ecx;
    for (uint32_t i = 0; i < kTargetCount; ++i) {
        const uint32_t surface = effect + kSurfaces + 4 * i, texture = effect + kTextures + 4 * i;
        if (Read32(surface) != 0) {
            CallStdcall(ctx, 0x122d0a, d3d_resource_release, Read32(surface));
            Write32(surface, 0);
        }
        if (Read32(texture) != 0) {
            CallStdcall(ctx, 0x122d1c, d3d_resource_release, Read32(texture));
            Write32(texture, 0);
        }
    }
    for (uint32_t i = 0; i < kTargetCount; ++i) {
        const uint32_t surface = effect + kSurfaces + 4 * i, texture = effect + kTextures + 4 * i;
        CallStdcall(ctx, 0x122d50, d3d_create_texture, kTargetEdge, kTargetEdge, 1u, 0u, kTargetFormat, 0u, texture);
        if (S32(ctx->eax) < 0) {
            Write32(kErrorText, kTextureFailedText);
            ctx->eax = kEFail;
            return Ret(ctx);
        }
        CallStdcall(ctx, 0x122d68, d3d_texture_get_surface_level, Read32(texture), 0u, surface);
        if (S32(ctx->eax) < 0) {
            Write32(kErrorText, kSurfaceFailedText);
            ctx->eax = kEFail;
            return Ret(ctx);
        }
        CallStdcall(ctx, 0x122d7a, d3d_set_render_target, Read32(surface), 0u);
        CallStdcall(ctx, 0x122d94, d3d_clear, 0u, 0u, kClearColourOnly, kClearColour, kOne, 0u);
    }
    const uint32_t context = Read32(effect + kContext);
    AddToWord(context + kMemoryStats, kTextureStatsGrowth);
    AddToWord(context + kMemoryStats + 8, kTextureStatsGrowth);
    CallStdcall(ctx, 0x122de6, d3d_set_render_target, Read32(effect + kSavedColour), Read32(effect + kSavedDepth));
    ctx->eax = 0;
    return Ret(ctx);
}

// this-call (render context), ret 4: an empty sparkle queue; eax = this.
GUEST_FUNCTION(0x123fd0, render_glow_construct) {
    Write32(ctx->ecx + kQueueFirst, 0);
    Write32(ctx->ecx + kQueueLast, 0);
    Write32(ctx->ecx + kQueueEnd, 0);
    Write32(ctx->ecx + kContext, Arg(ctx, 0));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}

// this-call (): eax = the quad vertex buffer's negative result when it cannot be created,
// otherwise what the last call left. No other creation result is examined.
GUEST_FUNCTION(0x124980, render_glow_create) {
    const uint32_t effect = ctx->ecx;
    constexpr uint32_t kRoom = 40;  // declaration tokens, then reused for the lock pointer
    ctx->esp -= kRoom;
    const uint32_t room = ctx->esp;

    if (Read32(effect + kQueueFirst) != 0) CallCdecl(ctx, 0x1249a0, mem_operator_delete, Read32(effect + kQueueFirst));
    Write32(effect + kQueueFirst, 0);
    Write32(effect + kQueueLast, 0);
    Write32(effect + kQueueEnd, 0);
    AppendSparkle(ctx, effect, kHalf, kHalf, 0x41200000 /* 10.0 */, {0x124980, 0x1249e8, 0x124a0a});

    Write32(effect + kAccumulateWeight, kHalf);
    Write32(effect + kPull, kHalf);
    Write32(effect + kBrightWeight, kHalf);
    Write8(effect + kAddressing, 1);
    Write8(effect + kCompositeOn, 1);
    Write8(effect + 129, 0);
    Write8(effect + 164, 1);
    Write32(effect + 344, 1);
    Write32(effect + 144, 0);
    Write32(effect + kFrameMode, 0);
    Write32(effect + 168, 0x3F4CCCCD);  // 0.8
    Write32(effect + 136, 20);
    Write32(effect + kMixWeight, 0x3E800000);       // 0.25
    Write32(effect + kSpawnThreshold, 0x3BA3D70A);  // 0.005
    Write32(effect + 116, 0);
    Write32(effect + 120, 0);

    CreateVertexShader(ctx, 0x124ab0, room, kMeshListDeclaration, std::size(kMeshListDeclaration), 0x29A200,
                       kMeshListShader);
    CreateVertexShader(ctx, 0x124ae8, room, kMeshDeclaration, std::size(kMeshDeclaration), 0x29A9D8, kMeshShader);
    Write32(kQuadShader, 0);
    CreateVertexShader(ctx, 0x124b20, room, kQuadDeclaration, std::size(kQuadDeclaration), 0x29A910, kQuadShader);
    for (uint32_t i = 0; i < 7; ++i)
        CallStdcall(ctx, 0x124b6a + 14 * i, d3d_create_pixel_shader, kPixelShaders[i][1], kPixelShaders[i][0]);

    CallStdcall(ctx, 0x124bcc, d3d_get_render_target, effect + kSavedColour);
    CallStdcall(ctx, 0x124bda, d3d_get_depth_stencil_surface, effect + kSavedDepth);
    ctx->ecx = effect;
    Call(ctx, 0x124be4, render_glow_create_sparkle_texture);
    for (uint32_t i = 0; i < 6; ++i) {
        Write32(effect + kTextures + 4 * i, 0);
        Write32(effect + kSurfaces + 4 * i, 0);
    }
    ctx->ecx = effect;
    Call(ctx, 0x124c1a, render_glow_create_targets);

    const uint32_t context = Read32(effect + kContext);
    const uint32_t data = room;  // the lock's data pointer
    CallStdcall(ctx, 0x124c36, d3d_create_vertex_buffer, 80u, 0x208u, 0u, 0u, effect + kQuad);
    if (S32(ctx->eax) < 0) {
        ctx->esp += kRoom;
        return Ret(ctx);
    }
    AddToWord(context + kDynamicPoolStat1, 80);
    if (Read32(effect + kQuad) != 0) {
        Write32(data, 0);
        CallStdcall(ctx, 0x124c6c, d3d_vertex_buffer_lock, Read32(effect + kQuad), 0u, 80u, data, 0u);
        const uint32_t v = Read32(data);
        // A lock that gave no data leaves the vertices unwritten rather than writing at 0.
        if (v != 0) {
            const uint32_t a = Read32(kQuadCornerA), c1 = Read32(kQuadCornerC1), b = Read32(kQuadCornerB);
            const uint32_t corners[4][4] = {{a, a, b, c1}, {c1, a, c1, c1}, {c1, c1, c1, b}, {a, c1, b, b}};
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t at = v + 20 * i;
                Write32(at, corners[i][0]);
                Write32(at + 4, corners[i][1]);
                Write32(at + 8, 0);
                Write32(at + 12, corners[i][2]);
                Write32(at + 16, corners[i][3]);
            }
        }
    }
    CallThiscall(ctx, 0x124d10, render_glow_set_filter_constants, effect, 128u, 128u);

    Write32(effect + kStage3Texture, 0);
    CallStdcall(ctx, 0x124d30, d3d_create_vertex_buffer, 320u, 8u, 0u, 0u, effect + kMeshVertices);
    AddToWord(context + kDynamicPoolStat1, 80);  // 80, as the quad buffer, not the mesh's 320 bytes
    Write32(data, 0);
    CallStdcall(ctx, 0x124d5a, d3d_vertex_buffer_lock, Read32(effect + kMeshVertices), 0u, 320u, data, 0u);
    if (const uint32_t v = Read32(data); v != 0) {
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t at = v + 80 * i;
            const uint32_t words[11] = {
                F32Word(kMeshCorners[i][0]), F32Word(kMeshCorners[i][1]), 0, 0, 0, kOne, kOne, kOne, kOne,
                F32Word(kMeshCorners[i][2]), F32Word(kMeshCorners[i][3])};
            for (uint32_t k = 0; k < 11; ++k) Write32(at + 4 * k, words[k]);
        }
    }
    CallStdcall(ctx, 0x124e40, d3d_create_index_buffer, 12u, 0u, 0x65u, 0u, effect + kMeshIndices);
    // A buffer that was not made (or has no data) is left unwritten rather than written at 0.
    if (const uint32_t buffer = Read32(effect + kMeshIndices); buffer != 0) {
        if (const uint32_t indices = Read32(buffer + 4); indices != 0)
            for (uint32_t i = 0; i < 6; ++i) Write16(indices + 2 * i, kMeshIndexList[i]);
    }
    CallCdecl(ctx, 0x124e70, render_build_tangent_space, Read32(effect + kMeshVertices), 4u,
              Read32(effect + kMeshIndices), 6u);
    ctx->esp += kRoom;
    return Ret(ctx);
}

GUEST_UNTRANSLATED_ENTRY(0x124b5b, render_glow_create_124b5b);
