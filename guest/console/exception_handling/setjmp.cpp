// setjmp and longjmp. A long jump is a catch continuation: longjmp unwinds the
// registration chain to the head that setjmp saw, restores the registers and throws
// GuestResume at setjmp's return address, which the caller's try wrapper claims (the
// saved esp lies inside the caller's frame) and runs through its post-setjmp entry.
//
// Buffer (64 bytes): +0 ebp, +4 ebx, +8 edi, +12 esi, +16 esp after setjmp's return,
// +20 return address, +24 registration chain head; the rest is not used.
#include "guest/console/exception_handling/eh_glue.h"

namespace guest {
namespace {
// Where the unwind returns inside longjmp, its target too.
constexpr uint32_t kUnwindReturn = 0x190a54;
}  // namespace
}  // namespace guest

// cdecl (buffer, 0) -> 0.
GUEST_FUNCTION(0x190ab8, crt_setjmp) {
    const uint32_t buffer = Arg(ctx, 0);
    Write32(buffer, ctx->ebp);
    Write32(buffer + 4, ctx->ebx);
    Write32(buffer + 8, ctx->edi);
    Write32(buffer + 12, ctx->esi);
    Write32(buffer + 16, ctx->esp + 4);
    Write32(buffer + 20, Read32(ctx->esp));
    Write32(buffer + 24, Read32(Fs(ctx, 0)));
    ctx->eax = 0;
    return Ret(ctx);
}

// cdecl (buffer, value): never returns; setjmp returns again with value (1 for 0).
GUEST_FUNCTION(0x190a3c, crt_longjmp) {
    const uint32_t buffer = Arg(ctx, 0);
    uint32_t value = Arg(ctx, 1);
    if (value == 0) value = 1;
    const uint32_t head = Read32(buffer + 24);
    if (Read32(Fs(ctx, 0)) != head) {
        // RtlUnwind(head, the label after the call, no record, 0): the frames above the
        // head unwind; a stack dump during it shows longjmp as their caller.
        PushArgs(ctx, head, kUnwindReturn, 0u, 0u);
        Call(ctx, kUnwindReturn, kRtlUnwindSlot);
    }
    ctx->ebp = Read32(buffer);
    ctx->ebx = Read32(buffer + 4);
    ctx->edi = Read32(buffer + 8);
    ctx->esi = Read32(buffer + 12);
    ctx->esp = Read32(buffer + 16);
    ctx->eax = value;
    throw GuestResume{Read32(buffer + 20)};
}
