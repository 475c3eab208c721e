// The controlled-actor source file's script natives and poll routines: the countdown,
// attached-object, route and level-record natives with their polls; the slope-following
// pitch; the timed route searches; the move and turn commands with their polls and the
// move-toward step behind virtual slot 49; the move to an actor; the flagged-actor,
// actor3992 and target awaits; the +164 text natives and the adjusted launch vector; and
// the event report to listening actors.
//
// A command native stores its destination (+1180) and focus (+1192), puts its code into
// the pending-action word (+36 of the state frame at +12) and makes the first calls
// through slots 50 (turn) and 49 (move); its poll, which the interpreter calls while the
// code stands, repeats them and clears the code when a call reports completion.
//
// The image gives no frame handlers for the guarded routines: they run under the kit's
// host guard (the natives with their script location), and their catch funclets, which
// nothing reaches, stop the program naming their address. Calls push return addresses
// chosen inside each routine's own range, in the order of its calls. The natives keep the
// frame of controlled_actor_natives.h (edi = the object, esi = the frame); a poll pushes esi
// and edi and keeps its object in esi.
//
// Vectors are f32 records: every vector-valued step (a difference, a scaled copy, a sum)
// is rounded to f32 per component; scalar terms stay x87 values (host doubles) until they
// are stored or pushed.
#include "guest/engine/controlled_actors/controlled_actor_natives.h"
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1bec0, vector3_sub_assign);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x21ea0, float_min);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x53bf0, cast_to_actor2148_b);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x5bd90, route_query_to_point);
GUEST_EXTERN(0x5c200, route_query_to_actor);
GUEST_EXTERN(0x5c6e0, route_query_best_rated);
GUEST_EXTERN(0x69b80, send_event_n448710);
GUEST_EXTERN(0x7f450, lipsync_playback_reset);
GUEST_EXTERN(0x808d0, lipsync_keys_generate);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0xc22a0, actor_move_timer_set);
GUEST_EXTERN(0xc27d0, actor_notify_event_value_source);
GUEST_EXTERN(0xc4900, actor_point_event_reaches);
GUEST_EXTERN(0xc5120, actor_vector_adjust);
GUEST_EXTERN(0xea6e0, path_nodes_reset_all);
GUEST_EXTERN(0xea780, path_pick_random_reachable);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kActor1304{0x447fbc, 0x72900, 0x74960, 0, kGamePackage};
constexpr ClassRef kActor3992{0x44802c, 0x73d40, 0x751e0, 0, kGamePackage};

// Image constants (f32 unless marked).
constexpr uint32_t kFloatZero = 0x22a038;  // the tolerance, least speed factor and sign tests
constexpr uint32_t kFloatOne = 0x22f1d4;   // a clear line check's time; the normalisations' numerator
constexpr uint32_t kTimingSwitch = 0x2c5180, kLogDevice = 0x296190, kEmptyText = 0x2298a8;
constexpr uint32_t kMoveEventName = 0x44858c, kCountdownEventName = 0x448650;  // name-index globals
// The code's own immediates.
constexpr uint32_t kOneBits = 0x3F800000, kMinusOneBits = 0xBF800000;
constexpr uint32_t kFixedTimerBits = 0x3F99999A, kCountdownBits = 0x40200000;  // 1.2, 2.5
constexpr uint32_t kTurnRate = 2000, kNoAttachedEvent = 760;

// Pending-action codes.
constexpr uint32_t kMoveToPointCode = 501, kMoveToActorCode = 503, kMoveFacingCode = 505;
constexpr uint32_t kMoveTowardActorCode = 507, kTurnToPointCode = 509, kTurnTowardActorCode = 511;
constexpr uint32_t kAwaitFloatCode = 561, kAwaitFlagCode = 563, kFlaggedActorCode = 565, kAwait3992Code = 567;
constexpr uint32_t kCountdownCode = 528, kCountdownCancelledCode = 384;

// Object and actor fields.
constexpr uint32_t kClass = 36, kStateFrame = 12, kPendingAction = 36, kText164 = 164;
constexpr uint32_t kMoveMode = 452, kLevel = 508, kReportOwner = 524, kZone = 540, kCountdown = 564, kAwaited = 568;
constexpr uint32_t kZoneFlagsRecord = 616, kLocation = 620, kRotation = 632, kPushVector = 684, kVelocity = 708;
constexpr uint32_t kRadius = 988, kHeight = 992, kActorFlags = 1092, kCapabilities = 1104, kCapabilityByte = 1106;
constexpr uint32_t kAwaitValue = 1128, kSlowDistance = 1132, kMoveTimer = 1168, kMoveTarget = 1172;
constexpr uint32_t kFollowTarget = 1176, kDestination = 1180, kFocus = 1192, kSpeedFactor = 1204;
constexpr uint32_t kLargestSpeed = 1208, kFacingSpeed = 1228, kViewRotation = 1344, kEyeHeight = 1368;
constexpr uint32_t kMode10Offset = 1376, kRouteNode = 1464, kRouteState = 1468, kReportA = 1472, kReportB = 1496;
constexpr uint32_t kNextControlled = 1524, kSlowLimit = 1868, kAwaitFlag = 1880, kFlags2148 = 2148;
constexpr uint32_t kAttached = 2288, kAttachedDropped = 2297, kFlags3992 = 2484;
// Bits of +1104 and +1092.
constexpr uint32_t kNoFacingMoves = 0x2, kMoveStepped = 0x8, kZoneRuleExempt = 0x40, kMoveEventBit = 0x800000;
constexpr uint32_t kCountdownCutShort = 0x8;
// Zone records, the zone flags at +1288 of the record at +616, class records.
constexpr uint32_t kZoneGravity = 1092, kZoneFlags = 1288, kClassDefaults = 1240, kClassDefaultsBytes = 1244;
// Attached objects.
constexpr uint32_t kAttachedFlagByte = 176, kAttachedValue = 180, kAttachedFlags = 192;
// Report records (from A or B): location, time, strength.
constexpr uint32_t kReportTime = 12, kReportValue = 20;
// Levels and world actors.
constexpr uint32_t kLevelRecords = 128, kLevelRecordCount = 132, kLevelClock = 208;
constexpr uint32_t kRouteCycles = 4388, kSightCycles = 4416, kWorldState = 1680, kControlledHead = 1732;
// Virtual slots.
constexpr uint32_t kEventSlot = 4, kClassDefaultsSlot = 26, kLineCheckSlot = 48, kMoveSlot = 49, kTurnSlot = 50;
constexpr uint32_t kQuerySlot = 51, kSightSlot = 52;
// CheckResult.
constexpr uint32_t kCheckTime = 36, kCheckItem = 40, kCheckBytes = 44;

double F(uint32_t address) { return ReadF32(address); }
void StoreF(uint32_t address, double v) { WriteF32(address, static_cast<float>(v)); }
void Copy3(uint32_t to, uint32_t from) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(to + c, Read32(from + c));
}
void Zero3(uint32_t to) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(to + c, 0);
}
double SumOfSquares(uint32_t v) { return F(v) * F(v) + F(v + 4) * F(v + 4) + F(v + 8) * F(v + 8); }
void ClearBits32(uint32_t address, uint32_t bits) { Write32(address, Read32(address) & ~bits); }

uint32_t PendingWord(uint32_t object) { return Read32(object + kStateFrame) + kPendingAction; }
void SetPending(uint32_t object, uint32_t code) { Write32(PendingWord(object), code); }

// Cycle counting on a level counter: the low word of the time-stamp counter while the
// timing switch is on, 0 otherwise; the stop adds the reading less 34.
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
void CyclesStart(GuestContext* ctx, uint32_t counter) { Write32(counter, Read32(counter) - CycleReading(ctx)); }
void CyclesStop(GuestContext* ctx, uint32_t counter) { Write32(counter, Read32(counter) + CycleReading(ctx) - 34); }

// The turn (slot 50: the point at `focus`, 2000) and the move (slot 49: the point at
// `destination`, value, 0); eax = the slot's answer.
void TurnCall(GuestContext* ctx, uint32_t at, uint32_t actor, uint32_t focus) {
    CallThiscall(ctx, at, VirtualTarget(actor, kTurnSlot), actor, focus, kTurnRate);
}
void MoveCall(GuestContext* ctx, uint32_t at, uint32_t actor, uint32_t destination, uint32_t value = 0) {
    CallThiscall(ctx, at, VirtualTarget(actor, kMoveSlot), actor, destination, value, 0u);
}
// An event without parameters: the function named by the index at `name_global` (read
// now), then slot 4 with (function, 0, 0). Return addresses at `at` and at + 6.
void RunEvent(GuestContext* ctx, uint32_t object, uint32_t name_global, uint32_t at) {
    CallThiscall(ctx, at, object_find_function_checked, object, Read32(name_global), 0u);
    CallThiscall(ctx, at + 6, VirtualTarget(object, kEventSlot), object, ctx->eax, 0u, 0u);
}

