// The software triangle stage: the operators of the 120-byte vertex (add, subtract, scale),
// the clip of a polygon against one plane, the triangle stage itself (corner set-up,
// subdivision of curved triangles, trivial reject, two-sided winding, the four side planes
// and the view frame's own plane, the screen clamp, the draw), the clip of 52-byte vertices
// for the view renderer, and the turn of a vector about an axis.
// The triangle stage's guard has no known frame handler: it runs under a host guard that
// appends its name text when an exception passes, so nothing reaches its funclet pair: the
// name one is built in the plain form, the text rethrow (whose slots are not known) is not.
// Return addresses are chosen inside each routine, in the order of its
// steps. Values are worked in double and rounded to f32 where they are stored.
#include "guest/game/mesh_drawing/mesh_drawing.h"

GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x14f470, float_transform_helper_14f470);
GUEST_EXTERN(0x14f4e0, point_clip_outcode);
GUEST_EXTERN(0x14f5a0, record104_copy);
GUEST_EXTERN(0x14f890, point_reflection_uv);
GUEST_EXTERN(0x150660, triangle_tessellate_draw);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace mesh_drawing;

// ---- the vertex operators ----

// The fields the operators combine, in the order they compute them; the others of the
// result come from the operator's frame temporary as it lay on the stack.
constexpr uint32_t kCombinedFields[14] = {0, 4, 8, 68, 72, 76, 80, 84, 88, 92, 96, 104, 108, 100};
enum class VertexOperation { kAdd, kSubtract, kScale };

