// Audio-processor register programming: bring-up values, the voice descriptor links and
// block addresses, the two programmable units (windows 0xFE830000 and 0xFE850000, control
// word at +0xFFFC: 1 held, 3 running), single mode bits changed inside an interrupt-level
// scope, suspending the command front end and stopping everything. Polls of the command
// channel's free space have no time limit.
#include "guest/console/audio_processor/irql_scope.h"

GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e61a0, dsound_processor_memory_construct);
GUEST_EXTERN(0x1e61bf, dsound_processor_memory_setup);
GUEST_EXTERN(0x1e62ed, dsound_processor_memory_map_b);
GUEST_EXTERN(0x1e7242, dsound_entries_mark);
GUEST_EXTERN(0x1e8918, dsound_notifier_is_signalled);
GUEST_EXTERN(0x1ec499, dsound_codec_stop);
GUEST_EXTERN(0x1ec6a1, dsound_output_memory_construct);
GUEST_EXTERN(0x1ec6ae, dsound_output_memory_params);
GUEST_EXTERN(0x1ec729, dsound_output_header_set_pair_a);
GUEST_EXTERN(0x1ec751, dsound_output_header_set_pair_b);
GUEST_EXTERN(0x1ec796, dsound_output_memory_init);

namespace guest {
namespace {
constexpr uint32_t kImportStall = 0x229554;
constexpr uint32_t kDescriptors = 0x1ee810, kNotifierTable = 0x1ee840;
constexpr uint32_t kRegionSizes = 0x1edfc8, kMixBinEntries = 0x1ed9dc, kBlockValue = 0x1edfd0, kBlockGuard = 0x1ee8d0;
constexpr uint32_t kPartProcessorMemory = 8, kPartOutputMemory = 12, kPartListener = 4, kPartCodec = 16;
constexpr uint32_t kFreeSpace = 0xFE820010;
constexpr uint32_t kUnitAControl = 0xFE83FFFC, kUnitBControl = 0xFE85FFFC;
constexpr uint32_t kInterruptEnable = 0xFE801004, kReg1100 = 0xFE801100, kReg1510 = 0xFE801510, kReg2000 = 0xFE802000;

uint32_t Va(uint32_t k) { return Read32(kDescriptors + 12 * k); }
uint32_t Pa(uint32_t k) { return Read32(kDescriptors + 12 * k + 4); }
uint32_t Size(uint32_t k) { return Read32(kDescriptors + 12 * k + 8); }

// Waits for the command channel to have room for `bound` entries.
void WaitFreeSpace(GuestContext* ctx, uint32_t bound) {
    while (PollRead32(kFreeSpace) < bound) YieldCheck(ctx);
}

// stdcall (value), ret 4: a read-modify-write of one register inside a scope.
template <class Change>
void UpdateRegister(GuestContext* ctx, uint32_t reg, uint32_t raise_ret, uint32_t restore_ret, Change change) {
    const uint32_t value = Arg(ctx, 0);
    InIrqlScope(ctx, raise_ret, restore_ret, [&] { Write32(reg, change(Read32(reg), value)); });
    Ret(ctx, 4);
}

// eax = a zeroed pool object of `bytes`, constructed (this-call, no arguments), or 0.
void NewObject(GuestContext* ctx, uint32_t bytes, uint32_t alloc_ret, GuestFunction construct, uint32_t construct_ret) {
    CallStdcall(ctx, alloc_ret, dsound_pool_alloc, bytes, 1u);
    if (ctx->eax == 0) return;
    Push(ctx, ctx->eax);
    CallThiscall(ctx, construct_ret, construct, ctx->eax);
    ctx->eax = Pop(ctx);
}

uint32_t WithBit0(uint32_t r, uint32_t flag) { return flag != 0 ? r | 1 : r & ~1u; }
}  // namespace
}  // namespace guest

// stdcall (flag), ret 4.
GUEST_FUNCTION(0x1ea87e, dsound_apu_enable_interrupts) {
    UpdateRegister(ctx, kInterruptEnable, 0x1ea88f, 0x1ea8ac, WithBit0);
}

// stdcall (flag), ret 4.
GUEST_FUNCTION(0x1ea8b5, dsound_apu_set_1510_bit0) { UpdateRegister(ctx, kReg1510, 0x1ea8c6, 0x1ea8e3, WithBit0); }