// math_sqrt of the sum pushed as an f32; the x87 result.
double SquareRoot(GuestContext* ctx, double sum, uint32_t at) {
    Push(ctx, F32Word(sum));
    Call(ctx, at, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}
// The move timer's distance: math_sqrt of the summed squares of the differences point -
// location (stored nowhere), left pushed as the f32 argument of actor_move_timer_set (ecx =
// the actor), which the caller then calls.
void PushDistance(GuestContext* ctx, uint32_t actor, uint32_t point, uint32_t at) {
    double sum = 0;
    for (uint32_t c = 0; c < 12; c += 4) {
        const double d = F(point + c) - F(actor + kLocation + c);
        sum += d * d;
    }
    Push(ctx, F32Word(SquareRoot(ctx, sum, at)));
    ctx->ecx = actor;
}
// The speed factor +1204 from the f32 at `s`: the smaller of the largest factor +1208
// and s (+1208 when they are equal, s when unordered), at least the zero constant (that
// constant when unordered).
void SetSpeedFactor(uint32_t actor, uint32_t s) {
    const uint32_t m = F(actor + kLargestSpeed) <= F(s) ? actor + kLargestSpeed : s;
    Write32(actor + kSpeedFactor, Read32(F(kFloatZero) < F(m) ? m : kFloatZero));
}

// Is the object an Actor2148? The class record by the lazy rule, then class_is_a.
bool IsActor2148(GuestContext* ctx, uint32_t object, uint32_t register_at, uint32_t link_at, uint32_t test_at) {
    ClassGetInline(ctx, kActor2148B, register_at, link_at);
    CallThiscall(ctx, test_at, class_is_a, object, ctx->eax);
    return ctx->eax != 0;
}

// The facing velocity after its +1104 bit 0x2 test: in movement modes 3 and 4 the
// velocity becomes the direction of the rotator +632 (into the 12-byte local at
// `direction`) times +1228.
void FacingVelocityByMode(GuestContext* ctx, uint32_t actor, uint32_t direction, uint32_t at) {
    const uint8_t mode = Read8(actor + kMoveMode);
    if (mode != 3 && mode != 4) return;
    CallThiscall(ctx, at, coords48_from_rotator, actor + kRotation, direction);
    for (uint32_t c = 0; c < 12; c += 4) StoreF(actor + kVelocity + c, F(direction + c) * F(actor + kFacingSpeed));
}
void FacingVelocity(GuestContext* ctx, uint32_t actor, uint32_t direction, uint32_t at) {
    if ((Read8(actor + kCapabilities) & kNoFacingMoves) == 0) FacingVelocityByMode(ctx, actor, direction, at);
}

// A poll: a this-call (frame, result) with ret 8 that reads neither argument as a native
// would; esi = its object, `locals` bytes below the saved esi and edi.
uint32_t PollBegin(GuestContext* ctx, uint32_t locals) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= locals;
    return ctx->esp;
}
void PollEnd(GuestContext* ctx, uint32_t locals) {
    ctx->esp += locals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}

// A native with one word parameter P (0 when left out) whose u32 result is the actor's
// slot 52 with (P, second).
void Slot52Native(GuestContext* ctx, uint32_t second, uint32_t param_at, uint32_t call_at) {
    const Native n = NativeBegin(ctx, 0, 4);
    NativeParam(ctx, n, n.locals, param_at);
    NativeParamsDone(n);
    CallThiscall(ctx, call_at, VirtualTarget(n.object, kSightSlot), n.object, Read32(n.locals), second);
    Write32(n.result, ctx->eax);
    NativeEnd(ctx, n);
}

// After a route search toward a goal: +1468 = 0, bit 0x2 of +1106 cleared, and +1464 = 0
// when it holds the node found.
void ClearRouteFields(uint32_t actor, uint32_t node) {
    Write32(actor + kRouteState, 0);
    Write8(actor + kCapabilityByte, Read8(actor + kCapabilityByte) & ~2u);
    if (node == Read32(actor + kRouteNode)) Write32(actor + kRouteNode, 0);
}
}  // namespace
}  // namespace guest

// ---- countdown, attached object, routes and level records ----

// Native without parameters: a waiting countdown (528) is cancelled (384) and stopped
// (+564 = -1.0); a cancelled one is stopped again; any other code changes nothing.
GUEST_FUNCTION(0xc21f0, actor_timer564_cancel_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    const uint32_t code = Read32(PendingWord(n.object));
    if (code == kCountdownCode) {
        SetPending(n.object, kCountdownCancelledCode);
        Write32(n.object + kCountdown, kMinusOneBits);
    } else if (code == kCountdownCancelledCode) {
        Write32(n.object + kCountdown, kMinusOneBits);
    }
    NativeEnd(ctx, n);
}

// Native without parameters: the countdown +564 starts at 2.5 with +1092 bit 0x8 cleared;
// in movement mode 2 the actor waits for it (528).
GUEST_FUNCTION(0xc2230, actor_timer564_start_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    ClearBits32(n.object + kActorFlags, kCountdownCutShort);
    Write32(n.object + kCountdown, kCountdownBits);
    if (Read8(n.object + kMoveMode) == 2) SetPending(n.object, kCountdownCode);
    NativeEnd(ctx, n);
}

// Poll: the turn toward the focus and the move to the destination; the move's completion
// ends the pending action.
GUEST_FUNCTION(0xc2260, actor_move_to_destination_poll) {
    PollBegin(ctx, 0);
    TurnCall(ctx, 0xc2278, ctx->esi, ctx->esi + kFocus);
    MoveCall(ctx, 0xc228c, ctx->esi, ctx->esi + kDestination);
    if (ctx->eax != 0) SetPending(ctx->esi, 0);
    PollEnd(ctx, 0);
}

// Poll: the wait ends when bit 0x2 of +2148 of the awaited object (+568) is clear. The
// object is not tested, as in the guest: this reads guest memory only.
GUEST_FUNCTION(0xc2330, actor_await_flag2148_poll) {
    if ((Read8(Read32(ctx->ecx + kAwaited) + kFlags2148) & 2) == 0) SetPending(ctx->ecx, 0);
    return Ret(ctx, 8);
}

// Native without parameters: the attached object dropped (+2288 = 0, +2297 = 255).
GUEST_FUNCTION(0xc2350, actor_attached_object_clear_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    Write32(n.object + kAttached, 0);
    Write8(n.object + kAttachedDropped, 255);
    NativeEnd(ctx, n);
}

// Native (f32 P): the attached object run with P; without one, a line under event name
// 760 on the log device.
GUEST_FUNCTION(0xc2370, actor_attached_object_trigger_native) {
    const Native n = NativeBegin(ctx, 0x24eaf8, 4);
    NativeParam(ctx, n, n.locals, 0xc23a6);
    NativeParamsDone(n);
    const uint32_t attached = Read32(n.object + kAttached);
    if (attached != 0) {
        CallThiscall(ctx, 0xc23cb, lipsync_keys_generate, attached, Read32(n.locals));
    } else {
        CallCdecl(ctx, 0xc23e6, output_device_logf_event, Read32(kLogDevice), kNoAttachedEvent, 0x24eb48u);
    }
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc2411, actor_attached_object_trigger_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc2425, actor_attached_object_trigger_native_unwind_funclet);

// Native (object P): u32 P's byte +176, 0 for no object.
GUEST_FUNCTION(0xc2450, attached_object_flag176_native) {
    const Native n = NativeBegin(ctx, 0x24ebb0, 4);
    NativeParam(ctx, n, n.locals, 0xc2486);
    NativeParamsDone(n);
    const uint32_t object = Read32(n.locals);
    Write32(n.result, object != 0 ? Read8(object + kAttachedFlagByte) : 0);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc24cc, attached_object_flag176_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc24e0, attached_object_flag176_native_unwind_funclet);

// Native without parameters: f32 the attached object's +180, or the zero constant.
GUEST_FUNCTION(0xc2500, actor_attached_value180_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    const uint32_t attached = Read32(n.object + kAttached);
    Write32(n.result, Read32(attached != 0 ? attached + kAttachedValue : kFloatZero));
    NativeEnd(ctx, n);
}

// Native (object P, a, f32 b, f32 c, flags d, e, f): P's +180, +184 and +188 become a, b
// and c, bits 0, 1 and 2 of +192 bit 0 of d, e and f (its other bits kept). A null P
// reads all seven and changes nothing.
GUEST_FUNCTION(0xc2530, attached_object_setup_native) {
    const Native n = NativeBegin(ctx, 0x24ec00, 28);
    for (uint32_t i = 0; i < 7; ++i) NativeParam(ctx, n, n.locals + 4 * i, 0xc2566 + 0x16 * i);
    NativeParamsDone(n);
    const uint32_t object = Read32(n.locals);
    if (object != 0) {
        for (uint32_t c = 0; c < 12; c += 4) Write32(object + kAttachedValue + c, Read32(n.locals + 4 + c));
        uint32_t flags = Read32(object + kAttachedFlags) & ~7u;
        for (uint32_t bit = 0; bit < 3; ++bit) flags |= (Read32(n.locals + 16 + 4 * bit) & 1) << bit;
        Write32(object + kAttachedFlags, flags);
    }
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc26c2, attached_object_setup_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc26d6, attached_object_setup_native_unwind_funclet);

// Native (object P): P reset when there is one.
GUEST_FUNCTION(0xc2700, attached_object_reset_native) {
    const Native n = NativeBegin(ctx, 0x24ec4c, 4);
    NativeParam(ctx, n, n.locals, 0xc2736);
    NativeParamsDone(n);
    if (Read32(n.locals) != 0) CallThiscall(ctx, 0xc274d, lipsync_playback_reset, Read32(n.locals));
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc276d, attached_object_reset_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc2781, attached_object_reset_native_unwind_funclet);

// Native (f32 reference R, v), under the level's route counter (+4388): the scored route
// search from *R; a score above *R becomes *R and clears the route fields. u32 result:
// the node found then, else 0. ebx = the level; locals R, v and the node.
GUEST_FUNCTION(0xc2980, actor_route_scored_native) {
    const Native n = NativeBegin(ctx, 0x24ec88, 12);
    const uint32_t value = n.locals + 4, node = n.locals + 8;
    const uint32_t best = NativeRefParam(ctx, n, n.locals, 0xc29c0);
    NativeParam(ctx, n, value, 0xc29d6);
    NativeParamsDone(n);
    ctx->ebx = Read32(n.object + kLevel);
    CyclesStart(ctx, ctx->ebx + kRouteCycles);
    Write32(node, 0);
    CallThiscall(ctx, 0xc2a2f, route_query_best_rated, n.object, node, 1u, Read32(best), Read32(value));
    const double score = FpuPop(ctx);
    uint32_t found = 0;
    if (F(best) < score) {  // unordered: not beaten
        StoreF(best, score);
        found = Read32(node);
        ClearRouteFields(n.object, found);
    }
    CyclesStop(ctx, ctx->ebx + kRouteCycles);
    Write32(n.result, found);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc2abd, actor_route_scored_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc2ad1, actor_route_scored_native_unwind_funclet);

