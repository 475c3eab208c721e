// The audio codec interface (register window 0xFEC00000): the link and the codec's 16-bit
// registers, the kernel interrupt, deferred and shutdown routines, and the two DMA channels
// that play rings of 8-byte buffer descriptors {physical address, u16 samples, u16 flags}.
// DsoundCodecInterface (60 bytes): +0/+4 the channels, +8 flags (bit 0: complete buffers in
// the interrupt), +12 shutdown registration, +28 DPC, +56..+59 per-channel completions
// counted by the interrupt and handed to the deferred routine.
// DsoundCodecChannel (48 bytes): +0 index, +4 samples completed, +8 interface, +12 flags
// (bit 0 the full 32-entry ring, bit 1 one slot held back), +16/+20 completion callback and
// argument, +24/+28 descriptor list, +32 optional buffer, +36 descriptors in use, +37 current
// descriptor, +40 configuration word (channel 1), +44 position word.
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e5baf, dsound_contiguous_alloc);
GUEST_EXTERN(0x1e5bfc, dsound_contiguous_free_tracked);

namespace guest {
namespace {
constexpr uint32_t kSingleton = 0x1ee6f8, kInterruptObject = 0x1ee700;
constexpr uint32_t kChannelOffsets = 0x1ee0c0, kChannelBits = 0x1ee0cc, kHardwareRegionPhysical = 0x1ee820;
constexpr uint32_t kImportInitializeDpc = 0x229494, kImportInterruptVector = 0x229540,
                   kImportInitializeInterrupt = 0x229550, kImportConnectInterrupt = 0x22954c,
                   kImportDisconnectInterrupt = 0x22958c, kImportRemoveQueueDpc = 0x2295a4,
                   kImportInsertQueueDpc = 0x22956c, kImportSynchronize = 0x2295a8, kImportShutdownNotify = 0x229548,
                   kImportStall = 0x229554;
constexpr uint32_t kCodecRegisters = 0xFEC00000, kLinkControl = 0xFEC0012C, kInterfaceStatus = 0xFEC00130,
                   kAccessBusy = 0xFEC00134, kChannel1Config = 0xFEC0017C;
constexpr uint32_t kNoLink = 0x88780078, kDpcType = 19;

// Interface and channel fields.
constexpr uint32_t kFlags = 8, kShutdown = 12, kDpc = 28, kCounts = 56;
constexpr uint32_t kIndex = 0, kCompleted = 4, kInterface = 8, kChannelFlags = 12, kCallback = 16, kCallbackArg = 20,
                   kList = 24, kListPhysical = 28, kBuffer = 32, kInUse = 36, kCurrent = 37, kConfig = 40,
                   kPosition = 44;
constexpr uint32_t kFullRing = 1, kHeldBack = 2;
// Channel registers from 0xFEC00100 + the channel's offset.
constexpr uint32_t kRegList = 0, kRegCurrent = 4, kRegLast = 5, kRegStatus = 6, kRegRemaining = 8, kRegControl = 0xB;
constexpr uint32_t kControlReset = 2, kControlRun = 0x1D;

uint32_t ChannelRegisters(uint32_t channel) { return 0xFEC00100 + Read32(kChannelOffsets + 4 * Read32(channel + kIndex)); }
uint32_t CurrentDescriptor(uint32_t channel) { return Read32(channel + kList) + 8 * Read8(channel + kCurrent); }

// Looks up to 1000 times, 20 µs apart, for a register bit to reach the wanted state.
uint32_t WaitBit(GuestContext* ctx, uint32_t stall_ret, uint32_t reg, uint32_t bit, bool wanted) {
    if (((Read32(reg) & bit) != 0) == wanted) return 1;
    for (uint32_t i = 0; i < 1000; ++i) {
        CallStdcall(ctx, stall_ret, Read32(kImportStall), 20u);
        if (((Read32(reg) & bit) != 0) == wanted) return 1;
        YieldCheck(ctx);
    }
    return 0;
}
}  // namespace
}  // namespace guest

