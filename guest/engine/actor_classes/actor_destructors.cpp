// The destructors and deleting destructors of the actor package's classes (and
// actor1172_b), actor1848's construction tail and the entries that lie inside them.
// Every destructor stores its vtable, runs the conditional destroy, releases its own
// members from the highest offset down and ends in its parent's destructor.
//
// The image gives these destructors' unwind records no address, so the clean-up that
// their unwind frames do runs as host unwind actions instead: before the conditional
// destroy, the parent destructor and then every member still to be released wait on the
// guest stack (the next to be released innermost), and each is taken off just before its
// own release. An exception that leaves a release thus releases the members after it
// and runs the parent destructor, then goes on outwards. No host guard encloses the
// actions: these destructors catch nothing, so no name of theirs enters the error
// history. The release in place of actor1848's array at +1808 has no routine of its own
// and so cannot wait as an action: an exception leaving the release of +1836 or +1824
// leaves that array's data unfreed.
#include "guest/engine/object_system/object_destructors.h"

GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x1a5b0, dyn_array_destroy_elem4_b);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x39020, object_base_destruct);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x4f090, actor1080_f_destroy);
GUEST_EXTERN(0x59010, dyn_array_destroy_elem4_d_59010);
GUEST_EXTERN(0x6db60, dyn_array_destroy_elem4_d_6db60);
GUEST_EXTERN(0x6da10, object152_destroy);
GUEST_EXTERN(0x6df40, actor1172_b_destroy);
GUEST_EXTERN(0x6e480, actor1196_destroy);
GUEST_EXTERN(0x6e5a0, actor1312_destroy);
GUEST_EXTERN(0x6e650, actor3992_destroy);
GUEST_EXTERN(0x6e730, actor1124_c_destroy);
GUEST_EXTERN(0x6e7b0, actor1116_destroy);
GUEST_EXTERN(0x6e8c0, actor1140_destroy);
GUEST_EXTERN(0x6e970, actor1120_destroy);
GUEST_EXTERN(0x6ea30, actor1080_i_destroy);
GUEST_EXTERN(0x6eae0, actor1548_destroy);
GUEST_EXTERN(0x6ed40, actor1080_h_destroy);
GUEST_EXTERN(0x6ed90, actor1080_g_destroy);
GUEST_EXTERN(0x6eea0, actor1376_destroy);
GUEST_EXTERN(0x6f000, actor1176_a_destroy);
GUEST_EXTERN(0x6f0e0, actor1100_a_destroy);
GUEST_EXTERN(0x6f130, actor1288_destroy);
GUEST_EXTERN(0x6f340, actor1320_destroy);
GUEST_EXTERN(0x6f3b0, actor1484_a_destroy);
GUEST_EXTERN(0x6f520, actor1848_destroy);
GUEST_EXTERN(0x6f6e0, actor1484_b_destroy);
GUEST_EXTERN(0x6f7f0, actor1664_destroy);

