// Level segment queries: the trace to a marked surface, the hit list along an actor's
// facing direction, the encroachment test, the first accepted segment hit and the
// collection of every hit along a segment.
#include "runtime/instructions.h"
#include "runtime/kit/kit.h"
#include "runtime/kit/class_boilerplate.h"
#include "platform/log.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x136f0, mem_sort);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x1c7f0, coords48_unrotate_roll_pitch_yaw);
GUEST_EXTERN(0x57c50, vector3_safe_normal);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0xa1ea0, actor_blocks_actor);
GUEST_EXTERN(0x8fce0, actor1172_b_has_ref_flag40_clear);
GUEST_EXTERN(0xd3920, actor_movement_finish_step);
GUEST_EXTERN(0x78280, actor_touch_overlap_test);
GUEST_EXTERN(0x6a840, actor_touch_list_remove);
GUEST_EXTERN(0x6d100, actor_touch_begin);
GUEST_EXTERN(0x4fff0, class_get_actor1196);
GUEST_EXTERN(0x51b80, saved_value_restore);
GUEST_EXTERN(0x1c010, vector3_normal_unchecked);
GUEST_EXTERN(0x1bf80, vector3_length);
GUEST_EXTERN(0xa2da0, check_result_hit_surface_flagged);
GUEST_EXTERN(0x103b70, height_grid_line_check);
GUEST_EXTERN(0x68df0, object_alloc_and_init_guarded);

namespace guest {
namespace {
constexpr uint32_t kUnitConstant = 0x22f1d4;  // C1
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kCompareTime = 0xa1bf0;    // check_result_compare_time, the sort's comparator
constexpr uint32_t kCheckResultBytes = 44, kMaxHits = 64;
constexpr uint32_t kActorLevel = 508, kActorLocation = 620, kActorRotation = 632;
constexpr uint32_t kLevelModel = 140, kLevelQuery = 236;
constexpr uint32_t kModelSegmentCheck = 92 / 4, kQueryActorsAlong = 36 / 4;
constexpr uint32_t kModelNodes = 88, kModelSurfaces = 152;
constexpr uint32_t kGlobalMemStack = 0x2c2eec;
constexpr uint32_t kSourceFileText = 0x24bb5c;

// Releases a MemStack mark (top, top chunk) of the global memory stack; eax is kept.
void ReleaseMark(GuestContext* ctx, uint32_t top, uint32_t chunk, uint32_t ret) {
    uint32_t saved_eax = ctx->eax;
    if (Read32(kGlobalMemStack + 12) != chunk) CallThiscall(ctx, ret, mem_stack_release_to, kGlobalMemStack, chunk);
    Write32(kGlobalMemStack, top);
    ctx->eax = saved_eax;
}

// Runs the script event that the name global names on the object, with the block.
void SendEvent(GuestContext* ctx, uint32_t object, uint32_t name_global, uint32_t block, uint32_t ret) {
    CallThiscall(ctx, ret, object_find_function_checked, object, Read32(name_global), 0u);
    CallThiscall(ctx, ret + 0xC, VirtualTarget(object, 16 / 4), object, ctx->eax, block, 0u);
}

uint32_t ModelOf(uint32_t world_actor) { return Read32(Read32(world_actor + kActorLevel) + kLevelModel); }

// Pushes `words` guest words from `address` upward, the last first (a copy by value).
void PushCopy(GuestContext* ctx, uint32_t address, uint32_t words) {
    for (uint32_t i = words; i-- > 0;) Push(ctx, Read32(address + 4 * i));
}

// The square root of a value handed to math_sqrt as a float, as the routine's st(0).
double SqrtOfFloat(GuestContext* ctx, double value, uint32_t ret) {
    Push(ctx, 0);
    WriteF32(ctx->esp, static_cast<float>(value));
    Call(ctx, ret, math_sqrt);
    ctx->esp += 4;
    return FpuPop(ctx);
}

// `size` bytes on a memory stack: the top aligned up to 8; when the block would pass the
// end of the top chunk, a new chunk of size + 8 takes it, aligned the same way.
uint32_t MemStackPush(GuestContext* ctx, uint32_t stack, uint32_t size, uint32_t chunk_return) {
    uint32_t block = (Read32(stack) + 7) & ~7u;
    if (block + size > Read32(stack + 4)) {
        CallThiscall(ctx, chunk_return, mem_stack_alloc_chunk, stack, size + 8);
        block = (Read32(stack) + 7) & ~7u;
    }
    Write32(stack, block + size);
    return block;
}

// The n records sorted by time, copied into one block on the memory stack and linked in
// order: eax = the block, or 0 for none.
void SortedHitList(GuestContext* ctx, uint32_t stack, uint32_t records, uint32_t n, uint32_t sort_return,
                   uint32_t chunk_return) {
    ctx->eax = 0;
    if (n == 0) return;
    CallCdecl(ctx, sort_return, mem_sort, records, n, kCheckResultBytes, kCompareTime);
    uint32_t block = MemStackPush(ctx, stack, n * kCheckResultBytes, chunk_return);
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t to = block + k * kCheckResultBytes;
        for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(to + i, Read32(records + k * kCheckResultBytes + i));
        Write32(to, k + 1 < n ? to + kCheckResultBytes : 0);
    }
    ctx->eax = block;
}
}  // namespace
}  // namespace guest

// ---------------------------------------------------------------------------
// Trace to a marked surface

namespace guest {
namespace {
// The frame: arguments above ebp; below the guard's words, cur, ec, step, len, t, ratio.
constexpr uint32_t kTraceResult = 8, kTraceEnd = 12, kTraceStart = 24, kTraceExtent = 36, kTraceWorld = 48,
                   kTraceFlags = 52;
constexpr uint32_t kTraceCur = 0x24, kTraceEc = 0x30, kTraceStep = 0x3C, kTraceLen = 0x40, kTraceWalked = 0x44,
                   kTraceRatio = 0x48, kTraceLocals = kTraceRatio - 0xC;
constexpr uint32_t kTraceStepLength = 0x24bf8c, kTraceWalkStart = 0x22a038, kTraceKa = 0x245000,
                   kTraceKb = 0x245724;
}  // namespace
}  // namespace guest