// this-call (result, other vertex or f32 factor): the fields into a temporary of the frame,
// its first 104 bytes copied to the result by record104_copy, then its last four words.
void VertexOperator(GuestContext* ctx, VertexOperation operation, uint32_t copy_return) {
    ctx->esp -= kVertexBytes;
    const uint32_t temporary = ctx->esp, self = ctx->ecx;
    const uint32_t result = Stack(ctx, kVertexBytes + 4), operand = Stack(ctx, kVertexBytes + 8);
    for (uint32_t field : kCombinedFields) {
        const double a = Float(self + field);
        double v;
        switch (operation) {
            case VertexOperation::kAdd: v = a + Float(operand + field); break;
            case VertexOperation::kSubtract: v = a - Float(operand + field); break;
            default: v = a * FloatFromBits(operand); break;   // the factor, by value
        }
        WriteF32(temporary + field, static_cast<float>(v));
    }
    CallThiscall(ctx, copy_return, record104_copy, result, temporary);
    CopyWords(result + kVertexBaseBytes, temporary + kVertexBaseBytes, (kVertexBytes - kVertexBaseBytes) / 4);
    ctx->eax = result;
    ctx->esp += kVertexBytes;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x150150, render_vertex_add) {
    VertexOperator(ctx, VertexOperation::kAdd, 0x15023a);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x150270, render_vertex_subtract) {
    VertexOperator(ctx, VertexOperation::kSubtract, 0x15035a);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x150390, render_vertex_scale) {
    VertexOperator(ctx, VertexOperation::kScale, 0x15047a);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// The distance of each vertex of the polygon being clipped to the current plane, by its
// place in the list; and the five clip stages' lists of 8 vertex pointers.
constexpr uint32_t kClipPlaneDistances = 0x46b0f0;
constexpr uint32_t kLeftList = 0x46bc70, kRightList = 0x46bc50, kTopList = 0x46bc30, kBottomList = 0x46bc10,
                   kViewPlaneList = 0x46bbf0;
// A convex polygon gains at most one vertex a stage (3 + 5 = 8). Should rounding make a
// ninth, the clipper drops it rather than write past its list into the next stage's.
constexpr uint32_t kClipListCapacity = 8;

// A 120-byte clip vertex from the global memory stack, 8-aligned; a refill of 128 bytes
// (the record with its alignment) is taken once and not checked again.
uint32_t PushClipVertex(GuestContext* ctx) {
    lighting::MemStackPush(ctx, kGlobalMemoryStack, kVertexBytes, 8, 0x15058b);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// cdecl (view, output list, input list, count): Sutherland-Hodgman against the plane whose
// distances the caller stored; eax = the pointers written, at most the 8 a clip stage's list
// holds. Frame: the difference, the scaled difference and the sum, below ebp.
GUEST_FUNCTION(0x1504e0, render_poly_clip_plane) {
    FramePointerEnter(ctx, 3 * kVertexBytes);
    const uint32_t view = Read32(ctx->ebp + 8), output = Read32(ctx->ebp + 12), input = Read32(ctx->ebp + 16);
    const uint32_t count = S32(Read32(ctx->ebp + 20)) > 0 ? Read32(ctx->ebp + 20) : 0;   // signed
    const uint32_t difference = ctx->ebp - kVertexBytes, scaled = ctx->ebp - 2 * kVertexBytes,
                   sum = ctx->ebp - 3 * kVertexBytes;
    const double zero = ReadF64(kZeroDouble);
    uint32_t written = 0;
    for (uint32_t previous = count - 1, j = 0; j < count; previous = j++) {
        const double d_previous = Float(kClipPlaneDistances + 4 * previous), d = Float(kClipPlaneDistances + 4 * j);
        const uint32_t from = Read32(input + 4 * previous), to = Read32(input + 4 * j);
        if (d_previous >= zero && written < kClipListCapacity) Write32(output + 4 * written++, from);
        if (d_previous * d < zero && written < kClipListCapacity) {   // a NaN product makes none
            const float t = static_cast<float>(d_previous / (d_previous - d));
            const uint32_t vertex = PushClipVertex(ctx);
            CallThiscall(ctx, 0x1505b6, render_vertex_subtract, to, difference, from);
            CallThiscall(ctx, 0x1505cd, render_vertex_scale, difference, scaled, F32Word(t));
            CallThiscall(ctx, 0x1505e4, render_vertex_add, from, sum, scaled);
            CopyWords(vertex, sum, kVertexBytes / 4);
            CallThiscall(ctx, 0x150607, float_transform_helper_14f470, vertex, view);
            Write32(output + 4 * written++, vertex);
        }
        YieldCheck(ctx);
    }
    ctx->eax = written;
    FramePointerLeave(ctx);
    return Ret(ctx, 0);
}

namespace guest {
namespace {
// The triangle stage's frame, below ebp: the three midpoint records (entry 3 + M at
// ebp - 360 + 120 M), the midpoint arithmetic's two temporaries, the lighting call's
// buffer, the child array of six pointers, and per edge M a split word and a blend factor.
constexpr uint32_t kMidpoints = 360, kSum = 480, kHalf = 600, kLitBuffer = 616, kChildren = 640, kSplit = 652,
                   kBlend = 664, kStageLocals = 664;
// Arguments above ebp.
constexpr uint32_t kArgView = 8, kArgTextureInfo = 12, kArgExtra = 16, kArgVertices = 20, kArgFlags = 24,
                   kArgDepth = 28, kArgAlternate = 32;
constexpr uint32_t kEnvironmentMapped = 0x10, kTwoSided = 0x100, kNoSubdivision = 0x4000, kPlainColour = 0x400000;
constexpr int32_t kMaxDepth = 3;

constexpr uint32_t kNameText = 0x25c308, kAssertExpression = 0x25c32c, kAssertFile = 0x25c33c;
constexpr uint32_t kSubdivisionRows = 0x25c150;   // per split mask four rows of three entry indices; 9 ends
constexpr uint32_t kEdgeScaleA = 0x24b898, kEdgeScaleB = 0x25c368, kBulge = 0x23d0b4;

// Edge M runs from corner M to corner (M + 1) mod 3, visited in this order.
constexpr uint32_t kEdgeStarts[3] = {2, 0, 1};

// sqrt(|n(b) x n(a)|^2 |p(a) - p(b)|^2) by the fast square root: the product rounded to f32.
float EdgeMeasure(uint32_t b, uint32_t a) {
    const double dx = Float(a) - Float(b), dy = Float(a + 4) - Float(b + 4), dz = Float(a + 8) - Float(b + 8);
    const uint32_t nb = b + kVertexNormal, na = a + kVertexNormal;
    const double cx = Float(nb + 4) * Float(na + 8) - Float(nb + 8) * Float(na + 4);
    const double cy = Float(nb + 8) * Float(na) - Float(nb) * Float(na + 8);
    const double cz = Float(nb) * Float(na + 4) - Float(nb + 4) * Float(na);
    const double product = (cx * cx + cy * cy + cz * cz) * (dx * dx + dy * dy + dz * dz);
    return FloatFromBits(lighting::SqrtByTableBits(F32Word(product)));
}

// The side-plane stages, in order: the outcode bit, the list, the distance of (x, y, z).
struct SideStage {
    uint32_t bit, list, clip_return;
    double (*distance)(uint32_t vertex, uint32_t view);
};
constexpr SideStage kSideStages[4] = {
    {0x04, kLeftList, 0x150d3c,
     [](uint32_t v, uint32_t view) { return Float(v) + Float(v + 8) * Float(view + kViewLeftSlope); }},
    {0x08, kRightList, 0x150d7c,
     [](uint32_t v, uint32_t view) { return Float(v + 8) * Float(view + kViewRightSlope) - Float(v); }},
    {0x10, kTopList, 0x150dbc,
     [](uint32_t v, uint32_t view) { return Float(v + 4) + Float(v + 8) * Float(view + kViewTopSlope); }},
    {0x20, kBottomList, 0x150dfc,
     [](uint32_t v, uint32_t view) { return Float(v + 8) * Float(view + kViewBottomSlope) - Float(v + 4); }},
};

// A screen coordinate clamped by its bit pattern: a set sign bit gives +0.0, bits above the
// limit's (unsigned) give the limit.
void ClampScreenBits(uint32_t field, uint32_t limit) {
    const uint32_t bits = Read32(field);
    if (S32(bits) < 0) {
        Write32(field, 0);
    } else if (bits > limit) {
        Write32(field, limit);
    }
}

// Steps 4 and 5 for a triangle whose mask is not 0: the midpoints of the split edges, then
// a recursive call for each row of the mask's group.
void Subdivide(GuestContext* ctx, uint32_t mask) {
    const uint32_t frame = ctx->ebp;
    const uint32_t view = Read32(frame + kArgView), vertices = Read32(frame + kArgVertices),
                   flags = Read32(frame + kArgFlags);
    for (uint32_t m = 0; m < 3; ++m) Write32(vertices + 4 * (3 + m), frame - kMidpoints + kVertexBytes * m);
    for (uint32_t m : kEdgeStarts) {
        if (Read32(frame - kSplit + 4 * m) == 0) continue;
        const uint32_t b = Read32(vertices + 4 * m), a = Read32(vertices + 4 * ((m + 1) % 3));
        const uint32_t mid = frame - kMidpoints + kVertexBytes * m;
        const double blend = Float(frame - kBlend + 4 * m);
        CallThiscall(ctx, 0x150a28, render_vertex_add, b, frame - kSum, a);
        CallThiscall(ctx, 0x150a3f, render_vertex_scale, frame - kSum, frame - kHalf, 0x3f000000u);   // 0.5, by value
        CopyWords(mid, frame - kHalf, kVertexBytes / 4);

        // The normal group summed, the first three normalised by the fast reciprocal root.
        for (uint32_t k = 0; k < 16; k += 4)
            WriteF32(mid + kVertexNormal + k, static_cast<float>(Float(a + kVertexNormal + k) +
                                                                 Float(b + kVertexNormal + k)));
        // tree-check f32-store-reloaded: "The sum of the normal groups (+52, +56, +60, +64) of A and B, all four floats, is stored in mid. The first three are normalised"
        const double nx = Float(mid + kVertexNormal), ny = Float(mid + kVertexNormal + 4),
                     nz = Float(mid + kVertexNormal + 8);
        const double r = lighting::RsqrtByTable(F32Word(nx * nx + ny * ny + nz * nz));
        WriteF32(mid + kVertexNormal, static_cast<float>(nx * r));
        WriteF32(mid + kVertexNormal + 4, static_cast<float>(ny * r));
        WriteF32(mid + kVertexNormal + 8, static_cast<float>(nz * r));

        // The colour moves towards the lit colour by the blend factor.
        const uint32_t lighting = Read32(kVertexLightingObject);
        CallThiscall(ctx, 0x150b2c, VirtualTarget(lighting, kLightingColourSlot), lighting, frame - kLitBuffer, mid,
                     flags);
        const uint32_t lit = ctx->eax;
        for (uint32_t k = 0; k < 16; k += 4) {
            const double c = Float(mid + kVertexColour + k);
            WriteF32(mid + kVertexColour + k, static_cast<float>(c + blend * (Float(lit + k) - c)));
        }

        // The bulge along the new normal.
        const double measure = EdgeMeasure(a, b), scale = Float(kBulge) * blend;
        for (uint32_t k = 0; k < 12; k += 4)
            WriteF32(mid + k, static_cast<float>(Float(mid + k) + scale * Float(mid + kVertexNormal + k) * measure));

        CallThiscall(ctx, 0x150c3e, point_clip_outcode, mid, view);
        CallThiscall(ctx, 0x150c4a, float_transform_helper_14f470, mid, view);
    }

    const uint32_t children = frame - kChildren;
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t row = kSubdivisionRows + 48 * mask + 12 * k;
        if (Read32(row) == 9) break;
        for (uint32_t i = 0; i < 3; ++i) Write32(children + 4 * i, Read32(vertices + 4 * Read32(row + 4 * i)));
        if (Read32(frame + kArgTextureInfo) == 0)
            CallCdecl(ctx, 0x150cad, guest_assert_fail, kAssertExpression, kAssertFile, 228u);
        CallCdecl(ctx, 0x150cc7, triangle_tessellate_draw, view, Read32(frame + kArgTextureInfo),
                  Read32(frame + kArgExtra), children, flags, Read32(frame + kArgDepth) + 1,
                  Read32(frame + kArgAlternate));
        YieldCheck(ctx);
    }
}

// Steps 6 to 11 for a triangle that is not split: reject, winding, the clip stages, the
// screen clamp and the draw.
void ClipAndDraw(GuestContext* ctx) {
    const uint32_t frame = ctx->ebp;
    const uint32_t view = Read32(frame + kArgView), vertices = Read32(frame + kArgVertices),
                   flags = Read32(frame + kArgFlags);
    const double zero = ReadF64(kZeroDouble);
    const uint32_t v0 = Read32(vertices), v1 = Read32(vertices + 4), v2 = Read32(vertices + 8);
    const uint32_t c0 = Read8(v0 + kVertexOutcode), c1 = Read8(v1 + kVertexOutcode), c2 = Read8(v2 + kVertexOutcode);
    if ((c0 & c1 & c2) != 0) return;

    if (flags & kTwoSided) {
        const double cx = Float(v1 + 4) * Float(v2 + 8) - Float(v1 + 8) * Float(v2 + 4);
        const double cy = Float(v1 + 8) * Float(v2) - Float(v1) * Float(v2 + 8);
        const double cz = Float(v1) * Float(v2 + 4) - Float(v1 + 4) * Float(v2);
        if (Float(v0) * cx + Float(v0 + 4) * cy + Float(v0 + 8) * cz <= zero) {
            Write32(vertices, v2);
            Write32(vertices + 8, v0);
        }
    }

    const uint32_t outside = c0 | c1 | c2;
    uint32_t list = vertices, count = 3;
    for (const SideStage& stage : kSideStages) {
        if ((outside & stage.bit) == 0) continue;
        for (uint32_t i = 0; i < count; ++i)
            WriteF32(kClipPlaneDistances + 4 * i, static_cast<float>(stage.distance(Read32(list + 4 * i), view)));
        CallCdecl(ctx, stage.clip_return, render_poly_clip_plane, view, stage.list, list, count);
        count = ctx->eax;
        list = stage.list;
        if (count == 0) return;
    }

    const double plane_distance = Float(view + kViewPlaneDistance);
    if (plane_distance != zero) {   // unordered counts as not equal
        bool any_behind = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = Read32(list + 4 * i);
            // written as f32 for the clip; the test takes the distance as computed
            const double d =
                (Float(v + 8) * Float(view + kViewPlaneNormal + 8) + Float(v + 4) * Float(view + kViewPlaneNormal + 4)) +
                Float(v) * Float(view + kViewPlaneNormal) - plane_distance;
            WriteF32(kClipPlaneDistances + 4 * i, static_cast<float>(d));
            if (d < zero) any_behind = true;
        }
        if (any_behind) {
            CallCdecl(ctx, 0x150e4e, render_poly_clip_plane, view, kViewPlaneList, list, count);
            count = ctx->eax;
            list = kViewPlaneList;
            if (count == 0) return;
        }
    }

    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = Read32(list + 4 * i);
        ClampScreenBits(v + kVertexScreenX, Read32(view + kViewWidth));
        ClampScreenBits(v + kVertexScreenY, Read32(view + kViewHeight));
    }

    const uint32_t render = Read32(Read32(view + kViewViewport) + kViewportRender);
    if (Read32(frame + kArgAlternate) == 0) {
        CallThiscall(ctx, 0x150ed4, VirtualTarget(render, kRenderPolygonSlot), render, view,
                     Read32(frame + kArgTextureInfo), list, count, flags, Read32(frame + kArgExtra));
    } else {
        CallThiscall(ctx, 0x150eb8, VirtualTarget(render, kRenderPolygonAlternateSlot), render, view, list, count,
                     flags);
    }
}
}  // namespace
}  // namespace guest