// this-call, ret -> eax = this, now the codec singleton.
GUEST_FUNCTION(0x1ebda8, dsound_codec_register) {
    Write32(kSingleton, ctx->ecx);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// ret -> eax = 1 when codec register access is free, 0 after 1000 waits.
GUEST_FUNCTION(0x1ebdb0, dsound_codec_wait_ready) {
    ctx->eax = WaitBit(ctx, 0x1ebdc9, kAccessBusy, 1, false);
    return Ret(ctx);
}

// ret -> eax = 1 when the link is up, 0 after 1000 waits.
GUEST_FUNCTION(0x1ebddd, dsound_codec_enable_link) {
    uint32_t w = Read32(kLinkControl);
    if ((w & 2) == 0) Write32(kLinkControl, w |= 2);
    if ((w & 8) != 0) Write32(kLinkControl, w &= ~0xCu);
    ctx->eax = WaitBit(ctx, 0x1ebe16, kInterfaceStatus, 0x100, true);
    return Ret(ctx);
}

// this-call, ret: the interrupt's completion counts move to the deferred routine's.
GUEST_FUNCTION(0x1ebe2d, dsound_codec_take_counts) {
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t counts = ctx->ecx + kCounts + 2 * k;
        Write8(counts + 1, static_cast<uint8_t>(Read8(counts + 1) + Read8(counts)));
        Write8(counts, 0);
    }
    return Ret(ctx);
}

// stdcall (register, value), ret 8 -> eax = 1 written, 0 timed out.
GUEST_FUNCTION(0x1ebe41, dsound_codec_write_register) {
    const uint32_t n = Arg(ctx, 0), value = Arg(ctx, 1);
    Call(ctx, 0x1ebe4a, dsound_codec_wait_ready);
    if (ctx->eax != 0) Write16(kCodecRegisters + 2 * n, static_cast<uint16_t>(value));
    return Ret(ctx, 8);
}

// ret -> eax = 0, or E_FAIL when the codec's power-down register (19) could not be cleared.
GUEST_FUNCTION(0x1ebe5e, dsound_codec_write_reg19_zero) {
    CallStdcall(ctx, 0x1ebe64, dsound_codec_write_register, 19u, 0u);
    ctx->eax = ctx->eax != 0 ? kDsoundOk : kDsoundFail;
    return Ret(ctx);
}

// this-call, ret: the channel's control byte to 0.
GUEST_FUNCTION(0x1ebe76, dsound_channel_halt) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1ebe86, 0x1ebe9c, [&] { Write8(ChannelRegisters(self) + kRegControl, 0); });
    return Ret(ctx);
}

// this-call (start, count, write current, write last), ret 16: the current and last valid
// descriptor, within the 32-entry ring or modulo the count.
GUEST_FUNCTION(0x1ebea5, dsound_channel_set_indices) {
    const uint32_t self = ctx->ecx, s = Arg(ctx, 0), n = Arg(ctx, 1), wc = Arg(ctx, 2), wl = Arg(ctx, 3);
    InIrqlScope(ctx, 0x1ebeb5, 0x1ebf2c, [&] {
        uint32_t current = 0, last = 0;
        if (n == 0) {
        } else if ((Read32(self + kChannelFlags) & kFullRing) != 0) {
            current = s & 31;
            last = (s + n - 1) & 31;
        } else {
            ctx->eax = s;
            ctx->edx = 0;
            Div32(ctx, 0x1ebee6, n);
            current = ctx->edx;
            ctx->eax = (s + n - 1) & 0xFF;
            ctx->edx = 0;
            Div32(ctx, 0x1ebef4, n);
            last = ctx->edx;
        }
        const uint32_t regs = ChannelRegisters(self);
        if (wc != 0) Write8(regs + kRegCurrent, static_cast<uint8_t>(current));
        if (wl != 0) Write8(regs + kRegLast, static_cast<uint8_t>(last));
        Write8(self + kCurrent, static_cast<uint8_t>(current));
        Write8(self + kInUse, static_cast<uint8_t>(n));
    });
    return Ret(ctx, 16);
}

