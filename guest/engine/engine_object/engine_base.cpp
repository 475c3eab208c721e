// The engine base class object104_g and the rest of its source file: the release of the
// optional object, shutdown and cache flush, the event-821 call, the class boilerplate of
// object476_b, object104_g, object48_b, object196_b and object56_a, the getters of classes
// the command handler uses, the casts, the engine's start-up with its name registry, and
// the travel URL's destructor.
#include <initializer_list>

#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x122a0, wide_string_array_destroy);
GUEST_EXTERN(0x14080, mem_cache_flush);
GUEST_EXTERN(0x14430, mem_cache_init);
GUEST_EXTERN(0x145d0, mem_cache_exit);
GUEST_EXTERN(0x2f420, mem_stack_construct);
GUEST_EXTERN(0x2f4d0, mem_stack_destroy);
GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x309d0, command_line_has_switch);
GUEST_EXTERN(0x31890, localize_text_ansi);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3a5b0, object_add_to_root);
GUEST_EXTERN(0x3a660, object_remove_from_root);
GUEST_EXTERN(0x3aad0, object476_a_construct);
GUEST_EXTERN(0x3b420, object476_a_destruct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x4a700, object_with_second_interface_destruct);
GUEST_EXTERN(0x610a0, object84_c_construct);
GUEST_EXTERN(0x10f950, url_defaults_load);
GUEST_EXTERN(0x10fb10, url_defaults_clear);
GUEST_EXTERN(0x902b0, class_get_object44_c);
GUEST_EXTERN(0x90ea0, object_construct_as_object44_c);
GUEST_EXTERN(0x912a0, object104_g_destroy);
GUEST_EXTERN(0x91300, owned_object72_create);
GUEST_EXTERN(0x920f0, object476_b_destroy);

