// Actor movement: the two movement-step dispatchers and three of the mode routines they
// run. A dispatcher charges the level's movement cycle counter, runs the routine that the
// game's mode tables name for the actor's mode byte and then the work after it (the full
// one: the rotation step with the velocity at entry, two timers, the pending offset step
// or the drop step, and the record of the mode at entry; the basic one: the rotation at
// the rate triple), and notifies one queued object. The mode routines: the accelerated
// move (drag, acceleration, the speed limit of actor1124, the hit event of a blocked move
// and up to two continuations), the object-relative mode (placement by the reference
// object's frame, the angle clamp of actor3428, the fall-back to mode 2) and the
// floor-contact mode (turn, damping, up to eight sub-steps with slides, time refunds, the
// floor probe, the slope slide, the base change and the hand-over when no floor is found).
//
// The dispatchers keep `this` in their frame ([ebp-0x1c]) and read it again after every
// call, and edi = the counter's address; the mode routines keep esi = the actor. Floats are
// rounded to f32 where the routines store them (fields, locals, values passed by value);
// in between they stay at the x87's width. A time step of 0 divides as the x87 does (an
// infinite reciprocal, a NaN velocity from a zero displacement).
// Chosen where the description gives none: the frames; the accelerated move's return
// addresses (0xdcb8e, 0xdcb9c for the event-only branch, 0xdcd2b and 0xdcd38 for the class,
// 0xdcd88 for the normalisation, 0xdce0a, 0xdce4b and 0xdcea7 for the move, the hit event and
// the shared routine); the floor-contact routine's (0xdd03a, 0xdd04d and 0xdd086 for the
// preparation, then 0xdd309 to 0xddae1 in the order of its steps); the rethrow funclets'
// slots (ebp-0x18 caught and ebp-0x14 thrown for the dispatchers and the object-relative
// mode; the accelerated move's 23-byte funclet has its caught slot far, at ebp-0x84; the
// floor contact's 29-byte one both, at ebp-0xdc and ebp-0xe0; the value through eax, the
// address through ecx).
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x500e0, class_get_actor3428_b);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x6bee0, coords_frame_chain_update);
GUEST_EXTERN(0x7cf70, vector_frame_solve);
GUEST_EXTERN(0x17c8b0, vector3_divide_scalar);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0xc1f50, movement_vectors_adjust);
GUEST_EXTERN(0xd09d0, actor_event_448670_call);
GUEST_EXTERN(0xd0db0, actor_rotation_update);
GUEST_EXTERN(0xd12e0, actor_rotate_at_rate);
GUEST_EXTERN(0xd1e40, movement_mode_routine_path_follow);
GUEST_EXTERN(0xd2410, movement_mode_routine_follow_owner);
GUEST_EXTERN(0xd2980, actor_event_448624_call);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd3920, actor_movement_finish_step);
GUEST_EXTERN(0xd46a0, movement_mode4_routine);
GUEST_EXTERN(0xd5490, movement_mode3_routine);
GUEST_EXTERN(0xd5c90, movement_mode_routine_surface_follow);
GUEST_EXTERN(0xd6ed0, movement_mode_routine_largest);
GUEST_EXTERN(0xdadc0, movement_mode_routine_shared);
GUEST_EXTERN(0xdcb50, movement_mode_accelerated_move);
GUEST_EXTERN(0xdcfc0, movement_mode_floor_contact);
GUEST_EXTERN(0xdde40, movement_mode_along_surface);
GUEST_EXTERN(0xded70, movement_mode_object_relative);
GUEST_EXTERN(0xe21c0, movement_pending_offset_step);
GUEST_EXTERN(0xebe50, actor_key_pose_move_step);
GUEST_EXTERN(0xf0d20, actor_track_point_step);

using namespace guest::movement;

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498, kTimingFlag = 0x2c5180;
constexpr uint32_t kQueueEvent = 0x4486ac, kEvent4485F8 = 0x4485f8, kEvent4485F4 = 0x4485f4,
                   kEvent44865C = 0x44865c;
constexpr ClassRef kActor1124{0x447fa8, 0x72540, 0x74740, 0, kGamePackage};

// Actor fields of these routines beyond the shared ones.
constexpr uint32_t kActorReference = 404, kActorFlagByte395 = 395;
constexpr uint32_t kActorRateTriple = 1028, kActorTargetRotation = 1040, kActorQueue = 1060;
constexpr uint32_t kActorSpeedLimit = 1084;     // actor1124
constexpr uint32_t kActorSmoothed = 1132, kActorEntryMode = 1392;
constexpr uint32_t kActorPendingOffset = 2000, kActorDropTimer = 2016;
constexpr uint32_t kActorClampedAngle = 1348, kActorAngleBelow = 2964, kActorAngleAbove = 2968;   // actor3428
constexpr uint32_t kActorModeSlot = 188 / 4;
constexpr uint32_t kLevelMoveCycles = 4432;
constexpr uint32_t kRegionDrag = 1260;
constexpr uint32_t kZoneGravity = 1084, kZoneDrift = 1096, kZoneFriction = 1108, kZoneDamping = 1112;

