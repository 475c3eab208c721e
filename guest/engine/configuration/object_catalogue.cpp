// The object catalogue: entries that name objects by class and meta class, read from one
// section of the language files found through the path list (and named entries that
// make their names permanent), plus an entry for each file of a second search; rebuilt
// when the language changes, and searched by class and meta class.
#include "guest/engine/configuration/configuration.h"

GUEST_EXTERN(0x121b0, wide_string_array_remove);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x23a80, wide_string_concat);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x30b80, parse_name_value);
GUEST_EXTERN(0x30db0, parse_bool_value);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31760, parse_string_value);
GUEST_EXTERN(0x36820, object_get_language);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x3a7e0, text_record60_copy_construct);
GUEST_EXTERN(0x3b1b0, wide_string_split);
GUEST_EXTERN(0x3d910, string_record44_array_empty);
GUEST_EXTERN(0x3d9d0, string_record60_array_empty);
GUEST_EXTERN(0x3ea20, object_catalogue_refresh);
GUEST_EXTERN(0x4b190, platform_info_query);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;
using namespace guest::config;

namespace guest {
namespace {
constexpr ClassRef kObject44B{0x3850e4, 0x3aca0, 0x3ce90};
constexpr uint32_t kEntries = 0x3850f4, kNames = 0x385140, kCatalogueLanguage = 0x385070;
constexpr uint32_t kSystemObject = 0x2c2f10, kFileManager = 0x2961a4, kSlotListFiles = 10;
constexpr uint32_t kTwoTexts = 0x22b37c, kPatternPart = 0x234de0, kLanguagePattern = 0x234dd4,
                   kLanguageSuffix = 0x234dcc, kFallbackSuffix = 0x234db0, kSection = 0x234dbc;
constexpr uint32_t kEntryKey = 0x232c80, kNameEntryKey = 0x234d30, kSecondPattern = 0x234cd0,
                   kSecondClassName = 0x232920, kNameSeparator = 0x2303fc;
constexpr uint32_t kEntryFields[] = {0x234da4, 0x234d94, 0x234d7c, 0x234d60, 0x234d48};
constexpr uint32_t kNameEntryFields[] = {0x234d1c, 0x234d0c, 0x234d94};
constexpr uint32_t kSkippedExtensions[] = {0x2319b8, 0x234cc8, 0x234cbc};
constexpr uint32_t kPermanentName = 0x4000000;
constexpr uint32_t kPathChars = 256, kSectionChars = 0x7fff;
constexpr uint16_t kOpen = '(', kClose = ')';
// What an exception passing destroys of the frame: the file list by its removal, each
// string by the destructor the routine's own exit runs on it.
constexpr uint32_t kListRemoval = 0x121b0, kStringDestroy = 0x11e90;

// The refresh's locals, from the frame's low end: the path (formatted into room for the
// formatter's 1,024 characters; a path of 256 or more is not used), the section, the file
// list, the strings of the second search and the loop state. The top 16 bytes below the
// registration stay the guard's.
constexpr uint32_t kPath = 0, kSectionBuffer = kPath + 2048, kList = kSectionBuffer + 0x10000,
                   kSeparatorString = kList + 12, kRight = kSeparatorString + 12, kExtension = kRight + 12,
                   kAfter = kExtension + 12, kPathIndex = kAfter + 12, kFileIndex = kPathIndex + 4,
                   kPatternAt = kFileIndex + 4, kSuffixAt = kPatternAt + 4, kLineLength = kSuffixAt + 4,
                   kBase = kLineLength + 4, kLocals = kBase + 4 + 16;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - 0xC - kLocals + offset; }
uint32_t StringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }
void ClearString(uint32_t string) {
    Write32(string, 0);
    Write32(string + 4, 0);
    Write32(string + 8, 0);
}

// A zeroed record appended to a record array; eax = the record.
void AppendZeroedRecord(GuestContext* ctx, uint32_t array, uint32_t size, uint32_t realloc_ret) {
    DynArrayAppendIndex(ctx, array, size, realloc_ret, dyn_array_realloc);
    const uint32_t record = Read32(array) + size * ctx->eax;
    ZeroBuffer(ctx, record, size);
    ctx->eax = record;
}

