// Lighting: the lights of one actor. The candidate light actors whose reach touches a sphere
// around the actor, collected from the level's plane-node tree into the global list and
// weighted by closeness and strength; their sort, heaviest first; the two gathering passes,
// which rank, cap and fade the candidates over several frames, re-test their visibility,
// keep the chosen set in a memory-cache item per actor and make the pass's light records and
// base colour; the export of those records to a renderer; and the actor's render passes with
// the two frames between world space and the actor's own space. Floats combine at x87
// precision (double here) and round to f32 where the guest stores them. The frame layouts
// that no guard fixes, the registers the routines use and the return addresses of their calls
// are chosen here, each inside its routine. The passes share the light-list globals, the
// candidate list and the stamp: one actor at a time, on the game thread.
#include "guest/game/lighting/light_record.h"

GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x18e9bc, crt_ftol);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x9f6f0, object_cache_key);
GUEST_EXTERN(0x37400, object_at_index);
GUEST_EXTERN(0x62c90, mem_cache_get);
GUEST_EXTERN(0x14680, mem_cache_create_item);
GUEST_EXTERN(0x10cec0, bsp_find_leaf_for_point);
GUEST_EXTERN(0x146ff0, sqrt_by_table);
GUEST_EXTERN(0x147020, actor_is_actor1088_kind19);
GUEST_EXTERN(0x14a7e0, light_record_add);
GUEST_EXTERN(0x14afd0, light_record_prepare);
GUEST_EXTERN(0x88490, color_bytes_to_floats);
GUEST_EXTERN(0x1c4a0, coords48_rotate_yaw_pitch_roll);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x51fa0, coords48_apply_axis);
GUEST_EXTERN(0x6e090, frame_from_axis_switch);
GUEST_EXTERN(0x1c070, plane_construct_vector_w);
GUEST_EXTERN(0x2f2d0, sphere_from_points);
GUEST_EXTERN(0x60f10, box_to_frame_local);
GUEST_EXTERN(0x62eb0, mesh_frames_update);
GUEST_EXTERN(0x61db0, object72_c_dispatch);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);

namespace guest {
namespace {
using namespace lighting;

double F32(uint32_t a) { return ReadF32(a); }

// The candidate list: 120 actor addresses, the count and the pass stamp.
constexpr uint32_t kCandidates = 0x44dc10, kCandidateCount = 0x45fa48, kPassStamp = 0x45fa4c;
constexpr uint32_t kCandidateLimit = 120;

// Light actor fields (beyond light_record.h's): the class bit of the caps, the weight, the
// stamp of the pass that listed it, the fade level (bit 0: visible at the last test), the
// exemption from the visibility test, and the group bit that must match the target's.
constexpr uint32_t kCapClassBit = 1, kDestroyedBit = 1;
constexpr uint32_t kActorWeight = 600, kActorStamp = 608, kActorFade = 612;
constexpr uint32_t kActorFlags940 = 940, kAlwaysVisible = 0x200;
constexpr uint32_t kActorGroup = 1012, kGroupBit = 1;
constexpr uint32_t kSlotRadius = 28;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
}  // namespace
}  // namespace guest

// ---- the candidate sort ----

// cdecl (array of actor addresses, count), plain ret: heaviest first by the actors' signed
// weight (+600), in place; a count below 2 (signed) reads nothing. Both of the routine's key
// tests are k(a) <= k(b): the selection of a short range takes the last of equal smallest to
// its end, and the partition's upward scan stops at a key not above the pivot, so every key
// equal to the pivot ends in the right part. The range stack holds 32 pairs.
GUEST_FUNCTION(0x14aca0, light_candidates_sort_by_weight) {
    lighting::RangeQuickSort(ctx, 4, 32, [](uint32_t a, uint32_t b) {
        return S32(Read32(Read32(a) + kActorWeight)) <= S32(Read32(Read32(b) + kActorWeight)) ? 1 : -1;
    });
    return Ret(ctx);
}

// ---- the candidates within a sphere ----

