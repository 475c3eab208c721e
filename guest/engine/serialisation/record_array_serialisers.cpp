// The four-word record routines and the array serialisers of the geometry source file:
// the shared array-serialiser body, its six members here, and the name-pair entry with its
// serialiser and array emptying.
// The guarded routines' frame handlers and catch slots are not known here: each runs under
// a host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include <cstdio>

#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/serialisation/record_array_serialiser.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x62a70, archive_serialize_box);
GUEST_EXTERN(0x65e20, ref_record32_destroy);
GUEST_EXTERN(0xaf5e0, dyn_array_value_name_serialize);
GUEST_EXTERN(0xafc00, name_pair_entry_serialize);
GUEST_EXTERN(0xafc60, dyn_array_name_pair_entry_empty);

namespace guest {
namespace {
constexpr uint32_t kArchiveTransfer = 1, kArchiveCountBytes = 5, kArchiveReference = 6, kArchiveName = 7;
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16;
constexpr int32_t kLastVersionWithoutRadius = 61;
constexpr uint32_t kNamePairEntryBytes = 32, kNamePairValues = 20, kNamePairWeight = 16;
constexpr uint32_t kNamePairWeightInitial = 0x41f00000;  // 30.0f, the constructor's immediate

// The body's fixed return offsets, for rows that give none: the loading branch comes
// first, so the saving loop's element call lies behind the second entry inside it.
constexpr RecordArrayReturns kFixedReturns{0x2c, 0x44, 0x60, 0x80, 0x9c, 0xc0, 0xe8};

void Transfer(GuestContext* ctx, uint32_t ret, uint32_t address, uint32_t length) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveTransfer), ctx->edi, address, length);
}

// A loaded element is written at data + index * size: storage that the allocator could not
// provide would put it at the bottom of guest memory.
void CheckStorage(GuestContext* ctx, uint32_t entry, uint32_t array) {
    if (Read32(array) == 0) FailGuestState(ctx, entry, "loaded array has no storage");
}

// Element steps of this unit's members (archive in edi).
void BoxStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, archive_serialize_box, ctx->edi, element);
}
void ObjectRefStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveReference), ctx->edi, element);
}
void FourValuesStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    for (uint32_t i = 0; i < 4; ++i) Transfer(ctx, ret + 4 * i, element + 4 * i, 4);
}
void WordStep(GuestContext* ctx, uint32_t element, uint32_t ret) { Transfer(ctx, ret, element, 4); }
void ValueNameStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    Transfer(ctx, ret, element, 4);
    CallThiscall(ctx, ret + 4, VirtualTarget(ctx->edi, kArchiveName), ctx->edi, element + 4);
}
void NamePairEntryStep(GuestContext* ctx, uint32_t element, uint32_t ret) {
    CallCdecl(ctx, ret, name_pair_entry_serialize, ctx->edi, element);
}

void ValueNameConstruct(uint32_t element) {
    Write32(element, 0);
    Write32(element + 4, 0);
}
void NamePairEntryConstruct(uint32_t element) {
    for (uint32_t offset = 0; offset < kNamePairEntryBytes; offset += 4) Write32(element + offset, 0);
    Write32(element + kNamePairWeight, kNamePairWeightInitial);
}

constexpr RecordArrayRow kBoxArray{0xaef00, 0x24d258, 28, "dyn_array_box_serialize", nullptr, BoxStep, nullptr};
constexpr RecordArrayRow kObjectRefArray{0xaf1e0, 0x24d288, 4, "dyn_array_object_ref_serialize", nullptr,
                                         ObjectRefStep, nullptr};
constexpr RecordArrayRow kFourValuesArray{0xaf310, 0x24d29c, 16, "dyn_array16_serialize", nullptr, FourValuesStep,
                                          nullptr};
constexpr RecordArrayRow kWordArray{0xaf4b0, 0x24d2b0, 4, "dyn_array_serialize_4_b", nullptr, WordStep, nullptr};
constexpr RecordArrayRow kValueNameArray{0xaf5e0, 0x24d2c4, 8, "dyn_array_value_name_serialize",
                                         ValueNameConstruct, ValueNameStep, nullptr};
constexpr RecordArrayRow kNamePairEntryArray{0xafcb0, 0x24d32c, kNamePairEntryBytes,
                                             "dyn_array_name_pair_entry_serialize", NamePairEntryConstruct,
                                             NamePairEntryStep, dyn_array_name_pair_entry_empty};
}  // namespace

void CheckStoredArrayCount(GuestContext* ctx, uint32_t entry, const char* routine, int32_t n, uint32_t element_size) {
    if (n >= 0 && uint64_t(uint32_t(n)) * element_size < (uint64_t{1} << 31)) return;
    char what[160];
    std::snprintf(what, sizeof what, "%s: stored count %d of %u-byte elements is out of range", routine, n,
                  element_size);
    FailGuestState(ctx, entry, what);
}

