// Records of the height-grid source file that its units share.
#pragma once
#include "guest/engine/textures/texture.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3e480, object_allocate);

namespace guest {

// The grid section class (252 bytes), based on the bounded-object class of 84 bytes. The
// registration's frame handler is not known here (row frame handler 0).
constexpr uint32_t kHeightGridSourceText = 0x253b98;
constexpr ClassRef kObject84CClassRef{0x448c20, 0xe4280, 0xe2d70, 0, 0x230498};
constexpr ClassRef kGridSectionClass{0x448fb0, 0x1092d0, 0x102be0, 0, 0x230498};
constexpr ClassRow kGridSectionRow{kGridSectionClass, kObject84CClassRef, kRootClass, 252, 0, 0x253be2, 0x1092c0,
                                   kNoStaticConstructor, 0, kHeightGridSourceText, 806};

// The height-grid actor class (2,944 bytes), based on actor1080_f. The registration's frame
// handler is not known here (row frame handler 0).
constexpr ClassRef kActor1080FClassRef{0x447ff0, 0x732c0, 0x74da0, 0, 0x230498};
constexpr ClassRef kHeightGridActorClass{0x448fb4, 0x109130, 0x104b60, 0, 0x230498};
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
constexpr uint32_t kPaletteColours = 40;  // the palette's colour table (4 bytes per entry)

// The first level of a texture: its bytes, and the deferred part that makes them present.
inline uint32_t FirstLevel(uint32_t texture) { return Read32(texture + kTextureLevels); }
inline uint32_t FirstLevelBytes(uint32_t texture) { return Read32(FirstLevel(texture) + kLevelByteArray); }
inline void MakeBytesPresent(GuestContext* ctx, uint32_t ret, uint32_t texture) {
    const uint32_t part = FirstLevel(texture) + kLevelDeferred;
    CallThiscall(ctx, ret, VirtualTarget(part, 0), part);
}

// The alpha of map T at grid vertex (gx, gy) of the actor: the texel (gx * width / W,
// gy * height / H) (signed products, divisions truncating toward zero, at the two IDIVs'
// addresses; a grid size of 0 raises the guest's divide exception): byte 2 of its palette
// colour for an 8-bit map, the alpha byte of a 4-byte texel, 0 for any other format.
inline uint32_t GridAlphaSample(GuestContext* ctx, uint32_t actor, uint32_t map, uint32_t gx, uint32_t gy,
                                uint32_t divide_u, uint32_t divide_v) {
    const uint32_t width = Read32(map + kTextureWidth);
    ctx->eax = gx * width;
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
    Idiv32(ctx, divide_u, Read32(actor + kGridWidth));
    const uint32_t u = ctx->eax;
    ctx->eax = gy * Read32(map + kTextureHeight);
    ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFF : 0;
    Idiv32(ctx, divide_v, Read32(actor + kGridHeight));
    const uint32_t texel = ctx->eax * width + u, bytes = FirstLevelBytes(map);
    switch (Read8(map + kTextureFormat)) {
        case 0: return Read8(Read32(Read32(map + kTexturePalette) + kPaletteColours) + 4 * Read8(bytes + texel) + 2);
        case 5: return Read8(bytes + 4 * texel + 3);
        default: return 0;
    }
}

// A section's buffer objects: the error device's global, the index buffer class (56 bytes)
// and the two stream classes (72 bytes) with the fields a section writes into a new stream.
constexpr uint32_t kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kSectionVertexStream = 84, kSectionColourStream = 88;
constexpr ClassRef kIndexBufferClass{0x448c4c, 0xe8da0, 0xe5dd0, 0, 0x230498};
constexpr uint32_t kIndexBufferVtable = 0x24e728;
struct StreamKind {
    ClassRef cls;
    uint32_t vtable, element_size, code, slot;
};
constexpr StreamKind kVertexStreamKind{{0x448c44, 0xe9140, 0xe6630, 0, 0x230498}, 0x250e68, 40, 5,
                                       kSectionVertexStream};
constexpr StreamKind kColourStreamKind{{0x448c3c, 0xe8fe0, 0xe6410, 0, 0x230498}, 0x249b40, 4, 2,
                                       kSectionColourStream};

// A new object of the class, outer = esi (the section): the class registered and linked
// first when its global is 0 (returns `ret`, `ret + 4`), the allocation returning to
// `ret + 8`; eax = the object or 0.
inline void AllocateSectionObject(GuestContext* ctx, const ClassRef& cls, uint32_t ret) {
    ClassGetInline(ctx, cls, ret, ret + 4);
    CallCdecl(ctx, ret + 8, object_allocate, ctx->eax, ctx->esi, 0u, 0u, 0u, Read32(kErrorDeviceGlobal), 0u);
}

// esi = the section. A failed allocation stores 0 and nothing else reacts.
inline void CreateSectionStream(GuestContext* ctx, const StreamKind& k, uint32_t ret) {
    AllocateSectionObject(ctx, k.cls, ret);
    const uint32_t stream = ctx->eax;
    if (stream != 0) {
        CallThiscall(ctx, ret + 12, object_base_construct, stream);
        Write32(stream + 44, k.element_size);
        Write32(stream + 48, 0);
        Write32(stream + 52, k.code);
        Write8(stream + 56, 0);
        Write32(stream, k.vtable);
        Write32(stream + 60, 0);
        Write32(stream + 64, 0);
        Write32(stream + 68, 0);
    }
    Write32(ctx->esi + k.slot, stream);
}

}  // namespace guest
