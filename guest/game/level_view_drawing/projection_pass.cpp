// The projected quads of the level view drawing file: the clip of a projecting actor's
// quad against one receiving triangle and against the polygon of a model node, and the
// projection list pass, which sorts the projecting actors by material and style, fills
// each of their records' cached triangles once from its receiver (model nodes, grid
// actors, mesh actors) and draws the cached triangles through one shared vertex buffer,
// one draw for each run of equal material and style.
//
// The image gives no frame handlers for the three guarded routines: host guards with their
// name texts stand for them (the pass's ten scopes nested as its code lays them out), so
// nothing reaches their catch funclets. The name funclets are built all the same; the text
// rethrows (their slots not given) and the pass's seven-byte name funclet at 0x142198 (its
// shared tail not given) stay dispatch entries. Return addresses are chosen inside each
// routine, in the order of its code.
#include "guest/game/level_view_drawing/level_view_drawing.h"

GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x13540, math_round_to_int_runtime);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x13580, mem_copy);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x93aa0, line_plane_intersection_point_normal);
GUEST_EXTERN(0x93b60, line_plane_intersection);
GUEST_EXTERN(0xe7c40, sized_container_construct_24x8);
GUEST_EXTERN(0xebbf0, matrix4x4_transform_vec4);
GUEST_EXTERN(0x102630, pitch_row_address);
GUEST_EXTERN(0x13d670, object72_l_allocate);
GUEST_EXTERN(0x18df37, crt_atexit);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace level_view;

double F(uint32_t address) { return ReadF32(address); }

constexpr uint32_t kClipThreshold = 0x22a038;  // f32: the planes' tolerance
constexpr uint32_t kUnitFactor = 0x22f1d4;     // f32
constexpr uint32_t kPointBytes = 12;
constexpr uint32_t kVertexWords = kProjectionVertexBytes / 4;

// count + count * 3 / 8 + 32, the growth of a full DynArray.
uint32_t GrownMax(uint32_t count) { return count + static_cast<uint32_t>(S32(3 * count) / 8) + 32; }

// math_sqrt of the value passed as f32: the root it leaves on the x87 stack.
double SquareRoot(GuestContext* ctx, uint32_t return_address, double value) {
    Push(ctx, F32Word(value));
    Call(ctx, return_address, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}

// The plane through the edge from `v` to `prev` and the view origin: m = (prev - v) x
// (origin - v), h = m . v, m not normalised. The descriptions store neither m nor h: h and
// the distances take them unrounded, and only the record {m, h} that line_plane_intersection
// reads is f32.
struct Plane {
    double x, y, z, w;
};
Plane EdgePlane(uint32_t plane, uint32_t v, uint32_t prev, uint32_t origin) {
    const double ex = F(prev) - F(v), ey = F(prev + 4) - F(v + 4), ez = F(prev + 8) - F(v + 8);
    const double wx = F(origin) - F(v), wy = F(origin + 4) - F(v + 4), wz = F(origin + 8) - F(v + 8);
    Plane m{ey * wz - ez * wy, ez * wx - ex * wz, ex * wy - ey * wx, 0.0};
    m.w = (m.x * F(v) + m.y * F(v + 4)) + m.z * F(v + 8);
    WriteF32(plane, static_cast<float>(m.x));
    WriteF32(plane + 4, static_cast<float>(m.y));
    WriteF32(plane + 8, static_cast<float>(m.z));
    WriteF32(plane + 12, static_cast<float>(m.w));
    return m;
}

// Does the edge from distance a to distance b cross the tolerance? One must lie strictly
// above it and the other strictly below (a NaN is neither).
bool Crosses(float a, float b, float t) { return (a > t && b < t) || (a < t && b > t); }

// ---- the clip against one triangle ----

constexpr uint32_t kTrianglePoints = 0x44d3c8;     // 48 f32x3
constexpr uint32_t kTriangleDistances = 0x44d308;  // 48 f32
constexpr uint32_t kTrianglePointsBuilt = 0x44d608;
constexpr uint32_t kTriangleClipName = 0x25ac08;
// Its locals: the plane record, the cut point, the end point corner + n of a projection
// along n and that projection's result.
constexpr uint32_t kClipPlane = 0, kClipCut = 16, kAlongNormal = 28, kProjected = 40, kTriangleClipLocals = 52;

// Every caller passes an output of ten records (the pass's clip scratch).
constexpr uint32_t kTriangleClipOutputRecords = 10;

uint32_t TrianglePoint(uint32_t i) { return kTrianglePoints + kPointBytes * i; }
uint32_t TriangleDistance(uint32_t i) { return kTriangleDistances + 4 * i; }

// ---- the clip against a model node ----

constexpr uint32_t kNodeClipPoints = 0x44d930;     // 48 f32x3
constexpr uint32_t kNodeClipDistances = 0x44d620;  // 48 f32
constexpr uint32_t kNodePolygon = 0x44d6f0;        // 48 f32x3
constexpr uint32_t kNodeResult = 0x44d6e0;         // DynArray of ProjectionVertex
constexpr uint32_t kNodeClipBuilt = 0x44db70;      // bits 0, 1: the point arrays; bit 2: the result array
constexpr uint32_t kNodeResultExit = 0x1aecf0;     // the result array's exit destructor
constexpr uint32_t kNodeCapacity = 48;
constexpr uint32_t kNodeClipName = 0x25ad94;
constexpr uint32_t kOffsetScale = 0x246a64;  // f32
constexpr uint32_t kIdentityFrame = 0x2c51a8;  // CoordsFrame, 12 words
constexpr uint32_t kFrameWords = 12;
// The model (BspModelNodes): nodes of 72 bytes, vertex records of 8 (the first word a
// point index), vectors and points (f32x3), surfaces of 64 bytes.
constexpr uint32_t kModelNodes = 88, kModelVertices = 104, kModelVectors = 120, kModelPoints = 136,
                   kModelSurfaces = 152;
constexpr uint32_t kNodeBytes = 72, kSurfaceBytes = 64;
constexpr uint32_t kSurfaceBase = 8, kSurfaceOffset = 12, kSurfaceActor = 36;
constexpr uint32_t kNodeFirstVertex = 24, kNodeVertexCount = 58;
constexpr uint32_t kActorRotation = 632;
constexpr ClassRef kActor2044Class{0x448ba4, 0xb6a50, 0xb68b0, 0, kEngineClassPackage};
// Its locals: the offset vector, the corners, the turned frame and the turn, the plane
// record and the cut point (the last 24 bytes unused).
constexpr uint32_t kNodeOffset = 0, kNodeCorners = 12, kTurnedFrame = 60, kTurn = 108, kNodePlane = 120,
                   kNodeCut = 136, kNodeClipLocals = 172;

uint32_t NodeClipPoint(uint32_t i) { return kNodeClipPoints + kPointBytes * i; }
uint32_t NodeClipDistance(uint32_t i) { return kNodeClipDistances + 4 * i; }

// The texture axis from corner 0 to `corner`, scaled by the unit factor over its length:
// the description gives it no store, so it stays unrounded; only the square root's
// argument is pushed as f32.
struct Axis {
    double c[3];
};
Axis TextureAxis(GuestContext* ctx, uint32_t corners, uint32_t corner, uint32_t sqrt_return) {
    Axis axis;
    for (uint32_t c = 0; c < 3; ++c) axis.c[c] = F(corner + 4 * c) - F(corners + 4 * c);
    const double length =
        SquareRoot(ctx, sqrt_return, (axis.c[0] * axis.c[0] + axis.c[1] * axis.c[1]) + axis.c[2] * axis.c[2]);
    const double scale = F(kUnitFactor) / length;
    for (double& c : axis.c) c *= scale;
    return axis;
}

// Leaves the node clip with *count as it is now (the dword at Q not written).
void LeaveNodeClip(GuestContext* ctx) {
    ctx->esp += kNodeClipLocals;
    HostGuardLeave(ctx);
    Ret(ctx, 28);
}
}  // namespace
}  // namespace guest

