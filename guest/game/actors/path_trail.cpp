// The path trail of an object316: the 176-byte work record that the object's trail native
// builds on its stack (the object, its actor, ten points with their kinds, the count and the
// complete flag), its point operations (reset, refresh, load, the open slot, the sight test,
// store, the fill from the actor's route search), the recursive detour search on one
// segment, the update that keeps the trail in step with its actor, and the native itself.
// They belong to the scripted objects' source file (assertion text 0x25a1fc).
//
// A trail reads from its anchor (kind 2) through route points (kind 0) to transient points
// (kind 1): detour points and, last, the actor's own location.
//
// The image gives no frame handlers here: the load, the route fill, the detour search, the
// update and the native run under host guards in the plain form. Their name funclets append
// the routine's name to the error history and rethrow; their text rethrows, which nothing
// reaches, stay untranslated. Return addresses are chosen inside each routine.
#include "guest/engine/controlled_actors/reach_records.h"
#include "guest/game/actors/attached_objects.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12080, wide_string_append_text);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x5bd90, route_query_to_point);    // the actor's route search
GUEST_EXTERN(0x6a540, actor_set_collision);     // by this name the call reaches the host's hook
GUEST_EXTERN(0xca630, actor_point_reachable);   // the sight test, with its line check skipped by the 1
GUEST_EXTERN(0x1397e0, path_trail_reset);
GUEST_EXTERN(0x139840, path_trail_refresh);
GUEST_EXTERN(0x139950, path_trail_load);
GUEST_EXTERN(0x139b00, path_trail_insert_slot);
GUEST_EXTERN(0x139b80, path_trail_detour);
GUEST_EXTERN(0x139e40, path_trail_point_visible);
GUEST_EXTERN(0x13a560, path_trail_store);
GUEST_EXTERN(0x13a730, path_trail_route_fill);
GUEST_EXTERN(0x13ac60, path_trail_update);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
// The work record.
constexpr uint32_t kTrailObject = 0, kTrailActor = 4, kPoints = 8, kKinds = 128, kCount = 168, kValid = 172;
constexpr uint32_t kTrailBytes = 176;
constexpr uint32_t kMostPoints = 10;
constexpr uint32_t kRoutePoint = 0, kTransientPoint = 1, kAnchorPoint = 2;

// The object316's stored trail and its switch of the final-segment check.
constexpr uint32_t kStoredPoints = 176, kStoredKinds = 296, kStoredCount = 308, kStoredFlags = 312;
constexpr uint32_t kSegmentCheck = 136;  // u8: bit 0 on

// The actor's fields.
constexpr uint32_t kActorName = 32, kActorLevel = 508, kActorLocation = 620, kActorRadius = 988,
                   kActorHeight = 992, kActorCollision = 996, kActorRoute = 1652, kActorRouteLimit = 1728;
constexpr uint32_t kRouteEntries = 16;
// The level's fields and virtuals: its time, the trail update's cycle counter, the line
// check with an extent (nine words) and the actor placement (six words).
constexpr uint32_t kLevelTime = 208, kTrailCycles = 4388;
constexpr uint32_t kLineCheckSlot = 48, kPlaceActorSlot = 36;
constexpr uint32_t kTraceFlags = 1;
// A CheckResult's actor, normal and time.
constexpr uint32_t kHitActor = 4, kHitNormal = 20, kHitTime = 36;

constexpr uint32_t kSourceFile = 0x25a1fc;
// Game data.
constexpr uint32_t kNoHitTime = 0x22f438;       // f64: a result time below it is a hit
constexpr uint32_t kDetourFactor = 0x22f338;    // f32: times the radius, off the obstacle
constexpr uint32_t kLongSegment = 0x24b898;     // f32: a longer last segment may be blocked by an actor
constexpr uint32_t kMinutesPerSecond = 0x25a730;  // f64
constexpr uint32_t kTrailDevice = 0x2c2efc, kLogDevice = 0x296190;
constexpr uint32_t kShortTrailFormat = 0x25a4b0, kUpdateFormat = 0x25a6dc, kEmptyText = 0x2298a8;
constexpr uint32_t kNotVisibleText = 0x25a794, kRestartText = 0x25a770, kRefreshText = 0x25a780,
                   kRouteText = 0x25a788, kActorInTheWayText = 0x25a750, kDetourText = 0x25a738;
