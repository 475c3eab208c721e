// The scripted objects that attach to a 2,556-byte actor: the class chain object48_a ->
// object72_t -> object88_d -> object316 with its registrations, links, internal
// constructors and destructors (all three lie within actor2148's class); object72_t's
// tick, state-code run and post-load, its script natives and latent-action polls, and the
// three classes' static constructor, which fills the event name globals and checks the
// class's layout.
//
// The image gives no frame handlers here: the registrations and the destructors register
// the host frame handler, and the guarded routines run under host guards (the post-load
// and the static constructor in the plain form, the state-code run in the object form, the
// five guarded natives in the script form). The name funclets of the plain and the script
// form append the routine's name (and the native's script position) to the error history
// and rethrow; the state-code run's, whose object slot in the frame is not known, and the
// text rethrows, which nothing reaches, stay untranslated. Return addresses are chosen
// inside each routine.
#include "guest/game/actors/attached_objects.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3b650, object_destroy_base);  // the object system's post-load step
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x520e0, object48_a_destruct);
GUEST_EXTERN(0x53bf0, cast_to_actor2148_b);
GUEST_EXTERN(0x69440, float_fields_nonzero_test);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kObject72TVtable = 0x25a098, kObject88DVtable = 0x25a0f0, kObject316Vtable = 0x25a258;
constexpr uint32_t kSourceFile = 0x25a1fc;
constexpr uint32_t kStaticConstruct = 0x13a9f0;  // the three classes' static constructor

constexpr ClassRow kObject72TRow{kObject72TClass, kObject48AParent, kActor2148Within, 72, 0, 0x25a2b2, 0x139ee0,
                                 kStaticConstruct, 0, kSourceFile, 31};
constexpr ClassRow kObject88DRow{kObject88DClass, kObject72TClass, kActor2148Within, 88, 0, 0x25a7a2, 0x13a8c0,
                                 kStaticConstruct, 0, kSourceFile, 32};
constexpr ClassRow kObject316Row{kObject316Class, kObject88DClass, kActor2148Within, 316, 0, 0x25a7ba, 0x13a8d0,
                                 kStaticConstruct, 0, kSourceFile, 33};

using namespace object72_t;

// The outer actor's fields that the waits read: its flag word (bits 3 and 4), two f32 the
// 631 wait compares, and a watched actor's flag word and f32.
constexpr uint32_t kOuterFlags = 40, kOuterValue72 = 72, kOuterEnd304 = 304;
constexpr uint32_t kWatchedFlags = 392, kWatchedValue = 1128;
constexpr uint32_t kOuterDone = 0x08, kOuterRestart = 0x10;

// Latent actions started here.
constexpr uint32_t kWaitOuter631 = 631, kSleep633 = 633, kWaitActor635 = 635, kWaitOuterLatent639 = 639;

// Game data.
constexpr uint32_t kSleepEndScale = 0x2311c8;  // f64: a sleep ends below the elapsed time times this
constexpr uint32_t kTimerOff = 0x2311d0;       // f64: a rate not above it is no timer
constexpr uint32_t kWatchedLimit = 0x22a038;   // f32
constexpr uint32_t kTickProbe = 336;           // the probe name of the tick event

// The script-cycle counters: the nesting of script entries, the switch, the total.
constexpr uint32_t kCycleNesting = 0x2c5154, kTimingSwitch = 0x2c5180, kCycleTotal = 0x2c2ee4;
constexpr uint32_t kMostStateChanges = 4;  // a run stops at the change after these
// The run's value area for its statements: its first word the copy of delta that the poll
// reads as its elapsed time. It spans 1,024 bytes, the largest value a statement writes (as
// in the interpreter's own statement loop), in place of a one-word local, so that no
// statement's value reaches the saved registers or the guard above it.
constexpr uint32_t kStatementValueArea = 0x400;

// The latent-action word of an object whose state frame may be missing (0 without one).
uint32_t LatentOrZero(uint32_t object) {
    const uint32_t frame = Read32(object + script_native_frame::kStateFrame);
    return frame != 0 ? Read32(frame + script_native_frame::kLatentAction) : 0;
}
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

