// Processor memory and the effect image: the memory block shared with the audio processor
// (built-in program at start-up, the effect image's header in its command area and its body
// after it), the pool table of effect descriptions relocated into the processor's window,
// and the pending range handed to the processor through the command block.
// DsoundProcessorMemory: +0/+4 results of the two reservations, +8 the allocator, +12 the
// built-in program's record {address, size}, +16 0, +20 4096, +24/+28 the pending range
// (offset 0x8000: none), +32 the effect table {count, word, 32-byte descriptions}, +36 the
// saved command area (24 bytes).
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1ea097, dsound_allocator_construct);
GUEST_EXTERN(0x1ea0b0, dsound_allocator_destruct);
GUEST_EXTERN(0x1ea0d3, dsound_allocator_setup);
GUEST_EXTERN(0x1ea187, dsound_allocator_reserve);
GUEST_EXTERN(0x1ea1d9, dsound_allocator_write);
GUEST_EXTERN(0x1ea201, dsound_allocator_grow);
GUEST_EXTERN(0x1ea344, dsound_lfsr_derive_key);
GUEST_EXTERN(0x1ea371, dsound_image_descramble);

namespace guest {
namespace {
constexpr uint32_t kAllocator = 8, kProgram = 12, kPendingOffset = 24, kPendingLength = 28, kEffects = 32,
                   kSavedCommands = 36;
constexpr uint32_t kNoPending = 0x8000;
constexpr uint32_t kBuiltInProgram = 0x1ee128, kBuiltInSize = 1484, kKeptFreePages = 516;
constexpr uint32_t kAllocatorBytes = 36, kAllocatorBlock = 20, kAllocatorMemory = 16;
// The command area of the shared block.
constexpr uint32_t kCommandArg0 = 2048, kImageBase = 2052, kCommandArg1 = 2056, kCommandArg2 = 2060,
                   kCommandWord = 2064, kImageWord = 2068, kBody = 2072, kCommandBytes = 24;
constexpr uint32_t kCommandCommit = 2;
constexpr uint32_t kNoRoom = 0x88780032;
// Relocation of an effect description's address words into the processor's window.
constexpr uint32_t kRelocateCode = 0x17c6818, kRelocateState = 0x17d0618, kRelocateTable = 0x17ca000,
                   kRelocateBlock = 0xc000;

// The shared block: the virtual address of the allocator's memory descriptor.
uint32_t SharedBlock(uint32_t self) { return Read32(Read32(Read32(self + kAllocator) + kAllocatorMemory)); }

// The processor-memory offset of a description's state words (its +8 before relocation).
uint32_t StateOffset(uint32_t description, uint32_t block) {
    return Read32(description + 8) + 4 * Read32(block + kImageBase) + kRelocateState;
}
}  // namespace
}  // namespace guest

// this-call, ret.
GUEST_FUNCTION(0x1e61a0, dsound_processor_memory_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kAllocator, 0);
    Write32(self + kProgram, 0);
    Write32(self + 16, 0);
    Write32(self + 20, 4096);
    Write32(self + kPendingOffset, kNoPending);
    Write32(self + kPendingLength, 0);
    return Ret(ctx);
}

// this-call, ret: the allocator over the main memory with 516 pages kept free, and the
// built-in program at offset 0.
GUEST_FUNCTION(0x1e61bf, dsound_processor_memory_setup) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallStdcall(ctx, 0x1e61cd, dsound_pool_alloc, 8u, 1u);
    Write32(ctx->esi + kProgram, ctx->eax);
    // Out of pool memory the set-up stops here instead of writing through a null record.
    if (ctx->eax != 0) {
        Write32(ctx->eax, kBuiltInProgram);
        Write32(ctx->eax + 4, kBuiltInSize);
        CallStdcall(ctx, 0x1e61e6, dsound_pool_alloc, kAllocatorBytes, 1u);
        if (ctx->eax != 0) CallThiscall(ctx, 0x1e61f6, dsound_allocator_construct, ctx->eax, 1u);
        Write32(ctx->esi + kAllocator, ctx->eax);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x1e6207, dsound_allocator_setup, Read32(ctx->esi + kAllocator), kKeptFreePages);
            CallThiscall(ctx, 0x1e6225, dsound_allocator_write, Read32(ctx->esi + kAllocator), 0u, kBuiltInProgram,
                         kBuiltInSize);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, ret: after a processor reset, the command area as the last image left it.
