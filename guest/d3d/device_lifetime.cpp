// Graphics library: the device's life. Release drops the device's reference and the last
// one drains the GPU, parks the channel at the start of the push buffer, drops what the
// device still binds, frees the memory of creation, shuts the GPU interface down and
// clears the record. Beside it, the queries that the game asks before or beside creation.
#include "guest/d3d/state_writer.h"
#include "guest/system_library/kernel_calls.h"

GUEST_EXTERN(0x1b0a20, d3d_resource_destroy);  // the unbinding of state_writer.h calls it
GUEST_EXTERN(0x1b5280, d3d_block_until_idle);
GUEST_EXTERN(0x1b4de0, d3d_kick_off);
GUEST_EXTERN(0x1b4c00, d3d_spin_delay);
GUEST_EXTERN(0x1b79a0, d3d_flip_pending);
GUEST_EXTERN(0x1b5fc0, d3d_release_frame_buffers);
GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1b8c1f, d3d_gpu_shutdown);
GUEST_EXTERN(0x1b6b20, d3d_device_destroy);

namespace guest {
namespace {
using kernel_calls::Kernel;
constexpr uint32_t SlotOf(uint32_t address) { return (address - kernel_calls::kImportSlots) / 4; }
constexpr uint32_t kMmFreeContiguousMemory = SlotOf(0x229464);

constexpr uint32_t kDevPushStart = 0x24, kDevIndexBuffer = 0x504, kDevLightArray = 0x508, kDevReportPages = 0x514;
constexpr uint32_t kDevReferenceCount = 0x5B4, kDevTextures = 0xBF8, kDevPalettes = 0xC08;
constexpr uint32_t kDevUserBlock = 0x23E4, kDevDisplayBlock = 0x23E8;
constexpr uint32_t kDevReferenceBlock = 0x2C48;
constexpr uint32_t kStreamTable = 0x1C04E8, kStreamEntries = 16, kStreamEntryBytes = 12, kStreamBuffer = 8;
constexpr uint32_t kStaticCaps = 0x2BE9B8, kStaticCapsWords = 53;
constexpr uint32_t kDmaGet = 0x44, kAddressMask = 0x0FFFFFFF;
constexpr uint32_t kBadArgument = 0x8876086C, kNotAvailable = 0x8876086B;
constexpr uint32_t kInterruptEnable = 0x140;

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

// ecx = device. Leaves the pointer words, the reference count and the record as they are.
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
    for (;;) {
        ctx->ecx = device + kDevDisplayBlock;
        Call(ctx, 0x1b6b78, d3d_flip_pending);
        if (ctx->eax == 0) break;
        YieldCheck(ctx);
    }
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
GUEST_FUNCTION(0x1b29a0, d3d_create_direct3d) {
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
