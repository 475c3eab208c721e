// The configuration object: its construction, initialisation and destruction, the
// operations on whole files and sections (flush and forget all, never save, a section as
// text lines, emptying a section), the dump of its file map's hash chains, and the typed
// values read and written as text through its own virtual slots.
//
// The guarded routines run under the kit's host guard, which appends their name texts as
// their funclets would; the funclets' catch and throw slots are not known, so their
// entries, which nothing reaches, stop the program naming their address.
#include "guest/engine/configuration/config_sections.h"
#include "guest/engine/containers/string_map_common.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x38ae0, map_rehash_b);
GUEST_EXTERN(0x98690, string_map_pairs_empty);
GUEST_EXTERN(0xc76b0, config_file_map_rehash);
GUEST_EXTERN(0xce3b0, config_file_pairs_destroy);
GUEST_EXTERN(0xce420, config_cache_find_file);
GUEST_EXTERN(0xce600, config_cache_flush);

namespace guest {
void config_file_map_destroy(GuestContext* ctx);
void config_cache_destroy(GuestContext* ctx);
void config_file_map_dump_hash(GuestContext* ctx);
namespace {
constexpr uint32_t kBaseVtable = 0x24eaa0, kCacheVtable = 0x24f858;
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
// Map record: +0 pairs, +4 count, +8 max, +12 buckets, +16 bucket count; pairs begin with
// the next index, then the key string at +4 and the value at +16.
constexpr uint32_t kPairs = 0, kCount = 4, kMax = 8, kBuckets = 12, kBucketCount = 16;
constexpr uint32_t kKey = 4, kValue = 16;
constexpr uint32_t kStringPairSize = 28, kFilePairSize = 44;
constexpr uint32_t kNoChain = 0xFFFFFFFFu;
// File entry: +20 dirty, +24 never to be saved.
constexpr uint32_t kDirty = 20, kNoSave = 24;
// The object: +4 the file map, +24 the default file name, +36 the second file name.
constexpr uint32_t kFiles = 4, kDefaultName = 24, kSecondName = 36;
// Its own slots: 4 the text read, 12 the text write, 13 the flush.
constexpr uint32_t kSlotGetString = 4, kSlotSetString = 12, kSlotFlush = 13;
// Texts: the section line's format, the true and false words, the value formats.
constexpr uint32_t kLineFormat = 0x24fbcc, kTrueWord = 0x22f9a0, kFalseWord = 0x22f994, kIntFormat = 0x22f984,
                   kFloatFormat = 0x22f98c;
// What wcs_format_1024 writes at most, in characters: the section line's scratch buffer
// and the setters' buffer hold that much, so that no line or value is cut or overruns.
constexpr uint32_t kFormatChars = 1024;
// The reads' buffers: a temporary text buffer, a number's, a counted string's.
constexpr uint32_t kTempChars = 1024, kNumberChars = 80, kStringChars = 4096;

// The object's text read (slot 4) into `buffer` of `chars` characters: eax = found.
void ReadValue(GuestContext* ctx, uint32_t return_address, uint32_t section, uint32_t key, uint32_t buffer,
               uint32_t chars, uint32_t file) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kSlotGetString), ctx->esi, section, key, buffer, chars,
                 file);
}
// The object's text write (slot 12).
void WriteValue(GuestContext* ctx, uint32_t return_address, uint32_t section, uint32_t key, uint32_t text,
                uint32_t file) {
    CallThiscall(ctx, return_address, VirtualTarget(ctx->esi, kSlotSetString), ctx->esi, section, key, text, file);
}

