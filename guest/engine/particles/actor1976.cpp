// The routines of the 1,976-byte particle actor class actor1976 in this source group: its
// tick, which runs the base actor tick and then decides whether the particle work runs
// (life timer, switching off and on, viewpoint limits, follow points); the particle
// spawning by rate, the closed-form prediction and the turning of all particles; four
// script natives; the class link and the small vector routines and forwarders.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text (and, for the natives, the script location)
// when an exception passes, and the funclet entries stay untranslated (nothing reaches
// them). Return addresses are chosen inside each routine. Floating-point values stay on
// the x87 stack (double here) until they are stored.
#include "guest/engine/particles/actor_native_frame.h"
#include "guest/engine/maths/frame_words.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x133f0, math_exp);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x57cc0, box_construct_min_max);
GUEST_EXTERN(0x695f0, actor_attached_frame_update);
GUEST_EXTERN(0xa9900, cycle_counter_stop);
GUEST_EXTERN(0xabed0, actor_tick);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor1976{0x448bb0, 0xc1e90, 0xbb5f0, 0, kGamePackage};
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kGamePackage};
// Only the link is here: the row names the class, its parent and its within-class.
constexpr ClassRow kActor1976Row{kActor1976, kActorBase, kRootClass};

// Actor fields.
constexpr uint32_t kFlags392 = 392, kFlags448 = 448, kLevel = 508, kLocation = 620, kRotation = 632,
                   kHorizontalDistance = 976, kVerticalDistance = 980;
constexpr uint32_t kMode = 1080, kRingSize = 1084, kSystemFlags = 1088, kDrag = 1340, kFirstFollowPoint = 1400,
                   kEntries = 1484, kAcceleration = 1544, kSecondFollowPoint = 1564, kLifeTime = 1700,
                   kFollowMode = 1712, kFirstPointIndex = 1760, kSecondPointIndex = 1764, kFollowed = 1768,
                   kTimerFlags = 1836, kElapsed = 1840, kParticles = 1844, kNextSlot = 1908, kSlotsInUse = 1912,
                   kRestarted = 1916, kBounds = 1920, kTickFlags = 1948;
constexpr uint32_t kRelativeToActor = 0x20, kSwitchedOff = 0x40, kFollowPoints = 0x1000;
constexpr uint32_t kEndsWork = 1, kTimerRuns = 2, kWasSwitchedOff = 4;
constexpr uint32_t kModeEndsWithOne = 5, kFollowTwoPoints = 4;
constexpr uint32_t kMinusOne = 0xBF800000;  // -1.0, an immediate of the store
// Particle records.
constexpr uint32_t kParticleBytes = 96, kParticleVelocity = 24, kParticleFlags = 92, kFreshParticle = 0x4;
// Virtual operations of the actor, by slot (vtable offset / 4).
constexpr uint32_t kSlot49 = 49, kEndSlot = 50, kSlot51 = 51, kStartParticleSlot = 53, kSlot54 = 54,
                   kForwardVectorsSlot = 57, kSlot58 = 58, kSlot60 = 60;
// The level's tick counter and the viewpoint's way from the level.
constexpr uint32_t kLevelTickCycles = 4424, kLevelEngine = 56, kEngineClient = 64, kClientViewports = 44,
                   kViewLocation = 248;
constexpr uint32_t kTimingSwitch = 0x2c5180;

// Image constants.
constexpr uint32_t kEmptyBoxHalfSize = 0x23d298;   // f32
constexpr uint32_t kDistanceZero = 0x2311d0;       // f64, the test of the two tick distances
constexpr uint32_t kFloatZero = 0x22a038;          // f32, the rate and drag tests
constexpr uint32_t kCountOffset = 0x297a4c;        // f32 H, taken off before the conversion
constexpr uint32_t kUnit = 0x22f1d4;               // f32 U
constexpr uint32_t kNearAxisX = 0x23d610;          // f64
constexpr uint32_t kErrorDevice = 0x296194, kErrorStubFormat = 0x24e340;

