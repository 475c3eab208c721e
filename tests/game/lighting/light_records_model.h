// Models of the light-record routines whose descriptions give float arithmetic, written from
// those descriptions: the light colour and its effect routines, `light_record_prepare`, the
// light colour at a point and the light-list point shading.
#pragma once
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

#include "coords48_transform_frame_model.h"
#include "lighting_helpers_model.h"
#include "lighting_model_common.h"
#include "lighting_tables_model.h"
#include "vector3_length_normalize_model.h"
#include "vector3_normal_unchecked_model.h"
#include "vector3_not_equal_model.h"
#include "vector3_transform_direction_by_coords48_model.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {

// ---------------------------------------------------------------------------
// Light colour and light effects.

// Stands for `float_switch_convert` (guest 0x109c30): the four f32 it writes for (hue a,
// intensity b, intensity c), the fourth 0.0. Its description gives six sectors chosen
// through a jump table and the scaling by the f32 at 0x246a80, not the arithmetic, so the
// test gives what its fake writes.
using FloatSwitchConvert = std::function<std::array<float, 4>(uint32_t a, uint32_t b, uint32_t c)>;

// Stands for an effect routine reached through the effect table at 0x25bca8 (cdecl: light
// actor, brightness address, colour address): what it writes, into the model's memory.
// `ModelEffectByAddress` below gives the routines whose descriptions this folder holds.
using EffectRoutine =
    std::function<void(ModelMemory& m, uint32_t routine, uint32_t actor, uint32_t brightness, uint32_t colour)>;

// `value_pulse_sine_rounded` (guest 0x14a380) and `value_pulse_sine_truncated` (guest
// 0x14a440): the effect form (actor, B, colour not read).
inline void ValuePulseSineInto(ModelMemory& m, uint32_t actor, uint32_t brightness, bool rounded) {
    uint32_t d = m.U8(actor + 1006);
    if (d == 0) d = 1;
    const double x = (ActorRunningTime(m, actor) * m.D32(0x25bd34)) / IntD(static_cast<int32_t>(d)) +
                     IntD(256 * static_cast<int32_t>(m.U8(actor + 1007)));
    // Rounded: x stored as f32 and then rounded to an integer; truncated: x truncated directly.
    const uint32_t k = rounded ? RoundToInt32(F32(x)) : TruncToInt32Low(x);
    const double s = m.D32(0x2c521c + 4 * ((k >> 2) & 0x3fff));
    const double scale = m.D32(rounded ? 0x25be54 : 0x24fe24), offset = m.D32(rounded ? 0x2520a0 : 0x24ed08);
    m.WF32(brightness, F32((s * scale + offset) * m.D32(brightness)));
}
inline ModelledCall ModelValuePulseSineRounded(uint32_t actor, uint32_t brightness) {
    ModelMemory m;
    ValuePulseSineInto(m, actor, brightness, true);
    return m.call;
}
inline ModelledCall ModelValuePulseSineTruncated(uint32_t actor, uint32_t brightness) {
    ModelMemory m;
    ValuePulseSineInto(m, actor, brightness, false);
    return m.call;
}

// `object_float480_one_minus_ratio` (guest 0x14ae80): this-call on an object; the result on
// the x87 stack. No value when the class's u32 +1244 is 0 (the assertion, which does not
// return).
inline std::optional<double> ObjectFloat480OneMinusRatioIn(const ModelMemory& m, uint32_t object) {
    const uint32_t cls = m.U32(object + 36);
    if (m.U32(cls + 1244) == 0) return std::nullopt;
    const uint32_t default_object = m.U32(cls + 1240);
    const double k0 = m.D32(0x22a038), k1 = m.D32(0x22f1d4);
    const double v = k1 - m.D32(object + 480) / m.D32(default_object + 480);
    if (v < k0) return k0;
    if (v < k1) return v;
    return k1;
}
inline ModelledCall ModelObjectFloat480OneMinusRatio(uint32_t object) {
    ModelMemory m;
    m.call.st0 = ObjectFloat480OneMinusRatioIn(m, object);
    return m.call;
}

