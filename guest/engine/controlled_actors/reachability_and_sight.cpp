// The controlled-actor source file's reachability and sight: whether an actor could get to
// a point or to another actor (distance, zone and sight gates, a trial placement, then the
// reach test of its movement mode) with their natives and the path-node shortcut; the best
// actor of the level within an aiming cone; whether an actor sees another (range by the
// target's visibility, the peripheral form, eye, head and side-point segments, a random
// give-up for distant targets); and the search for a detour around a blocked destination
// (side steps, vertical steps, a rise, or a launch into movement mode 2).
//
// The two reachability tests and the sight test run under their own guard frames (the
// image's frame handlers). Their rethrow funclets' catch and throw slots are chosen:
// [ebp-0x18] the caught value and [ebp-0x14] its copy for the throw, the two words below
// the saved esp, above each routine's own locals. The detour search has no frame handler
// in the image: it runs under the kit's host guard with its name text, and its catch
// funclets, which nothing reaches, stop the program naming their address. Calls push
// return addresses chosen inside each routine's own range, in the order of its calls.
//
// What a routine keeps across a call lives in f32 locals of its frame (S and R of the
// target test, Q2 of its native; S, the range and the side points' largest and smallest
// squared lengths of the sight test); other intermediate values stay x87 values (host
// doubles) until they are stored.
#include "guest/engine/controlled_actors/controlled_actor_natives.h"
#include "guest/engine/controlled_actors/host_guard_frame.h"
#include "guest/engine/controlled_actors/reach_records.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x13a40, timing_read_cycles);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1bf00, vector3_mul_scalar_assign);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1bfb0, vector3_length_squared);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x21ec0, float_max);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x53bf0, cast_to_actor2148_b);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x67010, actor_get_collision_extent);
GUEST_EXTERN(0x78760, class_get_actor1304);
GUEST_EXTERN(0xc21b0, class_get_actor1404);
GUEST_EXTERN(0xc2810, class_get_actor1144_a);
GUEST_EXTERN(0xaa350, level_line_is_clear);
GUEST_EXTERN(0xc9c20, actor_reach_test);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xe9ba0, actor2044_query);
GUEST_EXTERN(0x10c740, bsp_line_check);
GUEST_EXTERN(0x10cec0, bsp_find_leaf_for_point);

namespace guest {
namespace {
// Image constants.
constexpr uint32_t kTolerance = 0x22a038;     // f32: the tolerance and the sign tests
constexpr uint32_t kUnit = 0x22f1d4;          // f32: the time of a check that hit nothing; the 1 of formulas
constexpr uint32_t kReachSquared = 0x23e3c0;  // f32: the largest squared distance to a point or target
constexpr uint32_t kDistanceSwitch = 0x2c512c;  // u32: nonzero skips the distance gates
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2148{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};
constexpr ClassRef kActor1392B{0x447f94, 0x72180, 0x74520, 0, kGamePackage};

// The code's own immediates.
constexpr float kReachRange = 15.0f, kPlusOne = 1.0f, kMinusOne = -1.0f;
constexpr uint32_t kTraceFlags = 6;

// Actor fields.
constexpr uint32_t kExtendedBits = 395, kMoveMode = 452, kDefaultZone = 504, kLevel = 508, kZone = 540;
constexpr uint32_t kLocation = 620, kRotation = 632, kVelocity = 684;
constexpr uint32_t kAcceleration = 708, kRadius = 988, kHeight = 992, kBaseFlags = 996, kSightFlags = 1092;
constexpr uint32_t kCapabilities = 1104, kSecondZone = 1136, kMoveTarget = 1172, kDestination = 1180;
constexpr uint32_t kMarginLimit = 1212, kGroundSpeed = 1216, kFacingSpeed = 1228, kJumpSpeed = 1232;
constexpr uint32_t kVisibility = 1256, kPeripheral = 1264, kRangeFactor = 1268, kPeripheralOffset = 1272;
constexpr uint32_t kWatchedAt = 1280, kSelfAt = 1292, kWatched = 1308, kEyeHeight = 1368;
constexpr uint32_t kVerticalFactor = 1460;
// Capability bits of +1104.
constexpr uint32_t kZoneCapability = 0x40, kLaunchAllowed = 0x10, kLaunchStarted = 0x10000, kSightToggle = 0x800;
// Zone records.
constexpr uint32_t kZoneBits = 1200;
// Level fields and slots.
constexpr uint32_t kLevelNodes = 132, kLevelModel = 140, kRouteCycles = 4388;
constexpr uint32_t kLevelPlace = 36, kLineCheckSlot = 48;
// The world actor's path-node list.
constexpr uint32_t kNodeHead = 1728, kNextNode = 1356;
// CheckResult.
constexpr uint32_t kHitActor = 4, kNormal = 20, kTime = 36;

double F(uint32_t address) { return ReadF32(address); }
void StoreF(uint32_t address, double v) { WriteF32(address, static_cast<float>(v)); }
void Copy3(uint32_t to, uint32_t from) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(to + c, Read32(from + c));
}
// to = a + b, component by component, each sum stored as an f32.
void Add3(uint32_t to, uint32_t a, uint32_t b) {
    for (uint32_t c = 0; c < 12; c += 4) StoreF(to + c, F(a + c) + F(b + c));
}
void Set3(uint32_t to, double x, double y, double z) {
    StoreF(to, x);
    StoreF(to + 4, y);
    StoreF(to + 8, z);
}
uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }  // [ebp-offset]

// The level place (slot 36) of the actor at the point at `location`, with (1, last).
void LevelPlace(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t location, uint32_t last) {
    const uint32_t level = Read32(actor + kLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, kLevelPlace), level, actor, Read32(location),
                 Read32(location + 4), Read32(location + 8), 1u, last);
}
// The trial placement: the actor put at P (in its slots) and, when the level placed it, P
// taken from where it stands and the actor put back at the location saved at `saved`.
void TrialPlacement(GuestContext* ctx, uint32_t actor, uint32_t p, uint32_t saved, uint32_t place_return,
                    uint32_t back_return) {
    Copy3(saved, actor + kLocation);
    LevelPlace(ctx, place_return, actor, p, 0);
    if (ctx->eax != 0) {
        Copy3(p, actor + kLocation);
        LevelPlace(ctx, back_return, actor, saved, 1);
    }
}
// level_line_is_clear on the actor's level from the point at `start` to the one at `end`;
// eax = 1 when clear.
uint32_t LineClear(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t start, uint32_t end) {
    CallThiscall(ctx, return_address, level_line_is_clear, Read32(actor + kLevel), Read32(start), Read32(start + 4),
                 Read32(start + 8), Read32(end), Read32(end + 4), Read32(end + 8));
    return ctx->eax;
}
// The eye point E: the location raised by the eye height.
void EyePoint(uint32_t eye, uint32_t actor) {
    Write32(eye, Read32(actor + kLocation));
    Write32(eye + 4, Read32(actor + kLocation + 4));
    StoreF(eye + 8, F(actor + kLocation + 8) + F(actor + kEyeHeight));
}

