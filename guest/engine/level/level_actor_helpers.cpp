// Level actors: script-event thunks, the owner and base chain tests, the blocking test
// between two actors, two lazy class getters and the time order of collision results;
// the purge of destroyed actors and objects, the level's point queries, small level and
// actor operations, the surface flag of a collision hit and the hits of an actor's moving
// point chain.
#include "runtime/kit/kit.h"
#include "runtime/kit/class_boilerplate.h"
#include "platform/log.h"

GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x11c60, class_is_a);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x1cb00, coords48_unrotated_copy);
GUEST_EXTERN(0x1c300, vector3_transform_direction_by_coords48);
GUEST_EXTERN(0x2f560, mem_stack_release_to);
GUEST_EXTERN(0x2f5b0, mem_stack_alloc_chunk);
GUEST_EXTERN(0x2f850, output_device_log_event);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x1c010, vector3_normal_unchecked);
GUEST_EXTERN(0x93aa0, line_plane_intersection_point_normal);
GUEST_EXTERN(0xf0290, bsp_node_recursive_walk);
GUEST_EXTERN(0x7ceb0, indexed_table_lookup);
GUEST_EXTERN(0x7aae0, actor_vertex_world_location);
GUEST_EXTERN(0x4ffc0, class_get_actor2044);
GUEST_EXTERN(0x136f0, mem_sort);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
// actor1172_b is tested by its cast routine, whose address the image does not give: the
// cast (register on demand, then the class-chain walk) is carried in line.
constexpr ClassRef kActor1172B{0x448554, 0x8fc20, 0x8fab0, 0, kGamePackage};
constexpr ClassRef kActor1124B{0x447fa8, 0x72540, 0x74740, 0xa1d90, kGamePackage};
constexpr ClassRef kActor1484B{0x447f8c, 0x72000, 0x7ba80, 0xa1d00, kGamePackage};
constexpr uint32_t kObjectTableCount = 0x385120;  // how many objects exist: no chain is longer

constexpr uint32_t kActorFlags = 392, kActorBlockFlags = 448, kActorOwner = 460, kActorBase = 536,
                   kActorCollisionBits = 996, kActor3428Link = 2480;

// The parameter block an event thunk hands to the script function.
enum class EventBlock { kNone, kArgument, kArgumentAndResult };
struct EventThunkRow {
    uint32_t entry, name_global;
    EventBlock block;
};

// this-call (object[, value]): looks the event's function up by the name index its global
// holds now and runs it on the object, also when the lookup gave 0.
void EventThunk(GuestContext* ctx, const EventThunkRow& row) {
    uint32_t pops = row.block == EventBlock::kNone ? 0 : 4;
    uint32_t block = 0;
    if (row.block == EventBlock::kArgumentAndResult) {
        ctx->esp -= 8;                              // {argument, result}
        Write32(ctx->esp, Stack(ctx, 0xC));
        Write32(ctx->esp + 4, 0);
    }
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (row.block == EventBlock::kArgument) block = ctx->esp + 8;  // the argument, where it lies
    if (row.block == EventBlock::kArgumentAndResult) block = ctx->esp + 4;
    CallThiscall(ctx, row.entry + 0x12, object_find_function_checked, ctx->esi, Read32(row.name_global), 0u);
    CallThiscall(ctx, row.entry + 0x1e, VirtualTarget(ctx->esi, 4), ctx->esi, ctx->eax, block, 0u);
    ctx->esi = Pop(ctx);
    if (row.block == EventBlock::kArgumentAndResult) {
        ctx->eax = Read32(ctx->esp + 4);            // the result word of the block
        ctx->esp += 8;
    }
    Ret(ctx, pops);
}

constexpr EventThunkRow kThunk4486b0{0xa1c30, 0x4486b0, EventBlock::kNone};
constexpr EventThunkRow kThunk448740{0xa1c50, 0x448740, EventBlock::kArgument};
constexpr EventThunkRow kThunk4486f0{0xa1c80, 0x4486f0, EventBlock::kNone};
constexpr EventThunkRow kThunk448584{0xa1ca0, 0x448584, EventBlock::kArgument};
constexpr EventThunkRow kThunk44857c{0xa1cd0, 0x44857c, EventBlock::kArgument};
constexpr EventThunkRow kThunk44861c{0xa1d30, 0x44861c, EventBlock::kArgument};
constexpr EventThunkRow kThunk448600{0xa1d60, 0x448600, EventBlock::kArgument};
constexpr EventThunkRow kThunk4486ec{0xa1dc0, 0x4486ec, EventBlock::kArgumentAndResult};

// this-call (actor or 0, other) -> eax: is the other actor on the actor's chain through
// `link` (the actor itself included)? The owner setter does not refuse a cycle, so a walk
// longer than the number of objects that exist is a cycle: it ends as 0 with a log line.
void ChainTest(GuestContext* ctx, uint32_t link) {
    uint32_t actor = ctx->ecx, other = Arg(ctx, 0);
    ctx->eax = 0;
    if (actor != 0) {
        uint32_t steps = 0, limit = Read32(kObjectTableCount);
        for (uint32_t current = actor;; current = Read32(current + link)) {
            if (current == other) { ctx->eax = 1; break; }
            if (Read32(current + link) == 0) break;
            if (++steps > limit) {
                LogLine("actor chain at +%u from 0x%08x is longer than the object table: taken as a cycle", link,
                        actor);
                break;
            }
            YieldCheck(ctx);
        }
    }
    Ret(ctx, 4);
}

// Does the object's class chain hold the class (registered first when its global is 0)?
bool ChainHoldsClass(GuestContext* ctx, uint32_t object, const ClassRef& c, uint32_t ret) {
    uint32_t saved = ctx->eax;
    ClassGetInline(ctx, c, ret);
    uint32_t k = ctx->eax;
    ctx->eax = saved;
    return k != 0 && ClassChainHolds(ctx, Read32(object + 36), k);
}

// eax = the actor when it is an Actor3428 with an object linked (+2480), else 0.
uint32_t LinkedActor3428(GuestContext* ctx, uint32_t actor, uint32_t ret) {
    if (ChainHoldsClass(ctx, actor, kActor3428B, ret) && Read32(actor + kActor3428Link) != 0) return actor;
    return 0;
}

uint32_t Bit(uint32_t actor, uint32_t k) { return Shr<uint32_t>(Read32(actor + kActorCollisionBits), k) & 1; }
}  // namespace
}  // namespace guest

