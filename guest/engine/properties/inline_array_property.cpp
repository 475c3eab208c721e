// The inline array property: a fixed count (+96) of elements stored one after another in
// the owner's data, each described by the element property (+92).
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotBytes = 1, kArchiveSlotObject = 6;
constexpr uint32_t kSlotIdentical = 28, kSlotTypeText = 30, kSlotSerializeItem = 31, kSlotExportItem = 33,
                   kSlotImport = 34, kSlotCopy = 37, kSlotDestroy = 38;
constexpr uint32_t kDelimited = 2, kCountFormat = 0x2368d8;

uint32_t Element(uint32_t self) { return Read32(self + 92); }
int32_t Count(uint32_t self) { return S32(Read32(self + 96)); }
uint32_t ElementSize(uint32_t self) { return Read32(Element(self) + 56); }
// Element i of an item.
uint32_t At(uint32_t self, uint32_t item, int32_t i) { return item + static_cast<uint32_t>(i) * ElementSize(self); }
// Element i of a second item that may be missing (0): then 0 for every element. Only the
// second item of a compare or copy and the default of an export may be missing.
uint32_t AtOrMissing(uint32_t self, uint32_t item, int32_t i) { return item != 0 ? At(self, item, i) : 0; }
// Calls the element property's `slot` on every element of an item (and of a second item
// that may be missing).
void EachElement(GuestContext* ctx, uint32_t ret, uint32_t slot, uint32_t a, uint32_t b, bool two) {
    const uint32_t self = ctx->ecx;
    Push(ctx, self);
    for (int32_t i = 0; i < Count(Read32(ctx->esp)); ++i) {
        const uint32_t s = Read32(ctx->esp), element = Element(s);
        if (two)
            CallThiscall(ctx, ret, VirtualTarget(element, slot), element, At(s, a, i), AtOrMissing(s, b, i));
        else
            CallThiscall(ctx, ret, VirtualTarget(element, slot), element, At(s, a, i));
    }
    ctx->ecx = Pop(ctx);
}
}  // namespace
}  // namespace guest

