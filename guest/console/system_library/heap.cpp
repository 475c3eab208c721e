// The system library's heaps (guest 0x18068f to local_free at 0x182bac, and the bit scan at 0x1837a0):
// heap records and free lists, segments and page commit, heap creation, allocation,
// free, reallocation and the process heap's entry points.
//
// Blocks are counted in 16-byte units. Free lists 1-127 hold blocks of exactly that
// many units (a bitmap bit per non-empty list); list 0 holds larger blocks in ascending
// order of size. Links point at a block's +8 field or at a list head.
//
// Calls inside the heap push return addresses chosen inside the calling routine's
// range. The structured-exception scopes (the lock's termination handlers, the guarded
// parameter copy of heap_create and the guarded read of an extra record) are frames of
// the runtime's exception glue: an exception passing out of a routine that holds the
// heap's lock runs its termination handler, which releases the lock.
#include <array>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18ea40, crt_memcpy);

namespace guest {
namespace {

constexpr uint32_t kImportSlots = 0x2293C0;
constexpr uint32_t kSlotAllocateVirtual = 4, kSlotFreeVirtual = 5, kSlotQueryVirtual = 6, kSlotLeaveCritical = 65,
                   kSlotEnterCritical = 66, kSlotRaiseException = 70, kSlotInitCritical = 95;
constexpr uint32_t kStatusNoMemory = 0xC0000017;
constexpr uint32_t kProcessHeapWord = 0x493850;
constexpr uint32_t kGlobalFlagWord = 0x493854;
constexpr uint32_t kMaxFreeUnits = 0xFF00;

// SysHeap fields.
constexpr uint32_t kHeapFlags = 20, kHeapForceFlags = 24, kHeapVmThreshold = 28, kHeapSegmentReserve = 32,
                   kHeapSegmentCommit = 36, kHeapDecommitBlock = 40, kHeapDecommitTotal = 44, kHeapTotalFree = 48,
                   kHeapStores = 72, kHeapSpareRanges = 76, kHeapRoundUp = 80, kHeapAlignMask = 84,
                   kHeapBigList = 88, kHeapSegments = 96, kHeapBitmap = 352, kHeapTagArea = 380, kHeapLists = 384,
                   kHeapLock = 1408, kHeapCommitRoutine = 1412;
// SysHeapSegment fields.
constexpr uint32_t kSegHeap = 24, kSegLargestRange = 28, kSegFirstBlock = 40, kSegEnd = 44,
                   kSegUncommittedPages = 48, kSegRangeCount = 52, kSegRanges = 56, kSegHint = 64;

// Block header fields.
uint32_t Size(uint32_t b) { return Read16(b); }
uint32_t PrevSize(uint32_t b) { return Read16(b + 2); }
uint32_t SegIndex(uint32_t b) { return Read8(b + 4); }
uint32_t Flags(uint32_t b) { return Read8(b + 5); }
uint32_t Unused(uint32_t b) { return Read8(b + 6); }
void SetSize(uint32_t b, uint32_t v) { Write16(b, v); }
void SetPrevSize(uint32_t b, uint32_t v) { Write16(b + 2, v); }
void SetSegIndex(uint32_t b, uint32_t v) { Write8(b + 4, v); }
void SetFlags(uint32_t b, uint32_t v) { Write8(b + 5, v); }
void SetUnused(uint32_t b, uint32_t v) { Write8(b + 6, v); }
uint32_t After(uint32_t b, uint32_t units) { return b + units * 16; }
uint32_t SegmentOf(uint32_t heap, uint32_t b) { return Read32(heap + kHeapSegments + 4 * SegIndex(b)); }
void AddTotal(uint32_t heap, uint32_t units) { Write32(heap + kHeapTotalFree, Read32(heap + kHeapTotalFree) + units); }
void SubTotal(uint32_t heap, uint32_t units) { Write32(heap + kHeapTotalFree, Read32(heap + kHeapTotalFree) - units); }

uint32_t ListHead(uint32_t heap, uint32_t n) { return heap + kHeapLists + 8 * n; }
void SetBit(uint32_t heap, uint32_t n) { Write8(heap + kHeapBitmap + n / 8, Read8(heap + kHeapBitmap + n / 8) | 1u << (n % 8)); }
void ClearBit(uint32_t heap, uint32_t n) {
    Write8(heap + kHeapBitmap + n / 8, Read8(heap + kHeapBitmap + n / 8) & ~(1u << (n % 8)));
}

// Links entry (a block's +8) in front of `before` (an entry or a list head).
void LinkBefore(uint32_t entry, uint32_t before) {
    uint32_t back = Read32(before + 4);
    Write32(entry, before);
    Write32(entry + 4, back);
    Write32(back, entry);
    Write32(before + 4, entry);
}

// Puts a free block on the list of its size field: the tail of an exact list, or in
// order on list 0 (before the first block at least as large).
void PutOnList(GuestContext* ctx, uint32_t heap, uint32_t b) {
    uint32_t size = Size(b);
    if (size >= 1 && size <= 127) {
        uint32_t head = ListHead(heap, size);
        if (Read32(head) == head) SetBit(heap, size);
        LinkBefore(b + 8, head);
        return;
    }
    uint32_t head = ListHead(heap, 0);
    uint32_t e = Read32(head);
    while (e != head && Size(e - 8) < size) {
        e = Read32(e);
        YieldCheck(ctx);
    }
    LinkBefore(b + 8, e);
}

// Unlinks a free block from the list of its size field; an exact list that becomes
// empty loses its bitmap bit.
void Unlink(uint32_t heap, uint32_t b) {
    uint32_t forward = Read32(b + 8), back = Read32(b + 12);
    Write32(back, forward);
    Write32(forward + 4, back);
    uint32_t size = Size(b);
    if (size >= 1 && size <= 127 && forward == back) ClearBit(heap, size);
}

uint32_t KernelSlot(uint32_t slot) { return Read32(kImportSlots + 4 * slot); }
bool Failed(uint32_t status) { return S32(status) < 0; }

// NtAllocateVirtualMemory / NtFreeVirtualMemory with the base and size words in a
// frame on the guest stack; the words written back by the kernel are returned.
uint32_t AllocateVirtual(GuestContext* ctx, uint32_t ret, uint32_t& base, uint32_t& size, uint32_t type) {
    ctx->esp -= 8;
    uint32_t words = ctx->esp;
    Write32(words, base);
    Write32(words + 4, size);
    CallStdcall(ctx, ret, KernelSlot(kSlotAllocateVirtual), words, 0u, words + 4, type, 4u);
    base = Read32(words);
    size = Read32(words + 4);
    ctx->esp += 8;
    return ctx->eax;
}
uint32_t FreeVirtual(GuestContext* ctx, uint32_t ret, uint32_t base, uint32_t& size, uint32_t type) {
    ctx->esp -= 8;
    uint32_t words = ctx->esp;
    Write32(words, base);
    Write32(words + 4, size);
    CallStdcall(ctx, ret, KernelSlot(kSlotFreeVirtual), words, words + 4, type);
    size = Read32(words + 4);
    ctx->esp += 8;
    return ctx->eax;
}
void EnterLock(GuestContext* ctx, uint32_t ret, uint32_t heap) {
    CallStdcall(ctx, ret, KernelSlot(kSlotEnterCritical), Read32(heap + kHeapLock));
}
void LeaveLock(GuestContext* ctx, uint32_t ret, uint32_t heap) {
    CallStdcall(ctx, ret, KernelSlot(kSlotLeaveCritical), Read32(heap + kHeapLock));
}
// RtlRaiseException with STATUS_NO_MEMORY, flags 0, no chained record and one
// parameter (the allocation size). The record lives on the guest stack.
void RaiseNoMemory(GuestContext* ctx, uint32_t ret, uint32_t allocation_size) {
    ctx->esp -= 80;
    uint32_t record = ctx->esp;
    for (uint32_t i = 0; i < 80; i += 4) Write32(record + i, 0);
    Write32(record, kStatusNoMemory);
    Write32(record + 12, ret);  // exception address: the raise's own return address
    Write32(record + 16, 1);
    Write32(record + 20, allocation_size);
    CallStdcall(ctx, ret, KernelSlot(kSlotRaiseException), record);
    ctx->esp += 80;
}
void ZeroGuest(uint32_t address, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) Write8(address + i, 0);
}
void CopyGuest16(uint32_t to, uint32_t from) {
    uint8_t bytes[16];
    for (uint32_t i = 0; i < 16; ++i) bytes[i] = Read8(from + i);
    for (uint32_t i = 0; i < 16; ++i) Write8(to + i, bytes[i]);
}

// Calls of the heap's own routines (stdcall), returning eax.
template <class... A>
uint32_t CallHeap(GuestContext* ctx, uint32_t ret, GuestFunction f, A... args) {
    CallStdcall(ctx, ret, f, static_cast<uint32_t>(args)...);
    return ctx->eax;
}

// The structured-exception frame of a routine that takes the heap's lock: try level 0's
// termination handler releases the lock when an exception leaves the routine. The
// image's scope tables of these routines are not known here, so the rows lie in the frame
// itself. Frame: [ebp+8] the heap (the first argument), [ebp-0x1c] whether the routine
// holds the lock, [ebp-0x20] not used, [ebp-0x24] the old size and [ebp-0x28] the
// allocation size (reallocation), the scope rows below them.
constexpr uint32_t kFrameHoldsLock = 0x1C, kFrameOldSize = 0x24, kFrameAllocation = 0x28;
void LockingFrameEnter(GuestContext* ctx, std::initializer_list<std::array<uint32_t, 3>> rows) {
    const uint32_t row_bytes = 12 * static_cast<uint32_t>(rows.size());
    SehFrameEnter(ctx, 0, 0x18 + row_bytes);
    uint32_t row = ctx->ebp - 0x28 - row_bytes;
    Write32(ctx->ebp - 8, row);
    for (const auto& r : rows) {
        for (uint32_t i = 0; i < 3; ++i) Write32(row + 4 * i, r[i]);
        row += 12;
    }
    Write32(ctx->ebp - kFrameHoldsLock, 0);
    SetTryState(ctx, 0);
}
void EnterLockInFrame(GuestContext* ctx, uint32_t ret, uint32_t heap) {
    EnterLock(ctx, ret, heap);
    Write32(ctx->ebp - kFrameHoldsLock, 1);
}
// The normal way out of the try: the termination handler runs here, once.
void LeaveLockingTry(GuestContext* ctx, uint32_t ret, uint32_t handler) {
    SetTryState(ctx, -1);
    Call(ctx, ret, handler);
}
// The unlock (eax = the heap): RtlLeaveCriticalSection when the routine holds the lock.
void UnlockWhenHeld(GuestContext* ctx, uint32_t ret) {
    if (Read32(ctx->ebp - kFrameHoldsLock) != 0) LeaveLock(ctx, ret, ctx->eax);
}
// A termination handler (ebp = the routine's frame): the heap from the frame, then the unlock.
void ReloadHeapAndUnlock(GuestContext* ctx, uint32_t ret) {
    ctx->eax = Read32(ctx->ebp + 8);
    UnlockWhenHeld(ctx, ret);
}

}  // namespace

