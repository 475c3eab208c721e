// object64_d, the component an actor owns to turn its nodes: its class record, its
// destructor pair, its constructor, which links the new component into the owner's list
// ordered by key, and the accessors of the rotator that a node slot names in the owner's
// node pose; the three component classes derived from it; and the lookup of an actor's
// main-sequence entry with its fallback name.
#include "guest/engine/animation/component_classes.h"
#include "guest/engine/maths/frame_words.h"
#include "guest/engine/object_system/object_destructors.h"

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
// pop ebx; leave; ret), and the decodes from inside its registration store. The one that
// loses the store's fs prefix would write at guest address 0 and stops the program instead.
namespace guest {
static void guard_tail_body(GuestContext* ctx, uint32_t entry) {
    switch (entry) {
        case 0x52400:
            ctx->esi = Pop(ctx);
            Write32(Fs(ctx, 0), ctx->ecx);
            break;
        case 0x52402:  // the store without its fs prefix, where the console would fault
            FailGuestState(ctx, 0x52402, "the guard tail's stray decode stores ecx through guest address 0");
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

// ---------------------------------------------------------------------------
// Frames from rotators: the relative rotation and the node frame builders

GUEST_EXTERN(0x1c0a0, coords48_construct_from_vectors);
GUEST_EXTERN(0x1c1f0, rotator_mul_scalar_assign);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x2db70, coords_compose);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13680, wcs_upper_ascii);
GUEST_EXTERN(0x526b0, coords_relative_rotation);
GUEST_EXTERN(0x52d00, node_frames_build);
GUEST_EXTERN(0x531e0, node_frames_build_relative);

namespace guest {
namespace {
constexpr uint32_t kMinusOneWord = 0xBF800000;
constexpr uint32_t kNameEntryArray = 0x381030;  // u32: the name table's entry array; texts at +12
constexpr uint32_t kPlainFormat = 0x229994;


// rep movsd of `count` dwords.
void MoveDwords(GuestContext* ctx, uint32_t to, uint32_t from, uint32_t count) {
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = count;
    GuestRepMovs(ctx, 4);
}
bool RotatorIsZero(uint32_t r) { return Read32(r) == 0 && Read32(r + 4) == 0 && Read32(r + 8) == 0; }

// The elementary rotation frames about X (roll), Y (pitch) and Z (yaw), origin 0, from
// the sine table's words; -s is the word with its sign bit flipped.
enum ElementaryAxis { kRollAxis, kPitchAxis, kYawAxis };
void WriteElementaryFrame(uint32_t g, ElementaryAxis axis, uint32_t angle) {
    const uint32_t s = SineWord(angle), c = CosineWord(angle), ns = s ^ kSignBit;
    switch (axis) {
        case kRollAxis: WriteRotationFrame(g, {kOneWord, 0, 0, 0, c, ns, 0, s, c}); break;
        case kPitchAxis: WriteRotationFrame(g, {c, 0, s, 0, kOneWord, 0, ns, 0, c}); break;
        case kYawAxis: WriteRotationFrame(g, {c, s, 0, ns, c, 0, 0, 0, kOneWord}); break;
    }
}

// coords_compose(result, a by value, b by value) with the 100 argument bytes removed.
void ComposeInto(GuestContext* ctx, uint32_t return_address, uint32_t result, uint32_t a, uint32_t b) {
    ctx->esp -= 48;
    MoveDwords(ctx, ctx->esp, b, 12);
    ctx->esp -= 48;
    MoveDwords(ctx, ctx->esp, a, 12);
    Push(ctx, result);
    Call(ctx, return_address, coords_compose);
    ctx->esp += 100;
}
}  // namespace

// cdecl (R, rotator A by value, rotator B by value), plain ret: R = the identity turned back
// by B (roll, pitch, yaw) and then by A (yaw, pitch, roll). 144 bytes of locals under esi
// and edi: F at [esp+8], G at [esp+0x38], the negation's result at [esp+0x68]; R at
// [esp+0x9c], A at [esp+0xa0], B at [esp+0xac]. B is negated where it lies.
// Entry 1 (0x526c2) loads edi with F and copies with esi and ecx as given; entry 2
// (0x52911) rebuilds the third frame from its angle and runs on from there.
static void coords_relative_rotation_body(GuestContext* ctx, int entry) {
    struct Step {
        ElementaryAxis axis;
        uint32_t angle_offset;  // from esp
        uint32_t return_address;
    };
    static constexpr Step kSteps[6] = {{kRollAxis, 0xb4, 0x527d5}, {kPitchAxis, 0xac, 0x528d5},
                                       {kYawAxis, 0xb0, 0x529d6},  {kYawAxis, 0xa4, 0x52ad7},
                                       {kPitchAxis, 0xa0, 0x52bd8}, {kRollAxis, 0xa8, 0x52cd4}};
    int first = 0;
    if (entry == 1) goto copy_identity;
    if (entry == 2) {
        first = 2;
        goto steps;
    }
    ctx->esp -= 144;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ecx = 12;
    ctx->esi = kIdentityFrame;
copy_identity:  // 0x526c2
    ctx->edi = ctx->esp + 8;
    GuestRepMovs(ctx, 4);
    CallThiscall(ctx, 0x526de, rotator_mul_scalar_assign, ctx->esp + 0xac, ctx->esp + 0x68, kMinusOneWord);
steps:
    for (int i = first; i < 6; ++i) {
        WriteElementaryFrame(ctx->esp + 0x38, kSteps[i].axis, Read32(ctx->esp + kSteps[i].angle_offset));
        CallThiscall(ctx, kSteps[i].return_address, coords48_transform_by_coords48, ctx->esp + 8, ctx->esp + 0x38);
    }
    MoveDwords(ctx, Stack(ctx, 0x9c), ctx->esp + 8, 12);
    ctx->eax = Stack(ctx, 0x9c);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 144;
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x526b0, coords_relative_rotation) { coords_relative_rotation_body(ctx, 0); }
GUEST_ENTRY(0x526c2, coords_relative_rotation_526c2) { coords_relative_rotation_body(ctx, 1); }
GUEST_ENTRY(0x52911, coords_relative_rotation_52911) { coords_relative_rotation_body(ctx, 2); }
// Decodes from inside instructions of the frame builds (inc esp and byte additions whose
// operands nothing names).
GUEST_UNTRANSLATED_ENTRY(0x52876, coords_relative_rotation_52876);
GUEST_UNTRANSLATED_ENTRY(0x5292a, coords_relative_rotation_5292a);
GUEST_UNTRANSLATED_ENTRY(0x52a8e, coords_relative_rotation_52a8e);
GUEST_UNTRANSLATED_ENTRY(0x52c51, coords_relative_rotation_52c51);

namespace guest {
namespace {
// The node frame builders' frame, by ebp: the wide name buffer at ebp-280 (the name test
// only); T at -216, Tinv at -168, R at -120 (the unit axes at -120, -108, -96 before R is
// built), the composition C at -64 (the origin O and -O at -64 and -52 before C is
// built); the caught text pointer at -72 and its copy at -68 (node_frames_build's; the
// relative builder catches at -0x4c and copies to -0x44).
constexpr uint32_t kNameBuffer = 280, kT = 216, kTinv = 168, kR = 120, kC = 64;
constexpr uint32_t kUnitX = 120, kUnitY = 108, kUnitZ = 96, kOrigin = 64, kNegOrigin = 52;

struct NodeFrameReturns {
    uint32_t t, tinv, rotation, compose[3];
};
constexpr NodeFrameReturns kRootPlain{0x52e9d, 0x52f0c, 0x52f1e, {0x52f44, 0x52f71, 0}};
constexpr NodeFrameReturns kChildPlain{0x53030, 0x530a2, 0x530b4, {0x530e0, 0x5310d, 0x53152}};
constexpr NodeFrameReturns kRootRelative{0x532d2, 0x53344, 0x53378, {0x533a4, 0x533d1, 0}};
constexpr NodeFrameReturns kChildRelative{0x534c1, 0x53530, 0x53580, {0x535a6, 0x535d3, 0x53618}};

// out[n] from T (origin O), Tinv (origin -O) and the rotation frame that `rotate` builds
// into R: compose(compose(Tinv, R), T), then through the parent's frame for a child.
template <typename Rotate>
void TurnedNodeFrame(GuestContext* ctx, uint32_t origin, uint32_t out_n, uint32_t parent_out,
                     const NodeFrameReturns& r, Rotate rotate) {
    const uint32_t fp = ctx->ebp;
    for (uint32_t i = 0; i < 9; ++i) Write32(fp - kUnitX + 4 * i, i % 4 == 0 ? kOneWord : 0);
    MoveDwords(ctx, fp - kOrigin, origin, 3);
    for (uint32_t c = 0; c < 3; ++c) Write32(fp - kNegOrigin + 4 * c, Read32(origin + 4 * c) ^ kSignBit);
    CallThiscall(ctx, r.t, coords48_construct_from_vectors, fp - kT, fp - kOrigin, fp - kUnitX, fp - kUnitY,
                 fp - kUnitZ);
    CallThiscall(ctx, r.tinv, coords48_construct_from_vectors, fp - kTinv, fp - kNegOrigin, fp - kUnitX,
                 fp - kUnitY, fp - kUnitZ);
    rotate(fp - kR);
    ComposeInto(ctx, r.compose[0], fp - kC, fp - kTinv, fp - kR);
    ComposeInto(ctx, r.compose[1], fp - kC, fp - kC, fp - kT);
    if (parent_out != 0) ComposeInto(ctx, r.compose[2], fp - kC, fp - kC, parent_out);
    MoveDwords(ctx, out_n, fp - kC, 12);
}

// node_frames_build's name test: the node of an actor with bit 0 of +394 and of +1104 set
// whose upper-case name holds either text is built by the relative builder instead.
bool BuiltRelativeByName(GuestContext* ctx) {
    const uint32_t actor = Read32(ctx->ebp + 8), n = Read32(ctx->ebp + 12), frames = Read32(ctx->ebp + 16),
                   rotators = Read32(ctx->ebp + 20), out = Read32(ctx->ebp + 24);
    if ((Read8(actor + 394) & 1) == 0 || (Read8(actor + 1104) & 1) == 0) return false;
    const uint32_t rec = Read32(Read32(actor + kOwnerNodeSet) + 40) + 20 * n;
    const uint32_t buffer = ctx->ebp - kNameBuffer;
    const uint32_t name = Read32(Read32(kNameEntryArray) + 4 * Read32(rec + 12)) + 12;
    CallCdecl(ctx, 0x52d80, wcs_format_1024, buffer, kPlainFormat, name);
    CallCdecl(ctx, 0x52d8f, wcs_upper_ascii, buffer);
    CallCdecl(ctx, 0x52da3, wcs_find_substring, buffer, 0x23d2e8u);
    if (ctx->eax == 0) CallCdecl(ctx, 0x52dbb, wcs_find_substring, buffer, 0x23d2dcu);
    if (ctx->eax == 0) return false;
    CallCdecl(ctx, 0x52dd5, node_frames_build_relative, actor, n, frames, rotators, out);
    return true;
}

// The walk of both builders; `relative` turns each node against its parent's rotator.
void NodeFramesWalk(GuestContext* ctx, bool relative) {
    const uint32_t actor = Read32(ctx->ebp + 8), n = Read32(ctx->ebp + 12), frames = Read32(ctx->ebp + 16),
                   rotators = Read32(ctx->ebp + 20), out = Read32(ctx->ebp + 24);
    const uint32_t node_set = Read32(actor + kOwnerNodeSet);
    const uint32_t rec = Read32(node_set + 40) + 20 * n;
    const uint32_t k = Read8(rec + 16), q = rotators + 12 * k, out_n = out + 48 * n;
    const bool root = n == Read32(node_set + 96);
    const uint32_t parent = root ? 0 : Read8(rec + 8);
    // Below the root the relative builder turns against the parent's rotator, entry 255
    // included (the table is trusted as the game trusts it).
    const uint32_t qp = root ? 0 : rotators + 12 * Read8(Read32(node_set + 40) + 20 * parent + 16);
    const bool turned = k != 255 && (!RotatorIsZero(q) || (relative && !root && !RotatorIsZero(qp)));
    if (turned) {
        const NodeFrameReturns& r = relative ? (root ? kRootRelative : kChildRelative) : (root ? kRootPlain : kChildPlain);
        TurnedNodeFrame(ctx, frames + 48 * n, out_n, root ? 0 : out + 48 * parent, r, [&](uint32_t result) {
            if (!relative) {
                CallThiscall(ctx, r.rotation, coords48_rotated_copy, kIdentityFrame, result, q);
                return;
            }
            const uint32_t b[3] = {root ? 0 : Read32(qp), root ? 0 : Read32(qp + 4), root ? 0 : Read32(qp + 8)};
            CallCdecl(ctx, r.rotation, coords_relative_rotation, result, Read32(q), Read32(q + 4), Read32(q + 8),
                      b[0], b[1], b[2]);
        });
    } else {
        MoveDwords(ctx, out_n, root ? kIdentityFrame : out + 48 * parent, 12);
    }
    for (uint32_t i = 0; S32(i) < S32(Read8(rec + 1)); ++i) {
        CallCdecl(ctx, relative ? 0x53669 : 0x531a9, node_frames_build, actor, Read8(Read32(rec + 4) + i), frames,
                  rotators, out);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// cdecl (actor, node, node frames, rotator table, output), plain ret: out[node] and the
// frames below it. Guard frame with 268 bytes of locals.
GUEST_FUNCTION(0x52d00, node_frames_build) {
    GuardFrameEnter(ctx, 0x19c1c0, 268);
    SetTryState(ctx, 0);
    if (!BuiltRelativeByName(ctx)) NodeFramesWalk(ctx, false);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x531af, node_frames_build_rethrow_funclet, -72, -68, eax, ecx);
GUEST_UNWIND_FUNCLET(0x531c3, node_frames_build_unwind_funclet, 0x23d2a4);

// The same arguments: the node turned by its rotator relative to its parent's, the nodes
// below it by node_frames_build. Guard frame with 256 bytes of locals.
GUEST_FUNCTION(0x531e0, node_frames_build_relative) {
    GuardFrameEnter(ctx, 0x19c1d0, 256);
    SetTryState(ctx, 0);
    NodeFramesWalk(ctx, true);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// A byte store and byte additions from inside the prologue, operands unnamed.
GUEST_UNTRANSLATED_ENTRY(0x53202, node_frames_build_relative_53202);
GUEST_RETHROW_FUNCLET(0x5366f, node_frames_build_relative_rethrow_funclet, -0x4c, -0x44, eax, ecx);
GUEST_UNWIND_FUNCLET(0x53683, node_frames_build_relative_unwind_funclet, 0x23d2f8);

// ---------------------------------------------------------------------------
// Angle stepping

GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
// d limited to [-m, m]: -m when d < -m, d when d < m, else m (signed).
uint32_t LimitBy(uint32_t d, uint32_t m) {
    if (S32(d) < S32(0u - m)) return 0u - m;
    return S32(d) < S32(m) ? d : m;
}
uint32_t Diff16(uint32_t target, uint32_t current) { return Sx16(target - current); }
// The x87 compare's "below": C0 set and C2 clear.
bool FpuBelow(GuestContext* ctx, double a, double b) {
    FpuCompare(ctx, a, b);
    return (ctx->fpu_status & 0x0500) == 0x0100;
}
}  // namespace
}  // namespace guest

// Registers only: eax = target, esi = current, edx = largest step; eax = the new angle
// sign-extended from 16 bits, ecx = -edx.
GUEST_FUNCTION(0x52540, angle16_step_toward) {
    ctx->ecx = 0u - ctx->edx;
    const uint32_t d = Diff16(ctx->eax, ctx->esi);
    ctx->eax = Sx16(ctx->esi + LimitBy(d, ctx->edx));
    return Ret(ctx);
}

// cdecl (result, a, b, c, rate) with edx = the current rotator C: result = C stepped toward
// (-a, -b, c), pitch and roll by rate, yaw by rate times a factor of the yaw difference.
GUEST_FUNCTION(0x52580, rotator_step_toward) {
    const uint32_t c = ctx->edx;
    const uint32_t pitch = Read32(c), yaw = Read32(c + 4), roll = Read32(c + 8);
    const uint32_t result = Arg(ctx, 0), rate = Arg(ctx, 4);
    const uint32_t d_pitch = Diff16(0u - Arg(ctx, 1), pitch), d_yaw = Diff16(0u - Arg(ctx, 2), yaw),
                   d_roll = Diff16(Arg(ctx, 3), roll);
    double s = static_cast<double>(S32(d_yaw)) * ReadF32(0x23d2a0);
    if (FpuBelow(ctx, s, ReadF32(0x22a038))) s = -s;
    if (FpuBelow(ctx, s, ReadF32(0x23d29c)))
        s = ReadF32(0x23d29c);
    else if (!FpuBelow(ctx, s, ReadF32(0x23d298)))
        s = ReadF32(0x23d298);
    FpuPush(ctx, s);
    FpuPush(ctx, static_cast<double>(S32(rate)));
    St(ctx, 0) *= St(ctx, 1);
    Call(ctx, 0x52645, crt_ftol);
    FpuPop(ctx);
    const uint32_t step_yaw = ctx->eax;
    Write32(result + 8, roll + LimitBy(d_roll, rate));
    Write32(result, pitch + LimitBy(d_pitch, rate));
    Write32(result + 4, yaw + LimitBy(d_yaw, step_yaw));
    ctx->eax = result;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// The rate-limited rotator step of object104_d

GUEST_EXTERN(0x53fe0, rotator_wrap16);

namespace guest {
namespace {
constexpr uint32_t kElapsedThreshold = 0x22a038;  // f32: the least elapsed time that updates
// The x87 compare's "not greater": below or equal, ordered (an unordered compare updates).
bool FpuNotAbove(GuestContext* ctx, double a, double b) {
    FpuCompare(ctx, a, b);
    const uint32_t bits = ctx->fpu_status & 0x4500u;
    return bits == 0x0100 || bits == 0x4000;
}
// eax = 1 when any word of the rotator is not 0.
uint32_t RotatorNonZero(uint32_t r) { return RotatorIsZero(r) ? 0 : 1; }
}  // namespace

// Frame by ebp: the difference D at -0x28, the yaw step at -0x2c, the caught text at
// -0x1c and its copy at -0x18. esi = this, edi = the node index, ebx = the owner from the
// index's search on. Entry 1 (0x53e9f) joins at the pitch step's conversion with the yaw
// step stored; entry 2 (0x53f40) at the copy of the node's rotator back into this.
static void object104_d_rotator_step_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kD = 0x28, kYawStep = 0x2c;
    uint32_t pitch_step = 0, roll_step = 0;
    if (entry == 1) goto pitch_step;
    if (entry == 2) goto copy_back;
    GuardFrameEnter(ctx, 0x19c200, 40);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->ebx = Read32(ctx->esi + 52);
    {
        const uint32_t node_set = Read32(ctx->ebp + 12);
        ctx->edi = 255;
        for (uint32_t i = 0; S32(i) < S32(Read32(node_set + 44)); ++i) {
            if (Read32(Read32(node_set + 40) + 20 * i + 12) == Read32(ctx->esi + 64)) {
                ctx->edi = i & 0xFF;
                break;
            }
            YieldCheck(ctx);
        }
    }
    if (FpuNotAbove(ctx, ReadF32(ctx->ebp + 8), ReadF32(kElapsedThreshold))) goto result;
    if (ctx->edi == 255 || ctx->ebx == 0) goto result;
    {
        const uint32_t d = ctx->ebp - kD;
        Write32(d, (0u - Read32(ctx->esi + 68)) - Read32(ctx->esi + 92));
        Write32(d + 4, (0u - Read32(ctx->esi + 72)) - Read32(ctx->esi + 96));
        Write32(d + 8, Read32(ctx->esi + 76) - Read32(ctx->esi + 100));
        CallCdecl(ctx, 0x53e5e, rotator_wrap16, d);
    }
    FldF32(ctx, ctx->ebp + 8);
    St(ctx, 0) *= ReadF32(ctx->esi + 84);
    Call(ctx, 0x53e96, crt_ftol);
    Write32(ctx->ebp - kYawStep, ctx->eax);
pitch_step:  // 0x53e9f
    FldF32(ctx, ctx->ebp + 8);
    St(ctx, 0) *= ReadF32(ctx->esi + 80);
    Call(ctx, 0x53eab, crt_ftol);
    pitch_step = ctx->eax;
    FldF32(ctx, ctx->ebp + 8);
    St(ctx, 0) *= ReadF32(ctx->esi + 88);
    Call(ctx, 0x53ebe, crt_ftol);
    roll_step = ctx->eax;
    {
        const uint32_t d = ctx->ebp - kD;
        const uint32_t entry_at = Read32(Read32(ctx->ebx + kOwnerNodePose) + 48) + 12 * ctx->edi;
        Write32(entry_at, Read32(ctx->esi + 92) + LimitBy(Read32(d), pitch_step));
        Write32(entry_at + 4, Read32(ctx->esi + 96) + LimitBy(Read32(d + 4), Read32(ctx->ebp - kYawStep)));
        Write32(entry_at + 8, Read32(ctx->esi + 100) + LimitBy(Read32(d + 8), roll_step));
    }
copy_back:  // 0x53f40
    CopyWords(ctx->esi + 92, Read32(Read32(ctx->ebx + kOwnerNodePose) + 48) + 12 * ctx->edi, 3);
result:
    // Without a node of the name or without an owner there is no entry to test: 0.
    ctx->ebx = Read32(ctx->esi + 52);
    ctx->eax = (ctx->edi == 255 || ctx->ebx == 0)
                   ? 0
                   : RotatorNonZero(Read32(Read32(ctx->ebx + kOwnerNodePose) + 48) + 12 * ctx->edi);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}
}  // namespace guest

// this-call (elapsed time, node set, two frames not read), ret 16: eax = 1 when the node's
// rotator is not zero after the step.
GUEST_FUNCTION(0x53dd0, object104_d_rotator_step) { object104_d_rotator_step_body(ctx, 0); }
GUEST_ENTRY(0x53e9f, object104_d_rotator_step_53e9f) { object104_d_rotator_step_body(ctx, 1); }
GUEST_ENTRY(0x53f40, object104_d_rotator_step_53f40) { object104_d_rotator_step_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x53f8a, object104_d_rotator_step_rethrow_funclet, -0x1c, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x53f9e, object104_d_rotator_step_unwind_funclet, 0x23d53c);

// cdecl (rotator): each word reduced to 16 bits and sign-extended, in place; eax = it.
GUEST_FUNCTION(0x53fe0, rotator_wrap16) {
    ctx->eax = Arg(ctx, 0);
    for (uint32_t c = 0; c < 12; c += 4) {
        uint32_t v = Read32(ctx->eax + c) & 0xFFFF;
        if (S32(v) > 32767) v -= 65536;
        Write32(ctx->eax + c, v);
    }
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Attachment frames between an actor and its owner

GUEST_EXTERN(0x2e250, coords_inverse);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x52180, node_index_by_name);
GUEST_EXTERN(0x537a0, attach_frame_from_owner);
GUEST_EXTERN(0x6d4f0, actor_triangle_frame_get);

namespace guest {
namespace {
// attach_frame_from_owner's frame by ebp: arguments result +8, actor +12, owner +16, F +20,
// S +68; the owner slot's origin a0 at -0x2c, the compositions' result W at -0x5c, the
// caught text at -0x60 and its copy at -0x20, the frames A, B, T, Ainv, C, D, R, E below.
constexpr uint32_t kA0 = 0x2c, kW = 0x5c, kFrameA = 0x90, kFrameB = 0xc0, kFrameT = 0xf0, kAinv = 0x120,
                   kFrameC = 0x150, kFrameD = 0x180, kFrameR = 0x1b0, kFrameE = 0x1e0;
}  // namespace

// Entry 1 (0x539ec) copies the frame at eax to the result and returns.
static void attach_frame_from_owner_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto copy_out;
    GuardFrameEnter(ctx, 0x19c1e0, kFrameE - 0xc);
    SetTryState(ctx, 0);
    {
        const uint32_t fp = ctx->ebp, actor = Read32(fp + 12), owner = Read32(fp + 16);
        const uint32_t f = ((Read8(owner + 448) & 1) != 0 && (Read8(owner + 1288) & 1) == 0) ? 0 : 1;
        if (Read8(actor + 409) == 255 || Read8(actor + 408) == 255) {
            ctx->eax = fp + 20;
            goto copy_out;
        }
        // The slot frames are used as the calls leave them (unwritten on failure).
        CallThiscall(ctx, 0x53830, actor_triangle_frame_get, owner, Read8(actor + 409), fp - kFrameA, f, 0u);
        CallThiscall(ctx, 0x5384b, actor_triangle_frame_get, actor, Read8(actor + 408), fp - kFrameB, 1u, 1u);
        CopyWords(fp - kA0, fp - kFrameA, 3);
        for (uint32_t c = 0; c < 12; c += 4) Write32(fp - kFrameT + c, Read32(fp - kFrameB + c) ^ kSignBit);
        for (uint32_t i = 0; i < 9; ++i) Write32(fp - kFrameT + 12 + 4 * i, i % 4 == 0 ? kOneWord : 0);
        for (uint32_t c = 0; c < 12; c += 4) {
            Write32(fp - kFrameA + c, 0);
            Write32(fp - kFrameB + c, 0);
        }
        CallThiscall(ctx, 0x538c0, coords_inverse, fp - kFrameA, fp - kAinv);
        ComposeInto(ctx, 0x53904, fp - kW, fp - kFrameB, fp - kAinv);
        MoveDwords(ctx, fp - kFrameC, fp - kW, 12);
        CopyWords(fp - kFrameC, fp - kA0, 3);
        ComposeInto(ctx, 0x53950, fp - kW, fp - kFrameT, fp - kFrameC);
        MoveDwords(ctx, fp - kFrameD, fp - kW, 12);
        MoveDwords(ctx, fp - kFrameR, kIdentityFrame, 12);
        CallThiscall(ctx, 0x53975, coords48_apply_axis, fp - kFrameR, fp + 68);
        ComposeInto(ctx, 0x539c0, fp - kW, ctx->eax, fp - kFrameD);
        MoveDwords(ctx, fp - kFrameE, fp - kW, 12);
        ctx->eax = fp - kFrameE;
    }
copy_out:  // 0x539ec
    MoveDwords(ctx, Read32(ctx->ebp + 8), ctx->eax, 12);
    ctx->eax = Read32(ctx->ebp + 8);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest

// cdecl (result, actor, owner, frame F by value, scale-and-shear S by value), plain ret:
// the actor's frame relative to its owner from the two attachment-slot frames, or F when
// either slot is 255; eax = result.
GUEST_FUNCTION(0x537a0, attach_frame_from_owner) { attach_frame_from_owner_body(ctx, 0); }
GUEST_ENTRY(0x539ec, attach_frame_from_owner_539ec) { attach_frame_from_owner_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x539f0, attach_frame_from_owner_rethrow_funclet, -0x60, -0x20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x53a04, attach_frame_from_owner_unwind_funclet, 0x23d390);
// The unwind funclet's last call: the rethrow of the exception in flight.
GUEST_ENTRY(0x53a1a, attach_frame_from_owner_53a1a) {
    Call(ctx, 0x53a1f, guest_cxx_throw);
    Unreachable(ctx, 0x53a1f);
}

// cdecl (result, actor, owner, frame F by value, sequence entry, scale-and-shear S by
// value), plain ret: the owner's pose frame of the node that the entry's attach name (+204)
// names, the index cached in the actor (+1292 for the name at +1296); without a node, the
// slot computation; without pose frames, the identity frame. Local result at ebp-0x48.
GUEST_FUNCTION(0x53a40, attach_frame_from_owner_b) {
    GuardFrameEnter(ctx, 0x19c1f0, 0x3c);
    SetTryState(ctx, 0);
    const uint32_t fp = ctx->ebp, actor = Read32(fp + 12), owner = Read32(fp + 16);
    const uint32_t pose = Read32(owner + kOwnerNodePose);
    if (pose == 0 || Read32(pose + 44) == 0) {
        ctx->eax = kIdentityFrame;
    } else {
        const uint32_t name = Read32(Read32(fp + 68) + 204);
        if (Read8(actor + 1292) == 255 || Read32(actor + 1296) != name) {
            CallThiscall(ctx, 0x53aa0, node_index_by_name, Read32(owner + kOwnerNodeSet), name);
            Write8(actor + 1292, Lo8(ctx->eax));
        }
        if (Read8(actor + 1292) == 255) {
            ctx->esp -= 20;
            MoveDwords(ctx, ctx->esp, fp + 72, 5);
            ctx->esp -= 48;
            MoveDwords(ctx, ctx->esp, fp + 20, 12);
            PushArgs(ctx, fp - 0x48, actor, owner);
            Call(ctx, 0x53ad0, attach_frame_from_owner);
            ctx->esp += 80;
        } else {
            Write32(actor + 1296, name);
            ctx->eax = Read32(Read32(owner + kOwnerNodePose) + 44) + 48 * Read8(actor + 1292);
        }
    }
    MoveDwords(ctx, Read32(fp + 8), ctx->eax, 12);
    ctx->eax = Read32(fp + 8);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x53b03, attach_frame_from_owner_b_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x53b17, attach_frame_from_owner_b_unwind_funclet, 0x23d3d8);

// ---------------------------------------------------------------------------
// The turning update of object92_f

GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x50980, actor_slot_clear);
GUEST_EXTERN(0x51c40, float_pair_compare);
GUEST_EXTERN(0x52540, angle16_step_toward);
GUEST_EXTERN(0x52580, rotator_step_toward);
GUEST_EXTERN(0x54a70, object92_f_turn_update);

namespace guest {
namespace {
// The turn's limits are immediates of the code; its constants are the image's.
constexpr int32_t kTurnTargetLimit = 6000, kTurnValueLimit = 12000;
constexpr uint32_t kTurnStepScale = 0x23d624, kYawRateScale = 0x23d620, kFacingAbove = 0x23d61c,
                   kFacingBelow = 0x23d618;
constexpr uint32_t kSlot4Expression = 0x23d638, kSlot1Expression = 0x23d628;
// Owner fields.
constexpr uint32_t kOwnerSeen61 = 61, kOwnerMode = 452, kOwnerFacing = 684, kOwnerGoal = 708, kOwnerFlags1092 = 1092,
                   kOwnerTurnFlags = 1940, kOwnerTurnValue = 1948;

uint32_t RotatorEntry(uint32_t owner, uint32_t index) { return Read32(Read32(owner + kOwnerNodePose) + 48) + 12 * index; }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v < hi ? v : hi); }
}  // namespace

// ebx, ebp, esi, edi saved under 44 bytes of locals: k1 at [esp+0x10], k2 at [esp+0x14],
// B at [esp+0x18], the vectors V and W at [esp+0x1c], R and the zero vector at
// [esp+0x28]; the time at [esp+0x40], the node set at [esp+0x44], F at [esp+0x48].
// edi = this, esi = the owner, ebx = A, ebp = the settled flag. Entry 1 (0x54a9c) is the
// line-347 test on the flags of A's compare with 255, B stored; entry 2 (0x54d59) the call
// of float_pair_compare with its argument pushed and ecx loaded; entry 3 (0x54dae) step 7.
static void object92_f_turn_update_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kK1 = 0x10, kK2 = 0x14, kB = 0x18, kV = 0x1c, kR = 0x28, kTime = 0x40, kNodeSet = 0x44,
                       kFrame = 0x48;
    uint32_t b = 0;
    switch (entry) {
        case 1: goto test_347;
        case 2: goto pair_compare;
        case 3: goto turn_value;
        default: break;
    }
    ctx->esp -= 44;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    {
        const uint32_t node_set = Stack(ctx, kNodeSet), recs = Read32(node_set + 40);
        ctx->ebx = Read8(recs + 20 * Read32(node_set + 92) + 16);
        Write32(ctx->esp + kB, Read8(recs + 20 * Read32(node_set + 80) + 16));
        FlagsSub<uint8_t>(ctx, Lo8(ctx->ebx), 0xFF);
    }
test_347:  // 0x54a9c
    if (CondE(ctx)) CallCdecl(ctx, 0x54aae, guest_assert_fail, kSlot4Expression, kNodesFile, 347u);
    if (Stack(ctx, kB) == 255) CallCdecl(ctx, 0x54ac8, guest_assert_fail, kSlot1Expression, kNodesFile, 348u);
    ctx->esi = Read32(ctx->edi + 52);
    if (Read8(ctx->esi + kOwnerMode) != 1) {
        if (Read32(ctx->esi + kOwnerNodePose) == 0) {
            CallCdecl(ctx, 0x54ec0, guest_assert_fail, kAddressPoseExpression, kNodesFile, 352u);
            // The guest goes on to read the rotator table through the missing pose (guest
            // address 48) and to clear an entry of what it finds there.
            if (Read32(ctx->esi + kOwnerNodePose) == 0)
                FailGuestState(ctx, 0x54a70, "object92_f_turn_update: the owner has no node pose to clear");
        }
        const uint32_t a = RotatorEntry(ctx->esi, ctx->ebx);
        for (uint32_t c = 0; c < 12; c += 4) Write32(a + c, 0);
        CopyWords(ctx->edi + 76, a, 3);
        ctx->eax = 0;
        goto leave;
    }
    FldF32(ctx, ctx->esp + kTime);
    St(ctx, 0) *= ReadF32(kTurnStepScale);
    Call(ctx, 0x54af0, crt_ftol);
    Write32(ctx->esp + kK1, ctx->eax);
    FldF32(ctx, ctx->esp + kTime);
    St(ctx, 0) *= ReadF32(kYawRateScale);
    Call(ctx, 0x54b02, crt_ftol);
    Write32(ctx->esp + kK2, ctx->eax);
    ctx->ebp = 0;
    if (Read32(ctx->esi + kOwnerNodePose) == 0) {
        CallCdecl(ctx, 0x54b22, guest_assert_fail, kAddressPoseExpression, kNodesFile, 366u);
        // The guest goes on to store the turned entry into the rotator table it reads through
        // the missing pose (guest address 48).
        if (Read32(ctx->esi + kOwnerNodePose) == 0)
            FailGuestState(ctx, 0x54a70, "object92_f_turn_update: the owner has no node pose to turn");
    }
    CallCdecl(ctx, 0x54b40, vector3_transform_direction_by_coords48, Stack(ctx, kFrame), ctx->esi + kOwnerGoal,
              ctx->esp + kV);
    FpuCompare(ctx, ReadF32(ctx->esp + kV), ReadF32(kFacingAbove));
    if ((ctx->fpu_status & 0x4100) == 0) {
        // Toward D: half its yaw in F, limited.
        CallCdecl(ctx, 0x54b90, vector3_transform_direction_by_coords48, Stack(ctx, kFrame), ctx->esi + kOwnerFacing,
                  ctx->esp + kV);
        CopyWords(ctx->esp + kR, ctx->esp + kV, 3);
        CallThiscall(ctx, 0x54bb0, vector3_to_rotator, ctx->esp + kR, ctx->esp + kR);
        const int32_t half = S32(Sx16(static_cast<uint32_t>(Sar<int32_t>(S32(Read32(ctx->esp + kR + 4)), 1))));
        b = static_cast<uint32_t>(Clamp(half, -kTurnTargetLimit, kTurnTargetLimit));
    } else if (FpuBelow(ctx, ReadF32(ctx->esp + kV), ReadF32(kFacingBelow))) {
        // Away from D.
        CallThiscall(ctx, 0x54c30, vector3_transform_direction_by_coords48_assign, ctx->esi + kOwnerFacing,
                     ctx->esp + kV, Stack(ctx, kFrame));
        for (uint32_t c = 0; c < 12; c += 4) WriteF32(ctx->esp + kR + c, -ReadF32(ctx->esp + kV + c));
        CallThiscall(ctx, 0x54c70, vector3_to_rotator, ctx->esp + kR, ctx->esp + kR);
        Push(ctx, ctx->esi);
        ctx->eax = Read32(ctx->esp + 4 + kR + 4);
        ctx->esi = 0;
        ctx->edx = static_cast<uint32_t>(kTurnTargetLimit);
        Call(ctx, 0x54c90, angle16_step_toward);
        ctx->esi = Pop(ctx);
        b = ctx->eax;
    } else {
        for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->esp + kR + c, 0);
        Push(ctx, ctx->esp + kR);
        ctx->ecx = ctx->esi + kOwnerFacing;
    pair_compare:  // 0x54d59
        Call(ctx, 0x54d5e, float_pair_compare);
        if (ctx->eax == 0) {
            ctx->ebp = 1;
            goto turn_value;
        }
        b = 0;
    }
    ctx->edx = ctx->edi + 76;
    CallCdecl(ctx, 0x54d90, rotator_step_toward, ctx->esp + kR, 0u, b, 0u, Stack(ctx, kK2));
    CopyWords(RotatorEntry(ctx->esi, ctx->ebx), ctx->esp + kR, 3);
turn_value:  // 0x54dae
    if ((Read8(ctx->esi + kOwnerTurnFlags) & 1) != 0) {
        if (ctx->ebp == 0) {
            Write32(ctx->esi + kOwnerTurnValue, 0);
            CallThiscall(ctx, 0x54dd0, actor_slot_clear, ctx->esi, 4u);
            Write32(ctx->edi + 88, Read32(ctx->edi + 88) & ~1u);
        } else {
            const int32_t v0 = S32(Read32(ctx->esi + kOwnerTurnValue));
            if ((Read32(ctx->edi + 88) & 1) != 0 || v0 < -kTurnValueLimit || v0 > kTurnValueLimit) {
                const uint32_t v = static_cast<uint32_t>(Clamp(v0, -kTurnValueLimit, kTurnValueLimit));
                Write32(ctx->esi + kOwnerTurnValue, v);
                const uint32_t o = LimitBy(v, Stack(ctx, kK1));
                Write32(ctx->esi + kOwnerTurnValue, v - o);
                if (v == o) {
                    if ((Read8(ctx->esi + kOwnerFlags1092) & 2) != 0) {
                        CallThiscall(ctx, 0x54e40, actor_slot_clear, ctx->esi, 4u);
                        Write8(ctx->esi + kOwnerSeen61, 0);
                    }
                    Write32(ctx->edi + 88, Read32(ctx->edi + 88) & ~1u);
                }
            }
            Write32(RotatorEntry(ctx->esi, ctx->ebx) + 4, 0u - Read32(ctx->esi + kOwnerTurnValue));
        }
    }
    CopyWords(ctx->edi + 64, RotatorEntry(ctx->esi, Stack(ctx, kB)), 3);
    CopyWords(ctx->edi + 76, RotatorEntry(ctx->esi, ctx->ebx), 3);
    ctx->eax = (RotatorIsZero(ctx->edi + 64) && RotatorIsZero(ctx->edi + 76)) ? 0 : 1;
    if (ctx->eax == 0) YieldCheck(ctx);
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 44;
    return Ret(ctx, 16);
}
}  // namespace guest

// this-call (elapsed time, node set, frame F, a word not read), ret 16: turns the owner's
// slot-4 node in yaw toward (or away from) its facing direction in F in movement mode 1,
// runs its turn value down, and keeps copies of the slot-1 and slot-4 rotators; eax = 1
// when any of them is not zero. Other modes zero the slot-4 rotator and give 0.
GUEST_FUNCTION(0x54a70, object92_f_turn_update) { object92_f_turn_update_body(ctx, 0); }
// Filler in front of the routine that decodes to no operation.
GUEST_ENTRY(0x54a69, object92_f_turn_update_54a69) { return TailCall(ctx, object92_f_turn_update); }
GUEST_ENTRY(0x54a9c, object92_f_turn_update_54a9c) { object92_f_turn_update_body(ctx, 1); }
GUEST_ENTRY(0x54d59, object92_f_turn_update_54d59) { object92_f_turn_update_body(ctx, 2); }
GUEST_ENTRY(0x54dae, object92_f_turn_update_54dae) { object92_f_turn_update_body(ctx, 3); }

// ---------------------------------------------------------------------------
// The look-at update of object100_e

GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1be80, vector3_add_assign);
GUEST_EXTERN(0x1c140, rotator_sub);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x21e20, int_clamp);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x51e40, rotator_equals);
GUEST_EXTERN(0x524f0, node_slot_rotator_address);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x53bf0, cast_to_actor2148_b);

