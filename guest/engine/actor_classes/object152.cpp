// object152's post-load: two of its six counted wide strings are replaced by the texts
// localized under its package's name, where there are any.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31350, localize_text);
GUEST_EXTERN(0x38e70, object_post_load_base);

namespace guest {
namespace {
constexpr uint32_t kPostLoadName = 0x240480;
constexpr uint32_t kGuardLocals = 8;
constexpr uint32_t kNameEntries = 0x381030, kNameEntryText = 12;
constexpr uint32_t kOuter = 24, kNameIndex = 32;
constexpr uint32_t kSection = 0x2404d4, kFirstKey = 0x232488, kSecondKey = 0x2404b0;
constexpr uint32_t kFirstString = 40, kSecondString = 64;
constexpr uint32_t kCurrentLanguage = 0, kOptional = 1;

// The wide text of the outer object's name.
uint32_t PackageText(uint32_t self) {
    const uint32_t name = Read32(Read32(self + kOuter) + kNameIndex);
    return Read32(Read32(kNameEntries) + 4 * name) + kNameEntryText;
}

// The text localized under `key`, assigned to the string at `string` unless it is empty.
void LocalizeInto(GuestContext* ctx, uint32_t key, uint32_t string, uint32_t lookup_return, uint32_t assign_return) {
    CallCdecl(ctx, lookup_return, localize_text, kSection, key, PackageText(ctx->esi), kCurrentLanguage, kOptional);
    if (Read16(ctx->eax) != 0) CallThiscall(ctx, assign_return, wide_string_assign_text, ctx->esi + string, ctx->eax);
}

// Entry 1 (0x6d910): at the push of the previous frame, eax = the old head, ebp set and
// the try level and frame-handler record pushed.
void object152_post_load_body(GuestContext* ctx, int entry) {
    if (entry == 0) {
        GuardFrameEnter(ctx, 0x19d300, kGuardLocals);
    } else {
        GuardFrameLink(ctx, kGuardLocals);
    }
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x6d92a, object_post_load_base, ctx->esi);
    LocalizeInto(ctx, kFirstKey, kFirstString, 0x6d954, 0x6d966);
    LocalizeInto(ctx, kSecondKey, kSecondString, 0x6d98c, 0x6d99e);
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// this-call, plain ret.
GUEST_FUNCTION(0x6d900, object152_post_load) { object152_post_load_body(ctx, 0); }
GUEST_ENTRY(0x6d910, object152_post_load_6d910) { object152_post_load_body(ctx, 1); }
GUEST_RETHROW_FUNCLET(0x6d9b0, object152_post_load_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x6d9c4, object152_post_load_unwind_funclet, guest::kPostLoadName);
