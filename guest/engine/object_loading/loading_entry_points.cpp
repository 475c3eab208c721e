// The doors of object loading: the package linker of a package or file, an object by
// class, outer and (dotted) name, a class checked against its base, and the reset of a
// package's linkers. Failures are thrown texts that each routine's catch turns into a
// report governed by the load flags.
#include <string>

#include "guest/engine/object_system/object_table.h"
#include "runtime/guest_resume.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x18080, dyn_array_free_4);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x28760, linker_detach_export);
GUEST_EXTERN(0x2a0d0, linker_detach_all_lazy_loaders);
GUEST_EXTERN(0x2b1b0, linker_create_by_name);
GUEST_EXTERN(0x2be40, package_linker_construct);
GUEST_EXTERN(0x2f800, throw_formatted_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x32850, package_file_find);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36370, load_error_report);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x38700, name_multimap_find_all);
GUEST_EXTERN(0x3a2b0, objects_begin_load);
GUEST_EXTERN(0x3a3b0, objects_end_load);
GUEST_EXTERN(0x3b760, object_find);
GUEST_EXTERN(0x3e480, object_allocate);
GUEST_EXTERN(0x3fd00, package_find_or_create);
GUEST_EXTERN(0x3fe30, object_resolve_name);
GUEST_EXTERN(0x40c70, cast_checked_object1260);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
void package_loaders_reset(GuestContext* ctx);
}

using namespace guest::objects;

