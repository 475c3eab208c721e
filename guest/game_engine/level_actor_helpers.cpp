// Level actors: script-event thunks, the owner and base chain tests, the blocking test
// between two actors, two lazy class getters and the time order of collision results.
#include "runtime/kit/kit.h"
#include "runtime/kit/class_boilerplate.h"
#include "platform/log.h"

GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x11c60, class_is_a);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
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
