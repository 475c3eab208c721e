// The render driver: the engine object whose virtual methods draw through the render
// context it owns at +416. Transforms, frame and state methods, visibility tests, keeping
// the displayed image across a restart, compiled index push buffers and the release of
// a key's cached resources, console commands, the statistics text, the signal object,
// the upload and binding of vertex streams through a pool of buffers per stream, and the
// driver record itself: its class, construction, initialisation, shutdown and vertex rings.
// Then the drawing: texture binding and upload, lines and point batches, textured
// primitives, lights, frame start with effect accumulation, the back-buffer capture and
// packed images, mesh sections and lit mesh draw records.
// Calls push return addresses chosen inside the calling routine's range. The image gives
// no frame handler for the guard frames: each registers the host frame handler, and a
// routine whose catch funclets name it (they follow the routine) keeps a host guard with
// that name in its frame.
#include <algorithm>
#include <bit>

#include "guest/console/direct3d/device.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13470, math_tan);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x90f30, cast_to_object60);
GUEST_EXTERN(0x11b0d0, render_resource_cache_find);
GUEST_EXTERN(0x11b270, render_resource_cache_remove);
GUEST_EXTERN(0x11ee20, render_context_release_cached);
GUEST_EXTERN(0x11f080, render_batch_array_clear_items);
GUEST_EXTERN(0x11f0d0, render_set_view_projection);
GUEST_EXTERN(0x11f160, render_frame_end);
GUEST_EXTERN(0x120020, render_set_vertex_shader);
GUEST_EXTERN(0x120080, render_set_stream_source);
GUEST_EXTERN(0x1200f0, render_set_blend_flags);
GUEST_EXTERN(0x120970, render_has_texture_key);
GUEST_EXTERN(0x121440, render_flush_batches);
GUEST_EXTERN(0x183aed, gfx_build_indexed_draw);
GUEST_EXTERN(0x1aefd0, d3d_set_transform);
GUEST_EXTERN(0x1af150, d3d_get_report_record);
GUEST_EXTERN(0x1af1c0, d3d_get_report_result);
GUEST_EXTERN(0x1afa30, d3d_copy_rects);
GUEST_EXTERN(0x1afd30, d3d_set_viewport);
GUEST_EXTERN(0x1b0b80, d3d_resource_release);
GUEST_EXTERN(0x1b0c60, d3d_resource_register);
GUEST_EXTERN(0x1b0f90, d3d_create_standalone_surface);
GUEST_EXTERN(0x1b1020, d3d_physical_alloc);
GUEST_EXTERN(0x1b1040, d3d_physical_free);
GUEST_EXTERN(0x1b1430, d3d_set_fog_color);
GUEST_EXTERN(0x1b1910, d3d_set_texcoord_index);
GUEST_EXTERN(0x1b25d0, d3d_draw_indexed_vertices);
GUEST_EXTERN(0x1b35f0, d3d_clear);
GUEST_EXTERN(0x1b4de0, d3d_kick_off);
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b5280, d3d_block_until_idle);
GUEST_EXTERN(0x1b6d60, d3d_linear_format);
GUEST_EXTERN(0x1b79a0, d3d_flip_pending);
GUEST_EXTERN(0x1c0998, gfx_matrix_transpose);
GUEST_EXTERN(0x1c0a05, gfx_matrix_inverse);
GUEST_EXTERN(0x1c0ffa, gfx_matrix_multiply);

namespace guest {
namespace {
// RenderDriver fields.
constexpr uint32_t kDrvWord76 = 76, kDrvWord392 = 392, kDrvWord396 = 396, kDrvWord400 = 400, kDrvWord404 = 404;
constexpr uint32_t kDrvContext = 416, kDrvView = 420, kDrvInverseView = 484, kDrvProjection = 548,
                   kDrvWorld = 612, kDrvSceneCoords = 676;
constexpr uint32_t kDrvFogOn = 756, kDrvCubeBuffer = 776, kDrvCubeIndices = 780;
constexpr uint32_t kDrvIndexSource = 812, kDrvCompiledInUse = 816, kDrvCompiledAllowed = 872;
constexpr uint32_t kDrvResourceCache = 864;
// Virtual slots of the driver.
constexpr uint32_t kSlotDrawBatch = 39, kSlotDrawPrimitive = 50, kSlotColourWrites = 89, kSlotIndexSource = 95,
                   kSlotStreamEntry = 113;

// RenderContext statistics (signed byte counts).
constexpr uint32_t kCtxBufferBytes = 468, kCtxStreamBytes = 476;

// The graphics library's render-state shadow words.
constexpr uint32_t kDirty = 0x1BD430, kTextureTransformFlags = 0x1BD48C, kDepthWrite = 0x1BD738,
                   kColourWrite = 0x1BD744, kFogEnable = 0x1BD780, kFogMode = 0x1BD784, kFogStart = 0x1BD788,
                   kFogEnd = 0x1BD78C, kStatePair = 0x1BD7A8, kStatePairNot = 0x1BD7CC, kBoxColour = 0x1BD7DC;
constexpr uint32_t kDirtyStates = 0x1000, kDirtyFog = 0x2000, kDirtyTextureTransform = 0x400, kDirtyPair = 0x1200;
// Push-buffer methods as (count << 18) | method.
constexpr uint32_t kPushColourMask = 0x40358, kPushDepthMask = 0x4035C, kPushClearReport = 0x817C8,
                   kPushPixelCountOff = 0x817CC;

constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kAllocatorGlobal = 0x2961A0, kAllocTag = 0x2295B8;
constexpr uint32_t kOne = 0x3F800000;  // 1.0f, pushed as an immediate

uint32_t Context(uint32_t driver) { return Read32(driver + kDrvContext); }
void AddTo(uint32_t address, uint32_t v) { Write32(address, Read32(address) + v); }
uint32_t PageRound(uint32_t bytes) { return (bytes + 4095) & 0xFFFFF000u; }
uint32_t SignWord(uint32_t v) { return S32(v) < 0 ? 0xFFFFFFFFu : 0u; }
void Allocate(GuestContext* ctx, uint32_t return_address, uint32_t size) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, 0), allocator, size, kAllocTag);
}
void Free(GuestContext* ctx, uint32_t return_address, uint32_t block) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, 2), allocator, block);
}

// Words written straight into the push buffer, after making room when the write pointer
// has reached the limit.
void PushWords(GuestContext* ctx, uint32_t return_address, std::initializer_list<uint32_t> words) {
    uint32_t device = D3dDevicePointer();
    if (Read32(device + kDevWritePointer) >= Read32(device + kDevLimit)) {
        Call(ctx, return_address, d3d_push_buffer_make_space);
        device = D3dDevicePointer();
    }
    uint32_t p = Read32(device + kDevWritePointer);
    for (uint32_t w : words) {
        Write32(p, w);
        p += 4;
    }
    Write32(device + kDevWritePointer, p);
}

// The case a jump table of the image picks, for a table whose case bodies differ only by
// their rank: the distinct targets in address order are cases 0, 1, ... A target outside
// the routine [first, last) is the jump-table failure. An index past the table's entries
// reads the word behind them, as the guest's indexed jump does.
uint32_t JumpTableRank(GuestContext* ctx, uint32_t table, uint32_t entries, uint32_t index, uint32_t first,
                       uint32_t last, uint32_t jmp_address) {
    uint32_t targets[32];
    for (uint32_t i = 0; i < entries; ++i) {
        targets[i] = JumpTableTarget(table, i);
        if (targets[i] < first || targets[i] >= last) FailJumpTable(ctx, jmp_address, targets[i]);
    }
    const uint32_t target = JumpTableTarget(table, index);
    if (target < first || target >= last) FailJumpTable(ctx, jmp_address, target);
    std::sort(targets, targets + entries);
    uint32_t rank = 0;
    for (uint32_t i = 0; i < entries && targets[i] < target; ++i)
        if (i == 0 || targets[i] != targets[i - 1]) ++rank;
    return rank;
}

// Dot product of two 3-vectors of f32 in double.
double Dot(uint32_t a, uint32_t b) {
    return double{ReadF32(a)} * ReadF32(b) + double{ReadF32(a + 4)} * ReadF32(b + 4) +
           double{ReadF32(a + 8)} * ReadF32(b + 8);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Transforms

// this-call (scene frame), ret 4.
GUEST_FUNCTION(0x1262f0, render_set_viewport) {
    const uint32_t frame = Arg(ctx, 0);
    for (uint32_t i = 0; i < 48; i += 4) Write32(ctx->ecx + kDrvSceneCoords + i, Read32(frame + 52 + i));
    ctx->esp -= 24;
    const uint32_t viewport = ctx->esp;
    for (uint32_t i = 0; i < 16; i += 4) Write32(viewport + i, Read32(frame + 168 + i));
    Write32(viewport + 16, 0);
    Write32(viewport + 20, kOne);
    CallStdcall(ctx, 0x126349, d3d_set_viewport, viewport);
    ctx->esp += 24;
    return Ret(ctx, 4);
}

// this-call (scene frame), ret 4: view, inverse view and projection.
GUEST_FUNCTION(0x126380, render_set_view) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t frame = Stack(ctx, 8);
    const uint32_t origin = frame + 52, x = frame + 64, y = frame + 76, z = frame + 88;
    const uint32_t view = ctx->esi + kDrvView;
    for (uint32_t i = 0; i < 64; i += 4) Write32(view + i, 0);
    for (uint32_t r = 0; r < 3; ++r) {
        WriteF32(view + 16 * r, ReadF32(x + 4 * r));
        WriteF32(view + 16 * r + 4, -ReadF32(y + 4 * r));
        WriteF32(view + 16 * r + 8, ReadF32(z + 4 * r));
    }
    WriteF32(view + 48, static_cast<float>(-Dot(origin, x)));
    WriteF32(view + 52, static_cast<float>(Dot(origin, y)));
    WriteF32(view + 56, static_cast<float>(-Dot(origin, z)));
    Write32(view + 60, kOne);
    CallStdcall(ctx, 0x12649a, gfx_matrix_inverse, ctx->esi + kDrvInverseView, 0u, view);

    const uint32_t projection = ctx->esi + kDrvProjection;
    for (uint32_t i = 0; i < 64; i += 4) Write32(projection + i, 0);
    const uint32_t actor = Read32(Read32(frame) + 48);
    const double angle = double{ReadF32(actor + 1400)} * ReadF64(0x245818);
    CallCdecl(ctx, 0x1264d5, math_tan, F32Word(static_cast<float>(angle)));
    const double c = double{ReadF32(0x22F1D4)} / FpuPop(ctx);
    WriteF32(projection + 0, static_cast<float>(c));
    WriteF32(projection + 20, static_cast<float>(c / ReadF32(frame + 188) * ReadF32(frame + 184)));
    Write32(projection + 40, 0x3F800100);  // 1.000030517578125
    Write32(projection + 44, kOne);
    Write32(projection + 56, 0xBF800100);
    CallThiscall(ctx, 0x1265c1, render_set_view_projection, Context(ctx->esi), view, projection);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (not read, coordinate system), ret 8: the world matrix of an object.
GUEST_FUNCTION(0x126a90, render_set_world_coords) {
    const uint32_t coords = Arg(ctx, 1);
    const uint32_t origin = coords, x = coords + 12, y = coords + 24, z = coords + 36;
    const uint32_t world = ctx->ecx + kDrvWorld;
    for (uint32_t r = 0; r < 3; ++r) {
        Write32(world + 16 * r, Read32(x + 4 * r));
        Write32(world + 16 * r + 4, Read32(y + 4 * r));
        Write32(world + 16 * r + 8, Read32(z + 4 * r));
        Write32(world + 16 * r + 12, 0);
    }
    WriteF32(world + 48, static_cast<float>(-Dot(origin, x)));
    WriteF32(world + 52, static_cast<float>(-Dot(origin, y)));
    WriteF32(world + 56, static_cast<float>(-Dot(origin, z)));
    Write32(world + 60, kOne);
    CallStdcall(ctx, 0x126b7c, d3d_set_transform, 6u, world);
    return Ret(ctx, 8);
}

// this-call (viewport object, out width, out height, out x scale, out y scale), ret 20.
GUEST_FUNCTION(0x126660, render_get_view_scale) {
    const uint32_t viewport = Arg(ctx, 0);
    const uint32_t w = Read32(viewport + 48), h = Read32(viewport + 52);
    Write32(Arg(ctx, 1), w);
    Write32(Arg(ctx, 2), h);
    const double k = ReadF32(0x22F1D4);
    WriteF32(Arg(ctx, 3), static_cast<float>(k / (static_cast<double>(S32(w)) * ReadF32(viewport + 40))));
    WriteF32(Arg(ctx, 4), static_cast<float>(k / (static_cast<double>(S32(h)) * ReadF32(viewport + 44))));
    return Ret(ctx, 20);
}

// this-call (stage, matrix or 0, mode, coordinate index), ret 16.
GUEST_FUNCTION(0x126b90, render_set_texture_transform) {
    HostNamedFrameEnter(ctx, 0x256ac8, 0x90);
    SetTryState(ctx, 0);
    const uint32_t identity = ctx->ebp - 0x98, product = ctx->ebp - 0x58;
    const uint32_t stage = Read32(ctx->ebp + 8), mode = Read32(ctx->ebp + 0x10);
    uint32_t matrix = Read32(ctx->ebp + 0xC), index = Read32(ctx->ebp + 0x14);
    const uint32_t driver = ctx->ecx;
    ctx->esi = driver;
    bool is_identity = false;
    uint32_t count = 2;
    if (matrix == 0) {
        for (uint32_t i = 0; i < 16; ++i) Write32(identity + 4 * i, i % 5 == 0 ? kOne : 0u);
        matrix = identity;
        is_identity = true;
    }
    if (mode == 0) {
        if (index == 0xFFFFFFFFu) index = stage;
        CallStdcall(ctx, 0x126c4e, d3d_set_texcoord_index, stage, index);
    } else if (mode == 1) {
        CallStdcall(ctx, 0x126c7a, gfx_matrix_multiply, product, ctx->esi + kDrvInverseView, matrix);
        CallStdcall(ctx, 0x126c8e, d3d_set_texcoord_index, stage, stage | 0x20000u);
        matrix = product;
    } else if (mode == 2) {
        CallStdcall(ctx, 0x126cba, gfx_matrix_multiply, product, ctx->esi + kDrvView, matrix);
        CallStdcall(ctx, 0x126cc8, gfx_matrix_transpose, product, product);
        CallStdcall(ctx, 0x126cdc, d3d_set_texcoord_index, stage, stage | 0x30000u);
        count = 3;
        matrix = product;
    }
    if (stage <= 3) {
        const uint32_t s = JumpTableRank(ctx, 0x126EA0, 4, stage, 0x126b90, 0x126ea0, 0x126cf0);
        CallStdcall(ctx, 0x126d08 + 0x40 * s, d3d_set_transform, 2 + s, matrix);
        Write32(kDirty, Read32(kDirty) | kDirtyTextureTransform);
        Write32(kTextureTransformFlags + 128 * s, is_identity ? 0u : count);
    }
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 16);
}

GUEST_RETHROW_FUNCLET(0x126e6f, render_set_texture_transform_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x126e83, render_set_texture_transform_unwind_funclet, 0x256ac8);

// ---------------------------------------------------------------------------
// Frame, render-state and visibility-test methods

// this-call (present flag), ret 4.
GUEST_FUNCTION(0x125cb0, render_driver_end_frame) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x125cbb, render_flush_batches, Context(ctx->esi));
    CallThiscall(ctx, 0x125cca, render_frame_end, Context(ctx->esi), Stack(ctx, 8));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: draws the queued batches and empties their lists.
GUEST_FUNCTION(0x125ce0, render_driver_flush) {
    GuardFrameEnter(ctx, kHostFrameHandler, 4);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x125d0a, render_flush_batches, Context(ctx->esi));
    CallThiscall(ctx, 0x125d15, render_batch_array_clear_items, Context(ctx->esi));
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
void ResetCounters(uint32_t driver) {
    Write32(driver + kDrvWord392, 0);
    Write32(driver + kDrvWord396, 0xFFFFFFFFu);
    Write32(driver + kDrvWord400, 0);
    Write32(driver + kDrvWord404, 0);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x125d70, render_driver_reset_state) {
    ResetCounters(ctx->ecx);
    CallThiscall(ctx, 0x125d95, render_set_blend_flags, Context(ctx->ecx), 0u, 0u);
    return Ret(ctx);
}

GUEST_FUNCTION(0x125da0, render_driver_reset_counters) {
    ResetCounters(ctx->ecx);
    return Ret(ctx);
}

// this-call with 48 bytes of arguments, passed on unchanged to the driver's slot 39.
GUEST_FUNCTION(0x125dc0, render_driver_forward_39) {
    for (int i = 0; i < 12; ++i) Push(ctx, Stack(ctx, 48));  // the same 12 words, last first
    Call(ctx, 0x125e2a, VirtualTarget(ctx->ecx, kSlotDrawBatch));
    return Ret(ctx, 48);
}

GUEST_FUNCTION(0x125e30, render_driver_ignore_44) { return Ret(ctx, 44); }

// this-call (scene frame), ret 4: clears the colour target to the level's colour.
GUEST_FUNCTION(0x125e40, render_clear_colour) {
    const uint32_t colour = Read32(Read32(Read32(Read32(Arg(ctx, 0)) + 48) + 540) + 1264);
    CallStdcall(ctx, 0x125e65, d3d_clear, 0u, 0u, 0xF0u, colour, kOne, 0u);
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// this-call (colour, range start, range end), ret 12. The driver is kept in esi across the
// fog colour's call, which leaves ecx as it likes (its push-buffer service returns with
// ecx = the graphics device). Entry 1 continues after that call: the caller's esi at
// [esp], esi = the driver, the arguments above the return address.
void SetFogBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_colour;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(kDirty, Read32(kDirty) | kDirtyFog);
    Write32(kFogMode, 3);
    CallStdcall(ctx, 0x125e99, d3d_set_fog_color, Stack(ctx, 8));
after_colour:
    Write32(kDirty, Read32(kDirty) | kDirtyFog);
    Write32(kFogStart, Stack(ctx, 0xC));
    Write32(kFogEnd, Stack(ctx, 0x10));
    Write32(kFogEnable, 1);
    Write32(ctx->esi + kDrvFogOn, 1);
    ctx->esi = Pop(ctx);
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x125e70, render_set_fog) { SetFogBody(ctx, 0); }
GUEST_ENTRY(0x125e99, render_set_fog_125e99) { SetFogBody(ctx, 1); }

GUEST_FUNCTION(0x125ed0, render_clear_fog) {
    Write32(kDirty, Read32(kDirty) | kDirtyFog);
    Write32(kFogEnable, 0);
    Write32(ctx->ecx + kDrvFogOn, 0);
    return Ret(ctx);
}

// this-call (not read), ret 4: clears depth and stencil.
GUEST_FUNCTION(0x125ef0, render_clear_depth) {
    CallStdcall(ctx, 0x125f05, d3d_clear, 0u, 0u, 3u, 0u, kOne, 0u);
    return Ret(ctx, 4);
}

// this-call, ret 8: assertions of two methods this driver does not offer.
GUEST_FUNCTION(0x125f10, render_driver_assert_125f10) {
    CallCdecl(ctx, 0x125f24, guest_assert_fail, 0x2401E8u, 0x256198u, 1783u);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x125f30, render_driver_assert_125f30) {
    CallCdecl(ctx, 0x125f44, guest_assert_fail, 0x2401E8u, 0x256198u, 1787u);
    return Ret(ctx, 8);
}

// this-call (a, b), ret 8: the driver's slot 50 with (a, b, 0, 0, 0).
GUEST_FUNCTION(0x126120, render_driver_forward_50) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    CallThiscall(ctx, 0x126135, VirtualTarget(ctx->ecx, kSlotDrawPrimitive), ctx->ecx, a, b, 0u, 0u, 0u);
    return Ret(ctx, 8);
}

// this-call (texture description), ret 4.
GUEST_FUNCTION(0x126360, render_texture_is_resident) {
    const uint32_t desc = Arg(ctx, 0);
    CallThiscall(ctx, 0x126375, render_has_texture_key, Context(ctx->ecx), Read32(desc + 4), Read32(desc + 8));
    return Ret(ctx, 4);
}

// this-call (colour flag), ret 4: depth writes off, and colour writes unless the flag asks.
GUEST_FUNCTION(0x126800, render_begin_depth_pass) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x126816, render_set_blend_flags, Context(ctx->esi), 0x40000100u, 0u);
    if (Stack(ctx, 8) != 0) {
        CallThiscall(ctx, 0x126826, VirtualTarget(ctx->esi, kSlotColourWrites), ctx->esi, 1u);
    } else {
        PushWords(ctx, 0x126838, {kPushColourMask, 0});
        Write32(kColourWrite, 0);
    }
    PushWords(ctx, 0x12684b, {kPushDepthMask, 0});
    Write32(kDepthWrite, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x126860, render_end_depth_pass) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x126872, render_set_blend_flags, Context(ctx->esi), 0u, 0u);
    PushWords(ctx, 0x126884, {kPushColourMask, 0x01010101});
    Write32(kColourWrite, 0x01010101);
    PushWords(ctx, 0x12689d, {kPushDepthMask, 1});
    Write32(kDepthWrite, 1);
    CallThiscall(ctx, 0x1268b8, VirtualTarget(ctx->esi, kSlotColourWrites), ctx->esi, 0u);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Starts counting pixels: clear report value 1, pixel count on.
GUEST_FUNCTION(0x1268c0, render_visibility_begin) {
    PushWords(ctx, 0x1268c5, {kPushClearReport, 1, 1});
    return Ret(ctx);
}

