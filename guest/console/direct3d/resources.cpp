// Graphics library: resource headers. A reference count for the game's holders and a
// GPU use count for the device's bindings; a level or face surface holds one of each on
// its parent texture while its own is nonzero, and the parent carries the fence for
// all its levels. Whichever operation clears the last count destroys the resource.
#include "guest/console/direct3d/device.h"
#include "guest/console/direct3d/resource_header.h"
#include "guest/console/system_library/kernel_calls.h"

GUEST_EXTERN(0x182bac, local_free);
GUEST_EXTERN(0x1b4f80, d3d_wait_for_fence);
GUEST_EXTERN(0x1b0a20, d3d_resource_destroy);
GUEST_EXTERN(0x1b0930, d3d_resource_detach_all);
GUEST_EXTERN(0x1b0ac0, d3d_resource_is_in_use);
GUEST_EXTERN(0x1b52a0, d3d_resource_block_while_busy);

namespace guest {
namespace {
constexpr uint32_t kAttachmentList = 0x1BD410;  // d3d_attachment_list
constexpr uint32_t kDevReference = 0x30, kDevCompleted = 0x34;
constexpr uint32_t kOwnsMemory = 0x80000000;  // standalone surface; copied push buffer

uint32_t DeviceReference() { return Read32(D3dDevicePointer() + kDevReference); }

void WaitForFence(GuestContext* ctx, uint32_t ret, uint32_t fence) {
    CallStdcall(ctx, ret, d3d_wait_for_fence, fence, 0u);
}
}  // namespace
}  // namespace guest

// (resource), ret 4: eax = the new reference count. The first reference of a level
// surface also holds its parent.
GUEST_FUNCTION(0x1b0b40, d3d_resource_add_ref) {
    const uint32_t r = Arg(ctx, 0);
    const uint32_t parent = ResSurfaceParent(r);
    if ((ResCommon(r) & kResRefMask) == 0 && parent != 0) CallStdcall(ctx, 0x1b0b5e, d3d_resource_add_ref, parent);
    const uint32_t common = ResCommon(r) + 1;
    Write32(r + kResCommon, common);
    ctx->eax = common & kResRefMask;
    return Ret(ctx, 4);
}

// (resource), ret 4: eax = the new reference count, 0 when destroyed. A resource whose
// last reference goes while it is bound stays until its last GPU use goes.
GUEST_FUNCTION(0x1b0b80, d3d_resource_release) {
    const uint32_t r = Arg(ctx, 0);
    if ((ResCommon(r) & kResRefMask) == 1) {
        const uint32_t parent = ResSurfaceParent(r);
        if (parent != 0) CallStdcall(ctx, 0x1b0b9c, d3d_resource_release, parent);
        if (!ResInUse(r)) {
            CallStdcall(ctx, 0x1b0bac, d3d_resource_destroy, r);
            ctx->eax = 0;
            return Ret(ctx, 4);
        }
    }
    const uint32_t common = ResCommon(r) - 1;
    Write32(r + kResCommon, common);
    ctx->eax = common & kResRefMask;
    return Ret(ctx, 4);
}

// (resource), ret 4: one GPU use more; a level surface's first also binds its parent.
GUEST_FUNCTION(0x1b0b00, d3d_resource_add_gpu_use) {
    const uint32_t r = Arg(ctx, 0);
    const uint32_t parent = ResSurfaceParent(r);
    if (!ResInUse(r) && parent != 0) Write32(parent + kResCommon, ResCommon(parent) + kResUseUnit);
    Write32(r + kResCommon, ResCommon(r) + kResUseUnit);
    return Ret(ctx, 4);
}

