// The render device's resource cache: a chained hash table from a 64-bit resource id to a
// 32-bit value. The heads live inline in one table; a taken head chains 16-byte nodes.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);

namespace guest {
namespace {
// Cache record: +0 number of heads, +4 the table. Entry: +0 key low, +4 key high, +8 next,
// +12 value; a head with both key words 0xFFFFFFFF is empty.
constexpr uint32_t kEntryBytes = 16;
constexpr uint32_t kNoKey = 0xFFFFFFFFu;

// The head of a key: bits 12-43 of the key, masked with size - 1 as the guest does (with the
// prime size only every sixteenth head is reached; nothing depends on which).
uint32_t HeadOf(uint32_t cache, uint32_t key_low, uint32_t key_high) {
    const uint32_t mix = Shl<uint32_t>(key_high, 20) | Shr<uint32_t>(key_low, 12);
    return Read32(cache + 4) + (mix & (Read32(cache) - 1)) * kEntryBytes;
}

bool IsEmpty(uint32_t entry) { return Read32(entry) == kNoKey && Read32(entry + 4) == kNoKey; }

void SetEmpty(uint32_t entry) {
    Write32(entry, kNoKey);
    Write32(entry + 4, kNoKey);
    Write32(entry + 8, 0);
    Write32(entry + 12, 0);
}

bool KeyMatches(uint32_t entry, uint32_t key_low, uint32_t key_high) {
    return Read32(entry) == key_low && Read32(entry + 4) == key_high;
}

// Frees every node chained after `head` (each node's next read before it is freed).
void FreeChain(GuestContext* ctx, uint32_t head, uint32_t return_address) {
    ctx->edi = Read32(head + 8);
    while (ctx->edi != 0) {
        const uint32_t node = ctx->edi;
        ctx->edi = Read32(node + 8);
        CallCdecl(ctx, return_address, mem_operator_delete, node);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call (key low, key high, value), ret 12: al = 1 stored; eax = 0 when a node could not
// be allocated (nothing changed). A key already present is stored again.
GUEST_FUNCTION(0x11b020, render_resource_cache_insert) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t key_low = Stack(ctx, 0xC), key_high = Stack(ctx, 0x10), value = Stack(ctx, 0x14);
    ctx->esi = HeadOf(ctx->ecx, key_low, key_high);
    if (IsEmpty(ctx->esi)) {
        Write32(ctx->esi, key_low);
        Write32(ctx->esi + 4, key_high);
        Write32(ctx->esi + 12, value);
        Write32(ctx->esi + 8, 0);
        ctx->eax = 1;
    } else {
        CallCdecl(ctx, 0x11b075, mem_operator_new, kEntryBytes);
        ctx->edi = ctx->eax;
        if (ctx->edi == 0) {
            ctx->eax = 0;
        } else {
            SetEmpty(ctx->edi);
            Write32(ctx->edi + 8, Read32(ctx->esi + 8));   // the new node goes first after the head
            Write32(ctx->esi + 8, ctx->edi);
            Write32(ctx->edi + 4, key_high);
            Write32(ctx->edi, key_low);
            Write32(ctx->edi + 12, value);
            SetLo8(ctx->eax, 1);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (key low, key high), ret 8: eax = the value of the first entry met with the key,
// or 0 when there is none.
GUEST_FUNCTION(0x11b0d0, render_resource_cache_find) {
    const uint32_t key_low = Arg(ctx, 0), key_high = Arg(ctx, 1);
    ctx->eax = HeadOf(ctx->ecx, key_low, key_high);
    if (IsEmpty(ctx->eax)) {
        ctx->eax = 0;
        return Ret(ctx, 8);
    }
    while (!KeyMatches(ctx->eax, key_low, key_high)) {
        ctx->eax = Read32(ctx->eax + 8);
        if (ctx->eax == 0) return Ret(ctx, 8);
        YieldCheck(ctx);
    }
    ctx->eax = Read32(ctx->eax + 12);
    return Ret(ctx, 8);
}

// this-call, ret 0: eax = this. The size is the first prime from 1000 (by signed trial
// division, as the guest searches it on every construction); the heads start empty. A
// failed table allocation leaves the table 0 and nothing initialised.
GUEST_FUNCTION(0x11b130, render_resource_cache_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = 1000;
    for (;;) {
        bool divisible = false;
        for (uint32_t divisor = 2; S32(divisor) < S32(ctx->edi - 1); ++divisor) {
            ctx->eax = ctx->edi;
            ctx->edx = Sar<uint32_t>(ctx->eax, 31);
            Idiv32(ctx, 0x11b14a, divisor);
            if (ctx->edx == 0) {
                divisible = true;
                break;
            }
            YieldCheck(ctx);
        }
        if (!divisible) break;
        ++ctx->edi;
        YieldCheck(ctx);
    }
    Write32(ctx->esi, ctx->edi);
    CallCdecl(ctx, 0x11b16b, mem_operator_new, ctx->edi * kEntryBytes);
    if (ctx->eax != 0) {
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi)); ++i) {
            SetEmpty(ctx->eax + i * kEntryBytes);
            YieldCheck(ctx);
        }
    }
    Write32(ctx->esi + 4, ctx->eax);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, ret 0: frees every chained node and the table; the record keeps its words.
GUEST_FUNCTION(0x11b1b0, render_resource_cache_destroy) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi)); ++ctx->ebx) {   // the count read per head
        FreeChain(ctx, Read32(ctx->esi + 4) + ctx->ebx * kEntryBytes, 0x11b1d8);
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x11b1ef, mem_operator_delete, Read32(ctx->esi + 4));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call, ret 0: frees every chained node and empties every head; the table stays.
GUEST_FUNCTION(0x11b200, render_resource_cache_clear) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi)); ++ctx->ebx) {
        const uint32_t head = Read32(ctx->esi + 4) + ctx->ebx * kEntryBytes;
        FreeChain(ctx, head, 0x11b238);
        SetEmpty(head);
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// this-call (key low, key high), ret 8: al = 1 when the first entry met with the key was
// removed, 0 when the key is absent. A matched head with a chain takes its first node's key
// and value and that node is freed; a lone head is emptied.
GUEST_FUNCTION(0x11b270, render_resource_cache_remove) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t key_low = Stack(ctx, 0xC), key_high = Stack(ctx, 0x10);
    const uint32_t head = HeadOf(ctx->ecx, key_low, key_high);
    ctx->eax = 0;
    if (!IsEmpty(head)) {
        ctx->edi = 0;      // the previous entry
        ctx->esi = head;
        while (!KeyMatches(ctx->esi, key_low, key_high)) {
            ctx->edi = ctx->esi;
            ctx->esi = Read32(ctx->esi + 8);
            if (ctx->esi == 0) break;
            YieldCheck(ctx);
        }
        if (ctx->esi != 0) {
            if (ctx->edi != 0) {
                Write32(ctx->edi + 8, Read32(ctx->esi + 8));
                CallCdecl(ctx, 0x11b2c9, mem_operator_delete, ctx->esi);
            } else if (const uint32_t first = Read32(head + 8); first != 0) {
                Write32(head + 12, Read32(first + 12));
                Write32(head, Read32(first));
                Write32(head + 4, Read32(first + 4));
                Write32(head + 8, Read32(first + 8));
                CallCdecl(ctx, 0x11b2f2, mem_operator_delete, first);
            } else {
                SetEmpty(head);
            }
            ctx->eax = 1;
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
