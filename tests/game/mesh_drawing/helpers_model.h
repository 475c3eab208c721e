// Models of the float arithmetic of the drawing helpers (random tables, point projection,
// actor entries, the mirrored frame), written from the routines' descriptions alone.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "model_memory.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {

// random_tables_update (guest 0x158230): one f32 stack argument, the clock, at
// `argument_slot` ([esp+4] at entry), which the routine uses as scratch after reading it.
// `frand` stands for math_frand (its description gives no address): st(0) = the guest
// runtime's rand() times the f32 at 0x229fc4; the model calls it in the routine's order
// (256 fresh values, then on a reset 256 smooth ones) and stores each result as an f32.
inline ModelledCall ModelRandomTablesUpdate(uint32_t argument_slot, const std::function<double()>& frand) {
    constexpr uint32_t kStep = 0x46bc98, kSmooth = 0x46c098, kFresh = 0x46c498, kLast = 0x46c898;
    ModelMemory m;
    const double clock = m.D32(argument_slot);
    m.WUnknown(argument_slot, 4);
    const double k = m.D32(0x251b30), lo = m.D32(0x22a038), hi = m.D32(0x22f1d4);
    const uint32_t n = GuestTruncLow32(clock * m.F64(0x25c6e0));
    for (uint32_t i = 0; i < 256; ++i) m.WF32(kFresh + 4 * i, F32(frand()));
    const uint32_t e = m.U32(kLast);
    // Open reading: "step[j] = (fresh[j] − smooth[j]) × K" and the smooth update name the
    // tables' entries: the operands are the stored f32 values, reloaded.
    if (e != 0 && ((n - e) << 4) < 256u) {
        const uint32_t a = (e << 4) & 0xFF, b = (n << 4) & 0xFF;
        for (uint32_t j = a; j != b; j = (j + 1) & 0xFF)
            m.WF32(kStep + 4 * j, F32((m.D32(kFresh + 4 * j) - m.D32(kSmooth + 4 * j)) * k));
        const double steps = static_cast<double>((n - e) & 0xFF);
        uint32_t j = b;
        do {
            m.WF32(kSmooth + 4 * j, F32(m.D32(kSmooth + 4 * j) + m.D32(kStep + 4 * j) * steps));
            j = (j + 1) & 0xFF;
        } while (j != a);
    } else {
        for (uint32_t i = 0; i < 256; ++i) {
            m.WF32(kSmooth + 4 * i, F32(frand()));
            // Open reading: "step[i] = (fresh[i] − smooth[i]) × K" right after smooth[i] is
            // stored: the stored f32 is the operand, not math_frand's unrounded result.
            m.WF32(kStep + 4 * i, F32((m.D32(kFresh + 4 * i) - m.D32(kSmooth + 4 * i)) * k));
        }
    }
    for (uint32_t i = 0; i < 256; ++i) {
        const double v = m.D32(kSmooth + 4 * i);
        if (v < lo) {
            m.WF32(kSmooth + 4 * i, F32(lo));
        } else if (!(v < hi)) {
            m.WF32(kSmooth + 4 * i, F32(hi));
        }
    }
    m.W32(kLast, n);
    return Finish(m);
}

