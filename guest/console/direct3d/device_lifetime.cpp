// Graphics library: the device's life. Creation publishes the static record, allocates
// the push buffer and the reference words, brings up the GPU, its channel, context DMA
// objects and graphics objects, makes the GPU fetch from the push buffer, builds the frame
// buffers and leaves default state, a bound target and a cleared depth buffer. Release drops the device's reference and the last
// one drains the GPU, parks the channel at the start of the push buffer, drops what the
// device still binds, frees the memory of creation, shuts the GPU interface down and
// clears the record. Beside it, the queries that the game asks before or beside creation.
#include <initializer_list>
#include <utility>

#include "guest/console/direct3d/state_writer.h"
#include "guest/console/system_library/kernel_calls.h"

GUEST_EXTERN(0x1b0a20, d3d_resource_destroy);  // the unbinding of state_writer.h calls it
GUEST_EXTERN(0x1b5280, d3d_block_until_idle);
GUEST_EXTERN(0x1b4de0, d3d_kick_off);
GUEST_EXTERN(0x1b4c00, d3d_spin_delay);
GUEST_EXTERN(0x1b79a0, d3d_flip_pending);
GUEST_EXTERN(0x1b5fc0, d3d_release_frame_buffers);
GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1b8c1f, d3d_gpu_shutdown);
GUEST_EXTERN(0x1b6b20, d3d_device_destroy);
GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b4c20, d3d_push_buffer_reset);
GUEST_EXTERN(0x1b880d, d3d_gpu_hardware_init);
GUEST_EXTERN(0x1b8643, d3d_create_dma_object);
GUEST_EXTERN(0x1b82a3, d3d_create_channel);
GUEST_EXTERN(0x1b8306, d3d_hash_table_add);
GUEST_EXTERN(0x1b8712, d3d_create_graphics_object);
GUEST_EXTERN(0x1b60e0, d3d_create_frame_buffers);
GUEST_EXTERN(0x1b77f8, d3d_set_display_mode);
GUEST_EXTERN(0x1af290, d3d_surface_pitch);
GUEST_EXTERN(0x1b43e0, d3d_set_vertex_shader);
GUEST_EXTERN(0x1af4c0, d3d_set_render_target);
GUEST_EXTERN(0x1b35f0, d3d_clear);
GUEST_EXTERN(0x1af250, d3d_set_video_option_11);
GUEST_EXTERN(0x1af270, d3d_set_video_option_14);
GUEST_EXTERN(0x1b4190, d3d_set_shader_constant_mode);
GUEST_EXTERN(0x1aefd0, d3d_set_transform);
GUEST_EXTERN(0x1b1210, d3d_set_render_state);
GUEST_EXTERN(0x1b1b20, d3d_set_texture_stage_state);
GUEST_EXTERN(0x1b08b0, d3d_set_screen_space_offset);
GUEST_EXTERN(0x1b65d0, d3d_device_init);
GUEST_EXTERN(0x1b5e20, d3d_bind_initial_objects);
GUEST_EXTERN(0x1b5f00, d3d_set_default_state);

