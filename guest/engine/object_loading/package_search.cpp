// The search for a package's file: the name itself, then every search path and the
// identifier folder, also below the extra folder and with a language-marked extension
// first; when no direct probe finds it, the folders' listings compared without case.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x36820, object_get_language);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x13620, wcs_find_substring);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x30540, temp_wide_buffer_next);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x314f0, file_exists);
GUEST_EXTERN(0x327c0, wide_string_array_assign);
GUEST_EXTERN(0x121b0, wide_string_array_remove);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
constexpr uint32_t kPathsObjectGlobal = 0x2c2f10, kFileManagerGlobal = 0x2961a4, kLogDevice = 0x296190,
                   kAllocatorGlobal = 0x2961a0, kExtraFolder = 0x2c4f18, kEmptyText = 0x2298a8;
constexpr uint32_t kRefusedSuffix = 0x2319b8, kDefaultLanguage = 0x2314e0, kAfterPrefix = 0x2319a8,
                   kWildcard = 0x229ca0, kFolderSeparator = 0x2316e4, kIdentifierFormat = 0x23158c,
                   kExtensionSeparator = 0x2303fc, kAfterLanguage = 0x2319a4, kListingFoundFormat = 0x231960;
// PathsObject fields.
constexpr uint32_t kIdentifierFolder = 60, kIdentifierExtension = 72, kSearchPaths = 84;

// Frame: the loop state in words (so that the entries inside the routine find it), the
// listing arrays and the three text buffers.
constexpr uint32_t kPass = 0x14, kSlot = 0x18, kAttempt = 0x1C, kAttempts = 0x20, kTail = 0x24, kFound = 0x28,
                   kEntry = 0x2C, kPasses = 0x30, kIdentifierName = 0x34, kTailUsable = 0x38;
constexpr uint32_t kList = 0x4C, kReturned = 0x58;
constexpr uint32_t kBase = 0x260, kPattern = 0x460, kNameWithTail = 0x660, kLocals = 0x660 - 0xC;
constexpr uint32_t kBaseUnits = 260, kTextUnits = 256;  // out: the callers' 256 units

uint32_t Frame(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp - offset); }
void SetFrame(GuestContext* ctx, uint32_t offset, uint32_t v) { Write32(ctx->ebp - offset, v); }
uint32_t Name(GuestContext* ctx) { return Read32(ctx->ebp + 8); }
uint32_t Identifier(GuestContext* ctx) { return Read32(ctx->ebp + 0xC); }
uint32_t Out(GuestContext* ctx) { return Read32(ctx->ebp + 0x10); }

uint32_t Length(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && Read16(text + 2 * n) != 0) ++n;
    return n;
}
// The paths come from configuration files: a text that does not fit its buffer makes
// the candidate fail instead of writing past the buffer.
bool Append(uint32_t buffer, uint32_t units, uint32_t text) {
    uint32_t at = Length(buffer, units), n = Length(text, units);
    if (at + n >= units) return false;
    for (uint32_t i = 0; i < n; ++i) Write16(buffer + 2 * (at + i), Read16(text + 2 * i));
    Write16(buffer + 2 * (at + n), 0);
    return true;
}
bool Copy(uint32_t buffer, uint32_t units, uint32_t text) {
    Write16(buffer, 0);
    return Append(buffer, units, text);
}
uint32_t StringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }
uint32_t SearchPathCount() { return Read32(Read32(kPathsObjectGlobal) + kSearchPaths + 4); }
bool IsIdentifierSlot(GuestContext* ctx) { return Frame(ctx, kSlot) == SearchPathCount(); }

// The identifier slot's part of the base (after the prefix of the pass) and its tail.
bool BuildIdentifierBase(GuestContext* ctx) {
    const uint32_t base = ctx->ebp - kBase, paths = Read32(kPathsObjectGlobal);
    if (!(Append(base, kBaseUnits, StringText(paths + kIdentifierFolder)) && Append(base, kBaseUnits, kFolderSeparator)))
        return false;
    SetFrame(ctx, kTail, StringText(paths + kIdentifierExtension));
    return true;
}

