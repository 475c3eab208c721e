// The path-node file: the 32-entry sorted node list with its insert and remove, the
// previous-node chain (reversal and the 16-entry copy), a node object's score and the
// per-node reset; the usability of a direct link for an actor, the reachability flood and
// the sight test over a search's candidate list; and the two best-first searches over the
// level's links, the reset of every node and the random pick among reachable nodes.
// The link check, the flood and the sight test run under the engine's guard with their
// frame handlers; their catch funclets' slots are not given: the caught text at ebp-0x18
// and the throw slot at ebp-0x14, above the locals. The searches' frame handlers are not
// given: each runs under a host guard (plain form, its name), and their catch funclets
// stay untranslated (nothing reaches them). The calls' return addresses are chosen inside
// each routine.
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x134e0, math_rand);
GUEST_EXTERN(0x134f0, math_frand);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x5ade0, actor_reach_flags);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x10c740, bsp_line_check);
GUEST_EXTERN(0xca630, actor_point_reachable);
GUEST_EXTERN(0xcba80, actor_target_reachable);

namespace guest {
namespace {
// A path node (actor1392_b and its subclasses).
constexpr uint32_t kClass = 36, kName = 32, kLocation = 620, kIncoming = 1088, kOutgoing = 1152, kSecondLinks = 1216,
                   kCost = 1344, kMarkSurcharge = 1352, kNodeNext = 1356, kOpenNext = 1360, kOpenPrevious = 1364,
                   kFirstStep = 1368, kPathPrevious = 1372, kEntryCost = 1376, kBaseEntryCost = 1380, kNodeFlags = 1384,
                   kHeldObject = 1392;
constexpr uint32_t kBlocked = 0x1, kMarked = 0x2, kScriptedEntryCost = 0x8;
constexpr uint32_t kLinkSlots = 16, kNoLink = 0xFFFFFFFFu;
constexpr uint32_t kResetCost = 10000000;
// The sorted list of up to 32 nodes: nodes, then keys, then the count.
constexpr uint32_t kListKeys = 128, kListCount = 256, kListBytes = 260, kListCapacity = 32;
// The holder of the chain's first 16 steps.
constexpr uint32_t kChainTable = 1652, kChainTableEntries = 16;
// The searching actor.
constexpr uint32_t kLevel = 508, kRadius = 988, kHeight = 992, kMoveFlags = 1092, kClassFlags = 1104, kEyeHeight = 1368,
                   kJitter = 1732;
constexpr uint32_t kPassesBlocked = 0x2, kBlockedByActor2044 = 0x100, kActor2044Blocks = 0x8, kActor2044Flags = 1844;
// The level, its links and its world actor.
constexpr uint32_t kLevelLinks = 128, kLevelReachWord = 132, kLevelModel = 140, kLevelLineCheckSlot = 192 / 4;
constexpr uint32_t kLinkBytes = 28, kLinkDistance = 0, kLinkStart = 4, kLinkEnd = 8, kLinkRadius = 12, kLinkHeight = 16,
                   kLinkFlags = 20;
constexpr uint32_t kWorldNodeHead = 1728;
// A held object of an actor1396_b node.
constexpr uint32_t kHeldReadiness = 564, kHeldValue = 1196, kProbeName = 313;

constexpr uint32_t kScriptEventSlot = 4;
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, kGamePackage};
constexpr ClassRef kActor1392B{0x447f94, 0x72180, 0x74520, 0, kGamePackage};
constexpr ClassRef kActor1396B{0x447fc0, 0x729c0, 0x792d0, 0, kGamePackage};

// Game data.
constexpr uint32_t kReference = 0x22a038, kOne = 0x22f1d4, kHeightWindow = 0x251760, kClosenessFactor = 0x25175c,
                   kMarkerFraction = 0x22f334, kReadyBelow = 0x245000, kJitterAbove = 0x237e68, kPickRange = 0x24f560;
constexpr uint32_t kScoreFunctionName = 0x4485a4, kEntryCostFunctionName = 0x4486f4;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kNameTableGlobal = 0x381030;
constexpr uint32_t kRunawayFormat = 0x251898, kTooManyNodesFormat = 0x251848, kTooManyNodesEvent = 773;
constexpr uint32_t kFrontSlack = 150;

// The guarded routines' catch and throw slots, above their locals.
constexpr int32_t kCatchSlot = -0x18, kThrowSlot = -0x14;

uint32_t Local(const GuestContext* ctx, int32_t offset) { return ctx->ebp + static_cast<uint32_t>(offset); }

// A guarded this-call with two stack arguments, ret 8: the frame with the handler and the
// locals, esi = this, edi = the first argument, try state 0 around the body, which leaves
// the result in eax.
template <class Body>
void GuardedThiscall(GuestContext* ctx, uint32_t handler, uint32_t locals, Body body) {
    GuardFrameEnter(ctx, handler, locals);
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(ctx->ebp + 8);
    SetTryState(ctx, 0);
    body();
    SetTryState(ctx, -1);
    GuardFrameLeave(ctx);
    Ret(ctx, 8);
}
uint32_t NameText(uint32_t object) { return Read32(Read32(kNameTableGlobal) + 4 * Read32(object + kName)) + 12; }

uint32_t ListNode(uint32_t list, uint32_t i) { return Read32(list + 4 * i); }
uint32_t ListKey(uint32_t list, uint32_t i) { return Read32(list + kListKeys + 4 * i); }

uint32_t LinkAt(uint32_t level, uint32_t index) { return Read32(level + kLevelLinks) + kLinkBytes * index; }
// A link suits an actor of integer radius r and height h with capability mask m when twice
// its radius and height reach r and h (signed) and its flags lie within m.
bool LinkSuits(uint32_t link, uint32_t r, uint32_t h, uint32_t mask) {
    return S32(2 * Read32(link + kLinkRadius)) >= S32(r) && S32(2 * Read32(link + kLinkHeight)) >= S32(h) &&
           (Read32(link + kLinkFlags) & ~mask) == 0;
}
// The actor's collision radius and height in the current rounding mode.
uint32_t RoundedRadius(const GuestContext* ctx, uint32_t actor) { return FpuToInt32(ctx, ReadF32(actor + kRadius)); }
uint32_t RoundedHeight(const GuestContext* ctx, uint32_t actor) { return FpuToInt32(ctx, ReadF32(actor + kHeight)); }

// The script function named by the name global run on the object with the parameter block.
void RunScriptFunction(GuestContext* ctx, uint32_t object, uint32_t name_global, uint32_t block, uint32_t find_return,
                       uint32_t call_return) {
    CallThiscall(ctx, find_return, object_find_function_checked, object, Read32(name_global), 0u);
    CallThiscall(ctx, call_return, VirtualTarget(object, kScriptEventSlot), object, ctx->eax, block, 0u);
}

void PushPoint(GuestContext* ctx, uint32_t point) {
    for (uint32_t c = 12; c != 0; c -= 4) Push(ctx, Read32(point + c - 4));
}
}  // namespace
}  // namespace guest

