// Records of the height-grid source file that its units share.
#pragma once
#include "runtime/kit/class_boilerplate.h"

namespace guest {

// The grid section class (252 bytes), based on the bounded-object class of 84 bytes. The
// registration's frame handler is not known here (row frame handler 0).
constexpr uint32_t kHeightGridSourceText = 0x253b98;
constexpr ClassRef kObject84CClassRef{0x448c20, 0xe4280, 0xe2d70, 0, 0x230498};
constexpr ClassRef kGridSectionClass{0x448fb0, 0x1092d0, 0x102be0};
constexpr ClassRow kGridSectionRow{kGridSectionClass, kObject84CClassRef, kRootClass, 252, 0, 0x253be2, 0x1092c0,
                                   kNoStaticConstructor, 0, kHeightGridSourceText, 806};

// The height-grid actor class (2,944 bytes), based on actor1080_f. The registration's frame
// handler is not known here (row frame handler 0).
constexpr ClassRef kActor1080FClassRef{0x447ff0, 0x732c0, 0x74da0, 0, 0x230498};
constexpr ClassRef kHeightGridActorClass{0x448fb4, 0x109130, 0x104b60};
constexpr ClassRow kHeightGridActorRow{kHeightGridActorClass, kActor1080FClassRef, kRootClass, 2944, 0, 0x253bc6,
                                       0x108d70, kNoStaticConstructor, 0, kHeightGridSourceText, 2182};

// HeightGridActor fields that the grid's geometry, its queries and its load fix-up use.
// Vertex (x, y) and cell (x, y) lie at index y * W + x of their arrays.
constexpr uint32_t kGridActorFlags = 392, kGridActorOwner = 460, kGridActorLevelActor = 504,
                   kGridActorLocation = 620, kGridHeightTexture = 1080, kGridScale = 1084, kGridLayerSlots = 1096,
                   kGridSections = 2120, kGridVertices = 2132, kGridWidth = 2144, kGridHeight = 2148,
                   kGridCellNormals = 2160, kGridToWorld = 2172, kWorldToGrid = 2220, kGridLegacyHeights = 2292;
// A layer slot: +0 the layer texture, +4 its alpha map (in use when both are set).
constexpr uint32_t kGridLayerSlotBytes = 32, kGridLayerSlotCount = 32, kLayerAlphaMap = 4;
constexpr uint32_t kGridVertexBytes = 12, kCellNormalPairBytes = 24;
// GridSection fields: the owning actor, the bounds' eight corners, the first vertex column and row.
constexpr uint32_t kSectionOwner = 120, kSectionCorners = 124, kSectionCornerCount = 8, kSectionFirstColumn = 228,
                   kSectionFirstRow = 232;

}  // namespace guest
