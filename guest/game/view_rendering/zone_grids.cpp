// The zone grids of a view in the top-down map mode (first source file): every zone of the
// level's BSP model whose zone actor carries grid surfaces is drawn by the grid renderer,
// with the view pointed at that zone for the call. Like the renderer's other whole-view
// routines it counts the view and brackets its work with marks of the four memory stacks,
// so that whatever the drawing pushed is given back when it returns. The guard's funclets
// are in view_frame_guards.cpp; the frame is laid out here and the return addresses are
// chosen inside the routine.
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x169690, grid_surface_render);

namespace guest {
namespace {
using namespace view_render;

// The guard frame: the caught text at ebp-24 and its copy at ebp-20 (the funclets name
// them); below them the frame's zone word as it came, then the marks of the global, second,
// view and vertex memory stacks, 12 bytes each, in that order.
constexpr uint32_t kZoneGridsHandler = 0x1a52b0;
constexpr uint32_t kKeptZone = 28, kMarks = 76, kZoneGridsLocals = kMarks - 12;
constexpr uint32_t kMarkBytes = sizeof(MemoryStackMark);
constexpr uint32_t kMarkedStacks[4] = {kGlobalMemoryStack, kSecondMemoryStack, kViewMemoryStack, kVertexMemoryStack};
static_assert(kMarks - 4 * kMarkBytes == kKeptZone);
constexpr uint32_t kGridRenderReturn = 0x15b540;
constexpr uint32_t kReleaseReturns[4] = {0x15b582, 0x15b5a1, 0x15b5c0, 0x15b5df};

uint32_t Mark(GuestContext* ctx, uint32_t s) { return ctx->ebp - kMarks + kMarkBytes * s; }
}  // namespace
}  // namespace guest

// this-call on the renderer object (ViewFrame), ret 4: the frame counter up by one; in view
// mode 13, for each zone entry from 1 on (entry 0 is never drawn) whose zone actor has bit
// 0x800 in its flag word, the frame's zone word set to the entry and the grid renderer
// called with the frame (ecx = this); the zone word restored after the loop. Any other mode
// (or no viewing actor) draws nothing. Then the four stacks go back to their marks.
// esi = this, edi = the frame, ebx = the zone entry.
GUEST_FUNCTION(0x15b490, view_zone_grids_render) {
    GuardFrameEnter(ctx, kZoneGridsHandler, kZoneGridsLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    for (uint32_t s = 0; s < 4; ++s) MemStackMarkTake(Mark(ctx, s), kMarkedStacks[s]);
    Write32(kFrameCounter, Read32(kFrameCounter) + 1);
    ctx->edi = Read32(ctx->ebp + 8);
    const uint32_t viewer = Read32(Read32(ctx->edi + kFrameOwner) + kOwnerViewer);
    if (viewer != 0 && S32(Read32(viewer + kViewerViewMode)) == kModeMapZ) {
        Write32(ctx->ebp - kKeptZone, Read32(ctx->edi + kFrameZone));
        for (ctx->ebx = 1;; ++ctx->ebx) {
            const uint32_t model = Read32(Read32(ctx->edi + kFrameLevel) + kLevelModel);
            if (S32(ctx->ebx) >= S32(Read32(model + kModelZoneEntryCount))) break;
            const uint32_t zone_actor = Read32(model + kZoneActorRecords + kZoneActorRecordBytes * ctx->ebx);
            if (zone_actor != 0 && (Read32(zone_actor + kZoneGridFlags) & kZoneHasGrids) != 0) {
                Write32(ctx->edi + kFrameZone, ctx->ebx);
                CallThiscall(ctx, kGridRenderReturn, grid_surface_render, ctx->esi, ctx->edi);
            }
            YieldCheck(ctx);
        }
        Write32(ctx->edi + kFrameZone, Read32(ctx->ebp - kKeptZone));
    }
    for (uint32_t s = 0; s < 4; ++s) MemStackReturnToMark(ctx, Mark(ctx, s), kReleaseReturns[s]);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