// ---- the sorted list, the chain and the reset ----

// this-call on a list (node, key), ret 8: the node goes in front of the first entry whose
// key is not smaller (two probes at n/2 and n/4 further on a long list, then a linear
// scan); a full list drops its last entry, and a key above all 32 changes nothing.
GUEST_FUNCTION(0xe98d0, path_node_sorted_insert) {
    const uint32_t list = ctx->ecx, node = Arg(ctx, 0), key = Arg(ctx, 1);
    const int32_t count = S32(Read32(list + kListCount));
    int32_t s = 0;
    if (count > 8) {
        const int32_t m = count / 2;
        if (S32(key) > S32(ListKey(list, m))) s = m;
        if (count > 16) {
            // tree-check signed-arithmetic-overflow: count is above 16 and s is 0 or count / 2
            const int32_t p = s + count / 4;
            if (S32(key) > S32(ListKey(list, p))) s = p;
        }
    }
    while (s < count && S32(key) > S32(ListKey(list, s))) {
        ++s;
        YieldCheck(ctx);
    }
    if (s < S32(kListCapacity)) {
        const uint32_t at = static_cast<uint32_t>(s);
        uint32_t aside_node = ListNode(list, at), aside_key = ListKey(list, at);
        Write32(list + 4 * at, node);
        Write32(list + kListKeys + 4 * at, key);
        if (count < S32(kListCapacity)) Write32(list + kListCount, static_cast<uint32_t>(count) + 1);
        for (uint32_t i = at + 1; S32(i) < S32(Read32(list + kListCount)); ++i) {
            const uint32_t old_node = ListNode(list, i), old_key = ListKey(list, i);
            Write32(list + 4 * i, aside_node);
            Write32(list + kListKeys + 4 * i, aside_key);
            aside_node = old_node;
            aside_key = old_key;
            YieldCheck(ctx);
        }
    }
    return Ret(ctx, 8);
}

// this-call on a list (index), ret 4: the entries above the index move down one; the count
// drops by one whatever the index.
GUEST_FUNCTION(0xe99f0, path_node_sorted_remove) {
    const uint32_t list = ctx->ecx;
    for (uint32_t k = Arg(ctx, 0); S32(k) < S32(Read32(list + kListCount) - 1); ++k) {
        Write32(list + 4 * k, ListNode(list, k + 1));
        Write32(list + kListKeys + 4 * k, ListKey(list, k + 1));
        YieldCheck(ctx);
    }
    Write32(list + kListCount, Read32(list + kListCount) - 1);
    return Ret(ctx, 4);
}