// Image constants.
constexpr uint32_t kSmoothKeep = 0x23d29c, kSmoothTake = 0x247548, kDragScale = 0x247548;   // one constant, two uses
constexpr uint32_t kOffsetThreshold = 0x23d610, kDropTimerFloor = 0x2311d0;   // doubles
constexpr uint32_t kMinusUnit = 0x23120c, kHalf = 0x22f334, kSubStepLimit = 0x246a64, kProbeLength = 0x24bf8c,
                   kFloorNormal = 0x24cfe8, kSlopeHold = 0x250208, kHandOverTime = 0x250348;
// Code immediates.
constexpr uint32_t kOneWord = 0x3f800000, kPointOneWord = 0x3dcccccd;   // 1.0, 0.1

// Runs the actor's script event named by the global: the function looked up, then the
// actor's event slot with (function, block, 0), the function passed even when 0.
void SendEvent(GuestContext* ctx, uint32_t actor, uint32_t name_global, uint32_t block, uint32_t find_return,
               uint32_t event_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, actor, Read32(name_global), 0u);
    CallThiscall(ctx, event_return, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, block, 0u);
}
void ZeroWords(uint32_t to, uint32_t count) {
    for (uint32_t i = 0; i < 4 * count; i += 4) Write32(to + i, 0);
}
// to = (location - previous location) x r, component by component.
void SetTravelledVelocity(uint32_t actor, double r) {
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(actor + kActorVelocity + i,
                 static_cast<float>((Float(actor + kActorLocation + i) - Float(actor + kActorStepStart + i)) * r));
}
void ClearBits(uint32_t field, uint32_t bits) { Write32(field, Read32(field) & ~bits); }
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
// A move of the actor in esi by the vector of three words at `vector`.
void MoveBy(GuestContext* ctx, uint32_t vector, uint32_t record, uint32_t ret) {
    const uint32_t delta[3] = {Read32(vector), Read32(vector + 4), Read32(vector + 8)};
    LevelMove(ctx, ctx->esi, delta, record, ret);
}
bool Blocked(uint32_t record) { return Float(record + kCheckTime) < Float(kUnit); }
// The hit event with the record's normal and actor.
void HitEvent(GuestContext* ctx, uint32_t record, uint32_t ret) {
    const uint32_t n = record + kCheckNormal;
    CallThiscall(ctx, ret, actor_event_448624_call, ctx->esi, Read32(n), Read32(n + 4), Read32(n + 8),
                 Read32(record + kCheckActor));
}

// ---------------------------------------------------------------------------
// The dispatchers

// Their frame below the guard's slots and the rethrow's words (ebp-0x18, ebp-0x14).
constexpr uint32_t kDispatchThis = 0x1c, kOffsetLength = 0x20, kEntryVelocity = 0x2c, kEntryMode = 0x30,
                   kEventBlock = 0x34, kQuotient = 0x40, kTravelled = 0x4c;
constexpr uint32_t kDispatchLocals = kTravelled - 0xc;

uint32_t DispatchActor(const GuestContext* ctx) { return Read32(ctx->ebp - kDispatchThis); }
uint32_t TimeStep(const GuestContext* ctx) { return Read32(ctx->ebp + 8); }

// Up to the mode byte: the guard, `this` saved, edi = the level's counter and, while the
// timing flag is set, the first reading subtracted from it.
void DispatchEnter(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, kDispatchLocals);
    Write32(ctx->ebp - kDispatchThis, ctx->ecx);
    ctx->edi = Read32(ctx->ecx + kActorLevel) + kLevelMoveCycles;
    SetTryState(ctx, 0);
    FlagsLogic<uint32_t>(ctx, Read32(kTimingFlag));
}
void SubtractFirstReading(GuestContext* ctx) {
    if (!CondE(ctx)) Write32(ctx->edi, Read32(ctx->edi) - static_cast<uint32_t>(ReadGuestTimestamp(ctx)));
}

// The inline case: the location becomes the previous location, the mover runs, and the
// velocity becomes the displacement it made divided by the time step.
void MoverCase(GuestContext* ctx, GuestFunction mover, uint32_t mover_return, uint32_t divide_return) {
    uint32_t actor = DispatchActor(ctx);
    CopyWords(actor + kActorStepStart, actor + kActorLocation, 3);
    CallThiscall(ctx, mover_return, mover, actor, TimeStep(ctx));
    actor = DispatchActor(ctx);
    const uint32_t travelled = ctx->ebp - kTravelled, quotient = ctx->ebp - kQuotient;
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(travelled + i,
                 static_cast<float>(Float(actor + kActorLocation + i) - Float(actor + kActorStepStart + i)));
    CallThiscall(ctx, divide_return, vector3_divide_scalar, travelled, quotient, TimeStep(ctx));
    CopyWords(DispatchActor(ctx) + kActorVelocity, quotient, 3);
}

// The head of the queue at +1060 gets the event of 0x4486ac with the actor as its one
// parameter; then whatever heads the queue after the event (if anything) leaves it.
void NotifyQueued(GuestContext* ctx, uint32_t find_return, uint32_t event_return) {
    uint32_t actor = DispatchActor(ctx);
    const uint32_t queued = Read32(actor + kActorQueue);
    if (queued == 0) return;
    Write32(ctx->ebp - kEventBlock, actor);
    SendEvent(ctx, queued, kQueueEvent, ctx->ebp - kEventBlock, find_return, event_return);
    actor = DispatchActor(ctx);
    const uint32_t head = Read32(actor + kActorQueue);
    if (head == 0) return;
    Write32(actor + kActorQueue, Read32(head + kActorQueue));
    Write32(head + kActorQueue, 0);
}

