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

// ---- projected quads ----
// The list of projecting actors (actor1124_c) that the hub builds on the second memory
// stack for the projection pass: 8-byte nodes {actor, next}, the head at 0x4776d4.
constexpr uint32_t kProjectionListHead = 0x4776d4;
constexpr uint32_t kSecondMemStack = 0x44dbf0;  // MemStack: +0 top, +12 top chunk
constexpr uint32_t kMemStackTop = 0, kMemStackChunk = 12;

// A projecting actor (actor1124_c): its style byte and material (the pass's sort keys),
// texture scale, colour word, and the three receiver lists (DynArrays: model surface
// indices, grid actors, mesh actors); +504's object gives the word stored at +1084.
constexpr uint32_t kProjectorStyle = 757, kProjectorMaterial = 764, kProjectorScale = 824,
                   kProjectorColour = 908, kProjectorSourceObject = 504, kProjectorSourceWord = 1496,
                   kProjectorNodeWord = 1084, kProjectorNodeSurfaces = 1088, kProjectorGridActors = 1100,
                   kProjectorMeshActors = 1112;
constexpr uint32_t kMaterialWidth = 52, kMaterialHeight = 56;  // i32 texel sizes

// ProjectionRecord (88 bytes): the quad's four corners (f32x3, 12 bytes apart), its owner,
// the receiver indices (DynArray of i32), the rotator saved with the record, and the
// cached vertices (DynArray of ProjectionVertex; count 0 not built, 1 nothing visible,
// else three per triangle).
constexpr uint32_t kProjectionRecordBytes = 88;
constexpr uint32_t kRecordOwner = 48, kRecordIndices = 52, kRecordRotator = 64, kRecordVertices = 76;
// ProjectionVertex (24 bytes): f32x3 position, u32 colour word, f32 u, f32 v.
constexpr uint32_t kProjectionVertexBytes = 24;
constexpr uint32_t kVertexColour = 12, kVertexU = 16, kVertexV = 20;
// The receivers' holder (an actor's +924): its DynArray of ProjectionRecord at +40.
constexpr uint32_t kReceiverHolder = 924, kHolderRecords = 40;
}  // namespace level_view
}  // namespace guest
