// The actor source file's class routines and small members: the links of seven classes,
// two getters and the actor1172_b test; the field-setting script natives; field
// comparisons, accessors and constant stubs; float tests, the frame transform and the
// float-valued queries; the attached-frame point; the virtual overrides; the object92_a
// lookup, the one-word event senders and the holder link. Every guarded routine keeps its
// catch funclet pair behind it.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x1c370, vector3_transform_point_by_coords48_assign);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x270d0, script_process_event);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x38e80, object_call_slot7_guarded);
GUEST_EXTERN(0x39ce0, object_load_localized);
GUEST_EXTERN(0x3b950, object_find_checked);
GUEST_EXTERN(0x50980, actor_slot_clear);
GUEST_EXTERN(0x51f50, coords48_subtract_vector);
GUEST_EXTERN(0x520a0, coords48_transform_copy);
GUEST_EXTERN(0x62320, mesh_element_release);

namespace guest {
namespace {
constexpr uint32_t kActorPackage = 0x230498;

constexpr ClassRef kObject152{0x44800c, 0x71430, 0x68ec0, 0, kActorPackage};
constexpr ClassRef kObject52D{0x448038, 0x7c0e0, 0x68fd0, 0, kActorPackage};
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kActorPackage};
constexpr ClassRef kActor3428A{0x447f84, 0x71e80, 0x69d90, 0, kActorPackage};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kActorPackage};
constexpr ClassRef kActor2148A{0x447f9c, 0x72300, 0x69ea0, 0, kActorPackage};
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kActorPackage};
constexpr ClassRef kActor1196{0x448040, 0x74040, 0x69fb0, 0, kActorPackage};
constexpr ClassRef kActor1172B{0x448554, 0x8fc20, 0x8fab0, 0x69bb0, kActorPackage};
constexpr ClassRef kObject92G{0x448048, 0x6dc70, 0x6a6e0, 0, kActorPackage};
constexpr ClassRef kObject84C{0x448c20, 0xe4280, 0xe2d70, 0, kActorPackage};
constexpr ClassRef kObject2004{0x448bac, 0xbb3b0, 0xb8360, 0x69be0, kActorPackage};
constexpr ClassRef kObject92A{0x385164, 0x44930, 0x449f0};  // the core package

// The rows serve the links; the registrations are the actor package's.
constexpr ClassRow kObject152Row{kObject152, kRootClass, kRootClass};
constexpr ClassRow kObject52DRow{kObject52D, kRootClass, kRootClass};
constexpr ClassRow kActorBaseRow{kActorBase, kRootClass, kRootClass};
constexpr ClassRow kActor3428ARow{kActor3428A, kActor3428B, kRootClass};
constexpr ClassRow kActor2148ARow{kActor2148A, kActor2148B, kRootClass};
constexpr ClassRow kActor1196Row{kActor1196, kActor1172B, kRootClass};
constexpr ClassRow kObject92GRow{kObject92G, kObject84C, kRootClass};

// object152's link is written in its stepwise form for the entry at its parent store;
// every call pushes the link's entry, or the kit's return after that entry when made from it.
constexpr uint32_t kLink152 = 0x68ec0;
constexpr ClassLinkReturns kObject152LinkReturns{kLink152, kLink152, kLink152, kLink152, kLink152, kLink152,
                                                 kLink152, kLink152, kLink152, kLink152, kLink152};

// The out-of-line getters are all one shape: the registration call returns at +0x13,
// the link call at +0x20.
constexpr uint32_t kGetterRegistered = 0x13, kGetterLinked = 0x20;
void Getter(GuestContext* ctx, const ClassRef& c) {
    ClassGetter(ctx, c, c.getter + kGetterRegistered, c.getter + kGetterLinked);
}
}  // namespace
}  // namespace guest

