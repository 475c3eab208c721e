// The natives file's engine routines after its natives: the search of a word array, the
// cast to the track-point class and the two checked casts that report a wrong object, the
// eleven-word script-event thunk, and the track-point following step of the movement
// dispatchers.
// The step's frame handler is not given: it runs under a host guard (plain form, its
// name), and its catch funclets stay untranslated (nothing reaches them). The calls'
// return addresses are chosen inside each routine.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x1bda0, vector3_scalar_mul);
GUEST_EXTERN(0x1c110, rotator_add);
GUEST_EXTERN(0x1c170, rotator_mul_scalar);
GUEST_EXTERN(0x2ddc0, rotator_scale);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0xebd20, actor_event_44862c_send);
GUEST_EXTERN(0xebe20, even_quartic_eval);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor1128A{0x447fa0, 0x723c0, 0x78fa0, 0, kGamePackage};
constexpr ClassRef kObject204{0x448fc0, 0x10bf70, 0x10a600, 0, kGamePackage};
constexpr ClassRef kObject152{0x44800c, 0x71430, 0x68ec0, 0, kGamePackage};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};

constexpr uint32_t kErrorDeviceGlobal = 0x296194, kNameTableGlobal = 0x381030;
constexpr uint32_t kFailedCastFormat = 0x22aa88, kNullObjectText = 0x22aab8;
constexpr uint32_t kScriptEventSlot = 4;

// The wide text of a name index.
uint32_t NameText(uint32_t index) { return Read32(Read32(kNameTableGlobal) + 4 * index) + 12; }

// A checked cast, cdecl (object), plain ret: eax = the object. The class is registered
// first on every path; a null object or one outside the class is reported on the error
// device (which ends the game). The two casts share one layout: their calls return at
// the entry plus the same offsets.
void CheckedCast(GuestContext* ctx, const ClassRef& c, uint32_t entry) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    ClassGetInline(ctx, c, entry + 0x1b, entry + 0x27);
    if (ctx->esi == 0) {
        ctx->edi = kNullObjectText;
    } else {
        if (ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax)) goto done;
        CallThiscall(ctx, entry + 0x4e, object_full_name, ctx->esi, 0u);
        ctx->edi = ctx->eax;
        ClassGetInline(ctx, c, entry + 0x64, entry + 0x70);
    }
    CallCdecl(ctx, entry + 0x95, output_device_logf, Read32(kErrorDeviceGlobal), kFailedCastFormat, ctx->edi,
              NameText(Read32(ctx->eax + 32)));
done:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

}  // namespace
}  // namespace guest

// this-call on a DynArray of words (value pointer, index pointer), ret 8: eax = 1 with the
// index at the first match, else 0 with the index at the count (0 for an empty array).
GUEST_FUNCTION(0xf0a90, dyn_array_find_dword) {
    const uint32_t array = ctx->ecx, value = Arg(ctx, 0), index = Arg(ctx, 1);
    Write32(index, 0);
    ctx->eax = 0;
    while (S32(Read32(index)) < S32(Read32(array + 4))) {
        if (Read32(Read32(array) + 4 * Read32(index)) == Read32(value)) {
            ctx->eax = 1;
            break;
        }
        Write32(index, Read32(index) + 1);
        YieldCheck(ctx);
    }
    return Ret(ctx, 8);
}

// cdecl (object): the object when its class chain holds actor1128_a, else 0; a null object
// registers nothing.
GUEST_FUNCTION(0xf0ad0, cast_to_actor1128_a) { ClassCast(ctx, kActor1128A, 0xf0af2, 0xf0afe); }

GUEST_FUNCTION(0xf0b30, object204_checked_cast) { CheckedCast(ctx, kObject204, 0xf0b30); }
GUEST_FUNCTION(0xf0be0, object152_checked_cast) { CheckedCast(ctx, kObject152, 0xf0be0); }

// this-call on an object (eleven words), ret 44: the words copied in order into a block
// on the stack, and the object's script function named by the name global 0x4485b4 run
// with it.
GUEST_FUNCTION(0xf0c90, actor_event_4485b4_call) {
    constexpr uint32_t kBlockBytes = 44;
    const uint32_t object = ctx->ecx;
    ctx->esp -= kBlockBytes;
    const uint32_t block = ctx->esp;
    for (uint32_t i = 0; i < kBlockBytes; i += 4) Write32(block + i, Read32(block + kBlockBytes + 4 + i));
    CallThiscall(ctx, 0xf0cd3, object_find_function_checked, object, Read32(0x4485b4), 0u);
    CallThiscall(ctx, 0xf0ceb, VirtualTarget(object, kScriptEventSlot), object, ctx->eax, block, 0u);
    ctx->esp += kBlockBytes;
    return Ret(ctx, 44);
}

