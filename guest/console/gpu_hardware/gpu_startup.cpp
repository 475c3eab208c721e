// Graphics library: the register sequences that bring the GPU up when the device is
// created: clocks, instance memory with RAMHT and RAMFC, display controller, overlay,
// context table, FIFO defaults, vertical-blank interrupt, graphics engine and FIFO start.
// The order of every access is the GPU emulation's input.
#include "guest/console/gpu_hardware/gpu_record.h"
#include "guest/console/system_library/kernel_calls.h"

GUEST_EXTERN(0x1b8250, d3d_instance_reserve);
GUEST_EXTERN(0x1ba93b, d3d_wait_graphics_idle);
GUEST_EXTERN(0x1ba9b3, d3d_switch_fifo_channel);
GUEST_EXTERN(0x1bb7dc, d3d_switch_graphics_channel);

namespace guest {
namespace {
constexpr uint32_t kClaimInstanceMemorySlot = (0x229590 - kernel_calls::kImportSlots) / 4;
constexpr uint32_t kInstanceBytes = 0x5000;
constexpr uint32_t kCrtcIndex = 0x6013D4, kCrtcData = 0x6013D5;

struct Pll {
    uint32_t reg, fields, frequency;  // register; record offsets of M, N, 1, P and of the frequency
    uint32_t divide_by_m;             // the guest's DIV instruction
};
constexpr Pll kPlls[] = {{0x680504, 0x0CC, 0x0C0, 0x1ba5a1}, {0x680508, 0x0DC, 0x0C4, 0x1ba5f9},
                         {0x680500, 0x0EC, 0x0C8, 0x1ba651}};

void SetCrtc(uint32_t gpu, uint32_t index, uint32_t value) {
    SetGpuReg8(gpu, kCrtcIndex, index);
    SetGpuReg8(gpu, kCrtcData, value);
}
uint32_t Crtc(uint32_t gpu, uint32_t index) {
    SetGpuReg8(gpu, kCrtcIndex, index);
    return GpuReg8(gpu, kCrtcData);
}
template <std::size_t N>
void ZeroRegs(uint32_t gpu, const uint32_t (&offsets)[N]) {
    for (uint32_t offset : offsets) SetGpuReg(gpu, offset, 0);
}
void MaskReg(uint32_t gpu, uint32_t offset, uint32_t keep, uint32_t set) {
    SetGpuReg(gpu, offset, (GpuReg(gpu, offset) & keep) | set);
}
// A memory-system register copied to the graphics engine and through its indexed port.
void CopyToEngine(uint32_t gpu, uint32_t from, uint32_t to, uint32_t index) {
    const uint32_t v = GpuReg(gpu, from);
    SetGpuReg(gpu, to, v);
    SetGpuReg(gpu, 0x400750, index);
    SetGpuReg(gpu, 0x400754, v);
}
}  // namespace
}  // namespace guest

// ecx = GPU record: the enables, then each PLL's coefficients and frequency.
GUEST_FUNCTION(0x1ba530, d3d_read_gpu_clocks) {
    const uint32_t gpu = ctx->ecx;
    const uint32_t enables = GpuReg(gpu, 0x200);
    Write32(gpu + 0x150, enables);
    if (enables == 0) SetGpuReg(gpu, 0x200, 0);
    Write32(gpu + 0x154, GpuReg(gpu, 0x140));
    SetGpuReg(gpu, 0x200, 0xFFFFFFFF);
    for (const Pll& pll : kPlls) {
        const uint32_t m = GpuReg(gpu, pll.reg) & 0xFF;
        const uint32_t n = GpuReg8(gpu, pll.reg + 1);
        const uint32_t p = (GpuReg(gpu, pll.reg) >> 16) & 7;
        Write32(gpu + pll.fields, m);
        Write32(gpu + pll.fields + 4, n);
        Write32(gpu + pll.fields + 8, 1);
        Write32(gpu + pll.fields + 12, p);
        uint32_t frequency = 0;
        if (m != 0) {
            ctx->eax = (Read32(gpu + 0x0B8) * n) >> p;
            ctx->edx = 0;
            Div32(ctx, pll.divide_by_m, m);
            frequency = ctx->eax;
        }
        Write32(gpu + pll.frequency, frequency);
    }
    ctx->ecx = gpu;
    return Ret(ctx);
}

