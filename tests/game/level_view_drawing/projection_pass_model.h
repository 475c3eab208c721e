// Models of the float arithmetic of the projection pass, written from their descriptions
// alone:
//  - projection_clip_to_triangle and projection_clip_node_polygon, whole: their stores
//    (working buffers, result vertices, counts) and results;
//  - projection_list_draw's receiver build steps: the grid cells under a record's quad with
//    their triangles and normals, and the mesh triangles and corners moved by the actor's
//    matrix, as the arguments of each projection_clip_to_triangle call. The list sort, the
//    record cycle, the fan append and the batches move words and integers.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "coords48_rotate_yaw_pitch_roll_model.h"
#include "line_plane_intersection_model.h"
#include "line_plane_intersection_point_normal_model.h"
#include "math_round_to_int_runtime_model.h"
#include "math_sqrt_model.h"
#include "matrix4x4_transform_vec4_model.h"
#include "model_view.h"
#include "vector3_safe_normal_model.h"

namespace models {

// A clip plane's normal m and offset h as the routines compute them, and the f32 plane
// record {m, h} they hand to line_plane_intersection.
struct ClipPlane {
    double x = 0, y = 0, z = 0, w = 0;
    PlaneF32 Record() const {
        return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w)};
    }
};

// The plane through the edge from `base` to `tip` and the view origin o: normal
// m = (tip − base) × (o − base), m.x = e.y·w.z − e.z·w.y, m.y = e.z·w.x − e.x·w.z,
// m.z = e.x·w.y − e.y·w.x, offset m . base.
// Open reading (both clips): the edge, the view vector, m and the offset are not stored as
// f32 by the descriptions: the model keeps them in double and rounds only the plane record
// handed to line_plane_intersection; the offset's dot product ("h = m . V", "d = n .
// node[j]") gives no order: x, y, z in that order.
inline ClipPlane PlaneThroughEdge(const Vec3& tip, const Vec3& base, double ox, double oy, double oz) {
    const double e1 = static_cast<double>(tip.x) - base.x, e2 = static_cast<double>(tip.y) - base.y,
                 e3 = static_cast<double>(tip.z) - base.z;
    const double w1 = ox - base.x, w2 = oy - base.y, w3 = oz - base.z;
    ClipPlane plane;
    plane.x = e2 * w3 - e3 * w2;
    plane.y = e3 * w1 - e1 * w3;
    plane.z = e1 * w2 - e2 * w1;
    plane.w = (plane.x * base.x + plane.y * base.y) + plane.z * base.z;
    return plane;
}

// The insertion and removal passes the two clip routines share, on a polygon of `count`
// points at `points` (12 bytes apart) with their f32 distances at `dists`; threshold k.
inline void ClipPolygonByPlane(ModelView& m, uint32_t points, uint32_t dists, int32_t& count, const ClipPlane& plane,
                               double k) {
    int32_t i = 0;
    while (i < count) {
        const int32_t j = i + 1 == count ? 0 : i + 1;
        const double di = m.Load(dists + 4 * i), dj = m.Load(dists + 4 * j);
        if ((di > k && dj < k) || (di < k && dj > k)) {
            const Vec3 q =
                ModelLinePlaneIntersection(LoadVec3(m, points + 12 * i), LoadVec3(m, points + 12 * j), plane.Record());
            const uint32_t tail = static_cast<uint32_t>(count - i - 1);
            if (tail > 0) {
                m.MoveWordsOverlapping(dists + 4 * (i + 2), dists + 4 * (i + 1), tail);
                m.MoveWordsOverlapping(points + 12 * (i + 2), points + 12 * (i + 1), 3 * tail);
            }
            StoreVec3(m, points + 12 * (i + 1), q);
            m.StoreF32(dists + 4 * (i + 1), 0.0);
            ++count;
            if (count > 48) throw std::invalid_argument("the clip polygon passed its 48 entries");
            i += 2;
        } else {
            ++i;
        }
    }
    i = 0;
    while (i < count) {
        if (m.Load(dists + 4 * i) < k) {
            const uint32_t tail = static_cast<uint32_t>(count - i - 1);
            m.MoveWordsOverlapping(dists + 4 * i, dists + 4 * (i + 1), tail);
            m.MoveWordsOverlapping(points + 12 * i, points + 12 * (i + 1), 3 * tail);
            --count;
        } else {
            ++i;
        }
    }
}

