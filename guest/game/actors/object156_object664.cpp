// The element classes object156 (the aim controller) and object664 (the element chain):
// their registrations, links, internal constructors and destructors. Both derive from
// object64_d and lie within the 2,556-byte actor's class, which their links register
// first when it is not yet.
//
// Both drive elements of their outer actor's element table (the object at its +788: 48-byte
// frames at +44, 12-byte rotation records at +48, by element slot), found through a layout
// object's descriptors. object156 turns one element toward a target at limited rates and
// sends its outer an event on arrival; object664 finds a chain of 21 elements by generated
// names, places them along the outer's ring of path nodes by arc length and turns each one
// along the path.
//
// The image gives no frame handlers here: the registrations and the destructors register
// the host frame handler; the aim and its update run under host guards with their names.
// Their name funclets are the plain form; their text rethrows, whose catch slots are not
// known, stay untranslated. Return addresses are chosen inside each routine. The frames
// hold as f32 only the vectors a callee reads or writes through a pointer or takes by
// value, and the placement's work areas (control records, chords, value and point pairs);
// every other value (the aim's offset Q, the orientation's D, yaw and pitch, the
// placement's s1, s2 and t1) stays an x87 value (a host double) up to its store or push.
// Float-to-integer conversions go through the runtime's truncating conversion.
#include "guest/game/actors/attached_objects.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x13480, math_atan);
GUEST_EXTERN(0x13490, math_atan2);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1be00, vector3_sub);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x52330, object64_d_construct);
GUEST_EXTERN(0x521b0, object64_d_destroy);
GUEST_EXTERN(0x61db0, object72_c_dispatch);
GUEST_EXTERN(0xd06f0, spline_segment_point_at_distance);
GUEST_EXTERN(0xd08c0, spline_segment_length_table);

namespace guest {
namespace {
constexpr uint32_t kObject156Vtable = 0x259008, kObject664Vtable = 0x259068;
constexpr uint32_t kSourceFile = 0x2590c8;

constexpr ClassRow kObject156Row{kObject156Class, kObject64DParent, kActor2556Class, 156, 0, 0x2590fe, 0x133110,
                                 kNoStaticConstructor, 0, kSourceFile, 39};
constexpr ClassRow kObject664Row{kObject664Class, kObject64DParent, kActor2556Class, 664, 0, 0x259152, 0x133120,
                                 kNoStaticConstructor, 0, kSourceFile, 318};
constexpr DestructorRow kObject156Destructor = GameDestructorRow(0x132c00, kObject156Vtable, object64_d_destroy);
constexpr DestructorRow kObject664Destructor = GameDestructorRow(0x132ca0, kObject664Vtable, object64_d_destroy);
}  // namespace
}  // namespace guest

// this-call: the vtable, the conditional destroy, then object64_d's destructor.
GUEST_FUNCTION(0x132c00, object156_destroy) { ObjectDestroyBody(ctx, kObject156Destructor, 0); }
GUEST_FUNCTION(0x132ca0, object664_destroy) { ObjectDestroyBody(ctx, kObject664Destructor, 0); }

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x132bd0, object156_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x132bd0, 156, object156_destroy)); }
GUEST_FUNCTION(0x132c70, object664_delete) { ObjectDeleteBody(ctx, GameDeletingRow(0x132c70, 664, object664_destroy)); }

GUEST_FUNCTION(0x132d40, class_link_object156) { ClassLinkInline(ctx, kObject156Row); }
GUEST_FUNCTION(0x133000, class_link_object664) { ClassLinkInline(ctx, kObject664Row); }

// cdecl (memory or 0): an object64_d with the class's vtable.
GUEST_FUNCTION(0x133110, object156_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x133110, kObject156Vtable, object64_d_construct, false>);
}
GUEST_FUNCTION(0x133120, object664_internal_construct) {
    ClassInternalConstruct(ctx, GameClassConstruct<0x133120, kObject664Vtable, object64_d_construct, false>);
}

// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0x133130, class_register_object156) { ClassRegisterInline(ctx, kObject156Row); }
GUEST_FUNCTION(0x133820, class_register_object664) { ClassRegisterInline(ctx, kObject664Row); }


// ---------------------------------------------------------------------------
// The element table, the layout object and the rotations they share

