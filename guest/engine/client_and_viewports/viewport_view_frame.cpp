// The viewport's source file, second group: line drawing into a view frame through the
// FrameDrawer's operations, the view frame's set-up and projection, the viewport's render
// bracket with its value stack, and the viewport's construction and teardown.
// Calls push return addresses chosen inside the calling routine's range. The guarded
// routines' frame handlers and funclet slots are not known: they use the host guard,
// nested as the routines' scopes are, and their funclets are untranslated entries, which
// nothing reaches.
#include "runtime/instructions.h"
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1c280, vector3_transform_point_by_coords48);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x66f80, vector3_swap);
GUEST_EXTERN(0x1c0a0, coords48_construct_from_vectors);
GUEST_EXTERN(0x1cb00, coords48_unrotated_copy);
GUEST_EXTERN(0x51e70, coords48_transform_frame);
GUEST_EXTERN(0x13470, math_tan);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x28c60, dyn_array_remove_4);
GUEST_EXTERN(0x2ac50, dyn_array_remove_item_4);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0xe2980, object84_b_construct);
GUEST_EXTERN(0xe29b0, object84_b_release_actor);
GUEST_EXTERN(0x829b0, object84_b_destruct);
GUEST_EXTERN(0x44190, class_static_load);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x365f0, object_transient_package_get);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x844d0, cast_checked_to_object132_b);

namespace guest {
namespace {
constexpr uint32_t kViewportFile = 0x245450;
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kNameEntries = 0x381030;  // the name table's entry array; texts at +12
constexpr ClassRef kDrawingSurfaceClass{0x4483b4, 0x8c4c0, 0x88380, 0, 0x230498};
constexpr ClassRef kObject4016Class{0x448b74, 0xa0d80, 0x9f730, 0, 0x230498};

// Float constants of the image.
constexpr uint32_t kZero = 0x22a038, kOne = 0x22f1d4, kClipEps = 0x2456ec, kMinLength2 = 0x245724,
                   kZoomLimit = 0x245728, kNearB = 0x22f440, kMinDot = 0x245730;
constexpr uint32_t kHalf = 0x22f334, kRecip = 0x22f1d4, kEdgeBias = 0x245820, kFovScale = 0x245818,
                   kZoomScale = 0x23e19c, kPlaneZero = 0x22a038;
constexpr uint32_t kIdentityFrame = 0x2c51ec;
// Code immediates, not image data: the 1.0 a clipped depth lands on, the rectangle's last
// word, the fixed axes of the orthographic modes and the projection's local sign table.
constexpr uint32_t kFloatOne = 0x3F800000, kFloatMinusOne = 0xBF800000;

// View frame fields.
constexpr uint32_t kViewport = 0, kView = 52, kInverse = 100, kWidthPixels = 168, kHeightPixels = 172,
                   kWidth = 184, kHeight = 188, kEdgeW = 192, kEdgeH = 196, kCentreX = 200, kCentreY = 204,
                   kOrthoDivisor = 208, kProjection = 212, kReciprocal = 224, kEdges = 236, kRays = 252,
                   kVerticalPlanes = 300, kHorizontalPlanes = 332;

// Viewport fields.
constexpr uint32_t kOuter = 24, kOutputTable = 40, kCommandTable = 44, kViewedActor = 48, kInput = 52,
                   kSurface = 84, kHelper = 88, kDrawer = 92, kShownTime = 104, kFrameCount = 132,
                   kLastW13 = 148, kModeWord = 152, kCleared = 156, kSwitch1 = 168, kSwitch2 = 172,
                   kSkipOwnEnd = 176, kTitle = 184, kFrameTime = 200, kRecording = 216, kStack = 236;
constexpr uint32_t kViewportVtable = 0x245a50, kViewportOutputTable = 0x245a4c, kViewportCommandTable = 0x245a48;
constexpr uint32_t kViewportBytes = 296;
constexpr uint32_t kClientViews = 44, kClientOwner = 40, kOwnerServer = 72, kOwnerDrawer = 76;

// Actor fields.
constexpr uint32_t kOrthoExtent = 1396, kFieldOfView = 1400, kViewMode = 2524;

// FrameDrawer slots (byte offset / 4).
constexpr uint32_t kDeleteSlot = 12 / 4, kReleaseSlot = 112 / 4, kStartSlot = 120 / 4, kEndSlot = 124 / 4,
                   kLine3dSlot = 148 / 4, kLine2dSlot = 152 / 4, kRawLineSlot = 156 / 4, kRectSlot = 160 / 4,
                   kPushSlot = 184 / 4, kPopSlot = 188 / 4, kViewChangedSlot = 224 / 4;
constexpr uint32_t kSurfaceAttachSlot = 88 / 4, kServerSetSlot = 96 / 4, kServerGetSlot = 136 / 4,
                   kOwnEndSlot = 124 / 4;

// Name texts of the guarded routines.
constexpr uint32_t kLine2dName = 0x2456a8, kLine3dName = 0x2456f0, kLineListName = 0x245738,
                   kProjectionName = 0x2457dc, kSetViewName = 0x245890, kBeginName = 0x245824,
                   kPushName = 0x2458e0, kPopName = 0x245908, kEndName = 0x245b8c, kConstructName = 0x2459b8,
                   kDestroyName = 0x245ae4, kFullNameFormat = 0x22a69c;
constexpr uint32_t kDestroyStepNames[5] = {0x245b74, 0x245b60, 0x245b44, 0x245b28, 0x245b0c};

double F32(uint32_t address) { return ReadF32(address); }
float Round(double v) { return static_cast<float>(v); }
// The 48-byte frame copy as the guest makes it: REP MOVSD of 12 words, esi and edi kept.
void CopyFrame(GuestContext* ctx, uint32_t to, uint32_t from) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = from;
    ctx->edi = to;
    ctx->ecx = 12;
    GuestRepMovs(ctx, 4);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
}
// The drawer's line operations take (frame, attributes, flags, A, B): pushes B, A, flags,
// a copy of the four attribute words and the frame, last to first. The 16-byte copy is
// made in place: the guest's copy constructor for it has no known address.
void PushLineArguments(GuestContext* ctx, uint32_t frame, uint32_t attributes, uint32_t flags, uint32_t a,
                       uint32_t b) {
    for (int i = 2; i >= 0; --i) Push(ctx, Read32(b + 4 * i));
    for (int i = 2; i >= 0; --i) Push(ctx, Read32(a + 4 * i));
    Push(ctx, flags);
    ctx->esp -= 16;
    CopyWords(ctx->esp, attributes, 4);
    Push(ctx, frame);
}
// A yield point at a loop's back edge.
void LoopBackEdge(GuestContext* ctx) { YieldCheck(ctx); }
}  // namespace
}  // namespace guest