// stdcall (mode), ret 4.
GUEST_FUNCTION(0x1ea8ec, dsound_apu_set_1100_mode) {
    UpdateRegister(ctx, kReg1100, 0x1ea8fd, 0x1ea93e, [](uint32_t r, uint32_t mode) {
        switch (mode) {
            case 0: return (r & ~0xE0u) | 0x80;
            case 1: return r & ~0xE0u;
            case 2: return r | 0x1007;
            case 3: return r & ~0x1007u;
            default: return r;
        }
    });
}

// stdcall (mode), ret 4.
GUEST_FUNCTION(0x1ea947, dsound_apu_set_2000_mode) {
    UpdateRegister(ctx, kReg2000, 0x1ea958, 0x1ea9a0, [](uint32_t r, uint32_t mode) {
        switch (mode) {
            case 0: return r & ~0x18u;
            case 1: return (r & ~0x18u) | 0x08;
            case 2: return (r & ~0x18u) | 0x10;
            case 3: return r | 0x18;
            case 4: return r | 0x07;
            case 5: return r & ~0x07u;
            default: return r;
        }
    });
}

// ret: the block 0xFE802008-0xFE802028 from the value V, 2048 from the first call on.
GUEST_FUNCTION(0x1eaaa3, dsound_apu_init_block_2000) {
    if ((Read8(kBlockGuard) & 1) == 0) {
        Write8(kBlockGuard, Read8(kBlockGuard) | 1);
        Write32(kBlockValue, 2048);
    }
    const uint32_t v = Read32(kBlockValue);
    Write32(0xFE802008, v);
    Write32(0xFE80200C, 0);
    Write32(0xFE802010, v);
    Write32(0xFE802014, v >> 1);
    Write32(0xFE802018, v - 1);
    Write32(0xFE80201C, 0);
    Write32(0xFE802020, 1536);
    Write32(0xFE802024, 256);
    Write32(0xFE802028, 256);
    Write32(0xFE80402C, 1536);
    Write32(0xFE80403C, 0x3800);
    return Ret(ctx);
}

// ret: the initial register values.
GUEST_FUNCTION(0x1eab88, dsound_apu_regs_init) {
    Write32(kInterruptEnable, 0xAFA);
    Write32(kReg1100, 0x88);
    Write32(kReg2000, 0);
    Write32(0xFE801500, 0);
    Write32(0xFE801504, 0x8000);
    Write32(0xFE801508, 0x800040);
    Write32(0xFE80150C, 0);
    Call(ctx, 0x1eabcd, dsound_apu_init_block_2000);
    constexpr uint32_t kValues[][2] = {{0xFE801104, 0xFF},      {0xFE801108, 0x3F},       {0xFE80111C, 0x7F},
                                       {0xFE801124, 0x1FFF},    {0xFE801138, 0x7FF},      {0xFE801158, 0x20},
                                       {0xFE80112C, 0},         {0xFE801130, 0x8000000},  {0xFE801140, 0},
                                       {0xFE801144, 0x8000000}, {0xFE801150, 0},          {0xFE801154, 0x8000000}};
    for (const auto& [reg, value] : kValues) Write32(reg, value);
    CallStdcall(ctx, 0x1eac31, dsound_apu_set_1510_bit0, 0u);
    CallStdcall(ctx, 0x1eac38, dsound_apu_set_1100_mode, 1u);
    CallStdcall(ctx, 0x1eac3f, dsound_apu_set_1100_mode, 2u);
    CallStdcall(ctx, 0x1eac46, dsound_apu_set_2000_mode, 4u);
    return Ret(ctx);
}

// ret: voice descriptor links, block addresses, the fixed command-channel page and the
// first four mix bins.
GUEST_FUNCTION(0x1ea440, dsound_apu_init_voice_memory) {
    WaitFreeSpace(ctx, 0x20);
    const uint32_t voices = Va(3);
    for (uint32_t n = 0; n < 256; ++n) {
        Write32(voices + 128 * n + 124, n);
        YieldCheck(ctx);
    }
    Write32(0xFE80202C, Pa(3));
    Write32(0xFE802038, Pa(7));
    Write32(0xFE80203C, Pa(8));
    Write32(0xFE802030, Pa(5));
    Write32(0xFE802034, Pa(6));
    Write32(0xFE80115C, Pa(4));
    constexpr uint32_t kPageLimits[] = {0xFE8202A4, 0xFE8202B0, 0xFE8202A0, 0xFE8202A8, 0xFE8202AC};
    for (uint32_t reg : kPageLimits) Write32(reg, 0xFFF);
    Write32(0xFE820804, 0x7FF);
    Write32(0xFE820808, Pa(11));
    const uint32_t e = Read32(kMixBinEntries);
    uint32_t bins = 0;
    for (uint32_t k = 0; k < 4; ++k) bins |= (Read32(e + 8 * k) & 31) << (8 * k);
    Write32(0xFE8202C0, bins);
    return Ret(ctx);
}