// this-call (value), ret 4: channel 1's configuration word.
GUEST_FUNCTION(0x1ebf35, dsound_channel_set_config) {
    const uint32_t self = ctx->ecx, value = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1ebf45, 0x1ebf5d, [&] {
        if (Read32(self + kIndex) != 1) return;
        Write32(self + kConfig, value);
        Write32(kChannel1Config, value);
    });
    return Ret(ctx, 4);
}

// this-call (position in bytes), ret 4: the samples left in the current descriptor.
GUEST_FUNCTION(0x1ebf66, dsound_channel_set_remaining) {
    const uint32_t self = ctx->ecx;
    const uint32_t length = Read16(CurrentDescriptor(self) + 4);
    Write16(ChannelRegisters(self) + kRegRemaining, static_cast<uint16_t>(length - (Arg(ctx, 0) >> 1)));
    Write32(self + kPosition, 0);
    return Ret(ctx, 4);
}

// stdcall (context), ret 4 -> al = 1: run synchronised with the interrupt.
GUEST_FUNCTION(0x1ebf94, dsound_codec_take_counts_entry) {
    CallThiscall(ctx, 0x1ebf9c, dsound_codec_take_counts, Arg(ctx, 0));
    SetLo8(ctx->eax, 1);
    return Ret(ctx, 4);
}

// this-call on the interface (index, address for the channel or 0), ret 8 -> 0 or
// E_OUTOFMEMORY.
GUEST_FUNCTION(0x1ebfa2, dsound_channel_create) {
    const uint32_t self = ctx->ecx, index = Arg(ctx, 0), out = Arg(ctx, 1);
    uint32_t result = kDsoundOk;
    InIrqlScope(ctx, 0x1ebfb5, 0x1ebffc, [&] {
        CallStdcall(ctx, 0x1ebfbf, dsound_pool_alloc, 48u, 1u);
        const uint32_t channel = ctx->eax;
        if (channel != 0) {
            Write32(channel + kIndex, index);
            Write32(channel + kConfig, 0x2000000);
            Write32(channel + kInterface, self);
        } else {
            result = kDsoundOutOfMemory;
        }
        Write32(self + 4 * index, channel);
        if (channel != 0 && out != 0) Write32(out, channel);
    });
    ctx->eax = result;
    return Ret(ctx, 8);
}

// this-call (physical address, bytes), ret 8: one descriptor after those in use.
GUEST_FUNCTION(0x1ec005, dsound_channel_queue_buffer) {
    const uint32_t self = ctx->ecx, address = Arg(ctx, 0), bytes = Arg(ctx, 1);
    InIrqlScope(ctx, 0x1ec018, 0x1ec08d, [&] {
        const uint32_t flags = Read32(self + kChannelFlags);
        if ((flags & kHeldBack) != 0) {
            Write32(self + kChannelFlags, flags & ~kHeldBack);
            Write8(self + kInUse, static_cast<uint8_t>(Read8(self + kInUse) - 1));
        }
        const uint32_t k = (Read8(self + kCurrent) + Read8(self + kInUse)) & 0xFF;
        const uint32_t descriptor = Read32(self + kList) + ((8 * k) & 0xFF);
        Write32(descriptor, address);
        Write16(descriptor + 4, static_cast<uint16_t>(bytes >> 1));
        Write16(descriptor + 6, 0xC000);
        CallThiscall(ctx, 0x1ec088, dsound_channel_set_indices, self, Read8(self + kCurrent), Read8(self + kInUse) + 1u,
                     0u, 1u);
    });
    return Ret(ctx, 8);
}

