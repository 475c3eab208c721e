// Planted faults of the calling-convention check: plain calls of routines that pop argument
// words the caller did not push (each "expect:" line must be reported there, and no other
// line of this file).
#include "runtime/kit/kit.h"

// stdcall (a), ret 4.
GUEST_FUNCTION(0xc500, pops_one_word) {
    ctx->eax = Arg(ctx, 0);
    return Ret(ctx, 4);
}
// stdcall (a, b), ret 8.
GUEST_FUNCTION(0xc510, pops_two_words) {
    ctx->eax = Arg(ctx, 0) ^ Arg(ctx, 1);
    return Ret(ctx, 8);
}
// Returns with ret 4 or a plain ret, as its flag says.
GUEST_FUNCTION(0xc520, pops_one_word_or_none) {
    if (Read32(0xc5f0) != 0) return Ret(ctx, 4);
    return Ret(ctx);
}
// cdecl, plain ret.
GUEST_FUNCTION(0xc530, pops_nothing) {
    ctx->eax = 0xc5f4;
    return Ret(ctx);
}

namespace guest {
namespace {
// Its caller pushed the word the routine pops.
void ReleaseWithPushedWord(GuestContext* ctx, uint32_t return_address) {
    Call(ctx, return_address, pops_one_word);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xc540, plain_calls_short) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    CallStdcall(ctx, 0xc545, pops_one_word, 1u);
    // the saved registers are not the routine's argument
    if (Read32(0xc5f8) != 0) Call(ctx, 0xc54a, pops_one_word);  // expect: calling-convention
    Push(ctx, 1u);
    Call(ctx, 0xc54f, pops_two_words);  // expect: calling-convention
    Call(ctx, 0xc554, 0xc500u);  // expect: calling-convention
    if (Read32(0xc5fc) != 0)
        Push(ctx, 2u);
    else
        Push(ctx, 3u);
    Call(ctx, 0xc559, pops_two_words);  // expect: calling-convention
    ctx->esp -= 4;
    Call(ctx, 0xc55e, pops_two_words);  // expect: calling-convention
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0xc560, plain_calls_clean) {
    Push(ctx, 1u);
    Push(ctx, 2u);
    Call(ctx, 0xc565, pops_two_words);
    PushArgs(ctx, 1u, 2u);
    Call(ctx, 0xc56a, 0xc510u);
    ctx->esp -= 4;  // a slot the next call fills, the argument of the call after it
    ctx->ecx = ctx->esp;
    CallStdcall(ctx, 0xc56f, pops_one_word, 4u);
    Call(ctx, 0xc574, pops_one_word);
    Call(ctx, 0xc579, pops_nothing);
    Call(ctx, 0xc57e, pops_one_word_or_none);  // not judged: it may pop nothing
    Push(ctx, 5u);
    guest::ReleaseWithPushedWord(ctx, 0xc580);
    for (uint32_t i = 0; i < 2; ++i) Push(ctx, i);
    Call(ctx, 0xc583, pops_two_words);  // not checked: the loop's words are not counted
    if (Read32(0xc5f8) != 0) {
        Push(ctx, 6u);
        Call(ctx, 0xc58d, pops_one_word);
    }
    return Ret(ctx);
}

// An entry into the middle of the routine above, at its call with the word already pushed.
GUEST_ENTRY(0xc588, plain_calls_clean_c588) {
    Call(ctx, 0xc58d, pops_one_word);
    return Ret(ctx);
}

// A thunk that lifts its return address off and passes its own argument on.
GUEST_FUNCTION(0xc590, plain_call_forwards) {
    const uint32_t back = Pop(ctx);
    Call(ctx, 0xc596, pops_one_word);
    Push(ctx, back);
    return Ret(ctx);
}

// This-calls of virtual slots the unit names: the slot of a name takes the words most of its
// calls pass (kSlotPlace and kPlaceSlot are one name).
namespace guest {
namespace {
constexpr uint32_t kSlotPlace = 36, kPlaceSlot = 36, kSlotTrace = 36, kSlotOpen = 5, kOpenSlot = 5;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xc5a0, virtual_slot_calls) {
    const uint32_t level = Read32(0xc5e0);
    CallThiscall(ctx, 0xc5a5, VirtualTarget(level, kSlotPlace), level, 1u, 2u);
    CallThiscall(ctx, 0xc5aa, VirtualTarget(level, kSlotPlace), level, 3u, 4u);
    CallThiscall(ctx, 0xc5af, VirtualTarget(level, kPlaceSlot), level, 5u);  // expect: calling-convention
    PushArgs(ctx, 6u, 7u);
    CallThiscall(ctx, 0xc5b4, VirtualTarget(level, kPlaceSlot), level);  // its words pushed before it
    CallThiscall(ctx, 0xc5b9, VirtualTarget(level, kSlotTrace), level, 8u);  // another name: another routine
    CallThiscall(ctx, 0xc5be, VirtualTarget(level, kSlotOpen), level, 9u);  // no count most calls pass
    CallThiscall(ctx, 0xc5c3, VirtualTarget(level, kOpenSlot), level);
    return Ret(ctx);
}
