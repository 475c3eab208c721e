// Graphics library: bringing the GPU up once at device creation (registers, identity,
// the interrupt routine and DPC, a shut-down notification, clocks, timer, instance
// memory, display, gamma ramps, engines and their interrupts) and down again at release
// or when the kernel announces a shut-down.
#include <initializer_list>

#include "guest/console/gpu_hardware/fifo_quiesce.h"
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/instructions.h"

// Every routine works on one display block, passed in ecx, whose first word is the GPU register
// base. d3d_gpu_hardware_init runs the bring-up in stages (d3d_gpu_init, d3d_gpu_read_identity,
// interrupt hookup, d3d_gpu_init_engines, d3d_gpu_enable), and a zero in eax ends it early. Later
// stages use what earlier ones left in the block, such as the base, the clocks and the interrupt
// masks, so the order matters. Shut-down funnels into d3d_gpu_shutdown, which drains and parks the
// FIFO before unloading the graphics context, and only then restores the saved registers and
// detaches from the kernel.
GUEST_EXTERN(0x1b8030, d3d_pfifo_service);
GUEST_EXTERN(0x1b7f40, d3d_gpu_interrupt_service);
GUEST_EXTERN(0x1b7a90, d3d_vblank_service);
GUEST_EXTERN(0x1b833a, d3d_gpu_init);
GUEST_EXTERN(0x1b8365, d3d_gpu_read_identity);
GUEST_EXTERN(0x1b83a6, d3d_gpu_init_engines);
GUEST_EXTERN(0x1b84b0, d3d_gpu_enable);
GUEST_EXTERN(0x1b8c1f, d3d_gpu_shutdown);
GUEST_EXTERN(0x1b8263, d3d_gamma_ramp_identity);
GUEST_EXTERN(0x1b8b5d, d3d_gpu_clear_tile);
GUEST_EXTERN(0x1ba530, d3d_read_gpu_clocks);
GUEST_EXTERN(0x1ba697, d3d_init_instance_memory);
GUEST_EXTERN(0x1ba795, d3d_program_crtc);
GUEST_EXTERN(0x1ba864, d3d_init_overlay_buffers);
GUEST_EXTERN(0x1ba89a, d3d_init_context_table);
GUEST_EXTERN(0x1ba8ca, d3d_init_fifo);
GUEST_EXTERN(0x1babb0, d3d_enable_vblank_interrupt);
GUEST_EXTERN(0x1bb980, d3d_init_pgraph);
GUEST_EXTERN(0x1bb8ff, d3d_start_fifo);
GUEST_EXTERN(0x1ba9b3, d3d_switch_fifo_channel);
GUEST_EXTERN(0x1bb7dc, d3d_switch_graphics_channel);