void heap_insert_free_block(GuestContext* ctx);
void heap_coalesce_free_block(GuestContext* ctx);
void heap_extra_record_of(GuestContext* ctx);
void heap_range_descriptor_take(GuestContext* ctx);
void heap_range_descriptor_return(GuestContext* ctx);
void heap_insert_uncommitted_range(GuestContext* ctx);
void heap_find_and_commit_pages(GuestContext* ctx);
void heap_init_segment(GuestContext* ctx);
void heap_extend(GuestContext* ctx);
void heap_decommit_free_block(GuestContext* ctx);
void heap_allocate(GuestContext* ctx);
void heap_free(GuestContext* ctx);
void heap_grow_block_in_place(GuestContext* ctx);

namespace {
// coalesce with the size in a u32 on the guest stack; returns the merged block.
uint32_t Coalesce(GuestContext* ctx, uint32_t ret, uint32_t heap, uint32_t block, uint32_t& units) {
    ctx->esp -= 4;
    uint32_t word = ctx->esp;
    Write32(word, units);
    uint32_t merged = CallHeap(ctx, ret, heap_coalesce_free_block, heap, block, word, 0u);
    units = Read32(word);
    ctx->esp += 4;
    return merged;
}

// The remainder of a split (allocation, growth in place, shrinking): free_units
// starting new_units after block, placed on the lists with its neighbour after it
// merged in (up to 0xff00 units) and the segment's last-block hint kept.
void PlaceRemainder(GuestContext* ctx, uint32_t ret, uint32_t heap, uint32_t block, uint32_t new_units,
                    uint32_t free_flags, uint32_t free_units) {
    uint32_t segment = SegmentOf(heap, block);
    uint32_t sb = After(block, new_units);
    SetPrevSize(sb, new_units);
    SetSegIndex(sb, SegIndex(block));
    if (free_flags & 0x10) {
        Write32(segment + kSegHint, sb);
        SetFlags(sb, free_flags & 0xF8);
        SetSize(sb, free_units);
        PutOnList(ctx, heap, sb);
        AddTotal(heap, free_units);
        return;
    }
    uint32_t next = After(sb, free_units);
    if (Flags(next) & 0x01) {
        SetFlags(sb, free_flags & ~0x10u & 0xF8);
        SetSize(sb, free_units);
        SetPrevSize(next, free_units);
        PutOnList(ctx, heap, sb);
        AddTotal(heap, free_units);
        return;
    }
    SetFlags(sb, Flags(next));
    Unlink(heap, next);
    SubTotal(heap, Size(next));
    free_units += Size(next);
    if (free_units > kMaxFreeUnits) {
        CallHeap(ctx, ret, heap_insert_free_block, heap, sb, free_units);
        return;
    }
    SetSize(sb, free_units);
    if (Flags(sb) & 0x10)
        Write32(segment + kSegHint, sb);
    else
        SetPrevSize(After(sb, free_units), free_units);
    SetFlags(sb, Flags(sb) & 0xF8);
    PutOnList(ctx, heap, sb);
    AddTotal(heap, free_units);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Records, free lists and the bit scan.

// ecx -> eax = index of its lowest set bit; eax unchanged when ecx is 0.
GUEST_FUNCTION(0x1837a0, lowest_set_bit_index) {
    if (ctx->ecx != 0) ctx->eax = static_cast<uint32_t>(__builtin_ctz(ctx->ecx));
    return Ret(ctx);
}

// stdcall (heap, block, size in units).
GUEST_FUNCTION(0x180c93, heap_insert_free_block) {
    uint32_t heap = Arg(ctx, 0), block = Arg(ctx, 1), size = Arg(ctx, 2);
    uint32_t prev = PrevSize(block), index = SegIndex(block), flags = Flags(block);
    uint32_t segment = Read32(heap + kHeapSegments + 4 * index);
    AddTotal(heap, size);
    while (size != 0) {
        uint32_t piece = size, piece_flags = flags;
        if (size > kMaxFreeUnits) {
            piece = size == 0xFF01 ? 0xFEF0 : kMaxFreeUnits;
            piece_flags = 0;
        }
        SetFlags(block, piece_flags & 0xF8);
        SetPrevSize(block, prev);
        SetSegIndex(block, index);
        SetSize(block, piece);
        PutOnList(ctx, heap, block);
        size -= piece;
        prev = piece;
        block = After(block, piece);
        if (block >= Read32(segment + kSegEnd)) return Ret(ctx, 12);
        YieldCheck(ctx);
    }
    if (!(flags & 0x10)) SetPrevSize(block, prev);
    return Ret(ctx, 12);
}
// Repeats the routine from its second instruction; what that instruction leaves for
// the rest is not known.
GUEST_UNTRANSLATED_ENTRY(0x180ca0, heap_insert_free_block_180ca0);

// stdcall (heap, block, address of the size in units, on_list) -> the merged block.
GUEST_FUNCTION(0x1809ee, heap_coalesce_free_block) {
    uint32_t heap = Arg(ctx, 0), block = Arg(ctx, 1), size_word = Arg(ctx, 2);
    bool on_list = Lo8(Arg(ctx, 3)) != 0;
    uint32_t size = Read32(size_word);
    uint32_t segment = SegmentOf(heap, block);
    if (PrevSize(block) != 0) {
        uint32_t before = block - PrevSize(block) * 16;
        if (!(Flags(before) & 0x01) && Size(before) + size <= kMaxFreeUnits) {
            if (on_list) {
                Unlink(heap, block);
                SubTotal(heap, Size(block));
                on_list = false;
            }
            Unlink(heap, before);
            SetFlags(before, Flags(block) & 0x10);
            if (Flags(before) == 0x10) Write32(segment + kSegHint, before);
            size += Size(before);
            SubTotal(heap, Size(before));
            SetSize(before, size);
            if (!(Flags(before) & 0x10)) SetPrevSize(After(before, size), size);
            block = before;
        }
    }
    if (!(Flags(block) & 0x10)) {
        uint32_t next = After(block, size);
        if (!(Flags(next) & 0x01) && size + Size(next) <= kMaxFreeUnits) {
            if (on_list) {
                Unlink(heap, block);
                SubTotal(heap, Size(block));
            }
            SetFlags(block, Flags(next) & 0x10);
            if (Flags(block) == 0x10) Write32(segment + kSegHint, block);
            Unlink(heap, next);
            size += Size(next);
            SubTotal(heap, Size(next));
            SetSize(block, size);
            if (!(Flags(block) & 0x10)) SetPrevSize(After(block, size), size);
        }
    }
    Write32(size_word, size);
    ctx->eax = block;
    return Ret(ctx, 16);
}

// stdcall (block header) -> the block's SysHeapExtra.
GUEST_FUNCTION(0x180d8d, heap_extra_record_of) {
    uint32_t block = Arg(ctx, 0);
    ctx->eax = (Flags(block) & 0x08) ? block - 24 : After(block, Size(block)) - 16;
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// Segments, uncommitted ranges and page commit.

// stdcall (segment) -> a spare range descriptor, or 0.
GUEST_FUNCTION(0x18068f, heap_range_descriptor_take) {
    uint32_t heap = Read32(Arg(ctx, 0) + kSegHeap);
    uint32_t spare = Read32(heap + kHeapSpareRanges);
    if (spare == 0) {
        uint32_t store = Read32(heap + kHeapStores), start = 0;
        if (store == 0 || Read32(store + 8) == Read32(store + 4)) {
            uint32_t base = 0, reserved = 0x10000;
            if (Failed(AllocateVirtual(ctx, 0x1806e0, base, reserved, 0x2000))) {
                ctx->eax = 0;
                return Ret(ctx, 4);
            }
            uint32_t commit_base = base, committed = 4096;
            if (Failed(AllocateVirtual(ctx, 0x180702, commit_base, committed, 0x1000))) {
                uint32_t zero = 0;
                FreeVirtual(ctx, 0x180717, base, zero, 0x8000);
                ctx->eax = 0;
                return Ret(ctx, 4);
            }
            Write32(base, store);
            Write32(base + 4, reserved);
            Write32(base + 8, committed);
            Write32(heap + kHeapStores, base);
            store = base;
            start = base + 16;
        } else {
            uint32_t at = store + Read32(store + 8), committed = 4096;
            if (Failed(AllocateVirtual(ctx, 0x180758, at, committed, 0x1000))) {
                ctx->eax = 0;
                return Ret(ctx, 4);
            }
            start = store + Read32(store + 8);
            Write32(store + 8, Read32(store + 8) + committed);
        }
        uint32_t end = store + Read32(store + 8);
        // tree-check counted-loop-wrap: the routine's own test over a store the kernel committed, far below 2^32
        for (uint32_t slot = start; slot + 16 <= end; slot += 16) Write32(slot, slot + 16 < end ? slot + 16 : 0);
        spare = start;
    }
    Write32(heap + kHeapSpareRanges, Read32(spare));
    ctx->eax = spare;
    return Ret(ctx, 4);
}

// stdcall (segment, descriptor).
GUEST_FUNCTION(0x1807af, heap_range_descriptor_return) {
    uint32_t heap = Read32(Arg(ctx, 0) + kSegHeap), d = Arg(ctx, 1);
    Write32(d, Read32(heap + kHeapSpareRanges));
    Write32(d + 4, 0);
    Write32(d + 8, 0);
    Write32(heap + kHeapSpareRanges, d);
    return Ret(ctx, 8);
}

// stdcall (segment, address, size in bytes): records [address, address + size) as uncommitted.
GUEST_FUNCTION(0x1807d0, heap_insert_uncommitted_range) {
    uint32_t segment = Arg(ctx, 0), address = Arg(ctx, 1), size = Arg(ctx, 2);
    auto raise_largest = [&](uint32_t s) {
        if (s > Read32(segment + kSegLargestRange)) Write32(segment + kSegLargestRange, s);
    };
    uint32_t link = segment + kSegRanges;
    for (uint32_t r; (r = Read32(link)) != 0; YieldCheck(ctx)) {
        uint32_t r_address = Read32(r + 4), r_size = Read32(r + 8);
        if (address >= r_address) {
            if (r_address + r_size == address) {
                address = r_address;
                size += r_size;
                Write32(link, Read32(r));
                CallHeap(ctx, 0x18080e, heap_range_descriptor_return, segment, r);
                Write32(segment + kSegRangeCount, Read32(segment + kSegRangeCount) - 1);
                raise_largest(size);
            } else {
                link = r;
            }
            continue;
        }
        if (address + size == r_address) {
            Write32(r + 4, address);
            Write32(r + 8, r_size + size);
            raise_largest(r_size + size);
            ctx->eax = r;
            return Ret(ctx, 12);
        }
        break;
    }
    uint32_t d = CallHeap(ctx, 0x180845, heap_range_descriptor_take, segment);
    if (d != 0) {
        Write32(d + 4, address);
        Write32(d + 8, size);
        Write32(d, Read32(link));
        Write32(link, d);
        Write32(segment + kSegRangeCount, Read32(segment + kSegRangeCount) + 1);
        raise_largest(size);
    }
    ctx->eax = d;
    return Ret(ctx, 12);
}

// stdcall (heap, segment, address of the size in bytes, wanted address or 0) -> the
// new block (on no list, not counted as free), or 0.
GUEST_FUNCTION(0x180863, heap_find_and_commit_pages) {
    uint32_t heap = Arg(ctx, 0), segment = Arg(ctx, 1), size_word = Arg(ctx, 2), wanted = Arg(ctx, 3);
    uint32_t prev = 0, r = Read32(segment + kSegRanges);
    for (; r != 0; prev = r, r = Read32(r), YieldCheck(ctx))
        if (Read32(r + 8) >= Read32(size_word) && (wanted == 0 || Read32(r + 4) == wanted)) break;
    if (r == 0) {
        ctx->eax = 0;
        return Ret(ctx, 16);
    }
    uint32_t r_address = Read32(r + 4);
    ctx->esp -= 4;
    uint32_t address_word = ctx->esp;
    Write32(address_word, r_address);
    uint32_t routine = Read32(heap + kHeapCommitRoutine);
    if (routine != 0)
        CallStdcall(ctx, 0x1808b4, routine, heap, address_word, size_word);
    else
        CallStdcall(ctx, 0x1808ca, KernelSlot(kSlotAllocateVirtual), address_word, 0u, size_word, 0x1000u, 4u);
    ctx->esp += 4;
    if (Failed(ctx->eax)) {
        ctx->eax = 0;
        return Ret(ctx, 16);
    }
    uint32_t size = Read32(size_word);
    Write32(segment + kSegUncommittedPages, Read32(segment + kSegUncommittedPages) - size / 4096);
    if (Read32(segment + kSegLargestRange) == Read32(r + 8)) Write32(segment + kSegLargestRange, 0);

    // The last block before the range. A hint of 0 (which no routine here leaves) is not
    // read: the walk finds the block.
    uint32_t last = Read32(segment + kSegHint);
    if (!(last != 0 && (Flags(last) & 0x10) && After(last, Size(last)) == r_address)) {
        last = prev ? Read32(prev + 4) + Read32(prev + 8) : Read32(segment + kSegFirstBlock);
        uint32_t end = Read32(segment + kSegEnd);
        while (!(Flags(last) & 0x10)) {
            uint32_t position = After(last, Size(last));
            // The uncommitted range itself is never read (its pages are not there to read):
            // reaching it makes the block before it the last.
            if (position == r_address) break;
            if (position >= end || position == last || Size(position) == 0) {
                ctx->eax = 0;  // a damaged block chain
                return Ret(ctx, 16);
            }
            last = position;
            YieldCheck(ctx);
        }
    }
    SetFlags(last, Flags(last) & ~0x10u);

    uint32_t block = r_address, new_flags = 0x10;
    Write32(r + 4, r_address + size);
    Write32(r + 8, Read32(r + 8) - size);
    if (Read32(r + 8) == 0) {
        if (Read32(r + 4) == Read32(segment + kSegEnd)) {
            Write32(segment + kSegHint, block);
        } else {
            new_flags = 0;
            Write32(segment + kSegHint, Read32(segment + kSegFirstBlock));
        }
        Write32(prev ? prev : segment + kSegRanges, Read32(r));
        CallHeap(ctx, 0x180971, heap_range_descriptor_return, segment, r);
        Write32(segment + kSegRangeCount, Read32(segment + kSegRangeCount) - 1);
    } else {
        Write32(segment + kSegHint, block);
    }
    SetSegIndex(block, SegIndex(last));
    SetSize(block, size / 16);
    SetPrevSize(block, Size(last));
    SetFlags(block, new_flags);
    Write8(block + 6, 0);
    Write8(block + 7, 0);
    if (!(new_flags & 0x10)) SetPrevSize(After(block, size / 16), size / 16);

    if (Read32(segment + kSegLargestRange) == 0) {
        uint32_t largest = 0;
        for (uint32_t d = Read32(segment + kSegRanges); d != 0; d = Read32(d), YieldCheck(ctx))
            if (Read32(d + 8) > largest) largest = Read32(d + 8);
        Write32(segment + kSegLargestRange, largest);
    }
    ctx->eax = block;
    return Ret(ctx, 16);
}
// The recomputation of the largest range, entered with the routine's registers as they
// are there; not known.
GUEST_UNTRANSLATED_ENTRY(0x1809e0, heap_find_and_commit_pages_1809e0);

// stdcall (heap, segment, index, segment flags, base, first uncommitted address, end) -> al.
GUEST_FUNCTION(0x1811d6, heap_init_segment) {
    uint32_t heap = Arg(ctx, 0), segment = Arg(ctx, 1), index = Lo8(Arg(ctx, 2)), seg_flags = Arg(ctx, 3),
             base = Arg(ctx, 4), uncommitted = Arg(ctx, 5), end = Arg(ctx, 6);
    uint32_t pages = (end - base) / 4096;
    uint32_t first = (segment + 72 + 15) & ~15u;
    uint32_t header_units = (first - segment) / 16;
    uint32_t prev = heap == base ? Read16(heap) : 0;
    if (first + 16 >= uncommitted) {
        bool ok = first + 16 < end;
        if (ok) {
            uint32_t at = uncommitted, size = first + 16 - uncommitted;
            ok = !Failed(AllocateVirtual(ctx, 0x181234, at, size, 0x1000));
            uncommitted += size;
        }
        if (!ok) {
            ctx->eax = 0;
            return Ret(ctx, 28);
        }
    }
    SetSize(segment, header_units);
    SetPrevSize(segment, prev);
    SetSegIndex(segment, index);
    SetFlags(segment, 0x01);
    Write32(segment + 16, 0xFFEEFFEE);
    Write32(segment + 20, seg_flags);
    Write32(segment + kSegHeap, heap);
    Write32(segment + 32, base);
    Write32(segment + 36, pages);
    Write32(segment + kSegFirstBlock, first);
    Write32(segment + kSegEnd, base + pages * 4096);
    Write32(segment + kSegUncommittedPages, (end - uncommitted) / 4096);
    if (Read32(segment + kSegUncommittedPages) != 0)
        CallHeap(ctx, 0x1812a6, heap_insert_uncommitted_range, segment, uncommitted, end - uncommitted);
    Write32(heap + kHeapSegments + 4 * index, segment);
    SetFlags(first, 0x10);
    SetPrevSize(first, header_units);
    SetSegIndex(first, index);
    Write32(segment + kSegHint, first);
    CallHeap(ctx, 0x1812e6, heap_insert_free_block, heap, first, (uncommitted - first) / 16);
    ctx->eax = 1;
    return Ret(ctx, 28);
}

// stdcall (heap, size in bytes) -> a free block (on the lists) of at least size, or 0.
GUEST_FUNCTION(0x1812f4, heap_extend) {
    uint32_t heap = Arg(ctx, 0), size = Arg(ctx, 1);
    uint32_t pages = (size + 4095) / 4096;
    uint32_t empty_index = 64;
    for (uint32_t i = 0; i < 64; ++i, YieldCheck(ctx)) {
        uint32_t segment = Read32(heap + kHeapSegments + 4 * i);
        if (segment == 0) {
            if (empty_index == 64) empty_index = i;
            continue;
        }
        if (Read32(segment + kSegUncommittedPages) < pages || Read32(segment + kSegLargestRange) < pages * 4096) continue;
        ctx->esp -= 4;
        uint32_t word = ctx->esp;
        Write32(word, pages * 4096);
        uint32_t block = CallHeap(ctx, 0x18136a, heap_find_and_commit_pages, heap, segment, word, 0u);
        uint32_t units = Read32(word) / 16;
        ctx->esp += 4;
        if (block == 0) continue;
        uint32_t merged = Coalesce(ctx, 0x181384, heap, block, units);
        CallHeap(ctx, 0x181391, heap_insert_free_block, heap, merged, units);
        ctx->eax = merged;
        return Ret(ctx, 8);
    }
    ctx->eax = 0;
    if (empty_index == 64 || !(Read32(heap + kHeapFlags) & 0x02)) return Ret(ctx, 8);
    uint32_t least = size + 4096;
    uint32_t reserve = Read32(heap + kHeapSegmentReserve) > least ? Read32(heap + kHeapSegmentReserve) : least;
    uint32_t base = 0, reserved = reserve;
    while (Failed(AllocateVirtual(ctx, 0x1813e1, base, reserved, 0x2000))) {
        if (reserve == least) {
            ctx->eax = 0;
            return Ret(ctx, 8);
        }
        reserve /= 2;
        if (reserve < least) reserve = least;
        base = 0;
        reserved = reserve;
        YieldCheck(ctx);
    }
    Write32(heap + kHeapSegmentReserve, Read32(heap + kHeapSegmentReserve) + reserved);
    uint32_t commit = Read32(heap + kHeapSegmentCommit) > least ? Read32(heap + kHeapSegmentCommit) : least;
    uint32_t commit_base = base;
    bool ok = !Failed(AllocateVirtual(ctx, 0x181433, commit_base, commit, 0x1000)) &&
              Lo8(CallHeap(ctx, 0x18144f, heap_init_segment, heap, base, empty_index, 0u, base, base + commit,
                           base + reserved)) != 0;
    if (ok) {
        ctx->eax = Read32(base + kSegFirstBlock);
        return Ret(ctx, 8);
    }
    uint32_t zero = 0;
    FreeVirtual(ctx, 0x18146c, base, zero, 0x8000);
    ctx->eax = 0;
    return Ret(ctx, 8);
}

// stdcall (heap, free block on no list, size in units): decommits the whole pages inside it.
GUEST_FUNCTION(0x18147b, heap_decommit_free_block) {
    uint32_t heap = Arg(ctx, 0), block = Arg(ctx, 1), size = Arg(ctx, 2);
    auto insert_whole = [&](uint32_t ret) {
        CallHeap(ctx, ret, heap_insert_free_block, heap, block, size);
        return Ret(ctx, 12);
    };
    if (Read32(heap + kHeapCommitRoutine) != 0) return insert_whole(0x181497);
    uint32_t segment = SegmentOf(heap, block);
    uint32_t start = (block + 4095) & ~4095u;
    uint32_t lead = (start - block) / 16;
    uint32_t before = 0, after = 0;
    if (lead == 1) {
        start += 4096;
        lead = 257;
    } else if (PrevSize(block) != 0 && start == block) {
        before = block - PrevSize(block) * 16;
    }
    uint32_t end = After(block, size);
    uint32_t stop = end & ~4095u;
    uint32_t trail = (end - stop) / 16;
    if (trail == 1) {
        stop -= 4096;
        trail = 257;
    } else if (trail == 0 && !(Flags(block) & 0x10)) {
        after = end;
    }
    uint32_t trailing = end - trail * 16;
    uint32_t decommit = stop > start ? stop - start : 0;
    if (decommit == 0) return insert_whole(0x181520);
    uint32_t d = CallHeap(ctx, 0x18152f, heap_range_descriptor_take, segment);
    if (d == 0) return insert_whole(0x18153e);
    uint32_t freed = decommit;
    uint32_t status = FreeVirtual(ctx, 0x181560, start, freed, 0x4000);
    CallHeap(ctx, 0x18156b, heap_range_descriptor_return, segment, d);
    if (Failed(status)) return insert_whole(0x181579);
    CallHeap(ctx, 0x18158a, heap_insert_uncommitted_range, segment, start, decommit);
    Write32(segment + kSegUncommittedPages, Read32(segment + kSegUncommittedPages) + decommit / 4096);
    if (lead != 0) {
        SetSize(block, lead);
        SetFlags(block, 0x10);
        AddTotal(heap, lead);
        Write32(segment + kSegHint, block);
        PutOnList(ctx, heap, block);
    } else if (before != 0) {
        SetFlags(before, Flags(before) | 0x10);
        Write32(segment + kSegHint, before);
    } else {
        uint32_t hint = Read32(segment + kSegHint);
        if (hint >= start && hint - start < decommit) Write32(segment + kSegHint, Read32(segment + kSegFirstBlock));
    }
    if (trail != 0) {
        SetPrevSize(trailing, 0);
        SetSegIndex(trailing, Read8(segment + 4));
        SetFlags(trailing, 0);
        SetSize(trailing, trail);
        SetPrevSize(After(trailing, trail), trail);
        PutOnList(ctx, heap, trailing);
        AddTotal(heap, trail);
    } else if (after != 0) {
        SetPrevSize(after, 0);
    }
    return Ret(ctx, 12);
}

// stdcall (flags, base, reserve size, commit size, lock, SysHeapParams or 0) -> the heap, or 0.
namespace guest {
namespace {
// The creation after the parameter copy, with the copied parameters.
void heap_create_rest(GuestContext* ctx, const uint32_t (&params)[12]) {
    uint32_t flags = Arg(ctx, 0), base = Arg(ctx, 1), reserve = Arg(ctx, 2), commit = Arg(ctx, 3),
             lock = Arg(ctx, 4);
    if (Read32(kGlobalFlagWord) & 0x00200000) flags |= 0x80;
    uint32_t segment_reserve = params[1] ? params[1] : Read32(0x2BE50C);
    uint32_t segment_commit = params[2] ? params[2] : Read32(0x2BE510);
    uint32_t decommit_block = params[3] ? params[3] : Read32(0x2BE518);
    uint32_t decommit_total = params[4] ? params[4] : Read32(0x2BE514);
    uint32_t max_allocation = params[5] ? params[5] : 0x7FFDEFFF;
    uint32_t vm_threshold = params[6];
    if (vm_threshold == 0 || vm_threshold > 0xFF000) vm_threshold = 0xFF000;
    uint32_t initial_commit = params[7], initial_reserve = params[8], commit_routine = params[9];
    if (commit == 0) {
        commit = 4096;
        reserve = reserve == 0 ? 0x40000 : (reserve + 4095) & ~4095u;
    } else {
        commit = (commit + 4095) & ~4095u;
        reserve = reserve == 0 ? (commit + 0xFFFF) & ~0xFFFFu : (reserve + 4095) & ~4095u;
    }
    uint32_t header = 1424;
    bool own_lock = false;
    if (!(flags & 0x01)) {
        if (lock == 0) {
            own_lock = true;
            header = 1452;
        } else {
            flags |= 0x80000000;
        }
    } else if (lock != 0) {
        ctx->eax = 0;
        return Ret(ctx, 24);
    }

    const bool reserved_here = base == 0;
    uint32_t segment_flags = 0, uncommitted = 0;
    bool committed = false;
    if (base == 0) {
        if (commit_routine != 0) {
            ctx->eax = 0;
            return Ret(ctx, 24);
        }
        if (Failed(AllocateVirtual(ctx, 0x1817f2, base, reserve, 0x2000))) {
            ctx->eax = 0;
            return Ret(ctx, 24);
        }
    } else if (commit_routine == 0) {
        ctx->esp -= 28;
        uint32_t info = ctx->esp;
        CallStdcall(ctx, 0x181821, KernelSlot(kSlotQueryVirtual), base, info);
        bool bad = Failed(ctx->eax) || Read32(info) != base || Read32(info + 16) == 0x10000;
        if (!bad && Read32(info + 16) == 0x1000) {
            ZeroGuest(base, 4096);
            commit = Read32(info + 12);
            uncommitted = base + commit;
            reserve = commit;
            CallStdcall(ctx, 0x181869, KernelSlot(kSlotQueryVirtual), uncommitted, info);
            if (!Failed(ctx->eax) && Read32(info + 16) == 0x2000) reserve += Read32(info + 12);
            committed = true;
        } else if (!bad) {
            commit = 4096;
        }
        ctx->esp += 28;
        if (bad) {
            ctx->eax = 0;
            return Ret(ctx, 24);
        }
        segment_flags = 1;
    } else {
        if (initial_commit == 0 || initial_reserve == 0 || initial_reserve < initial_commit || (flags & 0x02)) {
            ctx->eax = 0;
            return Ret(ctx, 24);
        }
        uncommitted = base + initial_commit;
        reserve = initial_reserve;
        ZeroGuest(base, 4096);
        segment_flags = 1;
        committed = true;
    }
    if (!committed) {
        uint32_t at = base;
        if (Failed(AllocateVirtual(ctx, 0x1818d2, at, commit, 0x1000))) {
            if (reserved_here) {
                uint32_t zero = 0;
                FreeVirtual(ctx, 0x1818ec, base, zero, 0x8000);
            }
            ctx->eax = 0;
            return Ret(ctx, 24);
        }
        uncommitted = base + commit;
    }

    uint32_t heap = base;
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t d = heap + 1424 + 16 * i;
        Write32(d, i < 7 ? d + 16 : 0);
        Write32(d + 4, 0);
        Write32(d + 8, 0);
    }
    Write32(heap + kHeapSpareRanges, heap + 1424);
    header += 128;
    uint32_t area_end = heap + 1552;
    if (Read32(kGlobalFlagWord) & 0x800) {
        Write32(heap + kHeapTagArea, heap + 1552);
        header += 1548;
        area_end = heap + 1552 + 1548;
    }
    header = (header + 15) & ~15u;
    SetSize(heap, header / 16);
    SetFlags(heap, 0x01);
    Write32(heap + 16, 0xEEFFEEFF);
    Write32(heap + kHeapFlags, flags);
    Write32(heap + kHeapForceFlags, flags & 0x6001007D);
    Write16(heap + 368, 0xFFFF);
    Write16(heap + 58, area_end - heap);
    Write32(heap + 60, 0);
    for (uint32_t n = 0; n < 128; ++n) {
        Write32(ListHead(heap, n), ListHead(heap, n));
        Write32(ListHead(heap, n) + 4, ListHead(heap, n));
    }
    Write32(heap + kHeapBigList, heap + kHeapBigList);
    Write32(heap + kHeapBigList + 4, heap + kHeapBigList);
    if (own_lock) {
        lock = area_end;
        CallStdcall(ctx, 0x1819c0, KernelSlot(kSlotInitCritical), lock);
    }
    Write32(heap + kHeapLock, lock);
    if (!Lo8(CallHeap(ctx, 0x1819f0, heap_init_segment, heap, heap + header, 0u, segment_flags, base, uncommitted,
                      base + reserve))) {
        ctx->eax = 0;
        return Ret(ctx, 24);
    }
    Write16(heap + 56, 0);
    Write32(heap + kHeapSegmentReserve, segment_reserve);
    Write32(heap + kHeapSegmentCommit, segment_commit);
    Write32(heap + kHeapDecommitBlock, decommit_block / 16);
    Write32(heap + kHeapDecommitTotal, decommit_total / 16);
    Write32(heap + 52, max_allocation);
    Write32(heap + kHeapVmThreshold, (vm_threshold + 15) / 16);
    Write32(heap + kHeapCommitRoutine, commit_routine);
    Write32(heap + kHeapRoundUp, 31);
    Write32(heap + kHeapAlignMask, 0xFFFFFFF0);
    ctx->eax = heap;
    return Ret(ctx, 24);
}
}  // namespace

// The parameter copy runs in a guarded scope of the routine's structured-exception frame
// (its one scope row lies in the frame: the image's table is not known here). Frame:
// [ebp-0x1c] the creation's status, the row at [ebp-0x28], the local parameters at
// [ebp-0x58]. The frame is left once the copy is done.
static void heap_create_body(GuestContext* ctx, int entry) {
    uint32_t params[12];
    uint32_t given;
    if (entry == 1) goto copy_fault;
    SehFrameEnter(ctx, 0, 0x48);
    Write32(ctx->ebp - 0x28, 0xFFFFFFFFu);
    Write32(ctx->ebp - 0x24, 0x181766);
    Write32(ctx->ebp - 0x20, 0x181774);
    Write32(ctx->ebp - 8, ctx->ebp - 0x28);
    Write32(ctx->ebp - 0x1C, 0);
    for (uint32_t i = 0; i < 12; ++i) Write32(ctx->ebp - 0x58 + 4 * i, 0);
    given = Read32(ctx->ebp + 0x1C);
    SetTryState(ctx, 0);
    if (given != 0 && Read32(given) == 48)
        for (uint32_t i = 0; i < 12; ++i) Write32(ctx->ebp - 0x58 + 4 * i, Read32(given + 4 * i));
    SetTryState(ctx, -1);
    goto copied;
copy_fault:  // 0x181774: a negative status ends the creation
    SetTryState(ctx, -1);
    if (S32(Read32(ctx->ebp - 0x1C)) < 0) {
        SehFrameLeave(ctx);
        ctx->eax = 0;
        return Ret(ctx, 24);
    }
copied:
    for (uint32_t i = 0; i < 12; ++i) params[i] = Read32(ctx->ebp - 0x58 + 4 * i);
    SehFrameLeave(ctx);
    heap_create_rest(ctx, params);
}
}  // namespace guest

GUEST_FUNCTION(0x181725, heap_create) {
    RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::heap_create_body(c, 0); });
}
// The copy's filter (ebp = the frame): the exception's code becomes the status; the handler.
GUEST_ENTRY(0x181766, heap_create_181766) {
    Write32(ctx->ebp - 0x1C, Read32(Read32(Read32(ctx->ebp - 0x14))));
    ctx->eax = 1;
    return Ret(ctx);
}
GUEST_ENTRY(0x181774, heap_create_181774) { heap_create_body(ctx, 1); }

