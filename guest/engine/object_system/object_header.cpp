// The object header: reading and replacing an object's class, the class test, the walk
// over the global object table, the root class's internal constructor and lazy getters,
// and the destructors of the field-like objects that sit on the root object.
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x11a40, mem_free_guarded);

namespace guest {
namespace {
constexpr uint32_t kObjectTableData = 0x38511c;
constexpr uint32_t kObjectTableCount = 0x385120;
}  // namespace
}  // namespace guest

// cdecl, no arguments: the root class, registered and linked on first use.
GUEST_FUNCTION(0x11960, class_get_object40) { ClassGetter(ctx, kRootClass, 0x11973, 0x11980); }

// The configuration-name text every class registration passes.
GUEST_FUNCTION(0x11990, default_config_name_get) {
    ctx->eax = kConfigNameText;
    return Ret(ctx);
}

// cdecl (address): the root class's internal constructor. 0 leaves eax as it was;
// otherwise a jump to object_base_construct, which returns to our caller.
GUEST_FUNCTION(0x119a8, root_object_internal_construct_119a8) { return TailCall(ctx, object_base_construct); }
GUEST_FUNCTION(0x119a0, root_object_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    return TailCall(ctx, root_object_internal_construct_119a8);
}

GUEST_FUNCTION(0x119b0, object_get_class) {
    ctx->eax = Read32(ctx->ecx + 36);
    return Ret(ctx);
}
GUEST_FUNCTION(0x119c0, object_set_class) {
    ctx->eax = Arg(ctx, 0);
    Write32(ctx->ecx + 36, ctx->eax);
    return Ret(ctx, 4);
}

// Destructors of the field-like classes (the decode of 0x11c22 joins the body at the
// move of this into esi).
GUEST_EXTERN(0x119d0, object_destroy_level1);
GUEST_EXTERN(0x11af0, object_destroy_level2);
GUEST_EXTERN(0x11ba0, object_destroy_level3);
GUEST_EXTERN(0x11c10, object_destroy_level3_b);

namespace guest {
namespace {
const DestructorRow kLevel1{0x229928, 0x199468, 0x11a00, 0x11a0f, object_base_destruct};
const DestructorRow kLevel2{0x2299d0, 0x199498, 0x11b20, 0x11b2f, object_destroy_level1};
const DestructorRow kLevel3{0x229a78, 0x1994b8, 0x11bd0, 0x11bdf, object_destroy_level2};
const DestructorRow kLevel3B{0x229b20, 0x1994b8, 0x11c40, 0x11c4f, object_destroy_level2};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x119d0, object_destroy_level1) { ObjectDestroyBody(ctx, kLevel1, 0); }
// Fill bytes before it that execute as no-operations.
GUEST_ENTRY(0x119cc, object_destroy_level1_119cc) { ObjectDestroyBody(ctx, kLevel1, 0); }
GUEST_FUNCTION(0x11af0, object_destroy_level2) { ObjectDestroyBody(ctx, kLevel2, 0); }
GUEST_FUNCTION(0x11ba0, object_destroy_level3) { ObjectDestroyBody(ctx, kLevel3, 0); }
GUEST_FUNCTION(0x11c10, object_destroy_level3_b) { ObjectDestroyBody(ctx, kLevel3B, 0); }
// Inside an instruction: add [eax], al; add [ecx+86], dl; then the move of this into esi.
GUEST_ENTRY(0x11c22, object_destroy_level3_b_11c22) {
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    Write8(ctx->ecx + 86, Read8(ctx->ecx + 86) + Lo8(ctx->edx));
    ObjectDestroyBody(ctx, kLevel3B, 1);
}

GUEST_FUNCTION(0x11a20, object_delete_level1) { ObjectDeleteBody(ctx, {0x11a28, 0x11a37, 52, object_destroy_level1}); }
GUEST_FUNCTION(0x11b40, object_delete_level2) { ObjectDeleteBody(ctx, {0x11b48, 0x11b57, 92, object_destroy_level2}); }
GUEST_FUNCTION(0x11b80, object_delete_level3) { ObjectDeleteBody(ctx, {0x11b88, 0x11b97, 92, object_destroy_level3}); }
GUEST_FUNCTION(0x11bf0, object_delete_level3_b) {
    ObjectDeleteBody(ctx, {0x11bf8, 0x11c07, 96, object_destroy_level3_b});
}

// cdecl, no arguments: the metaclass, registered and linked on first use.
GUEST_FUNCTION(0x11ac0, class_get_metaclass) { ClassGetter(ctx, kMetaclass, 0x11ad3, 0x11ae0); }

// this-call (class), ret 4: 1 when the object's class chain holds the class (always for
// class 0), else 0.
GUEST_FUNCTION(0x11c60, class_is_a) {
    ctx->eax = ClassChainHolds(ctx, Read32(ctx->ecx + 36), Arg(ctx, 0)) ? 1 : 0;
    return Ret(ctx, 4);
}

// this-call on an ObjectIterator: on to the next non-null object of the filter class,
// or to index = count.
GUEST_FUNCTION(0x11e10, object_iterator_next) {
    for (;;) {
        uint32_t index = Read32(ctx->ecx + 4) + 1;
        Write32(ctx->ecx + 4, index);
        if (S32(index) >= S32(Read32(kObjectTableCount))) break;
        uint32_t object = Read32(Read32(kObjectTableData) + 4 * index);
        if (object != 0 && ClassChainHolds(ctx, Read32(object + 36), Read32(ctx->ecx))) break;
        YieldCheck(ctx);
    }
    return Ret(ctx);
}
// Two bytes before it: add bl, al; then the whole routine.
GUEST_ENTRY(0x11e0e, object_iterator_next_11e0e) {
    SetLo8(ctx->ebx, Lo8(ctx->ebx) + Lo8(ctx->eax));
    return TailCall(ctx, object_iterator_next);
}

// this-call on a class record: the default-object data, after checking its byte count
// against what the class's slot 26 says it must be.
GUEST_FUNCTION(0x11e50, class_member_1240_get_checked) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + 1244);
    Call(ctx, 0x11e5f, VirtualTarget(ctx->esi, 26));
    if (ctx->eax != ctx->edi) CallCdecl(ctx, 0x11e77, guest_assert_fail, 0x229bfcu, 0x229c20u, 491u);
    ctx->eax = Read32(ctx->esi + 1240);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Starts an iteration with `filter` in the iterator at ecx; a null filter asserts.
namespace guest {
namespace {
void IteratorBegin(GuestContext* ctx, uint32_t filter, uint32_t assert_return, uint32_t next_return) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, filter);
    Write32(ctx->esi + 4, 0xFFFFFFFFu);
    if (filter == 0) CallCdecl(ctx, assert_return, guest_assert_fail, 0x229c98u, 0x229c6cu, 1067u);
    CallThiscall(ctx, next_return, object_iterator_next, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x120f0, object_iterator_begin) {
    IteratorBegin(ctx, Arg(ctx, 0), 0x12118, 0x12122);
    return Ret(ctx, 4);
}
// this-call, ret: an iteration over every class record (the metaclass's instances).
GUEST_FUNCTION(0x12150, class_iterator_begin) {
    uint32_t iterator = ctx->ecx;
    ClassGetInline(ctx, kMetaclass, 0x12166, 0x12173);
    ctx->ecx = iterator;
    IteratorBegin(ctx, ctx->eax, 0x12199, 0x121a3);
    return Ret(ctx);
}
