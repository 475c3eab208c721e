// Whole-file reading for the loaders that take a file name: the file is read into one
// block of the guest runtime's heap, and closed again before the load returns.
#include "guest/console/image_decoders/loader_frame.h"

GUEST_EXTERN(0x17d005, sys_wide_to_multibyte);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dfdc, sys_get_file_size);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x18fffc, crt_free);

namespace guest {
namespace {

// GfxFileBuffer (8 bytes).
constexpr uint32_t kBufferData = 0, kBufferSize = 4;

constexpr uint32_t kNameBytes = 260;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kNoName = 0x80070057;
constexpr uint32_t kNameTooLong = 0x800700CE;  // the system's "file name too long", as an HRESULT
constexpr uint32_t kFailWithoutError = 0x80004005;

// The load's frame: [ebp-0x104] the narrow name, [ebp-0x108] the count read; esi = this,
// ebx = the name, edi = the handle.
constexpr uint32_t kLocalName = 0x104, kLocalCount = 0x108, kFrameBytes = 0x108;

void LoadBody(GuestContext* ctx, int entry) {
    if (entry == 0) {
        EnterLoaderFrame(ctx, kFrameBytes);
        ctx->esi = ctx->ecx;
        ctx->ebx = Read32(ctx->ebp + 8);
        if (ctx->ebx == 0) {
            ctx->eax = kNoName;
            goto leave;
        }
    }
    // 0x1c6a0c: the test of the wide-name flag.
    ctx->edi = kInvalidHandle;
    if (Read32(ctx->ebp + 12) != 0) {
        CallStdcall(ctx, 0x1c6a2d, sys_wide_to_multibyte, 0u, 0u, ctx->ebx, 0xFFFFFFFFu, ctx->ebp - kLocalName,
                    kNameBytes, 0u, 0u);
        // A name whose narrow form does not fit the buffer leaves none to open.
        if (ctx->eax == 0) {
            ctx->eax = kNameTooLong;
            goto leave;
        }
        ctx->ebx = ctx->ebp - kLocalName;
    }
    CallStdcall(ctx, 0x1c6a4b, sys_create_file, ctx->ebx, 0x80000000u, 1u, 0u, 3u, 0x08000000u, 0u);
    ctx->edi = ctx->eax;
    if (ctx->edi == kInvalidHandle) goto failed;
    CallStdcall(ctx, 0x1c6a5f, sys_get_file_size, ctx->edi, 0u);
    Write32(ctx->esi + kBufferSize, ctx->eax);
    if (ctx->eax == 0xFFFFFFFF) goto failed;
    CallCdecl(ctx, 0x1c6a6d, crt_malloc, ctx->eax);
    Write32(ctx->esi + kBufferData, ctx->eax);
    if (ctx->eax == 0) goto failed;
    CallStdcall(ctx, 0x1c6a8a, sys_read_file, ctx->edi, ctx->eax, Read32(ctx->esi + kBufferSize),
                ctx->ebp - kLocalCount, 0u);
    if (ctx->eax == 0) goto failed;
    CallStdcall(ctx, 0x1c6a93, kernel_bool_call, ctx->edi);
    ctx->eax = 0;
    goto leave;
failed:
    Call(ctx, 0x1c6aa0, last_error_get);
    ctx->ebx = ctx->eax;
    if (ctx->edi != kInvalidHandle) CallStdcall(ctx, 0x1c6aab, kernel_bool_call, ctx->edi);
    // A failure is never reported as success: where the last error is 0 (a failed malloc
    // leaves it as it was; a size whose low word is 0xFFFFFFFF sets it to 0) the guest would
    // return that 0 with no data read, so the load gives E_FAIL there (its loaders fail
    // with "invalid call" on data 0 either way).
    ctx->eax = ctx->ebx == 0 ? kFailWithoutError : S32(ctx->ebx) < 0 ? ctx->ebx : (ctx->ebx & 0xFFFF) | 0x80070000;
leave:
    return LeaveLoaderFrame(ctx, ctx->eax, 8);
}

}  // namespace
}  // namespace guest

// this-call, plain ret: no data, size 0; eax = this.
GUEST_FUNCTION(0x1c69df, gfx_file_buffer_init) {
    Write32(ctx->ecx + kBufferData, 0);
    Write32(ctx->ecx + kBufferSize, 0);
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}

// this-call (name, name is wide), ret 8: reads the named file whole; eax = 0, 0x80070057
// without a name, 0x800700CE for a wide name too long for the narrow buffer, else the
// system's last error as an HRESULT (E_FAIL when that is 0).
GUEST_FUNCTION(0x1c69e9, gfx_file_buffer_load) { LoadBody(ctx, 0); }
// At the test of the wide-name flag: the frame set up, esi = this, ebx = the name (not 0).
GUEST_ENTRY(0x1c6a0c, gfx_file_buffer_load_1c6a0c) { LoadBody(ctx, 1); }

// this-call, plain ret: frees the data when there is some; eax = 0.
GUEST_FUNCTION(0x1c6ac9, gfx_file_buffer_free) {
    if (Read32(ctx->ecx + kBufferData) != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        // The routine's own bytes end at the entry 0x1c6ace: the call returns inside them.
        CallCdecl(ctx, 0x1c6acd, crt_free, Read32(ctx->esi + kBufferData));
        Write32(ctx->esi + kBufferData, 0);
        Write32(ctx->esi + kBufferSize, 0);
        ctx->esi = Pop(ctx);
    }
    ctx->eax = 0;
    return Ret(ctx);
}
// An entry without callers that returns at once, removing 12 argument bytes.
GUEST_ENTRY(0x1c6ace, gfx_file_buffer_free_1c6ace) { return Ret(ctx, 12); }