// Base (and tail) of the current pass and slot.
bool BuildBase(GuestContext* ctx, uint32_t wildcard_return) {
    const uint32_t base = ctx->ebp - kBase, paths = Read32(kPathsObjectGlobal);
    Write16(base, 0);
    SetFrame(ctx, kTail, 0);
    if (Frame(ctx, kPass) == 1 && !(Append(base, kBaseUnits, kExtraFolder) && Append(base, kBaseUnits, kAfterPrefix)))
        return false;
    if (!IsIdentifierSlot(ctx)) {
        if (!Append(base, kBaseUnits, StringText(Read32(paths + kSearchPaths) + 12 * Frame(ctx, kSlot)))) return false;
        CallCdecl(ctx, wildcard_return, wcs_find_substring, base, kWildcard);
        if (ctx->eax != 0) {
            Write16(ctx->eax, 0);
            SetFrame(ctx, kTail, ctx->eax + 2);
        }
        return true;
    }
    return BuildIdentifierBase(ctx);
}

// out = base + the name, or for the identifier slot base + the identifier's name, formatted
// into a buffer of the ring (or, with no buffer return, into the one the frame word holds).
bool BuildOut(GuestContext* ctx, uint32_t buffer_return, uint32_t format_return) {
    uint32_t leaf = Name(ctx);
    if (IsIdentifierSlot(ctx)) {
        if (buffer_return != 0) {
            Call(ctx, buffer_return, temp_wide_buffer_next);
            SetFrame(ctx, kIdentifierName, ctx->eax);
        }
        const uint32_t id = Identifier(ctx);
        CallCdecl(ctx, format_return, wcs_format_1024, Frame(ctx, kIdentifierName), kIdentifierFormat, Read32(id),
                  Read32(id + 4), Read32(id + 8), Read32(id + 12));
        leaf = Frame(ctx, kIdentifierName);
    }
    return Copy(Out(ctx), kTextUnits, ctx->ebp - kBase) && Append(Out(ctx), kTextUnits, leaf);
}

bool Probe(GuestContext* ctx, uint32_t probe_return) {
    ctx->ecx = Read32(kFileManagerGlobal);
    CallThiscall(ctx, probe_return, VirtualTarget(ctx->ecx, 2), ctx->ecx, Out(ctx));
    return S32(ctx->eax) >= 0;
}

// The list of a listing: its strings removed and its storage freed.
void DestroyList(GuestContext* ctx, uint32_t list, uint32_t remove_return, uint32_t free_return) {
    CallThiscall(ctx, remove_return, wide_string_array_remove, list, 0, Read32(list + 4));
    ctx->eax = Read32(list);
    if (ctx->eax != 0) {
        ctx->ecx = Read32(kAllocatorGlobal);
        CallThiscall(ctx, free_return, VirtualTarget(ctx->ecx, 2), ctx->ecx, ctx->eax);
    }
    Write32(list, 0);
    Write32(list + 4, 0);
    Write32(list + 8, 0);
}

enum Entry { kFromStart, kAfterChainLoad, kSuffixTest, kListingIdentifier, kListingAppendName, kListingFormatName,
             kListingCompare, kListingMatchEnd, kListingMatchDestroy };

void PackageFileFindBody(GuestContext* ctx, Entry entry) {
    uint32_t list = 0, e = 0, text = 0;
    switch (entry) {
        case kFromStart: break;
        case kAfterChainLoad: goto chain_loaded;
        case kSuffixTest: goto suffix_test;
        case kListingIdentifier: goto listing_identifier;
        case kListingAppendName: goto listing_append_name;
        case kListingFormatName: goto listing_format_name;
        case kListingCompare: goto listing_compare;
        case kListingMatchEnd: goto listing_match_end;
        case kListingMatchDestroy: goto listing_match_destroy;
    }
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x19aa78);
    ctx->eax = Read32(Fs(ctx, 0));
chain_loaded:  // 0x32860: the previous chain head in eax
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
    SetTryState(ctx, 0);

    // A name that ends with the refused suffix is not searched.
    ctx->ebx = Length(Name(ctx), 0x10000);
    ctx->edx = Length(kRefusedSuffix, 0x10000);
    if (ctx->ebx <= ctx->edx) goto search;
    ctx->eax = Name(ctx) + 2 * (ctx->ebx - ctx->edx);
suffix_test:  // 0x328b4: eax = the name's last characters
    CallCdecl(ctx, 0x328be, wcs_compare_nocase, ctx->eax, kRefusedSuffix);
    if (ctx->eax == 0) goto not_found;