namespace guest {
namespace {
constexpr uint32_t kEnginePackage = 0x230498;
constexpr uint32_t kSourceFile = 0x247cec;
constexpr uint32_t kRegistrationHandler = 0x19facb;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr uint32_t kMainModeWord = 0x2c5130;
constexpr uint32_t kMemStack = 0x3855c0, kMemCache = 0x3855d0;
constexpr uint32_t kYesLetter = 0x448568, kNoLetter = 0x44856c;

// EngineBase fields.
constexpr uint32_t kObject84 = 60, kClient = 64, kRenderer = 68, kOwned = 72, kThird = 76, kCacheMegabytes = 92,
                   kOwnedWanted = 96, kFramesPerSecond = 100;
// Virtual slots: the deleting destructor, the script event call, the archive's object
// reference, the owned object's start and the client's flush.
constexpr uint32_t kSlotDelete = 3, kSlotEventCall = 4, kSlotArchiveObjectRef = 6, kSlotStart = 23,
                   kSlotClientFlush = 23;

constexpr ClassRef kObject44A{0x3850d4, 0x3aa10, 0x3c600};
constexpr ClassRef kObject476A{0x3850d8, 0x3c7c0, 0x3c880};
constexpr ClassRef kObject476B{0x448570, 0x923e0, 0x90050, 0, kEnginePackage};
constexpr ClassRef kObject104G{0x448558, 0x91170, 0x90340, 0, kEnginePackage};
constexpr ClassRef kObject48B{0x44855c, 0x90450, 0x90510, 0, kEnginePackage};
constexpr ClassRef kObject196B{0x448560, 0x90620, 0x906e0, 0, kEnginePackage};
constexpr ClassRef kObject56A{0x448564, 0x907f0, 0x908a0, 0, kEnginePackage};
constexpr ClassRef kObject92B{0x38516c, 0x48e30, 0x47440};
constexpr ClassRef kObject96B{0x385170, 0x48ef0, 0x47550};
constexpr ClassRef kObject84C{0x448c20, 0xe4280, 0xe2d70, 0, kEnginePackage};
constexpr ClassRef kObject44C{0x4483a4, 0x7fca0, 0x7fd80, 0, kEnginePackage};
constexpr ClassRef kObject60{0x448c34, 0xe5c00, 0xe5cc0, 0, kEnginePackage};
constexpr ClassRef kObject72I{0x448c48, 0xe91f0, 0xe6740, 0, kEnginePackage};
constexpr ClassRef kObject72F{0x448c3c, 0xe8fe0, 0xe6410, 0, kEnginePackage};
constexpr ClassRef kObject72H{0x448c44, 0xe9140, 0xe6630, 0, kEnginePackage};
constexpr ClassRef kObject56D{0x448c4c, 0xe8da0, 0xe5dd0, 0, kEnginePackage};
constexpr ClassRef kObject1968{0x448ba0, 0xb59f0, 0xb1330, 0, kEnginePackage};
constexpr ClassRef kObject236{0x448fa4, 0x102100, 0xfcad0, 0, kEnginePackage};
constexpr ClassRef kActor1976{0x448bb0, 0xc1e90, 0xbb5f0, 0, kEnginePackage};

constexpr ClassRow kObject476BRow{kObject476B, kObject476A, kRootClass, 476, 8, 0x2489b2, 0x923d0,
                                  // tree-check frame-handler: the file's four registrations share the stub 0x19facb
                                  0x90030, kRegistrationHandler, kSourceFile, 563};
constexpr ClassRow kObject48BRow{kObject48B, kObject44A, kRootClass, 48, 0xd, 0x247d1a, 0x119a0,
                                 // tree-check frame-handler: the file's four registrations share the stub 0x19facb
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 21};
constexpr ClassRow kObject196BRow{kObject196B, kObject44A, kRootClass, 196, 5, 0x247d32, 0x119a0,
                                  // tree-check frame-handler: the file's four registrations share the stub 0x19facb
                                  0x82c50, kRegistrationHandler, kSourceFile, 22};
constexpr ClassRow kObject56ARow{kObject56A, kRootClass, kRootClass, 56, 0, 0x247d4e, 0x594b0,
                                 // tree-check frame-handler: the file's four registrations share the stub 0x19facb
                                 kNoStaticConstructor, kRegistrationHandler, kSourceFile, 23};
// object104_g's registration handler is not given, and 0x19facb's function information
// belongs to the four above: its row registers the host's (handler 0).
constexpr ClassRow kObject104GRow{kObject104G, kObject44A, kRootClass, 104, 0xd, 0x247e9e, 0x119a0,
                                  0x909b0, 0, kSourceFile, 20};

// The guard frames of the release, shutdown and flush: the caught text at [ebp-0x18], the
// one thrown again at [ebp-0x14].
constexpr uint32_t kGuardLocals = 0x10;

// The engine's name words and the wide texts entered for them, in registration order.
struct NameRegistration {
    uint32_t word, text;
};
constexpr NameRegistration kEngineNames[118] = {
    {0x448574, 0x24889c}, {0x448578, 0x24887c}, {0x44857c, 0x231fc4}, {0x448580, 0x248854}, {0x448584, 0x231fa8},
    {0x448588, 0x24882c}, {0x44858c, 0x248808}, {0x448590, 0x231f80}, {0x448594, 0x231ff0}, {0x448598, 0x232000},
    {0x44859c, 0x2487f0}, {0x4485a0, 0x2487dc}, {0x4485a4, 0x231d44}, {0x4485a8, 0x2487a8}, {0x4485ac, 0x248784},
    {0x4485b0, 0x232044}, {0x4485b4, 0x248764}, {0x4485b8, 0x248748}, {0x4485bc, 0x24872c}, {0x4485c0, 0x248710},
    {0x4485c4, 0x232130}, {0x4485c8, 0x231fe0}, {0x4485cc, 0x2486f4}, {0x4485d0, 0x2486d4}, {0x4485d4, 0x2486b0},
    {0x4485d8, 0x231f0c}, {0x4485dc, 0x231f28}, {0x4485e0, 0x24869c}, {0x4485e4, 0x231f64}, {0x4485e8, 0x231de8},
    {0x4485ec, 0x231d28}, {0x4485f0, 0x231e2c}, {0x4485f4, 0x232094}, {0x4485f8, 0x24867c}, {0x4485fc, 0x231ce0},
    {0x448600, 0x231eec}, {0x448604, 0x248660}, {0x448608, 0x232118}, {0x44860c, 0x248648}, {0x448610, 0x248634},
    {0x448614, 0x248618}, {0x448618, 0x231cbc}, {0x44861c, 0x231ecc}, {0x448620, 0x231dd4}, {0x448624, 0x2320a4},
    {0x448628, 0x248604}, {0x44862c, 0x231f44}, {0x448630, 0x231f90}, {0x448634, 0x2485f0}, {0x448638, 0x232084},
    {0x44863c, 0x2485d0}, {0x448640, 0x2485b4}, {0x448644, 0x248594}, {0x448648, 0x248574}, {0x44864c, 0x248568},
    {0x448650, 0x248554}, {0x448654, 0x232104}, {0x448658, 0x231e90}, {0x44865c, 0x248540}, {0x448660, 0x231eb8},
    {0x448664, 0x248528}, {0x448668, 0x248504}, {0x44866c, 0x2484e0}, {0x448670, 0x2484c8}, {0x448674, 0x231e68},
    {0x448678, 0x2484a8}, {0x44867c, 0x248488}, {0x448680, 0x248468}, {0x448684, 0x248450}, {0x448688, 0x231e3c},
    {0x44868c, 0x248434}, {0x448690, 0x248424}, {0x448694, 0x248408}, {0x448698, 0x2483f4}, {0x44869c, 0x2483d0},
    {0x4486a0, 0x2483b4}, {0x4486a4, 0x24839c}, {0x4486a8, 0x248380}, {0x4486ac, 0x24836c}, {0x4486b0, 0x248350},
    {0x4486b4, 0x248334}, {0x4486b8, 0x248314}, {0x4486bc, 0x248300}, {0x4486c0, 0x2482e4}, {0x4486c4, 0x2482d0},
    {0x4486c8, 0x2482b8}, {0x4486cc, 0x248288}, {0x4486d0, 0x248268}, {0x4486d4, 0x24824c}, {0x4486d8, 0x231e08},
    {0x4486dc, 0x248230}, {0x4486e0, 0x248210}, {0x4486e4, 0x2481f8}, {0x4486e8, 0x2481d8}, {0x4486ec, 0x2481b4},
    {0x4486f0, 0x232144}, {0x4486f4, 0x24819c}, {0x4486f8, 0x231d68}, {0x4486fc, 0x231ea0}, {0x448700, 0x248184},
    {0x448704, 0x24816c}, {0x448708, 0x231e54}, {0x44870c, 0x2320b4}, {0x448710, 0x232060}, {0x448714, 0x248148},
    {0x448718, 0x248128}, {0x44871c, 0x2320d4}, {0x448720, 0x248114}, {0x448724, 0x232050}, {0x448728, 0x2320c0},
    {0x44872c, 0x248104}, {0x448730, 0x231db4}, {0x448734, 0x2480e8}, {0x448738, 0x231d04}, {0x44873c, 0x2480c8},
    {0x448740, 0x23206c}, {0x448818, 0x2480a0}, {0x44881c, 0x24807c}};
// Each registration is push 2, push text, lea ecx, call, load, store (23 bytes); the
// first pushes its text at 0x91435, so registration k's call returns at 0x91442 + 23(k-1).
constexpr uint32_t kFirstRegistrationReturn = 0x91442, kRegistrationBytes = 23;

// The casts' registration and link calls return at entry + 0x1d and + 0x2a, except
// cast_to_object56_d's, whose text push lies at entry + 0x10.
struct CastRow {
    ClassRef target;
    uint32_t register_return, link_return;
};
enum class CastFrom { kStart, kGlobalStore, kTextPush };

// cdecl (object): the object when its class chain holds the target, else 0. kGlobalStore
// begins at the store of the registered record (eax) into the global, esi = the object,
// its saved value pushed; kTextPush at the push of the registration's text, likewise.
void CastBody(GuestContext* ctx, const CastRow& r, CastFrom from) {
    if (from == CastFrom::kGlobalStore) goto store;
    if (from == CastFrom::kTextPush) goto register_class;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi == 0) {
        ctx->eax = 0;
        goto done;
    }
    ctx->eax = Read32(r.target.global);
    if (ctx->eax != 0) goto walk;
register_class:
    Push(ctx, r.target.package);
    Call(ctx, r.register_return, r.target.registration);
    ctx->esp += 4;
store:
    Write32(r.target.global, ctx->eax);
    Call(ctx, r.link_return, r.target.link);
    ctx->eax = Read32(r.target.global);
walk:
    ctx->eax = ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax) ? ctx->esi : 0;
done:
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
constexpr CastRow kCastObject60{kObject60, 0x90f4d, 0x90f5a};
constexpr CastRow kCastObject72I{kObject72I, 0x90fad, 0x90fba};
constexpr CastRow kCastObject56D{kObject56D, 0x9100a, 0x91017};
constexpr CastRow kCastObject236{kObject236, 0x9106d, 0x9107a};
constexpr CastRow kCastObject1968{kObject1968, 0x910cd, 0x910da};
constexpr CastRow kCastActor1976{kActor1976, 0x9112d, 0x9113a};

// cdecl (class, outer, name index, flags): an object of a class that derives from `base`,
// in the transient package when the outer is -1. A failed check asserts and goes on.
struct ConstructAsRow {
    ClassRef base;
    uint32_t entry;
};
constexpr ConstructAsRow kConstructAsObject104G{kObject104G, 0x92010};
constexpr ConstructAsRow kConstructAsObject44C{kObject44C, 0x90ea0};
void ConstructAsBody(GuestContext* ctx, const ConstructAsRow& r) {
    const uint32_t ret = r.entry;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);  // the class
    ClassGetInline(ctx, r.base, ret + 0x1d, ret + 0x2a);
    if (ctx->esi == 0 || !ClassChainHolds(ctx, ctx->esi, ctx->eax))
        CallCdecl(ctx, ret + 0x4b, guest_assert_fail, 0x229c48u, 0x229c6cu, 1030u);
    ctx->eax = Stack(ctx, 0xC);  // the outer
    if (ctx->eax == 0xFFFFFFFFu) Call(ctx, ret + 0x5c, object_transient_package_get);
    CallCdecl(ctx, ret + 0x77, object_construct, ctx->esi, ctx->eax, Stack(ctx, 0x10), Stack(ctx, 0x14), 0u,
              Read32(kErrorDevice));
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// The engine's start-up: the name registry, URL defaults, memory stack and cache, the
// localized yes and no letters, the object84_c instance, the root list and event 762.
// Frame: ebp, the name holder at [ebp-4], esi and edi pushed, then the host guard; esi =
// the engine. Entry 1 (0x91577) begins at the push of registration 15's text, its mode
// word 2 already pushed.
void EngineBaseInitBody(GuestContext* ctx, int entry) {
    uint32_t first = 0;
    if (entry == 1) {
        first = 14;
        goto push_text;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24801c);
push_text:
    for (uint32_t k = first; k < 118; ++k) {
        if (k != first || entry == 0) Push(ctx, 2);
        Push(ctx, kEngineNames[k].text);
        ctx->ecx = ctx->ebp - 4;
        Call(ctx, kFirstRegistrationReturn + kRegistrationBytes * k, name_find_or_add);
        ctx->eax = Read32(ctx->ebp - 4);
        Write32(kEngineNames[k].word, ctx->eax);
    }
    Call(ctx, 0x91ed0, url_defaults_load);
    CallThiscall(ctx, 0x91edf, mem_stack_construct, kMemStack, 65536u);
    // The cache size in megabytes: 1 without the main mode, else +92 within 1 .. 1024.
    ctx->eax = 1;
    if (Read32(kMainModeWord) != 0) {
        ctx->eax = Read32(ctx->esi + kCacheMegabytes);
        if (S32(ctx->eax) < 1) ctx->eax = 1;
        if (S32(ctx->eax) >= 1024) ctx->eax = 1024;
    }
    CallThiscall(ctx, 0x91f0d, mem_cache_init, kMemCache, Shl<uint32_t>(ctx->eax, 20), 4096u, 0u, 0u);
    // The localized yes and no letters, a to z raised to capitals.
    struct Letter {
        uint32_t key, word, ret;
    };
    for (const Letter& l : {Letter{0x248078, kYesLetter, 0x91f25}, Letter{0x24806c, kNoLetter, 0x91f50}}) {
        CallCdecl(ctx, l.ret, localize_text_ansi, 0x248070u, l.key, 0x229908u, 0u, 0u);
        uint16_t c = Read16(ctx->eax);
        if (static_cast<uint16_t>(c - 0x61) <= 25) c = static_cast<uint16_t>(c - 0x20);
        Write16(l.word, c);
    }
    Call(ctx, 0x91f6b, object_transient_package_get);
    ctx->edi = ctx->eax;
    ClassGetInline(ctx, kObject84C, 0x91f7e, 0x91f88);
    CallCdecl(ctx, 0x91fa5, object_allocate, ctx->eax, ctx->edi, 0u, 0u, 0u, Read32(kErrorDevice), 0u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x91fb3, object84_c_construct, ctx->eax);
    Write32(ctx->esi + kObject84, ctx->eax);
    CallThiscall(ctx, 0x91fc2, object_add_to_root, ctx->esi);
    CallCdecl(ctx, 0x91fd4, output_device_logf_event, Read32(kLogDevice), 762u, 0x248038u);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 4);
}