// A texture axis of the quad, from corner `from` to corner `to`, scaled by (f32 at 0x22f1d4)
// / math_sqrt of its squared length (the f32 argument).
// Open reading (both clips): the axis, its scaled form and the dot products with it are not
// stored as f32 by the descriptions: double; the squared length and the dot products are
// summed x, y, z in that order.
struct TextureAxis {
    double x = 0, y = 0, z = 0;
};
inline TextureAxis ScaledTextureAxis(const ModelView& m, const Vec3& from, const Vec3& to) {
    const double x = static_cast<double>(to.x) - from.x, y = static_cast<double>(to.y) - from.y,
                 z = static_cast<double>(to.z) - from.z;
    const double k = m.Load(0x22f1d4) / ModelMathSqrt(static_cast<float>((x * x + y * y) + z * z));
    return {x * k, y * k, z * k};
}
inline double AlongAxis(const TextureAxis& a, double dx, double dy, double dz) {
    return (dx * a.x + dy * a.y) + dz * a.z;
}
// One ProjectionVertex: the point's three words, the owner's colour word (+908), u and v as
// f32: (coordinate / owner +824) / size.
inline void StoreProjectionVertex(ModelView& m, uint32_t vertex, uint32_t point, uint32_t owner, double along_u,
                                  double along_v, double width, double height) {
    const double scale = m.Load(owner + 824);
    m.MoveWords(vertex, point, 3);
    m.StoreF32(vertex + 16, (along_u / scale) / width);
    m.StoreF32(vertex + 20, (along_v / scale) / height);
    m.StoreWord(vertex + 12, m.Word(owner + 908));
}

// ---------------------------------------------------------------------------------------
// projection_clip_to_triangle (guest 0x13d970): cdecl (F, record, quad Q0..Q3, triangle
// T0..T2, normal n, output ProjectionVertex array, mode); eax = the vertex count.
inline ModelledCall ModelProjectionClipToTriangle(uint32_t frame, uint32_t record, uint32_t quad, uint32_t triangle,
                                                  uint32_t normal, uint32_t out, int32_t mode) {
    ModelView m;
    const uint32_t points = 0x44d3c8, dists = 0x44d308;
    if ((m.Word(0x44d608) & 1) == 0) m.StoreWord(0x44d608, m.Word(0x44d608) | 1);
    const Vec3 n = LoadVec3(m, normal), p0 = LoadVec3(m, triangle);
    // d = n . P, summed y-term first, then z, then x.
    const double d =
        (static_cast<double>(n.y) * p0.y + static_cast<double>(n.z) * p0.z) + static_cast<double>(n.x) * p0.x;
    int32_t count = 4;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t pt = points + 12 * i;
        m.MoveWords(pt, quad + 12 * (3 - i), 3);
        if (mode != 0) {
            const double x = m.Load(pt), y = m.Load(pt + 4);
            m.StoreF32(pt + 8, ((d - x * n.x) - y * n.y) / n.z);
        } else {
            const Vec3 a = LoadVec3(m, pt);
            // Open reading: "B = the entry + n": the callee takes B as a three-f32 vector, so
            // the model rounds the sum to f32 per component.
            const Vec3 b{static_cast<float>(static_cast<double>(a.x) + n.x),
                         static_cast<float>(static_cast<double>(a.y) + n.y),
                         static_cast<float>(static_cast<double>(a.z) + n.z)};
            StoreVec3(m, pt, ModelLinePlaneIntersectionPointNormal(a, b, p0, n));
        }
    }
    const double k = m.Load(0x22a038);
    const double ex = m.Load(frame + 52), ey = m.Load(frame + 56), ez = m.Load(frame + 60);
    int32_t prev = 2;
    for (int32_t a = 0; a < 3; ++a) {
        const ClipPlane plane =
            PlaneThroughEdge(LoadVec3(m, triangle + 12 * prev), LoadVec3(m, triangle + 12 * a), ex, ey, ez);
        for (int32_t i = 0; i < count; ++i) {
            const Vec3 p = LoadVec3(m, points + 12 * i);
            m.StoreF32(dists + 4 * i, (p.x * plane.x + (p.z * plane.z + p.y * plane.y)) - plane.w);
        }
        ClipPolygonByPlane(m, points, dists, count, plane, k);
        if (count == 0) {
            m.call.eax = 0;
            return m.call;
        }
        prev = a;
    }
    const Vec3 q0 = LoadVec3(m, quad), q1 = LoadVec3(m, quad + 12), q3 = LoadVec3(m, quad + 36);
    const uint32_t owner = m.Word(record + 48), material = m.Word(owner + 764);
    // The square roots are taken anew for each vertex; they give the same values each time.
    const TextureAxis u = ScaledTextureAxis(m, q0, q1), w = ScaledTextureAxis(m, q0, q3);
    // Open reading: "(f32) G.+52": the i32 size rounded to f32.
    const double width = static_cast<float>(m.Int(material + 52)), height = static_cast<float>(m.Int(material + 56));
    for (int32_t i = 0; i < count; ++i) {
        const Vec3 p = LoadVec3(m, points + 12 * i);
        const double px = static_cast<double>(p.x) - q0.x, py = static_cast<double>(p.y) - q0.y,
                     pz = static_cast<double>(p.z) - q0.z;
        StoreProjectionVertex(m, out + 24 * static_cast<uint32_t>(i), points + 12 * i, owner, AlongAxis(u, px, py, pz),
                              AlongAxis(w, px, py, pz), width, height);
    }
    m.call.eax = static_cast<uint32_t>(count);
    return m.call;
}

