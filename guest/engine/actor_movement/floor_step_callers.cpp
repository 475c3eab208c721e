// The two routines that hand a step to the floor sub-step movement: the pending offset
// step (one step of the offset stored in the actor, at most rate x time) and following a
// tracked delta (the change of a tracked point, with a push of a nearby actor in mode 16).
// Both send an event instead of moving while the actor's +548 is 0, with a log line for
// three actor classes in sub-mode 4.
// Both keep esi = the actor. Chosen where the description gives none: the pending offset
// step's return addresses (its event branch at the offsets from its entry that the tracked
// delta's has; 0xe22e1 and 0xe2322 for the root and the normalisation; 0xe23b3 and 0xe23c6
// after the entry at 0xe2385) and both routines' rethrow slots (ebp-0x18 caught,
// ebp-0x14 thrown, the value through eax and the address through ecx).
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x500b0, class_get_actor2148_b);
GUEST_EXTERN(0x72900, class_register_actor1304);
GUEST_EXTERN(0x74960, class_link_actor1304);
GUEST_EXTERN(0x78730, class_get_actor1116);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd3920, actor_movement_finish_step);
GUEST_EXTERN(0xdef90, movement_floor_substeps);

using namespace guest::movement;

namespace guest {
namespace {
constexpr uint32_t kActorLinked160 = 160, kActorTracked = 436, kActorTrackedBefore = 660;
constexpr uint32_t kActorSkipPush = 1992, kActorPushed = 1996;
constexpr uint32_t kActorPendingOffset = 2000, kActorPendingRate = 2012;
constexpr uint32_t kActor1304Class = 0x447fbc, kGamePackage = 0x230498, kNameArray = 0x381030,
                   kLogDevice = 0x296190, kEvent4485F8 = 0x4485f8;
constexpr uint32_t kOffsetThreshold = 0x23e300;   // double
constexpr uint32_t kPushReach = 0x23d978, kPushFactor = 0x2504a0;


// The frames: the guard's slots, then the locals.
constexpr uint32_t kOffsetLength = 0x1c, kOffsetDirection = 0x28, kOffsetStep = 0x34, kOffsetLocals = kOffsetStep - 0xc;
constexpr uint32_t kTrackedDelta = 0x24, kTrackedApart = 0x30, kTrackedLocals = kTrackedApart - 0xc;

// The event branch of both routines: the log line for sub-mode 4 and three classes, then
// the event of 0x4485f8. Its calls return at the same offsets from each routine's entry.
void NoMoveEvent(GuestContext* ctx, uint32_t entry, uint32_t log_format) {
    const uint32_t actor = ctx->esi;
    if (Read8(actor + kActorSubMode) == 4) {
        if (Read32(kActor1304Class) == 0) {
            CallCdecl(ctx, entry + 0x67, class_register_actor1304, kGamePackage);
            Write32(kActor1304Class, ctx->eax);
            Call(ctx, entry + 0x74, class_link_actor1304);
        }
        CallThiscall(ctx, entry + 0x81, class_is_a, actor, Read32(kActor1304Class));
        if (ctx->eax == 0) {
            Call(ctx, entry + 0x8a, class_get_actor1116);
            CallThiscall(ctx, entry + 0x92, class_is_a, actor, ctx->eax);
        }
        if (ctx->eax == 0) {
            Call(ctx, entry + 0x9b, class_get_actor2148_b);
            CallThiscall(ctx, entry + 0xa3, class_is_a, actor, ctx->eax);
        }
        if (ctx->eax != 0)
            CallCdecl(ctx, entry + 0xc8, output_device_logf, Read32(kLogDevice), log_format,
                      Read32(Read32(kNameArray) + 4 * Read32(actor + 32)) + 12);
    }
    CallThiscall(ctx, entry + 0xdb, object_find_function_checked, actor, Read32(kEvent4485F8), 0u);
    CallThiscall(ctx, entry + 0xe7, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, 0u, 0u);
}
bool NoSpecials(uint32_t actor) {
    return Read32(actor + kActorSpecial772) == 0 && Read32(actor + kActorSpecial780) == 0;
}
}  // namespace
}  // namespace guest

