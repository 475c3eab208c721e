// The level view drawing file: the ribbon actor actor1960 whose class lies here, the zone
// actor's fields and the zone value cache that the drawing hub keeps, and the actor sort
// table it fills for the drawing of the sorted actors.
#pragma once
#include "guest/game_actors/game_actor_classes.h"

namespace guest {
namespace level_view {
constexpr uint32_t kSourceFile = 0x25aab4;  // the assertions' file text

// The ribbon actor.
constexpr uint32_t kActor1960Bytes = 1960;
constexpr uint32_t kActor1960Vtable = 0x25a9f0;
constexpr uint32_t kActor1960NameGlobal = 0x449b00;  // the name its static constructor makes

// A zone actor (a zone table record's first field, the view actor's +540).
constexpr uint32_t kZoneLocation = 620, kZoneRotation = 632, kZoneLinkedActor = 1188;
constexpr uint32_t kZoneFlags = 1200;  // u32: 0x800, 0x1000, 0x2000
constexpr uint32_t kZoneValue = 1264;  // u32, then three f32 (+1272 also the distance limit)
constexpr uint32_t kZoneValueA = 1268, kZoneDistanceLimit = 1272, kZoneValueC = 1276;

// The zone values last applied to the render device: bit 0 of the flag word mirrors zone
// flag 0x1000, bit 1 zone flag 0x2000; then +1264 and the three floats.
constexpr uint32_t kAppliedZoneFlags = 0x44d2f0, kAppliedZoneValue = 0x44d2f4, kAppliedZoneValueA = 0x44d2f8,
                   kAppliedZoneDistanceLimit = 0x44d2fc, kAppliedZoneValueC = 0x44d300;

// The actor sort table: the count, the keys (f32 squared distances) and the values (i32,
// a negated actor number for an entry without an occlusion query).
constexpr uint32_t kSortCount = 0x449b08, kSortKeys = 0x449b10, kSortValues = 0x44b668;
constexpr uint32_t kSortCapacity = 1750;
}  // namespace level_view
}  // namespace guest