// The getters of a number: esi = the object, an 80-character buffer at [esp] under the
// host guard; (section, key, out, file), ret 16. When the value is found, `store` turns
// the buffer into the out word and eax = 1; otherwise eax = 0 and out is left alone.
template <typename Store>
void NumberGetBody(GuestContext* ctx, uint32_t name_text, uint32_t read_return, Store store) {
    constexpr uint32_t kLocals = 2 * kNumberChars;
    constexpr uint32_t kArgs = kHostGuardBytes + kLocals + 4 + 4;
    Push(ctx, ctx->esi);
    ctx->esp -= kLocals;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    const uint32_t buffer = ctx->esp + kHostGuardBytes;
    ReadValue(ctx, read_return, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), buffer, kNumberChars, Stack(ctx, kArgs + 12));
    if (ctx->eax != 0) {
        store(buffer, Stack(ctx, kArgs + 8));
        ctx->eax = 1;
    }
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->esi = Pop(ctx);
    Ret(ctx, 16);
}

// The setters of a number: esi = the object, a 1,024-character buffer at [esp] under the
// host guard; (section, key, value, file), ret 16. `format` writes the value's text into
// the buffer, which then goes to the text write. The guest's buffer holds 32 characters,
// too few for a large float in a fixed-point format; this one holds whatever the
// formatter writes.
template <typename Format>
void NumberSetBody(GuestContext* ctx, uint32_t name_text, uint32_t write_return, Format format) {
    constexpr uint32_t kLocals = 2 * kFormatChars;
    constexpr uint32_t kArgs = kHostGuardBytes + kLocals + 4 + 4;
    Push(ctx, ctx->esi);
    ctx->esp -= kLocals;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text);
    const uint32_t buffer = ctx->esp + kHostGuardBytes;
    format(buffer, ctx->esp + kArgs + 8);
    WriteValue(ctx, write_return, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), buffer, Stack(ctx, kArgs + 12));
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->esi = Pop(ctx);
    Ret(ctx, 16);
}
}  // namespace
}  // namespace guest

// ---- construction and destruction ----

// this-call on a file map: the bucket array freed, then the pairs. Its frame destroys the
// pairs when the free throws.
GUEST_FUNCTION(0xceae0, config_file_map_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostUnwindActionEnter(ctx, 0xce3b0, ctx->esi);
    if (Read32(ctx->esi + kBuckets) != 0) FreeMapBlock(ctx, 0xceb0c, Read32(ctx->esi + kBuckets));
    HostUnwindActionLeave(ctx);
    Write32(ctx->esi + kBuckets, 0);
    Write32(ctx->esi + kBucketCount, 0);
    ctx->ecx = ctx->esi;
    ctx->esi = Pop(ctx);
    return TailCall(ctx, config_file_pairs_destroy);
}

// this-call on 48 bytes: eax = this, the object with no cached files (8 empty buckets) and
// two empty names. Its frame destroys the file map's pairs when the rebuild throws.
GUEST_FUNCTION(0xceb60, config_cache_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kBaseVtable);
    Write32(ctx->esi + kFiles + kPairs, 0);
    Write32(ctx->esi + kFiles + kCount, 0);
    Write32(ctx->esi + kFiles + kMax, 0);
    Write32(ctx->esi + kFiles + kBuckets, 0);
    Write32(ctx->esi + kFiles + kBucketCount, 8);
    HostUnwindActionEnter(ctx, 0xce3b0, ctx->esi + kFiles);
    CallThiscall(ctx, 0xceba4, config_file_map_rehash, ctx->esi + kFiles);
    HostUnwindActionLeave(ctx);
    Write32(ctx->esi, kCacheVtable);
    for (uint32_t word = kDefaultName; word < kSecondName + 12; word += 4) Write32(ctx->esi + word, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (default file name, second file name, a word not read), ret 12.
GUEST_FUNCTION(0xcf130, config_cache_init) {
    constexpr uint32_t kArgs = kHostGuardBytes + 4 + 4;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24fa30);
    CallThiscall(ctx, 0xcf163, wide_string_assign_text, ctx->esi + kDefaultName, Stack(ctx, kArgs));
    CallThiscall(ctx, 0xcf171, wide_string_assign_text, ctx->esi + kSecondName, Stack(ctx, kArgs + 4));
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0xcf185, config_cache_init_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf199, config_cache_init_unwind_funclet);