namespace guest {
namespace {
constexpr uint32_t kLookModeTable = 0x54a50, kLookModeJump = 0x54276;
constexpr uint32_t kFacingThreshold = 0x23d610, kLookRateScale = 0x23d5bc, kSlot0PitchShare = 0x23d5b8,
                   kOuterPitchShare = 0x23d5b4, kCurveK1 = 0x2311d0, kCurveK2 = 0x22f438, kNoTargetText = 0x23d5c0;
// Owner fields.
constexpr uint32_t kLocation = 620, kRotation = 632, kFrameOffset = 840, kHeight = 1368, kLookMode = 1906,
                   kLookOffset = 1908, kLookTarget = 1920, kLookPoint = 1924;
// The frame by ebp: T, aim, s, rate, the slot targets T0 to T3, the slot rotators s1, s0,
// s2, s3; D, n, f, e, L, the aim's source vector and the rotated frame R; the caught
// text at -0x84 and its copy at -0x74.
constexpr uint32_t kLT = 0x20, kAim = 0x2c, kS = 0x30, kRate = 0x34, kT0 = 0x40, kT1 = 0x4c, kT2 = 0x58, kT3 = 0x64,
                   kS1 = 0x68, kS0 = 0x6c, kS2 = 0x70, kS3 = 0x78, kLD = 0x90, kLN = 0x9c, kLF = 0xa8, kLE = 0xb4,
                   kLL = 0xc0, kAimSource = 0xcc, kLR = 0xfc;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
// lo when v < lo, else v when v < hi, else hi (signed).
uint32_t LimitTo(uint32_t v, uint32_t lo, uint32_t hi) {
    return S32(v) < S32(lo) ? lo : (S32(v) < S32(hi) ? v : hi);
}
// T.z plus the target's height when bit 0 of its +394 is set (the cast result's +1368;
// the guest reads address 0x558 when the cast gives 0).
void AddTargetHeight(GuestContext* ctx, uint32_t target) {
    if ((Read8(target + 394) & 1) == 0) return;
    // tree-check return-address: the body lies before its entry, at these addresses
    CallCdecl(ctx, 0x54412, cast_to_actor2148_b, target);
    WriteF32(Local(ctx, kLT) + 8, static_cast<float>(static_cast<double>(ReadF32(Local(ctx, kLT) + 8)) +
                                                    ReadF32(ctx->eax + kHeight)));
}
// The actor rule of modes 4 and 5 for pitch p: slot 1 limited, slot 0 a share of it, the
// two further actors' slots another share when they take part.
void LookActorRule(GuestContext* ctx, uint32_t p) {
    const uint32_t self = ctx->ebx, a = ctx->edi, lo = Read32(self + 92), hi = Read32(self + 88);
    Write32(Local(ctx, kT1), LimitTo(p, lo, hi));
    Write32(Local(ctx, kT0), LimitTo(CallFtol(ctx, 0x54660, crt_ftol, double(S32(p)) * ReadF32(kSlot0PitchShare)), lo, hi));
    const uint32_t targets[2] = {kT2, kT3}, returns[2][2] = {{0x546a0, 0x546b0}, {0x546e0, 0x546f0}};
    for (uint32_t i = 0; i < 2; ++i) {
        const uint32_t e = Read32(a + 1312 + 4 * i);
        if (e == 0 || (Read8(e + 1484) & 1) != 0 || S32(Sx16(Read16(e + 1340))) < 0) continue;
        const uint32_t share = CallFtol(ctx, returns[i][0], crt_ftol, double(S32(p)) * ReadF32(kOuterPitchShare));
        CallCdecl(ctx, returns[i][1], int_clamp, share, lo, hi);
        Write32(Local(ctx, targets[i]), ctx->eax);
    }
}
// eax = 1 when any of the slot rotators at the given locals is not zero.
uint32_t AnySlotTurned(GuestContext* ctx) {
    for (uint32_t slot : {kS1, kS0, kS2, kS3})
        if (!RotatorIsZero(Read32(Local(ctx, slot)))) return 1;
    return 0;
}
}  // namespace

// ebx = this, esi = the owner O, edi = the owner as an actor3428_b (or 0). Entry 1
// (0x5446f) is step 6 with T in place; entry 2 (0x545a3) the zeroing of the slot targets.
// The body has no entry of its own: it lies after class_register_object64_d's bytes and
// before its funclets (0x54a1e), and its calls return there, below its entries.
static void node_look_at_update_body(GuestContext* ctx, int entry) {
    uint32_t mode = 0;
    if (entry == 1) goto owner_offset;
    if (entry == 2) goto zero_targets;
    GuardFrameEnter(ctx, 0x19c250, 240);
    ctx->ebx = ctx->ecx;
    SetTryState(ctx, 0);
    for (uint32_t c = 0; c < 12; c += 4) Write32(Local(ctx, kLT) + c, 0);
    ctx->esi = Read32(ctx->ebx + 52);
    if (FpuNotAbove(ctx, ReadF32(ctx->ebp + 8), ReadF32(kElapsedThreshold))) {
        // No update: the four slot rotators through the inline address form.
        const uint32_t slots[4] = {1, 0, 2, 3}, locals[4] = {kS1, kS0, kS2, kS3};
        const uint32_t returns[4][2] = {{0x541b0, 0x541c0}, {0x541d0, 0x541e0}, {0x541f0, 0x54200}, {0x54210, 0x54220}};
        for (uint32_t i = 0; i < 4; ++i) {
            if (Read32(ctx->esi + kOwnerNodePose) == 0)
                CallCdecl(ctx, returns[i][0], guest_assert_fail, kAddressPoseExpression, kNodesFile, 83u);
            CallThiscall(ctx, returns[i][1], node_slot_rotator_index, ctx->ebx, slots[i]);
            Write32(Local(ctx, locals[i]), RotatorEntry(Read32(ctx->ebx + 52), ctx->eax));
        }
        ctx->eax = AnySlotTurned(ctx);
        goto leave;
    }
    // tree-check return-address: the body lies before its entry, at these addresses
    CallCdecl(ctx, 0x54261, cast_to_actor3428_b, ctx->esi);
    ctx->edi = ctx->eax;
    mode = Read8(ctx->esi + kLookMode);
    if (mode > 5) goto owner_offset;
    switch (uint32_t target = JumpTableTarget(kLookModeTable, mode)) {
        case 0x54283: {
            for (uint32_t c = 0; c < 12; c += 4) Write32(Local(ctx, kLE) + c, 0);
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x54290, node_slot_rotator_address, ctx->ebx, 1u);
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x54295, rotator_equals, ctx->eax, Local(ctx, kLE));
            if (ctx->eax == 0) {
                ctx->eax = 1;
                goto leave;
            }
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x542a0, node_slot_rotator_address, ctx->ebx, 0u);
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x542a5, rotator_equals, ctx->eax, Local(ctx, kLE));
            ctx->eax = ctx->eax == 0 ? 1 : 0;
            goto leave;
        }
        case 0x542b3:
            Write8(ctx->esi + kLookMode, 0);
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x542c0, node_slot_rotator_address, ctx->ebx, 1u);
            for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->eax + c, 0);
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x542d5, node_slot_rotator_address, ctx->ebx, 0u);
            for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->eax + c, 0);
            ctx->eax = 0;
            goto leave;
        case 0x542e8: {
            const uint32_t tg = Read32(ctx->esi + kLookTarget);
            if (tg == 0) break;
            const uint32_t t = Local(ctx, kLT), d = Local(ctx, kLD), n = Local(ctx, kLN), f = Local(ctx, kLF);
            CopyWords(t, tg + kLocation, 3);
            for (uint32_t c = 0; c < 12; c += 4)
                WriteF32(d + c, static_cast<float>(double(ReadF32(t + c)) - ReadF32(ctx->esi + kLocation + c)));
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x54330, vector3_length_normalize, d, n);
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x54340, coords48_from_rotator, ctx->esi + kRotation, f);
            const double dot = (double(ReadF32(f + 8)) * ReadF32(n + 8) + double(ReadF32(f + 4)) * ReadF32(n + 4)) +
                               double(ReadF32(f)) * ReadF32(n);
            if (FpuBelow(ctx, dot, ReadF64(kFacingThreshold))) {
                // tree-check return-address: the body lies before its entry, at these addresses
                CallThiscall(ctx, 0x54390, vector3_add, ctx->esi + kLocation, t, f);
                Write8(ctx->esi + kLookMode, 6);
            }
            AddTargetHeight(ctx, tg);
            break;
        }
        case 0x543b9: {
            const uint32_t tg = Read32(ctx->esi + kLookTarget);
            if (tg == 0) {
                // tree-check return-address: the body lies before its entry, at these addresses
                CallThiscall(ctx, 0x543d0, output_device_log, Read32(kLogDevice), kNoTargetText);
                Write8(ctx->esi + kLookMode, 0);
                ctx->eax = 0;
                goto leave;
            }
            CopyWords(Local(ctx, kLT), tg + kLocation, 3);
            AddTargetHeight(ctx, tg);
            break;
        }
        case 0x54426:
            CopyWords(Local(ctx, kLT), ctx->esi + kLookPoint, 3);
            break;
        case 0x5443e: {
            if ((Read8(ctx->esi + kOwnerFlags1092) & 2) == 0) break;
            // Without an actor3428_b the guest reads A's fields at low addresses (0x558, 0x9e8).
            const uint32_t t = Local(ctx, kLT);
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x54450, vector3_add, ctx->esi + kLocation, t, ctx->esi + kFrameOffset);
            WriteF32(t + 8, static_cast<float>(double(ReadF32(t + 8)) + ReadF32(ctx->edi + kHeight)));
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x54460, coords48_from_rotator, ctx->edi + 2536, Local(ctx, kLF));
            // tree-check return-address: the body lies before its entry, at these addresses
            CallThiscall(ctx, 0x5446a, vector3_add_assign, t, Local(ctx, kLE), Local(ctx, kLF));
            break;
        }
        default:
            FailJumpTable(ctx, kLookModeJump, target);
    }
