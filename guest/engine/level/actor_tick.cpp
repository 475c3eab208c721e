// The base actor tick: whether the actor ticks this frame (stop flag, zone visibility,
// owner before child, the two distances from the viewpoint), its animation slots with
// their notifies and end events, then the mirrored, peer, script or low path (ground
// test, script timer, life span and fade, movement), and for controlled actors the
// followers and the per-class timers; with the two end-event thunks, the animation root
// offset and the group code of a sound key.
// No handler or catch slot is known for the tick's guard: it runs under a host guard that
// appends its name text when an exception passes, and its funclet pair stays untranslated
// (nothing reaches it). Return addresses are chosen inside each routine, in the order of
// its steps. Values taken as float variables (the animation's time left, which outlives
// the calls of each advance; the root offset's frame position, which goes to the
// runtime's rounding as an f32, its fraction and the fraction's complement) are rounded
// to f32 where they are set; the rest is worked in double and rounded at each f32 store.
#include <bit>

#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x13540, math_round_to_int_runtime);
GUEST_EXTERN(0x1bdd0, vector3_add);
GUEST_EXTERN(0x1c370, vector3_transform_point_by_coords48_assign);
GUEST_EXTERN(0x1c7b0, coords48_rotated_copy);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x37270, object_find_function);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x50b40, actor_slots_start_named_short);
GUEST_EXTERN(0x51220, float_state_update_large);
GUEST_EXTERN(0x51f50, coords48_subtract_vector);
GUEST_EXTERN(0x520a0, coords48_transform_copy);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x53bf0, cast_to_actor2148_b);
GUEST_EXTERN(0x66fc0, mem_stack_operator_new);
GUEST_EXTERN(0x69440, float_fields_nonzero_test);
GUEST_EXTERN(0x69490, float_select_by_index);
GUEST_EXTERN(0x6bee0, coords_frame_chain_update);
GUEST_EXTERN(0x7cf70, vector_frame_solve);
GUEST_EXTERN(0x7fc40, lipsync_current_key);
GUEST_EXTERN(0x80700, lipsync_track_advance);
GUEST_EXTERN(0xc4aa0, actor_timed_event_a);
GUEST_EXTERN(0xc82e0, actor_timed_update_b);
GUEST_EXTERN(0xd29d0, actor_flag40_update_links);
GUEST_EXTERN(0xd2a30, actor_set_movement_mode);
GUEST_EXTERN(0xd3310, actor_height_zone_probe);
GUEST_EXTERN(0xd3920, actor_movement_finish_step);
GUEST_EXTERN(0xab7a0, code_to_group);
GUEST_EXTERN(0xab9c0, actor_event_448664_call);
GUEST_EXTERN(0xab9f0, actor_event_448590_call);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor3428A{0x447f84, 0x71e80, 0x69d90, 0, kGamePackage};
constexpr ClassRef kActor3428{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kActor2480{0x448bbc, 0xc9e50, 0xca870, 0, kGamePackage};

// Actor fields.
constexpr uint32_t kStateFrame = 12, kName = 32, kClass = 36, kFlags40 = 40, kFlags392 = 392, kFlags394 = 394,
                   kFlags396 = 396, kUnattached408 = 408, kUnattached409 = 409, kMode = 452, kRunLevel = 453,
                   kPeerRunLevel = 454, kOwner = 460, kTimerPeriod = 472, kTimerCount = 476, kLifeSpan = 480,
                   kFadeTime = 484, kFadeStart = 488, kSkipCancel = 504, kLevel = 508, kFollower = 532,
                   kZone = 540, kZoneNumber = 548, kGroundRule = 616, kLocation = 620, kRotation = 632,
                   kVelocity = 684, kHasFollowers = 756, kFadeMark = 757, kAttached = 788, kFadeDefault = 852,
                   kFadeLevel = 911, kHorizontalDistance = 976, kVerticalDistance = 980, kRadius = 988,
                   kHeight = 992, kFollowFlags = 1288;
constexpr uint32_t kNeverTicked = 0x8000, kZoneSkip = 0x4000, kTickParity = 0x4, kTimerRepeats = 0x20,
                   kSkipFollower = 0x80000000, kSecondTimerOn = 0x04000000;
// Actor2148 fields.
constexpr uint32_t kControlFlags = 1092, kSecondTimer = 1108, kFirstTimer = 1120, kCountdownC = 1124,
                   kCountdownD = 1128, kEventBits = 1106, kGroundBits = 1104, kLeaderBits = 1107,
                   kTarget = 1312, kPlacement = 1344, kTargetWord = 1372, kLastDelta = 1944, kProbeCycles336 = 2072,
                   kProbeCycles350 = 2076, kHookCycles = 2080, kMoveCycles = 2084;
// Actor2480 and Actor3428 fields.
constexpr uint32_t kCountdownE = 2156, kBlend = 2288, kBlendValue = 2292, kGroupCode = 2297, kLastGroupCode = 2298,
                   kRampTime = 2472, kRamp = 2476;
constexpr uint32_t kLinked = 2480, kControlFlags3428 = 2520, kPeer = 2548, kPeerPlacement = 3316,
                   kPeerWord = 3328, kPeerTarget = 3332, kMinutes = 3356, kSeconds = 3360, kSecondClock = 3364;
constexpr uint32_t kTargetVector = 1132, kAttachedSequence = 3160, kZoneAcceleration = 1084,
                   kSkipCancelByte = 1680, kGroundRuleWord = 1288;
// Class records: the defaults block and its size.
constexpr uint32_t kClassDefaults = 1240, kClassDefaultsSize = 1244;
// Level fields.
constexpr uint32_t kLevelEngine = 56, kLevelModel = 140, kLevelTime = 208, kLevelDeferred = 252, kLevelParity = 260,
                   kLevelProbeCycles336 = 4436, kLevelProbeCycles350 = 4440;
constexpr uint32_t kModelZones = 336, kZoneRecordBytes = 24;
constexpr uint32_t kEngineClient = 64, kClientViewports = 44, kViewLocation = 248;
// Blend record.
constexpr uint32_t kBlendWeight = 180, kBlendFrom = 184, kBlendTo = 188, kBlendFlags = 192, kBlendAnnounced = 0x8;
constexpr uint32_t kKeyCode = 8, kKeySecond = 12;

// Virtual slots (vtable offset / 4).
constexpr uint32_t kEventCallSlot = 16 / 4, kClassHookSlot = 20 / 4, kLinkedFeedSlot = 88 / 4,
                   kClassSizeSlot = 104 / 4, kAnimationHookSlot = 120 / 4, kSequenceSlot = 152 / 4,
                   kMovementSlot = 184 / 4;
constexpr uint32_t kLevelPlaceSlot = 144 / 4, kLevelDestroySlot = 152 / 4, kLevelLineCheckSlot = 192 / 4;

// Game data.
constexpr uint32_t kTimingSwitch = 0x2c5180, kDeferMemStack = 0x3855c0, kNameEntries = 0x381030,
                   kLogDevice = 0x296190, kFollowerLogDevice = 0x2c2efc;
constexpr uint32_t kZoneSeenTime = 0x24d0f8;   // f64
constexpr uint32_t kZeroDouble = 0x2311d0;     // f64
constexpr uint32_t kZero = 0x22a038;           // f32
constexpr uint32_t kLifeLimit = 0x245724;      // f32
constexpr uint32_t kFadeScale = 0x24cfe0;      // f64
constexpr uint32_t kGroundDepth = 0x23fc60;    // f32
constexpr uint32_t kUnit = 0x22f1d4;           // f32
constexpr uint32_t kStandingNormal = 0x24cfe8; // f32
constexpr uint32_t kZoneScale = 0x22f334;      // f32
constexpr uint32_t kChannelWrap = 0x22f438;    // f64
constexpr uint32_t kRateNumerator = 0x23120c;  // f32
constexpr uint32_t kFirstReload = 0x246a64, kSecondReload = 0x247548, kCountdownCLimit = 0x2456ec;  // f32
constexpr uint32_t kCountdownLimit = 0x237e68;  // f64
constexpr uint32_t kClockSecond = 0x24cf78;     // f32
// Events: the globals holding their name indices.
constexpr uint32_t kProbe336Event = 0x448708, kProbe350Event = 0x448738, kLinkedEventA = 0x448684,
                   kLinkedEventB = 0x448688, kTimerEvent = 0x44870c, kExpiryEvent = 0x4485f0,
                   kChannelEndEvent = 0x448664, kMainEndEvent = 0x448590, kLeaderEvent = 0x448730,
                   kCountdownCEvent = 0x448660, kCountdownDEvent = 0x4486fc, kCountdownEEvent = 0x4485d0,
                   kBlendEvent = 0x448678, kLastEvent = 0x448734;
// Texts.
constexpr uint32_t kTickName = 0x24cf5c, kQueuedTimedFormat = 0x24cff0, kQueuedFormat = 0x24d034,
                   kQueuedActorFormat = 0x24d06c, kFollowerFormat = 0x24cf80, kDefaultsFile = 0x229c20,
                   kDefaultsExpression = 0x229bfc;
constexpr uint32_t kDefaultsLine = 491;
constexpr uint32_t kMinusOne = 0xBF800000, kPlusOne = 0x3F800000;  // immediates of the stores

// The tick's frame (ebp form): delta and kind above ebp; below it the line check's
// result, its end point, the down vector and the event's parameter block; the saved ebx,
// esi, edi and the host guard below them.
constexpr uint32_t kDelta = 8, kKind = 12;
constexpr uint32_t kBlock = 20, kDown = 32, kEnd = 44, kResult = 88, kLocals = kResult;
constexpr uint32_t kResultBytes = 44;

double F(uint32_t a) { return ReadF32(a); }
float Round(double v) { return static_cast<float>(v); }
void PushF32(GuestContext* ctx, double v) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(v));
}
void PushF64(GuestContext* ctx, double v) {
    ctx->esp -= 8;
    WriteF64(ctx->esp, v);
}
void PushCopy(GuestContext* ctx, uint32_t address, uint32_t words) {
    for (uint32_t i = words; i-- > 0;) Push(ctx, Read32(address + 4 * i));
}

uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}
void StartCounter(GuestContext* ctx, uint32_t word) { Write32(word, Read32(word) - CycleReading(ctx)); }
void StopCounter(GuestContext* ctx, uint32_t word) { Write32(word, Read32(word) + CycleReading(ctx) - 34); }

// The x87 conversion by the control word's rounding field (nearest-even, down, up,
// toward zero); out of the 32-bit range it gives 0x80000000.
uint32_t x87_round_to_int32(GuestContext* ctx, double v) { return FpuToInt32(ctx, v); }

// Runs the event that the name global names on the receiver with the block (0 for
// none): the function looked up with its report, then the receiver's event call, which
// takes a function of 0 as nothing to do.
void SendEvent(GuestContext* ctx, uint32_t receiver, uint32_t name_global, uint32_t block, uint32_t ret) {
    CallThiscall(ctx, ret, object_find_function_checked, receiver, Read32(name_global), 0u);
    CallThiscall(ctx, ret + 0xC, VirtualTarget(receiver, kEventCallSlot), receiver, ctx->eax, block, 0u);
}
// The same with the delta in the frame's parameter block.
void SendDeltaEvent(GuestContext* ctx, uint32_t receiver, uint32_t name_global, uint32_t ret) {
    Write32(ctx->ebp - kBlock, Read32(ctx->ebp + kDelta));
    SendEvent(ctx, receiver, name_global, ctx->ebp - kBlock, ret);
}
bool Probing(GuestContext* ctx, uint32_t object, uint32_t number, uint32_t ret) {
    CallThiscall(ctx, ret, object_is_probing, object, number);
    return ctx->eax != 0;
}
bool IsA(GuestContext* ctx, uint32_t object, const ClassRef& c, uint32_t ret) {
    ClassGetInline(ctx, c, ret);
    return ClassChainHolds(ctx, Read32(object + kClass), ctx->eax);
}
// The wide text of a name index: entry +12 of the name array.
uint32_t NameText(uint32_t index) { return Read32(Read32(kNameEntries) + 4 * index) + 12; }

// ---- animation ----

constexpr uint32_t kMainFrame = 72, kMainRate = 100, kMainSequence = 132, kMainTween = 192, kMainEnd = 304,
                   kMainMinimum = 332, kStartOffset = 128;
constexpr uint32_t kChannelFrame = 76, kChannelRate = 104, kChannelSequence = 136, kChannelRecord = 168,
                   kChannelTween = 196, kChannelReturn = 220, kChannelEnd = 308, kChannelMinimum = 336;
constexpr uint32_t kChannelIdle = 45, kChannelFinished = 51, kChannelLooping = 57, kChannelNotifies = 63;
constexpr uint32_t kNotifySourceA = 772, kNotifySourceB = 780;
constexpr uint32_t kMainFinished = 0x8, kMainLooping = 0x10, kMainNotifies = 0x20, kQueued = 0x100;
constexpr uint32_t kQueuedBits = 244, kQueuedName = 248, kQueuedValues = 252, kQueuedByte = 268, kQueuedTime = 272;
constexpr uint32_t kStateWord = 36, kMainEndState = 385, kChannelEndState = 569;
constexpr uint32_t kMaxAdvances = 4, kChannels = 6;

// The velocity's length through the runtime's square root.
double Speed(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    const double x = F(actor + kVelocity), y = F(actor + kVelocity + 4), z = F(actor + kVelocity + 8);
    PushF32(ctx, x * x + y * y + z * z);
    Call(ctx, ret, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}

// The crossed notify nearest to the old frame O (O < its frame <= N) among `count`
// entries {f32 frame, u32 name}; a later entry replaces the pick only when strictly
// nearer. Returns its address, or 0.
uint32_t NearestNotify(GuestContext* ctx, uint32_t entries, uint32_t count, double old_frame, double new_frame) {
    uint32_t picked = 0;
    double best = 0;
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        const uint32_t entry = entries + 8 * i;
        const double at = F(entry);
        if (old_frame < at && new_frame >= at && (picked == 0 || at - old_frame < best)) {
            picked = entry;
            best = at - old_frame;
        }
        YieldCheck(ctx);
    }
    return picked;
}
// Calls the notify's function when the actor has one of that name.
void RunNotify(GuestContext* ctx, uint32_t actor, uint32_t entry, uint32_t ret) {
    CallThiscall(ctx, ret, object_find_function, actor, Read32(entry + 4), 0u);
    if (ctx->eax != 0) CallThiscall(ctx, ret + 0xC, VirtualTarget(actor, kEventCallSlot), actor, ctx->eax, 0u, 0u);
}

void ChannelEnd(GuestContext* ctx, uint32_t actor, uint32_t channel, uint32_t ret) {
    CallThiscall(ctx, ret, actor_event_448664_call, actor, channel);
}
void MainEnd(GuestContext* ctx, uint32_t actor, uint32_t ret) { CallThiscall(ctx, ret, actor_event_448590_call, actor); }

