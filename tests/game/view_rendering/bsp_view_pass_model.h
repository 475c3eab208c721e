// Models of the float arithmetic of view_frame_bsp_pass (guest 0x15c890), written from its
// description alone (the walk and the surface chain): the side of the view origin against a
// node, the back-side skip, the far-side cull, the integer rectangle of the box test, the sky
// view's frame and rectangle, the mirror's clip plane, the portal plane and the edge normals
// of a drawn polygon. The walk itself, the zone tables and the draw items move words and
// integers; the frames of the child views beyond these are the callees' own arithmetic
// (coords48_transform_by_coords48, coords48_transform_frame, coords48_transformed_copy,
// coords48_reflect_across_plane, plane_transform_by_coords48).
#pragma once
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "actor_grid_model_helpers.h"
#include "coords48_unrotate_roll_pitch_yaw_model.h"
#include "float_rsqrt_table_model.h"
#include "vector3_cross_model.h"
#include "vector3_length_squared_model.h"
#include "vector3_mul_scalar_assign_model.h"

namespace models {

// The side value of the view origin (the pass's copy of ViewFrame +52/+56/+60) against node
// i: normal·origin − distance, and the side s = 1 when it is greater than the f32 at
// 0x22a038 (equal counts as the negative side).
// Open reading: "the side value of a point p is normal.p - distance" gives no order of the
// dot product; the model adds the x, y and z products in that order, then subtracts the
// distance (the grid records define their plane value in another order, for their planes).
struct BspSide {
    double d = 0;
    int s = 0;
};
inline BspSide ModelBspNodeSide(uint32_t view_frame, uint32_t node) {
    ModelMemory m;
    const Vec3f o = ReadVec3f(m, view_frame + 52);
    BspSide r;
    r.d = ((m.Fld(node) * o.x + m.Fld(node + 4) * o.y) + m.Fld(node + 8) * o.z) - m.Fld(node + 12);
    r.s = r.d > m.Fld(kTolerance) ? 1 : 0;
    return r;
}

// Step 2 of the surface chain: a node seen from its negative side is skipped when d is less
// than the f32 at 0x23120c and the flags have neither 0x100 nor 0x4000000.
inline bool ModelBspBackSideSkipped(const BspSide& side, uint32_t flags) {
    return side.s == 0 && side.d < ReadGuest<float>(0x23120c) && (flags & (0x100 | 0x4000000)) == 0;
}

// Step N1.3, the far-side cull: k = the f32 at 0x22f1d4 when s = 1, at 0x23120c when s = 0;
// the node and its far side are skipped when k × (Nj · node normal) is greater than the
// tolerance for all four side-plane normals Nj (ViewFrame +252, +264, +276, +288).
// Open reading: "Nj . node normal" gives no order; the model adds x, y, z in that order.
inline bool ModelBspFarSideCulled(uint32_t view_frame, uint32_t node, int s) {
    ModelMemory m;
    const double k = m.Fld(s == 1 ? 0x22f1d4 : 0x23120c), tolerance = m.Fld(kTolerance);
    const double nx = m.Fld(node), ny = m.Fld(node + 4), nz = m.Fld(node + 8);
    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t normal = view_frame + 252 + 12 * j;
        const double dot = (m.Fld(normal) * nx + m.Fld(normal + 4) * ny) + m.Fld(normal + 8) * nz;
        if (!(k * dot > tolerance)) return false;
    }
    return true;
}

// Step E5: R0..R3 of the box test's rectangle (four f32) as the integers handed to
// row_span_table_overlaps_rect (left, top, right, bottom): the x87 integer store under the
// current rounding control (`rounding`: the control word's bits 10-11).
inline std::array<int32_t, 4> ModelBspRectangleIntegers(const std::array<float, 4>& rect, int rounding = 0) {
    return {AsS32(X87StoreInt32(rect[0], rounding)), AsS32(X87StoreInt32(rect[1], rounding)),
            AsS32(X87StoreInt32(rect[2], rounding)), AsS32(X87StoreInt32(rect[3], rounding))};
}