using namespace guest;

// ---- line drawing ----

// this-call on a FrameDrawer (frame, attributes ×4, flags, A ×3, B ×3), ret 48: clips the
// screen segment to the frame rectangle, x first, then y, and hands it to the raw line.
GUEST_FUNCTION(0x83000, frame_draw_line_2d_clipped) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t args = ctx->esp + 12;
    const uint32_t frame = Read32(args), attributes = args + 4, flags = Read32(args + 20);
    const uint32_t a = args + 24, b = args + 36;
    ctx->edi = frame;
    HostGuardEnter(ctx, kLine2dName);
    {
        const double w = F32(frame + kWidth), h = F32(frame + kHeight);
        const double zero = F32(kZero), one = F32(kOne), eps = F32(kClipEps);
        if (F32(a) > F32(b)) {
            for (uint32_t i = 0; i < 12; i += 4) {
                const uint32_t t = Read32(a + i);
                Write32(a + i, Read32(b + i));
                Write32(b + i, t);
            }
        }
        if (F32(b) < zero || F32(a) > w) goto done;
        if (F32(a) < zero) {
            const double dx = F32(b) - F32(a);
            if (__builtin_fabs(dx) < eps) goto done;
            WriteF32(a + 4, Round((F32(b + 4) - F32(a + 4)) * -F32(a) / dx + F32(a + 4)));
            WriteF32(a, 0.0f);
        }
        if (!(F32(b) < w)) {
            const double dx = F32(b) - F32(a);
            if (__builtin_fabs(dx) < eps) goto done;
            WriteF32(b + 4, Round((F32(b + 4) - F32(a + 4)) * ((w - one) - F32(b)) / dx + F32(b + 4)));
            WriteF32(b, Round(w - one));
        }
        if (F32(a + 4) > F32(b + 4)) CallCdecl(ctx, 0x83150, vector3_swap, a, b);
        if (F32(b + 4) < zero || F32(a + 4) > h) goto done;
        if (F32(a + 4) < zero) {
            // tree-check f32-rounding-unstored: dy = B.y - A.y rounded to f32, the divisor below
            const float dy = Round(F32(b + 4) - F32(a + 4));
            CallCdecl(ctx, 0x831a8, float_abs, F32Word(dy));
            if (FpuPop(ctx) < eps) goto done;
            WriteF32(a, Round((F32(b) - F32(a)) * -F32(a + 4) / dy + F32(a)));
            WriteF32(a + 4, 0.0f);
        }
        if (!(F32(b + 4) < h)) {
            // tree-check f32-rounding-unstored: dy = B.y - A.y rounded to f32, the divisor below
            const float dy = Round(F32(b + 4) - F32(a + 4));
            CallCdecl(ctx, 0x83210, float_abs, F32Word(dy));
            if (FpuPop(ctx) < eps) goto done;
            WriteF32(b, Round((F32(b) - F32(a)) * ((h - one) - F32(b + 4)) / dy + F32(b)));
            WriteF32(b + 4, Round(h - one));
        }
        // The clamp compares bit patterns: negative patterns become 0, larger ones the limit.
        const uint32_t limits[4] = {Read32(frame + kWidth), Read32(frame + kWidth), Read32(frame + kHeight),
                                    Read32(frame + kHeight)};
        const uint32_t coords[4] = {a, b, a + 4, b + 4};
        for (int i = 0; i < 4; ++i) {
            const uint32_t v = Read32(coords[i]);
            if (S32(v) < 0)
                Write32(coords[i], 0);
            else if (v > limits[i])
                Write32(coords[i], limits[i]);
        }
        PushLineArguments(ctx, frame, attributes, flags, a, b);
        CallThiscall(ctx, 0x832f0, VirtualTarget(ctx->esi, kRawLineSlot), ctx->esi);
    }
done:
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 48);
}
GUEST_UNTRANSLATED_ENTRY(0x83310, frame_draw_line_2d_clipped_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x83324, frame_draw_line_2d_clipped_unwind_funclet);