// The queued follow-up animation of the main slot, logged and started; nothing when it
// names no sequence.
void StartQueued(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    const uint32_t name = Read32(actor + kQueuedName);
    if (name == 0) return;
    const uint32_t widened = Read8(actor + kQueuedByte);
    const uint32_t esp = ctx->esp;
    if ((Read8(actor + kQueuedBits) & 1) != 0) {
        PushF64(ctx, F(actor + kMainMinimum));
        PushF64(ctx, F(actor + kQueuedValues));
        Push(ctx, NameText(name));
        Push(ctx, kQueuedTimedFormat);
        Push(ctx, Read32(kLogDevice));
        Call(ctx, ret, output_device_logf);
        ctx->esp = esp;
        if (Read32(Read32(actor + kStateFrame) + kStateWord) == kMainEndState)
            CallCdecl(ctx, ret + 0x20, output_device_logf, Read32(kLogDevice), kQueuedActorFormat,
                      NameText(Read32(actor + kName)));
        CallThiscall(ctx, ret + 0x40, float_state_update_large, actor, Read32(actor + kQueuedName),
                     Read32(actor + kQueuedValues), Read32(actor + kQueuedValues + 4),
                     Read32(actor + kQueuedValues + 8), Read32(actor + kQueuedValues + 12), widened,
                     Read32(actor + kQueuedTime), 1u);
    } else {
        PushF64(ctx, F(actor + kQueuedValues));
        Push(ctx, NameText(name));
        Push(ctx, kQueuedFormat);
        Push(ctx, Read32(kLogDevice));
        Call(ctx, ret + 0x60, output_device_logf);
        ctx->esp = esp;
        CallThiscall(ctx, ret + 0x80, float_state_update_large, actor, Read32(actor + kQueuedName),
                     Read32(actor + kQueuedValues), Read32(actor + kQueuedValues + 4),
                     Read32(actor + kQueuedValues + 8), Read32(actor + kQueuedValues + 12), widened, 0u, 0u);
    }
}

// A looping slot past its end: below the wrap point it keeps its frame and the time is
// used up; from there it restarts at 0 with the time after the wrap point.
double Wrap(uint32_t frame, double t, double old_frame, double wrap) {
    if (F(frame) < wrap) return 0;
    const double left = t * (F(frame) - wrap) / (F(frame) - old_frame);
    Write32(frame, 0);
    return left;
}