// this-call (time step), ret 4.
GUEST_FUNCTION(0xe21c0, movement_pending_offset_step) {
    GuardFrameEnter(ctx, 0x1a27e0, kOffsetLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t actor = ctx->esi, offset = actor + kActorPendingOffset;
    const uint32_t direction = ctx->ebp - kOffsetDirection, step = ctx->ebp - kOffsetStep;
    if (NoSpecials(actor)) goto leave;
    if (Read8(actor + kActorMovesThisFrame) == 0) {
        NoMoveEvent(ctx, 0xe21c0, 0x250528);
        goto leave;
    }
    Write32(offset + 8, 0);
    {
        const double x = Float(offset), y = Float(offset + 4), z = Float(offset + 8);
        CallCdecl(ctx, 0xe22e1, math_sqrt, F32Word(static_cast<float>(x * x + y * y + z * z)));
        WriteF32(ctx->ebp - kOffsetLength, static_cast<float>(FpuPop(ctx)));
    }
    {
        const double length = Float(ctx->ebp - kOffsetLength);
        if (length <= ReadF64(kOffsetThreshold)) goto leave;
        // At most rate x time; an unordered comparison keeps the product, which is stored
        // nowhere (the step vector is).
        double taken = Float(ctx->ebp + 8) * Float(actor + kActorPendingRate);
        if (taken >= length) taken = length;
        CallThiscall(ctx, 0xe2322, vector3_length_normalize, offset, direction);
        for (uint32_t i = 0; i < 12; i += 4) {
            WriteF32(step + i, static_cast<float>(Float(direction + i) * taken));
            WriteF32(offset + i, static_cast<float>(Float(offset + i) - Float(step + i)));
        }
    }
    {
        const uint32_t mode = Read8(actor + kActorMode);
        if (mode == 2 || mode == 4 || mode == 16 || mode == 15) goto leave;
    }
    if ((Read32(actor + kActorStateFlags) & 0x400) != 0) goto leave;
    CallThiscall(ctx, 0xe23b3, actor_set_movement_mode, actor, 1u, 0u);
    CallThiscall(ctx, 0xe23c6, movement_floor_substeps, actor, Read32(step), Read32(step + 4), Read32(step + 8),
                 Read32(ctx->ebp + 8));
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
// Decoded from inside the mode-4 test's jump; nothing reaches it. Its two leading byte
// additions write through registers the description does not name, so it stops the
// program rather than guess them.
GUEST_ENTRY(0xe2385, movement_pending_offset_step_e2385) { FailUnreachable(ctx, 0xe2385); }
GUEST_RETHROW_FUNCLET(0xe23da, movement_pending_offset_step_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe23ee, movement_pending_offset_step_unwind_funclet, 0x2504f0);

// this-call (time step, iteration count; the count is not read), ret 8.
GUEST_FUNCTION(0xe1e90, movement_follow_tracked_delta) {
    GuardFrameEnter(ctx, 0x1a27d0, kTrackedLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t actor = ctx->esi, delta = ctx->ebp - kTrackedDelta, apart = ctx->ebp - kTrackedApart;
    const uint32_t time = Read32(ctx->ebp + 8);
    if (NoSpecials(actor)) goto leave;
    if (Read8(actor + kActorMovesThisFrame) == 0) {
        NoMoveEvent(ctx, 0xe1e90, 0x2504a8);
        goto leave;
    }
    for (uint32_t i = 0; i < 12; i += 4) {
        WriteF32(delta + i, static_cast<float>(Float(actor + kActorTracked + i) - Float(actor + kActorTrackedBefore + i)));
        Write32(actor + kActorTrackedBefore + i, Read32(actor + kActorTracked + i));
    }
    if ((Read8(actor + kActorFlagByte394) & 1) != 0 && Read8(actor + kActorMode) == 16) {
        const uint32_t linked = Read32(actor + kActorLinked160);
        if (linked != 0 && Read8(linked + 81) == 0) {
            CallThiscall(ctx, 0xe2022, actor_set_movement_mode, actor, 1u, 0u);
            goto leave;
        }
        if (Read32(actor + kActorSkipPush) != 0) {
            Write32(actor + kActorSkipPush, 0);
            Write32(delta, 0);
        } else if (const uint32_t other = Read32(actor + kActorPushed); other != 0) {
            CallThiscall(ctx, 0xe206b, vector3_sub, actor + kActorLocation, apart, other + kActorLocation);
            Write32(apart + 8, 0);
            CallThiscall(ctx, 0xe207a, vector3_length, apart);
            // tree-check f32-rounding-unstored: dist = the length of (A's location - O's location), as f32
            const double dist = static_cast<float>(FpuPop(ctx));
            // tree-check f32-rounding-unstored: radii, the sum of O's +988 and A's +988, as f32
            const double radii = static_cast<float>(Float(other + kActorRadius) + Float(actor + kActorRadius));
            const uint32_t other_mode = Read8(other + kActorMode);
            if (dist <= radii + Float(kPushReach) && other_mode != 2 && other_mode != 4 &&
                (Read32(other + kActorStateFlags) & 0x400) == 0) {
                const double k = Float(kPushFactor);
                CallThiscall(ctx, 0xe20ff, movement_floor_substeps, other, F32Word(static_cast<float>(Float(delta) * k)),
                             F32Word(static_cast<float>(Float(delta + 4) * k)), 0u, time);
            }
            if (dist <= radii) Write32(delta, 0);   // touching: no way on along x
        }
    }
    // The push may have changed the mode or the flag.
    if (Read8(actor + kActorMode) == 16 && (Read8(actor + kActorFlagByte394) & 1) != 0)
        CallThiscall(ctx, 0xe2145, movement_floor_substeps, actor, Read32(delta), Read32(delta + 4),
                     Read32(delta + 8), time);
    else
        CallThiscall(ctx, 0xe2175, actor_movement_finish_step, actor, Read32(delta), Read32(delta + 4),
                     Read32(delta + 8));
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0xe2188, movement_follow_tracked_delta_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe219c, movement_follow_tracked_delta_unwind_funclet, 0x250474);
