// The geometry module's array routines per element type: the array serialisers of the
// skeletal mesh's records (index-pair runs, weights, named word pairs, four-word records,
// named frame records), each a row of the engine's shared array serialiser, and the array
// destructors of element types without a destructor, rows of the shared array destructor
// (their frame handler is not known here: they register the host frame handler, which
// passes every exception on).
// The serialisers' frame handlers and catch slots are not known here: each runs under a
// host guard that appends its name text, and its funclet entries stay untranslated (nothing
// reaches them). A stored count that is negative or whose array would reach 2^31 bytes
// ends the load naming the routine (the shared body's check). Return addresses are chosen
// inside each routine.
#include "guest/foundation/dyn_array_destructor.h"
#include "guest/level/record_array_serialiser.h"

GUEST_EXTERN(0xf87b0, frame_part_serialize);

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
// The return addresses of the destructor at `entry`: the reports of lines 502 and 503, the
// removal and the free.
constexpr DestructorSite Destructor(uint32_t element_size, uint32_t entry) {
    return {element_size, kHostFrameHandler, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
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
