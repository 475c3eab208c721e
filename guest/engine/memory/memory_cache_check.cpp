// Memory cache: the consistency check over blocks, spare records and hash chains, and the
// command that lists every block on an output device.
#include "guest/engine/memory/memory_cache.h"

GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x30eb0, parse_command_word);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace memory_cache;

// Frame of the check (from ebp).
constexpr uint32_t kPreviousFree = -20u, kBlockCount = -24u, kUsedCount = -28u, kHashedCount = -32u,
                   kSummedSize = -36u, kPreviousSegment = -40u, kSavedExpected = -44u, kThis = -52u;
constexpr uint32_t kCheckLocals = 40;

void CheckAssert(GuestContext* ctx, bool holds, uint32_t return_address, uint32_t expression, uint32_t line) {
    if (!holds) CallCdecl(ctx, return_address, guest_assert_fail, expression, kSourceFile, line);
}

// The dump's labels.
constexpr uint32_t kDumpWord = 0x22a3d8, kDumpFormat = 0x22a388, kLabelLocked = 0x22a3c8, kLabelFree = 0x22a3bc,
                   kLabelIdle = 0x22a3b0, kLabelCurrent = 0x22a3a4;
}  // namespace

// Block walk: esi = the cache, ebx = the block, edi = the expected start. Hash walk: ebx =
// the bucket index, edi = the item, esi = a later item of its chain. Entry 1 (0x13e5e) is
// the start of the hash walk, taken as entered with state 5 already stored and ebx = 0: it
// stores neither itself.
static void mem_cache_internal_a_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto hash_walk;
    GuardFrameEnter(ctx, 0x199640, kCheckLocals);
    Write32(ctx->ebp + kThis, ctx->ecx);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CheckAssert(ctx, Read32(ctx->esi + kInitialised) == 1, 0x13c06, 0x22a270, 205);
    CheckAssert(ctx, Read32(ctx->esi + kFirstBlock) != 0, 0x13c24, 0x22a25c, 208);

    Write8(ctx->ebp - 4, 1);
    Write32(ctx->ebp + kPreviousFree, 0);
    Write32(ctx->ebp + kBlockCount, 0);
    Write32(ctx->ebp + kUsedCount, 0);
    Write32(ctx->ebp + kHashedCount, 0);
    Write32(ctx->ebp + kSummedSize, 0);
    Write32(ctx->ebp + kPreviousSegment, 0xFFFFFFFFu);
    ctx->edi = Read32(ctx->esi + kMemoryBase);
    for (ctx->ebx = Read32(ctx->esi + kFirstBlock); ctx->ebx != Read32(ctx->esi + kEndMarker);
         ctx->ebx = Read32(ctx->ebx + kNext)) {
        // A first block of 0 (line 208) or a next block of 0 (line 220) before the end marker:
        // the walk would go on over the words at address 0, for ever where they hold 0.
        if (ctx->ebx == 0) FailGuestState(ctx, 0x13bc0, "the block walk reached a block of 0");
        CheckAssert(ctx, Read32(ctx->ebx + kStart) == ctx->edi, 0x13c72, 0x22a23c, 219);
        CheckAssert(ctx, Read32(ctx->ebx + kNext) != 0, 0x13c90, 0x22a228, 220);
        CheckAssert(ctx, Read32(Read32(ctx->ebx + kNext) + kPrevious) == ctx->ebx, 0x13caf, 0x22a200, 221);
        ctx->eax = BlockSize(ctx->ebx);
        Write32(ctx->ebp + kSummedSize, Read32(ctx->ebp + kSummedSize) + ctx->eax);
        ctx->edi += ctx->eax;
        Write32(ctx->ebp + kBlockCount, Read32(ctx->ebp + kBlockCount) + 1);
        if (!IsFree(ctx->ebx)) {
            Write32(ctx->ebp + kPreviousFree, 0);
        } else {
            // Two neighbouring free blocks of one segment should have merged.
            if (Read8(ctx->ebx + kSegment) == Read32(ctx->ebp + kPreviousSegment))
                CheckAssert(ctx, Read32(ctx->ebp + kPreviousFree) == 0, 0x13cfe, 0x22a1f4, 233);
            Write32(ctx->ebp + kPreviousFree, 1);
        }
        Write32(ctx->ebp + kPreviousSegment, Read8(ctx->ebx + kSegment));
        if (ctx->ebx != Read32(ctx->esi + kFirstBlock)) {
            CheckAssert(ctx, Read32(ctx->ebx + kPrevious) != 0, 0x13d3d, 0x22a1e0, 241);
            CheckAssert(ctx, Read32(Read32(ctx->ebx + kPrevious) + kNext) == ctx->ebx, 0x13d5c, 0x22a1b8, 242);
        }
        if (!IsFree(ctx->ebx)) {
            Write32(ctx->ebp + kUsedCount, Read32(ctx->ebp + kUsedCount) + 1);
            // How often the block is in its id's chain; edi counts meanwhile.
            Write32(ctx->ebp + kSavedExpected, ctx->edi);
            ctx->edi = 0;
            for (ctx->ecx = Read32(BucketSlot(ctx->esi, Read32(ctx->ebx + kIdLow))); ctx->ecx != 0;
                 ctx->ecx = Read32(ctx->ecx + kChainNext)) {
                if (ctx->ecx == ctx->ebx) ctx->edi += 1;
                YieldCheck(ctx);
            }
            CheckAssert(ctx, ctx->edi != 0, 0x13db1, 0x22a1a8, 252);
            CheckAssert(ctx, ctx->edi == 1, 0x13dcd, 0x22a198, 253);
            ctx->edi = Read32(ctx->ebp + kSavedExpected);
        }
        YieldCheck(ctx);
    }
    CheckAssert(ctx, ctx->edi == Read32(ctx->esi + kMemoryBase) + Read32(ctx->esi + kMemorySize), 0x13dff,
                0x22a16c, 256);

    SetTryState(ctx, 3);
    ctx->ecx = 0;
    for (ctx->eax = Read32(ctx->esi + kSpareHead); ctx->eax != 0; ctx->eax = Read32(ctx->eax + kNext)) {
        ctx->ecx += 1;
        YieldCheck(ctx);
    }
    SetTryState(ctx, 0);
    // The 1 is the end marker.
    CheckAssert(ctx, Read32(ctx->ebp + kBlockCount) + ctx->ecx + 1 == Read32(ctx->esi + kRecordCount), 0x13e5b,
                0x22a150, 266);

    Write8(ctx->ebp - 4, 5);
    ctx->ebx = 0;