constexpr uint32_t kPassedText = 0x25a720, kFailedText = 0x25a710;
constexpr uint32_t kUpdateEvent = 773, kSuppressed = 0x1000;  // the log event and its name's flag
constexpr uint32_t kTimingSwitch = 0x2c5180;

uint32_t Point(uint32_t trail, uint32_t j) { return trail + kPoints + 12 * j; }
uint32_t Kind(uint32_t trail, uint32_t j) { return trail + kKinds + 4 * j; }
uint32_t Actor(uint32_t trail) { return Read32(trail + kTrailActor); }
uint32_t Count(uint32_t trail) { return Read32(trail + kCount); }
uint32_t NameText(uint32_t object) { return Read32(Read32(kNameArray) + 4 * Read32(object + kActorName)) + 12; }
void Assert(GuestContext* ctx, uint32_t expression, uint32_t line, uint32_t return_address) {
    CallCdecl(ctx, return_address, guest_assert_fail, expression, kSourceFile, line);
}
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
// The extent of the actor's collision box: radius, radius, height.
void WriteExtent(uint32_t extent, uint32_t actor) {
    Write32(extent, Read32(actor + kActorRadius));
    Write32(extent + 4, Read32(actor + kActorRadius));
    Write32(extent + 8, Read32(actor + kActorHeight));
}
// The level's line check of the actor's box from `start` to `end`, into `check`.
void LineCheck(GuestContext* ctx, uint32_t actor, uint32_t check, uint32_t end, uint32_t start, uint32_t extent,
               uint32_t return_address) {
    const uint32_t level = Read32(actor + kActorLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, kLineCheckSlot), level, check, actor, end, start,
                 kTraceFlags, Read32(extent), Read32(extent + 4), Read32(extent + 8), 0u);
}
// The level puts the actor at the location (three words at `at`).
void PlaceActor(GuestContext* ctx, uint32_t actor, uint32_t at, uint32_t return_address) {
    const uint32_t level = Read32(actor + kActorLevel);
    CallThiscall(ctx, return_address, VirtualTarget(level, kPlaceActorSlot), level, actor, Read32(at), Read32(at + 4),
                 Read32(at + 8), 1u, 0u);
}
// The collision setter with bit 0 as given and bits 4 and 5 of the word.
void SetCollision(GuestContext* ctx, uint32_t actor, uint32_t bit0, uint32_t word, uint32_t return_address) {
    CallThiscall(ctx, return_address, actor_set_collision, actor, bit0, (word >> 4) & 1, (word >> 5) & 1);
}
}  // namespace
}  // namespace guest

// this-call (pointer to three f32), ret 4: the two-point trail from that point (kind 2) to
// the actor's location (kind 1), complete; eax = 2.
GUEST_FUNCTION(0x1397e0, path_trail_reset) {
    const uint32_t trail = ctx->ecx;
    Write8(trail + kValid, 1);
    CopyVector(Point(trail, 0), Arg(ctx, 0));
    Write32(Kind(trail, 0), kAnchorPoint);
    CopyVector(Point(trail, 1), Actor(trail) + kActorLocation);
    Write32(Kind(trail, 1), kTransientPoint);
    Write32(trail + kCount, 2);
    ctx->eax = 2;
    return Ret(ctx, 4);
}