// this-call, ret: resets the channel (waiting as long as the reset takes) and programs its
// list and indices again.
GUEST_FUNCTION(0x1ec096, dsound_channel_reset) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1ec0a6, 0x1ec0ff, [&] {
        const uint32_t regs = ChannelRegisters(self);
        Write8(regs + kRegControl, kControlReset);
        while ((PollRead8(regs + kRegControl) & kControlReset) != 0) YieldCheck(ctx);  // no time limit
        Write32(regs + kRegList, Read32(self + kListPhysical));
        if (Read32(self + kIndex) == 1) Write32(kChannel1Config, Read32(self + kConfig));
        CallThiscall(ctx, 0x1ec0f7, dsound_channel_set_indices, self, Read8(self + kCurrent), Read8(self + kInUse), 1u,
                     1u);
    });
    return Ret(ctx);
}

// this-call (clear-position flag), ret 4: halted, reset and emptied.
GUEST_FUNCTION(0x1ec108, dsound_channel_stop) {
    const uint32_t self = ctx->ecx, clear = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1ec118, 0x1ec14d, [&] {
        CallThiscall(ctx, 0x1ec11f, dsound_channel_halt, self);
        CallThiscall(ctx, 0x1ec126, dsound_channel_reset, self);
        CallThiscall(ctx, 0x1ec133, dsound_channel_set_indices, self, 0u, 0u, 1u, 1u);
        Write32(self + kChannelFlags, Read32(self + kChannelFlags) & ~kHeldBack);
        if (clear != 0) {
            Write32(self + kCompleted, 0);
            Write32(self + kPosition, 0);
        }
    });
    return Ret(ctx, 4);
}

// this-call (position in bytes or -1), ret 4: a halted channel is reset first.
GUEST_FUNCTION(0x1ec156, dsound_channel_run) {
    const uint32_t self = ctx->ecx, position = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1ec166, 0x1ec1a7, [&] {
        if ((Read16(ChannelRegisters(self) + kRegStatus) & 1) != 0) CallThiscall(ctx, 0x1ec17a, dsound_channel_reset, self);
        if (position != 0xFFFFFFFF) CallThiscall(ctx, 0x1ec188, dsound_channel_set_remaining, self, position);
        Write8(ChannelRegisters(self) + kRegControl, kControlRun);
    });
    return Ret(ctx, 4);
}

// this-call (flags, callback, argument), ret 12 -> 0 or E_OUTOFMEMORY: the descriptor list
// and, with flag bit 0, an 8192-byte buffer; then a reset.
GUEST_FUNCTION(0x1ec1b0, dsound_channel_init) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0), callback = Arg(ctx, 1), argument = Arg(ctx, 2);
    uint32_t result = kDsoundOk;
    InIrqlScope(ctx, 0x1ec1c0, 0x1ec249, [&] {
        Write32(self + kChannelFlags, flags);
        Write32(self + kCallback, callback);
        Write32(self + kCallbackArg, argument);
        CallStdcall(ctx, 0x1ec1e0, dsound_contiguous_alloc, 256u, 4096u, 4u, 1u);
        Write32(self + kList, ctx->eax);
        if (ctx->eax == 0) {
            result = kDsoundOutOfMemory;
            return;
        }
        CallStdcall(ctx, 0x1ec1f5, Read32(kImportPhysicalAddress), ctx->eax);
        Write32(self + kListPhysical, ctx->eax);
        if ((flags & 1) != 0) {
            CallStdcall(ctx, 0x1ec213, dsound_contiguous_alloc, 8192u, 4096u, 4u, 1u);
            Write32(self + kBuffer, ctx->eax);
            if (ctx->eax == 0) {
                result = kDsoundOutOfMemory;
                return;
            }
        }
        CallThiscall(ctx, 0x1ec23a, dsound_channel_reset, self);
    });
    ctx->eax = result;
    return Ret(ctx, 12);
}

