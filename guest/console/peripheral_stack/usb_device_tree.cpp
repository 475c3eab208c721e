// The peripheral stack's device tree: the slot constructor and the free list, finding,
// appending and removing a child, and the port slot index that names the controller port
// (plus 16 behind port 3 of the device there) a device belongs to.
#include "guest/console/peripheral_stack/usb_stack.h"

GUEST_EXTERN(0x2242de, usb_device_parent);
GUEST_EXTERN(0x2242f5, usb_device_first_child);
GUEST_EXTERN(0x22430c, usb_device_next_sibling);
GUEST_EXTERN(0x224687, usb_port_slot_from_path);
GUEST_EXTERN(0x2247db, usb_port_slot_from_path_inner_hub);

using namespace guest::usb;

namespace guest {
namespace {
// The kernel data export whose bit 0 says a hub on root port 1 stands for the root.
constexpr uint32_t kImportKernelData = 0x229518;
constexpr uint32_t kPathSlots = 6;
}  // namespace
}  // namespace guest

// ecx = slot: a free slot with empty links (the array constructor's element routine).
GUEST_FUNCTION(0x224868, usb_device_slot_init) {
    Write8(ctx->ecx + kDevKind, kKindFree);
    Write8(ctx->ecx + kDevParent, kNoLink);
    Write8(ctx->ecx + kDevChild, kNoLink);
    Write8(ctx->ecx + kDevSibling, kNoLink);
    return Ret(ctx);
}

// ecx = g_usb_bus; stdcall (slot), ret 4: the slot becomes the head of the free list.
GUEST_FUNCTION(0x22487a, usb_device_slot_free) {
    const uint32_t bus = ctx->ecx, slot = Arg(ctx, 0);
    const uint32_t index = SlotIndex(slot, Read32(bus + kBusSlotArray));
    Write8(slot + kDevKind, kKindFree);
    Write8(slot + kDevParent, Read8(bus + kBusFreeSlot));
    Write8(bus + kBusFreeSlot, index);
    return Ret(ctx, 4);
}

// ecx = parent; stdcall (port), ret 4 -> eax = the child on that port (low 7 bits) or 0.
GUEST_FUNCTION(0x2245b2, usb_device_find_child) {
    const uint32_t port = Arg(ctx, 0) & 0x7f;
    uint32_t child = Linked(ctx, 0x2245be, usb_device_first_child, ctx->ecx);
    while (child != 0 && (Read8(child + kDevPort) & 0x7f) != port) {
        child = Linked(ctx, 0x2245d4, usb_device_next_sibling, child);
        YieldCheck(ctx);
    }
    ctx->eax = child;
    return Ret(ctx, 4);
}

// ecx = parent; stdcall (child), ret 4: the child becomes the parent's last child.
GUEST_FUNCTION(0x2245e3, usb_device_append_child) {
    const uint32_t parent = ctx->ecx, child = Arg(ctx, 0), array = Read32(kSlotArrayWord);
    Write8(child + kDevSibling, kNoLink);
    Write8(child + kDevParent, SlotIndex(parent, array));
    uint32_t last = Linked(ctx, 0x224600, usb_device_first_child, parent);
    if (last == 0) {
        Write8(parent + kDevChild, SlotIndex(child, array));
        return Ret(ctx, 4);
    }
    while (Read8(last + kDevSibling) != kNoLink) {
        last = Linked(ctx, 0x224618, usb_device_next_sibling, last);
        YieldCheck(ctx);
    }
    Write8(last + kDevSibling, SlotIndex(child, array));
    return Ret(ctx, 4);
}

// ecx = parent; stdcall (child), ret 4 -> al = 0 when the child was the only child, else 1.
// A child that is not in the list only loses its own links.
GUEST_FUNCTION(0x22462b, usb_device_remove_child) {
    const uint32_t parent = ctx->ecx, child = Arg(ctx, 0);
    uint32_t result = 1;
    uint32_t c = Linked(ctx, 0x224636, usb_device_first_child, parent);
    if (c == child) {
        const uint32_t next = Read8(child + kDevSibling);
        Write8(parent + kDevChild, next);
        if (next == kNoLink) result = 0;
    } else {
        while (c != 0) {
            if (Linked(ctx, 0x224660, usb_device_next_sibling, c) == child) {
                Write8(c + kDevSibling, Read8(child + kDevSibling));
                break;
            }
            c = Linked(ctx, 0x224670, usb_device_next_sibling, c);
            YieldCheck(ctx);
        }
    }
    Write8(child + kDevSibling, kNoLink);
    Write8(child + kDevParent, kNoLink);
    ctx->eax = result;
    return Ret(ctx, 4);
}