// cdecl (ViewFrame, record, quad Q0..Q3, triangle T0..T2, normal n, out, mode), plain ret:
// eax = the number of ProjectionVertex records written to out, 0 when nothing of the quad
// lies over the triangle (or when more is left than the callers' ten records hold). The
// quad's corners, in reverse order, go onto the triangle's plane (mode 0 along n, else
// along z), and the polygon is clipped by the three planes
// through an edge and the view origin in the two static buffers (which never hold more
// than 32 points: each plane at most doubles the four). No divisor is tested: zeros give
// the non-finite values they give.
GUEST_FUNCTION(0x13d970, projection_clip_to_triangle) {
    const uint32_t frame = Arg(ctx, 0), record = Arg(ctx, 1), quad = Arg(ctx, 2), triangle = Arg(ctx, 3),
                   normal = Arg(ctx, 4), out = Arg(ctx, 5), mode = Arg(ctx, 6);
    HostGuardEnter(ctx, kTriangleClipName);
    ctx->esp -= kTriangleClipLocals;
    const uint32_t locals = ctx->esp, plane = locals + kClipPlane;
    // The point buffer's one-time construction leaves its points as they are.
    if ((Read32(kTrianglePointsBuilt) & 1) == 0) Write32(kTrianglePointsBuilt, Read32(kTrianglePointsBuilt) | 1);
    const double d = (F(normal + 4) * F(triangle + 4) + F(normal + 8) * F(triangle + 8)) + F(normal) * F(triangle);
    uint32_t count = 4;
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t point = TrianglePoint(i);
        CopyWords(point, quad + kPointBytes * (3 - i), 3);
        if (mode != 0) {
            WriteF32(point + 8, static_cast<float>(((d - F(point) * F(normal)) - F(point + 4) * F(normal + 4)) /
                                                   F(normal + 8)));
        } else {
            for (uint32_t c = 0; c < 12; c += 4)
                WriteF32(locals + kAlongNormal + c, static_cast<float>(F(point + c) + F(normal + c)));
            CallCdecl(ctx, 0x13da9c, line_plane_intersection_point_normal, locals + kProjected, point,
                      locals + kAlongNormal, triangle, normal);
            CopyWords(point, locals + kProjected, 3);
        }
        YieldCheck(ctx);
    }
    const float tolerance = ReadF32(kClipThreshold);
    uint32_t prev = 2;
    for (uint32_t a = 0; a < 3; ++a) {
        const uint32_t v = triangle + kPointBytes * a;
        const Plane m = EdgePlane(plane, v, triangle + kPointBytes * prev, frame + kFrameCoords);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t p = TrianglePoint(i);
            WriteF32(TriangleDistance(i), static_cast<float>(F(p) * m.x + (F(p + 8) * m.z + F(p + 4) * m.y) - m.w));
            YieldCheck(ctx);
        }
        // A point where an edge crosses the plane goes in after the edge's first point.
        for (uint32_t i = 0; i < count;) {
            const uint32_t j = i + 1 == count ? 0 : i + 1;
            if (Crosses(ReadF32(TriangleDistance(i)), ReadF32(TriangleDistance(j)), tolerance)) {
                CallCdecl(ctx, 0x13dc1f, line_plane_intersection, locals + kClipCut, TrianglePoint(i),
                          TrianglePoint(j), plane);
                const uint32_t moved = count - i - 1;
                CallCdecl(ctx, 0x13dc55, mem_copy, TriangleDistance(i + 2), TriangleDistance(i + 1), 4 * moved);
                CallCdecl(ctx, 0x13dc74, mem_copy, TrianglePoint(i + 2), TrianglePoint(i + 1), kPointBytes * moved);
                CopyWords(TrianglePoint(i + 1), locals + kClipCut, 3);
                Write32(TriangleDistance(i + 1), 0);
                count += 1;
                i += 2;
            } else {
                i += 1;
            }
            YieldCheck(ctx);
        }
        // Points below the tolerance go; one on it, or with a NaN distance, stays.
        for (uint32_t i = 0; i < count;) {
            if (ReadF32(TriangleDistance(i)) < tolerance) {
                const uint32_t moved = count - i - 1;
                CallCdecl(ctx, 0x13dd21, mem_copy, TriangleDistance(i), TriangleDistance(i + 1), 4 * moved);
                CallCdecl(ctx, 0x13dd40, mem_copy, TrianglePoint(i), TrianglePoint(i + 1), kPointBytes * moved);
                count -= 1;
            } else {
                i += 1;
            }
            YieldCheck(ctx);
        }
        if (count == 0) {
            ctx->eax = 0;
            ctx->esp += kTriangleClipLocals;
            HostGuardLeave(ctx);
            return Ret(ctx);
        }
        prev = a;
        YieldCheck(ctx);
    }
    // A convex clip leaves at most seven points, but with a tolerance other than 0 the cuts
    // (at distance 0) lie off the kept boundary and a quad can leave up to thirteen: more
    // than the callers' ten records, so such a polygon is dropped rather than written past
    // the caller's array.
    if (count > kTriangleClipOutputRecords) {
        ctx->eax = 0;
        ctx->esp += kTriangleClipLocals;
        HostGuardLeave(ctx);
        return Ret(ctx);
    }
    // Texture coordinates along the quad's first and fourth edges, each scaled to a unit
    // axis (its root taken anew for every vertex), the owner's scale and the material's size.
    // The description writes the sizes "(f32) G.+52": a conversion of the i32 to float, with
    // no store named, so the x87's exact load is kept (the two readings part only for sizes
    // past 2^24 texels).
    const uint32_t owner = Read32(record + kRecordOwner), material = Read32(owner + kProjectorMaterial);
    const double ux = F(quad + 12) - F(quad), uy = F(quad + 16) - F(quad + 4), uz = F(quad + 20) - F(quad + 8);
    const double wx = F(quad + 36) - F(quad), wy = F(quad + 40) - F(quad + 4), wz = F(quad + 44) - F(quad + 8);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t p = TrianglePoint(i), vertex = out + kProjectionVertexBytes * i;
        const double px = F(p) - F(quad), py = F(p + 4) - F(quad + 4), pz = F(p + 8) - F(quad + 8);
        const double u_length = SquareRoot(ctx, 0x13de27, (ux * ux + uy * uy) + uz * uz);
        const double u_scale = F(kUnitFactor) / u_length;
        const double u = ((px * (ux * u_scale) + py * (uy * u_scale)) + pz * (uz * u_scale)) /
                         F(owner + kProjectorScale) / static_cast<double>(S32(Read32(material + kMaterialWidth)));
        const double w_length = SquareRoot(ctx, 0x13de8e, (wx * wx + wy * wy) + wz * wz);
        const double w_scale = F(kUnitFactor) / w_length;
        const double v = ((px * (wx * w_scale) + py * (wy * w_scale)) + pz * (wz * w_scale)) /
                         F(owner + kProjectorScale) / static_cast<double>(S32(Read32(material + kMaterialHeight)));
        CopyWords(vertex, p, 3);
        Write32(vertex + kVertexColour, Read32(owner + kProjectorColour));
        WriteF32(vertex + kVertexU, static_cast<float>(u));
        WriteF32(vertex + kVertexV, static_cast<float>(v));
        YieldCheck(ctx);
    }
    ctx->eax = count;
    ctx->esp += kTriangleClipLocals;
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x13df35, projection_clip_to_triangle_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13df49, projection_clip_to_triangle_unwind_funclet, kTriangleClipName);