// Whether the path (after a format) still fits its 256 characters.
bool PathFits(GuestContext* ctx, uint32_t ret) {
    CallCdecl(ctx, ret, wcs_length, Local(ctx, kPath));
    return ctx->eax < kPathChars;
}

// The file list: every name removed, its storage freed, the record cleared. Its unwind
// step (opened by ListFiles) ends first.
void DestroyList(GuestContext* ctx, uint32_t list, uint32_t remove_ret, uint32_t free_ret) {
    HostUnwindListDestroyLeave(ctx);
    CallThiscall(ctx, remove_ret, wide_string_array_remove, list, 0u, Read32(list + 4));
    if (Read32(list) != 0) {
        const uint32_t allocator = Read32(kAllocator);
        CallThiscall(ctx, free_ret, VirtualTarget(allocator, 2), allocator, Read32(list));
    }
    ClearString(list);
}

// The file list from its construction on is destroyed as DestroyList destroys it when an
// exception passes; the step stays open until DestroyList.
void ListFiles(GuestContext* ctx, uint32_t ret, uint32_t list, uint32_t pattern) {
    ClearString(list);
    HostUnwindListDestroyEnter(ctx, kListRemoval, list);
    const uint32_t manager = Read32(kFileManager);
    CallThiscall(ctx, ret, VirtualTarget(manager, kSlotListFiles), manager, list, pattern, 1u, 0u);
}

// Reads the catalogue section of the file the path names into the section buffer.
bool ReadSection(GuestContext* ctx, uint32_t ret) {
    const uint32_t cfg = ConfigObject();
    CallThiscall(ctx, ret, VirtualTarget(cfg, kSlotReadSection), cfg, kSection, Local(ctx, kSectionBuffer),
                 kSectionChars, Local(ctx, kPath));
    return ctx->eax != 0;
}

// The whole body is the guard's try (state 0). The file list and the strings of the second
// search are destroyed, innermost first, when an exception passes while they live: each
// has a host unwind step on the stack below the saved registers from its construction to
// its destruction (the image gives no addresses for the routine's own unwind steps).
// Entry 1 (0x3ee11): parse_bool_value has returned for the name entry in esi (its three
// arguments still pushed), edi = the line, ebx = its value, the line's length in the frame;
// the guest's frame holds no host step, so the file list's step is opened there.
void object_catalogue_refresh_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto after_bool;
    GuardFrameEnter(ctx, 0x19b2f0, kLocals);
    SetTryState(ctx, 0);
    if (Read32(ctx->ebp + 8) == 0) {
        Call(ctx, 0x3ea4c, object_get_language);
        CallCdecl(ctx, 0x3ea5a, wcs_compare_nocase, kCatalogueLanguage, ctx->eax);
        if (ctx->eax == 0) goto done;
    }
    Call(ctx, 0x3ea69, object_get_language);
    CallCdecl(ctx, 0x3ea75, wcs_copy, kCatalogueLanguage, ctx->eax);
    CallThiscall(ctx, 0x3ea81, string_record60_array_empty, kEntries, 0u);
    CallThiscall(ctx, 0x3ea8d, string_record44_array_empty, kNames, 0u);
    Write32(Local(ctx, kPathIndex), 0);

path_loop:
    ctx->eax = Read32(kSystemObject);
    if (S32(Read32(Local(ctx, kPathIndex))) >= S32(Read32(ctx->eax + 88))) goto second_search;
    ctx->esi = Read32(ctx->eax + 84) + 12 * Read32(Local(ctx, kPathIndex));
    Call(ctx, 0x3eac1, platform_info_query);
    Write32(Local(ctx, kBase), ctx->eax);
    CallCdecl(ctx, 0x3eadb, wcs_format_1024, Local(ctx, kPath), kTwoTexts, ctx->eax, StringText(ctx->esi));
    if (!PathFits(ctx, 0x3eae6)) goto next_path;
    CallCdecl(ctx, 0x3eaf6, wcs_find_substring, Local(ctx, kPath), kPatternPart);
    if (ctx->eax == 0) goto next_path;
    Write32(Local(ctx, kPatternAt), ctx->eax);
    CallCdecl(ctx, 0x3eb0c, wcs_format_1024, ctx->eax, kLanguagePattern);
    if (!PathFits(ctx, 0x3eb17)) goto next_path;
    ListFiles(ctx, 0x3eb3a, Local(ctx, kList), Local(ctx, kPath));
    Write32(Local(ctx, kFileIndex), 0);