// eax = the candidate, edi = the target, bl = its start fade; [esp+4] the sphere {x, y, z,
// radius}, the word above it a 0 that the callers push and pop with it; plain ret. A light
// listed in this pass already is left alone; a kind-19 light weighs its strength times 1,024;
// any other must share the target's group bit and reach the sphere (its radius plus the
// sphere's, squared, above the squared distance; a distance of exactly that is out) and
// weighs strength (K1 - distance / reach) K2, rounded by the control word. There is no
// capacity test: every caller stops calling at 120. esi, edi and ebx are kept. The frame: the
// squared distance at [esp], the reach at [esp+4], esi saved above them.
GUEST_FUNCTION(0x14d6f0, light_candidate_add) {
    if (Read32(ctx->eax + kActorStamp) == Read32(kPassStamp)) return Ret(ctx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->eax;
    ctx->esp -= 8;
    const uint32_t squared = ctx->esp, reach = ctx->esp + 4, sphere = Stack(ctx, 0x10);
    uint32_t weight = 0;
    Call(ctx, 0x14d70e, actor_is_actor1088_kind19);
    if (ctx->eax != 0) {
        weight = Read8(ctx->esi + kLightBrightness) << 10;
    } else {
        const uint32_t light = ctx->esi + kActorLocation, target = ctx->edi + kActorLocation;
        const double dx = F32(light) - F32(target), dy = F32(light + 4) - F32(target + 4),
                     dz = F32(light + 8) - F32(target + 8);
        // tree-check f32-store-reloaded: "d2 = dz×dz + dy×dy + dx×dx ... d2 is stored as f32", and step 4 tests "r×r > d2"
        WriteF32(squared, static_cast<float>((dz * dz + dy * dy) + dx * dx));
        CallThiscall(ctx, 0x14d767, VirtualTarget(ctx->esi, kSlotRadius), ctx->esi);
        // tree-check f32-store-reloaded: "r = the candidate's virtual slot 28 (this = candidate) + S.radius, stored as f32", then "r×r > d2" and "/ r"
        WriteF32(reach, static_cast<float>(FpuPop(ctx) + F32(sphere + 12)));
        const double r = F32(reach);
        if (((Read32(ctx->esi + kActorGroup) ^ Read32(ctx->edi + kActorGroup)) & kGroupBit) != 0 ||
            !(r * r > F32(squared))) {
            ctx->esp += 8;
            ctx->esi = Pop(ctx);
            return Ret(ctx);
        }
        CallCdecl(ctx, 0x14d7aa, sqrt_by_table, Read32(squared));
        const double distance = FpuPop(ctx);
        const double w = (static_cast<double>(Read8(ctx->esi + kLightBrightness)) *
                          (F32(0x22f1d4) - distance / F32(reach))) *
                         F32(0x2592d8);
        // tree-check f32-rounding-unstored: the weight product is stored as f32 and then converted to i32
        weight = FpuToInt32(ctx, static_cast<float>(w));
    }
    Write32(ctx->esi + kActorFade, Lo8(ctx->ebx));
    Write32(ctx->esi + kActorStamp, Read32(kPassStamp));
    Write32(ctx->esi + kActorWeight, weight);
    const uint32_t count = Read32(kCandidateCount);
    Write32(kCandidates + 4 * count, ctx->esi);
    Write32(kCandidateCount, count + 1);
    ctx->esp += 8;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

namespace guest {
namespace {
// The plane-node model: the nodes, the leaf records and the actor runs.
constexpr uint32_t kModelNodes = 88, kModelLeaves = 288, kModelLeafCount = 292, kModelActorRuns = 300;
// A node (72 bytes): the plane's normal and distance, the children on the negative and the
// positive side, the leaves on the negative and the positive side (-1 = none in all four).
constexpr uint32_t kNodeBytes = 72, kNodeDistance = 12, kNodeNegativeChild = 36, kNodePositiveChild = 40,
                   kNodeNegativeLeaf = 60, kNodePositiveLeaf = 64;
// A leaf record (20 bytes): the index of its run's first actor (-1 = no actors).
constexpr uint32_t kLeafBytes = 20, kLeafFirstRun = 4;

// light_candidate_add for one actor: the 0 word and the sphere pushed and popped around it.
void AddCandidate(GuestContext* ctx, uint32_t actor, uint32_t target, uint32_t fade, uint32_t sphere,
                  uint32_t return_address) {
    PushArgs(ctx, sphere, 0u);
    ctx->eax = actor;
    ctx->edi = target;
    SetLo8(ctx->ebx, fade);
    Call(ctx, return_address, light_candidate_add);
    ctx->esp += 8;
}

// Every actor of leaf k's run, up to its 0 word, while the list has room (esi walks the run,
// which light_candidate_add keeps).
void EnumerateLeaf(GuestContext* ctx, uint32_t model, uint32_t target, uint32_t sphere, uint32_t leaf,
                   uint32_t return_address) {
    const uint32_t first = Read32(Read32(model + kModelLeaves) + kLeafBytes * leaf + kLeafFirstRun);
    if (first == kNoIndex) return;
    ctx->esi = Read32(model + kModelActorRuns) + 4 * first;
    while (Read32(ctx->esi) != 0 && Read32(kCandidateCount) < kCandidateLimit) {
        AddCandidate(ctx, Read32(ctx->esi), target, 0, sphere, return_address);
        ctx->esi += 4;
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// cdecl (target, model, node index, sphere), plain ret: every light of the leaves the sphere
// touches becomes a candidate (start fade 0). A node's positive side is taken when the
// sphere's centre lies above -radius from its plane (ordered), its negative side when below
// radius: a positive-side leaf is enumerated, else its child searched by recursion; a
// negative-side leaf is enumerated and ends the walk, else its child is followed in the loop.
// The child indices are the level's, followed as they are. ebx, esi, edi and ebp are kept.
GUEST_FUNCTION(0x14d810, light_candidates_in_sphere) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    const uint32_t target = Stack(ctx, 0x14), model = Stack(ctx, 0x18), sphere = Stack(ctx, 0x20);
    ctx->ebp = Stack(ctx, 0x1c);
    for (;;) {
        const uint32_t node = Read32(model + kModelNodes) + kNodeBytes * ctx->ebp;
        // tree-check f32-rounding-unstored: dist = n.y x S.y + n.z x S.z + n.x x S.x - n.distance, stored as f32
        const double distance = static_cast<float>(
            ((F32(node + 4) * F32(sphere + 4) + F32(node + 8) * F32(sphere + 8)) + F32(node) * F32(sphere)) -
            F32(node + kNodeDistance));
        const double radius = F32(sphere + 12);
        if (distance > -radius) {
            if (Read32(node + kNodePositiveLeaf) == kNoIndex) {
                if (Read32(node + kNodePositiveChild) != kNoIndex)
                    CallCdecl(ctx, 0x14d8c5, light_candidates_in_sphere, target, model,
                              Read32(node + kNodePositiveChild), sphere);
            } else {
                EnumerateLeaf(ctx, model, target, sphere, Read32(node + kNodePositiveLeaf), 0x14d8fb);
            }
        }
        if (!(distance < radius)) break;
        if (Read32(node + kNodeNegativeLeaf) != kNoIndex) {
            EnumerateLeaf(ctx, model, target, sphere, Read32(node + kNodeNegativeLeaf), 0x14d94a);
            break;
        }
        ctx->ebp = Read32(node + kNodeNegativeChild);
        if (ctx->ebp == kNoIndex) break;
        YieldCheck(ctx);
    }
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}

// ---- gathering the lights of an actor ----

namespace guest {
namespace {
// The pass's globals beyond those of light_record.h: the level, the world actor (also the
// object whose running time the animated fills read), the target and the colour actor.
constexpr uint32_t kPassLevel = 0x45aa3c, kWorldActor = kFillTimeObject, kPassTarget = 0x455e00,
                   kColourActor = 0x459e0c;
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kMemCache = 0x3855d0, kCacheAlignment = 8, kCacheIdKind = 48;

// The scene record: the view and the level. The view: the objects P and Q (their words say
// whether actors are lit), the previous and the current time and the frame counter. The
// level's plane-node model.
constexpr uint32_t kSceneLevel = 4;
constexpr uint32_t kViewP = 24, kPLitWord = 72, kViewQ = 48, kQLitMode = 2524, kLitMode = 5;
constexpr uint32_t kViewPreviousTime = 104, kViewFrameCounter = 132, kViewTime = 200;
constexpr uint32_t kLevelModel = 140;
constexpr uint32_t kLineCheckSlot = 23;

// Target actor fields: its leaf lookup's fallback actor, its colour actor, -1 for an actor not
// to be lit, the set-up byte, the raised cap, the brightness, the glow byte and the flag word
// whose bit 0 asks for no lights; its flags that keep a cached set as it is (bit 0 of +40, or
// 0x200 of +392 with bit 7 of +1012 clear). Virtual slots: the set-up (1, 0), the box source.
constexpr uint32_t kTargetFallback = 504, kTargetColourActor = 540, kTargetGatherMode = 544, kTargetSetUp = 548,
                   kTargetRaisedCap = 776, kTargetBrightness = 852, kTargetGlow = 900, kTargetFlags916 = 916;
constexpr uint32_t kNotLit = 1, kNotGathered = 0xFFFFFFFFu, kFullGlow = 255;
constexpr uint32_t kKeepsSetBit = 1, kKeepsSetFlag = 0x200, kKeepsSetVeto = 0x80;
constexpr uint32_t kSetUpSlot = 45, kBoxSourceSlot = 43, kBoxSlot = 25;
// The colour actor's colour bytes.
constexpr uint32_t kColourBytes = 1216;
// The image's constants: the glow's time factor, scale and offset (f64), the byte scale of the
// glow and the fades (f64), the colour byte scale (f32) and the fade's rate (f64).
constexpr uint32_t kGlowRate = 0x25c0e8, kGlowScale = 0x245730, kGlowOffset = 0x24d550, kByteScale = 0x25c0f0;
constexpr uint32_t kColourScale = 0x246a80, kFadeRate = 0x25c0e0;
constexpr uint32_t kFadeFull = 255;
// The assertion's texts.
constexpr uint32_t kTargetExpression = 0x25c0f8, kSourceFile = 0x25bdf4;

// CheckResult (44 bytes): all zero but the item, -1. The leaf lookup's result: its zone byte.
// A box: the two corners.
constexpr uint32_t kCheckResultBytes = 44, kCheckItem = 40, kLeafZone = 8, kBoxSecond = 12;

// The cache item's entries: the light, its fade byte, its object index and (the weighted
// form) its weight. At most 16.
constexpr uint32_t kEntryActor = 0, kEntryFade = 4, kEntryIndex = 8, kEntryWeight = 12;
constexpr uint32_t kCapPlain = 4, kCapRaised = 8;

// The arguments: the scene record, the target, the extra candidates (the plain pass), the
// sphere by value and the reuse flag (the cached pass).
constexpr uint32_t kSceneArg = 8, kTargetArg = 12, kExtraArg = 16, kSphereArg = 24, kReuseArg = 40;
// An extra candidate's node: its actor and the next node.
constexpr uint32_t kExtraActor = 12, kExtraNext = 16;

// The return addresses of one pass's calls.
struct GatherReturns {
    uint32_t assert_fail, cast, set_up, fade_step, cache_id, cache_get, by_index, cache_create, cached_add,
        weight_truncate, walk, extra_add, sort, kind19, line_check, leaf, box_source, box, corner_check, add_chosen,
        add_fading, prepare;
};
// One pass: its routine, frame handler and frame (the check result, the leaf result and the
// box below the guard's slots, clear of the catch and copy slots of its funclets), its
// assertion line, its cache item (size, first entry, entry size) and whether it is the cached
// form (the weighted entries, the kept set, one line check, caps of 8, no extra list).
struct Gather {
    uint32_t routine, handler, locals, check_result, leaf_result, box;
    uint32_t assert_line, item_bytes, entries, entry_bytes;
    bool cached;
    uint32_t pop_bytes;
    GatherReturns at;
};
// actor_lights_gather: catch slot ebp-0x144, copy slot ebp-0x5c.
constexpr Gather kGather{0x14d970, 0x1a5130, 0x138, 0x88, 0x98, 0xb8, 3899, 204, 12, 12, false, 0x20,
                         {0x14d9a0, 0x14d9ee, 0x14da3c, 0x14db2f, 0x14db4a, 0x14db6c, 0x14dbc3, 0x14dc0a, 0x14dc66,
                          0x14dc66, 0x14dc8f, 0x14dcc9, 0x14dcef, 0x14dd2a, 0x14de39, 0x14de8c, 0x14dea4, 0x14debd,
                          0x14df7a, 0x14e06d, 0x14e0c4, 0x14e1a8}};
// actor_lights_gather_cached: catch slot ebp-0xa8, copy slot ebp-0x38. It has no leaf lookup,
// box or extra list: those returns are never used and hold the line check's.
constexpr Gather kGatherCached{0x14e700, 0x1a5140, 0x9c, 0x64, 0x64, 0x64, 4214, 272, 16, 16, true, 0x24,
                               {0x14e730, 0x14e77e, 0x14e7cc, 0x14e8bf, 0x14e8da, 0x14e8fc, 0x14e953, 0x14e99a,
                                0x14ea2c, 0x14e9f0, 0x14ea66, 0x14eb9e, 0x14ea84, 0x14eabf, 0x14eb9e, 0x14eb9e,
                                0x14eb9e, 0x14eb9e, 0x14eb9e, 0x14ec5c, 0x14ecb3, 0x14ed94}};

uint32_t Argument(const GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }

// The glow G of an actor, rounded to f32: for a glow byte of 255 a sine of the view's time,
// scaled and offset; otherwise the byte times the byte scale.
double Glow(GuestContext* ctx, uint32_t view, uint32_t actor) {
    const uint32_t glow = Read8(actor + kTargetGlow);
    if (glow != kFullGlow) return static_cast<float>(static_cast<double>(glow) * ReadF64(kByteScale));
    FpuPush(ctx, ReadF64(view + kViewTime) * ReadF64(kGlowRate));
    Fsin(ctx);
    return static_cast<float>(FpuPop(ctx) * ReadF64(kGlowScale) + ReadF64(kGlowOffset));
}

// The actor's set-up call (1, 0) when its set-up byte is 0.
void SetUpActor(GuestContext* ctx, uint32_t actor, uint32_t return_address) {
    if (Read8(actor + kTargetSetUp) == 0)
        CallThiscall(ctx, return_address, VirtualTarget(actor, kSetUpSlot), actor, 1u, 0u);
}

// The cached set is kept as it is: bit 0 of the target's byte +40, or bit 0x200 of its +392
// with bit 7 of its byte +1012 clear.
bool KeepsCachedSet(uint32_t target) {
    return (Read8(target + kActorFlags40) & kKeepsSetBit) != 0 ||
           ((Read32(target + kActorFlags392) & kKeepsSetFlag) != 0 && (Read8(target + kActorGroup) & kKeepsSetVeto) == 0);
}

uint32_t Entry(const Gather& g, uint32_t item, uint32_t i) { return item + g.entries + g.entry_bytes * i; }

// The model's line check from `start` to the light's location for a point (extent 0, flags 0)
// into the frame's check result: eax != 0 when nothing is in the way.
void LineCheck(GuestContext* ctx, uint32_t model, uint32_t result, uint32_t light, const uint32_t (&start)[3],
               uint32_t return_address) {
    const uint32_t end = light + kActorLocation;
    CallThiscall(ctx, return_address, VirtualTarget(model, kLineCheckSlot), model, result, 0u, Read32(end),
                 Read32(end + 4), Read32(end + 8), start[0], start[1], start[2], 0u, 0u, 0u, 0u);
}

// Whether the light is visible from the target this pass. Outside a new item's pass, a light
// whose object index differs from the frame counter in its low 4 bits keeps its last result
// (bit 0 of its fade). Otherwise a line check from the target; when that is blocked the plain
// pass looks the target's leaf up and, outside every zone, traces the eight corners of the
// target's box (x outermost, each axis the second corner's value first). A new item's visible
// light starts at full fade.
bool Visible(GuestContext* ctx, const Gather& g, uint32_t model, uint32_t target, uint32_t light, bool fresh,
             uint32_t frame_key) {
    if (!fresh && ((Read32(light + kActorIndex) ^ frame_key) & 15) != 0)
        return (Read32(light + kActorFade) & 1) != 0;
    const uint32_t result = ctx->ebp - g.check_result;
    for (uint32_t o = 0; o < kCheckResultBytes; o += 4) Write32(result + o, 0);
    Write32(result + kCheckItem, kNoIndex);
    const uint32_t at = target + kActorLocation;
    LineCheck(ctx, model, result, light, {Read32(at), Read32(at + 4), Read32(at + 8)}, g.at.line_check);
    bool visible = ctx->eax != 0;
    if (!visible && !g.cached) {
        const uint32_t leaf = ctx->ebp - g.leaf_result, box = ctx->ebp - g.box;
        CallThiscall(ctx, g.at.leaf, bsp_find_leaf_for_point, model, leaf, Read32(target + kTargetFallback),
                     Read32(at), Read32(at + 4), Read32(at + 8));
        if (Read8(leaf + kLeafZone) == 0) {
            CallThiscall(ctx, g.at.box_source, VirtualTarget(target, kBoxSourceSlot), target);
            const uint32_t source = ctx->eax;
            CallThiscall(ctx, g.at.box, VirtualTarget(source, kBoxSlot), source, box, target, 0u);
            for (uint32_t xi = 0; xi < 2 && !visible; ++xi)
                for (uint32_t yi = 0; yi < 2 && !visible; ++yi)
                    for (uint32_t zi = 0; zi < 2 && !visible; ++zi) {
                        const uint32_t x = box + (xi == 0 ? kBoxSecond : 0), y = box + 4 + (yi == 0 ? kBoxSecond : 0),
                                       z = box + 8 + (zi == 0 ? kBoxSecond : 0);
                        LineCheck(ctx, model, result, light, {Read32(x), Read32(y), Read32(z)}, g.at.corner_check);
                        visible = ctx->eax != 0;
                        YieldCheck(ctx);
                    }
        }
    }
    if (fresh && visible) Write32(light + kActorFade, kFadeFull);
    return visible;
}

// Steps 7 on of a lit target: the fade step, the cache item, the candidates, their ranking,
// caps and fades, the item's new set and the records prepared with their fade.
void GatherLights(GuestContext* ctx, const Gather& g, uint32_t self, uint32_t scene, uint32_t target,
                  uint32_t model) {
    const uint32_t view = Read32(scene + kSceneView), sphere = ctx->ebp + kSphereArg;
    // The fade step D, 0 to 255, and the frame key.
    FpuPush(ctx, (ReadF64(view + kViewTime) - ReadF64(view + kViewPreviousTime)) * ReadF64(kFadeRate));
    Call(ctx, g.at.fade_step, crt_ftol);
    uint32_t step = ctx->eax;
    if (S32(step) < 0) step = 0;
    if (S32(step) >= S32(kFadeFull)) step = kFadeFull;
    const uint32_t frame_key = Read32(view + kViewFrameCounter);

    // The cache item, its entries compacted: a light whose object slot no longer holds it or
    // that is marked destroyed is dropped.
    const uint32_t slot = Read32(kPinnedCursor);
    Write32(kPinnedCursor, slot + 4);
    CallCdecl(ctx, g.at.cache_id, object_cache_key, kCacheIdKind, target);
    const uint32_t id_low = ctx->eax, id_high = ctx->edx;
    CallThiscall(ctx, g.at.cache_get, mem_cache_get, kMemCache, id_low, id_high, slot, kCacheAlignment);
    uint32_t item = ctx->eax;
    const bool fresh = item == 0;
    if (!fresh) {
        uint32_t kept = 0;
        for (uint32_t i = 0; S32(i) < S32(Read32(item)) && S32(i) <= 15; ++i) {
            const uint32_t to = Entry(g, item, kept);
            if (i != kept) CopyWords(to, Entry(g, item, i), g.entry_bytes / 4);
            const uint32_t light = Read32(to + kEntryActor);
            if (light != 0) {
                CallCdecl(ctx, g.at.by_index, object_at_index, Read32(to + kEntryIndex));
                if (ctx->eax == light && (Read8(light + kActorFlags392) & kDestroyedBit) == 0) kept += 1;
            }
            YieldCheck(ctx);
        }
        Write32(item, kept);
    } else {
        CallThiscall(ctx, g.at.cache_create, mem_cache_create_item, kMemCache, id_low, id_high, slot, g.item_bytes,
                     kCacheAlignment, 0u);
        item = ctx->eax;
        Write32(item, 0);
    }

    // The pass's candidates: the cached set first, then the tree's and the extra list's.
    Write32(kPassStamp, Read32(kPassStamp) + 1);
    Write32(kCandidateCount, 0);
    const bool keeps_set = g.cached && KeepsCachedSet(target);
    for (uint32_t i = 0; S32(i) < S32(Read32(item)); ++i) {
        const uint32_t entry = Entry(g, item, i), light = Read32(entry + kEntryActor);
        if (light == 0) continue;
        if (keeps_set) {
            FldF32(ctx, entry + kEntryWeight);
            Call(ctx, g.at.weight_truncate, crt_ftol);
            Write32(light + kActorWeight, ctx->eax);
            Write32(light + kActorStamp, Read32(kPassStamp));
            Write32(light + kActorFade, Read8(entry + kEntryFade));
            const uint32_t count = Read32(kCandidateCount);
            Write32(kCandidates + 4 * count, light);
            Write32(kCandidateCount, count + 1);
        } else {
            AddCandidate(ctx, light, target, Read8(entry + kEntryFade), sphere, g.at.cached_add);
        }
        YieldCheck(ctx);
    }
    if (!(g.cached && Read32(item) != 0 && Argument(ctx, kReuseArg) != 0 && keeps_set))
        CallCdecl(ctx, g.at.walk, light_candidates_in_sphere, target, model, 0u, sphere);
    if (!g.cached) {
        for (uint32_t node = Argument(ctx, kExtraArg); node != 0 && S32(Read32(kCandidateCount)) <= 119;
             node = Read32(node + kExtraNext)) {
            AddCandidate(ctx, Read32(node + kExtraActor), target, kFadeFull, sphere, g.at.extra_add);
            YieldCheck(ctx);
        }
    }
    CallCdecl(ctx, g.at.sort, light_candidates_sort_by_weight, kCandidates, Read32(kCandidateCount));

    // Choosing and fading, heaviest first. A chosen light rises by D (bit 0 set: visible), a
    // light left out falls by D and keeps a record while its fade is above 0; a full record
    // array refuses the record and the light still counts as chosen.
    uint32_t all = 0, with_bit = 0, threshold = kNoIndex;
    const uint32_t cap = g.cached || Read32(target + kTargetRaisedCap) != 0 ? kCapRaised : kCapPlain;
    for (uint32_t i = 0; S32(i) < S32(Read32(kCandidateCount)); ++i) {
        const uint32_t light = Read32(kCandidates + 4 * i);
        const bool classed = (Read32(light + kActorFlags40) & kCapClassBit) != 0;
        ctx->esi = light;
        Call(ctx, g.at.kind19, actor_is_actor1088_kind19);
        const bool kind19 = ctx->eax != 0;
        bool chosen = true;
        if (!kind19) {
            if (S32(Read32(light + kActorWeight)) < S32(threshold) || S32(classed ? with_bit : all) >= S32(cap))
                chosen = false;
            else if (classed || (Read32(light + kActorFlags940) & kAlwaysVisible) == 0)
                chosen = Visible(ctx, g, model, target, light, fresh, frame_key);
        }
        if (chosen) {
            all += 1;
            if (classed) with_bit += 1;
            if (threshold == kNoIndex && !kind19) threshold = static_cast<uint32_t>(S32(Read32(light + kActorWeight)) / 8);
            CallThiscall(ctx, g.at.add_chosen, light_record_add, self, target, light);
            uint32_t fade = Read32(light + kActorFade) + step;
            if (S32(fade) > S32(kFadeFull)) fade = kFadeFull;
            Write32(light + kActorFade, fade | 1);
        } else {
            uint32_t fade = Read32(light + kActorFade) - step;
            fade = S32(fade) < 0 ? 0 : fade & ~1u;
            Write32(light + kActorFade, fade);
            if (S32(fade) > 0) CallThiscall(ctx, g.at.add_fading, light_record_add, self, target, light);
        }
        YieldCheck(ctx);
    }

    // The item's new set: the lights whose fade is above 1, at most 16.
    Write32(item, 0);
    for (uint32_t i = 0; S32(i) < S32(Read32(kCandidateCount)) && S32(Read32(item)) <= 15; ++i) {
        const uint32_t light = Read32(kCandidates + 4 * i);
        if (S32(Read32(light + kActorFade)) > 1) {
            const uint32_t entry = Entry(g, item, Read32(item));
            Write32(entry + kEntryActor, light);
            Write8(entry + kEntryFade, Read32(light + kActorFade));
            Write32(entry + kEntryIndex, Read32(light + kActorIndex));
            if (g.cached) WriteF32(entry + kEntryWeight, static_cast<float>(S32(Read32(light + kActorWeight))));
            Write32(item, Read32(item) + 1);
        }
        YieldCheck(ctx);
    }

    // Each record prepared without a light map, its colour scaled by its light's fade.
    for (uint32_t p = kLightRecords; p < Read32(kLightCursor); p += kLightRecordBytes) {
        if (Read32(p + kRecordActor) != 0) {
            CallThiscall(ctx, g.at.prepare, light_record_prepare, p, 0u, scene);
            const double f = static_cast<double>(S32(Read32(Read32(p + kRecordActor) + kActorFade))) * ReadF64(kByteScale);
            for (uint32_t o = 0; o < 16; o += 4)
                WriteF32(p + kRecordColour + o, static_cast<float>(F32(p + kRecordColour + o) * f));
        }
        YieldCheck(ctx);
    }
}

// Both passes: this-call; ecx is handed on to light_record_add.
void GatherBody(GuestContext* ctx, const Gather& g) {
    GuardFrameEnter(ctx, g.handler, g.locals);
    SetTryState(ctx, 0);
    const uint32_t self = ctx->ecx, scene = Argument(ctx, kSceneArg), target = Argument(ctx, kTargetArg);
    if (target == 0) {
        CallCdecl(ctx, g.at.assert_fail, guest_assert_fail, kTargetExpression, kSourceFile, g.assert_line);
        // The steps below call the target's virtual slots through address 0.
        FailGuestState(ctx, g.routine, "no target actor to gather lights for");
    }
    // The mark of the global memory stack, which the pass's caller releases.
    Write32(kMarkStack, kGlobalMemStack);
    Write32(kMarkTop, Read32(kGlobalMemStack + kStackTop));
    Write32(kMarkChunk, Read32(kGlobalMemStack + kStackTopChunk));
    // The pass's globals.
    Write32(kPassScene, scene);
    const uint32_t level = Read32(scene + kSceneLevel);
    Write32(kPassLevel, level);
    CallThiscall(ctx, g.at.cast, checked_member_cast, level);
    Write32(kWorldActor, ctx->eax);
    Write32(kPassTarget, target);
    const uint32_t own_colour = Read32(target + kTargetColourActor);
    Write32(kColourActor, own_colour != 0 ? own_colour : Read32(kWorldActor));
    CopyWords(kLightMapFrame, kIdentityFrame, kFrameWords);
    Write32(kLightCursor, kLightRecords);
    Write32(kShadeBrightness, Read32(target + kTargetBrightness));
    SetUpActor(ctx, target, g.at.set_up);
    // The base colour: the colour actor's bytes 2, 1, 0 times K, each plus the glow.
    const uint32_t view = Read32(scene + kSceneView);
    // tree-check f32-rounding-unstored: the glow G is rounded to f32
    const double glow = Glow(ctx, view, target);
    const uint32_t colour = Read32(kColourActor) + kColourBytes;
    const double k = F32(kColourScale);
    for (uint32_t c = 0; c < 3; ++c)
        WriteF32(kAmbientColour + 4 * c, static_cast<float>(static_cast<double>(Read8(colour + 2 - c)) * k + glow));
    Write32(kAmbientColour + 12, 0);
    // Lights only for a target that takes them, in a level with leaves, in a lit view.
    const uint32_t model = Read32(level + kLevelModel);
    if ((Read8(target + kTargetFlags916) & kNotLit) == 0 && Read32(target + kTargetGatherMode) != kNotGathered &&
        Read32(model + kModelLeafCount) != 0 && Read32(Read32(view + kViewQ) + kQLitMode) == kLitMode &&
        Read32(Read32(view + kViewP) + kPLitWord) == 0)
        GatherLights(ctx, g, self, scene, target, model);
    GuardFrameLeave(ctx);
    return Ret(ctx, g.pop_bytes);
}
}  // namespace
}  // namespace guest

// this-call (scene record, target, extra candidates or 0, a word not read, sphere by value),
// ret 0x20: the pass's globals and base colour for the target and, for a lit target, one
// light record per light that reaches it, the set kept in its 204-byte cache item; caps of 4
// lights of each class (8 with the target's +776), full re-tests on a sixteenth of the frames.
GUEST_FUNCTION(0x14d970, actor_lights_gather) { GatherBody(ctx, kGather); }

// this-call (scene record, target, two words not read, sphere by value, reuse flag), ret
// 0x24: the same with weighted entries in a 272-byte item, re-added as they are for a target
// that keeps its set (with the reuse flag and a set, not searched again), caps of 8 and one
// line check per visibility test.
GUEST_FUNCTION(0x14e700, actor_lights_gather_cached) { GatherBody(ctx, kGatherCached); }

// ---- the export of the records ----

namespace guest {
namespace {
// LightEntry (52 bytes).
constexpr uint32_t kLightEntryBytes = 52, kEntryPosition = 4, kEntryColour = 16, kEntryRadius = 28, kEntryWord32 = 32,
                   kEntryInverse = 36, kEntryWord40 = 40, kEntryFlag = 44, kEntryAlwaysDynamic = 48;
constexpr uint32_t kInverseNumerator = 0x23d298;
constexpr uint32_t kEffectNone = 1;
// The arguments.
constexpr uint32_t kExportLocals = 16;  // the colour of color_bytes_to_floats at [esp]
}  // namespace
}  // namespace guest

// stdcall (entry array, maximum count, colour output, mode, a word not read, actor, scene
// record), ret 0x1c: eax = the entries written. Mode 0 sets the pass's globals and base
// colour for the actor (no lights); any other mode writes one LightEntry for each record of
// the list but those of kind 3 and the empty ones, up to the maximum. Both end with the base
// colour copied out. ecx is not read.
GUEST_FUNCTION(0x14f0e0, light_records_export) {
    ctx->esp -= kExportLocals;
    const uint32_t colour = ctx->esp, args = ctx->esp + kExportLocals + 4;
    const uint32_t entries = Read32(args), most = Read32(args + 4), out = Read32(args + 8), mode = Read32(args + 12),
                   actor = Read32(args + 20), scene = Read32(args + 24);
    uint32_t count = 0;
    if (mode == 0) {
        Write32(kPassScene, scene);
        const uint32_t level = Read32(scene + kSceneLevel);
        Write32(kPassLevel, level);
        CallThiscall(ctx, 0x14f12d, checked_member_cast, level);
        Write32(kWorldActor, ctx->eax);
        const uint32_t own_colour = Read32(actor + kTargetColourActor);
        Write32(kColourActor, own_colour != 0 ? own_colour : Read32(kWorldActor));
        CopyWords(kLightMapFrame, kIdentityFrame, kFrameWords);
        Write32(kShadeBrightness, Read32(actor + kTargetBrightness));
        SetUpActor(ctx, actor, 0x14f165);
        // tree-check f32-rounding-unstored: the glow G, as in the gathering, rounded to f32
        const double glow = Glow(ctx, Read32(scene + kSceneView), actor);
        CallThiscall(ctx, 0x14f1f0, color_bytes_to_floats, Read32(kColourActor) + kColourBytes, colour);
        for (uint32_t o = 0; o < 12; o += 4) WriteF32(kAmbientColour + o, static_cast<float>(F32(colour + o) + glow));
        Write32(kAmbientColour + 12, 0);
    } else if (!(Read32(kLightCursor) < kLightRecords + 1) && S32(most) > 0) {
        uint32_t r = kLightRecords;
        do {
            const uint32_t light = Read32(r + kRecordActor), kind = Read32(r + kRecordKind);
            if (kind != kKindUncounted && light != 0) {
                const uint32_t e = entries + kLightEntryBytes * count;
                Write32(e, light);
                CopyWords(e + kEntryPosition, r + kRecordPosition, 3);
                CopyWords(e + kEntryColour, r + kRecordColour, 3);
                Write32(e + kEntryRadius, Read32(r + kRecordRadius));
                Write32(e + kEntryWord32, 0);
                WriteF32(e + kEntryInverse, static_cast<float>(F32(kInverseNumerator) / F32(r + kRecordRadius)));
                Write32(e + kEntryWord40, 0);
                const bool unflagged = kind != kKindDynamic && Read32(kRebuildLightAdded) == 0 &&
                                       Read8(light + kLightEffect) == kEffectNone;
                Write32(e + kEntryFlag, unflagged ? 0 : 1);
                Write32(e + kEntryAlwaysDynamic, kind == kKindAlwaysDynamic ? 1 : 0);
                count += 1;
            }
            r += kLightRecordBytes;
            YieldCheck(ctx);
        } while (r < Read32(kLightCursor) && S32(count) < S32(most));
    }
    CopyWords(out, kAmbientColour, 4);
    ctx->eax = count;
    ctx->esp += kExportLocals;
    return Ret(ctx, 0x1c);
}

// ---- the actor's frames ----

namespace guest {
namespace {
// Actor fields: the uniform scale and the offset vector.
constexpr uint32_t kActorScale = 824, kActorOffset = 840;
// The frame F at [esp] and the ScaleRecord {s, s, s, 0.0, axis byte 0} at [esp+48].
constexpr uint32_t kActorFrameLocals = 68, kScaleRecord = 48;

void WriteScaleRecord(uint32_t record, uint32_t actor) {
    for (uint32_t o = 0; o < 12; o += 4) Write32(record + o, Read32(actor + kActorScale));
    Write32(record + 12, 0);
    Write8(record + 16, 0);
}
// F = the identity frame with its origin the identity's minus `vector`.
void IdentityLess(uint32_t frame, uint32_t vector) {
    for (uint32_t o = 0; o < 12; o += 4)
        WriteF32(frame + o, static_cast<float>(F32(kIdentityFrame + o) - F32(vector + o)));
    CopyWords(frame + kFrameX, kIdentityFrame + kFrameX, 9);
}
void AddToOrigin(uint32_t frame, uint32_t vector) {
    for (uint32_t o = 0; o < 12; o += 4) WriteF32(frame + o, static_cast<float>(F32(frame + o) + F32(vector + o)));
}
}  // namespace
}  // namespace guest

// stdcall (result frame, actor), ret 8: the frame from world space into the actor's space:
// the location taken off, turned by the rotation (yaw, pitch, roll), scaled, the offset
// added; eax = the result.
GUEST_FUNCTION(0x14f630, actor_world_to_local_frame) {
    ctx->esp -= kActorFrameLocals;
    const uint32_t frame = ctx->esp, scale = ctx->esp + kScaleRecord;
    const uint32_t out = Stack(ctx, kActorFrameLocals + 4), actor = Stack(ctx, kActorFrameLocals + 8);
    IdentityLess(frame, actor + kActorLocation);
    CallThiscall(ctx, 0x14f6c4, coords48_rotate_yaw_pitch_roll, frame, actor + kActorRotation);
    WriteScaleRecord(scale, actor);
    CallThiscall(ctx, 0x14f6f8, coords48_apply_axis, frame, scale);
    AddToOrigin(frame, actor + kActorOffset);
    CopyWords(out, frame, kFrameWords);
    ctx->eax = out;
    ctx->esp += kActorFrameLocals;
    return Ret(ctx, 8);
}

// stdcall (result frame, actor), ret 8: the reverse: the offset taken off, the scale divided
// out, turned back (roll, pitch, yaw), the location added; eax = the result.
GUEST_FUNCTION(0x14f760, actor_local_to_world_frame) {
    ctx->esp -= kActorFrameLocals;
    const uint32_t frame = ctx->esp, scale = ctx->esp + kScaleRecord;
    const uint32_t out = Stack(ctx, kActorFrameLocals + 4), actor = Stack(ctx, kActorFrameLocals + 8);
    IdentityLess(frame, actor + kActorOffset);
    WriteScaleRecord(scale, actor);
    CallThiscall(ctx, 0x14f7f1, frame_from_axis_switch, frame, scale);
    CallThiscall(ctx, 0x14f801, coords48_unrotate_roll_pitch_yaw, frame, actor + kActorRotation);
    AddToOrigin(frame, actor + kActorLocation);
    CopyWords(out, frame, kFrameWords);
    ctx->eax = out;
    ctx->esp += kActorFrameLocals;
    return Ret(ctx, 8);
}

// ---- the actor's render passes ----

namespace guest {
namespace {
constexpr uint32_t kRenderHandler = 0x1a5150;
constexpr uint32_t kDeviceObject = 0x29b060;
constexpr uint32_t kDeviceQuerySlot = 2, kDeviceFinishSlot = 8, kDeviceEntriesSlot = 11;
constexpr uint32_t kRenderSlot = 23;
constexpr uint32_t kMaxEntries = 4;
// The arguments (ebp-relative): the scene record, the actor, the query's three words, the flag
// word (changed in place) and the first pass's last word.
constexpr uint32_t kScene = 8, kActor = 12, kQueryWord = 16, kQueryWord7 = 32, kQueryWord8 = 36, kFlags = 40,
                   kLastWord = 44;
constexpr uint32_t kFlagsCleared = 0x02000000;
// The frame (ebp - n). ebp-0x14 and ebp-0x18 are kept for the catch and copy slots of the
// routine's guard funclets (within 128 bytes of ebp, as their 20-byte shape needs); then the
// entry count, the record E and the sphere that the device fills and reads, the box, the local
// frame, the 60-byte record of the mesh, the two saved scene frames and the four 52-byte entries.
constexpr uint32_t kCountSlot = 0x1c, kResultSlot = 0x20, kRecordE = 0x30, kSphere = 0x40, kBox = 0x60,
                   kLocalFrame = 0x90, kMeshRecord = 0xd0, kSavedFrame52 = 0x100, kSavedFrame100 = 0x130,
                   kEntries = 0x200;
constexpr uint32_t kRenderLocals = kEntries - 0xc;
// The scene record's two frames; the view's Q (its f32 +1400) and render device D.
constexpr uint32_t kSceneFrame52 = 52, kSceneFrame100 = 100, kViewRenderDevice = 92, kQDistance = 1400;
// Actor fields.
constexpr uint32_t kActorAttached = 448, kActorOwner = 460, kActorValue492 = 492, kActorValue496 = 496,
                   kActorRenderObject = 780, kActorWord784 = 784, kActorObject788 = 788, kActorFlags916 = 916;
constexpr uint32_t kAttachedBit = 1, kPass4Flag = 0x200;
// The render object: its point list at +40, its kind's holder at +88 (its +40 the kind's address).
constexpr uint32_t kObjectPoints = 40, kObjectKindHolder = 88, kKindAddress = 40, kKindThree = 3;
// The record R: the second layer's word, its index (-1 = none) and the word that lets an actor
// without +784 be drawn.
constexpr uint32_t kRecordLayerWord = 44, kRecordLayer = 92, kRecordWord100 = 100, kObject788Word = 44;
constexpr uint32_t kQLimit = 0x24ea84, kValueZero = 0x22a038;

uint32_t Frame(const GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp - n); }
// D's render call: (scene record, actor, count, entries, E by value, flags, p7 .. p11).
void RenderCall(GuestContext* ctx, uint32_t p7, uint32_t p8, uint32_t p9, uint32_t p10, uint32_t p11,
                uint32_t return_address) {
    const uint32_t e = ctx->ebp - kRecordE;
    PushArgs(ctx, Read32(ctx->ebp + kScene), Read32(ctx->ebp + kActor), Frame(ctx, kCountSlot), ctx->ebp - kEntries,
             Read32(e), Read32(e + 4), Read32(e + 8), Read32(e + 12), Read32(ctx->ebp + kFlags), p7, p8, p9, p10, p11);
    ctx->ecx = Read32(Read32(Read32(ctx->ebp + kScene) + kSceneView) + kViewRenderDevice);
    Call(ctx, return_address, VirtualTarget(ctx->ecx, kRenderSlot));
}

// Entries: 0 the routine; 1 pass 5's first push, on the frame above (kept for the entry that
// rejoins there).
void RenderPassesBody(GuestContext* ctx, int entry) {
    uint32_t scene = 0, actor = 0, object = 0, device = 0, result = 0;
    double below = 0, value = 0;
    if (entry == 1) goto pass5;
    GuardFrameEnter(ctx, kRenderHandler, kRenderLocals);
    SetTryState(ctx, 0);
    scene = Read32(ctx->ebp + kScene);
    actor = Read32(ctx->ebp + kActor);
    object = Read32(actor + kActorRenderObject);
    // 1-3. The mesh's data for the actor; with the scene's two frames at the identity, the
    // actor's local frame, the box of its points and the sphere around them.
    CallThiscall(ctx, 0x14fcb1, mesh_frames_update, object, actor, ctx->ebp - kMeshRecord, 0u);
    CopyWords(ctx->ebp - kSavedFrame52, scene + kSceneFrame52, kFrameWords);
    CopyWords(ctx->ebp - kSavedFrame100, scene + kSceneFrame100, kFrameWords);
    CopyWords(scene + kSceneFrame52, kIdentityFrame, kFrameWords);
    CopyWords(scene + kSceneFrame100, kIdentityFrame, kFrameWords);
    CallStdcall(ctx, 0x14fd1d, actor_world_to_local_frame, ctx->ebp - kLocalFrame, actor);
    CallThiscall(ctx, 0x14fd35, box_to_frame_local, object + kObjectPoints, ctx->ebp - kBox, ctx->ebp - kLocalFrame);
    CallThiscall(ctx, 0x14fd4b, sphere_from_points, ctx->ebp - kSphere, ctx->ebp - kBox, 2u);
    // 4. The device object's query for the sphere, unless the actor is attached to an owner.
    if (!((Read32(actor + kActorAttached) & kAttachedBit) != 0 && Read32(actor + kActorOwner) != 0)) {
        const uint32_t s = ctx->ebp - kSphere;
        device = Read32(kDeviceObject);
        CallThiscall(ctx, 0x14fd9a, VirtualTarget(device, kDeviceQuerySlot), device, scene,
                     Read32(ctx->ebp + kQueryWord), Read32(ctx->ebp + kQueryWord7), Read32(ctx->ebp + kQueryWord8),
                     Read32(s), Read32(s + 4), Read32(s + 8), Read32(s + 12));
        Write32(ctx->ebp + kFlags, Read32(ctx->ebp + kFlags) | ctx->eax);
    }
    // 5-7. The scene's frames back; the device's entries and E; the mesh's record R.
    CopyWords(scene + kSceneFrame52, ctx->ebp - kSavedFrame52, kFrameWords);
    CopyWords(scene + kSceneFrame100, ctx->ebp - kSavedFrame100, kFrameWords);
    Write32(ctx->ebp + kFlags, Read32(ctx->ebp + kFlags) & ~kFlagsCleared);
    device = Read32(kDeviceObject);
    CallThiscall(ctx, 0x14fe0c, VirtualTarget(device, kDeviceEntriesSlot), device, ctx->ebp - kEntries, kMaxEntries,
                 ctx->ebp - kRecordE, 1u, 0u, 0u, 0u);
    Write32(ctx->ebp - kCountSlot, ctx->eax);
    device = Read32(kDeviceObject);
    CallThiscall(ctx, 0x14fe19, VirtualTarget(device, kDeviceFinishSlot), device, 0u);
    CallThiscall(ctx, 0x14fe22, object72_c_dispatch, object);
    result = ctx->eax;
    Write32(ctx->ebp - kResultSlot, result);
    // 8. Drawn only with the object at +788 and either +784 with that object's word, or
    // neither +784 nor R's word.
    if (Read32(actor + kActorObject788) == 0) goto leave;
    if (Read32(actor + kActorWord784) != 0 ? Read32(Read32(actor + kActorObject788) + kObject788Word) == 0
                                           : Read32(result + kRecordWord100) != 0)
        goto leave;
    // 9-10. The plain pass and its second layer.
    RenderCall(ctx, 0, 0, 0, 0, Read32(ctx->ebp + kLastWord), 0x14fea0);
    if (Read32(result + kRecordLayer) != kNoIndex)
        RenderCall(ctx, 0, 0, 0, 1, Read32(result + kRecordLayerWord), 0x14ff01);
    // 11. Pass 3 for an object of kind 3 close enough or at rest (comparisons ordered).
    below = F32(actor + kActorValue492);
    value = F32(actor + kActorValue496);
    if (Read32(Read32(Read32(object + kObjectKindHolder) + kKindAddress)) == kKindThree &&
        (F32(Read32(Read32(scene + kSceneView) + kViewQ) + kQDistance) < F32(kQLimit) || value == F32(kValueZero) ||
         below < value))
        RenderCall(ctx, ctx->ebp - kMeshRecord, 0, 1, Read32(result + kRecordLayer) != kNoIndex ? 1 : 0,
                   Read32(result + kRecordLayerWord), 0x14ff8e);
    // 12-13. Pass 4, and after it pass 5 for the second layer, with E copied into its argument
    // slot by plane_construct_vector_w.
    below = F32(actor + kActorValue492);
    value = F32(actor + kActorValue496);
    if ((Read32(actor + kActorFlags916) & kPass4Flag) != 0 && (value == F32(kValueZero) || below < value)) {
        RenderCall(ctx, 0, 1, 0, 0, 0, 0x14fffd);
        if (Read32(Frame(ctx, kResultSlot) + kRecordLayer) != kNoIndex) {
        pass5:
            Push(ctx, 0);
            Push(ctx, 1);
            Push(ctx, 0);
            Push(ctx, 1);
            Push(ctx, 0);
            Push(ctx, Read32(ctx->ebp + kFlags));
            ctx->esp -= 16;
            CallThiscall(ctx, 0x15002a, plane_construct_vector_w, ctx->esp, ctx->ebp - kRecordE);
            PushArgs(ctx, Read32(ctx->ebp + kScene), Read32(ctx->ebp + kActor), Frame(ctx, kCountSlot),
                     ctx->ebp - kEntries);
            ctx->ecx = Read32(Read32(Read32(ctx->ebp + kScene) + kSceneView) + kViewRenderDevice);
            Call(ctx, 0x15004b, VirtualTarget(ctx->ecx, kRenderSlot));
        }
    }
leave:
    GuardFrameLeave(ctx);
    return Ret(ctx, 0x28);
}
}  // namespace
}  // namespace guest

// Ten stack words (scene record, actor, a query word, three words not read, two query words,
// flag word, the plain pass's last word), ret 0x28: the actor handed to the scene's render
// device, the plain pass and up to four more (its second layer, the kind-3 pass, the flagged
// pass and its second layer), each with the device object's entries for the actor's sphere.
// ecx is not read.
GUEST_FUNCTION(0x14fc70, actor_render_passes) { RenderPassesBody(ctx, 0); }
// Decodes inside an instruction of the last block: a branch on the sign flag into the thrown
// text's funclet and a push of its own, whose target and value no description gives; nothing
// reaches it.
GUEST_UNTRANSLATED_ENTRY(0x15000e, actor_render_passes_15000e);
// Decodes inside an instruction whose effect nothing uses; rejoins at pass 5's first push,
// on the routine's frame (ebp), and runs the pass and the exit.
GUEST_ENTRY(0x150014, actor_render_passes_150014) { RenderPassesBody(ctx, 1); }
// The guard's funclets: the caught text (ebp-0x18) thrown again from ebp-0x14, the two slots
// the frame keeps for them; and the routine's name appended.
GUEST_RETHROW_FUNCLET(0x150064, actor_render_passes_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x150078, actor_render_passes_unwind_funclet, 0x25c2e0);