// cdecl (a, b) -> eax: -1, 0 or 1 by the results' times (+36); a NaN compares equal.
GUEST_FUNCTION(0xa1bf0, check_result_compare_time) {
    float a = ReadF32(Arg(ctx, 0) + 36), b = ReadF32(Arg(ctx, 1) + 36);
    ctx->eax = a < b ? 0xFFFFFFFFu : (a > b ? 1u : 0u);
    return Ret(ctx);
}

GUEST_FUNCTION(0xa1c30, actor_event_4486b0_call) { EventThunk(ctx, kThunk4486b0); }
GUEST_FUNCTION(0xa1c50, actor_event_448740_call) { EventThunk(ctx, kThunk448740); }
GUEST_FUNCTION(0xa1c80, actor_event_4486f0_call) { EventThunk(ctx, kThunk4486f0); }
GUEST_FUNCTION(0xa1ca0, actor_event_448584_call) { EventThunk(ctx, kThunk448584); }
GUEST_FUNCTION(0xa1cd0, actor_event_44857c_call) { EventThunk(ctx, kThunk44857c); }
GUEST_FUNCTION(0xa1d00, class_get_actor1484_b) { ClassGetter(ctx, kActor1484B, 0xa1d13, 0xa1d20); }
GUEST_FUNCTION(0xa1d30, actor_event_44861c_call) { EventThunk(ctx, kThunk44861c); }
GUEST_FUNCTION(0xa1d60, actor_event_448600_call) { EventThunk(ctx, kThunk448600); }
GUEST_FUNCTION(0xa1d90, class_get_actor1124_b) { ClassGetter(ctx, kActor1124B, 0xa1da3, 0xa1db0); }
GUEST_FUNCTION(0xa1dc0, actor_event_4486ec_call) { EventThunk(ctx, kThunk4486ec); }

GUEST_FUNCTION(0xa1e10, actor_is_owned_by) { ChainTest(ctx, kActorOwner); }

// this-call (actor) -> eax: the actor when it is an Actor3428 with a linked object.
GUEST_FUNCTION(0xa1e40, cast_to_linked_actor3428_b) {
    ctx->eax = LinkedActor3428(ctx, ctx->ecx, 0xa1e60);
    return Ret(ctx);
}

// this-call (A, B) -> eax = 1 when A is blocked by B.
GUEST_FUNCTION(0xa1ea0, actor_blocks_actor) {
    uint32_t a = ctx->ecx, b = Arg(ctx, 0);
    uint32_t result;
    if (Read32(b + kActorFlags) & 0x800000) {
        result = Bit(a, 1);
    } else if (ChainHoldsClass(ctx, a, kActor3428B, 0xa1ed0) && (Read32(b + kActorBlockFlags) & 0x800)) {
        result = Bit(a, 1);
    } else if (ChainHoldsClass(ctx, b, kActor1172B, 0xa1ef0)) {
        result = Bit(a, 1) == 0 ? 0 : Bit(b, LinkedActor3428(ctx, a, 0xa1f10) != 0 ? 5 : 4);
    } else if (ChainHoldsClass(ctx, a, kActor1172B, 0xa1f30)) {
        result = Bit(b, 1) == 0 ? 0 : Bit(a, LinkedActor3428(ctx, b, 0xa1f50) != 0 ? 5 : 4);
    } else {
        // The kind of an actor: 5 for a linked Actor3428 or an actor1124_b, else 4.
        auto kind = [&](uint32_t actor, uint32_t ret) -> uint32_t {
            if (LinkedActor3428(ctx, actor, ret) != 0) return 5;
            CallCdecl(ctx, ret + 8, class_get_actor1124_b);
            CallThiscall(ctx, ret + 0x10, class_is_a, actor, ctx->eax);
            return ctx->eax != 0 ? 5 : 4;
        };
        uint32_t kind_a = kind(a, 0xa1f70);
        result = Bit(b, kind_a) == 0 ? 0 : Bit(a, kind(b, 0xa1fb0));
    }
    ctx->eax = result;
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0xa2000, actor_is_based_on) { ChainTest(ctx, kActorBase); }

// ---------------------------------------------------------------------------
// Small level and actor operations

namespace guest {
namespace {
constexpr uint32_t kSourceFileText = 0x24bb5c;
constexpr uint32_t kUnitConstant = 0x22f1d4;   // C1: a result's time before anything is struck
constexpr uint32_t kIdentityFrame = 0x2c51a8;
constexpr uint32_t kGlobalMemStack = 0x2c2eec;
constexpr uint32_t kCheckResultBytes = 44;
constexpr uint32_t kActorLevel = 508, kActorMoveMode = 452, kActorLocation = 620, kActorRotation = 632,
                   kActorTurnPointA = 724, kActorTurnPointB = 736;
constexpr uint32_t kLevelQuery = 236, kLevelModel = 140;
// Level virtual slots (byte offset / 4).
constexpr uint32_t kLevelMoveActor = 140 / 4, kLevelSpawnActor = 160 / 4, kLevelFirstSegmentHit = 192 / 4,
                   kLevelCollectPointHits = 200 / 4;

// A fresh collision result: nothing struck, time C1, no item.
void CheckResultFresh(uint32_t record) {
    for (uint32_t offset = 0; offset < 36; offset += 4) Write32(record + offset, 0);
    WriteF32(record + 36, ReadF32(kUnitConstant));
    Write32(record + 40, 0xFFFFFFFF);
}

// `size` bytes on a memory stack: the top aligned up to 8; when the block would pass the
// end of the top chunk, a new chunk of size + 8 takes it, aligned the same way. This is the
// memory stack's array push (count 1, alignment 8) carried in line: the image gives that
// routine no address to call.
uint32_t MemStackPush(GuestContext* ctx, uint32_t stack, uint32_t size, uint32_t chunk_return) {
    uint32_t block = (Read32(stack) + 7) & ~7u;
    if (block + size > Read32(stack + 4)) {
        CallThiscall(ctx, chunk_return, mem_stack_alloc_chunk, stack, size + 8);
        block = (Read32(stack) + 7) & ~7u;
    }
    Write32(stack, block + size);
    return block;
}

// A point turned with the actor: the offset from the location through the frame.
void TurnPoint(GuestContext* ctx, uint32_t actor, uint32_t point, uint32_t frame, uint32_t ret) {
    ctx->esp -= 24;  // v, then w
    uint32_t v = ctx->esp, w = ctx->esp + 12;
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(v + i, ReadF32(point + i) - ReadF32(actor + kActorLocation + i));
    CallCdecl(ctx, ret, vector3_transform_direction_by_coords48, frame, v, w);
    for (uint32_t i = 0; i < 12; i += 4)
        WriteF32(point + i, ReadF32(actor + kActorLocation + i) + ReadF32(w + i));
    ctx->esp += 24;
}

// Pushes `words` guest words from `address` upward, the last first (a copy by value).
void PushCopy(GuestContext* ctx, uint32_t address, uint32_t words) {
    for (uint32_t i = words; i-- > 0;) Push(ctx, Read32(address + 4 * i));
}

// Releases a MemStack mark (top, top chunk).
void ReleaseMark(GuestContext* ctx, uint32_t top, uint32_t chunk, uint32_t ret) {
    uint32_t saved_eax = ctx->eax;
    if (Read32(kGlobalMemStack + 12) != chunk) CallThiscall(ctx, ret, mem_stack_release_to, kGlobalMemStack, chunk);
    Write32(kGlobalMemStack, top);
    ctx->eax = saved_eax;
}

double DistanceSquared(uint32_t a, uint32_t b) {
    double dx = static_cast<double>(ReadF32(a)) - ReadF32(b), dy = static_cast<double>(ReadF32(a + 4)) - ReadF32(b + 4),
           dz = static_cast<double>(ReadF32(a + 8)) - ReadF32(b + 8);
    return dx * dx + dy * dy + dz * dz;
}
}  // namespace
}  // namespace guest