// The deleting destructor of an owned object at `field`, when there is one; the field is
// cleared.
void DeleteOwned(GuestContext* ctx, uint32_t engine, uint32_t field, uint32_t ret) {
    ctx->ecx = Read32(engine + field);
    if (ctx->ecx == 0) return;
    CallThiscall(ctx, ret, VirtualTarget(ctx->ecx, kSlotDelete), ctx->ecx, 1u);
    Write32(engine + field, 0);
}
}  // namespace
}  // namespace guest

// this-call on the engine: deletes the optional object at +72 under two nested guards.
GUEST_FUNCTION(0x8fe50, owned_object72_release) {
    GuardFrameEnter(ctx, 0x19f9c0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    SetTryState(ctx, 1);
    DeleteOwned(ctx, ctx->esi, kOwned, 0x8fe8b);
    SetTryState(ctx, 0);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// The inner pair is 17 bytes long: its throw returns to the entry of the piece behind it.
// That name piece is 7 bytes, too short for its own calls: the push of its name and a jump
// into the tail of the outer pair's name piece (0x8fed0), whose calls return there.
GUEST_RETHROW_FUNCLET(0x8fea4, owned_object72_release_rethrow_funclet, -0x18, -0x14, eax, ecx, 0x8feb5);
GUEST_FUNCTION(0x8feb5, owned_object72_release_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0x8fed0, 0x247c94, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0x8febc, owned_object72_release_rethrow_funclet_8febc, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8fed0, owned_object72_release_unwind_funclet_8fed0, 0x247c78);

// this-call on the engine: out of the root list, sub-objects forgotten, the URL defaults,
// memory stack and memory cache released, then the root class's destroy step on it.
GUEST_FUNCTION(0x8fef0, engine_base_shutdown) {
    GuardFrameEnter(ctx, 0x19f9d0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x8ff0e, object_remove_from_root, ctx->esi);
    Write32(ctx->esi + kOwned, 0);
    Write32(ctx->esi + kRenderer, 0);
    Write32(ctx->esi + kClient, 0);
    Call(ctx, 0x8ff25, url_defaults_clear);
    CallThiscall(ctx, 0x8ff2f, mem_stack_destroy, kMemStack);
    CallThiscall(ctx, 0x8ff3b, mem_cache_exit, kMemCache, 1u);
    CallThiscall(ctx, 0x8ff44, object_destroy_base, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x8ff59, engine_base_shutdown_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8ff6d, engine_base_shutdown_unwind_funclet, 0x247ca8);

// this-call on the engine (value), ret 4: empties the memory cache and passes the value to
// the client's slot 92.
GUEST_FUNCTION(0x8ff90, engine_base_flush) {
    GuardFrameEnter(ctx, 0x19f9e0, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x8ffbb, mem_cache_flush, kMemCache, 0u, 0u, 0xFFFFFFFFu, 0u);
    ctx->ecx = Read32(ctx->esi + kClient);
    if (ctx->ecx != 0)
        CallThiscall(ctx, 0x8ffd5, VirtualTarget(ctx->ecx, kSlotClientFlush), ctx->ecx, Read32(ctx->ebp + 8));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x8ffef, engine_base_flush_rethrow_funclet, -0x18, -0x14, eax, ecx);
// Decodes inside the pieces' instructions, no more than their place given.
GUEST_UNTRANSLATED_ENTRY(0x90000, engine_base_flush_rethrow_funclet_90000);
GUEST_UNTRANSLATED_ENTRY(0x90001, engine_base_flush_rethrow_funclet_90001);
GUEST_UNWIND_FUNCLET(0x90003, engine_base_flush_unwind_funclet, 0x247ccc);
// Decodes inside the name piece: its description says it repeats the piece's rest, not what
// the bytes from there are.
GUEST_UNTRANSLATED_ENTRY(0x90009, engine_base_flush_unwind_funclet_90009);

// The float at 0x22a038 on the x87 stack.
GUEST_FUNCTION(0x90020, float_zero_constant_get) {
    FldF32(ctx, 0x22a038);
    return Ret(ctx);
}

// this-call on the default object: the low five bits of +472 become 19.
GUEST_FUNCTION(0x90030, object476_b_static_construct) {
    Write32(ctx->ecx + 472, (Read32(ctx->ecx + 472) & ~0x1Fu) | 0x13);
    return Ret(ctx);
}
// A decode that runs into the link below, no more than its place given.
GUEST_UNTRANSLATED_ENTRY(0x90041, object476_b_static_construct_90041);
GUEST_FUNCTION(0x90050, class_link_object476_b) { ClassLinkInline(ctx, kObject476BRow); }

// The getters of classes the command handler and the owned object use: each registration
// call returns at entry + 0x13, the link's at entry + 0x20.
GUEST_FUNCTION(0x90160, class_get_object60) { ClassGetter(ctx, kObject60, 0x90173, 0x90180); }
GUEST_FUNCTION(0x90190, class_get_object72_i) { ClassGetter(ctx, kObject72I, 0x901a3, 0x901b0); }
GUEST_FUNCTION(0x901c0, class_get_object72_f) { ClassGetter(ctx, kObject72F, 0x901d3, 0x901e0); }
GUEST_FUNCTION(0x901f0, class_get_object72_h) { ClassGetter(ctx, kObject72H, 0x90203, 0x90210); }
GUEST_FUNCTION(0x90220, class_get_object56_d) { ClassGetter(ctx, kObject56D, 0x90233, 0x90240); }
GUEST_FUNCTION(0x90250, class_get_object1968) { ClassGetter(ctx, kObject1968, 0x90263, 0x90270); }
GUEST_FUNCTION(0x90280, class_get_object236) { ClassGetter(ctx, kObject236, 0x90293, 0x902a0); }
GUEST_FUNCTION(0x902b0, class_get_object44_c) { ClassGetter(ctx, kObject44C, 0x902c3, 0x902d0); }

// this-call (a, b, c), ret 12: raises the script event of fixed name 821 with the block
// {byte a, byte b, word c, result 0}; eax = the result word after the call.
GUEST_FUNCTION(0x902e0, object_event_821_call) {
    const uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1), c = Arg(ctx, 2);
    ctx->esp -= 12;
    const uint32_t block = ctx->esp;
    Write8(block, static_cast<uint8_t>(a));
    Write8(block + 1, static_cast<uint8_t>(b));
    Write32(block + 4, c);
    Write32(block + 8, 0);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x90313, object_find_function_checked, ctx->esi, 821u, 0u);
    CallThiscall(ctx, 0x90324, VirtualTarget(ctx->esi, kSlotEventCall), ctx->esi, ctx->eax, block, 0u);
    ctx->eax = Read32(block + 8);
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 12);
}

