// The layered grid surfaces of the zone a view stands in (third source file): for every grid
// actor the zone actor lists, its palettised alpha maps converted once in its life, its
// layer textures prepared for the view, its sectors culled against the view by the outcodes
// of their box corners, each visible sector drawn once per layer as indexed primitives with
// the layer's texture frame on stage 0, the near-distance detail pass for layers whose
// texture has a detail texture (the cells closer than the near distance cut into triangles,
// clipped against the near and eye planes and drawn again with alpha growing with the
// distance), and the editing overlay when editing markers are on.
// Floats combine at x87 precision (double here) and round to f32 where the routine stores
// them: the planes, the layer frame's components and the records' coordinates; the points
// the planes pass through and the vectors W, W', P - A, B - A and D - A are stored nowhere.
// Truncations go through the runtime's conversion. The frame is laid out here; the return addresses are chosen inside the routine.
#include "guest/engine/containers/common_sequences.h"
#include "guest/game/view_rendering/view_render.h"
#include "platform/log.h"

GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x2e4f0, coords_to_matrix4);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x84920, value_stack_push_notify);
GUEST_EXTERN(0x849f0, value_stack_pop_notify);
GUEST_EXTERN(0xe6740, class_link_object72_i);
GUEST_EXTERN(0xe91f0, class_register_object72_i);
GUEST_EXTERN(0x102600, height_grid_section_vertex_index);
GUEST_EXTERN(0x102630, pitch_row_address);
GUEST_EXTERN(0x1029e0, float_array_process);
GUEST_EXTERN(0x168b90, point_plane_outcode);
GUEST_EXTERN(0x168d00, surface_circle_draw);
GUEST_EXTERN(0x169120, point_marker_draw);
GUEST_EXTERN(0x1692b0, triangle_clip_to_plane);

