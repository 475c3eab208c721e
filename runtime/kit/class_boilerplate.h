// The class boilerplate: every engine class has a registration routine that builds its
// class record, a lazy getter that registers and links the class on first use, a link
// routine that fills in parent, within-class and class-of, and a cast. They are all one
// shape, so a unit describes its class by a ClassRow and makes each routine one line:
//
//   constexpr ClassRow kObject52Base{{0x2f5a60, 0x18c90, 0x19630}, kRootClass, kRootClass,
//                                    52, 1, 0x22b3be, 0x119a0, kNoStaticConstructor,
//                                    0x1999db, 0x22a650, 278};
//   GUEST_FUNCTION(0x18c90, class_register_object52_base) { ClassRegisterInline(ctx, kObject52Base); }
//   GUEST_FUNCTION(0x19630, class_link_object52_base) { ClassLinkInline(ctx, kObject52Base); }
//
// The rows give no guest return addresses for the calls these routines make: each call
// pushes the calling routine's own entry address (the registration's, the link's, the
// cast's), which lies inside the caller as a real return address would. A secondary entry
// (a ClassRegisterFrom, ClassLinkFrom, ClassLinkTailFrom or ClassLinkMetaclassFrom point)
// passes its own address, and every call after it pushes that address plus the length of
// the instruction the kit runs first at that point (ReturnAfterEntry), which lies after the
// entry and inside the routine; a given return address after the entry is kept. Callees are
// reached by address through the dispatch array, so a row may name routines of any unit.
#pragma once
#include <iterator>

#include "runtime/kit/kit.h"