// this-call (u8 restart), ret 4. Without restart, on a trail of two points or more: the
// anchor and the route points kept in order, the actor's location appended (the kept slots'
// kinds are not rewritten). Otherwise a fresh two-point trail from the old anchor, or from
// the actor's location when the trail is empty.
GUEST_FUNCTION(0x139840, path_trail_refresh) {
    const uint32_t trail = ctx->ecx, count = Count(trail);
    if (Lo8(Arg(ctx, 0)) == 0 && S32(count) >= 2) {
        Write32(Kind(trail, 0), kAnchorPoint);
        Write8(trail + kValid, 1);
        uint32_t kept = 1;
        for (uint32_t j = 1; S32(j) < S32(count); ++j) {
            if (Read32(Kind(trail, j)) == kRoutePoint) {
                CopyVector(Point(trail, kept), Point(trail, j));
                ++kept;
            }
            YieldCheck(ctx);
        }
        CopyVector(Point(trail, kept), Actor(trail) + kActorLocation);
        Write32(Kind(trail, kept), kTransientPoint);
        Write32(trail + kCount, kept + 1);
        return Ret(ctx, 4);
    }
    if (count != 0) {
        CallThiscall(ctx, 0x13992b, path_trail_reset, trail, Point(trail, 0));
    } else {
        CallThiscall(ctx, 0x139944, path_trail_reset, trail, Actor(trail) + kActorLocation);
    }
    return Ret(ctx, 4);
}

// this-call, plain ret: the record from its object316. A stored trail of fewer than two
// points gives a fresh one at the actor's location; otherwise the stored points but the
// last, whose place the actor's current location takes, and the stored complete flag.
GUEST_FUNCTION(0x139950, path_trail_load) {
    HostGuardEnter(ctx, 0x25a194);
    const uint32_t trail = ctx->ecx, object = Read32(trail + kTrailObject), actor = Actor(trail);
    uint32_t count = Read32(object + kStoredCount);
    if (count > kMostPoints) Assert(ctx, 0x25a1d8, 539, 0x139983);
    if (S32(count) < 0) Assert(ctx, 0x25a1c8, 540, 0x13999b);
    // After the report a count outside the record is brought into 0..10, so that no slot
    // past the ten is read or written (what follows the report is not given).
    if (S32(count) < 0) count = 0;
    if (S32(count) > S32(kMostPoints)) count = kMostPoints;
    if (S32(count) < 2) {
        Write32(trail + kCount, 2);
        CopyVector(Point(trail, 0), actor + kActorLocation);
        CopyVector(Point(trail, 1), actor + kActorLocation);
        Write32(Kind(trail, 0), kAnchorPoint);
        Write32(Kind(trail, 1), kTransientPoint);
        Write8(trail + kValid, 1);
    } else {
        Write32(trail + kCount, count);
        for (uint32_t j = 0; S32(j) <= S32(count - 2); ++j) {
            CopyVector(Point(trail, j), object + kStoredPoints + 12 * j);
            Write32(Kind(trail, j), Read8(object + kStoredKinds + j));
            YieldCheck(ctx);
        }
        CopyVector(Point(trail, count - 1), actor + kActorLocation);
        Write32(Kind(trail, count - 1), kTransientPoint);
        Write8(trail + kValid, Read8(object + kStoredFlags) & 1);
    }
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x139a36, path_trail_load_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x139a4a, path_trail_load_unwind_funclet, 0x25a194);

// this-call (i32 index), ret 4: the entries from index on move up one place (slot index
// keeps its old contents for the caller to overwrite) and the count grows by one, also for
// an index past the last entry. A full record is reported and left as it is.
GUEST_FUNCTION(0x139b00, path_trail_insert_slot) {
    const uint32_t trail = ctx->ecx, index = Arg(ctx, 0), count = Count(trail);
    if (count > kMostPoints - 1) {
        Assert(ctx, 0x23d8d8, 592, 0x139b1f);
        return Ret(ctx, 4);
    }
    if (S32(index) <= S32(count - 1)) {
        for (uint32_t j = count - 1; S32(j) >= S32(index); --j) {
            CopyVector(Point(trail, j + 1), Point(trail, j));
            Write32(Kind(trail, j + 1), Read32(Kind(trail, j)));
            YieldCheck(ctx);
        }
    }
    Write32(trail + kCount, count + 1);
    return Ret(ctx, 4);
}