namespace guest {
namespace {
using kernel_calls::Kernel;
using kernel_calls::ImportSlot;
constexpr uint32_t kMmFreeContiguousMemory = ImportSlot(0x229464), kMmAllocateContiguousMemoryEx = ImportSlot(0x229458);

constexpr uint32_t kDevPushStart = 0x24, kDevIndexBuffer = 0x504, kDevLightArray = 0x508, kDevReportPages = 0x514;
constexpr uint32_t kDevReferenceCount = 0x5B4, kDevTextures = 0xBF8, kDevPalettes = 0xC08;
constexpr uint32_t kDevUserBlock = 0x23E4, kDevDisplayBlock = 0x23E8;
constexpr uint32_t kDevReferenceBlock = 0x2C48;
constexpr uint32_t kStreamTable = 0x1C04E8, kStreamEntries = 16, kStreamEntryBytes = 12, kStreamBuffer = 8;
constexpr uint32_t kStaticCaps = 0x2BE9B8, kStaticCapsWords = 53;
constexpr uint32_t kDmaGet = 0x44, kAddressMask = 0x0FFFFFFF;
constexpr uint32_t kBadArgument = 0x8876086C, kNotAvailable = 0x8876086B;
constexpr uint32_t kInterruptEnable = 0x140;

// Creation.
constexpr uint32_t kDevPushEnd = 0x28, kDevCompleted = 0x34, kDevCurrentShader = 0x4F8, kDevRegisterBase = 0x5B0,
                   kDevSubchannelState = 0x219C, kDevSlot0 = 0x21FC, kDevSlot1 = 0x2200, kDevDepthSlot = 0x2208,
                   kDevFlipCount = 0x25D8, kDevFrameCounter = 0x2C38, kDevDma9 = 0x2C3C, kDevDma10 = 0x2C40,
                   kDevDma11 = 0x2C44, kDevReference40 = 0x2C4C, kDevReference20 = 0x2C50;
constexpr uint32_t kRegisterBaseCopy = 0x1BD41C, kFixedFunctionShader = 0x1C05A8, kChannelStart = 0x80000000;
constexpr uint32_t kTransformDefault = 0x1BC4C8, kStageDefaults = 0x1BC8A8, kRenderStateDefaults = 0x1BC8C8;
constexpr uint32_t kReferenceBlockBytes = 0x60, kReferenceHighest = 0x3FFAFFF, kOutOfMemory = 0x8007000E;
constexpr uint32_t kDepthOne = 0x3F800000, kEveryDeferredState = 0x7F7F;
constexpr uint32_t kObjectRecordBytes = 16;

// The context DMA objects in creation order; addresses relative to the reference block
// where `in_block` says so.
struct DmaRow {
    uint32_t handle, object_class, offset, limit;
    bool in_block;
};
constexpr DmaRow kDmaObjects[] = {{3, 0x3D, 0, 0x3FFAFFF, false},  {5, 0x02, 0, 0x3FFAFFF, false},
                                  {4, 0x03, 0, 0x3FFAFFF, false},  {9, 0x3D, 0, 0x3FFAFFF, false},
                                  {10, 0x3D, 0, 0x3FFAFFF, false}, {11, 0x3D, 0, 0x3FFAFFF, false},
                                  {2, 0x03, 0x20, 0x1F, true},     {7, 0x3D, 0x40, 0x1F, true},
                                  {12, 0x3D, 0x80000000, 0x10000000, false}, {8, 0x3D, 0, 0x20, true},
                                  {6, 0x02, 0, 0x3FFAFFF, false}};
constexpr uint32_t kHashOrder[] = {6, 12, 2, 7, 4, 5, 3, 9, 10, 11, 8};
constexpr std::pair<uint32_t, uint32_t> kGraphicsObjects[] = {{13, 0x97}, {14, 0x39}, {16, 0x9F}, {17, 0x62},
                                                              {18, 0x44}, {19, 0x57}, {20, 0x43}, {21, 0x12},
                                                              {22, 0x72}, {24, 0x19}, {25, 0x30}};

// Appends `words` at a write position with room and advances the write pointer.
void AppendWords(GuestContext* ctx, uint32_t ret, std::initializer_list<uint32_t> words, bool clear_subchannels) {
    const uint32_t device = D3dDevicePointer();
    ctx->eax = Read32(device + kDevWritePointer);
    if (ctx->eax >= Read32(device + kDevLimit)) Call(ctx, ret, d3d_push_buffer_make_space);
    uint32_t p = ctx->eax;
    for (uint32_t w : words) {
        Write32(p, w);
        p += 4;
    }
    if (clear_subchannels) {
        for (uint32_t k = 0; k < 0x40; k += 4) Write32(device + kDevSubchannelState + k, 0);
        Write32(device + kDevSubchannelState + 4, 3);
    }
    Write32(device + kDevWritePointer, p);
}

// Drops a binding's GPU use when the word holds a resource.
void DropBinding(GuestContext* ctx, uint32_t ret, uint32_t slot) {
    const uint32_t r = Read32(slot);
    if (r != 0) D3dUnbindResource(ctx, ret, r, false);
}
void FreeContiguous(GuestContext* ctx, uint32_t ret, uint32_t word) {
    const uint32_t block = Read32(word);
    if (block != 0) Kernel(ctx, ret, kMmFreeContiguousMemory, block);
}
}  // namespace
}  // namespace guest

