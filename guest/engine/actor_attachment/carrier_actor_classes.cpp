// The carrier actor's source file: actor1212, which carries the actors attached to it
// along with its own moves and turns, and its list natives; the small classes object72_d
// and actor1096_a; the kind-11 flag update, the compact-index pair serialiser and the
// forwarders of this file; the links and registrations of the three classes.
#include "guest/engine/actor_tables/member_destroy.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x2f120, rotator_compose);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x69260, object_property_flag_update);
GUEST_EXTERN(0xb0c80, bsp_node_serialize);
GUEST_EXTERN(0xb44e0, elem64_serialize);
GUEST_EXTERN(0x8f2b0, dyn_array_destroy_elem4_d_8f2b0);
GUEST_EXTERN(0x8f3a0, object72_d_destroy);
GUEST_EXTERN(0x8f470, actor1096_a_destroy);
GUEST_EXTERN(0x8f570, actor1212_destroy);
GUEST_EXTERN(0x8f900, archive_compact_index_pair);

namespace guest {
namespace {
constexpr uint32_t kSourceFile = 0x247b4c, kRegistrationHandler = 0x19f93b;
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
constexpr ClassRef kActor1212{0x448548, 0x8f6d0, 0x8ef80, 0, 0x230498};
constexpr ClassRef kObject72D{0x44854c, 0x8f600, 0x8f090, 0, 0x230498};
constexpr ClassRef kActor1096A{0x448550, 0x8f790, 0x8f1a0, 0, 0x230498};
constexpr ClassRow kActor1212Row{kActor1212, kActorBase, kRootClass, 1212, 0, 0x247b9a, 0x8f6c0,
                                 // tree-check frame-handler: the file's three registrations share the stub 0x19f93b
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 104};
constexpr ClassRow kObject72DRow{kObject72D, kRootClass, kRootClass, 72, 0, 0x247b7e, 0x8f4d0,
                                 // tree-check frame-handler: the file's three registrations share the stub 0x19f93b
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 113};
constexpr ClassRow kActor1096ARow{kActor1096A, kActorBase, kRootClass, 1096, 0, 0x247bb6, 0x8f6b0,
                                  // tree-check frame-handler: the file's three registrations share the stub 0x19f93b
                                  kNoStaticConstructor, kRegistrationHandler, kSourceFile, 114};
constexpr uint32_t kActor1212Vtable = 0x247a88, kObject72DVtable = 0x247968, kActor1096AVtable = 0x2479c0;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kCompilingSwitch = 0x2c512c;

// Actor fields.
constexpr uint32_t kActive = 460, kLevel = 508, kLocation = 620, kRotation = 632;
constexpr uint32_t kFlags = 392, kKind = 756, kOwner = 776, kLink = 820;
constexpr uint32_t kKind11Flag = 0x800000, kKind11 = 11;
// actor1212's fields.
constexpr uint32_t kFirstCarried = 1080, kListA = 1088, kListB = 1104, kListC = 1120, kCarriedCount = 1100,
                   kString = 1136, kRecordedLocation = 1188, kRecordedRotation = 1200;
// Virtual slots (offset / 4).
constexpr uint32_t kBeforeMoveSlot = 28 / 4, kAfterMoveSlot = 124 / 4, kLevelMoveSlot = 144 / 4;

// The carry's frame: the rotation change d, the offset D, the turned offset r, the
// composed rotation, the target location, the turned frame F and the identity copy.
constexpr uint32_t kTurn = 0x24, kOffset = 0x30, kTurned = 0x3c, kComposed = 0x48, kTarget = 0x54,
                   kFrame = 0x84, kIdentityCopy = 0xb4;
constexpr uint32_t kCarryLocals = kIdentityCopy - 0xc;
uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }

// Return addresses of one carried actor's steps.
struct CarrySite {
    uint32_t before_move, transform, level_move, compose, after_move;
};
constexpr CarrySite kCarryFirst{0x8ecc4, 0x8ecd7, 0x8ed36, 0x8ed53, 0x8ed6d};
constexpr CarrySite kCarryList{0x8edfc, 0, 0x8eea4, 0x8eec1, 0x8eedb};

// D = the carried actor's (ebx) location - the recorded location, in f32; then its
// before-move slot.
void CarryOffset(GuestContext* ctx, const CarrySite& site) {
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(Local(ctx, kOffset) + c, static_cast<float>(double(ReadF32(ctx->ebx + kLocation + c)) -
                                                             ReadF32(ctx->esi + kRecordedLocation + c)));
    CallThiscall(ctx, site.before_move, VirtualTarget(ctx->ebx, kBeforeMoveSlot), ctx->ebx);
}
// r = D turned by F's axes (+12, +24, +36), each component's sum in x87 precision and
// stored as f32, as the called transform stores it (the written-out copy is taken to be
// the same transform, rounding included).
void TurnOffsetInPlace(GuestContext* ctx) {
    const uint32_t d = Local(ctx, kOffset), f = Local(ctx, kFrame);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t axis = f + 12 + 12 * c;
        const double sum = double(ReadF32(d)) * ReadF32(axis) + double(ReadF32(d + 4)) * ReadF32(axis + 4) +
                           double(ReadF32(d + 8)) * ReadF32(axis + 8);
        WriteF32(Local(ctx, kTurned) + 4 * c, static_cast<float>(sum));
    }
}
// The level places the carried actor at this actor's location + r, its rotation is
// composed with d, then its after-move slot.
void CarryMove(GuestContext* ctx, const CarrySite& site) {
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(Local(ctx, kTarget) + c, static_cast<float>(double(ReadF32(ctx->esi + kLocation + c)) +
                                                             ReadF32(Local(ctx, kTurned) + c)));
    const uint32_t level = Read32(ctx->esi + kLevel), target = Local(ctx, kTarget);
    CallThiscall(ctx, site.level_move, VirtualTarget(level, kLevelMoveSlot), level, ctx->ebx, Read32(target),
                 Read32(target + 4), Read32(target + 8), 0u, 0u);
    CallThiscall(ctx, site.compose, rotator_compose, ctx->ebx + kRotation, Local(ctx, kComposed), Local(ctx, kTurn));
    for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->ebx + kRotation + c, Read32(Local(ctx, kComposed) + c));
    CallThiscall(ctx, site.after_move, VirtualTarget(ctx->ebx, kAfterMoveSlot), ctx->ebx);
}
// The list's next carried actor is index edi: below both the carried count and list A's
// count (a count beyond the list is not followed).
bool CarryMore(GuestContext* ctx) {
    return S32(ctx->edi) < S32(Read32(ctx->esi + kCarriedCount)) && S32(ctx->edi) < S32(Read32(ctx->esi + kListA + 4));
}