GUEST_FUNCTION(0x90340, class_link_object104_g) { ClassLinkInline(ctx, kObject104GRow); }
GUEST_UNTRANSLATED_ENTRY(0x90409, class_link_object104_g_90409);

GUEST_FUNCTION(0x90450, class_register_object48_b) { ClassRegisterInline(ctx, kObject48BRow); }
GUEST_FUNCTION(0x90510, class_link_object48_b) { ClassLinkInline(ctx, kObject48BRow); }
GUEST_FUNCTION(0x90620, class_register_object196_b) { ClassRegisterInline(ctx, kObject196BRow); }
GUEST_FUNCTION(0x906e0, class_link_object196_b) { ClassLinkInline(ctx, kObject196BRow); }
GUEST_FUNCTION(0x907f0, class_register_object56_a) { ClassRegisterInline(ctx, kObject56ARow); }
GUEST_FUNCTION(0x908a0, class_link_object56_a) { ClassLinkInline(ctx, kObject56ARow); }

// this-call on an object of the class: its two configuration properties, the cache size
// (+92) and the owned-object flag (+96, bit mask 1); the object's +100 becomes 0. Frame:
// ebx, esi, edi, the name holder, then the host guard; esi = the object, ebx = its class.
GUEST_FUNCTION(0x909b0, object104_g_static_construct) {
    struct Property {
        uint32_t name_text;
        const ClassRef* type;
        uint32_t member, table, ret;
    };
    static constexpr Property kProperties[] = {{0x247dcc, &kObject92B, kCacheMegabytes, 0x236c38, 0x909d0},
                                               {0x247da4, &kObject96B, kOwnedWanted, 0x236ce0, 0x90a40}};
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ecx);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x247d6c);
    const uint32_t holder = ctx->esp + kHostGuardBytes;
    ctx->ebx = Read32(ctx->esi + 36);
    for (const Property& p : kProperties) {
        CallThiscall(ctx, p.ret, name_find_or_add, holder, p.name_text, 1u);
        ClassGetInline(ctx, *p.type, p.ret + 0x10, p.ret + 0x18);
        CallCdecl(ctx, p.ret + 0x30, object_allocate, ctx->eax, ctx->ebx, Read32(holder), 4u, 0u,
                  Read32(kErrorDevice), 0u);
        ctx->edi = ctx->eax;
        if (ctx->edi != 0) {
            CallThiscall(ctx, p.ret + 0x48, name_holder_construct, ctx->edi, 0u, p.member, 0x247db8u, 0x4000u);
            Write32(ctx->edi, p.table);
            if (p.type == &kObject96B) Write32(ctx->edi + 92, 1);
        }
    }
    Write32(ctx->esi + kFramesPerSecond, 0);
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
// The static constructor, serialiser, owned-object creation and start-up keep the game's
// guard behaviour through the host guard: their frame handlers and the pieces' catch and
// throw slots are not known, so the pieces below stay untranslated and nothing reaches them.
GUEST_UNTRANSLATED_ENTRY(0x90adf, object104_g_static_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x90af3, object104_g_static_construct_unwind_funclet);

