// The drawing pass of the renderer's first source file and the routines around it: the view
// frame tree drawn (the zone drawing state brought up to date, the child views first, then
// the view's surface items chosen, ordered and drawn in three passes with their textures,
// panning, lighting, debug colours and projected textures, the zone grids and the actors of
// each pass, and the timed screen sprites of the root view), the per-frame render of one
// view between marks of the four memory stacks, and the collection of what the view passes
// see in the six axis directions.
// Floats combine at x87 precision (double here) and round to f32 where the guest stores or
// pushes them. The frame layouts below the guards' registrations (the guards fix only their
// catch slots), the registers the routines keep and the return addresses of their calls are
// chosen here, each inside its routine, in the order of its steps. The guards' funclets are
// in view_frame_guards.cpp.
#include "guest/engine/platform/seconds_clock.h"
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x111e0, empty_method_arg1);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x1c3f0, coords48_transform_by_coords48);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x5d5b0, float_color_to_bytes);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x72000, class_register_actor1484_b);
GUEST_EXTERN(0x7ba80, class_link_actor1484_b);
GUEST_EXTERN(0x84160, viewport_view_mode_test);  // the view owner's mode is 1 or 13 to 15
GUEST_EXTERN(0x84920, value_stack_push_notify);
GUEST_EXTERN(0x849f0, value_stack_pop_notify);
GUEST_EXTERN(0x109c30, float_switch_convert);
GUEST_EXTERN(0x1421e0, view_frame_draw_level);  // the view drawn in the alternative mode
GUEST_EXTERN(0x1586b0, pointer_array_sort_by_key12);
GUEST_EXTERN(0x158a50, actor_event_4486d0_call);  // the script event named at 0x4486d0
GUEST_EXTERN(0x15c890, view_frame_bsp_pass);
GUEST_EXTERN(0x15e450, view_frame_tree_pass);
GUEST_EXTERN(0x15b180, zone_draw_state_changed);
GUEST_EXTERN(0x15e7c0, surface_polygon_clip_build);
GUEST_EXTERN(0x15fa20, view_frame_tree_draw);
GUEST_EXTERN(0x1655e0, actor_draw_in_view);
GUEST_EXTERN(0x169690, grid_surface_render);

