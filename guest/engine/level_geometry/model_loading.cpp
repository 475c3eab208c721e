// Loading the level-geometry model: its serialiser in every package version, the record
// arrays that only the model keeps (64-, 88- and 52-byte records), and the classes that
// packages of file version 61 or lower store five of its arrays in (object52_e,
// object56_c, object52_f, object1596), whose arrays the serialiser moves into the model.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text (the carriers that name their object, also its
// full name) when an exception passes, and the funclet entries stay untranslated (nothing
// reaches them). Return addresses are chosen inside each routine.
// Saved games are packages read through these routines: a loaded zone count outside the
// 64-record table, a converted vertex index outside the point array or a stored record
// count below 0 or reaching 2^31 bytes ends the load naming the routine.
#include <cstdio>

#include "guest/engine/level_geometry/model_arrays.h"
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/serialisation/record_array_serialiser.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11560, dyn_array_add);
GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x2f700, stack_alloc_aligned8);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x62a70, archive_serialize_box);
GUEST_EXTERN(0x64030, archive_serialize_dyn_array_a);
GUEST_EXTERN(0x64930, archive_serialize_dyn_array_c);
GUEST_EXTERN(0x714f0, elem88_array_empty);
GUEST_EXTERN(0x8f900, archive_compact_index_pair);
GUEST_EXTERN(0xaa890, object_ref_array_serialize_aa890);
GUEST_EXTERN(0xaef00, dyn_array_box_serialize);
GUEST_EXTERN(0xaf4b0, dyn_array_serialize_4_b);
GUEST_EXTERN(0xb0730, zone_record_serialize);
GUEST_EXTERN(0xb0970, elem88_serialize);
GUEST_EXTERN(0xb0c80, bsp_node_serialize);
GUEST_EXTERN(0xb19b0, dyn_array_bsp_vertex_serialize);
GUEST_EXTERN(0xb1af0, dyn_array_light_record_serialize);
GUEST_EXTERN(0xb1c50, dyn_array_elem20_serialize);
GUEST_EXTERN(0xb1db0, dyn_array_object_ref_serialize_b);
GUEST_EXTERN(0xb1ee0, dyn_array16_serialize_b);
GUEST_EXTERN(0xb2030, dyn_array_bsp_node_serialize);
GUEST_EXTERN(0xb2190, dyn_array12_serialize);
GUEST_EXTERN(0xb2320, dyn_array_elem32_serialize);
GUEST_EXTERN(0xb2470, trans_array72_empty);
GUEST_EXTERN(0xb24c0, dyn_array_destroy_elem72);
GUEST_EXTERN(0xb2570, dyn_array_destroy_elem8_b_b2570);
GUEST_EXTERN(0xb28e0, elem52_destroy);
GUEST_EXTERN(0xb46d0, dyn_array_elem64_destroy);
GUEST_EXTERN(0xb4740, dyn_array_elem64_empty);
GUEST_EXTERN(0xe2e80, object84_c_serialize);
// Defined below, called before their definitions.
GUEST_EXTERN(0xb3c00, dyn_array_elem52_empty);
GUEST_EXTERN(0xb4160, dyn_array_elem88_serialize);
GUEST_EXTERN(0xb42d0, dyn_array_elem52_serialize);
GUEST_EXTERN(0xb44e0, elem64_serialize);
GUEST_EXTERN(0xb4790, dyn_array_elem64_serialize);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveLoadNow = 4, kArchiveAccount = 5, kArchiveReference = 6;
constexpr uint32_t kArchiveFileVersion = 4, kArchiveSecondVersion = 12, kArchiveLoading = 16,
                   kArchiveSaving = 20, kArchiveSkipOwned = 24;
constexpr int32_t kLastSeparateObjectsVersion = 61, kFirstArray168Version = 69;

constexpr uint32_t kChangeRecorder = 0x2c2f04, kRecorderSlot = 1;
constexpr uint32_t kElem72Forward = 0x8f990, kNoopFunction = 0x4b140;
constexpr uint32_t kFullNameFormat = 0x22a69c;
constexpr int32_t kZoneRecords = 64;
constexpr uint32_t kZoneBytes = 24;

// Fields of the model.
constexpr uint32_t kPolygonList = 84, kNodes = 88, kVertices = 104, kVectors = 120, kPoints = 136, kSurfaces = 152,
                   kArray168 = 168, kItems180 = 180, kPointRefs = 192, kUsedPoints = 204, kItems216 = 216,
                   kArray228 = 228, kLightRecords = 240, kBits = 252, kBoxes = 264, kItems276 = 276,
                   kItems288 = 288, kLightList = 300, kTreeFlag = 312, kWord316 = 316, kWord324 = 324,
                   kZoneCount = 328, kZones = 332, kObjectRefs1896 = 1896, kElem52s = 1940, kElem16s = 1952,
                   kLastReference = 1964;
