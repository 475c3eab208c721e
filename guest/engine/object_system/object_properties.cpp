// Property values of a new object: the defaults image (a template object or the class's
// default data) copied in, the rest zeroed, and every property that needs construction
// rebuilt through its own copy; and a class's default data built from its super class's.
#include "guest/engine/object_system/object_table.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

using namespace guest::objects;

namespace guest {
namespace {
constexpr uint32_t kHeaderBytes = 40;
}  // namespace
}  // namespace guest

// cdecl (data, data count, defaults class or 0, defaults or 0, defaults count). The header
// is never touched. Bounds the guest leaves to its callers are kept here: nothing is
// copied or zeroed past the data count, a defaults count below the header copies nothing
// (the fill starts at the header's end), and without a defaults image a property keeps
// its zeroed value.
GUEST_FUNCTION(0x37420, object_init_properties) {
    GuardFrameEnter(ctx, 0x19ac20, 16);
    SetTryState(ctx, 0);
    const uint32_t data = Read32(ctx->ebp + 8), count = Read32(ctx->ebp + 0xC), cls = Read32(ctx->ebp + 0x10);
    if (count <= 39) CallCdecl(ctx, 0x37450, guest_assert_fail, 0x2336d4u, kSourceFile, 1346u);
    uint32_t defaults = Read32(ctx->ebp + 0x14), defaults_count = Read32(ctx->ebp + 0x18);
    if (defaults == 0 && cls != 0 && Read32(cls + kDefaultData + 4) != 0) {
        defaults = Read32(cls + kDefaultData);
        defaults_count = Read32(cls + kDefaultData + 4);
    }
    uint32_t extent = kHeaderBytes;
    if (defaults != 0) {
        const uint32_t end = S32(defaults_count) < S32(count) ? defaults_count : count;
        if (S32(end) > S32(kHeaderBytes)) {
            ctx->esi = defaults + kHeaderBytes;
            ctx->edi = data + kHeaderBytes;
            ctx->ecx = end - kHeaderBytes;
            MoveDwordsThenBytes(ctx, &GuestContext::edx);
        }
        // The guest's copy of a count below the header would run through memory.
        if (S32(defaults_count) > S32(kHeaderBytes)) extent = defaults_count;
    }
    if (S32(extent) < S32(count)) {
        ctx->edi = data + extent;
        ctx->eax = 0;
        ctx->ecx = (count - extent) >> 2;
        GuestRepStos(ctx, 4);
        ctx->ecx = (count - extent) & 3;
        GuestRepStos(ctx, 1);
    }
    if (cls != 0) {
        for (ctx->esi = Read32(cls + kConstructionList); ctx->esi != 0; ctx->esi = Read32(ctx->esi + 84)) {
            const uint32_t offset = Read32(ctx->esi + 72);
            if (S32(offset) < S32(defaults_count) && offset < count) {
                uint32_t bytes = Read32(ctx->esi + 52) * Read32(ctx->esi + 56);
                if (bytes > count - offset) bytes = count - offset;
                ctx->edi = data + offset;
                ctx->eax = 0;
                ctx->ecx = bytes >> 2;
                GuestRepStos(ctx, 4);
                ctx->ecx = bytes & 3;
                GuestRepStos(ctx, 1);
                if (defaults != 0)
                    CallThiscall(ctx, 0x37517, VirtualTarget(ctx->esi, 37), ctx->esi, data + offset, defaults + offset);
            }
            YieldCheck(ctx);
        }
    }
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
// Entries in the body whose place alone is known.
GUEST_UNTRANSLATED_ENTRY(0x37437, object_init_properties_37437);
GUEST_UNTRANSLATED_ENTRY(0x37473, object_init_properties_37473);
GUEST_UNTRANSLATED_ENTRY(0x374e6, object_init_properties_374e6);
GUEST_UNTRANSLATED_ENTRY(0x37529, object_init_properties_37529);
GUEST_RETHROW_FUNCLET(0x37562, object_init_properties_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x37576, object_init_properties_unwind_funclet, 0x2336a4);

// this-call (class), ret 4; ecx = the class's default-data block: a header (the class
// record's vtable word, index -1, the class) and the super class's defaults.
GUEST_FUNCTION(0x37660, object_init_class_defaults) {
    GuardFrameEnter(ctx, 0x19ac40, 16);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    for (uint32_t i = 0; i < kHeaderBytes; i += 4) Write32(ctx->esi + i, 0);
    Write32(ctx->esi, Read32(ctx->edi));
    Write32(ctx->esi + kClass, ctx->edi);
    Write32(ctx->esi + kIndex, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x376a6, VirtualTarget(ctx->edi, 26), ctx->edi);
    CallCdecl(ctx, 0x376b8, object_init_properties, ctx->esi, ctx->eax, Read32(ctx->edi + kSuper), 0u, 0u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x376d2, object_init_class_defaults_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x376e6, object_init_class_defaults_unwind_funclet, 0x233720);