// The guarded frame: the registration (try state 0), the saved esp at [ebp-0x10], the catch
// and throw slots at [ebp-0x18] and [ebp-0x14], the routine's locals below them, then ebx,
// esi and edi.
constexpr uint32_t kSlotsBytes = 12;
void GuardedEnter(GuestContext* ctx, uint32_t handler, uint32_t locals_below_slots) {
    GuardFrameEnter(ctx, handler, kSlotsBytes + locals_below_slots);
    SetTryState(ctx, 0);
}
void GuardedLeave(GuestContext* ctx, uint32_t argument_bytes) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, argument_bytes);
}
}  // namespace
}  // namespace guest

// ---- the point reachable test ----

namespace guest {
namespace {
// Arguments (point x, y, z, skip-sight); locals: the point region, the saved location.
constexpr uint32_t kPointAt = 8, kPointSkip = 20;
constexpr uint32_t kRegionAt = 0x24, kPointSavedAt = 0x30, kPointLocals = kPointSavedAt - 0x18;
}  // namespace

// Entry 1 (0xca685) is the branch on the distance gate: the frame complete, esi = the
// actor, ZF as `test ah, 0x41` leaves it after the status of the comparison of the squared
// horizontal distance with the limit (set: above it, the point is refused).
static void actor_point_reachable_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto gate_branch;
    GuardedEnter(ctx, 0x1a1ea0, kPointLocals);
    ctx->esi = ctx->ecx;
    if (Read32(kDistanceSwitch) != 0) goto zone_lookup;
    {
        const uint32_t p = ctx->ebp + kPointAt;
        const double dx = F(p) - F(ctx->esi + kLocation), dy = F(p + 4) - F(ctx->esi + kLocation + 4);
        FpuCompare(ctx, dx * dx + dy * dy, F(kReachSquared));
        SetLo16(ctx->eax, Fnstsw(ctx));
        FlagsLogic<uint8_t>(ctx, Hi8(ctx->eax) & 0x41);
    }
gate_branch:  // 0xca685: equal, smaller and unordered pass
    if (CondE(ctx)) {
        ctx->eax = 0;
        return GuardedLeave(ctx, 16);
    }
zone_lookup:
    {
        const uint32_t p = ctx->ebp + kPointAt, region = Local(ctx, kRegionAt);
        const uint32_t model = Read32(Read32(ctx->esi + kLevel) + kLevelModel);
        CallThiscall(ctx, 0xca6b1, bsp_find_leaf_for_point, model, region, Read32(ctx->esi + kDefaultZone), Read32(p),
                     Read32(p + 4), Read32(p + 8));
        const uint32_t zone = Read32(region);
        // An actor in a zone of kind 0 without capability 0x40 stays out of zones of kind 1.
        if ((Read8(Read32(ctx->esi + kZone) + kZoneBits) & 1) == 0 &&
            (Read32(ctx->esi + kCapabilities) & kZoneCapability) == 0 && (Read8(zone + kZoneBits) & 1) != 0) {
            ctx->eax = 0;
            return GuardedLeave(ctx, 16);
        }
        if ((Read8(Read32(ctx->esi + kSecondZone) + kZoneBits) & 0x40) == 0 && ClosedToActor(zone, ctx->esi)) {
            ctx->eax = 0;
            return GuardedLeave(ctx, 16);
        }
        if (Read32(ctx->ebp + kPointSkip) == 0) {
            // The sight step: from the point to the eye, through the model.
            const uint32_t eye_z = F32Word(F(ctx->esi + kLocation + 8) + F(ctx->esi + kEyeHeight));
            CallThiscall(ctx, 0xca71e, bsp_line_check, Read32(Read32(ctx->esi + kLevel) + kLevelModel), Read32(p),
                         Read32(p + 4), Read32(p + 8), Read32(ctx->esi + kLocation),
                         Read32(ctx->esi + kLocation + 4), eye_z);
            if (Lo8(ctx->eax) == 0) {
                ctx->eax = 0;
                return GuardedLeave(ctx, 16);
            }
        }
        TrialPlacement(ctx, ctx->esi, p, Local(ctx, kPointSavedAt), 0xca766, 0xca7a9);
        CallThiscall(ctx, 0xca7e0, actor_reach_test, ctx->esi, Read32(p), Read32(p + 4), Read32(p + 8),
                     F32Word(kReachRange), 0u);
    }
    GuardedLeave(ctx, 16);
}
}  // namespace guest

// this-call (point x, y, z, skip-sight), ret 16: eax = 0 when the actor cannot get to the
// point (horizontally too far unless 0x2c512c is set, a zone it may not enter, hidden from
// its eye unless skip-sight is set), else the reach-flag word of the reach test toward
// where the level would put it, with range 15.0 and no goal.
GUEST_FUNCTION(0xca630, actor_point_reachable) { actor_point_reachable_body(ctx, 0); }
GUEST_ENTRY(0xca685, actor_point_reachable_ca685) { actor_point_reachable_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xca837, actor_point_reachable_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xca84b, actor_point_reachable_unwind_funclet, 0x24f3f8);

// Native (vector P, 4-byte skip-sight preset 0): u32 the point reachable test's result,
// charged to the level's route counter +4388. ebx = the counter's address.
GUEST_FUNCTION(0xcb570, actor_point_reachable_native) {
    const Native n = NativeBegin(ctx, 0, 16);
    const uint32_t point = n.locals, skip = n.locals + 12;
    NativeParam(ctx, n, point, 0xcb59a);
    NativeParam(ctx, n, skip, 0xcb5b0);
    NativeParamsDone(n);
    ctx->ebx = Read32(n.object + kLevel) + kRouteCycles;
    Write32(ctx->ebx, Read32(ctx->ebx) - CycleReading(ctx));
    CallThiscall(ctx, 0xcb5f4, actor_point_reachable, n.object, Read32(point), Read32(point + 4), Read32(point + 8),
                 Read32(skip));
    Write32(n.result, ctx->eax);
    Write32(ctx->ebx, Read32(ctx->ebx) + CycleReading(ctx) - 34);
    NativeEnd(ctx, n);
}

// ---- the target reachable test ----