// Native (object P): u32 the actor's slot 52 with (P, 1).
GUEST_FUNCTION(0xc2af0, actor_slot52_flagged_native) { Slot52Native(ctx, 1, 0xc2b0d, 0xc2b25); }

// Native (index i, references A, B, C, D): record i of the level's 28-byte records
// (+128, count +132) copied into a local; *A = its word +4, *B = +8, *C = +20, *D = +0.
// The guest makes no range check; here an index that is negative or not below the count
// reads no record and gives 0 to all four, so a script's bad index cannot read past the
// array. Locals: i, the four references' own words, the record.
GUEST_FUNCTION(0xc2cc0, level_record28_get_native) {
    const Native n = NativeBegin(ctx, 0, 48);
    const uint32_t index = n.locals, record = n.locals + 20;
    NativeParam(ctx, n, index, 0xc2cf0);
    uint32_t out[4];
    for (uint32_t i = 0; i < 4; ++i) out[i] = NativeRefParam(ctx, n, n.locals + 4 + 4 * i, 0xc2d1a + 0x2a * i);
    NativeParamsDone(n);
    const uint32_t level = Read32(n.object + kLevel), i = Read32(index);
    const bool inside = S32(i) >= 0 && S32(i) < S32(Read32(level + kLevelRecordCount));
    const uint32_t from = Read32(level + kLevelRecords) + 28 * i;
    for (uint32_t c = 0; c < 28; c += 4) Write32(record + c, inside ? Read32(from + c) : 0);
    Write32(out[0], Read32(record + 4));
    Write32(out[1], Read32(record + 8));
    Write32(out[2], Read32(record + 20));
    Write32(out[3], Read32(record));
    NativeEnd(ctx, n);
}

// Poll (frame, address of the tick's f32 time t): outside movement mode 2 the wait ends.
// A running countdown (+564 not below the zero constant; stopped also when unordered)
// runs down by t; the new value below the constant runs the event named at 0x448650,
// else +1092 bit 0x8 cuts the countdown to 0. The new value is compared as the x87
// holds it after the store, unrounded (the store does not reload it); against a zero
// constant the f32 value gives the same answer.
GUEST_FUNCTION(0xc2e10, actor_timer564_poll) {
    PollBegin(ctx, 0);
    const uint32_t actor = ctx->esi, tick = Stack(ctx, 16);
    if (Read8(actor + kMoveMode) != 2) {
        SetPending(actor, 0);
    } else if (F(actor + kCountdown) >= F(kFloatZero)) {
        const double left = F(actor + kCountdown) - F(tick);
        StoreF(actor + kCountdown, left);
        if (left < F(kFloatZero)) {
            RunEvent(ctx, actor, kCountdownEventName, 0xc2e6a);
        } else if ((Read8(actor + kActorFlags) & kCountdownCutShort) != 0) {
            Write32(actor + kCountdown, 0);
        }
    }
    PollEnd(ctx, 0);
}

// Native without parameters, under the level's route counter: u32 the actor's slot 51.
GUEST_FUNCTION(0xc2ea0, actor_slot51_query_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    ctx->ebx = Read32(n.object + kLevel);
    CyclesStart(ctx, ctx->ebx + kRouteCycles);
    CallThiscall(ctx, 0xc2ee4, VirtualTarget(n.object, kQuerySlot), n.object);
    Write32(n.result, ctx->eax);
    CyclesStop(ctx, ctx->ebx + kRouteCycles);
    NativeEnd(ctx, n);
}

// ---- slope-following pitch ----

namespace guest {
namespace {
constexpr uint32_t kSlopeStep = 0x24ed0c, kSlopeNear = 0x245018 /* f64 */, kSlopeHalf = 0x22f334;
constexpr uint32_t kSlopeDrop = 0x22f338, kSlopeMid = 0x24cfe8, kSlopeBand = 0x2455a4, kSlopeForward = 0x24ed08;
constexpr uint32_t kSlopeRise = 0x23d978, kSlopeRate = 0x23fc60;
constexpr uint32_t kRisingTarget = 5400, kFallingTarget = 0xFFFFEC78;  // -5000
// Locals: t, the target, H, D1, D2, D3, the rotator, the direction, the eye point S, a
// probe's start and end, a scaled direction, the check record.
constexpr uint32_t kSlopeT = 0, kSlopeTarget = 4, kSlopeH = 8, kSlopeD1 = 12, kSlopeD2 = 16, kSlopeD3 = 20;
constexpr uint32_t kSlopeRotator = 24, kSlopeDir = 36, kSlopeEye = 48, kSlopeStart = 60, kSlopeEnd = 72;
constexpr uint32_t kSlopeScaled = 84, kSlopeHit = 96, kSlopeLocals = kSlopeHit + kCheckBytes;

// The level's line check (slot 48) from the point at `start` to the one at `end` into the
// record at `hit`: flags 6, the extent by value, 0.
void LineCheck(GuestContext* ctx, uint32_t at, uint32_t actor, uint32_t hit, uint32_t end, uint32_t start,
               uint32_t extent_x, uint32_t extent_y, uint32_t extent_z) {
    const uint32_t level = Read32(actor + kLevel);
    CallThiscall(ctx, at, VirtualTarget(level, kLineCheckSlot), level, hit, actor, end, start, 6u, extent_x, extent_y,
                 extent_z, 0u);
}
// The downward probe of the slope: from the point at `start` down by C_drop x H with the
// box extent (radius, radius, 1.0); the distance it went, time x C_drop x H, into the
// local at `distance`.
void DropProbe(GuestContext* ctx, uint32_t at, const Native& n, uint32_t start, uint32_t distance) {
    const uint32_t end = n.locals + kSlopeEnd, hit = n.locals + kSlopeHit;
    const double drop = F(kSlopeDrop) * F(n.locals + kSlopeH);
    Write32(end, Read32(start));
    Write32(end + 4, Read32(start + 4));
    StoreF(end + 8, F(start + 8) - drop);   // only the end point is stored
    const uint32_t radius = Read32(n.object + kRadius);
    LineCheck(ctx, at, n.object, hit, end, start, radius, radius, kOneBits);
    StoreF(distance, F(hit + kCheckTime) * F(kSlopeDrop) * F(n.locals + kSlopeH));
}
// start = S + Dir x k; only the point is stored.
void EyePointAhead(const Native& n, uint32_t to, double k) {
    for (uint32_t c = 0; c < 12; c += 4) StoreF(to + c, F(n.locals + kSlopeEye + c) + F(n.locals + kSlopeDir + c) * k);
}
}  // namespace

// Entry 1 (0xc32c8) is step 8's target selection after its drop probe: the frame as
// NativeBegin lays it out (no guard), esp = the locals with D2 and D3 stored, edi = the
// actor, esi = the frame.
static void actor_slope_pitch_native_body(GuestContext* ctx, int entry) {
    Native n{};
    if (entry == 1) {
        n = NativeAt(ctx, kSlopeLocals, false);
        goto rising_target;
    }
    n = NativeBegin(ctx, 0, kSlopeLocals);
    NativeParam(ctx, n, n.locals + kSlopeT, 0xc2f4d);
    NativeParamsDone(n);
    {
        const uint32_t actor = n.object, hit = n.locals + kSlopeHit, eye = n.locals + kSlopeEye;
        const uint32_t start = n.locals + kSlopeStart, end = n.locals + kSlopeEnd, dir = n.locals + kSlopeDir;
        uint32_t p = Read32(actor + kViewRotation);
        if (F(n.locals + kSlopeT) > F(kSlopeStep)) {  // unordered: on
            Write32(n.result, p);
            NativeEnd(ctx, n);
            return;
        }
        if (S32(p) > 32768) {
            p |= 0xFFFF0000;
            Write32(actor + kViewRotation, p);
        }
        for (uint32_t c = 0; c < kCheckTime; c += 4) Write32(hit + c, 0);
        Write32(hit + kCheckTime, kOneBits);
        Write32(hit + kCheckItem, 0xFFFFFFFFu);
        Write32(n.locals + kSlopeRotator, 0);
        Write32(n.locals + kSlopeRotator + 4, Read32(actor + kViewRotation + 4));
        Write32(n.locals + kSlopeRotator + 8, Read32(actor + kViewRotation + 8));
        CallThiscall(ctx, 0xc2fd6, coords48_from_rotator, n.locals + kSlopeRotator, dir);
        Write32(eye, Read32(actor + kLocation));
        Write32(eye + 4, Read32(actor + kLocation + 4));
        StoreF(eye + 8, F(actor + kLocation + 8) + F(actor + kEyeHeight));
        StoreF(n.locals + kSlopeH, F(actor + kEyeHeight) + F(actor + kHeight));
        Write32(n.locals + kSlopeTarget, 0);
        const double h = F(n.locals + kSlopeH);
        // Ahead at eye height.
        EyePointAhead(n, end, 2 * h);
        const uint32_t radius = Read32(actor + kRadius);
        LineCheck(ctx, 0xc306c, actor, hit, end, eye, radius, radius, kOneBits);
        StoreF(n.locals + kSlopeD1, 2 * h * F(hit + kCheckTime));
        const double d1 = F(n.locals + kSlopeD1);
        if (!(h * ReadF64(kSlopeNear) < d1)) goto blend;  // an obstacle close ahead, or unordered
        // The first drop probe.
        EyePointAhead(n, start, F(kSlopeHalf) * d1);
        DropProbe(ctx, 0xc3142, n, start, n.locals + kSlopeD2);
        if (!(F(hit + kCheckTime) < F(kFloatOne))) goto blend;  // no ground below, or unordered
        const double d2 = F(n.locals + kSlopeD2), mid = F(kSlopeMid) * h;
        if (d2 < mid - F(kSlopeBand)) {
            // Rising ground: the probe from the end of the first check.
            EyePointAhead(n, start, d1);
            DropProbe(ctx, 0xc32c7, n, start, n.locals + kSlopeD3);
            goto rising_target;
        }
        if (!(d2 > mid + F(kSlopeBand))) goto blend;  // inside the band, or unordered
        // Falling ground: nothing ahead at foot level, then the probe from the end of the
        // first check.
        const uint32_t scaled = n.locals + kSlopeScaled;
        CallCdecl(ctx, 0xc3336, vector3_scalar_mul, scaled, F32Word(F(kSlopeForward) * d1), dir);
        CallThiscall(ctx, 0xc3349, vector3_add, actor + kLocation, end, scaled);
        LineCheck(ctx, 0xc3386, actor, hit, end, actor + kLocation, 0u, 0u, 0u);
        if (F(hit + kCheckTime) != F(kFloatOne)) goto blend;  // unordered: differs
        CallCdecl(ctx, 0xc33b3, vector3_scalar_mul, scaled, Read32(n.locals + kSlopeD1), dir);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(start + c, F(eye + c) + F(scaled + c));
        DropProbe(ctx, 0xc343c, n, start, n.locals + kSlopeD3);
        p = Read32(actor + kViewRotation);
        Write32(n.locals + kSlopeTarget, S32(p) < 0 ? p : 0);
        if (F(kSlopeRise) + F(n.locals + kSlopeD2) < F(n.locals + kSlopeD3))
            Write32(n.locals + kSlopeTarget, kFallingTarget);
        goto blend;
    }
rising_target:  // 0xc32c8
    {
        const uint32_t p = Read32(n.object + kViewRotation);
        Write32(n.locals + kSlopeTarget, S32(p) > 0 ? p : 0);
        if (F(n.locals + kSlopeD2) - F(kSlopeRise) > F(n.locals + kSlopeD3))  // unordered: kept
            Write32(n.locals + kSlopeTarget, kRisingTarget);
    }
blend:
    {
        // p moves toward the target by a rate that grows with the gap: C_rate beyond 999,
        // else 8000 over the gap's low 16 bits (a 16-bit DIV).
        const uint32_t target = Read32(n.locals + kSlopeTarget), p = Read32(n.object + kViewRotation);
        uint32_t gap = p - target;
        if (S32(gap) < 0) gap = 0u - gap;
        uint32_t v = target;
        if (S32(gap) > 0) {
            double rate;
            if (gap > 999) {
                rate = F(kSlopeRate);
            } else {
                ctx->eax = 8000;
                ctx->edx = 0;
                Div16(ctx, 0xc34b4, gap);
                rate = Lo16(ctx->eax);
            }
            double a = rate * F(n.locals + kSlopeT);
            if (a >= F(kFloatOne)) a = F(kFloatOne);  // unordered: kept
            // tree-check f32-rounding-unstored: v is computed in the x87 precision and rounded to a 32-bit float
            const float blended = static_cast<float>(S32(target) * a + S32(p) * (F(kFloatOne) - a));
            v = FpuToInt32(ctx, blended);
        }
        Write32(n.result, v);
    }
    NativeEnd(ctx, n);
}
}  // namespace guest