// this-call on the hardware part, ret: the first unit's scratch pages and page table, the
// processor memory on the first start, then the unit running.
GUEST_FUNCTION(0x1ea511, dsound_apu_setup_unit_a) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(0xFE802044, Pa(9));
    Write32(0xFE83FF00, 0);
    Write32(0xFE83FF04, 0);
    const uint32_t w = (Size(0) >> 12) - 1;
    Write32(0xFE8020D8, w);
    Write32(0xFE801148, w);
    Write32(0xFE803024, 0);
    Write32(0xFE803028, 0x2000);
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t a = Pa(0) + 4096 * i;
        WaitFreeSpace(ctx, 8);
        Write32(0xFE821800, i);
        Write32(0xFE821808, a);
        Write32(Va(9) + 8 * i, a);
        Write32(Va(9) + 8 * i + 4, 0);
    }
    WaitFreeSpace(ctx, 8);
    Write32(0xFE821000, 0);
    Write32(0xFE821004, 0x2000);
    if (Read32(ctx->esi + kPartProcessorMemory) == 0) {
        NewObject(ctx, 60, 0x1ea5ae, dsound_processor_memory_construct, 0x1ea5ba);
        Write32(ctx->esi + kPartProcessorMemory, ctx->eax);
        if (ctx->eax != 0) CallThiscall(ctx, 0x1ea5c9, dsound_processor_memory_setup, ctx->eax);
    }
    Write32(kUnitAControl, 1);
    Write32(0xFE83FF10, (ctx->esi & ~8u) | 1);  // only bits 0 and 3 are fixed; the rest is the part's address
    Write32(0xFE83FF14, 0xFF);
    constexpr uint32_t kCopied[] = {0xFE803024, 0xFE803034, 0xFE803044, 0xFE803054};
    for (uint32_t reg : kCopied) Write32(reg + 8, Read32(reg));
    Write32(kUnitAControl, 3);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on the hardware part, ret: the output memory on the first start, the second
