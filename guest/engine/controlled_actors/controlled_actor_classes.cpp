// The controlled-actor source file: the class chain actor2148 -> actor2480 -> actor3428
// with its registrations, links and internal constructors; the script-event thunks and
// the timed sight event; the sight, event-reach and facing checks; two lazy getters, the
// move timer and small methods; and the controlled-actor list kept by the level's world
// actor (its natives, the timed update, the viewer native and the target scan).
//
// The image gives no frame handlers for the guarded routines of the events, checks and
// list: they run under the kit's host guard (the natives with their script location),
// and their catch funclets, which nothing reaches, stop the program naming their
// address. Calls push return addresses chosen inside each routine's own range, in the
// order of its calls.
#include "guest/engine/controlled_actors/controlled_actor_natives.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x134a0, math_sqrt);
GUEST_EXTERN(0x1cce0, coords48_from_rotator);
GUEST_EXTERN(0x2e1b0, vector3_to_rotator);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x35e50, object_is_probing);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x37290, object_find_function_checked);
GUEST_EXTERN(0x38c50, object_is_valid);
GUEST_EXTERN(0x5bb00, checked_member_cast);
GUEST_EXTERN(0x70df0, actor3428_b_construct);
GUEST_EXTERN(0x72b40, class_register_actor1144_a);
GUEST_EXTERN(0x72d80, class_register_actor1404);
GUEST_EXTERN(0x793e0, class_link_actor1144_a);
GUEST_EXTERN(0x79710, class_link_actor1404);
GUEST_EXTERN(0x10c740, bsp_line_check);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498, kSourceFile = 0x24edd4;
constexpr uint32_t kFloatZero = 0x22a038;

// ---- class chain ----

constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kGamePackage};
constexpr ClassRef kActor2148B{0x448bb8, 0xc9d90, 0xc2870, 0, kGamePackage};
constexpr ClassRef kActor2480{0x448bbc, 0xc9e50, 0xca870, 0, kGamePackage};
constexpr ClassRef kActor3428B{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
constexpr uint32_t kClassFrameHandler = 0x1a1deb;
constexpr ClassRow kActor2148BRow{kActor2148B, kActorBase, kRootClass, 2148, 0x804, 0x24f382, 0xc9d60,
                                  kNoStaticConstructor, kClassFrameHandler, kSourceFile, 23};
constexpr ClassRow kActor2480Row{kActor2480, kActor2148B, kRootClass, 2480, 0x4, 0x24f38e, 0xc9d70,
                                 kNoStaticConstructor, kClassFrameHandler, kSourceFile, 24};
constexpr ClassRow kActor3428BRow{kActor3428B, kActor2480, kRootClass, 3428, 0x804, 0x24f3a6, 0xc9d80,
                                  kNoStaticConstructor, kClassFrameHandler, kSourceFile, 25};

// cdecl (memory or 0): eax = the memory, a base object with the actor base's three words
// cleared and the class's vtable; 0 leaves everything as it is.
void ActorInternalConstruct(GuestContext* ctx, uint32_t entry, uint32_t vtable) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, entry + 9, object_base_construct);
        Write32(ctx->esi + 928, 0);
        Write32(ctx->esi + 932, 0);
        Write32(ctx->esi + 936, 0);
        Write32(ctx->esi, vtable);
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    Ret(ctx);
}

// ---- script events ----

// The event call: the function named by the index at `name_global` (read now), then the
// object's slot 4 with (function, parameter block or 0, 0). Return addresses at `at`
// and at + 6.
void RunEvent(GuestContext* ctx, uint32_t object, uint32_t name_global, uint32_t block, uint32_t at) {
    CallThiscall(ctx, at, object_find_function_checked, object, Read32(name_global), 0u);
    CallThiscall(ctx, at + 6, VirtualTarget(object, 4), object, ctx->eax, block, 0u);
}

// ---- actor fields ----

