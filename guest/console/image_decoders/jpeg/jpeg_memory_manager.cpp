// The JPEG decoder's memory manager and its small helpers: blocks come from the C
// runtime's heap, each linked at its head into its pool's list, so freeing a pool frees
// every block of it; the quantisation and Huffman tables come from the permanent pool.
#include "guest/console/image_decoders/jpeg/jpeg_records.h"
#include "guest/console/image_decoders/jpeg/jpeg_host_decoder.h"

GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x18fffc, crt_free);

namespace guest {
namespace {

// JpegMemoryManager: the library's methods, then the head of each pool's block list.
constexpr uint32_t kManagerBytes = 52;
constexpr uint32_t kMemAllocLarge = 4, kMemFreePool = 36, kMemSelfDestruct = 40, kMemPoolHeads = 44;
constexpr uint32_t kPoolCount = 2;
// Each block: the next block of its pool, a spare word, then the caller's bytes.
constexpr uint32_t kBlockHeader = 8;
// Larger requests than this cannot be meant (the library's own limit).
constexpr uint64_t kMaxRequest = 1000000000;

constexpr uint32_t kOutOfMemory = 53;

void CheckPool(GuestContext* ctx, uint32_t ret, uint32_t cinfo, uint32_t pool) {
    if (pool >= kPoolCount) JpegError(ctx, ret, cinfo, JpegGuestMessageCode(JERR_BAD_POOL_ID), pool);
}

uint32_t AllocBlock(GuestContext* ctx, uint32_t ret, uint32_t cinfo, uint32_t pool, uint64_t bytes) {
    CheckPool(ctx, ret, cinfo, pool);
    if (bytes > kMaxRequest) JpegError(ctx, ret, cinfo, kOutOfMemory, 1u);
    CallCdecl(ctx, ret, crt_malloc, static_cast<uint32_t>(bytes) + kBlockHeader);
    const uint32_t block = ctx->eax;
    if (block == 0) JpegError(ctx, ret, cinfo, kOutOfMemory, 2u);
    const uint32_t head = Read32(cinfo + kJdMemory) + kMemPoolHeads + 4 * pool;
    Write32(block, Read32(head));
    Write32(block + 4, 0);
    Write32(head, block);
    return block + kBlockHeader;
}

void FreePool(GuestContext* ctx, uint32_t ret, uint32_t cinfo, uint32_t pool) {
    const uint32_t head = Read32(cinfo + kJdMemory) + kMemPoolHeads + 4 * pool;
    uint32_t block = Read32(head);
    Write32(head, 0);
    while (block != 0) {
        const uint32_t next = Read32(block);
        CallCdecl(ctx, ret, crt_free, block);
        block = next;
    }
}

}  // namespace
}  // namespace guest

// cdecl (record): the manager at record +4; error 53 when the heap has no room for it.
GUEST_FUNCTION(0x1cf657, jpeg_memory_manager_init) {
    const uint32_t cinfo = Arg(ctx, 0);
    Write32(cinfo + kJdMemory, 0);
    CallCdecl(ctx, 0x1cf66c, crt_malloc, kManagerBytes);
    const uint32_t manager = ctx->eax;
    if (manager == 0) JpegError(ctx, 0x1cf683, cinfo, kOutOfMemory, 0u);
    for (uint32_t i = 0; i < kManagerBytes; i += 4) Write32(manager + i, 0);
    Write32(manager + kMemAllocSmall, kJpegAllocSmallEntry);
    Write32(manager + kMemAllocLarge, kJpegAllocLargeEntry);
    Write32(manager + kMemAllocSarray, kJpegAllocSarrayEntry);
    Write32(manager + kMemFreePool, kJpegFreePoolEntry);
    Write32(manager + kMemSelfDestruct, kJpegSelfDestructEntry);
    Write32(cinfo + kJdMemory, manager);
    return Ret(ctx);
}

