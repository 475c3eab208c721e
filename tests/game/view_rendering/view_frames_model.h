// Models of the float routines of view_frames.cpp written from their descriptions alone: the
// box visibility test, point projection and pixel unprojection, the circle and box outlines,
// the time stamp of the view preparation and the seconds that the timed pass over the
// object204 objects logs.
#pragma once
#include "time_seconds_model.h"
#include "vector3_length_normalize_model.h"
#include "frames_trees_vector3_safe_normal_model.h"
#include "frames_trees_vector3_transform_direction_by_coords48_model.h"
#include "frames_trees_vector3_transform_point_by_coords48_model.h"

namespace models::frames_trees {
namespace vr {
inline int32_t ViewMode(const ModelMemory& m, uint32_t frame) { return S32(m.U32(m.U32(m.U32(frame) + 48) + 2524)); }
inline bool MapMode(int32_t mode) { return mode == 13 || mode == 14 || mode == 15; }
}  // namespace vr

// ---- view_box_visible (guest 0x15be40) ----

// What the renderer's slot 128 (point projection, the shape of view_frame_project_point)
// stores at its x and y addresses for one call.
struct ProjectedXY {
    float x = 0, y = 0;
};

// this-call (renderer; ViewFrame, box, word, rectangle), ret 16; eax = 1 or 0. `project`
// stands for the renderer's slot 128, called only in the map views.
inline ModelledRun ModelViewBoxVisible(uint32_t renderer, uint32_t frame, uint32_t box, uint32_t word, uint32_t rect,
                                       const std::function<ProjectedXY(const ModelledCallee&)>& project) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const double eps = ReadGuest<float>(0x22a038);
    if (vr::MapMode(vr::ViewMode(m, frame))) {
        ModelledCallee first{"renderer slot 128", renderer, {frame, box, rect, rect + 4, 0}};
        run.calls.push_back(first);
        const ProjectedXY a = project(first);
        m.PutF32(rect, a.x);
        m.PutF32(rect + 4, a.y);
        ModelledCallee second{"renderer slot 128", renderer, {frame, box + 12, rect + 8, rect + 12, 0}};
        run.calls.push_back(second);
        const ProjectedXY b = project(second);
        m.PutF32(rect + 8, b.x);
        m.PutF32(rect + 12, b.y);
        if (m.F32(rect) > m.F32(rect + 8)) {
            const uint32_t l = m.U32(rect), r = m.U32(rect + 8);
            m.PutU32(rect, r);
            m.PutU32(rect + 8, l);
        }
        if (m.F32(rect + 4) > m.F32(rect + 12)) {
            const uint32_t t = m.U32(rect + 4), b2 = m.U32(rect + 12);
            m.PutU32(rect + 4, b2);
            m.PutU32(rect + 12, t);
        }
        const bool seen = m.F32(rect + 8) > eps && m.F32(rect + 12) > eps && m.F32(rect) < m.F32(frame + 184) &&
                          m.F32(rect + 4) < m.F32(frame + 188);
        run.eax = seen ? 1 : 0;
        return run;
    }
    // Open reading: "dmin = box min - view location, dmax = box max - view location" names no
    // f32 locals: the differences, the products and the corner sums stay unrounded.
    double dmin[3], dmax[3];
    for (int c = 0; c < 3; ++c) {
        dmin[c] = static_cast<double>(m.F32(box + 4 * c)) - m.F32(frame + 52 + 4 * c);
        dmax[c] = static_cast<double>(m.F32(box + 12 + 4 * c)) - m.F32(frame + 52 + 4 * c);
    }
    bool inside = true;
    for (int c = 0; c < 3; ++c) inside = inside && dmin[c] <= eps && dmax[c] >= eps;
    if (inside) {
        m.PutU32(rect, 0);
        m.PutU32(rect + 4, 0);
        m.PutU32(rect + 8, m.U32(frame + 184));
        m.PutU32(rect + 12, m.U32(frame + 188));
        m.PutU32(rect + 16, 0);
        run.eax = 1;
        return run;
    }
    auto axis = [&](uint32_t off, int c) { return static_cast<double>(m.F32(frame + off + 4 * c)); };
    bool behind = true;
    for (int c = 0; c < 3; ++c) behind = behind && dmin[c] * axis(88, c) < eps;
    for (int c = 0; c < 3; ++c) behind = behind && dmax[c] * axis(88, c) < eps;
    if (behind) {
        run.eax = 0;
        return run;
    }
    const double f236 = m.F32(frame + 236), f240 = m.F32(frame + 240), f244 = m.F32(frame + 244),
                 f248 = m.F32(frame + 248);
    uint32_t all = 0xF;
    for (int corner = 0; corner < 8; ++corner) {
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = (corner >> c) & 1 ? dmax[c] : dmin[c];
        // Open reading: "depth = sum of its three Z products": added x, y, z in that order;
        // x and y the same with the X and Y axes.
        const double depth = (v[0] * axis(88, 0) + v[1] * axis(88, 1)) + v[2] * axis(88, 2);
        const double x = (v[0] * axis(64, 0) + v[1] * axis(64, 1)) + v[2] * axis(64, 2);
        const double y = (v[0] * axis(76, 0) + v[1] * axis(76, 1)) + v[2] * axis(76, 2);
        uint32_t code = 0;
        if (f236 * depth + x < eps) code |= 1;
        if (f244 * depth - x < eps) code |= 2;
        if (f240 * depth + y < eps) code |= 4;
        if (f248 * depth - y < eps) code |= 8;
        all &= code;
    }
    if (all != 0) {
        run.eax = 0;
        return run;
    }
    run.eax = ReadGuestU32(0x4753d4) == 0 && word != 0 && m.U32(renderer + 324) != 0 ? 0 : 1;
    return run;
}