// `value_colour_from_palette_by_time` (guest 0x14a4b0) and `value_colour_from_palette_by_ratio`
// (guest 0x14aef0): the effect form (actor, B, C).
inline void ValueColourFromPaletteInto(ModelMemory& m, uint32_t actor, uint32_t brightness, uint32_t colour,
                                       bool by_ratio) {
    const uint32_t p = m.U32(actor + 768);
    if (p == 0) return;
    const uint32_t q = m.U32(p + 44);
    if (q == 0) return;
    const uint32_t palette = m.U32(q + 40);
    uint32_t index;
    if (!by_ratio) {
        uint32_t d = m.U8(actor + 1006);
        if (d == 0) d = 1;
        const float x = F32(m.D32(0x23e8a4) * (IntD(m.U8(actor + 1007)) + (ActorRunningTime(m, actor) * m.D32(0x25be48)) /
                                                                             IntD(static_cast<int32_t>(d))));
        index = RoundToInt32(x) & 0xFF;
        if (index == 255) index = 0;
    } else {
        const std::optional<double> v = ObjectFloat480OneMinusRatioIn(m, actor);
        if (!v) return;  // the assertion does not return
        const float x = F32(m.D32(0x23db40) * *v);
        index = RoundToInt32(static_cast<double>(x) - m.D32(0x297a4c));  // used unmasked
    }
    const uint32_t entry = m.U32(palette + 4 * index);
    const float r = static_cast<float>((entry >> 16) & 0xFF), g = static_cast<float>((entry >> 8) & 0xFF),
                b = static_cast<float>(entry & 0xFF);
    const Vector3 rgb = {r, g, b};
    WriteVector3(m, colour, by_ratio ? Vector3LengthNormalize(m, rgb) : Vector3NormalUnchecked(m, rgb));
    // Open reading: "2 × r" gives no address for the 2; the model doubles r.
    const double weight = (m.D32(0x22f338) * g + 2.0 * r) + b;
    m.WF32(brightness, F32(m.D32(0x25be58) * (m.D32(brightness) * weight)));
}
inline ModelledCall ModelValueColourFromPaletteByTime(uint32_t actor, uint32_t brightness, uint32_t colour) {
    ModelMemory m;
    ValueColourFromPaletteInto(m, actor, brightness, colour, false);
    return m.call;
}
inline ModelledCall ModelValueColourFromPaletteByRatio(uint32_t actor, uint32_t brightness, uint32_t colour) {
    ModelMemory m;
    ValueColourFromPaletteInto(m, actor, brightness, colour, true);
    return m.call;
}

// `value_scale_by_byte_table` (guest 0x14a400): cdecl (index byte, address of an f32).
inline void ValueScaleByByteTableInto(ModelMemory& m, uint32_t index, uint32_t value) {
    const double f = m.D32(0x46c498 + 4 * (index & 0xFF));
    if (f < m.D32(0x22f334))
        m.WF32(value, 0.0f);
    else
        m.WF32(value, F32(f * m.D32(value)));
}
inline ModelledCall ModelValueScaleByByteTable(uint32_t index, uint32_t value) {
    ModelMemory m;
    ValueScaleByByteTableInto(m, index, value);
    return m.call;
}

// The effect routines of this folder by their guest addresses; any other routine changes
// nothing here (a test that puts another routine in the table models it itself).
inline void ModelEffectByAddress(ModelMemory& m, uint32_t routine, uint32_t actor, uint32_t brightness,
                                 uint32_t colour) {
    switch (routine) {
        case 0x14a380: ValuePulseSineInto(m, actor, brightness, true); break;
        case 0x14a440: ValuePulseSineInto(m, actor, brightness, false); break;
        case 0x14a4b0: ValueColourFromPaletteInto(m, actor, brightness, colour, false); break;
        case 0x14aef0: ValueColourFromPaletteInto(m, actor, brightness, colour, true); break;
        case 0x146d40: m.W32(brightness, 0); break;  // value_zero_always
        case 0x146d50: ValueZeroOnBlinkInto(m, actor, brightness); break;
        case 0x146db0: ValueZeroEveryOtherChangeInto(m, actor, brightness); break;
        default: break;
    }
}

struct LightColourCallees {
    FloatSwitchConvert float_switch_convert;
    EffectRoutine effect = ModelEffectByAddress;
};

