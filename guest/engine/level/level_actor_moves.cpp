// Level actor moves: the fit of a box near a location, the one-step placement of an actor
// and the swept move with its hit rules, attached actors and touching.
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x1be80, vector3_add_assign);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x66ea0, collision_tag_mark_next);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x8fce0, actor1172_b_has_ref_flag40_clear);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x69b50, send_event_n4485b0);
GUEST_EXTERN(0x6d100, actor_touch_begin);
GUEST_EXTERN(0x6a840, actor_touch_list_remove);
GUEST_EXTERN(0x78280, actor_touch_overlap_test);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x78730, class_get_actor1116);
GUEST_EXTERN(0xa1ea0, actor_blocks_actor);
GUEST_EXTERN(0xa2000, actor_is_based_on);
GUEST_EXTERN(0xa26a0, actor_set_rotation_turning_points);

namespace guest {
namespace {
constexpr uint32_t kUnitConstant = 0x22f1d4;  // C1
constexpr uint32_t kZeroConstant = 0x22a038;  // C0
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kGlobalMemStack = 0x2c2eec, kTimingFlag = 0x2c5180, kLevelWideSwitch = 0x2c512c;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kNameEntries = 0x381030;
constexpr uint32_t kSourceFileText = 0x24bb5c, kActorExpression = 0x23fa30;
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2148{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};
constexpr ClassRef kActor3428{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kActor1080F{0x447ff0, 0x732c0, 0x74da0, 0, kGamePackage};
constexpr uint32_t kCheckResultBytes = 44;

constexpr uint32_t kActorName = 32, kActorFlagByte = 40, kActorLinked = 160, kActorFlags = 392, kActorTurnsByte = 394,
                   kActorBase = 536, kActorBasedCount = 556, kActorTouching = 576, kActorLocation = 620,
                   kActorRotation = 632, kActorSecondLocation = 648, kActorModelWord = 776, kActorMoveFlags = 940,
                   kActorRadius = 988, kActorHeight = 992, kActorCollisionBits = 996, kActorMarkByte = 1013,
                   kActorTurnAngle = 1348, kActorCarried = 1976;
constexpr uint32_t kActorNotify = 180 / 4;
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelQuery = 236, kLevelMoveCycles = 4392,
                   kLevelMoveCount = 4396, kLevelTouchCycles = 4444;
constexpr uint32_t kLevelMoveActor = 140 / 4, kLevelFitExtent = 176 / 4, kLevelPushPoint = 180 / 4,
                   kLevelEncroachment = 184 / 4, kLevelPointCheck = 188 / 4, kLevelCollectSegmentHits = 204 / 4;
constexpr uint32_t kQueryInsert = 8 / 4, kQueryRemove = 12 / 4;

uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
void StartCounter(GuestContext* ctx, uint32_t word) { Write32(word, Read32(word) - CycleReading(ctx)); }
void StopCounter(GuestContext* ctx, uint32_t word) { Write32(word, Read32(word) + CycleReading(ctx) - 34); }

// Pushes `words` guest words from `address` upward, the last first (a copy by value).
void PushCopy(GuestContext* ctx, uint32_t address, uint32_t words) {
    for (uint32_t i = words; i-- > 0;) Push(ctx, Read32(address + 4 * i));
}

// The square root of a value handed to math_sqrt as a float, as the routine's st(0).
double SqrtOfFloat(GuestContext* ctx, double value, uint32_t ret) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(value));
    Call(ctx, ret, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}

// May the actor be moved or placed? Its own switches, or the level-wide switch.
bool MayMove(uint32_t actor) {
    return ((Read8(actor + kActorFlagByte) & 1) == 0 && (Read32(actor + kActorMoveFlags) & 0x200) != 0) ||
           Read32(kLevelWideSwitch) != 0;
}

// An empty hit record: time 1.0, item -1, the rest 0.
void InitCheckResult(uint32_t record) {
    for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(record + i, 0);
    Write32(record + 36, 0x3f800000);
    Write32(record + 40, 0xFFFFFFFF);
}

void CopyCheckResult(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(to + i, Read32(from + i));
}

// Does the object's class chain hold the class of the lazy getter (inlined)?
bool IsA(GuestContext* ctx, uint32_t object, const ClassRef& c, uint32_t ret) {
    ClassGetInline(ctx, c, ret);
    CallThiscall(ctx, ret + 0xC, class_is_a, object, ctx->eax);
    return ctx->eax != 0;
}
// The same through an out-of-line getter.
bool IsAOf(GuestContext* ctx, uint32_t object, GuestFunction getter, uint32_t ret) {
    CallCdecl(ctx, ret, getter);
    CallThiscall(ctx, ret + 0xC, class_is_a, object, ctx->eax);
    return ctx->eax != 0;
}
bool BasedOn(GuestContext* ctx, uint32_t actor, uint32_t other, uint32_t ret) {
    CallThiscall(ctx, ret, actor_is_based_on, actor, other);
    return ctx->eax != 0;
}
bool Blocks(GuestContext* ctx, uint32_t actor, uint32_t other, uint32_t ret) {
    CallThiscall(ctx, ret, actor_blocks_actor, actor, other);
    return ctx->eax != 0;
}
bool HasRefFlag40Clear(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    CallThiscall(ctx, ret, actor1172_b_has_ref_flag40_clear, actor);
    return ctx->eax != 0;
}
uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + kActorName)) + 12; }
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Fit of a box at a location