// this-call (i32 index, i32 depth), ret 8: when the actor's box cannot sweep from
// points[index+1] back to points[index], the point where it hit, pushed off the obstacle
// along the hit normal by [0x22f338] radii, is inserted before points[index+1] if the actor
// sees it from points[index+1], and the shorter segment is searched the same way with one
// level less. valid is left as the last level that ran decided. Each level puts the actor
// back where it stood.
// Frame: ebp; the CheckResult at ebp-0x2c, the extent at ebp-0x38, the saved location at
// ebp-0x44; ebx, esi, edi saved below, then the host guard. esi = the trail.
// Entry 1 (0x139dc1), the call that puts the actor back: ebp = that frame with the location
// saved, esi = the trail, the host guard open at esp; no other register is read.
namespace guest {
namespace {
constexpr uint32_t kDetourCheck = 0x2c, kDetourExtent = 0x38, kDetourSaved = 0x44, kDetourLocals = 0x44;
}  // namespace

static void path_trail_detour_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto put_back;
    FramePointerEnter(ctx, kDetourLocals);
    HostGuardEnter(ctx, 0x25a224);
    ctx->esi = ctx->ecx;
    {
        const uint32_t trail = ctx->esi, actor = Actor(trail);
        const uint32_t index = Read32(ctx->ebp + 8), depth = Read32(ctx->ebp + 12);
        const uint32_t check = ctx->ebp - kDetourCheck, extent = ctx->ebp - kDetourExtent;
        Write8(trail + kValid, 1);
        CheckResultInit(check);
        WriteExtent(extent, actor);
        const uint32_t end = Point(trail, index), start = Point(trail, index + 1);
        LineCheck(ctx, actor, check, end, start, extent, 0x139c15);
        const double time = ReadF32(check + kHitTime);
        if (!(time < ReadF64(kNoHitTime))) goto leave;
        if (S32(depth) <= 0 || S32(Count(trail)) >= 8) {
            Write8(trail + kValid, 0);
            goto leave;
        }
        // The hit point H on the segment, then D off the surface; R x N and K x R x N of x and
        // y, H and D are kept as f32 (z's products stay wide).
        const double radius = ReadF32(actor + kActorRadius), factor = ReadF32(kDetourFactor);
        const uint32_t normal = check + kHitNormal;
        float hit[3];
        for (uint32_t i = 0; i < 3; ++i) {
            const double from = ReadF32(start + 4 * i);
            hit[i] = static_cast<float>(from + time * (static_cast<double>(ReadF32(end + 4 * i)) - from));
        }
        // tree-check f32-rounding-unstored: the products R x N.x and R x N.y are held as f32 between the steps
        const float push_x = static_cast<float>(factor * static_cast<float>(radius * ReadF32(normal)));
        // tree-check f32-rounding-unstored: the product R x N.y is held as f32 between the steps
        const float push_y = static_cast<float>(factor * static_cast<float>(radius * ReadF32(normal + 4)));
        const double push_z = factor * (radius * ReadF32(normal + 8));
        const float detour[3] = {static_cast<float>(hit[0] + push_x), static_cast<float>(hit[1] + push_y),
                                 static_cast<float>(hit[2] + push_z)};
        const uint32_t saved = ctx->ebp - kDetourSaved;
        CopyVector(saved, actor + kActorLocation);
        PlaceActor(ctx, actor, start, 0x139d0e);
        CallThiscall(ctx, 0x139d2b, actor_point_reachable, actor, F32Word(detour[0]), F32Word(detour[1]),
                     F32Word(detour[2]), 1u);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x139d3f, path_trail_insert_slot, trail, index + 1);
            for (uint32_t i = 0; i < 3; ++i) WriteF32(Point(trail, index + 1) + 4 * i, detour[i]);
            Write32(Kind(trail, index + 1), kTransientPoint);
            CallThiscall(ctx, 0x139dba, path_trail_detour, trail, index, depth - 1);
        } else {
            Write8(trail + kValid, 0);
        }
    }
