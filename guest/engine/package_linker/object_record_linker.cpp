// The object-record linker: a linker whose file holds a leading text, a package summary,
// a name table and two tables of 60-byte object records named by texts, indexed by hash;
// its destructor, registration and default state, the registration of the 216-byte
// linker class, and a four-word record constructor.
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x2af40, linker_base_construct);
GUEST_EXTERN(0x2bb20, linker_base_destruct);
GUEST_EXTERN(0x2bbc0, object_construct_230850);
GUEST_EXTERN(0x27da0, position_loader_seek);
GUEST_EXTERN(0x2acf0, package_summary_serialize);
GUEST_EXTERN(0x27fa0, cast_to_fixed_class);
GUEST_EXTERN(0x28c10, dyn_array_add_item_4);
GUEST_EXTERN(0x28080, dyn_array_append_slot_elem60);
GUEST_EXTERN(0x28ce0, entry60_construct);
GUEST_EXTERN(0x2ce10, entry60_array_empty);
GUEST_EXTERN(0x2cda0, entry60_array_free);
GUEST_EXTERN(0x28110, wide_string_pair_hash);
GUEST_EXTERN(0x154b0, dyn_array_empty_4);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x21f90, wide_string_find);
GUEST_EXTERN(0x26830, wide_string_left);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31900, localize_in_section_b);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31930, localize_in_section_d);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kExtraDevice = 0x2c2efc,
                   kFileManagerGlobal = 0x2961a4, kLoadFlagsGlobal = 0x2c512c, kEmptyText = 0x2298a8,
                   kPackageText = 0x29644c;
constexpr uint32_t kVtable = 0x230f30, kArchiveVtable = 0x230ee0, kArchiveBaseVtable = 0x2295c0;
constexpr uint32_t kPackageTag = 0x9E2A83C1;
constexpr uint32_t kLinkerStateRead = 1;

// Fields of the linker.
constexpr uint32_t kRoot = 40, kTagField = 44, kFileVersion = 48, kPackageFlags = 52, kNameCount = 56,
                   kNameOffset = 60, kExportCount = 64, kExportOffset = 68, kImportCount = 72, kImportOffset = 76,
                   kSummary = 44, kNameMap = 108, kState = 144, kFileName = 148, kArchive = 164, kReader = 212,
                   kImports = 216, kExports = 228, kExportHeads = 240, kImportHeads = 1264, kLeadingText = 2288,
                   kTarget = 2300;
constexpr uint32_t kRecordBytes = 60;
constexpr uint32_t kTables[] = {kImports, kExports};
constexpr uint32_t kReaderError = 44;

// Frame of the constructor: two temporary strings, the name read, the leading word.
constexpr uint32_t kTempA = 0x4C, kTempB = 0x40, kNameValue = 0x50, kLeadingWord = 0x54;
constexpr uint32_t kLocals = 0x54 - 0xC;

uint32_t StringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }
uint32_t ReaderError(GuestContext* ctx) { return Read32(Read32(ctx->esi + kReader) + kReaderError); }
void ClearWords(uint32_t at, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += 4) Write32(at + i, 0);
}

// The archive part's values for reading, before and after the file is open.
void ArchivePartDefaults(uint32_t self) {
    Write32(self + kArchive, kArchiveBaseVtable);
    Write32(self + 168, 83);
    Write32(self + 172, 400);
    Write32(self + 176, 25);
    ClearWords(self + 180, 16);
    for (uint32_t at = 196; at <= 204; at += 4) Write32(self + at, 1);
    Write32(self + 208, 0);
    Write32(self, kVtable);
    Write32(self + kArchive, kArchiveVtable);
    ClearWords(self + kImports, 24);
}

// The archive part's byte serialiser (its slot 1) on 4 bytes at `at`.
void ReadWord(GuestContext* ctx, uint32_t at, uint32_t ret) {
    const uint32_t archive = ctx->esi + kArchive;
    CallThiscall(ctx, ret, VirtualTarget(archive, 1), archive, at, 4);
}