// The sky view's frame: a copy of the view's frame (ViewFrame +52) whose origin becomes
// f32(copy's origin − the view origin), turned by coords48_unrotate_roll_pitch_yaw with the sky
// object's rotator (+632), whose origin then gets the sky object's location (+620) added.
inline Frame48 ModelBspSkyFrame(uint32_t view_frame, uint32_t sky_object) {
    ModelMemory m;
    Frame48 f = ReadFrame48(m, view_frame + 52);
    const Vec3f origin = ReadVec3f(m, view_frame + 52);
    f.o = {static_cast<float>(static_cast<double>(f.o.x) - origin.x), static_cast<float>(static_cast<double>(f.o.y) - origin.y),
           static_cast<float>(static_cast<double>(f.o.z) - origin.z)};
    ModelCoords48UnrotateRollPitchYaw(f, m.S32(sky_object + 632), m.S32(sky_object + 636), m.S32(sky_object + 640));
    const Vec3f at = ReadVec3f(m, sky_object + 620);
    f.o = {static_cast<float>(static_cast<double>(f.o.x) + at.x), static_cast<float>(static_cast<double>(f.o.y) + at.y),
           static_cast<float>(static_cast<double>(f.o.z) + at.z)};
    return f;
}

// The rectangle handed to sky and mirror child views: {min x 0x46c8a4, first row 0x46c8ac,
// max x 0x46c8a0, end row 0x46c8a8}, the i32 globals converted to f32.
inline std::array<float, 4> ModelBspChildRectangle() {
    return {static_cast<float>(ReadGuest<int32_t>(0x46c8a4)), static_cast<float>(ReadGuest<int32_t>(0x46c8ac)),
            static_cast<float>(ReadGuest<int32_t>(0x46c8a0)), static_cast<float>(ReadGuest<int32_t>(0x46c8a8))};
}

// The mirror's clip plane: n' = the node normal's dot products with the view frame's X, Y, Z
// axes (ViewFrame +64, +76, +88), o' = the view origin's dot products with the same axes;
// plane = (−n'.x, −n'.y, −n'.z, n'·o' − the node's distance), four f32.
// Open reading: n' and o' are not stored; the model keeps them in double and adds every dot
// product's terms in the order x, y, z.
inline std::array<float, 4> ModelBspMirrorClipPlane(uint32_t view_frame, uint32_t node) {
    ModelMemory m;
    const Vec3f n = ReadVec3f(m, node), o = ReadVec3f(m, view_frame + 52);
    auto dot = [](Vec3f a, Vec3f b) { return (static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y) + static_cast<double>(a.z) * b.z; };
    const Vec3f ax = ReadVec3f(m, view_frame + 64), ay = ReadVec3f(m, view_frame + 76), az = ReadVec3f(m, view_frame + 88);
    const double nx = dot(n, ax), ny = dot(n, ay), nz = dot(n, az);
    const double ox = dot(o, ax), oy = dot(o, ay), oz = dot(o, az);
    return {static_cast<float>(-nx), static_cast<float>(-ny), static_cast<float>(-nz),
            static_cast<float>(((nx * ox + ny * oy) + nz * oz) - m.Fld(node + 12))};
}

// The linked portal's plane: the node plane when s = 0, all four components negated when s = 1.
inline std::array<float, 4> ModelBspPortalPlane(uint32_t node, int s) {
    ModelMemory m;
    std::array<float, 4> p{m.F32(node), m.F32(node + 4), m.F32(node + 8), m.F32(node + 12)};
    if (s == 1)
        for (float& v : p) v = -v;
    return p;
}

// Step T1, the edge normals, for a polygon of n vertex pointers (`vertices`): walking the
// pointers in order, the earlier vertex of the first being the last, each edge whose earlier
// vertex's +24 word is not −1 gets normal[c] in the table at 0x4758b8 (12 bytes each):
// vector3_cross(later position, earlier position), then vector3_mul_scalar_assign by
// float_rsqrt_table(f32 of its vector3_length_squared). The call's writes are the table's.
// The count is only the pass's (it runs only while renderer +48 is non-zero).
struct BspEdgeNormals {
    ModelledCall call;
    int count = 0;
};
inline BspEdgeNormals ModelBspEdgeNormals(const std::vector<uint32_t>& vertices) {
    ModelMemory m;
    BspEdgeNormals r;
    const size_t n = vertices.size();
    for (size_t k = 0; k < n; ++k) {
        const uint32_t earlier = vertices[(k + n - 1) % n], later = vertices[k];
        if (m.S32(earlier + 24) == -1) continue;
        // Left to the implementer: the table has room for 32 normals; the model stops there.
        if (r.count == 32) throw std::logic_error("more than 32 edge normals");
        const uint32_t entry = 0x4758b8 + 12 * static_cast<uint32_t>(r.count);
        const Vec3f cross = ModelVector3Cross(ReadVec3f(m, later), ReadVec3f(m, earlier));
        PutVec3f(m, entry, cross);
        const float factor = ModelFloatRsqrtTable(static_cast<float>(ModelVector3LengthSquared(cross)));
        PutVec3f(m, entry, ModelVector3MulScalarAssign(cross, factor));
        ++r.count;
    }
    r.call = m.out;
    return r;
}

}  // namespace models