file_loop:
    if (S32(Read32(Local(ctx, kFileIndex))) >= S32(Read32(Local(ctx, kList) + 4))) goto files_done;
    ctx->esi = Read32(Local(ctx, kList)) + 12 * Read32(Local(ctx, kFileIndex));
    CallCdecl(ctx, 0x3eb6e, wcs_format_1024, Read32(Local(ctx, kPatternAt)), kTwoTexts, Read32(Local(ctx, kBase)),
              StringText(ctx->esi));
    CallCdecl(ctx, 0x3eb7a, wcs_length, Local(ctx, kPath));
    // The language goes over the last four characters: a path too short or too long for
    // that is not read.
    if (ctx->eax < 4 || ctx->eax >= kPathChars) goto next_file;
    Write32(Local(ctx, kSuffixAt), Local(ctx, kPath) + 2 * (ctx->eax - 4));
    Call(ctx, 0x3eba6, object_get_language);
    CallCdecl(ctx, 0x3ebb8, wcs_format_1024, Read32(Local(ctx, kSuffixAt)), kLanguageSuffix, ctx->eax);
    if (!PathFits(ctx, 0x3ebc3)) goto next_file;
    if (!ReadSection(ctx, 0x3ebe6)) {
        CallCdecl(ctx, 0x3ebf8, wcs_copy, Read32(Local(ctx, kSuffixAt)), kFallbackSuffix);
        if (!ReadSection(ctx, 0x3ec17)) goto next_file;
    }
    ctx->edi = Local(ctx, kSectionBuffer);

line_loop:
    // The walk ends at the empty line, or at the buffer's end should the section fill it.
    if (ctx->edi >= Local(ctx, kSectionBuffer) + 2 * kSectionChars || Read16(ctx->edi) == 0) goto next_file;
    CallCdecl(ctx, 0x3ec35, wcs_length, ctx->edi);
    Write32(Local(ctx, kLineLength), ctx->eax);
    CallCdecl(ctx, 0x3ec45, wcs_find_substring, ctx->edi, kSeparator);
    if (ctx->eax == 0) goto next_line;
    Write16(ctx->eax, 0);
    ctx->ebx = ctx->eax + 2;
    if (Read16(ctx->ebx) == kOpen) ctx->ebx += 2;
    CallCdecl(ctx, 0x3ec66, wcs_length, ctx->ebx);
    if (ctx->eax != 0 && Read16(ctx->ebx + 2 * (ctx->eax - 1)) == kClose) Write16(ctx->ebx + 2 * (ctx->eax - 1), 0);
    CallCdecl(ctx, 0x3ec7c, wcs_compare_nocase, ctx->edi, kEntryKey);
    if (ctx->eax == 0) {
        AppendZeroedRecord(ctx, kEntries, 60, 0x3ec84);
        ctx->esi = ctx->eax;
        for (uint32_t f = 0; f < 5; ++f) {
            CallCdecl(ctx, 0x3ecc9, parse_string_value, ctx->ebx, kEntryFields[f], ctx->esi + 12 * f);
        }
        goto next_line;
    }
    CallCdecl(ctx, 0x3ed42, wcs_compare_nocase, ctx->edi, kNameEntryKey);
    if (ctx->eax != 0) goto next_line;
    AppendZeroedRecord(ctx, kNames, 44, 0x3ed8a);
    ctx->esi = ctx->eax;
    for (uint32_t f = 0; f < 3; ++f) {
        CallCdecl(ctx, 0x3edd0, parse_string_value, ctx->ebx, kNameEntryFields[f], ctx->esi + 12 * f);
    }
    CallCdecl(ctx, 0x3edff, parse_name_value, ctx->ebx, 0x234cf8u, ctx->esi + 36);
    PushArgs(ctx, ctx->ebx, 0x234ce0u, ctx->esi + 40);
    Call(ctx, 0x3ee11, parse_bool_value);