// this-call (archive), ret 4: the object part, then the five sub-object references
// +60 .. +76 through the archive's object-reference slot, each on the archive it returned.
GUEST_FUNCTION(0x90b10, object104_g_serialize) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x247de8, 0x22a69c, ctx->esi);
    const uint32_t archive = Stack(ctx, 8 + kHostGuardBytes);
    CallThiscall(ctx, 0x90b2e, object_serialize_base, ctx->esi, archive);
    ctx->eax = archive;
    uint32_t ret = 0x90b3e;
    for (uint32_t field : {kObject84, kClient, kRenderer, kOwned, kThird}) {
        ctx->ecx = ctx->eax;
        CallThiscall(ctx, ret, VirtualTarget(ctx->ecx, kSlotArchiveObjectRef), ctx->ecx, ctx->esi + field);
        ret += 0xa;
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x90b90, object104_g_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x90ba4, object104_g_serialize_unwind_funclet);

GUEST_FUNCTION(0x90ea0, object_construct_as_object44_c) { ConstructAsBody(ctx, kConstructAsObject44C); }

GUEST_FUNCTION(0x90f30, cast_to_object60) { CastBody(ctx, kCastObject60, CastFrom::kStart); }
GUEST_FUNCTION(0x90f90, cast_to_object72_i) { CastBody(ctx, kCastObject72I, CastFrom::kStart); }
GUEST_ENTRY(0x90fb0, cast_to_object72_i_90fb0) { CastBody(ctx, kCastObject72I, CastFrom::kGlobalStore); }
// Inside an instruction, never reached.
GUEST_UNTRANSLATED_ENTRY(0x90fcc, cast_to_object72_i_90fcc);
GUEST_FUNCTION(0x90ff0, cast_to_object56_d) { CastBody(ctx, kCastObject56D, CastFrom::kStart); }
GUEST_ENTRY(0x91000, cast_to_object56_d_91000) { CastBody(ctx, kCastObject56D, CastFrom::kTextPush); }
GUEST_FUNCTION(0x91050, cast_to_object236) { CastBody(ctx, kCastObject236, CastFrom::kStart); }
GUEST_FUNCTION(0x910b0, cast_to_object1968) { CastBody(ctx, kCastObject1968, CastFrom::kStart); }
GUEST_FUNCTION(0x91110, cast_to_actor1976) { CastBody(ctx, kCastActor1976, CastFrom::kStart); }

