// A projected texture's polygon on a surface: the textured quad of a SurfaceProjection
// placed on the model surface (turned with the surface's actor when that is an Actor2044),
// clipped against the planes joining the view point to the edges of one of the surface's
// polygons in the view, projected, its off-screen vertices forced onto the screen, and each
// vertex given the owner's brightness and texture coordinates in the quad's own axes.
// All work storage is five static arrays of 48 entries; the routine allocates nothing.
// Floats combine at x87 precision (double here) and round to f32 where the routine stores
// them; the description stores no vector sum or difference, nor the unit vectors along the
// quad's edges, so they stay at x87 precision. N is the frame's vector the normalisation
// works on in place; its products with the offset are kept unrounded (the description gives
// them no f32 word). The edge plane (m, d) goes to the crossing as an f32 record of the
// frame; d and the distances take m and d as computed (the description does not read them
// back). A vertex off the screen takes its scale, x and y as computed for its row and clamps,
// each stored as the description says. The frame is laid out here; return addresses are
// chosen inside the routine.
#include "guest/game/view_rendering/view_render.h"
#include "platform/log.h"

GUEST_EXTERN(0x13580, mem_copy);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x93b60, line_plane_intersection);
GUEST_EXTERN(0x1584f0, view_project_point);

namespace guest {
namespace {
using namespace view_render;
using mesh_drawing::kVertexBytes;
using mesh_drawing::kVertexColour;
using mesh_drawing::kVertexColour2;
using mesh_drawing::kVertexOutcode;
using mesh_drawing::kVertexProjection;
using mesh_drawing::kVertexScreenRow;
using mesh_drawing::kVertexScreenX;
using mesh_drawing::kVertexScreenY;
using mesh_drawing::kVertexU;
using mesh_drawing::kVertexV;
using mesh_drawing::kVertexValue100;

double F32At(uint32_t address) { return ReadF32(address); }

// The work arrays, 48 entries each: the output pointers, the signed distances, the
// ProjectedVertex records, the block's vertices in world space and the polygon being clipped.
// The last three are built once under the guard word (bits 0, 1, 2); nothing in them needs
// initialising.
constexpr uint32_t kOutPointers = 0x475a40, kDistances = 0x475b00, kRecords = 0x475bc0, kBlockWorld = 0x477240,
                   kPolygon = 0x477480, kWorkCapacity = 48;
constexpr uint32_t kWorkGuard = 0x4776c0, kPolygonBuilt = 1, kBlockWorldBuilt = 2, kRecordsBuilt = 4;

// The SurfaceProjection: corners c0..c3, the owning actor, the Rotator stored with the quad.
constexpr uint32_t kProjectionCorners = 0, kProjectionOwner = 48, kProjectionRotator = 64;
// The model's vector (normal) and point arrays; the surface's base point and normal indices
// and its actor; the SurfacePolyBlock's count and vertex-record addresses.
constexpr uint32_t kModelVectors = 120, kModelPoints = 136;
constexpr uint32_t kSurfaceBase = 8, kSurfaceNormal = 12, kSurfaceActor = 36;
constexpr uint32_t kBlockCount = 12, kBlockVertices = 16;
// The owning actor's texture-space scale, brightness and base brightness byte; the surface
// actor's Rotator.
constexpr uint32_t kOwnerTextureScale = 824, kOwnerBrightness = 852, kOwnerBaseBrightness = 900;
constexpr uint32_t kActorRotator = 632;
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, 0x230498};

// Image constants: the offset along the normal, the unit (and brightness bound), the weights
// of the base brightness byte and of the brightness, and what is taken off a row before it
// is rounded. The zero of every test is kZeroF32.
constexpr uint32_t kNormalOffset = 0x246a64, kUnit = 0x22f1d4, kBaseWeight = 0x23f7b8, kBrightnessWeight = 0x22f334,
                   kRowBias = 0x297a4c;
constexpr uint32_t kCoordsXAxis = 12, kCoordsYAxis = 24, kCoordsZAxis = 36, kCoordsWords = 12;

// The guard frame, arguments at ebp+8 on; below it the normal N, the base point B, the four
// corners, the Rotator and the turned CoordsFrame of the surface actor, the edge plane
// (m, d), the copy slot (ebp-172), the caught text (ebp-176) and the crossing point; the
// locals lie below the registration (ebp-12).
constexpr uint32_t kArgFrame = 8, kArgProjection = 12, kArgModel = 16, kArgSurface = 20, kArgBlock = 24, kArgOut = 28,
                   kArgCount = 32;
constexpr uint32_t kNormal = 28, kBase = 40, kCorners = 88, kRotator = 100, kCoords = 148, kPlane = 164,
                   kCrossing = 188, kLocals = kCrossing - 12;
constexpr uint32_t kHandler = 0x1a5320;

struct Vec {
    double x, y, z;
};
Vec Load(uint32_t a) { return {F32At(a), F32At(a + 4), F32At(a + 8)}; }
void Store(uint32_t a, Vec v) {
    WriteF32(a, static_cast<float>(v.x));
    WriteF32(a + 4, static_cast<float>(v.y));
    WriteF32(a + 8, static_cast<float>(v.z));
}
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
double Dot(Vec a, Vec b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
// A point into a frame's axes: d = p - origin, then (d . X, d . Y, d . Z), for a store.
Vec IntoFrame(uint32_t coords, Vec p) {
    const Vec d = Sub(p, Load(coords));
    return {Dot(d, Load(coords + kCoordsXAxis)), Dot(d, Load(coords + kCoordsYAxis)),
            Dot(d, Load(coords + kCoordsZAxis))};
}

uint32_t ArgWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t Corner(GuestContext* ctx, uint32_t i) { return Local(ctx, kCorners) + 12 * i; }
uint32_t Distance(uint32_t m) { return kDistances + 4 * m; }
uint32_t PolygonVertex(uint32_t m) { return kPolygon + 12 * m; }
uint32_t Count(GuestContext* ctx) { return Read32(ArgWord(ctx, kArgCount)); }
void SetCount(GuestContext* ctx, uint32_t n) { Write32(ArgWord(ctx, kArgCount), n); }

// The distances and polygon vertices from `from` on, to `to`, through the guest's
// overlap-safe copy: `moved` entries of each, the distances first.
void MoveEntries(GuestContext* ctx, uint32_t to, uint32_t from, uint32_t moved, uint32_t distance_return,
                 uint32_t vertex_return) {
    CallCdecl(ctx, distance_return, mem_copy, Distance(to), Distance(from), 4 * moved);
    CallCdecl(ctx, vertex_return, mem_copy, PolygonVertex(to), PolygonVertex(from), 12 * moved);
}

// Steps 1 to 3: N (normalised, times the offset), B, the corners (turned with the surface
// actor when it is an Actor2044) and the starting polygon B + c + N.
void PlaceQuad(GuestContext* ctx) {
    Vec n{};
    const uint32_t model = ArgWord(ctx, kArgModel), surface = ArgWord(ctx, kArgSurface),
                   projection = ArgWord(ctx, kArgProjection);
    const uint32_t normal = Local(ctx, kNormal), base = Local(ctx, kBase);
    CopyWords(normal, Read32(model + kModelVectors) + 12 * Read32(surface + kSurfaceNormal), 3);
    CallThiscall(ctx, 0x15e83d, vector3_safe_normal, normal);
    // N is the frame's vector that the normalisation works on in place; its products with
    // the offset stay unrounded (host doubles across the calls of step 2).
    const double offset = F32At(kNormalOffset);
    n = {F32At(normal) * offset, F32At(normal + 4) * offset, F32At(normal + 8) * offset};
    CopyWords(base, Read32(model + kModelPoints) + 12 * Read32(surface + kSurfaceBase), 3);
    CopyWords(Local(ctx, kCorners), projection + kProjectionCorners, 12);

    const uint32_t actor = Read32(surface + kSurfaceActor);
    if (actor != 0) {
        ClassGetInline(ctx, kActor2044, 0x15e8f2, 0x15e8fe);
        if (ClassChainHolds(ctx, Read32(actor + 36), ctx->eax)) {
            const uint32_t rotator = Local(ctx, kRotator), coords = Local(ctx, kCoords);
            for (uint32_t i = 0; i < 3; ++i)
                Write32(rotator + 4 * i,
                        Read32(actor + kActorRotator + 4 * i) - Read32(projection + kProjectionRotator + 4 * i));
            CopyWords(coords, kIdentityCoords, kCoordsWords);
            CallThiscall(ctx, 0x15e96f, coords48_rotate_yaw_pitch_roll, coords, rotator);
            for (uint32_t i = 0; i < 4; ++i) {
                // tree-check f32-store-reloaded: "Copy the four corners c0..c3 from the SurfaceProjection
                // into local storage", then "replace each corner c by ((c − o)·X, (c − o)·Y, (c − o)·Z)";
                // later steps take "the possibly rotated ones of step 2" from there
                Store(Corner(ctx, i), IntoFrame(coords, Load(Corner(ctx, i))));
            }
        }
    }
    for (uint32_t i = 0; i < 4; ++i) Store(PolygonVertex(i), Add(Add(Load(base), Load(Corner(ctx, i))), n));
}

// Step 5 for the edge ending at block vertex j: the plane through the view point and the
// edge, the distances, the crossings inserted and the vertices on its negative side taken
// out. False when a crossing would not fit the arrays.
bool ClipAgainstEdge(GuestContext* ctx, uint32_t j, uint32_t e) {
    const double zero = F32At(kZeroF32);
    const Vec qj = Load(kBlockWorld + 12 * j), qe = Load(kBlockWorld + 12 * e);
    const Vec a = Sub(qe, qj), b = Sub(Load(ArgWord(ctx, kArgFrame) + kFrameCoords), qj);
    const uint32_t plane = Local(ctx, kPlane);
    const Vec m{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const double d = Dot(m, qj);
    // The plane record the crossing takes.
    Store(plane, m);
    WriteF32(plane + 12, static_cast<float>(d));
    for (uint32_t k = 0; S32(k) < S32(Count(ctx)); ++k)
        WriteF32(Distance(k), static_cast<float>(Dot(m, Load(PolygonVertex(k))) - d));

    for (uint32_t k = 0; S32(k) < S32(Count(ctx));) {
        const uint32_t count = Count(ctx), next = k + 1 == count ? 0 : k + 1;
        const double here = F32At(Distance(k)), there = F32At(Distance(next));
        if ((here > zero && there < zero) || (here < zero && there > zero)) {
            if (count >= kWorkCapacity) return false;
            CallCdecl(ctx, 0x15eb6b, line_plane_intersection, Local(ctx, kCrossing), PolygonVertex(k),
                      PolygonVertex(next), plane);
            if (k < count - 1) MoveEntries(ctx, k + 2, k + 1, count - k - 1, 0x15ebb0, 0x15ebd2);
            CopyWords(PolygonVertex(k + 1), Local(ctx, kCrossing), 3);
            Write32(Distance(k + 1), 0);
            SetCount(ctx, count + 1);
            k += 2;
        } else {
            k += 1;
        }
        YieldCheck(ctx);
    }
    for (uint32_t k = 0; S32(k) < S32(Count(ctx));) {
        if (F32At(Distance(k)) < zero) {
            MoveEntries(ctx, k, k + 1, Count(ctx) - k - 1, 0x15ec76, 0x15ec9a);
            SetCount(ctx, Count(ctx) - 1);
        } else {
            k += 1;
        }
        YieldCheck(ctx);
    }
    return true;
}

// |c - c0| through math_sqrt; the unit vector along c - c0 (the unit constant over it).
Vec UnitAlong(GuestContext* ctx, Vec c, Vec c0, uint32_t sqrt_return) {
    const Vec e = Sub(c, c0);
    Push(ctx, F32Word(Dot(e, e)));
    Call(ctx, sqrt_return, math_sqrt);
    ctx->esp += 4;
    const double scale = F32At(kUnit) / FpuPop(ctx);
    return {e.x * scale, e.y * scale, e.z * scale};
}

// Step 7 for vertex h: the record projected; outside the view its screen values from the
// scale, the row from the unclamped y, then x and y forced onto the screen; the texture
// coordinates along the quad's edges c0->c1 and c0->c3; the colour.
void OutputVertex(GuestContext* ctx, uint32_t h, double brightness) {
    const uint32_t frame = ArgWord(ctx, kArgFrame), record = kRecords + kVertexBytes * h;
    Write32(kOutPointers + 4 * h, record);
    CallCdecl(ctx, 0x15edcb, view_project_point, record, frame, PolygonVertex(h));
    if (Read8(record + kVertexOutcode) != 0) {
        const double zero = F32At(kZeroF32);
        const double scale = F32At(frame + kFramePerspective) / F32At(record + 8);
        WriteF32(record + kVertexProjection, static_cast<float>(scale));
        const double x = F32At(record) * scale + F32At(frame + kFrameCentreX);
        const double y = F32At(record + 4) * scale + F32At(frame + kFrameCentreY);
        WriteF32(record + kVertexScreenX, static_cast<float>(x));
        WriteF32(record + kVertexScreenY, static_cast<float>(y));
        Write32(record + kVertexScreenRow, FpuToInt32(ctx, y - F32At(kRowBias)));
        const double right = static_cast<double>(S32(Read32(frame + kFrameWidth))) - 1.0,
                     bottom = static_cast<double>(S32(Read32(frame + kFrameHeight))) - 1.0;
        auto clamp = [zero](double v, double high) { return v < zero ? zero : !(v < high) ? high : v; };
        WriteF32(record + kVertexScreenX, static_cast<float>(clamp(x, right)));
        WriteF32(record + kVertexScreenY, static_cast<float>(clamp(y, bottom)));
    }
    const uint32_t owner = Read32(ArgWord(ctx, kArgProjection) + kProjectionOwner);
    const Vec c0 = Load(Corner(ctx, 0));
    const Vec w = Sub(Sub(Load(PolygonVertex(h)), Load(Local(ctx, kBase))), c0);
    const Vec along_u = UnitAlong(ctx, Load(Corner(ctx, 1)), c0, 0x15efa4);
    WriteF32(record + kVertexU, static_cast<float>(Dot(w, along_u) / F32At(owner + kOwnerTextureScale)));
    const Vec along_v = UnitAlong(ctx, Load(Corner(ctx, 3)), c0, 0x15f0b6);
    WriteF32(record + kVertexV, static_cast<float>(Dot(w, along_v) / F32At(owner + kOwnerTextureScale)));
    for (uint32_t i = 0; i < 3; ++i) WriteF32(record + kVertexColour + 4 * i, static_cast<float>(brightness));
    WriteF32(record + kVertexColour + 12, 0.0f);
    for (uint32_t i = 0; i < 4; ++i) WriteF32(record + kVertexColour2 + 4 * i, 0.0f);
    WriteF32(record + kVertexValue100, 1.0f);
}

// A polygon the 48-entry arrays cannot hold is refused: nothing past them is written, the
// count is set to 0 so that the caller draws nothing, and one host log line names the size.
void Refuse(GuestContext* ctx, uint32_t vertices) {
    LogLine("surface_polygon_clip_build: a polygon of %u vertices does not fit the %u of the work arrays; not drawn",
            vertices, kWorkCapacity);
    SetCount(ctx, 0);
    ctx->eax = 0;
}
}  // namespace
}  // namespace guest

// this-call on the renderer object (ViewFrame, SurfaceProjection, model, surface record,
// SurfacePolyBlock, output array address, vertex count address), ret 28: eax = the final
// vertex count, also in the count; the output address receives the pointer array when the
// polygon is not clipped away. The arrays hold 48 entries: a block of more vertices, or a
// crossing that would make the polygon's 49th vertex, is refused (count and eax 0, output
// address untouched). A degenerate quad edge or a texture scale of 0 gives non-finite
// texture coordinates.
GUEST_FUNCTION(0x15e7c0, surface_polygon_clip_build) {
    GuardFrameEnter(ctx, kHandler, kLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    for (uint32_t bit : {kPolygonBuilt, kBlockWorldBuilt, kRecordsBuilt})
        if ((Read32(kWorkGuard) & bit) == 0) Write32(kWorkGuard, Read32(kWorkGuard) | bit);

    SetCount(ctx, 4);
    PlaceQuad(ctx);
    const uint32_t block = ArgWord(ctx, kArgBlock), n = Read32(block + kBlockCount);
    bool refused = false, clipped_away = false;
    if (S32(n) > S32(kWorkCapacity)) {
        Refuse(ctx, n);
        refused = true;
    } else {
        const uint32_t into_world = ArgWord(ctx, kArgFrame) + kFrameInverseCoords;
        for (uint32_t k = 0; S32(k) < S32(n); ++k)
            Store(kBlockWorld + 12 * k, IntoFrame(into_world, Load(Read32(block + kBlockVertices + 4 * k))));
        for (uint32_t j = 0; S32(j) < S32(n) && !refused && !clipped_away; ++j) {
            if (!ClipAgainstEdge(ctx, j, j == 0 ? n - 1 : j - 1)) {
                Refuse(ctx, kWorkCapacity + 1);
                refused = true;
            } else if (Count(ctx) == 0) {
                ctx->eax = 0;
                clipped_away = true;
            }
            YieldCheck(ctx);
        }
    }
    if (!refused && !clipped_away) {
        const uint32_t owner = Read32(ArgWord(ctx, kArgProjection) + kProjectionOwner);
        const double t = Read8(owner + kOwnerBaseBrightness) * F32At(kBaseWeight) +
                         F32At(kBrightnessWeight) * F32At(owner + kOwnerBrightness);
        // The upper bound is the unit constant, which the description names the upper
        // brightness bound (its step writes it as the 1.0 it holds); the lower one 0.0.
        const double brightness = t < F32At(kZeroF32) ? 0.0 : t < F32At(kUnit) ? t : F32At(kUnit);
        Write32(ArgWord(ctx, kArgOut), kOutPointers);
        for (uint32_t h = 0; S32(h) < S32(Count(ctx)); ++h) {
            OutputVertex(ctx, h, brightness);
            YieldCheck(ctx);
        }
        ctx->eax = Count(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 28);
}
