// The 2,556-byte actor's core: its three one-parameter event thunks, the walk that hands
// each attached object to its class, its tick (the engine's actor tick, then the attached
// objects' own ticks), the script natives that attach and detach objects, its class's
// static constructor (the layout check) and the iterator native over the objects attached
// to the level's 2,556-byte actors.
//
// The natives and the static constructor run under host guards (their frame handlers are
// not given): the natives in the script form (name text, then the script position), the
// static constructor in the plain form. The attach and detach natives' catch funclets are
// the file's guard continuations. Of those of the static constructor and of the iterator,
// which nothing reaches, the name funclets are the plain and the script form; their text
// rethrows, whose slots are not known, stop the program naming their address. The calls'
// return addresses are chosen inside each routine.
#include "guest/game/actors/actor2556.h"
#include "guest/game/actors/attached_objects.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x569b0, object48_a_destroy_and_link);  // queues the object on the level, destroyed
GUEST_EXTERN(0xabed0, actor_tick);
GUEST_EXTERN(0x1395a0, object72_t_tick);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
using namespace object72_t;

// Actor fields.
constexpr uint32_t kFlags392 = 392, kMoveMode = 452, kItemRole = 453, kGateObject = 504, kLevel = 508,
                   kZoneIndex = 548;
constexpr uint32_t kTickStopped = 0x8000, kZoneGated = 0x4000;
constexpr uint32_t kGateByte = 1680;  // of the object at +504
// The level and its model: the actor array {data, count}, the level's time, the zone
// table's 24-byte records inside the model (the f32 at +4 of record n at +336 + 24n).
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelModel = 140, kLevelTime = 208;
constexpr uint32_t kZoneRecordValue = 336, kZoneRecordBytes = 24;
constexpr uint32_t kGateSlack = 0x24d0f8;  // f64

constexpr uint32_t kClassItemSlot = 31;  // the attached object's class's virtual for it

// The warnings the list natives log on the script frame.
constexpr uint32_t kAlreadyAttachedText = 0x2594a4, kNotAttachedText = 0x2595e4, kNotOuterText = 0x2595a0,
                   kNotInListText = 0x259564;

// Whether the zone lets the attached objects tick: always, unless the actor is gated by its
// zone (+392 bit 0x4000, movement mode 5 or 0) and the level's time is more than [[K]] past
// its zone record's value; then the gate object's byte decides.
bool ZoneGateOpen(uint32_t actor) {
    const uint32_t mode = Read8(actor + kMoveMode);
    if ((Read32(actor + kFlags392) & kZoneGated) == 0 || (mode != 5 && mode != 0)) return true;
    const uint32_t level = Read32(actor + kLevel);
    const uint32_t record = Read32(level + kLevelModel) + kZoneRecordValue + kZoneRecordBytes * Read8(actor + kZoneIndex);
    const double past = ReadF64(level + kLevelTime) - ReadF32(record);
    if (!(past > ReadF64(kGateSlack))) return true;
    return Read8(Read32(actor + kGateObject) + kGateByte) != 0;
}

