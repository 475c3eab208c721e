// Graphics library: the objects that the push buffer names, in the GPU's instance memory.
// Each takes room from one cursor that only grows (16-byte units), its words are
// written there, and its handle is entered in the channel's hash table.
#include "guest/console/gpu_hardware/gpu_record.h"

GUEST_EXTERN(0x1babc2, d3d_create_fifo_channel);
GUEST_EXTERN(0x1bad4f, d3d_write_ramht_entry);
GUEST_EXTERN(0x1bad88, d3d_write_graphics_object);
GUEST_EXTERN(0x1badfd, d3d_write_default_graphics_context);

namespace guest {
namespace {
constexpr uint32_t kBlockChannelModes = 0x100, kBlockChannelStart = 0x108, kBlockChannel10C = 0x10C,
                   kBlockChannel114 = 0x114, k3dObjectUnits = 0x140;
constexpr uint32_t kChannelUnits = 0x37F, k3dClass = 0x97, k3dObjectBytes = 0x330, kObjectBytes = 0x10;

// D3dGpuObject: handle, u16 0, u16 engine, class, instance unit.
constexpr uint32_t kObjHandle = 0x0, kObjEngine = 0x6, kObjClass = 0x8, kObjUnit = 0xC;

uint32_t UnitAddress(uint32_t block, uint32_t unit) { return Read32(block) + kInstanceMemory + 16 * unit; }
void FillObjectRecord(uint32_t record, uint32_t handle, uint32_t object_class, uint32_t unit) {
    for (uint32_t k = 0; k < 16; k += 4) Write32(record + k, 0);
    Write32(record + kObjHandle, handle);
    Write32(record + kObjClass, object_class);
    Write32(record + kObjUnit, unit);
}
}  // namespace
}  // namespace guest

// ecx = display block, (units), ret 4 -> eax = the cursor before.
GUEST_FUNCTION(0x1b8250, d3d_instance_reserve) {
    const uint32_t block = ctx->ecx, old = Read32(block + kGpuNextFreeUnit);
    Write32(block + kGpuNextFreeUnit, old + Arg(ctx, 0));
    ctx->eax = old;
    return Ret(ctx, 4);
}

// (address, address out, kind out, flag), ret 16. Kind 1: the cached CPU view of
// contiguous memory; 2: anything else as it is; 3: the flagged form.
GUEST_FUNCTION(0x1b85e9, d3d_classify_gpu_address) {
    const uint32_t address = Arg(ctx, 0), address_out = Arg(ctx, 1), kind_out = Arg(ctx, 2);
    uint32_t a = address, kind = 2;
    if (Arg(ctx, 3) != 0) {
        a = (address & 0x0FFFFFFF) | 0x40000000;
        kind = 3;
    } else if (address >= 0x80000000 && address < 0x90000000) {
        a = address & 0x03FFFFFF;
        kind = 1;
    }
    Write32(address_out, a);
    Write32(kind_out, kind);
    return Ret(ctx, 16);
}

// ecx = display block, (handle, class, address, limit, object record), ret 20 -> 1.
GUEST_FUNCTION(0x1b8643, d3d_create_dma_object) {
    const uint32_t block = ctx->ecx;
    const uint32_t handle = Arg(ctx, 0), object_class = Arg(ctx, 1), address = Arg(ctx, 2), limit = Arg(ctx, 3),
                   record = Arg(ctx, 4);
    ctx->esp -= 8;
    const uint32_t address_word = ctx->esp, kind_word = ctx->esp + 4;
    CallStdcall(ctx, 0x1b8664, d3d_classify_gpu_address, address, address_word, kind_word, 0);
    const uint32_t a = Read32(address_word), kind = Read32(kind_word);
    ctx->esp += 8;
    const uint32_t n = Read32(block + kGpuNextFreeUnit);
    Write32(block + kGpuNextFreeUnit, n + 1);
    const uint32_t code = object_class == 2 ? 2 : object_class == 3 ? 3 : 0x3D;
    const uint32_t target = kind == 1 ? 0x20000 : kind == 3 ? 0x30000 : 0;
    const uint32_t object = UnitAddress(block, n);
    WindowWrite(object + 8, a | 3, 4);
    WindowWrite(object + 12, a | 3, 4);
    WindowWrite(object, a << 20 | 0x8000 | 0x3000 | code | target, 4);
    WindowWrite(object + 4, limit, 4);
    FillObjectRecord(record, handle, object_class, n);
    ctx->eax = 1;
    ctx->ecx = block;
    return Ret(ctx, 20);
}

