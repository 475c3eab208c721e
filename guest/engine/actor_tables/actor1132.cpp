// The three-table actor class actor1132: its entry getters and natives, the end-point
// native of its source file, its construction, destructors, link and registration.
#include "guest/engine/actor_tables/member_destroy.h"
#include "guest/engine/object_system/object_destructors.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x8d1c0, dyn_array_destroy_elem12);
GUEST_EXTERN(0x8e780, actor1132_destroy);

namespace guest {
namespace {
constexpr ClassRef kActorBase{0x447f68, 0x71940, 0x69c80, 0, 0x230498};
constexpr ClassRef kActor1132{0x448544, 0x8e810, 0x8e5e0, 0, 0x230498};
constexpr ClassRow kActor1132Row{kActor1132, kActorBase, kRootClass, 1132, 0, 0x24784e, 0x8e800,
                                 kNoStaticConstructor, 0x19f81b, 0x247818, 78};
constexpr uint32_t kActor1132Vtable = 0x247748;
constexpr uint32_t kQueryEndPointSlot = 152 / 4;

// this-call (index), ret 4: eax = the entry with the index held inside the table. An empty
// table gives 0 (the guest would give the address one entry before its data).
void EntryGetter(GuestContext* ctx, uint32_t array, uint32_t entry_size) {
    const uint32_t index = Stack(ctx, 4);
    const uint32_t data = Read32(ctx->ecx + array), count = Read32(ctx->ecx + array + 4);
    if (S32(index) >= S32(count))
        ctx->eax = S32(count) > 0 ? data + (count - 1) * entry_size : 0;
    else if (S32(index) < 0)
        ctx->eax = data;
    else
        ctx->eax = data + index * entry_size;
    Ret(ctx, 4);
}

// A parameter step into the local (0 before it); edi = the frame. After the last
// parameter the code pointer skips the end of the list.
void ReadParameter(GuestContext* ctx, uint32_t local, uint32_t ret, bool last) {
    Write32(local, 0);
    ScriptFrameStep(ctx, ctx->edi, local, Read32(ctx->edi + 8), ret);
    if (last) Write32(ctx->edi + 12, Read32(ctx->edi + 12) + 1);
}

// Script native, this-call (frame, result), ret 8: an index, handed to the object's own
// getter (vtable slot); the entry's words are copied to the result. An address of 0 (what
// the getters here give for an empty table) gives zero words rather than a read through
// address 0. esi = this, edi = the frame.
void EntryNative(GuestContext* ctx, uint32_t slot_offset, uint32_t words, uint32_t step_return, uint32_t get_return) {
    Push(ctx, 0);  // the index
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->esi = ctx->ecx;
    ctx->edi = Stack(ctx, 0x10);
    const uint32_t index = ctx->esp + 8;
    ReadParameter(ctx, index, step_return, true);
    CallThiscall(ctx, get_return, VirtualTarget(ctx->esi, slot_offset / 4), ctx->esi, Read32(index));
    const uint32_t result = Stack(ctx, 0x14);
    for (uint32_t w = 0; w < 4 * words; w += 4) Write32(result + w, ctx->eax != 0 ? Read32(ctx->eax + w) : 0);
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 4;
    Ret(ctx, 8);
}

constexpr MemberDestroy kActor1132Members[] = {{1104, dyn_array_destroy_elem4, 0x8e7b6},
                                               {1092, dyn_array_destroy_elem12, 0x8e7c4},
                                               {1080, dyn_array_destroy_elem12_b_58f60, 0x8e7d2}};
constexpr MemberDestroyRow kActor1132Destroy{0x19f802, kActor1132Vtable, 0x8e7a8, kActor1132Members, 3,
                                             actor_base_destruct, 0x8e7dc};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x8e410, actor1132_entry_a) { EntryGetter(ctx, 1080, 12); }
GUEST_FUNCTION(0x8e450, actor1132_entry_b) { EntryGetter(ctx, 1092, 12); }
GUEST_FUNCTION(0x8e490, actor1132_entry_c) { EntryGetter(ctx, 1104, 4); }
GUEST_FUNCTION(0x8e4d0, actor1132_native_entry_a) { EntryNative(ctx, 196, 3, 0x8e4f5, 0x8e50a); }
GUEST_FUNCTION(0x8e530, actor1132_native_entry_b) { EntryNative(ctx, 200, 3, 0x8e555, 0x8e56a); }
GUEST_FUNCTION(0x8e590, actor1132_native_entry_c) { EntryNative(ctx, 204, 1, 0x8e5b5, 0x8e5ca); }

GUEST_FUNCTION(0x8e5e0, class_link_actor1132) { ClassLinkInline(ctx, kActor1132Row); }

GUEST_FUNCTION(0x8e750, actor1132_delete) { ObjectDeleteBody(ctx, {0x8e758, 0x8e76a, 1132, actor1132_destroy}); }
GUEST_FUNCTION(0x8e780, actor1132_destroy) { MemberDestroyBody(ctx, kActor1132Destroy); }

// cdecl (memory or 0): eax = the memory, a base object with the actor base's three words
// cleared, the vtable of actor1132 and three empty tables.
GUEST_FUNCTION(0x8e800, actor1132_internal_construct) {
    ctx->ecx = Stack(ctx, 4);
    if (ctx->ecx != 0) {
        Push(ctx, ctx->esi);
        ctx->esi = ctx->ecx;
        Call(ctx, 0x8e80a, object_base_construct);
        Write32(ctx->esi + 928, 0);
        Write32(ctx->esi + 932, 0);
        Write32(ctx->esi + 936, 0);
        Write32(ctx->esi, kActor1132Vtable);
        for (uint32_t w = 1080; w < 1116; w += 4) Write32(ctx->esi + w, 0);
        ctx->ecx = ctx->esi;
        ctx->esi = Pop(ctx);
    }
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
GUEST_FUNCTION(0x8e810, class_register_actor1132) { ClassRegisterInline(ctx, kActor1132Row); }

// Script native, this-call (frame, result), ret 8: an object o and a word k. o's query
// (vtable slot 152) fills a record {object P, three words}; the result is the last point of
// P's array (+180 data, +184 count) when P has points, else the record's three words; a
// null o gives zeros. The native's own object is not used. edi = the frame; after the
// pushes of esi and edi, k at [esp+8], o at [esp+0xc] and the record at [esp+0x10].
GUEST_FUNCTION(0x8e8d0, native_query_end_point) {
    ctx->esp -= 24;
    Push(ctx, ctx->esi);
    Push(ctx, ctx->edi);
    ctx->edi = Stack(ctx, 0x24);
    const uint32_t k = ctx->esp + 8, o = ctx->esp + 12, record = ctx->esp + 16;
    ReadParameter(ctx, o, 0x8e8f6, false);
    ReadParameter(ctx, k, 0x8e912, true);
    for (uint32_t w = 0; w < 16; w += 4) Write32(record + w, 0);
    if (Read32(o) != 0)
        CallThiscall(ctx, 0x8e946, VirtualTarget(Read32(o), kQueryEndPointSlot), Read32(o), Read32(k), record);
    ctx->esi = Read32(record);
    uint32_t source = record + 4;
    if (ctx->esi != 0 && S32(Read32(ctx->esi + 184)) > 0)
        source = Read32(ctx->esi + 180) + (Read32(ctx->esi + 184) - 1) * 12;
    const uint32_t result = Stack(ctx, 0x28);
    for (uint32_t w = 0; w < 12; w += 4) Write32(result + w, Read32(source + w));
    ctx->edi = Pop(ctx);
    ctx->esi = Pop(ctx);
    ctx->esp += 24;
    return Ret(ctx, 8);
}
