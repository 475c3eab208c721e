// The 1,176-byte actor class actor1176_b: its registration, link, internal constructor,
// destructors and the static constructor that checks the class's size; its two wait
// natives, which store the object to wait on at +1172 and start latent action 641 or 643,
// and the two polls that end those waits.
//
// The image gives no frame handlers here: the registration and the destructor register the
// host frame handler, and the size check runs under a host guard with its name. Of the size
// check's catch funclets, which nothing reaches, the name funclet is the plain one; the
// text rethrow's frame slots are not known, and it stops the program naming its address.
// Return addresses are chosen inside each routine.
//
// The wait natives run under host guards in the script form (their name, then the script
// position of their frame): the image gives neither frame handler nor catch slots. Their
// name funclets, which need only the frame argument at ebp+8, are the script form's; their
// text rethrows, whose slots are not known, stop the program naming their address. The
// calls of a native return at entry + 0x10 + 6k, k its call.
#include "guest/game/actors/game_actor_classes.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x71180, actor1172_a_destroy);

namespace guest {
namespace {
constexpr uint32_t kVtable = 0x258e58, kSourceFile = 0x258f1c;
constexpr uint32_t kInstanceBytes = 1176;
constexpr uint32_t kSizeCheckName = 0x258f80, kSizeCheckText = 0x258fb0, kSizeCheckLine = 101;
constexpr uint32_t kPropertySizeSlot = 26;  // the class record's virtual at +0x68

constexpr ClassRow kActor1176BRow{kActor1176BClass, kActor1172AParent, kRootClass, kInstanceBytes, 0, 0x258f52,
                                  0x132a00, 0x132ad0, 0, kSourceFile, 13};
constexpr DestructorRow kDestructor = GameDestructorRow(0x1329b0, kVtable, actor1172_a_destroy);

// The wait: the awaited object at +1172 and the latent actions of the two natives.
constexpr uint32_t kAwaited = 1172;
constexpr uint32_t kWaitChecked641 = 641, kWait643 = 643;
// The awaited object's fields: its name index, its byte +44 (bit 0 set once the object is
// queued on its level to be destroyed) and its flag word +80 with the two bits the wait reads.
constexpr uint32_t kObjectName = 32, kObjectQueuedByte = 44, kObjectWaitFlags = 80;
constexpr uint32_t kQueuedBit = 0x1, kRefusedBit = 0x1, kWaitableBit = 0x2;
constexpr uint32_t kNoObjectText = 0x258dd8, kRefusedFormat = 0x258d90, kNotWaitableFormat = 0x258d28;
constexpr uint32_t kWaitCheckedName = 0x258cd8, kWaitName = 0x258e08;

constexpr int32_t kNativeFrameArgument = 8;  // a native's script frame, its first stack argument
template <uint32_t Entry, uint32_t NameText>
[[noreturn]] void ScriptNameFunclet(GuestContext* ctx) {
    GuardUnwindScriptFunclet<Entry, NameText, kNativeFrameArgument>(ctx, object_full_name, error_history_append_unwind,
                                                                    guest_cxx_throw);
}

// Whether the awaited object's flags end a wait of 641: it is queued for destruction, or
// its flag word has lost bit 1.
bool FlagsEndWait(uint32_t object) {
    return (Read8(object + kObjectQueuedByte) & kQueuedBit) != 0 || (Read32(object + kObjectWaitFlags) & kWaitableBit) == 0;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1325b0, class_link_actor1176_b) { ClassLinkInline(ctx, kActor1176BRow); }

// this-call: the vtable, the conditional destroy, then the 1,172-byte actor's destructor.
GUEST_FUNCTION(0x1329b0, actor1176_b_destroy) { ObjectDestroyBody(ctx, kDestructor, 0); }
// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x132980, actor1176_b_delete) {
    ObjectDeleteBody(ctx, GameDeletingRow(0x132980, kInstanceBytes, actor1176_b_destroy));
}

// cdecl (memory or 0): an object with the empty array at +928 and the class's vtable.
GUEST_FUNCTION(0x132a00, actor1176_b_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x132a00, kVtable, object_base_construct, true>);
}
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x132a10, class_register_actor1176_b) { ClassRegisterInline(ctx, kActor1176BRow); }

// The static constructor: the class record's property size (its virtual slot 26) must be
// the instance size; a mismatch is asserted, and the assertion returns.
GUEST_FUNCTION(0x132ad0, actor1176_b_verify_size) {
    HostGuardEnter(ctx, kSizeCheckName);
    ClassGetInline(ctx, kActor1176BClass, 0x132af3, 0x132aff);
    ctx->ecx = ctx->eax;
    Call(ctx, 0x132b0c, VirtualTarget(ctx->ecx, kPropertySizeSlot));
    if (ctx->eax != kInstanceBytes) CallCdecl(ctx, 0x132b25, guest_assert_fail, kSizeCheckText, kSourceFile, kSizeCheckLine);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x132b50, actor1176_b_verify_size_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x132b64, actor1176_b_verify_size_unwind_funclet, kSizeCheckName);

