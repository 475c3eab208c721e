// The collision mesh's line check: where does a box of half-size extent, moved from start
// to end, first touch the mesh's triangles? A zero extent walks the tree as a ray in mesh
// space (line and plane, three side planes per triangle); any other extent walks it in
// world space as a swept box, clipping the move's time interval by slabs (the triangle's
// box, both sides of its plane and nine edge axes). Both walks keep the nearest hit in the
// result; the method then backs the hit time off and clamps it.
// Floats load as doubles and combine in double in the guest's order; they round to f32
// where the guest stores. The method's frame handler and catch slots are not known here: it
// runs under a host guard that appends its name text when an exception passes, and its
// funclet entries stay untranslated (nothing reaches them). The routines' frames are laid
// out here (their own layouts are not known); register arguments are the guest's; return
// addresses are chosen inside each routine.
#include <array>

#include "guest/engine/meshes/geometry_math.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1c010, vector3_normal_unchecked);
GUEST_EXTERN(0x21e40, float_abs);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x5ad70, vector3_equals);
GUEST_EXTERN(0x93b60, line_plane_intersection);
GUEST_EXTERN(0xebbf0, matrix4x4_transform_vec4);
GUEST_EXTERN(0xebcc0, matrix4x4_transform_point);
GUEST_EXTERN(0xfc6d0, matrix4x4_transform_direction);
GUEST_EXTERN(0xfc710, plane_transform_by_matrix);
GUEST_EXTERN(0xfccf0, line_check_context_construct);
GUEST_EXTERN(0xfd1e0, segment_box_test);
GUEST_EXTERN(0xfd430, box_transform_by_matrix);
GUEST_EXTERN(0xfde40, swept_box_slab_test);
GUEST_EXTERN(0xfdfc0, collision_tree_ray_check_node);
GUEST_EXTERN(0xfe370, swept_box_aabb_test);
GUEST_EXTERN(0xfe730, swept_box_triangle_test);
GUEST_EXTERN(0xff100, collision_tree_line_check_node);

