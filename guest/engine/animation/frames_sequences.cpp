// Coordinate-frame helpers (the inverse of a frame, a frame moved by a vector, a
// scale-and-shear applied in place or into a copy, the product of two frames' axes and
// the snap of a shear rate), and the small routines of the same file: the vector and
// rotator tests, a node's index by name, the release of a memory mark and the lazy getter
// of object72_c; and the sequence starts on an actor's playback slots and main sequence.
// Arithmetic is x87 double; a value is rounded to float where it is stored.
#include "guest/engine/maths/frame_words.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x13540, math_round_to_int_runtime);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x21ec0, float_max);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x50980, actor_slot_clear);
GUEST_EXTERN(0x63800, named_object_array_add);
GUEST_EXTERN(0x69440, float_fields_nonzero_test);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);

namespace guest {
namespace {
// The snap's thresholds and results, f32 values of the image.
constexpr uint32_t kSnapOuterLow = 0x23d0b8, kSnapOuterStep = 0x23d0b4, kSnapOuterHigh = 0x23d0b0,
                   kSnapClampLow = 0x23d0ac, kSnapClampLowValue = 0x23d0a8, kSnapClampHigh = 0x23d0a4,
                   kSnapClampHighValue = 0x22f334, kSnapInnerLow = 0x23d0a0, kSnapInnerStep = 0x23d09c,
                   kSnapCentreValue = 0x22a038;
// The shear axis's jump table (six stores into the local frame) and its jump.
constexpr uint32_t kShearTable = 0x52084, kShearJump = 0x51fd3;
constexpr ClassRef kObject72C{0x417f0c, 0x5f850, 0x612d0, 0x51b50, 0x230498};

// An x87 compare of x with the f32 at `constant`, tested as the guest tests the condition
// bits: below when C0 is set and C2 clear, above when C0 and C3 are both clear. An
// unordered compare (a NaN) sets C0, C2 and C3, so it is neither.
bool Below(GuestContext* ctx, double x, uint32_t constant) {
    FpuCompare(ctx, x, ReadF32(constant));
    return (ctx->fpu_status & 0x0500) == 0x0100;
}
bool Above(GuestContext* ctx, double x, uint32_t constant) {
    FpuCompare(ctx, x, ReadF32(constant));
    return (ctx->fpu_status & 0x4100) == 0;
}
// Equal when C3 is set and C2 clear (an unordered compare sets both).
bool CompareEqual(GuestContext* ctx, uint32_t a, uint32_t b) {
    FpuCompare(ctx, ReadF32(a), ReadF32(b));
    return (ctx->fpu_status & 0x4400) == 0x4000;
}
// rep movsd of a whole frame (12 dwords) or part of one.
void MoveWords(GuestContext* ctx, uint32_t to, uint32_t from, uint32_t count) {
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = count;
    GuestRepMovs(ctx, 4);
}
}  // namespace
}  // namespace guest

// cdecl (f32 x): the snapped shear rate pushed onto the x87 stack, not rounded.
GUEST_FUNCTION(0x51ba0, shear_rate_snap) {
    double x = ReadF32(ctx->esp + 4);
    double r;
    if (Below(ctx, x, kSnapOuterLow))
        r = x + ReadF32(kSnapOuterStep);
    else if (Above(ctx, x, kSnapOuterHigh))
        r = x - ReadF32(kSnapOuterStep);
    else if (Below(ctx, x, kSnapClampLow))
        r = ReadF32(kSnapClampLowValue);
    else if (Above(ctx, x, kSnapClampHigh))
        r = ReadF32(kSnapClampHighValue);
    else if (Below(ctx, x, kSnapInnerLow))
        r = x + ReadF32(kSnapInnerStep);
    else if (Above(ctx, x, kSnapInnerStep))
        r = x - ReadF32(kSnapInnerStep);
    else
        r = ReadF32(kSnapCentreValue);
    FpuPush(ctx, r);
    return Ret(ctx);
}

// cdecl (result, frame a by value, frame b by value): the axes of b expressed in a's axes,
// each component ((y term + z term) + x term); Z first, then Y, then X. The origin is
// b's own copy zeroed and copied.
GUEST_FUNCTION(0x51c80, coords48_compose_axes) {
    const uint32_t r = Stack(ctx, 4), a = ctx->esp + 8, b = ctx->esp + 0x38;
    float axes[3][3];
    for (int i = 2; i >= 0; --i) {
        const uint32_t bi = b + 12 + 12 * i;
        const double x = ReadF32(bi), y = ReadF32(bi + 4), z = ReadF32(bi + 8);
        for (uint32_t j = 0; j < 3; ++j) {
            const double sum = (y * ReadF32(a + 24 + 4 * j) + z * ReadF32(a + 36 + 4 * j)) + x * ReadF32(a + 12 + 4 * j);
            // each component rounded to f32 into the routine's locals
            axes[i][j] = static_cast<float>(sum);
        }
    }
    for (uint32_t c = 0; c < 3; ++c) Write32(b + 4 * c, 0);
    for (uint32_t c = 0; c < 3; ++c) Write32(r + 4 * c, Read32(b + 4 * c));
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) WriteF32(r + 12 + 12 * i + 4 * j, axes[i][j]);
    ctx->eax = r;
    return Ret(ctx);
}
// Starts inside an instruction; no guest code enters it.
GUEST_UNTRANSLATED_ENTRY(0x51d91, coords48_compose_axes_51d91);

// this-call (result), ret 4: the inverse of a frame with orthonormal axes. 60 bytes of
// locals under esi and edi: the transposed frame T at [esp+8], the vector w at [esp+0x38].
// Every read of this comes before the first write to the result, which may be this.
GUEST_FUNCTION(0x51e70, coords48_transform_frame) {
    ctx->esp -= 60;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t f = ctx->ecx, t = ctx->esp + 8, w = ctx->esp + 0x38;
    // The transposed axes are copied word for word (a signalling NaN keeps its bits); the
    // routine's float copies are read as moves, not as x87 loads and stores.
    for (uint32_t i = 0; i < 3; ++i)
        for (uint32_t j = 0; j < 3; ++j) Write32(t + 12 + 12 * i + 4 * j, Read32(f + 12 + 12 * j + 4 * i));
    CallCdecl(ctx, 0x51ebe, vector3_transform_direction_by_coords48, f, f, w);
    const uint32_t r = Stack(ctx, 0x48);
    for (uint32_t c = 0; c < 3; ++c) Write32(t + 4 * c, Read32(w + 4 * c) ^ kSignBit);
    for (uint32_t c = 0; c < 3; ++c) Write32(r + 4 * c, Read32(t + 4 * c));
    MoveWords(ctx, r + 12, t + 12, 9);
    ctx->eax = r;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 60;
    return Ret(ctx, 4);
}

// this-call (result, vector), ret 8: the frame with its origin less the vector, through a
// 48-byte local copy, so the result may be this.
GUEST_FUNCTION(0x51f50, coords48_subtract_vector) {
    ctx->esp -= 48;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t local = ctx->esp + 8, v = Stack(ctx, 0x40);
    MoveWords(ctx, local, ctx->ecx, 12);
    for (uint32_t c = 0; c < 3; ++c) {
        FldF32(ctx, local + 4 * c);
        St(ctx, 0) -= ReadF32(v + 4 * c);
        FstpF32(ctx, local + 4 * c);
    }
    ctx->eax = Stack(ctx, 0x3C);
    MoveWords(ctx, ctx->eax, local, 12);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 48;
    return Ret(ctx, 8);
}