// this-call on a FrameDrawer (frame, attributes ×4, flags, A ×3, B ×3), ret 48: the world
// segment in view coordinates, clipped at the near limits and projected (perspective, or
// orthographic in view modes 13-15, where an almost-point segment becomes a small square).
// Frame: ebp-based, esi = the drawer, edi = the view frame, the host guard below the
// saved edi.
// Entry 1 (0x83540) begins at the push of the rectangle call's zero word, with the
// rectangle's x0, y0, x1, y1 and 1.0 pushed at esp.
namespace guest {
static void frame_draw_line_3d_body(GuestContext* ctx, int entry) {
    uint32_t a = 0, b = 0;
    if (entry == 1) goto rectangle_zero_word;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    HostGuardEnter(ctx, kLine3dName);
    a = ctx->ebp + 32;
    b = ctx->ebp + 44;
    CallCdecl(ctx, 0x83390, vector3_transform_point_by_coords48, ctx->edi + kView, a, a);
    CallCdecl(ctx, 0x833a8, vector3_transform_point_by_coords48, ctx->edi + kView, b, b);
    {
        const uint32_t frame = ctx->edi;
        const double cx = F32(frame + kCentreX), cy = F32(frame + kCentreY);
        const uint32_t actor = Read32(Read32(frame + kViewport) + kViewedActor);
        const uint32_t mode = Read32(actor + kViewMode);
        const double one = F32(kOne);
        if (mode - 13 > 2) {
            // tree-check f32-rounding-unstored: dz, dy and dx, each rounded to f32
            const double dz = Round(F32(b + 8) - F32(a + 8)), dy = Round(F32(b + 4) - F32(a + 4)),
                         // tree-check f32-rounding-unstored: dz, dy and dx, each rounded to f32
                         dx = Round(F32(b) - F32(a));
            if (dx * dx + (dz * dz + dy * dy) < F32(kMinLength2)) goto done;
            if (F32(a + 8) <= one) {
                if (F32(b + 8) < F32(kNearB)) goto done;
                const double t = (one - F32(a + 8)) * (one / dz);
                WriteF32(a, Round(F32(a) + dx * t));
                WriteF32(a + 4, Round(F32(a + 4) + dy * t));
                Write32(a + 8, kFloatOne);
            } else if (F32(b + 8) < F32(kNearB)) {
                const double t = (one - F32(b + 8)) * (one / dz);
                WriteF32(b, Round(F32(b) + dx * t));
                WriteF32(b + 4, Round(F32(b + 4) + dy * t));
                Write32(b + 8, kFloatOne);
            }
            // The scale reads the reciprocal depth back as stored (f32), not the quotient.
            const uint32_t ends[2] = {a, b};
            for (const uint32_t p : ends) {
                WriteF32(p + 8, Round(one / F32(p + 8)));
                const double s = F32(p + 8) * F32(frame + 220);
                WriteF32(p, Round(cx + F32(p) * s));
                WriteF32(p + 4, Round(cy + F32(p + 4) * s));
            }
        } else {
            const uint32_t ends[2] = {a, b};
            for (const uint32_t p : ends) {
                // tree-check f32-rounding-unstored: s = ONE / frame+208, rounded to f32
                const double s = Round(one / F32(frame + kOrthoDivisor));
                WriteF32(p, Round(cx + F32(p) * s));
                WriteF32(p + 4, Round(cy + F32(p + 4) * s));
                WriteF32(p + 8, Round(F32(p + 8) * s));
            }
            if (__builtin_fabs(F32(b) - F32(a)) + __builtin_fabs(F32(a + 4) - F32(b + 4)) < ReadF64(kMinDot)) {
                if (!(F32(actor + kOrthoExtent) < F32(kZoomLimit))) goto done;
                Push(ctx, kFloatOne);
                Push(ctx, F32Word(Round(F32(a + 4) + one)));
                Push(ctx, F32Word(Round(F32(a) + one)));
                Push(ctx, F32Word(Round(F32(a + 4) - one)));
                Push(ctx, F32Word(Round(F32(a) - one)));
                goto rectangle_zero_word;
            }
        }
        PushLineArguments(ctx, frame, ctx->ebp + 12, Read32(ctx->ebp + 28), a, b);
        CallThiscall(ctx, 0x836f0, VirtualTarget(ctx->esi, kLine2dSlot), ctx->esi);
        goto done;
    }
rectangle_zero_word:  // 0x83540
    Push(ctx, 0);
    ctx->esp -= 16;
    CopyWords(ctx->esp, ctx->ebp + 12, 4);
    Push(ctx, ctx->edi);
    CallThiscall(ctx, 0x83560, VirtualTarget(ctx->esi, kRectSlot), ctx->esi);
done:
    ctx->esp = ctx->ebp - 8 - kHostGuardBytes;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 48);
}
}  // namespace guest
GUEST_FUNCTION(0x83360, frame_draw_line_3d) { frame_draw_line_3d_body(ctx, 0); }
GUEST_ENTRY(0x83540, frame_draw_line_3d_83540) { frame_draw_line_3d_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x83709, frame_draw_line_3d_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x8371d, frame_draw_line_3d_unwind_funclet);