owner_offset:  // 0x5446f
    CopyWords(Local(ctx, kLR), kIdentityFrame, 12);
    CallThiscall(ctx, 0x54490, coords48_rotate_yaw_pitch_roll, Local(ctx, kLR), ctx->esi + kRotation);
    CallCdecl(ctx, 0x544b0, vector3_transform_direction_by_coords48, Local(ctx, kLR), ctx->esi + kLookOffset,
              Local(ctx, kLE));
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(Local(ctx, kLT) + c,
                 static_cast<float>(double(ReadF32(Local(ctx, kLT) + c)) + ReadF32(Local(ctx, kLE) + c)));
    CallCdecl(ctx, 0x54510, vector3_transform_point_by_coords48, Read32(ctx->ebp + 16), Local(ctx, kLT),
              Local(ctx, kLL));
    CopyWords(Local(ctx, kAimSource), Local(ctx, kLL), 2);
    WriteF32(Local(ctx, kAimSource) + 8,
             static_cast<float>(double(ReadF32(Local(ctx, kLL) + 8)) - ReadF32(ctx->esi + kHeight)));
    CallThiscall(ctx, 0x54540, vector3_to_rotator, Local(ctx, kAimSource), Local(ctx, kAim));
    Write32(Local(ctx, kS), Read32(ctx->ebx + 80) + Read32(ctx->ebx + 84));
    if (S32(Read32(Local(ctx, kS))) < 1) Write32(Local(ctx, kS), 1);
    WriteF32(Local(ctx, kRate), static_cast<float>(double(ReadF32(ctx->ebp + 8)) * ReadF32(kLookRateScale)));