// Native (f32 t): i32 the next value of the view pitch +1344 as it follows the ground
// ahead: up to four line checks classify the ground as rising (+5400), falling (-5000)
// or level (0, or the current value kept on its side), and the value moves toward that
// target. A t above the step constant returns +1344 as it is; otherwise a value above
// 32768 is first brought into the negative half.
GUEST_FUNCTION(0xc2f20, actor_slope_pitch_native) { actor_slope_pitch_native_body(ctx, 0); }
GUEST_ENTRY(0xc32c8, actor_slope_pitch_native_c32c8) { actor_slope_pitch_native_body(ctx, 1); }

// ---- timed route searches ----

namespace guest {
namespace {
// Locals of the searches toward a goal: the point (or the goal object), v, f, the out word.
constexpr uint32_t kRoutePoint = 0, kRouteGoal = 0, kRouteValue = 12, kRouteFlag = 16, kRouteOut = 20;
constexpr uint32_t kRouteLocals = 24;
}  // namespace

// Entry 1 (0xc3579) is the call of the first parameter's step: the frame as NativeBegin
// lays it out (no guard) with the step's arguments (the frame, the point's local) pushed
// below the locals, ecx = the frame's object, edx = the code byte, edi = the actor.
static void actor_route_to_point_native_body(GuestContext* ctx, int entry) {
    Native n{};
    if (entry == 0) {
        n = NativeBegin(ctx, 0, kRouteLocals);
        ctx->eax = Read32(n.frame + 12);
        ctx->edx = Read8(ctx->eax);
        Write32(n.frame + 12, ctx->eax + 1);
        Push(ctx, n.locals + kRoutePoint);
        Push(ctx, n.frame);
        ctx->ecx = Read32(n.frame + 8);
    }
    // 0xc3579
    Call(ctx, 0xc3580, Read32(kScriptNativeTable + 4 * ctx->edx));
    n = NativeAt(ctx, kRouteLocals, false);
    Write32(n.locals + kRouteValue, 0);
    NativeParam(ctx, n, n.locals + kRouteValue, 0xc3596);
    Write32(n.locals + kRouteFlag, 1);
    NativeParam(ctx, n, n.locals + kRouteFlag, 0xc35ac);
    NativeParamsDone(n);
    ctx->ebx = Read32(n.object + kLevel);
    CyclesStart(ctx, ctx->ebx + kRouteCycles);
    const uint32_t point = n.locals + kRoutePoint, out = n.locals + kRouteOut;
    CallThiscall(ctx, 0xc3612, route_query_to_point, n.object, Read32(point), Read32(point + 4), Read32(point + 8),
                 Read32(n.locals + kRouteValue), out, Read32(n.locals + kRouteFlag));
    const uint32_t found = ctx->eax != 0 ? Read32(out) : 0;
    ClearRouteFields(n.object, found);
    CyclesStop(ctx, ctx->ebx + kRouteCycles);
    Write32(n.result, found);
    NativeEnd(ctx, n);
}
}  // namespace guest

// Native (vector P, v = 0, f = 1), under the level's route counter (+4388): u32 the node
// of the route search toward P (0 when it finds none); the route fields cleared.
GUEST_FUNCTION(0xc3560, actor_route_to_point_native) { actor_route_to_point_native_body(ctx, 0); }
GUEST_ENTRY(0xc3579, actor_route_to_point_native_c3579) { actor_route_to_point_native_body(ctx, 1); }

// Native (object g, v = 0, f = 1): as the search toward a point, toward g; a null g gives
// 0 without the search, the counter or the route fields.
GUEST_FUNCTION(0xc36b0, actor_route_to_actor_native) {
    const Native n = NativeBegin(ctx, 0, kRouteLocals);
    const uint32_t goal = n.locals + kRouteGoal, value = n.locals + kRouteValue, flag = n.locals + kRouteFlag;
    NativeParam(ctx, n, goal, 0xc36e6);
    NativeParam(ctx, n, value, 0xc36fc);
    Write32(flag, 1);
    NativeParam(ctx, n, flag, 0xc3712);
    NativeParamsDone(n);
    uint32_t found = 0;
    if (Read32(goal) != 0) {
        ctx->ebx = Read32(n.object + kLevel);
        CyclesStart(ctx, ctx->ebx + kRouteCycles);
        const uint32_t out = n.locals + kRouteOut;
        CallThiscall(ctx, 0xc3760, route_query_to_actor, n.object, Read32(goal), Read32(value), out, Read32(flag));
        found = ctx->eax != 0 ? Read32(out) : 0;
        ClearRouteFields(n.object, found);
        CyclesStop(ctx, ctx->ebx + kRouteCycles);
    }
    Write32(n.result, found);
    NativeEnd(ctx, n);
}

// Native (f = 1), under the level's route counter: with f the nodes' search fields reset
// first; u32 the node found near the actor, or 0.
GUEST_FUNCTION(0xc3800, actor_find_near_node_native) {
    const Native n = NativeBegin(ctx, 0, 8);
    const uint32_t flag = n.locals, out = n.locals + 4;
    Write32(flag, 1);
    NativeParam(ctx, n, flag, 0xc3826);
    NativeParamsDone(n);
    ctx->ebx = Read32(n.object + kLevel);
    CyclesStart(ctx, ctx->ebx + kRouteCycles);
    if (Read32(flag) != 0) CallThiscall(ctx, 0xc3859, path_nodes_reset_all, n.object);
    CallThiscall(ctx, 0xc386a, path_pick_random_reachable, n.object, out);
    const uint32_t found = ctx->eax != 0 ? Read32(out) : 0;
    CyclesStop(ctx, ctx->ebx + kRouteCycles);
    Write32(n.result, found);
    NativeEnd(ctx, n);
}

// Native without parameters, under the level's route counter: the nodes' search fields
// reset. No result.
GUEST_FUNCTION(0xc38c0, actor_path_nodes_reset_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    ctx->ebx = Read32(n.object + kLevel);
    CyclesStart(ctx, ctx->ebx + kRouteCycles);
    CallThiscall(ctx, 0xc38f2, path_nodes_reset_all, n.object);
    CyclesStop(ctx, ctx->ebx + kRouteCycles);
    NativeEnd(ctx, n);
}

// ---- move and turn commands ----

// Native (value = 0): u32 the actor's slot 52 with (value, 0).
GUEST_FUNCTION(0xc3940, actor_slot52_query_native) { Slot52Native(ctx, 0, 0xc395d, 0xc3975); }