namespace guest {
namespace {
using namespace view_render;

double F32At(uint32_t address) { return ReadF32(address); }

// ---- the frame ----
// Guard frame with 11,128 bytes of locals through the stack probe: the caught text at
// ebp-512 and its copy at ebp-444 (the funclets name them). Above the copy slot: the eye,
// far and near planes (16 bytes each: normal, distance), the value-stack record, the
// sector's object record, the layer's stage table and the highlight's, the near pass's
// outcode array, the Rotator, the identity copy, the layer frame and the frame derived from
// the actor's, the Matrix4, and the editing point's and a selected vertex's marker points.
// Below the caught text: the highlight and near records, MatA[32], MatB[32], PrepA[32] and
// PrepB[32]. Each offset is the distance below ebp of the local's first byte.
constexpr uint32_t kGridHandler = 0x1a5598, kGridLocals = 11128;
constexpr uint32_t kEyePlane = 48, kFarPlane = 64, kNearPlane = 80, kValueRecord = 92, kSectorRecord = 108,
                   kStageTable = 124, kHighlightStages = 140, kOutcodes = 152, kRotator = 164, kIdentityCopy = 212,
                   kLayerFrame = 260, kDerivedFrame = 308, kMatrix = 372, kEditMarker = 384, kVertexMarker = 396;
constexpr uint32_t kCopySlot = 444, kCaughtSlot = 512;
constexpr uint32_t kHighlightPrep = 664, kNearPrep = 816, kMatA = 944, kMatB = 1072, kPrepA = 5936, kPrepB = 10800;
static_assert(kVertexMarker <= kCopySlot - 4 && kHighlightPrep - kPrepBytes == kCaughtSlot &&
              kNearPrep - kPrepBytes == kHighlightPrep && kMatA - 4 * kGridLayerCount == kNearPrep &&
              kMatB - 4 * kGridLayerCount == kMatA && kPrepA - kPrepBytes * kGridLayerCount == kMatB &&
              kPrepB - kPrepBytes * kGridLayerCount == kPrepA && kPrepB <= kGridLocals + 12);
constexpr uint32_t kCoordsBytes = 48, kCoordsXAxis = 12, kCoordsYAxis = 24, kCoordsZAxis = 36;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t PrepA(GuestContext* ctx, uint32_t i) { return Local(ctx, kPrepA) + kPrepBytes * i; }
uint32_t PrepB(GuestContext* ctx, uint32_t i) { return Local(ctx, kPrepB) + kPrepBytes * i; }
uint32_t MatA(GuestContext* ctx, uint32_t i) { return Local(ctx, kMatA) + 4 * i; }
uint32_t MatB(GuestContext* ctx, uint32_t i) { return Local(ctx, kMatB) + 4 * i; }

// ---- guest data ----
// The corner outcode bytes (corner c at 0x4776f3 - c); the near distance k; the texture
// scale numerator; the near pass's alpha scale and the threshold of its sign flip (the
// outcodes' f32); the log line of a view without a zone actor; the value-stack record's
// text; the stream class's package text.
constexpr uint32_t kCornerOutcodes = 0x4776ec, kCornerCount = 8;
constexpr uint32_t kNearDistance = 0x25e584, kTextureScale = 0x22f1d4, kAlphaScale = 0x25e580;
constexpr uint32_t kNoZoneFormat = 0x25e588, kValueStackText = 0x25e4d0, kStreamPackageText = 0x230498;
// The editing overlay: the marker's lift and the two weight shades.
constexpr uint32_t kMarkerLift = 0x25e534, kWeightShade = 0x23db40, kUnderPointShade = 0x24f358;

// ---- immediates of the code ----
constexpr uint32_t kValueRecordSize = 12;
constexpr uint32_t kDrawLayerFlags = 0x20000, kDrawHighlightFlags = 0x420000, kTriangleListFlags = 0x2000;
constexpr uint32_t kDrawWords[3] = {11, 11, 17};
constexpr uint32_t kStageAll = 1, kStageZero = 0;
constexpr uint32_t kOutcodeSides = 0x0F, kOutcodeEye = 0x10, kOutcodeFar = 0x20, kOutcodeNear = 0x40;
constexpr uint32_t kTriangleDropBits = kOutcodeEye | kOutcodeSides | kOutcodeNear;  // 0x20 not tested
constexpr uint32_t kStreamRecordSizeWord = 44, kStreamWord52Value = 4;
constexpr uint32_t kLoaderSlot = 0;
constexpr int32_t kAlphaDistanceCap = 380;
constexpr uint32_t kAlphaFull = 255, kGreyByte = 127, kNoPrepStage = 0xFFFFFFFFu;
constexpr uint32_t kPaletteEntryCount = 256;

// ---- return addresses, in the order of the code ----
constexpr uint32_t kProbeReturn = 0x1696b2, kObjectFrameReturn = 0x1696e0, kNoZoneLogReturn = 0x169720,
                   kLoaderReturn = 0x169860, kValuePushReturn = 0x1698c0, kRegisterReturn = 0x169910,
                   kLinkReturn = 0x169917, kAllocateReturn = 0x169940, kConstructReturn = 0x16994b,
                   kLayerUpdateReturn = 0x1699d0, kAlphaUpdateReturn = 0x169a00, kLayerPrepareReturn = 0x169a50,
                   kAlphaPrepareReturn = 0x169a80, kHighlightPrepareReturn = 0x169b00, kStagesOnReturn = 0x169b30,
                   kCornerOutcodeReturn = 0x169be0, kFloatArrayReturn = 0x169c80, kSectorObjectsReturn = 0x169ca0,
                   kIndexBindReturn = 0x169d00, kUScaleReturn = 0x169d90, kVScaleReturn = 0x169da0,
                   kYawReturn = 0x169dc0, kUnrotateReturn = 0x169e00, kDeriveReturn = 0x169e30,
                   kTransformReturn = 0x169e40, kMatrixReturn = 0x169f80, kStageSetReturn = 0x169f90,
                   kLayerDrawReturn = 0x169fd0, kHighlightClearReturn = 0x16a000, kHighlightDrawReturn = 0x16a030,
                   kStageClearReturn = 0x16a050, kStreamEmptyReturn = 0x16a0c0, kRowFirstReturn = 0x16a100,
                   kRowNextReturn = 0x16a118;
constexpr uint32_t kCellOutcodeReturns[4] = {0x16a150, 0x16a170, 0x16a190, 0x16a1b0};
struct TriangleReturns {
    uint32_t outcode_growth, stream_growth, near_clip, eye_clip;
};
constexpr TriangleReturns kTriangleReturns[2] = {{0x16a260, 0x16a2a0, 0x16a300, 0x16a330},
                                                 {0x16a470, 0x16a4b0, 0x16a510, 0x16a540}};
constexpr uint32_t kNearValueReturn = 0x16a600, kAlphaReturn = 0x16a640, kNearPrepareReturn = 0x16a700,
                   kStreamBindReturn = 0x16a710, kTriangleListReturn = 0x16a730, kNearReleaseReturn = 0x16a740,
                   kOutcodesDestroyReturn = 0x16a760, kStagesOffReturn = 0x16a800, kLayerReleaseReturn = 0x16a880,
                   kAlphaReleaseReturn = 0x16a890, kHighlightReleaseReturn = 0x16a8c0, kEditMarkerReturn = 0x16a960,
                   kWeightShadeReturn = 0x16a9b0, kVertexIndexReturn = 0x16a9d0, kUnderPointReturn = 0x16aa40,
                   kVertexMarkerReturn = 0x16aa70, kFirstCircleReturn = 0x16ab00, kSecondCircleReturn = 0x16ab40,
                   kValuePopReturn = 0x16ab80;

// ---- helpers ----
uint32_t ViewFrameArg(GuestContext* ctx) { return Read32(ctx->ebp + 8); }
uint32_t OwnerOf(uint32_t frame) { return Read32(frame + kFrameOwner); }
uint32_t RenderOf(uint32_t frame) { return Read32(OwnerOf(frame) + kOwnerRender); }
bool MapView(uint32_t frame) {
    const int32_t mode = S32(Read32(Read32(OwnerOf(frame) + kOwnerViewer) + kViewerViewMode));
    return mode == kModeMapZ || mode == kModeMapY || mode == kModeMapX;
}
uint32_t LayerOf(uint32_t grid, uint32_t i) { return grid + kGridLayers + kGridLayerBytes * i; }
bool LayerUsable(uint32_t layer) { return Read32(layer + kLayerTexture) != 0 && Read32(layer + kLayerAlpha) != 0; }
uint32_t SectorOf(uint32_t grid, uint32_t s) { return Read32(Read32(grid + kGridSectors) + 4 * s); }
uint32_t StreamRecords(uint32_t grid) { return Read32(grid + kGridStream) + kStreamRecords; }
uint32_t VertexOf(uint32_t grid, uint32_t q) { return Read32(grid + kGridVertices) + kGridVertexBytes * q; }


// A render interface slot of the frame's owner (a this-call removing its arguments).
template <class... A>
void RenderSlot(GuestContext* ctx, uint32_t return_address, uint32_t slot, A... args) {
    const uint32_t render = RenderOf(ViewFrameArg(ctx));
    CallThiscall(ctx, return_address, VirtualTarget(render, slot), render, static_cast<uint32_t>(args)...);
}
// A texture's (or the highlight object's) slot: a this-call removing its arguments.
template <class... A>
void ObjectSlot(GuestContext* ctx, uint32_t return_address, uint32_t object, uint32_t slot, A... args) {
    CallThiscall(ctx, return_address, VirtualTarget(object, slot), object, static_cast<uint32_t>(args)...);
}
// Slot 88 of a texture: the record filled for this view's owner and render interface.
void Prepare(GuestContext* ctx, uint32_t return_address, uint32_t texture, uint32_t record) {
    const uint32_t owner = OwnerOf(ViewFrameArg(ctx));
    ObjectSlot(ctx, return_address, texture, kTexturePrepareSlot, record, Read32(owner + kOwnerTextureWords),
               Read32(owner + kOwnerTextureWords + 4), kNoPrepStage, RenderOf(ViewFrameArg(ctx)));
}

double Dot(const double a[3], const double b[3]) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }
void ReadVector(uint32_t address, float v[3]) {
    for (uint32_t j = 0; j < 3; ++j) v[j] = ReadF32(address + 4 * j);
}

// ---- step 3: the view-distance planes ----
// All three have the view direction B as normal: the eye plane through the view origin A,
// the far plane through A + D B and the near plane through A + k B (the points are stored
// nowhere by the description: they stay at x87 precision, only d is stored).
void ViewDistancePlanes(GuestContext* ctx, uint32_t frame, uint32_t zone_actor) {
    float a[3], b[3];
    ReadVector(frame + kFrameCoords, a);
    ReadVector(frame + kFrameCoords + kCoordsZAxis, b);
    const double along[3] = {0.0, F32At(zone_actor + kZoneFarDistance), F32At(kNearDistance)};
    const uint32_t planes[3] = {kEyePlane, kFarPlane, kNearPlane};
    for (uint32_t k = 0; k < 3; ++k) {
        double through[3];
        for (uint32_t j = 0; j < 3; ++j) through[j] = k == 0 ? a[j] : a[j] + along[k] * b[j];
        const double normal[3] = {b[0], b[1], b[2]};
        const uint32_t plane = Local(ctx, planes[k]);
        CopyWords(plane, frame + kFrameCoords + kCoordsZAxis, 3);
        WriteF32(plane + 12, static_cast<float>(Dot(through, normal)));
    }
}

// The outcode of the point (three f32 words) against the frame's side planes and the three
// view-distance planes (esi, edi, ebx); al = the outcode.
void PointOutcode(GuestContext* ctx, uint32_t return_address, uint32_t point) {
    ctx->ecx = ViewFrameArg(ctx);
    ctx->esi = Local(ctx, kEyePlane);
    ctx->edi = Local(ctx, kFarPlane);
    ctx->ebx = Local(ctx, kNearPlane);
    CallCdecl(ctx, return_address, point_plane_outcode, Read32(point), Read32(point + 4), Read32(point + 8));
}

// ---- step 5: the alpha maps, once in the actor's life ----
// A palettised alpha texture of a usable layer: byte 3 of each palette entry takes byte 2,
// the loader object runs, every pixel becomes byte 3 of its palette entry, and the format
// becomes the converted one. The pixel count is the texture's width times height, as the
// game keeps them.
void ConvertAlphaMaps(GuestContext* ctx, uint32_t grid) {
    if ((Read32(grid + kGridFlags) & kGridAlphaConverted) != 0) return;
    Write32(grid + kGridFlags, Read32(grid + kGridFlags) | kGridAlphaConverted);
    for (uint32_t i = 0; i < kGridLayerCount; ++i) {
        const uint32_t layer = LayerOf(grid, i), alpha = Read32(layer + kLayerAlpha);
        if (!LayerUsable(layer) || Read8(alpha + kAlphaFormat) != kAlphaFormatPalettised) continue;
        const uint32_t entries = Read32(Read32(alpha + kAlphaPalette) + kPaletteEntries);
        for (uint32_t e = 0; e < kPaletteEntryCount; ++e) Write8(entries + 4 * e + 3, Read8(entries + 4 * e + 2));
        const uint32_t loader = Read32(alpha + kAlphaFirstLevel) + kLevelLoader;
        ObjectSlot(ctx, kLoaderReturn, loader, kLoaderSlot);
        const uint32_t pixels = Read32(Read32(alpha + kAlphaFirstLevel) + kLevelPixels);
        const uint32_t palette = Read32(Read32(alpha + kAlphaPalette) + kPaletteEntries);
        const uint32_t count = Read32(alpha + kTextureWidth) * Read32(alpha + kTextureHeight);
        for (uint32_t q = 0; S32(q) < S32(count); ++q) {
            Write8(pixels + q, Read8(palette + 4 * Read8(pixels + q) + 3));
            YieldCheck(ctx);
        }
        Write8(alpha + kAlphaFormat, kAlphaFormatConverted);
        YieldCheck(ctx);
    }
}

// ---- step 7: the near pass's stream object, created on demand ----
void CreateStream(GuestContext* ctx, uint32_t grid) {
    if (Read32(kStreamClassGlobal) == 0) {
        CallCdecl(ctx, kRegisterReturn, class_register_object72_i, kStreamPackageText);
        Write32(kStreamClassGlobal, ctx->eax);
        Call(ctx, kLinkReturn, class_link_object72_i);
    }
    CallCdecl(ctx, kAllocateReturn, object_allocate, Read32(kStreamClassGlobal), grid, 0u, 0u, 0u,
              Read32(kErrorDeviceGlobal), 0u);
    const uint32_t stream = ctx->eax;
    if (stream != 0) {
        CallThiscall(ctx, kConstructReturn, object_base_construct, stream);
        Write32(stream, kStreamVtable);
        Write32(stream + kStreamRecordSize, kStreamRecordSizeWord);
        Write32(stream + kStreamWord48, 0);
        Write32(stream + kStreamWord52, kStreamWord52Value);
        Write8(stream + kStreamByte56, 0);
        for (uint32_t w = 0; w < kArrayBytes; w += 4) Write32(stream + kStreamRecords + w, 0);
    }
    Write32(grid + kGridStream, stream);
}

// ---- step 8: the layers prepared for this view; the result is N ----
uint32_t PrepareLayers(GuestContext* ctx, uint32_t grid) {
    const uint32_t owner = OwnerOf(ViewFrameArg(ctx));
    uint32_t passes = 0;
    for (uint32_t i = 0; i < kGridLayerCount; ++i) {
        const uint32_t layer = LayerOf(grid, i);
        if (!LayerUsable(layer)) continue;
        passes = i + 1;
        const uint32_t texture = Read32(layer + kLayerTexture), alpha = Read32(layer + kLayerAlpha);
        ObjectSlot(ctx, kLayerUpdateReturn, texture, kTextureUpdateSlot, Read32(owner + kOwnerTextureWords),
                   Read32(owner + kOwnerTextureWords + 4));
        const uint32_t texture_frame = Read32(texture + kTextureCurrentFrame) != 0
                                           ? Read32(texture + kTextureCurrentFrame) : texture;
        Write32(MatA(ctx, i), texture_frame);
        ObjectSlot(ctx, kAlphaUpdateReturn, alpha, kTextureUpdateSlot, Read32(owner + kOwnerTextureWords),
                   Read32(owner + kOwnerTextureWords + 4));
        const uint32_t alpha_frame = Read32(alpha + kTextureCurrentFrame) != 0 ? Read32(alpha + kTextureCurrentFrame)
                                                                                 : alpha;
        Write32(alpha_frame + kTextureFlags, Read32(alpha_frame + kTextureFlags) | kAlphaTextureFlag);
        Write32(MatB(ctx, i), alpha_frame);
        Prepare(ctx, kLayerPrepareReturn, texture_frame, PrepA(ctx, i));
        Prepare(ctx, kAlphaPrepareReturn, alpha_frame, PrepB(ctx, i));
        if (Read32(RenderOf(ViewFrameArg(ctx)) + kRenderAlternate) != 0)
            Write32(PrepB(ctx, i) + kPrepWord36, kAlphaPrepWord);
        YieldCheck(ctx);
    }
    return passes;
}

uint32_t HighlightObject(uint32_t grid) { return Read32(Read32(grid + kGridHighlightOwner) + kHighlightObject); }
bool HighlightOn(uint32_t grid) { return Read32(kEditSwitch) != 0 && Read32(grid + kGridHighlightedLayers) != 0; }

// ---- step 11.1: a sector's visibility, pass 0 ----
// The eight box corners' outcodes into their global bytes; the sector is culled when one
// bit is set in all eight (the far plane's bit only where the zone actor says so).
bool SectorVisible(GuestContext* ctx, uint32_t zone_actor, uint32_t sector) {
    if (MapView(ViewFrameArg(ctx))) return true;
    uint32_t all = 0xFF;
    for (uint32_t c = 0; c < kCornerCount; ++c) {
        PointOutcode(ctx, kCornerOutcodeReturn, sector + kSectorCorners + 12 * c);
        Write8(kCornerOutcodes + kCornerCount - 1 - c, Lo8(ctx->eax));
        YieldCheck(ctx);
    }
    for (uint32_t c = 0; c < kCornerCount; ++c) all &= Read8(kCornerOutcodes + c);
    const uint32_t tested =
        kOutcodeEye | kOutcodeSides | ((Read32(zone_actor + kZoneGridFlags) & kZoneFarCulls) != 0 ? kOutcodeFar : 0);
    return (all & tested) == 0;
}

// ---- step 11.6.2: the index range of a sector layer, on its first draw ----
void IndexRange(uint32_t sector_layer) {
    if (Read32(sector_layer + kSectorLayerLowest) != kIndexRangeUnset) return;
    Write32(sector_layer + kSectorLayerHighest, 0);
    const uint32_t indices = Read32(Read32(sector_layer + kSectorLayerIndexObject) + kIndexObjectIndices);
    for (uint32_t k = 0; S32(k) < S32(Read32(sector_layer + kSectorLayerIndices)); ++k) {
        const int32_t x = Read16(indices + 2 * k);
        if (x < S32(Read32(sector_layer + kSectorLayerLowest))) Write32(sector_layer + kSectorLayerLowest, x);
        if (x > S32(Read32(sector_layer + kSectorLayerHighest))) Write32(sector_layer + kSectorLayerHighest, x);
    }
}

// The indexed draw of a sector layer (slot 392) with a stage table; the index range goes as
// its low 16 bits.
void DrawSectorLayer(GuestContext* ctx, uint32_t return_address, uint32_t stages, uint32_t flags,
                     uint32_t sector_layer) {
    RenderSlot(ctx, return_address, kRenderIndexedSlot, 1u, stages, flags, Read16(sector_layer + kSectorLayerLowest),
               Read16(sector_layer + kSectorLayerHighest), 0u, Read32(sector_layer + kSectorLayerPrimitives),
               kDrawWords[0], kDrawWords[1], kDrawWords[2]);
}

// ---- step 11.6.4: the layer's texture frame on stage 0 ----
void SetLayerFrame(GuestContext* ctx, uint32_t grid, uint32_t layer) {
    const uint32_t yaw = CallFtol(ctx, kYawReturn, crt_ftol, F32At(layer + kLayerRotation));
    const uint32_t turned = Local(ctx, kIdentityCopy), rotator = Local(ctx, kRotator), t = Local(ctx, kLayerFrame);
    CopyWords(turned, kIdentityCoords, kCoordsBytes / 4);
    Write32(rotator, 0);
    Write32(rotator + 4, yaw);
    Write32(rotator + 8, 0);
    CallThiscall(ctx, kUnrotateReturn, coords48_unrotate_roll_pitch_yaw, turned, rotator);
    CopyWords(t, ctx->eax, kCoordsBytes / 4);
    CallThiscall(ctx, kDeriveReturn, coords48_transform_frame, grid + kGridFrameB, Local(ctx, kDerivedFrame));
    CallThiscall(ctx, kTransformReturn, coords48_transform_by_coords48, t, Local(ctx, kDerivedFrame));

    const double c = F32At(kTextureScale);
    const double u_scale = F32At(layer + kLayerUScale), v_scale = F32At(layer + kLayerVScale);
    const double x_factor = c / u_scale, y_factor = c / v_scale;
    for (uint32_t j = 0; j < 3; ++j) {
        WriteF32(t + kCoordsXAxis + 4 * j, static_cast<float>(F32At(t + kCoordsXAxis + 4 * j) * x_factor));
        WriteF32(t + kCoordsYAxis + 4 * j, static_cast<float>(F32At(t + kCoordsYAxis + 4 * j) * y_factor));
    }
    // The offset W in the actor's frame F (its axes at +12, +24, +36) moves the origin. W and
    // W' are stored nowhere by the description: only the moved origin is.
    const double w[3] = {u_scale * F32At(layer + kLayerUOffset), v_scale * F32At(layer + kLayerVOffset), 0.0};
    const uint32_t f = grid + kGridFrameA;
    for (uint32_t j = 0; j < 3; ++j) {
        const double moved = (w[0] * F32At(f + kCoordsXAxis + 4 * j) + w[1] * F32At(f + kCoordsYAxis + 4 * j)) +
                             w[2] * F32At(f + kCoordsZAxis + 4 * j);
        WriteF32(t + 4 * j, static_cast<float>(F32At(t + 4 * j) + moved));
    }
    // The mapping axis: the vectors' components reordered.
    const auto reorder = [](uint32_t v, uint32_t i0, uint32_t i1, uint32_t i2) {
        const uint32_t words[3] = {Read32(v), Read32(v + 4), Read32(v + 8)};
        Write32(v, words[i0]);
        Write32(v + 4, words[i1]);
        Write32(v + 8, words[i2]);
    };
    const uint32_t axis = Read8(layer + kLayerAxis);
    if (axis == 1) {
        reorder(t, 1, 2, 0);
        reorder(t + kCoordsXAxis, 2, 1, 0);
        reorder(t + kCoordsYAxis, 1, 0, 2);
        reorder(t + kCoordsZAxis, 0, 2, 1);
    } else if (axis == 2) {
        reorder(t, 2, 1, 0);
        reorder(t + kCoordsXAxis, 2, 1, 0);
        reorder(t + kCoordsZAxis, 2, 1, 0);
    }
    CallThiscall(ctx, kMatrixReturn, coords_to_matrix4, t, Local(ctx, kMatrix));
    RenderSlot(ctx, kStageSetReturn, kRenderStageTransformSlot, kStageZero, Local(ctx, kMatrix), 1u, kNoPrepStage);
}

// ---- the near-distance detail pass of a sector in pass p (step 11.9) ----
struct NearPass {
    uint32_t grid, sector, detail;
    int32_t u_scale, v_scale;  // Su, Sv
};

// A kept triangle: its three outcodes and corner positions appended to the two arrays (each
// grows by the rule), then clipped against the near plane and each triangle left of it
// against the eye plane.
void NearTriangle(GuestContext* ctx, const NearPass& pass, const uint32_t corners[3], const uint32_t codes[3],
                  const TriangleReturns& returns) {
    const uint32_t outcodes = Local(ctx, kOutcodes), records = StreamRecords(pass.grid);
    DynArrayGrowIndex(ctx, outcodes, 3, kOutcodeBytes, returns.outcode_growth, dyn_array_realloc);
    uint32_t t = ctx->eax;
    for (uint32_t k = 0; k < 3; ++k) Write32(Read32(outcodes + kArrayData) + kOutcodeBytes * (t + k), codes[k]);
    DynArrayGrowIndex(ctx, records, 3, kClipVertexBytes, returns.stream_growth, dyn_array_realloc);
    const uint32_t first = ctx->eax;
    for (uint32_t k = 0; k < 3; ++k)
        CopyWords(Read32(records + kArrayData) + kClipVertexBytes * (first + k) + kClipPosition, corners[k], 3);
    const uint32_t eye = Local(ctx, kEyePlane), far = Local(ctx, kFarPlane), near = Local(ctx, kNearPlane);
    CallCdecl(ctx, returns.near_clip, triangle_clip_to_plane, near, kOutcodeNear, outcodes, records, t, eye, far, near);
    const uint32_t kept = ctx->eax;
    for (uint32_t m = 0; m < kept; ++m) {
        CallCdecl(ctx, returns.eye_clip, triangle_clip_to_plane, eye, kOutcodeEye, outcodes, records, t, eye, far,
                  near);
        t += 3 * ctx->eax;
        YieldCheck(ctx);
    }
}

// The records a cell added, from `first` on: detail coordinates u, v from the cell's corners
// A, B, D and the grey colour whose alpha grows with the distance from the near plane.
void ShadeCellRecords(GuestContext* ctx, const NearPass& pass, uint32_t first, uint32_t a_vertex, uint32_t b_vertex,
                      uint32_t d_vertex) {
    // B - A, D - A and P - A are stored nowhere by the description: they stay at x87 precision.
    float a[3], b[3], d[3], n[3];
    ReadVector(a_vertex, a);
    ReadVector(b_vertex, b);
    ReadVector(d_vertex, d);
    double ba[3], da[3];
    for (uint32_t j = 0; j < 3; ++j) {
        ba[j] = static_cast<double>(b[j]) - a[j];
        da[j] = static_cast<double>(d[j]) - a[j];
    }
    const uint32_t near = Local(ctx, kNearPlane), records = StreamRecords(pass.grid);
    ReadVector(near, n);
    // "4·Su" of the integer scales is taken as an integer product (wrapping, as the guest's
    // integer arithmetic does) converted once; the description does not say whether 4 and
    // Su meet as integers or on the x87. The two agree while |Su| stays below 2^29, a scale
    // no layer holds.
    const double u_factor = S32(4 * static_cast<uint32_t>(pass.u_scale)),
                 v_factor = S32(4 * static_cast<uint32_t>(pass.v_scale));
    for (uint32_t k = first; S32(k) < S32(Read32(records + kArrayCount)); ++k) {
        const uint32_t record = Read32(records + kArrayData) + kClipVertexBytes * k;
        float p[3];
        ReadVector(record + kClipPosition, p);
        double pa[3];
        for (uint32_t j = 0; j < 3; ++j) pa[j] = static_cast<double>(p[j]) - a[j];
        WriteF32(record + kClipU, static_cast<float>(u_factor * Dot(pa, ba) / Dot(ba, ba)));
        WriteF32(record + kClipV, static_cast<float>(v_factor * Dot(pa, da) / Dot(da, da)));
        // The near plane's signed value as the grid planes define it: (P.y ny + P.z nz) + P.x nx,
        // then minus d (the plane is a local of the routine; its f32 d is read back).
        double s = (static_cast<double>(p[1]) * n[1] + static_cast<double>(p[2]) * n[2]) + static_cast<double>(p[0]) * n[0] -
                   F32At(near + 12);
        if (s < F32At(kZeroF32)) s = -s;
        int32_t distance = S32(CallFtol(ctx, kNearValueReturn, crt_ftol, s));
        if (distance > kAlphaDistanceCap) distance = kAlphaDistanceCap;
        // The capped distance times 255 is an integer converted as a signed one (a distance
        // past 2^31, negative as a word, is not capped and wraps).
        const int32_t scaled = S32(static_cast<uint32_t>(distance) * kAlphaFull);
        const uint32_t alpha = CallFtol(ctx, kAlphaReturn, crt_ftol, static_cast<double>(scaled) * F32At(kAlphaScale));
        const uint32_t colour = record + kClipColour;
        Write8(colour, kGreyByte);
        Write8(colour + 1, kGreyByte);
        Write8(colour + 2, kGreyByte);
        Write8(colour + 3, alpha & 0xFF);
        YieldCheck(ctx);
    }
}

void RunNearPass(GuestContext* ctx, const NearPass& pass) {
    // The corner bytes are read as they stand: in pass 0 they are this sector's, in later
    // passes those of the sector classified last in pass 0 (index 0), as on the console.
    uint32_t beyond_near = kOutcodeNear;
    for (uint32_t c = 0; c < kCornerCount; ++c) beyond_near &= Read8(kCornerOutcodes + c);
    if (beyond_near != 0) return;
    const uint32_t outcodes = Local(ctx, kOutcodes), records = StreamRecords(pass.grid);
    for (uint32_t w = 0; w < kArrayBytes; w += 4) Write32(outcodes + w, 0);
    Write32(records + kArrayCount, 0);
    Write32(records + kArrayMax, 0);
    CallThiscall(ctx, kStreamEmptyReturn, dyn_array_realloc, records, kClipVertexBytes);
    const uint32_t stream = Read32(pass.grid + kGridStream);
    Write32(stream + kStreamRebuilds, Read32(stream + kStreamRebuilds) + 1);

    const uint32_t sector = pass.sector;
    const uint32_t last_column = Read32(sector + kSectorWidth) - 1;
    for (uint32_t r = Read32(sector + kSectorHeight) - 1; S32(r) >= 0; --r) {
        CallThiscall(ctx, kRowFirstReturn, height_grid_section_vertex_index, sector, last_column, r);
        uint32_t i = ctx->eax;
        CallThiscall(ctx, kRowNextReturn, height_grid_section_vertex_index, sector, last_column, r + 1);
        uint32_t j = ctx->eax;
        for (uint32_t column = last_column; S32(column) >= 0; --column, --i, --j) {
            const uint32_t corner[4] = {VertexOf(pass.grid, i), VertexOf(pass.grid, i + 1), VertexOf(pass.grid, j),
                                        VertexOf(pass.grid, j + 1)};  // A, B, C, D
            uint32_t code[4];
            for (uint32_t k = 0; k < 4; ++k) {
                PointOutcode(ctx, kCellOutcodeReturns[k], corner[k]);
                code[k] = Lo8(ctx->eax);
            }
            const uint32_t first = Read32(records + kArrayCount);
            constexpr uint32_t kTriangles[2][3] = {{0, 2, 3}, {0, 3, 1}};  // (A, C, D), (A, D, B)
            for (uint32_t tri = 0; tri < 2; ++tri) {
                const uint32_t* v = kTriangles[tri];
                if ((code[v[0]] & code[v[1]] & code[v[2]] & kTriangleDropBits) != 0) continue;
                const uint32_t corners[3] = {corner[v[0]], corner[v[1]], corner[v[2]]};
                const uint32_t codes[3] = {code[v[0]], code[v[1]], code[v[2]]};
                NearTriangle(ctx, pass, corners, codes, kTriangleReturns[tri]);
            }
            ShadeCellRecords(ctx, pass, first, corner[0], corner[1], corner[3]);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }

    const uint32_t count = Read32(outcodes + kArrayCount);
    if (count != 0) {
        const uint32_t near_record = Local(ctx, kNearPrep);
        Prepare(ctx, kNearPrepareReturn, pass.detail, near_record);
        RenderSlot(ctx, kStreamBindReturn, kRenderStreamSlot, Read32(pass.grid + kGridStream));
        RenderSlot(ctx, kTriangleListReturn, kRenderTriangleListSlot, 0u, near_record, kTriangleListFlags, 0u,
                   static_cast<uint32_t>(S32(count) / 3));
        ObjectSlot(ctx, kNearReleaseReturn, pass.detail, kTextureReleaseSlot, near_record);
    }
    CallThiscall(ctx, kOutcodesDestroyReturn, dyn_array_destroy_elem4_b, outcodes);
}

// ---- step 11: one sector in pass p ----
struct ActorTurn {
    uint32_t zone_actor, grid;
    bool stream_skip_logged;
};

void DrawSector(GuestContext* ctx, ActorTurn& turn, uint32_t sector, uint32_t p) {
    const uint32_t frame = ViewFrameArg(ctx), grid = turn.grid;
    if (p == 0) {
        Write32(sector + kSectorVisibility, 0);
        if (SectorVisible(ctx, turn.zone_actor, sector)) Write32(sector + kSectorVisibility, kSectorVisible);
    }
    if (S32(p) > S32(Read32(sector + kSectorTopLayer)) || Read32(sector + kSectorVisibility) == 0) return;
    const uint32_t sector_layer = Read32(sector + kSectorLayers) + kSectorLayerBytes * p;
    if (Read32(sector_layer + kSectorLayerPresent) == 0) return;
    if (Read32(kEditSwitch) != 0) CallThiscall(ctx, kFloatArrayReturn, float_array_process, sector, 0u);
    const uint32_t objects = Local(ctx, kSectorRecord);
    Write32(objects, Read32(sector + kSectorObjects));
    Write32(objects + 4, Read32(sector + kSectorObjects + 4));
    Write32(objects + 8, 0);
    Write32(objects + 12, 0);
    RenderSlot(ctx, kSectorObjectsReturn, kRenderSectorObjectsSlot, objects);

    NearPass near{grid, sector, 0, 1, 1};
    const uint32_t layer = LayerOf(grid, p);
    if (LayerUsable(layer) && Read32(sector_layer + kSectorLayerPrimitives) != 0) {
        RenderSlot(ctx, kIndexBindReturn, kRenderIndexSlot384, Read32(sector_layer + kSectorLayerIndexObject));
        IndexRange(sector_layer);
        near.detail = Read32(Read32(layer + kLayerTexture) + kTextureDetail);
        if (near.detail != 0) {
            near.u_scale = S32(CallFtol(ctx, kUScaleReturn, crt_ftol, F32At(layer + kLayerUScale)));
            near.v_scale = S32(CallFtol(ctx, kVScaleReturn, crt_ftol, F32At(layer + kLayerVScale)));
        }
        SetLayerFrame(ctx, grid, layer);
        const uint32_t stages = Local(ctx, kStageTable);
        Write32(stages, PrepA(ctx, p));
        Write32(stages + 4, PrepB(ctx, p));
        Write32(stages + 8, 0);
        Write32(stages + 12, 0);
        DrawSectorLayer(ctx, kLayerDrawReturn, stages, kDrawLayerFlags, sector_layer);
    }
    if (Read32(kEditSwitch) != 0 && (Read32(grid + kGridHighlightedLayers) & Shl<uint32_t>(1, p)) != 0) {
        RenderSlot(ctx, kHighlightClearReturn, kRenderStageTransformSlot, kStageZero, 0u, 0u, kNoPrepStage);
        const uint32_t stages = Local(ctx, kHighlightStages);
        Write32(stages, Local(ctx, kHighlightPrep));
        for (uint32_t w = 4; w < 16; w += 4) Write32(stages + w, 0);
        DrawSectorLayer(ctx, kHighlightDrawReturn, stages, kDrawHighlightFlags, sector_layer);
    }
    RenderSlot(ctx, kStageClearReturn, kRenderStageTransformSlot, kStageZero, 0u, 0u, kNoPrepStage);

    const uint32_t render = RenderOf(frame);
    if (Read32(render + kRenderAlternate) == 0 || MapView(frame) || near.detail == 0 ||
        Read32(render + kRenderNearPass) == 0)
        return;
    // A failed allocation of the stream object leaves G +2268 at 0, where the pass would empty
    // and grow an array at guest address 60 and bind object 0: it is skipped until the object
    // exists (the actor's next turn tries the allocation again).
    if (Read32(grid + kGridStream) == 0) {
        if (!turn.stream_skip_logged)
            LogLine("grid_surface_render: grid actor 0x%08x has no near-pass stream; its detail pass is skipped", grid);
        turn.stream_skip_logged = true;
        return;
    }
    RunNearPass(ctx, near);
}

// ---- step 13: the editing overlay ----
// A colour dword of the overlay: bytes 0-2 as given, byte 3 (which the overlay does not
// write) 0.
constexpr uint32_t OverlayColour(uint32_t b0, uint32_t b1, uint32_t b2) {
    return (b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16;
}

void MarkerAt(GuestContext* ctx, uint32_t return_address, uint32_t point, uint32_t colour) {
    ctx->esi = point;
    ctx->edi = ViewFrameArg(ctx);
    CallCdecl(ctx, return_address, point_marker_draw, colour);
}

void EditingOverlay(GuestContext* ctx, uint32_t grid) {
    const uint32_t frame = ViewFrameArg(ctx), edit = Local(ctx, kEditMarker);
    const double lift = F32At(kMarkerLift);
    Write32(edit, Read32(kEditPoint));
    Write32(edit + 4, Read32(kEditPoint + 4));
    WriteF32(edit + 8, static_cast<float>(F32At(kEditPoint + 8) + lift));
    MarkerAt(ctx, kEditMarkerReturn, edit, OverlayColour(0, 0, 255));

    const uint32_t state = Read32(kEditState);
    if (Read32(state + kEditStateMarkers) != 0) {
        for (uint32_t e = 0; S32(e) < S32(Read32(grid + kGridSelectedCount)); ++e) {
            const uint32_t selected = Read32(grid + kGridSelected) + kSelectedBytes * e;
            const uint32_t g = CallFtol(ctx, kWeightShadeReturn, crt_ftol, F32At(selected + kSelectedWeight) * F32At(kWeightShade));
            uint32_t colour = OverlayColour(g, g, g);
            CallThiscall(ctx, kVertexIndexReturn, pitch_row_address, grid, Read32(selected + kSelectedColumn),
                         Read32(selected + kSelectedRow));
            const uint32_t vertex = VertexOf(grid, ctx->eax), marker = Local(ctx, kVertexMarker);
            Write32(marker, Read32(vertex));
            Write32(marker + 4, Read32(vertex + 4));
            WriteF32(marker + 8, static_cast<float>(F32At(vertex + 8) + F32At(kMarkerLift)));
            if (ReadF32(marker) == ReadF32(edit) && ReadF32(marker + 4) == ReadF32(edit + 4)) {
                const uint32_t h =
                    CallFtol(ctx, kUnderPointReturn, crt_ftol, F32At(selected + kSelectedWeight) * F32At(kUnderPointShade));
                colour = OverlayColour(h, h, 255);
            }
            MarkerAt(ctx, kVertexMarkerReturn, marker, colour);
            YieldCheck(ctx);
        }
    }
    if (Read32(state + kEditStateCircles) != 0) {
        const uint32_t centre = OwnerOf(frame) + kOwnerEditCentre;
        if (Read32(state + kEditStateFirstCircle) != 0) {
            ctx->ecx = centre;
            CallCdecl(ctx, kFirstCircleReturn, surface_circle_draw, frame, grid, Read32(kEditFirstRadius),
                      OverlayColour(0, 255, 255));
        }
        ctx->ecx = centre;
        CallCdecl(ctx, kSecondCircleReturn, surface_circle_draw, frame, grid, Read32(kEditSecondRadius),
                  OverlayColour(0, 160, 160));
    }
}

// ---- steps 5-14: one grid actor's turn ----
void GridActorTurn(GuestContext* ctx, uint32_t zone_actor, uint32_t grid) {
    const uint32_t frame = ViewFrameArg(ctx), owner = OwnerOf(frame);
    ActorTurn turn{zone_actor, grid, false};
    ConvertAlphaMaps(ctx, grid);
    if (Read32(owner + kOwnerValueNotices) != 0) {
        const uint32_t record = Local(ctx, kValueRecord);
        Write32(record, kValueStackText);
        Write32(record + 8, grid);
        CallThiscall(ctx, kValuePushReturn, value_stack_push_notify, owner, record, kValueRecordSize);
    }
    if (Read32(grid + kGridStream) == 0) CreateStream(ctx, grid);
    const uint32_t passes = PrepareLayers(ctx, grid);
    if (HighlightOn(grid)) Prepare(ctx, kHighlightPrepareReturn, HighlightObject(grid), Local(ctx, kHighlightPrep));
    RenderSlot(ctx, kStagesOnReturn, kRenderStageTransformSlot, kStageAll, 0u, 0u, 0u);
    for (uint32_t p = 0; p < passes; ++p) {
        for (uint32_t s = Read32(grid + kGridSectorCount) - 1; S32(s) >= 0; --s) {
            DrawSector(ctx, turn, SectorOf(grid, s), p);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    RenderSlot(ctx, kStagesOffReturn, kRenderStageTransformSlot, kStageAll, 0u, 0u, kNoPrepStage);
    for (uint32_t s = Read32(grid + kGridSectorCount) - 1; S32(s) >= 0; --s) {
        Write32(SectorOf(grid, s) + kSectorVisibility, 0);
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; i < kGridLayerCount; ++i) {
        if (!LayerUsable(LayerOf(grid, i))) continue;
        ObjectSlot(ctx, kLayerReleaseReturn, Read32(MatA(ctx, i)), kTextureReleaseSlot, PrepA(ctx, i));
        ObjectSlot(ctx, kAlphaReleaseReturn, Read32(MatB(ctx, i)), kTextureReleaseSlot, PrepB(ctx, i));
        YieldCheck(ctx);
    }
    if (HighlightOn(grid))
        ObjectSlot(ctx, kHighlightReleaseReturn, HighlightObject(grid), kTextureReleaseSlot, Local(ctx, kHighlightPrep));
    if (Read32(kEditSwitch) != 0 && Read32(kEditMode) == kEditOverlayMode) EditingOverlay(ctx, grid);
    if (Read32(owner + kOwnerValueNotices) != 0)
        CallThiscall(ctx, kValuePopReturn, value_stack_pop_notify, owner, 0u);
}
}  // namespace
}  // namespace guest

// stdcall (ViewFrame), ret 4; ecx is not read: the grid surfaces of the zone the frame's +24
// names, every grid actor of its zone actor in index order (those whose +1080 is 0 passed
// over). Without a zone actor one line goes to the log and nothing is drawn. esi, edi and ebx
// are free for the calls that take their planes and points in them.
GUEST_FUNCTION(0x169690, grid_surface_render) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, kGridHandler);
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->eax = kGridLocals;
    Call(ctx, kProbeReturn, crt_chkstk);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
    SetTryState(ctx, 0);

    const uint32_t frame = ViewFrameArg(ctx);
    RenderSlot(ctx, kObjectFrameReturn, kRenderObjectFrameSlot, frame, kIdentityCoords);
    const uint32_t model = Read32(Read32(frame + kFrameLevel) + kLevelModel);
    const uint32_t zone_actor = Read32(model + kZoneActorRecords + kZoneActorRecordBytes * Read32(frame + kFrameZone));
    if (zone_actor == 0) {
        CallCdecl(ctx, kNoZoneLogReturn, output_device_logf, Read32(kLogDeviceGlobal), kNoZoneFormat);
    } else {
        ViewDistancePlanes(ctx, frame, zone_actor);
        for (uint32_t i = 0; S32(i) < S32(Read32(zone_actor + kZoneGridActorCount)); ++i) {
            const uint32_t grid = Read32(Read32(zone_actor + kZoneGridActors) + 4 * i);
            if (Read32(grid + kGridDrawn) != 0) GridActorTurn(ctx, zone_actor, grid);
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