// this-call (level) -> eax = a new actor1172_b at the origin; a failed spawn asserts.
GUEST_FUNCTION(0xa2030, level_spawn_actor1172_b) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24bb2c);
    ClassGetInline(ctx, kActor1172B, 0xa205f, 0xa206c);
    // class, 0, 0, 0, location (0, 0, 0), rotation (0, 0, 0), 0, 0, 0
    for (int i = 0; i < 12; ++i) Push(ctx, 0);
    Push(ctx, ctx->eax);
    ctx->ecx = ctx->esi;
    Call(ctx, 0xa209a, VirtualTarget(ctx->esi, kLevelSpawnActor));
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0xa20b3, guest_assert_fail, 0x24bb54u, kSourceFileText, 212u);
        ctx->eax = 0;
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (level, actor), ret 4 -> eax = 1 when a drop of 1,000 units straight down
// struck something. Entry 1 (0xa25be): after the actor's assertion, with esi = the level,
// edi = the actor and the guard registered below the local result; it fills the local
// result itself (the entry is placed before the move call, the fill taken as part of it).
namespace guest {
static void level_drop_actor_to_floor_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto before_move;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kCheckResultBytes;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24bddc);
    ctx->edi = Stack(ctx, kHostGuardBytes + kCheckResultBytes + 12);
    if (ctx->edi == 0) CallCdecl(ctx, 0xa25b9, guest_assert_fail, 0x23fa30u, kSourceFileText, 999u);
before_move: {
    uint32_t record = ctx->esp + kHostGuardBytes;
    CheckResultFresh(record);
    for (int i = 0; i < 5; ++i) Push(ctx, 0);
    Push(ctx, record);
    for (uint32_t i = 12; i != 0; i -= 4) Push(ctx, Read32(ctx->edi + kActorRotation + i - 4));
    Push(ctx, 0xC47A0000);  // -1000.0: the delta's z
    Push(ctx, 0);
    Push(ctx, 0);
    Push(ctx, ctx->edi);
    ctx->ecx = ctx->esi;
    Call(ctx, 0xa2620, VirtualTarget(ctx->esi, kLevelMoveActor));
    ctx->eax = ReadF32(record + 36) < ReadF32(kUnitConstant) ? 1 : 0;
}
    HostGuardLeave(ctx);
    ctx->esp += kCheckResultBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0xa2550, level_drop_actor_to_floor) { level_drop_actor_to_floor_body(ctx, 0); }
GUEST_ENTRY(0xa25be, level_drop_actor_to_floor_a25be) { level_drop_actor_to_floor_body(ctx, 1); }

// Register call: eax = the actor, edi = the new rotator. In the turning modes 15 to 17 a
// change of yaw turns the two stored points about the location by the difference.
GUEST_FUNCTION(0xa26a0, actor_set_rotation_turning_points) {
    uint32_t actor = ctx->eax, rotator = ctx->edi;
    uint8_t mode = Read8(actor + kActorMoveMode);
    uint32_t yaw = Read32(actor + kActorRotation + 4), new_yaw = Read32(rotator + 4);
    if (mode >= 15 && mode <= 17 && yaw != new_yaw) {
        Push(ctx, ctx->esi);
        ctx->esi = actor;
        ctx->esp -= 60;  // the frame, then the rotator
        uint32_t frame = ctx->esp, turn = ctx->esp + 48;
        Write32(turn, 0);
        Write32(turn + 4, yaw - new_yaw);
        Write32(turn + 8, 0);
        CallThiscall(ctx, 0xa2715, coords48_unrotated_copy, kIdentityFrame, frame, turn);
        TurnPoint(ctx, ctx->esi, ctx->esi + kActorTurnPointA, frame, 0xa2760);
        TurnPoint(ctx, ctx->esi, ctx->esi + kActorTurnPointB, frame, 0xa27d0);
        ctx->esp += 60;
        ctx->eax = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    for (uint32_t i = 0; i < 12; i += 4) Write32(actor + kActorRotation + i, Read32(rotator + i));
    return Ret(ctx);
}

// this-call (class record) -> eax = its default-instance block; a class without one asserts.
GUEST_FUNCTION(0xa2830, class_defaults_get_checked) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + 1244) == 0) CallCdecl(ctx, 0xa284a, guest_assert_fail, 0x24be04u, 0x229c20u, 498u);
    ctx->eax = Read32(ctx->esi + 1240);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Point queries

// this-call (level, point P address, Q by value, scale, result), ret 24: traces from Q to
// P; when something is struck, P moves away from the surface by (constant - time) x scale.
GUEST_FUNCTION(0xa2470, level_push_point_off_surface) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 0x1C);  // the result
    // result, source 0, &Q, &P, trace flags 6, extent (0, 0, 0), node flags 0
    uint32_t p = Stack(ctx, 8), q = ctx->esp + 0xC;
    for (int i = 0; i < 4; ++i) Push(ctx, 0);
    Push(ctx, 6);
    Push(ctx, p);
    Push(ctx, q);
    Push(ctx, 0);
    Push(ctx, ctx->esi);
    Call(ctx, 0xa24b0, VirtualTarget(ctx->ecx, kLevelFirstSegmentHit));
    float time = ReadF32(ctx->esi + 36);
    if (time < ReadF32(kUnitConstant)) {
        double k = static_cast<double>(ReadF32(0x24bdd8)) - time;
        double scale = ReadF32(ctx->esp + 0x18);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(p + i, static_cast<float>(ReadF32(p + i) + ReadF32(ctx->esi + 20 + i) * k * scale));
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 24);
}

