// The controlled-actor source file's reach tests: whether an actor, moving the way it
// moves now, could get to a point, found by moving it there through the level step by
// step and putting it back (the dispatcher by zone and movement mode, the horizontal test
// of modes 1 and 3, the three-dimensional tests of mode 4 and of 0x20 zones, and their
// single steps); the launch step with the launch velocity and the trajectory simulation;
// and the adjustment of a blocked move against two surfaces that the movement code shares.
//
// The image gives no frame handlers for these guarded routines: they run under the kit's
// host guard, and their catch funclets, which nothing reaches, stop the program naming
// their address. Only the trajectory, the launch velocity and the vector adjustment have
// a name text; the other guards let an exception pass without a history line, as their
// rethrow would. Calls push return addresses chosen inside each routine's own range, in
// the order of its calls.
//
// Every routine keeps an ebp frame: its arguments from ebp+8, its locals below ebp, then
// the saved esi and edi and the host guard; esi = the actor (the vector V in the vector
// adjustment). What a routine keeps across a call lives in f32 locals of its frame;
// other intermediate values stay x87 values (host doubles) until they are stored.
#include "guest/engine/controlled_actors/host_guard_frame.h"
#include "guest/engine/controlled_actors/reach_records.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0xd21c0, actor_zone_boundary_search);

namespace guest {
namespace {
// Image constants.
constexpr uint32_t kTolerance = 0x22a038;     // f32 (c0, T): the tolerance and the sign tests
constexpr uint32_t kUnblocked = 0x22f1d4;     // f32 (f1, K): the time of a move that was not blocked
constexpr uint32_t kBackFactor = 0x23120c;    // f32 (c1, R)
constexpr uint32_t kSteepNormal = 0x24cfe8;   // f32: the normal z a climb ends on, or a flight first lands on
constexpr uint32_t kFloorNormal = 0x245010;   // f64: the least normal z of a floor
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor1404{0x447fd4, 0x72d80, 0x79710, 0, kGamePackage};

// The code's own immediates.
constexpr float kPlusOne = 1.0f, kMinusOne = -1.0f, kFlightStep = 0.1f, kDefaultFall = -100.0f;
constexpr float kRaisedStepHeight = 48.0f, kFixedStepLength = 16.0f, kLongStepLength = 128.0f;
constexpr float kLongStep3d = 200.0f, kNoGoalRadius = 46.0f, kNearProgress = 8.0f, kFarProgress = 4.1f;
constexpr uint32_t kTimeOneBits = 0x3F800000;  // the probe's exact test of a time of 1.0
constexpr uint32_t kFlightSteps = 35, kStepBudget = 100;

// Actor fields.
constexpr uint32_t kMoveMode = 452, kLevel = 508, kZone = 540, kMayGoOn = 548, kZoneFlagsRecord = 616;
constexpr uint32_t kLocation = 620, kRotation = 632, kSavedWords = 684, kRadius = 988, kHeight = 992;
constexpr uint32_t kCapabilities = 1104, kSecondZone = 1136, kGroundSpeed = 1216, kJumpSpeed = 1232;
constexpr uint32_t kStepHeight = 1236, kGoalZone = 1392;
// Capability bits of +1104.
constexpr uint32_t kHandToMode4 = 0x80, kHandToZone = 0x40, kRiseOut = 0x20, kRaisedSteps = 0x10;
// Zone records.
constexpr uint32_t kZoneGravity = 1092, kZoneFlags = 1288;
constexpr uint32_t kZoneVelocity = 1200, kZoneAcceleration = 1212, kZoneFriction = 1260;
// CheckResult.
constexpr uint32_t kHitActor = 4, kNormal = 20, kNormalZ = 28, kTime = 36;
// Level slots.
constexpr uint32_t kLevelMove = 35, kLevelPlace = 36;

double F(uint32_t address) { return ReadF32(address); }
void StoreF(uint32_t address, double v) { WriteF32(address, static_cast<float>(v)); }
double Dot(uint32_t a, uint32_t b) { return F(a) * F(b) + F(a + 4) * F(b + 4) + F(a + 8) * F(b + 8); }
double DistanceSquared(uint32_t a, uint32_t b) {
    const double x = F(a) - F(b), y = F(a + 4) - F(b + 4), z = F(a + 8) - F(b + 8);
    return x * x + y * y + z * z;
}
void Copy3(uint32_t to, uint32_t from) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(to + c, Read32(from + c));
}
uint32_t Word(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}

// The frame: arguments from ebp+8, `locals` bytes below ebp, esi and edi, the host guard.
void FrameEnter(GuestContext* ctx, uint32_t name_text, uint32_t locals) { HostGuardFrameEnter(ctx, name_text, locals); }
void FrameLeave(GuestContext* ctx, uint32_t argument_bytes) { HostGuardFrameLeave(ctx, argument_bytes); }
uint32_t ArgAt(GuestContext* ctx, uint32_t offset) { return ctx->ebp + offset; }    // [ebp+offset]
uint32_t LocalAt(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }  // [ebp-offset]

// The level move (slot 35) of the actor by the vector at `delta`, options (1, 1, 0, 0, last).
void LevelMove(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t delta, uint32_t record,
               uint32_t last) {
    const uint32_t level = Read32(actor + kLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, kLevelMove), level, actor, Read32(delta),
                 Read32(delta + 4), Read32(delta + 8), Read32(actor + kRotation), Read32(actor + kRotation + 4),
                 Read32(actor + kRotation + 8), record, 1u, 1u, 0u, 0u, last);
}
// The level place (slot 36) of the actor at the point at `location`, (1, 1).
void LevelPlace(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t location) {
    const uint32_t level = Read32(actor + kLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, kLevelPlace), level, actor, Read32(location),
                 Read32(location + 4), Read32(location + 8), 1u, 1u);
}
bool GoalHit(uint32_t record, uint32_t goal) { return goal != 0 && Read32(record + kHitActor) == goal; }
bool Blocked(uint32_t record) { return F(record + kTime) < F(kUnblocked); }

