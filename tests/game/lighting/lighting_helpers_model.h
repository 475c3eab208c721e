// Models of the helpers whose descriptions give float arithmetic, written from those
// descriptions: the two value-zeroing callbacks that read the running time, the pointer sort
// by an f32 key, and the point projection routines.
#pragma once
#include <cstdint>
#include <vector>

#include "lighting_model_common.h"
#include "vector3_normal_unchecked_model.h"
#include "vector3_transform_direction_by_coords48_model.h"

namespace models {

// The running time of the value callbacks: the f32 at +1496 of the object at the actor's +504.
inline double ActorRunningTime(const ModelMemory& m, uint32_t actor) { return m.D32(m.U32(actor + 504) + 1496); }

// `value_zero_on_blink` (guest 0x146d50): cdecl (actor, V). eax is not given; the routine
// leaves k in ecx, which a ModelledCall does not carry.
inline void ValueZeroOnBlinkInto(ModelMemory& m, uint32_t actor, uint32_t value) {
    const double n = IntD(m.U8(actor + 1006));
    const double phase = IntD(static_cast<int32_t>(m.U8(actor + 1007)) * 256);
    // t·K, divided by the integer n + 1, plus the integer m·256; rounded to f32.
    const float x = F32((ActorRunningTime(m, actor) * m.D32(0x25bd34)) / (n + 1.0) + phase);
    const uint32_t k = RoundToInt32(x);
    if (k & 1) m.W32(value, 0);
}
inline ModelledCall ModelValueZeroOnBlink(uint32_t actor, uint32_t value) {
    ModelMemory m;
    ValueZeroOnBlinkInto(m, actor, value);
    return m.call;
}

// `value_zero_every_other_change` (guest 0x146db0): cdecl (actor, V); eax = the toggle.
inline uint32_t ValueZeroEveryOtherChangeInto(ModelMemory& m, uint32_t actor, uint32_t value) {
    const double t = ActorRunningTime(m, actor);
    if (!(m.D32(0x46b084) == t)) {
        // Open reading: "store t into 0x46b084" does not say whether the word is copied or the
        // compared value stored from the x87; the model stores t as the x87 holds it (the same
        // bits but for a signalling NaN, which is stored quieted).
        m.WF32(0x46b084, F32(t));
        m.W32(0x46b080, m.U32(0x46b080) ^ 1u);
    }
    const uint32_t toggle = m.U32(0x46b080);
    if (toggle != 0) m.W32(value, 0);
    return toggle;
}
inline ModelledCall ModelValueZeroEveryOtherChange(uint32_t actor, uint32_t value) {
    ModelMemory m;
    m.call.eax = ValueZeroEveryOtherChangeInto(m, actor, value);
    return m.call;
}

// `pointer_array_sort_by_f32_8` (guest 0x14f940): cdecl (array, count); the quicksort of its
// description over u32 record addresses, c(x, y) = the x87 integer store of f(x) − f(y), f the
// f32 at +8 of the record an element holds. The model writes every element's final word; the
// range stack in the routine's own frame is not modelled.
inline ModelledCall ModelPointerArraySortByF32At8(uint32_t array, int32_t count) {
    ModelMemory m;
    if (count < 2) return m.call;
    std::vector<uint32_t> e(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) e[static_cast<size_t>(i)] = m.U32(array + 4 * static_cast<uint32_t>(i));
    auto key = [&](int64_t i) { return m.D32(e[static_cast<size_t>(i)] + 8); };
    auto c = [&](int64_t x, int64_t y) { return AsI32(RoundToInt32(key(x) - key(y))); };
    RuntimeQuickSort(
        e, [&](int64_t p, int64_t mx) { return c(mx, p) > 0; },  // 4. if c(m, p) > 0 then m = p
        [&](int64_t lo, int64_t i) { return c(lo, i) <= 0; },    // 5a.
        [&](int64_t lo, int64_t i) { return c(lo, i) >= 0; });   // 5b.
    for (int32_t i = 0; i < count; ++i) m.W32(array + 4 * static_cast<uint32_t>(i), e[static_cast<size_t>(i)]);
    return m.call;
}

// `float_transform_helper_14f470` (guest 0x14f470): this-call (point), one stack argument
// (view frame); eax = the row.
inline ModelledCall ModelFloatTransformHelper14f470(uint32_t point, uint32_t frame) {
    ModelMemory m;
    // Open reading: "rz = frame.+220 / point.z, stored at +28" and then "point.x × rz": the
    // description does not say that the guest reads rz back from +28; the model keeps the
    // unrounded quotient for the products.
    const double rz = m.D32(frame + 220) / m.D32(point + 8);
    m.WF32(point + 28, F32(rz));
    m.WF32(point + 16, F32(m.D32(frame + 192) + m.D32(point + 0) * rz));
    const float screen_y = F32(m.D32(frame + 196) + m.D32(point + 4) * rz);
    m.WF32(point + 20, screen_y);
    const uint32_t row = RoundToInt32(static_cast<double>(screen_y) - m.D32(0x297a4c));  // the stored screen y
    m.W32(point + 24, row);
    m.call.eax = row;
    return m.call;
}

// `point_clip_outcode` (guest 0x14f4e0): this-call (point), one stack argument (view frame).
// Its result is al = the outcode byte (stored at +12 too); the rest of eax is not given, so
// the model leaves eax open.
inline ModelledCall ModelPointClipOutcode(uint32_t point, uint32_t frame) {
    ModelMemory m;
    const double x = m.D32(point + 0), y = m.D32(point + 4), z = m.D32(point + 8);
    m.WF32(0x46b0ec, F32(x + z * m.D32(frame + 236)));
    m.WF32(0x46b0e8, F32(y + z * m.D32(frame + 240)));
    m.WF32(0x46b0e4, F32(z * m.D32(frame + 248) - y));
    m.WF32(0x46b0e0, F32(z * m.D32(frame + 244) - x));
    auto entry = [&](uint32_t table, uint32_t side) { return m.U8(table + (m.U32(side) >> 31)); };
    const uint8_t outcode = static_cast<uint8_t>(entry(0x25c2dc, 0x46b0ec) | entry(0x25c2d8, 0x46b0e8) |
                                                 entry(0x25c2d4, 0x46b0e0) | entry(0x25c2d0, 0x46b0e4));
    m.W8(point + 12, outcode);
    return m.call;
}

// `point_reflection_uv` (guest 0x14f890): the point in esi, one stack argument (scene record).
inline ModelledCall ModelPointReflectionUv(uint32_t point, uint32_t scene) {
    ModelMemory m;
    // 1. N: the position made unit length (a local of three f32).
    const Vector3 n = Vector3NormalUnchecked(m, ReadVector3(m, point));
    const double wx = m.D32(point + 52), wy = m.D32(point + 56), wz = m.D32(point + 60);
    // 2. t, not stored. Open reading: "t = 2 × (...)" gives no address for the 2; the model
    // doubles the sum.
    const double t = 2.0 * ((wx * n[0] + wy * n[1]) + wz * n[2]);
    // 3. R, with t·W.x and t·W.y rounded to f32 first.
    const Vector3 r = {F32(static_cast<double>(n[0]) - F32(t * wx)), F32(static_cast<double>(n[1]) - F32(t * wy)),
                       F32(static_cast<double>(n[2]) - t * wz)};
    // 4. T: R turned by the scene's frame at +100.
    const Vector3 tr = Vector3TransformDirection(ReadFrame48(m, scene + 100), r);
    // 5. The coordinates.
    const double k1 = m.D32(0x22f1d4), scale = m.D32(0x24f358);
    m.WF32(point + 104, F32(scale * (m.D32(0x46b1bc) * (k1 + tr[0]))));
    m.WF32(point + 108, F32(scale * (m.D32(0x46b1b8) * (k1 + tr[1]))));
    return m.call;
}

}  // namespace models