// ---------------------------------------------------------------------------------------
// projection_clip_node_polygon (guest 0x1400d0): this-call (not read), stack (F, record r,
// model M, surface S, node N, Q, count address).
struct NodeClipInputs {
    // class_register_actor2044 (guest 0xb6a50), when the class global 0x448ba4 is 0 and S+36
    // is set: the class record it returns (stored in the global).
    uint32_t registered_actor2044 = 0;
    // dyn_array_realloc (guest 0x30330) on the result array at 0x44d6e0 when it grows: the
    // data word it leaves (unset: the word as it stands).
    std::optional<uint32_t> result_data_after_realloc;
};
inline ModelledCall ModelProjectionClipNodePolygon(uint32_t frame, uint32_t record, uint32_t model, uint32_t surface,
                                                   uint32_t node, uint32_t result_slot, uint32_t count_address,
                                                   const NodeClipInputs& in = {}) {
    ModelView m;
    const uint32_t clip_points = 0x44d930, dists = 0x44d620, node_points = 0x44d6f0, result = 0x44d6e0;
    uint32_t bits = m.Word(0x44db70);
    const uint32_t old_bits = bits;
    bits |= 3;
    if ((old_bits & 4) == 0) {
        bits |= 4;
        m.StoreWord(result, 0);
        m.StoreWord(result + 4, 0);
        m.StoreWord(result + 8, 0);
    }
    if (bits != old_bits) m.StoreWord(0x44db70, bits);
    int32_t count = 4;
    m.StoreInt(count_address, count);

    Vec3 offset = LoadVec3(m, m.Word(model + 120) + 12 * m.Word(surface + 12));
    ModelVector3SafeNormal(m, offset);
    // Open reading: "multiplied by the f32 at 0x246a64": O is a three-f32 copy, so the model
    // stores each product back into it as f32.
    const double stretch = m.Load(0x246a64);
    offset = {static_cast<float>(offset.x * stretch), static_cast<float>(offset.y * stretch),
              static_cast<float>(offset.z * stretch)};
    const Vec3 base = LoadVec3(m, m.Word(model + 136) + 12 * m.Word(surface + 8));
    std::array<Vec3, 4> c;
    for (uint32_t k = 0; k < 4; ++k) c[k] = LoadVec3(m, record + 12 * k);

    const uint32_t actor = m.Word(surface + 36);
    if (actor != 0) {
        uint32_t cls = m.Word(0x448ba4);
        if (cls == 0) {
            cls = in.registered_actor2044;
            m.StoreWord(0x448ba4, cls);
        }
        if (ClassChainReaches(m, actor, cls)) {
            const std::array<int32_t, 3> turn = {WrapSub(m.Int(actor + 632), m.Int(record + 64)),
                                                 WrapSub(m.Int(actor + 636), m.Int(record + 68)),
                                                 WrapSub(m.Int(actor + 640), m.Int(record + 72))};
            for (Vec3& corner : c) {
                const Frame48 f = ModelCoords48RotateYawPitchRoll(m, LoadFrame48(m, 0x2c51a8), turn);
                const double dx = static_cast<double>(corner.x) - f[0], dy = static_cast<double>(corner.y) - f[1],
                             dz = static_cast<double>(corner.z) - f[2];
                // Open reading: "the dot product of (corner - frame origin) with the frame's X,
                // Y and Z axis": x, y, z in that order.
                auto dot = [&](int axis) {
                    return static_cast<float>((dx * f[axis] + dy * f[axis + 1]) + dz * f[axis + 2]);
                };
                corner = {dot(3), dot(6), dot(9)};
            }
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const Vec3 p{static_cast<float>(offset.x + (static_cast<double>(base.x) + c[i].x)),
                     static_cast<float>(offset.y + (static_cast<double>(base.y) + c[i].y)),
                     static_cast<float>(offset.z + (static_cast<double>(base.z) + c[i].z))};
        StoreVec3(m, clip_points + 12 * i, p);
    }
    const int32_t corners = m.Byte(node + 58);
    if (corners > 48) throw std::invalid_argument("a node polygon of more than 48 vertices (left to the implementer)");
    for (int32_t v = 0; v < corners; ++v) {
        const uint32_t vertex = m.Word(model + 104) + 8 * static_cast<uint32_t>(WrapAdd(m.Int(node + 24), v));
        m.MoveWords(node_points + 12 * v, m.Word(model + 136) + 12 * m.Word(vertex), 3);
    }
    const double t = m.Load(0x22a038);
    const double ox = m.Load(frame + 52), oy = m.Load(frame + 56), oz = m.Load(frame + 60);
    for (int32_t j = 0; j < corners; ++j) {
        const int32_t u = j == 0 ? corners - 1 : j - 1;
        const ClipPlane plane =
            PlaneThroughEdge(LoadVec3(m, node_points + 12 * u), LoadVec3(m, node_points + 12 * j), ox, oy, oz);
        // Open reading: "dist[k] = n . point[k] - d" gives no order for the dot product: x,
        // y, z in that order.
        for (int32_t k = 0; k < count; ++k) {
            const Vec3 p = LoadVec3(m, clip_points + 12 * k);
            m.StoreF32(dists + 4 * k, ((plane.x * p.x + plane.y * p.y) + plane.z * p.z) - plane.w);
        }
        ClipPolygonByPlane(m, clip_points, dists, count, plane, t);
        if (count == 0) {
            m.StoreInt(count_address, 0);
            return m.call;
        }
    }
    m.StoreInt(count_address, count);
    m.StoreWord(result_slot, result);
    if (m.Int(result + 4) < count) {
        m.StoreInt(result + 4, count);
        if (count > m.Int(result + 8)) {
            m.StoreInt(result + 8, GrownMax(count));
            // The data word as the callee leaves it (its store, listed so that the check
            // expects it).
            if (in.result_data_after_realloc) m.StoreWord(result, *in.result_data_after_realloc);
        }
    }
    const uint32_t data = m.Word(result);
    const uint32_t owner = m.Word(record + 48), material = m.Word(owner + 764);
    const TextureAxis u = ScaledTextureAxis(m, c[0], c[1]), v = ScaledTextureAxis(m, c[0], c[3]);
    const double width = m.Int(material + 52), height = m.Int(material + 56);
    for (int32_t i = 0; i < count; ++i) {
        const Vec3 p = LoadVec3(m, clip_points + 12 * i);
        const double wx = (static_cast<double>(p.x) - base.x) - c[0].x,
                     wy = (static_cast<double>(p.y) - base.y) - c[0].y,
                     wz = (static_cast<double>(p.z) - base.z) - c[0].z;
        StoreProjectionVertex(m, data + 24 * static_cast<uint32_t>(i), clip_points + 12 * i, owner,
                              AlongAxis(u, wx, wy, wz), AlongAxis(v, wx, wy, wz), width, height);
    }
    return m.call;
}

// ---------------------------------------------------------------------------------------
// projection_list_draw (guest 0x1409f0): the receiver build steps, as the arguments of each
// projection_clip_to_triangle call (F, record, corners, triangle, normal, scratch, mode).
struct TriangleClipCall {
    std::array<Vec3, 4> corners;   // the quad handed as the third argument
    std::array<Vec3, 3> triangle;  // t0, t1, t2
    Vec3 normal;
    int32_t mode = 0;
};

// The grid build's cell rectangle for record r on the Actor2944 E: minX, minY start at W
// and H, maxX, maxY at 0; per corner g = the corner in E's frame (+2220); minX = min(minX,
// toint(g.x − c)), maxX = max(maxX, math_round_to_int_runtime(g.x)), and likewise y, with c
// the f32 at 0x297a4c and toint the x87 integer store under the control word's rounding
// (`rounding`, its bits 10-11).
struct GridCellRange {
    int32_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};
inline GridCellRange ModelGridCellRange(uint32_t record, uint32_t actor, int rounding = 0) {
    ModelView m;
    GridCellRange g{m.Int(actor + 2144), m.Int(actor + 2148), 0, 0};
    const uint32_t frame = actor + 2220;
    const double c = m.Load(0x297a4c);
    for (uint32_t k = 0; k < 4; ++k) {
        const Vec3 q = LoadVec3(m, record + 12 * k);
        const double dx = static_cast<double>(q.x) - m.Load(frame), dy = static_cast<double>(q.y) - m.Load(frame + 4),
                     dz = static_cast<double>(q.z) - m.Load(frame + 8);
        // Open reading: "g = (d·X axis, d·Y axis, d·Z axis)" stores nothing and gives no
        // order: double, x, y, z in that order; math_round_to_int_runtime takes g as its f32
        // argument.
        const double gx = (dx * m.Load(frame + 12) + dy * m.Load(frame + 16)) + dz * m.Load(frame + 20);
        const double gy = (dx * m.Load(frame + 24) + dy * m.Load(frame + 28)) + dz * m.Load(frame + 32);
        g.min_x = std::min(g.min_x, static_cast<int32_t>(X87StoreInt(gx - c, rounding)));
        g.min_y = std::min(g.min_y, static_cast<int32_t>(X87StoreInt(gy - c, rounding)));
        g.max_x = std::max(g.max_x, static_cast<int32_t>(ModelMathRoundToIntRuntime(static_cast<float>(gx))));
        g.max_y = std::max(g.max_y, static_cast<int32_t>(ModelMathRoundToIntRuntime(static_cast<float>(gy))));
    }
    return g;
}

// A cell triangle's normal: a = t1 − t0, b = t2 − t0, N = b × a stored as f32; when
// (N.x·N.x + N.y·N.y) + N.z·N.z is at least the f64 at 0x2311d8 (unordered: below), the sum is
// stored as f32, s = f32(math_sqrt(sum)) and each component becomes f32(N·((f32 at
// 0x22f1d4) / s)).
// Open reading: a and b are not stored as f32 by the description (double).
inline Vec3 ModelGridTriangleNormal(const ModelView& m, const Vec3& t0, const Vec3& t1, const Vec3& t2) {
    const double a1 = static_cast<double>(t1.x) - t0.x, a2 = static_cast<double>(t1.y) - t0.y,
                 a3 = static_cast<double>(t1.z) - t0.z;
    const double b1 = static_cast<double>(t2.x) - t0.x, b2 = static_cast<double>(t2.y) - t0.y,
                 b3 = static_cast<double>(t2.z) - t0.z;
    Vec3 n{static_cast<float>(b2 * a3 - b3 * a2), static_cast<float>(b3 * a1 - b1 * a3),
           static_cast<float>(b1 * a2 - b2 * a1)};
    const double sum =
        (static_cast<double>(n.x) * n.x + static_cast<double>(n.y) * n.y) + static_cast<double>(n.z) * n.z;
    if (sum >= m.Double(0x2311d8)) {
        const float s = static_cast<float>(ModelMathSqrt(static_cast<float>(sum)));
        const double k = m.Load(0x22f1d4) / s;
        n = {static_cast<float>(n.x * k), static_cast<float>(n.y * k), static_cast<float>(n.z * k)};
    }
    return n;
}

// The grid build's clip calls for record r on the Actor2944 E, in order: cells column by
// column (x outer, y inner), triangle A = (P(x+1, y+1), P(x, y+1), P(x, y)) before
// B = (P(x+1, y), P(x+1, y+1), P(x, y)), mode 1.
inline std::vector<TriangleClipCall> ModelGridBuildClipCalls(uint32_t record, uint32_t actor, int rounding = 0) {
    ModelView m;
    std::vector<TriangleClipCall> calls;
    const GridCellRange g = ModelGridCellRange(record, actor, rounding);
    const int32_t w = m.Int(actor + 2144), h = m.Int(actor + 2148);
    std::array<Vec3, 4> corners;
    for (uint32_t k = 0; k < 4; ++k) corners[k] = LoadVec3(m, record + 12 * k);
    auto point = [&](int32_t a, int32_t b) {
        return LoadVec3(m, m.Word(actor + 2132) + 12 * static_cast<uint32_t>(WrapAdd(a, WrapMul(b, w))));
    };
    for (int32_t x = g.min_x; x < g.max_x; ++x) {
        if (!(x >= 0 && x + 1 < w)) continue;
        for (int32_t y = g.min_y; y < g.max_y; ++y) {
            if (!(y >= 0 && y + 1 < h)) continue;
            const std::array<std::array<Vec3, 3>, 2> cell = {{{point(x + 1, y + 1), point(x, y + 1), point(x, y)},
                                                              {point(x + 1, y), point(x + 1, y + 1), point(x, y)}}};
            for (const auto& t : cell) calls.push_back({corners, t, ModelGridTriangleNormal(m, t[0], t[1], t[2]), 1});
        }
    }
    return calls;
}

// The mesh build's clip calls for record r on actor A, one per index m of the record: the
// actor's slot 41 matrix (`matrix_for(m)`, the matrix the slot fills for that call) applied by
// matrix4x4_transform_vec4 to points 1, 2, 3 of the triangle record (w 1, giving t2, t1, t0),
// its normal (w 0) and the record's four corners (w 1); mode 0.
inline std::vector<TriangleClipCall> ModelMeshBuildClipCalls(uint32_t record, uint32_t actor,
                                                             const std::function<Matrix4(int32_t m)>& matrix_for) {
    ModelView m;
    std::vector<TriangleClipCall> calls;
    auto moved = [&](const Matrix4& mx, uint32_t a, float w) {
        const Vec4 v = ModelMatrix4x4TransformVec4(mx, {m.Float(a), m.Float(a + 4), m.Float(a + 8), w});
        return Vec3{v[0], v[1], v[2]};
    };
    const int32_t indices = m.Int(record + 56);
    for (int32_t k = 0; k < indices; ++k) {
        const uint32_t tri =
            m.Word(m.Word(actor + 776) + 172) + 96 * m.Word(m.Word(record + 52) + 4 * static_cast<uint32_t>(k));
        const Matrix4 mx = matrix_for(k);
        TriangleClipCall c;
        c.triangle = {moved(mx, tri + 80, 1.0f), moved(mx, tri + 68, 1.0f), moved(mx, tri + 56, 1.0f)};
        c.normal = moved(mx, tri + 40, 0.0f);
        for (uint32_t q = 0; q < 4; ++q) c.corners[q] = moved(mx, record + 12 * q, 1.0f);
        c.mode = 0;
        calls.push_back(c);
    }
    return calls;
}

}  // namespace models
