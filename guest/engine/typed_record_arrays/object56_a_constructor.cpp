// The source file of object56_a's constructor: the pointer, counter and limit routines its
// subclasses call, and the constructor that checks the object lies inside an actor and that
// the class's instance size is 56.
// No return addresses are given here: each call of the constructor pushes one chosen inside
// it. Its guard keeps 12 bytes of locals ([ebp-0x10] the saved esp) with the caught text at
// [ebp-0x18] and the text thrown again at [ebp-0x14], chosen above the saved registers.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);

namespace guest {
namespace {
constexpr uint32_t kGamePackageText = 0x230498;
constexpr ClassRef kActorBaseClass{0x447f68, 0x71940, 0x69c80, 0, kGamePackageText};
constexpr ClassRef kObject56AClass{0x448564, 0x907f0, 0x908a0, 0, kGamePackageText};

// Object56A fields: the outer, the limit, the counter, the copied word and the pointer.
constexpr uint32_t kVtable = 0x23de08;
constexpr uint32_t kOuter = 24, kLimit = 40, kCounter = 44, kCopied = 48, kPointer = 52;
constexpr uint32_t kClassOf = 36, kSuperClass = 40, kInstanceSizeSlot = 104 / 4, kInstanceSize = 56;

constexpr uint32_t kSourceFile = 0x250bcc, kNotInActorText = 0x250ba0, kWrongSizeText = 0x250b50;
constexpr uint32_t kGuardLocals = 12;
}  // namespace
}  // namespace guest

// this-call (p), ret 4: +52 = p; with p, +48 = the word at +48 of the record p points to.
GUEST_FUNCTION(0xe5730, set_pointer_52_copy_48) {
    const uint32_t p = Arg(ctx, 0);
    Write32(ctx->ecx + kPointer, p);
    if (p != 0) Write32(ctx->ecx + kCopied, Read32(Read32(p) + kCopied));
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0xe5750, object56_a_clear_pointer) {
    Write32(ctx->ecx + kPointer, 0);
    return Ret(ctx);
}

GUEST_FUNCTION(0xe5760, object56_a_clear_counter) {
    Write32(ctx->ecx + kCounter, 0);
    return Ret(ctx);
}

GUEST_FUNCTION(0xe5770, object56_a_count) {
    Write32(ctx->ecx + kCounter, Read32(ctx->ecx + kCounter) + 1);
    return Ret(ctx);
}

// this-call: al = 1 when the counter has reached the limit (signed), else 0 (eax 0 or 1).
GUEST_FUNCTION(0xe5780, object56_a_limit_reached) {
    ctx->eax = S32(Read32(ctx->ecx + kCounter)) >= S32(Read32(ctx->ecx + kLimit)) ? 1 : 0;
    return Ret(ctx);
}

// this-call: the root object, object56_a's vtable and the counter, copied word and pointer
// cleared; then the two checks, each an assertion after which the construction goes on as
// the guest's does: the outer's class derives from the actor base class (line 17), and
// object56_a's class reports 56 bytes (line 20). eax = this. An object without an outer
// fails the first check (the walk would start from address 0).
GUEST_FUNCTION(0xe57a0, object_construct_check_base_class) {
    GuardFrameEnter(ctx, 0x1a2ab8, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    Call(ctx, 0xe57cb, object_base_construct);
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kCounter, 0);
    Write32(ctx->esi + kCopied, 0);
    Write32(ctx->esi + kPointer, 0);
    ClassGetInline(ctx, kActorBaseClass, 0xe57f0, 0xe57fd);
    const uint32_t actor_base = ctx->eax, outer = Read32(ctx->esi + kOuter);
    uint32_t c = outer != 0 ? Read32(outer + kClassOf) : 0;
    while (c != 0 && c != actor_base) {
        c = Read32(c + kSuperClass);
        YieldCheck(ctx);
    }
    if (c == 0) CallCdecl(ctx, 0xe582a, guest_assert_fail, kNotInActorText, kSourceFile, 17u);
    ClassGetInline(ctx, kObject56AClass, 0xe5840, 0xe584d);
    CallThiscall(ctx, 0xe5859, VirtualTarget(ctx->eax, kInstanceSizeSlot), ctx->eax);
    if (ctx->eax != kInstanceSize) CallCdecl(ctx, 0xe586f, guest_assert_fail, kWrongSizeText, kSourceFile, 20u);
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xe5894, object_construct_check_base_class_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe58a8, object_construct_check_base_class_unwind_funclet, 0x250b08);
