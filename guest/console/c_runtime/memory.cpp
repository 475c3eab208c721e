// The guest C runtime's memory routines: block copy, and malloc, calloc and free on
// the system library's process heap.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x182b89, process_heap_get);
GUEST_EXTERN(0x181b49, heap_allocate);
GUEST_EXTERN(0x182b72, heap_free_bool);

namespace guest {
namespace {
// The largest request the heap takes (its allocation size must fit in 32 bits).
constexpr uint32_t kLargestRequest = 0xFFFFFFE0;

// Size 0 counts as 1; requests are rounded up to whole 16-byte units. (The runtime's
// heap-mode word, which would turn the rounding off, is not known; it is taken as not 1.)
uint32_t RoundedRequest(uint32_t size) { return ((size ? size : 1) + 15) & ~15u; }

uint32_t AllocateFromProcessHeap(GuestContext* ctx, uint32_t ret_get, uint32_t ret_alloc, uint32_t flags,
                                 uint32_t size) {
    Call(ctx, ret_get, process_heap_get);
    CallStdcall(ctx, ret_alloc, heap_allocate, ctx->eax, flags, RoundedRequest(size));
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// cdecl (destination, source, n) -> destination. Overlap-safe: copies backwards when
// the destination starts inside the source. A block that wraps at the top of the space
// goes byte by byte, and "inside" is then counted around the wrap too.
GUEST_FUNCTION(0x18ea40, crt_memcpy) {
    uint32_t dst = Arg(ctx, 0), src = Arg(ctx, 1), n = Arg(ctx, 2);
    bool wraps = dst + n < dst || src + n < src;
    if (!wraps) {
        std::memmove(GuestPtr(dst), GuestPtr(src), n);
    } else if (dst - src < n) {
        for (uint32_t i = n; i-- > 0;) Write8(dst + i, Read8(src + i));
    } else {
        for (uint32_t i = 0; i < n; ++i) Write8(dst + i, Read8(src + i));
    }
    ctx->eax = dst;
    return Ret(ctx);
}

// cdecl (size) -> block or 0.
GUEST_FUNCTION(0x1906d0, crt_malloc) {
    uint32_t size = Arg(ctx, 0);
    ctx->eax = size <= kLargestRequest ? AllocateFromProcessHeap(ctx, 0x1906e5, 0x1906f0, 0, size) : 0;
    return Ret(ctx);
}

// cdecl (count, size) -> zeroed block or 0 (also when count x size does not fit in 32 bits).
// A failed request is not retried through a new handler: the runtime's handler word is not
// known, and it is taken as none installed.
GUEST_FUNCTION(0x190054, crt_calloc) {
    uint64_t total = uint64_t{Arg(ctx, 0)} * Arg(ctx, 1);
    ctx->eax = total <= kLargestRequest
                   ? AllocateFromProcessHeap(ctx, 0x190079, 0x190084, 0x08, static_cast<uint32_t>(total))
                   : 0;
    return Ret(ctx);
}

// cdecl (block or 0).
GUEST_FUNCTION(0x18fffc, crt_free) {
    uint32_t block = Arg(ctx, 0);
    if (block != 0) {
        Call(ctx, 0x19000a, process_heap_get);
        CallStdcall(ctx, 0x190013, heap_free_bool, ctx->eax, 0u, block);
    }
    return Ret(ctx);
}