// edi = the archive, esi = the array, ebx = the index; the stored count lies in a local
// below the saved registers, or in the guard frame's.
void RecordArraySerializeBody(GuestContext* ctx, const RecordArrayRow& row, RecordArrayFrom from) {
    constexpr uint32_t kFrameLocals = 16, kFrameCount = 28;
    const uint32_t at = row.entry;
    const RecordArrayReturns& ret = row.returns ? *row.returns : kFixedReturns;
    const bool framed = row.frame_handler != 0;
    uint32_t local = ctx->ebp - kFrameCount;
    switch (from) {
        case RecordArrayFrom::kStart: break;
        case RecordArrayFrom::kOldElementsLoop: goto old_elements;
        case RecordArrayFrom::kLoadLoop: goto load_loop;
        case RecordArrayFrom::kSaveLoop: goto save_loop;
    }
    if (framed) {
        GuardFrameEnter(ctx, row.frame_handler, kFrameLocals);
        ctx->edi = Read32(ctx->ebp + 8);
        ctx->esi = Read32(ctx->ebp + 12);
        local = ctx->ebp - kFrameCount;
    } else {
        Push(ctx, ctx->ebx);
        Push(ctx, ctx->esi);
        Push(ctx, ctx->edi);
        ctx->edi = Stack(ctx, 0x10);
        ctx->esi = Stack(ctx, 0x14);
        Push(ctx, 0);  // the stored count when loading
        HostGuardEnter(ctx, row.name_text);
        local = ctx->esp + kHostGuardBytes;
    }
    CallThiscall(ctx, at + ret.count_bytes, VirtualTarget(ctx->edi, kArchiveCountBytes), ctx->edi,
                 Read32(ctx->esi + 4) * row.element_size, Read32(ctx->esi + 8) * row.element_size);
    if (Read32(ctx->edi + kArchiveLoading) != 0) {
        if (framed) SetTryState(ctx, 0);
        CallCdecl(ctx, at + ret.load_count, archive_compact_index, ctx->edi, local);
        if (row.empty) {
            CheckStoredArrayCount(ctx, at, row.name, S32(Read32(local)), row.element_size);
            CallThiscall(ctx, at + ret.empty, row.empty, ctx->esi, Read32(local));
        } else {
            // The element has no destructor: the pass over the old elements only yields.
            ctx->ebx = 0;
        old_elements:
            while (S32(ctx->ebx) < S32(Read32(ctx->esi + 4))) {
                ctx->ebx += 1;
                YieldCheck(ctx);
            }
            // Checked after the pass (which only yields), where the entry at its head runs too.
            CheckStoredArrayCount(ctx, at, row.name, S32(Read32(local)), row.element_size);
            Write32(ctx->esi + 8, Read32(local));
            Write32(ctx->esi + 4, 0);
            CallThiscall(ctx, at + ret.empty, dyn_array_realloc, ctx->esi, row.element_size);
        }
        ctx->ebx = 0;
    load_loop:
        while (S32(ctx->ebx) < S32(Read32(local))) {
            DynArrayAppendIndex(ctx, ctx->esi, row.element_size, at + ret.append, dyn_array_realloc);
            CheckStorage(ctx, at, ctx->esi);
            const uint32_t element = Read32(ctx->esi) + ctx->eax * row.element_size;
            if (row.construct) row.construct(element);
            row.step(ctx, element, at + ret.load_element);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
        if (framed) SetTryState(ctx, -1);
    } else {
        CallCdecl(ctx, at + ret.save_count, archive_compact_index, ctx->edi, ctx->esi + 4);
        ctx->ebx = 0;
    save_loop:
        while (S32(ctx->ebx) < S32(Read32(ctx->esi + 4))) {
            row.step(ctx, Read32(ctx->esi) + ctx->ebx * row.element_size, at + ret.save_element);
            ctx->ebx += 1;
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->edi;
    if (framed) {
        GuardFrameLeave(ctx);
    } else {
        HostGuardLeave(ctx);
        ctx->esp += 4;
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
        ctx->ebx = Pop(ctx);
    }
    return Ret(ctx);
}
}  // namespace guest

// ---- four-word records ----

// cdecl (archive, record), eax = the archive: the four words in order.
GUEST_FUNCTION(0xae280, archive_serialize_four_words_ae280) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    for (uint32_t i = 0; i < 4; ++i) Transfer(ctx, 0xae290 + 0xc * i, ctx->esi + 4 * i, 4);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (archive, sphere), eax = the archive: the centre, and the radius only from file
// version 62 on.
GUEST_FUNCTION(0xae2c0, archive_serialize_sphere) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    for (uint32_t i = 0; i < 3; ++i) Transfer(ctx, 0xae2d8 + 0xc * i, ctx->esi + 4 * i, 4);
    if (S32(Read32(ctx->edi + kArchiveVersion)) > kLastVersionWithoutRadius)
        Transfer(ctx, 0xae310, ctx->esi + 12, 4);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// (record, two further words), ret 12: the four words zeroed, eax = the record.
GUEST_FUNCTION(0xae440, four_words_clear) {
    ctx->eax = Arg(ctx, 0);
    for (uint32_t i = 0; i < 4; ++i) Write32(ctx->eax + 4 * i, 0);
    return Ret(ctx, 12);
}

// ---- array serialisers ----

// cdecl (archive, array) each.
GUEST_FUNCTION(0xaef00, dyn_array_box_serialize) { RecordArraySerializeBody(ctx, kBoxArray); }
GUEST_UNTRANSLATED_ENTRY(0xaf014, dyn_array_box_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaf028, dyn_array_box_serialize_unwind_funclet);

GUEST_FUNCTION(0xaf1e0, dyn_array_object_ref_serialize) { RecordArraySerializeBody(ctx, kObjectRefArray); }
// Begins inside an instruction of the routine; nothing calls it.
GUEST_UNTRANSLATED_ENTRY(0xaf25b, dyn_array_object_ref_serialize_af25b);
GUEST_UNTRANSLATED_ENTRY(0xaf2da, dyn_array_object_ref_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaf2ee, dyn_array_object_ref_serialize_unwind_funclet);

GUEST_FUNCTION(0xaf310, dyn_array16_serialize) { RecordArraySerializeBody(ctx, kFourValuesArray); }
GUEST_UNTRANSLATED_ENTRY(0xaf472, dyn_array16_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaf486, dyn_array16_serialize_unwind_funclet);

GUEST_FUNCTION(0xaf4b0, dyn_array_serialize_4_b) { RecordArraySerializeBody(ctx, kWordArray); }
// Inside the saving loop; its frame and registers at that point are not known here.
GUEST_UNTRANSLATED_ENTRY(0xaf590, dyn_array_serialize_4_b_af590);
GUEST_UNTRANSLATED_ENTRY(0xaf5ae, dyn_array_serialize_4_b_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaf5c2, dyn_array_serialize_4_b_unwind_funclet);

GUEST_FUNCTION(0xaf5e0, dyn_array_value_name_serialize) { RecordArraySerializeBody(ctx, kValueNameArray); }
GUEST_UNTRANSLATED_ENTRY(0xaf711, dyn_array_value_name_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xaf725, dyn_array_value_name_serialize_unwind_funclet);

// cdecl (archive, entry), eax = the archive: the two names, the two words, the value-name
// array, and the weight at +16 last.
GUEST_FUNCTION(0xafc00, name_pair_entry_serialize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xc);
    ctx->esi = Stack(ctx, 0x10);
    CallThiscall(ctx, 0xafc14, VirtualTarget(ctx->edi, kArchiveName), ctx->edi, ctx->esi);
    CallThiscall(ctx, 0xafc20, VirtualTarget(ctx->edi, kArchiveName), ctx->edi, ctx->esi + 4);
    Transfer(ctx, 0xafc2c, ctx->esi + 8, 4);
    Transfer(ctx, 0xafc38, ctx->esi + 12, 4);
    CallCdecl(ctx, 0xafc44, dyn_array_value_name_serialize, ctx->edi, ctx->esi + kNamePairValues);
    Transfer(ctx, 0xafc54, ctx->esi + kNamePairWeight, 4);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on the array (capacity), ret 4: every entry destroyed, count 0, max = capacity.
GUEST_FUNCTION(0xafc60, dyn_array_name_pair_entry_empty) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        CallThiscall(ctx, 0xafc84, ref_record32_destroy, Read32(ctx->esi) + ctx->edi * kNamePairEntryBytes);
        ctx->edi += 1;
        YieldCheck(ctx);
    }
    Write32(ctx->esi + 4, 0);
    Write32(ctx->esi + 8, Stack(ctx, 0xc));
    CallThiscall(ctx, 0xafca4, dyn_array_realloc, ctx->esi, kNamePairEntryBytes);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0xafcb0, dyn_array_name_pair_entry_serialize) {
    RecordArraySerializeBody(ctx, kNamePairEntryArray);
}
GUEST_UNTRANSLATED_ENTRY(0xafde4, dyn_array_name_pair_entry_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xafdf8, dyn_array_name_pair_entry_serialize_unwind_funclet);