// this-call (level, caller's result, point, extent, query word, world actor, check-actors
// switch), ret 40 -> eax = 0 with the hit nearest to the point in the result, 1 when nothing
// was hit. The global MemStack is back at its mark on return.
GUEST_FUNCTION(0xa2860, level_nearest_point_hit) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    Push(ctx, Read32(kGlobalMemStack));       // the mark: top
    Push(ctx, Read32(kGlobalMemStack + 12));  //           top chunk
    HostGuardEnter(ctx, 0x24be14);
    constexpr uint32_t kArgs = kHostGuardBytes + 8 + 12 + 4;  // the first stack argument
    ctx->edi = Stack(ctx, kArgs);                              // the caller's result
    PushCopy(ctx, ctx->esp + kArgs + 4, 9);  // point .. check-actors switch
    Push(ctx, kGlobalMemStack);
    ctx->ecx = ctx->esi;
    Call(ctx, 0xa28c0, VirtualTarget(ctx->esi, kLevelCollectPointHits));
    ctx->ebx = ctx->eax;
    uint32_t result = 1;
    if (ctx->ebx != 0) {
        uint32_t point = ctx->esp + kArgs + 4;
        for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(ctx->edi + i, Read32(ctx->ebx + i));
        for (uint32_t hit = Read32(ctx->ebx); hit != 0; hit = Read32(hit)) {
            if (DistanceSquared(hit + 8, point) < DistanceSquared(ctx->edi + 8, point))
                for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(ctx->edi + i, Read32(hit + i));
            YieldCheck(ctx);
        }
        result = 0;
    }
    HostGuardLeave(ctx);
    ctx->eax = result;
    ReleaseMark(ctx, Stack(ctx, 4), Stack(ctx, 0), 0xa2990);
    ctx->esp += 8;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 40);
}

// this-call (level, MemStack, point, extent, query word, world actor, check-actors switch),
// ret 40 -> eax = the first of the hits (the world's first), or 0.
GUEST_FUNCTION(0xa2a00, level_collect_point_hits) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= kCheckResultBytes;
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24be48);
    constexpr uint32_t kArgs = kHostGuardBytes + kCheckResultBytes + 8 + 4;
    uint32_t record = ctx->esp + kHostGuardBytes;
    ctx->edi = 0;  // the list
    uint32_t query = Read32(ctx->esi + kLevelQuery);
    if (Stack(ctx, kArgs + 36) != 0 && query != 0) {
        uint32_t args = ctx->esp + kArgs;
        PushCopy(ctx, args + 4, 7);  // point, extent, query word
        Push(ctx, Read32(args));     // MemStack
        CallThiscall(ctx, 0xa2a5f, VirtualTarget(query, 6), query);
        ctx->edi = ctx->eax;
    }
    uint32_t world = Stack(ctx, kArgs + 32);
    if (world != 0) {
        CheckResultFresh(record);
        uint32_t model = Read32(Read32(world + kActorLevel) + kLevelModel);
        uint32_t args = ctx->esp + kArgs;
        Push(ctx, 0);
        PushCopy(ctx, args + 4, 6);  // point, extent
        Push(ctx, 0);
        Push(ctx, record);
        CallThiscall(ctx, 0xa2ab9, VirtualTarget(model, 22), model);
        if (ctx->eax == 0) {
            Write32(record, ctx->edi);
            uint32_t block = MemStackPush(ctx, kGlobalMemStack, kCheckResultBytes, 0xa2af0);
            if (block == 0) {
                ctx->edi = 0;
            } else {
                for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(block + i, Read32(record + i));
                Write32(block + 4, world);
                ctx->edi = block;
            }
        }
    }
    ctx->eax = ctx->edi;
    HostGuardLeave(ctx);
    ctx->esp += kCheckResultBytes;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 40);
}

// this-call (level, w1, A, B, C, w11, five words not read), ret 64 -> eax = the collision
// query's segment query with (w1, B, A, C, w11, 0, 0, 0). A level without a collision-query
// object gives 0 rather than a call through address 0.
GUEST_FUNCTION(0xa2eb0, level_forward_segment_query) {
    uint32_t query = Read32(ctx->ecx + kLevelQuery);
    if (query == 0) {
        ctx->eax = 0;
        return Ret(ctx, 64);
    }
    uint32_t args = ctx->esp + 4;  // w1, A, B, C, w11
    Push(ctx, 0);
    Push(ctx, 0);
    Push(ctx, 0);
    PushCopy(ctx, args + 28, 4);  // C, w11
    PushCopy(ctx, args + 4, 3);   // A: the query's start
    PushCopy(ctx, args + 16, 3);  // B: the query's end
    Push(ctx, Read32(args));      // w1
    CallThiscall(ctx, 0xa2f0a, VirtualTarget(query, 4), query);
    return Ret(ctx, 64);
}

// ---------------------------------------------------------------------------
// Purge of destroyed actors and objects

