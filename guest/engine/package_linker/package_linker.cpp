// The package linker's source file: the package file's record serialisers and
// initialisers, the linker base record, the fixed-class casts and finds, the typed
// 4-byte array add and remove with the table frees, the clock in seconds, the class
// links of the position saver and loader, the destroy steps of linkers that own an
// archive, the archive forwarders, and the linker's serialise routine.
//
// Guards whose frame handler and catch funclets the image gives no address for run
// under the kit's host guard with their name text.
#include "guest/engine/containers/array_run_bounds.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x14ab0, archive_serialize_four_words);
GUEST_EXTERN(0x16650, dyn_array_serialize_4);
GUEST_EXTERN(0x18000, dyn_array_assign_8);
GUEST_EXTERN(0x18080, dyn_array_free_4);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x303e0, dyn_array_remove);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x36fe0, object_serialize_base);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x3b650, object_destroy_base);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x43e40, object_static_load);
GUEST_EXTERN(0x4b100, tick_seconds);
// This unit's own, called before their definitions.
GUEST_EXTERN(0x27610, package_generation_serialize);
GUEST_EXTERN(0x2a990, dyn_array_free_8);
GUEST_EXTERN(0x2aa40, dyn_array_free_28);
GUEST_EXTERN(0x2aaf0, dyn_array_free_36);

namespace guest {
namespace {
constexpr uint32_t kSourceFile = 0x230214;
constexpr uint32_t kArrayFileText = 0x2298e0;
constexpr uint32_t kExprIndexNegative = 0x2298d4;    // line 501
constexpr uint32_t kExprIndexAboveCount = 0x2298c4;  // line 502
constexpr uint32_t kExprRangeAboveCount = 0x2298ac;  // line 503

// Archive operations by vtable slot, and its fields.
constexpr uint32_t kSlotDestroy = 0, kSlotData = 1, kSlotMemoryReport = 5, kSlotObjectRef = 6, kSlotName = 7,
                   kSlotPosition = 10, kSlotTotalSize = 11, kSlotSeek = 13;
constexpr uint32_t kArchiveLoading = 16, kArchiveError = 44;

// Package summary (also at +44 of a linker).
constexpr uint32_t kSummaryVersion = 4, kSummaryNameCount = 12, kSummaryExportCount = 20, kSummaryPackageId = 36,
                   kSummaryGenerations = 52;
constexpr uint32_t kGenerationVersion = 68;
constexpr uint32_t kMaxGenerations = 0x0FFFFFFF;
constexpr uint32_t kImportCounter = 0x385060;
constexpr uint32_t kExportFlagsKept = 0x67F0025;

// LinkerBase.
constexpr uint32_t kLinkerVtable = 0x230850;
constexpr uint32_t kLinkerBytes = 164;
constexpr uint32_t kRoot = 40, kSummary = 44, kNames = 108, kImports = 120, kExports = 132, kLoadMarker = 144,
                   kFileName = 148, kContextFlags = 160;
constexpr uint32_t kConstructingMarker = 123456;
constexpr uint32_t kModeWords[3] = {0x2c512c, 0x2c5130, 0x2c5134};
constexpr uint32_t kModeFlags[3] = {0x40000, 0x10000, 0x20000};
constexpr uint32_t kImportBytes = 28, kExportBytes = 36;

// The linkers that own an archive keep it here.
constexpr uint32_t kOwnedArchive = 212;

// Classes.
constexpr ClassRef kPackageClass{0x3850dc, 0x3ca00, 0x3cac0, 0x14b60};
constexpr ClassRef kLinkerBaseClass{0x3850c8, 0x3f320, 0x3c4f0, 0};

// Data operation of 4 bytes at `field` on the archive in edi.
void DataWord(GuestContext* ctx, uint32_t return_address, uint32_t field) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->edi, kSlotData), ctx->edi, field, 4u);
}

// The frame of most guarded routines here: push ebx, esi, edi; esi = this; the routine's
// host guard (with its second line where it has one). Stack arguments then lie from
// esp + kHostGuardBytes + 16.
void GuardedFrameEnter(GuestContext* ctx, uint32_t name_text, uint32_t second_format = 0,
                       uint32_t second_object = 0) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text, second_format, second_object);
}
void GuardedFrameLeave(GuestContext* ctx, uint32_t argument_bytes) {
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, argument_bytes);
}
// The smaller frame of a this-call with one stack argument: push esi, edi; esi = this,
// edi = the argument; the host guard; ret 4.
void OneArgumentFrameEnter(GuestContext* ctx, uint32_t name_text) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    HostGuardEnter(ctx, name_text);
}
void OneArgumentFrameLeave(GuestContext* ctx) {
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Package file records. Each serialiser is cdecl (archive, record) -> eax = the archive,
// guarded; they keep esi = the record and edi = the archive.

// Frame: push ebp; ebp = esp; 8 bytes of locals (the history count at [ebp-4] doubling
// as the generation count, the history offset at [ebp-8]); push ebx, esi, edi.
GUEST_FUNCTION(0x2acf0, package_summary_serialize) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 8;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Read32(ctx->ebp + 8);
    ctx->esi = Read32(ctx->ebp + 0xC);
    HostGuardEnter(ctx, 0x23080c);
    const uint32_t count = ctx->ebp - 4, offset = ctx->ebp - 8;
    for (uint32_t k = 0; k < 9; ++k) DataWord(ctx, 0x2ad0f + 0xe * k, ctx->esi + 4 * k);
    if (Lo16(Read32(ctx->esi + kSummaryVersion)) < kGenerationVersion) {
        // The identifier history of old files: the last identifier is the package's.
        DataWord(ctx, 0x2ad9a, count);
        DataWord(ctx, 0x2ada9, offset);
        CallThiscall(ctx, 0x2adb3, VirtualTarget(ctx->edi, kSlotPosition), ctx->edi);
        ctx->ebx = ctx->eax;
        if (Read32(count) != 0) {
            CallThiscall(ctx, 0x2adbe, VirtualTarget(ctx->edi, kSlotSeek), ctx->edi, Read32(offset));
            // A count from a damaged file stops at the archive's first error rather than
            // reading on for billions of identifiers.
            for (int32_t i = 0; i < S32(Read32(count)) && Read32(ctx->edi + kArchiveError) == 0; ++i) {
                CallCdecl(ctx, 0x2add5, archive_serialize_four_words, ctx->edi, ctx->esi + kSummaryPackageId);
                YieldCheck(ctx);
            }
        }
        CallThiscall(ctx, 0x2ade6, VirtualTarget(ctx->edi, kSlotSeek), ctx->edi, ctx->ebx);
        if (Read32(ctx->edi + kArchiveLoading) != 0) {
            // One generation, the summary's own counts: emptied with room for one, then appended.
            const uint32_t generations = ctx->esi + kSummaryGenerations;
            Write32(generations + 4, 0);
            Write32(generations + 8, 1);
            CallThiscall(ctx, 0x2ae0e, dyn_array_realloc, generations, 8u);
            Write32(generations + 4, 1);
            Write32(Read32(generations), Read32(ctx->esi + kSummaryExportCount));
            Write32(Read32(generations) + 4, Read32(ctx->esi + kSummaryNameCount));
        }
    } else {
        const uint32_t generations = ctx->esi + kSummaryGenerations;
        Write32(count, Read32(generations + 4));
        CallCdecl(ctx, 0x2ae5c, archive_serialize_four_words, ctx->edi, ctx->esi + kSummaryPackageId);
        DataWord(ctx, 0x2ae6b, count);
        if (Read32(ctx->edi + kArchiveLoading) != 0) {
            // A count read from a file that is negative, or whose bytes do not fit 32 bits
            // (the storage would wrap and the entries overrun it), gives no entries:
            // packages also come from saved games.
            if (Read32(count) > kMaxGenerations) Write32(count, 0);
            const uint32_t scratch = ctx->esp - 12;
            ctx->esp -= 12;
            Write32(scratch, 0);
            Write32(scratch + 4, Read32(count));
            Write32(scratch + 8, Read32(count));
            CallThiscall(ctx, 0x2ae8a, dyn_array_realloc, scratch, 8u);
            CallThiscall(ctx, 0x2ae97, dyn_array_assign_8, generations, scratch);
            CallThiscall(ctx, 0x2ae9f, dyn_array_free_8, scratch);
            ctx->esp += 12;
        }
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(count)); ++ctx->ebx) {
            CallCdecl(ctx, 0x2aec3, package_generation_serialize, ctx->edi, Read32(generations) + 8 * ctx->ebx);
            YieldCheck(ctx);
        }
    }
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x2ad8a, package_summary_serialize_2ad8a);
GUEST_UNTRANSLATED_ENTRY(0x2adc5, package_summary_serialize_2adc5);
GUEST_UNTRANSLATED_ENTRY(0x2adfd, package_summary_serialize_2adfd);

namespace guest {
namespace {
// The frame of the small serialisers: push esi, edi; esi = the record, edi = the archive.
void SerializerEnter(GuestContext* ctx, uint32_t name_text) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0xC);
    ctx->esi = Stack(ctx, 0x10);
    HostGuardEnter(ctx, name_text);
}
void SerializerLeave(GuestContext* ctx) {
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
void CompactField(GuestContext* ctx, uint32_t return_address, uint32_t field) {
    CallCdecl(ctx, return_address, archive_compact_index, ctx->edi, field);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x27610, package_generation_serialize) {
    SerializerEnter(ctx, 0x22fe00);
    DataWord(ctx, 0x27637, ctx->esi);
    DataWord(ctx, 0x27645, ctx->esi + 4);
    return SerializerLeave(ctx);
}

// The class package's name is moved through the archive itself, the class name through
// the archive that the first name operation returned.
GUEST_FUNCTION(0x27550, object_import_record_serialize) {
    SerializerEnter(ctx, 0x22fde0);
    CallThiscall(ctx, 0x27574, VirtualTarget(ctx->edi, kSlotName), ctx->edi, ctx->esi);
    CallThiscall(ctx, 0x2757e, VirtualTarget(ctx->eax, kSlotName), ctx->eax, ctx->esi + 4);
    DataWord(ctx, 0x2758c, ctx->esi + 8);
    CallThiscall(ctx, 0x27599, VirtualTarget(ctx->edi, kSlotName), ctx->edi, ctx->esi + 12);
    if (Read32(ctx->edi + kArchiveLoading) != 0) {
        Write32(ctx->esi + 24, 0xFFFFFFFFu);
        Write32(ctx->esi + 16, 0);
    }
    return SerializerLeave(ctx);
}

GUEST_FUNCTION(0x27480, object_export_record_serialize) {
    SerializerEnter(ctx, 0x22fdc0);
    CompactField(ctx, 0x274a5, ctx->esi);
    CompactField(ctx, 0x274b1, ctx->esi + 4);
    DataWord(ctx, 0x274bf, ctx->esi + 8);
    CallThiscall(ctx, 0x274cc, VirtualTarget(ctx->edi, kSlotName), ctx->edi, ctx->esi + 12);
    DataWord(ctx, 0x274db, ctx->esi + 16);
    CompactField(ctx, 0x274e7, ctx->esi + 20);
    if (Read32(ctx->esi + 20) != 0) CompactField(ctx, 0x274f8, ctx->esi + 24);
    return SerializerLeave(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x27514, object_export_record_serialize_27514);

// this-call (object), ret 4: eax = the record, filled from a live object.
GUEST_FUNCTION(0x27700, object_import_record_init) {
    const uint32_t object = Stack(ctx, 4);
    ctx->eax = ctx->ecx;
    ctx->edx = Read32(object + 36);  // its class
    Write32(ctx->eax, Read32(Read32(ctx->edx + 24) + 32));
    Write32(ctx->eax + 4, Read32(ctx->edx + 32));
    Write32(ctx->eax + 8, 0);
    Write32(ctx->eax + 12, Read32(object + 32));
    Write32(ctx->eax + 16, object);
    Write32(ctx->eax + 20, 0);
    Write32(ctx->eax + 24, 0xFFFFFFFFu);
    Write32(kImportCounter, Read32(kImportCounter) + 1);
    return Ret(ctx, 4);
}

// this-call (object or 0), ret 4: eax = the record; its hash link is left alone.
GUEST_FUNCTION(0x276a0, object_export_record_init) {
    const uint32_t object = Stack(ctx, 4);
    ctx->eax = ctx->ecx;
    Write32(ctx->eax, 0);
    Write32(ctx->eax + 4, 0);
    Write32(ctx->eax + 8, 0);
    Write32(ctx->eax + 12, object != 0 ? Read32(object + 32) : 0);
    Write32(ctx->eax + 16, object != 0 ? Read32(object + 28) & kExportFlagsKept : 0);
    Write32(ctx->eax + 20, 0);
    Write32(ctx->eax + 24, 0);
    Write32(ctx->eax + 28, object);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x276b4, object_export_record_init_276b4);

// ---------------------------------------------------------------------------
// The linker base record.

// this-call (root, file-name text), ret 8: eax = this. The frame's state names the last
// member built (summary 0, names 1, imports 2, exports 3, file name 4, all 5), so that
// an error while a member is built unwinds the ones before it.
GUEST_FUNCTION(0x2af40, linker_base_construct) {
    GuardFrameEnterNoFp(ctx, 0x19a495);
    ctx->esi = ctx->ecx;
    constexpr uint32_t kState = 0x14, kRootArg = 0x1C, kTextArg = 0x20;
    CallThiscall(ctx, 0x2af63, object_base_construct, ctx->esi);
    Write32(ctx->esi, kLinkerVtable);
    Write32(ctx->esi + kRoot, Stack(ctx, kRootArg));
    ctx->edi = ctx->esi + kSummary;
    Write32(ctx->esi + kSummary + kSummaryGenerations, 0);
    Write32(ctx->esi + kSummary + kSummaryGenerations + 4, 0);
    Write32(ctx->esi + kSummary + kSummaryGenerations + 8, 0);
    SetStack(ctx, kState, 0);
    for (uint32_t k = 0; k < 64; k += 4) Write32(ctx->edi + k, 0);
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t table = ctx->esi + kNames + 12 * k;
        Write32(table, 0);
        Write32(table + 4, 0);
        Write32(table + 8, 0);
        SetStack(ctx, kState, k + 1);
    }
    Write32(ctx->esi + kLoadMarker, kConstructingMarker);
    if (Stack(ctx, kTextArg) != 0) {
        CallThiscall(ctx, 0x2afc5, wide_string_construct_text, ctx->esi + kFileName, Stack(ctx, kTextArg));
    } else {
        // No text to copy (the check below reports it): the name stays empty rather
        // than being read from address 0.
        Write32(ctx->esi + kFileName, 0);
        Write32(ctx->esi + kFileName + 4, 0);
        Write32(ctx->esi + kFileName + 8, 0);
    }
    SetStack(ctx, kState, 4);
    Write32(ctx->esi + kContextFlags, 0);
    if (Read32(ctx->esi + kRoot) == 0) CallCdecl(ctx, 0x2aff1, guest_assert_fail, 0x230844, kSourceFile, 165);
    if (Stack(ctx, kTextArg) == 0) CallCdecl(ctx, 0x2b00b, guest_assert_fail, 0x230838, kSourceFile, 166);
    for (int k = 0; k < 3; ++k)
        if (Read32(kModeWords[k]) != 0) Write32(ctx->esi + kContextFlags, Read32(ctx->esi + kContextFlags) | kModeFlags[k]);
    SetStack(ctx, kState, 5);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 8);
}