namespace guest {
namespace {
// The frame: arguments above ebp; below the registration the funclets' two slots, the
// shared check result, cur and D.
constexpr uint32_t kFitExtent = 8, kFitLocation = 20, kFitCheckActors = 24, kFitCheckFirst = 28;
constexpr uint32_t kFitRecord = 24 + kCheckResultBytes, kFitCur = kFitRecord + 12, kFitCorner = kFitCur + 4,
                   kFitLocals = kFitCorner - 12;
constexpr uint32_t kFitEmptyExtent = 0x22a038, kFitCornerAllowance = 0x23d298, kFitDistanceFactor = 0x23ed98;

// The point check's arguments after its first four (check-actors switch, world actor, 0,
// extent z): extent y and x, the point, the record; then the call. eax = 1 for a fit.
void FitPointCheckTail(GuestContext* ctx, uint32_t point, uint32_t ret) {
    Push(ctx, Read32(ctx->ebp + kFitExtent + 4));
    Push(ctx, Read32(ctx->ebp + kFitExtent));
    PushCopy(ctx, point, 3);
    Push(ctx, ctx->ebp - kFitRecord);
    CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kLevelPointCheck), ctx->esi);
    ctx->eax = ctx->eax == 1 ? 1 : 0;
}
void FitPointCheck(GuestContext* ctx, uint32_t point, uint32_t ret) {
    Push(ctx, Read32(ctx->ebp + kFitCheckActors));
    CallThiscall(ctx, ret, checked_member_cast, ctx->esi);
    Push(ctx, ctx->eax);
    Push(ctx, 0);
    Push(ctx, Read32(ctx->ebp + kFitExtent + 8));
    FitPointCheckTail(ctx, point, ret + 0x20);
}
// The nudge of cur towards `target` by `distance`.
void FitNudge(GuestContext* ctx, const float target[3], float distance, uint32_t ret) {
    Push(ctx, ctx->ebp - kFitRecord);
    Push(ctx, 0);
    WriteF32(ctx->esp, distance);
    for (int i = 3; i-- > 0;) {
        Push(ctx, 0);
        WriteF32(ctx->esp, target[i]);
    }
    Push(ctx, ctx->ebp - kFitCur);
    CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kLevelPushPoint), ctx->esi);
}
}  // namespace

// this-call (level, extent by value, location address, check-actors switch, check-first
// switch), ret 24 -> eax = 1 with the (possibly moved) location written back, else 0.
// esi = the level, edi = the location's address.
// Entry 1 (0xa4288): the empty box's point check after its first four pushes (check-actors
// switch, world actor, 0, extent z), with esi and edi as above; it returns the check.
static void level_fit_extent_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto empty_box_tail;
    GuardFrameEnter(ctx, 0x1a07e0, kFitLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + kFitLocation);
    InitCheckResult(ctx->ebp - kFitRecord);
    {
        const uint32_t b = ctx->ebp, extent = b + kFitExtent, cur = b - kFitCur;
        const float empty = ReadF32(kFitEmptyExtent);
        if (ReadF32(extent) == empty && ReadF32(extent + 4) == empty && ReadF32(extent + 8) == empty) {
            Push(ctx, Read32(b + kFitCheckActors));
            CallThiscall(ctx, 0xa4270, checked_member_cast, ctx->esi);
            Push(ctx, ctx->eax);
            Push(ctx, 0);
            Push(ctx, Read32(b + kFitExtent + 8));
            goto empty_box_tail;
        }
        if (Read32(b + kFitCheckFirst) != 0) {
            FitPointCheck(ctx, ctx->edi, 0xa42c0);
            if (ctx->eax != 0) goto leave;
        }
        for (uint32_t i = 0; i < 12; i += 4) Write32(cur + i, Read32(ctx->edi + i));
        double length2 = 0;
        for (uint32_t i = 0; i < 12; i += 4) length2 += static_cast<double>(ReadF32(extent + i)) * ReadF32(extent + i);
        const double extent_length = SqrtOfFloat(ctx, length2, 0xa4330);
        WriteF32(b - kFitCorner, static_cast<float>(extent_length + ReadF32(kFitCornerAllowance)));
        for (int s = -1; s <= 1; s += 2) {
            for (uint32_t axis = 0; axis < 3; ++axis) {
                float target[3] = {ReadF32(cur), ReadF32(cur + 4), ReadF32(cur + 8)};
                target[axis] = static_cast<float>(ReadF32(cur + 4 * axis) +
                                                  static_cast<double>(ReadF32(extent + 4 * axis)) * s);
                FitNudge(ctx, target, ReadF32(extent + 4 * axis), 0xa43a0 + 0x30 * axis);
            }
            YieldCheck(ctx);
        }
        FitPointCheck(ctx, cur, 0xa4460);
        if (ctx->eax != 0) goto write_back;
        for (int i = -1; i <= 1; i += 2)
            for (int j = -1; j <= 1; j += 2)
                for (int k = -1; k <= 1; k += 2) {
                    const int sign[3] = {i, j, k};
                    float target[3];
                    for (uint32_t a = 0; a < 3; ++a)
                        target[a] = static_cast<float>(ReadF32(cur + 4 * a) +
                                                       static_cast<double>(ReadF32(extent + 4 * a)) * sign[a]);
                    FitNudge(ctx, target, ReadF32(b - kFitCorner), 0xa4540);
                    YieldCheck(ctx);
                }
        double moved2 = 0;
        for (uint32_t i = 0; i < 12; i += 4) {
            const double d = static_cast<double>(ReadF32(cur + i)) - ReadF32(ctx->edi + i);
            moved2 += d * d;
        }
        ctx->eax = 0;
        if (moved2 > length2 * ReadF64(kFitDistanceFactor)) goto leave;
        FitPointCheck(ctx, cur, 0xa45d0);
        if (ctx->eax == 0) goto leave;
    }