// this-call (level, result, end, start, extent by value, world actor, node flags), ret 48
// -> eax = 0 without a world actor (the result untouched), else 1 with the result holding
// the first hit on a marked surface, or its location at the end when the walk ran out.
GUEST_FUNCTION(0xa3aa0, level_trace_to_marked_surface) {
    GuardFrameEnter(ctx, 0x1a07b0, kTraceLocals);
    SetTryState(ctx, 0);
    const uint32_t b = ctx->ebp;
    const uint32_t result = Read32(b + kTraceResult), world = Read32(b + kTraceWorld);
    const uint32_t end = b + kTraceEnd, start = b + kTraceStart, cur = b - kTraceCur, ec = b - kTraceEc,
                   step = b - kTraceStep;
    ctx->eax = 0;
    if (world != 0) {
        double d[3], sum = 0;
        for (int i = 0; i < 3; ++i) {
            d[i] = static_cast<double>(ReadF32(end + 4 * i)) - ReadF32(start + 4 * i);
            sum += d[i] * d[i];
        }
        WriteF32(b - kTraceLen, static_cast<float>(SqrtOfFloat(ctx, sum, 0xa3b40)));
        double scale = ReadF32(kUnitConstant) / static_cast<double>(ReadF32(b - kTraceLen));
        for (int i = 0; i < 3; ++i)
            WriteF32(step + 4 * i, static_cast<float>(d[i] * ReadF32(kTraceStepLength) * scale));
        for (uint32_t i = 0; i < 12; i += 4) {
            Write32(cur + i, Read32(start + i));
            Write32(ec + i, Read32(end + i));  // a, the moving point, stays in the end words
        }
        WriteF32(b - kTraceWalked, ReadF32(kTraceWalkStart));
        ctx->esi = ModelOf(world);
        ctx->edi = result;
        // Between the stored locals (len, step, ratio, the points) the arithmetic stays in the
        // x87's double: differences, the distance and the new point before its store.
        bool found = false;
        while (ReadF32(b - kTraceWalked) <= ReadF32(b - kTraceLen)) {  // a NaN ends the walk
            Push(ctx, Read8(b + kTraceFlags));
            PushCopy(ctx, b + kTraceExtent, 3);
            PushCopy(ctx, cur, 3);
            PushCopy(ctx, ec, 3);
            Push(ctx, 0);
            Push(ctx, ctx->edi);
            CallThiscall(ctx, 0xa3bd0, VirtualTarget(ctx->esi, kModelSegmentCheck), ctx->esi);
            if (ctx->eax != 0) break;  // free to the end
            Write32(ctx->edi + 4, world);
            double dist2 = 0;
            for (uint32_t i = 0; i < 12; i += 4) {
                double v = static_cast<double>(ReadF32(ctx->edi + 8 + i)) - ReadF32(cur + i);
                dist2 += v * v;
            }
            double dist = SqrtOfFloat(ctx, dist2, 0xa3c10);
            // tree-check f32-rounding-unstored: the adjustment `ratio` is a local of the frame, clamped and then used
            float ratio = static_cast<float>(ReadF32(ctx->edi + 36) * (dist + ReadF32(kTraceKa)) /
                                             (dist + ReadF32(kTraceKb)));
            if (ratio >= ReadF32(kUnitConstant)) ratio = ReadF32(kUnitConstant);
            WriteF32(b - kTraceRatio, ratio);
            for (uint32_t i = 0; i < 12; i += 4) {
                float c = ReadF32(cur + i);
                WriteF32(end + i, static_cast<float>(c + (static_cast<double>(ReadF32(end + i)) - c) * ratio));
            }
            uint32_t model = Read32(ctx->edi + 32);
            uint32_t surface = Read32(Read32(model + kModelNodes) + 72 * Read32(ctx->edi + 40) + 28);
            if (Read8(Read32(model + kModelSurfaces) + 64 * surface + 4) & 0x80) {
                found = true;
                break;
            }
            for (uint32_t i = 0; i < 12; i += 4) WriteF32(cur + i, ReadF32(end + i) + ReadF32(step + i));
            WriteF32(b - kTraceWalked, ReadF32(b - kTraceWalked) + 16.0f);
            YieldCheck(ctx);
        }
        if (!found)
            for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->edi + 8 + i, Read32(ec + i));
        ctx->eax = 1;
    }
    GuardFrameLeave(ctx);
    return Ret(ctx, 48);
}

GUEST_RETHROW_FUNCLET(0xa3d72, level_trace_to_marked_surface_rethrow_funclet, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa3d86, level_trace_to_marked_surface_unwind_funclet, 0x24bf60);

// ---------------------------------------------------------------------------
// Hit list along an actor's facing direction

namespace guest {
namespace {
// The frame: arguments above ebp; below the guard's words, n, dir, the work frame, the
// probe's end and the 64 records.
constexpr uint32_t kFacingStack = 8, kFacingActor = 12, kFacingRadius = 16, kFacingHeight = 20,
                   kFacingQueryValue = 24, kFacingCheckActors = 28, kFacingWorld = 32, kFacingFlags = 40;
constexpr uint32_t kFacingCount = 0x1C, kFacingDir = 0x28, kFacingFrame = 0x58, kFacingEnd = 0x64,
                   kFacingRecords = kFacingEnd + kMaxHits * kCheckResultBytes, kFacingLocals = kFacingRecords - 0xC;
}  // namespace
}  // namespace guest