// `light_actor_colour_get` (guest 0x14a5d0): stdcall (mode flag, light actor, brightness
// address B, colour address C); no result.
inline void LightActorColourGetInto(ModelMemory& m, uint32_t mode, uint32_t actor, uint32_t brightness, uint32_t colour,
                                    const LightColourCallees& callees) {
    uint32_t effect = m.U8(actor + 1000);
    if (mode == 0) effect = 1;
    // 2. The base colour, through a 16-byte stack temporary, copied to C.
    const std::array<float, 4> base = callees.float_switch_convert(m.U8(actor + 1003), m.U8(actor + 1004), 255);
    for (uint32_t i = 0; i < 4; ++i) m.WF32(colour + 4 * i, base[i]);
    // 3. The effect routine.
    if (effect < 10) callees.effect(m, m.U32(0x25bca8 + 4 * effect), actor, brightness, colour);
    // 4. The brightness clamp.
    double b = m.D32(brightness);
    const double k0 = m.D32(0x22a038), k1 = m.D32(0x22f1d4);
    if (b < k0)
        b = k0;
    else if (!(b < k1))
        b = k1;
    m.WF32(brightness, F32(b));
}
// `light_actor_colour_get` as the colour routine of `light_record_prepare` (its slot 37).
inline auto LightActorColourGetAsColourRoutine(const LightColourCallees& callees) {
    return [callees](ModelMemory& m, uint32_t mode, uint32_t actor, uint32_t brightness, uint32_t colour) {
        LightActorColourGetInto(m, mode, actor, brightness, colour, callees);
    };
}
inline ModelledCall ModelLightActorColourGet(uint32_t mode, uint32_t actor, uint32_t brightness, uint32_t colour,
                                             const LightColourCallees& callees) {
    ModelMemory m;
    LightActorColourGetInto(m, mode, actor, brightness, colour, callees);
    return m.call;
}

// ---------------------------------------------------------------------------
// `light_record_add` (guest 0x14a7e0): stdcall (receiver Z, light L); eax = 1 when a record
// was appended. It has no float arithmetic; the models of the passes that call it use it.
inline uint32_t LightRecordAddInto(ModelMemory& m, uint32_t receiver, uint32_t light) {
    // 1.
    const uint32_t cursor = m.U32(0x45aa1c);
    if (cursor > 0x46b06fu || m.U8(light + 1000) == 0 || m.U8(light + 1002) == 0 || light == receiver) return 0;
    // 2. The kind; V counts as static when it is not 0 and the u32 at +80 of the record at
    // V +24 is not 0 (read only where a test needs it).
    auto is_static = [&]() {
        const uint32_t view = m.U32(m.U32(0x45aa40) + 0);
        return view != 0 && m.U32(m.U32(view + 24) + 80) != 0;
    };
    uint32_t type = m.U8(light + 1001);
    if (type >= 20) type = 0;
    enum { kTestS = 10, kTestT = 11 };
    uint32_t kind;
    if (receiver != 0 && (m.U32(receiver + 392) & 0x200) != 0)
        kind = 2;
    else if (m.U8(light + 1001) == 15)
        kind = 3;
    else if ((m.U32(light + 392) & 0x10) != 0)
        kind = kTestT;
    else if ((m.U32(light + 40) & 0x1) != 0)
        kind = m.U8(light + 1000) == 1 && m.U32(0x25bbb8 + 12 * type + 4) == 0 && m.U32(0x25bbb8 + 12 * type + 8) == 0
                   ? 0
                   : kTestS;
    else
        kind = (m.U32(light + 40) & 0x4) != 0 ? kTestS : kTestT;
    if (kind == kTestS) kind = is_static() ? 0 : 1;
    if (kind == kTestT) {
        if (is_static()) return 0;
        kind = 2;
    }
    // 3.
    if (kind == 0) m.W32(0x45aa2c, m.U32(0x45aa2c) + 1);
    if (kind == 1) m.W32(0x45aa28, m.U32(0x45aa28) + 1);
    if (kind == 2) m.W32(0x45aa24, m.U32(0x45aa24) + 1);
    // 4.
    m.W32(cursor + 0, light);
    m.W32(cursor + 4, kind);
    m.W32(cursor + 52, 0);
    m.W32(cursor + 44, 0);
    if ((m.U32(light + 392) & 0x8) != 0) m.W32(0x45aa20, 1);
    m.W32(0x45aa1c, cursor + 180);
    return 1;
}

// ---------------------------------------------------------------------------
// `light_record_prepare` (guest 0x14afd0).

