// The level-geometry model (the 1,968-byte class): its registration, construction, reset
// and destruction, the array routines of its element records (serialisers, destructors,
// the recorded emptying of a node array), its upkeep (trimming, post-load node lists,
// bounds), the plane-projected coordinate frame, the polygon-list notify and the surface
// light visibility bits.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). The array destructors' frame handler is not
// known either (0). Return addresses are chosen inside each routine.
#include "guest/engine/level_geometry/model_arrays.h"
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/containers/record_array_removal.h"
#include "guest/engine/serialisation/record_array_serialiser.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x2e7e0, vector3_length_normalize);
GUEST_EXTERN(0x2f0e0, box_from_points);
GUEST_EXTERN(0x2f2d0, sphere_from_points);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x38e70, object_post_load_base);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x59010, dyn_array_destroy_elem4_d_59010);
GUEST_EXTERN(0x5f6c0, object84_c_destroy);
GUEST_EXTERN(0x610a0, object84_c_construct);
GUEST_EXTERN(0x65690, dyn_array_destroy_elem28_65690);
GUEST_EXTERN(0x6dab0, dyn_array_destroy_elem24_6dab0);
GUEST_EXTERN(0x743a0, elem88_array_destroy);
GUEST_EXTERN(0x8f900, archive_compact_index_pair);
GUEST_EXTERN(0x8fd50, elem64_destroy);
GUEST_EXTERN(0x8fda0, elem64_array_remove);
GUEST_EXTERN(0x93de0, object56_b_construct);
GUEST_EXTERN(0xb07d0, elem20_serialize);
GUEST_EXTERN(0xb0880, elem40_serialize);
GUEST_EXTERN(0xb0a00, elem32_serialize);
GUEST_EXTERN(0xb0c80, bsp_node_serialize);
GUEST_EXTERN(0xb0e40, elem16_serialize);
GUEST_EXTERN(0xb0410, coords_frame_project_to_plane);
GUEST_EXTERN(0xb15a0, surface_light_grid_compute);
GUEST_EXTERN(0xb1710, dyn_array_destroy_elem32_b1710);
GUEST_EXTERN(0xb1890, bsp_assign_surface_light_records);
GUEST_EXTERN(0xb24c0, dyn_array_destroy_elem72);
GUEST_EXTERN(0xb2570, dyn_array_destroy_elem8_b_b2570);
GUEST_EXTERN(0xb2620, dyn_array_destroy_elem40_b2620);
GUEST_EXTERN(0xb26d0, dyn_array_destroy_elem20_b26d0);
GUEST_EXTERN(0xb2780, dyn_array_destroy_elem4_d_b2780);
GUEST_EXTERN(0xb2830, dyn_array_destroy_elem16_b2830);
GUEST_EXTERN(0xb28e0, elem52_destroy);
GUEST_EXTERN(0xb2af0, bsp_surface_build_light_bits);
GUEST_EXTERN(0xb3f40, dyn_array_elem52_remove);
GUEST_EXTERN(0xb4470, dyn_array_elem52_destroy);
GUEST_EXTERN(0xb46d0, dyn_array_elem64_destroy);
GUEST_EXTERN(0xb4ab0, object1968_reset);
GUEST_EXTERN(0xb51b0, object1968_destroy);

namespace guest {
namespace {
constexpr uint32_t kChangeRecorder = 0x2c2f04, kRecorderSlot = 1;
constexpr uint32_t kStatusObject = 0x2c2efc, kStatusProgressSlot = 4, kProgressFormat = 0x24d710;
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kArrayFile = 0x2298e0, kExprIndexNegative = 0x2298d4, kExprIndexAboveCount = 0x2298c4,
                   kExprRangeAboveCount = 0x2298ac;
constexpr uint32_t kModelFile = 0x24d660, kExprSurfaceHasRecord = 0x24d6d0;
constexpr uint32_t kModelVtable = 0x24da40;
constexpr uint32_t kModelBytes = 1968;

// Constants of the image that the vector and light routines read.
constexpr uint32_t kReciprocalNumerator = 0x22f1d4;  // K
constexpr uint32_t kSampleLift = 0x23e1a0;           // E, samples off the plane along its normal
constexpr uint32_t kInsetFactor = 0x247544;          // H
constexpr uint32_t kInsetCorrection = 0x2311c8;      // C (f64)
constexpr uint32_t kOriginMargin = 0x24d548;         // C1 (f64)
constexpr uint32_t kExtentMargin = 0x24d550;         // C2 (f64)
constexpr uint32_t kCountBias = 0x297a4c;            // F

// Element serialisers handed to the change recorder, and its no-op element destructor.
constexpr uint32_t kElem72Forward = 0x8f990, kElem8Forward = 0x8fbc0, kElem12Serialize = 0x8fbd0,
                   kElem64Forward = 0x8f8f0, kElem64DestroyForward = 0x8fe40, kNoopFunction = 0x4b140;

// Fields of the model.
constexpr uint32_t kPolygonList = 84, kNodes = 88, kVertices = 104, kVectors = 120, kPoints = 136, kSurfaces = 152,
                   kItems180 = 180, kLightRecords = 240, kBits = 252, kBoxes = 264, kItems276 = 276, kItems288 = 288,
                   kLightList = 300, kTreeFlag = 312, kWord324 = 324, kZoneCount = 328, kZones = 332,
                   kWord1892 = 1892, kWord1936 = 1936, kLastReference = 1964;
constexpr uint32_t kOwner = 12, kBoxField = 40, kSphereField = 68, kPolygonArray = 40, kOuter = 24;
constexpr uint32_t kNodeBytes = 72, kSurfaceBytes = 64, kLightRecordBytes = 40, kPolygonBytes = 912,
                   kElem88Bytes = 88, kElem52Bytes = 52;

// Record fields.
constexpr uint32_t kNodeFirstVertex = 24, kNodeSurface = 28, kNodeChildA = 36, kNodeChildB = 40,
                   kNodeChildC = 44, kNodeVertexCount = 58;
constexpr uint32_t kChildLinks[] = {kNodeChildB, kNodeChildA, kNodeChildC};  // the order of the walk
constexpr uint32_t kClearedPointArrays[] = {kVectors, kPoints};
constexpr uint32_t kSurfaceFlags = 4, kSurfaceBase = 8, kSurfaceNormal = 12, kSurfaceAxisU = 16,
                   kSurfaceAxisV = 20, kSurfaceRecord = 24, kSurfaceNodeList = 52, kSurfaceElem88 = 40;
constexpr uint32_t kNoLightRecordFlags = 0x400091, kBigCellFlag = 0x8000, kSmallCellFlag = 0x800000,
                   kInsetFlag = 0x80000;
constexpr uint32_t kRecordBits = 0, kRecordLights = 4, kRecordOriginU = 8, kRecordOriginV = 12, kRecordZero = 16,
                   kRecordCellU = 20, kRecordCellV = 24, kRecordCountU = 28, kRecordCountV = 32;
constexpr uint32_t kLightLocation = 620, kLightRadiusKind = 1001, kLightRadiusSlot = 28;
constexpr uint8_t kNoRadiusLimit = 19;
constexpr uint32_t kPolygonPoints = 48, kPolygonPointCount = 832;
constexpr uint32_t kPolygonListNotifySlot = 7;
constexpr int32_t kMaxSamples = 256;
constexpr uint32_t kStackLimit = 8, kGuardPage = 0x1000;
constexpr uint32_t kAssignLevelBytes = 64;  // the saved registers, the guard and the next call's words

constexpr ClassRef kObject1968Class{0x448ba0, 0xb59f0, 0xb1330, 0, 0x230498};
constexpr ClassRef kObject84CClass{0x448c20, 0xe4280, 0xe2d70, 0, 0x230498};
constexpr ClassRef kObject56BClass{0x44882c, 0x94330, 0x93c10, 0, 0x230498};
constexpr ClassRow kObject1968Row{kObject1968Class, kObject84CClass, kRootClass, kModelBytes, 0, 0x24db0a, 0xb59e0,
                                  kNoStaticConstructor, 0, kModelFile, 298};

// Tells the change recorder, when one is set, that `count` elements from `first` go.
void RecordRemoval(GuestContext* ctx, uint32_t ret, uint32_t array, uint32_t first, uint32_t count,
                   uint32_t element_size, uint32_t serializer, uint32_t destructor) {
    const uint32_t recorder = Read32(kChangeRecorder);
    if (recorder == 0) return;
    CallThiscall(ctx, ret, VirtualTarget(recorder, kRecorderSlot), recorder, Read32(array + kOwner), array, first,
                 count, 0xFFFFFFFFu, element_size, serializer, destructor);
}

// count = 0, max = capacity, storage resized.
void EmptyTo(GuestContext* ctx, uint32_t ret, uint32_t array, uint32_t capacity, uint32_t element_size) {
    Write32(array + 4, 0);
    Write32(array + 8, capacity);
    CallThiscall(ctx, ret, dyn_array_realloc, array, element_size);
}

// max = count and storage resized, when they differ.
void Trim(GuestContext* ctx, uint32_t ret, uint32_t array, uint32_t element_size) {
    if (Read32(array + 4) == Read32(array + 8)) return;
    Write32(array + 8, Read32(array + 4));
    CallThiscall(ctx, ret, dyn_array_realloc, array, element_size);
}

// The data and count of an array, for reading.
uint32_t Data(uint32_t array) { return Read32(array); }
int32_t Count(uint32_t array) { return S32(Read32(array + 4)); }
}  // namespace
}  // namespace guest