constexpr uint32_t kLevel = 508, kLocation = 620, kRotation = 632, kRadius = 988, kDesiredRotation = 1040;
constexpr uint32_t kMoveMode = 452, kActorFlags = 1092, kSeenMask = 1112, kSeeingMask = 1116;
constexpr uint32_t kWatched = 1308, kLastSeenTime = 1304, kViewRotation = 1344, kNextControlled = 1524;
constexpr uint32_t kGroupRecord = 1720, kSeenWithoutTest = 2548, kGroupNumber = 1120;
constexpr uint32_t kLevelClock = 208, kLevelModel = 140, kLevelOwner = 56, kSightCycles = 4416;
constexpr uint32_t kWorldState = 1680, kWorldRuleObject = 1724, kControlledHead = 1732;
constexpr uint32_t kSightSlot = 52;

double Component(uint32_t vector, uint32_t i) { return ReadF32(vector + 4 * i); }

uint32_t WorldActorOf(GuestContext* ctx, uint32_t actor, uint32_t at) {
    CallThiscall(ctx, at, checked_member_cast, Read32(actor + kLevel));
    return ctx->eax;
}
bool SameGroup(uint32_t a, uint32_t b) {
    const uint32_t ga = Read32(a + kGroupRecord), gb = Read32(b + kGroupRecord);
    return ga != 0 && gb != 0 && Read8(ga + kGroupNumber) == Read8(gb + kGroupNumber);
}
}  // namespace
}  // namespace guest

// ---- class chain ----

GUEST_FUNCTION(0xc9d90, class_register_actor2148_b) { ClassRegisterInline(ctx, kActor2148BRow); }
GUEST_FUNCTION(0xc2870, class_link_actor2148_b) { ClassLinkInline(ctx, kActor2148BRow); }
GUEST_FUNCTION(0xc9e50, class_register_actor2480) { ClassRegisterInline(ctx, kActor2480Row); }
GUEST_FUNCTION(0xca870, class_link_actor2480) { ClassLinkInline(ctx, kActor2480Row); }
GUEST_FUNCTION(0xc9f10, class_register_actor3428_b) { ClassRegisterInline(ctx, kActor3428BRow); }
GUEST_FUNCTION(0xcbff0, class_link_actor3428_b) { ClassLinkInline(ctx, kActor3428BRow); }

GUEST_FUNCTION(0xc9d60, actor2148_internal_construct) { ActorInternalConstruct(ctx, 0xc9d60, 0x242868); }
GUEST_FUNCTION(0xc9d70, actor2480_internal_construct) { ActorInternalConstruct(ctx, 0xc9d70, 0x242a18); }
// The guarded construction with its array of eight 12-byte elements is the actor
// package's (actor3428_b_construct).
GUEST_FUNCTION(0xc9d80, actor3428_internal_construct) { ClassInternalConstruct(ctx, actor3428_b_construct); }

// ---- class getters, move timer, small methods ----

GUEST_FUNCTION(0xc21b0, class_get_actor1404) {
    ClassGetter(ctx, ClassRef{0x447fd4, 0x72d80, 0x79710, 0, kGamePackage}, 0xc21c3, 0xc21cf);
}
GUEST_FUNCTION(0xc2810, class_get_actor1144_a) {
    ClassGetter(ctx, ClassRef{0x447fc8, 0x72b40, 0x793e0, 0, kGamePackage}, 0xc2823, 0xc282f);
}

// this-call (distance), ret 4: the move timer +1168 from the distance and the speed of the
// movement mode times the speed factor; 0.5 when that speed equals the zero constant.
GUEST_FUNCTION(0xc22a0, actor_move_timer_set) {
    const uint32_t actor = ctx->ecx;
    double speed;
    switch (Read8(actor + kMoveMode)) {
        case 1: case 2: case 10: speed = ReadF32(actor + 1216); break;
        case 3: speed = ReadF32(actor + 1220); break;
        case 4: speed = ReadF32(actor + 1224); break;
        default: speed = ReadF32(0x24eaf0); break;
    }
    // On the x87 stack: double from here to the store.
    const double y = static_cast<double>(ReadF32(actor + 1204)) * speed;
    if (y == ReadF32(kFloatZero)) {
        WriteF32(actor + 1168, 0.5f);
    } else {
        const double dist = ReadF32(ctx->esp + 4);
        WriteF32(actor + 1168, static_cast<float>(ReadF32(0x22f1d4) + static_cast<double>(ReadF32(0x24eaec)) * dist / y));
    }
    return Ret(ctx, 4);
}