// this-call (test index), ret 4: eax = 0, or 0x8007000E without a report slot.
GUEST_FUNCTION(0x1268d0, render_visibility_end) {
    CallStdcall(ctx, 0x1268d5, d3d_get_report_record, Arg(ctx, 0));
    if (ctx->eax == 0) {
        ctx->eax = 0x8007000E;
        return Ret(ctx, 4);
    }
    PushWords(ctx, 0x1268d6, {kPushPixelCountOff, 0, (ctx->eax & 0x02FFFFFF) | 0x01000000});
    ctx->ecx = D3dDevicePointer();  // the kick-off's this is the graphics device
    Call(ctx, 0x1268d7, d3d_kick_off);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// this-call (test index), ret 4: eax = the pixel count, or -1 before the report arrives.
GUEST_FUNCTION(0x1268e0, render_visibility_result) {
    Push(ctx, 0);  // the count
    const uint32_t count = ctx->esp;
    CallStdcall(ctx, 0x1268f4, d3d_get_report_result, Stack(ctx, 8), count, 0u);
    ctx->eax = ctx->eax != 0 ? 0xFFFFFFFFu : Read32(count);
    ctx->esp += 4;
    return Ret(ctx, 4);
}

// this-call (not read, box {min xyz, max xyz}, colour), ret 12: the unit cube over the box.
GUEST_FUNCTION(0x126910, render_draw_box) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 64;
    const uint32_t m = ctx->esp;
    const uint32_t box = Stack(ctx, 64 + 12), colour = Stack(ctx, 64 + 16);
    for (uint32_t i = 0; i < 64; i += 4) Write32(m + i, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        WriteF32(m + 20 * i, ReadF32(box + 12 + 4 * i) - ReadF32(box + 4 * i));
        Write32(m + 48 + 4 * i, Read32(box + 4 * i));
    }
    Write32(m + 60, kOne);
    CallStdcall(ctx, 0x1269a4, d3d_set_transform, 6u, m);
    CallThiscall(ctx, 0x1269b6, render_set_stream_source, Context(ctx->esi), 0u, Read32(ctx->esi + kDrvCubeBuffer),
                 32u);
    CallThiscall(ctx, 0x1269c4, render_set_vertex_shader, Context(ctx->esi), 0x242u);
    Write32(kDirty, Read32(kDirty) | kDirtyStates);
    Write32(kBoxColour, colour | 0xFF000000u);
    CallStdcall(ctx, 0x1269f2, d3d_draw_indexed_vertices, 6u, 12u, ctx->esi + kDrvCubeIndices);
    ctx->esp += 64;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (index source), ret 4: kept for compiled push buffers when they are allowed,
// otherwise the driver's slot 95 takes it.
GUEST_FUNCTION(0x126eb0, render_set_index_source) {
    if (Read32(ctx->ecx + kDrvCompiledAllowed) == 0) return TailCall(ctx, VirtualTarget(ctx->ecx, kSlotIndexSource));
    Write32(ctx->ecx + kDrvIndexSource, Arg(ctx, 0));
    Write32(ctx->ecx + kDrvCompiledInUse, 1);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x126ee0, render_clear_index_source) {
    Write32(ctx->ecx + kDrvIndexSource, Arg(ctx, 0));
    Write32(ctx->ecx + kDrvCompiledInUse, 0);
    return Ret(ctx, 4);
}

// this-call (value), ret 4: the value and whether it is 0.
GUEST_FUNCTION(0x126ff0, render_set_state_pair) {
    const uint32_t v = Arg(ctx, 0);
    Write32(kDirty, Read32(kDirty) | kDirtyPair);
    Write32(kStatePair, v);
    Write32(kStatePairNot, v == 0 ? 1u : 0u);
    Write32(kDirty, Read32(kDirty) | kDirtyStates);
    return Ret(ctx, 4);
}

// this-call (value), ret 4: eax = 1 when +76 is set and differs from the value.
GUEST_FUNCTION(0x1270c0, render_driver_current_differs) {
    const uint32_t current = Read32(ctx->ecx + kDrvWord76);
    ctx->eax = current != 0 && current != Arg(ctx, 0) ? 1u : 0u;
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// Keeping the displayed image across a restart

namespace guest {
namespace {
constexpr uint32_t kSlotGetSavedData = 0x229574, kSlotFreeContiguous = 0x229464, kSlotSetSavedData = 0x229580,
                   kSlotSetDisplayMode = 0x22957C, kSlotAllocationSize = 0x22945C, kSlotPersistMemory = 0x2294A0;
// The display block lies inline in the device record at +9192; its first word is the
// register base that the display mode is programmed through.
constexpr uint32_t kDevCanPersist = 1460, kDevFrontBuffer = 8704, kDevDisplayState = 9192, kDevDisplayMode = 9200;
constexpr uint32_t kFormatBitsTable = 0x1BC278;

uint32_t Kernel(GuestContext* ctx, uint32_t ret, uint32_t slot, std::initializer_list<uint32_t> args) {
    for (size_t i = args.size(); i > 0; --i) Push(ctx, args.begin()[i - 1]);
    Call(ctx, ret, Read32(slot));
    return ctx->eax;
}

uint32_t SurfaceWidthLog2(uint32_t s) { return (Read32(s + 12) >> 20) & 15; }

uint32_t SurfacePitch(uint32_t s) {
    if (Read32(s + 16) != 0) return (Read8(s + 19) + 1u) * 64;
    const uint32_t k = SurfaceWidthLog2(s), format = Read8(s + 13);
    if (format == 0xC) return Shl<uint32_t>(2u, k);
    if (format == 0xE || format == 0xF) return Shl<uint32_t>(4u, k);
    return Shl<uint32_t>(Read8(kFormatBitsTable + format) & 0x3Cu, k) >> 3;
}
}  // namespace
}  // namespace guest

// this-call: eax = 0, a negative result, or 0x80004005 when the display cannot be kept.
GUEST_FUNCTION(0x1270e0, render_driver_persist_display) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);  // the new surface
    const uint32_t surface = ctx->esp;
    CallThiscall(ctx, 0x1270e5, render_context_release_cached, Context(ctx->ecx));
    const uint32_t kept = Kernel(ctx, 0x1270e6, kSlotGetSavedData, {});
    if (kept != 0) {
        Kernel(ctx, 0x1270e7, kSlotFreeContiguous, {kept});
        Kernel(ctx, 0x1270e8, kSlotSetSavedData, {0});
    }
    const uint32_t device = D3dDevicePointer();
    ctx->esi = device;
    if (Read32(device + kDevCanPersist) == 0) {
        ctx->eax = 0x80004005;
    } else {
        do {
            CallThiscall(ctx, 0x1270e9, d3d_flip_pending, ctx->esi + kDevDisplayState);
            YieldCheck(ctx);
        } while (ctx->eax != 0);
        const uint32_t front = Read32(ctx->esi + kDevFrontBuffer);
        uint32_t width, height;
        const uint32_t size = Read32(front + 16);
        if (size != 0) {
            width = (size & 0xFFF) + 1;
            height = ((size >> 12) & 0xFFF) + 1;
        } else {
            width = Shl<uint32_t>(1u, SurfaceWidthLog2(front));
            const uint32_t h = Read8(front + 15) & 15;
            height = h != 0 ? 1u << h : 1u;
        }
        CallStdcall(ctx, 0x1270ea, d3d_create_standalone_surface, width, height, static_cast<uint32_t>(Read8(front + 13)),
                    surface);
        if (S32(ctx->eax) >= 0) {
            const uint32_t s = Read32(surface);
            CallStdcall(ctx, 0x1270eb, d3d_copy_rects, front, 0u, 0u, s, 0u);
            Call(ctx, 0x1270ec, d3d_block_until_idle);
            uint32_t step = 0;
            do {
                const uint32_t pitch = SurfacePitch(s);
                CallStdcall(ctx, 0x1270ed, d3d_linear_format, static_cast<uint32_t>(Read8(s + 13)));
                step = Kernel(ctx, 0x1270ee, kSlotSetDisplayMode,
                              {Read32(ctx->esi + kDevDisplayState), step,
                               Read32(ctx->esi + kDevDisplayMode), ctx->eax, pitch, Read32(s + 4)});
                YieldCheck(ctx);
            } while (step != 0);
            const uint32_t bytes = Kernel(ctx, 0x1270ef, kSlotAllocationSize, {s});
            Kernel(ctx, 0x1270ef, kSlotPersistMemory, {s, bytes, 1});
            Kernel(ctx, 0x1270ef, kSlotSetSavedData, {s});
            ctx->eax = 0;
        }
    }
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Compiled index push buffers and the release of cached resources

namespace guest {
namespace {
// RenderStreamEntry fields.
constexpr uint32_t kEntryOwner = 0, kEntryCurrent = 4, kEntryBuffers = 12, kEntryRevision = 76, kEntrySizes = 80;
constexpr uint32_t kEntryBuffersMax = 16;
// Index source fields.
constexpr uint32_t kSourceRevision = 40, kSourceIndices = 44, kSourceSize = 48;
constexpr uint32_t kStreamCategory = 56;
constexpr uint32_t kNeedsMoreRoom = 0x88760829u;
constexpr uint32_t kUnknownKindFormat = 0x257238;
constexpr uint32_t kPushBufferCommon = 0x00020001;
constexpr uint32_t kCategoryTable = 0x129BB8;
// The category counters in the order of their cases in the routine.
constexpr uint32_t kCategoryCounters[] = {480, 488, 484, 492, 0};
}  // namespace
}  // namespace guest

// this-call (index source, kind 0 list / 1 strip, first index, index count), ret 16:
// eax = the compiled push-buffer resource of that range, rebuilt when the source's
// revision changed. Other kinds are logged and compiled as a list. Without physical
// memory for the fragment eax = 0 and the entry keeps its revision, so the next call tries
// again (the game would build the fragment at address 0).
GUEST_FUNCTION(0x128c20, render_get_index_push_buffer) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    Push(ctx, 0);  // the fragment size
    const uint32_t size = ctx->esp;
    ctx->ebp = ctx->ecx;
    const uint32_t source = Stack(ctx, 0x18), kind = Stack(ctx, 0x1C), first = Stack(ctx, 0x20),
                   count = Stack(ctx, 0x24);
    // The three values' sign extensions are ORed into the high word.
    const uint32_t key_high = (first << 8) | kind | SignWord(source) | SignWord(first) | SignWord(kind);
    CallThiscall(ctx, 0x128c5a, VirtualTarget(ctx->ebp, kSlotStreamEntry), ctx->ebp, source, source, key_high);
    ctx->esi = ctx->eax;
    const uint32_t current = ctx->esi + kEntryBuffers + 4 * Read32(ctx->esi + kEntryCurrent);
    uint32_t primitive = 5;
    ctx->edi = 0;  // the trial buffer
    ctx->ebx = 0;  // the final buffer
    if (Read32(ctx->esi + kEntryRevision) == Read32(source + kSourceRevision)) {
        ctx->eax = Read32(current);
        goto done;
    }
    if (Read32(current) != 0) {
        CallStdcall(ctx, 0x128c8b, d3d_resource_release, Read32(current));
        Write32(current, 0);
    }
    if (kind == 1) {
        primitive = 6;
    } else if (kind != 0) {
        CallCdecl(ctx, 0x128cb3, output_device_logf, Read32(kErrorDevice), kUnknownKindFormat, kind);
    }
    Write32(size, static_cast<uint32_t>(S32(Read32(source + kSourceSize)) / 2));
    do {
        CallStdcall(ctx, 0x128cd0, d3d_physical_free, ctx->edi);
        CallStdcall(ctx, 0x128cdc, d3d_physical_alloc, Read32(size), 4u);
        ctx->edi = ctx->eax;
        if (ctx->edi == 0) goto done;
        CallStdcall(ctx, 0x128cf6, gfx_build_indexed_draw, ctx->edi, size, primitive, count,
                    Read32(source + kSourceIndices) + 2 * first);
        YieldCheck(ctx);
    } while (ctx->eax == kNeedsMoreRoom);
    CallStdcall(ctx, 0x128d0e, d3d_physical_alloc, Read32(size), 4u);
    ctx->ebx = ctx->eax;
    if (ctx->ebx != 0) {
        const uint32_t n = Read32(size);
        CopyBytes(ctx->ebx, ctx->edi, n);
    }
    CallStdcall(ctx, 0x128d3a, d3d_physical_free, ctx->edi);
    if (ctx->ebx == 0) {
        ctx->eax = 0;
        goto done;
    }
    Allocate(ctx, 0x128d52, 20);
    ctx->edi = ctx->eax;
    // The game fills the record without testing the allocation: it would write at address 0.
    if (ctx->edi == 0) FailGuestState(ctx, 0x128c20, "no memory for a compiled index push-buffer record");
    for (uint32_t i = 0; i < 20; i += 4) Write32(ctx->edi + i, 0);
    Write32(ctx->edi + 0, kPushBufferCommon);
    Write32(ctx->edi + 12, Read32(size));
    Write32(ctx->edi + 16, Read32(size));
    CallStdcall(ctx, 0x128d85, d3d_resource_register, ctx->edi, ctx->ebx);
    Write32(ctx->esi + kEntryRevision, Read32(source + kSourceRevision));
    Write32(ctx->esi + kEntryBuffers + 4 * Read32(ctx->esi + kEntryCurrent), ctx->edi);
    ctx->eax = ctx->edi;
done:
    ctx->esp += 4;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 16);
}

namespace guest {
namespace {
// this-call (owner, key low, key high), ret 12: eax = 1 when the key's entry was released.
void ReleaseCachedBody(GuestContext* ctx) {
    HostNamedFrameEnter(ctx, 0x257298, 4);
    SetTryState(ctx, 0);
    ctx->ebx = ctx->ecx;
    uint32_t lo = Read32(ctx->ebp + 0xC), hi = Read32(ctx->ebp + 0x10);
    if (lo == 0 && hi == 0) {
        lo = Read32(ctx->ebp + 8);
        hi = S32(lo) < 0 ? 0xFFFFFFFFu : 0u;
    }
    CallThiscall(ctx, 0x1299e8, render_resource_cache_find, Read32(ctx->ebx + kDrvResourceCache), lo, hi);
    ctx->esi = ctx->eax;
    if (ctx->esi == 0) {
        ctx->eax = 0;
        HostNamedFrameLeave(ctx);
        return;
    }
    for (ctx->edi = 0; ctx->edi < kEntryBuffersMax; ++ctx->edi) {
        const uint32_t slot = ctx->esi + kEntryBuffers + 4 * ctx->edi;
        if (Read32(slot) == 0) continue;
        const uint32_t bytes = PageRound(Read32(ctx->esi + kEntrySizes + 4 * ctx->edi));
        const uint32_t context = Context(ctx->ebx);
        AddTo(context + kCtxBufferBytes, 0u - bytes);
        AddTo(context + kCtxStreamBytes, 0u - bytes);
        CallCdecl(ctx, 0x129a4a, cast_to_object60, Read32(ctx->esi + kEntryOwner));
        if (ctx->eax != 0) {
            const uint32_t category = Read8(ctx->eax + kStreamCategory);
            if (category >= 1 && category <= 6) {
                const uint32_t rank = JumpTableRank(ctx, kCategoryTable, 6, category - 1, 0x1299a0, 0x129b8b, 0x129a60);
                if (rank >= 5) FailJumpTable(ctx, 0x129a60, JumpTableTarget(kCategoryTable, category - 1));
                if (kCategoryCounters[rank] != 0) AddTo(Context(ctx->ebx) + kCategoryCounters[rank], 0u - bytes);
            }
        }
        CallStdcall(ctx, 0x129a9a, d3d_resource_release, Read32(slot));
        Write32(slot, 0);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x129ac0, render_resource_cache_remove, Read32(ctx->ebx + kDrvResourceCache), lo, hi);
    Free(ctx, 0x129ad0, ctx->esi);
    ctx->eax = 1;
    HostNamedFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1299a0, render_release_cached_resources) {
    ReleaseCachedBody(ctx);
    return Ret(ctx, 12);
}
// Inside the release loop; no more than its place is known.
GUEST_UNTRANSLATED_ENTRY(0x129a87, render_release_cached_resources_129a87);
GUEST_RETHROW_FUNCLET(0x129b8b, render_release_cached_resources_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x129b9f, render_release_cached_resources_unwind_funclet, 0x257298);

// ---------------------------------------------------------------------------
// Console commands, statistics text and the signal object

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x30d00, parse_int_value);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x82710, exec_switch_command);
GUEST_EXTERN(0x11eea0, render_set_display_mode);
GUEST_EXTERN(0x17d118, sys_memory_status);
GUEST_EXTERN(0x17d240, sys_call_kslot13);
GUEST_EXTERN(0x17d376, sys_wait_for_object);
GUEST_EXTERN(0x1b17a0, d3d_set_fill_mode);

namespace guest {
namespace {
// Fields of the driver as the command interface (driver + 40) sees them.
constexpr uint32_t kIfaceContext = kDrvContext - 40, kIfaceCompiledAllowed = kDrvCompiledAllowed - 40,
                   kIfaceDirectionalScale = 908 - 40, kIfacePointScale = 912 - 40;
constexpr uint32_t kDrvSignal = 868;
constexpr uint32_t kLogDevice = 0x296190;
constexpr uint32_t kWireframe = 0x449A50, kSwitchA = 0x449A54, kSwitchB = 0x449A58, kEffectLevel = 0x449A44,
                   kPeakCategoryBytes = 0x449A4C;

// Toggles a word; eax = its new value.
uint32_t Toggle(uint32_t address) {
    const uint32_t v = Read32(address) == 0 ? 1u : 0u;
    Write32(address, v);
    return v;
}
}  // namespace
}  // namespace guest

// this-call on the command interface (command text, output device), ret 8: eax = 1 when
// the command was one of the driver's.
GUEST_FUNCTION(0x125990, render_driver_exec) {
    HostNamedFrameEnter(ctx, 0x256488, 40);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t command = ctx->ebp + 8, device = Read32(ctx->ebp + 0xC);
    const uint32_t status = ctx->ebp - 0x34;  // the 32-byte memory-status record
    const uint32_t context = Read32(ctx->esi + kIfaceContext);
    auto whole = [&](uint32_t ret, uint32_t text) {
        CallCdecl(ctx, ret, wcs_compare_nocase, Read32(command), text);
        return ctx->eax == 0;
    };
    auto word = [&](uint32_t ret, uint32_t text) {
        CallCdecl(ctx, ret, parse_command_word, command, text);
        return ctx->eax != 0;
    };
    if (whole(0x1259c3, 0x256474)) {
        CallStdcall(ctx, 0x1259e8, d3d_set_fill_mode, Toggle(kWireframe) != 0 ? 0x1B01u : 0x1B02u);
    } else if (whole(0x1259fb, 0x256464)) {
        CallStdcall(ctx, 0x125a0a, sys_memory_status, status);
        CallCdecl(ctx, 0x125a1f, output_device_logf, device, 0x256420u, Read32(status + 8) >> 10);
        CallCdecl(ctx, 0x125a35, output_device_logf, device, 0x2563D8u, Read32(status + 12) >> 10);
        CallCdecl(ctx, 0x125a48, output_device_logf, device, 0x256390u, Read32(status + 4));
    } else if (whole(0x125a5b, 0x256370)) {
        const uint32_t on = Toggle(kSwitchA);
        CallCdecl(ctx, 0x125a88, output_device_logf, Read32(kLogDevice), on != 0 ? 0x256348u : 0x256318u);
    } else if (whole(0x125a9b, 0x2562F4)) {
        const uint32_t on = Toggle(kSwitchB);
        CallCdecl(ctx, 0x125ac8, output_device_logf, Read32(kLogDevice), on != 0 ? 0x2562BCu : 0x25627Cu);
    } else if (word(0x125ada, 0x256268)) {
        CallCdecl(ctx, 0x125ae6, wcs_to_float, Read32(command));
        WriteF32(ctx->esi + kIfaceDirectionalScale, static_cast<float>(FpuPop(ctx)));
    } else if (word(0x125b01, 0x256250)) {
        CallCdecl(ctx, 0x125b0d, wcs_to_float, Read32(command));
        WriteF32(ctx->esi + kIfacePointScale, static_cast<float>(FpuPop(ctx)));
    } else if (word(0x125b28, 0x25623C)) {
        CallCdecl(ctx, 0x125b34, wcs_to_int, Read32(command));
        Write32(kEffectLevel, ctx->eax);
    } else if (word(0x125b4b, 0x256224)) {
        Toggle(ctx->esi + kIfaceCompiledAllowed);
    } else if (word(0x125b72, 0x25620C)) {
        CallThiscall(ctx, 0x125b8e, render_set_display_mode, context, 640u, 480u, 0u, 1u);
    } else if (word(0x125ba5, 0x2561F0)) {
        CallThiscall(ctx, 0x125bc1, render_set_display_mode, context, 640u, 480u, 0u, 0u);
    } else if (word(0x125bd8, 0x2561DC)) {
        const uint32_t value = ctx->ebp - 0x14;
        Write32(value, 0);
        CallCdecl(ctx, 0x125bf3, parse_int_value, Read32(command), 0x2561D0u, value);
        CallThiscall(ctx, 0x125c13, render_set_display_mode, context, 640u, 480u, 0u, Read32(value));
    } else {
        CallThiscall(ctx, 0x125c2e, exec_switch_command, ctx->esi, Read32(command), device);
        HostNamedFrameLeave(ctx);
        return Ret(ctx, 8);
    }
    ctx->eax = 1;
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 8);
}

GUEST_RETHROW_FUNCLET(0x125d31, render_driver_exec_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x125d45, render_driver_exec_unwind_funclet, 0x256488);