// this-call: the default construction; root, load marker and context flags stay as they are.
GUEST_FUNCTION(0x2bbc0, object_construct_230850) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x2bbc9, object_base_construct, ctx->esi);
    Write32(ctx->esi, kLinkerVtable);
    for (uint32_t k = 0; k < 64; k += 4) Write32(ctx->esi + kSummary + k, 0);
    for (uint32_t k = 0; k < 12; k += 4) {
        Write32(ctx->esi + kNames + k, 0);
        Write32(ctx->esi + kImports + k, 0);
        Write32(ctx->esi + kExports + k, 0);
        Write32(ctx->esi + kFileName + k, 0);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the members in reverse, the state counting down as each goes.
GUEST_FUNCTION(0x2bb20, linker_base_destruct) {
    GuardFrameEnterNoFp(ctx, 0x19a565);
    ctx->esi = ctx->ecx;
    constexpr uint32_t kState = 0x14;
    Write32(ctx->esi, kLinkerVtable);
    SetStack(ctx, kState, 4);
    CallThiscall(ctx, 0x2bb4d, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x2bb58, wide_string_destroy, ctx->esi + kFileName);
    SetStack(ctx, kState, 3);
    CallThiscall(ctx, 0x2bb66, dyn_array_free_36, ctx->esi + kExports);
    SetStack(ctx, kState, 2);
    CallThiscall(ctx, 0x2bb74, dyn_array_free_28, ctx->esi + kImports);
    SetStack(ctx, kState, 1);
    CallThiscall(ctx, 0x2bb82, dyn_array_free_4, ctx->esi + kNames);
    SetStack(ctx, kState, 0);
    CallThiscall(ctx, 0x2bb90, dyn_array_free_8, ctx->esi + kSummary + kSummaryGenerations);
    SetStack(ctx, kState, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x2bb9f, object_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this; bit 0 frees the 164 bytes.
GUEST_FUNCTION(0x2bc60, linker_base_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x2bc68, linker_base_destruct);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x2bc77, mem_free_guarded, ctx->esi, kLinkerBytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// Fixed-class casts and finds: cdecl, eax = the result. The class comes from its global,
// registered and linked on first use.

GUEST_FUNCTION(0x27fa0, cast_to_fixed_class) { ClassCast(ctx, kPackageClass, 0x27fc3, 0x27fce); }
GUEST_UNTRANSLATED_ENTRY(0x27fa5, cast_to_fixed_class_27fa5);
GUEST_UNTRANSLATED_ENTRY(0x27fad, cast_to_fixed_class_27fad);

namespace guest {
namespace {
// (outer, name text, exact) -> object_find(class, outer, name text, exact).
void FindOfClass(GuestContext* ctx, const ClassRef& c, uint32_t reg_return, uint32_t link_return,
                 uint32_t find_return) {
    ClassGetInline(ctx, c, reg_return, link_return);
    CallCdecl(ctx, find_return, object_find, ctx->eax, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2));
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x28000, object_find_fixed_class) { FindOfClass(ctx, kPackageClass, 0x2800e, 0x28019, 0x28035); }
GUEST_FUNCTION(0x28040, class_accessor_3b760) { FindOfClass(ctx, kMetaclass, 0x2804e, 0x28059, 0x28075); }
GUEST_UNTRANSLATED_ENTRY(0x280b7, object_static_load_class_280b7);

// (outer, name text, file name text, load flags, lookup) -> object_static_load of the metaclass.
GUEST_FUNCTION(0x280c0, object_static_load_class) {
    ClassGetInline(ctx, kMetaclass, 0x280ce, 0x280d9);
    CallCdecl(ctx, 0x280fd, object_static_load, ctx->eax, Arg(ctx, 0), Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3),
              Arg(ctx, 4));
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Arrays of 4-byte items.

// this-call (pointer to the item), ret 4: eax = the new item's index.
GUEST_FUNCTION(0x28c10, dyn_array_add_item_4) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t index = Read32(ctx->esi + 4);
    const uint32_t count = index + 1;
    Write32(ctx->esi + 4, count);
    if (S32(count) > S32(Read32(ctx->esi + 8))) {
        Write32(ctx->esi + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
        CallThiscall(ctx, 0x28c3f, dyn_array_realloc, ctx->esi, 4u);
    }
    Write32(Read32(ctx->esi) + 4 * index, Read32(Stack(ctx, 8)));
    ctx->eax = index;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (index, count), ret 8. The assertions do not return in the game; where one does
// here, a run whose removal would move bytes before or after the array fails the state
// instead, and a run whose move is empty goes on.
GUEST_FUNCTION(0x28c60, dyn_array_remove_4) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t index = Stack(ctx, 8), n = Stack(ctx, 0xC);
    bool reported = false;
    if (S32(index) < 0) {
        CallCdecl(ctx, 0x28c7c, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501);
        reported = true;
    }
    if (S32(index) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x28c96, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502);
        reported = true;
    }
    if (S32(index + n) > S32(Read32(ctx->esi + 4))) {
        CallCdecl(ctx, 0x28cb3, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503);
        reported = true;
    }
    if (reported && RemovalMoveWritesOutside(Read32(ctx->esi + 4), index, n, 4))
        FailGuestState(ctx, 0x28c60, "dyn_array_remove_4: the run lies outside the array");
    CallThiscall(ctx, 0x28cc3, dyn_array_remove, ctx->esi, index, n, 4u);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}

namespace guest {
namespace {
// The table frees share one frame handler; their calls lie where the array header's
// destructor puts them in every instance.
constexpr uint32_t kFreeFrameHandler = 0x19a718;
constexpr DestructorSite FreeSite(uint32_t entry, uint32_t element_size) {
    return {element_size, kFreeFrameHandler, entry + 0x41, entry + 0x5d, entry + 0x6c, entry + 0x86};
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x2a990, dyn_array_free_8) { DynArrayDestructorBody(ctx, FreeSite(0x2a990, 8), kFromStart); }
GUEST_FUNCTION(0x2aa40, dyn_array_free_28) { DynArrayDestructorBody(ctx, FreeSite(0x2aa40, 28), kFromStart); }
GUEST_FUNCTION(0x2aaf0, dyn_array_free_36) { DynArrayDestructorBody(ctx, FreeSite(0x2aaf0, 36), kFromStart); }
GUEST_FUNCTION(0x2aba0, dyn_array_free_4_b) { DynArrayDestructorBody(ctx, FreeSite(0x2aba0, 4), kFromStart); }

// this-call (pointer to the value), ret 4: eax = how many items equal to it were removed.
// A removal moves the next item into the same index, which is tested again.
GUEST_FUNCTION(0x2ac50, dyn_array_remove_item_4) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = Read32(ctx->esi + 4);
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(ctx->esi + 4));) {
        if (Read32(Read32(ctx->esi) + 4 * ctx->edi) == Read32(Stack(ctx, 0x10)))
            CallThiscall(ctx, 0x2ac7d, dyn_array_remove_4, ctx->esi, ctx->edi, 1u);
        else
            ++ctx->edi;
        YieldCheck(ctx);
    }
    ctx->eax = ctx->ebx - Read32(ctx->esi + 4);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// The clock: cdecl, st(0) = seconds. The time-stamp counter read as an unsigned 64-bit
// number (each word converted signed, then corrected by K = 2^32) times the calibrated
// seconds per cycle; without a calibration, the tick clock.
GUEST_FUNCTION(0x27420, time_seconds) {
    if (Read32(0x2c5180) == 0) return TailCall(ctx, tick_seconds);
    ctx->esp -= 8;
    const uint64_t counter = ReadGuestTimestamp(ctx);
    ctx->eax = static_cast<uint32_t>(counter);
    ctx->edx = static_cast<uint32_t>(counter >> 32);
    SetStack(ctx, 4, ctx->eax);
    SetStack(ctx, 0, ctx->edx);
    const double k = ReadF64(0x22fdb8);
    double f = static_cast<double>(S32(Stack(ctx, 0)));
    if (S32(Stack(ctx, 0)) < 0) f += k;
    f *= k;
    double g = static_cast<double>(S32(Stack(ctx, 4)));
    if (S32(Stack(ctx, 4)) < 0) g += k;
    FpuPush(ctx, (f + g) * static_cast<double>(ReadF32(0x296428)));
    ctx->esp += 8;
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Class links of the position saver and the position loader (the class kept at
// 0x2fa0bc is the position loader's, whatever the link's name says).

namespace guest {
namespace {
constexpr ClassRow kPositionSaverRow{{0x2fa0b8, 0x2d210, 0x27a10, 0}, kLinkerBaseClass, kRootClass, 216, 8,
                                     0x230fee, 0x2ce60, kNoStaticConstructor, 0, kSourceFile, 1066};
constexpr ClassRow kPositionLoaderRow{{0x2fa0bc, 0x2da90, 0x27bb0, 0}, kLinkerBaseClass, kRootClass, 2304, 8,
                                      0x23118a, 0x2da80, kNoStaticConstructor, 0, kSourceFile, 1286};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x27a10, class_link_object216) { ClassLinkInline(ctx, kPositionSaverRow); }
GUEST_FUNCTION(0x27bb0, class_link_init_3850c8) { ClassLinkInline(ctx, kPositionLoaderRow); }
GUEST_UNTRANSLATED_ENTRY(0x27a46, class_link_object216_27a46);
GUEST_UNTRANSLATED_ENTRY(0x27a72, class_link_object216_27a72);
GUEST_UNTRANSLATED_ENTRY(0x27afd, class_link_object216_27afd);
GUEST_UNTRANSLATED_ENTRY(0x27c1a, class_link_init_3850c8_27c1a);

// ---------------------------------------------------------------------------
// Destroy steps of the linkers that own an archive at +212: this-call, plain ret. The
// owned archive is deleted (its slot 0 with 1) and cleared, then the root class's
// destroy step runs.

namespace guest {
namespace {
void DeleteOwnedArchive(GuestContext* ctx, uint32_t entry) {
    ctx->ecx = Read32(ctx->esi + kOwnedArchive);
    if (ctx->ecx != 0) CallThiscall(ctx, entry + 0x2a, VirtualTarget(ctx->ecx, kSlotDestroy), ctx->ecx, 1u);
    Write32(ctx->esi + kOwnedArchive, 0);
    CallThiscall(ctx, entry + 0x3b, object_destroy_base, ctx->esi);
}
void DestroyArchiveStep(GuestContext* ctx, uint32_t entry, uint32_t name_text) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    DeleteOwnedArchive(ctx, entry);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// 0x27957 and 0x27b19 lie in the padding before the two steps and run into them.
GUEST_FUNCTION(0x27960, linker_destroy_archive_a) { DestroyArchiveStep(ctx, 0x27960, 0x22fecc); }
GUEST_ENTRY(0x27957, linker_destroy_archive_a_27957) { DestroyArchiveStep(ctx, 0x27960, 0x22fecc); }
GUEST_FUNCTION(0x27b20, linker_destroy_archive_b) { DestroyArchiveStep(ctx, 0x27b20, 0x22fef8); }
GUEST_ENTRY(0x27b19, linker_destroy_archive_b_27b19) { DestroyArchiveStep(ctx, 0x27b20, 0x22fef8); }

namespace guest {
namespace {
// The log line of a linker's end on the log device: the time, then the full name of the
// linker's root (in esi), which is taken before the time.
void LogLinkerEnd(GuestContext* ctx, uint32_t name_return, uint32_t time_return, uint32_t log_return) {
    CallThiscall(ctx, name_return, object_full_name, Read32(ctx->esi + kRoot), 0u);
    Push(ctx, ctx->eax);
    Call(ctx, time_return, time_seconds);
    const double t = FpuPop(ctx) * ReadF64(0x22ff90);
    uint64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    PushArgs(ctx, static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    PushArgs(ctx, Read32(0x296190), 0x22ff60u);
    Call(ctx, log_return, output_device_logf);
    ctx->esp += 20;
}
}  // namespace
}  // namespace guest

// The same after a log line of the root's full name and the time; its guard adds a
// second history line with the linker's own full name.
GUEST_FUNCTION(0x27cc0, linker_destroy_archive_logged) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x22ff2c, 0x22a69c, ctx->esi);
    LogLinkerEnd(ctx, 0x27cf5, 0x27cfb, 0x27d1a);
    DeleteOwnedArchive(ctx, 0x27cf5);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x27cf0, linker_destroy_archive_logged_27cf0);

// ---------------------------------------------------------------------------
// The archive part's forwarders (this = linker + 164) to the linker's file reader or
// writer; eax is what the inner operation left. The inner archive is not tested for 0:
// callers never forward through a linker without one.

namespace guest {
namespace {
struct Forward {
    uint32_t inner_offset, slot, arguments, name_text, call_return;
};
void ForwardGuarded(GuestContext* ctx, const Forward& f) {
    HostGuardEnter(ctx, f.name_text);
    const uint32_t args = ctx->esp + kHostGuardBytes + 4;
    for (uint32_t k = f.arguments; k-- > 0;) Push(ctx, Read32(args + 4 * k));
    ctx->ecx = Read32(ctx->ecx + f.inner_offset);
    Call(ctx, f.call_return, VirtualTarget(ctx->ecx, f.slot));
    HostGuardLeave(ctx);
    Ret(ctx, 4 * f.arguments);
}
constexpr uint32_t kPackageReader = 1092, kPositionReader = 48;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x27760, package_linker_seek) { ForwardGuarded(ctx, {kPackageReader, kSlotSeek, 1, 0x22fe24, 0x27797}); }
GUEST_FUNCTION(0x277e0, package_linker_position) {
    ForwardGuarded(ctx, {kPackageReader, kSlotPosition, 0, 0x22fe48, 0x27813});
}
GUEST_FUNCTION(0x27860, package_linker_total_size) {
    ForwardGuarded(ctx, {kPackageReader, kSlotTotalSize, 0, 0x22fe6c, 0x27893});
}
GUEST_FUNCTION(0x278e0, package_linker_data) { ForwardGuarded(ctx, {kPackageReader, kSlotData, 2, 0x22fe9c, 0x2791b}); }
GUEST_FUNCTION(0x27da0, position_loader_seek) {
    ForwardGuarded(ctx, {kPositionReader, kSlotSeek, 1, 0x22ff98, 0x27dd4});
}
GUEST_FUNCTION(0x27e20, position_loader_position) {
    ForwardGuarded(ctx, {kPositionReader, kSlotPosition, 0, 0x22ffc4, 0x27e50});
}
GUEST_UNTRANSLATED_ENTRY(0x27e2e, position_loader_position_27e2e);
GUEST_FUNCTION(0x27ea0, position_loader_total_size) {
    ForwardGuarded(ctx, {kPositionReader, kSlotTotalSize, 0, 0x22fff0, 0x27ed0});
}
GUEST_FUNCTION(0x27f20, position_loader_data) {
    ForwardGuarded(ctx, {kPositionReader, kSlotData, 2, 0x230028, 0x27f58});
}
// The return point of the inner data call: the guard closes and 8 bytes go.
GUEST_ENTRY(0x27f58, position_loader_data_27f58) {
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}

// The writers' forwarders add no frame: a jump into the writer's own operation, which
// returns to the caller and removes the arguments.
GUEST_FUNCTION(0x279f0, linker_writer_seek) {
    ctx->ecx = Read32(ctx->ecx + 48);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kSlotSeek));
}
GUEST_FUNCTION(0x27a00, linker_writer_data) {
    ctx->ecx = Read32(ctx->ecx + 48);
    return TailCall(ctx, VirtualTarget(ctx->ecx, kSlotData));
}

// this-call (a, b), ret 8: eax = this.
GUEST_FUNCTION(0x27740, dword_pair_construct) {
    ctx->eax = ctx->ecx;
    Write32(ctx->eax, Stack(ctx, 4));
    Write32(ctx->eax + 4, Stack(ctx, 8));
    return Ret(ctx, 8);
}

// ---------------------------------------------------------------------------
// this-call (archive), ret 4: the linker's serialise routine. After the root class's,
// the memory of the import and export tables is reported and the names, the root
// package, the export names and each import's source linker and class names pass
// through the archive.
GUEST_FUNCTION(0x28d20, linker_serialize) {
    GuardedFrameEnter(ctx, 0x230394);
    ctx->edi = Stack(ctx, kHostGuardBytes + 0x10);
    CallThiscall(ctx, 0x28d47, object_serialize_base, ctx->esi, ctx->edi);
    CallThiscall(ctx, 0x28d61, VirtualTarget(ctx->edi, kSlotMemoryReport), ctx->edi,
                 Read32(ctx->esi + kImports + 4) * kImportBytes, Read32(ctx->esi + kImports + 8) * kImportBytes);
    CallThiscall(ctx, 0x28d7b, VirtualTarget(ctx->edi, kSlotMemoryReport), ctx->edi,
                 Read32(ctx->esi + kExports + 4) * kExportBytes, Read32(ctx->esi + kExports + 8) * kExportBytes);
    CallCdecl(ctx, 0x28d88, dyn_array_serialize_4, ctx->edi, ctx->esi + kNames);
    CallThiscall(ctx, 0x28d95, VirtualTarget(ctx->eax, kSlotObjectRef), ctx->eax, ctx->esi + kRoot);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kExports + 4)); ++ctx->ebx) {
        const uint32_t record = Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx;
        CallThiscall(ctx, 0x28dac, VirtualTarget(ctx->edi, kSlotName), ctx->edi, record + 12);
        YieldCheck(ctx);
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kImports + 4)); ++ctx->ebx) {
        const uint32_t record = Read32(ctx->esi + kImports) + kImportBytes * ctx->ebx;
        CallThiscall(ctx, 0x28dd0, VirtualTarget(ctx->edi, kSlotObjectRef), ctx->edi, record + 20);
        CallThiscall(ctx, 0x28ddd, VirtualTarget(ctx->edi, kSlotName), ctx->edi, record);
        CallThiscall(ctx, 0x28dea, VirtualTarget(ctx->edi, kSlotName), ctx->edi, record + 4);
        YieldCheck(ctx);
    }
    return GuardedFrameLeave(ctx, 4);
}
// Its body entries and catch funclets belong to the frame that the host guard stands in for.
GUEST_UNTRANSLATED_ENTRY(0x28d23, linker_serialize_28d23);
GUEST_UNTRANSLATED_ENTRY(0x28db3, linker_serialize_28db3);
GUEST_UNTRANSLATED_ENTRY(0x28e06, linker_serialize_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x28e1a, linker_serialize_unwind_funclet);

// ---------------------------------------------------------------------------
// The derived linkers' serialise routines, the lazy-loader detach and the destructor of
// the position loader's entry record.

namespace guest {
namespace {
constexpr uint32_t kLazyLoaders = 1244;  // PackageLinker: pointers to lazy-load records
constexpr uint32_t kSlotLoad = 0;        // a lazy-load record's load operation

// push esi, edi; esi = this, edi = the archive; the guard under its name text.
void LinkerSerializeEnter(GuestContext* ctx, uint32_t name_text, uint32_t base_return) {
    OneArgumentFrameEnter(ctx, name_text);
    CallThiscall(ctx, base_return, linker_serialize, ctx->esi, ctx->edi);
}
void LinkerSerializeLeave(GuestContext* ctx) { OneArgumentFrameLeave(ctx); }
}  // namespace
}  // namespace guest

// this-call (archive), ret 4: the base routine, then the lazy-loader list's memory.
GUEST_FUNCTION(0x2a030, package_linker_serialize) {
    LinkerSerializeEnter(ctx, 0x230760, 0x2a05b);
    const uint32_t list = ctx->esi + kLazyLoaders;
    CallThiscall(ctx, 0x2a075, VirtualTarget(ctx->edi, kSlotMemoryReport), ctx->edi, Read32(list + 4) * 4,
                 Read32(list + 8) * 4);
    return LinkerSerializeLeave(ctx);
}

// this-call (archive), ret 4: a derived linker with no members of its own to report.
GUEST_FUNCTION(0x2a910, linker_derived_serialize) {
    LinkerSerializeEnter(ctx, 0x2307d4, 0x2a93b);
    return LinkerSerializeLeave(ctx);
}

// this-call (load first), ret 4: every lazy-load record is detached (loaded first when
// the flag is set) and the list's storage is given back. The count is read on every
// pass: a load may change the list.
GUEST_FUNCTION(0x2a0d0, linker_detach_all_lazy_loaders) {
    GuardedFrameEnter(ctx, 0x230790);
    ctx->ebx = Stack(ctx, kHostGuardBytes + 0x10);
    const uint32_t list = ctx->esi + kLazyLoaders;
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(list + 4)); ++ctx->edi) {
        const uint32_t record = Read32(Read32(list) + 4 * ctx->edi);
        if (ctx->ebx != 0) CallThiscall(ctx, 0x2a112, VirtualTarget(record, kSlotLoad), record);
        Write32(record + 4, 0);
        Write32(record + 8, 0);
        YieldCheck(ctx);
    }
    Write32(list + 4, 0);
    Write32(list + 8, 0);
    CallThiscall(ctx, 0x2a13a, dyn_array_realloc, list, 4u);
    return GuardedFrameLeave(ctx, 4);
}