// Three stack arguments, ret 12: the second, as a float on the x87 stack.
GUEST_FUNCTION(0xc2320, actor_float_arg_identity) {
    FldF32(ctx, ctx->esp + 8);
    return Ret(ctx, 12);
}

// this-call (flags), ret 4: the vtable 0x24eaa0 stored; with bit 0 the object freed
// through the allocator's slot 2. eax = the object.
GUEST_FUNCTION(0xc2840, object_24eaa0_delete) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, 0x24eaa0);
    if ((Stack(ctx, 8) & 1) != 0) {
        const uint32_t allocator = Read32(kAllocatorObjectGlobal);
        CallThiscall(ctx, 0xc2858, VirtualTarget(allocator, 2), allocator, ctx->esi);
    }
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- script events ----

// this-call (value), ret 4: the event named at 0x4486d8 with the argument's own stack
// slot as its block; eax = the event call's.
GUEST_FUNCTION(0xc27a0, actor_event_4486d8_call) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    RunEvent(ctx, ctx->esi, 0x4486d8, ctx->esp + 8, 0xc27c0);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

namespace guest {
// this-call (f32 value, object), ret 8: the two words pushed again as the event's block,
// then the event named at 0x448620. 0xc27df begins after those pushes: [esp] the block
// (value, object), ecx = the actor.
static void actor_notify_event_value_source_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto block_pushed;
    Push(ctx, Stack(ctx, 8));  // the object
    Push(ctx, Stack(ctx, 8));  // the value
block_pushed:                  // 0xc27df
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    RunEvent(ctx, ctx->esi, 0x448620, ctx->esp + 4, 0xc27f0);
    ctx->esi = Pop(ctx);
    ctx->esp += 8;
    Ret(ctx, 8);
}
}  // namespace guest
GUEST_FUNCTION(0xc27d0, actor_notify_event_value_source) { actor_notify_event_value_source_body(ctx, 0); }
GUEST_ENTRY(0xc27df, actor_notify_event_value_source_c27df) { actor_notify_event_value_source_body(ctx, 1); }

// this-call, ret: under the level's sight counter, whether the actor still sees its
// watched object (+1308): the seen event (probe 348) and the time of the sighting, or
// the lost event (probe 341). esi = the actor, edi = the level.
GUEST_FUNCTION(0xc4aa0, actor_timed_event_a) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24ed8c);
    ctx->edi = Read32(ctx->esi + kLevel);
    Write32(ctx->edi + kSightCycles, Read32(ctx->edi + kSightCycles) - CycleReading(ctx));
    const uint32_t watched = Read32(ctx->esi + kWatched);
    if (watched != 0) {
        CallThiscall(ctx, 0xc4ae6, object_is_valid, watched);
        if (ctx->eax == 0) CallCdecl(ctx, 0xc4afa, guest_assert_fail, 0x24edc0, kSourceFile, 1924u);
        CallThiscall(ctx, 0xc4b0c, VirtualTarget(ctx->esi, kSightSlot), ctx->esi, Read32(ctx->esi + kWatched), 0u);
        if (ctx->eax != 0) {
            CallThiscall(ctx, 0xc4b1c, object_is_probing, ctx->esi, 348u);
            if (ctx->eax != 0) RunEvent(ctx, ctx->esi, 0x4485ec, 0, 0xc4b30);
            WriteF32(ctx->esi + kLastSeenTime, static_cast<float>(ReadF64(ctx->edi + kLevelClock)));
        } else {
            CallThiscall(ctx, 0xc4b5c, object_is_probing, ctx->esi, 341u);
            if (ctx->eax != 0) RunEvent(ctx, ctx->esi, 0x4485e8, 0, 0xc4b70);
        }
    }
    Write32(ctx->edi + kSightCycles, Read32(ctx->edi + kSightCycles) + CycleReading(ctx) - 34);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xc4bcd, actor_timed_event_a_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc4be1, actor_timed_event_a_unwind_funclet);

// ---- sight, event-reach and facing checks ----