// this-call (scale-and-shear), ret 4: the frame transformed by the shear frame, its axes
// scaled and its origin divided by the scale, in place. Frame: the local frame L at
// [esp+0xc] under ebx, esi, edi; the record at [esp+0x40]. ebx holds the frame; from the
// scaling on, eax holds the record. Entry 1 (0x52064) is the origin's x quotient in st(0)
// about to be stored.
namespace guest {
static void coords48_apply_axis_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_origin_x;
    ctx->esp -= 0x30;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    ctx->eax = Stack(ctx, 0x40);
    Push(ctx, Read32(ctx->eax + 12));
    Call(ctx, 0x51fb6, shear_rate_snap);
    ctx->esp += 4;
    MoveWords(ctx, ctx->esp + 0xC, kIdentityFrame, 12);
    ctx->eax = Read8(Stack(ctx, 0x40) + 16) - 1u;
    if (ctx->eax > 5) {
        FpuPop(ctx);
    } else {
        switch (uint32_t target = JumpTableTarget(kShearTable, ctx->eax)) {
            case 0x51fda: FstpF32(ctx, ctx->esp + 0xC + 16); break;  // X axis y
            case 0x51fe0: FstpF32(ctx, ctx->esp + 0xC + 20); break;  // X axis z
            case 0x51fe6: FstpF32(ctx, ctx->esp + 0xC + 24); break;  // Y axis x
            case 0x51fec: FstpF32(ctx, ctx->esp + 0xC + 32); break;  // Y axis z
            case 0x51ff2: FstpF32(ctx, ctx->esp + 0xC + 36); break;  // Z axis x
            case 0x51ff8: FstpF32(ctx, ctx->esp + 0xC + 40); break;  // Z axis y
            default: return FailJumpTable(ctx, kShearJump, target);
        }
    }
    Push(ctx, ctx->esp + 0xC);
    ctx->ecx = ctx->ebx;
    Call(ctx, 0x5200c, coords48_transform_by_coords48);
    ctx->eax = Stack(ctx, 0x40);
    for (uint32_t axis = 12; axis < 48; axis += 12)
        for (uint32_t c = 0; c < 12; c += 4) {
            FldF32(ctx, ctx->ebx + axis + c);
            St(ctx, 0) *= ReadF32(ctx->eax + c);
            FstpF32(ctx, ctx->ebx + axis + c);
        }
    FldF32(ctx, ctx->ebx);
    St(ctx, 0) /= ReadF32(ctx->eax);
store_origin_x:
    FstpF32(ctx, ctx->ebx);
    for (uint32_t c = 4; c < 12; c += 4) {
        FldF32(ctx, ctx->ebx + c);
        St(ctx, 0) /= ReadF32(ctx->eax + c);
        FstpF32(ctx, ctx->ebx + c);
    }
    ctx->eax = ctx->ebx;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 0x30;
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x51fa0, coords48_apply_axis) { coords48_apply_axis_body(ctx, 0); }
GUEST_ENTRY(0x52064, coords48_apply_axis_52064) { coords48_apply_axis_body(ctx, 1); }

// this-call (result, scale-and-shear), ret 8: the frame copied into a local L at [esp+8]
// under esi and edi, the record applied to L, L copied to the result. Entry 1 (0x520b8)
// starts inside the load of L's address (dec esp; and al, 0x0c): it calls with ecx as
// given and esp one byte lower, then runs the rest.
namespace guest {
static void coords48_transform_copy_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto inside_lea;
    ctx->esp -= 0x30;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    MoveWords(ctx, ctx->esp + 8, ctx->ecx, 12);
    ctx->eax = Stack(ctx, 0x40);
    Push(ctx, ctx->eax);
    ctx->ecx = ctx->esp + 0xC;
    goto apply;
inside_lea:
    ctx->esp -= 1;
    SetLo8(ctx->eax, Lo8(ctx->eax) & 0x0C);
apply:
    Call(ctx, 0x520c0, coords48_apply_axis);
    MoveWords(ctx, Stack(ctx, 0x3C), ctx->eax, 12);
    ctx->eax = Stack(ctx, 0x3C);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 0x30;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x520a0, coords48_transform_copy) { coords48_transform_copy_body(ctx, 0); }
GUEST_ENTRY(0x520b8, coords48_transform_copy_520b8) { coords48_transform_copy_body(ctx, 1); }

// ---------------------------------------------------------------------------
// Vector, rotator, node-name and memory-mark routines

// cdecl, no arguments: the object72_c class, registered and linked on first use.
GUEST_FUNCTION(0x51b50, class_get_object72_c) { ClassGetter(ctx, kObject72C, 0x51b63, 0x51b70); }

// this-call (a memory mark): it releases the mark, moving the chunks added since back to
// the free list and the top back to where it was. eax = the mark's stack.
GUEST_FUNCTION(0x51b80, saved_value_restore) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Read32(ctx->esi);
    ctx->ecx = Read32(ctx->esi + 8);
    if (Read32(ctx->eax + 12) != ctx->ecx) {
        Push(ctx, ctx->ecx);
        ctx->ecx = ctx->eax;
        Call(ctx, 0x51b95, mem_stack_release_to);
    }
    ctx->eax = Read32(ctx->esi);
    Write32(ctx->eax, Read32(ctx->esi + 4));
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Starts inside an instruction of the getter; its spurious bytes are not named, and it
// runs into the release of a memory mark.
GUEST_ENTRY(0x51b65, class_get_object72_c_51b65) { return TailCall(ctx, saved_value_restore); }

// this-call (vector b), ret 4: eax = 0 when the three floats are equal, 1 when any is not
// (a NaN is never equal, not even to itself).
GUEST_FUNCTION(0x51c40, float_pair_compare) {
    const uint32_t b = Arg(ctx, 0);
    ctx->eax = 0;
    for (uint32_t c = 0; c < 12; c += 4)
        if (!CompareEqual(ctx, ctx->ecx + c, b + c)) {
            ctx->eax = 1;
            break;
        }
    return Ret(ctx, 4);
}

// this-call (rotator b), ret 4: eax = 1 when the three words are equal, else 0.
GUEST_FUNCTION(0x51e40, rotator_equals) {
    const uint32_t b = Arg(ctx, 0);
    ctx->eax = 1;
    for (uint32_t c = 0; c < 12; c += 4)
        if (Read32(ctx->ecx + c) != Read32(b + c)) {
            ctx->eax = 0;
            break;
        }
    return Ret(ctx, 4);
}

