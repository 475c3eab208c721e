// The entry-table actor class actor2108: three tables of 16 inline entries (in its parent
// actor2044's part) each grown by an overflow array to 1,024 entries; their getters,
// setters and resize; the class's link, construction, registration and destructors, with
// the copy of actor2044's destructor pair that this source file carries.
#include "guest/engine/actor_tables/member_destroy.h"
#include "guest/engine/containers/dyn_array_destructor.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x18fc22, crt_vector_destructor_iterator);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x6df40, actor1172_b_destroy);
GUEST_EXTERN(0xb69c0, actor2044_construct);
GUEST_EXTERN(0x8ce20, actor2108_entry_a);
GUEST_EXTERN(0x8d010, actor2108_entries_resize);
GUEST_EXTERN(0x8d1c0, dyn_array_destroy_elem12);
GUEST_EXTERN(0x8d3d0, actor2044_destroy);
GUEST_EXTERN(0x8d500, actor2108_destroy);

namespace guest {
namespace {
constexpr ClassRef kActor2044{0x448ba4, 0xb6a50, 0xb68b0, 0, 0x230498};
constexpr ClassRef kActor2108{0x4483cc, 0x8d590, 0x8cf00, 0, 0x230498};
constexpr ClassRow kActor2108Row{kActor2108, kActor2044, kRootClass, 2108, 0x800, 0x247502, 0x8d580,
                                 kNoStaticConstructor, 0x19f57b, 0x2474d0, 141};
constexpr uint32_t kActor2044Vtable = 0x2472f0, kActor2108Vtable = 0x2473e0;
constexpr uint32_t kInlineCount = 16;

// One table: its inline entries, its overflow array and its entry size.
struct EntryTable {
    uint32_t inline_base, overflow, entry_size;
};
constexpr EntryTable kTableA{1296, 2044, 12}, kTableB{1488, 2056, 12}, kTableC{1680, 2068, 4};

// this-call (index), ret 4: eax = the entry; an index outside both parts gives entry 0.
void EntryGetter(GuestContext* ctx, const EntryTable& t) {
    const uint32_t index = Stack(ctx, 4);
    if (S32(index) >= 0 && S32(index) < S32(kInlineCount)) {
        ctx->eax = ctx->ecx + t.inline_base + index * t.entry_size;
    } else {
        const uint32_t j = index - kInlineCount;
        if (S32(index) >= S32(kInlineCount) && S32(j) < S32(Read32(ctx->ecx + t.overflow + 4)))
            ctx->eax = Read32(ctx->ecx + t.overflow) + j * t.entry_size;
        else
            ctx->eax = ctx->ecx + t.inline_base;
    }
    Ret(ctx, 4);
}

// this-call (index, address of the value), ret 8. esi = this, edi = the value.
void EntrySetter(GuestContext* ctx, const EntryTable& t, uint32_t resize_return) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    uint32_t index = Stack(ctx, 0xc);
    if (S32(index) < 0) index = 0;
    uint32_t entry;
    if (S32(index) < S32(kInlineCount)) {
        entry = ctx->esi + t.inline_base + index * t.entry_size;
    } else {
        const uint32_t j = index - kInlineCount;
        // No upper bound: the index goes to the resize as it is; callers keep within the
        // capacity of 1,024 entries.
        if (S32(j) >= S32(Read32(ctx->esi + t.overflow + 4)))
            CallThiscall(ctx, resize_return, actor2108_entries_resize, ctx->esi, j);
        entry = Read32(ctx->esi + t.overflow) + j * t.entry_size;
    }
    for (uint32_t w = 0; w < t.entry_size; w += 4) Write32(entry + w, Read32(ctx->edi + w));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}

constexpr DestructorSite kDestroyElem12{12, 0x19f4d8, 0x8d201, 0x8d21d, 0x8d22c, 0x8d246};
constexpr MemberDestroy kActor2108Members[] = {{2068, dyn_array_destroy_elem4, 0x8d53a},
                                               {2056, dyn_array_destroy_elem12, 0x8d548},
                                               {2044, dyn_array_destroy_elem12_b_58f60, 0x8d556}};
constexpr MemberDestroyRow kActor2108Destroy{0x19f562, kActor2108Vtable, 0x8d52c, kActor2108Members, 3,
                                             actor2044_destroy, 0x8d560};
}  // namespace
}  // namespace guest

// eax = 1024, the entries each table can hold.
GUEST_FUNCTION(0x8ce10, actor2108_entry_capacity) {
    ctx->eax = 0x400;
    return Ret(ctx);
}
// Inside the capacity's return; runs on into the getter of table A (its stray byte
// operation on the way is left out).
GUEST_ENTRY(0x8ce14, actor2108_entry_capacity_8ce14) { return TailCall(ctx, actor2108_entry_a); }
GUEST_FUNCTION(0x8ce20, actor2108_entry_a) { EntryGetter(ctx, kTableA); }
GUEST_FUNCTION(0x8ce70, actor2108_entry_b) { EntryGetter(ctx, kTableB); }
GUEST_FUNCTION(0x8cec0, actor2108_entry_c) { EntryGetter(ctx, kTableC); }