// this-call (a1, a2), ret 8: eax = actor_tick's result. esi = the actor, edi = that
// result, ebx the attached object being ticked; the saved ebx, esi and edi lie below the
// return address (a1 at [esp+16], a2 at [esp+20]).
// Entry 1 (0x134d9e): actor_tick has returned, eax = its result, esi = the actor, the
// three registers saved.
void actor2556_tick_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto result_kept;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x134d9e, actor_tick, ctx->esi, Stack(ctx, 16), Stack(ctx, 20));
result_kept:
    ctx->edi = ctx->eax;
    if ((Read32(ctx->esi + kFlags392) & kTickStopped) == 0 && ZoneGateOpen(ctx->esi) &&
        Read32(ctx->esi + actor2556::kAttachedHead) != 0 && Read8(ctx->esi + kItemRole) == 4 &&
        Stack(ctx, 20) != 1 && Stack(ctx, 20) != 3 && ctx->edi != 0) {
        for (ctx->ebx = Read32(ctx->esi + actor2556::kAttachedHead); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + kNext)) {
            CallThiscall(ctx, 0x134e33, object72_t_tick, ctx->ebx, Stack(ctx, 16), Stack(ctx, 20));
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// The warning `text` on the script frame (an output device).
void FrameWarning(GuestContext* ctx, const RecordNative& n, uint32_t text, uint32_t call) {
    CallThiscall(ctx, n.At(call), output_device_log, n.frame, text);
}
// The detach event to the object, then its hand-over to the actor's level.
void DetachAndQueue(GuestContext* ctx, const RecordNative& n, uint32_t object, uint32_t call) {
    SendObjectEvent(ctx, object, kDetachEvent, 0, n.At(call), n.At(call + 1));
    CallThiscall(ctx, n.At(call + 2), object48_a_destroy_and_link, object, Read32(n.object + kLevel));
}

constexpr ClassLayoutRow kActor2556Layout{kActor2556Class, actor2556::kInstanceBytes, 0x259870, actor2556::kSourceFile,
                                          37, 0x25985c, 0x259844, actor2556::kAttachedHead};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x134a30, actor_event_449aec_call) { EventThunkWithArgument(ctx, 0x134a30, 0x449aec); }
GUEST_FUNCTION(0x134a60, actor_event_449ab0_call) { EventThunkWithArgument(ctx, 0x134a60, 0x449ab0); }
GUEST_FUNCTION(0x134a90, actor_event_449af4_call) { EventThunkWithArgument(ctx, 0x134a90, 0x449af4); }

