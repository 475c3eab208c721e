// The text output object object2068: its link and registration, its record's life cycle,
// the output entry of its embedded device and the event each line raises.
#include "guest/foundation/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x31960, localize_in_section_c);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x948f0, wide_string_assign);

namespace guest {
namespace {
constexpr ClassRef kObject2068{0x4483d0, 0x8e160, 0x8d6a0, 0, 0x230498};
constexpr ClassRow kObject2068Row{kObject2068, kRootClass, kRootClass, 2068, 8, 0x24769a, 0x8e0b0,
                                  kNoStaticConstructor, 0x19f78b, 0x247670, 13};
constexpr uint32_t kVtable = 0x247588, kDeviceVtable = 0x247580, kBaseDeviceVtable = 0x229610;
constexpr uint32_t kDevice = 40;  // the embedded output device
constexpr uint32_t kStringBytes = 12, kElementConstruct = 0x13b430, kElementDestroy = 0x1af90;
constexpr uint32_t kSixteen = 72, kSixtyFour = 288, kThirteen = 1908;
constexpr uint32_t kLineEvent = 823;
}  // namespace
}  // namespace guest

using namespace guest;

GUEST_FUNCTION(0x8d6a0, class_link_object2068) { ClassLinkInline(ctx, kObject2068Row); }
// Entries in and after the link, no more than their place given.
GUEST_UNTRANSLATED_ENTRY(0x8d6be, class_link_object2068_8d6be);
GUEST_UNTRANSLATED_ENTRY(0x8d7a6, class_link_object2068_8d7a6);
GUEST_FUNCTION(0x8e160, class_register_object2068) { ClassRegisterInline(ctx, kObject2068Row); }

// this-call: 1 when bit 2 of the flags +1864 is clear.
GUEST_FUNCTION(0x8d650, object2068_flag_bit2_clear) {
    ctx->eax = (Read32(ctx->ecx + 1864) & 4) == 0 ? 1 : 0;
    return Ret(ctx);
}

// this-call on an array element: its counted wide string at +4.
GUEST_FUNCTION(0x8daf0, string_map_pair20_destroy) {
    ctx->ecx += 4;
    return TailCall(ctx, wide_string_destroy);
}

// cdecl (address): constructs an object2068 in place; the two string arrays through the
// runtime's iterator, the other strings left as the memory holds them.
GUEST_FUNCTION(0x8e0b0, object2068_internal_construct) {
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax == 0) return Ret(ctx);
    GuardFrameEnter(ctx, 0x19f5d9, 0xC);
    ctx->esi = Read32(ctx->ebp + 8);
    Write32(ctx->esi + kDevice, kBaseDeviceVtable);
    CallThiscall(ctx, 0x8e0f0, object_base_construct, ctx->esi);
    SetTryState(ctx, 0);
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kDevice, kDeviceVtable);
    CallStdcall(ctx, 0x8e112, crt_eh_vector_constructor_iterator, ctx->esi + kSixteen, kStringBytes, 16u,
                kElementConstruct, kElementDestroy);
    SetTryState(ctx, 1);
    CallStdcall(ctx, 0x8e12e, crt_eh_vector_constructor_iterator, ctx->esi + kSixtyFour, kStringBytes, 64u,
                kElementConstruct, kElementDestroy);
    ctx->eax = ctx->esi;
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// this-call: the destructor; the thirteen strings last to first, the arrays, +60, the base.
GUEST_FUNCTION(0x8dbc0, object2068_destroy) {
    GuardFrameEnter(ctx, 0x19f6e7, 0xC);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kDevice, kDeviceVtable);
    SetTryState(ctx, 16);
    CallThiscall(ctx, 0x8dbf0, object_conditional_destroy, ctx->esi);
    for (uint32_t i = 13; i-- > 0;) {
        SetTryState(ctx, 3 + static_cast<int32_t>(i));
        CallThiscall(ctx, 0x8dc00 + 0x10 * (12 - i), wide_string_destroy, ctx->esi + kThirteen + kStringBytes * i);
    }
    SetTryState(ctx, 2);
    CallStdcall(ctx, 0x8dcf4, crt_vector_destructor_iterator, ctx->esi + kSixtyFour, kStringBytes, 64u, kElementDestroy);
    SetTryState(ctx, 1);
    CallStdcall(ctx, 0x8dd0c, crt_vector_destructor_iterator, ctx->esi + kSixteen, kStringBytes, 16u, kElementDestroy);
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x8dd18, wide_string_destroy, ctx->esi + 60);
    SetTryState(ctx, -1);
    CallThiscall(ctx, 0x8dd24, object_base_destruct, ctx->esi);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}

