// The collision-result record that the level's line checks and moves fill, the accessor
// of an actor's level, and the repair of a route-following actor's short route.
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x56e00, route_insert_slot);
GUEST_EXTERN(0x571a0, route_detour_segment);
GUEST_EXTERN(0x57430, route_reach_point);
GUEST_EXTERN(0x57690, route_check_next_point);
GUEST_EXTERN(0x5bd90, route_query_to_point);
GUEST_EXTERN(0xca630, actor_point_reachable);

// this-call on a 44-byte record (time bits, next), ret 8: next at +0, +4 to +32 (actor,
// location, normal, primitive) zeroed, the time's bits at +36 unchanged, -1 (no item) at
// +40. eax = the record.
GUEST_FUNCTION(0x57150, check_result_init) {
    Write32(ctx->ecx, Arg(ctx, 1));
    for (uint32_t offset = 4; offset <= 32; offset += 4) Write32(ctx->ecx + offset, 0);
    Write32(ctx->ecx + 36, Arg(ctx, 0));
    Write32(ctx->ecx + 40, 0xFFFFFFFFu);
    ctx->eax = ctx->ecx;
    return Ret(ctx, 8);
}

// this-call on an actor: eax = its level (+508).
GUEST_FUNCTION(0x57190, actor_get_member_508) {
    ctx->eax = Read32(ctx->ecx + 508);
    return Ret(ctx);
}

// The short route of a route-following actor: a record of at most ten points, goal first
// and the actor's own position last, that the class's natives copy out of the actor,
// check and repair, and copy back.
namespace guest {
namespace {
// RoutePoints: point k at +12k, its kind at +120 + 4k, the count, the flag byte.
constexpr uint32_t kRouteKinds = 120, kRouteCount = 160, kRouteFlag = 164;
constexpr uint32_t kKindGuide = 0, kKindStep = 1, kKindGoal = 2;
// The actor's fields: location, extent, level, next point and its copy of the route.
constexpr uint32_t kActorLevel = 508, kActorLocation = 620, kActorRadius = 988, kActorHeight = 992,
                   kActorNextPoint = 1180, kActorDetourBits = 1728, kActorPoints = 1736, kActorKinds = 1856,
                   kActorCount = 1868, kActorRouteBits = 1872;
constexpr uint32_t kLevelCycles = 4388;
// The level's line check and placement (vtable slots 48 and 36).
constexpr uint32_t kLineCheckSlot = 48, kPlaceActorSlot = 36;
// CheckResult: normal at +20, time at +36, item at +40.
constexpr uint32_t kResultBytes = 44, kResultNormal = 20, kResultTime = 36, kResultItem = 40;
constexpr uint32_t kClearTime = 0x22f438, kPushOffFactor = 0x22f338, kReachRadiusSlack = 0x23d978,
                   kReachHeightSlack = 0x23d974, kTimingSwitch = 0x2c5180;
constexpr uint32_t kRoutesFileText = 0x23d8e0, kInsertAssertText = 0x23d8d8, kCountHighText = 0x23d924,
                   kCountLowText = 0x23d910, kCountNegativeText = 0x23d95c;

uint32_t RoutePoint(uint32_t route, uint32_t k) { return route + 12 * k; }
uint32_t RouteKind(uint32_t route, uint32_t k) { return route + kRouteKinds + 4 * k; }
void CopyPoint(uint32_t to, uint32_t from) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(to + c, Read32(from + c));
}
// A location by value: three float words, x lowest.
void PushPoint(GuestContext* ctx, uint32_t point) {
    for (uint32_t c = 12; c > 0; c -= 4) Push(ctx, Read32(point + c - 4));
}
// The actor's collision radius, radius and height by value.
void PushExtent(GuestContext* ctx, uint32_t actor) {
    Push(ctx, Read32(actor + kActorHeight));
    Push(ctx, Read32(actor + kActorRadius));
    Push(ctx, Read32(actor + kActorRadius));
}
// The record as check_result_init leaves it with time 1.0 and next 0.
void CheckResultInitInline(uint32_t result) {
    for (uint32_t offset = 0; offset <= 32; offset += 4) Write32(result + offset, 0);
    WriteF32(result + kResultTime, 1.0f);
    Write32(result + kResultItem, 0xFFFFFFFFu);
}
// level_line_check (result, actor, end, start, flags 1, extent, 0) on the actor's level,
// with ecx = the level and eax = its vtable, arguments pushed.
void PushLineCheck(GuestContext* ctx, uint32_t result, uint32_t actor, uint32_t end, uint32_t start) {
    Push(ctx, 0);
    PushExtent(ctx, actor);
    PushArgs(ctx, result, actor, end, start, 1u);
    ctx->ecx = Read32(actor + kActorLevel);
    ctx->eax = Read32(ctx->ecx);
}
// level_place_actor (actor, location, 1, 0) on the actor's level.
void PlaceActor(GuestContext* ctx, uint32_t ret, uint32_t actor, uint32_t location) {
    Push(ctx, 0);
    Push(ctx, 1);
    PushPoint(ctx, location);
    Push(ctx, actor);
    ctx->ecx = Read32(actor + kActorLevel);
    ctx->eax = Read32(ctx->ecx);
    Call(ctx, ret, Read32(ctx->eax + 4 * kPlaceActorSlot));
}
}  // namespace
}  // namespace guest