// this-call: every dirty cached file that may be saved written back and forgotten, then
// the names and the file map destroyed; the base vtable stored last. Its frame destroys
// the members not yet destroyed when an exception passes, innermost (the second name)
// first.
GUEST_FUNCTION(0xcf6a0, config_cache_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24fc18);
    Write32(ctx->esi, kCacheVtable);
    HostUnwindActionEnter(ctx, 0xceae0, ctx->esi + kFiles);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kDefaultName);
    HostUnwindActionEnter(ctx, 0x12000, ctx->esi + kSecondName);
    CallThiscall(ctx, 0xcf6d6, config_cache_flush, ctx->esi, 1u, 0u);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xcf6e5, wide_string_destroy, ctx->esi + kSecondName);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xcf6f0, wide_string_destroy, ctx->esi + kDefaultName);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xcf6fb, config_file_map_destroy, ctx->esi + kFiles);
    Write32(ctx->esi, kBaseVtable);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xcf71e, config_cache_destroy_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf732, config_cache_destroy_unwind_funclet);

// this-call (flags), ret 4: eax = this, destroyed; with bit 0 its storage freed through
// the allocator's slot 2.
GUEST_FUNCTION(0xcf750, config_cache_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xcf758, config_cache_destroy, ctx->esi);
    if ((Stack(ctx, 8) & 1) != 0) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0xcf76a, VirtualTarget(allocator, 2), allocator, ctx->esi);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- whole files and sections ----

// this-call: the object's own flush (slot 13) with forget 1 for every file; eax as the
// slot leaves it.
GUEST_FUNCTION(0xcebe0, config_cache_flush_and_forget_all) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f8a4);
    CallThiscall(ctx, 0xcec0c, VirtualTarget(ctx->esi, kSlotFlush), ctx->esi, 1u, 0u);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xcec22, config_cache_flush_and_forget_all_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcec36, config_cache_flush_and_forget_all_unwind_funclet);

// this-call (file name text or 0), ret 4: the file's entry, made when the file does not
// exist, is never written back.
GUEST_FUNCTION(0xcf3e0, config_cache_mark_no_save) {
    constexpr uint32_t kFile = kHostGuardBytes + 4 + 4;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24fb64);
    CallThiscall(ctx, 0xcf40e, config_cache_find_file, ctx->esi, Stack(ctx, kFile), 1u);
    if (ctx->eax != 0) Write32(ctx->eax + kNoSave, 1);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xcf431, config_cache_mark_no_save_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf445, config_cache_mark_no_save_unwind_funclet);