GUEST_FUNCTION(0x1e622b, dsound_processor_memory_restore) {
    const uint32_t self = ctx->ecx, block = SharedBlock(self);
    Write32(block + kCommandWord, 0);
    CopyBytes(block + kCommandArg0, self + kSavedCommands, kCommandBytes);
    return Ret(ctx);
}

// this-call (index, address of a result word), ret 8 -> eax = 0, or 0x88780032 for an
// index past the table's last.
GUEST_FUNCTION(0x1e624d, dsound_processor_memory_get_effect) {
    const uint32_t table = Read32(ctx->ecx + kEffects), index = Arg(ctx, 0);
    // The guest's bound is index > count - 1, unsigned: an empty table (count 0) refuses no
    // index. Without a table the guest would read the count through a null address; that
    // case is refused instead.
    if (table == 0 || index > Read32(table) - 1) {
        ctx->eax = kNoRoom;
        return Ret(ctx, 8);
    }
    Write32(Arg(ctx, 1), table + 8 + 32 * index);
    ctx->eax = kDsoundOk;
    return Ret(ctx, 8);
}

// this-call (flag), ret 4 -> eax = 1: hands the pending range to the processor (flag 0).
GUEST_FUNCTION(0x1e6274, dsound_processor_memory_commit) {
    const uint32_t self = ctx->ecx;
    const uint32_t offset = Read32(self + kPendingOffset), length = Read32(self + kPendingLength);
    if (Arg(ctx, 0) == 0 && offset != kNoPending && length != 0) {
        const uint32_t block = SharedBlock(self);
        while (PollRead32(block + kCommandWord) != 0) YieldCheck(ctx);  // no time limit
        Write32(block + kCommandArg0, (offset >> 2) - Read32(block + kImageBase) - 518);
        Write32(block + kCommandArg1, offset);
        Write32(block + kCommandArg2, length >> 2);
        Write32(block + kCommandWord, kCommandCommit);
        Write32(self + kPendingLength, 0);
        Write32(self + kPendingOffset, kNoPending);
    }
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (page records, count), ret 8: the first reservation's pages.
GUEST_FUNCTION(0x1e62d9, dsound_processor_memory_map_a) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e62e9, dsound_allocator_reserve, Read32(self + kAllocator), Arg(ctx, 0), Arg(ctx, 1),
                 self + 0);
    return Ret(ctx, 8);
}

// this-call (page records, count), ret 8: the second reservation's pages.
GUEST_FUNCTION(0x1e62ed, dsound_processor_memory_map_b) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e6300, dsound_allocator_reserve, Read32(self + kAllocator), Arg(ctx, 0), Arg(ctx, 1),
                 self + 4);
    return Ret(ctx, 8);
}

// stdcall (address of a pointer word), ret 4: clears the word and frees the block it held.
GUEST_FUNCTION(0x1e6304, dsound_pool_take_and_free) {
    const uint32_t holder = Arg(ctx, 0), block = Read32(holder);
    Write32(holder, 0);
    if (block != 0) {
        SetStack(ctx, 4, block);  // the free takes the address of a pointer variable
        CallStdcall(ctx, 0x1e631c, dsound_pool_free_tracked, ctx->esp + 4);
    }
    return Ret(ctx, 4);
}

