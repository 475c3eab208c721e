// The path objects that move their owning actor (circle, hop, trail), the owner class
// actor1124_a with its size check and cast, and the sample ring of object88_a.
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11560, dyn_array_add);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x13430, math_sin);
GUEST_EXTERN(0x13440, math_cos);
GUEST_EXTERN(0x1cb40, vector3_random_unit);
GUEST_EXTERN(0x2f880, output_device_log);
GUEST_EXTERN(0x302a0, error_history_append_unwind);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x53bf0, cast_to_actor2148_b);
GUEST_EXTERN(0x907f0, class_register_object56_a);
GUEST_EXTERN(0x908a0, class_link_object56_a);
GUEST_EXTERN(0xe57a0, object_construct_check_base_class);
GUEST_EXTERN(0x59460, object56_a_destroy);
GUEST_EXTERN(0x594e0, object72_a_destroy);
GUEST_EXTERN(0x59590, object72_b_destroy);
GUEST_EXTERN(0x59e90, dyn_array_destroy_elem16_b);
GUEST_EXTERN(0x59f40, object88_a_destroy);
GUEST_EXTERN(0x5a0c0, object108_b_destroy);
GUEST_EXTERN(0x5a310, object88_b_destroy);
GUEST_EXTERN(0x7ceb0, indexed_table_lookup);
GUEST_EXTERN(0xe5730, set_pointer_52_copy_48);
GUEST_EXTERN(0x18de1e, guest_cxx_throw);
GUEST_EXTERN(0x593b0, actor1124_a_check_size);
GUEST_EXTERN(0x595e0, class_link_actor1124_a);
GUEST_EXTERN(0x5a4e0, actor1124_a_destroy);
GUEST_EXTERN(0x5a780, object72_a_prepare);
GUEST_EXTERN(0x5a820, cast_to_actor1124_a);
GUEST_EXTERN(0x59980, object72_b_circle_offset);
GUEST_EXTERN(0x5a230, object88_b_acceleration_get);
GUEST_EXTERN(0x5a270, object88_b_segment_restart);
GUEST_EXTERN(0x5a880, object108_b_reserve_samples);
GUEST_EXTERN(0x5a980, object108_b_fill_samples);
GUEST_EXTERN(0x5aac0, object88_a_ring_push_slot);
GUEST_EXTERN(0x5aaf0, object108_b_target_location);
GUEST_EXTERN(0x5a080, object88_a_ring_pop);

namespace guest {
namespace {
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, kGamePackage};
constexpr ClassRef kActor1124A{0x3956b4, 0x5a6c0, 0x595e0, 0, kGamePackage};
constexpr ClassRef kObject2004{0x448bac, 0xbb3b0, 0xb8360, 0, kGamePackage};
constexpr uint32_t kPathFileText = 0x23df64, kPathFrameHandler = 0x19c4cb;
constexpr ClassRow kActor1124ARow{kActor1124A, kActorBase, kRootClass, 1124, 0, 0x23e29e, 0x5a6b0,
                                  0x593b0, kPathFrameHandler, kPathFileText, 24};
constexpr uint32_t kActor1124AVtable = 0x23e1a8;
constexpr DestructorRow kActor1124ADestroy{kActor1124AVtable, 0x19c558, 0x5a510, 0x5a51c, actor_base_destruct};

// Owner (actor) fields.
constexpr uint32_t kClockRecord = 504, kFollowed = 520, kLocation = 620, kOwnerFlags = 1072, kOwnerCount = 1080,
                   kOwnerAge = 1100, kOwnerInterval = 1104, kOwnerSag = 1108;
// Path object fields.
constexpr uint32_t kOuter = 24, kCount = 40, kIndex = 44, kClock = 56, kBase = 60, kItems = 72, kOldest = 84,
                   kMaxAge = 84, kSag = 88, kInterval = 100, kDelay = 104;
// Game data.
constexpr uint32_t kLogDevice = 0x2c2efc, kWrongOwnerText = 0x23e2b0;
constexpr uint32_t kCircleTurn = 0x23dfd0, kCircleRate = 0x23dfc8, kCircleRadius = 0x23dfc0;
constexpr uint32_t kHopScale = 0x23e1a4, kZero = 0x22a038, kHopLift = 0x23e1a0, kHopMargin = 0x23e19c;
constexpr uint32_t kAcceleration = 0x3956cc, kAccelerationSet = 0x3956d8;
constexpr uint32_t kSagLift = 0x23e2f8, kRestartFraction = 0x22f334, kFirstSampleOffset = 0x23e300;

inline double F32(double v) { return static_cast<float>(v); }
inline double F(uint32_t address) { return ReadF32(address); }

// The remainder of a signed division by the ring's capacity.
uint32_t RingMod(GuestContext* ctx, uint32_t at, uint32_t value, uint32_t capacity) {
    ctx->eax = value;
    ctx->edx = S32(value) < 0 ? 0xFFFFFFFFu : 0;
    Idiv32(ctx, at, capacity);
    return ctx->edx;
}

// The new elements of an array grown by dyn_array_add, zeroed (whole dwords; elements of
// 16 bytes leave no remainder).
void ZeroNewElements(uint32_t array, uint32_t old_count) {
    const uint32_t first = Read32(array) + 16 * old_count;
    const uint32_t bytes = 16 * (Read32(array + 4) - old_count);
    for (uint32_t i = 0; i < bytes; i += 4) Write32(first + i, 0);
}
}  // namespace
}  // namespace guest

// ---- actor1124_a ----