// this-call on a node set (name index), ret 4: al = the first node of that name, or 0xff
// (the upper bytes of eax are not part of the result).
GUEST_FUNCTION(0x52180, node_index_by_name) {
    const uint32_t name = Arg(ctx, 0);
    ctx->edx = Read32(ctx->ecx + 44);
    if (S32(ctx->edx) > 0) {
        const uint32_t records = Read32(ctx->ecx + 40);
        for (ctx->eax = 0; S32(ctx->eax) < S32(ctx->edx); ++ctx->eax) {
            if (Read32(records + 20 * ctx->eax + 12) == name) return Ret(ctx, 4);
            YieldCheck(ctx);
        }
    }
    SetLo8(ctx->eax, 0xFF);
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// Starting a named sequence on the actor's playback slots (six slots as parallel arrays
// of the actor), the main sequence start and the transition start.

namespace guest {
namespace {
// Actor fields (i is the slot number 0 to 5).
constexpr uint32_t kSequenceFlags = 0x28, kSlotMinPriority = 0x2c, kSlotPriority = 0x2d, kSlotStateFlag = 0x33,
                   kSlotRepeat = 0x39, kSlotEntryFlag = 0x3f, kMainPosition = 0x48, kSlotPosition = 0x4c,
                   kMainRate = 0x64, kSlotRate = 0x68, kMainStartFraction = 0x80, kMainSequenceName = 0x84,
                   kSlotSequenceName = 0x88, kMainSequence = 0xa0, kPreviousMainSequence = 0xa4,
                   kSlotSequence = 0xa8, kMainChangeRate = 0xc0, kSlotChangeRate = 0xc4, kSlotLeadTime = 0xdc,
                   kPendingStart = 0xf4, kMainLastPosition = 0x130, kSlotLastPosition = 0x134,
                   kMainMinRate = 0x14c, kSlotMinRate = 0x150, kMainPrevRate = 0x168, kSlotPrevRate = 0x16c,
                   kActorFlagWord = 0x1c0, kActorVector = 0x2ac, kSequenceSource = 0x310;
// SequenceEntry fields.
constexpr uint32_t kStepCount = 0x34, kBaseRate = 0x38, kEntryFlag = 0x40, kOwnerKey = 0x4c, kSlotGroup = 0x50,
                   kMovementKind = 0x51, kFollowsMainByte = 0x60, kDefaultPriority = 0xa4;
constexpr uint32_t kSourceOwnerKey = 0x2c;
constexpr uint32_t kSequenceFindSlot = 38;
// Game data: the name table's entry array, the log device, the constants.
constexpr uint32_t kNameEntries = 0x381030, kSlotLogDevice = 0x2c2efc;
constexpr uint32_t kK0 = 0x22a038, kK1 = 0x2311d0, kC1 = 0x22f438, kK2 = 0x23cb80, kK3 = 0x23120c, kK4 = 0x22f334,
                   kK5 = 0x23cca8, kC = 0x22f1d4, kV = 0x23cdd0;
// The eight playback-slot masks, by slot group, built on the stack of each start.
constexpr uint8_t kSlotGroupMasks[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x3F, 0x0F};

// The wide text of a name: its name-table entry + 12.
uint32_t NameText(uint32_t name) { return Read32(Read32(kNameEntries) + 4 * name) + 12; }
void BuildSlotMasks(uint32_t at) {
    for (uint32_t g = 0; g < 8; ++g) Write8(at + g, kSlotGroupMasks[g]);
}
// x87 compare of a with b, tested as the guest tests C0, C2 and C3 (a NaN sets all three).
bool LessOrEqual(GuestContext* ctx, double a, double b) {
    FpuCompare(ctx, a, b);
    return (ctx->fpu_status & 0x4100) != 0;
}
bool LessThan(GuestContext* ctx, double a, double b) {
    FpuCompare(ctx, a, b);
    return (ctx->fpu_status & 0x0100) != 0;
}
bool BelowNotNan(GuestContext* ctx, double a, double b) {
    FpuCompare(ctx, a, b);
    return (ctx->fpu_status & 0x0500) == 0x0100;
}
bool Equal(GuestContext* ctx, double a, double b) {
    FpuCompare(ctx, a, b);
    return (ctx->fpu_status & 0x4400) == 0x4000;
}
bool AboveOf(GuestContext* ctx, double a, double b) {
    FpuCompare(ctx, a, b);
    return (ctx->fpu_status & 0x4100) == 0;
}
}  // namespace

// actor_slots_start_named_short. Frame after the four saves (edi, ebp, esi, ebx): the
// result cell at [esp+0x10], the masks at [esp+0x14], the name N at [esp+0x24], R at
// [esp+0x28], the priority P at [esp+0x30]. esi = the actor, edi = N, ebx = the entry E;
// in the slot loop ecx = i, edx = the actor + 4i (slot pointer), ebp = the mask M and ax
// the status word of R's compare with K1. Every argument is read through esp, so an
// entry that pushes a stray word reads what the guest would.
static void actor_slots_start_named_short_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto slot4_test;          // 0x50c01
        case 2: goto slot4_branch;        // 0x50c03
        case 3: goto slot4_take;          // 0x50c05
        case 4: goto slot4_store;         // 0x50c07
        case 5:                           // 0x50c09: and al, 0x14
            SetLo8(ctx->eax, Lo8(ctx->eax) & 0x14);
            goto slot5;
        case 6:                           // 0x50c0a, 0x50c0c: mov esi, 0x9c
            ctx->esi = 0x9c;
            goto slot5_name_branch;
        case 7: goto slot5_name_branch;   // 0x50c11 and the decodes that join there
        case 8: goto slot5_load;          // 0x50c13 and the decodes that join there
        case 9: goto slot5_null_branch;   // 0x50c1b, 0x50c14
        case 10: goto slot5_store;        // 0x50c1f
        case 11: goto main_branch;        // 0x50c45
        case 12: goto main_name_load;     // 0x50c47
        case 13: goto main_vtable_load;   // 0x50c4d
        case 14: goto main_push_cell;     // 0x50c53
        case 15: goto main_push_name;     // 0x50c46, 0x50c52
        case 16:                          // 0x50c5c: push esp; and al, 0x24
            Push(ctx, ctx->esp);
            SetLo8(ctx->eax, Lo8(ctx->eax) & 0x24);
            goto main_take_name;
        case 17: goto main_read_cell;     // 0x50c5f
        case 18: goto no_entry_text;      // 0x50c82 (sub al, 0), 0x50c85
        case 19:                          // 0x50ca7: mov dh, 0x45; push eax
            SetHi8(ctx->edx, 0x45);
            Push(ctx, ctx->eax);
            goto priority;
        case 20:                          // 0x50cc3: cld
            ctx->df = 0;
            goto refuse_priority;
        case 21:                          // 0x50cc8: adc eax, 0x2c2efc
            ctx->eax = ctx->eax + kSlotLogDevice + ctx->cf;
            goto refuse_priority_text;
        case 22:                          // 0x50cda: std; the refusal's last pops
            ctx->df = 1;
            goto refuse_pops;
        case 23:                          // 0x50d6e: pop edx
            ctx->edx = Pop(ctx);
            goto store_prev_rate;
        case 24: return Ret(ctx);         // 0x50c00, 0x50c02, 0x50c12, 0x50c18: ret
        default: break;
    }
    ctx->esp -= 16;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kSequenceSource) == 0) {
        CallCdecl(ctx, 0x50b74, output_device_logf, Read32(kSlotLogDevice), 0x23cc48, NameText(Stack(ctx, 0x1c)));
        ctx->esi = Pop(ctx);
        ctx->ebx = Pop(ctx);
        ctx->esp += 16;
        return Ret(ctx, 0x10);
    }
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x24);
    SetStack(ctx, 0x10, 0);
    ctx->ebx = 0;
    if (ctx->edi == 0) goto main_sequence;
    for (uint32_t i = 0; i < 4; ++i) {
        if (ctx->edi != Read32(ctx->esi + kSlotSequenceName + 4 * i)) continue;
        ctx->eax = Read32(ctx->esi + kSlotSequence + 4 * i);
        if (ctx->eax == 0) continue;
        ctx->ebx = ctx->eax;
        SetStack(ctx, 0x10, ctx->eax);
    }
    FlagsSub<uint32_t>(ctx, ctx->edi, Read32(ctx->esi + kSlotSequenceName + 16));
    if (!ctx->zf) goto slot5;
    ctx->eax = Read32(ctx->esi + kSlotSequence + 16);
slot4_test:
    FlagsLogic<uint32_t>(ctx, ctx->eax);
slot4_branch:
    if (ctx->zf) goto slot5;
slot4_take:
    ctx->ebx = ctx->eax;
slot4_store:
    SetStack(ctx, 0x10, ctx->eax);
slot5:
    FlagsSub<uint32_t>(ctx, ctx->edi, Read32(ctx->esi + kSlotSequenceName + 20));
slot5_name_branch:
    if (!ctx->zf) goto lookup;
slot5_load:
    ctx->eax = Read32(ctx->esi + kSlotSequence + 20);
    FlagsLogic<uint32_t>(ctx, ctx->eax);
slot5_null_branch:
    if (ctx->zf) goto lookup;
    ctx->ebx = ctx->eax;
slot5_store:
    SetStack(ctx, 0x10, ctx->eax);
lookup:
    if (ctx->ebx == 0) {
        Push(ctx, ctx->esp + 0x10);
        Push(ctx, ctx->edi);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x50c37, VirtualTarget(ctx->esi, kSequenceFindSlot));
        ctx->ebx = Stack(ctx, 0x10);
    }
    goto entry_test;
main_sequence:
    ctx->eax = Read32(ctx->esi + kMainSequence);
    FlagsLogic<uint32_t>(ctx, ctx->eax);
main_branch:
    if (!ctx->zf) {
        ctx->ebx = ctx->eax;  // N stays 0: the slots record name 0
        goto entry_test;
    }
main_name_load:
    ctx->ecx = Read32(ctx->esi + kMainSequenceName);
main_vtable_load:
    ctx->edx = Read32(ctx->esi);
    ctx->eax = ctx->esp + 0x10;
main_push_cell:
    Push(ctx, ctx->eax);
main_push_name:
    Push(ctx, ctx->ecx);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x50c5d, Read32(ctx->edx + 4 * kSequenceFindSlot));
main_take_name:
    ctx->edi = Read32(ctx->esi + kMainSequenceName);
main_read_cell:
    ctx->ebx = Stack(ctx, 0x10);
    SetStack(ctx, 0x24, ctx->edi);
entry_test:
    if (ctx->ebx == 0) {
        ctx->eax = Read32(kNameEntries);
    no_entry_text:
        ctx->ecx = Read32(ctx->eax + 4 * ctx->edi) + 12;
        CallCdecl(ctx, 0x50c94, output_device_logf, Read32(kSlotLogDevice), 0x23cbf8, ctx->ecx);
        goto refuse_epilogue;
    }
priority:
    if (Read8(ctx->esp + 0x30) == 1) Write8(ctx->esp + 0x30, Read8(ctx->ebx + kDefaultPriority));
    if (Read8(ctx->esp + 0x30) >= Read8(ctx->esi + kSlotMinPriority)) goto slots;
refuse_priority:
    ctx->eax = Read32(kNameEntries);
refuse_priority_text:
    ctx->ecx = Read32(ctx->eax + 4 * ctx->edi) + 12;
    CallCdecl(ctx, 0x50cdc, output_device_logf, Read32(kSlotLogDevice), 0x23cb88, ctx->ecx);
refuse_epilogue:
    ctx->edi = Pop(ctx);
    ctx->ebp = Pop(ctx);
refuse_pops:
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 16;
    return Ret(ctx, 0x10);