// The counter gets the second reading less 34; the guard is removed and 4 bytes popped.
void DispatchLeave(GuestContext* ctx) {
    Write32(ctx->edi, Read32(ctx->edi) + CycleReading(ctx) - 34);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 4);
}

// Entries: 0 the routine; 1 the jump over the first reading (0xe2463), on the routine's
// frame with `this` saved, edi = the counter's address and ZF set when the timing flag is 0.
void mode_dispatch_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, mode = 0;
    if (entry == 1) goto timing_branch;
    DispatchEnter(ctx, 0x1a27f8);
timing_branch:
    SubtractFirstReading(ctx);
    actor = DispatchActor(ctx);
    CopyWords(ctx->ebp - kEntryVelocity, actor + kActorVelocity, 3);
    {
        const uint32_t offset = actor + kActorPendingOffset;
        const double x = Float(offset), y = Float(offset + 4), z = Float(offset + 8);
        CallCdecl(ctx, 0xe24ba, math_sqrt, F32Word(x * x + y * y + z * z));
        WriteF32(ctx->ebp - kOffsetLength, static_cast<float>(FpuPop(ctx)));
    }
    actor = DispatchActor(ctx);
    mode = Read8(actor + kActorMode);
    Write32(ctx->ebp - kEntryMode, mode);
    if (mode - 1 <= 18) {
        const uint32_t t = TimeStep(ctx);
        switch (const uint32_t target = JumpTableTarget(0xe28b0, mode - 1)) {
            case 0xe24e6: CallThiscall(ctx, 0xe24f1, movement_mode_accelerated_move, actor, t, 0u); break;
            case 0xe24f6: CallThiscall(ctx, 0xe24ff, movement_mode_routine_surface_follow, actor, t); break;
            case 0xe2504: CallThiscall(ctx, 0xe250f, movement_mode_routine_largest, actor, t, 0u); break;
            case 0xe2514: CallThiscall(ctx, 0xe251f, movement_mode_routine_shared, actor, t, 0u); break;
            case 0xe2524: CallThiscall(ctx, 0xe252f, movement_mode4_routine, actor, t, 0u); break;
            case 0xe2534: CallThiscall(ctx, 0xe253f, movement_mode3_routine, actor, t, 0u); break;
            case 0xe2544: CallThiscall(ctx, 0xe254f, movement_mode_along_surface, actor, t, 0u); break;
            case 0xe2554: CallThiscall(ctx, 0xe255d, movement_mode_object_relative, actor, t); break;
            case 0xe2562: CallThiscall(ctx, 0xe2570, VirtualTarget(actor, kActorModeSlot), actor, t, 0u); break;
            case 0xe2575: CallThiscall(ctx, 0xe2580, movement_mode_routine_path_follow, actor, t, 0u); break;
            case 0xe2585: MoverCase(ctx, actor_track_point_step, 0xe25ad, 0xe25ed); break;
            case 0xe2605: CallThiscall(ctx, 0xe260e, actor_event_448670_call, actor, t); break;
            case 0xe2611: break;
            default: FailJumpTable(ctx, 0xe24df, target);
        }
    }

    // The rotation step with the velocity at entry, for the modes up to 9.
    actor = DispatchActor(ctx);
    if (Read8(actor + kActorMode) <= 9) {
        bool turns = false;
        if ((Read8(actor + kActorMoveFlags2) & 2) != 0 || (Read8(actor + kActorFlagByte395) & 4) != 0)
            for (uint32_t i = 0; i < 12 && !turns; i += 4)
                turns = Read32(actor + kActorRotation + i) != Read32(actor + kActorTargetRotation + i);
        if (turns || S32(Read32(actor + kActorRateTriple + 8)) > 0) {
            const uint32_t v = ctx->ebp - kEntryVelocity;
            CallThiscall(ctx, 0xe267c, actor_rotation_update, actor, TimeStep(ctx), Read32(v), Read32(v + 4),
                         Read32(v + 8));
        }
    }

    // The timers.
    actor = DispatchActor(ctx);
    {
        const double t = Float(ctx->ebp + 8);
        WriteF32(actor + kActorLedgeCountdown, static_cast<float>(Float(actor + kActorLedgeCountdown) - t));
        WriteF32(actor + kActorSmoothed,
                 static_cast<float>(Float(actor + kActorSmoothed) * Float(kSmoothKeep) + t * Float(kSmoothTake)));
    }

    // A long pending offset takes its step; otherwise a falling actor may drop.
    if (Float(ctx->ebp - kOffsetLength) >= ReadF64(kOffsetThreshold)) {
        ZeroWords(actor + kActorVelocity, 3);
        CopyWords(actor + kActorAcceleration, actor + kActorVelocity, 3);
        CallThiscall(ctx, 0xe2716, movement_pending_offset_step, actor, TimeStep(ctx));
    } else if (Float(actor + kActorDropTimer) > ReadF64(kDropTimerFloor) && Read8(actor + kActorMode) == 2 &&
               Float(actor + kActorStepStart + 8) > Float(actor + kActorLocation + 8)) {
        const float drop = static_cast<float>(Float(actor + kActorStepStart + 8) - Float(actor + kActorLocation + 8));
        WriteF32(actor + kActorDropTimer, static_cast<float>(Float(actor + kActorDropTimer) - Float(ctx->ebp + 8)));
        CallThiscall(ctx, 0xe27a3, actor_movement_finish_step, actor, 0u, 0u, F32Word(drop));
        actor = DispatchActor(ctx);
        ZeroWords(actor + kActorVelocity, 3);
        CopyWords(actor + kActorStepStart, actor + kActorLocation, 3);
    }

    NotifyQueued(ctx, 0xe280e, 0xe281c);
    Write32(DispatchActor(ctx) + kActorEntryMode, Read32(ctx->ebp - kEntryMode));
    DispatchLeave(ctx);
}
}  // namespace
}  // namespace guest

