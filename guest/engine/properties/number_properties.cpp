// The byte, integer and float properties: items of one byte (optionally an enumeration's
// value), one signed word or one float.
#include "guest/engine/properties/property_guard.h"

GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x13690, wcs_to_int);
GUEST_EXTERN(0x136a0, wcs_to_float);
GUEST_EXTERN(0x136c0, wcs_to_unsigned);
GUEST_EXTERN(0x2f780, ceil_log2);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotBytes = 1, kArchiveSlotBits = 2, kArchiveSlotObject = 6;
constexpr uint32_t kNameArray = 0x381030;
constexpr uint32_t kNameFormat = 0x229994, kIntFormat = 0x22f984, kFloatFormat = 0x22f98c, kFloatZero = 0x22a038;


void WriteTypeText(GuestContext* ctx, uint32_t entry, uint32_t name_text, uint32_t type_text) {
    PropertyGuarded(ctx, name_text, 4, [&] {
        CallThiscall(ctx, entry + 0x20, output_device_log, PropertyGuardedArg(ctx, 0), type_text);
    });
}

void ByteLink(GuestContext* ctx, uint32_t entry) {
    PropertyGuarded(ctx, 0x237174, 8, [&] {
        Write32(ctx->esi + 56, 1);
        const uint32_t owner = Read32(ctx->esi + 24);
        CallThiscall(ctx, entry + 0x20, VirtualTarget(owner, 26), owner);
        Write32(ctx->esi + 72, ctx->eax);
    });
}

void ByteNetSerializeItem(GuestContext* ctx, uint32_t entry) {
    const uint32_t self = ctx->ecx, archive = Arg(ctx, 0), item = Arg(ctx, 2);
    uint32_t bits = 8;
    const uint32_t enumeration = Read32(self + 92);
    if (enumeration != 0) {
        CallCdecl(ctx, entry + 0x10, ceil_log2, Read32(enumeration + 56));
        bits = ctx->eax;
    }
    CallThiscall(ctx, entry + 0x20, VirtualTarget(archive, kArchiveSlotBits), archive, item, bits);
    ctx->eax = 1;
    return Ret(ctx, 12);
}

void WordSerializeItem(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t item, uint32_t size) {
    CallThiscall(ctx, ret, VirtualTarget(archive, kArchiveSlotBytes), archive, item, size);
}
}  // namespace
}  // namespace guest

// ---- byte property ----
GUEST_FUNCTION(0x47120, byte_property_link) { ByteLink(ctx, 0x47120); }
GUEST_ENTRY(0x47130, byte_property_link_47130) { ByteLink(ctx, 0x47120); }

// Slot 28 (item A, item B or 0), ret 8.
GUEST_FUNCTION(0x44b60, byte_property_identical) {
    const uint32_t a = Read8(Arg(ctx, 0)), b_item = Arg(ctx, 1);
    ctx->eax = a == (b_item != 0 ? Read8(b_item) : 0u) ? 1 : 0;
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x44c90, byte_property_export_type) { WriteTypeText(ctx, 0x44c90, 0x2363dc, 0x236418); }
GUEST_FUNCTION(0x44b90, byte_property_serialize_item) {
    WordSerializeItem(ctx, 0x44ba4, Arg(ctx, 0), Arg(ctx, 1), 1);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x44bb0, byte_property_net_serialize_item) { ByteNetSerializeItem(ctx, 0x44bb0); }
GUEST_ENTRY(0x44baa, byte_property_net_serialize_item_44baa) { ByteNetSerializeItem(ctx, 0x44bb0); }