namespace guest {
namespace {
using namespace view_render;

double F(uint32_t a) { return ReadF32(a); }
float F32(double v) { return static_cast<float>(v); }

template <class... A>
void Slot(GuestContext* ctx, uint32_t ret, uint32_t object, uint32_t slot, A... args) {
    CallThiscall(ctx, ret, VirtualTarget(object, slot), object, static_cast<uint32_t>(args)...);
}

// ---- the tree draw's frame ----

// The guard frame: ebp+8 the ViewFrame; the three guards' catch slots at ebp-376/-224,
// ebp-72/-228 and ebp-368/-220 (the funclets name them); the routine's own words around
// them. esi = the renderer object and edi = the ViewFrame for the whole routine; ebx = the
// surface item while one is drawn (the secondary entries rely on these three).
constexpr uint32_t kDrawHandler = 0x1a536e, kDrawLocals = 1096;
constexpr uint32_t kArgFrame = 8;
constexpr uint32_t kCacheHeader = 20, kClipVertices = 24, kClipCount = 28, kKeptZone = 32, kArrays = 44,
                   kCounts = 56, kPass = 60, kIndex = 64, kHeld = 68, kProjection = 76, kProjTexture = 80,
                   kTexture = 84, kValueItem = 100, kColour = 116, kSwitchOut = 128, kPacked = 132, kInfo = 168,
                   kPanU = 172, kPanV = 176, kSpriteSlot = 180, kRequest = 340, kMainRecord = 536,
                   kSecondRecord = 688, kThirdRecord = 840, kProjRecord = 992;
// The records lie between the guards' slots and inside the locals.
static_assert(kProjRecord <= 12 + kDrawLocals && kMainRecord - kPrepBytes >= 376 && kRequest - 108 >= 228 &&
              kInfo - 36 >= 72);

uint32_t Local(GuestContext* ctx, uint32_t slot) { return ctx->ebp - slot; }
uint32_t Word(GuestContext* ctx, uint32_t slot) { return Read32(ctx->ebp - slot); }
void SetWord(GuestContext* ctx, uint32_t slot, uint32_t v) { Write32(ctx->ebp - slot, v); }

uint32_t OwnerOf(uint32_t frame) { return Read32(frame + kFrameOwner); }
uint32_t ViewerOf(uint32_t frame) { return Read32(OwnerOf(frame) + kOwnerViewer); }
uint32_t RenderOf(uint32_t frame) { return Read32(OwnerOf(frame) + kOwnerRender); }
uint32_t ModelOf(uint32_t frame) { return Read32(Read32(frame + kFrameLevel) + kLevelModel); }
// The viewing actor's +504: its world-side object (default texture, running time, flags).
constexpr uint32_t kViewerWorld = 504;
uint32_t DefaultTexture(uint32_t viewer) { return Read32(Read32(viewer + kViewerWorld) + kWorldDefaultTexture); }

// The zone object's fields: flags (grid surfaces, distance limit, notices of each view),
// the distance state sent to the render interface (a word and three f32, the third the
// limit) and the fallback word of the renderer's +200.
constexpr uint32_t kZoneFlags = 1200, kZoneDistanceWord = 1264, kZoneDistanceA = 1268, kZoneDistanceLimit = 1272,
                   kZoneDistanceC = 1276, kZoneWord1196 = 1196;
constexpr uint32_t kZoneDistanceOn = 0x1000, kZoneNotices = 0x2000;
// The copies of what was last sent (bit 0 and 1 of the first word; the view flag bit 11).
constexpr uint32_t kSentBits = 0x475400, kSentWord = 0x475404, kSentA = 0x475408, kSentLimit = 0x47540c,
                   kSentC = 0x475410, kSentViewBit = 0x475430;
constexpr uint32_t kViewFlagBit11 = 0x800, kViewFlagsDistance = 0x4800;
constexpr uint32_t kTreeNodeExpression = 0x25b0f8, kTreeNodeLine = 4760;
// Styles drawn in pass 2 (3, 4, 5 and 8), the item kinds never drawn as groups, the group's
// child records.
constexpr uint32_t kPassTwoStyles = 0x138, kGroupChildren = 280, kGroupChildCount = 284;
// The class actor1484_b: its global, its package-name text; the class record's class and
// super class words.
constexpr uint32_t kActor1484Class = 0x447f8c, kPackageText = 0x230498, kObjectClass = 36, kClassSuper = 40;

// ---- one surface item ----

// BspSurface fields beyond the header's: base point, the frame's Z, X and Y vectors, the
// lighting index (-1 none), U and V offsets, the projections (88 bytes each) and count.
constexpr uint32_t kSurfaceBase = 8, kSurfaceZAxis = 12, kSurfaceXAxis = 16, kSurfaceYAxis = 20,
                   kSurfaceLighting = 24, kSurfaceUOffset = 32, kSurfaceVOffset = 34, kSurfaceProjections = 40,
                   kSurfaceProjectionCount = 44, kProjectionBytes = 88;
constexpr uint32_t kPanUWithTime = 0x200, kPanVWithTime = 0x400, kWhitenVertices = 0x200000,
                   kItemNoSecondTexture = 0x04000000, kInfoDebugColour = 0x40000000;
constexpr uint32_t kModelVectors = 120, kModelHasLighting = 244, kNodeSurfaceIndex = 28, kBspNodeBytes = 72;
// The vertex record's depth and colour.
constexpr uint32_t kVertexDepth = 8, kVertexColour = 40;
// SurfaceProjection: the owning actor, the node list and its count; the owner's level-side
// object (its +1496 the running time), the texture and the word given the time.
constexpr uint32_t kProjOwner = 48, kProjNodes = 52, kProjNodeCount = 56, kOwnerLevelSide = 504,
                   kOwnerTexture = 764, kOwnerDrawnTime = 1084;
constexpr uint32_t kProjFlagsStyle5 = 0x20004, kProjFlagsOther = 0x40;
// SurfaceDrawInfo words; the lighting record's last four f32.
constexpr uint32_t kInfoFlags = 0, kInfoColour = 4, kInfoLevel = 8, kInfoMain = 12, kInfoLightA = 16,
                   kInfoThird = 20, kInfoSecond = 24, kInfoLightB = 28, kInfoWord32 = 32;
// SurfaceLightRequest: the surface frame (origin, X, Y and Z axes) at +0, the item's area and
// polygon list at +96 and +100; 108 bytes.
constexpr uint32_t kRequestArea = 96, kRequestPolygons = 100, kRequestBytes = 108;
constexpr uint32_t kSecondTextureGate = 0x448fb8, kGateWord = 136;
constexpr uint32_t kValueStackText = 0x25da18, kValueStackValue = 12;
constexpr uint32_t kPanTimeScale = 0x25ad90, kPanStep = 0x23f7b8, kTextureColourWeight = 0x246a80,
                   kNodeBrightnessStep = 0x251b30, kHalf = 0x22f334;
constexpr uint32_t kPanMask = 0x3FFFF;

// ---- the screen sprites ----

constexpr uint32_t kMemCache = 0x3855d0, kSpriteItemId = 39, kSpriteItemBytes = 384, kSpriteAlignment = 8,
                   kSpriteSlots = 32, kSlotBytes = 12, kSlotActor = 0, kSlotIndex = 4, kSlotStrength = 8,
                   kHeaderLocks = 16, kOneLock = 0x1000000;
constexpr uint32_t kLastClock = 0x4776c8, kClockStarted = 0x4776d0;
constexpr uint32_t kElapsedScale = 0x23e8b0, kStrengthLimit = 0x22a038, kNearLimit = 0x22f1d4, kHueWeight = 0x25ad78,
                   kBlueHueWeight = 0x25ad74, kWhitenessWeight = 0x246a80, kSizeScale = 0x23d29c,
                   kFlareSizeScale = 0x245730;
constexpr uint32_t kViewerSprites = 544, kRenderSprites = 104;
constexpr uint32_t kSpriteTexture = 768, kSpriteSize = 824, kSpriteHue = 1003, kSpriteWhiteness = 1004,
                   kSpriteFlareByte = 1012, kSpriteFlare = 540;
constexpr uint32_t kFlareBit = 0x08, kFlareElements = 12, kFlareTextures = 1320, kFlarePositions = 1368,
                   kFlareSizes = 1416;
constexpr uint32_t kTileFlags = 0x104;
constexpr uint32_t kSpriteExpression = 0x25ad7c, kSpriteLine = 5248;

// The surface frame's vector copies: three f32 of a model array element.
void CopyVector(uint32_t to, uint32_t array, uint32_t index) {
    for (uint32_t o = 0; o < 12; o += 4) Write32(to + o, Read32(array + 12 * index + o));
}

// `words` words from `from` pushed so that they lie at the new esp in their order.
void PushRecord(GuestContext* ctx, uint32_t from, uint32_t words) {
    for (uint32_t i = words; i-- > 0;) Push(ctx, Read32(from + 4 * i));
}

// The texture a surface or projection draws with: the update of `texture` (return at `ret`)
// and its current frame when it has one; the viewing actor's default texture for none.
uint32_t UpdatedTexture(GuestContext* ctx, uint32_t ret, uint32_t texture, uint32_t owner) {
    if (texture == 0) return DefaultTexture(Read32(owner + kOwnerViewer));
    Slot(ctx, ret, texture, kTextureUpdateSlot, Read32(owner + kOwnerTextureWords),
         Read32(owner + kOwnerTextureWords + 4));
    const uint32_t frame = Read32(texture + kTextureCurrentFrame);
    return frame != 0 ? frame : texture;
}

// A preparation of `texture` into the record at `record` (return at `ret`).
void Prepare(GuestContext* ctx, uint32_t ret, uint32_t texture, uint32_t record, uint32_t owner, uint32_t render) {
    Slot(ctx, ret, texture, kTexturePrepareSlot, record, Read32(owner + kOwnerTextureWords),
         Read32(owner + kOwnerTextureWords + 4), 0xFFFFFFFFu, render);
}

// A pan offset: the i16 offset, plus the low 18 bits of the rounded time product in steps
// when the surface pans with time. The sum is not rounded here: its one use is its f32 slot
// and then the negated f32 +20 or +24 of the main record, and a value rounded to f32 once or
// twice is the same f32 (so no test can tell the two apart).
double PanOffset(GuestContext* ctx, uint32_t ret, int16_t offset, bool pans, double rate, uint32_t frame) {
    double u = static_cast<float>(offset);
    if (pans) {
        CallThiscall(ctx, ret, checked_member_cast, Read32(frame + kFrameLevel));
        const uint32_t t = FpuToInt32(ctx, rate * F(ctx->eax + kWorldTime) * F(kPanTimeScale));
        u = u + static_cast<double>(S32(t & kPanMask)) * F(kPanStep);
    }
    return u;
}

// The colour of a debug false-colour mode as three f32 in the colour local (its fourth 0.0).
// The description stores r, g and b only there: mode 2's products before the brightness s,
// and s itself, stay at x87 precision (mode 3's products and mode 2's final ones go straight
// into that store, where a rounding before it could not change the f32).
void DebugColour(GuestContext* ctx, int32_t mode) {
    const uint32_t frame = ctx->edi, item = ctx->ebx, owner = OwnerOf(frame), viewer = ViewerOf(frame);
    const uint32_t model = Read32(Read32(viewer + kViewerLevel) + kLevelModel);
    const uint32_t node = Read32(model + kModelNodes) + kBspNodeBytes * Read32(item + kDrawItemNode);
    const uint32_t surface = Read32(node + kNodeSurfaceIndex);
    const uint32_t texture = UpdatedTexture(
        ctx, 0x1602d4, Read32(Read32(model + kModelSurfaces) + kBspSurfaceBytes * surface), owner);
    double r = 0, g = 0, b = 0;
    if (mode == kModeNodeColours) {
        const uint32_t n = Read32(item + kDrawItemNode);
        CallCdecl(ctx, 0x16031c, float_switch_convert, Local(ctx, kSwitchOut), Shr<uint32_t>(n, 5) & 0xFE, n & 0x3F,
                  (Shl<uint32_t>(static_cast<uint32_t>(Sar<int32_t>(S32(n), 13)), 6) & 0xFF) ^ 0xFF);
        r = F(ctx->eax);
        g = F(ctx->eax + 4);
        b = F(ctx->eax + 8);
    } else if (mode == kModeTextureColours) {
        const uint32_t k = Read32(texture + kTextureWord4);
        r = static_cast<double>((k * 67) & 0xFF) * F(kPanStep);
        g = static_cast<double>((k * 91) & 0xFF) * F(kPanStep);
        b = static_cast<double>((k * 0xFFFFFFC7u) & 0xFF) * F(kPanStep);
    } else {
        const uint32_t k = Read32(item + kDrawItemZone);
        if (k != 0) {
            r = static_cast<double>((k * 67) & 0xFF) * F(kPanStep);
            g = static_cast<double>((k * 91) & 0xFF) * F(kPanStep);
            b = static_cast<double>((k * 199) & 0xFF) * F(kPanStep);
        } else {
            r = Read8(texture + kTextureColour + 2) * F(kTextureColourWeight);
            g = Read8(texture + kTextureColour + 1) * F(kTextureColourWeight);
            b = Read8(texture + kTextureColour) * F(kTextureColourWeight);
        }
        const double s = static_cast<double>(Read32(item + kDrawItemNode) & 7) * F(kNodeBrightnessStep) + F(kHalf);
        r = r * s;
        g = g * s;
        b = b * s;
    }
    const uint32_t c = Local(ctx, kColour);
    WriteF32(c, F32(r));
    WriteF32(c + 4, F32(g));
    WriteF32(c + 8, F32(b));
    WriteF32(c + 12, 0.0f);
    CallThiscall(ctx, 0x160420, float_color_to_bytes, Local(ctx, kPacked), c);
    const uint32_t info = Local(ctx, kInfo);
    Write32(info + kInfoColour, Word(ctx, kPacked));
    Write32(info + kInfoFlags, Read32(info + kInfoFlags) | kInfoDebugColour);
}

// Whether block list `blocks` has a vertex nearer than `limit` (the smallest depth below it).
bool NearerThan(GuestContext* ctx, uint32_t blocks, float limit) {
    bool any = false;
    float nearest = 0;
    for (uint32_t b = blocks; b != 0; b = Read32(b + kPolyBlockNext)) {
        const uint32_t n = Read32(b + kPolyBlockCount);
        for (uint32_t v = 0; S32(v) < S32(n); ++v) {
            const float depth = ReadF32(Read32(b + kPolyBlockVertices + 4 * v) + kVertexDepth);
            if (!any || depth < nearest) nearest = depth;
            any = true;
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    return any && nearest < limit;
}

// Whether block `block`'s node is one of the projection's nodes (or it has none).
bool ProjectionCovers(uint32_t projection, uint32_t block) {
    const int32_t count = S32(Read32(projection + kProjNodeCount));
    if (count <= 0) return true;
    const uint32_t nodes = Read32(projection + kProjNodes), node = Read32(block + kPolyBlockNode);
    for (int32_t i = 0; i < count; ++i)
        if (Read32(nodes + 4 * static_cast<uint32_t>(i)) == node) return true;
    return false;
}

// Where an item's drawing goes on from: its start, after the main preparation's call, at
// the lighting call or at the plain path.
enum ItemStage { kItemStart, kItemAfterPrepare, kItemLit, kItemPlain };

// One surface item (ebx) of pass [ebp-kPass] drawn from `stage`.
void DrawItem(GuestContext* ctx, ItemStage stage) {
    uint32_t frame = 0, owner = 0, model = 0, render = 0, surface = 0, info = 0, request = 0,
             texture = 0, lighting = 0, node = 0, pass = 0;
    int32_t mode = 0;
    if (stage == kItemAfterPrepare) goto after_prepare;
    if (stage == kItemLit) goto lighting_call;
    if (stage == kItemPlain) goto plain_path;
    frame = ctx->edi;
    owner = OwnerOf(frame);
    model = ModelOf(frame);
    surface = Read32(model + kModelSurfaces) + kBspSurfaceBytes * Read32(ctx->ebx + kDrawItemSurface);
    // 1.
    texture = UpdatedTexture(ctx, 0x15ff4a, Read32(surface + kBspSurfaceMaterial), owner);
    // 2, 3.
    {
        const uint32_t flags = Read32(surface + kBspSurfaceFlags), zone = Read32(ctx->ebx + kDrawItemZoneActor);
        WriteF32(Local(ctx, kPanU), F32(PanOffset(ctx, 0x15ff8a, static_cast<int16_t>(Read16(surface + kSurfaceUOffset)),
                                                  (flags & kPanUWithTime) != 0, F(zone + kZonePanSpeedU), frame)));
        WriteF32(Local(ctx, kPanV), F32(PanOffset(ctx, 0x15ffd0, static_cast<int16_t>(Read16(surface + kSurfaceVOffset)),
                                                  (flags & kPanVWithTime) != 0, F(zone + kZonePanSpeedV), frame)));
    }
    // 4.
    info = Local(ctx, kInfo);
    Write32(info + kInfoFlags, Read32(ctx->ebx + kDrawItemFlags));
    Write32(info + kInfoLevel, Read32(frame + kFrameLevel));
    for (uint32_t o : {kInfoLightA, kInfoThird, kInfoSecond, kInfoLightB, kInfoWord32}) Write32(info + o, 0);
    // 5: the five arguments, then ecx = the texture and edx its vtable.
    PushArgs(ctx, Local(ctx, kMainRecord), Read32(owner + kOwnerTextureWords), Read32(owner + kOwnerTextureWords + 4),
             0xFFFFFFFFu, RenderOf(frame));
    ctx->ecx = texture;
    ctx->edx = Read32(texture);
    SetWord(ctx, kTexture, ctx->ecx);  // kept for the release
    Call(ctx, 0x160019, Read32(ctx->edx + 4 * kTexturePrepareSlot));
after_prepare:
    frame = ctx->edi;
    owner = OwnerOf(frame);
    render = RenderOf(frame);
    texture = Word(ctx, kTexture);
    info = Local(ctx, kInfo);
    {
        const uint32_t main = Local(ctx, kMainRecord);
        WriteF32(main + kPrepUOffset, -ReadF32(Local(ctx, kPanU)));
        WriteF32(main + kPrepVOffset, -ReadF32(Local(ctx, kPanV)));
        WriteF32(main + kPrepValue28, 0.0f);
        Write32(info + kInfoMain, main);
    }
    // 6.
    if (Read32(texture + kTextureDetail) != 0 && (Read32(ctx->ebx + kDrawItemFlags) & kItemNoSecondTexture) == 0 &&
        Read32(kSecondTextureGate) != 0 && Read32(Read32(kSecondTextureGate) + kGateWord) == 0) {
        Prepare(ctx, 0x16008e, Read32(texture + kTextureDetail), Local(ctx, kSecondRecord), owner, render);
        Write32(info + kInfoSecond, Local(ctx, kSecondRecord));
    }
    // 7.
    if (Read32(texture + kTextureThird) != 0) {
        Prepare(ctx, 0x1600c2, Read32(texture + kTextureThird), Local(ctx, kThirdRecord), owner, render);
        Write32(info + kInfoThird, Local(ctx, kThirdRecord));
    }
    // 8: the surface frame in the light request (the bytes it does not define zeroed).
    model = ModelOf(frame);
    surface = Read32(model + kModelSurfaces) + kBspSurfaceBytes * Read32(ctx->ebx + kDrawItemSurface);
    request = Local(ctx, kRequest);
    for (uint32_t o = 48; o < kRequestBytes; o += 4) Write32(request + o, 0);
    CopyVector(request, Read32(model + kModelPoints), Read32(surface + kSurfaceBase));
    CopyVector(request + 12, Read32(model + kModelVectors), Read32(surface + kSurfaceXAxis));
    CopyVector(request + 24, Read32(model + kModelVectors), Read32(surface + kSurfaceYAxis));
    CopyVector(request + 36, Read32(model + kModelVectors), Read32(surface + kSurfaceZAxis));
    Write32(request + kRequestArea, ctx->ebx + kDrawItemArea);
    Write32(request + kRequestPolygons, Read32(ctx->ebx + kDrawItemPolygons));
    lighting = Read32(kLightingServiceGlobal);
    Slot(ctx, 0x1601b4, lighting, kLightingBeginSlot);
    if (Read32(surface + kSurfaceLighting) != 0xFFFFFFFFu &&
        S32(Read32(ViewerOf(frame) + kViewerViewMode)) == kModeLit && Read32(model + kModelHasLighting) != 0 &&
        Read32(Read32(owner + kOwnerSwitches) + kSwitchesNoLighting) == 0)
        goto lighting_call;
    goto plain_path;
lighting_call:
    frame = ctx->edi;
    model = ModelOf(frame);
    node = Read32(model + kModelNodes) + kBspNodeBytes * Read32(ctx->ebx + kDrawItemNode);
    info = Local(ctx, kInfo);
    request = Local(ctx, kRequest);
    pass = Word(ctx, kPass);
    lighting = Read32(kLightingServiceGlobal);
    PushArgs(ctx, node, request, ctx->ebx, info + kInfoLightA, info + kInfoLightB, Read32(info + kInfoFlags),
             pass == 0 ? 1u : 0u);
    PushRecord(ctx, request, kRequestBytes / 4);
    PushArgs(ctx, frame, model);
    ctx->ecx = lighting;
    Call(ctx, 0x160238, VirtualTarget(lighting, kLightingSurfaceSlot));
    goto transform;
plain_path:
    frame = ctx->edi;
    model = ModelOf(frame);
    surface = Read32(model + kModelSurfaces) + kBspSurfaceBytes * Read32(ctx->ebx + kDrawItemSurface);
    if (Read32(RenderOf(frame) + kRenderSpanMode) == 0 && (Read32(surface + kBspSurfaceFlags) & kWhitenVertices) != 0) {
        for (uint32_t b = Read32(ctx->ebx + kDrawItemPolygons); b != 0; b = Read32(b + kPolyBlockNext)) {
            for (uint32_t v = 0; S32(v) < S32(Read32(b + kPolyBlockCount)); ++v) {
                const uint32_t vertex = Read32(b + kPolyBlockVertices + 4 * v);
                for (uint32_t o = 0; o < 12; o += 4) WriteF32(vertex + kVertexColour + o, 1.0f);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
    }
transform:
    // 9.
    frame = ctx->edi;
    CallThiscall(ctx, 0x160290, coords48_transform_by_coords48, Local(ctx, kRequest), frame + kFrameCoords);
    // 10.
    mode = S32(Read32(ViewerOf(frame) + kViewerViewMode));
    if (mode == kModeZoneColours || mode == kModeTextureColours || mode == kModeNodeColours) DebugColour(ctx, mode);
    // 11.
    frame = ctx->edi;
    owner = OwnerOf(frame);
    info = Local(ctx, kInfo);
    if (Read32(info + kInfoLightA) != 0) {
        const uint32_t record = Read32(info + kInfoLightA);
        WriteF32(record + 72, 0.0f);
        WriteF32(record + 76, 0.0f);
        WriteF32(record + 80, 1.0f);
        WriteF32(record + 84, 1.0f);
    }
    // 12.
    if (Read32(owner + kOwnerValueNotices) != 0) {
        Write32(Local(ctx, kValueItem), kValueStackText);
        Write32(Local(ctx, kValueItem) + 8, Read32(ctx->ebx + kDrawItemSurface));
        CallThiscall(ctx, 0x16049a, value_stack_push_notify, owner, Local(ctx, kValueItem), kValueStackValue);
    }
    Slot(ctx, 0x1604b0, RenderOf(frame), kRenderSurfaceSlot, frame, info, Local(ctx, kRequest));
    if (Read32(OwnerOf(frame) + kOwnerValueNotices) != 0)
        CallThiscall(ctx, 0x1604c8, value_stack_pop_notify, OwnerOf(frame), 0u);
    // 13.
    SetTryState(ctx, 1);
    render = RenderOf(frame);
    if (Read32(render + kRenderSpanMode) == 0 && Read32(Read32(OwnerOf(frame) + kOwnerSwitches) + kSwitchesProjections) != 0) {
        SetWord(ctx, kHeld, 0);
        for (SetWord(ctx, kProjection, 0);; SetWord(ctx, kProjection, Word(ctx, kProjection) + 1)) {
            frame = ctx->edi;
            owner = OwnerOf(frame);
            model = ModelOf(frame);
            surface = Read32(model + kModelSurfaces) + kBspSurfaceBytes * Read32(ctx->ebx + kDrawItemSurface);
            const uint32_t i = Word(ctx, kProjection), count = Read32(surface + kSurfaceProjectionCount);
            if (S32(i) >= S32(count)) break;
            const uint32_t projection = Read32(surface + kSurfaceProjections) + kProjectionBytes * i;
            const uint32_t proj_owner = Read32(projection + kProjOwner);
            if (Word(ctx, kHeld) == 0) {
                SetWord(ctx, kProjTexture, UpdatedTexture(ctx, 0x160520, Read32(proj_owner + kOwnerTexture), owner));
                Prepare(ctx, 0x16054a, Word(ctx, kProjTexture), Local(ctx, kProjRecord), owner, RenderOf(frame));
            }
            for (uint32_t b = Read32(ctx->ebx + kDrawItemPolygons); b != 0; b = Read32(b + kPolyBlockNext)) {
                if (ProjectionCovers(projection, b)) {
                    SetWord(ctx, kClipVertices, 0);
                    SetWord(ctx, kClipCount, 0);
                    CallThiscall(ctx, 0x1605e0, surface_polygon_clip_build, ctx->esi, ctx->edi, projection,
                                 ModelOf(ctx->edi), surface, b, Local(ctx, kClipVertices), Local(ctx, kClipCount));
                    if (Word(ctx, kClipCount) != 0) {
                        Write32(proj_owner + kOwnerDrawnTime, Read32(Read32(proj_owner + kOwnerLevelSide) + kWorldTime));
                        Slot(ctx, 0x160640, RenderOf(ctx->edi), kRenderPolygonSlot, ctx->edi, Local(ctx, kProjRecord),
                             Word(ctx, kClipVertices), Word(ctx, kClipCount),
                             Read8(proj_owner + kActorStyle) == 5 ? kProjFlagsStyle5 : kProjFlagsOther,
                             ctx->ebx + kDrawItemArea);
                    }
                }
                YieldCheck(ctx);
            }
            if (S32(i + 1) < S32(count) &&
                Read32(Read32(projection + kProjectionBytes + kProjOwner) + kOwnerTexture) ==
                    Read32(proj_owner + kOwnerTexture)) {
                SetWord(ctx, kHeld, 1);
            } else {
                Slot(ctx, 0x160690, Word(ctx, kProjTexture), kTextureReleaseSlot, Local(ctx, kProjRecord));
                SetWord(ctx, kHeld, 0);
            }
            YieldCheck(ctx);
        }
    }
    // 14.
    SetTryState(ctx, 0);
    texture = Word(ctx, kTexture);
    info = Local(ctx, kInfo);
    Slot(ctx, 0x1606f0, texture, kTextureReleaseSlot, Local(ctx, kMainRecord));
    if (Read32(info + kInfoSecond) != 0)
        Slot(ctx, 0x160712, Read32(texture + kTextureDetail), kTextureReleaseSlot, Local(ctx, kSecondRecord));
    if (Read32(info + kInfoThird) != 0)
        Slot(ctx, 0x160734, Read32(texture + kTextureThird), kTextureReleaseSlot, Local(ctx, kThirdRecord));
    if (Read32(info + kInfoLightA) != 0 || Read32(info + kInfoLightB) != 0 || Read32(info + kInfoWord32) != 0)
        Slot(ctx, 0x16074a, Read32(kLightingServiceGlobal), kLightingBatchEndSlot);
}

// The entry at the main preparation's call (0x160016): its five arguments pushed, ecx the
// texture (kept for the release) and edx its vtable.
void DrawItemAtMainPrepare(GuestContext* ctx) {
    SetWord(ctx, kTexture, ctx->ecx);
    Call(ctx, 0x160019, Read32(ctx->edx + 4 * kTexturePrepareSlot));
    DrawItem(ctx, kItemAfterPrepare);
}
// The entry in the lighting choice (0x160200), as its code goes: esp = ebp, pop ebp, then
// the lighting call when the zero flag is clear and the word +72 of the object at [eax+24]
// is 0, else the plain path.
void DrawItemAtLightingChoice(GuestContext* ctx) {
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    const bool lit = !CondE(ctx) && Read32(Read32(ctx->eax + kOwnerSwitches) + kSwitchesNoLighting) == 0;
    DrawItem(ctx, lit ? kItemLit : kItemPlain);
}

// The items of array `pass` from index `first` on (step 11a), each drawn until the renderer's
// +320 turns non-zero.
void PassItems(GuestContext* ctx, uint32_t pass, uint32_t first) {
    for (uint32_t k = first; S32(k) < S32(Word(ctx, kCounts - 4 * pass)); ++k) {
        SetWord(ctx, kIndex, k);
        ctx->ebx = Read32(Word(ctx, kArrays - 4 * pass) + 4 * k);
        DrawItem(ctx, kItemStart);
        if (Read32(ctx->esi + kObject524NoSurfacePasses) != 0) break;
        k = Word(ctx, kIndex);
        YieldCheck(ctx);
    }
}

// Steps 11b and 11c of pass `pass`: the zone grids (pass 1) and the actors of the pass.
void PassGridsAndActors(GuestContext* ctx, uint32_t pass) {
    const uint32_t frame = ctx->edi;
    if (pass == 1) {
        SetWord(ctx, kKeptZone, Read32(frame + kFrameZone));
        SetTryState(ctx, 3);
        for (uint32_t z = 1; S32(z) < S32(Read32(ModelOf(frame) + kModelZoneEntryCount)); ++z) {
            const uint32_t zone_actor = Read32(ModelOf(frame) + kZoneActorRecords + kZoneActorRecordBytes * z);
            if (zone_actor != 0 && (Read32(zone_actor + kZoneGridFlags) & kZoneHasGrids) != 0) {
                Write32(frame + kFrameZone, z);
                CallStdcall(ctx, 0x1609f0, grid_surface_render, frame);
            }
            YieldCheck(ctx);
        }
        Write32(frame + kFrameZone, Word(ctx, kKeptZone));
    }
    SetTryState(ctx, 0);
    for (uint32_t entry = Read32(frame + kFrameActorDraws); entry != 0; entry = Read32(entry + kDrawRecordNext)) {
        const uint32_t actor = Read32(entry + kRecordActor);
        if (actor != 0) {
            uint32_t drawn_in = 2;
            if (Read32(RenderOf(frame) + kRenderSpanMode) == 0) {
                const uint8_t style = Read8(actor + kActorStyle);
                drawn_in = style < 32 && ((kPassTwoStyles >> style) & 1) != 0 ? 2 : 1;
            }
            if (drawn_in == pass) {
                const uint8_t kind = Read8(actor + kActorKind);
                if ((Read32(actor + kActorDrawFlags) & kDrawFlagItems) == 0 || kind == kKindSprite9 || kind == kKindGroup) {
                    CallThiscall(ctx, 0x160a70, actor_draw_in_view, ctx->esi, frame, entry, 0u);
                } else {
                    for (uint32_t k = 0; S32(k) < S32(Read32(entry + kGroupChildCount)); ++k) {
                        CallThiscall(ctx, 0x160aa8, actor_draw_in_view, ctx->esi, frame,
                                     Read32(Read32(entry + kGroupChildren) + 4 * k), 0u);
                        YieldCheck(ctx);
                    }
                }
            }
        }
        YieldCheck(ctx);
    }
}

// The colour of a sprite's hue byte (r, g, b), at x87 precision: the description stores the
// colour only as the tile's f32 colour C.
void HueColour(uint8_t h, double rgb[3]) {
    const double k = F(kHueWeight);
    if (h <= 85) {
        rgb[0] = (85 - S32(h)) * k, rgb[1] = S32(h) * k, rgb[2] = 0;
    } else if (h <= 170) {
        rgb[0] = 0, rgb[1] = (170 - S32(h)) * k, rgb[2] = (S32(h) - 85) * k;
    } else {
        rgb[0] = (S32(h) - 170) * k, rgb[1] = 0, rgb[2] = (255 - S32(h)) * F(kBlueHueWeight);
    }
}

// A tile through the tile interface's slot 100 with the colour local as four f32, sixteen
// zero bytes and the flag word.
void DrawTile(GuestContext* ctx, uint32_t ret, uint32_t texture, float x, float y, float w, float h) {
    const uint32_t tiles = Read32(OwnerOf(ctx->edi) + kOwnerTiles), c = Local(ctx, kColour);
    Slot(ctx, ret, tiles, kTilesDrawSlot, texture, F32Word(x), F32Word(y), F32Word(w), F32Word(h), 0u, F32Word(1.0f),
         Read32(c), Read32(c + 4), Read32(c + 8), Read32(c + 12), 0u, 0u, 0u, 0u, kTileFlags);
}

// One occupied sprite slot at `slot` drawn (step 6).
void DrawSprite(GuestContext* ctx, uint32_t slot) {
    const uint32_t frame = ctx->edi, actor = Read32(slot + kSlotActor);
    const uint32_t level = Read32(ViewerOf(frame) + kViewerLevel), index = Read32(slot + kSlotIndex);
    if (S32(index) < 0 || S32(index) >= S32(Read32(level + kLevelActorCount)) ||
        Read32(Read32(level + kLevelActors) + 4 * index) != actor)
        return;
    CallThiscall(ctx, 0x160d10, object_is_valid, actor);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x160d2a, guest_assert_fail, kSpriteExpression, kFileBText, kSpriteLine);
        // tree-check assert-then-stop: the renderer's failed assertions do not return
        Unreachable(ctx, 0x160d2a);
    }
    // b. The description stores only the tiles' pushed arguments and their colour C: d, q,
    // the colour before C, k, the screen position, size, half, vm, f and the flare's places and
    // sizes stay at x87 precision, rounded to f32 where they are pushed.
    double d[3], q[3];
    for (uint32_t i = 0; i < 3; ++i) d[i] = F(actor + kActorLocation + 4 * i) - F(frame + kFrameCoords + 4 * i);
    for (uint32_t a = 0; a < 3; ++a) {
        const uint32_t axis = frame + kFrameCoords + 12 + 12 * a;
        q[a] = d[0] * F(axis) + d[1] * F(axis + 4) + d[2] * F(axis + 8);
    }
    if (!(q[2] > ReadF32(kNearLimit))) return;
    // c, d.
    double rgb[3];
    HueColour(Read8(actor + kSpriteHue), rgb);
    const double s = Read8(actor + kSpriteWhiteness) * F(kWhitenessWeight);
    for (double& c : rgb) c = c + s * (F(kNearLimit) - c);
    // e, f.
    const double k = F(frame + kFramePerspective) / q[2];
    const double sx = q[0] * k + F(frame + kFrameHalfWidth), sy = q[1] * k + F(frame + kFrameHalfHeight);
    // tree-check f32-rounding-unstored: size takes (f32)(F+168), the width rounded to f32
    const double size = static_cast<double>(static_cast<float>(S32(Read32(frame + kFrameWidth)))) *
                        F(actor + kSpriteSize) * F(kSizeScale);
    const double half = size * F(kHalf);
    const int32_t hd = S32(Read32(frame + kFrameWidth) - Read32(frame + kFrameHeight)) / 2;
    const double vm = (size - hd) * F(kHalf);
    // g.
    const double f = F(slot + kSlotStrength) * k;
    const uint32_t c = Local(ctx, kColour);
    for (uint32_t i = 0; i < 3; ++i) WriteF32(c + 4 * i, F32(rgb[i] * f));
    WriteF32(c + 12, 0.0f);
    // h.
    if ((Read8(actor + kSpriteFlareByte) & kFlareBit) != 0) {
        const uint32_t tiles = Read32(OwnerOf(frame) + kOwnerTiles);
        const int32_t cx = S32(Read32(tiles + kTilesWidth)) / 2, cy = S32(Read32(tiles + kTilesHeight)) / 2;
        for (uint32_t j = 0; j < kFlareElements; ++j) {
            const uint32_t flare = Read32(actor + kSpriteFlare), texture = Read32(flare + kFlareTextures + 4 * j);
            if (texture == 0) break;
            const double t = F(flare + kFlarePositions + 4 * j);
            const double x = sx - t * (cx - sx), y = sy - t * (cy - sy);
            if (j == 0 && (x < half || y < vm || F(tiles + kTilesWidthF) - half < x || F(tiles + kTilesHeightF) - vm < y))
                break;
            const double e = size * F(flare + kFlareSizes + 4 * j) * ReadF64(kFlareSizeScale);
            const double eh = e * F(kHalf);
            DrawTile(ctx, 0x161080, texture, x - eh, y - eh, e, e);  // pushed as f32
            YieldCheck(ctx);
        }
    }
    // i.
    DrawTile(ctx, 0x161150, Read32(actor + kSpriteTexture), sx - half, sy - half, size, size);  // pushed as f32
}

// Step 12 (Part of the root view): the timed screen sprites.
void ScreenSprites(GuestContext* ctx) {
    // 1.
    SetWord(ctx, kCacheHeader, 0);
    CallThiscall(ctx, 0x160b10, mem_cache_get, kMemCache, kSpriteItemId, 0u, Local(ctx, kCacheHeader), kSpriteAlignment);
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0x160b40, mem_cache_create_item, kMemCache, kSpriteItemId, 0u, Local(ctx, kCacheHeader),
                     kSpriteItemBytes, kSpriteAlignment, 0u);
        for (uint32_t k = 0; k < kSpriteSlots; ++k) Write32(ctx->eax + kSlotBytes * k + kSlotActor, 0);
    }
    // The slot table is kept in ebx while the sprites are drawn.
    ctx->ebx = ctx->eax;
    // 2 - 4.
    const double now = seconds_clock::NowSeconds(ctx, 0x160b9a, tick_seconds);
    if ((Read8(kClockStarted) & 1) == 0) {
        Write8(kClockStarted, Read8(kClockStarted) | 1);
        SetTryState(ctx, 5);
        WriteF64(kLastClock, now);
        SetTryState(ctx, 0);
    }
    // tree-check f32-rounding-unstored: the elapsed value e, stored as an f32
    const float elapsed = F32((now - ReadF64(kLastClock)) * ReadF64(kElapsedScale));
    WriteF64(kLastClock, seconds_clock::NowSeconds(ctx, 0x160c20, tick_seconds));
    // 5.
    for (uint32_t k = 0; k < kSpriteSlots; ++k) {
        const uint32_t slot = ctx->ebx + kSlotBytes * k;
        if (Read32(slot + kSlotActor) == 0) continue;
        // The new strength goes to the slot's +8 as an f32 and is compared as computed: the
        // description does not read it back from the slot.
        const double strength = static_cast<double>(ReadF32(slot + kSlotStrength)) - elapsed;
        WriteF32(slot + kSlotStrength, F32(strength));
        if (strength < ReadF32(kStrengthLimit)) Write32(slot + kSlotActor, 0);
    }
    // 6.
    for (uint32_t k = 0; k < kSpriteSlots; ++k) {
        SetWord(ctx, kSpriteSlot, k);
        if (Read32(ctx->ebx + kSlotBytes * k + kSlotActor) != 0) DrawSprite(ctx, ctx->ebx + kSlotBytes * k);
        k = Word(ctx, kSpriteSlot);
        YieldCheck(ctx);
    }
    // 7.
    const uint32_t header = Word(ctx, kCacheHeader);
    Write32(header + kHeaderLocks, Read32(header + kHeaderLocks) - kOneLock);
}

// Steps 11 (from pass `pass`, its items from `first`) to 14: the rest of the routine.
void PassesAndRest(GuestContext* ctx, uint32_t pass, uint32_t first) {
    for (uint32_t p = pass; p < 3; ++p) {
        SetWord(ctx, kPass, p);
        if (Read32(OwnerOf(ctx->edi) + kOwnerSurfacePasses) != 0 &&
            Read32(ctx->esi + kObject524NoSurfacePasses) == 0)
            PassItems(ctx, p, p == pass ? first : 0);
        p = Word(ctx, kPass);
        PassGridsAndActors(ctx, p);
        YieldCheck(ctx);
    }
    // 12.
    const uint32_t frame = ctx->edi, owner = OwnerOf(frame), viewer = ViewerOf(frame);
    if (Read32(owner + kOwnerSurfacePasses) != 0 && Read32(viewer + kViewerSprites) != 0xFFFFFFFFu &&
        Read32(viewer + kViewerZone) != 0 && Read32(RenderOf(frame) + kRenderSprites) != 0 &&
        Read32(frame + kFrameDepth) == 0)
        ScreenSprites(ctx);
    // 13.
    const uint32_t zone_actor =
        Read32(ModelOf(ctx->edi) + kZoneActorRecords + kZoneActorRecordBytes * Read32(ctx->edi + kFrameZone));
    if (zone_actor != 0) {
        if (Read32(kActor1484Class) == 0) {
            CallCdecl(ctx, 0x1611c0, class_register_actor1484_b, kPackageText);
            Write32(kActor1484Class, ctx->eax);
            Call(ctx, 0x1611cc, class_link_actor1484_b);
        }
        bool reaches = false;
        for (uint32_t c = Read32(zone_actor + kObjectClass); c != 0 && !reaches; c = Read32(c + kClassSuper)) {
            reaches = c == Read32(kActor1484Class);
            YieldCheck(ctx);
        }
        if (reaches) Slot(ctx, 0x1611f0, RenderOf(ctx->edi), kRenderViewNoticeSlot, ctx->edi);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 4);
}
}  // namespace

// Body of view_frame_tree_draw; entries 1 (0x160016) and 2 (0x160200) join inside the item
// drawing of the pass at [ebp-kPass], item [ebp-kIndex] (ebx), and go on from there.
static void view_frame_tree_draw_body(GuestContext* ctx, int entry) {
    if (entry != 0) {
        if (entry == 1)
            DrawItemAtMainPrepare(ctx);
        else
            DrawItemAtLightingChoice(ctx);
        const uint32_t pass = Word(ctx, kPass), next = Word(ctx, kIndex) + 1;
        if (Read32(ctx->esi + kObject524NoSurfacePasses) == 0) PassItems(ctx, pass, next);
        SetWord(ctx, kPass, pass);
        PassGridsAndActors(ctx, pass);
        return PassesAndRest(ctx, pass + 1, 0);
    }
    GuardFrameEnter(ctx, kDrawHandler, kDrawLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + kArgFrame);
    SetTryState(ctx, 0);
    const uint32_t frame = ctx->edi, owner = OwnerOf(frame), viewer = ViewerOf(frame);
    // 1.
    if (Read32(kAlternateMode) != 0 && Read32(kEditSwitch) == 0) {
        CallStdcall(ctx, 0x15fa6b, empty_method_arg1, frame);
        SetTryState(ctx, -1);
        GuardFrameLeave(ctx);
        return Ret(ctx, 4);
    }
    // 2.
    if (S32(Read32(ModelOf(frame) + kModelNodeCount)) < 1) {
        CallCdecl(ctx, 0x15fa90, guest_assert_fail, kTreeNodeExpression, kFileBText, kTreeNodeLine);
        // tree-check assert-then-stop: the renderer's failed assertions do not return
        Unreachable(ctx, 0x15fa90);
    }
    // 3.
    const uint32_t zone = Read32(viewer + kViewerZone);
    ctx->ecx = zone;
    Push(ctx, ctx->edi);
    ctx->edi = owner;
    Call(ctx, 0x15faae, zone_draw_state_changed);
    ctx->edi = Pop(ctx);
    if (ctx->eax == 1) {
        CallThiscall(ctx, 0x15fabb, viewport_view_mode_test, owner);
        if (ctx->eax == 0) {
            const uint32_t render = RenderOf(frame), flags = Read32(zone + kZoneFlags);
            if ((flags & kZoneDistanceOn) != 0 &&
                (Read32(kEditSwitch) == 0 || (Read32(viewer + kViewerViewFlags) & kViewFlagsDistance) != 0) &&
                Read32(render + kRenderSpanMode) == 0)
                Slot(ctx, 0x15faf5, render, kRenderZoneDistanceOnSlot, Read32(zone + kZoneDistanceWord),
                     Read32(zone + kZoneDistanceA), Read32(zone + kZoneDistanceLimit));
            else
                Slot(ctx, 0x15fb02, render, kRenderZoneDistanceOffSlot);
            const uint32_t now = Read32(zone + kZoneFlags);
            Write32(kSentBits, (Read32(kSentBits) & ~3u) | ((now >> 12) & 1) | (((now >> 13) & 1) << 1));
            Write32(kSentWord, Read32(zone + kZoneDistanceWord));
            Write32(kSentA, Read32(zone + kZoneDistanceA));
            Write32(kSentLimit, Read32(zone + kZoneDistanceLimit));
            Write32(kSentC, Read32(zone + kZoneDistanceC));
        }
    }
    // 4.
    if ((Read32(zone + kZoneFlags) & kZoneNotices) != 0)
        Slot(ctx, 0x15fb5c, RenderOf(frame), kRenderZoneNoticeSlot, frame);
    // 5.
    for (uint32_t child = Read32(frame + kFrameFirstChild); child != 0; child = Read32(child + kFrameNextSibling)) {
        CallThiscall(ctx, 0x15fb78, view_frame_tree_draw, ctx->esi, child);
        YieldCheck(ctx);
    }
    // 6.
    if (Read32(frame + kFrameSurfaceLists) != 0) Slot(ctx, 0x15fb96, RenderOf(frame), kRenderViewNoticeSlot, frame);
    // 7 - 9.
    const bool filter = (Read32(zone + kZoneFlags) & kZoneDistanceOn) != 0 && Read32(kEditSwitch) == 0 &&
                        Read32(RenderOf(frame) + kRenderSpanMode) == 0;
    const float limit = ReadF32(zone + kZoneDistanceLimit);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t n = 0;
        for (uint32_t item = Read32(frame + kFrameSurfaceLists + 4 * i); item != 0; item = Read32(item + kDrawItemNext)) {
            if (!filter || NearerThan(ctx, Read32(item + kDrawItemPolygons), limit)) ++n;
            YieldCheck(ctx);
        }
        SetWord(ctx, kCounts - 4 * i, n);
    }
    constexpr uint32_t kArrayReturns[3] = {0x15fc90, 0x15fcf0, 0x15fd50};
    for (uint32_t i = 0; i < 3; ++i) {
        lighting::MemStackPush(ctx, kGlobalMemoryStack, 4 * Word(ctx, kCounts - 4 * i), 8, kArrayReturns[i]);
        SetWord(ctx, kArrays - 4 * i, ctx->eax);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t n = 0;
        for (uint32_t item = Read32(frame + kFrameSurfaceLists + 4 * i); item != 0; item = Read32(item + kDrawItemNext)) {
            if (!filter || NearerThan(ctx, Read32(item + kDrawItemPolygons), limit))
                Write32(Word(ctx, kArrays - 4 * i) + 4 * n++, item);
            YieldCheck(ctx);
        }
    }
    // 10.
    {
        const uint32_t a = Word(ctx, kArrays), n = Word(ctx, kCounts);
        for (uint32_t k = 0; S32(k) < S32(n) / 2; ++k) {
            const uint32_t x = Read32(a + 4 * k), y = Read32(a + 4 * (n - 1 - k));
            Write32(a + 4 * k, y);
            Write32(a + 4 * (n - 1 - k), x);
        }
    }
    CallCdecl(ctx, 0x15fe2d, pointer_array_sort_by_key12, Word(ctx, kArrays - 4), Word(ctx, kCounts - 4));
    // 11 - 14.
    PassesAndRest(ctx, 0, 0);
}
}  // namespace guest

