// The property base class: the two constructors, the base serialisation and the
// operations that do not depend on the value type (export text, copies, exportability,
// type id, net serialisation).
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x14d20, field_construct);
GUEST_EXTERN(0x14dc0, field_serialize);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kPropertyVtable = 0x2299d0;
constexpr uint32_t kArchiveSlotBytes = 1, kArchiveSlotName = 7;
constexpr uint32_t kSlotIdentical = 28, kSlotSerializeItem = 31, kSlotExportItemText = 33, kSlotCopyOne = 36;
constexpr uint32_t kBuiltInHiddenName = 667;
constexpr uint32_t kSerializeName = 0x236314, kExportTextName = 0x236340;

// property_export_text from the text clearing on; the guard is open, esi = the property,
// the arguments (index, text, data, default, port flags) at [esp+4+kHostGuardBytes+4...].
void ExportTextBody(GuestContext* ctx, uint32_t ret) {
    const uint32_t base = 4 + kHostGuardBytes + 4;  // return address, guard, saved esi
    const uint32_t index = Stack(ctx, base), text = Stack(ctx, base + 4), data = Stack(ctx, base + 8),
                   defaults = Stack(ctx, base + 12), port = Stack(ctx, base + 16);
    Write16(text, 0);
    const uint32_t at = Read32(ctx->esi + 72) + index * Read32(ctx->esi + 56);
    const uint32_t a = data + at;
    const uint32_t b = defaults != 0 ? defaults + at : 0;
    if (data != defaults) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotIdentical), ctx->esi, a, b);
        if (ctx->eax != 0) {
            ctx->eax = 0;
            return;
        }
    }
    CallThiscall(ctx, ret, VirtualTarget(ctx->esi, kSlotExportItemText), ctx->esi, text, a, b, port);
    ctx->eax = 1;
}
}  // namespace
}  // namespace guest

// this-call (), ret: the default constructor; eax = the object.
GUEST_FUNCTION(0x445b0, flag52_object_construct) {
    CallThiscall(ctx, 0x445b9, field_construct, ctx->ecx, 0u);
    Write32(ctx->eax, kPropertyVtable);
    Write32(ctx->eax + 52, 1);
    return Ret(ctx);
}

// this-call (tag, offset, category text, flags), ret 16: a native member's property,
// handed to its outer object (slot 22); eax = the object.
GUEST_FUNCTION(0x445d0, name_holder_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x445dc, field_construct, ctx->esi, 0u);
    Write32(ctx->esi, kPropertyVtable);
    Write32(ctx->esi + 52, 1);
    Write32(ctx->esi + 60, Stack(ctx, 0x14));
    CallThiscall(ctx, 0x445fc, name_find_or_add, ctx->esi + 64, Stack(ctx, 0x10), 1u);
    Write32(ctx->esi + 72, Stack(ctx, 0xC));
    ctx->ecx = Read32(ctx->esi + 24);
    CallThiscall(ctx, 0x44618, VirtualTarget(ctx->ecx, 22), ctx->ecx, ctx->esi);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 16);
}

// this-call (archive), ret 4: the fields every property serialises before its class's own.
GUEST_FUNCTION(0x44650, property_serialize) {
    constexpr uint32_t ret = 0x44650;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kSerializeName, 0x22a69c, ctx->esi);
    ctx->edi = Stack(ctx, 0xC + kHostGuardBytes);
    CallThiscall(ctx, ret, field_serialize, ctx->esi, ctx->edi);
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotBytes), ctx->edi, ctx->esi + 52, 4u);
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotBytes), ctx->edi, ctx->esi + 60, 4u);
    CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotName), ctx->edi, ctx->esi + 64);
    const uint32_t flags = Read32(ctx->esi + 60);
    if (flags & 0x800000) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotBytes), ctx->edi, ctx->esi + 68, 4u);
    } else if (flags & 0x20) {
        CallThiscall(ctx, ret, VirtualTarget(ctx->edi, kArchiveSlotBytes), ctx->edi, ctx->esi + 68, 2u);
    }
    if (S32(Read32(ctx->edi + 4)) <= 61) Write32(ctx->esi + 60, Read32(ctx->esi + 60) & ~0x80040u);
    if (Read32(ctx->edi + 16) != 0) {
        Write32(ctx->esi + 72, 0);
        Write32(ctx->esi + 84, 0);
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
// The catch routines of the guest's own guard frame ([ebp-0x1c] the property).
GUEST_RETHROW_FUNCLET(0x446f7, property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4470b, property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x4470b, kSerializeName>(ctx); }

// Slot 35, this-call (index, text, data, default or 0, port flags), ret 20: eax = 1 when
// the element's text was written, 0 when it equals its default (the text left empty).
GUEST_FUNCTION(0x44740, property_export_text) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kExportTextName, 0x22a69c, ctx->esi);
    ExportTextBody(ctx, 0x44740);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}
// The same from the text clearing on, entered with the guard open, esi = the property.
GUEST_ENTRY(0x44762, property_export_text_44762) {
    ExportTextBody(ctx, 0x44762);
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}
GUEST_RETHROW_FUNCLET(0x44804, property_export_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x44818, property_export_text_unwind_funclet) { PropertyUnwindFunclet<0x44818, kExportTextName>(ctx); }

// Slot 36, this-call (destination, source), ret 8: one element's bytes.
GUEST_FUNCTION(0x44850, property_copy_single) {
    const uint32_t size = Read32(ctx->ecx + 56);
    const uint32_t dst = Stack(ctx, 4), src = Stack(ctx, 8);
    for (uint32_t i = 0; i < size / 4; ++i) Write32(dst + 4 * i, Read32(src + 4 * i));
    for (uint32_t i = size & ~3u; i < size; ++i) Write8(dst + i, Read8(src + i));
    return Ret(ctx, 8);
}

// Slot 32, this-call (archive, package map, item), ret 12: slot 31 on the item; eax = 1.
GUEST_FUNCTION(0x44890, property_net_serialize_item) {
    CallThiscall(ctx, 0x448a4, VirtualTarget(ctx->ecx, kSlotSerializeItem), ctx->ecx, Stack(ctx, 4), Stack(ctx, 12));
    ctx->eax = 1;
    return Ret(ctx, 12);
}

// Slot 39, this-call (): eax = 1 when the property has data, a category or no hiding
// flag, and is not the built-in hidden name.
GUEST_FUNCTION(0x448b0, property_is_exportable) {
    const uint32_t self = ctx->ecx;
    const bool has_data = Read32(self + 52) * Read32(self + 56) != 0;
    const bool shown = Read32(self + 64) != 0 || (Read32(self + 60) & 0x3000) == 0;
    ctx->eax = has_data && shown && Read32(self + 32) != kBuiltInHiddenName ? 1 : 0;
    return Ret(ctx);
}

// Slot 40, this-call (): al = the low byte of the class's name index.
GUEST_FUNCTION(0x448e0, property_type_id) {
    SetLo8(ctx->eax, static_cast<uint8_t>(Read32(Read32(ctx->ecx + 36) + 32)));
    return Ret(ctx);
}

// Slot 37, this-call (destination, source), ret 8: slot 36 on every element.
GUEST_FUNCTION(0x448f0, property_copy_complete) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = 0;
    while (S32(ctx->edi) < S32(Read32(ctx->esi + 52))) {
        const uint32_t step = ctx->edi * Read32(ctx->esi + 56);
        CallThiscall(ctx, 0x44919, VirtualTarget(ctx->esi, kSlotCopyOne), ctx->esi, Stack(ctx, 0xC) + step,
                     Stack(ctx, 0x10) + step);
        ++ctx->edi;
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
