// object64_d, the component an actor owns to turn its nodes: its class record, its
// destructor pair, its constructor, which links the new component into the owner's list
// ordered by key, and the accessors of the rotator that a node slot names in the owner's
// node pose; the three component classes derived from it; and the lookup of an actor's
// main-sequence entry with its fallback name.
#include "guest/coords_classes/component_classes.h"
#include "guest/foundation/object_destructors.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x520e0, object48_a_destruct);
GUEST_EXTERN(0x521b0, object64_d_destroy);
GUEST_EXTERN(0x52330, object64_d_construct);
GUEST_EXTERN(0x52410, node_slot_rotator_index);
GUEST_EXTERN(0x53cb0, object100_e_destroy);
GUEST_EXTERN(0x53d50, object92_f_destroy);
GUEST_EXTERN(0x54050, object104_d_destroy);
GUEST_EXTERN(0x63800, named_object_array_add);

namespace guest {
namespace {
constexpr uint32_t kObject64DVtable = 0x23d118;
constexpr uint32_t kLogDevice = 0x2c2efc;    // u32: the output device the constructor logs on
constexpr uint32_t kNoOwnerFormat = 0x23d1b0;
// Owner (actor) fields.
constexpr uint32_t kOwnerComponents = 1936;  // head of the list of object64_d, linked through +48
constexpr uint32_t kOwnerNodeSet = 784, kOwnerNodePose = 788;
// The accessors' assertion texts.
constexpr uint32_t kNodesFile = 0x23d254, kPoseExpression = 0x23d23c, kRotatorExpression = 0x23d22c,
                   kAddressPoseExpression = 0x23d284;

constexpr DestructorRow kObject64D{kObject64DVtable, 0x19c178, 0x521e0, 0x521ef, object48_a_destruct};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x521b0, object64_d_destroy) { ObjectDestroyBody(ctx, kObject64D, 0); }
GUEST_FUNCTION(0x52200, object64_d_delete) { ObjectDeleteBody(ctx, {0x52208, 0x52217, 64, object64_d_destroy}); }

// this-call, ret: eax = this. The object's key (+56) is already set; it goes into its
// owner's list behind every member whose key is not greater (signed). Without an owner it
// logs and links nothing. Guard frame with 16 bytes of locals; esi = this.
GUEST_FUNCTION(0x52330, object64_d_construct) {
    GuardFrameEnter(ctx, 0x19c198, 16);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x5235b, object_base_construct);
    Write32(ctx->esi + 60, 1);
    ctx->eax = Read32(ctx->esi + 24);
    Write32(ctx->esi, kObject64DVtable);
    Write32(ctx->esi + 48, 0);
    Write32(ctx->esi + 52, ctx->eax);
    if (ctx->eax != 0) {
        ctx->ecx = ctx->eax + kOwnerComponents;  // the link slot the walk stands on
        for (;;) {
            ctx->edx = Read32(ctx->ecx);
            if (ctx->edx == 0 || S32(Read32(ctx->edx + 56)) > S32(Read32(ctx->esi + 56))) break;
            ctx->ecx = ctx->edx + 48;
            YieldCheck(ctx);
        }
        Write32(ctx->esi + 48, ctx->edx);
        Write32(ctx->ecx, ctx->esi);
    } else {
        CallCdecl(ctx, 0x52394, output_device_logf, Read32(kLogDevice), kNoOwnerFormat);
    }
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x523aa, object64_d_construct_rethrow_funclet, -28, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x523be, object64_d_construct_unwind_funclet, 0x23d174);