// this-call on a FrameDrawer (frame, attributes ×4, flags, pairs, count), ret 32: one 3D
// line per 24-byte record {A, B}; a count of 0 or less draws nothing.
GUEST_FUNCTION(0x83740, frame_draw_line_list) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    const uint32_t args = ctx->esp + 16;
    HostGuardEnter(ctx, kLineListName);
    ctx->edi = 0;
    while (S32(ctx->edi) < S32(Read32(args + 28))) {
        const uint32_t pair = Read32(args + 24) + 24 * ctx->edi;
        PushLineArguments(ctx, Read32(args), args + 4, Read32(args + 20), pair, pair + 12);
        CallThiscall(ctx, 0x837c0, VirtualTarget(ctx->esi, kLine3dSlot), ctx->esi);
        ctx->edi += 1;
        LoopBackEdge(ctx);
    }
    HostGuardLeave(ctx);
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 32);
}
GUEST_UNTRANSLATED_ENTRY(0x837e5, frame_draw_line_list_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x837f9, frame_draw_line_list_unwind_funclet);

// ---- the view frame's projection and set-up ----

// this-call on a ViewFrame, plain ret: the float sizes, the projection vector and its
// reciprocal, the zoom, the edge terms, the corner rays and the side planes, then the
// FrameDrawer's view-changed call. Frame: ebp-based, the sign table {-1, +1} at ebp-8,
// esi = the frame, the host guard below.
// Entry 1 (0x83c4d): after the tangent and the half width, st(0) = K1 × width (double),
// st(1) = the tangent; the frame and registers as above.
namespace guest {
static void scene_frame_compute_projection_body(GuestContext* ctx, int entry) {
    uint32_t f = 0, signs = 0;
    double half_w = 0, t = 0;
    if (entry == 1) {
        f = ctx->esi;
        signs = ctx->ebp - 8;
        half_w = FpuPop(ctx);
        t = FpuPop(ctx);
        goto projection;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 8;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kProjectionName);
    f = ctx->esi;
    signs = ctx->ebp - 8;
    Write32(signs, kFloatMinusOne);
    Write32(signs + 4, kFloatOne);
    {
        const double k1 = F32(kHalf), k3 = F32(kEdgeBias);
        WriteF32(f + kWidth, Round(static_cast<double>(S32(Read32(f + kWidthPixels)))));
        WriteF32(f + kHeight, Round(static_cast<double>(S32(Read32(f + kHeightPixels)))));
        WriteF32(f + kCentreX, Round(k1 * F32(f + kWidth)));
        WriteF32(f + kCentreY, Round(k1 * F32(f + kHeight)));
        WriteF32(f + kEdgeW, Round(k1 * (k3 + F32(f + kWidth))));
        WriteF32(f + kEdgeH, Round(k1 * (k3 + F32(f + kHeight))));
        const uint32_t actor = Read32(Read32(f + kViewport) + kViewedActor);
        const float angle = Round(ReadF64(kFovScale) * F32(actor + kFieldOfView));
        CallCdecl(ctx, 0x83c48, math_tan, F32Word(angle));
        t = FpuPop(ctx);
        half_w = k1 * F32(f + kWidth);
    }
projection:  // 0x83c4d
    {
        const double k1 = F32(kHalf), k2 = F32(kRecip), k6 = F32(kPlaneZero);
        const uint32_t actor = Read32(Read32(f + kViewport) + kViewedActor);
        WriteF32(f + kProjection, Round(k1 - half_w));
        WriteF32(f + kProjection + 4, Round(k1 - k1 * F32(f + kHeight)));
        WriteF32(f + kProjection + 8, Round(half_w / t));
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(f + kReciprocal + 4 * i, Round(k2 / F32(f + kProjection + 4 * i)));
        WriteF32(f + kOrthoDivisor, Round(F32(actor + kOrthoExtent) / (F32(kZoomScale) * F32(f + kWidth))));
        const double rz = F32(f + kReciprocal + 8);
        WriteF32(f + kEdges, Round(-rz * -F32(f + kCentreX)));
        WriteF32(f + kEdges + 8, Round(rz * (F32(f + kWidth) - F32(f + kCentreX))));
        WriteF32(f + kEdges + 4, Round(-rz * -F32(f + kCentreY)));
        WriteF32(f + kEdges + 12, Round(rz * (F32(f + kHeight) - F32(f + kCentreY))));
        // u turned into world axes by the inverse frame's rows.
        auto to_world = [f](double ux, double uy, double uz, float* w) {
            for (uint32_t r = 0; r < 3; ++r) {
                const uint32_t row = f + 112 + 12 * r;
                w[r] = Round(ux * F32(row) + uy * F32(row + 4) + uz * F32(row + 8));
            }
        };
        for (uint32_t i = 0; i < 2; ++i) {
            const double pz = F32(f + kProjection + 8);
            for (uint32_t j = 0; j < 2; ++j) {
                // v stays at x87 precision: the description stores only the sum under the root
                // and w (the signs are +-1, so the products are exact either way).
                const double vx = F32(f + kCentreX) * F32(signs + 4 * i);
                const double vy = F32(f + kCentreY) * F32(signs + 4 * j);
                CallCdecl(ctx, 0x83e10, math_sqrt, F32Word(Round(pz * pz + (vy * vy + vx * vx))));
                const double s = k2 / FpuPop(ctx);
                float w[3];
                to_world(vx * s, vy * s, pz * s, w);
                for (uint32_t c = 0; c < 3; ++c) WriteF32(f + kRays + 24 * i + 12 * j + 4 * c, w[c]);
                LoopBackEdge(ctx);
            }
            {
                const double pa = k2 / pz, pb = F32(signs + 4 * i) / F32(f + kCentreY);
                CallCdecl(ctx, 0x83f40, math_sqrt, F32Word(Round(pa * pa + pb * pb)));
                const double s = k2 / FpuPop(ctx);
                float w[3];
                to_world(k6 * s, pb * s, pa * s, w);
                // d from the plane's normal as stored (f32).
                const double d = (F32(f + 60) * w[2] + F32(f + 56) * w[1]) + F32(f + 52) * w[0];
                const uint32_t plane = f + kVerticalPlanes + 16 * i;
                for (uint32_t c = 0; c < 3; ++c) WriteF32(plane + 4 * c, w[c]);
                WriteF32(plane + 12, Round(d));
            }
            {
                const double pa = k2 / pz, pb = F32(signs + 4 * i) / F32(f + kCentreX);
                CallCdecl(ctx, 0x84060, math_sqrt, F32Word(Round(pa * pa + pb * pb)));
                const double s = k2 / FpuPop(ctx);
                float w[3];
                to_world(pb * s, k6 * s, pa * s, w);
                const double d = (F32(f + 56) * w[1] + F32(f + 60) * w[2]) + F32(f + 52) * w[0];
                const uint32_t plane = f + kHorizontalPlanes + 16 * i;
                for (uint32_t c = 0; c < 3; ++c) WriteF32(plane + 4 * c, w[c]);
                WriteF32(plane + 12, Round(d));
            }
            LoopBackEdge(ctx);
        }
    }
    {
        const uint32_t drawer = Read32(Read32(f + kViewport) + kDrawer);
        CallThiscall(ctx, 0x84110, VirtualTarget(drawer, kViewChangedSlot), drawer, f);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x83b70, scene_frame_compute_projection) { scene_frame_compute_projection_body(ctx, 0); }
GUEST_ENTRY(0x83c4d, scene_frame_compute_projection_83c4d) { scene_frame_compute_projection_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x8412a, scene_frame_compute_projection_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x84141, scene_frame_compute_projection_unwind_funclet);

// this-call on a ViewFrame (location, rotator), ret 8: the view frame from the base frame of
// the actor's view mode moved to the location, its inverse, then the projection.
// Frame: ebp-based; locals: base frame ebp-0x30, moved frame ebp-0x60, the four vectors of
// the fixed axes ebp-0x90, the inverse ebp-0xc0; esi = the view frame, edi saved; the host
// guard below. Entry 1 (0x848db) is the epilogue.
namespace guest {
static void scene_frame_set_view_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto epilogue;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0xc0;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kSetViewName);
    {
        const uint32_t base = ctx->ebp - 0x30, moved = ctx->ebp - 0x60, vectors = ctx->ebp - 0x90,
                       inverse = ctx->ebp - 0xc0;
        const uint32_t viewport = Read32(ctx->esi + kViewport);
        if (Read32(viewport + kViewedActor) == 0)
            CallCdecl(ctx, 0x846a0, guest_assert_fail, 0x2458d0u, kViewportFile, 432u);
        const uint32_t mode = Read32(Read32(Read32(ctx->esi + kViewport) + kViewedActor) + kViewMode);
        if (mode == 13) {
            for (uint32_t i = 0; i < 12; ++i) Write32(base + 4 * i, 0);
            Write32(base + 12, kFloatOne);
            Write32(base + 28, kFloatOne);
            Write32(base + 44, kFloatOne);
        } else if (mode == 14 || mode == 15) {
            // origin, first, second, third axis: (0,1,0) or (1,0,0) first, (0,0,-1), then the other.
            for (uint32_t i = 0; i < 12; ++i) Write32(vectors + 4 * i, 0);
            Write32(vectors + 12 + (mode == 14 ? 0 : 4), kFloatOne);
            Write32(vectors + 24 + 8, kFloatMinusOne);
            Write32(vectors + 36 + (mode == 14 ? 4 : 0), kFloatOne);
            CallThiscall(ctx, 0x84760, coords48_construct_from_vectors, base, vectors, vectors + 12, vectors + 24,
                         vectors + 36);
        } else {
            CallThiscall(ctx, 0x847a0, coords48_unrotated_copy, kIdentityFrame, base, Read32(ctx->ebp + 12));
        }
        CopyFrame(ctx, moved, base);
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t location = Read32(ctx->ebp + 8);
            WriteF32(moved + 4 * c, Round(F32(moved + 4 * c) + F32(location + 4 * c)));
        }
        CopyFrame(ctx, ctx->esi + kView, moved);
        CallThiscall(ctx, 0x84880, coords48_transform_frame, ctx->esi + kView, inverse);
        CopyFrame(ctx, ctx->esi + kInverse, inverse);
        CallThiscall(ctx, 0x848d0, scene_frame_compute_projection, ctx->esi);
    }
epilogue:  // 0x848db
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x84660, scene_frame_set_view) { scene_frame_set_view_body(ctx, 0); }
GUEST_ENTRY(0x848db, scene_frame_set_view_848db) { scene_frame_set_view_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x848ea, scene_frame_set_view_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x848fe, scene_frame_set_view_unwind_funclet);

