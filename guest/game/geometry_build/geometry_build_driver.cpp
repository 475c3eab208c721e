// The geometry build of a BSP model, its second half: the vertex emitter of one node's
// polygon (the vertices appended to the entry's vertex group, the surface's light map
// copied into the entry's atlas page), the per-zone emission of vertices, triangle fans and
// bounds, the light-map upload with the renderer waits, and bsp_model_build_buffers, the
// driver that runs every stage, releases the model's polygon data and logs the stage
// times. The stages without a guest address run in line in the driver, so their calls
// return inside it: the zone emission after the group objects' catch funclets (0x145936),
// the upload before its own funclets (0x14644e), the final wait and pass after the zone
// loop's (0x1464f7). Return addresses that the routines do not give are chosen in the
// order of their calls.
#include "guest/game/lighting/world_lighting.h"
#include "guest/engine/containers/common_sequences.h"
#include "platform/log.h"

GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x10a570, mem_stack_push_aligned);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);  // through MemStackPush
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x143040, dword_block_copy_magnified);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x10a2a0, pixel_max_colour_cache);
GUEST_EXTERN(0x144390, light_atlas_page_build);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0xe8da0, class_register_object56_d);
GUEST_EXTERN(0xe5dd0, class_link_object56_d);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x10bf70, class_register_object204);
GUEST_EXTERN(0x10a600, class_link_object204);
GUEST_EXTERN(0x10b240, object204_compress);
GUEST_EXTERN(0xf0b30, object204_checked_cast);
GUEST_EXTERN(0x11b7e0, physical_alloc_align16);
GUEST_EXTERN(0x4b040, sleep_seconds);
GUEST_EXTERN(0x63ee0, lazy_byte_array_destroy);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x1442e0, dyn_array_destroy_elem8_1442e0);
GUEST_EXTERN(0x1447b0, dyn_array_destroy_arrays);
GUEST_EXTERN(0xb1710, dyn_array_destroy_elem32_b1710);

