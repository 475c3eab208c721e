// The actor package's lifetime routines: the internal constructors with the constructor
// bodies they jump into, the destructors, the deleting destructors, the package's float
// constant and the entries that lie inside them or in the filler between them.
#include "guest/engine/object_system/object_destructors.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x6f4ce, actor1848_construct_tail);
GUEST_EXTERN(0x6f870, actor1304_destroy);
GUEST_EXTERN(0x70df0, actor3428_b_construct);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x18fc82, crt_eh_vector_constructor_iterator);

namespace guest {
namespace {
constexpr uint32_t kStringBytes = 12, kStringElementConstruct = 0x13b430, kStringElementDestroy = 0x1af90;
constexpr uint32_t kActorArrayData = 928, kActorArrayCount = 932, kActorArrayMax = 936;

// An embedded array of counted wide strings built under the constructor's frame state.
struct StringArray {
    uint32_t offset, count;
    int32_t state;
};

// What a constructor body sets beyond the base construction and the vtable.
enum class Fields {
    kNone,
    kNotActor,       // object152: no +928 array
    kNineWords,      // actor1124_c: three arrays at +1088
    kArray1204,      // actor1484_a, actor1484_b, actor1664
    kArray1204Tail,  // actor1848: then its body's tail entry
};

struct ConstructRow {
    uint32_t entry;  // the internal constructor
    uint32_t body;   // the constructor body's guest address where known, else 0
    uint32_t vtable;
    Fields fields;
    uint32_t handler;  // the frame handler of a body that builds string arrays, else 0
    StringArray arrays[2];
};

constexpr ConstructRow kConstructRows[] = {
    {0x71420, 0, 0x240428, Fields::kNotActor, 0, {}},
    {0x71540, 0, 0x238cd8, Fields::kNone, 0, {}},
    {0x71550, 0, 0x2406c0, Fields::kNone, 0, {}},
    {0x71560, 0, 0x240790, Fields::kNone, 0, {}},
    {0x71570, 0, 0x240860, Fields::kNone, 0, {}},
    {0x71580, 0, 0x240928, Fields::kNineWords, 0, {}},
    {0x71590, 0, 0x2409f0, Fields::kNone, 0, {}},
    {0x715a0, 0, 0x240ab8, Fields::kNone, 0, {}},
    {0x715b0, 0, 0x240b80, Fields::kNone, 0, {}},
    {0x715c0, 0x4f0e0, 0x238da0, Fields::kNone, 0, {}},  // actor1080_f_construct
    {0x715d0, 0, 0x240c48, Fields::kNone, 0, {}},
    {0x715e0, 0, 0x240d10, Fields::kNone, 0, {}},
    {0x715f0, 0, 0x240dd8, Fields::kNone, 0, {}},
    {0x71600, 0, 0x240ea0, Fields::kNone, 0, {}},
    {0x71610, 0, 0x240f68, Fields::kNone, 0, {}},
    {0x71620, 0, 0x241030, Fields::kNone, 0, {}},
    {0x71630, 0, 0x2410f8, Fields::kNone, 0, {}},
    {0x71640, 0, 0x2411c0, Fields::kNone, 0, {}},
    {0x71650, 0, 0x241288, Fields::kNone, 0, {}},
    {0x71660, 0, 0x241350, Fields::kArray1204, 0, {}},
    {0x71670, 0, 0x241418, Fields::kArray1204Tail, 0, {}},
    {0x71680, 0, 0x2414e0, Fields::kArray1204, 0, {}},
    {0x71690, 0, 0x2415a8, Fields::kArray1204, 0x19d9d6, {{1564, 8, 1}}},
    {0x716a0, 0, 0x241670, Fields::kNone, 0, {}},
    {0x716b0, 0x6f9e0, 0x241738, Fields::kNone, 0, {}},  // finishes at its entry 0x6f9fc
    {0x716c0, 0, 0x241800, Fields::kNone, 0, {}},
    {0x716d0, 0, 0x2418c8, Fields::kNone, 0, {}},
    {0x716e0, 0, 0x241990, Fields::kNone, 0, {}},
    {0x716f0, 0, 0x241a58, Fields::kNone, 0, {}},
    {0x71700, 0, 0x241b20, Fields::kNone, 0, {}},
    {0x71710, 0, 0x241be8, Fields::kNone, 0, {}},
    {0x71720, 0, 0x241cb0, Fields::kNone, 0, {}},
    {0x71730, 0, 0x241d78, Fields::kNone, 0, {}},
    {0x71740, 0, 0x241e40, Fields::kNone, 0x19dba0, {{1100, 24, 0}, {1388, 24, 1}}},
    {0x71750, 0, 0x241f08, Fields::kNone, 0, {}},
    {0x71760, 0, 0x241fd0, Fields::kNone, 0, {}},
    {0x71770, 0, 0x242098, Fields::kNone, 0, {}},
    {0x71780, 0, 0x242160, Fields::kNone, 0, {}},
    {0x71790, 0, 0x242228, Fields::kNone, 0, {}},
    {0x717a0, 0, 0x2422f0, Fields::kNone, 0, {}},
    {0x717b0, 0, 0x2423b8, Fields::kNone, 0, {}},
    {0x717c0, 0, 0x242480, Fields::kNone, 0, {}},
    {0x717d0, 0, 0x242548, Fields::kNone, 0, {}},
    {0x717e0, 0, 0x242610, Fields::kNone, 0, {}},
    {0x717f0, 0, 0x2426d8, Fields::kNone, 0, {}},
    {0x71800, 0, 0x2427a0, Fields::kNone, 0, {}},
    {0x71810, 0, 0x242940, Fields::kNone, 0, {}},
    // 0x71820, actor3428_a, runs its own body (below).
    {0x71830, 0, 0x242cd0, Fields::kNone, 0, {}},
    {0x71840, 0, 0x242d98, Fields::kNone, 0, {}},
    {0x71850, 0, 0x242e60, Fields::kNone, 0, {}},
    {0x71860, 0, 0x242f28, Fields::kNone, 0, {}},
    {0x71870, 0, 0x242ff0, Fields::kNone, 0, {}},
    {0x71880, 0, 0x2430b8, Fields::kNone, 0, {}},
    {0x71890, 0, 0x243180, Fields::kNone, 0, {}},
};
constexpr ConstructRow kActor3428BConstruct{0x70df0, 0x70df0, 0x242af0, Fields::kNone, 0x19de42, {{3116, 8, 3}}};
constexpr uint32_t kActor3428AVtable = 0x242be0, kActor3428ABody = 0x70e70;

// A body with no address of its own returns its calls to the stub's last byte, which lies
// inside the internal constructor that holds it.
constexpr uint32_t kStubReturn = 0xd;
uint32_t ReturnIn(const ConstructRow& r, uint32_t body_offset) {
    return r.body != 0 ? r.body + body_offset : r.entry + kStubReturn;
}

// The frame of the bodies that build string arrays has no frame pointer: -1, handler,
// chain head, then ecx (this) and esi; its state word lies at [esp+0x10].
constexpr uint32_t kBodyState = 0x10;

// this-call, ret: eax = the instance. Entry 1 is the vtable store with esi = this and
// esi's old value pushed (actor1332's entry 0x6f9fc).
void construct_body(GuestContext* ctx, const ConstructRow& r, int entry) {
    if (entry == 1) goto store_vtable;
    if (r.handler != 0) {
        ctx->eax = Read32(Fs(ctx, 0));
        Push(ctx, 0xFFFFFFFFu);
        Push(ctx, r.handler);
        Push(ctx, ctx->eax);
        Write32(Fs(ctx, 0), ctx->esp);
        Push(ctx, ctx->ecx);
    }
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    if (r.handler != 0) SetStack(ctx, 4, ctx->esi);
    CallThiscall(ctx, ReturnIn(r, 8), object_base_construct, ctx->esi);
    if (r.handler != 0) SetStack(ctx, kBodyState, 0);
    ctx->eax = 0;
    if (r.fields != Fields::kNotActor) {
        Write32(ctx->esi + kActorArrayData, ctx->eax);
        Write32(ctx->esi + kActorArrayCount, ctx->eax);
        Write32(ctx->esi + kActorArrayMax, ctx->eax);
    }
    if (r.fields == Fields::kNineWords)
        for (uint32_t offset = 1088; offset <= 1120; offset += 4) Write32(ctx->esi + offset, ctx->eax);
    if (r.fields == Fields::kArray1204 || r.fields == Fields::kArray1204Tail) {
        Write32(ctx->esi + 1204, ctx->eax);
        Write32(ctx->esi + 1208, ctx->eax);
        Write32(ctx->esi + 1212, ctx->eax);
    }
    // actor1848's body goes on at its tail entry with eax = 0 and esi saved.
    if (r.fields == Fields::kArray1204Tail) return TailCall(ctx, actor1848_construct_tail);
store_vtable:
    Write32(ctx->esi, r.vtable);
    for (int i = 0; i < 2 && r.handler != 0 && r.arrays[i].count != 0; ++i) {
        SetStack(ctx, kBodyState, static_cast<uint32_t>(r.arrays[i].state));
        CallStdcall(ctx, ReturnIn(r, 0x40 + 0x20 * static_cast<uint32_t>(i)), crt_eh_vector_constructor_iterator,
                    ctx->esi + r.arrays[i].offset, kStringBytes, r.arrays[i].count, kStringElementConstruct,
                    kStringElementDestroy);
    }
    ctx->eax = ctx->esi;
    if (r.handler != 0) {
        ctx->ecx = Stack(ctx, 8);
        GuardFrameLeaveNoFpTail(ctx);
    } else {
        ctx->esi = Pop(ctx);
    }
    Ret(ctx);
}

// cdecl (memory): a null argument stores nothing; otherwise the class's body with ecx =
// the memory, whose return ends the internal constructor.
void internal_construct(GuestContext* ctx, const ConstructRow& r) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    construct_body(ctx, r, 0);
}

const ConstructRow& ConstructRowAt(uint32_t entry) {
    for (const ConstructRow& r : kConstructRows)
        if (r.entry == entry) return r;
    return kConstructRows[0];  // not reached: every stub below names a row's entry
}
void InternalConstruct(GuestContext* ctx, uint32_t entry) { internal_construct(ctx, ConstructRowAt(entry)); }

// actor3428_a's body: actor3428_b's construction, then its own vtable.
void actor3428_a_construct_body(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    // tree-check return-address: the internal constructor jumps into actor3428_a's body at 0x70e70,
    // which the filler entry 0x70e64 runs into; the call there returns to 0x70e78 inside that body.
    CallThiscall(ctx, kActor3428ABody + 8, actor3428_b_construct, ctx->esi);
    Write32(ctx->esi, kActor3428AVtable);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// ---- internal constructors (cdecl, one argument, plain ret) ----

GUEST_FUNCTION(0x71420, object152_internal_construct) { InternalConstruct(ctx, 0x71420); }
GUEST_FUNCTION(0x71540, actor_base_internal_construct) { InternalConstruct(ctx, 0x71540); }
GUEST_FUNCTION(0x71550, actor1196_internal_construct) { InternalConstruct(ctx, 0x71550); }
GUEST_FUNCTION(0x71560, actor1312_internal_construct) { InternalConstruct(ctx, 0x71560); }
GUEST_FUNCTION(0x71570, actor3992_internal_construct) { InternalConstruct(ctx, 0x71570); }
GUEST_FUNCTION(0x71580, actor1124_c_internal_construct) { InternalConstruct(ctx, 0x71580); }
GUEST_FUNCTION(0x71590, actor1116_internal_construct) { InternalConstruct(ctx, 0x71590); }
GUEST_FUNCTION(0x715a0, actor1140_internal_construct) { InternalConstruct(ctx, 0x715a0); }
GUEST_FUNCTION(0x715b0, actor1120_internal_construct) { InternalConstruct(ctx, 0x715b0); }
GUEST_FUNCTION(0x715c0, actor1080_f_internal_construct) { InternalConstruct(ctx, 0x715c0); }
GUEST_FUNCTION(0x715d0, actor1080_i_internal_construct) { InternalConstruct(ctx, 0x715d0); }
GUEST_FUNCTION(0x715e0, actor1548_internal_construct) { InternalConstruct(ctx, 0x715e0); }
GUEST_FUNCTION(0x715f0, actor1080_h_internal_construct) { InternalConstruct(ctx, 0x715f0); }
GUEST_FUNCTION(0x71600, actor1080_g_internal_construct) { InternalConstruct(ctx, 0x71600); }
GUEST_FUNCTION(0x71610, actor1376_internal_construct) { InternalConstruct(ctx, 0x71610); }
GUEST_FUNCTION(0x71620, actor1176_a_internal_construct) { InternalConstruct(ctx, 0x71620); }
GUEST_FUNCTION(0x71630, actor1100_a_internal_construct) { InternalConstruct(ctx, 0x71630); }
GUEST_FUNCTION(0x71640, actor1288_internal_construct) { InternalConstruct(ctx, 0x71640); }
GUEST_FUNCTION(0x71650, actor1320_internal_construct) { InternalConstruct(ctx, 0x71650); }
GUEST_FUNCTION(0x71660, actor1484_a_internal_construct) { InternalConstruct(ctx, 0x71660); }
GUEST_FUNCTION(0x71670, actor1848_internal_construct) { InternalConstruct(ctx, 0x71670); }
GUEST_FUNCTION(0x71680, actor1484_b_internal_construct) { InternalConstruct(ctx, 0x71680); }
GUEST_FUNCTION(0x71690, actor1664_internal_construct) { InternalConstruct(ctx, 0x71690); }
GUEST_FUNCTION(0x716a0, actor1304_internal_construct) { InternalConstruct(ctx, 0x716a0); }
GUEST_FUNCTION(0x716b0, actor1332_internal_construct) { InternalConstruct(ctx, 0x716b0); }
GUEST_FUNCTION(0x716c0, actor1360_internal_construct) { InternalConstruct(ctx, 0x716c0); }
GUEST_FUNCTION(0x716d0, actor1572_internal_construct) { InternalConstruct(ctx, 0x716d0); }
GUEST_FUNCTION(0x716e0, actor1080_d_internal_construct) { InternalConstruct(ctx, 0x716e0); }
GUEST_FUNCTION(0x716f0, actor1080_c_internal_construct) { InternalConstruct(ctx, 0x716f0); }
GUEST_FUNCTION(0x71700, actor1128_a_internal_construct) { InternalConstruct(ctx, 0x71700); }
GUEST_FUNCTION(0x71710, actor1100_b_internal_construct) { InternalConstruct(ctx, 0x71710); }
GUEST_FUNCTION(0x71720, actor1080_b_internal_construct) { InternalConstruct(ctx, 0x71720); }
GUEST_FUNCTION(0x71730, actor1088_a_internal_construct) { InternalConstruct(ctx, 0x71730); }
GUEST_FUNCTION(0x71740, actor1772_internal_construct) { InternalConstruct(ctx, 0x71740); }
GUEST_FUNCTION(0x71750, actor1392_b_internal_construct) { InternalConstruct(ctx, 0x71750); }
GUEST_FUNCTION(0x71760, actor1392_d_internal_construct) { InternalConstruct(ctx, 0x71760); }
GUEST_FUNCTION(0x71770, actor1396_a_internal_construct) { InternalConstruct(ctx, 0x71770); }
GUEST_FUNCTION(0x71780, actor1396_b_internal_construct) { InternalConstruct(ctx, 0x71780); }
GUEST_FUNCTION(0x71790, actor1432_internal_construct) { InternalConstruct(ctx, 0x71790); }
GUEST_FUNCTION(0x717a0, actor1412_internal_construct) { InternalConstruct(ctx, 0x717a0); }
GUEST_FUNCTION(0x717b0, actor1392_a_internal_construct) { InternalConstruct(ctx, 0x717b0); }
GUEST_FUNCTION(0x717c0, actor1400_internal_construct) { InternalConstruct(ctx, 0x717c0); }
GUEST_FUNCTION(0x717d0, actor1436_internal_construct) { InternalConstruct(ctx, 0x717d0); }
GUEST_FUNCTION(0x717e0, actor1392_c_internal_construct) { InternalConstruct(ctx, 0x717e0); }
GUEST_FUNCTION(0x717f0, actor1404_internal_construct) { InternalConstruct(ctx, 0x717f0); }
GUEST_FUNCTION(0x71800, actor1080_k_internal_construct) { InternalConstruct(ctx, 0x71800); }
GUEST_FUNCTION(0x71810, actor2148_a_internal_construct) { InternalConstruct(ctx, 0x71810); }
GUEST_FUNCTION(0x71820, actor3428_a_internal_construct) {
    ctx->ecx = Arg(ctx, 0);
    if (ctx->ecx == 0) return Ret(ctx);
    guest::actor3428_a_construct_body(ctx);
}
GUEST_FUNCTION(0x71830, actor1124_b_internal_construct) { InternalConstruct(ctx, 0x71830); }
GUEST_FUNCTION(0x71840, actor1080_j_internal_construct) { InternalConstruct(ctx, 0x71840); }
GUEST_FUNCTION(0x71850, actor1192_internal_construct) { InternalConstruct(ctx, 0x71850); }
GUEST_FUNCTION(0x71860, actor1172_a_internal_construct) { InternalConstruct(ctx, 0x71860); }
GUEST_FUNCTION(0x71870, actor1088_b_internal_construct) { InternalConstruct(ctx, 0x71870); }
GUEST_FUNCTION(0x71880, actor1080_e_internal_construct) { InternalConstruct(ctx, 0x71880); }
GUEST_FUNCTION(0x71890, actor1144_a_internal_construct) { InternalConstruct(ctx, 0x71890); }

// this-call, ret: eax = the instance, actor3428_b's vtable and its eight strings at +3116.
GUEST_FUNCTION(0x70df0, actor3428_b_construct) { guest::construct_body(ctx, guest::kActor3428BConstruct, 0); }

// ---- constructor entries ----

// actor1332's body from its vtable store: esi = this, esi's old value pushed.
GUEST_ENTRY(0x6f9fc, actor1332_construct_6f9fc) { guest::construct_body(ctx, guest::ConstructRowAt(0x716b0), 1); }
// Filler before actor3428_a's body, which runs from here.
GUEST_ENTRY(0x70e64, actor3428_a_construct_70e64) { guest::actor3428_a_construct_body(ctx); }
// Inside actor1172_a's jump operand: ebx + 1, then actor1088_b's internal constructor.
GUEST_ENTRY(0x7186c, actor1172_a_internal_construct_7186c) {
    ctx->ebx += 1;
    return TailCall(ctx, actor1088_b_internal_construct);
}

// ---- destructors ----

namespace guest {
namespace {
// A released member: a counted wide string (count 0) or an embedded array of them.
struct Member {
    uint32_t offset, count;
};
struct DestructRow {
    uint32_t entry, vtable, handler;
    GuestFunction parent;
    uint32_t member_count;
    Member members[10];
};

// The conditional destroy returns at +0x30 (actor1088_a's entry 0x70000 is that return
// point), each release 12 bytes further on, and the parent destructor 15 bytes after the
// last of those (the state store of -1, mov ecx, esi and the call).
constexpr uint32_t kDestroyReturn = 0x30, kReleaseStep = 0xc, kParentAfterReleases = 0x3f;
// The frame keeps ecx (this) and esi only: the state word lies at [esp+0x10].
constexpr uint32_t kDestructState = 0x10;

// this-call, ret. Entry 1 joins at the frame linking (the -1 and the handler pushed);
// entry 2 at the return point of the conditional destroy (frame complete, esi = this),
// which only a class releasing nothing has.
void destruct_body(GuestContext* ctx, const DestructRow& r, int entry) {
    if (entry == 1) goto link_frame;
    if (entry == 2) goto parent;
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, r.handler);
link_frame:
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 4, ctx->esi);
    Write32(ctx->esi, r.vtable);
    SetStack(ctx, kDestructState, r.member_count);
    CallThiscall(ctx, r.entry + kDestroyReturn, object_conditional_destroy, ctx->esi);
    for (uint32_t i = 0; i < r.member_count; ++i) {
        const Member& m = r.members[i];
        const uint32_t at = r.entry + kDestroyReturn + kReleaseStep * (i + 1);
        SetStack(ctx, kDestructState, r.member_count - 1 - i);
        if (m.count == 0) {
            CallThiscall(ctx, at, wide_string_destroy, ctx->esi + m.offset);
        } else {
            CallStdcall(ctx, at, crt_vector_destructor_iterator, ctx->esi + m.offset, kStringBytes, m.count,
                        kStringElementDestroy);
        }
    }
parent:
    SetStack(ctx, kDestructState, 0xFFFFFFFFu);
    CallThiscall(ctx, r.entry + kParentAfterReleases + kReleaseStep * r.member_count, r.parent, ctx->esi);
    ctx->ecx = Stack(ctx, 8);
    GuardFrameLeaveNoFpTail(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

// Every destructor is declared before the rows that name it as a parent.
GUEST_EXTERN(0x6f980, actor1332_destroy);
GUEST_EXTERN(0x6fbe0, actor1080_d_destroy);
GUEST_EXTERN(0x6feb0, actor1080_b_destroy);
GUEST_EXTERN(0x701f0, actor1392_b_destroy);
GUEST_EXTERN(0x70a40, actor2148_b_destroy);
GUEST_EXTERN(0x70c00, actor2480_destroy);
GUEST_EXTERN(0x70cc0, actor3428_b_destroy);
GUEST_EXTERN(0x70fc0, actor1080_j_destroy);
GUEST_EXTERN(0x712a0, actor1080_e_destroy);

namespace guest {
namespace {
constexpr DestructRow kActor1332{0x6f980, 0x241738, 0x19daa6, actor1304_destroy, 1, {{1316, 0}}};
constexpr DestructRow kActor1360{0x6faa0, 0x241800, 0x19dab8, actor1332_destroy, 0, {}};
constexpr DestructRow kActor1572{0x6fb50, 0x2418c8, 0x19db10, actor1304_destroy, 4,
                                 {{1488, 0}, {1456, 0}, {1444, 0}, {1304, 0}}};
constexpr DestructRow kActor1080D{0x6fbe0, 0x241990, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor1080C{0x6fcf0, 0x241a58, 0x19db28, actor1080_d_destroy, 0, {}};
constexpr DestructRow kActor1128A{0x6fda0, 0x241b20, 0x19db28, actor1080_d_destroy, 0, {}};
constexpr DestructRow kActor1100B{0x6fe50, 0x241be8, 0x19db56, actor1080_d_destroy, 1, {{1080, 0}}};
constexpr DestructRow kActor1080B{0x6feb0, 0x241cb0, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor1088A{0x6ffd0, 0x241d78, 0x19db68, actor1080_b_destroy, 0, {}};
constexpr DestructRow kActor1772{0x700e0, 0x241e40, 0x19dc58, actor_base_destruct, 10,
                                 {{1760, 0}, {1748, 0}, {1736, 0}, {1724, 0}, {1712, 0}, {1700, 0}, {1688, 0},
                                  {1676, 0}, {1388, 24}, {1100, 24}}};
constexpr DestructRow kActor1392B{0x701f0, 0x241f08, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor1392D{0x70300, 0x241fd0, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1396A{0x703b0, 0x242098, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1396B{0x70460, 0x242160, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1432{0x70510, 0x242228, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1412{0x705c0, 0x2422f0, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1392A{0x70670, 0x2423b8, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1400{0x70720, 0x242480, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1436{0x707d0, 0x242548, 0x19dc86, actor1392_b_destroy, 1, {{1392, 0}}};
constexpr DestructRow kActor1392C{0x70890, 0x242610, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1404{0x70940, 0x2426d8, 0x19dc98, actor1392_b_destroy, 0, {}};
constexpr DestructRow kActor1080K{0x709f0, 0x2427a0, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor2148B{0x70a40, 0x242868, 0x19dd0c, actor_base_destruct, 6,
                                  {{1636, 0}, {1620, 0}, {1608, 0}, {1424, 0}, {1412, 0}, {1080, 0}}};
constexpr DestructRow kActor2148A{0x70bb0, 0x242940, 0x19dd28, actor2148_b_destroy, 0, {}};
constexpr DestructRow kActor2480{0x70c00, 0x242a18, 0x19dd56, actor2148_b_destroy, 1, {{2184, 0}}};
constexpr DestructRow kActor3428B{0x70cc0, 0x242af0, 0x19ddfe, actor2480_destroy, 10,
                                  {{3400, 0}, {3300, 0}, {3284, 0}, {3272, 0}, {3260, 0}, {3248, 0}, {3116, 8},
                                   {2724, 0}, {2648, 0}, {2484, 0}}};
constexpr DestructRow kActor3428A{0x70ec0, 0x242be0, 0x19de58, actor3428_b_destroy, 0, {}};
constexpr DestructRow kActor1124B{0x70f70, 0x242cd0, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor1080J{0x70fc0, 0x242d98, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor1192{0x710d0, 0x242e60, 0x19de78, actor1080_j_destroy, 0, {}};
constexpr DestructRow kActor1172A{0x71180, 0x242f28, 0x19deb4, actor_base_destruct, 2, {{1100, 0}, {1088, 0}}};
constexpr DestructRow kActor1088B{0x71250, 0x242ff0, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor1080E{0x712a0, 0x2430b8, 0x19dec8, actor_base_destruct, 0, {}};
constexpr DestructRow kActor1144A{0x713b0, 0x243180, 0x19df04, actor1080_e_destroy, 2, {{1128, 0}, {1084, 0}}};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x6f980, actor1332_destroy) { guest::destruct_body(ctx, guest::kActor1332, 0); }
GUEST_FUNCTION(0x6faa0, actor1360_destroy) { guest::destruct_body(ctx, guest::kActor1360, 0); }
GUEST_FUNCTION(0x6fb50, actor1572_destroy) { guest::destruct_body(ctx, guest::kActor1572, 0); }
// Inside the frame-handler operand: the bytes there make a stray subtraction from the word
// eax points to, left out since no routine enters here to give eax a meaning; then the
// destructor goes on from its frame linking.
GUEST_ENTRY(0x6fb55, actor1572_destroy_6fb55) { guest::destruct_body(ctx, guest::kActor1572, 1); }
GUEST_FUNCTION(0x6fbe0, actor1080_d_destroy) { guest::destruct_body(ctx, guest::kActor1080D, 0); }
GUEST_FUNCTION(0x6fcf0, actor1080_c_destroy) { guest::destruct_body(ctx, guest::kActor1080C, 0); }
GUEST_FUNCTION(0x6fda0, actor1128_a_destroy) { guest::destruct_body(ctx, guest::kActor1128A, 0); }
GUEST_FUNCTION(0x6fe50, actor1100_b_destroy) { guest::destruct_body(ctx, guest::kActor1100B, 0); }
GUEST_FUNCTION(0x6feb0, actor1080_b_destroy) { guest::destruct_body(ctx, guest::kActor1080B, 0); }
GUEST_FUNCTION(0x6ffd0, actor1088_a_destroy) { guest::destruct_body(ctx, guest::kActor1088A, 0); }
// The return point after the conditional destroy: frame complete, esi = this.
GUEST_ENTRY(0x70000, actor1088_a_destroy_70000) { guest::destruct_body(ctx, guest::kActor1088A, 2); }
// Inside the frame-unlinking store: its bytes read as that store without its fs prefix,
// ecx written at guest address 0, where the console faults: it stops the program.
GUEST_ENTRY(0x70015, actor1088_a_destroy_70015) {
    FailGuestState(ctx, 0x70015, "the destructor's stray decode stores ecx through guest address 0");
}
GUEST_FUNCTION(0x700e0, actor1772_destroy) { guest::destruct_body(ctx, guest::kActor1772, 0); }
GUEST_FUNCTION(0x701f0, actor1392_b_destroy) { guest::destruct_body(ctx, guest::kActor1392B, 0); }
GUEST_FUNCTION(0x70300, actor1392_d_destroy) { guest::destruct_body(ctx, guest::kActor1392D, 0); }
GUEST_FUNCTION(0x703b0, actor1396_a_destroy) { guest::destruct_body(ctx, guest::kActor1396A, 0); }
GUEST_FUNCTION(0x70460, actor1396_b_destroy) { guest::destruct_body(ctx, guest::kActor1396B, 0); }
GUEST_FUNCTION(0x70510, actor1432_destroy) { guest::destruct_body(ctx, guest::kActor1432, 0); }
GUEST_FUNCTION(0x705c0, actor1412_destroy) { guest::destruct_body(ctx, guest::kActor1412, 0); }
GUEST_FUNCTION(0x70670, actor1392_a_destroy) { guest::destruct_body(ctx, guest::kActor1392A, 0); }
GUEST_FUNCTION(0x70720, actor1400_destroy) { guest::destruct_body(ctx, guest::kActor1400, 0); }
GUEST_FUNCTION(0x707d0, actor1436_destroy) { guest::destruct_body(ctx, guest::kActor1436, 0); }
GUEST_FUNCTION(0x70890, actor1392_c_destroy) { guest::destruct_body(ctx, guest::kActor1392C, 0); }
GUEST_FUNCTION(0x70940, actor1404_destroy) { guest::destruct_body(ctx, guest::kActor1404, 0); }
GUEST_FUNCTION(0x709f0, actor1080_k_destroy) { guest::destruct_body(ctx, guest::kActor1080K, 0); }
GUEST_FUNCTION(0x70a40, actor2148_b_destroy) { guest::destruct_body(ctx, guest::kActor2148B, 0); }
GUEST_FUNCTION(0x70bb0, actor2148_a_destroy) { guest::destruct_body(ctx, guest::kActor2148A, 0); }
// Filler before actor2148_a's destructor, which runs from here.
GUEST_ENTRY(0x70ba4, actor2148_a_destroy_70ba4) { return TailCall(ctx, actor2148_a_destroy); }
GUEST_FUNCTION(0x70c00, actor2480_destroy) { guest::destruct_body(ctx, guest::kActor2480, 0); }
GUEST_FUNCTION(0x70cc0, actor3428_b_destroy) { guest::destruct_body(ctx, guest::kActor3428B, 0); }
GUEST_FUNCTION(0x70ec0, actor3428_a_destroy) { guest::destruct_body(ctx, guest::kActor3428A, 0); }
// Filler before actor3428_a's destructor, which runs from here.
GUEST_ENTRY(0x70ebf, actor3428_a_destroy_70ebf) { return TailCall(ctx, actor3428_a_destroy); }
// Inside the first instruction: the bytes there jump through the word at +88 of the record
// eax points to.
GUEST_ENTRY(0x70ec1, actor3428_a_destroy_70ec1) { return TailCall(ctx, Read32(ctx->eax + 88)); }
GUEST_FUNCTION(0x70f70, actor1124_b_destroy) { guest::destruct_body(ctx, guest::kActor1124B, 0); }
GUEST_FUNCTION(0x70fc0, actor1080_j_destroy) { guest::destruct_body(ctx, guest::kActor1080J, 0); }
GUEST_FUNCTION(0x710d0, actor1192_destroy) { guest::destruct_body(ctx, guest::kActor1192, 0); }
GUEST_FUNCTION(0x71180, actor1172_a_destroy) { guest::destruct_body(ctx, guest::kActor1172A, 0); }
GUEST_FUNCTION(0x71250, actor1088_b_destroy) { guest::destruct_body(ctx, guest::kActor1088B, 0); }
GUEST_FUNCTION(0x712a0, actor1080_e_destroy) { guest::destruct_body(ctx, guest::kActor1080E, 0); }
GUEST_FUNCTION(0x713b0, actor1144_a_destroy) { guest::destruct_body(ctx, guest::kActor1144A, 0); }

// ---- deleting destructors (this-call (flags), ret 4: eax = this) ----

namespace guest {
namespace {
// The destructor returns at +8, the free at +0x1a.
constexpr uint32_t kDeleteDestroyReturn = 8, kDeleteFreeReturn = 0x1a;
void Delete(GuestContext* ctx, uint32_t entry, GuestFunction destructor, uint32_t size) {
    ObjectDeleteBody(ctx, {entry + kDeleteDestroyReturn, entry + kDeleteFreeReturn, size, destructor});
}
// The free call's join, inside the size push: the bytes from the entry make a stray byte
// addition to the byte eax points to, left out since no routine enters here to give eax a
// meaning; then this is pushed alone, the free runs, and 8 bytes are dropped, as the guest
// does from there.
void DeleteFromFreeCall(GuestContext* ctx, uint32_t delete_entry) {
    Push(ctx, ctx->esi);
    Call(ctx, delete_entry + kDeleteFreeReturn, mem_free_guarded);
    ctx->esp += 8;
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x6f950, actor1304_delete) { guest::Delete(ctx, 0x6f950, actor1304_destroy, 1304); }
GUEST_FUNCTION(0x6fa10, actor1332_delete) { guest::Delete(ctx, 0x6fa10, actor1332_destroy, 1332); }
GUEST_FUNCTION(0x6fa70, actor1360_delete) { guest::Delete(ctx, 0x6fa70, actor1360_destroy, 1360); }
GUEST_ENTRY(0x6fa82, actor1360_delete_6fa82) { guest::DeleteFromFreeCall(ctx, 0x6fa70); }
GUEST_FUNCTION(0x6fb20, actor1572_delete) { guest::Delete(ctx, 0x6fb20, actor1572_destroy, 1572); }
GUEST_FUNCTION(0x6fc60, actor1080_d_delete) { guest::Delete(ctx, 0x6fc60, actor1080_d_destroy, 1080); }
GUEST_FUNCTION(0x6fcc0, actor1080_c_delete) { guest::Delete(ctx, 0x6fcc0, actor1080_c_destroy, 1080); }
GUEST_FUNCTION(0x6fd70, actor1128_a_delete) { guest::Delete(ctx, 0x6fd70, actor1128_a_destroy, 1128); }
GUEST_FUNCTION(0x6fe20, actor1100_b_delete) { guest::Delete(ctx, 0x6fe20, actor1100_b_destroy, 1100); }
GUEST_FUNCTION(0x6ff30, actor1080_b_delete) { guest::Delete(ctx, 0x6ff30, actor1080_b_destroy, 1080); }
GUEST_FUNCTION(0x6ffa0, actor1088_a_delete) { guest::Delete(ctx, 0x6ffa0, actor1088_a_destroy, 1088); }
GUEST_FUNCTION(0x700b0, actor1772_delete) { guest::Delete(ctx, 0x700b0, actor1772_destroy, 1772); }
GUEST_FUNCTION(0x70270, actor1392_b_delete) { guest::Delete(ctx, 0x70270, actor1392_b_destroy, 1392); }
GUEST_FUNCTION(0x702d0, actor1392_d_delete) { guest::Delete(ctx, 0x702d0, actor1392_d_destroy, 1392); }
GUEST_FUNCTION(0x70380, actor1396_a_delete) { guest::Delete(ctx, 0x70380, actor1396_a_destroy, 1396); }
GUEST_FUNCTION(0x70430, actor1396_b_delete) { guest::Delete(ctx, 0x70430, actor1396_b_destroy, 1396); }
GUEST_FUNCTION(0x704e0, actor1432_delete) { guest::Delete(ctx, 0x704e0, actor1432_destroy, 1432); }
GUEST_FUNCTION(0x70590, actor1412_delete) { guest::Delete(ctx, 0x70590, actor1412_destroy, 1412); }
GUEST_FUNCTION(0x70640, actor1392_a_delete) { guest::Delete(ctx, 0x70640, actor1392_a_destroy, 1392); }
GUEST_FUNCTION(0x706f0, actor1400_delete) { guest::Delete(ctx, 0x706f0, actor1400_destroy, 1400); }
GUEST_FUNCTION(0x707a0, actor1436_delete) { guest::Delete(ctx, 0x707a0, actor1436_destroy, 1436); }
GUEST_FUNCTION(0x70860, actor1392_c_delete) { guest::Delete(ctx, 0x70860, actor1392_c_destroy, 1392); }
GUEST_FUNCTION(0x70910, actor1404_delete) { guest::Delete(ctx, 0x70910, actor1404_destroy, 1404); }
GUEST_FUNCTION(0x709c0, actor1080_k_delete) { guest::Delete(ctx, 0x709c0, actor1080_k_destroy, 1080); }
GUEST_FUNCTION(0x70b20, actor2148_b_delete) { guest::Delete(ctx, 0x70b20, actor2148_b_destroy, 2148); }
GUEST_FUNCTION(0x70b80, actor2148_a_delete) { guest::Delete(ctx, 0x70b80, actor2148_a_destroy, 2148); }
GUEST_FUNCTION(0x70c90, actor2480_delete) { guest::Delete(ctx, 0x70c90, actor2480_destroy, 2480); }
GUEST_FUNCTION(0x70dc0, actor3428_b_delete) { guest::Delete(ctx, 0x70dc0, actor3428_b_destroy, 3428); }
// The last byte of the return's operand: a stray byte addition to al (left out), then the
// filler runs into actor3428_b's constructor body.
GUEST_ENTRY(0x70de2, actor3428_b_delete_70de2) { return TailCall(ctx, actor3428_b_construct); }
GUEST_FUNCTION(0x70e90, actor3428_a_delete) { guest::Delete(ctx, 0x70e90, actor3428_a_destroy, 3428); }
GUEST_FUNCTION(0x70f40, actor1124_b_delete) { guest::Delete(ctx, 0x70f40, actor1124_b_destroy, 1124); }
GUEST_FUNCTION(0x71040, actor1080_j_delete) { guest::Delete(ctx, 0x71040, actor1080_j_destroy, 1080); }
GUEST_FUNCTION(0x710a0, actor1192_delete) { guest::Delete(ctx, 0x710a0, actor1192_destroy, 1192); }
GUEST_FUNCTION(0x71150, actor1172_a_delete) { guest::Delete(ctx, 0x71150, actor1172_a_destroy, 1172); }
GUEST_FUNCTION(0x71220, actor1088_b_delete) { guest::Delete(ctx, 0x71220, actor1088_b_destroy, 1088); }
GUEST_ENTRY(0x71232, actor1088_b_delete_71232) { guest::DeleteFromFreeCall(ctx, 0x71220); }
GUEST_FUNCTION(0x71320, actor1080_e_delete) { guest::Delete(ctx, 0x71320, actor1080_e_destroy, 1080); }
GUEST_FUNCTION(0x71380, actor1144_a_delete) { guest::Delete(ctx, 0x71380, actor1144_a_destroy, 1144); }

// cdecl, plain ret: st(0) = the package's float constant.
GUEST_FUNCTION(0x6ff90, actor_package_constant_float) {
    FldF32(ctx, 0x241e3c);
    return Ret(ctx);
}