// cdecl (view, texture info, extra, six-entry vertex array, flags, depth, alternate), plain
// ret: draws one triangle, subdivided where it is curved, clipped to the view.
GUEST_FUNCTION(0x150660, triangle_tessellate_draw) {
    FramePointerEnter(ctx, kStageLocals);
    HostGuardEnter(ctx, kNameText);
    const uint32_t frame = ctx->ebp;
    const uint32_t view = Read32(frame + kArgView), vertices = Read32(frame + kArgVertices),
                   flags = Read32(frame + kArgFlags), alternate = Read32(frame + kArgAlternate);
    if (Read32(frame + kArgTextureInfo) != 0 || alternate != 0) {
        if (flags & kEnvironmentMapped) {
            for (uint32_t i = 0; i < 3; ++i) {
                ctx->esi = Read32(vertices + 4 * i);   // the vertex goes in esi
                CallCdecl(ctx, 0x1506d6, point_reflection_uv, view);
            }
        }
        if (flags & kPlainColour) {
            for (uint32_t i = 0; i < 3; ++i) {
                const uint32_t colour = Read32(vertices + 4 * i) + kVertexColour;
                Write32(colour, Read32(kUnit));
                Write32(colour + 4, Read32(kUnit));
                Write32(colour + 8, Read32(kUnit));
                Write32(colour + 12, 0);   // 0.0: the description names no constant for it
            }
        }

        uint32_t mask = 0;
        if (S32(Read32(frame + kArgDepth)) < kMaxDepth && (flags & kNoSubdivision) == 0 && alternate == 0) {
            const double zero = ReadF64(kZeroDouble);
            for (uint32_t m : kEdgeStarts) {
                const uint32_t b = Read32(vertices + 4 * m), a = Read32(vertices + 4 * ((m + 1) % 3));
                const double s = EdgeMeasure(b, a);
                double z = Float(a + kVertexZ) + Float(b + kVertexZ);
                if (z <= Float(kUnit)) z = Float(kUnit);   // a NaN stays
                double e = Float(view + kViewWidth) / z * s * Float(kEdgeScaleA) * Float(kEdgeScaleB) - Float(kUnit);
                if (!(e <= Float(kUnit))) e = Float(kUnit);
                WriteF32(frame - kBlend + 4 * m, static_cast<float>(e));
                // tree-check f32-store-reloaded: "The blend factor of edge M is e (f32). The edge is split when e > 0 (ordered)"
                const uint32_t split = Float(frame - kBlend + 4 * m) > zero ? 1 : 0;
                Write32(frame - kSplit + 4 * m, split);
                mask |= Shl<uint32_t>(split, m);
            }
        }
        if (mask != 0) {
            Subdivide(ctx, mask);   // a split triangle is never drawn itself
        } else {
            ClipAndDraw(ctx);
        }
    }
    HostGuardLeave(ctx);
    FramePointerLeave(ctx);
    return Ret(ctx, 0);
}
GUEST_UNTRANSLATED_ENTRY(0x150efa, triangle_tessellate_draw_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x150f11, triangle_tessellate_draw_unwind_funclet, kNameText);