GUEST_FUNCTION(0x91170, class_register_object104_g) { ClassRegisterInline(ctx, kObject104GRow); }

// this-call: eax = this, the object part with both interfaces' tables.
GUEST_FUNCTION(0x91230, object104_g_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x9123b, object_base_construct, ctx->esi);
    Write32(ctx->esi + 40, 0x237ad4);
    Write32(ctx->esi, 0x247eb0);
    Write32(ctx->esi + 40, 0x247eac);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x91280, object104_g_delete) {
    ObjectDeleteBody(ctx, DeletingRow{0x91288, 0x91296, 104, object104_g_destroy});
}
// this-call: the tables, the conditional destroy (the parent's destructor still runs when
// it fails), then object44_a's destructor.
GUEST_FUNCTION(0x912a0, object104_g_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0x247eb0);
    Write32(ctx->esi + 40, 0x247eac);
    HostUnwindActionEnter(ctx, 0x4a700, ctx->esi);
    CallThiscall(ctx, 0x912b9, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x912c0, object_with_second_interface_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x912f8, owned_object72_create_912f8) { return TailCall(ctx, owned_object72_create); }

// this-call on the engine: when wanted (+96), in the main mode and without the command
// line's switch, the configured object44_c subclass's object at +72; when its slot 92
// refuses, event 760 is logged and the object deleted. The property keeps its flag in bit
// 0 of +96, but the routine tests the whole word against 0, as its description says.
GUEST_FUNCTION(0x91300, owned_object72_create) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x247f6c);
    if (Read32(ctx->esi + kOwnedWanted) == 0 || Read32(kMainModeWord) == 0) goto done;
    Call(ctx, 0x91322, command_line_text);
    CallCdecl(ctx, 0x9132e, command_line_has_switch, ctx->eax, 0x24800cu);
    if (ctx->eax != 0) goto done;
    Call(ctx, 0x91339, class_get_object44_c);
    CallCdecl(ctx, 0x9134b, class_static_load, ctx->eax, 0u, 0x247fd0u, 0u, 1u, 0u);
    CallCdecl(ctx, 0x9135a, object_construct_as_object44_c, ctx->eax, 0xFFFFFFFFu, 0u, 0u);
    Write32(ctx->esi + kOwned, ctx->eax);
    ctx->ecx = ctx->eax;
    CallThiscall(ctx, 0x91369, VirtualTarget(ctx->ecx, kSlotStart), ctx->ecx);
    if (ctx->eax != 0) goto done;
    CallCdecl(ctx, 0x9138b, output_device_logf_event, Read32(kLogDevice), 760u, 0x247f94u);
    DeleteOwned(ctx, ctx->esi, kOwned, 0x913a0);
