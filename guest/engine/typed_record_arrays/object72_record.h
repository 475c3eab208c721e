// The 72-byte typed-array record of the record classes: behind object60's part (+44 element
// size, +48 word, +52 type code, +56 byte) the element array at +60 (data, count, max). The
// construction that every object72 class's constructor shares.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// Declared with its address by every unit that includes this.
void object_base_construct(GuestContext* ctx);

constexpr uint32_t kObject72ElementSize = 44, kObject72Word48 = 48, kObject72TypeCode = 52, kObject72Byte56 = 56,
                   kObject72Array = 60;

// On memory that object_base_construct has made an object: +48 and the byte +56 zeroed, the
// element size and type code, the class's vtable, then an empty array. The word at +40 and
// the bytes beside +56 keep what they held.
inline void Object72Build(uint32_t object, uint32_t vtable, uint32_t element_size, uint32_t type_code) {
    Write32(object + kObject72Word48, 0);
    Write8(object + kObject72Byte56, 0);
    Write32(object + kObject72ElementSize, element_size);
    Write32(object + kObject72TypeCode, type_code);
    Write32(object, vtable);
    for (uint32_t offset = 0; offset < 12; offset += 4) Write32(object + kObject72Array + offset, 0);
}

// this-call, plain ret: object_base_construct on this (returning to `base_return`), then the
// class's fields; eax = this. esi holds this in between.
inline void Object72Construct(GuestContext* ctx, uint32_t base_return, uint32_t vtable, uint32_t element_size,
                              uint32_t type_code) {
    Push(ctx, ctx->esi);
    ctx->esi = ctx->ecx;
    Call(ctx, base_return, object_base_construct);
    Object72Build(ctx->esi, vtable, element_size, type_code);
    ctx->eax = ctx->esi;
    ctx->esi = Pop(ctx);
    Ret(ctx);
}
}  // namespace guest