// this-call on the renderer object (ViewFrame), ret 4: the view's drawing pass (steps above):
// nothing but empty_method_arg1 in the alternative mode; otherwise the zone drawing state,
// the child views, the three passes of surface items, zone grids and actors, the screen
// sprites of the root view and the zone actor's view notice.
GUEST_FUNCTION(0x15fa20, view_frame_tree_draw) { view_frame_tree_draw_body(ctx, 0); }
// At the main texture's preparation call of an item: the five arguments pushed, ecx the
// texture, edx its vtable; the call made and the item drawn on, then the rest of the routine.
GUEST_ENTRY(0x160016, view_frame_tree_draw_160016) { view_frame_tree_draw_body(ctx, 1); }
// In the choice between the plain and the lighting path: esp = ebp, pop ebp; the lighting
// call when the zero flag is clear and the word +72 of the object at [eax+24] is 0, else the
// plain path; then on as from there.
GUEST_ENTRY(0x160200, view_frame_tree_draw_160200) { view_frame_tree_draw_body(ctx, 2); }

// Register call (ecx = the zone object, edi = the ViewOwner), plain ret: eax = 1 when the
// zone's drawing state (flag bits 12 and 13, the distance word and three f32, an unordered
// pair counting as different) or the viewing actor's view flag bit 11 differ from the copies
// last sent (the bit's copy then updated), else 0 with nothing written. esi is kept.
GUEST_FUNCTION(0x15b180, zone_draw_state_changed) {
    const uint32_t zone = ctx->ecx, flags = Read32(zone + kZoneFlags), sent = Read32(kSentBits);
    const uint32_t view_bit = (Read32(Read32(ctx->edi + kOwnerViewer) + kViewerViewFlags) & kViewFlagBit11) != 0 ? 1 : 0;
    const bool same = (sent & 1) == ((flags >> 12) & 1) && ((sent >> 1) & 1) == ((flags >> 13) & 1) &&
                      Read32(kSentWord) == Read32(zone + kZoneDistanceWord) &&
                      ReadF32(kSentA) == ReadF32(zone + kZoneDistanceA) &&
                      ReadF32(kSentLimit) == ReadF32(zone + kZoneDistanceLimit) &&
                      ReadF32(kSentC) == ReadF32(zone + kZoneDistanceC) && Read32(kSentViewBit) == view_bit;
    if (same) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    Write32(kSentViewBit, view_bit);
    ctx->eax = 1;
    return Ret(ctx);
}