// this-call (wide buffer of 1024 characters), ret 4: the context's statistics as text.
GUEST_FUNCTION(0x125f50, render_driver_stats_text) {
    const uint32_t context = Context(ctx->ecx), buffer = Arg(ctx, 0);
    static constexpr uint32_t kCounts[] = {404, 400, 408, 412, 416, 420, 428, 432, 424, 436, 440};
    static constexpr uint32_t kTimes[] = {444, 448, 452};
    static constexpr uint32_t kBytes[] = {456, 460, 464, 468, 472, 500, 476, 480, 484, 488, 492, 496, 504, 508};
    const uint32_t base = ctx->esp;
    // Pushed last argument first: the kilobytes, then the times, then the counts.
    Push(ctx, static_cast<uint32_t>(S32(Read32(kPeakCategoryBytes)) / 1024));
    for (int i = 13; i >= 0; --i) Push(ctx, static_cast<uint32_t>(S32(Read32(context + kBytes[i])) / 1024));
    for (int i = 2; i >= 0; --i) {
        const double seconds = UnsignedToDouble(Read32(context + kTimes[i])) * ReadF32(0x296428);
        const uint64_t bits = std::bit_cast<uint64_t>(seconds * ReadF32(0x22A3EC));
        Push(ctx, static_cast<uint32_t>(bits >> 32));
        Push(ctx, static_cast<uint32_t>(bits));
    }
    for (int i = 10; i >= 0; --i) Push(ctx, Read32(context + kCounts[i]));
    Push(ctx, 0x2564D8);
    Push(ctx, buffer);
    Call(ctx, 0x12609f, wcs_format_1024);
    ctx->esp = base;
    return Ret(ctx, 4);
}

// this-call (name, operation), ret 8: 1 poll, 2 wait at most a second, else set.
GUEST_FUNCTION(0x127030, render_driver_signal) {
    const uint32_t name = Arg(ctx, 0), operation = Arg(ctx, 1);
    const uint32_t handle = Read32(ctx->ecx + kDrvSignal);
    if (operation == 1) {
        CallStdcall(ctx, 0x127049, sys_wait_for_object, handle, 0u);
        ctx->eax = ctx->eax == 0 ? 1u : 0u;
    } else if (operation == 2) {
        CallStdcall(ctx, 0x127061, sys_wait_for_object, handle, 1000u);
        if (ctx->eax != 0) {
            CallCdecl(ctx, 0x127075, output_device_logf, Read32(kErrorDevice), 0x256BB0u, name);
            ctx->eax = 0;
        } else {
            ctx->eax = 1;
        }
    } else {
        CallStdcall(ctx, 0x127089, sys_call_kslot13, handle);
        if (ctx->eax == 0) {
            CallCdecl(ctx, 0x12709d, output_device_logf, Read32(kErrorDevice), 0x256B68u, name);
            ctx->eax = 0;
        } else {
            ctx->eax = 1;
        }
    }
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// this-call (three words, not read), ret 12: one fixed line on the error device, under
// a guard with the routine's name.
void LogFixedText(GuestContext* ctx, uint32_t ret, uint32_t text, uint32_t name_text) {
    HostNamedFrameEnter(ctx, name_text, 4);
    SetTryState(ctx, 0);
    CallCdecl(ctx, ret, output_device_logf, Read32(kErrorDevice), text);
    HostNamedFrameLeave(ctx);
    Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1265e0, render_driver_log_a) { LogFixedText(ctx, 0x126611, 0x256910, 0x2568c0); }
GUEST_FUNCTION(0x126780, render_driver_log_b) { LogFixedText(ctx, 0x1267b1, 0x256A10, 0x2569c0); }
GUEST_FUNCTION(0x126a10, render_driver_log_c) { LogFixedText(ctx, 0x126a41, 0x256A9C, 0x256a78); }
GUEST_RETHROW_FUNCLET(0x12662e, render_driver_log_a_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x126642, render_driver_log_a_unwind_funclet, 0x2568c0);
GUEST_RETHROW_FUNCLET(0x1267ce, render_driver_log_b_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x1267e2, render_driver_log_b_unwind_funclet, 0x2569c0);
GUEST_RETHROW_FUNCLET(0x126a5e, render_driver_log_c_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x126a72, render_driver_log_c_unwind_funclet, 0x256a78);

// ---------------------------------------------------------------------------
// Vertex stream upload and binding

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x31d70, wide_string_printf);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x11b020, render_resource_cache_insert);
GUEST_EXTERN(0x1aee10, d3d_create_vertex_buffer);
GUEST_EXTERN(0x1aee70, d3d_vertex_buffer_lock);
GUEST_EXTERN(0x1b0bd0, d3d_resource_is_busy);
GUEST_EXTERN(0x12b760, render_stream_upload);
GUEST_EXTERN(0x12bcf0, render_result_text);

namespace guest {
namespace {
// RenderVertexStream fields.
constexpr uint32_t kStreamClass = 36, kStreamStride = 44, kStreamWord48 = 48, kStreamKind = 52,
                   kStreamBuffer = 72, kStreamVertices = 76, kStreamContext = 80;
constexpr uint32_t kStreamSlotData = 22, kStreamSlotSize = 23;
constexpr uint32_t kStreamVtable = 0x255EB0;
// RenderStreamEntry.
constexpr uint32_t kEntryCount = 8;
// RenderContext statistics.
constexpr uint32_t kCtxPoolStalls = 440, kCtxLockCycles = 444, kCtxCopyCycles = 448, kCtxChooseCycles = 452,
                   kCtxFixedBytes = 500;
constexpr uint32_t kTimingFlag = 0x2C5180, kTimestampOverhead = 34;
constexpr uint32_t kCreateFailedText = 0x255F8C, kStreamBufferFailedFormat = 0x257450, kEmptyText = 0x2298A8,
                   kUnknownStreamKindFormat = 0x257418;
// Category counters in the order of their cases.
constexpr uint32_t kStreamCategoryCounters[] = {480, 484, 488, 492, 0};
constexpr uint32_t kCategoryGrowthTable = 0x12BCD4, kCategoryReleaseTable = 0x12BCBC;
// The single-stream shader cases in their order: a vertex format or a driver field.
constexpr uint32_t kKindBytes = 0x12B74C, kKindTable = 0x12B734;

constexpr ClassRef kRenderVertexStreamClass{0x449A60, 0x12B2D0, 0x125060, 0, 0x2573B8};
constexpr ClassRef kVertexListClass{0x448C48, 0xE91F0, 0xE6740, 0, 0x230498};
constexpr ClassRow kRenderVertexStreamRow{kRenderVertexStreamClass, kVertexListClass, kRootClass, 84, 0, 0x25737A,
                                          0x12B2C0, kNoStaticConstructor, 0, 0x256198, 450};

uint32_t Timestamp(GuestContext* ctx) {
    return Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0u;
}

// The stream's category counter (through the image's table), or 0 for none.
uint32_t CategoryCounter(GuestContext* ctx, uint32_t stream, uint32_t table, uint32_t jmp_address) {
    const uint32_t category = Read8(stream + kStreamCategory);
    if (category < 1 || category > 6) return 0;
    const uint32_t rank = JumpTableRank(ctx, table, 6, category - 1, 0x12B760, 0x12BCBC, jmp_address);
    if (rank >= 5) FailJumpTable(ctx, jmp_address, JumpTableTarget(table, category - 1));
    return kStreamCategoryCounters[rank];
}

// The base fields of a RenderVertexStream over its engine object.
void StreamBaseFields(uint32_t stream) {
    Write32(stream + kStreamStride, 44);
    Write32(stream + kStreamWord48, 0);
    Write32(stream + kStreamKind, 4);
    Write8(stream + kStreamCategory, 0);
    for (uint32_t o = 60; o <= 68; o += 4) Write32(stream + o, 0);
}

bool IsBufferStream(GuestContext* ctx, uint32_t stream, uint32_t ret) {
    ClassGetInline(ctx, kRenderVertexStreamClass, ret);
    return ClassChainHolds(ctx, Read32(stream + kStreamClass), ctx->eax);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x12b2d0, class_register_object84_e) { ClassRegisterInline(ctx, kRenderVertexStreamRow); }

// cdecl (memory): the class's internal constructor.
GUEST_FUNCTION(0x12b2c0, render_buffer_stream_internal_construct) {
    const uint32_t memory = Arg(ctx, 0);
    if (memory != 0) {
        CallThiscall(ctx, 0x12b2c9, object_base_construct, memory);
        StreamBaseFields(memory);
        Write32(memory, kStreamVtable);
    }
    return Ret(ctx);
}

// this-call (render context, vertex count), ret 8: eax = this.
GUEST_FUNCTION(0x12b4d0, render_buffer_stream_construct) {
    GuardFrameEnter(ctx, kHostFrameHandler, 4);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t context = Read32(ctx->ebp + 8), count = Read32(ctx->ebp + 0xC);
    CallThiscall(ctx, 0x12b4f5, object_base_construct, ctx->esi);
    StreamBaseFields(ctx->esi);
    Write32(ctx->esi + kStreamBuffer, 0);
    Write32(ctx->esi + kStreamVertices, 0);
    Write32(ctx->esi, kStreamVtable);
    Write32(ctx->esi + kStreamContext, context);
    if (S32(count) > 0) {
        CallStdcall(ctx, 0x12b53a, d3d_create_vertex_buffer, 32 * count, 0u, 0x242u, 0u, ctx->esi + kStreamBuffer);
        if (S32(ctx->eax) < 0) CallCdecl(ctx, 0x12b54e, output_device_logf, Read32(kErrorDevice), kCreateFailedText);
        Write32(ctx->esi + kStreamVertices, count);
        AddTo(context + kCtxBufferBytes, PageRound(32 * count));
        AddTo(context + kCtxFixedBytes, PageRound(32 * count));
    }
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}

// this-call on the driver (outer object, vertex count), ret 8: eax = the stream or 0.
GUEST_FUNCTION(0x12b460, render_buffer_stream_create) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ClassGetInline(ctx, kRenderVertexStreamClass, 0x12b47a, 0x12b481);
    CallCdecl(ctx, 0x12b4a0, object_allocate, ctx->eax, Stack(ctx, 8), 0u, 0u, 0u, Read32(kErrorDevice), 0u);
    if (ctx->eax != 0)
        CallThiscall(ctx, 0x12b4bc, render_buffer_stream_construct, ctx->eax, Context(ctx->esi), Stack(ctx, 0xC));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on the driver (stream, key low, key high), ret 12: eax = the stream's entry
// under the key (the stream itself for a key of 0), created on first use.
GUEST_FUNCTION(0x126f00, render_stream_entry_get) {
    HostNamedFrameEnter(ctx, 0x256b18, 4);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t stream = Read32(ctx->ebp + 8);
    uint32_t lo = Read32(ctx->ebp + 0xC), hi = Read32(ctx->ebp + 0x10);
    if (lo == 0 && hi == 0) {
        lo = stream;
        hi = SignWord(stream);
    }
    CallThiscall(ctx, 0x126f4a, render_resource_cache_find, Read32(ctx->esi + kDrvResourceCache), lo, hi);
    if (ctx->eax == 0) {
        Allocate(ctx, 0x126f62, 144);
        ctx->edi = ctx->eax;
        // The game caches and fills the entry without testing the allocation: it would
        // write at address 0.
        if (ctx->edi == 0) FailGuestState(ctx, 0x126f00, "no memory for a vertex stream entry");
        CallThiscall(ctx, 0x126f78, render_resource_cache_insert, Read32(ctx->esi + kDrvResourceCache), lo, hi,
                     ctx->edi);
        Write32(ctx->edi + kEntryOwner, stream);
        Write32(ctx->edi + kEntryCurrent, 0);
        Write32(ctx->edi + kEntryCount, 1);
        for (uint32_t i = 0; i < kEntryBuffersMax; ++i) {
            Write32(ctx->edi + kEntryBuffers + 4 * i, 0);
            Write32(ctx->edi + kEntrySizes + 4 * i, 0xFFFFFFFFu);
        }
        Write32(ctx->edi + kEntryRevision, 0xFFFFFFFFu);
        ctx->eax = ctx->edi;
    }
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 12);
}

GUEST_RETHROW_FUNCLET(0x126fb8, render_stream_entry_get_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x126fcc, render_stream_entry_get_unwind_funclet, 0x256b18);

// this-call on the driver (stream), ret 4: eax = the stream's entry with its data copied
// into a buffer of the pool. After a failed buffer creation nothing is copied, no memory
// is counted and the entry keeps its revision, so the next call tries again.
GUEST_FUNCTION(0x12b760, render_stream_upload) {
    HostNamedFrameEnter(ctx, 0x2573d0, 32);
    SetTryState(ctx, 0);
    const uint32_t created = ctx->ebp - 0x14, locked = ctx->ebp - 0x18, text = ctx->ebp - 0x24;
    ctx->ebx = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);  // the stream
    CallThiscall(ctx, 0x12b792, VirtualTarget(ctx->ebx, kSlotStreamEntry), ctx->ebx, ctx->edi, 0u, 0u);
    ctx->esi = ctx->eax;
    const uint32_t context = Context(ctx->ebx);
    uint32_t n = 0, candidate = 0;
    if (Read32(ctx->esi + kEntryRevision) == Read32(ctx->edi + kSourceRevision)) goto leave;
    CallThiscall(ctx, 0x12b7b3, VirtualTarget(ctx->edi, kStreamSlotSize), ctx->edi);
    if (S32(ctx->eax) <= 0) goto leave;
    if (IsBufferStream(ctx, ctx->edi, 0x12b7d0)) {
        Write32(ctx->esi + kEntryBuffers, Read32(ctx->edi + kStreamBuffer));
        Write32(ctx->esi + kEntryCurrent, 0);
        Write32(ctx->esi + kEntryCount, 1);
        goto uploaded;
    }
    candidate = Read32(ctx->esi + kEntryBuffers + 4 * Read32(ctx->esi + kEntryCurrent));
    CallThiscall(ctx, 0x12b80b, VirtualTarget(ctx->edi, kStreamSlotSize), ctx->edi);
    n = ctx->eax;
    if (candidate != 0) {
        const uint32_t count = Read32(ctx->esi + kEntryCount);
        ctx->eax = Read32(ctx->esi + kEntryCurrent) - 1;
        ctx->edx = 0;
        Div32(ctx, 0x12b82a, count);
        const uint32_t previous = ctx->edx;
        Write32(ctx->esi + kEntryCurrent, 0);
        uint32_t j = 0;
        for (; j < count; ++j) {
            Write32(ctx->esi + kEntryCurrent, j);
            const uint32_t buffer = Read32(ctx->esi + kEntryBuffers + 4 * j);
            if (buffer == 0) {
                candidate = 0;
                break;
            }
            CallStdcall(ctx, 0x12b860, d3d_resource_is_busy, buffer);
            if (ctx->eax == 0) {
                candidate = buffer;
                break;
            }
            YieldCheck(ctx);
        }
        if (j == count) {
            if (count < kEntryBuffersMax) {
                Write32(ctx->esi + kEntryCurrent, count);
                Write32(ctx->esi + kEntryCount, count + 1);
                candidate = 0;
            } else {
                AddTo(context + kCtxPoolStalls, 1);
                Write32(ctx->esi + kEntryCurrent, previous);
                candidate = Read32(ctx->esi + kEntryBuffers + 4 * previous);
            }
        }
    }
    {
        const uint32_t slot = Read32(ctx->esi + kEntryCurrent);
        const uint32_t recorded = Read32(ctx->esi + kEntrySizes + 4 * slot);
        if (candidate != 0 && n > recorded) {
            CallStdcall(ctx, 0x12b8d4, d3d_resource_release, candidate);
            const uint32_t bytes = PageRound(recorded);
            AddTo(context + kCtxBufferBytes, 0u - bytes);
            AddTo(context + kCtxStreamBytes, 0u - bytes);
            if (uint32_t c = CategoryCounter(ctx, ctx->edi, kCategoryReleaseTable, 0x12b8fb)) AddTo(context + c, 0u - bytes);
            candidate = 0;
        }
        AddTo(context + kCtxChooseCycles, 0u - Timestamp(ctx));
        if (candidate == 0) {
            const uint32_t kind = Read32(ctx->edi + kStreamKind);
            const uint32_t format = kind == 4 ? 0x252u : kind == 6 ? 0x342u : 0u;
            Write32(created, 0);
            CallStdcall(ctx, 0x12b95d, d3d_create_vertex_buffer, n, 8u, format, 0u, created);
            if (S32(ctx->eax) < 0) {
                const uint32_t result = ctx->eax;
                CallCdecl(ctx, 0x12b97a, render_result_text, text, result);
                const uint32_t chars = Read32(text) != 0 ? Read32(text) : kEmptyText;
                CallCdecl(ctx, 0x12b99b, output_device_logf, Read32(kErrorDevice), kStreamBufferFailedFormat, chars);
            }
            candidate = Read32(created);
            Write32(ctx->esi + kEntryBuffers + 4 * slot, candidate);
            Write32(ctx->esi + kEntrySizes + 4 * slot, n);
            if (candidate == 0) goto leave;
            const uint32_t bytes = PageRound(n);
            AddTo(context + kCtxBufferBytes, bytes);
            AddTo(context + kCtxStreamBytes, bytes);
            if (uint32_t c = CategoryCounter(ctx, ctx->edi, kCategoryGrowthTable, 0x12b9f4)) {
                AddTo(context + c, bytes);
                if (c == 480 && S32(Read32(context + c)) > S32(Read32(kPeakCategoryBytes)))
                    Write32(kPeakCategoryBytes, Read32(context + c));
            }
        }
        AddTo(context + kCtxChooseCycles, Timestamp(ctx) - kTimestampOverhead);
        AddTo(context + kCtxLockCycles, 0u - Timestamp(ctx));
        CallStdcall(ctx, 0x12ba78, d3d_vertex_buffer_lock, candidate, 0u, n, locked, 0u);
        AddTo(context + kCtxLockCycles, Timestamp(ctx) - kTimestampOverhead);
        AddTo(context + kCtxCopyCycles, 0u - Timestamp(ctx));
        CallThiscall(ctx, 0x12bab1, VirtualTarget(ctx->edi, kStreamSlotData), ctx->edi);
        CopyBytes(Read32(locked), ctx->eax, n);
        AddTo(context + kCtxCopyCycles, Timestamp(ctx) - kTimestampOverhead);
    }
uploaded:
    Write32(ctx->esi + kEntryRevision, Read32(ctx->edi + kSourceRevision));
leave:
    ctx->eax = ctx->esi;
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 4);
}

GUEST_RETHROW_FUNCLET(0x12b703, render_stream_upload_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12b717, render_stream_upload_unwind_funclet, 0x2573d0);

// this-call on the driver (zero-terminated list of streams), ret 4: uploads and binds the
// streams and picks the vertex shader for their layout.
GUEST_FUNCTION(0x12b5a0, render_set_streams) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = Stack(ctx, 0x10);  // the list
    for (ctx->edi = 0; Read32(ctx->ebx + 4 * ctx->edi) != 0; ++ctx->edi) {
        const uint32_t stream = Read32(ctx->ebx + 4 * ctx->edi);
        CallThiscall(ctx, 0x12b5c4, render_stream_upload, ctx->esi, stream);
        const uint32_t buffer = Read32(ctx->eax + kEntryBuffers + 4 * Read32(ctx->eax + kEntryCurrent));
        CallThiscall(ctx, 0x12b5e4, render_set_stream_source, Context(ctx->esi), ctx->edi, buffer,
                     Read32(stream + kStreamStride));
        YieldCheck(ctx);
    }
    const uint32_t first = Read32(ctx->ebx);
    uint32_t shader = 0;
    if (ctx->edi == 2 || ctx->edi == 3) {
        shader = Read32(ctx->esi + (Read32(first + kStreamKind) == 5 ? 888u : 892u));
    } else if (ctx->edi == 1 && IsBufferStream(ctx, first, 0x12b61a)) {
        shader = 0x242;
    } else if (ctx->edi == 1) {
        const uint32_t kind = Read32(first + kStreamKind);
        uint32_t rank = 5;
        if (kind <= 14) rank = JumpTableRank(ctx, kKindTable, 6, Read8(kKindBytes + kind), 0x12b5a0, 0x12b734, 0x12b65c);
        static constexpr uint32_t kShaders[] = {0x342, 880, 884, 896, 900};
        if (rank >= 5) {
            CallCdecl(ctx, 0x12b6c6, output_device_logf, Read32(kErrorDevice), kUnknownStreamKindFormat, kind);
            goto leave;
        }
        shader = rank == 0 ? kShaders[0] : Read32(ctx->esi + kShaders[rank]);
    } else {
        shader = Read32(ctx->esi + 876);
    }
    CallThiscall(ctx, 0x12b6e5, render_set_vertex_shader, Context(ctx->esi), shader);
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (result string, Direct3D result): eax = the string holding the result's text.
GUEST_FUNCTION(0x12bcf0, render_result_text) {
    const uint32_t out = Arg(ctx, 0), code = Arg(ctx, 1);
    uint32_t text = 0;
    if (code == 0) text = 0x25748C;
    else if (code == 0x8876086Cu) text = 0x2574A8;
    else if (code == 0x8876017Cu) text = 0x2574D0;
    else if (code == 0x8876086Au) text = 0x257500;
    if (text != 0) CallThiscall(ctx, 0x12bd3a, wide_string_construct_text, out, text);
    else CallCdecl(ctx, 0x12bd6e, wide_string_printf, out, 0x25749Cu, code);
    ctx->eax = out;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// The driver record, its class and lifetime, and the vertex rings

GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4b040, sleep_seconds);
GUEST_EXTERN(0x11b130, render_resource_cache_construct);
GUEST_EXTERN(0x11eaf0, render_context_init);
GUEST_EXTERN(0x120c00, render_device_init);
GUEST_EXTERN(0x120e20, render_device_shutdown);
GUEST_EXTERN(0x125300, render_device_base_destruct);
GUEST_EXTERN(0x125430, dyn_array_destroy_elem4_d_125430);
GUEST_EXTERN(0x1254e0, dyn_array_destroy_elem12_b_1254e0);
GUEST_EXTERN(0x125590, dyn_array_destroy_elem144_125590);
GUEST_EXTERN(0x17d1e8, sys_create_named_kobject);
GUEST_EXTERN(0x1b0d10, d3d_texture_get_surface_level);
GUEST_EXTERN(0x1b29b0, d3d_get_device_caps);
GUEST_EXTERN(0x1b3ee0, d3d_create_vertex_shader);
GUEST_EXTERN(0x1c14c4, gfx_load_surface_from_memory);
GUEST_EXTERN(0x1c16ed, gfx_create_texture);
GUEST_EXTERN(0x1277f0, render_ring_create);
GUEST_EXTERN(0x1278c0, render_ring_release);
GUEST_EXTERN(0x1275d0, render_driver_create_cube);
GUEST_EXTERN(0x12b230, render_driver_destruct);

