// The processor page map: runs of consecutive entries of the processor's sample page
// table, handed out best-fit from a heap of 4096-byte units and shared by buffers mapped
// again at the same pages (reference count). The heap keeps three lists of 20-byte run
// records: free runs, runs in use and spare records.
// DsoundPageHeap: +0 interface table, +4 free list head, +12 in-use list head, +20 u16
// free units, +24 spare list head, +32 the record block. DsoundPageRun: +0/+4 list links,
// +8 u16 first unit, +10 u16 units, +12 reference count, +16 page-aligned guest address.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e5baf, dsound_contiguous_alloc);
GUEST_EXTERN(0x1e5bfc, dsound_contiguous_free_tracked);
GUEST_EXTERN(0x1e6662, dsound_raise_irql_scoped);
GUEST_EXTERN(0x1e6694, dsound_restore_irql);
GUEST_EXTERN(0x1e9420, dsound_list_move_to_tail);

namespace guest {
namespace {
constexpr uint32_t kHeapTable = 0x263a2c, kMapTable = 0x263a40;
constexpr uint32_t kFreeList = 4, kInUseList = 12, kFreeUnits = 20, kSpareList = 24, kRecords = 32;
constexpr uint32_t kRunFirst = 8, kRunUnits = 10, kRunRefs = 12, kRunAddress = 16, kRunBytes = 20;
constexpr uint32_t kMergeSlot = 4;
// The command channel's free-slot count and the page-entry index and address registers.
constexpr uint32_t kRegChannelFree = 0xFE820010, kRegEntryIndex = 0xFE820804, kRegEntryAddress = 0xFE820808;

void MakeEmpty(uint32_t head) {
    Write32(head, head);
    Write32(head + 4, head);
}
void InsertAtTail(uint32_t head, uint32_t entry) {
    const uint32_t last = Read32(head + 4);
    Write32(entry, head);
    Write32(entry + 4, last);
    Write32(last, entry);
    Write32(head + 4, entry);
}
uint32_t First(uint32_t run) { return Read16(run + kRunFirst); }
uint32_t Units(uint32_t run) { return Read16(run + kRunUnits); }
}  // namespace
}  // namespace guest

// stdcall (first unit, page-aligned address, pages), ret 12: locks the pages and writes
// their physical addresses into the processor's entries one by one.
GUEST_FUNCTION(0x1eaf8d, dsound_page_map_write_entries) {
    ctx->esp -= 8;  // the interrupt-level scope
    const uint32_t first = Arg(ctx, 2), base = Arg(ctx, 3), pages = Arg(ctx, 4);
    CallStdcall(ctx, 0x1eafa6, Read32(kImportLockPages), base, pages << 12, 0u);
    for (uint32_t k = 0; k < pages; ++k) {
        CallStdcall(ctx, 0x1eafb5, Read32(kImportPhysicalAddress), base + 4096 * k);
        const uint32_t physical = ctx->eax;
        CallThiscall(ctx, 0x1eafbe, dsound_raise_irql_scoped, ctx->esp);
        while (PollRead32(kRegChannelFree) <= 7) YieldCheck(ctx);  // no time limit
        Write32(kRegEntryIndex, first + k);
        Write32(kRegEntryAddress, physical);
        CallThiscall(ctx, 0x1eafe5, dsound_restore_irql, ctx->esp);
        YieldCheck(ctx);
    }
    ctx->esp += 8;
    return Ret(ctx, 12);
}

// stdcall (page-aligned address, pages), ret 8.
GUEST_FUNCTION(0x1eaffa, dsound_page_map_unlock) {
    CallStdcall(ctx, 0x1eb00d, Read32(kImportLockPages), Arg(ctx, 0), Arg(ctx, 1) << 12, 1u);
    return Ret(ctx, 8);
}

// this-call, ret: three empty lists.
GUEST_FUNCTION(0x1eb011, dsound_page_heap_construct) {
    const uint32_t self = ctx->ecx;
    MakeEmpty(self + kFreeList);
    MakeEmpty(self + kInUseList);
    MakeEmpty(self + kSpareList);
    Write32(self, kHeapTable);
    return Ret(ctx);
}

// this-call, ret: gives back the record block.
GUEST_FUNCTION(0x1eb032, dsound_page_heap_destruct) {
    Write32(ctx->ecx, kHeapTable);
    CallStdcall(ctx, 0x1eb03f, dsound_contiguous_free_tracked, ctx->ecx + kRecords);
    return Ret(ctx);
}

