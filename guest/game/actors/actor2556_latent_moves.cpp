// The latent moves of the 2,556-byte actor: the script natives that start a move to a point
// (671, 673), to an actor (675), the maneuver around a reference (677) and the move toward a
// point or an object (679), and the polls that the state-code runner calls once per tick
// instead of state code until one of them writes 0 into the state frame's latent-action
// word: the facing drive and reach test of 671, the steering of 673, the four-phase state
// machines of 675 and 677 in the phase byte +558, and the two polls of 679 (the second one
// re-reads the followed object's location every tick).
//
// Guards. The natives of 671, 675, 677 and 679 and the poll of 671 have catch funclets in the
// image but no frame handler: they run under host guards with their name texts, the natives
// in the script form (the name, then the script position of their frame), the poll in the
// plain form. The 673 routines and the other polls have no guard. The funclets of 679,
// which nothing reaches, have no catch slots given: its name funclet, which needs only the
// frame argument at ebp+8, is the script form's; its text rethrow stops the program naming
// its address.
//
// Frames and rounding. Every routine has the record classes' native frame; its calls return
// at entry + 0x10 + 6k inside the routine, k counting its calls in order. The vectors the
// routines name (differences, normals, the facing, the side step) and the distances kept
// across a call are f32 locals of that frame, each component stored once; sums and products
// in between are x87 values (host doubles). Float-to-integer conversions go through the
// runtime's truncating conversion (the low word of its result).
//
// Jump tables. The polls of 675 and 677 dispatch their phases 0-3 through the image's
// tables at 0x1381a0 and 0x138820, whose case addresses are not known here: entry i is
// phase i. Each entry is read and must lie inside its poll, else the program stops at the
// table's jump (a chosen address inside the poll); then the poll goes to phase i.
#include "guest/engine/actor_movement/movement_fields.h"
#include "guest/game/actors/actor2556.h"
#include "guest/game/actors/attached_objects.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x21ea0, float_min);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x69440, float_fields_nonzero_test);
GUEST_EXTERN(0xc22a0, actor_move_timer_set);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0x134a30, actor_event_449aec_call);
GUEST_EXTERN(0x134a60, actor_event_449ab0_call);
GUEST_EXTERN(0x134a90, actor_event_449af4_call);
GUEST_EXTERN(0x135c00, actor2556_steer_to_point);