namespace guest {
namespace {
// ---- the per-frame render ----

// The guard frame: the caught text at ebp-24 and its copy at ebp-20; below them the marks of
// the global, second, view and vertex memory stacks, 12 bytes each. esi = the renderer
// object, edi = the ViewFrame.
constexpr uint32_t kRenderHandler = 0x1a5380, kRenderMarks = 76, kRenderLocals = kRenderMarks - 12;
constexpr uint32_t kMarkBytes = sizeof(MemoryStackMark);
constexpr uint32_t kMarkedStacks[4] = {kGlobalMemoryStack, kSecondMemoryStack, kViewMemoryStack, kVertexMemoryStack};
constexpr uint32_t kReleaseReturns[4] = {0x161574, 0x161593, 0x1615b2, 0x1615c8};
constexpr uint32_t kModelPrepared1892 = 1892, kModelPrepared1936 = 1936, kModeWord4753cc = 0x4753cc;
constexpr uint32_t kRendererCompanion = 44, kCompanionObject = 72, kCompanionSlot = 140 / 4, kRamp = 80,
                   kRendererWord200 = 200, kRendererWord204 = 204, kRendererWord208 = 208;
constexpr uint32_t kViewerLevelSide = 504, kLevelSideFlags = 1616, kLevelSideLit = 0x200, kViewerNoLit = 2704,
                   kViewerEventByte = 2520, kViewerEvent = 0x08;
constexpr uint32_t kRampFlagsByte = 1616, kRampSettle = 0x20, kRampRise = 0x40;
constexpr uint32_t kRampStep = 0x246a64, kRampThreshold = 0x24eaec, kRampLow = 0x22f1d4, kRampHigh = 0x25defc;
constexpr uint32_t kEventRunning = 0x2c5124;
constexpr uint32_t kZoneExpression = 0x25dee8, kZoneLine = 5504;

uint32_t RenderMark(GuestContext* ctx, uint32_t s) { return ctx->ebp - kRenderMarks + kMarkBytes * s; }

float Clamped(float v) {
    if (v < ReadF32(kRampLow)) return ReadF32(kRampLow);
    if (!(v < ReadF32(kRampHigh))) return ReadF32(kRampHigh);
    return v;
}
}  // namespace
}  // namespace guest