namespace guest {
namespace {
// Arguments (T, skip-sight); locals: D = T's location less A's, S = |D|^2, the range R, the
// goal G, the eye point E, the point P, the saved location, the CheckResult H.
constexpr uint32_t kTargetArg = 8, kTargetSkip = 12;
constexpr uint32_t kDAt = 0x24, kSAt = 0x28, kRAt = 0x2c, kGoalAt = 0x30, kTargetEyeAt = 0x3c, kTargetPAt = 0x48;
constexpr uint32_t kTargetSavedAt = 0x54, kTargetCheckAt = 0x80, kTargetLocals = kTargetCheckAt - 0x18;
constexpr uint32_t kMarginFactor = 0x24d234;     // f32: times A's radius, the margin
constexpr uint32_t kDistanceAllowance = 0x24f530;  // f32: taken off |D| for a far controlled target
constexpr uint32_t kRadiusAllowance = 0x23d298;    // f32: taken off the radii of actor1304 and actor1144_a
}  // namespace

// esi = A, edi = T, ebx = the class test of T against Actor2148 (nonzero: a controlled
// target). Entry 1 (0xcbd2e) is the call of float_max that widens R for a far controlled
// target: the frame complete with D, S and R stored, its two arguments pushed (|D| less the
// allowance, then R), esi, edi and ebx as above.
static void actor_target_reachable_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto range_widened;
    GuardedEnter(ctx, 0x1a2020, kTargetLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + kTargetArg);
    if (ctx->edi == 0) {
        ctx->eax = 0;
        return GuardedLeave(ctx, 8);
    }
    {
        const uint32_t d = Local(ctx, kDAt), s = Local(ctx, kSAt);
        CallThiscall(ctx, 0xcbacb, vector3_sub, ctx->edi + kLocation, d, ctx->esi + kLocation);
        StoreF(s, F(d) * F(d) + F(d + 4) * F(d + 4) + F(d + 8) * F(d + 8));
        ClassGetInline(ctx, kActor2148, 0xcbaf2, 0xcbafe);
        CallThiscall(ctx, 0xcbb0b, class_is_a, ctx->edi, ctx->eax);
        ctx->ebx = ctx->eax;
        if (ctx->ebx != 0) {
            if (ClosedToActor(Read32(ctx->edi + kSecondZone), ctx->esi)) {
                ctx->eax = 0;
                return GuardedLeave(ctx, 8);
            }
        } else if (Read32(kDistanceSwitch) == 0) {
            if (F(s) > F(kReachSquared) || ClosedToActor(Read32(ctx->edi + kZone), ctx->esi)) {
                ctx->eax = 0;
                return GuardedLeave(ctx, 8);
            }
        }
        if (InZone20(ctx->edi) && (Read32(ctx->esi + kCapabilities) & kZoneCapability) == 0) {
            ctx->eax = 0;
            return GuardedLeave(ctx, 8);
        }
        if (Read32(ctx->ebp + kTargetSkip) == 0) {
            // The sight check: a line from the eye to T; hitting T itself is a clear view.
            const uint32_t eye = Local(ctx, kTargetEyeAt), record = Local(ctx, kTargetCheckAt);
            const uint32_t level = Read32(ctx->esi + kLevel);
            EyePoint(eye, ctx->esi);
            CheckResultInit(record);
            CallThiscall(ctx, 0xcbc3f, VirtualTarget(level, kLineCheckSlot), level, record, ctx->esi,
                         ctx->edi + kLocation, eye, kTraceFlags, 0u, 0u, 0u, 0u);
            if (!(F(record + kTime) == F(kUnit)) && Read32(record + kHitActor) != ctx->edi) {
                ctx->eax = 0;
                return GuardedLeave(ctx, 8);
            }
        }
        if (ctx->ebx == 0) goto not_controlled;
        // A controlled target within the margin is reached.
        const double radius = F(ctx->esi + kRadius), product = radius * F(kMarginFactor);
        const double margin = product <= F(ctx->esi + kMarginLimit) ? product : F(ctx->esi + kMarginLimit);
        const uint32_t r = Local(ctx, kRAt);
        StoreF(r, radius + F(ctx->edi + kRadius) + margin);
        if (F(s) <= F(r) * F(r)) {
            ctx->eax = 1;
            return GuardedLeave(ctx, 8);
        }
        if (!(F(s) > F(kReachSquared))) goto goal_is_target;
        CallThiscall(ctx, 0xcbd0d, vector3_length, d);
        const double length = FpuPop(ctx);
        Push(ctx, Read32(r));
        Push(ctx, F32Word(length - F(kDistanceAllowance)));
    }
range_widened:  // 0xcbd2e
    Call(ctx, 0xcbd33, float_max);
    ctx->esp += 8;
    StoreF(Local(ctx, kRAt), FpuPop(ctx));
goal_is_target:
    Write32(Local(ctx, kGoalAt), ctx->edi);
    goto placement;
not_controlled:
    WriteF32(Local(ctx, kRAt), kReachRange);
    Call(ctx, 0xcbd6a, class_get_actor1304);
    CallThiscall(ctx, 0xcbd76, class_is_a, ctx->edi, ctx->eax);
    if (ctx->eax == 0) {
        Call(ctx, 0xcbd84, class_get_actor1144_a);
        CallThiscall(ctx, 0xcbd90, class_is_a, ctx->edi, ctx->eax);
    }
    if (ctx->eax != 0)
        StoreF(Local(ctx, kRAt), F(ctx->esi + kRadius) + F(ctx->edi + kRadius) - F(kRadiusAllowance));
placement:
    Copy3(Local(ctx, kTargetPAt), ctx->edi + kLocation);
    TrialPlacement(ctx, ctx->esi, Local(ctx, kTargetPAt), Local(ctx, kTargetSavedAt), 0xcbe12, 0xcbe55);
    if (ctx->ebx == 0) {
        // The goal of a target that is not controlled, read after the placement.
        Write32(Local(ctx, kGoalAt), ctx->edi);
        if ((Read8(ctx->edi + kBaseFlags) & 0x10) == 0) {
            Call(ctx, 0xcbe72, class_get_actor1404);
            CallThiscall(ctx, 0xcbe7e, class_is_a, ctx->edi, ctx->eax);
            if (ctx->eax == 0) Write32(Local(ctx, kGoalAt), 0);
        }
    }
    {
        const uint32_t p = Local(ctx, kTargetPAt);
        CallThiscall(ctx, 0xcbedc, actor_reach_test, ctx->esi, Read32(p), Read32(p + 4), Read32(p + 8),
                     Read32(Local(ctx, kRAt)), Read32(Local(ctx, kGoalAt)));
    }
    GuardedLeave(ctx, 8);
}
}  // namespace guest

// this-call (T, skip-sight), ret 8: eax = 0 when A cannot get to T (class, distance and
// zone gates, the 0x20 zone without capability 0x40, hidden from A's eye unless skip-sight
// is set), 1 for a controlled target within the two radii and the margin, else the reach
// test toward where the level would put A at T, with a range by T's class and T as the
// goal when it is controlled, flagged 0x10 in +996 or an actor1404.
GUEST_FUNCTION(0xcba80, actor_target_reachable) { actor_target_reachable_body(ctx, 0); }
// Inside the prologue: which of its instructions the entry begins at is not known here.
GUEST_UNTRANSLATED_ENTRY(0xcbaaa, actor_target_reachable_cbaaa);
GUEST_ENTRY(0xcbd2e, actor_target_reachable_cbd2e) { actor_target_reachable_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0xcbf60, actor_target_reachable_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xcbf74, actor_target_reachable_unwind_funclet, 0x24f500);