// this-call (section text, buffer, size in characters, file name text or 0), ret 16:
// eax = 1 and the section's pairs as zero-terminated lines in pair order, then an empty
// line; or 0 and an empty first line when the file or the section is missing. The walk
// ends before a key that leaves no room (the guest's own test) and before a line that,
// with its zero and the final empty line, would pass the size: each line is formatted
// into a scratch buffer first, so nothing is written past the size. Frame: the key string
// at [esp], the scratch buffer at [esp+12], then the host guard; esi = the object, then
// the entry; ebp = the section; ebx = the pair index; edi = the write position.
GUEST_FUNCTION(0xcf470, config_cache_get_section_lines) {
    constexpr uint32_t kLocals = 12 + 2 * kFormatChars;
    constexpr uint32_t kArgs = kHostGuardBytes + kLocals + 16 + 4;
    constexpr uint32_t kSection = kArgs, kBuffer = kArgs + 4, kSize = kArgs + 8, kFile = kArgs + 12;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    ctx->esp -= kLocals;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24fb94);
    const uint32_t key = ctx->esp + kHostGuardBytes, scratch = key + 12;
    Write16(Stack(ctx, kBuffer), 0);
    CallThiscall(ctx, 0xcf4b4, config_cache_find_file, ctx->esi, Stack(ctx, kFile), 0u);
    if (ctx->eax == 0) goto done;
    ctx->esi = ctx->eax;
    ctx->ebp = FindSection(ctx, ctx->esi, Stack(ctx, kSection), key, 0xcf4c8);
    if (ctx->ebp == 0) goto done;
    ctx->edi = Stack(ctx, kBuffer);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->ebp + kCount)); ++ctx->ebx) {
        const uint32_t pair = Read32(ctx->ebp + kPairs) + kStringPairSize * ctx->ebx;
        const uint32_t written = static_cast<uint32_t>(S32(ctx->edi - Stack(ctx, kBuffer)) / 2);
        CallCdecl(ctx, 0xcf51e, wcs_length, MapStringText(pair + kKey));
        if (S32(ctx->eax + written + 1) >= S32(Stack(ctx, kSize))) break;
        CallCdecl(ctx, 0xcf553, wcs_format_1024, scratch, kLineFormat, MapStringText(pair + kKey),
                  MapStringText(pair + kValue));
        // A line the scratch buffer could not hold whole (the formatter reports 1,024 or
        // -1), or one that leaves no room for its zero and the final one, is not written.
        if (ctx->eax >= kFormatChars || S32(ctx->eax + written + 2) > S32(Stack(ctx, kSize))) break;
        for (uint32_t i = 0; i <= ctx->eax; ++i) Write16(ctx->edi + 2 * i, Read16(scratch + 2 * i));
        ctx->edi += 2 * (ctx->eax + 1);
        YieldCheck(ctx);
    }
    Write16(ctx->edi, 0);
    ctx->eax = 1;
done:
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0xcf59a, config_cache_get_section_lines_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf5ae, config_cache_get_section_lines_unwind_funclet);

// this-call (section text, file name text or 0), ret 8: a section with pairs loses them
// (8 empty buckets) and its file becomes dirty; a missing or empty section is left alone.
// The key string lives at [esp]; esi = the object, edi = the entry, ebx = the section.
GUEST_FUNCTION(0xcf5d0, config_cache_empty_section) {
    constexpr uint32_t kArgs = kHostGuardBytes + 12 + 12 + 4;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 12;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24fbd8);
    CallThiscall(ctx, 0xcf608, config_cache_find_file, ctx->esi, Stack(ctx, kArgs + 4), 0u);
    ctx->edi = ctx->eax;
    if (ctx->edi == 0) goto done;
    ctx->ebx = FindSection(ctx, ctx->edi, Stack(ctx, kArgs), ctx->esp + kHostGuardBytes, 0xcf61c);
    if (ctx->ebx == 0 || S32(Read32(ctx->ebx + kCount)) <= 0) goto done;
    CallThiscall(ctx, 0xcf64e, string_map_pairs_empty, ctx->ebx, 0u);
    Write32(ctx->ebx + kBucketCount, 8);
    CallThiscall(ctx, 0xcf65d, map_rehash_b, ctx->ebx);
    Write32(ctx->edi + kDirty, 1);
done:
    HostGuardLeave(ctx);
    ctx->esp += 12;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xcf66e, config_cache_empty_section_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf682, config_cache_empty_section_unwind_funclet);
// Inside the append funclet, after its push of the name text.
GUEST_UNTRANSLATED_ENTRY(0xcf687, config_cache_empty_section_unwind_funclet_cf687);

// ---- the dump ----

// this-call (output device), ret 4: the heading, then the file map's hash chains.
GUEST_FUNCTION(0xcf1c0, config_cache_dump) {
    constexpr uint32_t kDevice = kHostGuardBytes + 4 + 4;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24fa5c);
    CallThiscall(ctx, 0xcf1ef, output_device_log, Stack(ctx, kDevice), 0x24fa88u);
    CallThiscall(ctx, 0xcf1fd, config_file_map_dump_hash, ctx->esi + kFiles, Stack(ctx, kDevice));
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xcf215, config_cache_dump_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf229, config_cache_dump_unwind_funclet);