hash_walk:
    for (; ctx->ebx < kBucketCount; ++ctx->ebx) {
        for (ctx->edi = Read32(Read32(ctx->ebp + kThis) + kBuckets + 4 * ctx->ebx); ctx->edi != 0;
             ctx->edi = Read32(ctx->edi + kChainNext)) {
            Write32(ctx->ebp + kHashedCount, Read32(ctx->ebp + kHashedCount) + 1);
            CheckAssert(ctx, Bucket(Read32(ctx->edi + kIdLow)) == ctx->ebx, 0x13eaa, 0x22a138, 278);
            for (ctx->esi = Read32(ctx->edi + kChainNext); ctx->esi != 0; ctx->esi = Read32(ctx->esi + kChainNext)) {
                bool same = Read32(ctx->esi + kIdLow) == Read32(ctx->edi + kIdLow) &&
                            Read32(ctx->esi + kIdHigh) == Read32(ctx->edi + kIdHigh);
                CheckAssert(ctx, !same, 0x13ed6, 0x22a120, 282);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    CheckAssert(ctx, Read32(ctx->ebp + kUsedCount) == Read32(ctx->ebp + kHashedCount), 0x13f05, 0x22a104, 285);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// esi = the block, edi = the cache. Entry 1 (0x14388) is the label choice of a used item
// at the load of its stamp, ecx = the tick counter; entry 2 (0x1438c) the subtraction, edx
// = the stamp.
static void mem_cache_dump_command_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto load_stamp;
    if (entry == 2) goto subtract_stamp;
    GuardFrameEnter(ctx, 0x199670, 12);
    ctx->edi = ctx->ecx;
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x14358, parse_command_word, ctx->ebp + 8, kDumpWord);
    if (ctx->eax == 0) goto leave;
    for (ctx->esi = Read32(ctx->edi + kFirstBlock); ctx->esi != Read32(ctx->edi + kEndMarker);
         ctx->esi = Read32(ctx->esi + kNext)) {
        if (IsLocked(ctx->esi)) {
            ctx->eax = kLabelLocked;
        } else if (IsFree(ctx->esi)) {
            ctx->eax = kLabelFree;
        } else {
            ctx->ecx = Read32(ctx->edi + kTickCounter);
        load_stamp:
            ctx->edx = Read16(ctx->esi + kStamp);
        subtract_stamp:
            ctx->ecx -= ctx->edx;
            ctx->eax = S32(ctx->ecx) >= 1 ? kLabelIdle : kLabelCurrent;
        }
        CallCdecl(ctx, 0x143bc, output_device_logf, Read32(ctx->ebp + 0xC), kDumpFormat, Read8(ctx->esi + kIdLow),
                  BlockSize(ctx->esi), ctx->eax);
        YieldCheck(ctx);
    }
    ctx->eax = 1;
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

// this-call: asserts the cache's invariants (links, back-to-back blocks, merged free blocks,
// one chain entry per item, the record count) and goes on after every report.
GUEST_FUNCTION(0x13bc0, mem_cache_internal_a) { mem_cache_internal_a_body(ctx, 0); }
// Inside instructions of the walks; what their bytes decode as is not known.
GUEST_UNTRANSLATED_ENTRY(0x13cab, mem_cache_internal_a_13cab);
GUEST_UNTRANSLATED_ENTRY(0x13d90, mem_cache_internal_a_13d90);
GUEST_UNTRANSLATED_ENTRY(0x13eac, mem_cache_internal_a_13eac);
GUEST_ENTRY(0x13e5e, mem_cache_internal_a_13e5e) { mem_cache_internal_a_body(ctx, 1); }
// The epilogue's last two instructions: pop ebp; ret.
GUEST_ENTRY(0x13f17, mem_cache_internal_a_13f17) {
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
// Three guarded regions. The first two rethrow through the throw call of the shared unwind
// tail (returning to 0x13f60); the three unwind funclets push their name and join that tail
// at 0x13f4a (history call returning to 0x13f54). The rethrows' catch and throw slots are
// not given: chosen as ebp-0x30 and ebp-0x2c, words of the frame's locals that the check no
// longer needs once an exception has left its body; eax and ecx carry them.
GUEST_FUNCTION(0x13e1a, mem_cache_internal_a_rethrow_funclet) {
    GuardRethrowFunclet<0x13f60 - 0x14, -0x30, -0x2c, &GuestContext::eax, &GuestContext::ecx>(ctx, guest_cxx_throw);
}
GUEST_FUNCTION(0x13f19, mem_cache_internal_a_rethrow_funclet_13f19) {
    GuardRethrowFunclet<0x13f60 - 0x14, -0x30, -0x2c, &GuestContext::eax, &GuestContext::ecx>(ctx, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x13f31, mem_cache_internal_a_rethrow_funclet_13f31, -0x30, -0x2c, eax, ecx);
GUEST_FUNCTION(0x13e2e, mem_cache_internal_a_unwind_funclet) {
    GuardUnwindFunclet<0x13f45, 0x22a168>(ctx, error_history_append_unwind, guest_cxx_throw);
}
GUEST_FUNCTION(0x13f2a, mem_cache_internal_a_unwind_funclet_13f2a) {
    GuardUnwindFunclet<0x13f45, 0x22a100>(ctx, error_history_append_unwind, guest_cxx_throw);
}
GUEST_UNWIND_FUNCLET(0x13f45, mem_cache_internal_a_unwind_funclet_13f45, 0x22a0d4);

// this-call (command text, output device), ret 8: when the text starts with the cache's
// command word, lists every block (id byte, size, state) on the device; eax = 1 when it did.
GUEST_FUNCTION(0x14320, mem_cache_dump_command) { mem_cache_dump_command_body(ctx, 0); }
// Inside instructions of the command's test and walk; their decode is not known.
GUEST_UNTRANSLATED_ENTRY(0x1435a, mem_cache_dump_command_1435a);
GUEST_UNTRANSLATED_ENTRY(0x14385, mem_cache_dump_command_14385);
GUEST_ENTRY(0x14388, mem_cache_dump_command_14388) { mem_cache_dump_command_body(ctx, 1); }
GUEST_ENTRY(0x1438c, mem_cache_dump_command_1438c) { mem_cache_dump_command_body(ctx, 2); }
// Its catch and throw slots and scratch registers are not given: the first two locals, as in
// the cache's other guarded routines with a 12-byte frame, and eax, ecx.
GUEST_RETHROW_FUNCLET(0x143f1, mem_cache_dump_command_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x14405, mem_cache_dump_command_unwind_funclet, 0x22a368);
