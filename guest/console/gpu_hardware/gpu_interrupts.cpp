// Graphics library: the GPU's interrupts. The interrupt routine does only what must
// happen at the vertical blank, masks the GPU's interrupts and queues the deferred call;
// the deferred call hands every pending source to its service until none reports more
// work. The graphics-engine service performs the software methods that the library
// plants in the push buffer (a no-operation with a non-zero code, parameters in methods
// 0x1D8C and 0x1D90): flips, push-buffer fixups, an event, a call, GPU writes.
#include <initializer_list>

#include "guest/console/gpu_hardware/gpu_record.h"
#include "guest/console/system_library/kernel_calls.h"
#include "runtime/instructions.h"

GUEST_EXTERN(0x1b5360, d3d_set_display_start);
GUEST_EXTERN(0x1b53e4, d3d_load_gamma_ramp);
GUEST_EXTERN(0x1b4db0, d3d_flush_write_back_cache);
GUEST_EXTERN(0x1b79c0, d3d_read_timestamp);
GUEST_EXTERN(0x1b7f40, d3d_gpu_interrupt_service);
GUEST_EXTERN(0x1b7a90, d3d_vblank_service);
GUEST_EXTERN(0x1b8030, d3d_pfifo_service);
GUEST_EXTERN(0x1b7cd0, d3d_software_method);
GUEST_EXTERN(0x1b7c50, d3d_apply_push_buffer_fixups);
GUEST_EXTERN(0x1bb7dc, d3d_switch_graphics_channel);
GUEST_EXTERN(0x187e5a, sys_jump_kslot113);

namespace guest {
namespace {
using kernel_calls::Kernel;

// D3dDisplayBlock fields.
constexpr uint32_t kBlockMode = 0x008, kBlockDpc = 0x084, kBlockEnabled = 0x0A0, kBlockInterruptEnable = 0x0B0,
                   kBlockFlipRecords = 0x1B0, kBlockSwapCallback = 0x1C0, kBlockVblankCallback = 0x1C4,
                   kBlockVblankEvent = 0x1C8, kBlockMethodEvent = 0x1D8, kBlockVideoFlags = 0x1E8,
                   kBlockFlipCount = 0x1F0, kBlockVblankCount = 0x1F4, kBlockLastFlipVblank = 0x1F8,
                   kBlockInterval = 0x1FC, kBlockSwapCount = 0x200, kBlockVblankPeriod = 0x204,
                   kBlockLastVblankTime = 0x208, kBlockLastFlipTime = 0x20C, kBlockGammaRamps = 0x210,
                   kBlockGammaDue = 0x810, kBlockFixupOffsets = 0x84C;
// The display start that the interrupt routine last chose in the interlaced mode.
constexpr uint32_t kInterlacedStart = 0x1C06CC;
constexpr uint32_t kActionTable = 0x1B7EE4;
constexpr uint32_t kTrapFormat = 0x1BD340, kFifoErrorFormat = 0x1BD3D0, kFifoAddressFormat = 0x1BD3C0;
constexpr uint32_t kKeSetEvent = (0x229488 - kernel_calls::kImportSlots) / 4,
                   kKeInsertQueueDpc = (0x22956C - kernel_calls::kImportSlots) / 4;

constexpr uint32_t kPending = 0x100, kInterruptEnable = 0x140, kGraphicsStatus = 0x400100,
                   kGraphicsFifoAccess = 0x400720, kGraphicsIdle = 0x400700, kTimerStatus = 0x9100,
                   kFifoStatus = 0x2100;
constexpr uint32_t kPendingGraphics = 0x1000, kPendingDisplay = 0x1000000, kPendingFifo = 0x100,
                   kPendingTimer = 0x100000, kPending8100 = 0x10000;

// The out-of-line form of the register-window test, for the loads of the diagnostics.
uint32_t guest_load_u32_checked(uint32_t address) { return WindowRead(address, 4); }

uint32_t FlipRecord(uint32_t block, uint32_t k) { return block + kBlockFlipRecords + 8 * (k & 1); }

void CallOnBlock(GuestContext* ctx, uint32_t block, uint32_t ret, GuestFunction routine) {
    ctx->ecx = block;
    Call(ctx, ret, routine);
}
void SetDisplayStart(GuestContext* ctx, uint32_t block, uint32_t ret, uint32_t address) {
    ctx->ecx = block;
    CallStdcall(ctx, ret, d3d_set_display_start, address);
}
// Loads the gamma ramp of the flip count's parity when it is due.
void LoadDueGammaRamp(GuestContext* ctx, uint32_t block, uint32_t ret) {
    const uint32_t i = Read32(block + kBlockFlipCount) & 1;
    if (Read32(block + kBlockGammaDue + 4 * i) != 1) return;
    ctx->ecx = block;
    CallStdcall(ctx, ret, d3d_load_gamma_ramp, block + kBlockGammaRamps + 768 * i);
    Write32(block + kBlockGammaDue + 4 * i, 0);
}
uint32_t TimestampLow(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, d3d_read_timestamp);
    return ctx->eax;
}
// A cdecl callback of one argument, the address of a record of words on the stack.
void CallWithRecord(GuestContext* ctx, uint32_t ret, uint32_t callback, std::initializer_list<uint32_t> words) {
    const uint32_t bytes = static_cast<uint32_t>(4 * words.size());
    ctx->esp -= bytes;
    const uint32_t record = ctx->esp;
    uint32_t at = record;
    for (uint32_t w : words) Write32(at, w), at += 4;
    CallCdecl(ctx, ret, callback, record);
    ctx->esp += bytes;
}
}  // namespace
}  // namespace guest