// this-call on a file map (output device), ret 4: the pair and bucket counts, then one
// line per bucket with the length of its chain. esi = the map, ebx = the bucket, edi =
// the chain length.
GUEST_FUNCTION(0xcf250, config_file_map_dump_hash) {
    constexpr uint32_t kDevice = kHostGuardBytes + 12 + 4;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24faa0);
    CallCdecl(ctx, 0xcf279, output_device_logf, Stack(ctx, kDevice), 0x24fae8u, Read32(ctx->esi + kCount),
              Read32(ctx->esi + kBucketCount));
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kBucketCount)); ++ctx->ebx) {
        ctx->edi = 0;
        for (ctx->eax = Read32(Read32(ctx->esi + kBuckets) + 4 * ctx->ebx); ctx->eax != kNoChain;
             ctx->eax = Read32(Read32(ctx->esi + kPairs) + kFilePairSize * ctx->eax)) {
            ++ctx->edi;
            YieldCheck(ctx);
        }
        CallCdecl(ctx, 0xcf2a5, output_device_logf, Stack(ctx, kDevice), 0x24fac0u, ctx->ebx, ctx->edi);
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xcf2c3, config_file_map_dump_hash_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf2d7, config_file_map_dump_hash_unwind_funclet);

// ---- typed values ----

// this-call (section text, key text, file name text or 0), ret 12: eax = the next
// temporary buffer, holding the value (at most 1,023 characters) or the empty text.
// esi = the object, edi = the buffer.
GUEST_FUNCTION(0xcec60, config_cache_get_text_temp) {
    constexpr uint32_t kArgs = kHostGuardBytes + 8 + 4;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f8d0);
    CallCdecl(ctx, 0xcec88, temp_wide_buffer_next);
    ctx->edi = ctx->eax;
    ReadValue(ctx, 0xceca6, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), ctx->edi, kTempChars, Stack(ctx, kArgs + 8));
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 12);
}
GUEST_UNTRANSLATED_ENTRY(0xcecbf, config_cache_get_text_temp_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcecd3, config_cache_get_text_temp_unwind_funclet);

