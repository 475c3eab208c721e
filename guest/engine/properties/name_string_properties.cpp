// The name and string properties: items that hold a name index or a counted wide string.
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x44390, text_read_import_token);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x31a60, wide_string_serialize);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotName = 7;
constexpr uint32_t kWarningDevice = 0x2c2efc;
constexpr uint32_t kTokenChars = 1024;

void NameExportType(GuestContext* ctx) {
    PropertyGuarded(ctx, 0x236758, 4, [&] {
        CallThiscall(ctx, 0x45a18, output_device_log, PropertyGuardedArg(ctx, 0), 0x236794u);
    });
}
}  // namespace
}  // namespace guest

// ---- name property ----
GUEST_FUNCTION(0x45940, name_property_copy_single) {
    Write32(Arg(ctx, 0), Read32(Arg(ctx, 1)));
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x45950, name_property_copy_complete) {
    const uint32_t dst = Arg(ctx, 0), src = Arg(ctx, 1);
    if (Read32(ctx->ecx + 52) == 1) {
        Write32(dst, Read32(src));
    } else {
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->ecx + 52)); ++i) {
            Write32(dst + 4 * i, Read32(src + 4 * i));
            YieldCheck(ctx);
        }
    }
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x459a0, name_property_identical) {
    const uint32_t a = Read32(Arg(ctx, 0)), b_item = Arg(ctx, 1);
    ctx->eax = a == (b_item != 0 ? Read32(b_item) : 0u) ? 1 : 0;
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x459c0, name_property_serialize_item) {
    const uint32_t archive = Arg(ctx, 0);
    CallThiscall(ctx, 0x459d4, VirtualTarget(archive, kArchiveSlotName), archive, Arg(ctx, 1));
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x459e0, name_property_export_type) { NameExportType(ctx); }
// After the text was written, entered with the guard open and esi = the property: the
// guard closes, esi comes back and the device is popped; eax as it is.
GUEST_ENTRY(0x45a18, name_property_export_type_45a18) {
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// Slot 34 (text, item, port flags), ret 12: eax = the position after the token, or 0.
GUEST_FUNCTION(0x45a80, name_property_import_text) {
    PropertyGuarded(ctx, 0x2367a0, 12, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1);
        ctx->esp -= 2 * kTokenChars;
        const uint32_t token = ctx->esp;
        CallCdecl(ctx, 0x45aa0, text_read_import_token, text, token, kTokenChars, 0u);
        const uint32_t after = ctx->eax;
        if (after != 0) {
            Push(ctx, 0);  // the name word
            const uint32_t word = ctx->esp;
            CallThiscall(ctx, 0x45ac0, name_find_or_add, word, token, 1u);
            Write32(item, Read32(word));
            ctx->esp += 4;
        }
        ctx->esp += 2 * kTokenChars;
        ctx->eax = after;
    });
}

// ---- string property ----
GUEST_FUNCTION(0x45b60, string_property_serialize_item) {
    CallCdecl(ctx, 0x45b70, wide_string_serialize, Arg(ctx, 0), Arg(ctx, 1));
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x45b80, string_property_serialize) {
    PropertyGuarded(ctx, 0x2367d4, 4, [&] {
        CallThiscall(ctx, 0x45ba0, property_serialize, ctx->esi, PropertyGuardedArg(ctx, 0));
    });
}
GUEST_FUNCTION(0x45c10, string_property_export_type) {
    PropertyGuarded(ctx, 0x236804, 4, [&] {
        CallThiscall(ctx, 0x45c30, output_device_log, PropertyGuardedArg(ctx, 0), 0x23683cu);
    });
}
// Slot 38 (item), ret 4: every element's string destroyed; a property never linked only warns.
GUEST_FUNCTION(0x49af0, string_property_destroy_value) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + 72) == 0 && Read32(ctx->esi + 56) == 0) {
        CallThiscall(ctx, 0x49b10, object_full_name, ctx->esi, 0u);
        CallCdecl(ctx, 0x49b20, output_device_logf, Read32(kWarningDevice), 0x237718u, ctx->eax);
    } else {
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + 52)); ++i) {
            CallThiscall(ctx, 0x49b40, wide_string_destroy, Stack(ctx, 8) + i * Read32(ctx->esi + 56));
            YieldCheck(ctx);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_RETHROW_FUNCLET(0x45a2b, name_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45a3f, name_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x45a3f, 0x236758>(ctx); }
GUEST_RETHROW_FUNCLET(0x45b0e, name_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45b22, name_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x45b22, 0x2367a0>(ctx); }
GUEST_RETHROW_FUNCLET(0x45bc7, string_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45bdb, string_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x45bdb, 0x2367d4>(ctx); }
GUEST_RETHROW_FUNCLET(0x45c5b, string_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45c6f, string_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x45c6f, 0x236804>(ctx); }

// An entry inside a catch routine, whose state is not known.
GUEST_UNTRANSLATED_ENTRY(0x45bf2, string_property_serialize_45bf2);
