// The ribbon actor actor1960's own source file (assertion text 0x25a858): the element
// constructor that does nothing, the ribbon mesh (one object236 owning a vertex container
// and an index container, a grid of W columns by H rows drawn as strips of column pairs)
// with its build, its ensure and the actor's clean-up that releases it; the two edge
// splines laid into the grid's outer columns; the update that moves the sample ring on and
// rebuilds the ribbon, with its two natives; and the alpha of the grid's vertices with its
// native.
//
// The ring keeps at most 35 samples, each a point pair {P, Q} (P is laid into column 0, Q
// into column W - 1); the sample k steps older than the newest is ring[(head - k + 35) mod 35].
// Values stay at the x87's width (double here) between the f32 stores the routines make.
//
// The image gives no frame handlers here: the clean-up and the update run under host guards
// in the plain form, the alpha native in the script form. Their name funclets append the
// routine's name (and the native's script position) to the error history and rethrow; their
// text rethrows, which nothing reaches, stay untranslated. Return addresses are chosen
// inside each routine.
#include "guest/engine/containers/common_sequences.h"
#include "guest/game/actors/game_actor_classes.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"

GUEST_EXTERN(0x11120, guest_vector_ctor_iterator);
GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x2ede0, box_add_point);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x741c0, actor_release_owned_objects);
GUEST_EXTERN(0xbf180, actor1976_subobject_construct);
GUEST_EXTERN(0xbfa90, sized_container_construct_44x4);
GUEST_EXTERN(0x1014b0, object236_construct);
GUEST_EXTERN(0x13b5b0, ribbon_edge_spline_fill);
GUEST_EXTERN(0x13c360, ribbon_mesh_build);
GUEST_EXTERN(0x13c7f0, ribbon_mesh_ensure);
GUEST_EXTERN(0x13c870, ribbon_update);
GUEST_EXTERN(0x13d0e0, ribbon_set_alpha);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18e9bc, crt_ftol);