// ---- view_frame_project_point (guest 0x1618d0) and its entry 0x161998 ----

namespace vr {
// The map views' step 2 from the point where the horizontal component h is on the x87 stack.
inline void ProjectMapModes14And15(ModelMemory& m, uint32_t frame, double h, double dz, uint32_t x_out, uint32_t y_out,
                                   uint32_t scale_out) {
    const double zoom = m.F32(frame + 208);
    m.PutF32(x_out, static_cast<float>(m.F32(frame + 200) + h / zoom));
    m.PutF32(y_out, static_cast<float>(m.F32(frame + 204) - dz / zoom));
    if (scale_out != 0) m.PutF32(scale_out, static_cast<float>(ReadGuest<float>(0x22f1d4) / zoom));
}
}  // namespace vr

// cdecl-shaped (ViewFrame, point, x out, y out, scale out or 0), ret 20; eax = 1 or 0.
inline ModelledRun ModelViewFrameProjectPoint(uint32_t frame, uint32_t point, uint32_t x_out, uint32_t y_out,
                                              uint32_t scale_out) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const int32_t mode = vr::ViewMode(m, frame);
    // Judged (model fault): d is one f32 vector of the routine's frame in every mode, not
    // only where the perspective view hands it to the transform: the entry 0x161998 "continues
    // the map-view step 2 below after the horizontal component has been loaded onto the x87
    // stack top, with ... the routine's frame already set up", so the map views load d's
    // components from that frame too.
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = vr::R32(static_cast<double>(m.F32(point + 4 * c)) - m.F32(frame + 52 + 4 * c));
    if (mode == 13) {
        const double zoom = m.F32(frame + 208);
        m.PutF32(x_out, static_cast<float>(m.F32(frame + 200) + d[0] / zoom));
        m.PutF32(y_out, static_cast<float>(m.F32(frame + 204) + d[1] / zoom));
        if (scale_out != 0) m.PutF32(scale_out, static_cast<float>(ReadGuest<float>(0x22f1d4) / zoom));
        run.eax = 1;
        return run;
    }
    if (mode == 14 || mode == 15) {
        vr::ProjectMapModes14And15(m, frame, mode == 14 ? d[0] : d[1], d[2], x_out, y_out, scale_out);
        run.eax = 1;
        return run;
    }
    // The turn into view coordinates takes d as a vector in memory (the _assign transform's
    // this): its three differences are the f32 words there.
    const Vec3 dv{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
    const Vec3 dp = TransformDirectionByCoords48(m.Frame(frame + 52), dv);
    const double z = dp[2];
    const double w = z < ReadGuest<float>(0x22a038) ? -z : z;
    // Open reading: "the depth used" and "s = focal factor / depth" name no f32 locals: both
    // stay unrounded until s is stored at the scale out.
    const double depth = w < ReadGuest<float>(0x240334) ? z + ReadGuest<float>(0x25e030) : z;
    const double s = m.F32(frame + 220) / depth;
    m.PutF32(x_out, static_cast<float>(m.F32(frame + 200) + dp[0] * s));
    m.PutF32(y_out, static_cast<float>(m.F32(frame + 204) + dp[1] * s));
    if (scale_out != 0) m.PutF32(scale_out, static_cast<float>(s));
    run.eax = depth > ReadGuest<float>(0x22f1d4) ? 1 : 0;
    return run;
}

