// Models of the float arithmetic of the zone-state compare and the box-corner distance test
// (the projection and zone code's small routines), written from their descriptions alone.
// The class boilerplate of actor1960, object72_l_allocate, the magnified block copy and the
// record-pair sort of this unit have no float arithmetic.
#pragma once
#include <array>
#include <cstdint>

#include "model_view.h"
#include "vector3_length_squared_model.h"

namespace models {

// zone_state_differs (guest 0x13d6c0): this-call on the zone; eax = 1 at the first
// difference from the zone value cache, in the description's order, else 0. The three float
// fields compare as x87 floats: an unordered pair counts as not equal.
inline ModelledCall ModelZoneStateDiffers(uint32_t zone) {
    ModelView m;
    const uint32_t mixed = m.Word(0x44d2f0) ^ (m.Word(zone + 1200) >> 12);
    bool differs = (mixed & 1) != 0 || (mixed & 2) != 0 || m.Word(0x44d2f4) != m.Word(zone + 1264);
    for (uint32_t k = 0; k < 3 && !differs; ++k) differs = !(m.Load(0x44d2f8 + 4 * k) == m.Load(zone + 1268 + 4 * k));
    m.call.eax = differs ? 1u : 0u;
    return m.call;
}

// box_corner_within_distance (guest 0x13d740): cdecl (x, y, z, radius as f32, box pointer);
// `arguments` is the address of the first argument ([esp+4] at entry). eax = 1 as soon as a
// corner's squared distance from (x, y, z) is at most r2 (ordered), else 0. The routine
// stores r2 = radius × radius back into its radius argument slot.
// Open reading: "r2 = radius x radius. The routine stores r2 back into its radius argument
// slot" and "returns 1 as soon as d2 <= r2": the model compares with r2 as that f32 slot
// holds it (the stored argument is the routine's r2 from there on).
inline ModelledCall ModelBoxCornerWithinDistance(uint32_t arguments) {
    ModelView m;
    const double px = m.Load(arguments), py = m.Load(arguments + 4), pz = m.Load(arguments + 8);
    const double radius = m.Load(arguments + 12);
    const uint32_t box = m.Word(arguments + 16);
    m.StoreF32(arguments + 12, radius * radius);
    const double r2 = m.Load(arguments + 12);
    const Vec3 lo = LoadVec3(m, box), hi = LoadVec3(m, box + 12);
    // The corners in the description's order: (min.x, min.y, min.z), (max, max, max),
    // (min, min, max), (min, max, max), (max, min, max), (max, max, min), (max, min, min),
    // (min, max, min); true picks the maximum.
    const std::array<std::array<bool, 3>, 8> corners = {{{false, false, false},
                                                         {true, true, true},
                                                         {false, false, true},
                                                         {false, true, true},
                                                         {true, false, true},
                                                         {true, true, false},
                                                         {true, false, false},
                                                         {false, true, false}}};
    m.call.eax = 0;
    for (int k = 0; k < 8; ++k) {
        const double cx = corners[k][0] ? hi.x : lo.x, cy = corners[k][1] ? hi.y : lo.y,
                     cz = corners[k][2] ? hi.z : lo.z;
        double d2;
        if (k < 5) {
            // The first five sum the squares as z, then y, then x.
            const double dx = cx - px, dy = cy - py, dz = cz - pz;
            d2 = (dz * dz + dy * dy) + dx * dx;
        } else {
            // Open reading: "the last three use vector3_length_squared": that routine takes a
            // three-f32 vector, so the model stores the difference corner − point as f32 and
            // sums its squares x, then y, then z.
            d2 = ModelVector3LengthSquared(
                {static_cast<float>(cx - px), static_cast<float>(cy - py), static_cast<float>(cz - pz)});
        }
        if (d2 <= r2) {
            m.call.eax = 1;
            break;
        }
    }
    return m.call;
}

}  // namespace models
