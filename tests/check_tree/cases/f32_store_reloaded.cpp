// Planted faults of the check of f32 words that a routine stores and then reads back to
// compute on, with no guest call between (each "expect:" line must be reported there, and
// no other line of this file).
#include "runtime/kit/kit.h"

namespace guest {
namespace {
double F(uint32_t a) { return ReadF32(a); }
void StoreF(uint32_t a, double v) { WriteF32(a, static_cast<float>(v)); }
// a setter and getter of one record word, over the two above
double Speed(uint32_t actor) { return F(actor + 0x40); }
void SetSpeed(uint32_t actor, double v) { StoreF(actor + 0x40, v); }
// a helper of several stores, and one that reads back a word it is given
void StoreV(uint32_t at, double x, double y) {
    WriteF32(at, static_cast<float>(x));
    WriteF32(at + 4, static_cast<float>(y));
}
double Length2(uint32_t v) { return F(v) * F(v) + F(v + 4) * F(v + 4); }
double OtherUnitScale(GuestContext* ctx, uint32_t record);  // its body lies in another unit
struct Native {
    uint32_t locals;
};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0x3bf00, reload_callee) { return Ret(ctx); }

GUEST_FUNCTION(0x3b000, reloaded_words) {
    const uint32_t a = ctx->esi;
    const double x = F(a) * F(a + 4);
    // the kit's store and read at one address, in each use
    WriteF32(a + 8, static_cast<float>(x));
    const double sum = ReadF32(a + 8) + x;  // expect: f32-store-reloaded
    if (ReadF32(a + 8) > sum) ctx->ebx = 1;  // expect: f32-store-reloaded
    ctx->edi = FpuToInt32(ctx, ReadF32(a + 8));  // expect: f32-store-reloaded
    FpuPush(ctx, ReadF32(a + 8));  // expect: f32-store-reloaded
    // the same word named another way: a const local, a getter
    const uint32_t b = ctx->esi + 8;
    WriteF64(a + 0x20, F(b) * 2.0);  // expect: f32-store-reloaded
    // a unit's setter and getter of one word
    SetSpeed(a, x * 3.0);
    WriteF64(a + 0x28, Speed(a) - x);  // expect: f32-store-reloaded
    // an x87 store, then a load of the same word
    FpuPush(ctx, x);
    FstpF32(ctx, a + 0x10);
    FldF32(ctx, a + 0x10);  // expect: f32-store-reloaded
    FstpF64(ctx, a + 0x30);
    // kept in a local, then compared
    WriteF32(a + 0x14, static_cast<float>(x - 1.0));
    const double kept = ReadF32(a + 0x14);  // expect: f32-store-reloaded
    if (kept < x) ctx->ebx = 2;
    // stored on one branch, read where the branches meet
    if (ctx->ebx == 3) WriteF32(a + 0x18, static_cast<float>(x * x));
    WriteF64(a + 0x38, F(a + 0x18) / x);  // expect: f32-store-reloaded
    // stored by a helper of several stores, and read back inside a helper
    StoreV(a + 0x50, x, -x);
    WriteF64(a + 0x48, Length2(a + 0x50));  // expect: f32-store-reloaded
    // read back in the next round of a loop
    for (uint32_t i = 0; i < 3; ++i) {
        if (F(a + 0x58) > x) ctx->ebx = i;  // expect: f32-store-reloaded
        WriteF32(a + 0x58, static_cast<float>(x + i));
    }
    // a word named through a host struct's member
    guest::Native n{ctx->edi};
    StoreF(n.locals + 8, x * 12.0);
    WriteF64(a + 0x68, F(n.locals + 8) - x);  // expect: f32-store-reloaded
    // stored in each round of a counted loop, read back after it
    for (uint32_t c = 0; c < 12; c += 4) StoreF(a + 0x70 + c, x * c);
    WriteF64(a + 0x80, F(a + 0x74) + x);  // expect: f32-store-reloaded
    // a mark whose reason is no words of a description marks nothing
    WriteF32(a + 0x5c, static_cast<float>(x * 5.0));
    // expect-next: mark
    // tree-check f32-store-reloaded: an f32 temporary chosen for the sum
    WriteF64(a + 0x60, F(a + 0x5c) + x);  // expect: f32-store-reloaded
    return Ret(ctx);
}

GUEST_FUNCTION(0x3b100, reloaded_words_pass) {
    const uint32_t a = ctx->esi;
    const double x = F(a) * F(a + 4);
    // copied to another word as it is: the kit's store, a setter, a word stored or pushed
    WriteF32(a + 8, static_cast<float>(x));
    WriteF32(a + 0xc, ReadF32(a + 8));
    StoreF(a + 0x10, F(a + 8));
    Write32(a + 0x14, F32Word(ReadF32(a + 8)));
    const float copy = ReadF32(a + 8);
    WriteF32(a + 0x64, copy);
    // a store to the same word between: an integer word, an f32 copy, a literal
    WriteF32(a + 0x28, static_cast<float>(x * 3.0));
    Write32(a + 0x28, Read32(a));
    WriteF64(a + 0x30, F(a + 0x28) + x);
    WriteF32(a + 0x2c, static_cast<float>(x * 4.0));
    WriteF32(a + 0x2c, ReadF32(a + 4));
    WriteF64(a + 0x38, F(a + 0x2c) + x);
    WriteF32(a + 0x40, static_cast<float>(x * 5.0));
    WriteF32(a + 0x40, 0.5f);
    WriteF64(a + 0x48, F(a + 0x40) + x);
    // another word: the next one, another base, a word whose base register took a new value
    WriteF32(a + 0x50, static_cast<float>(x * 6.0));
    WriteF64(a + 0x58, F(a + 0x54) + F(ctx->edi + 0x50) + x);
    WriteF32(ctx->ebx + 4, static_cast<float>(x * 7.0));
    ctx->ebx = Read32(ctx->ebx);
    WriteF64(a + 0x60, F(ctx->ebx + 4) + x);
    // stored on a branch the read's path does not take
    if (ctx->edi == 0) {
        WriteF32(a + 0x68, static_cast<float>(x * 8.0));
    } else {
        WriteF64(a + 0x70, F(a + 0x68) + x);
    }
    // each element of a loop, read before its own store
    for (uint32_t c = 0; c < 12; c += 4) WriteF32(a + 0x78 + c, static_cast<float>(F(a + 0x78 + c) * x));
    const uint32_t bases[] = {ctx->edi, ctx->ebx};
    for (uint32_t v : bases) WriteF32(v + 8, static_cast<float>(F(v + 8) * x));
    // the member takes a new value: another word
    guest::Native m{ctx->edi};
    StoreF(m.locals + 8, x * 13.0);
    m.locals = ctx->ebx;
    WriteF64(a + 0x74, F(m.locals + 8) - x);
    // stored at the index of a loop that counts to a word of memory, read back at a constant
    // index: not checked
    for (uint32_t c = 0; c < Read32(a); c += 4) StoreF(a + 0xd0 + c, x * c);
    WriteF64(a + 0xe0, F(a + 0xd4) + x);
    // written through an address computed from the same base: not checked
    WriteF32(a + 0x90, static_cast<float>(x * 9.0));
    Write32(a + 4 * ctx->ebx, 0);
    WriteF64(a + 0x98, F(a + 0x90) + x);
    // a helper of another unit between: not checked
    WriteF32(a + 0xa0, static_cast<float>(x * 10.0));
    WriteF64(a + 0xa8, guest::OtherUnitScale(ctx, a));
    WriteF64(a + 0xb0, F(a + 0xa0) + x);
    // the marks: on the read's line, and above the statement that holds it
    WriteF32(a + 0xb8, static_cast<float>(x * 11.0));
    WriteF64(a + 0xc0, F(a + 0xb8) * x);  // tree-check f32-store-reloaded: stored as f32 and this stored float is used below
    // tree-check f32-store-reloaded: then reloads +0xb8 for the second product
    WriteF64(a + 0xc8,
             F(a + 0xb8) * 3.0);
    // a guest call between
    WriteF32(a + 0x18, static_cast<float>(x * 2.0));
    Call(ctx, 0x3b1e0, reload_callee);
    WriteF64(a + 0x20, F(a + 0x18) + x);
    return Ret(ctx);
}
