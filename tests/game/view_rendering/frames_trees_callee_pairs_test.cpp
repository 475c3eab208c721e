// The callees that two authors modelled from their descriptions apart (models:: of the actor
// and grid drawing, models::frames_trees:: of the view frames and passes) against each other,
// bit for bit, on the separating inputs and random ones: the point and direction transforms,
// the frame by frame transform, the frame inverse, the rotation and the unrotation, the
// line's crossing with a plane and the safe normalisation. Where two blind models of one
// routine disagree, one of them misread its description.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "coords48_rotate_yaw_pitch_roll_model.h"
#include "coords48_transform_frame_model.h"
#include "frames_trees_coords48_rotate_yaw_pitch_roll_model.h"
#include "frames_trees_coords48_transform_frame_model.h"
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
namespace ag = models;
namespace ft = models::frames_trees;

uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }

ft::Frame48 AsFt(const ag::Frame48& f) {
    return {f.o.x, f.o.y, f.o.z, f.x.x, f.x.y, f.x.z, f.y.x, f.y.y, f.y.z, f.z.x, f.z.y, f.z.z};
}
std::vector<uint32_t> Words(const ag::Frame48& f) {
    const ft::Frame48 g = AsFt(f);
    std::vector<uint32_t> w;
    for (float v : g) w.push_back(B(v));
    return w;
}
std::vector<uint32_t> Words(const ft::Frame48& f) {
    std::vector<uint32_t> w;
    for (float v : f) w.push_back(B(v));
    return w;
}
std::vector<uint32_t> Words(ag::Vec3f v) { return {B(v.x), B(v.y), B(v.z)}; }
std::vector<uint32_t> Words(const ft::Vec3& v) { return {B(v[0]), B(v[1]), B(v[2])}; }

class CalleePairsTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // The image data both read: the unit numerator, the normalisation's threshold and
        // the sine table.
        WriteFloat(0x22f1d4, 1.0009765625f);
        WriteDouble(0x2311d8, 1.0e-10);
        for (uint32_t i = 0; i < 0x4000; ++i)
            WriteFloat(0x2c521c + 4 * i, static_cast<float>(std::sin(static_cast<double>(i) * (2 * M_PI / 0x4000))));
    }
    // A vector of the generator: cancelling against the frame's axes, large beside small, or
    // ordinary.
    ag::Vec3f Vector(int kind, const ag::Frame48& f) {
        if (kind == 0) {
            const auto v = in.LargeBesideSmall();
            return {v[0], v[1], v[2]};
        }
        if (kind == 1) {
            const auto [a, b] = in.CancellingDot(3);
            (void)f, (void)b;
            return {a[0], a[1], a[2]};
        }
        return {in.Ordinary(), in.Ordinary(), in.Ordinary()};
    }
    ag::Frame48 Frame() {
        ag::Frame48 f;
        for (ag::Vec3f* v : {&f.o, &f.x, &f.y, &f.z}) *v = {in.Ordinary(-3, 6), in.Ordinary(-3, 1), in.Ordinary(-3, 1)};
        if (in.Coin()) {
            const auto [a, b] = in.CancellingDot(3);
            f.x = {b[0], b[1], b[2]};
        }
        return f;
    }
    SeparatingInputs in{0x1c280};
};

TEST_F(CalleePairsTest, TheTransformsAgree) {
    SCOPED_TRACE(in.seed);
    for (int i = 0; i < 3000; ++i) {
        ag::Frame48 f = Frame();
        ag::Vec3f v = Vector(i % 3, f);
        if (i % 3 == 1) {
            // A point at the origin's offset whose products with the X axis cancel.
            const auto [a, b] = in.CancellingDot(3);
            f.o = {0, 0, 0}, f.x = {b[0], b[1], b[2]}, v = {a[0], a[1], a[2]};
        }
        const ft::Vec3 w{v.x, v.y, v.z};
        ASSERT_EQ(Words(ag::ModelVector3TransformPointByCoords48(f, v)), Words(ft::TransformPointByCoords48(AsFt(f), w)))
            << i;
        ASSERT_EQ(Words(ag::ModelVector3TransformDirectionByCoords48(f, v)),
                  Words(ft::TransformDirectionByCoords48(AsFt(f), w)))
            << i;
        ASSERT_EQ(Words(ag::ModelCoords48TransformFrame(f)), Words(ft::Coords48TransformFrame(AsFt(f)))) << i;
        // A frame transformed by another, in guest memory for the frames_trees model.
        const ag::Frame48 g = Frame();
        ag::Frame48 t = f;
        ag::ModelCoords48TransformByCoords48(t, g);
        const uint32_t at = AllocData(48);
        const ft::Frame48 fw = AsFt(f);
        for (uint32_t k = 0; k < 12; ++k) WriteFloat(at + 4 * k, fw[k]);
        ModelledWrites writes;
        ft::ModelMemory m{writes};
        ft::ModelCoords48TransformByFrame(m, at, AsFt(g));
        ASSERT_EQ(Words(t), Words(m.Frame(at))) << i;
    }
}

