// A body run inside an interrupt-level scope whose 8-byte record lies in the caller's
// frame: the processor and codec routines that must not interleave with their interrupt
// and deferred routines wrap their work in it.
#pragma once
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e6662, dsound_raise_irql_scoped);
GUEST_EXTERN(0x1e6694, dsound_restore_irql);

namespace guest {

// Runs `body` between the raise and the restore of a scope record pushed for it.
template <class Body>
inline void InIrqlScope(GuestContext* ctx, uint32_t raise_ret, uint32_t restore_ret, Body body) {
    ctx->esp -= 8;
    const uint32_t scope = ctx->esp;
    CallThiscall(ctx, raise_ret, dsound_raise_irql_scoped, scope);
    body();
    CallThiscall(ctx, restore_ret, dsound_restore_irql, scope);
    ctx->esp += 8;
}

}  // namespace guest