// this-call, ret: stopped, its memory given back.
GUEST_FUNCTION(0x1ec252, dsound_channel_destruct) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1ec262, 0x1ec287, [&] {
        CallThiscall(ctx, 0x1ec269, dsound_channel_stop, self, 1u);
        CallStdcall(ctx, 0x1ec272, dsound_contiguous_free_tracked, self + kList);
        CallStdcall(ctx, 0x1ec27b, dsound_contiguous_free_tracked, self + kBuffer);
        Write32(self + kListPhysical, 0);
    });
    return Ret(ctx);
}

// this-call, ret: one descriptor finished. A full ring consumes it (and stops two before
// running dry); any other channel plays its descriptors round. The callback runs either way.
GUEST_FUNCTION(0x1ec290, dsound_channel_buffer_done) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    uint32_t n = Read8(ctx->esi + kInUse);
    if (n == 0) {
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    }
    Write32(ctx->esi + kCompleted, Read32(ctx->esi + kCompleted) + Read16(CurrentDescriptor(ctx->esi) + 4));
    if ((Read32(ctx->esi + kChannelFlags) & kFullRing) != 0 && (n == 1 || n == 2)) {
        CallThiscall(ctx, 0x1ec2c0, dsound_channel_stop, ctx->esi, 0u);
    } else {
        if ((Read32(ctx->esi + kChannelFlags) & kFullRing) != 0) n -= 1;
        CallThiscall(ctx, 0x1ec2d4, dsound_channel_set_indices, ctx->esi, Read8(ctx->esi + kCurrent) + 1u, n, 0u, 0u);
    }
    if (Read32(ctx->esi + kCallback) != 0)
        CallStdcall(ctx, 0x1ec2e1, Read32(ctx->esi + kCallback), Read32(ctx->esi + kCallbackArg));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, ret -> eax = 0 when the interrupt is not the interface's, else 0x80000000 with
// bit k for each channel k whose buffer completed.
GUEST_FUNCTION(0x1ec2e7, dsound_codec_interrupt) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t d = Read32(kInterfaceStatus) & 0x51;
    ctx->edi = 0;
    if (d != 0) {
        ctx->edi = 0x80000000;
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t channel = Read32(ctx->esi + 4 * k);
            if ((d & Read32(kChannelBits + 4 * k)) == 0 || channel == 0) continue;
            const uint32_t status = ChannelRegisters(channel) + kRegStatus, s = Read16(status);
            if ((s & 8) != 0) {
                ctx->edi |= 1u << k;
                if ((Read8(ctx->esi + kFlags) & 1) != 0)
                    CallThiscall(ctx, 0x1ec34f, dsound_channel_buffer_done, channel);
                else
                    Write8(ctx->esi + kCounts + 2 * k, static_cast<uint8_t>(Read8(ctx->esi + kCounts + 2 * k) + 1));
            }
            Write16(status, static_cast<uint16_t>(s));
        }
        if ((Read8(ctx->esi + kFlags) & 1) == 0 && (ctx->edi & 3) != 0)
            CallStdcall(ctx, 0x1ec39d, Read32(kImportInsertQueueDpc), ctx->esi + kDpc, 0u, 0u);
        Write32(kInterfaceStatus, d & ~1u);
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, ret: the completions counted by the interrupt, taken under its lock, until none
// are left.
GUEST_FUNCTION(0x1ec3bb, dsound_codec_service) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (;;) {
        CallStdcall(ctx, 0x1ec3d0, Read32(kImportSynchronize), kInterruptObject, 0x1ebf94u, ctx->esi);
        ctx->edi = 0;  // any completions
        for (uint32_t k = 0; k < 2; ++k) {
            const uint32_t handed = ctx->esi + kCounts + 2 * k + 1;
            if (Read8(handed) == 0) continue;
            ctx->edi = 1;
            const uint32_t channel = Read32(ctx->esi + 4 * k);
            if (channel == 0) {
                Write8(handed, 0);
                continue;
            }
            while (Read8(handed) != 0) {
                CallThiscall(ctx, 0x1ec3f8, dsound_channel_buffer_done, Read32(ctx->esi + 4 * k));
                Write8(handed, static_cast<uint8_t>(Read8(handed) - 1));
                YieldCheck(ctx);
            }
        }
        if (ctx->edi == 0) break;
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1ec414, dsound_channel_delete) {
    DsoundDeleteObject(ctx, dsound_channel_destruct, 0x1ec41d, dsound_pool_free_tracked, 0x1ec42e);
}