// Script native, this-call (frame, result), ret 8: the index, then the list's word at it
// (no bounds test). esi = this, edi = the frame, the index at [ebp-0x1c].
void ListNative(GuestContext* ctx, uint32_t handler, uint32_t list, uint32_t step_return) {
    GuardFrameEnter(ctx, handler, 0x10);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    Write32(ctx->ebp - 0x1c, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->ebp - 0x1c, Read32(ctx->edi + 8), step_return);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
    Write32(Read32(ctx->ebp + 0xc), Read32(Read32(ctx->esi + list) + 4 * Read32(ctx->ebp - 0x1c)));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}

// cdecl (memory or 0): eax = the memory; `actor` clears the actor base's three words.
void ConstructInPlace(GuestContext* ctx, uint32_t base_return, bool actor, uint32_t vtable) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, base_return, object_base_construct);
        if (actor) {
            Write32(ctx->esi + 928, 0);
            Write32(ctx->esi + 932, 0);
            Write32(ctx->esi + 936, 0);
        }
        Write32(ctx->esi, vtable);
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    Ret(ctx);
}

constexpr DestructorSite kDestroyElem4D{4, 0x19f878, 0x8f2f1, 0x8f30d, 0x8f31c, 0x8f336};
constexpr MemberDestroy kObject72DMembers[] = {{52, wide_string_destroy, 0x8f3d4}, {40, wide_string_destroy, 0x8f3e1}};
constexpr MemberDestroyRow kObject72DDestroy{0x19f8ae, kObject72DVtable, 0x8f3c9, kObject72DMembers, 2,
                                             object_base_destruct, 0x8f3eb};
constexpr MemberDestroy kActor1096AMembers[] = {{1080, wide_string_destroy, 0x8f4ad}};
constexpr MemberDestroyRow kActor1096ADestroy{0x19f8d6, kActor1096AVtable, 0x8f4a0, kActor1096AMembers, 1,
                                              actor_base_destruct, 0x8f4b7};
constexpr MemberDestroy kActor1212Members[] = {{kString, wide_string_destroy, 0x8f5aa},
                                               {kListC, dyn_array_destroy_elem4_d_8f2b0, 0x8f5b8},
                                               {kListB, dyn_array_destroy_elem4_d_8f2b0, 0x8f5c6},
                                               {kListA, dyn_array_destroy_elem4_d_8f2b0, 0x8f5d4}};
constexpr MemberDestroyRow kActor1212Destroy{0x19f920, kActor1212Vtable, 0x8f59e, kActor1212Members, 4,
                                             actor_base_destruct, 0x8f5de};
}  // namespace