// this-call (other actor O), ret 4: eax = 1 when O sees this actor: O's own pick at
// +2548, or within range, inside O's view cone (unless O's +1092 bit 0 skips it; the
// squared product, so behind and ahead alike) and O's sight slot accepts. esi = this,
// edi = O; a 12-byte local holds O's facing.
GUEST_FUNCTION(0xc2b40, actor_seen_by_check) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 12);
    HostGuardEnter(ctx, 0x24eccc);
    ctx->esp -= 12;
    const uint32_t facing = ctx->esp;
    ctx->eax = 0;
    if (ctx->edi != 0) {
        if (Read32(ctx->edi + kSeenWithoutTest) == ctx->esi) {
            ctx->eax = 1;
        } else {
            double d[3], d2 = 0;
            for (uint32_t i = 0; i < 3; ++i) {
                d[i] = Component(ctx->esi + kLocation, i) - Component(ctx->edi + kLocation, i);
                d2 += d[i] * d[i];
            }
            const double range = (ReadF32(ctx->esi + kRadius) + ReadF64(0x24ed00)) * ReadF64(0x24ecf8);
            bool in_sight = range > d2;
            if (in_sight && (Read8(ctx->edi + kActorFlags) & 1) == 0) {
                CallThiscall(ctx, 0xc2bc4, coords48_from_rotator, ctx->edi + kViewRotation, facing);
                double p = 0;
                for (uint32_t i = 0; i < 3; ++i) p += Component(facing, i) * d[i];
                in_sight = ReadF32(0x247544) * d2 <= p * p;  // unordered: not seen
            }
            ctx->eax = 0;
            if (in_sight) {
                CallThiscall(ctx, 0xc2c48, VirtualTarget(ctx->edi, kSightSlot), ctx->edi, ctx->esi, 0u);
                ctx->eax = ctx->eax != 0 ? 1 : 0;
            }
        }
    }
    ctx->esp += 12;
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
GUEST_UNTRANSLATED_ENTRY(0xc2c7b, actor_seen_by_check_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc2c8f, actor_seen_by_check_unwind_funclet);

// this-call (point x, y, z, f32 value, object), ret 20: eax = 0 when the value does not
// carry to the actor, 1 at distance squared T, else after recording the arriving value
// at +1264 against the threshold +1276, the low byte of the model's line check from the
// point to the actor. esi = this.
GUEST_FUNCTION(0xc4900, actor_point_event_reaches) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24ed68);
    const uint32_t args = ctx->esp + kHostGuardBytes + 8;  // x, y, z, value, object
    double d2 = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        const double d = Component(ctx->esi + kLocation, i) - Component(args, i);
        d2 += d * d;
    }
    const double v = ReadF32(args + 12);
    // H times v squared. An unordered compare here, at T and at the threshold is taken as
    // not below, not equal and not above: the routine goes on.
    if (ReadF32(0x24ea6c) * (v * v) < d2) {
        ctx->eax = 0;
    } else if (d2 == ReadF32(kFloatZero)) {
        ctx->eax = 1;
    } else {
        const double a = ReadF32(0x24ed88) / d2, lower = ReadF32(0x22f334), upper = ReadF32(0x23d298);
        double q = a, w = lower <= a ? lower : a;
        if (!(a <= upper)) {  // above U, or unordered
            q = upper;
            w = lower;
        }
        WriteF32(ctx->esi + 1264, static_cast<float>(v * q + ReadF32(ctx->esi + 1260) * w));
        if (ReadF32(ctx->esi + 1276) > ReadF32(ctx->esi + 1264)) {
            ctx->eax = 0;
        } else {
            const uint32_t model = Read32(Read32(ctx->esi + kLevel) + kLevelModel);
            // From the point to the location, the last pushed first.
            for (uint32_t i = 3; i-- > 0;) Push(ctx, Read32(ctx->esi + kLocation + 4 * i));
            for (uint32_t i = 3; i-- > 0;) Push(ctx, Read32(args + 4 * i));
            ctx->ecx = model;
            Call(ctx, 0xc4a48, bsp_line_check);
            ctx->eax = Lo8(ctx->eax);
        }
    }
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 20);
}
GUEST_UNTRANSLATED_ENTRY(0xc4a69, actor_point_event_reaches_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc4a7d, actor_point_event_reaches_unwind_funclet);

