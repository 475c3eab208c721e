// The end of an object's life and the root class's lifecycle operations: the conditional
// destroy and the root's destroy part, the root destructor that takes an object out of
// hash and table, the validity check, the root array, finishing a deferred registration,
// the shutdown of every object after a fatal error, and two small guarded calls.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x28c10, dyn_array_add_item_4);
GUEST_EXTERN(0x2ac50, dyn_array_remove_item_4);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36630, object_hash_remove);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x38f10, object_set_loader);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x375b0, class_destroy_property_values);
GUEST_EXTERN(0x36070, object_conditional_shutdown_after_error);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kDestroyBegun = 0x800000, kRootDestroyReached = 0x80000000, kShutDown = 0x10000000;
constexpr uint32_t kShutdownDone = 0x385158, kChangeTracker = 0x2c2f04;
constexpr uint32_t kValidityEvent = 767, kShutdownEvent = 763, kDestroyEvent = 779;
// The guarded routines keep the object (or the property) they name at [ebp-0x1c].
constexpr int32_t kNamedSlot = -0x1c;

[[noreturn]] void UnwindNamingObject(GuestContext* ctx, uint32_t entry, uint32_t name_text) {
    GuardUnwindWithFullName(ctx, entry, name_text, kNamedSlot, error_history_append_unwind, object_full_name,
                            guest_cxx_throw);
}

// The guard frame of a this-call on an object, which it keeps in esi and for the name funclet.
void EnterNamingObject(GuestContext* ctx, uint32_t handler) {
    GuardEnterNaming(ctx, handler, ctx->ecx);
    ctx->esi = ctx->ecx;
}
void LeaveGuard(GuestContext* ctx) { GuardLeaveNaming(ctx); }
}  // namespace
}  // namespace guest

// this-call: eax = 1 when the object's destroy operation (slot 9) ran now; 0 for an object
// outside the table or already being destroyed. A destroy chain that did not reach the
// root's part is reported.
GUEST_FUNCTION(0x36cb0, object_conditional_destroy) {
    EnterNamingObject(ctx, 0x19abc0);
    const uint32_t flags = Read32(ctx->esi + kFlags);
    ctx->eax = 0;
    if (Read32(ctx->esi + kIndex) != 0xFFFFFFFFu && (flags & kDestroyBegun) == 0) {
        Write32(ctx->esi + kFlags, (flags & 0x7f7fffff) | kDestroyBegun);
        CallThiscall(ctx, 0x36cf4, VirtualTarget(ctx->esi, 9), ctx->esi);
        if ((Read32(ctx->esi + kFlags) & kRootDestroyReached) == 0) {
            CallThiscall(ctx, 0x36d0d, object_full_name, ctx->esi, 0u);
            CallCdecl(ctx, 0x36d20, output_device_logf, Read32(kErrorDevice), 0x2334acu, ctx->eax);
        }
        ctx->eax = 1;
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x36d42, object_conditional_destroy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x36d56, object_conditional_destroy_unwind_funclet) { UnwindNamingObject(ctx, 0x36d56, 0x233474); }
GUEST_UNTRANSLATED_ENTRY(0x36d76, object_conditional_destroy_36d76);

// this-call: the root destructor. Restores the root vtable; with objects initialised and
// no error unwinding, destroys the object once and takes it out of hash and table,
// releasing its index; always frees its state frame.
GUEST_FUNCTION(0x39020, object_base_destruct) {
    EnterNamingObject(ctx, 0x19ad10);
    Write32(ctx->esi, kRootVtable);
    ctx->edi = Read32(ctx->esi + kIndex);
    if (ctx->edi != 0xFFFFFFFFu && Read32(kInitialised) != 0 && Read32(kUnwinding) == 0) {
        CallThiscall(ctx, 0x39059, object_is_valid, ctx->esi);
        if (ctx->eax == 0) CallCdecl(ctx, 0x39070, guest_assert_fail, 0x230208u, kSourceFile, 399u);
        CallThiscall(ctx, 0x39079, object_conditional_destroy, ctx->esi);
        CallThiscall(ctx, 0x39085, object_hash_remove, ctx->esi, Read32(ctx->esi + kLoaderIndex));
        Write32(TableSlot(ctx->edi), 0);
        CallThiscall(ctx, 0x390a6, dyn_array_add_item_4, kFreeIndices, ctx->esi + kIndex);  // the index word's address
    }
    const uint32_t frame = Read32(ctx->esi + kStateFrame);
    if (frame != 0) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, 0x390c7, VirtualTarget(allocator, 2), allocator, frame);
        Write32(ctx->esi + kStateFrame, 0);
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x390e4, object_base_destruct_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x390f8, object_base_destruct_unwind_funclet, 0x233e1c);

