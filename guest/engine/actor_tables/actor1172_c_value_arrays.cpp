// The source file of actor1172_c, an actor with three parallel arrays indexed by one integer
// (two of vectors, A and B, and one of floats, C): the three getters and three setters the
// class's virtual table binds to its slots 49 to 54, the growth of all three arrays, the six
// script natives that call those slots, and the class's constructor, destructors,
// registration and link.
// No return addresses are given here: each call pushes one chosen inside its routine. The
// natives run unguarded.
// The three counts stay equal as long as only these setters change the arrays; the getters
// of B and C still bound an index by their own array's count as well as by A's, so that
// arrays left unequal by other code are never read past their ends.
#include "guest/engine/object_system/object_destructors.h"
#include "guest/engine/actor_script_natives/script_native_frame.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x11780, dyn_array_destroy_elem4);
GUEST_EXTERN(0x11a40, mem_free_guarded);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x30330, dyn_array_realloc);
GUEST_EXTERN(0x36b00, object_base_construct);
GUEST_EXTERN(0x36cb0, object_conditional_destroy);
GUEST_EXTERN(0x4ddd0, actor_base_destruct);
GUEST_EXTERN(0x58f60, dyn_array_destroy_elem12_b_58f60);
GUEST_EXTERN(0x8d1c0, dyn_array_destroy_elem12);

namespace guest {
void actor1172_c_destroy(GuestContext* ctx);
void actor1172_c_grow_arrays(GuestContext* ctx);
namespace {
constexpr uint32_t kVtable = 0x2509e0;
constexpr uint32_t kBaseArray = 928, kArrayA = 1088, kArrayB = 1100, kArrayC = 1112, kText = 1148;
constexpr uint32_t kCount = 4, kMax = 8;
constexpr uint32_t kVectorBytes = 12, kFloatBytes = 4;
constexpr uint32_t kReferenceConstant = 0x22a038;

constexpr uint32_t kGamePackageText = 0x230498;
constexpr ClassRef kActorBaseClass{0x447f68, 0x71940, 0x69c80, 0, kGamePackageText};
constexpr ClassRef kActor1172CClass{0x448c28, 0xe5670, 0xe52a0, 0, kGamePackageText};
constexpr ClassRow kActor1172CRow{kActor1172CClass, kActorBaseClass, kRootClass, 1172, 0, 0x250aee, 0xe5660,
                                  kNoStaticConstructor, 0x1a2a9b, 0x250abc, 149};

// The virtual slots the natives call.
constexpr uint32_t kGetVector2Slot = 49, kGetVector1Slot = 50, kGetFloatSlot = 51, kSetVector2Slot = 52,
                   kSetVector1Slot = 53, kSetFloatSlot = 54;

// Whether index i lies inside array A and, for B and C, inside the array's own count.
bool InRange(uint32_t self, uint32_t array, uint32_t i) {
    return S32(i) >= 0 && S32(i) < S32(Read32(self + kArrayA + kCount)) && S32(i) < S32(Read32(self + array + kCount));
}

// this-call (result, index), ret 8 -> eax = result: the element, or three zero words.
void GetVector(GuestContext* ctx, uint32_t array) {
    const uint32_t self = ctx->ecx, result = Arg(ctx, 0), i = Arg(ctx, 1);
    if (InRange(self, array, i))
        CopyVector(result, Read32(self + array) + kVectorBytes * i);
    else
        for (uint32_t w = 0; w < kVectorBytes; w += 4) Write32(result + w, 0);
    ctx->eax = result;
    Ret(ctx, 8);
}

// this-call (index, value address), ret 8: a negative index stores element 0; the arrays
// grow to hold the index first.
void SetElement(GuestContext* ctx, uint32_t array, uint32_t bytes, uint32_t grow_return) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    uint32_t i = Stack(ctx, 8);
    if (S32(i) < 0) i = 0;
    CallThiscall(ctx, grow_return, actor1172_c_grow_arrays, ctx->esi, i);
    const uint32_t to = Read32(ctx->esi + array) + bytes * i, from = Stack(ctx, 0xC);
    for (uint32_t w = 0; w < bytes; w += 4) Write32(to + w, Read32(from + w));
    ctx->esi = Pop(ctx);
    Ret(ctx, 8);
}

// The setter natives: (integer, value) and the slot with (index, the value's address).
void SetNative(GuestContext* ctx, uint32_t entry, uint32_t slot, bool vector) {
    const RecordNative n = NativeEnter(ctx, entry, 16);
    NativeParam(ctx, n, n.locals, 0, 0);
    if (vector)
        NativeVectorParam(ctx, n, n.locals + 4, 1);
    else
        NativeParam(ctx, n, n.locals + 4, 0, 1);
    ScriptNativeEndParameters(n.frame);
    CallThiscall(ctx, n.At(2), VirtualTarget(n.object, slot), n.object, Read32(n.locals), n.locals + 4);
    NativeLeave(ctx, n);
}
// The vector getter natives: (integer) and the slot with (a local, index); the 12 bytes at
// the address it returns are the result.
void GetVectorNative(GuestContext* ctx, uint32_t entry, uint32_t slot) {
    const RecordNative n = NativeEnter(ctx, entry, 16);
    NativeParam(ctx, n, n.locals, 0, 0);
    ScriptNativeEndParameters(n.frame);
    CallThiscall(ctx, n.At(1), VirtualTarget(n.object, slot), n.object, n.locals + 4, Read32(n.locals));
    CopyVector(n.result, ctx->eax);
    NativeLeave(ctx, n);
}

// this-call, ret: the base object, the base actor's array words, the vtable, the three
// arrays empty.
void actor1172_c_construct(GuestContext* ctx) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, 0xe5668, object_base_construct);
    for (uint32_t offset = kBaseArray; offset < kBaseArray + 12; offset += 4) Write32(ctx->esi + offset, 0);
    Write32(ctx->esi, kVtable);
    for (uint32_t offset = kArrayA; offset <= kArrayC + kMax; offset += 4) Write32(ctx->esi + offset, 0);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xe4f50, actor1172_c_get_vector_a) { GetVector(ctx, kArrayA); }
