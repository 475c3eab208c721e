// The OHCI controller's periodic schedule: a tree of 64 nodes in the controller state
// (node 1 the root, leaves 32-63 the HCCA interrupt table, node 0 the isochronous
// endpoints at the end of every path), the node of a new interrupt endpoint chosen by its
// interval and the load on each path, the bandwidth check, and the hardware chains.
#include "guest/console/peripheral_stack/usb_ohci.h"

GUEST_EXTERN(0x227c87, usb_ohci_bit_reverse);
GUEST_EXTERN(0x227c9d, usb_ohci_periodic_link);

using namespace guest::usb;

namespace guest {
namespace {
constexpr uint32_t kStatusNoBandwidth = 0x80000800;
constexpr uint32_t kFrameBitTimes = 12000;  // one full-speed frame: the search's starting best

uint32_t Own(uint32_t hc, uint32_t i) { return Read16(Node(hc, i) + kNodeOwnLoad); }
uint32_t Below(uint32_t hc, uint32_t i) { return Read16(Node(hc, i) + kNodeLoadBelow); }
uint32_t Above(uint32_t hc, uint32_t i) { return Read16(Node(hc, i) + kNodeLoadAbove); }
uint32_t First(uint32_t hc, uint32_t i) { return Read32(Node(hc, i) + kNodeFirst); }
// A node's own load with the worst path below it.
uint32_t Path(uint32_t hc, uint32_t i) { return Own(hc, i) + Below(hc, i); }

// The nearest ancestor of node v with endpoints (node 0 last); its first endpoint or 0.
uint32_t AncestorFirst(uint32_t hc, uint32_t v) {
    while (v != 0) {
        v = v == 1 ? 0 : v >> 1;
        if (First(hc, v) != 0) return First(hc, v);
    }
    return 0;
}

// Adds `delta` (mod 16 bits) to the load above of every node below v: nodes 1-63 for
// node 0, the descendants level by level for an inner node, nothing for a leaf.
void AddLoadAbove(uint32_t hc, uint32_t v, uint32_t delta) {
    uint32_t low = v == 0 ? 1 : 2 * v, high = v == 0 ? 1 : 2 * v + 1;
    if (v >= 32) return;
    while (low < 64) {
        for (uint32_t i = low; i <= high; ++i) Write16(Node(hc, i) + kNodeLoadAbove, Above(hc, i) + delta);
        low *= 2;
        high = 2 * high + 1;
    }
}

// ecx = controller state: re-points the chains that reach node v from below at `target`.
void Link(GuestContext* ctx, uint32_t ret, uint32_t hc, uint32_t target, uint32_t v) {
    ctx->ecx = hc;
    ctx->edx = target;
    Push(ctx, v);
    Call(ctx, ret, usb_ohci_periodic_link);
}

void PeriodicRemoveBody(GuestContext* ctx, int entry) {
    if (entry == 1) goto compare_parent;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = ctx->edx;
    {
        const uint32_t hc = ctx->esi, endpoint = ctx->edi, v = Read8(endpoint + kEdNode);
        const uint32_t bandwidth = Read16(endpoint + kEdBandwidth), node = Node(hc, v);
        uint32_t previous = 0, at = Read32(node + kNodeFirst);
        // The endpoint must be placed at v: past the end of a list without it the guest's
        // search reads through address 0, so the program stops there instead.
        while (at != endpoint) {
            if (at == 0) FailGuestState(ctx, 0x227ef0, "the endpoint is not on the list of its schedule node");
            previous = at;
            at = Read32(at + kEdNext);
            YieldCheck(ctx);
        }
        const uint32_t next = Read32(endpoint + kEdNext);
        uint32_t follow = 0;
        if (next != 0) {
            follow = Read32(next + kEdPhys);
        } else {
            Write32(node + kNodeLast, previous);
            const uint32_t ancestor = AncestorFirst(hc, v);
            follow = ancestor != 0 ? Read32(ancestor + kEdPhys) : 0;
        }
        if (previous != 0) {
            Write32(previous + kEdNext, next);
            Write32(previous + kEdNextEd, follow);
        } else {
            Write32(node + kNodeFirst, next);
            Link(ctx, 0x227f9a, hc, follow, v);
        }
        Write16(node + kNodeOwnLoad, Own(hc, v) - bandwidth);
        AddLoadAbove(hc, v, 0u - bandwidth);
        ctx->ebx = v;
    }
    // Load below, walking up from node ebx: eax = its path, edx = its sibling's.
walk_step:
    if (ctx->ebx < 2) goto walk_end;
    ctx->eax = Path(ctx->esi, ctx->ebx);
    ctx->edx = Path(ctx->esi, ctx->ebx ^ 1);
    if (ctx->eax > ctx->edx) {
        Write16(Node(ctx->esi, ctx->ebx >> 1) + kNodeLoadBelow, ctx->eax);
        goto walk_up;
    }
compare_parent:  // 0x22801b: esi = controller state, ebx = node, edx = the sibling's path
    if (Below(ctx->esi, ctx->ebx >> 1) == ctx->edx) goto done;
    Write16(Node(ctx->esi, ctx->ebx >> 1) + kNodeLoadBelow, ctx->edx);
walk_up:
    ctx->ebx >>= 1;
    YieldCheck(ctx);
    goto walk_step;
walk_end:
    if (ctx->ebx == 1) Write16(Node(ctx->esi, 0) + kNodeLoadBelow, Path(ctx->esi, 1));
done:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
}
}  // namespace
}  // namespace guest

