// The property classes' link operations (slot 27): element size, the offset inside the
// owner's instance (after the owner's properties so far) and the per-element work flag.
#include "guest/engine/properties/property_guard.h"

// Lays a property out inside its owner's instance: it stores the element size at +56 and the
// offset at +72, and may mark the property at +60 as needing work per element. The routines at the
// end of the file pass their address, name text and kind to PropertyLink, which does the work
// under a guard. Kinds with element properties link those first, since their size and flag may
// feed the outer property's. The offset is the owner's current size rounded up, so the result
// depends on the order in which properties are linked.
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);

namespace guest {
namespace {
constexpr uint32_t kSlotLink = 27, kOwnerSlotPropertiesSize = 26, kArchiveSlotAnnounce = 4;
constexpr uint32_t kNoPerElementWork = 0x1000, kPerElementWork = 0x400000;

// Chooses size, alignment and flag handling in PropertyLink. Integer, float, object reference and
// name properties share kWord, as each is one 4-byte value.
enum class LinkKind { kWord, kString, kInlineArray, kDynArray, kKeyValue, kStruct };

// Hands `object` to the archive and links it as an element (second argument 0).
void LinkElement(GuestContext* ctx, uint32_t entry, uint32_t archive, uint32_t object) {
    // The archive sees the object before its link runs. That link is a virtual call, so an element
    // that is itself a container links its own elements in turn.
    CallThiscall(ctx, entry + 0x14, VirtualTarget(archive, kArchiveSlotAnnounce), archive, object);
    CallThiscall(ctx, entry + 0x20, VirtualTarget(object, kSlotLink), object, archive, 0u);
}

// The owner's properties size so far.
uint32_t OwnerSize(GuestContext* ctx, uint32_t entry, uint32_t self) {
    // The owner is at +24 and is asked afresh through its virtual slot. Nothing here enlarges that
    // size.
    const uint32_t owner = Read32(self + 24);
    CallThiscall(ctx, entry + 0x30, VirtualTarget(owner, kOwnerSlotPropertiesSize), owner);
    return ctx->eax;
}

// Bits are added and never cleared. Flags of 0 become 0x400000 for a string, while flags of 0x1000
// stay as they are.
void SetFlagUnlessBarred(uint32_t self, uint32_t bits) {
    const uint32_t flags = Read32(self + 60);
    if ((flags & kNoPerElementWork) == 0) Write32(self + 60, flags | bits);
}

// this-call (archive, previous property), ret 8, guarded with the routine's name text.
void PropertyLink(GuestContext* ctx, uint32_t entry, uint32_t name_text, LinkKind kind) {
    // The same frame as PropertyGuarded, written out: with esi pushed and the guard open, the
    // first argument lies past the saved esi, the return address and the guard's bytes.
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, name_text, 0x22a69c, ctx->esi);
    const uint32_t self = ctx->esi;
    const uint32_t archive = Stack(ctx, 8 + kHostGuardBytes);
    // The element for both array kinds, the first of two linked properties for key/value, and the
    // struct's definition for kStruct. The word and string cases do not use it.
    const uint32_t sub = Read32(self + 92);
    switch (kind) {
        case LinkKind::kWord:
            Write32(self + 56, 4);
            // Rounds up to a multiple of 4: an owner size of 13 gives offset 16, and 16 stays 16.
            Write32(self + 72, (OwnerSize(ctx, entry, self) + 3) & ~3u);
            break;
        case LinkKind::kString:
            Write32(self + 56, 12);
            Write32(self + 72, (OwnerSize(ctx, entry, self) + 3) & ~3u);
            SetFlagUnlessBarred(self, kPerElementWork);
            break;
        case LinkKind::kInlineArray:
            LinkElement(ctx, entry, archive, sub);
            // Has to follow LinkElement, which makes the element store its own size: 4-byte
            // integers with a count of 8 at +96 give 32.
            Write32(self + 56, Read32(sub + 56) * Read32(self + 96));
            Write32(self + 72, (OwnerSize(ctx, entry, self) + 3) & ~3u);
            // Takes over the flag the element's link has just settled, so an inline array of
            // strings is marked and one of integers is not.
            SetFlagUnlessBarred(self, Read32(sub + 60) & kPerElementWork);
            break;
        case LinkKind::kDynArray:
            LinkElement(ctx, entry, archive, sub);
            // The size is 12 whatever the element is; the element is linked for its own layout,
            // not to size this property.
            Write32(self + 56, 12);
            Write32(self + 72, (OwnerSize(ctx, entry, self) + 3) & ~3u);
            SetFlagUnlessBarred(self, kPerElementWork);
            break;
        case LinkKind::kKeyValue:
            LinkElement(ctx, entry, archive, sub);
            // The second property is at +96. The shifted entry makes its calls run under entry +
            // 0x34 and + 0x40, apart from the first one's + 0x14 and + 0x20.
            LinkElement(ctx, entry + 0x20, archive, Read32(self + 96));
            Write32(self + 56, 20);
            Write32(self + 72, (OwnerSize(ctx, entry, self) + 3) & ~3u);
            SetFlagUnlessBarred(self, kPerElementWork);
            break;
        case LinkKind::kStruct: {
            CallThiscall(ctx, entry + 0x14, VirtualTarget(archive, kArchiveSlotAnnounce), archive, sub);
            // For the struct's definition +60 is its size, not property flags. It is announced but
            // not linked here, so that size must already be final.
            const uint32_t size = Read32(sub + 60);
            Write32(self + 56, size);
            // Size 2 is tested first because it would otherwise fall under the byte alignment of
            // sizes below 4. With an owner size of 13, a struct of 2 bytes lands at 14, one of 3
            // at 13 and one of 12 at 16.
            const uint32_t align = size == 2 ? 2 : S32(size) < 4 ? 1 : 4;
            Write32(self + 72, (OwnerSize(ctx, entry, self) + align - 1) & (0 - align));
            if (Read32(sub + 108) != 0) SetFlagUnlessBarred(self, kPerElementWork);
            break;
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    // Drops both arguments, although the previous property is never read.
    return Ret(ctx, 8);
}

}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x473a0, int_property_link) { PropertyLink(ctx, 0x473a0, 0x2371d8, LinkKind::kWord); }
GUEST_FUNCTION(0x47660, float_property_link) { PropertyLink(ctx, 0x47660, 0x237200, LinkKind::kWord); }
GUEST_FUNCTION(0x47810, object_ref_property_link) { PropertyLink(ctx, 0x47810, 0x23722c, LinkKind::kWord); }
GUEST_FUNCTION(0x47cf0, name_property_link) { PropertyLink(ctx, 0x47cf0, 0x237318, LinkKind::kWord); }
GUEST_FUNCTION(0x47f50, string_property_link) { PropertyLink(ctx, 0x47f50, 0x23737c, LinkKind::kString); }
GUEST_FUNCTION(0x48340, inline_array_property_link) {
    PropertyLink(ctx, 0x48340, 0x237420, LinkKind::kInlineArray);
}
GUEST_FUNCTION(0x48530, dyn_array_property_link) { PropertyLink(ctx, 0x48530, 0x237454, LinkKind::kDynArray); }
GUEST_FUNCTION(0x48780, key_value_property_link) { PropertyLink(ctx, 0x48780, 0x237480, LinkKind::kKeyValue); }
GUEST_FUNCTION(0x48970, struct_property_link) { PropertyLink(ctx, 0x48970, 0x2374a8, LinkKind::kStruct); }

// Each link has a pair of catch routines, the second 0x14 bytes after the first: 0x473f8 and
// 0x4740c here. The unwind routine's name text must be the one its link passes, 0x2371d8 for the
// integer.
GUEST_RETHROW_FUNCLET(0x473f8, int_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4740c, int_property_link_unwind_funclet) { PropertyUnwindFunclet<0x4740c, 0x2371d8>(ctx); }
GUEST_RETHROW_FUNCLET(0x476b8, float_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x476cc, float_property_link_unwind_funclet) { PropertyUnwindFunclet<0x476cc, 0x237200>(ctx); }
GUEST_RETHROW_FUNCLET(0x47868, object_ref_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4787c, object_ref_property_link_unwind_funclet) { PropertyUnwindFunclet<0x4787c, 0x23722c>(ctx); }
GUEST_RETHROW_FUNCLET(0x47d48, name_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x47d5c, name_property_link_unwind_funclet) { PropertyUnwindFunclet<0x47d5c, 0x237318>(ctx); }
GUEST_RETHROW_FUNCLET(0x47fb8, string_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x47fcc, string_property_link_unwind_funclet) { PropertyUnwindFunclet<0x47fcc, 0x23737c>(ctx); }
GUEST_RETHROW_FUNCLET(0x483d0, inline_array_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x483e4, inline_array_property_link_unwind_funclet) { PropertyUnwindFunclet<0x483e4, 0x237420>(ctx); }
GUEST_RETHROW_FUNCLET(0x485b1, dyn_array_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x485c5, dyn_array_property_link_unwind_funclet) { PropertyUnwindFunclet<0x485c5, 0x237454>(ctx); }
GUEST_RETHROW_FUNCLET(0x48817, key_value_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x4882b, key_value_property_link_unwind_funclet) { PropertyUnwindFunclet<0x4882b, 0x237480>(ctx); }
GUEST_RETHROW_FUNCLET(0x48a0b, struct_property_link_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x48a1f, struct_property_link_unwind_funclet) { PropertyUnwindFunclet<0x48a1f, 0x2374a8>(ctx); }

// Entries inside the link operations whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x473c8, int_property_link_473c8);
// This is 0x47810 + 0x30, the address under which OwnerSize makes its call for the object
// reference.
GUEST_UNTRANSLATED_ENTRY(0x47840, object_ref_property_link_47840);
GUEST_UNTRANSLATED_ENTRY(0x47faa, string_property_link_47faa);
GUEST_UNTRANSLATED_ENTRY(0x487d8, key_value_property_link_487d8);