namespace guest {
namespace {
constexpr uint32_t kLevelWideSwitch = 0x2c512c;
constexpr uint32_t kLogDeviceGlobal = 0x296190, kDiagnosticsDeviceGlobal = 0x2c2efc;
constexpr uint32_t kPurgeBatch = 128;
constexpr uint32_t kLevelActors = 40, kLevelActorCount = 44, kLevelDestroyedActors = 244,
                   kLevelDestroyedObjects = 248;
constexpr uint32_t kActorNextDestroyed = 592, kObjectNextDestroyed = 40;

uint32_t ListLength(GuestContext* ctx, uint32_t head, uint32_t link) {
    uint32_t n = 0;
    for (; head != 0; head = Read32(head + link)) {
        ++n;
        YieldCheck(ctx);
    }
    return n;
}

// Deletes a destroyed list head first, each entry unlinked before its deletion runs, so
// entries that a deletion destroys are deleted by the same loop.
void DeleteList(GuestContext* ctx, uint32_t head_field, uint32_t link, uint32_t mark, uint32_t first_line,
                uint32_t first_text, uint32_t second_line, uint32_t second_text, uint32_t ret) {
    while ((ctx->edi = Read32(head_field)) != 0) {
        if ((Read8(ctx->edi + mark) & 1) == 0)
            CallCdecl(ctx, ret, guest_assert_fail, first_text, kSourceFileText, first_line);
        Write32(head_field, Read32(ctx->edi + link));
        if ((Read8(ctx->edi + mark) & 1) == 0)
            CallCdecl(ctx, ret + 0x20, guest_assert_fail, second_text, kSourceFileText, second_line);
        CallThiscall(ctx, ret + 0x30, VirtualTarget(ctx->edi, 3), ctx->edi, 1u);
        YieldCheck(ctx);
    }
}
}  // namespace

// this-call (level, force), ret 4. Entry 1 (0xa213a): the outer guard's registration, with
// esi = the level and ebx, edi saved below esi; entry 2 (0xa2248): the diagnostics walk,
// under the outer guard; entry 3 (0xa2455): the epilogue, from the outer guard.
// Which step each nested guard covers is not given: it is read from the order of their
// handler entries, 0x24bd94 the routine's own around everything, then 0x24bc18 around the
// diagnostics, 0x24bbbc around the object list and 0x24bb88 around the actor list.
static void level_purge_destroyed_body(GuestContext* ctx, int entry) {
    constexpr uint32_t kForce = kHostGuardBytes + 12 + 4;  // the argument under the outer guard
    if (entry == 1) goto guard;
    if (entry == 2) goto diagnostics;
    if (entry == 3) goto epilogue;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
guard:
    HostGuardEnter(ctx, 0x24bd94);
    if (Read32(kLevelWideSwitch) == 0 && Stack(ctx, kForce) == 0) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0xa2160, VirtualTarget(ctx->esi, 128 / 4));
    }
    if (Read32(ctx->esi + kLevelDestroyedActors) == 0 && Read32(ctx->esi + kLevelDestroyedObjects) == 0) goto epilogue;
    ctx->ebx = ListLength(ctx, Read32(ctx->esi + kLevelDestroyedActors), kActorNextDestroyed);
    ctx->ebx += ListLength(ctx, Read32(ctx->esi + kLevelDestroyedObjects), kObjectNextDestroyed);
    if (S32(ctx->ebx) < S32(kPurgeBatch) && Stack(ctx, kForce) == 0) goto epilogue;
    if (Read32(kLevelWideSwitch) == 0)
        CallThiscall(ctx, 0xa21b5, output_device_log_event, Read32(kLogDeviceGlobal), 799u, 0x24bdacu);
    for (ctx->ebx = 0; S32(ctx->ebx) < S32(Read32(ctx->esi + kLevelActorCount)); ++ctx->ebx) {
        ctx->edi = Read32(Read32(ctx->esi + kLevelActors) + 4 * ctx->ebx);
        if (ctx->edi != 0) {
            CallThiscall(ctx, 0xa21d9, VirtualTarget(ctx->edi, 192 / 4), ctx->edi);
            uint32_t cls = Read32(ctx->edi + 36);
            CallThiscall(ctx, 0xa21e8, VirtualTarget(cls, 124 / 4), cls, ctx->edi);
        }
        YieldCheck(ctx);
    }
    if (Read32(kLevelWideSwitch) != 0) goto epilogue;
diagnostics:
    HostGuardEnter(ctx, 0x24bc18);
    for (ctx->edi = Read32(ctx->esi + kLevelDestroyedActors); ctx->edi != 0;
         ctx->edi = Read32(ctx->edi + kActorNextDestroyed)) {
        if ((Read8(ctx->edi + 394) & 1) != 0) {
            uint32_t referenced = Read32(ctx->edi + 1936);
            if (referenced != 0 && (Read8(referenced + 44) & 1) == 0) {
                CallThiscall(ctx, 0xa2287, object_full_name, referenced, 0u);
                ctx->ebx = ctx->eax;
                CallThiscall(ctx, 0xa2291, object_full_name, ctx->edi, 0u);
                CallCdecl(ctx, 0xa22a5, output_device_logf, Read32(kDiagnosticsDeviceGlobal), 0x24bd20u, ctx->eax,
                          ctx->ebx);
            }
            if (Read32(ctx->edi + 788) != 0) {
                CallCdecl(ctx, 0xa22c2, output_device_logf, Read32(kDiagnosticsDeviceGlobal), 0x24bcc0u);
                CallThiscall(ctx, 0xa22d4, object_path_name, ctx->edi, 0u, 0u);
                CallCdecl(ctx, 0xa22f6, output_device_logf, Read32(kDiagnosticsDeviceGlobal), 0x24bc94u, ctx->eax,
                          Read32(ctx->edi + 28), Read32(ctx->edi + 772), static_cast<uint32_t>(Read8(ctx->edi + 756)));
                if (Read32(ctx->edi + 788) != 0)
                    CallCdecl(ctx, 0xa2313, guest_assert_fail, 0x24bc7cu, kSourceFileText, 529u);
            }
        }
        YieldCheck(ctx);
    }
    HostGuardLeave(ctx);
    HostGuardEnter(ctx, 0x24bbbc);
    DeleteList(ctx, ctx->esi + kLevelDestroyedObjects, kObjectNextDestroyed, 44, 539, 0x24bc60, 542, 0x24bc48,
               0xa23a0);
    HostGuardLeave(ctx);
    HostGuardEnter(ctx, 0x24bb88);
    DeleteList(ctx, ctx->esi + kLevelDestroyedActors, kActorNextDestroyed, 392, 553, 0x24bc00, 556, 0x24bbe8,
               0xa23c0);
    HostGuardLeave(ctx);
epilogue:
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0xa2130, level_purge_destroyed) { level_purge_destroyed_body(ctx, 0); }
GUEST_ENTRY(0xa213a, level_purge_destroyed_a213a) { level_purge_destroyed_body(ctx, 1); }
GUEST_ENTRY(0xa2248, level_purge_destroyed_a2248) { level_purge_destroyed_body(ctx, 2); }
GUEST_ENTRY(0xa2455, level_purge_destroyed_a2455) { level_purge_destroyed_body(ctx, 3); }