// this-call, ret. esi = this, edi = the list index, ebx = the carried actor; the frame as
// above. Entry 1 (0x8edfc) is the list's written-out transform, with D at [ebp-0x30] and
// the before-move slot called.
static void actor1212_carry_attached_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto list_transform;
    GuardFrameEnter(ctx, 0x19f860, kCarryLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + kActive) == 0) goto done;
    for (uint32_t c = 0; c < 12; c += 4)
        Write32(Local(ctx, kTurn) + c, Read32(ctx->esi + kRotation + c) - Read32(ctx->esi + kRecordedRotation + c));
    for (uint32_t c = 0; c < 48; c += 4) Write32(Local(ctx, kIdentityCopy) + c, Read32(kIdentityFrame + c));
    CallThiscall(ctx, 0x8ec5e, coords48_rotate_yaw_pitch_roll, Local(ctx, kIdentityCopy), Local(ctx, kTurn));
    for (uint32_t c = 0; c < 48; c += 4) Write32(Local(ctx, kFrame) + c, Read32(ctx->eax + c));
    ctx->ebx = Read32(ctx->esi + kFirstCarried);
    if (ctx->ebx != 0) {
        CarryOffset(ctx, kCarryFirst);
        CallCdecl(ctx, kCarryFirst.transform, vector3_transform_direction_by_coords48, Local(ctx, kFrame),
                  Local(ctx, kOffset), Local(ctx, kTurned));
        CarryMove(ctx, kCarryFirst);
    }
    ctx->edi = 0;
loop_test:
    if (!CarryMore(ctx)) goto record;
    ctx->ebx = Read32(Read32(ctx->esi + kListA) + 4 * ctx->edi);
    // A zero element is skipped: its slots would be read through address 0.
    if (ctx->ebx == 0) goto next;
    CarryOffset(ctx, kCarryList);
list_transform:  // 0x8edfc
    TurnOffsetInPlace(ctx);
    CarryMove(ctx, kCarryList);
next:
    ++ctx->edi;
    YieldCheck(ctx);
    goto loop_test;
record:
    for (uint32_t c = 0; c < 12; c += 4) {
        Write32(ctx->esi + kRecordedLocation + c, Read32(ctx->esi + kLocation + c));
        Write32(ctx->esi + kRecordedRotation + c, Read32(ctx->esi + kRotation + c));
    }
done:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest

// The guards' catch pieces take the caught text from [ebp-0x14] and throw it again from
// [ebp-0x18] (slots chosen, above each routine's own locals); the natives' name pieces
// append the routine's name text alone, without a script position line.
GUEST_FUNCTION(0x8e9b0, actor1212_native_attached) { ListNative(ctx, 0x19f830, kListA, 0x8e9ed); }
GUEST_RETHROW_FUNCLET(0x8ea28, actor1212_native_attached_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8ea3c, actor1212_native_attached_unwind_funclet, 0x247870);
GUEST_FUNCTION(0x8ea60, actor1212_native_list_b) { ListNative(ctx, 0x19f840, kListB, 0x8ea9d); }
GUEST_RETHROW_FUNCLET(0x8ead8, actor1212_native_list_b_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8eaec, actor1212_native_list_b_unwind_funclet, 0x2478b8);
GUEST_FUNCTION(0x8eb10, actor1212_native_list_c) { ListNative(ctx, 0x19f850, kListC, 0x8eb4d); }
GUEST_RETHROW_FUNCLET(0x8eb88, actor1212_native_list_c_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8eb9c, actor1212_native_list_c_unwind_funclet, 0x2478f0);

GUEST_FUNCTION(0x8ebc0, actor1212_carry_attached) { actor1212_carry_attached_body(ctx, 0); }
GUEST_ENTRY(0x8edfc, actor1212_carry_attached_8edfc) { actor1212_carry_attached_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x8ef05, actor1212_carry_attached_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8ef19, actor1212_carry_attached_unwind_funclet, 0x247930);

GUEST_FUNCTION(0x8ef80, class_link_actor1212) { ClassLinkInline(ctx, kActor1212Row); }
GUEST_FUNCTION(0x8f090, class_link_object72_d) { ClassLinkInline(ctx, kObject72DRow); }
GUEST_FUNCTION(0x8f1a0, class_link_actor1096_a) { ClassLinkInline(ctx, kActor1096ARow); }

// this-call on a DynArray of 4-byte elements, ret.
GUEST_FUNCTION(0x8f2b0, dyn_array_destroy_elem4_d_8f2b0) { DynArrayDestructorBody(ctx, kDestroyElem4D, kFromStart); }

