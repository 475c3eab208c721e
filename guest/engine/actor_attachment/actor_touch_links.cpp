// The links between actors that scripts watch: ending and beginning a touch, the owner
// and the base. Every change is told to the actors concerned as a script event (the
// function looked up by name on the target, then the target's event slot). Touch events are
// charged to the level's touch-cycle counter. Return addresses are chosen inside each
// routine, in the order of its steps.
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x6a840, actor_touch_list_remove);
GUEST_EXTERN(0x6cdd0, actor_touch_list_insert);

namespace guest {
namespace {
constexpr uint32_t kActorPackage = 0x230498;
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kActorPackage};

constexpr uint32_t kActorSourceFile = 0x23ff18;
constexpr uint32_t kOtherIsNotActorExpression = 0x23fffc;  // the touch removal's assertion
constexpr uint32_t kTimingFlag = 0x2c5180;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kBaseLogFormat = 0x24004c;

constexpr uint32_t kObjectClass = 36;
constexpr uint32_t kActorFlags392 = 392, kActorFlags394 = 394, kActorFlags448 = 448, kActorMode = 452,
                   kActorOwner = 460, kActorLevel = 508, kActorBase = 536, kActorAttachments = 556,
                   kActorTouching = 576, kActor2148Flags = 1092;
constexpr uint32_t kLevelTouchCycles = 4448;
constexpr uint32_t kTouchSlots = 4;
constexpr uint32_t kEventSlot = 4;

// Event names.
constexpr uint32_t kTouchEnded = 0x448724, kOwnerLost = 0x448654, kOwnerGained = 0x448608,
                   kOnFixedBase = 0x44873c, kBaseLost = 0x4485c8, kBaseGained = 0x448594,
                   kBaseChanged = 0x448598, kTouchBegun = 0x448710;

// Frame: [ebp-0x14] and [ebp-0x18] the guard's throw and catch slots (the funclets read
// them), [ebp-0x1c] an event's one-word parameter block.
constexpr uint32_t kGuardLocals = 16;
constexpr uint32_t kEventParameter = 0x1c;

uint32_t Slot(uint32_t actor, uint32_t j) { return actor + kActorTouching + 4 * j; }

// Sends `target` the event named at `name_global`, with a parameter block holding
// `parameter` or, when `with_parameter` is false, none. The lookup's result, 0 included,
// goes to the event slot.
void SendEvent(GuestContext* ctx, uint32_t target, uint32_t name_global, bool with_parameter, uint32_t parameter,
               uint32_t find_return, uint32_t event_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, target, Read32(name_global), 0u);
    uint32_t block = 0;
    if (with_parameter) {
        block = ctx->ebp - kEventParameter;
        Write32(block, parameter);
    }
    CallThiscall(ctx, event_return, VirtualTarget(target, kEventSlot), target, ctx->eax, block, 0u);
}

// The low half of the time-stamp counter while cycle counting is on, else 0.
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
// Timing start and stop on the actor's level (read afresh each time: script code runs in
// between). An actor without a level has no counter to charge: nothing is written then,
// where the guest would write at address 4448.
void TouchTimingStart(GuestContext* ctx, uint32_t actor) {
    const uint32_t reading = CycleReading(ctx);
    const uint32_t level = Read32(actor + kActorLevel);
    if (level != 0) Write32(level + kLevelTouchCycles, Read32(level + kLevelTouchCycles) - reading);
}
void TouchTimingStop(GuestContext* ctx, uint32_t actor) {
    const uint32_t level = Read32(actor + kActorLevel);
    const uint32_t reading = CycleReading(ctx);
    if (level != 0) Write32(level + kLevelTouchCycles, Read32(level + kLevelTouchCycles) + (reading - 34));
}

// An actor whose +392 has 0x800000 set and 0x200 clear stays out of the base bookkeeping.
bool KeepsBaseBookkeeping(uint32_t actor) { return (Read32(actor + kActorFlags392) & 0x800200) != 0x800000; }

// The actor's class chain holds actor2148_b (registered and linked on first use).
bool IsActor2148B(GuestContext* ctx, uint32_t actor, uint32_t reg_return, uint32_t link_return) {
    ClassGetInline(ctx, kActor2148B, reg_return, link_return);
    return ClassChainHolds(ctx, Read32(actor + kObjectClass), ctx->eax);
}
}  // namespace
}  // namespace guest

