// Appending zero-filled elements to a growable array, the call of the script event named
// by name index 317 on an object, and the step of a script frame through the native table.
#include "guest/engine/containers/common_sequences.h"

GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x37290, object_find_function_checked);

namespace guest {
namespace {
constexpr uint32_t kEvent317Name = 317;
constexpr uint32_t kEventCallSlot = 4;
}  // namespace
}  // namespace guest

// this-call (element size, n, exact), ret 12: appends n elements, clears them and returns
// the count before the append. Frame after the prologue: [esp] edi, esi, ebp, ebx, the
// two locals (this at +0x10), return, then the arguments from +0x1c.
namespace guest {
static void dyn_array_add_zeroed_body(GuestContext* ctx) {
    ctx->esp -= 8;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->ebp);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    SetStack(ctx, 0x10, ctx->ecx);
    ctx->esi = ctx->ecx;
    ctx->ebp = Read32(ctx->esi + 4);
    ctx->ebx = Stack(ctx, 0x20);                        // n
    ctx->eax = ctx->ebp + ctx->ebx;
    Write32(ctx->esi + 4, ctx->eax);
    if (S32(ctx->eax) > S32(Read32(ctx->esi + 8))) {     // signed, as the guest compares
        Write32(ctx->esi + 8, Stack(ctx, 0x24) != 0 ? ctx->eax : DynArrayGrownMax(ctx->eax));
        Push(ctx, Stack(ctx, 0x1c));                     // element size
        ctx->ecx = ctx->esi;
        Call(ctx, 0x1bcae, dyn_array_realloc);
    }
    ctx->edx = Stack(ctx, 0x1c);
    ctx->edi = Read32(ctx->esi) + ctx->ebp * ctx->edx;   // data read after the reallocation
    ctx->ecx = ctx->ebx * ctx->edx;
    ctx->ebx = ctx->ecx & 3;
    ctx->ecx >>= 2;
    ctx->eax = 0;
    GuestRepStos(ctx, 4);
    ctx->ecx = ctx->ebx;
    GuestRepStos(ctx, 1);
    ctx->eax = ctx->ebp;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebp = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp += 8;
    return Ret(ctx, 12);
}
}  // namespace guest
GUEST_FUNCTION(0x1bc60, dyn_array_add_zeroed) { dyn_array_add_zeroed_body(ctx); }
// The fill bytes before the routine have no effect and run into it.
GUEST_ENTRY(0x1bc5d, dyn_array_add_zeroed_1bc5d) { dyn_array_add_zeroed_body(ctx); }

// this-call, no arguments: looks up the function named 317 on the object and runs it
// through the object's event call (slot 4) with (function, 0, 0).
GUEST_FUNCTION(0x1bcf0, object_event_name317_call) {
    Push(ctx, ctx->esi);
    Push(ctx, 0);
    Push(ctx, 0);
    Push(ctx, 0);
    Push(ctx, ctx->eax);
    SetStack(ctx, 0, kEvent317Name);
    ctx->esi = ctx->ecx;
    Call(ctx, 0x1bd07, object_find_function_checked);  // takes (317, 0)
    Push(ctx, ctx->eax);
    ctx->ecx = ctx->esi;
    ctx->edx = Read32(ctx->esi);
    Call(ctx, 0x1bd0f, Read32(ctx->edx + 4 * kEventCallSlot));  // takes (function, 0, 0)
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call on a frame (context object, result), ret 8: runs the handler that the next
// bytecode byte selects. Entry 1 (0x1bd34) is the indirect call with edx = the byte.
namespace guest {
static void script_frame_step_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto call_handler;
    ctx->eax = ctx->ecx;
    ctx->ecx = Read32(ctx->eax + 12);
    ctx->edx = Read8(ctx->ecx);
    Write32(ctx->eax + 12, ctx->ecx + 1);
    Push(ctx, Arg(ctx, 1));           // result
    Push(ctx, ctx->eax);              // frame
    ctx->ecx = Stack(ctx, 0xC);       // context object
call_handler:
    Call(ctx, 0x1bd3b, Read32(kScriptNativeTable + 4 * ctx->edx));
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x1bd20, script_frame_step) { script_frame_step_body(ctx, 0); }
GUEST_ENTRY(0x1bd34, script_frame_step_1bd34) { script_frame_step_body(ctx, 1); }
