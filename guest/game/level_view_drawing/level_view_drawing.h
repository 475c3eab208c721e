// The level view drawing file: the ribbon actor actor1960 whose class lies here, the zone
// actor's fields and the zone value cache that the drawing hub keeps, the actor sort
// table it fills for the drawing of the sorted actors; and what the drawing leaves read
// of the view frame, its viewport, the level's model, the zone surface elements, the
// render device's queries and the actor query cache.
#pragma once
#include "guest/game/actors/game_actor_classes.h"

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

// ---- what the drawing leaves read: the view frame, its viewport, the level and its model,
// the zone surface elements and the actor query cache ----

namespace guest {
namespace level_view {
// ViewFrame: its viewport record and Level; +28 non-zero keeps the view from queries and
// glows; the view's CoordsFrame; the i32 width and height, the f32 screen centre and the
// projection factor.
constexpr uint32_t kFrameViewport = 0, kFrameLevel = 4, kFrameNoQueries = 28, kFrameCoords = 52, kFrameWidth = 168,
                   kFrameHeight = 172, kFrameCentreX = 200, kFrameCentreY = 204, kFrameProjection = 220;
// The viewport record: the view actor, the canvas, the render device, and the two words
// a material is prepared with.
constexpr uint32_t kViewportActor = 48, kViewportCanvas = 84, kViewportDevice = 92, kViewportMaterialWordA = 200,
                   kViewportMaterialWordB = 204;
// The view actor: its view mode (i32), its Level, its zone object and zone number (-1 none).
constexpr uint32_t kViewMode = 2524, kActorLevel = 508, kActorZoneObject = 540, kActorZoneNumber = 544;
// Level: the actor array (data, i32 count) and the model.
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelModel = 140;
// The model's arrays (data words): the per-zone actor records (20 bytes, +4 the i32 first
// actor slot or -1), the actor slots (each zone's run ended by 0), the lightmap records
// (20 bytes) and the vertex streams (4 bytes); and the zone table in place (24-byte
// records, the zone actor first).
constexpr uint32_t kModelZoneActorRecords = 288, kZoneActorRecordBytes = 20, kZoneFirstActorSlot = 4,
                   kModelActorSlots = 300, kModelLightmaps = 1868, kLightmapBytes = 20, kModelVertexStreams = 1896,
                   kModelZoneTable = 332, kZoneTableRecordBytes = 24;
// A zone actor's pan speeds.
constexpr uint32_t kZonePanSpeedU = 1232, kZonePanSpeedV = 1236;

// SurfaceElement (32 bytes, in the per-zone surface lists): the material (0: the level's
// default), the lightmap index (-1 none), the vertex-stream index, the zone number, the
// flags (0x200 pan in U, 0x400 pan in V, the rest tested by the drawing pass and added to
// the draw flags), four u16 range values and the index-stream value.
constexpr uint32_t kElementMaterial = 0, kElementLightmap = 4, kElementVertexStream = 8, kElementZone = 12,
                   kElementFlags = 16, kElementRangeA = 20, kElementRangeB = 22, kElementRangeC = 24,
                   kElementRangeD = 26, kElementIndexStream = 28, kElementBytes = 32;
constexpr uint32_t kElementPanU = 0x200, kElementPanV = 0x400;

// The render device: +104 non-zero lets the queries and glows run; the query slots (75
// opens a batch, 76 closes it; 77, 81 (frame, box, colour) and 78 (number) issue one; 79
// (number) reads its result: above 0 visible, 0 hidden, below 0 not yet known).
constexpr uint32_t kDeviceQueriesOn = 104;
constexpr uint32_t kDeviceBeginQueries = 75, kDeviceEndQueries = 76, kDeviceQueryOpen = 77, kDeviceQueryClose = 78,
                   kDeviceQueryResult = 79, kDeviceQueryBox = 81;

// The actor query cache: memory-cache item 39 (high word 0) of the cache at 0x3855d0,
// 4,096 bytes aligned to 8: eight blocks of 32 ActorQueryEntry records {actor (0 free),
// i32 actor index, f32 fade value, i32 slot of the pending query or -1}, one block per
// query slot. The current slot is the i32 at 0x29b04c; the query number of entry j of
// block s is s x 32 + j + 3800.
constexpr uint32_t kMemCache = 0x3855d0, kQueryItemId = 39, kQueryItemBytes = 4096, kQueryItemAlignment = 8;
constexpr uint32_t kQueryEntryBytes = 16, kQueryBlockEntries = 32, kQueryBlockBytes = 512, kQueryBlocks = 8;
constexpr uint32_t kQueryEntryActor = 0, kQueryEntryIndex = 4, kQueryEntryFade = 8, kQueryEntrySlot = 12;
constexpr uint32_t kQuerySlot = 0x29b04c, kQueryNumberBase = 3800;
// An item record's +16 holds 0x1000000 for each lock; +20 is the next block, whose +8 is
// where it starts (the end of this one).
constexpr uint32_t kCacheItemCost = 16, kCacheItemNext = 20, kCacheItemStart = 8, kCacheLock = 0x1000000;
}  // namespace level_view
}  // namespace guest