// Slot 28 (A, B or 0), ret 8: 1 when every element compares equal.
GUEST_FUNCTION(0x45cb0, inline_array_property_identical) {
    const uint32_t self = ctx->ecx, a = Arg(ctx, 0), b = Arg(ctx, 1);
    Push(ctx, self);
    uint32_t result = 1;
    for (int32_t i = 0; i < Count(self); ++i) {
        const uint32_t element = Element(self);
        CallThiscall(ctx, 0x45ce5, VirtualTarget(element, kSlotIdentical), element, At(self, a, i),
                     AtOrMissing(self, b, i));
        if (ctx->eax == 0) {
            result = 0;
            break;
        }
    }
    ctx->ecx = Pop(ctx);
    ctx->eax = result;
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x45d10, inline_array_property_serialize_item) {
    const uint32_t self = ctx->ecx, archive = Arg(ctx, 0), item = Arg(ctx, 1);
    Push(ctx, self);
    for (int32_t i = 0; i < Count(self); ++i) {
        const uint32_t element = Element(self);
        CallThiscall(ctx, 0x45d35, VirtualTarget(element, kSlotSerializeItem), element, archive, At(self, item, i));
    }
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 8);
}
// this-call (archive), ret 4: the base fields, the element reference, then the count.
GUEST_FUNCTION(0x45d50, inline_array_property_serialize) {
    PropertyGuarded(ctx, 0x23684c, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x45d70, property_serialize, ctx->esi, archive);
        CallThiscall(ctx, 0x45d80, VirtualTarget(archive, kArchiveSlotObject), archive, ctx->esi + 92);
        const uint32_t returned = ctx->eax;
        CallThiscall(ctx, 0x45d90, VirtualTarget(returned, kArchiveSlotBytes), returned, ctx->esi + 96, 4u);
    });
}
// Slot 30 (device), ret 4: the element's type text, then the count.
GUEST_FUNCTION(0x45e00, inline_array_property_export_type) {
    PropertyGuarded(ctx, 0x236890, 4, [&] {
        const uint32_t device = PropertyGuardedArg(ctx, 0), element = Element(ctx->esi);
        CallThiscall(ctx, 0x45e20, VirtualTarget(element, kSlotTypeText), element, device);
        CallCdecl(ctx, 0x45e40, output_device_logf, device, kCountFormat, Read32(ctx->esi + 96));
    });
}
// Slot 33 (buffer, item, default or 0, port flags), ret 16: "(a,b,...)", each element
// against its own default.
GUEST_FUNCTION(0x45eb0, inline_array_property_export_text_item) {
    PropertyGuarded(ctx, 0x2368e8, 16, [&] {
        const uint32_t self = ctx->esi, item = PropertyGuardedArg(ctx, 1), def = PropertyGuardedArg(ctx, 2);
        const uint32_t port = PropertyGuardedArg(ctx, 3) + kDelimited;
        uint32_t at = PropertyGuardedArg(ctx, 0);
        Write16(at, 0x28);
        at += 2;
        for (int32_t i = 0; i < Count(self); ++i) {
            if (i > 0) {
                Write16(at, 0x2C);
                at += 2;
            }
            const uint32_t element = Element(self);
            CallThiscall(ctx, 0x45f00, VirtualTarget(element, kSlotExportItem), element, at, At(self, item, i),
                         AtOrMissing(self, def, i), port);
            CallCdecl(ctx, 0x45f10, wcs_length, at);
            at += 2 * ctx->eax;
        }
        Write16(at, 0x29);
        Write16(at + 2, 0);
    });
}
// Slot 34 (text, item, port flags), ret 12: eax = the position after ')', or 0. The item
// is zeroed first.
GUEST_FUNCTION(0x45fb0, inline_array_property_import_text) {
    PropertyGuarded(ctx, 0x236930, 12, [&] {
        const uint32_t self = ctx->esi, item = PropertyGuardedArg(ctx, 1), port = PropertyGuardedArg(ctx, 2) + kDelimited;
        uint32_t at = PropertyGuardedArg(ctx, 0);
        ctx->eax = 0;
        if (Read16(at) != 0x28) return;
        at += 2;
        const uint32_t size = Read32(self + 56);
        for (uint32_t i = 0; i < size; ++i) Write8(item + i, 0);
        for (int32_t i = 0; i < Count(self); ++i) {
            const uint32_t element = Element(self);
            CallThiscall(ctx, 0x46020, VirtualTarget(element, kSlotImport), element, at, At(self, item, i), port);
            if (ctx->eax == 0) return;
            at = ctx->eax;
            ctx->eax = 0;
            if (i + 1 < Count(self)) {
                if (Read16(at) != 0x2C) return;
                at += 2;
            }
        }
        ctx->eax = Read16(at) == 0x29 ? at + 2 : 0;
    });
}
GUEST_FUNCTION(0x460d0, inline_array_property_copy_single) {
    EachElement(ctx, 0x460f5, kSlotCopy, Arg(ctx, 0), Arg(ctx, 1), true);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x46120, inline_array_property_destroy_value) {
    EachElement(ctx, 0x46140, kSlotDestroy, Arg(ctx, 0), 0, false);
    return Ret(ctx, 4);
}

GUEST_RETHROW_FUNCLET(0x45db1, inline_array_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45dc5, inline_array_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x45dc5, 0x23684c>(ctx); }
GUEST_RETHROW_FUNCLET(0x45e5e, inline_array_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45e72, inline_array_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x45e72, 0x236890>(ctx); }
GUEST_RETHROW_FUNCLET(0x45f41, inline_array_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45f55, inline_array_property_export_text_item_unwind_funclet) { PropertyUnwindFunclet<0x45f55, 0x2368e8>(ctx); }
GUEST_RETHROW_FUNCLET(0x4605d, inline_array_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x46071, inline_array_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x46071, 0x236930>(ctx); }

// Entries inside the routines whose register state is not known.
GUEST_UNTRANSLATED_ENTRY(0x45cdf, inline_array_property_identical_45cdf);
GUEST_UNTRANSLATED_ENTRY(0x46000, inline_array_property_import_text_46000);
GUEST_UNTRANSLATED_ENTRY(0x460a4, inline_array_property_import_text_460a4);
GUEST_UNTRANSLATED_ENTRY(0x4613f, inline_array_property_destroy_value_4613f);