// this = v, the unit vector (or the zero vector) into `out`.
void Normalize(GuestContext* ctx, uint32_t return_address, uint32_t v, uint32_t out) {
    CallThiscall(ctx, return_address, vector3_length_normalize, v, out);
}
// math_sqrt of the value as an f32 argument; the root as an x87 value.
double Sqrt(GuestContext* ctx, uint32_t return_address, double v) {
    Push(ctx, Word(static_cast<float>(v)));
    Call(ctx, return_address, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}

// ---- the per-mode contract ----
//
// The per-mode routines: this-call (point x, y, z, range, reach-flag word, goal), ret 24;
// eax = the reach-flag word when the point is reachable, else 0.
constexpr uint32_t kPointX = 8, kPointZ = 16, kRange = 20, kReachWord = 24, kGoal = 28;
// Their frames begin with the saved location and words (+684..+692).
constexpr uint32_t kSavedAt = 24;

// Steps 1 and 2: the routine's value ORed into the word, the location and the words saved.
void ReachBegin(GuestContext* ctx, uint32_t value) {
    Write32(ArgAt(ctx, kReachWord), Read32(ArgAt(ctx, kReachWord)) | value);
    const uint32_t saved = LocalAt(ctx, kSavedAt);
    Copy3(saved, ctx->esi + kLocation);
    Copy3(saved + 12, ctx->esi + kSavedWords);
}
struct ReachEndReturns {
    uint32_t registration, link, place;
};
// Steps 4 to 6: without success and with a goal (unless `fallback` is false), success
// when the goal is an actor1404 standing for the zone the actor is in; the actor placed
// back and the words restored; eax = the word on success, else 0.
void ReachEnd(GuestContext* ctx, uint32_t result, const ReachEndReturns& r, bool fallback = true) {
    const uint32_t goal = Read32(ArgAt(ctx, kGoal)), saved = LocalAt(ctx, kSavedAt);
    if (fallback && result == 0 && goal != 0) {
        ClassGetInline(ctx, kActor1404, r.registration, r.link);
        if (ClassChainHolds(ctx, Read32(goal + 36), ctx->eax))
            result = Read32(ctx->esi + kZone) == Read32(goal + kGoalZone) ? 1 : 0;
    }
    ctx->edi = result;
    LevelPlace(ctx, r.place, ctx->esi, saved);
    Copy3(ctx->esi + kSavedWords, saved + 12);
    ctx->eax = ctx->edi != 0 ? Read32(ArgAt(ctx, kReachWord)) : 0;
}
// A hand-over to another per-mode routine with the point, the range, the current word and
// the goal; eax = its result.
void HandOver(GuestContext* ctx, uint32_t return_address, GuestFunction routine) {
    const uint32_t p = ArgAt(ctx, kPointX);
    CallThiscall(ctx, return_address, routine, ctx->esi, Read32(p), Read32(p + 4), Read32(p + 8),
                 Read32(ArgAt(ctx, kRange)), Read32(ArgAt(ctx, kReachWord)), Read32(ArgAt(ctx, kGoal)));
}

// The mode-4 and 0x20-zone tests hand over to each other without a bound: finite
// positions end every chain, but a non-finite one could hand over until the host stack
// overflowed. The routines of the pair running on this thread, the running one
// included; the one nested this deep gives 0 (after its restore, without stepping and
// without the goal fallback), which the level above takes as its word and result.
constexpr int kMaxHandOverDepth = 256;
thread_local int hand_over_depth = 0;
struct HandOverLevel {
    HandOverLevel() { ++hand_over_depth; }
    ~HandOverLevel() { --hand_over_depth; }
    HandOverLevel(const HandOverLevel&) = delete;
    HandOverLevel& operator=(const HandOverLevel&) = delete;
};
}  // namespace
}  // namespace guest

// ---- the adjustment of a blocked move ----

namespace guest {
namespace {
// Arguments (A, V, N, M, f); locals: the crease line C and its unit vector.
constexpr uint32_t kAdjustA = 8, kAdjustV = 12, kAdjustN = 16, kAdjustM = 20, kAdjustF = 24;
constexpr uint32_t kCreaseAt = 12, kCreaseUnitAt = 24, kAdjustLocals = 24;
}  // namespace

// Entry 1 (0xc2078) is the tail of the crease case: the frame complete, esi = V; V is
// multiplied by R and the routine returns.
static void movement_vectors_adjust_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto scale_back;
    FrameEnter(ctx, 0x24ea40, kAdjustLocals);
    ctx->esi = Read32(ArgAt(ctx, kAdjustV));
    ctx->edi = Read32(ArgAt(ctx, kAdjustA));
    {
        const uint32_t v = ctx->esi, a = ctx->edi, n = Read32(ArgAt(ctx, kAdjustN)), m = Read32(ArgAt(ctx, kAdjustM));
        const double f = F(ArgAt(ctx, kAdjustF)), t = F(kTolerance);
        if (!(Dot(m, n) <= t)) {  // the surfaces face apart (also unordered): slide along N
            const double s = Dot(v, n), k = F(kUnblocked) - f;
            for (uint32_t c = 0; c < 12; c += 4) StoreF(v + c, k * (F(v + c) - s * F(n + c)));
            if (!(Dot(v, a) > t))
                for (uint32_t c = 0; c < 12; c += 4) Write32(v + c, 0);
            goto leave;
        }
        // A crease: along C = N x M.
        const uint32_t crease = LocalAt(ctx, kCreaseAt), unit = LocalAt(ctx, kCreaseUnitAt);
        StoreF(crease, F(n + 4) * F(m + 8) - F(n + 8) * F(m + 4));
        StoreF(crease + 4, F(n + 8) * F(m) - F(n) * F(m + 8));
        StoreF(crease + 8, F(n) * F(m + 4) - F(n + 4) * F(m));
        Normalize(ctx, 0xc2010, crease, unit);
        Copy3(crease, unit);
        const double scale = (F(kUnblocked) - f) * Dot(v, crease);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(v + c, F(crease + c) * scale);
        if (Dot(v, a) > t) goto leave;
    }
scale_back:  // 0xc2078: backwards (or unordered) along the crease
    for (uint32_t c = 0; c < 12; c += 4) StoreF(ctx->esi + c, F(ctx->esi + c) * F(kBackFactor));
leave:
    FrameLeave(ctx, 20);
}
}  // namespace guest

// stdcall (A, V, N, M, f32 f), ret 20: V, the rest of a move blocked a second time (N the
// latest normal, M the one before, f the part done), slid along N when the surfaces face
// apart or steered along their crease, then checked against the first direction A.
GUEST_FUNCTION(0xc1f50, movement_vectors_adjust) { movement_vectors_adjust_body(ctx, 0); }
GUEST_ENTRY(0xc2078, movement_vectors_adjust_c2078) { movement_vectors_adjust_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xc20ae, movement_vectors_adjust_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc20c2, movement_vectors_adjust_unwind_funclet);

// ---- the trajectory ----

namespace guest {
namespace {
// Arguments (velocity x, y, z, result, keep); locals: the start, the done flag, the step
// count, the time step, the step's delta, the slide S, the first normal M, the unit
// direction A, the CheckResult.
constexpr uint32_t kFlightV = 8, kFlightResult = 20, kFlightKeep = 24;
constexpr uint32_t kFlightStartAt = 12, kFlightDoneAt = 16, kFlightCountAt = 20, kFlightDtAt = 24;
constexpr uint32_t kFlightDeltaAt = 36, kFlightSlideAt = 48, kFlightFirstNormalAt = 60, kFlightUnitAt = 72;
constexpr uint32_t kFlightCheckAt = 116, kFlightLocals = 116;
constexpr uint32_t kFlightSpeedLimit = 0x24ee24;  // f32: the squared speed
}  // namespace
}  // namespace guest

