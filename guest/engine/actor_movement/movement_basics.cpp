// Actor movement basics: the script-event thunks, the class getter of actor1140, the
// movement-step native, the base probe, the angle turn step, the bounding-object query,
// the restore and relaxation of the vertical offset, and the movement-mode setter with
// its native.
// Return addresses are chosen inside each routine where no layout is known, in the order
// of its calls. The guarded routines keep esi = the actor; the mode setter keeps edi =
// the old mode and ebx = the request. Their rethrow funclets' catch and throw slots
// (ebp-0x18 and ebp-0x14, the value through eax and the address through ecx) are chosen
// too: each frame keeps them free above its locals.
#include "guest/engine/actor_movement/movement_fields.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x6aae0, actor_set_base);
GUEST_EXTERN(0x11e50, class_member_1240_get_checked);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x73080, class_register_actor1140);
GUEST_EXTERN(0x79930, class_link_actor1140);
GUEST_EXTERN(0xd0b80, actor_radius_height_probe);

using namespace guest::movement;

namespace guest {
namespace {
// The event-name globals.
constexpr uint32_t kEvent448670 = 0x448670, kEvent4485E4 = 0x4485e4, kEvent4485F4 = 0x4485f4,
                   kEvent448658 = 0x448658, kEvent448624 = 0x448624, kEvent448638 = 0x448638;
constexpr ClassRef kActor1140{0x447fe4, 0x73080, 0x79930, 0xd0a40, kGamePackage};

// Image constants: the probe's drop, the grid of the step native, the mode setter's
// two extra depths.
constexpr uint32_t kProbeDrop = 0x23d974, kGridScale = 0x23d978, kGridStep = 0x246a64;
constexpr uint32_t kMeasureDepth = 0x23e390, kLandingDepth = 0x24fefc;
constexpr uint32_t kNoHeight = 0xc47a0000;   // -1000.0, a code immediate

// The assertion of the class defaults' consistency.
constexpr uint32_t kDefaultsExpression = 0x229bfc, kDefaultsFile = 0x229c20, kDefaultsLine = 491;

// Runs the actor's script event named by the global: the function looked up, then the
// actor's event slot with (function, block, 0). The function is passed even when 0.
void SendEvent(GuestContext* ctx, uint32_t actor, uint32_t name_global, uint32_t block, uint32_t find_return,
               uint32_t event_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, actor, Read32(name_global), 0u);
    CallThiscall(ctx, event_return, VirtualTarget(actor, kActorEventSlot), actor, ctx->eax, block, 0u);
}

// The event thunks without a parameter: this-call, plain ret. Their calls return at
// +0x10 and +0x1c.
void EventThunk(GuestContext* ctx, uint32_t entry, uint32_t name_global) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SendEvent(ctx, ctx->esi, name_global, 0, entry + 0x10, entry + 0x1c);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// The event thunks with a (vector, actor) block: the four argument words copied into a
// 16-byte block on the stack; this-call, ret 16.
void VectorActorEventThunk(GuestContext* ctx, uint32_t entry, uint32_t name_global) {
    ctx->esp -= 16;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t block = ctx->esp + 4;
    for (uint32_t i = 0; i < 16; i += 4) Write32(block + i, Stack(ctx, 0x18 + i));
    SendEvent(ctx, ctx->esi, name_global, block, entry + 0x30, entry + 0x3c);
    ctx->esi = Pop(ctx);
    ctx->esp += 16;
    Ret(ctx, 16);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Event thunks, class getter and the movement-step native

// this-call (value), ret 4: the event gets the address of its own argument slot as its block.
GUEST_FUNCTION(0xd09d0, actor_event_448670_call) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SendEvent(ctx, ctx->esi, kEvent448670, ctx->esp + 8, 0xd09e8, 0xd09f5);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0xd0a00, actor_event_4485e4_call) { EventThunk(ctx, 0xd0a00, kEvent4485E4); }
GUEST_FUNCTION(0xd0a20, actor_event_4485f4_call) { EventThunk(ctx, 0xd0a20, kEvent4485F4); }
// The lazy getter of the same shape as every class getter: returns at +0x13 and +0x20.
GUEST_FUNCTION(0xd0a40, class_get_actor1140) { ClassGetter(ctx, kActor1140, 0xd0a53, 0xd0a60); }
GUEST_FUNCTION(0xd0a70, actor_event_448658_call) { EventThunk(ctx, 0xd0a70, kEvent448658); }

// Script native, this-call (frame, result), ret 8: one 4-byte parameter; the acceleration
// is snapped to the grid, and an actor with a movement mode runs its movement slot with
// the parameter. The result slot is not written.
GUEST_FUNCTION(0xd0a90, actor_movement_step_native) {
    Push(ctx, 0);   // the parameter
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);   // the script frame
    ScriptFrameStep(ctx, ctx->edi, ctx->esp + 8, Read32(ctx->edi + 8), 0xd0ab4);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);   // the end-of-parameters code
    const double scale = ReadF32(kGridScale), step = ReadF32(kGridStep);
    for (uint32_t axis = 0; axis < 12; axis += 4) {
        const uint32_t field = ctx->esi + kActorAcceleration + axis;
        // tree-check f32-rounding-unstored: the component times s, rounded to a 32-bit float
        const float scaled = static_cast<float>(ReadF32(field) * scale);
        const int32_t cell = S32(FpuToInt32(ctx, scaled));
        WriteF32(field, static_cast<float>(static_cast<double>(cell) * step));
    }
    if (Read8(ctx->esi + kActorMode) != 0)
        CallThiscall(ctx, 0xd0b6c, VirtualTarget(ctx->esi, kActorMovementSlot), ctx->esi, Stack(ctx, 8));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 8);
}