GUEST_FUNCTION(0x5a6c0, class_register_actor1124_a) { ClassRegisterInline(ctx, kActor1124ARow); }
GUEST_FUNCTION(0x595e0, class_link_actor1124_a) { ClassLinkInline(ctx, kActor1124ARow); }
// The three bytes before the link decode into nothing that lasts and fall into it.
GUEST_ENTRY(0x595dd, class_link_actor1124_a_595dd) { return TailCall(ctx, class_link_actor1124_a); }
GUEST_ENTRY(0x596c9, class_link_actor1124_a_596c9) {
    ClassLinkInline(ctx, kActor1124ARow, ClassLinkTailFrom::kMetaclass2Registered, 0x596c9);
}
GUEST_ENTRY(0x596d7, class_link_actor1124_a_596d7) {
    ClassLinkInline(ctx, kActor1124ARow, ClassLinkTailFrom::kFinishingCall, 0x596d7);
}

namespace guest {
// The class set-up's static routine: the class must report 1,124 bytes. Entry 1 at the
// comparison (eax = the reported size), entry 2 at its conditional jump (flags as the
// comparison left them); both with the guard frame complete.
static void actor1124_a_check_size_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto compare;
    if (entry == 2) goto jump;
    GuardFrameEnter(ctx, 0x19c450, 8);
    SetTryState(ctx, 0);
    ClassGetInline(ctx, kActor1124A, 0x593eb, 0x593f8);
    ctx->ecx = ctx->eax;
    Call(ctx, 0x59404, VirtualTarget(ctx->ecx, 26));
compare:
    FlagsSub<uint32_t>(ctx, ctx->eax, 1124);
jump:
    if (!CondE(ctx)) CallCdecl(ctx, 0x5941c, guest_assert_fail, 0x23dda0u, 0x23dde0u, 13u);
    GuardFrameLeave(ctx);
    Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x593b0, actor1124_a_check_size) { actor1124_a_check_size_body(ctx, 0); }
GUEST_ENTRY(0x59404, actor1124_a_check_size_59404) { actor1124_a_check_size_body(ctx, 1); }
GUEST_ENTRY(0x59409, actor1124_a_check_size_59409) { actor1124_a_check_size_body(ctx, 2); }
GUEST_RETHROW_FUNCLET(0x59430, actor1124_a_check_size_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x59444, actor1124_a_check_size_unwind_funclet, 0x23dd84);
// Spurious decodes inside the name funclet's instructions; their description gives no more.
GUEST_UNTRANSLATED_ENTRY(0x59446, actor1124_a_check_size_unwind_funclet_59446);
GUEST_UNTRANSLATED_ENTRY(0x5944b, actor1124_a_check_size_unwind_funclet_5944b);
GUEST_UNTRANSLATED_ENTRY(0x59455, actor1124_a_check_size_unwind_funclet_59455);
// The funclet's rethrow call, its (0, 0) arguments pushed.
GUEST_ENTRY(0x5945a, actor1124_a_check_size_unwind_funclet_5945a) {
    Call(ctx, 0x5945f, guest_cxx_throw);
    Unreachable(ctx, 0x5945f);
}

// cdecl (memory or 0), plain ret: the actor base's construction steps with this class's
// vtable; eax = the memory (not set for 0).
GUEST_FUNCTION(0x5a6b0, actor1124_a_internal_construct) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        ctx->ecx = ctx->esi;
        Call(ctx, 0x5a6bb, object_base_construct);
        Write32(ctx->esi + 928, 0);
        Write32(ctx->esi + 932, 0);
        Write32(ctx->esi + 936, 0);
        Write32(ctx->esi, kActor1124AVtable);
        ctx->eax = ctx->esi;
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x5a4e0, actor1124_a_destroy) { ObjectDestroyBody(ctx, kActor1124ADestroy, 0, false); }
// Inside the vtable store: its last two bytes read as `and eax, [eax]`, then the try-level
// store (esi = this, the frame complete).
GUEST_ENTRY(0x5a501, actor1124_a_destroy_5a501) {
    ctx->eax &= Read32(ctx->eax);
    ObjectDestroyBody(ctx, kActor1124ADestroy, 3, false);
}
GUEST_FUNCTION(0x5a4b0, actor1124_a_delete) {
    ObjectDeleteBody(ctx, {0x5a4b8, 0x5a4ca, 1124, actor1124_a_destroy});
}
GUEST_FUNCTION(0x5a4d0, actor1124_a_empty_method) { return Ret(ctx, 4); }
// cdecl (object or 0): eax = the object when it is an actor1124_a, else 0.
GUEST_FUNCTION(0x5a820, cast_to_actor1124_a) { ClassCast(ctx, kActor1124A, 0x5a840, 0x5a84d); }

// ---- the shared preparation and the circle path ----

namespace guest {
// this-call (V), ret 4. esi = P, edi = the owner O from the owner check on; entry 1
// begins at the follow step with both pushed.
static void object72_a_prepare_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto follow;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x5a790, set_pointer_52_copy_48, ctx->esi, Stack(ctx, 0xC));
    ctx->edi = Read32(ctx->esi + kOuter);
    CallCdecl(ctx, 0x5a799, cast_to_actor1124_a, ctx->edi);
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0x5a7b0, output_device_log, Read32(kLogDevice), kWrongOwnerText);
        // An object made without an outer (its construction's assertion returned): the
        // guest clears the flags word at +1072 of address 0 and faults there.
        if (ctx->edi == 0) FailGuestState(ctx, 0x5a780, "object72_a_prepare: the path object has no owner");
        Write32(ctx->edi + kOwnerFlags, 0);
        Write32(ctx->esi + kCount, 0);
        ctx->edi = Pop(ctx);
        ctx->esi = Pop(ctx);
        return Ret(ctx, 4);
    }
    Write32(ctx->esi + kClock, Read32(Read32(ctx->edi + kClockRecord) + 1496));