// stdcall (interrupt object, context), ret 8 -> al = whether the interrupt was the interface's.
GUEST_FUNCTION(0x1ec438, dsound_codec_interrupt_entry) {
    CallThiscall(ctx, 0x1ec440, dsound_codec_interrupt, Arg(ctx, 1));
    SetLo8(ctx->eax, ctx->eax != 0 ? 1 : 0);
    return Ret(ctx, 8);
}

// stdcall (DPC, context, two system arguments), ret 16.
GUEST_FUNCTION(0x1ec449, dsound_codec_service_entry) {
    CallThiscall(ctx, 0x1ec451, dsound_codec_service, Arg(ctx, 1));
    return Ret(ctx, 16);
}

// stdcall (address of a channel pointer), ret 4: clears it and deletes the channel it held.
GUEST_FUNCTION(0x1ec455, dsound_channel_take_and_delete) {
    DsoundTakeAndDelete(ctx, dsound_channel_delete, 0x1ec468);
}

// this-call (index), ret 4.
GUEST_FUNCTION(0x1ec46c, dsound_codec_delete_channel) {
    const uint32_t self = ctx->ecx, index = Arg(ctx, 0);
    InIrqlScope(ctx, 0x1ec47c, 0x1ec490, [&] {
        CallStdcall(ctx, 0x1ec488, dsound_channel_take_and_delete, self + 4 * index);
    });
    return Ret(ctx, 4);
}

// this-call, ret: interrupt, DPC and shutdown registration undone, both channels deleted.
GUEST_FUNCTION(0x1ec499, dsound_codec_stop) {
    const uint32_t self = ctx->ecx;
    InIrqlScope(ctx, 0x1ec4a9, 0x1ec4ff, [&] {
        if (Read32(kInterruptObject) != 0) {
            CallStdcall(ctx, 0x1ec4b8, Read32(kImportDisconnectInterrupt), kInterruptObject);
            Write32(kInterruptObject, 0);
        }
        if (Read16(self + kDpc) == kDpcType) {
            CallStdcall(ctx, 0x1ec4cd, Read32(kImportRemoveQueueDpc), self + kDpc);
            Write16(self + kDpc, static_cast<uint16_t>(~kDpcType));
        }
        if (Read32(self + kShutdown) != 0) {
            CallStdcall(ctx, 0x1ec4e3, Read32(kImportShutdownNotify), self + kShutdown, 0u);
            Write32(self + kShutdown, 0);
        }
        CallThiscall(ctx, 0x1ec4f2, dsound_codec_delete_channel, self, 0u);
        CallThiscall(ctx, 0x1ec4fb, dsound_codec_delete_channel, self, 1u);
    });
    return Ret(ctx);
}

// stdcall (registration record), ret 4: the interface holds its record at +12.
GUEST_FUNCTION(0x1ec508, dsound_codec_shutdown_entry) {
    CallThiscall(ctx, 0x1ec513, dsound_codec_stop, Arg(ctx, 0) - kShutdown);
    return Ret(ctx, 4);
}