zero_targets:  // 0x545a3
    for (uint32_t c = 0; c < 48; c += 4) Write32(Local(ctx, kT3) + c, 0);  // T3 up to T0
    {
        const uint32_t self = ctx->ebx, aim = Local(ctx, kAim), s = Read32(Local(ctx, kS));
        switch (Read8(ctx->esi + kLookMode)) {
            case 4:
                if (ctx->edi != 0) LookActorRule(ctx, Read32(aim));
                break;
            case 5:
                if (Read32(ctx->esi + kLookTarget) != 0) {
                    CopyWords(Local(ctx, kT0), aim, 3);
                    if (ctx->edi != 0) LookActorRule(ctx, Read32(aim));
                } else if (ctx->edi != 0) {
                    const uint32_t yaw_only = Local(ctx, kLE);
                    Write32(yaw_only, 0);
                    Write32(yaw_only + 4, Read32(ctx->edi + 3376));
                    Write32(yaw_only + 8, 0);
                    CallThiscall(ctx, 0x54620, rotator_sub, yaw_only, aim, ctx->edi + kRotation);
                    CopyWords(Local(ctx, kT0), aim, 3);
                    LookActorRule(ctx, Read32(aim));
                } else {
                    for (uint32_t c = 0; c < 12; c += 4) Write32(aim + c, 0);
                }
                break;
            case 7:
                break;
            default: {
                const int32_t y0 = S32(Read32(aim + 4));
                const int64_t magnitude = y0 < 0 ? -int64_t{y0} : int64_t{y0};
                if ((Read32(self + 96) & 1) == 0 && magnitude >= int64_t{S32(Read32(self + 76) + s)}) break;
                Write32(Local(ctx, kT1), LimitTo(Read32(aim), Read32(self + 92), Read32(self + 88)));
                uint32_t y = y0 < 32768 ? static_cast<uint32_t>(y0) : static_cast<uint32_t>(y0) - 65536u;
                y = LimitBy(y, s);
                double k;
                if (Read32(self + 84) == 0)
                    k = ReadF64(kCurveK1);
                else if (Read32(self + 80) == 0)
                    k = ReadF64(kCurveK2);
                else
                    k = (Read32(self + 96) & 2) != 0 ? ReadF64(kCurveK1) : ReadF64(kCurveK2);
                const double sd = S32(s), ay = S32(y) < 0 ? -double(S32(y)) : double(S32(y));
                const double q = (double(S32(Read32(self + 84))) - k * sd) / (sd * sd);
                uint32_t t1 = CallFtol(ctx, 0x547a0, crt_ftol, (q * ay + k) * ay);
                if (S32(y) < 0) t1 = 0u - t1;
                Write32(Local(ctx, kT1) + 4, t1);
                Write32(Local(ctx, kT0) + 4, y - t1);
                break;
            }
        }
    }
    {
        const uint32_t slots[4] = {1, 0, 2, 3}, locals[4] = {kS1, kS0, kS2, kS3};
        const uint32_t returns[4] = {0x54800, 0x54810, 0x54820, 0x54830};
        for (uint32_t i = 0; i < 4; ++i) {
            CallThiscall(ctx, returns[i], node_slot_rotator_address, ctx->ebx, slots[i]);
            Write32(Local(ctx, locals[i]), ctx->eax);
        }
        const double rate = ReadF32(Local(ctx, kRate));
        const uint32_t r0 = Read8(ctx->esi + kLookMode) == 5 ? CallFtol(ctx, 0x54850, crt_ftol, rate + rate)
                                                              : CallFtol(ctx, 0x54850, crt_ftol, rate);
        const uint32_t r1 = CallFtol(ctx, 0x54890, crt_ftol, rate + rate);
        const uint32_t r2 = CallFtol(ctx, 0x548d0, crt_ftol, rate);
        struct SlotStep {
            uint32_t rotator_local, target, rate, return_address;
        };
        const SlotStep steps[4] = {{kS0, kT0, r0, 0x54870}, {kS1, kT1, r1, 0x548b0}, {kS2, kT2, r2, 0x548f0},
                                   {kS3, kT3, r2, 0x54910}};
        for (const SlotStep& st : steps) {
            const uint32_t target = Local(ctx, st.target), stepped = Local(ctx, kLE);
            ctx->edx = Read32(Local(ctx, st.rotator_local));
            CallCdecl(ctx, st.return_address, rotator_step_toward, stepped, Read32(target), Read32(target + 4),
                      Read32(target + 8), st.rate);
            CopyWords(Read32(Local(ctx, st.rotator_local)), stepped, 3);
        }
    }
    ctx->eax = AnySlotTurned(ctx);
    if (Read8(ctx->esi + kLookMode) == 6 && ctx->eax == 0) Write8(ctx->esi + kLookMode, 0);
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}
}  // namespace guest