// The game reserves the tables for the summary's counts without a test. The counts of a
// damaged file (negative, more entries than the file has bytes, each taking one at least,
// or records that would not fit 32 bits) would make the reservation wrap or fail and the
// reads write past it, so such a file is refused as a reader error before anything is
// reserved; the reader's size (its slot 11) is a call the game does not make. Saved data
// is the player's.
bool CountsFit(GuestContext* ctx) {
    const uint32_t reader = Read32(ctx->esi + kReader);
    CallThiscall(ctx, 0x2d5f0, VirtualTarget(reader, 11), reader);
    const uint32_t size = ctx->eax;
    const uint32_t fields[] = {kNameCount, kImportCount, kExportCount};
    for (uint32_t field : fields) {
        const uint32_t n = Read32(ctx->esi + field);
        if (S32(n) < 0 || n > size || n > 0x7FFFFFFFu / kRecordBytes) return false;
    }
    return true;
}

// Constructor body. esi = this; ebx = the table index in the loops. The entries that begin
// inside an instruction (0x2d373, 0x2d4b5, 0x2d71b) leave out the spurious instructions
// before they join, whose bytes are not known here: 0x2d4b5 branches on the reader's error
// word itself, and 0x2d71b joins at the import loop's whole test (count, then error word).
enum Entry { kFromStart, kLeadingTextClear, kAfterLeadingText, kEpilogue, kImportLoopTest };
void ConstructBody(GuestContext* ctx, Entry entry) {
    uint32_t record = 0;
    switch (entry) {
        case kFromStart: break;
        case kLeadingTextClear: goto leading_text_clear;
        case kAfterLeadingText: goto after_leading_text;
        case kEpilogue: goto epilogue;
        case kImportLoopTest: goto import_loop_test;
    }
    GuardFrameEnter(ctx, 0x19a840, kLocals);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x2d305, linker_base_construct, ctx->esi, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC));
    ArchivePartDefaults(ctx->esi);
leading_text_clear:  // 0x2d373
    ClearWords(ctx->esi + kLeadingText, 12);
    Write32(ctx->esi + kTarget, Read32(ctx->ebp + 0x10));
    SetTryState(ctx, 5);

    ctx->eax = Read32(ctx->ebp + 0x14);
    if (ctx->eax == 0) {
        ctx->ecx = Read32(kFileManagerGlobal);
        CallThiscall(ctx, 0x2d3b2, VirtualTarget(ctx->ecx, 0), ctx->ecx, Read32(ctx->ebp + 0xC), 0x40,
                     Read32(kErrorDevice));
    }
    Write32(ctx->esi + kReader, ctx->eax);
    if (ctx->eax == 0 || Read32(ctx->eax + kReaderError) != 0) {
        CallCdecl(ctx, 0x2d3dc, output_device_logf, Read32(kLogDevice), 0x231058, Read32(ctx->ebp + 0xC));
        goto epilogue;
    }
    CallCdecl(ctx, 0x2d3f2, localize_in_section_b, 0x230c1c, kPackageText, 0);
    ctx->ecx = Read32(kExtraDevice);
    CallCdecl(ctx, 0x2d40f, VirtualTarget(ctx->ecx, 4), ctx->ecx, 0, 0, ctx->eax, StringText(ctx->esi + kFileName));
    Write32(ctx->esi + 168, 83);
    Write32(ctx->esi + 176, 25);
    Write32(ctx->esi + 192, 1);
    Write32(ctx->esi + 180, 1);
    Write32(ctx->esi + 196, Read32(kLoadFlagsGlobal));
    Write32(ctx->esi + 200, 1);
    Write32(ctx->esi + 204, 1);
    if (ReaderError(ctx) != 0) goto epilogue;

    // The leading text, cut before its last separator.
    CallCdecl(ctx, 0x2d45d, wide_string_serialize, ctx->esi + kArchive, ctx->esi + kLeadingText);
    CallThiscall(ctx, 0x2d470, wide_string_find, ctx->esi + kLeadingText, 0x2303fc, 1);
    if (ctx->eax != 0xFFFFFFFFu) {
        CallThiscall(ctx, 0x2d488, wide_string_left, ctx->esi + kLeadingText, ctx->ebp - kTempA, ctx->eax);
        SetTryState(ctx, 8);
        CallThiscall(ctx, 0x2d497, wide_string_assign, ctx->esi + kLeadingText, ctx->eax);
        SetTryState(ctx, 5);
        CallThiscall(ctx, 0x2d4a6, wide_string_destroy, ctx->ebp - kTempA);
    }