slots:
    BuildSlotMasks(ctx->esp + 0x14);
    // A group of 8 or more reads the stack bytes behind the masks, as the guest does.
    ctx->ebp = Read8(ctx->esp + 0x14 + Read8(ctx->ebx + kSlotGroup));
    ctx->ecx = 0;
    ctx->edx = ctx->esi;
    do {
        if ((Shr<uint32_t>(ctx->ebp, ctx->ecx) & 1) == 0 || Read8(ctx->esp + 0x30) < Read8(ctx->esi + kSlotPriority + ctx->ecx))
            goto next_slot;
        Write8(ctx->esi + kSlotPriority + ctx->ecx, Read8(ctx->esp + 0x30));
        FpuCompare(ctx, ReadF32(ctx->esp + 0x28), ReadF64(kK1));
        SetLo16(ctx->eax, Fnstsw(ctx));
        Write32(ctx->edx + kSlotSequenceName, ctx->edi);
        Write32(ctx->edx + kSlotSequence, ctx->ebx);
        Write32(ctx->edx + kSlotLastPosition, 0);
        Write32(ctx->edx + kSlotMinRate, 0);
        Write8(ctx->esi + kSlotEntryFlag + ctx->ecx, 0);
        Write8(ctx->esi + kSlotStateFlag + ctx->ecx, 0);
        Write8(ctx->esi + kSlotRepeat + ctx->ecx, 0);
        Write32(ctx->edx + kSlotRate, 0);
    store_prev_rate:
        Write32(ctx->edx + kSlotPrevRate, 0);
        if ((Hi8(ctx->eax) & 0x41) != 0) {  // R <= K1, or unordered
            Write32(ctx->edx + kSlotChangeRate, 0);
            Write32(ctx->edx + kSlotPosition, 0);
        } else {
            const double steps = S32(Read32(ctx->ebx + kStepCount));
            WriteF32(ctx->edx + kSlotChangeRate,
                     static_cast<float>(ReadF64(kC1) / (steps * double(ReadF32(ctx->esp + 0x28)))));
            WriteF32(ctx->edx + kSlotPosition, static_cast<float>(ReadF64(kK2) / steps));
        }
    next_slot:
        ++ctx->ecx;
        ctx->edx += 4;
        YieldCheck(ctx);
    } while (ctx->ecx < 6);
    ctx->edi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 16;
    return Ret(ctx, 0x10);
}
}  // namespace guest

// this-call (name N or 0 for the main sequence, f32 duration R, unused, priority P in the
// low byte), ret 0x10: starts N on every slot that the entry's slot group allows and whose
// priority P reaches; P 1 takes the entry's default priority. The refusals log one line.
GUEST_FUNCTION(0x50b40, actor_slots_start_named_short) { actor_slots_start_named_short_body(ctx, 0); }
// Entries inside the routine: continuations run from their instruction with the registers
// and flags given; decodes from inside an instruction run the operations their bytes name
// and join the routine. Byte additions, an add with carry and a byte exchange whose
// operands are not named are left out.
GUEST_ENTRY(0x50c00, actor_slots_start_named_short_50c00) { actor_slots_start_named_short_body(ctx, 24); }
GUEST_ENTRY(0x50c01, actor_slots_start_named_short_50c01) { actor_slots_start_named_short_body(ctx, 1); }
GUEST_ENTRY(0x50c02, actor_slots_start_named_short_50c02) { actor_slots_start_named_short_body(ctx, 24); }
GUEST_ENTRY(0x50c03, actor_slots_start_named_short_50c03) { actor_slots_start_named_short_body(ctx, 2); }
GUEST_ENTRY(0x50c05, actor_slots_start_named_short_50c05) { actor_slots_start_named_short_body(ctx, 3); }
GUEST_ENTRY(0x50c07, actor_slots_start_named_short_50c07) { actor_slots_start_named_short_body(ctx, 4); }
GUEST_ENTRY(0x50c09, actor_slots_start_named_short_50c09) { actor_slots_start_named_short_body(ctx, 5); }
GUEST_ENTRY(0x50c0a, actor_slots_start_named_short_50c0a) { actor_slots_start_named_short_body(ctx, 6); }
GUEST_ENTRY(0x50c0c, actor_slots_start_named_short_50c0c) { actor_slots_start_named_short_body(ctx, 6); }
GUEST_ENTRY(0x50c0e, actor_slots_start_named_short_50c0e) { actor_slots_start_named_short_body(ctx, 8); }
GUEST_ENTRY(0x50c0f, actor_slots_start_named_short_50c0f) { actor_slots_start_named_short_body(ctx, 7); }
GUEST_ENTRY(0x50c10, actor_slots_start_named_short_50c10) { actor_slots_start_named_short_body(ctx, 8); }
GUEST_ENTRY(0x50c11, actor_slots_start_named_short_50c11) { actor_slots_start_named_short_body(ctx, 7); }
GUEST_ENTRY(0x50c12, actor_slots_start_named_short_50c12) { actor_slots_start_named_short_body(ctx, 24); }
GUEST_ENTRY(0x50c13, actor_slots_start_named_short_50c13) { actor_slots_start_named_short_body(ctx, 8); }
GUEST_ENTRY(0x50c14, actor_slots_start_named_short_50c14) { actor_slots_start_named_short_body(ctx, 9); }
// A spurious load of esp whose source is not named.
GUEST_UNTRANSLATED_ENTRY(0x50c15, actor_slots_start_named_short_50c15);
GUEST_ENTRY(0x50c18, actor_slots_start_named_short_50c18) { actor_slots_start_named_short_body(ctx, 24); }
GUEST_ENTRY(0x50c1b, actor_slots_start_named_short_50c1b) { actor_slots_start_named_short_body(ctx, 9); }
GUEST_ENTRY(0x50c1f, actor_slots_start_named_short_50c1f) { actor_slots_start_named_short_body(ctx, 10); }
// A jump into the middle of a comparison and a push of a value that is not named.
GUEST_UNTRANSLATED_ENTRY(0x50c40, actor_slots_start_named_short_50c40);
GUEST_UNTRANSLATED_ENTRY(0x50c42, actor_slots_start_named_short_50c42);
GUEST_ENTRY(0x50c45, actor_slots_start_named_short_50c45) { actor_slots_start_named_short_body(ctx, 11); }
GUEST_ENTRY(0x50c46, actor_slots_start_named_short_50c46) { actor_slots_start_named_short_body(ctx, 15); }
GUEST_ENTRY(0x50c47, actor_slots_start_named_short_50c47) { actor_slots_start_named_short_body(ctx, 12); }
GUEST_ENTRY(0x50c4b, actor_slots_start_named_short_50c4b) { actor_slots_start_named_short_body(ctx, 13); }
GUEST_ENTRY(0x50c4d, actor_slots_start_named_short_50c4d) { actor_slots_start_named_short_body(ctx, 13); }
// esp raised by one and a push of a value that is not named.
GUEST_UNTRANSLATED_ENTRY(0x50c50, actor_slots_start_named_short_50c50);
GUEST_ENTRY(0x50c52, actor_slots_start_named_short_50c52) { actor_slots_start_named_short_body(ctx, 15); }
GUEST_ENTRY(0x50c53, actor_slots_start_named_short_50c53) { actor_slots_start_named_short_body(ctx, 14); }
GUEST_ENTRY(0x50c5c, actor_slots_start_named_short_50c5c) { actor_slots_start_named_short_body(ctx, 16); }
GUEST_ENTRY(0x50c5f, actor_slots_start_named_short_50c5f) { actor_slots_start_named_short_body(ctx, 17); }
GUEST_ENTRY(0x50c82, actor_slots_start_named_short_50c82) { actor_slots_start_named_short_body(ctx, 18); }
GUEST_ENTRY(0x50c85, actor_slots_start_named_short_50c85) { actor_slots_start_named_short_body(ctx, 18); }
GUEST_ENTRY(0x50ca7, actor_slots_start_named_short_50ca7) { actor_slots_start_named_short_body(ctx, 19); }
GUEST_ENTRY(0x50cc3, actor_slots_start_named_short_50cc3) { actor_slots_start_named_short_body(ctx, 20); }
GUEST_ENTRY(0x50cc8, actor_slots_start_named_short_50cc8) { actor_slots_start_named_short_body(ctx, 21); }
GUEST_ENTRY(0x50cda, actor_slots_start_named_short_50cda) { actor_slots_start_named_short_body(ctx, 22); }
GUEST_ENTRY(0x50d6e, actor_slots_start_named_short_50d6e) { actor_slots_start_named_short_body(ctx, 23); }