// ---- class, construction, reset and destruction ----

GUEST_FUNCTION(0xb59f0, class_register_object1968) { ClassRegisterInline(ctx, guest::kObject1968Row); }
GUEST_FUNCTION(0xb1330, class_link_object1968) { ClassLinkInline(ctx, guest::kObject1968Row); }

// cdecl (address): the internal constructor, eax = the address. The object84_c part, the
// vtable, the five owned arrays (empty, owned by the object), the plain arrays zeroed,
// the tree flag set, then a reset that clears all and makes no polygon list.
GUEST_FUNCTION(0xb59e0, object1968_construct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0xb59e4, object84_c_construct, ctx->esi);
        Write32(ctx->esi, kModelVtable);
        const uint32_t owned[][2] = {{kNodes, kNodeBytes}, {kVertices, 8}, {kVectors, 12}, {kPoints, 12},
                                     {kSurfaces, kSurfaceBytes}};
        for (const auto& [offset, size] : owned) {
            const uint32_t array = ctx->esi + offset;
            Write32(array, 0);
            EmptyTo(ctx, 0xb59e8, array, 0, size);
            Write32(array + kOwner, ctx->esi);
        }
        for (uint32_t offset = 168; offset < kTreeFlag; offset += 4) Write32(ctx->esi + offset, 0);
        Write32(ctx->esi + kTreeFlag, 1);
        for (uint32_t offset = 1868; offset < 1892; offset += 4) Write32(ctx->esi + offset, 0);
        for (uint32_t offset = 1896; offset < 1932; offset += 4) Write32(ctx->esi + offset, 0);
        for (uint32_t offset = 1940; offset < 1964; offset += 4) Write32(ctx->esi + offset, 0);
        Write32(ctx->esi + kLastReference, 0);
        CallThiscall(ctx, 0xb59ec, object1968_reset, ctx->esi, 1u, 0u);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (clear all, make polygon list), ret 8: the arrays emptied, each owned array's
