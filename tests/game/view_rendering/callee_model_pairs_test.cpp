// The callees that both authors of the view renderer's models wrote from the callees' own
// descriptions, each pair compared bit for bit on the separating inputs (vectors with
// components near 2^53 beside ordinary ones, cancelling dot products, values either side of
// the f32 boundaries the routines compare with) and on ordinary ones: the two point and
// direction transforms, the frame transform and inversion, the two rotations through the
// sine table, the plane crossing and the safe normal. A disagreement would be a model fault
// in one of them, judged by the callee's description.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "coords48_rotate_yaw_pitch_roll_model.h"
#include "coords48_transform_by_coords48_model.h"
#include "coords48_transform_frame_model.h"
#include "coords48_unrotate_roll_pitch_yaw_model.h"
#include "frames_trees_coords48_rotate_yaw_pitch_roll_model.h"
#include "frames_trees_coords48_transform_by_coords48_model.h"
#include "frames_trees_coords48_transform_frame_model.h"
#include "frames_trees_coords48_unrotate_roll_pitch_yaw_model.h"
#include "frames_trees_line_plane_intersection_model.h"
#include "frames_trees_vector3_safe_normal_model.h"
#include "frames_trees_vector3_transform_direction_by_coords48_model.h"
#include "frames_trees_vector3_transform_point_by_coords48_model.h"
#include "line_plane_intersection_model.h"
#include "support/guest_fixture.h"
#include "support/separating_inputs.h"
#include "vector3_safe_normal_model.h"
#include "vector3_transform_direction_by_coords48_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace TW_TEST_FILE_ID {

namespace ft = models::frames_trees;
using models::Frame48;
using models::Vec3f;

constexpr uint32_t kSineTable = 0x2c521c, kSafeNormalFloor = 0x2311d8, kOne = 0x22f1d4;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
ft::Vec3 AsArray(Vec3f v) { return {v.x, v.y, v.z}; }
Vec3f AsVec(const ft::Vec3& v) { return {v[0], v[1], v[2]}; }
ft::Frame48 AsArray(const Frame48& f) {
    return {f.o.x, f.o.y, f.o.z, f.x.x, f.x.y, f.x.z, f.y.x, f.y.y, f.y.z, f.z.x, f.z.y, f.z.z};
}
std::array<uint32_t, 3> BitsOf(Vec3f v) { return {Bits(v.x), Bits(v.y), Bits(v.z)}; }
std::array<uint32_t, 3> BitsOf(const ft::Vec3& v) { return {Bits(v[0]), Bits(v[1]), Bits(v[2])}; }
std::array<uint32_t, 12> BitsOf(const ft::Frame48& f) {
    std::array<uint32_t, 12> w{};
    for (int k = 0; k < 12; ++k) w[k] = Bits(f[k]);
    return w;
}

class CalleeModelPairsTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // A sine table of the engine's 16,384 steps, every entry its own value.
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(kSineTable + 4 * i, static_cast<float>(std::sin(i * (2 * M_PI / 0x4000)) * 0.99951171875));
        WriteDouble(kSafeNormalFloor, 1.0e-9);
        WriteFloat(kOne, 0.99993896484375f);
    }
    // A vector of the kinds that tell orders apart: ordinary, near 2^53 beside ordinary ones,
    // or one ulp either side of a small power of two.
    Vec3f Vector(SeparatingInputs& in) {
        switch (in.Index(3)) {
        case 0: {
            const std::array<float, 3> v = in.LargeBesideSmall();
            return {v[0], v[1], v[2]};
        }
        case 1: {
            const float x = in.NearF32(1.0f), y = in.Ordinary(), z = in.NearF32(-0.5f);
            return {x, y, z};
        }
        default: {
            const float x = in.Ordinary(), y = in.Ordinary(), z = in.Ordinary();
            return {x, y, z};
        }
        }
    }
    Frame48 AnyFrame(SeparatingInputs& in) { return {Vector(in), Vector(in), Vector(in), Vector(in)}; }
};

// A point and a frame whose axes cancel against it in their dot products (the generator's
// cancelling pairs, the origin 0 so that the point's difference keeps them), or ordinary ones.
std::pair<Vec3f, Frame48> PointAndFrame(SeparatingInputs& in, Frame48 f, Vec3f p) {
    if (in.Coin()) {
        for (Vec3f* axis : {&f.x, &f.y, &f.z}) {
            const auto [a, b] = in.CancellingDot(3);
            if (axis == &f.x) p = {a[0], a[1], a[2]};
            *axis = {b[0], b[1], b[2]};
        }
        f.o = {0.0f, 0.0f, 0.0f};
    }
    return {p, f};
}