// this-call (point, i32 tolerance), ret 8: mode 10 answers 1 at once; otherwise the
// desired rotation +1040 toward the point (yaw cut to 16 bits, pitch 0 outside modes 3
// and 4) and eax = 1 when the 16-bit yaw error is below the tolerance. esi = this; a
// 12-byte local holds the offset, another the rotator.
GUEST_FUNCTION(0xc47e0, actor_desired_rotation_toward) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24ed40);
    ctx->esp -= 24;
    const uint32_t offset = ctx->esp, rotator = ctx->esp + 12;
    const uint32_t point = Stack(ctx, 24 + kHostGuardBytes + 8), tolerance = Stack(ctx, 24 + kHostGuardBytes + 12);
    const uint8_t mode = Read8(ctx->esi + kMoveMode);
    if (mode == 10) {
        ctx->eax = 1;
    } else {
        for (uint32_t i = 0; i < 3; ++i)
            WriteF32(offset + 4 * i, static_cast<float>(Component(point, i) - Component(ctx->esi + kLocation, i)));
        CallThiscall(ctx, 0xc4838, vector3_to_rotator, offset, rotator);
        for (uint32_t i = 0; i < 3; ++i) Write32(ctx->esi + kDesiredRotation + 4 * i, Read32(rotator + 4 * i));
        Write32(ctx->esi + kDesiredRotation + 4, Read32(ctx->esi + kDesiredRotation + 4) & 0xFFFF);
        if (mode != 3 && mode != 4) Write32(ctx->esi + kDesiredRotation, 0);
        int32_t error = static_cast<int16_t>(Read32(ctx->esi + kDesiredRotation + 4) - Read32(ctx->esi + kRotation + 4));
        // tree-check signed-arithmetic-overflow: error always holds a 16-bit signed value, so its negation is at most 32768
        if (error < 0) error = static_cast<int16_t>(-error);  // -32768 stays
        ctx->eax = error < S32(tolerance) ? 1 : 0;
    }
    ctx->esp += 24;
    HostGuardLeave(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0xc48ca, actor_desired_rotation_toward_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc48de, actor_desired_rotation_toward_unwind_funclet);

// ---- controlled-actor list ----

// Native without parameters: the actor at the head of its world actor's list (+1732,
// linked through +1524). An actor already anywhere in the list leaves it unchanged: the
// guest tests the head only, and linking a deeper member again would close a loop that
// every walker of the list would follow for ever.
GUEST_FUNCTION(0xc8160, actor_controlled_list_add_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    const uint32_t world = WorldActorOf(ctx, n.object, 0xc8178);
    bool member = false;
    for (uint32_t m = Read32(world + kControlledHead); m != 0 && !member; m = Read32(m + kNextControlled)) {
        member = m == n.object;
        YieldCheck(ctx);
    }
    if (!member) {
        Write32(n.object + kNextControlled, Read32(world + kControlledHead));
        Write32(world + kControlledHead, n.object);
    }
    NativeEnd(ctx, n);
}

// Native without parameters: the actor unlinked from its world actor's list; its own
// link +1524 stays; a non-member changes nothing.
GUEST_FUNCTION(0xc81b0, actor_controlled_list_remove_native) {
    const Native n = NativeBegin(ctx, 0, 0);
    NativeParamsDone(n);
    const uint32_t world = WorldActorOf(ctx, n.object, 0xc81c8);
    if (Read32(world + kControlledHead) == n.object) {
        Write32(world + kControlledHead, Read32(n.object + kNextControlled));
    } else {
        for (uint32_t m = Read32(world + kControlledHead); m != 0; m = Read32(m + kNextControlled)) {
            if (Read32(m + kNextControlled) == n.object) {
                Write32(m + kNextControlled, Read32(n.object + kNextControlled));
                break;
            }
            YieldCheck(ctx);
        }
    }
    NativeEnd(ctx, n);
}