namespace guest {
namespace {
constexpr uint32_t kShortcutRadius = 0x24ea84;  // f32: the largest radius that takes the node shortcut
constexpr uint32_t kShortcutFloor = 0x24ea70;   // f32: the smallest radius of the shortcut
// The horizontal squared distance of two actors.
double Horizontal2(uint32_t a, uint32_t b) {
    const double dx = F(a + kLocation) - F(b + kLocation), dy = F(a + kLocation + 4) - F(b + kLocation + 4);
    return dx * dx + dy * dy;
}
// A node near A that leads to T: T itself, or one actor2044_query accepts.
bool LeadsToTarget(GuestContext* ctx, uint32_t actor, uint32_t node, uint32_t target, uint32_t return_address) {
    if (node == target) return true;
    CallThiscall(ctx, return_address, actor2044_query, actor, node, target);
    return ctx->eax != 0;
}
}  // namespace
}  // namespace guest

// Native (object T preset 0): u32 0 for no target (the counter untouched); for an
// actor1392_b target on a level with path nodes and an actor of at most the shortcut's
// radius, 1 when the move target or a path node near the actor leads to T, 0 when some
// were near and none did outside movement mode 4; otherwise the target reachable test
// with the sight check. Charged to the level's route counter +4388 (ebx its address).
GUEST_FUNCTION(0xcc100, actor_target_reachable_native) {
    const Native n = NativeBegin(ctx, 0, 4);
    NativeParam(ctx, n, n.locals, 0xcc12a);
    NativeParamsDone(n);
    const uint32_t actor = n.object, target = Read32(n.locals);
    if (target == 0) {
        Write32(n.result, 0);
        return NativeEnd(ctx, n);
    }
    const uint32_t level = Read32(actor + kLevel);
    ctx->ebx = level + kRouteCycles;
    Call(ctx, 0xcc15a, timing_read_cycles);
    Write32(ctx->ebx, Read32(ctx->ebx) - ctx->eax);
    bool decided = false;
    uint32_t result = 0;
    ClassGetInline(ctx, kActor1392B, 0xcc174, 0xcc180);
    CallThiscall(ctx, 0xcc18c, class_is_a, target, ctx->eax);
    if (ctx->eax != 0 && Read32(level + kLevelNodes) != 0 && F(actor + kRadius) <= F(kShortcutRadius)) {
        const double radius = F(actor + kRadius), floor = F(kShortcutFloor);
        const double q = radius > floor ? radius : floor;
        const double q2 = q * q;   // stored nowhere: x87 precision
        bool near = false;
        const uint32_t mover = Read32(actor + kMoveTarget);
        if (mover != 0) {
            ClassGetInline(ctx, kActor1392B, 0xcc1f6, 0xcc202);
            CallThiscall(ctx, 0xcc20e, class_is_a, mover, ctx->eax);
            if (ctx->eax != 0) {
                Push(ctx, F32Word(F(mover + kLocation + 8) - F(actor + kLocation + 8)));
                Call(ctx, 0xcc22f, float_abs);
                ctx->esp += 4;
                if (FpuPop(ctx) < F(actor + kHeight) && Horizontal2(mover, actor) < q2) {
                    near = true;
                    decided = LeadsToTarget(ctx, actor, mover, target, 0xcc28b);
                }
            }
        }
        if (!decided) {
            CallThiscall(ctx, 0xcc2a4, checked_member_cast, level);
            for (uint32_t node = Read32(ctx->eax + kNodeHead); node != 0; node = Read32(node + kNextNode)) {
                double dz = F(node + kLocation + 8) - F(actor + kLocation + 8);
                if (dz < F(kTolerance)) dz = -dz;
                if (dz < F(actor + kHeight) && Horizontal2(node, actor) < q2) {
                    near = true;
                    if (LeadsToTarget(ctx, actor, node, target, 0xcc33a)) {
                        decided = true;
                        break;
                    }
                }
                YieldCheck(ctx);
            }
        }
        if (decided) result = 1;
        else if (near && Read8(actor + kMoveMode) != 4) decided = true;
    }
    if (!decided) {
        CallThiscall(ctx, 0xcc3b2, actor_target_reachable, actor, target, 0u);
        result = ctx->eax;
    }
    Write32(n.result, result);
    Call(ctx, 0xcc3c6, timing_read_cycles);
    Write32(ctx->ebx, Read32(ctx->ebx) + ctx->eax - 34);
    NativeEnd(ctx, n);
}

// ---- the best level target in a cone ----

// Native (f32 reference B, f32 reference D, vector A, vector O): among the level's actors
// that are flagged 0x40 in +996 and are not controlled actors, ahead along A from O within
// range, the one with the largest cosine c above B that the actor's sight slot accepts;
// B := c, D := its distance. The count and the array are read again for each index. u32
// result: that actor or 0. ebx = the best so far, esi = the index.
GUEST_FUNCTION(0xcb310, actor_best_level_target_in_cone_native) {
    const ConeParameters cone = ConeNativeBegin(ctx, 0xcb34a);
    const Native& n = cone.n;
    ctx->ebx = 0;
    const uint32_t level = Read32(n.object + kLevel);
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(level + 44)); ++ctx->esi) {
        const uint32_t candidate = Read32(Read32(level + 40) + 4 * ctx->esi);
        YieldCheck(ctx);
        if (candidate == 0 || (Read8(candidate + kBaseFlags) & 0x40) == 0) continue;
        ClassGetInline(ctx, kActor2148, 0xcb402, 0xcb40e);
        if (ClassChainHolds(ctx, Read32(candidate + 36), ctx->eax)) continue;
        if (ConeCandidatePicked(ctx, n.object, candidate, cone.aim, cone.origin, cone.best_cos, cone.best_distance,
                                0xcb4b4, 0xcb4ec))
            ctx->ebx = candidate;
    }
    Write32(n.result, ctx->ebx);
    NativeEnd(ctx, n);
}

// ---- the target sight test ----