// actor_slots_start_named. Frame after the four saves (esi, ebp, ebx, edi): the masks at
// [esp+0x10]; the arguments N [esp+0x20], lead [esp+0x24], P [esp+0x28], start [esp+0x2c],
// scale [esp+0x30], change [esp+0x34], floor [esp+0x38], repeat [esp+0x3c]. edi = the
// actor, ebx = N, esi = the entry E, ebp = the slot number i; ax holds a status word where
// a test reads it.
namespace guest {
namespace {
constexpr uint32_t kArgN = 0x20, kArgLead = 0x24, kArgP = 0x28, kArgStart = 0x2c, kArgScale = 0x30,
                   kArgChange = 0x34, kArgFloor = 0x38, kArgRepeat = 0x3c;
double Steps(uint32_t entry) { return S32(Read32(entry + kStepCount)); }
}  // namespace

static void actor_slots_start_named_body(GuestContext* ctx, int entry) {
    uint32_t old_name = 0;
    switch (entry) {
        case 1: goto priority_test;      // 0x50ec2
        case 2: goto priority_default;   // 0x50ec3: cli; the add to [ebp+0xc] is not named
        case 3: goto store_rate;         // 0x50fc0
        case 4: goto last_position;      // 0x50fc7, 0x50fcc
        case 5:                          // 0x50fd5: and al, 0x2c before the flag test
            ctx->eax = Read32(ctx->esi + kEntryFlag);
            SetLo8(ctx->eax, Lo8(ctx->eax) & 0x2c);
            goto entry_flag_test;
        case 6: goto vector_length;      // 0x51124
        case 7:                          // 0x511e1: xor eax, [eax]
            ctx->eax ^= Read32(ctx->eax);
            goto repeat_floor_test;
        default: break;
    }
    ctx->esp -= 12;
    Push(ctx, ctx->edi);
    ctx->edi = ctx->ecx;
    if (Read32(ctx->edi + kSequenceSource) == 0) {
        CallCdecl(ctx, 0x50df1, output_device_logf, Read32(kSlotLogDevice), 0x23cd68, NameText(Stack(ctx, 0x14)));
        ctx->edi = Pop(ctx);
        ctx->esp += 12;
        return Ret(ctx, 0x20);
    }
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    ctx->ebx = Stack(ctx, kArgN);
    ctx->esi = 0;
    for (ctx->ebp = 0; ctx->ebp < 6; ++ctx->ebp) {
        if (Read32(ctx->edi + kSlotSequenceName + 4 * ctx->ebp) == ctx->ebx &&
            Read32(ctx->edi + kSlotSequence + 4 * ctx->ebp) != 0)
            ctx->esi = Read32(ctx->edi + kSlotSequence + 4 * ctx->ebp);
        YieldCheck(ctx);
    }
    if (ctx->esi == 0) {
        CallThiscall(ctx, 0x50e8e, named_object_array_add, Read32(ctx->edi + kSequenceSource), ctx->ebx);
        ctx->esi = ctx->eax;
        if (ctx->esi == 0) {
            CallCdecl(ctx, 0x50eb1, output_device_logf, Read32(kSlotLogDevice), 0x23cd18, NameText(ctx->ebx));
            goto epilogue;
        }
    }
priority_test:
    if (Read8(ctx->esp + kArgP) != 1) goto priority_check;
priority_default:
    Write8(ctx->esp + kArgP, Read8(ctx->esi + kDefaultPriority));
priority_check:
    if (Read8(ctx->esp + kArgP) < Read8(ctx->edi + kSlotMinPriority)) {
        CallCdecl(ctx, 0x50f0c, output_device_logf, Read32(kSlotLogDevice), 0x23ccb0, NameText(ctx->ebx),
                  uint32_t{Read8(ctx->esp + kArgP)}, NameText(Read32(ctx->edi + kMainSequenceName)),
                  uint32_t{Read8(ctx->edi + kSlotMinPriority)});
        goto epilogue;
    }
    BuildSlotMasks(ctx->esp + 0x10);
    ctx->ebp = 0;
    do {  // a group of 8 or more reads the stack bytes behind the masks, as the guest does
        if ((Shr<uint32_t>(Read8(ctx->esp + 0x10 + Read8(ctx->esi + kSlotGroup)), ctx->ebp) & 1) == 0 ||
            Read8(ctx->esp + kArgP) < Read8(ctx->edi + kSlotPriority + ctx->ebp))
            goto next_slot;
        Write8(ctx->edi + kSlotPriority + ctx->ebp, Read8(ctx->esp + kArgP));
        if (Stack(ctx, kArgRepeat) != 0) {
            if (Read32(ctx->edi + kSlotSequenceName + 4 * ctx->ebp) == ctx->ebx &&
                Read8(ctx->edi + kSlotRepeat + ctx->ebp) != 0) {
                ctx->ecx = ctx->edi;
                Call(ctx, 0x50f91, float_fields_nonzero_test);
                if (ctx->eax != 0) {  // the repeat path: new rates, and the request ends here
                    WriteF32(ctx->edi + kSlotRate + 4 * ctx->ebp,
                             static_cast<float>(double(ReadF32(ctx->esp + kArgScale)) *
                                                double(ReadF32(ctx->esi + kBaseRate)) / Steps(ctx->esi)));
                    Write8(ctx->edi + kSlotStateFlag + ctx->ebp, 0);
                    FpuCompare(ctx, ReadF32(ctx->esp + kArgFloor), ReadF64(kK1));
                    SetLo16(ctx->eax, Fnstsw(ctx));
                repeat_floor_test:
                    if ((Hi8(ctx->eax) & 0x44) == 0x40)
                        WriteF32(ctx->edi + kSlotMinRate + 4 * ctx->ebp, static_cast<float>(ReadF64(kK1)));
                    else
                        WriteF32(ctx->edi + kSlotMinRate + 4 * ctx->ebp,
                                 static_cast<float>(double(ReadF32(ctx->esi + kBaseRate)) / Steps(ctx->esi) *
                                                    double(ReadF32(ctx->esp + kArgFloor))));
                    goto epilogue;
                }
            }
            if (Read32(ctx->edi + kMainSequenceName) == 0) SetStack(ctx, kArgChange, 0);
        }
        old_name = Read32(ctx->edi + kSlotSequenceName + 4 * ctx->ebp);
        Write32(ctx->edi + kSlotSequenceName + 4 * ctx->ebp, ctx->ebx);
        Write32(ctx->edi + kSlotSequence + 4 * ctx->ebp, ctx->esi);
        FpuPush(ctx, double(ReadF32(ctx->esp + kArgScale)) * double(ReadF32(ctx->esi + kBaseRate)) / Steps(ctx->esi));
    store_rate:  // 0x50fc0: the rate in st(0)
        FstpF32(ctx, ctx->edi + kSlotRate + 4 * ctx->ebp);
        FpuPush(ctx, ReadF64(kC1) / Steps(ctx->esi));
    last_position:  // 0x50fcc: C1 / step count in st(0)
        St(ctx, 0) = ReadF64(kC1) - St(ctx, 0);
        FstpF32(ctx, ctx->edi + kSlotLastPosition + 4 * ctx->ebp);
        ctx->eax = Read32(ctx->esi + kEntryFlag);
    entry_flag_test:
        Write8(ctx->edi + kSlotEntryFlag + ctx->ebp, ctx->eax != 0 ? 1 : 0);
        Write8(ctx->edi + kSlotStateFlag + ctx->ebp, 0);
        if (!Equal(ctx, ReadF32(ctx->esp + kArgStart), ReadF32(kK0))) SetStack(ctx, kArgChange, 0);
        if (Stack(ctx, kArgRepeat) == 0) {
            Write8(ctx->edi + kSlotRepeat + ctx->ebp, 0);
            const double lead = ReadF32(ctx->esp + kArgLead);
            if (!LessThan(ctx, lead, ReadF64(kK1)))
                Write32(ctx->edi + kSlotLeadTime + 4 * ctx->ebp, Stack(ctx, kArgLead));
            else if (Equal(ctx, lead, ReadF64(kK2)))
                WriteF32(ctx->edi + kSlotLeadTime + 4 * ctx->ebp, 0.1f);
        } else {
            Write8(ctx->edi + kSlotRepeat + ctx->ebp, 1);
        }
        {
            const uint32_t slot = ctx->edi + 4 * ctx->ebp;
            const double steps = Steps(ctx->esi), change = ReadF32(ctx->esp + kArgChange);
            if (Equal(ctx, ReadF32(slot + kSlotLastPosition), ReadF32(kK0))) {
                Write32(slot + kSlotMinRate, 0);
                Write8(ctx->edi + kSlotEntryFlag + ctx->ebp, 0);
                Write32(slot + kSlotPrevRate, 0);
                if (LessOrEqual(ctx, change, ReadF64(kK1)))
                    WriteF32(slot + kSlotChangeRate, 1.0f);
                else
                    WriteF32(slot + kSlotChangeRate, static_cast<float>(ReadF64(kC1) / change));
                Write32(slot + kSlotRate, 0);
                WriteF32(slot + kSlotPosition, static_cast<float>(ReadF64(kK2) / steps));
            } else if (!LessOrEqual(ctx, change, ReadF64(kK1))) {
                WriteF32(slot + kSlotChangeRate, static_cast<float>(ReadF64(kC1) / (steps * change)));
                WriteF32(slot + kSlotPosition, static_cast<float>(ReadF64(kK2) / steps));
            } else if (Equal(ctx, change, ReadF64(kK2))) {
                WriteF32(slot + kSlotPosition, static_cast<float>(ReadF64(kK2) / steps));
                const double p = ReadF32(slot + kSlotPrevRate);
                if (old_name == ctx->ebx && AboveOf(ctx, p, ReadF32(kK0))) {
                    Write32(slot + kSlotChangeRate, Read32(slot + kSlotPrevRate));
                } else if (old_name == ctx->ebx && BelowNotNan(ctx, p, ReadF32(kK0))) {
                    goto vector_length;
                } else {
                    WriteF32(slot + kSlotChangeRate,
                             static_cast<float>(ReadF64(kC1) / (steps * ReadF64(kK5))));
                }
            } else {
                Write32(slot + kSlotChangeRate, 0);
                if (Stack(ctx, kArgRepeat) == 0 && !Equal(ctx, ReadF32(ctx->esp + kArgStart), ReadF32(kK0)))
                    Write32(slot + kSlotPosition, Stack(ctx, kArgStart));
                else
                    WriteF32(slot + kSlotPosition, 0.001f);
            }
        }
        goto prev_rate;
    vector_length:  // 0x51124: the length of the actor's vector, then float_max of the two terms
        ctx->ecx = ctx->edi + kActorVector;
        Call(ctx, 0x5112f, vector3_length);
        St(ctx, 0) = St(ctx, 0) * double(ReadF32(ctx->edi + kSlotPrevRate + 4 * ctx->ebp)) * double(ReadF32(kK3));
        ctx->esp -= 4;
        FstpF32(ctx, ctx->esp);
        ctx->esp -= 4;
        WriteF32(ctx->esp, static_cast<float>(double(ReadF32(ctx->edi + kSlotRate + 4 * ctx->ebp)) *
                                              double(ReadF32(kK4))));
        Call(ctx, 0x51153, float_max);
        ctx->esp += 8;
        FstpF32(ctx, ctx->edi + kSlotChangeRate + 4 * ctx->ebp);
    prev_rate:
        Write32(ctx->edi + kSlotPrevRate + 4 * ctx->ebp, Read32(ctx->edi + kSlotRate + 4 * ctx->ebp));
    next_slot:
        ++ctx->ebp;
        YieldCheck(ctx);
    } while (ctx->ebp < 6);
epilogue:
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 0x20);
}
}  // namespace guest