// this-call: the three counted strings from the last; the frame's state names the
// strings still alive (2: all three, 1: two, 0: the first).
GUEST_FUNCTION(0x2ac90, entry60_destruct) {
    GuardFrameEnterNoFp(ctx, 0x19a426);
    constexpr uint32_t kState = 0x14;
    ctx->esi = ctx->ecx;
    SetStack(ctx, kState, 1);
    CallThiscall(ctx, 0x2acb5, wide_string_destroy, ctx->esi + 28);
    SetStack(ctx, kState, 0);
    CallThiscall(ctx, 0x2acc1, wide_string_destroy, ctx->esi + 16);
    SetStack(ctx, kState, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x2acd0, wide_string_destroy, ctx->esi + 4);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Path texts of import and export records: the class name, the joining text and the
// record's path from its outermost package down. The walks stop at a record outside its
// table and after as many steps as the table has records, so a damaged chain (packages
// also come from saved games) ends instead of looping.

GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x36b10, object_path_name);

namespace guest {
namespace {
constexpr uint32_t kNameEntries = 0x381030;  // the name table's data pointer
constexpr uint32_t kEmptyText = 0x2298a8, kPathSeparator = 0x2303fc, kClassJoin = 0x229fe4;
constexpr uint32_t kNoClassName = 667;

uint32_t NameText(uint32_t index) { return Read32(Read32(kNameEntries) + 4 * index) + 12; }

// Temporaries go in place: count and max 0, the storage given back, the header freed.
void DestroyPathTemporary(GuestContext* ctx, uint32_t string, uint32_t return_address) {
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, return_address, dyn_array_realloc, string, 2u);
    CallThiscall(ctx, return_address + 8, dyn_array_destroy_elem2, string);
}

// The frame of both: push ebp; ebp = esp; four 12-byte strings below it (S, T1, T2, T3);
// push ebx, esi, edi; esi = the linker, edi = the result slot.
constexpr uint32_t kPathS = 12, kPathT1 = 24, kPathT2 = 36, kPathT3 = 48;
void PathEnter(GuestContext* ctx, uint32_t name_text) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 48;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    HostGuardEnter(ctx, name_text);
    for (uint32_t k = 0; k < 12; k += 4) Write32(ctx->ebp - kPathS + k, 0);
}
void PathLeave(GuestContext* ctx, uint32_t arguments) {
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, arguments);
}

// S := separator + S, built as (empty text + separator) + S.
void PrependSeparator(GuestContext* ctx, uint32_t return_base) {
    const uint32_t s = ctx->ebp - kPathS, t1 = ctx->ebp - kPathT1, t2 = ctx->ebp - kPathT2, t3 = ctx->ebp - kPathT3;
    CallThiscall(ctx, return_base, wide_string_construct_text, t1, kEmptyText);
    CallThiscall(ctx, return_base + 0x10, wide_string_concat_text, t1, t2, kPathSeparator);
    CallThiscall(ctx, return_base + 0x20, wide_string_concat, t2, t3, s);
    CallThiscall(ctx, return_base + 0x30, wide_string_assign, s, t3);
    DestroyPathTemporary(ctx, t3, return_base + 0x40);
    DestroyPathTemporary(ctx, t2, return_base + 0x50);
    DestroyPathTemporary(ctx, t1, return_base + 0x60);
}

// S := text of the name + S.
void PrependName(GuestContext* ctx, uint32_t name, uint32_t return_base) {
    const uint32_t s = ctx->ebp - kPathS, t1 = ctx->ebp - kPathT1, t2 = ctx->ebp - kPathT2;
    CallThiscall(ctx, return_base, wide_string_construct_text, t1, NameText(name));
    CallThiscall(ctx, return_base + 0x10, wide_string_concat, t1, t2, s);
    CallThiscall(ctx, return_base + 0x20, wide_string_assign, s, t2);
    DestroyPathTemporary(ctx, t2, return_base + 0x30);
    DestroyPathTemporary(ctx, t1, return_base + 0x40);
}

// The record that package index j designates in a table of `count` records of `bytes`
// each, or 0 when it lies outside: export j-1 for exports, import -j-1 for imports.
uint32_t TableRecord(uint32_t table, uint32_t bytes, int32_t index) {
    if (index < 0 || index >= S32(Read32(table + 4))) return 0;
    return Read32(table) + bytes * static_cast<uint32_t>(index);
}