// Fields of the carriers: the array, object56_c's word, object1596's owner word and zones.
constexpr uint32_t kCarrierArray = 40, kCarrierWord = 52, kCarrierOwner = 52, kCarrierZoneCount = 56,
                   kCarrierZones = 60;

uint32_t Count(uint32_t array) { return Read32(array + 4); }

// A zone count read from a stored file must fit the 64-record table it walks.
void CheckZoneCount(GuestContext* ctx, uint32_t entry, const char* routine, uint32_t count) {
    if (S32(count) >= 0 && S32(count) <= kZoneRecords) return;
    char what[128];
    std::snprintf(what, sizeof what, "%s: stored zone count %d is out of range", routine, S32(count));
    FailGuestState(ctx, entry, what);
}

// Loaded records are written at data + index * size: storage that the allocator could not
// provide would put them at the bottom of guest memory.
void CheckStorage(GuestContext* ctx, uint32_t entry, uint32_t array, uint32_t n) {
    if (n != 0 && Read32(array) == 0) FailGuestState(ctx, entry, "loaded array has no storage");
}

void ZeroBytes(uint32_t address, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += 4) Write32(address + i, 0);
}

void Transfer(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveTransfer), archive, address, length);
}
void Reference(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveReference), archive, address);
}
void LoadNow(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t object) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveLoadNow), archive, object);
}
void Account(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t array, uint32_t element_size) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveAccount), archive, Read32(array + 4) * element_size,
                 Read32(array + 8) * element_size);
}
void Member(GuestContext* ctx, uint32_t ret, GuestFunction serializer, uint32_t archive, uint32_t address) {
    CallCdecl(ctx, ret, serializer, archive, address);
}

// The guarded wrappers: cdecl (archive, array), eax = the archive; the array's serialiser
// only when the archive does not skip the owned arrays. esi = the archive.
void OwnedArrayWrapper(GuestContext* ctx, uint32_t entry, uint32_t name_text, GuestFunction serializer) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    const uint32_t array = Stack(ctx, 0xc);
    HostGuardEnter(ctx, name_text);
    if (Read32(ctx->esi + kArchiveSkipOwned) == 0) Member(ctx, entry + 0x30, serializer, ctx->esi, array);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// ---- the owned arrays' wrappers ----

GUEST_FUNCTION(0xb3680, object1968_serialize_array72) {
    guest::OwnedArrayWrapper(ctx, 0xb3680, 0x24d728, guest::dyn_array_bsp_node_serialize);
}
// Inside the wrapper's prologue; its registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb3689, object1968_serialize_array72_b3689);
GUEST_UNTRANSLATED_ENTRY(0xb36d2, object1968_serialize_array72_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb36e6, object1968_serialize_array72_unwind_funclet);

GUEST_FUNCTION(0xb3710, object1968_serialize_array8) {
    guest::OwnedArrayWrapper(ctx, 0xb3710, 0x24d744, guest::dyn_array_bsp_vertex_serialize);
}
GUEST_UNTRANSLATED_ENTRY(0xb3762, object1968_serialize_array8_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb3776, object1968_serialize_array8_unwind_funclet);

GUEST_FUNCTION(0xb37a0, object1968_serialize_array12) {
    guest::OwnedArrayWrapper(ctx, 0xb37a0, 0x24d760, guest::dyn_array12_serialize);
}
// A second entry inside the wrapper; its frame and registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb37ce, object1968_serialize_array12_b37ce);
GUEST_UNTRANSLATED_ENTRY(0xb37f2, object1968_serialize_array12_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb3806, object1968_serialize_array12_unwind_funclet);

GUEST_FUNCTION(0xb4ea0, object1968_serialize_elem64_array) {
    guest::OwnedArrayWrapper(ctx, 0xb4ea0, 0x24dab4, guest::dyn_array_elem64_serialize);
}
GUEST_UNTRANSLATED_ENTRY(0xb4ef2, object1968_serialize_elem64_array_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb4f06, object1968_serialize_elem64_array_unwind_funclet);

// ---- the model's own record arrays ----

namespace guest {
namespace {
void Elem64Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, elem64_serialize, ctx->edi, element);
}
void Elem88Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, elem88_serialize, ctx->edi, element);
}
void Elem52Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, dyn_array_elem32_serialize, ctx->edi, element);
    CallCdecl(ctx, ret + 4, dyn_array_elem32_serialize, ctx->edi, element + 12);
    CallCdecl(ctx, ret + 8, archive_serialize_box, ctx->edi, element + 24);
}
// A fresh record's arrays start empty; the rest is left to its serialiser.
void Elem64Construct(uint32_t element) { ZeroBytes(element + 40, 24); }
void Elem88Construct(uint32_t element) {
    ZeroBytes(element + 52, 12);
    ZeroBytes(element + 76, 12);
}
void Elem52Construct(uint32_t element) { ZeroBytes(element, 24); }

