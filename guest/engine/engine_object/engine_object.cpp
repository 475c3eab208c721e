// The engine object's class object220 and the start of its source file: the link, the
// static constructor with the two script string arrays, the serialiser, the typed
// construction routines and the initialisation that makes the configured sub-objects; and
// the small routines emitted there for other files: the object44_d and object60 record
// bases, casts, class getters and the actor event thunks.
#include <initializer_list>

#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x445b0, flag52_object_construct);
GUEST_EXTERN(0x445d0, name_holder_construct);
GUEST_EXTERN(0x4b5f0, system_settings_purge_files);
GUEST_EXTERN(0x90b10, object104_g_serialize);
GUEST_EXTERN(0x91410, engine_base_init);
GUEST_EXTERN(0xe59a0, object44_serialize);

namespace guest {
namespace {
constexpr uint32_t kEnginePackage = 0x230498;
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kMainModeWord = 0x2c5130;
// Virtual slots: the archive's byte transfer and object reference, the script event call,
// the class record's instance size, the engine's post-initialisation.
constexpr uint32_t kSlotArchiveBytes = 1, kSlotArchiveObjectRef = 6, kSlotEventCall = 4, kSlotInstanceSize = 26,
                   kSlotPostInit = 27;

constexpr ClassRef kObject104G{0x448558, 0x91170, 0x90340, 0, kEnginePackage};
constexpr ClassRef kObject220{0x448b34, 0x9b7c0, 0x94980, 0, kEnginePackage};
constexpr ClassRef kObject208A{0x4483b0, 0x87b10, 0x86c50, 0, kEnginePackage};
constexpr ClassRef kObject48B{0x44855c, 0x90450, 0x90510, 0, kEnginePackage};
constexpr ClassRef kObject196B{0x448560, 0x90620, 0x906e0, 0, kEnginePackage};
constexpr ClassRef kObject2068{0x4483d0, 0x8e160, 0x8d6a0, 0, kEnginePackage};
constexpr ClassRef kObject96C{0x38518c, 0x49450, 0x48670};
constexpr ClassRef kObject92E{0x385184, 0x492d0, 0x48230};
constexpr ClassRef kObject140{0x417f14, 0x61c30, 0x5fac0, 0, kEnginePackage};
constexpr ClassRef kActor1312{0x448044, 0x74100, 0x75510, 0, kEnginePackage};
constexpr ClassRef kObject296A{0x4483ac, 0x838e0, 0x839a0, 0, kEnginePackage};
constexpr ClassRef kActor2944{0x448fb4, 0x109130, 0x104b60, 0, kEnginePackage};

// The link reads only the class, its parent and within-class; the registration that the
// rest of the row describes lies in the engine's class file.
constexpr ClassRow kObject220Row{kObject220, kObject104G, kRootClass, 220, 0xc, 0x24a922, 0x9b740, 0x94bc0};

// cdecl (class, outer, name index, flags): an object of a class that derives from `base`,
// in the transient package when the outer is -1. A failed check asserts and goes on.
// Entry 1 is the assertion call, its three arguments pushed, esi = the class.
struct ConstructAsRow {
    ClassRef base;
    uint32_t entry;
};
void ConstructAsBody(GuestContext* ctx, const ConstructAsRow& r, int entry) {
    const uint32_t at = r.entry;
    if (entry == 1) goto assertion_call;  // its first instruction lies inside another: left out
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);  // the class
    ClassGetInline(ctx, r.base, at + 0x1d, at + 0x2a);
    if (ctx->esi != 0 && ClassChainHolds(ctx, ctx->esi, ctx->eax)) goto checked;
    PushArgs(ctx, 0x229c48u, 0x229c6cu, 1030u);
assertion_call:
    Call(ctx, at + 0x45, guest_assert_fail);
    ctx->esp += 12;
checked:
    ctx->eax = Stack(ctx, 0xC);  // the outer
    if (ctx->eax == 0xFFFFFFFFu) Call(ctx, at + 0x5c, object_transient_package_get);
    CallCdecl(ctx, at + 0x77, object_construct, ctx->esi, ctx->eax, Stack(ctx, 0x10), Stack(ctx, 0x14), 0u,
              Read32(kErrorDevice));
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
constexpr ConstructAsRow kConstructAsObject208A{kObject208A, 0x95090};
constexpr ConstructAsRow kConstructAsObject48B{kObject48B, 0x95120};
constexpr ConstructAsRow kConstructAsObject196B{kObject196B, 0x951b0};
constexpr ConstructAsRow kConstructAsObject2068{kObject2068, 0x95240};

// engine_init's sub-objects: the engine field, the base class, the class-name text of
// the configured class, the construction routine, the virtual slot then called and its
// return addresses (registration, link, load, construction, virtual call).
struct SubObjectRow {
    uint32_t field;
    ClassRef base;
    uint32_t class_name_text;
    GuestFunction construct;
    uint32_t slot;
    uint32_t reg_return, link_return, load_return, construct_return, call_return;
};

// engine_init: esi and edi pushed, then the host guard; esi = the engine. Entry 1 is the
// call of the +68 object's slot 92, ecx = that object and the engine pushed.
void EngineInitBody(GuestContext* ctx, int entry);
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x94660, cast_to_object140) { ClassCast(ctx, kObject140, 0x9467d, 0x9468a); }

// this-call: the table, the conditional destroy (the root destructor still runs when it
// fails), then the root destructor.
GUEST_FUNCTION(0x946c0, object44_d_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0x2492c0);
    HostUnwindActionEnter(ctx, 0x39020, ctx->esi);
    CallThiscall(ctx, 0x946d5, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x946dc, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x94710, object44_d_delete) {
    ObjectDeleteBody(ctx, DeletingRow{0x94718, 0x94726, 44, object44_d_destroy});
}

namespace guest {
namespace {
// object60_destroy: esi pushed, esi = this. Entry 1 is the call of object44_d's
// destructor, ecx = this.
void Object60DestroyBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto parent;  // its first instruction lies inside another: left out
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0x249318);
    HostUnwindActionEnter(ctx, 0x946c0, ctx->esi);
    CallThiscall(ctx, 0x94745, object_conditional_destroy, ctx->esi);
    HostUnwindActionLeave(ctx);
    ctx->ecx = ctx->esi;
parent:
    Call(ctx, 0x94761, object44_d_destroy);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call: the table, the conditional destroy (object44_d's destructor still runs when
// it fails), then object44_d's destructor.
GUEST_FUNCTION(0x94730, object60_destroy) { Object60DestroyBody(ctx, 0); }
GUEST_ENTRY(0x9475c, object60_destroy_9475c) { Object60DestroyBody(ctx, 1); }

// this-call (archive), ret 4: the object44_d part, then from version 75 the words +44,
// +48 and +52.
GUEST_FUNCTION(0x94780, object60_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    CallThiscall(ctx, 0x94793, object44_serialize, ctx->esi, ctx->edi);
    if (S32(Read32(ctx->edi + 4)) > 74) {
        uint32_t ret = 0x947a0;
        for (uint32_t field : {44u, 48u, 52u}) {
            CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kSlotArchiveBytes), ctx->edi, ctx->esi + field, 4u);
            ret += 0x8;
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x947c0, object60_delete) {
    ObjectDeleteBody(ctx, DeletingRow{0x947c8, 0x947d6, 60, object60_destroy});
}

namespace guest {
namespace {
// this-call on an actor: the script event named by the name word, without parameters.
// The function found is passed on as it is, 0 included, as the engine's other event
// senders of this form do.
void ActorEventBody(GuestContext* ctx, uint32_t name_word, uint32_t entry) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, entry + 0xe, object_find_function_checked, ctx->esi, Read32(name_word), 0u);
    CallThiscall(ctx, entry + 0x1a, VirtualTarget(ctx->esi, kSlotEventCall), ctx->esi, ctx->eax, 0u, 0u);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x947e0, actor_event_name92_call) { ActorEventBody(ctx, 0x4486e0, 0x947e0); }
GUEST_FUNCTION(0x94800, actor_event_name73_call) { ActorEventBody(ctx, 0x448694, 0x94800); }
GUEST_FUNCTION(0x94820, actor_event_name81_call) { ActorEventBody(ctx, 0x4486b4, 0x94820); }
GUEST_FUNCTION(0x94840, actor_event_name12_call) { ActorEventBody(ctx, 0x4485a0, 0x94840); }

GUEST_FUNCTION(0x94860, class_get_object296_a) { ClassGetter(ctx, kObject296A, 0x94873, 0x94880); }
GUEST_FUNCTION(0x94890, class_get_actor2944) { ClassGetter(ctx, kActor2944, 0x948a3, 0x948b0); }

GUEST_FUNCTION(0x94980, class_link_object220) { ClassLinkInline(ctx, kObject220Row); }
// The link's plain return, when the finishing virtual call is not made.
GUEST_ENTRY(0x94a87, class_link_object220_94a87) { return Ret(ctx); }

// this-call on the class's default object: the script fields of the two string arrays
// +180 and +192, each an array field holding its string element field at +92. Frame:
// ebx, esi, edi, the name holder, then the host guard; esi = the object, ebx = its class.
// An array field that was not allocated gets no element field: the element would have no
// outer and its address would be stored through address 0.
GUEST_FUNCTION(0x94bc0, object220_static_construct) {
    struct ArrayField {
        uint32_t offset, name_text, ret;
    };
    static constexpr ArrayField kFields[] = {{180, 0x2493f4, 0x94be0}, {192, 0x2493d4, 0x94cd0}};
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ecx);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x249394);
    const uint32_t holder = ctx->esp + kHostGuardBytes;
    ctx->ebx = Read32(ctx->esi + 36);
    for (const ArrayField& f : kFields) {
        CallThiscall(ctx, f.ret, name_find_or_add, holder, f.name_text, 1u);
        ClassGetInline(ctx, kObject96C, f.ret + 0x10, f.ret + 0x18);
        CallCdecl(ctx, f.ret + 0x30, object_allocate, ctx->eax, ctx->ebx, Read32(holder), 4u, 0u,
                  Read32(kErrorDevice), 0u);
        ctx->edi = ctx->eax;
        if (ctx->edi == 0) continue;
        CallThiscall(ctx, f.ret + 0x48, name_holder_construct, ctx->edi, 0u, f.offset, 0x247db8u, 0x4000u);
        Write32(ctx->edi, 0x229b20);
        CallThiscall(ctx, f.ret + 0x5c, name_find_or_add, holder, 0x229bc4u, 1u);
        ClassGetInline(ctx, kObject92E, f.ret + 0x6c, f.ret + 0x74);
        CallCdecl(ctx, f.ret + 0x8c, object_allocate, ctx->eax, ctx->edi, Read32(holder), 4u, 0u,
                  Read32(kErrorDevice), 0u);
        if (ctx->eax != 0) {
            const uint32_t element = ctx->eax;
            CallThiscall(ctx, f.ret + 0x9c, flag52_object_construct, element);
            Write32(element, 0x229a78);
            ctx->eax = element;
        }
        Write32(ctx->edi + 92, ctx->eax);
    }
    HostGuardLeave(ctx);
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
// The guarded routines' pieces: their frame handlers and catch and throw slots are not
// known, so the host guards keep the guards' behaviour and nothing reaches these.
GUEST_UNTRANSLATED_ENTRY(0x94dd3, object220_static_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x94de7, object220_static_construct_unwind_funclet);

// this-call (archive), ret 4: the base part, then the two level references, each on the
// archive the previous call returned.
GUEST_FUNCTION(0x94f20, object220_serialize) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x249444, 0x22a69c, ctx->esi);
    CallThiscall(ctx, 0x94f3e, object104_g_serialize, ctx->esi, Stack(ctx, 8 + kHostGuardBytes));
    ctx->ecx = Stack(ctx, 8 + kHostGuardBytes);
    CallThiscall(ctx, 0x94f4e, VirtualTarget(ctx->ecx, kSlotArchiveObjectRef), ctx->ecx, ctx->esi + 104);
    ctx->ecx = ctx->eax;
    CallThiscall(ctx, 0x94f58, VirtualTarget(ctx->ecx, kSlotArchiveObjectRef), ctx->ecx, ctx->esi + 108);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x94f7f, object220_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x94f93, object220_serialize_unwind_funclet);