// this-call on the pass's caller object (not read); (ViewFrame F, record r, model M,
// surface S, node N, Q, count), ret 28. *count := 4; the quad, offset along S's offset
// vector (and turned by an Actor2044 surface actor's rotation since the record was made),
// is clipped by one plane through each edge of N's polygon and the view origin. When
// something is left, *Q := the static result array and *count its vertices; when nothing
// is, *count is 0 and *Q as the caller set it.
//
// The three point arrays hold 48 entries: a node of more than 48 vertices, or a clip that
// would grow past 48 points, would write past them, so that node gives *count 0 (nothing
// of it drawn) and the statics after the arrays stay as they are.
GUEST_FUNCTION(0x1400d0, projection_clip_node_polygon) {
    const uint32_t frame = Arg(ctx, 0), record = Arg(ctx, 1), model = Arg(ctx, 2), surface = Arg(ctx, 3),
                   node = Arg(ctx, 4), result = Arg(ctx, 5), count = Arg(ctx, 6);
    HostGuardEnter(ctx, kNodeClipName);
    ctx->esp -= kNodeClipLocals;
    const uint32_t locals = ctx->esp, offset = locals + kNodeOffset, corners = locals + kNodeCorners,
                   plane = locals + kNodePlane;
    if ((Read32(kNodeClipBuilt) & 1) == 0) Write32(kNodeClipBuilt, Read32(kNodeClipBuilt) | 1);
    if ((Read32(kNodeClipBuilt) & 2) == 0) Write32(kNodeClipBuilt, Read32(kNodeClipBuilt) | 2);
    if ((Read32(kNodeClipBuilt) & 4) == 0) {
        Write32(kNodeClipBuilt, Read32(kNodeClipBuilt) | 4);
        for (uint32_t w = 0; w < 12; w += 4) Write32(kNodeResult + w, 0);
        CallCdecl(ctx, 0x140125, crt_atexit, kNodeResultExit);
    }
    Write32(count, 4);
    CopyWords(offset, Read32(model + kModelVectors) + kPointBytes * Read32(surface + kSurfaceOffset), 3);
    CallThiscall(ctx, 0x140175, vector3_safe_normal, offset);
    // tree-check f32-store-reloaded: The offset vector O is a copy of entry S+12 of M's vector array. It is normalised in place (vector3_safe_normal ...) and multiplied by the f32 at 0x246a64
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(offset + c, static_cast<float>(F(offset + c) * F(kOffsetScale)));
    const uint32_t base = Read32(model + kModelPoints) + kPointBytes * Read32(surface + kSurfaceBase);
    CopyWords(corners, record, 12);
    const uint32_t actor = Read32(surface + kSurfaceActor);
    if (actor != 0) {
        ClassGetInline(ctx, kActor2044Class, 0x1401e0, 0x1401ec);
        if (ClassChainHolds(ctx, Read32(actor + 36), ctx->eax)) {
            const uint32_t turned = locals + kTurnedFrame, turn = locals + kTurn;
            for (uint32_t k = 0; k < 12; k += 4)
                Write32(turn + k, Read32(actor + kActorRotation + k) - Read32(record + kRecordRotator + k));
            for (uint32_t i = 0; i < 4; ++i) {
                CopyWords(turned, kIdentityFrame, kFrameWords);
                CallThiscall(ctx, 0x140280, coords48_rotate_yaw_pitch_roll, turned, turn);
                const uint32_t corner = corners + kPointBytes * i;
                const double dx = F(corner) - F(turned), dy = F(corner + 4) - F(turned + 4),
                             dz = F(corner + 8) - F(turned + 8);
                for (uint32_t axis = 0; axis < 3; ++axis) {
                    const uint32_t a = turned + 12 + kPointBytes * axis;
                    // tree-check f32-store-reloaded: The four corners C[0..3] are copied from r+0, +12, +24, +36 ... the corner is replaced by its frame coordinates
                    WriteF32(corner + 4 * axis, static_cast<float>((dx * F(a) + dy * F(a + 4)) + dz * F(a + 8)));
                }
                YieldCheck(ctx);
            }
        }
    }
    for (uint32_t i = 0; i < 4; ++i) {
        for (uint32_t c = 0; c < 12; c += 4)
            WriteF32(NodeClipPoint(i) + c,
                     static_cast<float>(F(offset + c) + (F(base + c) + F(corners + kPointBytes * i + c))));
    }
    const uint32_t sides = Read8(node + kNodeVertexCount);
    if (sides > kNodeCapacity) {
        Write32(count, 0);
        return LeaveNodeClip(ctx);
    }
    for (uint32_t v = 0; v < sides; ++v) {
        const uint32_t vertex = Read32(model + kModelVertices) + 8 * (Read32(node + kNodeFirstVertex) + v);
        CopyWords(kNodePolygon + kPointBytes * v, Read32(model + kModelPoints) + kPointBytes * Read32(vertex), 3);
        YieldCheck(ctx);
    }
    const float tolerance = ReadF32(kClipThreshold);
    for (uint32_t j = 0; j < sides; ++j) {
        const uint32_t u = j == 0 ? sides - 1 : j - 1;
        const Plane m =
            EdgePlane(plane, kNodePolygon + kPointBytes * j, kNodePolygon + kPointBytes * u, frame + kFrameCoords);
        for (uint32_t k = 0; S32(k) < S32(Read32(count)); ++k) {
            const uint32_t p = NodeClipPoint(k);
            WriteF32(NodeClipDistance(k), static_cast<float>(((F(p) * m.x + F(p + 4) * m.y) + F(p + 8) * m.z) - m.w));
            YieldCheck(ctx);
        }
        for (uint32_t k = 0; S32(k) < S32(Read32(count));) {
            const uint32_t n = Read32(count), k1 = k + 1 == n ? 0 : k + 1;
            if (Crosses(ReadF32(NodeClipDistance(k)), ReadF32(NodeClipDistance(k1)), tolerance)) {
                if (n >= kNodeCapacity) {  // the point would be the 49th
                    Write32(count, 0);
                    return LeaveNodeClip(ctx);
                }
                CallCdecl(ctx, 0x140520, line_plane_intersection, locals + kNodeCut, NodeClipPoint(k),
                          NodeClipPoint(k1), plane);
                if (k + 1 != n) {
                    const uint32_t moved = n - k - 1;
                    CallCdecl(ctx, 0x140560, mem_copy, NodeClipPoint(k + 2), NodeClipPoint(k + 1),
                              kPointBytes * moved);
                    CallCdecl(ctx, 0x140578, mem_copy, NodeClipDistance(k + 2), NodeClipDistance(k + 1), 4 * moved);
                }
                CopyWords(NodeClipPoint(k + 1), locals + kNodeCut, 3);
                Write32(NodeClipDistance(k + 1), 0);
                Write32(count, n + 1);
                k += 2;
            } else {
                k += 1;
            }
            YieldCheck(ctx);
        }
        for (uint32_t k = 0; S32(k) < S32(Read32(count));) {
            if (ReadF32(NodeClipDistance(k)) < tolerance) {
                const uint32_t moved = Read32(count) - k - 1;
                CallCdecl(ctx, 0x140640, mem_copy, NodeClipPoint(k), NodeClipPoint(k + 1), kPointBytes * moved);
                CallCdecl(ctx, 0x140658, mem_copy, NodeClipDistance(k), NodeClipDistance(k + 1), 4 * moved);
                Write32(count, Read32(count) - 1);
            } else {
                k += 1;
            }
            YieldCheck(ctx);
        }
        if (Read32(count) == 0) return LeaveNodeClip(ctx);
        YieldCheck(ctx);
    }
    Write32(result, kNodeResult);
    const uint32_t n = Read32(count);
    if (S32(Read32(kNodeResult + 4)) < S32(n)) {
        Write32(kNodeResult + 4, n);
        if (S32(n) > S32(Read32(kNodeResult + 8))) {
            Write32(kNodeResult + 8, GrownMax(n));
            CallThiscall(ctx, 0x140760, dyn_array_realloc, kNodeResult, kProjectionVertexBytes);
        }
    }
    const Axis axis_u = TextureAxis(ctx, corners, corners + 12, 0x1407d0);
    const Axis axis_v = TextureAxis(ctx, corners, corners + 36, 0x140818);
    const uint32_t owner = Read32(record + kRecordOwner), material = Read32(owner + kProjectorMaterial);
    for (uint32_t i = 0; S32(i) < S32(Read32(count)); ++i) {
        const uint32_t p = NodeClipPoint(i), vertex = Read32(kNodeResult) + kProjectionVertexBytes * i;
        double w[3];
        for (uint32_t c = 0; c < 3; ++c) w[c] = (F(p + 4 * c) - F(base + 4 * c)) - F(corners + 4 * c);
        const double u = ((w[0] * axis_u.c[0] + w[1] * axis_u.c[1]) + w[2] * axis_u.c[2]) /
                         F(owner + kProjectorScale) / static_cast<double>(S32(Read32(material + kMaterialWidth)));
        const double v = ((w[0] * axis_v.c[0] + w[1] * axis_v.c[1]) + w[2] * axis_v.c[2]) /
                         F(owner + kProjectorScale) / static_cast<double>(S32(Read32(material + kMaterialHeight)));
        CopyWords(vertex, p, 3);
        WriteF32(vertex + kVertexU, static_cast<float>(u));
        WriteF32(vertex + kVertexV, static_cast<float>(v));
        Write32(vertex + kVertexColour, Read32(owner + kProjectorColour));
        YieldCheck(ctx);
    }
    return LeaveNodeClip(ctx);
}
// Inside the vertex output loop; only its place is known.
GUEST_UNTRANSLATED_ENTRY(0x140904, projection_clip_node_polygon_140904);
GUEST_UNTRANSLATED_ENTRY(0x1409b2, projection_clip_node_polygon_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x1409cf, projection_clip_node_polygon_unwind_funclet, kNodeClipName);

