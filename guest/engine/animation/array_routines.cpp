// The geometry module's array routines per element type: the array serialisers of the
// skeletal mesh's records (index-pair runs, weights, named word pairs, four-word records,
// named frame records) and of the array sets and their groups, each a row of the engine's
// shared array serialiser; the array sets' and groups' removers, emptiers, destructors and
// element destructors (the element destructors register a host unwind action per array
// still to go, so an error while one is destroyed still destroys the rest); and the array
// destructors of element types without a destructor, rows of the shared array destructor
// (their frame handler is not known here: they register the host frame handler, which
// passes every exception on).
// The serialisers' frame handlers and catch slots are not known here: each runs under a
// host guard that appends its name text, and its funclet entries stay untranslated (nothing
// reaches them). A stored count that is negative or whose array would reach 2^31 bytes
// ends the load naming the routine (the shared body's check). Return addresses are chosen
// inside each routine.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/containers/record_array_removal.h"
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0xaf4b0, dyn_array_serialize_4_b);
GUEST_EXTERN(0xb2190, dyn_array12_serialize);
GUEST_EXTERN(0xf87b0, frame_part_serialize);
GUEST_EXTERN(0xfbb60, array_set_group_serialize);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveName = 7;

// slot 1 with (address, length) on `archive`.
void Transfer(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveTransfer), archive, address, length);
}

// PairRange: four 2-byte values in memory order.
void PairRangeStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    for (uint32_t i = 0; i < 4; ++i) Transfer(ctx, ret + 4 * i, ctx->edi, element + 2 * i, 2);
}
// IndexWeightPair: two 2-byte values.
void IndexWeightStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    Transfer(ctx, ret, ctx->edi, element, 2);
    Transfer(ctx, ret + 4, ctx->edi, element + 2, 2);
}
// NamedWordPair: the name, then two words on the archive the name call returned.
void NamedWordPairStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveName), ctx->edi, element);
    const uint32_t archive = ctx->eax;
    Transfer(ctx, ret + 4, archive, element + 4, 4);
    Transfer(ctx, ret + 8, archive, element + 8, 4);
}
void FourWordsStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    for (uint32_t i = 0; i < 4; ++i) Transfer(ctx, ret + 4 * i, ctx->edi, element + 4 * i, 4);
}
// NamedFrameRecord: the name, +4, the frame part, then +56 before +52; +60 is not stored.
void NamedFrameStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveName), ctx->edi, element);
    uint32_t archive = ctx->eax;
    Transfer(ctx, ret + 4, archive, element + 4, 4);
    CallCdecl(ctx, ret + 8, frame_part_serialize, archive, element + 8);
    archive = ctx->eax;
    Transfer(ctx, ret + 12, archive, element + 56, 4);
    Transfer(ctx, ret + 16, archive, element + 52, 4);
}

void ArraySetStep(GuestContext* ctx, uint32_t element, uint32_t ret);
void ArraySetGroupStep(GuestContext* ctx, uint32_t element, uint32_t ret);
void ZeroArraySet(uint32_t element) {
    for (uint32_t offset = 4; offset < 40; offset += 4) Write32(element + offset, 0);
}
void ZeroArraySetGroup(uint32_t element) {
    for (uint32_t offset = 24; offset < 48; offset += 4) Write32(element + offset, 0);
    for (uint32_t offset = 52; offset < 88; offset += 4) Write32(element + offset, 0);
}

constexpr RecordArrayRow kPairRangeArray{0xf9080, 0x252be4, 8, "dyn_array_serialize_elem8", nullptr, PairRangeStep,
                                         nullptr};
constexpr RecordArrayRow kIndexWeightArray{0xf9210, 0x252bf8, 4, "dyn_array_serialize_elem4_u16", nullptr,
                                           IndexWeightStep, nullptr};
constexpr RecordArrayRow kNamedWordPairArray{0xf9370, 0x252c0c, 12, "dyn_array_serialize_elem12_named", nullptr,
                                             NamedWordPairStep, nullptr};
constexpr RecordArrayRow kFourWordsArray{0xf95b0, 0x252c20, 16, "dyn_array_serialize_elem16", nullptr, FourWordsStep,
                                         nullptr};
constexpr RecordArrayRow kNamedFrameArray{0xfb4c0, 0x252ca8, 64, "dyn_array_serialize_elem64", nullptr,
                                          NamedFrameStep, nullptr};