// removal told to the change recorder first; the zone table initialised.
GUEST_FUNCTION(0xb4ab0, object1968_reset) {
    using namespace guest;
    const uint32_t clear_all = Arg(ctx, 0), make_list = Arg(ctx, 1);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24da14);
    const uint32_t nodes = ctx->esi + kNodes;
    RecordRemoval(ctx, 0xb4b10, nodes, 0, Read32(nodes + 4), kNodeBytes, kElem72Forward, kNoopFunction);
    EmptyTo(ctx, 0xb4b20, nodes, 0, kNodeBytes);
    const uint32_t plain[][2] = {{kBoxes, 28}, {kItems276, 4}, {kItems288, 20},
                                 {kLightList, 4}, {kLightRecords, kLightRecordBytes}, {kBits, 1}};
    for (const auto& [offset, size] : plain) EmptyTo(ctx, 0xb4b40, ctx->esi + offset, 0, size);
    const uint32_t vertices = ctx->esi + kVertices;
    RecordRemoval(ctx, 0xb4b60, vertices, 0, Read32(vertices + 4), 8, kElem8Forward, kNoopFunction);
    EmptyTo(ctx, 0xb4b70, vertices, 0, 8);
    if (clear_all != 0) {
        for (uint32_t offset : kClearedPointArrays) {
            const uint32_t array = ctx->esi + offset;
            RecordRemoval(ctx, 0xb4b90, array, 0, Read32(array + 4), 12, kElem12Serialize, kNoopFunction);
            EmptyTo(ctx, 0xb4ba0, array, 0, 12);
        }
        // The 88-byte records' and the surfaces' arrays go with the destructors that those
        // records' own destructors use (elem88_destroy, elem64_destroy), carried in line.
        const uint32_t surfaces = ctx->esi + kSurfaces;
        for (ctx->ebx = 0; S32(ctx->ebx) < Count(surfaces);) {
            const uint32_t elem88 = Data(surfaces) + ctx->ebx * kSurfaceBytes + kSurfaceElem88;
            for (ctx->edi = 0; S32(ctx->edi) < Count(elem88);) {
                const uint32_t record = Data(elem88) + ctx->edi * kElem88Bytes;
                CallThiscall(ctx, 0xb4bd0, dyn_array_destroy_elem24_6dab0, record + 76);
                CallThiscall(ctx, 0xb4be0, dyn_array_destroy_elem4_b, record + 52);
                ctx->edi += 1;
                YieldCheck(ctx);
            }
            EmptyTo(ctx, 0xb4bf0, elem88, 0, kElem88Bytes);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        RecordRemoval(ctx, 0xb4c10, surfaces, 0, Read32(surfaces + 4), kSurfaceBytes, kElem64Forward,
                      kElem64DestroyForward);
        for (ctx->ebx = 0; S32(ctx->ebx) < Count(surfaces);) {
            const uint32_t surface = Data(surfaces) + ctx->ebx * kSurfaceBytes;
            CallThiscall(ctx, 0xb4c30, dyn_array_destroy_elem4_b, surface + kSurfaceNodeList);
            CallThiscall(ctx, 0xb4c40, elem88_array_destroy, surface + kSurfaceElem88);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        EmptyTo(ctx, 0xb4c50, surfaces, 0, kSurfaceBytes);
    }
    if (make_list != 0) {
        ClassGetInline(ctx, kObject56BClass, 0xb4c70, 0xb4c80);
        CallCdecl(ctx, 0xb4ca0, object_allocate, ctx->eax, Read32(ctx->esi + kOuter), 0u, 1u, 0u,
                  Read32(kErrorDevice), 0u);
        if (ctx->eax != 0) CallThiscall(ctx, 0xb4cb0, object56_b_construct, ctx->eax);
        Write32(ctx->esi + kPolygonList, ctx->eax);
    }
    if (clear_all != 0 && make_list != 0) EmptyTo(ctx, 0xb4cd0, ctx->esi + kItems180, 0, 4);
    Write32(ctx->esi + kWord324, 4);
    Write32(ctx->esi + kZoneCount, 0);
    ZoneTableDefaults(ctx->esi + kZones);
    Write32(ctx->esi + kWord1892, 0);
    Write32(ctx->esi + kWord1936, 0);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
// Inside the reset's prologue; its registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb4acb, object1968_reset_b4acb);
GUEST_UNTRANSLATED_ENTRY(0xb4e62, object1968_reset_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb4e76, object1968_reset_unwind_funclet);

namespace guest {
namespace {
// The member arrays from the last to the first, each with its element type's destructor.
struct MemberDestructor {
    uint32_t offset;
    GuestFunction destructor;
};
const MemberDestructor kMemberDestructors[] = {
    {1952, dyn_array_destroy_elem16_b2830}, {1940, dyn_array_elem52_destroy},
    {1920, dyn_array_destroy_elem4_d_b2780}, {1908, dyn_array_destroy_elem4_b},
    {1896, dyn_array_destroy_elem4_d_b2780}, {1880, dyn_array_destroy_elem20_b26d0},
    {1868, dyn_array_destroy_elem20_b26d0}, {300, dyn_array_destroy_elem4_d_59010},
    {288, dyn_array_destroy_elem20_b26d0},  {276, dyn_array_destroy_elem4_b},
    {264, dyn_array_destroy_elem28_65690},  {252, dyn_array_destroy_elem1},
    {240, dyn_array_destroy_elem40_b2620},  {228, dyn_array_destroy_elem12_b_58f60},
    {216, dyn_array_destroy_elem4},         {204, dyn_array_destroy_elem12_b_58f60},
    {192, dyn_array_destroy_elem8_b_b2570}, {180, dyn_array_destroy_elem4_b},
    {168, dyn_array_destroy_elem12_b_58f60}, {152, dyn_array_elem64_destroy},
    {136, dyn_array_destroy_elem12_b_58f60}, {120, dyn_array_destroy_elem12_b_58f60},
    {104, dyn_array_destroy_elem8_b_b2570}, {88, dyn_array_destroy_elem72},
};
}  // namespace
}  // namespace guest

// this-call: vtable, conditional destroy, the member arrays, then the object84_c part.
GUEST_FUNCTION(0xb51b0, object1968_destroy) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kModelVtable);
    CallThiscall(ctx, 0xb51c0, object_conditional_destroy, ctx->esi);
    // Return addresses 0xb51d0 on, 0x10 apart; all before the next routine at 0xb5380.
    uint32_t ret = 0xb51d0;
    for (const MemberDestructor& m : kMemberDestructors) {
        CallThiscall(ctx, ret, m.destructor, ctx->esi + m.offset);
        ret += 0x10;
    }
    CallThiscall(ctx, ret, object84_c_destroy, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this.
GUEST_FUNCTION(0xb5180, object1968_delete) {
    guest::ObjectDeleteBody(ctx, {0xb5188, 0xb519a, guest::kModelBytes, guest::object1968_destroy});
}

// ---- arrays of 52- and 64-byte records ----

// this-call on an array of 52-byte records (index, count), ret 8: lines 501 to 503 checked
// (when a report returns, a run that writes nothing goes on; one that would destroy or move
// records outside the array stops the program instead), each removed record destroyed, then
// the removal.
GUEST_FUNCTION(0xb3f40, dyn_array_elem52_remove) {
    using namespace guest;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    const uint32_t count = Stack(ctx, 0x14);
    bool reported = false;
    if (S32(ctx->edi) < 0) {
        CallCdecl(ctx, 0xb3f63, guest_assert_fail, kExprIndexNegative, kArrayFile, 501u);
        reported = true;
    }
    if (S32(ctx->edi) > Count(ctx->esi)) {
        CallCdecl(ctx, 0xb3f7d, guest_assert_fail, kExprIndexAboveCount, kArrayFile, 502u);
        reported = true;
    }
    if (S32(ctx->edi + count) > Count(ctx->esi)) {
        CallCdecl(ctx, 0xb3f99, guest_assert_fail, kExprRangeAboveCount, kArrayFile, 503u);
        reported = true;
    }
    if (reported && (CountedLoopWritesOutside(Read32(ctx->esi + 4), ctx->edi, count) ||
                     RemovalMoveWritesOutside(Read32(ctx->esi + 4), ctx->edi, count, kElem52Bytes)))
        FailGuestState(ctx, 0xb3f40, "dyn_array_elem52_remove: the run lies outside the array");
    ctx->ebx = Data(ctx->esi) + ctx->edi * kElem52Bytes;
    for (uint32_t k = 0; S32(k) < S32(count); ++k) {
        CallThiscall(ctx, 0xb3fb2, elem52_destroy, ctx->ebx);
        ctx->ebx += kElem52Bytes;
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0xb3fcb, dyn_array_remove, ctx->esi, ctx->edi, count, kElem52Bytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on the array each: every record removed, the storage freed when there is any
// (as the other array destructors of this file do; a reading: these two are not said to
// differ), the record zeroed; the free returns 0x20 bytes in.
GUEST_FUNCTION(0xb4470, dyn_array_elem52_destroy) {
    guest::DestroyRecords(ctx, 0xb4470, guest::dyn_array_elem52_remove, 0x20);
}
GUEST_FUNCTION(0xb46d0, dyn_array_elem64_destroy) {
    guest::DestroyRecords(ctx, 0xb46d0, guest::elem64_array_remove, 0x20);
}

// this-call on an array of surfaces (capacity), ret 4: every record destroyed, count 0,
// max = capacity, storage resized.
GUEST_FUNCTION(0xb4740, dyn_array_elem64_empty) {
    guest::RecordArrayEmptyBody(ctx, guest::kSurfaceBytes, guest::elem64_destroy, 0xb4764, guest::dyn_array_realloc,
                                0xb4784);
}

// ---- element array serialisers ----

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6;

void VertexStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, archive_compact_index_pair, ctx->edi, element);
}
void LightRecordStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, elem40_serialize, ctx->edi, element);
}
void Elem20Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, elem20_serialize, ctx->edi, element);
}
void ObjectRefStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, element);
}
void Elem16Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, elem16_serialize, ctx->edi, element);
}
void NodeStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, bsp_node_serialize, ctx->edi, element);
}
void VectorStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    for (uint32_t i = 0; i < 3; ++i)
        CallThiscall(ctx, ret + 4 * i, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, element + 4 * i, 4u);
}
void Elem32Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, elem32_serialize, ctx->edi, element);
}

constexpr RecordArrayRow kVertexArray{0xb19b0, 0x24d598, 8, "dyn_array_bsp_vertex_serialize", nullptr,
                                      VertexStep, nullptr};
constexpr RecordArrayRow kLightRecordArray{0xb1af0, 0x24d5ac, kLightRecordBytes, "dyn_array_light_record_serialize",
                                           nullptr, LightRecordStep, nullptr};
constexpr RecordArrayRow kElem20Array{0xb1c50, 0x24d5c0, 20, "dyn_array_elem20_serialize", nullptr, Elem20Step,
                                      nullptr};
constexpr RecordArrayRow kObjectRefArray{0xb1db0, 0x24d5d4, 4, "dyn_array_object_ref_serialize_b", nullptr,
                                         ObjectRefStep, nullptr};
constexpr RecordArrayRow kElem16Array{0xb1ee0, 0x24d5e8, 16, "dyn_array16_serialize_b", nullptr, Elem16Step,
                                      nullptr};
constexpr RecordArrayRow kNodeArray{0xb2030, 0x24d5fc, kNodeBytes, "dyn_array_bsp_node_serialize", nullptr,
                                    NodeStep, nullptr};
constexpr RecordArrayRow kVectorArray{0xb2190, 0x24d610, 12, "dyn_array12_serialize", nullptr, VectorStep,
                                      nullptr};
constexpr RecordArrayRow kElem32Array{0xb2320, 0x24d624, 32, "dyn_array_elem32_serialize", nullptr, Elem32Step,
                                      nullptr};
}  // namespace
}  // namespace guest

// cdecl (archive, array) each, eax = the archive.
GUEST_FUNCTION(0xb19b0, dyn_array_bsp_vertex_serialize) { RecordArraySerializeBody(ctx, kVertexArray); }
GUEST_UNTRANSLATED_ENTRY(0xb1abf, dyn_array_bsp_vertex_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb1ad3, dyn_array_bsp_vertex_serialize_unwind_funclet);

