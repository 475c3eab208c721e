// The dynamic array property: the item is a DynArray record {data, count, max} whose
// elements are all described by the element property (+92).
#include "guest/engine/containers/common_sequences.h"
#include "guest/engine/properties/property_guard.h"

// Applies each operation on an array item by walking its elements and handing them to the element
// property's own virtual slots. The record's storage and counts are managed here, while the
// meaning of an element's bytes is left to that property, so it must be set before an item is
// handled. Storage can move whenever the array grows, which is why data pointers are read after
// the calls that resize it. Unguarded routines keep the property on the guest stack across calls
// and restore ecx from it at the end.
GUEST_EXTERN(0x44650, property_serialize);
GUEST_EXTERN(0x37fc0, archive_compact_index);
GUEST_EXTERN(0x1bc60, dyn_array_add_zeroed);
GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x15650, object_cast_object100_d);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kArchiveSlotCounts = 5, kArchiveSlotObject = 6, kAllocatorGlobal = 0x2961a0, kAllocatorSlotFree = 2;
constexpr uint32_t kSlotIdentical = 28, kSlotTypeText = 30, kSlotSerializeItem = 31, kSlotExportItem = 33,
                   kSlotImport = 34, kSlotCopy = 37, kSlotDestroy = 38, kStructSlotName = 33;
// kPerElementWork is tested in the element property's word at +60. When it is clear, copying moves
// raw bytes and destroying skips the elements.
constexpr uint32_t kDelimited = 2, kPerElementWork = 0x400000;
constexpr uint32_t kOpening = 0x237a38, kOpeningSpecial = 0x237a48, kSpecialStructName = 0x237a58, kClosing = 0x236b04;

uint32_t Element(uint32_t self) { return Read32(self + 92); }
// Reads through the element property, so +92 must not be 0 here.
uint32_t ElementSize(uint32_t self) { return Read32(Element(self) + 56); }
// Data 0x1000, index 3 and size 8 give 0x1018.
uint32_t At(uint32_t data, int32_t i, uint32_t size) { return data + static_cast<uint32_t>(i) * size; }
// The engine's append of one element: count + 1, growth past max, the new element zeroed.
uint32_t AppendZeroed(GuestContext* ctx, uint32_t ret, uint32_t item, uint32_t size) {
    const uint32_t count = Read32(item + 4) + 1;
    // The new count is stored before any growth, so the record already includes the new element
    // when the realloc runs. With count 4 and max 4, the count becomes 5 and the array grows; with
    // max 8 the storage is kept.
    Write32(item + 4, count);
    if (S32(count) > S32(Read32(item + 8))) {
        Write32(item + 8, DynArrayGrownMax(count));
        CallThiscall(ctx, ret, dyn_array_realloc, item, size);
    }
    // The data pointer is read only now, because the realloc may have moved the storage.
    const uint32_t element = Read32(item) + (count - 1) * size;
    for (uint32_t i = 0; i < size; ++i) Write8(element + i, 0);
    return element;
}
}  // namespace
}  // namespace guest