write_back:
    for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->edi + i, Read32(ctx->ebp - kFitCur + i));
    ctx->eax = 1;
    goto leave;
empty_box_tail:
    FitPointCheckTail(ctx, ctx->edi, 0xa42a0);
leave:
    GuardFrameLeave(ctx);
    Ret(ctx, 24);
}
}  // namespace guest
GUEST_FUNCTION(0xa41e0, level_fit_extent) { level_fit_extent_body(ctx, 0); }
GUEST_ENTRY(0xa4288, level_fit_extent_a4288) { level_fit_extent_body(ctx, 1); }

// The pair's catch and throw slots (ebp-24, ebp-20) and scratch registers are chosen as the
// level's other guarded routines have them; the image gives only the entries.
GUEST_RETHROW_FUNCLET(0xa4651, level_fit_extent_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa4665, level_fit_extent_unwind_funclet, 0x24c06c);

// ---------------------------------------------------------------------------
// Placement of an actor at a location

namespace guest {
namespace {
constexpr uint32_t kPlaceActor = 8, kPlaceDestination = 12, kPlaceQuiet = 24, kPlaceNoCheck = 28;
constexpr uint32_t kPlaceResult = 28, kPlaceExtent = 40, kPlaceLocals = kPlaceExtent - 12;
constexpr uint32_t kPlaceNanFormat = 0x24c0bc;

void QueryMembership(GuestContext* ctx, uint32_t level, uint32_t actor, uint32_t slot, uint32_t ret) {
    const uint32_t query = Read32(level + kLevelQuery);
    if ((Read8(actor + kActorCollisionBits) & 1) != 0 && query != 0)
        CallThiscall(ctx, ret, VirtualTarget(query, slot), query, actor);
}
}  // namespace

// this-call (level, actor, destination by value, quiet, no_check), ret 24 -> eax = 1 placed,
// 0 refused. esi = the actor, edi = the level, ebx = the detaching loop's index.
// Entry 1 (0xa4861): the detaching loop with ebx = the next index and the result local
// non-zero, and the rest of the placement.
static void level_set_actor_location_body(GuestContext* ctx, int entry) {
    uint32_t b = 0;
    if (entry == 1) goto detach_loop;
    GuardFrameEnter(ctx, 0x1a07f0, kPlaceLocals);
    SetTryState(ctx, 0);
    b = ctx->ebp;
    ctx->edi = ctx->ecx;
    ctx->esi = Read32(b + kPlaceActor);
    if (ctx->esi == 0) CallCdecl(ctx, 0xa46c0, guest_assert_fail, kActorExpression, kSourceFileText, 941u);
    // Past a returning report there is no actor to place: refused, nothing read.
    if (ctx->esi == 0 || !MayMove(ctx->esi)) {
        ctx->eax = 0;
        goto leave;
    }
    QueryMembership(ctx, ctx->edi, ctx->esi, kQueryRemove, 0xa4700);
    {
        double sum = static_cast<double>(ReadF32(b + kPlaceDestination)) +
                     (static_cast<double>(ReadF32(b + kPlaceDestination + 4)) + ReadF32(b + kPlaceDestination + 8));
        if (sum != sum) {
            CallCdecl(ctx, 0xa4740, output_device_logf, Read32(kLogDeviceGlobal), kPlaceNanFormat, NameText(ctx->esi));
            for (uint32_t i = 0; i < 12; i += 4) Write32(b + kPlaceDestination + i, Read32(ctx->esi + kActorLocation + i));
        }
    }
    Write32(b - kPlaceResult, 1);
    if (Read32(b + kPlaceNoCheck) == 0 &&
        ((Read8(ctx->esi + kActorCollisionBits) & 2) != 0 ||
         ((Read8(ctx->esi + kActorMoveFlags) & 0x80) != 0 && [&] {
             CallThiscall(ctx, 0xa4790, checked_member_cast, ctx->edi);
             return Read8(ctx->eax + 1680) != 3;
         }()))) {
        const uint32_t extent = b - kPlaceExtent;
        Write32(extent, Read32(ctx->esi + kActorRadius));
        Write32(extent + 4, Read32(ctx->esi + kActorRadius));
        Write32(extent + 8, Read32(ctx->esi + kActorHeight));
        Push(ctx, 0);
        Push(ctx, 0);
        Push(ctx, b + kPlaceDestination);
        PushCopy(ctx, extent, 3);
        CallThiscall(ctx, 0xa47d0, VirtualTarget(ctx->edi, kLevelFitExtent), ctx->edi);
        Write32(b - kPlaceResult, ctx->eax);
        if (ctx->eax == 0) goto reinsert;
    }
    if (Read32(b + kPlaceQuiet) == 0 && Read32(b + kPlaceNoCheck) == 0) {
        Push(ctx, 1);
        PushCopy(ctx, ctx->esi + kActorRotation, 3);
        PushCopy(ctx, b + kPlaceDestination, 3);
        Push(ctx, ctx->esi);
        CallThiscall(ctx, 0xa4820, VirtualTarget(ctx->edi, kLevelEncroachment), ctx->edi);
        Write32(b - kPlaceResult, ctx->eax == 0 ? 1 : 0);
        if (ctx->eax != 0) goto reinsert;
    }
    if (Read32(b + kPlaceQuiet) != 0) goto write_location;
    if (Read8(ctx->esi + kActorBasedCount) == 0 || S32(Read32(ctx->edi + kLevelActorCount)) <= 0) goto mark;
    ctx->ebx = 0;
detach_loop:
    b = ctx->ebp;
    for (; S32(ctx->ebx) < S32(Read32(ctx->edi + kLevelActorCount)); ++ctx->ebx) {
        const uint32_t other = Read32(Read32(ctx->edi + kLevelActors) + 4 * ctx->ebx);
        if (other != 0 && Read32(other + kActorBase) == ctx->esi) CallThiscall(ctx, 0xa4880, actor_set_base, other, 0u, 1u);
        YieldCheck(ctx);
    }
mark:
    Write8(ctx->esi + kActorMarkByte, Read8(ctx->esi + kActorMarkByte) | 1);
write_location:
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(ctx->esi + kActorLocation + i, Read32(b + kPlaceDestination + i));
        Write32(ctx->esi + kActorSecondLocation + i, Read32(b + kPlaceDestination + i));
    }
reinsert:
    QueryMembership(ctx, ctx->edi, ctx->esi, kQueryInsert, 0xa48c0);
    if (Read32(b - kPlaceResult) != 0)
        CallThiscall(ctx, 0xa48e0, VirtualTarget(ctx->esi, kActorNotify), ctx->esi, Read32(b + kPlaceQuiet), 0u);
    ctx->eax = Read32(b - kPlaceResult);
leave:
    GuardFrameLeave(ctx);
    Ret(ctx, 24);
}
}  // namespace guest
GUEST_FUNCTION(0xa4690, level_set_actor_location) { level_set_actor_location_body(ctx, 0); }
GUEST_ENTRY(0xa4861, level_set_actor_location_a4861) { level_set_actor_location_body(ctx, 1); }

