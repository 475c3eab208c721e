// The ordering of the object commands' listings: biggest allocation first, then by class
// name, then by the running number that follows the class name in the object's name.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x13610, wcs_length);
GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x13690, wcs_to_int);

namespace guest {
namespace {
constexpr uint32_t kNameEntries = 0x381030;  // data pointer of the name table's entry array
constexpr uint32_t kNameEntryText = 12;
constexpr uint32_t kEntryObject = 0, kEntryKey = 8;

uint32_t NameText(uint32_t object) { return Read32(Read32(kNameEntries) + 4 * Read32(object + 32)) + kNameEntryText; }

// The number after the class name's `length` characters of `object`'s name. A name shorter
// than its class's name has nothing there: it counts as 0 rather than reading past its end.
uint32_t RunningNumber(GuestContext* ctx, uint32_t object, uint32_t length, uint32_t return_address) {
    uint32_t name = NameText(object);
    for (uint32_t i = 0; i < length; ++i)
        if (Read16(name + 2 * i) == 0) return 0;
    CallCdecl(ctx, return_address, wcs_to_int, name + 2 * length);
    return ctx->eax;
}
}  // namespace
}  // namespace guest

// cdecl (entry a, entry b) of 12-byte listing entries: eax = b's key - a's key when they
// differ, else the class names' comparison, else a's running number - b's (all wrapping).
GUEST_FUNCTION(0x378b0, object_list_entry_compare) {
    uint32_t a = Read32(Arg(ctx, 0) + kEntryObject), b = Read32(Arg(ctx, 1) + kEntryObject);
    ctx->eax = Read32(Arg(ctx, 1) + kEntryKey) - Read32(Arg(ctx, 0) + kEntryKey);
    if (ctx->eax != 0) return Ret(ctx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = NameText(Read32(a + 36));
    CallCdecl(ctx, 0x378b9, wcs_compare, ctx->esi, NameText(Read32(b + 36)));
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0x378be, wcs_length, ctx->esi);
        ctx->esi = ctx->eax;
        ctx->edi = RunningNumber(ctx, a, ctx->esi, 0x378c3);
        ctx->eax = ctx->edi - RunningNumber(ctx, b, ctx->esi, 0x378c8);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