// The names the static constructor fills, in its order (text, name global).
struct EventName {
    uint32_t text, global;
};
constexpr EventName kEventNames[] = {
    {0x231ff0, kAttachEvent}, {0x231fe0, kDetachEvent}, {0x25a698, 0x449ac4}, {0x25a66c, 0x449ab0},
    {0x25a654, 0x449ad0},     {0x25a638, 0x449aa8},     {0x25a60c, 0x449af4}, {0x25a5e0, 0x449aec},
    {0x231e54, kTickEvent},   {0x2320b4, kTimerEvent},
};
constexpr uint32_t kNameAddMarked = 2;  // find or add, and mark the name
// The name funclet of a guarded native: its script frame is its first stack argument, at ebp+8.
template <uint32_t Entry, uint32_t NameText>
[[noreturn]] void ScriptNameFunclet(GuestContext* ctx) {
    GuardUnwindScriptFunclet<Entry, NameText, 8>(ctx, object_full_name, error_history_append_unwind, guest_cxx_throw);
}
constexpr ClassLayoutRow kObject72TLayout{kObject72TClass, 72, 0x25a5a4, kSourceFile, 303, 0x25a598, 0x25a584, kNext};
}  // namespace
}  // namespace guest

// this-call: the vtable, the conditional destroy, then the parent's destructor.
GUEST_FUNCTION(0x1392b0, object72_t_destroy) {
    ObjectDestroyBody(ctx, GameDestructorRow(0x1392b0, kObject72TVtable, object48_a_destruct), 0);
}
// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x139300, object72_t_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x139300, 72, object72_t_destroy)); }

GUEST_FUNCTION(0x139320, object88_d_destroy) {
    ObjectDestroyBody(ctx, GameDestructorRow(0x139320, kObject88DVtable, object72_t_destroy), 0);
}
GUEST_FUNCTION(0x139370, object88_d_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x139370, 88, object88_d_destroy)); }

GUEST_FUNCTION(0x139390, class_link_object72_t) { ClassLinkInline(ctx, kObject72TRow); }

// The latent-action polls (frame, result), ret 8; each ends its wait by clearing the
// object's latent-action word.

// The 631 wait ends once the outer's bit 3 of +40 is set.
GUEST_FUNCTION(0x1394a0, object72_t_poll_outer_flag) {
    if ((Read8(Read32(ctx->ecx + kObjectOuter) + kOuterFlags) & kOuterDone) != 0) Write32(LatentActionWord(ctx->ecx), 0);
    return Ret(ctx, 8);
}
// The sleep: the elapsed time (the f32 at the result address) is taken off +64; it ends
// when what is left is below the elapsed time times [[0x2311c8]].
GUEST_FUNCTION(0x1394c0, object72_t_poll_sleep) {
    const uint32_t object = ctx->ecx;
    const float elapsed = ReadF32(Arg(ctx, 1));
    WriteF32(object + kSleepLeft, static_cast<float>(static_cast<double>(ReadF32(object + kSleepLeft)) - elapsed));
    if (ReadF64(kSleepEndScale) * elapsed > ReadF32(object + kSleepLeft)) Write32(LatentActionWord(object), 0);
    return Ret(ctx, 8);
}
// The 639 wait ends once the outer has no latent action. An outer without a state frame
// has none (the guest would read its word at guest address 36).
GUEST_FUNCTION(0x1394f0, object72_t_poll_outer_latent) {
    if (LatentOrZero(Read32(ctx->ecx + kObjectOuter)) == 0) Write32(LatentActionWord(ctx->ecx), 0);
    return Ret(ctx, 8);
}