namespace guest {
namespace {
// ---- the projection list pass ----

constexpr uint32_t kProjectionBuffer = 0x44d1c0;  // the shared object72_l of ProjectionVertex
constexpr uint32_t kBufferChangeCounter = 40, kBufferVertices = 60;  // DynArray: +60 data, +64 count, +68 max
constexpr uint32_t kBufferBytes = 72, kBufferObjectFlags = 0x4000000;
constexpr uint32_t kBufferNameText = 0x25afe4;
constexpr uint32_t kNameFindOrAdd = 1;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kErrorDeviceGlobal = 0x296194;
constexpr uint32_t kNoObjectFormat = 0x25afa8, kNotGridActorFormat = 0x25af0c, kNoRecordFormat = 0x25aed4,
                   kNoOwnerFormat = 0x25aea0;
// The viewport record (ViewFrame +0): the object whose +76 allows drawing; the render
// device's +80 suppresses it.
constexpr uint32_t kViewportGate = 24, kGateWord = 76, kDeviceSuppress = 80;
constexpr uint32_t kDeviceSetFrame = 85, kDeviceSetStream = 94, kDeviceDraw = 99;
constexpr uint32_t kMaterialOpen = 22, kMaterialClose = 23;
constexpr uint32_t kBlendedStyle = 5, kBlendedDrawFlags = 0x22100, kPlainDrawFlags = 0x2140;
// The receivers: a grid actor (actor2944) and a mesh actor (any actor).
constexpr ClassRef kActor2944Class{0x448fb4, 0x109130, 0x104b60, 0, kEngineClassPackage};
constexpr uint32_t kGridPoints = 2132, kGridWidth = 2144, kGridHeight = 2148, kGridFrame = 2220;
constexpr uint32_t kCellMargin = 0x297a4c;     // f32
constexpr uint32_t kMinSquaredLength = 0x2311d8;  // f64
constexpr uint32_t kActorFlags = 392, kEmptyRecordsFlag = 0x200, kActorMesh = 776, kMeshTriangles = 172;
constexpr uint32_t kMeshTriangleBytes = 96, kTriangleNormal = 40, kTrianglePoint1 = 56;
constexpr uint32_t kActorMatrixSlot = 41;

// The guard scopes' name texts: the pass's own, the model-node step, its build loop and
// its append, the grid-actor step and its records, the mesh step's append and emptying,
// the final draw, and the buffer emptying with the memory-stack release.
constexpr uint32_t kPassName = 0x25adbc, kModelStepName = 0x25af48, kModelBuildName = 0x25af80,
                   kModelAppendName = 0x25af64, kGridStepName = 0x25ae58, kGridRecordName = 0x25ae7c,
                   kMeshAppendName = 0x25ae2c, kMeshEmptyName = 0x25ae00, kFinalDrawName = 0x25ade8,
                   kReleaseName = 0x25add8;

// The pass's frame: push ebp, mov ebp, esp, then these locals from [ebp - kPassLocals]
// up (offsets below), the ViewFrame at [ebp + 8]. Everything that lives across the
// second entry lies here; no other register is kept.
constexpr uint32_t kScratch = 0;       // ten ProjectionVertex: the triangle clip's output
constexpr uint32_t kDrawInfo = 240;    // 152 bytes, filled and closed by the material
constexpr uint32_t kLocalFrame = 392;  // the identity frame handed to the device
constexpr uint32_t kMatrix = 440;      // a mesh actor's 4x4 matrix
constexpr uint32_t kTransformed = 504, kSource = 520;  // a vector transformed by it, and its source
constexpr uint32_t kCorners = 536;     // the quad's corners for a mesh triangle
constexpr uint32_t kTriangle = 584;    // the receiving triangle t0, t1, t2
constexpr uint32_t kNormal = 620;      // its normal
constexpr uint32_t kBufferRef = 632;   // {the buffer, 0} for the device
constexpr uint32_t kNameSlot = 640, kNodeVerticesOut = 644, kNodeCountOut = 648;
constexpr uint32_t kCellY = 656, kCellX = 660, kMaxY = 664, kMaxX = 668, kMinY = 672, kMinX = 676;
constexpr uint32_t kRecord = 684, kRecordIndex = 688, kHolder = 692, kReceiver = 696, kReceiverIndex = 700;
constexpr uint32_t kObject = 704, kNode = 708;
constexpr uint32_t kEntryCount = 712, kPeak = 716, kBatchCount = 720, kBatchStyle = 724, kBatchMaterial = 728;
constexpr uint32_t kMarkChunk = 732, kMarkTop = 736, kMarkStack = 740;
constexpr uint32_t kPassThis = 744;
constexpr uint32_t kPassLocals = 748;

uint32_t Slot(const GuestContext* ctx, uint32_t offset) { return ctx->ebp - kPassLocals + offset; }
uint32_t Word(const GuestContext* ctx, uint32_t offset) { return Read32(Slot(ctx, offset)); }
void SetWord(const GuestContext* ctx, uint32_t offset, uint32_t value) { Write32(Slot(ctx, offset), value); }
uint32_t PassFrame(const GuestContext* ctx) { return Read32(ctx->ebp + 8); }

// The return addresses of one receiver step's record cycle: the fan append's and the
// empty marker's growth of the record, and the growth of the buffer by its append.
struct CycleSites {
    uint32_t fan, marker, append;
};
constexpr CycleSites kModelSites{0x140e3a, 0x140f8c, 0x140fd6};
constexpr CycleSites kGridSites{0x1414f2, 0x1418a0, 0x1418f6};
constexpr uint32_t kGridSecondFan = 0x141802;
constexpr CycleSites kMeshSites{0x141cd0, 0x141e48, 0x141f3e};
// The draw's four virtual calls, at a material change and at the end of the list.
struct DrawSites {
    uint32_t open, stream, draw, close;
};
constexpr DrawSites kChangeDraw{0x140bd6, 0x140bf4, 0x140c14, 0x140c23};
constexpr DrawSites kFinalDraw{0x142066, 0x142084, 0x1420a4, 0x1420b3};

// ---- sort ----

// Is projector a before b in (material, style byte), both unsigned?
bool ProjectorBefore(uint32_t a, uint32_t b) {
    const uint32_t material_a = Read32(a + kProjectorMaterial), material_b = Read32(b + kProjectorMaterial);
    if (material_a != material_b) return material_a < material_b;
    return Read8(a + kProjectorStyle) < Read8(b + kProjectorStyle);
}
// Bubble sort of the list in place: a node whose object is strictly before its
// predecessor's swaps with it, the cursor staying on the node that moved back; sweeps
// until one swaps nothing, so equal keys keep their order.
void SortProjectionList(GuestContext* ctx) {
    if (Read32(kProjectionListHead) == 0) return;
    bool swapped;
    do {
        swapped = false;
        uint32_t link = kProjectionListHead;  // the word that points to the cursor
        uint32_t cursor = Read32(link);
        for (uint32_t next = Read32(cursor + 4); next != 0; next = Read32(cursor + 4)) {
            if (ProjectorBefore(Read32(next), Read32(cursor))) {
                Write32(link, next);
                Write32(cursor + 4, Read32(next + 4));
                Write32(next + 4, cursor);
                link = next + 4;
                swapped = true;
            } else {
                link = cursor + 4;
                cursor = next;
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    } while (swapped);
}

// ---- the buffer and the batch ----

// The buffer emptied: count 0, storage for `max` vertices.
void EmptyBuffer(GuestContext* ctx, uint32_t max, uint32_t return_address) {
    const uint32_t buffer = Read32(kProjectionBuffer);
    Write32(buffer + kBufferVertices + 4, 0);
    Write32(buffer + kBufferVertices + 8, max);
    CallThiscall(ctx, return_address, dyn_array_realloc, buffer + kBufferVertices, kProjectionVertexBytes);
}

// One draw of the batch's vertices from the buffer, between the material's opening and
// closing of the draw info; the peak follows the buffer's count.
void DrawBatch(GuestContext* ctx, const DrawSites& sites) {
    const uint32_t viewport = Read32(PassFrame(ctx)), device = Read32(viewport + kViewportDevice);
    const uint32_t material = Word(ctx, kBatchMaterial), draw_info = Slot(ctx, kDrawInfo);
    CallThiscall(ctx, sites.open, VirtualTarget(material, kMaterialOpen), material, draw_info,
                 Read32(viewport + kViewportMaterialWordA), Read32(viewport + kViewportMaterialWordB), 0xFFFFFFFFu, device);
    const uint32_t buffer = Read32(kProjectionBuffer);
    Write32(buffer + kBufferChangeCounter, Read32(buffer + kBufferChangeCounter) + 1);
    SetWord(ctx, kBufferRef, buffer);
    SetWord(ctx, kBufferRef + 4, 0);
    CallThiscall(ctx, sites.stream, VirtualTarget(device, kDeviceSetStream), device, Slot(ctx, kBufferRef));
    const uint32_t flags = Word(ctx, kBatchStyle) == kBlendedStyle ? kBlendedDrawFlags : kPlainDrawFlags;
    const uint32_t primitives = static_cast<uint32_t>(S32(Word(ctx, kBatchCount)) / 3);
    CallThiscall(ctx, sites.draw, VirtualTarget(device, kDeviceDraw), device, 0u, draw_info, flags, 0u, primitives);
    CallThiscall(ctx, sites.close, VirtualTarget(material, kMaterialClose), material, draw_info);
    const uint32_t count = Read32(Read32(kProjectionBuffer) + kBufferVertices + 4);
    if (S32(count) > S32(Word(ctx, kPeak))) SetWord(ctx, kPeak, count);
}

// A material or style other than the batch's ends the batch: drawn (and the buffer
// emptied to the larger of the peak and the entry count) when its material is not 0 and
// it holds vertices, dropped otherwise; the object's keys start the next.
void ChangeBatch(GuestContext* ctx) {
    const uint32_t object = Word(ctx, kObject);
    if (Read32(object + kProjectorMaterial) == Word(ctx, kBatchMaterial) &&
        Read8(object + kProjectorStyle) == Word(ctx, kBatchStyle))
        return;
    if (Word(ctx, kBatchMaterial) != 0 && Read32(kProjectionBuffer) != 0 && S32(Word(ctx, kBatchCount)) > 0) {
        DrawBatch(ctx, kChangeDraw);
        const uint32_t peak = Word(ctx, kPeak), entry = Word(ctx, kEntryCount);
        EmptyBuffer(ctx, S32(peak) > S32(entry) ? peak : entry, 0x140c5c);
    }
    SetWord(ctx, kBatchMaterial, Read32(object + kProjectorMaterial));
    SetWord(ctx, kBatchStyle, Read8(object + kProjectorStyle));
    SetWord(ctx, kBatchCount, 0);
}

// ---- the record cycle ----

// The record's cached vertices after the batch's in the buffer (a record of 0 or 1,
// nothing or the empty marker, is not appended).
void AppendRecordToBatch(GuestContext* ctx, uint32_t record, uint32_t return_address) {
    const uint32_t n = Read32(record + kRecordVertices + 4);
    if (S32(n) < 2) return;
    const uint32_t buffer = Read32(kProjectionBuffer), vertices = buffer + kBufferVertices;
    const uint32_t total = Word(ctx, kBatchCount) + n;
    if (S32(Read32(vertices + 4)) < S32(total)) Write32(vertices + 4, total);
    if (S32(total) > S32(Read32(vertices + 8))) {
        Write32(vertices + 8, GrownMax(total));
        CallThiscall(ctx, return_address, dyn_array_realloc, vertices, kProjectionVertexBytes);
    }
    CopyWords(Read32(vertices) + kProjectionVertexBytes * Word(ctx, kBatchCount), Read32(record + kRecordVertices),
              kVertexWords * n);
    SetWord(ctx, kBatchCount, total);
}

// The polygon of n vertices as the fan (p0, p(t+1), p(t+2)) after the record's cached
// triangles; fewer than three vertices add nothing.
void FanAppend(GuestContext* ctx, uint32_t record, uint32_t polygon, uint32_t n, uint32_t return_address) {
    if (S32(n) < 3) return;
    const uint32_t list = record + kRecordVertices, first = Read32(list + 4), total = first + 3 * (n - 2);
    Write32(list + 4, total);
    if (S32(total) > S32(Read32(list + 8))) {
        Write32(list + 8, GrownMax(total));
        CallThiscall(ctx, return_address, dyn_array_realloc, list, kProjectionVertexBytes);
    }
    const uint32_t data = Read32(list);
    for (uint32_t t = 0; t + 2 < n; ++t) {
        const uint32_t at = data + kProjectionVertexBytes * (first + 3 * t);
        CopyWords(at, polygon, kVertexWords);
        CopyWords(at + kProjectionVertexBytes, polygon + kProjectionVertexBytes * (t + 1), kVertexWords);
        CopyWords(at + 2 * kProjectionVertexBytes, polygon + kProjectionVertexBytes * (t + 2), kVertexWords);
        YieldCheck(ctx);
    }
}

// A record that was built without any triangle gets the empty marker: one element,
// whose contents are never read.
void MarkIfEmpty(GuestContext* ctx, uint32_t record, uint32_t return_address) {
    const uint32_t list = record + kRecordVertices;
    if (Read32(list + 4) != 0) return;
    Write32(list + 4, 1);
    if (S32(1) > S32(Read32(list + 8))) {
        Write32(list + 8, GrownMax(1));
        CallThiscall(ctx, return_address, dyn_array_realloc, list, kProjectionVertexBytes);
    }
}

// A record already built: its vertices take the owner's colour word.
void RefreshColours(GuestContext* ctx, uint32_t record, uint32_t owner) {
    const uint32_t data = Read32(record + kRecordVertices), colour = Read32(owner + kProjectorColour);
    for (uint32_t j = 0; S32(j) < S32(Read32(record + kRecordVertices + 4)); ++j) {
        Write32(data + kProjectionVertexBytes * j + kVertexColour, colour);
        YieldCheck(ctx);
    }
}

// ---- model nodes ----

// A record of a model surface: one node clip for each of its node indices.
void BuildFromNodes(GuestContext* ctx, uint32_t record, uint32_t model, uint32_t surface) {
    const uint32_t object = Word(ctx, kObject);
    for (uint32_t m = 0; S32(m) < S32(Read32(record + kRecordIndices + 4)); ++m) {
        const uint32_t node = Read32(model + kModelNodes) + kNodeBytes * Read32(Read32(record + kRecordIndices) + 4 * m);
        SetWord(ctx, kNodeVerticesOut, 0);
        SetWord(ctx, kNodeCountOut, 4);
        CallThiscall(ctx, 0x140d9e, projection_clip_node_polygon, Word(ctx, kPassThis), PassFrame(ctx), record, model,
                     surface, node, Slot(ctx, kNodeVerticesOut), Slot(ctx, kNodeCountOut));
        const uint32_t n = Word(ctx, kNodeCountOut);
        if (S32(n) > 0) {
            Write32(object + kProjectorNodeWord, Read32(Read32(object + kProjectorSourceObject) + kProjectorSourceWord));
            FanAppend(ctx, record, Read32(Word(ctx, kNodeVerticesOut)), n, kModelSites.fan);
        }
        YieldCheck(ctx);
    }
}

void ModelNodeStep(GuestContext* ctx) {
    HostGuardEnter(ctx, kModelStepName);
    const uint32_t object = Word(ctx, kObject);
    const uint32_t model = Read32(Read32(PassFrame(ctx) + kFrameLevel) + kLevelModel);
    for (uint32_t i = 0; S32(i) < S32(Read32(object + kProjectorNodeSurfaces + 4)); ++i) {
        YieldCheck(ctx);
        const uint32_t surface =
            Read32(model + kModelSurfaces) + kSurfaceBytes * Read32(Read32(object + kProjectorNodeSurfaces) + 4 * i);
        for (uint32_t k = 0; S32(k) < S32(Read32(surface + kHolderRecords + 4)); ++k) {
            YieldCheck(ctx);
            const uint32_t record = Read32(surface + kHolderRecords) + kProjectionRecordBytes * k;
            if (Read32(record + kRecordOwner) != object) continue;
            if (Read32(record + kRecordVertices + 4) != 0) {
                RefreshColours(ctx, record, object);
            } else {
                HostGuardEnter(ctx, kModelBuildName);
                BuildFromNodes(ctx, record, model, surface);
                HostGuardLeave(ctx);
                MarkIfEmpty(ctx, record, kModelSites.marker);
            }
            HostGuardEnter(ctx, kModelAppendName);
            AppendRecordToBatch(ctx, record, kModelSites.append);
            HostGuardLeave(ctx);
        }
    }
    HostGuardLeave(ctx);
}

// ---- grid actors ----

// The cells under the record's quad: each corner taken into the grid's frame (x counts
// columns, y rows); the lower bounds by the x87 store less the margin, the upper by the
// rounding routine; the rectangle starts at (W, H) .. (0, 0).
void GridCellRange(GuestContext* ctx) {
    const uint32_t actor = Word(ctx, kReceiver), record = Word(ctx, kRecord), frame = actor + kGridFrame;
    SetWord(ctx, kMinX, Read32(actor + kGridWidth));
    SetWord(ctx, kMinY, Read32(actor + kGridHeight));
    SetWord(ctx, kMaxX, 0);
    SetWord(ctx, kMaxY, 0);
    for (uint32_t q = 0; q < 4; ++q) {
        const uint32_t corner = record + kPointBytes * q;
        const double dx = F(corner) - F(frame), dy = F(corner + 4) - F(frame + 4), dz = F(corner + 8) - F(frame + 8);
        const double gx = (dx * F(frame + 12) + dy * F(frame + 16)) + dz * F(frame + 20);
        const double gy = (dx * F(frame + 24) + dy * F(frame + 28)) + dz * F(frame + 32);
        const uint32_t low_x = FpuToInt32(ctx, gx - F(kCellMargin));
        if (S32(low_x) < S32(Word(ctx, kMinX))) SetWord(ctx, kMinX, low_x);
        const uint32_t low_y = FpuToInt32(ctx, gy - F(kCellMargin));
        if (S32(low_y) < S32(Word(ctx, kMinY))) SetWord(ctx, kMinY, low_y);
        CallCdecl(ctx, 0x141240, math_round_to_int_runtime, F32Word(gx));
        if (S32(ctx->eax) > S32(Word(ctx, kMaxX))) SetWord(ctx, kMaxX, ctx->eax);
        CallCdecl(ctx, 0x14126a, math_round_to_int_runtime, F32Word(gy));
        if (S32(ctx->eax) > S32(Word(ctx, kMaxY))) SetWord(ctx, kMaxY, ctx->eax);
        YieldCheck(ctx);
    }
}

// One triangle of the cell (x, y) into the frame's triangle: each vertex a grid point
// (x + column step, y + row step), its index from pitch_row_address.
struct CellTriangle {
    uint32_t steps[3][2];
    uint32_t returns[3];
};
constexpr CellTriangle kCellTriangleA{{{1, 1}, {0, 1}, {0, 0}}, {0x1412f0, 0x141310, 0x14132d}};
constexpr CellTriangle kCellTriangleB{{{1, 0}, {1, 1}, {0, 0}}, {0x14157a, 0x14159a, 0x1415b7}};
void LoadCellTriangle(GuestContext* ctx, const CellTriangle& shape) {
    const uint32_t actor = Word(ctx, kReceiver);
    for (uint32_t v = 0; v < 3; ++v) {
        CallThiscall(ctx, shape.returns[v], pitch_row_address, actor, Word(ctx, kCellX) + shape.steps[v][0],
                     Word(ctx, kCellY) + shape.steps[v][1]);
        CopyWords(Slot(ctx, kTriangle) + kPointBytes * v, Read32(actor + kGridPoints) + kPointBytes * ctx->eax, 3);
        YieldCheck(ctx);
    }
}

// The triangle's normal N = (t2 - t0) x (t1 - t0), stored as f32, made of unit length
// when its squared length reaches the threshold (a NaN does not).
void CellNormal(GuestContext* ctx, uint32_t sqrt_return) {
    const uint32_t t = Slot(ctx, kTriangle), normal = Slot(ctx, kNormal);
    const double ax = F(t + 12) - F(t), ay = F(t + 16) - F(t + 4), az = F(t + 20) - F(t + 8);
    const double bx = F(t + 24) - F(t), by = F(t + 28) - F(t + 4), bz = F(t + 32) - F(t + 8);
    // tree-check f32-store-reloaded: The normal N = b × a ... Its components are stored as f32
    WriteF32(normal, static_cast<float>(by * az - bz * ay));
    // tree-check f32-store-reloaded: The normal N = b × a ... Its components are stored as f32
    WriteF32(normal + 4, static_cast<float>(bz * ax - bx * az));
    // tree-check f32-store-reloaded: The normal N = b × a ... Its components are stored as f32
    WriteF32(normal + 8, static_cast<float>(bx * ay - by * ax));
    const double sum = (F(normal) * F(normal) + F(normal + 4) * F(normal + 4)) + F(normal + 8) * F(normal + 8);
    if (!(sum >= ReadF64(kMinSquaredLength))) return;
    // tree-check f32-rounding-unstored: the square root s is taken with math_sqrt and stored as f32
    const float length = static_cast<float>(SquareRoot(ctx, sqrt_return, sum));
    const double scale = F(kUnitFactor) / length;
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(normal + c, static_cast<float>(F(normal + c) * scale));
}

// The record's quad clipped against the frame's triangle, projected along z; the polygon
// fanned into the record.
void ClipCellTriangle(GuestContext* ctx, uint32_t clip_return, uint32_t fan_return) {
    const uint32_t record = Word(ctx, kRecord);
    CallCdecl(ctx, clip_return, projection_clip_to_triangle, PassFrame(ctx), record, record, Slot(ctx, kTriangle),
              Slot(ctx, kNormal), Slot(ctx, kScratch), 1u);
    if (ctx->eax != 0) FanAppend(ctx, record, Slot(ctx, kScratch), ctx->eax, fan_return);
}

// A grid record's build: the cells under its quad, x outer and y inner, each cell inside
// the grid (its column and row not the last) as triangle A, then triangle B. The second
// entry comes in before triangle B's clip.
void BuildFromGrid(GuestContext* ctx, bool second_triangle) {
    if (second_triangle) goto clip_second_triangle;
    GridCellRange(ctx);
    SetWord(ctx, kCellX, Word(ctx, kMinX));
next_column:
    if (!(S32(Word(ctx, kCellX)) < S32(Word(ctx, kMaxX)))) return;
    if (S32(Word(ctx, kCellX)) < 0 || !(S32(Word(ctx, kCellX) + 1) < S32(Read32(Word(ctx, kReceiver) + kGridWidth))))
        goto advance_column;
    SetWord(ctx, kCellY, Word(ctx, kMinY));
next_row:
    if (!(S32(Word(ctx, kCellY)) < S32(Word(ctx, kMaxY)))) goto advance_column;
    if (S32(Word(ctx, kCellY)) < 0 || !(S32(Word(ctx, kCellY) + 1) < S32(Read32(Word(ctx, kReceiver) + kGridHeight))))
        goto advance_row;
    LoadCellTriangle(ctx, kCellTriangleA);
    CellNormal(ctx, 0x1413f4);
    ClipCellTriangle(ctx, 0x14146e, kGridSites.fan);
    LoadCellTriangle(ctx, kCellTriangleB);
    CellNormal(ctx, 0x14167e);
clip_second_triangle:
    ClipCellTriangle(ctx, 0x141782, kGridSecondFan);
advance_row:
    SetWord(ctx, kCellY, Word(ctx, kCellY) + 1);
    YieldCheck(ctx);
    goto next_row;
advance_column:
    SetWord(ctx, kCellX, Word(ctx, kCellX) + 1);
    YieldCheck(ctx);
    goto next_column;
}

// The grid-actor entry at kReceiverIndex into kReceiver and its holder: false, after the
// log line, for 0 or an actor that is not a grid actor.
bool LoadGridActor(GuestContext* ctx) {
    const uint32_t actor = Read32(Read32(Word(ctx, kObject) + kProjectorGridActors) + 4 * Word(ctx, kReceiverIndex));
    SetWord(ctx, kReceiver, actor);
    bool grid = false;
    if (actor != 0) {
        ClassGetInline(ctx, kActor2944Class, 0x1410b4, 0x1410c0);
        grid = ClassChainHolds(ctx, Read32(actor + 36), ctx->eax);
    }
    if (!grid) {
        CallCdecl(ctx, 0x1410e5, output_device_logf, Read32(kLogDeviceGlobal), kNotGridActorFormat);
        return false;
    }
    SetWord(ctx, kHolder, Read32(actor + kReceiverHolder));
    return true;
}

// The holder's record at kRecordIndex into kRecord: false, after its line on the error
// device, for a record at 0 or one without an owner.
bool LoadGridRecord(GuestContext* ctx) {
    const uint32_t record = Read32(Word(ctx, kHolder) + kHolderRecords) + kProjectionRecordBytes * Word(ctx, kRecordIndex);
    SetWord(ctx, kRecord, record);
    if (record == 0) {
        CallCdecl(ctx, 0x141131, output_device_logf, Read32(kErrorDeviceGlobal), kNoRecordFormat);
        return false;
    }
    if (Read32(record + kRecordOwner) == 0) {
        CallCdecl(ctx, 0x141150, output_device_logf, Read32(kErrorDeviceGlobal), kNoOwnerFormat);
        return false;
    }
    return true;
}

// The grid-actor step; `second_triangle` enters it at triangle B's clip of the cell in
// the frame, with both of its guards open.
void GridActorStep(GuestContext* ctx, bool second_triangle) {
    if (second_triangle) goto resume_build;
    HostGuardEnter(ctx, kGridStepName);
    SetWord(ctx, kReceiverIndex, 0);
next_actor:
    if (!(S32(Word(ctx, kReceiverIndex)) < S32(Read32(Word(ctx, kObject) + kProjectorGridActors + 4)))) goto done;
    if (!LoadGridActor(ctx)) goto advance_actor;
    SetWord(ctx, kRecordIndex, 0);
next_record:
    if (!(S32(Word(ctx, kRecordIndex)) < S32(Read32(Word(ctx, kHolder) + kHolderRecords + 4)))) goto advance_actor;
    if (!LoadGridRecord(ctx) || Read32(Word(ctx, kRecord) + kRecordOwner) != Word(ctx, kObject)) goto advance_record;
    HostGuardEnter(ctx, kGridRecordName);
    if (Read32(Word(ctx, kRecord) + kRecordVertices + 4) != 0) {
        RefreshColours(ctx, Word(ctx, kRecord), Word(ctx, kObject));
    } else {
        BuildFromGrid(ctx, false);
        goto built;
    resume_build:
        BuildFromGrid(ctx, true);
    built:
        MarkIfEmpty(ctx, Word(ctx, kRecord), kGridSites.marker);
    }
    AppendRecordToBatch(ctx, Word(ctx, kRecord), kGridSites.append);
    HostGuardLeave(ctx);
advance_record:
    SetWord(ctx, kRecordIndex, Word(ctx, kRecordIndex) + 1);
    YieldCheck(ctx);
    goto next_record;
advance_actor:
    SetWord(ctx, kReceiverIndex, Word(ctx, kReceiverIndex) + 1);
    YieldCheck(ctx);
    goto next_actor;
done:
    HostGuardLeave(ctx);
}

// ---- mesh actors ----

// The vector at `from` with w through the actor's matrix; its x, y, z to `to`.
void TransformByMatrix(GuestContext* ctx, uint32_t return_address, uint32_t from, float w, uint32_t to) {
    const uint32_t source = Slot(ctx, kSource), transformed = Slot(ctx, kTransformed);
    CopyWords(source, from, 3);
    Write32(source + 12, F32Word(w));
    CallThiscall(ctx, return_address, matrix4x4_transform_vec4, Slot(ctx, kMatrix), transformed, source);
    CopyWords(to, transformed, 3);
}

// The eight transforms of one mesh triangle: its points 1, 2, 3 to t2, t1, t0 and its
// normal as a direction to N; then the quad's corners.
constexpr uint32_t kMeshTransformReturns[8] = {0x141a5b, 0x141a80, 0x141aa5, 0x141aca,
                                               0x141af9, 0x141b28, 0x141b57, 0x141b86};

// A mesh record's build: each of its triangle indices, under the actor's matrix fetched
// anew for each.
void BuildFromMesh(GuestContext* ctx, uint32_t actor, uint32_t record) {
    for (uint32_t m = 0; S32(m) < S32(Read32(record + kRecordIndices + 4)); ++m) {
        const uint32_t triangle = Read32(Read32(actor + kActorMesh) + kMeshTriangles) +
                                  kMeshTriangleBytes * Read32(Read32(record + kRecordIndices) + 4 * m);
        CallThiscall(ctx, 0x141a2c, VirtualTarget(actor, kActorMatrixSlot), actor, Slot(ctx, kMatrix));
        for (uint32_t p = 0; p < 3; ++p)
            TransformByMatrix(ctx, kMeshTransformReturns[p], triangle + kTrianglePoint1 + kPointBytes * p, 1.0f,
                              Slot(ctx, kTriangle) + kPointBytes * (2 - p));
        TransformByMatrix(ctx, kMeshTransformReturns[3], triangle + kTriangleNormal, 0.0f, Slot(ctx, kNormal));
        for (uint32_t c = 0; c < 4; ++c)
            TransformByMatrix(ctx, kMeshTransformReturns[4 + c], record + kPointBytes * c, 1.0f,
                              Slot(ctx, kCorners) + kPointBytes * c);
        CallCdecl(ctx, 0x141c40, projection_clip_to_triangle, PassFrame(ctx), record, Slot(ctx, kCorners),
                  Slot(ctx, kTriangle), Slot(ctx, kNormal), Slot(ctx, kScratch), 0u);
        if (ctx->eax != 0) FanAppend(ctx, record, Slot(ctx, kScratch), ctx->eax, kMeshSites.fan);
        YieldCheck(ctx);
    }
}

// The mesh-actor step: entries that are 0 or not actors are skipped without a line; the
// records of an actor flagged 0x200 are emptied after their append, to be built again.
void MeshActorStep(GuestContext* ctx) {
    const uint32_t object = Word(ctx, kObject);
    for (uint32_t i = 0; S32(i) < S32(Read32(object + kProjectorMeshActors + 4)); ++i) {
        YieldCheck(ctx);
        const uint32_t actor = Read32(Read32(object + kProjectorMeshActors) + 4 * i);
        if (actor == 0) continue;
        ClassGetInline(ctx, kActorBaseParent, 0x1419a8, 0x1419b4);
        if (!ClassChainHolds(ctx, Read32(actor + 36), ctx->eax)) continue;
        const uint32_t holder = Read32(actor + kReceiverHolder);
        for (uint32_t k = 0; S32(k) < S32(Read32(holder + kHolderRecords + 4)); ++k) {
            YieldCheck(ctx);
            const uint32_t record = Read32(holder + kHolderRecords) + kProjectionRecordBytes * k;
            if (Read32(record + kRecordOwner) != object) continue;
            if (Read32(record + kRecordVertices + 4) != 0) {
                RefreshColours(ctx, record, object);
            } else {
                BuildFromMesh(ctx, actor, record);
                MarkIfEmpty(ctx, record, kMeshSites.marker);
            }
            HostGuardEnter(ctx, kMeshAppendName);
            AppendRecordToBatch(ctx, record, kMeshSites.append);
            HostGuardLeave(ctx);
            const uint32_t list = record + kRecordVertices;
            if (S32(Read32(list + 4)) >= 2 && (Read32(actor + kActorFlags) & kEmptyRecordsFlag) != 0) {
                HostGuardEnter(ctx, kMeshEmptyName);
                Write32(list + 8, Read32(list + 4));
                Write32(list + 4, 0);
                CallThiscall(ctx, 0x141fd6, dyn_array_realloc, list, kProjectionVertexBytes);
                HostGuardLeave(ctx);
            }
        }
    }
}

// ---- the pass ----

// Entry 1 is the grid step's second entry: triangle B's clip of the cell in the frame.
void ProjectionListDrawBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto second_triangle;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kPassLocals;
    SetWord(ctx, kPassThis, ctx->ecx);
    SetWord(ctx, kMarkStack, kSecondMemStack);
    SetWord(ctx, kMarkTop, Read32(kSecondMemStack + kMemStackTop));
    SetWord(ctx, kMarkChunk, Read32(kSecondMemStack + kMemStackChunk));
    HostGuardEnter(ctx, kPassName);
    SortProjectionList(ctx);
    {
        const uint32_t viewport = Read32(PassFrame(ctx)), device = Read32(viewport + kViewportDevice);
        if (Read32(device + kDeviceSuppress) != 0 || Read32(Read32(viewport + kViewportGate) + kGateWord) == 0)
            goto release_mark;
        CopyWords(Slot(ctx, kLocalFrame), kIdentityFrame, kFrameWords);
        CallThiscall(ctx, 0x140ab2, VirtualTarget(device, kDeviceSetFrame), device, PassFrame(ctx),
                     Slot(ctx, kLocalFrame));
    }
    if (Read32(kProjectionBuffer) == 0) {
        CallThiscall(ctx, 0x140ae4, name_find_or_add, Slot(ctx, kNameSlot), kBufferNameText, kNameFindOrAdd);
        CallCdecl(ctx, 0x140afb, object72_l_allocate, kBufferBytes, Word(ctx, kPassThis), Word(ctx, kNameSlot),
                  kBufferObjectFlags);
        if (ctx->eax != 0) CallThiscall(ctx, 0x140b0c, sized_container_construct_24x8, ctx->eax);
        Write32(kProjectionBuffer, ctx->eax);
    }
    // Without a buffer there is nothing to gather into: the objects' steps and the final
    // draw, which expect one, are skipped for this pass; the list stays sorted and the
    // mark is still released.
    if (Read32(kProjectionBuffer) == 0) goto release_mark;
    SetWord(ctx, kEntryCount, Read32(Read32(kProjectionBuffer) + kBufferVertices + 4));
    SetWord(ctx, kBatchMaterial, 0);
    SetWord(ctx, kBatchStyle, 1);
    SetWord(ctx, kBatchCount, 0);
    SetWord(ctx, kPeak, 0);
    SetWord(ctx, kNode, Read32(kProjectionListHead));
next_node:
    if (Word(ctx, kNode) == 0) goto end_of_list;
    SetWord(ctx, kObject, Read32(Word(ctx, kNode)));
    if (Word(ctx, kObject) == 0) {
        CallCdecl(ctx, 0x140b55, output_device_logf, Read32(kErrorDeviceGlobal), kNoObjectFormat);
        goto advance_node;
    }
    ChangeBatch(ctx);
    ModelNodeStep(ctx);
    GridActorStep(ctx, false);
    goto mesh_step;
second_triangle:
    GridActorStep(ctx, true);
mesh_step:
    MeshActorStep(ctx);
advance_node:
    SetWord(ctx, kNode, Read32(Word(ctx, kNode) + 4));
    YieldCheck(ctx);
    goto next_node;
end_of_list:
    HostGuardEnter(ctx, kFinalDrawName);
    if (Word(ctx, kBatchMaterial) != 0 && S32(Word(ctx, kBatchCount)) > 0) DrawBatch(ctx, kFinalDraw);
    HostGuardLeave(ctx);
    HostGuardEnter(ctx, kReleaseName);
    EmptyBuffer(ctx, Word(ctx, kPeak), 0x142160);
    goto release_in_scope;
release_mark:
    HostGuardEnter(ctx, kReleaseName);
release_in_scope:
    if (Read32(Word(ctx, kMarkStack) + kMemStackChunk) != Word(ctx, kMarkChunk))
        CallThiscall(ctx, 0x142177, mem_stack_release_to, Word(ctx, kMarkStack), Word(ctx, kMarkChunk));
    Write32(Word(ctx, kMarkStack) + kMemStackTop, Word(ctx, kMarkTop));
    HostGuardLeave(ctx);
    HostGuardLeave(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call on the drawing hub's object (ViewFrame), ret 4: sorts the frame's list of
// projecting actors (0x4776d4) by material and style byte, and when the device draws,
// brings every record those actors own up to date and draws the cached triangles, one
// draw per run of equal keys; what the pass pushed onto the second memory stack is
// released at its end.
GUEST_FUNCTION(0x1409f0, projection_list_draw) { ProjectionListDrawBody(ctx, 0); }
// Before the clip of a grid cell's second triangle: ebp = the pass's frame (its layout
// above) with the object, the grid actor and its holder, the record and its index, the
// cell (x, y) and the rectangle in their slots, triangle B and its final normal in the
// triangle and normal slots; esp at the two guards of the grid step (the record's on top
// of the step's), above them the pass's own. The rest of the pass follows.
GUEST_ENTRY(0x141767, projection_list_draw_141767) { ProjectionListDrawBody(ctx, 1); }
// Inside the final draw, not at one of the routine's instructions.
GUEST_UNTRANSLATED_ENTRY(0x142030, projection_list_draw_142030);
GUEST_UNTRANSLATED_ENTRY(0x140efc, projection_list_draw_rethrow_funclet_140efc);
GUEST_UNWIND_FUNCLET(0x140f19, projection_list_draw_unwind_funclet_140f19, kModelBuildName);
GUEST_UNTRANSLATED_ENTRY(0x141016, projection_list_draw_rethrow_funclet_141016);
GUEST_UNWIND_FUNCLET(0x141033, projection_list_draw_unwind_funclet_141033, kModelAppendName);
GUEST_UNTRANSLATED_ENTRY(0x14105f, projection_list_draw_rethrow_funclet_14105f);
GUEST_UNWIND_FUNCLET(0x14107c, projection_list_draw_unwind_funclet_14107c, kModelStepName);
GUEST_UNTRANSLATED_ENTRY(0x14192d, projection_list_draw_rethrow_funclet_14192d);
GUEST_UNWIND_FUNCLET(0x14194a, projection_list_draw_unwind_funclet_14194a, kGridRecordName);
GUEST_UNTRANSLATED_ENTRY(0x141975, projection_list_draw_rethrow_funclet_141975);
GUEST_UNWIND_FUNCLET(0x141992, projection_list_draw_unwind_funclet_141992, kGridStepName);
GUEST_UNTRANSLATED_ENTRY(0x141f78, projection_list_draw_rethrow_funclet_141f78);
GUEST_UNWIND_FUNCLET(0x141f95, projection_list_draw_unwind_funclet_141f95, kMeshAppendName);
GUEST_UNTRANSLATED_ENTRY(0x141fdb, projection_list_draw_rethrow_funclet_141fdb);
GUEST_UNWIND_FUNCLET(0x141ff8, projection_list_draw_unwind_funclet_141ff8, kMeshEmptyName);
GUEST_UNTRANSLATED_ENTRY(0x142108, projection_list_draw_rethrow_funclet_142108);
GUEST_UNWIND_FUNCLET(0x142125, projection_list_draw_unwind_funclet_142125, kFinalDrawName);
GUEST_UNTRANSLATED_ENTRY(0x14217e, projection_list_draw_rethrow_funclet_14217e);
// Seven bytes: the push of its name and a short jump into a sibling's tail, which sibling
// not given.
GUEST_UNTRANSLATED_ENTRY(0x142198, projection_list_draw_unwind_funclet_142198);
GUEST_UNTRANSLATED_ENTRY(0x14219f, projection_list_draw_rethrow_funclet_14219f);
GUEST_UNWIND_FUNCLET(0x1421bc, projection_list_draw_unwind_funclet_1421bc, kPassName);