GUEST_FUNCTION(0x8cf00, class_link_actor2108) { ClassLinkInline(ctx, kActor2108Row); }

// this-call (n), ret 4: each overflow array to n + 1 elements, the new ones zeroed (after
// all three counts are set); a shrinking count keeps its storage. esi = this, edi = n.
GUEST_FUNCTION(0x8d010, actor2108_entries_resize) {
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0xc);
    const EntryTable* tables[3] = {&kTableA, &kTableB, &kTableC};
    const uint32_t realloc_returns[3] = {0x8d05c, 0x8d0a4, 0x8d0ec};
    uint32_t old_counts[3];
    for (int k = 0; k < 3; ++k) {
        const uint32_t array = ctx->esi + tables[k]->overflow;
        old_counts[k] = Read32(array + 4);
        const uint32_t count = old_counts[k] + (ctx->edi - old_counts[k] + 1);
        Write32(array + 4, count);
        if (S32(count) > S32(Read32(array + 8))) {
            Write32(array + 8, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
            CallThiscall(ctx, realloc_returns[k], dyn_array_realloc, array, tables[k]->entry_size);
        }
    }
    for (int k = 0; k < 3; ++k) {
        const uint32_t array = ctx->esi + tables[k]->overflow;
        for (uint32_t i = old_counts[k]; S32(i) < S32(Read32(array + 4)); ++i) {
            const uint32_t element = Read32(array) + i * tables[k]->entry_size;
            for (uint32_t w = 0; w < tables[k]->entry_size; w += 4) Write32(element + w, 0);
            YieldCheck(ctx);
        }
    }
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

// The two bytes before the destructor fall through into it.
GUEST_ENTRY(0x8d1be, dyn_array_destroy_elem12_8d1be) { return TailCall(ctx, dyn_array_destroy_elem12); }
// this-call on a DynArray of 12-byte elements, ret.
GUEST_FUNCTION(0x8d1c0, dyn_array_destroy_elem12) { DynArrayDestructorBody(ctx, kDestroyElem12, kFromStart); }

GUEST_FUNCTION(0x8d270, actor2108_set_entry_a) { EntrySetter(ctx, kTableA, 0x8d2b6); }
GUEST_FUNCTION(0x8d2f0, actor2108_set_entry_b) { EntrySetter(ctx, kTableB, 0x8d336); }
GUEST_FUNCTION(0x8d370, actor2108_set_entry_c) { EntrySetter(ctx, kTableC, 0x8d3b3); }

// this-call, ret: actor2044's destructor; its eight strings at +1916 go through the
// runtime's array iterator, then the string at +1176 and the parent's destructor. The try
// level counts the members still to go, the string array being one of them.
GUEST_FUNCTION(0x8d3d0, actor2044_destroy) {
    GuardFrameEnterNoFp(ctx, 0x19f51e);
    ctx->esi = ctx->ecx;
    SetStack(ctx, 8, ctx->esi);
    Write32(ctx->esi, kActor2044Vtable);
    SetStack(ctx, 0x14, 2);
    CallThiscall(ctx, 0x8d3fc, object_conditional_destroy, ctx->esi);
    SetStack(ctx, 0x14, 1);
    CallStdcall(ctx, 0x8d414, crt_vector_destructor_iterator, ctx->esi + 1916, 12u, 8u, 0x1af90u);
    SetStack(ctx, 0x14, 0);
    CallThiscall(ctx, 0x8d424, wide_string_destroy, ctx->esi + 1176);
    SetStack(ctx, 0x14, 0xFFFFFFFFu);
    CallThiscall(ctx, 0x8d431, actor1172_b_destroy, ctx->esi);
    GuardFrameLeaveNoFp(ctx);
    return Ret(ctx);
}
GUEST_FUNCTION(0x8d450, actor2044_delete) { ObjectDeleteBody(ctx, {0x8d458, 0x8d46a, 2044, actor2044_destroy}); }
GUEST_FUNCTION(0x8d4d0, actor2108_delete) { ObjectDeleteBody(ctx, {0x8d4d8, 0x8d4ea, 2108, actor2108_destroy}); }
GUEST_FUNCTION(0x8d500, actor2108_destroy) { MemberDestroyBody(ctx, kActor2108Destroy); }

// cdecl (memory or 0): eax = the memory, an actor2044 with the vtable of actor2108 and
// empty overflow arrays.
GUEST_FUNCTION(0x8d580, actor2108_internal_construct) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, 0x8d58a, actor2044_construct);
        Write32(ctx->esi, kActor2108Vtable);
        for (uint32_t w = 2044; w < 2080; w += 4) Write32(ctx->esi + w, 0);
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
GUEST_FUNCTION(0x8d590, class_register_actor2108) { ClassRegisterInline(ctx, kActor2108Row); }