namespace guest {
namespace {
using namespace geometry;
// Image values.
constexpr uint32_t kMovingOutRate = 0x252fe0;      // f32: an approach rate below it moves out of the half-space
constexpr uint32_t kMovingInRate = 0x2311c4;       // f32: above it moves in; also the walk's window slack
constexpr uint32_t kReverseFactor = 0x23120c;      // f32: reverses an edge axis
constexpr uint32_t kEdgePlaneBack = 0x448fac;      // f32 game data: how far each edge plane moves back
constexpr uint32_t kAlwaysTriangleNormal = 0x297f58;  // byte
constexpr uint32_t kMinApproach = 0x297f60;        // f32: least -(direction . normal) of a contact
constexpr uint32_t kMinFloorClearance = 0x297f5c;  // f32
constexpr uint32_t kWallBandTop = 0x245010, kWallBandBottom = 0x252fe8;  // f64: normal z of the wall band
constexpr uint32_t kBackOff = 0x22f334;            // f32: distance the hit time backs off
constexpr uint32_t kNoHitYet = 0x22f438;           // f64: a result time with no hit recorded
constexpr uint32_t kTieDistance = 0x253050;        // f64
constexpr uint32_t kZeroNormalText = 0x252ff0, kZeroNormalDevice = 0x2c2efc;
constexpr uint32_t kLineCheckName = 0x253058;
constexpr uint32_t kElementConstructor = 0x13b430;  // leaves each plane as it is
// Owner flags of the leaf filters.
constexpr uint32_t kSkipMaterialBit = 0x2000, kSkipOutsideBandBit = 2, kSkipInsideBandBit = 4;
constexpr uint32_t kPlaneBytes = 16;

uint32_t Local(GuestContext* ctx, uint32_t below) { return ctx->ebp - below; }
uint32_t ArgWord(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }
uint32_t OwnerMesh(uint32_t context) { return Read32(Read32(context + kContextOwner) + kOwnerMesh); }

// Whether the owner's flags 2 and 4 skip the leaf by its plane normal's z in mesh space:
// bit 4 skips the triangles of the wall band, bit 2 the others.
bool SkippedBySlope(uint32_t owner, uint32_t node) {
    const uint32_t flags = Read32(owner + kOwnerFlags);
    if ((flags & (kSkipOutsideBandBit | kSkipInsideBandBit)) == 0) return false;
    const double z = F32At(node + kNodePlane + 8);
    const bool wall = z <= ReadF64(kWallBandTop) && z >= ReadF64(kWallBandBottom);
    return (flags & (wall ? kSkipInsideBandBit : kSkipOutsideBandBit)) != 0;
}

// swept_box_slab_test with the plane's four words (by value), the start, delta and extent
// (by value from their addresses), ecx = the hit normal, edx = the entry time, esi = the
// exit time; the caller removes the 52 bytes. eax = its answer.
void SlabTest(GuestContext* ctx, uint32_t return_address, std::array<uint32_t, 4> plane, uint32_t start,
              uint32_t delta, uint32_t extent, uint32_t normal, uint32_t entry) {
    PushArgs(ctx, plane[0], plane[1], plane[2], plane[3], Read32(start), Read32(start + 4), Read32(start + 8),
             Read32(delta), Read32(delta + 4), Read32(delta + 8), Read32(extent), Read32(extent + 4),
             Read32(extent + 8));
    ctx->ecx = normal;
    ctx->edx = entry;
    Call(ctx, return_address, swept_box_slab_test);
    ctx->esp += 52;
}

// The two walks' frame: cdecl (result, context, node index) above ebp, `locals` bytes below
// it, then the saved ebx, esi and edi; esi = the context, edi = the index, ebx = the node.
// `loaded` enters with the frame built and esi and edi loaded (ebx is set from them).
constexpr uint32_t kWalkArgResult = 8, kWalkArgContext = 12, kWalkArgIndex = 16;
void WalkNodeBody(GuestContext* ctx, uint32_t locals, uint32_t (*answer)(GuestContext*), bool loaded) {
    if (!loaded) {
        FramePointerEnter(ctx, locals);
        ctx->edi = ArgWord(ctx, kWalkArgIndex);
        ctx->esi = ArgWord(ctx, kWalkArgContext);
    }
    ctx->eax = answer(ctx);
    FramePointerLeave(ctx);
}
// Every child of the inner node in ebx walked in order (the nearest hit is kept in the
// result): 1 when any of them hit.
uint32_t WalkChildren(GuestContext* ctx, GuestFunction walk, uint32_t return_address) {
    uint32_t hit = 0;
    for (uint32_t i = 0; S32(i) < S32(Read32(ctx->ebx + kNodeChildCount)); ++i) {
        CallCdecl(ctx, return_address, walk, ArgWord(ctx, kWalkArgResult), ctx->esi,
                  Read32(Read32(ctx->ebx + kNodeChildren) + 4 * i));
        hit |= ctx->eax;
        YieldCheck(ctx);
    }
    return hit;
}
}  // namespace
}  // namespace guest

using namespace guest;
using namespace guest::geometry;

// ---- swept-box slab tests ----

// Stack (plane N w, start P, delta D, extent E, all by value), ecx = the hit normal, edx =
// the entry time, esi = the exit time; plain ret (the caller removes the 52 bytes): eax = 1
// while entry < exit. How the guest reuses the argument slots as scratch is not known: the
// values here stay in double and the slots keep what was passed.
GUEST_FUNCTION(0xfde40, swept_box_slab_test) {
    const uint32_t n = ctx->esp + 4, p = ctx->esp + 20, d = ctx->esp + 32, e = ctx->esp + 44;
    const double zero = F32At(kSignReference), w = F32At(n + 12);
    const double r = SignAbs(F32At(n) * F32At(e)) + SignAbs(F32At(n + 4) * F32At(e + 4)) +
                     SignAbs(F32At(n + 8) * F32At(e + 8));
    const double d1 = Dot(n, p) - w;
    const double d2 = F32At(n) * (F32At(p) + F32At(d)) + F32At(n + 4) * (F32At(p + 4) + F32At(d + 4)) +
                      F32At(n + 8) * (F32At(p + 8) + F32At(d + 8)) - w;
    const double rate = d1 - d2;
    double num = d1 - r;
    // Moving in with the start in front of the plane but inside the pushed-out half-space:
    // the candidate becomes the sign reference over the rate, about the start.
    if (rate > zero && !(num < -r) && num < zero) num = zero;
    const double t = num / rate;
    if (rate < F32At(kMovingOutRate)) {
        if (t < F32At(ctx->esi)) StoreF32(ctx->esi, t);
    } else if (rate > F32At(kMovingInRate)) {
        if (t > F32At(ctx->edx)) {
            StoreF32(ctx->edx, t);
            CopyWords(ctx->ecx, n, 3);
        }
    } else if (d1 > r && d2 > r) {  // nearly parallel, wholly in front
        ctx->eax = 0;
        return Ret(ctx);
    }
    ctx->eax = F32At(ctx->edx) < F32At(ctx->esi) ? 1 : 0;
    return Ret(ctx);
}