// this-call on a holder (first node), ret 4: the chain's first 16 nodes (+1372 links) at
// +1652, zeros after its end.
GUEST_FUNCTION(0xe9a40, chain_table16_fill) {
    uint32_t node = Arg(ctx, 0);
    for (uint32_t k = 0; k < kChainTableEntries; ++k) {
        Write32(ctx->ecx + kChainTable + 4 * k, node);
        if (node != 0) node = Read32(node + kPathPrevious);
    }
    return Ret(ctx, 4);
}

// (node), ret 4, ecx not read: the +1372 chain reversed; eax = its old last node, now first.
GUEST_FUNCTION(0xe9a70, path_chain_reverse) {
    uint32_t node = Arg(ctx, 0);
    if (node != 0) {
        uint32_t previous = 0;
        for (uint32_t next = Read32(node + kPathPrevious); next != 0; next = Read32(node + kPathPrevious)) {
            Write32(node + kPathPrevious, previous);
            previous = node;
            node = next;
            YieldCheck(ctx);
        }
        Write32(node + kPathPrevious, previous);
    }
    ctx->eax = node;
    return Ret(ctx, 4);
}

// this-call on a node's object (actor), ret 4: st0 = the score its script function writes
// into the block {actor, f32 0.0} (0.0 when it writes nothing).
GUEST_FUNCTION(0xe9ac0, path_node_object_score) {
    const uint32_t object = ctx->ecx, actor = Arg(ctx, 0);
    ctx->esp -= 8;
    const uint32_t block = ctx->esp;
    Write32(block, actor);
    WriteF32(block + 4, 0.0f);
    RunScriptFunction(ctx, object, kScoreFunctionName, block, 0xe9ae4, 0xe9af6);
    FldF32(ctx, block + 4);
    ctx->esp += 8;
    return Ret(ctx, 4);
}

// this-call on the searching actor (node), ret 4: the mark cleared, the cost 10,000,000,
// the open-list links cleared, and the entry cost from the node's script function (block
// {actor, 0}) when its bit 3 is set, else from its base entry cost.
GUEST_FUNCTION(0xe9b10, path_node_reset) {
    const uint32_t actor = ctx->ecx, node = Arg(ctx, 0);
    Write32(node + kNodeFlags, Read32(node + kNodeFlags) & ~kMarked);
    Write32(node + kCost, kResetCost);
    Write32(node + kOpenNext, 0);
    Write32(node + kOpenPrevious, 0);
    if (Read32(node + kNodeFlags) & kScriptedEntryCost) {
        ctx->esp -= 8;
        const uint32_t block = ctx->esp;
        Write32(block, actor);
        Write32(block + 4, 0);
        RunScriptFunction(ctx, node, kEntryCostFunctionName, block, 0xe9b6b, 0xe9b80);
        Write32(node + kEntryCost, Read32(block + 4));
        ctx->esp += 8;
    } else {
        Write32(node + kEntryCost, Read32(node + kBaseEntryCost));
    }
    return Ret(ctx, 4);
}

// ---- link usability, the flood and the sight test ----