// The tail of a guarded routine that has no entry of its own (pop esi; fs:[0] = ecx;
// pop ebx; leave; ret), and the decodes from inside its registration store.
namespace guest {
static void guard_tail_body(GuestContext* ctx, uint32_t entry) {
    switch (entry) {
        case 0x52400:
            ctx->esi = Pop(ctx);
            Write32(Fs(ctx, 0), ctx->ecx);
            break;
        case 0x52402:  // the store without its fs prefix
            Write32(0, ctx->ecx);
            break;
        case 0x52403:  // or eax, 0
            break;
        case 0x52404:  // add [eax], al twice
            Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
            [[fallthrough]];
        case 0x52406:  // add [eax], al
            Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
            break;
        default:
            break;
    }
    if (entry != 0x52409) ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_ENTRY(0x52400, object64_d_construct_52400) { guard_tail_body(ctx, 0x52400); }
GUEST_ENTRY(0x52402, object64_d_construct_52402) { guard_tail_body(ctx, 0x52402); }
GUEST_ENTRY(0x52403, object64_d_construct_52403) { guard_tail_body(ctx, 0x52403); }
GUEST_ENTRY(0x52404, object64_d_construct_52404) { guard_tail_body(ctx, 0x52404); }
GUEST_ENTRY(0x52406, object64_d_construct_52406) { guard_tail_body(ctx, 0x52406); }
GUEST_ENTRY(0x52408, object64_d_construct_52408) { guard_tail_body(ctx, 0x52408); }
GUEST_ENTRY(0x52409, object64_d_construct_52409) { guard_tail_body(ctx, 0x52409); }
// A filler byte that falls into the next routine.
GUEST_ENTRY(0x5240f, object64_d_construct_5240f) { return TailCall(ctx, node_slot_rotator_index); }

// this-call on an object64_d (slot), ret 4: eax = the rotator index of the node that the
// slot names in the owner's node set, or -1 when the owner has none. Guard frame with 12
// bytes of locals; esi = this, eax the owner at the line-66 test, edi the rotator index
// from its read to the end. The decodes from inside instructions run the operations named
// here and join where their comments say; the byte additions of 0x52419, 0x52441 and
// 0x52443 name no operands and are left out.
namespace guest {
static void node_slot_rotator_index_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto frame;
        case 2: goto frame_locals;
        case 3:  // inside the load of this+52: inc esi; xor al, 0x8b
            ++ctx->esi;
            SetLo8(ctx->eax, Lo8(ctx->eax) ^ 0x8B);
            goto pose_test;
        case 4: goto pose_test;
        case 5: goto pose_assert_call;
        case 6: goto rotator_assert;
        case 7: goto rotator_assert_call;
        default: break;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
frame:  // 0x52413
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x19c1b0);
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
frame_locals:  // 0x52419 joins here
    GuardFrameLocals(ctx, 12);
    ctx->esi = ctx->ecx;
    ctx->eax = Read32(ctx->esi + 52);
    SetTryState(ctx, 0);
pose_test:  // 0x52430 (after its own operations), 0x52441, 0x52443
    if (Read32(ctx->eax + kOwnerNodePose) == 0) {
        Push(ctx, 66);
        Push(ctx, kNodesFile);
        Push(ctx, kPoseExpression);
    pose_assert_call:  // 0x5244f
        Call(ctx, 0x52458, guest_assert_fail);
        ctx->esp += 12;
    }
    ctx->eax = Read32(ctx->esi + 52);
    ctx->ecx = Read32(ctx->eax + kOwnerNodeSet);
    if (ctx->ecx == 0) {
        ctx->eax = 0xFFFFFFFFu;
        goto leave;
    }
    ctx->edx = Read32(ctx->ecx + 76 + 4 * Read32(ctx->ebp + 8));  // the slot's node
    ctx->eax = Read32(ctx->ecx + 40) + 20 * ctx->edx;
    ctx->edi = Read8(ctx->eax + 16);
    if (ctx->edi == 255) {
    rotator_assert:  // 0x52482
        Push(ctx, 72);
        Push(ctx, kNodesFile);
        Push(ctx, kRotatorExpression);
    rotator_assert_call:  // 0x5248c
        Call(ctx, 0x52493, guest_assert_fail);
        ctx->esp += 12;
    }
    ctx->eax = ctx->edi;
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x52410, node_slot_rotator_index) { node_slot_rotator_index_body(ctx, 0); }
GUEST_ENTRY(0x52413, node_slot_rotator_index_52413) { node_slot_rotator_index_body(ctx, 1); }
GUEST_ENTRY(0x52419, node_slot_rotator_index_52419) { node_slot_rotator_index_body(ctx, 2); }
GUEST_ENTRY(0x52430, node_slot_rotator_index_52430) { node_slot_rotator_index_body(ctx, 3); }
GUEST_ENTRY(0x52441, node_slot_rotator_index_52441) { node_slot_rotator_index_body(ctx, 4); }
GUEST_ENTRY(0x52443, node_slot_rotator_index_52443) { node_slot_rotator_index_body(ctx, 4); }
GUEST_ENTRY(0x5244f, node_slot_rotator_index_5244f) { node_slot_rotator_index_body(ctx, 5); }
// Inside the line-66 call and inside the removal of its arguments: nothing says where
// these decodes go.
GUEST_UNTRANSLATED_ENTRY(0x52455, node_slot_rotator_index_52455);
GUEST_UNTRANSLATED_ENTRY(0x5245a, node_slot_rotator_index_5245a);
GUEST_ENTRY(0x52482, node_slot_rotator_index_52482) { node_slot_rotator_index_body(ctx, 6); }
GUEST_ENTRY(0x5248c, node_slot_rotator_index_5248c) { node_slot_rotator_index_body(ctx, 7); }

GUEST_RETHROW_FUNCLET(0x524ab, node_slot_rotator_index_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x524bf, node_slot_rotator_index_unwind_funclet, 0x23d1f4);

// this-call on an object64_d (slot), ret 4: eax = the address of the slot node's rotator
// in the owner's node pose. Without a node set the index is -1, so the address is 12
// bytes in front of the rotator table; nothing is read there. Entry 1 (0x52506) starts
// inside the push of the line-83 file text; its bytes name nothing, and it joins at the
// index call with esi = this.
namespace guest {
static void node_slot_rotator_address_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto index_call;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Read32(ctx->esi + 52);
    if (Read32(ctx->eax + kOwnerNodePose) == 0)
        CallCdecl(ctx, 0x52511, guest_assert_fail, kAddressPoseExpression, kNodesFile, 83u);
index_call:
    Push(ctx, Stack(ctx, 8));
    ctx->ecx = ctx->esi;
    Call(ctx, 0x52520, node_slot_rotator_index);
    ctx->ecx = Read32(Read32(ctx->esi + 52) + kOwnerNodePose);
    ctx->eax = Read32(ctx->ecx + 48) + 12 * ctx->eax;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x524f0, node_slot_rotator_address) { node_slot_rotator_address_body(ctx, 0); }
GUEST_ENTRY(0x52506, node_slot_rotator_address_52506) { node_slot_rotator_address_body(ctx, 1); }

// ---- The class records of object64_d and its three component classes ----

namespace guest {
namespace {
constexpr uint32_t kComponentRegistrationHandler = 0x19c23b, kComponentDestroyHandler = 0x19c218;

constexpr ClassRow ComponentClassRow(ClassRef self, ClassRef parent, uint32_t size, uint32_t name_text,
                                     uint32_t internal_constructor, uint32_t assert_line) {
    return {self, parent, kActor2148BClass, size, 0, name_text, internal_constructor, kNoStaticConstructor,
            kComponentRegistrationHandler, kNodesFile, assert_line};
}
constexpr ClassRow kObject64DRow = ComponentClassRow(kObject64DClass, kObject48AClass, 64, 0x23d562, 0x53c50, 38);
constexpr ClassRow kObject100ERow =
    ComponentClassRow({0x39569c, 0x55920, 0x559d0, 0, kGamePackageText}, kObject64DClass, 100, 0x23d6ae, 0x558e0, 114);
constexpr ClassRow kObject92FRow =
    ComponentClassRow({0x3956a0, 0x55ae0, 0x55ba0, 0, kGamePackageText}, kObject64DClass, 92, 0x23d6c6, 0x55900, 333);
constexpr ClassRow kObject104DRow =
    ComponentClassRow({0x3956a4, 0x55cb0, 0x55d70, 0, kGamePackageText}, kObject64DClass, 104, 0x23d6de, 0x55910, 454);

// A component class's constructor: the object64_d constructor, the class's vtable, the
// words it clears, then bit 0 of its flag word (offset 0: none) cleared, the other bits
// kept. this-call, ret: eax = this.
struct ComponentConstructRow {
    uint32_t vtable, construct_return;
    uint32_t zeroed[6];
    uint32_t flag_word;
};
constexpr ComponentConstructRow kObject100EFields{0x23d420, 0x53c68, {64, 68, 72}, 96};
constexpr ComponentConstructRow kObject92FFields{0x23d480, 0x53d08, {64, 68, 72, 76, 80, 84}, 88};
constexpr ComponentConstructRow kObject104DFields{0x23d4e0, 0x53da8, {68, 72, 76, 92, 96, 100}, 0};

void ComponentConstruct(GuestContext* ctx, const ComponentConstructRow& r) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, r.construct_return, object64_d_construct);
    Write32(ctx->esi, r.vtable);
    for (uint32_t offset : r.zeroed)
        if (offset != 0) Write32(ctx->esi + offset, 0);
    if (r.flag_word != 0) Write32(ctx->esi + r.flag_word, Read32(ctx->esi + r.flag_word) & ~1u);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
void object100_e_construct(GuestContext* ctx) { ComponentConstruct(ctx, kObject100EFields); }
void object92_f_construct(GuestContext* ctx) { ComponentConstruct(ctx, kObject92FFields); }
void object104_d_construct(GuestContext* ctx) { ComponentConstruct(ctx, kObject104DFields); }

// The subclass destructors save ecx and esi only.
constexpr DestructorRow kObject100E{0x23d420, kComponentDestroyHandler, 0x53ce2, 0x53cee, object64_d_destroy};
constexpr DestructorRow kObject92F{0x23d480, kComponentDestroyHandler, 0x53d82, 0x53d8e, object64_d_destroy};
constexpr DestructorRow kObject104D{0x23d4e0, kComponentDestroyHandler, 0x54082, 0x5408e, object64_d_destroy};
}  // namespace
}  // namespace guest

// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x540a0, class_register_object64_d) { ClassRegisterInline(ctx, kObject64DRow); }
GUEST_FUNCTION(0x55920, class_register_object100_e) { ClassRegisterInline(ctx, kObject100ERow); }
GUEST_FUNCTION(0x55ae0, class_register_object92_f) { ClassRegisterInline(ctx, kObject92FRow); }
GUEST_FUNCTION(0x55cb0, class_register_object104_d) { ClassRegisterInline(ctx, kObject104DRow); }
// Inside the registration's restore of fs:[0]: its zero address bytes add al to [eax]
// twice, then the registration's last steps (pop ebx, release the frame, return).
GUEST_ENTRY(0x55b8a, class_register_object92_f_55b8a) {
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    ctx->ebx = Pop(ctx);
    ctx->esp += 16;
    return Ret(ctx);
}

// cdecl (): parent, within-class actor2148_b, class-of the metaclass.
GUEST_FUNCTION(0x52220, class_link_object64_d) { ClassLinkInline(ctx, kObject64DRow); }
GUEST_FUNCTION(0x559d0, class_link_object100_e) { ClassLinkInline(ctx, kObject100ERow); }
GUEST_FUNCTION(0x55ba0, class_link_object92_f) { ClassLinkInline(ctx, kObject92FRow); }
GUEST_FUNCTION(0x55d70, class_link_object104_d) { ClassLinkInline(ctx, kObject104DRow); }