namespace guest {
namespace {
constexpr uint32_t kDriverVtable = 0x255FD0, kDriverSecondVtable = 0x255FCC, kInterfaceVtable = 0x237AD4;
constexpr uint32_t kDriverBytes = 928, kContextBytes = 696;
constexpr uint32_t kDrvInitialised = 44, kDrvWord52 = 52, kDrvClient = 56, kDrvWord112 = 112, kDrvWord124 = 124,
                   kDrvLastResult = 196, kDrvWord408 = 408, kDrvWord412 = 412, kDrvRingA = 724, kDrvRingB = 740,
                   kDrvChecker = 820, kDrvCapture = 824, kDrvEffects = 840, kDrvAccumulators = 852,
                   kDrvArray144 = 916;
constexpr uint32_t kSlotSetUp = 100;
constexpr uint32_t kSourceFile = 0x256198;
constexpr uint32_t kCurrentContextGlobal = 0x449A10;
// The vertex shader table: field and declaration, in creation order.
constexpr uint32_t kVertexShaders[][2] = {{888, 0x29AD60}, {892, 0x29AD80}, {904, 0x29AD98}, {880, 0x29AD30},
                                          {884, 0x29AD4C}, {896, 0x29ADCC}, {900, 0x29ADE0}, {876, 0x29AD04}};
// RenderVertexRing.
constexpr uint32_t kRingBuffer = 0, kRingFirst = 4, kRingNext = 8, kRingLocked = 12;
constexpr uint32_t kRingVertices = 512, kRingVertexBytes = 32;

constexpr ClassRef kDriverClass{0x449A64, 0x12B3A0, 0x12BD90, 0, 0x2573B8};
constexpr ClassRef kDeviceBaseClass{0x448560, 0x90620, 0x906E0, 0, 0x230498};
constexpr ClassRow kDriverRow{kDriverClass, kDeviceBaseClass, kRootClass, kDriverBytes, 4, 0x25739A,
                              0x12B390, 0x125170, 0, kSourceFile, 4836};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x12b3a0, class_register_object928) { ClassRegisterInline(ctx, kDriverRow); }
GUEST_FUNCTION(0x12bd90, class_link_object928) { ClassLinkInline(ctx, kDriverRow); }

// cdecl (memory): eax = the memory, a constructed driver unless it is 0.
GUEST_FUNCTION(0x12b390, render_driver_construct) {
    const uint32_t memory = Arg(ctx, 0);
    if (memory != 0) {
        CallThiscall(ctx, 0x12b398, object_base_construct, memory);
        Write32(memory + 40, kInterfaceVtable);
        for (uint32_t o = 60; o <= 68; o += 4) Write32(memory + o, 0);
        Write32(memory, kDriverVtable);
        Write32(memory + 40, kDriverSecondVtable);
        for (uint32_t o = kDrvEffects; o <= 860; o += 4) Write32(memory + o, 0);
        for (uint32_t o = kDrvArray144; o <= 924; o += 4) Write32(memory + o, 0);
    }
    ctx->eax = memory;
    return Ret(ctx);
}

// this-call: the arrays, then the 196-byte base class.
GUEST_FUNCTION(0x12b230, render_driver_destruct) {
    GuardFrameEnterNoFp(ctx, kHostFrameHandler);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kDriverVtable);
    Write32(ctx->esi + 40, kDriverSecondVtable);
    SetStack(ctx, 0x14, 3);
    CallThiscall(ctx, 0x12b25d, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 2);
    CallThiscall(ctx, 0x12b269, dyn_array_destroy_elem144_125590, ctx->esi + kDrvArray144);
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, 0x12b275, dyn_array_destroy_elem12_b_1254e0, ctx->esi + kDrvAccumulators);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x12b281, dyn_array_destroy_elem4_d_125430, ctx->esi + kDrvEffects);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x12b28e, render_device_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this, freed when bit 0 of the flags is set.
GUEST_FUNCTION(0x12b200, render_driver_delete) {
    ObjectDeleteBody(ctx, {0x12b208, 0x12b219, kDriverBytes, render_driver_destruct});
}

// this-call (ring; driver), ret 4: eax = 1 once the ring's buffer exists.
GUEST_FUNCTION(0x1277f0, render_ring_create) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kRingLocked, 0);
    Write32(ctx->esi + kRingFirst, 0);
    Write32(ctx->esi + kRingNext, 0);
    CallStdcall(ctx, 0x127819, d3d_create_vertex_buffer, kRingVertices * kRingVertexBytes, 0x208u, 0x242u, 0u,
                ctx->esi + kRingBuffer);
    if (S32(ctx->eax) < 0) {
        ctx->eax = 0;
    } else {
        const uint32_t context = Context(Stack(ctx, 8));
        AddTo(context + kCtxBufferBytes, 0x4000);
        AddTo(context + 496, 0x4000);
        ctx->eax = 1;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (ring).
GUEST_FUNCTION(0x1278c0, render_ring_release) {
    const uint32_t ring = ctx->ecx;
    if (Read32(ring + kRingBuffer) != 0) {
        CallStdcall(ctx, 0x1278cf, d3d_resource_release, Read32(ring + kRingBuffer));
        Write32(ring + kRingBuffer, 0);
    }
    return Ret(ctx);
}

// this-call (ring; vertex count), ret 4: eax = the locked vertices. A lock that fits
// appends without waiting; otherwise the ring starts again at vertex 0 and waits for the
// GPU to leave the buffer.
GUEST_FUNCTION(0x127b00, render_ring_lock) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);  // the data pointer
    const uint32_t data = ctx->esp;
    ctx->esi = ctx->ecx;
    const uint32_t n = Stack(ctx, 0xC);
    const uint32_t first = Read32(ctx->esi + kRingNext);
    Write32(ctx->esi + kRingFirst, first);
    Write32(ctx->esi + kRingNext, first + n);
    if (S32(first + n) <= S32(kRingVertices)) {
        CallStdcall(ctx, 0x127b3a, d3d_vertex_buffer_lock, Read32(ctx->esi + kRingBuffer), kRingVertexBytes * first,
                    kRingVertexBytes * n, data, 0x20u);
    } else {
        Write32(ctx->esi + kRingFirst, 0);
        Write32(ctx->esi + kRingNext, n);
        CallStdcall(ctx, 0x127b62, d3d_vertex_buffer_lock, Read32(ctx->esi + kRingBuffer), 0u, kRingVertexBytes * n,
                    data, 0u);
    }
    Write32(ctx->esi + kRingLocked, 1);
    ctx->eax = Read32(data);
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call: the unit cube's vertex buffer and indices. Without a buffer nothing is locked
// or written (the game would write through a null pointer).
GUEST_FUNCTION(0x1275d0, render_driver_create_cube) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);  // the data pointer
    const uint32_t data = ctx->esp;
    ctx->esi = ctx->ecx;
    CallStdcall(ctx, 0x1275f2, d3d_create_vertex_buffer, 256u, 8u, 0x242u, 0u, ctx->esi + kDrvCubeBuffer);
    Write32(ctx->esi + kDrvLastResult, ctx->eax);
    if (S32(ctx->eax) < 0) CallCdecl(ctx, 0x12760c, output_device_logf, Read32(kErrorDevice), 0x256D00u);
    const uint32_t context = Context(ctx->esi);
    AddTo(context + kCtxBufferBytes, 4096);
    AddTo(context + 500, 4096);
    if (Read32(ctx->esi + kDrvCubeBuffer) != 0 && S32(Read32(ctx->esi + kDrvLastResult)) >= 0) {
        CallStdcall(ctx, 0x127644, d3d_vertex_buffer_lock, Read32(ctx->esi + kDrvCubeBuffer), 0u, 256u, data, 0u);
        static constexpr uint8_t kCorners[8][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1},
                                                   {0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
        const uint32_t v = Read32(data);
        for (uint32_t i = 0; i < 8; ++i) {
            for (uint32_t k = 0; k < 3; ++k) Write32(v + 32 * i + 4 * k, kCorners[i][k] != 0 ? kOne : 0u);
            Write32(v + 32 * i + 12, 0xFFFFFFFFu);
        }
        static constexpr uint16_t kIndices[14] = {1, 2, 5, 6, 7, 2, 3, 1, 0, 5, 4, 7, 0, 3};
        for (uint32_t i = 0; i < 14; ++i) Write16(ctx->esi + kDrvCubeIndices + 2 * i, kIndices[i]);
    }
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (client object), ret 4: eax = 1 once the device, its checker texture, rings,
// shaders, cube and cache are set up. A failed context allocation, checker texture, texel
// buffer or cube buffer ends it with 0, as a failed device creation does.
GUEST_FUNCTION(0x1270f0, render_driver_init) {
    GuardFrameEnter(ctx, kHostFrameHandler, 0x150);
    SetTryState(ctx, 0);
    const uint32_t caps = ctx->ebp - 0x140, surface = ctx->ebp - 0x14, rect = ctx->ebp - 0x28;
    ctx->esi = ctx->ecx;
    uint32_t context = 0, texels = 0;
    Write32(ctx->esi + kDrvClient, Read32(ctx->ebp + 8));
    Allocate(ctx, 0x127122, kContextBytes);
    if (ctx->eax != 0) CallThiscall(ctx, 0x127135, render_context_init, ctx->eax);
    Write32(ctx->esi + kDrvContext, ctx->eax);
    context = ctx->eax;
    Write32(ctx->esi + kDrvWord392, 0);
    Write32(ctx->esi + kDrvWord396, 0xFFFFFFFFu);
    Write32(ctx->esi + kDrvWord400, 0);
    for (uint32_t o = 200; o <= 212; o += 4) Write32(ctx->esi + o, 0);
    Write32(ctx->esi + kDrvFogOn, 0);
    WriteF32(ctx->esi + 908, 1.75f);
    WriteF32(ctx->esi + 912, 1.0f);
    Write32(ctx->esi + kDrvWord412, 0);
    Write32(ctx->esi + kDrvWord408, 0);
    Write32(ctx->esi + kDrvWord124, 1);
    Write32(ctx->esi + kDrvWord112, 1);
    Write32(ctx->esi + kDrvWord52, 0);
    Write32(ctx->esi + kDrvCompiledAllowed, 0);
    if (context == 0) goto failed;
    CallStdcall(ctx, 0x1271a3, sys_create_named_kobject, 0u, 0u, 0u);
    Write32(ctx->esi + kDrvSignal, ctx->eax);
    for (;;) {
        CallThiscall(ctx, 0x1271bc, VirtualTarget(ctx->esi, kSlotSetUp), ctx->esi, 0x1545u, 2u);
        if (ctx->eax != 0) break;
        CallCdecl(ctx, 0x1271cd, sleep_seconds, F32Word(0.005f));
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x1271ed, render_device_init, context, 0x256CECu, 0u, 0u, Read32(0x4753DC));
    if (S32(ctx->eax) < 0) goto failed;
    CallStdcall(ctx, 0x127203, d3d_get_device_caps, 0u, 1u, caps);
    {
        const uint64_t bits = std::bit_cast<uint64_t>(double{ReadF32(caps + 176)});
        CallCdecl(ctx, 0x127223, output_device_logf_event, Read32(kLogDevice), 762u, 0x256CBCu,
                  static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    }
    Write32(ctx->esi + kDrvCapture, 0);
    CallStdcall(ctx, 0x12724e, gfx_create_texture, Read32(context + 36), 64u, 64u, 1u, 0u, 6u, 1u,
                ctx->esi + kDrvChecker);
    if (S32(ctx->eax) < 0) {
        CallCdecl(ctx, 0x127265, output_device_logf, Read32(kErrorDevice), 0x256C88u, ctx->eax);
        goto failed;
    }
    Write32(surface, 0);
    CallStdcall(ctx, 0x12727b, d3d_texture_get_surface_level, Read32(ctx->esi + kDrvChecker), 0u, surface);
    if (S32(ctx->eax) < 0) goto failed;
    Allocate(ctx, 0x127295, 64 * 64 * 4);
    texels = ctx->eax;
    if (texels == 0) goto failed;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            Write32(texels + 256 * y + 4 * x, y < 32 ? (x < 32 ? 0xFFFF0000u : 0xFF0000FFu)
                                                     : (x < 32 ? 0xFF00FF00u : 0xFFFFFF00u));
    Write32(rect, 0);
    Write32(rect + 4, 0);
    Write32(rect + 8, 64);
    Write32(rect + 12, 64);
    CallStdcall(ctx, 0x127327, gfx_load_surface_from_memory, Read32(surface), 0u, 0u, texels, 6u, 256u, 0u, rect,
                0xFFFFFFFFu, 0u);
    // A failed load ends here and leaves the texels allocated, as the game does.
    if (S32(ctx->eax) < 0) goto failed;
    Free(ctx, 0x127340, texels);
    AddTo(context + 456, 0x45000);
    AddTo(context + 464, 0x45000);
    CallThiscall(ctx, 0x127372, render_ring_create, ctx->esi + kDrvRingA, ctx->esi);
    if (ctx->eax != 0) CallThiscall(ctx, 0x127385, render_ring_create, ctx->esi + kDrvRingB, ctx->esi);
    if (ctx->eax == 0) CallCdecl(ctx, 0x12739a, output_device_logf, Read32(kErrorDevice), 0x256C4Cu);
    for (uint32_t i = 0; i < 8; ++i) {
        CallStdcall(ctx, 0x1273c0 + 0x20 * i, d3d_create_vertex_shader, kVertexShaders[i][1], 0u,
                    ctx->esi + kVertexShaders[i][0], 0u);
        Write32(ctx->esi + kDrvLastResult, ctx->eax);
        if (S32(ctx->eax) < 0)
            CallCdecl(ctx, 0x1273d4 + 0x20 * i, output_device_logf, Read32(kErrorDevice), 0x256C1Cu, ctx->eax);
    }
    CallThiscall(ctx, 0x127512, render_driver_create_cube, ctx->esi);
    if (S32(Read32(ctx->esi + kDrvLastResult)) < 0) goto failed;
    Allocate(ctx, 0x12752a, 8);
    if (ctx->eax != 0) CallThiscall(ctx, 0x12753d, render_resource_cache_construct, ctx->eax);
    Write32(ctx->esi + kDrvResourceCache, ctx->eax);
    Write32(ctx->esi + kDrvInitialised, 1);
    Write32(kCurrentContextGlobal, context);
    CallThiscall(ctx, 0x127569, VirtualTarget(ctx->esi, kSlotSetUp), ctx->esi, 0x1545u, 0u);
    ctx->eax = 1;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
failed:
    ctx->eax = 0;
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// this-call: releases the rings and shuts the render context down. Without a context the
// assertion only logs and the rings are still released; the shutdown would then clear the
// fields of a record at address 0, so the state fails there.
GUEST_FUNCTION(0x127850, render_driver_exit) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kDrvContext) == 0)
        CallCdecl(ctx, 0x127871, guest_assert_fail, 0x256D4Cu, kSourceFile, 987u);
    CallThiscall(ctx, 0x12787f, render_ring_release, ctx->esi + kDrvRingA);
    CallThiscall(ctx, 0x127888, render_ring_release, ctx->esi + kDrvRingB);
    if (Context(ctx->esi) == 0) FailGuestState(ctx, 0x127850, "render driver shut down without a render context");
    CallThiscall(ctx, 0x127893, render_device_shutdown, Context(ctx->esi));
    if (Context(ctx->esi) != 0) CallCdecl(ctx, 0x1278a4, mem_operator_delete, Context(ctx->esi));
    Write32(ctx->esi + kDrvContext, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Shared by the drawing methods below

GUEST_EXTERN(0x5d5b0, float_color_to_bytes);
GUEST_EXTERN(0x1b2530, d3d_draw_vertices);
GUEST_EXTERN(0x120050, render_set_pixel_shader);
GUEST_EXTERN(0x128430, render_set_texture);
GUEST_EXTERN(0x1b1f70, d3d_set_z_enable);

namespace guest {
namespace {
constexpr uint32_t kDrvPointBuffer = 760, kDrvPointData = 764, kDrvPointCount = 768, kDrvPointMaterial = 772;
constexpr uint32_t kUnitOne = 0x22F1D4;  // 1.0
constexpr uint32_t kDescBytes = 152;

// The packed colour of four f32 at `floats` (the colour routine's byte order).
uint32_t ColourBytes(GuestContext* ctx, uint32_t return_address, uint32_t floats) {
    Push(ctx, 0);
    const uint32_t out = ctx->esp;
    CallThiscall(ctx, return_address, float_color_to_bytes, out, floats);
    const uint32_t packed = Read32(out);
    ctx->esp += 4;
    return packed;
}

// render_set_texture(stage, desc, flags, cache-only, unread word, single level) on the driver.
void SetTexture(GuestContext* ctx, uint32_t return_address, uint32_t driver, uint32_t stage, uint32_t desc,
                uint32_t flags, uint32_t cache_only, uint32_t word, uint32_t single) {
    CallThiscall(ctx, return_address, render_set_texture, driver, stage, desc, flags, cache_only, word, single);
}

// The factor that turns texel coordinates of one axis into texture coordinates:
// 1 / (scale x size), kept as f32 (axis 0: U at +40 and width +48; 1: V at +44 and +52).
float TexelFactor(uint32_t desc, uint32_t axis) {
    const double size = static_cast<double>(S32(Read32(desc + 48 + 4 * axis)));
    return static_cast<float>(ReadF32(kUnitOne) / (double{ReadF32(desc + 40 + 4 * axis)} * size));
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Texture binding and upload

GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x11f180, render_texture_upload_level);
GUEST_EXTERN(0x11f7b0, render_texture_get_or_create);
GUEST_EXTERN(0x11fc60, render_cache_lookup);
GUEST_EXTERN(0x11fc80, render_bind_texture_by_key);
GUEST_EXTERN(0x11fd00, render_set_texture_by_key);
GUEST_EXTERN(0x11fd90, render_release_by_key);
GUEST_EXTERN(0x11fde0, render_create_cube_texture);
GUEST_EXTERN(0x11fe80, render_upload_cube_face);
GUEST_EXTERN(0x1b1aa0, d3d_set_border_color);
GUEST_EXTERN(0x128a80, render_upload_cube_texture);
GUEST_EXTERN(0x128bc0, cast_to_object240_b);

namespace guest {
namespace {
// RenderTextureDesc fields.
constexpr uint32_t kDescTexture = 0, kDescId = 4, kDescPaletteId = 12, kDescFormat = 36, kDescWidth = 48,
                   kDescHeight = 52, kDescLevels = 64, kDescFirstLevel = 68, kDescPalette = 88, kDescFlags = 92,
                   kDescMips = 96, kDescAddressU = 144, kDescAddressV = 145, kDescBorder = 148;
constexpr uint32_t kDescRebuild = 0x10;
// Texture object fields and flags.
constexpr uint32_t kTexDrawFlags = 140, kTexFlags = 144, kTexMips = 176, kTexAltMips = 188, kTexAltFormat = 200;
constexpr uint32_t kTexNeverBound = 0x8, kTexAlternative = 0x20, kTexCarry80 = 0x80, kTexCarry40 = 0x100;
// TextureMipRecord fields.
constexpr uint32_t kMipData = 0, kMipLoader = 16, kMipLoaded = 36, kMipBytes = 48;
constexpr uint32_t kCubeFaces = 204, kCubeFaceDescs = 228;
constexpr ClassRef kObject240bClass{0x448FC8, 0x10C1A0, 0x10C260, 0, 0x230498};
constexpr uint32_t kAddressU = 0x1BD438, kAddressV = 0x1BD43C;
constexpr uint32_t kRunningFlag = 0x2C5144;
constexpr uint32_t kBindFailed = 0x80004005u;

uint32_t TextureFlags(uint32_t texture) { return texture != 0 ? Read32(texture + kTexFlags) : 0u; }

// Whether the description's palette is bound with it: a palette, a palettised base format,
// and format bit 0x40 or the texture's 0x100 flag.
bool UsesPalette(uint32_t desc) {
    const uint32_t format = Read32(desc + kDescFormat);
    return Read32(desc + kDescPalette) != 0 && (format & ~0xE0u) == 0 &&
           ((format & 0x40) != 0 || (TextureFlags(Read32(desc + kDescTexture)) & kTexCarry40) != 0);
}

// Binds the palette to the stage (looked up in the cache first when `look_up`).
void BindPalette(GuestContext* ctx, uint32_t device, uint32_t stage, uint32_t desc, bool look_up, uint32_t ret) {
    const uint32_t lo = Read32(desc + kDescPaletteId), hi = Read32(desc + kDescPaletteId + 4);
    uint32_t palette = 0;
    if (look_up) {
        CallThiscall(ctx, ret, render_cache_lookup, device, lo, hi);
        palette = ctx->eax;
        if (palette == 0) CallCdecl(ctx, ret + 0x10, output_device_logf, Read32(kErrorDevice), 0x257208u);
    }
    CallThiscall(ctx, ret + 0x20, render_bind_texture_by_key, device, stage, lo, hi, palette);
    if (ctx->eax == kBindFailed) CallCdecl(ctx, ret + 0x30, output_device_logf, Read32(kErrorDevice), 0x2571DCu);
}

// Calls slot 0 (load) or 1 (unload) of each mip record's loader from the first level on.
void WalkMips(GuestContext* ctx, uint32_t array, uint32_t first, uint32_t slot, uint32_t ret) {
    for (uint32_t i = first; S32(i) < S32(Read32(array + 4)); ++i) {
        const uint32_t mip = Read32(array) + kMipBytes * i, loader = mip + kMipLoader;
        CallThiscall(ctx, ret, VirtualTarget(loader, slot), loader);
        if (slot == 0) Write32(mip + kMipData, Read32(mip + kMipLoaded));
        YieldCheck(ctx);
    }
}

// A level size: the level-0 size shifted by the level (count mod 32), at least 1.
uint32_t LevelSize(uint32_t size, uint32_t level) {
    const uint32_t s = Sar<uint32_t>(size, level);
    return S32(s) < 1 ? 1u : s;
}

// The stage's address mode from a description code: 0 wrap, 1 clamp, 2 border; other
// codes leave the shadow alone.
void StoreAddressMode(uint32_t address, uint32_t stage, uint32_t code) {
    static constexpr uint32_t kModes[] = {1, 3, 4};
    if (code > 2) return;
    Write32(address + 128 * stage, kModes[code]);
    Write32(kDirty, Read32(kDirty) | Shl<uint32_t>(1, stage));
}
}  // namespace
}  // namespace guest

// this-call (stage, texture description, draw flags, cache-only flag, not read, single
// level), ret 24: finds, builds and uploads, binds, and writes the stage's address modes.
GUEST_FUNCTION(0x128430, render_set_texture) {
    GuardFrameEnter(ctx, kHostFrameHandler, 0x10);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t stage = Read32(ctx->ebp + 8), desc = Read32(ctx->ebp + 0xC), cache_only = Read32(ctx->ebp + 0x14);
    uint32_t flags = Read32(ctx->ebp + 0x10), single = Read32(ctx->ebp + 0x1C);
    const uint32_t device = Context(ctx->esi);
    const uint32_t texture = Read32(desc + kDescTexture), tflags = TextureFlags(texture);
    const uint32_t lo = Read32(desc + kDescId), hi = Read32(desc + kDescId + 4);
    const uint32_t palette = Read32(desc + kDescPalette);
    uint32_t cached = 0, format = 0, mips = 0, saved_entry = 0, created = 0;
    bool alt = false, loaded = false, masked = false, has_data = false;
    if ((tflags & kTexNeverBound) != 0) goto leave;
    CallThiscall(ctx, 0x12847d, render_cache_lookup, device, lo, hi);
    cached = ctx->eax;
    if (cached != 0 && (Read32(desc + kDescFlags) & kDescRebuild) == 0) {
        if (cache_only != 0) goto leave;
        if (UsesPalette(desc)) BindPalette(ctx, device, stage, desc, true, 0x1284b0);
        CallThiscall(ctx, 0x128500, render_set_texture_by_key, device, stage, lo, hi, cached);
        goto stage_states;
    }
    if ((tflags & kTexAlternative) != 0) {
        const uint32_t code = Read8(texture + kTexAltFormat);
        alt = code < 32 && ((0x188u >> code) & 1) != 0;
    }
    if (texture != 0) {
        ClassGetInline(ctx, kObject240bClass, 0x128540, 0x12854b);
        if (ClassChainHolds(ctx, Read32(texture + 36), ctx->eax)) {
            CallThiscall(ctx, 0x128565, render_upload_cube_texture, ctx->esi, desc, flags);
            CallThiscall(ctx, 0x12857b, render_set_texture_by_key, device, stage, lo, hi, ctx->eax);
            goto leave;
        }
        flags |= Read32(texture + kTexDrawFlags);
    }
    masked = (flags & 2) != 0 && palette != 0;
    if (masked) {
        saved_entry = Read32(palette);
        Write32(palette, 0);
    }
    if (Read32(kRunningFlag) != 0) {
        CallThiscall(ctx, 0x1285c3, object_path_name, texture, 0u, 0u);
        CallCdecl(ctx, 0x1285d5, output_device_logf, Read32(kLogDevice), 0x257190u, ctx->eax);
    }
    if (texture != 0) {
        mips = texture + (alt ? kTexAltMips : kTexMips);
        WalkMips(ctx, mips, Read32(desc + kDescFirstLevel), 0, 0x128620);
        loaded = true;
    }
    format = alt ? Read8(texture + kTexAltFormat) : Read32(desc + kDescFormat);
    if ((tflags & kTexCarry40) != 0) format |= 0x40;
    if ((tflags & kTexCarry80) != 0) format |= 0x80;
    if (texture != 0 || (format & 0x80) != 0) single = 0;
    if ((Read32(desc + kDescFlags) & kDescRebuild) != 0) {
        Write32(desc + kDescFlags, Read32(desc + kDescFlags) & ~kDescRebuild);
        if (cached != 0) {
            uint32_t name = 0x257178;
            if (texture != 0) {
                CallThiscall(ctx, 0x1286ad, object_path_name, texture, 0u, 0u);
                name = ctx->eax;
            }
            CallCdecl(ctx, 0x1286c4, output_device_logf, Read32(kLogDevice), 0x257130u, name);
            CallThiscall(ctx, 0x1286d9, render_release_by_key, device, lo, hi);
        }
    }
    has_data = Read32(Read32(desc + kDescMips) + kMipData) != 0;
    if (has_data) {
        const uint32_t width = Read32(desc + kDescWidth), height = Read32(desc + kDescHeight);
        const uint32_t levels = Read32(desc + kDescLevels);
        CallThiscall(ctx, 0x12875a, render_texture_get_or_create, device, lo, hi, format, width, height,
                     Read32(Read32(desc + kDescMips) + kMipData), palette, Read32(desc + kDescPaletteId),
                     Read32(desc + kDescPaletteId + 4), flags, single, levels);
        created = ctx->eax;
        if (created == 0) {
            CallCdecl(ctx, 0x128772, output_device_logf, Read32(kErrorDevice), 0x255BA4u);
        } else if ((format & 0x80) == 0 && single == 0) {
            for (ctx->edi = 1; S32(ctx->edi) < S32(levels); ++ctx->edi) {
                CallThiscall(ctx, 0x1287f0, render_texture_upload_level, device, created, format,
                             LevelSize(width, ctx->edi), LevelSize(height, ctx->edi),
                             Read32(Read32(desc + kDescMips + 4 * ctx->edi) + kMipData), palette, flags, ctx->edi, 0u);
                YieldCheck(ctx);
            }
        }
        if (cache_only == 0) {
            CallThiscall(ctx, 0x128827, render_set_texture_by_key, device, stage, lo, hi, created);
            if (S32(ctx->eax) < 0)
                CallCdecl(ctx, 0x128840, output_device_logf, Read32(kErrorDevice), 0x257104u, ctx->eax);
            // The cached path's palette rule, read as testing the description's own format
            // word (+36), not the one built above.
            if (UsesPalette(desc)) BindPalette(ctx, device, stage, desc, false, 0x128860);
        }
    }
    if (loaded) WalkMips(ctx, mips, Read32(desc + kDescFirstLevel), 1, 0x1288d0);
    if (masked) Write32(palette, saved_entry);
    if (!has_data) goto leave;
stage_states:
    if (cache_only == 0) {
        const uint32_t u = Read8(desc + kDescAddressU), v = Read8(desc + kDescAddressV);
        StoreAddressMode(kAddressU, stage, u);
        StoreAddressMode(kAddressV, stage, v);
        if (u == 2 || v == 2) CallStdcall(ctx, 0x128a46, d3d_set_border_color, stage, Read32(desc + kDescBorder));
    }
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 24);
}

// this-call (texture description, draw flags), ret 8: eax = the cube texture built from
// the six faces of the description's cube object, or 0.
GUEST_FUNCTION(0x128a80, render_upload_cube_texture) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->ecx;
    const uint32_t desc = Stack(ctx, 0x14), flags = Stack(ctx, 0x18);
    const uint32_t device = Context(ctx->ebp), lo = Read32(desc + kDescId), hi = Read32(desc + kDescId + 4);
    uint32_t cube = 0;
    CallCdecl(ctx, 0x128a9a, cast_to_object240_b, Read32(desc + kDescTexture));
    ctx->esi = ctx->eax;
    if (ctx->esi != 0) {
        bool faces = true;
        for (uint32_t f = 0; f < 6; ++f) faces = faces && Read32(ctx->esi + kCubeFaces + 4 * f) != 0;
        if (faces) {
            const uint32_t first = Read32(ctx->esi + kCubeFaceDescs);
            CallThiscall(ctx, 0x128aeb, render_create_cube_texture, device, lo, hi, Read32(first + kDescWidth),
                         Read32(first + kDescHeight));
            cube = ctx->eax;
            for (ctx->edi = 0; cube != 0 && ctx->edi < 6; ++ctx->edi) {
                const uint32_t face = first + kDescBytes * ctx->edi;
                ctx->ebx = Read32(face + kDescMips);  // the face's level-0 record
                CallThiscall(ctx, 0x128b1d, VirtualTarget(ctx->ebx + kMipLoader, 0), ctx->ebx + kMipLoader);
                Write32(ctx->ebx + kMipData, Read32(ctx->ebx + kMipLoaded));
                CallThiscall(ctx, 0x128b6a, render_upload_cube_face, device, lo, hi, ctx->edi,
                             Read32(first + kDescFormat), Read32(first + kDescWidth), Read32(first + kDescHeight),
                             Read32(ctx->ebx + kMipData), Read32(face + kDescPalette), flags);
                CallThiscall(ctx, 0x128b79, VirtualTarget(ctx->ebx + kMipLoader, 1), ctx->ebx + kMipLoader);
                YieldCheck(ctx);
            }
        }
    }
    ctx->eax = cube;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// cdecl (object): eax = the object when it is a cube texture object (object240_b), else 0.
GUEST_FUNCTION(0x128bc0, cast_to_object240_b) { ClassCast(ctx, kObject240bClass, 0x128bd6, 0x128be1); }

// this-call (texture description, draw flags), ret 8: uploads without binding.
GUEST_FUNCTION(0x12af60, render_precache_texture) {
    const uint32_t desc = Arg(ctx, 0), flags = Arg(ctx, 1), texture = Read32(desc + kDescTexture);
    if (texture == 0) {
        SetTexture(ctx, 0x12afa6, ctx->ecx, 0, desc, flags, 1, 1, 1);
    } else {
        const uint32_t tflags = Read32(texture + kTexFlags);
        if ((tflags & 0x40) == 0 && Read32(desc + kDescFormat) != 10)
            SetTexture(ctx, 0x12af95, ctx->ecx, 0, desc, flags, 1, (tflags & 0x100) == 0 ? 1u : 0u,
                       (tflags & 0x80) == 0 ? 1u : 0u);
    }
    return Ret(ctx, 8);
}

// this-call (a1 .. a5), ret 20: render_set_texture(0, a1, a2, cache only, a5, a4).
GUEST_FUNCTION(0x12aaf0, render_precache_texture_b) {
    SetTexture(ctx, 0x12ab06, ctx->ecx, 0, Arg(ctx, 0), Arg(ctx, 1), 1, Arg(ctx, 4), Arg(ctx, 3));
    return Ret(ctx, 20);
}

// ---------------------------------------------------------------------------
// Lines and point batches

namespace guest {
namespace {
// The line methods' arguments: frame, colour (4 f32), flags, start (3 f32), end (3 f32).
constexpr uint32_t kLineColour = 1, kLineFlags = 5, kLineStart = 6, kLineEnd = 9;
}  // namespace
}  // namespace guest

// this-call (frame, colour, flags, start, end), ret 48: one line through ring A, with the
// depth test off unless flags bit 1 asks for it.
GUEST_FUNCTION(0x1278e0, render_draw_line) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t args = ctx->esp + 12;  // the first argument
    const uint32_t ring = ctx->esi + kDrvRingA;
    CallThiscall(ctx, 0x127901, render_ring_lock, ring, 2u);
    ctx->edi = ctx->eax;
    CallThiscall(ctx, 0x127915, render_set_blend_flags, Context(ctx->esi), 0x40002000u, 0u);
    const uint32_t colour = ColourBytes(ctx, 0x127929, args + 4 * kLineColour) | 0xFF000000u;
    for (uint32_t k = 0; k < 3; ++k) {
        Write32(ctx->edi + 4 * k, Read32(args + 4 * (kLineStart + k)));
        Write32(ctx->edi + 32 + 4 * k, Read32(args + 4 * (kLineEnd + k)));
    }
    Write32(ctx->edi + 12, colour);
    Write32(ctx->edi + 44, colour);
    const uint32_t first = Read32(ring + kRingFirst);
    Write32(ring + kRingLocked, 0);
    const bool depth_off = (Read32(args + 4 * kLineFlags) & 2) == 0;
    if (depth_off) CallStdcall(ctx, 0x127978, d3d_set_z_enable, 0u);
    CallThiscall(ctx, 0x12798b, render_set_stream_source, Context(ctx->esi), 0u, Read32(ring + kRingBuffer), 32u);
    CallThiscall(ctx, 0x127999, render_set_vertex_shader, Context(ctx->esi), 0x242u);
    CallStdcall(ctx, 0x1279a5, d3d_draw_vertices, 2u, first, 2u);
    if (depth_off) CallStdcall(ctx, 0x1279b1, d3d_set_z_enable, 1u);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 48);
}

// this-call (frame, colour, flags, start, end), ret 48: one screen line through ring B,
// shifted by the half-pixel constant on both axes.
GUEST_FUNCTION(0x1279c0, render_draw_screen_line) {
    HostNamedFrameEnter(ctx, 0x256d60, 8);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t args = ctx->ebp + 8;
    const uint32_t ring = ctx->esi + kDrvRingB;
    CallThiscall(ctx, 0x1279f1, render_ring_lock, ring, 2u);
    ctx->edi = ctx->eax;
    CallThiscall(ctx, 0x127a03, render_set_blend_flags, Context(ctx->esi), 0x40000000u, 0u);
    const uint32_t colour = ColourBytes(ctx, 0x127a14, args + 4 * kLineColour) | 0xFF000000u;
    const double shift = ReadF32(0x22F334);
    for (uint32_t v = 0; v < 2; ++v) {
        const uint32_t point = args + 4 * (v == 0 ? kLineStart : kLineEnd), out = ctx->edi + 32 * v;
        WriteF32(out, static_cast<float>(ReadF32(point) - shift));
        WriteF32(out + 4, static_cast<float>(ReadF32(point + 4) - shift));
        WriteF32(out + 8, 0.5f);
        WriteF32(out + 12, 10.0f);
        Write32(out + 16, colour);
    }
    const uint32_t first = Read32(ring + kRingFirst);
    Write32(ring + kRingLocked, 0);
    CallThiscall(ctx, 0x127a8b, render_set_stream_source, Context(ctx->esi), 0u, Read32(ring + kRingBuffer), 32u);
    CallThiscall(ctx, 0x127a99, render_set_vertex_shader, Context(ctx->esi), 0xC0244u);
    CallStdcall(ctx, 0x127aa5, d3d_draw_vertices, 2u, first, 2u);
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 48);
}