namespace guest {
namespace {
// The collision record of the level's line check sits below the catch and throw slots.
constexpr int32_t kQueryHit = -0x44;
constexpr uint32_t kQueryLocals = 0x44 - 0xc;
constexpr uint32_t kHitActor = 4;

struct QueryListReturns {
    uint32_t reach, line_check, registration, link;
};

// One of the start node's link lists (esi = the actor, edi = the start node, ebx = the end
// node): 1 or 0 when a link decides, -1 when none does.
int QueryLinkList(GuestContext* ctx, uint32_t list, const QueryListReturns& r) {
    const uint32_t actor = ctx->esi, start = ctx->edi, end = ctx->ebx, level = Read32(actor + kLevel);
    for (uint32_t i = 0; i < kLinkSlots; ++i) {
        YieldCheck(ctx);
        const uint32_t index = Read32(start + list + 4 * i);
        if (index == kNoLink) break;
        const uint32_t link = LinkAt(level, index);
        if (Read32(link + kLinkEnd) != end) continue;
        const uint32_t radius = RoundedRadius(ctx, actor), height = RoundedHeight(ctx, actor);
        CallThiscall(ctx, r.reach, actor_reach_flags, actor);
        if (!LinkSuits(link, radius, height, ctx->eax)) continue;
        const uint32_t hit = Local(ctx, kQueryHit);
        PushArgs(ctx, hit, actor, end + kLocation, start + kLocation, 6u, 0u, 0u, 0u, 0u);
        ctx->ecx = level;
        Call(ctx, r.line_check, VirtualTarget(level, kLevelLineCheckSlot));
        const uint32_t blocker = Read32(hit + kHitActor);
        if (blocker == 0) return 1;
        ClassGetInline(ctx, kActor2044, r.registration, r.link);
        if (!ClassChainHolds(ctx, Read32(blocker + kClass), ctx->eax)) return 1;
        // An actor2044 in the way: it stops only actors with bit 8 of +1104 that cannot
        // pass (bit 1 of +1092 clear), and only while its bit 3 of +1844 is set.
        if ((Read32(actor + kClassFlags) & kBlockedByActor2044) == 0) continue;
        if (Read32(actor + kMoveFlags) & kPassesBlocked) return 1;
        if (Read32(blocker + kActor2044Flags) & kActor2044Blocks) continue;
        return 1;
    }
    return -1;
}

// The flood keeps nothing but the slots.
constexpr uint32_t kFloodLocals = 0x18 - 0xc;

// The sight test's frame: its local sorted list below the slots.
constexpr int32_t kSightList = -0x11c;
constexpr uint32_t kSightLocals = 0x11c - 0xc;

// The candidates after entry 0 that the sight test keeps in `list`, sorted by their cost
// F (the square root of their key, rounded, plus their path cost): cheaper than the
// limit (entry 0's key plus its cost), within the height window of the viewer and,
// unless behind it as seen towards the chosen node, cheaper than the larger of the limit
// times the closeness factor and the limit less 150.
void KeepCandidates(GuestContext* ctx, uint32_t candidates, uint32_t viewer, uint32_t chosen, uint32_t list) {
    const uint32_t limit = ListKey(candidates, 0) + Read32(ListNode(candidates, 0) + kCost);
    for (uint32_t t = 1; S32(t) < S32(Read32(candidates + kListCount)); ++t) {
        YieldCheck(ctx);
        const uint32_t node = ListNode(candidates, t);
        Push(ctx, F32Word(static_cast<double>(S32(ListKey(candidates, t)))));
        Call(ctx, 0xe9f9a, math_sqrt);
        ctx->esp += 4;
        // tree-check f32-rounding-unstored: the square root's result stored as f32
        const float root = static_cast<float>(FpuPop(ctx));
        const uint32_t cost = FpuToInt32(ctx, root) + Read32(node + kCost);
        if (S32(cost) >= S32(limit)) continue;
        // The differences are not stored: they stay in double.
        double dz = static_cast<double>(ReadF32(node + kLocation + 8)) - ReadF32(viewer + kLocation + 8);
        if (dz < ReadF32(kReference)) dz = -dz;
        if (!(dz < ReadF32(kHeightWindow))) continue;
        double dot = 0;  // the x and y products first
        for (uint32_t c = 0; c < 12; c += 4) {
            const double v = ReadF32(viewer + kLocation + c);
            dot += (ReadF32(node + kLocation + c) - v) * (ReadF32(chosen + kLocation + c) - v);
        }
        if (dot < ReadF32(kReference)) {
            CallThiscall(ctx, 0xea00c, path_node_sorted_insert, list, node, cost);
            continue;
        }
        // tree-check f32-rounding-unstored: w = limit x the closeness factor, stored as f32
        const float w = static_cast<float>(static_cast<double>(S32(limit)) * ReadF32(kClosenessFactor));
        const uint32_t scaled = FpuToInt32(ctx, w);
        const uint32_t slack = limit - kFrontSlack;
        const uint32_t threshold = S32(scaled) > S32(slack) ? scaled : slack;
        if (S32(cost) < S32(threshold)) CallThiscall(ctx, 0xea058, path_node_sorted_insert, list, node, cost);
    }
}

// The first kept node, cheapest first, whose line to the viewer's eye is clear of the
// level's model and that the viewer sees goes into the out word.
void TakeFirstInSight(GuestContext* ctx, uint32_t viewer, uint32_t list, uint32_t out) {
    const float eye_z =
        static_cast<float>(static_cast<double>(ReadF32(viewer + kLocation + 8)) + ReadF32(viewer + kEyeHeight));
    const uint32_t model = Read32(Read32(viewer + kLevel) + kLevelModel);
    for (uint32_t j = 0; S32(j) < S32(Read32(list + kListCount)); ++j) {
        YieldCheck(ctx);
        const uint32_t node = ListNode(list, j);
        PushArgs(ctx, Read32(viewer + kLocation), Read32(viewer + kLocation + 4), F32Word(eye_z));
        PushPoint(ctx, node + kLocation);
        ctx->ecx = model;
        Call(ctx, 0xea0d6, bsp_line_check);
        if (Lo8(ctx->eax) == 0) continue;
        PushArgs(ctx, 1u);
        PushPoint(ctx, node + kLocation);
        ctx->ecx = viewer;
        Call(ctx, 0xea10a, actor_point_reachable);
        if (ctx->eax != 0) {
            Write32(out, node);
            return;
        }
    }
}
}  // namespace
}  // namespace guest