// ---------------------------------------------------------------------------
// Allocation and free.

// stdcall (heap, flags, size) -> a 16-byte aligned block of at least size bytes, or 0.
GUEST_FUNCTION(0x181b49, heap_allocate) {
    uint32_t heap = Arg(ctx, 0), flags = Arg(ctx, 1) | Read32(heap + kHeapForceFlags), size = Arg(ctx, 2);
    // Beyond 0xffffffe0 the allocation size does not fit in 32 bits: such a request fails.
    bool too_large = size > 0xFFFFFFE0u;
    uint32_t allocation = ((size ? size : 1) + 31) & ~15u;
    uint32_t index = allocation / 16;
    bool locked = !(flags & 0x01);
    LockingFrameEnter(ctx, {{0xFFFFFFFF, 0, 0x1822b5}});
    if (locked) EnterLockInFrame(ctx, 0x181b8a, heap);
    uint32_t block = 0, result = 0;
    if (too_large) goto failed;
    if (index <= 127) {
        uint32_t head = ListHead(heap, index);
        if (Read32(head) != head) {
            block = Read32(head + 4) - 8;
            Unlink(heap, block);
            SubTotal(heap, index);
            SetFlags(block, (Flags(block) & 0x10) | 0x01);
            SetUnused(block, allocation - size);
            Write8(block + 7, 0);
            goto done;
        }
        uint32_t word = index / 32;
        uint32_t bits = Read32(heap + kHeapBitmap + 4 * word) & Shl<uint32_t>(0xFFFFFFFFu, index % 32);
        while (bits == 0 && word < 3) bits = Read32(heap + kHeapBitmap + 4 * ++word);
        if (bits != 0) {
            ctx->ecx = bits;
            Call(ctx, 0x181c3c, lowest_set_bit_index);
            block = Read32(ListHead(heap, word * 32 + ctx->eax) + 4) - 8;
            Unlink(heap, block);
            goto split;
        }
    } else if (index > Read32(heap + kHeapVmThreshold)) {
        if (!(Read32(heap + kHeapFlags) & 0x02)) goto failed;
        // With the record's 32 bytes the largest requests (from 0xffffffc1 bytes) would wrap
        // and ask the kernel for a few bytes only: they fail instead.
        if (allocation > 0xFFFFFFFFu - 32) goto failed;
        allocation += 32;
        uint32_t base = 0, committed = allocation;
        if (Failed(AllocateVirtual(ctx, 0x181cb1, base, committed, (flags & 0x08) ? 0x1000 : 0x801000))) goto failed;
        ZeroGuest(base, 48);
        uint32_t header = base + 32;
        SetSize(header, committed - size);
        SetFlags(header, 0x0B);
        Write32(base + 24, committed);
        Write32(base + 28, committed);
        LinkBefore(base, heap + kHeapBigList);
        result = base + 48;
        LeaveLockingTry(ctx, 0x181d0b, 0x1822b5);
        SehFrameLeave(ctx);
        ctx->eax = result;
        return Ret(ctx, 12);
    }
    {
        // Best fit on list 0, when its largest block is large enough; else a new segment's pages.
        uint32_t head = ListHead(heap, 0);
        uint32_t last = Read32(head + 4);
        if (last != head && Size(last - 8) >= index) {
            uint32_t e = Read32(head);
            while (Size(e - 8) < index) {
                e = Read32(e);
                YieldCheck(ctx);
            }
            block = e - 8;
        } else {
            block = CallHeap(ctx, 0x181d6e, heap_extend, heap, allocation);
            if (block == 0) goto failed;
        }
        Unlink(heap, block);
    }
split : {
    uint32_t s = Size(block), free_flags = Flags(block);
    SubTotal(heap, s);
    SetFlags(block, 0x01);
    SetSize(block, index);
    SetUnused(block, allocation - size);
    Write8(block + 7, 0);
    uint32_t rest = s - index;
    if (rest == 1) {
        SetSize(block, index + 1);
        SetUnused(block, Unused(block) + 16);
    } else if (rest >= 2) {
        uint32_t segment = SegmentOf(heap, block);
        uint32_t sb = After(block, index);
        SetFlags(sb, free_flags);
        SetPrevSize(sb, index);
        SetSegIndex(sb, SegIndex(block));
        SetSize(sb, rest);
        if (free_flags & 0x10) {
            SetFlags(sb, 0x10);
            PutOnList(ctx, heap, sb);
            AddTotal(heap, rest);
        } else {
            uint32_t next = After(sb, rest);
            if (Flags(next) & 0x01) {
                SetPrevSize(next, rest);
                SetFlags(sb, 0);
                PutOnList(ctx, heap, sb);
                AddTotal(heap, rest);
            } else {
                SetFlags(sb, Flags(next));
                Unlink(heap, next);
                SubTotal(heap, Size(next));
                rest += Size(next);
                if (rest > kMaxFreeUnits) {
                    CallHeap(ctx, 0x181e5d, heap_insert_free_block, heap, sb, rest);
                } else {
                    SetSize(sb, rest);
                    if (!(Flags(sb) & 0x10)) SetPrevSize(After(sb, rest), rest);
                    SetFlags(sb, Flags(sb) & 0x10);
                    PutOnList(ctx, heap, sb);
                    AddTotal(heap, rest);
                }
            }
        }
        if (Flags(sb) & 0x10) Write32(segment + kSegHint, sb);
    }
    if (rest <= 1 && (free_flags & 0x10)) SetFlags(block, Flags(block) | 0x10);
}
done:
    result = block + 16;
    LeaveLockingTry(ctx, 0x181f0e, 0x1822b5);
    if (flags & 0x08) ZeroGuest(result, size);
    SehFrameLeave(ctx);
    ctx->eax = result;
    return Ret(ctx, 12);
failed:
    // The lock is still held while raising: when the exception leaves, the termination
    // handler releases it.
    if (flags & 0x04) RaiseNoMemory(ctx, 0x18228f, allocation);
    LeaveLockingTry(ctx, 0x1822a4, 0x1822b5);
    SehFrameLeave(ctx);
    ctx->eax = 0;
    return Ret(ctx, 12);
}
// The tail of the exact-list path entered with its registers as they are there.
GUEST_UNTRANSLATED_ENTRY(0x181be8, heap_allocate_181be8);
// The termination handler (ebp = the routine's frame): eax = the heap, then the unlock.
GUEST_ENTRY(0x1822b5, heap_allocate_1822b5) {
    ReloadHeapAndUnlock(ctx, 0x1822ca);
    return Ret(ctx);
}
GUEST_ENTRY(0x1822b8, heap_allocate_1822b8) {
    UnlockWhenHeld(ctx, 0x1822ca);
    return Ret(ctx);
}

