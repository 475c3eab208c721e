// Package saving: the objects of a package are tagged as exports, the objects they refer
// to outside it as imports; a save linker writes the summary, the name table (most used
// names first, or in the order of an earlier version of the file), the export data and
// the import and export tables into a temporary file in the target's directory, which is
// then moved over the target. A thrown text during the writing is caught: the temporary
// file is deleted and the save answers 0.
#include "guest/engine/object_system/object_table.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x11f40, dyn_array_destroy_elem1);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13640, wcs_append);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x136f0, mem_sort);
GUEST_EXTERN(0x18000, dyn_array_assign_8);
GUEST_EXTERN(0x276a0, object_export_record_init);
GUEST_EXTERN(0x27700, object_import_record_init);
GUEST_EXTERN(0x27740, dword_pair_construct);
GUEST_EXTERN(0x27480, object_export_record_serialize);
GUEST_EXTERN(0x27550, object_import_record_serialize);
GUEST_EXTERN(0x27fa0, cast_to_fixed_class);
GUEST_EXTERN(0x290d0, object_path_string);
GUEST_EXTERN(0x2a990, dyn_array_free_8);
GUEST_EXTERN(0x2aaf0, dyn_array_free_36);
GUEST_EXTERN(0x2acf0, package_summary_serialize);
GUEST_EXTERN(0x2c8f0, saving_linker_construct);
GUEST_EXTERN(0x2f800, throw_formatted_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x31900, localize_in_section_b);
GUEST_EXTERN(0x35ac0, name_entry_serialize);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x387e0, map_find_string_key);
GUEST_EXTERN(0x38600, dyn_array_copy_construct_elem36);
GUEST_EXTERN(0x38a20, map_rehash_a);
GUEST_EXTERN(0x3da20, map_set_string_key);
GUEST_EXTERN(0x3db50, dyn_array_remove_checked_destroy);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x421f0, package_loaders_reset);
GUEST_EXTERN(0x4b160, platform_guid_create);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

using namespace guest::objects;