// this-call (time step), ret 4.
GUEST_FUNCTION(0xe2420, movement_mode_dispatch) { mode_dispatch_body(ctx, 0); }
GUEST_ENTRY(0xe2463, movement_mode_dispatch_e2463) { mode_dispatch_body(ctx, 1); }
// Decoded from inside an instruction before the velocity's copy; its operands are not known.
GUEST_UNTRANSLATED_ENTRY(0xe247c, movement_mode_dispatch_e247c);
GUEST_RETHROW_FUNCLET(0xe287e, movement_mode_dispatch_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe2892, movement_mode_dispatch_unwind_funclet, 0x250580);

// this-call (time step), ret 4: the modes 2 to 19 through the index bytes at 0xe1e78 and
// the targets at 0xe1e50, then the rotation at the rate triple and the queue.
GUEST_FUNCTION(0xe1bf0, movement_mode_dispatch_basic) {
    DispatchEnter(ctx, 0x1a27b8);
    SubtractFirstReading(ctx);
    uint32_t actor = DispatchActor(ctx);
    if (const uint32_t mode = Read8(actor + kActorMode); mode - 2 <= 17) {
        const uint32_t t = TimeStep(ctx);
        switch (const uint32_t target = JumpTableTarget(0xe1e50, Read8(0xe1e78 + (mode - 2)))) {
            case 0xe1c69: CallThiscall(ctx, 0xe1c74, movement_mode_accelerated_move, actor, t, 0u); break;
            case 0xe1c79: CallThiscall(ctx, 0xe1c84, movement_mode_routine_shared, actor, t, 0u); break;
            case 0xe1c89: CallThiscall(ctx, 0xe1c92, movement_mode_object_relative, actor, t); break;
            case 0xe1c97: CallThiscall(ctx, 0xe1ca5, VirtualTarget(actor, kActorModeSlot), actor, t, 0u); break;
            case 0xe1caa: MoverCase(ctx, actor_track_point_step, 0xe1cd2, 0xe1d3f); break;
            case 0xe1cd7: MoverCase(ctx, actor_key_pose_move_step, 0xe1cff, 0xe1d3f); break;
            case 0xe1d57: CallThiscall(ctx, 0xe1d60, movement_mode_routine_follow_owner, actor, t); break;
            case 0xe1d62: CallThiscall(ctx, 0xe1d6d, movement_mode_floor_contact, actor, t, 0u); break;
            case 0xe1d6f: CallThiscall(ctx, 0xe1d78, actor_event_448670_call, actor, t); break;
            case 0xe1d7b: break;
            default: FailJumpTable(ctx, 0xe1c62, target);
        }
    }
    // Only the low halves of the rate words count.
    actor = DispatchActor(ctx);
    if (Read16(actor + kActorRateTriple) != 0 || Read16(actor + kActorRateTriple + 4) != 0 ||
        Read16(actor + kActorRateTriple + 8) != 0)
        CallThiscall(ctx, 0xe1da3, actor_rotate_at_rate, actor, TimeStep(ctx));
    NotifyQueued(ctx, 0xe1dc3, 0xe1dd1);
    return DispatchLeave(ctx);
}
GUEST_RETHROW_FUNCLET(0xe1e01, movement_mode_dispatch_basic_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe1e15, movement_mode_dispatch_basic_unwind_funclet, 0x250444);

// ---------------------------------------------------------------------------
// The accelerated move

namespace guest {
namespace {
// The frame: the rethrow's thrown word at ebp-0x14, its caught word at ebp-0x84.
constexpr uint32_t kMoveRemaining = 0x18, kMoveSubStep = 0x1c, kMoveContinuations = 0x20, kMoveUnit = 0x2c,
                   kMoveHit = 0x80, kMoveCatch = 0x84;
constexpr uint32_t kMoveLocals = kMoveCatch - 0xc;
static_assert(kMoveHit - kCheckResultBytes >= kMoveUnit);
static_assert(kMoveCatch == 0x84, "the rethrow funclet below names this slot");
}  // namespace
}  // namespace guest