// this-call (elapsed time, node set not read, frame F, a frame not read), ret 16: turns
// the owner's slot 0 to 3 node rotators toward the look target chosen by the owner's look
// mode (+1906), as seen in F; eax = 1 while any of them is not zero. The entry is a stub
// that jumps to the body.
GUEST_FUNCTION(0x558f0, node_look_at_update) { node_look_at_update_body(ctx, 0); }
GUEST_ENTRY(0x5446f, node_look_at_update_5446f) { node_look_at_update_body(ctx, 1); }
GUEST_ENTRY(0x545a3, node_look_at_update_545a3) { node_look_at_update_body(ctx, 2); }
// Inside an instruction of the zeroing; its decode is not given.
GUEST_UNTRANSLATED_ENTRY(0x545a7, node_look_at_update_545a7);
GUEST_RETHROW_FUNCLET(0x54a1e, node_look_at_update_rethrow_funclet, -0x84, -0x74, eax, ecx, 0x54a35);
GUEST_UNWIND_FUNCLET(0x54a35, node_look_at_update_unwind_funclet, 0x23d57c);

// ---------------------------------------------------------------------------
// The pose hierarchy node update

GUEST_EXTERN(0x1cbc0, quat_to_matrix);
GUEST_EXTERN(0x22040, quat_slerp);
GUEST_EXTERN(0x2e5e0, coords_to_quat);
GUEST_EXTERN(0x51b50, class_get_object72_c);
GUEST_EXTERN(0x51c80, coords48_compose_axes);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x53a40, attach_frame_from_owner_b);
GUEST_EXTERN(0x54f00, pose_node_update);
GUEST_EXTERN(0xb6f30, object208_b_track_rotation);
GUEST_EXTERN(0xb6fa0, object208_b_track_position);
GUEST_EXTERN(0xf8500, quat_normalize);