GUEST_RETHROW_FUNCLET(0x127acd, render_draw_screen_line_rethrow_funclet, -24, -20, eax, ecx);
// Inside the rethrow funclet; no more than its place is known.
GUEST_UNTRANSLATED_ENTRY(0x127ad9, render_draw_screen_line_rethrow_funclet_127ad9);
GUEST_UNWIND_FUNCLET(0x127ae1, render_draw_screen_line_unwind_funclet, 0x256d60);

// this-call (number of points), ret 4: eax = 0. Opens a batch buffer of that many points.
GUEST_FUNCTION(0x1266a0, render_points_begin) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t bytes = 16 * Stack(ctx, 8);
    CallCdecl(ctx, 0x1266b4, output_device_logf, Read32(kErrorDevice), 0x256958u);
    CallStdcall(ctx, 0x1266cb, d3d_create_vertex_buffer, bytes, 8u, 2u, 0u, ctx->esi + kDrvPointBuffer);
    if (S32(ctx->eax) >= 0) {
        CallStdcall(ctx, 0x1266e6, d3d_vertex_buffer_lock, Read32(ctx->esi + kDrvPointBuffer), 0u, bytes,
                    ctx->esi + kDrvPointData, 0u);
        Write32(ctx->esi + kDrvPointCount, 0);
    }
    ctx->eax = 0;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (x, y, z, w, material), ret 20. Without an open batch the point is dropped
// (the game would write it through a null data pointer).
GUEST_FUNCTION(0x126700, render_points_add) {
    const uint32_t driver = ctx->ecx, data = Read32(driver + kDrvPointData);
    if (data != 0) {
        const uint32_t out = data + 16 * Read32(driver + kDrvPointCount);
        for (uint32_t i = 0; i < 4; ++i) Write32(out + 4 * i, Arg(ctx, i));
        Write32(driver + kDrvPointCount, Read32(driver + kDrvPointCount) + 1);
        Write32(driver + kDrvPointMaterial, Arg(ctx, 4));
    }
    return Ret(ctx, 20);
}

// this-call (frame object, draw flags), ret 8: draws the open batch with its material's
// texture on stage 3 and releases the buffer.
GUEST_FUNCTION(0x1282e0, render_points_end) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kDescBytes;
    const uint32_t desc = ctx->esp;
    const uint32_t frame = Stack(ctx, kDescBytes + 12), flags = Stack(ctx, kDescBytes + 16);
    if (Read32(ctx->esi + kDrvPointBuffer) != 0) {
        const uint32_t count = Read32(ctx->esi + kDrvPointCount);
        CallCdecl(ctx, 0x12831d, output_device_logf, Read32(kLogDevice), 0x257088u, count);
        if (S32(count) > 0) {
            ctx->edi = Read32(ctx->esi + kDrvPointMaterial);
            if (ctx->edi != 0) {
                const uint32_t scene = Read32(frame);
                // Read as: the flag word guards both the time step and the replacement.
                if (Read32(0x2C512C) == 0) {
                    CallThiscall(ctx, 0x12835a, VirtualTarget(ctx->edi, 31), ctx->edi, Read32(scene + 200),
                                 Read32(scene + 204));
                    if (Read32(ctx->edi + 156) != 0) {
                        ctx->edi = Read32(ctx->edi + 156);
                        Write32(ctx->esi + kDrvPointMaterial, ctx->edi);
                    }
                }
                CallThiscall(ctx, 0x128391, VirtualTarget(ctx->edi, 22), ctx->edi, desc, Read32(scene + 200),
                             Read32(scene + 204), 0xFFFFFFFFu, Read32(scene + 92));
                SetTexture(ctx, 0x1283a6, ctx->esi, 3, desc, 0, 0, 1, 1);
            }
            CallThiscall(ctx, 0x1283b8, render_set_blend_flags, Context(ctx->esi), flags, 1u);
            CallThiscall(ctx, 0x1283cd, render_set_stream_source, Context(ctx->esi), 0u,
                         Read32(ctx->esi + kDrvPointBuffer), 16u);
            CallThiscall(ctx, 0x1283db, render_set_vertex_shader, Context(ctx->esi), 2u);
            CallStdcall(ctx, 0x1283ea, d3d_draw_vertices, 1u, 0u, Read32(ctx->esi + kDrvPointCount));
            if (Read32(ctx->esi + kDrvPointMaterial) != 0) {
                const uint32_t material = Read32(ctx->esi + kDrvPointMaterial);
                CallThiscall(ctx, 0x128400, VirtualTarget(material, 23), material, desc);
            }
        }
        CallStdcall(ctx, 0x12840c, d3d_resource_release, Read32(ctx->esi + kDrvPointBuffer));
        Write32(ctx->esi + kDrvPointBuffer, 0);
        Write32(ctx->esi + kDrvPointData, 0);
        Write32(ctx->esi + kDrvPointCount, 0);
    }
    ctx->esp += kDescBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// ---------------------------------------------------------------------------
// Textured primitive, polygon, rectangle and quad draws

GUEST_EXTERN(0x121540, render_draw_tile);
GUEST_EXTERN(0x121680, render_draw_quad);

namespace guest {
namespace {
constexpr uint32_t kCtxPrimitivesDrawn = 404;
constexpr uint32_t kNoFlag1000000 = ~0x1000000u;
}  // namespace
}  // namespace guest

// this-call (kind, texture, flags, start vertex, primitive count), ret 20: primitives of
// the bound stream; kinds 5 and above draw nothing.
GUEST_FUNCTION(0x1298d0, render_draw_primitives) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t kind = Stack(ctx, 8), desc = Stack(ctx, 0xC), flags = Stack(ctx, 0x10), start = Stack(ctx, 0x14),
                   count = Stack(ctx, 0x18);
    SetTexture(ctx, 0x1298ef, ctx->esi, 0, desc, flags, 0, 1, 1);
    CallThiscall(ctx, 0x129900, render_set_blend_flags, Context(ctx->esi), flags, 0u);
    CallThiscall(ctx, 0x12990b, render_set_pixel_shader, Context(ctx->esi), 0u);
    AddTo(Context(ctx->esi) + kCtxPrimitivesDrawn, count);
    switch (kind) {
        case 0: CallStdcall(ctx, 0x129934, d3d_draw_vertices, 5u, start, 3 * count); break;
        case 1: CallStdcall(ctx, 0x129946, d3d_draw_vertices, 6u, start, count + 2); break;
        case 2: CallStdcall(ctx, 0x129958, d3d_draw_vertices, 7u, start, count + 2); break;
        case 3: CallStdcall(ctx, 0x12996a, d3d_draw_vertices, 2u, start, 2 * count); break;
        case 4: CallStdcall(ctx, 0x12997a, d3d_draw_vertices, 1u, start, count); break;
        default: break;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}