namespace guest {
namespace {
// The view renderer's clip: 52-byte vertices (position, screen values at +16 .. +28 as the
// 120-byte vertex has them, +32 a created mark, +36 a word copied from the edge's start),
// their distances and the view; they live on the second memory stack.
constexpr uint32_t kClipVertex52Bytes = 52, kClipVertex52Created = 32, kClipVertex52Word = 36;
constexpr uint32_t kClipPlaneDistancesV52 = 0x4722b0, kClipViewGlobal = 0x47238c;
}  // namespace
}  // namespace guest

// The input list in ebx (kept); cdecl (output list, count): eax = the pointers written. A
// vertex is inside when the sign bit of its distance is clear (-0.0 is outside).
GUEST_FUNCTION(0x15a700, render_poly_clip_plane_v52) {
    const uint32_t output = Arg(ctx, 0);
    const uint32_t count = S32(Arg(ctx, 1)) > 0 ? Arg(ctx, 1) : 0;   // signed
    uint32_t written = 0;
    for (uint32_t previous = count - 1, j = 0; j < count; previous = j++) {
        const uint32_t d_previous = Read32(kClipPlaneDistancesV52 + 4 * previous),
                       d = Read32(kClipPlaneDistancesV52 + 4 * j);
        const uint32_t from = Read32(ctx->ebx + 4 * previous), to = Read32(ctx->ebx + 4 * j);
        if (S32(d_previous) >= 0) Write32(output + 4 * written++, from);
        if (S32(d_previous ^ d) < 0) {
            lighting::MemStackPush(ctx, kSecondMemoryStack, kClipVertex52Bytes, 8, 0x15a751);
            const uint32_t vertex = ctx->eax;
            Write32(output + 4 * written++, vertex);
            const double f = static_cast<double>(FloatFromBits(d_previous)) /
                             (static_cast<double>(FloatFromBits(d_previous)) - FloatFromBits(d));
            for (uint32_t k = 0; k < 12; k += 4)
                WriteF32(vertex + k, static_cast<float>(Float(from + k) + (Float(to + k) - Float(from + k)) * f));
            Write32(vertex + kClipVertex52Word, Read32(from + kClipVertex52Word));
            Write32(vertex + kClipVertex52Created, 1);
            CallThiscall(ctx, 0x15a7b3, float_transform_helper_14f470, vertex, Read32(kClipViewGlobal));
        }
        YieldCheck(ctx);
    }
    ctx->eax = written;
    return Ret(ctx, 0);
}