// The callees whose results the description takes from elsewhere.
struct PrepareCallees {
    // Stands for the light actor's virtual slot 28 (table offset 112): this-call, no
    // arguments, an f32 result on the x87 stack. Called twice (steps 2 and 5d).
    std::function<double(uint32_t actor)> slot28;
    // Stands for the colour routine: virtual slot 37 (table offset 148) of the object whose
    // address is the u32 at 0x4753fc, this-call (mode flag, light actor, address of R+32,
    // address of R+140); what it writes. In the game that slot holds `light_actor_colour_get`,
    // whose model `LightActorColourGetInto` above is.
    std::function<void(ModelMemory& m, uint32_t mode, uint32_t actor, uint32_t brightness, uint32_t colour)> colour;
    // Stands for `actor_is_actor1088_kind19` (guest 0x147020), the actor in esi: non-zero for
    // a directional light.
    std::function<bool(uint32_t actor)> is_directional;
    // Stands for `rotator_forward_vector` (guest 0x1cce0) on the rotator at that address: the
    // identity frame's X axis turned by `coords48_unrotate_roll_pitch_yaw`, whose arithmetic
    // its description does not give.
    std::function<Vector3(uint32_t rotator)> forward_vector;
    // Stands for `coords_inverse` (guest 0x2e250): the inverse frame (cofactors over the
    // determinant, origin transformed); its description does not give the arithmetic's order.
    std::function<Frame48(const Frame48& frame)> inverse;
    // Stands for `mem_cache_get` (guest 0x62c90) on the `MemCache` at 0x3855d0 with alignment
    // 8: the item's data address, or 0 when the id is not cached. The callee also stores the
    // item at the slot and locks it; a test that checks those bytes writes them into `m`.
    std::function<uint32_t(ModelMemory& m, uint64_t id, uint32_t slot)> cache_get;
    // Stands for `mem_cache_create_item` (guest 0x14680) on the same cache (id, slot, size,
    // alignment 8, cost 0): the new item's data address; its own writes as above.
    std::function<uint32_t(ModelMemory& m, uint64_t id, uint32_t slot, uint32_t size)> cache_create;
};

// A palette step: the x87 integer store of (f32(value × f32 0x24fdc4) − f32 0x297a4c).
inline uint32_t PaletteStep(const ModelMemory& m, uint32_t value) {
    return RoundToInt32(static_cast<double>(F32(m.D32(value) * m.D32(0x24fdc4))) - m.D32(0x297a4c));
}
// The palette ramp: 256 entries of four bytes, byte c of entry i from accumulator c before its
// step is added (the upper 16 bits as a signed 16-bit h; h when h <= 127, else 127). With
// `alpha_ff` byte 3 is 0xFF and has no accumulator.
inline void PaletteRamp(ModelMemory& m, uint32_t entries, const std::array<uint32_t, 4>& steps, bool alpha_ff) {
    uint32_t acc[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < 256; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            uint8_t byte;
            if (alpha_ff && c == 3) {
                byte = 0xFF;
            } else {
                const int16_t h = static_cast<int16_t>(acc[c] >> 16);
                byte = h <= 127 ? static_cast<uint8_t>(h) : 127;
                acc[c] += steps[c];
            }
            m.W8(entries + 4 * i + c, byte);
        }
    }
}

// A pinned slot: the address held at 0x44ddf0, which goes up by 4 before the lookup.
inline uint32_t TakePinnedSlot(ModelMemory& m) {
    const uint32_t slot = m.U32(0x44ddf0);
    m.W32(0x44ddf0, slot + 4);
    return slot;
}

