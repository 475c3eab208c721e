// scene_frame_compute_projection (guest 0x83b70), from its description: this-call on a
// ViewFrame; writes +184 .. +363 from its sizes (+168, +172), the inverse frame's axes (+112 ..
// +144), the view origin (+52 .. +60) and the viewed actor's +1396 and +1400 (viewport +0,
// then +48), then calls the FrameDrawer (viewport +92) at its slot 224 with the frame. Every
// result is rounded to f32 where it is stored, everything else is kept in double.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

inline void ModelSceneFrameComputeProjection(ModelMemory& m, std::vector<ModelledCallee>& calls, uint32_t f) {
    const double k1 = ReadGuest<float>(0x22f334), k2 = ReadGuest<float>(0x22f1d4), k3 = ReadGuest<float>(0x245820);
    const double k4 = ReadGuest<double>(0x245818), k5 = ReadGuest<float>(0x23e19c), k6 = ReadGuest<float>(0x22a038);
    const uint32_t viewport = m.U32(f), actor = m.U32(viewport + 48);
    auto put = [&](uint32_t off, double v) { m.PutF32(f + off, static_cast<float>(v)); };
    auto fld = [&](uint32_t off) { return static_cast<double>(m.F32(f + off)); };
    put(184, static_cast<double>(vr::S32(m.U32(f + 168))));
    put(188, static_cast<double>(vr::S32(m.U32(f + 172))));
    put(200, k1 * fld(184));
    put(204, k1 * fld(188));
    put(192, k1 * (k3 + fld(184)));
    put(196, k1 * (k3 + fld(188)));
    const double t = vr::MathTan(k4 * m.F32(actor + 1400));
    put(212, k1 - k1 * fld(184));
    put(216, k1 - k1 * fld(188));
    // P.z and R.z are used again below as the values computed here; where the description
    // names a field (+200, +204, +184) the stored f32 is read.
    const double pz = (k1 * fld(184)) / t;
    put(220, pz);
    put(224, k2 / fld(212));  // "each divides by the stored field"
    put(228, k2 / fld(216));
    const double rz = k2 / fld(220);
    put(232, rz);
    put(208, static_cast<double>(m.F32(actor + 1396)) / (k5 * fld(184)));
    put(236, (-rz) * (-fld(200)));
    put(244, rz * (fld(184) - fld(200)));
    put(240, (-rz) * (-fld(204)));
    put(248, rz * (fld(188) - fld(204)));
    const double sign[2] = {vr::FromBits(0xBF800000u), vr::FromBits(0x3F800000u)};
    // Open reading: "u = (v.x x s, v.y x s, P.z x s)" and the plane's u: the description
    // names no f32 local for u, so u stays unrounded; the world direction w is summed from
    // the products with the inverse frame's axes in the order first, second, third term.
    auto world = [&](double ux, double uy, double uz, double w[3]) {
        for (int a = 0; a < 3; ++a) {
            const uint32_t axis = 112 + 12 * a;
            w[a] = (ux * fld(axis) + uy * fld(axis + 4)) + uz * fld(axis + 8);
        }
    };
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const double vx = fld(200) * sign[i], vy = fld(204) * sign[j];
            const double n = vr::MathSqrt(pz * pz + (vy * vy + vx * vx));
            const double s = k2 / n;
            double w[3];
            world(vx * s, vy * s, pz * s, w);
            const uint32_t at = 252 + 24 * i + 12 * j;
            for (int c = 0; c < 3; ++c) put(at + 4 * c, w[c]);
        }
        // The side planes of the vertical (+300) and the horizontal (+332) extent: b from the
        // half size across it; d sums the origin's products in the order each one gives.
        for (const bool vertical : {true, false}) {
            const double a = k2 / pz, b = sign[i] / fld(vertical ? 204 : 200);
            const double s = k2 / vr::MathSqrt(a * a + b * b);
            double w[3];
            if (vertical)
                world(k6 * s, b * s, a * s, w);
            else
                world(b * s, k6 * s, a * s, w);
            // Open reading: "d = (+60 x w.z + +56 x w.y) + +52 x w.x" (and the horizontal plane's
            // d) take w as computed, not the f32 just stored.
            const double d = vertical ? (fld(60) * w[2] + fld(56) * w[1]) + fld(52) * w[0]
                                      : (fld(56) * w[1] + fld(60) * w[2]) + fld(52) * w[0];
            const uint32_t at = (vertical ? 300 : 332) + 16 * i;
            for (int c = 0; c < 3; ++c) put(at + 4 * c, w[c]);
            put(at + 12, d);
        }
    }
    calls.push_back({"FrameDrawer slot 224", m.U32(viewport + 92), {f}});
}

}  // namespace models::frames_trees