// The outer walk from record `first`: names prepended, separators between them.
void PrependPath(GuestContext* ctx, bool imports, int32_t first, uint32_t return_base) {
    const uint32_t table = ctx->esi + (imports ? kImports : kExports);
    const uint32_t bytes = imports ? kImportBytes : kExportBytes;
    const int32_t steps = S32(Read32(table + 4));
    ctx->ebx = static_cast<uint32_t>(first);
    for (int32_t step = 0; ctx->ebx != 0 && step < steps; ++step) {
        const uint32_t record = TableRecord(table, bytes, S32(imports ? ~ctx->ebx : ctx->ebx - 1));
        if (record == 0) break;
        if (step != 0) PrependSeparator(ctx, return_base);
        PrependName(ctx, Read32(record + 12), return_base + 0x70);
        ctx->ebx = Read32(record + 8);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call (result slot, import index), ret 8: eax = the result slot.
GUEST_FUNCTION(0x28e50, import_path_string) {
    PathEnter(ctx, 0x2303bc);
    const uint32_t i = Read32(ctx->ebp + 0xC);
    PrependPath(ctx, true, S32(~i), 0x28ea0);
    const uint32_t record = Read32(ctx->esi + kImports) + kImportBytes * i;
    const uint32_t c = ctx->ebp - kPathT1, c2 = ctx->ebp - kPathT2, s = ctx->ebp - kPathS;
    CallThiscall(ctx, 0x28fd0, wide_string_construct_text, c, NameText(Read32(record + 4)));
    CallThiscall(ctx, 0x28fe0, wide_string_concat_text, c, c2, kClassJoin);
    CallThiscall(ctx, 0x28ff0, wide_string_concat, c2, ctx->edi, s);
    DestroyPathTemporary(ctx, c2, 0x29000);
    DestroyPathTemporary(ctx, c, 0x29010);
    DestroyPathTemporary(ctx, s, 0x29020);
    return PathLeave(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x29040, import_path_string_29040);
GUEST_UNTRANSLATED_ENTRY(0x29050, import_path_string_29050);
GUEST_UNTRANSLATED_ENTRY(0x29060, import_path_string_29060);
GUEST_UNTRANSLATED_ENTRY(0x2909f, import_path_string_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x290b3, import_path_string_unwind_funclet);

// this-call (result slot, export index, root text or 0), ret 12: eax = the result slot.
// Without a root text the root package's path stands in front.
GUEST_FUNCTION(0x290d0, object_path_string) {
    PathEnter(ctx, 0x230400);
    const uint32_t i = Read32(ctx->ebp + 0xC);
    PrependPath(ctx, false, S32(i + 1), 0x29120);
    const uint32_t record = Read32(ctx->esi + kExports) + kExportBytes * i;
    const int32_t c = S32(Read32(record));
    // A class index outside its table names no class rather than reading past it.
    uint32_t class_record = 0;
    // tree-check signed-arithmetic-overflow: c is 1 or more on this branch
    if (c > 0) class_record = TableRecord(ctx->esi + kExports, kExportBytes, c - 1);
    if (c < 0) class_record = TableRecord(ctx->esi + kImports, kImportBytes, ~c);
    const uint32_t class_name = class_record != 0 ? Read32(class_record + 12) : kNoClassName;
    uint32_t root = Read32(ctx->ebp + 0x10);
    if (root == 0) {
        CallThiscall(ctx, 0x29250, object_path_name, Read32(ctx->esi + kRoot), 0u, 0u);
        root = ctx->eax;
    }
    // T4 takes the place of T3's successor below S's frame slot: four strings are live.
    const uint32_t s = ctx->ebp - kPathS, t1 = ctx->ebp - kPathT1, t2 = ctx->ebp - kPathT2,
                   t3 = ctx->ebp - kPathT3;
    ctx->esp -= 12;
    const uint32_t t4 = ctx->esp;
    CallThiscall(ctx, 0x29270, wide_string_construct_text, t1, NameText(class_name));
    CallThiscall(ctx, 0x29280, wide_string_concat_text, t1, t2, kClassJoin);
    CallThiscall(ctx, 0x29290, wide_string_concat_text, t2, t3, root);
    CallThiscall(ctx, 0x292a0, wide_string_concat_text, t3, t4, kPathSeparator);
    CallThiscall(ctx, 0x292b0, wide_string_concat, t4, ctx->edi, s);
    DestroyPathTemporary(ctx, t4, 0x292c0);
    DestroyPathTemporary(ctx, t3, 0x292d0);
    DestroyPathTemporary(ctx, t2, 0x292e0);
    DestroyPathTemporary(ctx, t1, 0x292f0);
    DestroyPathTemporary(ctx, s, 0x29300);
    ctx->esp += 12;
    return PathLeave(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x29100, object_path_string_29100);
GUEST_UNTRANSLATED_ENTRY(0x29218, object_path_string_29218);
GUEST_UNTRANSLATED_ENTRY(0x29337, object_path_string_29337);
GUEST_UNTRANSLATED_ENTRY(0x29361, object_path_string_29361);
GUEST_UNTRANSLATED_ENTRY(0x293c1, object_path_string_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0x293d5, object_path_string_unwind_funclet);

// ---------------------------------------------------------------------------
// Export-table queries and the export detach.

GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x38f10, object_set_loader);

namespace guest {
namespace {
constexpr uint32_t kExportHash = 220;  // PackageLinker: 256 first-export indices, -1 when empty
constexpr uint32_t kNoClassPackage = 20, kEnginePackageName = 23, kCorePackageName = 24;
constexpr uint32_t kRenamedClassText = 0x2300fc, kRenamedClassTarget = 0x2300ec;
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kObjectName = 32, kObjectLoader = 16, kObjectLoaderIndex = 20;

// The references held in the tables are checked against them (packages also come from
// saved games): one outside names nothing, name 0, which no query asks for.
uint32_t ImportName(uint32_t linker, int32_t index) {
    const uint32_t record = TableRecord(linker + kImports, kImportBytes, index);
    return record != 0 ? Read32(record + 12) : 0;
}
uint32_t ExportClassPackage(uint32_t linker, uint32_t export_record) {
    const int32_t c = S32(Read32(export_record));
    if (c == 0) return kNoClassPackage;
    if (c > 0) return Read32(Read32(linker + kRoot) + kObjectName);
    const uint32_t import = TableRecord(linker + kImports, kImportBytes, ~c);
    return import != 0 ? ImportName(linker, S32(~Read32(import + 8))) : 0;
}
uint32_t ExportClassName(uint32_t linker, uint32_t export_record) {
    const int32_t c = S32(Read32(export_record));
    if (c == 0) return kNoClassName;
    if (c < 0) return ImportName(linker, ~c);
    // tree-check signed-arithmetic-overflow: c is 1 or more here, 0 and below having returned
    const uint32_t record = TableRecord(linker + kExports, kExportBytes, c - 1);
    return record != 0 ? Read32(record + 12) : 0;
}

// The hash chain of (class, class package, object name); -1 when nothing matches. The
// walk stops at an index outside the table and after as many steps as it has records.
int32_t FindInExportHash(uint32_t linker, uint32_t class_name, uint32_t class_package, uint32_t object_name,
                         int32_t package) {
    const uint32_t hashed_package = class_package == kCorePackageName ? kEnginePackageName : class_package;
    const uint32_t bucket = (hashed_package * 31 + object_name + class_name * 7) & 0xFF;
    const int32_t count = S32(Read32(linker + kExports + 4));
    int32_t i = S32(Read32(linker + kExportHash + 4 * bucket));
    for (int32_t step = 0; i != -1 && step < count; ++step) {
        const uint32_t record = TableRecord(linker + kExports, kExportBytes, i);
        if (record == 0) break;
        if (Read32(record + 12) == object_name && (package == -1 || S32(Read32(record + 8)) == package) &&
            ExportClassPackage(linker, record) == class_package && ExportClassName(linker, record) == class_name)
            return i;
        i = S32(Read32(record + 32));
    }
    return -1;
}
}  // namespace
}  // namespace guest

// this-call (out name, export index), ret 8: eax = the out pointer.
GUEST_FUNCTION(0x281c0, linker_export_class_package) {
    const uint32_t out = Stack(ctx, 4), record = Read32(ctx->ecx + kExports) + kExportBytes * Stack(ctx, 8);
    Write32(out, ExportClassPackage(ctx->ecx, record));
    ctx->eax = out;
    return Ret(ctx, 8);
}

// this-call (out name, export index), ret 8: eax = the out pointer.
GUEST_FUNCTION(0x28210, linker_export_class_name) {
    const uint32_t out = Stack(ctx, 4), record = Read32(ctx->ecx + kExports) + kExportBytes * Stack(ctx, 8);
    Write32(out, ExportClassName(ctx->ecx, record));
    ctx->eax = out;
    return Ret(ctx, 8);
}

// this-call (class name, class package, object name, package index or -1), ret 16:
// eax = the export index or -1. A miss under the renamed class's old name is searched
// once more under its new one.
GUEST_FUNCTION(0x28260, linker_find_export_index) {
    GuardedFrameEnter(ctx, 0x2300b0);
    const uint32_t args = ctx->esp + kHostGuardBytes + 16;
    const uint32_t package = Read32(args + 4), object_name = Read32(args + 8);
    const int32_t package_index = S32(Read32(args + 12));
    int32_t found = FindInExportHash(ctx->esi, Read32(args), package, object_name, package_index);
    if (found == -1) {
        CallCdecl(ctx, 0x28300, wcs_compare_nocase, NameText(Read32(args)), kRenamedClassText);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x28318, name_find_or_add, args, kRenamedClassTarget, 1u);
            found = FindInExportHash(ctx->esi, Read32(args), package, object_name, package_index);
        }
    }
    ctx->eax = static_cast<uint32_t>(found);
    return GuardedFrameLeave(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0x282e8, linker_find_export_index_282e8);
GUEST_UNTRANSLATED_ENTRY(0x283a0, linker_find_export_index_283a0);
GUEST_UNTRANSLATED_ENTRY(0x283a4, linker_find_export_index_283a4);

// this-call (export index), ret 4: the export's object leaves this linker. Every
// inconsistency is reported and the detach goes on.
GUEST_FUNCTION(0x28760, linker_detach_export) {
    GuardedFrameEnter(ctx, 0x23023c);
    ctx->ebx = Stack(ctx, kHostGuardBytes + 0x10);
    const uint32_t record = Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx;
    ctx->edi = Read32(record + 28);
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x287a0, guest_assert_fail, 0x230344u, kSourceFile, 852u);
        // Should the report return, object_set_loader would write the loader words of an
        // object at address 0.
        FailGuestState(ctx, 0x28760, "linker_detach_export: the export has no object to detach");
    }
    auto report = [&](uint32_t format, uint32_t return_address) {
        CallCdecl(ctx, return_address, output_device_logf, Read32(kErrorDevice), format,
                  NameText(ExportClassName(ctx->esi, record)),
                  NameText(Read32(Read32(ctx->esi + kRoot) + kObjectName)), NameText(Read32(record + 12)));
    };
    CallThiscall(ctx, 0x287c0, object_is_valid, ctx->edi);
    if (ctx->eax == 0) report(0x230300, 0x28840);
    if (Read32(ctx->edi + kObjectLoader) != ctx->esi) report(0x2302b8, 0x28880);
    if (Read32(ctx->edi + kObjectLoaderIndex) != ctx->ebx) report(0x230270, 0x288b0);
    CallThiscall(ctx, 0x288e0, object_set_loader, ctx->edi, 0u, 0xFFFFFFFFu);
    return GuardedFrameLeave(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x2884e, linker_detach_export_2884e);
GUEST_UNTRANSLATED_ENTRY(0x28892, linker_detach_export_28892);
GUEST_UNTRANSLATED_ENTRY(0x288b9, linker_detach_export_288b9);
GUEST_UNTRANSLATED_ENTRY(0x288f1, linker_detach_export_288f1);

// ---------------------------------------------------------------------------
// Objects of a package on demand: a table reference to its object, the creation of an
// export's object, the resolution of an import's, and the preload of an object's data.

GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x11ac0, class_get_metaclass);
GUEST_EXTERN(0x198d0, class_get_object112_base);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x3e960, object_construct);
GUEST_EXTERN(0x29f10, linker_index_to_object);

namespace guest {
namespace {
constexpr uint32_t kArchivePart = 164;   // a linker's archive part
constexpr uint32_t kSlotPreload = 4;     // archive: preload an object
constexpr uint32_t kSlotSerialize = 10;  // object: serialise through an archive
constexpr uint32_t kSlotPrecache = 16;   // file reader: precache bytes
constexpr uint32_t kFileReader = 1256;   // PackageLinker
constexpr uint32_t kLogDevice = 0x296190, kCreationDevice = 0x296198;
constexpr uint32_t kTextPackage = 0x29644c;  // the package text of the linker's localised keys
constexpr uint32_t kLoadedObjects = 0x385100;
constexpr uint32_t kObjectOuter = 24, kObjectFlags = 28, kObjectClass = 36, kSuperStructure = 40;
constexpr uint32_t kContentsPending = 0x200, kPreloading = 0x8000;
constexpr ClassRef kObject112Base{0x2f5a64, 0x18d60, 0x19740, 0x198d0};

// The wide text of a linker's file name: the empty text when it has none.
uint32_t FileNameText(uint32_t linker) {
    return Read32(linker + kFileName + 4) != 0 ? Read32(linker + kFileName) : kEmptyText;
}

// Appends one element of `bytes` to the DynArray by its growth rule; eax = its address.
void AppendElement(GuestContext* ctx, uint32_t array, uint32_t bytes, uint32_t return_address) {
    const uint32_t index = Read32(array + 4), count = index + 1;
    Write32(array + 4, count);
    if (S32(count) > S32(Read32(array + 8))) {
        Write32(array + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
        CallThiscall(ctx, return_address, dyn_array_realloc, array, bytes);
    }
    ctx->eax = Read32(array) + bytes * index;
}
}  // namespace
}  // namespace guest

// this-call (export index), ret 4: eax = the export's object, made on first demand, or 0
// when its flags lie outside the linker's context or its class is refused. Its guard's
// second line gives the export's name text and the archive part's position.
GUEST_FUNCTION(0x29be0, linker_create_export) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->ebx = Stack(ctx, 0x10);
    HostGuardLineEnter(ctx, 0x230630, 0x230620,
                       {kLineNameTextAt, Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx + 12},
                       {kLineArchivePositionOf, ctx->esi + kArchivePart});
    // The table does not move while objects are made, but the entry is read anew after
    // every call that may have made this very object.
    auto entry = [&] { return Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx; };
    uint32_t klass = 0;
    ctx->eax = Read32(entry() + 28);
    if (ctx->eax != 0) goto done;
    if ((Read32(entry() + 16) & Read32(ctx->esi + kContextFlags)) == 0) {
        ctx->eax = 0;
        goto done;
    }
    if ((Read32(entry() + 16) & 4) != 0 && Read32(entry() + 12) == 0)
        CallCdecl(ctx, 0x29c3d, guest_assert_fail, 0x2306b8u, kSourceFile, 758u);
    CallThiscall(ctx, 0x29c4a, linker_index_to_object, ctx->esi, Read32(entry()));
    if (ctx->eax == 0) Call(ctx, 0x29c55, class_get_metaclass);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) CallCdecl(ctx, 0x29c6b, guest_assert_fail, 0x2306acu, kSourceFile, 764u);
    ClassGetInline(ctx, kMetaclass, 0x29c7f, 0x29c8a);
    if (Read32(ctx->edi + kObjectClass) != ctx->eax)
        CallCdecl(ctx, 0x29ca3, guest_assert_fail, 0x23067cu, kSourceFile, 765u);
    if (Read32(ctx->edi + kObjectName) == 162) {
        ctx->eax = 0;
        goto done;
    }
    CallThiscall(ctx, 0x29cc2, VirtualTarget(ctx->esi + kArchivePart, kSlotPreload), ctx->esi + kArchivePart,
                 ctx->edi);
    if (Read32(entry() + 8) != 0) {
        CallThiscall(ctx, 0x29cd2, linker_index_to_object, ctx->esi, Read32(entry() + 8));
    } else {
        ctx->eax = Read32(ctx->esi + kRoot);
    }
    if (Read32(entry() + 28) != 0) {  // made while its class or outer was
        ctx->eax = Read32(entry() + 28);
        goto done;
    }
    klass = ctx->edi;
    CallCdecl(ctx, 0x29d0d, object_construct, klass, ctx->eax, Read32(entry() + 12),
              (Read32(entry() + 16) & kExportFlagsKept) | 0x1000200u, 0u, Read32(kErrorDevice));
    ctx->edi = ctx->eax;
    Write32(entry() + 28, ctx->edi);
    CallThiscall(ctx, 0x29d26, object_set_loader, ctx->edi, ctx->esi, ctx->ebx);
    CallThiscall(ctx, 0x29d36, dyn_array_add_item_4, kLoadedObjects, entry() + 28);
    CallThiscall(ctx, 0x29d41, object_full_name, ctx->edi, 0u);
    CallCdecl(ctx, 0x29d58, output_device_logf_event, Read32(kCreationDevice), 776u, 0x230664u, ctx->eax);
    Call(ctx, 0x29d60, class_get_object112_base);
    CallThiscall(ctx, 0x29d6a, class_is_a, ctx->edi, ctx->eax);
    if (ctx->eax != 0 && Read32(entry() + 4) != 0) {
        CallThiscall(ctx, 0x29d82, linker_index_to_object, ctx->esi, Read32(entry() + 4));
        Write32(ctx->edi + kSuperStructure, ctx->eax);
    }
    Call(ctx, 0x29d8d, class_get_metaclass);
    CallThiscall(ctx, 0x29d97, class_is_a, ctx->edi, ctx->eax);
    if (ctx->eax != 0) CallThiscall(ctx, 0x29da4, VirtualTarget(ctx->edi, 24), ctx->edi);
    ctx->eax = Read32(entry() + 28);