// this-call on an allocator (flags), ret 4 -> eax = this; bit 0 frees the object.
GUEST_FUNCTION(0x1e6323, dsound_allocator_delete) {
    DsoundDeleteObject(ctx, dsound_allocator_destruct, 0x1e632c, dsound_pool_free_tracked, 0x1e633a);
}

// this-call (image), ret 4 -> HRESULT: reads the effect table that follows the body in
// processor memory, unscrambles the per-description keys and each description's part of
// the body in place, relocates the descriptions and keeps them in a pool table.
GUEST_FUNCTION(0x1e6347, dsound_processor_memory_load_effects) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esp -= 8;  // the derived key
    ctx->esi = ctx->ecx;
    const uint32_t block = SharedBlock(ctx->esi);
    const uint32_t table = block + kBody + 4 * (Read32(block + kImageBase) + Read32(block + kCommandArg2));
    const uint32_t n = Read32(table), bytes = 32 * n + 8;
    uint32_t result = kDsoundOk;
    CallStdcall(ctx, 0x1e637a, dsound_pool_take_and_free, ctx->esi + kEffects);
    CallStdcall(ctx, 0x1e6388, dsound_pool_alloc, bytes, 1u);
    Write32(ctx->esi + kEffects, ctx->eax);
    if (ctx->eax == 0) {
        result = kDsoundOutOfMemory;
        goto done;
    }
    CallThiscall(ctx, 0x1e63a0, dsound_allocator_grow, Read32(ctx->esi + kAllocator), Read32(table + 4));
    if (S32(ctx->eax) < 0) {
        result = ctx->eax;
        goto done;
    }
    CallStdcall(ctx, 0x1e63b8, dsound_lfsr_derive_key, ctx->esp);
    CallStdcall(ctx, 0x1e63d2, dsound_image_descramble, ctx->esp, table + bytes, 8 * n, table + bytes, 0u);
    if (S32(ctx->eax) < 0) {
        result = ctx->eax;
        goto done;
    }
    ctx->edi = block + kBody;      // the running destination
    ctx->ebx = table + bytes;      // the key cursor
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t description = table + 8 + 32 * k, size = Read32(description + 4);
        CallStdcall(ctx, 0x1e6410, dsound_image_descramble, ctx->ebx, ctx->edi, size, ctx->edi, 0u);
        if (S32(ctx->eax) < 0) {
            result = ctx->eax;
            goto done;
        }
        ctx->edi += size;
        ctx->ebx += 8;
        Write32(description + 0, Read32(description + 0) + Read32(Read32(ctx->esi + kProgram) + 4) - kRelocateCode);
        Write32(description + 8, Read32(description + 8) - 4 * Read32(block + kImageBase) - kRelocateState);
        Write32(description + 16, Read32(description + 16) - kRelocateTable);
        Write32(description + 24, Read32(description + 24) +
                                      Read32(Read32(ctx->esi + kAllocator) + kAllocatorBlock) - kRelocateBlock);
        YieldCheck(ctx);
    }
    CopyBytes(Read32(ctx->esi + kEffects), table, bytes);
    Write32(block + kCommandWord, bytes);
done:
    ctx->eax = result;
    ctx->esp += 8;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (index, offset, source, size, flags), ret 20 -> HRESULT: writes into a