double F(uint32_t a) { return ReadF32(a); }
void PushF32(GuestContext* ctx, double v) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(v));
}
// Record `index` of the particle array, unchecked: the ring slot stays below the ring size,
// for which the class keeps the array long enough, and callers pass indices below the count.
uint32_t Particle(uint32_t actor, uint32_t index) { return Read32(actor + kParticles) + kParticleBytes * index; }
double Dot(uint32_t a, uint32_t b) { return F(a) * F(b) + F(a + 4) * F(b + 4) + F(a + 8) * F(b + 8); }
// out = a × b, each component rounded at its store.
void Cross(uint32_t out, uint32_t a, uint32_t b) {
    WriteF32(out, static_cast<float>(F(a + 4) * F(b + 8) - F(a + 8) * F(b + 4)));
    WriteF32(out + 4, static_cast<float>(F(a + 8) * F(b) - F(a) * F(b + 8)));
    WriteF32(out + 8, static_cast<float>(F(a) * F(b + 4) - F(a + 4) * F(b)));
}
void SetWords(uint32_t at, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        Write32(at, w);
        at += 4;
    }
}
uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

// ---- tick ----
// The frame, from esp: the host unwind action that stops the counter, the host guard,
// the timer record, the box's two corners and the box, the saved edi and esi, the return,
// delta and kind. esi = the actor, edi = the base tick's result.
constexpr uint32_t kTickBox = 0, kTickMin = 28, kTickMax = 40, kTickRecord = 52, kTickLocals = 56;
constexpr uint32_t kTickArgs = kTickLocals + kHostGuardBytes + kHostUnwindActionBytes + 12;