// The six channels, each advanced up to four times with the time left after a tween end,
// a notify, a wrap or its end frame.
void ChannelPass(GuestContext* ctx, uint32_t actor, bool suppress) {
    const double zero = ReadF64(kZeroDouble);
    for (uint32_t c = 0; c < kChannels; ++c) {
        // The time left stays at x87 precision: the description stores it nowhere.
        double t = ReadF32(ctx->ebp + kDelta);
        const uint32_t frame = actor + kChannelFrame + 4 * c, rate = actor + kChannelRate + 4 * c,
                       name = actor + kChannelSequence + 4 * c, record = actor + kChannelRecord + 4 * c,
                       end = actor + kChannelEnd + 4 * c, ret_tween = actor + kChannelReturn + 4 * c;
        for (uint32_t count = 0;;) {
            CallThiscall(ctx, 0xac120, float_select_by_index, actor, c);
            if (ctx->eax == 0 || !(t > zero) || ++count > kMaxAdvances) break;
            const double old_frame = F(frame);
            if (old_frame < zero) {
                WriteF32(frame, Round(old_frame + F(actor + kChannelTween + 4 * c) * t));
                if (F(frame) < zero) break;
                t = t * F(frame) / (F(frame) - old_frame);
                Write32(frame, 0);
                if (F(rate) == zero && Read32(name) == 0) {
                    Write8(actor + kChannelFinished + c, 1);
                    Write32(rate, 0);
                    Write32(name, 0);
                    Write32(record, 0);
                    Write8(actor + kChannelIdle + c, 0);
                    if (!suppress) ChannelEnd(ctx, actor, c, 0xac1b0);
                }
                YieldCheck(ctx);
                continue;
            }
            double step = F(rate);
            if (step < zero) {
                step = -step * Speed(ctx, actor, 0xac200);
                if (step < F(actor + kChannelMinimum + 4 * c)) step = F(actor + kChannelMinimum + 4 * c);
            }
            WriteF32(frame, Round(old_frame + step * t));
            const double new_frame = F(frame);
            if (Read8(actor + kChannelNotifies + c) != 0 &&
                (Read32(actor + kNotifySourceA) != 0 || Read32(actor + kNotifySourceB) != 0) &&
                Read32(record) + 40 != 0) {  // the game tests the entry's address, not the record
                const uint32_t r = Read32(record);
                if (const uint32_t entry = NearestNotify(ctx, Read32(r + 60), Read32(r + 64), old_frame, new_frame)) {
                    t = t * (new_frame - F(entry)) / (new_frame - old_frame);
                    Write32(frame, Read32(entry));
                    RunNotify(ctx, actor, entry, 0xac280);
                    YieldCheck(ctx);
                    continue;
                }
            }
            if (F(frame) < F(end)) break;
            if (Read8(actor + kChannelLooping + c) != 0) {
                t = Wrap(frame, t, old_frame, ReadF64(kChannelWrap));
                if (old_frame < F(end)) {
                    if (Read32(Read32(actor + kStateFrame) + kStateWord) == kChannelEndState)
                        Write8(actor + kChannelFinished + c, 1);
                    if (!suppress) ChannelEnd(ctx, actor, c, 0xac320);
                }
                YieldCheck(ctx);
                continue;
            }
            t = t * (F(frame) - F(end)) / (F(frame) - old_frame);
            Write32(frame, Read32(end));
            Write8(actor + kChannelFinished + c, 1);
            Write32(rate, 0);
            if (F(ret_tween) == F(kZero) && !suppress) ChannelEnd(ctx, actor, c, 0xac3a0);
            if (F(rate) == zero) {
                Write32(name, 0);
                Write32(record, 0);
                Write8(actor + kChannelIdle + c, 0);
            }
            if (F(ret_tween) != F(kZero))
                CallThiscall(ctx, 0xac3f0, actor_slots_start_named_short, actor, 0u, Read32(ret_tween), c, 1u);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
}

// The main slot's rate: r when not negative; a negative r scales with the speed, floored
// by the minimum rate m, or for a negative m kept between -m and C / m (m first replaced
// by U / m when -m exceeds U).
double MainRate(GuestContext* ctx, uint32_t actor) {
    const double zero = F(kZero), r = F(actor + kMainRate);
    if (!(r < zero)) return r;
    const double scaled = -r * Speed(ctx, actor, 0xac520);
    const uint32_t minimum = actor + kMainMinimum;
    if (!(F(minimum) < zero)) return scaled < F(minimum) ? F(minimum) : scaled;
    if (-F(minimum) > F(kUnit)) WriteF32(minimum, Round(F(kUnit) / F(minimum)));
    const double lo = -F(minimum), hi = F(kRateNumerator) / F(minimum);
    if (scaled < lo) return lo;
    return scaled < hi ? scaled : hi;
}

void MainPass(GuestContext* ctx, uint32_t actor, bool suppress) {
    const double zero = F(kZero);
    const uint32_t frame = actor + kMainFrame, flags = actor + kFlags40;
    // The time left stays at x87 precision: the description stores it nowhere.
    double t = ReadF32(ctx->ebp + kDelta);
    for (uint32_t count = 0;;) {
        CallThiscall(ctx, 0xac620, float_fields_nonzero_test, actor);
        if (ctx->eax == 0 || !(t > zero) || ++count > kMaxAdvances) break;
        const double old_frame = F(frame);
        if (old_frame < zero) {
            WriteF32(frame, Round(old_frame + F(actor + kMainTween) * t));
            if (F(frame) < zero) break;
            t = t * F(frame) / (F(frame) - old_frame);
            WriteF32(frame, Round(F(frame) + F(actor + kStartOffset)));
            Write32(actor + kStartOffset, 0);
            if (F(actor + kMainRate) == zero) {
                if ((Read32(flags) & kQueued) != 0) {
                    Write32(flags, Read32(flags) & ~kQueued);
                    StartQueued(ctx, actor, 0xac680);
                }
                Write32(flags, Read32(flags) | kMainFinished);
                if (!suppress) MainEnd(ctx, actor, 0xac720);
            }
            YieldCheck(ctx);
            continue;
        }
        WriteF32(frame, Round(old_frame + MainRate(ctx, actor) * t));
        const double new_frame = F(frame);
        if ((Read32(flags) & kMainNotifies) != 0 &&
            (Read32(actor + kNotifySourceA) != 0 || Read32(actor + kNotifySourceB) != 0)) {
            CallThiscall(ctx, 0xac780, VirtualTarget(actor, kSequenceSlot), actor, Read32(actor + kMainSequence), 0u);
            if (const uint32_t sequence = ctx->eax; sequence != 0) {
                const uint32_t entries = Read32(sequence + 20), n = Read32(sequence + 24);
                if (const uint32_t entry = NearestNotify(ctx, entries, n, old_frame, new_frame)) {
                    const uint32_t at = Read32(entry);
                    t = t * (new_frame - F(entry)) / (new_frame - old_frame);
                    Write32(frame, at);
                    // Every notify at the picked frame, in list order (the list read again:
                    // a handler may change it).
                    for (uint32_t i = 0; S32(i) < S32(Read32(sequence + 24)); ++i) {
                        const uint32_t e = Read32(sequence + 20) + 8 * i;
                        if (F(e) == std::bit_cast<float>(at)) RunNotify(ctx, actor, e, 0xac7e0);
                        YieldCheck(ctx);
                    }
                    YieldCheck(ctx);
                    continue;
                }
            }
        }
        if (F(frame) < F(actor + kMainEnd)) break;
        if ((Read32(flags) & kMainLooping) != 0) {
            t = Wrap(frame, t, old_frame, F(kUnit));
            if (old_frame < F(actor + kMainEnd)) {
                if (Read32(Read32(actor + kStateFrame) + kStateWord) == kMainEndState)
                    Write32(flags, Read32(flags) | kMainFinished);
                if (!suppress) MainEnd(ctx, actor, 0xac880);
            }
            YieldCheck(ctx);
            continue;
        }
        t = t * (F(frame) - F(actor + kMainEnd)) / (F(frame) - old_frame);
        Write32(frame, Read32(actor + kMainEnd));
        Write32(flags, Read32(flags) | kMainFinished);
        Write32(actor + kMainRate, 0);
        if (!suppress) MainEnd(ctx, actor, 0xac900);
        if ((Read32(flags) & kQueued) != 0) {
            Write32(flags, Read32(flags) & ~kQueued);
            StartQueued(ctx, actor, 0xac920);
            Write32(flags, Read32(flags) | kMainFinished);
        }
        YieldCheck(ctx);
    }
}

// Channels without a sequence and without a pending return tween follow the main frame.
void IdleChannelsFollow(uint32_t actor) {
    for (uint32_t c = 0; c < kChannels; ++c)
        if (Read32(actor + kChannelSequence + 4 * c) == 0 &&
            !(F(actor + kChannelReturn + 4 * c) > ReadF64(kZeroDouble)))
            Write32(actor + kChannelFrame + 4 * c, Read32(actor + kMainFrame));
}

// ---- script timer, life span, movement ----

// The script timer: the counter runs while the period is above 0; once it reaches the
// period, the whole periods rounded by the control word are taken off and the event
// fires; the period is cleared unless the timer repeats.
void ScriptTimer(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    if (!(F(actor + kTimerPeriod) > F(kZero))) return;
    WriteF32(actor + kTimerCount, Round(F(actor + kTimerCount) + F(ctx->ebp + kDelta)));
    if (F(actor + kTimerCount) < F(actor + kTimerPeriod)) return;
    const uint32_t n = x87_round_to_int32(ctx, F(actor + kTimerCount) / F(actor + kTimerPeriod));
    WriteF32(actor + kTimerCount, Round(F(actor + kTimerCount) - double(S32(n)) * F(actor + kTimerPeriod)));
    if (n != 0 && (Read32(actor + kFlags392) & kTimerRepeats) == 0) Write32(actor + kTimerPeriod, 0);
    SendEvent(ctx, actor, kTimerEvent, 0, ret);
}

// ---- followers and class timers ----

// A class default of the actor's class at the field's offset, after the check that the
// defaults block has the class's size.
double ClassDefault(GuestContext* ctx, uint32_t actor, uint32_t field, uint32_t ret) {
    const uint32_t cls = Read32(actor + kClass);
    CallThiscall(ctx, ret, VirtualTarget(cls, kClassSizeSlot), cls);
    if (Read32(cls + kClassDefaultsSize) != ctx->eax) {
        CallCdecl(ctx, ret + 0x10, guest_assert_fail, kDefaultsExpression, kDefaultsFile, kDefaultsLine);
        // tree-check assert-then-stop: the class-defaults size check does not return
        Unreachable(ctx, ret + 0x10);
    }
    return F(Read32(cls + kClassDefaults) + field);
}
void Reload(GuestContext* ctx, uint32_t actor, uint32_t field, uint32_t floor, uint32_t ret) {
    const double d = ClassDefault(ctx, actor, field, ret);
    WriteF32(actor + field, Round(F(floor) < d ? d : F(floor)));
}

// The leader's followers kept attached: by frame chain, by placement, or solved from the
// leader; unattached ones left, and one whose +409 is out of range reported.
void Followers(GuestContext* ctx, uint32_t a) {
    for (uint32_t f = Read32(a + kFollower); f != 0; f = Read32(f + kFollower)) {
        if ((Read32(f + kFlags392) & kSkipFollower) == 0) {
            const uint32_t attached = Read32(f + kAttached);
            if (attached != 0 && Read32(attached + kAttachedSequence) != Read32(a + kMainSequence))
                Write32(attached + kAttachedSequence, 0);
            const uint32_t how = Read32(f + kFollowFlags);
            if ((how & 0x2) != 0) {
                CallThiscall(ctx, 0xad480, coords_frame_chain_update, f, a);
            } else if ((how & 0x1) != 0) {
                const uint32_t level = Read32(a + kLevel);
                Push(ctx, 0);
                Push(ctx, 0);
                PushCopy(ctx, a + kLocation, 3);
                Push(ctx, f);
                ctx->ecx = level;
                Call(ctx, 0xad4b0, VirtualTarget(level, kLevelPlaceSlot));
                CopyWords(f + kRotation, a + kRotation, 3);
            } else if (Read8(f + kUnattached408) == 0xFF || Read8(f + kUnattached409) == 0xFF) {
            } else if (Read8(f + kUnattached409) > 45) {
                CallCdecl(ctx, 0xad4f0, output_device_logf, Read32(kFollowerLogDevice), kFollowerFormat,
                          uint32_t{Read8(f + kUnattached409)});
            } else {
                CallThiscall(ctx, 0xad510, vector_frame_solve, f, a);
            }
        }
        YieldCheck(ctx);
    }
}

// Step 4 of the class duties for an Actor2480: countdown E, the blend record with its
// one-time event and the group code, the ramp.
void Actor2480Duties(GuestContext* ctx, uint32_t a) {
    if (F(a + kCountdownE) > ReadF64(kZeroDouble)) {
        WriteF32(a + kCountdownE, Round(F(a + kCountdownE) - F(ctx->ebp + kDelta)));
        if (F(a + kCountdownE) < ReadF64(kCountdownLimit)) {
            Write32(a + kCountdownE, 0);
            SendEvent(ctx, a, kCountdownEEvent, 0, 0xad7a0);
        }
    }
    if (const uint32_t b = Read32(a + kBlend); b != 0) {
        CallThiscall(ctx, 0xad7e0, lipsync_track_advance, b, Read32(ctx->ebp + kDelta), Read32(a + kBlendValue));
        const uint8_t r = Lo8(ctx->eax);
        if (r != 0 || !(F(b + kBlendWeight) > F(kZero))) {
            if ((Read32(b + kBlendFlags) & kBlendAnnounced) == 0) {
                Write32(b + kBlendFlags, Read32(b + kBlendFlags) | kBlendAnnounced);
                const uint32_t block = ctx->ebp - kBlock, flags = Read32(b + kBlendFlags);
                Write32(block, b);
                Write32(block + 4, Read32(b + kBlendFrom));
                Write32(block + 8, Read32(b + kBlendTo));
                Write32(block + 12, Shr<uint32_t>(flags, 2) & 1);
                Write32(block + 16, Shr<uint32_t>(flags, 1) & 1);
                SendEvent(ctx, a, kBlendEvent, block, 0xad820);
            }
            if (r != 0) {
                CallThiscall(ctx, 0xad850, lipsync_current_key, b);
                const uint32_t p = ctx->eax;
                CallThiscall(ctx, 0xad858, lipsync_current_key, b);
                CallCdecl(ctx, 0xad870, code_to_group, Read32(ctx->eax + kKeyCode), Read32(p + kKeySecond));
                // The group is compared as a word with the byte as stored: -1 never equals
                // a stored 0xFF, so each key change that gives no group moves 0xFF on.
                if (ctx->eax != Read8(a + kGroupCode)) {
                    Write8(a + kLastGroupCode, Read8(a + kGroupCode));
                    Write8(a + kGroupCode, Lo8(ctx->eax));
                }
            }
        }
    }
    if (F(a + kRamp) < F(kUnit)) {
        const double v = F(a + kRamp) + F(ctx->ebp + kDelta) / F(a + kRampTime);
        WriteF32(a + kRamp, v < F(kZero) ? ReadF32(kZero) : v < F(kUnit) ? Round(v) : ReadF32(kUnit));
    }
}

// The last stage for a controlled actor: leader duties always, the class timers only at
// run level 4 with tick kind 2.
void FollowersAndTimers(GuestContext* ctx, uint32_t a) {
    const double delta = F(ctx->ebp + kDelta);
    if ((Read8(a + kControlFlags) & 0x2) != 0 && Read8(a + kRunLevel) > 2) {
        if ((Read8(a + kLeaderBits) & 1) != 0) {
            SendDeltaEvent(ctx, a, kLeaderEvent, 0xad420);
        } else {
            CopyWords(a + kPlacement, a + kRotation, 3);
        }
    }
    if (Read8(a + kHasFollowers) != 0) Followers(ctx, a);
    if (Read8(a + kRunLevel) != 4 || Read32(ctx->ebp + kKind) != 2) return;

    WriteF32(a + kFirstTimer, Round(F(a + kFirstTimer) - delta));
    if (F(a + kFirstTimer) < F(kZero) && (Probing(ctx, a, 341, 0xad560) || Probing(ctx, a, 348, 0xad570))) {
        CallThiscall(ctx, 0xad580, actor_timed_event_a, a);
        Reload(ctx, a, kFirstTimer, kFirstReload, 0xad5a0);
    }
    WriteF32(a + kSecondTimer, Round(F(a + kSecondTimer) - delta));
    if (((Read8(a + kControlFlags) & 0x2) != 0 || (Read32(a + kFlags392) & kSecondTimerOn) != 0) &&
        (Read32(a + kFlags40) & 0x2) == 0 && F(a + kSecondTimer) < F(kZero)) {
        CallThiscall(ctx, 0xad600, actor_timed_update_b, a);
        Reload(ctx, a, kSecondTimer, kSecondReload, 0xad620);
    }
    if (F(a + kCountdownC) > F(kZero)) {
        WriteF32(a + kCountdownC, Round(F(a + kCountdownC) - delta));
        if (F(a + kCountdownC) < F(kCountdownCLimit)) {
            Write32(a + kCountdownC, 0);
            SendEvent(ctx, a, kCountdownCEvent, 0, 0xad680);
        }
    }
    if (F(a + kCountdownD) > F(kZero)) {
        WriteF32(a + kCountdownD, Round(F(a + kCountdownD) - delta));
        if (F(a + kCountdownD) < ReadF64(kCountdownLimit)) {
            Write32(a + kCountdownD, 0);
            SendEvent(ctx, a, kCountdownDEvent, 0, 0xad6c0);
        }
    }
    // The play clock, for Actor3428 actors only: other actors with this control bit have
    // no clock fields.
    if ((Read8(a + kControlFlags) & 0x2) != 0 && IsA(ctx, a, kActor3428, 0xad700)) {
        WriteF32(a + kSecondClock, Round(F(a + kSecondClock) + delta));
        if (F(a + kSecondClock) >= F(kClockSecond)) {
            WriteF32(a + kSecondClock, Round(F(a + kSecondClock) - F(kClockSecond)));
            Write32(a + kSeconds, Read32(a + kSeconds) + 1);
            if (S32(Read32(a + kSeconds)) >= 60) {  // also a count a script set past 59
                Write32(a + kSeconds, Read32(a + kSeconds) - 60);
                Write32(a + kMinutes, Read32(a + kMinutes) + 1);
            }
        }
    }
    if (IsA(ctx, a, kActor2480, 0xad760)) Actor2480Duties(ctx, a);
    if ((Read8(a + kEventBits) & 0x80) != 0) SendDeltaEvent(ctx, a, kLastEvent, 0xad900);
}

// The tick's exit: eax = result, the guard and the frame left.
void TickExit(GuestContext* ctx, uint32_t result) {
    HostGuardLeave(ctx);
    ctx->eax = result;
    FramePointerLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace

// this-call (delta f32, kind), ret 8: eax = 1 ticked or skipped, 0 deferred behind its
// owner. esi = the actor, ebx = its level, edi = the actor as Actor2148 (or 0) from the
// animation step on; ebp frames the locals (kResult ... kBlock) under the saved ebx, esi,
// edi and the host guard.
// Entry 1 (0xac027): the horizontal distance test, +976 found non-zero; edi = the
// viewpoint's location. Entry 2 (0xacc40): the ground test's z addition, x and y added;
// eax = the zone record. Entry 3 (0xacd94): the peer path's script timer. Entry 4
// (0xad186): the event call of 0x448738 on the script path, probe 350 held: its three
// arguments (function, the block holding delta, 0) pushed, ecx = the actor, the counters
// +4440 and A.+2076 running.
static void actor_tick_body(GuestContext* ctx, int entry) {
    uint32_t actor = 0, a = 0, level = 0;
    const double zero = F(kZero);
    if (entry == 1) goto horizontal;
    if (entry == 2) goto ground_z;
    if (entry == 3) goto peer_timer;
    if (entry == 4) goto probe_350_call;
    FramePointerEnter(ctx, kLocals);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kTickName);
    actor = ctx->esi;
    ctx->ebx = level = Read32(actor + kLevel);
    // 1. The stop flag.
    if ((Read32(actor + kFlags392) & kNeverTicked) != 0) return TickExit(ctx, 1);
    // 2. The zone-visibility skip.
    if ((Read32(actor + kFlags392) & kZoneSkip) != 0 && (Read8(actor + kMode) == 0 || Read8(actor + kMode) == 5)) {
        const uint32_t zone = Read32(level + kLevelModel) + kModelZones + kZoneRecordBytes * Read8(actor + kZoneNumber);
        if (ReadF64(level + kLevelTime) - F(zone) > ReadF64(kZoneSeenTime) &&
            Read8(Read32(actor + kSkipCancel) + kSkipCancelByte) == 0)
            return TickExit(ctx, 1);
    }
    // 3. Owner before child.
    if (const uint32_t owner = Read32(actor + kOwner); owner != 0 &&
                                                       Shr<uint32_t>(Read32(owner + kFlags392) & kTickParity, 2) !=
                                                           Read32(level + kLevelParity)) {
        CallCdecl(ctx, 0xabfa5, mem_stack_operator_new, 8u, kDeferMemStack, 1u, 8u);  // (size, stack, count, alignment)
        Write32(ctx->eax, actor);
        Write32(ctx->eax + 4, Read32(level + kLevelDeferred));
        Write32(level + kLevelDeferred, ctx->eax);
        return TickExit(ctx, 0);
    }
    Write32(actor + kFlags392, (Read32(actor + kFlags392) & ~kTickParity) | (Read32(level + kLevelParity) & 1) << 2);
    // 4. The distances from the viewpoint.
    {
        const uint32_t client = Read32(Read32(level + kLevelEngine) + kEngineClient);
        ctx->edi = Read32(Read32(client + kClientViewports)) + kViewLocation;
    }
    if (!(F(actor + kHorizontalDistance) != ReadF64(kZeroDouble))) goto vertical;
horizontal:
    actor = ctx->esi;
    level = ctx->ebx;
    {
        const double dx = F(actor + kLocation) - F(ctx->edi), dy = F(actor + kLocation + 4) - F(ctx->edi + 4);
        PushF32(ctx, dx * dx + dy * dy);
        Call(ctx, 0xac06a, math_sqrt);
        ctx->esp += 4;
        if (FpuPop(ctx) > F(actor + kHorizontalDistance)) return TickExit(ctx, 1);
    }
vertical:
    // As the game has it, an actor is skipped when it is nearer than the limit in height.
    if (F(actor + kVerticalDistance) != ReadF64(kZeroDouble)) {
        double h = F(actor + kLocation + 8) - F(ctx->edi + 8);
        if (h < F(kZero)) h = -h;
        if (h < F(actor + kVerticalDistance)) return TickExit(ctx, 1);
    }
    // 5. Animation.
    ctx->edi = 0;
    if ((Read8(actor + kFlags394) & 1) != 0) {
        CallCdecl(ctx, 0xac0b0, cast_to_actor2148_b, actor);
        ctx->edi = ctx->eax;
    }
    a = ctx->edi;
    {
        const bool mirrored = a != 0 && Read8(actor + kRunLevel) == 2;
        if (a != 0) Write32(a + kLastDelta, 0);
        ChannelPass(ctx, actor, mirrored);
        MainPass(ctx, actor, mirrored);
        CallThiscall(ctx, 0xacb20, VirtualTarget(actor, kAnimationHookSlot), actor);
        IdleChannelsFollow(actor);
        // 6. The path.
        if (mirrored) goto mirrored_path;
    }
    if (Read8(actor + kPeerRunLevel) == 3) goto peer_path;
    if (Read8(actor + kRunLevel) > 1) goto script_path;
    if (Read8(actor + kMode) == 2)
        CallThiscall(ctx, 0xacb80, VirtualTarget(actor, kMovementSlot), actor, Read32(ctx->ebp + kDelta));
    goto followers;

mirrored_path:
    // 7.1 The ground test.
    if ((Read8(a + kControlFlags) & 0x2) != 0 && (Read8(a + kGroundBits) & 0x80) == 0 &&
        (Read32(Read32(actor + kGroundRule) + kGroundRuleWord) & 0x30) != 0x20) {
        const uint32_t result = ctx->ebp - kResult, end = ctx->ebp - kEnd;
        for (uint32_t i = 0; i < kResultBytes - 8; i += 4) Write32(result + i, 0);
        Write32(result + 36, kPlusOne);
        Write32(result + 40, 0xFFFFFFFF);
        Write32(end, Read32(actor + kLocation));
        Write32(end + 4, Read32(actor + kLocation + 4));
        WriteF32(end + 8, Round(F(actor + kLocation + 8) - F(kGroundDepth)));
        Push(ctx, 0);
        Push(ctx, Read32(actor + kHeight));
        Push(ctx, Read32(actor + kRadius));
        Push(ctx, Read32(actor + kRadius));
        Push(ctx, 6);
        Push(ctx, actor + kLocation);
        Push(ctx, end);
        Push(ctx, actor);
        Push(ctx, result);
        ctx->ecx = level;
        Call(ctx, 0xacc00, VirtualTarget(level, kLevelLineCheckSlot));
        if (!(F(result + 36) == F(kUnit) || F(result + 28) < F(kStandingNormal))) goto mirrored_step;
        ctx->eax = Read32(actor + kZone);
        for (uint32_t i = 0; i < 8; i += 4)
            WriteF32(actor + kVelocity + i, Round(F(actor + kVelocity + i) + F(ctx->ebp + kDelta) * F(kZoneScale) *
                                                                                  F(ctx->eax + kZoneAcceleration + i)));
    } else {
        goto mirrored_step;
    }
ground_z:
    actor = ctx->esi;
    a = ctx->edi;
    WriteF32(actor + kVelocity + 8, Round(F(actor + kVelocity + 8) + F(ctx->ebp + kDelta) * F(kZoneScale) *
                                                                          F(ctx->eax + kZoneAcceleration + 8)));
mirrored_step:
    // 7.2 The move by velocity x delta.
    {
        const double delta = F(ctx->ebp + kDelta);
        for (uint32_t i = 12; i-- > 0;)
            if (i % 4 == 0) PushF32(ctx, F(actor + kVelocity + i) * delta);
        ctx->ecx = actor;
        Call(ctx, 0xacc8a, actor_movement_finish_step);
    }
    // 7.3 The probe events, uncounted.
    WriteF32(a + kLastDelta, ReadF32(ctx->ebp + kDelta));
    if (Probing(ctx, actor, 336, 0xaccb0)) SendDeltaEvent(ctx, actor, kProbe336Event, 0xaccd0);
    if (Probing(ctx, actor, 350, 0xacd00)) SendDeltaEvent(ctx, actor, kProbe350Event, 0xacd20);
    goto followers;

peer_path:
    // 8. Only at run level 4: the peer's placement into the Actor3428, the timer, the hook.
    if (Read8(actor + kRunLevel) != 4) goto followers;
    if (a != 0) {
        CallCdecl(ctx, 0xacd50, cast_to_actor3428_b, actor);
        const uint32_t c = ctx->eax;
        if (c != 0 && Read32(c + kPeer) != 0) {
            CallCdecl(ctx, 0xacd70, cast_to_actor2148_b, Read32(c + kPeer));
            if (const uint32_t d = ctx->eax; d != 0) {
                CopyWords(c + kPeerPlacement, d + kPlacement, 3);
                Write32(c + kPeerWord, Read32(d + kTargetWord));
                if (const uint32_t target = Read32(d + kTarget); target != 0)
                    CopyWords(c + kPeerTarget, target + kTargetVector, 3);
            }
        }
    }
peer_timer:
    actor = ctx->esi;
    a = ctx->edi;
    level = ctx->ebx;
    ScriptTimer(ctx, actor, 0xacdf0);
    CallThiscall(ctx, 0xace20, VirtualTarget(actor, kClassHookSlot), actor, Read32(ctx->ebp + kDelta));
    goto followers;

script_path:
    // 9.1 An Actor3428 with a linked object: the object fed, the linked events.
    if (a != 0) {
        CallCdecl(ctx, 0xace50, cast_to_actor3428_b, actor);
        const uint32_t c = ctx->eax;
        if (c != 0 && Read32(c + kLinked) != 0) {
            WriteF32(a + kLastDelta, ReadF32(ctx->ebp + kDelta));
            if (IsA(ctx, c, kActor3428A, 0xace80) && (Read32(c + kControlFlags3428) & 0x800) == 0)
                return TickExit(ctx, 1);
            uint32_t linked = Read32(c + kLinked);
            CallThiscall(ctx, 0xacea0, VirtualTarget(linked, kLinkedFeedSlot), linked, Read32(ctx->ebp + kDelta));
            SendDeltaEvent(ctx, c, kLinkedEventA, 0xacec0);
            SendDeltaEvent(ctx, c, kLinkedEventB, 0xacef0);
            linked = Read32(c + kLinked);
            CallThiscall(ctx, 0xacf20, VirtualTarget(linked, kLinkedFeedSlot), linked, kMinusOne);
            SendDeltaEvent(ctx, actor, kProbe350Event, 0xacf40);
            goto class_hook;
        }
    }
    // 9.2 The kind's early ends.
    if (Read32(ctx->ebp + kKind) == 1) return TickExit(ctx, 1);
    if (Read32(ctx->ebp + kKind) == 3 && a != 0) return TickExit(ctx, 1);
    if (a != 0) WriteF32(a + kLastDelta, ReadF32(ctx->ebp + kDelta));
    // 9.3 The two probe events, each counted.
    StartCounter(ctx, level + kLevelProbeCycles336);
    if (a != 0) StartCounter(ctx, a + kProbeCycles336);
    if (Probing(ctx, actor, 336, 0xad0a0)) SendDeltaEvent(ctx, actor, kProbe336Event, 0xad0c0);
    if (a != 0) StopCounter(ctx, a + kProbeCycles336);
    StopCounter(ctx, level + kLevelProbeCycles336);
    StartCounter(ctx, level + kLevelProbeCycles350);
    if (a != 0) StartCounter(ctx, a + kProbeCycles350);
    if (!Probing(ctx, actor, 350, 0xad150)) goto probe_350_done;
    Write32(ctx->ebp - kBlock, Read32(ctx->ebp + kDelta));
    CallThiscall(ctx, 0xad17a, object_find_function_checked, actor, Read32(kProbe350Event), 0u);
    PushArgs(ctx, ctx->eax, ctx->ebp - kBlock, 0u);
    ctx->ecx = actor;
probe_350_call:
    // The event call itself: its arguments are on the stack, ecx the actor.
    actor = ctx->esi;
    a = ctx->edi;
    level = ctx->ebx;
    Call(ctx, 0xad189, VirtualTarget(ctx->ecx, kEventCallSlot));
probe_350_done:
    if (a != 0) StopCounter(ctx, a + kProbeCycles350);
    StopCounter(ctx, level + kLevelProbeCycles350);
class_hook:
    // 9.4 The class hook, counted.
    if (a != 0) StartCounter(ctx, a + kHookCycles);
    CallThiscall(ctx, 0xad1d0, VirtualTarget(actor, kClassHookSlot), actor, Read32(ctx->ebp + kDelta));
    if (a != 0) StopCounter(ctx, a + kHookCycles);
    // 10.1 The script timer.
    ScriptTimer(ctx, actor, 0xad230);
    // 10.2 The life span and the fade at its end.
    if (F(actor + kLifeSpan) != zero) {
        WriteF32(actor + kLifeSpan, Round(F(actor + kLifeSpan) - F(ctx->ebp + kDelta)));
        if (F(actor + kLifeSpan) <= F(kLifeLimit)) {
            SendEvent(ctx, actor, kExpiryEvent, 0, 0xad2a0);
            CallThiscall(ctx, 0xad2c0, VirtualTarget(level, kLevelDestroySlot), level, actor, 0u);
            return TickExit(ctx, 1);
        }
        if (F(actor + kLifeSpan) <= F(actor + kFadeTime)) {
            if (F(actor + kFadeStart) < zero) Write32(actor + kFadeStart, Read32(actor + kFadeDefault));
            Write8(actor + kFadeMark, 5);
            const double level_now = F(actor + kFadeStart) * F(actor + kLifeSpan) * ReadF64(kFadeScale) /
                                     F(actor + kFadeTime);
            // Truncated toward zero (out of range: the integer indefinite, low byte 0).
            Write8(actor + kFadeLevel, static_cast<uint8_t>(SseTruncToInt32(level_now)));
        }
    }
    // 10.3 The movement, counted; without a movement call the down probes.
    if (a != 0) StartCounter(ctx, a + kMoveCycles);
    if (Read8(actor + kMode) != 0 && Read8(actor + kRunLevel) != 3) {
        CallThiscall(ctx, 0xad330, VirtualTarget(actor, kMovementSlot), actor, Read32(ctx->ebp + kDelta));
    } else {
        if (a == 0) return TickExit(ctx, 1);
        CallThiscall(ctx, 0xad360, actor_flag40_update_links, a, 0u, 0u, kMinusOne);
        const uint32_t down = ctx->ebp - kDown;
        Write32(down, 0);
        Write32(down + 4, 0);
        Write32(down + 8, kMinusOne);
        CallThiscall(ctx, 0xad380, actor_height_zone_probe, actor, down, Read32(actor + kZone));
        if ((Read8(actor + kFlags396) & 0x2) != 0) CallThiscall(ctx, 0xad3a0, actor_set_movement_mode, actor, 2u, 0u);
    }
    if (a == 0) return TickExit(ctx, 1);
    StopCounter(ctx, a + kMoveCycles);
followers:
    // 11. Followers and class timers of a controlled actor.
    if (ctx->edi == 0) return TickExit(ctx, 1);
    FollowersAndTimers(ctx, ctx->edi);
    return TickExit(ctx, 1);
}
}  // namespace guest

GUEST_FUNCTION(0xabed0, actor_tick) { actor_tick_body(ctx, 0); }
GUEST_ENTRY(0xac027, actor_tick_ac027) { actor_tick_body(ctx, 1); }
GUEST_ENTRY(0xacc40, actor_tick_acc40) { actor_tick_body(ctx, 2); }
GUEST_ENTRY(0xacd94, actor_tick_acd94) { actor_tick_body(ctx, 3); }
GUEST_ENTRY(0xad186, actor_tick_ad186) { actor_tick_body(ctx, 4); }
// The tick's guard is a host guard (no frame handler or catch slot is known), so nothing
// reaches its pair.
GUEST_UNTRANSLATED_ENTRY(0xadabe, actor_tick_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xadad2, actor_tick_unwind_funclet);

// this-call (channel), ret 4: the channel end event with the channel as its block.
GUEST_FUNCTION(0xab9c0, actor_event_448664_call) {
    guest::SendEvent(ctx, ctx->ecx, guest::kChannelEndEvent, ctx->esp + 4, 0xab9d5);
    return Ret(ctx, 4);
}
// this-call, plain ret: the main end event without parameters.
GUEST_FUNCTION(0xab9f0, actor_event_448590_call) {
    guest::SendEvent(ctx, ctx->ecx, guest::kMainEndEvent, 0, 0xab9fd);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Group code of a sound key

// plain call (value, second): eax = the group code of a key's code value, -1 for none.
// Two stretches go through the image's byte index and target tables.
GUEST_FUNCTION(0xab7a0, code_to_group) {
    const uint32_t value = Arg(ctx, 0), second = Arg(ctx, 1);
    uint32_t group = 0xFFFFFFFF;
    if (value >= 98 && value <= 122) {
        switch (uint32_t t = JumpTableTarget(0xab86c, Read8(0xab82e + value))) {
            case 0xab7cb: group = 2; break;
            case 0xab7d1: group = 6; break;
            case 0xab7d7: group = 9; break;
            case 0xab7dd: group = 10; break;
            case 0xab80c: group = 1; break;
            case 0xab812: group = 0; break;
            case 0xab83e: group = 8; break;
            case 0xab843: group = 0xFFFFFFFF; break;
            case 0xab863: group = 7; break;
            default: FailJumpTable(ctx, 0xab7c4, t);
        }
    } else if (value >= 633 && value <= 679) {
        switch (uint32_t t = JumpTableTarget(0xab8ac, Read8(0xab643 + value))) {
            case 0xab83e: group = 8; break;
            case 0xab843: group = 0xFFFFFFFF; break;
            case 0xab85d: group = 3; break;
            case 0xab863: group = 7; break;
            default: FailJumpTable(ctx, 0xab856, t);
        }
    } else {
        switch (value) {
            case 230: group = 1; break;
            case 240: group = 4; break;
            case 331: group = 0; break;
            case 593: group = 1; break;
            case 596: group = second == 618 ? 7 : 1; break;
            case 601: group = 8; break;
            case 602: group = 7; break;
            case 603: group = 8; break;
            case 618: group = 8; break;
            default: break;
        }
    }
    ctx->eax = group;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Animation root offset

namespace guest {
namespace {
constexpr uint32_t kRootEnabled = 784, kKeyData = 160, kRootFlags = 448, kMeshOffset = 724, kDrawOffset = 840,
                   kScale = 824, kAxisScale = 828, kRootVector = 276, kRootHeight = 288, kKeyHeight = 388,
                   kRootPoint = 436, kSavedRootPoint = 660;
constexpr uint32_t kFixedScale = 0x20, kSaveRoot = 0x80;
// The key data (an object208_b): frame count, root-key byte, key and root tables as
// {data, count}, origin offset.
constexpr uint32_t kKeyFrames = 52, kHasRootKeys = 81, kKeyTable = 168, kRootTable = 180, kOrigin = 192;
constexpr uint32_t kKeyBytes = 28, kKeyLow = 8, kKeyHigh = 20, kRootBytes = 12;
constexpr uint32_t kIdentityFrame = 0x2c51a8, kKeyOffset = 0x297a4c;
// The frame (ebp form), below ebp: the scale vector, the zero rotation, the offset sum,
// the four frames F1 to F4 and the local copy of F4.
constexpr uint32_t kRootScale = 12, kZeroRotation = 24, kOffsetSum = 36, kF1 = 84, kF2 = 132, kF3 = 180,
                   kF4 = 228, kFrameCopy = 276, kRootLocals = kFrameCopy;

// A key index kept inside its table (the tables' lengths are not tied to the frame count).
uint32_t Clamped(uint32_t index, uint32_t count) {
    if (S32(index) < 0) return 0;
    return S32(index) < S32(count) ? index : count - 1;
}
}  // namespace
}  // namespace guest

// this-call, plain ret. The root offset of the main sequence at its frame, interpolated
// between the two neighbouring keys, stored, and turned into the root point by the frame
// of the mesh offsets, the orientation and the draw scale. ebp frames the locals; esi =
// the actor, edi = the key data.
GUEST_FUNCTION(0xaba10, actor_anim_root_offset_update) {
    using namespace guest;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kRootLocals;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t actor = ctx->esi;
    ctx->edi = Read32(actor + kKeyData);
    const uint32_t data = ctx->edi;
    // Empty key or root tables count as no root keys: the key indices are kept inside
    // both tables.
    if (Read32(actor + kRootEnabled) != 0 && Read32(actor + kMainSequence) != 0 && data != 0 &&
        Read8(data + kHasRootKeys) != 0 && S32(Read32(data + kKeyTable + 4)) > 0 &&
        S32(Read32(data + kRootTable + 4)) > 0) {
        const uint32_t keys = Read32(data + kKeyTable), key_count = Read32(data + kKeyTable + 4);
        const uint32_t roots = Read32(data + kRootTable), root_count = Read32(data + kRootTable + 4);
        uint32_t k0 = 0, k1 = 0;
        // p, f and w stay at x87 precision: the description stores none of them (p is
        // rounded only as the pushed argument of the rounding routine).
        double f = ReadF32(kZero);
        if (!(F(actor + kMainFrame) < F(kZero))) {
            const double p = F(actor + kMainFrame) * double(S32(Read32(data + kKeyFrames)));
            k0 = x87_round_to_int32(ctx, p - F(kKeyOffset));
            PushF32(ctx, p);
            Call(ctx, 0xaba9c, math_round_to_int_runtime);
            ctx->esp += 4;
            k1 = ctx->eax;
            f = p - double(S32(k0));
        }
        const double w = F(kUnit) - f;
        const uint32_t key0 = keys + kKeyBytes * Clamped(k0, key_count), key1 = keys + kKeyBytes * Clamped(k1, key_count);
        const uint32_t root0 = roots + kRootBytes * Clamped(k0, root_count),
                       root1 = roots + kRootBytes * Clamped(k1, root_count);
        WriteF32(actor + kKeyHeight, Round(w * (F(key0 + kKeyHigh) - F(key0 + kKeyLow)) +
                                           f * (F(key1 + kKeyHigh) - F(key1 + kKeyLow))));
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(actor + kRootVector + i,
                     Round(F(data + kOrigin + i) + w * F(root0 + i) + f * F(root1 + i)));
        WriteF32(actor + kRootHeight, Round(F(actor + kRootVector + 8) + w * F(key0 + kKeyLow) +
                                            f * F(key1 + kKeyLow) - F(keys + kKeyLow)));
        const uint32_t scale = ctx->ebp - kRootScale;
        if ((Read32(actor + kRootFlags) & kFixedScale) != 0) {
            Write32(scale, kMinusOne);
            Write32(scale + 4, kPlusOne);
            Write32(scale + 8, kPlusOne);
        } else {
            const double s = F(actor + kScale);
            WriteF32(scale, Round(-s * F(actor + kAxisScale)));
            WriteF32(scale + 4, Round(s * F(actor + kAxisScale + 4)));
            WriteF32(scale + 8, Round(s * F(actor + kAxisScale + 8)));
        }
        for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->ebp - kZeroRotation + i, 0);
        CallThiscall(ctx, 0xabb80, vector3_add, actor + kMeshOffset, ctx->ebp - kOffsetSum, actor + kDrawOffset);
        CallThiscall(ctx, 0xabb98, coords48_subtract_vector, kIdentityFrame, ctx->ebp - kF1, ctx->eax);
        CallThiscall(ctx, 0xabbb0, coords48_rotated_copy, ctx->eax, ctx->ebp - kF2, actor + kRotation);
        CallThiscall(ctx, 0xabbc8, coords48_rotated_copy, ctx->eax, ctx->ebp - kF3, ctx->ebp - kZeroRotation);
        CallThiscall(ctx, 0xabbe0, coords48_transform_copy, ctx->eax, ctx->ebp - kF4, scale);
        CopyWords(ctx->ebp - kFrameCopy, ctx->eax, 12);
        CallThiscall(ctx, 0xabc00, vector3_transform_point_by_coords48_assign, actor + kRootVector,
                     actor + kRootPoint, ctx->ebp - kFrameCopy);
        if ((Read32(actor + kRootFlags) & kSaveRoot) != 0) {
            Write32(actor + kRootFlags, Read32(actor + kRootFlags) & ~kSaveRoot);
            CopyWords(actor + kSavedRootPoint, actor + kRootPoint, 3);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
