// Four script natives of the 2,556-byte actor's source file: the horizontal unit vector
// of a vector, the cosine and the signed sine of the horizontal angle between two
// directions seen from a common point, and whether the object's state answers a probe.
// Heights never enter: every z is set to 0 before anything is computed. The sums run on
// the x87 stack (double here) and are stored once as f32.
//
// The natives run without a guard; they have the record classes' native frame, whose
// calls return at entry + 0x10 + 6k inside each routine.
#include "guest/record_classes/script_native_frame.h"

GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x35e50, object_is_probing);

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