namespace guest {
namespace {
using kernel_calls::Kernel;

// Turns the address of a 4-byte import slot into its index, so neighbours such as 0x22954C and
// 0x229550 give consecutive numbers.
constexpr uint32_t SlotOf(uint32_t address) { return (address - kernel_calls::kImportSlots) / 4; }
constexpr uint32_t kKeQuerySystemTime = SlotOf(0x2293C0), kRtlTimeToTimeFields = SlotOf(0x229404),
                   kKeInitializeDpc = SlotOf(0x229494), kHalGetInterruptVector = SlotOf(0x229540),
                   kHalRegisterShutdownNotification = SlotOf(0x229548), kKeConnectInterrupt = SlotOf(0x22954C),
                   kKeInitializeInterrupt = SlotOf(0x229550), kAvGetSavedDataAddress = SlotOf(0x229574),
                   kAvSendTVEncoderOption = SlotOf(0x229578), kHalReadWritePCISpace = SlotOf(0x229588),
                   kKeDisconnectInterrupt = SlotOf(0x22958C);

// D3dDisplayBlock fields.
constexpr uint32_t kBlockInterrupt = 0x014, kBlockDpc = 0x084, kBlockEnabled = 0x0A0, kBlockDeviceId = 0x0A4,
                   kBlockMemoryConfig = 0x0A8, kBlockInterruptEnable = 0x0B0, kBlockReferenceClock = 0x0B8,
                   kBlockRevision = 0x0BC, kBlockCoreClock = 0x0C8, kBlockFifoContextsUsed = 0x104,
                   kBlockFifoInterruptEnable = 0x118, kBlockSaved100200 = 0x148, kBlockSaved100204 = 0x14C,
                   kBlockSaved200 = 0x150, kBlockSaved140 = 0x154, kBlockShutdownRecord = 0x1A0,
                   kBlockVblankEvent = 0x1C8, kBlockMethodEvent = 0x1D8, kBlockGammaRamps = 0x210;
// Guest addresses, because the kernel stores them and calls back through them. kShutdownNotify has
// to stay equal to the address d3d_gpu_shutdown_notify is defined at.
constexpr uint32_t kGpuIsr = 0x1b79d0, kGpuDpc = 0x1b81b0, kShutdownNotify = 0x1b7f10;
constexpr uint32_t kRegisterBase = 0xFD000000, kReferenceClock = 16666666, kTimerClock = 31250000;
constexpr uint32_t kDaysPerMonth = 0x1BD3EC;
constexpr uint32_t kGpuPort = 0x80C0;

// Loads ecx afresh for each call, since a guest routine takes the block there and need not
// preserve it. It passes no stack arguments, so calls that have some set ecx themselves and use
// CallStdcall.
void CallOnBlock(GuestContext* ctx, uint32_t block, uint32_t ret, GuestFunction routine) {
    ctx->ecx = block;
    Call(ctx, ret, routine);
}
// A notification event laid out in place, signalled, with an empty wait list.
void InitEvent(uint32_t event) {
    Write8(event, 0);
    // The size is counted in 32-bit words: 4 stands for the 16 bytes laid out here.
    Write8(event + 2, 4);
    Write32(event + 4, 1);
    // Both links point at the list head itself, which is how the kernel recognises an empty list;
    // zeros would be followed as pointers.
    Write32(event + 8, event + 8);
    Write32(event + 12, event + 8);
}

// The GPU timer's high word from the time of day: days since 1990 by the library's own
// calendar, in units of 2^32 nanoseconds.
uint32_t TimerSeed(uint32_t fields) {
    const uint32_t year = Read16(fields), month = Read16(fields + 2), day = Read16(fields + 4),
                   hour = Read16(fields + 6), minute = Read16(fields + 8), second = Read16(fields + 10);
    uint32_t y = year;
    if (S32(y) > 1990) y -= 1990;
    // The division adds the leap days of the years already completed. For 2001, y is 11, giving
    // 4015 + 12 / 4 = 4018, the 3 being 1992, 1996 and 2000.
    uint32_t days = 365 * y + static_cast<uint32_t>(S32(y + 1) / 4);
    // The current year's own leap day counts only from March on. In March 1992, y is 2, so the
    // line above adds 3 / 4 = 0 and this one supplies the day.
    if (((y - 2) & 3) == 0 && S32(month) > 2) days += 1;
    // Adds the lengths of the completed months, reading table bytes month - 1 down to 1; January
    // adds nothing and byte 0 is not read.
    for (int32_t m = S32(month) - 1; m >= 1; --m) days += Read8(kDaysPerMonth + static_cast<uint32_t>(m));
    const uint32_t seconds = minute * 60 + second;
    // The product needs 64 bits: 3599 seconds is about 3.6e12 nanoseconds. The shift then leaves
    // whole units of 2^32 ns, here 837.
    const uint32_t fraction = static_cast<uint32_t>((uint64_t{seconds} * 1000000000u) >> 32);
    // A day is about 20116.6 units of 2^32 ns and an hour about 838.2, hence the rounded factors.
    return (day + days) * 20117 + hour * 838 + fraction + 0x08C24D66;
}
}  // namespace
}  // namespace guest

