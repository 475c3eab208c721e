// Name lookups that start-up stores in the object system's lookup table: each knows one
// class by its own name and otherwise searches a table of named values in the game
// image. And two routines of the same range that report a fixed message on the error
// device.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x13650, wcs_compare);
GUEST_EXTERN(0x2f910, output_device_logf);

namespace guest {
namespace {
constexpr uint32_t kErrorDeviceGlobal = 0x296194;

// A lookup: its class's own name, its class, its named-value table and return addresses.
struct NameLookupRow {
    uint32_t own_name;
    ClassRef cls;
    uint32_t table;
    uint32_t compare_return, reg_return, link_return, walk_return;
};

// cdecl (wide text), plain ret: the class record for the class's own name, else the
// address of the value word of the first table entry with that text, else 0. The walk
// keeps ebx = the text, esi = the entry, edi = its index. Entry 1 is the walk's last
// step (ZF from the end test: set = the walk is over); entry 2 the return from the
// class's link call.
void NameLookupBody(GuestContext* ctx, const NameLookupRow& r, int entry) {
    if (entry == 1) goto last_step;
    if (entry == 2) goto after_link;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->edi);
    ctx->ebx = Stack(ctx, 12);
    CallCdecl(ctx, r.compare_return, wcs_compare, ctx->ebx, r.own_name);
    if (ctx->eax == 0) {
        ClassGetInline(ctx, r.cls, r.reg_return, r.link_return);
    after_link:
        ctx->eax = Read32(r.cls.global);
        goto pop_two;
    }
    Push(ctx, ctx->esi);
    if (Read32(r.table) == 0) {
        ctx->eax = 0;
        goto pop_three;
    }
    ctx->esi = r.table;
    ctx->edi = 0;
    for (;;) {
        CallCdecl(ctx, r.walk_return, wcs_compare, ctx->ebx, Read32(ctx->esi));
        if (ctx->eax == 0) {
            ctx->eax = r.table + 4 + 8 * ctx->edi;
            goto pop_three;
        }
        ctx->esi += 8;
        ctx->edi += 1;
        ctx->zf = Read32(ctx->esi) == 0;
    last_step:
        ctx->eax = ctx->esi;
        if (ctx->zf) break;
        YieldCheck(ctx);
    }
    ctx->eax = 0;
pop_three:
    ctx->esi = Pop(ctx);
pop_two:
    ctx->edi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx);
}
// The core lookup's calls other than the link (whose return is its entry 0x19fa3) push
// the routine's own entry address.
const NameLookupRow kCoreLookup{0x22ed90, kRootClass, 0x2964a8, 0x19f70, 0x19f70, 0x19fa3, 0x19f70};
const NameLookupRow kObject476Lookup{0x22edb4, {0x3850d8, 0x3c7c0, 0x3c880}, 0x296c80,
                                     0x1a013, 0x1a02d, 0x1a03a, 0x1a05c};

// The guard frame of the two message routines: the frame-pointer form with its locals,
// then one line on the error device under try level 0; eax = 1. The device is loaded into
// eax before the register saves, so entry 1 (after them) pushes eax as it finds it; entry
// 2 begins at the push of the device, the text pushed.
void ErrorDeviceMessageBody(GuestContext* ctx, uint32_t handler, uint32_t text, uint32_t log_return, int entry) {
    if (entry == 1) goto after_saves;
    if (entry == 2) goto push_device;
    GuardFrameEnter(ctx, handler, 12);
    ctx->eax = Read32(kErrorDeviceGlobal);
after_saves:
    Write32(ctx->ebp - 0x10, ctx->esp);
    Push(ctx, text);
push_device:
    Push(ctx, ctx->eax);
    SetTryState(ctx, 0);
    Call(ctx, log_return, output_device_logf);
    ctx->esp += 8;
    ctx->eax = 1;
    GuardFrameLeave(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x19f70, core_name_lookup) { NameLookupBody(ctx, kCoreLookup, 0); }
GUEST_ENTRY(0x19fa3, core_name_lookup_19fa3) { NameLookupBody(ctx, kCoreLookup, 2); }
GUEST_FUNCTION(0x1a000, class_name_lookup_object476_a) { NameLookupBody(ctx, kObject476Lookup, 0); }
GUEST_ENTRY(0x1a06c, class_name_lookup_object476_a_1a06c) { NameLookupBody(ctx, kObject476Lookup, 1); }

// (one stack word, not read), ret 4.
GUEST_FUNCTION(0x1a120, error_device_message_a) {
    ErrorDeviceMessageBody(ctx, 0x199aa0, 0x22ee40, 0x1a158, 0);
    return Ret(ctx, 4);
}
GUEST_ENTRY(0x1a143, error_device_message_a_1a143) {
    ErrorDeviceMessageBody(ctx, 0, 0x22ee40, 0x1a158, 1);
    return Ret(ctx, 4);
}
// (three stack words, not read), ret 12.
GUEST_FUNCTION(0x1a1b0, error_device_message_b) {
    ErrorDeviceMessageBody(ctx, 0x199ab0, 0x22eed8, 0x1a1e8, 0);
    return Ret(ctx, 12);
}
GUEST_ENTRY(0x1a1db, error_device_message_b_1a1db) {
    ErrorDeviceMessageBody(ctx, 0, 0x22eed8, 0x1a1e8, 2);
    return Ret(ctx, 12);
}
