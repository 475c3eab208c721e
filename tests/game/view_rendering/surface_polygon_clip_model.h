// A model of surface_polygon_clip_build (guest 0x15e7c0) written from its description alone.
#pragma once
#include <optional>

#include "frames_trees_coords48_rotate_yaw_pitch_roll_model.h"
#include "frames_trees_line_plane_intersection_model.h"
#include "frames_trees_vector3_safe_normal_model.h"
#include "frames_trees_vector3_transform_point_by_coords48_model.h"
#include "view_project_point_model.h"

namespace models::frames_trees {

struct SurfacePolygonClipInputs {
    // The class record that class_register_actor2044 (guest 0xb6a50) returns, taken only when
    // the class global at guest 0x448ba4 is still 0 (the routine stores it there).
    uint32_t registered_actor2044_class = 0;
    uint16_t control_word = 0x37F;
};

// Seven stack arguments (ViewFrame, SurfaceProjection, model, surface, SurfacePolyBlock, out
// pointer word, in/out count word), ret 28; eax = the final vertex count.
inline ModelledRun ModelSurfacePolygonClipBuild(uint32_t frame, uint32_t projection, uint32_t model, uint32_t surface,
                                                uint32_t block, uint32_t out_word, uint32_t count_word,
                                                const SurfacePolygonClipInputs& in = {}) {
    ModelledRun run;
    ModelMemory m{run.writes};
    auto& calls = run.calls;
    constexpr uint32_t kOutput = 0x475a40, kDist = 0x475b00, kRecords = 0x475bc0, kWorld = 0x477240, kPoly = 0x477480;
    // The three static arrays are constructed once, each setting its bit of the guard word.
    m.PutU32(0x4776c0, m.U32(0x4776c0) | 7);
    m.PutU32(count_word, 4);
    // Open reading: "N = model vector [surface+12], normalised with vector3_safe_normal, then
    // each component multiplied by the f32 at 0x246a64": N is a local copy of the model's
    // vector (the model's array is not changed), normalised in place there.
    // Judged: the products name no f32 local, and the tree's convention keeps such a value at
    // x87 precision; they enter B + c + N unrounded (the author's reading stored them back
    // into the f32 local).
    Vec3 nrm = m.V3(m.U32(model + 120) + 12 * m.U32(surface + 12));
    calls.push_back({"vector3_safe_normal 0x57c50", 0, {}, {}});
    Vector3SafeNormal(nrm);
    const double lift = ReadGuest<float>(0x246a64);
    const double nrm_lifted[3] = {nrm[0] * lift, nrm[1] * lift, nrm[2] * lift};
    const Vec3 base = m.V3(m.U32(model + 136) + 12 * m.U32(surface + 8));
    std::array<Vec3, 4> corner;
    for (uint32_t i = 0; i < 4; ++i) corner[i] = m.V3(projection + 12 * i);

    const uint32_t surface_actor = m.U32(surface + 36);
    if (surface_actor != 0) {
        if (m.U32(0x448ba4) == 0) {
            calls.push_back({"class_register_actor2044 0xb6a50", 0, {}});
            m.PutU32(0x448ba4, in.registered_actor2044_class);
            calls.push_back({"class_link_actor2044 0xb68b0", 0, {}});
        }
        bool derives = false;
        for (uint32_t cls = m.U32(surface_actor + 36); cls != 0 && !derives; cls = m.U32(cls + 40))
            derives = cls == m.U32(0x448ba4);
        if (derives) {
            std::array<uint32_t, 3> r{};
            for (uint32_t k = 0; k < 3; ++k) r[k] = m.U32(surface_actor + 632 + 4 * k) - m.U32(projection + 64 + 4 * k);
            calls.push_back({"coords48_rotate_yaw_pitch_roll 0x1c4a0", 0, {0}, {0}});
            const Frame48 turned = Coords48RotateYawPitchRoll(m, m.Frame(0x2c51a8), r);
            for (auto& c : corner) c = TransformPointByCoords48(turned, c);
        }
    }
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t c = 0; c < 3; ++c)
            m.PutF32(kPoly + 12 * i + 4 * c,
                     static_cast<float>((static_cast<double>(base[c]) + corner[i][c]) + nrm_lifted[c]));

