// Platform texts: the platform text and the program's base name, each answered once and
// then from its 256-character cache; an empty counted wide string where another platform
// would ask its system; and the path join, which puts exactly one backslash between a
// directory and a name. The copies into the caches are not bounded: the texts are the
// game's own and shorter.
//
// Calls push return addresses chosen inside each routine's own range, in the order of
// its calls (the base name's third comparison after its entry 0x4b30d).
#include "guest/engine/script_interpreter/interpreter_words.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x13670, wcs_copy);
GUEST_EXTERN(0x13630, wcs_find_char);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x17cf54, guest_sprintf);
GUEST_EXTERN(0x1a7a0, wide_string_copy_construct);
GUEST_EXTERN(0x12080, wide_string_append_text);

namespace guest {
namespace {
constexpr uint32_t kInfoCache = 0x3851b0, kBaseNameCache = 0x3853b0;
constexpr uint32_t kInfoText = 0x237e88, kProgramName = 0x237f20;
constexpr uint32_t kReplacedNames[] = {0x237f0c, 0x237f00, 0x237ef4};
constexpr uint32_t kSeparatorText = 0x2316e4;
constexpr uint32_t kBackslash = 92, kSlash = 47, kPeriod = 46;
// Frames: the guard's catch and throw slots at ebp-0x18 and ebp-0x14; the base name's
// 256-character buffer below them; the join's and the empty string's local string.
constexpr uint32_t kGuardLocals = 0xC, kNameBuffer = 0x218, kLocalString = 0x24;

// p moves past the last `separator` in it.
uint32_t PastLast(GuestContext* ctx, uint32_t p, uint32_t separator, uint32_t find_return) {
    for (;;) {
        CallCdecl(ctx, find_return, wcs_find_char, p, separator);
        if (ctx->eax == 0) return p;
        p = ctx->eax + 2;
        YieldCheck(ctx);
    }
}

// esi = the name; replaced by the program name when it equals, ignoring case, names[i].
void ReplaceIfNamed(GuestContext* ctx, uint32_t i, uint32_t compare_return) {
    CallCdecl(ctx, compare_return, wcs_compare_nocase, ctx->esi, kReplacedNames[i]);
    if (ctx->eax == 0) ctx->esi = kProgramName;
}

// entry 1 (0x4b30d): the third comparison, with the frame open and esi = the name.
void platform_base_name_get_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto third_comparison;
    GuardFrameEnter(ctx, 0x19b9a0, kNameBuffer - 0xC);
    SetTryState(ctx, 0);
    if (Read16(kBaseNameCache) != 0) goto done;
    CallCdecl(ctx, 0x4b28a, guest_sprintf, ctx->ebp - kNameBuffer, kProgramName);
    ctx->esi = PastLast(ctx, ctx->ebp - kNameBuffer, kBackslash, 0x4b2a3);
    ctx->esi = PastLast(ctx, ctx->esi, kSlash, 0x4b2bd);
    CallCdecl(ctx, 0x4b2d2, wcs_find_char, ctx->esi, kPeriod);
    if (ctx->eax != 0) Write16(ctx->eax, 0);
    ReplaceIfNamed(ctx, 0, 0x4b2e8);
    ReplaceIfNamed(ctx, 1, 0x4b302);
third_comparison:
    ReplaceIfNamed(ctx, 2, 0x4b318);
    CallCdecl(ctx, 0x4b33a, wcs_copy, kBaseNameCache, ctx->esi);
done:
    ctx->eax = kBaseNameCache;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// The local string's end: count and max 0, storage to nothing, the 2-byte destructor;
// entry 1 (0x4b442) begins there with the frame open; the result is [ebp+8].
void wide_string_path_join_text_body(GuestContext* ctx, int entry) {
    uint32_t joined = 0;
    if (entry == 1) goto destroy_temporary;
    GuardFrameEnter(ctx, 0x19b9d7, kLocalString - 0xC);
    ctx->esi = ctx->ecx;
    joined = ctx->ebp - kLocalString;
    CallThiscall(ctx, 0x4b3e0, wide_string_copy_construct, joined, ctx->esi);
    SetTryState(ctx, 0);
    if (S32(Read32(joined + 4)) > 1 && Read16(Read32(joined) + 2 * (Read32(joined + 4) - 2)) != kBackslash)
        CallThiscall(ctx, 0x4b410, wide_string_append_text, joined, kSeparatorText);
    CallThiscall(ctx, 0x4b41f, wide_string_append_text, joined, Read32(ctx->ebp + 12));
    CallThiscall(ctx, 0x4b432, wide_string_copy_construct, Read32(ctx->ebp + 8), joined);
    SetTryState(ctx, 1);
destroy_temporary:
    SetTryState(ctx, -1);
    DestroyTemporary(ctx, ctx->ebp - kLocalString, 0x4b44b, 0x4b452);
    ctx->eax = Read32(ctx->ebp + 8);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
}  // namespace
}  // namespace guest

// () -> the platform text's cache, filled on the first call.
GUEST_FUNCTION(0x4b190, platform_info_query) {
    GuardFrameEnter(ctx, 0x19b990, kGuardLocals);
    SetTryState(ctx, 0);
    if (Read16(kInfoCache) == 0) CallCdecl(ctx, 0x4b1d1, wcs_copy, kInfoCache, kInfoText);
    ctx->eax = kInfoCache;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x4b1ea, platform_info_query_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4b1fe, platform_info_query_unwind_funclet, 0x237e70);

// () -> the base name's cache, filled on the first call: the program name after its last
// backslash and slash and before its first period, or the program name itself where that
// is one of three names.
GUEST_FUNCTION(0x4b240, platform_base_name_get) { platform_base_name_get_body(ctx, 0); }
GUEST_ENTRY(0x4b30d, platform_base_name_get_4b30d) { platform_base_name_get_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x4b357, platform_base_name_get_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4b36b, platform_base_name_get_unwind_funclet, 0x237edc);

// this-call (result, text), ret 8 -> result = this, a backslash unless this is empty or
// already ends in one, then text.
GUEST_FUNCTION(0x4b3b0, wide_string_path_join_text) { wide_string_path_join_text_body(ctx, 0); }
GUEST_ENTRY(0x4b442, wide_string_path_join_text_4b442) { wide_string_path_join_text_body(ctx, 1); }

// cdecl (result) -> result, an empty counted wide string made from an empty local one.
GUEST_FUNCTION(0x4b460, wide_string_empty_make) {
    GuardFrameEnter(ctx, 0x19ba17, kLocalString - 0xC);
    const uint32_t empty = ctx->ebp - kLocalString;
    Write32(empty, 0);
    Write32(empty + 4, 0);
    Write32(empty + 8, 0);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x4b4a1, wide_string_copy_construct, Read32(ctx->ebp + 8), empty);
    DestroyTemporary(ctx, empty, 0x4b4b7, 0x4b4c0);
    ctx->eax = Read32(ctx->ebp + 8);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x4b4de, wide_string_empty_make_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x4b4f2, wide_string_empty_make_unwind_funclet, 0x237f30);
