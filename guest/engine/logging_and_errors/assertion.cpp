// The report of a failed assertion on the error device.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x31660, ansi_to_wide_temp);
GUEST_EXTERN(0x2f910, output_device_logf);

namespace guest {
namespace {
constexpr uint32_t kErrorDevice = 0x296194;
constexpr uint32_t kAssertFormat = 0x2315b0;  // (expression, file, line)
}  // namespace
}  // namespace guest

// cdecl (expression, file, line): both 8-bit texts are widened into the scratch ring, the
// file first, and the report goes to the error device, whose fatal-error routine decides
// what follows; when it returns, so does this.
GUEST_FUNCTION(0x31720, guest_assert_fail) {
    ctx->eax = Arg(ctx, 1);
    Push(ctx, ctx->esi);
    CallCdecl(ctx, 0x3172b, ansi_to_wide_temp, ctx->eax);
    ctx->ecx = Stack(ctx, 8);  // the expression, past the saved esi
    ctx->esi = ctx->eax;
    CallCdecl(ctx, 0x31737, ansi_to_wide_temp, ctx->ecx);
    ctx->edx = Stack(ctx, 0x10);  // the line
    ctx->ecx = Read32(kErrorDevice);
    CallCdecl(ctx, 0x31751, output_device_logf, ctx->ecx, kAssertFormat, ctx->eax, ctx->esi, ctx->edx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