// eax = the result; the unwind action and the guard left.
void TickExit(GuestContext* ctx, uint32_t result) {
    ctx->eax = result;
    HostUnwindActionLeave(ctx);
    HostGuardLeave(ctx);
    ctx->esp += kTickLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
// Every return after the base tick stops the counter through the timer record first.
void TickReturn(GuestContext* ctx, uint32_t result, uint32_t ret) {
    CallThiscall(ctx, ret, cycle_counter_stop, ctx->esp + kHostUnwindActionBytes + kHostGuardBytes + kTickRecord);
    return TickExit(ctx, result);
}

// Is the viewpoint beyond either tick distance of the actor?
bool BeyondViewDistances(GuestContext* ctx, uint32_t a) {
    const uint32_t client = Read32(Read32(Read32(a + kLevel) + kLevelEngine) + kEngineClient);
    const uint32_t view = Read32(Read32(client + kClientViewports)) + kViewLocation;
    if (F(a + kHorizontalDistance) != ReadF64(kDistanceZero)) {
        const double dx = F(a + kLocation) - F(view), dy = F(a + kLocation + 4) - F(view + 4);
        PushF32(ctx, dx * dx + dy * dy);
        Call(ctx, 0xbbae6, math_sqrt);
        ctx->esp += 4;
        if (FpuPop(ctx) > F(a + kHorizontalDistance)) return true;
    }
    if (F(a + kVerticalDistance) != ReadF64(kDistanceZero)) {
        PushF32(ctx, F(a + kLocation + 8) - F(view + 8));
        Call(ctx, 0xbbb1d, float_abs);
        ctx->esp += 4;
        if (FpuPop(ctx) < F(a + kVerticalDistance)) return true;
    }
    return false;
}

// ---- particles ----

// The frame of the turning, from esp: the summed rotation, the turning frame, the offset
// and the old velocity; then the saved edi and esi, the return and the four arguments.
constexpr uint32_t kTurnRotation = 0, kTurnFrame = 12, kTurnOffset = 60, kTurnVelocity = 72, kTurnLocals = 84;
// One turned vector: the dot products with the frame's three axes, each rounded at its store,
// added to the origin when there is one. Without one the dot product is stored as it is
// (adding 0.0 would turn a -0.0 of a particle at rest into +0.0).
void TurnVector(uint32_t out, uint32_t v, uint32_t frame, uint32_t origin) {
    for (uint32_t i = 0; i < 12; i += 4) {
        const double turned = Dot(v, frame + 12 + 3 * i);
        WriteF32(out + i, static_cast<float>(origin != 0 ? F(origin + i) + turned : turned));
    }
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xbb5f0, class_link_actor1976) { ClassLinkInline(ctx, kActor1976Row); }

// this-call (delta, kind), ret 8: eax = the base tick's result, or 1 when bit 0 of +392
// returns at once. The whole tick counts into the level's counter +4424; an exception
// leaving it stops the counter through the unwind action.
GUEST_FUNCTION(0xbb8c0, actor1976_tick) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kTickLocals;
    const uint32_t locals = ctx->esp, a = ctx->esi;
    HostGuardEnter(ctx, 0x24e3c8);
    const uint32_t counter = Read32(a + kLevel) + kLevelTickCycles;
    Write32(locals + kTickRecord, counter);
    Write32(counter, Read32(counter) - CycleReading(ctx));
    HostUnwindActionEnter(ctx, 0xa9900, locals + kTickRecord);
    const uint32_t delta = Stack(ctx, kTickArgs), kind = Stack(ctx, kTickArgs + 4);
    const double delta_seconds = ReadF32(ctx->esp + kTickArgs);

    if ((Read32(a + kFlags392) & 1) != 0) {
        Write32(counter, Read32(counter) + CycleReading(ctx) - 34);
        return TickExit(ctx, 1);
    }
    CallThiscall(ctx, 0xbb93a, actor_tick, a, delta, kind);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) return TickReturn(ctx, 0, 0xbb948);
    if (kind == 1) return TickReturn(ctx, ctx->edi, 0xbb95a);

    if (Read32(a + kSlotsInUse) == 0) {
        // The empty pool's box: the cube of half size E about the location.
        const double e = F(kEmptyBoxHalfSize);
        for (uint32_t i = 0; i < 12; i += 4) {
            WriteF32(locals + kTickMin + i, static_cast<float>(F(a + kLocation + i) - e));
            WriteF32(locals + kTickMax + i, static_cast<float>(F(a + kLocation + i) + e));
        }
        // The three bytes after the valid byte are copied into +1920 too: zeroed here so
        // that they hold no stale stack bytes.
        for (uint32_t i = 0; i < 28; i += 4) Write32(locals + kTickBox + i, 0);
        CallThiscall(ctx, 0xbb9d0, box_construct_min_max, locals + kTickBox, locals + kTickMin, locals + kTickMax);
        CopyWords(a + kBounds, locals + kTickBox, 7);
    }

    // The life timer.
    if ((Read32(a + kTimerFlags) & kTimerRuns) == 0 || F(a + kLifeTime) == 0.0) {
        Write32(a + kTimerFlags, Read32(a + kTimerFlags) | kTimerRuns);
        Write32(a + kElapsed, 0);
    } else {
        WriteF32(a + kElapsed, static_cast<float>(F(a + kElapsed) + delta_seconds));
        if (!(F(a + kElapsed) < F(a + kLifeTime))) {
            if ((Read32(a + kTimerFlags) & kEndsWork) != 0)
                CallThiscall(ctx, 0xbba2c, VirtualTarget(a, kEndSlot), a, Read8(a + kMode) == kModeEndsWithOne ? 1u : 0u);
            return TickReturn(ctx, ctx->edi, 0xbba3a);
        }
    }

    // Switching off and on.
    const bool switched_off = (Read8(a + kSystemFlags) & kSwitchedOff) != 0;
    if ((Read32(a + kTimerFlags) & kWasSwitchedOff) != 0 && !switched_off) {
        Write32(a + kRestarted, kOneWord);
        Write32(a + kSlotsInUse, 0);
        Write32(a + kNextSlot, 0);
    }
    Write32(a + kTimerFlags, (Read32(a + kTimerFlags) & ~kWasSwitchedOff) | (switched_off ? kWasSwitchedOff : 0));
    if (switched_off && Read32(a + kSlotsInUse) == 0) {
        if ((Read32(a + kTimerFlags) & kEndsWork) != 0) CallThiscall(ctx, 0xbbaa8, VirtualTarget(a, kEndSlot), a, 0u);
        return TickReturn(ctx, ctx->edi, 0xbbab6);
    }

    if (BeyondViewDistances(ctx, a)) return TickReturn(ctx, ctx->edi, 0xbbb40);

    if (S32(Read32(a + kFirstPointIndex)) >= 0) {
        if (Read8(a + kFollowMode) == kFollowTwoPoints) {
            if ((Read32(a + kFlags448) & kFollowPoints) != 0 && Read32(a + kFollowed) != 0) {
                CallThiscall(ctx, 0xbbb8a, actor_attached_frame_update, Read32(a + kFollowed),
                             Read32(a + kFirstPointIndex), a + kFirstFollowPoint);
                CallThiscall(ctx, 0xbbba4, actor_attached_frame_update, Read32(a + kFollowed),
                             Read32(a + kSecondPointIndex), a + kSecondFollowPoint);
            }
        } else {
            CallThiscall(ctx, 0xbbbc0, VirtualTarget(a, kSlot60), a, delta);
        }
    }
    if ((Read32(a + kTimerFlags) & kEndsWork) == 0) CallThiscall(ctx, 0xbbbe0, VirtualTarget(a, kSlot49), a);
    CallThiscall(ctx, 0xbbbf0, VirtualTarget(a, kSlot51), a);
    CallThiscall(ctx, 0xbbc04, VirtualTarget(a, kSlot54), a, delta);
    Write8(a + kTickFlags, Read8(a + kTickFlags) & ~1u);
    return TickReturn(ctx, ctx->edi, 0xbbc1a);
}
GUEST_UNTRANSLATED_ENTRY(0xbbcda, actor1976_tick_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbbcee, actor1976_tick_unwind_funclet);