namespace guest {
namespace {
constexpr uint32_t kZero = 0x22a038;  // f32: the zero of the sign and range tests

// The outer actor (an actor2556) and its element table.
constexpr uint32_t kOuter = 24, kElementTable = 788, kLocation = 620;
constexpr uint32_t kTableFrames = 44, kTableRotations = 48, kFrameBytes = 48, kRotationBytes = 12;
// The layout object: 20-byte descriptors {+12 name index, +16 u8 element slot} at +40 and
// their count at +44.
constexpr uint32_t kLayoutDescriptors = 40, kLayoutCount = 44, kDescriptorBytes = 20;
constexpr uint32_t kDescriptorName = 12, kDescriptorSlot = 16;
constexpr uint32_t kNoSlot = 0xff;
constexpr uint32_t kLogDevice = 0x296190;

uint32_t Descriptor(uint32_t layout, uint32_t index) {
    return Read32(layout + kLayoutDescriptors) + kDescriptorBytes * index;
}
uint32_t DescriptorSlot(uint32_t layout, uint32_t index) { return Read8(Descriptor(layout, index) + kDescriptorSlot); }
// Whether the layout object has a descriptor of that index.
bool HasDescriptor(uint32_t layout, uint32_t index) {
    const uint32_t count = Read32(layout + kLayoutCount);
    return S32(count) > 0 && index < count;
}
// The element slot of the chain's descriptor `index`; none (0xff) for an index at or past
// the descriptor count (255 for a name the set-up did not find), whose descriptor would lie
// past the array.
uint32_t ChainSlot(uint32_t layout, uint32_t index) {
    return HasDescriptor(layout, index) ? DescriptorSlot(layout, index) : kNoSlot;
}
uint32_t FrameRecord(uint32_t table, uint32_t index) { return Read32(table + kTableFrames) + kFrameBytes * index; }
// Rotation record `slot` of the outer's element table. An outer without a table has no
// records: 0, and the routines then read and write none (the image's code would take the
// record array from +48 of guest address 0 and write through it).
uint32_t RotationRecord(uint32_t outer, uint32_t slot) {
    const uint32_t table = Read32(outer + kElementTable);
    return table != 0 ? Read32(table + kTableRotations) + kRotationBytes * slot : 0;
}

double F(uint32_t a) { return ReadF32(a); }
void StoreF(uint32_t a, double v) { WriteF32(a, static_cast<float>(v)); }
void Zero3(uint32_t v) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(v + c, 0);
}
uint32_t Abs32(uint32_t v) { return S32(v) < 0 ? 0u - v : v; }

// st(0) of a maths routine called with the f32 of x, popped.
double MathOf(GuestContext* ctx, GuestFunction f, double x, uint32_t return_address) {
    CallCdecl(ctx, return_address, f, F32Word(x));
    return FpuPop(ctx);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// object156: turning one element toward a target

namespace guest {
namespace {
// object156's fields.
constexpr uint32_t kCurrent = 64;                          // rotator: the element's current rotation
constexpr uint32_t kYawWindowExtra = 76, kYawLimit = 80;   // i32
constexpr uint32_t kPitchHigh = 84, kPitchLow = 88;        // i32
constexpr uint32_t kPitchRate = 92, kYawRate = 96;         // f32
constexpr uint32_t kYawSpeed = 100, kYawSpeedGain = 104, kYawSlowAngle = 108, kYawSpeedMin = 112;  // f32
constexpr uint32_t kPitchTolerance = 116, kYawTolerance = 120;                                     // i32
constexpr uint32_t kLeadRadius = 128, kLeadDivisor = 132;  // f32
constexpr uint32_t kLastTarget = 136;                      // f32x3
constexpr uint32_t kMode = 148;                            // u8
constexpr uint32_t kAimFlags = 152, kSendArrival = 0x1;
constexpr uint8_t kModeTargetLost = 2;
constexpr uint32_t kLayoutOwnDescriptor = 80;  // of the layout object: this object's descriptor
// The outer's fields.
constexpr uint32_t kTargetA = 1308, kAimByte = 1906, kAimOffset = 1908, kTargetB = 1920, kFixedPoint = 1924;
// A target actor's fields.
constexpr uint32_t kMoveMode = 452, kVelocity = 684, kCollisionHeight = 992;

constexpr uint32_t kLeadFactor = 0x2311c8;      // f64 K1
constexpr uint32_t kYawSpeedMax = 0x22f1d4;     // f32 K2
constexpr uint32_t kModeTable = 0x1335dc;       // the seven cases, by mode
constexpr uint32_t kAimArrivedEvent = 0x449ac4;
constexpr uint32_t kSlotExpression = 0x23d628;  // the slot assertion's expression text
constexpr uint32_t kAimName = 0x259114, kUpdateName = 0x25922c;
constexpr uint32_t kPitchFollowsAbove = 300;    // |yaw difference| past which the pitch step follows it

// d limited to -step..step (the upper bound tested first).
uint32_t Clamp(uint32_t d, uint32_t step) {
    if (S32(d) > S32(step)) return step;
    if (S32(d) < S32(0u - step)) return 0u - step;
    return d;
}
}  // namespace
}  // namespace guest

// eax = a rotator: each component keeps its low 16 bits, sign-extended (-32768..32767).
// Only the rotator changes.
GUEST_FUNCTION(0x132cf0, rotator_wrap_signed) {
    for (uint32_t c = 0; c < 12; c += 4) Write32(ctx->eax + c, Sx16(Read32(ctx->eax + c)));
    return Ret(ctx);
}

// this-call (P), ret 4: the event of the name global 0x449ac4 to the object, P its one-field
// parameter block.
GUEST_FUNCTION(0x132b80, actor_event_449ac4_call) { EventThunkWithArgument(ctx, 0x132b80, kAimArrivedEvent); }

// cdecl (A, B by value, f32 c), esi = the output vector, edi = the output f32, plain ret:
// eax = 1 when the line from B's far side meets the sphere of radius c along A's direction,
// with n = unit(A), d = -B, b = d . n and t = b + sqrt(c^2 - (|d|^2 - b^2)): then
// r = |A| / t goes to edi and r x (c x unit(t x n - d)) to esi. 0, nothing written, when
// the root's argument or t lies below the zero constant (a NaN is not below it).
GUEST_FUNCTION(0x132e50, sphere_far_intersection_scaled) {
    const uint32_t a = ctx->esp + 4, b = ctx->esp + 16;
    const double c = F(ctx->esp + 28);
    ctx->esp -= 36;
    const uint32_t n = ctx->esp, d = ctx->esp + 12, u = ctx->esp + 24;
    CallThiscall(ctx, 0x132e6f, vector3_length_normalize, a, n);
    for (uint32_t k = 0; k < 12; k += 4) Write32(d + k, Read32(b + k) ^ 0x80000000u);
    const double dot = (F(d) * F(n) + F(d + 4) * F(n + 4)) + F(d + 8) * F(n + 8);
    const double squared = (F(d) * F(d) + F(d + 4) * F(d + 4)) + F(d + 8) * F(d + 8);
    const double disc = c * c - (squared - dot * dot);
    bool met = false;
    if (!(disc < F(kZero))) {
        const double along = dot + MathOf(ctx, math_sqrt, disc, 0x132f0b);
        if (!(along < F(kZero))) {
            ctx->ecx = a;
            Call(ctx, 0x132f3f, vector3_length);
            StoreF(ctx->edi, FpuPop(ctx) / along);
            for (uint32_t k = 0; k < 12; k += 4) StoreF(ctx->esi + k, along * F(n + k) - F(d + k));
            CallThiscall(ctx, 0x132fa4, vector3_length_normalize, ctx->esi, u);
            for (uint32_t k = 0; k < 12; k += 4) StoreF(ctx->esi + k, c * F(u + k) * F(ctx->edi));
            met = true;
        }
    }
    ctx->esp += 36;
    ctx->eax = met ? 1 : 0;
    return Ret(ctx);
}

// this-call (NEW, CUR, DES, f32 dt), the caller pops the 16 bytes: NEW = CUR turned toward
// DES by at most the steps of this tick. The yaw step grows with the yaw speed factor +100,
// which rises by +104 per second up to K2 and drops near the goal; past a yaw difference of
// 300 the pitch step shrinks so that both arrive together. Each component of NEW is taken
// in 16 bits; reaching DES exactly resets the factor to its minimum.
GUEST_FUNCTION(0x133600, object156_turn_toward) {
    const uint32_t self = ctx->ecx, to = Arg(ctx, 0), current = Arg(ctx, 1), desired = Arg(ctx, 2);
    const double dt = F(ctx->esp + 16);
    uint32_t dp = Sx16(Read32(desired) - Read32(current));
    uint32_t dy = Sx16(Read32(desired + 4) - Read32(current + 4));
    const double yaw_distance = S32(Abs32(dy));
    if (yaw_distance < F(self + kYawSlowAngle))
        StoreF(self + kYawSpeed, yaw_distance / F(self + kYawSlowAngle));
    else
        StoreF(self + kYawSpeed, F(self + kYawSpeed) + F(self + kYawSpeedGain) * dt);
    if (F(self + kYawSpeed) < F(self + kYawSpeedMin))
        Write32(self + kYawSpeed, Read32(self + kYawSpeedMin));
    else if (!(F(self + kYawSpeed) <= F(kYawSpeedMax)))
        Write32(self + kYawSpeed, Read32(kYawSpeedMax));
    const uint32_t yaw_step = CallFtol(ctx, 0x1336de, crt_ftol, F(self + kYawRate) * F(self + kYawSpeed) * dt);
    uint32_t pitch_step = CallFtol(ctx, 0x1336ef, crt_ftol, F(self + kPitchRate) * dt);
    if (S32(Abs32(dy)) > S32(kPitchFollowsAbove)) {
        const double follow = static_cast<double>(S32(yaw_step)) * S32(dp) / S32(dy);
        const uint32_t s = Abs32(CallFtol(ctx, 0x133735, crt_ftol, follow));
        if (S32(s) < S32(pitch_step)) pitch_step = s;
    }
    if (!(static_cast<double>(S32(Abs32(dp))) < F(self + kPitchRate) * dt)) dp = Clamp(dp, pitch_step);
    if (!(yaw_distance < F(self + kYawRate) * dt)) dy = Clamp(dy, yaw_step);
    const uint32_t pitch = Sx16(Read32(current) + dp), yaw = Sx16(Read32(current + 4) + dy),
                   roll = Sx16(Read32(current + 8));
    Write32(to, pitch);
    Write32(to + 4, yaw);
    Write32(to + 8, roll);
    if (pitch == Read32(desired) && yaw == Read32(desired + 4) && roll == Read32(desired + 8))
        Write32(self + kYawSpeed, Read32(self + kYawSpeedMin));
    return Ret(ctx);
}

namespace guest {
namespace {
// The aim's frame below its host guard: T, the target point; D0 and W, the lead of the
// computed point; P and r, its solution; T2, T in the caller's frame; D, the direction.
// Each is a vector a callee reads or writes through a pointer, or takes by value.
constexpr uint32_t kAimT = 0, kAimD0 = 12, kAimW = 24, kAimP = 36, kAimR = 48, kAimT2 = 52, kAimD = 64,
                   kAimLocals = 76;

// The computed-point mode on target A: where A, going on along its movement vector, meets a
// sphere about the outer whose radius L grows with A's distance. False after the mode is
// set to 2 (no target, or no radius); otherwise T is the point (A's location when the
// sphere is not met) and is kept at +136.
bool ComputedPoint(GuestContext* ctx, uint32_t self, uint32_t outer, uint32_t locals) {
    const uint32_t a = Read32(outer + kTargetA), t = locals + kAimT, d0 = locals + kAimD0, w = locals + kAimW,
                   p = locals + kAimP, r = locals + kAimR;
    if (a == 0 || F(self + kLeadRadius) == F(kZero)) {
        Write8(self + kMode, kModeTargetLost);
        return false;
    }
    uint32_t radius = Read32(self + kLeadRadius);
    CallThiscall(ctx, 0x133349, vector3_sub, a + kLocation, d0, outer + kLocation);
    CopyVector(w, a + kVelocity);
    CopyVector(t, a + kLocation);
    if (Read8(a + kMoveMode) == 2)
        Write32(w + 8, 0);
    else
        StoreF(d0 + 8, F(d0 + 8) - F(a + kCollisionHeight));
    if (F(self + kLeadDivisor) != F(kZero)) {
        ctx->ecx = d0;
        Call(ctx, 0x1333a3, vector3_length);
        const double length = FpuPop(ctx);
        const double q = length / F(self + kLeadDivisor);
        if (F(self + kLeadRadius) * ReadF64(kLeadFactor) < q)
            radius = F32Word(length / (F(self + kLeadDivisor) + q / F(self + kLeadRadius)));
    }
    // (A = D0, B = W by value, c = L), esi = P and edi = r.
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, radius);
    PushVector(ctx, w);
    PushVector(ctx, d0);
    ctx->esi = p;
    ctx->edi = r;
    Call(ctx, 0x133427, sphere_far_intersection_scaled);
    ctx->esp += 28;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    if (ctx->eax == 1)
        for (uint32_t c = 0; c < 12; c += 4) StoreF(t + c, F(outer + kLocation + c) + F(p + c));
    CopyVector(self + kLastTarget, t);
    return true;
}

// The rotation toward T seen from the element, in the caller's frame F: T in F's
// coordinates less the element's offset Q (the outer's +1908 offset with the element frame's
// origin: x the difference, y and z the sums), turned into a rotator and wrapped.
bool FrameStep(GuestContext* ctx, uint32_t outer, uint32_t slot, uint32_t out, uint32_t frame, uint32_t locals) {
    const uint32_t table = Read32(outer + kElementTable);
    if (table == 0) return false;
    const uint32_t g = FrameRecord(table, slot), t = locals + kAimT, t2 = locals + kAimT2, d = locals + kAimD;
    // Q is no stored vector: its components stay at the x87's width across the transform.
    const double q[3] = {F(outer + kAimOffset) - F(g), F(outer + kAimOffset + 4) + F(g + 4),
                         F(outer + kAimOffset + 8) + F(g + 8)};
    CallCdecl(ctx, 0x133530, vector3_transform_point_by_coords48, frame, t, t2);
    for (uint32_t c = 0; c < 3; ++c) StoreF(d + 4 * c, F(t2 + 4 * c) - q[c]);
    CallThiscall(ctx, 0x133567, vector3_to_rotator, d, out);
    ctx->eax = out;
    Call(ctx, 0x13356e, rotator_wrap_signed);
    return true;
}

bool AimRotator(GuestContext* ctx, uint32_t self, uint32_t out, uint32_t frame, uint32_t layout, uint32_t locals) {
    const uint32_t outer = Read32(self + kOuter), t = locals + kAimT;
    const uint32_t slot = DescriptorSlot(layout, Read32(layout + kLayoutOwnDescriptor));
    if (slot == kNoSlot) {
        // After the report the image goes on with record 255, past the table's records:
        // here the aim gives no rotation and leaves OUT as it is.
        CallCdecl(ctx, 0x13322f, guest_assert_fail, kSlotExpression, kSourceFile, 164);
        return false;
    }
    Zero3(t);
    const uint32_t mode = Read8(self + kMode);
    if (mode <= 6) {
        switch (const uint32_t target = JumpTableTarget(kModeTable, mode)) {
        case 0x13327f:  // the element's rotation record, as it is
            if (const uint32_t record = RotationRecord(outer, slot); record != 0) CopyVector(out, record);
            return false;
        case 0x1332b6:  // the element set straight
            Write8(outer + kAimByte, 0);
            if (const uint32_t record = RotationRecord(outer, slot); record != 0) Zero3(record);
            return false;
        case 0x1332dc:  // no turn
            Zero3(out);
            return true;
        case 0x133302:  // target A's location
            if (Read32(outer + kTargetA) == 0) {
                Write8(self + kMode, kModeTargetLost);
                return false;
            }
            CopyVector(t, Read32(outer + kTargetA) + kLocation);
            break;
        case 0x13331a:  // the point that leads target A
            if (!ComputedPoint(ctx, self, outer, locals)) return false;
            break;
        case 0x133497:  // target B's location
            if (Read32(outer + kTargetB) == 0) {
                Write8(self + kMode, kModeTargetLost);
                return false;
            }
            CopyVector(t, Read32(outer + kTargetB) + kLocation);
            break;
        case 0x1334c5:  // the outer's fixed point
            CopyVector(t, outer + kFixedPoint);
            break;
        default:
            FailJumpTable(ctx, 0x133275, target);
        }
    }
    return FrameStep(ctx, outer, slot, out, frame, locals);
}

// The desired rotation R limited to the window: a yaw beyond +80 + +76 either way gives no
// turn (R = 0, false); otherwise the pitch is held to +88..+84 (the lower bound tested
// first) and the yaw to -(+80)..+80, and the result is true.
bool LimitToWindow(uint32_t self, uint32_t r) {
    const uint32_t limit = Read32(self + kYawLimit);
    uint32_t yaw = Read32(r + 4);
    if (!(S32(Abs32(yaw)) < S32(limit + Read32(self + kYawWindowExtra)))) {
        Zero3(r);
        return false;
    }
    uint32_t pitch = Read32(r);
    if (S32(pitch) < S32(Read32(self + kPitchLow)))
        pitch = Read32(self + kPitchLow);
    else if (S32(pitch) >= S32(Read32(self + kPitchHigh)))
        pitch = Read32(self + kPitchHigh);
    Write32(r, pitch);
    if (S32(yaw) > 32767) yaw -= 65536;
    if (S32(yaw) < S32(0u - limit))
        yaw = 0u - limit;
    else if (S32(yaw) >= S32(limit))
        yaw = limit;
    Write32(r + 4, yaw);
    return true;
}

// The update's frame below its host guard: R, the desired rotation; N, the new one; E, what
// is left to turn.
constexpr uint32_t kUpdateR = 0, kUpdateN = 12, kUpdateE = 24, kUpdateLocals = 36;
}  // namespace
}  // namespace guest

// this-call (OUT, frame F, layout object), ret 12: al = 1 with OUT the rotation (wrapped)
// that turns the element toward the target the mode byte +148 chooses, seen in F; 0 when
// no rotation is to be aimed at: the copy and clear cases, a lost target (the mode then
// 2), no element table, or no element slot (asserted).
GUEST_FUNCTION(0x1331f0, object156_aim_rotator) {
    const uint32_t self = ctx->ecx, out = Arg(ctx, 0), frame = Arg(ctx, 1), layout = Arg(ctx, 2);
    HostGuardEnter(ctx, kAimName);
    ctx->esp -= kAimLocals;
    const bool aimed = AimRotator(ctx, self, out, frame, layout, ctx->esp);
    ctx->esp += kAimLocals;
    HostGuardLeave(ctx);
    ctx->eax = aimed ? 1 : 0;
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x1335aa, object156_aim_rotator_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x1335be, object156_aim_rotator_unwind_funclet, kAimName);

// this-call (f32 dt, layout object, frame F, a word not read), ret 16: one update of the
// element's rotation. eax = 1 when it turned toward a rotation inside its window (or the
// aim gave no rotation but left a non-zero one in R), else 0. Arrival within the
// tolerances ends a lost-target mode and sends the outer the arrival event once. The
// element's rotation record holds the new rotation with pitch and yaw negated.
GUEST_FUNCTION(0x133ea0, object156_update_aim) {
    const uint32_t self = ctx->ecx, dt = Arg(ctx, 0), layout = Arg(ctx, 1), frame = Arg(ctx, 2);
    const double seconds = F(ctx->esp + 4);
    HostGuardEnter(ctx, kUpdateName);
    ctx->esp -= kUpdateLocals;
    const uint32_t r = ctx->esp + kUpdateR, n = ctx->esp + kUpdateN, e = ctx->esp + kUpdateE;
    uint32_t turned = 0;
    if (seconds > F(kZero)) {
        Zero3(r);
        CallThiscall(ctx, 0x133ef4, object156_aim_rotator, self, r, frame, layout);
        if (Lo8(ctx->eax) == 0) {
            turned = Read32(r) != 0 || Read32(r + 4) != 0 || Read32(r + 8) != 0 ? 1 : 0;
        } else {
            turned = LimitToWindow(self, r) ? 1 : 0;
            PushArgs(ctx, n, self + kCurrent, r, dt);
            ctx->ecx = self;
            Call(ctx, 0x133f90, object156_turn_toward);
            ctx->esp += 16;
            for (uint32_t c = 0; c < 12; c += 4) Write32(e + c, Read32(n + c) - Read32(r + c));
            ctx->eax = e;
            Call(ctx, 0x133fb6, rotator_wrap_signed);
            if (S32(Abs32(Read32(e + 4))) <= S32(Read32(self + kYawTolerance)) &&
                S32(Abs32(Read32(e))) <= S32(Read32(self + kPitchTolerance))) {
                if (Read8(self + kMode) == kModeTargetLost) Write8(self + kMode, 0);
                if ((Read32(self + kAimFlags) & kSendArrival) != 0) {
                    Write32(self + kAimFlags, Read32(self + kAimFlags) & ~kSendArrival);
                    CallThiscall(ctx, 0x134013, actor_event_449ac4_call, Read32(self + kOuter), self);
                }
            }
            const uint32_t slot = DescriptorSlot(layout, Read32(layout + kLayoutOwnDescriptor));
            if (slot == kNoSlot) CallCdecl(ctx, 0x134044, guest_assert_fail, kSlotExpression, kSourceFile, 89);
            CopyVector(self + kCurrent, n);
            // After the slot report no record is written: record 255 lies past the table.
            const uint32_t record = slot != kNoSlot ? RotationRecord(Read32(self + kOuter), slot) : 0;
            if (record != 0) {
                Write32(record, 0u - Read32(n));
                Write32(record + 4, 0u - Read32(n + 4));
                Write32(record + 8, Read32(n + 8));
            }
        }
    }
    ctx->esp += kUpdateLocals;
    HostGuardLeave(ctx);
    ctx->eax = turned;
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x1340d8, object156_update_aim_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x1340ec, object156_update_aim_unwind_funclet, kUpdateName);

// ---------------------------------------------------------------------------
// object664: the chain of 21 elements along the outer's path

namespace guest {
namespace {
constexpr uint32_t kElements = 21;
// object664's fields.
constexpr uint32_t kChainIndex = 64;     // u32 x 21: each element's descriptor index
constexpr uint32_t kRestPoint = 148;     // f32x3 x 21
constexpr uint32_t kSpacing = 400;       // f32 x 21: |x step| to the next rest point; the last, +480, the extra length
constexpr uint32_t kExtraLength = 480;
constexpr uint32_t kRunningSum = 484;    // f32 x 21; +488 on: elements 1..20's distance behind the head
constexpr uint32_t kPathDistance = 568;  // f32 x 21: each element's distance along the path
constexpr uint32_t kTotalLength = 652, kChainFlags = 656, kLastDistance = 660;
constexpr uint32_t kChainSetUp = 0x1;
constexpr uint32_t kMinusOne = 0xbf800000;  // -1.0
constexpr uint32_t kLayoutFirstIndex = 96;  // of the layout object: element 0's descriptor index
// The outer's sources of the extra length: the object at +780 (through object72_c_dispatch,
// its result's +104 array) or the one at +772 (its +1992 array), each with +784 set.
constexpr uint32_t kExtraHolder = 772, kExtraHolderArray = 1992, kExtraObject = 780, kExtraEnabled = 784,
                   kExtraObjectArray = 104;
constexpr uint32_t kNamePrefix = 0x2591cc, kNameInfix = 0x2365c8, kNumberFormat = 0x24a720;
constexpr uint32_t kMissingNameFormat = 0x259168, kNoSlotFormat = 0x2591e0;
constexpr uint32_t kAngleScale = 0x2591d8, kAngleUnits = 0x231200;  // f32 k1, f64 k2

// The set-up's frame, below the saved ebx, esi and edi: the 16-character name, the
// 8-character number and the name slot.
constexpr uint32_t kSetupName = 0, kSetupNumber = 32, kSetupNameSlot = 48, kSetupLocals = 52;

// |record| of a 12-byte record through math_sqrt.
double RecordLength(GuestContext* ctx, uint32_t record, uint32_t return_address) {
    const double x = F(record), y = F(record + 4), z = F(record + 8);
    return MathOf(ctx, math_sqrt, (x * x + y * y) + z * z, return_address);
}

// Steps 1 and 2 of the set-up: element 0 at the layout's first index, then for each follower
// its generated name ("<prefix>[<infix>]<i>", the infix below 10), the first descriptor of
// that name, and its rest point: the x of that descriptor's frame record (by descriptor
// index), the y and z of point 0. A name that no descriptor carries gets index 255 and point
// 0 without any descriptor or frame being read; it is logged as one whose slot is 255 is.
void SetupNames(GuestContext* ctx, uint32_t self, uint32_t layout, uint32_t locals) {
    const uint32_t name = locals + kSetupName, number = locals + kSetupNumber, slot = locals + kSetupNameSlot;
    const uint32_t table = Read32(Read32(self + kOuter) + kElementTable), p0 = self + kRestPoint;
    const uint32_t first = Read32(layout + kLayoutFirstIndex);
    if (table != 0)
        CopyVector(p0, FrameRecord(table, first));
    else
        Zero3(p0);
    Write32(self + kChainIndex, first);
    for (uint32_t i = 1; i < kElements; ++i) {
        CallCdecl(ctx, 0x13396e, wcs_format_1024, name, kNamePrefix);
        if (i < 10) CallCdecl(ctx, 0x133985, wcs_append, name, kNameInfix);
        CallCdecl(ctx, 0x13399b, wcs_format_1024, number, kNumberFormat, i);
        CallCdecl(ctx, 0x1339ac, wcs_append, name, number);
        CallThiscall(ctx, 0x1339c0, name_find_or_add, slot, name, 0u);
        const uint32_t wanted = Read32(slot);
        uint32_t index = kNoSlot;
        bool found = false;
        for (uint32_t j = 0; S32(j) < S32(Read32(layout + kLayoutCount)); ++j) {
            if (Read32(Descriptor(layout, j) + kDescriptorName) == wanted) {
                index = j & 0xff;
                found = true;
                break;
            }
            YieldCheck(ctx);
        }
        Write32(self + kChainIndex + 4 * i, index);
        const uint32_t point = p0 + 12 * i;
        CopyVector(point, p0);
        if (found && table != 0) Write32(point, Read32(FrameRecord(table, index)));
        if (!found || DescriptorSlot(layout, index) == kNoSlot)
            CallCdecl(ctx, 0x133a6b, output_device_logf, Read32(kLogDevice), kMissingNameFormat, name);
        YieldCheck(ctx);
    }
}

// Steps 5 to 9: the extra length, the total length, the running sums, the distance of the
// last placement (-1) and the negated sums as the first path distances.
void SetupLengths(GuestContext* ctx, uint32_t self) {
    const uint32_t outer = Read32(self + kOuter), last = Read32(self + kChainIndex + 4 * (kElements - 1));
    if (Read32(outer + kExtraObject) != 0 && Read32(outer + kExtraEnabled) != 0) {
        ctx->ecx = Read32(outer + kExtraObject);
        Call(ctx, 0x133b83, object72_c_dispatch);
        const uint32_t record = Read32(ctx->eax + kExtraObjectArray) + 12 * last;
        StoreF(self + kExtraLength, RecordLength(ctx, record, 0x133bbc));
    } else if (Read32(outer + kExtraHolder) != 0 && Read32(outer + kExtraEnabled) != 0) {
        const uint32_t record = Read32(Read32(outer + kExtraHolder) + kExtraHolderArray) + 12 * last;
        StoreF(self + kExtraLength, RecordLength(ctx, record, 0x133c06));
    } else {
        Write32(self + kExtraLength, 0);
    }
    const uint32_t p0 = self + kRestPoint, p20 = p0 + 12 * (kElements - 1);
    const double dx = F(p20) - F(p0), dy = F(p20 + 4) - F(p0 + 4), dz = F(p20 + 8) - F(p0 + 8);
    const double span = MathOf(ctx, math_sqrt, (dx * dx + dy * dy) + dz * dz, 0x133c5b);
    StoreF(self + kTotalLength, F(self + kTotalLength) + (span + F(self + kExtraLength)));
    double sum = F(kZero);
    for (uint32_t k = 0; k < kElements; ++k) {
        StoreF(self + kRunningSum + 4 * k, sum);
        sum += F(self + kSpacing + 4 * k);
    }
    Write32(self + kLastDistance, kMinusOne);
    for (uint32_t k = 0; k < kElements; ++k) StoreF(self + kPathDistance + 4 * k, -F(self + kRunningSum + 4 * k));
}

// this-call (layout object, a 48-byte frame by value, not read), ret 52. The saved ebx, esi
// and edi lie above the frame, esi = the object.
// Entry 1 (0x133b40): the head of the spacing loop, with esi = the object, ebx = the loop's
// k (0 on the first pass), the frame and saved registers as above, the FPU stack empty.
void object664_setup_chain_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto spacing;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= kSetupLocals;
    SetupNames(ctx, ctx->esi, Stack(ctx, kSetupLocals + 16), ctx->esp);
    Write32(ctx->esi + kTotalLength, 0);
    ctx->ebx = 0;
spacing:
    for (; ctx->ebx < kElements - 1; ++ctx->ebx) {
        const uint32_t x = ctx->esi + kRestPoint + 12 * ctx->ebx;
        double d = F(x + 12) - F(x);
        if (d < F(kZero)) d = -d;
        StoreF(ctx->esi + kSpacing + 4 * ctx->ebx, d);
        YieldCheck(ctx);
    }
    SetupLengths(ctx, ctx->esi);
    ctx->esp += kSetupLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 52);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x1338e0, object664_setup_chain) { object664_setup_chain_body(ctx, 0); }
GUEST_ENTRY(0x133b40, object664_setup_chain_133b40) { object664_setup_chain_body(ctx, 1); }

// this-call (outer O, layout object, the 21 point pairs, the 21 value pairs), ret 16: each
// element with a second value of at least the zero constant is turned to point from its
// second point to its first: yaw = k1 x atan2(dy, dx) x k2, pitch = k1 x atan(dz / spacing)
// x k2, both truncated; the roll is kept. An element whose value is below gets a zero
// rotation; one without a slot is logged; one whose index has no descriptor is passed over.
GUEST_FUNCTION(0x133d10, object664_orient_elements) {
    const uint32_t self = ctx->ecx, outer = Arg(ctx, 0), layout = Arg(ctx, 1), pairs = Arg(ctx, 2),
                   values = Arg(ctx, 3);
    for (uint32_t i = 0; i < kElements; ++i) {
        const uint32_t index = Read32(self + kChainIndex + 4 * i);
        // An index at or past the descriptor count (255 for a name the set-up did not find)
        // names no descriptor: the image would read its slot and name past the array, so the
        // element is passed over.
        if (HasDescriptor(layout, index)) {
            const uint32_t slot = DescriptorSlot(layout, index), record = RotationRecord(outer, slot);
            const uint32_t pair = pairs + 24 * i;
            if (slot == kNoSlot) {
                const uint32_t name = Read32(Descriptor(layout, index) + kDescriptorName);
                CallCdecl(ctx, 0x133d6d, output_device_logf, Read32(kLogDevice), kNoSlotFormat, NameTextOf(name));
            } else if (F(values + 8 * i + 4) < F(kZero)) {
                if (record != 0) Zero3(record);
            } else {
                // D, the yaw and the pitch are no stored values: they stay at the x87's width
                // (D.x and D.y are rounded where they are pushed) up to the truncations.
                double d[3];
                for (uint32_t c = 0; c < 3; ++c) d[c] = F(pair + 4 * c) - F(pair + 12 + 4 * c);
                CallCdecl(ctx, 0x133ddc, math_atan2, F32Word(d[1]), F32Word(d[0]));
                const double yaw = F(kAngleScale) * FpuPop(ctx) * ReadF64(kAngleUnits);
                const double slope = d[2] / F(self + kSpacing + 4 * i);
                const double slope_angle = MathOf(ctx, math_atan, slope, 0x133e10);
                const double pitch = F(kAngleScale) * slope_angle * ReadF64(kAngleUnits);
                const uint32_t p = CallFtol(ctx, 0x133e2c, crt_ftol, pitch);
                if (record != 0) Write32(record, p);
                const uint32_t y = CallFtol(ctx, 0x133e3a, crt_ftol, yaw);
                if (record != 0) Write32(record + 4, y);
            }
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 16);
}

namespace guest {
namespace {
// Path node fields.
constexpr uint32_t kNodeNext = 1392, kNodePrevious = 1396, kNodeLoopPrevious = 1400, kNodeRecord = 1424,
                   kNodeValue = 1436, kNodeValueOn = 1440, kNodeStart = 1448, kNodeEnd = 1452;
// The outer's path fields: the distance travelled, the first node, the node that bounds
// the walk and the loop flag.
constexpr uint32_t kTravelled = 1956, kFirstNode = 1960, kBoundNode = 1964, kLoopFlag = 1968;
constexpr uint32_t kPlaceThreshold = 0x23e300;  // f64 K
constexpr uint32_t kControlRecordBytes = 28, kControlRecordWords = 7;
constexpr uint32_t kControlConstruct = 0xd0460;  // spline_control_point_construct
// A walk that meets no node closing the ring ends after this many nodes, keeping what it
// found (the image's walk would go round for ever).
constexpr uint32_t kWalkBound = 65536;

// The placement's frame: the four control records P0..P3, the 32 chord lengths, the 21
// value pairs {first, second} and the 21 point pairs {first, second}.
constexpr uint32_t kPathRecords = 0, kPathChords = 112, kPathValues = 240, kPathPoints = 408, kPathLocals = 912;

struct Placement {
    uint32_t self, outer, layout, locals;
    bool looped;
    uint32_t cached;  // the node whose control records and chords are current (0: none)
};

// The control records for the segment of `node`: its predecessor (the alternative one on a
// looped path, when it has one), the node and the two after it, each copied whole with its
// position made relative to the outer; then the chords of the segment.
void MakeCurrent(GuestContext* ctx, Placement& p, uint32_t node, uint32_t return_address) {
    if (node == p.cached) return;
    const uint32_t loop_previous = Read32(node + kNodeLoopPrevious), next = Read32(node + kNodeNext);
    const uint32_t nodes[4] = {p.looped && loop_previous != 0 ? loop_previous : Read32(node + kNodePrevious), node,
                               next, Read32(next + kNodeNext)};
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t record = p.locals + kPathRecords + kControlRecordBytes * k;
        CopyWords(record, nodes[k] + kNodeRecord, kControlRecordWords);
        for (uint32_t c = 0; c < 12; c += 4) StoreF(record + c, F(record + c) - F(p.outer + kLocation + c));
    }
    // cdecl (chords, P0..P3 by value).
    ctx->esp -= 4 * kControlRecordBytes;
    CopyWords(ctx->esp, p.locals + kPathRecords, 4 * kControlRecordWords);
    Push(ctx, p.locals + kPathChords);
    Call(ctx, return_address, spline_segment_length_table);
    ctx->esp += 4 + 4 * kControlRecordBytes;
    p.cached = node;
}
// The point at distance t (an f32 word) of the current segment, written to `result`.
void PointAt(GuestContext* ctx, const Placement& p, uint32_t result, uint32_t t, uint32_t return_address) {
    // cdecl (result, t, P0..P3 by value, chords).
    Push(ctx, p.locals + kPathChords);
    ctx->esp -= 4 * kControlRecordBytes;
    CopyWords(ctx->esp, p.locals + kPathRecords, 4 * kControlRecordWords);
    PushArgs(ctx, result, t);
    Call(ctx, return_address, spline_segment_point_at_distance);
    ctx->esp += 8 + 4 * kControlRecordBytes + 4;
}

// Whether a placement is due: a first node on a ring of more than three nodes, and a change
// of the distance travelled of more than K since the last one (or one that does not compare).
bool PlacementDue(uint32_t self, uint32_t outer, uint32_t first) {
    if (first == 0) return false;
    const uint32_t n1 = Read32(first + kNodeNext), n2 = Read32(n1 + kNodeNext), n3 = Read32(n2 + kNodeNext);
    if (first == n1 || first == n2 || first == n3) return false;
    double change = F(outer + kTravelled) - F(self + kLastDistance);
    if (change < F(kZero)) change = -change;
    return !(change <= ReadF64(kPlaceThreshold));
}

// Element i of a pass: its two distances, wrapped onto the path, looked up in the walk from
// the first node; the first point and value from the segment holding s1 (its end excluded),
// the second from every segment holding s2 (its end included; the last one met stays).
void PlaceElement(GuestContext* ctx, Placement& p, uint32_t i, uint32_t first, uint32_t before, uint32_t bound,
                  double path_start, double path_end) {
    // s1, s2 and t1 are stored nowhere: they stay at the x87's width (t1 is rounded where
    // it is pushed); the values and points are the frame's pairs.
    const uint32_t value = p.locals + kPathValues + 8 * i, points = p.locals + kPathPoints + 24 * i;
    double s1 = F(p.self + kPathDistance + 4 * i);
    double s2 = s1 - F(p.self + kSpacing + 4 * i);
    for (double* s : {&s1, &s2}) {
        if (p.looped) {
            if (*s < path_start) *s += path_end - path_start;
        } else {
            if (*s < F(kZero)) *s += path_end;
        }
    }
    const uint32_t slot = ChainSlot(p.layout, Read32(p.self + kChainIndex + 4 * i));
    uint32_t node = first;
    bool passed_bound = false;
    for (uint32_t visited = 0; visited < kWalkBound; ++visited) {
        if (F(node + kNodeStart) <= s1 && s1 < F(node + kNodeEnd)) {
            const double t1 = s1 - F(node + kNodeStart);
            MakeCurrent(ctx, p, node, 0x1343a5);
            PointAt(ctx, p, points, F32Word(t1), 0x1343f7);
            StoreF(value, t1 / (F(node + kNodeEnd) - F(node + kNodeStart)));
            if (Read32(node + kNodeValueOn) != 0 && slot != kNoSlot) {
                const uint32_t from = Read32(node + kNodeValue), to = Read32(Read32(node + kNodeNext) + kNodeValue);
                const double roll = static_cast<double>(S32(from)) + F(value) * static_cast<double>(S32(to - from));
                const uint32_t truncated = CallFtol(ctx, 0x134471, crt_ftol, roll);
                if (const uint32_t record = RotationRecord(p.outer, slot); record != 0) Write32(record + 8, truncated);
            }
        }
        if (F(node + kNodeStart) <= s2 && s2 <= F(node + kNodeEnd)) {
            StoreF(value + 4, s2 - F(node + kNodeStart));
            MakeCurrent(ctx, p, node, 0x1344e2);
            PointAt(ctx, p, points + 12, Read32(value + 4), 0x134534);
        }
        const uint32_t left = node;
        node = Read32(node + kNodeNext);
        if (left == bound) passed_bound = true;
        if (passed_bound && Read32(node + kNodeLoopPrevious) == before) break;
        YieldCheck(ctx);
    }
}

void FollowPath(GuestContext* ctx, Placement& p, uint32_t first) {
    const uint32_t travelled = Read32(p.outer + kTravelled);
    Write32(p.self + kLastDistance, travelled);
    const uint32_t before = Read32(first + kNodePrevious), bound = Read32(p.outer + kBoundNode);
    const double path_end = F(before + kNodeEnd), path_start = F(bound + kNodeStart);
    Write32(p.self + kPathDistance, travelled);
    for (uint32_t j = 1; j < kElements; ++j)
        StoreF(p.self + kPathDistance + 4 * j, F(p.outer + kTravelled) - F(p.self + kRunningSum + 4 * j));
    CallStdcall(ctx, 0x134200, guest_vector_ctor_iterator, p.locals + kPathRecords, kControlRecordBytes, 4u,
                kControlConstruct);
    p.cached = 0;
    p.looped = Read8(p.outer + kLoopFlag) != 0;
    for (uint32_t i = 0; i < kElements; ++i) {
        PlaceElement(ctx, p, i, first, before, bound, path_start, path_end);
        YieldCheck(ctx);
    }
    // An element whose distance lies on no segment (a looped one more than a loop before
    // Lstart) keeps what its pairs held before: the routine clears them nowhere.
    CallThiscall(ctx, 0x134924, object664_orient_elements, p.self, p.outer, p.layout, p.locals + kPathPoints,
                 p.locals + kPathValues);
    for (uint32_t i = 0; i < kElements; ++i) {
        const uint32_t slot = ChainSlot(p.layout, Read32(p.self + kChainIndex + 4 * i));
        const uint32_t record = slot != kNoSlot ? RotationRecord(p.outer, slot) : 0;
        if (record != 0)
            for (uint32_t c = 0; c < 12; c += 4) Write32(record + c, Sx16(Read32(record + c)));
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call (layout object, a1, F3 and F4 by value, none of them read but the layout), ret
// 104: when a placement is due, element 0 goes to the outer's distance v along its path and
// element j to v less its distance behind the head, each with a second point its spacing
// further back; the points are relative to the outer. Then the elements are turned along
// the path and their rotation components wrapped to 16 bits.
GUEST_FUNCTION(0x134110, object664_follow_path) {
    Placement p{ctx->ecx, Read32(ctx->ecx + kOuter), Arg(ctx, 0), 0, false, 0};
    ctx->esp -= kPathLocals;
    p.locals = ctx->esp;
    const uint32_t first = Read32(p.outer + kFirstNode);
    if (PlacementDue(p.self, p.outer, first)) FollowPath(ctx, p, first);
    ctx->esp += kPathLocals;
    return Ret(ctx, 104);
}

// this-call (a1, layout object, frame F3, frame F4), ret 16: eax = 1. The chain's set-up
// runs once (bit 0 of +656), with a copy of F4; then the placement, with copies of both.
GUEST_FUNCTION(0x1349b0, object664_update) {
    const uint32_t a1 = Arg(ctx, 0), layout = Arg(ctx, 1), f3 = Arg(ctx, 2), f4 = Arg(ctx, 3);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if ((Read32(ctx->esi + kChainFlags) & kChainSetUp) == 0) {
        ctx->esp -= kFrameBytes;
        CopyWords(ctx->esp, f4, kFrameBytes / 4);
        Push(ctx, layout);
        ctx->ecx = ctx->esi;
        Call(ctx, 0x1349e7, object664_setup_chain);
        Write32(ctx->esi + kChainFlags, Read32(ctx->esi + kChainFlags) | kChainSetUp);
    }
    ctx->esp -= kFrameBytes;
    CopyWords(ctx->esp, f4, kFrameBytes / 4);
    ctx->esp -= kFrameBytes;
    CopyWords(ctx->esp, f3, kFrameBytes / 4);
    PushArgs(ctx, layout, a1);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x134a1c, object664_follow_path);
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}