constexpr DestructorSite Destructor(uint32_t element_size, uint32_t entry) {
    return ArrayHeaderDestructorSite(element_size, kHostFrameHandler, entry);
}
constexpr DestructorSite kDestroy48 = Destructor(48, 0xf9500), kDestroy64 = Destructor(64, 0xf9750),
                         kDestroy8 = Destructor(8, 0xf9800), kDestroy4 = Destructor(4, 0xf98b0),
                         kDestroy12 = Destructor(12, 0xf9960), kDestroy44 = Destructor(44, 0xf9a10),
                         kDestroy32 = Destructor(32, 0xf9ac0), kDestroy168 = Destructor(168, 0xf9b70),
                         kDestroy16 = Destructor(16, 0xf9c20);
}  // namespace
}  // namespace guest

// cdecl (archive, array) each, eax = the archive.
GUEST_FUNCTION(0xf9080, dyn_array_serialize_elem8) { guest::RecordArraySerializeBody(ctx, guest::kPairRangeArray); }
GUEST_UNTRANSLATED_ENTRY(0xf91dc, dyn_array_serialize_elem8_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf91f0, dyn_array_serialize_elem8_unwind_funclet);

GUEST_FUNCTION(0xf9210, dyn_array_serialize_elem4_u16) {
    guest::RecordArraySerializeBody(ctx, guest::kIndexWeightArray);
}
GUEST_UNTRANSLATED_ENTRY(0xf933d, dyn_array_serialize_elem4_u16_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf9351, dyn_array_serialize_elem4_u16_unwind_funclet);

GUEST_FUNCTION(0xf9370, dyn_array_serialize_elem12_named) {
    guest::RecordArraySerializeBody(ctx, guest::kNamedWordPairArray);
}
GUEST_UNTRANSLATED_ENTRY(0xf94d0, dyn_array_serialize_elem12_named_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf94e4, dyn_array_serialize_elem12_named_unwind_funclet);

GUEST_FUNCTION(0xf95b0, dyn_array_serialize_elem16) { guest::RecordArraySerializeBody(ctx, guest::kFourWordsArray); }
GUEST_UNTRANSLATED_ENTRY(0xf9712, dyn_array_serialize_elem16_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf9726, dyn_array_serialize_elem16_unwind_funclet);

GUEST_FUNCTION(0xfb4c0, dyn_array_serialize_elem64) { guest::RecordArraySerializeBody(ctx, guest::kNamedFrameArray); }
// A 5-byte jump to the serialiser.
GUEST_ENTRY(0xfb4b9, dyn_array_serialize_elem64_fb4b9) { return TailCall(ctx, dyn_array_serialize_elem64); }
GUEST_UNTRANSLATED_ENTRY(0xfb64d, dyn_array_serialize_elem64_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfb661, dyn_array_serialize_elem64_unwind_funclet);

// this-call on the array each: every element removed, the storage freed, the record zeroed.
GUEST_FUNCTION(0xf9500, dyn_array_destroy_elem48) { DynArrayDestructorBody(ctx, guest::kDestroy48, guest::kFromStart); }
GUEST_FUNCTION(0xf9750, dyn_array_destroy_elem64) { DynArrayDestructorBody(ctx, guest::kDestroy64, guest::kFromStart); }
GUEST_FUNCTION(0xf9800, dyn_array_destroy_elem8_f9800) {
    DynArrayDestructorBody(ctx, guest::kDestroy8, guest::kFromStart);
}
GUEST_FUNCTION(0xf98b0, dyn_array_destroy_elem4_d_f98b0) {
    DynArrayDestructorBody(ctx, guest::kDestroy4, guest::kFromStart);
}
GUEST_FUNCTION(0xf9960, dyn_array_destroy_elem12_b_f9960) {
    DynArrayDestructorBody(ctx, guest::kDestroy12, guest::kFromStart);
}
GUEST_FUNCTION(0xf9a10, dyn_array_destroy_elem44_f9a10) {
    DynArrayDestructorBody(ctx, guest::kDestroy44, guest::kFromStart);
}
GUEST_FUNCTION(0xf9ac0, dyn_array_destroy_elem32_b) { DynArrayDestructorBody(ctx, guest::kDestroy32, guest::kFromStart); }
GUEST_FUNCTION(0xf9b70, dyn_array_destroy_elem168) {
    DynArrayDestructorBody(ctx, guest::kDestroy168, guest::kFromStart);
}
// At the branch of the line-502 test, on the flags held at entry.
GUEST_ENTRY(0xf9b9b, dyn_array_destroy_elem168_f9b9b) {
    DynArrayDestructorBody(ctx, guest::kDestroy168, guest::kAt502Branch);
}
GUEST_FUNCTION(0xf9c20, dyn_array_destroy_elem16_b_f9c20) {
    DynArrayDestructorBody(ctx, guest::kDestroy16, guest::kFromStart);
}

// ---- array sets and their groups ----


