// The triangle-strip builder: an indexed triangle list (16-bit indices, three per
// triangle) becomes one strip. Triangles are linked to their edge neighbours, two passes
// grow strips from the least connected free triangles (with and without look-ahead), the
// pass with the shorter joined list wins, and its strips are joined in the order that a
// 16-entry vertex cache model favours.
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x18fb80, crt_chkstk);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0;
constexpr uint32_t kAllocationTag = 0x2295b8;
constexpr uint32_t kAllocateSlot = 0, kFreeSlot = 2;
constexpr uint32_t kUnitScore = 0x22f1d4;   // f32: the score of a strip of one triangle

// StripAdjacency: +0 triangle count, +4 the u16 list, +8 the FaceLink table (24 bytes a
// triangle: neighbour[3], then the neighbour's edge[3]), +12 one word a triangle.
constexpr uint32_t kAdjCount = 0, kAdjIndices = 4, kAdjLinks = 8, kAdjWords = 12;
constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;
constexpr uint32_t kAllEdgesLinked = 7;

uint32_t Index(uint32_t adj, uint32_t slot) { return Read16(Read32(adj + kAdjIndices) + 2 * slot); }
uint32_t Word(uint32_t adj, uint32_t t) { return Read32(adj + kAdjWords) + 4 * t; }
uint32_t Neighbour(uint32_t adj, uint32_t t, uint32_t e) { return Read32(adj + kAdjLinks) + 24 * t + 4 * e; }
uint32_t NeighbourEdge(uint32_t adj, uint32_t t, uint32_t e) { return Neighbour(adj, t, e) + 12; }
uint32_t Mod3(uint32_t v) { return static_cast<uint32_t>(S32(v) % 3); }
bool FreeTriangle(uint32_t adj, uint32_t t) { return t != kNoNeighbour && Read32(Word(adj, t)) == 0; }

void FillWords(uint32_t adj) {
    for (int32_t t = 0; t < S32(Read32(adj + kAdjCount)); ++t) Write32(Word(adj, static_cast<uint32_t>(t)), 0);
}

// The engine allocator's slots 0 (size, tag) and 2 (block).
uint32_t Allocate(GuestContext* ctx, uint32_t size, uint32_t return_address) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, kAllocateSlot), allocator, size, kAllocationTag);
    return ctx->eax;
}
void Free(GuestContext* ctx, uint32_t block, uint32_t return_address) {
    const uint32_t allocator = Read32(kAllocatorGlobal);
    CallThiscall(ctx, return_address, VirtualTarget(allocator, kFreeSlot), allocator, block);
}

// StripIndices: +4 first u16, +8 one past the last, +12 one past the reserved room; the
// vertices, then the parity marker. StripList: +4 the sentinel, +8 the size; a node is
// {next, previous, strip}.
constexpr uint32_t kStripFirst = 4, kStripLast = 8, kStripEnd = 12;
constexpr uint32_t kListSentinel = 4, kListSize = 8;
constexpr uint32_t kNodeNext = 0, kNodePrevious = 4, kNodeStrip = 8;

int32_t StripElements(uint32_t strip) { return S32(Read32(strip + kStripLast) - Read32(strip + kStripFirst)) / 2; }
uint32_t StripAt(uint32_t strip, uint32_t j) { return Read32(strip + kStripFirst) + 2 * j; }

