// The renderer's view frames and its small view services (first source file): creating a
// root view frame with its full-screen span table and finishing it (the three memory
// stacks go back to the marks of the first open frame when the last one is finished), the
// per-view preparation, the box visibility test, the timed pass over the object204 objects,
// the projection of a world point into a view and of a pixel back into the world, and the
// circle and box outlines drawn through the render interface's line slot. The guards'
// funclets are in view_frame_guards.cpp. Floating-point values stay on the x87 stack
// (double here) until the guest stores them; the vectors the routines hand on by address
// and the line calls' points are f32 locals of their frames, and no other value is.
#include "guest/engine/platform/seconds_clock.h"
#include "guest/game/view_rendering/view_render.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x1c3b0, vector3_transform_direction_by_coords48_assign);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x4b040, sleep_seconds);
GUEST_EXTERN(0x4b100, tick_seconds);
GUEST_EXTERN(0x4b390, fpu_precision_set);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x84660, scene_frame_set_view);
GUEST_EXTERN(0x84b80, object204_iterator_begin);
GUEST_EXTERN(0x10cec0, bsp_find_leaf_for_point);
GUEST_EXTERN(0x162700, row_span_table_construct_full);

namespace guest {
namespace {
using namespace view_render;

double F32(uint32_t a) { return ReadF32(a); }
float Round(double v) { return static_cast<float>(v); }

// The guarded routines' frame handlers. Each frame holds, below the registration, the saved
// esp at [ebp-16] and its guard's caught and thrown words (the funclets name them); the
// routines with more locals keep them below those.
constexpr uint32_t kFinishHandler = 0x1a5280, kPrepareHandler = 0x1a52c0, kCreateHandler = 0x1a52e0,
                   kBoxHandler = 0x1a52f0, kTimedHandler = 0x1a5330, kUnprojectHandler = 0x1a5450,
                   kCircleHandler = 0x1a5460, kOutlineHandler = 0x1a5470, kFullTableHandler = 0x1a54a0;
constexpr uint32_t kGuardLocals = 12;

// The view mode of the frame's viewing actor, and whether it is one of the map views.
int32_t ViewModeOf(uint32_t frame) {
    return S32(Read32(Read32(Read32(frame + kFrameOwner) + kOwnerViewer) + kViewerViewMode));
}
bool IsMapView(int32_t mode) { return mode == kModeMapZ || mode == kModeMapY || mode == kModeMapX; }

// The assertion of a frame finished once too often.
constexpr uint32_t kOpenFramesExpression = 0x25d968, kOpenFramesLine = 2924;
}  // namespace
}  // namespace guest

// ---- creating and finishing view frames ----

// this-call, plain ret: one open frame fewer; the finish of the last one returns the global,
// second and view memory stacks, in that order, to the marks its creation took, giving back
// every frame, table and record pushed on them since. A count below 0 asserts, and the
// marks stay as they are. esi = this.
GUEST_FUNCTION(0x15a830, view_frame_finish) {
    GuardFrameEnter(ctx, kFinishHandler, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t before = Read32(ctx->esi + kObject524OpenFrames);
    Write32(ctx->esi + kObject524OpenFrames, before - 1);
    if (before == 1) {
        MemStackReturnToMark(ctx, ctx->esi + kObject524GlobalMark, 0x15a870);
        MemStackReturnToMark(ctx, ctx->esi + kObject524SecondMark, 0x15a89a);
        MemStackReturnToMark(ctx, ctx->esi + kObject524ViewMark, 0x15a8c4);
    }
    if (S32(Read32(ctx->esi + kObject524OpenFrames)) < 0)
        CallCdecl(ctx, 0x15a8f0, guest_assert_fail, kOpenFramesExpression, kFileBText, kOpenFramesLine);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
// view_frame_create's frame: the leaf lookup's 12-byte result below the guard's words.
constexpr uint32_t kLeafResult = 36, kCreateLocals = kGuardLocals + 12;
constexpr uint32_t kLeafZone = 8;
// A root frame: key -1 and a mirror sign of 1.0 (an immediate in the code, as the zero
// words are).
constexpr uint32_t kRootKey = 0xFFFFFFFFu, kMirrorSignOne = 0x3F800000u;
}  // namespace
}  // namespace guest