// this-call (flags), ret 4: destroys; bit 0 frees the 2,068 bytes.
GUEST_FUNCTION(0x8db90, object2068_delete) {
    ObjectDeleteBody(ctx, {0x8db98, 0x8dbaa, 2068, object2068_destroy});
}

// this-call (a, counted wide string, c, d), ret 16: the script event 823 with (a, a copy of
// the string, c, d).
GUEST_FUNCTION(0x8e0c0, object2068_event_823_call) {
    GuardFrameEnter(ctx, 0x19f768, 0xC + 24);  // the parameter block below the catch slots
    ctx->esi = ctx->ecx;
    const uint32_t block = ctx->ebp - 0x18 - 24;
    Write32(block, Read32(ctx->ebp + 8));
    Write32(block + 4, 0);
    Write32(block + 8, 0);
    Write32(block + 12, 0);
    CallThiscall(ctx, 0x8e0e8, wide_string_assign, block + 4, Read32(ctx->ebp + 12));
    SetTryState(ctx, 0);
    Write32(block + 16, Read32(ctx->ebp + 16));
    Write32(block + 20, Read32(ctx->ebp + 20));
    CallCdecl(ctx, 0x8e104, object_find_function_checked, ctx->esi, kLineEvent, 0u);
    CallThiscall(ctx, 0x8e116, VirtualTarget(ctx->esi, 16 / 4), ctx->esi, ctx->eax, block, 0u);
    SetTryState(ctx, -1);
    CallThiscall(ctx, 0x8e124, wide_string_destroy, block + 4);
    GuardFrameLeave(ctx);
    return Ret(ctx, 16);
}

// this-call on the embedded device (text, event name), ret 8: the line as event 823.
GUEST_FUNCTION(0x8e220, object2068_output_text) {
    GuardFrameEnter(ctx, 0x19f7b0, 0xC + 12);
    ctx->esi = ctx->ecx;
    const uint32_t line = ctx->ebp - 0x18 - 12;
    CallThiscall(ctx, 0x8e24a, wide_string_construct_text, line, Read32(ctx->ebp + 8));
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x8e262, object2068_event_823_call, ctx->esi - kDevice, 0u, line, 0u, Read32(ctx->ebp + 12));
    SetTryState(ctx, -1);
    // The line emptied and its storage released.
    Write32(line + 4, 0);
    Write32(line + 8, 0);
    CallThiscall(ctx, 0x8e27a, dyn_array_realloc, line, 2u);
    CallThiscall(ctx, 0x8e282, dyn_array_destroy_elem2, line);
    GuardFrameLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_RETHROW_FUNCLET(0x8e2a3, object2068_output_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8e2b7, object2068_output_text_unwind_funclet, 0x2476ac);

// this-call (owner), ret 4: checks the class's size, keeps the owner, sets the defaults,
// runs slot 60 and writes four opening lines on its own device.
GUEST_FUNCTION(0x8e2e0, object2068_init) {
    GuardFrameEnter(ctx, 0x19f7c0, 0xC);
    ctx->esi = ctx->ecx;
    SetTryState(ctx, 0);
    ClassGetInline(ctx, kObject2068, 0x8e2e0, 0x8e2e0);
    ctx->ecx = ctx->eax;
    Call(ctx, 0x8e33a, VirtualTarget(ctx->ecx, 104 / 4));
    if (ctx->eax != 2068) CallCdecl(ctx, 0x8e352, guest_assert_fail, 0x247708u, 0x247670u, 31u);
    Write32(ctx->esi + 44, Read32(ctx->ebp + 8));
    Write32(ctx->esi + 272, 63);
    Write32(ctx->esi + 1824, 1);
    CallThiscall(ctx, 0x8e370, VirtualTarget(ctx->esi, 60 / 4), ctx->esi);
    const uint32_t device = ctx->esi + kDevice;
    CallCdecl(ctx, 0x8e382, localize_in_section_c, 0x247700u, 0x229908u, 0u);
    CallCdecl(ctx, 0x8e38e, output_device_logf, device, ctx->eax);
    CallCdecl(ctx, 0x8e3a0, localize_in_section_c, 0x2476f4u, 0x229908u, 0u);
    CallCdecl(ctx, 0x8e3ac, output_device_logf, device, ctx->eax);
    CallCdecl(ctx, 0x8e3b9, output_device_logf, device, 0x229fe4u);
    CallCdecl(ctx, 0x8e3c6, output_device_logf, device, 0x229fe4u);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x8e3e0, object2068_init_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8e3f4, object2068_init_unwind_funclet, 0x2476d4);