namespace guest {
namespace {
constexpr ClassRef kPackageClass{0x3850dc, 0x3ca00, 0x3cac0, 0};
constexpr ClassRef kLinkerClass{0x3850cc, 0x3f3e0, 0x40110, 0};
constexpr uint32_t kLoadDepth = 0x385058, kLinkers = 0x3850e8, kLinkerCount = 0x3850ec;
constexpr uint32_t kAliasMap = 0x38104c, kNoSubjectText = 0x22aab8, kOneTextFormat = 0x229994;
constexpr uint32_t kLoadEvent = 760;

constexpr uint32_t kRethrow = 0x0008, kAcceptBoundPackage = 0x0020, kNoFiles = 0x0040, kNoAliasRetry = 0x4000,
                   kAllowMissing = 0x8000;
constexpr uint32_t kLinkerLookupFlags = 0x0028;

// PackageLinker words: the package it serves, the package identifier, the exports.
constexpr uint32_t kLinkerPackage = 40, kLinkerIdentifier = 80, kLinkerExports = 132, kLinkerExportCount = 136;
constexpr uint32_t kExportBytes = 36, kExportObject = 28;
constexpr uint32_t kBoundModule = 40, kSurvivesDynamicReset = 0x80;

// Every try frame keeps the caught text at [ebp-0x1c]; the guard funclets use -0x18/-0x14.
constexpr int32_t kCaughtText = -0x1c;
constexpr int32_t kGuard = 0, kTry = 1;
constexpr uint32_t kTextChars = 256;

uint32_t FrameSlot(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
uint32_t FrameArg(GuestContext* ctx, uint32_t index) { return Read32(ctx->ebp + 8 + 4 * index); }
void SetFrameArg(GuestContext* ctx, uint32_t index, uint32_t value) { Write32(ctx->ebp + 8 + 4 * index, value); }

// Leaves the frame and returns (eax as it is).
void LeaveFrame(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx);
}

// Raises the localised error key with the format's arguments; does not return.
template <typename... Args>
[[noreturn]] void RaiseKey(GuestContext* ctx, uint32_t localize_return, uint32_t throw_return, uint32_t key,
                           Args... args) {
    CallCdecl(ctx, localize_return, localize_in_section_a, key, kLocalePackage, 0u);
    CallCdecl(ctx, throw_return, throw_formatted_text, ctx->eax, static_cast<uint32_t>(args)...);
    Unreachable(ctx, throw_return);
}

// The number of characters of a guest wide text, counted no further than `limit`.
uint32_t WideLength(uint32_t text, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && Read16(text + 2 * n) != 0) ++n;
    return n;
}
std::u16string WideText(uint32_t text) {
    std::u16string s;
    for (uint32_t n = 0, c; (c = Read16(text + 2 * n)) != 0; ++n) s.push_back(static_cast<char16_t>(c));
    return s;
}

// --- object_get_package_linker ---
constexpr uint32_t kLinkerHandler = 0x19b4e0;
constexpr int32_t kLinker = -0x20, kFileBuffer = -0x220, kNameCopy = -0x420;
constexpr uint32_t kLinkerLocals = 0x420 - 0xc;
enum LinkerArg : uint32_t { kOuterArg, kFileArg, kFlagsArg, kFilterArg, kIdentifierArg };

// The oldest linker serving `package`, or 0.
uint32_t LinkerOfPackage(GuestContext* ctx, uint32_t package) {
    for (uint32_t i = 0; S32(i) < S32(Read32(kLinkerCount)); ++i) {
        const uint32_t linker = Read32(Read32(kLinkers) + 4 * i);
        if (Read32(linker + kLinkerPackage) == package) return linker;
        YieldCheck(ctx);
    }
    return 0;
}

// The package name of a file name: what follows its last separator (the separator text,
// or either one-character separator), cut at its first dot. Written into the name copy;
// answers the guest address where it begins.
uint32_t PackageNameOfFile(GuestContext* ctx, uint32_t file) {
    const uint32_t copy = FrameSlot(ctx, kNameCopy);
    const std::u16string name = WideText(file);
    for (uint32_t i = 0; i <= name.size(); ++i) Write16(copy + 2 * i, i < name.size() ? name[i] : 0);
    const std::u16string separator = WideText(0x2316e4), dot = WideText(0x2303fc);
    const char16_t slash = static_cast<char16_t>(Read16(0x22fafc)), backslash = static_cast<char16_t>(Read16(0x231368));
    size_t t = 0;
    for (;;) {
        // An empty separator text would match for ever: it separates nothing.
        if (!separator.empty()) {
            for (size_t at; (at = name.find(separator, t)) != std::u16string::npos; t = at + separator.size())
                YieldCheck(ctx);
        }
        size_t at = name.find(slash, t);
        if (at == std::u16string::npos) at = name.find(backslash, t);
        if (at == std::u16string::npos) break;
        t = at + 1;
        YieldCheck(ctx);
    }
    if (!dot.empty()) {
        const size_t cut = name.find(dot, t);
        if (cut != std::u16string::npos) Write16(copy + 2 * cut, 0);
    }
    return copy + 2 * static_cast<uint32_t>(t);
}

// The body from the inner try on (the file-name buffer cleared).
void GetPackageLinkerTry(GuestContext* ctx) {
    SetTryState(ctx, kTry);
    const uint32_t buffer = FrameSlot(ctx, kFileBuffer);
    const uint32_t file = FrameArg(ctx, kFileArg), flags = FrameArg(ctx, kFlagsArg);
    const uint32_t identifier = FrameArg(ctx, kIdentifierArg);
    if (Read32(FrameSlot(ctx, kLinker)) == 0) {
        if (file != 0) {
            // A name that would not fit the buffers names no package file.
            if (WideLength(file, kTextChars) >= kTextChars) RaiseKey(ctx, 0x43a4e, 0x43a5a, 0x236034u, file);
            CallCdecl(ctx, 0x43a48, package_file_find, file, identifier, buffer);
            if (ctx->eax == 0 || WideLength(buffer, kTextChars) >= kTextChars)
                RaiseKey(ctx, 0x43a4e, 0x43a5a, 0x236034u, file);
            CallCdecl(ctx, 0x43b0c, package_find_or_create, 0u, PackageNameOfFile(ctx, file));
            const uint32_t package = ctx->eax, outer = FrameArg(ctx, kOuterArg);
            if (outer == 0) {
                if (package == 0) RaiseKey(ctx, 0x43b22, 0x43b2e, 0x236020u, file);
                SetFrameArg(ctx, kOuterArg, package);
                const uint32_t linker = LinkerOfPackage(ctx, package);
                Write32(FrameSlot(ctx, kLinker), linker);
            } else if (outer != package) {
                CallThiscall(ctx, 0x43b5a, object_full_name, package, 0u);
                const uint32_t package_name = ctx->eax;
                CallThiscall(ctx, 0x43b66, object_full_name, outer, 0u);
                CallCdecl(ctx, 0x43b76, output_device_logf, Read32(kLogDevice), 0x235fd8u, ctx->eax, package_name);
                CallCdecl(ctx, 0x43b84, package_loaders_reset, outer, 0u, 1u);
            }
        } else {
            const uint32_t outer = FrameArg(ctx, kOuterArg);
            if (outer == 0) RaiseKey(ctx, 0x43ba0, 0x43ba6, 0x236054u);
            const uint32_t outer_name = NameText(Read32(outer + kName));
            // An outer's name too long for the buffers has no package file either.
            const bool fits = WideLength(outer_name, kTextChars) < kTextChars;
            if (fits) CallCdecl(ctx, 0x43bc8, package_file_find, outer_name, identifier, buffer);
            if (!fits || ctx->eax == 0 || WideLength(buffer, kTextChars) >= kTextChars) {
                if ((flags & kAcceptBoundPackage) != 0) {
                    ClassGetInline(ctx, kPackageClass, 0x43bf0, 0x43c02);
                    CallThiscall(ctx, 0x43c12, class_is_a, outer, ctx->eax);
                    if (ctx->eax != 0 && Read32(outer + kBoundModule) != 0) {
                        ctx->eax = 0;
                        SetTryState(ctx, kGuard);
                        LeaveFrame(ctx);
                        return;
                    }
                }
                RaiseKey(ctx, 0x43c34, 0x43c40, 0x236044u, outer_name);
            }
        }
    }
    const uint32_t outer = FrameArg(ctx, kOuterArg), filter = FrameArg(ctx, kFilterArg);
    if (filter != 0) {
        CallThiscall(ctx, 0x43c66, VirtualTarget(filter, 31), filter, outer);
        if (ctx->eax == 0) RaiseKey(ctx, 0x43c7e, 0x43c8a, 0x235fccu, NameText(Read32(outer + kName)));
    }
    if (Read32(FrameSlot(ctx, kLinker)) == 0) {
        ClassGetInline(ctx, kLinkerClass, 0x43cae, 0x43cc0);
        CallCdecl(ctx, 0x43cdc, object_allocate, ctx->eax, Read32(kTransientPackage), 0u, 0u, 0u,
                  Read32(kErrorDevice), 0u);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0x43cf2, package_linker_construct, ctx->eax, outer, buffer, flags);
            Write32(FrameSlot(ctx, kLinker), ctx->eax);
        }
    }
    const uint32_t linker = Read32(FrameSlot(ctx, kLinker));
    if (identifier != 0 && linker != 0) {
        for (uint32_t w = 0; w < 4; ++w) {
            if (Read32(linker + kLinkerIdentifier + 4 * w) != Read32(identifier + 4 * w))
                RaiseKey(ctx, 0x43d5e, 0x43d6a, 0x235fbcu, NameText(Read32(outer + kName)));
        }
    }
    SetTryState(ctx, kGuard);
    ctx->eax = linker;
    LeaveFrame(ctx);
}

