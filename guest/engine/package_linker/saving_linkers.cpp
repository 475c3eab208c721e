// The package linker's source file, continued: the writing linkers. The saving linker
// writes a package with names and objects as compact indices from its position maps;
// the position saver writes objects whose names and objects are raw 4-byte positions in
// tables that grow as they are met, and writes those tables as texts.
//
// The constructors, the saver's destructor and the table writers register the frame
// handler stubs of the image; their states say which parts or texts an error unwinds.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x27fa0, cast_to_fixed_class);
GUEST_EXTERN(0x2af40, linker_base_construct);
GUEST_EXTERN(0x2bb20, linker_base_destruct);
GUEST_EXTERN(0x2bbc0, object_construct_230850);
GUEST_EXTERN(0x2f800, throw_formatted_text);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37fc0, archive_compact_index);
// This unit's own, called before their definitions.
GUEST_EXTERN(0x2cb50, saving_linker_destruct);
GUEST_EXTERN(0x2bdd0, position_saver_destruct);

namespace guest {
namespace {
constexpr uint32_t kArchivePart = 164;
constexpr uint32_t kArchiveBaseVtable = 0x2295c0;
constexpr uint32_t kFileManager = 0x2961a4, kOutputDevice = 0x29619c, kLogDevice = 0x296190;
constexpr uint32_t kModeWord = 0x2c512c;
constexpr uint32_t kObjectTableCount = 0x385120, kNameArray = 0x381030, kNameCount = 0x381034;
constexpr uint32_t kPackageTag = 0x9E2A83C1, kFileVersion = 0x190053;

// LinkerBase and the writing linkers.
constexpr uint32_t kSummary = 44, kNames = 108, kImports = 120, kExports = 132, kLoadMarker = 144,
                   kFileName = 148, kFileWriter = 212, kObjectPositions = 216, kNamePositions = 228;
constexpr uint32_t kSummaryExportCount = 64;
constexpr uint32_t kPackageFlags = 48;  // of the root package
constexpr uint32_t kImportBytes = 28, kExportBytes = 36;
constexpr uint32_t kImportObject = 16, kExportObject = 28, kExportOffset = 24, kExportSize = 20;
constexpr uint32_t kObjectIndex = 4, kOuter = 24, kFlags = 28, kObjectName = 32, kClass = 36;
constexpr uint32_t kArchiveError = 44;
constexpr uint32_t kSlotData = 1, kSlotNamePosition = 8, kSlotImportPosition = 9, kSlotPosition = 10;

constexpr uint32_t kSavingVtable = 0x230e40, kSavingArchiveVtable = 0x230df0;
constexpr uint32_t kSaverVtable = 0x230ad8, kSaverArchiveVtable = 0x230a88;
constexpr uint32_t kSavingBytes = 240, kSaverBytes = 216;

// The archive part as the writing linkers build it: the base vtable, versions 83, 400
// and 25, four zeros, three ones, no error.
void ArchivePartBuilt(uint32_t linker) {
    const uint32_t a = linker + kArchivePart;
    Write32(a, kArchiveBaseVtable);
    Write32(a + 4, 83);
    Write32(a + 8, 400);
    Write32(a + 12, 25);
    for (uint32_t at = 16; at <= 28; at += 4) Write32(a + at, 0);
    for (uint32_t at = 32; at <= 40; at += 4) Write32(a + at, 1);
    Write32(a + kArchiveError, 0);
}
// The archive part set for saving once the linker stands.
void ArchivePartSaving(uint32_t linker) {
    Write32(linker + 184, 1);
    Write32(linker + 192, 1);
    Write32(linker + 196, Read32(kModeWord));
    Write32(linker + 200, 1);
    Write32(linker + 204, 1);
}
// this-call (flags), ret 4: eax = this, destroyed and, for bit 0, freed with its size.
// The free's return lies 0x11 after the destructor's.
void DeletingDestructor(GuestContext* ctx, GuestFunction destruct, uint32_t destruct_return, uint32_t bytes) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, destruct_return, destruct, ctx->esi);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, destruct_return + 0x11, mem_free_guarded, ctx->esi, bytes);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
// Tag, version 83 / licensee 25, and the root package's flags (0 for a root that is no package).
void SummaryHead(GuestContext* ctx, uint32_t cast_return, uint32_t root) {
    Write32(ctx->esi + kSummary, kPackageTag);
    Write32(ctx->esi + kSummary + 4, kFileVersion);
    CallCdecl(ctx, cast_return, cast_to_fixed_class, root);
    Write32(ctx->esi + kSummary + 8, ctx->eax != 0 ? Read32(ctx->eax + kPackageFlags) : 0);
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// The saving linker.

// this-call (root, file-name text), ret 8: eax = this. The frame's state names the last
// part built (base 0, archive part 1, object positions 2, name positions 3), so that the
// throw for a missing writer unwinds all of them.
GUEST_FUNCTION(0x2c8f0, saving_linker_construct) {
    GuardFrameEnterNoFp(ctx, 0x19a682);
    ctx->esi = ctx->ecx;
    const uint32_t root = Stack(ctx, 0x1C), file_name = Stack(ctx, 0x20);
    CallThiscall(ctx, 0x2c91a, linker_base_construct, ctx->esi, root, file_name);
    SetStack(ctx, 0x14, 0);
    ArchivePartBuilt(ctx->esi);
    Write32(ctx->esi, kSavingVtable);
    Write32(ctx->esi + kArchivePart, kSavingArchiveVtable);
    SetStack(ctx, 0x14, 1);
    Write32(ctx->esi + kFileWriter, 0);
    for (uint32_t at = kObjectPositions; at < kObjectPositions + 12; at += 4) Write32(ctx->esi + at, 0);
    SetStack(ctx, 0x14, 2);
    for (uint32_t at = kNamePositions; at < kNamePositions + 12; at += 4) Write32(ctx->esi + at, 0);
    SetStack(ctx, 0x14, 3);
    ctx->ecx = Read32(kFileManager);
    CallThiscall(ctx, 0x2c9b6, VirtualTarget(ctx->ecx, 1), ctx->ecx, file_name, 0u, Read32(kOutputDevice));
    Write32(ctx->esi + kFileWriter, ctx->eax);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x2c9cf, localize_in_section_a, 0x230c34u, 0x29644cu, 0u);
        CallCdecl(ctx, 0x2c9d8, throw_formatted_text, ctx->eax);
        Unreachable(ctx, 0x2c9d8);
    }
    SummaryHead(ctx, 0x2c9f8, root);
    ArchivePartSaving(ctx->esi);
    CallThiscall(ctx, 0x2ca4c, dyn_array_add_zeroed, ctx->esi + kObjectPositions, 4u, Read32(kObjectTableCount), 0u);
    CallThiscall(ctx, 0x2ca62, dyn_array_add_zeroed, ctx->esi + kNamePositions, 4u, Read32(kNameCount), 0u);
    Write32(ctx->esi + kLoadMarker, 1);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 8);
}