constexpr RecordArrayRow kElem64Array{0xb4790, 0x24d97c, 64, "dyn_array_elem64_serialize", Elem64Construct,
                                      Elem64Step, dyn_array_elem64_empty};
constexpr RecordArrayRow kElem88Array{0xb4160, 0x24d928, 88, "dyn_array_elem88_serialize", Elem88Construct,
                                      Elem88Step, elem88_array_empty};
constexpr RecordArrayRow kElem52Array{0xb42d0, 0x24d93c, 52, "dyn_array_elem52_serialize", Elem52Construct,
                                      Elem52Step, dyn_array_elem52_empty};
}  // namespace
}  // namespace guest

// cdecl (archive, array) each, eax = the archive.
GUEST_FUNCTION(0xb4790, dyn_array_elem64_serialize) { RecordArraySerializeBody(ctx, guest::kElem64Array); }
GUEST_UNTRANSLATED_ENTRY(0xb48b3, dyn_array_elem64_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb48c7, dyn_array_elem64_serialize_unwind_funclet);

GUEST_FUNCTION(0xb4160, dyn_array_elem88_serialize) { RecordArraySerializeBody(ctx, guest::kElem88Array); }
// In the routine's epilogue, 11 bytes before its catch block (fewer than the frame's leave
// and return take). The routine runs under the host guard and builds no guest frame, so
// nothing reaches it in the state its bytes expect.
GUEST_UNTRANSLATED_ENTRY(0xb4289, dyn_array_elem88_serialize_b4289);
GUEST_UNTRANSLATED_ENTRY(0xb4294, dyn_array_elem88_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb42a8, dyn_array_elem88_serialize_unwind_funclet);

GUEST_FUNCTION(0xb42d0, dyn_array_elem52_serialize) { RecordArraySerializeBody(ctx, guest::kElem52Array); }
GUEST_UNTRANSLATED_ENTRY(0xb442e, dyn_array_elem52_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb4442, dyn_array_elem52_serialize_unwind_funclet);

// this-call on an array of 52-byte records (capacity), ret 4: every record destroyed,
// count 0, max = capacity, storage resized.
GUEST_FUNCTION(0xb3c00, dyn_array_elem52_empty) {
    guest::RecordArrayEmptyBody(ctx, 52, guest::elem52_destroy, 0xb3c24, guest::dyn_array_realloc, 0xb3c44);
}

// cdecl (archive, record), eax = the archive: the record's fields in their stored order,
// all through the archive given; bit 28 of +4 cleared after loading; the 88-byte records
// only for an archive that neither loads nor saves. esi = the archive, edi = the record.
GUEST_FUNCTION(0xb44e0, elem64_serialize) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Stack(ctx, 0xc);
    ctx->edi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, 0x24d950);
    Reference(ctx, 0xb4510, ctx->esi, ctx->edi);
    Transfer(ctx, 0xb451c, ctx->esi, ctx->edi + 4, 4);
    uint32_t ret = 0xb4528;
    for (uint32_t offset = 8; offset <= 28; offset += 4, ret += 0xc)
        CallCdecl(ctx, ret, archive_compact_index, ctx->esi, ctx->edi + offset);
    Transfer(ctx, 0xb4570, ctx->esi, ctx->edi + 32, 2);
    Transfer(ctx, 0xb457c, ctx->esi, ctx->edi + 34, 2);
    Reference(ctx, 0xb4588, ctx->esi, ctx->edi + 36);
    if (Read32(ctx->esi + kArchiveLoading) != 0) Write32(ctx->edi + 4, Read32(ctx->edi + 4) & ~0x10000000u);
    if (Read32(ctx->esi + kArchiveSaving) == 0 && Read32(ctx->esi + kArchiveLoading) == 0)
        CallCdecl(ctx, 0xb45b0, dyn_array_elem88_serialize, ctx->esi, ctx->edi + 40);
    HostGuardLeave(ctx);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
// Inside the prologue; its registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb44e4, elem64_serialize_b44e4);
GUEST_UNTRANSLATED_ENTRY(0xb45d1, elem64_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb45e5, elem64_serialize_unwind_funclet);

// ---- the model ----

