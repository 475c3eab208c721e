// The script natives of the 2,556-byte actor's source file that serve scripts in general:
// the horizontal unit vector of a vector, the cosine and the signed sine of the horizontal
// angle between two directions seen from a common point, whether the object's state answers
// a probe, a random direction inside a cone, the iterator over the level's actors of a
// name, the object flag 0x08000000, the toggle of a name's log suppression, and the report
// of the current state's outer, label and latent action.
//
// In the flat-vector natives heights never enter: every z is set to 0 before anything is
// computed. The sums run on the x87 stack (double here) and are stored once as f32. The
// random direction's angles reach the maths routines as f32 arguments; its cosine of the
// cone and sin theta are stored nowhere the description gives, so they stay unrounded.
//
// The flat-vector and probe natives run without a guard. The five others run inside the
// engine's guard frame, whose handler the image does not give: they run under host guards
// in the script form (their name, then the script position of their frame); their catch
// funclets are the file's guard continuations. Every native has the record classes' native
// frame, whose calls return at entry + 0x10 + 6k inside each routine (after the random
// direction's second entry, at the calls' places after it).
#include "guest/game/actors/game_actor_classes.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x13450, math_acos);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x36930, cast_to_class_object1160);

namespace guest {
namespace {
// A point parameter: its steps, then its height cleared.
void FlatPointParam(GuestContext* ctx, const RecordNative& n, uint32_t local, uint32_t call) {
    NativeVectorParam(ctx, n, local, call);
    Write32(local + 8, 0);
}
// to = (from.x - origin.x, from.y - origin.y, 0), each difference stored as f32.
void FlatDifference(uint32_t to, uint32_t from, uint32_t origin) {
    WriteF32(to, static_cast<float>(static_cast<double>(ReadF32(from)) - ReadF32(origin)));
    WriteF32(to + 4, static_cast<float>(static_cast<double>(ReadF32(from + 4)) - ReadF32(origin + 4)));
    Write32(to + 8, 0);
}

// The two directions of the angle natives from their three points (P1 the common point):
// locals {P1, P2, P3, a, b, a', b'}; b' = b normalised is computed before a'. The calls
// 0 to 4: the three parameters, then the two normalisations.
struct FlatDirections {
    uint32_t a_unit, b_unit;
};
constexpr uint32_t kAngleLocals = 84;
FlatDirections FlatDirectionsOf(GuestContext* ctx, const RecordNative& n) {
    const uint32_t p1 = n.locals, p2 = n.locals + 12, p3 = n.locals + 24, a = n.locals + 36, b = n.locals + 48;
    const FlatDirections d{n.locals + 60, n.locals + 72};
    FlatPointParam(ctx, n, p1, 0);
    FlatPointParam(ctx, n, p2, 1);
    FlatPointParam(ctx, n, p3, 2);
    ScriptNativeEndParameters(n.frame);
    FlatDifference(a, p2, p1);
    FlatDifference(b, p3, p1);
    CallThiscall(ctx, n.At(3), vector3_length_normalize, b, d.b_unit);
    CallThiscall(ctx, n.At(4), vector3_length_normalize, a, d.a_unit);
    return d;
}
double X(uint32_t v) { return ReadF32(v); }
double Y(uint32_t v) { return ReadF32(v + 4); }
double Z(uint32_t v) { return ReadF32(v + 8); }
}  // namespace
}  // namespace guest

// (vector V): V with its z cleared, normalised (the zero vector when it is too short).
GUEST_FUNCTION(0x135960, native_vector_flat_normal) {
    const RecordNative n = NativeEnter(ctx, 0x135960, 24);
    const uint32_t v = n.locals, unit = n.locals + 12;
    FlatPointParam(ctx, n, v, 0);
    ScriptNativeEndParameters(n.frame);
    CallThiscall(ctx, n.At(1), vector3_length_normalize, v, unit);
    CopyVector(n.result, unit);
    NativeLeave(ctx, n);
}

