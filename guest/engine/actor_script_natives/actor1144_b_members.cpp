// The member-placing file's actor class actor1144_b: an actor that holds a list of member
// actors and places them where it stands. The placing routine, the native that hands out
// a member by index, the class's constructor, destructors with the release of its member
// array, registration and link.
// The placing routine and the native run under the engine's guard; their frame handlers
// and catch slots are not known here, so each runs under a host guard (plain form, its
// name) and their catch funclets stay untranslated (nothing reaches them). The destructor's
// try levels are not given: they follow the guest compiler's numbering of the members it
// destroys. No return addresses are given here: each call pushes one chosen inside its
// routine.
// The count the placing routine moves (+1092) is written elsewhere and may exceed the
// array's element count: only elements of the array are placed, where the guest would take
// words from past the array as members, call through them and write into them. An index
// outside the array gives the native a null member, where the guest would hand out the
// word it finds there (through a null data pointer for an empty array).
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);

namespace guest {
void actor1144_b_destruct(GuestContext* ctx);
void dyn_array_destroy_elem4_d_eb1d0(GuestContext* ctx);
namespace {
constexpr uint32_t kVtable = 0x2519a0;
constexpr uint32_t kBaseArray = 928, kLevel = 508, kLocation = 620, kRotation = 632;
constexpr uint32_t kMembers = 1080, kMemberCount = 1084, kPlacedCount = 1092, kPlacedLocation = 1096,
                   kPlacedRotation = 1108, kText = 1128;
constexpr uint32_t kBeforeMoveSlot = 7, kAfterMoveSlot = 31, kLevelPlaceSlot = 36;
constexpr uint32_t kMoveName = 0x2518e0, kMemberName = 0x25191c;

constexpr uint32_t kGamePackageText = 0x230498;
constexpr ClassRef kActorBaseClass{0x447f68, 0x71940, 0x69c80, 0, kGamePackageText};
constexpr ClassRef kActor1144BClass{0x448c74, 0xeb370, 0xeb0c0, 0, kGamePackageText};
constexpr ClassRow kActor1144BRow{kActor1144BClass, kActorBaseClass, kRootClass, 1144, 0, 0x251a9a, 0xeb360,
                                  kNoStaticConstructor, 0x1a2e6b, 0x251a64, 105};

// The release of the member array, laid out as the array header's own.
constexpr DestructorSite kMemberArraySite = ArrayHeaderDestructorSite(4, 0x1a2e18, 0xeb1d0);

// this-call, ret: the base object, the base actor's array words, the vtable, the member
// array empty.
void actor1144_b_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0xeb368, object_base_construct);
    for (uint32_t offset = kBaseArray; offset < kBaseArray + 12; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi, kVtable);
    for (uint32_t offset = kMembers; offset < kMembers + 12; offset += 4) Write32(ctx->esi + offset, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call, ret: each of the first +1092 members (those the array holds) is told before
// and after it is moved by the level to the actor's location and takes the actor's three
// words +632..+640; then the location and the words are recorded at +1096 and +1108.
GUEST_FUNCTION(0xeadc0, actor1144_b_move_members) {
    HostGuardEnter(ctx, kMoveName);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + kPlacedCount)) &&
                       S32(ctx->edi) < S32(Read32(ctx->esi + kMemberCount));
         ++ctx->edi) {
        const uint32_t member = Read32(Read32(ctx->esi + kMembers) + 4 * ctx->edi);
        CallThiscall(ctx, 0xeade8, VirtualTarget(member, kBeforeMoveSlot), member);
        const uint32_t level = Read32(ctx->esi + kLevel);
        PushArgs(ctx, 0u, 0u);
        PushVector(ctx, ctx->esi + kLocation);
        Push(ctx, member);
        ctx->ecx = level;
        Call(ctx, 0xeae10, VirtualTarget(level, kLevelPlaceSlot));
        CopyVector(member + kRotation, ctx->esi + kRotation);
        CallThiscall(ctx, 0xeae36, VirtualTarget(member, kAfterMoveSlot), member);
        YieldCheck(ctx);
    }
    CopyVector(ctx->esi + kPlacedLocation, ctx->esi + kLocation);
    CopyVector(ctx->esi + kPlacedRotation, ctx->esi + kRotation);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
// Inside the routine's entry sequence; nothing says what the bytes from there do.
GUEST_UNTRANSLATED_ENTRY(0xeadcb, actor1144_b_move_members_eadcb);
GUEST_UNTRANSLATED_ENTRY(0xeae80, actor1144_b_move_members_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xeae94, actor1144_b_move_members_unwind_funclet);

// Script native (index): the member at the index, 0 outside the array.
GUEST_FUNCTION(0xeaf00, actor1144_b_native_member_at) {
    const RecordNative n = NativeEnter(ctx, 0xeaf00, 4, NativeGuard::kPlain, kMemberName);
    const uint32_t i = NativeOnlyParam(ctx, n);
    const bool inside = S32(i) >= 0 && S32(i) < S32(Read32(n.object + kMemberCount));
    Write32(n.result, inside ? Read32(Read32(n.object + kMembers) + 4 * i) : 0);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xeaf78, actor1144_b_native_member_at_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xeaf8c, actor1144_b_native_member_at_unwind_funclet);

GUEST_FUNCTION(0xeb0c0, class_link_actor1144_b) { ClassLinkInline(ctx, kActor1144BRow); }

// this-call on the member array, ret.
GUEST_FUNCTION(0xeb1d0, dyn_array_destroy_elem4_d_eb1d0) { DynArrayDestructorBody(ctx, kMemberArraySite, kFromStart); }

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0xeb2c0, actor1144_b_deleting_destruct) {
    ObjectDeleteBody(ctx, {0xeb2c8, 0xeb2da, 1144, actor1144_b_destruct});
}

// this-call, ret: the vtable, the conditional destroy, the text and the member array (not
// the members), then the base actor's destructor. The frame's try level names what is
// still to be destroyed should an exception pass (the compiler's numbering: the base actor
// 0, the member array 1, the text 2): 2 during the conditional destroy, then one less
// before each member's release, -1 before the base actor's destructor.
GUEST_FUNCTION(0xeb2f0, actor1144_b_destruct) {
    GuardFrameEnterNoFp(ctx, 0x1a2e54);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    SetStack(ctx, 0x14, 2);
    CallThiscall(ctx, 0xeb31c, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, 0xeb32b, wide_string_destroy, ctx->esi + kText);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0xeb334, dyn_array_destroy_elem4_d_eb1d0, ctx->esi + kMembers);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0xeb33c, actor_base_destruct, ctx->esi);
    GuardFrameLeaveNoFpHead(ctx);
    GuardFrameLeaveNoFpTail(ctx);
    return Ret(ctx);
}

// cdecl (memory or 0): eax = the new actor1144_b.
GUEST_FUNCTION(0xeb360, actor1144_b_internal_construct) { ClassInternalConstruct(ctx, actor1144_b_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0xeb370, class_register_actor1144_b) { ClassRegisterInline(ctx, kActor1144BRow); }