// this-call: the parts in reverse; the file writer is the destroy step's to delete.
GUEST_FUNCTION(0x2cb50, saving_linker_destruct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kSavingVtable);
    Write32(ctx->esi + kArchivePart, kSavingArchiveVtable);
    CallThiscall(ctx, 0x2cb66, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0x2cb71, dyn_array_destroy_elem4_b, ctx->esi + kNamePositions);
    CallThiscall(ctx, 0x2cb7c, dyn_array_destroy_elem4_b, ctx->esi + kObjectPositions);
    Write32(ctx->esi + kArchivePart, kArchiveBaseVtable);
    ctx->ecx = ctx->esi;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, linker_base_destruct);
}

// this-call (flags), ret 4: eax = this; bit 0 frees the 240 bytes.
GUEST_FUNCTION(0x2cb20, saving_linker_delete) {
    DeletingDestructor(ctx, saving_linker_destruct, 0x2cb29, kSavingBytes);
}
// The same through the archive part.
GUEST_FUNCTION(0x2caa0, saving_linker_archive_delete) {
    ctx->ecx -= kArchivePart;
    return TailCall(ctx, saving_linker_delete);
}

namespace guest {
namespace {
// The compact index of `value` through the archive part in ecx; eax = the archive part.
void WriteCompact(GuestContext* ctx, uint32_t return_address, uint32_t value) {
    Push(ctx, ctx->ecx);
    Push(ctx, value);
    CallCdecl(ctx, return_address, archive_compact_index, Stack(ctx, 4), ctx->esp);
    ctx->esp += 4;
    ctx->eax = Pop(ctx);
}
}  // namespace
}  // namespace guest