// cdecl, plain ret: parent, within-class and class-of, then the registration virtual
// once the object system runs.
GUEST_FUNCTION(0x68ec0, class_link_object152) { ClassLinkInline(ctx, kObject152Row, kObject152LinkReturns); }
// The parent store with ecx = the class record: the parent global is stored as it stands
// (the parent was registered before this point; a global still 0 here is stored as 0).
GUEST_ENTRY(0x68f10, class_link_object152_68f10) {
    ClassLinkInline(ctx, kObject152Row, kObject152LinkReturns, ClassLinkFrom::kParentStore, 0x68f10);
}
GUEST_FUNCTION(0x68fd0, class_link_object52_d) { ClassLinkInline(ctx, kObject52DRow); }
GUEST_FUNCTION(0x69c80, class_link_actor_base) { ClassLinkInline(ctx, kActorBaseRow); }
GUEST_FUNCTION(0x69d90, class_link_actor3428_a) { ClassLinkInline(ctx, kActor3428ARow); }
GUEST_FUNCTION(0x69ea0, class_link_actor2148_a) { ClassLinkInline(ctx, kActor2148ARow); }
// Inside the root class's link call; nothing says what its bytes do.
GUEST_UNTRANSLATED_ENTRY(0x69f20, class_link_actor2148_a_69f20);
GUEST_FUNCTION(0x69fb0, class_link_actor1196) { ClassLinkInline(ctx, kActor1196Row); }
GUEST_FUNCTION(0x6a6e0, class_link_object92_g) { ClassLinkInline(ctx, kObject92GRow); }
// The test of the metaclass global, eax = its value.
GUEST_ENTRY(0x6a777, class_link_object92_g_6a777) {
    ClassLinkInline(ctx, kObject92GRow, ClassLinkMetaclassFrom::kTest, 0x6a777);
}

// cdecl, plain ret: eax = the class record, registered and linked on first use.
GUEST_FUNCTION(0x69bb0, class_get_actor1172_b) { Getter(ctx, kActor1172B); }
GUEST_FUNCTION(0x69be0, class_get_object2004) { Getter(ctx, kObject2004); }

// this-call, plain ret: eax = 0 when +820 is 0, else 1 when this object's own class
// chain holds actor1172_b (registered on demand), else 0.
GUEST_FUNCTION(0x69c10, actor1172_b_test) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + 820) == 0) {
        ctx->eax = 0;
    } else {
        ClassGetInline(ctx, kActor1172B, 0x69c10);
        ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax) ? 1 : 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- guard frames ----
//
// Each guarded routine is followed by its two catch funclets. Its frame keeps the caught
// word at [ebp-0x18] and the rethrown one at [ebp-0x14]: a thrown text passes on as it is,
// anything else adds the routine's name text (below) to the error history once and goes
// on outward.

namespace guest {
namespace {
constexpr uint32_t kPropertyFlagUpdateName = 0x23fc64, kFlag392UpdateName = 0x23fc88,
                   kPrimitiveQueryName = 0x23fcb8, kSerializeGuardedName = 0x23fcec, kSetByte2296Name = 0x23fd10,
                   kSetByte2299Name = 0x23fd48, kSetByte2297Name = 0x23fd88, kSetByte2298Name = 0x23fdc0,
                   kSetDword2476Name = 0x23fe00, kOwnerLinkFactorName = 0x23fe40, kLinkToHolderName = 0x23fea4,
                   kFlagUpdateFlushName = 0x23ff44;
constexpr uint32_t kGuardLocals = 8;
}  // namespace
}  // namespace guest

// ---- the virtual overrides ----

