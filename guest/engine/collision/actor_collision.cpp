// The actor's collision setters and its collision-state snapshot: the collision setter
// (behind the host's hook), the size setter, and the snapshot's take and apply. Every
// change that the level's grid hash depends on is bracketed by a removal before it and an
// insertion after it. The calls' return addresses are chosen inside each routine, in the
// order of its steps.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1bfb0, vector3_length_squared);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x6a0c0, vector3_is_nearly_zero);
GUEST_EXTERN(0x6a540, actor_set_collision);  // by this name a call reaches the host's hook
GUEST_EXTERN(0x6a620, actor_set_collision_size);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x6c300, cast_to_actor2044);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd3920, actor_movement_finish_step);

namespace guest {
namespace {
constexpr uint32_t kActorPackage = 0x230498;
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, kActorPackage};
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kActorPackage};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kActorPackage};

constexpr uint32_t kGuardLocals = 8;
constexpr uint32_t kObjectClass = 36;
constexpr uint32_t kActorLevel = 508, kActorBase = 536, kActorLocation = 620, kActorRotation = 632,
                   kActorRadius = 988, kActorHeight = 992, kActorCollisionFlags = 996, kActorFlags1012 = 1012;
constexpr uint32_t kLevelGridHash = 236;
constexpr uint32_t kGridAddSlot = 2, kGridRemoveSlot = 3;
constexpr uint32_t kCollisionBit = 1, kKeptBits = 0xFFFFFFCE;  // the setter's bits 0, 4 and 5 cleared

// The snapshot globals.
constexpr uint32_t kSnapLocation = 0x44804c, kSnapRotation = 0x448058, kSnapBase = 0x447f60,
                   kSnapRadius = 0x447f58, kSnapCollisionBit = 0x447f5c, kSnapHeight = 0x447f54,
                   kSnapActor2044Words = 0x448074;
constexpr uint32_t kActor2044Words = 1876;

// The level's grid hash, or 0.
uint32_t GridHashOf(uint32_t actor) { return Read32(Read32(actor + kActorLevel) + kLevelGridHash); }

// The grid hash's removal (slot 3) or insertion (slot 2) call for the actor, skipped when
// the level has no grid hash.
void GridCall(GuestContext* ctx, uint32_t return_address, uint32_t actor, uint32_t slot) {
    ctx->ecx = GridHashOf(actor);
    if (ctx->ecx != 0) CallThiscall(ctx, return_address, VirtualTarget(ctx->ecx, slot), ctx->ecx, actor);
}

// Whether the actor's class chain holds the class (registered and linked on demand).
bool ClassTest(GuestContext* ctx, uint32_t actor, const ClassRef& c, uint32_t return_address) {
    ClassGetInline(ctx, c, return_address);
    return ClassChainHolds(ctx, Read32(actor + kObjectClass), ctx->eax);
}
}  // namespace
}  // namespace guest

// ---- the setters and the snapshot's take ----

