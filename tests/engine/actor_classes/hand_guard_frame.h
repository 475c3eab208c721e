// A guard frame laid out by hand, for entering a routine at an inner entry: after
// PrepareCall, the saved ebp, the registration {old head, handler, state} at [ebp-0xc]
// made the chain head, and esp at the saved edi, esi and ebx under `locals` bytes.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"

struct HandGuardFrame {
    uint32_t ebp, head;
};

inline HandGuardFrame OpenGuardFrameByHand(GuestContext& ctx, uint32_t kpcr, uint32_t handler, uint32_t state,
                                           uint32_t locals, uint32_t ebx, uint32_t esi, uint32_t edi) {
    const uint32_t head = ReadGuestU32(kpcr);
    ctx.esp -= 4;
    WriteGuestU32(ctx.esp, ctx.ebp);
    ctx.ebp = ctx.esp;
    WriteGuestU32(ctx.ebp - 0xc, head);
    WriteGuestU32(ctx.ebp - 0x8, handler);
    WriteGuestU32(ctx.ebp - 0x4, state);
    WriteGuestU32(kpcr, ctx.ebp - 0xc);
    ctx.esp = ctx.ebp - 0xc - locals - 12;
    WriteGuestU32(ctx.esp, edi);
    WriteGuestU32(ctx.esp + 4, esi);
    WriteGuestU32(ctx.esp + 8, ebx);
    return {ctx.ebp, head};
}