// this-call on the actor (start node, end node), ret 8: eax = 1 when a link of the start
// node's two lists leads to the end node, suits the actor and its line through the level
// is clear or blocked by nothing that stops the actor; else 0.
GUEST_FUNCTION(0xe9ba0, actor2044_query) {
    GuardedThiscall(ctx, 0x1a2d70, kQueryLocals, [ctx] {
        ctx->ebx = Read32(ctx->ebp + 12);
        int found = QueryLinkList(ctx, kOutgoing, {0xe9c3d, 0xe9c9a, 0xe9cc1, 0xe9ccd});
        if (found < 0) found = QueryLinkList(ctx, kSecondLinks, {0xe9d7d, 0xe9dda, 0xe9e01, 0xe9e0d});
        ctx->eax = found > 0 ? 1 : 0;
    });
}
GUEST_RETHROW_FUNCLET(0xe9eb0, actor2044_query_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xe9ec4, actor2044_query_unwind_funclet, 0x2516f4);

// this-call on a candidate list (viewer, address of the chosen node), ret 8. Candidates
// after entry 0 cheaper than the chosen one (key 0 plus its cost), at about the viewer's
// height and, in front of it, well cheaper, are sorted by their cost; the first whose
// line to the viewer's eye is clear and that the viewer sees replaces the chosen node.
GUEST_FUNCTION(0xe9f00, actor_sight_test_extended) {
    GuardedThiscall(ctx, 0x1a2d80, kSightLocals, [ctx] {
        const uint32_t candidates = ctx->esi, viewer = ctx->edi, out = Read32(ctx->ebp + 12);
        if (S32(Read32(candidates + kListCount)) < 2) return;
        const uint32_t list = Local(ctx, kSightList);
        Write32(list + kListCount, 0);
        KeepCandidates(ctx, candidates, viewer, Read32(out), list);
        TakeFirstInSight(ctx, viewer, list, out);
    });
}
GUEST_RETHROW_FUNCLET(0xea143, actor_sight_test_extended_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xea157, actor_sight_test_extended_unwind_funclet, 0x251718);

// this-call on the actor (node, capability mask), ret 8: eax = the number of nodes marked
// from the node, depth first, through its outgoing links to unmarked path nodes the actor
// may enter and whose links suit it; the node itself counts once, marked or not.
GUEST_FUNCTION(0xea180, path_flood_mark_reachable) {
    GuardedThiscall(ctx, 0x1a2d90, kFloodLocals, [ctx] {
        const uint32_t actor = ctx->esi, node = ctx->edi, mask = Read32(ctx->ebp + 12);
        ctx->ebx = 1;
        const uint32_t radius = RoundedRadius(ctx, actor), height = RoundedHeight(ctx, actor);
        Write32(node + kNodeFlags, Read32(node + kNodeFlags) | kMarked);
        const uint32_t level = Read32(actor + kLevel);
        for (uint32_t i = 0; i < kLinkSlots; ++i) {
            YieldCheck(ctx);
            const uint32_t index = Read32(node + kOutgoing + 4 * i);
            if (index == kNoLink) break;
            const uint32_t link = LinkAt(level, index), end = Read32(link + kLinkEnd);
            ClassGetInline(ctx, kActor1392B, 0xea22b, 0xea237);
            if (end == 0 || !ClassChainHolds(ctx, Read32(end + kClass), ctx->eax)) continue;
            const uint32_t end_flags = Read32(end + kNodeFlags);
            if (end_flags & kMarked) continue;
            if ((end_flags & kBlocked) && (Read32(actor + kMoveFlags) & kPassesBlocked) == 0) continue;
            if (!LinkSuits(link, radius, height, mask)) continue;
            CallThiscall(ctx, 0xea2a0, path_flood_mark_reachable, actor, end, mask);
            ctx->ebx += ctx->eax;
        }
        ctx->eax = ctx->ebx;
    });
}
GUEST_RETHROW_FUNCLET(0xea2c3, path_flood_mark_reachable_rethrow_funclet, kCatchSlot, kThrowSlot, eax, ecx);
GUEST_UNWIND_FUNCLET(0xea2d7, path_flood_mark_reachable_unwind_funclet, 0x251764);

// ---- the searches ----