// this-call (level, MemStack, actor, probe radius, probe height, query value, check-actors
// switch, world actor, a word not read, node flags), ret 36 -> eax = the hits in front of
// the actor, sorted by time on the MemStack, or 0.
// Try states: 1 around the world check (its guard names 0x24bf20), 2 around the actor query
// (0x24bf40), 0 elsewhere (the routine's 0x24bef8).
GUEST_FUNCTION(0xa3760, level_check_facing_hits) {
    GuardFrameEnter(ctx, 0x1a07a0, kFacingLocals);
    SetTryState(ctx, 0);
    const uint32_t b = ctx->ebp;
    const uint32_t frame = b - kFacingFrame, dir = b - kFacingDir, probe_end = b - kFacingEnd,
                   records = b - kFacingRecords;
    ctx->esi = ctx->ecx;
    ctx->edi = Read32(b + kFacingActor);
    Write32(b - kFacingCount, 0);
    for (uint32_t i = 0; i < 48; i += 4) Write32(frame + i, Read32(kIdentityFrame + i));
    CallThiscall(ctx, 0xa37b0, coords48_unrotate_roll_pitch_yaw, frame, ctx->edi + kActorRotation);
    for (uint32_t i = 0; i < 12; i += 4) Write32(dir + i, Read32(ctx->eax + 12 + i));
    CallThiscall(ctx, 0xa37c0, vector3_safe_normal, dir);
    // The offset dir x radius is not stored: it stays in the x87's double and only the end
    // point is rounded to f32.
    const double radius = ReadF32(b + kFacingRadius);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(probe_end + i,
                 static_cast<float>(ReadF32(ctx->edi + kActorLocation + i) + ReadF32(dir + i) * radius));
    const uint32_t world = Read32(b + kFacingWorld);
    if (world != 0) {
        SetTryState(ctx, 1);
        uint32_t model = ModelOf(world), record = records;
        Push(ctx, Read8(b + kFacingFlags));
        Push(ctx, Read32(b + kFacingHeight));
        Push(ctx, Read32(b + kFacingRadius));
        Push(ctx, Read32(b + kFacingRadius));
        PushCopy(ctx, ctx->edi + kActorLocation, 3);
        PushCopy(ctx, probe_end, 3);
        Push(ctx, 0);
        Push(ctx, record);
        CallThiscall(ctx, 0xa3850, VirtualTarget(model, kModelSegmentCheck), model);
        if (ctx->eax == 0) {
            Write32(record + 4, world);
            Write32(b - kFacingCount, 1);
        }
        SetTryState(ctx, 0);
    }
    const uint32_t query = Read32(ctx->esi + kLevelQuery);
    if (Read32(b + kFacingCheckActors) != 0 && query != 0) {
        SetTryState(ctx, 2);
        Push(ctx, Read8(b + kFacingFlags));
        Push(ctx, Read32(b + kFacingQueryValue));
        Push(ctx, Read32(b + kFacingHeight));
        Push(ctx, Read32(b + kFacingRadius));
        PushCopy(ctx, dir, 3);
        PushCopy(ctx, ctx->edi + kActorLocation, 3);
        Push(ctx, Read32(b + kFacingStack));
        CallThiscall(ctx, 0xa38d0, VirtualTarget(query, kQueryActorsAlong), query);
        for (uint32_t hit = ctx->eax; hit != 0 && Read32(b - kFacingCount) < kMaxHits; hit = Read32(hit)) {
            uint32_t n = Read32(b - kFacingCount);
            for (uint32_t i = 0; i < kCheckResultBytes; i += 4)
                Write32(records + n * kCheckResultBytes + i, Read32(hit + i));
            Write32(b - kFacingCount, n + 1);
            YieldCheck(ctx);
        }
        SetTryState(ctx, 0);
    }
    SortedHitList(ctx, Read32(b + kFacingStack), records, Read32(b - kFacingCount), 0xa3920, 0xa3950);
    GuardFrameLeave(ctx);
    return Ret(ctx, 36);
}

// The pairs of the query's guard, the world check's and the routine's. The first name
// funclet is 10 bytes, the push of its name and a jump into the tail of the next one
// (0xa39b3), whose calls return there.
GUEST_RETHROW_FUNCLET(0xa3981, level_check_facing_hits_rethrow_funclet, -24, -20, eax, ecx);
GUEST_FUNCTION(0xa3995, level_check_facing_hits_unwind_funclet) {
    GuardUnwindInSharedTail(ctx, 0xa39b3, 0x24bf40, error_history_append_unwind, guest_cxx_throw);
}
GUEST_RETHROW_FUNCLET(0xa399f, level_check_facing_hits_rethrow_funclet_a399f, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa39b3, level_check_facing_hits_unwind_funclet_a39b3, 0x24bf20);
GUEST_RETHROW_FUNCLET(0xa3a50, level_check_facing_hits_rethrow_funclet_a3a50, -24, -20, eax, ecx);
GUEST_UNWIND_FUNCLET(0xa3a64, level_check_facing_hits_unwind_funclet_a3a64, 0x24bef8);

// ---------------------------------------------------------------------------
// Encroachment test

namespace guest {
namespace {
constexpr uint32_t kActorTouching = 576, kActorCollisionBits = 996;
constexpr uint32_t kQueryOverlaps = 40 / 4;
constexpr uint32_t kRefuseEvent = 0x4485dc, kEncroachedEvent = 0x4485d8, kPushFactor = 0x23120c;
// The frame (ebp = esp after the locals): delta, the saved location, the event block, the
// mark's top chunk and top, ebp, edi, esi, ebx saved, the return address, the arguments.
constexpr uint32_t kEncDelta = 0, kEncSaved = 12, kEncBlock = 24, kEncLocals = 32, kEncMarkChunk = 32,
                   kEncMarkTop = 36, kEncActor = 60, kEncLocation = 64, kEncRotation = 76, kEncNotify = 88;

// The overlap query of the level's collision-query object for the actor at the test place.
void OverlapQuery(GuestContext* ctx, uint32_t query, uint32_t ret) {
    Push(ctx, 0);
    PushCopy(ctx, ctx->ebp + kEncRotation, 3);
    PushCopy(ctx, ctx->ebp + kEncLocation, 3);
    Push(ctx, Read32(ctx->ebp + kEncActor));
    Push(ctx, kGlobalMemStack);
    CallThiscall(ctx, ret, VirtualTarget(query, kQueryOverlaps), query);
}

// Moves the actor by the displacement at `delta` (by value) through its level.
void FinishStep(GuestContext* ctx, uint32_t actor, uint32_t delta, uint32_t ret) {
    PushCopy(ctx, delta, 3);
    CallThiscall(ctx, ret, actor_movement_finish_step, actor);
}
}  // namespace
}  // namespace guest