// this-call (carry, rate, delta, no wrap), ret 16: st(0) = the new carry. X = carry +
// rate × delta particles are due, n = X - H as an integer by the control word's rounding;
// each starts in the next ring slot with the time it fell due before the end of the frame.
// esi = the actor, edi = the particle number.
GUEST_FUNCTION(0xbb780, actor1976_emit_by_rate) {
    const double carry = ReadF32(ctx->esp + 4), rate = ReadF32(ctx->esp + 8), delta = ReadF32(ctx->esp + 12);
    const bool no_wrap = Read8(ctx->esp + 16) != 0;
    if (rate <= F(kFloatZero)) {
        FpuPush(ctx, 0.0);  // fldz: the carry is dropped
        return Ret(ctx, 16);
    }
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t a = ctx->esi;
    const double due = carry + rate * delta;
    const uint32_t n = FpuToInt32(ctx, due - F(kCountOffset));
    const double interval = F(kUnit) / rate, first = delta + carry * interval - interval;
    for (ctx->edi = 0; S32(ctx->edi) < S32(n); ++ctx->edi) {
        const uint32_t slot = Read32(a + kNextSlot);
        if (S32(slot) >= S32(Read32(a + kSlotsInUse))) {
            const uint32_t flags = Particle(a, slot) + kParticleFlags;
            Write8(flags, Read8(flags) & ~kFreshParticle);
        }
        PushF32(ctx, first - static_cast<double>(S32(ctx->edi)) * interval);
        Push(ctx, slot);
        ctx->ecx = a;
        Call(ctx, 0xbb82e, VirtualTarget(a, kStartParticleSlot));
        const uint32_t next = Read32(a + kNextSlot) + 1;
        if (S32(next) > S32(Read32(a + kSlotsInUse))) Write32(a + kSlotsInUse, next);
        Write32(a + kNextSlot, Read32(a + kNextSlot) + 1);
        if (S32(Read32(a + kNextSlot)) >= S32(Read32(a + kRingSize))) {
            if (no_wrap) break;
            Write32(a + kNextSlot, 0);
        }
        YieldCheck(ctx);
    }
    FpuPush(ctx, due - static_cast<double>(S32(n)));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (out, time, index), ret 12: eax = out, the particle's position after the time
// under the class's acceleration and linear drag; the particle is not changed.
GUEST_FUNCTION(0xbbe80, actor1976_particle_predict) {
    const uint32_t a = ctx->ecx, out = Arg(ctx, 0), index = Arg(ctx, 2);
    const double t = ReadF32(ctx->esp + 8), drag = F(a + kDrag);
    const uint32_t p = Particle(a, index), v = p + kParticleVelocity, acc = a + kAcceleration;
    if (drag == F(kFloatZero)) {
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(out + i, static_cast<float>(F(p + i) + F(v + i) * t + F(acc + i) * t * t));
    } else {
        PushF32(ctx, -(t * drag));
        Call(ctx, 0xbbf5a, math_exp);
        ctx->esp += 4;
        const double e = FpuPop(ctx), q = F(kUnit) / drag;
        for (uint32_t i = 0; i < 12; i += 4) {
            const double w = F(v + i) - F(acc + i) * q;
            WriteF32(out + i, static_cast<float>(F(p + i) + w * q + F(acc + i) * q * t - e * w * q));
        }
    }
    ctx->eax = out;
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0xbbf1f, actor1976_particle_predict_bbf1f);

// this-call (old rotation, pivot, rotation change, with velocities), ret 16: every
// particle turned about the pivot by the frame of the summed rotation turned back by the
// old one, and its velocity too when asked. esi = the actor, edi = the particle index.
GUEST_FUNCTION(0xbc0b0, actor1976_rotate_particles) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kTurnLocals;
    const uint32_t locals = ctx->esp, a = ctx->esi;
    const uint32_t old_rotation = Stack(ctx, kTurnLocals + 12), pivot = Stack(ctx, kTurnLocals + 16),
                   change = Stack(ctx, kTurnLocals + 20);
    const bool with_velocities = Read8(ctx->esp + kTurnLocals + 24) != 0;
    for (uint32_t i = 0; i < 12; i += 4)
        Write32(locals + kTurnRotation + i, Read32(old_rotation + i) + Read32(change + i));
    CopyWords(locals + kTurnFrame, kIdentityFrame, 12);
    CallThiscall(ctx, 0xbc10f, coords48_rotate_yaw_pitch_roll, locals + kTurnFrame, locals + kTurnRotation);
    CallThiscall(ctx, 0xbc11d, coords48_unrotate_roll_pitch_yaw, locals + kTurnFrame, old_rotation);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(a + kParticles + 4)); ++ctx->edi) {
        const uint32_t p = Particle(a, ctx->edi), offset = locals + kTurnOffset;
        for (uint32_t i = 0; i < 12; i += 4) WriteF32(offset + i, ReadF32(p + i) - ReadF32(pivot + i));
        TurnVector(p, offset, locals + kTurnFrame, pivot);
        if (with_velocities) {
            CopyWords(locals + kTurnVelocity, p + kParticleVelocity, 3);
            TurnVector(p + kParticleVelocity, locals + kTurnVelocity, locals + kTurnFrame, 0);
        }
        YieldCheck(ctx);
    }
    ctx->esp += kTurnLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0xbc28a, actor1976_rotate_particles_bc28a);