// cdecl (archive, address of an object-reference word) -> the archive the reference call
// returned.
GUEST_FUNCTION(0x95080, archive_serialize_object_ref) {
    ctx->ecx = Arg(ctx, 0);
    CallThiscall(ctx, 0x9508c, VirtualTarget(ctx->ecx, kSlotArchiveObjectRef), ctx->ecx, Arg(ctx, 1));
    return Ret(ctx);
}

GUEST_FUNCTION(0x95090, object_construct_as_object208_a) { ConstructAsBody(ctx, kConstructAsObject208A, 0); }
GUEST_FUNCTION(0x95120, object_construct_as_object48_b) { ConstructAsBody(ctx, kConstructAsObject48B, 0); }
GUEST_ENTRY(0x95160, object_construct_as_object48_b_95160) { ConstructAsBody(ctx, kConstructAsObject48B, 1); }
GUEST_FUNCTION(0x951b0, object_construct_as_object196_b) { ConstructAsBody(ctx, kConstructAsObject196B, 0); }
GUEST_FUNCTION(0x95240, object_construct_as_object2068) { ConstructAsBody(ctx, kConstructAsObject2068, 0); }

GUEST_FUNCTION(0x952d0, cast_to_actor1312) { ClassCast(ctx, kActor1312, 0x952ed, 0x952fa); }
GUEST_FUNCTION(0x953e0, cast_to_object296_a) { ClassCast(ctx, kObject296A, 0x953fd, 0x9540a); }