// The guard handler pairs of these routines' guarded blocks. Their guards are host guards
// (the image gives their frame handlers no address), so nothing reaches these entries: the
// image gives no more than their place (no catch or throw slot).
GUEST_UNTRANSLATED_ENTRY(0xa20f2, level_spawn_actor1172_b_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa2106, level_spawn_actor1172_b_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa2207, level_purge_destroyed_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa221b, level_purge_destroyed_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa236e, level_purge_destroyed_rethrow_funclet_a236e);
GUEST_UNTRANSLATED_ENTRY(0xa2382, level_purge_destroyed_unwind_funclet_a2382);
GUEST_UNTRANSLATED_ENTRY(0xa240b, level_purge_destroyed_rethrow_funclet_a240b);
GUEST_UNTRANSLATED_ENTRY(0xa241c, level_purge_destroyed_unwind_funclet_a241c);
GUEST_UNTRANSLATED_ENTRY(0xa2423, level_purge_destroyed_rethrow_funclet_a2423);
GUEST_UNTRANSLATED_ENTRY(0xa2437, level_purge_destroyed_unwind_funclet_a2437);
GUEST_UNTRANSLATED_ENTRY(0xa266e, level_drop_actor_to_floor_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa2682, level_drop_actor_to_floor_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa29c2, level_nearest_point_hit_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa29d6, level_nearest_point_hit_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa2b4e, level_collect_point_hits_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa2b62, level_collect_point_hits_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa35f0, level_collect_swept_segment_hits_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa3604, level_collect_swept_segment_hits_unwind_funclet);
GUEST_UNTRANSLATED_ENTRY(0xa3712, level_collect_swept_segment_hits_rethrow_funclet_a3712);
GUEST_UNTRANSLATED_ENTRY(0xa3726, level_collect_swept_segment_hits_unwind_funclet_a3726);

// ---------------------------------------------------------------------------
// Surface flag of a collision hit

namespace guest {
namespace {
constexpr ClassRef kActor1848{0x447f7c, 0x71d00, 0x7b970, 0, kGamePackage};
constexpr uint32_t kSurfaceFlag = 0x40000;
}  // namespace
}  // namespace guest