namespace guest {
namespace {
// The advances an insertion walk may make before the search gives up as runaway.
constexpr uint32_t kInsertWalkLimit = 500;

// One search's state: the open list threads through the nodes (+1360 next, +1364
// previous, 0 at the head); the marker trails it at a fraction of its length so that an
// insertion walk may start there.
struct Search {
    uint32_t current, marker, balance, advances;
    bool first_steps;  // the scoring search carries each node's first step along
};

// Relaxes `node`, reached from the current node, with the new cost; false when its
// insertion walk ran away.
bool Relax(GuestContext* ctx, Search& s, uint32_t node, uint32_t cost) {
    if (!(S32(Read32(node + kCost)) > S32(cost))) return true;
    const uint32_t current = s.current;
    if (s.first_steps) Write32(node + kFirstStep, Read32(current + kFirstStep));
    Write32(node + kPathPrevious, current);
    const uint32_t old_cost = Read32(node + kCost), predecessor = Read32(node + kOpenPrevious);
    if (predecessor != 0) {
        const uint32_t successor = Read32(node + kOpenNext);
        Write32(predecessor + kOpenNext, successor);
        if (successor != 0) Write32(successor + kOpenPrevious, predecessor);
        if (node == s.marker) {
            if (S32(Read32(predecessor + kCost)) > S32(cost)) s.marker = predecessor;
        } else if (S32(old_cost) > S32(Read32(s.marker + kCost)) && S32(cost) < S32(Read32(s.marker + kCost))) {
            --s.balance;
        }
    } else if (S32(cost) <= S32(Read32(s.marker + kCost))) {
        --s.balance;
    } else {
        ++s.balance;
    }
    Write32(node + kCost, cost);
    uint32_t walk = S32(Read32(s.marker + kCost)) < S32(cost) ? s.marker : current;
    for (uint32_t advances = 0;;) {
        const uint32_t next = Read32(walk + kOpenNext);
        if (next == 0 || !(S32(Read32(next + kCost)) < S32(Read32(node + kCost)))) break;
        if (++advances > kInsertWalkLimit) return false;
        walk = next;
        YieldCheck(ctx);
    }
    const uint32_t successor = Read32(walk + kOpenNext);
    if (successor != node) {
        if (successor != 0) Write32(successor + kOpenPrevious, node);
        Write32(node + kOpenNext, successor);
        Write32(walk + kOpenNext, node);
        Write32(node + kOpenPrevious, walk);
    }
    return true;
}

// After a node's links: the balance grows by one and the marker advances until its count
// reaches balance x the fraction (formed in double, stored as f32, rounded).
void AdvanceMarker(GuestContext* ctx, Search& s) {
    ++s.balance;
    // tree-check f32-rounding-unstored: the product formed in double and stored as f32 before the conversion
    const float product = static_cast<float>(static_cast<double>(S32(s.balance)) * ReadF32(kMarkerFraction));
    const int32_t target = S32(FpuToInt32(ctx, product));
    while (S32(s.advances) < target) {
        ++s.advances;
        if (const uint32_t next = Read32(s.marker + kOpenNext); next != 0) s.marker = next;
        YieldCheck(ctx);
    }
}

// The scoring search's look at a node: the object held by an actor1396_b node, when it
// qualifies, scores value / cost and then its script score / cost against the best so far.
void ScoreNode(GuestContext* ctx, uint32_t actor, uint32_t node, uint32_t best_slot, uint32_t out, uint32_t scoring,
               uint32_t& best_node) {
    ClassGetInline(ctx, kActor1396B, 0xea3a6, 0xea3b2);
    if (!ClassChainHolds(ctx, Read32(node + kClass), ctx->eax)) return;
    const uint32_t held = Read32(node + kHeldObject);
    if (held == 0) return;
    CallThiscall(ctx, 0xea3d4, object_is_probing, held, kProbeName);
    if (ctx->eax == 0 && !(scoring != 0 && ReadF32(held + kHeldReadiness) < ReadF32(kReadyBelow))) return;
    if (!(ReadF32(held + kHeldValue) / static_cast<double>(S32(Read32(node + kCost))) > ReadF32(best_slot))) return;
    CallThiscall(ctx, 0xea42a, path_node_object_score, held, actor);
    const double score = FpuPop(ctx) / static_cast<double>(S32(Read32(node + kCost)));
    if (!(score > ReadF32(best_slot))) return;
    WriteF32(best_slot, static_cast<float>(score));
    Write32(out, Read32(node + kFirstStep));
    best_node = node;
}

// The backward search's cost of the link from `from` into the current node: its distance
// plus from's entry cost, with a random jitter of the distance while the actor's +1732
// exceeds the threshold; from's mark surcharge on top when from is marked.
uint32_t BackwardLinkCost(GuestContext* ctx, uint32_t actor, uint32_t link, uint32_t from) {
    const uint32_t distance = Read32(link + kLinkDistance);
    uint32_t cost;
    if (ReadF32(actor + kJitter) > ReadF64(kJitterAbove)) {
        Call(ctx, 0xeab6e, math_rand);
        ctx->edx = S32(ctx->eax) < 0 ? 0xFFFFFFFFu : 0;
        Idiv32(ctx, 0xeab75, 2 * distance + 1);
        const uint32_t jitter = distance - ctx->edx;
        // Truncated toward zero; out of range 0x80000000.
        cost = SseTruncToInt32(static_cast<double>(S32(distance + Read32(from + kEntryCost))) +
                               static_cast<double>(S32(jitter)) * ReadF32(actor + kJitter));
    } else {
        cost = Read32(from + kEntryCost) + distance;
    }
    if (Read32(from + kNodeFlags) & kMarked) cost += Read32(from + kMarkSurcharge);
    return cost;
}
}  // namespace
}  // namespace guest