namespace guest {
namespace {
// ---- the track-point step ----

// The moving actor.
constexpr uint32_t kClass = 36, kLevel = 508, kTrackPoint = 520, kLocation = 620, kRotation = 632, kMoverFlags = 1012,
                   kProgress = 1052, kRate = 1056;
constexpr uint32_t kMoving = 0x80;
// actor3428_b's fields the step keeps, and actor2148_b's copy of the rotation.
constexpr uint32_t kSpeed = 1400, kScaleTriple = 2552, kVectorCopy = 2564, kScale = 2592, kVector = 2604;
constexpr uint32_t kRotationCopy = 1344;
// The class record's default-object block and its size check.
constexpr uint32_t kDefaultData = 1240, kDefaultCount = 1244, kInstanceSizeSlot = 26;
constexpr uint32_t kDefaultCheckExpression = 0x229bfc, kDefaultCheckFile = 0x229c20, kDefaultCheckLine = 491;
// A track point.
constexpr uint32_t kSpeedFactor = 1084, kSpeedScale = 1092, kPointFlags = 1096, kPointScale = 1100, kPointVector = 1104,
                   kSegmentFlags = 1116, kPrevious = 1120, kNext = 1124;
constexpr uint32_t kPassThrough = 0x02, kStraight = 0x01;
// No chain holds this many pass-through points in a row; a cycle of them would step for ever.
constexpr uint32_t kPassThroughLimit = 65536;

constexpr uint32_t kLevelMoveSlot = 140 / 4;

// Game data.
constexpr uint32_t kReference = 0x22a038, kOne = 0x22f1d4, kAfterWeightOffset = 0x23d298, kEndEventName = 0x44862c;
constexpr uint32_t kTrackStepName = 0x251fdc;
constexpr float kDefaultSpeedFactor = 1.0f;  // the routine's own immediate

// The step's locals on the guest stack, below its host guard.
constexpr uint32_t kHit = 0, kEventBlock = 44, kScaledRotations = 48, kRotationSums = 96, kNewRotation = 132,
                   kScaledPoints = 144, kNewLocation = 204, kLocals = 216;

struct TrackStep {
    uint32_t actor, remaining, locals;
};

float Lerp(double one, double t, uint32_t node, uint32_t next, uint32_t offset) {
    return static_cast<float>((one - t) * ReadF32(node + offset) + ReadF32(next + offset) * t);
}

uint32_t CastToTrackPoint(GuestContext* ctx, uint32_t object, uint32_t return_address) {
    CallCdecl(ctx, return_address, cast_to_actor1128_a, object);
    return ctx->eax;
}

// actor3428_b's fields from the segment's two points at the pass's first progress t.
void UpdateActor3428(GuestContext* ctx, const TrackStep& s, uint32_t node, uint32_t next, float t) {
    const uint32_t actor = s.actor;
    const double one = ReadF32(kOne);
    const float scale = Lerp(one, t, node, next, kPointScale);
    WriteF32(actor + kScale, scale);
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(actor + kScaleTriple + c, scale);
    for (uint32_t c = 0; c < 12; c += 4) {
        const float v = Lerp(one, t, node, next, kPointVector + c);
        WriteF32(actor + kVector + c, v);
        WriteF32(actor + kVectorCopy + c, v);
    }
    const uint32_t cls = Read32(actor + kClass), count = Read32(cls + kDefaultCount);
    CallThiscall(ctx, 0xf0e9c, VirtualTarget(cls, kInstanceSizeSlot), cls);
    if (ctx->eax != count)
        CallCdecl(ctx, 0xf0eb4, guest_assert_fail, kDefaultCheckExpression, kDefaultCheckFile, kDefaultCheckLine);
    const uint32_t defaults = Read32(cls + kDefaultData);
    WriteF32(actor + kSpeed, static_cast<float>(((one - t) * ReadF32(node + kSpeedScale) +
                                                 ReadF32(next + kSpeedScale) * static_cast<double>(t)) *
                                                ReadF32(defaults + kSpeed)));
}

// f32 x pushed for even_quartic_eval; its value, stored as f32.
float Quartic(GuestContext* ctx, double x, uint32_t return_address) {
    Push(ctx, F32Word(x));
    Call(ctx, return_address, even_quartic_eval);
    ctx->esp += 4;
    return static_cast<float>(FpuPop(ctx));
}

void ScaleRotation(GuestContext* ctx, uint32_t result, float s, uint32_t rotation, uint32_t return_address) {
    CallCdecl(ctx, return_address, rotator_scale, result, F32Word(s), rotation);
}

// The location and rotation at the clamped progress t of the segment node -> next.
void PlaceOnSegment(GuestContext* ctx, const TrackStep& s, uint32_t node, uint32_t next) {
    const uint32_t prev = Read32(node + kPrevious), after = Read32(next + kNext);
    const float t = ReadF32(s.actor + kProgress);
    const double one = ReadF32(kOne);
    const uint32_t location = s.locals + kNewLocation, rotation = s.locals + kNewRotation;
    const uint32_t rotations = s.locals + kScaledRotations, sums = s.locals + kRotationSums;
    if (prev == 0 || after == 0 || (Read8(node + kSegmentFlags) & kStraight)) {
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(location + c, static_cast<float>((one - t) * ReadF32(node + kLocation + c) +
                                                      static_cast<double>(t) * ReadF32(next + kLocation + c)));
        ScaleRotation(ctx, rotations, t, next + kRotation, 0xf0ff3);
        ScaleRotation(ctx, rotations + 12, static_cast<float>(one - t), node + kRotation, 0xf1011);
        for (uint32_t c = 0; c < 12; c += 4) Write32(rotation + c, Read32(rotations + c) + Read32(rotations + 12 + c));
        return;
    }
    // Curved over prev, node, next, after, weighted by the quartic around each.
    const uint32_t points[4] = {prev, node, next, after};
    const float weights[4] = {Quartic(ctx, t + one, 0xf1070), Quartic(ctx, t, 0xf108f), Quartic(ctx, t - one, 0xf10ae),
                              Quartic(ctx, static_cast<double>(t) - ReadF32(kAfterWeightOffset), 0xf10cd)};
    const float norm =
        static_cast<float>(one / (((static_cast<double>(weights[3]) + weights[2]) + weights[1]) + weights[0]));
    const uint32_t products = s.locals + kScaledPoints;
    constexpr uint32_t kProductReturns[5] = {0xf1110, 0xf1126, 0xf113c, 0xf1152, 0xf1190};
    for (uint32_t i = 0; i < 4; ++i)
        CallCdecl(ctx, kProductReturns[i], vector3_scalar_mul, products + 12 * i, F32Word(weights[i]),
                  points[i] + kLocation);
    for (uint32_t c = 0; c < 12; c += 4) {
        float sum = ReadF32(products + c);
        for (uint32_t i = 1; i < 4; ++i)
            // tree-check f32-rounding-unstored: each partial sum of the curved location is stored as f32
            sum = static_cast<float>(static_cast<double>(sum) + ReadF32(products + 12 * i + c));
        WriteF32(location + c, sum);
    }
    CallCdecl(ctx, kProductReturns[4], vector3_scalar_mul, location, F32Word(norm), location);
    constexpr uint32_t kScaleReturns[4] = {0xf11e0, 0xf11f6, 0xf120c, 0xf1222};
    for (uint32_t i = 0; i < 4; ++i)
        ScaleRotation(ctx, rotations + 12 * i, weights[i], points[i] + kRotation, kScaleReturns[i]);
    constexpr uint32_t kAddReturns[3] = {0xf1234, 0xf1246, 0xf1258};
    uint32_t sum = rotations;
    for (uint32_t i = 0; i < 3; ++i) {
        CallThiscall(ctx, kAddReturns[i], rotator_add, sum, sums + 12 * i, rotations + 12 * (i + 1));
        sum = sums + 12 * i;
    }
    CallThiscall(ctx, 0xf126d, rotator_mul_scalar, sum, rotation, F32Word(norm));
}

// The two events of a segment end between the actor and the object at +520.
void SegmentEndEvents(GuestContext* ctx, uint32_t actor, uint32_t first_return) {
    if (Read32(actor + kTrackPoint) == 0) return;
    CallThiscall(ctx, first_return, actor_event_44862c_send, Read32(actor + kTrackPoint), actor);
    CallThiscall(ctx, first_return + 0xd, actor_event_44862c_send, actor, Read32(actor + kTrackPoint));
}

// +520 moves from the node along `link` (+1124 forward, +1120 backward) over every
// pass-through point.
void StepAlongChain(GuestContext* ctx, uint32_t actor, uint32_t node, uint32_t link, uint32_t return_address) {
    for (uint32_t steps = 1;; ++steps) {
        Write32(actor + kTrackPoint, Read32(node + link));
        node = CastToTrackPoint(ctx, Read32(actor + kTrackPoint), return_address);
        if (node == 0 || (Read8(node + kPointFlags) & kPassThrough) == 0 || steps >= kPassThroughLimit) return;
        YieldCheck(ctx);
    }
}

void TrackPass(GuestContext* ctx, const TrackStep& s) {
    const uint32_t actor = s.actor;
    const uint32_t node = CastToTrackPoint(ctx, Read32(actor + kTrackPoint), 0xf0d7a);
    const uint32_t next = node != 0 ? Read32(node + kNext) : 0;
    const float t = ReadF32(actor + kProgress);
    float speed_factor = kDefaultSpeedFactor;
    // tree-check f32-rounding-unstored: the speed factor f is the f32 local that takes the immediate 1.0
    if (node != 0 && next != 0) speed_factor = Lerp(ReadF32(kOne), t, node, next, kSpeedFactor);

    ClassGetInline(ctx, kActor3428B, 0xf0dcb, 0xf0dd7);
    // The guest reads both points unchecked: without a segment the update is skipped.
    if (ClassChainHolds(ctx, Read32(actor + kClass), ctx->eax) && node != 0 && next != 0)
        UpdateActor3428(ctx, s, node, next, t);

    // The description stores the new progress only clamped, at +1052, and names no store of
    // the value the end of the segment reads: that one stays unrounded.
    const double new_progress = (static_cast<double>(speed_factor) * ReadF32(actor + kRate)) * ReadF32(s.remaining) + t;
    const float one = ReadF32(kOne);
    WriteF32(actor + kProgress,
             new_progress < 0.0 ? 0.0f : new_progress < one ? static_cast<float>(new_progress) : one);

    if (node != 0 && next != 0) {
        PlaceOnSegment(ctx, s, node, next);
        const uint32_t level = Read32(actor + kLevel), location = s.locals + kNewLocation;
        PushArgs(ctx, s.locals + kHit, 0u, 0u, 0u, 0u, 0u);
        for (uint32_t c = 12; c != 0; c -= 4) Push(ctx, Read32(s.locals + kNewRotation + c - 4));
        for (uint32_t c = 12; c != 0; c -= 4)
            Push(ctx, F32Word(static_cast<double>(ReadF32(location + c - 4)) - ReadF32(actor + kLocation + c - 4)));
        Push(ctx, actor);
        ctx->ecx = level;
        Call(ctx, 0xf12e5, VirtualTarget(level, kLevelMoveSlot));
        ClassGetInline(ctx, kActor2148B, 0xf1304, 0xf1310);
        if (ClassChainHolds(ctx, Read32(actor + kClass), ctx->eax))
            for (uint32_t c = 0; c < 12; c += 4) Write32(actor + kRotationCopy + c, Read32(actor + kRotation + c));
    }

    const double rate = ReadF32(actor + kRate), remaining = ReadF32(s.remaining);
    if (rate > 0.0 && new_progress > ReadF32(kOne)) {
        WriteF32(s.remaining, static_cast<float>(remaining * (new_progress - static_cast<double>(ReadF32(kOne))) /
                                                 (new_progress - t)));
        WriteF32(actor + kProgress, 0.0f);
        SegmentEndEvents(ctx, actor, 0xf13a1);
        if (node != 0) StepAlongChain(ctx, actor, node, kNext, 0xf13c3);
    } else if (rate < 0.0 && new_progress < 0.0) {
        WriteF32(s.remaining, static_cast<float>(remaining * -new_progress / (static_cast<double>(t) - new_progress)));
        Write32(actor + kProgress, Read32(kOne));
        SegmentEndEvents(ctx, actor, 0xf1452);
        if (node != 0) StepAlongChain(ctx, actor, node, kPrevious, 0xf1474);
    } else {
        WriteF32(s.remaining, 0.0f);
    }

    if (Read32(actor + kTrackPoint) == 0) {
        CallThiscall(ctx, 0xf14f3, object_find_function_checked, actor, Read32(kEndEventName), 0u);
        Write32(s.locals + kEventBlock, 0);
        CallThiscall(ctx, 0xf1509, VirtualTarget(actor, kScriptEventSlot), actor, ctx->eax, s.locals + kEventBlock, 0u);
    }
}
}  // namespace
}  // namespace guest

// this-call on the actor (time step, f32), ret 4. Passes while the rate differs from the
// reference constant (unordered counts as differing), the move's bit 7 of +1012 is set and
// time remains; the time-step slot keeps the time left between them.
GUEST_FUNCTION(0xf0d20, actor_track_point_step) {
    const uint32_t actor = ctx->ecx, remaining = ctx->esp + 4;
    HostGuardEnter(ctx, kTrackStepName);
    ctx->esp -= kLocals;
    const TrackStep s{actor, remaining, ctx->esp};
    while (!(ReadF32(actor + kRate) == ReadF32(kReference)) && (Read8(actor + kMoverFlags) & kMoving) &&
           ReadF32(remaining) > 0.0f) {
        TrackPass(ctx, s);
        YieldCheck(ctx);
    }
    ctx->esp += kLocals;
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xf1544, actor_track_point_step_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf155b, actor_track_point_step_unwind_funclet);

// The routine's shared exit: the saved frame pointer restored, then ret 4.
GUEST_ENTRY(0xf1585, actor_track_point_step_f1585) {
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 4);
}