// ecx = the record R, [esp+4] = the light map M or 0, [esp+8] = the scene record S.
inline void LightRecordPrepareInto(ModelMemory& m, uint32_t R, uint32_t M, uint32_t S, const PrepareCallees& cb) {
    // 1.
    const uint32_t A = m.U32(R + 0);
    if (A == 0) return;
    const double k1 = m.D32(0x22f1d4), k0 = m.D32(0x22a038);
    // 2. Radius and brightness; each stored field is read back rounded.
    m.WF32(R + 20, F32(cb.slot28(A)));
    double t = m.D32(R + 20);
    if (t <= k1) t = k1;  // not greater than K1; a NaN stays
    m.WF32(R + 24, F32(k1 / t));
    m.WF32(R + 28, F32((m.D32(R + 24) * m.D32(R + 24)) * m.D32(0x25bf3c)));
    m.WF32(R + 32, F32(IntD(m.U8(A + 1002)) * m.D32(0x246a80)));
    uint32_t type = m.U8(A + 1001);
    if (type >= 20) type = 0;
    for (uint32_t w = 0; w < 3; ++w) m.Copy32(R + 128 + 4 * w, 0x25bbb8 + 12 * type + 4 * w);
    // 3. Colour.
    uint32_t mode;
    if (m.U32(0x2c512c) == 0) {
        mode = 1;
    } else {
        // Open reading: "the mode flag for that case is the implementer's choice" (no view
        // record); the model takes 0 there, and also when the view record names no viewer.
        const uint32_t view = m.U32(S + 0);
        const uint32_t viewer = view != 0 ? m.U32(view + 48) : 0;
        mode = viewer != 0 && (m.U32(viewer + 2520) & 0x800) != 0 ? 1 : 0;
    }
    cb.colour(m, mode, A, R + 32, R + 140);
    const double multiplier = m.D32(R + 32) * m.D32(m.U32(A + 504) + 1644);  // not stored
    for (uint32_t i = 0; i < 4; ++i) m.WF32(R + 140 + 4 * i, F32(m.D32(R + 140 + 4 * i) * multiplier));
    // 4. Direction or position.
    if (cb.is_directional(A)) {
        const Vector3 d = cb.forward_vector(A + 632);
        m.W32(R + 56, 1);
        WriteVector3(m, R + 72, d);
        WriteVector3(m, R + 60, Vector3TransformDirection(ReadFrame48(m, S + 52), d));
        double x = m.D32(A + 1024);
        // Open reading: "replaced by 200.0" gives no address for 200.0; the model uses the
        // value itself.
        if (x == k0) x = 200.0;
        for (uint32_t i = 0; i < 3; ++i) m.WF32(R + 8 + 4 * i, F32(-x * m.D32(R + 60 + 4 * i)));
    } else {
        m.W32(R + 56, 0);
        for (uint32_t i = 0; i < 3; ++i) m.WF32(R + 60 + 4 * i, 0.0f);
        for (uint32_t i = 0; i < 3; ++i) m.WF32(R + 72 + 4 * i, 0.0f);
        WriteVector3(m, R + 8, Vector3TransformPoint(ReadFrame48(m, S + 52), ReadVector3(m, A + 620)));
    }
    // 5. Light map only.
    if (M != 0) {
        const uint32_t F = 0x45fa50;
        // a. Frame data.
        if (m.U32(0x455dfc) == 0) {
            m.W32(0x455dfc, 1);
            const Frame48 G = Coords48TransformFrame(cb.inverse(ReadFrame48(m, F)));
            WriteFrame48(m, 0x45fa80, G);
            const double a20 = m.D32(M + 20), a24 = m.D32(M + 24), a40 = m.D32(M + 40), a44 = m.D32(M + 44);
            float o[3];
            for (int c = 0; c < 2; ++c) {
                const float h = F32(G[3 + c] * a20), g = F32(G[6 + c] * a24);
                o[c] = F32(static_cast<double>(g) + F32(m.D32(F + 4 * c) + h));
            }
            {
                const float g = F32(G[8] * a24);
                o[2] = F32(((G[5] * a20) + m.D32(F + 8)) + g);
            }
            for (uint32_t c = 0; c < 3; ++c) m.WF32(0x45fab0 + 4 * c, o[c]);
            for (uint32_t c = 0; c < 3; ++c) m.WF32(0x45fabc + 4 * c, F32(G[3 + c] * a40));
            for (uint32_t c = 0; c < 3; ++c) m.WF32(0x45fac8 + 4 * c, F32(G[6 + c] * a44));
        }
        // b. Incidence factor.
        const double lx = m.D32(A + 620), ly = m.D32(A + 624), lz = m.D32(A + 628);
        const double fox = m.D32(F + 0), foy = m.D32(F + 4), foz = m.D32(F + 8);
        const double Xx = m.D32(F + 12), Xy = m.D32(F + 16), Xz = m.D32(F + 20);
        const double Yx = m.D32(F + 24), Yy = m.D32(F + 28), Yz = m.D32(F + 32);
        const double Zx = m.D32(F + 36), Zy = m.D32(F + 40), Zz = m.D32(F + 44);
        // Open reading: step b defines the height e for a light that is not directional and
        // step d reads "the height e of step b" for every light; the model computes e from the
        // light's location for a directional light too.
        const double e = ((lx - fox) * Zx + (ly - foy) * Zy) + (lz - foz) * Zz;
        if (m.U32(R + 56) == 0) {
            double h = m.D32(R + 24) * e;
            if (h < k0) h = -h;
            m.WF32(R + 36, F32(h));
        } else {
            const double p = m.D32(A + 1084);
            const double tx = m.D32(R + 72), ty = m.D32(R + 76), tz = m.D32(R + 80);
            const double q = ((-tx) * Zx + (-ty) * Zy) + (-tz) * Zz;
            m.WF32(R + 36, F32((m.F64(0x22f438) - p) + q * p));
        }
        // c. First palette.
        const uint32_t object_index = m.U32(A + 4);
        const uint64_t id = static_cast<uint64_t>(object_index) * 256u + 23u;
        const uint32_t slot = TakePinnedSlot(m);
        uint32_t p = cb.cache_get(m, id, slot);
        const bool unchanged = p != 0 && Vector3NotEqualIn(m, p, R + 140) == 0 && (m.U32(A + 392) & 0x8) == 0;
        if (!unchanged) {
            if (p == 0) p = cb.cache_create(m, id, slot, 1036);
            for (uint32_t i = 0; i < 3; ++i) m.Copy32(p + 4 * i, R + 140 + 4 * i);
            const uint32_t sr = PaletteStep(m, R + 140), sg = PaletteStep(m, R + 144), sb = PaletteStep(m, R + 148);
            PaletteRamp(m, p + 12, {sb, sg, sr, 0}, true);
        }
        m.W32(R + 172, p + 12);
        // d. Texel rectangle.
        const float ef = F32(e);
        const float s = F32(cb.slot28(A));
        const double q = (m.D32(0x24bdd8) * (static_cast<double>(s) * s)) - static_cast<double>(ef) * ef;
        const float r2 = q < k0 ? 0.0f : F32(q);
        const double r = TableSqrt(m, r2);
        // Open reading: "P = L − e·F.Z and D = P − F.O, each component rounded to f32"; the
        // model rounds the components of both P and D.
        const float px = F32(lx - ef * Zx), py = F32(ly - ef * Zy), pz = F32(lz - ef * Zz);
        const double dx = F32(px - fox), dy = F32(py - foy), dz = F32(pz - foz);
        const float u = F32((dz * Xz + (Xy * dy + Xx * dx)) - m.D32(0x45faf4));
        const float v = F32((dz * Yz + (Yy * dy + Yx * dx)) - m.D32(0x45faf8));
        const float rx = F32(r * TableSqrt(m, F32(Xy * Xy + (Xz * Xz + Xx * Xx))));
        const float ry = F32(r * TableSqrt(m, F32(Yy * Yy + (Yz * Yz + Yx * Yx))));
        const double c40 = m.D32(0x45fb08), c44 = m.D32(0x45fb0c);
        const int32_t W = m.I32(0x45fb18), H = m.I32(0x45fb1c);
        auto bound = [](double quotient) { return AsI32(RoundToInt32(F32(quotient))); };
        int32_t x0 = bound((static_cast<double>(u) - rx) / c40);
        int32_t y0 = bound((static_cast<double>(v) - ry) / c44);
        int32_t x1 = bound((static_cast<double>(u) + rx) / c40);
        int32_t y1 = bound((static_cast<double>(v) + ry) / c44);
        if (x0 < 0) x0 = 0;
        if (y0 < 0) y0 = 0;
        if (x1 > W) x1 = W;
        if (y1 > H) y1 = H;
        m.W32(R + 84, static_cast<uint32_t>(x0));
        m.W32(R + 92, static_cast<uint32_t>(y0));
        m.W32(R + 88, static_cast<uint32_t>(x1));
        m.W32(R + 96, static_cast<uint32_t>(y1));
    }
    // 6. Second set.
    if (m.U32(R + 52) == 0) return;
    for (uint32_t i = 0; i < 3; ++i) m.Copy32(R + 156 + 4 * i, R + 140 + 4 * i);
    m.WF32(R + 168, F32(IntD(m.U8(A + 1011)) * m.D32(0x246a80)));
    {
        const uint64_t id = static_cast<uint64_t>(m.U32(A + 4)) * 256u + 32u;
        const uint32_t slot = TakePinnedSlot(m);
        uint32_t p = cb.cache_get(m, id, slot);
        const bool unchanged = p != 0 && Float4NotEqualIn(m, p, R + 156) == 0 && (m.U32(A + 392) & 0x8) == 0;
        if (!unchanged) {
            if (p == 0) p = cb.cache_create(m, id, slot, 1040);
            for (uint32_t i = 0; i < 4; ++i) m.Copy32(p + 4 * i, R + 156 + 4 * i);
            PaletteRamp(m, p + 16,
                        {PaletteStep(m, R + 156), PaletteStep(m, R + 160), PaletteStep(m, R + 164), PaletteStep(m, R + 168)},
                        false);
        }
        m.W32(R + 176, p + 16);
    }
    // c. Radius terms, each stored before the next step reads it.
    m.WF32(R + 100, F32(IntD(static_cast<int32_t>(m.U8(A + 1010)) + 1) * m.D32(0x238d9c)));
    m.WF32(R + 104, F32(m.D32(R + 100) * m.D32(R + 100)));
    m.WF32(R + 116, F32(k1 / m.D32(R + 100)));
    m.WF32(R + 120, F32(m.D32(R + 116) * m.D32(R + 116)));
    m.WF32(R + 112, F32((m.D32(R + 12) * m.D32(R + 12) + m.D32(R + 8) * m.D32(R + 8)) + m.D32(R + 16) * m.D32(R + 16)));
    m.WF32(R + 108, F32(m.D32(0x24f564) * (m.D32(R + 32) * IntD(m.U8(A + 1009)))));
    m.W32(R + 124, m.D32(R + 112) < m.D32(R + 104) ? 1u : 0u);
}
inline ModelledCall ModelLightRecordPrepare(uint32_t record, uint32_t light_map, uint32_t scene,
                                            const PrepareCallees& callees) {
    ModelMemory m;
    LightRecordPrepareInto(m, record, light_map, scene, callees);
    return m.call;
}