// this-call (flags), ret 4 -> HRESULT: link, codec power, channel resets, DPC, interrupt,
// codec volumes and the shutdown registration.
GUEST_FUNCTION(0x1ec524, dsound_codec_init) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, 0);  // the interrupt level
    ctx->esi = ctx->ecx;
    const uint32_t flags = Arg(ctx, 3);  // after three pushes
    Write8(ctx->esi + kFlags, static_cast<uint8_t>(flags));
    Call(ctx, 0x1ec53a, dsound_codec_enable_link);
    if (ctx->eax == 0) {
        ctx->edi = kNoLink;
        goto done;
    }
    Call(ctx, 0x1ec54b, dsound_codec_write_reg19_zero);
    ctx->edi = ctx->eax;
    if (S32(ctx->edi) < 0) goto done;
    Write8(0xFEC0010B + Read32(kChannelOffsets), kControlReset);
    Write8(0xFEC0010B + Read32(kChannelOffsets + 4), kControlReset);
    if ((flags & 1) == 0)
        CallStdcall(ctx, 0x1ec57a, Read32(kImportInitializeDpc), ctx->esi + kDpc, 0x1ec449u, ctx->esi);
    CallStdcall(ctx, 0x1ec586, Read32(kImportInterruptVector), 6u, ctx->esp);
    CallStdcall(ctx, 0x1ec5a0, Read32(kImportInitializeInterrupt), kInterruptObject, 0x1ec438u, ctx->esi, ctx->eax,
                Stack(ctx, 0), 0u, 1u);
    CallStdcall(ctx, 0x1ec5ab, Read32(kImportConnectInterrupt), kInterruptObject);
    if (Lo8(ctx->eax) == 0) {
        ctx->edi = kDsoundFail;
        goto done;
    }
    CallStdcall(ctx, 0x1ec5b8, dsound_codec_write_register, 1u, 0u);
    if (ctx->eax != 0) CallStdcall(ctx, 0x1ec5c9, dsound_codec_write_register, 12u, 0x808u);
    if (ctx->eax == 0) {
        ctx->edi = kDsoundFail;
        goto done;
    }
    Write32(ctx->esi + kShutdown, 0x1ec508);
    CallStdcall(ctx, 0x1ec5e6, Read32(kImportShutdownNotify), ctx->esi + kShutdown, 1u);
done:
    ctx->eax = ctx->edi;
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the hardware part, ret -> HRESULT: the codec in immediate mode and both
// channels with the second unit's output region queued (channel 1 by the audio
// configuration).
GUEST_FUNCTION(0x1ea7b8, dsound_hw_setup_codec) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx + 16;  // the codec interface
    const uint32_t region = Read32(kHardwareRegionPhysical);
    CallThiscall(ctx, 0x1ea7ce, dsound_codec_init, ctx->esi, 1u);
    if (S32(ctx->eax) >= 0) CallThiscall(ctx, 0x1ea7dc, dsound_channel_create, ctx->esi, 0u, 0u);
    if (S32(ctx->eax) >= 0) CallThiscall(ctx, 0x1ea7ec, dsound_channel_init, Read32(ctx->esi), 0u, 0u, 0u);
    if (S32(ctx->eax) >= 0) {
        CallThiscall(ctx, 0x1ea7fd, dsound_channel_queue_buffer, Read32(ctx->esi), region, 8192u);
        CallThiscall(ctx, 0x1ea80a, dsound_channel_create, ctx->esi, 1u, 0u);
    }
    if (S32(ctx->eax) >= 0) CallThiscall(ctx, 0x1ea81a, dsound_channel_init, Read32(ctx->esi + 4), 0u, 0u, 0u);
    if (S32(ctx->eax) >= 0) {
        const uint32_t c = Read32(Read32(ctx->esi - 16 + 4) + 8);
        const bool split = (c & 0x80010000) == 0x10000;
        CallThiscall(ctx, 0x1ea84e, dsound_channel_queue_buffer, Read32(ctx->esi + 4), split ? region + 0x2000 : region,
                     split ? 0x4000u : 8192u);
        CallThiscall(ctx, 0x1ea85b, dsound_channel_set_config, Read32(ctx->esi + 4), split ? 0x2000002u : 0x2000000u);
        ctx->eax = kDsoundOk;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