// ---- script natives ----
// Each acts on its own actor; the indices are tested against the array's count, and a
// negative index changes nothing either.

// Vector A, optional vector B (preset to the zero vector when the particles are kept
// relative to the actor, else to its location), handed by value to slot 57 with 0.
GUEST_FUNCTION(0xbc330, actor1976_native_forward_vectors) {
    constexpr ActorNative n{24};
    constexpr uint32_t kA = 0, kB = 12;
    ActorNativeEnter(ctx, n);
    if ((Read8(ctx->edi + kSystemFlags) & kRelativeToActor) != 0)
        SetWords(ctx->esp + kB, {0, 0, 0});
    else
        CopyWords(ctx->esp + kB, ctx->edi + kLocation, 3);
    ActorNativeFetch(ctx, kA, 0xbc373);
    ActorNativeFetch(ctx, kB, 0xbc38a);
    ActorNativeParamsDone(ctx);
    const uint32_t locals = ctx->esp;
    Push(ctx, 0);
    for (uint32_t i = 3; i-- > 0;) Push(ctx, Read32(locals + kB + 4 * i));
    for (uint32_t i = 3; i-- > 0;) Push(ctx, Read32(locals + kA + 4 * i));
    ctx->ecx = ctx->edi;
    Call(ctx, 0xbc3d6, VirtualTarget(ctx->edi, kForwardVectorsSlot));
    return ActorNativeLeave(ctx, n);
}