// ecx = display block -> eax 1, or 0 when the interrupt cannot be connected.
GUEST_FUNCTION(0x1b880d, d3d_gpu_hardware_init) {
    const uint32_t block = ctx->ecx;
    // The DPC and both events are prepared before the interrupt is connected, because the service
    // routine may run as soon as it is.
    Kernel(ctx, 0x1b8826, kKeInitializeDpc, block + kBlockDpc, kGpuDpc, block);
    InitEvent(block + kBlockMethodEvent);
    InitEvent(block + kBlockVblankEvent);
    CallOnBlock(ctx, block, 0x1b886a, d3d_gpu_init);
    if (ctx->eax == 0) return Ret(ctx);
    CallOnBlock(ctx, block, 0x1b8873, d3d_gpu_read_identity);
    if (ctx->eax == 0) return Ret(ctx);
    // The kernel writes its results through guest addresses, so this word is taken from the guest
    // stack. Each return below has to give the 4 bytes back first.
    ctx->esp -= 4;
    const uint32_t local = ctx->esp;  // the interrupt level, then the PCI word
    Write32(local, 0);
    const uint32_t vector = Kernel(ctx, 0x1b8888, kHalGetInterruptVector, 3, local);
    // The block is the service routine's context argument. The level is the byte
    // HalGetInterruptVector stored in the local, so that call has to come first.
    Kernel(ctx, 0x1b88a6, kKeInitializeInterrupt, block + kBlockInterrupt, kGpuIsr, block, vector,
           static_cast<uint32_t>(Read8(local)), 0, 1);
    if (Kernel(ctx, 0x1b88b0, kKeConnectInterrupt, block + kBlockInterrupt) == 0) {
        ctx->esp += 4;
        ctx->eax = 0;
        return Ret(ctx);
    }
    // The record is the routine address followed by a priority of 0. The kernel keeps a pointer to
    // it, so the block must stay in place until d3d_gpu_shutdown unregisters it.
    Write32(block + kBlockShutdownRecord, kShutdownNotify);
    Write32(block + kBlockShutdownRecord + 4, 0);
    Kernel(ctx, 0x1b88cd, kHalRegisterShutdownNotification, block + kBlockShutdownRecord, 1);
    CallOnBlock(ctx, block, 0x1b88d6, d3d_gpu_init_engines);
    if (ctx->eax == 0) {
        ctx->esp += 4;
        return Ret(ctx);
    }
    for (uint32_t r = 0; r < 2; ++r) {
        // Each ramp is three 256-byte tables, 768 bytes in all, so the second starts at block +
        // 0x510. Entry i holds i, which leaves colours unchanged.
        const uint32_t ramp = block + kBlockGammaRamps + 768 * r;
        for (uint32_t i = 0; i < 256; ++i) {
            Write8(ramp + i, i);
            Write8(ramp + 256 + i, i);
            Write8(ramp + 512 + i, i);
        }
    }
    GuestPortOut(ctx, kGpuPort, 1, 1);
    Write32(local, 0);
    Kernel(ctx, 0x1b892b, kHalReadWritePCISpace, 1, 0, 0x4C, local, 4, 0);
    // Byte 3 is the top byte of the little-endian word, so this sets bits 24 to 28 and the write
    // below returns the other bits as they were read.
    Write8(local + 3, Read8(local + 3) | 0x1F);
    Kernel(ctx, 0x1b8942, kHalReadWritePCISpace, 1, 0, 0x4C, local, 4, 1);
    ctx->esp += 4;
    Write32(block + kBlockEnabled, 1);
    CallOnBlock(ctx, block, 0x1b8955, d3d_gpu_enable);
    ctx->eax = ctx->eax != 0 ? 1 : 0;
    ctx->ecx = block;
    return Ret(ctx);
}

// ecx = display block -> 1: the register base, bus mastering on, display and timer
// interrupts off.
GUEST_FUNCTION(0x1b833a, d3d_gpu_init) {
    const uint32_t block = ctx->ecx;
    // Has to come first, since register window addresses are formed from the block's first word.
    Write32(block, kRegisterBase);
    SetGpuReg(block, 0x1804, GpuReg(block, 0x1804) | 4);
    SetGpuReg(block, 0x600140, 0);
    SetGpuReg(block, 0x9140, 0);
    ctx->eax = 1;
    return Ret(ctx);
}

// ecx = display block -> 1.
GUEST_FUNCTION(0x1b8365, d3d_gpu_read_identity) {
    const uint32_t block = ctx->ecx;
    // Takes the upper half of the register and drops its two lowest bits: 0x12370000 gives 0x1234.
    Write32(block + kBlockDeviceId, (GpuReg(block, 0x1800) >> 16) & 0xFFFC);
    Write32(block + kBlockRevision, GpuReg8(block, 0x1808));
    Write32(block + kBlockMemoryConfig, GpuReg(block, 0x10020C));
    Write32(block + kBlockReferenceClock, kReferenceClock);
    ctx->eax = 1;
    return Ret(ctx);
}