// this-call (units n, 16 bits), ret 4 -> eax = 0 or E_OUTOFMEMORY: one free run of all n
// units and n spare records.
GUEST_FUNCTION(0x1eb042, dsound_page_heap_init) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Arg(ctx, 1) & 0xFFFF;  // after one push
    CallStdcall(ctx, 0x1eb05c, dsound_contiguous_alloc, (5 * n + 5) * 4, 4096u, 4u, 1u);
    Write32(ctx->esi + kRecords, ctx->eax);
    if (ctx->eax == 0) {
        ctx->eax = kDsoundOutOfMemory;
    } else {
        const uint32_t block = ctx->eax;
        Write16(ctx->esi + kFreeUnits, static_cast<uint16_t>(n));
        Write16(block + kRunFirst, 0);
        Write16(block + kRunUnits, static_cast<uint16_t>(n));
        InsertAtTail(ctx->esi + kFreeList, block);
        for (uint32_t i = 1; i <= n; ++i) {
            InsertAtTail(ctx->esi + kSpareList, block + kRunBytes * i);
            YieldCheck(ctx);
        }
        ctx->eax = kDsoundOk;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (units, 16 bits), ret 4 -> eax = a run in use of that many units, or 0.
GUEST_FUNCTION(0x1eb0db, dsound_page_heap_alloc) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Arg(ctx, 1) & 0xFFFF;  // after one push
    ctx->eax = 0;
    if (Read16(ctx->esi + kFreeUnits) >= n) {
        // Best fit: the first of the smallest free runs that are large enough.
        const uint32_t head = ctx->esi + kFreeList;
        uint32_t best = 0;
        for (uint32_t o = Read32(head); o != head; o = Read32(o)) {
            if (Units(o) >= n && (best == 0 || Units(o) < Units(best))) best = o;
            YieldCheck(ctx);
        }
        if (best != 0) {
            const uint32_t run = Read32(ctx->esi + kSpareList);
            CallStdcall(ctx, 0x1eb12a, dsound_list_move_to_tail, ctx->esi + kInUseList, run);
            Write16(run + kRunFirst, static_cast<uint16_t>(First(best)));
            Write16(run + kRunUnits, static_cast<uint16_t>(n));
            if (n < Units(best)) {
                Write16(best + kRunFirst, static_cast<uint16_t>(First(best) + n));
                Write16(best + kRunUnits, static_cast<uint16_t>(Units(best) - n));
            } else {
                CallStdcall(ctx, 0x1eb14f, dsound_list_move_to_tail, ctx->esi + kSpareList, best);
            }
            Write16(ctx->esi + kFreeUnits, static_cast<uint16_t>(Read16(ctx->esi + kFreeUnits) - n));
            ctx->eax = run;
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (run), ret 4: returns the run to the free list and merges it with its free
// neighbours through the interface's merge slot.
GUEST_FUNCTION(0x1eb164, dsound_page_heap_free) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Arg(ctx, 2);  // after two pushes
    CallStdcall(ctx, 0x1eb173, dsound_list_move_to_tail, ctx->esi + kFreeList, ctx->edi);
    Write16(ctx->esi + kFreeUnits, static_cast<uint16_t>(Read16(ctx->esi + kFreeUnits) + Units(ctx->edi)));
    const uint32_t head = ctx->esi + kFreeList;
    // One walk tests each free run for both sides, the run ending where this one starts
    // first; after a merge the walk starts again from the head.
    bool merged = true;
    while (merged) {
        merged = false;
        for (uint32_t o = Read32(head); o != head; o = Read32(o)) {
            if (First(o) + Units(o) == First(ctx->edi)) {
                CallThiscall(ctx, 0x1eb19a, VirtualTarget(ctx->esi, kMergeSlot), ctx->esi, o, ctx->edi);
            } else if (First(ctx->edi) + Units(ctx->edi) == First(o)) {
                CallThiscall(ctx, 0x1eb1b4, VirtualTarget(ctx->esi, kMergeSlot), ctx->esi, ctx->edi, o);
            } else {
                YieldCheck(ctx);
                continue;
            }
            ctx->edi = ctx->eax;
            merged = true;
            break;
        }
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (kept run, absorbed run), ret 8 -> eax = the kept run, now covering both.
GUEST_FUNCTION(0x1eb1c0, dsound_page_heap_merge) {
    const uint32_t self = ctx->ecx, kept = Arg(ctx, 0), absorbed = Arg(ctx, 1);
    Write16(kept + kRunUnits, static_cast<uint16_t>(Units(kept) + Units(absorbed)));
    CallStdcall(ctx, 0x1eb1d8, dsound_list_move_to_tail, self + kSpareList, absorbed);
    ctx->eax = kept;
    return Ret(ctx, 8);
}

// this-call (flags), ret 4 -> eax = this; bit 0 frees the object through the flags
// argument's own stack slot.
GUEST_FUNCTION(0x1eb1e1, dsound_page_heap_delete) {
    DsoundDeleteObject(ctx, dsound_page_heap_destruct, 0x1eb1ea, dsound_pool_free_tracked, 0x1eb1f8);
}

// this-call, ret -> eax = this.
GUEST_FUNCTION(0x1eb205, dsound_page_map_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x1eb20a, dsound_page_heap_construct);
    Write32(ctx->esi, kMapTable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, ret -> eax = the free units.
GUEST_FUNCTION(0x1eb217, dsound_page_heap_free_units) {
    ctx->eax = Read16(ctx->ecx + kFreeUnits);
    return Ret(ctx);
}

// The interface's jump to the heap's initialisation.
GUEST_FUNCTION(0x1eb21c, dsound_page_heap_init_entry) { return TailCall(ctx, dsound_page_heap_init); }

// this-call, ret.
GUEST_FUNCTION(0x1eb221, dsound_page_map_destruct) {
    Write32(ctx->ecx, kMapTable);
    return TailCall(ctx, dsound_page_heap_destruct);
}

// this-call (guest address, bytes), ret 8 -> eax = the run of the buffer's pages, shared
// with an earlier mapping of the same pages, or 0 when no run is free.
GUEST_FUNCTION(0x1eb22c, dsound_page_map_map) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;  // the interrupt-level scope
    ctx->esi = ctx->ecx;
    const uint32_t address = Arg(ctx, 4), bytes = Arg(ctx, 5);  // past the scope and two pushes
    const uint32_t base = address & ~0xFFFu;
    const uint32_t pages = ((address & 0xFFF) + bytes + 4095) >> 12;
    CallThiscall(ctx, 0x1eb254, dsound_raise_irql_scoped, ctx->esp);
    const uint32_t head = ctx->esi + kInUseList;
    for (uint32_t run = Read32(head); run != head; run = Read32(run)) {
        if (Read32(run + kRunAddress) == base && Units(run) == (pages & 0xFFFF)) {
            Write32(run + kRunRefs, Read32(run + kRunRefs) + 1);
            ctx->edi = run;
            CallThiscall(ctx, 0x1eb27d, dsound_restore_irql, ctx->esp);
            ctx->eax = ctx->edi;
            ctx->esp += 8;
            ctx->edi = Pop(ctx);
            ctx->esi = Pop(ctx);
            return Ret(ctx, 8);
        }
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x1eb28b, dsound_page_heap_alloc, ctx->esi, pages);
    ctx->edi = ctx->eax;
    CallThiscall(ctx, 0x1eb294, dsound_restore_irql, ctx->esp);
    if (ctx->edi != 0) {
        CallStdcall(ctx, 0x1eb2ab, dsound_page_map_write_entries, First(ctx->edi), base, pages);
        Write32(ctx->edi + kRunRefs, 1);
        Write32(ctx->edi + kRunAddress, base);
    }
    ctx->eax = ctx->edi;
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (run), ret 4: drops one reference; the last frees the run and unlocks its pages.
GUEST_FUNCTION(0x1eb2ce, dsound_page_map_unmap) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 8;  // the interrupt-level scope
    ctx->esi = ctx->ecx;
    ctx->edi = Arg(ctx, 4);  // past the scope and two pushes
    CallThiscall(ctx, 0x1eb2d9, dsound_raise_irql_scoped, ctx->esp);
    const uint32_t refs = Read32(ctx->edi + kRunRefs) - 1;
    Write32(ctx->edi + kRunRefs, refs);
    if (refs == 0) {
        // The run's address and count are taken before the free, as mapped: freeing may merge
        // a neighbour into this record and grow its count past the pages locked for it.
        const uint32_t base = Read32(ctx->edi + kRunAddress), pages = Units(ctx->edi);
        CallThiscall(ctx, 0x1eb2ea, dsound_page_heap_free, ctx->esi, ctx->edi);
        CallThiscall(ctx, 0x1eb2f2, dsound_restore_irql, ctx->esp);
        CallStdcall(ctx, 0x1eb305, dsound_page_map_unlock, base, pages);
    } else {
        CallThiscall(ctx, 0x1eb30c, dsound_restore_irql, ctx->esp);
    }
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (flags), ret 4 -> eax = this; bit 0 frees the object.
GUEST_FUNCTION(0x1eb319, dsound_page_map_delete) {
    DsoundDeleteObject(ctx, dsound_page_map_destruct, 0x1eb322, dsound_pool_free_tracked, 0x1eb330);
}