// this-call on an object or 0: eax = 1 when it is the object in its table slot; every
// mismatch is explained on the log device (event 767).
GUEST_FUNCTION(0x38c50, object_is_valid) {
    EnterNamingObject(ctx, 0x19ace0);
    const uint32_t log = Read32(kLogDevice);
    ctx->eax = 0;
    if (ctx->esi == 0) {
        CallCdecl(ctx, 0x38c8f, output_device_logf_event, log, kValidityEvent, 0x233d4cu);
    } else {
        ctx->edi = Read32(ctx->esi + kIndex);
        if (S32(ctx->edi) < 0 || S32(ctx->edi) >= S32(Read32(kTableCount))) {
            CallCdecl(ctx, 0x38cd6, output_device_logf_event, log, kValidityEvent, 0x233d1cu, ctx->edi);
            CallThiscall(ctx, 0x38ce2, object_full_name, ctx->esi, 0u);
            CallCdecl(ctx, 0x38cf4, output_device_logf_event, log, kValidityEvent, 0x233d04u, ctx->eax);
            ctx->eax = 0;
        } else if ((ctx->ebx = Read32(TableSlot(ctx->edi))) == 0) {
            CallCdecl(ctx, 0x38d1a, output_device_logf_event, log, kValidityEvent, 0x233cecu);
            CallThiscall(ctx, 0x38d26, object_full_name, ctx->esi, 0u);
            CallCdecl(ctx, 0x38d38, output_device_logf_event, log, kValidityEvent, 0x233d04u, ctx->eax);
            ctx->eax = 0;
        } else if (ctx->ebx != ctx->esi) {
            CallCdecl(ctx, 0x38d5a, output_device_logf_event, log, kValidityEvent, 0x233cbcu, ctx->edi);
            CallThiscall(ctx, 0x38d66, object_full_name, ctx->ebx, 0u);
            CallCdecl(ctx, 0x38d78, output_device_logf_event, log, kValidityEvent, 0x233ca0u, ctx->eax);
            CallCdecl(ctx, 0x38d9c, output_device_logf_event, log, kValidityEvent, 0x233c80u,
                      NameText(Read32(ctx->esi + kName)));
            CallThiscall(ctx, 0x38da8, object_full_name, ctx->esi, 0u);
            CallCdecl(ctx, 0x38dba, output_device_logf_event, log, kValidityEvent, 0x233c60u, ctx->eax);
            ctx->eax = 0;
        } else {
            ctx->eax = 1;
        }
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
// Entries whose place alone is known: one inside an instruction on no path of the
// routine, tails of the body, one inside the name funclet.
GUEST_UNTRANSLATED_ENTRY(0x38ca2, object_is_valid_38ca2);
GUEST_UNTRANSLATED_ENTRY(0x38cac, object_is_valid_38cac);
GUEST_UNTRANSLATED_ENTRY(0x38cb4, object_is_valid_38cb4);
GUEST_UNTRANSLATED_ENTRY(0x38cb7, object_is_valid_38cb7);
GUEST_UNTRANSLATED_ENTRY(0x38df7, object_is_valid_38df7);
GUEST_RETHROW_FUNCLET(0x38e13, object_is_valid_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x38e27, object_is_valid_unwind_funclet) { UnwindNamingObject(ctx, 0x38e27, 0x233c3c); }
GUEST_UNTRANSLATED_ENTRY(0x38e39, object_is_valid_38e39);

// this-call: appends the object to the root array (duplicates allowed).
GUEST_FUNCTION(0x3a5b0, object_add_to_root) {
    EnterNamingObject(ctx, 0x19adf0);
    AppendWord(ctx, kRootArray, ctx->esi, 0x3a5fe, dyn_array_realloc);
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3a62c, object_add_to_root_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a640, object_add_to_root_unwind_funclet, 0x2342b4);
GUEST_UNTRANSLATED_ENTRY(0x3a657, object_add_to_root_3a657);

// this-call: removes every occurrence of the object from the root array (the frame's
// object slot is the word the removal compares with). 0x19ae00 is this routine's own
// frame-handler stub; its funclets append the routine's name alone, no object's.
GUEST_FUNCTION(0x3a660, object_remove_from_root) {
    EnterNamingObject(ctx, 0x19ae00);
    CallThiscall(ctx, 0x3a690, dyn_array_remove_item_4, kRootArray, ctx->ebp + static_cast<uint32_t>(kNamedSlot));
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3a6aa, object_remove_from_root_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3a6be, object_remove_from_root_unwind_funclet, 0x2342dc);

// this-call: the root class's destroy operation (slot 9): marks the root part reached,
// releases the property values, logs the destroy, leaves the loader and keeps the outer's
// index as the key the object is unhashed under.
GUEST_FUNCTION(0x3b650, object_destroy_base) {
    EnterNamingObject(ctx, 0x19b070);
    Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) | kRootDestroyReached);
    CallCdecl(ctx, 0x3b683, class_destroy_property_values, ctx->esi, Read32(ctx->esi + kClass));
    if (Read32(kInitialised) != 0 && Read32(kUnwinding) == 0) {
        CallThiscall(ctx, 0x3b6a0, object_full_name, ctx->esi, 0u);
        CallCdecl(ctx, 0x3b6b8, output_device_logf_event, Read32(kThirdDevice), kDestroyEvent, 0x2345a8u, ctx->eax);
    }
    CallThiscall(ctx, 0x3b6c6, object_set_loader, ctx->esi, 0u, 0xFFFFFFFFu);
    const uint32_t outer = Read32(ctx->esi + kOuter);
    Write32(ctx->esi + kLoaderIndex, outer != 0 ? Read32(outer + kIndex) : 0);
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3b709, object_destroy_base_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x3b71d, object_destroy_base_unwind_funclet) { UnwindNamingObject(ctx, 0x3b71d, 0x234584); }