// this-call (time step, iteration count), ret 8. The count's slot counts the passes.
GUEST_FUNCTION(0xdcb50, movement_mode_accelerated_move) {
    GuardFrameEnter(ctx, 0x1a2750, kMoveLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t actor = ctx->esi, hit = ctx->ebp - kMoveHit, velocity = actor + kActorVelocity;
    const uint32_t remaining = ctx->ebp - kMoveRemaining, sub_step = ctx->ebp - kMoveSubStep,
                   continuations = ctx->ebp - kMoveContinuations, count = ctx->ebp + 12;
    ClearBits(actor + kActorStateFlags, 0x40);
    if ((Read8(actor + kActorZoneProbeBits) & 2) != 0 && Read8(actor + kActorMovesThisFrame) == 0) {
        SendEvent(ctx, actor, kEvent4485F8, 0, 0xdcb8e, 0xdcb9c);
    } else {
        CopyWords(actor + kActorStepStart, actor + kActorLocation, 3);
        ClearBits(actor + kActorMoveFlags, 0x100);
        CheckResultClear(hit);
        Write32(remaining, Read32(ctx->ebp + 8));
        Write32(continuations, 0);
        while (Float(remaining) > Float(kZeroPoint) && S32(Read32(count)) <= 7) {
            Write32(count, Read32(count) + 1);
            const uint32_t region = Read32(actor + kActorRegion);
            if ((Read8(region + kRegionFlags) & 0x20) != 0) {
                const double factor = Float(kUnit) - Float(kDragScale) * (Float(region + kRegionDrag) * Float(remaining));
                for (uint32_t i = 0; i < 12; i += 4) WriteF32(velocity + i, static_cast<float>(Float(velocity + i) * factor));
            }
            for (uint32_t i = 0; i < 12; i += 4)
                WriteF32(velocity + i, static_cast<float>(Float(velocity + i) +
                                                          Float(actor + kActorAcceleration + i) * Float(remaining)));
            Write32(sub_step, Read32(remaining));
            Write32(remaining, 0);
            ClassGetInline(ctx, kActor1124, 0xdcd2b, 0xdcd38);
            if (ClassChainHolds(ctx, Read32(actor + kActorClass), ctx->eax)) {
                const double limit = Float(actor + kActorSpeedLimit);
                if (limit * limit < Dot(velocity, velocity)) {
                    CallThiscall(ctx, 0xdcd88, vector3_length_normalize, velocity, ctx->ebp - kMoveUnit);
                    for (uint32_t i = 0; i < 12; i += 4)
                        WriteF32(velocity + i, static_cast<float>(Float(ctx->ebp - kMoveUnit + i) *
                                                                  Float(actor + kActorSpeedLimit)));
                }
            }
            // Every pass moves by the velocity times the whole time step.
            const uint32_t delta[3] = {F32Word(Float(velocity) * Float(ctx->ebp + 8)),
                                       F32Word(Float(velocity + 4) * Float(ctx->ebp + 8)),
                                       F32Word(Float(velocity + 8) * Float(ctx->ebp + 8))};
            Write32(hit + kCheckTime, kOneWord);
            LevelMove(ctx, actor, delta, hit, 0xdce0a);
            if (Blocked(hit) && (Read32(actor + kActorFlags) & 1) == 0 && (Read32(actor + kActorMoveFlags) & 0x100) == 0) {
                HitEvent(ctx, hit, 0xdce4b);
                if ((Read32(actor + kActorMoveFlags) & 0x10) != 0) {
                    // Only the first two continuations get time back.
                    if (S32(Read32(continuations)) <= 1)
                        WriteF32(remaining, static_cast<float>((Float(kUnit) - Float(hit + kCheckTime)) * Float(sub_step)));
                    Write32(continuations, Read32(continuations) + 1);
                    if (Read8(actor + kActorMode) == 2)
                        CallThiscall(ctx, 0xdcea7, movement_mode_routine_shared, actor, Read32(remaining), Read32(count));
                }
            }
            YieldCheck(ctx);
        }
        if ((Read32(actor + kActorMoveFlags) & 0x110) == 0) SetTravelledVelocity(actor, Float(kUnit) / Float(ctx->ebp + 8));
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Decoded from inside the pass loop's add of the acceleration's z term; its operands are
// not known.
GUEST_UNTRANSLATED_ENTRY(0xdccee, movement_mode_accelerated_move_dccee);
GUEST_RETHROW_FUNCLET(0xdcf18, movement_mode_accelerated_move_rethrow_funclet, -0x84, -0x14, eax, ecx, 0xdcf2f);
GUEST_UNWIND_FUNCLET(0xdcf2f, movement_mode_accelerated_move_unwind_funclet, 0x2502f0);

// ---------------------------------------------------------------------------
// The object-relative mode

namespace guest {
namespace {
constexpr uint32_t kSavedLocation = 0x24, kSavedRotation = 0x30;
constexpr uint32_t kRelativeLocals = kSavedRotation - 0xc;
}  // namespace
}  // namespace guest

// this-call (time step), ret 4. Modes 13 and 14 place the actor by the reference object
// at +404; without one (or with a removed one) the actor falls back to mode 2.
GUEST_FUNCTION(0xded70, movement_mode_object_relative) {
    GuardFrameEnter(ctx, 0x1a2790, kRelativeLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t actor = ctx->esi, reference = Read32(actor + kActorReference);
    ClearBits(actor + kActorStateFlags, 0x40);
    if (reference == 0 || (Read32(reference + kActorFlags) & 1) != 0) {
        CallThiscall(ctx, 0xdef13, actor_set_movement_mode, actor, 2u, 0u);
        Write32(actor + kActorReference, 0);
        SendEvent(ctx, actor, kEvent44865C, 0, 0xdef27, 0xdef31);
        if (Read8(actor + kActorMode) == 2)
            CallThiscall(ctx, 0xdef46, movement_mode_routine_shared, actor, Read32(ctx->ebp + 8), 0u);
        else
            YieldCheck(ctx);   // the way back to the common exit
    } else {
        const uint32_t location = ctx->ebp - kSavedLocation, rotation = ctx->ebp - kSavedRotation;
        CopyWords(location, actor + kActorLocation, 3);
        CopyWords(rotation, actor + kActorRotation, 3);
        const uint32_t mode = Read8(actor + kActorMode);
        if (mode == 13)
            CallThiscall(ctx, 0xdee06, vector_frame_solve, actor, reference);
        else if (mode == 14)
            CallThiscall(ctx, 0xdee14, coords_frame_chain_update, actor, reference);
        const uint32_t flags = Read32(actor + kActorFlags);
        if ((flags & 0x100000) != 0) CopyWords(actor + kActorRotation, rotation, 3);
        CopyWords(actor + kActorStepStart, location, 3);
        SetTravelledVelocity(actor, Float(kUnit) / Float(ctx->ebp + 8));
        if ((flags & 0x10000) != 0) {
            Call(ctx, 0xdeea9, class_get_actor3428_b);
            CallThiscall(ctx, 0xdeeb1, class_is_a, actor, ctx->eax);
            if (ctx->eax != 0) {
                CallCdecl(ctx, 0xdeebb, cast_to_actor3428_b, actor);
                // Within the limits around the middle rotation word (0: no limit), the lower
                // bound first, in wrapping 32-bit arithmetic.
                const uint32_t a = ctx->eax, centre = Read32(a + kActorRotation + 4);
                const uint32_t below = Read32(a + kActorAngleBelow), above = Read32(a + kActorAngleAbove);
                uint32_t d = Read32(a + kActorClampedAngle) - centre;
                if (below != 0 && S32(d) < S32(0u - below)) d = 0u - below;
                if (above != 0 && S32(d) > S32(above)) d = above;
                Write32(a + kActorClampedAngle, centre + d);
            }
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xdef59, movement_mode_object_relative_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xdef6d, movement_mode_object_relative_unwind_funclet, 0x250398);

// ---------------------------------------------------------------------------
// The floor-contact mode

namespace guest {
namespace {
// The frame, by distance below ebp: every value the passes keep lives here, so that the
// entry at the first hit event runs on it. The rethrow's words are far: ebp-0xdc caught,
// ebp-0xe0 thrown.
constexpr uint32_t kRemaining = 0x14, kSubStep = 0x18, kRefunds = 0x1c, kProbeTime = 0x20, kFloorZ = 0x24,
                   kTravelRoot = 0x28, kMoveVelocity = 0x34, kProbe = 0x40, kDelta = 0x4c, kPassStart = 0x58,
                   kFirstNormal = 0x64, kVelocityUnit = 0x70, kAccelerationUnit = 0x7c, kSlide = 0x88,
                   kMoveUnitVector = 0x94, kFall = 0xa0, kSlope = 0xac, kContactHit = 0xd8, kContactCatch = 0xdc,
                   kContactThrow = 0xe0;
constexpr uint32_t kContactLocals = kContactThrow - 0xc;
static_assert(kContactHit - kCheckResultBytes >= kSlope);
static_assert(kContactCatch == 0xdc && kContactThrow == 0xe0, "the rethrow funclet below names these slots");

// Entries: 0 the routine; 1 the call of the first hit event (0xdd397), on the routine's
// frame with its four arguments pushed, ecx = esi = the actor.
void floor_contact_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, zone = 0, hit = 0;
    double dt = 0, r = 0;
    if (entry == 1) goto hit_event;

    GuardFrameEnter(ctx, 0x1a2760, kContactLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    actor = ctx->esi;
    CallThiscall(ctx, 0xdd03a, vector3_length_normalize, actor + kActorVelocity, At(ctx, kVelocityUnit));
    CallThiscall(ctx, 0xdd04d, vector3_length_normalize, actor + kActorAcceleration, At(ctx, kAccelerationUnit));
    {
        const uint32_t v = actor + kActorVelocity, a = actor + kActorAcceleration;
        CallCdecl(ctx, 0xdd086, math_sqrt, F32Word(Dot(v, v)));
        const double speed = FpuPop(ctx);
        zone = Read32(actor + kActorZone);
        dt = Float(ctx->ebp + 8);
        // Turned towards the acceleration, then damped and accelerated.
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(v + i, static_cast<float>(Float(v + i) - (Float(At(ctx, kVelocityUnit) + i) - Float(At(ctx, kAccelerationUnit) + i)) *
                                                                  speed * dt * Float(zone + kZoneFriction)));
        const double damping = Float(kUnit) - Float(zone + kZoneDamping) * dt;
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(v + i, static_cast<float>(Float(v + i) * damping + Float(a + i) * dt));
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(At(ctx, kMoveVelocity) + i, static_cast<float>(Float(v + i) + Float(zone + kZoneDrift + i)));
    }
    CopyWords(actor + kActorStepStart, actor + kActorLocation, 3);
    ClearBits(actor + kActorMoveFlags, 0x100);
    {
        // Along the sign of the gravity's z.
        const double sign = Float(zone + kZoneGravity + 8) > Float(kZeroPoint) ? Float(kUnit) : Float(kMinusUnit);
        ZeroWords(At(ctx, kProbe), 2);
        WriteF32(At(ctx, kProbe) + 8, static_cast<float>(Float(kProbeLength) * sign));
    }
    CheckResultClear(At(ctx, kContactHit));
    Write32(At(ctx, kRefunds), 0);
    Write32(At(ctx, kRemaining), Read32(ctx->ebp + 8));

pass_head:
    if (!(Local(ctx, kRemaining) > Float(kZeroPoint)) || S32(Read32(ctx->ebp + 12)) > 7) goto after_loop;
    Write32(ctx->ebp + 12, Read32(ctx->ebp + 12) + 1);
    if (!(Local(ctx, kRemaining) > Float(kSubStepLimit))) {
        Write32(At(ctx, kSubStep), Read32(At(ctx, kRemaining)));
    } else if (const double p = Local(ctx, kRemaining) * Float(kHalf); p >= Float(kSubStepLimit)) {
        Write32(At(ctx, kSubStep), kPointOneWord);
    } else {
        SetLocal(ctx, kSubStep, p);
    }
    SetLocal(ctx, kRemaining, Local(ctx, kRemaining) - Local(ctx, kSubStep));
    SetScaled(At(ctx, kDelta), At(ctx, kMoveVelocity), Local(ctx, kSubStep));
    CopyWords(At(ctx, kPassStart), ctx->esi + kActorLocation, 3);
    CallThiscall(ctx, 0xdd309, vector3_is_nearly_zero, At(ctx, kDelta));
    if (ctx->eax != 0) goto probe;
    hit = At(ctx, kContactHit);
    MoveBy(ctx, At(ctx, kDelta), hit, 0xdd372);
    if (!Blocked(hit)) goto probe;
    PushArgs(ctx, Read32(hit + kCheckNormal), Read32(hit + kCheckNormal + 4), Read32(hit + kCheckNormal + 8),
             Read32(hit + kCheckActor));
    ctx->ecx = ctx->esi;
hit_event:
    Call(ctx, 0xdd39c, actor_event_448624_call);
    hit = At(ctx, kContactHit);
    if ((Read8(ctx->esi + kActorMoveFlags) & 0x10) != 0) {
        // The lost time back, for the first two blocked sub-steps only.
        if (S32(Read32(At(ctx, kRefunds))) < 2)
            SetLocal(ctx, kRemaining,
                     Local(ctx, kRemaining) + (Float(kUnit) - Float(hit + kCheckTime)) * Local(ctx, kSubStep));
        Write32(At(ctx, kRefunds), Read32(At(ctx, kRefunds)) + 1);
        goto probe;
    }
    // Along what was hit, by the part of the sub-step not made.
    CopyWords(At(ctx, kFirstNormal), hit + kCheckNormal, 3);
    {
        const double along = Float(kUnit) - Float(hit + kCheckTime), n_d = Dot(At(ctx, kFirstNormal), At(ctx, kDelta));
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(At(ctx, kSlide) + i,
                     static_cast<float>(along * (Float(At(ctx, kDelta) + i) - Float(At(ctx, kFirstNormal) + i) * n_d)));
    }
    if (!(Dot(At(ctx, kSlide), At(ctx, kDelta)) >= Float(kZeroPoint))) goto probe;
    MoveBy(ctx, At(ctx, kSlide), hit, 0xdd4a5);
    if (!Blocked(hit)) goto probe;
    HitEvent(ctx, hit, 0xdd4e0);
    CallThiscall(ctx, 0xdd4f0, vector3_length_normalize, At(ctx, kMoveVelocity), At(ctx, kMoveUnitVector));
    CallThiscall(ctx, 0xdd50e, movement_vectors_adjust, ctx->esi, At(ctx, kMoveUnitVector), At(ctx, kSlide),
                 hit + kCheckNormal, At(ctx, kFirstNormal), Read32(hit + kCheckTime));
    MoveBy(ctx, At(ctx, kSlide), hit, 0xdd560);

probe:   // a short move towards the floor
    hit = At(ctx, kContactHit);
    MoveBy(ctx, At(ctx, kProbe), hit, 0xdd5b5);
    Write32(At(ctx, kProbeTime), Read32(hit + kCheckTime));
    Write32(At(ctx, kFloorZ), Read32(hit + kCheckNormal + 8));
    zone = Read32(ctx->esi + kActorZone);
    if (Local(ctx, kProbeTime) < Float(kUnit) && Local(ctx, kFloorZ) < Float(kUnit) &&
        Float(zone + kZoneFriction) * Local(ctx, kFloorZ) < Float(kSlopeHold)) {
        // A slope the surroundings do not hold the actor on: down it under the gravity.
        double k = Float(zone + kZoneFriction);
        if (!(k > Float(kHalf))) k = Float(kHalf);
        dt = Float(ctx->ebp + 8);
        const double share = Float(kUnit) / (k + k);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(At(ctx, kFall) + i, static_cast<float>(Float(zone + kZoneGravity + i) * dt * dt * share));
        const double n_g = Dot(hit + kCheckNormal, At(ctx, kFall));
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(At(ctx, kSlope) + i,
                     static_cast<float>(Float(At(ctx, kFall) + i) - Float(hit + kCheckNormal + i) * n_g));
        if (Dot(At(ctx, kSlope), At(ctx, kFall)) >= Float(kZeroPoint)) {
            MoveBy(ctx, At(ctx, kSlope), hit, 0xdd7a0);
            if (!(Local(ctx, kFloorZ) >= Float(hit + kCheckNormal + 8)))
                Write32(At(ctx, kFloorZ), Read32(hit + kCheckNormal + 8));
        }
    }
    if (Local(ctx, kProbeTime) != Float(kUnit) && !(Local(ctx, kFloorZ) < Float(kFloorNormal))) {
        if (Read32(hit + kCheckActor) != Read32(ctx->esi + kActorBase))
            CallThiscall(ctx, 0xdd80f, actor_set_base, ctx->esi, Read32(hit + kCheckActor), 1u);
        goto next_pass;
    }

    // No floor: the probe taken back and the part of the sub-step not travelled returned.
    {
        const double back = Float(kMinusUnit) * Local(ctx, kProbeTime);
        const uint32_t probe = At(ctx, kProbe);
        const uint32_t delta[3] = {F32Word(back * Float(probe)), F32Word(back * Float(probe + 4)),
                                   F32Word(back * Float(probe + 8))};
        LevelMove(ctx, ctx->esi, delta, hit, 0xdd870);
        const uint32_t location = ctx->esi + kActorLocation, start = At(ctx, kPassStart);
        const double dx = Float(location) - Float(start), dy = Float(location + 4) - Float(start + 4);
        CallCdecl(ctx, 0xdd8c0, math_sqrt, F32Word(dx * dx + dy * dy));
        SetLocal(ctx, kTravelRoot, FpuPop(ctx));
        CallCdecl(ctx, 0xdd8f0, math_sqrt, F32Word(Dot(At(ctx, kDelta), At(ctx, kDelta))));
        r = Local(ctx, kTravelRoot) / FpuPop(ctx);
        if (r >= Float(kUnit)) r = Float(kUnit);
        SetLocal(ctx, kRemaining, Local(ctx, kRemaining) + Local(ctx, kSubStep) * (Float(kUnit) - r));
    }
    SendEvent(ctx, ctx->esi, kEvent4485F4, 0, 0xdd950, 0xdd95e);
    if (Read8(ctx->esi + kActorMode) == 7) CallThiscall(ctx, 0xdd975, actor_set_movement_mode, ctx->esi, 2u, 0u);
    if (Read8(ctx->esi + kActorMode) == 2) {
        actor = ctx->esi;
        dt = Float(ctx->ebp + 8);
        if ((Read32(actor + kActorMoveFlags) & 0x100) == 0 && dt > Local(ctx, kRemaining))
            SetTravelledVelocity(actor, Float(kUnit) / (dt - Local(ctx, kRemaining)));
        Write32(actor + kActorVelocity + 8, 0);
        if (Local(ctx, kRemaining) > Float(kHandOverTime))
            CallThiscall(ctx, 0xdda60, movement_mode_routine_shared, actor, Read32(At(ctx, kRemaining)),
                         Read32(ctx->ebp + 12));
        goto leave;
    }
    {
        // Any other mode walks on for the rest of the time, which it keeps.
        const uint32_t w = At(ctx, kMoveVelocity);
        const double rest = Local(ctx, kRemaining);
        const uint32_t delta[3] = {F32Word(Float(w) * rest), F32Word(Float(w + 4) * rest), F32Word(Float(w + 8) * rest)};
        LevelMove(ctx, ctx->esi, delta, At(ctx, kContactHit), 0xddae1);
    }
next_pass:
    YieldCheck(ctx);
    goto pass_head;

after_loop:
    if ((Read32(ctx->esi + kActorMoveFlags) & 0x100) == 0)
        SetTravelledVelocity(ctx->esi, Float(kUnit) / Float(ctx->ebp + 8));
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// this-call (time step, iteration count), ret 8. The count's slot counts the passes.
GUEST_FUNCTION(0xdcfc0, movement_mode_floor_contact) { floor_contact_body(ctx, 0); }
GUEST_ENTRY(0xdd397, movement_mode_floor_contact_dd397) { floor_contact_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xddb5f, movement_mode_floor_contact_rethrow_funclet, -0xdc, -0xe0, eax, ecx, 0xddb7c);
GUEST_UNWIND_FUNCLET(0xddb7c, movement_mode_floor_contact_unwind_funclet, 0x250320);