namespace guest {
namespace lighting {
namespace geometry {
namespace {

// The device object (its address is the word here) and its slots around one node's light map.
constexpr uint32_t kDeviceObject = 0x29b060;
constexpr uint32_t kDeviceLightMapSlot = 4, kDeviceBeginSlot = 6, kDeviceEndSlot = 7;
// The texture object's slots: make ready (0, 0), fill a TextureInfo, release it.
constexpr uint32_t kTexturePrepareSlot = 31, kTextureInfoSlot = 22, kTextureReleaseSlot = 23;
constexpr uint32_t kTextureReplacement = 156;  // a texture that stands in for this one, or 0
constexpr uint32_t kLevelDefaultTexture = 1652;  // in the object the cast of the level gives

// BspModel fields of the emitter: the vector and base-point arrays.
constexpr uint32_t kModelVectors = 120, kModelBasePoints = 136;
// BspSurface fields beyond the first half's.
constexpr uint32_t kSurfaceBasePoint = 8, kSurfaceNormal = 12, kSurfaceUAxis = 16, kSurfaceVAxis = 20,
                   kSurfaceUPan = 32, kSurfaceVPan = 34;
constexpr uint32_t kPolygonRecordFlag = 0x200000;  // the node's polygon goes to the device too
constexpr uint32_t kNoLightMapFlags = 0x600091;    // surfaces whose entries take no atlas page

// TextureInfo.
constexpr uint32_t kInfoUPan = 20, kInfoVPan = 24, kInfoWord28 = 28, kInfoUScale = 40, kInfoVScale = 44,
                   kInfoWidth = 48, kInfoHeight = 52, kInfoAtlasU = 72, kInfoAtlasV = 76, kInfoAtlasUFactor = 80,
                   kInfoAtlasVFactor = 84, kInfoTexels = 96;
constexpr uint32_t kTexelsWidth = 4, kTexelsHeight = 8;  // of the texel-block record
// SurfaceVertex (44 bytes).
constexpr uint32_t kVertexBytes = 44, kVertexColour = 24, kVertexU = 28, kVertexV = 32, kVertexLightU = 36,
                   kVertexLightV = 40;
constexpr uint32_t kFlaggedColour = 0xFFAAAAAA, kPlainColour = 0xFFFFFFFF;
// The vertex emitter's constants in the image: the scale numerator, the light-map texel
// offset.
constexpr uint32_t kScaleNumerator = 0x22f1d4, kLightMapTexelOffset = 0x22f334;

// NodePolygonRecord (144 bytes) and its 32 vertex records (52 bytes each).
constexpr uint32_t kPolygonRecordBytes = 144, kPolygonVertexBytes = 52, kPolygonVertexSlots = 32;
constexpr uint32_t kPolygonNode = 4, kPolygonCount = 12, kPolygonVertices = 16;
constexpr uint32_t kPolygonVertexWord32 = 32, kPolygonVertexPoint = 36;
constexpr uint32_t kTooManyVerticesFormat = 0x25b178;

// The emitter's asserts.
constexpr uint32_t kEmitterFile = 0x25b1d4;
constexpr uint32_t kRefExpression = 0x25b1cc, kRecordExpression = 0x25b1c0, kTextureExpression = 0x246fbc;
constexpr uint32_t kRefLine = 267, kRecordLine = 268, kTextureLine = 288;

// bsp_node_build_vertices's frame: its words, the TextureInfo I, the texture frame F and the
// 108-byte block B handed to the device by value (B +0 a copy of F, +96 0, +100 the
// polygon record or 0, +104 the zone). It keeps clear of the catch and copy slots
// (ebp-0x2c, -0x60, -0x64, -0x68, -0x114).
constexpr uint32_t kEmitterHandler = 0x1a4fe0, kEmitterLocals = 0x178;
constexpr uint32_t kLightInfo = 0x1c, kLightResult = 0x20, kLightPair = 0x28;
constexpr uint32_t kFrameDotU = 0x44, kFrameDotV = 0x48;
constexpr uint32_t kInfo = 0xd0, kTexFrame = 0x100, kBlock = 0x184;
constexpr uint32_t kFrameBytes = 48, kBlockWords = 27, kBlockWord96 = 96, kBlockPolygon = 100, kBlockZone = 104;
constexpr uint32_t kShiftTarget = 8;  // a light map is magnified to at least 8 texels each way
constexpr uint32_t kOneImmediate = 0x3F800000;  // 1.0 f32, stored as an immediate

// The emission's box start and the entries' log lines.
constexpr uint32_t kBoxStart = 0x48800000, kBoxStartNegative = 0xC8800000;  // 262144.0, -262144.0
constexpr uint32_t kAtlasSwitch = 0x4753d8;
constexpr uint32_t kNoBatchFormat = 0x25b6d8, kNoIndicesFormat = 0x25b6b8;
constexpr uint32_t kNoVertices = 0xFFFFFFFF;  // what the emitter answers for a polygon it did not emit

// The upload: mode words, the stream object's holder, the texture class and its name, the
// renderer's slots and codes.
constexpr uint32_t kStreamOutMode = 0x477d74, kStreamInMode = 0x477d70, kStreamHolder = 0x2961a4, kStreamObject = 8;
constexpr uint32_t kStreamMoveSlot = 1;
constexpr uint32_t kTextureClass = 0x448fc0, kTextureNameText = 0x25b6ac, kCorePackageText = 0x230498;
constexpr uint32_t kTextureFormat = 40, kTextureFlags = 144, kTextureSource = 176, kSourceTexels = 36,
                   kTextureMips = 188;
constexpr uint32_t kTextureSizeSlot = 26, kTextureRefreshSlot = 8;
constexpr uint32_t kRawColourFormat = 5, kUploadedFlag = 0x80;
constexpr uint32_t kMipTexels = 0, kMipWidth = 4, kMipHeight = 8, kMipBuffer = 16, kMipBufferWords = 20, kMipBytes = 36;
constexpr uint32_t kMipBufferVtable = 0x23f0fc;
constexpr uint32_t kUploadSource = 4, kUploadSourceHigh = 8, kUploadFormat = 36, kUploadWidth = 48, kUploadHeight = 52,
                   kUploadLevels = 64, kUploadMip = 96;
constexpr uint32_t kPlainTexelsCode = 129, kStreamedTexelsCode = 161;
constexpr uint32_t kRendererUploadSlot = 57, kRendererReadySlot = 100, kRendererFlagsSlot = 62;
constexpr uint32_t kReadyQuery = 5445, kReadyWait = 2, kReadyDone = 0;
constexpr uint32_t kPollSleep = 0x3BA3D70A;       // 0.005 f32, pushed as an immediate
constexpr uint32_t kSleepsBeforeNotice = 2000;    // ten seconds of 5 ms sleeps

// The driver: its handler, the flag words, the log lines and the statistics.
constexpr uint32_t kDriverHandler = 0x1a509e;
constexpr uint32_t kBuildSwitchA = 0x4753cc, kBuildSwitchB = 0x4753d0;
constexpr uint32_t kBothFormat = 0x25bb40, kOnlyAFormat = 0x25baf8, kOnlyBFormat = 0x25bab0;
constexpr uint32_t kTexelBytesFormat = 0x25b3b8;
constexpr uint32_t kFinishSlot = 24;
constexpr uint32_t kFinishedState = 5;
struct StatisticsLine {
    uint32_t format, timer;
};
constexpr StatisticsLine kStatistics[] = {
    {0x25b630, kTotalSeconds},       {0x25b608, kAtlasSeconds},       {0x25b5d4, kVertexBuildSeconds},
    {0x25b5a0, kRecordSortSeconds},  {0x25b568, kBatchingSeconds},    {0x25b530, kGroupingSeconds},
    {0x25b4f8, kZoneSeconds},        {0x25b4b8, kIndexBuildSeconds},  {0x25b47c, kTextureUploadSeconds},
    {0x25b448, kRendererWaitSeconds}, {0x25b424, kGroupFinishSeconds}};

uint32_t Element(uint32_t array, uint32_t size, uint32_t i) { return Read32(array + kArrayData) + size * i; }
void ZeroWords(uint32_t address, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w) Write32(address + 4 * w, 0);
}
// The +4 word of pool entry p, and its point index.
uint32_t PoolWord(uint32_t model, uint32_t p) { return Read32(Element(model + kModelPool, kPoolVertexBytes, p) + kPoolWord); }
uint32_t PoolPoint(uint32_t model, uint32_t p) { return Read32(Element(model + kModelPool, kPoolVertexBytes, p)); }

template <class... A>
void Logf(GuestContext* ctx, uint32_t return_address, uint32_t device, uint32_t format, A... args) {
    CallCdecl(ctx, return_address, output_device_logf, Read32(device), format, static_cast<uint32_t>(args)...);
}

double Dot(uint32_t a, uint32_t b) {  // x, y, z
    return static_cast<double>(ReadF32(a)) * ReadF32(b) + static_cast<double>(ReadF32(a + 4)) * ReadF32(b + 4) +
           static_cast<double>(ReadF32(a + 8)) * ReadF32(b + 8);
}
double DotZyx(uint32_t a, uint32_t b) {
    return static_cast<double>(ReadF32(a + 8)) * ReadF32(b + 8) + static_cast<double>(ReadF32(a + 4)) * ReadF32(b + 4) +
           static_cast<double>(ReadF32(a)) * ReadF32(b);
}

// ---- bsp_node_build_vertices ----

// The return addresses of its calls.
constexpr uint32_t kRetTime = 0x14359a, kRetRefAssert = 0x1435c0, kRetRecordAssert = 0x1435e0,
                   kRetGrow = 0x143660, kRetPrepare = 0x1436a0, kRetCast = 0x1436c8, kRetTextureAssert = 0x1436e6,
                   kRetInfo = 0x143712, kRetRecordPush = 0x1437a0, kRetVertexChunk = 0x1437e2,
                   kRetTooMany = 0x14380a, kRetBegin = 0x14389a, kRetLightMap = 0x143972, kRetCopy = 0x143a5e,
                   kRetRelease = 0x143a80, kRetLightMax = 0x143b3a, kRetInfoMax = 0x143b9a,
                   kRetTextureRelease = 0x143e2c, kRetEnd = 0x143e36, kRetClock = 0x143e70;

uint32_t EmitterArg(GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }

// The node's first-run record for the device: taken once on the second stack with its 32
// vertex records, then filled with the node and its first run's points. A first run over 32
// vertices is reported and only its first 32 points are stored: the record has no room for
// more, and the game would write past it.
uint32_t FillPolygonRecord(GuestContext* ctx, uint32_t model, uint32_t record, uint32_t node) {
    if (Read32(kVertexScratch) == 0) {
        CallCdecl(ctx, kRetRecordPush, mem_stack_push_aligned, kGeometryMemStack, kPolygonRecordBytes, 8u);
        Write32(kVertexScratch, ctx->eax);
        for (uint32_t i = 0; i < kPolygonVertexSlots; ++i) {
            MemStackPush(ctx, kGeometryMemStack, kPolygonVertexBytes, 8, kRetVertexChunk);
            Write32(Read32(kVertexScratch) + kPolygonVertices + 4 * i, ctx->eax);
            YieldCheck(ctx);
        }
    }
    const uint32_t polygon = Read32(kVertexScratch);
    const uint32_t count = Read8(node + kNodeVertexCount);
    if (S32(count) > S32(kPolygonVertexSlots)) Logf(ctx, kRetTooMany, kErrorDevice, kTooManyVerticesFormat);
    Write32(polygon, 0);
    Write32(polygon + kPolygonNode, Read32(record + kNodeZoneNode));
    Write32(polygon + kPolygonCount, count);
    const uint32_t first = Read32(node + kNodeFirstVertex);
    for (uint32_t i = 0; S32(i) < S32(count) && i < kPolygonVertexSlots; ++i) {
        const uint32_t vertex = Read32(polygon + kPolygonVertices + 4 * i);
        Write32(vertex + kPolygonVertexWord32, 0);
        Write32(vertex + kPolygonVertexPoint, PoolPoint(model, first + i));
        YieldCheck(ctx);
    }
    return polygon;
}

// The smallest shift that makes a light-map side at least 8 texels; the side is positive.
uint32_t MagnifyShift(uint32_t side) {
    uint32_t s = 0;
    while (S32(Shl<uint32_t>(side, s)) < S32(kShiftTarget)) ++s;
    return s;
}
double Ratio(uint32_t a, uint32_t b) { return static_cast<double>(S32(a)) / static_cast<double>(S32(b)); }

// The surface's light map from the device, placed in the entry's atlas page: its offsets and
// factors within the page, and its texels copied there magnified. Inside a mark of the
// second stack.
void QueryLightMap(GuestContext* ctx, uint32_t model, uint32_t node, uint32_t record, uint32_t surface, uint32_t cursor) {
    const uint32_t saved_top = Read32(kGeometryMemStack + kStackTop);
    const uint32_t saved_chunk = Read32(kGeometryMemStack + kStackTopChunk);
    const uint32_t block = ctx->ebp - kBlock;
    Write32(ctx->ebp - kLightResult, 0);
    // (result word, model, B by value, node, B's frame, record, &L, the output pair, flags, 0)
    PushArgs(ctx, node, block, record, ctx->ebp - kLightInfo, ctx->ebp - kLightPair, Read32(surface + kSurfaceFlags), 0u);
    for (uint32_t w = kBlockWords; w-- > 0;) Push(ctx, Read32(block + 4 * w));
    PushArgs(ctx, ctx->ebp - kLightResult, model);
    ctx->ecx = Read32(kDeviceObject);
    Call(ctx, kRetLightMap, VirtualTarget(ctx->ecx, kDeviceLightMapSlot));

    // A light map or a page of no texels is not placed: the shift search would not end on
    // the one, and the copy would write past the other.
    const uint32_t light = Read32(ctx->ebp - kLightInfo);
    const uint32_t width = light != 0 ? Read32(light + kInfoWidth) : 0, height = light != 0 ? Read32(light + kInfoHeight) : 0;
    if (S32(width) > 0 && S32(height) > 0) {
        const uint32_t sx = MagnifyShift(width), sy = MagnifyShift(height);
        const uint32_t page = Element(model + kModelAtlasPages, kPageBytes, Read32(cursor + kEntryAtlasPage));
        const uint32_t slot = Element(model + kModelLightMapSlots, kSlotBytes, Read32(surface + kSurfaceLightMap));
        const uint32_t page_width = Read32(page + kPageWidth), page_height = Read32(page + kPageHeight);
        WriteF32(light + kInfoAtlasU, static_cast<float>(Ratio(Read32(slot + kSlotX), page_width - 1)));
        WriteF32(light + kInfoAtlasV, static_cast<float>(Ratio(Read32(slot + kSlotY), page_height - 1)));
        WriteF32(light + kInfoAtlasUFactor, static_cast<float>(Ratio(Shl<uint32_t>(width, sx), page_width - 1)));
        WriteF32(light + kInfoAtlasVFactor, static_cast<float>(Ratio(Shl<uint32_t>(height, sy), page_height - 1)));
        if (S32(page_width) > 0 && S32(page_height) > 0)
            CallCdecl(ctx, kRetCopy, dword_block_copy_magnified, Read32(page + kPageTexels), page_width,
                      Read32(Read32(light + kInfoTexels)), Read32(slot + kSlotX), Read32(slot + kSlotY), width, height);
    }
    if (saved_chunk != Read32(kGeometryMemStack + kStackTopChunk))
        CallThiscall(ctx, kRetRelease, mem_stack_release_to, kGeometryMemStack, saved_chunk);
    Write32(kGeometryMemStack + kStackTop, saved_top);
}

// K / (the texel block's side, unsigned, times the info's scale).
double CoordinateScale(uint32_t info, uint32_t side, uint32_t scale) {
    return ReadF32(kScaleNumerator) / (UnsignedToDouble(Read32(Read32(info + kInfoTexels) + side)) * ReadF32(info + scale));
}

}  // namespace
}  // namespace geometry
}  // namespace lighting
}  // namespace guest

