// The guest compiler's helper routines: 64-bit multiply and shifts, the stack probe
// and the array constructor and destructor iterators.
#include "runtime/kit/kit.h"

// edx:eax >> cl, logical; counts of 64 or more give 0.
GUEST_FUNCTION(0x18fb40, crt_aullshr) {
    uint64_t v = uint64_t{ctx->edx} << 32 | ctx->eax;
    uint32_t count = Lo8(ctx->ecx);
    v = count >= 64 ? 0 : v >> count;
    ctx->eax = static_cast<uint32_t>(v);
    ctx->edx = static_cast<uint32_t>(v >> 32);
    return Ret(ctx);
}

// edx:eax << cl; counts of 64 or more give 0.
GUEST_FUNCTION(0x18fb60, crt_allshl) {
    uint64_t v = uint64_t{ctx->edx} << 32 | ctx->eax;
    uint32_t count = Lo8(ctx->ecx);
    v = count >= 64 ? 0 : v << count;
    ctx->eax = static_cast<uint32_t>(v);
    ctx->edx = static_cast<uint32_t>(v >> 32);
    return Ret(ctx);
}

// eax = bytes: lowers the caller's esp by exactly eax and keeps the return address at
// the new top, so that the routine returns to its caller with the room made.
// tree-check keeps ecx: it moves esp alone, and a this-call routine with a large frame reads this from ecx after it
GUEST_FUNCTION(0x18fb80, crt_chkstk) {
    uint32_t ret = Read32(ctx->esp);
    ctx->esp -= ctx->eax;
    Write32(ctx->esp, ret);
    return Ret(ctx);
}

// stdcall (a lo, a hi, b lo, b hi) -> edx:eax = the low 64 bits of the product.
// tree-check returns edx: the product's high word, as the runtime's 64-bit multiply returns it
GUEST_FUNCTION(0x18fb90, crt_allmul) {
    uint64_t a = uint64_t{Arg(ctx, 1)} << 32 | Arg(ctx, 0);
    uint64_t b = uint64_t{Arg(ctx, 3)} << 32 | Arg(ctx, 2);
    uint64_t p = a * b;
    ctx->eax = static_cast<uint32_t>(p);
    ctx->edx = static_cast<uint32_t>(p >> 32);
    return Ret(ctx, 16);
}

// stdcall (array, element size, count, destructor): the destructor (this-call) on each
// element, last to first.
GUEST_FUNCTION(0x18fc22, crt_vector_destructor_iterator) {
    uint32_t array = Arg(ctx, 0), size = Arg(ctx, 1), count = Arg(ctx, 2), destructor = Arg(ctx, 3);
    uint32_t element = array + size * count;
    while (count-- > 0) {
        element -= size;
        CallThiscall(ctx, 0x18fc53, destructor, element);
        YieldCheck(ctx);
    }
    return Ret(ctx, 16);
}