namespace guest {
// class_destroy_property_values with edi = the data and esi = the property; entry 1 is
// the top of the loop.
static void class_destroy_property_values_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto loop_top;
    GuardFrameEnter(ctx, 0x19ac30, 16);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(Read32(ctx->ebp + 0xC) + kConstructionList);
loop_top:                                                       // 0x375ea
    while (ctx->esi != 0) {
        Write32(ctx->ebp + static_cast<uint32_t>(kNamedSlot), ctx->esi);
        CallThiscall(ctx, 0x375e0, VirtualTarget(ctx->esi, 38), ctx->esi, ctx->edi + Read32(ctx->esi + 72));
        ctx->esi = Read32(ctx->esi + 84);
        YieldCheck(ctx);
    }
    LeaveGuard(ctx);
    Ret(ctx);
}
}  // namespace guest

// cdecl (object data, class): each property on the class's construction list releases
// what its value owns (property slot 38).
GUEST_FUNCTION(0x375b0, class_destroy_property_values) { class_destroy_property_values_body(ctx, 0); }
GUEST_ENTRY(0x375ea, class_destroy_property_values_375ea) { class_destroy_property_values_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x375fd, class_destroy_property_values_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x37611, class_destroy_property_values_unwind_funclet) { UnwindNamingObject(ctx, 0x37611, 0x2336f0); }