// i32 n: the ring size, stored before slot 51 runs.
GUEST_FUNCTION(0xbc400, actor1976_native_set_limit) {
    constexpr ActorNative n{4, 0x24e3e8};
    ActorNativeEnter(ctx, n);
    Write32(ctx->esp, 0);
    ActorNativeFetch(ctx, 0, 0xbc43a);
    ActorNativeParamsDone(ctx);
    Write32(ctx->edi + kRingSize, Read32(ctx->esp));
    CallThiscall(ctx, 0xbc45c, VirtualTarget(ctx->edi, kSlot51), ctx->edi);
    return ActorNativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xbc448, actor1976_native_set_limit_bc448);
GUEST_UNTRANSLATED_ENTRY(0xbc47a, actor1976_native_set_limit_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbc48e, actor1976_native_set_limit_unwind_funclet);

// i32 i, word w, optional f32 v (preset -1.0): entry i of the table +1484 takes w, and v
// unless v is below 0.0.
GUEST_FUNCTION(0xbc4e0, actor1976_native_set_entry) {
    constexpr ActorNative n{12, 0x24e428};
    constexpr uint32_t kIndex = 0, kWord = 4, kValue = 8;
    ActorNativeEnter(ctx, n);
    Write32(ctx->esp + kIndex, 0);
    Write32(ctx->esp + kValue, kMinusOne);
    ActorNativeFetch(ctx, kIndex, 0xbc51e);
    ActorNativeFetch(ctx, kWord, 0xbc532);
    ActorNativeFetch(ctx, kValue, 0xbc546);
    ActorNativeParamsDone(ctx);
    const uint32_t i = Read32(ctx->esp + kIndex);
    if (S32(i) >= 0 && S32(i) < S32(Read32(ctx->edi + kEntries + 4))) {
        const uint32_t entry = Read32(ctx->edi + kEntries) + 8 * i;
        Write32(entry + 4, Read32(ctx->esp + kWord));
        if (!(ReadF32(ctx->esp + kValue) < 0.0)) Write32(entry, Read32(ctx->esp + kValue));
    }
    return ActorNativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xbc5b3, actor1976_native_set_entry_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbc5c7, actor1976_native_set_entry_unwind_funclet);

// i32 i, vector V: the velocity of particle i.
GUEST_FUNCTION(0xbc620, actor1976_native_set_particle_velocity) {
    constexpr ActorNative n{16, 0x24e478};
    constexpr uint32_t kIndex = 0, kVelocity = 4;
    ActorNativeEnter(ctx, n);
    Write32(ctx->esp + kIndex, 0);
    ActorNativeFetch(ctx, kIndex, 0xbc65e);
    ActorNativeFetch(ctx, kVelocity, 0xbc672);
    ActorNativeParamsDone(ctx);
    const uint32_t i = Read32(ctx->esp + kIndex);
    if (S32(i) >= 0 && S32(i) < S32(Read32(ctx->edi + kParticles + 4)))
        CopyWords(Particle(ctx->edi, i) + kParticleVelocity, ctx->esp + kVelocity, 3);
    return ActorNativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xbc6cc, actor1976_native_set_particle_velocity_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbc6e0, actor1976_native_set_particle_velocity_unwind_funclet);

// ---- small routines ----

// this-call (one word, not read), ret 4: the fixed text on the error device, a fatal error.
GUEST_FUNCTION(0xbb470, actor1976_error_stub) {
    CallCdecl(ctx, 0xbb482, output_device_logf, Read32(kErrorDevice), kErrorStubFormat);
    return Ret(ctx, 4);
}

// this-call (vector a, vector b, word w, all by value), ret 28: slot 58 with (address of
// the rotation, address of b, address of a, w).
GUEST_FUNCTION(0xbb490, actor1976_forward_slot58) {
    const uint32_t self = ctx->ecx, a = ctx->esp + 4, b = ctx->esp + 16, w = Stack(ctx, 28);
    CallThiscall(ctx, 0xbb4ae, VirtualTarget(self, kSlot58), self, self + kRotation, b, a, w);
    return Ret(ctx, 28);
}

// this-call (box), ret 4: the 28-byte box into +1920.
GUEST_FUNCTION(0xbb4c0, actor1976_set_bounds) {
    CopyWords(ctx->ecx + kBounds, Arg(ctx, 0), 7);
    return Ret(ctx, 4);
}
// In the padding before the bounds setter: the same routine.
GUEST_ENTRY(0xbb4b4, actor1976_set_bounds_bb4b4) { return TailCall(ctx, actor1976_set_bounds); }