// Slot 28 (A, B or 0), ret 8: equal counts and equal elements.
GUEST_FUNCTION(0x46160, dyn_array_property_identical) {
    const uint32_t self = ctx->ecx, a = Arg(ctx, 0), b = Arg(ctx, 1);
    const int32_t n = S32(Read32(a + 4));
    // A null B counts as an empty array: it equals an A of count 0 and differs from an A of count
    // 2.
    uint32_t result = n == (b != 0 ? S32(Read32(b + 4)) : 0) ? 1 : 0;
    // With B null the counts have already decided the result, and there are no elements of B to
    // read.
    if (result != 0 && b != 0) {
        Push(ctx, self);
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t element = Element(self), size = ElementSize(self);
            CallThiscall(ctx, 0x461c0, VirtualTarget(element, kSlotIdentical), element, At(Read32(a), i, size),
                         At(Read32(b), i, size));
            // The first differing element settles the answer; break rather than return, so that
            // the saved property is still popped below.
            if (ctx->eax == 0) {
                result = 0;
                break;
            }
        }
        ctx->ecx = Pop(ctx);
    }
    ctx->eax = result;
    return Ret(ctx, 8);
}
// Slot 30 (device), ret 4: the opening text, the element's type text, the closing text.
GUEST_FUNCTION(0x4a620, dyn_array_property_export_type) {
    PropertyGuarded(ctx, 0x2379fc, 4, [&] {
        const uint32_t device = PropertyGuardedArg(ctx, 0);
        uint32_t opening = kOpening;
        // The cast gives 0 for an element that is not of the tested class, and the plain opening
        // stays. Otherwise the structure at +92 is asked for its name, and an equal compare (0)
        // selects the other opening.
        CallCdecl(ctx, 0x4a640, object_cast_object100_d, Element(ctx->esi));
        if (ctx->eax != 0) {
            const uint32_t structure = Read32(ctx->eax + 92);
            CallThiscall(ctx, 0x4a660, VirtualTarget(structure, kStructSlotName), structure);
            CallCdecl(ctx, 0x4a670, wcs_compare, ctx->eax, kSpecialStructName);
            if (ctx->eax == 0) opening = kOpeningSpecial;
        }
        CallThiscall(ctx, 0x4a690, output_device_log, device, opening);
        const uint32_t element = Element(ctx->esi);
        CallThiscall(ctx, 0x4a696, VirtualTarget(element, kSlotTypeText), element, device);
        CallThiscall(ctx, 0x4a6a8, output_device_log, device, kClosing);
    });
}
// Slot 31 (archive, item), ret 8: the count as a compact index, then each element.
GUEST_FUNCTION(0x46220, dyn_array_property_serialize_item) {
    const uint32_t self = ctx->ecx, archive = Arg(ctx, 0), item = Arg(ctx, 1);
    Push(ctx, self);
    // The count gets its own guest stack word because the compact index routine works through an
    // address: a saving archive takes the count from it and a loading one replaces it.
    Push(ctx, Read32(item + 4));
    const uint32_t n_at = ctx->esp;
    CallCdecl(ctx, 0x46240, archive_compact_index, archive, n_at);
    // Read back after the call, so that a load walks the number of elements in the archive and not
    // the item's earlier count.
    const int32_t n = S32(Read32(n_at));
    const uint32_t size = ElementSize(self);
    // A loading archive needs the elements to exist before they are filled, so they are added
    // zeroed first.
    if (Read32(archive + 16) != 0)
        CallThiscall(ctx, 0x46260, dyn_array_add_zeroed, item, size, static_cast<uint32_t>(n), 0u);
    // Passes byte totals, not element counts: count 3 and max 4 with size 8 give 24 and 32. This
    // runs after the add, so a load reports its new elements too.
    CallThiscall(ctx, 0x46270, VirtualTarget(archive, kArchiveSlotCounts), archive, Read32(item + 4) * size,
                 Read32(item + 8) * size);
    const uint32_t data = Read32(item);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t element = Element(self);
        CallThiscall(ctx, 0x46298, VirtualTarget(element, kSlotSerializeItem), element, archive,
                     At(data, i, ElementSize(self)));
    }
    // Drops the count word first, so that the pop finds the saved property.
    ctx->esp += 4;
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_FUNCTION(0x462b0, dyn_array_property_serialize) {
    PropertyGuarded(ctx, 0x236978, 4, [&] {
        const uint32_t archive = PropertyGuardedArg(ctx, 0);
        CallThiscall(ctx, 0x462d0, property_serialize, ctx->esi, archive);
        // The archive gets the address of the field, not its value, so a load can fill in the
        // element property.
        CallThiscall(ctx, 0x462e0, VirtualTarget(archive, kArchiveSlotObject), archive, ctx->esi + 92);
    });
}
// Slot 35 (index, buffer, object data, default data, port flags), ret 20: one element,
// without a default; eax = 1 when text was written.
GUEST_FUNCTION(0x46350, dyn_array_property_export_text) {
    PropertyGuarded(ctx, 0x2369ac, 20, [&] {
        const uint32_t self = ctx->esi, index = PropertyGuardedArg(ctx, 0), buffer = PropertyGuardedArg(ctx, 1);
        // The record lies inside the object, at this property's offset (+72).
        const uint32_t array = PropertyGuardedArg(ctx, 2) + Read32(self + 72);
        // Emptied first, so an index at or past the count leaves no text and the routine returns
        // 0. An element that writes an empty text also gives 0.
        Write16(buffer, 0);
        if (S32(index) < S32(Read32(array + 4))) {
            const uint32_t element = Element(self);
            CallThiscall(ctx, 0x463a0, VirtualTarget(element, kSlotExportItem), element, buffer,
                         At(Read32(array), S32(index), ElementSize(self)), 0u, PropertyGuardedArg(ctx, 4));
        }
        ctx->eax = Read16(buffer) != 0 ? 1 : 0;
    });
}
// Slot 33 (buffer, item, default (not read), port flags), ret 16: "(a,b,...)".
GUEST_FUNCTION(0x46420, dyn_array_property_export_text_item) {
    PropertyGuarded(ctx, 0x2369e4, 16, [&] {
        const uint32_t self = ctx->esi, item = PropertyGuardedArg(ctx, 1), port = PropertyGuardedArg(ctx, 3) + kDelimited;
        uint32_t at = PropertyGuardedArg(ctx, 0);
        // Values 3 and 7 become "(3,7)", and an empty array becomes "()".
        Write16(at, 0x28);
        at += 2;
        for (int32_t i = 0; i < S32(Read32(item + 4)); ++i) {
            if (i > 0) {
                Write16(at, 0x2C);
                at += 2;
            }
            const uint32_t element = Element(self);
            CallThiscall(ctx, 0x46480, VirtualTarget(element, kSlotExportItem), element, at,
                         At(Read32(item), i, ElementSize(self)), 0u, port);
            // The element's result is not used for its length; the text it wrote is measured
            // instead, at two bytes per character. This needs each element to end its text with a
            // zero.
            CallCdecl(ctx, 0x46490, wcs_length, at);
            at += 2 * ctx->eax;
        }
        // Overwrites the last element's terminator, hence the new one after it.
        Write16(at, 0x29);
        Write16(at + 2, 0);
    });
}
// Slot 34 (text, item, port flags), ret 12: empties the item (its old elements are
// dropped, not destroyed) and appends one element per value; eax = after ')' or 0.
GUEST_FUNCTION(0x46520, dyn_array_property_import_text) {
    PropertyGuarded(ctx, 0x236a24, 12, [&] {
        const uint32_t self = ctx->esi, item = PropertyGuardedArg(ctx, 1), port = PropertyGuardedArg(ctx, 2) + kDelimited;
        uint32_t at = PropertyGuardedArg(ctx, 0);
        // Set before the first return, so a text without '(' reports 0 and leaves the item as it
        // was.
        ctx->eax = 0;
        if (Read16(at) != 0x28) return;
        at += 2;
        Write32(item + 4, 0);
        Write32(item + 8, 0);
        CallThiscall(ctx, 0x46570, dyn_array_realloc, item, ElementSize(self));
        // For "(1,2)" the loop appends 1, steps over the comma, appends 2 and stops at ')'. "()"
        // never enters it and leaves the array empty.
        while (Read16(at) != 0x29) {
            // The element is appended before its text is parsed, because the import writes
            // straight into its storage. If the parse fails, the item keeps what was appended so
            // far.
            const uint32_t added = AppendZeroed(ctx, 0x465c0, item, ElementSize(ctx->esi));
            const uint32_t element = Element(ctx->esi);
            CallThiscall(ctx, 0x465e0, VirtualTarget(element, kSlotImport), element, at, added, port);
            if (ctx->eax == 0) return;
            at = ctx->eax;
            // The position now lives in at; eax goes back to 0 so that the bare return below, for
            // anything but ',' or ')', reports failure.
            ctx->eax = 0;
            if (Read16(at) == 0x2C)
                at += 2;
            else if (Read16(at) != 0x29)
                return;
        }
        ctx->eax = at + 2;
    });
}
// Slot 22 (property), ret 4: a natively built property becomes the element property.
GUEST_FUNCTION(0x46670, dyn_array_property_set_element_property) {
    PropertyGuarded(ctx, 0x236a5c, 4, [&] {
        const uint32_t property = PropertyGuardedArg(ctx, 0);
        // The element property is meant to be set once and not to 0; both conditions are checked
        // before the store.
        if (Element(ctx->esi) != 0) CallCdecl(ctx, 0x46698, guest_assert_fail, 0x236970u, 0x23636cu, 1210u);
        if (property == 0) CallCdecl(ctx, 0x466c0, guest_assert_fail, 0x233fd4u, 0x23636cu, 1211u);
        Write32(ctx->esi + 92, property);
    });
}
// Slot 36 (destination, source), ret 8: the destination's old elements are dropped, not
// destroyed; per-element copies when the element needs them, else the bytes.
GUEST_FUNCTION(0x46740, dyn_array_property_copy_single) {
    const uint32_t self = ctx->ecx, dst = Arg(ctx, 0), src = Arg(ctx, 1);
    // The saved property is read back through esp below, so pushes and pops in between must
    // balance.
    Push(ctx, self);
    const uint32_t size = ElementSize(self), n = Read32(src + 4);
    Write32(dst + 4, 0);
    // The destination is sized to the source's count, not its max: a source with count 3 and max 8
    // gives a max of 3.
    Write32(dst + 8, n);
    CallThiscall(ctx, 0x46770, dyn_array_realloc, dst, size);
    if ((Read32(Element(Read32(ctx->esp)) + 60) & kPerElementWork) != 0) {
        // The elements are added zeroed, so the copy slot finds zero bytes in its destination and
        // not whatever the storage held.
        CallThiscall(ctx, 0x46788, dyn_array_add_zeroed, dst, size, n, 0u);
        for (int32_t i = 0; i < S32(Read32(dst + 4)); ++i) {
            const uint32_t element = Element(Read32(ctx->esp));
            CallThiscall(ctx, 0x467c0, VirtualTarget(element, kSlotCopy), element, At(Read32(dst), i, size),
                         At(Read32(src), i, size));
        }
    } else {
        // The count was set to 0 above, so n = 3 gives 3; against a max of 3 the growth test
        // fails.
        const uint32_t count = Read32(dst + 4) + n;
        Write32(dst + 4, count);
        if (S32(count) > S32(Read32(dst + 8))) {
            Write32(dst + 8, DynArrayGrownMax(count));
            CallThiscall(ctx, 0x46800, dyn_array_realloc, dst, size);
        }
        // Both pointers are read after the last resize. Three elements of size 4 then copy as 12
        // bytes.
        const uint32_t to = Read32(dst), from = Read32(src);
        for (uint32_t i = 0; i < n * size; ++i) Write8(to + i, Read8(from + i));
    }
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 8);
}
// Slot 38 (item), ret 4: each element when it needs it, then the storage; the record empty.
GUEST_FUNCTION(0x48600, dyn_array_property_destroy_value) {
    const uint32_t self = ctx->ecx, item = Arg(ctx, 0);
    Push(ctx, self);
    // Elements go before the storage they live in is freed.
    if ((Read32(Element(self) + 60) & kPerElementWork) != 0) {
        const uint32_t size = ElementSize(self);
        for (int32_t i = 0; i < S32(Read32(item + 4)); ++i) {
            const uint32_t element = Element(Read32(ctx->esp));
            CallThiscall(ctx, 0x48640, VirtualTarget(element, kSlotDestroy), element, At(Read32(item), i, size));
        }
    }
    // An item without storage has nothing to free, so the allocator is not called.
    if (Read32(item) != 0) {
        const uint32_t allocator = Read32(kAllocatorGlobal);
        CallThiscall(ctx, 0x48670, VirtualTarget(allocator, kAllocatorSlotFree), allocator, Read32(item));
    }
    // With data and count at 0, destroying the same item again finds no element and no storage.
    Write32(item, 0);
    Write32(item + 4, 0);
    Write32(item + 8, 0);
    ctx->ecx = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_RETHROW_FUNCLET(0x46304, dyn_array_property_serialize_rethrow_funclet, -0x18, -0x14, eax, ecx);
// As in the other unwind funclets here, the second value matches the one its routine gives
// PropertyGuarded. The unguarded routines (identical, serialize_item, copy_single, destroy_value)
// have no such pair.
GUEST_FUNCTION(0x46318, dyn_array_property_serialize_unwind_funclet) { PropertyUnwindFunclet<0x46318, 0x236978>(ctx); }
GUEST_RETHROW_FUNCLET(0x463d3, dyn_array_property_export_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x463e7, dyn_array_property_export_text_unwind_funclet) { PropertyUnwindFunclet<0x463e7, 0x2369ac>(ctx); }
GUEST_RETHROW_FUNCLET(0x464b0, dyn_array_property_export_text_item_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x464c4, dyn_array_property_export_text_item_unwind_funclet) { PropertyUnwindFunclet<0x464c4, 0x2369e4>(ctx); }
GUEST_RETHROW_FUNCLET(0x4661e, dyn_array_property_import_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x46632, dyn_array_property_import_text_unwind_funclet) { PropertyUnwindFunclet<0x46632, 0x236a24>(ctx); }
GUEST_RETHROW_FUNCLET(0x466ef, dyn_array_property_set_element_property_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x46703, dyn_array_property_set_element_property_unwind_funclet) { PropertyUnwindFunclet<0x46703, 0x236a5c>(ctx); }
GUEST_RETHROW_FUNCLET(0x4a6b8, dyn_array_property_export_type_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4a6cc, dyn_array_property_export_type_unwind_funclet) { PropertyUnwindFunclet<0x4a6cc, 0x2379fc>(ctx); }

// Entries inside the routines and a second entry of a catch routine whose state is not known.
GUEST_UNTRANSLATED_ENTRY(0x461a0, dyn_array_property_identical_461a0);
GUEST_UNTRANSLATED_ENTRY(0x462a0, dyn_array_property_serialize_item_462a0);
GUEST_UNTRANSLATED_ENTRY(0x4655d, dyn_array_property_import_text_4655d);
GUEST_UNTRANSLATED_ENTRY(0x465a0, dyn_array_property_import_text_465a0);
GUEST_UNTRANSLATED_ENTRY(0x466a0, dyn_array_property_set_element_property_466a0);
GUEST_UNTRANSLATED_ENTRY(0x4672f, dyn_array_property_set_element_property_4672f);
GUEST_UNTRANSLATED_ENTRY(0x4678e, dyn_array_property_copy_single_4678e);
GUEST_UNTRANSLATED_ENTRY(0x4a684, dyn_array_property_export_type_4a684);
GUEST_UNTRANSLATED_ENTRY(0x4a69a, dyn_array_property_export_type_4a69a);
