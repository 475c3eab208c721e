// Frames of the actors that place themselves with two scale-and-shear records: undoing
// one record on a frame, the actor's frame and its inverse, and the copy of the whole
// placement from another actor of the family.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1be80, vector3_add_assign);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x51ba0, shear_rate_snap);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x6e090, frame_from_axis_switch);
GUEST_EXTERN(0xb2930, object1968_build_bounds);

namespace guest {
namespace {
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kFrameWords = 12, kFrameBytes = 48;
constexpr uint32_t kShearTable = 0x6e198;
// ScaleShearRecord: three scale factors, the shear amount, the shear axis (1-6 shear).
constexpr uint32_t kShearAmount = 12, kShearAxis = 16, kShearAxes = 6;

// Actor fields.
constexpr uint32_t kLocation = 620, kRotation = 632, kBoundsObject = 820, kOffset = 840;
constexpr uint32_t kFirstRecord = 1100, kSecondRecord = 1120, kRecordWords = 5;

constexpr uint32_t kPlacementCopyName = 0x240644;
constexpr uint32_t kGuardLocals = 8;
constexpr uint32_t kHeaderFile = 0x240694;

float F32(double v) { return static_cast<float>(v); }

// The three components of `v` negated into `out`.
void StoreNegated(uint32_t out, uint32_t v) {
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(out + c, -ReadF32(v + c));
}

// esp -= 48 + 12 + 12: W at [esp], V at [esp+48], the adder's scratch result at [esp+60].
constexpr uint32_t kBuildLocals = 72, kW = 0, kV = 48, kScratch = 60;
}  // namespace
}  // namespace guest

// this-call (record), ret 4, this = a CoordsFrame: the record's scale divided out of the
// axes and multiplied into the origin, then the frame transformed by an identity frame
// carrying minus the shear factor in the entry the shear axis selects; eax = the frame.
GUEST_FUNCTION(0x6e090, frame_from_axis_switch) {
    ctx->esp -= kFrameBytes;  // L at [esp+4] after the push
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t record = Stack(ctx, 4 + kFrameBytes + 4), shear_frame = ctx->esp + 4;
    for (uint32_t axis = 12; axis < kFrameBytes; axis += 12)
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(ctx->esi + axis + c, F32(double{ReadF32(ctx->esi + axis + c)} / ReadF32(record + c)));
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(ctx->esi + c, F32(double{ReadF32(record + c)} * ReadF32(ctx->esi + c)));
    CopyWords(shear_frame, kIdentityFrame, kFrameWords);
    CallCdecl(ctx, 0x6e10e, shear_rate_snap, Read32(record + kShearAmount));
    const float factor = F32(FpuPop(ctx));
    const uint32_t axis = Read8(record + kShearAxis) - 1u;
    if (axis < kShearAxes) {
        uint32_t entry = 0;
        switch (uint32_t target = JumpTableTarget(kShearTable, axis)) {
            case 0x6e138: entry = 16; break;  // x axis, y
            case 0x6e144: entry = 20; break;  // x axis, z
            case 0x6e150: entry = 24; break;  // y axis, x
            case 0x6e15c: entry = 32; break;  // y axis, z
            case 0x6e168: entry = 36; break;  // z axis, x
            case 0x6e174: entry = 40; break;  // z axis, y
            // The table's own address names the failure: the jump instruction's is not known.
            default: return FailJumpTable(ctx, kShearTable, target);
        }
        WriteF32(shear_frame + entry, -factor);
    }
    CallThiscall(ctx, 0x6e18c, coords48_transform_by_coords48, ctx->esi, shear_frame);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    ctx->esp += kFrameBytes;
    return Ret(ctx, 4);
}