follow:
    ctx->eax = Read32(ctx->edi + kFollowed);
    if (ctx->eax != 0)
        for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->edi + kLocation + i, Read32(ctx->eax + kLocation + i));
    for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->esi + kBase + i, Read32(ctx->edi + kLocation + i));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x5a780, object72_a_prepare) { object72_a_prepare_body(ctx, 0); }
GUEST_ENTRY(0x5a7d5, object72_a_prepare_5a7d5) { object72_a_prepare_body(ctx, 1); }

// this-call (V), ret 4: the shared preparation, then the circle's point count.
GUEST_FUNCTION(0x5aca0, object72_b_prepare) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x5acaf, object72_a_prepare, ctx->esi, Stack(ctx, 8));
    CallCdecl(ctx, 0x5acbb, cast_to_actor1124_a, Read32(ctx->esi + kOuter));
    if (ctx->eax != 0) Write32(ctx->esi + kCount, Read32(ctx->eax + kOwnerCount));
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call (result R), ret 4: eax = R, the offset of point i of n from the base.
GUEST_FUNCTION(0x59980, object72_b_circle_offset) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xC);
    const double a = static_cast<double>(S32(Read32(ctx->esi + kIndex))) * ReadF64(kCircleTurn) /
                     static_cast<double>(S32(Read32(ctx->esi + kCount)));
    const float theta = static_cast<float>(a + F(ctx->esi + kClock) * ReadF64(kCircleRate));
    // The angle, stored once as the float argument of both calls.
    ctx->esp -= 4;
    WriteF32(ctx->esp, theta);
    Call(ctx, 0x599b2, math_cos);
    WriteF32(ctx->edi, static_cast<float>(F(kCircleRadius) * FpuPop(ctx)));
    Write32(ctx->edi + 8, 0);
    Call(ctx, 0x599c9, math_sin);
    WriteF32(ctx->edi + 4, static_cast<float>(F(kCircleRadius) * FpuPop(ctx)));
    ctx->esp += 4;
    ctx->eax = ctx->edi;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// this-call, plain ret: eax = the owner, placed on the circle. With no points (n = 0)
// the angle has no value and the owner stays where it is.
GUEST_FUNCTION(0x599f0, object72_b_place) {
    GuardFrameEnter(ctx, 0x19c4e0, 0x14);
    SetTryState(ctx, 0);
    ctx->esi = ctx->ecx;
    if (Read32(ctx->esi + kCount) != 0) {
        const uint32_t c = ctx->ebp - 0x20;  // below the esp-save slot at -0x10
        CallThiscall(ctx, 0x59a1c, object72_b_circle_offset, ctx->esi, c);
        const uint32_t owner = Read32(ctx->esi + kOuter);
        for (uint32_t i = 0; i < 12; i += 4)
            WriteF32(owner + kLocation + i, static_cast<float>(F(c + i) + F(ctx->esi + kBase + i)));
    }
    ctx->eax = Read32(ctx->esi + kOuter);
    GuardFrameLeave(ctx);
    return Ret(ctx);
}
GUEST_RETHROW_FUNCLET(0x59a7d, object72_b_place_rethrow_funclet, -0x18, -0x14, eax, ecx);
GUEST_UNWIND_FUNCLET(0x59a91, object72_b_place_unwind_funclet, 0x23dfd8);

// ---- the hop path ----

// no arguments, plain ret: eax = the acceleration vector, set on first use.
GUEST_FUNCTION(0x5a230, object88_b_acceleration_get) {
    ctx->eax = Read32(kAccelerationSet);
    if ((ctx->eax & 1) == 0) {
        Write32(kAccelerationSet, ctx->eax | 1);
        Write32(kAcceleration, 0);
        Write32(kAcceleration + 4, 0);
        Write32(kAcceleration + 8, 0xc3340000u);
    }
    ctx->eax = kAcceleration;
    return Ret(ctx);
}

// this-call (segment k), ret 4: segment k starts now with a random velocity whose
// vertical part points up.
GUEST_FUNCTION(0x5a270, object88_b_segment_restart) {
    ctx->esp -= 12;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t r = ctx->esp + 4;
    CallCdecl(ctx, 0x5a284, vector3_random_unit, r);
    const double k1 = F(kHopScale);
    const float x = static_cast<float>(F(r) * k1), y = static_cast<float>(F(r + 4) * k1);
    double z = F(r + 8) * k1;
    if (z < F(kZero)) z = -z;
    const uint32_t segment = Read32(ctx->esi + kItems) + 16 * Stack(ctx, 0x14);
    Write32(segment, Read32(ctx->esi + kClock));
    WriteF32(segment + 4, x);
    WriteF32(segment + 8, y);
    WriteF32(segment + 12, static_cast<float>(z * F(kHopLift)));
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 4);
}