namespace guest {
namespace {
constexpr ClassRef kSaveLinkerClass{0x3850d0, 0x3f4a0, 0x40220};
constexpr ClassRef kClass112{0x2f5a64, 0x18d60, 0x19740};
constexpr uint32_t kFrameHandler = 0x19b4d4, kFileManager = 0x2961a4, kWarningDevice = 0x2c2efc;
constexpr uint32_t kTimingFlag = 0x2c5180, kSecondsPerCycle = 0x296428, kMillisecondsPerSecond = 0x22a3ec;
constexpr uint32_t kNameCount = 0x381034, kSortLinker = 0x381048;
constexpr uint32_t kSaveFile = 0x2331b0, kArrayFile = 0x2298e0, kIteratorFile = 0x229c6c;
constexpr uint32_t kOneTextFormat = 0x229994, kEmptyWideText = 0x2298a8;
constexpr uint32_t kLoadEvent = 760, kLoadErrorEvent = 767, kExportEvent = 777;

// Object and name flags of the save.
constexpr uint32_t kNeedsImport = 0x04, kImportTag = 0x08, kExportTag = 0x10, kNotForImport = 0x4000,
                   kLoadContext = 0x70000, kUntagMask = 0xFFF8FFE7, kNameTags = 0x70010;

// SaveLinker words.
constexpr uint32_t kRoot = 40, kSummary = 44, kNameCountField = 56, kNameOffset = 60, kExportCount = 64,
                   kExportOffset = 68, kImportCount = 72, kImportOffset = 76, kIdentifier = 80, kGenerations = 96,
                   kNames = 108, kImports = 120, kExports = 132, kFileName = 148, kArchivePart = 164,
                   kObjectIndices = 216, kNameIndices = 228;
constexpr uint32_t kImportBytes = 28, kExportBytes = 36, kGenerationBytes = 8;
constexpr uint32_t kArchiveSlotName = 8, kArchiveSlotPosition = 10, kArchiveSlotSeek = 13;

// The two tagging archives and the base archive table their destruction leaves.
constexpr uint32_t kTagExportsTable = 0x233330, kTagImportsTable = 0x233380, kArchiveBaseTable = 0x2295c0;
constexpr uint32_t kTagExportsObjectSlot = 0x233348;

// The frame. [ebp-4] the try state; [ebp-0x18]/[ebp-0x14] the guards' catch and throw
// slots; [ebp-0x1c] the caught text of the save's own catch.
constexpr int32_t kCaughtText = -0x1c, kSuccess = -0x20, kStartTime = -0x24, kLinker = -0x28, kObjectWord = -0x2c,
                  kIterator = -0x34, kArchive = -0x70, kGuid = -0x80, kEmptyGenerations = -0x8c, kExportCopy = -0x98,
                  kUsed = -0xa4, kMap = -0xb8, kPathString = -0xc4, kTempName = -0x2c4;
constexpr uint32_t kLocals = 0x2c4 - 0xc, kTempChars = 256;
enum SaveArg : uint32_t { kOuterArg, kBaseArg, kMaskArg, kFileArg, kErrorDeviceArg, kConformArg };

// Try states: the routine's guard, the guarded scopes in the order they open (each
// followed by the state of its catches), the try block of the writing and its catch.
enum SaveState : int32_t {
    kStateRoutine = 0,
    kStateUntag = 1,
    kStateExportTag = 3,
    kStateTry = 5,
    kStateImportTag = 6,
    kStateNameTag = 8,
    // The eight scopes that close after the final summary, 10 (name text 0x235c2c) to 17
    // (0x235cdc): the innermost closes first, so its catches come first in the code.
    kStateWriting = 10,
    kStateNameTable = 18,
    kStateImportList = 20,
    kStateExportList = 22,
    kStateExportData = 24,
};

uint32_t Local(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
uint32_t FrameArg(GuestContext* ctx, uint32_t index) { return Read32(ctx->ebp + 8 + 4 * index); }
uint32_t LinkerOf(GuestContext* ctx) { return Read32(Local(ctx, kLinker)); }
uint32_t ArchiveOf(GuestContext* ctx) { return LinkerOf(ctx) + kArchivePart; }
uint32_t NameEntry(uint32_t name) { return Read32(Read32(kNameArray) + 4 * name); }
void TagName(uint32_t name) {
    const uint32_t entry = NameEntry(name);
    Write32(entry + 4, Read32(entry + 4) | kNameTags);
}
uint32_t At(uint32_t array, uint32_t i, uint32_t size) { return Read32(array) + i * size; }
int32_t Count(uint32_t array) { return S32(Read32(array + 4)); }
// The object-index array's entry of an object.
uint32_t IndexEntry(uint32_t linker, uint32_t object) {
    return Read32(linker + kObjectIndices) + 4 * Read32(object + kIndex);
}
bool OuterChainHolds(GuestContext* ctx, uint32_t from, uint32_t target) {
    for (uint32_t o = from; o != 0; o = Read32(o + kOuter)) {
        if (o == target) return true;
        YieldCheck(ctx);
    }
    return false;
}

void Assert(GuestContext* ctx, uint32_t ret, uint32_t expression, uint32_t line, uint32_t file = kSaveFile) {
    CallCdecl(ctx, ret, guest_assert_fail, expression, file, line);
}

// Appends one record (the engine's growth rule); answers its address.
uint32_t AppendRecord(GuestContext* ctx, uint32_t ret, uint32_t array, uint32_t size) {
    DynArrayAppendIndex(ctx, array, size, ret, dyn_array_realloc);
    return At(array, ctx->eax, size);
}
// The check of the last element's index after an append of a copy.
void CheckLast(GuestContext* ctx, uint32_t ret, uint32_t array) {
    if (Count(array) < 1) Assert(ctx, ret, 0x231624, 398, kArrayFile);
}

// Walks every object of the table, in table order, over the root-class iterator.
template <class F>
void EachObject(GuestContext* ctx, uint32_t ret, F visit) {
    ClassGetInline(ctx, kRootClass, ret, ret + 0x12);
    const uint32_t it = Local(ctx, kIterator);
    Write32(it, ctx->eax);
    Write32(it + 4, 0xFFFFFFFF);
    if (ctx->eax == 0) Assert(ctx, ret + 0x2a, 0x229c98, 1067, kIteratorFile);
    CallThiscall(ctx, ret + 0x34, object_iterator_next, it);
    while (S32(Read32(it + 4)) < S32(Read32(kTableCount))) {
        visit(Read32(TableSlot(Read32(it + 4))));
        CallThiscall(ctx, ret + 0x4c, object_iterator_next, it);
        YieldCheck(ctx);
    }
}

// A tagging archive on the frame: the base archive words, then the extra words.
uint32_t BuildTagArchive(GuestContext* ctx, uint32_t table) {
    const uint32_t a = Local(ctx, kArchive);
    const uint32_t words[12] = {table, 83, 400, 25, 0, 1, 0, 1, 1, 1, 1, 0};
    for (uint32_t i = 0; i < 12; ++i) Write32(a + 4 * i, words[i]);
    return a;
}
// The archive slot 6 (an object reference) with a word holding `object`.
void TagObject(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t target, uint32_t object) {
    Write32(Local(ctx, kObjectWord), object);
    CallThiscall(ctx, ret, target, archive, Local(ctx, kObjectWord));
}

uint32_t Position(GuestContext* ctx, uint32_t ret) {
    const uint32_t archive = ArchiveOf(ctx);
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveSlotPosition), archive);
    return ctx->eax;
}

// The warning device's formatted line (slot 4, this pushed first, the caller pops).
void WarningLine(GuestContext* ctx, uint32_t ret, uint32_t format, uint32_t argument) {
    const uint32_t device = Read32(kWarningDevice);
    CallCdecl(ctx, ret, VirtualTarget(device, 4), device, 0u, 0u, format, argument);
}

// ---- the writing (the package file tables) ----

// Identifier and generations; the first summary; the name list, conformed and sorted;
// the name table.
void WriteNames(GuestContext* ctx) {
    const uint32_t linker = LinkerOf(ctx), conform = FrameArg(ctx, kConformArg);
    if (conform != 0) {
        const uint32_t file = Read32(conform + kFileName + 4) != 0 ? Read32(conform + kFileName) : kEmptyWideText;
        CallCdecl(ctx, 0x42a4a, output_device_logf, Read32(kLogDevice), 0x235e48u, file,
                  Read32(conform + kGenerations + 4) + 1);
        for (uint32_t w = 0; w < 16; w += 4) Write32(linker + kIdentifier + w, Read32(conform + kIdentifier + w));
        CallThiscall(ctx, 0x42a7c, dyn_array_assign_8, linker + kGenerations, conform + kGenerations);
    } else {
        CallCdecl(ctx, 0x42a94, platform_guid_create, Local(ctx, kGuid));
        for (uint32_t w = 0; w < 16; w += 4) Write32(linker + kIdentifier + w, Read32(ctx->eax + w));
        const uint32_t empty = Local(ctx, kEmptyGenerations);
        Write32(empty, 0), Write32(empty + 4, 0), Write32(empty + 8, 0);
        CallThiscall(ctx, 0x42ac4, dyn_array_assign_8, linker + kGenerations, empty);
        CallThiscall(ctx, 0x42acc, dyn_array_free_8, empty);
    }
    const uint32_t generation = AppendRecord(ctx, 0x42b00, linker + kGenerations, kGenerationBytes);
    CallThiscall(ctx, 0x42b14, dword_pair_construct, generation, 0u, 0u);

    CallCdecl(ctx, 0x42b26, package_summary_serialize, ArchiveOf(ctx), linker + kSummary);
    Write32(linker + kNameOffset, Position(ctx, 0x42b34));

    const uint32_t names = linker + kNames;
    for (uint32_t i = 0; S32(i) < S32(Read32(kNameCount)); ++i) {
        const uint32_t entry = NameEntry(i);
        if (entry != 0 && (Read32(entry + 4) & kExportTag) != 0)
            Write32(AppendRecord(ctx, 0x42b90, names, 4), i);
        YieldCheck(ctx);
    }
    Write32(kSortLinker, linker);
    uint32_t k = 0;
    if (conform != 0) {
        // The conform linker's names keep their places; j may lie past the list's count
        // when the earlier file had more names, as the engine reads it.
        for (uint32_t j = 0; S32(j) < Count(conform + kNames); ++j) {
            const uint32_t t = Read32(At(conform + kNames, j, 4));
            int32_t q = -1;
            for (uint32_t i = 0; S32(i) < Count(names); ++i) {
                if (Read32(At(names, i, 4)) == t) {
                    q = S32(i);
                    break;
                }
                YieldCheck(ctx);
            }
            if (t == 0 || q == -1) {
                const uint32_t moved = Read32(At(names, j, 4));
                Write32(AppendRecord(ctx, 0x42c1a, names, 4), moved);
                CheckLast(ctx, 0x42c44, names);
                Write32(At(names, j, 4), t);
            } else {
                const uint32_t here = Read32(At(names, j, 4));
                Write32(At(names, j, 4), Read32(At(names, static_cast<uint32_t>(q), 4)));
                Write32(At(names, static_cast<uint32_t>(q), 4), here);
            }
            YieldCheck(ctx);
        }
        k = Read32(conform + kNames + 4);
    }
    CallCdecl(ctx, 0x42c9c, mem_sort, At(names, k, 4), Read32(names + 4) - k, 4u, 0x36500u);
    Write32(linker + kNameCountField, Read32(names + 4));
    for (uint32_t i = 0; S32(i) < Count(names); ++i) {
        const uint32_t name = Read32(At(names, i, 4));
        CallCdecl(ctx, 0x42cb8, name_entry_serialize, ArchiveOf(ctx), NameEntry(name));
        Write32(Read32(linker + kNameIndices) + 4 * name, i);
        YieldCheck(ctx);
    }
}

// The import list, sorted by use.
void ListImports(GuestContext* ctx) {
    const uint32_t linker = LinkerOf(ctx), imports = linker + kImports;
    EachObject(ctx, 0x42d10, [&](uint32_t object) {
        if ((Read32(object + kFlags) & kImportTag) == 0) return;
        const uint32_t record = AppendRecord(ctx, 0x42d80, imports, kImportBytes);
        CallThiscall(ctx, 0x42d94, object_import_record_init, record, object);
    });
    Write32(linker + kImportCount, Read32(imports + 4));
    Write32(kSortLinker, linker);
    CallCdecl(ctx, 0x42dc8, mem_sort, Read32(imports), Read32(imports + 4), kImportBytes, 0x36540u);
}

// The export list.
void ListExports(GuestContext* ctx) {
    const uint32_t exports = LinkerOf(ctx) + kExports;
    EachObject(ctx, 0x42e60, [&](uint32_t object) {
        if ((Read32(object + kFlags) & kExportTag) == 0) return;
        const uint32_t record = AppendRecord(ctx, 0x42ed0, exports, kExportBytes);
        CallThiscall(ctx, 0x42ee4, object_export_record_init, record, object);
    });
}

// The exports of the earlier file keep their places (matched by full name under the new
// package's path); an export without counterpart keeps its place as a record without
// object; the new exports follow in their order.
void ConformExports(GuestContext* ctx) {
    const uint32_t linker = LinkerOf(ctx), conform = FrameArg(ctx, kConformArg), exports = linker + kExports;
    const uint32_t copy = Local(ctx, kExportCopy), used = Local(ctx, kUsed), map = Local(ctx, kMap);
    const uint32_t path = Local(ctx, kPathString);
    CallThiscall(ctx, 0x42f48, dyn_array_copy_construct_elem36, copy, exports);
    const uint32_t old_count = Read32(exports + 4);
    Write32(exports + 4, 0);
    Write32(exports + 8, old_count);
    CallThiscall(ctx, 0x42f68, dyn_array_realloc, exports, kExportBytes);

    Write32(used, 0), Write32(used + 4, 0), Write32(used + 8, 0);
    const uint32_t n = Read32(copy + 4);
    if (n != 0) {
        Write32(used + 4, n);
        Write32(used + 8, DynArrayGrownMax(n));
        CallThiscall(ctx, 0x42fa0, dyn_array_realloc, used, 1u);
        for (uint32_t i = 0; i < n; ++i) Write8(Read32(used) + i, 0);
    }

    for (uint32_t w = 0; w < 20; w += 4) Write32(map + w, 0);
    Write32(map + 16, 8);
    CallThiscall(ctx, 0x42fd0, map_rehash_a, map);
    for (uint32_t i = 0; S32(i) < Count(copy); ++i) {
        CallThiscall(ctx, 0x42ff0, object_full_name, Read32(At(copy, i, kExportBytes) + 28), 0u);
        Write32(Local(ctx, kObjectWord), i);
        CallThiscall(ctx, 0x43004, map_set_string_key, map, ctx->eax, Local(ctx, kObjectWord));
        YieldCheck(ctx);
    }

    for (uint32_t j = 0; S32(j) < Count(conform + kExports); ++j) {
        CallThiscall(ctx, 0x43030, object_path_name, Read32(linker + kRoot), 0u, 0u);
        const uint32_t root_path = ctx->eax;
        Write32(path, 0), Write32(path + 4, 0), Write32(path + 8, 0);
        CallThiscall(ctx, 0x43048, object_path_string, conform, path, j, root_path);
        CallThiscall(ctx, 0x43054, map_find_string_key, map, ctx->eax);
        const uint32_t found = ctx->eax;
        CallThiscall(ctx, 0x43060, dyn_array_destroy_elem2, path);
        if (found == 0) {
            const uint32_t record = AppendRecord(ctx, 0x43090, exports, kExportBytes);
            CallThiscall(ctx, 0x430a0, object_export_record_init, record, 0u);
        } else {
            const uint32_t index = Read32(found), source = At(copy, index, kExportBytes);
            const uint32_t record = AppendRecord(ctx, 0x430f0, exports, kExportBytes);
            for (uint32_t b = 0; b < kExportBytes; b += 4) Write32(record + b, Read32(source + b));
            CheckLast(ctx, 0x43120, exports);
            if (Read32(record + 28) != Read32(At(copy, index, kExportBytes) + 28)) Assert(ctx, 0x43140, 0x235dbc, 3494);
            Write8(Read32(used) + index, 1);
        }
        YieldCheck(ctx);
    }
    for (uint32_t i = 0; S32(i) < Count(copy); ++i) {
        if (Read8(Read32(used) + i) == 0) {
            const uint32_t record = AppendRecord(ctx, 0x431f0, exports, kExportBytes);
            for (uint32_t b = 0; b < kExportBytes; b += 4) Write32(record + b, Read32(At(copy, i, kExportBytes) + b));
            CheckLast(ctx, 0x43220, exports);
        }
        YieldCheck(ctx);
    }

    const uint32_t allocator = Read32(kAllocator);
    if (Read32(map + 12) != 0) CallThiscall(ctx, 0x43250, VirtualTarget(allocator, 2), allocator, Read32(map + 12));
    CallThiscall(ctx, 0x43264, dyn_array_remove_checked_destroy, map, 0u, Read32(map + 4));
    if (Read32(map) != 0) CallThiscall(ctx, 0x43278, VirtualTarget(allocator, 2), allocator, Read32(map));
    Write32(map, 0), Write32(map + 4, 0), Write32(map + 8, 0);
    CallThiscall(ctx, 0x43290, dyn_array_destroy_elem1, used);
    CallThiscall(ctx, 0x43298, dyn_array_free_36, copy);
}

// Export order, index maps and the export data.
void WriteExportData(GuestContext* ctx) {
    const uint32_t linker = LinkerOf(ctx), conform = FrameArg(ctx, kConformArg), exports = linker + kExports;
    const uint32_t k = conform != 0 ? Read32(conform + kExports + 4) : 0;
    CallCdecl(ctx, 0x432c4, mem_sort, At(exports, k, kExportBytes), Read32(exports + 4) - k, kExportBytes, 0x36590u);
    Write32(linker + kExportCount, Read32(exports + 4));
    for (uint32_t i = 0; S32(i) < Count(exports); ++i) {
        const uint32_t object = Read32(At(exports, i, kExportBytes) + 28);
        if (object != 0) Write32(IndexEntry(linker, object), i + 1);
        YieldCheck(ctx);
    }
    const uint32_t imports = linker + kImports;
    for (uint32_t i = 0; S32(i) < Count(imports); ++i) {
        Write32(IndexEntry(linker, Read32(At(imports, i, kImportBytes) + 16)), 0u - (i + 1));
        YieldCheck(ctx);
    }

    SetTryState(ctx, kStateExportData);
    const uint32_t package = Read32(linker + kRoot);
    for (uint32_t i = 0; S32(i) < Count(exports); ++i) {
        const uint32_t record = At(exports, i, kExportBytes), object = Read32(record + 28);
        if (object != 0) {
            const uint32_t klass = Read32(object + kClass);
            ClassGetInline(ctx, kMetaclass, 0x43370, 0x43382);
            if (!ClassChainHolds(ctx, klass, ctx->eax)) {
                Write32(At(exports, i, kExportBytes), Read32(IndexEntry(linker, klass)));
                if (Read32(At(exports, i, kExportBytes)) == 0) Assert(ctx, 0x433c0, 0x235da4, 3537);
            }
            ClassGetInline(ctx, kClass112, 0x433e0, 0x433f2);
            if (ClassChainHolds(ctx, klass, ctx->eax) && Read32(object + kSuper) != 0) {
                Write32(At(exports, i, kExportBytes) + 4, Read32(IndexEntry(linker, Read32(object + kSuper))));
                if (Read32(At(exports, i, kExportBytes) + 4) == 0) Assert(ctx, 0x43430, 0x235d8c, 3545);
            }
            const uint32_t outer = Read32(object + kOuter);
            if (outer != package) {
                if (outer == 0 || !OuterChainHolds(ctx, Read32(outer + kOuter), package))
                    Assert(ctx, 0x43470, 0x235d60, 3552);
                // An outer of 0 has no index to take: the assertion above has reported it.
                const uint32_t index = outer != 0 ? Read32(IndexEntry(linker, outer)) : 0;
                Write32(At(exports, i, kExportBytes) + 8, index);
                if (S32(index) <= 0) Assert(ctx, 0x434a0, 0x235d48, 3554);
            }
            const uint32_t start = Position(ctx, 0x434b4);
            Write32(At(exports, i, kExportBytes) + 24, start);
            CallThiscall(ctx, 0x434c8, VirtualTarget(object, 10), object, ArchiveOf(ctx));
            const uint32_t end = Position(ctx, 0x434d6);
            Write32(At(exports, i, kExportBytes) + 20, end - Read32(At(exports, i, kExportBytes) + 24));
        }
        YieldCheck(ctx);
    }
}

// The import and export tables, the status line, the last generation and the summary
// written again over the first.
void WriteTables(GuestContext* ctx) {
    const uint32_t linker = LinkerOf(ctx), package = Read32(linker + kRoot), imports = linker + kImports;
    Write32(linker + kImportOffset, Position(ctx, 0x43556));
    for (uint32_t i = 0; S32(i) < Count(imports); ++i) {
        const uint32_t record = At(imports, i, kImportBytes), outer = Read32(Read32(record + 16) + kOuter);
        if (outer != 0) {
            if (OuterChainHolds(ctx, Read32(outer + kOuter), package)) Assert(ctx, 0x435a0, 0x235d04, 3575);
            Write32(record + 8, Read32(IndexEntry(linker, outer)));
            if (S32(Read32(record + 8)) >= 0) Assert(ctx, 0x435d0, 0x2305b0, 3577);
        }
        CallCdecl(ctx, 0x435e4, object_import_record_serialize, ArchiveOf(ctx), At(imports, i, kImportBytes));
        YieldCheck(ctx);
    }
    const uint32_t exports = linker + kExports;
    Write32(linker + kExportOffset, Position(ctx, 0x43600));
    for (uint32_t i = 0; S32(i) < Count(exports); ++i) {
        CallCdecl(ctx, 0x43624, object_export_record_serialize, ArchiveOf(ctx), At(exports, i, kExportBytes));
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0x43644, localize_in_section_b, 0x235cfcu, kLocalePackage, 0u);
    WarningLine(ctx, 0x43660, kOneTextFormat, ctx->eax);
    const uint32_t generations = linker + kGenerations;
    CheckLast(ctx, 0x43684, generations);
    CheckLast(ctx, 0x4369c, generations);
    const uint32_t last = At(generations, Read32(generations + 4) - 1, kGenerationBytes);
    Write32(last, Read32(linker + kExportCount));
    Write32(last + 4, Read32(linker + kNameCountField));
    const uint32_t archive = ArchiveOf(ctx);
    CallThiscall(ctx, 0x436c0, VirtualTarget(archive, kArchiveSlotSeek), archive, 0u);
    CallCdecl(ctx, 0x436d4, package_summary_serialize, ArchiveOf(ctx), linker + kSummary);
}

// ---- the save ----

// Steps inside the try block: the linker, the import tagging, the name tagging and the
// checks, then the writing. Leaves with the success word set.
void SaveInTry(GuestContext* ctx) {
    SetTryState(ctx, kStateTry);
    Write32(Local(ctx, kLinker), 0);
    ClassGetInline(ctx, kSaveLinkerClass, 0x4264a, 0x4265c);
    CallCdecl(ctx, 0x42684, object_allocate, ctx->eax, Read32(kTransientPackage), 0u, 0u, 0u, Read32(kErrorDevice), 0u);
    if (ctx->eax == 0) return;  // no linker to write through: nothing is written
    CallThiscall(ctx, 0x4269e, saving_linker_construct, ctx->eax, FrameArg(ctx, kOuterArg), Local(ctx, kTempName));
    Write32(Local(ctx, kLinker), ctx->eax);

    SetTryState(ctx, kStateImportTag);
    EachObject(ctx, 0x426b0, [&](uint32_t object) {
        if ((Read32(object + kFlags) & kExportTag) == 0) return;
        const uint32_t archive = BuildTagArchive(ctx, kTagImportsTable);
        Write32(archive + 48, Read32(object + kFlags) & kLoadContext);
        Write32(archive + 52, LinkerOf(ctx));
        CallThiscall(ctx, 0x42760, VirtualTarget(object, 10), object, archive);
        TagObject(ctx, 0x42778, archive, VirtualTarget(archive, 6), Read32(object + kClass));
        if (OuterChainHolds(ctx, Read32(object + kOuter), Read32(kTransientPackage))) {
            CallCdecl(ctx, 0x427a0, localize_in_section_a, 0x235f18u, kLocalePackage, 0u);
            const uint32_t format = ctx->eax;
            CallThiscall(ctx, 0x427ae, object_full_name, object, 0u);
            CallCdecl(ctx, 0x427c0, output_device_logf, Read32(kErrorDevice), format, ctx->eax);
        }
        Write32(archive, kArchiveBaseTable);
    });

    SetTryState(ctx, kStateNameTag);
    EachObject(ctx, 0x42860, [&](uint32_t object) {
        const uint32_t flags = Read32(object + kFlags);
        if ((flags & (kExportTag | kImportTag)) == 0) return;
        TagName(Read32(object + kName));
        if (Read32(object + kOuter) != 0) TagName(Read32(Read32(object + kOuter) + kName));
        if ((flags & kImportTag) != 0) {
            const uint32_t klass = Read32(object + kClass);
            TagName(Read32(klass + kName));
            const uint32_t class_outer = Read32(klass + kOuter);
            // A class without an outer has no name to tag: the assertion has reported it, and
            // the engine would read the name index at address 32.
            if (class_outer == 0) Assert(ctx, 0x42940, 0x235ee8, 3372);
            else TagName(Read32(class_outer + kName));
            if ((flags & kNeedsImport) == 0) {
                CallCdecl(ctx, 0x42970, localize_in_section_a, 0x235ed4u, kLocalePackage, 0u);
                const uint32_t format = ctx->eax;
                CallThiscall(ctx, 0x4297e, object_full_name, object, 0u);
                CallCdecl(ctx, 0x42990, throw_formatted_text, format, FrameArg(ctx, kFileArg), ctx->eax);
                Unreachable(ctx, 0x42990);
            }
        } else {
            CallThiscall(ctx, 0x429a8, object_full_name, object, 0u);
            CallCdecl(ctx, 0x429c0, output_device_logf_event, Read32(kThirdDevice), kExportEvent, 0x235ec0u, ctx->eax);
        }
    });

    // The scopes of the writing: eight that close after the final summary, nested, and
    // within them one after the other the name table, the import list, the export list
    // and the export data.
    SetTryState(ctx, kStateWriting + 7);
    SetTryState(ctx, kStateNameTable);
    WriteNames(ctx);
    SetTryState(ctx, kStateImportList);
    ListImports(ctx);
    SetTryState(ctx, kStateExportList);
    ListExports(ctx);
    SetTryState(ctx, kStateWriting + 7);
    if (FrameArg(ctx, kConformArg) != 0) ConformExports(ctx);
    WriteExportData(ctx);
    SetTryState(ctx, kStateWriting + 7);
    WriteTables(ctx);
    Write32(Local(ctx, kSuccess), 1);
}

// From the linker's destruction on: the time line, the move into place, the result.
void SaveFinish(GuestContext* ctx) {
    SetTryState(ctx, kStateRoutine);
    const uint32_t linker = LinkerOf(ctx);
    if (linker != 0) CallThiscall(ctx, 0x43856, VirtualTarget(linker, 3), linker, 1u);
    const uint32_t end = Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
    const uint32_t t = end + Read32(Local(ctx, kStartTime)) - 34;
    const double span = UnsignedToDouble(t);
    // Taken as a double throughout: each product is rounded to double in its turn.
    const double ms = span * ReadF32(kSecondsPerCycle) * ReadF32(kMillisecondsPerSecond);
    uint64_t bits;
    std::memcpy(&bits, &ms, 8);
    CallCdecl(ctx, 0x438a8, output_device_logf_event, Read32(kLogDevice), kLoadEvent, 0x235c1cu,
              static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32));
    if (Read32(Local(ctx, kSuccess)) == 1) {
        const uint32_t file = FrameArg(ctx, kFileArg), temp = Local(ctx, kTempName);
        CallCdecl(ctx, 0x438c4, output_device_logf_event, Read32(kLogDevice), kLoadEvent, 0x235bf4u, temp, file);
        const uint32_t files = Read32(kFileManager);
        CallThiscall(ctx, 0x438e0, VirtualTarget(files, 5), files, file, temp, 1u, 0u, 0u);
        if (ctx->eax == 0) {
            CallThiscall(ctx, 0x438f4, VirtualTarget(files, 3), files, temp, 0u, 0u);
            CallCdecl(ctx, 0x43908, localize_in_section_a, 0x235be8u, kLocalePackage, 0u);
            CallCdecl(ctx, 0x4391a, output_device_logf, Read32(kWarningDevice), ctx->eax, file);
            Write32(Local(ctx, kSuccess), 0);
        }
    }
    ctx->eax = Read32(Local(ctx, kSuccess));
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx);
}