// The point and direction transforms and the frame transform of one frame by another.
TEST_F(CalleeModelPairsTest, TransformsAgree) {
    SeparatingInputs in(0x1C280u);
    SCOPED_TRACE(in.seed);
    for (int n = 0; n < 4000; ++n) {
        SCOPED_TRACE(n);
        const Frame48 any = AnyFrame(in);
        const Vec3f point = Vector(in);
        const auto [p, f] = PointAndFrame(in, any, point);
        ASSERT_EQ(BitsOf(models::ModelVector3TransformPointByCoords48(f, p)),
                  BitsOf(ft::TransformPointByCoords48(AsArray(f), AsArray(p))));
        ASSERT_EQ(BitsOf(models::ModelVector3TransformDirectionByCoords48(f, p)),
                  BitsOf(ft::TransformDirectionByCoords48(AsArray(f), AsArray(p))));
        const Frame48 other = AnyFrame(in);
        Frame48 t = PointAndFrame(in, other, p).second;
        const ft::Frame48 t_array = AsArray(t);
        models::ModelCoords48TransformByCoords48(t, f);
        ModelledWrites writes;
        ft::ModelMemory m{writes};
        const uint32_t at = 0x00300000;
        m.PutFrame(at, t_array);
        ft::ModelCoords48TransformByFrame(m, at, AsArray(f));
        ASSERT_EQ(BitsOf(AsArray(t)), BitsOf(m.Frame(at)));
        ASSERT_EQ(BitsOf(AsArray(models::ModelCoords48TransformFrame(f))), BitsOf(ft::Coords48TransformFrame(AsArray(f))));
    }
}

// The two rotations through the sine table, with angles anywhere in the 32-bit word (the
// table index takes bits 2 to 15).
TEST_F(CalleeModelPairsTest, RotationsAgree) {
    SeparatingInputs in(0x1C4A0u);
    SCOPED_TRACE(in.seed);
    for (int n = 0; n < 2000; ++n) {
        SCOPED_TRACE(n);
        const Frame48 f = AnyFrame(in);
        const uint32_t q[3] = {static_cast<uint32_t>(in.rng()), static_cast<uint32_t>(in.rng()),
                               static_cast<uint32_t>(in.rng())};
        ModelledWrites writes;
        const ft::ModelMemory m{writes};
        Frame48 rotated = f, unrotated = f;
        models::ModelCoords48RotateYawPitchRoll(rotated, static_cast<int32_t>(q[0]), static_cast<int32_t>(q[1]),
                                                static_cast<int32_t>(q[2]));
        models::ModelCoords48UnrotateRollPitchYaw(unrotated, static_cast<int32_t>(q[0]), static_cast<int32_t>(q[1]),
                                                  static_cast<int32_t>(q[2]));
        ASSERT_EQ(BitsOf(AsArray(rotated)), BitsOf(ft::Coords48RotateYawPitchRoll(m, AsArray(f), {q[0], q[1], q[2]})));
        ASSERT_EQ(BitsOf(AsArray(unrotated)),
                  BitsOf(ft::Coords48UnrotateRollPitchYaw(m, AsArray(f), {q[0], q[1], q[2]})));
    }
}

// The crossing of a segment with a plane: planes through cancelling products and segments
// of the separating vectors; and the safe normal, with squared lengths around its floor.
TEST_F(CalleeModelPairsTest, CrossingAndSafeNormalAgree) {
    SeparatingInputs in(0x93B60u);
    SCOPED_TRACE(in.seed);
    for (int n = 0; n < 4000; ++n) {
        SCOPED_TRACE(n);
        const Vec3f a = Vector(in), b = Vector(in);
        float plane[4] = {in.Ordinary(), in.Ordinary(), in.Ordinary(), in.Ordinary(-2, 12)};
        if (in.Coin()) {
            const auto [x, y] = in.CancellingDot(3);
            plane[0] = y[0], plane[1] = y[1], plane[2] = y[2];
        }
        ASSERT_EQ(BitsOf(models::ModelLinePlaneIntersection(a, b, plane)),
                  BitsOf(ft::LinePlaneIntersection(AsArray(a), AsArray(b), {plane[0], plane[1], plane[2], plane[3]})));

        Vec3f v = Vector(in);
        if (n % 4 == 0) {
            // x·x alone around the floor: one f32 step either side of its square root.
            const float root = static_cast<float>(std::sqrt(1.0e-9));
            v = {in.NearF32(root), 0.0f, 0.0f};
        }
        ft::Vec3 w = AsArray(v);
        const bool normalised = models::ModelVector3SafeNormal(v);
        ASSERT_EQ(normalised ? 1u : 0u, ft::Vector3SafeNormal(w));
        ASSERT_EQ(BitsOf(v), BitsOf(w));
    }
}

}  // namespace TW_TEST_FILE_ID