// --- object_static_load ---
constexpr uint32_t kStaticLoadHandler = 0x19b4ec;
constexpr int32_t kResult = -0x20, kAliases = -0x2c, kNameSlot = -0x30;
constexpr uint32_t kStaticLoadLocals = 0x30 - 0xc;
enum StaticLoadArg : uint32_t { kClassArg, kLoadOuterArg, kNameArg, kLoadFileArg, kLoadFlagsArg, kLoadFilterArg };

void StaticLoadExit(GuestContext* ctx) {
    ctx->eax = Read32(FrameSlot(ctx, kResult));
    LeaveFrame(ctx);
}

// The body from the load level's end on.
void StaticLoadEnd(GuestContext* ctx) {
    SetTryState(ctx, kGuard);
    Call(ctx, 0x43f1e, objects_end_load);
    StaticLoadExit(ctx);
}

// --- class_static_load ---
constexpr uint32_t kClassLoadHandler = 0x19b4f8;
enum ClassLoadArg : uint32_t { kBaseArg, kClassOuterArg, kClassNameArg, kClassFileArg, kClassFlagsArg, kClassFilterArg };

// --- package_loaders_reset ---
constexpr uint32_t kResetHandler = 0x19b4c8;
}  // namespace
}  // namespace guest

// (outer, file name, load flags, package filter, identifier) -> the linker or 0, cdecl
// (try wrapper). Between the begin and the end of a load only.
GUEST_TRY_FUNCTION(0x43990, object_get_package_linker) {
    GuardFrameEnter(ctx, kLinkerHandler, kLinkerLocals);
    SetTryState(ctx, kGuard);
    if (Read32(kLoadDepth) == 0) CallCdecl(ctx, 0x439c0, guest_assert_fail, 0x23606cu, kSourceFile, 2746u);
    Write32(FrameSlot(ctx, kLinker), 0);
    const uint32_t outer = FrameArg(ctx, kOuterArg);
    if (outer != 0) {
        const uint32_t linker = LinkerOfPackage(ctx, outer);
        Write32(FrameSlot(ctx, kLinker), linker);
    }
    for (uint32_t i = 0; i + 4 < 2 * kTextChars; i += 4) Write32(FrameSlot(ctx, kFileBuffer) + i, 0);
    Write32(FrameSlot(ctx, kFileBuffer) + 2 * kTextChars - 4, 0);
    GetPackageLinkerTry(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x43998, object_get_package_linker_43998);
// The last store of the buffer's clearing, then the rest of the body.
GUEST_ENTRY(0x43a21, object_get_package_linker_43a21) {
    Write32(FrameSlot(ctx, kFileBuffer) + 2 * kTextChars - 4, 0);
    GetPackageLinkerTry(ctx);
}
// The catch continuation: the linker as it stood.
GUEST_ENTRY(0x43dab, object_get_package_linker_43dab) {
    ctx->eax = Read32(FrameSlot(ctx, kLinker));
    LeaveFrame(ctx);
}
// The catch: reports about the file, else the outer, else nobody.
GUEST_ENTRY(0x43dbf, object_get_package_linker_43dbf) {
    const uint32_t text = Read32(FrameSlot(ctx, kCaughtText));
    const uint32_t file = FrameArg(ctx, kFileArg), outer = FrameArg(ctx, kOuterArg);
    const uint32_t subject = file != 0 ? file : outer != 0 ? NameText(Read32(outer + kName)) : kNoSubjectText;
    CallCdecl(ctx, 0x43dd9, localize_in_section_a, 0x235fb0u, kLocalePackage, 0u);
    CallCdecl(ctx, 0x43dea, load_error_report, FrameArg(ctx, kFlagsArg), text, ctx->eax, subject, text);
    ctx->eax = 0x43dab;
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x43e0f, object_get_package_linker_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x43e23, object_get_package_linker_unwind_funclet, 0x235f7c);

// (class, outer, name, file name, load flags, package filter) -> the object, 0, or
// 0xFFFFFFFF for a probe; cdecl (try wrapper). The outer is resolved to its outermost
// package; the object comes from that package's linker, else from memory.
GUEST_TRY_FUNCTION(0x43e40, object_static_load) {
    GuardFrameEnter(ctx, kStaticLoadHandler, kStaticLoadLocals);
    SetTryState(ctx, kGuard);
    Write32(FrameSlot(ctx, kResult), 0);
    if (FrameArg(ctx, kClassArg) == 0) CallCdecl(ctx, 0x43e78, guest_assert_fail, 0x236138u, kSourceFile, 2925u);
    if (FrameArg(ctx, kNameArg) == 0) CallCdecl(ctx, 0x43e92, guest_assert_fail, 0x234ff0u, kSourceFile, 2926u);
    Call(ctx, 0x43e97, objects_begin_load);
    SetTryState(ctx, kTry);
    CallCdecl(ctx, 0x43eac, object_resolve_name, ctx->ebp + 8 + 4 * kLoadOuterArg, ctx->ebp + 8 + 4 * kNameArg, 1u,
              1u);
    uint32_t outer = FrameArg(ctx, kLoadOuterArg);
    while (outer != 0 && Read32(outer + kOuter) != 0) {
        outer = Read32(outer + kOuter);
        YieldCheck(ctx);
    }
    SetFrameArg(ctx, kLoadOuterArg, outer);
    const uint32_t klass = FrameArg(ctx, kClassArg), name = FrameArg(ctx, kNameArg);
    const uint32_t file = FrameArg(ctx, kLoadFileArg), flags = FrameArg(ctx, kLoadFlagsArg);
    if ((flags & kNoFiles) == 0) {
        if (outer == 0 && file == 0) {
            CallCdecl(ctx, 0x43f1b, output_device_logf_event, Read32(kLogDevice), kLoadEvent, 0x2360e8u, name,
                      NameText(Read32(klass + kName)));
            return StaticLoadEnd(ctx);
        }
        CallCdecl(ctx, 0x43f4c, object_get_package_linker, outer, file, flags | kLinkerLookupFlags,
                  FrameArg(ctx, kLoadFilterArg), 0u);
        const uint32_t linker = ctx->eax;
        if (linker != 0) {
            CallThiscall(ctx, 0x43f63, name_find_or_add, FrameSlot(ctx, kNameSlot), name, 1u);
            CallThiscall(ctx, 0x43f76, linker_create_by_name, linker, klass, Read32(ctx->eax), flags, 0u);
            Write32(FrameSlot(ctx, kResult), ctx->eax);
        }
    }
    if (Read32(FrameSlot(ctx, kResult)) == 0) {
        CallCdecl(ctx, 0x43f8d, object_find, klass, outer, name, 0u);
        Write32(FrameSlot(ctx, kResult), ctx->eax);
        if (ctx->eax == 0 && (flags & kAllowMissing) == 0) {
            uint32_t path = kNoneText;
            if (outer != 0) {
                CallThiscall(ctx, 0x43fad, object_path_name, outer, 0u, 0u);
                path = ctx->eax;
            }
            RaiseKey(ctx, 0x43fc2, 0x43fd1, 0x23463cu, NameText(Read32(klass + kName)), path, name);
        }
    }
    StaticLoadEnd(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x43f0f, object_static_load_43f0f);
// The catch continuation: the routine's end after the load level closed.
GUEST_ENTRY(0x43f23, object_static_load_43f23) { StaticLoadExit(ctx); }
// The catch: closes the load level, retries through the outer's package aliases (first
// hit wins), else reports about the last package tried.
GUEST_ENTRY(0x43fea, object_static_load_43fea) {
    Call(ctx, 0x43fef, objects_end_load);
    const uint32_t klass = FrameArg(ctx, kClassArg), name = FrameArg(ctx, kNameArg);
    const uint32_t flags = FrameArg(ctx, kLoadFlagsArg), text = Read32(FrameSlot(ctx, kCaughtText));
    uint32_t outer = FrameArg(ctx, kLoadOuterArg);
    if (outer != 0 && (flags & kNoAliasRetry) == 0 && FrameArg(ctx, kLoadFileArg) == 0) {
        const uint32_t aliases = FrameSlot(ctx, kAliases);
        Write32(aliases, 0);
        Write32(aliases + 4, 0);
        Write32(aliases + 8, 0);
        // A rethrown failure leaves the handler: the array goes with it.
        HostUnwindActionEnter(ctx, 0x18080, aliases);
        CallThiscall(ctx, 0x4402e, name_multimap_find_all, Read32(kAliasMap), outer + kName, aliases);
        for (uint32_t i = 0; S32(i) < S32(Read32(aliases + 4)); ++i) {
            const uint32_t alias = Read32(Read32(aliases) + 4 * i);
            CallCdecl(ctx, 0x44050, package_find_or_create, 0u, NameText(alias));
            outer = ctx->eax;
            SetFrameArg(ctx, kLoadOuterArg, outer);
            CallCdecl(ctx, 0x44072, object_static_load, klass, outer, name, 0u, flags | kNoAliasRetry,
                      FrameArg(ctx, kLoadFilterArg));
            Write32(FrameSlot(ctx, kResult), ctx->eax);
            if (ctx->eax != 0) {
                HostUnwindActionLeave(ctx);
                CallThiscall(ctx, 0x44087, dyn_array_free_4, aliases);
                ctx->eax = 0x43f23;
                return Ret(ctx);
            }
            YieldCheck(ctx);
        }
        HostUnwindActionLeave(ctx);
        CallThiscall(ctx, 0x440a0, dyn_array_free_4, aliases);
    }
    const uint32_t subject = outer != 0 ? NameText(Read32(outer + kName)) : kNoneText;
    CallCdecl(ctx, 0x440c2, localize_in_section_a, 0x2360d0u, kLocalePackage, 0u);
    CallCdecl(ctx, 0x440d8, load_error_report, flags, text, ctx->eax, NameText(Read32(klass + kName)), subject, name,
              text);
    ctx->eax = 0x43f23;
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x44111, object_static_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The name funclet with the load's detail line: class, outer, name and file.
GUEST_FUNCTION(0x44125, object_static_load_unwind_funclet) {
    GuardAppendName(ctx, 0x44125, 0x23609c, error_history_append_unwind);
    const uint32_t outer = FrameArg(ctx, kLoadOuterArg), file = FrameArg(ctx, kLoadFileArg);
    uint32_t outer_path = kNoneText;
    if (outer != 0) {
        CallThiscall(ctx, 0x44147, object_path_name, outer, 0u, 0u);
        outer_path = ctx->eax;
    }
    const uint32_t klass = FrameArg(ctx, kClassArg);
    CallThiscall(ctx, 0x44158, object_path_name, klass, 0u, 0u);
    CallCdecl(ctx, 0x4416e, error_history_append_unwind, 0x236080u, ctx->eax, outer_path, FrameArg(ctx, kNameArg),
              file != 0 ? file : kNoSubjectText);
    GuardRethrowInFlight(ctx, 0x44179, guest_cxx_throw);
}

// (base class, outer, class name, file name, load flags, package filter) -> the class
// record or 0; cdecl (try wrapper). A class that does not derive from the base is refused.
GUEST_TRY_FUNCTION(0x44190, class_static_load) {
    GuardFrameEnter(ctx, kClassLoadHandler, 16);
    SetTryState(ctx, kGuard);
    const uint32_t base = FrameArg(ctx, kBaseArg);
    if (base == 0) CallCdecl(ctx, 0x441c1, guest_assert_fail, 0x23618cu, kSourceFile, 2990u);
    SetTryState(ctx, kTry);
    ClassGetInline(ctx, kMetaclass, 0x441e0, 0x441f2);
    CallCdecl(ctx, 0x44218, object_static_load, ctx->eax, FrameArg(ctx, kClassOuterArg), FrameArg(ctx, kClassNameArg),
              FrameArg(ctx, kClassFileArg), FrameArg(ctx, kClassFlagsArg) | kRethrow, FrameArg(ctx, kClassFilterArg));
    const uint32_t found = ctx->eax;
    // A probe's marker is no class record: it is answered as it is.
    if (found != 0 && found != 0xFFFFFFFFu) {
        uint32_t k = found;
        while (k != base) {
            k = Read32(k + kSuper);
            if (k == 0) {
                // tree-check null-after-assert: the full name takes an object of 0 and names it with the none text
                CallThiscall(ctx, 0x44241, object_full_name, base, 0u);
                const uint32_t base_name = ctx->eax;
                CallThiscall(ctx, 0x4424b, object_full_name, found, 0u);
                RaiseKey(ctx, 0x44257, 0x44265, 0x236178u, ctx->eax, base_name);
            }
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, kGuard);
    ctx->eax = found;
    LeaveFrame(ctx);
}
// The epilogue: answers eax as it is.
GUEST_ENTRY(0x4426a, class_static_load_4426a) { LeaveFrame(ctx); }
// The catch: reports the error text itself under the caller's flags.
GUEST_ENTRY(0x4427b, class_static_load_4427b) {
    const uint32_t text = Read32(FrameSlot(ctx, kCaughtText));
    CallCdecl(ctx, 0x4428b, load_error_report, FrameArg(ctx, kClassFlagsArg), text, kOneTextFormat, text);
    ctx->eax = 0x44292;
    return Ret(ctx);
}
// The catch continuation: no class.
GUEST_ENTRY(0x44292, class_static_load_44292) {
    ctx->eax = 0;
    LeaveFrame(ctx);
}
GUEST_RETHROW_FUNCLET(0x442a5, class_static_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x442b9, class_static_load_unwind_funclet, 0x236144);

// (package or 0 for all, dynamic only, detach lazy loaders first), cdecl. From the last
// linker to the first: dynamic only detaches the exports whose class does not survive a
// dynamic reset; otherwise the linker is deleted.
GUEST_FUNCTION(0x421f0, package_loaders_reset) {
    GuardFrameEnter(ctx, kResetHandler, 16);
    SetTryState(ctx, kGuard);
    const uint32_t package = FrameArg(ctx, 0), dynamic_only = FrameArg(ctx, 1), detach_lazy = FrameArg(ctx, 2);
    for (ctx->edi = Read32(kLinkerCount) - 1; S32(ctx->edi) >= 0; ctx->edi -= 1) {
        CallCdecl(ctx, 0x42222, cast_checked_object1260, Read32(Read32(kLinkers) + 4 * ctx->edi));
        ctx->esi = ctx->eax;
        if (package == 0 || Read32(ctx->esi + kLinkerPackage) == package) {
            if (dynamic_only != 0) {
                for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kLinkerExportCount)); ctx->ebx += 1) {
                    const uint32_t object = Read32(Read32(ctx->esi + kLinkerExports) + kExportBytes * ctx->ebx +
                                                   kExportObject);
                    if (object != 0 && (Read32(Read32(object + kClass) + kClassFlags) & kSurvivesDynamicReset) == 0)
                        CallThiscall(ctx, 0x42262, linker_detach_export, ctx->esi, ctx->ebx);
                    YieldCheck(ctx);
                }
            } else {
                if (detach_lazy != 0) CallThiscall(ctx, 0x4227a, linker_detach_all_lazy_loaders, ctx->esi, 1u);
                if (ctx->esi != 0) CallThiscall(ctx, 0x42288, VirtualTarget(ctx->esi, 3), ctx->esi, 1u);
            }
        }
        YieldCheck(ctx);
    }
    LeaveFrame(ctx);
}
GUEST_RETHROW_FUNCLET(0x422a5, package_loaders_reset_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x422b9, package_loaders_reset_unwind_funclet, 0x235b90);