struct StripDeleteReturns {
    uint32_t free_data, free_record, free_node;
};
// The strip's storage and record when there is one, then its node: unlinked, freed, the
// size lowered.
void DeleteNode(GuestContext* ctx, uint32_t list, uint32_t node, const StripDeleteReturns& r) {
    const uint32_t strip = Read32(node + kNodeStrip);
    if (strip != 0) {
        if (Read32(strip + kStripFirst) != 0) Free(ctx, Read32(strip + kStripFirst), r.free_data);
        Write32(strip + kStripFirst, 0);
        Write32(strip + kStripLast, 0);
        Write32(strip + kStripEnd, 0);
        Free(ctx, strip, r.free_record);
    }
    const uint32_t next = Read32(node + kNodeNext), previous = Read32(node + kNodePrevious);
    Write32(previous + kNodeNext, next);
    Write32(next + kNodePrevious, previous);
    Free(ctx, node, r.free_node);
    Write32(list + kListSize, Read32(list + kListSize) - 1);
}
// A node holding `strip` behind the last one. The game goes on without testing the node
// (or the sentinel below) and would fill it at address 0: `routine` stops there.
void AppendNode(GuestContext* ctx, uint32_t list, uint32_t strip, uint32_t return_address, uint32_t routine) {
    const uint32_t node = Allocate(ctx, 12, return_address);
    if (node == 0) FailGuestState(ctx, routine, "a strip list node could not be allocated");
    const uint32_t sentinel = Read32(list + kListSentinel), last = Read32(sentinel + kNodePrevious);
    Write32(node + kNodeNext, sentinel);
    Write32(node + kNodePrevious, last);
    Write32(node + kNodeStrip, strip);
    Write32(last + kNodeNext, node);
    Write32(sentinel + kNodePrevious, node);
    Write32(list + kListSize, Read32(list + kListSize) + 1);
}
// An empty list: its sentinel points to itself both ways.
void MakeList(GuestContext* ctx, uint32_t list, uint32_t return_address, uint32_t routine) {
    const uint32_t sentinel = Allocate(ctx, 12, return_address);
    if (sentinel == 0) FailGuestState(ctx, routine, "a strip list node could not be allocated");
    Write32(sentinel + kNodeNext, sentinel);
    Write32(sentinel + kNodePrevious, sentinel);
    Write32(list + kListSentinel, sentinel);
    Write32(list + kListSize, 0);
}
// Every node unlinked and freed (the strips are not touched), then the sentinel.
void DestroyList(GuestContext* ctx, uint32_t list, uint32_t node_return, uint32_t sentinel_return) {
    const uint32_t sentinel = Read32(list + kListSentinel);
    for (uint32_t node = Read32(sentinel + kNodeNext); node != sentinel;) {
        const uint32_t next = Read32(node + kNodeNext);
        Free(ctx, node, node_return);
        node = next;
        YieldCheck(ctx);
    }
    Write32(sentinel + kNodeNext, sentinel);
    Write32(sentinel + kNodePrevious, sentinel);
    Write32(list + kListSize, 0);
    Free(ctx, sentinel, sentinel_return);
}

// VertexCacheModel: +0 reuse counter, +4 u16 entry[16], +36 tag[16], +100 next slot.
constexpr uint32_t kCacheReuse = 0, kCacheEntries = 4, kCacheTags = 36, kCacheNext = 100, kCacheBytes = 104;
constexpr uint32_t kCacheSlots = 16;
constexpr uint32_t kEmittedTag = 1, kCandidateTag = 2;

void CopyCache(uint32_t to, uint32_t from) {
    for (uint32_t w = 0; w < kCacheBytes; w += 4) Write32(to + w, Read32(from + w));
}
}  // namespace
}  // namespace guest

// ---- adjacency ----

// this-call (t, e), ret 8: links edge e of t with the first later triangle, not yet linked
// on all three edges, that runs the edge the other way.
GUEST_FUNCTION(0x5dae0, strip_adjacency_link_edge) {
    const uint32_t adj = ctx->ecx, t = Arg(ctx, 0), e = Arg(ctx, 1);
    const uint32_t a = Index(adj, 3 * t + e), b = Index(adj, 3 * t + Mod3(e + 1));
    for (uint32_t g = t + 1; S32(g) < S32(Read32(adj + kAdjCount)); ++g) {
        if (Read32(Word(adj, g)) != kAllEdgesLinked) {
            for (uint32_t c = 0; c < 3; ++c) {
                if (Index(adj, 3 * g + c) == b && Index(adj, 3 * g + Mod3(c + 1)) == a) {
                    Write32(Neighbour(adj, t, e), g);
                    Write32(NeighbourEdge(adj, t, e), c);
                    Write32(Word(adj, t), Read32(Word(adj, t)) | Shl<uint32_t>(1, e));   // e comes from the caller
                    Write32(Neighbour(adj, g, c), t);
                    Write32(NeighbourEdge(adj, g, c), e);
                    Write32(Word(adj, g), Read32(Word(adj, g)) | 1u << c);
                    return Ret(ctx, 8);
                }
            }
        }
        YieldCheck(ctx);
    }
    return Ret(ctx, 8);
}

