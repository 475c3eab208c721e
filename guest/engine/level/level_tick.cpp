// The level's tick pass: the world's frame statistics and clock, then every actor's tick
// (the world's controlled actors ordered by distance and kept to the world's budget, the
// deferred actors re-ticked in rounds), or while the world is held the restricted pass;
// and the destructor of its 8-byte budget array.
// No handler or catch slot is known for the tick's guards: its sections run under host
// guards that append their name texts (the routine's own with a second line of the world
// actor's byte +1680) when an exception passes, and the budget array is destroyed by a
// host unwind action while it lives; the guard funclet entries stay untranslated (nothing
// reaches them). Return addresses are chosen inside the routine, those of the deferred
// rounds and after behind its entry there.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"

GUEST_EXTERN(0x1cd30, script_runaway_counters_reset);
GUEST_EXTERN(0x13660, wcs_compare_nocase);
GUEST_EXTERN(0x136f0, mem_sort);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x53b90, cast_to_actor3428_b);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x9f950, field_iterator_next_float);
GUEST_EXTERN(0xabdc0, actor_distance_entry_set);
GUEST_EXTERN(0xabe20, actor1848_cast_or_warn);
GUEST_EXTERN(0xadaf0, dyn_array_destroy_elem8_adaf0);

namespace guest {
namespace {
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelEngine = 56, kLevelTime = 208,
                   kLevelHash = 236, kLevelDeferred = 252, kLevelTicking = 256, kLevelParity = 260,
                   kLevelFirstTicked = 264, kLevelFrameCycles = 4380, kLevelAllowed = 4400;
constexpr uint32_t kEngineClient = 64, kClientViewports = 44, kClientViewHold = 204, kViewportLocation = 248;
constexpr uint32_t kWorldDilation = 1484, kWorldTimeCopy = 1496, kWorldHoldText = 1600, kWorldFlags = 1616,
                   kWorldDetailByte = 1680, kWorldControlled = 1732, kWorldLoad = 1756, kWorldFrameTime = 1788,
                   kWorldBudget = 1792;
constexpr uint32_t kObjectClass = 36, kClassFirstField = 56, kFieldNext = 44, kFieldFlags = 60, kFieldOffset = 72;
constexpr uint32_t kActorFlags = 392, kActorBudgetClass = 1257, kActorNextControlled = 1524, kActorLinked = 2480;
constexpr uint32_t kTakesPartInBudget = 0x04000000, kSkipsTick = 0x8000, kTicksWhileHeld = 0x1000, kTickedParity = 0x4;

// Virtual slots.
constexpr uint32_t kLevelBeginFrame = 220 / 4, kLevelWorldStep = 240 / 4, kLevelEndFrame = 156 / 4;
constexpr uint32_t kHashFrameStep = 4 / 4, kActorTick = 116 / 4, kLinkedFeed = 88 / 4, kEventCall = 16 / 4;

// Game data.
constexpr uint32_t kStatsSwitch = 0x2c5180, kGlobalMemStack = 0x2c2eec, kFrameMemStack = 0x3855c0;
constexpr uint32_t kSecondsPerCycle = 0x296428, kNewSampleWeight = 0x24b898, kOldValueWeight = 0x24d1c8,
                   kLoadScale = 0x23d978, kLowestDelta = 0x24cf04, kHighestDelta = 0x24cf00, kZero = 0x22a038;
constexpr uint32_t kEmptyText = 0x2298a8, kHoldEvent = 0x448684;
constexpr uint32_t kDistanceCompare = 0xab970;  // actor_distance_entry_compare, the sort's comparator
constexpr uint32_t kEntryBytes = 8;

// The frame (ebp form): kind and delta above ebp; below it the two memory stacks' marks,
// whether the hold text is empty, the budget array, the view location, the event's
// parameter block and the field iterator.
constexpr uint32_t kKind = 8, kDelta = 12;
constexpr uint32_t kGlobalMarkTop = 4, kGlobalMarkChunk = 8, kFrameMarkTop = 12, kFrameMarkChunk = 16,
                   kHoldEmpty = 20, kBudget = 32, kView = 44, kParameter = 48, kIterator = 56, kLocals = kIterator;

uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kStatsSwitch) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t ActorAt(uint32_t level, uint32_t index) { return Read32(Read32(level + kLevelActors) + 4 * index); }

// The actor's tick with the frame's delta and kind: eax = 0 or 1, whether it ticked.
void Tick(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    CallThiscall(ctx, ret, VirtualTarget(actor, kActorTick), actor, Read32(ctx->ebp + kDelta), Read32(ctx->ebp + kKind));
}

// Back to a mark {top, top chunk}: the chunks above it released when the top chunk moved.
void RestoreMark(GuestContext* ctx, uint32_t stack, uint32_t top, uint32_t chunk, uint32_t ret) {
    if (Read32(stack + 12) != chunk) CallThiscall(ctx, ret, mem_stack_release_to, stack, chunk);
    Write32(stack, top);
}

// The smoothed frame time and the load histogram from the cycles C gathered since the
// statistics were reset: r = C / delta x seconds per cycle x scale, stored as f32, turned
// to an integer by the control word's rounding (a zero delta gives the indefinite).
void FrameStatistics(GuestContext* ctx, uint32_t world) {
    const double cycles = S32(Read32(ctx->esi + kLevelFrameCycles));
    const double seconds_per_cycle = ReadF32(kSecondsPerCycle);
    WriteF32(world + kWorldFrameTime,
             static_cast<float>(cycles * seconds_per_cycle * ReadF32(kNewSampleWeight) +
                                ReadF32(world + kWorldFrameTime) * static_cast<double>(ReadF32(kOldValueWeight))));
    const float ratio =
        // tree-check f32-rounding-unstored: r = C / delta x the two factors, stored as f32
        static_cast<float>(cycles / ReadF32(ctx->ebp + kDelta) * seconds_per_cycle * ReadF32(kLoadScale));
    const int32_t load = S32(FpuToInt32(ctx, ratio));
    const uint32_t bucket = load < 0 ? 0 : load >= 7 ? 7 : static_cast<uint32_t>(load);
    const uint32_t counter = world + kWorldLoad + 4 * bucket;
    Write32(counter, Read32(counter) + 1);
}

// The world clock, unless the world is held: the delta clamped to its bounds and scaled
// by the time dilation when that is above zero, then added to the level time.
void WorldTime(GuestContext* ctx, uint32_t world) {
    const uint32_t hold = Read32(world + kWorldHoldText + 4) != 0 ? Read32(world + kWorldHoldText) : kEmptyText;
    CallCdecl(ctx, 0xadd0c, wcs_compare_nocase, hold, kEmptyText);
    // Kept in the frame: this one comparison also chooses the pass, even if the world
    // step below changes the hold text.
    Write32(Local(ctx, kHoldEmpty), ctx->eax == 0 ? 1 : 0);
    if (ctx->eax != 0) return;
    float delta = ReadF32(ctx->ebp + kDelta);
    if (delta < ReadF32(kLowestDelta)) {
        delta = ReadF32(kLowestDelta);
    } else if (!(delta < ReadF32(kHighestDelta))) {
        delta = ReadF32(kHighestDelta);
    }
    if (ReadF32(world + kWorldDilation) > ReadF32(kZero))
        // tree-check f32-rounding-unstored: delta is the (f32) argument; the changed delta is the one the clock adds and every tick below is passed
        delta = static_cast<float>(static_cast<double>(delta) * ReadF32(world + kWorldDilation));
    WriteF32(ctx->ebp + kDelta, delta);
    WriteF64(ctx->esi + kLevelTime, ReadF64(ctx->esi + kLevelTime) + delta);
    WriteF32(world + kWorldTimeCopy, static_cast<float>(ReadF64(ctx->esi + kLevelTime)));
}

// The world's controlled actors that take part in the budget, each entered with its
// distance from the view location and its skip mark cleared, sorted by budget class and
// distance; those of a class other than 0 beyond the world's budget are marked to skip
// this frame's tick.
void KeepToBudget(GuestContext* ctx, uint32_t world) {
    const uint32_t budget = Local(ctx, kBudget);
    for (ctx->ebx = Read32(world + kWorldControlled); ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + kActorNextControlled)) {
        if ((Read32(ctx->ebx + kActorFlags) & kTakesPartInBudget) != 0) {
            const uint32_t count = Read32(budget + 4) + 1;
            Write32(budget + 4, count);
            if (S32(count) > S32(Read32(budget + 8))) {
                Write32(budget + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
                CallThiscall(ctx, 0xade52, dyn_array_realloc, budget, kEntryBytes);
            }
            CallThiscall(ctx, 0xade6a, actor_distance_entry_set, Read32(budget) + kEntryBytes * (count - 1), ctx->ebx,
                         Local(ctx, kView));
            Write32(ctx->ebx + kActorFlags, Read32(ctx->ebx + kActorFlags) & ~kSkipsTick);
        }
        YieldCheck(ctx);
    }
    CallCdecl(ctx, 0xadea0, mem_sort, Read32(budget), Read32(budget + 4), kEntryBytes, kDistanceCompare);
    const int32_t limit = S32(Read32(world + kWorldBudget));
    int32_t allowed = 0;
    uint32_t skipped = 0;
    for (uint32_t k = 0; S32(k) < S32(Read32(budget + 4)); ++k) {
        const uint32_t actor = Read32(Read32(budget) + kEntryBytes * k);
        if (Read8(actor + kActorBudgetClass) != 0) {
            if (allowed < limit) {
                // tree-check signed-arithmetic-overflow: allowed is below limit, a signed 32-bit value, so one more still fits
                allowed += 1;
            } else {
                Write32(actor + kActorFlags, Read32(actor + kActorFlags) | kSkipsTick);
                skipped += 1;
            }
        }
        YieldCheck(ctx);
    }
    Write32(ctx->esi + kLevelAllowed, Read32(budget + 4) - skipped);
}

// The full pass's actor loops: every actor from +264 on (the array read again at each
// step), then rounds over the deferred list while the last round ticked anyone, skipping
// actors whose parity bit says they ticked this frame.
void TickActors(GuestContext* ctx) {
    uint32_t ticked = 0;
    for (ctx->ebx = Read32(ctx->esi + kLevelFirstTicked); S32(ctx->ebx) < S32(Read32(ctx->esi + kLevelActorCount));
         ++ctx->ebx) {
        if (const uint32_t actor = ActorAt(ctx->esi, ctx->ebx); actor != 0) {
            Tick(ctx, actor, 0xadf5c);
            ticked += ctx->eax;
        }
        YieldCheck(ctx);
    }
    while (Read32(ctx->esi + kLevelDeferred) != 0 && ticked != 0) {
        ctx->ebx = Read32(ctx->esi + kLevelDeferred);
        Write32(ctx->esi + kLevelDeferred, 0);
        ticked = 0;
        for (; ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx + 4)) {
            const uint32_t actor = Read32(ctx->ebx);
            if (Shr<uint32_t>(Read32(actor + kActorFlags) & kTickedParity, 2) != Read32(ctx->esi + kLevelParity)) {
                Tick(ctx, actor, 0xadfd2);
                ticked += ctx->eax;
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
}

// The full pass: the world actor, then the budget and the actor loops, the budget array
// living in the frame from its construction to its destruction.
void FullPass(GuestContext* ctx, uint32_t world) {
    HostGuardEnter(ctx, 0x24d170);
    CallCdecl(ctx, 0xadde6, actor1848_cast_or_warn, ActorAt(ctx->esi, 0));
    Tick(ctx, ctx->eax, 0xaddf4);
    HostGuardLeave(ctx);
    const uint32_t budget = Local(ctx, kBudget);
    Write32(ctx->esi + kLevelDeferred, 0);
    for (uint32_t offset = 0; offset < 12; offset += 4) Write32(budget + offset, 0);
    HostUnwindActionEnter(ctx, 0xadaf0, budget);
    HostGuardEnter(ctx, 0x24d150);
    const uint32_t client = Read32(Read32(ctx->esi + kLevelEngine) + kEngineClient);
    const uint32_t viewpoint = Read32(Read32(client + kClientViewports)) + kViewportLocation;
    for (uint32_t offset = 0; offset < 12; offset += 4) Write32(Local(ctx, kView) + offset, Read32(viewpoint + offset));
    KeepToBudget(ctx, world);
    TickActors(ctx);
    HostGuardLeave(ctx);
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, 0xadfea, dyn_array_destroy_elem8_adaf0, budget);
}

// While the world is held: actors flagged to tick during a hold tick; an Actor3428 with a
// linked object feeds it the delta instead, gets the hold event with the delta, and has
// every float field flagged 0x4 of its class and supers zeroed.
void RestrictedPass(GuestContext* ctx) {
    HostGuardEnter(ctx, 0x24d138);
    for (ctx->ebx = Read32(ctx->esi + kLevelFirstTicked); S32(ctx->ebx) < S32(Read32(ctx->esi + kLevelActorCount));
         ++ctx->ebx) {
        const uint32_t actor = ActorAt(ctx->esi, ctx->ebx);
        CallCdecl(ctx, 0xae03a, cast_to_actor3428_b, actor);
        ctx->edi = ctx->eax;
        if (ctx->edi == 0 || Read32(ctx->edi + kActorLinked) == 0) {
            if (actor != 0 && (Read32(actor + kActorFlags) & kTicksWhileHeld) != 0) Tick(ctx, actor, 0xae05c);
        } else {
            const uint32_t linked = Read32(ctx->edi + kActorLinked);
            CallThiscall(ctx, 0xae07a, VirtualTarget(linked, kLinkedFeed), linked, Read32(ctx->ebp + kDelta));
            Write32(Local(ctx, kParameter), Read32(ctx->ebp + kDelta));
            CallThiscall(ctx, 0xae09a, object_find_function_checked, ctx->edi, Read32(kHoldEvent), 0u);
            CallThiscall(ctx, 0xae0a8, VirtualTarget(ctx->edi, kEventCall), ctx->edi, ctx->eax, Local(ctx, kParameter),
                         0u);
            const uint32_t iterator = Local(ctx, kIterator), cls = Read32(ctx->edi + kObjectClass);
            Write32(iterator, cls);
            Write32(iterator + 4, Read32(cls + kClassFirstField));
            CallThiscall(ctx, 0xae0c6, field_iterator_next_float, iterator);
            while (const uint32_t field = Read32(iterator + 4)) {
                if ((Read8(field + kFieldFlags) & 0x4) != 0) Write32(ctx->edi + Read32(field + kFieldOffset), 0);
                Write32(iterator + 4, Read32(field + kFieldNext));
                CallThiscall(ctx, 0xae10e, field_iterator_next_float, iterator);
                YieldCheck(ctx);
            }
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
}
}  // namespace
}  // namespace guest

// this-call (kind, delta as f32), ret 8. esi = the level, edi = the world actor (then the
// restricted pass's Actor3428), ebx = an actor index, list node or controlled actor.
// On a failure +256, +260, +4380 and the memory stacks are left as they are then.
GUEST_FUNCTION(0xadba0, level_tick) {
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0xadbc2, checked_member_cast, ctx->esi);
    ctx->edi = ctx->eax;
    const uint32_t world = ctx->edi;
    // The routine's guard opens here, behind the world actor's fetch, since its detail
    // line takes the address of the world's byte +1680: a failure inside that fetch
    // passes without the routine's names.
    HostGuardLineEnter(ctx, 0x24d11c, 0x24d100, {kLineByteAt, world + kWorldDetailByte});
    CallThiscall(ctx, 0xadbd0, VirtualTarget(ctx->esi, kLevelBeginFrame), ctx->esi);
    Write32(Local(ctx, kGlobalMarkTop), Read32(kGlobalMemStack));
    Write32(Local(ctx, kGlobalMarkChunk), Read32(kGlobalMemStack + 12));
    Write32(Local(ctx, kFrameMarkTop), Read32(kFrameMemStack));
    Write32(Local(ctx, kFrameMarkChunk), Read32(kFrameMemStack + 12));
    Call(ctx, 0xadc0a, script_runaway_counters_reset);
    Write32(ctx->esi + kLevelTicking, 1);
    FrameStatistics(ctx, world);
    HostGuardEnter(ctx, 0x24d18c);
    if (const uint32_t hash = Read32(ctx->esi + kLevelHash); hash != 0)
        CallThiscall(ctx, 0xadc9a, VirtualTarget(hash, kHashFrameStep), hash);
    HostGuardLeave(ctx);
    HostGuardEnter(ctx, 0x24d1a8);
    WorldTime(ctx, world);
    HostGuardLeave(ctx);
    CallThiscall(ctx, 0xadda2, VirtualTarget(ctx->esi, kLevelWorldStep), ctx->esi, world);
    if ((Read32(world + kWorldFlags) & 0x4) != 0) {
        Write32(ctx->ebp + kKind, 1);
    } else if ((Read32(world + kWorldFlags) & 0x8) != 0) {
        Write32(ctx->ebp + kKind, 3);
    }
    Write32(ctx->esi + kLevelFrameCycles, Read32(ctx->esi + kLevelFrameCycles) - CycleReading(ctx));
    {
        const bool held = Read32(Local(ctx, kHoldEmpty)) == 0 ||
                          Read32(Read32(Read32(ctx->esi + kLevelEngine) + kEngineClient) + kClientViewHold) != 0;
        if (held) {
            RestrictedPass(ctx);
        } else if (Read32(ctx->ebp + kKind) != 0) {
            FullPass(ctx, world);
        }
    }
    Write32(ctx->esi + kLevelFrameCycles, Read32(ctx->esi + kLevelFrameCycles) + CycleReading(ctx) - 34);
    Write32(ctx->esi + kLevelParity, Read32(ctx->esi + kLevelParity) == 0 ? 1 : 0);
    Write32(ctx->esi + kLevelTicking, 0);
    RestoreMark(ctx, kGlobalMemStack, Read32(Local(ctx, kGlobalMarkTop)), Read32(Local(ctx, kGlobalMarkChunk)), 0xae16a);
    RestoreMark(ctx, kFrameMemStack, Read32(Local(ctx, kFrameMarkTop)), Read32(Local(ctx, kFrameMarkChunk)), 0xae186);
    CallThiscall(ctx, 0xae1c2, VirtualTarget(ctx->esi, kLevelEndFrame), ctx->esi, 0u);
    HostGuardLineLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    return Ret(ctx, 8);
}
// Inside the deferred rounds: the image gives its place but not the registers and frame it
// takes there, and the translated rounds never jump to it.
GUEST_UNTRANSLATED_ENTRY(0xadfa0, level_tick_adfa0);
GUEST_UNTRANSLATED_ENTRY(0xadcb8, level_tick_rethrow_funclet_adcb8);
GUEST_UNTRANSLATED_ENTRY(0xadccc, level_tick_unwind_funclet_adccc);
GUEST_UNTRANSLATED_ENTRY(0xadff7, level_tick_rethrow_funclet_adff7);
GUEST_UNTRANSLATED_ENTRY(0xae000, level_tick_ae000);
GUEST_UNTRANSLATED_ENTRY(0xae00b, level_tick_unwind_funclet_ae00b);
GUEST_UNTRANSLATED_ENTRY(0xae015, level_tick_rethrow_funclet_ae015);
GUEST_UNTRANSLATED_ENTRY(0xae029, level_tick_unwind_funclet_ae029);
GUEST_UNTRANSLATED_ENTRY(0xae139, level_tick_rethrow_funclet_ae139);
GUEST_UNTRANSLATED_ENTRY(0xae14d, level_tick_unwind_funclet_ae14d);
GUEST_UNTRANSLATED_ENTRY(0xae1dc, level_tick_rethrow_funclet_ae1dc);
GUEST_UNTRANSLATED_ENTRY(0xae1f0, level_tick_unwind_funclet_ae1f0);
GUEST_UNTRANSLATED_ENTRY(0xae20b, level_tick_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xae21f, level_tick_unwind_funclet);

namespace guest {
namespace {
// The array header's destructor layout (502 report +0x41, 503 +0x5d, removal +0x6c, free +0x86).
constexpr DestructorSite kDestroy8{8, 0, 0xadaf0 + 0x41, 0xadaf0 + 0x5d, 0xadaf0 + 0x6c, 0xadaf0 + 0x86};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xadaf0, dyn_array_destroy_elem8_adaf0) { DynArrayDestructorBody(ctx, kDestroy8, kFromStart); }
