// Graphics library: the game's own contiguous GPU memory and the CPU view of a resource.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x17e4a3, sys_call_kslot38);
GUEST_EXTERN(0x17e4e6, sys_forward_kslot41);

// (size, alignment), ret 8: eax = the block in the 0x80000000 view, or 0 (last error 8).
// Physical address -1 lets the block lie anywhere; read-write, write-combined pages.
GUEST_FUNCTION(0x1b1020, d3d_physical_alloc) {
    CallStdcall(ctx, 0x1b1034, sys_call_kslot38, Arg(ctx, 0), 0xFFFFFFFFu, Arg(ctx, 1), 0x404u);
    return Ret(ctx, 8);
}

// (CPU address or 0), ret 4: the kernel frees the block with this routine's own stack.
GUEST_FUNCTION(0x1b1040, d3d_physical_free) {
    if (Arg(ctx, 0) == 0) return Ret(ctx, 4);
    return TailCall(ctx, sys_forward_kslot41);
}

// (resource header), ret 4: eax = its data word in the first CPU view.
GUEST_FUNCTION(0x1b0a10, d3d_resource_cpu_address) {
    ctx->eax = Read32(Arg(ctx, 0) + 4) | 0x80000000u;
    return Ret(ctx, 4);
}
