// Native symbol lookup for packages, load-error reports by load flags, the guarded
// load of all of a loader's exports, and the linker's sort comparators.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x135f0, wcs_format_va_n);
GUEST_EXTERN(0x2f800, throw_formatted_text);
GUEST_EXTERN(0x2f830, command_line_text);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x309d0, command_line_has_switch);
GUEST_EXTERN(0x318d0, localize_in_section_a);
GUEST_EXTERN(0x2b0b0, linker_verify_imports);
GUEST_EXTERN(0x365e0, objects_initialised_get);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kNativeLookupTable = 0x2f5af8;
constexpr uint32_t kNativeLookupSlots = 32;
constexpr uint32_t kNameEntries = 0x381030;  // data pointer of the name table's entry array
constexpr uint32_t kNameEntryText = 12;
constexpr uint32_t kLogDevice = 0x296190, kErrorDevice = 0x296194, kThirdDevice = 0x296198;
constexpr uint32_t kFurtherDevice = 0x2c2efc;
constexpr uint32_t kStartupSwitchWord = 0x2c5150;
constexpr uint32_t kFoundFormat = 0x233c04, kFoundSuffix = 0x2319b8;
constexpr uint32_t kQuietSwitch = 0x233bf4, kNotFoundKey = 0x233be8, kNotFoundPackage = 0x29644c;
constexpr uint32_t kTextFormat = 0x229994;
constexpr uint32_t kSortingLinker = 0x381048;
constexpr uint32_t kLinkerArchive = 164;
constexpr uint32_t kEventNativeFound = 784, kEventObjectValidity = 767;
constexpr uint32_t kMessageChars = 4096;

constexpr uint32_t kFlagThrow = 0x8, kFlagErrorDevice = 0x1, kFlagNoFurther = 0x2, kFlagNoLog = 0x2000;

uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + 32)) + kNameEntryText; }

// The sorting linker's archive answer through one virtual slot.
uint32_t ArchiveAnswer(GuestContext* ctx, uint32_t return_address, uint32_t slot, uint32_t argument) {
    uint32_t archive = Read32(kSortingLinker) + kLinkerArchive;
    CallThiscall(ctx, return_address, VirtualTarget(archive, slot), archive, argument);
    return ctx->eax;
}

constexpr uint32_t kNoField = 0xffffffff;  // the element address itself is the argument

// cdecl (a, b) -> eax = answer(b) - answer(a), the argument being the element address or
// the word at `field` in it; the sorting linker is read afresh for each answer.
void CompareByArchive(GuestContext* ctx, uint32_t slot, uint32_t field, uint32_t first_return, uint32_t second_return) {
    uint32_t a = Arg(ctx, 0), b = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    ctx->esi = ArchiveAnswer(ctx, first_return, slot, field == kNoField ? b : Read32(b + field));
    ctx->eax = ctx->esi - ArchiveAnswer(ctx, second_return, slot, field == kNoField ? a : Read32(a + field));
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace

// package_find_native from its epilogue (entry 1): eax = the result.
static void package_find_native_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto epilogue;
    GuardFrameEnter(ctx, 0x19acc0, 12);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    for (ctx->edi = kNativeLookupTable; ctx->edi < kNativeLookupTable + 4 * kNativeLookupSlots; ctx->edi += 4) {
        ctx->eax = Read32(ctx->edi);
        if (ctx->eax != 0) {
            CallCdecl(ctx, 0x38286, ctx->eax, Read32(ctx->ebp + 8));
            if (ctx->eax != 0) {
                ctx->ebx = ctx->eax;
                CallCdecl(ctx, 0x382b4, output_device_logf_event, Read32(kThirdDevice), kEventNativeFound, kFoundFormat,
                          Read32(ctx->ebp + 8), NameText(ctx->esi), kFoundSuffix);
                ctx->eax = ctx->ebx;
                goto epilogue;
            }
        }
        YieldCheck(ctx);
    }
    if (Read32(ctx->ebp + 0xC) != 0) {
        CallCdecl(ctx, 0x382e8, command_line_text);
        CallCdecl(ctx, 0x382f5, command_line_has_switch, ctx->eax, kQuietSwitch);
        if (ctx->eax == 0) {
            CallCdecl(ctx, 0x38309, localize_in_section_a, kNotFoundKey, kNotFoundPackage, 0u);
            CallCdecl(ctx, 0x38322, output_device_logf, Read32(kErrorDevice), ctx->eax, Read32(ctx->ebp + 8),
                      NameText(ctx->esi));
        }
    }
    ctx->eax = 0;
epilogue:  // 0x382d0
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}

