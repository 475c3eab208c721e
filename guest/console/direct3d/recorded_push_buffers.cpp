// Graphics library: running a recorded push buffer. Its words are copied into the stream,
// or the GPU is sent into it with a jump or a call and brought back by a jump written into
// its last word: by the CPU at once when the GPU has passed the previous run, otherwise
// by the interrupt service at a software method in the stream.
#include "guest/console/direct3d/state_writer.h"

GUEST_EXTERN(0x1b5230, d3d_push_buffer_make_space);
GUEST_EXTERN(0x1b5240, d3d_push_buffer_reserve);
GUEST_EXTERN(0x1b2340, d3d_copy_dwords_aligned);
GUEST_EXTERN(0x1b4ed0, d3d_fence_insert);
GUEST_EXTERN(0x1b7c50, d3d_apply_push_buffer_fixups);
GUEST_EXTERN(0x1ba250, d3d_flush_vertex_arrays);

namespace guest {
namespace {
constexpr uint32_t kDevReportedReference = 0x34;  // address of the GPU's reported reference
constexpr uint32_t kDevRecordedBytes = 0x3C, kDevLastRecordedRun = 0x44;
constexpr uint32_t kDevSoftwareMethodContext = 0x23E8;
constexpr uint32_t kJumpForm = 0x4;  // device flag: jump with parameter 4, no bookkeeping
constexpr uint32_t kCopyForm = 0x80000000;
constexpr uint32_t kPushBufferSizeField = 0xC, kFixupFirstEntry = 0xC;
}  // namespace
}  // namespace guest

// (push buffer, fixup or 0), ret 8.
GUEST_FUNCTION(0x1b4a90, d3d_run_push_buffer) {
    const uint32_t pb = Arg(ctx, 0), fixup = Arg(ctx, 1);
    ctx->ecx = D3dDevicePointer();
    Push(ctx, 0);
    Call(ctx, 0x1b4aa9, d3d_flush_vertex_arrays);
    const uint32_t data = Read32(pb + kResData);
    const uint32_t w = Read32(pb + kPushBufferSizeField) - 4;  // the last word takes the jump back
    if ((ResCommon(pb) & kCopyForm) != 0) {
        const uint32_t n = w >> 2;
        CallStdcall(ctx, 0x1b4ac6, d3d_push_buffer_reserve, D3dDevicePointer(), n);
        const uint32_t p = ctx->eax;
        CallStdcall(ctx, 0x1b4ad3, d3d_copy_dwords_aligned, p, data, n);
        Write32(D3dDevicePointer() + kDevWritePointer, p + 4 * n);
        return Ret(ctx, 8);
    }
    uint32_t device = D3dDevicePointer();
    const uint32_t counter = Read32(device + kDevReferenceCounter);
    Write32(pb + kResFence, counter);
    uint32_t list = 0;
    if (fixup != 0) {
        Write32(fixup + kResFence, counter);
        list = Read32(fixup + kResData) + Read32(fixup + kFixupFirstEntry);
    }
    const bool bookkeeping = (Read32(device + kDevFlags) & kJumpForm) == 0;
    uint32_t parameter = 4, control = (data & 0x0FFFFFFF) + 1;
    bool patched = false;
    if (bookkeeping) {
        parameter = 3;
        const uint32_t reported = Read32(Read32(device + kDevReportedReference));
        if (counter - Read32(device + kDevLastRecordedRun) >= counter - reported) {
            // The GPU has passed the previous run: patch now and jump.
            const uint32_t p = D3dSetterWritePointer(ctx, 0x1b4b3a);
            Write32(p, control);
            const uint32_t saved_esp = ctx->esp;
            ctx->esp -= 16;
            const uint32_t block = ctx->esp;
            Write32(block, list);
            Write32(block + 4, data);
            Write32(block + 8, w);
            Write32(block + 12, p + 4);
            ctx->ecx = D3dDevicePointer() + kDevSoftwareMethodContext;
            CallStdcall(ctx, 0x1b4b6d, d3d_apply_push_buffer_fixups, block, 3u);
            ctx->esp = saved_esp;
            Write32(D3dDevicePointer() + kDevWritePointer, p + 4);
            patched = true;
        } else {
            control = (data & 0x0FFFFFFF) + 2;  // call: the interrupt service patches first
        }
    }
    if (!patched) {
        const uint32_t p = D3dSetterWritePointer(ctx, 0x1b4b95);
        Write32(p, 0x00041D8C);
        Write32(p + 4, p + 20);  // the parameter block below
        Write32(p + 8, 0x00040100);
        Write32(p + 12, parameter);
        Write32(p + 16, control);
        Write32(p + 20, list);
        Write32(p + 24, data);
        Write32(p + 28, w);
        Write32(p + 32, p + 36);
        Write32(D3dDevicePointer() + kDevWritePointer, p + 36);
    }
    if (bookkeeping) {
        device = D3dDevicePointer();
        Write32(device + kDevRecordedBytes, Read32(device + kDevRecordedBytes) + w);
        Write32(device + kDevLastRecordedRun, Read32(device + kDevReferenceCounter));
        if (w > 8192) CallStdcall(ctx, 0x1b4bef, d3d_fence_insert, 0u);
    }
    return Ret(ctx, 8);
}