after_bool:
    ctx->esp += 12;
    if (entry == 1) HostUnwindListDestroyEnter(ctx, kListRemoval, Local(ctx, kList));
    ctx->eax = Read32(Read32(kNameArray) + 4 * Read32(ctx->esi + 36));
    // A name index without an entry has no flags to set: it is passed over rather than
    // written through a null entry.
    if (ctx->eax != 0) Write32(ctx->eax + 4, Read32(ctx->eax + 4) | kPermanentName);

next_line:
    ctx->edi += 2 * (Read32(Local(ctx, kLineLength)) + 1);
    YieldCheck(ctx);
    goto line_loop;

next_file:
    Write32(Local(ctx, kFileIndex), Read32(Local(ctx, kFileIndex)) + 1);
    YieldCheck(ctx);
    goto file_loop;

files_done:
    DestroyList(ctx, Local(ctx, kList), 0x3ee62, 0x3ee79);
next_path:
    Write32(Local(ctx, kPathIndex), Read32(Local(ctx, kPathIndex)) + 1);
    YieldCheck(ctx);
    goto path_loop;

second_search:
    ListFiles(ctx, 0x3eeb2, Local(ctx, kList), kSecondPattern);
    CallThiscall(ctx, 0x3eec4, wide_string_construct_text, Local(ctx, kSeparatorString), kNameSeparator);
    HostUnwindActionEnter(ctx, kStringDestroy, Local(ctx, kSeparatorString));
    for (Write32(Local(ctx, kFileIndex), 0);
         S32(Read32(Local(ctx, kFileIndex))) < S32(Read32(Local(ctx, kList) + 4));
         Write32(Local(ctx, kFileIndex), Read32(Local(ctx, kFileIndex)) + 1)) {
        ctx->esi = Read32(Local(ctx, kList)) + 12 * Read32(Local(ctx, kFileIndex));
        ClearString(Local(ctx, kRight));
        HostUnwindActionEnter(ctx, kStringDestroy, Local(ctx, kRight));
        CallThiscall(ctx, 0x3ef0c, wide_string_split, ctx->esi, Local(ctx, kSeparatorString), 0u,
                     Local(ctx, kRight), 1u);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x3ef2a, wide_string_concat, Local(ctx, kSeparatorString), Local(ctx, kExtension),
                         Local(ctx, kRight));
            HostUnwindActionEnter(ctx, kStringDestroy, Local(ctx, kExtension));
            ctx->ebx = 0;
            for (uint32_t skipped : kSkippedExtensions) {
                CallCdecl(ctx, 0x3ef50, wcs_compare_nocase, StringText(Local(ctx, kExtension)), skipped);
                if (ctx->eax == 0) ctx->ebx = 1;
            }
            if (ctx->ebx == 0) {
                AppendZeroedRecord(ctx, kEntries, 60, 0x3eff8);
                ctx->edi = ctx->eax;
                ClearString(Local(ctx, kAfter));
                HostUnwindActionEnter(ctx, kStringDestroy, Local(ctx, kAfter));
                CallThiscall(ctx, 0x3f01e, wide_string_split, ctx->esi, Local(ctx, kSeparatorString), 0u,
                             Local(ctx, kAfter), 0u);
                CallThiscall(ctx, 0x3f02d, wide_string_assign, ctx->edi, Local(ctx, kAfter));
                CallThiscall(ctx, 0x3f03b, wide_string_assign_text, ctx->edi + 12, kSecondClassName);
                ClassGetInline(ctx, kObject44B, 0x3f05a, 0x3f067);
                CallThiscall(ctx, 0x3f077, object_path_name, ctx->eax, 0u, 0u);
                CallThiscall(ctx, 0x3f085, wide_string_assign_text, ctx->edi + 24, ctx->eax);
                HostUnwindActionLeave(ctx);
                CallThiscall(ctx, 0x3f090, dyn_array_destroy_elem2, Local(ctx, kAfter));
            }
            HostUnwindActionLeave(ctx);
            CallThiscall(ctx, 0x3f0a1, dyn_array_destroy_elem2, Local(ctx, kExtension));
        }
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, 0x3f0b2, dyn_array_destroy_elem2, Local(ctx, kRight));
        YieldCheck(ctx);
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0x3f0d0, dyn_array_destroy_elem2, Local(ctx, kSeparatorString));
    DestroyList(ctx, Local(ctx, kList), 0x3f0e9, 0x3f100);