GUEST_FUNCTION(0xb1af0, dyn_array_light_record_serialize) { RecordArraySerializeBody(ctx, kLightRecordArray); }
// Inside the routine's loops; their frame and registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb1b15, dyn_array_light_record_serialize_b1b15);
GUEST_UNTRANSLATED_ENTRY(0xb1b77, dyn_array_light_record_serialize_b1b77);
GUEST_UNTRANSLATED_ENTRY(0xb1c12, dyn_array_light_record_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb1c26, dyn_array_light_record_serialize_unwind_funclet);

GUEST_FUNCTION(0xb1c50, dyn_array_elem20_serialize) { RecordArraySerializeBody(ctx, kElem20Array); }
GUEST_UNTRANSLATED_ENTRY(0xb1d72, dyn_array_elem20_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb1d86, dyn_array_elem20_serialize_unwind_funclet);

GUEST_FUNCTION(0xb1db0, dyn_array_object_ref_serialize_b) { RecordArraySerializeBody(ctx, kObjectRefArray); }
GUEST_UNTRANSLATED_ENTRY(0xb1eaa, dyn_array_object_ref_serialize_b_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb1ebe, dyn_array_object_ref_serialize_b_unwind_funclet);

GUEST_FUNCTION(0xb1ee0, dyn_array16_serialize_b) { RecordArraySerializeBody(ctx, kElem16Array); }
GUEST_UNTRANSLATED_ENTRY(0xb1ff4, dyn_array16_serialize_b_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb2008, dyn_array16_serialize_b_unwind_funclet);

GUEST_FUNCTION(0xb2030, dyn_array_bsp_node_serialize) { RecordArraySerializeBody(ctx, kNodeArray); }
GUEST_UNTRANSLATED_ENTRY(0xb20d0, dyn_array_bsp_node_serialize_b20d0);
GUEST_UNTRANSLATED_ENTRY(0xb2152, dyn_array_bsp_node_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb2166, dyn_array_bsp_node_serialize_unwind_funclet);

GUEST_FUNCTION(0xb2190, dyn_array12_serialize) { RecordArraySerializeBody(ctx, kVectorArray); }
GUEST_UNTRANSLATED_ENTRY(0xb226e, dyn_array12_serialize_b226e);
GUEST_UNTRANSLATED_ENTRY(0xb22e5, dyn_array12_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb22f9, dyn_array12_serialize_unwind_funclet);

GUEST_FUNCTION(0xb2320, dyn_array_elem32_serialize) { RecordArraySerializeBody(ctx, kElem32Array); }
// Begins inside an instruction of the routine.
GUEST_UNTRANSLATED_ENTRY(0xb23b2, dyn_array_elem32_serialize_b23b2);
GUEST_UNTRANSLATED_ENTRY(0xb2434, dyn_array_elem32_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb2448, dyn_array_elem32_serialize_unwind_funclet);

// ---- element array destructors ----

namespace guest {
namespace {
// The array header's destructor layout: 502 report +0x41, 503 +0x5d, removal +0x6c, free +0x86.
constexpr DestructorSite Site(uint32_t entry, uint32_t size) {
    return {size, 0, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}
constexpr DestructorSite kDestroy32 = Site(0xb1710, 32), kDestroy72 = Site(0xb24c0, kNodeBytes),
                         kDestroy8 = Site(0xb2570, 8), kDestroy40 = Site(0xb2620, kLightRecordBytes),
                         kDestroy20 = Site(0xb26d0, 20), kDestroy4 = Site(0xb2780, 4),
                         kDestroy16 = Site(0xb2830, 16);
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xb1710, dyn_array_destroy_elem32_b1710) { DynArrayDestructorBody(ctx, kDestroy32, kFromStart); }
GUEST_FUNCTION(0xb24c0, dyn_array_destroy_elem72) { DynArrayDestructorBody(ctx, kDestroy72, kFromStart); }
GUEST_FUNCTION(0xb2570, dyn_array_destroy_elem8_b_b2570) { DynArrayDestructorBody(ctx, kDestroy8, kFromStart); }
GUEST_FUNCTION(0xb2620, dyn_array_destroy_elem40_b2620) { DynArrayDestructorBody(ctx, kDestroy40, kFromStart); }
// Eight bytes into the routine, inside an instruction.
GUEST_UNTRANSLATED_ENTRY(0xb2628, dyn_array_destroy_elem40_b2620_b2628);
GUEST_FUNCTION(0xb26d0, dyn_array_destroy_elem20_b26d0) { DynArrayDestructorBody(ctx, kDestroy20, kFromStart); }
GUEST_FUNCTION(0xb2780, dyn_array_destroy_elem4_d_b2780) { DynArrayDestructorBody(ctx, kDestroy4, kFromStart); }
GUEST_FUNCTION(0xb2830, dyn_array_destroy_elem16_b2830) { DynArrayDestructorBody(ctx, kDestroy16, kFromStart); }

// this-call on a 52-byte record: its two arrays of 32-byte records, +12 first.
GUEST_FUNCTION(0xb28e0, elem52_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xb28f0, guest::dyn_array_destroy_elem32_b1710, ctx->esi + 12);
    CallThiscall(ctx, 0xb28f8, guest::dyn_array_destroy_elem32_b1710, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on an owned array of nodes (capacity), ret 4: the removal of every node told to
// the change recorder, then count 0, max = capacity, storage resized.
GUEST_FUNCTION(0xb2470, trans_array72_empty) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    RecordRemoval(ctx, 0xb249a, ctx->esi, 0, Read32(ctx->esi + 4), kNodeBytes, kElem72Forward, kNoopFunction);
    EmptyTo(ctx, 0xb24b2, ctx->esi, Stack(ctx, 8), kNodeBytes);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- upkeep ----

// this-call: the spare capacity of the element arrays given back.
GUEST_FUNCTION(0xb1440, object1968_trim_arrays) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24d520);
    Trim(ctx, 0xb1480, ctx->esi + kVectors, 12);
    Trim(ctx, 0xb1490, ctx->esi + kPoints, 12);
    Trim(ctx, 0xb14a0, ctx->esi + kVertices, 8);
    Trim(ctx, 0xb14b0, ctx->esi + kNodes, kNodeBytes);
    Trim(ctx, 0xb14c0, ctx->esi + kSurfaces, kSurfaceBytes);
    const uint32_t list = Read32(ctx->esi + kPolygonList);
    if (list != 0) Trim(ctx, 0xb14e0, list + kPolygonArray, kPolygonBytes);
    Trim(ctx, 0xb1500, ctx->esi + kBoxes, 28);
    Trim(ctx, 0xb1510, ctx->esi + kItems276, 4);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xb1564, object1968_trim_arrays_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb1578, object1968_trim_arrays_unwind_funclet);

// this-call, the class's post-load virtual: every node's index appended to the node list of
// its surface (the lists are not emptied first), then the root post-load step.
GUEST_FUNCTION(0xb17c0, object1968_post_load) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24d558);
    for (ctx->edi = 0; S32(ctx->edi) < Count(ctx->esi + kNodes);) {
        const uint32_t s = Read32(Data(ctx->esi + kNodes) + ctx->edi * kNodeBytes + kNodeSurface);
        const uint32_t list = Data(ctx->esi + kSurfaces) + s * kSurfaceBytes + kSurfaceNodeList;
        DynArrayAppendIndex(ctx, list, 4, 0xb1810, dyn_array_realloc);
        Write32(Data(list) + ctx->eax * 4, ctx->edi);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0xb1830, object_post_load_base, ctx->esi);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xb185e, object1968_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb1872, object1968_post_load_unwind_funclet);