// cdecl (record, pool, size): eax = a block of size bytes in the pool.
GUEST_FUNCTION(0x10fdc, jpeg_alloc_small) {
    ctx->eax = AllocBlock(ctx, kJpegAllocSmallEntry, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    return Ret(ctx);
}

// cdecl (record, pool, size): the same for the library's large objects.
GUEST_FUNCTION(0x10fd8, jpeg_alloc_large) {
    ctx->eax = AllocBlock(ctx, kJpegAllocLargeEntry, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    return Ret(ctx);
}

// cdecl (record, pool, samples per row, rows): eax = an array of row addresses, the rows
// after it in the same block.
GUEST_FUNCTION(0x10fd4, jpeg_alloc_sarray) {
    const uint32_t cinfo = Arg(ctx, 0), samples = Arg(ctx, 2), rows = Arg(ctx, 3);
    const uint64_t bytes = uint64_t{rows} * 4 + uint64_t{rows} * samples;
    const uint32_t array = AllocBlock(ctx, kJpegAllocSarrayEntry, cinfo, Arg(ctx, 1), bytes);
    for (uint32_t r = 0; r < rows; ++r) Write32(array + 4 * r, array + 4 * rows + r * samples);
    ctx->eax = array;
    return Ret(ctx);
}

// cdecl (record, pool): every block of the pool back to the heap.
GUEST_FUNCTION(0x10fd0, jpeg_free_pool) {
    const uint32_t cinfo = Arg(ctx, 0), pool = Arg(ctx, 1);
    CheckPool(ctx, kJpegFreePoolEntry, cinfo, pool);
    FreePool(ctx, kJpegFreePoolEntry, cinfo, pool);
    return Ret(ctx);
}

// cdecl (record): every pool, then the manager itself; record +4 = 0.
GUEST_FUNCTION(0x10fcc, jpeg_self_destruct) {
    const uint32_t cinfo = Arg(ctx, 0);
    for (uint32_t pool = kPoolCount; pool-- > 0;) FreePool(ctx, kJpegSelfDestructEntry, cinfo, pool);
    CallCdecl(ctx, kJpegSelfDestructEntry, crt_free, Read32(cinfo + kJdMemory));
    Write32(cinfo + kJdMemory, 0);
    return Ret(ctx);
}

// cdecl (record): the image pool freed; the record back to its start state.
GUEST_FUNCTION(0x1cf70b, jpeg_abort_object) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegHostDecoderClose(cinfo);
    const uint32_t memory = Read32(cinfo + kJdMemory);
    // A record already destroyed has no manager: the guest would fault reading its free
    // method, so nothing is freed and the state stays as destroy left it.
    if (memory == 0) return Ret(ctx);
    CallCdecl(ctx, 0x1cf71c, Read32(memory + kMemFreePool), cinfo, kPoolImage);
    Write32(cinfo + kJdState, Read8(cinfo + kJdIsDecompressor) != 0 ? 200 : 100);
    return Ret(ctx);
}

// cdecl (record): everything the library holds released.
GUEST_FUNCTION(0x1cf72d, jpeg_destroy_object) {
    const uint32_t cinfo = Arg(ctx, 0);
    JpegHostDecoderClose(cinfo);
    const uint32_t memory = Read32(cinfo + kJdMemory);
    if (memory != 0) CallCdecl(ctx, 0x1cf73a, Read32(memory + kMemSelfDestruct), cinfo);
    Write32(cinfo + kJdMemory, 0);
    Write32(cinfo + kJdState, 0);
    return Ret(ctx);
}

// cdecl (record): eax = a 130-byte quantisation table, its sent flag (+128) clear.
GUEST_FUNCTION(0x1cf748, jpeg_new_quant_table) {
    const uint32_t table = JpegAllocSmall(ctx, 0x1cf756, Arg(ctx, 0), kPoolPermanent, 130);
    Write8(table + 128, 0);
    ctx->eax = table;
    return Ret(ctx);
}

// cdecl (record): eax = a 274-byte Huffman table, its sent flag (+273) clear.
GUEST_FUNCTION(0x1cf764, jpeg_new_huff_table) {
    const uint32_t table = JpegAllocSmall(ctx, 0x1cf772, Arg(ctx, 0), kPoolPermanent, 274);
    Write8(table + 273, 0);
    ctx->eax = table;
    return Ret(ctx);
}

// The library's empty callback.
GUEST_FUNCTION(0x1d63e1, empty_callback) { return Ret(ctx); }
