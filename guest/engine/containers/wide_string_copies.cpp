// Copies of the engine's basic containers: counted wide string assignment, copy
// construction of an array of counted wide strings, assignment of an array of 4-byte
// elements, and the forwarder to the 4-byte array destructor.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);

namespace guest {
namespace {
// DynArray record: +0 data, +4 count, +8 max.
constexpr uint32_t kData = 0, kCount = 4, kMax = 8;

uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// Appends one slot: count + 1, growing max and the storage past it; eax = the old count.
void AppendSlot(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t realloc_return) {
    ctx->eax = Read32(array + kCount);
    const uint32_t count = ctx->eax + 1;
    Write32(array + kCount, count);
    if (S32(count) > S32(Read32(array + kMax))) {
        Write32(array + kMax, GrownMax(count));
        Push(ctx, ctx->eax);
        CallThiscall(ctx, realloc_return, dyn_array_realloc, array, element_size);
        ctx->eax = Pop(ctx);
    }
}

// The array copy; entry 1 joins at its closing steps: eax = the new array (esi), the
// saved registers back.
void WideStringArrayCopyConstructBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto closing;  // the entry's first instruction lies inside another: left out
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;                // A
    ctx->edi = Stack(ctx, 0x10);        // S
    Write32(ctx->esi + kData, 0);
    Write32(ctx->esi + kCount, Read32(ctx->edi + kCount));
    Write32(ctx->esi + kMax, Read32(ctx->edi + kCount));
    CallThiscall(ctx, 0x96361, dyn_array_realloc, ctx->esi, 12u);
    Write32(ctx->esi + kCount, 0);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + kCount)); ++ctx->ebx) {
        AppendSlot(ctx, ctx->esi, 12, 0x963b6);
        const uint32_t element = Read32(ctx->esi + kData) + 12 * ctx->eax;
        if (element != 0)
            CallThiscall(ctx, 0x963d4, wide_string_copy_construct, element, Read32(ctx->edi + kData) + 12 * ctx->ebx);
        YieldCheck(ctx);
    }
closing:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (source), ret 4: eax = the destination, its storage exactly the source's count.
GUEST_FUNCTION(0x948f0, wide_string_assign) {
    const uint32_t source = Arg(ctx, 0);
    if (ctx->ecx == source) {
        ctx->eax = ctx->ecx;
        return Ret(ctx, 4);
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = source;
    const uint32_t count = Read32(ctx->edi + kCount);
    Write32(ctx->esi + kMax, count);
    Write32(ctx->esi + kCount, count);
    CallThiscall(ctx, 0x9491e, dyn_array_realloc, ctx->esi, 2u);
    if (Read32(ctx->esi + kCount) != 0) {
        // Words first, then the remaining 0 to 3 bytes, as the guest's string move does.
        const uint32_t bytes = Read32(ctx->esi + kCount) * 2;
        const uint32_t from = Read32(ctx->edi + kData), to = Read32(ctx->esi + kData);
        CopyBytes(to, from, bytes);
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on raw memory (source array), ret 4: eax = the new array, each string copied.
// The routine runs under an exception frame whose handler and clean-up are not known, so
// no frame record is registered: a record naming the host frame handler would pass every
// exception on, as no record does. An exception from a string's copy passes through and
// leaves the new array as it is (destroying it would reach the slot counted before its
// string is built).
GUEST_FUNCTION(0x96330, wide_string_array_copy_construct) { WideStringArrayCopyConstructBody(ctx, 0); }
GUEST_ENTRY(0x96413, wide_string_array_copy_construct_96413) { WideStringArrayCopyConstructBody(ctx, 1); }

// this-call (source), ret 4: eax = the destination, holding the source's words.
GUEST_FUNCTION(0x96430, dyn_array_assign_4) {
    if (ctx->ecx == Arg(ctx, 0)) {
        ctx->eax = ctx->ecx;
        return Ret(ctx, 4);
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    Write32(ctx->esi + kCount, 0);
    Write32(ctx->esi + kMax, Read32(ctx->edi + kCount));
    CallThiscall(ctx, 0x96461, dyn_array_realloc, ctx->esi, 4u);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + kCount)); ++ctx->ebx) {
        AppendSlot(ctx, ctx->esi, 4, 0x96493);  // the growth call's return, inside the loop
        const uint32_t slot = Read32(ctx->esi + kData) + 4 * ctx->eax;
        if (slot != 0) Write32(slot, Read32(Read32(ctx->edi + kData) + 4 * ctx->ebx));
        YieldCheck(ctx);
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x966e0, forward_to_dyn_array_destroy_elem4_b) { return TailCall(ctx, dyn_array_destroy_elem4_b); }