// The temporary name: the target's directory part and the text at 0x235f54. False when
// it would not fit the 256-character buffer: the engine copies without a bound and would
// overrun its frame, so a name that long (the target is the player's setting) is refused
// here with the warning of a failed move, and the save answers 0.
bool BuildTempName(GuestContext* ctx) {
    const uint32_t file = FrameArg(ctx, kFileArg), temp = Local(ctx, kTempName);
    uint32_t length = 0;
    while (length < kTempChars && Read16(file + 2 * length) != 0) ++length;
    uint32_t directory = length;
    while (directory > 0) {
        const uint16_t c = Read16(file + 2 * (directory - 1));
        if (c == 0x2F || c == 0x3A || c == 0x5C) break;
        --directory;
    }
    uint32_t suffix = 0;
    while (suffix < kTempChars && Read16(0x235f54 + 2 * suffix) != 0) ++suffix;
    if (length >= kTempChars || directory + suffix >= kTempChars) return false;
    CallCdecl(ctx, 0x423c4, wcs_copy, temp, file);
    CallCdecl(ctx, 0x423d0, wcs_length, temp);
    uint32_t c = ctx->eax;
    while (S32(c) > 0) {
        const uint16_t ch = Read16(temp + 2 * (c - 1));
        if (ch == 0x2F || ch == 0x3A || ch == 0x5C) break;
        c -= 1;
        YieldCheck(ctx);
    }
    Write16(temp + 2 * c, 0);
    CallCdecl(ctx, 0x42414, wcs_append, temp, 0x235f54u);
    return true;
}
}  // namespace
}  // namespace guest