// this-call (n, list), ret 8: allocates the words and the link table (unchecked), clears
// every neighbour to -1 and links every edge not linked yet; all words are 0 afterwards.
// esi = this, edi = t, ebx = e. The word fills cover positive counts only.
GUEST_FUNCTION(0x5dc00, strip_adjacency_build) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t n = Stack(ctx, 0x10);
    Write32(ctx->esi + kAdjCount, n);
    Write32(ctx->esi + kAdjIndices, Stack(ctx, 0x14));
    Write32(ctx->esi + kAdjWords, Allocate(ctx, n * 4, 0x5dc3a));
    Write32(ctx->esi + kAdjLinks, Allocate(ctx, n * 24, 0x5dc55));
    // The guest goes on without testing either block and, for a positive count, would fill
    // them at address 0.
    if (S32(n) > 0 && Read32(ctx->esi + kAdjWords) == 0)
        FailGuestState(ctx, 0x5dc00, "the adjacency words could not be allocated");
    if (S32(n) > 0 && Read32(ctx->esi + kAdjLinks) == 0)
        FailGuestState(ctx, 0x5dc00, "the adjacency links could not be allocated");
    for (ctx->edi = 0; S32(ctx->edi) < S32(n); ++ctx->edi) {
        for (uint32_t e = 0; e < 3; ++e) Write32(Neighbour(ctx->esi, ctx->edi, e), kNoNeighbour);
    }
    FillWords(ctx->esi);
    for (ctx->edi = 0; S32(ctx->edi) < S32(n); ++ctx->edi) {
        for (ctx->ebx = 0; ctx->ebx < 3; ++ctx->ebx) {
            if ((Read32(Word(ctx->esi, ctx->edi)) & Shl<uint32_t>(1u, ctx->ebx)) == 0)
                CallThiscall(ctx, 0x5dcd1, strip_adjacency_link_edge, ctx->esi, ctx->edi, ctx->ebx);
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    FillWords(ctx->esi);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 8);
}

// ---- growth ----

// this-call (t), ret 4: eax = the neighbours of t that exist and are not used.
GUEST_FUNCTION(0x5d6e0, strip_face_free_neighbours) {
    ctx->eax = 0;
    for (uint32_t e = 0; e < 3; ++e) {
        if (FreeTriangle(ctx->ecx, Read32(Neighbour(ctx->ecx, Arg(ctx, 0), e)))) ++ctx->eax;
    }
    return Ret(ctx, 4);
}