// this-call on the archive part (pointer to a name index), ret 4: the name's position
// as a compact index. The table covers the names that existed when the linker was built.
GUEST_FUNCTION(0x2cab0, saving_linker_serialize_name) {
    const uint32_t positions = Read32(ctx->ecx + kNamePositions - kArchivePart);
    WriteCompact(ctx, 0x2cacd, Read32(positions + 4 * Read32(Arg(ctx, 0))));
    return Ret(ctx, 4);
}

// this-call on the archive part (pointer to an object variable), ret 4: 0 for no object.
GUEST_FUNCTION(0x2cae0, saving_linker_serialize_object) {
    const uint32_t object = Read32(Arg(ctx, 0));
    const uint32_t positions = Read32(ctx->ecx + kObjectPositions - kArchivePart);
    WriteCompact(ctx, 0x2cb0d, object == 0 ? 0 : Read32(positions + 4 * Read32(object + kObjectIndex)));
    return Ret(ctx, 4);
}

// The archive part's position look-ups (this-call, one argument, ret 4).
GUEST_FUNCTION(0x28960, saving_linker_name_position) {
    ctx->eax = Read32(Read32(ctx->ecx + kNamePositions - kArchivePart) + 4 * Read32(Arg(ctx, 0)));
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0x28970, saving_linker_object_position) {
    const uint32_t object = Arg(ctx, 0);
    ctx->eax = object == 0 ? 0
                           : Read32(Read32(ctx->ecx + kObjectPositions - kArchivePart) + 4 * Read32(object + kObjectIndex));
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// The position saver.

// this-call (root, file-name text, no-file flag), ret 12: eax = this. Without a usable
// file name no writer is asked for; a writer that cannot be made is logged and the saver
// stands without one. State: base 0, archive part 1.
GUEST_FUNCTION(0x2cbe0, position_saver_construct) {
    GuardFrameEnterNoFp(ctx, 0x19a706);
    ctx->esi = ctx->ecx;
    const uint32_t root = Stack(ctx, 0x1C), file_name = Stack(ctx, 0x20), no_file = Stack(ctx, 0x24);
    CallThiscall(ctx, 0x2cc0a, linker_base_construct, ctx->esi, root, file_name);
    SetStack(ctx, 0x14, 0);
    ArchivePartBuilt(ctx->esi);
    Write32(ctx->esi, kSaverVtable);
    Write32(ctx->esi + kArchivePart, kSaverArchiveVtable);
    Write32(ctx->esi + kFileWriter, 0);
    SetStack(ctx, 0x14, 1);
    if (no_file == 0) {
        if (file_name != 0 && Read32(ctx->esi + kFileName + 4) != 0) {
            ctx->ecx = Read32(kFileManager);
            CallThiscall(ctx, 0x2cca4, VirtualTarget(ctx->ecx, 1), ctx->ecx, Read32(ctx->esi + kFileName), 0x40u,
                         Read32(kOutputDevice));
            Write32(ctx->esi + kFileWriter, ctx->eax);
            if (ctx->eax == 0) CallCdecl(ctx, 0x2ccbd, output_device_logf, Read32(kLogDevice), 0x230e98u, file_name);
        }
    } else {
        ctx->ecx = Read32(kFileManager);
        CallThiscall(ctx, 0x2cc7a, VirtualTarget(ctx->ecx, 1), ctx->ecx, 0u, 0x80u, Read32(kOutputDevice));
        Write32(ctx->esi + kFileWriter, ctx->eax);
    }
    SummaryHead(ctx, 0x2ccd6, root);
    for (uint32_t at = 12; at <= 32; at += 4) Write32(ctx->esi + kSummary + at, 0);
    ArchivePartSaving(ctx->esi);
    Write32(ctx->esi + kLoadMarker, 1);
    ctx->eax = ctx->esi;
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx, 12);
}

