// The object and class reference properties: serialisation of the reference, the
// referenced class and the meta class, the network form through the package map, and
// the type text.
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x45730, object_ref_property_serialize);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotObject = 6;

void ObjectRefSerialize(GuestContext* ctx) {
    PropertyGuarded(ctx, 0x23668c, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x45760, property_serialize, ctx->esi, archive);
        CallThiscall(ctx, 0x45779, VirtualTarget(archive, kArchiveSlotObject), archive, ctx->esi + 92);
    });
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x456f0, object_ref_property_serialize_item) {
    const uint32_t archive = Arg(ctx, 0);
    CallThiscall(ctx, 0x45704, VirtualTarget(archive, kArchiveSlotObject), archive, Arg(ctx, 1));
    return Ret(ctx, 8);
}
// Slot 32 (archive, package map, item), ret 12: eax = the map's result.
GUEST_FUNCTION(0x45710, object_ref_property_net_serialize_item) {
    const uint32_t map = Arg(ctx, 1);
    CallThiscall(ctx, 0x45728, VirtualTarget(map, 23), map, Arg(ctx, 0), Read32(ctx->ecx + 92), Arg(ctx, 2));
    return Ret(ctx, 12);
}
GUEST_FUNCTION(0x45730, object_ref_property_serialize) { ObjectRefSerialize(ctx); }
GUEST_FUNCTION(0x457d0, object_ref_property_export_type) {
    PropertyGuarded(ctx, 0x2366c4, 4, [&] {
        const uint32_t klass = Read32(ctx->esi + 92);
        CallThiscall(ctx, 0x457f0, VirtualTarget(klass, 33), klass);
        CallCdecl(ctx, 0x45800, output_device_logf, PropertyGuardedArg(ctx, 0), 0x236704u, ctx->eax);
    });
}
// this-call (archive), ret 4: the object reference's fields, then the meta class, which
// must then be set (the assertion report returns and the routine goes on).
GUEST_FUNCTION(0x45880, class_ref_property_serialize) {
    PropertyGuarded(ctx, 0x236718, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x458a0, object_ref_property_serialize, ctx->esi, archive);
        CallThiscall(ctx, 0x458b0, VirtualTarget(archive, kArchiveSlotObject), archive, ctx->esi + 100);
        if (Read32(ctx->esi + 100) == 0) CallCdecl(ctx, 0x458d0, guest_assert_fail, 0x23674cu, 0x23636cu, 759u);
    });
}

GUEST_RETHROW_FUNCLET(0x45784, object_ref_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45798, object_ref_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x45798, 0x23668c>(ctx); }
GUEST_RETHROW_FUNCLET(0x4582b, object_ref_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4583f, object_ref_property_export_type_unwind_funclet) {
    PropertyUnwindFunclet<0x4583f, 0x2366c4>(ctx);
}
GUEST_RETHROW_FUNCLET(0x458f0, class_ref_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45904, class_ref_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x45904, 0x236718>(ctx); }

// The end of the object reference's serialisation body: its register state is not known.
GUEST_UNTRANSLATED_ENTRY(0x45779, object_ref_property_serialize_45779);
GUEST_UNTRANSLATED_ENTRY(0x4577e, object_ref_property_serialize_4577e);