// this-call (level, actor, test location, test rotation by value, touch-notify switch),
// ret 32 -> eax = 1 when the actor's script refuses the place for an actor it overlaps.
// esi = the level, edi = the actor, ebx = the record in hand; ebp frames the locals.
GUEST_FUNCTION(0xa57f0, level_encroachment_test) {
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebp);
    Push(ctx, Read32(kGlobalMemStack));       // the mark: top
    Push(ctx, Read32(kGlobalMemStack + 12));  //           top chunk
    ctx->esp -= kEncLocals;
    ctx->ebp = ctx->esp;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c144);
    const uint32_t b = ctx->ebp;
    ctx->edi = Read32(b + kEncActor);
    uint32_t refused = 0, world = 0, list = 0;
    if (ctx->edi == 0) CallCdecl(ctx, 0xa5815, guest_assert_fail, 0x240380u, kSourceFileText, 1354u);
    // Past a failed assertion there is no actor to place: nothing overlaps it (its location
    // would be written through address 0).
    if (ctx->edi == 0 || (Read8(ctx->edi + kActorCollisionBits) & 0x31) == 0) {
        HostGuardLeave(ctx);
        ctx->eax = 0;
        goto leave;
    }
    if (uint32_t query = Read32(ctx->esi + kLevelQuery); query != 0) {
        OverlapQuery(ctx, query, 0xa5890);
        list = ctx->eax;
    }
    CallThiscall(ctx, 0xa58a0, checked_member_cast, ctx->esi);
    world = ctx->eax;
    // Refusal pass.
    for (ctx->ebx = list; ctx->ebx != 0 && refused == 0; ctx->ebx = Read32(ctx->ebx)) {
        uint32_t other = Read32(ctx->ebx + 4);
        YieldCheck(ctx);
        if (other == ctx->edi || other == world) continue;
        CallThiscall(ctx, 0xa58c0, actor_blocks_actor, ctx->edi, other);
        if (ctx->eax == 0) continue;
        CallThiscall(ctx, 0xa58d0, actor1172_b_has_ref_flag40_clear, ctx->edi);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0xa58dc, actor1172_b_has_ref_flag40_clear, other);
            if (ctx->eax == 0) {
                const uint32_t delta = b + kEncDelta, saved = b + kEncSaved, location = ctx->edi + kActorLocation;
                for (uint32_t i = 0; i < 12; i += 4)
                    WriteF32(delta + i, ReadF32(b + kEncLocation + i) - ReadF32(location + i));
                FinishStep(ctx, other, delta, 0xa5910);
                uint32_t query = Read32(ctx->esi + kLevelQuery);
                OverlapQuery(ctx, query, 0xa5940);
                bool still = false;
                for (uint32_t r = ctx->eax; r != 0 && !still; r = Read32(r)) {
                    still = Read32(r + 4) == other;
                    YieldCheck(ctx);
                }
                if (!still) continue;  // pushed clear
                for (uint32_t i = 0; i < 12; i += 4) {
                    Write32(saved + i, Read32(location + i));
                    Write32(location + i, Read32(b + kEncLocation + i));
                    WriteF32(delta + i, ReadF32(delta + i) * ReadF32(kPushFactor));
                }
                FinishStep(ctx, other, delta, 0xa59a0);
                for (uint32_t i = 0; i < 12; i += 4) Write32(location + i, Read32(saved + i));
            }
        }
        Write32(b + kEncBlock, other);
        Write32(b + kEncBlock + 4, 0);
        SendEvent(ctx, ctx->edi, kRefuseEvent, b + kEncBlock, 0xa59c0);
        refused = Read32(b + kEncBlock + 4);
    }
    if (refused == 0) {
        if (Read32(b + kEncNotify) != 0) {
            for (uint32_t slot = 0; slot < 16; slot += 4) {
                uint32_t touched = Read32(ctx->edi + kActorTouching + slot);
                if (touched == 0) continue;
                CallThiscall(ctx, 0xa5a30, actor_touch_overlap_test, ctx->edi, touched);
                if (ctx->eax == 0) CallThiscall(ctx, 0xa5a40, actor_touch_list_remove, ctx->edi, touched, 0u);
            }
        }
        // Notification pass, over the first list.
        for (ctx->ebx = list; ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx)) {
            uint32_t other = Read32(ctx->ebx + 4);
            YieldCheck(ctx);
            if (other == ctx->edi || other == world) continue;
            CallThiscall(ctx, 0xa5a70, actor_blocks_actor, ctx->edi, other);
            if (ctx->eax != 0) {
                Write32(b + kEncBlock, ctx->edi);
                SendEvent(ctx, other, kEncroachedEvent, b + kEncBlock, 0xa5a90);
            } else if (Read32(b + kEncNotify) != 0) {
                CallThiscall(ctx, 0xa5ac0, actor_touch_begin, ctx->edi, other);
            }
        }
    }
    HostGuardLeave(ctx);
    ctx->eax = refused != 0 ? 1 : 0;
    ReleaseMark(ctx, Read32(b + kEncMarkTop), Read32(b + kEncMarkChunk), refused != 0 ? 0xa5a00 : 0xa5b40);
leave:
    ctx->esp = ctx->ebp + kEncLocals + 8;
    ctx->ebp = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx, 32);
}

// Its guard is a host guard (the image gives its frame handler no address), so nothing
// reaches this pair: the image gives no more than its place.
GUEST_UNTRANSLATED_ENTRY(0xa5b59, level_encroachment_test_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa5b6d, level_encroachment_test_unwind_funclet);

// ---------------------------------------------------------------------------
// First accepted segment hit

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor3428{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr ClassRef kActor1080F{0x447ff0, 0x732c0, 0x74da0, 0, kGamePackage};
constexpr ClassRef kActor1484A{0x447f88, 0x71f40, 0x78c70, 0, kGamePackage};
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, kGamePackage};
constexpr uint32_t kObjectTableCount = 0x385120;  // how many objects exist: no owner chain is longer
constexpr uint32_t kActorFlags = 392, kActorOwner = 460;
constexpr uint32_t kLevelFirstSegmentHit = 192 / 4, kLevelCollectSegmentHits = 204 / 4;
// The frame (ebp form): the arguments above ebp; below it the mark record {MemStack, top,
// top chunk}, the resume point, end - start, its direction and the world actor.
constexpr uint32_t kFirstHit = 8, kFirstSource = 12, kFirstEnd = 16, kFirstStart = 20, kFirstFlags = 24,
                   kFirstExtent = 28, kFirstNodeFlags = 40;
constexpr uint32_t kFirstMark = 12, kFirstResume = 24, kFirstDiff = 36, kFirstDir = 48, kFirstWorld = 52,
                   kFirstLocals = 52;

bool IsA(GuestContext* ctx, uint32_t object, const ClassRef& c, uint32_t ret) {
    ClassGetInline(ctx, c, ret);
    return ClassChainHolds(ctx, Read32(object + 36), ctx->eax);
}

// Is the actor the source or on the source's owner chain? The owner setter refuses no
// cycle: a walk longer than the number of objects that exist ends as "no", with a line.
bool OnOwnerChain(GuestContext* ctx, uint32_t source, uint32_t actor) {
    uint32_t steps = 0, limit = Read32(kObjectTableCount);
    for (uint32_t current = source; current != 0; current = Read32(current + kActorOwner)) {
        if (current == actor) return true;
        if (++steps > limit) {
            LogLine("owner chain from 0x%08x is longer than the object table: taken as a cycle", source);
            return false;
        }
        YieldCheck(ctx);
    }
    return false;
}

// The hit record gets nothing: time 1.0, no actor, optionally the end point. The 1.0 is
// read as C1, the routine's constant 1.0 at 0x22f1d4, not as an immediate.
void NothingHit(uint32_t hit, uint32_t end) {
    WriteF32(hit + 36, ReadF32(kUnitConstant));
    if (end != 0)
        for (uint32_t i = 0; i < 12; i += 4) Write32(hit + 8 + i, Read32(end + i));
    Write32(hit + 4, 0);
}

enum class Verdict { kSkip, kAccept, kPassThrough };