namespace guest {
// this-call, plain ret: eax = the owner. Frame: esi and edi pushed, the age f at [esp]
// (4 bytes). esi = P, edi = the segment. Entry 1: st0 = t - s, about to store the age;
// entry 2: eax = the owner, st0 = Z, about to store it and return. A segment index
// outside the array (+44 is set by other code) places nothing.
static void object88_b_place_body(GuestContext* ctx, int entry) {
    double f = 0, bx = 0, by = 0, bz = 0, vx = 0, vy = 0, vz = 0, ax = 0, ay = 0, az = 0;
    double gx = 0, gy = 0, gz = 0, px = 0, py = 0, pz = 0, x = 0, y = 0, z = 0;
    if (entry == 1) goto store_age;
    if (entry == 2) goto store_z;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esp -= 4;
    ctx->esi = ctx->ecx;
    if (S32(Read32(ctx->esi + kIndex)) < 0 || S32(Read32(ctx->esi + kIndex)) >= S32(Read32(ctx->esi + kItems + 4))) {
        ctx->eax = Read32(ctx->esi + kOuter);
        goto leave;
    }
    ctx->edi = Read32(ctx->esi + kItems) + 16 * Read32(ctx->esi + kIndex);
    FpuPush(ctx, F(ctx->esi + kClock) - F(ctx->edi));
store_age:
    FstpF32(ctx, ctx->esp);
    Call(ctx, 0x5a14d, object88_b_acceleration_get);
    f = F(ctx->esp);
    ax = F(ctx->eax), ay = F(ctx->eax + 4), az = F(ctx->eax + 8);
    vx = F(ctx->edi + 4), vy = F(ctx->edi + 8), vz = F(ctx->edi + 12);
    bx = F(ctx->esi + kBase), by = F(ctx->esi + kBase + 4), bz = F(ctx->esi + kBase + 8);
    // tree-check f32-rounding-unstored: the description rounds gz = f32(f x A.z)
    gz = F32(f * az);
    // tree-check f32-rounding-unstored: the description rounds gx = f32(f x A.x x f)
    gx = F32(f * ax * f);
    gy = f * ay * f;
    // tree-check f32-rounding-unstored: the description rounds vz = f32(f x v.z)
    vz = F32(f * vz);
    // tree-check f32-rounding-unstored: the description rounds px = f32(f x v.x + B.x)
    px = F32(f * vx + bx);
    py = f * vy + by;
    // tree-check f32-rounding-unstored: the description rounds pz = f32(vz + B.z)
    pz = F32(vz + bz);
    x = F32(px + gx);
    y = F32(py + gy);
    z = pz + gz * f;
    if (z < bz - F(kHopMargin) || f > F(ctx->esi + kMaxAge))
        CallThiscall(ctx, 0x5a1ff, object88_b_segment_restart, ctx->esi, Read32(ctx->esi + kIndex));
    ctx->eax = Read32(ctx->esi + kOuter);
    WriteF32(ctx->eax + kLocation, static_cast<float>(x));
    WriteF32(ctx->eax + kLocation + 4, static_cast<float>(y));
    FpuPush(ctx, z);
store_z:
    FstpF32(ctx, ctx->eax + kLocation + 8);
leave:
    ctx->esp += 4;
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x5a130, object88_b_place) { object88_b_place_body(ctx, 0); }
GUEST_ENTRY(0x5a145, object88_b_place_5a145) { object88_b_place_body(ctx, 1); }
GUEST_ENTRY(0x5a220, object88_b_place_5a220) { object88_b_place_body(ctx, 2); }

// this-call (V), ret 4: the shared preparation, the owner's parameters, the segments
// grown to n and the new ones started.
GUEST_FUNCTION(0x5abf0, object88_b_prepare) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x5ac00, object72_a_prepare, ctx->esi, Stack(ctx, 0xC));
    CallCdecl(ctx, 0x5ac0c, cast_to_actor1124_a, Read32(ctx->esi + kOuter));
    if (ctx->eax != 0) {
        Write32(ctx->esi + kCount, Read32(ctx->eax + kOwnerCount));
        Write32(ctx->esi + kMaxAge, Read32(ctx->eax + kOwnerAge));
    }
    ctx->edi = Read32(ctx->esi + kItems + 4);
    ctx->eax = Read32(ctx->esi + kCount);
    if (S32(ctx->edi) < S32(ctx->eax)) {
        CallThiscall(ctx, 0x5ac3a, dyn_array_add, ctx->esi + kItems, ctx->eax - ctx->edi, 16u, 0u);
        ZeroNewElements(ctx->esi + kItems, ctx->eax);
    }
    for (; S32(ctx->edi) < S32(Read32(ctx->esi + kItems + 4)); ++ctx->edi) {
        CallThiscall(ctx, 0x5ac75, object88_b_segment_restart, ctx->esi, ctx->edi);
        YieldCheck(ctx);
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// ---- the sample ring and the trail path ----

namespace guest {
// this-call, plain ret: eax = the slot of a new sample. Entry 1 returns the slot in edx.
static void object88_a_ring_push_slot_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto give_slot;
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    ctx->ecx = Read32(ctx->esi + kCount);
    if (S32(ctx->ecx) < S32(Read32(ctx->esi + kItems + 4))) {
        Write32(ctx->esi + kCount, ctx->ecx + 1);
        RingMod(ctx, 0x5aae9, Read32(ctx->esi + kOldest) + ctx->ecx, Read32(ctx->esi + kItems + 4));
    give_slot:
        ctx->eax = ctx->edx;
        ctx->esi = Pop(ctx);
        return Ret(ctx);
    }
    ctx->ecx = Read32(ctx->esi + kOldest);
    const uint32_t oldest = RingMod(ctx, 0x5aadb, ctx->ecx + 1, Read32(ctx->esi + kItems + 4));
    Write32(ctx->esi + kOldest, oldest);
    ctx->eax = ctx->ecx;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest
GUEST_FUNCTION(0x5aac0, object88_a_ring_push_slot) { object88_a_ring_push_slot_body(ctx, 0); }
GUEST_ENTRY(0x5aaeb, object88_a_ring_push_slot_5aaeb) { object88_a_ring_push_slot_body(ctx, 1); }

// this-call, plain ret: the oldest sample dropped, when there is one.
GUEST_FUNCTION(0x5a080, object88_a_ring_pop) {
    ctx->eax = Read32(ctx->ecx + kCount);
    if (S32(ctx->eax) >= 1) {
        Write32(ctx->ecx + kCount, ctx->eax - 1);
        const uint32_t oldest = RingMod(ctx, 0x5a09a, Read32(ctx->ecx + kOldest) + 1, Read32(ctx->ecx + kItems + 4));
        Write32(ctx->ecx + kOldest, oldest);
    }
    return Ret(ctx);
}

namespace guest {
// this-call (V), ret 4. esi = P, edi = O; entry 1 begins at the push of the element
// size with eax = the count to add and the exact flag 0 pushed.
static void object108_b_reserve_samples_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto push_size;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x5a890, object72_a_prepare, ctx->esi, Stack(ctx, 0xC));
    ctx->edi = Read32(ctx->esi + kOuter);
    CallCdecl(ctx, 0x5a89c, cast_to_actor1124_a, ctx->edi);
    if (ctx->eax == 0) goto leave;
    ctx->ecx = Read32(ctx->esi + kItems + 4);
    ctx->eax = Read32(ctx->edi + kOwnerCount);
    if (S32(ctx->ecx) >= S32(ctx->eax)) goto leave;
    ctx->eax -= ctx->ecx;
    Push(ctx, 0);
push_size:
    Push(ctx, 16);
    Push(ctx, ctx->eax);
    ctx->ecx = ctx->esi + kItems;
    Call(ctx, 0x5a8ba, dyn_array_add);
    ZeroNewElements(ctx->esi + kItems, ctx->eax);
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x5a880, object108_b_reserve_samples) { object108_b_reserve_samples_body(ctx, 0); }
GUEST_ENTRY(0x5a8ae, object108_b_reserve_samples_5a8ae) { object108_b_reserve_samples_body(ctx, 1); }

// this-call (result R), ret 4: eax = R, the location the followed actor's linked object
// gives for entry 1, or else the base.
GUEST_FUNCTION(0x5aaf0, object108_b_target_location) {
    ctx->esp -= 12;  // the looked-up location L
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t local = ctx->esp + 8;
    CallCdecl(ctx, 0x5ab0b, cast_to_actor2148_b, Read32(Read32(ctx->esi + kOuter) + kFollowed));
    if (ctx->eax != 0) {
        ctx->edi = Read32(ctx->eax + 1312);
        if (ctx->edi != 0 && Read8(ctx->edi + 756) == 2 && Read32(ctx->edi + 772) != 0) {
            ClassGetInline(ctx, kObject2004, 0x5ab48, 0x5ab55);
            if (ClassChainHolds(ctx, Read32(Read32(ctx->edi + 772) + 36), ctx->eax)) {
                CallThiscall(ctx, 0x5ab86, indexed_table_lookup, ctx->edi, 1u, local, 1u);
                if (ctx->eax != 0) {
                    ctx->eax = Stack(ctx, 0x18);
                    for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->eax + i, Read32(local + i));
                    goto leave;
                }
            }
        }
    }
    ctx->eax = Stack(ctx, 0x18);
    for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->eax + i, Read32(ctx->esi + kBase + i));