namespace guest {
namespace {
using movement::Dot;
using movement::Float;
using movement::SetVector;
using movement::SetBits;

constexpr uint32_t kZero = 0x22a038;  // f32: the zero constant of the tests and the direction terms

// Actor fields.
constexpr uint32_t kFlags40 = 40, kBusyValue = 72, kValue100 = 100, kBusyEnd = 304, kTargetFlags = 392, kMode = 452,
                   kLocation = 620, kRotation = 632, kYaw = 636, kRoll = 640, kAcceleration = 708, kRadius = 988,
                   kClassWords = 1028, kFacingRotation = 1040, kMoveBits = 1104, kMoveTimer = 1168,
                   kMoveTarget = 1172, kReference = 1176, kTargetPoint = 1180, kDestination = 1192,
                   kSpeedFactor = 1204, kLargestSpeed = 1208, kGain = 1228;
constexpr uint32_t kEventBits = 0x18, kArrivalBit = 0x10;  // of +40
constexpr uint32_t kDirectSteering = 0x2, kSlowedOnce = 0x8, kMoveStartBits = 0x1008;  // of +1104
constexpr uint8_t kEventsOn = 0x80, kNoArrival = 0x40, kPhaseMask = 0x3f;  // of the phase byte
constexpr uint32_t kTargetStopped = 0x1;  // of the target's +392

// The actor's virtual slots: the move step toward a point (point, i32 acceptance, i32 facing
// flag; 1 when arrived) and the reach test (point, 100; non-zero when reached).
constexpr uint32_t kMoveStepSlot = 49, kReachSlot = 50, kReachArgument = 100;
// The class: its slot 26 gives the size its +1244 must hold, its +1240 the default data.
constexpr uint32_t kClassSizeSlot = 26, kClassDefaults = 1240, kClassDefaultsSize = 1244;
constexpr uint32_t kDefaultsExpression = 0x229bfc, kDefaultsFile = 0x229c20, kDefaultsLine = 491;

// The event name globals of the moves (the three of 675 and 677 go through their thunks,
// except the progress event of 677).
constexpr uint32_t kMoveStartEvent = 0x449ad0, kMoveEndEvent = 0x449aa8, kProgressEvent = 0x449ab0;
constexpr uint32_t kNoEventParameter = 0xFFFFFFFFu;  // -1: the start and progress events of 675

constexpr uint32_t kOne = 0x3F800000u, kHalf = 0x3F000000u;  // f32 1.0 and 0.5

void StoreF(uint32_t a, double v) { WriteF32(a, static_cast<float>(v)); }
void Zero3(uint32_t v) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(v + c, 0);
}
// to = a - b, each component stored.
void Sub3(uint32_t to, uint32_t a, uint32_t b) {
    SetVector(to, Float(a) - Float(b), Float(a + 4) - Float(b + 4), Float(a + 8) - Float(b + 8));
}
// to = a + b x s, each component stored.
void AddScaled3(uint32_t to, uint32_t a, uint32_t b, double s) {
    SetVector(to, Float(a) + Float(b) * s, Float(a + 4) + Float(b + 4) * s, Float(a + 8) + Float(b + 8) * s);
}
void Scale3(uint32_t to, uint32_t v, double s) { SetVector(to, Float(v) * s, Float(v + 4) * s, Float(v + 8) * s); }

// |point - location| through math_sqrt: the difference stored in `scratch`, its squared
// length passed as f32, the root stored as the f32 at `dist`.
void DistanceTo(GuestContext* ctx, uint32_t actor, uint32_t point, uint32_t scratch, uint32_t dist,
                uint32_t return_address) {
    Sub3(scratch, point, actor + kLocation);
    const double squared = (Float(scratch) * Float(scratch) + Float(scratch + 4) * Float(scratch + 4)) +
                           Float(scratch + 8) * Float(scratch + 8);
    Push(ctx, F32Word(squared));
    Call(ctx, return_address, math_sqrt);
    ctx->esp += 4;
    StoreF(dist, FpuPop(ctx));
}
// The reach test of virtual slot 50 on the immediate destination +1192: eax its result.
uint32_t Reached(GuestContext* ctx, uint32_t actor, uint32_t return_address) {
    CallThiscall(ctx, return_address, VirtualTarget(actor, kReachSlot), actor, actor + kDestination, kReachArgument);
    return ctx->eax;
}
// The wait of the phases of 675 and 677: the actor's float fields are live and +72 is below
// +304 (the test is called first).
bool Busy(GuestContext* ctx, uint32_t actor, uint32_t return_address) {
    CallThiscall(ctx, return_address, float_fields_nonzero_test, actor);
    return ctx->eax != 0 && Float(actor + kBusyValue) < Float(actor + kBusyEnd);
}
bool EventBitsClear(uint32_t actor) { return (Read32(actor + kFlags40) & kEventBits) == 0; }
// Leaving modes 15-17 for mode 4 when bit 1 of +2552 is set, else mode 1.
void LeaveHeldModes(GuestContext* ctx, uint32_t actor, uint32_t return_address) {
    const uint8_t mode = Read8(actor + kMode);
    if (mode != 15 && mode != 16 && mode != 17) return;
    const uint32_t next = (Read8(actor + actor2556::kMoveFlags) & actor2556::kMoveKeepPitch) != 0 ? 4 : 1;
    CallThiscall(ctx, return_address, actor_set_movement_mode, actor, next, 0u);
}
// Bit 3 of +2552 as 0 or 1 (the move step's facing flag).
uint32_t FacingFlag(uint32_t actor) {
    return (Read8(actor + actor2556::kMoveFlags) & actor2556::kMoveFacing) != 0 ? 1 : 0;
}
// Bit 3 of +2552 set to bit 0 of a parameter, the other bits kept.
void SetFacingFlag(uint32_t actor, uint32_t parameter) {
    const uint32_t flags = actor + actor2556::kMoveFlags;
    Write8(flags, (Read8(flags) & ~actor2556::kMoveFacing) | ((parameter & 1) != 0 ? actor2556::kMoveFacing : 0));
}
// +1208 raised to the speed factor when below it; +1204 = the speed factor.
void TakeSpeedFactor(uint32_t actor, uint32_t factor) {
    if (Float(actor + kLargestSpeed) < Float(factor)) Write32(actor + kLargestSpeed, Read32(factor));
    Write32(actor + kSpeedFactor, Read32(factor));
}

// The class defaults of a move's end: the class's size (slot 26) against its +1244, which
// asserts and goes on; then the three words at +1028 of its default data.
void RestoreClassWords(GuestContext* ctx, uint32_t actor, uint32_t size_return, uint32_t assert_return) {
    const uint32_t cls = Read32(actor + kObjectClass);
    CallThiscall(ctx, size_return, VirtualTarget(cls, kClassSizeSlot), cls);
    if (ctx->eax != Read32(cls + kClassDefaultsSize))
        CallCdecl(ctx, assert_return, guest_assert_fail, kDefaultsExpression, kDefaultsFile, kDefaultsLine);
    CopyWords(actor + kClassWords, Read32(cls + kClassDefaults) + kClassWords, 3);
}

// The phase jump of 675 and 677: entry `phase` of the table must lie inside the poll.
void CheckPhaseEntry(GuestContext* ctx, uint32_t table, uint32_t phase, uint32_t poll, uint32_t jump) {
    const uint32_t target = JumpTableTarget(table, phase);
    if (target < poll || target >= table) FailJumpTable(ctx, jump, target);
}
}  // namespace
}  // namespace guest