// this-call on an ArraySet: its arrays at +28, +16 and +4 destroyed in that order; the
// 12-byte array through the engine's destructor at 0x58f60, not the object492 family's copy
// at 0x65950.
GUEST_FUNCTION(0xf9cd0, array_set_destruct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostUnwindActionEnter(ctx, 0xf9c20, ctx->esi + 4);
    HostUnwindActionEnter(ctx, 0x58f60, ctx->esi + 16);
    CallThiscall(ctx, 0xf9cfb, dyn_array_destroy_elem4, ctx->esi + 28);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xf9d0b, dyn_array_destroy_elem12_b_58f60, ctx->esi + 16);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xf9d1b, dyn_array_destroy_elem16_b_f9c20, ctx->esi + 4);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
// The removers' return addresses follow the shared body's instruction layout. Each remover
// is 0xa0 bytes; the routine after it begins there.
constexpr RecordRemovalSite kArraySetRemoval = RecordRemovalSiteAt(0xfb680, 40, array_set_destruct);
}  // namespace
}  // namespace guest

// this-call (index, n), ret 8: the checks of lines 501 to 503, each set destroyed, the removal.
GUEST_FUNCTION(0xfb680, dyn_array_remove_elem40) {
    guest::RecordArrayRemoveBody(ctx, guest::kArraySetRemoval, guest::kRemovalFromStart);
}

GUEST_FUNCTION(0xfb880, dyn_array_empty_elem40) { guest::EmptyRecords(ctx, 0xfb880, 40, array_set_destruct); }

GUEST_FUNCTION(0xfb8d0, dyn_array_destroy_elem40_fb8d0) { guest::DestroyRecords(ctx, 0xfb8d0, dyn_array_remove_elem40); }

namespace guest {
namespace {
// ArraySet: +0, then its three arrays, each nested call on the archive the last returned.
void ArraySetStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, element, 4u);
    CallCdecl(ctx, ret + 4, dyn_array_serialize_elem16, ctx->edi, element + 4);
    CallCdecl(ctx, ret + 8, dyn_array12_serialize, ctx->eax, element + 16);
    CallCdecl(ctx, ret + 12, dyn_array_serialize_4_b, ctx->eax, element + 28);
}
constexpr RecordArrayRow kArraySetArray{0xfb940, 0x252cf0, 40, "dyn_array_serialize_elem40", ZeroArraySet,
                                        ArraySetStep, dyn_array_empty_elem40};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xfb940, dyn_array_serialize_elem40) { guest::RecordArraySerializeBody(ctx, guest::kArraySetArray); }
GUEST_UNTRANSLATED_ENTRY(0xfbace, dyn_array_serialize_elem40_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfbae2, dyn_array_serialize_elem40_unwind_funclet);

// this-call on an ArraySetGroup: its set at +48, its set array at +36 and its word array at
// +24 destroyed in that order.
GUEST_FUNCTION(0xfbb00, array_set_group_destruct) {
    using namespace guest;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostUnwindActionEnter(ctx, 0x1a5b0, ctx->esi + 24);
    HostUnwindActionEnter(ctx, 0xfb8d0, ctx->esi + 36);
    CallThiscall(ctx, 0xfbb2b, array_set_destruct, ctx->esi + 48);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfbb3b, dyn_array_destroy_elem40_fb8d0, ctx->esi + 36);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xfbb4b, dyn_array_destroy_elem4_b, ctx->esi + 24);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0xfbe10, dyn_array_empty_elem88) { guest::EmptyRecords(ctx, 0xfbe10, 88, array_set_group_destruct); }

namespace guest {
namespace {
constexpr RecordRemovalSite kArraySetGroupRemoval = RecordRemovalSiteAt(0xfbe70, 88, array_set_group_destruct);
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xfbe70, dyn_array_remove_elem88) {
    guest::RecordArrayRemoveBody(ctx, guest::kArraySetGroupRemoval, guest::kRemovalFromStart);
}

namespace guest {
namespace {
void ArraySetGroupStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, array_set_group_serialize, ctx->edi, element);
}
constexpr RecordArrayRow kArraySetGroupArray{0xfbfd0, 0x252dc0, 88, "dyn_array_serialize_elem88", ZeroArraySetGroup,
                                             ArraySetGroupStep, dyn_array_empty_elem88};
}  // namespace
}  // namespace guest

// Tests the loading flag for zero and lays the writing branch out first; the behaviour is
// the shared body's.
GUEST_FUNCTION(0xfbfd0, dyn_array_serialize_elem88) {
    guest::RecordArraySerializeBody(ctx, guest::kArraySetGroupArray);
}
GUEST_UNTRANSLATED_ENTRY(0xfc10e, dyn_array_serialize_elem88_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xfc122, dyn_array_serialize_elem88_unwind_funclet);

GUEST_FUNCTION(0xfc140, dyn_array_destroy_elem88) { guest::DestroyRecords(ctx, 0xfc140, dyn_array_remove_elem88); }
