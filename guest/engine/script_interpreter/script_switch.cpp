// The switch opcode: evaluates the switch value once, then walks the chain of case
// records behind it, evaluating each case value into one buffer, until a value equals the
// switch value (bytewise over the value size, or as texts without regard to case when the
// size is 0) or the default record (next offset 0xFFFF) is reached. The code pointer is
// left on the chosen body.
#include "guest/engine/script_interpreter/interpreter_words.h"

GUEST_EXTERN(0x13560, mem_compare);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x12000, wide_string_destroy);

namespace guest {
namespace {
constexpr uint32_t kFrameNode = 4, kFrameObject = 8, kFrameCode = 12, kNodeCode = 72;
constexpr uint32_t kBufferSize = 0x400;   // each of the two value buffers
constexpr uint32_t kLastCase = 0xFFFF;

// Skips the case token and reads the next-case offset.
uint32_t NextCaseOffset(uint32_t frame) {
    const uint32_t code = Read32(frame + kFrameCode);
    Write32(frame + kFrameCode, code + 3);
    return Read16(code + 1);
}
}  // namespace
}  // namespace guest

// (frame, result). The switch value's buffer at [esp], the case buffer at [esp+0x400];
// ebx = value size, esi = frame, edi = next-case offset. Entry 1 (0x26a04) is the case
// loop's head, with those registers and the two buffers as here.
namespace guest {
static void script_op_switch_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto case_loop;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 2 * kBufferSize;
    ctx->esi = Stack(ctx, 2 * kBufferSize + 0x10);
    ctx->eax = Read32(ctx->esi + kFrameCode);
    ctx->ebx = Read8(ctx->eax);
    Write32(ctx->esi + kFrameCode, ctx->eax + 1);
    for (uint32_t i = 0; i < 12; i += 4) {
        SetStack(ctx, i, 0);
        SetStack(ctx, kBufferSize + i, 0);
    }
    ScriptFrameStep(ctx, ctx->esi, ctx->esp, Read32(ctx->esi + kFrameObject), 0x26954);
    ctx->edi = NextCaseOffset(ctx->esi);
case_loop:
    while (ctx->edi != kLastCase) {
        ScriptFrameStep(ctx, ctx->esi, ctx->esp + kBufferSize, Read32(ctx->esi + kFrameObject), 0x26a1a);
        if (ctx->ebx != 0) {
            CallCdecl(ctx, 0x26a2c, mem_compare, ctx->esp, ctx->esp + kBufferSize, ctx->ebx);
        } else {
            CallCdecl(ctx, 0x26a4b, wcs_compare_nocase, CountedText(ctx->esp), CountedText(ctx->esp + kBufferSize));
        }
        if (ctx->eax == 0) break;
        Write32(ctx->esi + kFrameCode, Read32(Read32(ctx->esi + kFrameNode) + kNodeCode) + ctx->edi);
        ctx->edi = NextCaseOffset(ctx->esi);
        YieldCheck(ctx);
    }
    // The releases return where the handler's closing (add esp, three pops, ret 8: 12 bytes)
    // ends at the alignment bytes at 0x26a95, the second after its 7-byte lea of C.
    if (ctx->ebx == 0) {
        CallThiscall(ctx, 0x26a7d, wide_string_destroy, ctx->esp);
        CallThiscall(ctx, 0x26a89, wide_string_destroy, ctx->esp + kBufferSize);
    }
    ctx->esp += 2 * kBufferSize;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0x268f0, script_op_switch) { script_op_switch_body(ctx, 0); }
GUEST_ENTRY(0x26a04, script_op_switch_26a04) { script_op_switch_body(ctx, 1); }