// Native (vector P, f32 s = 1.0): the move to P (code 501, no poll here) at the speed
// factor s within its bounds, with the move timer from the distance and P as the focus.
// Locals P and s.
GUEST_FUNCTION(0xc3990, actor_move_to_point_native) {
    const Native n = NativeBegin(ctx, 0, 16);
    const uint32_t point = n.locals, speed = n.locals + 12;
    NativeParam(ctx, n, point, 0xc39c2);
    Write32(speed, kOneBits);
    NativeParam(ctx, n, speed, 0xc39d8);
    NativeParamsDone(n);
    ClearBits32(n.object + kCapabilities, kMoveStepped);
    Write32(n.object + kMoveTarget, 0);
    SetSpeedFactor(n.object, speed);
    PushDistance(ctx, n.object, point, 0xc3a4e);
    Call(ctx, 0xc3a5b, actor_move_timer_set);
    SetPending(n.object, kMoveToPointCode);
    Copy3(n.object + kDestination, point);
    Copy3(n.object + kFocus, point);
    TurnCall(ctx, 0xc3aaa, n.object, n.object + kFocus);
    MoveCall(ctx, 0xc3abe, n.object, n.object + kDestination);
    NativeEnd(ctx, n);
}

namespace guest {
// Entry 1 (0xc3b94) is the call of actor_move_timer_set: the frame as NativeBegin lays
// it out (no guard) with P and F in the locals and the f32 distance pushed below them,
// ecx = edi = the actor.
static void actor_move_to_point_facing_native_body(GuestContext* ctx, int entry) {
    Native n{};
    if (entry == 0) {
        n = NativeBegin(ctx, 0, 24);
        NativeParam(ctx, n, n.locals, 0xc3b0c);
        NativeParam(ctx, n, n.locals + 12, 0xc3b22);
        NativeParamsDone(n);
        ClearBits32(n.object + kCapabilities, kMoveStepped);
        Write32(n.object + kMoveTarget, 0);
        Write32(n.object + kSpeedFactor, Read32(n.object + kLargestSpeed));
        PushDistance(ctx, n.object, n.locals, 0xc3b88);
    }
    // 0xc3b94
    Call(ctx, 0xc3b99, actor_move_timer_set);
    n = NativeAt(ctx, 24, false);
    SetPending(n.object, kMoveFacingCode);
    Copy3(n.object + kDestination, n.locals);
    Copy3(n.object + kFocus, n.locals + 12);
    TurnCall(ctx, 0xc3bd8, n.object, n.object + kFocus);
    MoveCall(ctx, 0xc3bec, n.object, n.object + kDestination);
    NativeEnd(ctx, n);
}
}  // namespace guest

// Native (vector P, vector F): the move to P (code 505, no poll here) facing F, at the
// largest speed factor, with the move timer from the distance to P.
GUEST_FUNCTION(0xc3ae0, actor_move_to_point_facing_native) { actor_move_to_point_facing_native_body(ctx, 0); }
GUEST_ENTRY(0xc3b94, actor_move_to_point_facing_native_c3b94) { actor_move_to_point_facing_native_body(ctx, 1); }

// Native (vector P, object G): the move to P (code 507) turning toward G, at the largest
// speed factor, with the move timer from the distance to P; a null G changes nothing.
// +1172 is left as it is.
GUEST_FUNCTION(0xc3c10, actor_move_toward_actor_native) {
    const Native n = NativeBegin(ctx, 0, 16);
    const uint32_t point = n.locals, goal = n.locals + 12;
    NativeParam(ctx, n, point, 0xc3c3c);
    NativeParam(ctx, n, goal, 0xc3c52);
    NativeParamsDone(n);
    if (Read32(goal) != 0) {
        ClearBits32(n.object + kCapabilities, kMoveStepped);
        Write32(n.object + kSpeedFactor, Read32(n.object + kLargestSpeed));
        PushDistance(ctx, n.object, point, 0xc3cb6);
        Call(ctx, 0xc3cc3, actor_move_timer_set);
        Copy3(n.object + kDestination, point);
        Write32(n.object + kFollowTarget, Read32(goal));
        Copy3(n.object + kFocus, Read32(goal) + kLocation);
        SetPending(n.object, kMoveTowardActorCode);
        TurnCall(ctx, 0xc3d2a, n.object, n.object + kFocus);
        MoveCall(ctx, 0xc3d3e, n.object, n.object + kDestination);
    }
    NativeEnd(ctx, n);
}

// Poll of code 507: the target gone (+1176 = 0) ends it; otherwise the focus on the
// target, the turn, the mode-1 event with +1106 bit 0x80, and the move, whose completion
// ends it. The destination comes back as it was before the move. A 12-byte local keeps
// it.
GUEST_FUNCTION(0xc3d50, actor_move_toward_actor_poll) {
    const uint32_t saved = PollBegin(ctx, 12), actor = ctx->esi;
    const uint32_t target = Read32(actor + kFollowTarget);
    if (target == 0) {
        SetPending(actor, 0);
    } else {
        Copy3(actor + kFocus, target + kLocation);
        Copy3(saved, actor + kDestination);
        TurnCall(ctx, 0xc3d8e, actor, actor + kFocus);
        if ((Read32(actor + kCapabilities) & kMoveEventBit) != 0 && Read8(actor + kMoveMode) == 1)
            RunEvent(ctx, actor, kMoveEventName, 0xc3db2);
        MoveCall(ctx, 0xc3dce, actor, actor + kDestination);
        if (ctx->eax != 0) SetPending(actor, 0);
        Copy3(actor + kDestination, saved);
    }
    PollEnd(ctx, 12);
}

namespace guest {
// Entry 1 (0xc3e85) is the facing velocity's branch, taken (no velocity) when the zero
// flag is clear, as +1104's bit 0x2 test leaves it: the frame as NativeBegin lays it out
// (no guard) with G and the direction in the locals, esp = the locals, edi = the actor.
static void actor_turn_toward_actor_native_body(GuestContext* ctx, int entry) {
    Native n{};
    if (entry == 1) {
        n = NativeAt(ctx, 16, false);
        goto facing_branch;
    }
    n = NativeBegin(ctx, 0, 16);
    NativeParam(ctx, n, n.locals, 0xc3e4c);
    NativeParamsDone(n);
    if (Read32(n.locals) == 0) {
        NativeEnd(ctx, n);
        return;
    }
    Write32(n.object + kFollowTarget, Read32(n.locals));
    SetPending(n.object, kTurnTowardActorCode);
    FlagsLogic<uint8_t>(ctx, Read8(n.object + kCapabilities) & kNoFacingMoves);
facing_branch:  // 0xc3e85
    if (CondE(ctx)) FacingVelocityByMode(ctx, n.object, n.locals + 4, 0xc3e9a);
    Copy3(n.object + kFocus, Read32(n.locals) + kLocation);
    TurnCall(ctx, 0xc3f0a, n.object, n.object + kFocus);
    NativeEnd(ctx, n);
}
}  // namespace guest

// Native (object G): the turn toward G (code 511) with the facing velocity; a null G
// changes nothing.
GUEST_FUNCTION(0xc3e20, actor_turn_toward_actor_native) { actor_turn_toward_actor_native_body(ctx, 0); }
GUEST_ENTRY(0xc3e85, actor_turn_toward_actor_native_c3e85) { actor_turn_toward_actor_native_body(ctx, 1); }

// Poll of code 511: the target gone ends it; otherwise the facing velocity, the focus on
// the target and the turn, whose completion ends it. A 12-byte local takes the direction.
GUEST_FUNCTION(0xc3f20, actor_turn_toward_actor_poll) {
    const uint32_t direction = PollBegin(ctx, 12), actor = ctx->esi;
    const uint32_t target = Read32(actor + kFollowTarget);
    if (target == 0) {
        SetPending(actor, 0);
    } else {
        FacingVelocity(ctx, actor, direction, 0xc3f5a);
        Copy3(actor + kFocus, target + kLocation);
        TurnCall(ctx, 0xc3fda, actor, actor + kFocus);
        if (ctx->eax != 0) SetPending(actor, 0);
    }
    PollEnd(ctx, 12);
}

// Native (vector P): the turn toward P (code 509) with the facing velocity; +1172 = 0.
// Locals P and the direction.
GUEST_FUNCTION(0xc3ff0, actor_turn_to_point_native) {
    const Native n = NativeBegin(ctx, 0, 24);
    NativeParam(ctx, n, n.locals, 0xc401c);
    NativeParamsDone(n);
    Write32(n.object + kMoveTarget, 0);
    SetPending(n.object, kTurnToPointCode);
    Copy3(n.object + kFocus, n.locals);
    FacingVelocity(ctx, n.object, n.locals + 12, 0xc4062);
    TurnCall(ctx, 0xc40b6, n.object, n.object + kFocus);
    NativeEnd(ctx, n);
}

// Poll of code 509: the facing velocity and the turn, whose completion ends it.
GUEST_FUNCTION(0xc40d0, actor_turn_to_point_poll) {
    const uint32_t direction = PollBegin(ctx, 12), actor = ctx->esi;
    FacingVelocity(ctx, actor, direction, 0xc40fa);
    TurnCall(ctx, 0xc4158, actor, actor + kFocus);
    if (ctx->eax != 0) SetPending(actor, 0);
    PollEnd(ctx, 12);
}

// Native (vector P, v = 0): +1104 bit 0x8 set; u32 slot 49 with (the local P, v, 0).
GUEST_FUNCTION(0xc4170, actor_move_step_native) {
    const Native n = NativeBegin(ctx, 0, 16);
    NativeParam(ctx, n, n.locals, 0xc419c);
    NativeParam(ctx, n, n.locals + 12, 0xc41b2);
    NativeParamsDone(n);
    Write32(n.object + kCapabilities, Read32(n.object + kCapabilities) | kMoveStepped);
    MoveCall(ctx, 0xc41d5, n.object, n.locals, Read32(n.locals + 12));
    Write32(n.result, ctx->eax);
    NativeEnd(ctx, n);
}

