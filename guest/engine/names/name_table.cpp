// The engine's global name table: 4,096 case-insensitive hash chains over an array of
// entries indexed by name index, freed indices handed out again last in, first out;
// lookup and addition, registration at a given index, deletion, archive form, and the
// start-up registration of the fixed names.
#include <vector>

#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x28c60, dyn_array_remove_4);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kCrcTable = 0x2fa210;
constexpr uint32_t kBuckets = 0x37d020, kBucketMask = 0xFFF, kBucketCount = 4096;
constexpr uint32_t kInitialised = 0x381020;
constexpr uint32_t kFreeIndices = 0x381024;
constexpr uint32_t kNameTable = 0x381030;
constexpr uint32_t kInitAddedIndex = 0x38103c;
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kAllocTag = 0x231a54;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194;
constexpr uint32_t kSourceFile = 0x231a68;
constexpr uint32_t kPermanent = 0x4000000, kListed = 0x400;
constexpr uint32_t kEntryText = 12;
// A full record holds 64 text units; archived names are cut to fit it.
constexpr uint32_t kRecordUnits = 64;
constexpr uint32_t kEmptyText = 0x2298a8;
constexpr uint32_t kArchiveVersion = 4, kArchiveLoading = 16, kSlotSerialize = 1;

uint32_t Bucket(uint32_t number) { return kBuckets + 4 * number; }
uint32_t Slot(uint32_t index) { return Read32(kNameTable) + 4 * index; }

uint32_t Hash(GuestContext* ctx, uint32_t text) {
    uint32_t h = 0;
    for (uint32_t c; (c = Read16(text)) != 0; text += 2) {
        if (c >= 0x61 && c <= 0x7A) c -= 0x20;
        h = (h >> 8) ^ Read32(kCrcTable + 4 * ((h ^ c) & 0xFF));
        h = (h >> 8) ^ Read32(kCrcTable + 4 * ((h ^ (c >> 8)) & 0xFF));
        YieldCheck(ctx);
    }
    return h;
}

// Appends one element to a DynArray of 4-byte elements with the engine's growth rule;
// eax = the new element's index. The new element is not cleared.
void AppendElement(GuestContext* ctx, uint32_t array, uint32_t realloc_return) {
    uint32_t index = Read32(array + 4);
    uint32_t count = index + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
        CallThiscall(ctx, realloc_return, dyn_array_realloc, array, 4u);
    }
    ctx->eax = index;
}

// The allocator object's slot 0 (size, tag) and slot 2 (block).
void Allocate(GuestContext* ctx, uint32_t return_address, uint32_t size) {
    uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, 0), allocator, size, kAllocTag);
}
void Free(GuestContext* ctx, uint32_t return_address, uint32_t block) {
    uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, 2), allocator, block);
}
}  // namespace
}  // namespace guest

