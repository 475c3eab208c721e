// Property values from a keyed text: every property of an object's class chain below the
// root class looks for its name and the key suffix in the text and imports the value
// that follows.
#include "guest/engine/configuration/configuration.h"

GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x154d0, field_iterator_next);
GUEST_EXTERN(0x239f0, wide_string_concat_text);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31760, parse_string_value);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;
using namespace guest::config;

namespace guest {
namespace {
// The frame below the registers and the guard (ebp): the field iterator, the name, key
// and value strings.
constexpr uint32_t kIterator = 0, kNameString = 8, kKeyString = 20, kValueString = 32, kFrame = 44;

// A temporary counted string let go: count and max 0, the storage released, the record cleared.
void ReleaseString(GuestContext* ctx, uint32_t string, uint32_t realloc_ret, uint32_t destroy_ret) {
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, realloc_ret, dyn_array_realloc, string, 2u);
    CallThiscall(ctx, destroy_ret, dyn_array_destroy_elem2, string);
}

uint32_t StringText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyText; }

// Entry 1 (0x3c1a1): the root class's registration has returned (eax = the record, its
// argument still pushed); entry 2 (0x3c1ae): its link has returned. Both with the frame
// laid out as below: esi = the object, ebx = the text, edi = the property, ebp = the frame.
void object_parse_property_values_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto registered;
    if (entry == 2) goto linked;
    ctx->eax = Arg(ctx, 0);
    GuardedRoutineEnter(ctx, 0x234838, 0, kFrame);
    ctx->esi = ctx->ecx;
    ctx->ebx = ctx->eax;
    ctx->ebp = ctx->esp;
    if (ctx->ebx == 0) goto done;
    ctx->eax = Read32(ctx->esi + kClass);
    Write32(ctx->ebp + kIterator, ctx->eax);
    Write32(ctx->ebp + kIterator + 4, ctx->eax != 0 ? Read32(ctx->eax + kFirstField) : 0);
next_property:
    CallThiscall(ctx, 0x3c18a, field_iterator_next, ctx->ebp + kIterator);
    ctx->edi = Read32(ctx->ebp + kIterator + 4);
    if (ctx->edi == 0) goto done;
    ctx->eax = Read32(kRootClass.global);
    if (ctx->eax != 0) goto compare;
    Push(ctx, kRootClass.package);
    Call(ctx, 0x3c1a1, kRootClass.registration);
registered:
    ctx->esp += 4;
    Write32(kRootClass.global, ctx->eax);
    Call(ctx, 0x3c1ae, kRootClass.link);
linked:
    ctx->eax = Read32(kRootClass.global);
compare:
    if (Read32(ctx->edi + 24) != ctx->eax) {
        const uint32_t name = ctx->ebp + kNameString, key = ctx->ebp + kKeyString, value = ctx->ebp + kValueString;
        CallThiscall(ctx, 0x3c1d8, wide_string_construct_text, name, NameText(Read32(ctx->edi + kPropName)));
        CallThiscall(ctx, 0x3c1f0, wide_string_concat_text, name, key, kSeparator);
        Write32(value, 0);
        Write32(value + 4, 0);
        Write32(value + 8, 0);
        CallCdecl(ctx, 0x3c214, parse_string_value, ctx->ebx, StringText(key), value);
        Push(ctx, ctx->eax);  // found
        ReleaseString(ctx, key, 0x3c226, 0x3c22e);
        ReleaseString(ctx, name, 0x3c240, 0x3c248);
        if (Pop(ctx) != 0) {
            const uint32_t at = ctx->esi + Read32(ctx->edi + kPropOffset);
            CallThiscall(ctx, 0x3c264, VirtualTarget(ctx->edi, kSlotImport), ctx->edi, StringText(value), at, 1u);
            ReleaseString(ctx, value, 0x3c27c, 0x3c284);
        }
    }
    Write32(ctx->ebp + kIterator + 4, Read32(ctx->edi + kPropNext));
    YieldCheck(ctx);
    goto next_property;
done:
    GuardedRoutineLeave(ctx, kFrame);
    return Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

// this-call (keyed text or 0), ret 4.
GUEST_FUNCTION(0x3c130, object_parse_property_values) { object_parse_property_values_body(ctx, 0); }
GUEST_ENTRY(0x3c1a1, object_parse_property_values_3c1a1) { object_parse_property_values_body(ctx, 1); }
GUEST_ENTRY(0x3c1ae, object_parse_property_values_3c1ae) { object_parse_property_values_body(ctx, 2); }
GUEST_UNTRANSLATED_ENTRY(0x3c235, object_parse_property_values_3c235);
GUEST_UNTRANSLATED_ENTRY(0x3c271, object_parse_property_values_3c271);
GUEST_RETHROW_FUNCLET(0x3c2a9, object_parse_property_values_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x3c2bd, object_parse_property_values_unwind_funclet, 0x234838);