// Native (vector P): u32 slot 50 with (the local P, 2000).
GUEST_FUNCTION(0xc41f0, actor_turn_step_native) {
    const Native n = NativeBegin(ctx, 0, 12);
    NativeParam(ctx, n, n.locals, 0xc421c);
    NativeParamsDone(n);
    TurnCall(ctx, 0xc4232, n.object, n.locals);
    Write32(n.result, ctx->eax);
    NativeEnd(ctx, n);
}

// ---- the move-toward step ----

namespace guest {
namespace {
constexpr uint32_t kStepDefaultFactor = 0x24ea78 /* f64 */, kStepClimb = 0x23e390, kStepReach = 0x23e8a4;
constexpr uint32_t kStepVertical = 0x23dfc0, kStepBend = 0x247548, kStepSlow = 0x24ed38 /* f64 */;
constexpr uint32_t kStepHalve = 0x22f334, kStepCap = 0x24eaf0;
constexpr uint32_t kDefaultsExpression = 0x229bfc, kDefaultsFile = 0x229c20, kDefaultsLine = 491;
// Locals: D, the normalised D of mode 2, u, the correction, the subtraction's copy, dist, a.
constexpr uint32_t kStepD = 0, kStepUnit = 12, kStepU = 24, kStepBendVector = 36, kStepCopy = 48;
constexpr uint32_t kStepDistance = 60, kStepPushLength = 64, kStepLocals = 68;

// Mode 2: the zone's gravity (+1092) against its class default's; the velocity along the
// level part of D; 1 when the push vector's z is below the tolerance and the destination
// lies more than the climb margin above the actor. The defaults' assertion goes on when
// its report returns.
uint32_t MoveStepMode2(GuestContext* ctx, uint32_t actor, uint32_t destination, uint32_t locals) {
    const uint32_t zone = Read32(actor + kZone), zone_class = Read32(zone + kClass);
    const uint32_t bytes = Read32(zone_class + kClassDefaultsBytes);
    CallThiscall(ctx, 0xc42ea, VirtualTarget(zone_class, kClassDefaultsSlot), zone_class);
    if (ctx->eax != bytes) CallCdecl(ctx, 0xc4306, guest_assert_fail, kDefaultsExpression, kDefaultsFile, kDefaultsLine);
    const uint32_t defaults = Read32(zone_class + kClassDefaults);
    if (!(F(defaults + kZoneGravity) * ReadF64(kStepDefaultFactor) < F(zone + kZoneGravity))) return 0;
    const uint32_t d = locals + kStepD, unit = locals + kStepUnit;
    Write32(d + 8, 0);
    CallThiscall(ctx, 0xc4360, vector3_length_normalize, d, unit);
    for (uint32_t c = 0; c < 12; c += 4) StoreF(actor + kVelocity + c, F(unit + c) * F(actor + kFacingSpeed));
    if (!(F(actor + kPushVector + 8) < F(kFloatZero))) return 0;
    return F(kStepClimb) + F(actor + kLocation + 8) < F(destination + 8) ? 1 : 0;
}

uint32_t MoveTowardStep(GuestContext* ctx, uint32_t actor, uint32_t destination, uint32_t reach,
                        uint32_t along_facing, uint32_t locals) {
    const uint32_t d = locals + kStepD, velocity = actor + kVelocity;
    const uint32_t dist = locals + kStepDistance, push_length = locals + kStepPushLength;
    for (uint32_t c = 0; c < 12; c += 4) StoreF(d + c, F(destination + c) - F(actor + kLocation + c));
    const uint8_t mode = Read8(actor + kMoveMode);
    if (mode == 2) return MoveStepMode2(ctx, actor, destination, locals);
    if (mode == 1) Write32(d + 8, 0);
    // The touch event of an actor1304 kept at +1172.
    const uint32_t target = Read32(actor + kMoveTarget);
    if (target != 0) {
        ClassGetInline(ctx, kActor1304, 0xc43d1, 0xc43dd);
        if (ClassChainHolds(ctx, Read32(target + kClass), ctx->eax)) {
            double dz = F(actor + kLocation + 8) - F(target + kLocation + 8);
            if (dz < F(kFloatZero)) dz = -dz;
            const double dx = F(actor + kLocation) - F(target + kLocation);
            const double dy = F(actor + kLocation + 4) - F(target + kLocation + 4);
            const double radius = F(actor + kRadius);
            if (dz < F(actor + kHeight) && dx * dx + dy * dy < radius * radius)
                CallThiscall(ctx, 0xc4470, send_event_n448710, target, actor);
        }
    }
    StoreF(dist, SquareRoot(ctx, SumOfSquares(d), 0xc44a4));
    const uint8_t facing_mode = Read8(actor + kMoveMode);
    const bool facing = along_facing != 0 || ((Read32(actor + kCapabilities) & kNoFacingMoves) == 0 &&
                                              (facing_mode == 3 || facing_mode == 4));
    // The reach: R squared as a 32-bit product, or the radius squared with its margin,
    // truncated by the runtime's conversion.
    uint32_t reach2 = reach * reach;
    if (reach == 0) {
        FpuPush(ctx, F(actor + kRadius) * F(actor + kRadius) + F(kStepReach));
        Call(ctx, 0xc4505, crt_ftol);
        reach2 = ctx->eax;
    }
    if (static_cast<double>(S32(reach2)) > F(d) * F(d) + F(d + 4) * F(d + 4)) {
        double dz = F(d + 8);
        if (dz < F(kFloatZero)) dz = -dz;
        if (dz < F(kStepVertical) + F(actor + kHeight)) {
            Zero3(velocity);
            return 1;
        }
    }
    if (facing) {
        CallThiscall(ctx, 0xc45a0, coords48_from_rotator, actor + kRotation, d);
    } else if (F(dist) > F(kFloatZero)) {
        const double k = F(kFloatOne) / F(dist);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(d + c, F(d + c) * k);
    }
    for (uint32_t c = 0; c < 12; c += 4) StoreF(velocity + c, F(d + c) * F(actor + kFacingSpeed));
    if (F(actor + kMoveTimer) < F(kFloatZero)) {
        Zero3(velocity);
        return 1;
    }
    StoreF(push_length, SquareRoot(ctx, SumOfSquares(actor + kPushVector), 0xc4625));
    const double a = F(push_length);
    if (!facing && a > F(kStepClimb)) {
        // The velocity bent away from the push vector's direction u.
        const uint32_t u = locals + kStepU, bend = locals + kStepBendVector;
        const double k = F(kFloatOne) / a;
        for (uint32_t c = 0; c < 12; c += 4) StoreF(u + c, F(actor + kPushVector + c) * k);
        const double dot = F(d) * F(u) + F(d + 4) * F(u + 4) + F(d + 8) * F(u + 8);
        const double s = F(kStepBend) * a * (F(kFloatOne) - dot);
        // (u - D) x s: the difference is stored nowhere, only the product.
        for (uint32_t c = 0; c < 12; c += 4) StoreF(bend + c, (F(u + c) - F(d + c)) * s);
        CallThiscall(ctx, 0xc46c0, vector3_sub_assign, velocity, locals + kStepCopy, bend);
    }
    // The slow-down near the destination.
    if (a * F(actor + kSlowDistance) * ReadF64(kStepSlow) > F(dist) && S32(Read32(actor + kSlowLimit)) <= 2) {
        if ((Read32(actor + kCapabilities) & kMoveStepped) == 0) {
            Write32(actor + kCapabilities, Read32(actor + kCapabilities) | kMoveStepped);
            StoreF(actor + kSpeedFactor, F(actor + kSpeedFactor) * F(kStepHalve));
        }
        if (a > F(kFloatZero)) {
            CallCdecl(ctx, 0xc4780, float_min, Read32(actor + kSpeedFactor), F32Word(F(kStepCap) / a));
            StoreF(actor + kSpeedFactor, FpuPop(ctx));
        }
        return facing ? 1 : 0;
    }
    return 0;
}
}  // namespace
}  // namespace guest

// this-call (destination, i32 reach R, flag G), ret 12: one step of the move toward the
// destination (slot 49's form). eax = 1 when the move is over (arrived, stopped, or
// slowing down while it follows the facing), else 0. Unordered compares take the branch
// that does not act, but for mode 2's two early answers of 0. esi = the actor; the
// locals lie below the host guard.
GUEST_FUNCTION(0xc4240, actor_move_toward_step) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x24ed10);
    ctx->esp -= kStepLocals;
    const uint32_t locals = ctx->esp, args = locals + kStepLocals + kHostGuardBytes + 12;
    ctx->esi = ctx->ecx;
    ctx->eax = MoveTowardStep(ctx, ctx->esi, Read32(args), Read32(args + 4), Read32(args + 8), locals);
    ctx->esp += kStepLocals;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0xc47ac, actor_move_toward_step_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc47c0, actor_move_toward_step_unwind_funclet);

// ---- the move to an actor ----

// Native (object T, f32 S = 1.0): the move to T (code 503): the speed factor S within its
// bounds, the move timer 1.2 for an Actor2148 or from the distance, T's location as
// destination and focus, then the turn and the move. A null T changes nothing. Locals T
// and S.
GUEST_FUNCTION(0xcb660, actor_move_to_actor_native) {
    const Native n = NativeBegin(ctx, 0, 8);
    const uint32_t speed = n.locals + 4;
    NativeParam(ctx, n, n.locals, 0xcb68e);
    Write32(speed, kOneBits);
    NativeParam(ctx, n, speed, 0xcb6a4);
    NativeParamsDone(n);
    const uint32_t target = Read32(n.locals);
    if (target != 0) {
        ClearBits32(n.object + kCapabilities, kMoveStepped);
        SetSpeedFactor(n.object, speed);
        if (IsActor2148(ctx, target, 0xcb6f5, 0xcb701, 0xcb70c)) {
            Write32(n.object + kMoveTimer, kFixedTimerBits);
        } else {
            PushDistance(ctx, n.object, target + kLocation, 0xcb739);
            Call(ctx, 0xcb746, actor_move_timer_set);
        }
        Write32(n.object + kMoveTarget, target);
        Copy3(n.object + kDestination, target + kLocation);
        Copy3(n.object + kFocus, target + kLocation);
        SetPending(n.object, kMoveToActorCode);
        TurnCall(ctx, 0xcb7f4, n.object, n.object + kFocus);
        MoveCall(ctx, 0xcb808, n.object, n.object + kDestination);
    }
    NativeEnd(ctx, n);
}

