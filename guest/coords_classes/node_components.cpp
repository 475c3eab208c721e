// object64_d, the component an actor owns to turn its nodes: its destructor pair, its
// constructor, which links the new component into the owner's list ordered by key, and
// the accessors of the rotator that a node slot names in the owner's node pose.
#include "guest/foundation/object_destructors.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x520e0, object48_a_destruct);
GUEST_EXTERN(0x521b0, object64_d_destroy);
GUEST_EXTERN(0x52410, node_slot_rotator_index);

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