// Stack (box, start, entry time, hit normal), eax = the exit time, ebx = the delta, edi =
// the extent; plain ret (the caller removes the 16 bytes): eax = 1 when the six faces' slab
// tests all pass, 0 at the first that fails. The last face's plane is made in a local (the
// plane setter the guest calls has no known address: its four floats are stored in place).
// esi = the exit time for the slab tests.
GUEST_FUNCTION(0xfe370, swept_box_aabb_test) {
    constexpr uint32_t kLocals = kPlaneBytes;
    ctx->esp -= kLocals;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    const uint32_t plane = ctx->esp + 4, args = plane + kLocals + 4;
    const uint32_t box = Read32(args), start = Read32(args + 4), entry = Read32(args + 8), normal = Read32(args + 12);
    auto negated = [](uint32_t a) { return F32Word(-F32At(a)); };
    const std::array<std::array<uint32_t, 4>, 5> faces{{{kMinusOneWord, 0, 0, negated(box)},
                                                        {0, kMinusOneWord, 0, negated(box + 4)},
                                                        {0, 0, kMinusOneWord, negated(box + 8)},
                                                        {kOneWord, 0, 0, Read32(box + kBoxMax)},
                                                        {0, kOneWord, 0, Read32(box + kBoxMax + 4)}}};
    uint32_t ret = 0xfe3c2;
    for (const auto& face : faces) {
        SlabTest(ctx, ret, face, start, ctx->ebx, ctx->edi, normal, entry);
        if (ctx->eax == 0) goto done;
        ret += 0x5e;
    }
    Write32(plane, 0);
    Write32(plane + 4, 0);
    Write32(plane + 8, kOneWord);
    Write32(plane + 12, Read32(box + kBoxMax + 8));
    SlabTest(ctx, 0xfe6f4, {Read32(plane), Read32(plane + 4), Read32(plane + 8), Read32(plane + 12)}, start,
             ctx->ebx, ctx->edi, normal, entry);
done:
    ctx->esi = Pop(ctx);
    ctx->esp += kLocals;
    return Ret(ctx);
}