// (outer, base or 0, top-level flag mask, file name, error device, conform linker or 0)
// -> 1 when the file was written and moved into place, else 0; cdecl (try wrapper).
GUEST_TRY_FUNCTION(0x422f0, package_save) {
    GuardFrameEnter(ctx, kFrameHandler, kLocals);
    SetTryState(ctx, kStateRoutine);
    const uint32_t outer = FrameArg(ctx, kOuterArg);
    if (outer == 0) Assert(ctx, 0x4232a, 0x235f74, 3288);
    if (FrameArg(ctx, kFileArg) == 0) Assert(ctx, 0x42344, 0x235f68, 3289);
    Write32(Local(ctx, kSuccess), 0);
    const uint32_t start = Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
    Write32(Local(ctx, kStartTime), 0u - start);
    Write32(Local(ctx, kLinker), 0);
    CallCdecl(ctx, 0x42370, cast_to_fixed_class, outer);
    // tree-check null-after-assert: the cast gives 0 for an outer of 0, so no flag word is written
    if (ctx->eax != 0) Write32(outer + 48, Read32(outer + 48) | 1);
    if (!BuildTempName(ctx)) {
        CallCdecl(ctx, 0x423a0, localize_in_section_a, 0x235be8u, kLocalePackage, 0u);
        CallCdecl(ctx, 0x423b2, output_device_logf, Read32(kWarningDevice), ctx->eax, FrameArg(ctx, kFileArg));
        return SaveFinish(ctx);
    }
    CallCdecl(ctx, 0x42428, localize_in_section_b, 0x235f4cu, kLocalePackage, 0u);
    WarningLine(ctx, 0x42440, ctx->eax, FrameArg(ctx, kFileArg));
    CallCdecl(ctx, 0x42450, package_loaders_reset, outer, 0u, 1u);

    SetTryState(ctx, kStateUntag);
    EachObject(ctx, 0x42458, [&](uint32_t object) { Write32(object + kFlags, Read32(object + kFlags) & kUntagMask); });
    SetTryState(ctx, kStateRoutine);
    for (uint32_t i = 0; S32(i) < S32(Read32(kNameCount)); ++i) {
        const uint32_t entry = NameEntry(i);
        if (entry != 0) Write32(entry + 4, Read32(entry + 4) & kUntagMask);
        YieldCheck(ctx);
    }

    SetTryState(ctx, kStateExportTag);
    const uint32_t archive = BuildTagArchive(ctx, kTagExportsTable);
    Write32(archive + 48, outer);
    if (FrameArg(ctx, kBaseArg) != 0)
        CallThiscall(ctx, 0x4254c, Read32(kTagExportsObjectSlot), archive, ctx->ebp + 8 + 4 * kBaseArg);
    const uint32_t mask = FrameArg(ctx, kMaskArg);
    EachObject(ctx, 0x4255a, [&](uint32_t object) {
        if ((Read32(object + kFlags) & mask) != 0 && OuterChainHolds(ctx, Read32(object + kOuter), outer))
            TagObject(ctx, 0x425c4, archive, VirtualTarget(archive, 6), object);
    });
    Write32(archive, kArchiveBaseTable);
    SetTryState(ctx, kStateRoutine);

    SaveInTry(ctx);
    SaveFinish(ctx);
}

