// The mesh object (object236) of the collision-mesh source file: its record, the records
// its build makes, and what its units share.
#pragma once
#include <initializer_list>

#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/meshes/geometry_math.h"
#include "runtime/kit/class_boilerplate.h"

namespace guest::mesh {
// The source file's assertion text.
constexpr uint32_t kMeshFileText = 0x25333c;

// CollisionMesh (236 bytes): box, sphere of the bounded-object base, the vertex and index
// buffer objects, sections (20 bytes each), vertex mask entries (20 bytes each), the edge
// index buffer object, the frame of the masks, the masks-built word, the tree of 96-byte
// CollisionTreeNode records, the source triangles (120 bytes each), the build version and
// an array of words that no routine of the file fills.
// The sections' and the tree's fields are the collision walks' (geometry_math.h).
using geometry::kMeshNodes, geometry::kMeshSections, geometry::kNodeBox, geometry::kNodeBytes,
    geometry::kNodeChildCount, geometry::kNodeCorners, geometry::kNodePlane, geometry::kNodeSection,
    geometry::kSectionBytes;
constexpr uint32_t kMeshBox = 40, kMeshBoxValid = 64, kMeshVertexBuffer = 84, kMeshIndexBuffer = 88,
                   kMeshMasks = 104, kMeshEdgeBuffer = 116, kMeshFrame = 120, kMeshMasksBuilt = 168,
                   kMeshSources = 184, kMeshVersion = 196, kMeshWords = 200, kMeshBytes = 236;
constexpr uint32_t kMeshVtable = 0x253390;
constexpr uint32_t kBuiltVersion = 3;

// MeshTriangle (120 bytes, a source triangle): three 32-byte MeshCorner records (position,
// normal, U, V), the face vector, the key word, the flags (0x100: two-sided) and a last word.
constexpr uint32_t kSourceBytes = 120, kCornerBytes = 32, kCornerNormal = 12, kCornerU = 24, kCornerV = 28,
                   kSourceFace = 96, kSourceKey = 108, kSourceFlags = 112, kSourceLast = 116;
constexpr uint32_t kTwoSided = 0x100;
// MeshSection: strip word, key, flags, u16 first index, triangle count, lowest and highest
// vertex.
constexpr uint32_t kSectionStrip = 0, kSectionKey = geometry::kSectionMaterial, kSectionFlags = 8, kSectionFirst = 12,
                   kSectionTriangles = 14, kSectionLowest = 16, kSectionHighest = 18;
// MeshVertex (44 bytes): position, normal, colour, U, V, two more floats.
constexpr uint32_t kVertexBytes = 44, kVertexNormal = 12, kVertexU = 28, kVertexV = 32;
// The buffer objects: revision counter; a vertex buffer's DynArray of vertices at +60, an
// index buffer's DynArray of u16 at +44.
constexpr uint32_t kBufferRevision = 40, kVertexArray = 60, kIndexArray = 44;
// CollisionTreeNode (96 bytes): children (DynArray of indices), box, plane, corners, section.
constexpr uint32_t kNodeBoxMax = kNodeBox + geometry::kBoxMax;
// VertexMaskEntry (20 bytes): item reference, DynArray of vertex bits, a word.
constexpr uint32_t kMaskEntryBytes = 20, kMaskBits = 4, kMaskWord = 16;

// The status device (the object at this global) takes progress reports through its slot 4,
// caller-cleans (device, done, total, text).
constexpr uint32_t kStatusDeviceGlobal = 0x2c2efc, kStatusSlot = 4;
inline void ReportStatus(GuestContext* ctx, uint32_t ret, uint32_t done, uint32_t total, uint32_t text) {
    const uint32_t device = Read32(kStatusDeviceGlobal);
    CallCdecl(ctx, ret, VirtualTarget(device, kStatusSlot), device, done, total, text);
}

inline uint32_t Element(uint32_t array, uint32_t size, uint32_t index) { return Read32(array) + size * index; }
inline void ZeroBytes(uint32_t address, uint32_t size) {
    for (uint32_t i = 0; i < size; ++i) Write8(address + i, 0);
}
inline void ZeroArray(uint32_t array) {
    Write32(array, 0);
    Write32(array + 4, 0);
    Write32(array + 8, 0);
}
}  // namespace guest::mesh