leave:
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 12;
    return Ret(ctx, 4);
}

// this-call, plain ret: samples appended every interval from the newest one (or from
// just before the clock value) toward the base, up to the clock value. A ring without
// capacity takes no sample, and the appending stops when the interval is not positive or
// a round's time does not advance, either of which would otherwise never end.
GUEST_FUNCTION(0x5a980, object108_b_fill_samples) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    const uint32_t capacity = Read32(ctx->esi + kItems + 4);
    const double t = F(ctx->esi + kClock), delta = F(ctx->esi + kInterval);
    const double bx = F(ctx->esi + kBase), by = F(ctx->esi + kBase + 4), bz = F(ctx->esi + kBase + 8);
    if (capacity != 0 && delta > 0) {
        double s, vx, vy, vz;
        const uint32_t n = Read32(ctx->esi + kCount);
        if (n != 0) {
            const uint32_t m = RingMod(ctx, 0x5a9a6, n + Read32(ctx->esi + kOldest) - 1, capacity);
            ctx->edi = Read32(ctx->esi + kItems) + 16 * m;
            const double delay = F(ctx->esi + kDelay);
            s = t - F(ctx->edi) > delay ? t - F(kRestartFraction) * delay : F(ctx->edi);
            vx = F(ctx->edi + 4), vy = F(ctx->edi + 8), vz = F(ctx->edi + 12);
        } else {
            s = t - delta - ReadF64(kFirstSampleOffset);
            vx = bx, vy = by, vz = bz;
        }
        // tree-check f32-rounding-unstored: the description rounds dz = f32(B.z - V.z)
        const double dz = F32(bz - vz), dx = bx - vx, dy = by - vy;
        // tree-check f32-rounding-unstored: the description rounds w = f32(delta / (t - s))
        const double w = F32(delta / (t - s));
        // tree-check f32-rounding-unstored: the description rounds step = (f32(dx x w), f32(dy x w), f32(dz x w))
        const double sx = F32(dx * w), sy = F32(dy * w), sz = F32(dz * w);
        double previous = 0;
        bool first = true;
        for (double time_next = s + delta; time_next < t;) {
            const double time = F32(time_next);
            if (!first && time <= previous) break;
            vx = F32(vx + sx), vy = F32(vy + sy), vz = F32(vz + sz);
            ctx->ecx = ctx->esi;
            Call(ctx, 0x5aa4f, object88_a_ring_push_slot);
            ctx->edi = Read32(ctx->esi + kItems) + 16 * ctx->eax;
            WriteF32(ctx->edi + 4, static_cast<float>(vx));
            WriteF32(ctx->edi + 8, static_cast<float>(vy));
            WriteF32(ctx->edi + 12, static_cast<float>(vz));
            WriteF32(ctx->edi, static_cast<float>(time));
            previous = time, first = false;
            time_next = time + delta;
            YieldCheck(ctx);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// this-call (V), ret 4: capacity, target, the owner's parameters, new samples. Frame:
// esi pushed, then the 12-byte target local; entry 1 is the epilogue.
namespace guest {
static void object108_b_prepare_body(GuestContext* ctx, int entry) {
    if (entry == 1) goto leave;
    Push(ctx, ctx->esi);
    ctx->esp -= 12;
    ctx->esi = ctx->ecx;
    CallThiscall(ctx, 0x5a904, object108_b_reserve_samples, ctx->esi, Stack(ctx, 0x14));
    CallThiscall(ctx, 0x5a90f, object108_b_target_location, ctx->esi, ctx->esp);
    for (uint32_t i = 0; i < 12; i += 4) Write32(ctx->esi + kBase + i, Read32(ctx->eax + i));
    CallCdecl(ctx, 0x5a92c, cast_to_actor1124_a, Read32(ctx->esi + kOuter));
    if (ctx->eax != 0) {
        Write32(ctx->esi + kDelay, Read32(ctx->eax + kOwnerAge));
        Write32(ctx->esi + kInterval, Read32(ctx->eax + kOwnerInterval));
        const double sag = F(ctx->eax + kOwnerSag);
        const float flat = static_cast<float>(F(kZero) * sag);
        WriteF32(ctx->esi + kSag, flat);
        WriteF32(ctx->esi + kSag + 4, flat);
        WriteF32(ctx->esi + kSag + 8, static_cast<float>(sag * F(kSagLift)));
    }
    ctx->ecx = ctx->esi;
    Call(ctx, 0x5a967, object108_b_fill_samples);
leave:
    ctx->esp += 12;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
GUEST_FUNCTION(0x5a8f0, object108_b_prepare) { object108_b_prepare_body(ctx, 0); }
GUEST_ENTRY(0x5a96a, object108_b_prepare_5a96a) { object108_b_prepare_body(ctx, 1); }

// this-call, plain ret: eax = the owner, placed on the sample d after the oldest with the
// sag of its age; the oldest sample dropped once the one in use is older than the delay.
// An offset outside the valid samples (d is set by other code) places nothing.
GUEST_FUNCTION(0x59fe0, object108_b_place) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t d = Read32(ctx->esi + kIndex);
    if (S32(d) >= 0 && S32(d) < S32(Read32(ctx->esi + kCount)) && Read32(ctx->esi + kItems + 4) != 0) {
        const uint32_t idx = RingMod(ctx, 0x59ff4, d + Read32(ctx->esi + kOldest), Read32(ctx->esi + kItems + 4));
        const uint32_t e = Read32(ctx->esi + kItems) + 16 * idx;
        const double f = F(ctx->esi + kClock) - F(e);
        const uint32_t owner = Read32(ctx->esi + kOuter);
        // tree-check f32-rounding-unstored: the description rounds X = f32(e.x + f32(f x S.x x f))
        WriteF32(owner + kLocation, static_cast<float>(F(e + 4) + F32(f * F(ctx->esi + kSag) * f)));
        WriteF32(owner + kLocation + 4, static_cast<float>(F(e + 8) + f * F(ctx->esi + kSag + 4) * f));
        // tree-check f32-rounding-unstored: the description rounds Z = f32(e.z + f32(f x S.z) x f)
        WriteF32(owner + kLocation + 8, static_cast<float>(F(e + 12) + F32(f * F(ctx->esi + kSag + 8)) * f));
        if (f > F(ctx->esi + kDelay)) {
            ctx->ecx = ctx->esi;
            Call(ctx, 0x5a06d, object88_a_ring_pop);
        }
    }
    ctx->eax = Read32(ctx->esi + kOuter);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_UNTRANSLATED_ENTRY(0x5a000, object108_b_place_5a000);

// ---- the path object classes ----

namespace guest {
namespace {
constexpr ClassRef kObject56A{0x448564, 0x907f0, 0x908a0, 0, kGamePackage};
constexpr ClassRef kObject72A{0x3956b8, 0x596f0, 0x597b0, 0, kGamePackage};
constexpr ClassRef kObject88A{0x3956bc, 0x598c0, 0x59ab0, 0, kGamePackage};
constexpr ClassRef kObject108B{0x3956c0, 0x5a550, 0x5a370, 0, kGamePackage};
constexpr ClassRef kObject88B{0x3956c4, 0x5a600, 0x59bc0, 0, kGamePackage};
constexpr ClassRef kObject72B{0x3956c8, 0x59cd0, 0x59d80, 0, kGamePackage};
// object72_a and object88_a are made by object56_a's internal constructor.
constexpr ClassRow kObject72ARow{kObject72A, kObject56A, kRootClass, 72, 1, 0x23df9a, 0x594b0,
                                 kNoStaticConstructor, kPathFrameHandler, kPathFileText, 26};
constexpr ClassRow kObject88ARow{kObject88A, kObject72A, kRootClass, 88, 1, 0x23dfae, 0x594b0,
                                 kNoStaticConstructor, kPathFrameHandler, kPathFileText, 28};
constexpr ClassRow kObject108BRow{kObject108B, kObject88A, kRootClass, 108, 0, 0x23e26e, 0x5a530,
                                  kNoStaticConstructor, kPathFrameHandler, kPathFileText, 30};
constexpr ClassRow kObject88BRow{kObject88B, kObject72A, kRootClass, 88, 0, 0x23e286, 0x5a540,
                                 kNoStaticConstructor, kPathFrameHandler, kPathFileText, 32};
constexpr ClassRow kObject72BRow{kObject72B, kObject72A, kRootClass, 72, 0, 0x23e01e, 0x599e0,
                                 kNoStaticConstructor, kPathFrameHandler, kPathFileText, 34};
// object72_a's link, whose secondary entries lie in its parent step: the parent's
// registration and link return inside it, the other calls push the link's entry (after a
// secondary entry, the kit's return after that entry).
constexpr uint32_t kLink72A = 0x597b0;
constexpr ClassLinkReturns kLink72AReturns{0x597c3,  0x597d0,  kLink72A, kLink72A, kLink72A, kLink72A,
                                           kLink72A, kLink72A, kLink72A, kLink72A, kLink72A};

constexpr uint32_t kObject56AVtable = 0x23de08, kObject72AVtable = 0x23de78, kObject72BVtable = 0x23def0,
                   kObject88AVtable = 0x23e038, kObject108BVtable = 0x23e0b0, kObject88BVtable = 0x23e128;
// The destructors save ecx and esi only.
// tree-check frame-handler: its own handler; the entry at 0x594b9 joins the body after the frame is open
// tree-check return-address: the entry at 0x594b9 runs into this destructor's body, whose calls return here
constexpr DestructorRow kObject56ADestroy{kObject56AVtable, 0x19c468, 0x59490, 0x5949c, object_base_destruct};
constexpr DestructorRow kObject72ADestroy{kObject72AVtable, 0x19c488, 0x59510, 0x5951c, object56_a_destroy};
constexpr DestructorRow kObject72BDestroy{kObject72BVtable, 0x19c4a8, 0x595c0, 0x595cc, object72_a_destroy};
constexpr DestructorRow kObject108BDestroy{kObject108BVtable, 0x19c538, 0x5a0f0, 0x5a0fc, object88_a_destroy};
constexpr DestructorSite kDestroy16B{16, 0x19c4f8, 0x59e90 + 0x41, 0x59e90 + 0x5d, 0x59e90 + 0x6c, 0x59e90 + 0x86};

// A deleting destructor of a class under 128 bytes (its size pushed as a byte).
DeletingRow Deleting(uint32_t entry, uint32_t size, GuestFunction destructor) {
    return {entry + 8, entry + 0x17, size, destructor};
}

// The destructor of a class with the sample array at +72: the conditional destroy under
// try level 1, the array under 0, object72_a's destructor under -1.
void SampleArrayOwnerDestroy(GuestContext* ctx, uint32_t vtable, uint32_t entry) {
    GuardFrameEnterNoFp(ctx, 0x19c523);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, vtable);
    SetStack(ctx, 0x14, 1);
    CallThiscall(ctx, entry + 0x32, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, entry + 0x3f, dyn_array_destroy_elem16_b, ctx->esi + kItems);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, entry + 0x4b, object72_a_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    Ret(ctx);
}

// The internal constructor of a subclass: the shared construction of X, then `finish`.
template <class Finish>
void PathInternalConstruct(GuestContext* ctx, uint32_t construct_return, Finish finish) {
    Push(ctx, ctx->esi);
    ctx->esi = Stack(ctx, 8);
    if (ctx->esi != 0) {
        ctx->ecx = ctx->esi;
        Call(ctx, construct_return, object_construct_check_base_class);
        finish(ctx->esi);
        ctx->eax = ctx->esi;
    }
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
void ClearSamples(uint32_t object) {
    for (uint32_t i = 0; i < 12; i += 4) Write32(object + kItems + i, 0);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x596f0, class_register_object72_a) { ClassRegisterInline(ctx, kObject72ARow); }
GUEST_FUNCTION(0x598c0, class_register_object88_a) { ClassRegisterInline(ctx, kObject88ARow); }
GUEST_FUNCTION(0x5a550, class_register_object108_b) { ClassRegisterInline(ctx, kObject108BRow); }
// The allocation step, the registration just linked into fs:[0].
GUEST_ENTRY(0x5a565, class_register_object108_b_5a565) {
    ClassRegisterInline(ctx, kObject108BRow, ClassRegisterFrom::kFrameLinked, 0x5a565);
}
GUEST_FUNCTION(0x5a600, class_register_object88_b) { ClassRegisterInline(ctx, kObject88BRow); }
GUEST_FUNCTION(0x59cd0, class_register_object72_b) { ClassRegisterInline(ctx, kObject72BRow); }

GUEST_FUNCTION(0x597b0, class_link_object72_a) { ClassLinkInline(ctx, kObject72ARow, kLink72AReturns); }
// The parent's link call after its registration, then the super-class step.
GUEST_ENTRY(0x597cb, class_link_object72_a_597cb) {
    Call(ctx, 0x597d0, class_link_object56_a);
    ClassLinkInline(ctx, kObject72ARow, kLink72AReturns, ClassLinkFrom::kParentCompare, 0x597cb);
}
GUEST_ENTRY(0x597d0, class_link_object72_a_597d0) {
    ClassLinkInline(ctx, kObject72ARow, kLink72AReturns, ClassLinkFrom::kParentCompare, 0x597d0);
}
GUEST_ENTRY(0x597d6, class_link_object72_a_597d6) {
    ClassLinkInline(ctx, kObject72ARow, kLink72AReturns, ClassLinkFrom::kWithin, 0x597d6);
}
GUEST_ENTRY(0x598a7, class_link_object72_a_598a7) {
    ClassLinkInline(ctx, kObject72ARow, ClassLinkTailFrom::kFinishingCall, 0x598a7);
}
GUEST_FUNCTION(0x59ab0, class_link_object88_a) { ClassLinkInline(ctx, kObject88ARow); }
GUEST_FUNCTION(0x59bc0, class_link_object88_b) { ClassLinkInline(ctx, kObject88BRow); }
GUEST_FUNCTION(0x59d80, class_link_object72_b) { ClassLinkInline(ctx, kObject72BRow); }
GUEST_FUNCTION(0x5a370, class_link_object108_b) { ClassLinkInline(ctx, kObject108BRow); }
// The metaclass step's instructions: load, test, jump, package push, registration call,
// its return, link call.
GUEST_ENTRY(0x5a402, class_link_object108_b_5a402) {
    ClassLinkInline(ctx, kObject108BRow, ClassLinkMetaclassFrom::kLoad, 0x5a402);
}
GUEST_ENTRY(0x5a407, class_link_object108_b_5a407) {
    ClassLinkInline(ctx, kObject108BRow, ClassLinkMetaclassFrom::kTest, 0x5a407);
}
GUEST_ENTRY(0x5a409, class_link_object108_b_5a409) {
    ClassLinkInline(ctx, kObject108BRow, ClassLinkMetaclassFrom::kJump, 0x5a409);
}
GUEST_ENTRY(0x5a40b, class_link_object108_b_5a40b) {
    ClassLinkInline(ctx, kObject108BRow, ClassLinkMetaclassFrom::kPushText, 0x5a40b);
}
GUEST_ENTRY(0x5a410, class_link_object108_b_5a410) {
    ClassLinkInline(ctx, kObject108BRow, ClassLinkMetaclassFrom::kRegisterCall, 0x5a410);
}
GUEST_ENTRY(0x5a415, class_link_object108_b_5a415) {
    ClassLinkInline(ctx, kObject108BRow, ClassLinkMetaclassFrom::kRegistered, 0x5a415);
}
GUEST_ENTRY(0x5a41d, class_link_object108_b_5a41d) {
    ClassLinkInline(ctx, kObject108BRow, ClassLinkMetaclassFrom::kLinkCall, 0x5a41d);
}
GUEST_UNTRANSLATED_ENTRY(0x5a40d, class_link_object108_b_5a40d);
GUEST_UNTRANSLATED_ENTRY(0x5a40e, class_link_object108_b_5a40e);
GUEST_UNTRANSLATED_ENTRY(0x5a41c, class_link_object108_b_5a41c);
// The second metaclass check's instructions: their layout is not known well enough to
// say which instruction each begins.
GUEST_UNTRANSLATED_ENTRY(0x5a447, class_link_object108_b_5a447);
GUEST_UNTRANSLATED_ENTRY(0x5a44a, class_link_object108_b_5a44a);
GUEST_UNTRANSLATED_ENTRY(0x5a44f, class_link_object108_b_5a44f);
GUEST_UNTRANSLATED_ENTRY(0x5a456, class_link_object108_b_5a456);
GUEST_UNTRANSLATED_ENTRY(0x5a459, class_link_object108_b_5a459);
GUEST_UNTRANSLATED_ENTRY(0x5a45e, class_link_object108_b_5a45e);

// cdecl (memory X or 0): eax = X constructed (not set for 0).
GUEST_FUNCTION(0x594b0, object56_a_internal_construct) {
    ClassInternalConstruct(ctx, object_construct_check_base_class);
}
// Inside its jump: the bytes run into object56_a's destructor from its vtable store on
// (esi = the object, the destructor's frame complete).
GUEST_ENTRY(0x594b9, object56_a_internal_construct_594b9) { ObjectDestroyBody(ctx, kObject56ADestroy, 4, false); }
GUEST_FUNCTION(0x599e0, object72_b_internal_construct) {
    PathInternalConstruct(ctx, 0x599e9, [](uint32_t x) { Write32(x, kObject72BVtable); });
}
GUEST_FUNCTION(0x5a530, object108_b_internal_construct) {
    PathInternalConstruct(ctx, 0x5a539, [](uint32_t x) {
        ClearSamples(x);
        Write32(x, kObject108BVtable);
    });
}
GUEST_FUNCTION(0x5a540, object88_b_internal_construct) {
    PathInternalConstruct(ctx, 0x5a54e, [](uint32_t x) {
        Write32(x, kObject88BVtable);
        ClearSamples(x);
    });
}
GUEST_UNTRANSLATED_ENTRY(0x5a545, object88_b_internal_construct_5a545);

// this-call, plain ret.
GUEST_FUNCTION(0x59460, object56_a_destroy) { ObjectDestroyBody(ctx, kObject56ADestroy, 0, false); }
GUEST_FUNCTION(0x594e0, object72_a_destroy) { ObjectDestroyBody(ctx, kObject72ADestroy, 0, false); }
GUEST_FUNCTION(0x59590, object72_b_destroy) { ObjectDestroyBody(ctx, kObject72BDestroy, 0, false); }
GUEST_FUNCTION(0x59f40, object88_a_destroy) { SampleArrayOwnerDestroy(ctx, kObject88AVtable, 0x59f40); }
GUEST_FUNCTION(0x5a310, object88_b_destroy) { SampleArrayOwnerDestroy(ctx, kObject88BVtable, 0x5a310); }
GUEST_FUNCTION(0x5a0c0, object108_b_destroy) { ObjectDestroyBody(ctx, kObject108BDestroy, 0, false); }
GUEST_FUNCTION(0x59e90, dyn_array_destroy_elem16_b) { DynArrayDestructorBody(ctx, kDestroy16B, kFromStart); }

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0x594c0, object56_a_delete) { ObjectDeleteBody(ctx, Deleting(0x594c0, 56, object56_a_destroy)); }
GUEST_FUNCTION(0x59530, object72_a_delete) { ObjectDeleteBody(ctx, Deleting(0x59530, 72, object72_a_destroy)); }
GUEST_FUNCTION(0x59570, object72_b_delete) { ObjectDeleteBody(ctx, Deleting(0x59570, 72, object72_b_destroy)); }
GUEST_FUNCTION(0x59fa0, object88_a_delete) { ObjectDeleteBody(ctx, Deleting(0x59fa0, 88, object88_a_destroy)); }
GUEST_FUNCTION(0x5a2f0, object88_b_delete) { ObjectDeleteBody(ctx, Deleting(0x5a2f0, 88, object88_b_destroy)); }
GUEST_FUNCTION(0x5a0a0, object108_b_delete) { ObjectDeleteBody(ctx, Deleting(0x5a0a0, 108, object108_b_destroy)); }