search:
    Call(ctx, 0x328cb, object_get_language);
    CallCdecl(ctx, 0x328d8, wcs_compare_nocase, ctx->eax, kDefaultLanguage);
    SetFrame(ctx, kAttempts, ctx->eax != 0 ? 2 : 1);
    SetFrame(ctx, kPasses, Read16(kExtraFolder) != 0 ? 2 : 1);

    // The name itself (no slot).
    SetFrame(ctx, kSlot, 0xFFFFFFFFu);
    if (Copy(Out(ctx), kTextUnits, Name(ctx)) && Probe(ctx, 0x32903)) goto found_direct;

    // Direct probes.
    for (SetFrame(ctx, kPass, 0); Frame(ctx, kPass) < Frame(ctx, kPasses); SetFrame(ctx, kPass, Frame(ctx, kPass) + 1)) {
        for (SetFrame(ctx, kSlot, 0); Frame(ctx, kSlot) < SearchPathCount() + (Identifier(ctx) != 0 ? 1 : 0);
             SetFrame(ctx, kSlot, Frame(ctx, kSlot) + 1)) {
            for (SetFrame(ctx, kAttempt, 0); Frame(ctx, kAttempt) < Frame(ctx, kAttempts);
                 SetFrame(ctx, kAttempt, Frame(ctx, kAttempt) + 1)) {
                // A bare candidate that does not fit leaves no extension candidate either.
                if (!(BuildBase(ctx, 0x32970) && BuildOut(ctx, 0x329b0, 0x329d6))) continue;
                if (Probe(ctx, 0x32a0b)) goto found_direct;
                ctx->ebx = Frame(ctx, kTail);
                if (ctx->ebx == 0) continue;
                if (!Append(Out(ctx), kTextUnits, kExtensionSeparator)) continue;
                if (Frame(ctx, kAttempts) == 2 && Frame(ctx, kAttempt) != 1) {
                    Call(ctx, 0x32a5d, object_get_language);
                    if (!(Append(Out(ctx), kTextUnits, ctx->eax) && Append(Out(ctx), kTextUnits, kAfterLanguage)))
                        continue;
                }
                // An empty tail has no first character to drop: nothing of it is appended.
                if (Read16(ctx->ebx) != 0 && !Append(Out(ctx), kTextUnits, ctx->ebx + 2)) continue;
                if (Probe(ctx, 0x32ab6)) goto found_direct;
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }

    // Listings.
    for (SetFrame(ctx, kPass, 0); Frame(ctx, kPass) < Frame(ctx, kPasses); SetFrame(ctx, kPass, Frame(ctx, kPass) + 1)) {
        for (SetFrame(ctx, kSlot, 0); Frame(ctx, kSlot) < SearchPathCount() + (Identifier(ctx) != 0 ? 1 : 0);
             SetFrame(ctx, kSlot, Frame(ctx, kSlot) + 1)) {
            if (!BuildBase(ctx, 0x32b9c)) continue;
            if (IsIdentifierSlot(ctx)) goto listing_format_name_take;
        listing_append_name:  // 0x32c3f
            if (!BuildOut(ctx, 0x32c30, 0x32c30)) Write16(Out(ctx), 0);
            goto listing_pattern;
        listing_identifier:  // 0x32be4: base holds the pass's prefix; the slot's folder, separator and tail follow
            if (!BuildIdentifierBase(ctx)) continue;
        listing_format_name_take:
            if (!BuildOut(ctx, 0x32ca0, 0x32cd8)) Write16(Out(ctx), 0);
            goto listing_pattern;
        listing_format_name:  // 0x32cb4: the ring's buffer taken, in the frame word
            // tree-check return-address: this entry has its buffer taken already, so no buffer call is made
            if (!BuildOut(ctx, 0, 0x32cd8)) Write16(Out(ctx), 0);
        listing_pattern:
            if (!(Copy(ctx->ebp - kPattern, kTextUnits, ctx->ebp - kBase) &&
                  Append(ctx->ebp - kPattern, kTextUnits, kWildcard) &&
                  (Frame(ctx, kTail) == 0 || Append(ctx->ebp - kPattern, kTextUnits, Frame(ctx, kTail)))))
                continue;
            ctx->ecx = Read32(kFileManagerGlobal);
            CallThiscall(ctx, 0x32d27, VirtualTarget(ctx->ecx, 10), ctx->ecx, ctx->ebp - kReturned,
                         ctx->ebp - kPattern, 1, 0);
            ctx->ebx = ctx->eax;
            list = ctx->ebp - kList;
            Write32(list, 0);
            Write32(list + 4, 0);
            Write32(list + 8, 0);
            SetTryState(ctx, 1);  // the list and the returned array live
            CallThiscall(ctx, 0x32d49, wide_string_array_assign, list, ctx->ebx);
            DestroyList(ctx, ctx->ebx, 0x32d5b, 0x32d73);
            SetFrame(ctx, kTailUsable, 1);
            if (Frame(ctx, kTail) != 0) {
                if (!(Copy(ctx->ebp - kNameWithTail, kTextUnits, Name(ctx)) &&
                      Append(ctx->ebp - kNameWithTail, kTextUnits, Frame(ctx, kTail))))
                    SetFrame(ctx, kTailUsable, 0);
            } else {
                Write16(ctx->ebp - kNameWithTail, 0);
            }
            SetFrame(ctx, kFound, 0);
            SetFrame(ctx, kEntry, 0);
        listing_compare:  // 0x32dbb: the loop over the list's entries
            list = ctx->ebp - kList;
            for (; (e = Frame(ctx, kEntry)) < Read32(list + 4); SetFrame(ctx, kEntry, e + 1)) {
                text = StringText(Read32(list) + 12 * e);
                CallCdecl(ctx, 0x32ddc, wcs_compare_nocase, text, Name(ctx));
                if (ctx->eax != 0) {
                    if (Frame(ctx, kTailUsable) == 0) continue;
                    CallCdecl(ctx, 0x32df2, wcs_compare_nocase, text, ctx->ebp - kNameWithTail);
                    if (ctx->eax != 0) continue;
                }
                SetFrame(ctx, kFound, Copy(Out(ctx), kTextUnits, ctx->ebp - kBase) &&
                                          Append(Out(ctx), kTextUnits, text) && Probe(ctx, 0x32e4b));
                YieldCheck(ctx);
            }
            if (Frame(ctx, kFound) != 0) {
                CallCdecl(ctx, 0x32e8b, output_device_logf, Read32(kLogDevice), kListingFoundFormat, Name(ctx), Out(ctx));
            listing_match_end:  // 0x32e96
                if (IsIdentifierSlot(ctx)) CallCdecl(ctx, 0x32ea3, file_exists, Out(ctx));
            listing_match_destroy:  // 0x32ea3
                DestroyList(ctx, ctx->ebp - kList, 0x32eb6, 0x32ecc);
                SetTryState(ctx, 0);
                ctx->eax = 1;
                goto leave;
            }
            DestroyList(ctx, ctx->ebp - kList, 0x32ee6, 0x32efc);
            SetTryState(ctx, 0);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
not_found:
    ctx->eax = 0;
    goto leave;
found_direct:
    if (Frame(ctx, kSlot) == SearchPathCount() && Identifier(ctx) != 0)
        CallCdecl(ctx, 0x32b47, file_exists, Out(ctx));
    ctx->eax = 1;
leave:
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

// cdecl (package name, 16-byte identifier or 0, out: 256 units) -> 1 with the path of an
// existing file in out, else 0.
GUEST_FUNCTION(0x32850, package_file_find) {
    PackageFileFindBody(ctx, kFromStart);
    return Ret(ctx);
}
GUEST_ENTRY(0x32860, package_file_find_32860) {
    PackageFileFindBody(ctx, kAfterChainLoad);
    return Ret(ctx);
}
GUEST_ENTRY(0x328b4, package_file_find_328b4) {
    PackageFileFindBody(ctx, kSuffixTest);
    return Ret(ctx);
}
GUEST_ENTRY(0x32be4, package_file_find_32be4) {
    PackageFileFindBody(ctx, kListingIdentifier);
    return Ret(ctx);
}
// Inside the preceding call instruction: the append of the name to out.
GUEST_ENTRY(0x32c3f, package_file_find_32c3f) {
    PackageFileFindBody(ctx, kListingAppendName);
    return Ret(ctx);
}
GUEST_ENTRY(0x32cb4, package_file_find_32cb4) {
    PackageFileFindBody(ctx, kListingFormatName);
    return Ret(ctx);
}
GUEST_ENTRY(0x32dbb, package_file_find_32dbb) {
    PackageFileFindBody(ctx, kListingCompare);
    return Ret(ctx);
}
GUEST_ENTRY(0x32e96, package_file_find_32e96) {
    PackageFileFindBody(ctx, kListingMatchEnd);
    return Ret(ctx);
}
GUEST_ENTRY(0x32ea3, package_file_find_32ea3) {
    PackageFileFindBody(ctx, kListingMatchDestroy);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x32f1e, package_file_find_rethrow_funclet, -64, -60, eax, ecx);
GUEST_UNWIND_FUNCLET(0x32f32, package_file_find_unwind_funclet, 0x231938);