// this-call (i, k, max, &swaps, look-ahead byte, toggle byte, A, B), ret 0x20: eax = the
// entries of the strip grown from triangle i across its start edge k; A and B get the
// triangle and corner of each entry. A trial: the used words end as they began.
//
// Frame: ebp; the arguments from ebp+8 (the toggle slot at ebp+0x1c holds the parity
// flag p as the walk goes); locals t [ebp-4], m [ebp-8], the next pair [ebp-0xc],
// [ebp-0x10], swaps [ebp-0x14]; esi = this, edi = the entry count.
// 0x5d7f7 enters at the choice of the continuing edge (A and B filled, i marked used);
// 0x5da5a at the append's first store, with t, m, the next pair and edi as they are.
namespace guest {
static void strip_grow_body(GuestContext* ctx, int entry) {
    const auto arg = [ctx](uint32_t offset) { return Read32(ctx->ebp + offset); };
    const auto local = [ctx](uint32_t offset) { return ctx->ebp - offset; };
    const auto entry_a = [ctx](uint32_t j) { return Read32(ctx->ebp + 0x20) + 4 * j; };
    const auto entry_b = [ctx](uint32_t j) { return Read32(ctx->ebp + 0x24) + 4 * j; };
    const auto parity = [ctx] { return Read8(ctx->ebp + 0x1c) != 0; };
    const auto flip = [ctx] { Write8(ctx->ebp + 0x1c, Read8(ctx->ebp + 0x1c) != 0 ? 0 : 1); };
    bool swap = false;
    uint32_t i = 0, k = 0, e = 0;
    if (entry == 1) goto continuing_edge;
    if (entry == 2) goto append;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x14;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    Write32(arg(0x14), 0);
    i = arg(8);
    if (Read32(Word(ctx->esi, i)) != 0) {
        ctx->eax = 0;
        goto leave;
    }
    Write32(Word(ctx->esi, i), 1);
    k = arg(0xC);
    for (uint32_t j = 0; j < 3; ++j) Write32(entry_a(j), i);
    Write32(entry_b(0), parity() ? Mod3(k) : Mod3(k + 1));
    Write32(entry_b(1), parity() ? Mod3(k + 1) : Mod3(k));
    Write32(entry_b(2), Mod3(k + 2));
continuing_edge:
    i = arg(8);
    k = arg(0xC);
    e = parity() ? Mod3(k + 1) : Mod3(k + 2);
    Write32(local(4), Read32(Neighbour(ctx->esi, i, e)));
    Write32(local(8), Read32(NeighbourEdge(ctx->esi, i, e)));
    flip();
    ctx->edi = 3;
    Write32(local(0x14), 0);
    if (S32(arg(0x10)) <= 3) goto clear_marks;
    for (;;) {
        {
            const uint32_t t = Read32(local(4)), m = Read32(local(8));
            if (!FreeTriangle(ctx->esi, t)) break;
            flip();
            const uint32_t e1 = parity() ? Mod3(m + 2) : Mod3(m + 1), e2 = parity() ? Mod3(m + 1) : Mod3(m + 2);
            const uint32_t t1 = Read32(Neighbour(ctx->esi, t, e1)), m1 = Read32(NeighbourEdge(ctx->esi, t, e1));
            const uint32_t t2 = Read32(Neighbour(ctx->esi, t, e2)), m2 = Read32(NeighbourEdge(ctx->esi, t, e2));
            if (!FreeTriangle(ctx->esi, t1)) {
                swap = true;
            } else if (Read8(ctx->ebp + 0x18) == 0 || !FreeTriangle(ctx->esi, t2)) {
                swap = false;
            } else {
                CallThiscall(ctx, 0x5d88c, strip_face_free_neighbours, ctx->esi, t1);
                const uint32_t c1 = ctx->eax;
                CallThiscall(ctx, 0x5d89a, strip_face_free_neighbours, ctx->esi, t2);
                const uint32_t c2 = ctx->eax;
                if (S32(c2) != S32(c1)) {
                    swap = S32(c2) < S32(c1);
                } else {
                    const uint32_t t1n = Read32(Neighbour(ctx->esi, t1, parity() ? Mod3(m1 + 1) : Mod3(m1 + 2)));
                    const uint32_t t2n = Read32(Neighbour(ctx->esi, t2, parity() ? Mod3(m2 + 2) : Mod3(m2 + 1)));
                    if (!FreeTriangle(ctx->esi, t1n)) {
                        swap = true;
                    } else if (!FreeTriangle(ctx->esi, t2n)) {
                        swap = false;
                    } else {
                        CallThiscall(ctx, 0x5d94b, strip_face_free_neighbours, ctx->esi, t2n);
                        const uint32_t f2 = ctx->eax;
                        CallThiscall(ctx, 0x5d959, strip_face_free_neighbours, ctx->esi, t1n);
                        swap = S32(f2) < S32(ctx->eax);
                    }
                }
            }
            if (swap) {
                Write32(local(0xC), t2);
                Write32(local(0x10), m2);
                if (FreeTriangle(ctx->esi, t2)) {
                    Write32(entry_a(ctx->edi), Read32(entry_a(ctx->edi - 2)));
                    Write32(entry_b(ctx->edi), Read32(entry_b(ctx->edi - 2)));
                    ++ctx->edi;
                    Write32(local(0x14), Read32(local(0x14)) + 1);
                    flip();
                }
            } else {
                Write32(local(0xC), t1);
                Write32(local(0x10), m1);
            }
        }
    append:
        Write32(entry_a(ctx->edi), Read32(local(4)));
        Write32(entry_b(ctx->edi), Mod3(Read32(local(8)) + 2));
        Write32(Word(ctx->esi, Read32(local(4))), 1);
        ++ctx->edi;
        if (S32(ctx->edi) >= S32(arg(0x10))) break;
        Write32(local(4), Read32(local(0xC)));
        Write32(local(8), Read32(local(0x10)));
        YieldCheck(ctx);
    }
clear_marks:
    for (uint32_t j = 2; S32(j) < S32(ctx->edi); ++j) {
        Write32(Word(ctx->esi, Read32(entry_a(j))), 0);
        YieldCheck(ctx);
    }
    Write32(arg(0x14), Read32(local(0x14)));
    ctx->eax = ctx->edi;
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 0x20);
}
}  // namespace guest
GUEST_FUNCTION(0x5d750, strip_grow) { strip_grow_body(ctx, 0); }
GUEST_ENTRY(0x5d7f7, strip_grow_5d7f7) { strip_grow_body(ctx, 1); }
GUEST_ENTRY(0x5da5a, strip_grow_5da5a) { strip_grow_body(ctx, 2); }

// ---- the cache model and the choice of the next strip ----

// this-call (tag, v), ret 8: eax = 0 when v is cached under the same tag (nothing
// changes); a hit under another tag counts as reuse and retags; a miss replaces the
// oldest entry.
GUEST_FUNCTION(0x5dd20, vertex_cache_add) {
    const uint32_t model = ctx->ecx, tag = Arg(ctx, 0), v = Arg(ctx, 1);
    for (uint32_t i = 0; i < kCacheSlots; ++i) {
        if (Read16(model + kCacheEntries + 2 * i) == v) {
            if (Read32(model + kCacheTags + 4 * i) == tag) {
                ctx->eax = 0;
                return Ret(ctx, 8);
            }
            Write32(model + kCacheReuse, Read32(model + kCacheReuse) + 1);
            Write32(model + kCacheTags + 4 * i, tag);
            ctx->eax = 1;
            return Ret(ctx, 8);
        }
        YieldCheck(ctx);
    }
    const uint32_t next = Read32(model + kCacheNext);
    Write16(model + kCacheEntries + 2 * next, static_cast<uint16_t>(v));
    Write32(model + kCacheTags + 4 * next, tag);
    Write32(model + kCacheNext, static_cast<uint32_t>(S32(next + 1) % 16));
    ctx->eax = 1;
    return Ret(ctx, 8);
}