namespace guest {
namespace {
// Arguments (T, F); locals: D = T's location less A's, the unit vector U, A's facing f, the
// eye point E, the four side points, S, the range (X or R0), the largest and the smallest
// squared length of the side points.
constexpr uint32_t kSightTarget = 8, kSightForm = 12;
constexpr uint32_t kSightDAt = 0x24, kUnitAt = 0x30, kFacingAt = 0x3c, kSightEyeAt = 0x48, kSidePointsAt = 0x78;
constexpr uint32_t kSightSAt = 0x7c, kRangeAt = 0x80, kLargestAt = 0x84, kSmallestAt = 0x88;
constexpr uint32_t kSightLocals = kSmallestAt - 0x18;
constexpr uint32_t kRangeFactorK = 0x23f2c8, kRangeCap = 0x24f570, kBasicVisibility = 0x24f564;
constexpr uint32_t kBasicRange = 0x24027c, kPeripheralK2 = 0x24f56c, kPeripheralK3 = 0x24f568;
constexpr uint32_t kDistant = 0x24ea80, kSideLimit = 0x24f560, kHeadFactor = 0x23d29c, kSideFactor = 0x23120c;
constexpr uint32_t kGiveUp = 0x2311c8;  // f64
constexpr uint32_t kNotControlledText = 0x24f574, kSightLogDevice = 0x2c2efc;
constexpr uint32_t kElementConstruct = 0x13b430;  // leaves each element as it is
}  // namespace

// esi = A, edi = T, ebx = C (T cast to Actor2148, or 0), which also answers the later
// tests of whether T is an Actor2148.
static void actor_can_see_target_body(GuestContext* ctx) {
    GuardedEnter(ctx, 0x1a2050, kSightLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + kSightTarget);
    const uint32_t a = ctx->esi, t = ctx->edi, form = ctx->ebp + kSightForm;
    const uint32_t s_at = Local(ctx, kSightSAt), range = Local(ctx, kRangeAt), eye = Local(ctx, kSightEyeAt);
    uint32_t seen = 0;
    if (t == 0) goto leave;
    if (t == Read32(a + kWatched)) {
        Write32(form, 0);
    } else if (Read32(form) != 0) {
        Write32(a + kCapabilities, Read32(a + kCapabilities) ^ kSightToggle);
    }
    {
        const uint32_t d = Local(ctx, kSightDAt);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(d + c, F(t + kLocation + c) - F(a + kLocation + c));
        double s = 0;
        for (uint32_t c = 0; c < 12; c += 4) {
            const double x = F(t + kLocation + c) - F(a + kLocation + c);
            s += x * x;
        }
        StoreF(s_at, s);
    }
    CallCdecl(ctx, 0xcc53e, cast_to_actor2148_b, t);
    ctx->ebx = ctx->eax;
    if (Read32(form) != 0) {
        // The extended form: the range by visibility, scaled down off the facing.
        if (ctx->ebx == 0) {
            const uint32_t device = Read32(kSightLogDevice);
            CallThiscall(ctx, 0xcc566, output_device_log, device, kNotControlledText);
            goto leave;
        }
        const double product = F(kRangeFactorK) * Read8(ctx->ebx + kVisibility) * F(a + kRangeFactor);
        StoreF(range, product >= F(kRangeCap) ? F(kRangeCap) : product);
        if (F(s_at) > F(range) * F(range)) goto leave;
        CallThiscall(ctx, 0xcc5cb, vector3_length_normalize, Local(ctx, kSightDAt), Local(ctx, kUnitAt));
        CallThiscall(ctx, 0xcc5dc, coords48_from_rotator, a + kRotation, Local(ctx, kFacingAt));
        {
            const uint32_t u = Local(ctx, kUnitAt), f = Local(ctx, kFacingAt);
            const double dp = F(u) * F(f) + F(u + 4) * F(f + 4) + F(u + 8) * F(f + 8) - F(a + kPeripheralOffset);
            const double k1 = F(kUnit), k2 = F(kPeripheralK2), k3 = F(kPeripheralK3);
            StoreF(a + kPeripheral, dp > F(kTolerance) ? k2 + (k1 - k2) * dp : k2 * (k1 + k3 * dp));
        }
        if (!(F(a + kPeripheral) > F(kTolerance))) goto leave;
        double h = F(kTolerance);
        if (Read8(a + kMoveMode) != 4) {
            Push(ctx, F32Word(F(t + kLocation + 8) - F(a + kLocation + 8)));
            Call(ctx, 0xcc6a4, float_abs);
            ctx->esp += 4;
            const double height = FpuPop(ctx);
            PushArgs(ctx, F32Word(kPlusOne), F32Word(F(kUnit) + F(a + kVerticalFactor)));
            Call(ctx, 0xcc6c6, float_max);
            ctx->esp += 8;
            h = height / FpuPop(ctx);
        }
        const double peripheral = F(a + kPeripheral);
        StoreF(s_at, (F(s_at) + h * h) / (peripheral * peripheral));
        if (F(s_at) > F(range) * F(range)) goto leave;
        WriteF32(a + kPeripheral, kPlusOne);
    } else {
        if (ctx->ebx != 0) {
            const double v = F(kBasicVisibility) * (Read8(ctx->ebx + kVisibility) + 16);
            StoreF(range, F(kRangeCap) * (v <= F(kUnit) ? v : F(kUnit)));
        } else {
            Write32(range, Read32(kBasicRange));
        }
        if (F(s_at) > F(range) * F(range)) goto leave;
    }
    EyePoint(eye, a);
    if (t == Read32(a + kWatched)) {
        if (LineClear(ctx, 0xcc7b3, a, t + kLocation, eye) == 1 ||
            LineClear(ctx, 0xcc7e6, a, t + kLocation, a + kLocation) == 1) {
            Copy3(a + kSelfAt, a + kLocation);
            Copy3(a + kWatchedAt, Read32(a + kWatched) + kLocation);
            seen = 1;
            goto leave;
        }
        if (F(s_at) > F(kDistant)) goto leave;
    } else if (F(s_at) > F(kDistant)) {
        // A distant target: one segment from the eye, after the range-factor test and the
        // random give-up for a controlled one.
        if (ctx->ebx != 0) {
            if ((Read32(a + kCapabilities) & kSightToggle) == 0 &&
                F(range) * F(range) * ReadF64(kGiveUp) < F(s_at))
                goto leave;
            if ((Read8(a + kSightFlags) & 2) == 0) {
                Call(ctx, 0xcc8a9, math_frand);
                if (FpuPop(ctx) < ReadF64(kGiveUp)) goto leave;
            }
        }
        seen = LineClear(ctx, 0xcc8f4, a, t + kLocation, eye);
        goto leave;
    }
    if (Read32(form) == 0 || (Read32(a + kCapabilities) & kSightToggle) == 0) {
        const uint32_t head = Local(ctx, kUnitAt);  // U is not needed any more
        Copy3(head, t + kLocation);
        StoreF(head + 8, F(t + kLocation + 8) + F(kHeadFactor) * F(t + kHeight));
        if (LineClear(ctx, 0xcc97c, a, head, eye) == 1) {
            seen = 1;
            goto leave;
        }
    }
    if (F(s_at) > F(kSideLimit) || ctx->ebx == 0) goto leave;
    {
        // The four side points, ranked by their squared length as vectors; the two ranked
        // between the largest and the smallest are the candidates, alternating with +1104
        // bit 0x800 in the extended form.
        const uint32_t points = Local(ctx, kSidePointsAt);
        CallStdcall(ctx, 0xcc9c7, guest_vector_ctor_iterator, points, 12u, 4u, kElementConstruct);
        const double r = F(t + kRadius), kr = F(kSideFactor) * r, x = F(t + kLocation), y = F(t + kLocation + 4);
        Set3(points, x - r, y - kr, F(t + kLocation + 8));
        Set3(points + 12, x + r, y + r, F(t + kLocation + 8));
        Set3(points + 24, x - r, y - r, F(t + kLocation + 8));
        Set3(points + 36, x + r, y + kr, F(t + kLocation + 8));
        static constexpr uint32_t kLengthReturns[4] = {0xcca9e, 0xccab2, 0xccac6, 0xccada};
        uint32_t largest_index = 0, smallest_index = 0;
        CallThiscall(ctx, kLengthReturns[0], vector3_length_squared, points);
        StoreF(Local(ctx, kLargestAt), St(ctx, 0));
        StoreF(Local(ctx, kSmallestAt), FpuPop(ctx));
        for (uint32_t i = 1; i < 4; ++i) {
            CallThiscall(ctx, kLengthReturns[i], vector3_length_squared, points + 12 * i);
            const double length = FpuPop(ctx);
            if (length > F(Local(ctx, kLargestAt))) {
                StoreF(Local(ctx, kLargestAt), length);
                largest_index = i;
            } else if (length < F(Local(ctx, kSmallestAt))) {
                StoreF(Local(ctx, kSmallestAt), length);
                smallest_index = i;
            }
        }
        uint32_t skip_next = (Read32(a + kCapabilities) & kSightToggle) != 0 ? 1 : 0;
        for (uint32_t i = 0; i < 4; ++i) {
            if (i == smallest_index || i == largest_index) continue;
            if (skip_next == 1 && Read32(form) != 0) {
                skip_next = 0;
                continue;
            }
            skip_next = 1;
            if (LineClear(ctx, 0xccb4c, a, points + 12 * i, eye) == 1) {
                seen = 1;
                break;
            }
        }
    }
leave:
    ctx->eax = seen;
    GuardedLeave(ctx, 8);
}
}  // namespace guest