// The guarded load-all's name funclet from its pushes on (entry 1: at the append call).
static void loader_load_all_guarded_unwind_body(GuestContext* ctx, int entry) {
    if (entry == 1) {
        Call(ctx, 0x364e4, error_history_append_unwind);
    } else {
        GuardAppendName(ctx, 0x364d5, 0x233300, error_history_append_unwind);
    }
    GuardRethrowInFlight(ctx, 0x364d5 + 0x1B, guest_cxx_throw);
}
}  // namespace guest

// this-call (symbol text, report flag), ret 8: eax = the address the first lookup function
// of the table that knows the symbol answers, or 0.
GUEST_FUNCTION(0x38250, package_find_native) { package_find_native_body(ctx, 0); }
GUEST_ENTRY(0x382d0, package_find_native_382d0) { package_find_native_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x38338, package_find_native_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3834c, package_find_native_unwind_funclet, 0x233bb8);

// cdecl (load flags, error text, format, arguments...): the formatted message, reported as
// the flags (or, under the start-up switch, 0x1) ask. The message is always passed as an
// argument of the plain text format, so a '%' in it stays as it is.
GUEST_FUNCTION(0x36370, load_error_report) {
    GuardFrameEnter(ctx, 0x19ab70, 12 + 2 * kMessageChars);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ebp - 0x18 - 2 * kMessageChars;  // the message buffer
    CallCdecl(ctx, 0x363a2, wcs_format_va_n, ctx->esi, kMessageChars, ctx->ebp + 0x10);
    ctx->edi = Read32(ctx->ebp + 8);
    if (Read32(kStartupSwitchWord) != 0) ctx->edi = kFlagErrorDevice;
    if ((ctx->edi & kFlagNoLog) == 0)
        CallCdecl(ctx, 0x363d0, output_device_logf_event, Read32(kLogDevice), kEventObjectValidity, kTextFormat, ctx->esi);
    if ((ctx->edi & kFlagThrow) != 0) {
        CallCdecl(ctx, 0x363ea, throw_formatted_text, kTextFormat, Read32(ctx->ebp + 0xC));
        Unreachable(ctx, 0x363ea);
    }
    if ((ctx->edi & kFlagErrorDevice) != 0)
        CallCdecl(ctx, 0x36410, output_device_logf, Read32(kErrorDevice), kTextFormat, ctx->esi);
    if ((ctx->edi & kFlagNoFurther) == 0)
        CallCdecl(ctx, 0x36438, output_device_logf, Read32(kFurtherDevice), kTextFormat, ctx->esi);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x3644e, load_error_report_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0x36462, load_error_report_unwind_funclet, 0x2332d0);

// cdecl (loader): creates all of the loader's exports under the guard.
GUEST_FUNCTION(0x36480, loader_load_all_guarded) {
    GuardFrameEnter(ctx, 0x19ab80, 12);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x364a6, linker_verify_imports, Read32(ctx->ebp + 8));
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x364c1, loader_load_all_guarded_rethrow_funclet, -24, -20, eax, ecx);
GUEST_FUNCTION(0x364d5, loader_load_all_guarded_unwind_funclet) { loader_load_all_guarded_unwind_body(ctx, 0); }
GUEST_ENTRY(0x364df, loader_load_all_guarded_364df) { loader_load_all_guarded_unwind_body(ctx, 1); }

// cdecl (a, b): the archive's name answer for b minus that for a (wrapping).
GUEST_FUNCTION(0x36500, linker_sort_compare_names) { CompareByArchive(ctx, 8, kNoField, 0x3651a, 0x36531); }

// cdecl (a, b): for the object words at +16 of two 28-byte records.
GUEST_FUNCTION(0x36540, linker_sort_compare_records28) { CompareByArchive(ctx, 9, 16, 0x3655d, 0x3657b); }

// cdecl (a, b): for the object words at +28 of two 36-byte records.
GUEST_FUNCTION(0x36590, linker_sort_compare_records36) { CompareByArchive(ctx, 9, 28, 0x365ad, 0x365cb); }

// Alignment bytes that run into objects_initialised_get.
GUEST_ENTRY(0x365dc, objects_initialised_get_365dc) { return TailCall(ctx, objects_initialised_get); }