// ---- 671: to a point, driven along the facing ----

// (destination): +1192 = the destination, no target actor, the start event with {1.0, 0};
// latent action 671.
GUEST_FUNCTION(0x137590, actor2556_native_move_to_point_671) {
    const RecordNative n = NativeEnter(ctx, 0x137590, 20, NativeGuard::kScript, 0x2596d0);
    const uint32_t actor = n.object, destination = n.locals, block = n.locals + 12;
    NativeVectorParam(ctx, n, destination, 0);
    ScriptNativeEndParameters(n.frame);
    CopyVector(actor + kDestination, destination);
    Write32(actor + kMoveTarget, 0);
    Write32(block, kOne);
    Write32(block + 4, 0);
    SendObjectEvent(ctx, actor, kMoveStartEvent, block, n.At(1), n.At(2));
    Write32(LatentActionWord(actor), actor2556::kLatentMoveToPoint671);
    NativeLeave(ctx, n);
}

// (frame, result), ret 8, neither read: in modes 3 and 4, unless bit 1 of +1104 is set, V2 =
// the facing times +1228; the move ends when the reach test of +1192 holds: the class's three
// words back, +100 cleared when bit 4 of +40 is set, V2 zero, +1204 = +1208, the end event.
GUEST_FUNCTION(0x1376a0, actor2556_poll_move_671) {
    const RecordNative n = NativeEnter(ctx, 0x1376a0, 12, NativeGuard::kPlain, 0x259708);
    const uint32_t actor = n.object, facing = n.locals;
    const uint8_t mode = Read8(actor + kMode);
    if ((Read32(actor + kMoveBits) & kDirectSteering) == 0 && (mode == 3 || mode == 4)) {
        CallThiscall(ctx, n.At(0), coords48_from_rotator, actor + kRotation, facing);
        Scale3(actor + kAcceleration, facing, Float(actor + kGain));
    }
    if (Reached(ctx, actor, n.At(1)) == 0) return NativeLeave(ctx, n);
    Write32(LatentActionWord(actor), 0);
    RestoreClassWords(ctx, actor, n.At(2), n.At(3));
    if ((Read8(actor + kFlags40) & kArrivalBit) != 0) Write32(actor + kValue100, 0);
    Zero3(actor + kAcceleration);
    Write32(actor + kSpeedFactor, Read32(actor + kLargestSpeed));
    SendObjectEvent(ctx, actor, kMoveEndEvent, 0, n.At(4), n.At(5));
    NativeLeave(ctx, n);
}

// ---- 673: to a point, steered ----

// (destination, f32 speed factor = 1.0): +1204 = the factor within [0x22a038]..+1208, the
// move timer from the distance, latent action 673, +1180 = +1192 = the destination, and the
// first step (the reach test, then the steering; neither result is used).
GUEST_FUNCTION(0x137840, actor2556_native_move_to_point_673) {
    const RecordNative n = NativeEnter(ctx, 0x137840, 32);
    const uint32_t actor = n.object, destination = n.locals, asked = n.locals + 12, scratch = n.locals + 16,
                   dist = n.locals + 28;
    NativeVectorParam(ctx, n, destination, 0);
    NativeParam(ctx, n, asked, kOne, 1);
    ScriptNativeEndParameters(n.frame);
    DistanceTo(ctx, actor, destination, scratch, dist, n.At(2));
    Write32(actor + kMoveBits, Read32(actor + kMoveBits) & ~kSlowedOnce);
    Write32(actor + kMoveTarget, 0);
    // The smaller of +1208 and the factor (+1208 when equal), then at least the zero constant.
    const uint32_t largest = actor + kLargestSpeed;
    const uint32_t smaller = Float(asked) < Float(largest) ? asked : largest;
    Write32(actor + kSpeedFactor, Float(smaller) < Float(kZero) ? Read32(kZero) : Read32(smaller));
    CallThiscall(ctx, n.At(3), actor_move_timer_set, actor, Read32(dist));
    Write32(LatentActionWord(actor), actor2556::kLatentMoveToPoint673);
    CopyVector(actor + kTargetPoint, destination);
    CopyVector(actor + kDestination, destination);
    Reached(ctx, actor, n.At(4));
    CallThiscall(ctx, n.At(5), actor2556_steer_to_point, actor, actor + kTargetPoint);
    NativeLeave(ctx, n);
}

// (frame, result), ret 8, neither read: the reach test (unused), then the steering toward
// +1180; the move ends when it reports done.
GUEST_FUNCTION(0x137990, actor2556_poll_move_673) {
    const RecordNative n = NativeEnter(ctx, 0x137990, 0);
    const uint32_t actor = n.object;
    Reached(ctx, actor, n.At(0));
    CallThiscall(ctx, n.At(1), actor2556_steer_to_point, actor, actor + kTargetPoint);
    if (ctx->eax != 0) Write32(LatentActionWord(actor), 0);
    NativeLeave(ctx, n);
}

