// The destructor pair of the engine's small object classes: the destructor stores the
// class's vtable and runs the conditional destroy inside a guard frame without frame
// pointer, then calls the parent destructor; the deleting destructor runs it and frees
// the object when bit 0 of its flags asks for it.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// Declared with their addresses by every unit that includes this.
void object_conditional_destroy(GuestContext* ctx);
void mem_free_guarded(GuestContext* ctx);

// The second interface's vtable pointer of a class that has one.
constexpr uint32_t kSecondInterfaceVtable = 40;

// One class: its vtable, frame handler, return addresses and parent; a class with a second
// interface also names the vtable it stores at +40 after the first.
struct DestructorRow {
    uint32_t vtable, handler, destroy_return, parent_return;
    GuestFunction parent;
    uint32_t second_vtable = 0;
};
struct DeletingRow {
    uint32_t destroy_return, free_return, size;
    GuestFunction destructor;
};

// this-call, ret: this kept in the frame's ecx slot and in esi; vtable; conditional
// destroy under try level 0; then the parent destructor under -1. Entry 1 starts at the
// move of this into esi, with the registration and the saved ecx and esi pushed; entry 2
// at the conditional destroy call, with the frame complete and esi = this; entry 3 at the
// try-level store before it, likewise; entry 4 at the vtable stores, likewise. A destructor
// that saves only ecx and esi (`saves_edi` false) keeps its try level at [esp+0x10].
inline void ObjectDestroyBody(GuestContext* ctx, const DestructorRow& r, int entry, bool saves_edi = true) {
    const uint32_t state = saves_edi ? 0x14 : 0x10;
    if (entry == 1) goto keep_this;
    if (entry == 2) goto destroy;
    if (entry == 3) goto enter_try;
    if (entry == 4) goto store_vtable;
    ctx->eax = Read32(Fs(ctx, 0));
    Push(ctx, 0xFFFFFFFFu);
    Push(ctx, r.handler);
    Push(ctx, ctx->eax);
    Write32(Fs(ctx, 0), ctx->esp);
    Push(ctx, ctx->ecx);
    Push(ctx, ctx->esi);
keep_this:
    ctx->esi = ctx->ecx;
    SetStack(ctx, 4, ctx->esi);
    if (saves_edi) Push(ctx, ctx->edi);
store_vtable:
    Write32(ctx->esi, r.vtable);
    if (r.second_vtable != 0) Write32(ctx->esi + kSecondInterfaceVtable, r.second_vtable);
enter_try:
    SetStack(ctx, state, 0);
destroy:
    CallThiscall(ctx, r.destroy_return, object_conditional_destroy, ctx->esi);
    SetStack(ctx, state, 0xFFFFFFFFu);
    CallThiscall(ctx, r.parent_return, r.parent, ctx->esi);
    if (saves_edi) {
        GuardFrameLeaveNoFpHead(ctx);
    } else {
        ctx->ecx = Stack(ctx, 8);
    }
    GuardFrameLeaveNoFpTail(ctx);
    Ret(ctx);
}
// this-call (flags), ret 4: eax = this.
inline void ObjectDeleteBody(GuestContext* ctx, const DeletingRow& r) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, r.destroy_return, r.destructor);
    if (Stack(ctx, 8) & 1) CallCdecl(ctx, r.free_return, mem_free_guarded, ctx->esi, r.size);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx, 4);
}
}  // namespace guest