// this-call on the actor (start node, address of the first step, capability mask, best
// score so far f32, scoring switch), ret 20: st0 = the best score. Best first outward over
// the outgoing links; the path to the best node is reversed to run from the start. A
// runaway insertion ends it at once with st0 = the reference constant.
GUEST_FUNCTION(0xea310, path_search_best_score) {
    const uint32_t actor = ctx->ecx, start = Arg(ctx, 0), out = Arg(ctx, 1), mask = Arg(ctx, 2),
                   best_slot = ctx->esp + 16, scoring = Arg(ctx, 4);
    HostGuardEnter(ctx, 0x25178c);
    const uint32_t radius = RoundedRadius(ctx, actor), height = RoundedHeight(ctx, actor),
                   level = Read32(actor + kLevel);
    Search s{start, start, 1, 0, true};
    uint32_t best_node = 0, processed = 0;
    bool runaway = false;
    while (s.current != 0 && !runaway) {
        const uint32_t node = s.current;
        if (Read32(node + kNodeFlags) & kMarked) {
            Write32(node + kFirstStep, node);
            Write32(node + kPathPrevious, 0);
        }
        ScoreNode(ctx, actor, node, best_slot, out, scoring, best_node);
        for (uint32_t i = 0; i < kLinkSlots && !runaway; ++i) {
            YieldCheck(ctx);
            const uint32_t index = Read32(node + kOutgoing + 4 * i);
            if (index == kNoLink) break;
            const uint32_t link = LinkAt(level, index), end = Read32(link + kLinkEnd);
            if (!LinkSuits(link, radius, height, mask) || end == 0) continue;
            runaway =
                !Relax(ctx, s, end, Read32(node + kCost) + Read32(link + kLinkDistance) + Read32(end + kEntryCost));
        }
        if (runaway) break;
        AdvanceMarker(ctx, s);
        if (++processed > 250) {
            if (ReadF32(best_slot) > ReadF32(kReference)) break;
            processed = 200;
        }
        s.current = Read32(node + kOpenNext);
        YieldCheck(ctx);
    }
    if (runaway) {
        FldF32(ctx, kReference);
    } else {
        CallStdcall(ctx, 0xea67c, path_chain_reverse, best_node);
        FldF32(ctx, best_slot);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0xea691, path_search_best_score_ea691);
GUEST_UNTRANSLATED_ENTRY(0xea6a9, path_search_best_score_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xea6bd, path_search_best_score_unwind_funclet);

// this-call on the actor, plain ret: path_node_reset on every node of its level's list.
GUEST_FUNCTION(0xea6e0, path_nodes_reset_all) {
    const uint32_t actor = ctx->ecx;
    HostGuardEnter(ctx, 0x2517c8);
    CallThiscall(ctx, 0xea6fd, checked_member_cast, Read32(actor + kLevel));
    for (uint32_t node = Read32(ctx->eax + kWorldNodeHead); node != 0; node = Read32(node + kNodeNext)) {
        CallThiscall(ctx, 0xea71b, path_node_reset, actor, node);
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xea734, path_nodes_reset_all_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xea748, path_nodes_reset_all_unwind_funclet);

// this-call on the actor (address of the node picked), ret 4: eax = 1 when a marked node
// was seen. Up to four nodes in range and in the eye's clear line are flooded (those the
// actor sees and that carry no mark yet); then one marked node is drawn, each in list
// order with 1/total of the draws left.
GUEST_FUNCTION(0xea780, path_pick_random_reachable) {
    const uint32_t actor = ctx->ecx, out = Arg(ctx, 0);
    HostGuardEnter(ctx, 0x2517ec);
    ctx->esp -= kListBytes;
    const uint32_t list = ctx->esp, level = Read32(actor + kLevel);
    CallThiscall(ctx, 0xea7a5, checked_member_cast, level);
    const uint32_t head = Read32(ctx->eax + kWorldNodeHead);
    uint32_t found = 0;
    if (head != 0 && Read32(level + kLevelReachWord) != 0) {
        const float eye_z =
            static_cast<float>(static_cast<double>(ReadF32(actor + kLocation + 8)) + ReadF32(actor + kEyeHeight));
        Write32(list + kListCount, 0);
        for (uint32_t node = head; node != 0; node = Read32(node + kNodeNext)) {
            YieldCheck(ctx);
            double squared = 0;
            for (uint32_t c = 0; c < 12; c += 4) {  // the differences in double, not stored
                const double d = static_cast<double>(ReadF32(actor + kLocation + c)) - ReadF32(node + kLocation + c);
                squared += d * d;
            }
            if (squared < ReadF32(kPickRange)) {
                PushArgs(ctx, Read32(actor + kLocation), Read32(actor + kLocation + 4), F32Word(eye_z));
                PushPoint(ctx, node + kLocation);
                ctx->ecx = Read32(level + kLevelModel);
                Call(ctx, 0xea8b5, bsp_line_check);
                if (Lo8(ctx->eax) != 0) {
                    Push(ctx, F32Word(squared));
                    Call(ctx, 0xea8e9, math_sqrt);
                    ctx->esp += 4;
                    // tree-check f32-rounding-unstored: the distance from math_sqrt, stored as f32
                    const float distance = static_cast<float>(FpuPop(ctx));
                    CallThiscall(ctx, 0xea903, path_node_sorted_insert, list, node, FpuToInt32(ctx, distance));
                    if (S32(Read32(list + kListCount)) >= 4) break;
                }
            }
        }
        CallThiscall(ctx, 0xea921, actor_reach_flags, actor);
        const uint32_t mask = ctx->eax;
        uint32_t total = 0;
        for (uint32_t j = 0; S32(j) < S32(Read32(list + kListCount)); ++j) {
            YieldCheck(ctx);
            const uint32_t node = ListNode(list, j);
            if (Read32(node + kNodeFlags) & kMarked) continue;
            CallThiscall(ctx, 0xea95b, actor_target_reachable, actor, node, 1u);
            if (ctx->eax == 0) continue;
            CallThiscall(ctx, 0xea96f, path_flood_mark_reachable, actor, node, mask);
            total += ctx->eax;
        }
        if (total != 0) {
            Write32(out, 0);
            for (uint32_t node = head; node != 0; node = Read32(node + kNodeNext)) {
                YieldCheck(ctx);
                if ((Read32(node + kNodeFlags) & kMarked) == 0) continue;
                found = 1;
                Write32(out, node);
                Call(ctx, 0xea9b2, math_frand);
                if (FpuPop(ctx) * static_cast<double>(S32(total)) <= ReadF32(kOne)) break;
                --total;
            }
        }
    }
    ctx->eax = found;
    ctx->esp += kListBytes;
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xea83b, path_pick_random_reachable_ea83b);
GUEST_UNTRANSLATED_ENTRY(0xea9eb, path_pick_random_reachable_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xea9ff, path_pick_random_reachable_unwind_funclet);

// this-call on the actor (start node, address of the node found, four-node limit switch,
// capability mask), ret 16: eax = 1 when a marked node was reached, its path (+1372)
// ending at the start. Best first backward over the incoming links; a runaway insertion
// or more than 1,000 nodes are logged and give 0, as do more than four with the switch.
GUEST_FUNCTION(0xeaa20, actor_fields1344_update) {
    const uint32_t actor = ctx->ecx, start = Arg(ctx, 0), out = Arg(ctx, 1), four_only = Arg(ctx, 2),
                   mask = Arg(ctx, 3);
    HostGuardEnter(ctx, 0x251818);
    const uint32_t radius = RoundedRadius(ctx, actor), height = RoundedHeight(ctx, actor),
                   level = Read32(actor + kLevel);
    Search s{start, start, 1, 0, false};
    uint32_t processed = 0, reached = 0;
    while (s.current != 0) {
        const uint32_t node = s.current;
        if (Read32(node + kNodeFlags) & kMarked) {
            Write32(start + kPathPrevious, 0);
            Write32(out, node);
            reached = 1;
            break;
        }
        const bool passed_over = (Read32(node + kNodeFlags) & kBlocked) &&
                                 (Read32(actor + kMoveFlags) & kPassesBlocked) == 0 && node != start;
        if (!passed_over) {
            bool runaway = false;
            for (uint32_t i = 0; i < kLinkSlots && !runaway; ++i) {
                YieldCheck(ctx);
                const uint32_t index = Read32(node + kIncoming + 4 * i);
                if (index == kNoLink) break;
                const uint32_t link = LinkAt(level, index), from = Read32(link + kLinkStart);
                // Every incoming link should have a start node; one without is passed over.
                if (!LinkSuits(link, radius, height, mask) || from == 0) continue;
                const uint32_t link_cost = BackwardLinkCost(ctx, actor, link, from);
                runaway = !Relax(ctx, s, from, Read32(node + kCost) + link_cost);
            }
            if (runaway) {
                CallCdecl(ctx, 0xeacb0, output_device_logf, Read32(kLogDeviceGlobal), kRunawayFormat, NameText(start));
                break;
            }
            AdvanceMarker(ctx, s);
        }
        ++processed;
        if (four_only != 0 && processed > 4) break;
        if (processed > 1000) {
            CallCdecl(ctx, 0xead32, output_device_logf_event, Read32(kLogDeviceGlobal), kTooManyNodesEvent,
                      kTooManyNodesFormat, NameText(start));
            break;
        }
        s.current = Read32(node + kOpenNext);
        YieldCheck(ctx);
    }
    ctx->eax = reached;
    HostGuardLeave(ctx);
    return Ret(ctx, 16);
}
GUEST_UNTRANSLATED_ENTRY(0xead75, actor_fields1344_update_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xead89, actor_fields1344_update_unwind_funclet);
