// Start-up initialisers that fill records with computed values (the maths constants
// with the sine and square-root tables, the identity matrix, a member table, single
// words) and exit-time routines with bodies of their own.
#include <initializer_list>

#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/maths/frame_words.h"

GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2de20, matrix4_from_rows);
GUEST_EXTERN(0x18df37, crt_atexit);
GUEST_EXTERN(0x13700, static_wide_text_compose);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);

namespace guest {
namespace {
constexpr uint32_t kMathRecord = 0x2c5190;
constexpr uint32_t kSineStep = 0x2311b0;   // A, a double
constexpr uint32_t kRootStep = 0x2311a8;   // B, a float
constexpr uint32_t kTableSize = 16384;

// Return addresses of calls that the description leaves unstated (chosen inside the
// calling routine).
constexpr uint32_t kIdentityFromRowsReturn = 0x1ac04e;
constexpr uint32_t kIdentityAtexitReturn = 0x1ac058;
constexpr uint32_t kExitLogComposeReturn = 0x1aed5a;
constexpr uint32_t kExitLogLineReturn = 0x1aed6e;
constexpr uint32_t kExitLogDestroyReturn = 0x1aed80;

void WriteWords(uint32_t address, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        Write32(address, w);
        address += 4;
    }
}
}  // namespace
}  // namespace guest