namespace guest {
namespace {
constexpr uint32_t kRaiseFactor = 0x24cfe8;  // of the target's height, in mode 4
}  // namespace

// esi = A, edi = T, ebx = the speed factor kept across the move. Entry 1 (0xcba43) is
// the zone-flag test of the last step: the frame (ebx, esi, edi pushed), esi = A, eax =
// T's zone flags.
static void actor_move_to_actor_poll_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto zone_test;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->esi + kMoveTarget);
    if (ctx->edi == 0) {
        SetPending(ctx->esi, 0);
        goto leave;
    }
    Copy3(ctx->esi + kDestination, ctx->edi + kLocation);
    if (Read8(ctx->esi + kMoveMode) == 4 && IsActor2148(ctx, ctx->edi, 0xcb8a4, 0xcb8b0, 0xcb8bb)) {
        StoreF(ctx->esi + kDestination + 8, F(ctx->esi + kDestination + 8) + F(kRaiseFactor) * F(ctx->edi + kHeight));
    } else if (Read8(ctx->esi + kMoveMode) == 10) {
        // The product with T's radius is stored nowhere: only the destination.
        for (uint32_t c = 0; c < 12; c += 4)
            StoreF(ctx->esi + kDestination + c,
                   F(ctx->esi + kDestination + c) - F(ctx->esi + kMode10Offset + c) * F(ctx->edi + kRadius));
    }
    Copy3(ctx->esi + kFocus, ctx->esi + kDestination);
    TurnCall(ctx, 0xcb8fe, ctx->esi, ctx->esi + kFocus);
    ctx->ebx = Read32(ctx->esi + kSpeedFactor);
    if ((Read32(ctx->esi + kCapabilities) & kMoveEventBit) != 0 && Read8(ctx->esi + kMoveMode) == 1)
        RunEvent(ctx, ctx->esi, kMoveEventName, 0xcb91e);
    MoveCall(ctx, 0xcb93a, ctx->esi, ctx->esi + kDestination);
    if (ctx->eax != 0) SetPending(ctx->esi, 0);
    if ((Read32(ctx->esi + kCapabilities) & kMoveEventBit) != 0 && Read8(ctx->esi + kMoveMode) == 1)
        Copy3(ctx->esi + kDestination, ctx->edi + kLocation);
    if (IsActor2148(ctx, ctx->edi, 0xcb9e1, 0xcb9ed, 0xcb9f8)) {
        Write32(ctx->esi + kSpeedFactor, ctx->ebx);
        if ((Read32(ctx->esi + kCapabilities) & kZoneRuleExempt) == 0) {
            ctx->eax = Read32(Read32(ctx->edi + kZoneFlagsRecord) + kZoneFlags);
        zone_test:  // 0xcba43
            if ((ctx->eax & 0x30) == 0x20) Write32(ctx->esi + kMoveTimer, kMinusOneBits);
        }
    }
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 8);
}
}  // namespace guest

// Poll of code 503: T gone (+1172 = 0) ends it; otherwise the destination on T (raised by
// T's height in mode 4 for an Actor2148, pulled back along +1376 by T's radius in mode
// 10), the focus there and the turn; with +1104 bit 0x800000 in mode 1 the event named
// at 0x44858c; the move, whose completion ends it, the destination back on T in that
// mode; for an Actor2148 T the speed factor kept and, in a 0x20 zone of T's unless
// +1104 bit 0x40, the move timer -1.0.
GUEST_FUNCTION(0xcb840, actor_move_to_actor_poll) { actor_move_to_actor_poll_body(ctx, 0); }
GUEST_ENTRY(0xcba43, actor_move_to_actor_poll_cba43) { actor_move_to_actor_poll_body(ctx, 1); }

// ---- the flagged actor, actor3992 awaits, text and vector natives ----

// Native (object P): an object whose +2148 has bit 0x2 becomes the awaited object (+568)
// with code 565; anything else changes nothing.
GUEST_FUNCTION(0xc73c0, native_store_flagged_actor) {
    const Native n = NativeBegin(ctx, 0x24ef28, 4);
    NativeParam(ctx, n, n.locals, 0xc73f6);
    NativeParamsDone(n);
    const uint32_t object = Read32(n.locals);
    if (object != 0 && (Read8(object + kFlags2148) & 2) != 0) {
        Write32(n.object + kAwaited, object);
        SetPending(n.object, kFlaggedActorCode);
    }
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc7447, native_store_flagged_actor_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc745b, native_store_flagged_actor_unwind_funclet);

// cdecl (object or 0), plain ret: eax = the object when its class chain holds actor3992,
// else 0; the class is registered on demand, but not for an object of 0.
GUEST_FUNCTION(0xc7820, cast_to_actor3992) { ClassCast(ctx, kActor3992, 0xc7841, 0xc784e); }

// Native (velocity V = +684, point W = +1180): the vector V with its x and y replaced by
// the launch velocity toward W; the actor's fields are only read. Locals V and W.
GUEST_FUNCTION(0xc8220, actor_adjusted_vector_get_native) {
    const Native n = NativeBegin(ctx, 0, 24);
    const uint32_t velocity = n.locals, point = n.locals + 12;
    Copy3(velocity, n.object + kPushVector);
    NativeParam(ctx, n, velocity, 0xc8268);
    Copy3(point, n.object + kDestination);
    NativeParam(ctx, n, point, 0xc828a);
    NativeParamsDone(n);
    CallThiscall(ctx, 0xc82b8, actor_vector_adjust, n.object, Read32(point), Read32(point + 4), Read32(point + 8),
                 velocity);
    Copy3(n.result, velocity);
    NativeEnd(ctx, n);
}

namespace guest {
// Entry 1 (0xc8ae2) is the exit: the frame as NativeBegin lays it out under the host
// guard, esp = the locals.
static void actor_await_actor3992_flag_native_body(GuestContext* ctx, int entry) {
    Native n{};
    if (entry == 1) {
        n = NativeAt(ctx, 4, true);
        goto leave;
    }
    n = NativeBegin(ctx, 0x24f1a0, 4);
    NativeParam(ctx, n, n.locals, 0xc8a56);
    NativeParamsDone(n);
    CallCdecl(ctx, 0xc8a66, cast_to_actor3992, Read32(n.locals));
    if (ctx->eax != 0) {
        if ((Read8(ctx->eax + kFlags3992) & 1) != 0) {
            Write32(n.object + kAwaited, ctx->eax);
            SetPending(n.object, kAwait3992Code);
        }
    } else {
        CallCdecl(ctx, 0xc8aa4, cast_to_actor3992, n.object);
        if (ctx->eax != 0 && (Read8(ctx->eax + kFlags3992) & 1) != 0) {
            Write32(n.object + kAwaited, n.object);
            SetPending(n.object, kAwait3992Code);
        }
    }
leave:  // 0xc8ae2
    NativeEnd(ctx, n);
}
}  // namespace guest

// Native (object P): an actor3992 P with bit 0 of +2484 becomes the awaited object
// (+568) with code 567; without an actor3992 P the actor itself, when it is one with the
// bit; an actor3992 P without it changes nothing.
GUEST_FUNCTION(0xc8a20, actor_await_actor3992_flag_native) { actor_await_actor3992_flag_native_body(ctx, 0); }
GUEST_ENTRY(0xc8ae2, actor_await_actor3992_flag_native_c8ae2) { actor_await_actor3992_flag_native_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xc8ae9, actor_await_actor3992_flag_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc8afd, actor_await_actor3992_flag_native_unwind_funclet);

// Poll of code 567: the wait ends when +568 is no actor3992 or its bit 0 of +2484 is
// clear.
GUEST_FUNCTION(0xc8b20, actor_await_actor3992_flag_poll) {
    PollBegin(ctx, 0);
    CallCdecl(ctx, 0xc8b2e, cast_to_actor3992, Read32(ctx->esi + kAwaited));
    if (ctx->eax == 0 || (Read8(ctx->eax + kFlags3992) & 1) == 0) SetPending(ctx->esi, 0);
    PollEnd(ctx, 0);
}

// Native (object O, text V): O's string +164 becomes V; a null O changes nothing. Locals
// O and the string V, destroyed before the return.
GUEST_FUNCTION(0xc8b50, object_text164_set_native) {
    const Native n = NativeBegin(ctx, 0x24f1d4, 16);
    const uint32_t text = n.locals + 4;
    NativeParam(ctx, n, n.locals, 0xc8b86);
    NativeParam(ctx, n, text, 0xc8b9c);
    NativeParamsDone(n);
    if (Read32(n.locals) != 0) CallThiscall(ctx, 0xc8bc1, wide_string_assign, Read32(n.locals) + kText164, text);
    CallThiscall(ctx, 0xc8bd2, wide_string_destroy, text);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc8c0a, object_text164_set_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc8c1e, object_text164_set_native_unwind_funclet);

// Native (object O): the result string becomes a copy of O's string +164, or the empty
// text for a null O.
GUEST_FUNCTION(0xc8c40, object_text164_get_native) {
    const Native n = NativeBegin(ctx, 0x24f214, 4);
    NativeParam(ctx, n, n.locals, 0xc8c76);
    NativeParamsDone(n);
    if (Read32(n.locals) != 0) {
        CallThiscall(ctx, 0xc8c9e, wide_string_assign, n.result, Read32(n.locals) + kText164);
    } else {
        CallThiscall(ctx, 0xc8cb0, wide_string_assign_text, n.result, kEmptyText);
    }
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc8cd7, object_text164_get_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc8ceb, object_text164_get_native_unwind_funclet);