// this-call (T, F), ret 8: eax = 1 when A sees T, else 0. The range from T's visibility
// (+1256, controlled targets; F nonzero also scales it down off A's facing and by the
// height difference), then a clear segment from A's eye to T (for its watched actor also
// from A's location, recording where both stood), to T's head or to side points; a
// distant controlled target may be given up at random. F nonzero toggles +1104 bit 0x800,
// which makes consecutive calls share the head and side checks; T equal to the watched
// actor +1308 is always tested in the basic form.
GUEST_FUNCTION(0xcc4b0, actor_can_see_target) { actor_can_see_target_body(ctx); }
GUEST_RETHROW_FUNCLET(0xccbb0, actor_can_see_target_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0xccbc4, actor_can_see_target_unwind_funclet, 0x24f534);

// ---- the detour point search ----

namespace guest {
namespace {
// Locals, all in the frame (the entry inside the routine runs on it): the CheckResult H
// every line check fills, the eye point E, D = (dx, dy, 0), dz, the side-step width W, the
// direction, the side vector S, the eye offset O, the forward probe V, the vertical step U,
// the step N along D, the two points of a check, the collision extent, the scratch result
// of the in-place scaling, and the three flags.
constexpr uint32_t kDetourCheckAt = 0x2c, kDetourEyeAt = 0x38, kDetourDAt = 0x44, kDzAt = 0x48, kWidthAt = 0x4c;
constexpr uint32_t kDirAt = 0x58, kSideAt = 0x64, kOffsetAt = 0x70, kProbeAt = 0x7c, kUpAt = 0x88, kStepAt = 0x94;
constexpr uint32_t kFromAt = 0xa0, kToAt = 0xac, kExtentAt = 0xb8, kScratchAt = 0xc4, kVerticalTriedAt = 0xc8;
constexpr uint32_t kOtherSideAt = 0xcc, kLaunchProbeAt = 0xd0, kDetourLocals = 0xd0;
constexpr uint32_t kDetourName = 0x24eef0;
// Image constants K3 to K10 and Q (K1 the tolerance, K2 the unit).
constexpr uint32_t kSideMargin = 0x24bf8c, kWideFactor = 0x22f334, kNearFactor = 0x23e1a0, kBlockedRise = 0x23e8a4;
constexpr uint32_t kSideK7 = 0x23120c, kEyeSide = 0x24ef20, kProbeLength = 0x24ef1c, kLaunchHeight = 0x24ea70;
constexpr uint32_t kLaunchBound = 0x2311c8;  // f64

enum class Extent { kZero, kFields, kCollision };

// LC(from `from` to `to`): the nine arguments pushed (the CheckResult, the actor, the end,
// the start, the flags 6, the extent by value, 0); the collision extent is first fetched
// into the frame's scratch vector (returning at `extent_return`).
void PushLineCheck(GuestContext* ctx, uint32_t from, uint32_t to, Extent extent, uint32_t extent_return) {
    const uint32_t a = ctx->esi;
    uint32_t x = 0, y = 0, z = 0;
    if (extent == Extent::kFields) {
        x = y = Read32(a + kRadius);
        z = Read32(a + kHeight);
    } else if (extent == Extent::kCollision) {
        const uint32_t box = Local(ctx, kExtentAt);
        CallThiscall(ctx, extent_return, actor_get_collision_extent, a, box);
        x = Read32(box);
        y = Read32(box + 4);
        z = Read32(box + 8);
    }
    PushArgs(ctx, Local(ctx, kDetourCheckAt), a, to, from, kTraceFlags, x, y, z, 0u);
}
// The call of the level's line check (slot 48) with its arguments pushed; it pops them.
void CallLineCheck(GuestContext* ctx, uint32_t return_address) {
    ctx->ecx = Read32(ctx->esi + kLevel);
    Call(ctx, return_address, VirtualTarget(ctx->ecx, kLineCheckSlot));
}
void LineCheck(GuestContext* ctx, uint32_t return_address, uint32_t from, uint32_t to, Extent extent,
               uint32_t extent_return = 0) {  // tree-check return-address: only a collision extent is fetched by a call
    PushLineCheck(ctx, from, to, extent, extent_return);
    CallLineCheck(ctx, return_address);
}
// Free: the time equals K2 (ordered); hit: it is below K2. A NaN time is neither.
bool Free(GuestContext* ctx) { return F(Local(ctx, kDetourCheckAt) + kTime) == F(kUnit); }
bool Hit(GuestContext* ctx) { return F(Local(ctx, kDetourCheckAt) + kTime) < F(kUnit); }
// The destination becomes the point at `point`.
void NewDestination(GuestContext* ctx, uint32_t point) { Copy3(ctx->esi + kDestination, point); }
// dir = K7 x the normal of the last check.
void AimAlongNormal(GuestContext* ctx) {
    const uint32_t normal = Local(ctx, kDetourCheckAt) + kNormal, dir = Local(ctx, kDirAt);
    for (uint32_t c = 0; c < 12; c += 4) StoreF(dir + c, F(kSideK7) * F(normal + c));
}
// Two checks along a step: from L to L + step, then on from there by V; true when both
// are free (the second is made only after a free first).
bool StepIsFree(GuestContext* ctx, uint32_t step, Extent extent, const uint32_t (&returns)[4]) {
    const uint32_t from = Local(ctx, kFromAt), to = Local(ctx, kToAt);
    Add3(to, ctx->esi + kLocation, step);
    // tree-check return-address: only the collision extent is fetched by a call; the callers that
    // give no return address for it pass another extent.
    LineCheck(ctx, returns[1], ctx->esi + kLocation, to, extent, returns[0]);
    if (!Free(ctx)) return false;
    Add3(from, ctx->esi + kLocation, step);
    Add3(to, from, Local(ctx, kProbeAt));
    LineCheck(ctx, returns[3], from, to, extent, returns[2]);
    return Free(ctx);
}
bool Extended(uint32_t actor) {
    return (Read8(actor + kSightFlags) & 2) != 0 || (Read8(actor + kExtendedBits) & 4) != 0;
}
}  // namespace

// esi = the actor. Entry 1 (0xc635e) is the line check of the vertical attempt (step 5b):
// the frame complete with E, D, dz, W, U and the vertical-tried flag stored and the
// CheckResult made, the check's nine arguments pushed (from L to L + U, extent (R, R, H));
// it loads the level and makes the call, then goes on with the check's test.
static void actor_find_detour_point_body(GuestContext* ctx, int entry) {
    uint32_t d = 0, up = 0, width = 0, dir = 0, side = 0, offset = 0, probe = 0, from = 0, to = 0, eye = 0;
    double r = 0, h = 0;
    uint8_t mode = 0;
    const auto locals = [&] {
        d = Local(ctx, kDetourDAt);
        up = Local(ctx, kUpAt);
        width = Local(ctx, kWidthAt);
        dir = Local(ctx, kDirAt);
        side = Local(ctx, kSideAt);
        offset = Local(ctx, kOffsetAt);
        probe = Local(ctx, kProbeAt);
        from = Local(ctx, kFromAt);
        to = Local(ctx, kToAt);
        eye = Local(ctx, kDetourEyeAt);
        r = F(ctx->esi + kRadius);
        h = F(ctx->esi + kHeight);
        mode = Read8(ctx->esi + kMoveMode);
    };
    if (entry == 1) {
        locals();
        goto vertical_check;
    }
    HostGuardFrameEnter(ctx, kDetourName, kDetourLocals);
    ctx->esi = ctx->ecx;
    locals();
    if (mode == 2) goto refused;
    {
        const uint32_t a = ctx->esi, t = a + kDestination, l = a + kLocation;
        EyePoint(eye, a);
        const double dz = F(t + 8) - F(l + 8);
        StoreF(Local(ctx, kDzAt), dz);
        StoreF(d + 4, F(t + 4) - F(l + 4));
        StoreF(d, F(t) - F(l));
        CheckResultInit(Local(ctx, kDetourCheckAt));
        StoreF(width, r + F(kSideMargin));
        if (Extended(a)) StoreF(width, F(width) + r * F(kWideFactor));
        Write32(Local(ctx, kVerticalTriedAt), 0);
        Write32(d + 8, 0);
        if (!(dz < h)) goto direction;
        // The destination is low enough: within the radius there is nothing to search.
        const double q = F(d) * F(d) + F(d + 4) * F(d + 4);
        if (q - r * r < F(kTolerance)) goto refused;
        if ((mode != 3 && mode != 4) || !(q < F(kNearFactor) * h * h)) goto direction;
        // The vertical attempt of modes 3 and 4: up, or down toward a higher destination.
        Set3(up, 0.0, 0.0, h);
        Write32(Local(ctx, kVerticalTriedAt), 1);
        if (F(l + 8) < F(t + 8)) {
            Write32(up + 8, Read32(up + 8) ^ 0x80000000u);
            Write32(Local(ctx, kVerticalTriedAt), 0xFFFFFFFFu);
        }
        Add3(to, l, up);
        // tree-check return-address: with the extent from the fields no collision extent is fetched, so
        // the zero stands for a call this check does not make.
        PushLineCheck(ctx, l, to, Extent::kFields, 0);
    }
vertical_check:  // 0xc635e
    CallLineCheck(ctx, 0xc636c);
    if (!Free(ctx)) goto direction;
    {
        const uint32_t step = Local(ctx, kStepAt);
        CallThiscall(ctx, 0xc63b0, vector3_length_normalize, d, step);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(step + c, F(step + c) * r);
        Add3(from, ctx->esi + kLocation, up);
        Add3(to, from, step);
        LineCheck(ctx, 0xc6420, from, to, Extent::kCollision, 0xc6400);
        if (!Free(ctx)) goto direction;
        NewDestination(ctx, from);
        goto found;
    }
direction:  // step 6
    {
        const double sum = F(d) * F(d) + F(d + 4) * F(d + 4) + F(d + 8) * F(d + 8);
        Push(ctx, F32Word(sum));
        Call(ctx, 0xc64a0, math_sqrt);
        ctx->esp += 4;
        const double length = FpuPop(ctx);
        if (length == F(kTolerance)) goto refused;
        const double k = F(kUnit) / length;
        for (uint32_t c = 0; c < 12; c += 4) StoreF(dir + c, F(d + c) * k);
    }
    if (LineClear(ctx, 0xc6530, ctx->esi, ctx->esi + kDestination, eye) != 0) goto side_choice;
    if (mode == 3 || mode == 4) {
        // The eye line is blocked: rise by H when twice H above is free.
        if (!(F(Local(ctx, kDzAt)) > F(kTolerance))) goto side_choice;
        Set3(to, F(ctx->esi + kLocation), F(ctx->esi + kLocation + 4), F(ctx->esi + kLocation + 8) + 2.0 * h);
        LineCheck(ctx, 0xc65c0, ctx->esi + kLocation, to, Extent::kCollision, 0xc65a0);
        if (!Free(ctx)) goto side_choice;
        Set3(from, F(ctx->esi + kLocation), F(ctx->esi + kLocation + 4), F(ctx->esi + kLocation + 8) + h);
        NewDestination(ctx, from);
        goto found;
    }
    StoreF(width, F(width) + r);
    if (F(Local(ctx, kDzAt)) > F(kBlockedRise)) goto refused;
side_choice:  // step 10
    {
        const double k7 = F(kSideK7), k8 = F(kEyeSide), x = F(dir), y = F(dir + 4);
        Set3(side, y, k7 * x, 0.0);
        Set3(offset, k8 * y * r, k8 * k7 * x * r, F(kTolerance) * r);
        Write32(Local(ctx, kOtherSideAt), 0);
        Add3(from, eye, offset);
        LineCheck(ctx, 0xc6700, from, ctx->esi + kDestination, Extent::kZero);
        if (Hit(ctx)) {
            Write32(Local(ctx, kOtherSideAt), 1);
            CallThiscall(ctx, 0xc6740, vector3_mul_scalar_assign, side, Local(ctx, kScratchAt), F32Word(kMinusOne));
            CallThiscall(ctx, 0xc6752, vector3_mul_scalar_assign, offset, Local(ctx, kScratchAt), F32Word(kMinusOne));
            Add3(from, eye, offset);
            LineCheck(ctx, 0xc67a0, from, ctx->esi + kDestination, Extent::kZero);
            if (Hit(ctx)) goto refused;
        }
        const double k9 = F(kProbeLength);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(probe + c, k9 * F(dir + c));
        Write32(Local(ctx, kLaunchProbeAt), 0);
    }
    if (Extended(ctx->esi) && mode == 1 && (Read32(ctx->esi + kCapabilities) & kLaunchAllowed) != 0) {
        // The first launch form: from as high as the upward probe gets, forward.
        Write32(Local(ctx, kLaunchProbeAt), 1);
        const uint32_t l = ctx->esi + kLocation;
        Set3(to, F(l), F(l + 4), F(l + 8) + F(kLaunchHeight));
        LineCheck(ctx, 0xc68a0, l, to, Extent::kCollision, 0xc6880);
        const double t = F(Local(ctx, kDetourCheckAt) + kTime);
        if (t > ReadF64(kLaunchBound)) {
            // The rise (K1 x t, K1 x t, K10 x t) is stored nowhere: only P is.
            const double k1t = F(kTolerance) * t;
            const double rise[3] = {k1t, k1t, F(kLaunchHeight) * t};
            Set3(from, F(l) + rise[0], F(l + 4) + rise[1], F(l + 8) + rise[2]);
            Add3(to, from, probe);
            LineCheck(ctx, 0xc6970, from, to, Extent::kCollision, 0xc6950);
            if (Free(ctx)) goto reaim;
        }
    }
    // The side step on the chosen side, W wide.
    for (uint32_t c = 0; c < 12; c += 4) StoreF(side + c, F(side + c) * F(width));
    // tree-check return-address: with the extent from the fields no collision extent is fetched, so
    // the zeros stand for calls this step does not make.
    if (StepIsFree(ctx, side, Extent::kFields, {0, 0xc6a40, 0, 0xc6ab0})) {
        Add3(from, ctx->esi + kLocation, side);
        NewDestination(ctx, from);
        goto found;
    }
    if (Read32(Local(ctx, kOtherSideAt)) == 0) {
        for (uint32_t c = 0; c < 12; c += 4) Write32(offset + c, Read32(offset + c) ^ 0x80000000u);
        Add3(from, eye, offset);
        LineCheck(ctx, 0xc6b50, from, ctx->esi + kDestination, Extent::kZero);
        if (Hit(ctx)) goto refused;
        for (uint32_t c = 0; c < 12; c += 4) Write32(side + c, Read32(side + c) ^ 0x80000000u);
        if (StepIsFree(ctx, side, Extent::kCollision, {0xc6bc0, 0xc6be0, 0xc6c40, 0xc6c60})) {
            Add3(from, ctx->esi + kLocation, side);
            NewDestination(ctx, from);
            goto found;
        }
    }
    if (mode != 1) {
        // The vertical steps: up unless the vertical attempt went up, then down unless it
        // went down.
        const int32_t tried = S32(Read32(Local(ctx, kVerticalTriedAt)));
        Set3(up, 0.0, 0.0, h);
        if (tried != 1 && StepIsFree(ctx, up, Extent::kCollision, {0xc6d00, 0xc6d20, 0xc6d70, 0xc6d90})) {
            Add3(from, ctx->esi + kLocation, up);
            NewDestination(ctx, from);
            goto found;
        }
        if (tried == -1) goto refused;
        Write32(up + 8, Read32(up + 8) ^ 0x80000000u);
        if (!StepIsFree(ctx, up, Extent::kCollision, {0xc6e20, 0xc6e40, 0xc6e90, 0xc6eb0})) goto refused;
        Add3(from, ctx->esi + kLocation, up);
        NewDestination(ctx, from);
        goto found;
    }
    // The second launch form of mode 1: the full upward probe and the forward probe from
    // its top free.
    if (Read32(Local(ctx, kLaunchProbeAt)) == 1 || (Read32(ctx->esi + kCapabilities) & kLaunchAllowed) == 0)
        goto refused;
    {
        const uint32_t l = ctx->esi + kLocation, top = Local(ctx, kStepAt);
        Set3(top, F(l), F(l + 4), F(l + 8) + F(kLaunchHeight));
        LineCheck(ctx, 0xc6f60, l, top, Extent::kCollision, 0xc6f40);
        if (!Free(ctx)) goto refused;
        Add3(to, top, probe);
        LineCheck(ctx, 0xc6fd0, top, to, Extent::kCollision, 0xc6fb0);
        if (!Free(ctx)) goto refused;
        if ((Read8(ctx->esi + kSightFlags) & 2) != 0) {
            Add3(to, l, probe);
            LineCheck(ctx, 0xc7050, l, to, Extent::kCollision, 0xc7030);
            if (Hit(ctx)) AimAlongNormal(ctx);
        }
        goto launch;
    }
reaim:  // step 16: after the first launch form
    if (Extended(ctx->esi)) {
        Call(ctx, 0xc7100, math_frand);
        if (FpuPop(ctx) < ReadF64(kLaunchBound)) {
            Add3(to, ctx->esi + kLocation, probe);
            LineCheck(ctx, 0xc7160, ctx->esi + kLocation, to, Extent::kCollision, 0xc7140);
            if (Hit(ctx)) AimAlongNormal(ctx);
        }
    }
launch:  // step 17
    CallCdecl(ctx, 0xc7250, vector3_scalar_mul, ctx->esi + kVelocity, Read32(ctx->esi + kGroundSpeed), dir);
    CallCdecl(ctx, 0xc7270, vector3_scalar_mul, ctx->esi + kAcceleration, Read32(ctx->esi + kFacingSpeed), dir);
    Write32(ctx->esi + kVelocity + 8, Read32(ctx->esi + kJumpSpeed));
    Write32(ctx->esi + kCapabilities, Read32(ctx->esi + kCapabilities) | kLaunchStarted);
    CallThiscall(ctx, 0xc72c0, actor_set_movement_mode, ctx->esi, 2u, 0u);
found:
    ctx->eax = 1;
    goto leave;
refused:
    ctx->eax = 0;
leave:
    HostGuardFrameLeave(ctx, 0);
}
}  // namespace guest

// this-call, ret: eax = 1 when a detour toward the destination (+1180) was found (a new
// destination aside, above or below, or a launch into movement mode 2 with new velocity
// words at +684 and +708), else 0 with the actor unchanged. At most twenty line checks in
// a fixed order; mode 2 returns 0 at once.
GUEST_FUNCTION(0xc6120, actor_find_detour_point) { actor_find_detour_point_body(ctx, 0); }
GUEST_ENTRY(0xc635e, actor_find_detour_point_c635e) { actor_find_detour_point_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xc737e, actor_find_detour_point_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc739b, actor_find_detour_point_unwind_funclet);
