// The key-pose move step of the 2,044-byte actor, at the head of the actor natives file:
// one movement tick from the start pose toward a key's pose, eased or linear, through the
// level's move, with the end event when the progress reaches one.
// It runs under the engine's guard with its frame handler; the catch funclets' slots are
// not given: the caught text at ebp-0x18 and the throw slot at ebp-0x14, above the locals.
// The calls' return addresses are chosen inside the routine.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x1c170, rotator_mul_scalar);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x37290, object_find_function_checked);

namespace guest {
namespace {
// Actor fields.
constexpr uint32_t kClass = 36, kLevel = 508, kLocation = 620, kMoverFlags = 1012, kProgress = 1052,
                   kProgressRate = 1056, kEased = 1173, kKeyIndex = 1192, kLocationOffset = 1744, kStartLocation = 1756,
                   kOrientationOffset = 1792, kStartOrientation = 1804;
constexpr uint32_t kMoving = 0x80;

// Virtual slots: the actor's key count and key poses, the level's move, the script event.
constexpr uint32_t kKeyCountSlot = 212 / 4, kKeyLocationSlot = 216 / 4, kKeyOrientationSlot = 220 / 4;
constexpr uint32_t kLevelMoveSlot = 140 / 4, kScriptEventSlot = 4;

constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, 0x230498};

// Game data.
constexpr uint32_t kReference = 0x22a038, kOne = 0x22f1d4, kEaseFactor = 0x22f338, kEndEventName = 0x44862c;

// The frame below the registration: the catch and throw slots, then the collision record
// of the move, the poses the pass builds, the event's parameter block and the pass's
// progress and alpha.
constexpr int32_t kCatchSlot = -0x18, kThrowSlot = -0x14;
constexpr int32_t kCheckResult = -0x44, kDelta = -0x50, kNewLocation = -0x5c, kKeyLocation = -0x68, kDifference = -0x74,
                  kScaled = -0x80, kNewOrientation = -0x8c, kEventBlock = -0x90, kPassProgress = -0x94, kAlpha = -0x98;
constexpr uint32_t kLocals = 0x98 - 0xc;

// A collision record as the move is given it: nothing hit, time 1.0, item -1 (the
// routine's own immediates).
constexpr uint32_t kCheckResultTime = 36, kCheckResultItem = 40, kOneBits = 0x3F800000;

uint32_t Local(const GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }

void PrepareCheckResult(uint32_t record) {
    for (uint32_t offset = 0; offset < kCheckResultTime; offset += 4) Write32(record + offset, 0);
    Write32(record + kCheckResultTime, kOneBits);
    Write32(record + kCheckResultItem, 0xFFFFFFFFu);
}

// The passes of the step while the move's flag stays set, esi = the actor, k the clamped
// key index; the elapsed time is the argument slot [ebp+8], rewritten with the time kept.
void MovePasses(GuestContext* ctx, uint32_t key) {
    const uint32_t actor = ctx->esi, elapsed_slot = ctx->ebp + 8;
    while (Read8(actor + kMoverFlags) & kMoving) {
        const float elapsed = ReadF32(elapsed_slot);
        if (!(elapsed > ReadF32(kReference))) return;
        const float start_progress = ReadF32(actor + kProgress), one = ReadF32(kOne);
        const double x = start_progress + static_cast<double>(ReadF32(actor + kProgressRate)) * elapsed;
        if (x > one) {
            WriteF32(elapsed_slot, static_cast<float>(elapsed * ((x - one) / (x - start_progress))));
            WriteF32(Local(ctx, kPassProgress), one);
        } else {
            WriteF32(elapsed_slot, 0.0f);
            WriteF32(Local(ctx, kPassProgress), static_cast<float>(x));
        }
        const double p = ReadF32(Local(ctx, kPassProgress));
        if (Read8(actor + kEased) == 1) {
            const double cube = (p * p) * p;
            WriteF32(Local(ctx, kAlpha), static_cast<float>((ReadF32(kEaseFactor) * p) * p - (cube + cube)));
        } else {
            WriteF32(Local(ctx, kAlpha), static_cast<float>(p));
        }
        PrepareCheckResult(Local(ctx, kCheckResult));

        // The orientation: start + (key + offset - start) x alpha.
        CallThiscall(ctx, 0xebf5f, VirtualTarget(actor, kKeyOrientationSlot), actor, key);
        const uint32_t difference = Local(ctx, kDifference), scaled = Local(ctx, kScaled);
        for (uint32_t c = 0; c < 12; c += 4)
            Write32(difference + c, Read32(ctx->eax + c) + Read32(actor + kOrientationOffset + c) -
                                        Read32(actor + kStartOrientation + c));
        CallThiscall(ctx, 0xebfa6, rotator_mul_scalar, difference, scaled, Read32(Local(ctx, kAlpha)));
        for (uint32_t c = 0; c < 12; c += 4)
            Write32(Local(ctx, kNewOrientation) + c, Read32(actor + kStartOrientation + c) + Read32(scaled + c));

        // The location: start + alpha x (key + offset - start), and the move's delta from here.
        CallThiscall(ctx, 0xebfe4, VirtualTarget(actor, kKeyLocationSlot), actor, key);
        const double alpha = ReadF32(Local(ctx, kAlpha));
        for (uint32_t c = 0; c < 12; c += 4) {
            WriteF32(Local(ctx, kKeyLocation) + c, static_cast<float>(static_cast<double>(ReadF32(ctx->eax + c)) +
                                                                      ReadF32(actor + kLocationOffset + c)));
            const double start = ReadF32(actor + kStartLocation + c);
            WriteF32(Local(ctx, kNewLocation) + c,
                     static_cast<float>(start + alpha * (ReadF32(Local(ctx, kKeyLocation) + c) - start)));
            WriteF32(Local(ctx, kDelta) + c,
                     static_cast<float>(static_cast<double>(ReadF32(Local(ctx, kNewLocation) + c)) -
                                        ReadF32(actor + kLocation + c)));
        }

        const uint32_t level = Read32(actor + kLevel);
        PushArgs(ctx, Local(ctx, kCheckResult), 0u, 0u, 0u, 0u, 0u);
        for (uint32_t c = 12; c != 0; c -= 4) Push(ctx, Read32(Local(ctx, kNewOrientation) + c - 4));
        for (uint32_t c = 12; c != 0; c -= 4) Push(ctx, Read32(Local(ctx, kDelta) + c - 4));
        Push(ctx, actor);
        ctx->ecx = level;
        Call(ctx, 0xec0c2, VirtualTarget(level, kLevelMoveSlot));
        if (ctx->eax != 0) {
            Write32(actor + kProgress, Read32(Local(ctx, kPassProgress)));
            if (ReadF32(Local(ctx, kPassProgress)) == ReadF32(kOne)) {
                Write8(actor + kMoverFlags, Read8(actor + kMoverFlags) & ~kMoving);
                CallThiscall(ctx, 0xec11f, object_find_function_checked, actor, Read32(kEndEventName), 0u);
                Write32(Local(ctx, kEventBlock), 0);
                CallThiscall(ctx, 0xec135, VirtualTarget(actor, kScriptEventSlot), actor, ctx->eax,
                             Local(ctx, kEventBlock), 0u);
            }
        } else if (ReadF32(elapsed_slot) == elapsed) {
            // A failed move that kept all its time would be repeated unchanged for ever (a
            // progress of one with the flag still set): the call ends; the next tick retries.
            return;
        }
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call on the actor (elapsed time, f32), ret 4. Nothing for an actor that is not an
// actor2044. The key index +1192 is clamped once to 0..n (n = slot 212's answer).
GUEST_FUNCTION(0xebe50, actor_key_pose_move_step) {
    GuardFrameEnter(ctx, 0x1a2ea0, kLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ClassGetInline(ctx, kActor2044, 0xebe7b, 0xebe87);
    if (ClassChainHolds(ctx, Read32(ctx->esi + kClass), ctx->eax)) {
        CallThiscall(ctx, 0xebeb0, VirtualTarget(ctx->esi, kKeyCountSlot), ctx->esi);
        const uint32_t count = ctx->eax, index = Read32(ctx->esi + kKeyIndex);
        const uint32_t key = S32(index) < 0 ? 0 : S32(index) >= S32(count) ? count : index;
        MovePasses(ctx, key);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0xec194, actor_key_pose_move_step_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xec1a8, actor_key_pose_move_step_unwind_funclet, 0x251b34);