// ecx = display block -> 1: bus settings, clocks, the timer's ratio to the core clock,
// then the low-level set-up in its fixed order.
GUEST_FUNCTION(0x1b83a6, d3d_gpu_init_engines) {
    const uint32_t block = ctx->ecx;
    SetGpuReg(block, 0x1830, 0);
    SetGpuReg(block, 0x180C, 0xF800);
    CallOnBlock(ctx, block, 0x1b83c3, d3d_read_gpu_clocks);
    // Only recorded here; d3d_gpu_enable copies it to register 0x140 once set-up is done.
    Write32(block + kBlockInterruptEnable, 1);
    // Reduces core clock to timer clock by common factors of 2 and 5, then halves both until
    // neither exceeds 0x1FFFE, trading precision for range. A core clock of 200000000 against
    // 31250000 becomes 32 to 5.
    int32_t a = S32(Read32(block + kBlockCoreClock)), b = S32(kTimerClock);
    while (a % 2 == 0 && b % 2 == 0) a /= 2, b /= 2;
    while (a % 5 == 0 && b % 5 == 0) a /= 5, b /= 5;
    while (a > 0x1FFFE || b > 0x1FFFE) a /= 2, b /= 2;
    // Both terms are halved, rounding up, so 32 and 5 are written as 16 and 3. The 0x1FFFE limit
    // above keeps each result within 0xFFFF.
    SetGpuReg(block, 0x9200, static_cast<uint32_t>(S32(static_cast<uint32_t>(a) + 1) / 2));
    SetGpuReg(block, 0x9210, static_cast<uint32_t>(S32(static_cast<uint32_t>(b) + 1) / 2));
    SetGpuReg(block, 0x9420, 0xFFFFFFFF);
    CallOnBlock(ctx, block, 0x1b8466, d3d_init_instance_memory);
    CallOnBlock(ctx, block, 0x1b846d, d3d_program_crtc);
    ctx->ecx = block;
    CallStdcall(ctx, 0x1b8476, d3d_gamma_ramp_identity, 0);
    CallOnBlock(ctx, block, 0x1b847d, d3d_init_overlay_buffers);
    // With no channel recorded, the first d3d_switch_graphics_channel has nothing to unload:
    // d3d_save_graphics_context returns at once for this value.
    Write32(block + kGpuGraphicsChannel, kNoGraphicsChannel);
    CallOnBlock(ctx, block, 0x1b8490, d3d_init_context_table);
    CallOnBlock(ctx, block, 0x1b8497, d3d_init_fifo);
    ctx->eax = 1;
    ctx->ecx = block;
    return Ret(ctx);
}

// ecx = display block -> 1: engines and interrupts on, the timer seeded from the time of
// day, the graphics engine and the FIFO started.
GUEST_FUNCTION(0x1b84b0, d3d_gpu_enable) {
    const uint32_t block = ctx->ecx;
    SetGpuReg(block, 0x184C, GpuReg(block, 0x184C) & ~0x300u);
    SetGpuReg(block, 0x200, 0xFFFFFFFF);
    SetGpuReg(block, 0x140, Read32(block + kBlockInterruptEnable));
    CallOnBlock(ctx, block, 0x1b84e1, d3d_enable_vblank_interrupt);
    // Eight bytes for the 64-bit system time, then sixteen for the broken-down fields that
    // TimerSeed reads as 16-bit words.
    ctx->esp -= 24;
    const uint32_t time = ctx->esp, fields = ctx->esp + 8;
    for (uint32_t k = 0; k < 24; k += 4) Write32(time + k, 0);
    Kernel(ctx, 0x1b84eb, kKeQuerySystemTime, time);
    Kernel(ctx, 0x1b84f9, kRtlTimeToTimeFields, time, fields);
    const uint32_t seed = TimerSeed(fields);
    ctx->esp += 24;
    // The low word restarts from zero before the high word is seeded, so a carry is a full 2^32
    // ns, about 4.3 seconds, away.
    SetGpuReg(block, 0x9400, 0);
    SetGpuReg(block, 0x9410, seed);
    // Shuts off the FIFO's access to the graphics engine while that engine is being initialised.
    SetGpuReg(block, 0x400720, 0);
    CallOnBlock(ctx, block, 0x1b85b5, d3d_init_pgraph);
    // Writing ones acknowledges whatever is pending, so enabling interrupts on the next line does
    // not raise stale ones. The FIFO pair at 0x2100 and 0x2140 follows the same order.
    SetGpuReg(block, 0x400100, 0xFFFFFFFF);
    SetGpuReg(block, 0x400140, 0xFFFFFFFF);
    CallOnBlock(ctx, block, 0x1b85c7, d3d_start_fifo);
    SetGpuReg(block, 0x2100, 0xFFFFFFFF);
    SetGpuReg(block, 0x2140, Read32(block + kBlockFifoInterruptEnable));
    ctx->eax = 1;
    ctx->ecx = block;
    return Ret(ctx);
}