namespace guest {
namespace {
constexpr SubObjectRow kSubObjects[] = {
    {64, kObject208A, 0x249550, object_construct_as_object208_a, 22, 0x9556a, 0x95577, 0x95594, 0x955a3, 0x955b1},
    {68, kObject48B, 0x249518, object_construct_as_object48_b, 23, 0x955c4, 0x955d1, 0x955ee, 0x955f9, 0x9560a},
    {76, kObject196B, 0x2494d8, object_construct_as_object196_b, 25, 0x9561d, 0x9562a, 0x95647, 0x95656, 0x95667},
};

void EngineInitBody(GuestContext* ctx, int entry) {
    uint32_t first = 0;
    if (entry == 1) {
        Call(ctx, kSubObjects[1].call_return, VirtualTarget(ctx->ecx, kSubObjects[1].slot));
        first = 2;
        goto rows;
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x2494b4);
    ctx->ecx = Read32(ctx->esi + 36);
    CallThiscall(ctx, 0x95515, VirtualTarget(ctx->ecx, kSlotInstanceSize), ctx->ecx);
    if (ctx->eax != 220) CallCdecl(ctx, 0x95520, guest_assert_fail, 0x249594u, 0x2495c4u, 184u);
    Write32(ctx->esi + 216, 0);
    CallThiscall(ctx, 0x95538, engine_base_init, ctx->esi, Stack(ctx, 0xC + kHostGuardBytes));
    Write32(ctx->esi + 104, 0);
    Call(ctx, 0x95547, system_settings_purge_files);
    if (Read32(kMainModeWord) == 0) goto flag;
rows:
    for (uint32_t k = first; k < 3; ++k) {
        const SubObjectRow& r = kSubObjects[k];
        ClassGetInline(ctx, r.base, r.reg_return, r.link_return);
        CallCdecl(ctx, r.load_return, class_static_load, ctx->eax, 0u, r.class_name_text, 0u, 1u, 0u);
        CallCdecl(ctx, r.construct_return, r.construct, ctx->eax, 0xFFFFFFFFu, 0u, 0u);
        Write32(ctx->esi + r.field, ctx->eax);
        ctx->ecx = ctx->eax;
        if (k == 2)
            CallThiscall(ctx, r.call_return, VirtualTarget(ctx->ecx, r.slot), ctx->ecx, 0u, 0u, 0u, 0u, 0u);
        else
            CallThiscall(ctx, r.call_return, VirtualTarget(ctx->ecx, r.slot), ctx->ecx, ctx->esi);
    }
flag:
    if (Stack(ctx, 0xC + kHostGuardBytes) != 0) {
        ctx->ecx = ctx->esi;
        CallThiscall(ctx, 0x95678, VirtualTarget(ctx->ecx, kSlotPostInit), ctx->ecx);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call on the engine object (flag), ret 4: the base initialisation, then, in the main
// mode, the client, the rendering interface and the third sub-object of the configured
// classes; with the flag, the object's own post-initialisation (slot 108).
GUEST_FUNCTION(0x954f0, engine_init) { EngineInitBody(ctx, 0); }
GUEST_ENTRY(0x95607, engine_init_95607) { EngineInitBody(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x95688, engine_init_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x9569c, engine_init_unwind_funclet);