// ---- the render bracket and the value stack ----

// this-call on a viewport (A ×4, B ×4, C ×4, W13, W14, W15), ret 60: eax = 1. Stamps the
// frame's time, counts it, keeps the switches and opens the FrameDrawer's frame.
// esi = the viewport; the host guard below the saved esi. Entry 1 (0x84208) begins at the
// store of the recording switch, the frame's time stored; no register is known to hold
// the switch there, so it is formed from W14 again.
namespace guest {
static void viewport_begin_render_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kArgs = 8 + kHostGuardBytes;  // [esp + kArgs] = the first argument
    if (entry == 1) goto recording_switch;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kBeginName);
    if (Read32(ctx->esi + kDrawer) == 0) {
        CallCdecl(ctx, 0x841e8, guest_assert_fail, 0x245844u, kViewportFile, 614u);
        // The drawer is read again below: should the report return without one, the frame
        // would be started through a drawer at address 0, whose virtual table is read there.
        if (Read32(ctx->esi + kDrawer) == 0)
            FailGuestState(ctx, 0x841a0, "viewport_begin_render: the viewport has no drawer");
    }
    Call(ctx, 0x841f0, time_seconds);
    FstpF64(ctx, ctx->esi + kFrameTime);
recording_switch:  // 0x84208
    {
        Write32(ctx->esi + kRecording, Stack(ctx, kArgs + 52) != 0 ? 1 : 0);
        Write32(ctx->esi + kLastW13, Stack(ctx, kArgs + 48));
        const uint32_t mode = Read32(Read32(ctx->esi + kViewedActor) + kViewMode);
        Write32(ctx->esi + kModeWord, ((mode - 2) & ~2u) == 0 ? 0x10000 : 0);
        Write32(ctx->esi + kFrameCount, Read32(ctx->esi + kFrameCount) + 1);
        const uint32_t drawer = Read32(ctx->esi + kDrawer);
        for (int i = 14; i >= 0; --i) Push(ctx, Stack(ctx, kArgs + 56));  // the 15 words, last first
        Push(ctx, ctx->esi);
        CallThiscall(ctx, 0x842b0, VirtualTarget(drawer, kStartSlot), drawer);
    }
    HostGuardLeave(ctx);
    ctx->eax = 1;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 60);
}
}  // namespace guest
GUEST_FUNCTION(0x841a0, viewport_begin_render) { viewport_begin_render_body(ctx, 0); }
// Decoded inside an instruction before the assertion call; its stray bytes are not known.
GUEST_UNTRANSLATED_ENTRY(0x841dc, viewport_begin_render_841dc);
GUEST_ENTRY(0x84208, viewport_begin_render_84208) { viewport_begin_render_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x842d4, viewport_begin_render_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x842e8, viewport_begin_render_unwind_funclet);