// this-call (flag A, flag B, flag C), ret 12: bits 0, 4 and 5 of the collision flags
// become bit 0 of A, B and C, the actor taken out of the grid hash before and entered
// again after when A is set. Reached through the host's hook.
GUEST_REPLACED(0x6a540, actor_set_collision) {
    GuardFrameEnter(ctx, 0x19d160, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if ((Read32(ctx->esi + kActorCollisionFlags) & kCollisionBit) != 0) GridCall(ctx, 0x6a58a, ctx->esi, kGridRemoveSlot);
    const uint32_t a = Read32(ctx->ebp + 8) & 1, b = Read32(ctx->ebp + 0xC) & 1, c = Read32(ctx->ebp + 0x10) & 1;
    Write32(ctx->esi + kActorCollisionFlags,
            (Read32(ctx->esi + kActorCollisionFlags) & kKeptBits) | a | (b << 4) | (c << 5));
    if (a != 0) GridCall(ctx, 0x6a5cb, ctx->esi, kGridAddSlot);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0x6a5e2, actor_set_collision_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6a5f6, actor_set_collision_unwind_funclet, 0x23ff78);

// this-call (radius, height), ret 8: stores both bit for bit, between a removal and an
// insertion while the collision bit is set.
GUEST_FUNCTION(0x6a620, actor_set_collision_size) {
    GuardFrameEnter(ctx, 0x19d170, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    if ((Read32(ctx->esi + kActorCollisionFlags) & kCollisionBit) != 0) GridCall(ctx, 0x6a664, ctx->esi, kGridRemoveSlot);
    Write32(ctx->esi + kActorRadius, Read32(ctx->ebp + 8));
    Write32(ctx->esi + kActorHeight, Read32(ctx->ebp + 0xC));
    if ((Read32(ctx->esi + kActorCollisionFlags) & kCollisionBit) != 0) GridCall(ctx, 0x6a698, ctx->esi, kGridAddSlot);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x6a6af, actor_set_collision_size_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6a6c3, actor_set_collision_size_unwind_funclet, 0x23ffa4);

// this-call, plain ret: records location, rotation, base, radius, collision bit, height
// (and an actor2044's three words) in the snapshot globals, then takes the actor out of
// the grid hash while its collision bit stays set.
GUEST_FUNCTION(0x6a270, actor_collision_snapshot_take) {
    GuardFrameEnter(ctx, 0x19d130, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    for (uint32_t i = 0; i < 3; ++i) {
        Write32(kSnapLocation + 4 * i, Read32(ctx->esi + kActorLocation + 4 * i));
        Write32(kSnapRotation + 4 * i, Read32(ctx->esi + kActorRotation + 4 * i));
    }
    Write32(kSnapBase, Read32(ctx->esi + kActorBase));
    Write32(kSnapRadius, Read32(ctx->esi + kActorRadius));
    Write32(kSnapCollisionBit, Read32(ctx->esi + kActorCollisionFlags) & kCollisionBit);
    Write32(kSnapHeight, Read32(ctx->esi + kActorHeight));
    if (ClassTest(ctx, ctx->esi, kActor2044, 0x6a31f))
        for (uint32_t i = 0; i < 3; ++i)
            Write32(kSnapActor2044Words + 4 * i, Read32(ctx->esi + kActor2044Words + 4 * i));
    if ((Read32(ctx->esi + kActorCollisionFlags) & kCollisionBit) != 0) GridCall(ctx, 0x6a37e, ctx->esi, kGridRemoveSlot);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x6a397, actor_collision_snapshot_take_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6a3ab, actor_collision_snapshot_take_unwind_funclet, 0x23fe78);

// ---- the snapshot's apply ----

namespace guest {
namespace {
// Float constants of the apply.
constexpr uint32_t kActor2044Scale = 0x240334, kSmoothLimit = 0x240330, kPartialLimit = 0x24032c,
                   kPartialFraction = 0x23d0b4, kFinishFactor = 0x240328, kProgressFactor = 0x240324,
                   kFollowUpFraction = 0x22f334;
constexpr uint32_t kBaseChangedEvent = 0x4485b0;
constexpr uint32_t kLevelRotationSlot = 35, kLevelLocationSlot = 36;

// Frame (chosen slots): [ebp-0x14] and [ebp-0x18] the guard's throw and catch slots, as in
// the smaller guarded routines (its funclets read them), [ebp-0x1c] the event's
// parameter block, [ebp-0x28] a vector (three f32) that is the length routine's this and
// then the destination of a location call, [ebp-0x54] the rotation call's 44-byte area,
// which nothing sets or reads here.
constexpr int32_t kEventParameter = -0x1c, kVector = -0x28, kRotationArea = -0x54;
constexpr uint32_t kApplyLocals = 0x48;

uint32_t FrameAt(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }

void Exchange(uint32_t a, uint32_t b) {
    const uint32_t swap = Read32(a);
    Write32(a, Read32(b));
    Write32(b, swap);
}

// Sends the target the base-changed event with a one-word parameter block.
void SendBaseChanged(GuestContext* ctx, uint32_t target, uint32_t parameter, uint32_t find_return,
                     uint32_t event_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, target, Read32(kBaseChangedEvent), 0u);
    Write32(FrameAt(ctx, kEventParameter), parameter);
    CallThiscall(ctx, event_return, VirtualTarget(target, 4), target, ctx->eax, FrameAt(ctx, kEventParameter), 0u);
}

// vector3_length_squared of (a - b) stored as three f32 in the frame's vector; the result
// as the x87 stack holds it.
double DistanceSquared(GuestContext* ctx, uint32_t return_address, const double a[3], const double b[3]) {
    for (uint32_t i = 0; i < 3; ++i) WriteF32(FrameAt(ctx, kVector) + 4 * i, static_cast<float>(a[i] - b[i]));
    CallThiscall(ctx, return_address, vector3_length_squared, FrameAt(ctx, kVector));
    return FpuPop(ctx);
}

// The frame's vector = from + (to - from) x fraction, per component; the product and the
// sum each taken as an f32, the difference stored nowhere.
void PartWay(GuestContext* ctx, const double from[3], const double to[3], uint32_t fraction) {
    for (uint32_t i = 0; i < 3; ++i) {
        const double e = to[i] - from[i];
        // tree-check f32-rounding-unstored: each product and each sum taken as an f32
        const float step = static_cast<float>(e * ReadF32(fraction));
        WriteF32(FrameAt(ctx, kVector) + 4 * i, static_cast<float>(from[i] + step));
    }
}

void ReadLocation(uint32_t at, double v[3]) {
    for (uint32_t i = 0; i < 3; ++i) v[i] = ReadF32(at + 4 * i);
}

// actor_collision_snapshot_apply from entry 0 or from 0x6cc10 (the location call): esi =
// the actor, ecx = its level, the call's six arguments pushed.
void actor_collision_snapshot_apply_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto location_call_made;
    GuardFrameEnter(ctx, 0x19d260, kApplyLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    // 1. The actor takes the recorded state; the snapshot keeps the target values.
    for (uint32_t i = 0; i < 3; ++i) {
        Exchange(ctx->esi + kActorLocation + 4 * i, kSnapLocation + 4 * i);
        Exchange(ctx->esi + kActorRotation + 4 * i, kSnapRotation + 4 * i);
    }
    Exchange(ctx->esi + kActorBase, kSnapBase);
    {
        const uint32_t flags = Read32(ctx->esi + kActorCollisionFlags);
        Write32(ctx->esi + kActorCollisionFlags, (flags & ~kCollisionBit) | (Read32(kSnapCollisionBit) & kCollisionBit));
        Write32(kSnapCollisionBit, flags & kCollisionBit);
    }
    Exchange(ctx->esi + kActorRadius, kSnapRadius);
    Exchange(ctx->esi + kActorHeight, kSnapHeight);
    // 2. Back into the grid hash with the recorded collision bit.
    if ((Read32(ctx->esi + kActorCollisionFlags) & kCollisionBit) != 0) GridCall(ctx, 0x6c74b, ctx->esi, kGridAddSlot);
    // 3. An actor2044 whose three words changed takes them over and movement mode 9.
    if (ClassTest(ctx, ctx->esi, kActor2044, 0x6c766)) {
        CallCdecl(ctx, 0x6c785, cast_to_actor2044, ctx->esi);
        ctx->edi = ctx->eax;
        bool changed = false;
        for (uint32_t i = 0; i < 3; ++i)
            if (!(ReadF32(kSnapActor2044Words + 4 * i) == ReadF32(ctx->edi + kActor2044Words + 4 * i))) changed = true;
        if (changed) {
            for (uint32_t i = 0; i < 3; ++i) {
                Write32(ctx->edi + 1756 + 4 * i, Read32(ctx->edi + 1852 + 4 * i));
                Write32(ctx->edi + 1804 + 4 * i, Read32(ctx->edi + 1864 + 4 * i));
            }
            for (uint32_t i = 0; i < 2; ++i)
                WriteF32(ctx->edi + 1052 + 4 * i, static_cast<float>(static_cast<double>(ReadF32(ctx->edi + 1876 + 4 * i)) *
                                                                    ReadF32(kActor2044Scale)));
            FldF32(ctx, ctx->edi + 1884);
            Call(ctx, 0x6c82f, crt_ftol);
            Write32(ctx->edi + 1192, ctx->eax & 0xFF);
            Write32(ctx->edi + 1196, Sar<uint32_t>(ctx->eax, 8));
            CallThiscall(ctx, 0x6c85a, actor_set_movement_mode, ctx->edi, 9u, 0u);
            Write32(ctx->edi + kActorFlags1012, Read32(ctx->edi + kActorFlags1012) | 0x80);
        }
    }
    // 4. An actor3428_b copies two words.
    if (ClassTest(ctx, ctx->esi, kActor3428B, 0x6c876)) {
        CallCdecl(ctx, 0x6c88d, cast_to_actor3428_b, ctx->esi);
        Write32(ctx->eax + 1344, Read32(ctx->eax + 3344));
        Write32(ctx->eax + 1348, Read32(ctx->eax + 3348));
    }
    // 5. Location: to the target at once, or smoothed for an actor2148_b in mode 2 that
    // still moves.
    {
        double here[3], target[3];
        ReadLocation(ctx->esi + kActorLocation, here);
        ReadLocation(kSnapLocation, target);
        if (here[0] == target[0] && here[1] == target[1] && here[2] == target[2]) goto rotation;
        for (uint32_t i = 0; i < 3; ++i) Write32(FrameAt(ctx, kVector) + 4 * i, Read32(kSnapLocation + 4 * i));
        if (!ClassTest(ctx, ctx->esi, kActor2148B, 0x6c8f6) || Read8(ctx->esi + 453) != 2) goto location_call;
        CallThiscall(ctx, 0x6c92a, vector3_is_nearly_zero, ctx->esi + 684);
        if (ctx->eax != 0) goto location_call;
        const double dx = here[0] - target[0], dy = here[1] - target[1], dz = here[2] - target[2];
        if (!(dx * dx + dy * dy + dz * dz < ReadF32(kSmoothLimit))) goto location_call;  // the vector holds T
        // tree-check f32-rounding-unstored: q is held as a 32-bit float from here on
        const float q = static_cast<float>(DistanceSquared(ctx, 0x6ca20, here, target));  // kept across the calls
        if (!(q > ReadF32(kPartialLimit))) {
            PartWay(ctx, here, target, kPartialFraction);
            goto location_call;
        }
        // The step vector e x k2, built in the frame's vector and passed by value: each
        // component an f32, the difference e = T - L stored nowhere.
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(FrameAt(ctx, kVector) + 4 * i, static_cast<float>((target[i] - here[i]) * ReadF32(kFinishFactor)));
        CallThiscall(ctx, 0x6caf1, actor_movement_finish_step, ctx->esi, Read32(FrameAt(ctx, kVector)),
                     Read32(FrameAt(ctx, kVector) + 4), Read32(FrameAt(ctx, kVector) + 8));
        double moved[3];
        ReadLocation(ctx->esi + kActorLocation, moved);
        const double q_moved = DistanceSquared(ctx, 0x6cb1c, moved, target);  // compared as returned
        if (!(static_cast<double>(ReadF32(kProgressFactor)) * q < q_moved)) goto rotation;
        PartWay(ctx, moved, target, kFollowUpFraction);
    }
location_call:
    // The level's location call: (actor, the frame's vector, 0, 1).
    PushArgs(ctx, ctx->esi, Read32(FrameAt(ctx, kVector)), Read32(FrameAt(ctx, kVector) + 4),
             Read32(FrameAt(ctx, kVector) + 8), 0u, 1u);
    ctx->ecx = Read32(ctx->esi + kActorLevel);
location_call_made:
    Call(ctx, 0x6cc18, VirtualTarget(ctx->ecx, kLevelLocationSlot));
rotation:
    // 6. Rotation: one call with the three target words when any differs.
    for (uint32_t i = 0; i < 3; ++i) {
        if (Read32(ctx->esi + kActorRotation + 4 * i) == Read32(kSnapRotation + 4 * i)) continue;
        ctx->ecx = Read32(ctx->esi + kActorLevel);
        CallThiscall(ctx, 0x6ccb5, VirtualTarget(ctx->ecx, kLevelRotationSlot), ctx->ecx, ctx->esi, 0u, 0u, 0u,
                     Read32(kSnapRotation), Read32(kSnapRotation + 4), Read32(kSnapRotation + 8),
                     FrameAt(ctx, kRotationArea), 0u, 0u, 0u, 1u, 0u);
        break;
    }
    // 7. Size, compared as floats.
    if (!(ReadF32(ctx->esi + kActorRadius) == ReadF32(kSnapRadius)) ||
        !(ReadF32(ctx->esi + kActorHeight) == ReadF32(kSnapHeight)))
        CallThiscall(ctx, 0x6cce4, actor_set_collision_size, ctx->esi, Read32(kSnapRadius), Read32(kSnapHeight));
    // 8. The collision bit, bits 4 and 5 kept.
    {
        const uint32_t flags = Read32(ctx->esi + kActorCollisionFlags);
        if ((flags & kCollisionBit) != Read32(kSnapCollisionBit))
            CallThiscall(ctx, 0x6cd16, actor_set_collision, ctx->esi, Read32(kSnapCollisionBit), (flags >> 4) & 1,
                         (flags >> 5) & 1);
    }
    // 9. Base: the events, then the link change.
    ctx->edi = Read32(kSnapBase);
    if (ctx->edi != Read32(ctx->esi + kActorBase)) {
        SendBaseChanged(ctx, ctx->esi, ctx->edi, 0x6cd38, 0x6cd4c);
        if (ctx->edi != 0) SendBaseChanged(ctx, ctx->edi, ctx->esi, 0x6cd62, 0x6cd70);
        CallThiscall(ctx, 0x6cd80, actor_set_base, ctx->esi, ctx->edi, 1u);
    }
    Write32(ctx->esi + kActorFlags1012, Read32(ctx->esi + kActorFlags1012) & ~0x100u);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: the second half of the snapshot pair. The actor and the snapshot
// exchange their values, the actor goes back into the grid hash and is then moved to each
// target value through the level's calls, the size setter, the collision setter and the
// base change.
GUEST_FUNCTION(0x6c650, actor_collision_snapshot_apply) { actor_collision_snapshot_apply_body(ctx, 0); }
// Inside an instruction of the squared distance; no state to enter with.
GUEST_UNTRANSLATED_ENTRY(0x6c9bd, actor_collision_snapshot_apply_6c9bd);
// Begins inside the instruction before the location call and runs on from the call; read as
// the call itself: esi = the actor, ecx = its level, the six arguments pushed.
GUEST_ENTRY(0x6cc10, actor_collision_snapshot_apply_6cc10) { actor_collision_snapshot_apply_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6cd98, actor_collision_snapshot_apply_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6cdac, actor_collision_snapshot_apply_unwind_funclet, 0x2402f4);