namespace guest {
namespace {
constexpr uint32_t kSourceFile = 0x25a858;

// The actor's fields.
constexpr uint32_t kActorFlags = 40, kActorWord100 = 100, kActorLevel = 508, kActorLocation = 620,
                   kActorWords632 = 632, kActorSectionWord = 768, kActorWord772 = 772, kActorMesh = 776,
                   kActorFlags916 = 916;
constexpr uint32_t kColumns = 1080, kRows = 1084, kRing = 1088, kCount = 1928, kHead = 1932, kLength = 1936,
                   kMaxLength = 1940, kRibbonFlags = 1944, kAlphaMode = 1952, kAlphaAmount = 1956;
constexpr uint32_t kRingSize = 35;
constexpr uint8_t kMeshBuilt = 0x1, kStoredAsIs = 0x2;  // ribbon flags
constexpr uint32_t kRebuiltFlag = 0x2, kMeshFlag916 = 0x400;

// A sample {P, Q} and a vertex of the grid.
constexpr uint32_t kSampleBytes = 24, kPointP = 0, kPointQ = 12;
constexpr uint32_t kVertexBytes = 44, kVertexColour = 24, kVertexAlpha = 27, kVertexAlong = 28, kVertexAcross = 32;
constexpr uint32_t kSectionBytes = 20;
constexpr uint32_t kIndexBytes = 2;

// The mesh (object236) and its two containers.
constexpr uint32_t kMeshOuter = 24, kBoxMin = 40, kBoxMax = 52, kBoxValid = 64, kMeshVertices = 84,
                   kMeshIndices = 88, kMeshSections = 92;
constexpr uint32_t kRevision = 40, kVertexKind = 56, kVertexArray = 60, kIndexArray = 44;
constexpr ClassRef kObject236Class{0x448fa4, 0x102100, 0xfcad0, 0, kEngineClassPackage};
constexpr ClassRef kObject72IClass{0x448c48, 0xe91f0, 0xe6740, 0, kEngineClassPackage};
constexpr ClassRef kObject56DClass{0x448c4c, 0xe8da0, 0xe5dd0, 0, kEngineClassPackage};
constexpr uint32_t kMeshNameText = 0x25a910, kVerticesNameText = 0x25a8f4, kIndicesNameText = 0x25a8d8;
constexpr uint32_t kNameFindOrAdd = 1;
constexpr uint32_t kAllocateFlags = 0x04000000;
constexpr uint32_t kSectionKind = 1, kSectionFormat = 0x420100;
constexpr uint32_t kVertexKindValue = 6;
constexpr uint32_t kErrorDeviceGlobal = 0x296194, kLogDeviceGlobal = 0x296190;

// The clean-up's virtual calls: the render object's release of a container, and the
// objects' own destruction (argument 1).
constexpr uint32_t kRenderReleaseSlot = 388 / 4, kDestroySlot = 12 / 4;

// Game data of the spline and the update.
constexpr uint32_t kSplineThree = 0x22f338, kSplineSixth = 0x25a890, kSplineHalf = 0x22f334, kSplineFour = 0x23e1a0;
constexpr uint32_t kRowRounding = 0x2311c8;  // f64, added before a row count is rounded
constexpr uint32_t kEdgeMeanFactor = 0x22f334, kCutOne = 0x22f1d4;
constexpr uint32_t kTooManySamplesFormat = 0x25a898;
constexpr uint32_t kEventNameGlobal = 0x449b00;
constexpr uint32_t kEventSlot = 4;
constexpr uint32_t kReturnsThis = 0x13b430;
constexpr uint32_t kOneWord = 0x3F800000;  // 1.0, stored as an immediate

// Game data of the alpha.
constexpr uint32_t kAlphaScale = 0x23db40;   // f32
constexpr uint32_t kCornerOffset = 0x2311c8;  // f64
constexpr uint32_t kCornerLimit = 0x2311d0;   // f64
constexpr uint32_t kFarFactor = 0x22a038;     // f32
constexpr uint32_t kUnknownModeFormat = 0x25a958;

uint32_t Vertices(uint32_t actor) { return Read32(Read32(Read32(actor + kActorMesh) + kMeshVertices) + kVertexArray); }
uint32_t Vertex(uint32_t vertices, uint32_t row, uint32_t column, uint32_t columns) {
    return vertices + kVertexBytes * (row * columns + column);
}
uint32_t RingEntry(uint32_t actor, uint32_t index) { return actor + kRing + kSampleBytes * index; }
// ring[(head - k + 35) mod 35], the remainder signed as the guest's.
uint32_t RingIndex(uint32_t head, uint32_t k) {
    return static_cast<uint32_t>(S32(head - k + kRingSize) % S32(kRingSize));
}
double Float(uint32_t a) { return ReadF32(a); }
// The square root of the f32 sum through the engine's root; the root as the x87 leaves it.
double Root(GuestContext* ctx, double sum, uint32_t return_address) {
    CallCdecl(ctx, return_address, math_sqrt, F32Word(sum));
    return FpuPop(ctx);
}
double Square(double v) { return v * v; }
// |u - v| of two f32 x3 points.
double Distance(GuestContext* ctx, uint32_t u, uint32_t v, uint32_t return_address) {
    const double sum =
        Square(Float(u) - Float(v)) + Square(Float(u + 4) - Float(v + 4)) + Square(Float(u + 8) - Float(v + 8));
    return Root(ctx, sum, return_address);
}
}  // namespace
}  // namespace guest