// (P1, P2, P3): the dot product of the unit directions P1->P3 and P1->P2 in the
// horizontal plane, as f32 (0 when either direction has no length).
GUEST_FUNCTION(0x1359c0, native_flat_cosine) {
    const RecordNative n = NativeEnter(ctx, 0x1359c0, kAngleLocals);
    const FlatDirections d = FlatDirectionsOf(ctx, n);
    const double dot = Z(d.b_unit) * Z(d.a_unit) + Y(d.b_unit) * Y(d.a_unit) + X(d.b_unit) * X(d.a_unit);
    WriteF32(n.result, static_cast<float>(dot));
    NativeLeave(ctx, n);
}

// (P1, P2, P3): the z of the cross product of the unit directions P1->P2 and P1->P3, as f32.
GUEST_FUNCTION(0x135ac0, native_flat_sine) {
    const RecordNative n = NativeEnter(ctx, 0x135ac0, kAngleLocals);
    const FlatDirections d = FlatDirectionsOf(ctx, n);
    const double cross = X(d.a_unit) * Y(d.b_unit) - X(d.b_unit) * Y(d.a_unit);
    WriteF32(n.result, static_cast<float>(cross));
    NativeLeave(ctx, n);
}

// (name E): whether the object's state answers E (object_is_probing's 0 or 1); the name
// local is cleared before its parameter is read.
GUEST_FUNCTION(0x135bb0, native_is_probing) {
    const RecordNative n = NativeEnter(ctx, 0x135bb0, 4);
    const uint32_t name = NativeOnlyParam(ctx, n);
    CallThiscall(ctx, n.At(1), object_is_probing, n.object, name);
    Write32(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// ---------------------------------------------------------------------------
// The general natives, under the engine's guard

namespace guest {
namespace {
// The random direction's constants (f64): the scale from the angle parameter to radians,
// the cone's bounds, the one of the cosine's range and the scale of the turn about the axis.
constexpr uint32_t kConeAngleScale = 0x245818, kConeLow = 0x2311d0, kConeHigh = 0x259688, kConeOne = 0x22f438,
                   kConeTurnScale = 0x23dfd0;
constexpr uint32_t kIdentityFrame = 0x2c51a8;
// The random direction's frame (esi points at it): R, the angle parameter, theta and phi
// (the f32 arguments of the maths calls), V and the rotated frame. Its caller's esi and edi
// lie below it.
constexpr uint32_t kConeRotator = 0, kConeAngle = 12, kConeTheta = 20, kConePhi = 24, kConeV = 32, kConeFrame = 44,
                   kConeLocals = 92;

double F(uint32_t a) { return ReadF32(a); }
void StoreF(uint32_t a, double v) { WriteF32(a, static_cast<float>(v)); }
// st(0) of a maths routine of no argument or of the f32 at `argument`, popped.
double MathOfF32(GuestContext* ctx, GuestFunction f, uint32_t argument, uint32_t return_address) {
    CallCdecl(ctx, return_address, f, Read32(argument));
    return FpuPop(ctx);
}

// (rotator R, f32 angle = 0). Entry 1 (0x13722a): the first cosine call, with esi = the
// frame above, edi = the result, [esp] = the f32 angle a (the call's argument), [esp+4] and
// [esp+8] the caller's edi and esi, the host guard above the frame; the FPU stack empty.
void native_random_direction_in_cone_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        const RecordNative n = NativeEnter(ctx, 0x1371a0, kConeLocals, NativeGuard::kScript, 0x259650);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->esi = n.locals;
        ctx->edi = n.result;
        NativeVectorParam(ctx, n, ctx->esi + kConeRotator, 0);
        NativeParam(ctx, n, ctx->esi + kConeAngle, 0, 1);
        ScriptNativeEndParameters(n.frame);
        double a = F(ctx->esi + kConeAngle) * ReadF64(kConeAngleScale);
        if (a < ReadF64(kConeLow))
            a = ReadF64(kConeLow);
        else if (!(a < ReadF64(kConeHigh)))
            a = ReadF64(kConeHigh);
        Push(ctx, F32Word(a));
    }
    const uint32_t frame = ctx->esi, v = frame + kConeV, rotated = frame + kConeFrame;
    Call(ctx, 0x13722f, math_cos);
    ctx->esp += 4;
    const double c = FpuPop(ctx);
    CallCdecl(ctx, 0x13723d, math_frand);
    const double one = ReadF64(kConeOne);
    const double cosine = one - FpuPop(ctx) * (one - c);
    CallCdecl(ctx, 0x13725e, math_acos, F32Word(cosine));
    StoreF(frame + kConeTheta, FpuPop(ctx));
    CallCdecl(ctx, 0x137266, math_frand);
    StoreF(frame + kConePhi, FpuPop(ctx) * ReadF64(kConeTurnScale));
    StoreF(v, MathOfF32(ctx, math_cos, frame + kConeTheta, 0x137281));
    const double sin_theta = MathOfF32(ctx, math_sin, frame + kConeTheta, 0x13728f);
    const double sin_phi = MathOfF32(ctx, math_sin, frame + kConePhi, 0x13729d);
    StoreF(v + 4, sin_theta * sin_phi);
    const double cos_phi = MathOfF32(ctx, math_cos, frame + kConePhi, 0x1372b1);
    StoreF(v + 8, sin_theta * cos_phi);
    CopyVector(ctx->edi, v);
    if (Read32(frame + kConeRotator) != 0 || Read32(frame + kConeRotator + 4) != 0 ||
        Read32(frame + kConeRotator + 8) != 0) {
        CopyWords(rotated, kIdentityFrame, 12);
        CallThiscall(ctx, 0x1372f6, coords48_rotate_yaw_pitch_roll, rotated, frame + kConeRotator);
        CallCdecl(ctx, 0x137309, vector3_transform_direction_by_coords48, rotated, v, ctx->edi);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    NativeLeave(ctx, {0x1371a0, 0, 0, 0, frame, kConeLocals, NativeGuard::kScript});
}
}  // namespace
}  // namespace guest

// (rotator R, f32 angle = 0): a random unit vector within the cone of half-angle
// angle x [[0x245818]] (held to [[0x2311d0]]..[[0x259688]]) about the X axis, then turned
// by R when R is not zero.
GUEST_FUNCTION(0x1371a0, native_random_direction_in_cone) { native_random_direction_in_cone_body(ctx, 0); }
GUEST_ENTRY(0x13722a, native_random_direction_in_cone_13722a) { native_random_direction_in_cone_body(ctx, 1); }

namespace guest {
namespace {
// The level's actor list (the object at the actor's +504, its +1732), linked through +1524;
// an actor's +392 flags (bit 15 keeps it out of the iteration) and +1308 name index.
constexpr uint32_t kListHolder = 504, kListFirst = 1732, kListNext = 1524, kActorFlags = 392, kActorTagName = 1308;
constexpr uint32_t kNotIterated = 0x8000;
constexpr uint32_t kObjectFlags = 28, kFlag08000000 = 0x08000000;
constexpr uint32_t kNameSuppressed = 0x1000;
// A state node's label table: at its bytecode (+72) plus the u16 at +132, entries
// {name index, code offset} ended by a name of 0.
constexpr uint32_t kNodeBytecode = 72, kStateLabels = 132, kLabelBytes = 8;
constexpr uint32_t kObjectOuter = 24, kObjectName = 32;
}  // namespace
}  // namespace guest

// (out actor, name index = 0), then the loop's skip offset: the loop body runs once for each
// actor of the level's list, in list order, whose name field is the name, that is of the
// actor2480 class chain and whose +392 lacks bit 15; the out variable holds it.
GUEST_FUNCTION(0x1369c0, native_for_each_actor2480_with_name) {
    const RecordNative n = NativeEnter(ctx, 0x1369c0, 8, NativeGuard::kScript, 0x2593b4);
    Write32(n.locals, 0);
    const uint32_t out = NativeOutParam(ctx, n, n.locals, 0);
    NativeParam(ctx, n, n.locals + 4, 0, 1);
    ScriptNativeEndParameters(n.frame);
    const uint32_t name = Read32(n.locals + 4);
    uint32_t cursor = Read32(Read32(n.object + kListHolder) + kListFirst);
    RunIterator(ctx, n, out, 2, [&] {
        Write32(out, 0);
        while (cursor != 0 && Read32(out) == 0) {
            if ((Read32(cursor + kActorFlags) & kNotIterated) == 0 && Read32(cursor + kActorTagName) == name) {
                ClassGetInline(ctx, kActor2480Parent, n.At(3), n.At(4));
                if (ClassChainHolds(ctx, Read32(cursor + 36), ctx->eax)) Write32(out, cursor);
            }
            cursor = Read32(cursor + kListNext);
            YieldCheck(ctx);
        }
        return Read32(out) != 0;
    });
    NativeLeave(ctx, n);
}

// (bool = 0): bit 0x08000000 of the object's flag word set when it is non-zero, else cleared.
GUEST_FUNCTION(0x136bd0, native_set_object_flag_08000000) {
    const RecordNative n = NativeEnter(ctx, 0x136bd0, 4, NativeGuard::kScript, 0x2593f0);
    const uint32_t on = NativeOnlyParam(ctx, n), flags = Read32(n.object + kObjectFlags);
    Write32(n.object + kObjectFlags, on != 0 ? flags | kFlag08000000 : flags & ~kFlag08000000);
    NativeLeave(ctx, n);
}

// (name index = 0): the name's log suppression (bit 0x1000 of its entry's flags) toggled;
// the result is 1 when it is now set, 0 when cleared.
GUEST_FUNCTION(0x136cb0, native_toggle_name_flag_1000) {
    const RecordNative n = NativeEnter(ctx, 0x136cb0, 4, NativeGuard::kScript, 0x259438);
    const uint32_t flags = NameEntry(NativeOnlyParam(ctx, n)) + kNameEntryFlags;
    const bool was_set = (Read32(flags) & kNameSuppressed) != 0;
    Write32(flags, was_set ? Read32(flags) & ~kNameSuppressed : Read32(flags) | kNameSuppressed);
    Write32(n.result, was_set ? 0 : 1);
    NativeLeave(ctx, n);
}

// (out name, out name, out u32): the latent-action word; when the state frame runs a state,
// the name of that state's outer, and, when the frame has a code position, the name of the
// nearest label of the state at or before it (the output untouched without one).
GUEST_FUNCTION(0x1373e0, native_get_state_label_latent) {
    const RecordNative n = NativeEnter(ctx, 0x1373e0, 12, NativeGuard::kScript, 0x259690);
    for (uint32_t k = 0; k < 12; k += 4) Write32(n.locals + k, 0);
    const uint32_t outer_name = NativeOutParam(ctx, n, n.locals, 0);
    const uint32_t label = NativeOutParam(ctx, n, n.locals + 4, 1);
    const uint32_t latent = NativeOutParam(ctx, n, n.locals + 8, 2);
    ScriptNativeEndParameters(n.frame);
    const uint32_t state = Read32(n.object + script_native_frame::kStateFrame);
    Write32(latent, Read32(state + script_native_frame::kLatentAction));
    CallCdecl(ctx, n.At(3), cast_to_class_object1160, Read32(state + 4));
    const uint32_t node = ctx->eax;
    if (node == 0) return NativeLeave(ctx, n);
    Write32(outer_name, Read32(Read32(node + kObjectOuter) + kObjectName));
    const uint32_t code = Read32(state + 12);
    if (code == 0) return NativeLeave(ctx, n);
    const uint32_t offset = code - Read32(node + kNodeBytecode);
    uint32_t best = 0x7FFFFFFF;
    for (uint32_t entry = Read32(node + kNodeBytecode) + Read16(node + kStateLabels); Read32(entry) != 0;
         entry += kLabelBytes) {
        const uint32_t distance = offset - Read32(entry + 4);
        if (S32(distance) >= 0 && S32(distance) < S32(best)) {
            Write32(label, Read32(entry));
            best = distance;
        }
        YieldCheck(ctx);
    }
    NativeLeave(ctx, n);
}