// The entry 0x161998: the map views' step 2 after the horizontal component `h` (d.x in mode
// 14, d.y in mode 15) has been loaded onto the x87 stack; the arguments are the routine's,
// d.z the f32 word of the routine's frame (as the routine leaves it there: point.z - the
// view location's z, rounded).
inline ModelledRun ModelViewFrameProjectPoint161998(double h, uint32_t frame, uint32_t point, uint32_t x_out,
                                                    uint32_t y_out, uint32_t scale_out) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const double dz = vr::R32(static_cast<double>(m.F32(point + 8)) - m.F32(frame + 60));
    vr::ProjectMapModes14And15(m, frame, h, dz, x_out, y_out, scale_out);
    run.eax = 1;
    return run;
}

// ---- view_unproject_point (guest 0x161a70) ----

// (ViewFrame, i32 screen x, i32 screen y, vector out), ret 16; eax = 1 (a point) or 0 (a direction).
inline ModelledRun ModelViewUnprojectPoint(uint32_t frame, uint32_t screen_x, uint32_t screen_y, uint32_t out) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const double sx = vr::S32(screen_x), sy = vr::S32(screen_y);
    const double dx = sx - m.F32(frame + 200), dy = sy - m.F32(frame + 204);
    const double zoom = m.F32(frame + 208);
    const double lx = m.F32(frame + 52), ly = m.F32(frame + 56), lz = m.F32(frame + 60);
    switch (vr::ViewMode(m, frame)) {
        case 13:
            m.PutV3(out, {static_cast<float>(lx + zoom * dx), static_cast<float>(ly + zoom * dy), 0.0f});
            run.eax = 1;
            return run;
        case 14:
            m.PutV3(out, {static_cast<float>(lx + zoom * dx), 0.0f, static_cast<float>(lz - zoom * dy)});
            run.eax = 1;
            return run;
        case 15:
            m.PutV3(out, {0.0f, static_cast<float>(ly + zoom * dx), static_cast<float>(lz - zoom * dy)});
            run.eax = 1;
            return run;
        default: break;
    }
    const uint32_t g = m.U32(m.U32(frame) + 84), camera = m.U32(g + 124);
    const double k = ReadGuest<float>(0x22a038);
    // Open reading: V names no f32 local: its three values stay unrounded.
    const double vx = sx + k * sy, vy = sy + k * sx, vz = (k * sx + k * sy) + ReadGuest<float>(0x24bf8c);
    const double c2 = ReadGuest<double>(0x2311c8);
    // P goes to vector3_transform_point_by_coords48 as a point in memory: rounded to f32.
    const Vec3 p{static_cast<float>((2.0 * vz * (vx / m.F32(g + 60) - c2)) / -static_cast<double>(m.F32(camera + 224))),
                 static_cast<float>((2.0 * vz * (vy / m.F32(g + 64) - c2)) / -static_cast<double>(m.F32(camera + 228))),
                 static_cast<float>(vz / m.F32(camera + 232))};
    const Frame48 cf = m.Frame(camera + 100);
    const Vec3 w1 = TransformPointByCoords48(cf, p);
    const Vec3 w0 = TransformPointByCoords48(cf, {0.0f, 0.0f, 0.0f});
    for (int c = 0; c < 3; ++c) m.PutF32(out + 4 * c, static_cast<float>(static_cast<double>(w1[c]) - w0[c]));
    ModelVector3SafeNormal(m, out);
    run.eax = 0;
    return run;
}