namespace guest {
namespace {
// The arguments by ebp.
enum PoseArg : uint32_t {
    kPoseActor = 8, kPoseNode = 12, kPoseAnims = 16, kPoseKeysA = 20, kPoseKeysB = 24, kPoseAlphas = 28,
    kPoseModes = 32, kPoseFrames = 36, kPoseKeptAttach = 40, kPoseQuats = 44, kPoseVecs = 48, kPoseKeptKey = 52,
    kPoseZOffset = 56, kPoseAttachMode = 60, kPoseScaleShear = 64, kPoseAttachSlot = 84
};
// The locals by ebp: the attach key and flag, V, V2, V1, Q, Q2, the attach frame F1, the
// caught text at -0xa0 (its copy for the rethrow at -0x14, the attach key's slot, dead by
// then: the funclet's 23 bytes put only the catch slot beyond 128 bytes), Lr, the compositions'
// result W and the frame R of the re-expression (Lk shares Lr, T shares W).
constexpr uint32_t kPoseKey = 0x14, kPoseAttached = 0x18, kPoseV = 0x24, kPoseV2 = 0x30, kPoseV1 = 0x3c,
                   kPoseQ = 0x4c, kPoseQ2 = 0x5c, kPoseF1 = 0x8c, kPoseLr = 0xd0, kPoseW = 0x100, kPoseR = 0x130;

uint32_t PoseArgWord(GuestContext* ctx, PoseArg a) { return Read32(ctx->ebp + a); }
// A frame pushed by value (48 bytes) and a 20-byte record.
void PushWords(GuestContext* ctx, uint32_t from, uint32_t count) {
    ctx->esp -= 4 * count;
    MoveDwords(ctx, ctx->esp, from, count);
}
// The rotation key of track n at the slot's key in the array `keys`, into `out`.
void RotationKey(GuestContext* ctx, uint32_t return_address, uint32_t anim, uint32_t out, uint32_t n, uint32_t key) {
    CallThiscall(ctx, return_address, object208_b_track_rotation, anim, out, n, key);
}

// The node's values, read again from the arguments wherever an entry joins.
struct PoseNode {
    uint32_t actor, n, node_set, rec, c, anim, owner;
    bool kept, attach_node;
};
PoseNode LoadPoseNode(GuestContext* ctx) {
    PoseNode p{};
    p.actor = PoseArgWord(ctx, kPoseActor);
    p.n = PoseArgWord(ctx, kPoseNode);
    p.node_set = Read32(p.actor + kOwnerNodeSet);
    p.rec = Read32(p.node_set + 40) + 20 * p.n;
    p.c = Read8(p.rec);
    p.anim = Read32(PoseArgWord(ctx, kPoseAnims) + 4 * p.c);
    p.owner = Read32(p.actor + 460);
    p.kept = Read32(PoseArgWord(ctx, kPoseModes) + 4 * p.c) != 0;
    p.attach_node = p.n == Read32(p.node_set + 96);
    return p;
}
uint32_t PoseLocal(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t KeptRotation(GuestContext* ctx, const PoseNode& p) { return PoseArgWord(ctx, kPoseQuats) + 16 * p.n; }
uint32_t KeptTranslation(GuestContext* ctx, const PoseNode& p) { return PoseArgWord(ctx, kPoseVecs) + 12 * p.n; }
uint32_t NodeFrame(GuestContext* ctx, uint32_t n) { return PoseArgWord(ctx, kPoseFrames) + 48 * n; }
uint32_t SlotWord(GuestContext* ctx, PoseArg array, const PoseNode& p) { return Read32(PoseArgWord(ctx, array) + 4 * p.c); }

// attach_frame_from_owner_b's call from the copy of ss into its 20 reserved bytes on.
void AttachFrameB(GuestContext* ctx, const PoseNode& p) {
    MoveDwords(ctx, ctx->esp, ctx->ebp + kPoseScaleShear, 5);
    Push(ctx, p.anim);
    PushWords(ctx, kIdentityFrame, 12);
    PushArgs(ctx, PoseLocal(ctx, kPoseF1), p.actor, p.owner);
    Call(ctx, 0x5500a, attach_frame_from_owner_b);
    ctx->esp += 84;
    Write32(PoseLocal(ctx, kPoseKey), Read8(p.actor + 1292));
    CopyWords(p.actor + 840, p.owner + 840, 3);
}
// The re-expression's second half, from T = the identity with origin -F1: Lk carried
// through X = compose(T, R), its rotation normalised into Q, and the kept pose replaced.
void ReexpressFromT(GuestContext* ctx, const PoseNode& p) {
    const uint32_t lk = PoseLocal(ctx, kPoseLr), t = PoseLocal(ctx, kPoseW), r = PoseLocal(ctx, kPoseR),
                   f1 = PoseLocal(ctx, kPoseF1), q = PoseLocal(ctx, kPoseQ);
    CopyWords(t, kIdentityFrame, 12);
    for (uint32_t k = 0; k < 12; k += 4) Write32(t + k, Read32(f1 + k) ^ kSignBit);
    CallThiscall(ctx, 0x55160, coords48_transform_frame, f1, r);
    for (uint32_t k = 0; k < 12; k += 4) Write32(r + k, 0);
    ComposeInto(ctx, 0x551a0, t, t, r);
    ComposeInto(ctx, 0x551e8, lk, lk, t);
    CallThiscall(ctx, 0x55200, coords_to_quat, lk, q);
    ctx->ecx = q;
    Call(ctx, 0x5520a, quat_normalize);
    CopyWords(KeptRotation(ctx, p), q, 4);
    CopyWords(KeptTranslation(ctx, p), lk, 3);
}
// The attach node's rotation source, then the kept key and frame.
void AttachRotationSource(GuestContext* ctx, const PoseNode& p) {
    const uint32_t key = Read32(PoseLocal(ctx, kPoseKey)), q = PoseLocal(ctx, kPoseQ), lk = PoseLocal(ctx, kPoseLr);
    if (!p.kept) {
        RotationKey(ctx, 0x55060, p.anim, q, p.n, SlotWord(ctx, kPoseKeysA, p));
    } else if (Read32(PoseArgWord(ctx, kPoseKeptKey)) == key) {
        CopyWords(q, KeptRotation(ctx, p), 4);
    } else {
        CallThiscall(ctx, 0x550a0, quat_to_matrix, KeptRotation(ctx, p), lk);
        CopyWords(lk, KeptTranslation(ctx, p), 3);
        ComposeInto(ctx, 0x550f0, lk, lk, PoseArgWord(ctx, kPoseKeptAttach));
        ReexpressFromT(ctx, p);
    }
}
void AttachKept(GuestContext* ctx) {
    Write32(PoseArgWord(ctx, kPoseKeptKey), Read32(PoseLocal(ctx, kPoseKey)));
    CopyWords(PoseArgWord(ctx, kPoseKeptAttach), PoseLocal(ctx, kPoseF1), 12);
    Write32(PoseLocal(ctx, kPoseAttached), 1);
}
// The attach node's frame carried through F1.
void AttachCompose(GuestContext* ctx, const PoseNode& p) {
    ComposeInto(ctx, 0x55580, NodeFrame(ctx, p.n), NodeFrame(ctx, p.n), PoseLocal(ctx, kPoseF1));
}
// The interpolated rotation and translation and the node's frame.
void PoseInterpolate(GuestContext* ctx, const PoseNode& p) {
    const uint32_t q_n = KeptRotation(ctx, p), v_n = KeptTranslation(ctx, p), lr = PoseLocal(ctx, kPoseLr);
    const uint32_t alpha = SlotWord(ctx, kPoseAlphas, p), parent_frame = NodeFrame(ctx, Read8(p.rec + 8));
    RotationKey(ctx, 0x552c0, p.anim, PoseLocal(ctx, kPoseQ2), p.n, SlotWord(ctx, kPoseKeysB, p));
    Push(ctx, alpha);
    PushWords(ctx, PoseLocal(ctx, kPoseQ2), 4);
    PushWords(ctx, PoseLocal(ctx, kPoseQ), 4);
    Push(ctx, q_n);
    Call(ctx, 0x552f0, quat_slerp);
    ctx->esp += 40;
    CallThiscall(ctx, 0x55310, quat_to_matrix, q_n, lr);
    if (p.attach_node || (Read8(p.anim + 96) & 2) != 0) {
        const uint32_t v1 = PoseLocal(ctx, kPoseV1), v2 = PoseLocal(ctx, kPoseV2), v = PoseLocal(ctx, kPoseV);
        if (p.kept) {
            CopyWords(v1, v_n, 2);
            WriteF32(v1 + 8, static_cast<float>(double(ReadF32(v_n + 8)) + ReadF32(ctx->ebp + kPoseZOffset)));
        } else {
            CallThiscall(ctx, 0x55380, object208_b_track_position, p.anim, p.n, SlotWord(ctx, kPoseKeysA, p));
            CopyWords(v1, ctx->eax, 3);
        }
        CallThiscall(ctx, 0x553a0, object208_b_track_position, p.anim, p.n, SlotWord(ctx, kPoseKeysB, p));
        CopyWords(v2, ctx->eax, 3);
        const double a = ReadF32(PoseArgWord(ctx, kPoseAlphas) + 4 * p.c), w0 = ReadF64(kCurveK2) - a;
        float p2[3], p1[3];
        // tree-check f32-rounding-unstored: each p2, p1 and V is stored as a 32-bit float before it is used again
        for (int k = 2; k >= 0; --k) p2[k] = static_cast<float>(double(ReadF32(v2 + 4 * k)) * a);
        // tree-check f32-rounding-unstored: each p2, p1 and V is stored as a 32-bit float before it is used again
        for (int k = 2; k >= 0; --k) p1[k] = static_cast<float>(double(ReadF32(v1 + 4 * k)) * w0);
        for (int k = 2; k >= 0; --k) WriteF32(v + 4 * k, static_cast<float>(double(p1[k]) + p2[k]));
        CopyWords(v_n, v, 3);
        CopyWords(lr, v, 3);
        if (p.attach_node) {
            CopyWords(NodeFrame(ctx, p.n), lr, 12);
            if (Read32(PoseLocal(ctx, kPoseAttached)) != 0) AttachCompose(ctx, p);
        } else {
            ComposeInto(ctx, 0x556bf, NodeFrame(ctx, p.n), lr, parent_frame);
        }
        return;
    }
    // The reference pose's translation; without either record V keeps the local's bytes.
    const uint32_t v = PoseLocal(ctx, kPoseV), w = PoseLocal(ctx, kPoseV2);
    if (const uint32_t r = Read32(p.actor + 780); r != 0) {
        const uint32_t m = Read32(r + 88);
        Call(ctx, 0x55720, class_get_object72_c);
        if (Read32(m + 36) == ctx->eax) {
            ctx->ecx = m + 52;
            Call(ctx, 0x55735, Read32(Read32(m + 52)));
        }
        const uint32_t s = Read32(Read32(m + 40) + 4 * Read32(r + 84) + 28);
        CopyWords(v, Read32(s + 104) + 12 * p.n, 3);
    } else if (Read32(p.actor + 772) != 0) {
        CopyWords(v, Read32(Read32(p.actor + 772) + 1992) + 12 * p.n, 3);
    }
    CallThiscall(ctx, 0x557c0, vector3_transform_direction_by_coords48_assign, v, w, parent_frame);
    for (int k = 2; k >= 0; --k)
        WriteF32(w + 4 * k, static_cast<float>(double(ReadF32(w + 4 * k)) + ReadF32(parent_frame + 4 * k)));
    PushWords(ctx, parent_frame, 12);
    PushWords(ctx, lr, 12);
    Push(ctx, PoseLocal(ctx, kPoseW));
    Call(ctx, 0x55830, coords48_compose_axes);
    ctx->esp += 100;
    CopyWords(NodeFrame(ctx, p.n), PoseLocal(ctx, kPoseW), 12);
    CopyWords(NodeFrame(ctx, p.n), w, 3);
    CopyWords(v_n, w, 3);
}
void PoseChildren(GuestContext* ctx, const PoseNode& p) {
    for (uint32_t i = 0; S32(i) < S32(Read8(p.rec + 1)); ++i) {
        PushWords(ctx, ctx->ebp + 8, 20);
        Write32(ctx->esp + 4, Read8(Read32(p.rec + 4) + i));
        Call(ctx, 0x55880, pose_node_update);
        ctx->esp += 80;
        YieldCheck(ctx);
    }
}
}  // namespace

// Entry 1 (0x54ff3) is the copy of ss for attach_frame_from_owner_b with its 20 bytes
// reserved; entry 2 (0x55126) the identity copy into T of the re-expression; entry 3
// (0x55555) the final composition of an attach node's frame with F1.
static void pose_node_update_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        GuardFrameEnter(ctx, 0x19c260, 292);
        SetTryState(ctx, 0);
    }
    const PoseNode p = LoadPoseNode(ctx);
    switch (entry) {
        case 1:
            AttachFrameB(ctx, p);
            AttachRotationSource(ctx, p);
            AttachKept(ctx);
            PoseInterpolate(ctx, p);
            break;
        case 2:
            ReexpressFromT(ctx, p);
            AttachKept(ctx);
            PoseInterpolate(ctx, p);
            break;
        case 3:
            AttachCompose(ctx, p);
            break;
        default: {
            if (p.anim == 0) {
                GuardFrameLeave(ctx);
                return Ret(ctx);
            }
            if (Read8(Read32(p.anim + 160) + p.n) != 1)
                CallCdecl(ctx, 0x54f5a, guest_assert_fail, 0x23d68cu, kNodesFile, 986u);
            Write32(PoseLocal(ctx, kPoseAttached), 0);
            CopyWords(PoseLocal(ctx, kPoseF1), kIdentityFrame, 12);
            bool attached = false;
            if (p.attach_node && (Read8(p.actor + 448) & 1) != 0 && p.owner != 0 &&
                PoseArgWord(ctx, kPoseAttachSlot) != 0xFFFFFFFFu) {
                if (PoseArgWord(ctx, kPoseAttachMode) != 0) {
                    PushWords(ctx, ctx->ebp + kPoseScaleShear, 5);
                    PushWords(ctx, kIdentityFrame, 12);
                    PushArgs(ctx, PoseLocal(ctx, kPoseF1), p.actor, p.owner);
                    Call(ctx, 0x54fc8, attach_frame_from_owner);
                    ctx->esp += 80;
                    Write32(PoseLocal(ctx, kPoseKey), Read8(p.actor + 409));
                    attached = true;
                } else if ((Read8(p.actor + 1288) & 1) != 0) {
                    ctx->esp -= 20;
                    AttachFrameB(ctx, p);
                    attached = true;
                }
            }
            if (attached) {
                AttachRotationSource(ctx, p);
                AttachKept(ctx);
            } else if (p.kept) {
                CopyWords(PoseLocal(ctx, kPoseQ), KeptRotation(ctx, p), 4);
            } else {
                RotationKey(ctx, 0x55290, p.anim, PoseLocal(ctx, kPoseQ), p.n, SlotWord(ctx, kPoseKeysA, p));
            }
            PoseInterpolate(ctx, p);
            break;
        }
    }
    PoseChildren(ctx, p);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest

// cdecl (actor, node, the six slots' entries, keys A and B, weights and modes, the node
// frames, the kept attach frame, kept rotations and translations, the kept attach key,
// z offset, attach mode, scale-and-shear by value, attach slot), plain ret: the frame of
// the node and of every node below it, each from its slot's keys (or the kept pose)
// combined with its parent's frame or, for the attach node, the attach frame.
GUEST_FUNCTION(0x54f00, pose_node_update) { pose_node_update_body(ctx, 0); }
GUEST_ENTRY(0x54ff3, pose_node_update_54ff3) { pose_node_update_body(ctx, 1); }
GUEST_ENTRY(0x55126, pose_node_update_55126) { pose_node_update_body(ctx, 2); }
GUEST_ENTRY(0x55555, pose_node_update_55555) { pose_node_update_body(ctx, 3); }
// Decodes from inside instructions around the parent composition; their bytes are not given.
GUEST_UNTRANSLATED_ENTRY(0x55684, pose_node_update_55684);
GUEST_UNTRANSLATED_ENTRY(0x556bc, pose_node_update_556bc);
GUEST_RETHROW_FUNCLET(0x55899, pose_node_update_rethrow_funclet, -0xa0, -0x14, eax, ecx, 0x558b0);
GUEST_UNWIND_FUNCLET(0x558b0, pose_node_update_unwind_funclet, 0x23d648);

// ---------------------------------------------------------------------------
// The pose driver

GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);