// this-call (N, f32 lead, priority P, f32 start, f32 scale, f32 change, f32 floor, repeat),
// ret 0x20: starts N on the slots that the entry allows and P reaches, every per-slot value
// from the arguments; a repeat request for a slot that repeats N only adjusts its rates.
GUEST_FUNCTION(0x50dc0, actor_slots_start_named) { actor_slots_start_named_body(ctx, 0); }
GUEST_ENTRY(0x50ec2, actor_slots_start_named_50ec2) { actor_slots_start_named_body(ctx, 1); }
GUEST_ENTRY(0x50ec3, actor_slots_start_named_50ec3) { actor_slots_start_named_body(ctx, 2); }
GUEST_ENTRY(0x50fc0, actor_slots_start_named_50fc0) { actor_slots_start_named_body(ctx, 3); }
GUEST_ENTRY(0x50fc7, actor_slots_start_named_50fc7) { actor_slots_start_named_body(ctx, 4); }
GUEST_ENTRY(0x50fcc, actor_slots_start_named_50fcc) { actor_slots_start_named_body(ctx, 4); }
GUEST_ENTRY(0x50fd5, actor_slots_start_named_50fd5) { actor_slots_start_named_body(ctx, 5); }
GUEST_ENTRY(0x51124, actor_slots_start_named_51124) { actor_slots_start_named_body(ctx, 6); }
GUEST_ENTRY(0x511e1, actor_slots_start_named_511e1) { actor_slots_start_named_body(ctx, 7); }