// cdecl (memory): the class record's construction in place; nothing for 0.
GUEST_FUNCTION(0x2ce60, position_saver_construct_default) {
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax == 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    CallThiscall(ctx, 0x2ce6b, object_construct_230850, ctx->esi);
    ArchivePartBuilt(ctx->esi);
    Write32(ctx->esi, kSaverVtable);
    Write32(ctx->esi + kArchivePart, kSaverArchiveVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call: the saver's destroy step, then the base; the file writer is the destroy
// step's to delete.
GUEST_FUNCTION(0x2bdd0, position_saver_destruct) {
    GuardFrameEnterNoFp(ctx, 0x19a5a1);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kSaverVtable);
    Write32(ctx->esi + kArchivePart, kSaverArchiveVtable);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x2bdf9, object_conditional_destroy, ctx->esi);
    Write32(ctx->esi + kArchivePart, kArchiveBaseVtable);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x2be0f, linker_base_destruct, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: eax = this; bit 0 frees the 216 bytes.
GUEST_FUNCTION(0x2bda0, position_saver_delete) {
    DeletingDestructor(ctx, position_saver_destruct, 0x2bda9, kSaverBytes);
}
GUEST_FUNCTION(0x2bd90, position_saver_archive_delete) {
    ctx->ecx -= kArchivePart;
    return TailCall(ctx, position_saver_delete);
}

namespace guest {
namespace {
// The 4 bytes of eax through the file writer's data operation; eax = the archive part (esi).
void WritePosition(GuestContext* ctx, uint32_t return_address) {
    Push(ctx, ctx->eax);
    const uint32_t writer = Read32(ctx->esi + kFileWriter - kArchivePart);
    CallThiscall(ctx, return_address, VirtualTarget(writer, kSlotData), writer, ctx->esp, 4u);
    ctx->esp += 4;
    ctx->eax = ctx->esi;
}
}  // namespace
}  // namespace guest

// this-call on the archive part (pointer to a name index), ret 4: the name's position
// from the part's own slot 8, as 4 raw bytes.
GUEST_FUNCTION(0x2bd10, position_saver_serialize_name) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x2bd21, VirtualTarget(ctx->esi, kSlotNamePosition), ctx->esi, Stack(ctx, 8));
    WritePosition(ctx, 0x2bd37);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the archive part (pointer to an object variable), ret 4: the object's
// position from slot 9 (0 for no object), as 4 raw bytes.
GUEST_FUNCTION(0x2bd50, position_saver_serialize_object) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->eax = Read32(Stack(ctx, 8));
    if (ctx->eax != 0) CallThiscall(ctx, 0x2bd66, VirtualTarget(ctx->esi, kSlotImportPosition), ctx->esi, ctx->eax);
    WritePosition(ctx, 0x2bd7b);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---------------------------------------------------------------------------
// Table builders of a writing linker: 1-based positions, appended on first use.