done:
    HostGuardLineLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (import index), ret 4: eax = the import's object, made through the linker
// that exports it, or 0 when it has no source export.
GUEST_FUNCTION(0x29e50, linker_create_import) {
    Push(ctx, ctx->esi);
    ctx->esi = Read32(ctx->ecx + kImports) + kImportBytes * Stack(ctx, 8);
    HostGuardEnter(ctx, 0x2306f8);
    if (Read32(ctx->esi + 16) == 0 && S32(Read32(ctx->esi + 24)) >= 0) {
        if (Read32(ctx->esi + 20) == 0) {
            CallCdecl(ctx, 0x29e9a, guest_assert_fail, 0x23059cu, kSourceFile, 817u);
            // The linker is read again below: should the report return without one, the
            // export would be made by a linker at address 0, through an export table and an
            // archive part read from there.
            if (Read32(ctx->esi + 20) == 0)
                FailGuestState(ctx, 0x29e50, "linker_create_import: the import has no source linker");
        }
        CallThiscall(ctx, 0x29eaa, linker_create_export, Read32(ctx->esi + 20), Read32(ctx->esi + 24));
        Write32(ctx->esi + 16, ctx->eax);
        Write32(kImportCounter, Read32(kImportCounter) + 1);
    }
    ctx->eax = Read32(ctx->esi + 16);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (table reference), ret 4: eax = its object; 0 for none. A reference outside
// the tables is reported on the error device. That report returns only while the device
// logs without handling (a saved game being checked); the reference then gives 0 rather
// than creating an entry past the end of its table, which would write past it.
GUEST_FUNCTION(0x29f10, linker_index_to_object) {
    GuardedFrameEnter(ctx, 0x23072c);
    ctx->edi = Stack(ctx, kHostGuardBytes + 0x10);
    const bool is_export = S32(ctx->edi) > 0;
    if (ctx->edi == 0) {
        ctx->eax = 0;
    } else {
        ctx->ebx = is_export ? ctx->edi - 1 : ~ctx->edi;
        const uint32_t count = Read32(ctx->esi + (is_export ? kExports : kImports) + 4);
        if (S32(ctx->ebx) < 0 || S32(ctx->ebx) >= S32(count)) {
            CallCdecl(ctx, is_export ? 0x29f6a : 0x29fca, localize_in_section_a, is_export ? 0x230754u : 0x230748u,
                      kTextPackage, 0u);
            CallCdecl(ctx, is_export ? 0x29f7e : 0x29fde, output_device_logf, Read32(kErrorDevice), ctx->eax,
                      ctx->ebx, count);
            ctx->eax = 0;
        } else if (is_export) {
            CallThiscall(ctx, 0x29f8d, linker_create_export, ctx->esi, ctx->ebx);
        } else {
            CallThiscall(ctx, 0x29fed, linker_create_import, ctx->esi, ctx->ebx);
        }
    }
    return GuardedFrameLeave(ctx, 4);
}

// this-call on the archive part (object), ret 4: the object's data are read from its
// package when it still carries flag 0x200, its super structure first; an object of
// another linker goes to that linker. The file position is put back afterwards.
GUEST_FUNCTION(0x283e0, linker_preload_object) {
    GuardedFrameEnter(ctx, 0x230108);
    ctx->edi = Stack(ctx, kHostGuardBytes + 0x10);
    const uint32_t linker = ctx->esi - kArchivePart;
    uint32_t reader = 0, loader = 0;
    CallThiscall(ctx, 0x28411, object_is_valid, linker);
    if (ctx->eax == 0) CallCdecl(ctx, 0x28428, guest_assert_fail, 0x230208u, kSourceFile, 682u);
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0x28440, guest_assert_fail, 0x229ca4u, kSourceFile, 683u);
        // Should the report return, the preload would go on with an object at address 0 and
        // write its flag word there.
        FailGuestState(ctx, 0x283e0, "linker_preload_object: no object to preload");
    }
    loader = Read32(ctx->edi + kObjectLoader);
    if (loader != linker) {
        if (loader != 0)
            CallThiscall(ctx, 0x2845e, VirtualTarget(loader + kArchivePart, kSlotPreload), loader + kArchivePart,
                         ctx->edi);
        goto leave;
    }
    if ((Read32(ctx->edi + kObjectFlags) & kContentsPending) != 0) {
        ClassGetInline(ctx, kObject112Base, 0x2848a, 0x28495);
        CallThiscall(ctx, 0x284a0, class_is_a, ctx->edi, ctx->eax);
        if (ctx->eax != 0 && Read32(ctx->edi + kSuperStructure) != 0)
            CallThiscall(ctx, 0x284bc, VirtualTarget(ctx->esi, kSlotPreload), ctx->esi,
                         Read32(ctx->edi + kSuperStructure));
        ctx->ebx = Read32(linker + kExports) + kExportBytes * Read32(ctx->edi + kObjectLoaderIndex);
        // The inner guard's line: the object's full name, the reader's position twice and
        // its total size, the export's serial offset and size.
        reader = Read32(linker + kFileReader);
        HostGuardWideLineEnter(ctx, 0x2301cc, 0x2301a0, {kLineFullNameOf, ctx->edi}, {kLineArchivePositionOf, reader},
                               {kLineArchivePositionOf, reader}, {kLineArchiveSizeOf, reader},
                               {kLineWordAt, ctx->ebx + 24}, {kLineWordAt, ctx->ebx + 20});
        if (Read32(ctx->ebx + 28) != ctx->edi) CallCdecl(ctx, 0x284f0, guest_assert_fail, 0x2301f0u, kSourceFile, 702u);
        reader = Read32(linker + kFileReader);
        CallThiscall(ctx, 0x28500, VirtualTarget(reader, kSlotPosition), reader);
        Push(ctx, ctx->eax);  // the position to go back to
        reader = Read32(linker + kFileReader);
        CallThiscall(ctx, 0x28516, VirtualTarget(reader, kSlotSeek), reader, Read32(ctx->ebx + 24));
        reader = Read32(linker + kFileReader);
        CallThiscall(ctx, 0x2852c, VirtualTarget(reader, kSlotPrecache), reader, Read32(ctx->ebx + 20));
        Write32(ctx->edi + kObjectFlags,
                (Read32(ctx->edi + kObjectFlags) & ~(kContentsPending | kPreloading)) | kPreloading);
        CallThiscall(ctx, 0x28545, VirtualTarget(ctx->edi, kSlotSerialize), ctx->edi, ctx->esi);
        Write32(ctx->edi + kObjectFlags, Read32(ctx->edi + kObjectFlags) & ~kPreloading);
        CallThiscall(ctx, 0x28558, VirtualTarget(ctx->esi, kSlotPosition), ctx->esi);
        if (ctx->eax - Read32(ctx->ebx + 24) != Read32(ctx->ebx + 20)) {
            CallThiscall(ctx, 0x28588, VirtualTarget(ctx->esi, kSlotPosition), ctx->esi);
            Push(ctx, ctx->eax - Read32(ctx->ebx + 24));  // the bytes read
            CallThiscall(ctx, 0x28595, object_full_name, ctx->edi, 0u);
            Push(ctx, ctx->eax);
            CallCdecl(ctx, 0x285a8, localize_in_section_a, 0x2301e4u, kTextPackage, 0u);
            const uint32_t full_name = Pop(ctx), bytes_read = Pop(ctx);
            CallCdecl(ctx, 0x285bb, output_device_logf, Read32(kErrorDevice), ctx->eax, full_name, bytes_read,
                      Read32(ctx->ebx + 20));
        }
        reader = Read32(linker + kFileReader);
        CallThiscall(ctx, 0x285d8, VirtualTarget(reader, kSlotSeek), reader, Pop(ctx));
        HostGuardWideLineLeave(ctx);
    }
    // The trace of objects read, as the file reader's state asks for it.
    reader = Read32(linker + kFileReader);
    if (reader == 0) goto leave;
    if (Read32(0x2c5144) == 0 && (Read32(0x477d70) != 0 || Read32(0x477d74) != 0)) goto leave;
    if ((Read8(reader + 11) & 0xF) != 0) {
        if (Read32(reader + 48) != 0) goto leave;
    } else if (Read32(reader + 48) == 0 || Read32(Read32(reader + 48) + 48) != 0) {
        goto leave;
    }
    CallThiscall(ctx, 0x28640, object_full_name, ctx->edi, 0u);
    CallCdecl(ctx, 0x28656, output_device_logf, Read32(kLogDevice), 0x230138u, FileNameText(linker), ctx->eax);
leave:
    return GuardedFrameLeave(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x2851e, linker_preload_object_2851e);
GUEST_UNTRANSLATED_ENTRY(0x2857a, linker_preload_object_2857a);
GUEST_UNTRANSLATED_ENTRY(0x285c3, linker_preload_object_285c3);

// ---------------------------------------------------------------------------
// The package linker's name and object-reference reads, its destructor and deleting
// entries.