after_leading_text:  // 0x2d4b5
    if (ReaderError(ctx) != 0) goto epilogue;

    SetTryState(ctx, 9);
    CallCdecl(ctx, 0x2d4d4, package_summary_serialize, ctx->esi + kArchive, ctx->esi + kSummary);
    ctx->eax = Read32(ctx->esi + kFileVersion);
    Write32(ctx->esi + 176, ctx->eax >> 16);
    Write32(ctx->esi + 168, ctx->eax & 0xFFFF);
    CallCdecl(ctx, 0x2d4f6, cast_to_fixed_class, Read32(ctx->esi + kRoot));
    if (ctx->eax != 0) Write32(ctx->eax + 48, Read32(ctx->esi + kPackageFlags));

    SetTryState(ctx, 11);
    if (Read32(ctx->esi + kTagField) != kPackageTag) {
        CallCdecl(ctx, 0x2d52a, localize_in_section_a, 0x230c0c, kPackageText, 0);
        CallCdecl(ctx, 0x2d53f, output_device_logf, Read32(kExtraDevice), ctx->eax, StringText(ctx->esi + kFileName));
        CallCdecl(ctx, 0x2d550, output_device_logf, Read32(kLogDevice), 0x231154);
        goto epilogue;
    }
    SetTryState(ctx, 13);
    if ((Read32(ctx->esi + kFileVersion) & 0xFFFF) < 60) {
        CallCdecl(ctx, 0x2d5a9, localize_in_section_d, 0x230be4, kPackageText, 0);
        ctx->ecx = Read32(kExtraDevice);
        CallCdecl(ctx, 0x2d5c0, VirtualTarget(ctx->ecx, 1), ctx->ecx, ctx->eax, StringText(ctx->esi + kFileName));
        if (ctx->eax == 0) {
            CallCdecl(ctx, 0x2d5d5, output_device_logf, Read32(kLogDevice), 0x231154);
            goto epilogue;
        }
    }
    SetTryState(ctx, 5);
    if (!CountsFit(ctx)) {
        Write32(Read32(ctx->esi + kReader) + kReaderError, 1);
        goto epilogue;
    }
    CallThiscall(ctx, 0x2d634, entry60_array_empty, ctx->esi + kImports, Read32(ctx->esi + kImportCount));
    CallThiscall(ctx, 0x2d646, entry60_array_empty, ctx->esi + kExports, Read32(ctx->esi + kExportCount));
    CallThiscall(ctx, 0x2d658, dyn_array_empty_4, ctx->esi + kNameMap, Read32(ctx->esi + kNameCount));

    // Names.
    SetTryState(ctx, 15);
    if (S32(Read32(ctx->esi + kNameCount)) > 0) {
        CallThiscall(ctx, 0x2d683, position_loader_seek, ctx->esi + kArchive, Read32(ctx->esi + kNameOffset));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kNameCount)) && ReaderError(ctx) == 0; ++ctx->ebx) {
            ClearWords(ctx->ebp - kTempB, 12);
            SetTryState(ctx, 16);
            CallCdecl(ctx, 0x2d6b0, wide_string_serialize, ctx->esi + kArchive, ctx->ebp - kTempB);
            CallThiscall(ctx, 0x2d6c2, name_find_or_add, ctx->ebp - kNameValue, StringText(ctx->ebp - kTempB), 1);
            CallThiscall(ctx, 0x2d6cf, dyn_array_add_item_4, ctx->esi + kNameMap, ctx->ebp - kNameValue);
            SetTryState(ctx, 15);
            CallThiscall(ctx, 0x2d6de, wide_string_destroy, ctx->ebp - kTempB);
            YieldCheck(ctx);
        }
    }

    // Import records.
    SetTryState(ctx, 18);
    if (S32(Read32(ctx->esi + kImportCount)) <= 0) goto exports;
    CallThiscall(ctx, 0x2d712, position_loader_seek, ctx->esi + kArchive, Read32(ctx->esi + kImportOffset));
    ctx->ebx = 0;
