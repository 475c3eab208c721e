// Changing an object's state: find the state record by name (675 asks for the first state
// flagged 0x2), tell the old state it is being left (event 317), install the new state
// with its probe mask, and tell it that it has been entered (event 316). An event that
// itself changes the state wins: the outer change then stops and answers 2.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x21da0, state_iterator_next);
GUEST_EXTERN(0x37300, object_find_state_node);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kObjectStateFrame = 12, kObjectFlags = 28, kObjectClass = 36;
constexpr uint32_t kChangeDone = 0x1000, kLeaving = 0x2000;
constexpr uint32_t kStateFrameNode = 4, kStateFrameCode = 12, kStateFrameState = 24;
constexpr uint32_t kStateFrameProbeLow = 28, kStateFrameProbeHigh = 32, kStateFrameCleared = 36;
constexpr uint32_t kStateName = 32, kStateChildren = 56, kStateProbes = 112, kStateProbeAllow = 120;
constexpr uint32_t kStateFlags = 128, kSelectedState = 0x2;
constexpr uint32_t kLeaveEvent = 317, kEnterEvent = 316, kFlaggedStateRequest = 675;
constexpr uint32_t kAlwaysChangeName = 0x38103c;
constexpr uint32_t kEventSlot = 4;
constexpr uint32_t kChangeStateName = 0x22f8c0;

// Sends `event` through the object's event operation: look-up, then slot 4 (function, 0, 0).
void SendStateEvent(GuestContext* ctx, uint32_t object, uint32_t event, uint32_t find_return, uint32_t run_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, object, event, 0);
    CallThiscall(ctx, run_return, VirtualTarget(object, kEventSlot), object, ctx->eax, 0, 0);
}
}  // namespace
}  // namespace guest

// this-call on a game object (state name), ret 4 -> eax 0 (no state frame, or now in no
// state), 1 (installed) or 2 (an event changed the state again). Registers: esi = object,
// edi = state frame, ebx = requested name, ebp = new state; the field iterator at [esp].
// Entries 1 (0x23d5f) and 2 (0x23f32) are the closing sequences answering 0 and 1 with
// those four registers pushed and the iterator on the stack (no guard open). The routine's
// frame handler has no address here, so its guard is a host guard, between the pushes and
// the iterator, that adds its name when an exception passes, as its funclets below do.
namespace guest {
static void object_change_state_body(GuestContext* ctx, int entry) {
    uint32_t klass = 0, old_name = 0;
    const bool guarded = entry == 0;
    switch (entry) {
        case 1: goto answer_0;
        case 2: goto answer_1;
        default: break;
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, kChangeStateName);
    ctx->esp -= 8;
    ctx->esi = ctx->ecx;
    ctx->ebx = Stack(ctx, 0x1C + kHostGuardBytes);
    ctx->edi = Read32(ctx->esi + kObjectStateFrame);
    if (ctx->edi == 0) goto answer_0;
    Write32(ctx->edi + kStateFrameCleared, 0);
    klass = Read32(ctx->esi + kObjectClass);
    old_name = Read32(ctx->edi + kStateFrameState) == klass ? 0 : Read32(Read32(ctx->edi + kStateFrameState) + kStateName);
    ctx->ebp = 0;
    if (ctx->ebx == kFlaggedStateRequest) {
        SetStack(ctx, 0, klass);
        SetStack(ctx, 4, Read32(klass + kStateChildren));
        for (;;) {
            CallThiscall(ctx, 0x23dae, state_iterator_next, ctx->esp);
            if (Stack(ctx, 0) == 0) break;
            if ((Read8(Stack(ctx, 4) + kStateFlags) & kSelectedState) != 0) {
                ctx->ebp = Stack(ctx, 4);
                ctx->ebx = Read32(ctx->ebp + kStateName);
                break;
            }
            SetStack(ctx, 4, Read32(Stack(ctx, 4) + 44));
            YieldCheck(ctx);
        }
    } else {
        CallThiscall(ctx, 0x23de2, object_find_state_node, ctx->esi, ctx->ebx);
        ctx->ebp = ctx->eax;
    }
    if (ctx->ebp == 0) {
        ctx->ebx = 0;
        ctx->ebp = klass;
    }
    {
        const bool reentry = ctx->ebx == old_name && ctx->ebx != Read32(kAlwaysChangeName);
        if (!reentry && old_name != 0) {
            CallThiscall(ctx, 0x23e2e, object_is_probing, ctx->esi, kLeaveEvent);
            if (ctx->eax != 0 && (Read32(ctx->esi + kObjectFlags) & kLeaving) == 0) {
                Write32(ctx->esi + kObjectFlags, (Read32(ctx->esi + kObjectFlags) & ~kChangeDone) | kLeaving);
                SendStateEvent(ctx, ctx->esi, kLeaveEvent, 0x23e5a, 0x23e6a);
                Write32(ctx->esi + kObjectFlags, Read32(ctx->esi + kObjectFlags) & ~kLeaving);
                if ((Read32(ctx->esi + kObjectFlags) & kChangeDone) != 0) goto answer_2;
            }
        }
        Write32(ctx->edi + kStateFrameNode, ctx->ebp);
        Write32(ctx->edi + kStateFrameState, ctx->ebp);
        Write32(ctx->edi + kStateFrameCode, 0);
        Write32(ctx->edi + kStateFrameProbeLow,
                (Read32(klass + kStateProbes) | Read32(ctx->ebp + kStateProbes)) & Read32(ctx->ebp + kStateProbeAllow));
        Write32(ctx->edi + kStateFrameProbeHigh, (Read32(klass + kStateProbes + 4) | Read32(ctx->ebp + kStateProbes + 4)) &
                                                     Read32(ctx->ebp + kStateProbeAllow + 4));
        if (ctx->ebx == 0) goto answer_0;
        if (!reentry) {
            CallThiscall(ctx, 0x23ef0, object_is_probing, ctx->esi, kEnterEvent);
            if (ctx->eax != 0) {
                Write32(ctx->esi + kObjectFlags, Read32(ctx->esi + kObjectFlags) & ~kChangeDone);
                SendStateEvent(ctx, ctx->esi, kEnterEvent, 0x23f0c, 0x23f1c);
                if ((Read32(ctx->esi + kObjectFlags) & kChangeDone) != 0) goto answer_2;
            }
        }
        Write32(ctx->esi + kObjectFlags, Read32(ctx->esi + kObjectFlags) | kChangeDone);
    }
answer_1:
    ctx->eax = 1;
    goto leave;
answer_2:
    ctx->eax = 2;
    goto leave;
answer_0:
    ctx->eax = 0;
leave:
    ctx->esp += 8;
    if (guarded) HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x23d30, object_change_state) { object_change_state_body(ctx, 0); }
GUEST_ENTRY(0x23d5f, object_change_state_23d5f) { object_change_state_body(ctx, 1); }
GUEST_ENTRY(0x23f32, object_change_state_23f32) { object_change_state_body(ctx, 2); }
// Decodes inside the state look-up and the leave event; nothing says what they do.
GUEST_UNTRANSLATED_ENTRY(0x23d97, object_change_state_23d97);
GUEST_UNTRANSLATED_ENTRY(0x23e1b, object_change_state_23e1b);
GUEST_RETHROW_FUNCLET(0x23f47, object_change_state_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x23f5b, object_change_state_unwind_funclet, guest::kChangeStateName);