namespace guest {
namespace {
constexpr uint32_t kPackageLinkerVtable = 0x230c90, kPackageArchiveVtable = 0x230c40, kArchiveBaseVtable = 0x2295c0;
constexpr uint32_t kPackageLinkerBytes = 1260;
constexpr uint32_t kLoadFlags = 212;
constexpr uint32_t kLenientLoad = 0x3850b8;
constexpr uint32_t kBadNameIsWarning = 0x1000;

// push ebx, esi, edi; esi = the archive part, edi = the variable's address; one local
// word below them receives the compact index read from the file reader. The guard's second
// line gives the linker's full name and the archive part's position.
void ReadReferenceEnter(GuestContext* ctx, uint32_t name_text, uint32_t read_return) {
    GuardedFrameEnter(ctx, name_text, kLinkerPositionFormat, ctx->ecx - kArchivePart);
    ctx->edi = Stack(ctx, kHostGuardBytes + 0x10);
    Push(ctx, 0);
    CallCdecl(ctx, read_return, archive_compact_index, Read32(ctx->esi - kArchivePart + kFileReader), ctx->esp);
    ctx->ebx = Pop(ctx);
}
void ReadReferenceLeave(GuestContext* ctx) {
    ctx->eax = ctx->esi;
    GuardedFrameLeave(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call on the archive part (pointer to a name index), ret 4: eax = the archive part.
// A name index outside the file's table is fatal, or a warning giving the empty name
// under the lenient-load switch or load flag 0x1000.
GUEST_FUNCTION(0x2c5f0, package_linker_serialize_name) {
    ReadReferenceEnter(ctx, 0x230cfc, 0x2c627);
    const uint32_t linker = ctx->esi - kArchivePart;
    const uint32_t count = Read32(linker + kNames + 4);
    if (S32(ctx->ebx) >= 0 && S32(ctx->ebx) < S32(count)) {
        Write32(ctx->edi, Read32(Read32(linker + kNames) + 4 * ctx->ebx));
    } else if (Read32(kLenientLoad) == 0 && (Read32(linker + kLoadFlags) & kBadNameIsWarning) == 0) {
        CallCdecl(ctx, 0x2c6a6, output_device_logf, Read32(kErrorDevice), 0x230d94u, ctx->ebx, count);
    } else {
        CallCdecl(ctx, 0x2c6e0, output_device_logf_event, Read32(kLogDevice), 760u, 0x230d28u, ctx->ebx, count);
        Write32(ctx->edi, 0);
    }
    return ReadReferenceLeave(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x2c6b8, package_linker_serialize_name_2c6b8);
GUEST_UNTRANSLATED_ENTRY(0x2c6c5, package_linker_serialize_name_2c6c5);

// this-call on the archive part (pointer to an object variable), ret 4: eax = the
// archive part; the variable receives the object of the table reference read.
GUEST_FUNCTION(0x2c750, package_linker_serialize_object) {
    ReadReferenceEnter(ctx, 0x230dc0, 0x2c787);
    CallThiscall(ctx, 0x2c796, linker_index_to_object, ctx->esi - kArchivePart, ctx->ebx);
    Write32(ctx->edi, ctx->eax);
    return ReadReferenceLeave(ctx);
}

// this-call: the vtables back to this class's, the object's destroy step, the lazy
// loaders' list, then the base.
GUEST_FUNCTION(0x2c870, package_linker_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kPackageLinkerVtable);
    Write32(ctx->esi + kArchivePart, kPackageArchiveVtable);
    CallThiscall(ctx, 0x2c88c, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x2c89a, dyn_array_free_4_b, ctx->esi + kLazyLoaders);
    Write32(ctx->esi + kArchivePart, kArchiveBaseVtable);
    CallThiscall(ctx, 0x2c8ad, linker_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = the linker; bit 0 frees the 1,260 bytes.
GUEST_FUNCTION(0x2c840, package_linker_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x2c848, package_linker_destruct, ctx->esi);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, 0x2c857, mem_free_guarded, ctx->esi, kPackageLinkerBytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x2c859, package_linker_delete_2c859);
GUEST_UNTRANSLATED_ENTRY(0x2c85d, package_linker_delete_2c85d);

// The same through the archive part.
GUEST_FUNCTION(0x2c5e0, package_linker_archive_delete) {
    ctx->ecx -= kArchivePart;
    return TailCall(ctx, package_linker_delete);
}

// ---------------------------------------------------------------------------
// Import verification, creation by name, the linker's destroy operation and the lazy
// loaders' list.

GUEST_EXTERN(0x29400, linker_resolve_import);
GUEST_EXTERN(0x2f800, throw_formatted_text);
GUEST_EXTERN(0x27fa0, cast_to_fixed_class);

namespace guest {
namespace {
constexpr uint32_t kImportsVerified = 216;
constexpr uint32_t kLoaderArray = 0x3850e8;
constexpr uint32_t kPackageFlags = 48;         // package object
constexpr uint32_t kHasUnboundImport = 0x8;    // package flag

// Removes every occurrence of `linker` from the loader array, whose count is read anew
// each time; a removal moves the next entry into the same index, which is tested again.
void LeaveLoaderArray(GuestContext* ctx, uint32_t linker, uint32_t return_base) {
    for (ctx->edi = 0; S32(ctx->edi) < S32(Read32(kLoaderArray + 4));) {
        if (Read32(Read32(kLoaderArray) + 4 * ctx->edi) != linker) {
            ++ctx->edi;
            YieldCheck(ctx);
            continue;
        }
        const int32_t count = S32(Read32(kLoaderArray + 4)), index = S32(ctx->edi);
        if (index < 0) CallCdecl(ctx, return_base, guest_assert_fail, kExprIndexNegative, kArrayFileText, 501u);
        if (index > count)
            CallCdecl(ctx, return_base + 0x1a, guest_assert_fail, kExprIndexAboveCount, kArrayFileText, 502u);
        // tree-check signed-arithmetic-overflow: the loop's test just above keeps index below count
        if (index + 1 > count)
            CallCdecl(ctx, return_base + 0x37, guest_assert_fail, kExprRangeAboveCount, kArrayFileText, 503u);
        CallThiscall(ctx, return_base + 0x47, dyn_array_remove, kLoaderArray, ctx->edi, 1u, 4u);
        YieldCheck(ctx);
    }
}

}  // namespace
}  // namespace guest

// this-call: every import is bound to its source, once per linker. An error while they
// are resolved takes the linker out of the loader array on its way out.
GUEST_FUNCTION(0x2b0b0, linker_verify_imports) {
    GuardedFrameEnter(ctx, 0x2308d0);
    if (Read32(ctx->esi + kImportsVerified) == 0) {
        HostGuardEnter(ctx, 0x2308a8);
        CallCdecl(ctx, 0x2b0eb, cast_to_fixed_class, Read32(ctx->esi + kRoot));
        if (ctx->eax != 0) Write32(ctx->eax + kPackageFlags, Read32(ctx->eax + kPackageFlags) & ~kHasUnboundImport);
        const uint32_t linker = ctx->esi;
        try {
            for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kSummary + 28)); ++ctx->ebx) {
                CallThiscall(ctx, 0x2b10e, linker_resolve_import, ctx->esi, ctx->ebx);
                YieldCheck(ctx);
            }
        } catch (const GuestResume&) {
            // Caught further out: the inner handler's removal runs on the stack of the
            // frame that resumes, and leaves its registers as they were.
            // tree-check registers-after-call: they are saved only to be put back after the removal
            const uint32_t eax = ctx->eax, ecx = ctx->ecx, edx = ctx->edx;
            Push(ctx, linker);
            CallThiscall(ctx, 0x2b13a, dyn_array_remove_item_4, kLoaderArray, ctx->esp);
            ctx->esp += 4;
            ctx->eax = eax;
            ctx->ecx = ecx;
            ctx->edx = edx;
            throw;
        }
        HostGuardLeave(ctx);
    }
    Write32(ctx->esi + kImportsVerified, 1);
    return GuardedFrameLeave(ctx, 0);
}

// this-call (class, object name, load flags, required), ret 16: eax = the object of the
// export of that class and name; -1 when it exists and flag 0x10 asks only whether it
// does; 0 when it is missing and not required (a missing required one is thrown).
GUEST_FUNCTION(0x2b1b0, linker_create_by_name) {
    GuardedFrameEnter(ctx, 0x2308f0);
    const uint32_t args = ctx->esp + kHostGuardBytes + 16;
    const uint32_t klass = Read32(args), name = Read32(args + 4);
    CallThiscall(ctx, 0x2b1f2, linker_find_export_index, ctx->esi, Read32(klass + kObjectName),
                 Read32(Read32(klass + kObjectOuter) + kObjectName), name, 0xFFFFFFFFu);
    if (ctx->eax != 0xFFFFFFFFu) {
        if ((Read32(args + 8) & 0x10) == 0) CallThiscall(ctx, 0x2b212, linker_create_export, ctx->esi, ctx->eax);
        else ctx->eax = 0xFFFFFFFFu;
    } else if (Read32(args + 12) == 0) {
        ctx->eax = 0;
    } else {
        CallCdecl(ctx, 0x2b24a, localize_in_section_a, 0x230918u, kTextPackage, 0u);
        CallCdecl(ctx, 0x2b26a, throw_formatted_text, ctx->eax, NameText(Read32(klass + kObjectName)), NameText(name));
        Unreachable(ctx, 0x2b26a);
    }
    return GuardedFrameLeave(ctx, 16);
}

// this-call: the linker's destroy operation. After the log line its objects are detached
// without their lazy data, it leaves the loader array, its file reader is deleted, and
// the root class's destroy step runs.
GUEST_FUNCTION(0x2b2c0, linker_destroy) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x230928, 0x22a69c, ctx->esi);
    LogLinkerEnd(ctx, 0x2b2f5, 0x2b2fb, 0x2b31a);
    CallThiscall(ctx, 0x2b326, linker_detach_all_lazy_loaders, ctx->esi, 0u);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kExports + 4)); ++ctx->ebx) {
        if (Read32(Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx + 28) != 0)
            CallThiscall(ctx, 0x2b34a, linker_detach_export, ctx->esi, ctx->ebx);
        YieldCheck(ctx);
    }
    LeaveLoaderArray(ctx, ctx->esi, 0x2b37c);
    ctx->ecx = Read32(ctx->esi + kFileReader);
    if (ctx->ecx != 0) CallThiscall(ctx, 0x2b40b, VirtualTarget(ctx->ecx, kSlotDestroy), ctx->ecx, 1u);
    Write32(ctx->esi + kFileReader, 0);
    CallThiscall(ctx, 0x2b41c, object_destroy_base, ctx->esi);
    return GuardedFrameLeave(ctx, 0);
}

// this-call on the archive part (lazy-load record), ret 4: the record joins the list
// with this archive and its position of the moment.
GUEST_FUNCTION(0x2b460, linker_attach_lazy_loader) {
    OneArgumentFrameEnter(ctx, 0x230954);
    AppendElement(ctx, ctx->esi - kArchivePart + kLazyLoaders, 4, 0x2b4b1);
    Write32(ctx->eax, ctx->edi);
    Write32(ctx->edi + 4, ctx->esi);
    CallThiscall(ctx, 0x2b4cb, VirtualTarget(ctx->esi, kSlotPosition), ctx->esi);
    Write32(ctx->edi + 8, ctx->eax);
    Write32(ctx->edi + 12, 0);
    return OneArgumentFrameLeave(ctx);
}

// this-call on the archive part (lazy-load record), ret 4: the record leaves the list
// (every occurrence) and is cleared; anything but exactly one occurrence is reported.
GUEST_FUNCTION(0x2b530, linker_detach_lazy_loader) {
    OneArgumentFrameEnter(ctx, 0x230990);
    const uint32_t linker = ctx->esi - kArchivePart;
    CallThiscall(ctx, 0x2b56a, dyn_array_remove_item_4, linker + kLazyLoaders, ctx->esp + kHostGuardBytes + 12);
    if (ctx->eax != 1)
        CallCdecl(ctx, 0x2b58c, output_device_logf, Read32(kErrorDevice), 0x2309d0u, ctx->eax, FileNameText(linker));
    Write32(ctx->edi + 4, 0);
    Write32(ctx->edi + 8, 0);
    Write32(ctx->edi + 12, 0);
    return OneArgumentFrameLeave(ctx);
}

// ---------------------------------------------------------------------------
// Loading a package: the package linker's constructor.

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x31900, localize_in_section_b);
GUEST_EXTERN(0x31930, localize_in_section_d);
GUEST_EXTERN(0x35ac0, name_entry_serialize);
GUEST_EXTERN(0x37b80, object_loader_at);

namespace guest {
namespace {
constexpr uint32_t kFileManager = 0x2961a4, kFeedbackDevice = 0x2c2efc;
constexpr uint32_t kPackageTag = 0x9E2A83C1;
constexpr uint32_t kLastAskedVersion = 59;
constexpr uint32_t kThrowInfoRefusal = 0x269490;  // a wide-text pointer thrown by the constructor
constexpr uint32_t kRefusedKey = 0x230c04;
constexpr uint32_t kNoVerifyImports = 0x80;
constexpr uint32_t kNameEntryBytes = 12 + 2 * 64;  // index, flags, next, 64 wide characters
// PackageSummary fields read here (from the linker).
constexpr uint32_t kTag = kSummary, kFileVersion = kSummary + 4, kPackageFlagsField = kSummary + 8;
constexpr uint32_t kNameCount = kSummary + 12, kNameOffset = kSummary + 16, kExportCount = kSummary + 20,
                   kExportOffset = kSummary + 24, kImportCount = kSummary + 28, kImportOffset = kSummary + 32;

// Empties the DynArray and gives it room for exactly `count` elements of `bytes`.
void ReserveExactly(GuestContext* ctx, uint32_t array, uint32_t count, uint32_t bytes, uint32_t return_address) {
    Write32(array + 4, 0);
    Write32(array + 8, count);
    CallThiscall(ctx, return_address, dyn_array_realloc, array, bytes);
}

// Throws the text of the refusal key as a text pointer from the frame's slot at `slot`.
[[noreturn]] void ThrowRefusal(GuestContext* ctx, uint32_t slot, uint32_t localize_return, uint32_t throw_return) {
    CallCdecl(ctx, localize_return, localize_in_section_a, kRefusedKey, kTextPackage, 0u);
    Write32(slot, ctx->eax);
    PushArgs(ctx, slot, kThrowInfoRefusal);
    Call(ctx, throw_return, guest_cxx_throw);
    Unreachable(ctx, throw_return);
}

// The export hash's bucket of an export: object name + 31 x class package (24 hashed as
// 23) + 7 x class name.
uint32_t ExportBucket(uint32_t linker, uint32_t record) {
    uint32_t package = ExportClassPackage(linker, record);
    if (package == kCorePackageName) package = kEnginePackageName;
    return (Read32(record + 12) + 31 * package + 7 * ExportClassName(linker, record)) & 0xFF;
}
}  // namespace
}  // namespace guest