// this-call on the archive part (pointer to a name index), ret 4: 0 for none.
GUEST_FUNCTION(0x28990, linker_name_position) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    if (ctx->edi == 0 || Read32(ctx->edi) == 0) {
        ctx->eax = 0;
    } else {
        const uint32_t names = ctx->esi - kArchivePart + kNames, name = Read32(ctx->edi);
        uint32_t k = 0;
        for (; S32(k) < S32(Read32(names + 4)); ++k) {
            if (Read32(Read32(names) + 4 * k) == name) break;
            YieldCheck(ctx);
        }
        if (S32(k) >= S32(Read32(names + 4))) {
            CallThiscall(ctx, 0x289cd, dyn_array_add_zeroed, names, 4u, 1u, 0u);
            Write32(Read32(names) + 4 * k, name);
        }
        ctx->eax = k + 1;
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the archive part (object), ret 4: 0 for none. An object without a class
// answers count + 1 and appends nothing.
GUEST_FUNCTION(0x289f0, linker_import_position) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    const uint32_t imports = ctx->esi - kArchivePart + kImports;
    if (ctx->edi == 0) {
        ctx->eax = 0;
        goto done;
    }
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(imports + 4)); ++ctx->ebx) {
        if (Read32(Read32(imports) + kImportBytes * ctx->ebx + kImportObject) == ctx->edi) {
            ctx->eax = ctx->ebx + 1;
            goto done;
        }
        YieldCheck(ctx);
    }
    if (Read32(ctx->edi + kClass) == 0) {
        ctx->eax = Read32(imports + 4) + 1;
        goto done;
    }
    ctx->ebx = Read32(imports + 4);
    CallThiscall(ctx, 0x28a3d, dyn_array_add_zeroed, imports, kImportBytes, 1u, 0u);
    {
        uint32_t record = Read32(imports) + kImportBytes * ctx->ebx;
        Write32(record + kImportObject, ctx->edi);
        Write32(record + 4, Read32(Read32(ctx->edi + kClass) + kObjectName));
        const uint32_t outer = Read32(ctx->edi + kOuter);
        if (outer == 0) {
            Write32(record, 0);
        } else {
            Push(ctx, 0);  // the name slot
            const uint32_t text = Read32(Read32(kNameArray) + 4 * Read32(outer + kObjectName)) + 12;
            CallThiscall(ctx, 0x28a87, name_find_or_add, ctx->esp, text, 1u);
            const uint32_t name = Pop(ctx);
            Write32(Read32(imports) + kImportBytes * ctx->ebx, name);
        }
        record = Read32(imports) + kImportBytes * ctx->ebx;
        Write32(record + 12, Read32(ctx->edi + kObjectName));
        const uint32_t fields[] = {4, 0, 12};
        const uint32_t returns[] = {0x28aa9, 0x28abb, 0x28acd};
        for (int f = 0; f < 3; ++f) {
            record = Read32(imports) + kImportBytes * ctx->ebx;
            CallThiscall(ctx, returns[f], VirtualTarget(ctx->esi, kSlotNamePosition), ctx->esi, record + fields[f]);
        }
        ctx->eax = ctx->ebx + 1;
    }
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call on the linker (object, serial offset, serial size), ret 12: a new export
// for an object not yet exported and with a class.
GUEST_FUNCTION(0x28ae0, linker_export_add_object) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    const uint32_t exports = ctx->esi + kExports;
    if (ctx->edi != 0) {
        const uint32_t count = Read32(exports + 4);
        uint32_t k = 0;
        for (; S32(k) < S32(count); ++k) {
            if (Read32(Read32(exports) + kExportBytes * k + kExportObject) == ctx->edi) break;
            YieldCheck(ctx);
        }
        if (S32(k) >= S32(count) && Read32(ctx->edi + kClass) != 0) {
            Write32(ctx->esi + kSummaryExportCount, Read32(ctx->esi + kSummaryExportCount) + 1);
            CallThiscall(ctx, 0x28b2f, dyn_array_add_zeroed, exports, kExportBytes, 1u, 0u);
            const uint32_t record = Read32(exports) + kExportBytes * count;
            Write32(record + kExportObject, ctx->edi);
            Write32(record + kExportOffset, Stack(ctx, 0x10));
            Write32(record + kExportSize, Stack(ctx, 0x14));
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0x28afc, linker_export_add_object_28afc);

// ---------------------------------------------------------------------------
// The position saver's table writers: this-call on the saver, plain ret. Each records
// its section's count and offset in the summary, then writes its records while the file
// writer reports no error. Texts are counted wide strings in the frame, destroyed as the
// frame's state says.

namespace guest {
namespace {
constexpr uint32_t kEmptyString = 0;  // a string of count 0 stays all zero
uint32_t WriterError(uint32_t saver) { return Read32(Read32(saver + kFileWriter) + kArchiveError); }

// Records count and offset of the table at `table` into the summary fields at `fields`.
void SectionHead(GuestContext* ctx, uint32_t return_address, uint32_t table, uint32_t fields) {
    Write32(ctx->esi + fields, Read32(ctx->esi + table + 4));
    const uint32_t archive = ctx->esi + kArchivePart;
    CallThiscall(ctx, return_address, VirtualTarget(archive, kSlotPosition), archive);
    Write32(ctx->esi + fields + 4, ctx->eax);
}

// Builds at `string` the path of `object` (stop outer 0, buffer 0).
void PathString(GuestContext* ctx, uint32_t return_address, uint32_t object, uint32_t string) {
    CallThiscall(ctx, return_address, object_path_name, object, 0u, 0u);
    CallThiscall(ctx, return_address + 0xB, wide_string_construct_text, string, ctx->eax);
}

// The three strings of an object at ebp-0x1C (class path), -0x28 (object path) and
// -0x34 (package class path), with the frame's state counting them.
constexpr uint32_t kClassPath = 0x1C, kObjectPath = 0x28, kPackageClassPath = 0x34;
void ObjectTexts(GuestContext* ctx, uint32_t return_base, uint32_t object) {
    PathString(ctx, return_base, Read32(object + kClass), ctx->ebp - kClassPath);
    SetTryState(ctx, 0);
    PathString(ctx, return_base + 0x20, object, ctx->ebp - kObjectPath);
    SetTryState(ctx, 1);
    const uint32_t outer = Read32(object + kOuter);
    if (outer != 0 && Read32(outer + kClass) != 0) {
        PathString(ctx, return_base + 0x40, Read32(outer + kClass), ctx->ebp - kPackageClassPath);
    } else {
        for (uint32_t at = 0; at < 12; at += 4) Write32(ctx->ebp - kPackageClassPath + at, kEmptyString);
    }
    SetTryState(ctx, 2);
}
void WriteObjectTexts(GuestContext* ctx, uint32_t return_base) {
    const uint32_t archive = ctx->esi + kArchivePart;
    CallCdecl(ctx, return_base, wide_string_serialize, archive, ctx->ebp - kClassPath);
    CallCdecl(ctx, return_base + 0x10, wide_string_serialize, archive, ctx->ebp - kObjectPath);
    CallCdecl(ctx, return_base + 0x20, wide_string_serialize, archive, ctx->ebp - kPackageClassPath);
}
void DestroyObjectTexts(GuestContext* ctx, uint32_t return_base) {
    SetTryState(ctx, 1);
    CallThiscall(ctx, return_base, wide_string_destroy, ctx->ebp - kPackageClassPath);
    SetTryState(ctx, 0);
    CallThiscall(ctx, return_base + 0xE, wide_string_destroy, ctx->ebp - kObjectPath);
    SetTryState(ctx, -1);
    CallThiscall(ctx, return_base + 0x1C, wide_string_destroy, ctx->ebp - kClassPath);
}
// 4 raw bytes of the word at `field` through the archive part.
void WriteWord(GuestContext* ctx, uint32_t return_address, uint32_t field) {
    const uint32_t archive = ctx->esi + kArchivePart;
    CallThiscall(ctx, return_address, VirtualTarget(archive, kSlotData), archive, field, 4u);
}
constexpr uint32_t kWordSlot = 0x38;  // ebp-0x38: a word on its way to the file
constexpr uint32_t kWriterLocals = 0x38 - 0xC;
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x2a190, position_saver_write_names) {
    GuardFrameEnter(ctx, 0x19a390, kWriterLocals);
    ctx->esi = ctx->ecx;
    SectionHead(ctx, 0x2a1b9, kNames, kSummary + 12);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kNames + 4)) && WriterError(ctx->esi) == 0;
         ++ctx->ebx) {
        const uint32_t name = Read32(Read32(ctx->esi + kNames) + 4 * ctx->ebx);
        CallThiscall(ctx, 0x2a1f4, wide_string_construct_text, ctx->ebp - kClassPath,
                     Read32(Read32(kNameArray) + 4 * name) + 12);
        SetTryState(ctx, 0);
        CallCdecl(ctx, 0x2a20a, wide_string_serialize, ctx->esi + kArchivePart, ctx->ebp - kClassPath);
        SetTryState(ctx, -1);
        CallThiscall(ctx, 0x2a21c, wide_string_destroy, ctx->ebp - kClassPath);
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// Export records: the three texts, the object's flags, serial offset and size.
GUEST_FUNCTION(0x2a480, position_saver_write_exports) {
    GuardFrameEnter(ctx, 0x19a3d0, kWriterLocals);
    ctx->esi = ctx->ecx;
    SectionHead(ctx, 0x2a4a9, kExports, kSummary + 20);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kExports + 4)) && WriterError(ctx->esi) == 0;
         ++ctx->ebx) {
        ctx->edi = Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx;
        ObjectTexts(ctx, 0x2a4e0, Read32(ctx->edi + kExportObject));
        WriteObjectTexts(ctx, 0x2a560);
        ctx->edi = Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx;
        WriteWord(ctx, 0x2a59a, Read32(ctx->edi + kExportObject) + kFlags);
        ctx->edi = Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx;
        WriteWord(ctx, 0x2a5b4, ctx->edi + kExportOffset);
        ctx->edi = Read32(ctx->esi + kExports) + kExportBytes * ctx->ebx;
        WriteWord(ctx, 0x2a5ce, ctx->edi + kExportSize);
        DestroyObjectTexts(ctx, 0x2a5e0);
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// Import records: the 1-based position of the export that holds the same object, or 0
// followed by the three texts and the object's flags.
GUEST_FUNCTION(0x2a260, position_saver_write_imports) {
    GuardFrameEnter(ctx, 0x19a3d0, kWriterLocals);
    ctx->esi = ctx->ecx;
    SectionHead(ctx, 0x2a289, kImports, kSummary + 28);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kImports + 4)); ++ctx->ebx) {
        ctx->edi = Read32(Read32(ctx->esi + kImports) + kImportBytes * ctx->ebx + kImportObject);
        uint32_t position = 0;
        for (uint32_t j = 0; S32(j) < S32(Read32(ctx->esi + kExports + 4)); ++j) {
            if (Read32(Read32(ctx->esi + kExports) + kExportBytes * j + kExportObject) == ctx->edi) {
                position = j + 1;
                break;
            }
            YieldCheck(ctx);
        }
        Write32(ctx->ebp - kWordSlot, position);
        if (WriterError(ctx->esi) == 0) WriteWord(ctx, 0x2a2ff, ctx->ebp - kWordSlot);
        if (position == 0 && WriterError(ctx->esi) == 0) {
            ObjectTexts(ctx, 0x2a330, ctx->edi);
            WriteObjectTexts(ctx, 0x2a3b0);
            ctx->edi = Read32(Read32(ctx->esi + kImports) + kImportBytes * ctx->ebx + kImportObject);
            WriteWord(ctx, 0x2a3ea, ctx->edi + kFlags);
            DestroyObjectTexts(ctx, 0x2a400);
        }
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