import_loop_test:  // 0x2d71b
    while (S32(ctx->ebx) < S32(Read32(ctx->esi + kImportCount)) && ReaderError(ctx) == 0) {
        ClearWords(ctx->ebp - kTempA, 12);
        ClearWords(ctx->ebp - kTempB, 12);
        SetTryState(ctx, 20);
        Write32(ctx->ebp - kLeadingWord, 0);
        ReadWord(ctx, ctx->ebp - kLeadingWord, 0x2d752);
        CallCdecl(ctx, 0x2d761, dyn_array_append_slot_elem60, kRecordBytes, ctx->esi + kImports);
        CallThiscall(ctx, 0x2d772, entry60_construct, ctx->eax, Read32(ctx->ebp - kLeadingWord), 0xFFFFFFFFu);
        record = ctx->eax;
        if (Read32(ctx->ebp - kLeadingWord) == 0) {
            Push(ctx, record);
            CallCdecl(ctx, 0x2d78e, wide_string_serialize, ctx->esi + kArchive, Stack(ctx, 0) + 4);
            CallCdecl(ctx, 0x2d79e, wide_string_serialize, ctx->esi + kArchive, Stack(ctx, 0) + 16);
            CallCdecl(ctx, 0x2d7ae, wide_string_serialize, ctx->esi + kArchive, Stack(ctx, 0) + 28);
            record = Pop(ctx);
            ReadWord(ctx, record + 44, 0x2d7c0);
        }
        SetTryState(ctx, 19);
        CallThiscall(ctx, 0x2d7ca, wide_string_destroy, ctx->ebp - kTempB);
        SetTryState(ctx, 18);
        CallThiscall(ctx, 0x2d7d4, wide_string_destroy, ctx->ebp - kTempA);
        ++ctx->ebx;
        YieldCheck(ctx);
    }

exports:
    // Export records, appended in place.
    SetTryState(ctx, 22);
    if (S32(Read32(ctx->esi + kExportCount)) > 0) {
        CallThiscall(ctx, 0x2d83a, position_loader_seek, ctx->esi + kArchive, Read32(ctx->esi + kExportOffset));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kExportCount)) && ReaderError(ctx) == 0; ++ctx->ebx) {
            const uint32_t array = ctx->esi + kExports;
            ctx->edi = Read32(array + 4);
            Write32(array + 4, ctx->edi + 1);
            if (S32(ctx->edi + 1) > S32(Read32(array + 8))) {
                ctx->eax = ctx->edi + 1;
                Write32(array + 8, ctx->eax + static_cast<uint32_t>(S32(3 * ctx->eax) / 8) + 32);
                CallThiscall(ctx, 0x2d87b, dyn_array_realloc, array, kRecordBytes);
            }
            ctx->edi = Read32(array) + kRecordBytes * ctx->edi;
            ClearWords(ctx->edi + 4, 40);
            Write32(ctx->edi + 56, 0xFFFFFFFFu);
            Write32(ctx->edi, 0xFFFFFFFFu);
            CallCdecl(ctx, 0x2d8a9, wide_string_serialize, ctx->esi + kArchive, ctx->edi + 4);
            CallCdecl(ctx, 0x2d8b8, wide_string_serialize, ctx->esi + kArchive, ctx->edi + 16);
            CallCdecl(ctx, 0x2d8c7, wide_string_serialize, ctx->esi + kArchive, ctx->edi + 28);
            ReadWord(ctx, ctx->edi + 44, 0x2d8d8);
            ReadWord(ctx, ctx->edi + 48, 0x2d8e8);
            ReadWord(ctx, ctx->edi + 52, 0x2d8f8);
            YieldCheck(ctx);
        }
    }

    // Hash index: chains list the records of a bucket from the highest index down.
    SetTryState(ctx, 5);
    for (uint32_t i = 0; i < 256; ++i) Write32(ctx->esi + kImportHeads + 4 * i, 0xFFFFFFFFu);
    for (uint32_t i = 0; i < 256; ++i) Write32(ctx->esi + kExportHeads + 4 * i, 0xFFFFFFFFu);
    for (uint32_t table : kTables) {
        const uint32_t heads = table == kImports ? kImportHeads : kExportHeads;
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + table + 4)); ++ctx->ebx) {
            ctx->edi = Read32(ctx->esi + table) + kRecordBytes * ctx->ebx;
            CallCdecl(ctx, table == kImports ? 0x2d97c : 0x2d9c4, wide_string_pair_hash, ctx->edi + 16, ctx->edi + 4);
            ctx->edi = Read32(ctx->esi + table) + kRecordBytes * ctx->ebx;
            ctx->eax = ctx->esi + heads + 4 * (ctx->eax & 0xFF);
            Write32(ctx->edi, Read32(ctx->eax));
            Write32(ctx->eax, ctx->ebx);
            YieldCheck(ctx);
        }
    }
    Write32(ctx->esi + kState, kLinkerStateRead);