// The class rules for the hit actor, the first that applies deciding.
Verdict ClassRules(GuestContext* ctx, uint32_t actor, uint32_t source, uint32_t flags) {
    const uint32_t actor_flags = Read32(actor + kActorFlags);
    const uint8_t bits = Read8(actor + kActorCollisionBits);
    if (actor_flags & 0x800000) return (flags & 0x4) ? Verdict::kPassThrough : Verdict::kSkip;
    if (actor_flags & 0x10000) return (flags & 0x1) ? Verdict::kAccept : Verdict::kSkip;
    if (IsA(ctx, actor, kActor2044, 0xa5cc0)) return (flags & 0x2) ? Verdict::kAccept : Verdict::kSkip;
    if (IsA(ctx, actor, kActor1484A, 0xa5ce0)) return (flags & 0x8) ? Verdict::kAccept : Verdict::kSkip;
    CallCdecl(ctx, 0xa5d00, class_get_actor1196);
    if (ClassChainHolds(ctx, Read32(actor + 36), ctx->eax)) return (flags & 0x200) ? Verdict::kAccept : Verdict::kSkip;
    if ((actor_flags & 0x20000000) && (flags & 0x80)) return Verdict::kAccept;
    if ((flags & 0x10) == 0) return Verdict::kSkip;
    if (flags & 0x20) return ((bits & 0x40) || (bits & 0x30) == 0x30) ? Verdict::kAccept : Verdict::kSkip;
    if ((flags & 0x100) == 0) return Verdict::kAccept;
    CallThiscall(ctx, 0xa5d40, actor_blocks_actor, source, actor);
    return ctx->eax != 0 ? Verdict::kAccept : Verdict::kSkip;
}
}  // namespace

// this-call (level, hit, source, end address, start address, trace flags, extent by value,
// node flags), ret 36 -> eax = 0 with the first accepted hit in `hit`, 1 when none was
// accepted (time 1.0, actor 0). The global MemStack is back at its mark on every exit.
// esi = the level, ebx = the hit record in hand, edi = its actor.
// Entry 1 (0xa5eb1): the pass-through's call of this routine again, with the frame and the
// resume point laid out. Entry 2 (0xa5ed3): behind that call, eax = its result.
static void level_first_segment_hit_body(GuestContext* ctx, int entry) {
    uint32_t b = 0, result = 1;
    if (entry == 1) goto continue_behind;
    if (entry == 2) goto continued;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kFirstLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c178);
    b = ctx->ebp;
    Write32(b - kFirstMark, kGlobalMemStack);
    Write32(b - kFirstMark + 4, Read32(kGlobalMemStack));
    Write32(b - kFirstMark + 8, Read32(kGlobalMemStack + 12));
    {
        const uint32_t flags = Read32(b + kFirstFlags), source = Read32(b + kFirstSource),
                       hit = Read32(b + kFirstHit);
        Write32(b - kFirstWorld, 0);
        if (flags & 0x44) {
            CallThiscall(ctx, 0xa5bf0, checked_member_cast, ctx->esi);
            Write32(b - kFirstWorld, ctx->eax);
        }
        Push(ctx, 0);
        Push(ctx, Read32(b + kFirstNodeFlags));
        Push(ctx, Read32(b - kFirstWorld));
        Push(ctx, (flags & 0x17) != 0 ? 1u : 0u);
        PushCopy(ctx, b + kFirstExtent, 3);
        PushCopy(ctx, Read32(b + kFirstStart), 3);
        PushCopy(ctx, Read32(b + kFirstEnd), 3);
        Push(ctx, kGlobalMemStack);
        CallThiscall(ctx, 0xa5c40, VirtualTarget(ctx->esi, kLevelCollectSegmentHits), ctx->esi);
        Verdict verdict = Verdict::kSkip;
        for (ctx->ebx = ctx->eax; ctx->ebx != 0; ctx->ebx = Read32(ctx->ebx)) {
            YieldCheck(ctx);
            ctx->edi = Read32(ctx->ebx + 4);
            if (source != 0) {
                if ((Read8(ctx->edi + kActorCollisionBits) & 0x20) == 0 && IsA(ctx, source, kActor3428, 0xa5c80) &&
                    !IsA(ctx, ctx->edi, kActor1080F, 0xa5ca0) && (flags & 0x80) == 0)
                    continue;
                if (OnOwnerChain(ctx, source, ctx->edi)) continue;
            }
            verdict = ClassRules(ctx, ctx->edi, source, flags);
            if (verdict != Verdict::kSkip) break;
        }
        if (verdict == Verdict::kSkip) {
            NothingHit(hit, 0);
            goto release;
        }
        if (verdict == Verdict::kPassThrough) {
            const uint32_t end = Read32(b + kFirstEnd), start = Read32(b + kFirstStart), diff = b - kFirstDiff;
            // Without a source, its +996 byte is not read: the other rules decide.
            bool accept = source != 0 && (Read8(source + kActorCollisionBits) & 0x08) != 0;
            if (!accept) accept = !(ReadF32(ctx->ebx + 36) < ReadF32(kUnitConstant));
            double length2 = 0;
            for (uint32_t i = 0; i < 12; i += 4) {
                WriteF32(diff + i, ReadF32(end + i) - ReadF32(start + i));
                length2 += static_cast<double>(ReadF32(diff + i)) * ReadF32(diff + i);
            }
            if (!accept) accept = length2 <= ReadF32(kUnitConstant);
            if (!accept) {
                Push(ctx, Read32(b + kFirstNodeFlags));
                PushCopy(ctx, b + kFirstExtent, 3);
                PushCopy(ctx, end, 3);
                PushCopy(ctx, start, 3);
                Push(ctx, Read32(b - kFirstWorld));
                uint32_t saved_esi = ctx->esi;
                ctx->esi = ctx->ebx;
                Call(ctx, 0xa5db0, check_result_hit_surface_flagged);
                ctx->esi = saved_esi;
                ctx->esp += 44;
                accept = Lo8(ctx->eax) == 0;
            }
            if (!accept) {
                // Through the surface: on from just behind the struck point.
                CallThiscall(ctx, 0xa5e00, vector3_normal_unchecked, diff, b - kFirstDir);
                // tree-check f32-rounding-unstored: step = C1 + extent.x (32-bit float)
                float step = ReadF32(kUnitConstant) + ReadF32(b + kFirstExtent);
                for (uint32_t i = 0; i < 12; i += 4)
                    WriteF32(b - kFirstResume + i, ReadF32(ctx->ebx + 8 + i) + ReadF32(b - kFirstDir + i) * step);
                CallThiscall(ctx, 0xa5e40, vector3_length, diff);
                if (!(step < FpuPop(ctx))) {
                    NothingHit(hit, end);
                    goto release;
                }
                goto continue_behind;
            }
        }
        for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(hit + i, Read32(ctx->ebx + i));
        result = 0;
        goto release;
    }
continue_behind:
    b = ctx->ebp;
    Push(ctx, Read32(b + kFirstNodeFlags));
    PushCopy(ctx, b + kFirstExtent, 3);
    Push(ctx, Read32(b + kFirstFlags));
    Push(ctx, b - kFirstResume);
    Push(ctx, Read32(b + kFirstEnd));
    Push(ctx, Read32(b + kFirstSource));
    Push(ctx, Read32(b + kFirstHit));
    ctx->ecx = ctx->esi;
    Call(ctx, 0xa5ed3, VirtualTarget(ctx->esi, kLevelFirstSegmentHit));