// ---------------------------------------------------------------------------
// Light colour at a point.

// The part both routines share: D, the table distance, the angle term Q.
struct PointLightTerms {
    float dist;
    double q;
};
inline PointLightTerms PointLightStart(const ModelMemory& m, uint32_t light_position, float px, float py, float pz,
                                       float nx, float ny, float nz) {
    const float dx = F32(m.D32(light_position + 0) - px), dy = F32(m.D32(light_position + 4) - py),
                dz = F32(m.D32(light_position + 8) - pz);
    const float d2 = F32(static_cast<double>(dx) * dx + (static_cast<double>(dy) * dy + static_cast<double>(dz) * dz));
    const float dist = TableSqrt(m, d2);
    const double c = (static_cast<double>(dx) * nx + (static_cast<double>(dy) * ny + static_cast<double>(dz) * nz)) / dist;
    const double d1 = m.F64(0x22f438);
    return {dist, (c + d1) * (c + d1) - m.F64(0x23ed98)};
}
// Step 5: four zero bytes when b <= D0 or b is a NaN, else the three clamped truncations and
// 0xFF.
inline void PointLightOutput(ModelMemory& m, uint32_t out, double b, const std::array<double, 3>& colour) {
    if (!(b > m.F64(0x2311d0))) {
        m.W32(out, 0);
        return;
    }
    for (uint32_t i = 0; i < 3; ++i) {
        int32_t v = AsI32(TruncToInt32Low(b * colour[i]));
        if (v > 255) v = 255;
        m.W8(out + i, static_cast<uint8_t>(v));
    }
    m.W8(out + 3, 0xFF);
}