epilogue:  // 0x2d576
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
}

// The fourteen funclets end in the tail of the last append funclet (0x2da5a on): the
// append funclets push their name text and run it, and every one of them, the rethrow
// funclets too, throws through the one throw call of that tail.
constexpr uint32_t kTailAppendReturn = 0x2da69, kTailThrowReturn = 0x2da75;
template <int32_t CatchSlot, int32_t ThrowSlot>
[[noreturn]] void ConstructRethrow(GuestContext* ctx) {
    ctx->eax = Read32(ctx->ebp + static_cast<uint32_t>(CatchSlot));
    Push(ctx, kThrowInfoTextPointer);
    ctx->ecx = ctx->ebp + static_cast<uint32_t>(ThrowSlot);
    Push(ctx, ctx->ecx);
    Write32(ctx->ecx, ctx->eax);
    Call(ctx, kTailThrowReturn, guest_cxx_throw);
    Unreachable(ctx, kTailThrowReturn);
}
[[noreturn]] void ConstructAppend(GuestContext* ctx, uint32_t name_text) {
    PushArgs(ctx, kGuardNameFormat, name_text);
    Call(ctx, kTailAppendReturn, error_history_append_unwind);
    GuardRethrowInFlight(ctx, kTailThrowReturn, guest_cxx_throw);
}

constexpr ClassRef kRecordLinkerClass{0x2fa0bc, 0x2da90, 0x27bb0, 0};
constexpr ClassRef kObject216Class{0x2fa0b8, 0x2d210, 0x27a10, 0};
constexpr ClassRef kLinkerBaseClass{0x3850c8, 0, 0, 0};
constexpr ClassRef kRootClassRef{0x3850bc, 0, 0, 0};
constexpr ClassRow kRecordLinkerRow{kRecordLinkerClass, kLinkerBaseClass, kRootClassRef, 2304, 8, 0x23118a, 0x2da80,
                                    kNoStaticConstructor, 0x19a7cb, 0x230214, 1286};
constexpr ClassRow kObject216Row{kObject216Class, kLinkerBaseClass, kRootClassRef, 216, 8, 0x230fee, 0x2ce60,
                                 kNoStaticConstructor, 0x19a7cb, 0x230214, 1066};
}  // namespace
}  // namespace guest

// this-call (root object, file name, target object, reader or 0), ret 16 -> this.
GUEST_FUNCTION(0x2d2d0, object_construct_size2304) {
    ConstructBody(ctx, kFromStart);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x2d373, object_construct_size2304_2d373) {
    ConstructBody(ctx, kLeadingTextClear);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x2d4b5, object_construct_size2304_2d4b5) {
    ConstructBody(ctx, kAfterLeadingText);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x2d576, object_construct_size2304_2d576) {
    ConstructBody(ctx, kEpilogue);
    return Ret(ctx, 16);
}
GUEST_ENTRY(0x2d71b, object_construct_size2304_2d71b) {
    ConstructBody(ctx, kImportLoopTest);
    return Ret(ctx, 16);
}