// cdecl (text) -> eax: the CRC table's words used least significant bit first over the
// low then the high byte of each character, a to z folded to upper case.
GUEST_FUNCTION(0x2f6a0, wide_string_hash_nocase) {
    ctx->eax = Hash(ctx, Arg(ctx, 0));
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Entries

// cdecl (text, index, flags, next) -> eax = a new entry sized to its text.
GUEST_FUNCTION(0x33000, name_entry_alloc) {
    GuardFrameEnter(ctx, 0x19aaa0, 12);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    CallCdecl(ctx, 0x33027, wcs_length, ctx->esi);
    // 140 - (126 - 2 * length): the full record less the units the text does not use.
    uint32_t size = 140 - (126 - 2 * ctx->eax);
    Allocate(ctx, 0x3303f, size);
    ctx->edi = ctx->eax;
    // The guest goes on without testing the entry and would fill it at address 0.
    if (ctx->edi == 0) FailGuestState(ctx, 0x33000, "the name entry could not be allocated");
    Write32(ctx->edi, Read32(ctx->ebp + 0xC));
    Write32(ctx->edi + 4, Read32(ctx->ebp + 0x10));
    Write32(ctx->edi + 8, Read32(ctx->ebp + 0x14));
    CallCdecl(ctx, 0x33068, wcs_copy, ctx->edi + kEntryText, ctx->esi);
    ctx->eax = ctx->edi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x33087, name_entry_alloc_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3309b, name_entry_alloc_unwind_funclet, 0x231a30);

namespace guest {
// name_entry_register from the growth of the table's count (entry 1): esi = the entry.
static void name_entry_register_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto grow;
    GuardFrameEnter(ctx, 0x19aad0, 12);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    CallCdecl(ctx, 0x331a0, wide_string_hash_nocase, ctx->esi + kEntryText);
    ctx->ebx = ctx->eax & kBucketMask;
    Write32(ctx->esi + 8, Read32(Bucket(ctx->ebx)));
    Write32(Bucket(ctx->ebx), ctx->esi);
    while (S32(Read32(kNameTable + 4)) <= S32(Read32(ctx->esi))) {
    grow:                                                       // 0x331d0
        AppendElement(ctx, kNameTable, 0x331f4);
        Write32(Slot(ctx->eax), 0);
        YieldCheck(ctx);
    }
    ctx->edi = Read32(ctx->esi);
    if (Read32(Slot(ctx->edi)) != 0) CallCdecl(ctx, 0x33229, output_device_logf, Read32(kErrorDevice), 0x231ab0, ctx->edi);
    Write32(Slot(ctx->edi), ctx->esi);
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace guest

// cdecl (entry): links the entry into its chain and stores it at its own index.
GUEST_FUNCTION(0x33170, name_entry_register) { name_entry_register_body(ctx, 0); }
GUEST_ENTRY(0x331d0, name_entry_register_331d0) { name_entry_register_body(ctx, 1); }

GUEST_RETHROW_FUNCLET(0x33250, name_entry_register_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x33264, name_entry_register_unwind_funclet, 0x231a90);

namespace guest {
// name_find_or_add with esi = the variable, edi = the text, ebx = the bucket number
// from the hash on; entry 1 is the mode test after a walk that found nothing, entry 2
// starts inside the call of the table's growth (one spurious decrement, then step 8
// without the store of the index).
static void name_find_or_add_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto no_match;
    if (entry == 2) goto inside_growth;
    GuardFrameEnter(ctx, 0x19aae0, 12);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    if (ctx->edi == 0) CallCdecl(ctx, 0x332b6, guest_assert_fail, 0x231b68, kSourceFile, 65);
    if (Read32(kInitialised) == 0) CallCdecl(ctx, 0x332d0, output_device_logf, Read32(kErrorDevice), 0x231b10);
    // A 0 text that the assertion let through is read as the text at guest address 0.
    if (Read16(ctx->edi) == 0) {
        Write32(ctx->esi, 0);
        goto done;
    }
    CallCdecl(ctx, 0x332f0, wide_string_hash_nocase, ctx->edi);
    ctx->ebx = ctx->eax & kBucketMask;
    for (uint32_t e = Read32(Bucket(ctx->ebx)); e != 0; e = Read32(e + 8)) {
        CallCdecl(ctx, 0x33318, wcs_compare_nocase, ctx->edi, e + kEntryText);
        if (ctx->eax == 0) {
            Write32(ctx->esi, Read32(e));
            goto done;
        }
        YieldCheck(ctx);
    }
no_match:                                                       // 0x33333
    if (Read32(ctx->ebp + 0xC) == 0) {
        Write32(ctx->esi, 0);
        goto done;
    }
    if (Read32(kFreeIndices + 4) != 0) {
        ctx->edi = Read32(Read32(kFreeIndices) + 4 * (Read32(kFreeIndices + 4) - 1));
        CallThiscall(ctx, 0x33374, dyn_array_remove_4, kFreeIndices, Read32(kFreeIndices + 4) - 1, 1u);
    } else {
        // The growth call's last byte is where entry 0x3339d begins: it returns to 0x3339e.
        AppendElement(ctx, kNameTable, 0x3339e);
        ctx->edi = ctx->eax;
    }
    Write32(ctx->esi, ctx->edi);
    ctx->edx = ctx->ebx;
    goto make_entry;
inside_growth:                                                  // 0x3339d
    Write32(ctx->ecx + 0x8558B37, Read32(ctx->ecx + 0x8558B37) - 1);
    // The decrement stands for the store of the index into the variable and the load of
    // the bucket number into edx, which step 8 then uses as its bucket. Here edx is what
    // the caller left, and a bucket taken from it could lie past the 4,096 buckets: the
    // entry is made in bucket ebx, the bucket of the hash (the sound path). The variable
    // keeps what it held.
make_entry:
    CallCdecl(ctx, 0x333c0, name_entry_alloc, Read32(ctx->ebp + 8), Read32(ctx->esi), 0u, Read32(Bucket(ctx->ebx)));
    Write32(Bucket(ctx->ebx), ctx->eax);
    Write32(Slot(Read32(ctx->esi)), ctx->eax);
    if (Read32(ctx->ebp + 0xC) == 2) Write32(ctx->eax + 4, Read32(ctx->eax + 4) | kPermanent);
done:
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
}  // namespace guest

// this-call (text, mode), ret 8: ecx = a name-index variable, which receives the index
// of the text's name (0 for the empty text, and in mode 0 for a text with no name);
// eax = ecx. Any mode but 0 adds a missing name; mode 2 makes a name it adds permanent.
GUEST_FUNCTION(0x33280, name_find_or_add) { name_find_or_add_body(ctx, 0); }
GUEST_ENTRY(0x33333, name_find_or_add_33333) { name_find_or_add_body(ctx, 1); }
GUEST_ENTRY(0x3339d, name_find_or_add_3339d) { name_find_or_add_body(ctx, 2); }

GUEST_RETHROW_FUNCLET(0x333fd, name_find_or_add_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x33411, name_find_or_add_unwind_funclet, 0x231af4);

namespace guest {
// name_delete with esi = the entry and edi = its index from the free on; entry 1 is the
// call of the allocator's free, entry 2 the clearing of the slot.
static void name_delete_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto free_entry;
    if (entry == 2) goto clear_slot;
    GuardFrameEnter(ctx, 0x19ab00, 12);
    SetTryState(ctx, 0);
    ctx->edi = Read32(ctx->ebp + 8);
    // Callers pass a live index; any index outside the table is left alone rather than
    // read past the array.
    if (S32(ctx->edi) < 0 || S32(ctx->edi) >= S32(Read32(kNameTable + 4))) goto done;
    ctx->esi = Read32(Slot(ctx->edi));
    // After an assertion that returns, an empty slot goes on as an entry at address 0: its
    // flags and text are read from low guest memory, the walk ends at the chain's last link,
    // 0 is freed and the index is appended to the free indices like any other.
    if (ctx->esi == 0) CallCdecl(ctx, 0x359a6, guest_assert_fail, 0x23304c, kSourceFile, 203);
    if (Read32(ctx->esi + 4) & kPermanent) CallCdecl(ctx, 0x359c4, guest_assert_fail, 0x23302c, kSourceFile, 204);
    CallCdecl(ctx, 0x359d1, wide_string_hash_nocase, ctx->esi + kEntryText);
    {
        uint32_t link = Bucket(ctx->eax & kBucketMask);
        while (Read32(link) != 0 && Read32(link) != ctx->esi) {
            link = Read32(link) + 8;
            YieldCheck(ctx);
        }
        if (Read32(link) == ctx->esi)
            Write32(link, Read32(ctx->esi + 8));
        else
            CallCdecl(ctx, 0x35a13, output_device_logf, Read32(kErrorDevice), 0x233004, ctx->esi + kEntryText);
    }
free_entry:                                                     // 0x35a1e
    Free(ctx, 0x35a2a, ctx->esi);
clear_slot:                                                     // 0x35a2a
    Write32(Slot(ctx->edi), 0);
    AppendElement(ctx, kFreeIndices, 0x35a60);
    Write32(Read32(kFreeIndices) + 4 * ctx->eax, ctx->edi);
done:
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace guest

// cdecl (index): unlinks and frees the name and keeps its index for the next addition.
GUEST_FUNCTION(0x35960, name_delete) { name_delete_body(ctx, 0); }
GUEST_ENTRY(0x35a1e, name_delete_35a1e) { name_delete_body(ctx, 1); }
GUEST_ENTRY(0x35a2a, name_delete_35a2a) { name_delete_body(ctx, 2); }

GUEST_RETHROW_FUNCLET(0x35a84, name_delete_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x35a98, name_delete_unwind_funclet, 0x232fdc);

namespace guest {
namespace {
// Frame words of name_entry_serialize below its guard record.
constexpr uint32_t kSerializeString = 0x28, kSerializeScratch = 0x1C;

// Reads `count` characters of `unit` bytes into the entry's text; characters past the
// record's 63 go to a scratch word and the record keeps its terminator in its last unit.
// The last character read is the text's terminator; it is stored as 0 whatever the archive
// holds there, so that a record read from a damaged archive (a save file among them) still
// ends within its 64 units rather than running on into what the record held before. A
// well-formed archive's last character is 0, so its texts read as the guest reads them.
void ReadArchivedText(GuestContext* ctx, uint32_t count, uint32_t unit) {
    uint32_t scratch = ctx->ebp - kSerializeScratch;
    for (ctx->ebx = 0; ctx->ebx < count; ++ctx->ebx) {
        uint32_t target = ctx->ebx < kRecordUnits - 1 ? ctx->edi + kEntryText + 2 * ctx->ebx : scratch;
        Write32(scratch, 0);
        CallThiscall(ctx, 0x35b6c, VirtualTarget(ctx->esi, kSlotSerialize), ctx->esi, unit == 1 ? scratch : target, unit);
        if (unit == 1) Write16(target, Read8(scratch));
        YieldCheck(ctx);
    }
    if (count != 0) Write16(ctx->edi + kEntryText + 2 * (count < kRecordUnits ? count - 1 : kRecordUnits - 1), 0);
}
}  // namespace
}  // namespace guest

// cdecl (archive, entry record) -> eax = the archive: the entry's text (a compact count
// and 8-bit or 16-bit characters from version 64 on, a 0-terminated byte text before)
// and its flags. The record is a full one of 64 text units.
GUEST_FUNCTION(0x35ac0, name_entry_serialize) {
    GuardFrameEnter(ctx, 0x19ab18, 28);
    SetTryState(ctx, 0);
    ctx->esi = Read32(ctx->ebp + 8);
    ctx->edi = Read32(ctx->ebp + 0xC);
    uint32_t scratch = ctx->ebp - kSerializeScratch;
    if (S32(Read32(ctx->esi + kArchiveVersion)) < 64) {
        if (Read32(ctx->esi + kArchiveLoading) == 0) CallCdecl(ctx, 0x35b0a, guest_assert_fail, 0x233074, kSourceFile, 229);
        // Bytes up to a 0 byte; a byte that the archive does not deliver counts as 0, so that
        // an archive that fails ends the text instead of repeating its last byte for ever, and
        // bytes past the record's 63 characters are read but not kept.
        for (ctx->ebx = 0;; ++ctx->ebx) {
            Write32(scratch, 0);
            CallThiscall(ctx, 0x35b2b, VirtualTarget(ctx->esi, kSlotSerialize), ctx->esi, scratch, 1u);
            uint32_t c = Read8(scratch);
            uint32_t k = ctx->ebx < kRecordUnits - 1 ? ctx->ebx : kRecordUnits - 1;
            Write16(ctx->edi + kEntryText + 2 * k, c);
            if (c == 0) break;
            YieldCheck(ctx);
        }
    } else if (Read32(ctx->esi + kArchiveLoading) == 0) {
        uint32_t string = ctx->ebp - kSerializeString;
        CallThiscall(ctx, 0x35b8e, wide_string_construct_text, string, ctx->edi + kEntryText);
        SetTryState(ctx, 1);
        CallCdecl(ctx, 0x35b9b, wide_string_serialize, ctx->esi, string);
        CallCdecl(ctx, 0x35bb4, wcs_copy, ctx->edi + kEntryText, Read32(string + 4) != 0 ? Read32(string) : kEmptyText);
        SetTryState(ctx, 0);
        CallThiscall(ctx, 0x35bc2, wide_string_destroy, string);
    } else {
        Write32(scratch, 0);
        CallCdecl(ctx, 0x35b46, archive_compact_index, ctx->esi, scratch);
        int32_t n = S32(Read32(scratch));
        Write16(ctx->edi + kEntryText, 0);
        if (n >= 0)
            ReadArchivedText(ctx, static_cast<uint32_t>(n), 1);
        else
            ReadArchivedText(ctx, 0u - static_cast<uint32_t>(n), 2);
    }
    CallThiscall(ctx, 0x35bf0, VirtualTarget(ctx->esi, kSlotSerialize), ctx->esi, ctx->edi + 4, 4u);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

GUEST_RETHROW_FUNCLET(0x35c14, name_entry_serialize_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x35c28, name_entry_serialize_unwind_funclet, 0x233058);

// ---------------------------------------------------------------------------
// Fixed names

namespace guest {
namespace {
struct FixedRun {
    uint32_t first_index;
    std::vector<uint32_t> texts;
};

// The fixed names in the order of registration, as runs of consecutive indices.
const FixedRun kFixedNames[] = {
    {0, {0x22f750, 0x232fc0, 0x232fa8, 0x232f8c, 0x232f70, 0x232f50, 0x232f34, 0x232f14, 0x232ef8, 0x232edc,
         0x232ebc, 0x232e9c, 0x232e7c, 0x232e64, 0x232e4c, 0x232e24}},
    {20, {0x229908, 0x230498, 0x232e14, 0x232e04, 0x2305c8}},
    {80, {0x232df8, 0x232df0, 0x232de4, 0x232dd8, 0x232dcc, 0x232dbc, 0x232dac, 0x232d9c, 0x232d8c}},
    {90, {0x232d80, 0x232d74, 0x232d5c, 0x232d48}},
    {100, {0x232d3c}},
    {102, {0x232d30, 0x232d1c, 0x232d10, 0x22f9a0, 0x22f994, 0x232cfc}},
    {117, {0x232cf0}},
    {119, {0x232cd8, 0x232cc4, 0x232cac, 0x232c9c}},
    {150, {0x232c90, 0x232c80, 0x232c68, 0x232c58, 0x232c40, 0x232c28, 0x232c14, 0x232c04, 0x232be0, 0x232bcc,
           0x232bb8, 0x232ba4, 0x232b94}},
    {600, {0x232b88, 0x232b80}},
    {605, {0x232b68, 0x232b54}},
    {620, {0x232b48, 0x232b40, 0x232b34, 0x232b28}},
    {625, {0x232b1c, 0x232b10, 0x232b08, 0x232afc, 0x232af4, 0x232ae4, 0x232ad4, 0x232ac4, 0x232ab8, 0x232aa8,
           0x232a94}},
    {640, {0x232a84, 0x232a78, 0x232a70, 0x232a60}},
    {646, {0x232a54, 0x232a44, 0x232a30, 0x232a24, 0x232a14}},
    {652, {0x232a04, 0x2329f0, 0x2329dc, 0x2329c0, 0x2329a8, 0x2329a0}},
    {660, {0x232990, 0x23297c, 0x23296c, 0x232958, 0x232948, 0x23293c, 0x23292c, 0x232920, 0x232910, 0x2328fc,
           0x2328e8, 0x2328c8, 0x2328a4, 0x232888, 0x232870, 0x232864, 0x232854}},
    {680, {0x232844, 0x232838, 0x23282c}},
    {690, {0x232818, 0x232800, 0x2327e4, 0x2327d8, 0x2327c4, 0x2327b4, 0x2327a4, 0x232790, 0x23277c, 0x232770,
           0x232764, 0x232754, 0x232744, 0x232730, 0x232720}},
    {710, {0x232718, 0x23270c, 0x2326fc, 0x2326f0}},
    {720, {0x2326e4, 0x2326d8, 0x2326d0}},
    {740, {0x2326c8}},
    {742, {0x2326bc, 0x2326a4, 0x229914, 0x232698}},
    {760, {0x232690, 0x23267c, 0x232670, 0x232664, 0x23265c, 0x232650, 0x232640, 0x232630, 0x232618, 0x2325fc,
           0x2325e8, 0x2325e0, 0x2325d0, 0x2325c0, 0x2325a4, 0x232590, 0x232580, 0x232570, 0x232558, 0x232548,
           0x232530, 0x23251c, 0x232508, 0x2324f0, 0x2324e0, 0x2324c4, 0x2324a8, 0x232494, 0x232488, 0x23247c,
           0x23246c, 0x232454, 0x232438, 0x231504, 0x232420, 0x23240c, 0x2323f0, 0x2323dc, 0x2323c8, 0x2323bc,
           0x2323b0, 0x2323a4, 0x23239c, 0x232390, 0x232384, 0x232378, 0x232368, 0x232358, 0x23233c}},
    {820, {0x23232c, 0x232318, 0x23230c, 0x2322fc, 0x2322e0, 0x2322d0, 0x2322c4, 0x2322ac, 0x232294, 0x232278,
           0x232260, 0x232248, 0x23223c, 0x232218, 0x232200, 0x2321ec, 0x2321d4, 0x2321b4, 0x2321a0, 0x232190,
           0x232178, 0x232154}},
    {300, {0x232144, 0x232130, 0x232118, 0x232104, 0x2320f4, 0x2320e4, 0x2320d4, 0x2320c0, 0x2320b4, 0x2320a4,
           0x232094, 0x232084, 0x23206c, 0x232060, 0x232050, 0x232044, 0x23202c, 0x232018, 0x232000, 0x231ff0,
           0x231fe0, 0x231fc4, 0x231fa8, 0x231f90, 0x231f80, 0x231f64, 0x231f44, 0x231f28, 0x231f0c, 0x231eec,
           0x231ecc, 0x231eb8, 0x231ea0, 0x231e90, 0x231e68, 0x231e60, 0x231e54, 0x231e3c, 0x231e2c, 0x231e1c,
           0x231e08, 0x231de8, 0x231dd4, 0x231db4, 0x231d9c, 0x231d88, 0x231d68, 0x231d44, 0x231d28, 0x231d18,
           0x231d04, 0x231ce0, 0x231cbc, 0x231cac, 0x231c9c, 0x231c8c, 0x231c7c, 0x231c6c, 0x231c5c, 0x231c4c,
           0x231c3c, 0x231c2c, 0x231c1c, 0x231c14}},
};

uint32_t FixedFlags(uint32_t index) {
    bool listed = index == 0 || (index >= 80 && index <= 122 && index != 100) || (index >= 600 && index <= 722);
    return listed ? kPermanent | kListed : kPermanent;
}

// Each row is its own run of code: push 0; push the flags; push the index; push the
// text; call name_entry_alloc; add esp, 16; push eax; call name_entry_register (4 bytes
// after the allocation's return); add esp, 4. An index below 128 is pushed in two bytes,
// so those rows take 31 bytes and return from the allocation 19 bytes in; the others take
// 34 and return 22 bytes in.
// From one allocation's return to the next is the length of the next row: the last short
// row (index 122) returns 34 bytes before the first long one (index 150).
constexpr int kRow151 = 47;
constexpr uint32_t kRow151Return = 0x33a60;
uint32_t RowReturn(int row) {
    constexpr int kShortRows = 46;  // indices 0 to 122
    if (row >= kShortRows) return kRow151Return + 34 * static_cast<uint32_t>(row - kRow151);
    return kRow151Return - 2 * 34 - 31 * static_cast<uint32_t>(kShortRows - 1 - row);
}
constexpr uint32_t kRegisterReturnAfterAlloc = 9;

// Where a row's code is entered.
enum class RowStep { push_arguments, push_flags, push_text, allocate, after_allocate, register_entry };

// Step 5 from row `first` at `step`.
void RegisterFixedNames(GuestContext* ctx, int first, RowStep step) {
    int row = 0;
    for (const FixedRun& run : kFixedNames) {
        uint32_t index = run.first_index;
        for (uint32_t text : run.texts) {
            if (row >= first) {
                switch (step) {
                    case RowStep::push_arguments: Push(ctx, 0); [[fallthrough]];
                    case RowStep::push_flags:
                        Push(ctx, FixedFlags(index));
                        Push(ctx, index);
                        [[fallthrough]];
                    case RowStep::push_text: Push(ctx, text); [[fallthrough]];
                    case RowStep::allocate: Call(ctx, RowReturn(row), name_entry_alloc); [[fallthrough]];
                    case RowStep::after_allocate:
                        ctx->esp += 16;
                        Push(ctx, ctx->eax);
                        [[fallthrough]];
                    case RowStep::register_entry:
                        Call(ctx, RowReturn(row) + kRegisterReturnAfterAlloc, name_entry_register);
                        ctx->esp += 4;
                }
                step = RowStep::push_arguments;
            }
            ++row;
            ++index;
        }
    }
}

// Steps 6 to 9: the duplicate report, the added name, the start-up line, the exit.
void FinishNameTableInit(GuestContext* ctx) {
    for (ctx->ebx = 0; ctx->ebx < kBucketCount; ++ctx->ebx) {
        for (ctx->esi = Read32(Bucket(ctx->ebx)); ctx->esi != 0; ctx->esi = Read32(ctx->esi + 8)) {
            for (ctx->edi = Read32(ctx->esi + 8); ctx->edi != 0; ctx->edi = Read32(ctx->edi + 8)) {
                CallCdecl(ctx, 0x358aa, wcs_compare_nocase, ctx->esi + kEntryText, ctx->edi + kEntryText);
                if (ctx->eax == 0)
                    CallCdecl(ctx, 0x358c2, output_device_logf, Read32(kErrorDevice), 0x231be0, ctx->esi + kEntryText);
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    uint32_t added = ctx->ebp - 0x14;
    CallThiscall(ctx, 0x358f2, name_find_or_add, added, 0x231bcc, 2u);
    Write32(kInitAddedIndex, Read32(added));
    CallCdecl(ctx, 0x35911, output_device_logf_event, Read32(kLogDevice), 762u, 0x231b94);
    GuardFrameLeave(ctx);
    Ret(ctx);
}

// From the end of the frame set-up: esi and edi saved, then the assertion taken or
// skipped by the zero flag of the initialised flag's test.
void NameTableInitFromAssertion(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
    SetTryState(ctx, 0);
    if (!CondE(ctx)) CallCdecl(ctx, 0x3346c, guest_assert_fail, 0x22a440, kSourceFile, 125);
    Write32(kInitialised, 1);
    for (uint32_t b = 0; b < kBucketCount; ++b) Write32(Bucket(b), 0);
}
}  // namespace
}  // namespace guest

// No arguments: registers the fixed names at their indices, once.
GUEST_FUNCTION(0x33430, name_table_init) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x19aaf0);
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->esp -= 16;
    Push(ctx, ctx->ebx);
    FlagsLogic<uint32_t>(ctx, Read32(kInitialised));
    NameTableInitFromAssertion(ctx);
    RegisterFixedNames(ctx, 0, RowStep::push_arguments);
    FinishNameTableInit(ctx);
}

GUEST_ENTRY(0x33453, name_table_init_33453) {
    NameTableInitFromAssertion(ctx);
    RegisterFixedNames(ctx, 0, RowStep::push_arguments);
    FinishNameTableInit(ctx);
}

// Inside the registration call of index 7: inc dword [ebx + 0x6A04C4] in place of the drop
// of its argument and the push of index 8's 0; index 8 goes on from its flags push.
GUEST_ENTRY(0x3358a, name_table_init_3358a) {
    uint32_t word = ctx->ebx + 0x6A04C4;
    Write32(word, Read32(word) + 1);
    RegisterFixedNames(ctx, 8, RowStep::push_flags);
    FinishNameTableInit(ctx);
}

// Inside the flags push of index 80: add [eax+eax], al; add al, 0x6A; push eax in place of
// the pushes of flags and index; then the row from the push of its text.
GUEST_ENTRY(0x33724, name_table_init_33724) {
    Write8(ctx->eax + ctx->eax, Read8(ctx->eax + ctx->eax) + Lo8(ctx->eax));
    SetLo8(ctx->eax, Lo8(ctx->eax) + 0x6A);
    Push(ctx, ctx->eax);
    RegisterFixedNames(ctx, 21, RowStep::push_text);
    FinishNameTableInit(ctx);
}

// Inside the 0 push of index 90: add [eax], ch; add al, 0 (flags only); add al, 0x6A;
// pop edx in place of the pushes of flags and index; then the row from the push of its text.
GUEST_ENTRY(0x33839, name_table_init_33839) {
    Write8(ctx->eax, Read8(ctx->eax) + Hi8(ctx->ecx));
    SetLo8(ctx->eax, Lo8(ctx->eax) + 0x6A);
    ctx->edx = Pop(ctx);
    RegisterFixedNames(ctx, 30, RowStep::push_text);
    FinishNameTableInit(ctx);
}

// eax = the entry of index 151, the allocation's arguments still on the stack.
GUEST_ENTRY(0x33a60, name_table_init_33a60) {
    RegisterFixedNames(ctx, kRow151, RowStep::after_allocate);
    FinishNameTableInit(ctx);
}

// The allocation of index 162 with its arguments pushed.
GUEST_ENTRY(0x33bd1, name_table_init_33bd1) {
    RegisterFixedNames(ctx, kRow151 + 11, RowStep::allocate);
    FinishNameTableInit(ctx);
}

// Four entries begin inside a push of a row's flags or index. Decoded from there, the
// pushed value's bytes are a few instructions of their own (written out before each
// entry's registration); then the row goes on from the push of its text, with only the
// text pushed for the allocation.

// Inside the flags push of index 690: add [eax+eax], al; add al, 0x68; mov dl, 2; add [eax], al.
GUEST_ENTRY(0x34311, name_table_init_34311) {
    Write8(ctx->eax + ctx->eax, Read8(ctx->eax + ctx->eax) + Lo8(ctx->eax));
    SetLo8(ctx->eax, Lo8(ctx->eax) + 0x68);
    SetLo8(ctx->edx, 2);
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    RegisterFixedNames(ctx, 113, RowStep::push_text);
    FinishNameTableInit(ctx);
}

// Inside the index push of index 720: rol byte [edx], 1; add [eax], al.
GUEST_ENTRY(0x3459c, name_table_init_3459c) {
    uint8_t b = Read8(ctx->edx);
    Write8(ctx->edx, static_cast<uint8_t>((b << 1) | (b >> 7)));
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    RegisterFixedNames(ctx, 132, RowStep::push_text);
    FinishNameTableInit(ctx);
}

// Inside the index push of index 777, at its third immediate byte: add [eax], al.
GUEST_ENTRY(0x348f0, name_table_init_348f0) {
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    RegisterFixedNames(ctx, 157, RowStep::push_text);
    FinishNameTableInit(ctx);
}

// Inside the index push of index 795: sbb eax, [ebx]; add [eax], al.
GUEST_ENTRY(0x34b52, name_table_init_34b52) {
    ctx->eax = FlagsSub<uint32_t>(ctx, ctx->eax, Read32(ctx->ebx), ctx->cf);
    Write8(ctx->eax, Read8(ctx->eax) + Lo8(ctx->eax));
    RegisterFixedNames(ctx, 175, RowStep::push_text);
    FinishNameTableInit(ctx);
}

// The flags push of index 302 (the 0 before it not pushed).
GUEST_ENTRY(0x35058, name_table_init_35058) {
    RegisterFixedNames(ctx, 213, RowStep::push_flags);
    FinishNameTableInit(ctx);
}

// The registration call of index 323 (its entry not pushed).
GUEST_ENTRY(0x3533a, name_table_init_3533a) {
    RegisterFixedNames(ctx, 234, RowStep::register_entry);
    FinishNameTableInit(ctx);
}

GUEST_RETHROW_FUNCLET(0x3592d, name_table_init_rethrow_funclet, -28, -24, eax, ecx);
GUEST_UNWIND_FUNCLET(0x35941, name_table_init_unwind_funclet, 0x231b70);