// this-call (root package, file name text, load flags), ret 12: eax = this. Opens the
// file, refuses a second linker of the root, reads and checks the summary, reads the
// three tables, builds the export hash, joins the loader array and (unless load flag
// 0x80) binds the imports. It completes or throws; a throw after the file reader was
// made leaves it to the caller's clean-up of the linker.
//
// Frame: push ebx, esi, edi; a name-entry record and a throw slot below them.
// Which steps the six inner guards span is not recorded beyond the order of their catch
// code; they are taken in that order over the steps that read or register: the file
// reader with the duplicate check, the summary with its checks, the names, the imports,
// the exports, and the registration with the import binding.
GUEST_FUNCTION(0x2be40, package_linker_construct) {
    GuardedFrameEnter(ctx, 0x230b30);
    const uint32_t args = ctx->esp + kHostGuardBytes + 16;
    ctx->esp -= kNameEntryBytes + 4;
    const uint32_t entry = ctx->esp, throw_slot = ctx->esp + kNameEntryBytes;
    const uint32_t archive = ctx->esi + kArchivePart;
    CallThiscall(ctx, 0x2be7a, linker_base_construct, ctx->esi, Read32(args), Read32(args + 4));
    const uint32_t base_state[12] = {kArchiveBaseVtable, 83, 400, 25, 0, 0, 0, 0, 1, 1, 1, 0};
    for (uint32_t k = 0; k < 12; ++k) Write32(archive + 4 * k, base_state[k]);
    Write32(ctx->esi, kPackageLinkerVtable);
    Write32(archive, kPackageArchiveVtable);
    Write32(ctx->esi + kLoadFlags, Read32(args + 8));
    Write32(ctx->esi + kImportsVerified, 0);
    for (uint32_t k = 0; k < 12; k += 4) Write32(ctx->esi + kLazyLoaders + k, 0);

    // The file reader, and no second linker of the same root.
    HostGuardEnter(ctx, 0x230bf0);
    ctx->ecx = Read32(kFileManager);
    CallThiscall(ctx, 0x2bf0c, VirtualTarget(ctx->ecx, 0), ctx->ecx, Read32(args + 4), 0u, Read32(kErrorDevice));
    Write32(ctx->esi + kFileReader, ctx->eax);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x2bf2a, localize_in_section_a, 0x230c34u, kTextPackage, 0u);
        CallCdecl(ctx, 0x2bf33, throw_formatted_text, ctx->eax);
        Unreachable(ctx, 0x2bf33);
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(kLoaderArray + 4)); ++ctx->ebx) {
        CallCdecl(ctx, 0x2bf4f, object_loader_at, ctx->ebx);
        if (Read32(ctx->eax + kRoot) == Read32(ctx->esi + kRoot)) {
            CallCdecl(ctx, 0x2bf8a, localize_in_section_a, 0x230c24u, kTextPackage, 0u);
            CallCdecl(ctx, 0x2bf9b, throw_formatted_text, ctx->eax,
                      NameText(Read32(Read32(ctx->esi + kRoot) + kObjectName)));
            Unreachable(ctx, 0x2bf9b);
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);

    // The summary, read under the archive's loading state.
    HostGuardEnter(ctx, 0x230bc8);
    CallCdecl(ctx, 0x2bfc0, localize_in_section_b, 0x230c1cu, kTextPackage, 0u);
    ctx->ecx = Read32(kFeedbackDevice);
    CallCdecl(ctx, 0x2bfd9, VirtualTarget(ctx->ecx, 4), ctx->ecx, 0u, 0u, ctx->eax, FileNameText(ctx->esi));
    Write32(archive + kArchiveLoading, 1);
    Write32(archive + 28, 1);
    Write32(archive + 4, 83);
    Write32(archive + 12, 25);
    Write32(archive + 32, Read32(kModeWords[0]));
    Write32(archive + 36, 1);
    Write32(archive + 40, 1);
    CallCdecl(ctx, 0x2c01b, package_summary_serialize, archive, ctx->esi + kSummary);
    Write32(archive + 4, Lo16(Read32(ctx->esi + kFileVersion)));
    Write32(archive + 12, Read32(ctx->esi + kFileVersion) >> 16);
    CallCdecl(ctx, 0x2c03c, cast_to_fixed_class, Read32(ctx->esi + kRoot));
    if (ctx->eax != 0) Write32(ctx->eax + kPackageFlags, Read32(ctx->esi + kPackageFlagsField));
    if (Read32(ctx->esi + kTag) != kPackageTag) {
        CallCdecl(ctx, 0x2c068, localize_in_section_a, 0x230c0cu, kTextPackage, 0u);
        CallCdecl(ctx, 0x2c07e, output_device_logf, Read32(kFeedbackDevice), ctx->eax, FileNameText(ctx->esi));
        ThrowRefusal(ctx, throw_slot, 0x2c08c, 0x2c09f);
    }
    if (Lo16(Read32(ctx->esi + kFileVersion)) <= kLastAskedVersion) {
        CallCdecl(ctx, 0x2c0c0, localize_in_section_d, 0x230be4u, kTextPackage, 0u);
        ctx->ecx = Read32(kFeedbackDevice);
        CallCdecl(ctx, 0x2c0d6, VirtualTarget(ctx->ecx, 1), ctx->ecx, ctx->eax, FileNameText(ctx->esi));
        if (ctx->eax == 0) ThrowRefusal(ctx, throw_slot, 0x2c0e4, 0x2c0f7);
    }
    // A count that is negative, or whose table would not fit 31 bits, comes from a
    // damaged file (packages also come from saved games): it is refused like a bad tag.
    // (Taken unsigned, a negative count is past every bound.)
    if (Read32(ctx->esi + kImportCount) > 0x7FFFFFFFu / kImportBytes ||
        Read32(ctx->esi + kExportCount) > 0x7FFFFFFFu / kExportBytes || Read32(ctx->esi + kNameCount) > 0x7FFFFFFFu / 4)
        ThrowRefusal(ctx, throw_slot, 0x2c10c, 0x2c11f);
    HostGuardLeave(ctx);

    ReserveExactly(ctx, ctx->esi + kImports, Read32(ctx->esi + kImportCount), kImportBytes, 0x2c146);
    ReserveExactly(ctx, ctx->esi + kExports, Read32(ctx->esi + kExportCount), kExportBytes, 0x2c163);
    ReserveExactly(ctx, ctx->esi + kNames, Read32(ctx->esi + kNameCount), 4, 0x2c17e);

    // Names: a name is kept only when its flags share a bit with the context flags.
    HostGuardEnter(ctx, 0x230bb4);
    if (S32(Read32(ctx->esi + kNameCount)) > 0) {
        CallThiscall(ctx, 0x2c1a0, VirtualTarget(archive, kSlotSeek), archive, Read32(ctx->esi + kNameOffset));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kNameCount)); ++ctx->ebx) {
            for (uint32_t k = 0; k < kNameEntryBytes; k += 4) Write32(entry + k, 0);
            CallCdecl(ctx, 0x2c1d5, name_entry_serialize, archive, entry);
            Write32(throw_slot, 0);
            if ((Read32(entry + 4) & Read32(ctx->esi + kContextFlags)) != 0)
                CallThiscall(ctx, 0x2c1f4, name_find_or_add, throw_slot, entry + 12, 1u);
            AppendElement(ctx, ctx->esi + kNames, 4, 0x2c21c);
            Write32(ctx->eax, Read32(throw_slot));
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);

    // Imports, then exports.
    HostGuardEnter(ctx, 0x230b98);
    if (S32(Read32(ctx->esi + kImportCount)) > 0) {
        CallThiscall(ctx, 0x2c250, VirtualTarget(archive, kSlotSeek), archive, Read32(ctx->esi + kImportOffset));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kImportCount)); ++ctx->ebx) {
            AppendElement(ctx, ctx->esi + kImports, kImportBytes, 0x2c285);
            CallCdecl(ctx, 0x2c299, object_import_record_serialize, archive, ctx->eax);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);
    HostGuardEnter(ctx, 0x230b7c);
    if (S32(Read32(ctx->esi + kExportCount)) > 0) {
        CallThiscall(ctx, 0x2c2c8, VirtualTarget(archive, kSlotSeek), archive, Read32(ctx->esi + kExportOffset));
        for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kExportCount)); ++ctx->ebx) {
            AppendElement(ctx, ctx->esi + kExports, kExportBytes, 0x2c2ed);
            ctx->edi = ctx->eax;
            Write32(ctx->edi + 28, 0);
            Write32(ctx->edi + 32, 0xFFFFFFFFu);
            CallCdecl(ctx, 0x2c31b, object_export_record_serialize, archive, ctx->edi);
            YieldCheck(ctx);
        }
    }
    HostGuardLeave(ctx);

    // The export hash: each chain lists its exports from the highest index down.
    for (uint32_t b = 0; b < 256; ++b) Write32(ctx->esi + kExportHash + 4 * b, 0xFFFFFFFFu);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kExports + 4)); ++ctx->ebx) {
        const uint32_t record = Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx;
        const uint32_t head = ctx->esi + kExportHash + 4 * ExportBucket(ctx->esi, record);
        Write32(record + 32, Read32(head));
        Write32(head, ctx->ebx);
        YieldCheck(ctx);
    }

    // Registration and the imports.
    HostGuardEnter(ctx, 0x230b64);
    AppendElement(ctx, kLoaderArray, 4, 0x2c46a);
    Write32(ctx->eax, ctx->esi);
    if ((Read32(ctx->esi + kLoadFlags) & kNoVerifyImports) == 0)
        CallThiscall(ctx, 0x2c48c, linker_verify_imports, ctx->esi);
    HostGuardLeave(ctx);
    Write32(ctx->esi + kLoadMarker, 1);
    ctx->esp += kNameEntryBytes + 4;
    ctx->eax = ctx->esi;
    return GuardedFrameLeave(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x2bec4, package_linker_construct_2bec4);
GUEST_UNTRANSLATED_ENTRY(0x2c09f, package_linker_construct_2c09f);
GUEST_UNTRANSLATED_ENTRY(0x2c2f4, package_linker_construct_2c2f4);
GUEST_UNTRANSLATED_ENTRY(0x2c38c, package_linker_construct_2c38c);
GUEST_UNTRANSLATED_ENTRY(0x2c38f, package_linker_construct_2c38f);
GUEST_UNTRANSLATED_ENTRY(0x2c4bb, package_linker_construct_2c4bb);
GUEST_UNTRANSLATED_ENTRY(0x2c55b, package_linker_construct_2c55b);

// ---------------------------------------------------------------------------
// Import resolution: one import is bound to the export of the package linker that holds
// it, or to an object already in memory, trying a few fixed substitutions on the way.

GUEST_EXTERN(0x3fd00, package_find_or_create);
GUEST_EXTERN(0x43990, object_get_package_linker);
GUEST_EXTERN(0xe8990, dyn_array28_add);
GUEST_EXTERN(0x28000, object_find_fixed_class);
GUEST_EXTERN(0x28040, class_accessor_3b760);
GUEST_EXTERN(0x28e50, import_path_string);