// -> edx:eax = the time-stamp counter.
GUEST_FUNCTION(0x1b79c0, d3d_read_timestamp) {
    const uint64_t t = ReadGuestTimestamp(ctx);
    ctx->eax = static_cast<uint32_t>(t);
    ctx->edx = static_cast<uint32_t>(t >> 32);
    return Ret(ctx);
}

// stdcall (interrupt object, display block) -> eax 1 when the interrupt was taken.
GUEST_FUNCTION(0x1b79d0, d3d_gpu_isr) {
    const uint32_t block = Arg(ctx, 1);
    if (Read32(block + kBlockEnabled) == 0 || GpuReg(block, kInterruptEnable) == 0) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    // Interlaced mode: the display start is written at every vertical blank, so that the
    // field offset follows the field shown.
    if ((Read32(block + kBlockMode) >> 30) == 2 && (Read32(block + kBlockVideoFlags) & 0x200000) != 0 &&
        (GpuReg(block, kPending) & kPendingDisplay) != 0) {
        const uint32_t record = FlipRecord(block, Read32(block + kBlockFlipCount));
        const uint32_t shown = Read32(block + kBlockVblankCount) - Read32(block + kBlockLastFlipVblank) + 1;
        if (shown >= Read32(block + kBlockInterval) && Read32(record) != 0) Write32(kInterlacedStart, Read32(record + 4));
        SetDisplayStart(ctx, block, 0x1b7a5b, Read32(kInterlacedStart));
    }
    SetGpuReg(block, kInterruptEnable, 0);
    Kernel(ctx, 0x1b7a83, kKeInsertQueueDpc, block + kBlockDpc, 0, 0);
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// stdcall (DPC object, display block, two words it ignores): services until no source
// reports more work, then unmasks the interrupts.
GUEST_FUNCTION(0x1b81b0, d3d_gpu_dpc) {
    const uint32_t block = Arg(ctx, 1);
    for (;;) {
        const uint32_t pending = GpuReg(block, kPending);
        uint32_t work = 0;
        if ((pending & kPendingGraphics) != 0) {
            CallOnBlock(ctx, block, 0x1b81cb, d3d_gpu_interrupt_service);
            work = ctx->eax;
        }
        if ((pending & ~kPendingGraphics) != 0) {
            if ((pending & kPendingTimer) != 0) {
                SetGpuReg(block, kTimerStatus, 1);
                work |= GpuReg(block, kTimerStatus);
            }
            if ((pending & kPendingDisplay) != 0) {
                CallOnBlock(ctx, block, 0x1b81f4, d3d_vblank_service);
                work |= ctx->eax;
            }
            if ((pending & kPendingFifo) != 0) {
                CallOnBlock(ctx, block, 0x1b8201, d3d_pfifo_service);
                work |= ctx->eax;
            }
            if ((pending & kPending8100) != 0 && (GpuReg8(block, 0x8100) & 1) != 0) SetGpuReg(block, 0x8100, 1);
        }
        if (work == 0) break;
        YieldCheck(ctx);
    }
    SetGpuReg(block, kInterruptEnable, Read32(block + kBlockInterruptEnable));
    return Ret(ctx, 16);
}

// ecx = display block -> eax = the graphics engine's status after service. A context
// switch reloads channel 0's context, whose wait services this engine again while its
// status is not 0.
GUEST_FUNCTION(0x1b7f40, d3d_gpu_interrupt_service) {
    const uint32_t block = ctx->ecx;
    SetGpuReg(block, kGraphicsFifoAccess, 0);
    uint32_t status = GpuReg(block, kGraphicsStatus);
    const uint32_t trapped = GpuReg(block, 0x400704) & 0x1FFC;
    const uint32_t notify = GpuReg(block, 0x400108);
    if ((status & 0x1000) != 0) {
        SetGpuReg(block, kGraphicsStatus, 0x1000);
        while (GpuReg(block, kGraphicsIdle) != 0) YieldCheck(ctx);
        ctx->ecx = block;
        CallStdcall(ctx, 0x1b7f8c, d3d_switch_graphics_channel, 0);
        status = GpuReg(block, kGraphicsStatus);
        if (status == 0) goto done;
    }
    SetGpuReg(block, kGraphicsStatus, status);
    if (notify != 0 && (status & 0x100001) != 0) {
        const uint32_t data = GpuReg(block, 0x400708);
        if ((notify & 0x40) == 0) {
            if (trapped != 0x100) {
                const uint32_t base = Read32(block);
                CallCdecl(ctx, 0x1b8012, sys_jump_kslot113, kTrapFormat, notify, 0,
                          guest_load_u32_checked(base + 0x40014C) & 0xFF, trapped, data,
                          guest_load_u32_checked(base + 0x3244) | 0x80000000);
                Unreachable(ctx, 0x1b8012);
            }
            ctx->ecx = block;
            CallStdcall(ctx, 0x1b7fd4, d3d_software_method, data, GpuReg(block, 0x401A88));
        }
    }
done:
    SetGpuReg(block, kGraphicsFifoAccess, 1);
    ctx->eax = GpuReg(block, kGraphicsStatus);
    ctx->ecx = block;
    return Ret(ctx);
}

// ecx = display block, (code, first parameter), ret 8: the action that the game image's
// table gives for the code.
GUEST_FUNCTION(0x1b7cd0, d3d_software_method) {
    const uint32_t block = ctx->ecx, code = Arg(ctx, 0), first = Arg(ctx, 1);
    switch (const uint32_t target = JumpTableTarget(kActionTable, code)) {
    case 0x1b7ce7: goto flip_now;
    case 0x1b7d78: goto flip_at_vblank;
    case 0x1b7e5c: goto fixups;
    case 0x1b7e76: goto set_event;
    case 0x1b7e8f: goto call_function;
    case 0x1b7ea5: goto write_internal_ram;
    case 0x1b7ed1: goto write_register;
    default: FailJumpTable(ctx, 0x1b7ce0, target);
    }

flip_now: {
    SetDisplayStart(ctx, block, 0x1b7cf1, first);
    LoadDueGammaRamp(ctx, block, 0x1b7d18);
    Write32(block + kBlockFlipCount, Read32(block + kBlockFlipCount) + 1);
    const uint32_t swaps = Read32(block + kBlockSwapCount) + 1;
    Write32(block + kBlockSwapCount, swaps);
    const uint32_t callback = Read32(block + kBlockSwapCallback);
    if (callback != 0) CallWithRecord(ctx, 0x1b7d6f, callback, {swaps, 0, 0, 0, 0});
    return Ret(ctx, 8);
}

flip_at_vblank: {
    const uint32_t record = FlipRecord(block, Read32(block + kBlockSwapCount));
    Write32(record + 4, first);
    Write32(record, 1);
    const uint32_t swaps = Read32(block + kBlockSwapCount) + 1;
    Write32(block + kBlockSwapCount, swaps);
    const uint32_t callback = Read32(block + kBlockSwapCallback);
    if (callback == 0) return Ret(ctx, 8);
    const uint32_t vblanks = Read32(block + kBlockVblankCount), last = Read32(block + kBlockLastFlipVblank),
                   interval = Read32(block + kBlockInterval), period = Read32(block + kBlockVblankPeriod);
    uint32_t missed = 0, shown, expected;
    const uint32_t late = vblanks - last - interval + 1;
    if (S32(late) > 0) {
        missed = late;
        shown = vblanks + 1;
        expected = Read32(block + kBlockLastVblankTime) + period;
    } else {
        const uint32_t outstanding = swaps - Read32(block + kBlockFlipCount);
        shown = last + outstanding * interval;
        expected = Read32(block + kBlockLastFlipTime) + period * interval * outstanding;
    }
    const uint32_t now = TimestampLow(ctx, 0x1b7e1b);
    uint32_t until = S32(expected - now) >= 0 ? expected - now : 1;
    if (period == 0) until = 0;
    CallWithRecord(ctx, 0x1b7e53, callback, {swaps, shown, missed, until, interval * period});
    return Ret(ctx, 8);
}

fixups:
    ctx->ecx = block;
    CallStdcall(ctx, 0x1b7e69, d3d_apply_push_buffer_fixups, first, code);
    Call(ctx, 0x1b7e6e, d3d_flush_write_back_cache);
    return Ret(ctx, 8);

set_event:
    Kernel(ctx, 0x1b7e88, kKeSetEvent, block + kBlockMethodEvent, 1, 0);
    return Ret(ctx, 8);

call_function:
    CallCdecl(ctx, 0x1b7e9c, first, GpuReg(block, 0x40186C));
    return Ret(ctx, 8);

write_internal_ram:
    SetGpuReg(block, 0x400750, 0xE00050);
    SetGpuReg(block, 0x400754, first);
    SetGpuReg(block, 0x400750, 0xDF0008);
    SetGpuReg(block, 0x400754, first);
    return Ret(ctx, 8);

write_register:
    SetGpuReg(block, first, GpuReg(block, 0x40186C));
    return Ret(ctx, 8);
}

// ecx = display block, (fixup block, code), ret 8: copies a recorded buffer's fixups and
// stores its jump back; code 3 also hands the return offset to the GPU.
GUEST_FUNCTION(0x1b7c50, d3d_apply_push_buffer_fixups) {
    const uint32_t block = ctx->ecx, fixups = Arg(ctx, 0), code = Arg(ctx, 1);
    const uint32_t base = WindowRead(fixups + 4, 4), jump_offset = WindowRead(fixups + 8, 4);
    uint32_t entry = WindowRead(fixups, 4);
    if (entry != 0) {
        for (uint32_t count; (count = WindowRead(entry, 4)) != 0xFFFFFFFF;) {
            const uint32_t to = base + WindowRead(entry + 4, 4);
            uint32_t from = entry + 8, k = 0;
            for (; count - k >= 4; k += 4) WindowWrite(to + k, WindowRead(from + k, 4), 4);
            for (; k < count; ++k) WindowWrite(to + k, WindowRead(from + k, 1), 1);
            entry = from + count;
            YieldCheck(ctx);
        }
    }
    WindowWrite(base + jump_offset, (WindowRead(fixups + 12, 4) & 0x0FFFFFFF) + 1, 4);
    if (code == 3) {
        SetGpuReg(block, 0x324C, jump_offset);
        Write32(block + kBlockFixupOffsets, Read32(block + kBlockFixupOffsets) + jump_offset);
    }
    return Ret(ctx, 8);
}
// Inside the copy loop above, continuing it with the registers it finds. Which registers
// hold the loop's state there is not known, so the entry stops the program naming its
// address; nothing in the library calls it.
GUEST_UNTRANSLATED_ENTRY(0x1b7c71, d3d_apply_push_buffer_fixups_1b7c71);

// ecx = display block -> eax = 0: vertical-blank period and count, a due flip with its
// gamma ramp, the event and the callback.
GUEST_FUNCTION(0x1b7a90, d3d_vblank_service) {
    const uint32_t block = ctx->ecx;
    const uint32_t now = TimestampLow(ctx, 0x1b7a9e);
    if (Read32(block + kBlockLastVblankTime) != 0)
        Write32(block + kBlockVblankPeriod, now - Read32(block + kBlockLastVblankTime));
    Write32(block + kBlockLastVblankTime, now);
    const uint32_t crtc_index = GpuReg8(block, 0x6013D4);
    const uint32_t vblanks = Read32(block + kBlockVblankCount) + 1;
    Write32(block + kBlockVblankCount, vblanks);
    const bool elapsed = vblanks - Read32(block + kBlockLastFlipVblank) >= Read32(block + kBlockInterval);
    const uint32_t record = FlipRecord(block, Read32(block + kBlockFlipCount));
    bool flipped = false;
    if (elapsed && Read32(record) != 0) {
        SetDisplayStart(ctx, block, 0x1b7b1f, Read32(record + 4));
        Write32(record, 0);
        LoadDueGammaRamp(ctx, block, 0x1b7b4a);
        SetGpuReg(block, 0x40071C, GpuReg(block, 0x40071C) | 2);
        Write32(block + kBlockFlipCount, Read32(block + kBlockFlipCount) + 1);
        Write32(block + kBlockLastFlipVblank, vblanks);
        Write32(block + kBlockLastFlipTime, now);
        flipped = true;
    }
    for (;;) {
        SetGpuReg(block, 0x600100, 1);
        if ((GpuReg(block, kPending) & kPendingDisplay) == 0) break;
        YieldCheck(ctx);
    }
    Kernel(ctx, 0x1b7bac, kKeSetEvent, block + kBlockVblankEvent, 1, 0);
    const uint32_t callback = Read32(block + kBlockVblankCallback);
    if (callback != 0) {
        const uint32_t flags = flipped ? 1 : elapsed && Read32(block + kBlockInterval) != 0 ? 2 : 0;
        CallWithRecord(ctx, 0x1b7c2e, callback,
                       {Read32(block + kBlockVblankCount), Read32(block + kBlockFlipCount), flags});
    }
    SetGpuReg8(block, 0x6013D4, crtc_index);
    ctx->eax = 0;
    ctx->ecx = block;
    return Ret(ctx);
}

// ecx = display block -> eax = (0x2080 & 1) | 0x2100: the command FIFO's cache errors,
// its pusher stopped on a full cache, and a fatal bad command.
GUEST_FUNCTION(0x1b8030, d3d_pfifo_service) {
    const uint32_t block = ctx->ecx;
    const uint32_t status = GpuReg(block, kFifoStatus);
    if ((status & 0x100000) != 0) SetGpuReg(block, kFifoStatus, 0x100000);
    if ((status & 0x1000000) != 0) SetGpuReg(block, kFifoStatus, 0x1000000);
    const uint32_t now = GpuReg(block, kFifoStatus);
    if ((now & 1) != 0) {
        const uint32_t pull = GpuReg(block, 0x3250);
        SetGpuReg(block, 0x2500, 0);
        SetGpuReg(block, 0x3250, 0);
        SetGpuReg(block, kFifoStatus, 1);
        if ((pull & 0x1000) != 0) {
            // The one bounded wait: at most 0xFFFF reads.
            for (uint32_t tries = 0xFFFF;;) {
                --tries;
                if ((GpuReg(block, 0x3250) & 0x1000) == 0 || tries == 0) break;
                YieldCheck(ctx);
            }
        }
        SetGpuReg(block, 0x3258, 0);
        SetGpuReg(block, 0x3250, 1);
        SetGpuReg(block, 0x2500, 1);
    }
    if ((now & 0x1000) != 0) {
        CallCdecl(ctx, 0x1b80f0, sys_jump_kslot113, kFifoErrorFormat);
        CallCdecl(ctx, 0x1b8105, sys_jump_kslot113, kFifoAddressFormat,
                  guest_load_u32_checked(Read32(block) + 0x3244) | 0x80000000);
        Unreachable(ctx, 0x1b8105);
    }
    if ((GpuReg(block, 0x3220) & 0x1000) != 0) {
        if ((GpuReg8(block, 0x3214) & 0x10) == 0) {
            for (;;) {
                if (GpuReg(block, kFifoStatus) != 0) break;
                if (GpuReg(block, kGraphicsStatus) != 0) CallOnBlock(ctx, block, 0x1b8141, d3d_gpu_interrupt_service);
                if ((GpuReg(block, kPending) & kPendingDisplay) != 0)
                    CallOnBlock(ctx, block, 0x1b8152, d3d_vblank_service);
                if ((GpuReg8(block, 0x3214) & 0x10) != 0) break;
                YieldCheck(ctx);
            }
        }
        if ((GpuReg8(block, 0x3214) & 0x10) != 0) {
            while ((GpuReg8(block, 0x2500) & 0x10) != 0) YieldCheck(ctx);
            SetGpuReg(block, 0x3220, GpuReg(block, 0x3220) & 0xFFFFEFFF);
        }
    }
    if (GpuReg(block, kFifoStatus) == 0) {
        SetGpuReg(block, 0x3250, 1);
        SetGpuReg(block, 0x2500, 1);
    }
    ctx->eax = (GpuReg(block, 0x2080) & 1) | GpuReg(block, kFifoStatus);
    ctx->ecx = block;
    return Ret(ctx);
}