done:
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (force flag): rebuilds the catalogue when forced or when the language changed.
GUEST_FUNCTION(0x3ea20, object_catalogue_refresh) { object_catalogue_refresh_body(ctx, 0); }
GUEST_ENTRY(0x3ee11, object_catalogue_refresh_3ee11) { object_catalogue_refresh_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0x3eb93, object_catalogue_refresh_3eb93);
GUEST_UNTRANSLATED_ENTRY(0x3ec8c, object_catalogue_refresh_3ec8c);
GUEST_UNTRANSLATED_ENTRY(0x3f000, object_catalogue_refresh_3f000);
GUEST_RETHROW_FUNCLET(0x3f129, object_catalogue_refresh_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3f13d, object_catalogue_refresh_unwind_funclet, 0x234c90);

// cdecl (out array, class, meta class or 0, force flag): every catalogue entry of the
// class and meta-class path (the empty text without a meta class) appended to the array.
// esi = the entry index, edi = the class's name text, ebx = the meta class's path.
GUEST_FUNCTION(0x3f160, object_catalogue_find) {
    GuardFrameEnter(ctx, 0x19b300, 16);
    SetTryState(ctx, 0);
    const uint32_t out = Read32(ctx->ebp + 8), cls = Read32(ctx->ebp + 0xC), meta = Read32(ctx->ebp + 0x10);
    if (cls == 0) CallCdecl(ctx, 0x3f197, guest_assert_fail, 0x229c98u, kSourceFile, 4347u);
    ClassGetInline(ctx, kMetaclass, 0x3f1ae, 0x3f1bb);
    if (cls == ctx->eax && meta == 0) CallCdecl(ctx, 0x3f1d8, guest_assert_fail, 0x234e1cu, kSourceFile, 4348u);
    CallCdecl(ctx, 0x3f1e6, object_catalogue_refresh, Read32(ctx->ebp + 0x14));
    ctx->edi = NameText(Read32(cls + kName));
    ctx->ebx = kEmptyText;
    if (meta != 0) {
        CallThiscall(ctx, 0x3f20c, object_path_name, meta, 0u, 0u);
        ctx->ebx = ctx->eax;
    }
    for (ctx->esi = 0; S32(ctx->esi) < S32(Read32(kEntries + 4)); ctx->esi += 1) {
        const uint32_t entry = Read32(kEntries) + 60 * ctx->esi;
        CallCdecl(ctx, 0x3f23c, wcs_compare_nocase, StringText(entry + 12), ctx->edi);
        if (ctx->eax == 0) {
            CallCdecl(ctx, 0x3f25a, wcs_compare_nocase, StringText(Read32(kEntries) + 60 * ctx->esi + 24), ctx->ebx);
            if (ctx->eax == 0) {
                DynArrayAppendIndex(ctx, out, 60, 0x3f28e, dyn_array_realloc);
                CallThiscall(ctx, 0x3f2a6, text_record60_copy_construct, Read32(out) + 60 * ctx->eax,
                             Read32(kEntries) + 60 * ctx->esi);
            }
        }
        YieldCheck(ctx);
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3f2de, object_catalogue_find_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3f2f2, object_catalogue_find_unwind_funclet, 0x234de8);