// ---- target awaits ----

namespace guest {
namespace {
constexpr uint32_t kAwaitEndThreshold = 0x237e68;  // f64
}  // namespace

// Entry 1 (0xccc80) is the threshold test of the fall-back to the actor itself: the frame
// as NativeBegin lays it out under the host guard, esp = the locals, eax = the actor as
// an Actor2148 (not 0), edi = the actor.
static void actor_await_target_float_native_body(GuestContext* ctx, int entry) {
    Native n{};
    if (entry == 1) {
        n = NativeAt(ctx, 4, true);
        goto own_threshold;
    }
    n = NativeBegin(ctx, 0x24f5a8, 4);
    NativeParam(ctx, n, n.locals, 0xccc16);
    NativeParamsDone(n);
    CallCdecl(ctx, 0xccc26, cast_to_actor2148_b, Read32(n.locals));
    if (ctx->eax != 0) {
        if (F(ctx->eax + kAwaitValue) > F(kFloatZero)) {
            Write32(n.object + kAwaited, ctx->eax);
            SetPending(n.object, kAwaitFloatCode);
        }
        goto leave;
    }
    CallCdecl(ctx, 0xccc6c, cast_to_actor2148_b, n.object);
    if (ctx->eax == 0) goto leave;
own_threshold:  // 0xccc80
    if (F(ctx->eax + kAwaitValue) > F(kFloatZero)) {
        Write32(n.object + kAwaited, n.object);
        SetPending(n.object, kAwaitFloatCode);
    }
leave:
    NativeEnd(ctx, n);
}
}  // namespace guest

// Native (object P): an Actor2148 P whose +1128 lies above the zero constant becomes the
// awaited actor (+568) with code 561; without an Actor2148 P the actor itself, when it is
// one and its value lies above; an Actor2148 P below changes nothing.
GUEST_FUNCTION(0xccbe0, actor_await_target_float_native) { actor_await_target_float_native_body(ctx, 0); }
GUEST_ENTRY(0xccc80, actor_await_target_float_native_ccc80) { actor_await_target_float_native_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xcccbf, actor_await_target_float_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcccd3, actor_await_target_float_native_unwind_funclet);

// Poll of code 561: the wait ends when +568 is no Actor2148 or its +1128 falls below the
// f64 at 0x237e68 (unordered: it goes on).
GUEST_FUNCTION(0xcccf0, actor_await_target_float_poll) {
    PollBegin(ctx, 0);
    CallCdecl(ctx, 0xcccfe, cast_to_actor2148_b, Read32(ctx->esi + kAwaited));
    if (ctx->eax == 0 || F(ctx->eax + kAwaitValue) < ReadF64(kAwaitEndThreshold)) SetPending(ctx->esi, 0);
    PollEnd(ctx, 0);
}

namespace guest {
// Entry 1 (0xccd80) follows the parameter: the frame as NativeBegin lays it out under the
// host guard, esp = the locals with P read and the code pointer past the end byte, edi =
// the actor.
static void actor_await_target_flag_native_body(GuestContext* ctx, int entry) {
    Native n{};
    if (entry == 1) {
        n = NativeAt(ctx, 4, true);
        goto casts;
    }
    n = NativeBegin(ctx, 0x24f5e0, 4);
    NativeParam(ctx, n, n.locals, 0xccd66);
    NativeParamsDone(n);
casts:  // 0xccd80
    CallCdecl(ctx, 0xccd8c, cast_to_actor2148_b, Read32(n.locals));
    if (ctx->eax != 0) {
        Write32(n.object + kAwaited, ctx->eax);
        SetPending(n.object, kAwaitFlagCode);
    } else {
        CallCdecl(ctx, 0xccdc2, cast_to_actor2148_b, n.object);
        if (ctx->eax != 0 && Read8(ctx->eax + kAwaitFlag) != 0) {
            Write32(n.object + kAwaited, n.object);
            SetPending(n.object, kAwaitFlagCode);
        }
    }
    NativeEnd(ctx, n);
}
}  // namespace guest

// Native (object P): an Actor2148 P becomes the awaited actor (+568) with code 563,
// whatever its flag; without one the actor itself, when it is one with its byte +1880
// set.
GUEST_FUNCTION(0xccd30, actor_await_target_flag_native) { actor_await_target_flag_native_body(ctx, 0); }
GUEST_ENTRY(0xccd80, actor_await_target_flag_native_ccd80) { actor_await_target_flag_native_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xccdf1, actor_await_target_flag_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcce05, actor_await_target_flag_native_unwind_funclet);

// Poll of code 563: the wait goes on while +568 is an Actor2148 with its byte +1880 set.
GUEST_FUNCTION(0xcce30, actor_await_target_flag_poll) {
    PollBegin(ctx, 0);
    CallCdecl(ctx, 0xcce3e, cast_to_actor2148_b, Read32(ctx->esi + kAwaited));
    if (ctx->eax == 0 || Read8(ctx->eax + kAwaitFlag) == 0) SetPending(ctx->esi, 0);
    PollEnd(ctx, 0);
}

// ---- event report to listening actors ----

namespace guest {
namespace {
constexpr uint32_t kReportRecent = 0x247548, kReportClose = 0x24ea74, kReportFactor = 0x24ea78 /* f64 */;
constexpr uint32_t kReportStale = 0x24f6b4, kReportProbe = 342;

double DistanceSquared(uint32_t a, uint32_t b) {
    double sum = 0;
    for (uint32_t c = 0; c < 12; c += 4) {
        const double d = F(a + c) - F(b + c);
        sum += d * d;
    }
    return sum;
}
// A recent report (age below C1) close by (squared distance below C2) whose strength is
// at least V x C3 makes the new one redundant.
bool ReportCovers(uint32_t record, uint32_t actor, double now, double v) {
    return now - F(kReportRecent) < F(record + kReportTime) &&
           DistanceSquared(record, actor + kLocation) < F(kReportClose) &&
           v * ReadF64(kReportFactor) <= F(record + kReportValue);
}
}  // namespace
}  // namespace guest

// this-call (f32 strength V), ret 4: under the level's sight counter (+4416), the report
// owner's (+524) records A and B keep the report (a stale one replaced first), unless a
// recent close report covers it; then every Actor3428 of the controlled-actor list but
// the owner that accepts probe 342 and that the report reaches is notified with (V, the
// reporter). No owner: nothing, not even the counter. esi = the reporter, edi = the
// member, ebx = the level.
GUEST_FUNCTION(0xcd100, actor_report_event_to_listeners) {
    if (Read32(ctx->ecx + kReportOwner) == 0) return Ret(ctx, 4);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f680);
    const uint32_t strength = Stack(ctx, kHostGuardBytes + 16), owner = Read32(ctx->esi + kReportOwner);
    ctx->ebx = Read32(ctx->esi + kLevel);
    CyclesStart(ctx, ctx->ebx + kSightCycles);
    const double now = ReadF64(ctx->ebx + kLevelClock), v = F(ctx->esp + kHostGuardBytes + 16);
    const uint32_t a = owner + kReportA, b = owner + kReportB;
    if (!ReportCovers(a, ctx->esi, now, v) && !ReportCovers(b, ctx->esi, now, v)) {
        const double stale = now - F(kReportStale);
        uint32_t keep = 0;
        if (stale > F(a + kReportTime)) {
            keep = a;
        } else if (stale > F(b + kReportTime)) {
            keep = b;
        } else if (DistanceSquared(a, ctx->esi + kLocation) < F(kReportClose) && F(a + kReportValue) <= v) {
            keep = a;
        } else if (F(b + kReportValue) <= v) {
            keep = a;  // B's strength reached: A still takes the report
        }
        if (keep != 0) {
            StoreF(keep + kReportTime, now);
            Copy3(keep, ctx->esi + kLocation);
            Write32(keep + kReportValue, strength);
        }
        CallThiscall(ctx, 0xcd3b0, checked_member_cast, ctx->ebx);
        const uint32_t world = ctx->eax;
        ClassGetInline(ctx, kActor3428B, 0xcd3c7, 0xcd3d3);
        const uint32_t listener_class = ctx->eax;
        for (ctx->edi = Read32(world + kControlledHead); ctx->edi != 0; ctx->edi = Read32(ctx->edi + kNextControlled)) {
            const uint32_t member = ctx->edi;
            if (ClassChainHolds(ctx, Read32(member + kClass), listener_class) && member != owner) {
                CallThiscall(ctx, 0xcd44a, object_is_probing, member, kReportProbe);
                if (ctx->eax != 0) {
                    CallThiscall(ctx, 0xcd47c, actor_point_event_reaches, member, Read32(ctx->esi + kLocation),
                                 Read32(ctx->esi + kLocation + 4), Read32(ctx->esi + kLocation + 8), strength, owner);
                    if (ctx->eax != 0)
                        CallThiscall(ctx, 0xcd498, actor_notify_event_value_source, member, strength, ctx->esi);
                }
            }
            YieldCheck(ctx);
        }
    }
    CyclesStop(ctx, ctx->ebx + kSightCycles);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xcd532, actor_report_event_to_listeners_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcd546, actor_report_event_to_listeners_unwind_funclet);

// Native (f32 strength): the report, unless the world state (+1680 of the world actor) is
// 3.
GUEST_FUNCTION(0xcd7a0, actor_report_event_native) {
    const Native n = NativeBegin(ctx, 0, 4);
    NativeParam(ctx, n, n.locals, 0xcd7c6);
    NativeParamsDone(n);
    CallThiscall(ctx, 0xcd7e0, checked_member_cast, Read32(n.object + kLevel));
    if (Read8(ctx->eax + kWorldState) != 3)
        CallThiscall(ctx, 0xcd7fc, actor_report_event_to_listeners, n.object, Read32(n.locals));
    NativeEnd(ctx, n);
}