namespace guest {
namespace {
// Locals of the serialiser, below its saved registers: the five old-format references,
// the scratch reference and the counter array of the index conversion.
constexpr uint32_t kOldRefs = 0, kScratchRef = 20, kCounters = 24, kModelLocals = 36;

// The +192 records' first words index +136; they are renumbered to index +204, which takes
// only the +136 records that some +192 record names, in their order. edi = the archive,
// esi = the model, the counters' array at `counters`.
void ConvertPointIndices(GuestContext* ctx, uint32_t counters) {
    const uint32_t points = ctx->esi + kPoints, refs = ctx->esi + kPointRefs, used = ctx->esi + kUsedPoints;
    const uint32_t n = Count(points);
    Write32(counters, 0);
    Write32(counters + 4, 0);
    Write32(counters + 8, 0);
    if (S32(n) > 0) {
        CallThiscall(ctx, 0xb5780, dyn_array_add, counters, n, 4u, 0u);
        CheckStorage(ctx, 0xb5450, counters, n);
        ZeroBytes(Read32(counters), 4 * n);
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Count(refs));) {
        const uint32_t index = Read32(Read32(refs) + 8 * ctx->ebx);
        // A stored index outside the point array would count (and later read) past it.
        if (index >= n) {
            char what[128];
            std::snprintf(what, sizeof what, "object1968_serialize: stored point index %d is out of range (%d points)",
                          S32(index), S32(n));
            FailGuestState(ctx, 0xb5450, what);
        }
        const uint32_t counter = Read32(counters) + 4 * index;
        Write32(counter, Read32(counter) + 1);
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    Write32(used + 4, 0);
    Write32(used + 8, 0);
    CallThiscall(ctx, 0xb57c0, dyn_array_realloc, used, 12u);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(n);) {
        const uint32_t counter = Read32(counters) + 4 * ctx->ebx;
        if (S32(Read32(counter)) > 0) {
            DynArrayAppendIndex(ctx, used, 12, 0xb57e0, dyn_array_realloc);
            CheckStorage(ctx, 0xb5450, used, 1);
            CopyWords(Read32(used) + 12 * ctx->eax, Read32(points) + 12 * ctx->ebx, 3);
            Write32(Read32(counters) + 4 * ctx->ebx, ctx->eax);
        }
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Count(refs));) {
        const uint32_t ref = Read32(refs) + 8 * ctx->ebx;
        Write32(ref, Read32(Read32(counters) + 4 * Read32(ref)));
        ctx->ebx += 1;
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0xb5830, dyn_array_destroy_elem4, counters);
}

// An old-form carrier: the archive loads it now, then its array header and the model's are
// exchanged, so the model takes its records and the carrier keeps the model's old ones.
void TakeCarrierArray(GuestContext* ctx, uint32_t ret, uint32_t carrier, uint32_t field) {
    LoadNow(ctx, ret, ctx->edi, carrier);
    CallCdecl(ctx, ret + 0xc, stack_alloc_aligned8, carrier + kCarrierArray, ctx->esi + field, 12u);
}
}  // namespace
}  // namespace guest