GUEST_FUNCTION(0x8f380, object72_d_delete) { ObjectDeleteBody(ctx, {0x8f388, 0x8f39a, 72, object72_d_destroy}); }
GUEST_FUNCTION(0x8f3a0, object72_d_destroy) { MemberDestroyBody(ctx, kObject72DDestroy); }
GUEST_FUNCTION(0x8f440, actor1096_a_delete) { ObjectDeleteBody(ctx, {0x8f448, 0x8f45a, 1096, actor1096_a_destroy}); }
GUEST_FUNCTION(0x8f470, actor1096_a_destroy) { MemberDestroyBody(ctx, kActor1096ADestroy); }
// Entries inside the destructor, no more than their places given.
GUEST_UNTRANSLATED_ENTRY(0x8f484, actor1096_a_destroy_8f484);
GUEST_UNTRANSLATED_ENTRY(0x8f485, actor1096_a_destroy_8f485);
GUEST_UNTRANSLATED_ENTRY(0x8f497, actor1096_a_destroy_8f497);
GUEST_FUNCTION(0x8f4d0, object72_d_internal_construct) { ConstructInPlace(ctx, 0x8f4d9, false, kObject72DVtable); }
GUEST_FUNCTION(0x8f540, actor1212_delete) { ObjectDeleteBody(ctx, {0x8f548, 0x8f55a, 1212, actor1212_destroy}); }
GUEST_FUNCTION(0x8f570, actor1212_destroy) { MemberDestroyBody(ctx, kActor1212Destroy); }
// An entry inside the destructor, no more than its place given.
GUEST_UNTRANSLATED_ENTRY(0x8f594, actor1212_destroy_8f594);

GUEST_FUNCTION(0x8f600, class_register_object72_d) { ClassRegisterInline(ctx, kObject72DRow); }
// An entry inside the registration, no more than its place given.
GUEST_UNTRANSLATED_ENTRY(0x8f65a, class_register_object72_d_8f65a);
GUEST_FUNCTION(0x8f6b0, actor1096_a_internal_construct) { ConstructInPlace(ctx, 0x8f6b9, true, kActor1096AVtable); }
// cdecl (memory or 0): eax = the memory, an actor with empty lists (the recorded location
// and rotation are left as the memory holds them).
GUEST_FUNCTION(0x8f6c0, actor1212_internal_construct) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, 0x8f6c9, object_base_construct);
        Write32(ctx->esi + 928, 0);
        Write32(ctx->esi + 932, 0);
        Write32(ctx->esi + 936, 0);
        Write32(ctx->esi, kActor1212Vtable);
        for (uint32_t w = 0; w < 12; w += 4) {
            Write32(ctx->esi + kListA + w, 0);
            Write32(ctx->esi + kListB + w, 0);
            Write32(ctx->esi + kListC + w, 0);
        }
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
GUEST_FUNCTION(0x8f6d0, class_register_actor1212) { ClassRegisterInline(ctx, kActor1212Row); }
GUEST_FUNCTION(0x8f790, class_register_actor1096_a) { ClassRegisterInline(ctx, kActor1096ARow); }

// this-call, ret: the base routine, then, unless the switch at 0x2c512c is set or +776 is
// 0, +820 cleared and an actor of kind 11 flagged. esi = this.
GUEST_FUNCTION(0x8f850, actor_flag_update_kind11) {
    GuardFrameEnter(ctx, 0x19f950, 0xc);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x8f869, object_property_flag_update, ctx->esi);
    if (Read32(kCompilingSwitch) == 0 && Read32(ctx->esi + kOwner) != 0) {
        Write32(ctx->esi + kLink, 0);
        if (Read8(ctx->esi + kKind) == kKind11) Write32(ctx->esi + kFlags, Read32(ctx->esi + kFlags) | kKind11Flag);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// An entry inside the routine, no more than its place given.
GUEST_UNTRANSLATED_ENTRY(0x8f86e, actor_flag_update_kind11_8f86e);
GUEST_RETHROW_FUNCLET(0x8f8c0, actor_flag_update_kind11_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8f8d4, actor_flag_update_kind11_unwind_funclet, 0x247bd8);

// One-jump entries to serialisers of other files, arguments unchanged.
GUEST_FUNCTION(0x8f8f0, forward_to_index_record_serialize_a) { return TailCall(ctx, elem64_serialize); }
GUEST_FUNCTION(0x8f990, forward_to_index_record_serialize_b) { return TailCall(ctx, bsp_node_serialize); }
GUEST_FUNCTION(0x8fbc0, archive_compact_index_pair_jump) { return TailCall(ctx, archive_compact_index_pair); }

// cdecl (archive, pair): the two i32 of the pair as compact indices; eax = the archive.
// esi = the archive, edi = the pair.
GUEST_FUNCTION(0x8f900, archive_compact_index_pair) {
    GuardFrameEnter(ctx, 0x19f960, 0xc);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xc);
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x8f92a, archive_compact_index, ctx->esi, ctx->edi);
    CallCdecl(ctx, 0x8f937, archive_compact_index, ctx->esi, ctx->edi + 4);
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x8f956, archive_compact_index_pair_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8f96a, archive_compact_index_pair_unwind_funclet, 0x247bfc);