// stdcall (shut-down registration): the kernel's notification, reached through the
// registration record inside the display block.
GUEST_FUNCTION(0x1b7f10, d3d_gpu_shutdown_notify) {
    // The kernel passes the address of the record, which lies 0x1A0 into the block: a record at
    // 0x801A0 means a block at 0x80000.
    const uint32_t block = Arg(ctx, 0) - kBlockShutdownRecord;
    // Interrupts are masked first; the drain in d3d_gpu_shutdown still progresses because it polls
    // and calls the services directly.
    SetGpuReg(block, 0x140, 0);
    CallOnBlock(ctx, block, 0x1b7f2e, d3d_gpu_shutdown);
    return Ret(ctx, 4);
}

// ecx = display block: quiesce the FIFO, clear the tiles, put back what start-up found,
// unregister and disconnect.
GUEST_FUNCTION(0x1b8c1f, d3d_gpu_shutdown) {
    const uint32_t block = ctx->ecx, base = Read32(block);
    // The encoder option is sent only when the kernel holds no saved display data.
    if (Kernel(ctx, 0x1b8c2a, kAvGetSavedDataAddress) == 0)
        Kernel(ctx, 0x1b8c3c, kAvSendTVEncoderOption, base, 9, 1, 0);
    for (uint32_t i = 0; i < 8; ++i) {
        ctx->ecx = block;
        CallStdcall(ctx, 0x1b8c4e, d3d_gpu_clear_tile, i, 1);
    }
    SetGpuReg(block, 0x2044, 0);
    PollFifoDrained(ctx, block, {0x1b8c74, 0x1b8c85, 0x1b8c96});
    StopFifoPusher(ctx, block);
    // d3d_switch_fifo_channel reads 0x2500, 0x3200 and 0x3250 on entry and writes them back on
    // exit, so zeroing them here makes it return with all three still off.
    for (uint32_t offset : {0x2500u, 0x3000u, 0x3050u, 0x3200u, 0x3250u}) SetGpuReg(block, offset, 0);
    ctx->ecx = block;
    // Spills the live FIFO registers into the old channel's RAMFC record, which must happen before
    // the records are edited below. DmaChannel is false for channel 1, so the switch does not turn
    // the pusher on again.
    CallStdcall(ctx, 0x1b8ce8, d3d_switch_fifo_channel, 1);
    SetGpuReg(block, 0x3210, 0);
    SetGpuReg(block, 0x3270, 0);
    const uint32_t push = GpuReg(block, 0x2500), cache = GpuReg(block, 0x3200), pull = GpuReg(block, 0x3250);
    SetGpuReg(block, 0x2500, 0);
    SetGpuReg(block, 0x3200, 0);
    SetGpuReg(block, 0x3250, 0);
    // Each channel's FIFO context: get = put, and the word 0x10 past the context's start
    // (not past the get word) cleared.
    for (uint32_t channel : {0u, 0x40u}) {
        // d3d_create_fifo_channel sets a bit in this field for each channel it creates; zero means
        // there is no record to edit.
        if (Read32(block + kBlockFifoContextsUsed) == 0) continue;
        const uint32_t context = base + Read32(block + kGpuRamfc) + channel;
        // Word 0 mirrors register 0x3240 and word 1 mirrors 0x3244. The channel switch treats a
        // difference as work outstanding, so making them equal leaves none.
        WindowWrite(context + 4, WindowRead(context, 4), 4);
        WindowWrite(context + 0x10, 0, 4);
    }
    SetGpuReg(block, 0x3250, pull);
    SetGpuReg(block, 0x3200, cache);
    SetGpuReg(block, 0x2500, push);
    SetGpuReg(block, 0x2508, 0);
    SetGpuReg(block, 0x2140, 0);
    ctx->ecx = block;
    // Unloading the current context waits for the graphics engine to go idle, so it comes before
    // the saved values return to 0x200 and 0x140.
    CallStdcall(ctx, 0x1b8d6a, d3d_switch_graphics_channel, kNoGraphicsChannel);
    SetGpuReg(block, 0x100200, Read32(block + kBlockSaved100200));
    SetGpuReg(block, 0x100204, Read32(block + kBlockSaved100204));
    SetGpuReg(block, 0x200, Read32(block + kBlockSaved200));
    SetGpuReg(block, 0x140, Read32(block + kBlockSaved140));
    // The notification record and the interrupt object both live inside the block, so the kernel
    // has to let go of them before that memory can be reused.
    Kernel(ctx, 0x1b8d9c, kHalRegisterShutdownNotification, block + kBlockShutdownRecord, 0);
    Kernel(ctx, 0x1b8da6, kKeDisconnectInterrupt, block + kBlockInterrupt);
    ctx->ecx = block;
    return Ret(ctx);
}