// cdecl (memory or 0): eax = the new object.
GUEST_FUNCTION(0x53c50, object64_d_internal_construct) { ClassInternalConstruct(ctx, object64_d_construct); }
GUEST_FUNCTION(0x558e0, object100_e_internal_construct) { ClassInternalConstruct(ctx, object100_e_construct); }
GUEST_FUNCTION(0x55900, object92_f_internal_construct) { ClassInternalConstruct(ctx, object92_f_construct); }
GUEST_FUNCTION(0x55910, object104_d_internal_construct) { ClassInternalConstruct(ctx, object104_d_construct); }

// this-call, ret; and this-call (flags), ret 4: eax = this.
GUEST_FUNCTION(0x53cb0, object100_e_destroy) { ObjectDestroyBody(ctx, kObject100E, 0, false); }
GUEST_FUNCTION(0x53d50, object92_f_destroy) { ObjectDestroyBody(ctx, kObject92F, 0, false); }
GUEST_FUNCTION(0x54050, object104_d_destroy) { ObjectDestroyBody(ctx, kObject104D, 0, false); }
GUEST_FUNCTION(0x53c90, object100_e_delete) { ObjectDeleteBody(ctx, {0x53c98, 0x53ca7, 100, object100_e_destroy}); }
GUEST_FUNCTION(0x53d30, object92_f_delete) { ObjectDeleteBody(ctx, {0x53d38, 0x53d47, 92, object92_f_destroy}); }
GUEST_FUNCTION(0x54030, object104_d_delete) { ObjectDeleteBody(ctx, {0x54038, 0x54047, 104, object104_d_destroy}); }