// this-call (result, angle, axis), ret 12: V turned about the axis through the origin by the
// angle (65,536 a turn) with the sine table: R = C V + S (A x V) + (1 - C)(A . V) A, the axis
// products rounded to f32 as they are formed, each component in one expression, every read
// before the first store (R may be V or A); eax = R.
GUEST_FUNCTION(0x155650, vector3_rotate_about_axis) {
    constexpr uint32_t kSineTable = 0x2c521c;
    const uint32_t v = ctx->ecx, r = Arg(ctx, 0), angle = Arg(ctx, 1), a = Arg(ctx, 2);
    const auto f32 = [](double x) { return static_cast<double>(static_cast<float>(x)); };
    const double s = Float(kSineTable + 4 * ((angle >> 2) & 0x3fff));
    const double c = Float(kSineTable + 4 * (((angle + 0x4000) >> 2) & 0x3fff));
    // tree-check f32-rounding-unstored: T = K - C, rounded to f32 when it is formed
    const double t = f32(Float(kUnit) - c);
    const double ax = Float(a), ay = Float(a + 4), az = Float(a + 8);
    const double vx = Float(v), vy = Float(v + 4), vz = Float(v + 8);
    // tree-check f32-rounding-unstored: the products of the axis, each rounded to f32 when it is formed
    const double pxy = f32(ay * ax), pxz = f32(az * ax);
    // tree-check f32-rounding-unstored: the products of the axis, each rounded to f32 when it is formed
    const double qx = f32(s * ax), qy = f32(s * ay), qz = f32(s * az);
    // tree-check f32-rounding-unstored: the products of the axis, each rounded to f32 when it is formed
    const double uyz = f32(t * (az * ay)), uxz = f32(t * pxz), uxy = f32(t * pxy);
    const double z = vz * (c + az * az * t) + vx * (uxz - qy) + vy * (uyz + qx);
    const double y = vy * (c + ay * ay * t) + vz * (uyz - qx) + vx * (uxy + qz);
    const double x = vx * (c + ax * ax * t) + vz * (uxz + qy) + vy * (uxy - qz);
    WriteF32(r, static_cast<float>(x));
    WriteF32(r + 4, static_cast<float>(y));
    WriteF32(r + 8, static_cast<float>(z));
    ctx->eax = r;
    return Ret(ctx, 12);
}
