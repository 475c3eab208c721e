// The boolean property: one bit (the mask) of a 32-bit item word; consecutive boolean
// members share a word.
#include "guest/engine/properties/property_guard.h"

// Links, saves, prints, parses, compares and copies a boolean kept as one bit of a word that its
// neighbours may share. Linking picks the word's offset (+72) and the bit's mask (+92), and the
// item routines then find their bit through that mask alone. Writes to an item read the word first
// and change just the masked bit, so the other members in it survive. Guarded bodies take the
// property from esi, unguarded ones from ecx.
GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x44390, text_read_import_token);
GUEST_EXTERN(0x138d0, wcs_format_1024);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x156b0, object_cast_object96_b);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotBytes = 1, kArchiveSlotBits = 2;
constexpr uint32_t kTrueText = 0x22f9a0, kFalseText = 0x22f994, kLocalTrue = 0x2962a8, kLocalFalse = 0x296328;
constexpr uint32_t kTrueTexts[] = {0x231444, kTrueText, kLocalTrue};
constexpr uint32_t kFalseTexts[] = {0x2365c8, kFalseText, kLocalFalse};
constexpr uint32_t kTokenChars = 1024;


// entry only forms the return addresses of the guest calls, so both entry points below run the
// same routine.
void BoolLink(GuestContext* ctx, uint32_t entry) {
    PropertyGuarded(ctx, 0x2379d4, 8, [&] {
        const uint32_t self = ctx->esi;
        CallCdecl(ctx, entry + 0x10, object_cast_object96_b, PropertyGuardedArg(ctx, 1));
        const uint32_t previous = ctx->eax;
        const uint32_t owner = Read32(self + 24);
        CallThiscall(ctx, entry + 0x20, VirtualTarget(owner, 23), owner);
        // The previous boolean's word is shared while it has a bit left. Masks 1 to 0x40000000
        // double to the next bit; 0x80000000 leaves nothing under 0x7FFFFFFF, so the 33rd boolean
        // in a row opens a new word, as does a mask of 0 or a zero answer from slot 23.
        if (ctx->eax != 0 && previous != 0 && (Read32(previous + 92) & 0x7FFFFFFF) != 0) {
            Write32(self + 72, Read32(previous + 72));
            Write32(self + 92, Read32(previous + 92) * 2);
        } else {
            CallThiscall(ctx, entry + 0x30, VirtualTarget(owner, 26), owner);
            // Rounds the owner's answer up to a word boundary: 5 becomes 8, and 8 stays 8.
            Write32(self + 72, (ctx->eax + 3) & ~3u);
            Write32(self + 92, 1);
        }
        Write32(self + 56, 4);
    });
}

// The item's bit through a one-byte value v, then the bit set or cleared by v.
void SerializeBit(GuestContext* ctx, uint32_t ret, uint32_t archive, uint32_t item, uint32_t slot, uint32_t length) {
    const uint32_t self = ctx->ecx, mask = Read32(self + 92);
    // The pushed word is v's storage on the guest stack. It starts as 0 or 1, so a saving archive
    // finds the value there and a loading one can overwrite it in place.
    Push(ctx, (Read32(item) & mask) != 0 ? 1 : 0);
    const uint32_t v = ctx->esp;
    CallThiscall(ctx, ret, VirtualTarget(archive, slot), archive, v, length);
    // The item is read again after the call and written in both directions; if v comes back
    // unchanged, the same bit is put back.
    const uint32_t word = Read32(item);
    Write32(item, Read8(v) != 0 ? word | mask : word & ~mask);
    ctx->esp += 4;
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x4a540, bool_property_link) { BoolLink(ctx, 0x4a540); }
GUEST_ENTRY(0x4a543, bool_property_link_4a543) { BoolLink(ctx, 0x4a540); }

