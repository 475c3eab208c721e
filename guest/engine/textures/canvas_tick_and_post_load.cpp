// The canvas texture's tick, post-load and size set-up: the local copy laid over the
// texels on every tick with the owner told, and rebuilt from the source texture by
// powers of two on every post-load.
// The three methods' frame handlers and catch slots are not known here: each runs under a
// host guard that appends its name text when an exception passes, and the funclet entries
// stay untranslated (nothing reaches them). Return addresses are chosen inside each routine.
#include "guest/engine/textures/canvas_fields.h"

GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x109ef0, float_object_update_172);  // the texture base's tick
GUEST_EXTERN(0x10afb0, object204_init_size);
GUEST_EXTERN(0x10bad0, object204_post_load);

namespace guest {
namespace {
using namespace canvas;
constexpr uint32_t kEventSlot = 4;
constexpr uint32_t kAllocator = 0x2961a0, kAllocateSlot = 0, kFreeSlot = 2;
constexpr uint32_t kCopyTag = 0x2295b8;
constexpr uint32_t kEventName = 0x4486d4;
constexpr uint32_t kSourceFile = 0x25278c, kTexelsExpression = 0x252780;
constexpr uint32_t kInitSizeName = 0x2526e8, kPostLoadName = 0x252718, kTickName = 0x252750;
}  // namespace
}  // namespace guest

// this-call (width, height), ret 8: the base class's size set-up, nothing more.
GUEST_FUNCTION(0xf6320, canvas_init_size) {
    using namespace guest;
    const uint32_t width = Arg(ctx, 0), height = Arg(ctx, 1), canvas = ctx->ecx;
    HostGuardEnter(ctx, kInitSizeName);
    CallThiscall(ctx, 0xf6349, object204_init_size, canvas, width, height);
    HostGuardLeave(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xf6368, canvas_init_size_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf637c, canvas_init_size_unwind_funclet);

// this-call, plain ret: the base class's post-load; with a source, the source locked and
// unlocked once, a new local copy of W x H bytes, the source's palette taken over when the
// source changed, and the copy filled from the source's level-0 texels, each texel repeated
// by the power-of-two ratio of the sizes. The shift counts wrap modulo 32 as the
// processor's do, so a canvas smaller than its source reads the source's first row or column.
GUEST_FUNCTION(0xf63a0, canvas_post_load) {
    using namespace guest;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kPostLoadName);
    ctx->esp -= kLockRecordBytes;
    const uint32_t lock = ctx->esp;
    CallThiscall(ctx, 0xf63c8, object204_post_load, ctx->esi);
    if (const uint32_t source = Read32(ctx->esi + kSource); source != 0) {
        Lock(ctx, 0xf63f6, source, lock, TickTime(ctx->esi));
        Unlock(ctx, 0xf6404, source, lock);
        const uint32_t allocator = Read32(kAllocator);
        if (const uint32_t old = Read32(ctx->esi + kLocalCopy); old != 0)
            CallThiscall(ctx, 0xf641a, VirtualTarget(allocator, kFreeSlot), allocator, old);
        const uint32_t bytes = Read32(ctx->esi + kHeight) * Read32(ctx->esi + kWidth);
        CallThiscall(ctx, 0xf6436, VirtualTarget(Read32(kAllocator), kAllocateSlot), Read32(kAllocator), bytes,
                     kCopyTag);
        Write32(ctx->esi + kLocalCopy, ctx->eax);
        const uint32_t du = Read8(ctx->esi + kLog2Width) - Read8(source + kLog2Width);
        const uint32_t dv = Read8(ctx->esi + kLog2Height) - Read8(source + kLog2Height);
        if (source != Read32(ctx->esi + kLastSource)) Write32(ctx->esi + kPalette, Read32(source + kPalette));
        Write32(ctx->esi + kLastSource, source);
        const uint32_t texels = LevelTexels(source), copy = Read32(ctx->esi + kLocalCopy);
        // A failed allocation leaves no copy: nothing is resampled over address 0.
        for (uint32_t y = 0; copy != 0 && S32(y) < S32(Read32(ctx->esi + kHeight)); ++y) {
            for (uint32_t x = 0; S32(x) < S32(Read32(ctx->esi + kWidth)); ++x) {
                const uint32_t row = Shl<uint32_t>(Shr<uint32_t>(y, dv), Read8(source + kLog2Width));
                Write8(copy + y * Read32(ctx->esi + kWidth) + x, Read8(texels + row + Shr<uint32_t>(x, du)));
                YieldCheck(ctx);
            }
            YieldCheck(ctx);
        }
    }
    ctx->esp += kLockRecordBytes;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xf64c3, canvas_post_load_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf64d7, canvas_post_load_unwind_funclet);

// this-call (a), ret 4: the tick time stamped, the base class's tick, the local copy (if
// any) laid over the level-0 texels, and the notify object's event with the canvas as its
// only parameter. A canvas without level-0 texels fails the assertion of line 204; when
// the error device returns, the tick goes on as the guest's does, except that the copy is
// not laid over address 0.
GUEST_FUNCTION(0xf6510, canvas_tick) {
    using namespace guest;
    const uint32_t a = Arg(ctx, 0);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, kTickName);
    ctx->esp -= 4;
    const uint32_t block = ctx->esp;
    Call(ctx, 0xf6535, time_seconds);
    WriteF32(ctx->esi + kTickTime, static_cast<float>(FpuPop(ctx)));
    CallThiscall(ctx, 0xf6543, float_object_update_172, ctx->esi, a);
    const uint32_t texels = LevelTexels(ctx->esi);
    if (texels == 0) CallCdecl(ctx, 0xf6562, guest_assert_fail, kTexelsExpression, kSourceFile, 204u);
    if (const uint32_t copy = Read32(ctx->esi + kLocalCopy); copy != 0 && texels != 0) {
        const uint32_t bytes = Read32(ctx->esi + kWidth) * Read32(ctx->esi + kHeight);
        CopyTexels(texels, copy, bytes);
    }
    if (const uint32_t notify = Read32(ctx->esi + kNotify); notify != 0) {
        CallThiscall(ctx, 0xf65a4, object_find_function_checked, notify, Read32(kEventName), 0u);
        Write32(block, ctx->esi);
        CallThiscall(ctx, 0xf65bd, VirtualTarget(notify, kEventSlot), notify, ctx->eax, block, 0u);
    }
    ctx->esp += 4;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xf65f3, canvas_tick_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xf6607, canvas_tick_unwind_funclet);