// this-call on a viewport (record, size), ret 8: the size into the record and onto the
// value stack, then the FrameDrawer's push.
GUEST_FUNCTION(0x84920, value_stack_push_notify) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kPushName);
    {
        const uint32_t record = Stack(ctx, kHostGuardBytes + 8), size = Stack(ctx, kHostGuardBytes + 12);
        const uint32_t stack = ctx->esi + kStack;
        Write32(record + 4, size);
        const uint32_t index = Read32(stack + 4);
        const uint32_t count = index + 1;
        Write32(stack + 4, count);
        if (S32(count) > S32(Read32(stack + 8))) {
            Write32(stack + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
            CallThiscall(ctx, 0x84980, dyn_array_realloc, stack, 4u);
        }
        Write32(Read32(stack) + 4 * index, size);
        const uint32_t drawer = Read32(ctx->esi + kDrawer);
        CallThiscall(ctx, 0x849a0, VirtualTarget(drawer, kPushSlot), drawer, record, size);
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x849b3, value_stack_push_notify_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x849c7, value_stack_push_notify_unwind_funclet);

// this-call on a viewport (F), ret 4: the top size off the value stack, then the
// FrameDrawer's pop with (size, F).
GUEST_FUNCTION(0x849f0, value_stack_pop_notify) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kPopName);
    {
        const uint32_t stack = ctx->esi + kStack;
        if (Read32(stack + 4) == 0) CallCdecl(ctx, 0x84a20, guest_assert_fail, 0x24592cu, kViewportFile, 1361u);
        if (S32(Read32(stack + 4)) <= 0) CallCdecl(ctx, 0x84a40, guest_assert_fail, 0x22fb30u, 0x2298e0u, 388u);
        const uint32_t top = Read32(stack + 4) - 1;
        const uint32_t size = Read32(Read32(stack) + 4 * top);
        CallThiscall(ctx, 0x84a60, dyn_array_remove_4, stack, top, 1u);
        const uint32_t drawer = Read32(ctx->esi + kDrawer);
        CallThiscall(ctx, 0x84a88, VirtualTarget(drawer, kPopSlot), drawer, size, Stack(ctx, kHostGuardBytes + 8));
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x84a99, value_stack_pop_notify_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x84aac, value_stack_pop_notify_84aac);
GUEST_UNTRANSLATED_ENTRY(0x84aad, value_stack_pop_notify_unwind_funclet);