// ecx = display block, (five arguments: the third is the push buffer's DMA object record,
// the fifth receives the channel's control area), ret 20 -> 1.
GUEST_FUNCTION(0x1b82a3, d3d_create_channel) {
    const uint32_t block = ctx->ecx, dma_object = Arg(ctx, 2), control_out = Arg(ctx, 4);
    Write32(block + kGpuFifoChannel, 0);
    Write32(block + kBlockChannelModes, 0);
    Write32(block + kBlockChannel10C, 0);
    Write32(block + kBlockChannel114, 0);
    Write32(block + kBlockChannelStart, Read32(block + kGpuNextFreeUnit));
    Write32(block + kGpuNextFreeUnit, Read32(block + kGpuNextFreeUnit) + kChannelUnits);
    ctx->ecx = block;
    CallStdcall(ctx, 0x1b82e0, d3d_create_fifo_channel, 0x80, 0x80, 8, dma_object);
    Write32(control_out, Read32(block) + ((Read32(block + kGpuFifoChannel) + 0x80) << 16));
    ctx->eax = 1;
    ctx->ecx = block;
    return Ret(ctx, 20);
}

// ecx = display block, (object record), ret 4 -> 1.
GUEST_FUNCTION(0x1b8306, d3d_hash_table_add) {
    const uint32_t block = ctx->ecx, record = Arg(ctx, 0);
    const uint32_t h = Read32(record + kObjHandle);
    const uint32_t slot = (h ^ (h >> 11) ^ (h >> 22)) & 0x7FF;
    CallStdcall(ctx, 0x1b8332, d3d_write_ramht_entry, slot, h, Read32(block + kGpuFifoChannel),
                Read32(record + kObjUnit), static_cast<uint32_t>(Read16(record + kObjEngine)));
    ctx->eax = 1;
    ctx->ecx = block;
    return Ret(ctx, 4);
}

// ecx = display block, (handle, class, object record), ret 12 -> 1. The 3D class also
// gets its channel's default graphics context.
GUEST_FUNCTION(0x1b8712, d3d_create_graphics_object) {
    const uint32_t block = ctx->ecx;
    const uint32_t handle = Arg(ctx, 0), object_class = Arg(ctx, 1), record = Arg(ctx, 2);
    const uint32_t size = object_class == k3dClass ? k3dObjectBytes : kObjectBytes;
    const uint32_t n = Read32(block + kGpuNextFreeUnit);
    Write32(block + kGpuNextFreeUnit, n + size / 16);
    if (object_class == k3dClass) {
        Write32(block + k3dObjectUnits + 4 * Read32(block + kGpuFifoChannel), n);
        ctx->ecx = block;
        Call(ctx, 0x1b8755, d3d_write_default_graphics_context);
    }
    ctx->ecx = block;
    CallStdcall(ctx, 0x1b8763, d3d_write_graphics_object, n, object_class);
    FillObjectRecord(record, handle, object_class, n);
    Write16(record + kObjEngine, 1);
    ctx->ecx = block;
    CallStdcall(ctx, 0x1b8794, d3d_hash_table_add, record);
    ctx->eax = 1;
    ctx->ecx = block;
    return Ret(ctx, 12);
}