// ---- ending a touch, the owner and the base ----

// this-call (other, quiet), ret 8: the first slot of the actor that holds other, then the
// first slot of other that holds the actor, is cleared, each inside a timed section with
// the touch-end event to its owner (the actor's own event only when quiet is 0). esi = the
// actor, edi = other, ebx = the slot index.
namespace guest {
static void actor_touch_list_remove_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto frame_locals;
    GuardFrameEnter(ctx, 0x19d180, kGuardLocals);
    goto frame_open;
frame_locals:  // 0x6a855: the registration pushed, before its link; the decoded byte additions are left out
    GuardFrameLocals(ctx, kGuardLocals);
frame_open:
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == ctx->esi)
        CallCdecl(ctx, 0x6a87e, guest_assert_fail, kOtherIsNotActorExpression, kActorSourceFile, 1317u);
    for (ctx->ebx = 0; ctx->ebx < kTouchSlots; ++ctx->ebx) {
        if (Read32(Slot(ctx->esi, ctx->ebx)) == ctx->edi) {
            TouchTimingStart(ctx, ctx->esi);
            Write32(Slot(ctx->esi, ctx->ebx), 0);
            if (Read32(ctx->ebp + 0xC) == 0) SendEvent(ctx, ctx->esi, kTouchEnded, true, ctx->edi, 0x6a8d4, 0x6a8e8);
            TouchTimingStop(ctx, ctx->esi);
            break;
        }
        YieldCheck(ctx);
    }
    for (ctx->ebx = 0; ctx->ebx < kTouchSlots; ++ctx->ebx) {
        if (Read32(Slot(ctx->edi, ctx->ebx)) == ctx->esi) {
            TouchTimingStart(ctx, ctx->esi);
            Write32(Slot(ctx->edi, ctx->ebx), 0);
            SendEvent(ctx, ctx->edi, kTouchEnded, true, ctx->esi, 0x6a968, 0x6a97c);
            TouchTimingStop(ctx, ctx->esi);
            break;
        }
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x6a840, actor_touch_list_remove) { actor_touch_list_remove_body(ctx, 0); }
// ebp set and the registration (state, handler, old head) pushed, not yet linked.
GUEST_ENTRY(0x6a855, actor_touch_list_remove_6a855) { actor_touch_list_remove_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6a9d6, actor_touch_list_remove_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6a9ea, actor_touch_list_remove_unwind_funclet, 0x23ffd8);