// ---- 675: to an actor ----

namespace guest {
namespace {
// The 675 native's locals: the seven parameters, the target's location G and the unit offset.
constexpr uint32_t kApproachTarget = 0, kApproachSpeed = 4, kApproachDistance = 8, kApproachOffset = 12,
                   kApproachEvents = 24, kApproachFacing = 28, kApproachQuiet = 32, kApproachG = 36,
                   kApproachUnit = 48, kApproachLocals = 60;

// +1180 = +1192 = G (the target's location, or the origin without a target) + the offset +2536.
void TargetPointFrom(uint32_t actor, uint32_t g) {
    const uint32_t offset = actor + actor2556::kTargetOffset;
    SetVector(actor + kTargetPoint, Float(g) + Float(offset), Float(g + 4) + Float(offset + 4),
              Float(g + 8) + Float(offset + 8));
    CopyVector(actor + kDestination, actor + kTargetPoint);
}

// The poll's locals: differences, R, H, the rotator of the facing and F, the distance.
constexpr uint32_t kPollDifference = 0, kPollUnit = 12, kPollFlat = 24, kPollFlatUnit = 36, kPollRotator = 48,
                   kPollFacing = 60, kPollDistance = 72, kPollLocals = 76;
constexpr uint32_t kPhaseTable675 = 0x1381a0, kPhaseJump675 = 0x137dbd, kPoll675 = 0x137d90;
constexpr uint32_t kTimerScale = 0x22a3ec, kSlopeLimit = 0x259788, kFacingLimit = 0x24ea78 /* f64 */;

// The distance update: the progress event when the events are on, the move timer from the
// distance, and +560 = truncate(distance) << 16 | truncate(+1168 x [0x22a3ec]) & 0xffff.
void ProgressUpdate(GuestContext* ctx, const RecordNative& n, bool events) {
    const uint32_t actor = n.object, dist = n.locals + kPollDistance;
    DistanceTo(ctx, actor, actor + kTargetPoint, n.locals + kPollDifference, dist, n.At(2));
    if (events) CallThiscall(ctx, n.At(3), actor_event_449ab0_call, actor, kNoEventParameter);
    CallThiscall(ctx, n.At(4), actor_move_timer_set, actor, Read32(dist));
    const uint32_t whole = CallFtol(ctx, n.At(5), crt_ftol, Float(dist));
    const uint32_t timer = CallFtol(ctx, n.At(6), crt_ftol, Float(actor + kMoveTimer) * Float(kTimerScale));
    Write32(actor + actor2556::kMoveProgress, Shl<uint32_t>(whole, 16) | (timer & 0xFFFF));
}

// One approach step of phase 2: true when the target is flagged or the move step arrived.
bool ApproachStep(GuestContext* ctx, const RecordNative& n) {
    const uint32_t actor = n.object, target = Read32(actor + kMoveTarget);
    if (target != 0 && (Read32(target + kTargetFlags) & kTargetStopped) != 0) return true;
    LeaveHeldModes(ctx, actor, n.At(7));
    if (target != 0) {
        TargetPointFrom(actor, target + kLocation);
    } else {
        const uint32_t origin = n.locals + kPollDifference;
        Zero3(origin);
        TargetPointFrom(actor, origin);
    }
    // A direction toward the point that is nearly level (its slope |(R.x + R.y) x [0x22a038]
    // + R.z| below [0x259788]) gets the reach test first.
    const uint32_t difference = n.locals + kPollDifference, unit = n.locals + kPollUnit;
    Sub3(difference, actor + kTargetPoint, actor + kLocation);
    CallThiscall(ctx, n.At(8), vector3_length_normalize, difference, unit);
    double w = (Float(unit) + Float(unit + 4)) * Float(kZero) + Float(unit + 8);
    if (w < Float(kZero)) w = -w;
    if (w < Float(kSlopeLimit)) Reached(ctx, actor, n.At(9));
    // A facing move in mode 1 steps at half speed at most while it turns toward the point;
    // one that already faces it stops being a facing move.
    const uint32_t saved_factor = Read32(actor + kSpeedFactor);
    if (FacingFlag(actor) != 0 && Read8(actor + kMode) == 1) {
        const uint32_t flat = n.locals + kPollFlat, flat_unit = n.locals + kPollFlatUnit;
        const uint32_t rotator = n.locals + kPollRotator, facing = n.locals + kPollFacing;
        Sub3(flat, actor + kTargetPoint, actor + kLocation);
        Write32(flat + 8, 0);
        CallThiscall(ctx, n.At(10), vector3_length_normalize, flat, flat_unit);
        Write32(rotator, 0);
        Write32(rotator + 4, Read32(actor + kYaw));
        Write32(rotator + 8, Read32(actor + kRoll));
        CallThiscall(ctx, n.At(11), coords48_from_rotator, rotator, facing);
        if (Dot(facing, flat_unit) <= ReadF64(kFacingLimit)) {
            CallCdecl(ctx, n.At(12), float_min, Read32(actor + kSpeedFactor), kHalf);
            StoreF(actor + kSpeedFactor, FpuPop(ctx));
        } else {
            SetFacingFlag(actor, 0);
        }
    }
    const uint32_t acceptance = CallFtol(ctx, n.At(13), crt_ftol, Float(actor + actor2556::kAcceptRadius));
    CallThiscall(ctx, n.At(14), VirtualTarget(actor, kMoveStepSlot), actor, actor + kTargetPoint, acceptance,
                 FacingFlag(actor));
    const uint32_t arrived = ctx->eax;
    Write32(actor + kSpeedFactor, saved_factor);
    return arrived != 0;
}
}  // namespace
}  // namespace guest