// this-call on a viewport (F), ret 4: pops what the scene left on the value stack (flag 1
// each) and frees it, closes the FrameDrawer's frame and, when F is set, keeps the frame's
// time as the last one shown.
GUEST_FUNCTION(0x85500, viewport_end_render) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kEndName);
    {
        if (Read32(ctx->esi + kViewedActor) == 0)
            CallCdecl(ctx, 0x85530, guest_assert_fail, 0x240380u, kViewportFile, 637u);
        if (Read32(ctx->esi + kDrawer) == 0) {
            CallCdecl(ctx, 0x85548, guest_assert_fail, 0x245844u, kViewportFile, 638u);
            // The drawer is read again below: should the report return without one, the
            // frame would be ended through a drawer at address 0, whose virtual table is
            // read there.
            if (Read32(ctx->esi + kDrawer) == 0)
                FailGuestState(ctx, 0x85500, "viewport_end_render: the viewport has no drawer");
        }
        const uint32_t stack = ctx->esi + kStack;
        ctx->edi = Read32(stack + 4);
        if (ctx->edi != 0) {
            do {
                CallThiscall(ctx, 0x85568, value_stack_pop_notify, ctx->esi, 1u);
                ctx->edi -= 1;
                LoopBackEdge(ctx);
            } while (ctx->edi != 0);
            Write32(stack + 4, 0);
            Write32(stack + 8, 0);
            CallThiscall(ctx, 0x85588, dyn_array_realloc, stack, 4u);
        }
        const uint32_t flag = Stack(ctx, kHostGuardBytes + 12);
        const uint32_t drawer = Read32(ctx->esi + kDrawer);
        CallThiscall(ctx, 0x855a0, VirtualTarget(drawer, kEndSlot), drawer, flag);
        if (flag != 0) Write64(ctx->esi + kShownTime, Read64(ctx->esi + kFrameTime));
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x855cc, viewport_end_render_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x855e0, viewport_end_render_unwind_funclet);

// ---- construction and teardown ----

// this-call on a viewport whose memory and outer the allocator set, plain ret: eax = this.
// Enters it in its client's list, creates its drawing surface and its object4016 helper and
// stamps the creation time.
GUEST_FUNCTION(0x85050, object296_a_construct) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kConstructName);
    CallThiscall(ctx, 0x85070, object84_b_construct, ctx->esi);
    Write32(ctx->esi, kViewportVtable);
    Write32(ctx->esi + kOutputTable, kViewportOutputTable);
    Write32(ctx->esi + kCommandTable, kViewportCommandTable);
    for (uint32_t i = 0; i < 3; ++i) Write32(ctx->esi + kStack + 4 * i, 0);
    {
        const uint32_t list = Read32(ctx->esi + kOuter) + kClientViews;
        const uint32_t index = Read32(list + 4);
        const uint32_t count = index + 1;
        Write32(list + 4, count);
        if (S32(count) > S32(Read32(list + 8))) {
            Write32(list + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
            CallThiscall(ctx, 0x850c0, dyn_array_realloc, list, 4u);
        }
        Write32(Read32(list) + 4 * index, ctx->esi);
    }
    ClassGetInline(ctx, kDrawingSurfaceClass, 0x850e0, 0x850f0);
    CallCdecl(ctx, 0x8510c, class_static_load, ctx->eax, 0u, 0x245a14u, 0u, 1u, 0u);
    ctx->edi = ctx->eax;
    Call(ctx, 0x85114, object_transient_package_get);
    CallCdecl(ctx, 0x85130, object_construct, ctx->edi, ctx->eax, 0u, 0u, 0u, Read32(kErrorDevice));
    CallCdecl(ctx, 0x8513a, cast_checked_to_object132_b, ctx->eax);
    Write32(ctx->esi + kSurface, ctx->eax);
    CallThiscall(ctx, 0x8514a, VirtualTarget(ctx->eax, kSurfaceAttachSlot), ctx->eax, ctx->esi);
    ClassGetInline(ctx, kObject4016Class, 0x8515c, 0x8516c);
    CallCdecl(ctx, 0x85188, class_static_load, ctx->eax, 0u, 0x2459e4u, 0u, 1u, 0u);
    ctx->edi = ctx->eax;
    Call(ctx, 0x85190, object_transient_package_get);
    CallCdecl(ctx, 0x851ac, object_construct, ctx->edi, ctx->eax, 0u, 0u, 0u, Read32(kErrorDevice));
    Write32(ctx->esi + kHelper, ctx->eax);
    Call(ctx, 0x851b8, time_seconds);
    FstpF64(ctx, ctx->esi + kShownTime);
    for (uint32_t i = 0; i < 3; ++i) Write32(ctx->esi + kCleared + 4 * i, 0);
    Write32(ctx->esi + kSwitch1, 1);
    Write32(ctx->esi + kSwitch2, 1);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x85220, object296_a_construct_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x85234, object296_a_construct_unwind_funclet);

// this-call, plain ret: the tables again, the conditional destroy, the value stack, the
// title string, then the parent's destructor.
GUEST_FUNCTION(0x85280, object296_a_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kViewportVtable);
    Write32(ctx->esi + kOutputTable, kViewportOutputTable);
    Write32(ctx->esi + kCommandTable, kViewportCommandTable);
    CallThiscall(ctx, 0x852a0, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x852ac, dyn_array_destroy_elem4_b, ctx->esi + kStack);
    CallThiscall(ctx, 0x852b8, wide_string_destroy, ctx->esi + kTitle);
    ctx->ecx = ctx->esi;
    Call(ctx, 0x852c0, object84_b_destruct);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// Two bytes before the destructor: runs straight into it.
GUEST_ENTRY(0x8527e, object296_a_destruct_8527e) { return TailCall(ctx, object296_a_destruct); }