// this-call: the box and sphere inherited from the object84_c part made again from every
// point in use of every polygon; without polygons an empty, not-valid box.
GUEST_FUNCTION(0xb2930, object1968_build_bounds) {
    using namespace guest;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->esp -= 56;  // the point list (12), the box (28), the sphere (16)
    const uint32_t points = ctx->esp, box = ctx->esp + 12, sphere = ctx->esp + 40;
    HostGuardEnter(ctx, 0x24d638);
    const uint32_t list = Read32(ctx->esi + kPolygonList);
    if (list != 0 && Read32(list + kPolygonArray + 4) != 0) {
        for (uint32_t o = 0; o < 12; o += 4) Write32(points + o, 0);
        const uint32_t polygons = list + kPolygonArray;
        for (ctx->ebx = 0; S32(ctx->ebx) < Count(polygons);) {
            const uint32_t polygon = Data(polygons) + ctx->ebx * kPolygonBytes;
            for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(polygon + kPolygonPointCount));) {
                DynArrayAppendIndex(ctx, points, 12, 0xb29a0, dyn_array_realloc);
                const uint32_t to = Data(points) + ctx->eax * 12, from = polygon + kPolygonPoints + ctx->edi * 12;
                for (uint32_t o = 0; o < 12; o += 4) Write32(to + o, Read32(from + o));
                ctx->edi += 1;
                YieldCheck(ctx);
            }
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        CallThiscall(ctx, 0xb2a10, box_from_points, box, Data(points), Read32(points + 4));
        CallThiscall(ctx, 0xb2a20, sphere_from_points, sphere, Data(points), Read32(points + 4));
        for (uint32_t o = 0; o < 28; o += 4) Write32(ctx->esi + kBoxField + o, Read32(box + o));
        for (uint32_t o = 0; o < 16; o += 4) Write32(ctx->esi + kSphereField + o, Read32(sphere + o));
        CallThiscall(ctx, 0xb2a40, dyn_array_destroy_elem12_b_58f60, points);
    } else {
        for (uint32_t o = 0; o < 24; o += 4) Write32(ctx->esi + kBoxField + o, 0);
        Write8(ctx->esi + kBoxField + 24, 0);
    }
    HostGuardLeave(ctx);
    ctx->esp += 56;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
// Inside the gathering loops; their frame and registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb2972, object1968_build_bounds_b2972);
GUEST_UNTRANSLATED_ENTRY(0xb29f1, object1968_build_bounds_b29f1);
GUEST_UNTRANSLATED_ENTRY(0xb2a6d, object1968_build_bounds_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb2a81, object1968_build_bounds_unwind_funclet);

// ---- plane-projected frame and polygon-list notify ----

// this-call (unused), ret 4: the polygon-list object's virtual slot 7, when there is one.
GUEST_FUNCTION(0xb0390, object1968_notify_polygon_list) {
    using namespace guest;
    HostGuardEnter(ctx, 0x24d420);
    const uint32_t list = Read32(ctx->ecx + kPolygonList);
    if (list != 0) CallThiscall(ctx, 0xb03c0, VirtualTarget(list, kPolygonListNotifySlot), list);
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xb03d7, object1968_notify_polygon_list_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb03eb, object1968_notify_polygon_list_unwind_funclet);

namespace guest {
namespace {
double Dot(uint32_t a, uint32_t b) {
    return double(ReadF32(a)) * ReadF32(b) + double(ReadF32(a + 4)) * ReadF32(b + 4) +
           double(ReadF32(a + 8)) * ReadF32(b + 8);
}
// v := v × (k / (v · v)), each component stored as f32.
void RescaleInPlace(uint32_t v, double k) {
    const double f = k / Dot(v, v);
    for (uint32_t o = 0; o < 12; o += 4) WriteF32(v + o, static_cast<float>(ReadF32(v + o) * f));
}
}  // namespace
}  // namespace guest

// cdecl (result, point P, axis U, axis V, vector T, plane {D, W}), all by value, eax = the
// result: the frame {O, U'', V'', D} laid into the plane. Products and sums in double;
// each vector that is written (the rescaled U and V, the cross product, the projected
// axes in the argument slots, the frame) is stored as f32.
GUEST_FUNCTION(0xb0410, coords_frame_project_to_plane) {
    using namespace guest;
    const uint32_t args = ctx->esp + 4;
    const uint32_t result = Read32(args), p = args + 4, u = args + 16, v = args + 28, t = args + 40,
                   plane = args + 52;
    ctx->esp -= 60;  // the cross product (12) and the frame (48)
    const uint32_t cross = ctx->esp, frame = ctx->esp + 12;
    HostGuardEnter(ctx, 0x24d440);
    const double k = ReadF32(kReciprocalNumerator);
    RescaleInPlace(u, k);
    RescaleInPlace(v, k);
    const double ux = ReadF32(u), uy = ReadF32(u + 4), uz = ReadF32(u + 8);
    const double vx = ReadF32(v), vy = ReadF32(v + 4), vz = ReadF32(v + 8);
    WriteF32(cross, static_cast<float>(uy * vz - uz * vy));
    WriteF32(cross + 4, static_cast<float>(uz * vx - ux * vz));
    WriteF32(cross + 8, static_cast<float>(ux * vy - uy * vx));
    CallThiscall(ctx, 0xb04d0, vector3_length_normalize, cross, t);  // N replaces T
    const double s = k / Dot(t, plane);
    const double offset = Dot(plane, p) - ReadF32(plane + 12);
    for (uint32_t o = 0; o < 12; o += 4)
        WriteF32(frame + o, static_cast<float>(ReadF32(p + o) - (ReadF32(t + o) * offset) * s));
    const uint32_t axes[] = {u, v};
    for (uint32_t axis : axes) {
        const double along = Dot(axis, plane);
        for (uint32_t o = 0; o < 12; o += 4)
            WriteF32(axis + o, static_cast<float>(ReadF32(axis + o) - (ReadF32(t + o) * along) * s));
        RescaleInPlace(axis, k);
    }
    for (uint32_t o = 0; o < 12; o += 4) {
        Write32(frame + 12 + o, Read32(u + o));
        Write32(frame + 24 + o, Read32(v + o));
        Write32(frame + 36 + o, Read32(plane + o));
    }
    for (uint32_t o = 0; o < 48; o += 4) Write32(result + o, Read32(frame + o));
    HostGuardLeave(ctx);
    ctx->esp += 60;
    ctx->eax = result;
    return Ret(ctx);
}
// Repeats the rest of the body; its frame there is not known here.
GUEST_UNTRANSLATED_ENTRY(0xb062d, coords_frame_project_to_plane_b062d);
GUEST_UNTRANSLATED_ENTRY(0xb06f6, coords_frame_project_to_plane_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb070a, coords_frame_project_to_plane_unwind_funclet);

// ---- surface light visibility bits ----