// ecx = GPU record: claims the instance memory and places RAMHT and RAMFC after the
// bytes the kernel reserved ahead of it; clears it and takes the context table's units.
GUEST_FUNCTION(0x1ba697, d3d_init_instance_memory) {
    const uint32_t gpu = ctx->ecx;
    Write32(gpu + 0x148, GpuReg(gpu, 0x100200));
    Write32(gpu + 0x14C, GpuReg(gpu, 0x100204));
    Write32(gpu + 0x0AC, (GpuReg(gpu, 0x1218) & 0x100) == 0 ? 3 : 2);
    // The reserved count starts at 0, so a kernel that does not write it leaves no garbage.
    ctx->esp -= 4;
    const uint32_t reserved_word = ctx->esp;
    Write32(reserved_word, 0);
    const uint32_t end =
        kernel_calls::Kernel(ctx, 0x1ba6d6, kClaimInstanceMemorySlot, kInstanceBytes, reserved_word);
    Write32(gpu + 0x010, end - kInstanceBytes);
    const uint32_t d = Read32(reserved_word);
    Write32(gpu + kGpuRamht, d + 0x700000);
    SetGpuReg(gpu, 0x2210, ((d >> 8) & 0x1F0) | 0x03000000);
    Write32(gpu + kGpuRamfc, d + 0x701000);
    Write32(gpu + 0x128, d + 0x701080);
    SetGpuReg(gpu, 0x2214, ((d + 0x701080) & 0x1FC00) << 7 | (((d + 0x701000) >> 8) & 0x1FC) | 0x10000);
    Write32(gpu + kGpuNextFreeUnit, (d + 0x10A0) >> 4);
    MaskReg(gpu, 0x100214, ~1u, 0);
    for (uint32_t offset = 0x700000 + d; offset <= 0x704FFC + d; offset += 4) SetGpuReg(gpu, offset, 0);
    ctx->ecx = gpu;
    CallStdcall(ctx, 0x1ba787, d3d_instance_reserve, 8);
    Write32(gpu + kGpuContextTableUnit, ctx->eax);
    ctx->esp += 4;
    ctx->ecx = gpu;
    return Ret(ctx);
}

// ecx = GPU record: display controller through its index and data ports.
GUEST_FUNCTION(0x1ba795, d3d_program_crtc) {
    const uint32_t gpu = ctx->ecx;
    const uint32_t lock = Crtc(gpu, 0x1F);
    SetCrtc(gpu, 0x1F, 0x57);
    const uint32_t v = Crtc(gpu, 0x52);
    SetCrtc(gpu, 0x52, v + 4);
    MaskReg(gpu, 0x8088, 0xFFFFF43F, 0x400);
    MaskReg(gpu, 0x8088, 0xF03FFFFF, 0x4000000);
    MaskReg(gpu, 0x808C, 0xFFFFF40F, 0x400);
    MaskReg(gpu, 0x808C, 0xF40FFFFF, 0x4000000);
    SetCrtc(gpu, 0x20, 0x29);
    SetCrtc(gpu, 0x1B, 5);
    MaskReg(gpu, 0x600804, ~5u, 2);
    if (lock == 0) SetCrtc(gpu, 0x1F, 0x99);
    return Ret(ctx);
}

// ecx = GPU record.
GUEST_FUNCTION(0x1ba864, d3d_init_overlay_buffers) {
    const uint32_t gpu = ctx->ecx;
    for (uint32_t i = 0; i < 2; ++i) {
        SetGpuReg(gpu, 0x8910 + 4 * i, 0x1000);
        SetGpuReg(gpu, 0x8918 + 4 * i, 0x1000);
        SetGpuReg(gpu, 0x8938 + 4 * i, 0x100000);
        SetGpuReg(gpu, 0x8940 + 4 * i, 0x100000);
        SetGpuReg(gpu, 0x8930 + 4 * i, 0);
        SetGpuReg(gpu, 0x8928 + 4 * i, 0xFFFFFFFF);
    }
    return Ret(ctx);
}

// ecx = GPU record.
GUEST_FUNCTION(0x1ba89a, d3d_init_context_table) {
    const uint32_t gpu = ctx->ecx;
    const uint32_t unit = Read32(gpu + kGpuContextTableUnit);
    SetGpuReg(gpu, 0x400780, unit & 0xFFFF);
    SetGpuReg(gpu, kInstanceMemory + 16 * unit, 0);
    SetGpuReg(gpu, kInstanceMemory + 4 + 16 * unit, 0);
    return Ret(ctx);
}

// ecx = GPU record.
GUEST_FUNCTION(0x1ba8ca, d3d_init_fifo) {
    const uint32_t gpu = ctx->ecx;
    Write32(gpu + 0x11C, 0xFF);
    Write32(gpu + 0x120, 0x800000);
    Write32(gpu + 0x118, 0x1111111);
    ZeroRegs(gpu, {0x3210u, 0x3270u, 0x3240u, 0x3244u, 0x3058u, 0x3258u});
    SetGpuReg(gpu, 0x2504, Read32(gpu + kGpuChannelModes));
    ZeroRegs(gpu, {0x2508u, 0x250Cu, 0x3228u, 0x2410u, 0x2420u});
    return Ret(ctx);
}