// stdcall (renderer, level, model, vertex-group object, NodeZoneRef, zone entry), ret 24:
// eax = the index of the first vertex appended to the group for the node of the ref's
// record. Its polygon's runs become SurfaceVertex records with the surface's texture
// coordinates and, when the device gives a light map and the entry has an atlas page, the
// light map's coordinates in that page, into which its texels are copied. The time taken
// goes to vertex_build_seconds.
GUEST_FUNCTION(0x143570, bsp_node_build_vertices) {
    using namespace guest::lighting;
    using namespace guest::lighting::geometry;
    GuardFrameEnter(ctx, kEmitterHandler, kEmitterLocals);
    SetTryState(ctx, 0);
    Call(ctx, kRetTime, time_seconds);
    WriteF64(kVertexBuildSeconds, ReadF64(kVertexBuildSeconds) - FpuPop(ctx));
    const uint32_t level = EmitterArg(ctx, 1), model = EmitterArg(ctx, 2), group = EmitterArg(ctx, 3),
                   ref = EmitterArg(ctx, 4), cursor = EmitterArg(ctx, 5);
    if (ref == 0) CallCdecl(ctx, kRetRefAssert, guest_assert_fail, kRefExpression, kEmitterFile, kRefLine);
    const uint32_t record = Read32(ref + kRefRecord);
    if (record == 0) CallCdecl(ctx, kRetRecordAssert, guest_assert_fail, kRecordExpression, kEmitterFile, kRecordLine);

    // The node's vertices: its first run and every run linked after it.
    const uint32_t node = Element(model + kModelNodes, kNodeBytes, Read32(record + kNodeZoneNode));
    uint32_t n = Read8(node + kNodeVertexCount);
    for (uint32_t r = Read32(node + kNodeFirstVertex); S32(PoolWord(model, r + 1)) > 0; r = PoolWord(model, r + 1)) {
        n += PoolWord(model, r + 2);
        YieldCheck(ctx);
    }
    DynArrayGrowIndex(ctx, group + kGroupVertices, n, kVertexBytes, kRetGrow, dyn_array_realloc);
    const uint32_t first = ctx->eax;

    // The texture: the material's (or its stand-in), else the level's default.
    const uint32_t surface = Element(model + kModelSurfaces, kSurfaceBytes, Read32(record + kNodeZoneSurface));
    const uint32_t material = Read32(surface + kSurfaceMaterial);
    uint32_t texture = 0;
    if (material != 0) {
        CallThiscall(ctx, kRetPrepare, VirtualTarget(material, kTexturePrepareSlot), material, 0u, 0u);
        texture = Read32(material + kTextureReplacement) != 0 ? Read32(material + kTextureReplacement) : material;
    } else {
        CallThiscall(ctx, kRetCast, checked_member_cast, level);
        texture = Read32(ctx->eax + kLevelDefaultTexture);
    }
    if (texture == 0) {
        CallCdecl(ctx, kRetTextureAssert, guest_assert_fail, kTextureExpression, kEmitterFile, kTextureLine);
        // Should the report return, the texture's size would be asked of a texture at address
        // 0, through a virtual table read from there.
        FailGuestState(ctx, 0x143570, "bsp_node_build_vertices: the surface has no texture");
    }
    const uint32_t info = ctx->ebp - kInfo;
    CallThiscall(ctx, kRetInfo, VirtualTarget(texture, kTextureInfoSlot), texture, info, 0u, 0u, 0xFFFFFFFFu,
                 EmitterArg(ctx, 0));
    WriteF32(info + kInfoUPan, static_cast<float>(-static_cast<int32_t>(Sx16(Read16(surface + kSurfaceUPan)))));
    WriteF32(info + kInfoVPan, static_cast<float>(-static_cast<int32_t>(Sx16(Read16(surface + kSurfaceVPan)))));
    Write32(info + kInfoWord28, 0);
    Write32(info + kInfoAtlasU, 0);  // 0.0
    Write32(info + kInfoAtlasV, 0);
    Write32(info + kInfoAtlasUFactor, kOneImmediate);
    Write32(info + kInfoAtlasVFactor, kOneImmediate);

    // The texture frame F, and the block B that starts with a copy of it.
    const uint32_t frame = ctx->ebp - kTexFrame, block = ctx->ebp - kBlock;
    CopyWords(frame, Element(model + kModelBasePoints, 12, Read32(surface + kSurfaceBasePoint)), 3);
    CopyWords(frame + 12, Element(model + kModelVectors, 12, Read32(surface + kSurfaceUAxis)), 3);
    CopyWords(frame + 24, Element(model + kModelVectors, 12, Read32(surface + kSurfaceVAxis)), 3);
    CopyWords(frame + 36, Element(model + kModelVectors, 12, Read32(surface + kSurfaceNormal)), 3);
    CopyWords(block, frame, kFrameBytes / 4);
    Write32(block + kBlockWord96, 0);
    Write32(block + kBlockZone, Read32(record + kNodeZoneZone));
    const bool flagged = (Read32(surface + kSurfaceFlags) & kPolygonRecordFlag) != 0;
    Write32(block + kBlockPolygon, 0);
    if (flagged) {
        SetTryState(ctx, 1);
        const uint32_t polygon = FillPolygonRecord(ctx, model, record, node);
        Write32(block + kBlockPolygon, polygon);
    }

    SetTryState(ctx, 3);
    CallThiscall(ctx, kRetBegin, VirtualTarget(Read32(kDeviceObject), kDeviceBeginSlot), Read32(kDeviceObject));
    Write32(ctx->ebp - kLightInfo, 0);
    if (Read32(cursor + kEntryAtlasPage) != 0xFFFFFFFF &&
        (flagged || Read32(surface + kSurfaceLightMap) != 0xFFFFFFFF) && Read32(model + kModelLightMapCount) != 0)
        QueryLightMap(ctx, model, node, record, surface, cursor);

    SetTryState(ctx, 0);
    // tree-check f32-store-reloaded: OU = F.origin · F.X axis and OV = F.origin · F.Y axis, each summed z, y, x and stored as f32
    WriteF32(ctx->ebp - kFrameDotU, static_cast<float>(DotZyx(frame, frame + 12)));
    // tree-check f32-store-reloaded: OU = F.origin · F.X axis and OV = F.origin · F.Y axis, each summed z, y, x and stored as f32
    WriteF32(ctx->ebp - kFrameDotV, static_cast<float>(DotZyx(frame, frame + 24)));
    const double origin_u = ReadF32(ctx->ebp - kFrameDotU), origin_v = ReadF32(ctx->ebp - kFrameDotV);
    const uint32_t light = Read32(ctx->ebp - kLightInfo);
    double light_u_scale = 0, light_v_scale = 0;
    if (light != 0) {
        light_u_scale = CoordinateScale(light, kTexelsWidth, kInfoUScale);
        light_v_scale = CoordinateScale(light, kTexelsHeight, kInfoVScale);
        CallThiscall(ctx, kRetLightMax, pixel_max_colour_cache, light);
    }
    const double u_scale = CoordinateScale(info, kTexelsWidth, kInfoUScale);
    const double v_scale = CoordinateScale(info, kTexelsHeight, kInfoVScale);
    CallThiscall(ctx, kRetInfoMax, pixel_max_colour_cache, info);

    // Every run's vertices. The game follows a link below -1 as a run; the emission stops at
    // any link of 0 or less, as the count did, so that it writes only the vertices appended.
    SetTryState(ctx, 5);
    const uint32_t colour = flagged ? kFlaggedColour : kPlainColour;
    const double texel_offset = ReadF32(kLightMapTexelOffset);
    uint32_t k = first, r = Read32(node + kNodeFirstVertex), m = Read8(node + kNodeVertexCount);
    while (r != 0xFFFFFFFF) {
        for (uint32_t j = 0; S32(j) < S32(m); ++j) {
            const uint32_t point = Element(model + kModelPoints, 12, PoolPoint(model, r + j));
            const uint32_t vertex = Element(group + kGroupVertices, kVertexBytes, k + j);
            Write32(vertex + kVertexColour, colour);
            CopyWords(vertex, point, 3);
            const double du = Dot(point, frame + 12) - origin_u, dv = Dot(point, frame + 24) - origin_v;
            WriteF32(vertex + kVertexU, static_cast<float>((du - ReadF32(info + kInfoUPan)) * u_scale));
            WriteF32(vertex + kVertexV, static_cast<float>((dv - ReadF32(info + kInfoVPan)) * v_scale));
            if (light != 0) {
                // tree-check f32-rounding-unstored: the light-map formula uses du rounded to f32
                const double du_stored = static_cast<float>(du);
                WriteF32(vertex + kVertexLightU,
                         static_cast<float>(((du_stored - ReadF32(light + kInfoUPan)) + ReadF32(light + kInfoUScale) * texel_offset) *
                                                ReadF32(light + kInfoAtlasUFactor) * light_u_scale +
                                            ReadF32(light + kInfoAtlasU)));
                WriteF32(vertex + kVertexLightV,
                         static_cast<float>(((dv - ReadF32(light + kInfoVPan)) + ReadF32(light + kInfoVScale) * texel_offset) *
                                                ReadF32(light + kInfoAtlasVFactor) * light_v_scale +
                                            ReadF32(light + kInfoAtlasV)));
            }
            YieldCheck(ctx);
        }
        k += m;
        const uint32_t link = PoolWord(model, r + 1);
        if (S32(link) > 0) {
            m = PoolWord(model, r + 2);
            r = link;
        } else {
            r = 0xFFFFFFFF;
        }
        YieldCheck(ctx);
    }

    SetTryState(ctx, 0);
    CallThiscall(ctx, kRetTextureRelease, VirtualTarget(texture, kTextureReleaseSlot), texture, info);
    CallThiscall(ctx, kRetEnd, VirtualTarget(Read32(kDeviceObject), kDeviceEndSlot), Read32(kDeviceObject));
    const double now = build_clock_now(ctx, kRetClock);
    WriteF64(kVertexBuildSeconds, ReadF64(kVertexBuildSeconds) + now);
    ctx->eax = first;
    GuardFrameLeave(ctx);
    return Ret(ctx, 24);
}