namespace guest {
namespace {
// The vectors of the build at x87 precision: the description stores none of U', V', the
// row start T, the steps, the sample p or the differences p - P0 and p - light; p is
// rounded only where it is passed (three f32 by value). (U', V', T, the steps and p outlive
// the source's calls, so the guest keeps them in memory at a width the description does not
// give: a reading, kept unrounded.)
struct Vec {
    double x, y, z;
};
Vec LoadVec(uint32_t a) { return {ReadF32(a), ReadF32(a + 4), ReadF32(a + 8)}; }
void StoreVec(uint32_t a, Vec v) {
    WriteF32(a, static_cast<float>(v.x));
    WriteF32(a + 4, static_cast<float>(v.y));
    WriteF32(a + 8, static_cast<float>(v.z));
}
Vec Add(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Scale(Vec a, double f) { return {a.x * f, a.y * f, a.z * f}; }
double DotD(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// U' = X x (K / (X . X)) (or V' from Y), from the frame's f32 axis: taken again for each
// light, as the entries inside the routine have the frame but no host state.
Vec ScaledAxis(uint32_t axis) {
    const Vec a = LoadVec(axis);
    return Scale(a, ReadF32(kReciprocalNumerator) / DotD(a, a));
}

// The frame of one surface's build, below ebp; above it the four arguments (model, surface
// index, an unread word, the visibility source).
constexpr int32_t kArgModel = 8, kArgSurface = 12, kArgSource = 20;
// (-112 .. -89 is not used: U' and V' are not stored.)
constexpr int32_t kFPoints = -12, kFTemp = -24, kFFrame = -72, kFPlane = -88,
                  kFMinU = -116, kFMinV = -120, kFMaxU = -124, kFMaxV = -128, kFRecord = -132, kFBytes = -136,
                  kFLight = -140, kFLit = -144, kFLightIndex = -148, kFBase = -160, kFNormal = -172,
                  kFTextureU = -184, kFTextureV = -196, kFSurface = -200, kFSample = -212;
constexpr uint32_t kSurfaceFrameBytes = 212;
// Pushed last to first: A, Bv, Bu, P0.
constexpr int32_t kProjectionVectors[] = {kFNormal, kFTextureV, kFTextureU, kFBase};
constexpr uint32_t kSourceBegin = 0, kSourceCount = 1, kSourceLight = 2, kSourceReaches = 3;
constexpr uint32_t kTraceFlags = 4, kInsetTraceFlags = 20;

uint32_t FrameAt(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
uint32_t FrameWord(GuestContext* ctx, int32_t offset) { return Read32(FrameAt(ctx, offset)); }

// One light's pass, light [kFLightIndex]: the light asked for, its radius, then every
// sample of the grid traced row by row into the temporary byte array; [kFLit] = 1 when any
// sample was reached.
void TraceLight(GuestContext* ctx) {
    const uint32_t source = FrameWord(ctx, kArgSource), record = FrameWord(ctx, kFRecord);
    const uint32_t light_index = FrameWord(ctx, kFLightIndex);
    CallThiscall(ctx, 0xb2e40, VirtualTarget(source, kSourceLight), source, light_index);
    const uint32_t light = ctx->eax;
    Write32(FrameAt(ctx, kFLight), light);
    Write32(FrameAt(ctx, kFLit), 0);
    CallThiscall(ctx, 0xb2e58, VirtualTarget(light, kLightRadiusSlot), light);
    const double radius = FpuPop(ctx);
    // tree-check f32-rounding-unstored: r2 = r x r, the product stored as f32
    const float r2 = static_cast<float>(radius * radius);
    const bool unlimited = Read8(light + kLightRadiusKind) == kNoRadiusLimit;
    const Vec location = LoadVec(light + kLightLocation);

    const uint32_t frame = FrameAt(ctx, kFFrame);
    const Vec axis_u = ScaledAxis(frame + 12), axis_v = ScaledAxis(frame + 24);
    Vec row = Add(Add(Add(LoadVec(frame), Scale(axis_u, ReadF32(record + kRecordOriginU))),
                      Scale(axis_v, ReadF32(record + kRecordOriginV))),
                  Scale(LoadVec(frame + 36), ReadF32(kSampleLift)));
    const int32_t count_u = S32(Read32(record + kRecordCountU)), count_v = S32(Read32(record + kRecordCountV));
    double cell_u = ReadF32(record + kRecordCellU), cell_v = ReadF32(record + kRecordCellV);
    uint32_t trace = kTraceFlags;
    if (Read32(FrameWord(ctx, kFSurface) + kSurfaceFlags) & kInsetFlag) {
        row = Add(row, Scale(Add(axis_u, axis_v), ReadF32(kInsetFactor)));
        // tree-check signed-arithmetic-overflow: the grid routine has just left both counts in 2 .. 256
        cell_u -= ReadF64(kInsetCorrection) / double(count_u - 1);
        // tree-check signed-arithmetic-overflow: the grid routine has just left both counts in 2 .. 256
        cell_v -= ReadF64(kInsetCorrection) / double(count_v - 1);
        trace = kInsetTraceFlags;
    }
    const Vec step_u = Scale(axis_u, cell_u), step_v = Scale(axis_v, cell_v);

    const uint32_t temp = Data(FrameAt(ctx, kFTemp));
    uint32_t b = 0;
    for (int32_t j = 0; j < count_v; ++j) {
        Vec p = row;
        // tree-check signed-arithmetic-overflow: the grid routine has just left the count in 2 .. 256
        for (int32_t c0 = 0; c0 < count_u; c0 += 8) {
            uint8_t byte = 0, mask = 1;
            bool last = false;
            for (int32_t col = c0; col < count_u && mask != 0; ++col) {
                const Vec d = Sub(p, location);
                if (unlimited || DotD(d, d) < r2) {  // a NaN distance is not less
                    Push(ctx, trace);
                    Push(ctx, light_index);
                    StoreVec(FrameAt(ctx, kFSample), p);
                    for (int32_t o = 8; o >= 0; o -= 4) Push(ctx, Read32(FrameAt(ctx, kFSample) + o));
                    ctx->ecx = source;
                    Call(ctx, 0xb31d0, VirtualTarget(source, kSourceReaches));
                    last = ctx->eax != 0;
                    if (last) {
                        byte |= mask;
                        Write32(FrameAt(ctx, kFLit), 1);
                    }
                }
                p = Add(p, step_u);
                mask = static_cast<uint8_t>(mask << 1);
                YieldCheck(ctx);
            }
            // A row that ends inside this byte after a reached sample fills the byte.
            if (last)
                for (; mask != 0; mask = static_cast<uint8_t>(mask << 1)) byte |= mask;
            Write8(temp + b, byte);
            b += 1;
        }
        row = Add(row, step_v);
    }
}
}  // namespace
}  // namespace guest

// (record in eax, surface flags in ecx; minU, minV, maxU, maxV as f32 on the stack), cdecl:
// the starting cell from the flags, then per axis the origin and sample count, the cell
// doubled while more than 256 samples would be needed, and the final cell spread over the
// extent.
GUEST_FUNCTION(0xb15a0, surface_light_grid_compute) {
    using namespace guest;
    const uint32_t record = ctx->eax, flags = ctx->ecx;
    const bool small = (flags & kSmallCellFlag) != 0, big = (flags & kBigCellFlag) != 0;
    const float cell = small ? (big ? 128.0f : 16.0f) : (big ? 64.0f : 32.0f);
    Write32(record + kRecordBits, 0);
    Write32(record + kRecordZero, 0);
    WriteF32(record + kRecordCellU, cell);
    WriteF32(record + kRecordCellV, cell);
    struct Axis {
        uint32_t cell, origin, count;
        float min, max;
    };
    const Axis axes[] = {{kRecordCellU, kRecordOriginU, kRecordCountU, ReadF32(ctx->esp + 4), ReadF32(ctx->esp + 12)},
                         {kRecordCellV, kRecordOriginV, kRecordCountV, ReadF32(ctx->esp + 8), ReadF32(ctx->esp + 16)}};
    for (const Axis& a : axes) {
        for (;;) {
            const double w = double(a.max) - a.min;
            const double e = w - ReadF64(kExtentMargin);
            const float origin = static_cast<float>(a.min - ReadF64(kOriginMargin));
            // tree-check f32-rounding-unstored: t = e / cell, stored as f32
            const float t = static_cast<float>(e / ReadF32(record + a.cell));
            uint32_t count = FpuToInt32(ctx, double(t) - ReadF32(kCountBias)) + 1;
            if (S32(count) < 2) count = 2;
            Write32(record + a.count, count);
            WriteF32(record + a.origin, origin);
            if (S32(count) <= kMaxSamples) {
                // tree-check f32-rounding-unstored: the final cell takes w as the f32 value
                const double w32 = static_cast<float>(w);
                // tree-check signed-arithmetic-overflow: count lies in 2 .. 256 on this branch
                WriteF32(record + a.cell, static_cast<float>((w32 + ReadF64(kExtentMargin)) / double(S32(count) - 1)));
                break;
            }
            WriteF32(record + a.cell, ReadF32(record + a.cell) * 2.0f);
            YieldCheck(ctx);
        }
    }
    return Ret(ctx);
}

// cdecl (model, node index), recursive: a light record for the node's surface when the node
// has vertices, the surface may be lit and has none yet; then the children +40, +36, +44.
// A child link that leads back up the tree would recurse without end, and past the guest
// stack's end on the host's stack too: where the next level would reach the page above the
// thread's stack limit (the console's guard page), the walk stops naming the routine.
GUEST_FUNCTION(0xb1890, bsp_assign_surface_light_records) {
    using namespace guest;
    if (ctx->esp - kAssignLevelBytes < Read32(Fs(ctx, kStackLimit)) + kGuardPage)
        FailGuestState(ctx, 0xb1890, "the node tree's child links loop: the guest stack would overflow");
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xc);
    ctx->edi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x24d57c);
    const uint32_t node = Data(ctx->esi + kNodes) + ctx->edi * kNodeBytes;
    const uint32_t surface = Data(ctx->esi + kSurfaces) + Read32(node + kNodeSurface) * kSurfaceBytes;
    if (Read8(node + kNodeVertexCount) != 0 && (Read32(surface + kSurfaceFlags) & kNoLightRecordFlags) == 0 &&
        S32(Read32(surface + kSurfaceRecord)) == -1) {
        DynArrayAppendIndex(ctx, ctx->esi + kLightRecords, kLightRecordBytes, 0xb1920, dyn_array_realloc);
        Write32(surface + kSurfaceRecord, ctx->eax);
    }
    uint32_t ret = 0xb1940;
    for (uint32_t link : kChildLinks) {
        const uint32_t child = Read32(Data(ctx->esi + kNodes) + ctx->edi * kNodeBytes + link);
        if (S32(child) != -1) CallCdecl(ctx, ret, bsp_assign_surface_light_records, ctx->esi, child);
        ret += 0xc;
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Inside the prologue, inside its instructions.
GUEST_UNTRANSLATED_ENTRY(0xb18a0, bsp_assign_surface_light_records_b18a0);
GUEST_UNTRANSLATED_ENTRY(0xb18a8, bsp_assign_surface_light_records_b18a8);
GUEST_UNTRANSLATED_ENTRY(0xb1975, bsp_assign_surface_light_records_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb1989, bsp_assign_surface_light_records_unwind_funclet);

namespace guest {
namespace {
// Entry 1 (the axes): the frame, the saved ebx, esi and edi and the outer guard in place,
// esi = the model, edi = the surface, [kFRecord] = its light record, the source told.
// Entry 2 (the bit-array append's growth step): also the point-list and light-loop guards
// in place, the bit array's count just raised past its max, ebx = the index of the byte
// in the temporary array.
// Three nested guarded regions: the whole build names 0x24d6bc, the point list's lifetime
// 0x24d6a8 and the light loop 0x24d68c. Which name belongs to which region is a reading:
// the names are known only with their catch blocks, not with the code each one guards.
// (The catch blocks' places hint at the reverse: the last pair, just before the next
// routine as every single guard of this file has it, is the one that names 0x24d68c.)
void SurfaceLightBitsBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto axes;
    if (entry == 2) goto grow_bits;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kSurfaceFrameBytes;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    HostGuardEnter(ctx, 0x24d6bc);
    ctx->esi = FrameWord(ctx, kArgModel);
    ctx->edi = Data(ctx->esi + kSurfaces) + FrameWord(ctx, kArgSurface) * kSurfaceBytes;
    if (S32(Read32(ctx->edi + kSurfaceRecord)) == -1) {
        CallCdecl(ctx, 0xb2b60, guest_assert_fail, kExprSurfaceHasRecord, kModelFile, 542u);
        // tree-check assert-then-stop: a surface whose record is -1 fails the assertion, which does not return
        Unreachable(ctx, 0xb2b60);
    }
    Write32(FrameAt(ctx, kFRecord),
            Data(ctx->esi + kLightRecords) + Read32(ctx->edi + kSurfaceRecord) * kLightRecordBytes);
    CallThiscall(ctx, 0xb2b90, VirtualTarget(FrameWord(ctx, kArgSource), kSourceBegin), FrameWord(ctx, kArgSource),
                 FrameWord(ctx, kArgSurface));
axes:  // 0xb2bbb
    Write32(FrameAt(ctx, kFSurface), ctx->edi);
    for (uint32_t o = 0; o < 12; o += 4) {
        Write32(FrameAt(ctx, kFBase) + o,
                Read32(Data(ctx->esi + kPoints) + Read32(ctx->edi + kSurfaceBase) * 12 + o));
        Write32(FrameAt(ctx, kFNormal) + o,
                Read32(Data(ctx->esi + kVectors) + Read32(ctx->edi + kSurfaceNormal) * 12 + o));
        Write32(FrameAt(ctx, kFTextureU) + o,
                Read32(Data(ctx->esi + kVectors) + Read32(ctx->edi + kSurfaceAxisU) * 12 + o));
        Write32(FrameAt(ctx, kFTextureV) + o,
                Read32(Data(ctx->esi + kVectors) + Read32(ctx->edi + kSurfaceAxisV) * 12 + o));
    }
    for (uint32_t o = 0; o < 12; o += 4) Write32(FrameAt(ctx, kFPoints) + o, 0);
    HostGuardEnter(ctx, 0x24d6a8);
    // The points of every node on this surface; the plane of the last such node.
    for (uint32_t o = 0; o < 16; o += 4) Write32(FrameAt(ctx, kFPlane) + o, 0);
    for (ctx->ebx = 0; S32(ctx->ebx) < Count(ctx->esi + kNodes);) {
        if (Read32(Data(ctx->esi + kNodes) + ctx->ebx * kNodeBytes + kNodeSurface) == FrameWord(ctx, kArgSurface)) {
            for (uint32_t j = 0; j < Read8(Data(ctx->esi + kNodes) + ctx->ebx * kNodeBytes + kNodeVertexCount); ++j) {
                const uint32_t node = Data(ctx->esi + kNodes) + ctx->ebx * kNodeBytes;
                const uint32_t vertex = Data(ctx->esi + kVertices) + (Read32(node + kNodeFirstVertex) + j) * 8;
                const uint32_t point = Data(ctx->esi + kPoints) + Read32(vertex) * 12;
                DynArrayAppendIndex(ctx, FrameAt(ctx, kFPoints), 12, 0xb2c90, dyn_array_realloc);
                const uint32_t to = Data(FrameAt(ctx, kFPoints)) + ctx->eax * 12;
                for (uint32_t o = 0; o < 12; o += 4) Write32(to + o, Read32(point + o));
                YieldCheck(ctx);
            }
            const uint32_t node = Data(ctx->esi + kNodes) + ctx->ebx * kNodeBytes;
            for (uint32_t o = 0; o < 16; o += 4) Write32(FrameAt(ctx, kFPlane) + o, Read32(node + o));
        }
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    // The frame in the surface's plane: (result, P0, Bu, Bv, A, plane) by value.
    for (int32_t o = 12; o >= 0; o -= 4) Push(ctx, Read32(FrameAt(ctx, kFPlane) + o));
    for (int32_t vector : kProjectionVectors)
        for (int32_t o = 8; o >= 0; o -= 4) Push(ctx, Read32(FrameAt(ctx, vector) + o));
    Push(ctx, FrameAt(ctx, kFFrame));
    Call(ctx, 0xb2d00, coords_frame_project_to_plane);
    ctx->esp += 68;
    {
        double min_u = 10000000.0, min_v = 10000000.0, max_u = -10000000.0, max_v = -10000000.0;
        const Vec base = LoadVec(FrameAt(ctx, kFBase)), bu = LoadVec(FrameAt(ctx, kFTextureU)),
                  bv = LoadVec(FrameAt(ctx, kFTextureV));
        for (int32_t n = 0; n < Count(FrameAt(ctx, kFPoints)); ++n) {
            const Vec d = Sub(LoadVec(Data(FrameAt(ctx, kFPoints)) + 12 * n), base);
            // u, v and the extremes are compared as computed and rounded only where the
            // extremes are stored; no input tells this from rounding each u and v (the
            // rounding is monotone, so the stored extremes come out the same).
            const double u = DotD(d, bu), v = DotD(d, bv);
            if (u < min_u) min_u = u;
            if (u > max_u) max_u = u;
            if (v < min_v) min_v = v;
            if (v > max_v) max_v = v;
        }
        WriteF32(FrameAt(ctx, kFMinU), static_cast<float>(min_u));
        WriteF32(FrameAt(ctx, kFMinV), static_cast<float>(min_v));
        WriteF32(FrameAt(ctx, kFMaxU), static_cast<float>(max_u));
        WriteF32(FrameAt(ctx, kFMaxV), static_cast<float>(max_v));
    }
    Push(ctx, FrameWord(ctx, kFMaxV));
    Push(ctx, FrameWord(ctx, kFMaxU));
    Push(ctx, FrameWord(ctx, kFMinV));
    Push(ctx, FrameWord(ctx, kFMinU));
    ctx->eax = FrameWord(ctx, kFRecord);
    ctx->ecx = Read32(ctx->edi + kSurfaceFlags);
    Call(ctx, 0xb2d80, surface_light_grid_compute);
    ctx->esp += 16;
    Write32(FrameAt(ctx, kFBytes), Shr<uint32_t>(Read32(FrameWord(ctx, kFRecord) + kRecordCountU) + 7, 3) *
                                       Read32(FrameWord(ctx, kFRecord) + kRecordCountV));
    CallThiscall(ctx, 0xb2db0, VirtualTarget(FrameWord(ctx, kArgSource), kSourceCount), FrameWord(ctx, kArgSource));
    if (ctx->eax != 0) {
        Write32(FrameWord(ctx, kFRecord) + kRecordBits, Read32(ctx->esi + kBits + 4));
        Write32(FrameWord(ctx, kFRecord) + kRecordLights, Read32(ctx->esi + kLightList + 4));
        Write32(FrameAt(ctx, kFTemp), 0);
        Write32(FrameAt(ctx, kFTemp) + 4, FrameWord(ctx, kFBytes));
        Write32(FrameAt(ctx, kFTemp) + 8, FrameWord(ctx, kFBytes));
        CallThiscall(ctx, 0xb2e00, dyn_array_realloc, FrameAt(ctx, kFTemp), 1u);
        HostGuardEnter(ctx, 0x24d68c);
        for (Write32(FrameAt(ctx, kFLightIndex), 0);;) {
            CallThiscall(ctx, 0xb2e20, VirtualTarget(FrameWord(ctx, kArgSource), kSourceCount),
                         FrameWord(ctx, kArgSource));
            if (S32(FrameWord(ctx, kFLightIndex)) >= S32(ctx->eax)) break;
            TraceLight(ctx);
            if (FrameWord(ctx, kFLit) != 0) {
                DynArrayAppendIndex(ctx, ctx->esi + kLightList, 4, 0xb3380, dyn_array_realloc);
                Write32(Data(ctx->esi + kLightList) + ctx->eax * 4, FrameWord(ctx, kFLight));
                for (ctx->ebx = 0; S32(ctx->ebx) < S32(FrameWord(ctx, kFBytes));) {
                    Write32(ctx->esi + kBits + 4, Read32(ctx->esi + kBits + 4) + 1);
                    if (S32(Read32(ctx->esi + kBits + 4)) > S32(Read32(ctx->esi + kBits + 8))) {
                    grow_bits:  // 0xb33f1
                        Write32(ctx->esi + kBits + 8, DynArrayGrownMax(Read32(ctx->esi + kBits + 4)));
                        CallThiscall(ctx, 0xb3400, dyn_array_realloc, ctx->esi + kBits, 1u);
                    }
                    Write8(Data(ctx->esi + kBits) + Read32(ctx->esi + kBits + 4) - 1,
                           Read8(Data(FrameAt(ctx, kFTemp)) + ctx->ebx));
                    ctx->ebx += 1;
                    YieldCheck(ctx);
                }
            }
            Write32(FrameAt(ctx, kFLightIndex), FrameWord(ctx, kFLightIndex) + 1);
            YieldCheck(ctx);
        }
        DynArrayAppendIndex(ctx, ctx->esi + kLightList, 4, 0xb3460, dyn_array_realloc);
        Write32(Data(ctx->esi + kLightList) + ctx->eax * 4, 0);
        HostGuardLeave(ctx);
        CallThiscall(ctx, 0xb3480, dyn_array_destroy_elem1, FrameAt(ctx, kFTemp));
    }
    HostGuardLeave(ctx);
    CallThiscall(ctx, 0xb34a0, dyn_array_destroy_elem12_b_58f60, FrameAt(ctx, kFPoints));
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (model, surface index, unread word, visibility source): the surface's grid laid
// out, then per light that reaches a sample its actor appended to the light list and its
// packed bits to the bit array; the list ends with 0.
GUEST_FUNCTION(0xb2af0, bsp_surface_build_light_bits) { guest::SurfaceLightBitsBody(ctx, 0); }
GUEST_ENTRY(0xb2bbb, bsp_surface_build_light_bits_b2bbb) { guest::SurfaceLightBitsBody(ctx, 1); }
// Inside the per-sample loop; its frame and registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb3237, bsp_surface_build_light_bits_b3237);
GUEST_ENTRY(0xb33f1, bsp_surface_build_light_bits_b33f1) { guest::SurfaceLightBitsBody(ctx, 2); }
GUEST_UNTRANSLATED_ENTRY(0xb32e2, bsp_surface_build_light_bits_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb32ff, bsp_surface_build_light_bits_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb341a, bsp_surface_build_light_bits_rethrow_funclet_b341a);
GUEST_UNTRANSLATED_ENTRY(0xb3437, bsp_surface_build_light_bits_unwind_funclet_b3437);
GUEST_UNTRANSLATED_ENTRY(0xb34c7, bsp_surface_build_light_bits_rethrow_funclet_b34c7);
GUEST_UNTRANSLATED_ENTRY(0xb34e4, bsp_surface_build_light_bits_unwind_funclet_b34e4);

// this-call (visibility source), ret 4: the light records and bits of the whole model made
// again (the light list is not emptied), with a progress line per lit surface.
GUEST_FUNCTION(0xb3500, object1968_build_light_bits) {
    using namespace guest;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24d6ec);
    const uint32_t source = Stack(ctx, 0x10 + kHostGuardBytes);
    if (Read32(ctx->esi + kNodes + 4) != 0) {
        EmptyTo(ctx, 0xb3540, ctx->esi + kLightRecords, 0, kLightRecordBytes);
        EmptyTo(ctx, 0xb3550, ctx->esi + kBits, 0, 1);
        const uint32_t surfaces = ctx->esi + kSurfaces;
        for (int32_t i = 0; i < Count(surfaces); ++i) Write32(Data(surfaces) + i * kSurfaceBytes + kSurfaceRecord, ~0u);
        CallCdecl(ctx, 0xb3580, bsp_assign_surface_light_records, ctx->esi, 0u);
        const uint32_t records = ctx->esi + kLightRecords;
        for (int32_t i = 0; i < Count(records); ++i) Write32(Data(records) + i * kLightRecordBytes + kRecordLights, ~0u);
        uint32_t total = 0;
        for (int32_t i = 0; i < Count(surfaces); ++i)
            if (S32(Read32(Data(surfaces) + i * kSurfaceBytes + kSurfaceRecord)) != -1) total += 1;
        ctx->ebx = 0;  // surfaces done
        for (ctx->edi = 0; S32(ctx->edi) < Count(surfaces);) {
            if (S32(Read32(Data(surfaces) + ctx->edi * kSurfaceBytes + kSurfaceRecord)) != -1) {
                const uint32_t status = Read32(kStatusObject);
                ctx->ecx = status;
                CallCdecl(ctx, 0xb35e0, VirtualTarget(status, kStatusProgressSlot), status, ctx->ebx, total,
                          kProgressFormat);
                ctx->ebx += 1;
                CallCdecl(ctx, 0xb3600, bsp_surface_build_light_bits, ctx->esi, ctx->edi, 0u, source);
            }
            ctx->edi += 1;
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xb363b, object1968_build_light_bits_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb364f, object1968_build_light_bits_unwind_funclet);
