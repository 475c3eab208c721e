// Models of the float arithmetic of grid_surface_render (guest 0x169690), written from its
// description alone: the three view-distance planes, the sector culling of pass 0 (with the
// corner outcodes it leaves in the guest globals), the layer texture frame handed to the
// texture-stage transform, and the near pass's per-vertex values. The rest of the routine
// (the alpha-map conversion, the preparation and release of the textures, the draw calls)
// moves words without float arithmetic; its index-range scan compares integers.
#pragma once
#include <array>
#include <cstdint>

#include "actor_grid_model_helpers.h"
#include "coords48_to_matrix_model.h"
#include "coords48_transform_by_coords48_model.h"
#include "coords48_transform_frame_model.h"
#include "coords48_unrotate_roll_pitch_yaw_model.h"
#include "grid_draw_helpers_model.h"

namespace models {

// The zone actor of the view: dword +0 of the BspZoneRecord (+332 of the BSP model, 24
// bytes each) for the zone number ViewFrame +24.
inline uint32_t ModelGridZoneActor(const ModelMemory& m, uint32_t view_frame) {
    const uint32_t model = m.U32(m.U32(view_frame + 4) + 140);
    return m.U32(model + 332 + 24 * m.U32(view_frame + 24));
}

// The three view-distance planes (f32 nx, ny, nz, d, locals of the routine), all with the
// normal B (ViewFrame +88): eye (B, A·B), far (B, (A + D·B)·B), near (B, (A + k·B)·B), with A
// the view origin (ViewFrame +52), D the zone actor's f32 +1276 and k the f32 at 0x25e584.
struct GridViewPlanes {
    std::array<float, 4> eye, far, near;
};
inline GridViewPlanes ModelGridViewPlanes(uint32_t view_frame) {
    ModelMemory m;
    const Vec3f a = ReadVec3f(m, view_frame + 52), b = ReadVec3f(m, view_frame + 88);
    // Open reading: "A·B" gives no order of the sum; the model adds x, y, z in that order.
    // Open reading: the point A + D·B is not stored; its components stay in double.
    auto dot_b = [&](double x, double y, double z) { return (x * b.x + y * b.y) + z * b.z; };
    auto plane_at = [&](double distance) {
        return std::array<float, 4>{b.x, b.y, b.z,
                                    static_cast<float>(dot_b(a.x + distance * b.x, a.y + distance * b.y, a.z + distance * b.z))};
    };
    GridViewPlanes p;
    p.eye = {b.x, b.y, b.z, static_cast<float>(dot_b(a.x, a.y, a.z))};
    p.far = plane_at(m.Fld(ModelGridZoneActor(m, view_frame) + 1276));
    p.near = plane_at(m.Fld(0x25e584));
    return p;
}

// Pass 0's visibility of sector S (step 11.1): S +92 = 0, then, unless the render mode is
// 13-15, the outcode of each box corner c (S +124 + 12c) through point_plane_outcode (ecx =
// the ViewFrame, esi = eye, edi = far, ebx = near) stored in the byte at 0x4776f3 − c; S is
// culled when one bit is set in all eight (0x20 only when the zone actor's +1200 has bit
// 0x1000, then 0x10, 1, 2, 4, 8); a visible sector gets S +92 = 255. The call's writes are
// the model's; `visible` says which way it went.
struct GridSectorVisibility {
    ModelledCall call;
    bool visible = false;
};
inline GridSectorVisibility ModelGridSectorVisibility(uint32_t view_frame, uint32_t sector, const GridViewPlanes& planes) {
    ModelMemory m;
    GridSectorVisibility r;
    m.PutU32(sector + 92, 0);
    const int32_t mode = m.S32(m.U32(m.U32(view_frame) + 48) + 2524);
    bool visible = true;
    if (!(mode == 13 || mode == 14 || mode == 15)) {
        uint8_t all = 0xFF;
        for (uint32_t c = 0; c < 8; ++c) {
            const uint8_t code = ModelPointPlaneOutcodeOfPlanes(m, ReadVec3f(m, sector + 124 + 12 * c), view_frame, planes.eye,
                                                                planes.far, planes.near);
            m.PutU8(0x4776f3 - c, code);
            all &= code;
        }
        const bool far_counts = (m.U32(ModelGridZoneActor(m, view_frame) + 1200) & 0x1000) != 0;
        const uint8_t tested = static_cast<uint8_t>((far_counts ? 0x20 : 0) | 0x10 | 1 | 2 | 4 | 8);
        visible = (all & tested) == 0;
    }
    if (visible) m.PutU32(sector + 92, 255);
    r.visible = visible;
    r.call = m.out;
    return r;
}

// The layer texture frame of layer p of grid actor G (steps 11.6.3-4 and the layer frame
// steps 1-6): the matrix handed to render interface slot 344 (0, M, 1, −1), and the
// truncated scales Su, Sv of the near pass.
struct GridLayerFrame {
    std::array<float, 16> matrix{};
    int32_t su = 1, sv = 1;
};
inline GridLayerFrame ModelGridLayerFrame(uint32_t grid_actor, uint32_t layer) {
    ModelMemory m;
    GridLayerFrame r;
    const uint32_t rec = grid_actor + 1096 + 32 * layer;
    const uint32_t detail = m.U32(m.U32(rec) + 88);
    if (detail != 0) {
        r.su = AsS32(Ftol64Low(m.Fld(rec + 8)));
        r.sv = AsS32(Ftol64Low(m.Fld(rec + 12)));
    }
    Frame48 t = ReadFrame48(m, 0x2c51a8);
    ModelCoords48UnrotateRollPitchYaw(t, 0, AsS32(Ftol64Low(m.Fld(rec + 28))), 0);
    ModelCoords48TransformByCoords48(t, ModelCoords48TransformFrame(ReadFrame48(m, grid_actor + 2220)));
    const double c = m.Fld(0x22f1d4);
    const double u_scale = m.Fld(rec + 8), v_scale = m.Fld(rec + 12);
    // Open reading: "Multiply the three components of T.X by c / UScale": the quotient is
    // formed once in double and each product is stored as an f32.
    const double fu = c / u_scale, fv = c / v_scale;
    t.x = {static_cast<float>(t.x.x * fu), static_cast<float>(t.x.y * fu), static_cast<float>(t.x.z * fu)};
    t.y = {static_cast<float>(t.y.x * fv), static_cast<float>(t.y.y * fv), static_cast<float>(t.y.z * fv)};
    // Open reading: W = (UScale·UOffset, VScale·VOffset, 0) and W' = W.x·F.X + W.y·F.Y + W.z·F.Z
    // are not stored; each component of W' is ((W.x·F.X.c + W.y·F.Y.c) + W.z·F.Z.c) in double
    // and T.o.c = f32(T.o.c + W'.c).
    const double wx = u_scale * m.Fld(rec + 16), wy = v_scale * m.Fld(rec + 20), wz = 0.0;
    const Frame48 f = ReadFrame48(m, grid_actor + 2172);
    auto moved = [&](float o, float fx, float fy, float fz) {
        return static_cast<float>(o + ((wx * fx + wy * fy) + wz * fz));
    };
    t.o = {moved(t.o.x, f.x.x, f.y.x, f.z.x), moved(t.o.y, f.x.y, f.y.y, f.z.y), moved(t.o.z, f.x.z, f.y.z, f.z.z)};
    const uint8_t axis = m.U8(rec + 24);
    if (axis == 1) {
        t.o = {t.o.y, t.o.z, t.o.x};
        t.x = {t.x.z, t.x.y, t.x.x};
        t.y = {t.y.y, t.y.x, t.y.z};
        t.z = {t.z.x, t.z.z, t.z.y};
    } else if (axis == 2) {
        t.o = {t.o.z, t.o.y, t.o.x};
        t.x = {t.x.z, t.x.y, t.x.x};
        t.z = {t.z.z, t.z.y, t.z.x};
    }
    r.matrix = ModelCoords48ToMatrix(t);
    return r;
}

// The near pass's values of one stream record at position P (step 3.4), for the cell with
// corners A (vertex i), B (vertex i + 1) and D (vertex j + 1), the integer scales Su, Sv and
// the near plane N: u at +28, v at +32 and the colour bytes (127, 127, 127, alpha) at +24.
struct GridNearVertex {
    float u = 0, v = 0;
    uint8_t alpha = 0;
    uint32_t colour = 0;  // the four bytes as a little-endian word
};
inline GridNearVertex ModelGridNearPassVertex(Vec3f p, Vec3f a, Vec3f b, Vec3f d, int32_t su, int32_t sv,
                                              const std::array<float, 4>& near_plane) {
    ModelMemory m;
    GridNearVertex r;
    auto dot = [](double x0, double y0, double z0, double x1, double y1, double z1) { return (x0 * x1 + y0 * y1) + z0 * z1; };
    const double px = static_cast<double>(p.x) - a.x, py = static_cast<double>(p.y) - a.y, pz = static_cast<double>(p.z) - a.z;
    const double bx = static_cast<double>(b.x) - a.x, by = static_cast<double>(b.y) - a.y, bz = static_cast<double>(b.z) - a.z;
    const double dx = static_cast<double>(d.x) - a.x, dy = static_cast<double>(d.y) - a.y, dz = static_cast<double>(d.z) - a.z;
    // Open reading: "4·Su" is the product of the integers' values in double (4.0 × Su); the
    // differences P − A, B − A, D − A are not stored and each dot adds x, y, z in that order.
    r.u = static_cast<float>((4.0 * su) * dot(px, py, pz, bx, by, bz) / dot(bx, by, bz, bx, by, bz));
    r.v = static_cast<float>((4.0 * sv) * dot(px, py, pz, dx, dy, dz) / dot(dx, dy, dz, dx, dy, dz));
    double s = ModelGridPlaneValue(near_plane, p);
    if (s < m.Fld(kTolerance)) s = -s;
    int32_t level = AsS32(Ftol64Low(s));
    // The guest's integer product wraps (a host int product past 2^31 would be undefined).
    level = AsS32(static_cast<uint32_t>(level < 380 ? level : 380) * 255u);
    r.alpha = static_cast<uint8_t>(Ftol64Low(static_cast<double>(level) * m.Fld(0x25e580)));
    r.colour = 0x007F7F7Fu | static_cast<uint32_t>(r.alpha) << 24;
    return r;
}

}  // namespace models