// The catch of the writing: a thrown text. The temporary file goes, the text is logged on
// the caller's device; the save goes on with the linker's destruction.
GUEST_ENTRY(0x4380f, package_save_4380f) {
    const uint32_t files = Read32(kFileManager);
    CallThiscall(ctx, 0x43824, VirtualTarget(files, 3), files, Local(ctx, kTempName), 0u, 0u);
    CallCdecl(ctx, 0x4383c, output_device_logf_event, FrameArg(ctx, kErrorDeviceArg), kLoadErrorEvent, kOneTextFormat,
              Read32(Local(ctx, kCaughtText)));
    ctx->eax = 0x43845;
    return Ret(ctx);
}
// The catch continuation.
GUEST_ENTRY(0x43845, package_save_43845) { SaveFinish(ctx); }
// A decode inside an instruction: an indirect jump through the root class slot.
GUEST_ENTRY(0x42e4f, package_save_42e4f) { return TailCall(ctx, Read32(ctx->ecx + 0x3850bc)); }

namespace guest {
namespace {
// The text funclets are 0x1a bytes long (the routine's own 0x1d), wider than the plain
// form's 0x14, as a throw slot more than 128 bytes below ebp makes them (and a catch slot
// as well for the 0x1d one): the throw call is their last instruction and returns at their
// end, the entry of the funclet behind. The slots the frame record names are not known
// here, so they keep the guards' slots at ebp-0x18 and ebp-0x14, which do not fit that
// length: the funclets are written from the load of the caught text on.
template <uint32_t Entry, uint32_t Length>
[[noreturn]] void WideRethrowFunclet(GuestContext* ctx) {
    ctx->eax = Read32(ctx->ebp - 0x18);
    GuardRethrowFromLoad<Entry, -0x14, &GuestContext::eax, &GuestContext::ecx, Entry + Length>(ctx, guest_cxx_throw);
}
// The eight scopes that close after the final summary have 10-byte name funclets: the push
// of the name and a near jump into the routine's own name funclet at 0x43968, whose calls
// they run.
[[noreturn]] void NameInRoutineTail(GuestContext* ctx, uint32_t name_text) {
    GuardUnwindInSharedTail(ctx, 0x43968, name_text, error_history_append_unwind, guest_cxx_throw);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x424b1, package_save_rethrow_funclet_424b1) { WideRethrowFunclet<0x424b1, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x424cb, package_save_unwind_funclet_424cb, 0x235f40);
// Inside the funclet above: its rethrow of the caught text.
GUEST_ENTRY(0x424bf, package_save_rethrow_funclet_424b1_424bf) {
    return TailCall(ctx, package_save_rethrow_funclet_424b1);
}
GUEST_FUNCTION(0x42607, package_save_rethrow_funclet_42607) { WideRethrowFunclet<0x42607, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x42621, package_save_unwind_funclet_42621, 0x235f28);
GUEST_FUNCTION(0x42820, package_save_rethrow_funclet_42820) { WideRethrowFunclet<0x42820, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x4283a, package_save_unwind_funclet_4283a, 0x235f00);
GUEST_FUNCTION(0x429e2, package_save_rethrow_funclet_429e2) { WideRethrowFunclet<0x429e2, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x429fc, package_save_unwind_funclet_429fc, 0x235ea8);
GUEST_FUNCTION(0x42cda, package_save_rethrow_funclet_42cda) { WideRethrowFunclet<0x42cda, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x42cf4, package_save_unwind_funclet_42cf4, 0x235e30);
GUEST_FUNCTION(0x42dd9, package_save_rethrow_funclet_42dd9) { WideRethrowFunclet<0x42dd9, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x42df3, package_save_unwind_funclet_42df3, 0x235e10);
GUEST_FUNCTION(0x42f10, package_save_rethrow_funclet_42f10) { WideRethrowFunclet<0x42f10, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x42f2a, package_save_unwind_funclet_42f2a, 0x235df4);
GUEST_FUNCTION(0x4351f, package_save_rethrow_funclet_4351f) { WideRethrowFunclet<0x4351f, 0x1a>(ctx); }
GUEST_UNWIND_FUNCLET(0x43539, package_save_unwind_funclet_43539, 0x235d30);
// One byte before the funclet above: its name entry and rethrow.
GUEST_ENTRY(0x43538, package_save_unwind_funclet_43538) { return TailCall(ctx, package_save_unwind_funclet_43539); }
GUEST_FUNCTION(0x436ef, package_save_rethrow_funclet_436ef) { WideRethrowFunclet<0x436ef, 0x1a>(ctx); }
GUEST_FUNCTION(0x43709, package_save_unwind_funclet_43709) { NameInRoutineTail(ctx, 0x235cdc); }
GUEST_FUNCTION(0x43713, package_save_rethrow_funclet_43713) { WideRethrowFunclet<0x43713, 0x1a>(ctx); }
GUEST_FUNCTION(0x4372d, package_save_unwind_funclet_4372d) { NameInRoutineTail(ctx, 0x235cc0); }
GUEST_FUNCTION(0x43737, package_save_rethrow_funclet_43737) { WideRethrowFunclet<0x43737, 0x1a>(ctx); }
GUEST_FUNCTION(0x43751, package_save_unwind_funclet_43751) { NameInRoutineTail(ctx, 0x235ca4); }
GUEST_FUNCTION(0x4375b, package_save_rethrow_funclet_4375b) { WideRethrowFunclet<0x4375b, 0x1a>(ctx); }
GUEST_FUNCTION(0x43775, package_save_unwind_funclet_43775) { NameInRoutineTail(ctx, 0x235c8c); }
GUEST_FUNCTION(0x4377f, package_save_rethrow_funclet_4377f) { WideRethrowFunclet<0x4377f, 0x1a>(ctx); }
GUEST_FUNCTION(0x43799, package_save_unwind_funclet_43799) { NameInRoutineTail(ctx, 0x235c74); }
GUEST_FUNCTION(0x437a3, package_save_rethrow_funclet_437a3) { WideRethrowFunclet<0x437a3, 0x1a>(ctx); }
GUEST_FUNCTION(0x437bd, package_save_unwind_funclet_437bd) { NameInRoutineTail(ctx, 0x235c60); }
GUEST_FUNCTION(0x437c7, package_save_rethrow_funclet_437c7) { WideRethrowFunclet<0x437c7, 0x1a>(ctx); }
GUEST_FUNCTION(0x437e1, package_save_unwind_funclet_437e1) { NameInRoutineTail(ctx, 0x235c44); }
GUEST_FUNCTION(0x437eb, package_save_rethrow_funclet_437eb) { WideRethrowFunclet<0x437eb, 0x1a>(ctx); }
GUEST_FUNCTION(0x43805, package_save_unwind_funclet_43805) { NameInRoutineTail(ctx, 0x235c2c); }
GUEST_FUNCTION(0x4394b, package_save_rethrow_funclet_4394b) { WideRethrowFunclet<0x4394b, 0x1d>(ctx); }
GUEST_UNWIND_FUNCLET(0x43968, package_save_unwind_funclet_43968, 0x235bbc);

// Entries into the body whose register state is not known: decodes inside instructions,
// and two instruction boundaries (0x42809 in the import tagging's archive reset, 0x431d6
// in the appending of the unmatched earlier exports) whose registers are not given.
GUEST_UNTRANSLATED_ENTRY(0x42374, package_save_42374);
GUEST_UNTRANSLATED_ENTRY(0x4246e, package_save_4246e);
GUEST_UNTRANSLATED_ENTRY(0x42556, package_save_42556);
GUEST_UNTRANSLATED_ENTRY(0x42809, package_save_42809);
GUEST_UNTRANSLATED_ENTRY(0x42935, package_save_42935);
GUEST_UNTRANSLATED_ENTRY(0x42a21, package_save_42a21);
GUEST_UNTRANSLATED_ENTRY(0x42c7c, package_save_42c7c);
GUEST_UNTRANSLATED_ENTRY(0x42c86, package_save_42c86);
GUEST_UNTRANSLATED_ENTRY(0x430a5, package_save_430a5);
GUEST_UNTRANSLATED_ENTRY(0x430bc, package_save_430bc);
GUEST_UNTRANSLATED_ENTRY(0x431d6, package_save_431d6);