// (target actor = none, f32 speed factor = 1.0, f32 distance = 0, offset = 0, events = 0,
// facing = 0, quiet = 0): the target, the offset from it and the acceptance radius, +1180 =
// +1192 = the target's location + the offset, the speed factors, the facing bit, the phase
// byte (0 with bit 7 for events and bit 6 for quiet); latent action 675.
GUEST_FUNCTION(0x1379d0, actor2556_native_move_to_actor_675) {
    const RecordNative n = NativeEnter(ctx, 0x1379d0, kApproachLocals, NativeGuard::kScript, 0x259748);
    const uint32_t actor = n.object, speed = n.locals + kApproachSpeed, distance = n.locals + kApproachDistance,
                   offset = n.locals + kApproachOffset, g = n.locals + kApproachG;
    NativeParam(ctx, n, n.locals + kApproachTarget, 0, 0);
    NativeParam(ctx, n, speed, kOne, 1);
    NativeParam(ctx, n, distance, 0, 2);
    Zero3(offset);
    NativeVectorParam(ctx, n, offset, 3);
    NativeParam(ctx, n, n.locals + kApproachEvents, 0, 4);
    NativeParam(ctx, n, n.locals + kApproachFacing, 0, 5);
    NativeParam(ctx, n, n.locals + kApproachQuiet, 0, 6);
    ScriptNativeEndParameters(n.frame);
    const uint32_t target = Read32(n.locals + kApproachTarget);
    Write32(actor + kMoveTarget, target);
    if (target != 0) {
        CopyVector(g, target + kLocation);
    } else {
        Zero3(g);
    }
    // The offset and the acceptance: an offset at the zero constant in all three components
    // means none, and then the distance (when it is not the zero constant) is the acceptance;
    // otherwise the offset as given without a distance, or its direction at that distance,
    // and the collision radius.
    const double zero = Float(kZero);
    const uint32_t own_offset = actor + actor2556::kTargetOffset, accept = actor + actor2556::kAcceptRadius;
    if (Float(offset) == zero && Float(offset + 4) == zero && Float(offset + 8) == zero) {
        Zero3(own_offset);
        Write32(accept, Float(distance) == zero ? Read32(actor + kRadius) : Read32(distance));
    } else if (Float(distance) == zero) {
        CopyVector(own_offset, offset);
        Write32(accept, Read32(actor + kRadius));
    } else {
        const uint32_t unit = n.locals + kApproachUnit;
        CallThiscall(ctx, n.At(7), vector3_length_normalize, offset, unit);
        Scale3(own_offset, unit, Float(distance));
        Write32(accept, Read32(actor + kRadius));
    }
    Write32(actor + kMoveBits, Read32(actor + kMoveBits) & ~kMoveStartBits);
    TargetPointFrom(actor, g);
    TakeSpeedFactor(actor, speed);
    SetFacingFlag(actor, Read32(n.locals + kApproachFacing));
    uint8_t phase = 0;
    if (Read32(n.locals + kApproachEvents) != 0) phase = kEventsOn;
    if (Read32(n.locals + kApproachQuiet) != 0) phase |= kNoArrival;
    Write8(actor + actor2556::kMovePhase, phase);
    Write32(LatentActionWord(actor), actor2556::kLatentMoveToActor675);
    NativeLeave(ctx, n);
}

