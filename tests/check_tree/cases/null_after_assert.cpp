// Planted faults of the check of writes through a value after an assertion that found it 0
// (each "expect:" line must be reported there, and no other line of this file).
#include "runtime/kit/kit.h"

GUEST_FUNCTION(0xa000, guest_assert_fail) { return Ret(ctx); }
GUEST_FUNCTION(0xa010, owner_method) {
    Write32(ctx->ecx + 4, 1);
    return Ret(ctx, 4);
}
GUEST_FUNCTION(0xa020, next_record) {
    ctx->eax = Read32(Arg(ctx, 0) + 4);
    return Ret(ctx);
}

namespace guest {
namespace {
constexpr uint32_t kSourceFile = 0xa800;
uint32_t OwnerOf(GuestContext* ctx) { return Read32(ctx->ebp - 8); }
void StoreCount(uint32_t record, uint32_t count) { Write32(record + 12, count); }
uint32_t ReadCount(uint32_t record) { return Read32(record + 12); }
void RunOwner(GuestContext* ctx, uint32_t owner) { CallThiscall(ctx, 0xa105, owner_method, owner, 1u); }
void ReportMissing(GuestContext* ctx, uint32_t line) {
    CallCdecl(ctx, 0xa50a, guest_assert_fail, 0xa810u, kSourceFile, line);
}
void CheckCount(GuestContext* ctx, uint32_t count) {
    if (count == 0) CallCdecl(ctx, 0xa50b, guest_assert_fail, 0xa814u, kSourceFile, 170u);
}
uint32_t DeviceOf(uint32_t manager) { return Read32(manager + 100); }
void StartOnDevice(GuestContext* ctx, uint32_t manager) { CallThiscall(ctx, 0xa50e, owner_method, DeviceOf(manager), 15u); }
[[noreturn]] void FailNoOwner(GuestContext* ctx) { FailGuestState(ctx, 0xa100, "the record has no owner"); }
// The unit's words: an argument, a frame word and its setter, and a record read through an argument.
constexpr uint32_t kArgActor = 16, kActorInstance = 0x44, kSlot = 12;
uint32_t ArgWord(GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp + n); }
uint32_t Word(GuestContext* ctx, uint32_t n) { return Read32(ctx->ebp - n); }
void SetWord(GuestContext* ctx, uint32_t n, uint32_t v) { Write32(ctx->ebp - n, v); }
uint32_t Instance(GuestContext* ctx) { return Read32(ArgWord(ctx, kArgActor) + kActorInstance); }
uint32_t Renderer(GuestContext* ctx) { return Read32(ctx->esi + 0x20); }
struct Row {
    uint32_t block, count;
};
constexpr Row kRow{0x30, 0x34};
}  // namespace
}  // namespace guest

GUEST_FUNCTION(0xa100, null_faults) {
    // a write through the pointer once the report returns
    if (ctx->esi == 0) CallCdecl(ctx, 0xa105, guest_assert_fail, 0xa810u, kSourceFile, 10u);
    Write32(ctx->esi + 8, 1);  // expect: null-after-assert

    // through a local copy with an offset, on a later path, and through a helper
    const uint32_t record = Read32(ctx->edi + 4);
    if (record == 0) {
        CallCdecl(ctx, 0xa106, guest_assert_fail, 0xa814u, kSourceFile, 20u);
    }
    const uint32_t fields = record + 16;
    if (Read32(0xa900) != 0) {
        StoreCount(fields, 2);  // expect: null-after-assert
    }
    ctx->eax = ReadCount(fields);  // a read through it writes nothing

    // a this-call with the value as this, by the kit's form and through ecx
    if (OwnerOf(ctx) == 0) CallCdecl(ctx, 0xa107, guest_assert_fail, 0xa818u, kSourceFile, 30u);
    CallThiscall(ctx, 0xa108, owner_method, OwnerOf(ctx), 2u);  // expect: null-after-assert
    ctx->ebx = Read32(ctx->edi + 8);
    if (!ctx->ebx) CallCdecl(ctx, 0xa109, guest_assert_fail, 0xa81cu, kSourceFile, 40u);
    ctx->ecx = ctx->ebx;
    Push(ctx, 3);
    Call(ctx, 0xa10a, VirtualTarget(ctx->ebx, 2));  // expect: null-after-assert
    if (ctx->ebx == 0) CallCdecl(ctx, 0xa10b, guest_assert_fail, 0xa820u, kSourceFile, 50u);
    RunOwner(ctx, ctx->ebx);  // expect: null-after-assert
    return Ret(ctx);
}