// ---------------------------------------------------------------------------
// The entry of an actor's main sequence, by the actor's name or its owner's

namespace guest {
namespace {
constexpr uint32_t kActorFlagByte = 40, kActorMainName = 132, kOwnerFirstSlotName = 136, kActorMainEntry = 160,
                   kActorOwner = 460;
constexpr uint32_t kFallbackNameText = 0x23d384, kNoEntryFormat = 0x23d340, kLogDeviceGlobal = 0x296190;
constexpr uint32_t kNameEntries = 0x381030;  // u32: the name table's entry array; texts at +12
bool OwnerPath(uint32_t actor) { return (Read8(actor + kActorFlagByte) & 0x40) != 0 && Read32(actor + kActorOwner) != 0; }
}  // namespace

// ebx = the actor, ebp = the created flag's address, esi = the holder, edi = the result
// (eax at the calls). Entry 1 (0x5379b) is the last pops, after edi's.
static void named_object_lookup_log_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto pops;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = Stack(ctx, 0x14);
    ctx->esi = Read32(ctx->ebx + kOwnerNodeSet);
    if (ctx->esi == 0) {
        ctx->eax = 0;
        ctx->edi = Pop(ctx);
        goto pops;
    }
    ctx->ebp = Stack(ctx, 0x18);
    if (OwnerPath(ctx->ebx)) {
        ctx->edx = Read32(ctx->ebx + kActorOwner);
        const uint32_t field = Read32(ctx->edx + kOwnerFirstSlotName) != 0 ? kOwnerFirstSlotName : kActorMainName;
        CallThiscall(ctx, field == kOwnerFirstSlotName ? 0x536e9 : 0x536fd, named_object_array_add, ctx->esi,
                     Read32(ctx->edx + field));
        ctx->edi = ctx->eax;
        ctx->edx = Read32(ctx->ebx + kActorOwner);
        Write32(ctx->ebx + kActorMainName, Read32(ctx->edx + field));
    } else {
        ctx->edi = Read32(ctx->ebx + kActorMainEntry);
        if (ctx->edi != 0) {
            Write32(ctx->ebp, 0);
            goto tail;
        }
        CallThiscall(ctx, 0x53720, named_object_array_add, ctx->esi, Read32(ctx->ebx + kActorMainName));
        ctx->edi = ctx->eax;
    }
    Write32(ctx->ebp, 0);
    if (ctx->edi == 0) {
        Write32(ctx->ebp, 1);
        ctx->esp -= 4;  // the name slot, left as the next call's argument
        ctx->ecx = ctx->esp;
        CallStdcall(ctx, 0x53743, name_find_or_add, kFallbackNameText, 1);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x5374a, named_object_array_add);
        ctx->edi = ctx->eax;
        if (ctx->edi == 0) {
            const uint32_t text = Read32(Read32(kNameEntries) + 4 * Read32(ctx->esi + 32)) + 12;
            CallCdecl(ctx, 0x5376e, output_device_logf, Read32(kLogDeviceGlobal), kNoEntryFormat, text);
        }
    }
tail:
    if (OwnerPath(ctx->ebx)) Write32(ctx->ebx + kActorMainEntry, ctx->edi);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
pops:  // 0x5379b
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest

// cdecl (actor, created flag's address): eax = the actor's main-sequence entry, resolved
// through its node set by its own name (the cache at +160 first) or, under flag 0x40 with
// an owner, by the owner's; a failed lookup falls back to one fixed name and sets the flag
// to 1, and a failed fallback logs the holder's name.
GUEST_FUNCTION(0x536b0, named_object_lookup_log) { named_object_lookup_log_body(ctx, 0); }
GUEST_ENTRY(0x5379b, named_object_lookup_log_5379b) { named_object_lookup_log_body(ctx, 1); }
