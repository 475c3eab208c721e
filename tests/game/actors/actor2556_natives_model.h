// Models of the float arithmetic of the script natives of the 2,556-byte actor's source file,
// written from their descriptions alone: native_vector_flat_normal (guest 0x135960),
// native_flat_cosine (0x1359c0), native_flat_sine (0x135ac0) and
// native_random_direction_in_cone (0x1371a0, and its entry 0x13722a). The parameters are what
// the test's parameter handlers leave in the natives' buffers; each model also writes the
// frame's code pointer (+12) as the parameter reading leaves it.
#pragma once
#include <cstdint>
#include <functional>

#include "actors_model_memory.h"
#include "coords48_rotate_yaw_pitch_roll_model.h"
#include "math_acos_model.h"
#include "math_cos_model.h"
#include "math_sin_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_transform_direction_by_coords48_model.h"

namespace models {

// native_vector_flat_normal: V with z set to 0.0, normalised, written through the result pointer.
inline ModelledCall ModelNativeVectorFlatNormal(uint32_t frame, uint32_t result, const Vec3& v,
                                                uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 1, handlers_advance);
    m.PutV3(result, ModelVector3LengthNormalize(m, Vec3{v.x, v.y, BitsFloat(0)}));
    return m.out;
}

// The two flat directions of the angle natives: a = P2 - P1 and b = P3 - P1 in x and y, z 0.0
// (handed to vector3_length_normalize, so f32 records), each normalised.
struct FlatDirections {
    Vec3 a, b;
};
inline FlatDirections ModelFlatDirections(const ModelMemory& m, const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    const Vec3 a{static_cast<float>(static_cast<double>(p2.x) - p1.x), static_cast<float>(static_cast<double>(p2.y) - p1.y),
                 BitsFloat(0)};
    const Vec3 b{static_cast<float>(static_cast<double>(p3.x) - p1.x), static_cast<float>(static_cast<double>(p3.y) - p1.y),
                 BitsFloat(0)};
    FlatDirections d;
    d.b = ModelVector3LengthNormalize(m, b);  // b' first, as the description orders them
    d.a = ModelVector3LengthNormalize(m, a);
    return d;
}
// native_flat_cosine: f((b'.z·a'.z + b'.y·a'.y) + b'.x·a'.x) through the result pointer.
inline ModelledCall ModelNativeFlatCosine(uint32_t frame, uint32_t result, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                                          uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 3, handlers_advance);
    const FlatDirections d = ModelFlatDirections(m, p1, p2, p3);
    m.PutF32(result, static_cast<float>((static_cast<double>(d.b.z) * d.a.z + static_cast<double>(d.b.y) * d.a.y) +
                                        static_cast<double>(d.b.x) * d.a.x));
    return m.out;
}
// native_flat_sine: f(a'.x·b'.y - b'.x·a'.y) through the result pointer.
inline ModelledCall ModelNativeFlatSine(uint32_t frame, uint32_t result, const Vec3& p1, const Vec3& p2, const Vec3& p3,
                                        uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 3, handlers_advance);
    const FlatDirections d = ModelFlatDirections(m, p1, p2, p3);
    m.PutF32(result, static_cast<float>(static_cast<double>(d.a.x) * d.b.y - static_cast<double>(d.b.x) * d.a.y));
    return m.out;
}

// native_random_direction_in_cone.
struct RandomDirectionInputs {
    // math_frand (guest 0x134f0), called twice (step 3, then step 4): the st0 of each call.
    std::function<double(ModelMemory&, int call)> frand = [](ModelMemory&, int) { return 0.0; };
};
// Steps 2 to 6, from the cone angle a as the f32 that step 2 stores.
inline void ModelRandomDirectionFromAngle(ModelMemory& m, uint32_t result, const Rotator3& rotator, float a,
                                          const RandomDirectionInputs& in) {
    const double c = ModelMathCos(a);
    const double one = m.F64(0x22f438);
    const double theta = ModelMathAcos(static_cast<float>(one - in.frand(m, 0) * (one - c)));
    const double phi = in.frand(m, 1) * m.F64(0x23dfd0);
    const double sin_theta = ModelMathSin(static_cast<float>(theta));
    const Vec3 v{static_cast<float>(ModelMathCos(static_cast<float>(theta))),
                 static_cast<float>(sin_theta * ModelMathSin(static_cast<float>(phi))),
                 static_cast<float>(sin_theta * ModelMathCos(static_cast<float>(phi)))};
    m.PutV3(result, v);
    if (rotator.pitch != 0 || rotator.yaw != 0 || rotator.roll != 0) {
        Frame48 f = m.Frame(0x2c51a8);
        ModelCoords48RotateYawPitchRoll(m, f, rotator);
        m.PutV3(result, ModelVector3TransformDirectionByCoords48(f, v));
    }
}
// The native: parameters rotator R and f32 angle.
inline ModelledCall ModelNativeRandomDirectionInCone(uint32_t frame, uint32_t result, const Rotator3& rotator, float angle,
                                                     const RandomDirectionInputs& in = {}, uint32_t handlers_advance = 0) {
    ModelMemory m;
    ModelNativeCodePointer(m, frame, 2, handlers_advance);
    double a = static_cast<double>(angle) * m.F64(0x245818);
    if (a < m.F64(0x2311d0))
        a = m.F64(0x2311d0);
    else if (!(a < m.F64(0x259688)))
        a = m.F64(0x259688);
    ModelRandomDirectionFromAngle(m, result, rotator, static_cast<float>(a), in);
    return m.out;
}
// The entry 0x13722a. Open reading: "joins that routine's tail at its first cosine call" does
// not say where the stored angle and the rotator stand; the model takes them as inputs and
// runs steps 2 to 6 (the parameters are already read).
inline ModelledCall ModelNativeRandomDirectionInConeFromCosine(uint32_t result, const Rotator3& rotator, float a,
                                                               const RandomDirectionInputs& in = {}) {
    ModelMemory m;
    ModelRandomDirectionFromAngle(m, result, rotator, a, in);
    return m.out;
}

}  // namespace models