TEST_F(CalleePairsTest, TheRotationsAgree) {
    SCOPED_TRACE(in.seed);
    std::mt19937 rng(0x1c4a0);
    for (int i = 0; i < 2000; ++i) {
        const ag::Frame48 f = Frame();
        // Angles anywhere, and at the table's edges (its last entry, a quarter turn).
        const uint32_t edges[] = {0, 3, 4, 0x3FFC, 0x4000, 0xFFFC, 0xFFFF, 0x10000};
        const uint32_t q[3] = {i % 4 ? static_cast<uint32_t>(rng()) : edges[rng() % 8], static_cast<uint32_t>(rng()),
                               i % 5 ? static_cast<uint32_t>(rng()) : edges[rng() % 8]};
        ModelledWrites writes;
        ft::ModelMemory m{writes};
        ag::Frame48 r = f, u = f;
        ag::ModelCoords48RotateYawPitchRoll(r, static_cast<int32_t>(q[0]), static_cast<int32_t>(q[1]),
                                            static_cast<int32_t>(q[2]));
        ag::ModelCoords48UnrotateRollPitchYaw(u, static_cast<int32_t>(q[0]), static_cast<int32_t>(q[1]),
                                              static_cast<int32_t>(q[2]));
        ASSERT_EQ(Words(r), Words(ft::Coords48RotateYawPitchRoll(m, AsFt(f), {q[0], q[1], q[2]}))) << i;
        ASSERT_EQ(Words(u), Words(ft::Coords48UnrotateRollPitchYaw(m, AsFt(f), {q[0], q[1], q[2]}))) << i;
    }
}

TEST_F(CalleePairsTest, TheCrossingsAndNormalisationsAgree) {
    SCOPED_TRACE(in.seed);
    for (int i = 0; i < 3000; ++i) {
        const ag::Frame48 f = Frame();
        const ag::Vec3f a = Vector(i % 3, f), b = Vector((i + 1) % 3, f);
        float plane[4] = {in.Ordinary(-2, 2), in.Ordinary(-2, 2), in.Ordinary(-2, 2), in.Ordinary(-2, 8)};
        if (i % 4 == 0) {
            const auto [p, n] = in.CancellingDot(3);
            plane[0] = n[0], plane[1] = n[1], plane[2] = n[2];
        }
        ASSERT_EQ(Words(ag::ModelLinePlaneIntersection(a, b, plane)),
                  Words(ft::LinePlaneIntersection({a.x, a.y, a.z}, {b.x, b.y, b.z},
                                                  {plane[0], plane[1], plane[2], plane[3]})))
            << i;
        // Vectors anywhere, and around the threshold of the squared length.
        ag::Vec3f v = a;
        if (i % 3 == 2) {
            const float side = static_cast<float>(std::sqrt(1.0e-10 / 3));
            v = {in.NearF32(side), in.NearF32(side), in.NearF32(side)};
        }
        ft::Vec3 w{v.x, v.y, v.z};
        const bool normalised = ag::ModelVector3SafeNormal(v);
        ASSERT_EQ(normalised ? 1u : 0u, ft::Vector3SafeNormal(w)) << i;
        ASSERT_EQ(Words(v), Words(w)) << i;
    }
}

}  // namespace TW_TEST_FILE_ID