namespace guest {
namespace {
// The triangle test's frame. Arguments above ebp: the entry time, the hit normal, the
// clearance ratio out and the context. Locals below ebp: the triangle's box T (28 bytes),
// the plane P (16), the corners V (three vectors), a corner and its product (16 each), the
// edge D, its side S, the edge axis before and after normalising, the move's direction and
// the entry position (12 each), the node and the exit time's address. During the slab tests
// esi = the exit time; in the edge loop edi = i and ebx = the address of V[i]. Entry 1
// (0xfefda) is step 8 with direction . normal in st0.
constexpr uint32_t kArgEntry = 8, kArgNormal = 12, kArgClearance = 16, kArgContext = 20;
constexpr uint32_t kTriangleBox = 28, kPlane = 44, kCorners = 80, kCorner = 96, kMovedCorner = 112, kEdge = 124,
                   kSide = 136, kCrossed = 148, kAxis = 160, kDirection = 172, kEntryPosition = 184,
                   kNodeWord = 188, kExitWord = 192;
constexpr uint32_t kTriangleLocals = 192;

// One edge axis: A from the crossed axis (normalised by the caller's way), reversed by the
// image's factor when it points against S, then the slab of the plane {A, A . (V[i] - g A)}.
void EdgeAxisSlab(GuestContext* ctx, uint32_t return_address) {
    const uint32_t a = Local(ctx, kAxis), vi = ctx->ebx, context = ArgWord(ctx, kArgContext);
    if (Dot(a, Local(ctx, kSide)) < F32At(kSignReference)) {
        const double k = F32At(kReverseFactor);
        Store3(a, F32At(a) * k, F32At(a + 4) * k, F32At(a + 8) * k);
    }
    const double g = F32At(kEdgePlaneBack);
    const double w = F32At(a) * (F32At(vi) - g * F32At(a)) + F32At(a + 4) * (F32At(vi + 4) - g * F32At(a + 4)) +
                     F32At(a + 8) * (F32At(vi + 8) - g * F32At(a + 8));
    SlabTest(ctx, return_address, {Read32(a), Read32(a + 4), Read32(a + 8), F32Word(w)}, context + kContextStart,
             context + kContextDelta, context + kContextExtent, ArgWord(ctx, kArgNormal), ArgWord(ctx, kArgEntry));
}
// The X and Y axes: A = the crossed axis times the unit constant over math_sqrt(A . A).
void NormaliseBySquareRoot(GuestContext* ctx, uint32_t return_address) {
    const uint32_t crossed = Local(ctx, kCrossed), a = Local(ctx, kAxis);
    CallCdecl(ctx, return_address, math_sqrt, F32Word(Dot(crossed, crossed)));
    const double k = F32At(kUnitConstant) / FpuPop(ctx);
    Store3(a, F32At(crossed) * k, F32At(crossed + 4) * k, F32At(crossed + 8) * k);
}

uint32_t TriangleAnswer(GuestContext* ctx, int entry) {
    const uint32_t context = ArgWord(ctx, kArgContext), normal = ArgWord(ctx, kArgNormal);
    const uint32_t entry_time = ArgWord(ctx, kArgEntry), n = Local(ctx, kPlane), d = Local(ctx, kEdge);
    double zero = 0, approach = 0;
    if (entry == 1) goto approach;
    // The triangle in world space: its plane, its corners and their box.
    for (uint32_t o = 0; o < 24; o += 4) Write32(Local(ctx, kTriangleBox) + o, 0);
    Write8(Local(ctx, kTriangleBox) + kBoxValid, 0);
    CallThiscall(ctx, 0xfe76c, plane_transform_by_matrix, Read32(Local(ctx, kNodeWord)) + kNodePlane, n, context);
    for (uint32_t k = 0, ret = 0xfe7a8; k < 3; ++k, ret += 0x40) {
        const uint32_t corner = Local(ctx, kCorner), moved = Local(ctx, kMovedCorner);
        const uint32_t v = Local(ctx, kCorners) + kCornerBytes * k;
        CopyWords(corner, Read32(Local(ctx, kNodeWord)) + kNodeCorners + kCornerBytes * k, 3);
        Write32(corner + 12, Read32(kUnitConstant));
        CallThiscall(ctx, ret, matrix4x4_transform_vec4, context, moved, corner);
        CopyWords(v, moved, 3);
        CallThiscall(ctx, ret + 0xe, box_add_point, Local(ctx, kTriangleBox), v);
    }
    // The triangle's box.
    ctx->eax = Read32(Local(ctx, kExitWord));
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->edi);
    ctx->ebx = context + kContextDelta;
    ctx->edi = context + kContextExtent;
    CallCdecl(ctx, 0xfe868, swept_box_aabb_test, Local(ctx, kTriangleBox), context + kContextStart, entry_time, normal);
    ctx->edi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    if (ctx->eax == 0) return 0;
    // Both sides of the plane.
    SlabTest(ctx, 0xfe8b4, {Read32(n), Read32(n + 4), Read32(n + 8), Read32(n + 12)}, context + kContextStart,
             context + kContextDelta, context + kContextExtent, normal, entry_time);
    if (ctx->eax == 0) return 0;
    SlabTest(ctx, 0xfe90a,
             {F32Word(-F32At(n)), F32Word(-F32At(n + 4)), F32Word(-F32At(n + 8)), F32Word(-F32At(n + 12))},
             context + kContextStart, context + kContextDelta, context + kContextExtent, normal, entry_time);
    if (ctx->eax == 0) return 0;
    // Nine edge axes: X (1, c, c), Y (c, 1, c), Z (c, c, 1.0) crossed with each edge.
    for (ctx->edi = 0; ctx->edi < 3; ++ctx->edi) {
        ctx->ebx = Local(ctx, kCorners) + kCornerBytes * ctx->edi;
        const uint32_t vj = Local(ctx, kCorners) + kCornerBytes * ((ctx->edi + 1) % 3), vi = ctx->ebx;
        const uint32_t crossed = Local(ctx, kCrossed);
        const double c = F32At(kSignReference);
        Store3(d, F32At(vj) - F32At(vi), F32At(vj + 4) - F32At(vi + 4), F32At(vj + 8) - F32At(vi + 8));
        Cross(Local(ctx, kSide), n, d);
        Store3(crossed, c * F32At(d + 8) - c * F32At(d + 4), c * F32At(d) - F32At(d + 8), F32At(d + 4) - c * F32At(d));
        NormaliseBySquareRoot(ctx, 0xfe9f0);
        EdgeAxisSlab(ctx, 0xfeaa6);
        if (ctx->eax == 0) return 0;
        Store3(crossed, F32At(d + 8) - c * F32At(d + 4), c * F32At(d) - c * F32At(d + 8), c * F32At(d + 4) - F32At(d));
        NormaliseBySquareRoot(ctx, 0xfecd0);
        EdgeAxisSlab(ctx, 0xfeda4);
        if (ctx->eax == 0) return 0;
        Store3(crossed, c * F32At(d + 8) - F32At(d + 4), F32At(d) - c * F32At(d + 8), c * F32At(d + 4) - c * F32At(d));
        CallThiscall(ctx, 0xfee74, vector3_normal_unchecked, crossed, Local(ctx, kAxis));
        EdgeAxisSlab(ctx, 0xfef3c);
        if (ctx->eax == 0) return 0;
        YieldCheck(ctx);
    }
    // The reported normal: the triangle's when asked for, or when no plane raised the entry.
    zero = F32At(kSignReference);
    if (Read8(kAlwaysTriangleNormal) != 0 ||
        (F32At(normal) == zero && F32At(normal + 4) == zero && F32At(normal + 8) == zero))
        CopyWords(normal, n, 3);
    CallThiscall(ctx, 0xfefb6, vector3_length_normalize, context + kContextDelta, Local(ctx, kDirection));
    FpuPush(ctx, Dot(Local(ctx, kDirection), normal));
approach:
    // A move along or away from the surface is no contact.
    approach = -FpuPop(ctx);
    if (approach < F32At(kMinApproach)) return 0;
    {
        const uint32_t position = Local(ctx, kEntryPosition), s = context + kContextStart,
                       delta = context + kContextDelta, e = context + kContextExtent;
        const double t = F32At(entry_time);
        Store3(position, F32At(s) + F32At(delta) * t, F32At(s + 4) + F32At(delta + 4) * t,
               F32At(s + 8) + F32At(delta + 8) * t);
        const double radius = SignAbs(F32At(e) * F32At(n)) + SignAbs(F32At(e + 4) * F32At(n + 4)) +
                              SignAbs(F32At(e + 8) * F32At(n + 8));
        const double v = (Dot(n, position) - F32At(n + 12)) / radius;
        StoreF32(ArgWord(ctx, kArgClearance), v);
        // A floor-like contact needs the least clearance.
        if (F32At(normal + 8) > ReadF64(kWallBandTop) && v < F32At(kMinFloorClearance)) return 0;
    }
    return 1;
}

// ecx = the node, eax = the exit time; stack (entry time, hit normal, clearance out,
// context); plain ret (the caller removes the 16 bytes).
void TriangleTestBody(GuestContext* ctx, int entry) {
    if (entry == 0) {
        FramePointerEnter(ctx, kTriangleLocals);
        Write32(Local(ctx, kNodeWord), ctx->ecx);
        Write32(Local(ctx, kExitWord), ctx->eax);
        ctx->esi = ctx->eax;
    }
    ctx->eax = TriangleAnswer(ctx, entry);
    FramePointerLeave(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xfe730, swept_box_triangle_test) {
    TriangleTestBody(ctx, 0);
    return Ret(ctx);
}
// Inside an instruction of the edge loop's Y axis; what its bytes do there is not known.
GUEST_UNTRANSLATED_ENTRY(0xfed79, swept_box_triangle_test_fed79);
// Step 8: the frame and the saved registers as the routine keeps them, st0 = direction . normal.
GUEST_ENTRY(0xfefda, swept_box_triangle_test_fefda) {
    TriangleTestBody(ctx, 1);
    return Ret(ctx);
}

// ---- the ray walk ----

namespace guest {
namespace {
// The ray walk's locals below ebp: the crossing I, the three side planes, the edge, the
// edge's side before normalising, the time t and the normal's product (four floats).
constexpr uint32_t kCrossing = 12, kSidePlanes = 60, kRayEdge = 72, kRaySide = 84, kRayTime = 88,
                   kMovedNormal = 104;
constexpr uint32_t kRayLocals = 104;

// The leaf's triangle: eax = 1 when the line crosses it before the result's hit.
uint32_t RayTriangleAnswer(GuestContext* ctx) {
    const uint32_t result = ArgWord(ctx, kWalkArgResult), node = ctx->ebx, c = ctx->esi, index = ctx->edi;
    const uint32_t crossing = Local(ctx, kCrossing), planes = Local(ctx, kSidePlanes), t_word = Local(ctx, kRayTime);
    const uint32_t s = c + kContextStart, d = c + kContextDelta, normal = node + kNodePlane;
    CallCdecl(ctx, 0xfe0e9, line_plane_intersection, crossing, s, c + kContextEnd, normal);
    StoreF32(t_word, ((F32At(crossing) - F32At(s)) * F32At(d) + (F32At(crossing + 4) - F32At(s + 4)) * F32At(d + 4) +
                      (F32At(crossing + 8) - F32At(s + 8)) * F32At(d + 8)) /
                         Dot(d, d));
    // The crossing's time within [sign reference, 1.0], the 1.0 being the image's unit constant.
    const double t = F32At(t_word);
    if (t < F32At(kSignReference) || t > F32At(kUnitConstant)) return 0;
    if (Read32(result + kResultActor) != 0 && !(t < F32At(result + kResultTime))) return 0;
    CallStdcall(ctx, 0xfe15e, guest_vector_ctor_iterator, planes, kPlaneBytes, 3u, kElementConstructor);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t vk = node + kNodeCorners + kCornerBytes * k, vj = node + kNodeCorners + kCornerBytes * ((k + 1) % 3);
        const uint32_t edge = Local(ctx, kRayEdge), side = Local(ctx, kRaySide), plane = planes + kPlaneBytes * k;
        Store3(edge, F32At(vj) - F32At(vk), F32At(vj + 4) - F32At(vk + 4), F32At(vj + 8) - F32At(vk + 8));
        Cross(side, normal, edge);
        CallThiscall(ctx, 0xfe1c4, vector3_length_normalize, side, plane);
        StoreF32(plane + 12, Dot(plane, vk));
        YieldCheck(ctx);
    }
    // A crossing on an edge or a corner is outside.
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t plane = planes + kPlaneBytes * k;
        if (!(Dot(plane, crossing) - F32At(plane + 12) < F32At(kSignReference))) return 0;
    }
    CallThiscall(ctx, 0xfe29a, matrix4x4_transform_point, c, result + kResultLocation, crossing);
    // The normal's product has four floats: it goes through a local, so the result's word
    // behind the normal is not written.
    CallThiscall(ctx, 0xfe2b0, matrix4x4_transform_direction, c, Local(ctx, kMovedNormal), normal);
    CopyWords(result + kResultNormal, Local(ctx, kMovedNormal), 3);
    CallThiscall(ctx, 0xfe2c8, vector3_safe_normal, result + kResultNormal);
    Write32(result + kResultActor, Read32(c + kContextOwner));
    Write32(result + kResultTime, Read32(t_word));
    Write32(result + kResultItem, index);
    return 1;
}

// The node in edi of the context's tree (esi), itself or its subtree: 1 when it wrote a hit.
uint32_t RayNodeAnswer(GuestContext* ctx) {
    const uint32_t mesh = OwnerMesh(ctx->esi), c = ctx->esi;
    if (!ChildIndexInTree(mesh, ctx->edi) || WalkTooDeep(mesh)) return 0;
    CollisionWalkLevel level;
    ctx->ebx = TreeNode(mesh, ctx->edi);
    CallCdecl(ctx, 0xfe01b, segment_box_test, ctx->ebx + kNodeBox, c + kContextStart, c + kContextEnd,
              c + kContextDelta, c + kContextReciprocal);
    if (ctx->eax == 0) return 0;
    if (S32(Read32(ctx->ebx + kNodeChildCount)) > 0) return WalkChildren(ctx, collision_tree_ray_check_node, 0xfe061);
    if (SkippedBySlope(Read32(c + kContextOwner), ctx->ebx)) return 0;
    return RayTriangleAnswer(ctx);
}

}  // namespace
}  // namespace guest