GUEST_FUNCTION(0xe4fa0, actor1172_c_get_vector_b) { GetVector(ctx, kArrayB); }

// this-call (index), ret 4: st0 = the float of array C, or the reference constant.
GUEST_FUNCTION(0xe4ff0, actor1172_c_get_float) {
    const uint32_t self = ctx->ecx, i = Arg(ctx, 0);
    FldF32(ctx, InRange(self, kArrayC, i) ? Read32(self + kArrayC) + kFloatBytes * i : kReferenceConstant);
    return Ret(ctx, 4);
}

// Script natives (integer, value): the setters through slots 54, 53 and 52.
GUEST_FUNCTION(0xe5020, actor1172_c_exec_set_float) { SetNative(ctx, 0xe5020, kSetFloatSlot, false); }
GUEST_FUNCTION(0xe5090, actor1172_c_exec_set_vector_1) { SetNative(ctx, 0xe5090, kSetVector1Slot, true); }
GUEST_FUNCTION(0xe5100, actor1172_c_exec_set_vector_2) { SetNative(ctx, 0xe5100, kSetVector2Slot, true); }

// Script native (integer): the float of slot 51.
GUEST_FUNCTION(0xe5170, actor1172_c_exec_get_float) {
    const RecordNative n = NativeEnter(ctx, 0xe5170, 4);
    const uint32_t i = NativeOnlyParam(ctx, n);
    CallThiscall(ctx, n.At(1), VirtualTarget(n.object, kGetFloatSlot), n.object, i);
    FstpF32(ctx, n.result);
    NativeLeave(ctx, n);
}

// Script natives (integer): the vectors of slots 50 and 49.
GUEST_FUNCTION(0xe51c0, actor1172_c_exec_get_vector_1) { GetVectorNative(ctx, 0xe51c0, kGetVector1Slot); }
GUEST_FUNCTION(0xe5230, actor1172_c_exec_get_vector_2) { GetVectorNative(ctx, 0xe5230, kGetVector2Slot); }

GUEST_FUNCTION(0xe52a0, class_link_actor1172_c) { ClassLinkInline(ctx, kActor1172CRow); }

// this-call (index), ret 4: each array (A, B, then C) whose count the index reaches counts
// index + 1 elements, with room for count + 3 x count / 8 + 32 when it grows past its room.
// The new elements are not initialised.
GUEST_FUNCTION(0xe53b0, actor1172_c_grow_arrays) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    const uint32_t i = Stack(ctx, 8);
    const uint32_t arrays[3] = {kArrayA, kArrayB, kArrayC}, sizes[3] = {kVectorBytes, kVectorBytes, kFloatBytes};
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t array = ctx->esi + arrays[k];
        if (S32(i) < S32(Read32(array + kCount))) continue;
        const uint32_t count = i + 1;
        Write32(array + kCount, count);
        if (S32(count) > S32(Read32(array + kMax))) {
            Write32(array + kMax, count + static_cast<uint32_t>(S32(3 * count) / 8) + 32);
            CallThiscall(ctx, 0xe53e8 + 0x30 * k, dyn_array_realloc, array, sizes[k]);
        }
    }
    ctx->esi = Pop(ctx);
    return Ret(ctx, 4);
}

GUEST_FUNCTION(0xe5490, actor1172_c_set_vector_a) { SetElement(ctx, kArrayA, kVectorBytes, 0xe54a4); }
GUEST_FUNCTION(0xe54d0, actor1172_c_set_vector_b) { SetElement(ctx, kArrayB, kVectorBytes, 0xe54e4); }
GUEST_FUNCTION(0xe5510, actor1172_c_set_float) { SetElement(ctx, kArrayC, kFloatBytes, 0xe5524); }

// this-call (flags), ret 4: eax = this; bit 0 frees the instance's bytes.
GUEST_FUNCTION(0xe55a0, actor1172_c_delete) { ObjectDeleteBody(ctx, {0xe55a8, 0xe55ba, 1172, actor1172_c_destroy}); }

// this-call: the vtable, the conditional destroy, the text and the three arrays released,
// then the base actor's destructor.
GUEST_FUNCTION(0xe55d0, actor1172_c_destroy) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Write32(ctx->esi, kVtable);
    CallThiscall(ctx, 0xe55f0, object_conditional_destroy, ctx->esi);
    CallThiscall(ctx, 0xe55fc, wide_string_destroy, ctx->esi + kText);
    CallThiscall(ctx, 0xe5608, dyn_array_destroy_elem4, ctx->esi + kArrayC);
    CallThiscall(ctx, 0xe5614, dyn_array_destroy_elem12, ctx->esi + kArrayB);
    CallThiscall(ctx, 0xe5620, dyn_array_destroy_elem12_b_58f60, ctx->esi + kArrayA);
    CallThiscall(ctx, 0xe5628, actor_base_destruct, ctx->esi);
    ctx->esi = Pop(ctx);
    return Ret(ctx);
}

// cdecl (memory or 0): eax = the new actor1172_c.
GUEST_FUNCTION(0xe5660, actor1172_c_internal_construct) { ClassInternalConstruct(ctx, actor1172_c_construct); }
// cdecl (package-name text): eax = the class record, or 0 after the assertion.
GUEST_FUNCTION(0xe5670, class_register_actor1172_c) { ClassRegisterInline(ctx, kActor1172CRow); }
