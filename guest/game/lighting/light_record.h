// Lighting: the light list that a pass builds and its readers share. The 180-byte LightRecord
// array with its write cursor, kind counts and the pass's scene record; the light-type table
// whose entries name each light's fill routine; the light-map frame, the frame derived from
// it and the TexelFrame that places a surface's texel grid in the world; the shading
// statics; and the light actor's fields that the records and the light fills read.
#pragma once
#include "guest/game/lighting/world_lighting.h"

namespace guest {
namespace lighting {

// The records. The cursor is the address of the next free record; each pass sets it to the
// first record when it starts its list, and a cursor at the end means the array is full.
constexpr uint32_t kLightRecords = 0x45fc70, kLightRecordBytes = 180, kLightRecordCount = 256;
constexpr uint32_t kLightRecordsEnd = kLightRecords + kLightRecordCount * kLightRecordBytes;  // 0x46b070
constexpr uint32_t kLightCursor = 0x45aa1c;

// LightRecord fields.
constexpr uint32_t kRecordActor = 0;             // the light actor; 0 = an empty record
constexpr uint32_t kRecordKind = 4;              // kKindStatic .. kKindUncounted
constexpr uint32_t kRecordPosition = 8;          // 3 f32 in the scene's view frame (a directional light: -distance x direction)
constexpr uint32_t kRecordRadius = 20;           // f32, the light actor's slot 28
constexpr uint32_t kRecordReciprocalRadius = 24; // f32, K1 / max(radius, K1)
constexpr uint32_t kRecordDistanceScale = 28;    // f32, the squared distance's attenuation index scale
constexpr uint32_t kRecordBrightness = 32;       // f32
constexpr uint32_t kRecordIncidence = 36;        // f32, the light-map texels' last factor
constexpr uint32_t kRecordOutput = 40;           // the output bytes of the light's rectangle
constexpr uint32_t kRecordVisibility = 44;       // the light's visibility data
constexpr uint32_t kRecordVisibilityBlock = 48;  // the light's visibility block
constexpr uint32_t kRecordSecondSet = 52;        // non-zero asks for the second colour, palette and radius terms
constexpr uint32_t kRecordDirectional = 56;      // 1 for a directional light
constexpr uint32_t kRecordViewDirection = 60;    // 3 f32, a directional light's direction in the view frame
constexpr uint32_t kRecordWorldDirection = 72;   // 3 f32, its direction in the world
constexpr uint32_t kRecordX0 = 84, kRecordX1 = 88, kRecordY0 = 92, kRecordY1 = 96;  // texel rectangle, x1 and y1 exclusive
constexpr uint32_t kRecordSecondRadius = 100, kRecordSecondRadiusSquared = 104, kRecordSecondBrightness = 108;
constexpr uint32_t kRecordPositionSquared = 112;  // f32, the squared length of the position
constexpr uint32_t kRecordSecondReciprocal = 116, kRecordSecondReciprocalSquared = 120;
constexpr uint32_t kRecordInsideSecondRadius = 124;  // i32
constexpr uint32_t kRecordLightType = 128;       // the 12-byte light-type entry; its first word the fill routine
constexpr uint32_t kRecordFill = kRecordLightType;
constexpr uint32_t kRecordColour = 140;          // 4 f32
constexpr uint32_t kRecordSecondColour = 156;    // 4 f32
constexpr uint32_t kRecordPalette = 172, kRecordSecondPalette = 176;  // 256 packed colours each

// Record kinds: 0 lights that a static view bakes, 1 and 2 the others (2 also every light
// of a receiver lit dynamically), 3 lights of type 15, which are not counted and not shaded.
constexpr uint32_t kKindStatic = 0, kKindDynamic = 1, kKindAlwaysDynamic = 2, kKindUncounted = 3;

// The light list's globals: the flag of an added light that asks for rebuilt palettes, the
// counts of kinds 2, 1 and 0, the visibility walk (row skip and stride in units of 8 bytes)
// and the scene record of the pass.
constexpr uint32_t kRebuildLightAdded = 0x45aa20;
constexpr uint32_t kKind2Count = 0x45aa24, kKind1Count = 0x45aa28, kKind0Count = 0x45aa2c;
constexpr uint32_t kVisibilityRowSkip = 0x45aa30, kVisibilityStride = 0x45aa38;
constexpr uint32_t kPassScene = 0x45aa40;

// SceneRecord: +0 the view record (or 0), +52 the view's CoordsFrame. The view record: +24 a
// record whose +80 marks a static view, +48 the viewing actor (flags at +2520).
constexpr uint32_t kSceneView = 0, kSceneFrame = 52;
constexpr uint32_t kViewStaticHolder = 24, kStaticMark = 80, kViewViewer = 48, kViewerFlags = 2520;

// The light-type table: 20 entries of three words, chosen by the light's type byte (20 or
// more takes entry 0).
constexpr uint32_t kLightTypes = 0x25bbb8, kLightTypeBytes = 12, kLightTypeCount = 20;

// CoordsFrame: origin and the X, Y and Z axes, three f32 each.
constexpr uint32_t kFrameOrigin = 0, kFrameX = 12, kFrameY = 24, kFrameZ = 36, kFrameWords = 12;

// The light-map frame F (copied in by the pass), the frame G = the transpose of F's inverse
// derived from it, and the flag that says G and the TexelFrame are up to date (the pass
// clears it with each new F).
constexpr uint32_t kLightMapFrame = 0x45fa50, kLightMapDerivedFrame = 0x45fa80, kFrameDataReady = 0x455dfc;

// The TexelFrame: texel (x, y) lies at O + x U + y V in the world, three f32 each.
constexpr uint32_t kTexelOrigin = 0x45fab0, kTexelColumnStep = 0x45fabc, kTexelRowStep = 0x45fac8;

// LightMapRecord fields: the grid's offsets along F's X and Y, the texel size along them, the
// width (also the output row pitch) and height in texels.
constexpr uint32_t kMapOffsetX = 20, kMapOffsetY = 24, kMapTexelX = 40, kMapTexelY = 44, kMapWidth = 56,
                   kMapHeight = 60;

// The shading statics: the object's brightness (f32) and the ambient colour (three f32 and 0.0).
constexpr uint32_t kShadeBrightness = 0x459e08, kAmbientColour = 0x46b070;
// The pointer to the object whose f32 at +1496 is the running time of the animated fills.
constexpr uint32_t kFillTimeObject = 0x459e10;
// The sine table: 16,384 f32 over one turn, entry (a >> 2) & 0x3fff for the angle a.
constexpr uint32_t kSineTable = 0x2c521c, kSineMask = 0x3fff;

// Light actor fields.
constexpr uint32_t kActorIndex = 4, kActorFlags40 = 40, kActorFlags392 = 392;
constexpr uint32_t kActorTimeObject = 504;      // its f32 +1496 the running time, +1644 the colour scale
constexpr uint32_t kRunningTime = 1496, kColourScale = 1644;
constexpr uint32_t kActorLocation = 620, kActorRotation = 632;
constexpr uint32_t kActorPalette = 768;         // +44 then +40: the palette of u32 colours
constexpr uint32_t kLightEffect = 1000, kLightType = 1001, kLightBrightness = 1002, kLightHue = 1003,
                   kLightSaturation = 1004, kLightFalloff = 1005, kLightPeriod = 1006, kLightPhase = 1007;
constexpr uint32_t kLightSecondScale = 1009, kLightSecondRadius = 1010, kLightSecondFourth = 1011;
constexpr uint32_t kLightDistance = 1024, kLightPlaneFactor = 1084;  // f32: a directional light's

// The square root by table as an f32 value.
inline float SqrtByTable(float x) {
    uint32_t bits = SqrtByTableBits(F32Word(x));
    float r;
    std::memcpy(&r, &bits, 4);
    return r;
}

}  // namespace lighting
}  // namespace guest