    const uint32_t n = m.U32(block + 12);
    const Frame48 inverse = m.Frame(frame + 100);
    for (uint32_t k = 0; k < n; ++k) m.PutV3(kWorld + 12 * k, TransformPointByCoords48(inverse, m.V3(m.U32(block + 16 + 4 * k))));

    uint32_t count = 4;
    const float zero = ReadGuest<float>(0x22a038);
    const double ox = m.F32(frame + 52), oy = m.F32(frame + 56), oz = m.F32(frame + 60);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t e = j == 0 ? n - 1 : j - 1;
        const Vec3 qj = m.V3(kWorld + 12 * j), qe = m.V3(kWorld + 12 * e);
        const double a[3] = {static_cast<double>(qe[0]) - qj[0], static_cast<double>(qe[1]) - qj[1],
                             static_cast<double>(qe[2]) - qj[2]};
        const double b[3] = {ox - qj[0], oy - qj[1], oz - qj[2]};
        // Open reading: "(m, d)" is handed to line_plane_intersection as a plane record, so m
        // and d are stored as f32 there.
        // Judged: d and the distances take m and d as computed: the description does not say
        // they read the plane record back, and the tree's convention keeps such values at x87
        // precision (the author's reading took the stored m and d).
        const double mv[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double dv = (mv[0] * qj[0] + mv[1] * qj[1]) + mv[2] * qj[2];
        const std::array<float, 4> plane{static_cast<float>(mv[0]), static_cast<float>(mv[1]), static_cast<float>(mv[2]),
                                         static_cast<float>(dv)};
        for (uint32_t v = 0; v < count; ++v) {
            const Vec3 p = m.V3(kPoly + 12 * v);
            m.PutF32(kDist + 4 * v, static_cast<float>(((mv[0] * p[0] + mv[1] * p[1]) + mv[2] * p[2]) - dv));
        }
        for (uint32_t v = 0; v < count;) {
            const uint32_t next = v + 1 == count ? 0 : v + 1;
            const float dv = m.F32(kDist + 4 * v), dn = m.F32(kDist + 4 * next);
            if ((dv > zero && dn < zero) || (dv < zero && dn > zero)) {
                calls.push_back({"line_plane_intersection 0x93b60", 0, {0, kPoly + 12 * v, kPoly + 12 * next, 0}, {0, 3}});
                const Vec3 cross = LinePlaneIntersection(m.V3(kPoly + 12 * v), m.V3(kPoly + 12 * next), plane);
                if (v < count - 1) {
                    const uint32_t moved = count - v - 1;
                    calls.push_back({"mem_copy", 0, {kDist + 4 * (v + 2), kDist + 4 * (v + 1), 4 * moved}});
                    m.Move(kDist + 4 * (v + 2), kDist + 4 * (v + 1), 4 * moved);
                    calls.push_back({"mem_copy", 0, {kPoly + 12 * (v + 2), kPoly + 12 * (v + 1), 12 * moved}});
                    m.Move(kPoly + 12 * (v + 2), kPoly + 12 * (v + 1), 12 * moved);
                }
                m.PutV3(kPoly + 12 * (v + 1), cross);
                m.PutU32(kDist + 4 * (v + 1), 0);
                count += 1;
                v += 2;
            } else {
                v += 1;
            }
        }
        for (uint32_t v = 0; v < count;) {
            if (m.F32(kDist + 4 * v) < zero) {
                const uint32_t moved = count - v - 1;
                calls.push_back({"mem_copy", 0, {kDist + 4 * v, kDist + 4 * (v + 1), 4 * moved}});
                m.Move(kDist + 4 * v, kDist + 4 * (v + 1), 4 * moved);
                calls.push_back({"mem_copy", 0, {kPoly + 12 * v, kPoly + 12 * (v + 1), 12 * moved}});
                m.Move(kPoly + 12 * v, kPoly + 12 * (v + 1), 12 * moved);
                count -= 1;
            } else {
                v += 1;
            }
        }
        if (count == 0) {
            // Open reading: the in/out count word is the count the clip works with, so it
            // holds 0 when the routine returns here.
            m.PutU32(count_word, 0);
            run.eax = 0;
            return run;
        }
    }