// (frame, result), ret 8, neither read: phase 0 sends the start event (events on), phase 1
// waits for it to be taken, the distance update sends the progress event and packs +560,
// phase 2 approaches until the move step arrives or the target is flagged, the arrival
// zeroes V2 and sends the arrival event (events on, not quiet), phase 3 waits for it and
// ends the move. A phase above 3 ends it at once. The flag bits go back into +558 on leaving.
GUEST_FUNCTION(0x137d90, actor2556_poll_move_to_actor_675) {
    const RecordNative n = NativeEnter(ctx, kPoll675, kPollLocals);
    const uint32_t actor = n.object, phase_byte = actor + actor2556::kMovePhase;
    const uint8_t byte = Read8(phase_byte);
    const bool events = (byte & kEventsOn) != 0, quiet = (byte & kNoArrival) != 0;
    const uint32_t phase = byte & kPhaseMask;
    Write8(phase_byte, phase);
    if (phase > 3) {
        Write32(LatentActionWord(actor), 0);
        goto leave;
    }
    CheckPhaseEntry(ctx, kPhaseTable675, phase, kPoll675, kPhaseJump675);
    switch (phase) {
        case 0: break;
        case 1: goto phase1;
        case 2: goto phase2;
        default: goto phase3;
    }
    if (!events) {
        Write8(phase_byte, 1);
        goto progress;
    }
    CallThiscall(ctx, n.At(0), actor_event_449af4_call, actor, kNoEventParameter);
    SetBits(actor + kFlags40, kEventBits, false);
phase1:
    Write8(phase_byte, 1);
    if (events && Busy(ctx, actor, n.At(1)) && EventBitsClear(actor)) goto leave;
progress:
    ProgressUpdate(ctx, n, events);
phase2:
    Write8(phase_byte, 2);
    if (!ApproachStep(ctx, n)) goto leave;
    Zero3(actor + kAcceleration);
    if (events && !quiet) {
        CallThiscall(ctx, n.At(15), actor_event_449aec_call, actor, Read32(actor + actor2556::kMoveProgress));
        SetBits(actor + kFlags40, kEventBits, false);
    }
phase3:
    Write8(phase_byte, 3);
    if (events && !quiet && Busy(ctx, actor, n.At(16)) && EventBitsClear(actor)) goto leave;
    Write32(LatentActionWord(actor), 0);
leave:
    if (events) Write8(phase_byte, Read8(phase_byte) | kEventsOn);
    if (quiet) Write8(phase_byte, Read8(phase_byte) | kNoArrival);
    NativeLeave(ctx, n);
}

// ---- 677: the maneuver ----

namespace guest {
namespace {
// The native's locals: the six parameters, G, the normals A and B, the side step S, G's
// difference, the direction to +1192 and its rotator.
constexpr uint32_t kManeuverPoint = 0, kManeuverObject = 12, kManeuverReference = 16, kManeuverSpeed = 28,
                   kManeuverAccept = 32, kManeuverFacing = 36, kManeuverG = 40, kManeuverA = 52, kManeuverB = 64,
                   kManeuverSide = 76, kManeuverToG = 88, kManeuverDirection = 100, kManeuverRotator = 112,
                   kManeuverLocals = 124;
constexpr uint32_t kManeuverLength = 0x2597d4, kAheadLimit = 0x2597e0 /* f64 */, kBackLimit = 0x2597d8 /* f64 */,
                   kSideLimit = 0x2311d0 /* f64 */, kSideFlip = 0x23120c;
}  // namespace
}  // namespace guest

// (point P, reference object = none, reference point = 0, f32 speed factor = 1.0, f32
// acceptance = 0, facing = 0): from d = A.B of the unit directions to the reference G and to
// P, the sub-mode +560 and the intermediate point +1192: ahead toward P (0), back away (2) or
// to the side (3, or 1 on the other side); without direct steering and facing, the actor
// turns toward it with no pitch. Latent action 677 from phase 0.
GUEST_FUNCTION(0x1381b0, actor2556_native_maneuver_677) {
    const RecordNative n = NativeEnter(ctx, 0x1381b0, kManeuverLocals, NativeGuard::kScript, 0x259790);
    const uint32_t actor = n.object, p = n.locals + kManeuverPoint, reference = n.locals + kManeuverReference,
                   g = n.locals + kManeuverG, a = n.locals + kManeuverA, b = n.locals + kManeuverB,
                   side = n.locals + kManeuverSide, location = actor + kLocation, destination = actor + kDestination;
    NativeVectorParam(ctx, n, p, 0);
    NativeParam(ctx, n, n.locals + kManeuverObject, 0, 1);
    Zero3(reference);
    NativeVectorParam(ctx, n, reference, 2);
    NativeParam(ctx, n, n.locals + kManeuverSpeed, kOne, 3);
    NativeParam(ctx, n, n.locals + kManeuverAccept, 0, 4);
    NativeParam(ctx, n, n.locals + kManeuverFacing, 0, 5);
    ScriptNativeEndParameters(n.frame);
    const uint32_t object = Read32(n.locals + kManeuverObject), facing = Read32(n.locals + kManeuverFacing);
    Write32(actor + kReference, object);
    Write32(actor + actor2556::kAcceptRadius, Read32(n.locals + kManeuverAccept));
    CopyVector(g, object != 0 ? object + kLocation : reference);
    SetFacingFlag(actor, facing);
    CopyVector(actor + kTargetPoint, p);
    Write32(actor + kMoveBits, Read32(actor + kMoveBits) & ~kMoveStartBits);
    Sub3(a, g, location);
    CallThiscall(ctx, n.At(6), vector3_safe_normal, a);
    Sub3(b, p, location);
    CallThiscall(ctx, n.At(7), vector3_safe_normal, b);
    const double d = Dot(a, b), ahead = ReadF64(kAheadLimit), zero = Float(kZero), length = Float(kManeuverLength);
    const bool direct = (Read32(actor + kMoveBits) & kDirectSteering) != 0;
    uint32_t sub_mode;
    if (d > ahead || (d <= ahead && !direct && d > zero)) {
        sub_mode = 0;
        AddScaled3(destination, location, b, length);
    } else if (d < ReadF64(kBackLimit) || !direct) {
        sub_mode = 2;
        AddScaled3(destination, location, b, -length);
    } else {
        // Across B: B x (k, k, 1) with k the zero constant; toward G's side (3) or away (1).
        SetVector(side, Float(b + 4) - zero * Float(b + 8), zero * Float(b + 8) - Float(b),
                  zero * Float(b) - zero * Float(b + 4));
        sub_mode = 3;
        const uint32_t to_g = n.locals + kManeuverToG;
        Sub3(to_g, g, location);
        if (Dot(side, to_g) < ReadF64(kSideLimit)) {
            Scale3(side, side, Float(kSideFlip));
            sub_mode = 1;
        }
        AddScaled3(destination, location, side, length);
    }
    if (!direct && facing == 0) {
        const uint32_t direction = n.locals + kManeuverDirection, rotator = n.locals + kManeuverRotator;
        Sub3(direction, destination, location);
        CallThiscall(ctx, n.At(8), vector3_to_rotator, direction, rotator);
        CopyVector(actor + kRotation, rotator);
        Write32(actor + kRotation, 0);
    }
    TakeSpeedFactor(actor, n.locals + kManeuverSpeed);
    Write32(actor + actor2556::kMoveProgress, sub_mode);
    Write8(actor + actor2556::kMovePhase, 0);
    Write32(LatentActionWord(actor), actor2556::kLatentManeuver677);
    NativeLeave(ctx, n);
}

