// Result-code texts: a known result code as its message text, any other as its number,
// formatted into a caller's narrow or wide buffer and cut to fit.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x19079a, crt_snprintf);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x17cf67, sys_multibyte_to_wide);
GUEST_EXTERN(0x1c1e8a, gfx_get_error_string);

namespace guest {
namespace {

struct CodeText {
    uint32_t code, text;
};
// The routine's comparison chain: code -> address of its message text.
constexpr CodeText kTexts[] = {
    {0x00000000, 0x1daf3c}, {0x80004001, 0x1db10c}, {0x80004005, 0x1db118}, {0x8007000E, 0x1db120},
    {0x8876017C, 0x1db130}, {0x88760818, 0x1db148}, {0x88760819, 0x1db164}, {0x8876081A, 0x1db188},
    {0x8876081B, 0x1db0e8}, {0x8876081C, 0x1db00c}, {0x8876081D, 0x1db028}, {0x8876081E, 0x1db044},
    {0x8876081F, 0x1db064}, {0x88760821, 0x1db084}, {0x88760822, 0x1db0a4}, {0x88760826, 0x1db0c4},
    {0x88760827, 0x1daff0}, {0x88760866, 0x1daf64}, {0x88760867, 0x1daf74}, {0x88760868, 0x1daf84},
    {0x88760869, 0x1daf98}, {0x8876086A, 0x1dafb0}, {0x8876086B, 0x1dafc4}, {0x8876086C, 0x1dafdc},
    {0x88760B54, 0x1daf44}, {0x88760B55, 0x1daec0}, {0x88760B56, 0x1daed4}, {0x88760B57, 0x1daeec},
    {0x88760B58, 0x1daf0c}, {0x88760B59, 0x1daf28},
};
constexpr uint32_t kKnownFormat = 0x1daebc, kUnknownFormat = 0x1daea0;

}  // namespace
}  // namespace guest

// stdcall (code, narrow buffer, length in bytes), ret 12: eax = 0.
GUEST_FUNCTION(0x1c1e8a, gfx_get_error_string) {
    const uint32_t code = Arg(ctx, 0), buffer = Arg(ctx, 1), length = Arg(ctx, 2);
    if (buffer != 0 && length != 0) {
        const CodeText* known = nullptr;
        for (const CodeText& t : kTexts)
            if (t.code == code) known = &t;
        if (known != nullptr)
            CallCdecl(ctx, 0x1c2095, crt_snprintf, buffer, length, kKnownFormat, known->text);
        else
            CallCdecl(ctx, 0x1c20a9, crt_snprintf, buffer, length, kUnknownFormat, code);
        if (S32(ctx->eax) < 0) Write8(buffer + length - 1, 0);  // it did not fit
    }
    ctx->eax = 0;
    return Ret(ctx, 12);
}

// stdcall (code, wide buffer, length in characters), ret 12: the narrow text formatted in
// scratch on the guest stack, then widened into the buffer. eax = 0.
GUEST_FUNCTION(0x1c20c8, gfx_get_error_string_wide) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    const uint32_t code = Read32(ctx->ebp + 8), buffer = Read32(ctx->ebp + 12), length = Read32(ctx->ebp + 16);
    ctx->eax = 0;
    if (buffer != 0 && length != 0) {
        ctx->eax = (length + 3) & ~3u;
        Call(ctx, 0x1c20e6, crt_chkstk);
        const uint32_t scratch = ctx->esp;
        CallStdcall(ctx, 0x1c20f2, gfx_get_error_string, code, scratch, length);
        if (S32(ctx->eax) >= 0) {
            uint32_t n = 0;
            while (Read8(scratch + n) != 0) ++n;
            CallStdcall(ctx, 0x1c2111, sys_multibyte_to_wide, 0u, 0u, scratch, n, buffer, length);
            ctx->eax = 0;
        }
    }
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 12);
}