// ecx = the record, then the record's constructor carried in line: esi = the record,
// edi = the table index. The sine and root calls return to 0x2e14c and 0x2e183, the
// constructor's own return addresses, in its out-of-line copy after its entries at
// 0x2dffc and 0x2e000.
GUEST_FUNCTION(0x1a5f80, math_constants_initializer) {
    ctx->ecx = kMathRecord;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t minimum = 0xC6FF7800, maximum = 0x46FF7800, minus_one = 0xBF800000;
    WriteWords(ctx->esi, {minimum, minimum, minimum, maximum, maximum, maximum});
    WriteWords(ctx->esi + 24, {0, 0, 0, kOneWord, 0, 0, 0, kOneWord, 0, 0, 0, kOneWord});
    WriteWords(ctx->esi + 72, {kOneWord, kOneWord, kOneWord, 0});
    Write8(ctx->esi + 88, 5);
    WriteWords(ctx->esi + 92, {0, 0, 0, 0, kOneWord, 0, 0, 0, minus_one, kOneWord, 0, 0});
    for (ctx->edi = 0; ctx->edi < kTableSize; ++ctx->edi) {
        double x = static_cast<double>(S32(ctx->edi));
        x = x + x;
        x = x * ReadF64(kSineStep);
        Push(ctx, 0);
        WriteF32(ctx->esp, static_cast<float>(x));
        // tree-check return-address: the routine runs on into the record's constructor, whose start has no entry of its own
        Call(ctx, 0x2e14c, math_sin);
        ctx->esp += 4;
        FstpF32(ctx, ctx->esi + 140 + 4 * ctx->edi);
        YieldCheck(ctx);
    }
    for (ctx->edi = 0; ctx->edi < kTableSize; ++ctx->edi) {
        double y = static_cast<double>(S32(ctx->edi)) * ReadF32(kRootStep);
        Push(ctx, 0);
        WriteF32(ctx->esp, static_cast<float>(y));
        // tree-check return-address: the routine runs on into the record's constructor, whose start has no entry of its own
        Call(ctx, 0x2e183, math_sqrt);
        ctx->esp += 4;
        FstpF32(ctx, ctx->esi + 65676 + 4 * ctx->edi);
        YieldCheck(ctx);
    }
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Inside the out-of-line copy of the record's constructor, whose primary entry has no
// dispatch row; the game never runs them (this initialiser carries the steps itself), and
// their spurious prefixes' decode is not known here, so they stay untranslated.
GUEST_UNTRANSLATED_ENTRY(0x2dffc, math_constants_construct_2dffc);
GUEST_UNTRANSLATED_ENTRY(0x2e000, math_constants_construct_2e000);

// The rows by value, (1, 0, 0, 0) first in memory; then the exit-time routine.
GUEST_FUNCTION(0x1ac000, identity_matrix_initializer) {
    PushArgs(ctx, 0, 0, 0, kOneWord);
    PushArgs(ctx, 0, 0, kOneWord, 0);
    PushArgs(ctx, 0, kOneWord, 0, 0);
    PushArgs(ctx, kOneWord, 0, 0, 0);
    ctx->ecx = 0x2fa0c0;
    Call(ctx, kIdentityFromRowsReturn, matrix4_from_rows);
    Push(ctx, 0x1aeb30);
    Call(ctx, kIdentityAtexitReturn, crt_atexit);
    ctx->ecx = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x1aeb30, empty_exit_routine) { return Ret(ctx); }

GUEST_FUNCTION(0x1ac0a0, name_array_pointer_initializer) {
    Write32(0x381040, 0x381030);
    return Ret(ctx);
}

// Words +0 and +4 of five 12-byte records; +8 comes with the image.
GUEST_FUNCTION(0x1ac210, member_table_initializer) {
    const uint32_t entries[5] = {0x8df00, 0x8d9f0, 0x8de00, 0x8dd30, 0};
    for (uint32_t k = 0; k < 5; ++k) {
        Write32(0x297a14 + 12 * k, entries[k]);
        Write32(0x297a14 + 12 * k + 4, 0);
    }
    return Ret(ctx);
}

GUEST_FUNCTION(0x1aeaf0, static_words_clear_initializer) {
    Write32(0x2bc4d4, 0);
    Write32(0x2bc4d8, 0);
    return Ret(ctx);
}

// The log device's closing line, then its inner object destroyed through slot 0.
GUEST_FUNCTION(0x1aed40, exit_log_device_destruct) {
    constexpr uint32_t kDevice = 0x29b618, kInner = 0x29b61c;
    ctx->eax = Read32(kInner);
    Write32(kDevice, 0x2605fc);
    if (ctx->eax == 0) return Ret(ctx);
    Call(ctx, kExitLogComposeReturn, static_wide_text_compose);
    CallCdecl(ctx, kExitLogLineReturn, output_device_logf_event, kDevice, 760, 0x260600, ctx->eax);
    ctx->ecx = Read32(kInner);
    if (ctx->ecx != 0) CallThiscall(ctx, kExitLogDestroyReturn, VirtualTarget(ctx->ecx, 0), ctx->ecx, 1);
    Write32(kInner, 0);
    return Ret(ctx);
}

// ---- exit-time array destructors carried in line ----

GUEST_EXTERN(0x3d010, string_record44_array_remove);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
// The description gives no return addresses for the calls of the carried bodies;
// these are chosen after the exit routine.
constexpr DestructorSite kNameArrayExit{4, 0x19aab8, 0x1aeb4c, 0x1aeb4d, 0x1aeb4e, 0x1aeb4f};
constexpr uint32_t kElem44RemoveReturn = 0x1aebcc, kElem44FreeReturn = 0x1aebcd;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1aeb40, name_array_exit_destructor) {
    ctx->ecx = 0x381030;
    DynArrayDestructorBody(ctx, kNameArrayExit, kFromStart);
}

// The same frame; the records' own remove routine destroys and removes them.
GUEST_FUNCTION(0x1aebc0, elem44_array_exit_destructor) {
    ctx->ecx = 0x385140;
    GuardFrameEnterNoFp(ctx, 0x19b338);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, kElem44RemoveReturn, string_record44_array_remove, ctx->esi, 0, Read32(ctx->esi + 4));
    SetStack(ctx, 0x14, 0xFFFFFFFF);
    ctx->eax = Read32(ctx->esi);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        Push(ctx, ctx->eax);
        ctx->edx = Read32(ctx->ecx);
        Call(ctx, kElem44FreeReturn, Read32(ctx->edx + 8));
    }
    Write32(ctx->esi, 0);
    Write32(ctx->esi + 8, 0);
    Write32(ctx->esi + 4, 0);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