// this-call, no arguments, plain ret: eax = the object. The element constructor that leaves
// each element as it is (the arrays of other files pass it too).
GUEST_FUNCTION(0x13b430, thiscall_return_this) {
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

namespace guest {
namespace {
// The container in the mesh's field, when there is one: handed to the render object of the
// level's engine (when it has one), then destroyed; the field is read again after the hand-over.
void ReleaseContainer(GuestContext* ctx, uint32_t actor, uint32_t field, uint32_t release_return,
                      uint32_t destroy_return) {
    if (Read32(field) == 0) return;
    const uint32_t render = Read32(Read32(Read32(actor + kActorLevel) + 56) + 76);
    if (render != 0)
        CallThiscall(ctx, release_return, VirtualTarget(render, kRenderReleaseSlot), render, Read32(field), 0u, 0u);
    const uint32_t container = Read32(field);
    CallThiscall(ctx, destroy_return, VirtualTarget(container, kDestroySlot), container, 1u);
}
}  // namespace
}  // namespace guest

// this-call, plain ret: the mesh's containers are handed to the render object (when the
// level's engine has one) and destroyed, then the mesh itself; the actor base clean-up runs
// in every case. A mesh whose outer is not the actor is reported (line 94) and released all
// the same.
GUEST_FUNCTION(0x13b440, ribbon_actor_cleanup) {
    HostGuardEnter(ctx, 0x25a80c);
    const uint32_t actor = ctx->ecx, mesh = Read32(actor + kActorMesh);
    if (mesh != 0) {
        if (Read32(mesh + kMeshOuter) != actor)
            CallCdecl(ctx, 0x13b46f, guest_assert_fail, 0x25a838u, kSourceFile, 94u);
        ReleaseContainer(ctx, actor, mesh + kMeshVertices, 0x13b492, 0x13b49c);
        ReleaseContainer(ctx, actor, mesh + kMeshIndices, 0x13b4c2, 0x13b4cc);
        Write32(mesh + kMeshVertices, 0);
        Write32(mesh + kMeshIndices, 0);
        CallThiscall(ctx, 0x13b4e6, VirtualTarget(mesh, kDestroySlot), mesh, 1u);
        Write32(actor + kActorMesh, 0);
    }
    CallThiscall(ctx, 0x13b4f6, actor_release_owned_objects, actor);
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x13b548, ribbon_actor_cleanup_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13b55c, ribbon_actor_cleanup_unwind_funclet, 0x25a80c);

// Native, no parameters, no result: the ring emptied (a head above 0 back to 0); the mesh
// keeps its vertices.
GUEST_FUNCTION(0x13b580, ribbon_native_reset) {
    const uint32_t actor = ctx->ecx;
    ScriptNativeEndParameters(Arg(ctx, 0));
    Write32(actor + kCount, 0);
    if (S32(Read32(actor + kHead)) > 0) Write32(actor + kHead, 0);
    return Ret(ctx, 8);
}

// this-call (A, B, i32 n), ret 12: a cubic spline through the Q points B[0..n+1].Q written
// into the rows of column W - 1, then one through the P points into column 0. Segment i
// (1..n-1) takes the control points B[i-1..i+2] and round(KR + (H - 1) (A[i+1] - A[i]))
// rows (f32, rounded in the x87's current mode) at t = j / count; in the last column a
// segment running past row H is cut so that it ends there, in the first it is not. The
// last four rows of both columns then repeat row H - 5.
//
// Rows outside 0..H-1 are never touched (the guest tests only the upper bound: a row count
// that falls moves the rows below 0), no column is written when W is below 1 (column W - 1
// would lie before the array), and the copies of the last rows are left out when H is below
// 5 (they would read row H - 5 before the column). A segment stops at the first row past
// the grid: the rows after it lie past it too.
namespace guest {
namespace {
struct EdgeColumn {
    uint32_t column, point;
    bool cut;  // a segment that runs past the last row is cut to end there
};
void FillEdgeColumn(GuestContext* ctx, uint32_t a, uint32_t b, uint32_t n, uint32_t rows, uint32_t columns,
                    uint32_t vertices, const EdgeColumn& edge) {
    const double k3 = Float(kSplineThree), k6 = Float(kSplineSixth), k2 = Float(kSplineHalf), k4 = Float(kSplineFour);
    const double rounding = ReadF64(kRowRounding);
    uint32_t r = 0;
    for (uint32_t i = 1; S32(i) < S32(n); ++i) {
        // tree-check f32-rounding-unstored: cnt(i) is the f32 value KR + (H - 1) x (A[i+1] - A[i]), the sum rounded to f32
        const float share = static_cast<float>(rounding + S32(rows - 1) * (Float(a + 4 * (i + 1)) - Float(a + 4 * i)));
        uint32_t count = FpuToInt32(ctx, share);
        if (edge.cut && S32(r + count) > S32(rows)) count = rows - r + 1;
        float c3[3], c2[3], c1[3], c0[3];
        for (uint32_t axis = 0; axis < 3; ++axis) {
            const uint32_t at = edge.point + 4 * axis;
            const double p0 = Float(b + kSampleBytes * (i - 1) + at), p1 = Float(b + kSampleBytes * i + at),
                         p2 = Float(b + kSampleBytes * (i + 1) + at), p3 = Float(b + kSampleBytes * (i + 2) + at);
            // tree-check f32-rounding-unstored: each coefficient is rounded to f32 when it is computed
            c3[axis] = static_cast<float>(k6 * (p3 + (k3 * (p1 - p2) - p0)));
            // tree-check f32-rounding-unstored: each coefficient is rounded to f32 when it is computed
            c2[axis] = static_cast<float>(k2 * ((p0 - (p1 + p1)) + p2));
            // tree-check f32-rounding-unstored: each coefficient is rounded to f32 when it is computed
            c1[axis] = static_cast<float>(k2 * (p2 - p0));
            // tree-check f32-rounding-unstored: each coefficient is rounded to f32 when it is computed
            c0[axis] = static_cast<float>(k6 * ((k4 * p1 + p2) + p0));
        }
        for (uint32_t j = 0; S32(j) < S32(count); ++j) {
            const uint32_t row = r + j;
            if (S32(row) >= S32(rows)) break;
            if (S32(row) >= 0) {
                const double t = static_cast<double>(S32(j)) / S32(count);
                const uint32_t v = Vertex(vertices, row, edge.column, columns);
                for (uint32_t axis = 0; axis < 3; ++axis) {
                    const double point = ((c3[axis] * t + c2[axis]) * t + c1[axis]) * t + c0[axis];
                    WriteF32(v + 4 * axis, static_cast<float>(point));
                }
            }
            YieldCheck(ctx);
        }
        r += count;
        YieldCheck(ctx);
    }
}
// Rows H - 4 .. H - 1 of the column take the position of row H - 5.
void RepeatRowBeforeLastFour(uint32_t rows, uint32_t columns, uint32_t vertices, uint32_t column) {
    if (S32(rows) < 5) return;
    const uint32_t from = Vertex(vertices, rows - 5, column, columns);
    for (uint32_t row = rows - 4; row != rows; ++row) CopyWords(Vertex(vertices, row, column, columns), from, 3);
}
}  // namespace

static void ribbon_edge_spline_fill_body(GuestContext* ctx) {
    const uint32_t actor = ctx->ecx, a = Arg(ctx, 0), b = Arg(ctx, 1), n = Arg(ctx, 2);
    if (S32(n) > S32(Read32(actor + kCount)))
        CallCdecl(ctx, 0x13b5d8, output_device_logf, Read32(kErrorDeviceGlobal), kTooManySamplesFormat);
    const uint32_t columns = Read32(actor + kColumns), rows = Read32(actor + kRows), vertices = Vertices(actor);
    if (S32(columns) >= 1) {
        FillEdgeColumn(ctx, a, b, n, rows, columns, vertices, {columns - 1, kPointQ, true});
        RepeatRowBeforeLastFour(rows, columns, vertices, columns - 1);
        FillEdgeColumn(ctx, a, b, n, rows, columns, vertices, {0, kPointP, false});
        RepeatRowBeforeLastFour(rows, columns, vertices, 0);
    }
    return Ret(ctx, 12);
}
}  // namespace guest

GUEST_FUNCTION(0x13b5b0, ribbon_edge_spline_fill) { ribbon_edge_spline_fill_body(ctx); }
// Three bytes before the routine, continuing into it: the same arguments.
GUEST_ENTRY(0x13b5ad, ribbon_edge_spline_fill_13b5ad) { ribbon_edge_spline_fill_body(ctx); }

// this-call (i32 rows H, i32 columns W), ret 8: eax = a new object236 of the actor with its
// vertex container (W H vertices at the origin, opaque white, with the along- and across-
// coordinates r / (H - 1) and c / (W - 1)), its index container (a strip down the rows for
// each pair of neighbouring columns, the strips one after another) and one section.
//
// object_allocate gives no object only after reporting a class clash; the builder writes
// through the result at once, so a null one stops the program here.
namespace guest {
namespace {
constexpr uint32_t kBuildRoutine = 0x13c360;
struct MeshPart {
    uint32_t name_text;
    ClassRef cls;
    GuestFunction construct;
    uint32_t returns[5];  // the name, the registration, the link, the allocation, the constructor
    const char* missing;
};
constexpr MeshPart kMeshPart{kMeshNameText, kObject236Class, object236_construct,
                             {0x13c380, 0x13c39c, 0x13c3a7, 0x13c3cf, 0x13c3e2},
                             "object_allocate gave no ribbon mesh (object236) for ribbon_mesh_build"};
constexpr MeshPart kVerticesPart{kVerticesNameText, kObject72IClass, sized_container_construct_44x4,
                                 {0x13c3fb, 0x13c416, 0x13c421, 0x13c449, 0x13c45c},
                                 "object_allocate gave no vertex container (object72_i) for ribbon_mesh_build"};
constexpr MeshPart kIndicesPart{kIndicesNameText, kObject56DClass, actor1976_subobject_construct,
                                {0x13c47a, 0x13c495, 0x13c4a0, 0x13c4c8, 0x13c4db},
                                "object_allocate gave no index container (object56_d) for ribbon_mesh_build"};
// The name (into the slot at `name`), the class, the object of that class and name within
// `outer`, constructed.
uint32_t AllocateMeshPart(GuestContext* ctx, const MeshPart& part, uint32_t outer, uint32_t name) {
    CallThiscall(ctx, part.returns[0], name_find_or_add, name, part.name_text, kNameFindOrAdd);
    ClassGetInline(ctx, part.cls, part.returns[1], part.returns[2]);
    const uint32_t cls = ctx->eax;
    CallCdecl(ctx, part.returns[3], object_allocate, cls, outer, Read32(name), kAllocateFlags, 0u,
              Read32(kErrorDeviceGlobal), 0u);
    const uint32_t object = ctx->eax;
    if (object == 0) FailGuestState(ctx, kBuildRoutine, part.missing);
    CallThiscall(ctx, part.returns[4], part.construct, object);
    return object;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x13c360, ribbon_mesh_build) {
    const uint32_t actor = ctx->ecx, rows = Arg(ctx, 0), columns = Arg(ctx, 1);
    ctx->esp -= 12;  // the three name slots
    const uint32_t names = ctx->esp;
    const uint32_t mesh = AllocateMeshPart(ctx, kMeshPart, actor, names);
    const uint32_t vc = AllocateMeshPart(ctx, kVerticesPart, mesh, names + 4);
    Write32(mesh + kMeshVertices, vc);
    Write8(vc + kVertexKind, kVertexKindValue);
    const uint32_t ic = AllocateMeshPart(ctx, kIndicesPart, mesh, names + 8);
    Write32(mesh + kMeshIndices, ic);

    const uint32_t index_count = 2 * rows * (columns - 1);
    DynArrayGrowIndex(ctx, vc + kVertexArray, columns * rows, kVertexBytes, 0x13c51f, dyn_array_realloc);
    DynArrayGrowIndex(ctx, ic + kIndexArray, index_count, kIndexBytes, 0x13c566, dyn_array_realloc);
    DynArrayGrowIndex(ctx, mesh + kMeshSections, 1, kSectionBytes, 0x13c5a2, dyn_array_realloc);

    const uint32_t section = Read32(mesh + kMeshSections);
    Write32(section, kSectionKind);
    Write32(section + 4, Read32(actor + kActorSectionWord));
    Write32(section + 8, kSectionFormat);
    Write16(section + 12, 0);
    Write16(section + 14, index_count - 2);
    Write16(section + 16, 0);
    Write16(section + 18, columns * rows - 1);

    const uint32_t vertices = Read32(vc + kVertexArray);
    for (uint32_t r = 0; S32(r) < S32(rows); ++r) {
        for (uint32_t c = 0; S32(c) < S32(columns); ++c) {
            const uint32_t v = Vertex(vertices, r, c, columns);
            Write32(v, 0);
            Write32(v + 4, 0);
            Write32(v + 8, 0);
            Write32(v + kVertexColour, 0xFFFFFFFF);
            WriteF32(v + kVertexAlong, static_cast<float>(static_cast<double>(S32(r)) / S32(rows - 1)));
            WriteF32(v + kVertexAcross, static_cast<float>(static_cast<double>(S32(c)) / S32(columns - 1)));
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    const uint32_t indices = Read32(ic + kIndexArray);
    uint32_t k = 0;
    for (uint32_t c = 0; S32(c) < S32(columns - 1); ++c) {
        for (uint32_t r = 0; S32(r) < S32(rows); ++r) {
            Write16(indices + kIndexBytes * k, r * columns + c);
            Write16(indices + kIndexBytes * (k + 1), r * columns + c + 1);
            k += 2;
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    Write32(vc + kRevision, 1);
    Write32(ic + kRevision, 1);
    ctx->esp += 12;
    ctx->eax = mesh;
    return Ret(ctx, 8);
}

// this-call, plain ret: a mesh is built (with the actor's H and W) when there is none or
// ribbon flag bit 0 is clear; a mesh that exists with the bit clear is replaced without
// being released.
GUEST_FUNCTION(0x13c7f0, ribbon_mesh_ensure) {
    const uint32_t actor = ctx->ecx;
    if (Read32(actor + kActorMesh) != 0 && (Read8(actor + kRibbonFlags) & kMeshBuilt) != 0) return Ret(ctx);
    Write32(actor + kActorWord772, 0);
    CallThiscall(ctx, 0x13c822, ribbon_mesh_build, actor, Read32(actor + kRows), Read32(actor + kColumns));
    Write32(actor + kActorMesh, ctx->eax);
    Write32(actor + kActorWord100, 0);
    for (uint32_t i = 0; i < 12; i += 4) Write32(actor + kActorWords632 + i, 0);
    Write32(actor + kActorFlags916, Read32(actor + kActorFlags916) | kMeshFlag916);
    Write8(actor + kRibbonFlags, Read8(actor + kRibbonFlags) | kMeshBuilt);
    return Ret(ctx);
}

// this-call (i32 action), ret 4. Action 1 opens a new head slot (the count grows up to 35);
// actions 1 and 2 send the script the event of the name in 0x449b00 with the head index. From
// three samples on, the ribbon is rebuilt: the samples newest first (made relative to the
// actor unless ribbon flag bit 1 is set), cut where their length reaches the maximum (the
// last kept sample pulled in to it, in the ring too), the rows shared out by the length
// along the Q edge, the two edges laid, and the mesh's box recomputed.
//
// Its frame below the host guard: the event's parameter block, T (38 f32) and S (38
// samples: S[1..count] newest first, S[0] and S[count+1], S[count+2] the spline's end points).
// A count above the ring's 35, which no routine of the ribbon stores, is taken as 35 here:
// S has room for 35 samples and their three end points.
namespace guest {
namespace {
constexpr uint32_t kEntries = 38;
constexpr uint32_t kBlock = 0, kT = 4, kS = kT + 4 * kEntries, kUpdateLocals = kS + kSampleBytes * kEntries;

uint32_t Sample(uint32_t s, uint32_t k) { return s + kSampleBytes * k; }
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x13c870, ribbon_update) {
    const uint32_t actor = ctx->ecx, action = Arg(ctx, 0);
    HostGuardEnter(ctx, 0x25a928);
    ctx->esp -= kUpdateLocals;
    const uint32_t block = ctx->esp + kBlock, t = ctx->esp + kT, s = ctx->esp + kS;
    CallThiscall(ctx, 0x13c87e, ribbon_mesh_ensure, actor);
    if (action == 1) {
        Write32(actor + kHead, static_cast<uint32_t>(S32(Read32(actor + kHead) + 1) % S32(kRingSize)));
        if (S32(Read32(actor + kCount)) < S32(kRingSize)) Write32(actor + kCount, Read32(actor + kCount) + 1);
    }
    if (action == 1 || action == 2) {
        CallThiscall(ctx, 0x13c8d0, object_find_function_checked, actor, Read32(kEventNameGlobal), 0u);
        const uint32_t function = ctx->eax;
        Write32(block, Read32(actor + kHead));
        CallThiscall(ctx, 0x13c8e4, VirtualTarget(actor, kEventSlot), actor, function, block, 0u);
    }
    uint32_t count = Read32(actor + kCount);
    if (S32(count) < 3) {
        ctx->esp += kUpdateLocals;
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    if (count > kRingSize) count = kRingSize;
    const uint32_t mesh = Read32(actor + kActorMesh);
    Write32(Read32(mesh + kMeshSections) + 4, Read32(actor + kActorSectionWord));
    const uint32_t vc = Read32(mesh + kMeshVertices);
    Write32(vc + kRevision, Read32(vc + kRevision) + 1);
    CallStdcall(ctx, 0x13c94a, guest_vector_ctor_iterator, s, kSampleBytes, kEntries, kReturnsThis);
    Write32(actor + kActorFlags, Read32(actor + kActorFlags) & ~kRebuiltFlag);

    // The samples newest first, relative to the actor unless they are stored so.
    for (uint32_t k = 0; S32(k) < S32(count); ++k) {
        const uint32_t to = Sample(s, k + 1);
        CopyWords(to, RingEntry(actor, RingIndex(Read32(actor + kHead), k)), 6);
        if ((Read8(actor + kRibbonFlags) & kStoredAsIs) == 0) {
            for (uint32_t i = 0; i < 24; i += 4)
                WriteF32(to + i, static_cast<float>(Float(to + i) - Float(actor + kActorLocation + i % 12)));
        }
        YieldCheck(ctx);
    }

    // The length, and the cut where it reaches the maximum (a maximum that is not a number
    // never cuts).
    const double edge_mean = Float(kEdgeMeanFactor);
    double length = 0;
    for (uint32_t k = 0; S32(k) < S32(count - 1); ++k) {
        const uint32_t near = Sample(s, k + 1), far = Sample(s, k + 2);
        const double q = Distance(ctx, far + kPointQ, near + kPointQ, 0x13cab0);
        const double p = Distance(ctx, far + kPointP, near + kPointP, 0x13cb20);
        const double d = edge_mean * (q + p);
        length += d;
        const double most = Float(actor + kMaxLength);
        if (length >= most) {
            count = k + 2;
            Write32(actor + kCount, count);
            const double f = Float(kCutOne) - (length - most) / d;
            for (uint32_t i = 0; i < 24; i += 4)
                WriteF32(far + i, static_cast<float>(Float(near + i) + (Float(far + i) - Float(near + i)) * f));
            const uint32_t entry = RingEntry(actor, RingIndex(Read32(actor + kHead), k + 1));
            if ((Read8(actor + kRibbonFlags) & kStoredAsIs) == 0) {
                for (uint32_t i = 0; i < 24; i += 4)
                    WriteF32(entry + i, static_cast<float>(Float(far + i) + Float(actor + kActorLocation + i % 12)));
            } else {
                CopyWords(entry, far, 6);
            }
            break;
        }
        YieldCheck(ctx);
    }
    WriteF32(actor + kLength, static_cast<float>(length));

    // T: 0, 0, the normalised length along the Q edge, then 1.0 up to the last entry.
    Write32(t, 0);
    Write32(t + 4, 0);
    for (uint32_t i = 2; S32(i) < S32(count); ++i) {
        const double q = Distance(ctx, Sample(s, i) + kPointQ, Sample(s, i - 1) + kPointQ, 0x13cd40);
        WriteF32(t + 4 * i, static_cast<float>(Float(t + 4 * (i - 1)) + q / length));
        YieldCheck(ctx);
    }
    for (uint32_t i = count; S32(i) < S32(kEntries); ++i) {
        Write32(t + 4 * i, kOneWord);
        YieldCheck(ctx);
    }

    // The end points: the newest mirrored through the second, the oldest twice more.
    for (uint32_t i = 0; i < 24; i += 4) {
        const double newest = Float(Sample(s, 1) + i);
        WriteF32(s + i, static_cast<float>(newest + (newest - Float(Sample(s, 2) + i))));
    }
    CopyWords(Sample(s, count + 1), Sample(s, count), 6);
    CopyWords(Sample(s, count + 2), Sample(s, count), 6);
    CallThiscall(ctx, 0x13cf0a, ribbon_edge_spline_fill, actor, t, s, count);

    // The box from the first vertex, widened by every vertex. A mesh of no vertex keeps its
    // box: the first vertex would be read from an array that has none (its data may be 0).
    if (S32(Read32(vc + kVertexArray + 4)) > 0) {
        const uint32_t first = Read32(vc + kVertexArray);
        CopyWords(mesh + kBoxMin, first, 3);
        CopyWords(mesh + kBoxMax, first, 3);
        Write8(mesh + kBoxValid, 1);
    }
    for (uint32_t l = 0; S32(l) < S32(Read32(vc + kVertexArray + 4)); ++l) {
        CallThiscall(ctx, 0x13d00c, box_add_point, mesh + kBoxMin, Read32(vc + kVertexArray) + kVertexBytes * l);
        YieldCheck(ctx);
    }
    ctx->esp += kUpdateLocals;
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x13d044, ribbon_update_rethrow_funclet);
GUEST_UNWIND_FUNCLET(0x13d058, ribbon_update_unwind_funclet, 0x25a928);

// Native (i32 action), result 1: the update.
GUEST_FUNCTION(0x13d090, ribbon_native_update) {
    const RecordNative n = NativeEnter(ctx, 0x13d090, 4);
    const uint32_t action = NativeOnlyParam(ctx, n);
    CallThiscall(ctx, n.At(1), ribbon_update, n.object, action);
    Write32(n.result, 1);
    NativeLeave(ctx, n);
}

// this-call (u8 mode in a 32-bit slot, f32 amount), ret 8: the alpha byte of every vertex,
// columns outer (W read again after each) and rows inner (H likewise): mode 0 opaque, mode 1
// trunc(KA amount), mode 2 trunc(KA (amount g)) with g from the vertex's distance from the
// corner of row 0 and column 0 in grid steps; other modes log a line per vertex and change
// none. The truncated value's low 8 bits become the alpha; the colour bytes stay. The mode
// and the amount are kept, and the vertices' revision counts up.
GUEST_FUNCTION(0x13d0e0, ribbon_set_alpha) {
    const uint32_t actor = ctx->ecx, mode = Lo8(Arg(ctx, 0)), amount = Arg(ctx, 1);
    const double amount_value = Float(ctx->esp + 8);
    CallThiscall(ctx, 0x13d0ef, ribbon_mesh_ensure, actor);
    Write32(actor + kAlphaAmount, amount);
    Write8(actor + kAlphaMode, mode);
    for (uint32_t i = 0; S32(i) < S32(Read32(actor + kColumns)); ++i) {
        for (uint32_t j = 0; S32(j) < S32(Read32(actor + kRows)); ++j) {
            const uint32_t v = Vertex(Vertices(actor), j, i, Read32(actor + kColumns));
            if (mode == 0) {
                Write8(v + kVertexAlpha, 255);
            } else if (mode == 1 || mode == 2) {
                double scaled = 0;
                if (mode == 1) {
                    scaled = Float(kAlphaScale) * amount_value;
                } else {
                    const double offset = ReadF64(kCornerOffset);
                    const double root = Root(ctx, offset * S32(i * i + j * j), 0x13d19b);
                    const double s = root - offset;
                    const double g = s < ReadF64(kCornerLimit) ? s + s : Float(kFarFactor);
                    scaled = Float(kAlphaScale) * (amount_value * g);
                }
                Write8(v + kVertexAlpha, 0);
                FpuPush(ctx, scaled);
                Call(ctx, mode == 1 ? 0x13d16a : 0x13d1d0, crt_ftol);
                Write32(v + kVertexColour, Read32(v + kVertexColour) | Shl<uint32_t>(ctx->eax, 24));
            } else {
                CallCdecl(ctx, 0x13d1f4, output_device_logf, Read32(kLogDeviceGlobal), kUnknownModeFormat);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    const uint32_t vc = Read32(Read32(actor + kActorMesh) + kMeshVertices);
    Write32(vc + kRevision, Read32(vc + kRevision) + 1);
    return Ret(ctx, 8);
}

// Native (u8 mode, f32 amount), no result: the alpha.
GUEST_FUNCTION(0x13d230, ribbon_native_set_alpha) {
    const RecordNative n = NativeEnter(ctx, 0x13d230, 8, NativeGuard::kScript, 0x25a998);
    NativePlainParams(ctx, n, 2);
    CallThiscall(ctx, n.At(2), ribbon_set_alpha, n.object, Read32(n.locals), Read32(n.locals + 4));
    NativeLeave(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0x13d2c6, ribbon_native_set_alpha_rethrow_funclet);
// The native's script frame is its first stack argument, at ebp+8.
GUEST_FUNCTION(0x13d2da, ribbon_native_set_alpha_unwind_funclet) {
    GuardUnwindScriptFunclet<0x13d2da, 0x25a998, 8>(ctx, object_full_name, error_history_append_unwind, guest_cxx_throw);
}