// this-call (ViewOwner, location as three f32, rotation as three words, a word not read),
// ret 32: eax = a new root ViewFrame on the view memory stack with its full-screen span
// table, placed at the location and rotation, its zone the one of the BSP leaf holding the
// location. The first open frame marks the global, second and view stacks first.
// esi = this, edi = the frame.
GUEST_FUNCTION(0x15bba0, view_frame_create) {
    GuardFrameEnter(ctx, kCreateHandler, kCreateLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t opened = Read32(ctx->esi + kObject524OpenFrames) + 1;
    Write32(ctx->esi + kObject524OpenFrames, opened);
    if (opened == 1) {
        MemStackMarkTake(ctx->esi + kObject524GlobalMark, kGlobalMemoryStack);
        MemStackMarkTake(ctx->esi + kObject524SecondMark, kSecondMemoryStack);
        MemStackMarkTake(ctx->esi + kObject524ViewMark, kViewMemoryStack);
    }
    lighting::MemStackPush(ctx, kViewMemoryStack, kFrameBytes, kRowArrayAlignment, 0x15bc37);
    ctx->edi = ctx->eax;
    const uint32_t owner = Read32(ctx->ebp + 8);
    Write32(ctx->edi + kFrameOwner, owner);
    Write32(ctx->edi + kFrameWidth, Read32(owner + kOwnerWidth));
    Write32(ctx->edi + kFrameHeight, Read32(owner + kOwnerHeight));
    Write32(ctx->edi + kFrameOwnerWords, Read32(owner + kOwnerFrameWords));
    Write32(ctx->edi + kFrameOwnerWords + 4, Read32(owner + kOwnerFrameWords + 4));
    Write32(ctx->edi + kFrameLevel, Read32(Read32(owner + kOwnerViewer) + kViewerLevel));
    for (uint32_t field : {kFrameParent, kFrameNextSibling, kFrameFirstChild, kFrameDepth})
        Write32(ctx->edi + field, 0);
    for (uint32_t i = 0; i < 4; ++i) Write32(ctx->edi + kFrameClipPlane + 4 * i, 0);
    for (uint32_t i = 0; i < 3; ++i) Write32(ctx->edi + kFrameSurfaceLists + 4 * i, 0);
    Write32(ctx->edi + kFrameActorDraws, 0);
    Write32(ctx->edi + kFrameKey, kRootKey);
    Write32(ctx->edi + kFrameMirrorSign, kMirrorSignOne);

    lighting::MemStackPush(ctx, kViewMemoryStack, kTableBytes, kRowArrayAlignment, 0x15bd0c);
    Write32(ctx->edi + kFrameRowSpans, ctx->eax);
    CallThiscall(ctx, 0x15bd2b, row_span_table_construct_full, ctx->eax, Read32(owner + kOwnerWidth),
                 Read32(owner + kOwnerHeight), kViewMemoryStack);
    CallThiscall(ctx, 0x15bd3c, scene_frame_set_view, ctx->edi, ctx->ebp + 12, ctx->ebp + 24);

    // The zone of the view location, from the leaf that holds it in the level's model.
    const uint32_t level = Read32(ctx->edi + kFrameLevel);
    CallThiscall(ctx, 0x15bd4a, checked_member_cast, level);
    const uint32_t world = ctx->eax;
    const uint32_t model = Read32(Read32(ctx->edi + kFrameLevel) + kLevelModel);
    CallThiscall(ctx, 0x15bd77, bsp_find_leaf_for_point, model, ctx->ebp - kLeafResult, world,
                 Read32(ctx->edi + kFrameCoords), Read32(ctx->edi + kFrameCoords + 4),
                 Read32(ctx->edi + kFrameCoords + 8));
    Write32(ctx->edi + kFrameZone, Read8(ctx->eax + kLeafZone));
    ctx->eax = ctx->edi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 32);
}

