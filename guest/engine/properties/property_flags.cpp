// The flags property (derived from the integer property): class boilerplate, destructor
// pair, the import of comma-separated numbers and named flags, and the type id.
#include "guest/engine/properties/property_destructors.h"
#include "guest/engine/properties/property_guard.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x46c90, int_property_destruct);
GUEST_EXTERN(0x4c1f0, flags_property_destruct);
GUEST_EXTERN(0x445b0, flag52_object_construct);
GUEST_EXTERN(0x136c0, wcs_to_unsigned);
GUEST_EXTERN(0x136d0, wcs_compare_n);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x4c350, flags_keyword_parse);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr PropertyDestructorRow kFlags{0x4c1f0, 0x238500, 0x19bb38, int_property_destruct};
constexpr ClassRef kIntProperty{0x38516c, 0x48e30, 0x47440};
constexpr ClassRef kFlagsProperty{0x3855b0, 0x4c530, 0x4c240};
constexpr ClassRef kObject52Base{0x2f5a60, 0x18c90, 0x19630};
// The registration has the shape of the other property classes' registrations, whose
// frame handler is 0x19b57b, and nothing names another one for it: 0x19bb38 is the
// destructor's frame handler, not the registration's.
constexpr ClassRow kFlagsRow{kFlagsProperty, kIntProperty, kObject52Base, 96, 0, 0x2386ee, 0x4c520,
                             kNoStaticConstructor, 0x19b57b, 0x2386c0, 19};
constexpr uint32_t kKeywords = 0x297178, kKeywordCount = 5, kPrefix = 0x238624, kPrefixChars = 3;
constexpr uint32_t kWarningDevice = 0x2c2efc, kUnknownFlagFormat = 0x2385f8, kLeftOverFormat = 0x238660;

uint32_t SkipSpaces(uint32_t at) {
    while (Read16(at) == ' ') at += 2;
    return at;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x4c530, class_register_object96_d) { ClassRegisterInline(ctx, kFlagsRow); }
GUEST_FUNCTION(0x4c240, class_link_object96_d) {
    if (Read32(kFlagsRow.self.global) == 0)
        FailGuestState(ctx, 0x4c240, "property class link with no class record (its registration failed)");
    ClassLinkInline(ctx, kFlagsRow);
}
// cdecl (memory or 0): eax = the memory.
GUEST_FUNCTION(0x4c520, flags_property_internal_construct) {
    ctx->ecx = Stack(ctx, 4);
    ctx->eax = ctx->ecx;
    if (ctx->ecx == 0) return Ret(ctx);
    Call(ctx, 0x4c529, flag52_object_construct);
    Write32(ctx->eax, 0x238500);
    return Ret(ctx);
}

GUEST_FUNCTION(0x4c1d0, flags_property_delete) { PropertyDelete(ctx, 0x4c1d0, flags_property_destruct, 96); }
// The flags test, reached with esi = this, the caller's esi at [esp] and the flags at [esp+8].
GUEST_ENTRY(0x4c1d6, flags_property_delete_4c1d6) { PropertyDelete(ctx, 0x4c1d0, flags_property_destruct, 96, true); }
GUEST_FUNCTION(0x4c1f0, flags_property_destruct) { PropertyDestruct(ctx, kFlags); }

// this-call (): al = the integer property class's type byte.
GUEST_FUNCTION(0x4c3f0, flags_property_type_id) {
    ClassGetInline(ctx, kIntProperty, 0x4c400, 0x4c410);
    SetLo8(ctx->eax, Read32(ctx->eax + 32));
    return Ret(ctx);
}

// cdecl (position, address of the end pointer): eax = the bit of the named flag there, or 0.
GUEST_FUNCTION(0x4c350, flags_keyword_parse) {
    const uint32_t at = Stack(ctx, 4), end = Stack(ctx, 8);
    CallCdecl(ctx, 0x4c360, wcs_compare_n, at, kPrefix, kPrefixChars);
    if (ctx->eax != 0) {
        Write32(end, at);
        ctx->eax = 0;
        return Ret(ctx);
    }
    for (uint32_t i = 0; i < kKeywordCount; ++i) {
        const uint32_t name = Read32(kKeywords + 4 * i);
        CallCdecl(ctx, 0x4c380, wcs_length, name);
        const uint32_t n = ctx->eax;
        CallCdecl(ctx, 0x4c390, wcs_compare_n, at + 2 * kPrefixChars, name, n);
        if (ctx->eax == 0) {
            Write32(end, at + 2 * (kPrefixChars + n));
            ctx->eax = 1u << i;
            return Ret(ctx);
        }
    }
    CallCdecl(ctx, 0x4c3c0, output_device_logf, Read32(kWarningDevice), kUnknownFlagFormat, at);
    Write32(end, at);
    ctx->eax = 0;
    return Ret(ctx);
}

// Slot 34 (text, item, port flags), ret 12: eax = where reading stopped.
GUEST_FUNCTION(0x4c420, flags_property_import_text) {
    PropertyGuarded(ctx, 0x23862c, 12, [&] {
        const uint32_t item = PropertyGuardedArg(ctx, 1);
        Write32(item, 0);
        ctx->esp -= 4;  // the end pointer
        const uint32_t end = ctx->esp;
        uint32_t at = SkipSpaces(Stack(ctx, 4 + 8 + kHostGuardBytes));  // the text, past the end pointer
        for (;;) {
            CallCdecl(ctx, 0x4c470, wcs_to_unsigned, at, end, 0u);
            uint32_t v = ctx->eax;
            if (Read32(end) == at) {
                CallCdecl(ctx, 0x4c480, flags_keyword_parse, at, end);
                v = ctx->eax;
                if (Read32(end) == at) break;
            }
            Write32(item, Read32(item) | v);
            at = Read32(end);
            if (Read16(at) != ',') break;
            at = SkipSpaces(at + 2);
            YieldCheck(ctx);
        }
        if (Read16(at) != 0) CallCdecl(ctx, 0x4c4c0, output_device_logf, Read32(kWarningDevice), kLeftOverFormat, at);
        ctx->esp += 4;
        ctx->eax = at;
    });
}

// Entries inside the link and the import whose state is not known.
GUEST_UNTRANSLATED_ENTRY(0x4c25f, class_link_object96_d_4c25f);
GUEST_UNTRANSLATED_ENTRY(0x4c30e, class_link_object96_d_4c30e);
GUEST_UNTRANSLATED_ENTRY(0x4c491, flags_property_import_text_4c491);