// ---------------------------------------------------------------------------
// Base probe

namespace guest {
namespace {
// The frame below the guard's slots: the end point, then the check result.
constexpr uint32_t kProbeEnd = 0x24, kProbeResult = kProbeEnd + kCheckResultBytes, kProbeLocals = kProbeResult - 0xc;
}  // namespace
}  // namespace guest

// this-call, no arguments, plain ret: the collision cylinder swept straight down; what
// it hits (or nothing) becomes the base, unless it is the base already.
GUEST_FUNCTION(0xd0b80, actor_radius_height_probe) {
    GuardFrameEnter(ctx, 0x1a25d0, kProbeLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi, end = ctx->ebp - kProbeEnd, result = ctx->ebp - kProbeResult;
    const uint32_t radius = Read32(actor + kActorRadius);
    const uint32_t extent[3] = {radius, radius, Read32(actor + kActorHeight)};
    CheckResultClear(result);
    Write32(end, Read32(actor + kActorLocation));
    Write32(end + 4, Read32(actor + kActorLocation + 4));
    WriteF32(end + 8, static_cast<float>(static_cast<double>(ReadF32(actor + kActorLocation + 8)) -
                                         static_cast<double>(ReadF32(kProbeDrop))));
    LevelLineCheck(ctx, actor, actor, result, end, 0x114, extent, 0xd0c2e);
    const uint32_t hit = Read32(result + kCheckActor);
    if (hit != Read32(actor + kActorBase)) CallThiscall(ctx, 0xd0c45, actor_set_base, actor, hit, 1u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0xd0c6d, actor_radius_height_probe_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd0c81, actor_radius_height_probe_unwind_funclet, 0x24fd70);

// ---------------------------------------------------------------------------
// Angle turn step

// this-call (current, desired, step), ret 12: eax = the new angle in 0..0xFFFF. The
// angles count 0x10000 to a turn; the step's magnitude is formed with wraparound and the
// comparisons are signed, as the guest negates and compares.
GUEST_FUNCTION(0xd0ca0, actor_turn_angle) {
    const int32_t c = S32(Arg(ctx, 0) & 0xFFFF), d = S32(Arg(ctx, 1) & 0xFFFF), r = S32(Arg(ctx, 2));
    const int32_t a = S32(r < 0 ? 0u - Arg(ctx, 2) : Arg(ctx, 2));
    auto up = [c](int32_t by) { return (static_cast<uint32_t>(c) + static_cast<uint32_t>(by)) & 0xFFFF; };
    auto down = [c](int32_t by) { return (static_cast<uint32_t>(c) - static_cast<uint32_t>(by)) & 0xFFFF; };
    auto less = [](int32_t x, int32_t y) { return x < y ? x : y; };
    uint32_t angle = static_cast<uint32_t>(c);
    if (r != 0) {
        const uint32_t flags = Read32(ctx->ecx + kActorMoveFlags) & 0x60;
        if (flags == 0x20) {
            angle = up(r);   // free spin
        } else if (flags == 0x60) {   // only in the step's direction
            if (r > 0) {
                angle = up(less(r, c <= d ? d - c : d + 0x10000 - c));
            } else {
                angle = down(less(a, c >= d ? c - d : c + 0x10000 - d));
            }
        } else if (flags == 0x40) {   // the shortest way round
            if (c > d) {
                angle = c - d < 0x8000 ? down(less(c - d, a)) : up(less(d + 0x10000 - c, a));
            } else {
                angle = d - c < 0x8000 ? up(less(d - c, a)) : down(less(c + 0x10000 - d, a));
            }
        }
    }
    ctx->eax = angle;
    return Ret(ctx, 12);
}

// ---------------------------------------------------------------------------
// The bounding object's point test

namespace guest {
namespace {
constexpr uint32_t kNotifyResult = 0x18 + kCheckResultBytes, kNotifyLocals = kNotifyResult - 0xc;
}  // namespace
}  // namespace guest

// this-call (point by value), ret 12: eax = 1 when the object at +820 reports the point
// blocked (its test returned 0), else 0; 0 without an object.
GUEST_FUNCTION(0xd2810, actor_attached820_notify) {
    GuardFrameEnter(ctx, 0x1a2640, kNotifyLocals);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    const uint32_t bounding = Read32(ctx->esi + kActorBounding);
    if (bounding == 0) {
        ctx->eax = 0;
    } else {
        const uint32_t result = ctx->ebp - kNotifyResult, point = ctx->ebp + 8;
        CheckResultClear(result);
        CallThiscall(ctx, 0xd28d0, VirtualTarget(bounding, kBoundingPointSlot), bounding, result, ctx->esi,
                     Read32(point), Read32(point + 4), Read32(point + 8), 0u, 0u, 0u, 0u);
        ctx->eax = ctx->eax == 0 ? 1 : 0;
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
GUEST_RETHROW_FUNCLET(0xd2900, actor_attached820_notify_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd2914, actor_attached820_notify_unwind_funclet, 0x24fea8);

// ---------------------------------------------------------------------------
// Events with a (vector, actor) block

// this-call (vector by value, actor), ret 16.
GUEST_FUNCTION(0xd2930, actor_event_448638_call) { VectorActorEventThunk(ctx, 0xd2930, kEvent448638); }
GUEST_FUNCTION(0xd2980, actor_event_448624_call) { VectorActorEventThunk(ctx, 0xd2980, kEvent448624); }

// ---------------------------------------------------------------------------
// Restore and relaxation of the vertical offset

// this-call (a vector by value, not read), ret 12: with +448 bit 0x40 set, the bit is
// cleared and +848 restored from the class default.
GUEST_FUNCTION(0xd29d0, actor_flag40_update_links) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t flags = Read32(ctx->esi + kActorStateFlags);
    if ((flags & 0x40) != 0) {
        Write32(ctx->esi + kActorStateFlags, flags & ~0x40u);
        const uint32_t klass = Read32(ctx->esi + kActorClass);
        CallThiscall(ctx, 0xd29f5, VirtualTarget(klass, kClassDefaultsCheckSlot), klass);
        if (ctx->eax != Read32(klass + kClassDefaultsCheck))
            CallCdecl(ctx, 0xd2a0e, guest_assert_fail, kDefaultsExpression, kDefaultsFile, kDefaultsLine);
        const uint32_t defaults = Read32(Read32(ctx->esi + kActorClass) + kClassDefaults);
        Write32(ctx->esi + kActorOffsetZ, Read32(defaults + kActorOffsetZ));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}

// this-call (time step), ret 4: +848 moves towards default + eps, at +1096 from below and
// +1100 from above, and never passes it.
GUEST_FUNCTION(0xd2dd0, actor_offset_z_relax_to_default) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi;
    if ((Read32(actor + kActorMoveFlags2) & 0x200) != 0 && (Read32(actor + kActorFlags) & 0x8000000) != 0 &&
        (Read8(actor + kActorNoOffsetAdjust) & 1) == 0) {
        CallThiscall(ctx, 0xd2e05, class_member_1240_get_checked, Read32(actor + kActorClass));
        const double def = ReadF32(ctx->eax + kActorOffsetZ), eps = ReadF32(kZeroPoint);
        const double dt = ReadF32(ctx->esp + 8);
        const double diff = ReadF32(actor + kActorOffsetZ) - def;
        double v;
        if (diff < eps) {
            v = diff + dt * ReadF32(actor + kActorOffsetRiseRate);
            if (!(v <= eps)) v = eps;
        } else {   // also unordered
            v = diff - dt * ReadF32(actor + kActorOffsetFallRate);
            if (v < eps) v = eps;
        }
        WriteF32(actor + kActorOffsetZ, static_cast<float>(def + v));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// The movement-mode setter

namespace guest {
namespace {
// The frame below the guard's slots: the end point, then the check result.
constexpr uint32_t kModeEnd = 0x24, kModeResult = kModeEnd + kCheckResultBytes, kModeLocals = kModeResult - 0xc;
constexpr uint32_t kModeRequest = 8, kModeBase = 12;

// The check straight down from the location by the collision height plus `depth`, flags
// 4, a line; its result stays in the frame for CheckTime and the hit's z.
void CheckBelow(GuestContext* ctx, uint32_t depth, uint32_t ret) {
    const uint32_t actor = ctx->esi, end = ctx->ebp - kModeEnd, result = ctx->ebp - kModeResult;
    Write32(end, Read32(actor + kActorLocation));
    Write32(end + 4, Read32(actor + kActorLocation + 4));
    WriteF32(end + 8, static_cast<float>(static_cast<double>(ReadF32(actor + kActorLocation + 8)) -
                                         (static_cast<double>(ReadF32(actor + kActorHeight)) +
                                          static_cast<double>(ReadF32(depth)))));
    CheckResultClear(result);
    const uint32_t line[3] = {0, 0, 0};
    LevelLineCheck(ctx, actor, actor, result, end, 4, line, ret);
}
double CheckTime(GuestContext* ctx) { return ReadF32(ctx->ebp - kModeResult + kCheckTime); }
bool BaseFollowsMode(uint32_t mode) {
    return mode == 0 || mode == 1 || mode == 5 || mode == 7 || mode == 10 || mode == 16;
}
}  // namespace
}  // namespace guest

// this-call (mode, base actor or 0), ret 8. Argument 2 is an actor address (0: the base
// is chosen by the downward probe). Steps 1 and 2 run before the test for the current mode.
GUEST_FUNCTION(0xd2a30, actor_set_movement_mode) {
    GuardFrameEnter(ctx, 0x1a2650, kModeLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t actor = ctx->esi;
    ctx->edi = Read8(actor + kActorMode);
    ctx->ebx = Read8(ctx->ebp + kModeRequest);
    // The preparation of modes 15 and 16 (not 17).
    if (Read32(actor + kActorSpecial772) == 0 && Read32(actor + kActorSpecial780) == 0) {
        Write32(actor + kActorHeightBelow, kNoHeight);
    } else if (ctx->ebx == 15 || ctx->ebx == 16) {
        for (uint32_t i = 0; i < 12; i += 4) {
            Write32(actor + kActorSavedLocation + i, Read32(actor + kActorLocation + i));
            Write32(actor + kActorClearedVector + i, 0);
        }
        if (Read32(actor + kActorMeasure784) != 0 && Read32(actor + kActorMeasure788) != 0) {
            CallThiscall(ctx, 0xd2ae0, VirtualTarget(actor, kActorBeforeMeasureSlot), actor);
            CheckBelow(ctx, kMeasureDepth, 0xd2b6a);
            // The hit's z is copied as a word, not through the FPU (a signalling NaN stays
            // signalling).
            if (CheckTime(ctx) < ReadF64(kNoHitTime))
                Write32(actor + kActorHeightBelow, Read32(ctx->ebp - kModeResult + kCheckLocation + 8));
            else
                Write32(actor + kActorHeightBelow, kNoHeight);
        }
    }
    // Leaving 15 for the floor or for falling: with nothing below, the event and mode 2.
    if (ctx->edi == 15 && (ctx->ebx == 1 || ctx->ebx == 2)) {
        CheckBelow(ctx, kLandingDepth, 0xd2c10);
        if (CheckTime(ctx) == ReadF64(kNoHitTime)) {
            SendEvent(ctx, actor, kEvent4485F4, 0, 0xd2c35, 0xd2c45);
            ctx->ebx = 2;
        }
    }
    if (ctx->ebx != ctx->edi) {
        Write8(actor + kActorMode, static_cast<uint8_t>(ctx->ebx == 17 ? 15 : ctx->ebx));
        // Bit 0x40 stays set: the restore of the links clears it.
        if (ctx->edi == 16 && (Read32(actor + kActorStateFlags) & 0x40) != 0) {
            CallThiscall(ctx, 0xd2c90, class_member_1240_get_checked, Read32(actor + kActorClass));
            Write32(actor + kActorOffsetZ, Read32(ctx->eax + kActorOffsetZ));
        }
        const uint32_t mode = Read8(actor + kActorMode), base = Read32(ctx->ebp + kModeBase);
        if (BaseFollowsMode(mode)) {
            if (base == 0) {
                CallThiscall(ctx, 0xd2cc0, actor_radius_height_probe, actor);
            } else if (base != Read32(actor + kActorBase)) {
                CallThiscall(ctx, 0xd2cd5, actor_set_base, actor, base, 1u);
            }
        } else if (Read32(actor + kActorBase) != 0) {
            CallThiscall(ctx, 0xd2ce5, actor_set_base, actor, 0u, 1u);
        }
        if (mode == 0 || mode == 5) {
            for (uint32_t i = 0; i < 12; i += 4) {
                Write32(actor + kActorVelocity + i, 0);
                Write32(actor + kActorAcceleration + i, 0);
            }
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
// Begins inside the prologue's load of +772.
GUEST_UNTRANSLATED_ENTRY(0xd2a50, actor_set_movement_mode_d2a50);
GUEST_RETHROW_FUNCLET(0xd2d96, actor_set_movement_mode_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xd2daa, actor_set_movement_mode_unwind_funclet, 0x24fed4);

// Script native, this-call (frame, result), ret 8: one byte parameter, the mode; the
// actor's base is left to the downward probe. The result slot is not written.
GUEST_FUNCTION(0xd38d0, actor_set_movement_mode_native) {
    Push(ctx, ctx->ecx);   // the parameter's slot; only its low byte is used
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);   // the script frame
    Write8(ctx->esp + 8, 0);
    ScriptFrameStep(ctx, ctx->edi, ctx->esp + 8, Read32(ctx->edi + 8), 0xd38f6);
    Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);   // the end-of-parameters code
    CallThiscall(ctx, 0xd390b, actor_set_movement_mode, ctx->esi, static_cast<uint32_t>(Read8(ctx->esp + 8)), 0u);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 4;
    return Ret(ctx, 8);
}