// (resource), ret 4: one GPU use less; the caller has stamped the fence. The last use of
// a level surface unbinds its parent, which dies if nothing else holds it.
GUEST_FUNCTION(0x1b0c90, d3d_resource_release_gpu_use) {
    const uint32_t r = Arg(ctx, 0);
    if ((ResCommon(r) & kResUseMask) == kResUseUnit) {
        const uint32_t parent = ResSurfaceParent(r);
        if (parent != 0) {
            const uint32_t common = ResCommon(parent) - kResUseUnit;
            Write32(parent + kResCommon, common);
            if ((common & kResLiveMask) == 0) CallStdcall(ctx, 0x1b0cc1, d3d_resource_destroy, parent);
        }
        if ((ResCommon(r) & kResRefMask) == 0) {
            CallStdcall(ctx, 0x1b0cd2, d3d_resource_destroy, r);
            return Ret(ctx, 4);
        }
    }
    Write32(r + kResCommon, ResCommon(r) - kResUseUnit);
    return Ret(ctx, 4);
}

// (resource), ret 4: waits until the GPU is done with memory the resource owns, removes
// its attachments, frees its data block as its type says and then its header. A
// standalone surface takes the general rule as the library has it (the pixels' address
// and the header), though its header and pixels are one contiguous block: the game never
// releases one, it hands the block to the kernel whole.
GUEST_FUNCTION(0x1b0a20, d3d_resource_destroy) {
    const uint32_t r = Arg(ctx, 0);
    if ((ResCommon(r) & (kOwnsMemory | kResTypeMask)) != kResTypeSurface)
        CallStdcall(ctx, 0x1b0a3a, d3d_resource_block_while_busy, r);
    CallStdcall(ctx, 0x1b0a41, d3d_resource_detach_all, r);
    const uint32_t common = ResCommon(r), data = Read32(r + kResData);
    const uint32_t type = (common & kResTypeMask) >> 16;
    const bool owns = (common & kOwnsMemory) != 0;
    if (type == 2 && !owns) {
        kernel_calls::Kernel(ctx, 0x1b0a6e, 41, data);
    } else if (type == 0 || type == 3 || type == 4 || type == 7 || (type == 5 && owns)) {
        kernel_calls::Kernel(ctx, 0x1b0a8f, 41, data | 0x80000000u);
    }
    CallStdcall(ctx, 0x1b0aa6, local_free, r);
    return Ret(ctx, 4);
}

