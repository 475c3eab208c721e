// Engine objects: the key of an object's data in the engine's memory cache.
#include "runtime/kit/kit.h"

// cdecl (sub-index, object) -> edx:eax = the object's table index (+4, 0 for no object)
// times 256, plus the sub-index sign-extended: one key per object for sub-indices 0..255.
GUEST_FUNCTION(0x9f6f0, object_cache_key) {
    uint32_t object = Arg(ctx, 1);
    uint64_t n = object != 0 ? Read32(object + 4) : 0;
    uint64_t key = n * 256 + static_cast<uint64_t>(static_cast<int64_t>(S32(Arg(ctx, 0))));
    ctx->eax = static_cast<uint32_t>(key);
    ctx->edx = static_cast<uint32_t>(key >> 32);
    return Ret(ctx);
}