// this-call, plain ret: the object system's post-load step of the object.
GUEST_FUNCTION(0x139530, object72_t_post_load) {
    HostGuardEnter(ctx, 0x25a148);
    CallThiscall(ctx, 0x13954c, object_destroy_base, ctx->ecx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x13956e, object72_t_post_load_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x139582, object72_t_post_load_unwind_funclet, 0x25a148);

// this-call (f32 delta, a word the actor's tick passes on), ret 8: the tick event (its
// parameter block the delta argument) when the object's state listens for it, the object's
// own per-tick virtual (slot 5) once it is active, then the one-shot timer: the counter
// gains delta and, once it reaches the rate, keeps what is left over whole periods, the
// rate goes to 0 and the timer event is sent. esi = the object.
GUEST_FUNCTION(0x1395a0, object72_t_tick) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t object = ctx->esi, delta = ctx->esp + 8;
    CallThiscall(ctx, 0x1395b1, object_is_probing, object, kTickProbe);
    if (ctx->eax != 0) SendObjectEvent(ctx, object, kTickEvent, delta, 0x1395c8, 0x1395d6);
    if ((Read32(object + kFlags) & kActive) != 0)
        CallThiscall(ctx, 0x1395e9, VirtualTarget(object, 5), object, Read32(delta));
    const double rate = ReadF32(object + kTimerRate);
    if (rate > ReadF64(kTimerOff)) {
        // The sum stays on the x87 stack for the compare and the quotient; the counter keeps
        // it as f32. The rate is tested once: nothing between here and the quotient changes it.
        const double t = static_cast<double>(ReadF32(object + kTimerCounter)) + ReadF32(delta);
        WriteF32(object + kTimerCounter, static_cast<float>(t));
        if (!(t < rate)) {
            FpuPush(ctx, t / rate);
            Call(ctx, 0x139632, crt_ftol);
            const uint32_t periods = ctx->eax;
            WriteF32(object + kTimerCounter, static_cast<float>(t - rate * S32(periods)));
            if (periods != 0) Write32(object + kTimerRate, 0);
            SendObjectEvent(ctx, object, kTimerEvent, 0, 0x13965e, 0x13966c);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call (f32 delta), ret 4: the pending latent action polled with the delta behind
// its result pointer, then the state's statements one after another until the code stops,
// a latent action starts or the state has changed five times; timed in the script cycle
// counters (the outermost run takes 34 off the total even with the timing switch off).
// esi = the object, edi = its state frame; the statements' value area lies below the saved
// registers, its first word a copy of delta.
GUEST_FUNCTION(0x139680, object72_t_run_state_code) {
    HostGuardEnter(ctx, 0x25a168, kGuardFullNameFormat, ctx->ecx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + script_native_frame::kStateFrame);
    const uint32_t delta = Stack(ctx, 12 + kHostGuardBytes);
    if (ctx->edi != 0 && Read32(ctx->edi + 12) != 0) {
        Write32(kCycleNesting, Read32(kCycleNesting) + 1);
        if (Read32(kCycleNesting) == 1) Write32(kCycleTotal, Read32(kCycleTotal) - CycleReading(ctx));
        ctx->esp -= kStatementValueArea;
        const uint32_t value = ctx->esp;
        Write32(value, delta);
        if (const uint32_t latent = Read32(ctx->edi + script_native_frame::kLatentAction); latent != 0) {
            PushArgs(ctx, ctx->edi, value);
            ctx->ecx = ctx->esi;
            Call(ctx, 0x1396e9, Read32(kScriptNativeTable + 4 * latent));
        }
        for (uint32_t changes = 0;
             Read32(ctx->edi + 12) != 0 && Read32(ctx->edi + script_native_frame::kLatentAction) == 0;) {
            const uint32_t state = Read32(ctx->edi + 24);
            ScriptFrameStep(ctx, ctx->edi, value, ctx->esi, 0x13971c);
            if (Read32(ctx->edi + 24) != state && ++changes > kMostStateChanges) break;
            YieldCheck(ctx);
        }
        ctx->esp += kStatementValueArea;
        Write32(kCycleNesting, Read32(kCycleNesting) - 1);
        if (Read32(kCycleNesting) == 0) Write32(kCycleTotal, Read32(kCycleTotal) + CycleReading(ctx) - 34);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x139767, object72_t_run_state_code_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x13977b, object72_t_run_state_code_unwind_funclet);

// cdecl (memory or 0): an object with the class's vtable.
GUEST_FUNCTION(0x139ee0, object72_t_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x139ee0, kObject72TVtable, object_base_construct, false>);
}

GUEST_FUNCTION(0x139f60, object316_destroy) {
    ObjectDestroyBody(ctx, GameDestructorRow(0x139f60, kObject316Vtable, object88_d_destroy), 0);
}
GUEST_FUNCTION(0x139f30, object316_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x139f30, 316, object316_destroy)); }

// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x139fb0, class_register_object72_t) { ClassRegisterInline(ctx, kObject72TRow); }

// The script natives (frame, result), ret 8; the calls return at entry + 0x10 + 6k.

// (): an attached object not yet active becomes active (its virtual slot 15, then bit 1 of
// +48); otherwise a warning.
GUEST_FUNCTION(0x13a060, object72_t_native_activate) {
    const RecordNative n = NativeEnter(ctx, 0x13a060, 0, NativeGuard::kScript, 0x25a2c0);
    ScriptNativeEndParameters(n.frame);
    const uint32_t object = n.object;
    if ((Read32(object + kFlags) & kAttached) == 0) {
        CallThiscall(ctx, n.At(2), output_device_log, n.frame, 0x25a340u);
    } else if ((Read32(object + kFlags) & kActive) != 0) {
        CallThiscall(ctx, n.At(1), output_device_log, n.frame, 0x25a2f8u);
    } else {
        CallThiscall(ctx, n.At(0), VirtualTarget(object, 15), object);
        Write32(object + kFlags, Read32(object + kFlags) | kActive);
    }
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13a0e2, object72_t_native_activate_rethrow_funclet);
GUEST_FUNCTION(0x13a0f6, object72_t_native_activate_unwind_funclet) { ScriptNameFunclet<0x13a0f6, 0x25a2c0>(ctx); }

// (f32 rate): the timer's rate, its counter cleared.
GUEST_FUNCTION(0x13a150, object72_t_native_set_timer) {
    const RecordNative n = NativeEnter(ctx, 0x13a150, 4, NativeGuard::kScript, 0x25a38c);
    const uint32_t rate = NativeOnlyParam(ctx, n);
    Write32(n.object + kTimerRate, rate);
    Write32(n.object + kTimerCounter, 0);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13a1c4, object72_t_native_set_timer_rethrow_funclet);
GUEST_FUNCTION(0x13a1d8, object72_t_native_set_timer_unwind_funclet) { ScriptNameFunclet<0x13a1d8, 0x25a38c>(ctx); }

// (): with the outer's bit 4 of +40 set, its bits 3 and 4 are cleared first; the 631 wait
// starts while the outer's float fields are live and its +72 is below its +304.
GUEST_FUNCTION(0x13a230, object72_t_native_wait_outer_631) {
    const RecordNative n = NativeEnter(ctx, 0x13a230, 0, NativeGuard::kScript, 0x25a3b8);
    ScriptNativeEndParameters(n.frame);
    const uint32_t outer = Read32(n.object + kObjectOuter);
    if ((Read32(outer + kOuterFlags) & kOuterRestart) != 0)
        Write32(outer + kOuterFlags, Read32(outer + kOuterFlags) & ~(kOuterDone | kOuterRestart));
    CallThiscall(ctx, n.At(0), float_fields_nonzero_test, outer);
    if (ctx->eax != 0 && ReadF32(outer + kOuterValue72) < ReadF32(outer + kOuterEnd304))
        Write32(LatentActionWord(n.object), kWaitOuter631);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13a2ac, object72_t_native_wait_outer_631_rethrow_funclet);
GUEST_FUNCTION(0x13a2c0, object72_t_native_wait_outer_631_unwind_funclet) {
    ScriptNameFunclet<0x13a2c0, 0x25a3b8>(ctx);
}

// (f32 seconds): the 633 sleep for that long.
GUEST_FUNCTION(0x13a310, object72_t_native_sleep_633) {
    const RecordNative n = NativeEnter(ctx, 0x13a310, 4, NativeGuard::kScript, 0x25a3e8);
    const uint32_t seconds = NativeOnlyParam(ctx, n);
    Write32(n.object + kSleepLeft, seconds);
    Write32(LatentActionWord(n.object), kSleep633);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13a383, object72_t_native_sleep_633_rethrow_funclet);
GUEST_FUNCTION(0x13a397, object72_t_native_sleep_633_unwind_funclet) { ScriptNameFunclet<0x13a397, 0x25a3e8>(ctx); }

// (actor, default the outer): the 635 wait on that actor; none is refused with a warning.
GUEST_FUNCTION(0x13a3f0, object72_t_native_wait_actor_635) {
    const RecordNative n = NativeEnter(ctx, 0x13a3f0, 4, NativeGuard::kScript, 0x25a40c);
    NativeParam(ctx, n, n.locals, Read32(n.object + kObjectOuter), 0);
    ScriptNativeEndParameters(n.frame);
    if (const uint32_t actor = Read32(n.locals); actor != 0) {
        Write32(n.object + kWatched, actor);
        Write32(LatentActionWord(n.object), kWaitActor635);
    } else {
        CallThiscall(ctx, n.At(1), output_device_log, n.frame, 0x25a448u);
    }
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13a489, object72_t_native_wait_actor_635_rethrow_funclet);
GUEST_FUNCTION(0x13a49d, object72_t_native_wait_actor_635_unwind_funclet) {
    ScriptNameFunclet<0x13a49d, 0x25a40c>(ctx);
}

// The 635 wait ends once the watched actor is no actor2148, is done (bit 0 of +392) or
// its +1128 is not above the f32 at 0x22a038. esi = the object.
GUEST_FUNCTION(0x13a4f0, object72_t_poll_watch_actor) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallCdecl(ctx, 0x13a4fe, cast_to_actor2148_b, Read32(ctx->esi + kWatched));
    const uint32_t actor = ctx->eax;
    if (actor == 0 || (Read32(actor + kWatchedFlags) & 1) != 0 ||
        !(ReadF32(actor + kWatchedValue) > ReadF32(kWatchedLimit)))
        Write32(LatentActionWord(ctx->esi), 0);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

// (): the 639 wait starts while the outer has a latent action of its own. An outer without
// a state frame has none (the guest would read its word at guest address 36), so nothing
// starts.
GUEST_FUNCTION(0x13a530, object72_t_native_wait_outer_latent_639) {
    const RecordNative n = NativeEnter(ctx, 0x13a530, 0);
    ScriptNativeEndParameters(n.frame);
    if (LatentOrZero(Read32(n.object + kObjectOuter)) != 0) Write32(LatentActionWord(n.object), kWaitOuterLatent639);
    NativeLeave(ctx, n);
}

GUEST_FUNCTION(0x13a8c0, object88_d_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x13a8c0, kObject88DVtable, object_base_construct, false>);
}
GUEST_FUNCTION(0x13a8d0, object316_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x13a8d0, kObject316Vtable, object_base_construct, false>);
}