// cdecl (&slot, list, model) -> eax = &slot, which holds the front node. Of the strips
// with the first strip's marker and vertex-count parity, the one that reuses most of the
// model's vertices (an even one also read backwards) moves to the front, reversed when
// that reuses more; ties keep the earlier strip. Frame: the forward copy at [ebp-0xd0],
// the backward one at [ebp-0x68].
GUEST_FUNCTION(0x5de50, strip_list_pick_next) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0xD0;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    const uint32_t slot = Read32(ctx->ebp + 8), list = Read32(ctx->ebp + 0xC), model = Read32(ctx->ebp + 0x10);
    const uint32_t forward = ctx->ebp - 0xD0, backward = ctx->ebp - 0x68;
    const uint32_t sentinel = Read32(list + kListSentinel);
    if (Read32(list + kListSize) == 0) {
        Write32(slot, 0);
    } else {
        const uint32_t first = Read32(sentinel + kNodeNext);
        const uint32_t first_strip = Read32(first + kNodeStrip);
        const int32_t k0 = StripElements(first_strip) - 1;
        const bool marker = Read16(StripAt(first_strip, static_cast<uint32_t>(k0))) != 0;
        uint32_t best = first;
        int32_t best_gain = -1;
        bool best_reversed = false;
        for (ctx->esi = first; ctx->esi != sentinel; ctx->esi = Read32(ctx->esi + kNodeNext)) {
            ctx->edi = Read32(ctx->esi + kNodeStrip);
            // tree-check signed-arithmetic-overflow: a strip's element count is half a signed 32-bit difference, within 2^30 of 0
            const int32_t k = StripElements(ctx->edi) - 1;
            if ((Read16(StripAt(ctx->edi, static_cast<uint32_t>(k))) != 0) == marker && (k & 1) == (k0 & 1)) {
                CopyCache(forward, model);
                for (ctx->ebx = 0; S32(ctx->ebx) < k; ++ctx->ebx) {
                    CallThiscall(ctx, 0x5df4e, vertex_cache_add, forward, kCandidateTag, Read16(StripAt(ctx->edi, ctx->ebx)));
                    YieldCheck(ctx);
                }
                bool reversed = false;
                if ((k & 1) == 0) {
                    CopyCache(backward, model);
                    for (ctx->ebx = static_cast<uint32_t>(k); S32(ctx->ebx) > 0; --ctx->ebx) {
                        CallThiscall(ctx, 0x5dfa6, vertex_cache_add, backward, kCandidateTag,
                                     Read16(StripAt(ctx->edi, ctx->ebx - 1)));
                        YieldCheck(ctx);
                    }
                    if (Read32(backward + kCacheReuse) > Read32(forward + kCacheReuse)) {
                        CopyCache(forward, backward);
                        reversed = true;
                    }
                }
                const int32_t gain = S32(Read32(forward + kCacheReuse) - Read32(model + kCacheReuse));
                if (gain > best_gain) {
                    best = ctx->esi;
                    best_gain = gain;
                    best_reversed = reversed;
                }
            }
            YieldCheck(ctx);
        }
        if (best_reversed) {
            const uint32_t strip = Read32(best + kNodeStrip);
            uint32_t low = 0, high = static_cast<uint32_t>(StripElements(strip) - 2);
            while (S32(low) < S32(high)) {
                const uint32_t v = Read16(StripAt(strip, low));
                Write16(StripAt(strip, low), Read16(StripAt(strip, high)));
                Write16(StripAt(strip, high), static_cast<uint16_t>(v));
                ++low;
                --high;
                YieldCheck(ctx);
            }
        }
        if (best != first) {
            const uint32_t strip = Read32(best + kNodeStrip);
            Write32(best + kNodeStrip, Read32(first + kNodeStrip));
            Write32(first + kNodeStrip, strip);
        }
        Write32(slot, Read32(sentinel + kNodeNext));
    }
    ctx->eax = slot;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx);
}

// cdecl (list) -> eax = the strips' vertices plus two for every seam (-2 for no strip); a
// strip without storage counts -1.
GUEST_FUNCTION(0x5e0c0, strip_list_joined_length) {
    const uint32_t list = Arg(ctx, 0), sentinel = Read32(list + kListSentinel);
    ctx->eax = 0;
    for (uint32_t node = Read32(sentinel + kNodeNext); node != sentinel; node = Read32(node + kNodeNext)) {
        // tree-check signed-arithmetic-overflow: a strip's element count is half a signed 32-bit difference, within 2^30 of 0
        ctx->eax += static_cast<uint32_t>(StripElements(Read32(node + kNodeStrip)) - 1);
        YieldCheck(ctx);
    }
    ctx->eax += 2 * Read32(list + kListSize) - 2;
    return Ret(ctx);
}

