// The key/value property: a shell over a key property (+92) and a value property (+96)
// that only serialises its two halves and writes their type texts.
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotObject = 6, kDeviceSlotTypeText = 30;
}  // namespace
}  // namespace guest

// Slot 28 (item A, item B), ret 8, and slot 32 (archive, map, item), ret 12: always 1.
GUEST_FUNCTION(0x46850, key_value_property_identical) {
    ctx->eax = 1;
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x46860, key_value_property_net_serialize_item) {
    ctx->eax = 1;
    return Ret(ctx, 12);
}
// this-call (archive), ret 4: the base fields, the key reference, then the value reference
// through the archive that slot 6 returned.
GUEST_FUNCTION(0x46870, key_value_property_serialize) {
    PropertyGuarded(ctx, 0x236a9c, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x46890, property_serialize, ctx->esi, archive);
        CallThiscall(ctx, 0x468a0, VirtualTarget(archive, kArchiveSlotObject), archive, ctx->esi + 92);
        const uint32_t returned = ctx->eax;
        CallThiscall(ctx, 0x468b0, VirtualTarget(returned, kArchiveSlotObject), returned, ctx->esi + 96);
    });
}
// Slot 30 (device), ret 4: the key's and the value's type texts between three fixed texts.
GUEST_FUNCTION(0x46920, key_value_property_export_type) {
    PropertyGuarded(ctx, 0x236acc, 4, [&] {
        const uint32_t device = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x46940, output_device_log, device, 0x236b08u);
        uint32_t key = Read32(ctx->esi + 92);
        CallThiscall(ctx, 0x46950, VirtualTarget(key, kDeviceSlotTypeText), key, device);
        CallThiscall(ctx, 0x46960, output_device_log, device, 0x22f9acu);
        uint32_t value = Read32(ctx->esi + 96);
        CallThiscall(ctx, 0x46970, VirtualTarget(value, kDeviceSlotTypeText), value, device);
        CallThiscall(ctx, 0x46980, output_device_log, device, 0x236b04u);
    });
}

GUEST_RETHROW_FUNCLET(0x468cf, key_value_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x468e3, key_value_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x468e3, 0x236a9c>(ctx); }
GUEST_RETHROW_FUNCLET(0x46999, key_value_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x469ad, key_value_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x469ad, 0x236acc>(ctx); }

// Four bytes before the second catch routine, inside the first: its state is not known.
GUEST_UNTRANSLATED_ENTRY(0x468df, key_value_property_serialize_468df);