// stdcall (heap, flags, pointer) -> al TRUE, or FALSE when the kernel refuses to release a big block.
GUEST_FUNCTION(0x1822cb, heap_free) {
    uint32_t heap = Arg(ctx, 0), flags = Arg(ctx, 1), pointer = Arg(ctx, 2);
    if (pointer == 0) {
        ctx->eax = 1;
        return Ret(ctx, 12);
    }
    flags |= Read32(heap + kHeapForceFlags);
    uint32_t block = pointer - 16;
    bool locked = !(flags & 0x01);
    LockingFrameEnter(ctx, {{0xFFFFFFFF, 0, 0x182485}});
    if (locked) EnterLockInFrame(ctx, 0x182304, heap);
    if (Flags(block) & 0x08) {
        uint32_t record = block - 32;
        uint32_t forward = Read32(record), back = Read32(record + 4);
        Write32(back, forward);
        Write32(forward + 4, back);
        LeaveLockingTry(ctx, 0x182339, 0x182485);
        uint32_t zero = 0;
        uint32_t status = FreeVirtual(ctx, 0x182355, record, zero, 0x8000);
        SehFrameLeave(ctx);
        ctx->eax = Failed(status) ? 0 : 1;
        return Ret(ctx, 12);
    }
    uint32_t size = Size(block);
    block = Coalesce(ctx, 0x182379, heap, block, size);
    // Blocks of 128 units or more are decommitted when both thresholds are met.
    bool decommit = size > 127 && size >= Read32(heap + kHeapDecommitBlock) &&
                    Read32(heap + kHeapTotalFree) + size >= Read32(heap + kHeapDecommitTotal);
    if (decommit) {
        CallHeap(ctx, 0x1823e1, heap_decommit_free_block, heap, block, size);
    } else if (size > kMaxFreeUnits) {
        CallHeap(ctx, 0x1823fb, heap_insert_free_block, heap, block, size);
    } else {
        SetFlags(block, Flags(block) & 0x10);
        PutOnList(ctx, heap, block);
        AddTotal(heap, size);
    }
    LeaveLockingTry(ctx, 0x182474, 0x182485);
    SehFrameLeave(ctx);
    ctx->eax = 1;
    return Ret(ctx, 12);
}
// The routine's tail entered with its registers as they are there; what they hold is not known.
GUEST_UNTRANSLATED_ENTRY(0x182400, heap_free_182400);
// The termination handler and the unlock, as heap_allocate's.
GUEST_ENTRY(0x182485, heap_free_182485) {
    ReloadHeapAndUnlock(ctx, 0x18249a);
    return Ret(ctx);
}
GUEST_ENTRY(0x182488, heap_free_182488) {
    UnlockWhenHeld(ctx, 0x18249a);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Reallocation.

// stdcall (heap, flags, block header, size in bytes, new units) -> al TRUE when the block grew.
GUEST_FUNCTION(0x180da9, heap_grow_block_in_place) {
    uint32_t heap = Arg(ctx, 0), flags = Arg(ctx, 1), block = Arg(ctx, 2), size = Arg(ctx, 3),
             new_units = Arg(ctx, 4);
    ctx->eax = 0;
    if (new_units > Read32(heap + kHeapVmThreshold)) return Ret(ctx, 20);
    uint32_t entry_flags = Flags(block);
    uint32_t next = After(block, Size(block));
    uint32_t free_flags = 0, free_units = 0;
    if (entry_flags & 0x10) {
        ctx->esp -= 4;
        uint32_t word = ctx->esp;
        Write32(word, ((new_units - Size(block)) * 16 + 4095) & ~4095u);
        uint32_t fresh = CallHeap(ctx, 0x180df8, heap_find_and_commit_pages, heap, SegmentOf(heap, block), word, next);
        uint32_t units = Read32(word) / 16;
        ctx->esp += 4;
        if (fresh == 0) {
            ctx->eax = 0;
            return Ret(ctx, 20);
        }
        uint32_t merged = Coalesce(ctx, 0x180e1a, heap, fresh, units);
        free_flags = Flags(merged);
        if (Size(block) + units < new_units) {
            CallHeap(ctx, 0x180e3b, heap_insert_free_block, heap, merged, units);
            ctx->eax = 0;
            return Ret(ctx, 20);
        }
        free_units = Size(block) + units;
    } else {
        free_flags = Flags(next);
        if (free_flags & 0x01) return Ret(ctx, 20);
        free_units = Size(block) + Size(next);
        if (free_units < new_units) return Ret(ctx, 20);
        Unlink(heap, next);
        SubTotal(heap, Size(next));
    }
    uint32_t old_size = Size(block) * 16 - Unused(block);
    free_units -= new_units;
    if (free_units <= 2) {
        new_units += free_units;
        free_units = 0;
    }
    if (entry_flags & 0x02) CopyGuest16(After(block, new_units) - 16, After(block, Size(block)) - 16);
    SetSize(block, new_units);
    SetUnused(block, new_units * 16 - size);
    if (free_units != 0) {
        PlaceRemainder(ctx, 0x180f2c, heap, block, new_units, free_flags, free_units);
    } else {
        SetFlags(block, Flags(block) | (free_flags & 0x10));
        if (free_flags & 0x10)
            Write32(SegmentOf(heap, block) + kSegHint, block);
        else
            SetPrevSize(After(block, new_units), new_units);
    }
    if ((flags & 0x08) && old_size < size) ZeroGuest(block + 16 + old_size, size - old_size);
    SetFlags(block, (Flags(block) & 0x1F) | (Shr<uint32_t>(flags, 4) & 0xE0));
    ctx->eax = 1;
    return Ret(ctx, 20);
}

// stdcall (heap, flags, pointer, size) -> the block's new address, or 0.
// Levels: 0 the locked routine (termination handler: the unlock), 1 the locked part
// (an exception other than STATUS_NO_MEMORY makes the result 0), 2 the read of the old
// block's extra record (a fault there drops the block's extra-record flag). The handler
// continuations reload what they need from the frame: the arguments (flags as updated)
// and the old and allocation sizes.
namespace guest {
static void heap_reallocate_body(GuestContext* ctx, int entry) {
    uint32_t heap, flags, pointer, size, allocation, block, result, old_size, fresh, old_units, new_units;
    bool big;
    if (entry == 1) goto extra_record_fault;
    if (entry == 2) goto locked_part_fault;
    heap = Arg(ctx, 0);
    flags = Arg(ctx, 1);
    pointer = Arg(ctx, 2);
    size = Arg(ctx, 3);
    ctx->eax = 0;
    if (pointer == 0) return Ret(ctx, 16);
    flags |= Read32(heap + kHeapForceFlags);
    if (size > 0x7FFFFFFF) return Ret(ctx, 16);
    allocation = ((size ? size : 1) + Read32(heap + kHeapRoundUp)) & Read32(heap + kHeapAlignMask);
    block = pointer - 16;
    if ((flags & 0x3C000100) || Read32(heap + kHeapTagArea) != 0 || (Flags(block) & 0x02)) allocation += 16;
    LockingFrameEnter(ctx, {{0xFFFFFFFF, 0, 0x182b5c}, {0, 0x182b29, 0x182b3d}, {1, 0x182a03, 0x182a07}});
    if (!(flags & 0x01)) {
        EnterLockInFrame(ctx, 0x18253a, heap);
        flags |= 0x01;
    }
    SetTryState(ctx, 1);
    result = pointer;
    if (Flags(block) & 0x01) {
        big = Flags(block) & 0x08;
        if (big) {
            uint32_t committed = Read32(block - 32 + 24);
            old_size = committed - Size(block);
            old_units = committed / 16;
            allocation = (allocation + 32 + 4095) & ~4095u;
        } else {
            old_units = Size(block);
            old_size = old_units * 16 - Unused(block);
        }
        new_units = allocation / 16;
        if (old_units < new_units) {
            if (!big && Lo8(CallHeap(ctx, 0x1825d4, heap_grow_block_in_place, heap, flags, block, size, new_units))) {
                result = pointer;
            } else if (flags & 0x10) {
                result = 0;
            } else {
                // Move: the replacement carries the block's extra-record flags and tag index.
                flags &= ~0x3FFC0000u;
                if (Flags(block) & 0x02) {
                    flags = (flags & ~0xE00u) | ((Flags(block) * 16) & 0xE00) | 0x100;
                    Write32(ctx->ebp + 0xC, flags);
                    Write32(ctx->ebp - kFrameOldSize, old_size);
                    Write32(ctx->ebp - kFrameAllocation, allocation);
                    SetTryState(ctx, 2);
                    uint32_t extra = CallHeap(ctx, 0x182615, heap_extra_record_of, block);
                    uint32_t tag = Sx16(Read16(extra + 2));
                    SetTryState(ctx, 1);
                    if (S32(tag) > 0) flags |= Shl<uint32_t>(tag, 18);
                } else if (Read8(block + 7) != 0) {
                    flags |= Shl<uint32_t>(Read8(block + 7), 18);
                }
            allocate_moved:
                fresh = CallHeap(ctx, 0x182677, heap_allocate, heap, flags & ~0x08u, size);
                if (fresh == 0) {
                    result = 0;
                } else {
                    uint32_t fresh_block = fresh - 16;
                    if (Flags(fresh_block) & 0x02) {
                        uint32_t fresh_extra = CallHeap(ctx, 0x182694, heap_extra_record_of, fresh_block);
                        if (Flags(block) & 0x02) {
                            uint32_t old_extra = CallHeap(ctx, 0x1826a6, heap_extra_record_of, block);
                            Write32(fresh_extra + 4, Read32(old_extra + 4));
                        } else {
                            ZeroGuest(fresh_extra, 16);
                        }
                    }
                    CallCdecl(ctx, 0x1826da, crt_memcpy, fresh, pointer, size < old_size ? size : old_size);
                    if (old_size < size && (flags & 0x08)) ZeroGuest(fresh + old_size, size - old_size);
                    CallHeap(ctx, 0x18270b, heap_free, heap, flags, pointer);
                    result = fresh;
                }
            }
        } else {
            if (old_units == new_units + 1) {
                new_units = old_units;
                allocation += 16;
            }
            if (big) {
                SetSize(block, allocation - size);
            } else {
                if (Flags(block) & 0x02) CopyGuest16(After(block, new_units) - 16, After(block, old_units) - 16);
                SetUnused(block, allocation - size);
            }
            if (old_size < size && (flags & 0x08)) ZeroGuest(pointer + old_size, size - old_size);
            if (new_units != old_units) {
                if (big) {
                    uint32_t record = block - 32;
                    uint32_t released = old_units * 16 - allocation;
                    if (!Failed(FreeVirtual(ctx, 0x1827c3, record + allocation, released, 0x4000)))
                        Write32(record + 24, Read32(record + 24) - released);
                } else {
                    uint32_t free_flags = Flags(block) & ~0x01u;
                    uint32_t sb = After(block, new_units);
                    SetFlags(sb, free_flags);
                    SetPrevSize(sb, new_units);
                    SetSegIndex(sb, SegIndex(block));
                    SetSize(block, new_units);
                    SetFlags(block, Flags(block) & ~0x10u);
                    PlaceRemainder(ctx, 0x182860, heap, block, new_units, free_flags, old_units - new_units);
                }
            }
            result = pointer;
        }
    }
    // STATUS_NO_MEMORY passes the locked part's filter: the unlock runs as it leaves.
    if (result == 0 && (flags & 0x04)) RaiseNoMemory(ctx, 0x182aeb, allocation);
    SetTryState(ctx, 0);
    LeaveLockingTry(ctx, 0x182b6b, 0x182b5c);
    SehFrameLeave(ctx);
    ctx->eax = result;
    return Ret(ctx, 16);
extra_record_fault:  // 0x182a07, at level 1
    heap = Read32(ctx->ebp + 8);
    flags = Read32(ctx->ebp + 0xC);
    pointer = Read32(ctx->ebp + 0x10);
    size = Read32(ctx->ebp + 0x14);
    block = pointer - 16;
    old_size = Read32(ctx->ebp - kFrameOldSize);
    allocation = Read32(ctx->ebp - kFrameAllocation);
    SetFlags(block, Flags(block) & ~0x02u);
    goto allocate_moved;
locked_part_fault:  // 0x182b3d, at level 0
    LeaveLockingTry(ctx, 0x182b4c, 0x182b5c);
    SehFrameLeave(ctx);
    ctx->eax = 0;
    return Ret(ctx, 16);
}
}  // namespace guest
GUEST_FUNCTION(0x18249b, heap_reallocate) {
    RunWithCatchContinuations(ctx, [](GuestContext* c) { guest::heap_reallocate_body(c, 0); });
}
// The extra-record read's filter (ebp = the frame): always the handler.
GUEST_ENTRY(0x182a03, heap_reallocate_182a03) {
    ctx->eax = 1;
    return Ret(ctx);
}
GUEST_ENTRY(0x182a07, heap_reallocate_182a07) { heap_reallocate_body(ctx, 1); }
// The locked part's filter: the handler for every code but STATUS_NO_MEMORY, which passes on.
GUEST_ENTRY(0x182b29, heap_reallocate_182b29) {
    ctx->eax = Read32(Read32(Read32(ctx->ebp - 0x14))) != kStatusNoMemory ? 1 : 0;
    return Ret(ctx);
}
GUEST_ENTRY(0x182b3d, heap_reallocate_182b3d) { heap_reallocate_body(ctx, 2); }
// The termination handler: the heap from the frame, then the unlock.
GUEST_ENTRY(0x182b5c, heap_reallocate_182b5c) {
    ReloadHeapAndUnlock(ctx, 0x182b71);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// The process heap and its entry points.

GUEST_FUNCTION(0x182b89, process_heap_get) {
    ctx->eax = Read32(kProcessHeapWord);
    return Ret(ctx);
}

// stdcall (flags, size): only flag 0x40 (zeroed) is used.
GUEST_FUNCTION(0x182b8f, local_alloc) {
    uint32_t flags = Arg(ctx, 0), size = Arg(ctx, 1);
    CallHeap(ctx, 0x182ba6, heap_allocate, Read32(kProcessHeapWord), Shr<uint32_t>(flags, 3) & 0x08, size);
    return Ret(ctx, 8);
}

// stdcall (pointer) -> 0, or the pointer when the heap could not free it.
GUEST_FUNCTION(0x182bac, local_free) {
    uint32_t pointer = Arg(ctx, 0);
    uint32_t freed = Lo8(CallHeap(ctx, 0x182bbe, heap_free, Read32(kProcessHeapWord), 0u, pointer));
    ctx->eax = freed ? 0 : pointer;
    return Ret(ctx, 4);
}

// stdcall (heap, flags, pointer) -> 1 or 0.
GUEST_FUNCTION(0x182b72, heap_free_bool) {
    uint32_t heap = Arg(ctx, 0), flags = Arg(ctx, 1), pointer = Arg(ctx, 2);
    ctx->eax = Lo8(CallHeap(ctx, 0x182b82, heap_free, heap, flags, pointer)) ? 1 : 0;
    return Ret(ctx, 12);
}

// stdcall (heap, flags, pointer) -> the usable size of a busy block, or 0xffffffff.
GUEST_FUNCTION(0x1811a7, heap_size) {
    uint32_t block = Arg(ctx, 2) - 16;
    if (!(Flags(block) & 0x01))
        ctx->eax = 0xFFFFFFFF;
    else if (Flags(block) & 0x08)
        // The big-block record starts 32 bytes before the header and keeps its committed
        // bytes at +24, so the word is 8 bytes before the header: 24 bytes before the
        // caller's pointer, not before the header (that word is the extra record's first).
        ctx->eax = Read32(block - 8) - Size(block);
    else
        ctx->eax = Size(block) * 16 - Unused(block);
    return Ret(ctx, 12);
}