// this-call (flags), ret 4: eax = this, freed when bit 0 of the flags is set.
GUEST_FUNCTION(0x85250, object296_a_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x85258, object296_a_destruct);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x85268, mem_free_guarded, ctx->esi, kViewportBytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call, plain ret: the viewport's teardown, each step in a guard scope of its own
// inside an outer one that also names the viewport.
GUEST_FUNCTION(0x85300, object296_a_destroy) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kDestroyName, kFullNameFormat, ctx->esi);
    {
        const uint32_t owner = Read32(Read32(ctx->esi + kOuter) + kClientOwner);
        const uint32_t server = Read32(owner + kOwnerServer);
        if (server != 0) {
            CallThiscall(ctx, 0x85340, VirtualTarget(server, kServerGetSlot), server);
            if (ctx->eax == ctx->esi) CallThiscall(ctx, 0x85354, VirtualTarget(server, kServerSetSlot), server, 0u);
        }
    }
    HostGuardEnter(ctx, kDestroyStepNames[0]);
    if (Read32(ctx->esi + kSkipOwnEnd) == 0)
        CallThiscall(ctx, 0x8536c, VirtualTarget(ctx->esi, kOwnEndSlot), ctx->esi);
    HostGuardLeave(ctx);
    {
        constexpr uint32_t kOwned[3] = {kHelper, kInput, kSurface};
        constexpr uint32_t kReturns[3] = {0x85384, 0x8539c, 0x853b4};
        for (int i = 0; i < 3; ++i) {
            HostGuardEnter(ctx, kDestroyStepNames[1 + i]);
            const uint32_t object = Read32(ctx->esi + kOwned[i]);
            if (object != 0) CallThiscall(ctx, kReturns[i], VirtualTarget(object, kDeleteSlot), object, 1u);
            HostGuardLeave(ctx);
        }
    }
    HostGuardEnter(ctx, kDestroyStepNames[4]);
    if (Read32(ctx->esi + kDrawer) != 0) {
        ctx->edi = Read32(ctx->esi + kDrawer);
        CallThiscall(ctx, 0x853d0, VirtualTarget(ctx->edi, kReleaseSlot), ctx->edi, ctx->esi);
        ctx->edi = Read32(ctx->esi + kDrawer);
        const uint32_t owner = Read32(Read32(ctx->esi + kOuter) + kClientOwner);
        if (ctx->edi != 0 && ctx->edi != Read32(owner + kOwnerDrawer))
            CallThiscall(ctx, 0x853ec, VirtualTarget(ctx->edi, kDeleteSlot), ctx->edi, 1u);
    }
    HostGuardLeave(ctx);
    Push(ctx, ctx->esi);  // the value to remove, by address
    CallThiscall(ctx, 0x85400, dyn_array_remove_item_4, Read32(ctx->esi + kOuter) + kClientViews, ctx->esp);
    ctx->esp += 4;
    // The parent's teardown: object84_b's release of the viewed actor, called directly.
    CallThiscall(ctx, 0x8540c, object84_b_release_actor, ctx->esi);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Decoded inside an instruction before step 1's call; its stray bytes are not known.
GUEST_UNTRANSLATED_ENTRY(0x85336, object296_a_destroy_85336);
GUEST_UNTRANSLATED_ENTRY(0x8541d, object296_a_destroy_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x8542e, object296_a_destroy_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0x85435, object296_a_destroy_85435);
GUEST_UNTRANSLATED_ENTRY(0x85446, object296_a_destroy_85446);
GUEST_UNTRANSLATED_ENTRY(0x8544d, object296_a_destroy_8544d);
GUEST_UNTRANSLATED_ENTRY(0x85450, object296_a_destroy_85450);
GUEST_UNTRANSLATED_ENTRY(0x8545e, object296_a_destroy_8545e);
GUEST_UNTRANSLATED_ENTRY(0x85465, object296_a_destroy_85465);
GUEST_UNTRANSLATED_ENTRY(0x85476, object296_a_destroy_85476);
GUEST_UNTRANSLATED_ENTRY(0x8547d, object296_a_destroy_8547d);
GUEST_UNTRANSLATED_ENTRY(0x85491, object296_a_destroy_85491);
GUEST_UNTRANSLATED_ENTRY(0x854ac, object296_a_destroy_854ac);
GUEST_UNTRANSLATED_ENTRY(0x854c0, object296_a_destroy_854c0);

// cdecl (object), plain ret: eax = the object. An object whose class chain lacks the
// drawing surface class, or no object at all, is reported on the error device (which ends
// the program; should it return, the object is returned as it is).
GUEST_FUNCTION(0x844d0, cast_checked_to_object132_b) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xC);
    if (ctx->esi != 0) {
        ClassGetInline(ctx, kDrawingSurfaceClass, 0x844ec, 0x844f8);
        if (ClassChainHolds(ctx, Read32(ctx->esi + 36), ctx->eax)) goto done;
        CallThiscall(ctx, 0x84514, object_full_name, ctx->esi, 0u);
        ctx->edi = ctx->eax;
    } else {
        ctx->edi = 0x22aab8;
    }
    ClassGetInline(ctx, kDrawingSurfaceClass, 0x84530, 0x8453c);
    ctx->eax = Read32(Read32(kNameEntries) + 4 * Read32(ctx->eax + 32)) + 12;
    CallCdecl(ctx, 0x84560, output_device_logf, Read32(kErrorDevice), 0x22aa88u, ctx->edi, ctx->eax);
done:
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