continued:
    b = ctx->ebp;
    result = ctx->eax;
    if (result != 0) NothingHit(Read32(b + kFirstHit), Read32(b + kFirstEnd));
release:
    CallThiscall(ctx, 0xa5f00, saved_value_restore, b - kFirstMark);
    HostGuardLeave(ctx);
    ctx->eax = result;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 36);
}
}  // namespace guest
GUEST_FUNCTION(0xa5b90, level_first_segment_hit) { level_first_segment_hit_body(ctx, 0); }
GUEST_ENTRY(0xa5eb1, level_first_segment_hit_a5eb1) { level_first_segment_hit_body(ctx, 1); }
GUEST_ENTRY(0xa5ed3, level_first_segment_hit_a5ed3) { level_first_segment_hit_body(ctx, 2); }

// Its guard is a host guard (the image gives its frame handler no address), so nothing
// reaches this pair: the image gives no more than its place.
GUEST_UNTRANSLATED_ENTRY(0xa60c1, level_first_segment_hit_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa60d5, level_first_segment_hit_unwind_funclet);

// ---------------------------------------------------------------------------
// Segment hit collection

namespace guest {
namespace {
constexpr uint32_t kRequestWord = 0x448b7c, kTimingFlag = 0x2c5180, kLevelWideSwitch = 0x2c512c;
constexpr uint32_t kTerrainAllowance = 0x23d974, kWorldAllowance = 0x245000, kDivisorAllowance = 0x245724,
                   kNearTime = 0x240334, kNearDistance = 0x23dfc0, kCoincidence = 0x23e1a0, kTimeGap = 0x23cca8;
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelTerrainCycles = 4452;
constexpr uint32_t kModelZoneSlots = 332, kZoneSlots = 64;
constexpr uint32_t kZoneFlags = 1200, kZoneVolumes = 1204, kZoneVolumeCount = 1208;
constexpr uint32_t kQuerySegment = 16 / 4, kQueryInsert = 8 / 4;
// The frame (ebp form): the arguments above ebp, the locals below it.
constexpr uint32_t kSegMem = 8, kSegEnd = 12, kSegStart = 24, kSegExtent = 36, kSegCheckActors = 48,
                   kSegWorld = 52, kSegNodeFlags = 56, kSegQueryFlag = 60;
constexpr uint32_t kSegCount = 4, kSegDilation = 8, kSegInitialEnd = 20, kSegWorldHit = 24, kSegMoversOnly = 28,
                   kSegRequest = 32, kSegTemporary = 36, kSegVariant = 40, kSegZone = 44, kSegVolume = 48,
                   kSegRecords = 48 + kMaxHits * kCheckResultBytes, kSegLocals = kSegRecords;
enum SegmentVariant : uint32_t { kNoActorStage, kVariantA, kVariantB, kVariantC };

uint32_t SegLocal(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t SegRecord(GuestContext* ctx, uint32_t n) { return ctx->ebp - kSegRecords + n * kCheckResultBytes; }
float Min1(float r) { return r < ReadF32(kUnitConstant) ? r : ReadF32(kUnitConstant); }

uint32_t CycleReading(GuestContext* ctx) {
    return Read32(kTimingFlag) != 0 ? static_cast<uint32_t>(ReadGuestTimestamp(ctx)) : 0;
}

// |a - b| squared: the difference is a vector of floats (each component rounded), its
// squares summed in double.
double DistanceSquaredTo(uint32_t a, uint32_t b) {
    double sum = 0;
    for (uint32_t i = 0; i < 12; i += 4) {
        // tree-check f32-rounding-unstored: vector arithmetic is per component on 32-bit floats
        const float v = ReadF32(a + i) - ReadF32(b + i);
        sum += static_cast<double>(v) * v;
    }
    return sum;
}

// end = start + (from - start) x dilation, per component in f32.
void ShortenEnd(GuestContext* ctx, uint32_t from) {
    const float dilation = ReadF32(SegLocal(ctx, kSegDilation));
    for (uint32_t i = 0; i < 12; i += 4) {
        const float s = ReadF32(ctx->ebp + kSegStart + i);
        WriteF32(ctx->ebp + kSegEnd + i, s + (ReadF32(from + i) - s) * dilation);
    }
}

// The collision query's segment query with the routine's segment and the given words.
void SegmentQuery(GuestContext* ctx, uint32_t query, uint32_t variant_word, uint32_t last_word, uint32_t ret) {
    Push(ctx, last_word);
    Push(ctx, 0);
    Push(ctx, variant_word);
    Push(ctx, Read32(ctx->ebp + kSegNodeFlags));
    PushCopy(ctx, ctx->ebp + kSegExtent, 3);
    PushCopy(ctx, ctx->ebp + kSegStart, 3);
    PushCopy(ctx, ctx->ebp + kSegEnd, 3);
    Push(ctx, Read32(ctx->ebp + kSegMem));
    CallThiscall(ctx, ret, VirtualTarget(query, kQuerySegment), query);
}
}  // namespace

// this-call (level, MemStack, end, start, extent by value, check-actors switch, world actor,
// node flags, query flag), ret 56 -> eax = every hit of the swept box, sorted by time on the
// MemStack, or 0. esi = the level, ebx = the query record in hand in the actor stage.
// Entries 1 and 2 (0xa6465, 0xa6469): the world stage behind the distance's square root,
// st(0) = the distance, with its float argument still on the stack (1) or popped (2).
// Entries 3 and 4 (0xa671e, 0xa6b95): the coinciding-mover step behind the segment length's
// square root (variant a's, and variant c's), st(0) = the length, its float argument on the
// stack, ebx = the record. The frame holds the stage's variant. Variant b has no entry of its
// own there: its root returns to variant c's, a chosen return address (the step is the same).
// Which guard name belongs to which stage is read from the order of their handler entries:
// 0x24c204 (first, behind the terrain stage) the terrain's, 0x24c1e4 the world's, 0x24c1c4
// the actors' and 0x24c194 (last) the routine's own.
static void level_collect_segment_hits_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto world_after_root;
    if (entry == 2) goto world_after_pop;
    if (entry == 3 || entry == 4) goto mover_after_root;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kSegLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24c194);
    Write32(SegLocal(ctx, kSegRequest), Read32(kRequestWord));
    Write32(kRequestWord, 0);
    Write32(SegLocal(ctx, kSegCount), 0);
    WriteF32(SegLocal(ctx, kSegDilation), 1.0f);
    for (uint32_t i = 0; i < 12; i += 4) Write32(SegLocal(ctx, kSegInitialEnd) + i, Read32(ctx->ebp + kSegEnd + i));
    Write32(SegLocal(ctx, kSegWorldHit), 0);
    Write32(SegLocal(ctx, kSegMoversOnly), 0);
    Write32(ctx->esi + kLevelTerrainCycles, Read32(ctx->esi + kLevelTerrainCycles) - CycleReading(ctx));
    // Terrain stage: the volumes of every zone slot's actor, the world actor's for an
    // empty slot. Once 64 records are held no further hit can be kept: the stage stops.
    HostGuardEnter(ctx, 0x24c204);
    for (uint32_t z = 0; z < kZoneSlots && Read32(SegLocal(ctx, kSegCount)) < kMaxHits; ++z) {
        Write32(SegLocal(ctx, kSegZone), z);
        ctx->edi = Read32(Read32(ctx->esi + kLevelModel) + kModelZoneSlots + 24 * z);
        if (ctx->edi == 0) {
            CallThiscall(ctx, 0xa61e0, checked_member_cast, ctx->esi);
            ctx->edi = ctx->eax;
        }
        if (ctx->edi == 0 || (Read32(ctx->edi + kZoneFlags) & 0x800) == 0) continue;
        for (uint32_t i = 0; S32(i) < S32(Read32(ctx->edi + kZoneVolumeCount)); ++i) {
            const uint32_t n = Read32(SegLocal(ctx, kSegCount));
            if (n >= kMaxHits) break;
            const uint32_t record = SegRecord(ctx, n), volume = Read32(Read32(ctx->edi + kZoneVolumes) + 4 * i);
            Write32(SegLocal(ctx, kSegVolume), i);
            PushCopy(ctx, ctx->ebp + kSegExtent, 3);
            PushCopy(ctx, ctx->ebp + kSegStart, 3);
            PushCopy(ctx, ctx->ebp + kSegEnd, 3);
            Push(ctx, record);
            CallThiscall(ctx, 0xa6260, height_grid_line_check, volume);
            if (ctx->eax != 0) {
                WriteF32(record + 36, ReadF32(record + 36) * ReadF32(SegLocal(ctx, kSegDilation)));
                Write32(record + 4, volume);
                double d = SqrtOfFloat(ctx, DistanceSquaredTo(record + 8, ctx->ebp + kSegStart), 0xa62c0);
                float r = static_cast<float>(ReadF32(record + 36) * (d + ReadF32(kTerrainAllowance)) /
                                             (d + ReadF32(kDivisorAllowance)));
                WriteF32(SegLocal(ctx, kSegDilation), Min1(r));
                ShortenEnd(ctx, SegLocal(ctx, kSegInitialEnd));
                Write32(SegLocal(ctx, kSegCount), n + 1);
            }
            YieldCheck(ctx);
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    Write32(ctx->esi + kLevelTerrainCycles, Read32(ctx->esi + kLevelTerrainCycles) + CycleReading(ctx) - 34);
    // World stage; with 64 records held it makes no check (a hit could not be kept).
    if (Read32(ctx->ebp + kSegWorld) == 0 || Read32(SegLocal(ctx, kSegCount)) >= kMaxHits) goto actor_stage;
    HostGuardEnter(ctx, 0x24c1e4);
    {
        const uint32_t world = Read32(ctx->ebp + kSegWorld), model = ModelOf(world),
                       record = SegRecord(ctx, Read32(SegLocal(ctx, kSegCount)));
        Push(ctx, Read8(ctx->ebp + kSegNodeFlags));
        PushCopy(ctx, ctx->ebp + kSegExtent, 3);
        PushCopy(ctx, ctx->ebp + kSegStart, 3);
        PushCopy(ctx, ctx->ebp + kSegEnd, 3);
        Push(ctx, 0);
        Push(ctx, record);
        CallThiscall(ctx, 0xa6400, VirtualTarget(model, kModelSegmentCheck), model);
        if (ctx->eax != 0) goto world_done;
        Write32(SegLocal(ctx, kSegWorldHit), 1);
        Write32(record + 4, world);
        WriteF32(record + 36, ReadF32(record + 36) * ReadF32(SegLocal(ctx, kSegDilation)));
        Push(ctx, 0);
        WriteF32(ctx->esp, static_cast<float>(DistanceSquaredTo(record + 8, ctx->ebp + kSegStart)));
        Call(ctx, 0xa6465, math_sqrt);
    }
world_after_root:
    ctx->esp += 4;
world_after_pop: {
    const uint32_t record = SegRecord(ctx, Read32(SegLocal(ctx, kSegCount)));
    const double d = FpuPop(ctx);
    float r = static_cast<float>(ReadF32(record + 36) * (d + ReadF32(kWorldAllowance)) / (d + ReadF32(kDivisorAllowance)));
    WriteF32(SegLocal(ctx, kSegDilation), Min1(r));
    ShortenEnd(ctx, ctx->ebp + kSegEnd);
    if (ReadF32(record + 36) < ReadF32(kNearTime) && d < ReadF32(kNearDistance)) Write32(SegLocal(ctx, kSegMoversOnly), 1);
    Write32(SegLocal(ctx, kSegCount), Read32(SegLocal(ctx, kSegCount)) + 1);
}
world_done:
    HostGuardLeave(ctx);
actor_stage:
    HostGuardEnter(ctx, 0x24c1c4);
    {
        const uint32_t query = Read32(ctx->esi + kLevelQuery);
        ctx->ebx = 0;
        Write32(SegLocal(ctx, kSegTemporary), 0);
        if (Read32(ctx->ebp + kSegCheckActors) != 0 && query != 0) {
            Write32(SegLocal(ctx, kSegVariant), kVariantA);
            SegmentQuery(ctx, query, 0, Read32(ctx->ebp + kSegQueryFlag), 0xa6690);
            ctx->ebx = ctx->eax;
        } else if (query != 0) {
            Write32(SegLocal(ctx, kSegVariant), kVariantB);
            SegmentQuery(ctx, query, 1, Read32(ctx->ebp + kSegQueryFlag), 0xa6890);
            ctx->ebx = ctx->eax;
        } else if (Read32(kLevelWideSwitch) != 0) {
            Write32(SegLocal(ctx, kSegVariant), kVariantC);
            CallCdecl(ctx, 0xa6a00, object_alloc_and_init_guarded);
            // An allocation that gave nothing makes no actor stage (no call through 0).
            Write32(SegLocal(ctx, kSegTemporary), ctx->eax);
            if (ctx->eax == 0) Write32(SegLocal(ctx, kSegVariant), kNoActorStage);
            for (uint32_t i = 0; Read32(SegLocal(ctx, kSegTemporary)) != 0 && S32(i) < S32(Read32(ctx->esi + kLevelActorCount));
                 ++i) {
                const uint32_t actor = Read32(Read32(ctx->esi + kLevelActors) + 4 * i), temporary = Read32(SegLocal(ctx, kSegTemporary));
                if (actor != 0 && Read32(actor + 776) != 0 && (Read8(actor + kActorCollisionBits) & 1) != 0 &&
                    (Read32(actor + kActorFlags) & 0x400) == 0)
                    CallThiscall(ctx, 0xa6a80, VirtualTarget(temporary, kQueryInsert), temporary, actor);
                YieldCheck(ctx);
            }
            if (uint32_t temporary = Read32(SegLocal(ctx, kSegTemporary)); temporary != 0) {
                SegmentQuery(ctx, temporary, 1, 0, 0xa6ac0);
                ctx->ebx = ctx->eax;
            }
        } else {
            Write32(SegLocal(ctx, kSegVariant), kNoActorStage);
        }
    }
next_record:
    if (ctx->ebx == 0 || Read32(SegLocal(ctx, kSegCount)) > 63) goto walk_done;
    {
        const uint32_t variant = Read32(SegLocal(ctx, kSegVariant)), other = Read32(ctx->ebx + 4);
        bool mover = variant == kVariantA ? IsA(ctx, other, kActor2044, 0xa66d0)
                                          : (Read32(other + kActorFlags) & 0x800000) != 0;
        if (variant == kVariantA && Read32(SegLocal(ctx, kSegMoversOnly)) != 0 && !mover) goto record_done;
        const uint32_t first = SegRecord(ctx, 0);
        bool coincides = Read32(SegLocal(ctx, kSegWorldHit)) != 0 && mover;
        for (uint32_t i = 0; i < 12 && coincides; i += 4) coincides = ReadF32(ctx->ebx + 20 + i) == ReadF32(first + 20 + i);
        if (coincides && DistanceSquaredTo(ctx->ebx + 8, first + 8) < ReadF32(kCoincidence)) {
            Push(ctx, 0);
            WriteF32(ctx->esp, static_cast<float>(DistanceSquaredTo(ctx->ebp + kSegEnd, ctx->ebp + kSegStart)));
            Call(ctx, variant == kVariantA ? 0xa671e : 0xa6b95, math_sqrt);
            goto mover_after_root;
        }
        goto record_keep;
    }
mover_after_root: {
    // A mover struck where the world was struck: put it 2 units back along the segment.
    ctx->esp += 4;
    // The reciprocal is no stored value of the description: it stays unrounded, and only the
    // vector arithmetic that takes it is on floats, each component rounded.
    const double inv = ReadF32(kUnitConstant) / FpuPop(ctx);
    const uint32_t first = SegRecord(ctx, 0);
    for (uint32_t i = 0; i < 12; i += 4) {
        // tree-check f32-rounding-unstored: vector arithmetic is per component on 32-bit floats
        const float delta = ReadF32(ctx->ebp + kSegEnd + i) - ReadF32(ctx->ebp + kSegStart + i);
        const float dir = static_cast<float>(delta * inv);
        WriteF32(ctx->ebx + 8 + i, ReadF32(first + 8 + i) - dir * 2.0f);
    }
    double distance = SqrtOfFloat(ctx, DistanceSquaredTo(ctx->ebx + 8, ctx->ebp + kSegStart), 0xa6780);
    WriteF32(ctx->ebx + 36, static_cast<float>(distance * inv));
}
record_keep: {
    const uint32_t n = Read32(SegLocal(ctx, kSegCount)), record = SegRecord(ctx, n);
    WriteF32(ctx->ebx + 36, ReadF32(ctx->ebx + 36) * ReadF32(SegLocal(ctx, kSegDilation)));
    for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(record + i, Read32(ctx->ebx + i));
    Write32(SegLocal(ctx, kSegCount), n + 1);
}
record_done:
    ctx->ebx = Read32(ctx->ebx);
    YieldCheck(ctx);
    goto next_record;
walk_done:
    if (uint32_t temporary = Read32(SegLocal(ctx, kSegTemporary)); temporary != 0)
        CallThiscall(ctx, 0xa6c00, VirtualTarget(temporary, 0), temporary, 1u);
    HostGuardLeave(ctx);
    SortedHitList(ctx, Read32(ctx->ebp + kSegMem), SegRecord(ctx, 0), Read32(SegLocal(ctx, kSegCount)), 0xa6c40,
                  0xa6c90);
    // The second-hit request: a later hit close in time facing further up takes the lead.
    if (Read32(SegLocal(ctx, kSegRequest)) != 0 && Read32(SegLocal(ctx, kSegCount)) >= 2) {
        const uint32_t first = ctx->eax, second = first + kCheckResultBytes;
        if (static_cast<double>(ReadF32(second + 36)) - ReadF32(first + 36) < ReadF64(kTimeGap) &&
            ReadF32(second + 28) > ReadF32(first + 28) && (Read8(Read32(second + 4) + kActorCollisionBits) & 0x10) != 0)
            ctx->eax = second;
    }
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 56);
}
}  // namespace guest
GUEST_FUNCTION(0xa6100, level_collect_segment_hits) { level_collect_segment_hits_body(ctx, 0); }
GUEST_ENTRY(0xa6465, level_collect_segment_hits_a6465) { level_collect_segment_hits_body(ctx, 1); }
GUEST_ENTRY(0xa6469, level_collect_segment_hits_a6469) { level_collect_segment_hits_body(ctx, 2); }
GUEST_ENTRY(0xa671e, level_collect_segment_hits_a671e) { level_collect_segment_hits_body(ctx, 3); }
GUEST_ENTRY(0xa6b95, level_collect_segment_hits_a6b95) { level_collect_segment_hits_body(ctx, 4); }

// Its guards are host guards (the image gives its frame handler no address), so nothing
// reaches these pairs: the image gives no more than their place.
GUEST_UNTRANSLATED_ENTRY(0xa6348, level_collect_segment_hits_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa635c, level_collect_segment_hits_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa65ed, level_collect_segment_hits_rethrow_funclet_a65ed);
GUEST_UNTRANSLATED_ENTRY(0xa6601, level_collect_segment_hits_unwind_funclet_a6601);
GUEST_UNTRANSLATED_ENTRY(0xa6d44, level_collect_segment_hits_rethrow_funclet_a6d44);
GUEST_UNTRANSLATED_ENTRY(0xa6d55, level_collect_segment_hits_unwind_funclet_a6d55);
GUEST_UNTRANSLATED_ENTRY(0xa6d62, level_collect_segment_hits_rethrow_funclet_a6d62);
GUEST_UNTRANSLATED_ENTRY(0xa6d76, level_collect_segment_hits_unwind_funclet_a6d76);