// ---- 677's poll and the moves of 679 ----

namespace guest {
namespace {
constexpr uint32_t kPhaseTable677 = 0x138820, kPhaseJump677 = 0x13866d, kPoll677 = 0x138650;
// The 677 poll's locals: the progress event's block, the difference and the distance.
constexpr uint32_t kManeuverBlock = 0, kManeuverDifference = 4, kManeuverDistance = 16, kManeuverPollLocals = 20;

// The end of a 679 move: latent action 0, +1040 = the rotation with no pitch, the class's
// three words, the end event, +100 cleared when bit 4 of +40 is set.
void EndMove679(GuestContext* ctx, const RecordNative& n, uint32_t first_call) {
    const uint32_t actor = n.object;
    Write32(LatentActionWord(actor), 0);
    CopyVector(actor + kFacingRotation, actor + kRotation);
    Write32(actor + kFacingRotation, 0);
    RestoreClassWords(ctx, actor, n.At(first_call), n.At(first_call + 1));
    SendObjectEvent(ctx, actor, kMoveEndEvent, 0, n.At(first_call + 2), n.At(first_call + 3));
    if ((Read32(actor + kFlags40) & kArrivalBit) != 0) Write32(actor + kValue100, 0);
}
}  // namespace
}  // namespace guest

// (frame, result), ret 8, neither read: phase 0 sends the start event with +560, phase 1
// waits for it to be taken, then sends the progress event and sets the move timer, phase 2
// steps toward +1180 (the steering when bit 1 of +2552 is set, else the move step) until it
// arrives and sends the arrival event, phase 3 waits and ends the maneuver. A phase byte of
// 4 or more ends it at once.
GUEST_FUNCTION(0x138650, actor2556_poll_maneuver_677) {
    const RecordNative n = NativeEnter(ctx, kPoll677, kManeuverPollLocals);
    const uint32_t actor = n.object, phase_byte = actor + actor2556::kMovePhase, progress = actor + actor2556::kMoveProgress;
    const uint32_t phase = Read8(phase_byte), block = n.locals + kManeuverBlock, dist = n.locals + kManeuverDistance;
    if (phase >= 4) {
        Write32(LatentActionWord(actor), 0);
        return NativeLeave(ctx, n);
    }
    CheckPhaseEntry(ctx, kPhaseTable677, phase, kPoll677, kPhaseJump677);
    switch (phase) {
        case 0: break;
        case 1: goto phase1;
        case 2: goto phase2;
        default: goto phase3;
    }
    CallThiscall(ctx, n.At(0), actor_event_449af4_call, actor, Read32(progress));
    SetBits(actor + kFlags40, kEventBits, false);
phase1:
    Write8(phase_byte, 1);
    if (Busy(ctx, actor, n.At(1)) && EventBitsClear(actor)) return NativeLeave(ctx, n);
    Write32(block, Read32(progress));
    SendObjectEvent(ctx, actor, kProgressEvent, block, n.At(2), n.At(3));
    DistanceTo(ctx, actor, actor + kTargetPoint, n.locals + kManeuverDifference, dist, n.At(4));
    CallThiscall(ctx, n.At(5), actor_move_timer_set, actor, Read32(dist));
phase2:
    Write8(phase_byte, 2);
    LeaveHeldModes(ctx, actor, n.At(6));
    Reached(ctx, actor, n.At(7));
    if ((Read8(actor + actor2556::kMoveFlags) & actor2556::kMoveKeepPitch) != 0) {
        CallThiscall(ctx, n.At(8), actor2556_steer_to_point, actor, actor + kTargetPoint);
    } else {
        const uint32_t acceptance = CallFtol(ctx, n.At(9), crt_ftol, Float(actor + actor2556::kAcceptRadius));
        CallThiscall(ctx, n.At(10), VirtualTarget(actor, kMoveStepSlot), actor, actor + kTargetPoint, acceptance,
                     FacingFlag(actor));
    }
    if (ctx->eax == 0) return NativeLeave(ctx, n);
    Zero3(actor + kAcceleration);
    CallThiscall(ctx, n.At(11), actor_event_449aec_call, actor, Read32(progress));
    SetBits(actor + kFlags40, kArrivalBit, false);
phase3:
    Write8(phase_byte, 3);
    if (Busy(ctx, actor, n.At(12))) return NativeLeave(ctx, n);
    Write32(LatentActionWord(actor), 0);
    NativeLeave(ctx, n);
}