// this-call (archive), ret 4. esi = the model, edi = the archive, ebx a loop index.
GUEST_FUNCTION(0xb5450, object1968_serialize) {
    using namespace guest;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    ctx->esp -= kModelLocals;
    const uint32_t locals = ctx->esp;
    ZeroBytes(locals, kModelLocals);
    HostGuardEnter(ctx, 0x24dae4);
    const int32_t version = S32(Read32(ctx->edi + kArchiveFileVersion));
    const int32_t second = S32(Read32(ctx->edi + kArchiveSecondVersion));
    const bool loading = Read32(ctx->edi + kArchiveLoading) != 0;
    const bool old_form = version <= kLastSeparateObjectsVersion;

    CallThiscall(ctx, 0xb5480, object84_c_serialize, ctx->esi, ctx->edi);
    if (old_form) {
        for (uint32_t i = 0; i < 5; ++i) Reference(ctx, 0xb54a0, ctx->edi, locals + kOldRefs + 4 * i);
    } else {
        Member(ctx, 0xb54c0, object1968_serialize_array12, ctx->edi, ctx->esi + kVectors);
        Member(ctx, 0xb54d0, object1968_serialize_array12, ctx->edi, ctx->esi + kPoints);
        Member(ctx, 0xb54e0, object1968_serialize_array72, ctx->edi, ctx->esi + kNodes);
        Member(ctx, 0xb54f0, object1968_serialize_elem64_array, ctx->edi, ctx->esi + kSurfaces);
        Member(ctx, 0xb5500, object1968_serialize_array8, ctx->edi, ctx->esi + kVertices);
        Transfer(ctx, 0xb5510, ctx->edi, ctx->esi + kWord324, 4);
        Transfer(ctx, 0xb5520, ctx->edi, ctx->esi + kZoneCount, 4);
        if (loading) CheckZoneCount(ctx, 0xb5450, "object1968_serialize", Read32(ctx->esi + kZoneCount));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kZoneCount));) {
            Member(ctx, 0xb5540, zone_record_serialize, ctx->edi, ctx->esi + kZones + kZoneBytes * ctx->ebx);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    if (version >= kFirstArray168Version && second == 0)
        Member(ctx, 0xb5560, dyn_array12_serialize, ctx->edi, ctx->esi + kArray168);
    if (second > 2) Member(ctx, 0xb5570, archive_serialize_dyn_array_c, ctx->edi, ctx->esi + kItems180);
    if (second > 6) Member(ctx, 0xb5580, dyn_array_bsp_vertex_serialize, ctx->edi, ctx->esi + kPointRefs);
    Reference(ctx, 0xb5590, ctx->edi, ctx->esi + kPolygonList);
    if (second > 7) Member(ctx, 0xb55a0, dyn_array12_serialize, ctx->edi, ctx->esi + kUsedPoints);
    if (second > 9) Member(ctx, 0xb55b0, dyn_array_serialize_4_b, ctx->edi, ctx->esi + kItems216);
    if (second > 10) Member(ctx, 0xb55c0, dyn_array12_serialize, ctx->edi, ctx->esi + kArray228);
    if (second > 7 && second < 18 && loading && Count(ctx->esi + kUsedPoints) == 0)
        ConvertPointIndices(ctx, locals + kCounters);
    if (second > 21) {
        Member(ctx, 0xb55e0, dyn_array16_serialize_b, ctx->edi, ctx->esi + kElem16s);
        Reference(ctx, 0xb55f0, ctx->edi, ctx->esi + kLastReference);
    }

    const uint32_t vectors = Read32(locals + kOldRefs), points = Read32(locals + kOldRefs + 4),
                   nodes = Read32(locals + kOldRefs + 8), surfaces = Read32(locals + kOldRefs + 12),
                   vertices = Read32(locals + kOldRefs + 16);
    if (vectors != 0) TakeCarrierArray(ctx, 0xb5600, vectors, kVectors);
    if (points != 0) TakeCarrierArray(ctx, 0xb5620, points, kPoints);
    if (surfaces != 0) TakeCarrierArray(ctx, 0xb5640, surfaces, kSurfaces);
    if (vertices != 0) {
        TakeCarrierArray(ctx, 0xb5660, vertices, kVertices);
        Write32(ctx->esi + kWord324, Read32(vertices + kCarrierWord));
    }
    if (nodes != 0) {
        TakeCarrierArray(ctx, 0xb5680, nodes, kNodes);
        const uint32_t zone_count = Read32(nodes + kCarrierZoneCount);
        CheckZoneCount(ctx, 0xb5450, "object1968_serialize", zone_count);
        Write32(ctx->esi + kZoneCount, zone_count);
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(zone_count);) {
            CopyWords(ctx->esi + kZones + kZoneBytes * ctx->ebx, nodes + kCarrierZones + kZoneBytes * ctx->ebx,
                      kZoneBytes / 4);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    const uint32_t polygon_list = Read32(ctx->esi + kPolygonList);
    if (polygon_list != 0 && Read32(ctx->edi + kArchiveSkipOwned) == 0)
        LoadNow(ctx, 0xb56a0, ctx->edi, polygon_list);

    Member(ctx, 0xb56b0, dyn_array_light_record_serialize, ctx->edi, ctx->esi + kLightRecords);
    Member(ctx, 0xb56c0, archive_serialize_dyn_array_a, ctx->edi, ctx->esi + kBits);
    Member(ctx, 0xb56d0, dyn_array_box_serialize, ctx->edi, ctx->esi + kBoxes);
    Member(ctx, 0xb56e0, archive_serialize_dyn_array_c, ctx->edi, ctx->esi + kItems276);
    Member(ctx, 0xb56f0, dyn_array_elem20_serialize, ctx->edi, ctx->esi + kItems288);
    Member(ctx, 0xb5700, object_ref_array_serialize_aa890, ctx->edi, ctx->esi + kLightList);
    if (old_form) {
        Reference(ctx, 0xb5710, ctx->edi, locals + kScratchRef);
        Reference(ctx, 0xb5720, ctx->edi, locals + kScratchRef);
    }
    Transfer(ctx, 0xb5730, ctx->edi, ctx->esi + kTreeFlag, 4);
    Transfer(ctx, 0xb5740, ctx->edi, ctx->esi + kWord316, 4);
    if (Read32(ctx->edi + kArchiveSaving) == 0 && Read32(ctx->edi + kArchiveLoading) == 0) {
        Member(ctx, 0xb5750, dyn_array_object_ref_serialize_b, ctx->edi, ctx->esi + kObjectRefs1896);
        Member(ctx, 0xb5760, dyn_array_elem52_serialize, ctx->edi, ctx->esi + kElem52s);
        Account(ctx, 0xb5770, ctx->edi, ctx->esi + kElem16s, 16);
    }
    HostGuardLeave(ctx);
    ctx->esp += kModelLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xb59a4, object1968_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb59b8, object1968_serialize_unwind_funclet);

// ---- the old format's carriers: classes ----

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498, kModelFile = 0x24d660;
constexpr uint32_t kObject52EVtable = 0x24d780, kObject56CVtable = 0x24d800, kObject52FVtable = 0x24d990,
                   kObject1596Vtable = 0x24d880;
constexpr ClassRef kObject52E{0x448b98, 0xb3fe0, 0xb1110, 0, kGamePackage};
constexpr ClassRef kObject56C{0x448b9c, 0xb40a0, 0xb1220, 0, kGamePackage};
constexpr ClassRef kObject52F{0x448b94, 0xb5390, 0xb1000, 0, kGamePackage};
constexpr ClassRef kObject1596{0x448b90, 0xb4610, 0xb0ef0, 0, kGamePackage};
constexpr ClassRow kObject52ERow{kObject52E, kRootClass, kRootClass, 52, 0x80, 0x24d906, 0xb3f20,
                                 kNoStaticConstructor, 0, kModelFile, 103};
constexpr ClassRow kObject56CRow{kObject56C, kRootClass, kRootClass, 56, 0x80, 0x24d91a, 0xb3f30,
                                 kNoStaticConstructor, 0, kModelFile, 105};
constexpr ClassRow kObject52FRow{kObject52F, kRootClass, kRootClass, 52, 0x80, 0x24dad2, 0xb5380,
                                 kNoStaticConstructor, 0, kModelFile, 101};
constexpr ClassRow kObject1596Row{kObject1596, kRootClass, kRootClass, 1596, 0x80, 0x24d96a, 0xb4460,
                                  kNoStaticConstructor, 0, kModelFile, 99};

// cdecl (address), eax = the address: when it is not 0, the root object's part, the
// class's vtable and an empty array at +40. The routines are 16 bytes long: the return
// addresses lie inside them.
void CarrierConstruct(GuestContext* ctx, uint32_t entry, uint32_t vtable) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        CallThiscall(ctx, entry + 0xb, object_base_construct, ctx->esi);
        Write32(ctx->esi, vtable);
        ZeroBytes(ctx->esi + kCarrierArray, 12);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// this-call: the class's vtable back, the conditional destroy, the array, the root part.
void CarrierDestroy(GuestContext* ctx, uint32_t entry, uint32_t vtable, GuestFunction array_destructor) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, vtable);
    CallThiscall(ctx, entry + 0x10, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, entry + 0x20, array_destructor, ctx->esi + kCarrierArray);
    CallThiscall(ctx, entry + 0x30, object_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xb3fe0, class_register_object52_e) { ClassRegisterInline(ctx, guest::kObject52ERow); }