// ---- view_draw_circle (guest 0x161d10) and view_draw_box_outline (guest 0x162010) ----

namespace vr {
inline ModelledCallee LineCall(const ModelMemory& m, uint32_t frame, const std::array<uint32_t, 4>& colour,
                               uint32_t flags, const double from[3], const double to[3]) {
    return {"render interface slot 148",
            m.U32(m.U32(frame) + 92),
            {frame, colour[0], colour[1], colour[2], colour[3], flags, F32Bits(from[0]), F32Bits(from[1]),
             F32Bits(from[2]), F32Bits(to[0]), F32Bits(to[1]), F32Bits(to[2])}};
}
}  // namespace vr

// (ViewFrame, colour as four words, line flags, centre x, y, z, f32 radius, i32 segment count,
// scale-by-actor flag), ret 48. The model gives the line calls.
inline ModelledRun ModelViewDrawCircle(uint32_t frame, const std::array<uint32_t, 4>& colour, uint32_t flags,
                                       const Vec3& centre, uint32_t radius_bits, uint32_t count, uint32_t scale_flag) {
    ModelledRun run;
    ModelMemory m{run.writes};
    const double k = ReadGuest<float>(0x22a038);
    // Open reading: "V = vector3_length_normalize of (-1, 1, 0)": the description gives the
    // source vector as the numbers -1, 1, 0 and no image address for them; "U = (K, K, 1) x V"
    // names no f32 local, so U stays unrounded.
    const Vec3 v = Vector3LengthNormalize({-1.0f, 1.0f, 0.0f});
    const double vx = v[0], vy = v[1], vz = v[2];
    const double u[3] = {k * vz - vy, vx - k * vz, k * vy - k * vx};
    const uint32_t actor = m.U32(m.U32(frame) + 48);
    const double radius = vr::FromBits(radius_bits);
    const double a1396 = m.F32(actor + 1396);
    int32_t n = vr::S32(count);
    double a = a1396 / radius;
    while (a < ReadGuest<float>(0x25b250) && n <= 255) {
        n = static_cast<int32_t>(static_cast<uint32_t>(n) * 2);
        a = 2 * a;
    }
    const double s = ReadGuest<double>(0x23dfd0) / static_cast<double>(n);
    double r = radius;
    if (scale_flag != 0) {
        r = (radius * ReadGuest<float>(0x245724)) * a1396;
        if (r < radius) r = radius;
    }
    // Open reading: "angle t = 0 ... t = t + s" names no f32 local: t accumulates unrounded and
    // is rounded where it is pushed for math_sin and math_cos.
    double t = 0;
    auto point_at = [&](double angle, double p[3]) {
        const double sn = vr::MathSin(angle), cs = vr::MathCos(angle);
        for (int c = 0; c < 3; ++c) p[c] = centre[c] + r * (u[c] * sn + (c == 0 ? vx : c == 1 ? vy : vz) * cs);
    };
    double p[3], q[3];
    point_at(t, p);
    for (int32_t i = 0; i < n; ++i) {
        t = t + s;
        point_at(t, q);
        run.calls.push_back(vr::LineCall(m, frame, colour, flags, p, q));
        for (int c = 0; c < 3; ++c) p[c] = q[c];
    }
    return run;
}