// this-call (velocity x, y, z, result, keep), ret 20: the actor flown through the level in
// steps of 0.1 with the zone's friction, acceleration and velocity, sliding along walls,
// until it lands or enters a 0x20 zone; it gives up (back at the start) when +548 is 0, after
// 35 steps or above the speed limit. The result gets the end location; keep 0 puts the
// actor back at the start. The velocity's argument slots carry it from step to step.
GUEST_FUNCTION(0xc4c20, actor_trajectory_simulate) {
    FrameEnter(ctx, 0x24edfc, kFlightLocals);
    ctx->esi = ctx->ecx;
    const uint32_t v = ArgAt(ctx, kFlightV), start = LocalAt(ctx, kFlightStartAt), done = LocalAt(ctx, kFlightDoneAt);
    const uint32_t count = LocalAt(ctx, kFlightCountAt), dt_at = LocalAt(ctx, kFlightDtAt);
    const uint32_t delta = LocalAt(ctx, kFlightDeltaAt), slide = LocalAt(ctx, kFlightSlideAt);
    const uint32_t first_normal = LocalAt(ctx, kFlightFirstNormalAt), unit = LocalAt(ctx, kFlightUnitAt);
    const uint32_t record = LocalAt(ctx, kFlightCheckAt);
    Copy3(start, ctx->esi + kLocation);
    Write32(done, 0);
    Write32(count, 0);
    WriteF32(dt_at, kFlightStep);
    do {
        const uint32_t zone = Read32(ctx->esi + kZoneFlagsRecord);
        const double dt = F(dt_at);
        const double friction = (Read8(zone + kZoneFlags) & 0x20) != 0 ? F(zone + kZoneFriction) : F(kTolerance);
        const double damp = F(kUnblocked) - dt * friction;
        for (uint32_t c = 0; c < 12; c += 4) StoreF(v + c, F(v + c) * damp + dt * F(zone + kZoneAcceleration + c));
        for (uint32_t c = 0; c < 12; c += 4) StoreF(delta + c, dt * (F(zone + kZoneVelocity + c) + F(v + c)));
        CheckResultInit(record);
        LevelMove(ctx, 0xc4d40, ctx->esi, delta, record, 0);
        if (InZone20(ctx->esi)) {  // the record at +616 read again
            Write32(done, 1);
        } else if (Blocked(record)) {
            if (F(record + kNormalZ) > F(kSteepNormal)) {
                Write32(done, 1);  // landed
            } else {
                // Slide: the rest of the delta along the wall.
                Copy3(first_normal, record + kNormal);
                const double along = Dot(delta, record + kNormal), rest = F(kUnblocked) - F(record + kTime);
                for (uint32_t c = 0; c < 12; c += 4)
                    StoreF(slide + c, (F(delta + c) - F(record + kNormal + c) * along) * rest);
                if (Dot(slide, delta) >= F(kTolerance)) {
                    LevelMove(ctx, 0xc4e40, ctx->esi, slide, record, 0);
                    if (Blocked(record)) {
                        if (F(record + kNormalZ) > ReadF64(kFloorNormal)) Write32(done, 1);
                        Normalize(ctx, 0xc4e90, delta, unit);
                        CallStdcall(ctx, 0xc4eb0, movement_vectors_adjust, unit, slide, record + kNormal, first_normal,
                                    Read32(record + kTime));
                        LevelMove(ctx, 0xc4ee0, ctx->esi, slide, record, 0);
                        if (F(record + kNormalZ) > ReadF64(kFloorNormal)) Write32(done, 1);
                    }
                }
            }
        }
        Write32(count, Read32(count) + 1);
        const double speed = Dot(v, v);
        if (Read8(ctx->esi + kMayGoOn) == 0 || S32(Read32(count)) > S32(kFlightSteps) ||
            speed > F(kFlightSpeedLimit)) {  // an unordered speed goes on
            LevelPlace(ctx, 0xc4f90, ctx->esi, start);
            Write32(done, 1);
        }
        YieldCheck(ctx);
    } while (Read32(done) == 0);
    Copy3(Read32(ArgAt(ctx, kFlightResult)), ctx->esi + kLocation);
    if (Read32(ArgAt(ctx, kFlightKeep)) == 0) LevelPlace(ctx, 0xc5080, ctx->esi, start);
    FrameLeave(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0xc50d9, actor_trajectory_simulate_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc50f6, actor_trajectory_simulate_unwind_funclet);

// ---- the launch velocity ----

namespace guest {
namespace {
// Arguments (point x, y, z, V); locals, all f32: the fall g, the height dz to climb, the
// height h reached, the time t, the time step s, the saved V.z, and a unit vector.
constexpr uint32_t kLaunchPoint = 8, kLaunchV = 20;
constexpr uint32_t kFallAt = 4, kClimbAt = 8, kReachedAt = 12, kFlightTimeAt = 16, kTimeStepAt = 20;
constexpr uint32_t kSavedVzAt = 24, kLaunchUnitAt = 36, kLaunchLocals = 36;
constexpr uint32_t kLaunchTimeStep = 0x23d09c;  // f32
// The climb loop ends for a negative fall that changes V.z (a NaN one ends it after one
// step); a positive fall below T, a fall too small to change V.z, an infinite V.z or a
// point so far below that h stops changing would keep it going for ever. The cap is far
// more steps than any launch within a level takes.
constexpr uint32_t kMaxClimbSteps = 1000000;
}  // namespace

// Entry 1 (0xc5198) is the loop test: the frame complete with its locals set, esi = the
// actor, edi = V.
static void actor_vector_adjust_body(GuestContext* ctx, int entry) {
    uint32_t steps = 0;
    if (entry == 1) goto loop_test;
    FrameEnter(ctx, 0x24ee28, kLaunchLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ArgAt(ctx, kLaunchV));
    {
        const double g = F(Read32(ctx->esi + kZone) + kZoneGravity);
        WriteF32(LocalAt(ctx, kFallAt), g >= F(kTolerance) ? kDefaultFall : static_cast<float>(g));
        Write32(LocalAt(ctx, kSavedVzAt), Read32(ctx->edi + 8));
        StoreF(LocalAt(ctx, kClimbAt), F(ArgAt(ctx, kLaunchPoint) + 8) - F(ctx->esi + kLocation + 8));
        Write32(LocalAt(ctx, kReachedAt), Read32(kTolerance));
        Write32(LocalAt(ctx, kFlightTimeAt), 0);
        Write32(LocalAt(ctx, kTimeStepAt), Read32(kLaunchTimeStep));
    }
loop_test:  // 0xc5198: below the point, or still rising
    while ((F(LocalAt(ctx, kReachedAt)) > F(LocalAt(ctx, kClimbAt)) || F(ctx->edi + 8) > F(kTolerance)) &&
           steps++ < kMaxClimbSteps) {
        const double s = F(LocalAt(ctx, kTimeStepAt));
        StoreF(ctx->edi + 8, F(ctx->edi + 8) + s * F(LocalAt(ctx, kFallAt)));
        StoreF(LocalAt(ctx, kFlightTimeAt), F(LocalAt(ctx, kFlightTimeAt)) + s);
        StoreF(LocalAt(ctx, kReachedAt), F(LocalAt(ctx, kReachedAt)) + s * F(ctx->edi + 8));
        YieldCheck(ctx);
    }
    {
        const uint32_t v = ctx->edi, p = ArgAt(ctx, kLaunchPoint), t_at = LocalAt(ctx, kFlightTimeAt);
        // The overshoot of the last step taken back.
        const double vz = F(v + 8), speed_z = vz >= F(kTolerance) ? vz : -vz;
        if (speed_z > F(kUnblocked))
            StoreF(t_at, F(t_at) - (F(LocalAt(ctx, kReachedAt)) - F(LocalAt(ctx, kClimbAt))) / vz);
        StoreF(v, F(p) - F(ctx->esi + kLocation));
        StoreF(v + 4, F(p + 4) - F(ctx->esi + kLocation + 4));
        Write32(v + 8, 0);
        double speed;
        if (F(t_at) > F(kTolerance)) {
            const double r = Sqrt(ctx, 0xc5220, F(v) * F(v) + F(v + 4) * F(v + 4));
            if (r > F(kTolerance)) {
                const double k = F(kUnblocked) / r;
                for (uint32_t c = 0; c < 12; c += 4) StoreF(v + c, F(v + c) * k);
            }
            const double fastest = F(ctx->esi + kGroundSpeed), needed = r / F(t_at);
            speed = !(fastest > needed) ? fastest : needed;  // unordered: the largest speed
        } else {  // also unordered
            const uint32_t unit = LocalAt(ctx, kLaunchUnitAt);
            Normalize(ctx, 0xc5270, v, unit);
            Copy3(v, unit);
            speed = F(ctx->esi + kGroundSpeed);
        }
        for (uint32_t c = 0; c < 12; c += 4) StoreF(v + c, F(v + c) * speed);
        Write32(v + 8, Read32(LocalAt(ctx, kSavedVzAt)));
    }
    FrameLeave(ctx, 16);
}
}  // namespace guest

// this-call (point x, y, z, V), ret 16: V.x and V.y become the horizontal launch velocity
// toward the point for the vertical speed V.z (which is kept): the flight time from the
// rise and fall of V.z under the zone's gravity (-100.0 when it is not below T), the
// horizontal speed the distance over that time, at most +1216.
GUEST_FUNCTION(0xc5120, actor_vector_adjust) { actor_vector_adjust_body(ctx, 0); }
GUEST_ENTRY(0xc5198, actor_vector_adjust_c5198) { actor_vector_adjust_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xc52fa, actor_vector_adjust_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc530e, actor_vector_adjust_unwind_funclet);

// ---- the launch step ----

namespace guest {
namespace {
// Arguments (point x, y, z, velocity x, y, z, result, keep); locals: the start, the
// start's distance.
constexpr uint32_t kJumpPoint = 8, kJumpV = 20, kJumpResult = 32, kJumpKeep = 36;
constexpr uint32_t kJumpStartAt = 12, kJumpStartDistanceAt = 16, kJumpLocals = 16;
constexpr uint32_t kJumpGain = 0x23fc60;  // f32: the least gain that counts
}  // namespace
}  // namespace guest

// this-call (point x, y, z, velocity x, y, z, result, keep), ret 32: eax = 1 when a launch
// at the vertical speed +1232 toward the point ends closer to it by more than the gain
// (and not in a closed zone or, without capability 0x40, in a 0x20 zone), else 0. The
// result gets the end location; keep 0 puts the actor back at the start.
GUEST_FUNCTION(0xc5360, actor_reach_launch_step) {
    FrameEnter(ctx, 0, kJumpLocals);
    ctx->esi = ctx->ecx;
    const uint32_t p = ArgAt(ctx, kJumpPoint), v = ArgAt(ctx, kJumpV), start = LocalAt(ctx, kJumpStartAt);
    const uint32_t result = Read32(ArgAt(ctx, kJumpResult));
    Copy3(start, ctx->esi + kLocation);
    Write32(v + 8, Read32(ctx->esi + kJumpSpeed));
    CallThiscall(ctx, 0xc53a0, actor_vector_adjust, ctx->esi, Read32(p), Read32(p + 4), Read32(p + 8), v);
    CallThiscall(ctx, 0xc53c0, actor_trajectory_simulate, ctx->esi, Read32(v), Read32(v + 4), Read32(v + 8), result,
                 1u);
    ctx->edi = 0;
    if (!ClosedToActor(Read32(ctx->esi + kSecondZone), ctx->esi) &&
        !((Read8(ctx->esi + kCapabilities) & kHandToZone) == 0 && InZone20(ctx->esi))) {
        StoreF(LocalAt(ctx, kJumpStartDistanceAt), Sqrt(ctx, 0xc5460, DistanceSquared(start, p)));
        const double end_distance = Sqrt(ctx, 0xc54a0, DistanceSquared(result, p));
        ctx->edi = F(LocalAt(ctx, kJumpStartDistanceAt)) - end_distance > F(kJumpGain) ? 1 : 0;
    }
    if (Read32(ArgAt(ctx, kJumpKeep)) == 0) LevelPlace(ctx, 0xc54f0, ctx->esi, start);
    ctx->eax = ctx->edi;
    FrameLeave(ctx, 32);
}
GUEST_UNTRANSLATED_ENTRY(0xc550d, actor_reach_launch_step_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc5521, actor_reach_launch_step_unwind_funclet);

// ---- the step of modes 1 and 3 ----

namespace guest {
namespace {
// Arguments (delta x, y, z, CheckResult, goal, minimum progress, keep); locals: the start
// S, the probe's vertical sign s, the step height H, the up vector U and U2 = c1 x U, the
// point P1 before the floor probe.
constexpr uint32_t kStepDelta = 8, kStepRecord = 20, kStepGoal = 24, kStepProgress = 28, kStepKeep = 32;
constexpr uint32_t kStepStartAt = 12, kStepSignAt = 16, kStepHeightAt = 20, kStepUpAt = 32, kStepUp2At = 44;
constexpr uint32_t kStepBeforeProbeAt = 56, kStepLocals = 56;
constexpr uint32_t kProbeReach = 0x23d298;   // f32: added to H for the floor probe
}  // namespace
}  // namespace guest

// this-call (delta x, y, z, CheckResult, goal, minimum progress, keep), ret 28: one step
// of the mode-1/3 test: forward, over an obstacle (up by U2, on, down by U), then a probe
// for a floor. eax = 5 when a move before the probe touched the goal, 1 on a walkable
// floor at least the minimum progress away, 0 without progress or when the climb meets a
// steep face, -1 without a floor or on a steep one.
GUEST_FUNCTION(0xc5540, actor_reach_step_mode1_3) {
    FrameEnter(ctx, 0, kStepLocals);
    ctx->esi = ctx->ecx;
    const uint32_t delta = ArgAt(ctx, kStepDelta), record = Read32(ArgAt(ctx, kStepRecord));
    const uint32_t goal = Read32(ArgAt(ctx, kStepGoal)), keep = Read32(ArgAt(ctx, kStepKeep));
    const uint32_t start = LocalAt(ctx, kStepStartAt), sign = LocalAt(ctx, kStepSignAt);
    const uint32_t height = LocalAt(ctx, kStepHeightAt), up = LocalAt(ctx, kStepUpAt), up2 = LocalAt(ctx, kStepUp2At);
    const uint32_t before_probe = LocalAt(ctx, kStepBeforeProbeAt);
    const double progress = F(ArgAt(ctx, kStepProgress));
    Copy3(start, ctx->esi + kLocation);
    WriteF32(sign, F(Read32(ctx->esi + kZone) + kZoneGravity) > F(kTolerance) ? kPlusOne : kMinusOne);
    Write32(height, Read32(ctx->esi + kStepHeight));
    StoreF(up, F(kTolerance) * F(height));
    StoreF(up + 4, F(kTolerance) * F(height));
    StoreF(up + 8, F(sign) * F(height));
    for (uint32_t c = 0; c < 12; c += 4) StoreF(up2 + c, F(kBackFactor) * F(up + c));
    LevelMove(ctx, 0xc55c0, ctx->esi, delta, record, 1);
    if (GoalHit(record, goal)) goto touched;
    if (Blocked(record)) {
        // Climb over: up, the rest of the move, down.
        const double rest = F(kUnblocked) - F(record + kTime);
        StoreF(delta, rest * F(delta));
        StoreF(delta + 4, rest * F(delta + 4));
        StoreF(delta + 8, F(kTolerance) * rest);
        LevelMove(ctx, 0xc5680, ctx->esi, up2, record, 1);
        if (GoalHit(record, goal)) goto touched;
        LevelMove(ctx, 0xc56b0, ctx->esi, delta, record, 1);
        if (GoalHit(record, goal)) goto touched;
        LevelMove(ctx, 0xc56e0, ctx->esi, up, record, 1);
        if (GoalHit(record, goal)) goto touched;
        if (Blocked(record) && F(record + kNormalZ) < F(kSteepNormal)) {
            LevelPlace(ctx, 0xc5740, ctx->esi, start);
            ctx->eax = 0;
            return FrameLeave(ctx, 28);
        }
    }
    // The floor probe, through the delta's slots.
    Copy3(before_probe, ctx->esi + kLocation);
    {
        const double reach = F(height) + F(kProbeReach);
        StoreF(delta, F(kTolerance) * reach);
        StoreF(delta + 4, F(kTolerance) * reach);
        StoreF(delta + 8, F(sign) * reach);
    }
    LevelMove(ctx, 0xc57e0, ctx->esi, delta, record, 0);
    if (Read32(record + kTime) == kTimeOneBits) {  // no floor: the exact pattern of 1.0
        LevelPlace(ctx, 0xc5850, ctx->esi, keep != 0 ? start : before_probe);
        ctx->eax = 0xFFFFFFFFu;
    } else if (F(record + kNormalZ) < ReadF64(kFloorNormal)) {
        LevelPlace(ctx, 0xc58a0, ctx->esi, start);
        ctx->eax = 0xFFFFFFFFu;
    } else if (DistanceSquared(ctx->esi + kLocation, start) >= progress * progress) {
        ctx->eax = 1;
    } else {
        if (keep != 0) LevelPlace(ctx, 0xc5960, ctx->esi, start);
        ctx->eax = 0;
    }
    return FrameLeave(ctx, 28);
touched:
    ctx->eax = 5;
    FrameLeave(ctx, 28);
}
GUEST_UNTRANSLATED_ENTRY(0xc5a08, actor_reach_step_mode1_3_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc5a1c, actor_reach_step_mode1_3_unwind_funclet);

// ---- the steps of mode 4 and of 0x20 zones ----

namespace guest {
namespace {
// Arguments (delta x, y, z, goal, minimum progress, keep); locals: the start S, the raise
// vector W, the delta's unit vector (the mode-4 step) or the way back into the zone (the
// zone step), the CheckResult.
constexpr uint32_t kStep3dDelta = 8, kStep3dGoal = 20, kStep3dProgress = 24, kStep3dKeep = 28;
constexpr uint32_t kStep3dStartAt = 12, kStep3dRaiseAt = 24, kStep3dSpareAt = 36, kStep3dCheckAt = 80;
constexpr uint32_t kStep3dLocals = 80;
struct Step3dRow {
    bool zone;
    uint32_t move, normalize, bisect, back, raise, on, place;  // return addresses
};
// tree-check return-address: the mode-4 step never leaves a zone to search its boundary and go
// back; the two zeros stand for the calls only the zone-20 row makes.
constexpr Step3dRow kStepMode4Row{false, 0xc5ae0, 0xc5b30, 0, 0, 0xc5bb0, 0xc5be0, 0xc5cd0};
// tree-check return-address: the zone step never normalises the delta; its zero stands for the
// call only the mode-4 row makes.
constexpr Step3dRow kStepZone20Row{true, 0xc5e00, 0, 0xc5e80, 0xc5ef0, 0xc5f70, 0xc5fa0, 0xc6090};
constexpr uint32_t kMode4Blocked = 0x246a64;  // f32: the mode-4 step's blocked time
constexpr uint32_t kRaiseAlong = 0x24eec8;    // f64: the least n . W that rises

// Mode 4 treats a move as blocked below 0x246a64 and rises only when the delta points
// along W; the zone step treats it as blocked below f1 and always rises, and after its
// first move brings an actor that left the 0x20 zone back to the boundary.
void ReachStep3d(GuestContext* ctx, const Step3dRow& row) {
    FrameEnter(ctx, 0, kStep3dLocals);
    ctx->esi = ctx->ecx;
    const uint32_t delta = ArgAt(ctx, kStep3dDelta), goal = Read32(ArgAt(ctx, kStep3dGoal));
    const uint32_t start = LocalAt(ctx, kStep3dStartAt), raise = LocalAt(ctx, kStep3dRaiseAt);
    const uint32_t spare = LocalAt(ctx, kStep3dSpareAt), record = LocalAt(ctx, kStep3dCheckAt);
    Copy3(start, ctx->esi + kLocation);
    {
        const double h = F(ctx->esi + kStepHeight);
        StoreF(raise, F(kBackFactor) * F(kTolerance) * h);
        StoreF(raise + 4, F(kBackFactor) * F(kTolerance) * h);
        StoreF(raise + 8, F(kBackFactor) * F(kBackFactor) * h);
    }
    CheckResultInit(record);
    LevelMove(ctx, row.move, ctx->esi, delta, record, 0);
    if (GoalHit(record, goal)) {
        ctx->eax = 5;
        return FrameLeave(ctx, 24);
    }
    if (row.zone && !InZone20(ctx->esi)) {
        // Out of the zone: back to its boundary, E kept in the delta's slots.
        Copy3(delta, ctx->esi + kLocation);
        CallThiscall(ctx, row.bisect, actor_zone_boundary_search, ctx->esi, Read32(start), Read32(start + 4),
                     Read32(start + 8), delta);
        const uint32_t at = ctx->esi + kLocation;
        if (F(delta) != F(at) || F(delta + 4) != F(at + 4) || F(delta + 8) != F(at + 8)) {  // unordered differs
            for (uint32_t c = 0; c < 12; c += 4) StoreF(spare + c, F(delta + c) - F(at + c));
            LevelMove(ctx, row.back, ctx->esi, spare, record, 0);
        }
        ctx->eax = 0;
        return FrameLeave(ctx, 24);
    }
    if (F(record + kTime) < F(row.zone ? kUnblocked : kMode4Blocked)) {
        bool rise = true;
        if (!row.zone) {
            Normalize(ctx, row.normalize, delta, spare);
            rise = Dot(spare, raise) > ReadF64(kRaiseAlong);
        }
        if (rise) {
            const double rest = F(kUnblocked) - F(record + kTime);
            for (uint32_t c = 0; c < 12; c += 4) StoreF(delta + c, rest * F(delta + c));
            LevelMove(ctx, row.raise, ctx->esi, raise, record, 0);
            LevelMove(ctx, row.on, ctx->esi, delta, record, 0);
            if (GoalHit(record, goal)) {
                ctx->eax = 5;
                return FrameLeave(ctx, 24);
            }
        }
    }
    const double progress = F(ArgAt(ctx, kStep3dProgress));
    if (DistanceSquared(ctx->esi + kLocation, start) >= progress * progress) {
        ctx->eax = 1;
    } else {
        if (Read32(ArgAt(ctx, kStep3dKeep)) != 0) LevelPlace(ctx, row.place, ctx->esi, start);
        ctx->eax = 0;
    }
    FrameLeave(ctx, 24);
}
}  // namespace
}  // namespace guest

// this-call (delta x, y, z, goal, minimum progress, keep), ret 24: one step of the mode-4
// test, rising by W over an obstacle the delta points along. eax = 5 (the first move or
// the one after the rise touched the goal), 1 (progress), 0.
GUEST_FUNCTION(0xc5a40, actor_reach_step_mode4) { ReachStep3d(ctx, kStepMode4Row); }
GUEST_UNTRANSLATED_ENTRY(0xc5d30, actor_reach_step_mode4_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc5d44, actor_reach_step_mode4_unwind_funclet);

// this-call (delta x, y, z, goal, minimum progress, keep), ret 24: one step of the
// 0x20-zone test, rising by W over any obstacle; a move out of the zone ends at its
// boundary with eax = 0. eax = 5, 1 or 0 as for mode 4.
GUEST_FUNCTION(0xc5d60, actor_reach_step_zone20) { ReachStep3d(ctx, kStepZone20Row); }
GUEST_UNTRANSLATED_ENTRY(0xc60ec, actor_reach_step_zone20_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc6100, actor_reach_step_zone20_unwind_funclet);

// ---- the tests of mode 4 and of 0x20 zones ----

GUEST_EXTERN(0xc9100, actor_reach_test_mode4);
GUEST_EXTERN(0xc8440, actor_reach_test_zone20);

namespace guest {
namespace {
// Locals after the saved location and words: R2, L, L2, the result, the loop flag g, the
// budget, the difference D = P - location, its unit vector, a fresh CheckResult for the
// rise.
constexpr uint32_t k3dR2At = 28, k3dLengthAt = 32, k3dLength2At = 36, k3dResultAt = 40, k3dGoOnAt = 44;
constexpr uint32_t k3dBudgetAt = 48, k3dDAt = 60, k3dUnitAt = 72, k3dCheckAt = 116, k3dLocals = 116;
constexpr uint32_t kShortStep3d = 0x24eaf0;  // f32: the collision radius above it is the step length
constexpr uint32_t kRiseMargin = 0x24b898;   // f32
struct Reach3dRow {
    bool zone;
    uint32_t value;
    GuestFunction step;
    uint32_t normalize, step_call, hand_over, rise, after_rise;  // return addresses
    ReachEndReturns end;
};
// tree-check return-address: the mode-4 test never rises out of a zone; the two zeros stand for
// the calls only the zone-20 row makes.
constexpr Reach3dRow kMode4Row{false, 2, actor_reach_step_mode4, 0xc9250, 0xc9290, 0xc9320, 0, 0,
                               {0xc93a0, 0xc93ac, 0xc93f0}};
constexpr Reach3dRow kZone20Row{true, 4, actor_reach_step_zone20, 0xc8590, 0xc85d0, 0xc8650, 0xc8700, 0xc8730,
                                {0xc8800, 0xc880c, 0xc8870}};
}  // namespace

// The mode-4 test's entries: 1 (0xc91ef) computes the squared distance from D in the
// frame, 2 (0xc9235) stores the result 1 before the budget step; both with the frame
// complete and esi = the actor.
static void ReachTest3dBody(GuestContext* ctx, const Reach3dRow& row, int entry) {
    HandOverLevel level;
    if (entry == 1) goto squared_distance;
    if (entry == 2) goto reached;
    FrameEnter(ctx, 0, k3dLocals);
    ctx->esi = ctx->ecx;
    {
        const double range = F(ArgAt(ctx, kRange));
        StoreF(LocalAt(ctx, k3dR2At), range * range);
        ReachBegin(ctx, row.value);
        const double radius = F(ctx->esi + kRadius);
        WriteF32(LocalAt(ctx, k3dLengthAt), F(kShortStep3d) < radius ? static_cast<float>(radius) : kLongStep3d);
        StoreF(LocalAt(ctx, k3dLength2At), F(LocalAt(ctx, k3dLengthAt)) * F(LocalAt(ctx, k3dLengthAt)));
        Write32(LocalAt(ctx, k3dBudgetAt), kStepBudget);
        Write32(LocalAt(ctx, k3dResultAt), 0);
        Write32(LocalAt(ctx, k3dGoOnAt), 1);
    }
    if (hand_over_depth >= kMaxHandOverDepth) {
        ReachEnd(ctx, 0, row.end, false);
        return FrameLeave(ctx, 24);
    }
next_step:
    for (uint32_t c = 0; c < 12; c += 4)
        StoreF(LocalAt(ctx, k3dDAt) + c, F(ArgAt(ctx, kPointX) + c) - F(ctx->esi + kLocation + c));
squared_distance:  // 0xc91ef
    {
        const uint32_t d = LocalAt(ctx, k3dDAt);
        const double q = Dot(d, d);
        const double dz = F(d + 8), height_gap = dz < F(kTolerance) ? -dz : dz;
        if (q <= F(LocalAt(ctx, k3dR2At)) && height_gap <= F(ctx->esi + kHeight)) {  // both bounds inclusive
            Write32(LocalAt(ctx, k3dGoOnAt), 0);
            goto reached;
        }
        uint32_t step = d;
        float progress = kNearProgress;
        if (!(q < F(LocalAt(ctx, k3dLength2At)))) {  // also unordered: a long step
            step = LocalAt(ctx, k3dUnitAt);
            Normalize(ctx, row.normalize, d, step);
            for (uint32_t c = 0; c < 12; c += 4) StoreF(step + c, F(LocalAt(ctx, k3dLengthAt)) * F(step + c));
            progress = kFarProgress;
        }
        CallThiscall(ctx, row.step_call, row.step, ctx->esi, Read32(step), Read32(step + 4), Read32(step + 8),
                     Read32(ArgAt(ctx, kGoal)), Word(progress), 0u);
        const uint32_t r = ctx->eax;
        Write32(LocalAt(ctx, k3dGoOnAt), r);
        if (r == 5) {
            Write32(LocalAt(ctx, k3dGoOnAt), 0);
            if (!row.zone) goto reached;
            Write32(LocalAt(ctx, k3dResultAt), 1);
        }
        const uint32_t capabilities = Read8(ctx->esi + kCapabilities);
        if (!row.zone) {
            if (r != 0 && InZone20(ctx->esi)) {
                Write32(LocalAt(ctx, k3dGoOnAt), 0);
                if ((capabilities & kHandToZone) != 0 && !ClosedToActor(Read32(ctx->esi + kZone), ctx->esi)) {
                    HandOver(ctx, row.hand_over, actor_reach_test_zone20);
                    Write32(ArgAt(ctx, kReachWord), ctx->eax);
                    Write32(LocalAt(ctx, k3dResultAt), ctx->eax);
                }
            }
        } else if (InZone20(ctx->esi)) {
            if (ClosedToActor(Read32(ctx->esi + kZone), ctx->esi)) {
                Write32(LocalAt(ctx, k3dGoOnAt), 0);
                Write32(LocalAt(ctx, k3dResultAt), 0);
            }
        } else {
            Write32(LocalAt(ctx, k3dGoOnAt), 0);
            if ((capabilities & kHandToMode4) != 0) {
                HandOver(ctx, row.hand_over, actor_reach_test_mode4);
                Write32(ArgAt(ctx, kReachWord), ctx->eax);
                Write32(LocalAt(ctx, k3dResultAt), ctx->eax);
            } else if ((capabilities & kRiseOut) != 0) {
                const double z = F(ctx->esi + kLocation + 8), h = F(ctx->esi + kStepHeight);
                if (z + h + F(kRiseMargin) > F(ArgAt(ctx, kPointZ))) {
                    // Rise out of the zone by the larger of the point's height and a body plus a step.
                    const double to_point = F(ArgAt(ctx, kPointZ)) - z, body = F(ctx->esi + kHeight) + h;
                    const uint32_t lift = LocalAt(ctx, k3dUnitAt), record = LocalAt(ctx, k3dCheckAt);
                    Write32(lift, 0);
                    Write32(lift + 4, 0);
                    StoreF(lift + 8, to_point > body ? to_point : body);  // unordered: the body
                    CheckResultInit(record);
                    LevelMove(ctx, row.rise, ctx->esi, lift, record, 0);
                    if (F(record + kTime) == F(kUnblocked)) {
                        HandOver(ctx, row.after_rise, actor_reach_test_mode4);
                        Write32(LocalAt(ctx, k3dResultAt), ctx->eax);
                        Write32(ArgAt(ctx, kReachWord), 1);
                    }
                }
            }
        }
        goto budget;
    }
reached:  // 0xc9235
    Write32(LocalAt(ctx, k3dResultAt), 1);
budget:
    Write32(LocalAt(ctx, k3dBudgetAt), Read32(LocalAt(ctx, k3dBudgetAt)) - 1);
    if (S32(Read32(LocalAt(ctx, k3dBudgetAt))) < 0) Write32(LocalAt(ctx, k3dGoOnAt), 0);
    if (Read32(LocalAt(ctx, k3dGoOnAt)) != 0) {
        YieldCheck(ctx);
        goto next_step;
    }
    ReachEnd(ctx, Read32(LocalAt(ctx, k3dResultAt)), row.end);
    FrameLeave(ctx, 24);
}
}  // namespace guest

// The per-mode form (point x, y, z, range, reach-flag word, goal), ret 24: straight toward
// the point in three dimensions, in steps of the collision radius (200.0 when it is not
// above 0x24eaf0); reached within the range with a height gap of at most the collision
// height. The zone test leaves for the mode-4 test (capability 0x80) or rises out of the
// zone (0x20, the word becoming 1); the mode-4 test enters the zone test (0x40).
GUEST_FUNCTION(0xc8440, actor_reach_test_zone20) { ReachTest3dBody(ctx, kZone20Row, 0); }
GUEST_UNTRANSLATED_ENTRY(0xc88db, actor_reach_test_zone20_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc88f2, actor_reach_test_zone20_unwind_funclet);
GUEST_FUNCTION(0xc9100, actor_reach_test_mode4) { ReachTest3dBody(ctx, kMode4Row, 0); }
GUEST_ENTRY(0xc91ef, actor_reach_test_mode4_c91ef) { ReachTest3dBody(ctx, kMode4Row, 1); }
GUEST_ENTRY(0xc9235, actor_reach_test_mode4_c9235) { ReachTest3dBody(ctx, kMode4Row, 2); }
GUEST_UNTRANSLATED_ENTRY(0xc941f, actor_reach_test_mode4_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc9433, actor_reach_test_mode4_unwind_funclet);

// ---- the raised step ----

namespace guest {
namespace {
// Arguments (point x, y, z, V x, y, z, pointer, integer): only V is read. Locals: the unit
// vector of V, the saved step height, the delta, the CheckResult.
constexpr uint32_t kRaisedV = 20;
constexpr uint32_t kRaisedUnitAt = 12, kRaisedHeightAt = 16, kRaisedDeltaAt = 28, kRaisedCheckAt = 72;
constexpr uint32_t kRaisedLocals = 72;
}  // namespace
}  // namespace guest

// this-call (point x, y, z, V x, y, z, pointer, integer), ret 32: one mode-1/3 step of the
// step height's length along V, climbing 48.0 high, keeping the start when it fails; the
// step height is restored. eax = the step's result, 5 (which the step without a goal
// cannot give) read as 1.
GUEST_FUNCTION(0xc8910, actor_reach_raised_step) {
    FrameEnter(ctx, 0, kRaisedLocals);
    ctx->esi = ctx->ecx;
    const uint32_t unit = LocalAt(ctx, kRaisedUnitAt), saved_height = LocalAt(ctx, kRaisedHeightAt);
    const uint32_t delta = LocalAt(ctx, kRaisedDeltaAt), record = LocalAt(ctx, kRaisedCheckAt);
    Normalize(ctx, 0xc8930, ArgAt(ctx, kRaisedV), unit);
    Write32(saved_height, Read32(ctx->esi + kStepHeight));
    WriteF32(ctx->esi + kStepHeight, kRaisedStepHeight);
    for (uint32_t c = 0; c < 12; c += 4) StoreF(delta + c, F(saved_height) * F(unit + c));
    CheckResultInit(record);
    CallThiscall(ctx, 0xc89a0, actor_reach_step_mode1_3, ctx->esi, Read32(delta), Read32(delta + 4),
                 Read32(delta + 8), record, 0u, Word(kFarProgress), 1u);
    Write32(ctx->esi + kStepHeight, Read32(saved_height));
    if (ctx->eax == 5) ctx->eax = 1;
    FrameLeave(ctx, 32);
}
GUEST_UNTRANSLATED_ENTRY(0xc89ea, actor_reach_raised_step_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc89fe, actor_reach_raised_step_unwind_funclet);

// ---- the test of modes 1 and 3 ----

namespace guest {
namespace {
// Locals after the saved location and words: R2, L, L2, the height tolerance ZT, the
// budget, the step result r, the result, dz, the horizontal direction D, its unit vector,
// the launch vector V, the launch's scratch end point, the CheckResult every step fills.
constexpr uint32_t k13R2At = 28, k13LengthAt = 32, k13Length2At = 36, k13ToleranceAt = 40, k13BudgetAt = 44;
constexpr uint32_t k13StepAt = 48, k13ResultAt = 52, k13DzAt = 56, k13DAt = 68, k13UnitAt = 80, k13VAt = 92;
constexpr uint32_t k13ScratchAt = 104, k13CheckAt = 148, k13Locals = 148;
constexpr uint32_t kFixedStepSwitch = 0x2c512c;  // u32: nonzero fixes the step length at 16.0
constexpr uint32_t kLongStepRadius = 0x24f358;   // f32: the collision radius above it is the step length
constexpr uint32_t kHeightMargin = 0x23d974;     // f32: added to ZT
constexpr uint32_t kTooSteep = 0x245018;         // f64: the factor of the squared climb
constexpr uint32_t kFlatNormal = 0x24f350;       // f64: a normal z at or above it rejects
constexpr uint32_t kSlopeMargin = 0x23e19c;      // f32
constexpr ReachEndReturns k13End{0xc9a20, 0xc9a2c, 0xc9a90};
}  // namespace
}  // namespace guest

// The per-mode form (point x, y, z, range, reach-flag word, goal), ret 24: horizontal
// steps toward the point; within the range it counts as reached when the height gap is
// within ZT or the slope of the last floor allows it. A failed step hands over to the
// mode-4 test (capability 0x80), tries a launched or raised step (0x10, the word gaining
// 8) or, once, a step of the step height; entering a 0x20 zone hands over to the zone
// test (0x40).
GUEST_FUNCTION(0xc9450, actor_reach_test_mode1_3) {
    FrameEnter(ctx, 0, k13Locals);
    ctx->esi = ctx->ecx;
    const uint32_t p = ArgAt(ctx, kPointX), goal = Read32(ArgAt(ctx, kGoal));
    const uint32_t length = LocalAt(ctx, k13LengthAt), length2 = LocalAt(ctx, k13Length2At);
    const uint32_t tolerance = LocalAt(ctx, k13ToleranceAt), budget = LocalAt(ctx, k13BudgetAt);
    const uint32_t step = LocalAt(ctx, k13StepAt), result = LocalAt(ctx, k13ResultAt), dz_at = LocalAt(ctx, k13DzAt);
    const uint32_t d = LocalAt(ctx, k13DAt), unit = LocalAt(ctx, k13UnitAt), v = LocalAt(ctx, k13VAt);
    const uint32_t record = LocalAt(ctx, k13CheckAt);
    {
        const double range = F(ArgAt(ctx, kRange));
        StoreF(LocalAt(ctx, k13R2At), range * range);
    }
    ReachBegin(ctx, 1);
    Write32(step, 1);
    Write32(result, 0);
    if (Read32(kFixedStepSwitch) != 0) {
        WriteF32(length, kFixedStepLength);
    } else if ((Read32(ctx->esi + kCapabilities) & kRaisedSteps) != 0) {
        WriteF32(length, F(kLongStepRadius) < F(ctx->esi + kRadius) ? ReadF32(ctx->esi + kRadius) : kLongStepLength);
    } else {
        Write32(length, Read32(ctx->esi + kRadius));
    }
    StoreF(length2, F(length) * F(length));
    Write32(budget, kStepBudget);
    Write32(tolerance, Read32(ctx->esi + kHeight));
    if (goal != 0 && F(goal + kHeight) > F(tolerance)) Write32(tolerance, Read32(goal + kHeight));
    StoreF(tolerance, F(tolerance) + F(kHeightMargin));
    CheckResultInit(record);
    while (Read32(step) == 1) {
        StoreF(dz_at, F(p + 8) - F(ctx->esi + kLocation + 8));
        StoreF(d, F(p) - F(ctx->esi + kLocation));
        StoreF(d + 4, F(p + 4) - F(ctx->esi + kLocation + 4));
        Write32(d + 8, 0);
        const double h2 = F(d) * F(d) + F(d + 4) * F(d + 4), dz = F(dz_at), zt = F(tolerance);
        if (dz > zt && ReadF64(kTooSteep) * ((dz - zt) * (dz - zt)) > h2) {
            Write32(step, 0);
            break;
        }
        if (h2 <= F(LocalAt(ctx, k13R2At))) {
            // Within range: is the height gap within reach?
            Write32(step, 0);
            bool accept = (dz < F(kTolerance) ? -dz : dz) < zt;
            if (!accept) {
                const double nz = F(record + kNormalZ);
                if (!(nz >= ReadF64(kFlatNormal)) && !(nz <= ReadF64(kFloorNormal))) {
                    const double f = F(kUnblocked);
                    const double t = Sqrt(ctx, 0xc9560, f / (nz * nz) - f);
                    const double radius = F(ctx->esi + kRadius), dz_now = F(dz_at);
                    if (dz_now < F(kTolerance)) {  // below: this test alone decides
                        accept = F(ctx->esi + kHeight) + radius * t > F(kBackFactor) * dz_now;
                    } else {
                        const double goal_radius = goal != 0 ? F(goal + kRadius) : kNoGoalRadius;
                        accept = !(radius >= goal_radius) &&
                                 F(tolerance) + t * (F(kSlopeMargin) + goal_radius - radius) > dz_now;
                    }
                }
            }
            if (accept) Write32(result, 1);
        } else {
            uint32_t delta = d;
            float progress = kNearProgress;
            if (!(h2 < F(length2))) {  // also unordered: a long step
                delta = unit;
                Normalize(ctx, 0xc95c0, d, unit);
                Copy3(d, unit);
                for (uint32_t c = 0; c < 12; c += 4) StoreF(unit + c, F(length) * F(d + c));
                progress = kFarProgress;
            }
            CallThiscall(ctx, 0xc9610, actor_reach_step_mode1_3, ctx->esi, Read32(delta), Read32(delta + 4),
                         Read32(delta + 8), record, goal, Word(progress), 0u);
            Write32(step, ctx->eax);
            const uint32_t capabilities = Read32(ctx->esi + kCapabilities);
            if (ctx->eax == 5) {
                Write32(step, 0);
                Write32(result, 1);
            } else if (ctx->eax != 1) {  // 0 or -1: the step failed
                if (Read8(ctx->esi + kMayGoOn) == 0) {
                    Write32(step, 0);
                    Write32(result, 0);
                } else if ((capabilities & kHandToMode4) != 0) {
                    HandOver(ctx, 0xc9680, actor_reach_test_mode4);
                    Write32(ArgAt(ctx, kReachWord), ctx->eax);
                    Write32(result, ctx->eax);
                    Write32(step, 0);
                } else if ((capabilities & kRaisedSteps) != 0) {
                    Write32(ArgAt(ctx, kReachWord), Read32(ArgAt(ctx, kReachWord)) | 8);
                    Normalize(ctx, 0xc96c0, d, unit);
                    Copy3(d, unit);
                    CallCdecl(ctx, 0xc96d8, vector3_scalar_mul, v, Read32(ctx->esi + kGroundSpeed), d);
                    if (Read32(step) == 0xFFFFFFFFu) {
                        CallThiscall(ctx, 0xc9710, actor_reach_launch_step, ctx->esi, Read32(p), Read32(p + 4),
                                     Read32(p + 8), Read32(v), Read32(v + 4), Read32(v + 8), LocalAt(ctx, k13ScratchAt),
                                     1u);
                    } else {
                        CallThiscall(ctx, 0xc9750, actor_reach_raised_step, ctx->esi, Read32(p), Read32(p + 4),
                                     Read32(p + 8), Read32(v), Read32(v + 4), Read32(v + 8), p, 1u);
                    }
                    Write32(step, ctx->eax);
                } else if (Read32(step) == 0xFFFFFFFFu && F(length) > F(ctx->esi + kStepHeight)) {
                    // Once more with a step of the step height (L2 stays).
                    Write32(length, Read32(ctx->esi + kStepHeight));
                    Write32(step, 1);
                }
            }
            // After the step: a closed second zone ends the test; a 0x20 zone hands over.
            if (ClosedToActor(Read32(ctx->esi + kSecondZone), ctx->esi)) {
                Write32(step, 0);
                Write32(result, 0);
            }
            if (InZone20(ctx->esi)) {
                Write32(step, 0);
                if ((Read8(ctx->esi + kCapabilities) & kHandToZone) != 0 &&
                    !ClosedToActor(Read32(ctx->esi + kZone), ctx->esi)) {
                    HandOver(ctx, 0xc9860, actor_reach_test_zone20);
                    Write32(ArgAt(ctx, kReachWord), ctx->eax);
                    Write32(result, ctx->eax);
                }
            }
        }
        Write32(budget, Read32(budget) - 1);
        if (S32(Read32(budget)) < 0) Write32(step, 0);
        YieldCheck(ctx);
    }
    ReachEnd(ctx, Read32(result), k13End);
    FrameLeave(ctx, 24);
}
GUEST_UNTRANSLATED_ENTRY(0xc9ae8, actor_reach_test_mode1_3_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc9aff, actor_reach_test_mode1_3_unwind_funclet);

// ---- the dispatcher ----

// this-call (point x, y, z, range, goal), ret 20: eax = the reach-flag word (nonzero) when
// the actor could reach the point moving as it moves now, else 0: the 0x20-zone test in
// such a zone, whatever the mode; else the test of mode 1 or 3, or of mode 4; 0 for
// every other mode without a level call.
GUEST_FUNCTION(0xc9c20, actor_reach_test) {
    FrameEnter(ctx, 0, 0);
    ctx->esi = ctx->ecx;
    const uint32_t p = ArgAt(ctx, 8), range = Read32(ArgAt(ctx, 20)), goal = Read32(ArgAt(ctx, 24));
    GuestFunction routine = nullptr;
    uint32_t return_address = 0;
    if (InZone20(ctx->esi)) {
        routine = actor_reach_test_zone20;
        return_address = 0xc9c70;
    } else if (const uint8_t mode = Read8(ctx->esi + kMoveMode); mode == 1 || mode == 3) {
        routine = actor_reach_test_mode1_3;
        return_address = 0xc9cb0;
    } else if (mode == 4) {
        routine = actor_reach_test_mode4;
        return_address = 0xc9cf0;
    }
    ctx->eax = 0;
    if (routine != nullptr)
        CallThiscall(ctx, return_address, routine, ctx->esi, Read32(p), Read32(p + 4), Read32(p + 8), range, 0u, goal);
    FrameLeave(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0xc9d2b, actor_reach_test_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc9d3f, actor_reach_test_unwind_funclet);