// ---- passes, stitching and the driver ----

// cdecl (list): deletes every strip and node; the sentinel stays.
GUEST_FUNCTION(0x5e9d0, strip_list_delete_all) {
    const uint32_t list = Arg(ctx, 0), sentinel = Read32(list + kListSentinel);
    for (uint32_t node = Read32(sentinel + kNodeNext); node != sentinel;) {
        const uint32_t next = Read32(node + kNodeNext);
        DeleteNode(ctx, list, node, {0x5ea0b, 0x5ea2c, 0x5ea4f});
        node = next;
        YieldCheck(ctx);
    }
    return Ret(ctx);
}

// this-call on the adjacency, not read (list, &buffer), ret 8: eax = the indices written
// into a new buffer. The first strip goes first as it is; each next one comes from the
// cache model's choice, joined by the last and first index when they differ and by one
// more index when its marker asks for the other parity. Every strip is freed as it goes.
// Frame: the cache model at [ebp-0x78] (its tags are left as the stack holds them), the
// choice's slot at [ebp-0x10]; esi = the list, edi = out, ebx = the buffer.
GUEST_FUNCTION(0x5e620, strip_list_stitch) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= 0x78;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = Read32(ctx->ebp + 8);
    const uint32_t model = ctx->ebp - 0x78, slot = ctx->ebp - 0x10;
    const uint32_t sentinel = Read32(ctx->esi + kListSentinel);
    uint32_t capacity = 3 * Read32(ctx->esi + kListSize) + 2;
    for (uint32_t node = Read32(sentinel + kNodeNext); node != sentinel; node = Read32(node + kNodeNext)) {
        // tree-check signed-arithmetic-overflow: a strip's element count is half a signed 32-bit difference, within 2^30 of 0
        capacity += static_cast<uint32_t>(StripElements(Read32(node + kNodeStrip)) - 1);
        YieldCheck(ctx);
    }
    ctx->ebx = Allocate(ctx, capacity * 2, 0x5e6a4);
    // The game goes on without testing the buffer and would write the indices at address 0.
    if (ctx->ebx == 0) FailGuestState(ctx, 0x5e620, "the joined strip could not be allocated");
    Write32(model + kCacheReuse, 0);
    for (uint32_t i = 0; i < kCacheSlots; ++i) Write16(model + kCacheEntries + 2 * i, 0xFFFF);
    Write32(model + kCacheNext, 0);
    ctx->edi = 0;
    const auto emit = [ctx, model](uint32_t strip, uint32_t return_address) {
        const int32_t n = StripElements(strip) - 1;
        for (uint32_t j = 0; S32(j) < n; ++j) {
            const uint32_t v = Read16(StripAt(strip, j));
            Write16(ctx->ebx + 2 * ctx->edi, static_cast<uint16_t>(v));
            ++ctx->edi;
            CallThiscall(ctx, return_address, vertex_cache_add, model, kEmittedTag, v);
            YieldCheck(ctx);
        }
    };
    // An empty list (no strip at all) writes nothing: its sentinel holds no strip, and its
    // strip word, never set, would be taken for a record.
    if (Read32(ctx->esi + kListSize) != 0) {
        const uint32_t first = Read32(sentinel + kNodeNext);
        emit(Read32(first + kNodeStrip), 0x5e726);
        DeleteNode(ctx, ctx->esi, first, {0x5e74d, 0x5e770, 0x5e78f});
    }
    while (Read32(ctx->esi + kListSize) != 0) {
        CallCdecl(ctx, 0x5e7b3, strip_list_pick_next, slot, ctx->esi, model);
        const uint32_t node = Read32(ctx->eax), strip = Read32(node + kNodeStrip);
        const uint32_t last = Read16(ctx->ebx + 2 * (ctx->edi - 1)), first = Read16(StripAt(strip, 0));
        if (first != last) {
            Write16(ctx->ebx + 2 * ctx->edi, static_cast<uint16_t>(last));
            Write16(ctx->ebx + 2 * (ctx->edi + 1), static_cast<uint16_t>(first));
            ctx->edi += 2;
        }
        const bool marker = Read16(StripAt(strip, static_cast<uint32_t>(StripElements(strip) - 1))) != 0;
        if (marker != ((ctx->edi & 1) == 0)) {
            Write16(ctx->ebx + 2 * ctx->edi, static_cast<uint16_t>(first));
            ++ctx->edi;
        }
        emit(strip, 0x5e86a);
        DeleteNode(ctx, ctx->esi, node, {0x5e895, 0x5e8b8, 0x5e8d7});
        YieldCheck(ctx);
    }
    Write32(Read32(ctx->ebp + 0xC), ctx->ebx);
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}