// this-call (archive), ret 4: the base fields, then the mask unless the archive loads.
GUEST_FUNCTION(0x44ff0, bool_property_serialize) {
    PropertyGuarded(ctx, 0x2364d4, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x45010, property_serialize, ctx->esi, archive);
        // Both words must be 0 for the mask to go out; otherwise this step leaves the mask alone.
        if (Read32(archive + 16) == 0 && Read32(archive + 20) == 0)
            CallThiscall(ctx, 0x45030, VirtualTarget(archive, kArchiveSlotBytes), archive, ctx->esi + 92, 4u);
    });
}
GUEST_FUNCTION(0x450a0, bool_property_export_type) {
    PropertyGuarded(ctx, 0x236508, 4, [&] { CallThiscall(ctx, 0x450c0, output_device_log, PropertyGuardedArg(ctx, 0), 0x236544u); });
}
GUEST_FUNCTION(0x45140, bool_property_export_text_item) {
    PropertyGuarded(ctx, 0x236558, 16, [&] {
        // Word 6 with mask 4 gives 4, hence true. Bit 0 of argument 3 then picks the localised
        // text; argument 2 is not read.
        const bool value = (Read32(PropertyGuardedArg(ctx, 1)) & Read32(ctx->esi + 92)) != 0;
        const bool localised = (PropertyGuardedArg(ctx, 3) & 1) != 0;
        const uint32_t chosen = localised ? (value ? kLocalTrue : kLocalFalse) : (value ? kTrueText : kFalseText);
        CallCdecl(ctx, 0x451a0, wcs_format_1024, PropertyGuardedArg(ctx, 0), 0x229994u, chosen);
    });
}
// Slot 34 (text, item, port flags), ret 12: eax = the position after the token, or 0.
GUEST_FUNCTION(0x45210, bool_property_import_text) {
    PropertyGuarded(ctx, 0x236594, 12, [&] {
        const uint32_t text = PropertyGuardedArg(ctx, 0), item = PropertyGuardedArg(ctx, 1);
        // The token buffer is 2048 bytes of guest stack, given back before the body ends. The
        // reader refuses a token that reaches 1023 characters, so 1022 is the longest accepted.
        ctx->esp -= 2 * kTokenChars;
        const uint32_t token = ctx->esp;
        CallCdecl(ctx, 0x45240, text_read_import_token, text, token, kTokenChars, 0u);
        const uint32_t after = ctx->eax;
        uint32_t result = 0;
        if (after != 0) {
            for (uint32_t t : kTrueTexts) {
                CallCdecl(ctx, 0x45280, wcs_compare_nocase, token, t);
                if (ctx->eax == 0) {
                    Write32(item, Read32(item) | Read32(ctx->esi + 92));
                    result = after;
                    break;
                }
            }
            // after is nonzero here, so a result of 0 means no true text matched. A token found in
            // neither table leaves the item untouched and returns 0.
            if (result == 0) {
                for (uint32_t t : kFalseTexts) {
                    CallCdecl(ctx, 0x452c0, wcs_compare_nocase, token, t);
                    if (ctx->eax == 0) {
                        Write32(item, Read32(item) & ~Read32(ctx->esi + 92));
                        result = after;
                        break;
                    }
                }
            }
        }
        ctx->esp += 2 * kTokenChars;
        ctx->eax = result;
    });
}
GUEST_FUNCTION(0x453a0, bool_property_identical) {
    const uint32_t b_item = Arg(ctx, 1);
    // A null second item stands for a word of zeros, so a clear bit equals it.
    const uint32_t b = b_item != 0 ? Read32(b_item) : 0;
    // XOR marks the differing bits and the mask drops the neighbours': words 5 and 4 are identical
    // under mask 4 and differ under mask 1.
    ctx->eax = ((Read32(Arg(ctx, 0)) ^ b) & Read32(ctx->ecx + 92)) == 0 ? 1 : 0;
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x453d0, bool_property_serialize_item) {
    SerializeBit(ctx, 0x45400, Arg(ctx, 0), Arg(ctx, 1), kArchiveSlotBytes, 1);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x45420, bool_property_net_serialize_item) {
    SerializeBit(ctx, 0x45450, Arg(ctx, 0), Arg(ctx, 2), kArchiveSlotBits, 1);
    ctx->eax = 1;
    return Ret(ctx, 12);
}
GUEST_FUNCTION(0x45480, bool_property_copy_single) {
    const uint32_t mask = Read32(ctx->ecx + 92), dst = Arg(ctx, 0);
    // Source 2 into destination 5 with mask 2 gives (2 & 2) | (5 & ~2) = 7: bits 0 and 2 stay the
    // destination's.
    Write32(dst, (Read32(Arg(ctx, 1)) & mask) | (Read32(dst) & ~mask));
    return Ret(ctx, 8);
}

GUEST_RETHROW_FUNCLET(0x4a5d6, bool_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
// The second template value repeats the one the routine gives PropertyGuarded, so the two have to
// stay equal.
GUEST_FUNCTION(0x4a5ea, bool_property_link_unwind_funclet) { PropertyUnwindFunclet<0x4a5ea, 0x2379d4>(ctx); }
GUEST_RETHROW_FUNCLET(0x45054, bool_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45068, bool_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x45068, 0x2364d4>(ctx); }
GUEST_RETHROW_FUNCLET(0x450eb, bool_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x450ff, bool_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x450ff, 0x236508>(ctx); }
GUEST_RETHROW_FUNCLET(0x451c2, bool_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x451d6, bool_property_export_text_item_unwind_funclet) { PropertyUnwindFunclet<0x451d6, 0x236558>(ctx); }
GUEST_RETHROW_FUNCLET(0x45355, bool_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x45369, bool_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x45369, 0x236594>(ctx); }

// Entries inside the routines and a catch routine whose state is not known.
GUEST_UNTRANSLATED_ENTRY(0x45000, bool_property_serialize_45000);
GUEST_UNTRANSLATED_ENTRY(0x4522d, bool_property_import_text_4522d);
GUEST_UNTRANSLATED_ENTRY(0x45273, bool_property_import_text_45273);
GUEST_UNTRANSLATED_ENTRY(0x45365, bool_property_import_text_45365);
