// Output-unit memory: the second programmable unit's own 0x13000-byte block with its page
// table, filled through an allocator of kind 0 with two fixed blocks, six program pieces,
// a 96-byte parameter block and a 30-word directory at 0x400, three of its pages mapped
// into the main processor's page table.
// DsoundOutputMemory (12 bytes): +0 the allocator, +4 the processor memory, +8 the
// parameter block's virtual address.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e62d9, dsound_processor_memory_map_a);
GUEST_EXTERN(0x1e6592, dsound_allocator_take_and_delete);
GUEST_EXTERN(0x1ea097, dsound_allocator_construct);
GUEST_EXTERN(0x1ea0d3, dsound_allocator_setup);
GUEST_EXTERN(0x1ea1d9, dsound_allocator_write);
GUEST_EXTERN(0x1eaa5d, dsound_memory_descriptor_alloc);

namespace guest {
namespace {
constexpr uint32_t kAllocator = 0, kProcessorMemory = 4, kParams = 8;
constexpr uint32_t kOutputMemory = 0x1ee8b8, kOutputTable = 0x1ee8c4;  // descriptors 14 and 15
constexpr uint32_t kOutputBytes = 0x13000, kBlockAlignment = 0x4000, kProtection = 4;
constexpr uint32_t kFixedA = 0x498060, kFixedABytes = 800, kFixedB = 0x498380, kFixedBOffset = 0x600,
                   kFixedBBytes = 0x580, kParamSource = 0x49ED98, kParamBytes = 96;
constexpr uint32_t kDirectory = 0x400, kDirectoryWords = 30, kFirstPieceWord = 0x300, kPieces = 6;
constexpr uint32_t kMappedPages = 0x10000, kWordsPerFrameBlock = 1536;

struct ProgramPiece {
    uint32_t source, words;
};
constexpr ProgramPiece kProgramPieces[kPieces] = {{0x498900, 691},  {0x4993D0, 2116}, {0x49B4E0, 1618},
                                                  {0x49CE28, 1747}, {0x49E978, 125},  {0x49EB70, 138}};

// X: the memory's virtual address, through the allocator's memory descriptor.
uint32_t OutputBase(uint32_t self) { return Read32(Read32(Read32(self + kAllocator) + 16)); }
}  // namespace
}  // namespace guest

// this-call (index, address for the source, address for the word count), ret 12; an index
// past the pieces gives source 0 and 0 words.
GUEST_FUNCTION(0x1ec603, dsound_output_program_piece) {
    const uint32_t index = Arg(ctx, 0);
    const ProgramPiece piece = index < kPieces ? kProgramPieces[index] : ProgramPiece{0, 0};
    Write32(Arg(ctx, 1), piece.source);
    Write32(Arg(ctx, 2), piece.words);
    return Ret(ctx, 12);
}

// this-call, ret.
GUEST_FUNCTION(0x1ec6a1, dsound_output_memory_construct) {
    Write32(ctx->ecx + kAllocator, 0);
    Write32(ctx->ecx + kProcessorMemory, 0);
    Write32(ctx->ecx + kParams, 0);
    return Ret(ctx);
}

// this-call, ret -> eax = the parameter block.
GUEST_FUNCTION(0x1ec6ae, dsound_output_memory_params) {
    ctx->eax = Read32(ctx->ecx + kParams);
    return Ret(ctx);
}

// this-call (byte offset b), ret 4: directory words 14 and 15, then three pages from b on
// reserved in the main processor's page table.
GUEST_FUNCTION(0x1ec6b2, dsound_output_map_pages) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t b = Arg(ctx, 1);  // after one push
    const uint32_t x = OutputBase(ctx->esi), p = Read32(kOutputMemory + 4);
    Write32(x + kDirectory + 4 * 14, b >> 2);
    Write32(x + kDirectory + 4 * 15, kWordsPerFrameBlock);
    ctx->esp -= 36;  // three memory descriptors
    for (uint32_t k = 0; k < 3; ++k) {
        SetStack(ctx, 12 * k, x + b + 4096 * k);
        SetStack(ctx, 12 * k + 4, p + b + 4096 * k);
        SetStack(ctx, 12 * k + 8, 4096);
    }
    CallThiscall(ctx, 0x1ec721, dsound_processor_memory_map_a, Read32(ctx->esi + kProcessorMemory), ctx->esp, 3u);
    ctx->esp += 36;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (a, b), ret 8: directory words 16 and 17.
GUEST_FUNCTION(0x1ec729, dsound_output_header_set_pair_a) {
    const uint32_t x = OutputBase(ctx->ecx);
    Write32(x + 1088, Arg(ctx, 0));
    Write32(x + 1092, Arg(ctx, 1) >> 2);
    return Ret(ctx, 8);
}