// stdcall (route, index), ret 8: opens slot index by moving points index .. count-1 up by
// one; a full route (count above 9) is asserted and left as it is.
GUEST_FUNCTION(0x56e00, route_insert_slot) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xc);  // the route
    ctx->edi = Stack(ctx, 0x10); // the index
    ctx->eax = Read32(ctx->esi + kRouteCount);
    if (S32(ctx->eax) > 9) {
        CallCdecl(ctx, 0x56e1d, guest_assert_fail, kInsertAssertText, kRoutesFileText, 54u);
    } else {
        for (ctx->ecx = ctx->eax - 1; S32(ctx->ecx) >= S32(ctx->edi); ctx->ecx -= 1) {
            CopyPoint(RoutePoint(ctx->esi, ctx->ecx + 1), RoutePoint(ctx->esi, ctx->ecx));
            Write32(RouteKind(ctx->esi, ctx->ecx + 1), Read32(RouteKind(ctx->esi, ctx->ecx)));
            YieldCheck(ctx);
        }
        Write32(ctx->esi + kRouteCount, Read32(ctx->esi + kRouteCount) + 1);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// A decode inside the move loop's instructions: not translated.
GUEST_UNTRANSLATED_ENTRY(0x56e31, route_insert_slot_56e31);

// this-call (route), ret 4: the route's points but the last into the actor's copy, the
// actor's own location as the last point, the flag into bit 0 of +1872 and the next
// point. A count outside 1..10 is asserted; when the assertion returns, the program stops
// there, since the copy would write the last point and its kind outside the actor's
// ten-point arrays (over its +1728 for a count of 0). Every writer keeps routes within
// 0..10.
GUEST_FUNCTION(0x56e80, route_copy_to_actor) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;         // the actor
    ctx->edi = Stack(ctx, 0xc);  // the route
    ctx->eax = Read32(ctx->edi + kRouteCount);
    Write32(ctx->esi + kActorCount, ctx->eax);
    if (S32(ctx->eax) > 10)
        CallCdecl(ctx, 0x56ea5, guest_assert_fail, kCountHighText, kRoutesFileText, 87u);
    if (S32(Read32(ctx->esi + kActorCount)) < 1)
        CallCdecl(ctx, 0x56ebc, guest_assert_fail, kCountLowText, kRoutesFileText, 88u);
    const uint32_t count = Read32(ctx->edi + kRouteCount);
    if (S32(count) < 1 || S32(count) > 10)
        FailGuestState(ctx, 0x56e80, "a route count outside 1..10 would be copied outside the actor's route arrays");
    for (uint32_t k = 0; S32(k) < S32(count - 1); ++k) {
        CopyPoint(ctx->esi + kActorPoints + 12 * k, RoutePoint(ctx->edi, k));
        Write8(ctx->esi + kActorKinds + k, static_cast<uint8_t>(Read32(RouteKind(ctx->edi, k))));
        YieldCheck(ctx);
    }
    CopyPoint(ctx->esi + kActorPoints + 12 * (count - 1), ctx->esi + kActorLocation);
    Write8(ctx->esi + kActorKinds + count - 1, 1);
    Write32(ctx->esi + kActorRouteBits,
            (Read32(ctx->esi + kActorRouteBits) & ~1u) | (Read8(ctx->edi + kRouteFlag) & 1u));
    CopyPoint(ctx->esi + kActorNextPoint, S32(count) <= 1 ? ctx->esi + kActorLocation
                                                           : ctx->esi + kActorPoints + 12 * (count - 2));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (route to fill), ret 4, under a guard frame: the actor's route with its own
// location as the last point and bit 0 of +1872 as the flag; an actor without a route
// gives the one-point route [its location] (kind 2, flag 1). A count outside 0..10 is
// asserted; when the assertion returns, the program stops there, since the copy would
// write the last point and its kind outside the record's arrays (kind 10 over the count,
// a negative count before the record). esi = the actor, edi = the route.
namespace guest {
static void route_copy_from_actor_body(GuestContext* ctx) {
    GuardFrameEnter(ctx, 0x19c2c0, 12);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    ctx->eax = Read32(ctx->esi + kActorCount);
    Write32(ctx->edi + kRouteCount, ctx->eax);
    if (S32(ctx->eax) > 10)
        CallCdecl(ctx, 0x57010, guest_assert_fail, kCountHighText, kRoutesFileText, 113u);
    if (S32(Read32(ctx->edi + kRouteCount)) < 0)
        CallCdecl(ctx, 0x57027, guest_assert_fail, kCountNegativeText, kRoutesFileText, 114u);
    const uint32_t count = Read32(ctx->edi + kRouteCount);
    if (S32(count) < 0 || S32(count) > 10)
        FailGuestState(ctx, 0x56fd0, "a route count outside 0..10 would be copied outside the route's arrays");
    if (count == 0) {
        Write32(ctx->edi + kRouteCount, 1);
        CopyPoint(RoutePoint(ctx->edi, 0), ctx->esi + kActorLocation);
        Write32(RouteKind(ctx->edi, 0), kKindGoal);
        Write8(ctx->edi + kRouteFlag, 1);
    } else {
        for (uint32_t k = 0; S32(k) < S32(count - 1); ++k) {
            CopyPoint(RoutePoint(ctx->edi, k), ctx->esi + kActorPoints + 12 * k);
            Write32(RouteKind(ctx->edi, k), Read8(ctx->esi + kActorKinds + k));
            YieldCheck(ctx);
        }
        CopyPoint(RoutePoint(ctx->edi, count - 1), ctx->esi + kActorLocation);
        Write32(RouteKind(ctx->edi, count - 1), kKindStep);
        Write8(ctx->edi + kRouteFlag, static_cast<uint8_t>(Read32(ctx->esi + kActorRouteBits) & 1));
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
// A decode of the fill bytes in front of the routine: it falls into the routine.
GUEST_ENTRY(0x56fc6, route_copy_from_actor_56fc6) { route_copy_from_actor_body(ctx); }
GUEST_FUNCTION(0x56fd0, route_copy_from_actor) { route_copy_from_actor_body(ctx); }
GUEST_RETHROW_FUNCLET(0x57091, route_copy_from_actor_rethrow_funclet, -0x14, -0x18, eax, ecx);
GUEST_UNWIND_FUNCLET(0x570a5, route_copy_from_actor_unwind_funclet, 0x23d93c);

// this-call (route, i, depth), ret 12: makes the segment from point i+1 to point i
// passable for the actor's box. When the level's line check hits something, a detour
// point D is set beside the hit, pushed off along the surface normal by the collision
// radius times the factor at 0x22f338; when the actor standing at point i+1 can see D, D
// becomes point i+1 and the segment from D on is checked with one depth less. The flag
// byte tells the outcome. Frame: 0x44 bytes of locals under ebx, ebp, esi, edi (result
// at +0x10, the saved location at +0x3c, D at +0x48); esi = the actor, edi = the route,
// ebx = i, ebp = the level. Entry 1 (0x57407) is step 13's call with its arguments in
// place, ecx = the level and eax = its vtable; entry 2 (0x57413) the last pop, entry 3
// (0x57417) the return.
namespace guest {
static void route_detour_segment_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kResult = 0x10, kSaved = 0x3c, kDetour = 0x48, kArgs = 0x58;
    if (entry == 1) goto place_back_call;
    if (entry == 2) goto last_pop;
    if (entry == 3) return Ret(ctx, 12);
    ctx->esp -= 0x44;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, kArgs);
    ctx->ebx = Stack(ctx, kArgs + 4);
    Write8(ctx->edi + kRouteFlag, 1);
    CheckResultInitInline(ctx->esp + kResult);
    ctx->ebp = Read32(ctx->esi + kActorLevel);
    PushLineCheck(ctx, ctx->esp + kResult, ctx->esi, RoutePoint(ctx->edi, ctx->ebx),
                  RoutePoint(ctx->edi, ctx->ebx + 1));
    Call(ctx, 0x5720e, Read32(ctx->eax + 4 * kLineCheckSlot));
    {
        const uint32_t result = ctx->esp + kResult;
        FpuCompare(ctx, ReadF32(result + kResultTime), ReadF64(kClearTime));
        if ((ctx->fpu_status & 0x100) == 0) goto restore;  // not below: the segment is clear
        if (S32(Stack(ctx, kArgs + 8)) <= 0 || S32(Read32(ctx->edi + kRouteCount)) >= 8) {
            Write8(ctx->edi + kRouteFlag, 0);
            goto restore;
        }
        CopyPoint(ctx->esp + kSaved, ctx->esi + kActorLocation);
        const double r_k = ReadF32(ctx->esi + kActorRadius), k = ReadF32(kPushOffFactor),
                     time = ReadF32(result + kResultTime);
        const uint32_t end = RoutePoint(ctx->edi, ctx->ebx), start = RoutePoint(ctx->edi, ctx->ebx + 1);
        for (uint32_t c = 0; c < 12; c += 4) {
            const double offset = ReadF32(result + kResultNormal + c) * r_k * k;
            // The difference is not stored: it stays in double.
            const double hit =
                ReadF32(start + c) + (static_cast<double>(ReadF32(end + c)) - ReadF32(start + c)) * time;
            WriteF32(ctx->esp + kDetour + c, static_cast<float>(hit + offset));
        }
    }
    PlaceActor(ctx, 0x57330, ctx->esi, RoutePoint(ctx->edi, ctx->ebx + 1));
    Push(ctx, 1);
    PushPoint(ctx, ctx->esp + 4 + kDetour);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x57356, actor_point_reachable);
    if (ctx->eax != 0) {
        CallStdcall(ctx, 0x5737a, route_insert_slot, ctx->edi, ctx->ebx + 1);
        CopyPoint(RoutePoint(ctx->edi, ctx->ebx + 1), ctx->esp + kDetour);
        Write32(RouteKind(ctx->edi, ctx->ebx + 1), kKindStep);
        CallThiscall(ctx, 0x573c8, route_detour_segment, ctx->esi, ctx->edi, ctx->ebx, Stack(ctx, kArgs + 8) - 1);
    } else {
        Write8(ctx->edi + kRouteFlag, 0);
    }
    Push(ctx, 0);
    Push(ctx, 1);
    PushPoint(ctx, ctx->esp + 8 + kSaved);
    Push(ctx, ctx->esi);
    ctx->ecx = ctx->ebp;
    ctx->eax = Read32(ctx->ecx);
place_back_call:  // 0x57407
    Call(ctx, 0x57410, Read32(ctx->eax + 4 * kPlaceActorSlot));
restore:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
last_pop:  // 0x57413
    ctx->ebx = Pop(ctx);
    ctx->esp += 0x44;
    return Ret(ctx, 12);
}
}  // namespace guest
GUEST_FUNCTION(0x571a0, route_detour_segment) { route_detour_segment_body(ctx, 0); }
// Decodes inside step 13's instructions whose spurious operations touch nothing the
// routine keeps: they run its call and the return, as the entry at the last store does.
GUEST_ENTRY(0x57400, route_detour_segment_57400) { route_detour_segment_body(ctx, 1); }
GUEST_ENTRY(0x57404, route_detour_segment_57404) { route_detour_segment_body(ctx, 1); }
GUEST_ENTRY(0x57407, route_detour_segment_57407) { route_detour_segment_body(ctx, 1); }
GUEST_ENTRY(0x57413, route_detour_segment_57413) { route_detour_segment_body(ctx, 2); }
GUEST_ENTRY(0x57417, route_detour_segment_57417) { route_detour_segment_body(ctx, 3); }
// A decode inside step 7's arithmetic (x87 state unstated) and one of the fill bytes
// after the routine that joins nothing: not translated.
GUEST_UNTRANSLATED_ENTRY(0x572ee, route_detour_segment_572ee);
GUEST_UNTRANSLATED_ENTRY(0x5741e, route_detour_segment_5741e);

// this-call (route, i), ret 8: makes point i reachable. A visible point gets the actor's
// location as point i+1 (the route cut there); otherwise the route-following class's
// query names a guide actor toward the point, whose location goes in front of the actor's
// when it is out of reach. Routes of more than ten points are refused (i of 8 or more).
// The cycles spent are added to the level's +4388 (less 34). Frame: the guide word at
// [esp+0x10] under ebx, ebp, esi, edi; esi = the actor, ebx = the route, ebp = i,
// edi = the level's counter. Entry 1 (0x57442): eax = the level, esi, ebx and ebp loaded;
// entry 2 (0x5744d): the time-stamp read with the switch on; entry 3 (0x57453): eax = t0;
// entry 4 (0x57485): the visible case of step 2; entry 5 (0x57676): eax = t1 = 0.
namespace guest {
static void route_reach_point_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kGuide = 0x10;
    switch (entry) {
        case 1: goto counter_address;
        case 2: goto read_start;
        case 3: goto subtract_start;
        case 4: goto visible;
        case 5: goto add_end;
        default: break;
    }
    Push(ctx, ctx->ecx);  // the guide word
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = Stack(ctx, 0x18);
    ctx->ebp = Stack(ctx, 0x1c);
    ctx->eax = Read32(ctx->esi + kActorLevel);
counter_address:  // 0x57442
    ctx->edi = ctx->eax + kLevelCycles;
    ctx->eax = 0;
    if (Read32(kTimingSwitch) != 0) {
    read_start:  // 0x5744d
        ctx->eax = static_cast<uint32_t>(ReadGuestTimestamp(ctx));
    }
subtract_start:  // 0x57453
    Write32(ctx->edi, Read32(ctx->edi) - ctx->eax);
    Push(ctx, 1);
    PushPoint(ctx, RoutePoint(ctx->ebx, ctx->ebp));
    ctx->ecx = ctx->esi;
    Call(ctx, 0x57480, actor_point_reachable);
    if (ctx->eax != 0) {
    visible:  // 0x57485
        CopyPoint(RoutePoint(ctx->ebx, ctx->ebp + 1), ctx->esi + kActorLocation);
        Write32(RouteKind(ctx->ebx, ctx->ebp + 1), kKindStep);
        Write32(ctx->ebx + kRouteCount, ctx->ebp + 2);
        Write8(ctx->ebx + kRouteFlag, 1);
    } else if (S32(ctx->ebp) >= 8) {
        Write8(ctx->ebx + kRouteFlag, 0);
    } else {
        Push(ctx, 1);
        Push(ctx, ctx->esp + 4 + kGuide);
        Push(ctx, 0);
        PushPoint(ctx, RoutePoint(ctx->ebx, ctx->ebp));
        ctx->ecx = ctx->esi;
        Call(ctx, 0x57500, route_query_to_point);
        if (ctx->eax == 0) {
            Write8(ctx->ebx + kRouteFlag, 0);
        } else {
            const uint32_t guide = Stack(ctx, kGuide), g = guide + kActorLocation, a = ctx->esi + kActorLocation;
            const double dx = static_cast<double>(ReadF32(g)) - ReadF32(a);
            const double dy = static_cast<double>(ReadF32(g + 4)) - ReadF32(a + 4);
            Push(ctx, 0);
            WriteF32(ctx->esp, static_cast<float>(dx * dx + dy * dy));
            Call(ctx, 0x57550, math_sqrt);
            ctx->esp += 4;
            const double d = FpuPop(ctx);
            const double dz = static_cast<double>(ReadF32(g + 8)) - ReadF32(a + 8);
            const bool within =
                d <= static_cast<double>(ReadF32(ctx->esi + kActorRadius)) + ReadF32(kReachRadiusSlack) &&
                dz <= static_cast<double>(ReadF32(ctx->esi + kActorHeight)) + ReadF32(kReachHeightSlack);
            if (!within) {
                CopyPoint(RoutePoint(ctx->ebx, ctx->ebp + 1), g);
                Write32(RouteKind(ctx->ebx, ctx->ebp + 1), kKindGuide);
                CopyPoint(RoutePoint(ctx->ebx, ctx->ebp + 2), a);
                Write32(RouteKind(ctx->ebx, ctx->ebp + 2), kKindStep);
                Write32(ctx->ebx + kRouteCount, ctx->ebp + 3);
            }
            Write8(ctx->ebx + kRouteFlag, 1);
        }
    }
    ctx->eax = 0;
    if (Read32(kTimingSwitch) != 0) ctx->eax = static_cast<uint32_t>(ReadGuestTimestamp(ctx));
add_end:  // 0x57676
    Write32(ctx->edi, Read32(ctx->edi) + ctx->eax - 34);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x57430, route_reach_point) { route_reach_point_body(ctx, 0); }
GUEST_ENTRY(0x57442, route_reach_point_57442) { route_reach_point_body(ctx, 1); }
GUEST_ENTRY(0x5744d, route_reach_point_5744d) { route_reach_point_body(ctx, 2); }
GUEST_ENTRY(0x57453, route_reach_point_57453) { route_reach_point_body(ctx, 3); }
GUEST_ENTRY(0x57485, route_reach_point_57485) { route_reach_point_body(ctx, 4); }
GUEST_ENTRY(0x57676, route_reach_point_57676) { route_reach_point_body(ctx, 5); }
// A decode inside an instruction of the timing start that joins the routine at no
// stated point: not translated.
GUEST_UNTRANSLATED_ENTRY(0x57458, route_reach_point_57458);

// this-call (route, count at least 2), ret 4, under a guard frame: checks the way to the
// next point (i = count-2). A clear way leaves the route; a hidden guide or detour point
// restarts the route from its goal; a hidden goal is reached through route_reach_point;
// a blocked way gets a detour of depth 5 (for guide points and the goal only when bit 0
// of the actor's +1728 allows it). Locals: the result at [ebp-0x60], the extent at
// [ebp-0x34], the sight test at [ebp-0x28], the blocked byte at [ebp-0x24]; esi = the
// actor, edi = the route, ebx = i. Entry 1 (0x57787) is the first line check's call with
// its arguments pushed, ecx = the level and eax = its vtable.
namespace guest {
static void route_check_next_point_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kResult = 0x60, kExtent = 0x34, kVisible = 0x28, kBlocked = 0x24;
    if (entry == 1) goto first_line_check;
    GuardFrameEnter(ctx, 0x19c2d8, 0x54);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    ctx->ebx = Read32(ctx->edi + kRouteCount) - 2;
    CheckResultInitInline(ctx->ebp - kResult);
    Write32(ctx->ebp - kExtent, Read32(ctx->esi + kActorRadius));
    Write32(ctx->ebp - kExtent + 4, Read32(ctx->esi + kActorRadius));
    Write32(ctx->ebp - kExtent + 8, Read32(ctx->esi + kActorHeight));
    Write8(ctx->ebp - kBlocked, 0);
    Push(ctx, 1);
    PushPoint(ctx, RoutePoint(ctx->edi, ctx->ebx));
    ctx->ecx = ctx->esi;
    Call(ctx, 0x5775a, actor_point_reachable);
    Write32(ctx->ebp - kVisible, ctx->eax);
    if (ctx->eax != 0) {
        PushLineCheck(ctx, ctx->ebp - kResult, ctx->esi, RoutePoint(ctx->edi, ctx->ebx),
                      RoutePoint(ctx->edi, ctx->ebx + 1));
    first_line_check:  // 0x57787
        Call(ctx, 0x5778d, Read32(ctx->eax + 4 * kLineCheckSlot));
        if (static_cast<double>(ReadF32(ctx->ebp - kResult + kResultTime)) == ReadF64(kClearTime)) goto done;
        Write8(ctx->ebp - kBlocked, 1);
    }
    switch (Read32(RouteKind(ctx->edi, ctx->ebx))) {
        case kKindGuide:
            if (Read32(ctx->ebp - kVisible) == 0) goto start_afresh;
            goto permission;
        case kKindStep:
            if (Read32(ctx->ebp - kVisible) == 0) goto start_afresh;
            goto detour;
        case kKindGoal:
            if (Read32(ctx->ebp - kVisible) == 0) {
                CallThiscall(ctx, 0x577f0, route_reach_point, ctx->esi, ctx->edi, ctx->ebx);
                ctx->ebx = Read32(ctx->edi + kRouteCount) - 2;
                PushLineCheck(ctx, ctx->ebp - kResult, ctx->esi, RoutePoint(ctx->edi, ctx->ebx),
                              RoutePoint(ctx->edi, ctx->ebx + 1));
                Call(ctx, 0x57826, Read32(ctx->eax + 4 * kLineCheckSlot));
                Write8(ctx->ebp - kBlocked,
                       static_cast<double>(ReadF32(ctx->ebp - kResult + kResultTime)) != ReadF64(kClearTime));
            }
            goto permission;
        default:
            goto done;
    }
start_afresh:
    Write32(RouteKind(ctx->edi, 0), kKindGoal);
    Write8(ctx->edi + kRouteFlag, 1);
    CopyPoint(RoutePoint(ctx->edi, 1), ctx->esi + kActorLocation);
    Write32(RouteKind(ctx->edi, 1), kKindStep);
    Write32(ctx->edi + kRouteCount, 2);
    CallThiscall(ctx, 0x57878, route_check_next_point, ctx->esi, ctx->edi);
    goto done;
permission:
    if ((Read8(ctx->esi + kActorDetourBits) & 1) == 0) goto done;
detour:
    if (Read8(ctx->ebp - kBlocked) == 1)
        CallThiscall(ctx, 0x578b4, route_detour_segment, ctx->esi, ctx->edi, ctx->ebx, 5u);
done:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x57690, route_check_next_point) { route_check_next_point_body(ctx, 0); }
GUEST_ENTRY(0x57787, route_check_next_point_57787) { route_check_next_point_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x578e0, route_check_next_point_rethrow_funclet, -0x1c, -0x20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x578f4, route_check_next_point_unwind_funclet, 0x23d97c);