// `light_record_colour_at_point` (guest 0x14a940): stdcall (out, P, N by value, record index).
inline ModelledCall ModelLightRecordColourAtPoint(uint32_t out, float px, float py, float pz, float nx, float ny, float nz,
                                                  int32_t index) {
    ModelMemory m;
    const uint32_t R = 0x45fc70 + 180u * static_cast<uint32_t>(index);
    const PointLightTerms t = PointLightStart(m, R + 8, px, py, pz, nx, ny, nz);
    const double b = t.q < m.F64(0x2311d0) ? m.D32(0x22a038)
                                            : ((m.F64(0x22f438) - m.D32(R + 24) * t.dist) * t.q) * m.D32(0x23db40);
    PointLightOutput(m, out, b, {m.D32(R + 140), m.D32(R + 144), m.D32(R + 148)});
    m.call.eax = out;
    return m.call;
}

// `light_actor_colour_at_point` (guest 0x14aad0): stdcall (out, P, N by value, light actor).
inline ModelledCall ModelLightActorColourAtPoint(uint32_t out, float px, float py, float pz, float nx, float ny, float nz,
                                                 uint32_t actor, const FloatSwitchConvert& float_switch_convert) {
    ModelMemory m;
    const PointLightTerms t = PointLightStart(m, actor + 620, px, py, pz, nx, ny, nz);
    const double b = t.q < m.F64(0x2311d0) ? 0.0
                                            : ((m.F64(0x22f438) - t.dist * IntD(m.U8(actor + 1005))) * t.q) * m.D32(0x23db40);
    const std::array<float, 4> c = float_switch_convert(m.U8(actor + 1003), m.U8(actor + 1004), m.U8(actor + 1002));
    PointLightOutput(m, out, b, {c[0], c[1], c[2]});
    m.call.eax = out;
    return m.call;
}