// this-call on the renderer object (ViewFrame), ret 4: one view rendered between marks of
// the four memory stacks (steps above): model preparation, the frame counter, the lit mode,
// the hand-over to the companion's object, the ramp step, the view passes and the drawing
// pass (or view_frame_draw_level in the alternative mode), the script event, and the stacks
// returned to their marks.
GUEST_FUNCTION(0x1612a0, view_frame_render) {
    GuardFrameEnter(ctx, kRenderHandler, kRenderLocals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    const uint32_t frame = ctx->edi, owner = OwnerOf(frame), viewer = ViewerOf(frame);
    const uint32_t level = Read32(viewer + kViewerLevel), model = Read32(level + kLevelModel);
    const bool editing = Read32(kEditSwitch) != 0;
    // 1.
    if (!editing && ((Read32(kModeWord4753cc) != 0 && Read32(model + kModelPrepared1892) == 0) ||
                     (Read32(kAlternateMode) != 0 && Read32(model + kModelPrepared1936) == 0)))
        Slot(ctx, 0x161310, ctx->esi, kRendererModelPrepareSlot, Read32(owner + kOwnerRender), level, model);
    // 2.
    for (uint32_t s = 0; s < 4; ++s) MemStackMarkTake(RenderMark(ctx, s), kMarkedStacks[s]);
    Write32(kFrameCounter, Read32(kFrameCounter) + 1);
    // 3.
    if ((Read8(viewer + kViewerNoLit) & 1) == 0 &&
        (Read32(Read32(viewer + kViewerLevelSide) + kLevelSideFlags) & kLevelSideLit) != 0 && Read32(kEditSwitch) == 0) {
        Write32(viewer + kViewerViewMode, kModeLit);
        WriteF32(Read32(owner + kOwnerSwitches) + kSwitchesNoLighting, 0.0f);
    }
    // 4.
    const uint32_t companion = Read32(Read32(ctx->esi + kRendererCompanion) + kCompanionObject);
    if (companion != 0 && Read32(kEditSwitch) == 0) Slot(ctx, 0x1613c0, companion, kCompanionSlot, frame);
    // 5.
    CallThiscall(ctx, 0x1613d5, checked_member_cast, level);
    {
        const uint8_t bits = Read8(ctx->eax + kRampFlagsByte);
        const uint32_t ramp = ctx->esi + kRamp;
        const float v = ReadF32(ramp), step = ReadF32(kRampStep);
        if ((bits & kRampSettle) != 0) {
            if ((bits & kRampRise) == 0 && v > ReadF32(kRampThreshold))
                WriteF32(ramp, v - step);
            else
                WriteF32(ramp, Clamped(v + step));
        } else if (v > ReadF32(kRampLow)) {
            WriteF32(ramp, Clamped(v - step));
        }
    }
    // 6.
    if (Read32(kEditSwitch) != 0 || Read32(kAlternateMode) == 0)
        CallThiscall(ctx, 0x1614a0, view_frame_tree_pass, ctx->esi, frame);
    WriteF32(ctx->esi + kRendererWord208, 0.0f);
    const uint32_t zone = Read32(ViewerOf(frame) + kViewerZone);
    if (zone == 0) {
        CallCdecl(ctx, 0x1614c6, guest_assert_fail, kZoneExpression, kFileBText, kZoneLine);
        // tree-check assert-then-stop: the renderer's failed assertions do not return
        Unreachable(ctx, 0x1614c6);
    }
    const uint32_t word184 = Read32(ctx->esi + kObject524Word184);
    Write32(ctx->esi + kRendererWord200, word184 != 0 ? word184 : Read32(zone + kZoneWord1196));
    // 7.
    if (Read32(kEditSwitch) == 0 && Read32(kAlternateMode) != 0)
        CallThiscall(ctx, 0x16150a, view_frame_draw_level, ctx->esi, frame);
    else
        CallThiscall(ctx, 0x161515, view_frame_tree_draw, ctx->esi, frame);
    Write32(ctx->esi + kRendererWord204, Read32(ctx->esi + kRendererWord208));
    // 8.
    const uint32_t viewer_now = ViewerOf(frame);
    const uint32_t receiver = Read32(viewer_now + kViewerStandIn) != 0 ? Read32(viewer_now + kViewerStandIn) : viewer_now;
    if (Read32(kEditSwitch) == 0 && (Read8(viewer_now + kViewerEventByte) & kViewerEvent) != 0) {
        Write8(kEventRunning, Read8(kEventRunning) | 1);
        CallThiscall(ctx, 0x16155a, actor_event_4486d0_call, receiver, Read32(OwnerOf(frame) + kOwnerTiles));
        Write8(kEventRunning, Read8(kEventRunning) & 0xFE);
    }
    // 9.
    for (uint32_t s = 0; s < 4; ++s) MemStackReturnToMark(ctx, RenderMark(ctx, s), kReleaseReturns[s]);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

namespace guest {
namespace {
// ---- the six-direction collection ----

// The two collectors differ in the rotation field written, the pass run, whether actors are
// collected, their arguments and their return addresses.
struct CubeCollector {
    uint32_t handler;
    uint32_t rotation;     // the viewing actor's field the direction goes into
    GuestFunction pass;    // run on each direction's view
    bool actors;           // collect the actor draw list too (arguments: actor array, limit)
    uint32_t arg_bytes;
    uint32_t create_return, pass_return, surface_return, actor_return, slot112_return, release_return;
};
const CubeCollector kCubeCollect{0x1a5340, kViewerRotation, view_frame_tree_pass, true, 16,
                                 0x15f5d0, 0x15f5f0, 0x15f660, 0x15f6f0, 0x15f730, 0x15f760};
const CubeCollector kCubeCollectBsp{0x1a5350, kViewerRotation2, view_frame_bsp_pass, false, 8,
                                    0x15f890, 0x15f8b0, 0x15f920, 0x15f940, 0x15f960, 0x15f990};
// (The BSP collector's actor return is never used: it collects no actors.)
// The directions: three i32 rotation words each.
constexpr uint32_t kDirections[6][3] = {{0x4000, 0, 0}, {0xC000, 0, 0}, {0, 0, 0},
                                        {0, 0x8000, 0}, {0, 0xC000, 0}, {0, 0x4000, 0}};
// The guard frame: arguments at ebp+8 on (ViewOwner, surface array, actor array, limit); the
// caught text at ebp-40 and its copy at ebp-36; the direction, the render interface's +96
// kept and the vertex stack's top and chunk. esi = the renderer object, edi = the view.
constexpr uint32_t kCubeDirection = 20, kCubeKept96 = 24, kCubeTop = 28, kCubeChunk = 32, kCubeLocals = 28;
constexpr uint32_t kActorEntryDepth = 12;

// `value` appended to the DynArray at `array` unless it holds it already.
void AddUnique(GuestContext* ctx, uint32_t array, uint32_t value, uint32_t ret) {
    const uint32_t count = Read32(array + kArrayCount);
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        if (Read32(Read32(array + kArrayData) + 4 * i) == value) return;
        YieldCheck(ctx);
    }
    Write32(array + kArrayCount, count + 1);
    if (S32(count + 1) > S32(Read32(array + kArrayMax))) {
        Write32(array + kArrayMax, count + 1 + static_cast<uint32_t>(S32(3 * (count + 1)) / 8) + 32);
        CallThiscall(ctx, ret, dyn_array_realloc, array, 4u);
    }
    Write32(Read32(array + kArrayData) + 4 * count, value);
}

void CubeCollect(GuestContext* ctx, const CubeCollector& row) {
    GuardFrameEnter(ctx, row.handler, kCubeLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    for (SetWord(ctx, kCubeDirection, 0); Word(ctx, kCubeDirection) < 6;
         SetWord(ctx, kCubeDirection, Word(ctx, kCubeDirection) + 1)) {
        const uint32_t i = Word(ctx, kCubeDirection), owner = Read32(ctx->ebp + 8);
        const uint32_t viewer = Read32(owner + kOwnerViewer);
        // 1, 2.
        SetWord(ctx, kCubeTop, Read32(kVertexMemoryStack + kStackTop));
        SetWord(ctx, kCubeChunk, Read32(kVertexMemoryStack + kStackTopChunk));
        for (uint32_t w = 0; w < 3; ++w) Write32(viewer + row.rotation + 4 * w, kDirections[i][w]);
        // 3.
        Slot(ctx, row.create_return, ctx->esi, kRendererCreateViewSlot, owner, Read32(viewer + kViewerLocation),
             Read32(viewer + kViewerLocation + 4), Read32(viewer + kViewerLocation + 8),
             Read32(viewer + row.rotation), Read32(viewer + row.rotation + 4), Read32(viewer + row.rotation + 8), 0u);
        ctx->edi = ctx->eax;
        // 4, 5.
        const uint32_t render = Read32(owner + kOwnerRender);
        SetWord(ctx, kCubeKept96, Read32(render + kRenderLeafActorsB));
        Write32(render + kRenderLeafActorsB, 0);
        CallThiscall(ctx, row.pass_return, row.pass, ctx->esi, ctx->edi);
        // 6.
        for (uint32_t list = 0; list < 3; ++list) {
            for (uint32_t item = Read32(ctx->edi + kFrameSurfaceLists + 4 * list); item != 0;
                 item = Read32(item + kDrawItemNext)) {
                AddUnique(ctx, Read32(ctx->ebp + 12), Read32(item + kDrawItemSurface), row.surface_return);
                YieldCheck(ctx);
            }
        }
        // 7.
        if (row.actors) {
            for (uint32_t entry = Read32(ctx->edi + kFrameActorDraws); entry != 0;
                 entry = Read32(entry + kDrawRecordNext)) {
                if (ReadF32(entry + kActorEntryDepth) < ReadF32(ctx->ebp + 20))
                    AddUnique(ctx, Read32(ctx->ebp + 16), Read32(entry + kRecordActor), row.actor_return);
                YieldCheck(ctx);
            }
        }
        // 8 - 10.
        Write32(Read32(Read32(ctx->ebp + 8) + kOwnerRender) + kRenderLeafActorsB, Word(ctx, kCubeKept96));
        Slot(ctx, row.slot112_return, ctx->esi, kRendererSlot112);
        if (Read32(kVertexMemoryStack + kStackTopChunk) != Word(ctx, kCubeChunk))
            CallThiscall(ctx, row.release_return, mem_stack_release_to, kVertexMemoryStack, Word(ctx, kCubeChunk));
        Write32(kVertexMemoryStack + kStackTop, Word(ctx, kCubeTop));
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, row.arg_bytes);
}
}  // namespace
}  // namespace guest

// this-call on the renderer object (ViewOwner, surface array, actor array, f32 limit), ret 16:
// for each of the six directions, a view made at the viewing actor (rotation field +632),
// the view tree pass run on it with the render interface's +96 off, its surface indices and
// the actors of entries nearer than the limit added to the arrays once each.
GUEST_FUNCTION(0x15f520, view_cube_collect) { CubeCollect(ctx, kCubeCollect); }
// this-call on the renderer object (ViewOwner, surface array), ret 8: the same with the BSP
// view pass only (rotation field +1344), surface indices only.
GUEST_FUNCTION(0x15f7e0, view_cube_collect_bsp) { CubeCollect(ctx, kCubeCollectBsp); }