// this-call (a, b), ret 8: directory words 18 and 19, with words 24 and 26 set to 1.
GUEST_FUNCTION(0x1ec751, dsound_output_header_set_pair_b) {
    const uint32_t x = OutputBase(ctx->ecx);
    Write32(x + 1096, Arg(ctx, 0));
    Write32(x + 1120, 1);
    Write32(x + 1128, 1);
    Write32(x + 1100, Arg(ctx, 1) >> 2);
    return Ret(ctx, 8);
}

// this-call (processor memory), ret 4: allocates the memory and its page table and lays out
// the fixed blocks, the pieces, the parameter block and the directory.
GUEST_FUNCTION(0x1ec796, dsound_output_memory_init) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi + kProcessorMemory, Arg(ctx, 2));  // after two pushes
    ctx->esp -= 8 + 4 * kDirectoryWords;                // the piece's source and words, the directory
    const uint32_t piece = ctx->esp, directory = ctx->esp + 8;
    for (uint32_t i = 0; i < 8 + 4 * kDirectoryWords; i += 4) Write32(piece + i, 0);
    CallStdcall(ctx, 0x1ec7bb, dsound_memory_descriptor_alloc, kOutputMemory, kOutputBytes, kBlockAlignment,
                kProtection);
    CallStdcall(ctx, 0x1ec7d3, dsound_memory_descriptor_alloc, kOutputTable, (Read32(kOutputMemory + 8) >> 12) << 3,
                kBlockAlignment, kProtection);
    CallStdcall(ctx, 0x1ec7df, dsound_pool_alloc, 36u, 1u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x1ec7ef, dsound_allocator_construct, ctx->eax, 0u);
    Write32(ctx->esi + kAllocator, ctx->eax);
    // Without the allocator object nothing can be written into the memory: it stays empty.
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0x1ec7fe, dsound_allocator_setup, Read32(ctx->esi + kAllocator), 0u);
        // The memory's own allocation is not tested: without it every write below would go
        // through address 0.
        if (OutputBase(ctx->esi) == 0)
            FailGuestState(ctx, 0x1ec796, "the output-unit memory could not be allocated");
        CallThiscall(ctx, 0x1ec811, dsound_allocator_write, Read32(ctx->esi + kAllocator), 0u, kFixedA, kFixedABytes);
        CallThiscall(ctx, 0x1ec824, dsound_allocator_write, Read32(ctx->esi + kAllocator), kFixedBOffset, kFixedB,
                     kFixedBBytes);
        ctx->edi = kFirstPieceWord;  // the running word offset
        for (uint32_t i = 0; i < kPieces; ++i) {
            CallThiscall(ctx, 0x1ec83a, dsound_output_program_piece, ctx->esi, i, piece, piece + 4);
            const uint32_t words = Read32(piece + 4);
            CallThiscall(ctx, 0x1ec853, dsound_allocator_write, Read32(ctx->esi + kAllocator), 4 * ctx->edi,
                         Read32(piece), 4 * words);
            Write32(directory + 4 * (2 + 2 * i), ctx->edi);
            Write32(directory + 4 * (3 + 2 * i), words);
            ctx->edi += words;
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0x1ec87a, dsound_allocator_write, Read32(ctx->esi + kAllocator), 4 * ctx->edi, kParamSource,
                     kParamBytes);
        Write32(directory + 4 * 20, ctx->edi);
        Write32(directory + 4 * 21, kParamBytes / 4);
        Write32(ctx->esi + kParams, OutputBase(ctx->esi) + 4 * ctx->edi);
        ctx->edi += kParamBytes / 4;
        Write32(directory + 4 * 0, kDirectoryWords);
        Write32(directory + 4 * 1, kPieces);
        constexpr uint32_t kZeroWords[] = {22, 23, 25, 27};
        for (uint32_t n : kZeroWords) Write32(directory + 4 * n, 0);
        Write32(directory + 4 * 28, ctx->edi);
        Write32(directory + 4 * 29, 0x2000);
        CallThiscall(ctx, 0x1ec8d1, dsound_allocator_write, Read32(ctx->esi + kAllocator), kDirectory, directory,
                     4 * kDirectoryWords);
        CallThiscall(ctx, 0x1ec8dd, dsound_output_map_pages, ctx->esi, kMappedPages);
    }
    ctx->esp += 8 + 4 * kDirectoryWords;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call, ret.
GUEST_FUNCTION(0x1ec8e4, dsound_output_memory_destruct) {
    CallStdcall(ctx, 0x1ec8ed, dsound_allocator_take_and_delete, ctx->ecx + kAllocator);
    return Ret(ctx);
}
