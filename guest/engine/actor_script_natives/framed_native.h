// The frame of a script native that runs under the engine's guard with a frame handler of
// its own: the frame-pointer guard frame with [ebp-0x10] the saved esp, the caught text at
// [ebp-0x18] and the text thrown again at [ebp-0x14] (the catch funclets' slots, chosen
// above the native's locals), the native's locals below them, the script frame at
// [ebp+8] and the result address at [ebp+12]. Also the natives' text parameters: counted
// wide strings in their locals, handed on as their text (the empty text when empty) and
// released by shrinking them to nothing and destroying them.
#pragma once
#include "guest/engine/actor_script_natives/script_native_frame.h"

namespace guest {
// Declared with their addresses by every unit that includes this.
void dyn_array_realloc(GuestContext* ctx);
void dyn_array_destroy_elem2(GuestContext* ctx);
void object_full_name(GuestContext* ctx);
void error_history_append_unwind(GuestContext* ctx);
void guest_cxx_throw(GuestContext* ctx);

namespace framed_native {
constexpr uint32_t kGuardSlots = 12;  // the saved esp, the throw slot and the catch slot
constexpr int32_t kFrameArgument = 8;  // the script frame, where the name funclet finds it
constexpr uint32_t kEmptyText = 0x2298a8;
}  // namespace framed_native

// Entry 0 builds the whole frame; an entry after the prologue's read of fs:[0] (eax = the
// old head, ebp set) only links it and reserves the locals.
inline RecordNative FramedNativeEnter(GuestContext* ctx, uint32_t entry, uint32_t handler, uint32_t bytes,
                                      bool after_head_read = false) {
    const uint32_t object = ctx->ecx;
    if (after_head_read)
        GuardFrameLink(ctx, framed_native::kGuardSlots + bytes);
    else
        GuardFrameEnter(ctx, handler, framed_native::kGuardSlots + bytes);
    SetTryState(ctx, 0);
    return RecordNative{entry,       object, Read32(ctx->ebp + 8), Read32(ctx->ebp + 12),
                        ctx->ebp - 0xC - framed_native::kGuardSlots - bytes, bytes, NativeGuard::kNone};
}
inline void FramedNativeLeave(GuestContext* ctx) {
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
// The catch-all of such a native in the script form: its name, then its script position
// from the frame argument.
template <uint32_t Entry, uint32_t NameText>
[[noreturn]] void FramedNativeScriptFunclet(GuestContext* ctx) {
    GuardUnwindScriptFunclet<Entry, NameText, framed_native::kFrameArgument>(
        ctx, object_full_name, error_history_append_unwind, guest_cxx_throw);
}

// A counted wide string's text, the empty text when it holds none.
inline uint32_t StringText(uint32_t string) {
    return Read32(string + 4) != 0 ? Read32(string) : framed_native::kEmptyText;
}
// A text parameter: its local starts empty, then its step.
inline void NativeTextParam(GuestContext* ctx, const RecordNative& n, uint32_t local, uint32_t call) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(local + i, 0);
    ScriptNativeParameter(ctx, n.frame, local, n.At(call));
}
// A local string released: count and max 0, the storage reallocated to nothing, then the
// destructor (calls `call` and `call` + 1).
inline void ReleaseText(GuestContext* ctx, const RecordNative& n, uint32_t string, uint32_t call) {
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, n.At(call), dyn_array_realloc, string, 2u);
    CallThiscall(ctx, n.At(call + 1), dyn_array_destroy_elem2, string);
}
}  // namespace guest