// this-call on the adjacency (list, max, look-ahead), ret 12: one pass. Until no free
// triangle is left, the free triangle with the fewest free neighbours (none counting as
// four) and, among its start edges, the fewest swaps per vertex wins; its strip is grown
// again, marked used and appended with the pass's toggle as marker, and an odd strip
// flips the toggle. Frame of 0x2064 bytes below the registration, made through the stack
// probe: A at [ebp-0x2070], B at [ebp-0x106c], the toggle byte [ebp-0x1c], best degree
// [ebp-0x20], best score (f32) [ebp-0x24], best triangle [ebp-0x28], best edge [ebp-0x2c],
// swaps [ebp-0x30], scratch [ebp-0x34], the strip's count [ebp-0x38], its record
// [ebp-0x3c]. esi = this, edi = the list. 0x5f020 is the head of the copy loop: ebx = j,
// the record and count in their locals.
namespace guest {
static void strip_builder_make_strips_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kFrameBytes = 0x2064;
    const auto local = [ctx](uint32_t offset) { return ctx->ebp - offset; };
    const auto entry_a = [ctx](uint32_t j) { return ctx->ebp - 0x2070 + 4 * j; };
    const auto entry_b = [ctx](uint32_t j) { return ctx->ebp - 0x106c + 4 * j; };
    const auto grow = [ctx, local](uint32_t t, uint32_t k, uint32_t swaps, uint32_t return_address) {
        PushArgs(ctx, t, k, Read32(ctx->ebp + 0xC), swaps, Read8(ctx->ebp + 0x10), Read8(local(0x1c)),
                 ctx->ebp - 0x2070, ctx->ebp - 0x106c);
        ctx->ecx = ctx->esi;
        Call(ctx, return_address, strip_grow);
        return ctx->eax;
    };
    if (entry == 1) goto copy_loop;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, 0x19c71e);
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    ctx->eax = kFrameBytes;
    Call(ctx, 0x5edd1, crt_chkstk);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(ctx->ebp - 0x10, ctx->esp);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    FillWords(ctx->esi);
    Write8(local(0x1c), 1);
    for (;;) {
        Write32(local(0x20), 0x7FFFFFFF);
        WriteF32(local(0x24), 2.0f);   // an immediate of the code, not image data
        if (S32(Read32(ctx->esi + kAdjCount)) <= 0) break;
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->esi + kAdjCount)); ++i) {
            if (Read32(Word(ctx->esi, i)) == 0) {
                int32_t d = 0;
                for (uint32_t e = 0; e < 3; ++e) {
                    if (FreeTriangle(ctx->esi, Read32(Neighbour(ctx->esi, i, e)))) ++d;
                }
                if (d == 0) d = 4;
                if (d <= S32(Read32(local(0x20)))) {
                    for (uint32_t k = 0; k < 3; ++k) {
                        const uint32_t n = grow(i, k, local(0x30), 0x5eec3);
                        const double score = n == 3 ? static_cast<double>(ReadF32(kUnitScore))
                                                    : static_cast<double>(S32(Read32(local(0x30)))) / S32(n);
                        if (d < S32(Read32(local(0x20))) ||
                            (d == S32(Read32(local(0x20))) && score < static_cast<double>(ReadF32(local(0x24))))) {
                            Write32(local(0x20), static_cast<uint32_t>(d));
                            WriteF32(local(0x24), static_cast<float>(score));
                            Write32(local(0x28), i);
                            Write32(local(0x2c), k);
                        }
                        YieldCheck(ctx);
                    }
                }
            }
            YieldCheck(ctx);
        }
        if (Read32(local(0x20)) == 0x7FFFFFFF) break;
        Write32(local(0x38), grow(Read32(local(0x28)), Read32(local(0x2c)), local(0x34), 0x5ef7d));
        for (uint32_t j = 0; S32(j) < S32(Read32(local(0x38))); ++j) Write32(Word(ctx->esi, Read32(entry_a(j))), 1);
        Write32(local(0x3c), Allocate(ctx, 16, 0x5efac));
        // The game goes on without testing the record or its storage and would fill them at
        // address 0.
        if (Read32(local(0x3c)) == 0) FailGuestState(ctx, 0x5edb0, "a strip record could not be allocated");
        SetTryState(ctx, 0);
        {
            const uint32_t elements = Read32(local(0x38)) + 1;
            const uint32_t data = Allocate(ctx, elements * 2, 0x5efd8);
            if (data == 0) FailGuestState(ctx, 0x5edb0, "a strip's indices could not be allocated");
            for (uint32_t j = 0; j < elements; ++j) Write16(data + 2 * j, 0);
            Write32(Read32(local(0x3c)) + kStripFirst, data);
            Write32(Read32(local(0x3c)) + kStripLast, data + 2 * elements);
            Write32(Read32(local(0x3c)) + kStripEnd, data + 2 * elements);
        }
        SetTryState(ctx, -1);
        ctx->ebx = 0;
    copy_loop:
        while (S32(ctx->ebx) < S32(Read32(local(0x38)))) {
            Write16(StripAt(Read32(local(0x3c)), ctx->ebx),
                    static_cast<uint16_t>(Index(ctx->esi, 3 * Read32(entry_a(ctx->ebx)) + Read32(entry_b(ctx->ebx)))));
            ++ctx->ebx;
            YieldCheck(ctx);
        }
        Write16(StripAt(Read32(local(0x3c)), ctx->ebx), Read8(local(0x1c)));
        AppendNode(ctx, ctx->edi, Read32(local(0x3c)), 0x5f06c, 0x5edb0);
        if (Read32(local(0x38)) & 1) Write8(local(0x1c), Read8(local(0x1c)) != 0 ? 0 : 1);
        YieldCheck(ctx);
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 12);
}
}  // namespace guest
GUEST_FUNCTION(0x5edb0, strip_builder_make_strips) { strip_builder_make_strips_body(ctx, 0); }
GUEST_ENTRY(0x5f020, strip_builder_make_strips_5f020) { strip_builder_make_strips_body(ctx, 1); }
// Starts two bytes into the copy loop's first instruction; nothing says what it does.
GUEST_UNTRANSLATED_ENTRY(0x5f022, strip_builder_make_strips_5f022);

