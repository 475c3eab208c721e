// What the configuration cache's routines share: the lookup of a section of a cached file
// by its text, through a key string built on the caller's frame.
#pragma once
#include "runtime/kit/kit.h"

// A unit that includes this names these with GUEST_EXTERN or defines them itself too, so
// that the dispatch build sees its calls.
GUEST_EXTERN(0x114a0, wide_string_construct_text);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0xc74b0, config_section_map_find);

namespace guest {
// eax = the string map of the section in the entry's sections, or 0. The key string is
// built at `key` (12 bytes), looked up and destroyed again; the calls return to
// first_return, first_return + 0xe and first_return + 0x1c.
inline uint32_t FindSection(GuestContext* ctx, uint32_t entry, uint32_t section_text, uint32_t key,
                            uint32_t first_return) {
    CallThiscall(ctx, first_return, wide_string_construct_text, key, section_text);
    CallThiscall(ctx, first_return + 0xe, config_section_map_find, entry, key);
    Push(ctx, ctx->eax);
    CallThiscall(ctx, first_return + 0x1c, wide_string_destroy, key);
    return ctx->eax = Pop(ctx);
}
}  // namespace guest