// float_state_update_large, the main sequence start. Frame after the four saves (edi,
// esi, ebp, ebx): the lookup's cell at [esp+0x10]; the arguments N [esp+0x1c], R
// [esp+0x20], t [esp+0x24], P [esp+0x28], argument 5 [esp+0x2c], argument 6 [esp+0x30],
// M [esp+0x34], repeat [esp+0x38]. esi = the actor, edi = the data pointer D, ebx = the
// entry L (the cell); t is zeroed in its argument slot when the main name is 0.
namespace guest {
namespace {
constexpr uint32_t kMainArgN = 0x1c, kMainArgR = 0x20, kMainArgT = 0x24, kMainArgP = 0x28, kMainArg5 = 0x2c,
                   kMainArg6 = 0x30, kMainArgM = 0x34, kMainArgRepeat = 0x38;
// D (the entry + 40): step count, base rate, flag.
constexpr uint32_t kDataSteps = 12, kDataBaseRate = 16, kDataFlag = 24;
double DataSteps(uint32_t d) { return S32(Read32(d + kDataSteps)); }
// R × base rate / step count, and the lower rate: Z when M equals Z, else M × (base / steps).
void MainRates(GuestContext* ctx, uint32_t actor, uint32_t d, double r, uint32_t m_at) {
    const double base = ReadF32(d + kDataBaseRate), steps = DataSteps(d);
    WriteF32(actor + kMainRate, static_cast<float>(r * base / steps));
    if (Equal(ctx, ReadF32(m_at), ReadF32(kK0)))
        Write32(actor + kMainMinRate, Read32(kK0));
    else
        WriteF32(actor + kMainMinRate, static_cast<float>(double(ReadF32(m_at)) * (base / steps)));
}
// Every idle slot whose position is not below the limit (a NaN counts as below) takes the
// main position.
void IdleSlotsFollowMain(GuestContext* ctx, uint32_t actor, double limit, uint32_t first_slot = 0) {
    for (uint32_t i = first_slot; i < 6; ++i) {
        if (Read32(actor + kSlotSequenceName + 4 * i) != 0) continue;
        if (!LessThan(ctx, ReadF32(actor + kSlotPosition + 4 * i), limit))
            Write32(actor + kSlotPosition + 4 * i, Read32(actor + kMainPosition));
    }
}
// The slots that the new main sequence outranks are cleared: a slot with a name whose
// entry is gone, follows the main timing, or whose priority is below the minimum.
void ClearOutrankedSlots(GuestContext* ctx, uint32_t return_address) {
    const uint32_t actor = ctx->esi;
    for (uint32_t i = 0; i < 6; ++i) {
        if (Read32(actor + kSlotSequenceName + 4 * i) != 0) {
            const uint32_t entry = Read32(actor + kSlotSequence + 4 * i);
            if (entry == 0 || (Read8(entry + kFollowsMainByte) & 1) != 0 ||
                Read8(actor + kSlotMinPriority) > Read8(actor + kSlotPriority + i))
                CallThiscall(ctx, return_address, actor_slot_clear, actor, i);
        }
        YieldCheck(ctx);
    }
}
}  // namespace

static void float_state_update_large_body(GuestContext* ctx, int entry) {
    switch (entry) {
        case 1: goto key_mismatch_log;   // 0x512df: the log's arguments already pushed
        case 3: goto flags_update;       // 0x515f8
        case 4: goto second_max_argument; // 0x5174e: the vector length in st(0)
        case 5: goto mode15_call;        // 0x518d3
        default: break;
    }
    ctx->esp -= 8;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kSequenceSource) == 0) {
        CallCdecl(ctx, 0x5124f, output_device_logf, Read32(kSlotLogDevice), 0x23cea0, NameText(Stack(ctx, kMainArgN)));
        goto return_0;
    }
    SetStack(ctx, 0x10, 0);
    Push(ctx, ctx->esp + 0x10);
    Push(ctx, Stack(ctx, kMainArgN + 4));
    ctx->ecx = ctx->esi;
    Call(ctx, 0x512a3, VirtualTarget(ctx->esi, kSequenceFindSlot));
    ctx->edi = ctx->eax;
    ctx->ebx = Stack(ctx, 0x10);
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x512b9, output_device_logf, Read32(kSlotLogDevice), 0x23ce58, NameText(Stack(ctx, kMainArgN)));
        goto return_0;
    }
    // A non-zero D with the cell 0 reads the key and the priority at guest 0x4c and 0xa4.
    if (Read32(Read32(ctx->esi + kSequenceSource) + kSourceOwnerKey) != Read32(ctx->ebx + kOwnerKey)) {
        PushArgs(ctx, Read32(kSlotLogDevice), 0x23cdd8, NameText(Stack(ctx, kMainArgN)));
    key_mismatch_log:
        Call(ctx, 0x512e4, output_device_logf);
        ctx->esp += 12;
        goto return_0;
    }
    if (ctx->ebx != 0 && Read8(ctx->ebx + kSlotGroup) != 6) {
        PushArgs(ctx, Stack(ctx, kMainArgN), Stack(ctx, kMainArg5), Stack(ctx, kMainArg6), Stack(ctx, kMainArgP),
                 Stack(ctx, kMainArgR), Stack(ctx, kMainArgT), 0, Stack(ctx, kMainArgRepeat));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x51300, actor_slots_start_named);
        ctx->eax = 1;
        goto epilogue;
    }
    Write8(ctx->esi + kSlotMinPriority, Read8(ctx->ebx + kDefaultPriority));
    if (Stack(ctx, kMainArgRepeat) != 0) {
        Write32(ctx->esi + kPendingStart + 8, Stack(ctx, kMainArgR));
        Write32(ctx->esi + kPendingStart + 12, Stack(ctx, kMainArgT));
        Write32(ctx->esi + kPendingStart + 16, Stack(ctx, kMainArgP));
        Write32(ctx->esi + kPendingStart + 20, Stack(ctx, kMainArg5));
        Write8(ctx->esi + kPendingStart + 24, Read8(ctx->esp + kMainArg6));
        Write32(ctx->esi + kPendingStart + 28, Stack(ctx, kMainArgM));
        if ((Read32(ctx->esi + kSequenceFlags) & 0x100) != 0) {
            Write32(ctx->esi + kPendingStart + 4, Stack(ctx, kMainArgN));
            Write32(ctx->esi + kPendingStart, Read32(ctx->esi + kPendingStart) | 1);
            goto return_0;
        }
        if (Read32(ctx->esi + kMainSequenceName) == Stack(ctx, kMainArgN) &&
            (Read32(ctx->esi + kSequenceFlags) & 0x10) != 0) {
            ctx->ecx = ctx->esi;
            Call(ctx, 0x51394, float_fields_nonzero_test);
            if (ctx->eax != 0) {  // the repeat path: the running sequence repeats
                Write32(ctx->esi + kSequenceFlags, Read32(ctx->esi + kSequenceFlags) & ~0x8u);
                MainRates(ctx, ctx->esi, ctx->edi, ReadF32(ctx->esp + kMainArgR), ctx->esp + kMainArgM);
                IdleSlotsFollowMain(ctx, ctx->esi, ReadF64(kK1), 0);
                goto return_0;
            }
        }
    } else if ((Read32(ctx->esi + kSequenceFlags) & 0x100) != 0) {
        Write32(ctx->esi + kPendingStart + 4, Stack(ctx, kMainArgN));
        Write32(ctx->esi + kPendingStart, Read32(ctx->esi + kPendingStart) & ~1u);
        Write32(ctx->esi + kPendingStart + 8, Stack(ctx, kMainArgR));
        Write32(ctx->esi + kPendingStart + 12, Stack(ctx, kMainArgT));
        Write32(ctx->esi + kPendingStart + 16, Stack(ctx, kMainArgP));
        Write32(ctx->esi + kPendingStart + 20, Stack(ctx, kMainArg5));
        Write8(ctx->esi + kPendingStart + 24, Read8(ctx->esp + kMainArg6));
        goto return_0;
    }
    ClearOutrankedSlots(ctx, 0x51560);
    if (Read32(ctx->esi + kMainSequenceName) == 0) SetStack(ctx, kMainArgT, 0);
    Write32(ctx->esi + kPreviousMainSequence, Read32(ctx->esi + kMainSequence));
    Write32(ctx->esi + kMainSequence, ctx->ebx);
    Write32(ctx->esi + kMainSequenceName, Stack(ctx, kMainArgN));
    MainRates(ctx, ctx->esi, ctx->edi, ReadF32(ctx->esp + kMainArgR), ctx->esp + kMainArgM);
    WriteF32(ctx->esi + kMainLastPosition,
             static_cast<float>(double(ReadF32(kC)) - double(ReadF32(kC)) / DataSteps(ctx->edi)));
    ctx->eax = Read32(ctx->esi + kSequenceFlags) & ~0x28u;
    if (Read32(ctx->edi + kDataFlag) != 0) ctx->eax |= 0x20;
flags_update:  // 0x515f8: eax = the flags with bits 3 and 5 done
    ctx->eax &= ~0x10u;
    if (Stack(ctx, kMainArgRepeat) != 0) ctx->eax |= 0x10;
    Write32(ctx->esi + kSequenceFlags, ctx->eax);
    {
        const double steps = DataSteps(ctx->edi), t = ReadF32(ctx->esp + kMainArgT);
        const double z = ReadF32(kK0), q = ReadF32(kK3), c = ReadF32(kC);
        if (Equal(ctx, ReadF32(ctx->esi + kMainLastPosition), z)) {
            Write32(ctx->esi + kSequenceFlags, Read32(ctx->esi + kSequenceFlags) & ~0x20u);
            Write32(ctx->esi + kMainMinRate, 0);
            Write32(ctx->esi + kMainPrevRate, 0);
            if (AboveOf(ctx, t, z))
                WriteF32(ctx->esi + kMainChangeRate, static_cast<float>(c / t));
            else
                WriteF32(ctx->esi + kMainChangeRate, 10.0f);
            Write32(ctx->esi + kMainStartFraction, 0);
            Write32(ctx->esi + kMainRate, 0);
            WriteF32(ctx->esi + kMainPosition, static_cast<float>(q / steps));
            goto idle_slots;
        }
        if (!Equal(ctx, t, q) && !AboveOf(ctx, t, z)) {
            Write32(ctx->esi + kMainChangeRate, 0);
            if (Equal(ctx, ReadF32(ctx->esp + kMainArgP), z))
                WriteF32(ctx->esi + kMainPosition, 0.001f);
            else
                Write32(ctx->esi + kMainPosition, Stack(ctx, kMainArgP));
            goto idle_slots;
        }
        Write32(ctx->esi + kMainStartFraction, 0);
        WriteF32(ctx->esi + kMainPosition, static_cast<float>(q / steps));
        if (AboveOf(ctx, t, z)) {
            WriteF32(ctx->esi + kMainChangeRate, static_cast<float>(c / (steps * t)));
        } else if (AboveOf(ctx, ReadF32(ctx->esi + kMainPrevRate), z)) {
            Write32(ctx->esi + kMainChangeRate, Read32(ctx->esi + kMainPrevRate));
        } else if (BelowNotNan(ctx, ReadF32(ctx->esi + kMainPrevRate), z)) {
            ctx->ecx = ctx->esi + kActorVector;
            Call(ctx, 0x51749, vector3_length);
            goto second_max_argument;
        } else {
            WriteF32(ctx->esi + kMainChangeRate, static_cast<float>(c / (steps * double(ReadF32(kV)))));
        }
    }
    goto start_step;
second_max_argument:  // 0x5174e: taken to lie before the two products, the length alone in st(0)
    St(ctx, 0) = double(ReadF32(kK3)) * (double(ReadF32(ctx->esi + kMainPrevRate)) * St(ctx, 0));
    ctx->esp -= 4;
    FstpF32(ctx, ctx->esp);
    ctx->esp -= 4;
    WriteF32(ctx->esp, static_cast<float>(double(ReadF32(kK4)) * double(ReadF32(ctx->esi + kMainRate))));
    Call(ctx, 0x51775, float_max);
    ctx->esp += 8;
    FstpF32(ctx, ctx->esi + kMainChangeRate);