// ecx = bit count, edx = value -> eax = the low `count` bits in reverse order.
GUEST_FUNCTION(0x227c87, usb_ohci_bit_reverse) {
    uint32_t value = ctx->edx, result = 0;
    for (uint32_t n = ctx->ecx; n != 0; --n) {
        result = (result << 1) | (value & 1);
        value >>= 1;
    }
    ctx->eax = result;
    return Ret(ctx);
}

// ecx = controller state, edx = physical address, stdcall (byte node), ret 4: every
// chain that reaches the node from below continues at the address.
GUEST_FUNCTION(0x227c9d, usb_ohci_periodic_link) {
    const uint32_t hc = ctx->ecx, target = ctx->edx, n = Arg(ctx, 0) & 0xff;
    if (n >= 32) {
        ctx->ecx = 5;
        ctx->edx = n - 32;
        Call(ctx, 0x227cb6, usb_ohci_bit_reverse);
        Write32(Read32(hc + kHcHcca) + 4 * ctx->eax, target);
        return Ret(ctx, 4);
    }
    const uint32_t children[2] = {2 * n + 1, 2 * n};
    for (uint32_t k = 0; k < (n == 0 ? 1u : 2u); ++k) {  // node 0: only child 1
        const uint32_t child = children[k];
        if (First(hc, child) != 0)
            Write32(Read32(Node(hc, child) + kNodeLast) + kEdNextEd, target);
        else
            Link(ctx, 0x227cf5, hc, target, child);
    }
    return Ret(ctx, 4);
}

// ecx = controller state, edx = endpoint -> eax = 0, or 0x80000800 (nothing changed)
// when its worst path would exceed the periodic bandwidth limit.
GUEST_FUNCTION(0x227d14, usb_ohci_periodic_insert) {
    const uint32_t hc = ctx->ecx, endpoint = ctx->edx, bandwidth = Read16(endpoint + kEdBandwidth);
    uint32_t v = 0, sum = 0;
    if (Read8(endpoint + kEdType) == kTypeInterrupt) {
        // An interval of 0 is served every frame, at the root.
        const uint32_t interval = Read8(endpoint + kEdInterval);
        uint32_t level = 32;
        while (level > 1 && interval < level) level >>= 1;
        v = level;  // kept when no node is below a frame's bit times
        sum = kFrameBitTimes;
        for (uint32_t i = level; i < 2 * level; ++i) {
            const uint32_t s = Path(hc, i) + Above(hc, i);
            if (s < sum) {
                sum = s;
                v = i;
            }
        }
    } else {
        sum = Path(hc, 0);
    }
    // The u16 limit compares signed, sign-extended: a limit of 0x8000 or more refuses
    // every endpoint.
    if (S32(sum + bandwidth) > S32(Sx16(Read16(hc + kHcBandwidthLimit)))) {
        ctx->eax = kStatusNoBandwidth;
        return Ret(ctx);
    }
    const uint32_t node = Node(hc, v);
    Write8(endpoint + kEdNode, v);
    Write16(node + kNodeOwnLoad, Own(hc, v) + bandwidth);
    AddLoadAbove(hc, v, bandwidth);
    uint32_t i = v;
    while (i >= 2) {
        const uint32_t a = Path(hc, i);
        if (a <= Path(hc, i ^ 1)) break;
        Write16(Node(hc, i >> 1) + kNodeLoadBelow, a);
        i >>= 1;
    }
    if (i == 1) Write16(Node(hc, 0) + kNodeLoadBelow, Path(hc, 1));
    const uint32_t first = Read32(node + kNodeFirst);
    if (first != 0) {
        Write32(endpoint + kEdNext, first);
        Write32(endpoint + kEdNextEd, Read32(first + kEdPhys));
        Write32(node + kNodeFirst, endpoint);
    } else {
        const uint32_t ancestor = AncestorFirst(hc, v);
        if (ancestor != 0) Write32(endpoint + kEdNextEd, Read32(ancestor + kEdPhys));
        Write32(endpoint + kEdNext, 0);
        Write32(node + kNodeFirst, endpoint);
        Write32(node + kNodeLast, endpoint);
    }
    Link(ctx, 0x227ee4, hc, Read32(endpoint + kEdPhys), v);
    ctx->eax = 0;
    return Ret(ctx);
}

// ecx = controller state, edx = a placed endpoint: takes it off its node and its chains.
GUEST_FUNCTION(0x227ef0, usb_ohci_periodic_remove) { PeriodicRemoveBody(ctx, 0); Ret(ctx); }
GUEST_ENTRY(0x22801b, usb_ohci_periodic_remove_22801b) { PeriodicRemoveBody(ctx, 1); Ret(ctx); }
