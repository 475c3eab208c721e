// Counted wide strings compared with a zero-terminated wide text, letter case ignored.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13660, wcs_compare_nocase);

namespace guest {
namespace {
constexpr uint32_t kEmptyWideText = 0x2298a8;

// this-call (text): the compare of the string's text (the empty text when its count is 0;
// the data pointer is then not read) with the argument; 0 when equal, ignoring case.
uint32_t CompareWithText(GuestContext* ctx, uint32_t return_address) {
    uint32_t own = Read32(ctx->ecx + 4) != 0 ? Read32(ctx->ecx) : kEmptyWideText;
    CallCdecl(ctx, return_address, wcs_compare_nocase, own, Stack(ctx, 4));
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// this-call (text), ret 4: eax = 1 when the string equals the text, else 0.
GUEST_FUNCTION(0x36aa0, wide_string_equals_text) {
    ctx->eax = CompareWithText(ctx, 0x36abb) == 0 ? 1 : 0;
    return Ret(ctx, 4);
}

// this-call (text), ret 4: eax = 1 when the string differs from the text, else 0.
GUEST_FUNCTION(0x36ad0, wide_string_differs_text) {
    ctx->eax = CompareWithText(ctx, 0x36aeb) != 0 ? 1 : 0;
    return Ret(ctx, 4);
}

GUEST_UNTRANSLATED_ENTRY(0x36aed, wide_string_differs_text_36aed);