GUEST_FUNCTION(0xb1110, class_link_object52_e) { ClassLinkInline(ctx, guest::kObject52ERow); }
GUEST_FUNCTION(0xb40a0, class_register_object56_c) { ClassRegisterInline(ctx, guest::kObject56CRow); }
GUEST_FUNCTION(0xb1220, class_link_object56_c) { ClassLinkInline(ctx, guest::kObject56CRow); }
GUEST_FUNCTION(0xb5390, class_register_object52_f) { ClassRegisterInline(ctx, guest::kObject52FRow); }
// Inside the registration's prologue; its registers there are not known here.
GUEST_UNTRANSLATED_ENTRY(0xb539c, class_register_object52_f_b539c);
GUEST_FUNCTION(0xb1000, class_link_object52_f) { ClassLinkInline(ctx, guest::kObject52FRow); }
GUEST_FUNCTION(0xb4610, class_register_object1596) { ClassRegisterInline(ctx, guest::kObject1596Row); }
GUEST_FUNCTION(0xb0ef0, class_link_object1596) { ClassLinkInline(ctx, guest::kObject1596Row); }

GUEST_FUNCTION(0xb3f20, object52_e_construct) { guest::CarrierConstruct(ctx, 0xb3f20, guest::kObject52EVtable); }
GUEST_FUNCTION(0xb3f30, object56_c_construct) { guest::CarrierConstruct(ctx, 0xb3f30, guest::kObject56CVtable); }
GUEST_FUNCTION(0xb5380, object52_f_construct) { guest::CarrierConstruct(ctx, 0xb5380, guest::kObject52FVtable); }

GUEST_FUNCTION(0xb39d0, object52_e_destroy) {
    guest::CarrierDestroy(ctx, 0xb39d0, guest::kObject52EVtable, guest::dyn_array_destroy_elem12_b_58f60);
}
GUEST_FUNCTION(0xb3ba0, object56_c_destroy) {
    guest::CarrierDestroy(ctx, 0xb3ba0, guest::kObject56CVtable, guest::dyn_array_destroy_elem8_b_b2570);
}
GUEST_FUNCTION(0xb4a50, object52_f_destroy) {
    guest::CarrierDestroy(ctx, 0xb4a50, guest::kObject52FVtable, guest::dyn_array_elem64_destroy);
}
GUEST_FUNCTION(0xb3d10, object1596_destroy) {
    guest::CarrierDestroy(ctx, 0xb3d10, guest::kObject1596Vtable, guest::dyn_array_destroy_elem72);
}

