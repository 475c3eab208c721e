// A property's member declaration: its type text, then its name and array suffix in the
// form for a boolean, a string or any other property, as a local, a parameter or a member.
#include "guest/engine/properties/property_guard.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr ClassRef kBoolProperty{0x385170, 0x48ef0, 0x47550};
constexpr ClassRef kStringProperty{0x385184, 0x492d0, 0x48230};
constexpr uint32_t kSlotTypeText = 30, kSuffixChars = 80, kFlagOutParameter = 0x100;
constexpr uint32_t kDimensionFormat = 0x2368d8, kParameterStringPrefix = 0x237708;
constexpr uint32_t kBoolMember = 0x2376f8, kOutParameter = 0x2376a4, kPlain = 0x2376ec, kArrayParameter = 0x2376e0,
                   kStringParameter = 0x2376d4, kStringLocal = 0x2376cc, kStringMember = 0x2376b4;

// Is the property's class, or one of its super classes, the class (registered on demand)?
bool IsA(GuestContext* ctx, uint32_t property, const ClassRef& c, uint32_t ret) {
    ClassGetInline(ctx, c, ret);
    return ClassChainHolds(ctx, Read32(property + 36), ctx->eax);
}
}  // namespace
}  // namespace guest

// this-call (out, is local, is parameter), ret 12.
GUEST_FUNCTION(0x49690, property_export_declaration) {
    PropertyGuarded(ctx, 0x237678, 12, [&] {
        const uint32_t self = ctx->esi, out = PropertyGuardedArg(ctx, 0);
        const bool local = PropertyGuardedArg(ctx, 1) != 0, parameter = PropertyGuardedArg(ctx, 2) != 0;
        ctx->esp -= 2 * kSuffixChars;
        const uint32_t suffix = ctx->esp;
        for (uint32_t i = 0; i < 2 * kSuffixChars; i += 4) Write32(suffix + i, 0);
        const uint32_t flags = Read32(self + 60);
        if (parameter && IsA(ctx, self, kStringProperty, 0x496e0) && (flags & kFlagOutParameter) == 0)
            CallThiscall(ctx, 0x49700, output_device_log, out, kParameterStringPrefix);
        CallThiscall(ctx, 0x49710, VirtualTarget(self, kSlotTypeText), self, out);
        const int32_t dimension = S32(Read32(self + 52));
        if (dimension != 1) CallCdecl(ctx, 0x49790, wcs_format_1024, suffix, kDimensionFormat, Read32(self + 52));
        const bool array = dimension > 1, out_parameter = (Read32(self + 60) & kFlagOutParameter) != 0;
        uint32_t format;
        bool with_suffix = true;
        if (IsA(ctx, self, kBoolProperty, 0x497c0)) {
            format = !array && !local && !parameter ? kBoolMember : parameter && out_parameter ? kOutParameter : kPlain;
        } else if (IsA(ctx, self, kStringProperty, 0x49800)) {
            with_suffix = false;
            if (parameter)
                format = array ? kArrayParameter : kStringParameter;
            else if (local)
                format = kStringLocal;
            else
                format = kStringMember, with_suffix = true;
        } else {
            format = !parameter ? kPlain : array ? kArrayParameter : out_parameter ? kOutParameter : kPlain;
            with_suffix = !(parameter && array);
        }
        const uint32_t name = objects::NameText(Read32(self + 32));
        if (with_suffix)
            CallCdecl(ctx, 0x49900, output_device_logf, out, format, name, suffix);
        else
            CallCdecl(ctx, 0x49900, output_device_logf, out, format, name);
        ctx->esp += 2 * kSuffixChars;
    });
}

GUEST_RETHROW_FUNCLET(0x49995, property_export_declaration_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x499a9, property_export_declaration_unwind_funclet) { PropertyUnwindFunclet<0x499a9, 0x237678>(ctx); }

// An entry inside the routine, at the boolean class test, whose register state is not known;
// and one decoded inside the catch routines, whose bytes run on into the next routine.
GUEST_UNTRANSLATED_ENTRY(0x4979b, property_export_declaration_4979b);
GUEST_UNTRANSLATED_ENTRY(0x499a5, property_export_declaration_499a5);