// (device, not read), ret 4: eax = the new reference count; the last release destroys
// the device and clears its record and pointer words.
GUEST_FUNCTION(0x1af110, d3d_device_release) {
    const uint32_t device = D3dDevicePointer();
    const uint32_t count = Read32(device + kDevReferenceCount) - 1;
    if (count != 0) {
        Write32(device + kDevReferenceCount, count);
        ctx->eax = count;
        return Ret(ctx, 4);
    }
    ctx->ecx = device;
    Call(ctx, 0x1af12e, d3d_device_destroy);
    Write32(kD3dDevicePointer + 4, 0);
    Write32(kD3dDevicePointer, 0);
    for (uint32_t k = 0; k < kD3dDeviceSize; k += 4) Write32(kD3dDeviceRecord + k, 0);
    ctx->eax = 0;
    return Ret(ctx, 4);
}

// ecx = device. The pointer words and the reference count stay, and the record is not
// cleared: only the last release clears it.
GUEST_FUNCTION(0x1b6b20, d3d_device_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t device = ctx->esi;
    if (Read32(device + kDevWritePointer) != 0) {
        Call(ctx, 0x1b6b32, d3d_block_until_idle);
        const uint32_t start = Read32(device + kDevPushStart);
        Write32(Read32(device + kDevWritePointer), (start & kAddressMask) + 1);
        Write32(device + kDevWritePointer, start);
        ctx->ecx = device;
        Call(ctx, 0x1b6b4a, d3d_kick_off);
        while (((WindowRead(Read32(device + kDevUserBlock) + kDmaGet, 4) ^ start) & kAddressMask) != 0) {
            Call(ctx, 0x1b6b5e, d3d_spin_delay);
            YieldCheck(ctx);
        }
    }
    D3dWaitForQueuedFlips(ctx, device, 0x1b6b78);
    ctx->ecx = device;
    Call(ctx, 0x1b6b83, d3d_release_frame_buffers);
    DropBinding(ctx, 0x1b6ba0, device + kDevIndexBuffer);
    for (uint32_t stage = 0; stage < 4; ++stage) {
        DropBinding(ctx, 0x1b6bc4, device + kDevTextures + 4 * stage);
        DropBinding(ctx, 0x1b6be4, device + kDevPalettes + 4 * stage);
    }
    for (uint32_t i = 0; i < kStreamEntries; ++i)
        DropBinding(ctx, 0x1b6c10, kStreamTable + kStreamEntryBytes * i + kStreamBuffer);
    for (uint32_t i = 0; i < 16; ++i) FreeContiguous(ctx, 0x1b6c2e, device + kDevReportPages + 4 * i);
    FreeContiguous(ctx, 0x1b6c42, device + kDevReferenceBlock);
    FreeContiguous(ctx, 0x1b6c52, device + kDevPushStart);
    if (Read32(device + kDevLightArray) != 0) CallStdcall(ctx, 0x1b6c63, local_free, Read32(device + kDevLightArray));
    const uint32_t block = device + kDevDisplayBlock;
    if (Read32(block) != 0) {
        WindowWrite(Read32(block) + kInterruptEnable, 0, 4);
        ctx->ecx = block;
        Call(ctx, 0x1b6c80, d3d_gpu_shutdown);
    }
    for (uint32_t k = 0; k < kStreamEntries * kStreamEntryBytes; k += 4) Write32(kStreamTable + k, 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// (not read), ret 4: eax = 1, the engine's handle to the library.
GUEST_FUNCTION(0x1b29a0, d3d_create_library_handle) {
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// (capability record), ret 4: the image's capability record copied out.
GUEST_FUNCTION(0x1aef50, d3d_get_static_caps) {
    const uint32_t record = Arg(ctx, 0);
    for (uint32_t i = 0; i < kStaticCapsWords; ++i) Write32(record + 4 * i, Read32(kStaticCaps + 4 * i));
    return Ret(ctx, 4);
}

// (adapter, device type, capability record), ret 12.
GUEST_FUNCTION(0x1b29b0, d3d_get_device_caps) {
    if (Arg(ctx, 0) != 0) {
        ctx->eax = kBadArgument;
    } else if (Arg(ctx, 1) != 1) {
        ctx->eax = kNotAvailable;
    } else {
        CallStdcall(ctx, 0x1b29d1, d3d_get_static_caps, Arg(ctx, 2));
        ctx->eax = 0;
    }
    return Ret(ctx, 12);
}

// (address of a word), ret 4: stores 1 there.
GUEST_FUNCTION(0x1aef40, d3d_store_constant_one) {
    Write32(Arg(ctx, 0), 1);
    return Ret(ctx, 4);
}

// (adapter, device type, window, behaviour flags, presentation record, out device),
// ret 24: eax = 0, or the negative result of the initialisation (the device is destroyed
// then and the out pointer not written).
GUEST_FUNCTION(0x1b2aa0, d3d_create_device) {
    const uint32_t behaviour = Arg(ctx, 3), record = Arg(ctx, 4), out = Arg(ctx, 5);
    if (Read32(kD3dPushBufferSize) == 0) Write32(kD3dPushBufferSize, 0x80000);
    if (Read32(kD3dKickOffSize) == 0) Write32(kD3dKickOffSize, 0x8000);
    const uint32_t device = kD3dDeviceRecord;
    Write32(device + kDevFlags, Read32(device + kDevFlags) | (behaviour & 0x10));
    Write32(kD3dDevicePointer, device);
    Write32(kD3dDevicePointer + 4, device);
    Write32(device + kDevReferenceCount, 1);
    ctx->ecx = device;
    CallStdcall(ctx, 0x1b2aef, d3d_device_init, record);
    if (S32(ctx->eax) < 0) {
        const uint32_t result = ctx->eax;
        ctx->ecx = device;
        Call(ctx, 0x1b2afd, d3d_device_destroy);
        ctx->eax = result;
        return Ret(ctx, 24);
    }
    if (out != 0) Write32(out, device);
    ctx->eax = 0;
    return Ret(ctx, 24);
}

// ecx = device, (presentation record), ret 4: eax = 0, 0x8007000E without the reference
// block, or the frame-buffer creation's failure. What a failure leaves is destroyed by the
// caller. The push-buffer and hardware start-up results are not tested.
GUEST_FUNCTION(0x1b65d0, d3d_device_init) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    const uint32_t device = ctx->esi, record = ctx->edi, block = device + kDevDisplayBlock;
    // Locals: eleven DMA object records, eleven graphics object records, the control area.
    ctx->esp -= 22 * kObjectRecordBytes + 4;
    const uint32_t dma_records = ctx->esp, object_records = ctx->esp + 11 * kObjectRecordBytes;
    const uint32_t control = ctx->esp + 22 * kObjectRecordBytes;
    auto dma_record = [&](uint32_t handle) {
        for (uint32_t i = 0; i < 11; ++i)
            if (kDmaObjects[i].handle == handle) return dma_records + kObjectRecordBytes * i;
        return 0u;
    };
    const uint32_t references = Kernel(ctx, 0x1b65f4, kMmAllocateContiguousMemoryEx, kReferenceBlockBytes, 0u,
                                       kReferenceHighest, 0u, 4u);
    Write32(device + kDevReferenceBlock, references);
    if (references == 0) {
        ctx->eax = kOutOfMemory;
    } else {
        Write32(device + kDevCompleted, references);
        Write32(device + kDevReference20, references + 0x20);
        Write32(device + kDevReference40, references + 0x40);
        for (uint32_t k = 0; k < 0x40; k += 4) Write32(references + 0x20 + k, 0);
        const uint32_t bytes = Read32(kD3dPushBufferSize);
        const uint32_t start = Kernel(ctx, 0x1b6646, kMmAllocateContiguousMemoryEx, bytes, 0u, kContiguousHighest, 0u,
                                      kContiguousProtection);
        Write32(device + kDevPushStart, start);
        Write32(device + kDevPushEnd, start + (bytes & ~3u));
        ctx->ecx = device;
        Call(ctx, 0x1b665e, d3d_push_buffer_reset);
        D3dMarkDirty(kEveryDeferredState);
        ctx->ecx = block;
        Call(ctx, 0x1b6672, d3d_gpu_hardware_init);
        for (uint32_t i = 0; i < 11; ++i) {
            const DmaRow& row = kDmaObjects[i];
            const uint32_t address = row.in_block ? references + row.offset : row.offset;
            ctx->ecx = block;
            CallStdcall(ctx, 0x1b66f0, d3d_create_dma_object, row.handle, row.object_class, address, row.limit,
                        dma_records + kObjectRecordBytes * i);
        }
        Write32(device + kDevDma9, Read32(dma_record(9) + 0xC));
        Write32(device + kDevDma10, Read32(dma_record(10) + 0xC));
        Write32(device + kDevDma11, Read32(dma_record(11) + 0xC));
        ctx->ecx = block;
        CallStdcall(ctx, 0x1b6786, d3d_create_channel, 0x206Eu, 0u, dma_record(6), 0u, control);
        for (uint32_t handle : kHashOrder) {
            ctx->ecx = block;
            CallStdcall(ctx, 0x1b67a4, d3d_hash_table_add, dma_record(handle));
        }
        for (uint32_t i = 0; i < 11; ++i) {
            ctx->ecx = block;
            CallStdcall(ctx, 0x1b6840, d3d_create_graphics_object, kGraphicsObjects[i].first,
                        kGraphicsObjects[i].second, object_records + kObjectRecordBytes * i);
        }
        Write32(device + kDevRegisterBase, Read32(block));
        Write32(device + kDevUserBlock, Read32(control));
        Write32(kRegisterBaseCopy, Read32(device + kDevRegisterBase));
        Write32(kChannelStart, (start & kAddressMask) + 1);
        ctx->ecx = device;
        Call(ctx, 0x1b68c1, d3d_kick_off);
        while (((WindowRead(Read32(device + kDevUserBlock) + kDmaGet, 4) ^ Read32(device + kDevWritePointer)) &
                kAddressMask) != 0) {
            Call(ctx, 0x1b68d8, d3d_spin_delay);
            YieldCheck(ctx);
        }
        Write32(kChannelStart, 0xDEADBEEF);
        Call(ctx, 0x1b68f3, d3d_bind_initial_objects);
        ctx->ecx = device;
        CallStdcall(ctx, 0x1b6900, d3d_create_frame_buffers, record);
        if (S32(ctx->eax) >= 0) {
            CallStdcall(ctx, 0x1b6916, d3d_surface_pitch, Read32(device + kDevSlot1));
            ctx->ecx = block;
            CallStdcall(ctx, 0x1b6942, d3d_set_display_mode, Read32(record), Read32(record + 4), Read32(record + 0x2C),
                        Read32(record + 0x28), Read32(record + 8), Read32(record + 0x30), ctx->eax);
            Write32(device + kDevCurrentShader, kFixedFunctionShader);
            CallStdcall(ctx, 0x1b6a70, d3d_set_vertex_shader, 2u);
            CallStdcall(ctx, 0x1b6a84, d3d_set_render_target, Read32(device + kDevSlot0), Read32(device + kDevDepthSlot));
            Call(ctx, 0x1b6a89, d3d_set_default_state);
            CallStdcall(ctx, 0x1b6a9e, d3d_clear, 0u, 0u, 3u, 0u, kDepthOne, 0u);
            // The debug monitor's record, when it offers one.
            const uint32_t monitor = Read32(Read32(Fs(ctx, 0x20)) + 0x250);
            if (monitor != 0 && Read32(monitor + 0x20) != 0) {
                const uint32_t r = Read32(monitor + 0x20);
                Write32(r, device + kDevFlipCount);
                Write32(r + 4, device + kDevFrameCounter);
                Write32(r + 8, Read32(device + kDevSlot1));
                Write32(r + 12, block);
                Write32(r + 20, device + 0x554);
                Write32(r + 24, device + 0x55C);
            }
            CallStdcall(ctx, 0x1b6af5, d3d_set_video_option_11, 5u);
            CallStdcall(ctx, 0x1b6afe, d3d_set_video_option_14, 0u);
            ctx->eax = 0;
        }
    }
    ctx->esp += 22 * kObjectRecordBytes + 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_UNTRANSLATED_ENTRY(0x1b6a50, d3d_device_init_1b6a50);

// No arguments: binds the graphics objects to their subchannels and sets their context
// DMA objects and first methods.
GUEST_FUNCTION(0x1b5e20, d3d_bind_initial_objects) {
    AppendWords(ctx, 0x1b5e31,
                {0x42000, 14, 0x44000, 16, 0x46000, 17, 0x40000, 13, 0x42180, 7, 0x442FC, 3, 0x86184, 3, 11,
                 0x1C4184, 25, 25, 25, 25, 25, 25, 17},
                true);
    AppendWords(ctx, 0x1b5e9c,
                {0xC0180, 2, 3, 3, 0x180190, 4, 9, 10, 3, 3, 8, 0x401A8, 12, 0x41D6C, 0}, false);
    AppendWords(ctx, 0x1b5ed2,
                {0x409FC, 1, 0x100A50, 0, 0, 0, 0x3F800000, 0x416BC, 1, 0x41E78, 0x210000, 0x41D80, 1, 0x41E68,
                 0x7F800000},
                false);
    CallStdcall(ctx, 0x1b5ef4, d3d_set_shader_constant_mode, 0u);
    return Ret(ctx);
}

// No arguments: the image's default transforms, render states and texture-stage states,
// and a zero screen-space offset.
GUEST_FUNCTION(0x1b5f00, d3d_set_default_state) {
    for (uint32_t s = 0; s < 10; ++s) CallStdcall(ctx, 0x1b5f0f, d3d_set_transform, s, kTransformDefault);
    for (uint32_t s = 57; s <= 145; ++s) {
        if (s == 116 || s == 135) continue;
        CallStdcall(ctx, 0x1b5f3a, d3d_set_render_state, s, Read32(kRenderStateDefaults + 4 * (s - 57)));
    }
    const uint32_t has_depth = Read32(D3dDevicePointer() + kDevDepthSlot) != 0 ? 1 : 0;
    CallStdcall(ctx, 0x1b5f59, d3d_set_render_state, 124u, has_depth);
    for (uint32_t stage = 0; stage < 4; ++stage) {
        for (uint32_t t = 0; t < 32; ++t)
            CallStdcall(ctx, 0x1b5f72, d3d_set_texture_stage_state, stage, t, static_cast<uint32_t>(Read8(kStageDefaults + t)));
        CallStdcall(ctx, 0x1b5f83, d3d_set_texture_stage_state, stage, 28u, stage);
    }
    CallStdcall(ctx, 0x1b5f95, d3d_set_texture_stage_state, 0u, 12u, 4u);
    CallStdcall(ctx, 0x1b5fa1, d3d_set_texture_stage_state, 0u, 16u, 2u);
    CallStdcall(ctx, 0x1b5faa, d3d_set_screen_space_offset, 0u, 0u);
    return Ret(ctx);
}
