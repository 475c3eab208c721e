// The view frame tree pass of the renderer's first source file: the visibility passes of one
// view and then, depth first, of each of its child views. For each view the two per-frame
// tables the light passes fill (a light list head per surface and per leaf, kept between
// frames and only grown) are sized to the level's BSP model, the touched-entry array of the
// node item lists is pushed on the second memory stack, the actor and BSP passes run (the
// actor collection and the alternative pass when the render interface asks for them), the
// list heads the passes left are copied into the view's surface draw items and actor draw
// records, and exactly the table entries and node item lists that were used are emptied
// again. The return addresses of the calls are chosen here, inside the routine in the order
// of its steps. The guard's funclets are in view_frame_guards.cpp.
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x13e400, model_visible_traverse);
GUEST_EXTERN(0x15c890, view_frame_bsp_pass);
GUEST_EXTERN(0x163930, view_frame_collect_actors);
GUEST_EXTERN(0x166780, view_frame_actor_pass);

namespace guest {
namespace {
using namespace view_render;

// The guard frame: the caught text at ebp-36 and its copy at ebp-32; nothing else.
constexpr uint32_t kTreeHandler = 0x1a5310, kTreeLocals = 24;
// The per-frame tables' capacities (words) and the lists of the indices the passes wrote in
// them (room for 2,048 and 1,024 words: light_item_filter_down stops there).
constexpr uint32_t kSurfaceTableRoom = 0x475394, kLeafTableRoom = 0x475390, kListedSurfaces = 0x473390,
                   kListedSurfaceCount = 0x47539c, kListedLeaves = 0x472390, kListedLeafCount = 0x475398;
// The model's leaf count (the second table's size, 0 for none); an actor's leaf index is
// the header's.
constexpr uint32_t kModelLeafCount = 292;
// The allocator object's reallocation (old block or 0, bytes, tag text) and the tags.
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kReallocSlot = 4 / 4, kSurfaceTableTag = 0x25dd4c,
                   kLeafTableTag = 0x25dd34;
constexpr uint32_t kNodeCountExpression = 0x25b0f8, kNodeCountLine = 4537;
constexpr uint32_t kRecordLeafLights = 272, kDrawItemLights = 72;
constexpr uint32_t kRecordAlignment = 8;

// A per-frame table at `table` (its capacity word at `room`) grown to `count` words when it
// is missing or smaller, zeroed whole.
void GrowTable(GuestContext* ctx, uint32_t table, uint32_t room, uint32_t count, uint32_t tag,
               uint32_t return_address) {
    if (Read32(table) != 0 && S32(count) <= S32(Read32(room))) return;
    Write32(room, count);
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, kReallocSlot), allocator, Read32(table), 4 * count,
                 tag);
    Write32(table, ctx->eax);
    for (uint32_t i = 0; i < 4 * Read32(room); i += 4) Write32(ctx->eax + i, 0);
}
}  // namespace
}  // namespace guest