// description's state in processor memory; flag bit 0 leaves the range pending for the
// next commit, otherwise the window copy is written too.
GUEST_FUNCTION(0x1e64af, dsound_processor_memory_effect_write) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);  // the description
    ctx->esi = ctx->ecx;
    const uint32_t index = Arg(ctx, 2), offset = Arg(ctx, 3), source = Arg(ctx, 4), size = Arg(ctx, 5),
                   flags = Arg(ctx, 6);
    CallThiscall(ctx, 0x1e64c5, dsound_processor_memory_get_effect, ctx->esi, index, ctx->esp);
    if (S32(ctx->eax) >= 0) {
        const uint32_t description = Stack(ctx, 0);
        const uint32_t start = StateOffset(description, SharedBlock(ctx->esi)) + offset;
        CallThiscall(ctx, 0x1e64f0, dsound_allocator_write, Read32(ctx->esi + kAllocator), start, source, size);
        if ((flags & 1) != 0) {
            const uint32_t pending = Read32(ctx->esi + kPendingOffset), length = Read32(ctx->esi + kPendingLength);
            if (pending == kNoPending) {
                Write32(ctx->esi + kPendingOffset, start);
                Write32(ctx->esi + kPendingLength, size);
            } else {
                const uint32_t low = pending < start ? pending : start;
                const uint32_t end = pending + length > start + size ? pending + length : start + size;
                Write32(ctx->esi + kPendingOffset, low);
                Write32(ctx->esi + kPendingLength, end - low);
            }
        } else {
            CopyBytes(Read32(description + 8) + offset, source, size);
        }
        ctx->eax = kDsoundOk;
    }
    ctx->esp += 4;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}

// this-call (index, offset, destination, size), ret 16 -> HRESULT: reads a description's
// state through the window.
GUEST_FUNCTION(0x1e6558, dsound_processor_memory_effect_read) {
    Push(ctx, 0);  // the description
    const uint32_t index = Arg(ctx, 1), offset = Arg(ctx, 2), destination = Arg(ctx, 3), size = Arg(ctx, 4);
    CallThiscall(ctx, 0x1e656b, dsound_processor_memory_get_effect, ctx->ecx, index, ctx->esp);
    if (S32(ctx->eax) >= 0) {
        CopyBytes(destination, Read32(Stack(ctx, 0) + 8) + offset, size);
        ctx->eax = kDsoundOk;
    }
    ctx->esp += 4;
    return Ret(ctx, 16);
}

// stdcall (address of an allocator pointer word), ret 4: clears the word and deletes the
// allocator it held.
GUEST_FUNCTION(0x1e6592, dsound_allocator_take_and_delete) {
    DsoundTakeAndDelete(ctx, dsound_allocator_delete, 0x1e65a5);
}

// this-call, ret.
GUEST_FUNCTION(0x1e65a9, dsound_processor_memory_release) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallStdcall(ctx, 0x1e65b2, dsound_allocator_take_and_delete, ctx->esi + kAllocator);
    CallStdcall(ctx, 0x1e65bb, dsound_pool_take_and_free, ctx->esi + kProgram);
    CallStdcall(ctx, 0x1e65c4, dsound_pool_take_and_free, ctx->esi + kEffects);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (image, image size, address of a word for the effect table or 0), ret 12 ->
// HRESULT: the image's header into the command area, its body into processor memory, then
// its effect table; the command area is saved for a processor reset.
GUEST_FUNCTION(0x1e65c9, dsound_processor_memory_set_image) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t image = Arg(ctx, 1), size = Arg(ctx, 2), out = Arg(ctx, 3);  // after one push
    const uint32_t block = SharedBlock(ctx->esi);
    for (uint32_t i = 0; i < kCommandBytes; i += 4) Write32(block + kCommandArg0 + i, 0);
    constexpr uint32_t kHeaderWords[] = {kCommandArg0, kImageBase, kCommandArg1, kCommandArg2, kImageWord};
    for (uint32_t word : kHeaderWords) Write32(block + word, Read32(image + word));
    CallThiscall(ctx, 0x1e6628, dsound_allocator_write, Read32(ctx->esi + kAllocator), kBody, image + kBody,
                 size - kBody);
    CallThiscall(ctx, 0x1e6633, dsound_processor_memory_load_effects, ctx->esi, image);
    if (S32(ctx->eax) >= 0) {
        if (out != 0) Write32(out, Read32(ctx->esi + kEffects));
        CopyBytes(ctx->esi + kSavedCommands, block + kCommandArg0, kCommandBytes);
        ctx->eax = kDsoundOk;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