// this-call (view frame, texture, vertex pointers, count, flags, not read), ret 24: a fan
// in the view frame through ring A. More vertices than one lock holds are the caller's
// concern, as in the game.
GUEST_FUNCTION(0x12ab10, render_draw_polygon) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t frame = Stack(ctx, 0x10), desc = Stack(ctx, 0x14), vertices = Stack(ctx, 0x18),
                   count = Stack(ctx, 0x1C);
    const uint32_t flags = Stack(ctx, 0x20) & kNoFlag1000000;
    SetTexture(ctx, 0x12ab47, ctx->esi, 0, desc, flags, 0, 1, 1);
    CallThiscall(ctx, 0x12ab55, render_set_blend_flags, Context(ctx->esi), flags, 0u);
    const uint32_t ring = ctx->esi + kDrvRingA;
    CallThiscall(ctx, 0x12ab64, render_ring_lock, ring, count);
    ctx->edi = ctx->eax;
    const float fu = TexelFactor(desc, 0), fv = TexelFactor(desc, 1);
    const uint32_t origin = frame + 100;
    const double scale = ReadF32(0x23DB40);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(count); ++ctx->ebx) {
        const uint32_t v = Read32(vertices + 4 * ctx->ebx), p = Read32(v), out = ctx->edi + 32 * ctx->ebx;
        // p - origin is stored nowhere in the description: the three dot products take it
        // unrounded, and each is rounded once, where it is written.
        double d[3];
        for (uint32_t k = 0; k < 3; ++k) d[k] = static_cast<double>(ReadF32(p + 4 * k)) - ReadF32(origin + 4 * k);
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const uint32_t a = origin + 12 + 12 * axis;
            WriteF32(out + 4 * axis,
                     static_cast<float>(d[0] * ReadF32(a) + d[1] * ReadF32(a + 4) + d[2] * ReadF32(a + 8)));
        }
        uint32_t colour = 0xFFFFFFFFu;
        if ((flags & 0x40) == 0) {
            colour = 0;
            for (uint32_t field : {100u, 68u, 72u, 76u})
                colour = (colour << 8) | FpuToInt32(ctx, ReadF32(v + field) * scale);
        }
        Write32(out + 12, colour);
        WriteF32(out + 16, ReadF32(v + 104) * fu);
        WriteF32(out + 20, ReadF32(v + 108) * fv);
        YieldCheck(ctx);
    }
    Write32(ring + kRingLocked, 0);
    CallThiscall(ctx, 0x12acfb, render_set_stream_source, Context(ctx->esi), 0u, Read32(ring + kRingBuffer), 32u);
    CallThiscall(ctx, 0x12ad09, render_set_vertex_shader, Context(ctx->esi), 578u);
    CallStdcall(ctx, 0x12ad18, d3d_draw_vertices, 7u, Read32(ring + kRingFirst), count);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 24);
}

// this-call (view frame, texture, x, y, width, height, texel u, v, width, height, not
// read, z, colour, four not read, flags), ret 84: a screen rectangle.
GUEST_FUNCTION(0x12ad40, render_draw_rect_tile) {
    HostNamedFrameEnter(ctx, 0x257338, 8);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t a = ctx->ebp + 8;
    auto arg = [a](uint32_t i) { return Read32(a + 4 * i); };
    auto argf = [a](uint32_t i) { return ReadF32(a + 4 * i); };
    const uint32_t frame = arg(0), desc = arg(1), flags = arg(20) & kNoFlag1000000;
    CallThiscall(ctx, 0x12ad77, render_set_blend_flags, Context(ctx->esi), flags, 0u);
    SetTexture(ctx, 0x12ad8a, ctx->esi, 0, desc, flags, 0, 1, 1);
    const float fu = TexelFactor(desc, 0), fv = TexelFactor(desc, 1);
    const float u = argf(6) * fu, v = argf(7) * fv, du = argf(8) * fu, dv = argf(9) * fv;
    const float x = static_cast<float>(argf(2) + static_cast<double>(S32(Read32(frame + 176))));
    const float y = static_cast<float>(argf(3) + static_cast<double>(S32(Read32(frame + 180))));
    const uint32_t colour = ColourBytes(ctx, 0x12adf5, a + 4 * 12);
    CallThiscall(ctx, 0x12ae2a, render_draw_tile, Context(ctx->esi), F32Word(x), F32Word(y), arg(4), arg(5), arg(11),
                 F32Word(u), F32Word(v), F32Word(du), F32Word(dv), colour);
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 84);
}

GUEST_RETHROW_FUNCLET(0x12ae43, render_draw_rect_tile_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x12ae57, render_draw_rect_tile_unwind_funclet, 0x257338);

// this-call (not read, texture, four points, four texel pairs, two not read, colour, four
// not read, flags), ret 60: a screen quad with red and blue exchanged.
GUEST_FUNCTION(0x12ae80, render_draw_quad_tile) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 32;
    const uint32_t coords = ctx->esp, a = ctx->esp + 40;
    const uint32_t desc = Read32(a + 4), points = Read32(a + 8), texels = Read32(a + 12);
    const uint32_t flags = Read32(a + 4 * 14) & kNoFlag1000000;
    CallThiscall(ctx, 0x12aea9, render_set_blend_flags, Context(ctx->esi), flags, 0u);
    SetTexture(ctx, 0x12aebc, ctx->esi, 0, desc, flags, 0, 1, 1);
    const float fu = TexelFactor(desc, 0), fv = TexelFactor(desc, 1);
    for (uint32_t i = 0; i < 8; ++i) WriteF32(coords + 4 * i, ReadF32(texels + 4 * i) * (i % 2 == 0 ? fu : fv));
    const uint32_t c = ColourBytes(ctx, 0x12af24, a + 4 * 6);
    const uint32_t colour = (c & 0xFF00FF00u) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
    CallThiscall(ctx, 0x12af48, render_draw_quad, Context(ctx->esi), points, coords, colour);
    ctx->esp += 32;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 60);
}

// ---------------------------------------------------------------------------
// Hardware lights, material and ambient colour

GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x1af0e0, d3d_set_material);
GUEST_EXTERN(0x1afe90, d3d_set_light);
GUEST_EXTERN(0x1b0070, d3d_light_enable);
GUEST_EXTERN(0x129ed0, cast_to_actor1088_a);

namespace guest {
namespace {
constexpr ClassRef kActor1088aClass{0x447F74, 0x71B80, 0x78940, 0, 0x230498};
constexpr uint32_t kIdentityFrame = 0x2C51A8;
constexpr uint32_t kDrvDirectionalScale = 908, kDrvPointScale = 912;
constexpr uint32_t kLightKindDirectional = 19;
constexpr uint32_t kAmbientColour = 0x1BD7DC;

// The identity frame turned by the actor's rotation (+632) into the 48-byte frame at `frame`.
void RotatedIdentity(GuestContext* ctx, uint32_t return_address, uint32_t frame, uint32_t actor) {
    for (uint32_t i = 0; i < 48; i += 4) Write32(frame + i, Read32(kIdentityFrame + i));
    CallThiscall(ctx, return_address, coords48_unrotate_roll_pitch_yaw, frame, actor + 632);
}
}  // namespace
}  // namespace guest

// this-call (colour as four f32), ret 16.
GUEST_FUNCTION(0x129be0, render_set_ambient_color) {
    const uint32_t colour = ColourBytes(ctx, 0x129bf4, ctx->esp + 4) | 0xFF000000u;
    Write32(kAmbientColour, colour);
    Write32(kDirty, Read32(kDirty) | kDirtyStates);
    return Ret(ctx, 16);
}

// this-call (light index, light record or 0), ret 8: a record turns into a directional or
// point light; a negative index makes its colour the material; no record switches the
// light off. A kind-19 light actor that is not of the directional class has fraction 0.
GUEST_FUNCTION(0x129c20, render_set_light) {
    HostNamedFrameEnter(ctx, 0x2572e0, 0xB0);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t light = ctx->ebp - 0x80, frame = ctx->ebp - 0xB0;  // 104 and 48 bytes
    const uint32_t index = Read32(ctx->ebp + 8), record = Read32(ctx->ebp + 0xC);
    if (record == 0) {
        CallStdcall(ctx, 0x129c55, d3d_light_enable, index, 0u);
    } else if (S32(index) < 0) {
        const uint32_t material = light;  // 68 bytes
        for (uint32_t i = 0; i < 4; ++i) {
            Write32(material + 4 * i, Read32(record + 16 + 4 * i));
            Write32(material + 16 + 4 * i, Read32(record + 16 + 4 * i));
            Write32(material + 32 + 4 * i, i == 3 ? kOne : 0u);
            Write32(material + 48 + 4 * i, i == 3 ? kOne : 0u);
        }
        Write32(material + 64, 0);
        CallStdcall(ctx, 0x129cb4, d3d_set_material, material);
    } else {
        for (uint32_t i = 0; i < 104; i += 4) Write32(light + i, 0);
        const uint32_t actor = Read32(record);
        if (Read8(actor + 1001) == kLightKindDirectional) {
            Write32(light, 3);
            RotatedIdentity(ctx, 0x129d0a, frame, actor);
            for (uint32_t k = 0; k < 3; ++k) Write32(light + 64 + 4 * k, Read32(frame + 12 + 4 * k));
            CallCdecl(ctx, 0x129d2b, cast_to_actor1088_a, actor);
            const double f = ctx->eax != 0 ? double{ReadF32(ctx->eax + 1084)} : 0.0;
            const double scale = ReadF32(ctx->esi + kDrvDirectionalScale);
            for (uint32_t k = 0; k < 3; ++k)
                WriteF32(light + 4 + 4 * k,
                         static_cast<float>(double{ReadF32(record + 16 + 4 * k)} * scale * f + (1.0 - f)));
        } else {
            Write32(light, 1);
            for (uint32_t k = 0; k < 3; ++k) Write32(light + 52 + 4 * k, Read32(record + 4 + 4 * k));
            Write32(light + 76, Read32(record + 28));
            for (uint32_t k = 0; k < 3; ++k) Write32(light + 84 + 4 * k, Read32(record + 32 + 4 * k));
            const double scale = ReadF32(ctx->esi + kDrvPointScale);
            for (uint32_t k = 0; k < 3; ++k)
                WriteF32(light + 4 + 4 * k, static_cast<float>(double{ReadF32(record + 16 + 4 * k)} * scale));
        }
        Write32(light + 16, kOne);
        CallStdcall(ctx, 0x129dc1, d3d_set_light, index, light);
        CallStdcall(ctx, 0x129dcd, d3d_light_enable, index, 1u);
    }
    HostNamedFrameLeave(ctx);
    return Ret(ctx, 8);
}

GUEST_RETHROW_FUNCLET(0x129df2, render_set_light_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x129e06, render_set_light_unwind_funclet, 0x2572e0);

// cdecl (object): eax = the object when it is of class actor1088_a, else 0.
GUEST_FUNCTION(0x129ed0, cast_to_actor1088_a) { ClassCast(ctx, kActor1088aClass, 0x129ee6, 0x129ef1); }

// ---------------------------------------------------------------------------
// Frame start, effect accumulation and small array routines

GUEST_EXTERN(0x115a0, dyn_array_empty);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x11ef90, render_frame_begin);
GUEST_EXTERN(0x1210a0, render_forget_bindings);
GUEST_EXTERN(0x123fd0, render_glow_construct);
GUEST_EXTERN(0x124730, render_glow_apply);
GUEST_EXTERN(0x124980, render_glow_create);
GUEST_EXTERN(0x129870, cast_to_object244);
GUEST_EXTERN(0xbf180, actor1976_subobject_construct);
GUEST_EXTERN(0x12b160, dyn_array_add_elem12);
GUEST_EXTERN(0x12b1a0, dyn_array_add_item_elem4);

namespace guest {
namespace {
constexpr uint32_t kFrameCounter = 0x449A5C, kLastEffectUpdate = 0x29ACE4, kEffectInterval = 0x23D09C;
constexpr uint32_t kCtxStatistics = 400, kCtxStatisticsBytes = 56;
constexpr uint32_t kSlotSetTransform = 85, kSlotSetStageTexture = 86;
constexpr uint32_t kEffectStateBytes = 352;
constexpr ClassRef kObject56dClass{0x448C4C, 0xE8DA0, 0xE5DD0, 0, 0x230498};
constexpr ClassRef kObject244Class{0x417F30, 0x64400, 0x63D60, 0, 0x230498};

// this-call (n, exact), ret 8: eax = the old count; n elements added, growing past max to
// the new count (exact) or by the growth rule.
void DynArrayAddBody(GuestContext* ctx, uint32_t element_size, uint32_t return_address) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 4);
    ctx->eax = ctx->edi + Stack(ctx, 0xC);
    Write32(ctx->esi + 4, ctx->eax);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, Stack(ctx, 0x10) != 0 ? ctx->eax : DynArrayGrownMax(ctx->eax));
        CallThiscall(ctx, return_address, dyn_array_realloc, ctx->esi, element_size);
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (sixteen words, not read), ret 64: clears the target, resets the lists, the
// bound state and the statistics, and at the effect interval lets the first accumulated
// effect material update the effect state.
GUEST_FUNCTION(0x129f30, render_begin_frame) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x129f3d, render_frame_begin, Context(ctx->esi));
    CallThiscall(ctx, 0x129f48, render_batch_array_clear_items, Context(ctx->esi));
    CallThiscall(ctx, 0x129f53, render_forget_bindings, Context(ctx->esi));
    Write32(kFrameCounter, Read32(kFrameCounter) + 1);
    for (uint32_t i = 0; i < kCtxStatisticsBytes; i += 4) Write32(Context(ctx->esi) + kCtxStatistics + i, 0);
    Call(ctx, 0x129f7d, time_seconds);
    // tree-check f32-rounding-unstored: now = time_seconds() as f32, compared and stored as the last update time
    const float now = static_cast<float>(FpuPop(ctx));
    if (Read32(ctx->esi + kDrvAccumulators + 4) != 0 &&
        double{now} - ReadF32(kLastEffectUpdate) > ReadF32(kEffectInterval)) {
        CallThiscall(ctx, 0x129fb0, render_set_blend_flags, Context(ctx->esi), 0u, 0x800u);
        CallThiscall(ctx, 0x129fc2, VirtualTarget(ctx->esi, kSlotSetTransform), ctx->esi, 0u, kIdentityFrame);
        for (uint32_t stage = 0; stage < 4; ++stage)
            CallThiscall(ctx, 0x129fd8 + 0x10 * stage, VirtualTarget(ctx->esi, kSlotSetStageTexture), ctx->esi, stage,
                         0u, 0u, 0xFFFFFFFFu);
        WriteF32(kLastEffectUpdate, now);
        const uint32_t key = Read32(Read32(ctx->esi + kDrvAccumulators));
        const uint32_t state = Read32(Read32(ctx->esi + kDrvEffects));
        CallThiscall(ctx, 0x12a03a, render_glow_apply, state, Read32(key + 216), Read32(key + 224),
                     Read32(key + 228));
        CallThiscall(ctx, 0x12a04a, render_set_blend_flags, Context(ctx->esi), 0u, 0u);
        CallThiscall(ctx, 0x12a05c, dyn_array_empty, ctx->esi + kDrvAccumulators, 12u,
                     Read32(ctx->esi + kDrvAccumulators + 4));
    }
    CallThiscall(ctx, 0x12a06a, render_set_pixel_shader, Context(ctx->esi), 0u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 64);
}

// this-call (object, f64 amount), ret 12: adds the amount to the object's running sum,
// creating the effect state on first use. A failed assertion on an object of another class
// or a failed allocation of the effect state leave the sums as they are (the game has no
// path for either).
GUEST_FUNCTION(0x12b020, render_accumulate_effect) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);  // the new effect state, as the append reads it
    const uint32_t state = ctx->esp;
    ctx->esi = ctx->ecx;
    const uint32_t object = Stack(ctx, 0x14);
    const double amount = ReadF64(ctx->esp + 0x18);
    CallCdecl(ctx, 0x12b03a, cast_to_object244, object);
    ctx->edi = ctx->eax;  // the key
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x12b054, guest_assert_fail, 0x25736Cu, kSourceFile, 4681u);
        goto done;
    }
    if (Read32(ctx->esi + kDrvEffects + 4) == 0) {
        CallThiscall(ctx, 0x12b06f, VirtualTarget(ctx->esi, kSlotSetUp), ctx->esi, 0x1545u, 2u);
        Allocate(ctx, 0x12b081, kEffectStateBytes);
        if (ctx->eax != 0) CallThiscall(ctx, 0x12b093, render_glow_construct, ctx->eax, Context(ctx->esi));
        Write32(state, ctx->eax);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x12b0a4, dyn_array_add_item_elem4, ctx->esi + kDrvEffects, state);
            CallThiscall(ctx, 0x12b0b5, render_glow_create, Read32(Read32(ctx->esi + kDrvEffects) + 4 * ctx->eax));
        }
        CallThiscall(ctx, 0x12b0c6, VirtualTarget(ctx->esi, kSlotSetUp), ctx->esi, 0x1545u, 0u);
        if (Read32(state) == 0) goto done;
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kDrvAccumulators + 4)); ++ctx->ebx) {
        const uint32_t record = Read32(ctx->esi + kDrvAccumulators) + 12 * ctx->ebx;
        if (Read32(record) == ctx->edi) {
            WriteF64(record + 4, ReadF64(record + 4) + amount);
            goto done;
        }
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x12b12d, dyn_array_add_elem12, ctx->esi + kDrvAccumulators, 1u, 0u);
    {
        const uint32_t record = Read32(ctx->esi + kDrvAccumulators) + 12 * ctx->eax;
        Write32(record, ctx->edi);
        WriteF64(record + 4, amount);
    }
done:
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 12);
}

GUEST_FUNCTION(0x12b160, dyn_array_add_elem12) { DynArrayAddBody(ctx, 12, 0x12b18f); }
GUEST_FUNCTION(0x12b1c0, dyn_array_add_elem4_12b1c0) { DynArrayAddBody(ctx, 4, 0x12b1ef); }

// this-call (pointer to a word), ret 4: eax = the index of the appended word.
GUEST_FUNCTION(0x12b1a0, dyn_array_add_item_elem4) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x12b1ae, dyn_array_add_elem4_12b1c0, ctx->esi, 1u, 0u);
    Write32(Read32(ctx->esi) + 4 * ctx->eax, Read32(Stack(ctx, 8)));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// (outer, not read), ret 8: eax = a new object56_d in the outer, or 0.