// this-call (width, row count, MemoryStack), ret 12: rows 0 .. count - 1, each with the one
// span [0, width), the row heads and then the spans pushed on the stack (8-aligned, the
// spans in row order); the table's mark is not taken. A count of 0 pushes two empty blocks
// and links nothing. esi = this.
GUEST_FUNCTION(0x162700, row_span_table_construct_full) {
    GuardFrameEnter(ctx, kFullTableHandler, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    const uint32_t width = Read32(ctx->ebp + 8), count = Read32(ctx->ebp + 12), stack = Read32(ctx->ebp + 16);
    Write32(ctx->esi + kTableStack, stack);
    Write32(ctx->esi + kTableLo, 0);
    Write32(ctx->esi + kTableCount, count);
    Write32(ctx->esi + kTableHi, count);
    lighting::MemStackPush(ctx, stack, 4 * count, kRowArrayAlignment, 0x162763);
    Write32(ctx->esi + kTableRows, ctx->eax);
    lighting::MemStackPush(ctx, Read32(ctx->esi + kTableStack), kSpanBytes * count, kRowArrayAlignment, 0x1627a0);
    const uint32_t spans = ctx->eax, rows = Read32(ctx->esi + kTableRows);
    for (int32_t i = 0; i < S32(count); ++i) {
        const uint32_t span = spans + kSpanBytes * static_cast<uint32_t>(i);
        Write32(rows + 4 * static_cast<uint32_t>(i), span);
        Write32(span + kSpanStart, 0);
        Write32(span + kSpanEnd, width);
        Write32(span + kSpanNext, 0);
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}

// ---- per-view preparation ----

namespace guest {
namespace {
// The global service object that takes the world's running time (slot 8, one f32).
constexpr uint32_t kTimeServiceGlobal = 0x29b068, kTimeServiceSlot = 8 / 4;
constexpr uint32_t kPrecisionSingle = 1;
}  // namespace
}  // namespace guest

// this-call (ViewFrame), ret 4: the previous time pair shifted, the frame's start time and
// the two per-view counts reset, the global memory stack's mark recorded, the x87 unit set
// to single precision, the world's running time handed to the time service, and the frame
// shown to the render interface (slot 284) unless its alternative passes are on. esi = this.
GUEST_FUNCTION(0x15b6d0, view_frame_prepare) {
    GuardFrameEnter(ctx, kPrepareHandler, kGuardLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    Write32(ctx->esi + kObject524PreviousTime, Read32(ctx->esi + kObject524CurrentTime));
    Write32(ctx->esi + kObject524PreviousTime + 4, Read32(ctx->esi + kObject524CurrentTime + 4));
    CallCdecl(ctx, 0x15b6ff, time_seconds);
    FstpF64(ctx, ctx->esi + kObject524FrameStartTime);
    Write32(ctx->esi + kObject524SurfaceCount, 0);
    Write32(ctx->esi + kObject524DrawItemCount, 0);
    MemStackMarkTake(kPrepareGlobalMark, kGlobalMemoryStack);
    CallCdecl(ctx, 0x15b733, fpu_precision_set, kPrecisionSingle);
    const uint32_t frame = Read32(ctx->ebp + 8);
    CallThiscall(ctx, 0x15b74a, checked_member_cast,
                 Read32(Read32(Read32(frame + kFrameOwner) + kOwnerViewer) + kViewerLevel));
    const uint32_t service = Read32(kTimeServiceGlobal);
    CallThiscall(ctx, 0x15b75b, VirtualTarget(service, kTimeServiceSlot), service, Read32(ctx->eax + kWorldTime));
    const uint32_t render = Read32(Read32(Read32(ctx->ebp + 8) + kFrameOwner) + kOwnerRender);
    if (Read32(render + kRenderAlternate) == 0)
        CallThiscall(ctx, 0x15b781, VirtualTarget(render, kRenderFrameSlot284), render, Read32(ctx->ebp + 8));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}

// ---- the box visibility test ----

namespace guest {
namespace {
// The box test's frame reaches down to its guard's caught word at ebp-112. The box's corners
// less the view location are not stored: the description keeps them unrounded.
constexpr uint32_t kBoxLocals = 100;
constexpr uint32_t kBoxMax = 12;
// Rectangle record fields.
constexpr uint32_t kRectLeft = 0, kRectTop = 4, kRectRight = 8, kRectBottom = 12, kRectWord = 16;
// The view axes of the frame's CoordsFrame.
constexpr uint32_t kAxisX = kFrameCoords + 12, kAxisY = kFrameCoords + 24, kAxisZ = kFrameCoords + 36;

void SwapWords(uint32_t a, uint32_t b) {
    const uint32_t t = Read32(a);
    Write32(a, Read32(b));
    Write32(b, t);
}
// The box's corners less the view location, min then max.
struct BoxDeltas {
    double d[2][3];
};
// The product of a delta component with an axis component.
double Product(const BoxDeltas& deltas, uint32_t corner_max, uint32_t axis, uint32_t k) {
    return deltas.d[corner_max][k] * F32(axis + 4 * k);
}
}  // namespace
}  // namespace guest

// this-call (ViewFrame, box, a word tested for 0, rectangle record), ret 16: eax = 1 when
// the box may be seen. Map views project the two corners through the renderer's slot 128
// into the rectangle and test it against the view. Perspective views: a viewer inside the
// box gives the full view as the rectangle; a box wholly behind the viewer or beyond one
// side plane gives 0; otherwise the final rule decides (0 when the class static 0x4753d4
// is 0, the third word is not 0 and this +324 is not 0). esi = this, edi = the frame.
GUEST_FUNCTION(0x15be40, view_box_visible) {
    GuardFrameEnter(ctx, kBoxHandler, kBoxLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    const uint32_t box = Read32(ctx->ebp + 12), rect = Read32(ctx->ebp + 20);
    const uint32_t frame = ctx->edi;
    const double epsilon = F32(kZeroF32);
    uint32_t visible = 0;
    if (IsMapView(ViewModeOf(frame))) {
        CallThiscall(ctx, 0x15be89, VirtualTarget(ctx->esi, kRendererProjectPointSlot), ctx->esi, ctx->edi, box, rect + kRectLeft, rect + kRectTop, 0u);
        CallThiscall(ctx, 0x15bea3, VirtualTarget(ctx->esi, kRendererProjectPointSlot), ctx->esi, ctx->edi,
                     Read32(ctx->ebp + 12) + kBoxMax, rect + kRectRight, rect + kRectBottom, 0u);
        if (F32(rect + kRectLeft) > F32(rect + kRectRight)) SwapWords(rect + kRectLeft, rect + kRectRight);
        if (F32(rect + kRectTop) > F32(rect + kRectBottom)) SwapWords(rect + kRectTop, rect + kRectBottom);
        visible = F32(rect + kRectRight) > epsilon && F32(rect + kRectBottom) > epsilon &&
                  F32(rect + kRectLeft) < F32(ctx->edi + kFrameWidthF) &&
                  F32(rect + kRectTop) < F32(ctx->edi + kFrameHeightF);
    } else {
        BoxDeltas deltas;
        for (uint32_t k = 0; k < 3; ++k) {
            deltas.d[0][k] = F32(box + 4 * k) - F32(frame + kFrameCoords + 4 * k);
            deltas.d[1][k] = F32(box + kBoxMax + 4 * k) - F32(frame + kFrameCoords + 4 * k);
        }
        bool inside = true;
        for (uint32_t k = 0; k < 3; ++k) inside = inside && deltas.d[0][k] <= epsilon && deltas.d[1][k] >= epsilon;
        if (inside) {
            Write32(rect + kRectLeft, 0);
            Write32(rect + kRectTop, 0);
            Write32(rect + kRectRight, Read32(frame + kFrameWidthF));
            Write32(rect + kRectBottom, Read32(frame + kFrameHeightF));
            Write32(rect + kRectWord, 0);
            visible = 1;
        } else {
            bool culled = true;
            for (uint32_t corner_max = 0; corner_max < 2; ++corner_max)
                for (uint32_t k = 0; k < 3; ++k)
                    culled = culled && Product(deltas, corner_max, frame + kAxisZ, k) < epsilon;
            if (!culled) {
                // The AND of the corners' outcodes; corner c takes the max on axis k when bit k
                // of c is set.
                uint32_t all = 0xF;
                for (uint32_t c = 0; c < 8; ++c) {
                    const uint32_t mx = c & 1, my = (c >> 1) & 1, mz = (c >> 2) & 1;
                    const auto sum = [&](uint32_t axis) {
                        return (Product(deltas, mx, axis, 0) + Product(deltas, my, axis, 1)) +
                               Product(deltas, mz, axis, 2);
                    };
                    const double depth = sum(frame + kAxisZ), x = sum(frame + kAxisX), y = sum(frame + kAxisY);
                    uint32_t outcode = 0;
                    if (F32(frame + kFrameSideLeft) * depth + x < epsilon) outcode |= 1;
                    if (F32(frame + kFrameSideRight) * depth - x < epsilon) outcode |= 2;
                    if (F32(frame + kFrameSideTop) * depth + y < epsilon) outcode |= 4;
                    if (F32(frame + kFrameSideBottom) * depth - y < epsilon) outcode |= 8;
                    all &= outcode;
                    YieldCheck(ctx);
                }
                culled = all != 0;
            }
            // A box behind the viewer or with all corners beyond one side plane is culled. The
            // third argument is a word tested for zero as a whole, as the box test takes it.
            if (!culled)
                visible = !(Read32(kObject524Statics[2]) == 0 && Read32(ctx->ebp + 16) != 0 &&
                            Read32(ctx->esi + kObject524AllDrawn) != 0);
        }
    }
    ctx->eax = visible;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}

// ---- the timed pass over the object204 objects ----

namespace guest {
namespace {
// The frame: the start time (f64) at ebp-28, the object iterator {class, index} at ebp-36,
// the local record each object fills (up to 156 bytes) lowest; the inner guard's caught and
// thrown words at ebp-20 and ebp-44, the outer guard's at ebp-56 and ebp-40.
constexpr uint32_t kStartTime = 28, kIterator = 36, kLocalRecord = 212, kTimedLocals = kLocalRecord - 12;
// The try states (the exception data numbers the blocks): 0 the outer block, 1 the inner
// one around the feeding of one object, then 0 again.
constexpr int32_t kOuterState = 0, kInnerState = 1;
// The global object table, an object204's skip bit and the word handed with its record.
constexpr uint32_t kObjectTableData = 0x38511c, kObjectTableCount = 0x385120;
constexpr uint32_t kObject204Flags = 144, kObject204Skip = 8, kObject204Word = 140;
constexpr uint32_t kObject204FillSlot = 88 / 4, kObject204ReleaseSlot = 92 / 4;
// The render interface's wait: (kWaitKey, 2) until it answers non-zero, then (kWaitKey, 0).
// The sleep between two tries is 0.005 s, an immediate f32 in the code.
constexpr uint32_t kWaitKey = 0x1545, kWaitPoll = 2, kWaitDone = 0, kWaitSleepBits = 0x3BA3D70Au;
constexpr uint32_t kTimedFormat = 0x25ddb0;
// The BSP model's word that, when 0, lets the renderer's slot 156 prepare it.
constexpr uint32_t kModelPrepared = 1936;
}  // namespace

// Body of object204_feed_all_timed; entry 1 (0x15f4db) is the exit, with ecx = the saved
// chain head.
static void object204_feed_all_timed_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto leave;
    GuardFrameEnter(ctx, kTimedHandler, kTimedLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, kOuterState);
    ctx->edi = Read32(ctx->ebp + 8);
    CallCdecl(ctx, 0x15f2cb, time_seconds);
    FstpF64(ctx, ctx->ebp - kStartTime);
    ctx->ebx = Read32(ctx->edi + kOwnerRender);
    CallThiscall(ctx, 0x15f2db, object204_iterator_begin, ctx->ebp - kIterator);
    while (S32(Read32(ctx->ebp - kIterator + 4)) < S32(Read32(kObjectTableCount))) {
        const uint32_t object = Read32(Read32(kObjectTableData) + 4 * Read32(ctx->ebp - kIterator + 4));
        if ((Read8(object + kObject204Flags) & kObject204Skip) == 0) {
            SetTryState(ctx, kInnerState);
            CallThiscall(ctx, 0x15f319, VirtualTarget(ctx->ebx, kRenderPollSlot), ctx->ebx, kWaitKey, kWaitPoll);
            while (ctx->eax == 0) {
                CallCdecl(ctx, 0x15f32b, sleep_seconds, kWaitSleepBits);
                CallThiscall(ctx, 0x15f33c, VirtualTarget(ctx->ebx, kRenderPollSlot), ctx->ebx, kWaitKey, kWaitPoll);
                YieldCheck(ctx);
            }
            CallThiscall(ctx, 0x15f35e, VirtualTarget(object, kObject204FillSlot), object, ctx->ebp - kLocalRecord,
                         Read32(ctx->edi + kOwnerFeedWords), Read32(ctx->edi + kOwnerFeedWords + 4), 0xFFFFFFFFu,
                         ctx->ebx);
            CallThiscall(ctx, 0x15f376, VirtualTarget(ctx->ebx, kRenderTakeRecordSlot), ctx->ebx,
                         ctx->ebp - kLocalRecord, Read32(object + kObject204Word));
            CallThiscall(ctx, 0x15f387, VirtualTarget(object, kObject204ReleaseSlot), object, ctx->ebp - kLocalRecord);
            CallThiscall(ctx, 0x15f398, VirtualTarget(ctx->ebx, kRenderPollSlot), ctx->ebx, kWaitKey, kWaitDone);
            SetTryState(ctx, kOuterState);
        }
        CallThiscall(ctx, 0x15f3b7, object_iterator_next, ctx->ebp - kIterator);
        YieldCheck(ctx);
    }
    {
        const double end = seconds_clock::NowSeconds(ctx, 0x15f44a, tick_seconds);
        const double elapsed = end - ReadF64(ctx->ebp - kStartTime);
        uint64_t bits;
        std::memcpy(&bits, &elapsed, 8);
        CallCdecl(ctx, 0x15f46e, output_device_logf, Read32(kLogDeviceGlobal), kTimedFormat,
                  static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    }
    if (Read32(kAlternateMode) != 0) {
        CallThiscall(ctx, 0x15f48a, VirtualTarget(ctx->ebx, kRenderQuerySlot), ctx->ebx);
        if (ctx->eax != 0) {
            const uint32_t level = Read32(Read32(ctx->edi + kOwnerViewer) + kViewerLevel);
            const uint32_t model = Read32(level + kLevelModel);
            if (Read32(model + kModelPrepared) == 0)
                CallThiscall(ctx, 0x15f4cf, VirtualTarget(ctx->esi, kRendererModelPrepareSlot), ctx->esi, ctx->ebx,
                             level, model);
        }
    }
    SetTryState(ctx, -1);
    ctx->ecx = Read32(ctx->ebp - 0xC);
leave:  // 0x15f4db
    GuardFrameLeaveTail(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest

// this-call (ViewOwner), ret 4: every object204 of the global object table whose skip bit is
// clear is fed to the render interface once it is ready (slot 400 polled, with a sleep
// between tries and no time-out): the object fills the local record, the interface takes
// it, the object releases it and the interface is told it is done. The pass's seconds are
// logged; then, with the mode word set and the interface's query answering non-zero, the
// renderer's slot 156 prepares the level's model when its word +1936 is 0. esi = this,
// edi = the owner, ebx = the render interface.
GUEST_FUNCTION(0x15f2a0, object204_feed_all_timed) { object204_feed_all_timed_body(ctx, 0); }
GUEST_ENTRY(0x15f4db, object204_feed_all_timed_15f4db) { object204_feed_all_timed_body(ctx, 1); }

// ---- projection and unprojection ----

namespace guest {
namespace {
// The constants of both: the depth tolerance K, the depth floor and nudge, the depth limit
// (also the map views' scale numerator), and the unprojection's depth term and centring.
constexpr uint32_t kDepthFloor = 0x240334, kDepthNudge = 0x25e030, kDepthLimit = 0x22f1d4, kRayDepth = 0x24bf8c,
                   kRayCentre = 0x2311c8;
// view_frame_project_point's frame: esi saved, then the point less the view location
// (d, f32) at [esp+4]; the arguments from [esp+0x14]. d is a vector of the frame in every
// mode: the perspective view hands it to the transform by address, and the map step's entry
// loads its components from there.
constexpr uint32_t kProjectDelta = 4, kProjectFrame = 0x14, kProjectPoint = 0x18, kProjectX = 0x1C,
                   kProjectY = 0x20, kProjectScale = 0x24;

// Body of view_frame_project_point; entry 1 (0x161998) continues the map views' second
// step with the horizontal component on st(0), ecx = x out and esi = the frame.
void view_frame_project_point_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto horizontal;
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, kProjectFrame);
    {
        const uint32_t point = Stack(ctx, kProjectPoint);
        for (uint32_t k = 0; k < 3; ++k) {
            // tree-check f32-store-reloaded: d is the frame's vector: "d is turned into view coordinates
            // by vector3_transform_direction_by_coords48_assign" (by address), and the map views'
            // entry "continues the map-view step 2 below after the horizontal component has been
            // loaded onto the x87 stack top, with ... the routine's frame already set up"
            WriteF32(ctx->esp + kProjectDelta + 4 * k, Round(F32(point + 4 * k) - F32(ctx->esi + kFrameCoords + 4 * k)));
        }
        const int32_t mode = ViewModeOf(ctx->esi);
        const uint32_t d = ctx->esp + kProjectDelta;
        if (mode == kModeMapZ) {
            const double zoom = F32(ctx->esi + kFrameMapZoom);
            WriteF32(Stack(ctx, kProjectX), Round(F32(ctx->esi + kFrameHalfWidth) + F32(d) / zoom));
            WriteF32(Stack(ctx, kProjectY), Round(F32(ctx->esi + kFrameHalfHeight) + F32(d + 4) / zoom));
            goto map_scale;
        }
        if (mode == kModeMapY || mode == kModeMapX) {
            ctx->ecx = Stack(ctx, kProjectX);
            FldF32(ctx, mode == kModeMapY ? d : d + 4);
            goto horizontal;
        }
        // The perspective view: d in view coordinates, divided by its depth (nudged when it
        // lies within the floor of 0).
        CallThiscall(ctx, 0x1619fb, vector3_transform_direction_by_coords48_assign, d, d,
                     ctx->esi + kFrameCoords);
        const double z = F32(d + 8);
        const double w = z < F32(kZeroF32) ? -z : z;
        const double depth = w < F32(kDepthFloor) ? z + F32(kDepthNudge) : z;
        const double s = F32(ctx->esi + kFramePerspective) / depth;
        WriteF32(Stack(ctx, kProjectX), Round(F32(ctx->esi + kFrameHalfWidth) + F32(d) * s));
        WriteF32(Stack(ctx, kProjectY), Round(F32(ctx->esi + kFrameHalfHeight) + F32(d + 4) * s));
        if (Stack(ctx, kProjectScale) != 0) WriteF32(Stack(ctx, kProjectScale), Round(s));
        ctx->eax = depth > F32(kDepthLimit) ? 1 : 0;
        goto leave;
    }
horizontal:  // 0x161998
    {
        const double zoom = F32(ctx->esi + kFrameMapZoom);
        WriteF32(ctx->ecx, Round(F32(ctx->esi + kFrameHalfWidth) + FpuPop(ctx) / zoom));
        WriteF32(Stack(ctx, kProjectY),
                 Round(F32(ctx->esi + kFrameHalfHeight) - F32(ctx->esp + kProjectDelta + 8) / zoom));
    }
map_scale:
    if (Stack(ctx, kProjectScale) != 0)
        WriteF32(Stack(ctx, kProjectScale), Round(F32(kDepthLimit) / F32(ctx->esi + kFrameMapZoom)));
    ctx->eax = 1;
leave:
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 20);
}
}  // namespace
}  // namespace guest

// (ViewFrame, point, x out, y out, scale out or 0), ret 20; ecx is not read: the point's
// screen position in the frame. Map views: the offset from the view location over the map
// zoom (mode 13: x and y; 14: x and -z; 15: y and -z), scale = the depth limit over the zoom,
// eax = 1. Perspective view: the offset in view coordinates times the focal factor over its
// depth, scale = that ratio, eax = 1 when the depth is beyond the limit (x and y are written
// either way). No guard. (view_project_point is the name of another routine, at 0x1584f0.)
GUEST_FUNCTION(0x1618d0, view_frame_project_point) { view_frame_project_point_body(ctx, 0); }
GUEST_ENTRY(0x161998, view_frame_project_point_161998) { view_frame_project_point_body(ctx, 1); }

namespace guest {
namespace {
// view_unproject_point's frame: the camera-space point, the two transformed points and the
// origin (12 bytes each) below the guard's words.
constexpr uint32_t kCameraPoint = 44, kWorldPoint = 56, kWorldOrigin = 68, kZeroPoint = 80;
constexpr uint32_t kUnprojectLocals = kZeroPoint - 12;
}  // namespace
}  // namespace guest

// (ViewFrame, screen x, screen y as i32, out vector), ret 16; ecx is not read. Map views:
// the world point under the pixel (the axis the view looks along 0), eax = 1. Perspective
// view: the direction of the pixel's viewing ray through the tile interface's camera,
// normalised, eax = 0.
GUEST_FUNCTION(0x161a70, view_unproject_point) {
    GuardFrameEnter(ctx, kUnprojectHandler, kUnprojectLocals);
    SetTryState(ctx, 0);
    const uint32_t frame = Read32(ctx->ebp + 8), out = Read32(ctx->ebp + 20);
    const double sx = S32(Read32(ctx->ebp + 12)), sy = S32(Read32(ctx->ebp + 16));
    const double dx = sx - F32(frame + kFrameHalfWidth), dy = sy - F32(frame + kFrameHalfHeight);
    const double zoom = F32(frame + kFrameMapZoom);
    const uint32_t location = frame + kFrameCoords;
    const int32_t mode = ViewModeOf(frame);
    if (mode == kModeMapZ) {
        WriteF32(out, Round(F32(location) + zoom * dx));
        WriteF32(out + 4, Round(F32(location + 4) + zoom * dy));
        Write32(out + 8, 0);
        ctx->eax = 1;
    } else if (mode == kModeMapY) {
        WriteF32(out, Round(F32(location) + zoom * dx));
        Write32(out + 4, 0);
        WriteF32(out + 8, Round(F32(location + 8) - zoom * dy));
        ctx->eax = 1;
    } else if (mode == kModeMapX) {
        Write32(out, 0);
        WriteF32(out + 4, Round(F32(location + 4) + zoom * dx));
        WriteF32(out + 8, Round(F32(location + 8) - zoom * dy));
        ctx->eax = 1;
    } else {
        const double k = F32(kZeroF32);
        const double vx = sx + k * sy, vy = sy + k * sx, vz = (k * sx + k * sy) + F32(kRayDepth);
        const uint32_t tiles = Read32(Read32(frame + kFrameOwner) + kOwnerTiles);
        const uint32_t camera = Read32(tiles + kTilesCamera);
        const double centre = ReadF64(kRayCentre);
        const uint32_t p = ctx->ebp - kCameraPoint;
        WriteF32(p, Round(2.0 * vz * (vx / F32(tiles + kTilesWidthF) - centre) / -F32(camera + kCameraProjection)));
        WriteF32(p + 4,
                 Round(2.0 * vz * (vy / F32(tiles + kTilesHeightF) - centre) / -F32(camera + kCameraProjection + 4)));
        WriteF32(p + 8, Round(vz / F32(camera + kCameraProjection + 8)));
        CallCdecl(ctx, 0x161bbd, vector3_transform_point_by_coords48, camera + kCameraCoords, p,
                  ctx->ebp - kWorldPoint);
        const uint32_t zero = ctx->ebp - kZeroPoint;
        for (uint32_t k3 = 0; k3 < 3; ++k3) Write32(zero + 4 * k3, 0);
        CallCdecl(ctx, 0x161be9, vector3_transform_point_by_coords48, camera + kCameraCoords, zero,
                  ctx->ebp - kWorldOrigin);
        const uint32_t result = Read32(ctx->ebp + 20);
        for (uint32_t k3 = 0; k3 < 3; ++k3)
            WriteF32(result + 4 * k3,
                     Round(F32(ctx->ebp - kWorldPoint + 4 * k3) - F32(ctx->ebp - kWorldOrigin + 4 * k3)));
        CallThiscall(ctx, 0x161c37, vector3_safe_normal, result);
        ctx->eax = 0;
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}

// ---- outlines ----

namespace guest {
namespace {
// The line call's arguments after the frame: the colour (four words), the flag word.
constexpr uint32_t kLineColour = 12, kLineFlags = 28;
// The circle's constants: the doubling threshold, the full turn, the radius scale; the
// argument words after the line's: centre, radius, segment count, the scale-by-actor flag.
constexpr uint32_t kCircleThreshold = 0x25b250, kFullTurn = 0x23dfd0, kRadiusScale = 0x245724;
constexpr uint32_t kCircleCentre = 32, kCircleRadius = 44, kCircleCount = 48, kCircleScaleFlag = 52;
constexpr int32_t kMaxDoubledCount = 255;
// The viewing actor's word that sets both the segment count and the scaled radius.
constexpr uint32_t kViewerCircleScale = 1396;
// The circle's frame, below the guard's thrown and caught words (ebp-40, ebp-44): the unit
// vector V, the chain's last and next points (the line call's arguments) and the vector
// (-1, 1, 0) (immediates in the code) that is normalised into V. U, the angle, its step, the
// radius, the sine and the cosine are not stored: the description keeps them unrounded (the
// angle is rounded where it is pushed).
constexpr uint32_t kCircleV = 60, kCircleP = 84, kCircleQ = 96, kCircleSeed = 108;
constexpr uint32_t kCircleLocals = kCircleSeed - 12;
constexpr uint32_t kMinusOneBits = 0xBF800000u, kOneBits = 0x3F800000u;
// The box outline's corner factor, its corners' arguments and its frame (the four corners,
// the line calls' arguments; S, U and V are not stored, the description keeps them
// unrounded).
constexpr uint32_t kCornerFactor = 0x22f334;
constexpr uint32_t kOutlineA = 32, kOutlineB = 44;
constexpr uint32_t kOutlineCorners = 124;
constexpr uint32_t kOutlineLocals = kOutlineCorners - 12;

// The render interface's line from `from` to `to` (three f32 each) in the routine's frame,
// with the routine's ViewFrame, colour and flag word.
void LineCall(GuestContext* ctx, uint32_t from, uint32_t to, uint32_t return_address) {
    const uint32_t frame = Read32(ctx->ebp + 8);
    const uint32_t render = Read32(Read32(frame + kFrameOwner) + kOwnerRender);
    for (uint32_t k = 3; k-- > 0;) Push(ctx, Read32(to + 4 * k));
    for (uint32_t k = 3; k-- > 0;) Push(ctx, Read32(from + 4 * k));
    Push(ctx, Read32(ctx->ebp + kLineFlags));
    for (uint32_t k = 4; k-- > 0;) Push(ctx, Read32(ctx->ebp + kLineColour + 4 * k));
    Push(ctx, frame);
    ctx->ecx = render;
    Call(ctx, return_address, VirtualTarget(render, kRenderLineSlot));
}
// A point of the circle at angle t: centre + r (U sin t + V cos t), per component, with
// math_sin and math_cos of the angle pushed as an f32.
void CirclePoint(GuestContext* ctx, uint32_t to, const double u[3], double r, double t, uint32_t sin_return,
                 uint32_t cos_return) {
    CallCdecl(ctx, sin_return, math_sin, F32Word(t));
    const double sine = FpuPop(ctx);
    CallCdecl(ctx, cos_return, math_cos, F32Word(t));
    const double cosine = FpuPop(ctx);
    const uint32_t v = ctx->ebp - kCircleV;
    for (uint32_t k = 0; k < 3; ++k)
        WriteF32(to + 4 * k,
                 Round(F32(ctx->ebp + kCircleCentre + 4 * k) + r * (u[k] * sine + F32(v + 4 * k) * cosine)));
}
}  // namespace
}  // namespace guest

// (ViewFrame, colour as four words, flag word, centre, f32 radius, i32 count, scale flag),
// ret 48; ecx is not read: a circle in the plane of the unit vectors U and V (V the unit
// (-1, 1, 0), U = (K, K, 1) x V) as a closed chain of n lines through the render interface.
// n doubles (at most past 255) while the viewing actor's +1396 over the radius, doubled
// with it, stays below the threshold; with the flag, the radius grows by that word and the
// radius scale but never shrinks.
GUEST_FUNCTION(0x161d10, view_draw_circle) {
    GuardFrameEnter(ctx, kCircleHandler, kCircleLocals);
    SetTryState(ctx, 0);
    const uint32_t seed = ctx->ebp - kCircleSeed, v = ctx->ebp - kCircleV;
    Write32(seed, kMinusOneBits);
    Write32(seed + 4, kOneBits);
    Write32(seed + 8, 0);
    CallThiscall(ctx, 0x161d4f, vector3_length_normalize, seed, v);
    const double k = F32(kZeroF32);
    const double u[3] = {k * F32(v + 8) - F32(v + 4), F32(v) - k * F32(v + 8), k * F32(v + 4) - k * F32(v)};
    const uint32_t frame = Read32(ctx->ebp + 8);
    const uint32_t viewer = Read32(Read32(frame + kFrameOwner) + kOwnerViewer);
    const double radius = F32(ctx->ebp + kCircleRadius);
    uint32_t n = Read32(ctx->ebp + kCircleCount);
    double ratio = F32(viewer + kViewerCircleScale) / radius;
    // A count of 0 stays 0 when doubled: with a ratio that never reaches the threshold (the
    // actor's word 0 or negative) the doubling would not end, so it ends there too.
    while (ratio < F32(kCircleThreshold) && S32(n) <= kMaxDoubledCount && n != 0) {
        n = 2 * n;
        ratio = 2.0 * ratio;
        YieldCheck(ctx);
    }
    const double step = ReadF64(kFullTurn) / S32(n);
    double r = radius;
    if (Read32(ctx->ebp + kCircleScaleFlag) != 0) {
        r = radius * F32(kRadiusScale) * F32(viewer + kViewerCircleScale);
        if (r < radius) r = radius;
    }
    const uint32_t p = ctx->ebp - kCircleP, q = ctx->ebp - kCircleQ;
    double t = 0;
    CirclePoint(ctx, p, u, r, t, 0x161e9b, 0x161eab);
    for (int32_t i = 0; i < S32(n); ++i) {
        t = t + step;
        CirclePoint(ctx, q, u, r, t, 0x161f0b, 0x161f1b);
        LineCall(ctx, p, q, 0x161f87);
        CopyWords(p, q, 3);
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 48);
}

// (ViewFrame, colour as four words, flag word, corner A, corner B), ret 48; ecx is not read:
// the closed rectangle a box shows in the plane of a map view, its corners w (A + B ± U ± V)
// with U and V the box's extents along the two axes the view shows (mode 13: x and y; 14: x
// and z; any other: y and z), four lines through the render interface.
GUEST_FUNCTION(0x162010, view_draw_box_outline) {
    GuardFrameEnter(ctx, kOutlineHandler, kOutlineLocals);
    SetTryState(ctx, 0);
    const uint32_t a = ctx->ebp + kOutlineA, b = ctx->ebp + kOutlineB;
    double s[3], u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    for (uint32_t k = 0; k < 3; ++k) s[k] = F32(a + 4 * k) + F32(b + 4 * k);
    const int32_t mode = ViewModeOf(Read32(ctx->ebp + 8));
    // The two axes shown: x and y, x and z, or y and z.
    const uint32_t first = mode == kModeMapZ || mode == kModeMapY ? 0 : 1, second = mode == kModeMapZ ? 1 : 2;
    u[first] = F32(b + 4 * first) - F32(a + 4 * first);
    v[second] = F32(b + 4 * second) - F32(a + 4 * second);
    const double w = F32(kCornerFactor);
    const double signs[4][2] = {{1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t corner = ctx->ebp - kOutlineCorners + 12 * c;
        for (uint32_t k = 0; k < 3; ++k)
            WriteF32(corner + 4 * k, Round(w * ((s[k] + signs[c][0] * u[k]) + signs[c][1] * v[k])));
    }
    constexpr uint32_t kLineReturns[4] = {0x162390, 0x1623f2, 0x162454, 0x1624b6};
    for (uint32_t c = 0; c < 4; ++c)
        LineCall(ctx, ctx->ebp - kOutlineCorners + 12 * c, ctx->ebp - kOutlineCorners + 12 * ((c + 1) & 3),
                 kLineReturns[c]);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 48);
}
