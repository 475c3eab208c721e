// The height-grid records' array routines: five array serialisers over the shared body,
// five array destroyers and the checked range removal over the array header's bodies, the
// element destructor of the actor's sixteen 40-byte records, and the mask entry array's
// emptying and checked removal, which destroy the entries' byte arrays first.
// The guarded serialisers' frame handlers and catch slots are not known here: each runs
// under a host guard that appends its name text when an exception passes, and the funclet
// entries stay untranslated (nothing reaches them). Return addresses are chosen inside each
// routine.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x104cf0, entry_byte_array_destroy);
GUEST_EXTERN(0x102650, archive_serialize_record24);
GUEST_EXTERN(0x1026b0, archive_serialize_record32);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveReference = 6;
constexpr uint32_t kWideStringInRecord = 28;
constexpr uint32_t kMaskEntryBytes = 16;
constexpr uint32_t kArrayFileText = 0x2298e0, kExprIndexNegative = 0x2298d4, kExprIndexAboveCount = 0x2298c4,
                   kExprRangeAboveCount = 0x2298ac;

void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, address, 4);
}

// Element steps (archive in edi).
void Record32Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, archive_serialize_record32, ctx->edi, element);
}
void ObjectRefStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, element);
}
void Record24Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, archive_serialize_record24, ctx->edi, element);
}
// The stored order puts the word at +12 before the word at +8.
void Record20Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    const uint32_t order[] = {0, 4, 12, 8, 16};
    for (uint32_t i = 0; i < 5; ++i) Transfer(ctx, ret + 4 * i, element + order[i]);
}
void Record16Step(GuestContext* ctx, uint32_t element, uint32_t ret) {
    for (uint32_t i = 0; i < 4; ++i) Transfer(ctx, ret + 4 * i, element + 4 * i);
}

constexpr RecordArrayRow kArray32{0x105590, 0x2537bc, 32, "dyn_array_serialize_32", nullptr, Record32Step, nullptr};
constexpr RecordArrayRow kObjectRefs{0x1056e0, 0x2537d0, 4, "dyn_array_serialize_object_refs", nullptr,
                                     ObjectRefStep, nullptr};
// The 24-byte serialiser's growth call is its entry 0x1058cb (5 bytes): that call, the
// loaded element's and the saving branch's behind them return after that entry, in order,
// and before the funclets at 0x105932.
constexpr RecordArrayReturns kArray24Returns{0x2c, 0x44, 0x60, 0xc0, 0xd0, 0xe8, 0x100};
constexpr RecordArrayRow kArray24{0x105810, 0x2537e4, 24, "dyn_array_serialize_24", nullptr, Record24Step, nullptr,
                                  &kArray24Returns};
constexpr RecordArrayRow kArray20{0x105970, 0x2537f8, 20, "dyn_array_serialize_20", nullptr, Record20Step, nullptr};
constexpr RecordArrayRow kArray16{0x105be0, 0x25380c, 16, "dyn_array_serialize_16", nullptr, Record16Step, nullptr};

// The array header's destructor layout (502 report +0x41, 503 +0x5d, removal +0x6c, free
// +0x86); their frame handler is not known here (0). The body's line-503 check compares 0 + count with the count read again, so it
// never reports for the destroyers here, which check only line 502.
constexpr DestructorSite DestroySite(uint32_t entry, uint32_t element_size) {
    return {element_size, 0, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}
constexpr DestructorSite kFree16 = DestroySite(0x105b30, 16), kFree32 = DestroySite(0x105d90, 32),
                         kFree4 = DestroySite(0x105e40, 4), kFree24 = DestroySite(0x105ef0, 24),
                         kFree20 = DestroySite(0x105fa0, 20);

constexpr CheckedRemoveSite kRemove32{32, 0x104c70 + 0x21, 0x104c70 + 0x3d, 0x104c70 + 0x62, 0x104c70 + 0x70};
}  // namespace
}  // namespace guest

using namespace guest;

GUEST_FUNCTION(0x105590, dyn_array_serialize_32) { RecordArraySerializeBody(ctx, kArray32); }
GUEST_UNTRANSLATED_ENTRY(0x1056a4, dyn_array_serialize_32_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1056b8, dyn_array_serialize_32_unwind_funclet);

GUEST_FUNCTION(0x1056e0, dyn_array_serialize_object_refs) { RecordArraySerializeBody(ctx, kObjectRefs); }
GUEST_UNTRANSLATED_ENTRY(0x1057da, dyn_array_serialize_object_refs_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x1057ee, dyn_array_serialize_object_refs_unwind_funclet);

GUEST_FUNCTION(0x105810, dyn_array_serialize_24) { RecordArraySerializeBody(ctx, kArray24); }
// Inside the reading loop's growth step (array in esi, element size pushed); no caller of
// its own. The rest of the routine needs the loop's index register, the stored count's
// local and the guard frame it unlinks, none of which is known here, and the shared body
// has no entry at that point.
GUEST_UNTRANSLATED_ENTRY(0x1058cb, dyn_array_serialize_24_1058cb);
GUEST_UNTRANSLATED_ENTRY(0x105932, dyn_array_serialize_24_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x105946, dyn_array_serialize_24_unwind_funclet);