// (object = none, point = 0, f32 factor = 1.0): no target actor; +1192 = the object's
// location (it is kept at +1176) or the point; the start event with {factor, 1 with an
// object}; latent action 679; +558 keeps the movement mode, and a resting actor (mode 0)
// moves in mode 1.
GUEST_FUNCTION(0x138830, actor2556_native_move_679) {
    const RecordNative n = NativeEnter(ctx, 0x138830, 28, NativeGuard::kScript, 0x2597e8);
    const uint32_t actor = n.object, point = n.locals + 4, factor = n.locals + 16, block = n.locals + 20;
    NativeParam(ctx, n, n.locals, 0, 0);
    Zero3(point);
    NativeVectorParam(ctx, n, point, 1);
    NativeParam(ctx, n, factor, kOne, 2);
    ScriptNativeEndParameters(n.frame);
    const uint32_t object = Read32(n.locals);
    Write32(actor + kMoveTarget, 0);
    uint32_t with_object = 0;
    if (object != 0) {
        Write32(actor + kReference, object);
        CopyVector(actor + kDestination, object + kLocation);
        with_object = 1;
    } else {
        CopyVector(actor + kDestination, point);
    }
    Write32(block, Read32(factor));
    Write32(block + 4, with_object);
    SendObjectEvent(ctx, actor, kMoveStartEvent, block, n.At(3), n.At(4));
    Write32(LatentActionWord(actor), actor2556::kLatentMove679);
    const uint8_t mode = Read8(actor + kMode);
    Write8(actor + actor2556::kMovePhase, mode);
    if (mode == 0) CallThiscall(ctx, n.At(5), actor_set_movement_mode, actor, 1u, 0u);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13896a, actor2556_native_move_679_rethrow_funclet);
GUEST_FUNCTION(0x13897e, actor2556_native_move_679_unwind_funclet) {
    GuardUnwindScriptFunclet<0x13897e, 0x2597e8, 8>(ctx, object_full_name, error_history_append_unwind,
                                                    guest_cxx_throw);
}

// (frame, result), ret 8, neither read: when the reach test of +1192 holds, the move ends and
// the movement mode saved at +558 comes back.
GUEST_FUNCTION(0x1389d0, actor2556_poll_move_679) {
    const RecordNative n = NativeEnter(ctx, 0x1389d0, 0);
    const uint32_t actor = n.object;
    if (Reached(ctx, actor, n.At(0)) == 0) return NativeLeave(ctx, n);
    EndMove679(ctx, n, 1);
    const uint8_t saved_mode = Read8(actor + actor2556::kMovePhase);
    if (Read8(actor + kMode) != saved_mode)
        CallThiscall(ctx, n.At(5), actor_set_movement_mode, actor, static_cast<uint32_t>(saved_mode), 0u);
    NativeLeave(ctx, n);
}

// (frame, result), ret 8, neither read: +1192 follows the object at +1176, and the move ends
// when its reach test holds (at once without an object); the movement mode is left alone.
GUEST_FUNCTION(0x138ac0, actor2556_poll_follow_object) {
    const RecordNative n = NativeEnter(ctx, 0x138ac0, 0);
    const uint32_t actor = n.object, object = Read32(actor + kReference);
    if (object != 0) {
        CopyVector(actor + kDestination, object + kLocation);
        if (Reached(ctx, actor, n.At(0)) == 0) return NativeLeave(ctx, n);
    }
    EndMove679(ctx, n, 1);
    NativeLeave(ctx, n);
}