GUEST_FUNCTION(0x12afc0, render_new_object56_d) {
    ClassGetInline(ctx, kObject56dClass, 0x12afd1, 0x12afdc);
    CallCdecl(ctx, 0x12aff8, object_allocate, ctx->eax, Arg(ctx, 0), 0u, 0u, 0u, Read32(kErrorDevice), 0u);
    if (ctx->eax != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->eax;
        CallThiscall(ctx, 0x12b009, actor1976_subobject_construct, ctx->esi);
        ctx->eax = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    return Ret(ctx, 8);
}

// cdecl (object): eax = the object when it is of class object244, else 0.
GUEST_FUNCTION(0x129870, cast_to_object244) { ClassCast(ctx, kObject244Class, 0x129886, 0x129891); }

// ---------------------------------------------------------------------------
// Back-buffer capture, saved images and packed-resource images

GUEST_EXTERN(0x315a0, wide_to_ansi_temp);
GUEST_EXTERN(0x17d0ae, sys_call_kslot4);
GUEST_EXTERN(0x17d0dc, sys_call_kslot5);
GUEST_EXTERN(0x183854, gfx_write_resource_xpr);
GUEST_EXTERN(0x1aef70, d3d_create_texture);
GUEST_EXTERN(0x1af9f0, d3d_get_back_buffer);
GUEST_EXTERN(0x1b0d00, d3d_texture_get_level_desc);
GUEST_EXTERN(0x1b0d60, d3d_texture_lock_rect);
GUEST_EXTERN(0x1b0ee0, d3d_surface_lock_rect);
GUEST_EXTERN(0x1c1807, gfx_load_surface_from_surface);
GUEST_EXTERN(0x1dff67, gfx_compress_rect);
GUEST_EXTERN(0x127ee0, power_of_two_ceiling);

namespace guest {
namespace {
constexpr uint32_t kSlotReleaseCapture = 53;
constexpr uint32_t kFileManager = 0x2961A4, kFileErrorDevice = 0x296198;
constexpr uint32_t kReaderRead = 1, kReaderSeek = 13, kReaderError = 19;
constexpr uint32_t kLinearArgb = 0x12, kCompressed = 0xC;
constexpr uint32_t kCaptureEvent = 760;
// Engine image fields read as an alpha source.
constexpr uint32_t kImageWidth = 52, kImageHeight = 56, kImageFirstLevel = 176;

double Now(GuestContext* ctx, uint32_t return_address) {
    Call(ctx, return_address, time_seconds);
    return FpuPop(ctx);
}

// The seconds since `start`, logged as an f64 with the format on the log device.
void LogElapsed(GuestContext* ctx, uint32_t return_address, double start, uint32_t format) {
    const uint64_t bits = std::bit_cast<uint64_t>(Now(ctx, return_address) - start);
    CallCdecl(ctx, return_address + 0x10, output_device_logf, Read32(kLogDevice), format,
              static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
}

void LogEvent(GuestContext* ctx, uint32_t return_address, uint32_t format, uint32_t a, uint32_t b = 0) {
    CallCdecl(ctx, return_address, output_device_logf_event, Read32(kLogDevice), kCaptureEvent, format, a, b);
}

// The alpha image when it is given and of the copied size; otherwise 0 after the format's
// log line with the size asked for.
uint32_t UsableAlpha(GuestContext* ctx, uint32_t return_address, uint32_t alpha, uint32_t w, uint32_t h,
                     uint32_t format) {
    if (alpha == 0) return 0;
    if (Read32(alpha + kImageWidth) == w && Read32(alpha + kImageHeight) == h) return alpha;
    LogEvent(ctx, return_address, format, w, h);
    return 0;
}

// Slot 0 (make available) or 1 (release) of the alpha image's first level's data object.
void AlphaData(GuestContext* ctx, uint32_t return_address, uint32_t alpha, uint32_t slot) {
    const uint32_t data = Read32(alpha + kImageFirstLevel) + 16;
    CallThiscall(ctx, return_address, VirtualTarget(data, slot), data);
}

// h rows of w texels from rows `source_stride` bytes apart into rows of 4 x w bytes, the
// alpha taken from the image's bytes when one is given.
void CopyTexels(GuestContext* ctx, uint32_t pixels, uint32_t source, uint32_t source_stride, uint32_t w, uint32_t h,
                uint32_t alpha) {
    const uint32_t alphas = alpha != 0 ? Read32(Read32(alpha + kImageFirstLevel) + 36) : 0;
    for (uint32_t y = 0; S32(y) < S32(h); ++y) {
        for (uint32_t x = 0; S32(x) < S32(w); ++x) {
            uint32_t texel = Read32(source + source_stride * y + 4 * x);
            if (alpha != 0) texel = (texel & 0x00FFFFFF) | static_cast<uint32_t>(Read8(alphas + w * y + x)) << 24;
            Write32(pixels + 4 * (w * y + x), texel);
        }
        YieldCheck(ctx);
    }
}

void ReleaseIfSet(GuestContext* ctx, uint32_t return_address, uint32_t resource) {
    if (resource != 0) CallStdcall(ctx, return_address, d3d_resource_release, resource);
}
}  // namespace
}  // namespace guest

// cdecl (n): eax = the smallest power of two not below n (0, 1 and 2 as they are), or 0
// above 65536.
GUEST_FUNCTION(0x127ee0, power_of_two_ceiling) {
    const uint32_t n = Arg(ctx, 0);
    ctx->eax = 0;
    if (n <= 2) {
        ctx->eax = n;
    } else {
        for (uint32_t p = 4; p <= 0x10000; p <<= 1)
            if (n <= p) {
                ctx->eax = p;
                break;
            }
    }
    return Ret(ctx);
}

// this-call: releases the capture texture. The release leaves ecx as it likes: the driver
// is kept across it. Without a capture nothing is released (the release would count down
// the reference of a resource at address 0).
GUEST_FUNCTION(0x1262d0, render_release_capture) {
    const uint32_t self = ctx->ecx;
    ReleaseIfSet(ctx, 0x1262e1, Read32(self + kDrvCapture));
    Write32(self + kDrvCapture, 0);
    return Ret(ctx);
}

// this-call (viewport, destination pixels, alpha image, width, height), ret 20: copies
// the back buffer into the capture texture and the w x h region into the pixels, every
// step timed. A failed texture creation ends the capture after its log line, releasing the
// reserved buffer and the back buffer first.
GUEST_FUNCTION(0x127b70, render_capture_back_buffer) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 16;
    const uint32_t source = ctx->esp, target = ctx->esp + 4, locked = ctx->esp + 8;  // locked: pitch, bits
    for (uint32_t i = 0; i < 16; i += 4) Write32(ctx->esp + i, 0);
    ctx->esi = ctx->ecx;
    const uint32_t viewport = Stack(ctx, 0x24), pixels = Stack(ctx, 0x28);
    uint32_t alpha = Stack(ctx, 0x2C), w = Stack(ctx, 0x30), h = Stack(ctx, 0x34);
    if (w == 0) w = Read32(viewport + 120);
    if (h == 0) h = Read32(viewport + 124);
    CallCdecl(ctx, 0x127bb4, power_of_two_ceiling, w);
    ctx->ebx = ctx->eax;
    CallCdecl(ctx, 0x127bc0, power_of_two_ceiling, h);
    ctx->edi = ctx->eax;
    double start = Now(ctx, 0x127bc8);
    CallStdcall(ctx, 0x127be2, sys_call_kslot4, 0u, 4 * ctx->ebx * ctx->edi, 0x1000u, 4u);
    ctx->ebp = ctx->eax;  // reserved, never used but released
    LogElapsed(ctx, 0x127bf0, start, 0x256F4C);
    start = Now(ctx, 0x127c08);
    CallStdcall(ctx, 0x127c1a, d3d_get_back_buffer, 0xFFFFFFFFu, 0u, source);
    LogElapsed(ctx, 0x127c22, start, 0x256F28);
    start = Now(ctx, 0x127c3a);
    if (Read32(ctx->esi + kDrvCapture) != 0)
        CallThiscall(ctx, 0x127c4c, VirtualTarget(ctx->esi, kSlotReleaseCapture), ctx->esi);
    CallStdcall(ctx, 0x127c68, d3d_create_texture, ctx->ebx, ctx->edi, 1u, 0u, kLinearArgb, 0u, ctx->esi + kDrvCapture);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x127c7e, output_device_logf, Read32(kErrorDevice), 0x256EE8u, ctx->eax);
        CallStdcall(ctx, 0x127c90, sys_call_kslot5, ctx->ebp, 0u, 0x8000u);
        ReleaseIfSet(ctx, 0x127c9a, Read32(source));
        goto done;
    }
    LogElapsed(ctx, 0x127ca0, start, 0x256EC0);
    start = Now(ctx, 0x127cb8);
    CallStdcall(ctx, 0x127ccc, d3d_texture_get_surface_level, Read32(ctx->esi + kDrvCapture), 0u, target);
    CallStdcall(ctx, 0x127d00, gfx_load_surface_from_surface, Read32(target), 0u, 0u, Read32(source), 0u, 0u,
                ctx->ebx == w && ctx->edi == h ? Read32(0x29ADF8) : 1u, 0u);
    LogElapsed(ctx, 0x127d08, start, 0x256E98);
    alpha = UsableAlpha(ctx, 0x127d40, alpha, w, h, 0x256DE0);
    start = Now(ctx, 0x127d48);
    CallStdcall(ctx, 0x127d62, d3d_surface_lock_rect, Read32(target), locked, 0u, 0x80u);
    if (alpha != 0) AlphaData(ctx, 0x127d74, alpha, 0);
    CopyTexels(ctx, pixels, Read32(locked + 4), 4 * ctx->ebx, w, h, alpha);
    if (alpha != 0) AlphaData(ctx, 0x127e40, alpha, 1);
    LogElapsed(ctx, 0x127e48, start, 0x256DBC);
    CallStdcall(ctx, 0x127e6a, sys_call_kslot5, ctx->ebp, 0u, 0x8000u);
    CallStdcall(ctx, 0x127e76, d3d_resource_release, Read32(source));
    if (S32(ctx->eax) < 0) CallCdecl(ctx, 0x127e8e, guest_assert_fail, 0x256D9Cu, kSourceFile, 1920u);
    CallStdcall(ctx, 0x127e9a, d3d_resource_release, Read32(target));
done:
    ctx->esp += 16;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 20);
}

// this-call (file name, wide), ret 4: eax = 1. Compresses the capture and writes it as a
// packed-resource file. A failed creation of the compressed texture ends it after a log
// line (the capture's texture-creation format, with the result).
GUEST_FUNCTION(0x126140, render_save_capture) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 0x38;
    const uint32_t desc = ctx->esp, compressed = ctx->esp + 28, source = ctx->esp + 32, dest = ctx->esp + 40,
                   surface = ctx->esp + 48;
    for (uint32_t i = 0; i < 0x38; i += 4) Write32(ctx->esp + i, 0);
    ctx->esi = ctx->ecx;
    const uint32_t name = Stack(ctx, 0x38 + 12);
    const uint32_t capture = Read32(ctx->esi + kDrvCapture);
    if (capture == 0) goto done;
    CallStdcall(ctx, 0x126171, d3d_texture_get_level_desc, capture, 0u, desc);
    {
        const uint32_t width = Read32(desc + 20), height = Read32(desc + 24);
        CallStdcall(ctx, 0x12618f, d3d_create_texture, width, height, 1u, 0u, kCompressed, 0u, compressed);
        if (ctx->eax != 0) {
            CallCdecl(ctx, 0x1261a0, output_device_logf, Read32(kErrorDevice), 0x256EE8u, ctx->eax);
            goto done;
        }
        CallStdcall(ctx, 0x1261b6, d3d_texture_lock_rect, capture, 0u, source, 0u, 0x80u);
        CallStdcall(ctx, 0x1261c8, d3d_texture_lock_rect, Read32(compressed), 0u, dest, 0u, 0u);
        CallStdcall(ctx, 0x1261f8, gfx_compress_rect, Read32(dest + 4), kCompressed, 2 * width, width, height,
                    Read32(source + 4), Read32(desc), Read32(source), F32Word(0.5f), 0u);
        ctx->edi = ctx->eax;
        if (S32(ctx->edi) < 0) {
            LogEvent(ctx, 0x126210, 0x256788, ctx->edi);
            CallStdcall(ctx, 0x12621c, d3d_resource_release, Read32(compressed));
            goto done;
        }
        CallStdcall(ctx, 0x126230, d3d_texture_get_surface_level, Read32(compressed), 0u, surface);
        CallCdecl(ctx, 0x12623c, wide_to_ansi_temp, name);
        CallStdcall(ctx, 0x12624a, gfx_write_resource_xpr, Read32(surface), ctx->eax, 1u);
        if (S32(ctx->eax) >= 0) LogEvent(ctx, 0x126266, 0x2567F0, name);
        else LogEvent(ctx, 0x12627c, 0x256840, ctx->eax);
        CallStdcall(ctx, 0x12628a, d3d_resource_release, Read32(surface));
        CallStdcall(ctx, 0x126296, d3d_resource_release, Read32(compressed));
    }
done:
    ctx->eax = 1;
    ctx->esp += 0x38;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (file name, not read, destination pixels, alpha image, width, height), ret 24:
// eax = 1 when the 64 x 64 packed image was read and converted into the pixels.
GUEST_FUNCTION(0x127fc0, render_load_packed_image) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= 0x48;
    const uint32_t header = ctx->esp, packed = ctx->esp + 36, plain = ctx->esp + 40, packed_surface = ctx->esp + 44,
                   plain_surface = ctx->esp + 48, locked = ctx->esp + 52;
    for (uint32_t i = 0; i < 0x48; i += 4) Write32(ctx->esp + i, 0);
    const uint32_t name = Stack(ctx, 0x5C), pixels = Stack(ctx, 0x64), w = Stack(ctx, 0x6C), h = Stack(ctx, 0x70);
    uint32_t alpha = Stack(ctx, 0x68);
    bool valid = false, converted = false;
    ctx->ebp = 0;  // the result
    const uint32_t files = Read32(kFileManager);
    CallThiscall(ctx, 0x127ff6, VirtualTarget(files, 0), files, name, 0u, Read32(kFileErrorDevice));
    ctx->esi = ctx->eax;  // the reader
    if (ctx->esi == 0) {
        LogEvent(ctx, 0x128012, 0x256F70, name);
        goto done;
    }
    CallThiscall(ctx, 0x128030, VirtualTarget(ctx->esi, kReaderRead), ctx->esi, header, 36u);
    CallThiscall(ctx, 0x12803a, VirtualTarget(ctx->esi, kReaderError), ctx->esi);
    valid = ctx->eax == 0 && Read32(header) == 0x30525058 && Read32(header + 4) == 0x1000 &&
            Read32(header + 8) == 0x800 && Read32(header + 32) == 0xFFFFFFFFu;
    if (valid) {
        CallStdcall(ctx, 0x128078, d3d_create_texture, 64u, 64u, 1u, 0u, kCompressed, 0u, packed);
        if (ctx->eax != 0) {
            valid = false;
        } else {
            CallStdcall(ctx, 0x128092, d3d_texture_lock_rect, Read32(packed), 0u, locked, 0u, 0x80u);
            CallThiscall(ctx, 0x12809c, VirtualTarget(ctx->esi, kReaderError), ctx->esi);
            if (ctx->eax == 0) {
                CallThiscall(ctx, 0x1280aa, VirtualTarget(ctx->esi, kReaderSeek), ctx->esi, 0x800u);
                CallThiscall(ctx, 0x1280b4, VirtualTarget(ctx->esi, kReaderError), ctx->esi);
                if (ctx->eax == 0)
                    CallThiscall(ctx, 0x1280c8, VirtualTarget(ctx->esi, kReaderRead), ctx->esi, Read32(locked + 4),
                                 2048u);
            }
            CallThiscall(ctx, 0x1280d2, VirtualTarget(ctx->esi, kReaderError), ctx->esi);
            if (ctx->eax != 0) valid = false;
        }
    }
    CallThiscall(ctx, 0x1280e0, VirtualTarget(ctx->esi, 0), ctx->esi, 1u);
    if (!valid) goto release;
    CallStdcall(ctx, 0x1280fc, d3d_create_texture, 64u, 64u, 1u, 0u, kLinearArgb, 0u, plain);
    if (ctx->eax != 0) goto release;
    CallStdcall(ctx, 0x128110, d3d_texture_get_surface_level, Read32(packed), 0u, packed_surface);
    if (S32(ctx->eax) >= 0) {
        CallStdcall(ctx, 0x128124, d3d_texture_get_surface_level, Read32(plain), 0u, plain_surface);
        if (S32(ctx->eax) >= 0) {
            CallStdcall(ctx, 0x128150, gfx_load_surface_from_surface, Read32(plain_surface), 0u, 0u,
                        Read32(packed_surface), 0u, 0u, 0xFFFFFFFFu, 0u);
            converted = S32(ctx->eax) >= 0;
        }
    }
    alpha = UsableAlpha(ctx, 0x128180, alpha, w, h, 0x256FC8);
    if (converted) {
        CallStdcall(ctx, 0x12819a, d3d_surface_lock_rect, Read32(plain_surface), locked, 0u, 0x80u);
        if (alpha != 0) AlphaData(ctx, 0x1281ac, alpha, 0);
        CopyTexels(ctx, pixels, Read32(locked + 4), 256, w, h, alpha);
        if (alpha != 0) AlphaData(ctx, 0x128270, alpha, 1);
        ctx->ebp = 1;
    }
release:
    ReleaseIfSet(ctx, 0x128290, Read32(plain_surface));
    ReleaseIfSet(ctx, 0x12829e, Read32(packed_surface));
    ReleaseIfSet(ctx, 0x1282ac, Read32(packed));
    ReleaseIfSet(ctx, 0x1282ba, Read32(plain));
done:
    ctx->eax = ctx->ebp;
    ctx->esp += 0x48;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 24);
}
// Inside the load, near the reader's first use; no more than its place is known.
GUEST_UNTRANSLATED_ENTRY(0x128000, render_load_packed_image_128000);

// ---------------------------------------------------------------------------
// Material set-up and indexed mesh draw

GUEST_EXTERN(0x123690, render_glow_bind_texture);
GUEST_EXTERN(0x1236d0, render_glow_setup_mesh_pass);
GUEST_EXTERN(0x1b4540, d3d_set_vertex_shader_constant);
GUEST_EXTERN(0x1b4a90, d3d_run_push_buffer);