// ---- the zone emission and the upload ----

namespace guest {
namespace lighting {
namespace geometry {
namespace {

constexpr uint32_t kRetZoneStart = 0x145968, kRetIndexAsk = 0x1459b0, kRetIndexRegister = 0x1459d8,
                   kRetIndexLink = 0x1459e3, kRetIndexAllocate = 0x145a03, kRetIndexConstruct = 0x145a18,
                   kRetNoBatch = 0x145a80, kRetAtlasStart = 0x145a9c, kRetAtlas = 0x145ad0, kRetAtlasStop = 0x145ae8,
                   kRetIndexStart = 0x145b00, kRetEmit = 0x145b5a, kRetIndexGrow = 0x145bf0, kRetBox = 0x145c70,
                   kRetIndexStop = 0x145cf0, kRetRangeStart = 0x145d08, kRetNoIndices = 0x145d30,
                   kRetRangeStop = 0x145dc0, kRetZoneStop = 0x145e40;

constexpr RendererObjectSite kIndexObjectSite{kRendererIndexSlot, kIndexClass, kIndexVtable, class_register_object56_d,
                                              class_link_object56_d, kRetIndexAsk, kRetIndexRegister, kRetIndexLink,
                                              kRetIndexAllocate, kRetIndexConstruct};

// The batch whose entry is entry k of zone z, or -1.
uint32_t EntryBatch(const BuildState& state, uint32_t z, uint32_t k) {
    for (uint32_t j = 0; S32(j) < S32(Read32(state.batches + kArrayCount)); ++j) {
        const uint32_t pair = Element(state.batch_zone_index, 8, j);
        if (Read32(pair) == z && Read32(pair + 4) == k) return j;
    }
    return 0xFFFFFFFF;
}

// The triangle fans of one ref's polygon chain from the group vertex `base` on, with the
// zone's box grown by their vertices.
void EmitFans(GuestContext* ctx, uint32_t model, uint32_t zone_record, uint32_t entry, uint32_t node, uint32_t base) {
    const uint32_t indices = Read32(entry + kEntryIndexObject) + kIndexList;
    uint32_t p = Read32(node + kNodeFirstVertex), n = Read8(node + kNodeVertexCount);
    while (p != 0xFFFFFFFF) {
        if (S32(n) > 2) {
            DynArrayGrowIndex(ctx, indices, 3 * (n - 2), 2, kRetIndexGrow, dyn_array_realloc);
            const uint32_t old = ctx->eax;
            for (uint32_t t = 0; t < n - 2; ++t) {
                const uint32_t at = Element(indices, 2, old + 3 * t);
                Write16(at, base);
                Write16(at + 2, base + t + 1);
                Write16(at + 4, base + t + 2);
                YieldCheck(ctx);
            }
            for (uint32_t u = 0; u < n; ++u) {
                CallThiscall(ctx, kRetBox, box_add_point, zone_record + kZoneBox,
                             Element(model + kModelPoints, 12, PoolPoint(model, p + u)));
                YieldCheck(ctx);
            }
            Write16(entry + kBatchSpecialCount, Read16(entry + kBatchSpecialCount) + n - 2);
        }
        base += n;
        const uint32_t q = PoolWord(model, p + 1);
        if (S32(q) > 0) {
            n = PoolWord(model, p + 2);
            p = q;
        } else {
            p = 0xFFFFFFFF;
        }
        YieldCheck(ctx);
    }
}

// The lowest and highest index of the entry's list; an empty list is reported and keeps the
// range words it has, as it has no first index.
void IndexRange(GuestContext* ctx, uint32_t entry) {
    const uint32_t indices = Read32(entry + kEntryIndexObject) + kIndexList;
    const uint32_t count = Read32(indices + kArrayCount);
    if (count == 0) {
        Logf(ctx, kRetNoIndices, kErrorDevice, kNoIndicesFormat);
        return;
    }
    Write16(entry + kEntryLowIndex, Read16(Element(indices, 2, 0)));
    Write16(entry + kEntryHighIndex, Read16(Element(indices, 2, 0)));
    for (uint32_t i = 1; S32(i) < S32(count); ++i) {
        const uint32_t index = Read16(Element(indices, 2, i));
        if (index < Read16(entry + kEntryLowIndex)) Write16(entry + kEntryLowIndex, index);
        if (index > Read16(entry + kEntryHighIndex)) Write16(entry + kEntryHighIndex, index);
        YieldCheck(ctx);
    }
}

// One entry of zone z. An entry that has no vertex group or index object (an allocation
// failed) or no batch is left undrawn: no atlas page, emission, range or upload, its two
// counts 0 (the game would write through address 0, or read a list that does not exist).
// One passed over for its group is asked for no index object and gets none (+28 0): the
// entry's append left that word unset.
void EmitEntry(GuestContext* ctx, uint32_t builder, uint32_t renderer, uint32_t level, uint32_t model, uint32_t z,
               uint32_t k, const BuildState& state) {
    const uint32_t zone_record = Element(model + kModelZoneRecords, kZoneRecordBytes, z);
    const uint32_t entry = Element(zone_record + kZoneEntries, kBatchBytes, k);
    const auto undrawn = [entry] {
        Write32(entry + kEntryAtlasPage, 0xFFFFFFFF);
        Write16(entry + kBatchSpecialCount, 0);
        Write16(entry + kBatchNormalCount, 0);
    };
    const uint32_t group = Read32(Element(model + kModelGroups, 4, Read32(entry + kEntryGroup)));
    if (group == 0) {
        Write32(entry + kEntryIndexObject, 0);
        return undrawn();
    }
    Write16(entry + kBatchNormalCount, Read32(group + kGroupVertices + kArrayCount));
    Write16(entry + kBatchSpecialCount, 0);

    const bool made = RendererObjectOrNew(ctx, renderer, model, kIndexObjectSite);
    const uint32_t indices = ctx->eax;
    if (made && indices != 0) ZeroWords(indices + kIndexList, 3);
    Write32(entry + kEntryIndexObject, indices);
    if (indices == 0) return undrawn();
    Write32(indices + kIndexUseCount, Read32(indices + kIndexUseCount) + 1);

    const uint32_t j = EntryBatch(state, z, k);
    if (j == 0xFFFFFFFF) {
        Logf(ctx, kRetNoBatch, kErrorDevice, kNoBatchFormat);
        return undrawn();
    }
    const uint32_t list = Element(state.batch_lists, kArrayBytes, j);
    const uint32_t refs = Read32(state.refs);

    StageStart(ctx, kAtlasSeconds, kRetAtlasStart);
    Write32(entry + kEntryAtlasPage, 0xFFFFFFFF);
    if (Read32(kAtlasSwitch) != 0 && (Read32(entry + kBatchFlags) & kNoLightMapFlags) == 0)
        CallCdecl(ctx, kRetAtlas, light_atlas_page_build, model, refs, entry, list);
    StageStop(ctx, kAtlasSeconds, kRetAtlasStop);

    StageStart(ctx, kIndexBuildSeconds, kRetIndexStart);
    for (uint32_t m = 0; S32(m) < S32(Read32(list + kArrayCount)); ++m) {
        const uint32_t ref = refs + kRefBytes * Read32(Element(list, 4, m));
        CallThiscall(ctx, kRetEmit, bsp_node_build_vertices, builder, renderer, level, model, group, ref, entry);
        const uint32_t base = ctx->eax;
        if (base != kNoVertices) {
            const uint32_t node = Element(model + kModelNodes, kNodeBytes, Read32(Read32(ref + kRefRecord) + kNodeZoneNode));
            EmitFans(ctx, model, zone_record, entry, node, base);
        }
        YieldCheck(ctx);
    }
    StageStop(ctx, kIndexBuildSeconds, kRetIndexStop);

    StageStart(ctx, kIndexRangeSeconds, kRetRangeStart);
    IndexRange(ctx, entry);
    StageStop(ctx, kIndexRangeSeconds, kRetRangeStop);
    Write16(entry + kBatchNormalCount, 0);
    if (Read32(entry + kEntryAtlasPage) != 0xFFFFFFFF) upload_entry_texture(ctx, builder, renderer, model, entry);
}

// The returns of one renderer wait's calls.
struct WaitReturns {
    uint32_t poll, sleep;
};
constexpr WaitReturns kUploadWait{0x146250, 0x14626c};

// One poll of the renderer's slot 100, its (5445, 2) pushed and ecx = the renderer, edx =
// its vtable: true when it answers non-zero, else the 5 ms sleep. `sleeps` so far: nothing
// ends the wait but the renderer, and a wait of ten seconds is noted once on the host's log.
bool PollRendererOnce(GuestContext* ctx, const WaitReturns& returns, uint32_t sleeps) {
    Call(ctx, returns.poll, Read32(ctx->edx + 4 * kRendererReadySlot));
    if (ctx->eax != 0) return true;
    if (sleeps == kSleepsBeforeNotice)
        LogLine("bsp_model_build_buffers: the renderer has not been ready for ten seconds; still waiting");
    CallCdecl(ctx, returns.sleep, sleep_seconds, kPollSleep);
    return false;
}
// Polls until the renderer is ready, `sleeps` of the wait already taken.
void RendererWaitReady(GuestContext* ctx, uint32_t renderer, const WaitReturns& returns, uint32_t sleeps = 0) {
    for (;; ++sleeps) {
        PushArgs(ctx, kReadyQuery, kReadyWait);
        ctx->ecx = renderer;
        ctx->edx = Read32(renderer);
        if (PollRendererOnce(ctx, returns, sleeps)) return;
        YieldCheck(ctx);
    }
}

// The stream object: the word +8 of the object at 0x2961a4.
uint32_t StreamObject() { return Read32(Read32(kStreamHolder) + kStreamObject); }
void StreamBytes(GuestContext* ctx, uint32_t from, uint32_t count, uint32_t return_address) {
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        const uint32_t stream = StreamObject();
        CallThiscall(ctx, return_address, VirtualTarget(stream, kStreamMoveSlot), stream, from + i, 1u);
        YieldCheck(ctx);
    }
}

// A texture object made of the page's texels, compressed, and its first mip's bytes
// streamed out.
void StreamOutCompressed(GuestContext* ctx, uint32_t builder, uint32_t mip, uint32_t width, uint32_t height) {
    if (Read32(kTextureClass) == 0) {
        CallCdecl(ctx, 0x14609a, class_register_object204, kCorePackageText);
        Write32(kTextureClass, ctx->eax);
        Call(ctx, 0x1460a5, class_link_object204);
    }
    const uint32_t name = ctx->ebp - kFrameTextureName;
    CallThiscall(ctx, 0x1460c8, name_find_or_add, name, kTextureNameText, 1u);
    CallCdecl(ctx, 0x1460e6, object_construct, Read32(kTextureClass), builder, Read32(name), 0u, 0u,
              Read32(kErrorDevice));
    CallCdecl(ctx, 0x1460f0, object204_checked_cast, ctx->eax);
    const uint32_t texture = ctx->eax;
    Write8(texture + kTextureFormat, kRawColourFormat);
    CallThiscall(ctx, 0x146110, VirtualTarget(texture, kTextureSizeSlot), texture, width, height);
    CallThiscall(ctx, 0x146118, VirtualTarget(texture, kTextureRefreshSlot), texture);
    Write32(texture + kTextureFlags, Read32(texture + kTextureFlags) | kUploadedFlag);
    CopyWords(Read32(Read32(texture + kTextureSource) + kSourceTexels), Read32(mip + kMipTexels), width * height);
    CallThiscall(ctx, 0x146160, object204_compress, texture, 3u, 1u);
    if (StreamObject() != 0) {
        const uint32_t first_mip = Read32(texture + kTextureMips + kArrayData);
        StreamBytes(ctx, Read32(first_mip + kMipBytes + kArrayData), Read32(first_mip + kMipBytes + kArrayCount),
                    0x146198);
    }
}

}  // namespace

void emit_zone_entries(GuestContext* ctx, uint32_t builder, uint32_t renderer, uint32_t level, uint32_t model,
                       uint32_t z, const BuildState& state) {
    StageStart(ctx, kZoneSeconds, kRetZoneStart);
    const uint32_t box = Element(model + kModelZoneRecords, kZoneRecordBytes, z) + kZoneBox;
    for (uint32_t w = 0; w < 3; ++w) {
        Write32(box + 4 * w, kBoxStart);
        Write32(box + 12 + 4 * w, kBoxStartNegative);
    }
    const uint32_t entries = Element(model + kModelZoneRecords, kZoneRecordBytes, z) + kZoneEntries;
    for (uint32_t k = 0; S32(k) < S32(Read32(entries + kArrayCount)); ++k) {
        EmitEntry(ctx, builder, renderer, level, model, z, k, state);
        YieldCheck(ctx);
    }
    StageStop(ctx, kZoneSeconds, kRetZoneStop);
}

void upload_entry_texture(GuestContext* ctx, uint32_t builder, uint32_t renderer, uint32_t model, uint32_t entry) {
    const uint32_t outer_state = Read32(ctx->ebp - 4);
    SetTryState(ctx, kUploadTryState);
    StageStart(ctx, kTextureUploadSeconds, 0x146010);
    const uint32_t page = Element(model + kModelAtlasPages, kPageBytes, Read32(entry + kEntryAtlasPage));
    const uint32_t mip = ctx->ebp - kFrameMipRecord, upload = ctx->ebp - kFrameUploadDescriptor;
    const uint32_t width = Read32(page + kPageWidth), height = Read32(page + kPageHeight);
    ZeroWords(mip + kMipBytes, 3);
    CallThiscall(ctx, 0x146040, dyn_array_realloc, mip + kMipBytes, 1u);
    ZeroWords(mip + kMipBufferWords, 4);
    Write32(mip + kMipBuffer, kMipBufferVtable);
    Write32(mip + kMipTexels, Read32(page + kPageTexels));
    Write32(mip + kMipWidth, width);
    Write32(mip + kMipHeight, height);
    Write32(upload, 0);
    Write32(upload + kUploadSource, Read32(page + kPageIdLow));
    Write32(upload + kUploadSourceHigh, Read32(page + kPageIdHigh));
    Write32(upload + kUploadFormat, kPlainTexelsCode);
    Write32(upload + kUploadWidth, width);
    Write32(upload + kUploadHeight, height);
    Write32(upload + kUploadLevels, 1);
    Write32(upload + kUploadMip, mip);

    if (Read32(kStreamOutMode) != 0) {
        StreamOutCompressed(ctx, builder, mip, width, height);
    } else if (Read32(kStreamInMode) != 0 && StreamObject() != 0) {
        const uint32_t size = static_cast<uint32_t>(S32(width * height) / 2);
        CallCdecl(ctx, 0x1461d6, physical_alloc_align16, size);
        const uint32_t texels = ctx->eax;
        StreamBytes(ctx, texels, size, 0x14620a);
        Write32(mip + kMipTexels, texels);
        Write32(upload + kUploadFormat, kStreamedTexelsCode);
    }

    RendererWaitReady(ctx, renderer, kUploadWait);
    CallThiscall(ctx, 0x146290, VirtualTarget(renderer, kRendererUploadSlot), renderer, upload, 0u);
    CallThiscall(ctx, 0x1462a8, VirtualTarget(renderer, kRendererReadySlot), renderer, kReadyQuery, kReadyDone);
    Write32(page + kPageTexels, 0);
    CallThiscall(ctx, 0x1462c4, lazy_byte_array_destroy, mip + kMipBuffer);
    StageStop(ctx, kTextureUploadSeconds, 0x1462e0);
    SetTryState(ctx, S32(outer_state));
}

// ---- bsp_model_build_buffers ----

namespace {

constexpr WaitReturns kFinalWait{0x146576, 0x146590};

// The returns of the driver's calls outside the stages.
struct ExitReturns {
    uint32_t clock, sums, pairs, lists, batches;
};
constexpr ExitReturns kEarlyExit{0x144884, 0x144892, 0x14489a, 0x1448a2, 0x1448aa};
constexpr ExitReturns kEndExit{0x146740, 0x146990, 0x14699c, 0x1469a8, 0x1469b4};

BuildState FrameState(GuestContext* ctx) {
    const uint32_t f = ctx->ebp;
    return {f - kFrameRefs, f - kFrameRefCount, f - kFrameZoneCount, f - kFrameBatches, f - kFrameBatchLists,
            f - kFrameBatchZoneIndex, f - kFrameGroupSums, f - kFrameGroupCount};
}
uint32_t DriverArg(GuestContext* ctx, uint32_t i) { return Read32(ctx->ebp + 8 + 4 * i); }

// The local arrays destroyed: the group sums, the batch pairs, the batch index lists with
// their inner lists, the batches.
void DestroyLocalArrays(GuestContext* ctx, const ExitReturns& returns) {
    const BuildState state = FrameState(ctx);
    CallThiscall(ctx, returns.sums, dyn_array_destroy_elem4_b, state.group_sums);
    CallThiscall(ctx, returns.pairs, dyn_array_destroy_elem8_1442e0, state.batch_zone_index);
    CallThiscall(ctx, returns.lists, dyn_array_destroy_arrays, state.batch_lists);
    CallThiscall(ctx, returns.batches, dyn_array_destroy_elem32_b1710, state.batches);
}

// The groups with vertices handed over (slot 24 with the group itself), their vertex arrays
// emptied, used once more and in state 5. A group without an object (its allocation failed)
// is passed over.
void FinishVertexGroups(GuestContext* ctx, uint32_t model, uint32_t group_count) {
    for (uint32_t g = 0; S32(g) < S32(group_count); ++g) {
        const uint32_t group = Read32(Element(model + kModelGroups, 4, g));
        if (group != 0 && S32(Read32(group + kGroupVertices + kArrayCount)) > 0) {
            CallThiscall(ctx, 0x1465f0, VirtualTarget(group, kFinishSlot), group, group);
            Write32(group + kGroupVertices + kArrayCount, 0);
            Write32(group + kGroupVertices + kArrayMax, 0);
            CallThiscall(ctx, 0x146618, dyn_array_realloc, group + kGroupVertices, kVertexBytes);
            Write32(group + kGroupUseCount, Read32(group + kGroupUseCount) + 1);
            Write8(group + kGroupState, kFinishedState);
        }
        YieldCheck(ctx);
    }
}

void EmptyArray(GuestContext* ctx, uint32_t array, uint32_t size, uint32_t return_address) {
    Write32(array + kArrayCount, 0);
    Write32(array + kArrayMax, 0);
    CallThiscall(ctx, return_address, dyn_array_realloc, array, size);
}

// Entries: 0 the routine; 1 (0x1448fe) after the first log line; 2 (0x144961) at the record
// stage; 3 (0x146570) at the final wait's poll call, ecx = the renderer, edx = its vtable,
// (5445, 2) pushed. Each runs on the routine's frame, its try state the body's.
void BuildBuffersBody(GuestContext* ctx, int entry) {
    uint32_t allow_a = 0, allow_b = 0, format = 0;
    if (entry == 1) goto after_first_line;
    if (entry == 2) goto record_stage;
    if (entry == 3) goto final_wait_call;

    GuardFrameEnter(ctx, kDriverHandler, kDriverLocals);
    for (int32_t s = kOutermostTryState; s <= kBodyTryState; ++s) SetTryState(ctx, s);
    Write32(ctx->ebp - kFrameBuilder, ctx->ecx);
    ZeroWords(ctx->ebp - kFrameBatches, 3);
    ZeroWords(ctx->ebp - kFrameBatchLists, 3);
    ZeroWords(ctx->ebp - kFrameBatchZoneIndex, 3);
    ZeroWords(ctx->ebp - kFrameGroupSums, 3);
    Call(ctx, 0x144850, time_seconds);
    WriteF64(kTotalSeconds, ReadF64(kTotalSeconds) - FpuPop(ctx));

    // The entry check: a renderer answering 0 to slot 62 turns the second switch off.
    CallThiscall(ctx, 0x144868, VirtualTarget(DriverArg(ctx, 0), kRendererFlagsSlot), DriverArg(ctx, 0));
    if (ctx->eax == 0) Write32(kBuildSwitchB, 0);
    allow_a = Read32(kBuildSwitchA);
    allow_b = ctx->eax == 0 ? 0 : Read32(kBuildSwitchB);
    if (allow_a == 0 && allow_b == 0) goto early_exit;
    format = allow_a != 0 && allow_b != 0 ? kBothFormat : allow_a != 0 ? kOnlyAFormat : kOnlyBFormat;
    CallThiscall(ctx, 0x1448d0, object_path_name, DriverArg(ctx, 2), 0u, 0u);
    Logf(ctx, 0x1448f8, kLogDevice, format, ctx->eax);

after_first_line:
    // A model built before has its vertex pool and points emptied while its nodes still
    // refer to them: it is not built again.
    if (Read32(DriverArg(ctx, 2) + kModelBuilt) == 1) goto early_exit;
    Write32(DriverArg(ctx, 2) + kModelBuilt, 1);
    Write32(ctx->ebp - kFrameMarkStack, kGeometryMemStack);
    Write32(ctx->ebp - kFrameMarkTop, Read32(kGeometryMemStack + kStackTop));
    Write32(ctx->ebp - kFrameMarkChunk, Read32(kGeometryMemStack + kStackTopChunk));

record_stage:
    build_node_zone_records(ctx, DriverArg(ctx, 2), DriverArg(ctx, 1), FrameState(ctx));
    build_zone_batches(ctx, DriverArg(ctx, 2), FrameState(ctx));
    assign_vertex_groups(ctx, DriverArg(ctx, 0), DriverArg(ctx, 2), FrameState(ctx));
    SetTryState(ctx, kZoneLoopTryState);
    for (uint32_t z = 1; S32(z) < S32(Read32(ctx->ebp - kFrameZoneCount)); ++z) {
        emit_zone_entries(ctx, Read32(ctx->ebp - kFrameBuilder), DriverArg(ctx, 0), DriverArg(ctx, 1),
                          DriverArg(ctx, 2), z, FrameState(ctx));
        YieldCheck(ctx);
    }
    SetTryState(ctx, kBodyTryState);
    StageStart(ctx, kRendererWaitSeconds, 0x146540);
    RendererWaitReady(ctx, DriverArg(ctx, 0), kFinalWait);
    goto waited;

final_wait_call:
    if (!PollRendererOnce(ctx, kFinalWait, 0)) RendererWaitReady(ctx, DriverArg(ctx, 0), kFinalWait, 1);
waited:
    StageStop(ctx, kRendererWaitSeconds, 0x1465a8);
    StageStart(ctx, kGroupFinishSeconds, 0x1465c0);
    FinishVertexGroups(ctx, DriverArg(ctx, 2), Read32(ctx->ebp - kFrameGroupCount));
    StageStop(ctx, kGroupFinishSeconds, 0x146650);
    CallThiscall(ctx, 0x146668, VirtualTarget(DriverArg(ctx, 0), kRendererReadySlot), DriverArg(ctx, 0), kReadyQuery,
                 kReadyDone);

    // The model's polygon data and the shared texels go; the second stack back to its mark.
    EmptyArray(ctx, DriverArg(ctx, 2) + kModelElements12, 12, 0x146690);
    EmptyArray(ctx, DriverArg(ctx, 2) + kModelPool, kPoolVertexBytes, 0x1466b0);
    EmptyArray(ctx, DriverArg(ctx, 2) + kModelPoints, 12, 0x1466d0);
    EmptyArray(ctx, kTexelScratch, 4, 0x1466f0);
    if (Read32(ctx->ebp - kFrameMarkChunk) != Read32(Read32(ctx->ebp - kFrameMarkStack) + kStackTopChunk))
        CallThiscall(ctx, 0x146718, mem_stack_release_to, Read32(ctx->ebp - kFrameMarkStack),
                     Read32(ctx->ebp - kFrameMarkChunk));
    Write32(Read32(ctx->ebp - kFrameMarkStack) + kStackTop, Read32(ctx->ebp - kFrameMarkTop));
    Write32(kVertexScratch, 0);
    {
        const double now = build_clock_now(ctx, kEndExit.clock);
        WriteF64(kTotalSeconds, ReadF64(kTotalSeconds) + now);
    }
    for (uint32_t i = 0; i < sizeof kStatistics / sizeof kStatistics[0]; ++i) {
        const uint64_t seconds = Read64(kStatistics[i].timer);
        Logf(ctx, 0x146768 + 0x20 * i, kLogDevice, kStatistics[i].format, static_cast<uint32_t>(seconds),
             static_cast<uint32_t>(seconds >> 32));
    }
    Logf(ctx, 0x1468e8, kLogDevice, kTexelBytesFormat, Read32(kTexelBytes), S32(Read32(kTexelBytes)) / 4);
    DestroyLocalArrays(ctx, kEndExit);
    goto leave;

early_exit : {
    const double now = build_clock_now(ctx, kEarlyExit.clock);
    WriteF64(kTotalSeconds, ReadF64(kTotalSeconds) + now);
}
    DestroyLocalArrays(ctx, kEarlyExit);

leave:
    // The five sections close, the innermost first.
    for (int32_t s = kBodyTryState - 1; s >= kOutermostTryState - 1; --s) SetTryState(ctx, s);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}

}  // namespace
}  // namespace geometry
}  // namespace lighting
}  // namespace guest