// Slot 33 (text, item, default item, port flags), ret 16: the enumeration's name of the
// value, or the number. A value with no name in the enumeration is written as a number.
GUEST_FUNCTION(0x471c0, byte_property_export_text_item) {
    PropertyGuarded(ctx, 0x23719c, 16, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), value = Read8(PropertyGuardedArg(ctx, 1));
        const uint32_t enumeration = Read32(ctx->esi + 92);
        if (enumeration != 0 && S32(value) < S32(Read32(enumeration + 56))) {
            const uint32_t name = Read32(Read32(enumeration + 52) + 4 * value);
            const uint32_t entry = Read32(Read32(kNameArray) + 4 * name);
            CallCdecl(ctx, 0x47200, wcs_format_1024, text, kNameFormat, entry + 12);
        } else {
            CallCdecl(ctx, 0x47220, wcs_format_1024, text, kIntFormat, value);
        }
    });
}
GUEST_FUNCTION(0x44b00, byte_property_copy_single) {
    Write8(Arg(ctx, 0), Read8(Arg(ctx, 1)));
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x44b10, byte_property_copy_complete) {
    const uint32_t dst = Arg(ctx, 0), src = Arg(ctx, 1), n = Read32(ctx->ecx + 52);
    if (n == 1) {
        Write8(dst, Read8(src));
    } else {
        for (uint32_t i = 0; i < n / 4; ++i) Write32(dst + 4 * i, Read32(src + 4 * i));
        for (uint32_t i = n & ~3u; i < n; ++i) Write8(dst + i, Read8(src + i));
    }
    return Ret(ctx, 8);
}
// this-call (archive), ret 4: the base fields, then the enumeration reference.
GUEST_FUNCTION(0x44bf0, byte_property_serialize) {
    PropertyGuarded(ctx, 0x2363a8, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x44c02, property_serialize, ctx->esi, archive);
        CallThiscall(ctx, 0x44c20, VirtualTarget(archive, kArchiveSlotObject), archive, ctx->esi + 92);
    });
}

// ---- integer property ----
GUEST_FUNCTION(0x44d30, int_property_identical) {
    const uint32_t a = Read32(Arg(ctx, 0)), b_item = Arg(ctx, 1);
    ctx->eax = a == (b_item != 0 ? Read32(b_item) : 0u) ? 1 : 0;
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x44db0, int_property_export_type) { WriteTypeText(ctx, 0x44db0, 0x236424, 0x23645c); }
GUEST_FUNCTION(0x44d70, int_property_serialize_item) {
    WordSerializeItem(ctx, 0x44d84, Arg(ctx, 0), Arg(ctx, 1), 4);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x44d90, int_property_net_serialize_item) {
    WordSerializeItem(ctx, 0x44da4, Arg(ctx, 0), Arg(ctx, 2), 4);
    ctx->eax = 1;
    return Ret(ctx, 12);
}
GUEST_FUNCTION(0x44e50, int_property_export_text_item) {
    PropertyGuarded(ctx, 0x236464, 16, [&] {
        CallCdecl(ctx, 0x44e80, wcs_format_1024, PropertyGuardedArg(ctx, 0), kIntFormat, Read32(PropertyGuardedArg(ctx, 1)));
    });
}
// Slot 34 (text, item, port flags), ret 12: eax = the position after the number.
GUEST_FUNCTION(0x44ef0, int_property_import_text) {
    PropertyGuarded(ctx, 0x2364a0, 12, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1);
        if (Read16(text) != 0 && Read16(text + 2) == 'x') {
            ctx->esp -= 4;  // the end pointer
            const uint32_t end_slot = ctx->esp;
            CallCdecl(ctx, 0x44f30, wcs_to_unsigned, text + 4, end_slot, 16u);
            Write32(item, ctx->eax);
            ctx->eax = Read32(end_slot);
            ctx->esp += 4;
            return;
        }
        uint32_t c = Read16(text);
        if (c == '-' || (c >= '0' && c <= '9')) {
            CallCdecl(ctx, 0x44f60, wcs_to_int, text);
            Write32(item, ctx->eax);
        }
        uint32_t at = text;
        for (c = Read16(at); c == '-' || (c >= '0' && c <= '9'); c = Read16(at)) {
            at += 2;
            YieldCheck(ctx);
        }
        ctx->eax = at;
    });
}