put_back:
    PlaceActor(ctx, Actor(ctx->esi), ctx->ebp - kDetourSaved, 0x139dd9);
leave:
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest

GUEST_FUNCTION(0x139b80, path_trail_detour) { path_trail_detour_body(ctx, 0); }
GUEST_ENTRY(0x139dc1, path_trail_detour_139dc1) { path_trail_detour_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x139e05, path_trail_detour_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x139e19, path_trail_detour_unwind_funclet, 0x25a224);

// this-call (i32 index), ret 4: eax = non-zero when the actor sees points[index]. For a
// route or anchor point the actor leaves the collision hash for the test (bits 4 and 5 kept)
// and is put back after it when it was in the hash and the test left it out.
GUEST_FUNCTION(0x139e40, path_trail_point_visible) {
    const uint32_t trail = ctx->ecx, index = Arg(ctx, 0), actor = Actor(trail);
    const uint32_t hashed = Read32(actor + kActorCollision) & 1;
    if (Read32(Kind(trail, index)) != kTransientPoint)
        SetCollision(ctx, actor, 0, Read32(actor + kActorCollision), 0x139e7d);
    const uint32_t p = Point(trail, index);
    CallThiscall(ctx, 0x139e9b, actor_point_reachable, actor, Read32(p), Read32(p + 4), Read32(p + 8), 1u);
    const uint32_t seen = ctx->eax;
    if (hashed != 0 && (Read32(actor + kActorCollision) & 1) == 0)
        SetCollision(ctx, actor, 1, Read32(actor + kActorCollision), 0x139ed3);
    ctx->eax = seen;
    return Ret(ctx, 4);
}

// this-call, plain ret: the record back into its object316. A complete trail is stored
// whole, flagged complete; an incomplete one as its anchor and the actor. The last stored
// point is the actor's current location. A trail of fewer than two points logs the actor's
// name first.
GUEST_FUNCTION(0x13a560, path_trail_store) {
    const uint32_t trail = ctx->ecx, object = Read32(trail + kTrailObject), actor = Actor(trail);
    uint32_t count = Count(trail);
    if (!(count < kMostPoints + 1)) Assert(ctx, 0x25a4f8, 501, 0x13a582);
    if (!(S32(count) > 0)) Assert(ctx, 0x25a4e8, 502, 0x13a597);
    // After the report a count outside the record is brought into 1..10, so that no stored
    // slot past the ten is written (what follows the report is not given).
    if (S32(count) < 1) count = 1;
    if (S32(count) > S32(kMostPoints)) count = kMostPoints;
    if (S32(count) < 2)
        CallCdecl(ctx, 0x13a5d1, output_device_logf, Read32(kTrailDevice), kShortTrailFormat,
                  NameText(Read32(object + kObjectOuter)));
    if (Read8(trail + kValid) != 0) {
        Write32(object + kStoredCount, count);
        Write8(object + kStoredFlags, Read8(object + kStoredFlags) | 1);
        for (uint32_t j = 0; S32(j) <= S32(count - 2); ++j) {
            CopyVector(object + kStoredPoints + 12 * j, Point(trail, j));
            Write8(object + kStoredKinds + j, Read32(Kind(trail, j)));
            YieldCheck(ctx);
        }
        CopyVector(object + kStoredPoints + 12 * (count - 1), actor + kActorLocation);
        Write8(object + kStoredKinds + count - 1, kTransientPoint);
    } else {
        Write32(object + kStoredCount, 2);
        Write8(object + kStoredFlags, Read8(object + kStoredFlags) & 0xFE);
        CopyVector(object + kStoredPoints, Point(trail, 0));
        Write8(object + kStoredKinds, Read32(Kind(trail, 0)));
        if (Read32(Kind(trail, 0)) != kAnchorPoint) Assert(ctx, 0x25a494, 523, 0x13a6e8);
        CopyVector(object + kStoredPoints + 12, actor + kActorLocation);
        Write8(object + kStoredKinds + 1, kTransientPoint);
    }
    return Ret(ctx);
}

