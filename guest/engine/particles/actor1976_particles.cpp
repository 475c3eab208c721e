// The particle emitter actor1976's own source file: the following of its attachment points;
// the particles' start: the linking of strand records into chains, the chain clear and the
// reset of a record, the random cone direction, the placement by spawn shape, the spawn with
// its solid and strand steps, and the child particles handed to a child emitter through the
// script event; the array routines of its stores (emptying, checked removal, the layout of
// the particle ring, strand points and vertex and index stores, the binding of the strand
// end points to level actors), the pool resize and the buffer release, the clean-up override
// and the strand end-point native; the three companion record classes that hold its vertex
// and index data (object56_d, object72_i, object72_m) with their array routines and
// serialisers; the set-up with its warm-up; the per-frame update with its four cases (free
// particles with collision, computed positions, strands, end points) and the closing bounds
// stage; and the class's registration and internal constructor at the end of the file.
//
// Guarded routines open the engine's guard frame with their own handler stub, through which
// their catch funclets are reached. The slots of these frames are chosen here: the caught
// text lies at [ebp-0x18] and the rethrown copy at [ebp-0x14], right below the saved esp,
// with a routine's own locals below them; the funclets that are longer than the plain one
// (placement, spawn, child particles) have their far slots below all the routine's locals.
// Return addresses are chosen inside each routine, after any of its secondary entries that
// come before the call.
//
// Where the game would write through a companion store that could not be made (address 0),
// the step is skipped; an actor without a level binds no end point; a chain of strand links
// that loops ends the walk that measures it; the update's overshoot reduction stops when the
// lifetime is not above the zero reference or a subtraction leaves the age unchanged; a
// division by a setting of 0 (the cursors' wraps at a ring size of 0, the ring step's places)
// skips the step that divides, with a log line, where the game would stop at the fault.
#include "guest/engine/particles/actor_native_frame.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/maths/frame_words.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/typed_record_arrays/object72_record.h"
#include "platform/log.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x115a0, dyn_array_empty);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11c90, dyn_array_empty_elem2);
GUEST_EXTERN(0x11cc0, dyn_array_remove_checked_elem2);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x13450, math_acos);
GUEST_EXTERN(0x133f0, math_exp);
GUEST_EXTERN(0x13420, math_pow);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x1bd60, vector3_cross);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1be80, vector3_add_assign);
GUEST_EXTERN(0x1bec0, vector3_sub_assign);
GUEST_EXTERN(0x1bf40, vector3_mul_assign);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x1c170, rotator_mul_scalar);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x21e60, float_clamp);
GUEST_EXTERN(0x2ddc0, rotator_scale);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x57d00, box_expanded_by);
GUEST_EXTERN(0x58ba0, dyn_array_remove_checked_elem96);
GUEST_EXTERN(0x58c20, dyn_array_remove_checked_elem12_b);
GUEST_EXTERN(0x59190, actor1976_construct);
GUEST_EXTERN(0x60ec0, box_reset);
GUEST_EXTERN(0x62a30, archive_serialize_vector);
GUEST_EXTERN(0x62d30, dyn_array_empty_elem12);
GUEST_EXTERN(0x644c0, dyn_array_append_slot_elem2);
GUEST_EXTERN(0x69330, object_flag392_update);
GUEST_EXTERN(0x695f0, actor_attached_frame_update);
GUEST_EXTERN(0x741c0, actor_release_owned_objects);
GUEST_EXTERN(0x7ceb0, indexed_table_lookup);
GUEST_EXTERN(0x946c0, object44_d_destroy);
GUEST_EXTERN(0xaa350, level_line_is_clear);
GUEST_EXTERN(0x94730, object60_destroy);
GUEST_EXTERN(0xbb4e0, actor1976_vector_helper);
GUEST_EXTERN(0xbb540, vector3_mirror_by_normal);
GUEST_EXTERN(0xbb5a0, actor1976_particle_space_origin);
GUEST_EXTERN(0xbb780, actor1976_emit_by_rate);
GUEST_EXTERN(0xbbd10, coords48_from_direction);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xe59a0, object44_serialize);
GUEST_EXTERN(0x104c70, dyn_array_remove_checked);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);
// This file's own routines that come before their definitions.
GUEST_EXTERN(0xbc730, actor1976_get_attach_point);
GUEST_EXTERN(0xbcb00, actor1976_init_linked_particle);
GUEST_EXTERN(0xbcdf0, actor1976_clear_particle_chain);
GUEST_EXTERN(0xbce50, actor1976_reset_particle);
GUEST_EXTERN(0xbcf20, dyn_array_empty_elem96);
GUEST_EXTERN(0xbcf40, random_cone_direction);
GUEST_EXTERN(0xbd090, dyn_array_empty_elem32);
GUEST_EXTERN(0xbf1c0, dyn_array_assign_elem2);
GUEST_EXTERN(0xbf220, object56_d_delete);
GUEST_EXTERN(0xbf240, object56_d_destroy);
GUEST_EXTERN(0xbf400, actor1976_script_particle_event);
GUEST_EXTERN(0xbfbb0, dyn_array44_serialize);
GUEST_EXTERN(0xbfcb0, element44_serialize);
GUEST_EXTERN(0xbfd20, dyn_array_new_elem44);
GUEST_EXTERN(0xbfd90, dyn_array_assign_elem44);
GUEST_EXTERN(0xbfe50, object72_i_destroy);
GUEST_EXTERN(0xbffa0, dyn_array32_serialize);
GUEST_EXTERN(0xc00c0, element32_serialize);
GUEST_EXTERN(0xc0140, dyn_array_new_elem32);
GUEST_EXTERN(0xc01a0, object72_m_destroy);

namespace guest {
namespace {
// ---- the actor's fields ----
constexpr uint32_t kNameIndex = 32, kFlags392 = 392, kLevel = 508;
constexpr uint32_t kKind = 1080, kMaxCount = 1084, kEmitterFlags = 1088, kLifetime = 1452, kEndPoints = 1612,
                   kCoarseCount = 1660, kFineCount = 1688, kSheets = 1692, kWarmUpFactor = 1704,
                   kWarmUpRate = 1708, kSpawnShape = 1712, kQuads = 1752, kAttachmentIndex = 1760,
                   kVerticesPer = 1800, kIndicesPer = 1804, kPrimitivesPer = 1808, kSheetsInUse = 1812,
                   kTotalWeight = 1816, kOptions = 1820, kStateFlags = 1836, kReleased = 1840, kPool = 1844,
                   kFinePoints = 1856, kCoarsePoints = 1868, kBoundActors = 1880, kCompanion72I = 1892,
                   kCompanion56D = 1896, kVertexStore = 1900, kIndexStore = 1904, kCursor = 1908,
                   kLiveCount = 1912, kAccumulator = 1916, kChangeFlags = 1948, kLastKind = 1952,
                   kLastSheets = 1956, kLastFine = 1960, kLastCoarse = 1964, kLastMaxCount = 1968;
constexpr uint32_t kSetUp = 1, kReleasedFlag = 2;  // +1836
constexpr uint32_t kHasStores = 2;                 // +1820
constexpr uint32_t kStrandKind = 2, kNamedEndPointKind = 5, kHighestKind = 6, kAttachmentShape = 4,
                   kRingShape = 3;
constexpr uint32_t kParticleBytes = 96, kFinePointBytes = 16, kCoarsePointBytes = 12, kEndPointBytes = 20;
constexpr uint32_t kEndPointWeight = 16;
constexpr uint32_t kLevelActors = 40, kLevelRenderHolder = 56, kRenderObject = 76, kActorMark = 512;
// The companions' arrays: object56_d's 16-bit values at +44, object72's elements at +60.
constexpr uint32_t kObjectField = 40, kValues = 44, kElementSize = 44, kWord48 = 48, kClassConstant = 52,
                   kStoreKind = 56, kElements = 60;
constexpr uint32_t kVertexBytes = 32, kIndexBytes = 2, kQuadCornerBytes = 44;
// Virtual slots of the actor (vtable offset / 4), of the render-side object and of a companion.
constexpr uint32_t kCompanionsMadeSlot = 17, kLayoutDoneSlot = 51, kStrandLayoutSlot = 52, kUpdateSlot = 54,
                   kReleaseBuffersSlot = 50, kAttachmentSlot = 60, kRenderForgetSlot = 97, kDeleteSlot = 3;
// Archive fields and slots.
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kArchiveTransferSlot = 1, kArchiveCountSlot = 5;
// Image data.
constexpr uint32_t kZeroReference = 0x22a038;  // f32
constexpr uint32_t kUnit = 0x22f1d4;           // f32
constexpr uint32_t kLayoutRows = 0xbd854;      // the kind's geometry row
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kGamePackage = 0x230498;
constexpr uint32_t kObject56DVtable = 0x24e728, kObject72IVtable = 0x24e7d8, kObject72MVtable = 0x24e888;

// The engine guard frame of the routines here: the caught and rethrown text words below the
// saved esp, the routine's own locals below them.
constexpr int32_t kCatchSlot = -0x18, kThrowSlot = -0x14;
constexpr uint32_t kGuardLocals = 12;

double F(uint32_t a) { return ReadF32(a); }

// eax:edx = the signed quotient and remainder of `value` by a setting (IDIV's). The game's
// settings never make the divisor 0; for one that does, what the step should do is not
// defined, and the game would stop at the divide fault: the step that divides is skipped
// instead (false), with a log line naming the actor and the setting.
// Skipped, eax:edx hold the dividend as CDQ leaves it.
bool DivideBySetting(GuestContext* ctx, uint32_t actor, uint32_t value, uint32_t divisor, const char* setting) {
    ctx->eax = value;
    ctx->edx = S32(value) < 0 ? 0xFFFFFFFFu : 0;
    if (divisor == 0) {
        LogLine("particle emitter 0x%08x: %s of 0; the step that divides by it is skipped", actor, setting);
        return false;
    }
    const SignedDivision q = IdivNoOverflow(value, divisor);
    ctx->eax = q.quotient;
    ctx->edx = q.remainder;
    return true;
}

// ---- array steps the routines carry in line ----
void Realloc(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t ret) {
    CallThiscall(ctx, ret, dyn_array_realloc, array, element_size);
}
// count = max = 0, the storage released.
void ReleaseStorage(GuestContext* ctx, uint32_t array, uint32_t element_size, uint32_t ret) {
    Write32(array + 4, 0);
    Write32(array + 8, 0);
    Realloc(ctx, array, element_size, ret);
}
// count = `count`; when that passes max, max = count and the storage follows exactly.
void SetCountExactly(GuestContext* ctx, uint32_t array, uint32_t count, uint32_t element_size, uint32_t ret) {
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, count);
        Realloc(ctx, array, element_size, ret);
    }
}
// count 0 and max n with the storage for them, then count += n (grown exactly when needed).
void SizeExactly(GuestContext* ctx, uint32_t array, uint32_t n, uint32_t element_size, uint32_t first_ret,
                 uint32_t grow_ret) {
    Write32(array + 4, 0);
    Write32(array + 8, n);
    Realloc(ctx, array, element_size, first_ret);
    SetCountExactly(ctx, array, Read32(array + 4) + n, element_size, grow_ret);
}

// this-call (slack), ret 4: count 0, max = slack, then on into dyn_array_realloc with the
// element size in the argument's place; its return is the routine's.
void EmptyToSlack(GuestContext* ctx, uint32_t element_size) {
    Write32(ctx->ecx + 4, 0);
    Write32(ctx->ecx + 8, Arg(ctx, 0));
    SetStack(ctx, 4, element_size);
    return TailCall(ctx, dyn_array_realloc);
}
// The compiled copies for 16-byte elements that the layout and the resize call lie in other
// source files whose addresses are not known here: they run as plain helpers of this unit
// over the shared bodies, with their calls returning where the helper was called.
void dyn_array_empty_elem16_helper(GuestContext* ctx) { EmptyToSlack(ctx, kFinePointBytes); }
constexpr uint32_t kRemove16Return = 0xbda2e;  // the resize's call of the 16-byte removal
constexpr CheckedRemoveSite kRemoveElem16{16, kRemove16Return, kRemove16Return, kRemove16Return, kRemove16Return};
void dyn_array_remove_checked_elem16_helper(GuestContext* ctx) {
    CheckedRemoveBody(ctx, kRemoveElem16, kRemoveFromStart);
}