start_step:
    if (!Equal(ctx, ReadF32(ctx->esp + kMainArgP), ReadF32(kK0))) {
        const double steps = DataSteps(ctx->edi);
        ctx->esp -= 4;
        WriteF32(ctx->esp, static_cast<float>(steps * (double(ReadF32(ctx->esp + 4 + kMainArgP)) -
                                                       double(ReadF32(ctx->esi + kMainPosition)) *
                                                           double(ReadF32(ctx->esi + kMainChangeRate)))));
        Call(ctx, 0x517e0, math_round_to_int_runtime);
        ctx->esp += 4;
        ctx->ecx = Read32(ctx->edi + kDataSteps);
        if (S32(ctx->eax) >= S32(ctx->ecx)) {
            if ((Read32(ctx->esi + kSequenceFlags) & 0x10) == 0) {
                ctx->eax = ctx->ecx - 1;
            } else if (ctx->ecx == 0) {
                ctx->eax = 0;  // the remainder of a division by a step count of 0: defined as 0
            } else {
                ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
                Idiv32(ctx, 0x517fb, ctx->ecx);
                ctx->eax = ctx->edx;
            }
        }
        const double fraction = double(S32(ctx->eax)) / steps;
        if (BelowNotNan(ctx, fraction, ReadF32(kK0)))
            Write32(ctx->esi + kMainStartFraction, 0);
        else
            WriteF32(ctx->esi + kMainStartFraction, static_cast<float>(fraction));
    }
idle_slots:
    IdleSlotsFollowMain(ctx, ctx->esi, ReadF32(kK0));
    Write32(ctx->esi + kActorFlagWord, Read32(ctx->esi + kActorFlagWord) | 0x80);
    ctx->ebx = Read32(ctx->esi + kMainSequence);
    if (ctx->ebx != 0) {
        switch (Read8(ctx->ebx + kMovementKind)) {
            case 1:
                PushArgs(ctx, 15, 0);
                ctx->ecx = ctx->esi;
            mode15_call:  // 0x518d3: the call with ecx and the stack as given
                Call(ctx, 0x518d9, actor_set_movement_mode);
                break;
            case 3:
                CallThiscall(ctx, 0x518e7, actor_set_movement_mode, ctx->esi, 16, 0);
                break;
            case 2:
                CallThiscall(ctx, 0x518f5, actor_set_movement_mode, ctx->esi, 17, 0);
                break;
            default:
                break;
        }
    }
return_0:
    ctx->eax = 0;
epilogue:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 8;
    return Ret(ctx, 0x20);
}

// Repeat-path entry at the test of slot 4: esi = the actor.
static void float_state_update_large_repeat_tail(GuestContext* ctx) {
    IdleSlotsFollowMain(ctx, ctx->esi, ReadF64(kK1), 4);
    ctx->eax = 0;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 8;
    return Ret(ctx, 0x20);
}
}  // namespace guest

// this-call, ret 0x20: eax = 1 when the entry is
// limited to some playback slots and the request went to actor_slots_start_named, else 0.
// Arguments (N, f32 R, f32 t, f32 P, f32 argument 5, byte argument 6, f32 M, repeat). This
// is the main sequence start: the entry becomes the main sequence, or the request is
// deferred, or the running sequence only takes new rates (repeat).
GUEST_FUNCTION(0x51220, float_state_update_large) { float_state_update_large_body(ctx, 0); }
GUEST_ENTRY(0x512df, float_state_update_large_512df) { float_state_update_large_body(ctx, 1); }
// Decodes from inside an instruction that rejoin the repeat path's slot loop at a point
// not named.
GUEST_UNTRANSLATED_ENTRY(0x51402, float_state_update_large_51402);
GUEST_UNTRANSLATED_ENTRY(0x5140c, float_state_update_large_5140c);
GUEST_ENTRY(0x5148f, float_state_update_large_5148f) { float_state_update_large_repeat_tail(ctx); }
GUEST_ENTRY(0x515f8, float_state_update_large_515f8) { float_state_update_large_body(ctx, 3); }
GUEST_ENTRY(0x5174e, float_state_update_large_5174e) { float_state_update_large_body(ctx, 4); }
GUEST_ENTRY(0x518d3, float_state_update_large_518d3) { float_state_update_large_body(ctx, 5); }

// main_sequence_transition_start. Frame after the saves (the cell as a pushed local, esi,
// edi): the cell at [esp+8], N at [esp+0x10], t at [esp+0x14]. esi = the actor, edi = D,
// ebx is not used. Entry 1 (0x51a16) is the refusals' epilogue, entry 2 (0x51a47) the
// last two pops and the return with eax as given.
namespace guest {
static void main_sequence_transition_start_body(GuestContext* ctx, int entry) {
    uint32_t entry_object = 0;
    if (entry == 1) goto refuse;
    if (entry == 2) goto pops;
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    if ((Read32(ctx->esi + kSequenceFlags) & 0x100) != 0) {
        CallCdecl(ctx, 0x5195b, output_device_logf, Read32(kSlotLogDevice), 0x23d010, NameText(Stack(ctx, 0x10)));
        goto refuse;
    }
    SetStack(ctx, 8, 0);
    Push(ctx, ctx->esp + 8);
    Push(ctx, Stack(ctx, 0x14));
    ctx->ecx = ctx->esi;
    Call(ctx, 0x51979, VirtualTarget(ctx->esi, kSequenceFindSlot));
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x51994, output_device_logf, Read32(kSlotLogDevice), 0x23cfc8, NameText(Stack(ctx, 0x10)));
        goto refuse;
    }
    if (Read32(ctx->esi + kSequenceSource) == 0) {
        CallCdecl(ctx, 0x519b3, output_device_logf, Read32(kSlotLogDevice), 0x23cf70, NameText(Stack(ctx, 0x10)));
        goto refuse;
    }
    entry_object = Stack(ctx, 8);
    // A non-zero D with the cell 0 reads the key, the group and the priority at guest 0x4c,
    // 0x50 and 0xa4, as the main start does.
    if (Read32(Read32(ctx->esi + kSequenceSource) + kSourceOwnerKey) != Read32(entry_object + kOwnerKey)) {
        CallCdecl(ctx, 0x519d4, output_device_logf, Read32(kSlotLogDevice), 0x23cef0, NameText(Stack(ctx, 0x10)));
        goto refuse;
    }
    if (Read8(entry_object + kSlotGroup) != 6) {
        CallThiscall(ctx, 0x519fa, actor_slots_start_named_short, ctx->esi, Stack(ctx, 0x10), Stack(ctx, 0x14),
                     uint32_t{Read8(entry_object + kSlotGroup)}, uint32_t{Read8(entry_object + kDefaultPriority)});
        ctx->eax = 1;
        goto pops;
    }
    Write32(ctx->esi + kMainSequence, entry_object);
    Write32(ctx->esi + kSequenceFlags, Read32(ctx->esi + kSequenceFlags) & ~0x38u);
    Write32(ctx->esi + kMainSequenceName, Stack(ctx, 0x10));
    Write32(ctx->esi + kMainLastPosition, 0);
    Write32(ctx->esi + kMainMinRate, 0);
    Write32(ctx->esi + kMainRate, 0);
    Write32(ctx->esi + kMainPrevRate, 0);
    if (AboveOf(ctx, ReadF32(ctx->esp + 0x14), ReadF32(kK0))) {
        const double steps = DataSteps(ctx->edi);
        WriteF32(ctx->esi + kMainChangeRate,
                 static_cast<float>(double(ReadF32(kC)) / (double(ReadF32(ctx->esp + 0x14)) * steps)));
        WriteF32(ctx->esi + kMainPosition, static_cast<float>(double(ReadF32(kK3)) / steps));
    } else {
        Write32(ctx->esi + kMainChangeRate, 0);
        Write32(ctx->esi + kMainPosition, 0);
    }
    ClearOutrankedSlots(ctx, 0x51a35);
    for (uint32_t i = 0; i < 6; ++i)
        if (Read32(ctx->esi + kSlotSequenceName + 4 * i) == 0)
            Write32(ctx->esi + kSlotPosition + 4 * i, Read32(ctx->esi + kMainPosition));
    ctx->eax = 0;
    goto pops;
refuse:  // 0x51a16
    ctx->eax = 0;
pops:  // 0x51a47
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 8);
}
}  // namespace guest

// this-call (N, f32 change time t), ret 8: eax = 1 when the entry is limited to some slots
// and went to actor_slots_start_named_short, else 0. Makes N the main sequence with rate 0,
// its position moving to the start over t; refuses (one log line) while starts are deferred.
GUEST_FUNCTION(0x51930, main_sequence_transition_start) { main_sequence_transition_start_body(ctx, 0); }
GUEST_ENTRY(0x51a16, main_sequence_transition_start_51a16) { main_sequence_transition_start_body(ctx, 1); }
GUEST_ENTRY(0x51a47, main_sequence_transition_start_51a47) { main_sequence_transition_start_body(ctx, 2); }