// cdecl (result, context, node index): eax = 1 when this subtree wrote a hit. The entry
// 0xfdfd4 has the frame built, esi = the context and edi = the index loaded.
GUEST_FUNCTION(0xfdfc0, collision_tree_ray_check_node) {
    WalkNodeBody(ctx, kRayLocals, RayNodeAnswer, false);
    return Ret(ctx);
}
GUEST_ENTRY(0xfdfd4, collision_tree_ray_check_node_fdfd4) {
    WalkNodeBody(ctx, kRayLocals, RayNodeAnswer, true);
    return Ret(ctx);
}

// ---- the swept-box walk and the method ----

namespace guest {
namespace {
// The swept-box walk's locals below ebp: the time window's end, the grown node box, the
// hit's time, its normal, its clearance and the zero vector.
constexpr uint32_t kWindowEnd = 4, kNodeBoxGrown = 32, kHitTime = 36, kHitNormal = 48, kHitClearance = 52,
                   kZeroVector = 64;
constexpr uint32_t kLineLocals = 64;

// The leaf's triangle: eax = 1 when its hit is accepted into the result.
uint32_t SweptTriangleAnswer(GuestContext* ctx) {
    const uint32_t result = ArgWord(ctx, kWalkArgResult), c = ctx->esi, node = ctx->ebx, owner = Read32(c + kContextOwner);
    const uint32_t t = Local(ctx, kHitTime), n = Local(ctx, kHitNormal), v = Local(ctx, kHitClearance);
    if ((Read32(owner + kOwnerFlags) & kSkipMaterialBit) != 0 &&
        Read32(Read32(OwnerMesh(c) + kMeshSections) + kSectionBytes * Read8(node + kNodeSection) + kSectionMaterial) ==
            Read32(owner + kOwnerSkippedMaterial))
        return 0;
    if (SkippedBySlope(owner, node)) return 0;
    Write32(t, 0);
    for (uint32_t o = 0; o < 12; o += 4) Write32(n + o, 0);
    Write32(v, 0);
    ctx->ecx = node;
    ctx->eax = Local(ctx, kWindowEnd);
    CallCdecl(ctx, 0xff2cf, swept_box_triangle_test, t, n, v, c);
    if (ctx->eax == 0) return 0;
    // Hits within the tie distance of the held one: the larger clearance stays (an equal one
    // replaces it).
    if (!(F32At(result + kResultTime) == ReadF64(kNoHitYet))) {
        CallCdecl(ctx, 0xff2f8, float_abs, F32Word(F32At(t) - F32At(result + kResultTime)));
        if (FpuPop(ctx) < ReadF64(kTieDistance) && F32At(v) < F32At(c + kContextClearance)) return 0;
    }
    const uint32_t zero = Local(ctx, kZeroVector);
    for (uint32_t o = 0; o < 12; o += 4) Write32(zero + o, 0);
    CallThiscall(ctx, 0xff33d, vector3_equals, n, zero);
    if (ctx->eax != 0) {
        CallThiscall(ctx, 0xff35a, output_device_log, Read32(kZeroNormalDevice), kZeroNormalText);
        Write32(n, 0);
        Write32(n + 4, 0);
        Write32(n + 8, kOneWord);
    }
    CallThiscall(ctx, 0xff3a3, vector3_length_normalize, n, result + kResultNormal);
    Write32(result + kResultTime, Read32(t));
    Write32(result + kResultItem, ctx->edi);
    Write32(c + kContextClearance, Read32(v));
    return 1;
}

// The node in edi of the context's tree (esi), itself or its subtree: 1 when a hit was
// accepted.
uint32_t LineNodeAnswer(GuestContext* ctx) {
    const uint32_t mesh = OwnerMesh(ctx->esi), c = ctx->esi, result = ArgWord(ctx, kWalkArgResult);
    const uint32_t box = Local(ctx, kNodeBoxGrown);
    if (!ChildIndexInTree(mesh, ctx->edi) || WalkTooDeep(mesh)) return 0;
    CollisionWalkLevel level;
    ctx->ebx = TreeNode(mesh, ctx->edi);
    // The window admits entry times up to the slack beyond the held hit.
    double window = F32At(result + kResultTime) + F32At(kMovingInRate);
    if (window > F32At(kUnitConstant)) window = F32At(kUnitConstant);
    StoreF32(Local(ctx, kWindowEnd), window);
    CallThiscall(ctx, 0xff16b, box_transform_by_matrix, ctx->ebx + kNodeBox, box, c);
    for (uint32_t o = 0; o < 12; o += 4) {
        StoreF32(box + o, F32At(box + o) - F32At(c + kContextExtent + o));
        StoreF32(box + kBoxMax + o, F32At(box + kBoxMax + o) + F32At(c + kContextExtent + o));
    }
    CallCdecl(ctx, 0xff1c9, segment_box_test, box, c + kContextStart, c + kContextEnd, c + kContextDelta,
              c + kContextReciprocal);
    if (ctx->eax == 0) return 0;
    if (S32(Read32(ctx->ebx + kNodeChildCount)) > 0) return WalkChildren(ctx, collision_tree_line_check_node, 0xff202);
    return SweptTriangleAnswer(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (result, context, node index): eax = 1 when this subtree's hit was accepted.
GUEST_FUNCTION(0xff100, collision_tree_line_check_node) {
    WalkNodeBody(ctx, kLineLocals, LineNodeAnswer, false);
    return Ret(ctx);
}
// Inside instructions of the accept path (the up normal's store and the normalisation); what
// their bytes do there is not known.
GUEST_UNTRANSLATED_ENTRY(0xff372, collision_tree_line_check_node_ff372);
GUEST_UNTRANSLATED_ENTRY(0xff398, collision_tree_line_check_node_ff398);

// this-call (result, owner, end, start, extent (three floats each by value), a word not
// read), ret 48: eax = 0 on a hit, else 1; an empty tree is logged with the owner's path name.
// A zero extent walks the ray in mesh space, any other the swept box in world space. The hit
// time backs off by the image's distance over the move's length (a zero length gives an
// infinite back-off, clamped) and stays within the sign reference and the unit constant; the
// location is start + (end - start) time from the method's own arguments. Locals: the
// world-to-mesh and mesh-to-world matrices (64 bytes each), the mesh-space end and start
// (12 each) and the context (144); esi = this, edi = the result.
GUEST_FUNCTION(0xff3e0, collision_mesh_line_check) {
    constexpr uint32_t kLocals = 64 + 64 + 12 + 12 + kContextBytes;
    CheckMethodEnter(ctx, kLocals, kLineCheckName);
    const uint32_t to_mesh = LocalsOfMethod(ctx), to_world = to_mesh + 64, mesh_end = to_world + 64,
                   mesh_start = mesh_end + 12, context = mesh_start + 12, args = context + kContextBytes + 4;
    const uint32_t owner = Read32(args + 4), end = args + 8, start = args + 20, extent = args + 32;
    ctx->edi = Read32(args);
    if (Read32(ctx->esi + kMeshNodeCount) == 0) {
        LogEmptyTree(ctx, owner, 0xff41d, 0xff42e);
        CheckMethodLeave(ctx, kLocals);
        return Ret(ctx, 48);
    }
    const double zero = F32At(kSignReference);
    if (F32At(extent) == zero && F32At(extent + 4) == zero && F32At(extent + 8) == zero) {
        CallThiscall(ctx, 0xff46a, VirtualTarget(owner, kWorldToMeshSlot), owner, to_mesh);
        CallThiscall(ctx, 0xff47f, VirtualTarget(owner, kMeshToWorldSlot), owner, to_world);
        CallThiscall(ctx, 0xff495, matrix4x4_transform_point, to_mesh, mesh_end, end);
        CallThiscall(ctx, 0xff4a9, matrix4x4_transform_point, to_mesh, mesh_start, start);
        CallThiscall(ctx, 0xff4cb, line_check_context_construct, context, to_world, mesh_start, mesh_end, extent, owner);
        Write32(ctx->edi + kResultTime, kOneWord);
        CallCdecl(ctx, 0xff4e6, collision_tree_ray_check_node, ctx->edi, context, 0u);
    } else {
        CallThiscall(ctx, 0xff50b, VirtualTarget(owner, kMeshToWorldSlot), owner, to_world);
        CallThiscall(ctx, 0xff52d, line_check_context_construct, context, to_world, start, end, extent, owner);
        Write32(ctx->edi + kResultTime, kOneWord);
        CallCdecl(ctx, 0xff548, collision_tree_line_check_node, ctx->edi, context, 0u);
    }
    CheckMethodAnswer(ctx, owner);
    if (ctx->eax == 0) {
        const uint32_t d = context + kContextDelta;
        CallCdecl(ctx, 0xff5a1, math_sqrt, F32Word(Dot(d, d)));
        double time = F32At(ctx->edi + kResultTime) - F32At(kBackOff) / FpuPop(ctx);
        if (time < F32At(kSignReference))
            time = F32At(kSignReference);
        else if (!(time < F32At(kUnitConstant)))
            time = F32At(kUnitConstant);
        StoreF32(ctx->edi + kResultTime, time);
        const double t = F32At(ctx->edi + kResultTime);
        for (uint32_t o = 0; o < 12; o += 4)
            StoreF32(ctx->edi + kResultLocation + o, F32At(start + o) + (F32At(end + o) - F32At(start + o)) * t);
        ctx->eax = 0;
    }
    CheckMethodLeave(ctx, kLocals);
    return Ret(ctx, 48);
}
GUEST_UNTRANSLATED_ENTRY(0xff70e, collision_mesh_line_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xff722, collision_mesh_line_check_unwind_funclet);
