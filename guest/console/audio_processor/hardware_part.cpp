// The audio processor's hardware part: its physically contiguous memory blocks recorded in
// the global descriptor table, the processor and output memories, the embedded codec
// interface, the set-up order, and the physical-address walkers the allocator and the
// stream packet lists use.
// DsoundProcessorHardware (76 bytes): +0 interface table, +4 listener state (referenced),
// +8 processor memory, +12 output memory, +16 the codec interface (60 bytes).
// DsoundMemoryDescriptor (12 bytes): {virtual, physical, size}.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e35d7, dsound_release_and_clear);
GUEST_EXTERN(0x1e3603, dsound_object_add_ref);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e5baf, dsound_contiguous_alloc);
GUEST_EXTERN(0x1e5bfc, dsound_contiguous_free_tracked);
GUEST_EXTERN(0x1e65a9, dsound_processor_memory_release);
GUEST_EXTERN(0x1e66aa, dsound_processor_start);
GUEST_EXTERN(0x1ea440, dsound_apu_init_voice_memory);
GUEST_EXTERN(0x1ea7b8, dsound_hw_setup_codec);
GUEST_EXTERN(0x1ea947, dsound_apu_set_2000_mode);
GUEST_EXTERN(0x1eab88, dsound_apu_regs_init);
GUEST_EXTERN(0x1eae8f, dsound_hw_stop);
GUEST_EXTERN(0x1ebda8, dsound_codec_register);
GUEST_EXTERN(0x1ec156, dsound_channel_run);
GUEST_EXTERN(0x1ec499, dsound_codec_stop);
GUEST_EXTERN(0x1ec8e4, dsound_output_memory_destruct);

namespace guest {
namespace {
constexpr uint32_t kPartTable = 0x263A28, kCodecSingleton = 0x1ee6f8;
constexpr uint32_t kPartListener = 4, kPartProcessorMemory = 8, kPartOutputMemory = 12, kPartCodec = 16;
constexpr uint32_t kDescriptors = 0x1ee810, kDescriptorCount = 16, kRegionSizes = 0x1edfc8;
constexpr uint32_t kProtection = 4;

struct BlockShape {
    uint32_t size, alignment;
};
}  // namespace
}  // namespace guest