// this-call on the renderer (ViewFrame), ret 4: the passes of the view (steps above), then
// view_frame_tree_pass on each child view in list order, each with its own children first.
GUEST_FUNCTION(0x15e450, view_frame_tree_pass) {
    GuardFrameEnter(ctx, kTreeHandler, kTreeLocals);
    SetTryState(ctx, 0);
    const uint32_t renderer = ctx->ecx, frame = Read32(ctx->ebp + 8);
    const uint32_t model = Read32(Read32(frame + kFrameLevel) + kLevelModel);
    // 1.
    if (S32(Read32(model + kModelNodeCount)) < 1) {
        CallCdecl(ctx, 0x15e49a, guest_assert_fail, kNodeCountExpression, kFileBText, kNodeCountLine);
        // tree-check assert-then-stop: the node-count assertion does not return
        Unreachable(ctx, 0x15e49a);
    }
    // 2, 3.
    GrowTable(ctx, kFrameTableA, kSurfaceTableRoom, Read32(model + kModelSurfaceCount), kSurfaceTableTag, 0x15e4e0);
    const uint32_t leaves = Read32(model + kModelLeafCount);
    if (leaves != 0) GrowTable(ctx, kFrameTableB, kLeafTableRoom, leaves, kLeafTableTag, 0x15e540);
    // 4, 5.
    Write32(kListedSurfaceCount, 0);
    Write32(kListedLeafCount, 0);
    Write32(renderer + kObject524TouchedCount, 0);
    lighting::MemStackPush(ctx, kSecondMemoryStack, 4 * Read32(model + kModelNodeCount), kRecordAlignment, 0x15e5a0);
    Write32(renderer + kObject524TouchedEntries, ctx->eax);
    // 6.
    const uint32_t viewer = Read32(Read32(frame + kFrameOwner) + kOwnerViewer);
    uint32_t word = 0;
    if ((Read8(viewer + kViewerFlagByte) & 1) == 0 && Read32(frame + kFrameParent) == 0)
        word = Read32(viewer + kViewerStandIn) != 0 ? Read32(viewer + kViewerStandIn) : viewer;
    // 7.
    if (Read32(Read32(Read32(frame + kFrameOwner) + kOwnerRender) + kRenderAlternate) != 0) {
        CallThiscall(ctx, 0x15e600, view_frame_collect_actors, renderer, frame, word);
        CallThiscall(ctx, 0x15e60a, model_visible_traverse, renderer, frame);
    } else {
        CallThiscall(ctx, 0x15e61a, view_frame_actor_pass, renderer, frame, word);
        CallThiscall(ctx, 0x15e624, view_frame_bsp_pass, renderer, frame);
    }
    // 8.
    const uint32_t surface_table = Read32(kFrameTableA);
    for (uint32_t list = 0; list < 3; ++list) {
        for (uint32_t item = Read32(frame + kFrameSurfaceLists + 4 * list); item != 0;
             item = Read32(item + kDrawItemNext)) {
            Write32(item + kDrawItemLights, Read32(surface_table + 4 * Read32(item + kDrawItemSurface)));
            YieldCheck(ctx);
        }
    }
    // 9. The drawing pass passes over records whose actor word is 0; so does this step.
    if (Read32(model + kModelLeafCount) != 0) {
        for (uint32_t record = Read32(frame + kFrameActorDraws); record != 0;
             record = Read32(record + kDrawRecordNext)) {
            const uint32_t actor = Read32(record + kRecordActor);
            if (actor != 0) {
                const uint32_t leaf = Read32(actor + kActorLeaf);
                if (leaf != 0xFFFFFFFFu) Write32(record + kRecordLeafLights, Read32(Read32(kFrameTableB) + 4 * leaf));
            }
            YieldCheck(ctx);
        }
    }
    // 10.
    for (uint32_t k = 0; S32(k) < S32(Read32(renderer + kObject524TouchedCount)); ++k) {
        const uint32_t entry = Read32(Read32(renderer + kObject524TouchedEntries) + 4 * k);
        Write32(entry + kNodeFirstList, 0);
        Write32(entry + kNodeSecondList, 0);
        YieldCheck(ctx);
    }
    // 11.
    for (uint32_t k = 0; S32(k) < S32(Read32(kListedSurfaceCount)); ++k) {
        Write32(Read32(kFrameTableA) + 4 * Read32(kListedSurfaces + 4 * k), 0);
        YieldCheck(ctx);
    }
    for (uint32_t k = 0; S32(k) < S32(Read32(kListedLeafCount)); ++k) {
        Write32(Read32(kFrameTableB) + 4 * Read32(kListedLeaves + 4 * k), 0);
        YieldCheck(ctx);
    }
    // 12.
    for (uint32_t child = Read32(frame + kFrameFirstChild); child != 0; child = Read32(child + kFrameNextSibling)) {
        CallThiscall(ctx, 0x15e75a, view_frame_tree_pass, renderer, child);
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
// Inside an instruction of step 2's capacity test; the instructions decoded from there (two
// byte additions through ebx and an addition to eax whose carry picks the next step) are
// given without their operands.
GUEST_UNTRANSLATED_ENTRY(0x15e4b7, view_frame_tree_pass_15e4b7);