// this-call (renderer, level, model), ret 12: the model's drawn polygons sorted by zone,
// material and flags into batches, zone entries and vertex groups of at most 65000
// vertices, their vertices, 16-bit triangle fans and zone boxes emitted, the entries' light
// maps uploaded; then the groups handed over, the model's polygon data released and the
// stage times logged. Only when the renderer and the switches at 0x4753cc and 0x4753d0
// allow it, and once per model.
GUEST_FUNCTION(0x144820, bsp_model_build_buffers) { guest::lighting::geometry::BuildBuffersBody(ctx, 0); }
GUEST_ENTRY(0x1448fe, bsp_model_build_buffers_1448fe) { guest::lighting::geometry::BuildBuffersBody(ctx, 1); }
GUEST_ENTRY(0x144961, bsp_model_build_buffers_144961) { guest::lighting::geometry::BuildBuffersBody(ctx, 2); }
GUEST_ENTRY(0x146570, bsp_model_build_buffers_146570) { guest::lighting::geometry::BuildBuffersBody(ctx, 3); }
// Inside the bytes of the final wait's call: eax = eax + CF + 0x92ff0000 (adc), the word at
// eax raised by eax, the byte at ebx raised by bh, ret.
GUEST_ENTRY(0x14656d, bsp_model_build_buffers_14656d) {
    ctx->eax = ctx->eax + 0x92FF0000u + ctx->cf;
    Write32(ctx->eax, Read32(ctx->eax) + ctx->eax);
    Write8(ctx->ebx, Read8(ctx->ebx) + Hi8(ctx->ebx));
    return Ret(ctx);
}
// The byte at ebx raised by bh, ret.
GUEST_ENTRY(0x146575, bsp_model_build_buffers_146575) {
    Write8(ctx->ebx, Read8(ctx->ebx) + Hi8(ctx->ebx));
    return Ret(ctx);
}