GUEST_FUNCTION(0xa200, null_sound) {
    // a stop right after the report
    if (ctx->esi == 0) {
        CallCdecl(ctx, 0xa205, guest_assert_fail, 0xa810u, kSourceFile, 60u);
        FailGuestState(ctx, 0xa200, "the sound has no voice to start");
    }
    Write32(ctx->esi + 8, 1);
    // the unit's own stop helper
    if (ctx->edi == 0) {
        CallCdecl(ctx, 0xa206, guest_assert_fail, 0xa814u, kSourceFile, 70u);
        FailNoOwner(ctx);
    }
    CallThiscall(ctx, 0xa207, owner_method, ctx->edi, 2u);
    // a re-assigned pointer
    if (ctx->ebx == 0) {
        CallCdecl(ctx, 0xa208, guest_assert_fail, 0xa818u, kSourceFile, 80u);
        ctx->ebx = Read32(0xa904);
    }
    Write32(ctx->ebx, 4);
    // the path that tested the value non-zero, and a return after the report
    uint32_t owner = Read32(ctx->ebp + 8);
    if (owner != 0) {
        StoreCount(owner, 5);
    } else {
        CallCdecl(ctx, 0xa209, guest_assert_fail, 0xa81cu, kSourceFile, 90u);
        return Ret(ctx);
    }
    StoreCount(owner, 6);
    // the report leaves a new value in ecx (which the other check finds)
    ctx->ecx = Read32(ctx->ebp + 16);
    if (ctx->ecx == 0) CallCdecl(ctx, 0xa20a, guest_assert_fail, 0xa820u, kSourceFile, 100u);
    CallThiscall(ctx, 0xa20b, owner_method, ctx->ecx, 7u);  // expect: registers-after-call
    // a helper given the context reads another word once ebp moves
    if (OwnerOf(ctx) == 0) CallCdecl(ctx, 0xa20e, guest_assert_fail, 0xa828u, kSourceFile, 105u);
    ctx->ebp = Read32(0xa90c);
    CallThiscall(ctx, 0xa20f, owner_method, OwnerOf(ctx), 16u);
    // a mark with the reason
    if (Read32(ctx->ebp + 12) == 0) CallCdecl(ctx, 0xa20c, guest_assert_fail, 0xa824u, kSourceFile, 110u);
    // tree-check null-after-assert: the method only reads the owner's name word through this
    CallThiscall(ctx, 0xa20d, owner_method, Read32(ctx->ebp + 12), 8u);
    return Ret(ctx);
}

GUEST_FUNCTION(0xa300, null_fields) {
    // a field read again after a guest call is the value the assertion found 0
    if (Read32(ctx->esi + 68) == 0) CallCdecl(ctx, 0xa305, guest_assert_fail, 0xa810u, kSourceFile, 120u);
    CallThiscall(ctx, 0xa306, owner_method, ctx->esi, 9u);
    const uint32_t renderer = Read32(ctx->esi + 68);
    CallThiscall(ctx, 0xa307, VirtualTarget(renderer, 26), renderer);  // expect: null-after-assert
    // a field written again holds a new value
    if (Read32(ctx->esi + 72) == 0) {
        CallCdecl(ctx, 0xa308, guest_assert_fail, 0xa814u, kSourceFile, 130u);
        Write32(ctx->esi + 72, Read32(0xa904));
    }
    StoreCount(Read32(ctx->esi + 72), 10);
    return Ret(ctx);
}

GUEST_FUNCTION(0xa400, null_tested_again) {
    // the path goes on only where a second test finds the value non-zero
    if (ctx->edi == 0) CallCdecl(ctx, 0xa405, guest_assert_fail, 0xa810u, kSourceFile, 140u);
    if (ctx->edi == 0 || Read32(ctx->edi + 4) == 0) return Ret(ctx);
    CallThiscall(ctx, 0xa406, owner_method, ctx->edi, 11u);
    if (ctx->ebx == 0) CallCdecl(ctx, 0xa407, guest_assert_fail, 0xa814u, kSourceFile, 150u);
    if (ctx->ebx != 0) StoreCount(ctx->ebx, 12);
    StoreCount(ctx->ebx, 13);  // expect: null-after-assert
    return Ret(ctx);
}

