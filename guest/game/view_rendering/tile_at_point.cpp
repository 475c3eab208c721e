// The renderer's tile at a world point: a texture drawn as a screen-aligned tile centred on
// the point's screen position, sized by the texture's dimensions and a scale (the projected
// one when asked for). Floats combine at x87 precision (double here) and round to f32 only
// where the tile interface takes them by value; the frame words that hold them for that call
// (and for the entry inside the colour copy) are laid out here. Return addresses are chosen
// inside the routine.
#include "guest/game/view_rendering/view_render.h"

namespace guest {
namespace {
using namespace view_render;

double F32At(uint32_t address) { return ReadF32(address); }

// The guard frame, arguments at ebp+8 on (ViewFrame, texture, point, colour, radius f32,
// flag, scale f32); below it the screen x and y the projection writes, the depth, the copy
// slot (ebp-32), the caught text (ebp-36), then the tile's width and height and its left and
// top edges; the locals lie below the registration (ebp-12). esi = the renderer object.
constexpr uint32_t kTileArgFrame = 8, kTileArgTexture = 12, kTileArgPoint = 16, kTileArgColour = 20,
                   kTileArgRadius = 24, kTileArgFlag = 28, kTileArgScale = 32;
constexpr uint32_t kTileX = 20, kTileY = 24, kTileDepth = 28, kTileWidth = 40, kTileHeight = 44, kTileLeft = 48,
                   kTileTop = 52, kTileLocals = kTileTop - 12;
constexpr uint32_t kTileHandler = 0x1a54e0;
// The near factor of the radius, the scale used when the projected one is not asked for, and
// the half-size factor.
constexpr uint32_t kNearFactor = 0x2590c4, kUnitScale = 0x22f1d4, kHalf = 0x22f334;

uint32_t ArgWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }

int32_t ViewModeOf(uint32_t frame) {
    return S32(Read32(Read32(Read32(frame + kFrameOwner) + kOwnerViewer) + kViewerViewMode));
}
bool MapView(uint32_t frame) {
    const int32_t mode = ViewModeOf(frame);
    return mode == kModeMapZ || mode == kModeMapY || mode == kModeMapX;
}

// Step 1: depth = (point - origin) . depth axis - radius, the z difference taken first.
// True when the point lies before radius * near factor outside the map views (nothing is
// drawn; equal or unordered values go on). The description stores the depth nowhere before
// the test: it is tested unrounded; its frame word holds it as the tile interface takes it.
bool DepthSkips(GuestContext* ctx) {
    const uint32_t frame = ArgWord(ctx, kTileArgFrame), point = ArgWord(ctx, kTileArgPoint);
    const uint32_t origin = frame + kFrameCoords, axis = frame + kFrameCoords + 36;
    const double dz = F32At(point + 8) - F32At(origin + 8);
    const double dx = F32At(point) - F32At(origin), dy = F32At(point + 4) - F32At(origin + 4);
    const double radius = F32At(ctx->ebp + kTileArgRadius);
    const double depth = ((dx * F32At(axis) + dy * F32At(axis + 4)) + dz * F32At(axis + 8)) - radius;
    WriteF32(Local(ctx, kTileDepth), static_cast<float>(depth));
    return depth < radius * F32At(kNearFactor) && !MapView(frame);
}

// Steps 4 and 5 and the edges of step 6: s = f * scale (f the radius word the projection
// left when the flag is set, else the unit scale); w, h = the texture's width and height
// times s; left, top = x - w c, y - h c, from w and h unrounded (the description stores
// them only as the tile interface's arguments).
void TileSize(GuestContext* ctx) {
    const uint32_t texture = ArgWord(ctx, kTileArgTexture);
    const double f = ArgWord(ctx, kTileArgFlag) != 0 ? F32At(ctx->ebp + kTileArgRadius) : F32At(kUnitScale);
    const double s = f * F32At(ctx->ebp + kTileArgScale);
    const double w = S32(Read32(texture + kTextureWidth)) * s;
    const double h = S32(Read32(texture + kTextureHeight)) * s;
    WriteF32(Local(ctx, kTileWidth), static_cast<float>(w));
    WriteF32(Local(ctx, kTileHeight), static_cast<float>(h));
    WriteF32(Local(ctx, kTileLeft), static_cast<float>(F32At(Local(ctx, kTileX)) - w * F32At(kHalf)));
    WriteF32(Local(ctx, kTileTop), static_cast<float>(F32At(Local(ctx, kTileY)) - h * F32At(kHalf)));
}
}  // namespace

// this-call on the renderer object (ViewFrame, texture, point, colour as 4 f32, radius f32,
// flag, scale f32), ret 28: the tile at the point's screen position through the tile
// interface's slot 100, with the depth; nothing when the point lies before the near limit
// outside the map views (eax as the prologue left it: the callers read none) or when the
// projection (renderer slot 128) fails (eax = 0).
static void view_draw_tile_at_point_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto depth;
    if (entry == 2) goto colour_from_second_word;
    GuardFrameEnter(ctx, kTileHandler, kTileLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
depth:  // 0x16362a: esi = the renderer object, the frame complete
    if (DepthSkips(ctx)) goto leave;
    CallThiscall(ctx, 0x163681, VirtualTarget(ctx->esi, kRendererProjectPointSlot), ctx->esi,
                 ArgWord(ctx, kTileArgFrame), ArgWord(ctx, kTileArgPoint), Local(ctx, kTileX), Local(ctx, kTileY),
                 ctx->ebp + kTileArgRadius);
    if (ctx->eax == 0) goto leave;
    TileSize(ctx);
    // The arguments of slot 100, last first: the flag word 0, sixteen zero bytes, then the
    // colour's four words copied into their place from the first on.
    Push(ctx, 0);
    for (uint32_t i = 0; i < 4; ++i) Push(ctx, 0);
    ctx->esp -= 16;
    ctx->eax = ArgWord(ctx, kTileArgColour);
    Write32(ctx->esp, Read32(ctx->eax));
colour_from_second_word:  // 0x1636ee: eax = the colour, esp = its copy's place (word 0 written)
    for (uint32_t i = 1; i < 4; ++i) Write32(ctx->esp + 4 * i, Read32(ctx->eax + 4 * i));
    Push(ctx, Read32(Local(ctx, kTileDepth)));
    Push(ctx, 0);
    Push(ctx, Read32(Local(ctx, kTileHeight)));
    Push(ctx, Read32(Local(ctx, kTileWidth)));
    Push(ctx, Read32(Local(ctx, kTileTop)));
    Push(ctx, Read32(Local(ctx, kTileLeft)));
    Push(ctx, ArgWord(ctx, kTileArgTexture));
    ctx->ecx = Read32(Read32(ArgWord(ctx, kTileArgFrame) + kFrameOwner) + kOwnerTiles);
    Call(ctx, 0x163731, VirtualTarget(ctx->ecx, kTilesDrawSlot));
leave:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 28);
}
}  // namespace guest

GUEST_FUNCTION(0x163610, view_draw_tile_at_point) { view_draw_tile_at_point_body(ctx, 0); }
GUEST_ENTRY(0x16362a, view_draw_tile_at_point_16362a) { view_draw_tile_at_point_body(ctx, 1); }
GUEST_ENTRY(0x1636ee, view_draw_tile_at_point_1636ee) { view_draw_tile_at_point_body(ctx, 2); }