// this-call (i32 index), ret 4: al = 1 when the actor's route search toward points[index]
// succeeds: up to 8 - index points (one with bit 0 of +1728, at most five otherwise, none
// when the point is reached directly) of its route array follow points[index], the last
// route entry first, then the actor's location; al = 0 leaves the record as it was.
GUEST_FUNCTION(0x13a730, path_trail_route_fill) {
    HostGuardEnter(ctx, 0x25a528);
    const uint32_t trail = ctx->ecx, index = Stack(ctx, 4 + kHostGuardBytes), actor = Actor(trail);
    int32_t budget = S32(8u - index);  // wraps as the guest's subtraction does
    if (budget <= 0) {
        SetLo8(ctx->eax, 0);
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    if ((Read8(actor + kActorRouteLimit) & 1) != 0) {
        budget = 1;
    } else if (budget > 5) {
        budget = 5;
    }
    ctx->esp -= 4;  // the node the search finds (not read)
    const uint32_t node = ctx->esp, target = Point(trail, index);
    CallThiscall(ctx, 0x13a7a4, route_query_to_point, actor, Read32(target), Read32(target + 4), Read32(target + 8), 0u,
                 node, 1u);
    ctx->esp += 4;
    const uint32_t found = ctx->eax;
    if (found == 0) {
        SetLo8(ctx->eax, 0);
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    if (found == 2) budget = 0;
    int32_t entries = 0;
    // tree-check signed-arithmetic-overflow: entries counts the route array's 16 entries at most
    while (entries < S32(kRouteEntries) && Read32(actor + kActorRoute + 4 * entries) != 0) {
        ++entries;
        YieldCheck(ctx);
    }
    if (entries < budget) budget = entries;
    for (int32_t q = 0; q < budget; ++q) {
        // tree-check signed-arithmetic-overflow: budget is at most 5 here and q lies below it
        const uint32_t slot = index + 1 + q, route_actor = Read32(actor + kActorRoute + 4 * (budget - 1 - q));
        CopyVector(Point(trail, slot), route_actor + kActorLocation);
        Write32(Kind(trail, slot), kRoutePoint);
        YieldCheck(ctx);
    }
    CopyVector(Point(trail, index + 1 + budget), actor + kActorLocation);
    Write32(Kind(trail, index + 1 + budget), kTransientPoint);
    Write32(trail + kCount, index + budget + 2);
    SetLo8(ctx->eax, 1);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x13a88f, path_trail_route_fill_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13a8a3, path_trail_route_fill_unwind_funclet, 0x25a528);

namespace guest {
namespace {
// The update's frame: ebp; the CheckResult at ebp-0x2c, the extent at ebp-0x38, the status
// string (a counted wide string) at ebp-0x44; ebx, esi, edi saved below, then the host guard.
constexpr uint32_t kUpdateCheck = 0x2c, kUpdateExtent = 0x38, kUpdateStatus = 0x44, kUpdateLocals = 0x44;

void AppendStatus(GuestContext* ctx, uint32_t text, uint32_t return_address) {
    CallThiscall(ctx, return_address, wide_string_append_text, ctx->ebp - kUpdateStatus, text);
}
// The square root of the f32 sum through the engine's root; the root as the x87 leaves it.
double Root(GuestContext* ctx, double sum, uint32_t return_address) {
    CallCdecl(ctx, return_address, math_sqrt, F32Word(sum));
    return FpuPop(ctx);
}
double Square(double v) { return v * v; }

// The last segment: when its check is on and the actor's box cannot sweep from the actor
// back to the point before it, a long segment blocked by an actor standing (in x and y)
// within its own radius of that point is left as it is (the actor is named); any other is
// given to the detour search.
void CheckFinalSegment(GuestContext* ctx) {
    const uint32_t trail = ctx->esi, actor = Actor(trail);
    if ((Read8(Read32(trail + kTrailObject) + kSegmentCheck) & 1) == 0) {
        Write8(trail + kValid, 1);
        return;
    }
    const uint32_t check = ctx->ebp - kUpdateCheck, count = Count(trail);
    const uint32_t end = Point(trail, count - 2), start = Point(trail, count - 1);
    LineCheck(ctx, actor, check, end, start, ctx->ebp - kUpdateExtent, 0x13ae0c);
    if (static_cast<double>(ReadF32(check + kHitTime)) == ReadF64(kNoHitTime)) {
        Write8(trail + kValid, 1);
        return;
    }
    const double sum = Square(static_cast<double>(ReadF32(end)) - ReadF32(start)) +
                       Square(static_cast<double>(ReadF32(end + 4)) - ReadF32(start + 4)) +
                       Square(static_cast<double>(ReadF32(end + 8)) - ReadF32(start + 8));
    const double length = Root(ctx, sum, 0x13ae5a);
    // A hit that names no actor has none to stand in the way: the detour search takes it.
    const uint32_t blocker = Read32(check + kHitActor);
    if (length > ReadF32(kLongSegment) && blocker != 0) {
        const uint32_t at = blocker + kActorLocation;
        const double flat = Square(static_cast<double>(ReadF32(at)) - ReadF32(end)) +
                            Square(static_cast<double>(ReadF32(at + 4)) - ReadF32(end + 4));
        const double flat_length = Root(ctx, flat, 0x13aeb1);
        if (flat_length < ReadF32(blocker + kActorRadius)) {
            AppendStatus(ctx, kActorInTheWayText, 0x13aed4);
            AppendStatus(ctx, NameText(blocker), 0x13aef2);
            return;
        }
    }
    CallThiscall(ctx, 0x13af06, path_trail_detour, trail, count - 2, 5u);
    AppendStatus(ctx, kDetourText, 0x13af15);
}

// The log line of event 773, built only when the event is not suppressed: the actor's name,
// the level time as whole minutes and the seconds left, the status texts and the verdict.
void LogUpdate(GuestContext* ctx) {
    const uint32_t trail = ctx->esi, actor = Actor(trail);
    if ((Read32(Read32(Read32(kNameArray) + 4 * kUpdateEvent) + 4) & kSuppressed) != 0) return;
    const double time = ReadF64(Read32(actor + kActorLevel) + kLevelTime);
    FpuPush(ctx, time * ReadF64(kMinutesPerSecond));
    Call(ctx, 0x13af6e, crt_ftol);
    const uint32_t minutes = ctx->eax;
    // The seconds: the whole minutes times 60 as an integer, taken off the time.
    const double seconds = time - S32(minutes * 60u);
    uint64_t seconds_bits;
    std::memcpy(&seconds_bits, &seconds, 8);
    const uint32_t status = ctx->ebp - kUpdateStatus;
    const uint32_t status_text = Read32(status + 4) != 0 ? Read32(status) : kEmptyText;
    const uint32_t verdict = Read8(trail + kValid) != 0 ? kPassedText : kFailedText;
    CallCdecl(ctx, 0x13afb6, output_device_logf_event, Read32(kLogDevice), kUpdateEvent, kUpdateFormat,
              NameText(actor), minutes, static_cast<uint32_t>(seconds_bits), static_cast<uint32_t>(seconds_bits >> 32),
              status_text, verdict);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: one update of the trail, timed into the level's +4388. Until the
// actor sees the point before its own, the trail restarts (a route point there), drops its
// transient points (a transient one) or asks the route search (the anchor; a failed search
// ends the update incomplete, without the last segment's check); then the last segment is
// checked. esi = the trail; the frame as above.
GUEST_FUNCTION(0x13ac60, path_trail_update) {
    FramePointerEnter(ctx, kUpdateLocals);
    HostGuardEnter(ctx, 0x25a6b0);
    ctx->esi = ctx->ecx;
    const uint32_t trail = ctx->esi, actor = Actor(trail);
    if (Read32(kTimingSwitch) != 0) {
        const uint32_t level = Read32(actor + kActorLevel);
        Write32(level + kTrailCycles, Read32(level + kTrailCycles) - static_cast<uint32_t>(ReadGuestTimestamp(ctx)));
    }
    CheckResultInit(ctx->ebp - kUpdateCheck);
    WriteExtent(ctx->ebp - kUpdateExtent, actor);
    for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->ebp - kUpdateStatus + i, 0);

    bool check_segment = false;
    for (;;) {
        CallThiscall(ctx, 0x13acf8, path_trail_point_visible, trail, Count(trail) - 2);
        if (ctx->eax != 0) {
            check_segment = true;
            break;
        }
        AppendStatus(ctx, kNotVisibleText, 0x13ad0c);
        const uint32_t kind = Read32(Kind(trail, Count(trail) - 2));
        if (kind == kAnchorPoint) {
            AppendStatus(ctx, kRouteText, 0x13ad6f);
            CallThiscall(ctx, 0x13ad80, path_trail_route_fill, trail, Count(trail) - 2);
            check_segment = Lo8(ctx->eax) != 0;
            if (!check_segment) Write8(trail + kValid, 0);
            break;
        }
        if (kind == kTransientPoint) {
            AppendStatus(ctx, kRefreshText, 0x13ad4e);
            CallThiscall(ctx, 0x13ad5a, path_trail_refresh, trail, 0u);
        } else {
            // A route point; a kind that no writer stores is taken as one too: the restart
            // leaves the anchor before the actor, which ends the loop (the same kind again
            // would repeat it for ever).
            AppendStatus(ctx, kRestartText, 0x13ad2d);
            CallThiscall(ctx, 0x13ad39, path_trail_refresh, trail, 1u);
        }
        YieldCheck(ctx);
    }
    if (check_segment) CheckFinalSegment(ctx);
    LogUpdate(ctx);

    const uint32_t level = Read32(actor + kActorLevel);
    Write32(level + kTrailCycles, Read32(level + kTrailCycles) + CycleReading(ctx) - 34);
    const uint32_t status = ctx->ebp - kUpdateStatus;
    Write32(status + 4, 0);
    Write32(status + 8, 0);
    CallThiscall(ctx, 0x13aff4, dyn_array_realloc, status, 2u);
    CallThiscall(ctx, 0x13affc, dyn_array_destroy_elem2, status);
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x13b021, path_trail_update_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13b035, path_trail_update_unwind_funclet, 0x25a6b0);

// Native (vector anchor, default the stored point 0; u32 keep), no result: the stored trail
// loaded into a record on the stack, re-anchored (only its point 0 replaced when keep is set
// and the stored trail is complete, else restarted from the anchor), updated and stored.
GUEST_FUNCTION(0x13b1d0, object316_trail_native) {
    const RecordNative n = NativeEnter(ctx, 0x13b1d0, kTrailBytes + 16, NativeGuard::kPlain, 0x25a7d0);
    const uint32_t trail = n.locals, anchor = n.locals + kTrailBytes, keep = anchor + 12;
    CopyVector(anchor, n.object + kStoredPoints);
    NativeVectorParam(ctx, n, anchor, 0);
    NativeParam(ctx, n, keep, 0, 1);
    ScriptNativeEndParameters(n.frame);
    Write32(trail + kTrailObject, n.object);
    Write32(trail + kTrailActor, Read32(n.object + kObjectOuter));
    CallThiscall(ctx, n.At(2), path_trail_load, trail);
    if (Read32(keep) != 0 && (Read8(n.object + kStoredFlags) & 1) != 0 && S32(Count(trail)) >= 2) {
        CopyVector(Point(trail, 0), anchor);
    } else {
        CallThiscall(ctx, n.At(3), path_trail_reset, trail, anchor);
    }
    CallThiscall(ctx, n.At(4), path_trail_update, trail);
    CallThiscall(ctx, n.At(5), path_trail_store, trail);
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13b2ef, object316_trail_native_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13b303, object316_trail_native_unwind_funclet, 0x25a7d0);