GUEST_FUNCTION(0x105970, dyn_array_serialize_20) { RecordArraySerializeBody(ctx, kArray20); }
GUEST_UNTRANSLATED_ENTRY(0x105afc, dyn_array_serialize_20_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x105b10, dyn_array_serialize_20_unwind_funclet);

GUEST_FUNCTION(0x105be0, dyn_array_serialize_16) { RecordArraySerializeBody(ctx, kArray16); }
GUEST_UNTRANSLATED_ENTRY(0x105d42, dyn_array_serialize_16_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x105d56, dyn_array_serialize_16_unwind_funclet);

GUEST_FUNCTION(0x105b30, dyn_array_free_16) { DynArrayDestructorBody(ctx, kFree16, kFromStart); }
GUEST_FUNCTION(0x105d90, dyn_array_free_32) { DynArrayDestructorBody(ctx, kFree32, kFromStart); }
// dyn_array_free_4_b names an older routine (0x2aba0): this one carries its address.
GUEST_FUNCTION(0x105e40, dyn_array_free_4_b_105e40) { DynArrayDestructorBody(ctx, kFree4, kFromStart); }
GUEST_FUNCTION(0x105ef0, dyn_array_free_24) { DynArrayDestructorBody(ctx, kFree24, kFromStart); }
// Just after the exception frame is set up, its local word included: at the push of esi,
// one byte past the push of ecx that follows the frame link (+0x15). No caller of its own.
GUEST_ENTRY(0x105f06, dyn_array_free_24_105f06) { DynArrayDestructorBody(ctx, kFree24, kAtEsiSave); }
GUEST_FUNCTION(0x105fa0, dyn_array_free_20) { DynArrayDestructorBody(ctx, kFree20, kFromStart); }

// this-call (index, count), ret 8, on an array of 32-byte elements.
GUEST_FUNCTION(0x104c70, dyn_array_remove_checked) { CheckedRemoveBody(ctx, kRemove32, kRemoveFromStart); }

// Element destructor of the actor's 40-byte records: their counted wide string at +28.
GUEST_FUNCTION(0x105d80, wide_string_destroy_at_28) {
    ctx->ecx += kWideStringInRecord;
    return TailCall(ctx, wide_string_destroy);
}

// this-call (slack), ret 4: every entry's byte array destroyed, then count 0 and storage
// for exactly `slack` entries. esi = the array, edi = the index; the new maximum is stored
// from eax.
namespace guest {
static void dyn_array_empty_destroy_16_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto store_max;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        CallThiscall(ctx, 0x108370, entry_byte_array_destroy, Read32(ctx->esi) + ctx->edi * kMaskEntryBytes);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    ctx->eax = Stack(ctx, 0xc);
    Write32(ctx->esi + 4, 0);
store_max:  // 0x108384: esi = the array, eax = the new maximum, esi and edi saved above the return
    Write32(ctx->esi + 8, ctx->eax);
    CallThiscall(ctx, 0x108390, dyn_array_realloc, ctx->esi, kMaskEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x108350, dyn_array_empty_destroy_16) { dyn_array_empty_destroy_16_body(ctx, 0); }
// No caller of its own; its registers are this translation's (above).
GUEST_ENTRY(0x108384, dyn_array_empty_destroy_16_108384) { dyn_array_empty_destroy_16_body(ctx, 1); }

// this-call (index, count), ret 8: the header's three checks, the range's entries
// destroyed, then the range removed. A report returns; after a failed check the guest would
// pass words before the data or past the count to the byte-array destructor or move bytes
// outside the array, so a range that would do either stops the program instead, and one
// whose loop and move are empty goes on.
GUEST_FUNCTION(0x1083a0, dyn_array_remove_checked_destroy_16) {
    constexpr uint32_t at = 0x1083a0;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = Stack(ctx, 0x10);  // index
    const uint32_t count = Stack(ctx, 0x14);
    bool reported = false;
    if (S32(ctx->ebx) < 0) {
        CallCdecl(ctx, at + 0x1e, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501);
        reported = true;
    }
    if (S32(ctx->ebx) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, at + 0x3a, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502);
        reported = true;
    }
    if (S32(ctx->ebx + count) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, at + 0x57, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503);
        reported = true;
    }
    if (reported && (RangeLoopWritesOutside(Read32(ctx->esi + 4), ctx->ebx, count) ||
                     RemovalMoveWritesOutside(Read32(ctx->esi + 4), ctx->ebx, count, kMaskEntryBytes)))
        FailGuestState(ctx, 0x1083a0, "dyn_array_remove_checked_destroy_16: the run lies outside the array");
    for (ctx->edi = ctx->ebx; S32(ctx->edi) < S32(ctx->ebx + count);) {
        CallThiscall(ctx, at + 0x72, entry_byte_array_destroy, Read32(ctx->esi) + ctx->edi * kMaskEntryBytes);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    CallThiscall(ctx, at + 0x88, dyn_array_remove, ctx->esi, ctx->ebx, count, kMaskEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