// this-call, ret: an actor in a group (+1720) lets every other list member that may see
// it (sight masks, its own +40 bit 2, other groups, probe 340, the member's sight slot
// with 1) react through the event at 0x4486d8, under the level's sight counter. esi =
// the actor, edi = the member, ebx = the level.
GUEST_FUNCTION(0xc82e0, actor_timed_update_b) {
    if (Read32(ctx->ecx + kGroupRecord) == 0) return Ret(ctx);
    Push(ctx, ctx->ebx);
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    HostGuardEnter(ctx, 0x24f128);
    ctx->ebx = Read32(ctx->esi + kLevel);
    Write32(ctx->ebx + kSightCycles, Read32(ctx->ebx + kSightCycles) - CycleReading(ctx));
    CallThiscall(ctx, 0xc831a, checked_member_cast, ctx->ebx);
    for (ctx->edi = Read32(ctx->eax + kControlledHead); ctx->edi != 0; ctx->edi = Read32(ctx->edi + kNextControlled)) {
        const uint32_t member = ctx->edi;
        if (member != ctx->esi && (Read32(member + kSeeingMask) & Read32(ctx->esi + kSeenMask)) == 0 &&
            (Read8(ctx->esi + 40) & 2) == 0 && !SameGroup(member, ctx->esi)) {
            CallThiscall(ctx, 0xc838e, object_is_probing, member, 340u);
            if (ctx->eax != 0) {
                CallThiscall(ctx, 0xc83a4, VirtualTarget(member, kSightSlot), member, ctx->esi, 1u);
                if (ctx->eax != 0) CallThiscall(ctx, 0xc83b4, actor_event_4486d8_call, member, ctx->esi);
            }
        }
        YieldCheck(ctx);
    }
    Write32(ctx->ebx + kSightCycles, Read32(ctx->ebx + kSightCycles) + CycleReading(ctx) - 34);
    HostGuardLeave(ctx);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->ebx = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0xc840a, actor_timed_update_b_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc841e, actor_timed_update_b_unwind_funclet);

namespace guest {
// Native without parameters: u32 1 at the result when a viewer of the level owner (world
// state 0, or 3 for an actor with +394 bit 2 or +453 = 4) or else a list member sees the
// actor. R lives in ebx; 0xc7e62 joins the exit with it: the native's frame complete
// (NativeBegin's layout under the host guard, no locals) and ebx = R.
static void actor_seen_by_any_viewer_native_body(GuestContext* ctx, int entry) {
    Native n{};
    uint32_t world = 0, state = 0;
    if (entry == 1) goto exit;
    n = NativeBegin(ctx, 0x24f0f8, 0);
    NativeParamsDone(n);
    ctx->ebx = 0;
    world = WorldActorOf(ctx, n.object, 0xc7e0a);
    state = Read8(world + kWorldState);
    if (state == 0 || (state == 3 && ((Read8(n.object + 394) & 2) != 0 || Read8(n.object + 453) == 4))) {
        // Every pointer of the chain read again for each index.
        for (uint32_t i = 0; S32(i) < S32(Read32(Read32(Read32(Read32(n.object + kLevel) + kLevelOwner) + 64) + 48));
             ++i) {
            const uint32_t viewers = Read32(Read32(Read32(n.object + kLevel) + kLevelOwner) + 64);
            const uint32_t viewer = Read32(Read32(Read32(viewers + 44) + 4 * i) + 48);
            CallThiscall(ctx, 0xc7e5c, actor_seen_by_check, n.object, viewer);
            if (ctx->eax != 0) {
                ctx->ebx = 1;
                break;
            }
            YieldCheck(ctx);
        }
    } else {
        for (uint32_t m = Read32(world + kControlledHead); m != 0; m = Read32(m + kNextControlled)) {
            CallThiscall(ctx, 0xc7e9a, actor_seen_by_check, n.object, m);
            if (ctx->eax != 0) {
                ctx->ebx = 1;
                break;
            }
            YieldCheck(ctx);
        }
    }
exit:  // 0xc7e62
    n.locals = ctx->esp;
    n.guarded = true;
    Write32(Stack(ctx, kHostGuardBytes + 20), ctx->ebx);
    NativeEnd(ctx, n);
}
}  // namespace guest
GUEST_FUNCTION(0xc7de0, actor_seen_by_any_viewer_native) { actor_seen_by_any_viewer_native_body(ctx, 0); }
GUEST_ENTRY(0xc7e62, actor_seen_by_any_viewer_native_c7e62) { actor_seen_by_any_viewer_native_body(ctx, 1); }
GUEST_UNTRANSLATED_ENTRY(0xc7ebf, actor_seen_by_any_viewer_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc7ed3, actor_seen_by_any_viewer_native_unwind_funclet);

