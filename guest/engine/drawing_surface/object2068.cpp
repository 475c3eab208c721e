// The text output object object2068: its link and registration, its record's life cycle,
// the output entry of its embedded device and the event each line raises, the view frame's
// border set-up and restore, and its script natives.
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/script_interpreter/script_location.h"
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
GUEST_EXTERN(0x31ff0, file_save_wide_string);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x83b70, scene_frame_compute_projection);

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
GUEST_FUNCTION(0x8daf0, element_wide_string_at4_destroy) {
    ctx->ecx += 4;
    return TailCall(ctx, wide_string_destroy);
}

// cdecl (address): constructs an object2068 in place; the two string arrays through the
// runtime's iterator, the other strings left as the memory holds them. The routine's entry
// is 16 bytes long: its calls return at its last three bytes (chosen), not in the event
// call that follows it.
GUEST_FUNCTION(0x8e0b0, object2068_internal_construct) {
    ctx->eax = Arg(ctx, 0);
    if (ctx->eax == 0) return Ret(ctx);
    GuardFrameEnter(ctx, 0x19f5d9, 0xC);
    ctx->esi = Read32(ctx->ebp + 8);
    Write32(ctx->esi + kDevice, kBaseDeviceVtable);
    CallThiscall(ctx, 0x8e0bd, object_base_construct, ctx->esi);
    SetTryState(ctx, 0);
    Write32(ctx->esi, kVtable);
    Write32(ctx->esi + kDevice, kDeviceVtable);
    CallStdcall(ctx, 0x8e0be, crt_eh_vector_constructor_iterator, ctx->esi + kSixteen, kStringBytes, 16u,
                kElementConstruct, kElementDestroy);
    SetTryState(ctx, 1);
    CallStdcall(ctx, 0x8e0bf, crt_eh_vector_constructor_iterator, ctx->esi + kSixtyFour, kStringBytes, 64u,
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
    CallThiscall(ctx, 0x8e104, object_find_function_checked, ctx->esi, kLineEvent, 0u);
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
    ClassGetInline(ctx, kObject2068, 0x8e31d, 0x8e32a);  // return addresses chosen inside the routine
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

// ---- the view frame's border and the script natives ----

namespace guest {
namespace {
constexpr uint32_t kSavedFrame = 0x4483d8, kFrameWords = 91;
constexpr uint32_t kElapsedEventName = 0x448708;
constexpr uint32_t kThreshold = 0x22a038, kBorderFactor = 0x247544, kCountFactor = 0x247548;
constexpr uint32_t kEmptyText = 0x2298a8, kScriptVariableAddress = 0x2c2ee8;
constexpr uint32_t kKeyStates = 3760, kKeyNames = 684, kLastKey = 254;

void CopyFrame(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < kFrameWords; ++i) Write32(to + 4 * i, Read32(from + 4 * i));
}
// int() of the smaller of v and limit (v when v <= limit, otherwise limit, also for NaN), as f32.
int32_t SmallerToInt(const GuestContext* ctx, double v, double limit) {
    // tree-check f32-rounding-unstored: the smaller of v and the limit, taken as an f32
    return S32(FpuToInt32(ctx, static_cast<float>(v <= limit ? v : limit)));
}

// The natives' frame: (script frame, result) above ebp; the text string, a word and k below.
constexpr uint32_t kNativeLocals = 0x30 - 0xC;
constexpr int32_t kText = -0x24, kWord = -0x28, kKey = -0x2C, kNameHolder = -0x30;
uint32_t Local(GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }
void NativeEnter(GuestContext* ctx, uint32_t handler) {
    GuardFrameEnter(ctx, handler, kNativeLocals);
    ctx->esi = ctx->ecx;
    for (uint32_t i = 0; i < 12; i += 4) Write32(Local(ctx, kText) + i, 0);
    SetTryState(ctx, 0);
}
uint32_t ScriptFrame(GuestContext* ctx) { return Read32(ctx->ebp + 8); }
uint32_t NativeResult(GuestContext* ctx) { return Read32(ctx->ebp + 12); }
void Step(GuestContext* ctx, int32_t local, uint32_t return_address) {
    const uint32_t frame = ScriptFrame(ctx);
    ScriptFrameStep(ctx, frame, Local(ctx, local), Read32(frame + 8), return_address);
}
void EndOfParameters(GuestContext* ctx) {
    const uint32_t frame = ScriptFrame(ctx);
    Write32(frame + 12, Read32(frame + 12) + 1);
}
// The text parameter's characters; a string of no characters (count +4 zero) is the empty text.
uint32_t TextOf(GuestContext* ctx) {
    const uint32_t s = Local(ctx, kText);
    return Read32(s + 4) != 0 ? Read32(s) : kEmptyText;
}
void NativeLeave(GuestContext* ctx, uint32_t destroy_return, bool has_text) {
    SetTryState(ctx, -1);
    if (has_text) CallThiscall(ctx, destroy_return, wide_string_destroy, Local(ctx, kText));
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
uint32_t InputObject(GuestContext* ctx) { return Read32(Read32(ctx->esi + 44) + 88); }
}  // namespace
}  // namespace guest

// this-call (view frame), ret 4: the elapsed-time event, the frame kept whole, then shrunk
// by the border that +1824 and +1840 decide.
GUEST_FUNCTION(0x8d7b0, object2068_prepare_view_frame) {
    GuardFrameEnter(ctx, 0x19f590, 0xC + 4);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    const uint32_t owner = Read32(ctx->esi + 44);
    const uint32_t block = ctx->ebp - 0x1C;
    WriteF32(block, static_cast<float>(ReadF64(owner + 200) - ReadF64(owner + 104)));
    CallThiscall(ctx, 0x8d7f5, object_find_function_checked, ctx->esi, Read32(kElapsedEventName), 0u);
    CallThiscall(ctx, 0x8d807, VirtualTarget(ctx->esi, 16 / 4), ctx->esi, ctx->eax, block, 0u);
    CopyFrame(kSavedFrame, ctx->edi);
    Write32(ctx->esi + 1832, 0);
    Write32(ctx->esi + 1836, 0);
    Write32(ctx->esi + 1828, 0);
    const uint32_t frame = ctx->edi;
    if (ReadF32(ctx->esi + 1840) > ReadF32(kThreshold)) {
        const double h = S32(Read32(frame + 172));
        Write32(ctx->esi + 1828, SmallerToInt(ctx, double(ReadF32(ctx->esi + 1840)) * h, h));
    }
    const int32_t count = S32(Read32(ctx->esi + 1824));
    if (count > 1) {
        // tree-check signed-arithmetic-overflow: count is above 1 here
        // tree-check f32-rounding-unstored: f = (f32)((count - 1) x the factor)
        const float f = static_cast<float>(double(count - 1) * ReadF32(kCountFactor));
        const double h = S32(Read32(frame + 172));
        const int32_t vertical = SmallerToInt(ctx, double(f) * h * ReadF32(kBorderFactor), h);
        Write32(ctx->esi + 1832, vertical > 0 ? vertical : 0);
        Write32(frame + 172, Read32(frame + 172) - 2 * Read32(ctx->esi + 1832));
        const double w = S32(Read32(frame + 168));
        const int32_t horizontal = SmallerToInt(ctx, double(f) * w * ReadF32(kBorderFactor), w);
        Write32(ctx->esi + 1836, static_cast<uint32_t>(horizontal) & ~3u);
        Write32(frame + 168, Read32(frame + 168) - 2 * Read32(ctx->esi + 1836));
    }
    Write32(frame + 176, Read32(frame + 176) + Read32(ctx->esi + 1836));
    Write32(frame + 180, Read32(frame + 180) + Read32(ctx->esi + 1832));
    CallThiscall(ctx, 0x8d98c, scene_frame_compute_projection, frame);
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_RETHROW_FUNCLET(0x8d9b2, object2068_prepare_view_frame_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x8d9c6, object2068_prepare_view_frame_unwind_funclet, 0x24751c);

// this-call (view frame), ret 4: the kept frame given back; its size kept as floats.
GUEST_FUNCTION(0x8d660, object2068_restore_view_frame) {
    const uint32_t frame = Arg(ctx, 0);
    CopyFrame(frame, kSavedFrame);
    WriteF32(ctx->ecx + 1848, static_cast<float>(S32(Read32(frame + 168))));
    WriteF32(ctx->ecx + 1852, static_cast<float>(S32(Read32(frame + 172))));
    return Ret(ctx, 4);
}

// native (key) -> 1 while the key is down; keys above 253 read key 254.
GUEST_FUNCTION(0x8d9f0, object2068_native_key_down) {
    NativeEnter(ctx, 0x19f5a0);
    Write32(Local(ctx, kWord), 0);
    Step(ctx, kWord, 0x8da2a);
    EndOfParameters(ctx);
    uint32_t key = Read8(Local(ctx, kWord));
    if (key > 253) key = kLastKey;
    Write32(NativeResult(ctx), Read8(InputObject(ctx) + kKeyStates + key) != 0 ? 1 : 0);
    // tree-check return-address: the key native holds no text, so its leave destroys no string
    // and the zero stands for a call it never makes
    NativeLeave(ctx, 0, false);
}
GUEST_RETHROW_FUNCLET(0x8da85, object2068_native_key_down_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x8da99, object2068_native_key_down_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x24754c, {0x8daa8, 0x8dabb, 0x8dac9, 0x8dadc, 0x8dae7}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// native (text) -> the owner's command interface's answer, this object as the output.
GUEST_FUNCTION(0x8dd30, object2068_native_submit_text) {
    NativeEnter(ctx, 0x19f710);
    Step(ctx, kText, 0x8dd6a);
    EndOfParameters(ctx);
    const uint32_t output = ctx->esi != 0 ? ctx->esi + kDevice : 0;
    const uint32_t commands = Read32(ctx->esi + 44) + 44;
    CallThiscall(ctx, 0x8ddb0, VirtualTarget(commands, 0), commands, TextOf(ctx), output);
    Write32(NativeResult(ctx), ctx->eax);
    NativeLeave(ctx, 0x8ddd0, true);
}

// native (text): the text saved to the fixed file.
GUEST_FUNCTION(0x8de00, object2068_native_save_text) {
    NativeEnter(ctx, 0x19f730);
    Step(ctx, kText, 0x8de3a);
    EndOfParameters(ctx);
    CallCdecl(ctx, 0x8de60, file_save_wide_string, Local(ctx, kText), 0x247628u, Read32(0x2961a4), 0u);
    NativeLeave(ctx, 0x8de80, true);
}
GUEST_RETHROW_FUNCLET(0x8de9d, object2068_native_save_text_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x8deb1, object2068_native_save_text_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x2475f0, {0x8dec0, 0x8ded3, 0x8dee1, 0x8def4, 0x8deff}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}

// native (text, out name) -> 1 while the named key is down; nothing written for a text
// that names no key.
GUEST_FUNCTION(0x8df00, object2068_native_key_by_name) {
    NativeEnter(ctx, 0x19f750);
    Step(ctx, kText, 0x8df3a);
    Write32(Local(ctx, kWord), 0);
    Write32(kScriptVariableAddress, 0);
    Step(ctx, kWord, 0x8df6a);
    const uint32_t variable = Read32(kScriptVariableAddress);
    const uint32_t out_name = variable != 0 ? variable : Local(ctx, kWord);
    EndOfParameters(ctx);
    const uint32_t input = InputObject(ctx);
    CallThiscall(ctx, 0x8df9c, VirtualTarget(input, 120 / 4), input, TextOf(ctx), Local(ctx, kKey));
    if (ctx->eax != 0) {
        const int32_t k = S32(Read32(Local(ctx, kKey)));
        const uint32_t name = input + kKeyNames + 12 * static_cast<uint32_t>(k);
        const uint32_t text = Read32(name + 4) != 0 ? Read32(name) : kEmptyText;
        CallThiscall(ctx, 0x8dfd8, name_find_or_add, Local(ctx, kNameHolder), text, 0u);
        Write32(out_name, Read32(ctx->eax));
        const uint32_t key = k < 0 ? 0 : (k > 253 ? kLastKey : static_cast<uint32_t>(k));
        Write32(NativeResult(ctx), Read8(input + kKeyStates + key) != 0 ? 1 : 0);
    }
    NativeLeave(ctx, 0x8e024, true);
}
GUEST_RETHROW_FUNCLET(0x8e048, object2068_native_key_by_name_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_FUNCTION(0x8e05c, object2068_native_key_by_name_unwind_funclet) {
    ScriptLocationUnwindFunclet(ctx, 0x247638, {0x8e06b, 0x8e07e, 0x8e08c, 0x8e09f, 0x8e0aa}, object_full_name,
                                error_history_append_unwind, guest_cxx_throw);
}
// Inside the name piece: its description says it repeats the piece's rest, not what the bytes
// from there are (the piece's own return addresses are chosen here, so they do not place it).
GUEST_UNTRANSLATED_ENTRY(0x8e087, object2068_native_key_by_name_unwind_funclet_8e087);
