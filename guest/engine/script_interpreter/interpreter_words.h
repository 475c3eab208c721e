// Words the interpreter's handlers read over and over: the text of a name, the text of a
// counted wide string, a temporary string's release, and operands at a frame's code pointer.
#pragma once
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x11e90, dyn_array_destroy_elem2);

namespace guest {

constexpr uint32_t kGuestNameTable = 0x381030;   // data of the name entries (pointers)
constexpr uint32_t kEmptyWideText = 0x2298a8;

// The wide text of name `index` (+12 of its entry).
inline uint32_t NameText(uint32_t index) { return Read32(Read32(kGuestNameTable) + 4 * index) + 12; }

// The text of a counted wide string: its data, or the empty text when its count is 0.
inline uint32_t CountedText(uint32_t string) { return Read32(string + 4) != 0 ? Read32(string) : kEmptyWideText; }

// A temporary string destroyed in place: count and capacity 0, storage released, then the
// 2-byte array destructor.
inline void DestroyTemporary(GuestContext* ctx, uint32_t string, uint32_t realloc_return, uint32_t destroy_return) {
    Write32(string + 4, 0);
    Write32(string + 8, 0);
    CallThiscall(ctx, realloc_return, dyn_array_realloc, string, 2);
    ctx->ecx = string;
    Call(ctx, destroy_return, dyn_array_destroy_elem2);
}

// Operands at the frame's code pointer (+12); the pointer moves past them.
inline uint32_t TakeCodeU16(uint32_t frame) {
    const uint32_t code = Read32(frame + 12);
    Write32(frame + 12, code + 2);
    return Read16(code);
}
inline uint32_t TakeCodeU32(uint32_t frame) {
    const uint32_t code = Read32(frame + 12);
    Write32(frame + 12, code + 4);
    return Read32(code);
}

}  // namespace guest