// ---------------------------------------------------------------------------
// The wait natives and their polls

// Latent poll of 641: this-call (frame, elapsed), neither read, ret 8. The wait ends when the
// awaited object's flags end it. The routine has no null test: with no object at +1172
// (which its native never stores, but the 643 native may) the wait ends too instead of
// reading the flags of guest address 0, as the idle poll does.
GUEST_FUNCTION(0x1326c0, actor1176_b_poll_object_flags) {
    const uint32_t object = Read32(ctx->ecx + kAwaited);
    if (object == 0 || FlagsEndWait(object)) Write32(LatentActionWord(ctx->ecx), 0);
    return Ret(ctx, 8);
}

// (object): an object that may be waited on is stored at +1172 and latent action 641 starts.
// No object, an object with bit 0 of its flag word, or one without bit 1 is reported on the
// script frame (the bit-0 test first); a queued object is refused without a word.
GUEST_FUNCTION(0x1326e0, actor1176_b_exec_wait_checked) {
    const RecordNative n = NativeEnter(ctx, 0x1326e0, 4, NativeGuard::kScript, kWaitCheckedName);
    const uint32_t object = NativeOnlyParam(ctx, n);
    if (object == 0) {
        CallThiscall(ctx, n.At(1), output_device_log, n.frame, kNoObjectText);
    } else if ((Read32(object + kObjectWaitFlags) & kRefusedBit) != 0) {
        CallCdecl(ctx, n.At(2), output_device_logf, n.frame, kRefusedFormat, NameTextOf(Read32(object + kObjectName)));
    } else if ((Read32(object + kObjectWaitFlags) & kWaitableBit) == 0) {
        CallCdecl(ctx, n.At(3), output_device_logf, n.frame, kNotWaitableFormat, NameTextOf(Read32(object + kObjectName)));
    } else if ((Read8(object + kObjectQueuedByte) & kQueuedBit) == 0) {
        Write32(n.object + kAwaited, object);
        Write32(LatentActionWord(n.object), kWaitChecked641);
    }
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x1327d8, actor1176_b_exec_wait_checked_rethrow_funclet);
GUEST_FUNCTION(0x1327ec, actor1176_b_exec_wait_checked_unwind_funclet) {
    ScriptNameFunclet<0x1327ec, kWaitCheckedName>(ctx);
}

// (object, 0 allowed): stored at +1172 untested; latent action 643 starts.
GUEST_FUNCTION(0x132840, actor1176_b_exec_wait) {
    const RecordNative n = NativeEnter(ctx, 0x132840, 4, NativeGuard::kScript, kWaitName);
    const uint32_t object = NativeOnlyParam(ctx, n);
    Write32(n.object + kAwaited, object);
    Write32(LatentActionWord(n.object), kWait643);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x1328ba, actor1176_b_exec_wait_rethrow_funclet);
GUEST_FUNCTION(0x1328ce, actor1176_b_exec_wait_unwind_funclet) { ScriptNameFunclet<0x1328ce, kWaitName>(ctx); }

// Latent poll of 643: this-call (frame, elapsed), neither read, ret 8. The wait goes on while
// the awaited object runs a latent action of its own; no object, or one without a state
// frame, ends it at once.
GUEST_FUNCTION(0x132920, actor1176_b_poll_object_idle) {
    const uint32_t object = Read32(ctx->ecx + kAwaited);
    const uint32_t state = object != 0 ? Read32(object + script_native_frame::kStateFrame) : 0;
    if (state == 0 || Read32(state + script_native_frame::kLatentAction) == 0) Write32(LatentActionWord(ctx->ecx), 0);
    return Ret(ctx, 8);
}

// The catch funclets of the four guard blocks of the sound manager's update (its entry at
// 0x132000), which lie at the start of this file's range. The tree's update opens no guard
// frame, so nothing reaches them, and what their frames hold is not known here.
GUEST_UNTRANSLATED_ENTRY(0x132517, sound_manager_update_132000_rethrow_funclet_132517);
GUEST_UNTRANSLATED_ENTRY(0x132528, sound_manager_update_132000_unwind_funclet_132528);
GUEST_UNTRANSLATED_ENTRY(0x13252f, sound_manager_update_132000_rethrow_funclet_13252f);
GUEST_UNTRANSLATED_ENTRY(0x132540, sound_manager_update_132000_unwind_funclet_132540);
GUEST_UNTRANSLATED_ENTRY(0x132547, sound_manager_update_132000_rethrow_funclet_132547);
GUEST_UNTRANSLATED_ENTRY(0x132558, sound_manager_update_132000_unwind_funclet_132558);
GUEST_UNTRANSLATED_ENTRY(0x13255f, sound_manager_update_132000_rethrow_funclet_13255f);
GUEST_UNTRANSLATED_ENTRY(0x132573, sound_manager_update_132000_unwind_funclet_132573);