// this-call (result frame), ret 4, this = the actor: from the identity frame, minus the
// location, the second record, the rotation, the first record, plus the offset; eax = the
// result frame.
GUEST_FUNCTION(0x6e1b0, actor_coords_build) {
    ctx->esp -= kBuildLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t w = ctx->esp + 4 + kW, v = ctx->esp + 4 + kV;
    StoreNegated(v, ctx->esi + kOffset);
    CopyWords(w, kIdentityFrame, kFrameWords);
    for (uint32_t c = 0; c < 12; c += 4)
        WriteF32(w + c, F32(double{ReadF32(kIdentityFrame + c)} - ReadF32(ctx->esi + kLocation + c)));
    CallThiscall(ctx, 0x6e21a, coords48_apply_axis, w, ctx->esi + kSecondRecord);
    CallThiscall(ctx, 0x6e23c, coords48_rotate_yaw_pitch_roll, w, ctx->esi + kRotation);
    CallThiscall(ctx, 0x6e25e, coords48_apply_axis, w, ctx->esi + kFirstRecord);
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(w + c, F32(double{ReadF32(w + c)} - ReadF32(v + c)));
    ctx->eax = Stack(ctx, 4 + kBuildLocals + 4);
    CopyWords(ctx->eax, w, kFrameWords);
    ctx->esi = Pop(ctx);
    ctx->esp += kBuildLocals;
    return Ret(ctx, 4);
}

// this-call (result frame), ret 4, this = the actor: from the identity frame, minus the
// offset, the first record undone, the rotation undone, the second record undone, plus
// the location; eax = the result frame.
GUEST_FUNCTION(0x6df90, actor_coords_build_inverse) {
    ctx->esp -= kBuildLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t w = ctx->esp + 4 + kW, v = ctx->esp + 4 + kV, scratch = ctx->esp + 4 + kScratch;
    StoreNegated(v, ctx->esi + kOffset);
    CopyWords(w, kIdentityFrame, kFrameWords);
    CallThiscall(ctx, 0x6dfe0, vector3_add_assign, w, scratch, v);
    CallThiscall(ctx, 0x6e000, frame_from_axis_switch, w, ctx->esi + kFirstRecord);
    CallThiscall(ctx, 0x6e020, coords48_unrotate_roll_pitch_yaw, w, ctx->esi + kRotation);
    CallThiscall(ctx, 0x6e040, frame_from_axis_switch, w, ctx->esi + kSecondRecord);
    CallThiscall(ctx, 0x6e060, vector3_add_assign, w, scratch, ctx->esi + kLocation);
    ctx->eax = Stack(ctx, 4 + kBuildLocals + 4);
    CopyWords(ctx->eax, w, kFrameWords);
    ctx->esi = Pop(ctx);
    ctx->esp += kBuildLocals;
    return Ret(ctx, 4);
}

// this-call (other actor), ret 4: location, rotation, offset and both records (with the
// bytes after their shear axes) copied from the other actor, then the bounds object
// rebuilt. Each failed assertion goes on when the error device returns; the rebuild is
// then left out while there is no bounds object, which it would write through.
GUEST_FUNCTION(0x6e2d0, actor_placement_copy) {
    GuardFrameEnter(ctx, 0x19d3e0, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    if (Read32(ctx->esi + kBoundsObject) == 0)
        CallCdecl(ctx, 0x6e30e, guest_assert_fail, 0x24068cu, kHeaderFile, 46u);
    if (ctx->edi == 0) CallCdecl(ctx, 0x6e326, guest_assert_fail, 0x240378u, kHeaderFile, 47u);
    if (Read32(ctx->edi + kBoundsObject) == 0)
        CallCdecl(ctx, 0x6e33e, guest_assert_fail, 0x24067cu, kHeaderFile, 48u);
    CopyWords(ctx->esi + kLocation, ctx->edi + kLocation, 3);
    CopyWords(ctx->esi + kRotation, ctx->edi + kRotation, 3);
    CopyWords(ctx->esi + kOffset, ctx->edi + kOffset, 3);
    CopyWords(ctx->esi + kFirstRecord, ctx->edi + kFirstRecord, kRecordWords);
    CopyWords(ctx->esi + kSecondRecord, ctx->edi + kSecondRecord, kRecordWords);
    ctx->ecx = Read32(ctx->esi + kBoundsObject);
    if (ctx->ecx != 0) Call(ctx, 0x6e3d8, object1968_build_bounds);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x6e3ef, actor_placement_copy_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6e403, actor_placement_copy_unwind_funclet, guest::kPlacementCopyName);