GUEST_FUNCTION(0xa500, null_through_helpers) {
    // the unit's report helper on the zero path
    if (ctx->esi == 0) ReportMissing(ctx, 160);
    Write32(ctx->esi, 1);  // expect: null-after-assert
    // a value one disjunct finds 0
    if (ctx->ebx == 0 || Read32(ctx->ebx + 4) == 0) CallCdecl(ctx, 0xa50c, guest_assert_fail, 0xa818u, kSourceFile, 180u);
    CallThiscall(ctx, 0xa50d, owner_method, ctx->ebx, 14u);  // expect: null-after-assert
    // a helper that reads the value again through its parameter
    const uint32_t self = Read32(ctx->ebp + 20);
    if (DeviceOf(self) == 0) CallCdecl(ctx, 0xa50f, guest_assert_fail, 0xa81cu, kSourceFile, 190u);
    StartOnDevice(ctx, self);  // expect: null-after-assert
    // a helper that asserts on a test of its own reports no value of this path
    if (ctx->edi == 0) CheckCount(ctx, Read32(0xa908));
    Write32(ctx->edi, 2);
    return Ret(ctx);
}

// A walk that follows a value the assertion found 0: it reads the zero page and ends only if
// the words there hold its end.
GUEST_FUNCTION(0xa600, null_walks) {
    const uint32_t cache = ctx->esi, end = ctx->edi;
    uint32_t block = Read32(cache + 8);
    if (block == 0) CallCdecl(ctx, 0xa605, guest_assert_fail, 0xa818u, kSourceFile, 208u);
    uint32_t blocks = 0;
    for (; block != end; block = Read32(block + 4)) {  // expect: null-after-assert
        ++blocks;
        YieldCheck(ctx);
    }
    // a walk that stops at 0, or one that left the zero path, is none
    uint32_t next = Read32(cache + 12);
    if (next == 0) CallCdecl(ctx, 0xa615, guest_assert_fail, 0xa818u, kSourceFile, 220u);
    while (next != 0) next = Read32(next + 4);
    uint32_t link = Read32(cache + 16);
    if (link == 0) {
        CallCdecl(ctx, 0xa625, guest_assert_fail, 0xa818u, kSourceFile, 230u);
        FailGuestState(ctx, 0xa625, "the cache has no link");
    }
    for (; link != end; link = Read32(link + 4)) ++blocks;
    ctx->eax = blocks;
    return Ret(ctx);
}

// A record read through a value the assertion found 0 lies in the zero page: writing through
// it is writing through an address no record gave.
GUEST_FUNCTION(0xa700, null_derefs) {
    const uint32_t owner = Read32(ctx->esi + 4);
    if (owner == 0) CallCdecl(ctx, 0xa705, guest_assert_fail, 0xa81cu, kSourceFile, 352u);
    const uint32_t table = Read32(owner + 48);
    Write32(table + 8, 0);  // expect: null-after-assert
    Write32(Read32(owner + 52), 1);  // expect: null-after-assert
    ctx->eax = Read8(Read32(owner + 56));  // a read through it is none
    return Ret(ctx);
}