// ---------------------------------------------------------------------------
// `light_list_shade_point` (guest 0x1475c0): stdcall (out, `ShadeSample`, flags); eax = out.
inline ModelledCall ModelLightListShadePoint(uint32_t out, uint32_t sample, uint32_t flags) {
    ModelMemory m;
    const double k0 = m.D32(0x22a038);
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (flags & 0x400000u) {
        // Open reading: "(0.5, 0.5, 0.5, 0)" gives no address for 0.5; the model uses the
        // values themselves.
        acc[0] = acc[1] = acc[2] = 0.5f;
        acc[3] = 0.0f;
    } else if (m.U32(0x45aa1c) > 0x45fc70u) {
        const double px = m.D32(sample + 0), py = m.D32(sample + 4), pz = m.D32(sample + 8);
        const double nx = m.D32(sample + 52), ny = m.D32(sample + 56), nz = m.D32(sample + 60);
        for (uint32_t R = 0x45fc70; R < m.U32(0x45aa1c); R += 180) {
            if (m.U32(R + 4) == 3 || m.U32(R + 0) == 0) continue;
            const double dx = F32(m.D32(R + 8) - px), dy = F32(m.D32(R + 12) - py), dz = F32(m.D32(R + 16) - pz);
            const float d2 = F32((dy * dy + dz * dz) + dx * dx);
            const double d = TableSqrt(m, d2);
            double c = ((dy * ny + dz * nz) + dx * nx) / d;
            if (c < k0) c = k0;  // a NaN passes unchanged
            if (m.U32(R + 56) == 0) c = c * (m.F64(0x22f438) - d * m.D32(R + 24));
            if (c > k0) {
                acc[0] = F32(static_cast<double>(acc[0]) + F32(c * m.D32(R + 140)));
                acc[1] = F32(static_cast<double>(acc[1]) + F32(c * m.D32(R + 144)));
                acc[2] = F32(static_cast<double>(acc[2]) + F32(c * m.D32(R + 148)));
                acc[3] = F32(static_cast<double>(acc[3]) + c * m.D32(R + 152));
            }
        }
    }
    // 4. Brightness, ambient and the clamp; the fourth component is left alone.
    const double s = m.D32(0x459e08) * m.D32(0x25be24);
    const double kc = m.D32(0x22f1d4);
    for (uint32_t i = 0; i < 3; ++i) {
        const double v = acc[i] * s + m.D32(0x46b070 + 4 * i);
        // Open reading: "acc[i] = 1.0" gives no address for 1.0; the model stores the value itself.
        acc[i] = !(v <= kc) ? 1.0f : F32(v);  // above KC or unordered: 1.0
    }
    // 5. The remap.
    if ((flags & 0x02000000u) != 0 && m.U32(0x2c512c) != 0) {
        const double kd = m.D32(0x22f334);
        for (uint32_t i = 0; i < 3; ++i) acc[i] = F32(acc[i] * kd + kd);
        acc[3] = F32(acc[3] * kd);
    }
    for (uint32_t i = 0; i < 4; ++i) m.WF32(out + 4 * i, acc[i]);
    m.call.eax = out;
    return m.call;
}

}  // namespace models