// ecx = GPU record.
GUEST_FUNCTION(0x1babb0, d3d_enable_vblank_interrupt) {
    SetGpuReg(ctx->ecx, 0x600100, 1);
    SetGpuReg(ctx->ecx, 0x600140, 1);
    return Ret(ctx);
}

// ecx = GPU record: reset, debug registers from their shadows, the tile and compression
// regions copied from the memory system, interrupts, then the current graphics channel.
GUEST_FUNCTION(0x1bb980, d3d_init_pgraph) {
    const uint32_t gpu = ctx->ecx;
    MaskReg(gpu, 0x200, ~0x1000u, 0);
    MaskReg(gpu, 0x200, ~0u, 0x1000);
    Write32(gpu + 0x838, 0x45EAD10E);
    Write32(gpu + 0x824, 0x118700);
    Write32(gpu + 0x828, 0x8C3FF);
    Write32(gpu + 0x82C, 0xF3DE0479);
    Write32(gpu + 0x830, 0);
    Write32(gpu + 0x834, 4);
    Write32(gpu + 0x820, 0);
    Write32(gpu + 0x838, 0x45EAD10E | ((GpuReg(gpu, 0x1218) >> 8) & 1));
    Write32(gpu + 0x83C, 0);
    Write32(gpu + 0x840, 0x78);
    Write32(gpu + 0x844, 0x40);
    Write32(gpu + 0x848, 0);
    SetGpuReg(gpu, 0x400080, 0);
    struct Shadowed {
        uint32_t reg, shadow;
    };
    constexpr Shadowed kDebugShadows[] = {
        {0x400084, 0x824}, {0x400880, 0x828}, {0x40008C, 0x82C}, {0x400090, 0x830}, {0x400094, 0x834},
        {0x400B80, 0x838}, {0x400B84, 0x83C}, {0x400098, 0x840}, {0x40009C, 0x844}, {0x400B88, 0x848}};
    for (auto [reg, shadow] : kDebugShadows) SetGpuReg(gpu, reg, Read32(gpu + shadow));
    SetGpuReg(gpu, 0x400780, Read32(gpu + kGpuContextTableUnit) & 0xFFFF);
    ctx->ecx = gpu;
    Call(ctx, 0x1bb9f6, d3d_wait_graphics_idle);
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t a = 0x10 + 4 * k;
        CopyToEngine(gpu, 0x100244 + 16 * k, 0x400904 + 16 * k, 0xEA0000 | (a + 0x20));
        CopyToEngine(gpu, 0x100248 + 16 * k, 0x400908 + 16 * k, 0xEA0000 | (a + 0x40));
        CopyToEngine(gpu, 0x100240 + 16 * k, 0x400900 + 16 * k, 0xEA0000 | a);
    }
    for (uint32_t k = 0; k < 8; ++k) CopyToEngine(gpu, 0x100300 + 4 * k, 0x400980 + 4 * k, 0xEA0090 + 4 * k);
    CopyToEngine(gpu, 0x100324, 0x4009A0, 0xEA000C);
    CopyToEngine(gpu, 0x100200, 0x4009A4, 0xEA0000);
    CopyToEngine(gpu, 0x100204, 0x4009A8, 0xEA0004);
    ZeroRegs(gpu, {0x40014Cu, 0x400150u, 0x400154u, 0x400158u});
    SetGpuReg(gpu, 0x400144, 0x10000000);
    SetGpuReg(gpu, 0x400764, 0x8000000);
    ctx->ecx = gpu;
    CallStdcall(ctx, 0x1bbc0d, d3d_switch_graphics_channel, Read32(gpu + kGpuGraphicsChannel));
    return Ret(ctx);
}

// ecx = GPU record: the FIFO starts on channel 1.
GUEST_FUNCTION(0x1bb8ff, d3d_start_fifo) {
    const uint32_t gpu = ctx->ecx;
    SetGpuReg(gpu, 0x3224, 0xF0078);
    SetGpuReg(gpu, 0x2044, 0x101FFFF);
    SetGpuReg(gpu, 0x2040, Read32(gpu + 0x11C) & 0x3FF);
    ZeroRegs(gpu, {0x2500u, 0x3000u, 0x3050u, 0x3200u, 0x3250u, 0x3220u});
    ctx->ecx = gpu;
    CallStdcall(ctx, 0x1bb954, d3d_switch_fifo_channel, 1);
    SetGpuReg(gpu, 0x3210, 0);
    SetGpuReg(gpu, 0x3270, 0);
    SetGpuReg(gpu, 0x3250, 1);
    SetGpuReg(gpu, 0x3200, 1);
    SetGpuReg(gpu, 0x2500, 1);
    SetGpuReg(gpu, 0x2500, 0);
    return Ret(ctx);
}