    const uint32_t owner_actor = m.U32(projection + 48);
    const double t = static_cast<double>(m.U8(owner_actor + 900)) * ReadGuest<float>(0x23f7b8) +
                     static_cast<double>(ReadGuest<float>(0x22f334)) * m.F32(owner_actor + 852);
    // Open reading: "b = 0.0 when t is below the zero constant, t when t is below the f32 at
    // 0x22f1d4, else 1.0": 0.0 is the number the description gives; the upper value is that
    // constant, which the description calls the upper brightness bound.
    const float brightness = t < zero ? 0.0f : t < ReadGuest<float>(0x22f1d4) ? static_cast<float>(t) : ReadGuest<float>(0x22f1d4);

    m.PutU32(out_word, kOutput);
    const double width = vr::S32(m.U32(frame + 168)), height = vr::S32(m.U32(frame + 172));
    const double unit = ReadGuest<float>(0x22f1d4), scale824 = m.F32(owner_actor + 824);
    double e1[3], e3[3];
    for (int c = 0; c < 3; ++c) {
        e1[c] = static_cast<double>(corner[1][c]) - corner[0][c];
        e3[c] = static_cast<double>(corner[3][c]) - corner[0][c];
    }
    // Open reading: "(w . (c1 - c0) / |c1 - c0|) / A+824 (|.| through math_sqrt; the unit
    // numerator is the f32 at 0x22f1d4)": the squared length x, y, z in order, rounded to f32
    // as math_sqrt's argument; the edge vectors stay unrounded.
    // Judged (open reading, the unit's kept): (c1 - c0)/|c1 - c0| is the second operand of
    // the dot product, the unit vector along the edge (each component times the unit
    // numerator over the length), and w is dotted with it; the author's reading multiplied
    // the dot product with (c1 - c0) by that factor.
    const double inv1 = unit / vr::MathSqrt((e1[0] * e1[0] + e1[1] * e1[1]) + e1[2] * e1[2]);
    const double inv3 = unit / vr::MathSqrt((e3[0] * e3[0] + e3[1] * e3[1]) + e3[2] * e3[2]);
    double u1[3], u3[3];
    for (int c = 0; c < 3; ++c) u1[c] = e1[c] * inv1, u3[c] = e3[c] * inv3;
    for (uint32_t h = 0; h < count; ++h) {
        const uint32_t rec = kRecords + 120 * h;
        m.PutU32(kOutput + 4 * h, rec);
        calls.push_back({"view_project_point 0x1584f0", 0, {rec, frame, kPoly + 12 * h}});
        const uint8_t outcode = ModelViewProjectPoint(m, rec, frame, kPoly + 12 * h, in.control_word);
        if (outcode != 0) {
            // Open reading: scale, x and y are stored and then used as computed (not reloaded);
            // width - 1 and height - 1 are the floats of the sizes less 1.
            const double scale = static_cast<double>(m.F32(frame + 220)) / m.F32(rec + 8);
            m.PutF32(rec + 28, static_cast<float>(scale));
            const double x = m.F32(rec) * scale + m.F32(frame + 192);
            const double y = m.F32(rec + 4) * scale + m.F32(frame + 196);
            m.PutF32(rec + 16, static_cast<float>(x));
            m.PutF32(rec + 20, static_cast<float>(y));
            m.PutU32(rec + 24, vr::X87ToInt32(y - ReadGuest<float>(0x297a4c), in.control_word));
            auto clamp = [&](double v, double limit) {
                return v < zero ? static_cast<double>(zero) : !(v < limit) ? limit : v;
            };
            m.PutF32(rec + 16, static_cast<float>(clamp(x, width - 1)));
            m.PutF32(rec + 20, static_cast<float>(clamp(y, height - 1)));
        }
        const Vec3 p = m.V3(kPoly + 12 * h);
        double w[3];
        for (int c = 0; c < 3; ++c) w[c] = (static_cast<double>(p[c]) - base[c]) - corner[0][c];
        const double u = ((w[0] * u1[0] + w[1] * u1[1]) + w[2] * u1[2]) / scale824;
        const double v = ((w[0] * u3[0] + w[1] * u3[1]) + w[2] * u3[2]) / scale824;
        m.PutF32(rec + 104, static_cast<float>(u));
        m.PutF32(rec + 108, static_cast<float>(v));
        for (uint32_t off : {68u, 72u, 76u}) m.PutF32(rec + off, brightness);
        for (uint32_t off : {80u, 84u, 88u, 92u, 96u}) m.PutU32(rec + off, 0);
        m.PutU32(rec + 100, 0x3F800000u);
    }
    m.PutU32(count_word, count);
    run.eax = count;
    return run;
}

}  // namespace models::frames_trees