// (ViewFrame, colour as four words, line flags, corner A x, y, z, corner B x, y, z), ret 48.
inline ModelledRun ModelViewDrawBoxOutline(uint32_t frame, const std::array<uint32_t, 4>& colour, uint32_t flags,
                                           const Vec3& a, const Vec3& b) {
    ModelledRun run;
    ModelMemory m{run.writes};
    double s[3], u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) s[c] = static_cast<double>(a[c]) + b[c];
    const int32_t mode = vr::ViewMode(m, frame);
    const int ui = mode == 13 || mode == 14 ? 0 : 1, vi = mode == 13 ? 1 : 2;
    u[ui] = static_cast<double>(b[ui]) - a[ui];
    v[vi] = static_cast<double>(b[vi]) - a[vi];
    const double w = ReadGuest<float>(0x22f334);
    // Open reading: "w x (S + U - V)" with U and V holding zeros in the axis they leave out:
    // every component is formed as (S + U) - V, zeros included (a -0.0 sum becomes +0.0).
    double corners[4][3];
    const double su[4] = {1, 1, -1, -1}, sv[4] = {-1, 1, 1, -1};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) {
            const double uu = su[i] > 0 ? s[c] + u[c] : s[c] - u[c];
            corners[i][c] = w * (sv[i] > 0 ? uu + v[c] : uu - v[c]);
        }
    // Open reading: "four line calls, one along each edge of this rectangle": the model draws
    // them from each corner to the next in the order the description lists the corners, the
    // last back to the first.
    for (int i = 0; i < 4; ++i) run.calls.push_back(vr::LineCall(m, frame, colour, flags, corners[i], corners[(i + 1) % 4]));
    return run;
}

// ---- view_frame_prepare (guest 0x15b6d0) ----

// this-call (renderer; ViewFrame), ret 4. Its one float is time_seconds's answer, stored as
// the f64 at +100: `counter` and `tick_seconds` are the clock readings that routine takes.
inline ModelledRun ModelViewFramePrepare(uint32_t renderer, uint32_t frame, uint64_t counter, double tick_seconds) {
    ModelledRun run;
    ModelMemory m{run.writes};
    m.PutU32(renderer + 92, m.U32(renderer + 108));
    m.PutU32(renderer + 96, m.U32(renderer + 112));
    run.calls.push_back({"time_seconds 0x27420", 0, {}});
    m.PutF64(renderer + 100, TimeSeconds(counter, tick_seconds));
    m.PutU32(renderer + 120, 0);
    m.PutU32(renderer + 124, 0);
    m.PutU32(0x475414, 0x2c2eec);
    m.PutU32(0x475418, m.U32(0x2c2eec));
    m.PutU32(0x47541c, m.U32(0x2c2eec + 12));
    run.calls.push_back({"platform_buffer_setup_30000 0x4b390", 0, {1}});
    const uint32_t owner = m.U32(frame), level = m.U32(m.U32(owner + 48) + 508);
    run.calls.push_back({"checked_member_cast 0x5bb00", level, {}});
    const uint32_t world = m.U32(m.U32(level + 40));
    run.calls.push_back({"service slot 8", m.U32(0x29b068), {m.U32(world + 1496)}});
    const uint32_t ri = m.U32(owner + 92);
    if (m.U32(ri + 44) == 0) run.calls.push_back({"render interface slot 284", ri, {frame}});
    return run;
}

// ---- object204_feed_all_timed (guest 0x15f2a0): the logged seconds ----

// The log call of step 4: end - start as one double, end taken as time_seconds takes it (the
// counter `end_counter` when the timing flag is set, else `end_tick_seconds`, tick_seconds's
// answer) and `start` what time_seconds (guest 0x27420) returned at step 1. The routine's
// other calls carry no float arithmetic and are not modelled here.
inline ModelledCallee ModelObject204FeedAllTimedLog(double start, uint64_t end_counter, double end_tick_seconds) {
    const double elapsed = TimeSeconds(end_counter, end_tick_seconds) - start;
    uint64_t bits;
    std::memcpy(&bits, &elapsed, 8);
    return {"output_device_logf 0x2f910",
            0,
            {ReadGuestU32(0x296190), 0x25ddb0, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)}};
}

}  // namespace models::frames_trees