// The links of object88_d and object316 register and link their parent of this file
// first when it is not yet.
GUEST_FUNCTION(0x13a8e0, class_link_object88_d) { ClassLinkInline(ctx, kObject88DRow); }

// The static constructor of the three classes: the ten event names found or added (and
// marked) into their globals, then object72_t's layout check (72 bytes, the first script
// property at +52).
GUEST_FUNCTION(0x13a9f0, object72_t_register_names) {
    HostGuardEnter(ctx, 0x25a568);
    uint32_t call = 0x13aa0d;
    for (const EventName& name : kEventNames) {
        CallThiscall(ctx, call, name_find_or_add, name.global, name.text, kNameAddMarked);
        call += 0x13;
    }
    ClassLayoutCheck(ctx, kObject72TLayout, 0x13ab20);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x13ac1b, object72_t_register_names_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13ac2f, object72_t_register_names_unwind_funclet, 0x25a568);
GUEST_FUNCTION(0x13b060, class_register_object88_d) { ClassRegisterInline(ctx, kObject88DRow); }
GUEST_FUNCTION(0x13b110, class_register_object316) { ClassRegisterInline(ctx, kObject316Row); }
GUEST_FUNCTION(0x13b320, class_link_object316) { ClassLinkInline(ctx, kObject316Row); }