namespace guest {
namespace {
constexpr uint32_t kPackageClassPackage = 20, kPackageClassName = 664;
constexpr uint32_t kFallback = 0x2c5188;
constexpr uint32_t kReplacementPackage = 0x2305c8;
constexpr uint32_t kSubstitutePackage = 0x230498, kSubstituteObject = 0x230484;
constexpr uint32_t kNotImportableKey = 0x230548, kNotFoundKey = 0x230474;
constexpr uint32_t kTextThrowInfos[2] = {kThrowInfoTextPointer, kThrowInfoRefusal};
constexpr uint32_t kImportableInMemory = 0x4004004;
constexpr uint32_t kMissingIsQuiet = 0x40;  // class flag
constexpr uint32_t kClassFlags = 1160;
constexpr uint32_t kLoadPackageFlags = 8;
constexpr uint32_t kResolveCatch = 0x294fb, kResolveRetry = 0x294d1;

// The routine's frame: the host guard, then a structured frame whose one row is the
// catch of the package linker's load. Below the row: the package being loaded, the
// substitute-allowed flag, the top-level package, the depth, the quiet flag, the linker,
// a name slot and the path text.
constexpr uint32_t kResolveArg = 28;  // [ebp+28]: the import index, past the host guard
constexpr uint32_t kLocPackage = 0x28, kLocSubstitute = 0x2C, kLocTop = 0x30, kLocDepth = 0x34, kLocQuiet = 0x38,
                   kLocLinker = 0x3C, kLocName = 0x40, kLocPath = 0x4C;
constexpr uint32_t kResolveLocals = 0x4C - 0x24;

uint32_t Local(GuestContext* ctx, uint32_t at) { return Read32(ctx->ebp - at); }
void SetLocal(GuestContext* ctx, uint32_t at, uint32_t value) { Write32(ctx->ebp - at, value); }
uint32_t ResolveIndex(GuestContext* ctx) { return Read32(ctx->ebp + kResolveArg); }
uint32_t ImportAt(GuestContext* ctx, uint32_t index) {
    return Read32(Local(ctx, kLocLinker) + kImports) + kImportBytes * index;
}
uint32_t ResolvedImport(GuestContext* ctx) { return ImportAt(ctx, ResolveIndex(ctx)); }

// The path text of the import into the frame's string; eax = its text.
void BuildPath(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, import_path_string, Local(ctx, kLocLinker), ctx->ebp - kLocPath,
                 ResolveIndex(ctx));
    const uint32_t path = ctx->ebp - kLocPath;
    ctx->eax = Read32(path + 4) != 0 ? Read32(path) : kEmptyText;
}
void DestroyPath(GuestContext* ctx, uint32_t return_address) {
    CallThiscall(ctx, return_address, wide_string_destroy, ctx->ebp - kLocPath);
}
uint32_t LinkerFileText(uint32_t linker) { return linker != 0 ? FileNameText(linker) : kEmptyText; }

// The importing package gains flag 0x8 when the linker's root is a package.
void MarkImportingPackage(GuestContext* ctx, uint32_t return_address) {
    CallCdecl(ctx, return_address, cast_to_fixed_class, Read32(Local(ctx, kLocLinker) + kRoot));
    if (ctx->eax != 0) Write32(ctx->eax + kPackageFlags, Read32(ctx->eax + kPackageFlags) | kHasUnboundImport);
}

// Log (class name, path, source file name) with `format` on the log device.
void LogUnbound(GuestContext* ctx, uint32_t format, uint32_t source_linker, uint32_t return_base) {
    BuildPath(ctx, return_base);
    CallCdecl(ctx, return_base + 0x20, output_device_logf, Read32(kLogDevice), format,
              NameText(Read32(ResolvedImport(ctx) + 4)), ctx->eax, LinkerFileText(source_linker));
    DestroyPath(ctx, return_base + 0x2b);
}

// Throws the localised error of `key` with (class name, path); the path text is
// destroyed when the error leaves.
[[noreturn]] void ThrowUnbound(GuestContext* ctx, uint32_t key, uint32_t return_base) {
    BuildPath(ctx, return_base);
    const uint32_t path_text = ctx->eax;
    HostUnwindActionEnter(ctx, 0x12000, ctx->ebp - kLocPath);
    Push(ctx, path_text);
    CallCdecl(ctx, return_base + 0x20, localize_in_section_a, key, kTextPackage, 0u);
    const uint32_t path = Pop(ctx);
    CallCdecl(ctx, return_base + 0x3c, throw_formatted_text, ctx->eax, NameText(Read32(ResolvedImport(ctx) + 4)),
              path);
    Unreachable(ctx, return_base + 0x3c);
}

// An import chain from import i up to its top-level import, inside the table and without
// a cycle: eax = the top-level record's index and edx = the steps, or 0 when broken.
bool WalkToTop(GuestContext* ctx, uint32_t i) {
    const uint32_t linker = Local(ctx, kLocLinker);
    const int32_t count = S32(Read32(linker + kImports + 4));
    uint32_t r = i;
    // Counted wider than the count: a count of 2^31 - 1 would make a 32-bit step overflow.
    for (int64_t steps = 0; steps <= count; ++steps) {
        const int32_t package = S32(Read32(ImportAt(ctx, r) + 8));
        if (package >= 0) {
            ctx->eax = r;
            ctx->edx = static_cast<uint32_t>(steps);
            return true;
        }
        const int32_t outer = ~package;
        if (outer >= count) return false;
        r = static_cast<uint32_t>(outer);
        YieldCheck(ctx);
    }
    return false;
}

enum class WalkEnd { kSearched, kLeftUnbound };

// The export search in the import's source linker: one chain of its export hash. The
// first match binds the import, or ends the resolution when it may not be imported. The
// walk stops at an index outside the source's table and after as many steps as it has
// records (a damaged chain would otherwise read past the table or loop for ever).
WalkEnd SearchSourceExports(GuestContext* ctx, uint32_t return_base) {
    const uint32_t linker = Local(ctx, kLocLinker);
    const uint32_t source = Read32(ResolvedImport(ctx) + 20);
    const uint32_t class_package = Read32(ResolvedImport(ctx)), class_name = Read32(ResolvedImport(ctx) + 4),
                   object_name = Read32(ResolvedImport(ctx) + 12);
    const int32_t package_index = S32(Read32(ResolvedImport(ctx) + 8));
    const uint32_t hashed = class_package == kCorePackageName ? kEnginePackageName : class_package;
    const uint32_t bucket = (class_name * 7 + object_name + hashed * 31) & 0xFF;
    const int32_t count = S32(Read32(source + kExports + 4));
    int32_t x = S32(Read32(source + kExportHash + 4 * bucket));
    for (int32_t steps = 0; x != -1 && x >= 0 && x < count && steps < count; ++steps) {
        const uint32_t e = Read32(source + kExports) + kExportBytes * static_cast<uint32_t>(x);
        bool match = Read32(e + 12) == object_name;
        if (match) {
            CallThiscall(ctx, return_base, linker_export_class_name, source, ctx->ebp - kLocName, x);
            match = Read32(ctx->ebp - kLocName) == class_name;
        }
        if (match) {
            CallThiscall(ctx, return_base + 0x1d, linker_export_class_package, source, ctx->ebp - kLocName, x);
            const uint32_t found = Read32(ctx->ebp - kLocName);
            match = found == class_package || (class_package == kEnginePackageName && found == kCorePackageName);
        }
        if (match && package_index < 0) {
            const uint32_t outer = ImportAt(ctx, ~static_cast<uint32_t>(package_index));
            if (Read32(outer + 20) != 0) {
                const uint32_t outer_index = Read32(outer + 24), e_package = Read32(e + 8);
                match = outer_index != 0xFFFFFFFFu ? (e_package == outer_index + 1 || e_package == 0) : e_package == 0;
            }
        }
        if (match) {
            if ((Read32(e + 16) & 4) != 0) {
                Write32(ResolvedImport(ctx) + 24, static_cast<uint32_t>(x));
                return WalkEnd::kSearched;
            }
            if ((Read32(linker + kLoadFlags) & kBadNameIsWarning) == 0)
                ThrowUnbound(ctx, kNotImportableKey, return_base + 0x40);
            MarkImportingPackage(ctx, return_base + 0x90);
            LogUnbound(ctx, 0x23055c, Read32(ResolvedImport(ctx) + 20), return_base + 0xa0);
            return WalkEnd::kLeftUnbound;
        }
        x = S32(Read32(e + 32));
        YieldCheck(ctx);
    }
    return WalkEnd::kSearched;
}

void ResolveLeave(GuestContext* ctx);

// An import whose outer chain leaves the table or loops is not found: logged, then a
// warning under the lenient-load switch or load flag 0x1000, else the not-found error.
void FailBrokenChain(GuestContext* ctx) {
    BuildPath(ctx, 0x29a10);
    CallCdecl(ctx, 0x29a30, output_device_logf, Read32(kLogDevice), 0x2304ecu,
              NameText(Read32(ResolvedImport(ctx) + 4)), ctx->eax, kEmptyText);
    DestroyPath(ctx, 0x29a3b);
    if (Read32(kLenientLoad) == 0 && (Read32(Local(ctx, kLocLinker) + kLoadFlags) & kBadNameIsWarning) == 0)
        ThrowUnbound(ctx, kNotFoundKey, 0x29b40);
    MarkImportingPackage(ctx, 0x29a58);
    ResolveLeave(ctx);
}

// The package import's linker load, the try block's body (the retry resumes here).
void LoadPackageLinker(GuestContext* ctx) {
    SetTryState(ctx, 0);
    CallCdecl(ctx, 0x294e6, object_get_package_linker, Local(ctx, kLocPackage), 0u, kLoadPackageFlags, 0u, 0u);
    Write32(ResolvedImport(ctx) + 20, ctx->eax);
    SetTryState(ctx, -1);
}

void ResolveLeave(GuestContext* ctx) {
    SehFrameLeave(ctx);
    HostGuardLeave(ctx);
    Ret(ctx, 4);
}

void ResolveImportBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto retry;
    HostGuardEnter(ctx, 0x230440);
    SehFrameEnterWithRow(ctx, kResolveCatch, kResolveRetry, kResolveLocals);
    SetLocal(ctx, kLocLinker, ctx->ecx);
    SetLocal(ctx, kLocSubstitute, 1);
    for (uint32_t k = 0; k < 12; k += 4) Write32(ctx->ebp - kLocPath + k, 0);
    // A damaged caller's index: nothing to bind.
    if (S32(ResolveIndex(ctx)) < 0 || S32(ResolveIndex(ctx)) >= S32(Read32(Local(ctx, kLocLinker) + kImports + 4)))
        return ResolveLeave(ctx);

start:
    if (S32(Read32(ResolvedImport(ctx) + 24)) != -1) return ResolveLeave(ctx);
    if (Read32(ResolvedImport(ctx)) == 0 || Read32(ResolvedImport(ctx) + 4) == 0 ||
        Read32(ResolvedImport(ctx) + 12) == 0)
        return ResolveLeave(ctx);
    SetLocal(ctx, kLocDepth, 0);
    SetLocal(ctx, kLocTop, 0);
    if (Read32(ResolvedImport(ctx) + 8) == 0) {
        if (Read32(ResolvedImport(ctx) + 4) != kPackageClassName)
            CallCdecl(ctx, 0x29489, guest_assert_fail, 0x230600u, kSourceFile, 458u);
        if (Read32(ResolvedImport(ctx)) != kPackageClassPackage)
            CallCdecl(ctx, 0x294a6, guest_assert_fail, 0x2305e0u, kSourceFile, 459u);
        CallCdecl(ctx, 0x294c0, package_find_or_create, 0u, NameText(Read32(ResolvedImport(ctx) + 12)));
        SetLocal(ctx, kLocPackage, ctx->eax);
        goto retry;
    }
    if (S32(Read32(ResolvedImport(ctx) + 8)) >= 0)
        CallCdecl(ctx, 0x2955e, guest_assert_fail, 0x2305b0u, kSourceFile, 478u);
    // The chain is checked before the outer is resolved: one that leaves the table or
    // loops fails the import as not found.
    if (S32(Read32(ResolvedImport(ctx) + 8)) >= 0 || !WalkToTop(ctx, ResolveIndex(ctx))) return FailBrokenChain(ctx);
    CallThiscall(ctx, 0x29572, linker_resolve_import, Local(ctx, kLocLinker),
                 ~Read32(ResolvedImport(ctx) + 8));
    Write32(ResolvedImport(ctx) + 20,
            Read32(ImportAt(ctx, ~Read32(ResolvedImport(ctx) + 8)) + 20));
    if (Read32(ResolvedImport(ctx) + 20) == 0)
        CallCdecl(ctx, 0x295a3, guest_assert_fail, 0x23059cu, kSourceFile, 481u);
    if (!WalkToTop(ctx, ResolveIndex(ctx))) return FailBrokenChain(ctx);
    // tree-check registers-after-call: the walk that returned true left the chain's depth in edx
    SetLocal(ctx, kLocDepth, ctx->edx);
    CallCdecl(ctx, 0x2960d, package_find_or_create, 0u, NameText(Read32(ImportAt(ctx, ctx->eax) + 12)));
    SetLocal(ctx, kLocTop, ctx->eax);
    goto found_source;

retry:
    LoadPackageLinker(ctx);
found_source:
    SetLocal(ctx, kLocQuiet, 0);
search:
    if (SearchSourceExports(ctx, 0x29680) == WalkEnd::kLeftUnbound) return ResolveLeave(ctx);
    CallCdecl(ctx, 0x297c4, wcs_compare_nocase, NameText(Read32(ResolvedImport(ctx) + 4)), kRenamedClassText);
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0x297d9, name_find_or_add, ResolvedImport(ctx) + 4, kRenamedClassTarget, 1u);
        if (SearchSourceExports(ctx, 0x29680) == WalkEnd::kLeftUnbound) return ResolveLeave(ctx);
    }
    if (S32(Read32(ResolvedImport(ctx) + 24)) != -1) return ResolveLeave(ctx);
    if (Local(ctx, kLocTop) == 0) return ResolveLeave(ctx);

    // An object of that class and name already in memory.
    CallCdecl(ctx, 0x29856, object_find_fixed_class, 0u, NameText(Read32(ResolvedImport(ctx))), 0u);
    if (ctx->eax != 0) {
        CallCdecl(ctx, 0x29872, class_accessor_3b760, ctx->eax, NameText(Read32(ResolvedImport(ctx) + 4)), 0u);
        if (ctx->eax != 0) {
            Push(ctx, ctx->eax);  // the class
            CallCdecl(ctx, 0x29893, object_find, ctx->eax, Local(ctx, kLocTop),
                      NameText(Read32(ResolvedImport(ctx) + 12)), 0u);
            const uint32_t klass = Pop(ctx);
            if (ctx->eax != 0 && (Read32(ctx->eax + kObjectFlags) & kImportableInMemory) == kImportableInMemory) {
                Write32(ResolvedImport(ctx) + 16, ctx->eax);
                Write32(kImportCounter, Read32(kImportCounter) + 1);
            } else if ((Read32(klass + kClassFlags) & kMissingIsQuiet) != 0) {
                if (Read32(kFallback) != 0) {
                    BuildPath(ctx, 0x298c0);
                    CallCdecl(ctx, 0x298e0, output_device_logf, Read32(kLogDevice), 0x23052cu,
                              NameText(Read32(klass + kObjectName)), ctx->eax);
                    DestroyPath(ctx, 0x298eb);
                }
                SetLocal(ctx, kLocQuiet, 1);
            }
        }
    }
    if (Read32(ResolvedImport(ctx) + 16) != 0) return ResolveLeave(ctx);

    // Directly inside the top-level package 23, the object is sought in package 24.
    if (Read32(Local(ctx, kLocTop) + kObjectName) == kEnginePackageName && Local(ctx, kLocDepth) == 1) {
        const uint32_t n = Read32(Local(ctx, kLocLinker) + kImports + 4);
        Write32(ResolvedImport(ctx) + 8, ~n);
        CallCdecl(ctx, 0x2992a, dyn_array28_add, kImportBytes, Local(ctx, kLocLinker) + kImports);
        const uint32_t added[7] = {kPackageClassPackage, kPackageClassName, 0, kCorePackageName, 0, 0, 0xFFFFFFFFu};
        for (uint32_t k = 0; k < 7; ++k) Write32(ctx->eax + 4 * k, added[k]);
        CallThiscall(ctx, 0x2996a, linker_resolve_import, Local(ctx, kLocLinker), n);
        YieldCheck(ctx);
        goto start;
    }
    if (Local(ctx, kLocQuiet) != 0) return ResolveLeave(ctx);
    LogUnbound(ctx, 0x2304ec, Read32(ResolvedImport(ctx) + 20), 0x299f0);
    if (Read32(kLenientLoad) != 0 || (Read32(Local(ctx, kLocLinker) + kLoadFlags) & kBadNameIsWarning) != 0) {
        MarkImportingPackage(ctx, 0x29a58);
        LogUnbound(ctx, 0x23055c, Read32(ResolvedImport(ctx) + 20), 0x29a60);
        return ResolveLeave(ctx);
    }
    if (Read32(kFallback) != 0 && Local(ctx, kLocSubstitute) == 1) {
        SetLocal(ctx, kLocSubstitute, 0);
        CallCdecl(ctx, 0x29ab0, output_device_logf, Read32(kLogDevice), 0x2304a8u,
                  NameText(Read32(ResolvedImport(ctx) + 12)));
        CallCdecl(ctx, 0x29ac4, package_find_or_create, 0u, kSubstitutePackage);
        CallCdecl(ctx, 0x29ad8, object_get_package_linker, ctx->eax, 0u, kLoadPackageFlags, 0u, 0u);
        Write32(ResolvedImport(ctx) + 20, ctx->eax);
        CallThiscall(ctx, 0x29aee, name_find_or_add, ResolvedImport(ctx) + 12, kSubstituteObject, 1u);
        YieldCheck(ctx);
        goto search;
    }
    ThrowUnbound(ctx, kNotFoundKey, 0x29b40);
}
}  // namespace
}  // namespace guest

// this-call (import index), ret 4; no result: the import record (and any it appends)
// receive the binding.
GUEST_TRY_FUNCTION(0x29400, linker_resolve_import) { ResolveImportBody(ctx, 0); }
// The catch of the package linker's load (the structured row's filter, with the frame's
// ebp): a thrown text while loading package 23 turns the load to the replacement
// package and resumes the retry; anything else goes on outwards unchanged.
GUEST_ENTRY(0x294fb, linker_resolve_import_294fb) {
    const uint32_t record = Read32(Read32(ctx->ebp - 0x14));
    const uint32_t info = Read32(record + 28);
    const bool text = Read32(record) == 0xE06D7363 && (info == kTextThrowInfos[0] || info == kTextThrowInfos[1]);
    ctx->eax = 0;
    if (text && Read32(Local(ctx, kLocPackage) + kObjectName) == kEnginePackageName) {
        CallCdecl(ctx, 0x2950f, package_find_or_create, 0u, kReplacementPackage);
        SetLocal(ctx, kLocPackage, ctx->eax);
        ctx->eax = kResolveRetry;
    }
    return Ret(ctx);
}
// The retry: the load of the package import once more, inside the same try block.
GUEST_ENTRY(0x294d1, linker_resolve_import_294d1) { ResolveImportBody(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x2946b, linker_resolve_import_2946b);
GUEST_UNTRANSLATED_ENTRY(0x2952e, linker_resolve_import_2952e);
GUEST_UNTRANSLATED_ENTRY(0x29547, linker_resolve_import_29547);
GUEST_UNTRANSLATED_ENTRY(0x29629, linker_resolve_import_29629);
GUEST_UNTRANSLATED_ENTRY(0x297b5, linker_resolve_import_297b5);
GUEST_UNTRANSLATED_ENTRY(0x29837, linker_resolve_import_29837);
GUEST_UNTRANSLATED_ENTRY(0x299ef, linker_resolve_import_299ef);