// Native (f32 reference B, f32 reference D, vector A, vector O): among the list members
// other than the actor that are pickable (+1404 > 0, +996 bit 0x40) and not of its group
// under the world rule (bit 0x200), ahead along A from O within range, the one with the
// largest cosine c above B that the actor's sight slot accepts; B := c, D := its
// distance. p, q and c in double. u32 result: that member or 0. esi = the member, ebx =
// the best so far.
GUEST_FUNCTION(0xc7ef0, actor_best_target_in_cone_native) {
    const ConeParameters cone = ConeNativeBegin(ctx, 0xc7f2a);
    const Native& n = cone.n;
    ctx->ebx = 0;  // the best member
    const uint32_t world = WorldActorOf(ctx, n.object, 0xc7f96);
    for (ctx->esi = Read32(world + kControlledHead); ctx->esi != 0; ctx->esi = Read32(ctx->esi + kNextControlled)) {
        const uint32_t member = ctx->esi;
        YieldCheck(ctx);
        if (member == n.object || S32(Read32(member + 1404)) <= 0 || (Read8(member + 996) & 0x40) == 0) continue;
        if (Read32(n.object + kGroupRecord) != 0 && Read32(member + kGroupRecord) != 0) {
            const uint32_t rule_world = WorldActorOf(ctx, n.object, 0xc7ffe);
            if ((Read32(Read32(rule_world + kWorldRuleObject) + 1096) & 0x200) != 0 && SameGroup(n.object, member))
                continue;
        }
        if (ConeCandidatePicked(ctx, n.object, member, cone.aim, cone.origin, cone.best_cos, cone.best_distance, 0xc80a4,
                                0xc80dc))
            ctx->ebx = member;
    }
    Write32(n.result, ctx->ebx);
    NativeEnd(ctx, n);
}

// Native without parameters: u32 the world actor of the level at +108 of the level owner,
// after the assertions on the level, the owner (twice) and that level, each going on when
// the report returns.
GUEST_FUNCTION(0xc7af0, actor_owner_world_actor_get_native) {
    const Native n = NativeBegin(ctx, 0x24efd0, 0);
    NativeParamsDone(n);
    if (Read32(n.object + kLevel) == 0) CallCdecl(ctx, 0xc7b3a, guest_assert_fail, 0x24f06c, kSourceFile, 364u);
    if (Read32(Read32(n.object + kLevel) + kLevelOwner) == 0)
        CallCdecl(ctx, 0xc7b5a, guest_assert_fail, 0x24f05c, kSourceFile, 365u);
    if (Read32(Read32(n.object + kLevel) + kLevelOwner) == 0)
        CallCdecl(ctx, 0xc7b7a, guest_assert_fail, 0x24f03c, kSourceFile, 366u);
    const uint32_t level = Read32(Read32(Read32(n.object + kLevel) + kLevelOwner) + 108);
    if (level == 0) CallCdecl(ctx, 0xc7b9a, guest_assert_fail, 0x24f010, kSourceFile, 367u);
    // tree-check null-after-assert: checked_member_cast only reads through this (its actor array)
    CallThiscall(ctx, 0xc7bb2, checked_member_cast, Read32(Read32(Read32(n.object + kLevel) + kLevelOwner) + 108));
    Write32(n.result, ctx->eax);
    NativeEnd(ctx, n);
}
GUEST_UNTRANSLATED_ENTRY(0xc7bd9, actor_owner_world_actor_get_native_rethrow_funclet);
GUEST_UNTRANSLATED_ENTRY(0xc7bed, actor_owner_world_actor_get_native_unwind_funclet);