// ---- end-point binding ----
struct BindReturns {
    uint32_t size, grow;
};
// The bound-actor array sized to the end points, then for each end point the first actor of
// the level's list (null entries skipped) whose word at `match` is the end point's name
// index, or 0. An actor without a level has no actors to bind.
void BindEndPoints(GuestContext* ctx, uint32_t a, uint32_t match, const BindReturns& r) {
    SizeExactly(ctx, a + kBoundActors, Read32(a + kEndPoints + 4), 4, r.size, r.grow);
    const uint32_t level = Read32(a + kLevel);
    for (uint32_t i = 0; S32(i) < S32(Read32(a + kEndPoints + 4)); ++i) {
        const uint32_t slot = Read32(a + kBoundActors) + 4 * i;
        const uint32_t name = Read32(Read32(a + kEndPoints) + kEndPointBytes * i);
        Write32(slot, 0);
        for (uint32_t j = 0; level != 0 && S32(j) < S32(Read32(level + kLevelActors + 4)); ++j) {
            const uint32_t actor = Read32(Read32(level + kLevelActors) + 4 * j);
            if (actor != 0 && Read32(actor + match) == name) {
                Write32(slot, actor);
                break;
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
}
// Kind 5: bound by name, and one fine point per end point.
struct NamedBindReturns {
    BindReturns bind, fine;
};
void BindEndPointsByName(GuestContext* ctx, uint32_t a, const NamedBindReturns& r) {
    BindEndPoints(ctx, a, kNameIndex, r.bind);
    SizeExactly(ctx, a + kFinePoints, Read32(a + kEndPoints + 4), kFinePointBytes, r.fine.size, r.fine.grow);
}

void SetParticleCounts(uint32_t a, uint32_t vertices, uint32_t indices, uint32_t primitives) {
    Write32(a + kVerticesPer, vertices);
    Write32(a + kIndicesPer, indices);
    Write32(a + kPrimitivesPer, primitives);
}

// ---- buffer layout ----
// esi = the actor, its esi and edi pushed. Entry 1 (0xbd609) decodes inside an instruction:
// its bytes hold int 0x89 at 0xbd60d, the console's fatal stop, after which it would join
// the pool's reallocation of the resize at the push of its element size (count and max 0).
void update_buffer_layout_body(GuestContext* ctx, int entry) {
    uint32_t a, s, kind, recorded, m, n, p, store;
    if (entry == 1) {
        GuestSoftwareInterrupt(ctx, 0xbd60d, 0x89);
        goto pool_realloc;
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    a = ctx->esi;
    CallThiscall(ctx, 0xbd3ab, object_flag392_update, a);
    if ((Read8(a + kFlags392) & 1) != 0) goto leave;
    s = Read8(a + kSheets);
    if (s == 0) s = 1;
    Write32(a + kSheetsInUse, s);
    kind = Read8(a + kKind);
    if (kind <= kHighestKind) {
        switch (uint32_t t = JumpTableTarget(kLayoutRows, kind)) {
            case 0xbd3f8: SetParticleCounts(a, 4, 6, 2); break;
            case 0xbd417: SetParticleCounts(a, 2, 2, 1); break;
            case 0xbd42a: {
                // The fine count as stored, before its clamp below.
                const uint32_t raw = Read32(a + kFineCount);
                SetParticleCounts(a, 2 * raw * s, 6 * (raw - 1) * s, 2 * (raw - 1) * s);
                break;
            }
            case 0xbd45d: {
                const uint32_t q = Read32(a + kQuads);
                SetParticleCounts(a, 4 * q, 6 * q, 2 * q);
                break;
            }
            case 0xbd485: SetParticleCounts(a, 1, 1, 1); break;
            case 0xbd497: break;
            default: FailJumpTable(ctx, 0xbd3f1, t);
        }
    }
    m = Read32(a + kFineCount);
    if (S32(m) < 3) m = 3;
    else if (S32(m) >= 100000) m = 100000;
    Write32(a + kFineCount, m);
    n = Read32(a + kCoarseCount);
    if (S32(n) < 3) n = 3;
    else if (S32(n) >= S32(m)) n = m;
    Write32(a + kCoarseCount, n);

    recorded = Read8(a + kLastKind);
    if ((recorded != kStrandKind && kind == kStrandKind) || s != Read32(a + kLastSheets) ||
        m != Read32(a + kLastFine) || n != Read32(a + kLastCoarse))
        goto resize;
    if (recorded == kStrandKind && kind != kStrandKind) {
        // The strand kind was left with the layout unchanged: its stores emptied.
        CallThiscall(ctx, 0xbd530, dyn_array_empty_elem16_helper, a + kFinePoints, 0u);
        CallThiscall(ctx, 0xbd540, dyn_array_empty_elem12, a + kCoarsePoints, 0u);
        CallThiscall(ctx, 0xbd54c, dyn_array_empty_elem96, a + kPool, 0u);
        if ((Read32(a + kStateFlags) & kSetUp) != 0) {
            if ((store = Read32(a + kVertexStore)) != 0)
                CallThiscall(ctx, 0xbd560, dyn_array_empty_elem32, store + kElements, 0u);
            if ((store = Read32(a + kIndexStore)) != 0)
                CallThiscall(ctx, 0xbd572, dyn_array_empty_elem2, store + kValues, 0u);
        }
        Write32(a + kLiveCount, 0);
        Write32(a + kCursor, 0);
    }
    goto by_kind;

resize:
    p = Read32(a + kMaxCount);
    SizeExactly(ctx, a + kFinePoints, m * p, kFinePointBytes, 0xbd5a0, 0xbd5b4);
    SizeExactly(ctx, a + kCoarsePoints, n * p, kCoarsePointBytes, 0xbd5d8, 0xbd5ec);
    Write32(a + kPool + 4, 0);
    Write32(a + kPool + 8, 0);
pool_realloc:  // 0xbd60f: esi = the actor, esi and edi pushed
    a = ctx->esi;
    Realloc(ctx, a + kPool, kParticleBytes, 0xbd61c);
    if ((Read32(a + kStateFlags) & kSetUp) != 0) {
        if ((store = Read32(a + kVertexStore)) != 0) ReleaseStorage(ctx, store + kElements, kVertexBytes, 0xbd63c);
        if ((store = Read32(a + kIndexStore)) != 0) ReleaseStorage(ctx, store + kValues, kIndexBytes, 0xbd65c);
    }
    Write32(a + kLiveCount, 0);
    Write32(a + kCursor, 0);

by_kind:
    kind = Read8(a + kKind);
    if (kind == kNamedEndPointKind) {
        BindEndPointsByName(ctx, a, {{0xbd690, 0xbd6a4}, {0xbd720, 0xbd734}});
    } else if (kind == kStrandKind) {
        Write32(a + kTotalWeight, 0);
        for (uint32_t i = 0; S32(i) < S32(Read32(a + kEndPoints + 4)); ++i) {
            const uint32_t point = Read32(a + kEndPoints) + kEndPointBytes * i;
            WriteF32(a + kTotalWeight, static_cast<float>(F(a + kTotalWeight) + F(point + kEndPointWeight)));
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0xbd780, VirtualTarget(a, kStrandLayoutSlot), a);
    }
    if (Read8(a + kSpawnShape) == kRingShape) Write32(a + kEmitterFlags, Read32(a + kEmitterFlags) | 1);
    if (Read32(a + kLastMaxCount) != Read32(a + kMaxCount)) Write32(a + kChangeFlags, Read32(a + kChangeFlags) | 1);
    CallThiscall(ctx, 0xbd7d0, VirtualTarget(a, kLayoutDoneSlot), a);
    Write8(a + kLastKind, Read8(a + kKind));
    Write32(a + kLastSheets, Read32(a + kSheetsInUse));
    Write32(a + kLastFine, Read32(a + kFineCount));
    Write32(a + kLastCoarse, Read32(a + kCoarseCount));
    Write32(a + kLastMaxCount, Read32(a + kMaxCount));
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---- pool resize ----
// esi = the actor, edi = x (the records dropped) in the shrink; ebx, esi and edi pushed.
// Entry 1 (0xbd9fa) is the vertex removal of the shrink: eax = its count, ecx = the vertex
// store object, to which the array offset is added.
void resize_particle_pool_body(GuestContext* ctx, int entry) {
    uint32_t a, p, c, l, store;
    if (entry == 1) goto vertex_removal;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    a = ctx->esi;
    if ((Read32(a + kStateFlags) & kSetUp) == 0) goto leave;
    p = Read32(a + kMaxCount);
    c = Read32(a + kPool + 4);
    if (S32(c) < S32(p)) {
        l = Read32(a + kLiveCount);
        Write32(a + kCursor, S32(l) < S32(c) ? l : c);
        CallThiscall(ctx, 0xbd8b0, dyn_array_add_zeroed, a + kPool, kParticleBytes, p - c, 1u);
        if ((Read8(a + kOptions) & kHasStores) != 0) {
            if ((store = Read32(a + kVertexStore)) != 0)
                SetCountExactly(ctx, store + kElements, Read32(a + kVerticesPer) * p, kVertexBytes, 0xbd8ec);
            if ((store = Read32(a + kIndexStore)) != 0)
                SetCountExactly(ctx, store + kValues, Read32(a + kIndicesPer) * p, kIndexBytes, 0xbd914);
        }
        if (Read8(a + kKind) == kStrandKind) {
            SetCountExactly(ctx, a + kFinePoints, Read32(a + kFineCount) * p, kFinePointBytes, 0xbd93c);
            SetCountExactly(ctx, a + kCoarsePoints, Read32(a + kCoarseCount) * p, kCoarsePointBytes, 0xbd964);
        }
    }
    if (!(S32(Read32(a + kLiveCount)) > S32(Read32(a + kMaxCount)))) goto leave;
    ctx->edi = Read32(a + kLiveCount) - Read32(a + kMaxCount);
    CallThiscall(ctx, 0xbd9a0, dyn_array_remove_checked_elem96, a + kPool, Read32(a + kPool + 4) - ctx->edi,
                 ctx->edi);
    if ((Read8(a + kOptions) & kHasStores) == 0) goto strand_points;
    ctx->ecx = Read32(a + kVertexStore);
    if (ctx->ecx == 0) goto index_removal;
    ctx->eax = ctx->edi * Read32(a + kVerticesPer);
vertex_removal:  // 0xbd9fa
    ctx->ecx += kElements;
    Push(ctx, ctx->eax);
    Push(ctx, 0);
    Call(ctx, 0xbda03, dyn_array_remove_checked);
index_removal:
    a = ctx->esi;
    if ((store = Read32(a + kIndexStore)) != 0)
        CallThiscall(ctx, 0xbda17, dyn_array_remove_checked_elem2, store + kValues, 0u,
                     ctx->edi * Read32(a + kIndicesPer));
strand_points:
    a = ctx->esi;
    if (Read8(a + kKind) == kStrandKind) {
        CallThiscall(ctx, kRemove16Return, dyn_array_remove_checked_elem16_helper, a + kFinePoints, 0u,
                     ctx->edi * Read32(a + kFineCount));
        CallThiscall(ctx, 0xbda45, dyn_array_remove_checked_elem12_b, a + kCoarsePoints, 0u,
                     ctx->edi * Read32(a + kCoarseCount));
    }
    Write32(a + kLiveCount, Read32(a + kMaxCount));
    // The remainder is signed: a negative cursor stays negative. A maximum of 0 (with live
    // records) leaves the cursor as it is (see DivideBySetting).
    if (DivideBySetting(ctx, a, Read32(a + kCursor), Read32(a + kMaxCount), "maximum particle count"))
        Write32(a + kCursor, ctx->edx);
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// ---- the companions' array routines and serialisers ----
// The 44-byte and 32-byte copies of the array serialiser: one body. esi = the archive, edi = the
// array, ebx = the element index; n at [ebp-0x1c]. The 32-byte copy empties the array in line
// (an element loop that does nothing, then count 0, max n and the reallocation), the 44-byte
// one through dyn_array_empty.
struct ArraySerializer {
    uint32_t entry, handler, element_size;
    bool empties_in_line;
    GuestFunction new_element, element_serialize;
    // entry + these: the byte counting, the loading count, the emptying, the new element, its
    // serialiser, then the saving count and each saved element.
    static constexpr uint32_t kReturns[7] = {0x37, 0x4f, 0x73, 0x84, 0x8d, 0xa8, 0xc6};
    uint32_t At(int call) const { return entry + kReturns[call]; }
};
constexpr int32_t kCountLocal = -0x1c;
// Entries of the 32-byte copy: the empty element loop (eax = its index), the push of the
// element size 32 of the emptying (count and max stored), its call (32 pushed), the head of
// the loading loop.
enum class SerializeFrom { kStart, kEmptyLoop, kEmptyPush, kEmptyCall, kLoadLoop };

void array_serialize_body(GuestContext* ctx, const ArraySerializer& r, SerializeFrom from) {
    switch (from) {
        case SerializeFrom::kStart: break;
        case SerializeFrom::kEmptyLoop: goto empty_loop;
        case SerializeFrom::kEmptyPush: goto empty_push;
        case SerializeFrom::kEmptyCall: goto empty_call;
        case SerializeFrom::kLoadLoop: goto load_loop;
    }
    GuardFrameEnter(ctx, r.handler, kGuardLocals + 4);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 12);
    SetTryState(ctx, 0);
    CallThiscall(ctx, r.At(0), VirtualTarget(ctx->esi, kArchiveCountSlot), ctx->esi,
                 Read32(ctx->edi + 4) * r.element_size, Read32(ctx->edi + 8) * r.element_size);
    if (Read32(ctx->esi + kArchiveLoading) != 0) {
        CallCdecl(ctx, r.At(1), archive_compact_index, ctx->esi, ctx->ebp + kCountLocal);
        if (!r.empties_in_line) {
            CallThiscall(ctx, r.At(2), dyn_array_empty, ctx->edi, r.element_size, Read32(ctx->ebp + kCountLocal));
            goto load_first;
        }
        ctx->eax = 0;
    empty_loop:  // the elements' destructors are empty: the loop only walks eax up to the count
        if (S32(ctx->eax) < S32(Read32(ctx->edi + 4))) ctx->eax = Read32(ctx->edi + 4);
        Write32(ctx->edi + 4, 0);
        Write32(ctx->edi + 8, Read32(ctx->ebp + kCountLocal));
    empty_push:
        Push(ctx, r.element_size);
    empty_call:
        ctx->ecx = ctx->edi;
        Call(ctx, r.At(2), dyn_array_realloc);
    load_first:
        ctx->ebx = 0;
    load_loop:
        while (S32(ctx->ebx) < S32(Read32(ctx->ebp + kCountLocal))) {
            CallCdecl(ctx, r.At(3), r.new_element, r.element_size, ctx->edi);
            CallCdecl(ctx, r.At(4), r.element_serialize, ctx->esi, ctx->eax);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    } else {
        CallCdecl(ctx, r.At(5), archive_compact_index, ctx->esi, ctx->edi + 4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4)); ctx->ebx += 1) {
            CallCdecl(ctx, r.At(6), r.element_serialize, ctx->esi, Read32(ctx->edi) + ctx->ebx * r.element_size);
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// object72_i's and object72_m's serialisers: this-call (archive), ret 4. esi = the object,
// edi = the archive. Only object72_i reads +48 again after its array for versions 73 and 74.
struct Object72Serializer {
    uint32_t entry, handler;
    GuestFunction array_serialize;
    bool reads_48_after;
    static constexpr uint32_t kReturns[6] = {0x1f, 0x37, 0x45, 0x53, 0x5f, 0x7d};
    uint32_t At(int call) const { return entry + kReturns[call]; }
};
void Transfer(GuestContext* ctx, uint32_t archive, uint32_t address, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveTransferSlot), archive, address, 4u);
}
void object72_serialize(GuestContext* ctx, const Object72Serializer& r) {
    GuardFrameEnter(ctx, r.handler, kGuardLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    CallThiscall(ctx, r.At(0), object44_serialize, ctx->esi, ctx->edi);
    if (S32(Read32(ctx->edi + kArchiveVersion)) > 74) {
        Transfer(ctx, ctx->edi, ctx->esi + kElementSize, r.At(1));
        Transfer(ctx, ctx->edi, ctx->esi + kWord48, r.At(2));
        Transfer(ctx, ctx->edi, ctx->esi + kClassConstant, r.At(3));
    }
    CallCdecl(ctx, r.At(4), r.array_serialize, ctx->edi, ctx->esi + kElements);
    const int32_t version = S32(Read32(ctx->edi + kArchiveVersion));
    if (r.reads_48_after && (version == 73 || version == 74)) Transfer(ctx, ctx->edi, ctx->esi + kWord48, r.At(5));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// cdecl (archive, element): eax = the archive. esi = the archive, edi = the element; the
// 4-byte words from `first` on, `count` of them, each returning 8 bytes after the last.
void ElementWords(GuestContext* ctx, uint32_t first, uint32_t count, uint32_t ret) {
    for (uint32_t k = 0; k < count; ++k) Transfer(ctx, ctx->esi, ctx->edi + first + 4 * k, ret + 8 * k);
}
void ElementEnter(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 12);
    ctx->edi = Stack(ctx, 16);
}
void ElementLeave(GuestContext* ctx) {
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// The companions built in place on memory that object_base_construct has made an object:
// object56_d's vtable and empty value array; object72_i's and object72_m's element size,
// class constant, +48 and +56 (0) and empty element array.
void BuildObject56D(uint32_t object) {
    Write32(object, kObject56DVtable);
    for (uint32_t k = 0; k < 12; k += 4) Write32(object + kValues + k, 0);
}
enum class Companion { k72M, k56D, k72I };
void BuildCompanion(GuestContext* ctx, Companion kind, uint32_t object, uint32_t ret) {
    CallThiscall(ctx, ret, object_base_construct, object);
    switch (kind) {
        case Companion::k72M: Object72Build(object, kObject72MVtable, kVertexBytes, 14); break;
        case Companion::k56D: BuildObject56D(object); break;
        case Companion::k72I: Object72Build(object, kObject72IVtable, kQuadCornerBytes, 4); break;
    }
}

// The object destructors: esi = this, pushed. The vtable back, the conditional destroy, the
// class's array, then the parent's destructor.
struct CompanionDestructor {
    uint32_t vtable, array;
    GuestFunction array_destroy, parent;
    uint32_t destroy_return, array_return, parent_return;
};
void CompanionDestroy(GuestContext* ctx, const CompanionDestructor& r) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, r.vtable);
    CallThiscall(ctx, r.destroy_return, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, r.array_return, r.array_destroy, ctx->esi + r.array);
    CallThiscall(ctx, r.parent_return, r.parent, ctx->esi);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// ---- set-up ----
struct CompanionRow {
    uint32_t field, name_text;
    ClassRef cls;
    Companion kind;
    uint32_t base;  // its calls return at base + 0x10, 0x22, 0x2a, 0x4d, 0x58
};
constexpr CompanionRow kCompanionRows[4] = {
    {kVertexStore, 0x24ea00, {0x448c5c, 0xe94b0, 0xe6b80, 0, kGamePackage}, Companion::k72M, 0xc0280},
    {kIndexStore, 0x24e9d8, {0x448c4c, 0xe8da0, 0xe5dd0, 0, kGamePackage}, Companion::k56D, 0xc02f0},
    {kCompanion72I, 0x24e9a4, {0x448c48, 0xe91f0, 0xe6740, 0, kGamePackage}, Companion::k72I, 0xc0360},
    {kCompanion56D, 0x24e974, {0x448c4c, 0xe8da0, 0xe5dd0, 0, kGamePackage}, Companion::k56D, 0xc03d0},
};
constexpr uint32_t kObjectFlags = 0x04000000;
// The set-up's frame: the name local, the warm-up's time, span and step below the catch slots.
constexpr int32_t kNameLocal = -0x1c, kTimeLocal = -0x20, kSpanLocal = -0x24, kStepLocal = -0x28;
constexpr uint32_t kSetupLocals = 0x1c;

// One companion: its name, its class (registered and linked on demand), the object made
// under the actor, built in place, into its field. `at_call`: from the object_allocate call,
// its seven arguments pushed.
void MakeCompanion(GuestContext* ctx, const CompanionRow& row, bool at_call) {
    if (!at_call) {
        CallThiscall(ctx, row.base + 0x10, name_find_or_add, ctx->ebp + kNameLocal, row.name_text, 1u);
        ClassGetInline(ctx, row.cls, row.base + 0x22, row.base + 0x2a);
        PushArgs(ctx, ctx->eax, ctx->esi, Read32(ctx->ebp + kNameLocal), kObjectFlags, 0u, Read32(kErrorDevice), 0u);
    }
    Call(ctx, row.base + 0x4d, object_allocate);
    ctx->esp += 28;
    if (ctx->eax != 0) {
        ctx->edi = ctx->eax;
        BuildCompanion(ctx, row.kind, ctx->edi, row.base + 0x58);
        ctx->eax = ctx->edi;
    }
    Write32(ctx->esi + row.field, ctx->eax);
}

// esi = the actor. Entry 1 (0xc03a8) is the third companion's object_allocate call.
void setup_body(GuestContext* ctx, int entry) {
    uint32_t object, rate;
    bool third_at_call = entry == 1;
    if (third_at_call) goto third;
    GuardFrameEnter(ctx, 0x1a1a60, kSetupLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    Write32(ctx->esi + kStateFlags, (Read32(ctx->esi + kStateFlags) & ~3u) | kSetUp);
    ctx->ebx = Read8(ctx->esi + kOptions);
    Write32(ctx->esi + kLiveCount, 0);
    Write32(ctx->esi + kAccumulator, kOneWord);
    Write32(ctx->esi + kCursor, 0);
    Write32(ctx->esi + kReleased, 0);
    if ((ctx->ebx & kHasStores) != 0) {
        MakeCompanion(ctx, kCompanionRows[0], false);
        MakeCompanion(ctx, kCompanionRows[1], false);
    third:
        MakeCompanion(ctx, kCompanionRows[2], third_at_call);
        MakeCompanion(ctx, kCompanionRows[3], false);
        // A companion that could not be made is left alone.
        if ((object = Read32(ctx->esi + kVertexStore)) != 0) Write8(object + kStoreKind, 1);
        if ((object = Read32(ctx->esi + kCompanion72I)) != 0) {
            Write8(object + kStoreKind, 2);
            SetCountExactly(ctx, object + kElements, Read32(object + kElements + 4) + 4, kQuadCornerBytes, 0xc0480);
        }
        if ((object = Read32(ctx->esi + kCompanion56D)) != 0) {
            SetCountExactly(ctx, object + kValues, Read32(object + kValues + 4) + 6, kIndexBytes, 0xc04a0);
            constexpr uint16_t kTwoTriangles[6] = {0, 1, 2, 2, 1, 3};
            for (uint32_t k = 0; k < 6; ++k) Write16(Read32(object + kValues) + 2 * k, kTwoTriangles[k]);
            Write32(object + kObjectField, Read32(object + kObjectField) + 1);
        }
    }
    CallThiscall(ctx, 0xc04c0, VirtualTarget(ctx->esi, kCompanionsMadeSlot), ctx->esi);
    if (S32(Read32(ctx->esi + kAttachmentIndex)) >= 0 && Read8(ctx->esi + kSpawnShape) != kAttachmentShape)
        CallThiscall(ctx, 0xc04e0, VirtualTarget(ctx->esi, kAttachmentSlot), ctx->esi, 0u);
    // The warm-up: the update run with the step K / rate for c, c + K, ... below the span.
    rate = Read32(ctx->esi + kWarmUpRate);
    if (rate != 0 && !(F(ctx->esi + kWarmUpFactor) == F(kZeroReference))) {
        WriteF32(ctx->ebp + kSpanLocal,
                 static_cast<float>(F(ctx->esi + kLifetime) * F(ctx->esi + kWarmUpFactor) * double(S32(rate))));
        WriteF32(ctx->ebp + kStepLocal, static_cast<float>(F(kUnit) / double(S32(rate))));
        Write32(ctx->ebp + kTimeLocal, Read32(kZeroReference));
        while (F(ctx->ebp + kTimeLocal) < F(ctx->ebp + kSpanLocal)) {
            Push(ctx, Read32(ctx->ebp + kStepLocal));
            ctx->ecx = ctx->esi;
            Call(ctx, 0xc0560, VirtualTarget(ctx->esi, kUpdateSlot));
            const double before = F(ctx->ebp + kTimeLocal);
            WriteF32(ctx->ebp + kTimeLocal, static_cast<float>(before + F(kUnit)));
            // A time that a step no longer moves would never reach the span: the warm-up
            // ends there instead of running for ever.
            if (!(F(ctx->ebp + kTimeLocal) > before)) break;
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// ---- the class ----
// The register that a ModR/M or SIB field names (the registration's stray decodes).
uint32_t RegisterByNumber(const GuestContext* ctx, uint32_t n) {
    constexpr uint32_t GuestContext::*kRegisters[8] = {&GuestContext::eax, &GuestContext::ecx, &GuestContext::edx,
                                                       &GuestContext::ebx, &GuestContext::esp, &GuestContext::ebp,
                                                       &GuestContext::esi, &GuestContext::edi};
    return ctx->*kRegisters[n & 7];
}
constexpr ClassRef kActor1976{0x448bb0, 0xc1e90, 0xbb5f0, 0, kGamePackage};
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kGamePackage};
constexpr ClassRow kActor1976Row{kActor1976, kActorBase, kRootClass, 1976, 0, 0x24ea2e, 0xc1e80,
                                 kNoStaticConstructor, 0x1a1a7b, 0x24e534, 20};
}  // namespace
}  // namespace guest

// ---- particles: attachment following, linking, placement, spawn and child particles ----
// Values that the descriptions name (a factor, a step, a random draw, a sine) are f32
// locals, rounded where they are kept; the expressions between them are formed in double
// and rounded where they are stored.
namespace guest {
namespace {
// The actor's fields.
constexpr uint32_t kFlags448 = 448, kMovementMode = 452, kLocation = 620, kRotation = 632,
                   kPreviousLocation = 648, kVelocity = 684, kFlags1012 = 1012, kRotationRate = 1028;
constexpr uint32_t kLocationOffset = 1180, kBaseVelocity = 1192, kAddedVelocity = 1204, kBaseSize = 1216,
                   kShapeVelocitySpan = 1228, kParticleVelocitySpan = 1252, kOffsetSpan = 1276,
                   kSizeSpans = 1300, kTurnByRotation = 1344, kBaseSpin = 1348, kSpinReversal = 1360,
                   kSpinSpan = 1372, kStartRotation = 1412, kYawSpan = 1424, kPitchSpan = 1432, kRollSpan = 1440,
                   kChildEmitter = 1604, kStrandLength = 1608, kEndPointMode = 1624, kCoarseSpan = 1636,
                   kFineSpan = 1664, kReuseChance = 1693, kLinkChance = 1694, kLinkFactor = 1695,
                   kChainDepth = 1696, kRadiusSpan = 1716, kRingMode = 1720, kFirstRadius = 1724,
                   kShapeAngle = 1728, kRadiusMin = 1732, kRadiusMax = 1736, kRadiusClamp = 1740,
                   kAngleStep = 1744, kAttachmentObject = 1768, kRotationOffset = 1776, kSpread = 1788,
                   kAttachmentFlags = 1792, kBounds = 1920, kBoundsValid = 1944, kChildCursor = 1972;
constexpr uint32_t kRelativePositions = 0x20, kResetSpawned = 0x40, kNoAddedVelocity = 1;  // +1088
constexpr uint32_t kKeepZSize = 0x1000;                                                   // +448
constexpr uint32_t kFollowRotation = 1, kAttachedFrames = 2;                              // +1792
// A particle record's fields and flags.
constexpr uint32_t kRecStart = 12, kRecVelocity = 24, kRecSize = 36, kRecAge = 48, kRecRotation = 52,
                   kRecPrevious = 52, kRecNext = 56, kRecSpin = 64, kRecHits = 76, kRecScaledSize = 80,
                   kRecFlags = 92;
constexpr uint32_t kInactive = 1, kFresh = 2, kSpawnedBefore = 4;
constexpr uint32_t kNoLink = 0xFFFFFFFF;
// Virtual slots (vtable offset / 4): the script event, the placement; the level's move.
constexpr uint32_t kScriptEventSlot = 4, kPlaceSlot = 56, kLevelMoveSlot = 36;
// Image data.
constexpr uint32_t kByteScale = 0x246a80;       // f32, the scale of the byte settings
constexpr uint32_t kNameEntries = 0x381030;     // the name table's entry array
constexpr uint32_t kFollowLogDevice = 0x2c2efc, kFollowLogFormat = 0x24e5a8;
constexpr uint32_t kParticleEventName = 0x448818;
constexpr uint32_t kActorFileText = 0x24e534;
constexpr uint32_t kPiWord = 0x40490FDB;        // pi in single precision, an immediate
constexpr uint32_t k360Word = 0x43B40000;       // 360.0, an immediate
constexpr uint32_t kFiveWord = 0x40A00000;      // 5.0, an immediate

// Record `index` of the actor's particle pool, unchecked: callers pass indices inside the ring.
uint32_t Record(uint32_t a, uint32_t index) { return Read32(a + kPool) + kParticleBytes * index; }
// The wide text of an object's name (its name index at +32).
uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + kNameIndex)) + 12; }
float Round32(double v) { return static_cast<float>(v); }
void Store3(uint32_t out, double x, double y, double z) {
    WriteF32(out, Round32(x));
    WriteF32(out + 4, Round32(y));
    WriteF32(out + 8, Round32(z));
}
void Zero3(uint32_t out) {
    for (uint32_t k = 0; k < 12; k += 4) Write32(out + k, 0);
}
double Dot(uint32_t a, uint32_t b) { return (F(a) * F(b) + F(a + 4) * F(b + 4)) + F(a + 8) * F(b + 8); }

// math_frand's value, popped from the x87 stack.
double Frand(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, math_frand);
    return FpuPop(ctx);
}
// A RandomSpan {first, second}: second + (first - second) x r.
double SpanValue(uint32_t span, double r) { return F(span + 4) + (F(span) - F(span + 4)) * r; }
// One rotation word scaled by a span's draw and truncated: trunc(word x draw), the product
// in double (the spawn and the child particle name its factors in either order).
void ScaleRotation(GuestContext* ctx, uint32_t word, uint32_t span, uint32_t draw_ret, uint32_t trunc_ret) {
    const double drawn = SpanValue(span, Frand(ctx, draw_ret));
    Write32(word, CallFtol(ctx, trunc_ret, crt_ftol, double(S32(Read32(word))) * drawn));
}
// A cdecl maths routine of one f32 argument, its x87 result popped.
double MathOf(GuestContext* ctx, GuestFunction f, float x, uint32_t ret) {
    Push(ctx, F32Word(x));
    Call(ctx, ret, f);
    ctx->esp += 4;
    return FpuPop(ctx);
}
// out = base + a draw of the span triple (drawn into `drawn` first).
void BasePlusDraw(GuestContext* ctx, uint32_t out, uint32_t base, uint32_t span3, uint32_t drawn, uint32_t ret) {
    CallThiscall(ctx, ret, actor1976_vector_helper, span3, drawn);
    Store3(out, F(base) + F(drawn), F(base + 4) + F(drawn + 4), F(base + 8) + F(drawn + 8));
}
// A local of the routine's frame-pointer frame.
uint32_t FrameLocal(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
[[noreturn]] void AssertFails(GuestContext* ctx, uint32_t expression, uint32_t line, uint32_t ret) {
    CallCdecl(ctx, ret, guest_assert_fail, expression, kActorFileText, line);
    // tree-check assert-then-stop: the assertion report does not return to the asserting routine
    Unreachable(ctx, ret);
}

// ---- attachment following ----
// get_attach_point's frame: the two points below the catch slots. esi = the actor, edi =
// out, ebx = the slot.
constexpr int32_t kPoint0 = -0x24, kPoint1 = -0x30;
constexpr uint32_t kAttachLocals = 0x24;
// Entry 1 (0xbc798) decodes from the last byte of the instruction before the points' set-up:
// an addition to memory and a clearing of al (the addition's operands are not known: taken
// as add [eax], al), then the loop head with the frame complete, esi = the actor and edi =
// out.
void get_attach_point_body(GuestContext* ctx, int entry) {
    uint32_t a, index, object, point;
    // The description stores f nowhere: it stays at x87 precision.
    double f;
    if (entry == 1) {
        Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
        SetLo8(ctx->eax, 0);
        goto points;
    }
    GuardFrameEnter(ctx, 0x1a1920, kAttachLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    a = ctx->esi;
    CopyWords(ctx->edi, a + kLocation, 3);
    ctx->eax = 0;
    if (Read32(a + kAttachmentObject) == 0) goto leave;
    if (Read32(a + kAttachmentObject + 4) == 0) Write32(a + kAttachmentObject + 4, Read32(a + kAttachmentObject));
points:
    a = ctx->esi;
    for (ctx->ebx = 0; ctx->ebx < 2; ++ctx->ebx) {
        index = Read32(a + kAttachmentIndex + 4 * ctx->ebx);
        if (S32(index) < 0) break;
        object = Read32(a + kAttachmentObject + 4 * ctx->ebx);
        if (object == 0) AssertFails(ctx, 0x24e51c, 1513, 0xbc7c4);
        point = ctx->ebp + static_cast<uint32_t>(ctx->ebx == 0 ? kPoint0 : kPoint1);
        if ((Read8(a + kAttachmentFlags) & kAttachedFrames) != 0)
            CallThiscall(ctx, 0xbc7e2, actor_attached_frame_update, object, index, point);
        else
            CallThiscall(ctx, 0xbc7f5, indexed_table_lookup, object, index, point, 1u);
        if (ctx->eax == 0) break;
        YieldCheck(ctx);
    }
    if (ctx->ebx == 0) {
        ctx->eax = 0;
    } else if (ctx->ebx == 1) {
        CopyWords(ctx->edi, ctx->ebp + kPoint0, 3);
        ctx->eax = 1;
    } else {
        const double drawn = Frand(ctx, 0xbc82a);
        f = drawn * F(a + kSpread);
        const uint32_t p0 = ctx->ebp + kPoint0, p1 = ctx->ebp + kPoint1;
        Store3(ctx->edi, F(p0) + (F(p1) - F(p0)) * f, F(p0 + 4) + (F(p1 + 4) - F(p0 + 4)) * f,
               F(p0 + 8) + (F(p1 + 8) - F(p0 + 8)) * f);
        ctx->eax = 1;
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// follow_attach_point's frame: the point, the old location and the velocity factor k below
// the catch slots. esi = the actor.
constexpr int32_t kFollowPoint = -0x24, kFollowOld = -0x30, kFollowFactor = -0x34;
constexpr uint32_t kFollowLocals = 0x28;
// Entry 1 (0xbca33) is the velocity's z component: the frame complete, esi = the actor, the
// old location and k in their locals.
void follow_attach_point_body(GuestContext* ctx, int entry) {
    uint32_t a, object, level, point, old;
    if (entry == 1) goto velocity_z;
    GuardFrameEnter(ctx, 0x1a1930, kFollowLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    a = ctx->esi;
    if (Read32(a + kAttachmentObject) == 0) goto leave;
    if (Read8(a + kMovementMode) != 0) {
        CallCdecl(ctx, 0xbc96c, output_device_logf, Read32(kFollowLogDevice), kFollowLogFormat, NameText(a));
        CallThiscall(ctx, 0xbc978, actor_set_movement_mode, a, 0u, 0u);
    }
    point = ctx->ebp + kFollowPoint;
    old = ctx->ebp + kFollowOld;
    CallThiscall(ctx, 0xbc986, actor1976_get_attach_point, a, point);
    CopyWords(old, a + kLocation, 3);
    level = Read32(a + kLevel);
    CallThiscall(ctx, 0xbc9c4, VirtualTarget(level, kLevelMoveSlot), level, a, Read32(point), Read32(point + 4),
                 Read32(point + 8), 0u, 0u);
    CopyWords(a + kPreviousLocation, old, 3);
    // Not above the zero reference, or not a number: no velocity.
    if (!(F(ctx->ebp + 8) > F(kZeroReference))) {
        Zero3(a + kVelocity);
        goto rotation;
    }
    WriteF32(ctx->ebp + kFollowFactor, Round32(F(kUnit) / F(ctx->ebp + 8)));
    for (uint32_t k = 0; k < 8; k += 4)
        WriteF32(a + kVelocity + k, Round32((F(a + kLocation + k) - F(old + k)) * F(ctx->ebp + kFollowFactor)));
velocity_z:
    a = ctx->esi;
    WriteF32(a + kVelocity + 8, Round32((F(a + kLocation + 8) - F(ctx->ebp + kFollowOld + 8)) *
                                        F(ctx->ebp + kFollowFactor)));
rotation:
    a = ctx->esi;
    if ((Read8(a + kAttachmentFlags) & kFollowRotation) != 0) {
        object = Read32(a + kAttachmentObject);
        for (uint32_t k = 0; k < 12; k += 4)
            Write32(a + kRotation + k, Read32(object + kRotation + k) + Read32(a + kRotationOffset + k));
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// ---- linking ----
// init_linked_particle's frame below the catch slots: the strand frame, the random vector,
// its turned copy and its unit vector, and the record's speed. ebx = the actor, edi = the
// record; esi = the strand frame from its construction on (coords48_from_direction writes
// the frame that esi names).
constexpr int32_t kLinkFrame = -0x4c, kLinkRandom = -0x58, kLinkTurned = -0x64, kLinkUnit = -0x70,
                  kLinkSpeed = -0x74;
constexpr uint32_t kLinkLocals = 0x68;
void init_linked_particle(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x1a1940, kLinkLocals);
    ctx->ebx = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t a = ctx->ebx, index = Read32(ctx->ebp + 8);
    if (Read8(a + kKind) != kStrandKind) AssertFails(ctx, 0x24e634, 1614, 0xbcb3d);
    ctx->edi = Record(a, index);
    const uint32_t rec = ctx->edi;
    Write32(rec + kRecPrevious, kNoLink);
    Write32(rec + kRecNext, kNoLink);
    // The draws are stored nowhere: they stay at x87 precision.
    const double r1 = Frand(ctx, 0xbcb5b);
    WriteF32(rec + kRecSize,
             Round32(((F(a + kSizeSpans) - F(a + kSizeSpans + 4)) * r1 + F(a + kBaseSize)) + F(a + kSizeSpans + 4)));
    Write32(rec + kRecSize + 4, kOneWord);
    const double r2 = Frand(ctx, 0xbcb89);
    WriteF32(rec + kRecSize + 8, Round32(((F(a + kSizeSpans + 16) - F(a + kSizeSpans + 20)) * r2 +
                                          F(a + kBaseSize + 8)) + F(a + kSizeSpans + 20)));
    const double r3 = Frand(ctx, 0xbcbb0);
    if (double(Read8(a + kLinkChance)) * F(kByteScale) < r3) goto leave;
    {
        const uint32_t live = Read32(a + kLiveCount);
        uint32_t p = index - 1;
        if (S32(p) < 0) p = live - 1;
        if (S32(p) < 0 || p == index) goto leave;
        const uint32_t parent = Record(a, p);
        if (Read32(parent + kRecNext) != kNoLink || F(parent + kRecSize) == F(kZeroReference)) goto leave;
        // The parent's chain, walked back along the previous links. Each link names a live
        // record, so a walk that follows more links than there are live records has met a
        // record twice: its links form a loop that the walk would follow for ever, and the
        // record joins no such chain.
        uint32_t depth = 1;
        for (uint32_t link = Read32(parent + kRecPrevious); link != kNoLink;
             link = Read32(Record(a, link) + kRecPrevious)) {
            if (!(S32(link) >= 0 && S32(link) < S32(Read32(a + kLiveCount)))) AssertFails(ctx, 0x24e610, 1635, 0xbcc1f);
            ++depth;
            if (S32(depth - 1) > S32(Read32(a + kLiveCount))) goto leave;
            YieldCheck(ctx);
        }
        if (S32(depth) > S32(Read8(a + kChainDepth))) goto leave;
        Write32(rec + kRecPrevious, p);
        Write32(parent + kRecNext, index);
        // The middle fine point of the parent's strand, and the strand's direction there.
        const uint32_t m_count = Read32(a + kFineCount);
        const uint32_t middle = Read32(a + kFinePoints) +
                                kFinePointBytes * (p * m_count + static_cast<uint32_t>(S32(m_count) / 2));
        CopyWords(rec, middle, 3);
        const uint32_t after = middle + kFinePointBytes, before = middle - kFinePointBytes;
        Push(ctx, F32Word(F(after + 8) - F(before + 8)));
        Push(ctx, F32Word(F(after + 4) - F(before + 4)));
        Push(ctx, F32Word(F(after) - F(before)));
        ctx->esi = ctx->ebp + kLinkFrame;
        Call(ctx, 0xbcc9b, coords48_from_direction);
        ctx->esp += 12;
        CallThiscall(ctx, 0xbcca6, vector3_length, rec + kRecVelocity);
        WriteF32(ctx->ebp + kLinkSpeed, Round32(FpuPop(ctx)));
        const uint32_t random = ctx->ebp + kLinkRandom, turned = ctx->ebp + kLinkTurned, unit = ctx->ebp + kLinkUnit;
        CallThiscall(ctx, 0xbccb7, actor1976_vector_helper, a + kOffsetSpan, random);
        CallThiscall(ctx, 0xbccc9, vector3_transform_direction_by_coords48_assign, random, turned, ctx->esi);
        CallThiscall(ctx, 0xbccd7, vector3_length_normalize, turned, unit);
        const double speed = F(ctx->ebp + kLinkSpeed);
        Store3(rec + kRecVelocity, F(unit) * speed, F(unit + 4) * speed, F(unit + 8) * speed);
        WriteF32(rec + kRecSize + 4,
                 Round32(double(Read8(a + kLinkFactor)) * F(kByteScale) * F(Record(a, p) + kRecSize + 4)));
    }
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (out), ret 4: eax = 1 when an attachment point resolved, else 0; out = the one
// point, a random point on the segment between the two, or the location.
GUEST_FUNCTION(0xbc730, actor1976_get_attach_point) { get_attach_point_body(ctx, 0); }
GUEST_ENTRY(0xbc798, actor1976_get_attach_point_bc798) { get_attach_point_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xbc89f, actor1976_get_attach_point_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbc8b3, actor1976_get_attach_point_unwind_funclet, 0x24e4d0);

// this-call (time step), ret 4: the actor moved by its level onto its attachment point, the
// velocity from the displacement, the rotation of the first attachment object on request.
GUEST_FUNCTION(0xbc910, actor1976_follow_attach_point) { follow_attach_point_body(ctx, 0); }
GUEST_ENTRY(0xbca33, actor1976_follow_attach_point_bca33) { follow_attach_point_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xbcaca, actor1976_follow_attach_point_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbcade, actor1976_follow_attach_point_unwind_funclet, 0x24e568);

// this-call (index, a word not read), ret 8: a strand record's size drawn and, by chance
// and within the chain depth, the record linked behind the record before it, starting at
// the middle of the parent's strand and heading off around its direction.
GUEST_FUNCTION(0xbcb00, actor1976_init_linked_particle) { init_linked_particle(ctx); }
GUEST_RETHROW_FUNCLET(0xbcdbf, actor1976_init_linked_particle_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbcdd3, actor1976_init_linked_particle_unwind_funclet, 0x24e5e8);

// this-call (index or -1), ret 4: the size x of each record along the next links zeroed,
// up to a spent record, -1 or an index at or above the live count.
GUEST_FUNCTION(0xbcdf0, actor1976_clear_particle_chain) {
    const uint32_t a = ctx->ecx;
    for (uint32_t j = Arg(ctx, 0); j != kNoLink && S32(j) < S32(Read32(a + kLiveCount));) {
        const uint32_t rec = Record(a, j);
        if (F(rec + kRecSize) == F(kZeroReference)) break;
        Write32(rec + kRecSize, 0);
        j = Read32(rec + kRecNext);
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// this-call (index), ret 4: the record inactive, its scaled size, size and velocity zeroed.
GUEST_FUNCTION(0xbce50, actor1976_reset_particle) {
    const uint32_t rec = Record(ctx->ecx, Arg(ctx, 0));
    Write32(rec + kRecFlags, Read32(rec + kRecFlags) | kInactive);
    Zero3(rec + kRecScaledSize);
    Zero3(rec + kRecSize);
    Zero3(rec + kRecVelocity);
    return Ret(ctx, 4);
}

// cdecl (out, half angle): eax = out, a random direction within the cone about the x axis.
// The angle scaled, limited to [0, pi) (pi above, and for a NaN); theta from the cosine's
// range, phi a random turn; the sines and cosines taken sin theta, cos phi, sin phi, cos theta.
GUEST_FUNCTION(0xbcf40, random_cone_direction) {
    const uint32_t out = Arg(ctx, 0);
    // The description stores the scaled angle nowhere but as the cosine's argument: it is
    // compared at x87 precision and rounded where it is pushed.
    double a = F(ctx->esp + 8) * F(0x24e654);
    if (a < ReadF32(kZeroReference))
        a = 0.0;
    else if (!(a < ReadF32(0x24e650)))
        a = __builtin_bit_cast(float, kPiWord);
    const double cos_a = MathOf(ctx, math_cos, Round32(a), 0xbcf8b);
    // c and sin theta are stored nowhere: they stay at x87 precision.
    const double c = F(kUnit) - cos_a;
    const double cos_draw = Frand(ctx, 0xbcf95);
    const float theta = Round32(MathOf(ctx, math_acos, Round32(F(kUnit) - cos_draw * c), 0xbcfb0));
    const double turn_draw = Frand(ctx, 0xbcfb9);
    const float phi = Round32(turn_draw * ReadF64(0x23dfd0));
    const double sin_theta = MathOf(ctx, math_sin, theta, 0xbcfd3);
    WriteF32(out + 8, Round32(MathOf(ctx, math_cos, phi, 0xbcfdf) * sin_theta));
    WriteF32(out + 4, Round32(MathOf(ctx, math_sin, phi, 0xbcff0) * sin_theta));
    WriteF32(out, Round32(MathOf(ctx, math_cos, theta, 0xbcffc)));
    ctx->eax = out;
    return Ret(ctx);
}

// ---- placement ----
namespace guest {
namespace {
constexpr uint32_t kConeShape = 1, kHighestShape = 5;
constexpr uint32_t kShapeTable = 0xbe36c;
// place_particle's frame: the actor kept for the name funclet, the rotation and its wound-back
// part, the turning frame, the shape's frame (also the attachment's turned copy), the cone
// direction, the cross product and the z axis, the yaw rotator, a draw, the offset o, a
// transformed copy and the scratch result of the additions; the caught text below them all.
// esi = the actor, edi = the record.
constexpr int32_t kPlaceThrowSlot = -0x14, kPlaceActor = -0x18, kPlaceRotation = -0x24, kPlaceWound = -0x30,
                  kPlaceTurn = -0x60, kPlaceShapeFrame = -0x90, kPlaceCone = -0x9c, kPlaceCross = -0xa8,
                  kPlaceZAxis = -0xb4, kPlaceYaw = -0xc0, kPlaceDraw = -0xcc, kPlaceOffset = -0xd8,
                  kPlaceTemp = -0xe4, kPlaceScratch = -0xf0, kPlaceCatchSlot = -0xf4;
constexpr uint32_t kPlaceLocals = 0xe8;
constexpr uint32_t kPlaceName = 0x24e6a0, kPlaceLineFormat = 0x24e688;

// v += other, through vector3_add_assign (its copy of the sum goes to the scratch local).
void AddAssign(GuestContext* ctx, uint32_t v, uint32_t other, uint32_t ret) {
    CallThiscall(ctx, ret, vector3_add_assign, v, FrameLocal(ctx, kPlaceScratch), other);
}
// v = the frame's turn of v (through a transformed copy).
void TurnInPlace(GuestContext* ctx, uint32_t frame, uint32_t v, uint32_t ret) {
    const uint32_t temp = FrameLocal(ctx, kPlaceTemp);
    CallCdecl(ctx, ret, vector3_transform_direction_by_coords48, frame, v, temp);
    CopyWords(v, temp, 3);
}

void place_particle(GuestContext* ctx) {
    uint32_t a, index, rec, shape, frame, yaw, mode, m, count, position, k;
    float t, r, angle;
    // The ring step's step, radius and density are stored nowhere by the description (only the
    // angle is): they stay at x87 precision.
    double step, radius, density;
    GuardFrameEnter(ctx, 0x1a1960, kPlaceLocals);
    ctx->esi = ctx->ecx;
    Write32(FrameLocal(ctx, kPlaceActor), ctx->esi);
    SetTryState(ctx, 0);
    a = ctx->esi;
    index = Read32(ctx->ebp + 8);
    t = ReadF32(ctx->ebp + 12);
    ctx->edi = rec = Record(a, index);
    Zero3(rec);
    Zero3(rec + kRecVelocity);
    CopyWords(FrameLocal(ctx, kPlaceRotation), a + kRotation, 3);
    if ((Read32(a + kFlags1012) & 0x60) == 0x20) {
        // Wound back by the rotation rate over the time.
        CallCdecl(ctx, 0xbdb35, rotator_scale, FrameLocal(ctx, kPlaceWound), Read32(ctx->ebp + 12), a + kRotationRate);
        for (uint32_t c = 0; c < 12; c += 4)
            Write32(FrameLocal(ctx, kPlaceRotation) + c,
                    Read32(FrameLocal(ctx, kPlaceRotation) + c) - Read32(FrameLocal(ctx, kPlaceWound) + c));
    }
    shape = Read8(a + kSpawnShape);
    frame = FrameLocal(ctx, kPlaceShapeFrame);
    if (shape > kHighestShape) goto shaped;
    switch (uint32_t target = JumpTableTarget(kShapeTable, shape)) {
        case 0xbdba7: goto box_step;
        case 0xbdc3d: goto disc_step;
        case 0xbe039: goto ring_step;
        case 0xbe1a5: goto attachment_step;
        default: FailJumpTable(ctx, 0xbdba0, target);
    }

box_step:
    BasePlusDraw(ctx, rec, a + kLocationOffset, a + kOffsetSpan, FrameLocal(ctx, kPlaceDraw), 0xbdbc4);
    BasePlusDraw(ctx, rec + kRecVelocity, a + kBaseVelocity, a + kShapeVelocitySpan, FrameLocal(ctx, kPlaceDraw),
                 0xbdc0f);
    goto shaped;

disc_step:
    if (F(a + kShapeAngle) == F(kZeroReference)) Write32(a + kShapeAngle, k360Word);
    CopyWords(frame, kIdentityFrame, 12);
    if (shape == kConeShape) {
        const uint32_t cone = FrameLocal(ctx, kPlaceCone), cross = FrameLocal(ctx, kPlaceCross),
                       z_axis = FrameLocal(ctx, kPlaceZAxis);
        CallCdecl(ctx, 0xbdc7a, random_cone_direction, cone, Read32(a + kShapeAngle));
        CopyWords(frame + 12, cone, 3);
        Write32(z_axis, 0);
        Write32(z_axis + 4, 0);
        Write32(z_axis + 8, kOneWord);
        CallThiscall(ctx, 0xbdcb8, vector3_cross, cone, cross, z_axis);
        CallThiscall(ctx, 0xbdcc7, vector3_length_normalize, cross, frame + 24);
        CallThiscall(ctx, 0xbdcdd, vector3_cross, cone, frame + 36, frame + 24);
    } else {
        if (Read32(a + kAngleStep) != 0) {
            // The two integers' product first.
            yaw = CallFtol(ctx, 0xbdd0d, crt_ftol, F(0x24e6c4) * double(S32(Read32(a + kAngleStep) * index)));
        } else {
            const double drawn = Frand(ctx, 0xbdd1c);
            yaw = CallFtol(ctx, 0xbdd3a, crt_ftol, (F(a + kShapeAngle) * (drawn - ReadF64(0x2311c8))) * ReadF64(0x24e6c8));
        }
        const uint32_t rotator = FrameLocal(ctx, kPlaceYaw);
        Write32(rotator, 0);
        Write32(rotator + 4, yaw);
        Write32(rotator + 8, 0);
        CallThiscall(ctx, 0xbdd6c, coords48_rotate_yaw_pitch_roll, frame, rotator);
    }
    r = Round32(SpanValue(a + kRadiusSpan, Frand(ctx, 0xbdd80)));
    WriteF32(rec, r);
    Write32(rec + 4, 0);
    Write32(rec + 8, 0);
    if ((Read8(a + kRadiusClamp) & 1) != 0 && shape != kConeShape) {
        CallCdecl(ctx, 0xbddcd, float_clamp, Read32(rec), Read32(a + kRadiusMin), Read32(a + kRadiusMax));
        WriteF32(rec, Round32(FpuPop(ctx)));
    }
    TurnInPlace(ctx, frame, rec, 0xbddf1);
    BasePlusDraw(ctx, FrameLocal(ctx, kPlaceOffset), a + kLocationOffset, a + kOffsetSpan,
                 FrameLocal(ctx, kPlaceDraw), 0xbde14);
    AddAssign(ctx, rec, FrameLocal(ctx, kPlaceOffset), 0xbde5c);
    BasePlusDraw(ctx, rec + kRecVelocity, a + kBaseVelocity, a + kShapeVelocitySpan, FrameLocal(ctx, kPlaceDraw),
                 0xbde7a);
    if (shape != kRingShape) TurnInPlace(ctx, frame, rec + kRecVelocity, 0xbdecf);
    goto shaped;

ring_step:
    // Rings about the z axis; the index chooses the ring and the place on it.
    step = F(a + kShapeAngle) - F(a + kFirstRadius);
    mode = CallFtol(ctx, 0xbe051, crt_ftol, F(a + kRingMode));
    if ((mode & 1) == 0) {
        m = CallFtol(ctx, 0xbe062, crt_ftol, F(a + kRadiusSpan));
        // A ring of no places (m = 0) has no place for the particle: its location is the
        // offset alone.
        if (!DivideBySetting(ctx, a, index, m, "particles per ring")) goto ring_offset;
        position = ctx->edx;
        radius = F(a + kFirstRadius) + step * double(S32(ctx->eax));
        count = m;
    } else {
        // Rings filled in proportion to their radius. The game's settings keep the density
        // and the step positive, so the search ends. With other settings a ring of no places
        // whose next ring's density times radius is the same (a density or step of 0, a NaN)
        // would keep the search going for ever, so it stops there; a ring of no places that
        // it ends on has no place for the particle, whose location is then the offset alone.
        density = F(a + kRadiusSpan) / F(a + kFirstRadius);
        radius = ReadF32(a + kFirstRadius);
        count = CallFtol(ctx, 0xbe0b2, crt_ftol, double(density) * radius);
        for (k = index; S32(k) >= S32(count);) {
            k -= count;
            const double places = double(density) * radius;
            radius = radius + step;
            const double next_places = double(density) * radius;
            const bool stuck = S32(count) <= 0 && !(next_places > places) && !(next_places < places);
            count = CallFtol(ctx, 0xbe0e4, crt_ftol, next_places);
            YieldCheck(ctx);
            if (stuck) break;
        }
        if (!DivideBySetting(ctx, a, k, count, "ring places")) goto ring_offset;
        position = ctx->edx;
    }
    // tree-check f32-rounding-unstored: the angle is computed in double precision, stored as f32, and the spiral
    // and the location read it
    angle = Round32(ReadF64(0x23dfd0) * (double(S32(position)) / double(S32(count))));
    if ((mode & 2) != 0) radius = radius + step * (angle * ReadF64(0x2311b8));
    WriteF32(rec, Round32(radius * MathOf(ctx, math_cos, angle, 0xbe14a)));
    WriteF32(rec + 4, Round32(radius * MathOf(ctx, math_sin, angle, 0xbe15e)));
    Write32(rec + 8, 0);
ring_offset:
    BasePlusDraw(ctx, FrameLocal(ctx, kPlaceOffset), a + kLocationOffset, a + kOffsetSpan,
                 FrameLocal(ctx, kPlaceDraw), 0xbe16b);
    AddAssign(ctx, rec, FrameLocal(ctx, kPlaceOffset), 0xbe17a);
    BasePlusDraw(ctx, rec + kRecVelocity, a + kBaseVelocity, a + kShapeVelocitySpan, FrameLocal(ctx, kPlaceDraw),
                 0xbe194);
    goto shaped;

attachment_step:
    if ((Read32(a + kFlags448) & kKeepZSize) == 0) {
        if (Read32(a + kAttachmentObject) != 0) {
            const uint32_t point = FrameLocal(ctx, kPlaceTemp);
            CallThiscall(ctx, 0xbe1c6, actor1976_get_attach_point, a, point);
            CallThiscall(ctx, 0xbe1d8, vector3_sub_assign, point, rec, a + kLocation);
        }
    } else {
        Zero3(rec);
        WriteF32(rec + kRecSize + 8, Round32(Frand(ctx, 0xbe1f0)));
    }
    BasePlusDraw(ctx, FrameLocal(ctx, kPlaceOffset), a + kLocationOffset, a + kOffsetSpan, FrameLocal(ctx, kPlaceDraw),
                 0xbe214);
    if ((Read8(a + kTurnByRotation) & 1) != 0) {
        CallThiscall(ctx, 0xbe26d, coords48_rotated_copy, kIdentityFrame, frame, FrameLocal(ctx, kPlaceRotation));
        CallThiscall(ctx, 0xbe280, vector3_transform_direction_by_coords48_assign, FrameLocal(ctx, kPlaceOffset),
                     FrameLocal(ctx, kPlaceTemp), frame);
        CopyWords(FrameLocal(ctx, kPlaceOffset), FrameLocal(ctx, kPlaceTemp), 3);
    }
    AddAssign(ctx, rec, FrameLocal(ctx, kPlaceOffset), 0xbe292);
    BasePlusDraw(ctx, rec + kRecVelocity, a + kBaseVelocity, a + kShapeVelocitySpan, FrameLocal(ctx, kPlaceDraw),
                 0xbe2ac);

shaped:
    a = ctx->esi;
    rec = ctx->edi;
    if ((Read8(a + kEmitterFlags) & kNoAddedVelocity) == 0) AddAssign(ctx, rec + kRecVelocity, a + kAddedVelocity, 0xbdee9);
    CallThiscall(ctx, 0xbdefb, actor1976_vector_helper, a + kParticleVelocitySpan, FrameLocal(ctx, kPlaceDraw));
    AddAssign(ctx, rec + kRecVelocity, FrameLocal(ctx, kPlaceDraw), 0xbdf0c);
    if ((Read8(a + kTurnByRotation) & 1) != 0) {
        const uint32_t turn = FrameLocal(ctx, kPlaceTurn);
        CopyWords(turn, kIdentityFrame, 12);
        CallThiscall(ctx, 0xbdf32, coords48_rotate_yaw_pitch_roll, turn, FrameLocal(ctx, kPlaceRotation));
        if (shape != kAttachmentShape) TurnInPlace(ctx, turn, rec, 0xbdf4f);
        TurnInPlace(ctx, turn, rec + kRecVelocity, 0xbdf6b);
    }
    if ((Read8(a + kEmitterFlags) & kRelativePositions) == 0 && (Read32(a + kFlags448) & kKeepZSize) == 0) {
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(rec + c, Round32(F(rec + c) + (F(a + kLocation + c) - F(a + kVelocity + c) * t)));
    }
    CopyWords(rec + kRecStart, rec, 3);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (index, time), ret 8: the record's start location by the spawn shape, its start
// velocity, both turned by the actor's rotation on request, the location moved into world
// space unless the emitter works in local positions.
GUEST_FUNCTION(0xbdaa0, actor1976_place_particle) { place_particle(ctx); }
GUEST_RETHROW_FUNCLET(0xbe30a, actor1976_place_particle_rethrow_funclet, kPlaceCatchSlot, kPlaceThrowSlot, eax, ecx,
                      0xbe321);
// The name funclet adds the object line: the actor's name, the index, the particle count and
// the spawn shape, formatted by the routine's line text; then the rethrow.
GUEST_FUNCTION(0xbe321, actor1976_place_particle_unwind_funclet) {
    GuardAppendName(ctx, 0xbe321, kPlaceName, error_history_append_unwind);
    ctx->esp += 8;
    const uint32_t a = Read32(FrameLocal(ctx, kPlaceActor));
    PushArgs(ctx, kPlaceLineFormat, NameText(a), Read32(ctx->ebp + 8), Read32(a + kPool + 4), Read8(a + kSpawnShape));
    Call(ctx, 0xbe35d, error_history_append_unwind);
    ctx->esp += 12;
    GuardRethrowInFlight(ctx, 0xbe36c, guest_cxx_throw);
}

// ---- spawn ----
namespace guest {
namespace {
constexpr uint32_t kKindSteps = 0xbf0c0, kStepTable = 0xbf0b8, kEndPointRules = 0xbf0c8;
constexpr uint32_t kHighestEndPointMode = 3;
// spawn_particle's frame: the local origin O, the end offset E, the end point P, the strand
// frame, a draw, its turn c, a temporary, the turn g of a fine point's draw; the rethrown
// and the caught text below them all. esi = the actor, edi = the record, ebx = the index;
// esi names the strand frame around its construction.
constexpr int32_t kSpawnOrigin = -0x1c, kSpawnEnd = -0x28, kSpawnPoint = -0x34, kSpawnFrame = -0x64,
                  kSpawnDraw = -0x70, kSpawnTurned = -0x7c, kSpawnTemp = -0x88, kSpawnFineTurn = -0x94,
                  kSpawnThrowSlot = -0x98, kSpawnCatchSlot = -0x9c;
constexpr uint32_t kSpawnLocals = 0x90;

// Entry 1 (0xbe497) is the solid step's draw of the yaw factor, entry 2 (0xbe680) decodes
// from the last two bytes of the load of the base spin's z (the zero top of its
// displacement: add [eax], al) and joins at the addition of the random spin's z, which st(0)
// takes as the base spin's z; entry 3 (0xbe7df), the return of reset_particle's call, is
// the epilogue. Each with the frame complete, esi = the actor, edi = the record, ebx = the
// index, the random spin in its local.
void spawn_particle_body(GuestContext* ctx, int entry) {
    uint32_t a, rec, index, kind, mode, pick, n_coarse, m_fine, coarse, fine, k;
    bool reuse, fixed;
    // The strand step's description stores all its arithmetic as f32 but u and f: the
    // weighted choice's target and running sum and the point steps are f32 locals.
    float target, sum, step_f, step_c;
    // The size increment is stored nowhere by the description: x87 precision.
    double s;
    double u, f, whole;
    switch (entry) {
        case 1: goto yaw_draw;
        case 2: goto spin_z;
        case 3: goto epilogue;
        default: break;
    }
    GuardFrameEnter(ctx, 0x1a1970, kSpawnLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    a = ctx->esi;
    ctx->ebx = index = Read32(ctx->ebp + 8);
    ctx->edi = rec = Record(a, index);
    Write32(rec + kRecFlags, (Read32(rec + kRecFlags) | kFresh) & ~kInactive);
    Write32(rec + kRecAge, Read32(ctx->ebp + 12));
    kind = Read8(a + kKind);
    if (kind > kHighestKind) goto stepped;
    switch (uint32_t target_step = JumpTableTarget(kStepTable, Read8(kKindSteps + kind))) {
        case 0xbe429: goto solid_step;
        case 0xbe7f2: goto strand_step;
        default: FailJumpTable(ctx, 0xbe422, target_step);
    }

solid_step:
    CallThiscall(ctx, 0xbe43e, VirtualTarget(a, kPlaceSlot), a, index, Read32(ctx->ebp + 12));
    Write32(rec + kRecHits, 0);
    CopyWords(rec + kRecRotation, a + kStartRotation, 3);
yaw_draw:
    a = ctx->esi;
    rec = ctx->edi;
    ScaleRotation(ctx, rec + kRecRotation + 4, a + kYawSpan, 0xbe4a3, 0xbe4c0);
    ScaleRotation(ctx, rec + kRecRotation, a + kPitchSpan, 0xbe4d3, 0xbe4f0);
    ScaleRotation(ctx, rec + kRecRotation + 8, a + kRollSpan, 0xbe503, 0xbe520);
    s = SpanValue(a + kSizeSpans, Frand(ctx, 0xbe533));
    WriteF32(rec + kRecSize, Round32(F(a + kBaseSize) + s));
    WriteF32(rec + kRecSize + 4, Round32(F(a + kBaseSize + 4) + s));
    if ((Read32(a + kFlags448) & kKeepZSize) == 0) WriteF32(rec + kRecSize + 8, Round32(F(a + kBaseSize + 8) + s));
    CopyWords(rec + kRecScaledSize, rec + kRecSize, 3);
    CallThiscall(ctx, 0xbe5f0, actor1976_vector_helper, a + kSpinSpan, FrameLocal(ctx, kSpawnDraw));
    WriteF32(rec + kRecSpin, Round32(F(a + kBaseSpin) + F(FrameLocal(ctx, kSpawnDraw))));
    WriteF32(rec + kRecSpin + 4, Round32(F(a + kBaseSpin + 4) + F(FrameLocal(ctx, kSpawnDraw) + 4)));
    FpuPush(ctx, F(a + kBaseSpin + 8));
    goto spin_z_add;
spin_z:
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
spin_z_add:
    a = ctx->esi;
    rec = ctx->edi;
    WriteF32(rec + kRecSpin + 8, Round32(FpuPop(ctx) + F(FrameLocal(ctx, kSpawnDraw) + 8)));
    for (uint32_t c = 0; c < 12; c += 4) {
        // The draw is stored nowhere: it is compared at x87 precision.
        const double r = Frand(ctx, 0xbe6a0 + 2 * c);
        if (F(a + kSpinReversal + c) > r) WriteF32(rec + kRecSpin + c, Round32(F(rec + kRecSpin + c) * F(0x23120c)));
    }
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(rec + kRecSpin + c, Round32(F(rec + kRecSpin + c) * F(0x2311c0)));
    goto stepped;

strand_step:
    CallThiscall(ctx, 0xbe801, actor1976_particle_space_origin, a, FrameLocal(ctx, kSpawnOrigin));
    reuse = false;
    fixed = false;
    Zero3(FrameLocal(ctx, kSpawnEnd));
    Zero3(FrameLocal(ctx, kSpawnPoint));
    if (Read8(a + kKind) == kStrandKind && (Read32(rec + kRecFlags) & kSpawnedBefore) != 0 &&
        F(rec + kRecSize) > F(kZeroReference)) {
        // The draw is stored nowhere: it is compared at x87 precision.
        const double r = Frand(ctx, 0xbe84b);
        // Strictly greater: a draw equal to the chance does not reuse the strand.
        if (double(Read8(a + kReuseChance)) * F(kByteScale) > r) {
            reuse = true;
            goto end_point;
        }
    }
    if ((Read32(rec + kRecFlags) & kSpawnedBefore) != 0)
        CallThiscall(ctx, 0xbe87d, actor1976_clear_particle_chain, a, index);
    Zero3(rec + kRecSize);
    Zero3(rec + kRecScaledSize);
    CallThiscall(ctx, 0xbe8b1, VirtualTarget(a, kPlaceSlot), a, index, Read32(ctx->ebp + 12));
    CallThiscall(ctx, 0xbe8c1, actor1976_init_linked_particle, a, index, Read32(ctx->ebp + 12));
end_point:
    s = ReadF32(rec + kRecSize + 4);
    pick = kNoLink;
    mode = Read8(a + kEndPointMode);
    // The weighted choice of an end point.
    if (!(F(a + kTotalWeight) == F(kZeroReference)) && (mode == 2 || mode == 3)) {
        const double drawn = Frand(ctx, 0xbe90b);
        // tree-check f32-rounding-unstored: the strand step's arithmetic is stored as f32, all but u and f
        target = Round32(drawn * F(a + kTotalWeight));
        sum = ReadF32(kZeroReference);
        for (uint32_t i = 0; S32(i) < S32(Read32(a + kEndPoints + 4)); ++i) {
            const double weight = F(Read32(a + kEndPoints) + kEndPointBytes * i + kEndPointWeight);
            if (sum < target && sum + weight >= target) {
                pick = i;
                break;
            }
            // tree-check f32-rounding-unstored: the strand step's arithmetic is stored as f32, all but u and f
            sum = Round32(sum + weight);
            YieldCheck(ctx);
        }
    }
    if (mode <= kHighestEndPointMode) {
        const uint32_t end = FrameLocal(ctx, kSpawnEnd), point = FrameLocal(ctx, kSpawnPoint),
                       temp = FrameLocal(ctx, kSpawnTemp);
        switch (uint32_t rule = JumpTableTarget(kEndPointRules, mode)) {
            case 0xbe9fb:  // the lifetime rule
                CallCdecl(ctx, 0xbea1d, vector3_scalar_mul, temp, Read32(a + kLifetime), rec + kRecVelocity);
                Store3(end, s * F(temp), s * F(temp + 4), s * F(temp + 8));
                break;
            case 0xbea53:  // the length rule
                CallThiscall(ctx, 0xbea5b, vector3_safe_normal, rec + kRecVelocity);
                CallCdecl(ctx, 0xbea73, vector3_scalar_mul, temp, Read32(a + kStrandLength), rec + kRecVelocity);
                Store3(end, s * F(temp), s * F(temp + 4), s * F(temp + 8));
                break;
            case 0xbeac6:  // the offset rule
                fixed = true;
                if (pick != kNoLink) {
                    const uint32_t offset = Read32(a + kEndPoints) + kEndPointBytes * pick + 4;
                    CallThiscall(ctx, 0xbeaf9, vector3_add, a + kLocation, temp, offset);
                    CallThiscall(ctx, 0xbeb0c, vector3_sub, temp, end, rec);
                    CopyWords(point, temp, 3);
                }
                break;
            case 0xbeb50:  // the bound-actor rule
                fixed = true;
                if (pick != kNoLink) {
                    const uint32_t bound = Read32(Read32(a + kBoundActors) + 4 * pick);
                    if (bound != 0) {
                        CallThiscall(ctx, 0xbeb8a, vector3_sub, bound + kLocation, end, rec);
                        CopyWords(point, bound + kLocation, 3);
                    }
                }
                break;
            default: FailJumpTable(ctx, 0xbe9e4, rule);
        }
    }
    CallThiscall(ctx, 0xbebc0, vector3_sub, FrameLocal(ctx, kSpawnPoint), FrameLocal(ctx, kSpawnTemp),
                 FrameLocal(ctx, kSpawnOrigin));
    CopyWords(FrameLocal(ctx, kSpawnPoint), FrameLocal(ctx, kSpawnTemp), 3);
    n_coarse = Read32(a + kCoarseCount);
    m_fine = Read32(a + kFineCount);
    coarse = Read32(a + kCoarsePoints) + kCoarsePointBytes * (index * n_coarse);
    fine = Read32(a + kFinePoints) + kFinePointBytes * (index * m_fine);
    if (reuse) {
        // The strand kept: from the first to the last of its coarse points.
        const uint32_t last = coarse + kCoarsePointBytes * (n_coarse - 1);
        CopyWords(FrameLocal(ctx, kSpawnPoint), last, 3);
        CallThiscall(ctx, 0xbec0c, vector3_sub, last, FrameLocal(ctx, kSpawnEnd), coarse);
        fixed = true;
    }
    {
        const uint32_t end = FrameLocal(ctx, kSpawnEnd);
        Push(ctx, ctx->esi);
        Push(ctx, Read32(end + 8));
        Push(ctx, Read32(end + 4));
        Push(ctx, Read32(end));
        ctx->esi = FrameLocal(ctx, kSpawnFrame);
        Call(ctx, 0xbec3b, coords48_from_direction);
        ctx->esp += 12;
        ctx->esi = Pop(ctx);
    }
    // The layout keeps N and M at 3 or more (the steps divide by at least 2, and the last
    // segment of the fine points starts inside the particle's coarse points).
    // tree-check f32-rounding-unstored: the strand step's arithmetic is stored as f32, all but u and f
    step_f = Round32(F(kUnit) / double(S32(m_fine - 1)));
    // tree-check f32-rounding-unstored: the strand step's arithmetic is stored as f32, all but u and f
    step_c = Round32(F(kUnit) / double(S32(n_coarse - 1)));
    CopyWords(coarse, rec, 3);
    for (uint32_t i = 1; S32(i) < S32(n_coarse); ++i) {
        if (!reuse) {
            const uint32_t drawn = FrameLocal(ctx, kSpawnDraw), turned = FrameLocal(ctx, kSpawnTurned),
                           end = FrameLocal(ctx, kSpawnEnd), point = coarse + kCoarsePointBytes * i;
            CallThiscall(ctx, 0xbecb2, actor1976_vector_helper, a + kCoarseSpan, drawn);
            CallCdecl(ctx, 0xbecc6, vector3_transform_direction_by_coords48, FrameLocal(ctx, kSpawnFrame), drawn,
                      turned);
            for (uint32_t c = 0; c < 12; c += 4)
                WriteF32(point + c, Round32((F(rec + c) + step_c * (F(end + c) * double(S32(i)))) + s * F(turned + c)));
        }
        YieldCheck(ctx);
    }
    if (fixed) CopyWords(coarse + kCoarsePointBytes * (n_coarse - 1), FrameLocal(ctx, kSpawnPoint), 3);
    CopyWords(fine, coarse, 3);
    Write32(fine + 12, 0);
    for (uint32_t j = 1; S32(j) < S32(m_fine); ++j) {
        const uint32_t point = fine + kFinePointBytes * j, frame = FrameLocal(ctx, kSpawnFrame),
                       drawn = FrameLocal(ctx, kSpawnDraw), turned = FrameLocal(ctx, kSpawnFineTurn);
        const double t_j = step_f * double(S32(j));
        WriteF32(point + 12, Round32(t_j));
        // The runtime's split of the double into its integer and fraction parts, done here:
        // the runtime routine has no entry of its own in the dispatch table. The integer part
        // becomes k through the runtime's conversion.
        u = double(S32(n_coarse - 1)) * t_j;
        f = __builtin_modf(u, &whole);
        k = CallFtol(ctx, 0xbed4a, crt_ftol, whole);
        if (k == n_coarse - 1) {
            k = n_coarse - 2;
            f += ReadF64(0x22f438);
        }
        CallThiscall(ctx, 0xbed6e, actor1976_vector_helper, a + kFineSpan, drawn);
        Store3(turned, Dot(drawn, frame + 12), Dot(drawn, frame + 24), Dot(drawn, frame + 36));
        const uint32_t from = coarse + kCoarsePointBytes * k, to = from + kCoarsePointBytes;
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(point + c, Round32((F(from + c) + f * (F(to + c) - F(from + c))) + s * F(turned + c)));
        YieldCheck(ctx);
    }
    if (fixed) CopyWords(fine + kFinePointBytes * (m_fine - 1), FrameLocal(ctx, kSpawnPoint), 3);

stepped:
    a = ctx->esi;
    rec = ctx->edi;
    Write32(rec + kRecFlags, Read32(rec + kRecFlags) | kSpawnedBefore);
    if ((Read8(a + kEmitterFlags) & kResetSpawned) != 0)
        CallThiscall(ctx, 0xbe7df, actor1976_reset_particle, a, ctx->ebx);
epilogue:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (index, start age), ret 8: the record fresh with its age; the kind's step (the
// solid step: placement, rotation, size and spin; the strand step: a strand of coarse and
// fine points from the particle to its end point); the record marked spawned, and reset
// when the emitter asks for it.
GUEST_FUNCTION(0xbe390, actor1976_spawn_particle) { spawn_particle_body(ctx, 0); }
GUEST_ENTRY(0xbe497, actor1976_spawn_particle_be497) { spawn_particle_body(ctx, 1); }
GUEST_ENTRY(0xbe680, actor1976_spawn_particle_be680) { spawn_particle_body(ctx, 2); }
GUEST_ENTRY(0xbe7df, actor1976_spawn_particle_be7df) { spawn_particle_body(ctx, 3); }
GUEST_RETHROW_FUNCLET(0xbf080, actor1976_spawn_particle_rethrow_funclet, kSpawnCatchSlot, kSpawnThrowSlot, eax, ecx,
                      0xbf09d);
GUEST_UNWIND_FUNCLET(0xbf09d, actor1976_spawn_particle_unwind_funclet, 0x24e6d0);

// ---- child particles ----
namespace guest {
namespace {
// spawn_child_particle's frame: the new record, the two random velocities and the grown box
// below the rethrow slot; the caught text below them. esi = this, edi = the child emitter.
constexpr int32_t kChildRecord = -0x78, kChildFirstDraw = -0x84, kChildSecondDraw = -0x90, kChildGrownBox = -0xac,
                  kChildCatchSlot = -0xb0;
constexpr uint32_t kChildLocals = 0xa4;
constexpr uint32_t kChildBoxGrowth = kFiveWord;

// Entry 1 (0xbfa09) is the copy of the grown box: the frame complete, esi = this, edi = the
// child emitter, the grown box in its local.
void spawn_child_particle_body(GuestContext* ctx, int entry) {
    uint32_t a, child, k, source, pair, fresh, stored, room;
    bool box_valid;
    double s;  // the size increment, stored nowhere by the description
    if (entry == 1) goto grown_copy;
    GuardFrameEnter(ctx, 0x1a19d0, kChildLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    a = ctx->esi;
    if (Read32(a + kChildEmitter) == 0) AssertFails(ctx, 0x24e7bc, 1689, 0xbf6e2);
    ctx->edi = child = Read32(a + kChildEmitter);
    if (S32(Read32(a + kChildCursor)) > S32(Read32(child + kLiveCount)))
        Write32(a + kChildCursor, Read32(child + kLiveCount));
    k = Read32(a + kChildCursor);
    if (Read32(child + kPool) == 0) goto leave;
    fresh = FrameLocal(ctx, kChildRecord);
    pair = Read32(ctx->ebp + 12);
    source = Record(a, Read32(ctx->ebp + 8));
    Store3(fresh, F(pair + 20) + F(pair + 8), F(pair + 24) + F(pair + 12), F(pair + 28) + F(pair + 16));
    CopyWords(fresh + kRecStart, source + kRecStart, 3);
    Write32(fresh + kRecAge, Read32(ctx->ebp + 16));
    s = SpanValue(child + kSizeSpans, Frand(ctx, 0xbf757));
    Store3(fresh + kRecSize, F(child + kBaseSize) + s, F(child + kBaseSize + 4) + s, F(child + kBaseSize + 8) + s);
    Write32(fresh + kRecHits, 0);
    CopyWords(fresh + kRecScaledSize, fresh + kRecSize, 3);
    // The spin rate and the flag bits besides inactive and fresh get no value of their
    // own: they are zero when the script sees the record.
    Zero3(fresh + kRecSpin);
    Write32(fresh + kRecFlags, kFresh);
    CopyWords(fresh + kRecRotation, child + kStartRotation, 3);
    ScaleRotation(ctx, fresh + kRecRotation + 4, child + kYawSpan, 0xbf7d3, 0xbf7ee);
    ScaleRotation(ctx, fresh + kRecRotation, child + kPitchSpan, 0xbf803, 0xbf81e);
    ScaleRotation(ctx, fresh + kRecRotation + 8, child + kRollSpan, 0xbf833, 0xbf84e);
    {
        const uint32_t first = FrameLocal(ctx, kChildFirstDraw), second = FrameLocal(ctx, kChildSecondDraw),
                       velocity = fresh + kRecVelocity;
        CallThiscall(ctx, 0xbf866, actor1976_vector_helper, child + kShapeVelocitySpan, first);
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(velocity + c, Round32((F(first + c) + F(child + kBaseVelocity + c)) + F(child + kAddedVelocity + c)));
        CallThiscall(ctx, 0xbf8d8, actor1976_vector_helper, child + kParticleVelocitySpan, second);
        for (uint32_t c = 0; c < 12; c += 4) WriteF32(velocity + c, Round32(F(velocity + c) + F(second + c)));
    }
    CallThiscall(ctx, 0xbf94f, actor1976_script_particle_event, a, fresh);
    if (ctx->eax == 0) goto leave;
    stored = Record(child, k);
    CopyWords(stored, fresh, kParticleBytes / 4);
    room = S32(k + 1) < S32(Read32(child + kMaxCount)) ? k + 1 : Read32(child + kMaxCount);
    if (S32(Read32(child + kLiveCount)) < S32(room)) Write32(child + kLiveCount, Read32(child + kLiveCount) + 1);
    box_valid = Read8(child + kBoundsValid) != 0;
    CallThiscall(ctx, 0xbf9d5, box_add_point, child + kBounds, stored);
    if (!box_valid) {
        CallThiscall(ctx, 0xbfa09, box_expanded_by, child + kBounds, FrameLocal(ctx, kChildGrownBox), kChildBoxGrowth);
    grown_copy:
        CopyWords(ctx->edi + kBounds, FrameLocal(ctx, kChildGrownBox), 7);
    }
    // The cursor wraps at the child's ring size; a size of 0 leaves it where it was.
    a = ctx->esi;
    if (DivideBySetting(ctx, ctx->edi, Read32(a + kChildCursor) + 1, Read32(ctx->edi + kMaxCount), "ring size"))
        Write32(a + kChildCursor, ctx->edx);
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace
}  // namespace guest

// this-call (record), ret 4: eax = the script event's result. The record is handed to the
// script in a parameter block (its 96 bytes and a result of 0) and copied back after it.
GUEST_FUNCTION(0xbf400, actor1976_script_particle_event) {
    constexpr uint32_t kBlockBytes = 100;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kBlockBytes;
    const uint32_t block = ctx->esp, record = Stack(ctx, kBlockBytes + 12);
    CopyWords(block, record, kParticleBytes / 4);
    Write32(block + kParticleBytes, 0);
    CallThiscall(ctx, 0xbf42a, object_find_function_checked, ctx->esi, Read32(kParticleEventName), 0u);
    CallThiscall(ctx, 0xbf43b, VirtualTarget(ctx->esi, kScriptEventSlot), ctx->esi, ctx->eax, block, 0u);
    CopyWords(record, block, kParticleBytes / 4);
    ctx->eax = Read32(block + kParticleBytes);
    ctx->esp += kBlockBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (source index, pair, age), ret 12: a record for the child emitter's ring from
// the source particle, the pair's two vectors and the child's random start settings,
// offered to the script event and, unless it refuses, stored at this actor's cursor into
// the child's ring, which grows its live count and bounds box.
GUEST_FUNCTION(0xbf6a0, actor1976_spawn_child_particle) { spawn_child_particle_body(ctx, 0); }
GUEST_ENTRY(0xbfa09, actor1976_spawn_child_particle_bfa09) { spawn_child_particle_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xbfa56, actor1976_spawn_child_particle_rethrow_funclet, kChildCatchSlot, kThrowSlot, eax, ecx,
                      0xbfa6d);
GUEST_UNWIND_FUNCLET(0xbfa6d, actor1976_spawn_child_particle_unwind_funclet, 0x24e784);

// ---- array routines ----

// this-call (slack), ret 4, each: count 0, max = slack, the storage reallocated for that many
// 96-byte or 32-byte elements (released for 0); eax = dyn_array_realloc's.
GUEST_FUNCTION(0xbcf20, dyn_array_empty_elem96) { EmptyToSlack(ctx, kParticleBytes); }
GUEST_FUNCTION(0xbd090, dyn_array_empty_elem32) { EmptyToSlack(ctx, kVertexBytes); }

// this-call (index, n), ret 8: the header's checks of lines 501 to 503, then the removal.
namespace guest {
namespace {
constexpr CheckedRemoveSite kRemoveElem44{44, 0xbd031, 0xbd04d, 0xbd072, 0xbd080};
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0xbd010, dyn_array_remove_checked_elem44) { CheckedRemoveBody(ctx, kRemoveElem44, kRemoveFromStart); }

// ---- release, layout, binding, resize ----

// this-call (keep end points), ret 4: the four companions told to the render side and
// deleted, the strand stores, the end points unless kept, and the pool released; the
// actor marked released. esi = the actor, edi = the companion's field.
GUEST_FUNCTION(0xbd0b0, actor1976_release_buffers) {
    GuardFrameEnter(ctx, 0x1a1950, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    uint32_t ret = 0xbd0f0;
    for (uint32_t field : {kVertexStore, kIndexStore, kCompanion72I, kCompanion56D}) {
        ctx->edi = ctx->esi + field;
        if (Read32(ctx->edi) != 0) {
            const uint32_t render = Read32(Read32(Read32(ctx->esi + kLevel) + kLevelRenderHolder) + kRenderObject);
            if (render != 0)
                CallThiscall(ctx, ret, VirtualTarget(render, kRenderForgetSlot), render, Read32(ctx->edi), 0u, 0u);
            const uint32_t companion = Read32(ctx->edi);
            if (companion != 0) CallThiscall(ctx, ret + 0x10, VirtualTarget(companion, kDeleteSlot), companion, 1u);
            Write32(ctx->edi, 0);
        }
        ret += 0x30;
    }
    ReleaseStorage(ctx, ctx->esi + kFinePoints, kFinePointBytes, 0xbd1c0);
    ReleaseStorage(ctx, ctx->esi + kCoarsePoints, kCoarsePointBytes, 0xbd1e0);
    if (Read32(ctx->ebp + 8) == 0) ReleaseStorage(ctx, ctx->esi + kEndPoints, kEndPointBytes, 0xbd200);
    ReleaseStorage(ctx, ctx->esi + kPool, kParticleBytes, 0xbd220);
    Write32(ctx->esi + kStateFlags, (Read32(ctx->esi + kStateFlags) & ~kSetUp) | kReleasedFlag);
    Write32(ctx->esi + kLiveCount, 0);
    Write32(ctx->esi + kCursor, 0);
    Write32(ctx->esi + kAccumulator, kOneWord);
    Write32(ctx->esi + kReleased, kOneWord);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xbd287, actor1976_release_buffers_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbd29b, actor1976_release_buffers_unwind_funclet, 0x24e658);

// this-call: the end points bound to the level actors whose word +512 is their name index;
// the fine points keep their size. esi = the actor.
GUEST_FUNCTION(0xbd2c0, actor1976_bind_end_point_actors) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    BindEndPoints(ctx, ctx->esi, kActorMark, {0xbd2e0, 0xbd2f4});
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the per-particle counts of the kind's geometry row, the clamped strand counts,
// the stores resized when the layout changed (or emptied when the strand kind was left),
// the end points bound (kind 5) or weighed (kind 2), the change flags, and the layout kept.
GUEST_FUNCTION(0xbd3a0, actor1976_update_buffer_layout) { update_buffer_layout_body(ctx, 0); }
GUEST_ENTRY(0xbd609, actor1976_update_buffer_layout_bd609) { update_buffer_layout_body(ctx, 1); }

// this-call: the pool grown to the maximum count with zeroed records (and the stores with
// it), or, when more records are live than it allows, the excess dropped: the last records
// of the pool, the first elements of the stores.
GUEST_FUNCTION(0xbd870, actor1976_resize_particle_pool) { resize_particle_pool_body(ctx, 0); }
GUEST_ENTRY(0xbd9fa, actor1976_resize_particle_pool_bd9fa) { resize_particle_pool_body(ctx, 1); }

// ---- clean-up override and the end-point native ----

// this-call: the buffers released through the actor's virtual (end points emptied too), the
// pool's storage, then the actor base's clean-up. esi = the actor.
GUEST_FUNCTION(0xbf0e0, actor1976_release_owned_objects) {
    GuardFrameEnter(ctx, 0x1a1980, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0xbf10a, VirtualTarget(ctx->esi, kReleaseBuffersSlot), ctx->esi, 0u);
    ReleaseStorage(ctx, ctx->esi + kPool, kParticleBytes, 0xbf124);
    CallThiscall(ctx, 0xbf12d, actor_release_owned_objects, ctx->esi);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xbf14d, actor1976_release_owned_objects_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbf161, actor1976_release_owned_objects_unwind_funclet, 0x24e700);

// Script native (i32 index, name, vector offset, f32 weight): end point `index` set, the
// array grown to hold it (the points between keep what the storage holds); kind 5 binds all
// end points again. A negative index changes nothing, as the class's other natives do.
GUEST_FUNCTION(0xbf460, actor1976_set_strand_end_point) {
    constexpr ActorNative n{24};
    constexpr uint32_t kIndex = 0, kName = 4, kOffset = 8, kWeight = 20;
    ActorNativeEnter(ctx, n);
    for (uint32_t k = 0; k < 24; k += 4) Write32(ctx->esp + k, 0);
    ActorNativeFetch(ctx, kIndex, 0xbf4a1);
    ActorNativeFetch(ctx, kName, 0xbf4b9);
    ActorNativeFetch(ctx, kOffset, 0xbf4d1);
    ActorNativeFetch(ctx, kWeight, 0xbf4e9);
    ActorNativeParamsDone(ctx);
    const uint32_t a = ctx->edi, points = a + kEndPoints, index = Read32(ctx->esp + kIndex);
    if (S32(index) >= 0) {
        if (S32(index + 1) > S32(Read32(points + 4))) {
            Write32(points + 4, index + 1);
            if (S32(index + 1) > S32(Read32(points + 8))) {
                Write32(points + 8, DynArrayGrownMax(index + 1));
                Realloc(ctx, points, kEndPointBytes, 0xbf540);
            }
        }
        const uint32_t point = Read32(points) + kEndPointBytes * index;
        Write32(point, Read32(ctx->esp + kName));
        CopyWords(point + 4, ctx->esp + kOffset, 3);
        Write32(point + kEndPointWeight, Read32(ctx->esp + kWeight));
        if (Read8(a + kKind) == kNamedEndPointKind)
            BindEndPointsByName(ctx, a, {{0xbf5b0, 0xbf5c4}, {0xbf660, 0xbf674}});
    }
    return ActorNativeLeave(ctx, n);
}
// The native's last instructions: its saved registers restored, the two arguments removed.
GUEST_ENTRY(0xbf696, actor1976_set_strand_end_point_bf696) { return ActorNativeLeave(ctx, ActorNative{}); }

// ---- object56_d ----

// this-call: eax = this, an object56_d with its value array empty.
GUEST_FUNCTION(0xbf180, actor1976_subobject_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0xbf188, object_base_construct);
    BuildObject56D(ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (other), ret 4: eax = this; the values copied, nothing else.
GUEST_FUNCTION(0xbf1a0, object56_d_assign) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xbf1b4, dyn_array_assign_elem2, ctx->esi + kValues, Stack(ctx, 8) + kValues);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on an array of 16-bit values (other), ret 4: unless it is the array itself, the
// array emptied to room for other's count and each value appended. esi = this, edi = other,
// ebx = the index.
GUEST_FUNCTION(0xbf1c0, dyn_array_assign_elem2) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    if (ctx->esi != ctx->edi) {
        Write32(ctx->esi + 4, 0);
        Write32(ctx->esi + 8, Read32(ctx->edi + 4));
        Realloc(ctx, ctx->esi, kIndexBytes, 0xbf1e4);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->edi + 4)); ctx->ebx += 1) {
            CallCdecl(ctx, 0xbf1f6, dyn_array_append_slot_elem2, kIndexBytes, ctx->esi);
            if (ctx->eax != 0) Write16(ctx->eax, Read16(Read32(ctx->edi) + 2 * ctx->ebx));
            YieldCheck(ctx);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// The filler five bytes before the deleting destructor runs into it.
GUEST_ENTRY(0xbf21b, object56_d_delete_bf21b) { return TailCall(ctx, object56_d_delete); }
// this-call (flags), ret 4: eax = this; bit 0 frees its 56 bytes.
GUEST_FUNCTION(0xbf220, object56_d_delete) { ObjectDeleteBody(ctx, {0xbf228, 0xbf236, 56, object56_d_destroy}); }
GUEST_FUNCTION(0xbf240, object56_d_destroy) {
    CompanionDestroy(ctx, {kObject56DVtable, kValues, dyn_array_destroy_elem2, object44_d_destroy, 0xbf254, 0xbf25e,
                           0xbf266});
}

// this-call, each: the array's destructor (checks of lines 502 and 503, everything removed,
// the storage freed, the record zeroed) for 44-byte and 32-byte elements.
namespace guest {
namespace {
constexpr DestructorSite DestroySite(uint32_t entry, uint32_t handler, uint32_t element_size) {
    return {element_size, handler, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}
// The 32-byte copy's frame handler is not given: the host one stands in.
constexpr DestructorSite kDestroyElem44 = DestroySite(0xbf2a0, 0x1a19b8, 44),
                         kDestroyElem32 = DestroySite(0xbf350, 0, 32);
}  // namespace
}  // namespace guest
GUEST_FUNCTION(0xbf2a0, dyn_array_destroy_elem44) { DynArrayDestructorBody(ctx, kDestroyElem44, kFromStart); }
GUEST_FUNCTION(0xbf350, dyn_array_destroy_elem32_bf350) { DynArrayDestructorBody(ctx, kDestroyElem32, kFromStart); }

// ---- object72_i ----

// this-call: eax = this, an object72_i of 44-byte elements (class constant 4), empty.
GUEST_FUNCTION(0xbfa90, sized_container_construct_44x4) {
    Object72Construct(ctx, 0xbfa98, kObject72IVtable, kQuadCornerBytes, 4);
}

// this-call: eax = the elements' bytes, count × 44.
GUEST_FUNCTION(0xbfad0, object72_i_data_size) {
    ctx->eax = Read32(ctx->ecx + kElements + 4) * kQuadCornerBytes;
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr Object72Serializer kObject72ISerialize{0xbfae0, 0x1a19e0, dyn_array44_serialize, true};
constexpr Object72Serializer kObject72MSerialize{0xbfef0, 0x1a1a20, dyn_array32_serialize, false};
constexpr ArraySerializer kArray44Serialize{0xbfbb0, 0x1a19f0, 44, false, dyn_array_new_elem44, element44_serialize};
constexpr ArraySerializer kArray32Serialize{0xbffa0, 0x1a1a30, 32, true, dyn_array_new_elem32, element32_serialize};
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the Object44 part; from version 75 on the element size, +48
// and the class constant; the elements; for versions 73 and 74 +48 after them.
GUEST_FUNCTION(0xbfae0, object72_i_serialize) { object72_serialize(ctx, kObject72ISerialize); }
GUEST_RETHROW_FUNCLET(0xbfb7a, object72_i_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbfb8e, object72_i_serialize_unwind_funclet, 0x24e83c);

// cdecl (archive, array), each: eax = the archive. The byte counting, then the count and the
// elements read into an array emptied to hold them, or written.
GUEST_FUNCTION(0xbfbb0, dyn_array44_serialize) { array_serialize_body(ctx, kArray44Serialize, SerializeFrom::kStart); }
GUEST_RETHROW_FUNCLET(0xbfc80, dyn_array44_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbfc94, dyn_array44_serialize_unwind_funclet, 0x24e870);

// cdecl (archive, element), each: eax = the archive. The two vectors, then the five words
// of a 44-byte element; the eight words of a 32-byte one.
GUEST_FUNCTION(0xbfcb0, element44_serialize) {
    ElementEnter(ctx);
    CallCdecl(ctx, 0xbfcc5, archive_serialize_vector, ctx->esi, ctx->edi);
    CallCdecl(ctx, 0xbfcd3, archive_serialize_vector, ctx->esi, ctx->edi + 12);
    ElementWords(ctx, 24, 5, 0xbfce3);
    return ElementLeave(ctx);
}
GUEST_FUNCTION(0xc00c0, element32_serialize) {
    ElementEnter(ctx);
    ElementWords(ctx, 0, 8, 0xc00d3);
    return ElementLeave(ctx);
}

// cdecl (element size, not read; array), each: eax = the new uninitialised element.
GUEST_FUNCTION(0xbfd20, dyn_array_new_elem44) { DynArrayAppendSlot(ctx, 44, 0xbfd4a, dyn_array_realloc); }
GUEST_FUNCTION(0xc0140, dyn_array_new_elem32) { DynArrayAppendSlot(ctx, 32, 0xc016a, dyn_array_realloc); }

// this-call (other), ret 4: eax = this; the elements, then the element size, the class
// constant and +48 copied; +40 and +56 stay.
GUEST_FUNCTION(0xbfd60, object72_i_assign) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 12);
    CallThiscall(ctx, 0xbfd76, dyn_array_assign_elem44, ctx->esi + kElements, ctx->edi + kElements);
    for (uint32_t field : {kElementSize, kClassConstant, kWord48}) Write32(ctx->esi + field, Read32(ctx->edi + field));
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on an array of 44-byte elements (other), ret 4: unless it is the array itself,
// emptied to room for other's count, then each element appended and copied (11 words).
// ebx = this, ebp = other, edx = the index; the copy runs with esi and edi.
GUEST_FUNCTION(0xbfd90, dyn_array_assign_elem44) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebx = ctx->ecx;
    ctx->ebp = Stack(ctx, 0x14);
    if (ctx->ebx != ctx->ebp) {
        CallThiscall(ctx, 0xbfdac, dyn_array_empty, ctx->ebx, kQuadCornerBytes, Read32(ctx->ebp + 4));
        for (ctx->edx = 0; S32(ctx->edx) < S32(Read32(ctx->ebp + 4)); ctx->edx += 1) {
            Push(ctx, ctx->edx);
            DynArrayAppendIndex(ctx, ctx->ebx, kQuadCornerBytes, 0xbfde4, dyn_array_realloc);
            ctx->edx = Pop(ctx);
            ctx->edi = Read32(ctx->ebx) + kQuadCornerBytes * ctx->eax;
            if (ctx->edi != 0) {
                ctx->esi = Read32(ctx->ebp) + kQuadCornerBytes * ctx->edx;
                ctx->ecx = kQuadCornerBytes / 4;
                GuestRepMovs(ctx, 4);
            }
            YieldCheck(ctx);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0xbfe30, object72_i_delete) { ObjectDeleteBody(ctx, {0xbfe38, 0xbfe46, 72, object72_i_destroy}); }
GUEST_FUNCTION(0xbfe50, object72_i_destroy) {
    CompanionDestroy(ctx, {kObject72IVtable, kElements, dyn_array_destroy_elem44, object60_destroy, 0xbfe64, 0xbfe6e,
                           0xbfe76});
}

// ---- object72_m ----

// this-call (archive), ret 4: as object72_i's, without the late +48.
GUEST_FUNCTION(0xbfef0, object72_m_serialize) { object72_serialize(ctx, kObject72MSerialize); }
GUEST_RETHROW_FUNCLET(0xbff70, object72_m_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xbff84, object72_m_serialize_unwind_funclet, 0x24e8e8);

GUEST_FUNCTION(0xbffa0, dyn_array32_serialize) { array_serialize_body(ctx, kArray32Serialize, SerializeFrom::kStart); }
// Inside the loading branch (the frame complete, esi = the archive, edi = the array, the
// count read into [ebp-0x1c]): the empty element loop (eax = its index); the push of the
// element size 32 of the emptying and its call (32 pushed); the head of the element loop
// (ebx = the index).
GUEST_ENTRY(0xc0000, dyn_array32_serialize_c0000) {
    array_serialize_body(ctx, kArray32Serialize, SerializeFrom::kEmptyLoop);
}
GUEST_UNTRANSLATED_ENTRY(0xc0001, dyn_array32_serialize_c0001);
GUEST_ENTRY(0xc000a, dyn_array32_serialize_c000a) {
    array_serialize_body(ctx, kArray32Serialize, SerializeFrom::kEmptyPush);
}
GUEST_ENTRY(0xc000c, dyn_array32_serialize_c000c) {
    array_serialize_body(ctx, kArray32Serialize, SerializeFrom::kEmptyCall);
}
GUEST_ENTRY(0xc001b, dyn_array32_serialize_c001b) {
    array_serialize_body(ctx, kArray32Serialize, SerializeFrom::kLoadLoop);
}
GUEST_RETHROW_FUNCLET(0xc0083, dyn_array32_serialize_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
// Three bytes into the rethrow funclet: its load of the caught text skipped, eax is thrown.
GUEST_FUNCTION(0xc0086, dyn_array32_serialize_rethrow_funclet_c0086) {
    GuardRethrowFromLoad<0xc0083, kThrowSlot, &GuestContext::eax, &GuestContext::ecx>(ctx, guest_cxx_throw);
}
GUEST_UNWIND_FUNCLET(0xc0097, dyn_array32_serialize_unwind_funclet, 0x24e934);

GUEST_FUNCTION(0xc0180, object72_m_delete) { ObjectDeleteBody(ctx, {0xc0188, 0xc0196, 72, object72_m_destroy}); }
GUEST_FUNCTION(0xc01a0, object72_m_destroy) {
    CompanionDestroy(ctx, {kObject72MVtable, kElements, dyn_array_destroy_elem32_bf350, object60_destroy, 0xc01b4,
                           0xc01be, 0xc01c6});
}

// ---- set-up ----

// this-call: the counters reset, the four companions made when the options ask for stores,
// the two virtuals, then the warm-up.
GUEST_FUNCTION(0xc0200, actor1976_setup) { setup_body(ctx, 0); }
// The third companion's object_allocate call, its arguments pushed; the rest of the routine.
GUEST_ENTRY(0xc03a8, actor1976_setup_c03a8) { setup_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xc05b3, actor1976_setup_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xc05c7, actor1976_setup_unwind_funclet, 0x24e948);

// ---- per-frame update ----
namespace guest {
namespace {
// The update's fields.
constexpr uint32_t kFullFactorByte = 1002, kExtraPointOn = 1112, kExtraExtent = 1116, kExtraOffset = 1128,
                   kFullRateFactor = 1164, kRate = 1168, kRateOptions = 1172, kFullRate = 1176, kSpeedLimits = 1324,
                   kSpeedLimitsOn = 1336, kDrag = 1340, kBounceSpinOn = 1396, kBounceSpin = 1400,
                   kTurnVelocity = 1448, kStartAgeSpan = 1456, kAcceleration = 1544, kCollision = 1556,
                   kExtentScale = 1560, kBounceBase = 1564, kBounceSpread = 1576, kZeroOnHit = 1600,
                   kEndPointCount = 1616, kDistanceA = 1732, kDistanceB = 1736, kDistanceRule = 1740;
constexpr uint32_t kRadialMode = 1;                   // +1088
constexpr uint32_t kSweptTrace = 1, kSegmentTest = 2;  // +1556
constexpr uint32_t kRateFromLifetime = 1;             // +1172
constexpr uint32_t kTraceFlags = 6, kSpatialShape = 1;
constexpr uint32_t kHitLocation = 8, kHitNormal = 20, kHitTime = 36;
// Virtual slots: the re-initialise, the position of a record; the level's trace.
constexpr uint32_t kRespawnSlot = 53, kRecordPositionSlot = 59, kLevelTraceSlot = 48;
// Image data.
constexpr uint32_t kUpdateEventName = 0x44881c, kCaseTable = 0xc1e58, kCaseJump = 0xc0739;
constexpr uint32_t kHitAccelerationShare = 0x22f334, kPushOff = 0x240334, kMarginFactor = 0x23d978,
                   kCornerHalf = 0x23d298, kIdentityFrame = 0x2c51a8;
// The update's frame: 0x300 bytes of locals above the four saved registers (ebx, ebp, esi,
// edi pushed in that order after the locals were made), the argument dt above the return.
// ebp = the actor and ebx = 0 throughout; in the record loops edi = the record's byte offset
// 96 i, with i in its local; in the end-point loop esi = the end point j and edi = the
// address of its fine point.
constexpr uint32_t kUpdateLocals = 0x300, kSavedRegisters = 16, kUpdateDt = kSavedRegisters + kUpdateLocals + 4;
constexpr uint32_t kEventBlock = 0x00, kDamping = 0x04, kProcessed = 0x08, kMargin = 0x0c, kIndex = 0x10,
                   kStep = 0x14, kDriftOn = 0x18, kExtraMargin = 0x1c, kBoundActor = 0x20, kOrigin = 0x30,
                   kPoint = 0x40, kTemp = 0x50, kTemp2 = 0x60, kScaledRotation = 0x70, kExtent = 0x80,
                   kGrownBox = 0x90, kZeroPoint = 0xb0, kHit = 0xc0, kFrameG = 0x120, kFrameK = 0x150;
constexpr uint32_t kFrameWords = 12, kBoxWords = 7;

uint32_t UpdateLocal(const GuestContext* ctx, uint32_t offset) { return ctx->esp + kSavedRegisters + offset; }
double UpdateDt(const GuestContext* ctx) { return ReadF32(ctx->esp + kUpdateDt); }
uint32_t RecordAt(uint32_t a, uint32_t offset) { return Read32(a + kPool) + offset; }
// REP MOVSD of `words` words; edi, which holds the record offset, is kept around it.
void MoveWords(GuestContext* ctx, uint32_t to, uint32_t from, uint32_t words) {
    const uint32_t kept = ctx->edi;
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = words;
    GuestRepMovs(ctx, 4);
    ctx->edi = kept;
}
// An ordered comparison: unordered counts as not above.
bool Above(double a, double b) { return a > b; }
// The span of a RandomSpan: the larger of its two values minus the smaller.
double SpanWidth(uint32_t span) { return Above(F(span), F(span + 4)) ? F(span) - F(span + 4) : F(span + 4) - F(span); }

// The computed-position and strand cases' start: the box reset, the origin in its local,
// the loop at record 0; a loop's step to the next record; the box moved by the origin.
void ResetBoxAtOrigin(GuestContext* ctx, uint32_t reset_ret, uint32_t origin_ret) {
    CallThiscall(ctx, reset_ret, box_reset, ctx->ebp + kBounds, 0u);
    CallThiscall(ctx, origin_ret, actor1976_particle_space_origin, ctx->ebp, UpdateLocal(ctx, kOrigin));
    Write32(UpdateLocal(ctx, kIndex), 0);
    ctx->edi = 0;
}
void NextRecord(GuestContext* ctx) {
    Write32(UpdateLocal(ctx, kIndex), Read32(UpdateLocal(ctx, kIndex)) + 1);
    ctx->edi += kParticleBytes;
    YieldCheck(ctx);
}
// The bounds box grown by the margin in a local, its 28 bytes copied back over the box.
void GrowBounds(GuestContext* ctx, uint32_t ret, uint32_t margin_local) {
    CallThiscall(ctx, ret, box_expanded_by, ctx->ebp + kBounds, UpdateLocal(ctx, kGrownBox),
                 Read32(UpdateLocal(ctx, margin_local)));
    MoveWords(ctx, ctx->ebp + kBounds, UpdateLocal(ctx, kGrownBox), kBoxWords);
}
void MoveBoxByOrigin(GuestContext* ctx) {
    const uint32_t box = ctx->ebp + kBounds, origin = UpdateLocal(ctx, kOrigin);
    for (uint32_t c = 0; c < 24; c += 4) WriteF32(box + c, Round32(F(box + c) + F(origin + c % 12)));
}

// The steps of the strand margin on the x87 stack: the larger of a member's span and the
// top (y against z), the larger of the top and a member's span (the pair against x), a
// span triple's largest, max(max(span y, span z), span x), and the top added below.
void LargerOfSpanYAndTop(GuestContext* ctx, uint32_t member) {
    FpuPush(ctx, SpanWidth(member));
    if (!Above(St(ctx, 0), St(ctx, 1))) St(ctx, 0) = St(ctx, 1);
    St(ctx, 1) = St(ctx, 0);
    FpuPop(ctx);
}
void LargerOfTopAndSpanX(GuestContext* ctx, uint32_t member) {
    FpuPush(ctx, SpanWidth(member));
    if (!Above(St(ctx, 1), St(ctx, 0))) St(ctx, 1) = St(ctx, 0);
    FpuPop(ctx);
}
void PushLargestSpan(GuestContext* ctx, uint32_t span3) {
    FpuPush(ctx, SpanWidth(span3 + 16));
    LargerOfSpanYAndTop(ctx, span3 + 8);
    LargerOfTopAndSpanX(ctx, span3);
}
void AddTopToBelow(GuestContext* ctx) {
    St(ctx, 1) = St(ctx, 1) + St(ctx, 0);
    FpuPop(ctx);
}

// The age step of the free-particle and computed-position cases for record i (edi = its
// offset): false when the skip rule leaves it alone. `step` receives the record's time
// step: dt, or for a fresh record its age before the start-age offset is added.
struct AgeStepReturns {
    uint32_t respawn, draw;
};
bool AgeStep(GuestContext* ctx, const AgeStepReturns& r, float* step) {
    const uint32_t a = ctx->ebp, index = Read32(UpdateLocal(ctx, kIndex));
    const double dt = UpdateDt(ctx);
    uint32_t rec = RecordAt(a, ctx->edi);
    if ((Read8(a + kEmitterFlags) & kResetSpawned) != 0 && (Read32(rec + kRecFlags) & kInactive) != 0) return false;
    Write32(UpdateLocal(ctx, kProcessed), Read32(UpdateLocal(ctx, kProcessed)) + 1);
    if ((Read32(rec + kRecFlags) & kFresh) == 0) WriteF32(rec + kRecAge, Round32(F(rec + kRecAge) + dt));
    if (Above(F(rec + kRecAge), F(a + kLifetime))) {
        const float lifetime = ReadF32(a + kLifetime);
        // tree-check f32-rounding-unstored: t is a local, and sums are stored as f32 wherever a local receives them
        float t = Round32(F(rec + kRecAge) - lifetime);
        // The overshoot is taken back a lifetime at a time; a lifetime not above the zero
        // reference, or one below t's precision, would never bring t into (0, L].
        if (Above(lifetime, F(kZeroReference))) {
            while (Above(t, lifetime)) {
                // tree-check f32-rounding-unstored: t = t - L, stored as f32 where the local t receives it
                const float reduced = Round32(double(t) - lifetime);
                if (reduced == t) break;
                t = reduced;
                YieldCheck(ctx);
            }
        }
        CallThiscall(ctx, r.respawn, VirtualTarget(a, kRespawnSlot), a, index, F32Word(t));
        rec = RecordAt(a, ctx->edi);
    }
    // The case's local step (f32, the record's time step).
    *step = Round32(UpdateDt(ctx));
    const uint32_t flags = Read32(rec + kRecFlags);
    if ((flags & kFresh) != 0) {
        *step = ReadF32(rec + kRecAge);
        const double drawn = SpanValue(a + kStartAgeSpan, Frand(ctx, r.draw));
        rec = RecordAt(a, ctx->edi);
        WriteF32(rec + kRecAge, Round32(F(rec + kRecAge) + drawn));
        Write32(rec + kRecFlags, flags & ~kFresh);
    }
    return true;
}

// The stray decodes' instructions. Where only an instruction's kind is known (a byte add,
// or, adc or and, a subtract-with-borrow to memory, a compare or a test of either width,
// a signed byte division, a compare-and-pop), its operands are decoded from the game
// image's bytes at the entry; a byte of another form stops the program at the entry. The
// instructions whose operands are known (push esp, pop esp, inc esp, inc esi, dec ecx,
// leave, add eax, 0x23d298) run as they are and only step over their bytes.
enum class Stray { kByteAdd, kByteAdc, kByteOr, kByteAnd, kSbbMemory, kCompare, kTest, kIdivByte, kAddEaxCorner,
                   kCompareAndPop, kPushEsp, kPopEsp, kIncEsp, kIncEsi, kDecEcx, kLeave };
struct ModrmOperand {
    bool is_register;
    uint32_t rm, reg, address, next;
};
ModrmOperand DecodeModrm(const GuestContext* ctx, uint32_t at) {
    const uint32_t modrm = Read8(at), mod = modrm >> 6, rm = modrm & 7;
    uint32_t p = at + 1, address = 0;
    if (mod == 3) return {true, rm, (modrm >> 3) & 7, 0, p};
    if (rm == 4) {
        const uint32_t sib = Read8(p++), base = sib & 7, index = (sib >> 3) & 7;
        address = index == 4 ? 0 : Shl<uint32_t>(RegisterByNumber(ctx, index), sib >> 6);
        if (base == 5 && mod == 0) {
            address += Read32(p);
            p += 4;
        } else {
            address += RegisterByNumber(ctx, base);
        }
    } else if (rm == 5 && mod == 0) {
        address = Read32(p);
        p += 4;
    } else {
        address = RegisterByNumber(ctx, rm);
    }
    if (mod == 1) address += Sx8(Read8(p++));
    if (mod == 2) {
        address += Read32(p);
        p += 4;
    }
    return {false, rm, (modrm >> 3) & 7, address, p};
}
// The byte registers by number: al, cl, dl, bl, ah, ch, dh, bh.
uint32_t& ByteRegisterWord(GuestContext* ctx, uint32_t n) {
    uint32_t GuestContext::*const kWords[4] = {&GuestContext::eax, &GuestContext::ecx, &GuestContext::edx,
                                               &GuestContext::ebx};
    return ctx->*kWords[n & 3];
}
uint8_t ByteRegister(GuestContext* ctx, uint32_t n) {
    const uint32_t word = ByteRegisterWord(ctx, n);
    return n < 4 ? Lo8(word) : Hi8(word);
}
void SetByteRegister(GuestContext* ctx, uint32_t n, uint32_t v) {
    if (n < 4)
        SetLo8(ByteRegisterWord(ctx, n), v);
    else
        SetHi8(ByteRegisterWord(ctx, n), v);
}
uint8_t ByteOperand(GuestContext* ctx, const ModrmOperand& o) {
    return o.is_register ? ByteRegister(ctx, o.rm) : Read8(o.address);
}
void SetByteOperand(GuestContext* ctx, const ModrmOperand& o, uint32_t v) {
    if (o.is_register)
        SetByteRegister(ctx, o.rm, v);
    else
        Write8(o.address, static_cast<uint8_t>(v));
}
uint32_t DwordOperand(GuestContext* ctx, const ModrmOperand& o) {
    return o.is_register ? RegisterByNumber(ctx, o.rm) : Read32(o.address);
}
[[noreturn]] void StrayFormUnknown(GuestContext* ctx, uint32_t entry) {
    FailGuestState(ctx, entry, "the stray decode's bytes are not the form described");
}
// One byte ALU instruction of the family whose r/m-first opcode is `base` (base + 2 the
// register-first form, base + 4 the al, imm8 form); `op` computes the result and its flags.
template <typename Op>
uint32_t StrayByteAlu(GuestContext* ctx, uint32_t entry, uint32_t at, uint32_t base, Op op) {
    const uint32_t opcode = Read8(at);
    if (opcode == base + 4) {
        SetLo8(ctx->eax, op(Lo8(ctx->eax), Read8(at + 1)));
        return at + 2;
    }
    if (opcode != base && opcode != base + 2) StrayFormUnknown(ctx, entry);
    const ModrmOperand o = DecodeModrm(ctx, at + 1);
    if (opcode == base)
        SetByteOperand(ctx, o, op(ByteOperand(ctx, o), ByteRegister(ctx, o.reg)));
    else
        SetByteRegister(ctx, o.reg, op(ByteRegister(ctx, o.reg), ByteOperand(ctx, o)));
    return o.next;
}
// cmp in either width (38-3d); only the flags change.
uint32_t StrayCompare(GuestContext* ctx, uint32_t entry, uint32_t at) {
    const uint32_t opcode = Read8(at);
    if (opcode == 0x3c) {
        FlagsSub<uint8_t>(ctx, Lo8(ctx->eax), Read8(at + 1));
        return at + 2;
    }
    if (opcode == 0x3d) {
        FlagsSub<uint32_t>(ctx, ctx->eax, Read32(at + 1));
        return at + 5;
    }
    if (opcode < 0x38 || opcode > 0x3b) StrayFormUnknown(ctx, entry);
    const ModrmOperand o = DecodeModrm(ctx, at + 1);
    if (opcode == 0x38) FlagsSub<uint8_t>(ctx, ByteOperand(ctx, o), ByteRegister(ctx, o.reg));
    if (opcode == 0x39) FlagsSub<uint32_t>(ctx, DwordOperand(ctx, o), RegisterByNumber(ctx, o.reg));
    if (opcode == 0x3a) FlagsSub<uint8_t>(ctx, ByteRegister(ctx, o.reg), ByteOperand(ctx, o));
    if (opcode == 0x3b) FlagsSub<uint32_t>(ctx, RegisterByNumber(ctx, o.reg), DwordOperand(ctx, o));
    return o.next;
}
// test in either width (84, 85, a8, a9); only the flags change.
uint32_t StrayTest(GuestContext* ctx, uint32_t entry, uint32_t at) {
    const uint32_t opcode = Read8(at);
    if (opcode == 0xa8) {
        FlagsLogic<uint8_t>(ctx, Lo8(ctx->eax) & Read8(at + 1));
        return at + 2;
    }
    if (opcode == 0xa9) {
        FlagsLogic<uint32_t>(ctx, ctx->eax & Read32(at + 1));
        return at + 5;
    }
    if (opcode != 0x84 && opcode != 0x85) StrayFormUnknown(ctx, entry);
    const ModrmOperand o = DecodeModrm(ctx, at + 1);
    if (opcode == 0x84)
        FlagsLogic<uint8_t>(ctx, ByteOperand(ctx, o) & ByteRegister(ctx, o.reg));
    else
        FlagsLogic<uint32_t>(ctx, DwordOperand(ctx, o) & RegisterByNumber(ctx, o.reg));
    return o.next;
}
void RunStray(GuestContext* ctx, uint32_t entry, std::initializer_list<Stray> steps) {
    uint32_t at = entry;
    for (Stray s : steps) {
        switch (s) {
            case Stray::kByteAdd:
                at = StrayByteAlu(ctx, entry, at, 0x00, [ctx](uint8_t a, uint8_t b) { return FlagsAdd<uint8_t>(ctx, a, b); });
                break;
            case Stray::kByteAdc:
                at = StrayByteAlu(ctx, entry, at, 0x10,
                                  [ctx](uint8_t a, uint8_t b) { return FlagsAdd<uint8_t>(ctx, a, b, ctx->cf); });
                break;
            case Stray::kByteOr:
                at = StrayByteAlu(ctx, entry, at, 0x08, [ctx](uint8_t a, uint8_t b) { return FlagsLogic<uint8_t>(ctx, a | b); });
                break;
            case Stray::kByteAnd:
                at = StrayByteAlu(ctx, entry, at, 0x20, [ctx](uint8_t a, uint8_t b) { return FlagsLogic<uint8_t>(ctx, a & b); });
                break;
            case Stray::kCompare:
                at = StrayCompare(ctx, entry, at);
                break;
            case Stray::kTest:
                at = StrayTest(ctx, entry, at);
                break;
            case Stray::kSbbMemory: {
                // sbb r/m, r: the byte (18) or the dword (19) form, to memory.
                const uint32_t opcode = Read8(at);
                const ModrmOperand o = DecodeModrm(ctx, at + 1);
                if ((opcode != 0x18 && opcode != 0x19) || o.is_register) StrayFormUnknown(ctx, entry);
                if (opcode == 0x18)
                    Write8(o.address, FlagsSub<uint8_t>(ctx, Read8(o.address), ByteRegister(ctx, o.reg), ctx->cf));
                else
                    Write32(o.address, FlagsSub<uint32_t>(ctx, Read32(o.address), RegisterByNumber(ctx, o.reg), ctx->cf));
                at = o.next;
                break;
            }
            case Stray::kIdivByte: {
                const ModrmOperand o = DecodeModrm(ctx, at + 1);
                if (Read8(at) != 0xf6 || o.reg != 7) StrayFormUnknown(ctx, entry);
                Idiv8(ctx, at, ByteOperand(ctx, o));
                at = o.next;
                break;
            }
            case Stray::kCompareAndPop: {
                // fcomp m32 (d8 /3) or st(i) (d8 d8+i).
                const ModrmOperand o = DecodeModrm(ctx, at + 1);
                if (Read8(at) != 0xd8 || o.reg != 3) StrayFormUnknown(ctx, entry);
                FpuCompare(ctx, St(ctx, 0), o.is_register ? St(ctx, o.rm) : double(ReadF32(o.address)));
                FpuPop(ctx);
                at = o.next;
                break;
            }
            case Stray::kAddEaxCorner:  // add eax, 0x23d298: the half edge's address as an immediate
                ctx->eax = FlagsAdd<uint32_t>(ctx, ctx->eax, kCornerHalf);
                at += 5;
                break;
            case Stray::kPushEsp:
                Push(ctx, ctx->esp);
                at += 1;
                break;
            case Stray::kPopEsp:
                ctx->esp = Read32(ctx->esp);
                at += 1;
                break;
            case Stray::kIncEsp:
                ctx->esp = FlagsInc<uint32_t>(ctx, ctx->esp);
                at += 1;
                break;
            case Stray::kIncEsi:
                ctx->esi = FlagsInc<uint32_t>(ctx, ctx->esi);
                at += 1;
                break;
            case Stray::kDecEcx:
                ctx->ecx = FlagsDec<uint32_t>(ctx, ctx->ecx);
                at += 1;
                break;
            case Stray::kLeave:
                ctx->esp = ctx->ebp;
                ctx->ebp = Pop(ctx);
                at += 1;
                break;
        }
    }
}

// The points where the update's entries join it.
enum class UpdateFrom {
    kStart, kStrandLifetime, kFineZChoice, kFineYSpan, kFineXSpan, kSizeZ, kBaseSizeLargest, kBaseSizeCompare,
    kEndPointPush, kEndPointAdvance, kOffsetPointCall, kExtraStoreY, kExtraStoreX, kExtraFirstCompare,
    kExtraSecondCompare, kUpperX, kUpperAddY, kUpperStoreY, kUpperCall, kEmptying, kEpilogue, kLastRestore
};

void update_particles_body(GuestContext* ctx, UpdateFrom from) {
    uint32_t a, rec, count, max, k, j, actor, ep;
    double rate, lo, hi, len, q;
    float step;
    bool planar;
    AgeStepReturns free_returns{0xc07a2, 0xc07e1}, computed_returns{0xc157b, 0xc15ba};
    switch (from) {
        case UpdateFrom::kStart: break;
        case UpdateFrom::kStrandLifetime: goto strand_lifetime;
        case UpdateFrom::kFineZChoice: goto fine_z_choice;
        case UpdateFrom::kFineYSpan: goto fine_y_span;
        case UpdateFrom::kFineXSpan: goto fine_x_span;
        case UpdateFrom::kSizeZ: goto size_z;
        case UpdateFrom::kBaseSizeLargest: goto base_size_largest;
        case UpdateFrom::kBaseSizeCompare: goto base_size_compare;
        case UpdateFrom::kEndPointPush: goto end_point_push;
        case UpdateFrom::kEndPointAdvance: goto end_point_advance;
        case UpdateFrom::kOffsetPointCall: goto offset_point_call;
        case UpdateFrom::kExtraStoreY: goto extra_store_y;
        case UpdateFrom::kExtraStoreX: goto extra_store_x;
        case UpdateFrom::kExtraFirstCompare: goto extra_first_compare;
        case UpdateFrom::kExtraSecondCompare: goto extra_second_compare;
        case UpdateFrom::kUpperX: goto upper_x;
        case UpdateFrom::kUpperAddY: goto upper_add_y;
        case UpdateFrom::kUpperStoreY: goto upper_store_y;
        case UpdateFrom::kUpperCall: goto upper_call;
        case UpdateFrom::kEmptying: goto emptying;
        case UpdateFrom::kEpilogue: goto epilogue;
        case UpdateFrom::kLastRestore: goto last_restore;
    }

    ctx->esp -= kUpdateLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->ebp = a = ctx->ecx;
    ctx->ebx = 0;
    // The script event with dt in its parameter block; nothing is read back.
    CopyWords(UpdateLocal(ctx, kEventBlock), ctx->esp + kUpdateDt, 1);
    CallThiscall(ctx, 0xc0625, object_find_function_checked, a, Read32(kUpdateEventName), 0u);
    CallThiscall(ctx, 0xc0638, VirtualTarget(a, kScriptEventSlot), a, ctx->eax, UpdateLocal(ctx, kEventBlock), 0u);
    // Emission.
    count = Read32(a + kLiveCount);
    max = Read32(a + kMaxCount);
    if (S32(count) < S32(max))
        rate = (Read8(a + kRateOptions) & kRateFromLifetime) != 0 ? double(S32(max)) / F(a + kLifetime) : F(a + kRate);
    else
        rate = ((double(Read8(a + kFullFactorByte)) * F(kByteScale)) * F(a + kFullRate)) * F(a + kFullRateFactor);
    // The rate is stored nowhere before its test (only as the pushed argument): the test
    // takes it at x87 precision.
    if (Above(rate, F(kZeroReference))) {
        const uint32_t stop = S32(count) < S32(max) && F(a + kFullRateFactor) == F(kZeroReference) ? 1 : 0;
        CallThiscall(ctx, 0xc06c5, actor1976_emit_by_rate, a, Read32(a + kAccumulator), F32Word(Round32(rate)),
                     Read32(ctx->esp + kUpdateDt), stop);
        FstpF32(ctx, a + kAccumulator);
    }
    // The damping factor.
    Write32(UpdateLocal(ctx, kProcessed), 0);
    if (Above(F(a + kDrag), F(kZeroReference))) {
        const float x = Round32(-UpdateDt(ctx) * F(a + kDrag));
        Push(ctx, F32Word(x));
        Call(ctx, 0xc0712, math_exp);
        ctx->esp += 4;
        FstpF32(ctx, UpdateLocal(ctx, kDamping));
    } else {
        WriteF32(UpdateLocal(ctx, kDamping), 1.0f);
    }
    // The case by the kind.
    k = Read8(a + kKind);
    if (k > kHighestKind) goto closing;
    switch (uint32_t target = JumpTableTarget(kCaseTable, k)) {
        case 0xc0740: goto free_case;
        case 0xc154e: goto computed_case;
        case 0xc16f9: goto strand_case;
        case 0xc1c37: goto end_point_case;
        default: FailJumpTable(ctx, kCaseJump, target);
    }

free_case:
    a = ctx->ebp;
    CallThiscall(ctx, 0xc074d, box_reset, a + kBounds, 0u);
    Write32(UpdateLocal(ctx, kDriftOn),
            F(a + kAddedVelocity) != F(kZeroReference) || F(a + kAddedVelocity + 4) != F(kZeroReference) ||
                    F(a + kAddedVelocity + 8) != F(kZeroReference)
                ? 1
                : 0);
    Write32(UpdateLocal(ctx, kIndex), 0);
    ctx->edi = 0;
    while (S32(Read32(UpdateLocal(ctx, kIndex))) < S32(Read32(ctx->ebp + kLiveCount))) {
        a = ctx->ebp;
        if (AgeStep(ctx, free_returns, &step)) {
            WriteF32(UpdateLocal(ctx, kStep), step);
            const double damping = ReadF32(UpdateLocal(ctx, kDamping));
            const uint32_t temp = UpdateLocal(ctx, kTemp), temp2 = UpdateLocal(ctx, kTemp2);
            rec = RecordAt(a, ctx->edi);
            // Rotation about the actor.
            if ((Read32(rec + kRecRotation) | Read32(rec + kRecRotation + 4) | Read32(rec + kRecRotation + 8)) != 0) {
                const uint32_t g = UpdateLocal(ctx, kFrameG);
                CallThiscall(ctx, 0xc0955, rotator_mul_scalar, rec + kRecRotation, UpdateLocal(ctx, kScaledRotation),
                             F32Word(step));
                MoveWords(ctx, g, kIdentityFrame, kFrameWords);
                CallThiscall(ctx, 0xc0975, coords48_rotate_yaw_pitch_roll, g, UpdateLocal(ctx, kScaledRotation));
                MoveWords(ctx, g, ctx->eax, kFrameWords);
                rec = RecordAt(a, ctx->edi);
                if ((Read8(a + kEmitterFlags) & kRelativePositions) != 0) {
                    CallCdecl(ctx, 0xc0990, vector3_transform_direction_by_coords48, g, rec, temp);
                    CopyWords(RecordAt(a, ctx->edi), temp, 3);
                } else {
                    Store3(temp2, F(rec) - F(a + kLocation), F(rec + 4) - F(a + kLocation + 4),
                           F(rec + 8) - F(a + kLocation + 8));
                    CallCdecl(ctx, 0xc09ab, vector3_transform_direction_by_coords48, g, temp2, temp);
                    rec = RecordAt(a, ctx->edi);
                    Store3(rec, F(a + kLocation) + F(temp), F(a + kLocation + 4) + F(temp + 4),
                           F(a + kLocation + 8) + F(temp + 8));
                }
                if ((Read8(a + kTurnVelocity) & 1) != 0) {
                    CallCdecl(ctx, 0xc09e3, vector3_transform_direction_by_coords48, g, RecordAt(a, ctx->edi) + kRecVelocity,
                              temp);
                    CopyWords(RecordAt(a, ctx->edi) + kRecVelocity, temp, 3);
                }
                rec = RecordAt(a, ctx->edi);
            }
            // Acceleration and damping, then the move.
            for (uint32_t c = 0; c < 12; c += 4)
                WriteF32(rec + kRecVelocity + c,
                         Round32((F(rec + kRecVelocity + c) + F(a + kAcceleration + c) * step) * damping));
            CopyWords(rec + kRecStart, rec, 3);
            if ((Read8(a + kEmitterFlags) & kRadialMode) != 0) {
                const uint32_t origin = UpdateLocal(ctx, kOrigin), d = UpdateLocal(ctx, kPoint),
                               k_frame = UpdateLocal(ctx, kFrameK);
                CallThiscall(ctx, 0xc0a4b, actor1976_particle_space_origin, a, origin);
                rec = RecordAt(a, ctx->edi);
                Store3(temp, F(rec) + F(origin), F(rec + 4) + F(origin + 4), F(rec + 8) + F(origin + 8));
                Store3(d, F(temp) - F(a + kLocation), F(temp + 4) - F(a + kLocation + 4),
                       F(temp + 8) - F(a + kLocation + 8));
                if (Read32(UpdateLocal(ctx, kDriftOn)) != 0) {
                    for (uint32_t c = 0; c < 12; c += 4)
                        WriteF32(rec + c, Round32(F(rec + c) + F(a + kAddedVelocity + c) * step));
                    WriteF32(d, Round32(F(d) - F(a + kAddedVelocity) * F(rec + kRecAge)));
                    WriteF32(d + 4, Round32(F(d + 4) - F(a + kAddedVelocity + 4) * F(rec + kRecAge)));
                }
                Write32(d + 8, 0);
                CallThiscall(ctx, 0xc0b2e, vector3_length_normalize, d, temp);
                CallThiscall(ctx, 0xc0b3f, vector3_length_normalize, temp, temp2);
                MoveWords(ctx, k_frame, kIdentityFrame, kFrameWords);
                Store3(k_frame + 12, F(temp2), -F(temp2 + 4), F(temp2 + 8));
                Store3(k_frame + 24, F(temp2 + 4), F(temp2), 0.0);
                CallCdecl(ctx, 0xc0b9c, vector3_transform_direction_by_coords48, k_frame,
                          RecordAt(a, ctx->edi) + kRecVelocity, temp);
                rec = RecordAt(a, ctx->edi);
                for (uint32_t c = 0; c < 12; c += 4) WriteF32(rec + c, Round32(F(rec + c) + F(temp + c) * step));
            } else {
                for (uint32_t c = 0; c < 12; c += 4)
                    WriteF32(rec + c, Round32(F(rec + c) + F(rec + kRecVelocity + c) * step));
            }
            // Bounds.
            if ((Read8(a + kEmitterFlags) & kRelativePositions) != 0) {
                const uint32_t p = UpdateLocal(ctx, kPoint);
                Store3(p, F(rec) + F(a + kLocation), F(rec + 4) + F(a + kLocation + 4), F(rec + 8) + F(a + kLocation + 8));
                CallThiscall(ctx, 0xc0c3a, box_add_point, a + kBounds, p);
            } else {
                CallThiscall(ctx, 0xc0c4f, box_add_point, a + kBounds, rec);
            }
            // Collision.
            {
                const uint32_t hit = UpdateLocal(ctx, kHit), extent = UpdateLocal(ctx, kExtent);
                const uint32_t collision = Read32(a + kCollision), child = Read32(a + kChildEmitter);
                rec = RecordAt(a, ctx->edi);
                if ((collision & kSweptTrace) != 0) {
                    Store3(extent, F(rec + kRecScaledSize) * F(a + kExtentScale),
                           F(rec + kRecScaledSize + 4) * F(a + kExtentScale), F(rec + kRecScaledSize + 8) * F(a + kExtentScale));
                    const uint32_t level = Read32(a + kLevel);
                    CallThiscall(ctx, 0xc0cd6, VirtualTarget(level, kLevelTraceSlot), level, hit, a, rec, rec + kRecStart,
                                 kTraceFlags, Read32(extent), Read32(extent + 4), Read32(extent + 8), 0u);
                    if (ctx->eax == 0) {
                        a = ctx->ebp;
                        rec = RecordAt(a, ctx->edi);
                        for (uint32_t c = 0; c < 12; c += 4)
                            WriteF32(rec + kRecVelocity + c,
                                     Round32(F(rec + kRecVelocity + c) -
                                             F(kHitAccelerationShare) * (F(a + kAcceleration + c) * step)));
                        CallThiscall(ctx, 0xc0d5c, vector3_mirror_by_normal, rec + kRecVelocity, temp, hit + kHitNormal);
                        CopyWords(RecordAt(a, ctx->edi) + kRecVelocity, temp, 3);
                        CallThiscall(ctx, 0xc0d8b, actor1976_vector_helper, a + kBounceSpread, temp2);
                        rec = RecordAt(a, ctx->edi);
                        for (uint32_t c = 0; c < 12; c += 4)
                            WriteF32(rec + kRecVelocity + c,
                                     Round32(F(rec + kRecVelocity + c) * (F(a + kBounceBase + c) + F(temp2 + c))));
                        if ((Read8(a + kBounceSpinOn) & 1) != 0)
                            CallThiscall(ctx, 0xc0e0c, vector3_mul_assign, rec + kRecSpin, temp, a + kBounceSpin);
                        rec = RecordAt(a, ctx->edi);
                        Store3(rec, F(hit + kHitLocation) + F(kPushOff) * F(hit + kHitNormal),
                               F(hit + kHitLocation + 4) + F(kPushOff) * F(hit + kHitNormal + 4),
                               F(hit + kHitLocation + 8) + F(kPushOff) * F(hit + kHitNormal + 8));
                        CopyWords(rec + kRecStart, rec, 3);
                        Write32(rec + kRecHits, Read32(rec + kRecHits) + 1);
                        if (child != 0 && (Read8(child + kFlags392) & 1) == 0)
                            CallThiscall(ctx, 0xc0ea1, actor1976_spawn_child_particle, a,
                                         Read32(UpdateLocal(ctx, kIndex)), hit,
                                         F32Word(Round32(UpdateDt(ctx) * (F(kUnit) - F(hit + kHitTime)))));
                        if ((Read8(a + kZeroOnHit) & 1) != 0) Zero3(RecordAt(a, ctx->edi) + kRecSize);
                    }
                } else if ((collision & kSegmentTest) != 0 && Read32(rec + kRecHits) == 0) {
                    const uint32_t level = Read32(a + kLevel);
                    CallThiscall(ctx, 0xc0f2b, level_line_is_clear, level, Read32(rec), Read32(rec + 4), Read32(rec + 8),
                                 Read32(rec + 12), Read32(rec + 16), Read32(rec + 20));
                    if (ctx->eax == 0) {
                        a = ctx->ebp;
                        rec = RecordAt(a, ctx->edi);
                        Write32(rec + kRecHits, Read32(rec + kRecHits) + 1);
                        if (child != 0 && (Read8(child + kFlags392) & 1) == 0) {
                            CallCdecl(ctx, 0xc0f7a, vector3_scalar_mul, extent, Read32(a + kExtentScale),
                                      rec + kRecScaledSize);
                            rec = RecordAt(a, ctx->edi);
                            CallThiscall(ctx, 0xc0fb6, VirtualTarget(level, kLevelTraceSlot), level, hit, a, rec,
                                         rec + kRecStart, kTraceFlags, Read32(extent), Read32(extent + 4),
                                         Read32(extent + 8), 0u);
                            if (ctx->eax == 0)
                                CallThiscall(ctx, 0xc0ff1, actor1976_spawn_child_particle, a,
                                             Read32(UpdateLocal(ctx, kIndex)), hit,
                                             F32Word(Round32(UpdateDt(ctx) * (F(kUnit) - F(hit + kHitTime)))));
                        }
                        if ((Read8(a + kZeroOnHit) & 1) != 0) Zero3(RecordAt(a, ctx->edi) + kRecSize);
                    }
                }
            }
            // Speed limits per axis.
            rec = RecordAt(a, ctx->edi);
            if ((Read8(a + kSpeedLimitsOn) & 1) != 0) {
                for (uint32_t c = 0; c < 12; c += 4) {
                    const float limit = ReadF32(a + kSpeedLimits + c), v = ReadF32(rec + kRecVelocity + c);
                    if (double(limit) == F(kZeroReference)) continue;
                    WriteF32(rec + kRecVelocity + c, v < -limit ? -limit : (v < limit ? v : limit));
                }
            }
            // The distance rule.
            if ((Read8(a + kDistanceRule) & 1) != 0) {
                const uint32_t centre = UpdateLocal(ctx, kOrigin), d = UpdateLocal(ctx, kPoint);
                lo = F(a + kDistanceA);
                hi = F(a + kDistanceB);
                if (Above(lo, hi)) std::swap(lo, hi);
                planar = Read8(a + kSpawnShape) != kSpatialShape;
                if ((Read8(a + kEmitterFlags) & kRelativePositions) != 0)
                    Zero3(centre);
                else
                    CopyWords(centre, a + kLocation, 3);
                Store3(d, F(rec) - F(centre), F(rec + 4) - F(centre + 4), F(rec + 8) - F(centre + 8));
                if (planar) Write32(d + 8, 0);
                // The root is stored nowhere: it meets the limits at x87 precision.
                len = MathOf(ctx, math_sqrt, Round32((F(d) * F(d) + F(d + 4) * F(d + 4)) + F(d + 8) * F(d + 8)),
                             0xc1334);
                q = len < lo ? lo : (len < hi ? len : hi);
                if (q != len) {
                    CallThiscall(ctx, 0xc1393, vector3_length_normalize, d, temp);
                    rec = RecordAt(a, ctx->edi);
                    // p.z is stored nowhere before the record's z: kept at x87 precision, it
                    // meets one rounding either way (the store's), so no input tells them apart.
                    const double z = planar ? F(rec + 8) : F(centre + 8) + F(temp + 8) * q;
                    Store3(rec, F(centre) + F(temp) * q, F(centre + 4) + F(temp + 4) * q, z);
                }
            }
        }
        NextRecord(ctx);
    }
    a = ctx->ebp;
    {
        const double x = F(a + kBaseSize), y = F(a + kBaseSize + 4), z = F(a + kBaseSize + 8);
        const double yz = Above(y, z) ? y : z;
        WriteF32(UpdateLocal(ctx, kMargin), Round32((Above(x, yz) ? x : yz) * F(kMarginFactor)));
    }
    goto growth;

computed_case:
    ResetBoxAtOrigin(ctx, 0xc155b, 0xc1567);
    while (S32(Read32(UpdateLocal(ctx, kIndex))) < S32(Read32(ctx->ebp + kLiveCount))) {
        a = ctx->ebp;
        if (AgeStep(ctx, computed_returns, &step)) {
            CallThiscall(ctx, 0xc15e4, VirtualTarget(a, kRecordPositionSlot), a, UpdateLocal(ctx, kPoint),
                         Read32(RecordAt(a, ctx->edi) + kRecAge), Read32(UpdateLocal(ctx, kIndex)));
            CallThiscall(ctx, 0xc15f5, box_add_point, ctx->ebp + kBounds, UpdateLocal(ctx, kPoint));
        }
        NextRecord(ctx);
    }
    MoveBoxByOrigin(ctx);
    goto closing;

strand_case:
    ResetBoxAtOrigin(ctx, 0xc1706, 0xc1712);
    while (S32(Read32(UpdateLocal(ctx, kIndex))) < S32(Read32(ctx->ebp + kLiveCount))) {
        a = ctx->ebp;
        rec = RecordAt(a, ctx->edi);
        if ((Read8(a + kEmitterFlags) & kResetSpawned) != 0 && (Read32(rec + kRecFlags) & kInactive) != 0)
            goto strand_next;
        Write32(UpdateLocal(ctx, kProcessed), Read32(UpdateLocal(ctx, kProcessed)) + 1);
        {
            const uint32_t i = Read32(UpdateLocal(ctx, kIndex)), m = Read32(a + kFineCount);
            CallThiscall(ctx, 0xc1770, box_add_point, a + kBounds, Read32(a + kFinePoints) + kFinePointBytes * (i * m));
            CallThiscall(ctx, 0xc1792, box_add_point, a + kBounds,
                         Read32(a + kFinePoints) + kFinePointBytes * ((i + 1) * m - 1));
        }
        rec = RecordAt(a, ctx->edi);
        if ((Read32(rec + kRecFlags) & kFresh) == 0) WriteF32(rec + kRecAge, Round32(F(rec + kRecAge) + UpdateDt(ctx)));
    strand_lifetime:  // 0xc17b0
        a = ctx->ebp;
        rec = RecordAt(a, ctx->edi);
        if (Above(F(rec + kRecAge), F(a + kLifetime))) {
            CallCdecl(ctx, 0xc17d0, math_pow, Read32(rec + kRecAge), Read32(a + kLifetime));
            const float t = Round32(FpuPop(ctx));
            CallThiscall(ctx, 0xc17e8, VirtualTarget(a, kRespawnSlot), a, Read32(UpdateLocal(ctx, kIndex)), F32Word(t));
            rec = RecordAt(a, ctx->edi);
        }
        Write8(rec + kRecFlags, Read8(rec + kRecFlags) & 0xfd);
    strand_next:
        NextRecord(ctx);
    }
    MoveBoxByOrigin(ctx);
    // The margin W, its partial results on the x87 stack: the largest span of each span
    // triple, max(max(span y, span z), span x), the three added, then twice the largest
    // component of the base size. The fine spans' z member is compared first and its
    // branch picks the smaller value.
    FpuCompare(ctx, F(ctx->ebp + kFineSpan + 16), F(ctx->ebp + kFineSpan + 20));
    FlagsLogic<uint8_t>(ctx, Hi8(Fnstsw(ctx)) & 0x41);
fine_z_choice:  // 0xc1890: zf set when the z member's first value is above its second
    a = ctx->ebp;
    FpuPush(ctx, ctx->zf != 0 ? F(a + kFineSpan + 16) - F(a + kFineSpan + 20) : F(a + kFineSpan + 20) - F(a + kFineSpan + 16));
fine_y_span:  // 0xc1940: st(0) = span z
    LargerOfSpanYAndTop(ctx, ctx->ebp + kFineSpan + 8);
fine_x_span:  // 0xc194b: st(0) = the larger of span y and span z
    LargerOfTopAndSpanX(ctx, ctx->ebp + kFineSpan);
    // The coarse spans, added to the fine ones.
    PushLargestSpan(ctx, ctx->ebp + kCoarseSpan);
    AddTopToBelow(ctx);
size_z:  // 0xc1ae6: st(0) = the fine and coarse spans' sum
    PushLargestSpan(ctx, ctx->ebp + kSizeSpans);
    AddTopToBelow(ctx);
base_size_largest:  // 0xc1c08: st(0) = the three spans' sum
    a = ctx->ebp;
    FpuPush(ctx, Above(F(a + kBaseSize + 4), F(a + kBaseSize + 8)) ? F(a + kBaseSize + 4) : F(a + kBaseSize + 8));
base_size_compare:  // 0xc1c11: st(0) = the larger of +1220 and +1224, st(1) the spans' sum
    a = ctx->ebp;
    if (Above(F(a + kBaseSize), St(ctx, 0))) St(ctx, 0) = F(a + kBaseSize);
    St(ctx, 1) = St(ctx, 1) + 2.0 * St(ctx, 0);
    FpuPop(ctx);
    FstpF32(ctx, UpdateLocal(ctx, kMargin));
    goto growth;

end_point_case:
    a = ctx->ebp;
    if (S32(Read32(a + kLiveCount)) <= 0) goto closing;
    CallThiscall(ctx, 0xc1c4b, box_reset, a + kBounds, 0u);
    if (S32(Read32(ctx->ebp + kEndPointCount)) <= 0) goto closing;
    ctx->esi = 0;
    while (S32(ctx->esi) < S32(Read32(ctx->ebp + kEndPointCount))) {
        a = ctx->ebp;
        j = ctx->esi;
        ctx->edi = Read32(a + kFinePoints) + kFinePointBytes * j;
        actor = Read32(Read32(a + kBoundActors) + 4 * j);
        if (actor != 0) {
            Write32(UpdateLocal(ctx, kBoundActor), actor);
            ep = Read32(a + kEndPoints) + kEndPointBytes * j;
            k = CallFtol(ctx, 0xc1c7e, crt_ftol, F(ep + kEndPointWeight));
            ctx->eax = k;
            Push(ctx, 1);
        end_point_push:  // 0xc1c85: eax = the entry number, edi = the fine point, 1 pushed
            Push(ctx, ctx->edi);
            Push(ctx, ctx->eax);
            ctx->ecx = Read32(ctx->esp + 12 + kSavedRegisters + kBoundActor);
            Call(ctx, 0xc1c93, indexed_table_lookup);
            CallThiscall(ctx, 0xc1ca7, box_add_point, ctx->ebp + kBounds, ctx->edi);
        }
    end_point_advance:  // 0xc1ca1: esi = the end point just done
        ctx->esi += 1;
        YieldCheck(ctx);
    }
    goto closing;

growth:
    // The shared growth block: the box grown by the margin, its 28 bytes copied back.
    GrowBounds(ctx, 0xc1540, kMargin);

closing:
    a = ctx->ebp;
    if (Read32(a + kExtraPointOn) == 0) goto corners;
    {
        const uint32_t p = UpdateLocal(ctx, kPoint);
        Store3(p, F(a + kExtraOffset) + F(a + kLocation), F(a + kExtraOffset + 4) + F(a + kLocation + 4),
               F(a + kExtraOffset + 8) + F(a + kLocation + 8));
        Push(ctx, p);
        ctx->ecx = a + kBounds;
    }
offset_point_call:  // 0xc1d04-0xc1d08 join here: ecx = the box, the point pushed
    Call(ctx, 0xc1d10, box_add_point);
    a = ctx->ebp;
    FpuCompare(ctx, F(a + kExtraExtent + 4), F(a + kExtraExtent + 8));
    SetLo16(ctx->eax, Fnstsw(ctx));
extra_first_compare:  // 0xc1d2e: ah = the status of the comparison of +1120 with +1124
    a = ctx->ebp;
    if ((Hi8(ctx->eax) & 0x41) == 0) goto extra_store_y;
    CopyWords(UpdateLocal(ctx, kExtraMargin), a + kExtraExtent + 8, 1);
    goto extra_second_compare;
extra_store_y:  // 0xc1d20
    a = ctx->ebp;
    CopyWords(UpdateLocal(ctx, kExtraMargin), a + kExtraExtent + 4, 1);
extra_second_compare:  // 0xc1d36, 0xc1d38: the larger of +1120 and +1124 in its local
    a = ctx->ebp;
    if (!Above(F(a + kExtraExtent), F(UpdateLocal(ctx, kExtraMargin)))) goto extra_grow;
extra_store_x:  // 0xc1d24
    a = ctx->ebp;
    CopyWords(UpdateLocal(ctx, kExtraMargin), a + kExtraExtent, 1);
extra_grow:
    GrowBounds(ctx, 0xc1d6a, kExtraMargin);

corners:
    a = ctx->ebp;
    FpuPush(ctx, F(a + kLocation) + F(kCornerHalf));
upper_x:  // 0xc1d8c: st(0) = the upper corner's x
    FstpF32(ctx, UpdateLocal(ctx, kPoint));
    a = ctx->ebp;
    FpuPush(ctx, F(a + kLocation + 4));
upper_add_y:  // 0xc1d91, whose head takes the bytes of y's load: st(0) = the value to add the half edge to
    St(ctx, 0) = St(ctx, 0) + F(kCornerHalf);
upper_store_y:  // 0xc1d93: st(0) = the upper corner's y
    FstpF32(ctx, UpdateLocal(ctx, kPoint) + 4);
    a = ctx->ebp;
    WriteF32(UpdateLocal(ctx, kPoint) + 8, Round32(F(a + kLocation + 8) + F(kCornerHalf)));
    Push(ctx, UpdateLocal(ctx, kPoint));
    ctx->ecx = a + kBounds;
upper_call:  // 0xc1dae: ecx = the box, the corner pushed
    Call(ctx, 0xc1db5, box_add_point);
    a = ctx->ebp;
    Store3(UpdateLocal(ctx, kPoint), F(a + kLocation) - F(kCornerHalf), F(a + kLocation + 4) - F(kCornerHalf),
           F(a + kLocation + 8) - F(kCornerHalf));
    CallThiscall(ctx, 0xc1de7, box_add_point, a + kBounds, UpdateLocal(ctx, kPoint));
    a = ctx->ebp;
    if ((Read8(a + kEmitterFlags) & kResetSpawned) == 0 || Read32(UpdateLocal(ctx, kProcessed)) != 0) goto epilogue;
emptying:  // 0xc1e01
    a = ctx->ebp;
    Write32(a + kLiveCount, ctx->ebx);
    Zero3(UpdateLocal(ctx, kZeroPoint));
    CopyWords(a + kBounds + 12, UpdateLocal(ctx, kZeroPoint), 3);
    CopyWords(a + kBounds, UpdateLocal(ctx, kZeroPoint), 3);
    Write8(a + kBoundsValid, Lo8(ctx->ebx));
epilogue:  // 0xc1e4b
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
last_restore:  // 0xc1e4e
    ctx->ebx = Pop(ctx);
    ctx->esp += kUpdateLocals;
    return Ret(ctx, 4);
}
// A stray decode: its instructions from the image, then the update from its join.
void StrayThenUpdate(GuestContext* ctx, uint32_t entry, std::initializer_list<Stray> steps, UpdateFrom from) {
    RunStray(ctx, entry, steps);
    update_particles_body(ctx, from);
}
}  // namespace
}  // namespace guest

// this-call (f32 dt), ret 4: the script event, the emission, the damping factor, the case of
// the kind (free particles, computed positions, strands, end points) and the closing stage
// that grows the bounds box around the location.
GUEST_FUNCTION(0xc0600, actor1976_update_particles) { update_particles_body(ctx, UpdateFrom::kStart); }
// Decodes from the middle of the free-particle case's instructions (the rotation step's
// turn of the position, the speed limit of x): what their first bytes do is not known.
GUEST_UNTRANSLATED_ENTRY(0xc09a5, actor1976_update_particles_c09a5);
GUEST_UNTRANSLATED_ENTRY(0xc1213, actor1976_update_particles_c1213);
// The entries in the strand and end-point cases and the closing stage, each with the frame
// complete, ebp = the actor and ebx = 0 (the loops' registers as the body says); the stray
// decodes run their instructions from the game image first.
GUEST_ENTRY(0xc17b0, actor1976_update_particles_c17b0) { update_particles_body(ctx, UpdateFrom::kStrandLifetime); }
GUEST_ENTRY(0xc1890, actor1976_update_particles_c1890) { update_particles_body(ctx, UpdateFrom::kFineZChoice); }
GUEST_ENTRY(0xc1940, actor1976_update_particles_c1940) { StrayThenUpdate(ctx, 0xc1940, {Stray::kByteAnd}, UpdateFrom::kFineYSpan); }
GUEST_ENTRY(0xc194b, actor1976_update_particles_c194b) { StrayThenUpdate(ctx, 0xc194b, {Stray::kLeave}, UpdateFrom::kFineXSpan); }
GUEST_ENTRY(0xc1ae6, actor1976_update_particles_c1ae6) { StrayThenUpdate(ctx, 0xc1ae6, {Stray::kByteAdd, Stray::kPushEsp, Stray::kByteAnd}, UpdateFrom::kSizeZ); }
GUEST_ENTRY(0xc1c08, actor1976_update_particles_c1c08) { StrayThenUpdate(ctx, 0xc1c08, {Stray::kCompareAndPop, Stray::kIncEsp, Stray::kByteAnd}, UpdateFrom::kBaseSizeLargest); }
GUEST_ENTRY(0xc1c11, actor1976_update_particles_c1c11) { update_particles_body(ctx, UpdateFrom::kBaseSizeCompare); }
GUEST_ENTRY(0xc1c85, actor1976_update_particles_c1c85) { update_particles_body(ctx, UpdateFrom::kEndPointPush); }
GUEST_ENTRY(0xc1ca1, actor1976_update_particles_c1ca1) { StrayThenUpdate(ctx, 0xc1ca1, {Stray::kByteAdd, Stray::kCompare, Stray::kIdivByte}, UpdateFrom::kEndPointAdvance); }
GUEST_ENTRY(0xc1d04, actor1976_update_particles_c1d04) { StrayThenUpdate(ctx, 0xc1d04, {Stray::kByteAdd, Stray::kByteAdd, Stray::kPopEsp, Stray::kByteAnd}, UpdateFrom::kOffsetPointCall); }
GUEST_ENTRY(0xc1d06, actor1976_update_particles_c1d06) { StrayThenUpdate(ctx, 0xc1d06, {Stray::kByteAdd, Stray::kPopEsp, Stray::kByteAnd}, UpdateFrom::kOffsetPointCall); }
GUEST_ENTRY(0xc1d08, actor1976_update_particles_c1d08) { StrayThenUpdate(ctx, 0xc1d08, {Stray::kPopEsp, Stray::kByteAnd}, UpdateFrom::kOffsetPointCall); }
GUEST_ENTRY(0xc1d20, actor1976_update_particles_c1d20) { StrayThenUpdate(ctx, 0xc1d20, {Stray::kByteAdd}, UpdateFrom::kExtraStoreY); }
GUEST_ENTRY(0xc1d24, actor1976_update_particles_c1d24) { StrayThenUpdate(ctx, 0xc1d24, {Stray::kByteAnd}, UpdateFrom::kExtraStoreX); }
GUEST_ENTRY(0xc1d2e, actor1976_update_particles_c1d2e) { update_particles_body(ctx, UpdateFrom::kExtraFirstCompare); }
GUEST_ENTRY(0xc1d36, actor1976_update_particles_c1d36) { StrayThenUpdate(ctx, 0xc1d36, {Stray::kIncEsp, Stray::kByteAnd}, UpdateFrom::kExtraSecondCompare); }
GUEST_ENTRY(0xc1d38, actor1976_update_particles_c1d38) { StrayThenUpdate(ctx, 0xc1d38, {Stray::kByteAdc, Stray::kIncEsp, Stray::kByteAnd}, UpdateFrom::kExtraSecondCompare); }
GUEST_ENTRY(0xc1d8c, actor1976_update_particles_c1d8c) { update_particles_body(ctx, UpdateFrom::kUpperX); }
GUEST_ENTRY(0xc1d91, actor1976_update_particles_c1d91) { StrayThenUpdate(ctx, 0xc1d91, {Stray::kTest, Stray::kByteAdd}, UpdateFrom::kUpperAddY); }
GUEST_ENTRY(0xc1d93, actor1976_update_particles_c1d93) { StrayThenUpdate(ctx, 0xc1d93, {Stray::kByteAdd, Stray::kByteAdd, Stray::kAddEaxCorner}, UpdateFrom::kUpperStoreY); }
GUEST_ENTRY(0xc1dae, actor1976_update_particles_c1dae) { StrayThenUpdate(ctx, 0xc1dae, {Stray::kByteAnd}, UpdateFrom::kUpperCall); }
GUEST_ENTRY(0xc1e01, actor1976_update_particles_c1e01) { StrayThenUpdate(ctx, 0xc1e01, {Stray::kDecEcx}, UpdateFrom::kEmptying); }
GUEST_ENTRY(0xc1e46, actor1976_update_particles_c1e46) { StrayThenUpdate(ctx, 0xc1e46, {Stray::kByteOr, Stray::kIncEsi, Stray::kSbbMemory}, UpdateFrom::kEpilogue); }
GUEST_ENTRY(0xc1e48, actor1976_update_particles_c1e48) { StrayThenUpdate(ctx, 0xc1e48, {Stray::kIncEsi, Stray::kSbbMemory}, UpdateFrom::kEpilogue); }
GUEST_ENTRY(0xc1e4e, actor1976_update_particles_c1e4e) { update_particles_body(ctx, UpdateFrom::kLastRestore); }

// ---- the class ----

// cdecl (memory or 0): the class's constructor on the memory; 0 returns with eax as it was.
GUEST_FUNCTION(0xc1e80, actor1976_internal_construct) { ClassInternalConstruct(ctx, actor1976_construct); }
// The null test, ecx as found.
GUEST_ENTRY(0xc1e84, actor1976_internal_construct_c1e84) {
    ClassInternalConstructFromTest(ctx, actor1976_construct);
}
// Decodes inside the internal constructor's branch and jump. Each runs its stray bytes, then
// the two filler bytes and the registration: from the branch's displacement, add eax with
// the jump's four bytes and inc ebx (the jump's last byte and the return); from the jump's
// displacement, add esi, [ebx-7] and inc ebx; from its third byte, stc and inc ebx.
GUEST_ENTRY(0xc1e87, class_register_actor1976_c1e87) {
    ctx->eax += Read32(0xc1e88);
    ctx->ebx += 1;
    ClassRegisterInline(ctx, kActor1976Row);
}
GUEST_ENTRY(0xc1e89, class_register_actor1976_c1e89) {
    ctx->esi += Read32(ctx->ebx - 7);
    ctx->ebx += 1;
    ClassRegisterInline(ctx, kActor1976Row);
}
GUEST_ENTRY(0xc1e8b, class_register_actor1976_c1e8b) {
    ctx->ebx += 1;
    ClassRegisterInline(ctx, kActor1976Row);
}

// cdecl (package-name text): eax = the new class record (the caller stores it), or 0 after
// the assertion of line 20.
GUEST_FUNCTION(0xc1e90, class_register_actor1976) { ClassRegisterInline(ctx, kActor1976Row); }
// Inside the push of -1: a far jump through [eax+0x7b], taken as an indirect jump.
GUEST_ENTRY(0xc1e91, class_register_actor1976_c1e91) { return TailCall(ctx, Read32(ctx->eax + 0x7b)); }
// Inside the read of the chain head: add [eax+0x64], dl, then the store of esp to guest
// address 0 (the link's store without its segment), where the console would fault.
GUEST_ENTRY(0xc1e9c, class_register_actor1976_c1e9c) {
    Write8(ctx->eax + 0x64, Read8(ctx->eax + 0x64) + Lo8(ctx->edx));
    FailGuestState(ctx, 0xc1e9c, "the registration's stray decode stores esp through guest address 0");
}
GUEST_ENTRY(0xc1e9d, class_register_actor1976_c1e9d) {
    ClassRegisterInline(ctx, kActor1976Row, ClassRegisterFrom::kChainHeadPush, 0xc1e9d);
}
GUEST_ENTRY(0xc1ec7, class_register_actor1976_c1ec7) {
    ClassRegisterInline(ctx, kActor1976Row, ClassRegisterFrom::kAllocated, 0xc1ec7);
}
// Inside the try-level store: sbb [sib + disp8], dh, whose ModR/M byte is the null test's
// branch opcode, its SIB byte the branch's displacement and its displacement the first byte
// of the package text's load after the branch; then dec esp and and al with the load's last
// byte, and the first argument push with the package text not loaded into ecx.
GUEST_ENTRY(0xc1eca, class_register_actor1976_c1eca) {
    const uint32_t sib = Read8(0xc1ecc), index = (sib >> 3) & 7;
    const uint32_t address = RegisterByNumber(ctx, sib & 7) +
                             (index == 4 ? 0 : Shl<uint32_t>(RegisterByNumber(ctx, index), sib >> 6)) +
                             Sx8(Read8(0xc1ecd));
    Write8(address, FlagsSub<uint8_t>(ctx, Read8(address), Hi8(ctx->edx), ctx->cf));
    ctx->esp -= 1;
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(0xc1ed0));
    ClassRegisterInline(ctx, kActor1976Row, ClassRegisterFrom::kStaticConstructorPush, 0xc1eca);
}
GUEST_ENTRY(0xc1ed1, class_register_actor1976_c1ed1) {
    ClassRegisterInline(ctx, kActor1976Row, ClassRegisterFrom::kStaticConstructorPush, 0xc1ed1);
}
// Inside the push of the flags word: add al and adc al with the bytes of the next push,
// and al with [eax], then the push of the package text from ecx.
GUEST_ENTRY(0xc1edf, class_register_actor1976_c1edf) {
    const uint32_t sum = Lo8(ctx->eax) + Read8(0xc1ee0);
    SetLo8(ctx->eax, sum);
    SetLo8(ctx->eax, Lo8(ctx->eax) + Read8(0xc1ee2) + (sum > 0xFF ? 1 : 0));
    SetLo8(ctx->eax, Lo8(ctx->eax) & Read8(ctx->eax));
    ClassRegisterInline(ctx, kActor1976Row, ClassRegisterFrom::kPackageTextPush, 0xc1edf);
}