// this-call (flags), ret 4: eax = this.
GUEST_FUNCTION(0xb39b0, object52_e_delete) {
    guest::ObjectDeleteBody(ctx, {0xb39b8, 0xb39c6, 52, guest::object52_e_destroy});
}
GUEST_FUNCTION(0xb3b80, object56_c_delete) {
    guest::ObjectDeleteBody(ctx, {0xb3b88, 0xb3b96, 56, guest::object56_c_destroy});
}
GUEST_FUNCTION(0xb4a30, object52_f_delete) {
    guest::ObjectDeleteBody(ctx, {0xb4a38, 0xb4a46, 52, guest::object52_f_destroy});
}
GUEST_FUNCTION(0xb3ce0, object1596_delete) {
    guest::ObjectDeleteBody(ctx, {0xb3ce8, 0xb3cf6, 1596, guest::object1596_destroy});
}

// A lone return between object56_c's destructor and the 52-byte records' emptying.
GUEST_FUNCTION(0xb3bfb, empty_return_entry) { return Ret(ctx); }

// cdecl (address), eax = the address: the root part, the vtable, an empty node array owned
// by the object, no zones, and the 64 zone records' defaults.
GUEST_FUNCTION(0xb4460, object1596_construct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        CallThiscall(ctx, 0xb4464, object_base_construct, ctx->esi);
        Write32(ctx->esi, kObject1596Vtable);
        const uint32_t array = ctx->esi + kCarrierArray;
        ZeroBytes(array, 12);
        CallThiscall(ctx, 0xb4468, dyn_array_realloc, array, 72u);
        Write32(ctx->esi + kCarrierOwner, ctx->esi);
        Write32(ctx->esi + kCarrierZoneCount, 0);
        ZoneTableDefaults(ctx->esi + kCarrierZones);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on an owned node array (n), ret 4: eax = the first new index; the addition told
// to the change recorder when one is installed.
GUEST_FUNCTION(0xb3ed0, dyn_array72_add_recorded) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Stack(ctx, 0xc);
    CallThiscall(ctx, 0xb3ee8, dyn_array_add, ctx->esi, n, 72u, 0u);
    ctx->edi = ctx->eax;
    const uint32_t recorder = Read32(kChangeRecorder);
    if (recorder != 0)
        CallThiscall(ctx, 0xb3f10, VirtualTarget(recorder, kRecorderSlot), recorder, Read32(ctx->esi + 12),
                     ctx->esi, ctx->edi, n, 1u, 72u, kElem72Forward, kNoopFunction);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- the old format's carriers: serialisers ----

namespace guest {
namespace {
// this-call (archive), ret 4: the root object's part, then `load` with the archive's loading
// flag and the address of two words at esp + guard bytes that take the stored count N and
// the unused word M. esi = the object, edi = the archive.
template <typename Load>
void CarrierSerialize(GuestContext* ctx, uint32_t entry, uint32_t name_text, bool names_object, Load load) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    ctx->esp -= 8;  // N and M
    if (names_object) {
        HostGuardEnter(ctx, name_text, kFullNameFormat, ctx->esi);
    } else {
        HostGuardEnter(ctx, name_text);
    }
    const uint32_t words = ctx->esp + kHostGuardBytes;
    CallThiscall(ctx, entry + 0x20, object_serialize_base, ctx->esi, ctx->edi);
    load(words, Read32(ctx->edi + kArchiveLoading) != 0);
    HostGuardLeave(ctx);
    ctx->esp += 8;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}

// Reads N and M (each first set to `preset`) and checks N; returns N (eax is what the
// archive's second transfer left).
uint32_t ReadStoredCount(GuestContext* ctx, uint32_t ret, uint32_t words, uint32_t preset, const char* routine,
                         uint32_t entry, uint32_t element_size) {
    Write32(words, preset);
    Write32(words + 4, preset);
    Transfer(ctx, ret, ctx->edi, words, 4);
    Transfer(ctx, ret + 0xc, ctx->edi, words + 4, 4);
    const uint32_t n = Read32(words);
    CheckStoredArrayCount(ctx, entry, routine, S32(n), element_size);
    return n;
}
}  // namespace
}  // namespace guest

// The 12-byte records as three words each.
GUEST_FUNCTION(0xb3880, object52_e_serialize) {
    using namespace guest;
    CarrierSerialize(ctx, 0xb3880, 0x24d7d8, false, [ctx](uint32_t words, bool loading) {
        if (!loading) return;
        const uint32_t array = ctx->esi + kCarrierArray;
        const uint32_t n = ReadStoredCount(ctx, 0xb38c0, words, Count(array), "object52_e_serialize", 0xb3880, 12);
        Write32(array + 4, 0);
        Write32(array + 8, n);
        CallThiscall(ctx, 0xb38e0, dyn_array_realloc, array, 12u);
        CheckStorage(ctx, 0xb3880, array, n);
        Write32(array + 4, n);
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t k = 0; k < 12; k += 4)
                Transfer(ctx, 0xb3900 + k * 4, ctx->edi, Read32(array) + 12 * i + k, 4);
            YieldCheck(ctx);
        }
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb396b, object52_e_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb397f, object52_e_serialize_unwind_funclet);