// this-call (section text, key text, i32 address, file name text or 0), ret 16: eax = 1
// and the value read as a decimal number, or 0.
GUEST_FUNCTION(0xcecf0, config_cache_get_int) {
    NumberGetBody(ctx, 0x24f900, 0xced3a, [ctx](uint32_t buffer, uint32_t out) {
        CallCdecl(ctx, 0xced4e, wcs_to_int, buffer);
        Write32(out, ctx->eax);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xced7a, config_cache_get_int_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xced8e, config_cache_get_int_unwind_funclet);

// this-call (section text, key text, f32 address, file name text or 0), ret 16: eax = 1
// and the value parsed as a double and rounded to single precision, or 0.
GUEST_FUNCTION(0xcedb0, config_cache_get_float) {
    NumberGetBody(ctx, 0x24f930, 0xcedfa, [ctx](uint32_t buffer, uint32_t out) {
        CallCdecl(ctx, 0xcee0e, wcs_to_float, buffer);
        FstpF32(ctx, out);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xcee3d, config_cache_get_float_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcee51, config_cache_get_float_unwind_funclet);

// this-call (section text, key text, boolean word address, file name text or 0), ret 16:
// eax = 1 and the word 1 for the true word in any letter case or a number equal to 1,
// else 0; or eax = 0 and the word left alone.
GUEST_FUNCTION(0xcee70, config_cache_get_bool) {
    NumberGetBody(ctx, 0x24f964, 0xceeba, [ctx](uint32_t buffer, uint32_t out) {
        CallCdecl(ctx, 0xceed3, wcs_compare_nocase, buffer, kTrueWord);
        if (ctx->eax == 0) {
            Write32(out, 1);
            return;
        }
        CallCdecl(ctx, 0xceee4, wcs_to_int, buffer);
        Write32(out, ctx->eax == 1 ? 1 : 0);
    });
}
GUEST_UNTRANSLATED_ENTRY(0xcef25, config_cache_get_bool_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcef39, config_cache_get_bool_unwind_funclet);
// Inside the append funclet; it ends in that funclet's rethrow.
GUEST_UNTRANSLATED_ENTRY(0xcef44, config_cache_get_bool_unwind_funclet_cef44);

// this-call (section text, key text, i32 value, file name text or 0), ret 16: the value
// written in the integer format.
GUEST_FUNCTION(0xcef60, config_cache_set_int) {
    NumberSetBody(ctx, 0x24f998, 0xcefb4, [ctx](uint32_t buffer, uint32_t value) {
        CallCdecl(ctx, 0xcefa0, wcs_format_1024, buffer, kIntFormat, Read32(value));
    });
}
GUEST_UNTRANSLATED_ENTRY(0xcefc9, config_cache_set_int_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcefdd, config_cache_set_int_unwind_funclet);

// this-call (section text, key text, f32 value, file name text or 0), ret 16: the value,
// widened to a double, written in the float format.
GUEST_FUNCTION(0xcf000, config_cache_set_float) {
    NumberSetBody(ctx, 0x24f9c8, 0xcf05a, [ctx](uint32_t buffer, uint32_t value) {
        FldF32(ctx, value);
        ctx->esp -= 8;
        FstpF64(ctx, ctx->esp);
        Push(ctx, kFloatFormat);
        Push(ctx, buffer);
        Call(ctx, 0xcf046, wcs_format_1024);
        ctx->esp += 16;
    });
}
GUEST_UNTRANSLATED_ENTRY(0xcf06e, config_cache_set_float_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf082, config_cache_set_float_unwind_funclet);

// this-call (section text, key text, i32 value, file name text or 0), ret 16: the true
// word for a nonzero value, else the false word.
GUEST_FUNCTION(0xcf0a0, config_cache_set_bool) {
    constexpr uint32_t kArgs = kHostGuardBytes + 4 + 4;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f9fc);
    WriteValue(ctx, 0xcf0e6, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), Stack(ctx, kArgs + 8) != 0 ? kTrueWord : kFalseWord,
               Stack(ctx, kArgs + 12));
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0xcf0fe, config_cache_set_bool_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf112, config_cache_set_bool_unwind_funclet);

// this-call (section text, key text, string address, file name text or 0), ret 16: eax =
// found; the string holds the value (at most 4,095 characters), empty when it is missing
// or empty. The 4,096-character buffer at [esp], cleared first, lies under the host
// guard; esi = the object, edi = the found flag.
GUEST_FUNCTION(0xcf310, config_cache_get_wide_string) {
    constexpr uint32_t kLocals = 2 * kStringChars;
    constexpr uint32_t kArgs = kHostGuardBytes + kLocals + 8 + 4;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kLocals;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24fb2c);
    const uint32_t buffer = ctx->esp + kHostGuardBytes;
    ctx->edi = buffer;
    ctx->ecx = kLocals / 4;
    ctx->eax = 0;
    GuestRepStos(ctx, 4);
    ReadValue(ctx, 0xcf365, Stack(ctx, kArgs), Stack(ctx, kArgs + 4), buffer, kStringChars, Stack(ctx, kArgs + 12));
    ctx->edi = ctx->eax;
    CallThiscall(ctx, 0xcf375, wide_string_assign_text, Stack(ctx, kArgs + 8), buffer);
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->esp += kLocals;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0xcf3a1, config_cache_get_wide_string_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xcf3b5, config_cache_get_wide_string_unwind_funclet);