// this-call: an object without a table index that waits in the pending array is
// registered by its slot 20; one that is not pending fails an assertion first.
GUEST_FUNCTION(0x36da0, object_conditional_register) {
    EnterNamingObject(ctx, 0x19abd0);
    if (Read32(ctx->esi + kIndex) == 0xFFFFFFFFu) {
        ctx->edi = 0;
        while (S32(ctx->edi) < S32(Read32(kPendingCount)) && Read32(Read32(kPendingArray) + 4 * ctx->edi) != ctx->esi) {
            ctx->edi += 1;
            YieldCheck(ctx);
        }
        if (S32(ctx->edi) >= S32(Read32(kPendingCount)))
            CallCdecl(ctx, 0x36dfa, guest_assert_fail, 0x233520u, kSourceFile, 363u);
        CallThiscall(ctx, 0x36e05, VirtualTarget(ctx->esi, 20), ctx->esi);
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x36e20, object_conditional_register_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x36e34, object_conditional_register_unwind_funclet) { UnwindNamingObject(ctx, 0x36e34, 0x2334e4); }
GUEST_UNTRANSLATED_ENTRY(0x36e4b, object_conditional_register_36e4b);

// this-call: tells the change tracker, when one is installed, about an object whose
// changes it follows (flag 0x1).
GUEST_FUNCTION(0x36f40, object_notify_change_tracker) {
    EnterNamingObject(ctx, 0x19abf0);
    const uint32_t tracker = Read32(kChangeTracker);
    if (tracker != 0 && (Read32(ctx->esi + kFlags) & 1) != 0)
        CallThiscall(ctx, 0x36f7d, VirtualTarget(tracker, 0), tracker, ctx->esi);
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x36f93, object_notify_change_tracker_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x36fa7, object_notify_change_tracker_unwind_funclet) { UnwindNamingObject(ctx, 0x36fa7, 0x2335b0); }

// this-call: eax = the object's slot 7, under a guard that names the object.
GUEST_FUNCTION(0x38e80, object_call_slot7_guarded) {
    EnterNamingObject(ctx, 0x19acf0);
    CallThiscall(ctx, 0x38eac, VirtualTarget(ctx->esi, 7), ctx->esi);
    LeaveGuard(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x38ec1, object_call_slot7_guarded_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x38ed5, object_call_slot7_guarded_unwind_funclet) { UnwindNamingObject(ctx, 0x38ed5, 0x233d64); }

// ---------------------------------------------------------------------------
// Shutdown after a fatal error. Each object's slot 16 runs once, inside a try whose catch
// logs the exception and leaves the object; the walk over the table has a try of its own.

// this-call (try wrapper): one object's shutdown call, at most once.
GUEST_TRY_FUNCTION(0x36070, object_conditional_shutdown_after_error) {
    GuardFrameEnter(ctx, 0x19ab40, 16);
    ctx->esi = ctx->ecx;
    if ((Read32(ctx->esi + kFlags) & kShutDown) == 0) {
        Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) | kShutDown);
        SetTryState(ctx, 0);
        CallThiscall(ctx, 0x360a6, VirtualTarget(ctx->esi, 16), ctx->esi);
        SetTryState(ctx, -1);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// The catch continuation: the routine's exit.
GUEST_ENTRY(0x360ad, object_conditional_shutdown_after_error_360ad) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// The catch: logs the exception and answers the continuation.
GUEST_ENTRY(0x360be, object_conditional_shutdown_after_error_360be) {
    CallCdecl(ctx, 0x360d0, output_device_logf_event, Read32(kLogDevice), kShutdownEvent, 0x2331d8u);
    ctx->eax = 0x360ad;
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x360c3, object_conditional_shutdown_after_error_360c3);

// No arguments (try wrapper): once objects are up and only the first time, every object
// in the table gets its shutdown call; an exception that leaves the walk ends it, logged.
GUEST_TRY_FUNCTION(0x37710, objects_shutdown_after_error) {
    GuardFrameEnter(ctx, 0x19ac50, 16);
    SetTryState(ctx, 0);
    if (Read32(kInitialised) != 0 && Read32(kShutdownDone) == 0) {
        Write32(kShutdownDone, 1);
        CallCdecl(ctx, 0x3774d, output_device_logf_event, Read32(kLogDevice), kShutdownEvent, 0x233810u);
        SetTryState(ctx, 1);
        for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kTableCount)); ctx->esi += 1) {
            const uint32_t object = Read32(TableSlot(ctx->esi));
            if (object != 0) CallThiscall(ctx, 0x37782, object_conditional_shutdown_after_error, object);
            YieldCheck(ctx);
        }
    }
    LeaveGuard(ctx);
    return Ret(ctx);
}
// The catch of the walk: logs and answers the continuation.
GUEST_ENTRY(0x3779d, objects_shutdown_after_error_3779d) {
    CallCdecl(ctx, 0x377b8, output_device_logf_event, Read32(kLogDevice), kShutdownEvent, 0x2337a8u);
    ctx->eax = 0x377eb;
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x377b5, objects_shutdown_after_error_377b5);
GUEST_RETHROW_FUNCLET(0x377bc, objects_shutdown_after_error_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x377d0, objects_shutdown_after_error_unwind_funclet, 0x233760);
// The catch continuation: the routine's exit.
GUEST_ENTRY(0x377eb, objects_shutdown_after_error_377eb) {
    LeaveGuard(ctx);
    return Ret(ctx);
}