// cdecl (count, indices, &index count or 0, &buffer) -> eax = the strip's index count; 0
// for no triangle or no list, with nothing written. Of the look-ahead pass and the plain
// one, the shorter joined list wins (a tie keeps the first); the caller owns the buffer.
// Guard frame: the adjacency at [ebp-0x30], the best list at [ebp-0x3c], the pass list
// at [ebp-0x48], the best length at [ebp-0x4c]; edi = the pass's look-ahead flag.
GUEST_FUNCTION(0x5f120, tri_strip_build) {
    if (Arg(ctx, 0) == 0 || Arg(ctx, 1) == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    GuardFrameEnter(ctx, 0x19c748, 0x44);
    const uint32_t adj = ctx->ebp - 0x30, best = ctx->ebp - 0x3c, pass = ctx->ebp - 0x48, best_length = ctx->ebp - 0x4c;
    SetTryState(ctx, 0);
    CallThiscall(ctx, 0x5f16b, strip_adjacency_build, adj, Read32(ctx->ebp + 8), Read32(ctx->ebp + 0xC));
    MakeList(ctx, best, 0x5f184, 0x5f120);
    SetTryState(ctx, 1);
    Write32(best_length, 0);
    for (ctx->edi = 1; S32(ctx->edi) >= 0; --ctx->edi) {
        MakeList(ctx, pass, 0x5f1b2, 0x5f120);
        SetTryState(ctx, 2);
        CallThiscall(ctx, 0x5f1d0, strip_builder_make_strips, adj, pass, 1024u, ctx->edi);
        CallCdecl(ctx, 0x5f1da, strip_list_joined_length, pass);
        if (Read32(best_length) == 0 || S32(ctx->eax) < S32(Read32(best_length))) {
            Push(ctx, ctx->eax);
            CallCdecl(ctx, 0x5f1f6, strip_list_delete_all, best);
            const uint32_t sentinel = Read32(pass + kListSentinel);
            for (uint32_t node = Read32(sentinel + kNodeNext); node != sentinel; node = Read32(node + kNodeNext)) {
                AppendNode(ctx, best, Read32(node + kNodeStrip), 0x5f22a, 0x5f120);
                YieldCheck(ctx);
            }
            Write32(best_length, Pop(ctx));
        } else {
            CallCdecl(ctx, 0x5f250, strip_list_delete_all, pass);
        }
        DestroyList(ctx, pass, 0x5f262, 0x5f270);
        SetTryState(ctx, 1);
        YieldCheck(ctx);
    }
    CallThiscall(ctx, 0x5f28a, strip_list_stitch, adj, best, Read32(ctx->ebp + 0x14));
    ctx->esi = ctx->eax;
    if (Read32(ctx->ebp + 0x10) != 0) Write32(Read32(ctx->ebp + 0x10), ctx->esi);
    DestroyList(ctx, best, 0x5f2a8, 0x5f2b6);
    SetTryState(ctx, -1);
    Free(ctx, Read32(adj + kAdjWords), 0x5f2cc);
    Free(ctx, Read32(adj + kAdjLinks), 0x5f2dc);
    ctx->eax = ctx->esi;
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