namespace guest {

// A class as its getter sees it: its global and its registration and link routines;
// `getter` is the out-of-line lazy getter, used by the getter-form link (0 if none);
// `package` is the package-name text its registration is given on demand.
struct ClassRef {
    uint32_t global = 0;
    uint32_t registration = 0;
    uint32_t link = 0;
    uint32_t getter = 0;
    uint32_t package = 0x229908;
};

struct ClassRow {
    ClassRef self;
    ClassRef parent;  // global 0: no parent (+40 = 0)
    ClassRef within;
    uint32_t instance_size = 0;
    uint32_t class_flags = 0;
    uint32_t name_text = 0;
    uint32_t internal_constructor = 0;
    uint32_t static_constructor = 0;
    uint32_t frame_handler = 0;
    uint32_t assert_file = 0;
    uint32_t assert_line = 0;
    // The configuration-name text the inline registration passes: 0 for the default
    // configuration text most classes use.
    uint32_t config_name_text = 0;
    // The registration's failed assertion is followed by the unreachable trap (the assertion
    // does not return); otherwise the registration goes on to return 0 after it.
    bool assertion_traps = false;
};

// Game data and routines that every registration and link names.
constexpr uint32_t kClassRecordBytes = 1280;
constexpr uint32_t kClassAllocTag = 0x2295b8;
constexpr uint32_t kPackageNameText = ClassRef{}.package;
constexpr uint32_t kConfigNameText = 0x229914;
constexpr uint32_t kClassObjectFlags = 0x4084004;
constexpr uint32_t kClassAssertText = 0x229bf0;
constexpr uint32_t kNoStaticConstructor = 0x4b140;
constexpr uint32_t kAllocatorObjectGlobal = 0x2961a0;
constexpr uint32_t kClassRegistrationVirtual = 20;

constexpr uint32_t kClassRecordConstructAt = 0x18980;
constexpr uint32_t kGuestAssertFailAt = 0x31720;
constexpr uint32_t kObjectsInitialisedGetAt = 0x365e0;
constexpr uint32_t kMemOperatorNewAt = 0x11000;
constexpr uint32_t kDword4ConstructAt = 0x11940;
constexpr uint32_t kDefaultConfigNameGetAt = 0x11990;
constexpr uint32_t kObjectGetClassAt = 0x119b0;
constexpr uint32_t kObjectSetClassAt = 0x119c0;
constexpr uint32_t kClassGetMetaclassAt = 0x11ac0;

constexpr ClassRef kMetaclass{0x2f5a6c, 0x18ee0, 0x194a0, 0x11ac0};
constexpr ClassRef kRootClass{0x3850bc, 0x39c20, 0x37340, 0x11960};

// The lazy getter inline: eax = the class global, registering (return `reg_return`) and
// linking (return `link_return`) the class first when it is still 0.
inline void ClassGetInline(GuestContext* ctx, const ClassRef& c, uint32_t reg_return, uint32_t link_return) {
    ctx->eax = Read32(c.global);
    if (ctx->eax != 0) return;
    Push(ctx, c.package);
    Call(ctx, reg_return, c.registration);
    ctx->esp += 4;
    Write32(c.global, ctx->eax);
    Call(ctx, link_return, c.link);
    ctx->eax = Read32(c.global);
}
inline void ClassGetInline(GuestContext* ctx, const ClassRef& c, uint32_t return_address) {
    ClassGetInline(ctx, c, return_address, return_address);
}

// An out-of-line lazy getter: cdecl, no arguments, plain ret.
inline void ClassGetter(GuestContext* ctx, const ClassRef& c, uint32_t reg_return, uint32_t link_return) {
    ClassGetInline(ctx, c, reg_return, link_return);
    Ret(ctx);
}

// The class test: does the chain `k`, k+40, ... hold `target`? A null target holds for
// every chain. The walk's back edge is a yield point.
inline bool ClassChainHolds(GuestContext* ctx, uint32_t k, uint32_t target) {
    while (k != 0) {
        if (k == target) return true;
        k = Read32(k + 40);
        YieldCheck(ctx);
    }
    return target == 0;
}

// The return address of a call made after a secondary entry at `entry` that gives none:
// the entry plus the length of the first instruction the kit runs at that point, in its
// plain encoding (push eax 1, push imm8 2, push imm32 5, call 5, test 2, short branch 2,
// add esp 3, a load or store of a global 5, mov ecx from a global 6, a try-level store
// [esp+24] 8). It lies after the entry and, as the routine runs that instruction and calls
// after it, inside the routine, also for an entry that decodes inside an instruction before
// the point. A return address a unit gives that lies after the entry is kept.
constexpr uint32_t ReturnAfterEntry(uint32_t entry, uint32_t first_instruction_length) {
    return entry + first_instruction_length;
}
constexpr uint32_t PushImmediateLength(uint32_t value) {
    return static_cast<int32_t>(value) >= -128 && static_cast<int32_t>(value) <= 127 ? 2 : 5;
}
// The return address for a call after `entry` (0: the routine's own entry, `given` pushed).
constexpr uint32_t ReturnFrom(uint32_t entry, uint32_t after_entry, uint32_t given) {
    return entry == 0 || given > entry ? given : after_entry;
}

// The return addresses of a registration's allocation, record construction and assertion
// calls, for a class whose description gives them (otherwise the entry address serves).
struct ClassRegisterReturns {
    uint32_t allocate = 0, construct = 0, assert_fail = 0;
};

// Points inside a registration where secondary entries begin: the push of the previous
// chain head (eax = that head, try level and handler pushed), the allocation's push of
// the record size (the registers saved, the tag pushed, ecx = the allocator object), and
// the assertion call with its return (the frame complete, esi = the result).
// kFrameLinked: the registration just linked into fs:[0], from the push of the block local.
// kAllocated: the store of try level 0 after the allocation, branching on the zero flag of
// its test (eax = the allocation); kNameTextPush and kInstanceSizePush: the record
// constructor's pushes of the class-name text and of the instance size (the arguments
// behind them pushed, eax = the allocation); kConstructCall: its call, this taken from eax;
// kConstructed: the store of try level -1, branching on the zero flag of the result's test
// (esi = the result); kAssertionTextPush: the push of the assertion's expression text (line
// and file pushed); kExitEbx: the exit's restore of ebx (edi, esi and the chain restored);
// kArgumentBlock: the construction's 16-byte argument block being filled (eax = the
// allocation, ecx = the block, the six arguments above it pushed): the block's four zeros,
// the last three arguments, the construction with this = eax and the rest.
// kStaticConstructorPush: the construction's first argument push (the static constructor),
// in a registration that loads the package-name text into ecx after the null test's
// branch and pushes ecx in its place: eax = the allocation, ecx as it is (the text, or what
// an entry that skipped the load finds there). kPackageTextPush: that push of ecx, the four
// arguments behind it pushed.
enum class ClassRegisterFrom {
    kStart, kChainHeadPush, kAssertion, kAllocationSizePush, kFrameLinked, kAllocated, kNameTextPush,
    kInstanceSizePush, kConstructCall, kConstructed, kAssertionTextPush, kExitEbx,
    kArgumentBlock, kGetterBlockZeros, kStaticConstructorPush, kPackageTextPush
};
// kGetterBlockZeros (getter form): the first push of the four zeros for dword4_construct,
// the allocation nonzero in the local and the six arguments from the static routine to
// the class-name text pushed: the block, the last three arguments, the construction and
// the rest. kStart as a secondary entry runs the whole routine from its first push.
// The first instruction at each point, for the return addresses after it:
constexpr uint32_t FirstInstructionLength(ClassRegisterFrom from, const ClassRow& r) {
    switch (from) {
        case ClassRegisterFrom::kStart: return 2;                // push -1
        case ClassRegisterFrom::kChainHeadPush: return 1;        // push eax
        case ClassRegisterFrom::kAssertion: return PushImmediateLength(r.assert_line);
        case ClassRegisterFrom::kAllocationSizePush: return 5;   // push 1280
        case ClassRegisterFrom::kFrameLinked: return 1;          // push ecx
        case ClassRegisterFrom::kAllocated: return 8;            // mov dword [esp+24], 0
        case ClassRegisterFrom::kNameTextPush: return 5;         // push the text
        case ClassRegisterFrom::kInstanceSizePush: return PushImmediateLength(r.instance_size);
        case ClassRegisterFrom::kConstructCall: return 5;        // call
        case ClassRegisterFrom::kConstructed: return 8;          // mov dword [esp+24], -1
        case ClassRegisterFrom::kAssertionTextPush: return 5;    // push the text
        case ClassRegisterFrom::kExitEbx: return 1;              // pop ebx
        case ClassRegisterFrom::kArgumentBlock: return 6;        // mov dword [ecx], 0
        case ClassRegisterFrom::kGetterBlockZeros: return 2;     // push 0
        case ClassRegisterFrom::kStaticConstructorPush: return PushImmediateLength(r.static_constructor);
        case ClassRegisterFrom::kPackageTextPush: return 1;      // push ecx
    }
    return 1;
}

// Registration, both forms. cdecl (package-name text), plain ret; eax = the record or 0.
// `entry`: the address of the secondary entry at `from` (0 for the routine's own entry).
// Frame: [esp] edi, esi, ebx, the block local, then the registration record (next,
// handler, try level) once the routine's own pushes are done. The allocation's test and
// the result's test leave the zero flag that the try-level stores after them branch on.
inline void ClassRegisterBody(GuestContext* ctx, const ClassRow& r, bool getter_form,
                              const ClassRegisterReturns* returns, ClassRegisterFrom from, uint32_t entry) {
    const uint32_t after = ReturnAfterEntry(entry, FirstInstructionLength(from, r));
    const uint32_t ret = ReturnFrom(entry, after, r.self.registration);
    const uint32_t allocate_ret = ReturnFrom(entry, after, returns ? returns->allocate : r.self.registration);
    const uint32_t construct_ret = ReturnFrom(entry, after, returns ? returns->construct : r.self.registration);
    const uint32_t assert_ret = ReturnFrom(entry, after, returns ? returns->assert_fail : r.self.registration);
    constexpr uint32_t kLocal = 12, kNext = 16, kTry = 24, kPackage = 32;
    uint32_t config = r.config_name_text != 0 ? r.config_name_text : kConfigNameText;
    uint32_t block[4] = {0, 0, 0, 0};
    const bool package_in_ecx =
        from == ClassRegisterFrom::kStaticConstructorPush || from == ClassRegisterFrom::kPackageTextPush;
    switch (from) {
        case ClassRegisterFrom::kStart:
        case ClassRegisterFrom::kChainHeadPush:
        case ClassRegisterFrom::kFrameLinked: break;
        case ClassRegisterFrom::kAssertion: goto assertion;
        case ClassRegisterFrom::kAllocationSizePush: goto size_push;
        case ClassRegisterFrom::kAllocated: goto allocated;
        case ClassRegisterFrom::kNameTextPush: goto name_text_push;
        case ClassRegisterFrom::kInstanceSizePush: goto instance_size_push;
        case ClassRegisterFrom::kConstructCall: ctx->ecx = ctx->eax; goto construct_call;
        case ClassRegisterFrom::kConstructed: goto constructed;
        case ClassRegisterFrom::kAssertionTextPush: goto assertion_text_push;
        case ClassRegisterFrom::kExitEbx: goto exit_ebx;
        case ClassRegisterFrom::kArgumentBlock:
            for (uint32_t i = 0; i < 16; i += 4) Write32(ctx->ecx + i, 0);
            PushArgs(ctx, 0u, r.instance_size, r.class_flags);
            ctx->ecx = ctx->eax;
            goto construct_call;
        case ClassRegisterFrom::kGetterBlockZeros: goto getter_block_zeros;
        case ClassRegisterFrom::kStaticConstructorPush: goto static_constructor_push;
        case ClassRegisterFrom::kPackageTextPush: goto package_text_push;
    }
    if (from == ClassRegisterFrom::kStart) {
        ctx->eax = Read32(Fs(ctx, 0));
        Push(ctx, 0xFFFFFFFFu);
        Push(ctx, FrameHandlerOrHost(r.frame_handler));
    }
    if (from != ClassRegisterFrom::kFrameLinked) {
        Push(ctx, ctx->eax);
        Write32(Fs(ctx, 0), ctx->esp);
    }
    Push(ctx, ctx->ecx);  // the block local
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    if (getter_form) {
        CallCdecl(ctx, ret, kMemOperatorNewAt, kClassRecordBytes);
    } else {
        ctx->ecx = Read32(kAllocatorObjectGlobal);
        Push(ctx, kClassAllocTag);
    size_push:
        Push(ctx, kClassRecordBytes);
        Call(ctx, allocate_ret, VirtualTarget(ctx->ecx, 0));
    }
    SetStack(ctx, kLocal, ctx->eax);
    ctx->ebx = ctx->esi = 0;
    FlagsLogic<uint32_t>(ctx, ctx->eax);
allocated:
    SetStack(ctx, kTry, 0);
    if (!CondE(ctx)) {
        if (getter_form) {
            Call(ctx, ret, kDefaultConfigNameGetAt);
            config = ctx->eax;
            ctx->esp -= 16;  // the 16-byte block, built in place and copied as zeros below
            CallThiscall(ctx, ret, kDword4ConstructAt, ctx->esp, 0u, 0u, 0u, 0u);
            for (int i = 0; i < 4; ++i) block[i] = Stack(ctx, 4 * i);
            ctx->esp += 16;
        }
    static_constructor_push:
        Push(ctx, r.static_constructor);
        Push(ctx, r.internal_constructor);
        Push(ctx, kClassObjectFlags);
        Push(ctx, config);
    package_text_push:
        // The package-name text received (an entry at the two points above pushes ecx).
        // tree-check registers-after-call: only the entries at these two pushes read ecx, as they find it.
        Push(ctx, package_in_ecx ? ctx->ecx : Stack(ctx, kPackage + 4 * 4));
    name_text_push:
        Push(ctx, r.name_text);
        for (int i = 3; i >= 0; --i) Push(ctx, block[i]);
        Push(ctx, r.class_flags);
        goto instance_size_push;
    getter_block_zeros:
        ctx->esp -= 16;
        CallThiscall(ctx, ret, kDword4ConstructAt, ctx->esp, 0u, 0u, 0u, 0u);
        for (int i = 0; i < 4; ++i) block[i] = Stack(ctx, 4 * i);
        ctx->esp += 16;
        for (int i = 3; i >= 0; --i) Push(ctx, block[i]);
        Push(ctx, r.class_flags);
    instance_size_push:
        Push(ctx, r.instance_size);
        Push(ctx, 0);
        // The inline form still holds the allocation in eax; the getter form reads the local.
        ctx->ecx = getter_form ? Stack(ctx, kLocal + 13 * 4) : ctx->eax;
    construct_call:
        Call(ctx, construct_ret, kClassRecordConstructAt);
        ctx->esi = ctx->eax;
        FlagsLogic<uint32_t>(ctx, ctx->esi);
    }
constructed:
    SetStack(ctx, kTry, 0xFFFFFFFFu);
    if (CondE(ctx)) {
    assertion:
        Push(ctx, r.assert_line);
        Push(ctx, r.assert_file);
    assertion_text_push:
        Push(ctx, kClassAssertText);
        Call(ctx, assert_ret, kGuestAssertFailAt);
        if (r.assertion_traps) Unreachable(ctx, assert_ret);
        ctx->esp += 12;
    }
    ctx->ecx = Stack(ctx, kNext);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
exit_ebx:
    ctx->ebx = Pop(ctx);
    ctx->esp += 16;
    Ret(ctx);
}
inline void ClassRegisterBody(GuestContext* ctx, const ClassRow& r, bool getter_form,
                              const ClassRegisterReturns* returns = nullptr) {
    ClassRegisterBody(ctx, r, getter_form, returns, ClassRegisterFrom::kStart, 0);
}
inline void ClassRegisterInline(GuestContext* ctx, const ClassRow& r) { ClassRegisterBody(ctx, r, false); }
// A secondary entry at `entry`, at the point `from`.
inline void ClassRegisterInline(GuestContext* ctx, const ClassRow& r, ClassRegisterFrom from, uint32_t entry) {
    ClassRegisterBody(ctx, r, false, nullptr, from, entry);
}
inline void ClassRegisterInline(GuestContext* ctx, const ClassRow& r, const ClassRegisterReturns& returns) {
    ClassRegisterBody(ctx, r, false, &returns, ClassRegisterFrom::kStart, 0);
}
inline void ClassRegisterGetterForm(GuestContext* ctx, const ClassRow& r) { ClassRegisterBody(ctx, r, true); }
inline void ClassRegisterGetterForm(GuestContext* ctx, const ClassRow& r, ClassRegisterFrom from, uint32_t entry) {
    ClassRegisterBody(ctx, r, true, nullptr, from, entry);
}

// The parent step of an inline link: C+40 = the parent's record, or 0 when the parent's
// getter yields C itself (or there is no parent); the getter runs a second time for the store.
inline void ClassLinkParentInline(GuestContext* ctx, uint32_t c_global, const ClassRef& parent, uint32_t ret) {
    if (parent.global != 0) {
        ClassGetInline(ctx, parent, ret);
        if (ctx->eax != Read32(c_global)) {
            ClassGetInline(ctx, parent, ret);
            Write32(Read32(c_global) + 40, ctx->eax);
            return;
        }
    }
    Write32(Read32(c_global) + 40, 0);
}

// Link, inline form: cdecl, no arguments. C is the class global, read directly; the
// getter stored it before calling here.
inline void ClassLinkInline(GuestContext* ctx, const ClassRow& r) {
    const uint32_t ret = r.self.link;
    const uint32_t c_global = r.self.global;
    ClassLinkParentInline(ctx, c_global, r.parent, ret);
    ClassGetInline(ctx, r.within, ret);
    Write32(Read32(c_global) + 1184, ctx->eax);
    ClassGetInline(ctx, kMetaclass, ret);
    Write32(Read32(c_global) + 36, ctx->eax);
    Call(ctx, ret, kObjectsInitialisedGetAt);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ClassGetInline(ctx, kMetaclass, ret);
    ctx->esi = Pop(ctx);
    ctx->ecx = Read32(c_global);
    if (ctx->eax != Read32(ctx->ecx + 36)) return Ret(ctx);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}

// Points of an inline link after objects_initialised_get where secondary entries begin:
// the second metaclass registration returned (eax = the record, its argument and the
// saved esi still pushed), and the finishing virtual call (ecx = the class record).
// `entry` is the secondary entry's address; the finishing call is a jump and pushes nothing,
// and the metaclass link after the registration's return (add esp, 4) returns after it.
enum class ClassLinkTailFrom { kMetaclass2Registered, kFinishingCall };
inline void ClassLinkInline(GuestContext* ctx, const ClassRow& r, ClassLinkTailFrom from, uint32_t entry) {
    if (from == ClassLinkTailFrom::kFinishingCall) return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
    ctx->esp += 4;
    Write32(kMetaclass.global, ctx->eax);
    Call(ctx, ReturnAfterEntry(entry, 3), kMetaclass.link);
    ctx->eax = Read32(kMetaclass.global);
    ctx->esi = Pop(ctx);
    ctx->ecx = Read32(r.self.global);
    if (ctx->eax != Read32(ctx->ecx + 36)) return Ret(ctx);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}

// Instruction boundaries of the plain link's metaclass step (class-of), each running the
// rest of the link: the load of the metaclass global, its test (eax as it is), the jump
// (the flags of that test), the push of the package text, the registration call (the
// text pushed), its return (eax = the record, the text pushed) and the link call.
// `entry` is the secondary entry's address; the first instructions are 5 (the load), 2, 2,
// 5 (the push), 5 (the call), 3 (add esp, 4) and 5 (the call) bytes long.
enum class ClassLinkMetaclassFrom { kLoad, kTest, kJump, kPushText, kRegisterCall, kRegistered, kLinkCall };
constexpr uint32_t FirstInstructionLength(ClassLinkMetaclassFrom from) {
    constexpr uint32_t kLengths[] = {5, 2, 2, 5, 5, 3, 5};
    static_assert(std::size(kLengths) == static_cast<size_t>(ClassLinkMetaclassFrom::kLinkCall) + 1);
    return kLengths[static_cast<int>(from)];
}
inline void ClassLinkInline(GuestContext* ctx, const ClassRow& r, ClassLinkMetaclassFrom from, uint32_t entry) {
    const uint32_t ret = ReturnAfterEntry(entry, FirstInstructionLength(from));
    switch (from) {
        case ClassLinkMetaclassFrom::kLoad: break;
        case ClassLinkMetaclassFrom::kTest: goto test;
        case ClassLinkMetaclassFrom::kJump: goto jump;
        case ClassLinkMetaclassFrom::kPushText: goto push_text;
        case ClassLinkMetaclassFrom::kRegisterCall: goto register_call;
        case ClassLinkMetaclassFrom::kRegistered: goto registered;
        case ClassLinkMetaclassFrom::kLinkCall: goto link_call;
    }
    ctx->eax = Read32(kMetaclass.global);
test:
    FlagsLogic<uint32_t>(ctx, ctx->eax);
jump:
    if (!CondE(ctx)) goto store;
push_text:
    Push(ctx, kMetaclass.package);
register_call:
    Call(ctx, ret, kMetaclass.registration);
registered:
    ctx->esp += 4;
    Write32(kMetaclass.global, ctx->eax);
link_call:
    Call(ctx, ret, kMetaclass.link);
    ctx->eax = Read32(kMetaclass.global);
store:
    Write32(Read32(r.self.global) + 36, ctx->eax);
    Call(ctx, ret, kObjectsInitialisedGetAt);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ClassGetInline(ctx, kMetaclass, ret);
    ctx->esi = Pop(ctx);
    ctx->ecx = Read32(r.self.global);
    if (ctx->eax != Read32(ctx->ecx + 36)) return Ret(ctx);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}

// The inline link for a class whose description gives the return addresses of its calls
// (each getter's registration and link, objects_initialised_get), with the points that
// secondary entries begin at: the parent comparison (the root getter done), the parent
// getter's second registration returned (eax = the record, its argument still pushed),
// and the parent store (ecx = the class record).
struct ClassLinkReturns {
    uint32_t parent_register, parent_link, parent2_register, parent2_link, within_register, within_link,
        metaclass_register, metaclass_link, initialised, metaclass2_register, metaclass2_link;
};
// kParent2Register: the second registration's call, its package-name text pushed.
// kWithin: the within-class step.
// kParentTest: the test of the parent's global (eax as it is); kParentBranch: the branch
// after it (the zero flag as it is); kSuperClassZero: the store of a super class of 0 (the
// class its own parent); kWithinRegistered: the store of the root class's new record
// (eax, its argument popped); kMetaclassTest: the class-of step's test of the metaclass
// global (eax as it is); kMetaclassLinked: the return of its metaclass link; kClassOfStore:
// the store of the class-of field (eax as it is); kFinish: the call of objects_initialised_get;
// kFinishingCall: the finishing virtual call (ecx = the class record).
// kWithinStore: the within step's store (eax = the class record): the root class global read
// (into ecx) and stored at +1184, then the class-of step. kFinishMetaclassBranch: the finish
// step after its test of the metaclass global (eax and the zero flag as they are): esi
// pushed and loaded with the class-of field, the metaclass registered and linked when the
// flag says 0, then the comparison with esi.
enum class ClassLinkFrom {
    kStart, kParentCompare, kParent2Register, kParent2Registered, kParentStore, kWithin, kParentTest,
    kParentBranch, kSuperClassZero, kWithinRegistered, kMetaclassTest, kMetaclassLinked, kClassOfStore, kFinish,
    kFinishingCall, kWithinStore, kFinishMetaclassBranch
};
// The first instruction at each point, for the return addresses after it: a load of a global
// (5) at kParentCompare, kParentStore, kWithin, kSuperClassZero, kMetaclassLinked and
// kClassOfStore; the call (5) at kParent2Register and kFinish; add esp, 4 (3) at
// kParent2Registered; test (2) at kParentTest and kMetaclassTest; the branch (2) at
// kParentBranch; the store of the global (5) at kWithinRegistered; mov ecx (6) at
// kWithinStore; push esi (1) at kFinishMetaclassBranch; the finishing jump pushes nothing.
constexpr uint32_t FirstInstructionLength(ClassLinkFrom from) {
    constexpr uint32_t kLengths[] = {0, 5, 5, 3, 5, 5, 2, 2, 5, 5, 2, 5, 5, 5, 2, 6, 1};
    static_assert(std::size(kLengths) == static_cast<size_t>(ClassLinkFrom::kFinishMetaclassBranch) + 1);
    return kLengths[static_cast<int>(from)];
}
// `entry`: the secondary entry's address (0 for the routine's own entry); the returns in `x`
// that lie after it are kept, the others give way to ReturnAfterEntry.
inline void ClassLinkInline(GuestContext* ctx, const ClassRow& r, const ClassLinkReturns& given, ClassLinkFrom from,
                            uint32_t entry) {
    const uint32_t after = ReturnAfterEntry(entry, FirstInstructionLength(from));
    auto pick = [&](uint32_t ret) { return ReturnFrom(entry, after, ret); };
    const ClassLinkReturns x{pick(given.parent_register),     pick(given.parent_link),
                             pick(given.parent2_register),    pick(given.parent2_link),
                             pick(given.within_register),     pick(given.within_link),
                             pick(given.metaclass_register),  pick(given.metaclass_link),
                             pick(given.initialised),         pick(given.metaclass2_register),
                             pick(given.metaclass2_link)};
    const uint32_t c_global = r.self.global;
    switch (from) {
        case ClassLinkFrom::kStart: break;
        case ClassLinkFrom::kParentCompare: ctx->eax = Read32(r.parent.global); goto compare;
        case ClassLinkFrom::kParent2Register: goto register_parent;
        case ClassLinkFrom::kParent2Registered: goto registered;
        case ClassLinkFrom::kParentStore: goto store_parent;
        case ClassLinkFrom::kWithin: goto within;
        case ClassLinkFrom::kParentTest: goto parent_test;
        case ClassLinkFrom::kParentBranch: goto parent_branch;
        case ClassLinkFrom::kSuperClassZero: goto super_class_zero;
        case ClassLinkFrom::kWithinRegistered: goto within_registered;
        case ClassLinkFrom::kMetaclassTest: goto metaclass_test;
        case ClassLinkFrom::kMetaclassLinked: goto metaclass_linked;
        case ClassLinkFrom::kClassOfStore: goto class_of_store;
        case ClassLinkFrom::kFinish: goto finish;
        case ClassLinkFrom::kFinishingCall: goto finishing_call;
        case ClassLinkFrom::kWithinStore:
            ctx->ecx = Read32(r.within.global);
            Write32(ctx->eax + 1184, ctx->ecx);
            ctx->eax = Read32(kMetaclass.global);
            goto metaclass_test;
        case ClassLinkFrom::kFinishMetaclassBranch: {
            Push(ctx, ctx->esi);
            ctx->esi = Read32(Read32(c_global) + 36);
            if (CondE(ctx)) {
                Push(ctx, kMetaclass.package);
                Call(ctx, x.metaclass2_register, kMetaclass.registration);
                ctx->esp += 4;
                Write32(kMetaclass.global, ctx->eax);
                Call(ctx, x.metaclass2_link, kMetaclass.link);
                ctx->eax = Read32(kMetaclass.global);
            }
            const bool same = ctx->esi == ctx->eax;
            ctx->esi = Pop(ctx);
            ctx->ecx = Read32(c_global);
            if (!same) return Ret(ctx);
            goto finishing_call;
        }
    }
    ctx->eax = Read32(r.parent.global);
parent_test:
    FlagsLogic<uint32_t>(ctx, ctx->eax);
parent_branch:
    if (CondE(ctx)) {
        Push(ctx, r.parent.package);
        Call(ctx, x.parent_register, r.parent.registration);
        ctx->esp += 4;
        Write32(r.parent.global, ctx->eax);
        Call(ctx, x.parent_link, r.parent.link);
        ctx->eax = Read32(r.parent.global);
    }
compare:
    if (ctx->eax == Read32(c_global)) {
    super_class_zero:
        Write32(Read32(c_global) + 40, 0);
        goto within;
    }
    ctx->eax = Read32(r.parent.global);
    if (ctx->eax == 0) {
        Push(ctx, r.parent.package);
    register_parent:
        Call(ctx, x.parent2_register, r.parent.registration);
    registered:
        ctx->esp += 4;
        Write32(r.parent.global, ctx->eax);
        Call(ctx, x.parent2_link, r.parent.link);
    }
    ctx->ecx = Read32(c_global);
store_parent:
    ctx->eax = Read32(r.parent.global);
    Write32(ctx->ecx + 40, ctx->eax);
within:
    ctx->eax = Read32(r.within.global);
    if (ctx->eax == 0) {
        Push(ctx, r.within.package);
        Call(ctx, x.within_register, r.within.registration);
        ctx->esp += 4;
    within_registered:
        Write32(r.within.global, ctx->eax);
        Call(ctx, x.within_link, r.within.link);
        ctx->eax = Read32(r.within.global);
    }
    Write32(Read32(c_global) + 1184, ctx->eax);
    ctx->eax = Read32(kMetaclass.global);
metaclass_test:
    if (ctx->eax == 0) {
        Push(ctx, kMetaclass.package);
        Call(ctx, x.metaclass_register, kMetaclass.registration);
        ctx->esp += 4;
        Write32(kMetaclass.global, ctx->eax);
        Call(ctx, x.metaclass_link, kMetaclass.link);
    metaclass_linked:
        ctx->eax = Read32(kMetaclass.global);
    }
class_of_store:
    Write32(Read32(c_global) + 36, ctx->eax);
finish:
    Call(ctx, x.initialised, kObjectsInitialisedGetAt);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ClassGetInline(ctx, kMetaclass, x.metaclass2_register, x.metaclass2_link);
    ctx->esi = Pop(ctx);
    ctx->ecx = Read32(c_global);
    if (ctx->eax != Read32(ctx->ecx + 36)) return Ret(ctx);
finishing_call:
    return TailCall(ctx, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
}
inline void ClassLinkInline(GuestContext* ctx, const ClassRow& r, const ClassLinkReturns& x) {
    ClassLinkInline(ctx, r, x, ClassLinkFrom::kStart, 0);
}

// Link, getter form: the same steps through the out-of-line getters and accessors, and
// an ordinary call of the registration virtual.
inline void ClassLinkGetterForm(GuestContext* ctx, const ClassRow& r) {
    const uint32_t ret = r.self.link;
    const uint32_t c_global = r.self.global;
    if (r.parent.global == 0) {
        Write32(Read32(c_global) + 40, 0);
    } else {
        Call(ctx, ret, r.parent.getter);
        if (ctx->eax == Read32(c_global)) {
            Write32(Read32(c_global) + 40, 0);
        } else {
            Call(ctx, ret, r.parent.getter);
            Write32(Read32(c_global) + 40, ctx->eax);
        }
    }
    Call(ctx, ret, r.within.getter);
    Write32(Read32(c_global) + 1184, ctx->eax);
    Call(ctx, ret, kClassGetMetaclassAt);
    CallThiscall(ctx, ret, kObjectSetClassAt, Read32(c_global), ctx->eax);
    Call(ctx, ret, kObjectsInitialisedGetAt);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    CallThiscall(ctx, ret, kObjectGetClassAt, Read32(c_global));
    ctx->esi = ctx->eax;
    Call(ctx, ret, kClassGetMetaclassAt);
    if (ctx->esi == ctx->eax) {
        ctx->ecx = Read32(c_global);
        Call(ctx, ret, VirtualTarget(ctx->ecx, kClassRegistrationVirtual));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Internal constructor: cdecl (memory or 0), plain ret. With memory, a backward jump (a
// yield point) to the class's constructor with ecx = the memory, which returns to the
// caller with eax = the object; with 0 it returns at once, eax as it was.
// ClassInternalConstructFromTest is the same from the null test on, with ecx as it is (for
// an entry that begins there).
inline void ClassInternalConstructFromTest(GuestContext* ctx, GuestFunction construct) {
    if (ctx->ecx == 0) return Ret(ctx);
    YieldCheck(ctx);
    return TailCall(ctx, construct);
}
inline void ClassInternalConstruct(GuestContext* ctx, GuestFunction construct) {
    ctx->ecx = Stack(ctx, 4);
    return ClassInternalConstructFromTest(ctx, construct);
}

// Cast: cdecl (object), plain ret; eax = the object when its class chain holds the
// class, else 0. A null object returns 0 before the class is asked for.
inline void ClassCast(GuestContext* ctx, const ClassRef& c, uint32_t reg_return, uint32_t link_return) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi == 0) {
        ctx->eax = 0;
    } else {
        ClassGetInline(ctx, c, reg_return, link_return);
        ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax) ? ctx->esi : 0;
    }
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

}  // namespace guest