// stdcall (address, length, page-offset out or 0, run-length out or 0), ret 16 -> eax = the
// physical address of address; the run is how far the memory stays physically contiguous.
GUEST_FUNCTION(0x1ea9a9, dsound_phys_run) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t a = Arg(ctx, 2), n = Arg(ctx, 3), po = Arg(ctx, 4), rl = Arg(ctx, 5);  // after two pushes
    CallStdcall(ctx, 0x1ea9bf, Read32(kImportPhysicalAddress), a);
    ctx->esi = ctx->eax;  // p
    if (po != 0) Write32(po, a & 0xFFF);
    if (rl != 0) {
        ctx->edi = 4096 - (a & 0xFFF);  // m
        while (ctx->edi < n) {
            CallStdcall(ctx, 0x1ea9ef, Read32(kImportPhysicalAddress), a + ctx->edi);
            if (ctx->eax != ctx->esi + ctx->edi) break;
            ctx->edi += 4096;
            YieldCheck(ctx);
        }
        Write32(rl, ctx->edi < n ? ctx->edi : n);
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// stdcall (address of the current address, address of the remaining count, piece-length
// out or 0), ret 12 -> eax = the physical address of the piece up to the page end.
GUEST_FUNCTION(0x1eaa20, dsound_phys_next_piece) {
    Push(ctx, 0);  // the page offset
    const uint32_t pa = Arg(ctx, 1), pn = Arg(ctx, 2), pl = Arg(ctx, 3);
    CallStdcall(ctx, 0x1eaa3a, dsound_phys_run, Read32(pa), Read32(pn), ctx->esp, 0u);
    const uint32_t offset = Stack(ctx, 0), rest = 4096 - offset;
    const uint32_t c = rest < Read32(pn) ? rest : Read32(pn);
    Write32(pa, Read32(pa) + c);
    Write32(pn, Read32(pn) - c);
    if (pl != 0) Write32(pl, c);
    ctx->esp += 4;
    return Ret(ctx, 12);
}

// stdcall (descriptor, size, alignment, protection), ret 16 -> eax = 0 or E_OUTOFMEMORY: a
// zero-filled contiguous block described by its virtual and physical address and size.
GUEST_FUNCTION(0x1eaa5d, dsound_memory_descriptor_alloc) {
    Push(ctx, ctx->esi);
    ctx->esi = Arg(ctx, 1);  // after one push
    const uint32_t size = Arg(ctx, 2);
    CallStdcall(ctx, 0x1eaa79, dsound_contiguous_alloc, size, Arg(ctx, 3), Arg(ctx, 4), 1u);
    Write32(ctx->esi + 0, ctx->eax);
    if (ctx->eax != 0) {
        CallStdcall(ctx, 0x1eaa89, Read32(kImportPhysicalAddress), ctx->eax);
        Write32(ctx->esi + 4, ctx->eax);
        Write32(ctx->esi + 8, size);
        ctx->eax = kDsoundOk;
    } else {
        ctx->eax = kDsoundOutOfMemory;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1eab1d, dsound_processor_memory_delete) {
    DsoundDeleteObject(ctx, dsound_processor_memory_release, 0x1eab26, dsound_pool_free_tracked, 0x1eab37);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1eab41, dsound_output_memory_delete) {
    DsoundDeleteObject(ctx, dsound_output_memory_destruct, 0x1eab4a, dsound_pool_free_tracked, 0x1eab5b);
}

// this-call (listener state), ret 4 -> eax = this.
GUEST_FUNCTION(0x1eab65, dsound_hw_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + 0, kPartTable);
    CallThiscall(ctx, 0x1eab74, dsound_codec_register, ctx->esi + kPartCodec);
    CallStdcall(ctx, 0x1eab7e, dsound_object_add_ref, Arg(ctx, 1));  // after one push
    Write32(ctx->esi + kPartListener, ctx->eax);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ret -> eax = the last allocation's result: descriptors 0-13, stopping at the first failure
// (blocks already made stay for the destructor).
GUEST_FUNCTION(0x1eac53, dsound_hw_alloc_memory) {
    const uint32_t regions = Read32(kRegionSizes) + Read32(kRegionSizes + 4);
    const BlockShape shapes[14] = {{0x2000, 0x1000}, {regions, 0x1000},  {4, 0x1000},      {0x8000, 0x8000},
                                   {0x4020, 0x4000}, {0x4000, 0x4000},   {0x10000, 0x4000}, {0x2000, 0x4000},
                                   {0x2000, 0x4000}, {0x10, 0x4000},     {(regions >> 9) & ~7u, 0x4000},
                                   {0x1000, 0x4000}, {0xC000, 0x4000},   {0x1060, 0x4000}};
    Push(ctx, ctx->esi);
    ctx->eax = kDsoundOk;
    for (ctx->esi = 0; ctx->esi < 14; ++ctx->esi) {
        const BlockShape& shape = shapes[ctx->esi];
        CallStdcall(ctx, 0x1ead0d, dsound_memory_descriptor_alloc, kDescriptors + 12 * ctx->esi, shape.size,
                    shape.alignment, kProtection);
        if (S32(ctx->eax) < 0) break;
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// stdcall (address of a pointer), ret 4: clears it and deletes the processor memory it held.
GUEST_FUNCTION(0x1eae0b, dsound_processor_memory_take_and_delete) {
    DsoundTakeAndDelete(ctx, dsound_processor_memory_delete, 0x1eae1e);
}

// stdcall (address of a pointer), ret 4: the same for the output memory.
GUEST_FUNCTION(0x1eae22, dsound_output_memory_take_and_delete) {
    DsoundTakeAndDelete(ctx, dsound_output_memory_delete, 0x1eae35);
}

// this-call, ret: both memories, every block, the listener reference and the codec.
GUEST_FUNCTION(0x1eae39, dsound_hw_destruct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + 0, kPartTable);
    CallStdcall(ctx, 0x1eae4b, dsound_processor_memory_take_and_delete, ctx->esi + kPartProcessorMemory);
    CallStdcall(ctx, 0x1eae54, dsound_output_memory_take_and_delete, ctx->esi + kPartOutputMemory);
    for (ctx->edi = kDescriptors; ctx->edi < kDescriptors + 12 * kDescriptorCount; ctx->edi += 12) {
        CallStdcall(ctx, 0x1eae61, dsound_contiguous_free_tracked, ctx->edi);
        Write32(ctx->edi + 4, 0);
        Write32(ctx->edi + 8, 0);
        YieldCheck(ctx);
    }
    CallStdcall(ctx, 0x1eae78, dsound_release_and_clear, ctx->esi + kPartListener);
    CallThiscall(ctx, 0x1eae80, dsound_codec_stop, ctx->esi + kPartCodec);
    Write32(kCodecSingleton, 0);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1eaf0f, dsound_hw_delete) {
    DsoundDeleteObject(ctx, dsound_hw_destruct, 0x1eaf18, dsound_pool_free_tracked, 0x1eaf29);
}

// this-call, ret -> HRESULT: stop, memory, registers, codec, both units, then the codec's
// two channels running.
GUEST_FUNCTION(0x1eaf33, dsound_hw_setup) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x1eaf3e, dsound_hw_stop, ctx->esi);
    Call(ctx, 0x1eaf43, dsound_hw_alloc_memory);
    ctx->edi = ctx->eax;
    if (S32(ctx->edi) >= 0) {
        Call(ctx, 0x1eaf4e, dsound_apu_regs_init);
        Call(ctx, 0x1eaf53, dsound_apu_init_voice_memory);
        CallThiscall(ctx, 0x1eaf5a, dsound_hw_setup_codec, ctx->esi);
        ctx->edi = ctx->eax;
        if (S32(ctx->edi) >= 0) {
            CallThiscall(ctx, 0x1eaf67, dsound_processor_start, ctx->esi);
            CallStdcall(ctx, 0x1eaf6e, dsound_apu_set_2000_mode, 1u);
            CallThiscall(ctx, 0x1eaf79, dsound_channel_run, Read32(ctx->esi + kPartCodec + 4), 0xFFFFFFFFu);
            CallThiscall(ctx, 0x1eaf84, dsound_channel_run, Read32(ctx->esi + kPartCodec), 0xFFFFFFFFu);
        }
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