// unit's page table and its two regions, then the unit running.
GUEST_FUNCTION(0x1ea635, dsound_apu_setup) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    Write32(kUnitBControl, 1);
    ctx->ebx = Read32(ctx->esi + kPartOutputMemory) == 0 ? 1 : 0;  // created
    if (ctx->ebx != 0) {
        NewObject(ctx, 12, 0x1ea65b, dsound_output_memory_construct, 0x1ea667);
        Write32(ctx->esi + kPartOutputMemory, ctx->eax);
        if (ctx->eax != 0)
            CallThiscall(ctx, 0x1ea67c, dsound_output_memory_init, ctx->eax, Read32(ctx->esi + kPartProcessorMemory));
    }
    Write32(0xFE80204C, Pa(10));
    Write32(0xFE85FF00, 0);
    Write32(0xFE85FF04, 0);
    Write32(0xFE8020E0, (Size(1) >> 12) - 1);
    ctx->edi = 0;  // the running page index P
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t s = Read32(kRegionSizes + 4 * i);
        if (s >= 0x1000)
            for (uint32_t j = 0; j < (s >> 12); ++j) {
                Write32(Va(10) + 8 * (ctx->edi + j), Pa(1) + 4096 * (ctx->edi + j));
                Write32(Va(10) + 8 * (ctx->edi + j) + 4, 0);
                YieldCheck(ctx);
            }
        Write32(0xFE804024 + 16 * i, ctx->edi << 12);
        Write32(0xFE804028 + 16 * i, (ctx->edi << 12) + s);
        if (s >= 0x1000) ctx->edi += s >> 12;
    }
    // A first start whose output memory could not be made has no header or parameters to set:
    // the guest would go on into the missing object's header, so the set-up of the created
    // memory (the mix-bin page's mapping too) is skipped as a whole.
    const uint32_t output = Read32(ctx->esi + kPartOutputMemory);
    if (ctx->ebx != 0 && output != 0) {
        CallThiscall(ctx, 0x1ea72b, dsound_output_header_set_pair_a, output, 0u, 0x2000u);
        CallThiscall(ctx, 0x1ea73e, dsound_output_header_set_pair_b, Read32(ctx->esi + kPartOutputMemory), 1u, 0x4000u);
        CallThiscall(ctx, 0x1ea74f, dsound_processor_memory_map_b, Read32(ctx->esi + kPartProcessorMemory),
                     kDescriptors + 12 * 11, 1u);
        const uint32_t c = Read32(Read32(ctx->esi + kPartListener) + 8);
        if ((c & 0xFFFF) != 2 && (c & 0x80010000) != 0x10000) {
            CallThiscall(ctx, 0x1ea777, dsound_output_memory_params, Read32(ctx->esi + kPartOutputMemory));
            Write32(ctx->eax + 4, 0);
            Write32(ctx->eax + 8, 0);
            Write32(ctx->eax + 12, (c & 0xFFFF) == 1 ? 1 : 2);
        }
    }
    Write32(0xFE85FF5C, 0);
    Write32(0xFE85FF10, 1);
    Write32(0xFE85FF14, 0xFFFFFFFF);
    Write32(kUnitBControl, 3);
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (flag), ret 4 -> eax = 1 when it suspended the command front end: flag 0 resumes;
// otherwise a running processor is stopped and given up to 668 µs to signal it.
GUEST_FUNCTION(0x1ead2a, dsound_apu_suspend) {
    Push(ctx, ctx->esi);
    ctx->esi = 0;  // the result
    const uint32_t flag = Arg(ctx, 1);
    InIrqlScope(ctx, 0x1ead3e, 0x1eadfd, [&] {
        if (flag == 0) {
            WaitFreeSpace(ctx, 4);
            Write32(0xFE82010C, 1);
            return;
        }
        if ((Read32(kReg1100) & 0xE0) != 0 || (Read32(kReg2000) & 0x18) == 0) return;
        ctx->esi = 1;
        WaitFreeSpace(ctx, 4);
        Write32(0xFE82010C, 0);
        if (Read32(kNotifierTable) == 0) {
            CallStdcall(ctx, 0x1ead8d, Read32(kImportStall), 667u);
            return;
        }
        Push(ctx, 1);                      // the range {table, 1}
        Push(ctx, Read32(kNotifierTable));
        const uint32_t range = ctx->esp;
        ctx->ecx = range;
        Call(ctx, 0x1eadaa, dsound_entries_mark);
        Write32(0xFE820104, 2);
        for (uint32_t i = 0; i < 668; ++i) {
            CallThiscall(ctx, 0x1eadc7, dsound_notifier_is_signalled, range, 0u);
            if (ctx->eax != 0) break;
            CallStdcall(ctx, 0x1eadd4, Read32(kImportStall), 1u);
            YieldCheck(ctx);
        }
        ctx->ecx = range;
        Call(ctx, 0x1eadea, dsound_entries_mark);
        ctx->esp += 8;
    });
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the hardware part, ret: the codec, then the processor: front end suspended,
// interrupts off, modes cleared, the block registers reset, the units held.
GUEST_FUNCTION(0x1eae8f, dsound_hw_stop) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1eae9b, dsound_codec_stop, ctx->esi + kPartCodec);
    CallStdcall(ctx, 0x1eaea2, dsound_apu_suspend, 1u);
    CallStdcall(ctx, 0x1eaea9, dsound_apu_enable_interrupts, 0u);
    CallStdcall(ctx, 0x1eaeb0, dsound_apu_set_1510_bit0, 1u);
    CallStdcall(ctx, 0x1eaeb7, dsound_apu_set_1100_mode, 0u);
    CallStdcall(ctx, 0x1eaebe, dsound_apu_set_2000_mode, 0u);
    constexpr uint32_t kBlockRegisters[] = {0xFE802054, 0xFE802060, 0xFE80206C, 0xFE802058, 0xFE802064,
                                            0xFE802070, 0xFE80205C, 0xFE802068, 0xFE802074};
    for (uint32_t reg : kBlockRegisters) Write32(reg, 0xFFFF);
    Write32(kUnitAControl, 0);
    Write32(kUnitBControl, 1);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