// The vertices as two compact indices each while loading; +52 in every case.
GUEST_FUNCTION(0xb3a50, object56_c_serialize) {
    using namespace guest;
    CarrierSerialize(ctx, 0xb3a50, 0x24d858, true, [ctx](uint32_t words, bool loading) {
        const uint32_t array = ctx->esi + kCarrierArray;
        if (loading) {
            Account(ctx, 0xb3a90, ctx->edi, array, 8);
            const uint32_t n = ReadStoredCount(ctx, 0xb3aa0, words, Count(array), "object56_c_serialize", 0xb3a50, 8);
            Write32(array + 4, 0);
            Write32(array + 8, n);
            CallThiscall(ctx, 0xb3ac0, dyn_array_realloc, array, 8u);
            CallThiscall(ctx, 0xb3ad0, dyn_array_add, array, n, 8u, 0u);
            CheckStorage(ctx, 0xb3a50, array, n);
            for (uint32_t i = 0; S32(i) < S32(Count(array)); ++i) {
                CallCdecl(ctx, 0xb3ae0, archive_compact_index_pair, ctx->edi, Read32(array) + 8 * i);
                YieldCheck(ctx);
            }
        }
        CallCdecl(ctx, 0xb3b00, archive_compact_index, ctx->edi, ctx->esi + kCarrierWord);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb3b38, object56_c_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb3b4c, object56_c_serialize_unwind_funclet);

// The surfaces, emptied and grown to N zeroed records, each through its serialiser.
GUEST_FUNCTION(0xb4920, object52_f_serialize) {
    using namespace guest;
    CarrierSerialize(ctx, 0xb4920, 0x24d9e8, false, [ctx](uint32_t words, bool loading) {
        if (!loading) return;
        const uint32_t array = ctx->esi + kCarrierArray;
        const uint32_t n = ReadStoredCount(ctx, 0xb4960, words, 0, "object52_f_serialize", 0xb4920, 64);
        CallThiscall(ctx, 0xb4980, dyn_array_elem64_empty, array, n);
        CallThiscall(ctx, 0xb4990, dyn_array_add, array, n, 64u, 0u);
        CheckStorage(ctx, 0xb4920, array, n);
        ZeroBytes(Read32(array) + 64 * ctx->eax, 64 * n);
        for (uint32_t i = 0; S32(i) < S32(Count(array)); ++i) {
            CallCdecl(ctx, 0xb49b0, elem64_serialize, ctx->edi, Read32(array) + 64 * i);
            YieldCheck(ctx);
        }
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb49e8, object52_f_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb49fc, object52_f_serialize_unwind_funclet);

// The nodes, emptied with their removal recorded and grown to N zeroed records, then the
// zone count and the zone records below it.
GUEST_FUNCTION(0xb3d70, object1596_serialize) {
    using namespace guest;
    CarrierSerialize(ctx, 0xb3d70, 0x24d8d8, true, [ctx](uint32_t words, bool loading) {
        if (!loading) return;
        const uint32_t array = ctx->esi + kCarrierArray;
        const uint32_t n = ReadStoredCount(ctx, 0xb3db0, words, Count(array), "object1596_serialize", 0xb3d70, 72);
        CallThiscall(ctx, 0xb3dd0, trans_array72_empty, array, n);
        CallThiscall(ctx, 0xb3de0, dyn_array72_add_recorded, array, n);
        CheckStorage(ctx, 0xb3d70, array, n);
        ZeroBytes(Read32(array) + 72 * ctx->eax, 72 * n);
        for (uint32_t i = 0; S32(i) < S32(Count(array)); ++i) {
            CallCdecl(ctx, 0xb3e00, bsp_node_serialize, ctx->edi, Read32(array) + 72 * i);
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0xb3e10, archive_compact_index, ctx->edi, ctx->esi + kCarrierZoneCount);
        const uint32_t zones = Read32(ctx->esi + kCarrierZoneCount);
        CheckZoneCount(ctx, 0xb3d70, "object1596_serialize", zones);
        for (uint32_t i = 0; S32(i) < S32(zones); ++i) {
            CallCdecl(ctx, 0xb3e30, zone_record_serialize, ctx->edi, ctx->esi + kCarrierZones + kZoneBytes * i);
            YieldCheck(ctx);
        }
    });
}
GUEST_UNTRANSLATED_ENTRY(0xb3e75, object1596_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xb3e89, object1596_serialize_unwind_funclet);