done:
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x913d9, owned_object72_create_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x913ed, owned_object72_create_unwind_funclet);

// this-call on the engine (a word it does not read), ret 4.
GUEST_FUNCTION(0x91410, engine_base_init) { EngineBaseInitBody(ctx, 0); }
GUEST_ENTRY(0x91577, engine_base_init_91577) { EngineBaseInitBody(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x91fe0, engine_base_init_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x91ff4, engine_base_init_unwind_funclet);

GUEST_FUNCTION(0x92010, object_construct_as_object104_g) { ConstructAsBody(ctx, kConstructAsObject104G); }

GUEST_FUNCTION(0x920c0, object476_b_delete) {
    ObjectDeleteBody(ctx, DeletingRow{0x920c8, 0x920d6, 476, object476_b_destroy});
}
// this-call: the table, the conditional destroy (object476_a's destructor still runs when
// it fails), then object476_a's destructor.
GUEST_FUNCTION(0x920f0, object476_b_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0x2488b0);
    HostUnwindActionEnter(ctx, 0x3b420, ctx->esi);
    CallThiscall(ctx, 0x92105, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x9210c, object476_a_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (memory or 0): object476_a's part and object476_b's table.
GUEST_FUNCTION(0x923d0, object476_b_internal_construct) {
    ctx->eax = Stack(ctx, 4);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0x923da, object476_a_construct, ctx->esi);
    Write32(ctx->esi, 0x2488b0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x923e0, class_register_object476_b) { ClassRegisterInline(ctx, kObject476BRow); }

// this-call on a TravelUrl: portal, options, map, host and protocol, in that order; a
// failing step still lets the members after it be destroyed.
GUEST_FUNCTION(0x924a0, url_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + 0);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + 12);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + 28);
    HostUnwindActionEnter(ctx, 0x122a0, ctx->esi + 40);
    CallThiscall(ctx, 0x924c4, wide_string_destroy, ctx->esi + 52);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x924cf, wide_string_array_destroy, ctx->esi + 40);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x924da, wide_string_destroy, ctx->esi + 28);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x924e5, wide_string_destroy, ctx->esi + 12);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x924f0, wide_string_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