namespace guest {
namespace {
constexpr uint32_t kCtxPrimitivesSubmitted = 400, kCtxBoundIds = 312, kCtxMeshVertexShader = 580,
                   kCtxFourTexturePixelShader = 584, kCtxAlternativePixelShader = 588;
constexpr uint32_t kColourOp = 0x1BD468, kAlphaOp = 0x1BD478, kStage1ColourOp = 0x1BD4E8, kStage1Word4F0 = 0x1BD4F0,
                   kStage1Word4F4 = 0x1BD4F4, kStage1Word4F8 = 0x1BD4F8, kStage1Word500 = 0x1BD500,
                   kStage1Word504 = 0x1BD504, kSourceBlend = 0x1BD730, kDestBlend = 0x1BD734, kShadeMode = 0x1BD740,
                   kShaderPassMarker = 0x1BD7E8;
constexpr uint32_t kDirtyStages = 0x800, kDirtyShaderPass = 0x900;
constexpr uint32_t kPushSourceBlend = 0x40344, kPushDestBlend = 0x40348, kPushShadeMode = 0x4037C;
constexpr uint32_t kSourceBlendTable = 0x1297CC, kDestBlendTable = 0x1297F8, kTextureOpTable = 0x129824;
// The jump tables' cases lie in the routine before the tables.
constexpr uint32_t kSectionCode = 0x128DA0, kSectionCodeEnd = 0x1297CC;
constexpr uint32_t kBlendValues[] = {1, 0x300, 0x301, 0x302, 0x303, 0x304, 0x305, 0x306, 0x307, 0x308, 0};
constexpr uint32_t kTextureOpValues[] = {5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 13, 17, 18, 20, 21, 4};
constexpr uint32_t kSlotIndexPushBuffer = 112;
constexpr uint32_t kEffectLevelWord = 0x449A44, kColourByteScale = 0x246A80;

uint32_t BlendValue(GuestContext* ctx, uint32_t table, uint32_t code, uint32_t jmp_address) {
    if (code > 10) return 0;
    return kBlendValues[JumpTableRank(ctx, table, 11, code, kSectionCode, kSectionCodeEnd, jmp_address)];
}

// The world matrix times the view and the projection, transposed, into `m`.
void CombinedTransform(GuestContext* ctx, uint32_t return_address, uint32_t driver, uint32_t m) {
    for (uint32_t i = 0; i < 64; i += 4) Write32(m + i, Read32(driver + kDrvWorld + i));
    CallStdcall(ctx, return_address, gfx_matrix_multiply, m, m, driver + kDrvView);
    CallStdcall(ctx, return_address + 0x10, gfx_matrix_multiply, m, m, driver + kDrvProjection);
    CallStdcall(ctx, return_address + 0x20, gfx_matrix_transpose, m, m);
}

void Constant(GuestContext* ctx, uint32_t return_address, uint32_t reg, uint32_t data, uint32_t count) {
    CallStdcall(ctx, return_address, d3d_set_vertex_shader_constant, reg, data, count);
}

void WriteFloats(uint32_t address, std::initializer_list<float> values) {
    for (float v : values) {
        WriteF32(address, v);
        address += 4;
    }
}
}  // namespace

// this-call (primitive mode, four texture slots, flags, two not read, first index,
// primitive count, source blend, destination blend, texture operation), ret 40: one
// section of an indexed mesh with its textures, blending and texture operation, restoring
// the state it changed. A virtual method of the driver with no entry of its own.
void render_draw_mesh_section(GuestContext* ctx) {
    GuardFrameEnter(ctx, kHostFrameHandler, 0x90);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t m = ctx->ebp - 0x60, colours = ctx->ebp - 0x9C;  // 64 bytes; two colours of 16
    const uint32_t a = ctx->ebp + 8;
    auto arg = [a](uint32_t i) { return Read32(a + 4 * i); };
    const uint32_t mode = arg(0), slots = arg(1), first = arg(5), count = arg(6), source = arg(7), dest = arg(8),
                   op = arg(9);
    uint32_t flags = arg(2);
    const uint32_t device = Context(ctx->esi);
    const uint32_t slot_a = Read32(slots), slot_b = Read32(slots + 4), slot_c = Read32(slots + 8),
                   slot_d = Read32(slots + 12);
    const bool shader_pass = mode == 4 && (flags & 0x8000000) != 0, flat = (flags & 0x40000000) != 0;
    const bool effect = !flat && (flags & 0x10) != 0, blending = source != 11 && dest != 11;
    uint32_t stage = 0, second = 0;
    if (shader_pass) {
        flags &= ~0x8000000u;
        CallThiscall(ctx, 0x128ec8, render_set_vertex_shader, device, Read32(device + kCtxMeshVertexShader));
        CombinedTransform(ctx, 0x128ee0, ctx->esi, m);
        Constant(ctx, 0x128f20, 0, m, 4);
        WriteFloats(colours, {1, 0, 0, 1});
        Constant(ctx, 0x128f30, 4, colours, 1);
        WriteFloats(colours, {10, 64, -64, 60});
        Constant(ctx, 0x128f40, 5, colours, 1);
        WriteFloats(colours, {1, 1, 0, 480});
        Constant(ctx, 0x128f50, 6, colours, 1);
        Write32(kDirty, Read32(kDirty) | kDirtyShaderPass);
        Write32(kShaderPassMarker, 1);  // the integer 1 (the restore writes 0.0, whose bits are 0)
        stage = 3;
        second = 1;
    }
    if (flat) {
        PushWords(ctx, 0x128f80, {kPushShadeMode, 0x1D00});
        Write32(kDirty, Read32(kDirty) | kDirtyStages);
        Write32(kShadeMode, 0x1D00);
        Write32(kColourOp, 1);
        Write32(kAlphaOp, 1);
    } else if (effect) {
        for (uint32_t i = 0; i < 32; i += 4) Write32(device + kCtxBoundIds + i, 0xFFFFFFFFu);
        for (uint32_t s = 0; s < 4; ++s)
            CallThiscall(ctx, 0x128fc0 + 0x10 * s, VirtualTarget(ctx->esi, kSlotSetStageTexture), ctx->esi, s, 0u, 0u,
                         0xFFFFFFFFu);
        // An empty slot A casts no texture object (the game would read one at address 0).
        CallCdecl(ctx, 0x129010, cast_to_object244, slot_a != 0 ? Read32(slot_a) : 0u);
        ctx->edi = ctx->eax;  // the effect material
        const uint32_t state = Read32(Read32(ctx->esi + kDrvEffects));
        CallThiscall(ctx, 0x129028, render_glow_bind_texture, state, Read32(kEffectLevelWord));
        const uint32_t c1 = colours, c2 = colours + 16;
        if (ctx->edi == 0) {
            WriteFloats(c1, {0.3f, 0.3f, 0.7f, 1});
            WriteFloats(c2, {0, 0, 0.3f, 1});
        } else {
            const double scale = ReadF32(kColourByteScale);
            const float alpha = static_cast<float>(1.0 - ReadF32(ctx->edi + 232));
            for (uint32_t k = 0; k < 2; ++k) {
                const uint32_t bytes = ctx->edi + 236 + 4 * k, out = colours + 16 * k;
                WriteFloats(out, {static_cast<float>(Read8(bytes + 2) * scale), static_cast<float>(Read8(bytes + 1) * scale),
                                  static_cast<float>(Read8(bytes) * scale), alpha});
            }
        }
        if (slot_b != 0) SetTexture(ctx, 0x1290c0, ctx->esi, 3, slot_b, 0, 0, 1, 1);
        CallThiscall(ctx, 0x1290e0, render_glow_setup_mesh_pass, state, Read32(kEffectLevelWord), c1, c2,
                     ctx->edi != 0 ? Read32(ctx->edi + 220) : 0u);
        CombinedTransform(ctx, 0x129100, ctx->esi, m);
        Constant(ctx, 0x129140, 2, m, 4);
        Write32(c1, Read32(ctx->esi + kDrvSceneCoords));
        Write32(c1 + 4, Read32(ctx->esi + kDrvSceneCoords + 4));
        Write32(c1 + 8, Read32(ctx->esi + kDrvSceneCoords + 8));
        Write32(c1 + 12, 0);
        Constant(ctx, 0x129160, 6, c1, 1);
        // c32-c34: the world matrix's columns, for world-space positions in the shader.
        CallStdcall(ctx, 0x129170, gfx_matrix_transpose, m, ctx->esi + kDrvWorld);
        for (uint32_t r = 0; r < 3; ++r) Constant(ctx, 0x129180 + 0x10 * r, 32 + r, m + 16 * r, 1);
    } else {
        // An empty slot A binds nothing here (the game would read its description at
        // address 0); callers always give one.
        if (slot_a != 0) SetTexture(ctx, 0x1291d0, ctx->esi, 0, slot_a, flags, 0, 1, 1);
        if (slot_b != 0) {
            SetTexture(ctx, 0x1291f0, ctx->esi, 1, slot_b, 0, 0, 1, 1);
            if (op == 17) {
                flags |= 0x2000000;
                const uint32_t texture = Read32(slot_b);
                // A slot without a texture object adds nothing (the game would read address 40).
                if (texture != 0 && (Read8(texture + 40) == 9 || Read8(texture + 40) == 0)) flags |= 0x8000000;
            }
        }
        uint32_t shader = 0;
        if (slot_c != 0 && slot_d != 0) {
            SetTexture(ctx, 0x129240, ctx->esi, 2, slot_c, 0, 0, 1, 1);
            SetTexture(ctx, 0x129258, ctx->esi, 3, slot_d, 0, 0, 1, 1);
            shader = Read32(device + kCtxFourTexturePixelShader);
        } else if (Read32(ctx->esi + kDrvFogOn) != 0 && ((source == 1 && dest == 3) || (flags & 4) != 0)) {
            shader = Read32(device + kCtxAlternativePixelShader);
        }
        CallThiscall(ctx, 0x1292a0, render_set_pixel_shader, device, shader);
    }
    CallThiscall(ctx, 0x1292b0, render_set_blend_flags, device, flags, second);
    if (blending) {
        const uint32_t s = BlendValue(ctx, kSourceBlendTable, source, 0x1292c4);
        const uint32_t d = BlendValue(ctx, kDestBlendTable, dest, 0x129360);
        PushWords(ctx, 0x1293f0, {kPushSourceBlend, s});
        PushWords(ctx, 0x129400, {kPushDestBlend, d});
        Write32(kSourceBlend, s);
        Write32(kDestBlend, d);
    }
    if (op != 17) {
        const uint32_t v =
            op > 16 ? 4u : kTextureOpValues[JumpTableRank(ctx, kTextureOpTable, 17, op, kSectionCode, kSectionCodeEnd, 0x129420)];
        Write32(kColourOp + 128 * stage, v);
        Write32(kAlphaOp + 128 * stage, v);
        Write32(kDirty, Read32(kDirty) | kDirtyStages);
        if (slot_b != 0) {
            Write32(kStage1Word4F0, 2);
            Write32(kStage1Word4F4, 1);
            Write32(kStage1ColourOp, 12);
            Write32(kStage1Word504, 0);
            Write32(kDirty, Read32(kDirty) | kDirtyStages);
        }
    }
    AddTo(device + kCtxPrimitivesSubmitted, count);
    if (Read32(ctx->esi + kDrvCompiledInUse) != 0 && ((mode == 1 && S32(count) > 300) || (mode == 0 && S32(count) > 100))) {
        const uint32_t kind = mode == 1 ? 1u : 0u, n = mode == 1 ? count + 2 : 3 * count;
        CallThiscall(ctx, 0x129560, VirtualTarget(ctx->esi, kSlotIndexPushBuffer), ctx->esi,
                     Read32(ctx->esi + kDrvIndexSource), kind, first, n);
        CallStdcall(ctx, 0x12956c, d3d_run_push_buffer, ctx->eax, 0u);
    } else if (mode <= 4) {
        static constexpr uint32_t kPrimitive[] = {5, 6, 7, 2, 1};
        const uint32_t n = mode == 0 ? 3 * count : mode == 1 || mode == 2 ? count + 2 : mode == 3 ? 2 * count : count;
        const uint32_t indices = Read32(Read32(ctx->esi + kDrvIndexSource) + kSourceIndices) + 2 * first;
        CallStdcall(ctx, 0x1295a0 + 0x10 * mode, d3d_draw_indexed_vertices, kPrimitive[mode], n, indices);
    }
    if (blending) {
        PushWords(ctx, 0x129640, {kPushSourceBlend, 0x306});
        PushWords(ctx, 0x129650, {kPushDestBlend, 0x300});
        Write32(kSourceBlend, 0x306);
        Write32(kDestBlend, 0x300);
    }
    if (op != 17) {
        Write32(kColourOp + 128 * stage, 4);
        Write32(kAlphaOp + 128 * stage, 4);
        Write32(kDirty, Read32(kDirty) | kDirtyStages);
        if (slot_b != 0) {
            Write32(kStage1ColourOp, 1);
            Write32(kStage1Word4F8, 1);
            Write32(kStage1Word500, 2);
            Write32(kStage1Word504, 1);  // the integer 1, as the other restored words
        }
    }
    if (flat) {
        PushWords(ctx, 0x1296f0, {kPushShadeMode, 0x1D01});
        Write32(kShadeMode, 0x1D01);
        Write32(kColourOp, 4);
        Write32(kAlphaOp, 4);
    }
    if (effect) CallThiscall(ctx, 0x129740, render_set_pixel_shader, device, 0u);
    if (mode == 4) {
        Write8(kDirty + 1, Read8(kDirty + 1) | 9);
        Write32(kShaderPassMarker, 0);
    }
    GuardFrameLeave(ctx);
    Ret(ctx, 40);
}
}  // namespace guest

// Inside the mesh section drawing; no more than its place is known.
GUEST_UNTRANSLATED_ENTRY(0x128eb8, render_draw_mesh_section_128eb8);

// ---------------------------------------------------------------------------
// Lit mesh draw records

GUEST_EXTERN(0x57150, check_result_init);
GUEST_EXTERN(0x61db0, object72_c_dispatch);
GUEST_EXTERN(0x88490, color_bytes_to_floats);
GUEST_EXTERN(0x11f0b0, render_bucket_pop_item);
GUEST_EXTERN(0x1209e0, render_select_section_variant);
GUEST_EXTERN(0x120a30, render_select_pass_kind);
GUEST_EXTERN(0x121740, render_batch_set_take_item);
GUEST_EXTERN(0x12aa80, light_is_directional);

namespace guest {
namespace {
// MeshDrawRecord fields.
constexpr uint32_t kRecBones = 4, kRecObjectMatrix = 8, kRecTechnique = 16, kRecClipWanted = 20, kRecClip = 24,
                   kRecUrgent = 28, kRecFloor = 32, kRecLightCount = 36, kRecLights = 40, kRecArgs5 = 152,
                   kRecRect = 164, kRecArg9 = 224, kRecWord228 = 228, kRecAmbient = 232, kRecDetail = 236;
constexpr uint32_t kLightSlotBytes = 28, kLightInputBytes = 52, kMaxLights = 4;
// Actor fields.
constexpr uint32_t kActorFlags = 448, kActorMode = 452, kActorFloorActor = 460, kActorDistance = 492,
                   kActorLimit = 496, kActorLevel = 508, kActorLocation = 620, kActorKind = 757, kActorMesh = 780,
                   kActorMeshFlag = 784, kActorFrames = 788, kActorColourScale = 852, kActorColour = 908,
                   kActorWord912 = 912, kActorHeight = 992;
constexpr uint32_t kCtxMeshesQueued = 420, kCtxUrgentMeshes = 428, kCtxTechniqueOverride = 396, kCtxDetailMode = 392;
constexpr uint32_t kSlotLineCheck = 48, kSlotDrawNow = 74, kSlotTextureTime = 31, kSlotFillDesc = 22;
constexpr uint32_t kLowered = 0x24EAF0, kNothingHit = 0x22F438, kClipTolerance = 0x22A038, kNearLimit = 0x245728;

// Makes sure the texture object's description is cached: its time advanced to the scene's,
// its replacement taken, the description precached and its id kept in the two words.
void CacheMeshTexture(GuestContext* ctx, uint32_t return_address, uint32_t driver, uint32_t scene, uint32_t texture,
                      uint32_t id_words, uint32_t desc) {
    const uint32_t object = Read32(scene);
    CallThiscall(ctx, return_address, VirtualTarget(texture, kSlotTextureTime), texture, Read32(object + 200),
                 Read32(object + 204));
    if (Read32(texture + 156) != 0) texture = Read32(texture + 156);
    CallThiscall(ctx, return_address + 0x10, VirtualTarget(texture, kSlotFillDesc), texture, desc,
                 Read32(object + 200), Read32(object + 204), 0xFFFFFFFFu, Read32(object + 92));
    CallThiscall(ctx, return_address + 0x20, render_precache_texture_b, driver, desc, 0u, 0u, 1u, 1u);
    Write32(id_words, Read32(desc + kDescId));
    Write32(id_words + 4, Read32(desc + kDescId + 4));
}

// Whether `v` lies in 0 .. limit - 1, signed.
bool Within(uint32_t v, uint32_t limit) { return S32(v) >= 0 && S32(v) <= S32(limit - 1); }
}  // namespace

// this-call (scene, actor, light count, lights, three words, not read, word, screen
// rectangle, floor trace, clip test, technique word, fixed detail), ret 56: queues the
// actor's mesh as a draw record in the device's lists. A virtual method of the driver with
// no entry of its own. More than four lights are clamped to the record's four slots.
void render_queue_mesh_draw(GuestContext* ctx) {
    GuardFrameEnter(ctx, kHostFrameHandler, 0x130);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    // 152, 44, 48 and 16 bytes; the trace's two points at ebp - 0x128.
    const uint32_t desc = ctx->ebp - 0xB4, result = ctx->ebp - 0xE0, frame = ctx->ebp - 0x110,
                   colour = ctx->ebp - 0x13C;
    const uint32_t a = ctx->ebp + 8;
    auto arg = [a](uint32_t i) { return Read32(a + 4 * i); };
    const uint32_t scene = arg(0), actor = arg(1), light_count = arg(2), lights = arg(3), rect = arg(9),
                   floor_wanted = arg(10), clip_wanted = arg(11), fixed = arg(13);
    const uint32_t device = Context(ctx->esi);
    const uint32_t mesh = Read32(actor + kActorMesh);
    uint32_t instance = 0, material = 0, cache = 0, record = 0, lights_used = 0;
    bool second = false, urgent = false;
    CallThiscall(ctx, 0x12a0f0, object72_c_dispatch, mesh);
    instance = ctx->eax;
    AddTo(device + kCtxMeshesQueued, 1);
    material = Read32(mesh + 88);
    cache = Read32(material + 40);
    if (mesh == 0 || material == 0 || cache == 0)
        CallCdecl(ctx, 0x12a130, output_device_logf, Read32(kErrorDevice), 0x257314u);
    if (Read32(material + 44) != 0 && (Read32(cache + 8) | Read32(cache + 12)) == 0)
        CacheMeshTexture(ctx, 0x12a160, ctx->esi, scene, Read32(material + 44), cache + 8, desc);
    if (S32(Read32(device + kCtxTechniqueOverride)) > 0 ||
        (Read32(device + kCtxTechniqueOverride) == 0 && Read32(instance + 96) != 0)) {
        if (Read32(material + 48) != 0 && Read32(instance + 4) != 0 && (Read32(cache + 16) | Read32(cache + 20)) == 0)
            CacheMeshTexture(ctx, 0x12a1e0, ctx->esi, scene, Read32(material + 48), cache + 16, desc);
        second = Read32(cache + 16) != 0 || Read32(cache + 20) != 0;
    }
    CallThiscall(ctx, 0x12a230, render_batch_set_take_item, device, cache, Read32(mesh + 84));
    record = ctx->eax;
    if (record == 0) goto leave;
    if (floor_wanted != 0) {
        CallThiscall(ctx, 0x12a260, check_result_init, result, kOne, 0u);
        const uint32_t flags = Read32(actor + kActorFlags), linked = Read32(actor + kActorFloorActor);
        const uint32_t floor = (flags & 1) != 0 && linked != 0 ? linked : actor;
        const uint32_t mode = Read8(floor + kActorMode);
        float height;
        if (mode == 1 || (mode == 0 && ((flags & 1) == 0 || linked != 0))) {
            height = ReadF32(floor + kActorLocation + 8) - ReadF32(floor + kActorHeight);  // stored at +32
        } else {
            const uint32_t points = ctx->ebp - 0x128;  // end, start, 12 bytes each
            for (uint32_t k = 0; k < 12; k += 4) {
                Write32(points + k, Read32(floor + kActorLocation + k));
                Write32(points + 12 + k, Read32(floor + kActorLocation + k));
            }
            WriteF32(points + 8, ReadF32(points + 8) - ReadF32(kLowered));
            const uint32_t level = Read32(actor + kActorLevel);
            // (result, source actor, end, start, flags, the extent by value, 0), ret 36.
            CallThiscall(ctx, 0x12a320, VirtualTarget(level, kSlotLineCheck), level, result, floor, points,
                         points + 12, 6u, 0u, 0u, 0u, 0u);
            if (double{ReadF32(result + 36)} == ReadF64(kNothingHit)) {
                CallThiscall(ctx, 0x12a350, render_bucket_pop_item, device, cache, Read32(mesh + 84));
                goto leave;
            }
            height = ReadF32(result + 16);
        }
        WriteF32(record + kRecFloor, height);
    }
    if (fixed != 0) {
        Write32(record + kRecDetail, 2);
    } else {
        CallThiscall(ctx, 0x12a3a0, render_select_section_variant, device, Read32(actor + kActorDistance), floor_wanted);
        Write32(record + kRecDetail, ctx->eax);
    }
    Write32(record + kRecClipWanted, clip_wanted);
    Write32(record + kRecClip, 0);
    if (clip_wanted != 0 &&
        (fixed != 0 || ReadF32(actor + kActorDistance) < ReadF32(kNearLimit) || Read32(device + kCtxDetailMode) == 2)) {
        const uint32_t across = Read32(instance + 60), down = Read32(instance + 56);
        const float h = ReadF32(rect + 20), v = ReadF32(rect + 16), tolerance = ReadF32(kClipTolerance),
                    one = ReadF32(kUnitOne);
        if ((Within(Read32(rect), across) && h > tolerance) || (Within(Read32(rect + 4), across) && h < one) ||
            (Within(Read32(rect + 8), down) && v > tolerance) || (Within(Read32(rect + 12), down) && v < one)) {
            Write32(record + kRecClip, 1);
            Write32(record + kRecRect, Read32(rect + 8));
            Write32(record + kRecRect + 4, Read32(rect));
            Write32(record + kRecRect + 8, Read32(rect + 12));
            Write32(record + kRecRect + 12, Read32(rect + 4));
            for (uint32_t k = 16; k <= 56; k += 4) Write32(record + kRecRect + k, Read32(rect + k));
        }
    }
    CallThiscall(ctx, 0x12a500, render_select_pass_kind, device, Read32(actor + kActorDistance),
                 Read32(actor + kActorWord912), Read32(actor + kActorMeshFlag) != 0 ? 1u : 0u, floor_wanted,
                 second ? 1u : 0u, clip_wanted, Read32(record + kRecClip), arg(12), Read32(instance + 96));
    Write32(record + kRecTechnique, ctx->eax);
    {
        const uint32_t frames_source = Read32(actor + kActorFrames);
        const uint32_t kind = Read32(cache);
        const uint32_t bones = Read32(record + kRecBones);
        // A record without its bone or object matrix array gets none written (the game
        // would write through a null pointer).
        if ((kind == 2 || kind == 3) && bones != 0) {
            const uint32_t frames = Read32(frames_source + 44);
            for (uint32_t k = 0; S32(k) < S32(Read32(instance + 100)); ++k) {
                const uint32_t f = frames + 48 * k, out = bones + 64 * k;
                for (uint32_t r = 0; r < 3; ++r) {
                    for (uint32_t c = 0; c < 3; ++c) Write32(out + 16 * r + 4 * c, Read32(f + 12 + 12 * r + 4 * c));
                    Write32(out + 16 * r + 12, Read32(f + 4 * r));
                }
                Write32(out + 48, 0);
                Write32(out + 52, 0);
                Write32(out + 56, 0);
                Write32(out + 60, kOne);
                YieldCheck(ctx);
            }
        }
        const uint32_t object = Read32(record + kRecObjectMatrix);
        if (object != 0) {
            const uint32_t origin = frames_source + 52;
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t axis = frames_source + 64 + 12 * c;
                WriteF32(object + 4 * c, -ReadF32(axis));
                Write32(object + 16 + 4 * c, Read32(axis + 4));
                Write32(object + 32 + 4 * c, Read32(axis + 8));
                Write32(object + 48 + 4 * c, Read32(origin + 4 * c));
            }
            for (uint32_t r = 0; r < 3; ++r) Write32(object + 16 * r + 12, 0);
            Write32(object + 60, kOne);
        }
    }
    Write32(record + kRecLightCount, light_count);
    for (uint32_t k = 0; k < 3; ++k) Write32(record + kRecArgs5 + 4 * k, arg(4 + k));
    if (S32(light_count) <= 0) {
        for (uint32_t s = 0; s < kMaxLights; ++s)
            for (uint32_t k = 0; k < 12; k += 4) Write32(record + kRecLights + kLightSlotBytes * s + k, 0);
    } else {
        lights_used = light_count > kMaxLights ? kMaxLights : light_count;
        for (ctx->edi = 0; ctx->edi < lights_used; ++ctx->edi) {
            const uint32_t input = lights + kLightInputBytes * ctx->edi;
            const uint32_t slot = record + kRecLights + kLightSlotBytes * ctx->edi;
            const uint32_t light_actor = Read32(input);
            CallCdecl(ctx, 0x12a800, light_is_directional, light_actor);
            if (ctx->eax != 0) {
                RotatedIdentity(ctx, 0x12a830, frame, light_actor);
                for (uint32_t k = 0; k < 12; k += 4) Write32(slot + k, Read32(frame + 12 + k));
                Write32(slot + 12, 1);
            } else {
                for (uint32_t k = 0; k < 12; k += 4) Write32(slot + k, Read32(input + 4 + k));
                Write32(slot + 12, 2);
            }
            for (uint32_t k = 16; k < 28; k += 4) Write32(slot + k, Read32(input + k));
            YieldCheck(ctx);
        }
    }
    Write32(record + kRecArg9, arg(8));
    Write32(record + kRecWord228, 0);
    CallThiscall(ctx, 0x12a8d0, color_bytes_to_floats, actor + kActorColour, colour);
    for (uint32_t k = 0; k < 16; k += 4)
        WriteF32(colour + k, static_cast<float>(double{ReadF32(colour + k)} * ReadF32(actor + kActorColourScale)));
    CallThiscall(ctx, 0x12a910, float_color_to_bytes, record + kRecAmbient, colour);
    {
        const uint32_t kind = Read8(actor + kActorKind);
        urgent = kind < 32 && ((0x1B8u >> kind) & 1) != 0;
        Write32(record + kRecUrgent,
                urgent && ReadF32(actor + kActorDistance) < ReadF32(actor + kActorLimit) ? 1u : 0u);
    }
    if ((Read32(instance + 24) & 0x20044) != 0 || urgent) {
        AddTo(device + kCtxUrgentMeshes, 1);
        CallThiscall(ctx, 0x12a990, VirtualTarget(ctx->esi, kSlotDrawNow), ctx->esi);
    }
leave:
    GuardFrameLeave(ctx);
    Ret(ctx, 56);
}
}  // namespace guest

// cdecl (light actor): eax = 1 for a kind-19 light of class actor1088_a, else 0.
GUEST_FUNCTION(0x12aa80, light_is_directional) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    ctx->eax = 0;
    if (Read8(ctx->esi + 1001) == kLightKindDirectional) {
        ClassGetInline(ctx, kActor1088aClass, 0x12aa9e, 0x12aaa9);
        ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax) ? 1u : 0u;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