// ---- float property ----
GUEST_FUNCTION(0x454a0, float_property_identical) {
    const uint32_t b_item = Arg(ctx, 1);
    const float a = ReadF32(Arg(ctx, 0)), b = ReadF32(b_item != 0 ? b_item : kFloatZero);
    ctx->eax = a == b ? 1 : 0;  // unordered: not identical
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x454d0, float_property_export_type) { WriteTypeText(ctx, 0x454d0, 0x2365cc, 0x236608); }
GUEST_FUNCTION(0x45570, float_property_export_text_item) {
    PropertyGuarded(ctx, 0x236614, 16, [&] {
        const double v = ReadF32(PropertyGuardedArg(ctx, 1));
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        CallCdecl(ctx, 0x455a0, wcs_format_1024, PropertyGuardedArg(ctx, 0), kFloatFormat, static_cast<uint32_t>(bits),
                  static_cast<uint32_t>(bits >> 32));
    });
}
GUEST_FUNCTION(0x45620, float_property_import_text) {
    PropertyGuarded(ctx, 0x236654, 12, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1);
        CallCdecl(ctx, 0x45640, wcs_to_float, text);
        FstpF32(ctx, item);
        uint32_t at = text;
        for (uint32_t c = Read16(at); c != 0 && c != 10 && c != 13 && c != ')' && c != ','; c = Read16(at)) {
            at += 2;
            YieldCheck(ctx);
        }
        ctx->eax = at;
    });
}

// ---- catch routines ----
GUEST_RETHROW_FUNCLET(0x44c44, byte_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x44c58, byte_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x44c58, 0x2363a8>(ctx); }
GUEST_RETHROW_FUNCLET(0x44cdb, byte_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x44cef, byte_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x44cef, 0x2363dc>(ctx); }
GUEST_RETHROW_FUNCLET(0x47172, byte_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x47186, byte_property_link_unwind_funclet) { PropertyUnwindFunclet<0x47186, 0x237174>(ctx); }
GUEST_RETHROW_FUNCLET(0x4723d, byte_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x47251, byte_property_export_text_item_unwind_funclet) { PropertyUnwindFunclet<0x47251, 0x23719c>(ctx); }
GUEST_RETHROW_FUNCLET(0x44dfb, int_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x44e0f, int_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x44e0f, 0x236424>(ctx); }
GUEST_RETHROW_FUNCLET(0x44ea5, int_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x44eb9, int_property_export_text_item_unwind_funclet) { PropertyUnwindFunclet<0x44eb9, 0x236464>(ctx); }
GUEST_RETHROW_FUNCLET(0x44f9d, int_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x44fb1, int_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x44fb1, 0x2364a0>(ctx); }
GUEST_RETHROW_FUNCLET(0x4551b, float_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4552f, float_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x4552f, 0x2365cc>(ctx); }
GUEST_RETHROW_FUNCLET(0x455ca, float_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x455de, float_property_export_text_item_unwind_funclet) { PropertyUnwindFunclet<0x455de, 0x236614>(ctx); }
GUEST_RETHROW_FUNCLET(0x4569a, float_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x456ae, float_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x456ae, 0x236654>(ctx); }

// Entries inside the routines and their catch routines whose state is not known.
GUEST_UNTRANSLATED_ENTRY(0x44c02, byte_property_serialize_44c02);
GUEST_UNTRANSLATED_ENTRY(0x44c16, byte_property_serialize_44c16);
GUEST_UNTRANSLATED_ENTRY(0x44ce3, byte_property_export_type_44ce3);
GUEST_UNTRANSLATED_ENTRY(0x47175, byte_property_link_47175);
GUEST_UNTRANSLATED_ENTRY(0x44e28, int_property_export_type_44e28);