// (resource), ret 4: unlinks and frees the resource's entries of the attachment list,
// first calling an entry's object through the third operation of its table.
GUEST_FUNCTION(0x1b0930, d3d_resource_detach_all) {
    const uint32_t r = Arg(ctx, 0);
    uint32_t link = kAttachmentList;
    for (uint32_t entry = Read32(link); entry != 0; entry = Read32(link)) {
        if (Read32(entry + 4) != r) {
            link = entry;
        } else {
            Write32(link, Read32(entry));
            if ((Read8(entry + 0x1C) & 1) != 0) {
                const uint32_t object = Read32(entry + 0x20);
                CallStdcall(ctx, 0x1b095f, VirtualTarget(object, 2), object);
            }
            CallStdcall(ctx, 0x1b0966, local_free, entry);
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 4);
}

// (resource), ret 4: eax = its kind code 1-10.
GUEST_FUNCTION(0x1b0980, d3d_resource_get_type) {
    const uint32_t r = Arg(ctx, 0);
    const uint32_t format = Read32(r + kResFormat);
    const bool volume = ((format >> 4) & 0xF) >= 3;
    switch ((ResCommon(r) & kResTypeMask) >> 16) {
        case 0: ctx->eax = 6; break;
        case 1: ctx->eax = 7; break;
        case 2: ctx->eax = 8; break;
        case 3: ctx->eax = 9; break;
        case 4: ctx->eax = (format & 4) != 0 ? 5 : volume ? 4 : 3; break;
        case 5: ctx->eax = volume ? 2 : 1; break;
        default: ctx->eax = 10; break;
    }
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0x1b09c4, d3d_resource_get_type_1b09c4);

// (resource), ret 4: eax = 1 while it (or a level's parent) is bound or its fence is
// ahead of the GPU; a passed fence is cleared. A level reports its parent's fence.
GUEST_FUNCTION(0x1b0bd0, d3d_resource_is_busy) {
    uint32_t r = Arg(ctx, 0);
    const uint32_t parent = ResSurfaceParent(r);
    if (parent != 0) {
        if (ResInUse(r) || ResInUse(parent)) {
            ctx->eax = 1;
            return Ret(ctx, 4);
        }
        r = parent;
    }
    ctx->eax = 1;
    if (ResInUse(r)) return Ret(ctx, 4);
    const uint32_t fence = Read32(r + kResFence);
    if (fence != 0) {
        const uint32_t device = D3dDevicePointer();
        const uint32_t n = Read32(device + kDevReference), completed = Read32(Read32(device + kDevCompleted));
        if (n - fence < n - completed) return Ret(ctx, 4);
    }
    Write32(r + kResFence, 0);
    ctx->eax = 0;
    return Ret(ctx, 4);
}
// The byte before the busy test does nothing of its own.
GUEST_ENTRY(0x1b0bcf, d3d_resource_is_busy_1b0bcf) { return d3d_resource_is_busy(ctx); }
GUEST_UNTRANSLATED_ENTRY(0x1b0c1a, d3d_resource_is_busy_1b0c1a);

// (resource, base), ret 8: a loaded header's data offset becomes an address; all but
// recorded push buffers keep the 26-bit physical form.
GUEST_FUNCTION(0x1b0c60, d3d_resource_register) {
    const uint32_t r = Arg(ctx, 0);
    uint32_t data = Read32(r + kResData) + Arg(ctx, 1);
    if ((ResCommon(r) & kResTypeMask) != 0x20000) data &= kPhysicalMask;
    Write32(r + kResData, data);
    return Ret(ctx, 8);
}

// (resource), ret 4: eax = 1 when it, or a level's parent, is bound.
GUEST_FUNCTION(0x1b0ac0, d3d_resource_is_in_use) {
    const uint32_t r = Arg(ctx, 0);
    const uint32_t parent = ResSurfaceParent(r);
    ctx->eax = ResInUse(r) || (parent != 0 && ResInUse(parent)) ? 1 : 0;
    return Ret(ctx, 4);
}

// (resource), ret 4: returns once the GPU no longer reads it: a bound resource waits for
// everything written so far, an unbound one for its fence.
GUEST_FUNCTION(0x1b5320, d3d_resource_wait_idle) {
    const uint32_t r = Arg(ctx, 0);
    if (D3dDevicePointer() == 0) return Ret(ctx, 4);
    if (ResInUse(r)) {
        WaitForFence(ctx, 0x1b5344, DeviceReference());
    } else if (Read32(r + kResFence) != 0) {
        WaitForFence(ctx, 0x1b5354, Read32(r + kResFence));
    }
    return Ret(ctx, 4);
}

// (resource), ret 4: the same through the parent of a level or face surface.
GUEST_FUNCTION(0x1b52a0, d3d_resource_block_while_busy) {
    uint32_t r = Arg(ctx, 0);
    if (D3dDevicePointer() == 0) return Ret(ctx, 4);
    const uint32_t parent = ResSurfaceParent(r);
    if (parent != 0) {
        if (ResInUse(parent)) {
            WaitForFence(ctx, 0x1b52d1, DeviceReference());
            return Ret(ctx, 4);
        }
        r = parent;
    }
    CallStdcall(ctx, 0x1b52e1, d3d_resource_is_in_use, r);
    if (ctx->eax != 0) {
        WaitForFence(ctx, 0x1b52f4, DeviceReference());
    } else if (Read32(r + kResFence) != 0) {
        WaitForFence(ctx, 0x1b5306, Read32(r + kResFence));
    }
    return Ret(ctx, 4);
}