namespace guest {
namespace {
constexpr uint32_t kObjectFlags = 28, kObjectClass = 36;
constexpr uint32_t kClassFlagsByte = 1160, kClassLocalized = 0x20;
constexpr uint32_t kActorFlags392 = 392, kFlag392Updated = 8;
constexpr uint32_t kAttachedObject = 820, kAttachedInner = 84;
constexpr uint32_t kExtraStepsSwitch = 0x2c512c;
constexpr uint32_t kMemCache = 0x3855d0;
constexpr uint32_t kCollisionPrimitiveSlot = 43, kPrimitiveQuerySlot = 25;

// object_flag392_update from entry 0 or from 0x69366: the frame complete, esi = this and
// the flags of the switch's test.
void object_flag392_update_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto switch_tested;
    GuardFrameEnter(ctx, 0x19d0a0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x6935f, object_call_slot7_guarded, ctx->esi);
    FlagsSub<uint32_t>(ctx, Read32(kExtraStepsSwitch), 0);
switch_tested:
    if (!CondE(ctx)) Write32(ctx->esi + kActorFlags392, Read32(ctx->esi + kActorFlags392) | kFlag392Updated);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: the root post-load, the localized texts when the class asks for
// them, then bit 0 of the object flags of the +820 object and of that one's +84 object.
GUEST_FUNCTION(0x69260, object_property_flag_update) {
    GuardFrameEnter(ctx, 0x19d090, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x69286, object_post_load_base, ctx->esi);
    if ((Read8(Read32(ctx->esi + kObjectClass) + kClassFlagsByte) & kClassLocalized) != 0)
        CallThiscall(ctx, 0x6929e, object_load_localized, ctx->esi, 0u, 0u);
    ctx->eax = Read32(ctx->esi + kAttachedObject);
    if (ctx->eax != 0) {
        Write32(ctx->eax + kObjectFlags, Read32(ctx->eax + kObjectFlags) | 1);
        ctx->ecx = Read32(ctx->eax + kAttachedInner);
        if (ctx->ecx != 0) Write32(ctx->ecx + kObjectFlags, Read32(ctx->ecx + kObjectFlags) | 1);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x692da, object_property_flag_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x692ee, object_property_flag_update_unwind_funclet, guest::kPropertyFlagUpdateName);

// this-call (function, parameters, result), ret 12: the event goes to the dispatcher only
// while bit 1 of the +504 object's byte +1616 is set; the dispatcher returns to the caller.
GUEST_FUNCTION(0x69310, actor_event_forward_if_enabled) {
    ctx->eax = Read32(ctx->ecx + 504);
    if ((Read8(ctx->eax + 1616) & 2) != 0) return TailCall(ctx, script_process_event);
    return Ret(ctx, 12);
}

// this-call, plain ret: the parent's update, then bit 3 of +392 while the switch at
// 0x2c512c is on.
GUEST_FUNCTION(0x69330, object_flag392_update) { object_flag392_update_body(ctx, 0); }
GUEST_ENTRY(0x69366, object_flag392_update_69366) { object_flag392_update_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x69380, object_flag392_update_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x69394, object_flag392_update_unwind_funclet, guest::kFlag392UpdateName);

// this-call (result record), ret 4: the collision primitive's slot 25 with (result, this,
// 0); eax = the result record.
GUEST_FUNCTION(0x693b0, actor_primitive_query_slot25) {
    GuardFrameEnter(ctx, 0x19d0b0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x693d6, VirtualTarget(ctx->esi, kCollisionPrimitiveSlot), ctx->esi);
    ctx->ecx = ctx->eax;
    CallThiscall(ctx, 0x693e6, VirtualTarget(ctx->ecx, kPrimitiveQuerySlot), ctx->ecx, Read32(ctx->ebp + 8), ctx->esi,
                 0u);
    ctx->eax = Read32(ctx->ebp + 8);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x69405, actor_primitive_query_slot25_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x69419, actor_primitive_query_slot25_unwind_funclet, guest::kPrimitiveQueryName);

// this-call (archive), ret 4: eax = the root serialiser's result.
GUEST_FUNCTION(0x69570, object_serialize_guarded) {
    GuardFrameEnter(ctx, 0x19d0c0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x6959c, object_serialize_base, ctx->esi, Read32(ctx->ebp + 8));
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x695b4, object_serialize_guarded_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x695c8, object_serialize_guarded_unwind_funclet, guest::kSerializeGuardedName);

// this-call, plain ret: a kind-2 actor's mesh instance, once its element release reports
// it done, is released through its slot 3 and the slot cleared.
GUEST_FUNCTION(0x69ad0, actor_mesh_instance_release) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read8(ctx->esi + 756) == 2 && Read32(ctx->esi + 780) != 0) {
        CallThiscall(ctx, 0x69aeb, mesh_element_release, Read32(ctx->esi + 780));
        if (ctx->eax != 0) {
            ctx->ecx = Read32(ctx->esi + 780);
            if (ctx->ecx != 0) CallThiscall(ctx, 0x69b00, VirtualTarget(ctx->ecx, 3), ctx->ecx, 1u);
            Write32(ctx->esi + 780, 0);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call, plain ret: the flag update, then a flush of the whole memory cache while the
// switch at 0x2c512c is on.
GUEST_FUNCTION(0x6a4b0, actor_flag_update_and_cache_flush) {
    GuardFrameEnter(ctx, 0x19d150, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x6a4d6, object_flag392_update, ctx->esi);
    if (Read32(kExtraStepsSwitch) != 0)
        CallThiscall(ctx, 0x6a4f1, mem_cache_flush, kMemCache, 0u, 0u, 0xFFFFFFFFu, 0u);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x6a509, actor_flag_update_and_cache_flush_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6a51d, actor_flag_update_and_cache_flush_unwind_funclet, guest::kFlagUpdateFlushName);

// ---- the field-setting script natives ----

namespace guest {
namespace {
constexpr uint32_t kNativeGate = 0x8000000;
constexpr int32_t kParameterLocal = -0x1c;   // below the guard's two words
constexpr uint32_t kNativeLocals = 0x10;

struct FieldNative {
    uint32_t frame_handler, field, width, handler_return;
};

// this-call on the object (frame, result), ret 8: one parameter read into a local of the
// field's width; it reaches the field only while bit 0x8000000 of +392 is set. The result
// is not written. esi = this, edi = the frame.
void FieldNativeBody(GuestContext* ctx, const FieldNative& n) {
    GuardFrameEnter(ctx, n.frame_handler, kNativeLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    const uint32_t local = ctx->ebp + static_cast<uint32_t>(kParameterLocal);
    if (n.width == 1) Write8(local, 0); else Write32(local, 0);
    ScriptNativeParameter(ctx, ctx->edi, local, n.handler_return);
    ScriptNativeEndParameters(ctx->edi);
    if ((Read32(ctx->esi + kActorFlags392) & kNativeGate) != 0) {
        if (n.width == 1) Write8(ctx->esi + n.field, Read8(local));
        else Write32(ctx->esi + n.field, Read32(local));
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x69750, native_set_byte_2296) { FieldNativeBody(ctx, {0x19d0d0, 2296, 1, 0x69791}); }
GUEST_RETHROW_FUNCLET(0x697c5, native_set_byte_2296_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x697d9, native_set_byte_2296_unwind_funclet, guest::kSetByte2296Name);
GUEST_FUNCTION(0x69800, native_set_byte_2299) { FieldNativeBody(ctx, {0x19d0e0, 2299, 1, 0x69841}); }
GUEST_RETHROW_FUNCLET(0x69875, native_set_byte_2299_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x69889, native_set_byte_2299_unwind_funclet, guest::kSetByte2299Name);
GUEST_FUNCTION(0x698b0, native_set_byte_2297) { FieldNativeBody(ctx, {0x19d0f0, 2297, 1, 0x698f1}); }
GUEST_RETHROW_FUNCLET(0x69925, native_set_byte_2297_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x69939, native_set_byte_2297_unwind_funclet, guest::kSetByte2297Name);
GUEST_FUNCTION(0x69960, native_set_byte_2298) { FieldNativeBody(ctx, {0x19d100, 2298, 1, 0x699a1}); }
GUEST_RETHROW_FUNCLET(0x699d5, native_set_byte_2298_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x699e9, native_set_byte_2298_unwind_funclet, guest::kSetByte2298Name);
// After the name funclet's push of the name text: the format push, the history call and
// the rethrow.
GUEST_ENTRY(0x699ee, native_set_byte_2298_unwind_funclet_699ee) {
    Push(ctx, kGuardNameFormat);
    Call(ctx, 0x699e9 + 0xF, error_history_append_unwind);
    GuardRethrowInFlight(ctx, 0x699e9 + 0x1B, guest_cxx_throw);
}
GUEST_FUNCTION(0x69a10, native_set_dword_2476) { FieldNativeBody(ctx, {0x19d110, 2476, 4, 0x69a51}); }
GUEST_RETHROW_FUNCLET(0x69a88, native_set_dword_2476_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x69a9c, native_set_dword_2476_unwind_funclet, guest::kSetDword2476Name);

// ---- field comparisons, accessors and constant stubs ----

// cdecl (a, b): eax = 1 when the two triples of words differ anywhere, else 0.
GUEST_FUNCTION(0x690e0, compare_dwords_not_equal) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    ctx->eax = 0;
    for (uint32_t offset = 0; offset < 12; offset += 4) {
        if (Read32(a + offset) != Read32(b + offset)) {
            ctx->eax = 1;
            break;
        }
    }
    return Ret(ctx);
}

// cdecl (value, saved, object): eax = 1 when (slot 22 of the object on value ? value : 0)
// differs from saved.
GUEST_FUNCTION(0x69110, object_call_vslot22_compare) {
    const uint32_t object = Arg(ctx, 2);
    CallThiscall(ctx, 0x69126, VirtualTarget(object, 22), object, Arg(ctx, 0));
    const uint32_t value = ctx->eax != 0 ? Arg(ctx, 0) : 0;
    ctx->eax = value != Arg(ctx, 1) ? 1 : 0;
    return Ret(ctx);
}

// this-call on three i32 (result), ret 4: each component's low 16 bits go to the result,
// then a component above 32767 loses 65536 once, in the order +0, +8, +4. eax = result.
GUEST_FUNCTION(0x69150, rotator_wrap_copy) {
    constexpr uint32_t kOrder[] = {0, 8, 4};
    const uint32_t result = Arg(ctx, 0);
    for (uint32_t offset : kOrder) {
        const uint32_t component = ctx->ecx + offset;
        Write32(result + offset, Read32(component) & 0xFFFF);
        if (S32(Read32(component)) > 32767) Write32(component, Read32(component) - 65536);
    }
    ctx->eax = result;
    return Ret(ctx, 4);
}
// Inside an instruction; nothing says what its bytes do.
GUEST_UNTRANSLATED_ENTRY(0x6917b, rotator_wrap_copy_6917b);

// this-call, plain ret: eax = 1 when bit 0 or 1 of the byte at +1068 is set.
GUEST_FUNCTION(0x691c0, actor_flags1068_low_bits_test) {
    ctx->eax = (Read8(ctx->ecx + 1068) & 3) != 0 ? 1 : 0;
    return Ret(ctx);
}

// this-call (other), ret 4: eax = 1 when bit 1 of +40 is the same in both objects.
GUEST_FUNCTION(0x691e0, object_flag40_bit1_equal) {
    ctx->eax = ((Read32(ctx->ecx + 40) ^ Read32(Arg(ctx, 0) + 40)) & 2) == 0 ? 1 : 0;
    return Ret(ctx, 4);
}
// The fill byte before the routine runs on into it.
GUEST_ENTRY(0x691df, object_flag40_bit1_equal_691df) { return TailCall(ctx, object_flag40_bit1_equal); }

// this-call (index), ret 4: eax = the word at +944 + 4 index for an index up to 7, else 0.
GUEST_FUNCTION(0x69200, actor_slot944_get) {
    const uint32_t index = Arg(ctx, 0);
    ctx->eax = index <= 7 ? Read32(ctx->ecx + 944 + 4 * index) : 0;
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0x69220, stub_return_0) {
    ctx->eax = 0;
    return Ret(ctx);
}
GUEST_FUNCTION(0x69230, stub_return_0_pop4) {
    ctx->eax = 0;
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x69240, stub_return_1_pop4) {
    ctx->eax = 1;
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x69250, stub_return_1_pop12) {
    ctx->eax = 1;
    return Ret(ctx, 12);
}

// this-call, plain ret: eax = the +752 object, or the actor itself when that is 0.
GUEST_FUNCTION(0x69ac0, actor_member752_or_self) {
    ctx->eax = Read32(ctx->ecx + 752);
    if (ctx->eax == 0) ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call, plain ret: eax = the object an actor stands for. With +776 set, that or (bit
// 7 of +996) the level's +56 object's +60 word; else the first non-zero of +820, +772 and
// +780; else the level's word.
GUEST_FUNCTION(0x6a7f0, actor_pick_related_object) {
    const uint32_t actor = ctx->ecx;
    const auto level_word = [actor] { return Read32(Read32(Read32(actor + 508) + 56) + 60); };
    if (Read32(actor + 776) != 0) {
        ctx->eax = (Read32(actor + 996) & 0x80) != 0 ? level_word() : Read32(actor + 776);
    } else if (Read32(actor + 820) != 0) {
        ctx->eax = Read32(actor + 820);
    } else if (Read32(actor + 772) != 0) {
        ctx->eax = Read32(actor + 772);
    } else if (Read32(actor + 780) != 0) {
        ctx->eax = Read32(actor + 780);
    } else {
        ctx->eax = level_word();
    }
    return Ret(ctx);
}

// ---- float tests, the frame transform and the float-valued queries ----
//
// The constants are the image's: F0 the comparison value, E the near-zero bound, D the
// reset value; QA, QB and QC the query results. A NaN compares unordered as on the x87.

namespace guest {
namespace {
constexpr uint32_t kCompareF0 = 0x22a038;      // f32
constexpr uint32_t kNearZeroBound = 0x22f760;  // f64
constexpr uint32_t kResetValue = 0x2311d0;     // f64
constexpr uint32_t kQueryA = 0x23fc60, kQueryB = 0x23e1a0, kQueryC = 0x23d978;  // f32

// Less than F0 or unordered with it.
bool BelowF0(double value) { return !(value >= ReadF32(kCompareF0)); }
}  // namespace
}  // namespace guest

// this-call on a vector, plain ret: eax = 1 when every component's magnitude (a component
// below F0 negated) is below E; the first that is not (a NaN included) gives 0.
GUEST_FUNCTION(0x6a0c0, vector3_is_nearly_zero) {
    ctx->eax = 1;
    for (uint32_t offset = 0; offset < 12; offset += 4) {
        double c = ReadF32(ctx->ecx + offset);
        if (BelowF0(c)) c = -c;
        if (!(c < ReadF64(kNearZeroBound))) {
            ctx->eax = 0;
            break;
        }
    }
    return Ret(ctx);
}

// this-call on a vector v (result, frame), ret 8: result = the frame's axes dotted with v,
// plus its origin; each sum (y term + z term) + x term in double; only z is rounded to
// f32 before the origin is added. eax = result.
GUEST_FUNCTION(0x694e0, coords48_transform_vector) {
    const uint32_t v = ctx->ecx, result = Arg(ctx, 0), frame = Arg(ctx, 1);
    const double x = ReadF32(v), y = ReadF32(v + 4), z = ReadF32(v + 8);
    const auto dot = [&](uint32_t axis) {
        return (y * ReadF32(axis + 4) + z * ReadF32(axis + 8)) + x * ReadF32(axis);
    };
    const double rx = dot(frame + 12), ry = dot(frame + 24);
    // tree-check f32-rounding-unstored: z' is rounded to f32 before the origin is added
    const float rz = static_cast<float>(dot(frame + 36));
    WriteF32(result, static_cast<float>(rx + ReadF32(frame)));
    WriteF32(result + 4, static_cast<float>(ry + ReadF32(frame + 4)));
    WriteF32(result + 8, static_cast<float>(static_cast<double>(rz) + ReadF32(frame + 8)));
    ctx->eax = result;
    return Ret(ctx, 8);
}

// this-call on a record, plain ret: eax = 0 when +132 is 0; else the f32 at +192 (when +72
// is below F0) or at +100 gives 1 unless it equals F0.
GUEST_FUNCTION(0x69440, float_fields_nonzero_test) {
    const uint32_t record = ctx->ecx;
    if (Read32(record + 132) == 0) {
        ctx->eax = 0;
    } else {
        const float y = ReadF32(record + (BelowF0(ReadF32(record + 72)) ? 192 : 100));
        ctx->eax = y == ReadF32(kCompareF0) ? 0 : 1;
    }
    return Ret(ctx);
}

// this-call on a record (i), ret 4: the f32 at +196 + 4i (when +76 + 4i is below F0) or at
// +104 + 4i; eax = 1 when it differs from D, else slot i is reset and eax = 0.
GUEST_FUNCTION(0x69490, float_select_by_index) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t i = Stack(ctx, 8), step = 4 * i;
    const float y = ReadF32(ctx->esi + (BelowF0(ReadF32(ctx->esi + 76 + step)) ? 196 : 104) + step);
    if (static_cast<double>(y) != ReadF64(kResetValue)) {
        ctx->eax = 1;
    } else {
        CallThiscall(ctx, 0x694cf, actor_slot_clear, ctx->esi, i);
        ctx->eax = 0;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (three words), ret 12: st(0) = QA.
GUEST_FUNCTION(0x69140, actor_query_float_default) {
    FldF32(ctx, kQueryA);
    return Ret(ctx, 12);
}

// this-call on an actor (three words), ret 12: st(0) = QA in a movement mode (+452) or
// when the float fields test non-zero, else QB.
GUEST_FUNCTION(0x6a240, actor_mode_float_query) {
    if (Read8(ctx->ecx + 452) != 0) {
        FldF32(ctx, kQueryA);
        return Ret(ctx, 12);
    }
    Call(ctx, 0x6a255, float_fields_nonzero_test);
    FldF32(ctx, ctx->eax != 0 ? kQueryA : kQueryB);
    return Ret(ctx, 12);
}

// this-call on an actor (A, two words), ret 12: st(0) = QA unless bit 1 of +40 is set and
// the owner (+460) is an actor2148_b; then, when the owner's +1312 names this actor, QA
// for an owner that is A and QC otherwise; else QB. esi = this, edi = the owner.
GUEST_FUNCTION(0x6a130, actor_owner_link_factor) {
    GuardFrameEnter(ctx, 0x19d120, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    uint32_t result = kQueryA;
    ctx->edi = Read32(ctx->esi + 460);
    if ((Read8(ctx->esi + 40) & 2) != 0 && ctx->edi != 0) {
        ClassGetInline(ctx, kActor2148B, 0x6a17b, 0x6a188);
        CallThiscall(ctx, 0x6a197, class_is_a, ctx->edi, ctx->eax);
        if (ctx->eax != 0) {
            if (Read32(ctx->edi + 1312) == ctx->esi) result = ctx->edi == Read32(ctx->ebp + 8) ? kQueryA : kQueryC;
            else result = kQueryB;
        }
    }
    FldF32(ctx, result);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x6a1cb, actor_owner_link_factor_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6a1df, actor_owner_link_factor_unwind_funclet, guest::kOwnerLinkFactorName);

// ---- the attached-frame point ----

namespace guest {
namespace {
constexpr uint32_t kIdentityFrame = 0x2c51a8;
// The routine's locals from esp: the scale record, the pivot, the three frames and the
// temporary vector.
constexpr uint32_t kScaleRecord = 0, kPivot = 20, kFrame1 = 32, kFrame2 = 80, kFrame3 = 128, kTemporary = 176,
                   kAttachedLocals = 188;
}  // namespace
}  // namespace guest

// this-call on an actor (i, vector), ret 8: the origin of frame i of the Object3224's
// frame array, in the frame of the actor's placement (location plus offset, rotation,
// per-axis scale with x mirrored); eax = 1, or 0 with nothing written when the actor has
// no frame set, Object3224 or frame array. An index at or past the frame set's count
// (its +44) also gives 0: the array holds that many frames, and reading past it would
// leave the array. esi = this.
GUEST_FUNCTION(0x695f0, actor_attached_frame_update) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t index = Stack(ctx, 8), out = Stack(ctx, 0xC);
    const uint32_t frame_set = Read32(ctx->esi + 784), holder = Read32(ctx->esi + 788);
    const uint32_t frames = holder != 0 ? Read32(holder + 44) : 0;
    if (frame_set == 0 || holder == 0 || frames == 0 || index >= Read32(frame_set + 44)) {
        ctx->eax = 0;
        ctx->esi = Pop(ctx);
        return Ret(ctx, 8);
    }
    ctx->esp -= kAttachedLocals;
    const uint32_t locals = ctx->esp;
    const float scale = ReadF32(ctx->esi + 824);
    WriteF32(locals + kScaleRecord, -(ReadF32(ctx->esi + 828) * scale));
    WriteF32(locals + kScaleRecord + 4, ReadF32(ctx->esi + 832) * scale);
    WriteF32(locals + kScaleRecord + 8, ReadF32(ctx->esi + 836) * scale);
    Write32(locals + kScaleRecord + 12, 0);
    Write8(locals + kScaleRecord + 16, 0);
    for (uint32_t k = 0; k < 12; k += 4)
        WriteF32(locals + kPivot + k, ReadF32(ctx->esi + 620 + k) + ReadF32(ctx->esi + 840 + k));
    CallThiscall(ctx, 0x6966c, coords48_subtract_vector, kIdentityFrame, locals + kFrame1, locals + kPivot);
    CallThiscall(ctx, 0x69683, coords48_rotated_copy, locals + kFrame1, locals + kFrame2, ctx->esi + 632);
    CallThiscall(ctx, 0x6969a, coords48_transform_copy, locals + kFrame2, locals + kFrame3, locals + kScaleRecord);
    const uint32_t origin = frames + 48 * index;
    for (uint32_t k = 0; k < 12; k += 4) Write32(out + k, Read32(origin + k));
    CallThiscall(ctx, 0x6970f, vector3_transform_point_by_coords48_assign, out, locals + kTemporary,
                 locals + kFrame3);
    for (uint32_t k = 0; k < 12; k += 4) Write32(out + k, Read32(locals + kTemporary + k));
    ctx->eax = 1;
    ctx->esp += kAttachedLocals;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// Inside an instruction; nothing says what its bytes do.
GUEST_UNTRANSLATED_ENTRY(0x696a4, actor_attached_frame_update_696a4);

// ---- the object92_a lookup, the one-word events and the holder link ----

namespace guest {
namespace {
constexpr uint32_t kEventSlot = 4;
constexpr uint32_t kHolderLinkEvent = 0x448690;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kLogEventName = 760, kHolderLinkFormat = 0x23fed4;
constexpr uint32_t kActorSourceFile = 0x23ff18, kExprHolder = 0x23ff08, kHolderAssertLine = 900;
constexpr uint32_t kActorHolder = 2480, kHolderActor = 48;

// this-call (P), ret 4: the event named by the word at `name_global`, with a parameter
// block of the one word P. esi = this.
void SendEventWithWord(GuestContext* ctx, uint32_t name_global, uint32_t entry) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, entry + 0x16, object_find_function_checked, ctx->esi, Read32(name_global), 0u);
    const uint32_t parameter = ctx->esp + 8;
    CallThiscall(ctx, entry + 0x27, VirtualTarget(ctx->esi, kEventSlot), ctx->esi, ctx->eax, parameter, 0u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// cdecl (outer or -1, name text, flag): eax = the object92_a of that name, or 0 after the
// lookup's warning. The class is registered on first use.
GUEST_FUNCTION(0x69b10, find_object92_a) {
    ClassGetInline(ctx, kObject92A, 0x69b23, 0x69b30);
    CallCdecl(ctx, 0x69b47, object_find_checked, ctx->eax, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    return Ret(ctx);
}

GUEST_FUNCTION(0x69b50, send_event_n4485b0) { SendEventWithWord(ctx, 0x4485b0, 0x69b50); }
GUEST_FUNCTION(0x69b80, send_event_n448710) { SendEventWithWord(ctx, 0x448710, 0x69b80); }

// this-call on an actor (holder), ret 4: the holder's former actor loses its link, the
// actor and the holder name each other (a holder the actor had before keeps its +48), the
// event named at 0x448690 goes to the actor and a line to the log. A holder of 0 is
// asserted; should the assertion return, the links would be written at address 48, so the
// program stops there instead. esi = this, edi = the holder.
GUEST_FUNCTION(0x6a3d0, actor_link_to_holder) {
    GuardFrameEnter(ctx, 0x19d140, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x6a40b, guest_assert_fail, kExprHolder, kActorSourceFile, kHolderAssertLine);
        FailGuestState(ctx, 0x6a3d0, "actor linked to a holder of 0");
    }
    ctx->eax = Read32(ctx->edi + kHolderActor);
    if (ctx->eax != 0) {
        Write32(ctx->eax + kActorHolder, 0);
        Write32(ctx->edi + kHolderActor, 0);
    }
    Write32(ctx->esi + kActorHolder, ctx->edi);
    Write32(ctx->edi + kHolderActor, ctx->esi);
    CallThiscall(ctx, 0x6a431, object_find_function_checked, ctx->esi, Read32(kHolderLinkEvent), 0u);
    CallThiscall(ctx, 0x6a43f, VirtualTarget(ctx->esi, kEventSlot), ctx->esi, ctx->eax, 0u, 0u);
    CallThiscall(ctx, 0x6a44c, object_full_name, ctx->esi, 0u);
    CallCdecl(ctx, 0x6a466, output_device_logf_event, Read32(kLogDeviceGlobal), kLogEventName, kHolderLinkFormat,
              ctx->eax);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
// Inside an instruction; nothing says what its bytes do.
GUEST_UNTRANSLATED_ENTRY(0x6a3f0, actor_link_to_holder_6a3f0);
GUEST_RETHROW_FUNCLET(0x6a47b, actor_link_to_holder_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6a48f, actor_link_to_holder_unwind_funclet, guest::kLinkToHolderName);