// this-call (new owner), ret 4: the old owner is told it lost the actor and the new one
// that it gained it, without comparing the two. esi = the actor, edi = the new owner.
GUEST_FUNCTION(0x6aa10, actor_set_owner) {
    GuardFrameEnter(ctx, 0x19d190, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->eax = Read32(ctx->esi + kActorOwner);
    if (ctx->eax != 0) SendEvent(ctx, ctx->eax, kOwnerLost, true, ctx->esi, 0x6aa4b, 0x6aa5c);
    Write32(ctx->esi + kActorOwner, ctx->edi);
    if (ctx->edi != 0) SendEvent(ctx, ctx->edi, kOwnerGained, true, ctx->esi, 0x6aa79, 0x6aa8a);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x6aaa5, actor_set_owner_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6aab9, actor_set_owner_unwind_funclet, 0x240008);

// this-call (new base, notify), ret 8: refused silently for a fixed base, a base chain that
// leads back to the actor or the same base; otherwise the old base loses one attachment
// and the new one gains one (each unless it stays out of the bookkeeping), with their
// events and a log line. esi = the actor, edi = the new base.
GUEST_FUNCTION(0x6aae0, actor_set_base) {
    GuardFrameEnter(ctx, 0x19d1a0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    if ((Read8(ctx->esi + kActorFlags394) & 1) != 0 && ctx->edi != 0 && (Read32(ctx->edi + kActorFlags448) & 0x8000) != 0)
        SendEvent(ctx, ctx->esi, kOnFixedBase, false, 0, 0x6ab2a, 0x6ab38);
    if ((Read32(ctx->esi + kActorFlags448) & 0x100) != 0) goto done;
    for (ctx->eax = ctx->edi; ctx->eax != 0; ctx->eax = Read32(ctx->eax + kActorBase)) {
        if (ctx->eax == ctx->esi) goto done;
        YieldCheck(ctx);
    }
    ctx->ebx = Read32(ctx->esi + kActorBase);
    if (ctx->edi == ctx->ebx) goto done;
    if (ctx->ebx != 0 && KeepsBaseBookkeeping(ctx->ebx)) {
        Write8(ctx->ebx + kActorAttachments, static_cast<uint8_t>(Read8(ctx->ebx + kActorAttachments) - 1));
        SendEvent(ctx, ctx->ebx, kBaseLost, true, ctx->esi, 0x6abc0, 0x6abd1);
    }
    Write32(ctx->esi + kActorBase, ctx->edi);
    if (ctx->edi != 0 && KeepsBaseBookkeeping(ctx->edi)) {
        CallThiscall(ctx, 0x6abf6, object_path_name, ctx->edi, 0u, 0u);
        Push(ctx, ctx->eax);
        CallThiscall(ctx, 0x6ac02, object_path_name, ctx->esi, 0u, 0u);
        Push(ctx, ctx->eax);
        Push(ctx, kBaseLogFormat);
        Push(ctx, Read32(kLogDeviceGlobal));
        Call(ctx, 0x6ac14, output_device_logf);
        ctx->esp += 16;
        Write8(ctx->edi + kActorAttachments, static_cast<uint8_t>(Read8(ctx->edi + kActorAttachments) + 1));
        SendEvent(ctx, ctx->edi, kBaseGained, true, ctx->esi, 0x6ac2a, 0x6ac3b);
    }
    if (Read32(ctx->ebp + 0xC) != 0) SendEvent(ctx, ctx->esi, kBaseChanged, false, 0, 0x6ac50, 0x6ac5e);
done:
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x6ac6f, actor_set_base_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6ac83, actor_set_base_unwind_funclet, 0x24002c);

// ---- beginning a touch ----

// The actor in edi, [ebp+8] = other (the caller pops it); eax = 1 when other is listed (or
// no room could be made), 0 when the touch-begin event took it out again. A full list makes
// room by ending touches: every actor in movement mode 0; failing that (and only for an
// actor2148_b other), the first that is not an actor2148_b; failing that (and only when
// other has bit 1 of +1092), the first without that bit. edi = the actor, esi = other,
// ebx = the free slot (-1 for none).
namespace guest {
static void actor_touch_list_insert_body(GuestContext* ctx, int entry) {
    uint32_t j = 0, slot_actor = 0;
    if (entry == 1) goto store;
    GuardFrameEnter(ctx, 0x19d270, kGuardLocals);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    // These assertions are meant not to return; where the error device lets one come back the
    // routine goes on, but not with an actor or other of 0, whose fields the rest would read
    // (the slots of actor 0, the class of other 0, or the second insert into actor 0).
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x6cdfc, guest_assert_fail, 0x240380u, kActorSourceFile, 1214u);
        FailGuestState(ctx, 0x6cdd0, "touch entered into the slots of actor 0");
    }
    if (ctx->esi == 0) {
        CallCdecl(ctx, 0x6ce13, guest_assert_fail, 0x240378u, kActorSourceFile, 1215u);
        FailGuestState(ctx, 0x6cdd0, "touch with actor 0 entered");
    }
    if (ctx->esi == ctx->edi) CallCdecl(ctx, 0x6ce2a, guest_assert_fail, 0x240368u, kActorSourceFile, 1216u);
    ctx->ebx = 0xFFFFFFFFu;
    for (j = 0; j < kTouchSlots; ++j) {
        slot_actor = Read32(Slot(ctx->edi, j));
        if (slot_actor == 0) {
            ctx->ebx = j;
        } else if (slot_actor == ctx->esi) {
            ctx->eax = 1;
            goto leave;
        }
        YieldCheck(ctx);
    }
    if (ctx->ebx != 0xFFFFFFFFu) goto check_free;
    // Pass 1: every actor in movement mode 0. A slot that a touch-end event has emptied
    // meanwhile is skipped (the guest would assert on it).
    for (j = 0; j < kTouchSlots; ++j) {
        slot_actor = Read32(Slot(ctx->edi, j));
        if (slot_actor != 0) {
            CallThiscall(ctx, 0x6ce6b, object_is_valid, slot_actor);
            if (ctx->eax == 0) CallCdecl(ctx, 0x6ce80, guest_assert_fail, 0x240348u, kActorSourceFile, 1237u);
            slot_actor = Read32(Slot(ctx->edi, j));
            if (Read8(slot_actor + kActorMode) == 0) {
                CallThiscall(ctx, 0x6ce98, actor_touch_list_remove, ctx->edi, slot_actor, 0u);
                ctx->ebx = j;
            }
        }
        YieldCheck(ctx);
    }
    if (ctx->ebx != 0xFFFFFFFFu) goto check_free;
    if (!IsActor2148B(ctx, ctx->esi, 0x6cebf, 0x6cec9)) {
        ctx->eax = 1;
        goto leave;
    }
    // Pass 2: the first actor that is not an actor2148_b.
    for (j = 0; j < kTouchSlots; ++j) {
        slot_actor = Read32(Slot(ctx->edi, j));
        if (!IsActor2148B(ctx, slot_actor, 0x6cf0d, 0x6cf17)) {
            CallThiscall(ctx, 0x6cf3a, actor_touch_list_remove, ctx->edi, Read32(Slot(ctx->edi, j)), 0u);
            ctx->ebx = j;
            break;
        }
        YieldCheck(ctx);
    }
    if (ctx->ebx != 0xFFFFFFFFu) goto check_free;
    // Pass 3: only for an other with bit 1 of +1092; the first actor without it.
    if ((Read8(ctx->esi + kActor2148Flags) & 2) == 0) {
        ctx->eax = 1;
        goto leave;
    }
    for (j = 0; j < kTouchSlots; ++j) {
        slot_actor = Read32(Slot(ctx->edi, j));
        if (!IsActor2148B(ctx, slot_actor, 0x6cf8c, 0x6cf96) || (Read8(slot_actor + kActor2148Flags) & 2) == 0) {
            CallThiscall(ctx, 0x6cfdb, actor_touch_list_remove, ctx->edi, Read32(Slot(ctx->edi, j)), 0u);
            ctx->ebx = j;
            break;
        }
        YieldCheck(ctx);
    }
check_free:
    if (S32(ctx->ebx) < 0) {
        ctx->eax = 1;
        goto leave;
    }
store:  // 0x6d01a: the frame open, edi = the actor, ebx = the free slot
    Write32(Slot(ctx->edi, ctx->ebx), Read32(ctx->ebp + 8));
    TouchTimingStart(ctx, ctx->edi);
    SendEvent(ctx, ctx->edi, kTouchBegun, true, Read32(ctx->ebp + 8), 0x6d047, 0x6d05a);
    TouchTimingStop(ctx, ctx->edi);
    ctx->eax = Read32(Slot(ctx->edi, ctx->ebx)) == Read32(ctx->ebp + 8) ? 1 : 0;
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x6cdd0, actor_touch_list_insert) { actor_touch_list_insert_body(ctx, 0); }
// Inside an instruction of pass 3's slot loop; nothing says what its bytes do.
GUEST_UNTRANSLATED_ENTRY(0x6cfaa, actor_touch_list_insert_6cfaa);
GUEST_ENTRY(0x6d01a, actor_touch_list_insert_6d01a) { actor_touch_list_insert_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6d0b4, actor_touch_list_insert_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6d0c8, actor_touch_list_insert_unwind_funclet, 0x240338);

// this-call (other), ret 4: other into the actor's slots and, when that reports 1, the
// actor into other's; eax = the last insert's result.
GUEST_FUNCTION(0x6d100, actor_touch_begin) {
    GuardFrameEnter(ctx, 0x19d280, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    Push(ctx, Read32(ctx->ebp + 8));
    ctx->edi = ctx->esi;
    Call(ctx, 0x6d135, actor_touch_list_insert);
    ctx->esp += 4;
    if (ctx->eax != 0) {
        Push(ctx, ctx->esi);
        ctx->edi = Read32(ctx->ebp + 8);
        Call(ctx, 0x6d145, actor_touch_list_insert);
        ctx->esp += 4;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x6d158, actor_touch_begin_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6d16c, actor_touch_begin_unwind_funclet, 0x240388);