// Slots and registers chosen as for the fit's pair.
GUEST_RETHROW_FUNCLET(0xa490a, level_set_actor_location_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa491e, level_set_actor_location_unwind_funclet, 0x24c090);

// ---------------------------------------------------------------------------
// Swept move

namespace guest {
namespace {
// The frame (ebp form): the 13 arguments above ebp, the locals below it.
constexpr uint32_t kMoveActor = 8, kMoveDelta = 12, kMoveRotation = 24, kMoveHit = 36, kMoveQuiet = 40,
                   kMoveIgnoreControlled = 44, kMoveIgnoreBaseLinks = 48, kMoveForceFull = 52,
                   kMoveIgnoreFlag400 = 56;
constexpr uint32_t kMarkTop = 4, kMarkChunk = 8, kHitList = 12, kBlockTest = 16, kLength = 20, kDir = 32, kEnd = 44,
                   kStart = 56, kExtent = 68, kAchieved = 80, kYawStep = 84, kAttachedIndex = 88, kOffset = 100,
                   kToBase = 112, kTurned = 124, kTurn = 136, kTurnFrame = 184, kAttachedDelta = 196,
                   kAttachedRotation = 208, kAttachedHit = 252, kCarried = 264, kCarriedSum = 276,
                   kMoveLocals = kCarriedSum;
constexpr uint32_t kNanExpression = 0x23d8d8, kBlockerLogFormat = 0x24c11c;

uint32_t MoveArg(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
uint32_t MoveLocal(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t Mover(GuestContext* ctx) { return MoveArg(ctx, kMoveActor); }

// Base-linked: M is based on O, or M's base chain meets O's base.
bool BaseLinked(GuestContext* ctx, uint32_t m, uint32_t o, uint32_t ret) {
    if (BasedOn(ctx, m, o, ret)) return true;
    return BasedOn(ctx, Read32(m + kActorBase), Read32(o + kActorBase), ret + 0x20);
}

// The touch-notify event both ways (X first), timed into the level's +4444.
void TouchNotify(GuestContext* ctx, uint32_t m, uint32_t x, uint32_t ret) {
    if ((Read32(x + kActorFlags) & 0x800200) == 0x800000 || BasedOn(ctx, m, x, ret)) return;
    StartCounter(ctx, ctx->esi + kLevelTouchCycles);
    CallThiscall(ctx, ret + 0x20, send_event_n4485b0, x, m);
    CallThiscall(ctx, ret + 0x30, send_event_n4485b0, m, x);
    StopCounter(ctx, ctx->esi + kLevelTouchCycles);
}

// Solid candidate: O has +996 bit 5 without +392 bit 0x20000000, M is no Actor3428, or O
// is an actor1080_f.
bool SolidCandidate(GuestContext* ctx, uint32_t m, uint32_t o) {
    if ((Read8(o + kActorCollisionBits) & 0x20) != 0 && (Read32(o + kActorFlags) & 0x20000000) == 0) return true;
    if (!IsA(ctx, m, kActor3428, 0xa4dc0)) return true;
    return IsA(ctx, o, kActor1080F, 0xa4de0);
}

// The hit pass over the list from ebx (esi = the level); with `join_solid` the hit in
// hand starts at the first rule for solid candidates. It may copy one hit into the hit
// record and sets the block-test flag when it makes a block test.
void PickBlockingHit(GuestContext* ctx, bool join_solid) {
    for (; ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx), YieldCheck(ctx)) {
        const uint32_t m = Mover(ctx), o = Read32(ctx->ebx + 4);
        if (!join_solid && !SolidCandidate(ctx, m, o)) {
            // Soft hit.
            if (MoveArg(ctx, kMoveQuiet) != 0) continue;
            if (o != 0) TouchNotify(ctx, m, o, 0xa4f80);
            if (BasedOn(ctx, o, m, 0xa4fd0)) continue;
            if (MoveArg(ctx, kMoveIgnoreBaseLinks) != 0 && BaseLinked(ctx, m, o, 0xa4ff0)) continue;
            const bool blocks = Blocks(ctx, m, o, 0xa5030);
            if (!blocks || (Read32(o + kActorFlags) & 0x20000000) != 0) {
                CallThiscall(ctx, 0xa5050, actor_touch_begin, m, o);
                if ((Read32(o + kActorFlags) & 0x20000000) != 0 && Blocks(ctx, m, o, 0xa5070))
                    CopyCheckResult(MoveArg(ctx, kMoveHit), ctx->ebx);
            }
            continue;
        }
        join_solid = false;
        // Solid candidate (the entry at 0xa4ea5 joins here).
        if (MoveArg(ctx, kMoveIgnoreControlled) != 0 && (Read8(o + kActorFlagByte) & 1) == 0 &&
            (IsAOf(ctx, o, class_get_actor2148_b, 0xa4eb0) || IsAOf(ctx, o, class_get_actor1116, 0xa4ed0)))
            continue;
        if (MoveArg(ctx, kMoveIgnoreBaseLinks) != 0 && BaseLinked(ctx, m, o, 0xa4ef0)) continue;
        if (BasedOn(ctx, o, m, 0xa4f30)) continue;
        if (MoveArg(ctx, kMoveIgnoreFlag400) != 0 && (Read32(o + kActorFlags) & 0x400) != 0) continue;
        if ((Read8(m + kActorCollisionBits) & 0x6) != 0x6 && (Read32(o + kActorFlags) & 0x200) != 0) continue;
        Write32(MoveLocal(ctx, kBlockTest), 1);
        if (!Blocks(ctx, m, o, 0xa4f40)) continue;
        if (MoveArg(ctx, kMoveIgnoreBaseLinks) != 0)
            CallCdecl(ctx, 0xa4f60, output_device_logf, Read32(kLogDeviceGlobal), kBlockerLogFormat, NameText(m),
                      NameText(Read32(ctx->ebx + 4)));
        CopyCheckResult(MoveArg(ctx, kMoveHit), ctx->ebx);
        return;
    }
}

// The touch pass after the commit (esi = the level).
void UpdateTouching(GuestContext* ctx) {
    const uint32_t m = Mover(ctx), hit = MoveArg(ctx, kMoveHit);
    if (uint32_t blocker = Read32(hit + 4); blocker != 0) TouchNotify(ctx, m, blocker, 0xa5400);
    if (Read32(MoveLocal(ctx, kBlockTest)) != 0 || (Read8(m + kActorCollisionBits) & 0x30) != 0x30) {
        for (ctx->ebx = Read32(MoveLocal(ctx, kHitList)); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx)) {
            if (!(ReadF32(ctx->ebx + 36) < ReadF32(hit + 36))) break;  // a NaN stops the walk too
            const uint32_t o = Read32(ctx->ebx + 4);
            YieldCheck(ctx);
            if ((Read8(o + kActorCollisionBits) & 0x20) == 0 && IsA(ctx, m, kActor3428, 0xa5480) &&
                !IsA(ctx, o, kActor1080F, 0xa54a0))
                continue;
            if (BasedOn(ctx, o, m, 0xa54c0)) continue;
            if (MoveArg(ctx, kMoveIgnoreBaseLinks) != 0 && BaseLinked(ctx, m, o, 0xa54e0)) continue;
            if (!Blocks(ctx, m, o, 0xa5520)) CallThiscall(ctx, 0xa5530, actor_touch_begin, m, o);
        }
    }
    for (uint32_t slot = 0; slot < 16; slot += 4) {
        const uint32_t touched = Read32(Mover(ctx) + kActorTouching + slot);
        if (touched == 0) continue;
        CallThiscall(ctx, 0xa5560, actor_touch_overlap_test, Mover(ctx), touched);
        if (ctx->eax == 0) CallThiscall(ctx, 0xa5580, actor_touch_list_remove, Mover(ctx), touched, 0u);
        YieldCheck(ctx);
    }
}

void ReleaseMark(GuestContext* ctx, uint32_t ret) {
    const uint32_t chunk = Read32(MoveLocal(ctx, kMarkChunk));
    if (Read32(kGlobalMemStack + 12) != chunk) CallThiscall(ctx, ret, mem_stack_release_to, kGlobalMemStack, chunk);
    Write32(kGlobalMemStack, Read32(MoveLocal(ctx, kMarkTop)));
}

// Stores the rotation at `rotator` on the actor (a register call).
void SetRotation(GuestContext* ctx, uint32_t actor, uint32_t rotator, uint32_t ret) {
    Push(ctx, ctx->edi);
    ctx->eax = actor;
    ctx->edi = rotator;
    Call(ctx, ret, actor_set_rotation_turning_points);
    ctx->edi = Pop(ctx);
}

// Moves the actors based on the mover along with it (step of a non-quiet move).
void MoveAttachedActors(GuestContext* ctx) {
    const uint32_t m = Mover(ctx), rotation = ctx->ebp + kMoveRotation;
    Write32(MoveLocal(ctx, kYawStep), Read32(rotation + 4) - Read32(m + kActorRotation + 4));
    for (Write32(MoveLocal(ctx, kAttachedIndex), 0);
         S32(Read32(MoveLocal(ctx, kAttachedIndex))) < S32(Read32(ctx->esi + kLevelActorCount));
         Write32(MoveLocal(ctx, kAttachedIndex), Read32(MoveLocal(ctx, kAttachedIndex)) + 1), YieldCheck(ctx)) {
        const uint32_t a = Read32(Read32(ctx->esi + kLevelActors) + 4 * Read32(MoveLocal(ctx, kAttachedIndex)));
        if (a == 0 || Read32(a + kActorBase) != m) continue;
        const uint32_t offset = MoveLocal(ctx, kOffset), moved = MoveLocal(ctx, kAttachedDelta),
                       turned = MoveLocal(ctx, kAttachedRotation), local = MoveLocal(ctx, kAttachedHit);
        for (uint32_t i = 0; i < 12; i += 4) Write32(offset + i, 0);
        bool turns = false;
        for (uint32_t i = 0; i < 12; i += 4) turns = turns || Read32(rotation + i) != Read32(m + kActorRotation + i);
        if (turns) {
            const uint32_t to_base = MoveLocal(ctx, kToBase), r = MoveLocal(ctx, kTurned), turn = MoveLocal(ctx, kTurn);
            for (uint32_t i = 0; i < 12; i += 4)
                WriteF32(to_base + i, ReadF32(MoveLocal(ctx, kStart) + i) - ReadF32(a + kActorLocation + i));
            Write32(turn, 0);
            Write32(turn + 4, (Read32(rotation + 4) & 0xFFFC) - (Read32(m + kActorRotation + 4) & 0xFFFC));
            Write32(turn + 8, 0);
            CallThiscall(ctx, 0xa50c0, coords48_rotated_copy, kIdentityFrame, MoveLocal(ctx, kTurnFrame), turn);
            CallThiscall(ctx, 0xa50e0, vector3_transform_direction_by_coords48_assign, to_base, r,
                         MoveLocal(ctx, kTurnFrame));
            for (uint32_t i = 0; i < 12; i += 4) WriteF32(offset + i, ReadF32(to_base + i) - ReadF32(r + i));
        }
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(moved + i, ReadF32(MoveLocal(ctx, kAchieved) + i) + ReadF32(offset + i));
        Write32(turned, Read32(a + kActorRotation));
        Write32(turned + 4, Read32(a + kActorRotation + 4) + Read32(MoveLocal(ctx, kYawStep)));
        Write32(turned + 8, Read32(a + kActorRotation + 8));
        InitCheckResult(local);
        Push(ctx, 0);  // ignore_flag400_blockers
        Push(ctx, 0);  // force_full_move
        Push(ctx, 1);  // ignore_base_links
        Push(ctx, 1);  // ignore_controlled
        Push(ctx, 0);  // quiet
        Push(ctx, local);
        PushCopy(ctx, turned, 3);
        PushCopy(ctx, moved, 3);
        Push(ctx, a);
        CallThiscall(ctx, 0xa5160, VirtualTarget(ctx->esi, kLevelMoveActor), ctx->esi);
        // Read as one step: the +160 object's test and the carrying of +1976 belong to a
        // turning actor (+394 bit 0), not a test of their own.
        if ((Read8(a + kActorTurnsByte) & 1) != 0) {
            Write32(a + kActorTurnAngle, Read32(a + kActorTurnAngle) + Read32(MoveLocal(ctx, kYawStep)));
            const uint32_t linked = Read32(a + kActorLinked);
            if (linked != 0 && Read8(linked + 81) == 3) {
                const uint32_t carried = MoveLocal(ctx, kCarried);
                for (uint32_t i = 0; i < 12; i += 4) WriteF32(carried + i, ReadF32(moved + i) * ReadF32(local + 36));
                CallThiscall(ctx, 0xa51d0, vector3_add_assign, a + kActorCarried, MoveLocal(ctx, kCarriedSum), carried);
            }
        }
    }
}
}  // namespace

// this-call (level, actor, delta by value, rotation by value, hit record, quiet,
// ignore_controlled, ignore_base_links, force_full_move, ignore_flag400_blockers), ret 52
// -> eax = 1 when the move went (some of) the way, 0 when refused or stopped at once.
// esi = the level, ebx = the hit in hand; ebp frames the locals; a host guard covers the
// body (the image gives its frame handler no address).
// The return addresses follow the steps in their order, those after the hit pass past its
// entry 0xa4ea5, the notify's past 0xa574b (which lies in the push of the notify's 0).
// Entry 1 (0xa4a08): the shared exit, ecx = the chain head to restore, esp at the saved
// edi, eax = the result. Entry 2 (0xa4ea5): the hit pass at the first rule for solid
// candidates of the hit in ebx, then the rest of the move. Entry 3 (0xa574b): the release of
// the mark, the counter's stop and the result.
static void level_move_actor_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto shared_exit;
    if (entry == 2) goto join_hit_pass;
    if (entry == 3) goto release;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kMoveLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c0f8);
    {
        const uint32_t b = ctx->ebp, m = Mover(ctx), delta = b + kMoveDelta, rotation = b + kMoveRotation;
        if (m == 0) CallCdecl(ctx, 0xa4970, guest_assert_fail, kActorExpression, kSourceFileText, 1073u);
        // Past a returning report there is no actor to move: nothing is read or changed.
        if (m == 0 || !MayMove(m)) {
            ctx->eax = 0;
            goto early_exit;
        }
        CallThiscall(ctx, 0xa49b0, vector3_is_nearly_zero, delta);
        if (ctx->eax != 0) {
            bool same = true;
            for (uint32_t i = 0; i < 12; i += 4) same = same && Read32(rotation + i) == Read32(m + kActorRotation + i);
            ctx->eax = 1;
            if (same) goto early_exit;
            if (Read8(m + kActorBasedCount) == 0 && !HasRefFlag40Clear(ctx, m, 0xa49e0) &&
                Read32(m + kActorModelWord) == 0) {
                SetRotation(ctx, m, rotation, 0xa49f8);
                ctx->eax = 1;
                goto early_exit;
            }
        }
        // Full move.
        const uint32_t hit = MoveArg(ctx, kMoveHit);
        InitCheckResult(hit);
        Write32(ctx->esi + kLevelMoveCount, Read32(ctx->esi + kLevelMoveCount) + 1);
        StartCounter(ctx, ctx->esi + kLevelMoveCycles);
        Write32(MoveLocal(ctx, kMarkTop), Read32(kGlobalMemStack));
        Write32(MoveLocal(ctx, kMarkChunk), Read32(kGlobalMemStack + 12));
        const uint32_t extent = MoveLocal(ctx, kExtent), start = MoveLocal(ctx, kStart), dir = MoveLocal(ctx, kDir),
                       end = MoveLocal(ctx, kEnd);
        Write32(extent, Read32(m + kActorRadius));
        Write32(extent + 4, Read32(m + kActorRadius));
        Write32(extent + 8, Read32(m + kActorHeight));
        for (uint32_t i = 0; i < 12; i += 4) Write32(start + i, Read32(m + kActorLocation + i));
        double length2 = 0;
        for (uint32_t i = 0; i < 12; i += 4) length2 += static_cast<double>(ReadF32(delta + i)) * ReadF32(delta + i);
        WriteF32(MoveLocal(ctx, kLength), static_cast<float>(SqrtOfFloat(ctx, length2, 0xa4ab0)));
        const double scale = ReadF32(kUnitConstant) / static_cast<double>(ReadF32(MoveLocal(ctx, kLength)));
        for (uint32_t i = 0; i < 12; i += 4) {
            WriteF32(dir + i, static_cast<float>(ReadF32(delta + i) * scale));
            WriteF32(end + i, static_cast<float>(static_cast<double>(ReadF32(start + i)) + ReadF32(delta + i) +
                                                 2.0 * ReadF32(dir + i)));
        }
        Write32(MoveLocal(ctx, kBlockTest), 0);
        Write32(MoveLocal(ctx, kHitList), 0);
        bool queried = false;
        const float zero = ReadF32(kZeroConstant);
        if ((Read8(m + kActorCollisionBits) & 3) != 0 && !HasRefFlag40Clear(ctx, m, 0xa4b40) &&
            !(ReadF32(delta) == zero && ReadF32(delta + 4) == zero && ReadF32(delta + 8) == zero)) {
            CallCdecl(ctx, 0xa4b80, collision_tag_mark_next, m);
            const uint32_t class_flag = IsA(ctx, m, kActor3428, 0xa4b90) ? 1 : 0;
            uint32_t world = 0, check_actors = 0;
            if ((Read8(m + kActorCollisionBits) & 2) != 0 && !HasRefFlag40Clear(ctx, m, 0xa4bc0)) {
                CallThiscall(ctx, 0xa4bd0, checked_member_cast, ctx->esi);
                world = ctx->eax;
            }
            if ((Read8(m + kActorCollisionBits) & 1) != 0 && !HasRefFlag40Clear(ctx, m, 0xa4be0)) check_actors = 1;
            Push(ctx, class_flag);
            Push(ctx, 0);
            Push(ctx, world);
            Push(ctx, check_actors);
            PushCopy(ctx, extent, 3);
            PushCopy(ctx, start, 3);
            PushCopy(ctx, end, 3);
            Push(ctx, kGlobalMemStack);
            CallThiscall(ctx, 0xa4bf0, VirtualTarget(ctx->esi, kLevelCollectSegmentHits), ctx->esi);
            Write32(MoveLocal(ctx, kHitList), ctx->eax);
            queried = true;
        }
        if (!queried || (Read8(m + kActorCollisionBits) & 0x32) == 0) goto pull_back;
        ctx->ebx = Read32(MoveLocal(ctx, kHitList));
        PickBlockingHit(ctx, false);
        goto pull_back;
    }