GUEST_FUNCTION(0x2d57b, object_construct_size2304_rethrow_funclet) { ConstructRethrow<12, -20>(ctx); }
GUEST_FUNCTION(0x2d58f, object_construct_size2304_unwind_funclet) { ConstructAppend(ctx, 0x231140); }
GUEST_FUNCTION(0x2d606, object_construct_size2304_rethrow_funclet_2d606) { ConstructRethrow<12, -24>(ctx); }
GUEST_FUNCTION(0x2d61a, object_construct_size2304_unwind_funclet_2d61a) { ConstructAppend(ctx, 0x231124); }
GUEST_FUNCTION(0x2d6d3, object_construct_size2304_rethrow_funclet_2d6d3) { ConstructRethrow<16, -28>(ctx); }
GUEST_FUNCTION(0x2d6e7, object_construct_size2304_unwind_funclet_2d6e7) { ConstructAppend(ctx, 0x231110); }
GUEST_FUNCTION(0x2d7d9, object_construct_size2304_rethrow_funclet_2d7d9) { ConstructRethrow<16, -32>(ctx); }
GUEST_FUNCTION(0x2d7ed, object_construct_size2304_unwind_funclet_2d7ed) { ConstructAppend(ctx, 0x2310f4); }
GUEST_FUNCTION(0x2d90d, object_construct_size2304_rethrow_funclet_2d90d) { ConstructRethrow<16, -36>(ctx); }
GUEST_FUNCTION(0x2d921, object_construct_size2304_unwind_funclet_2d921) { ConstructAppend(ctx, 0x2310d8); }
GUEST_FUNCTION(0x2da01, object_construct_size2304_rethrow_funclet_2da01) { ConstructRethrow<12, -40>(ctx); }
GUEST_FUNCTION(0x2da12, object_construct_size2304_unwind_funclet_2da12) { ConstructAppend(ctx, 0x2310c0); }
GUEST_FUNCTION(0x2da46, object_construct_size2304_rethrow_funclet_2da46) { ConstructRethrow<-52, -44>(ctx); }
GUEST_FUNCTION(0x2da5a, object_construct_size2304_unwind_funclet_2da5a) { ConstructAppend(ctx, 0x231010); }

// this-call: the class's parts destroyed in reverse order; the reader is not released.
GUEST_FUNCTION(0x2d170, object_record_linker_destruct) {
    GuardFrameEnterNoFp(ctx, 0x19a7ab);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kArchive, kArchiveVtable);
    SetStack(ctx, 0x14, 4);
    CallThiscall(ctx, 0x2d1a0, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 3);
    CallThiscall(ctx, 0x2d1b1, wide_string_destroy, ctx->esi + kLeadingText);
    SetStack(ctx, 0x14, 2);
    CallThiscall(ctx, 0x2d1bf, entry60_array_free, ctx->esi + kExports);
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, 0x2d1cd, entry60_array_free, ctx->esi + kImports);
    Write32(ctx->esi + kArchive, kArchiveBaseVtable);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x2d1e3, linker_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
// The alignment bytes before the destructor fall into it.
GUEST_ENTRY(0x2d16b, object_record_linker_destruct_2d16b) { return TailCall(ctx, object_record_linker_destruct); }

// this-call (flags), ret 4 -> this: destroyed, and freed when bit 0 is set.
GUEST_FUNCTION(0x2d140, object_record_linker_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x2d149, object_record_linker_destruct, ctx->esi);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x2d15a, mem_free_guarded, ctx->esi, 2304);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// cdecl (memory) -> the memory in the class's default state (nothing for 0).
GUEST_FUNCTION(0x2da80, object_record_linker_internal_construct) {
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0x2da8b, object_construct_230850, ctx->esi);
    ArchivePartDefaults(ctx->esi);
    ClearWords(ctx->esi + kLeadingText, 12);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

GUEST_FUNCTION(0x2da90, class_register_size2304) { ClassRegisterInline(ctx, kRecordLinkerRow); }
GUEST_FUNCTION(0x2d210, class_register_object216) { ClassRegisterInline(ctx, kObject216Row); }
// The registration's epilogue after the assertion: esi = the record.
GUEST_ENTRY(0x2d2b3, class_register_object216_2d2b3) {
    ctx->ecx = Stack(ctx, 16);
    ctx->eax = ctx->esi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Write32(Fs(ctx, 0), ctx->ecx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 16;
    return Ret(ctx);
}

// this-call (a, b, c, d), ret 16 -> this.
GUEST_FUNCTION(0x2db50, dword_quad_construct) {
    for (uint32_t i = 0; i < 4; ++i) Write32(ctx->ecx + 4 * i, Arg(ctx, i));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 16);
}