// One value held in two places: a register and the word it was stored to or loaded from, two
// registers, a word read directly and through the unit's helper that reads it again.
GUEST_FUNCTION(0xa780, null_through_words) {
    // the register stored to a word, the word tested (through the unit's helper), the
    // register reloaded from the word
    ctx->eax = Read32(ctx->edi + 4);
    Write32(ctx->ebp - 8, ctx->eax);
    if (Word(ctx, 8) == 0) CallCdecl(ctx, 0xa785, guest_assert_fail, 0xa810u, kSourceFile, 400u);
    ctx->eax = Read32(ctx->ebp - 8);
    Write32(ctx->eax + 8, 1);  // expect: null-after-assert
    // the register tested (the report leaves a new eax), the word reloaded
    ctx->eax = Read32(ctx->edi + 8);
    Write32(ctx->ebp - 20, ctx->eax);
    if (ctx->eax == 0) CallCdecl(ctx, 0xa786, guest_assert_fail, 0xa814u, kSourceFile, 410u);
    ctx->ecx = Read32(ctx->ebp - 20);
    Push(ctx, 1);
    Call(ctx, 0xa787, owner_method);  // expect: null-after-assert
    // the word tested, the register it came from written through
    ctx->esi = Read32(ctx->edi + 12);
    SetWord(ctx, kSlot, ctx->esi);
    if (Word(ctx, kSlot) == 0) CallCdecl(ctx, 0xa788, guest_assert_fail, 0xa818u, kSourceFile, 420u);
    Write32(ctx->esi + 4, 2);  // expect: null-after-assert
    // a copy taken before the scratch register is tested
    ctx->eax = Read32(ctx->edi + 16);
    ctx->ebx = ctx->eax;
    if (ctx->eax == 0) CallCdecl(ctx, 0xa789, guest_assert_fail, 0xa81cu, kSourceFile, 430u);
    StoreCount(ctx->ebx, 3);  // expect: null-after-assert
    // a word read directly, read again through the unit's helper
    if (Read32(ctx->esi + 0x20) == 0) CallCdecl(ctx, 0xa78a, guest_assert_fail, 0xa820u, kSourceFile, 440u);
    CallThiscall(ctx, 0xa78b, owner_method, Renderer(ctx), 4u);  // expect: null-after-assert
    // an argument kept in a local, its record's word read again through the helper
    const uint32_t actor = ArgWord(ctx, kArgActor);
    if (Read32(actor + kActorInstance) == 0) CallCdecl(ctx, 0xa78c, guest_assert_fail, 0xa824u, kSourceFile, 450u);
    Write32(Instance(ctx) + 8, 5);  // expect: null-after-assert
    // a word at a row's field, which only its text ties
    const uint32_t self = ctx->edi;
    ctx->esi = Read32(self + kRow.count);
    Write32(self + kRow.block, ctx->esi);
    if (Read32(self + kRow.block) == 0) CallCdecl(ctx, 0xa78d, guest_assert_fail, 0xa828u, kSourceFile, 460u);
    Write32(ctx->esi + 4, 6);  // expect: null-after-assert
    return Ret(ctx);
}

GUEST_FUNCTION(0xa7c0, null_through_words_sound) {
    // a stop right after the report
    ctx->eax = Read32(ctx->edi + 4);
    Write32(ctx->ebp - 8, ctx->eax);
    if (ctx->eax == 0) {
        CallCdecl(ctx, 0xa7c5, guest_assert_fail, 0xa810u, kSourceFile, 500u);
        FailGuestState(ctx, 0xa7c0, "the record has no owner");
    }
    ctx->eax = Read32(ctx->ebp - 8);
    Write32(ctx->eax + 8, 1);
    // a branch that finds the word non-zero
    ctx->esi = Read32(ctx->edi + 8);
    SetWord(ctx, kSlot, ctx->esi);
    if (ctx->esi == 0) CallCdecl(ctx, 0xa7c6, guest_assert_fail, 0xa814u, kSourceFile, 510u);
    if (Word(ctx, kSlot) != 0) StoreCount(ctx->esi, 2);
    // a new store over the word
    Write32(ctx->ebp - 20, ctx->esi);
    if (ctx->esi == 0) {
        CallCdecl(ctx, 0xa7c7, guest_assert_fail, 0xa818u, kSourceFile, 520u);
        Write32(ctx->ebp - 20, Read32(0xa904));
    }
    ctx->edx = Read32(ctx->ebp - 20);
    Write32(ctx->edx + 8, 3);
    // the register takes a new value before the test, and the word is tested by none
    Write32(ctx->ebp - 24, ctx->ebx);
    ctx->ebx = Read32(ctx->edi + 16);
    if (ctx->ebx == 0) CallCdecl(ctx, 0xa7c8, guest_assert_fail, 0xa81cu, kSourceFile, 530u);
    StoreCount(Read32(ctx->ebp - 24), 4);
    // a guest call between the store and the test leaves another eax
    ctx->eax = Read32(ctx->edi + 20);
    Write32(ctx->ebp - 28, ctx->eax);
    CallCdecl(ctx, 0xa7c9, next_record, ctx->edi);
    if (ctx->eax == 0) CallCdecl(ctx, 0xa7ca, guest_assert_fail, 0xa820u, kSourceFile, 540u);
    StoreCount(Read32(ctx->ebp - 28), 5);
    // the helper reads another word once ebp moves
    if (Instance(ctx) == 0) CallCdecl(ctx, 0xa7cb, guest_assert_fail, 0xa824u, kSourceFile, 550u);
    ctx->ebp = Read32(0xa90c);
    Write32(Instance(ctx) + 8, 6);
    return Ret(ctx);
}