// this-call, plain ret: each attached object, in list order, passed to its class's virtual
// slot 31 (a this-call on the class with the object). esi walks the list.
GUEST_FUNCTION(0x134d50, actor2556_items_class_callback) {
    Push(ctx, ctx->esi);
    for (ctx->esi = Read32(ctx->ecx + actor2556::kAttachedHead); ctx->esi != 0; ctx->esi = Read32(ctx->esi + kNext)) {
        const uint32_t cls = Read32(ctx->esi + kObjectClass);
        CallThiscall(ctx, 0x134d64, VirtualTarget(cls, kClassItemSlot), cls, ctx->esi);
        YieldCheck(ctx);
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x134d80, actor2556_tick) { actor2556_tick_body(ctx, 0); }
GUEST_ENTRY(0x134d9e, actor2556_tick_134d9e) { actor2556_tick_body(ctx, 1); }

// (object): the object joins the head of the attached list and gets the attach event; an
// object already on a list is refused with a warning.
GUEST_FUNCTION(0x136dd0, actor2556_native_attach_object) {
    const RecordNative n = NativeEnter(ctx, 0x136dd0, 4, NativeGuard::kScript, 0x25946c);
    const uint32_t object = NativeOnlyParam(ctx, n);
    if (object == 0) return NativeLeave(ctx, n);
    if ((Read32(object + kFlags) & kAttached) != 0) {
        FrameWarning(ctx, n, kAlreadyAttachedText, 1);
        return NativeLeave(ctx, n);
    }
    const uint32_t head = n.object + actor2556::kAttachedHead;
    Write32(object + kNext, Read32(head));
    Write32(head, object);
    Write32(object + kFlags, Read32(object + kFlags) | kAttached);
    SendObjectEvent(ctx, object, kAttachEvent, 0, n.At(2), n.At(3));
    NativeLeave(ctx, n);
}

// (object): an attached object whose outer is this actor leaves the list, loses its mark,
// gets the detach event and is handed to the level. One marked but missing from this
// actor's list is reported and still detached.
GUEST_FUNCTION(0x136f00, actor2556_native_detach_object) {
    const RecordNative n = NativeEnter(ctx, 0x136f00, 4, NativeGuard::kScript, 0x2594dc);
    const uint32_t object = NativeOnlyParam(ctx, n);
    if (object == 0) return NativeLeave(ctx, n);
    if ((Read32(object + kFlags) & kAttached) == 0) {
        FrameWarning(ctx, n, kNotAttachedText, 1);
        return NativeLeave(ctx, n);
    }
    if (Read32(object + kObjectOuter) != n.object) {
        FrameWarning(ctx, n, kNotOuterText, 2);
        return NativeLeave(ctx, n);
    }
    const uint32_t head = n.object + actor2556::kAttachedHead;
    if (Read32(head) == object) {
        Write32(head, Read32(object + kNext));
    } else {
        uint32_t before = Read32(head);
        while (before != 0 && Read32(before + kNext) != object) {
            before = Read32(before + kNext);
            YieldCheck(ctx);
        }
        if (before != 0)
            Write32(before + kNext, Read32(object + kNext));
        else
            FrameWarning(ctx, n, kNotInListText, 3);
    }
    Write32(object + kNext, 0);
    Write32(object + kFlags, Read32(object + kFlags) & ~kAttached);
    DetachAndQueue(ctx, n, object, 4);
    NativeLeave(ctx, n);
}

// (): every attached object, newest first, leaves the list, gets the detach event and is
// handed to the level; the objects keep their mark and link words.
GUEST_FUNCTION(0x1370a0, actor2556_native_detach_all_objects) {
    const RecordNative n = NativeEnter(ctx, 0x1370a0, 0, NativeGuard::kScript, 0x259614);
    ScriptNativeEndParameters(n.frame);
    const uint32_t head = n.object + actor2556::kAttachedHead;
    while (Read32(head) != 0) {
        const uint32_t object = Read32(head);
        Write32(head, Read32(object + kNext));
        DetachAndQueue(ctx, n, object, 0);
        YieldCheck(ctx);
    }
    NativeLeave(ctx, n);
}

// The class's static constructor: its property size must be 2,556 bytes and its first
// script property must lie at +2480, right after the actor2480 part.
GUEST_FUNCTION(0x138bb0, actor2556_check_layout) {
    HostGuardEnter(ctx, 0x259820);
    ClassLayoutCheck(ctx, kActor2556Layout, 0x138bb0);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x138cff, actor2556_check_layout_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x138d13, actor2556_check_layout_unwind_funclet, 0x259820);

// (class, out object): for each of the level's 2,556-byte actors in array order, the first
// object on its attached list whose class is exactly the class; the script's loop body runs
// once per object yielded.
GUEST_FUNCTION(0x138ec0, actor2556_native_for_each_attached) {
    const RecordNative n = NativeEnter(ctx, 0x138ec0, 8, NativeGuard::kScript, 0x2599a4);
    NativeParam(ctx, n, n.locals, 0, 0);
    Write32(n.locals + 4, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals + 4, 1);
    ScriptNativeEndParameters(n.frame);
    const uint32_t cls = Read32(n.locals);
    uint32_t i = 0;
    RunIterator(ctx, n, out, 4, [&] {
        Write32(out, 0);
        const uint32_t level = Read32(n.object + kLevel);
        while (S32(i) < S32(Read32(level + kLevelActorCount))) {
            const uint32_t actor = Read32(Read32(level + kLevelActors) + 4 * i++);
            if (actor != 0) {
                ClassGetInline(ctx, kActor2556Class, n.At(2), n.At(3));
                if (ClassChainHolds(ctx, Read32(actor + kObjectClass), ctx->eax)) {
                    for (uint32_t o = Read32(actor + actor2556::kAttachedHead); o != 0; o = Read32(o + kNext)) {
                        if (Read32(o + kObjectClass) == cls) {
                            Write32(out, o);
                            return true;
                        }
                        YieldCheck(ctx);
                    }
                }
            }
            YieldCheck(ctx);
        }
        return false;
    });
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x139094, actor2556_native_for_each_attached_rethrow_funclet);
// The native's script frame is its first stack argument, at ebp+8.
GUEST_FUNCTION(0x1390a8, actor2556_native_for_each_attached_unwind_funclet) {
    GuardUnwindScriptFunclet<0x1390a8, 0x2599a4, 8>(ctx, object_full_name, error_history_append_unwind,
                                                    guest_cxx_throw);
}