namespace guest {
namespace {
constexpr uint32_t kAllocatorGlobal = 0x2961a0, kAllocatorFreeSlot = 2;
constexpr uint32_t kStringDestroyForward = 0x1af90;  // only jumps to wide_string_destroy
constexpr uint32_t kStringBytes = 12, kInlineStrings = 8;

// A routine both called and, while its turn has not come, waiting as an unwind action.
struct Callee {
    uint32_t address;
    GuestFunction function;
};
constexpr Callee kWideStringDestroy{0x12000, wide_string_destroy};
constexpr Callee kRemoveChecked{0x59010, dyn_array_destroy_elem4_d_59010};
constexpr Callee kDestroyElem4B{0x1a5b0, dyn_array_destroy_elem4_b};
constexpr Callee kDestroyElem4D{0x6db60, dyn_array_destroy_elem4_d_6db60};

enum class Release {
    kCallee,        // a this-call on the member
    kArrayInPlace,  // a DynArray's data freed through the allocator, then data, max, count zeroed
    kStringArray,   // eight counted wide strings, the last first
};
struct Member {
    uint32_t offset;
    Release release = Release::kCallee;
    Callee callee = kWideStringDestroy;
};
constexpr Member ArrayInPlace(uint32_t offset) { return {offset, Release::kArrayInPlace, {}}; }
constexpr Member StringArray(uint32_t offset) { return {offset, Release::kStringArray, {}}; }

// One class: its destructor's entry and the next routine's (return addresses lie
// between), the offset of the first chosen return address (call k returns at entry +
// first_return + 16k: after any entry that lies before the call), vtable, members in
// release order and parent.
struct DestructorClass {
    uint32_t entry, next_routine, first_return, vtable;
    const Member* members;
    uint32_t count;
    Callee parent;
};
template <uint32_t N>
constexpr DestructorClass Row(uint32_t entry, uint32_t next_routine, uint32_t first_return, uint32_t vtable,
                              const Member (&members)[N], Callee parent) {
    return {entry, next_routine, first_return, vtable, members, N, parent};
}
constexpr DestructorClass Row(uint32_t entry, uint32_t next_routine, uint32_t first_return, uint32_t vtable,
                              Callee parent) {
    return {entry, next_routine, first_return, vtable, nullptr, 0, parent};
}

constexpr Callee kObjectBase{0x39020, object_base_destruct};
constexpr Callee kActorBase{0x4ddd0, actor_base_destruct};
constexpr Callee kActor1080F{0x4f090, actor1080_f_destroy};
constexpr Callee kActor1172B{0x6df40, actor1172_b_destroy};
constexpr Callee kActor1196{0x6e480, actor1196_destroy};
constexpr Callee kActor1116{0x6e7b0, actor1116_destroy};
constexpr Callee kActor1080G{0x6ed90, actor1080_g_destroy};
constexpr Callee kActor1288{0x6f130, actor1288_destroy};
constexpr Callee kActor1484A{0x6f3b0, actor1484_a_destroy};

constexpr Member kObject152Members[] = {{132}, {104}, {84}, {64}, {52}, {40}};
const DestructorClass kObject152 = Row(0x6da10, 0x6dab0, 0x20, 0x240428, kObject152Members, kObjectBase);
const DestructorClass kActor1172BClass = Row(0x6df40, 0x6df90, 0x30, 0x240578, kActorBase);
constexpr Member kActor1196Members[] = {{1184}};
const DestructorClass kActor1196Class = Row(0x6e480, 0x6e4e0, 0x30, 0x2406c0, kActor1196Members, kActor1172B);
const DestructorClass kActor1312 = Row(0x6e5a0, 0x6e620, 0x30, 0x240790, kActor1196);
// 0x6e677 lies before the conditional destroy.
const DestructorClass kActor3992 = Row(0x6e650, 0x6e700, 0x30, 0x240860, kActorBase);
constexpr Member kActor1124CMembers[] = {{1112, Release::kCallee, kRemoveChecked},
                                         {1100, Release::kCallee, kRemoveChecked},
                                         {1088, Release::kCallee, kDestroyElem4B}};
const DestructorClass kActor1124C = Row(0x6e730, 0x6e7b0, 0x30, 0x240928, kActor1124CMembers, kActorBase);
const DestructorClass kActor1116Class = Row(0x6e7b0, 0x6e830, 0x30, 0x2409f0, kActorBase);
const DestructorClass kActor1140 = Row(0x6e8c0, 0x6e940, 0x30, 0x240ab8, kActor1116);
// 0x6e9cb, the epilogue, lies after the last call.
constexpr Member kActor1120Members[] = {{1092}};
const DestructorClass kActor1120 = Row(0x6e970, 0x6ea00, 0x30, 0x240b80, kActor1120Members, kActorBase);
const DestructorClass kActor1080I = Row(0x6ea30, 0x6eab0, 0x30, 0x240c48, kActor1080F);
constexpr Member kActor1548Members[] = {{1524}, {1512}, {1488}, {1424}, {1412}, {1400}, {1388}, {1376}, {1364},
                                        {1352}, {1340}, {1328}, {1316}, {1304}, {1292}, {1276}, {1264}, {1252},
                                        {1240}, {1220}, {1208}, {1196}, {1184}, {1172}, {1160}, {1140}, {1128}};
const DestructorClass kActor1548 = Row(0x6eae0, 0x6ed10, 0x30, 0x240d10, kActor1548Members, kActor1080F);
const DestructorClass kActor1080H = Row(0x6ed40, 0x6ed90, 0x30, 0x240dd8, kActor1080F);
const DestructorClass kActor1080GClass = Row(0x6ed90, 0x6ee10, 0x30, 0x240ea0, kActor1080F);
// 0x6ef69 lies before the release of +1092 (the tenth call), whose return is 0x6ef70.
constexpr Member kActor1376Members[] = {{1236}, {1224}, {1212}, {1200}, {1188}, {1172}, {1160}, {1148}, {1136},
                                        {1092}, {1080}};
const DestructorClass kActor1376 = Row(0x6eea0, 0x6efd0, 0x30, 0x240f68, kActor1376Members, kActor1080G);
constexpr Member kActor1176AMembers[] = {{1108}, {1092}, {1080}};
const DestructorClass kActor1176A = Row(0x6f000, 0x6f0b0, 0x30, 0x241030, kActor1176AMembers, kActor1080G);
// 0x6f0ed lies in the frame set-up.
const DestructorClass kActor1100A = Row(0x6f0e0, 0x6f130, 0x30, 0x2410f8, kActor1080F);
constexpr Member kActor1288Members[] = {{1272}, {1260}, {1248}, {1236}, {1224}, {1212}, {1200}, {1188}, {1176},
                                        {1164}, {1152}, {1140}, {1128}, {1116}, {1104}, {1092}};
const DestructorClass kActor1288Class = Row(0x6f130, 0x6f2b0, 0x30, 0x2411c0, kActor1288Members, kActor1080F);
constexpr Member kActor1320Members[] = {{1308}, {1296}};
const DestructorClass kActor1320 = Row(0x6f340, 0x6f3b0, 0x30, 0x241288, kActor1320Members, kActor1288);
constexpr Member kActor1484AMembers[] = {{1204, Release::kCallee, kDestroyElem4D}, {1152}, {1140}};
const DestructorClass kActor1484AClass = Row(0x6f3b0, 0x6f470, 0x30, 0x241350, kActor1484AMembers, kActor1080F);
// 0x6f585 lies before the free of +1808 (the fourth call), whose return is 0x6f590.
constexpr Member kActor1848Members[] = {{1836}, {1824}, ArrayInPlace(1808), {1736}, {1708}, {1696}, {1684}, {1632},
                                        {1600}, {1588}, {1576}, {1556}, {1544}, {1532}};
const DestructorClass kActor1848 = Row(0x6f520, 0x6f6b0, 0x40, 0x241418, kActor1848Members, kActor1484A);
const DestructorClass kActor1484B = Row(0x6f6e0, 0x6f7c0, 0x30, 0x2414e0, kActor1484A);
constexpr Member kActor1664Members[] = {StringArray(1564), {1484}};
const DestructorClass kActor1664 = Row(0x6f7f0, 0x6f870, 0x30, 0x2415a8, kActor1664Members, kActor1484A);
constexpr Member kActor1304Members[] = {{1268}, {1256}, {1244}, {1112}, {1100}, {1088}};
const DestructorClass kActor1304 = Row(0x6f870, 0x6f950, 0x30, 0x241670, kActor1304Members, kActorBase);

// The unwind actions that stand for one member while its release is still to come, in
// the order they are entered (the last entered runs first).
uint32_t EnterPending(GuestContext* ctx, uint32_t self, const Member& m) {
    switch (m.release) {
        case Release::kCallee: HostUnwindActionEnter(ctx, m.callee.address, self + m.offset); return 1;
        case Release::kArrayInPlace: return 0;
        case Release::kStringArray:
            for (uint32_t i = 0; i < kInlineStrings; ++i)
                HostUnwindActionEnter(ctx, kStringDestroyForward, self + m.offset + kStringBytes * i);
            return kInlineStrings;
    }
    return 0;
}

// this-call, plain ret; esi = this throughout.
void DestroyBody(GuestContext* ctx, const DestructorClass& c) {
    uint32_t call = 0;
    auto next_return = [&] { return c.entry + c.first_return + 16 * call++; };
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, c.vtable);
    HostUnwindActionEnter(ctx, c.parent.address, ctx->esi);
    uint32_t pending[32];  // actions per member, members last to first
    uint32_t index = 0;
    for (uint32_t m = c.count; m-- > 0;) pending[index++] = EnterPending(ctx, ctx->esi, c.members[m]);
    CallThiscall(ctx, next_return(), object_conditional_destroy, ctx->esi);
    for (uint32_t k = 0; k < c.count; ++k) {
        const Member& m = c.members[k];
        for (uint32_t i = pending[--index]; i > 0; --i) HostUnwindActionLeave(ctx);
        const uint32_t member = ctx->esi + m.offset;
        switch (m.release) {
            case Release::kCallee: CallThiscall(ctx, next_return(), m.callee.function, member); break;
            case Release::kArrayInPlace: {
                const uint32_t ret = next_return();
                ctx->eax = Read32(member);
                if (ctx->eax != 0) {
                    ctx->ecx = Read32(kAllocatorGlobal);
                    Push(ctx, ctx->eax);
                    Call(ctx, ret, VirtualTarget(ctx->ecx, kAllocatorFreeSlot));
                }
                Write32(member, 0);
                Write32(member + 8, 0);
                Write32(member + 4, 0);
                break;
            }
            case Release::kStringArray:
                CallStdcall(ctx, next_return(), crt_vector_destructor_iterator, member, kStringBytes, kInlineStrings,
                            kStringDestroyForward);
                break;
        }
    }
    HostUnwindActionLeave(ctx);
    CallThiscall(ctx, next_return(), c.parent.function, ctx->esi);
    ctx->esi = Pop(ctx);
    Ret(ctx);
}

// this-call (flags), ret 4: the destructor, then the instance freed when bit 0 is set.
void DeleteBody(GuestContext* ctx, uint32_t entry, uint32_t size, GuestFunction destructor) {
    ObjectDeleteBody(ctx, {entry + 8, entry + 0x17, size, destructor});
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x6d9e0, object152_delete) { DeleteBody(ctx, 0x6d9e0, 152, object152_destroy); }
GUEST_FUNCTION(0x6da10, object152_destroy) { DestroyBody(ctx, kObject152); }
GUEST_FUNCTION(0x6df40, actor1172_b_destroy) { DestroyBody(ctx, kActor1172BClass); }
GUEST_FUNCTION(0x6e450, actor1172_b_delete) { DeleteBody(ctx, 0x6e450, 1172, actor1172_b_destroy); }
GUEST_FUNCTION(0x6e480, actor1196_destroy) { DestroyBody(ctx, kActor1196Class); }
GUEST_FUNCTION(0x6e4e0, actor1196_delete) { DeleteBody(ctx, 0x6e4e0, 1196, actor1196_destroy); }
GUEST_FUNCTION(0x6e570, actor1312_delete) { DeleteBody(ctx, 0x6e570, 1312, actor1312_destroy); }
GUEST_FUNCTION(0x6e5a0, actor1312_destroy) { DestroyBody(ctx, kActor1312); }
GUEST_FUNCTION(0x6e620, actor3992_delete) { DeleteBody(ctx, 0x6e620, 3992, actor3992_destroy); }
GUEST_FUNCTION(0x6e650, actor3992_destroy) { DestroyBody(ctx, kActor3992); }
// Inside an instruction before the conditional destroy; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6e677, actor3992_destroy_6e677);
GUEST_FUNCTION(0x6e700, actor1124_c_delete) { DeleteBody(ctx, 0x6e700, 1124, actor1124_c_destroy); }
GUEST_FUNCTION(0x6e730, actor1124_c_destroy) { DestroyBody(ctx, kActor1124C); }
GUEST_FUNCTION(0x6e7b0, actor1116_destroy) { DestroyBody(ctx, kActor1116Class); }
GUEST_FUNCTION(0x6e830, actor1116_delete) { DeleteBody(ctx, 0x6e830, 1116, actor1116_destroy); }
// Inside an instruction of a construction routine of actor1140 that is no entry of its
// own; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6e86e, actor1140_construct_6e86e);
GUEST_FUNCTION(0x6e890, actor1140_delete) { DeleteBody(ctx, 0x6e890, 1140, actor1140_destroy); }
GUEST_FUNCTION(0x6e8c0, actor1140_destroy) { DestroyBody(ctx, kActor1140); }
GUEST_FUNCTION(0x6e940, actor1120_delete) { DeleteBody(ctx, 0x6e940, 1120, actor1120_destroy); }
GUEST_FUNCTION(0x6e970, actor1120_destroy) { DestroyBody(ctx, kActor1120); }
// At the epilogue's stack adjustment; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6e9cb, actor1120_destroy_6e9cb);
GUEST_FUNCTION(0x6ea00, actor1080_i_delete) { DeleteBody(ctx, 0x6ea00, 1080, actor1080_i_destroy); }
GUEST_FUNCTION(0x6ea30, actor1080_i_destroy) { DestroyBody(ctx, kActor1080I); }
GUEST_FUNCTION(0x6eab0, actor1548_delete) { DeleteBody(ctx, 0x6eab0, 1548, actor1548_destroy); }
GUEST_FUNCTION(0x6eae0, actor1548_destroy) { DestroyBody(ctx, kActor1548); }
GUEST_FUNCTION(0x6ed10, actor1080_h_delete) { DeleteBody(ctx, 0x6ed10, 1080, actor1080_h_destroy); }
GUEST_FUNCTION(0x6ed40, actor1080_h_destroy) { DestroyBody(ctx, kActor1080H); }
GUEST_FUNCTION(0x6ed90, actor1080_g_destroy) { DestroyBody(ctx, kActor1080GClass); }
GUEST_FUNCTION(0x6ee10, actor1080_g_delete) { DeleteBody(ctx, 0x6ee10, 1080, actor1080_g_destroy); }
GUEST_FUNCTION(0x6ee70, actor1376_delete) { DeleteBody(ctx, 0x6ee70, 1376, actor1376_destroy); }
GUEST_FUNCTION(0x6eea0, actor1376_destroy) { DestroyBody(ctx, kActor1376); }
// Inside an instruction before the release of +1092; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6ef69, actor1376_destroy_6ef69);
GUEST_FUNCTION(0x6efd0, actor1176_a_delete) { DeleteBody(ctx, 0x6efd0, 1176, actor1176_a_destroy); }
GUEST_FUNCTION(0x6f000, actor1176_a_destroy) { DestroyBody(ctx, kActor1176A); }
GUEST_FUNCTION(0x6f0b0, actor1100_a_delete) { DeleteBody(ctx, 0x6f0b0, 1100, actor1100_a_destroy); }
GUEST_FUNCTION(0x6f0e0, actor1100_a_destroy) { DestroyBody(ctx, kActor1100A); }
// At the push of the previous frame in the frame set-up; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6f0ed, actor1100_a_destroy_6f0ed);
GUEST_FUNCTION(0x6f130, actor1288_destroy) { DestroyBody(ctx, kActor1288Class); }
GUEST_FUNCTION(0x6f2b0, actor1288_delete) { DeleteBody(ctx, 0x6f2b0, 1288, actor1288_destroy); }
GUEST_FUNCTION(0x6f310, actor1320_delete) { DeleteBody(ctx, 0x6f310, 1320, actor1320_destroy); }
GUEST_FUNCTION(0x6f340, actor1320_destroy) { DestroyBody(ctx, kActor1320); }
GUEST_FUNCTION(0x6f3b0, actor1484_a_destroy) { DestroyBody(ctx, kActor1484AClass); }
GUEST_FUNCTION(0x6f470, actor1484_a_delete) { DeleteBody(ctx, 0x6f470, 1484, actor1484_a_destroy); }

// Jumped to from actor1848's internal constructor with esi = the instance, eax = 0 and
// the constructor's saved esi on top: the vtable, the array at +1808 emptied; eax = the
// instance, returning to the constructor's caller.
GUEST_FUNCTION(0x6f4ce, actor1848_construct_tail) {
    Write32(ctx->esi, 0x241418);
    Write32(ctx->esi + 1808, ctx->eax);
    Write32(ctx->esi + 1812, ctx->eax);
    Write32(ctx->esi + 1816, ctx->eax);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x6f4f0, actor1848_delete) { DeleteBody(ctx, 0x6f4f0, 1848, actor1848_destroy); }
GUEST_FUNCTION(0x6f520, actor1848_destroy) { DestroyBody(ctx, kActor1848); }
// Inside an instruction before the free of the array at +1808; no path reaches it.
GUEST_UNTRANSLATED_ENTRY(0x6f585, actor1848_destroy_6f585);
GUEST_FUNCTION(0x6f6b0, actor1484_b_delete) { DeleteBody(ctx, 0x6f6b0, 1484, actor1484_b_destroy); }
GUEST_FUNCTION(0x6f6e0, actor1484_b_destroy) { DestroyBody(ctx, kActor1484B); }
GUEST_FUNCTION(0x6f7c0, actor1664_delete) { DeleteBody(ctx, 0x6f7c0, 1664, actor1664_destroy); }
GUEST_FUNCTION(0x6f7f0, actor1664_destroy) { DestroyBody(ctx, kActor1664); }
GUEST_FUNCTION(0x6f870, actor1304_destroy) { DestroyBody(ctx, kActor1304); }