// view_project_point (guest 0x1584f0): cdecl (out, view, point). Returns the outcode in al;
// the upper bits of eax carry no meaning: the model's eax is the outcode zero-extended, and
// a test compares its low byte only.
// `control` is the guest's x87 control word at the call (an input, not given by the description).
inline ModelledCall ModelViewProjectPoint(uint32_t out, uint32_t view, uint32_t point, uint16_t control = 0x37F) {
    ModelMemory m;
    const double dx = m.D32(point + 0) - m.D32(view + 52);
    const double dy = m.D32(point + 4) - m.D32(view + 56);
    const double dz = m.D32(point + 8) - m.D32(view + 60);
    for (int k = 0; k < 3; ++k) {
        const uint32_t axis = view + 64 + 12 * k;
        m.WF32(out + 4 * k, F32((dx * m.D32(axis + 0) + dy * m.D32(axis + 4)) + dz * m.D32(axis + 8)));
    }
    const double x = m.D32(out + 0), y = m.D32(out + 4), z = m.D32(out + 8);
    const float l = F32(x + z * m.D32(view + 236));
    const float t = F32(y + z * m.D32(view + 240));
    const float r = F32(z * m.D32(view + 244) - x);
    const float b = F32(z * m.D32(view + 248) - y);
    m.WF32(0x47542c, l);
    m.WF32(0x475428, t);
    m.WF32(0x475420, r);
    m.WF32(0x475424, b);
    m.WF32(out + 28, F32(m.D32(view + 220) / z));
    const auto side = [&](uint32_t table, float d) { return m.U8(table + (Bits(d) >> 31)); };
    const uint8_t code = static_cast<uint8_t>(side(0x25c74c, l) | side(0x25c748, t) | side(0x25c744, r) |
                                              side(0x25c740, b));
    m.W8(out + 12, code);
    if (code == 0) {
        const double w = m.D32(out + 28);
        m.WF32(out + 16, F32(m.D32(view + 192) + x * w));
        const double sy = m.D32(view + 196) + y * w;
        m.WF32(out + 20, F32(sy));
        m.W32(out + 24, X87ToInt32(sy - m.D32(0x29b498), control));
    }
    return Finish(m, code);
}

// view_actor_entry_construct (guest 0x158c70): this-call on the 24-byte entry, (frame,
// actor, first, second); eax = this. The location comes from
// vector3_transform_point_by_coords48 (its model) into a local.
inline ModelledCall ModelViewActorEntryConstruct(uint32_t self, uint32_t frame, uint32_t actor, uint32_t first,
                                                 uint32_t second) {
    ModelMemory m;
    const std::array<float, 3> loc = TransformPointByCoords48(m, frame, actor + 620);
    m.WF32(self + 0, loc[0]);
    m.WF32(self + 4, loc[1]);
    m.WF32(self + 8, loc[2]);
    m.W32(self + 12, actor);
    m.W32(self + 20, second);
    m.W32(self + 16, first);
    return Finish(m, self);
}

// coords48_mirror_by_plane (guest 0x1588a0): this-call on the input CoordsFrame, (out,
// plane); eax = out. The result is built in a local frame and then copied, so out may be
// the input or the plane.
inline ModelledCall ModelCoords48MirrorByPlane(uint32_t self, uint32_t out, uint32_t plane) {
    ModelMemory m;
    const double nx = m.D32(plane + 0), ny = m.D32(plane + 4), nz = m.D32(plane + 8), w = m.D32(plane + 12);
    std::array<float, 12> local{};
    // A' = A - n k: the x product subtracted at x87 precision, the y and z products stored
    // as f32 first.
    const auto reflect = [&](uint32_t at, double k, int slot) {
        local[slot + 0] = F32(m.D32(at + 0) - nx * k);
        local[slot + 1] = F32(m.D32(at + 4) - static_cast<double>(F32(ny * k)));
        local[slot + 2] = F32(m.D32(at + 8) - static_cast<double>(F32(nz * k)));
    };
    const uint32_t zx = self + 36, yx = self + 24, xx = self + 12;
    reflect(zx, 2.0 * ((m.D32(zx + 4) * ny + m.D32(zx + 0) * nx) + m.D32(zx + 8) * nz), 9);
    reflect(yx, 2.0 * ((m.D32(yx + 8) * nz + m.D32(yx + 0) * nx) + m.D32(yx + 4) * ny), 6);
    reflect(xx, 2.0 * ((m.D32(xx + 4) * ny + m.D32(xx + 8) * nz) + m.D32(xx + 0) * nx), 3);
    reflect(self, 2.0 * (((m.D32(self + 0) * nx + m.D32(self + 4) * ny) + m.D32(self + 8) * nz) - w), 0);
    for (int i = 0; i < 12; ++i) m.WF32(out + 4 * i, local[i]);
    return Finish(m, out);
}

}  // namespace models