// ecx = the hit, eax = the world actor; (start, end, extent by value, node flags), the
// caller pops 40 -> eax = the surface record the world hit lies on, or 0. The segment is
// traced again from one unit before its start to its end plus the extent's first float.
GUEST_FUNCTION(0xa2b80, level_hit_surface_find) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Push(ctx, ctx->ebx);
    ctx->esi = ctx->ecx;
    ctx->ebx = ctx->eax;  // the world actor
    ctx->esp -= 92;       // the local result, start', end', the difference, dir, q
    const uint32_t args = ctx->esp + 92 + 16;
    const uint32_t record = ctx->esp, start2 = record + 44, end2 = record + 56, diff = record + 68,
                   dir = record + 80;
    const uint32_t start = args, end = args + 12, extent = args + 24;
    uint32_t actor = Read32(ctx->esi + 4), found = 0;
    if (actor != 0 && Read32(ctx->esi + 40) != 0xFFFFFFFF && ChainHoldsClass(ctx, actor, kActor1848, 0xa2bb0)) {
        for (uint32_t i = 0; i < 12; i += 4) WriteF32(diff + i, ReadF32(end + i) - ReadF32(start + i));
        // Coinciding points have no direction: no surface, rather than a division by zero.
        bool coincide = ReadF32(diff) == 0 && ReadF32(diff + 4) == 0 && ReadF32(diff + 8) == 0;
        if (!coincide) {
            CallThiscall(ctx, 0xa2c07, vector3_normal_unchecked, diff, dir);
            double e = ReadF32(extent);
            for (uint32_t i = 0; i < 12; i += 4) {
                WriteF32(start2 + i, ReadF32(start + i) - ReadF32(dir + i));
                WriteF32(end2 + i, static_cast<float>(ReadF32(end + i) + ReadF32(dir + i) * e));
            }
        }
        if (!coincide && ctx->ebx != 0) {
            CheckResultFresh(record);
            uint32_t model = Read32(Read32(ctx->ebx + kActorLevel) + kLevelModel);
            Push(ctx, Read8(args + 36));
            for (int i = 0; i < 3; ++i) Push(ctx, 0);
            PushCopy(ctx, start2, 3);
            PushCopy(ctx, end2, 3);
            Push(ctx, 0);
            Push(ctx, record);
            CallThiscall(ctx, 0xa2cb0, VirtualTarget(model, 92 / 4), model);
            if (ctx->eax == 0) {
                uint32_t n = Read32(record + 40);
                ctx->edi = Read32(Read32(actor + kActorLevel) + kLevelModel);
                uint32_t surface = Read32(Read32(ctx->edi + 88) + 72 * n + 28);
                uint32_t surface_record = Read32(ctx->edi + 152) + 64 * surface;
                uint32_t p = Read32(ctx->edi + 136) + 12 * Read32(surface_record + 8);
                uint32_t v = Read32(ctx->edi + 120) + 12 * Read32(surface_record + 12);
                uint32_t q = dir;  // dir is not needed any more
                CallCdecl(ctx, 0xa2d2a, line_plane_intersection_point_normal, q, start2, end2, p, v);
                Push(ctx, 0);
                PushCopy(ctx, q, 3);
                Push(ctx, n);
                Push(ctx, ctx->edi);
                Call(ctx, 0xa2d4e, bsp_node_recursive_walk);
                ctx->esp += 24;
                if (ctx->eax != 0xFFFFFFFF) found = Read32(ctx->edi + 152) + 64 * ctx->eax;
            }
        }
    }
    ctx->eax = found;
    ctx->esp += 92;
    ctx->ebx = Pop(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// esi = the hit; (world actor, start, end, extent, node flags), the caller pops 44 ->
// al = 1 when the struck surface carries the surface flag.
GUEST_FUNCTION(0xa2da0, check_result_hit_surface_flagged) {
    uint32_t actor = Read32(ctx->esi + 4), model = Read32(actor + 776);
    uint32_t flagged = 0;
    if (model != 0) {
        uint32_t bits = Read32(actor + kActorCollisionBits);
        if ((bits & 0x8) == 0) {
            flagged = 1;
        } else if ((bits & 0x80) == 0) {
            uint32_t attribute = Read8(Read32(model + 172) + 96 * Read32(ctx->esi + 40) + 92);
            flagged = (Read32(Read32(model + 92) + 20 * attribute + 8) & kSurfaceFlag) != 0;
        }
    } else if (ChainHoldsClass(ctx, actor, kActor1848, 0xa2e10)) {
        PushCopy(ctx, ctx->esp + 8, 10);  // start, end, extent, node flags
        ctx->ecx = ctx->esi;
        ctx->eax = Arg(ctx, 10);          // the world actor, past the copies
        Call(ctx, 0xa2e5a, level_hit_surface_find);
        ctx->esp += 40;
        flagged = ctx->eax != 0 && (Read32(ctx->eax + 4) & kSurfaceFlag) != 0;
    }
    SetLo8(ctx->eax, flagged);
    return Ret(ctx);
}

// ---------------------------------------------------------------------------
// Hits of an actor's moving point chain

namespace guest {
namespace {
constexpr ClassRef kObject2004{0x448bac, 0xbb3b0, 0xb8360, 0, kGamePackage};
constexpr uint32_t kNameEntryArray = 0x381030;  // the name table's entries; an entry's text at +12
constexpr uint32_t kChainLogFormat = 0x24bea0;
constexpr uint32_t kCompareTime = 0xa1bf0;      // check_result_compare_time, the sort's comparator
constexpr uint32_t kMaxChainHits = 64, kLastSegment = 24;
constexpr uint32_t kActorName = 32, kActorIndexTable = 772, kActorPointProvider = 780, kActorHistory = 788;
constexpr uint32_t kIndexTableWords = 700, kHistoryPoints = 100, kHistoryStamp = 3160;
constexpr uint32_t kOwnerStamp = 132, kOwnerEnabled = 160, kOwnerQueryBits = 1092;

// The frame (ebp form): arguments above ebp, locals below it.
constexpr uint32_t kArgMemStack = 8, kArgActor = 12, kArgExtent = 16, kArgCheck = 28, kArgFirst = 36,
                   kArgEnd = 40, kArgQueryWord = 44;
constexpr uint32_t kLocLevel = 4, kLocCount = 8, kLocOwner = 12, kLocCachedIndex = 16, kLocCachedPoint = 28,
                   kLocP = 40, kLocQ = 52, kLocP0 = 64, kLocQ0 = 76, kLocStage = 80,
                   kLocRecords = 80 + kMaxChainHits * kCheckResultBytes, kChainLocals = kLocRecords;

uint32_t Local(GuestContext* ctx, uint32_t offset) { return ctx->ebp - offset; }
uint32_t Argument(GuestContext* ctx, uint32_t offset) { return Read32(ctx->ebp + offset); }

bool PointHasNaN(uint32_t point) {
    for (uint32_t i = 0; i < 12; i += 4) {
        float v = ReadF32(point + i);
        if (v != v) return true;
    }
    return false;
}

void CopyPoint(uint32_t to, uint32_t from) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(to + i, Read32(from + i));
}

// The collision query's segment query (end, start) with the routine's MemStack, extent and
// query word: eax = the first hit of its list, or 0.
void ChainSegmentQuery(GuestContext* ctx, uint32_t end, uint32_t start, uint32_t ret) {
    uint32_t query = Read32(Read32(Local(ctx, kLocLevel)) + kLevelQuery);
    Push(ctx, Argument(ctx, kArgQueryWord));
    PushCopy(ctx, ctx->ebp + kArgExtent, 3);
    PushCopy(ctx, start, 3);
    PushCopy(ctx, end, 3);
    Push(ctx, Argument(ctx, kArgMemStack));
    CallThiscall(ctx, ret, VirtualTarget(query, 20 / 4), query);
}

// Adds the hits from esi on while fewer than 64 are held: one record per actor, the first
// kept. The first query skips actors flagged 0x800000, the history queries Actor2044s.
enum class HitFilter { kFlagged, kActor2044 };
void AddChainHits(GuestContext* ctx, HitFilter filter) {
    const uint32_t records = Local(ctx, kLocRecords);
    while (ctx->esi != 0 && Read32(Local(ctx, kLocCount)) < kMaxChainHits) {
        uint32_t actor = Read32(ctx->esi + 4);
        bool skip;
        if (filter == HitFilter::kFlagged) {
            skip = (Read32(actor + kActorFlags) & 0x800000) != 0;
        } else {
            CallCdecl(ctx, 0xa3440, class_get_actor2044);
            CallThiscall(ctx, 0xa344c, class_is_a, actor, ctx->eax);
            skip = ctx->eax != 0;
        }
        uint32_t count = Read32(Local(ctx, kLocCount));
        for (uint32_t k = 0; k < count && !skip; ++k)
            if (Read32(records + k * kCheckResultBytes + 4) == actor) skip = true;
        if (!skip) {
            for (uint32_t i = 0; i < kCheckResultBytes; i += 4)
                Write32(records + count * kCheckResultBytes + i, Read32(ctx->esi + i));
            Write32(Local(ctx, kLocCount), count + 1);
        }
        ctx->esi = Read32(ctx->esi);
        YieldCheck(ctx);
    }
}
}  // namespace

// this-call (level, MemStack, actor, extent by value, check switch, a word not read, first
// segment, end segment, query word), ret 40 -> eax = the hits of the actor's point chain,
// one per actor and at most 64, sorted by time on the MemStack; or 0.
// Frame: ebp form, locals below ebp, the outer guard then (around a segment's queries) the
// inner one on top. In the segment loop ebx = the segment, edi = the actor.
// Entry 1 (0xa3194): in the first query's hit walk, esi = the hit to be tested next.
// Entry 2 (0xa342b): in the history queries' hit walk, esi = the hit to be tested next and
// the frame's stage word naming the query it came from (0 back edge, 1 end point, 2 diagonal).
static void level_collect_swept_segment_hits_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto first_walk;
    if (entry == 2) goto history_walk;
    Push(ctx, ctx->ebp);
    ctx->ebp = ctx->esp;
    ctx->esp -= kChainLocals;
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    Write32(Local(ctx, kLocLevel), ctx->ecx);
    HostGuardEnter(ctx, 0x24bed8);
    ctx->edi = Argument(ctx, kArgActor);
    Write32(Local(ctx, kLocCount), 0);
    Write32(Local(ctx, kLocOwner), 0);
    if (Read32(ctx->edi + kActorFlags) & 0x8000000) {
        uint32_t owner = Read32(ctx->edi + kActorOwner);
        Write32(Local(ctx, kLocOwner), owner);
        if (owner == 0 || Read32(owner + kOwnerEnabled) == 0) {
            uint32_t history = Read32(ctx->edi + kActorHistory);
            if (history != 0) Write32(history + kHistoryStamp, 0);
            ctx->eax = 0;
            goto done;
        }
    }
    Write32(Local(ctx, kLocCachedIndex), 0xFFFFFFFF);
    for (uint32_t i = 0; i < 12; i += 4) Write32(Local(ctx, kLocCachedPoint) + i, 0);
    ctx->ebx = 0;
next_segment:
    if (ctx->ebx > kLastSegment) goto after_segments;
    // The first and end segments are signed indices: a negative first is below every segment.
    if (S32(ctx->ebx) < S32(Argument(ctx, kArgFirst)) || S32(ctx->ebx + 1) > S32(Argument(ctx, kArgEnd)))
        goto segment_done;
    {
        const uint32_t p = Local(ctx, kLocP), q = Local(ctx, kLocQ);
        for (uint32_t i = 0; i < 12; i += 4) Write32(p + i, 0), Write32(q + i, 0);
        uint32_t valid = 0;
        uint32_t table = Read32(ctx->edi + kActorIndexTable);
        if (Read32(ctx->edi + kActorPointProvider) != 0) {
            uint32_t cached = Read32(Local(ctx, kLocCachedIndex)), first_found;
            if (cached == ctx->ebx) {
                CopyPoint(p, Local(ctx, kLocCachedPoint));
                first_found = 1;
            } else {
                CallThiscall(ctx, 0xa3010, indexed_table_lookup, ctx->edi, ctx->ebx, p,
                             cached == 0xFFFFFFFF ? 1u : 0u);
                first_found = ctx->eax;
            }
            CallThiscall(ctx, 0xa3030, indexed_table_lookup, ctx->edi, ctx->ebx + 1, q, 0u);
            valid = first_found & ctx->eax;
        } else if (table != 0) {
            ClassGetInline(ctx, kObject2004, 0xa3060, 0xa306d);
            CallThiscall(ctx, 0xa3080, class_is_a, table, ctx->eax);
            if (ctx->eax == 0) goto segment_done;
            uint32_t a = Read32(table + kIndexTableWords + 4 * ctx->ebx),
                     b = Read32(table + kIndexTableWords + 4 * ctx->ebx + 4);
            if (a != 0xFFFFFFFF && b != 0xFFFFFFFF) {
                // The actor's indexed point: the world location of a vertex of its mesh.
                CallThiscall(ctx, 0xa30b0, actor_vertex_world_location, ctx->edi, a, p);
                CallThiscall(ctx, 0xa30c4, actor_vertex_world_location, ctx->edi, b, q);
                valid = 1;
            }
        } else {
            goto segment_done;
        }
        if (PointHasNaN(p) || PointHasNaN(q)) {
            uint32_t name = Read32(Read32(kNameEntryArray) + 4 * Read32(ctx->edi + kActorName)) + 12;
            CallCdecl(ctx, 0xa3120, output_device_logf, Read32(kDiagnosticsDeviceGlobal), kChainLogFormat, name);
            ctx->eax = 0;
            goto done;
        }
        if (valid == 0) goto segment_done;
        Write32(Local(ctx, kLocCachedIndex), ctx->ebx + 1);
        CopyPoint(Local(ctx, kLocCachedPoint), q);
        uint32_t history = Read32(ctx->edi + kActorHistory);
        if (history != 0) {
            uint32_t at = history + kHistoryPoints + 12 * ctx->ebx;
            CopyPoint(Local(ctx, kLocP0), at);
            CopyPoint(Local(ctx, kLocQ0), at + 12);
            CopyPoint(at, p);
            CopyPoint(at + 12, q);
        } else {
            CopyPoint(Local(ctx, kLocP0), p);
            CopyPoint(Local(ctx, kLocQ0), q);
        }
        if (Argument(ctx, kArgCheck) == 0 || Read32(Read32(Local(ctx, kLocLevel)) + kLevelQuery) == 0)
            goto segment_done;
    }
    HostGuardEnter(ctx, 0x24be78);
    ChainSegmentQuery(ctx, Local(ctx, kLocQ), Local(ctx, kLocP), 0xa3180);
    ctx->esi = ctx->eax;
first_walk:
    AddChainHits(ctx, HitFilter::kFlagged);
    {
        uint32_t owner = Read32(Local(ctx, kLocOwner)), history = Read32(ctx->edi + kActorHistory);
        if (owner == 0 || history == 0 || Read32(history + kHistoryStamp) != Read32(owner + kOwnerStamp))
            goto queries_done;
        Write32(Local(ctx, kLocStage), (Read8(owner + kOwnerQueryBits) & 2) != 0 ? 0 : 1);
    }
next_history_query:
    switch (Read32(Local(ctx, kLocStage))) {
        case 0: ChainSegmentQuery(ctx, Local(ctx, kLocP0), Local(ctx, kLocP), 0xa3290); break;  // back edge
        case 1: ChainSegmentQuery(ctx, Local(ctx, kLocQ0), Local(ctx, kLocQ), 0xa3320); break;  // end point
        default: ChainSegmentQuery(ctx, Local(ctx, kLocQ), Local(ctx, kLocP0), 0xa33b0); break;  // diagonal
    }
    ctx->esi = ctx->eax;
history_walk:
    AddChainHits(ctx, HitFilter::kActor2044);
    Write32(Local(ctx, kLocStage), Read32(Local(ctx, kLocStage)) + 1);
    if (Read32(Local(ctx, kLocStage)) < 3) goto next_history_query;
queries_done:
    HostGuardLeave(ctx);
segment_done:
    ++ctx->ebx;
    YieldCheck(ctx);
    goto next_segment;
after_segments: {
    uint32_t history = Read32(ctx->edi + kActorHistory), owner = Read32(Local(ctx, kLocOwner));
    if (history != 0) Write32(history + kHistoryStamp, owner != 0 ? Read32(owner + kOwnerStamp) : 0);
    uint32_t count = Read32(Local(ctx, kLocCount)), records = Local(ctx, kLocRecords);
    ctx->eax = 0;
    if (count != 0) {
        CallCdecl(ctx, 0xa34f0, mem_sort, records, count, kCheckResultBytes, kCompareTime);
        uint32_t block = MemStackPush(ctx, Argument(ctx, kArgMemStack), count * kCheckResultBytes, 0xa3560);
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t to = block + k * kCheckResultBytes;
            for (uint32_t i = 0; i < kCheckResultBytes; i += 4)
                Write32(to + i, Read32(records + k * kCheckResultBytes + i));
            Write32(to, k + 1 < count ? to + kCheckResultBytes : 0);
        }
        ctx->eax = block;
    }
}
done:
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    ctx->esp = ctx->ebp;
    ctx->ebp = Pop(ctx);
    Ret(ctx, 40);
}
}  // namespace guest
GUEST_FUNCTION(0xa2f20, level_collect_swept_segment_hits) { level_collect_swept_segment_hits_body(ctx, 0); }
GUEST_ENTRY(0xa3194, level_collect_swept_segment_hits_a3194) { level_collect_swept_segment_hits_body(ctx, 1); }
GUEST_ENTRY(0xa342b, level_collect_swept_segment_hits_a342b) { level_collect_swept_segment_hits_body(ctx, 2); }