// ecx = device -> eax = its port slot index.
GUEST_FUNCTION(0x2244bc, usb_device_get_port_slot) {
    ctx->eax = Read32(ctx->ecx + kDevPortSlot);
    return Ret(ctx);
}

// ecx = device: builds the path from its root device (six slot addresses in the frame)
// and computes the port slot index from it. A chain that ends before a root device or
// is longer than the path gives no index (32) rather than running past the frame.
GUEST_FUNCTION(0x22481d, usb_device_assign_port_slot) {
    const uint32_t device = ctx->ecx;
    ctx->esp -= 4 * kPathSlots;
    const uint32_t path = ctx->esp;
    uint32_t k = kPathSlots - 1;
    Write32(path + 4 * k, device);
    for (;;) {
        const uint32_t parent = k == 0 ? 0 : Linked(ctx, 0x224838, usb_device_parent, Read32(path + 4 * k));
        if (parent == 0) {
            Write32(device + kDevPortSlot, kNoPortSlot);
            ctx->esp += 4 * kPathSlots;
            return Ret(ctx);
        }
        --k;
        Write32(path + 4 * k, parent);
        if (Read8(parent + kDevKind) == kKindRoot) break;
        YieldCheck(ctx);
    }
    const uint32_t depth = kPathSlots - 1 - k;
    ctx->ecx = device;
    if ((Read8(Read32(kImportKernelData)) & 1) != 0)
        CallStdcall(ctx, 0x22485c, usb_port_slot_from_path_inner_hub, path + 4 * k, depth);
    else
        CallStdcall(ctx, 0x224864, usb_port_slot_from_path, path + 4 * k, depth);
    ctx->esp += 4 * kPathSlots;
    return Ret(ctx);
}

// ecx = device; stdcall (path, depth), ret 8: path[0] is the root device, path[depth] the
// device. Root port p gives (p - 1) XOR 2; port 3 of the device there adds 16.
GUEST_FUNCTION(0x224687, usb_port_slot_from_path) {
    const uint32_t device = ctx->ecx, path = Arg(ctx, 0), depth = Arg(ctx, 1);
    const uint32_t port_slot = device + kDevPortSlot;
    const uint32_t root_port = (Read8(Read32(path + 4) + kDevPort) & 0x7f) - 1;
    Write32(port_slot, root_port);
    if (S32(root_port) >= 4) {
        Write32(port_slot, kNoPortSlot);
        return Ret(ctx, 8);
    }
    Write32(port_slot, root_port ^ 2);
    if (Read8(Read32(path + 4 * depth) + kDevKind) == kKindHub) {
        if (depth != 1) Write32(port_slot, kNoPortSlot);
        return Ret(ctx, 8);
    }
    if (depth < 2) return Ret(ctx, 8);
    const uint32_t port = Read8(Read32(path + 8) + kDevPort) & 0x7f;
    if (port < 1 || port > 4)
        Write32(port_slot, kNoPortSlot);
    else if (port == 3)
        Write32(port_slot, Read32(port_slot) + 16);
    return Ret(ctx, 8);
}

// ecx = device; stdcall (path, depth), ret 8: a hub on root port 1 stands for the root and
// its ports count as the controller ports; devices elsewhere get no index.
GUEST_FUNCTION(0x2247db, usb_port_slot_from_path_inner_hub) {
    const uint32_t device = ctx->ecx, path = Arg(ctx, 0), depth = Arg(ctx, 1);
    const uint32_t hub = Read32(path + 4);
    if (Read8(hub + kDevKind) != kKindHub || (Read8(hub + kDevPort) & 0x7f) != 1) {
        Write32(device + kDevPortSlot, kNoPortSlot);
        return Ret(ctx, 8);
    }
    if (depth == 1) {
        Write32(device + kDevPortSlot, 0);
        return Ret(ctx, 8);
    }
    Write32(path + 4, Read32(path));
    ctx->ecx = device;
    CallStdcall(ctx, 0x224816, usb_port_slot_from_path, path + 4, depth - 1);
    return Ret(ctx, 8);
}