namespace guest {
namespace {
// The image's constants: the least position, the rounding offset, the blend bounds K0 and
// K3 and the key offset C5.
constexpr uint32_t kLeastPosition = 0x22a038, kKeyRounding = 0x297a4c, kBlendLow = 0x2311d0, kBlendHigh = 0x22f438,
                   kKeyOffset = 0x2311c8;
constexpr uint32_t kWarnPrefix = 0x23d77c, kWarnFormat = 0x23d728, kEmptyText = 0x2298a8;
constexpr uint32_t kGlobalMemStack = 0x2c2eec, kWarnEvent = 796;
// The arguments by ebp.
enum DriverArg : uint32_t {
    kDrvActor = 8, kDrvMain = 12, kDrvState = 16, kDrvCacheBase = 20, kDrvCacheOffset = 24, kDrvCacheValid = 28,
    kDrvAttachMode = 32, kDrvEntries = 36, kDrvAttachSlot = 40
};
// The locals by ebp: the slot index, restarted, the time source, pos0, frame0, frac0,
// key0a, key0b, the z offset, changed, the memory-stack mark, the warn-once names, the
// cache K, the buffer; the slot arrays keysA, keysB, alphas and modes; ss; the caught text
// at -0x108 (its copy at -0xd0); the frames F, F2 (also the compositions' result), G and
// Ginv.
constexpr uint32_t kDrvC = 0x14, kDrvRestarted = 0x18, kDrvSource = 0x1c, kDrvPos0 = 0x20, kDrvFrame0 = 0x24,
                   kDrvFrac0 = 0x28, kDrvKey0A = 0x2c, kDrvKey0B = 0x30, kDrvZ = 0x34, kDrvChanged = 0x38,
                   kDrvMarkChunk = 0x3c, kDrvMarkTop = 0x40, kDrvName1 = 0x44, kDrvName2 = 0x48, kDrvCache = 0x4c,
                   kDrvBuffer = 0x50, kDrvKeysA = 0x68, kDrvKeysB = 0x80, kDrvAlphas = 0x98, kDrvModes = 0xb0,
                   kDrvSs = 0xc4, kDrvF = 0x100, kDrvF2 = 0x138, kDrvG = 0x168, kDrvGinv = 0x198;

uint32_t DrvLocal(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t DrvArg(GuestContext* ctx, DriverArg a) { return Read32(ctx->ebp + a); }
uint32_t DrvWord(GuestContext* ctx, uint32_t offset) { return Read32(DrvLocal(ctx, offset)); }
// x mod y, the remainder of the division that truncates toward zero; a count of 0 gives 0
// (the game never has one; the guest would divide by it).
uint32_t KeyMod(uint32_t x, uint32_t y) {
    if (y == 0) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(S32(x)) % static_cast<int64_t>(S32(y)));
}
uint32_t NameTextOf(uint32_t object) { return Read32(Read32(kNameEntryArray) + 4 * Read32(object + 32)) + 12; }

// The warn-once line for a synchronised entry a whose key count differs from the main
// entry's. Entry form: from the store of the buffer, its two wcs_copy arguments pushed.
void WarnOnceFromStore(GuestContext* ctx, uint32_t a) {
    Write32(DrvLocal(ctx, kDrvBuffer), ctx->eax);
    Call(ctx, 0x563ba, wcs_copy);
    ctx->esp += 8;
    const uint32_t buffer = DrvWord(ctx, kDrvBuffer), main = DrvArg(ctx, kDrvMain);
    CallCdecl(ctx, 0x563db, wcs_append, buffer, NameTextOf(a));
    CallThiscall(ctx, 0x563ef, name_find_or_add, DrvLocal(ctx, kDrvName1), buffer, 0u);
    if (DrvWord(ctx, kDrvName1) != 0) return;
    CallCdecl(ctx, 0x56432, output_device_logf_event, Read32(kLogDeviceGlobal), kWarnEvent, kWarnFormat, NameTextOf(a),
              Read32(a + 52), NameTextOf(main), Read32(main + 52));
    CallThiscall(ctx, 0x56446, name_find_or_add, DrvLocal(ctx, kDrvName2), buffer, 1u);
}
void WarnOnce(GuestContext* ctx, uint32_t a) {
    Call(ctx, 0x563ac, temp_wide_buffer_next);
    PushArgs(ctx, ctx->eax, kWarnPrefix);
    WarnOnceFromStore(ctx, a);
}

// Keys and weight of one slot, steps 5 to 9; esi = the slot's entry a.
void DriverSlot(GuestContext* ctx, uint32_t c, int resume) {
    const uint32_t o = DrvArg(ctx, kDrvActor), main = DrvArg(ctx, kDrvMain), s = DrvArg(ctx, kDrvState),
                   k = DrvWord(ctx, kDrvCache), entries = DrvArg(ctx, kDrvEntries);
    const uint32_t keys_a = DrvLocal(ctx, kDrvKeysA) + 4 * c, keys_b = DrvLocal(ctx, kDrvKeysB) + 4 * c,
                   alphas = DrvLocal(ctx, kDrvAlphas) + 4 * c, modes = DrvLocal(ctx, kDrvModes) + 4 * c;
    const uint32_t frame0 = DrvWord(ctx, kDrvFrame0), frac0 = DrvWord(ctx, kDrvFrac0);
    const uint32_t request = Read32(s + 136 + 4 * c);
    uint32_t a = 0, m = 0;
    if (resume == 1) {
        a = ctx->esi;
        m = Read32(a + 52);
        WarnOnceFromStore(ctx, a);
        goto synchronised_keys;
    }
    if (request != 0 && Read32(o + 168 + 4 * c) != 0) Write32(entries + 4 * c, Read32(o + 168 + 4 * c));
    if (Read32(k + 56 + 4 * c) != request || Read32(k + 4) != Read32(s + 132))
        Write32(k + 8 + 4 * c, Read32(k + 56 + 4 * c));
    a = Read32(entries + 4 * c);
    ctx->esi = a;
    Write32(keys_a, 0);
    Write32(keys_b, 0);
    Write32(alphas, 0);
    if (a == 0) {
        Write32(modes, 0);  // left unwritten by the guest; 0 so that nothing reads a stale mode
        return;
    }
    m = Read32(a + 52);
    if (DrvArg(ctx, kDrvCacheValid) != 0 && FpuBelow(ctx, ReadF32(s + 76 + 4 * c), ReadF64(kBlendLow))) {
        const double w = ReadF32(s + 76 + 4 * c);
        // tree-check f32-rounding-unstored: alpha = K3 - w / K.last time[c], stored as f32, then tested
        const float alpha = static_cast<float>(ReadF64(kBlendHigh) - w / ReadF32(k + 32 + 4 * c));
        auto key_offset = [&](uint32_t return_address) {
            return CallFtol(ctx, return_address, crt_ftol, double(S32(m)) * ReadF32(s + 128) + ReadF64(kKeyOffset));
        };
        auto base = [&]() {
            FpuCompare(ctx, ReadF32(DrvLocal(ctx, kDrvFrac0)), ReadF64(kKeyOffset));
            return (ctx->fpu_status & 0x4500u) == 0 ? frame0 + 1 : frame0;
        };
        if (request != 0 && (Read8(a + 96) & 1) == 0) {
            Write32(modes, 1);
            Write32(keys_b, 0);
        } else if (request != 0) {
            const uint32_t kk = key_offset(0x560c3);
            Write32(modes, 1);
            Write32(keys_b, KeyMod(base() + kk, m));
        } else if (Read32(k + 8 + 4 * c) != 0) {
            const uint32_t kk = key_offset(0x56186);
            Write32(modes, 1);
            Write32(keys_b, KeyMod(base() + kk, m));
        } else {
            const uint32_t kk = key_offset(0x5624c);
            Write32(modes, 2);
            Write32(keys_b, KeyMod(kk, m));
        }
        WriteF32(alphas, alpha);
        if (Read32(k + 56 + 4 * c) != request || FpuBelow(ctx, alpha, ReadF64(kBlendLow)) ||
            !FpuBelow(ctx, alpha, ReadF64(kBlendHigh))) {
            Write32(k + 56 + 4 * c, request);
            Write32(alphas, 0);
            Write32(DrvLocal(ctx, kDrvRestarted), 1);
        }
        Write32(k + 32 + 4 * c, Read32(s + 76 + 4 * c));
        return;
    }
    Write32(modes, 0);
    if (request == 0) {
        Write32(keys_a, DrvWord(ctx, kDrvKey0A));
        Write32(keys_b, DrvWord(ctx, kDrvKey0B));
        Write32(alphas, frac0);
        return;
    }
    if ((Read8(a + 96) & 1) != 0) {
        if (main != 0 && m != Read32(main + 52)) WarnOnce(ctx, a);
    synchronised_keys:
        Write32(DrvLocal(ctx, kDrvKeysA) + 4 * c, KeyMod(DrvWord(ctx, kDrvFrame0), m));
        Write32(DrvLocal(ctx, kDrvKeysB) + 4 * c, KeyMod(DrvWord(ctx, kDrvFrame0) + 1, m));
        Write32(DrvLocal(ctx, kDrvAlphas) + 4 * c, DrvWord(ctx, kDrvFrac0));
        return;
    }
    double t = ReadF32(s + 76 + 4 * c);
    if (FpuBelow(ctx, t, ReadF32(kLeastPosition))) t = ReadF32(kLeastPosition);
    // tree-check f32-rounding-unstored: the product p = m · t is stored as f32
    const float p = static_cast<float>(double(S32(m)) * t);
    const uint32_t f = FpuToInt32(ctx, double(p) - ReadF32(kKeyRounding));
    WriteF32(alphas, static_cast<float>(double(p) - double(S32(f))));
    Write32(keys_a, KeyMod(f, m));
    Write32(keys_b, KeyMod(f + 1, m));
}

// Steps 10 to 18: the cache time, the z offset, the pose, then the actor frame, the
// components and the node frames from the rotators. `from_x` joins step 14 after the
// z and y origin sums.
void DriverFinish(GuestContext* ctx, bool from_x) {
    const uint32_t o = DrvArg(ctx, kDrvActor), main = DrvArg(ctx, kDrvMain), s = DrvArg(ctx, kDrvState);
    const uint32_t k = DrvWord(ctx, kDrvCache), node_set = Read32(o + kOwnerNodeSet), pose = Read32(o + kOwnerNodePose);
    const uint32_t f = DrvLocal(ctx, kDrvF);
    if (from_x) goto origin_x;
    {
        // P1+204 and P1+81 are read as the guest reads them, also at address 204 and 81.
        const uint32_t owner = Read32(o + 460);
        const bool from_owner = (Read8(o + 448) & 1) != 0 && owner != 0 &&
                                (DrvArg(ctx, kDrvAttachMode) != 0 || Read32(main + 204) == 0);
        Write32(k, Read32((from_owner ? owner : DrvWord(ctx, kDrvSource)) + 72));
        CallThiscall(ctx, 0x5653b, named_object_array_add, node_set, Read32(k + 4));
        const uint32_t prev = ctx->eax;
        Write32(DrvLocal(ctx, kDrvZ), 0);
        if ((Read8(o + 394) & 1) != 0 && prev != 0 && Read8(prev + 81) != 0 &&
            (prev != main || DrvWord(ctx, kDrvRestarted) != 0)) {
            const double h = Read8(main + 81) != 0 ? double(ReadF32(o + 1956)) - ReadF32(o + 1972) : ReadF32(o + 1972);
            WriteF32(DrvLocal(ctx, kDrvZ), static_cast<float>(h / ReadF32(o + 824)));
        }
        const uint32_t ss = DrvLocal(ctx, kDrvSs);
        if ((Read32(s + 916) & 0x10) != 0) {
            for (uint32_t c = 0; c < 12; c += 4) WriteF32(ss + c, static_cast<float>(ReadF64(kBlendHigh)));
        } else {
            const double scale = ReadF32(o + 824);
            for (uint32_t c = 0; c < 12; c += 4) WriteF32(ss + c, static_cast<float>(scale * ReadF32(o + 828 + c)));
        }
        Write32(ss + 12, 0);
        Write32(ss + 16, 0);
        const uint32_t n = Read32(node_set + 44);
        Push(ctx, DrvArg(ctx, kDrvAttachSlot));
        PushWords(ctx, ss, 5);
        PushArgs(ctx, o, Read32(node_set + 96), DrvArg(ctx, kDrvEntries), DrvLocal(ctx, kDrvKeysA),
                 DrvLocal(ctx, kDrvKeysB), DrvLocal(ctx, kDrvAlphas), DrvLocal(ctx, kDrvModes), Read32(pose + 44),
                 k + 84 + 28 * n, k + 80 + 12 * n, k + 80, k + 80 + 28 * n, DrvWord(ctx, kDrvZ),
                 DrvArg(ctx, kDrvAttachMode));
        Call(ctx, 0x5669a, pose_node_update);
        ctx->esp += 80;
        if ((Read8(o + 394) & 1) == 0) return;
        CopyWords(f, kIdentityFrame, 12);
        for (uint32_t c = 8; c >= 4; c -= 4)
            WriteF32(f + c, static_cast<float>(double(ReadF32(kIdentityFrame + c)) -
                                               (double(ReadF32(o + 620 + c)) + ReadF32(o + 840 + c))));
    }
origin_x:  // 0x566ca
    WriteF32(f, static_cast<float>(double(ReadF32(kIdentityFrame)) - (double(ReadF32(o + 620)) + ReadF32(o + 840))));
    {
        const uint32_t f2 = DrvLocal(ctx, kDrvF2), g = DrvLocal(ctx, kDrvG), ginv = DrvLocal(ctx, kDrvGinv);
        MoveDwords(ctx, f2, f, 12);
        CallThiscall(ctx, 0x5676e, coords48_rotate_yaw_pitch_roll, f2, o + kRotation);
        MoveDwords(ctx, f, ctx->eax, 12);
        MoveDwords(ctx, f2, DrvLocal(ctx, kDrvSs), 5);
        CallThiscall(ctx, 0x5678f, coords48_apply_axis, f, f2);
        MoveDwords(ctx, g, ctx->eax, 12);
        CallThiscall(ctx, 0x567b0, coords_inverse, g, ginv);
        const uint32_t holder = Read32(o + 504);
        const uint32_t text = Read32(holder + 1604) != 0 ? Read32(holder + 1600) : kEmptyText;
        CallCdecl(ctx, 0x567d9, wcs_compare_nocase, text, kEmptyText);
        if (ctx->eax != 0) Write32(o + 1944, 0);
        Write32(DrvLocal(ctx, kDrvChanged), 0);
        for (uint32_t m = Read32(o + kOwnerComponents); m != 0; m = Read32(m + 48)) {
            if (Read32(m + 60) != 0) {
                CallThiscall(ctx, 0x56828, Read32(Read32(m) + 88), m, Read32(o + 1944), node_set, ginv, g);
                Write32(DrvLocal(ctx, kDrvChanged), DrvWord(ctx, kDrvChanged) | ctx->eax);
            }
            YieldCheck(ctx);
        }
    }
    if (Read32(pose + 48) == 0 || DrvWord(ctx, kDrvChanged) == 0) return;
    {
        const uint32_t stack = kGlobalMemStack;
        Write32(DrvLocal(ctx, kDrvMarkChunk), Read32(stack + 12));
        Write32(DrvLocal(ctx, kDrvMarkTop), Read32(stack));
        const uint32_t size = 48 * Read32(node_set + 44);
        uint32_t buf = (Read32(stack) + 7) & ~7u;
        Write32(stack, buf + size);
        if (Read32(stack) > Read32(stack + 4)) {
            CallThiscall(ctx, 0x56896, mem_stack_alloc_chunk, stack, size + 8);
            buf = (Read32(stack) + 7) & ~7u;
            Write32(stack, buf + size);
        }
        CallCdecl(ctx, 0x568c6, node_frames_build, o, Read32(node_set + 96), Read32(pose + 44), Read32(pose + 48), buf);
        for (uint32_t i = 0; S32(i) < S32(Read32(node_set + 44)); ++i) {
            const uint32_t frame_i = Read32(pose + 44) + 48 * i;
            ComposeInto(ctx, 0x56918, DrvLocal(ctx, kDrvF2), frame_i, buf + 48 * i);
            MoveDwords(ctx, frame_i, DrvLocal(ctx, kDrvF2), 12);
            YieldCheck(ctx);
        }
        if (Read32(stack + 12) != DrvWord(ctx, kDrvMarkChunk))
            CallThiscall(ctx, 0x56956, mem_stack_release_to, stack, DrvWord(ctx, kDrvMarkChunk));
        Write32(stack, DrvWord(ctx, kDrvMarkTop));
    }
}
}  // namespace

// Entry 1 (0x55e94) adds al to [eax] twice and runs the routine from its locals on;
// entry 2 (0x563b2) stores the warn-once buffer (eax) with esi = the slot's entry and
// the slot index at [ebp-0x14]; entry 3 (0x566ca) joins the actor frame's origin.
static void float_state_update_huge_body(GuestContext* ctx, int entry) {
    uint32_t first_slot = 0;
    if (entry == 2) {
        first_slot = DrvWord(ctx, kDrvC);
        DriverSlot(ctx, first_slot, 1);
        ++first_slot;
        goto slots;
    }
    if (entry == 3) {
        DriverFinish(ctx, true);
        goto leave;
    }
    if (entry == 1) {
        Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
        Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
        GuardFrameLocals(ctx, 404);
    } else {
        GuardFrameEnter(ctx, 0x19c270, 404);
    }
    SetTryState(ctx, 0);
    ctx->ebx = DrvArg(ctx, kDrvActor);
    ctx->edi = DrvArg(ctx, kDrvMain);
    {
        const uint32_t o = ctx->ebx, main = ctx->edi, s = DrvArg(ctx, kDrvState);
        Write32(DrvLocal(ctx, kDrvCache), DrvArg(ctx, kDrvCacheBase) + DrvArg(ctx, kDrvCacheOffset));
        for (uint32_t off : {kDrvPos0, kDrvFrame0, kDrvFrac0, kDrvKey0A, kDrvKey0B, kDrvRestarted})
            Write32(DrvLocal(ctx, off), 0);
        Write32(DrvLocal(ctx, kDrvSource), o);
        if (main != 0) {
            const uint32_t owner = Read32(o + 460);
            if (Read8(o + 40) >= 0x40 && owner != 0) Write32(DrvLocal(ctx, kDrvSource), owner);
            double t;
            uint32_t m;
            if (DrvWord(ctx, kDrvSource) == o || Read32(s + 136) == 0) {
                t = ReadF32(DrvWord(ctx, kDrvSource) + 72);
                m = Read32(main + 52);
            } else {
                t = ReadF32(owner + 76);
                m = Read32(Read32(owner + 168) + 52);
            }
            if (FpuBelow(ctx, t, ReadF32(kLeastPosition))) t = ReadF32(kLeastPosition);
            WriteF32(DrvLocal(ctx, kDrvPos0), static_cast<float>(double(S32(m)) * t));
            const double pos0 = ReadF32(DrvLocal(ctx, kDrvPos0));
            const uint32_t frame0 = FpuToInt32(ctx, pos0 - ReadF32(kKeyRounding));
            Write32(DrvLocal(ctx, kDrvFrame0), frame0);
            WriteF32(DrvLocal(ctx, kDrvFrac0), static_cast<float>(pos0 - double(S32(frame0))));
            Write32(DrvLocal(ctx, kDrvKey0A), KeyMod(frame0, Read32(main + 52)));
            Write32(DrvLocal(ctx, kDrvKey0B), KeyMod(frame0 + 1, Read32(main + 52)));
        }
    }
slots:
    for (uint32_t c = first_slot; S32(c) < 6; ++c) {
        Write32(DrvLocal(ctx, kDrvC), c);
        DriverSlot(ctx, c, 0);
        YieldCheck(ctx);
    }
    DriverFinish(ctx, false);
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace guest

// cdecl (actor O, main entry P1 or 0, slot-state actor S, cache base and offset, cache
// valid, attach mode, the six slot entries, attach slot), plain ret. Despite the name it
// is the actor's pose driver: slot timing into keys, weights and blends against the pose
// cache, the pose node update, then the components' turns composed into the node frames.
GUEST_FUNCTION(0x55e80, float_state_update_huge) { float_state_update_huge_body(ctx, 0); }
GUEST_ENTRY(0x55e94, float_state_update_huge_55e94) { float_state_update_huge_body(ctx, 1); }
GUEST_ENTRY(0x563b2, float_state_update_huge_563b2) { float_state_update_huge_body(ctx, 2); }
// Its byte addition at [eax] is left out.
GUEST_ENTRY(0x566ca, float_state_update_huge_566ca) { float_state_update_huge_body(ctx, 3); }
// Its decoded additions swallow the test of changed; the flags it jumps on are its own.
GUEST_UNTRANSLATED_ENTRY(0x5683e, float_state_update_huge_5683e);
GUEST_RETHROW_FUNCLET(0x5696f, float_state_update_huge_rethrow_funclet, -264, -208, eax, ecx, 0x5698c);
GUEST_UNWIND_FUNCLET(0x5698c, float_state_update_huge_unwind_funclet, 0x23d6f4);