// this-call on a range record (out), ret 4: eax = out, each axis b + (a - b) × math_frand()
// of its pair (a, b), drawn y first, then x, then z; out is written last.
GUEST_FUNCTION(0xbb4e0, actor1976_vector_helper) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    float axis[3];
    constexpr uint32_t kOrder[3] = {1, 0, 2};
    constexpr uint32_t kReturns[3] = {0xbb4f0, 0xbb508, 0xbb520};
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t pair = ctx->esi + 8 * kOrder[k];
        Call(ctx, kReturns[k], math_frand);
        const double r = FpuPop(ctx);
        axis[kOrder[k]] = static_cast<float>(F(pair + 4) + (F(pair) - F(pair + 4)) * r);
    }
    ctx->eax = Stack(ctx, 8);
    for (uint32_t k = 0; k < 3; ++k) WriteF32(ctx->eax + 4 * k, axis[k]);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on V (out, normal N), ret 8: eax = out = V - 2 (V · N) N.
GUEST_FUNCTION(0xbb540, vector3_mirror_by_normal) {
    const uint32_t v = ctx->ecx, out = Arg(ctx, 0), normal = Arg(ctx, 1);
    const double twice = 2.0 * Dot(v, normal);
    for (uint32_t i = 0; i < 12; i += 4) WriteF32(out + i, static_cast<float>(F(v + i) - twice * F(normal + i)));
    ctx->eax = out;
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xbb55e, vector3_mirror_by_normal_bb55e);

// this-call (out), ret 4: eax = out, the location when the particles are kept relative to
// the actor, else (0, 0, 0).
GUEST_FUNCTION(0xbb5a0, actor1976_particle_space_origin) {
    const uint32_t out = Arg(ctx, 0);
    if ((Read8(ctx->ecx + kSystemFlags) & kRelativeToActor) != 0)
        CopyWords(out, ctx->ecx + kLocation, 3);
    else
        SetWords(out, {0, 0, 0});
    ctx->eax = out;
    return Ret(ctx, 4);
}

// this-call: slot 49 under the routine's guard.
GUEST_FUNCTION(0xbb700, actor1976_guarded_slot49) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24e3a4);
    CallThiscall(ctx, 0xbb72a, VirtualTarget(ctx->esi, kSlot49), ctx->esi);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xbb741, actor1976_guarded_slot49_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xbb755, actor1976_guarded_slot49_unwind_funclet);

// The direction D (three f32 by value, the caller removes them) and the result frame in
// esi: eax = esi. The frame whose X axis is D normalised, Y = X × U normalised (U the y
// axis when D lies near the x axis, else the x axis) and Z = X × Y, inverted into the
// result. The local frame L's origin is (0, 0, 0), which the routine leaves to its stack.
// Locals: L at [esp], the unnormalised Y and the helper axis U below the return.
// It has no guard frame of its own: an exception passing it adds no name to the history.
GUEST_FUNCTION(0xbbd10, coords48_from_direction) {
    constexpr uint32_t kFrame = 0, kCross = 48, kHelper = 60, kLocals = 72;
    const uint32_t direction = ctx->esp + 4;
    ctx->esp -= kLocals;
    const uint32_t locals = ctx->esp;
    CallThiscall(ctx, 0xbbd25, vector3_safe_normal, direction);
    const double off_x_axis = __builtin_fabs(F(direction + 4)) + __builtin_fabs(F(direction + 8));
    if (off_x_axis <= ReadF64(kNearAxisX))
        SetWords(locals + kHelper, {0, kOneWord, 0});
    else
        SetWords(locals + kHelper, {kOneWord, 0, 0});
    Cross(locals + kCross, direction, locals + kHelper);
    CallThiscall(ctx, 0xbbdb6, vector3_length_normalize, locals + kCross, locals + kFrame + 24);
    Cross(locals + kFrame + 36, direction, locals + kFrame + 24);
    SetWords(locals + kFrame, {0, 0, 0});
    CopyWords(locals + kFrame + 12, direction, 3);
    CallThiscall(ctx, 0xbbe4a, coords48_transform_frame, locals + kFrame, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esp += kLocals;
    return Ret(ctx);
}