join_hit_pass:
    PickBlockingHit(ctx, true);
pull_back: {
    const uint32_t b = ctx->ebp, m = Mover(ctx), hit = MoveArg(ctx, kMoveHit), delta = b + kMoveDelta,
                   dir = MoveLocal(ctx, kDir), achieved = MoveLocal(ctx, kAchieved);
    for (uint32_t i = 0; i < 12; i += 4) Write32(achieved + i, Read32(delta + i));
    const float time = ReadF32(hit + 36);
    if (time < ReadF32(kUnitConstant) && MoveArg(ctx, kMoveForceFull) == 0) {
        const double length = ReadF32(MoveLocal(ctx, kLength));
        const double reach = (length + 2.0) * time;
        if (reach < 2.0) {
            for (uint32_t i = 0; i < 12; i += 4) WriteF32(achieved + i, 0.0f);
            WriteF32(hit + 36, 0.0f);
        } else {
            for (uint32_t i = 0; i < 12; i += 4) {
                const double d2 = 2.0 * ReadF32(dir + i);
                WriteF32(achieved + i, static_cast<float>((ReadF32(delta + i) + d2) * time - d2));
            }
            WriteF32(hit + 36, static_cast<float>((reach - 2.0) / length));
        }
    }
    if (Read8(m + kActorBasedCount) != 0 && MoveArg(ctx, kMoveQuiet) == 0) MoveAttachedActors(ctx);
    QueryMembership(ctx, ctx->esi, m, kQueryRemove, 0xa5200);
    bool number = true;
    for (uint32_t i = 0; i < 12; i += 4) number = number && ReadF32(achieved + i) == ReadF32(achieved + i);
    if (!number) {
        CallCdecl(ctx, 0xa5250, guest_assert_fail, kNanExpression, kSourceFileText, 1271u);
        for (uint32_t i = 0; i < 12; i += 4) WriteF32(achieved + i, 0.0f);
    }
    if (MoveArg(ctx, kMoveQuiet) == 0 && MoveArg(ctx, kMoveForceFull) == 0 && !IsA(ctx, m, kActor2148, 0xa5280)) {
        Push(ctx, 0);
        PushCopy(ctx, b + kMoveRotation, 3);
        for (uint32_t i = 12; i > 0; i -= 4) {
            Push(ctx, 0);
            WriteF32(ctx->esp, ReadF32(m + kActorLocation + i - 4) + ReadF32(achieved + i - 4));
        }
        Push(ctx, m);
        CallThiscall(ctx, 0xa52f0, VirtualTarget(ctx->esi, kLevelEncroachment), ctx->esi);
        if (ctx->eax != 0) {
            StopCounter(ctx, ctx->esi + kLevelMoveCycles);
            QueryMembership(ctx, ctx->esi, m, kQueryInsert, 0xa5320);
            ReleaseMark(ctx, 0xa5340);
            ctx->eax = 0;
            goto early_exit;
        }
    }
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(m + kActorLocation + i, ReadF32(m + kActorLocation + i) + ReadF32(achieved + i));
    SetRotation(ctx, m, b + kMoveRotation, 0xa5390);
    QueryMembership(ctx, ctx->esi, m, kQueryInsert, 0xa53b0);
    if (MoveArg(ctx, kMoveQuiet) == 0) UpdateTouching(ctx);
    CallThiscall(ctx, 0xa5758, VirtualTarget(Mover(ctx), kActorNotify), Mover(ctx), MoveArg(ctx, kMoveQuiet), 0u);
}
release:
    ReleaseMark(ctx, 0xa5770);
    StopCounter(ctx, ctx->esi + kLevelMoveCycles);
    ctx->eax = ReadF32(MoveArg(ctx, kMoveHit) + 36) > ReadF32(kZeroConstant) ? 1 : 0;
early_exit:
    ctx->ecx = Read32(ctx->esp);  // the host guard's saved chain head
    ctx->esp += kHostGuardBytes;
shared_exit:
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 52);
}
}  // namespace guest
GUEST_FUNCTION(0xa4940, level_move_actor) { level_move_actor_body(ctx, 0); }
GUEST_ENTRY(0xa4a08, level_move_actor_a4a08) { level_move_actor_body(ctx, 1); }
GUEST_ENTRY(0xa4ea5, level_move_actor_a4ea5) { level_move_actor_body(ctx, 2); }
GUEST_ENTRY(0xa574b, level_move_actor_a574b) { level_move_actor_body(ctx, 3); }

// Its guard is a host guard (the image gives its frame handler no address and the pair's
// catch and throw slots are not given), so nothing reaches this pair.
GUEST_UNTRANSLATED_ENTRY(0xa57b6, level_move_actor_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa57d3, level_move_actor_unwind_funclet);
