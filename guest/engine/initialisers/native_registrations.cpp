// The bodies of the script-native registration initialisers, one per form and the first
// initialiser's, which fills without the flag test (their entries and tables are generated
// into native_registrations_generated.cpp), and the entries that start inside an
// initialiser.
#include "guest/engine/initialisers/native_registrations.h"

#include "runtime/instructions.h"

GUEST_EXTERN(0x21bf0, register_script_native);

namespace guest {
namespace {

// Every slot gets the default handler; edi is saved around the string store.
void FillNativeTable(GuestContext* ctx) {
    Push(ctx, ctx->edi);
    ctx->ecx = kNativeSlotCount;
    ctx->edi = kNativeSlotTable;
    GuestRepStos(ctx, 4);
    Write32(kNativeTableFilledFlag, 1);
    ctx->edi = Pop(ctx);
}

// A taken slot records its number (0 for native 0, which reads as "none") and is
// replaced all the same.
void StoreNative(GuestContext* ctx, uint32_t number, uint32_t handler_variable) {
    ctx->ecx = kNativeSlotTable + 4 * number;
    if (Read32(ctx->ecx) != ctx->eax) Write32(kNativeDuplicateIndex, number);
    ctx->edx = Read32(handler_variable);
    Write32(ctx->ecx, ctx->edx);
}

// Pushes the handler variable's address and the number, calls, drops the arguments;
// the call ends 15 bytes into the initialiser.
void CallRegistration(GuestContext* ctx, const CallingRegistration& row) {
    CallCdecl(ctx, row.initialiser + 15, register_script_native, static_cast<uint32_t>(row.number),
              row.handler_variable);
    Write8(row.result_byte, Lo8(ctx->eax));
}

}  // namespace

void RegisterInline(GuestContext* ctx, const InlineRegistration& row) {
    ctx->ecx = Read32(kNativeTableFilledFlag);
    ctx->eax = kNativeDefaultHandler;
    if (ctx->ecx == 0) FillNativeTable(ctx);
    if (row.number >= 0) StoreNative(ctx, static_cast<uint32_t>(row.number), row.handler_variable);
    return Ret(ctx);
}

// The first initialiser fills the table without looking at the flag.
void RegisterInlineAlwaysFilling(GuestContext* ctx, const InlineRegistration& row) {
    ctx->eax = kNativeDefaultHandler;
    FillNativeTable(ctx);
    StoreNative(ctx, static_cast<uint32_t>(row.number), row.handler_variable);
    return Ret(ctx);
}

void RegisterByCall(GuestContext* ctx, const CallingRegistration& row) {
    CallRegistration(ctx, row);
    return Ret(ctx);
}

}  // namespace guest

// ---- entries that start inside an initialiser ----

// Inside the load of the default handler of native 85's initialiser: inc eax, then
// int 1, which ends the process; what follows is the byte add the next bytes decode to
// and the fill and registration repeated without the flag test. The interrupt does not
// return, so the rest never runs; there the guest would fill with the incremented eax,
// and this fills with the default handler as the flag-testing path does.
GUEST_ENTRY(0x1a7539, native_registration_initializer_1a7539) {
    ctx->eax += 1;
    GuestSoftwareInterrupt(ctx, 0x1a753a, 1);
    Write8(ctx->ebp + 0x18, Read8(ctx->ebp + 0x18) + Hi8(ctx->edx));
    ctx->eax = kNativeDefaultHandler;
    FillNativeTable(ctx);
    StoreNative(ctx, 85, 0x296d78);
    return Ret(ctx);
}

// Just after native 102's initialiser saved edi: the fill without the flag test, then
// edi is restored from the word above (which this entry did not push: the caller's
// return address), and native 102 is registered again. The initialiser loads eax with
// the default handler before this point; the fill here still stores the default handler
// (a table filled with whatever eax held would read as every native registered), and the
// taken-slot test compares against it.
GUEST_ENTRY(0x1ab6b0, native_registration_initializer_1ab6b0) {
    ctx->eax = kNativeDefaultHandler;
    ctx->ecx = kNativeSlotCount;
    ctx->edi = kNativeSlotTable;
    GuestRepStos(ctx, 4);
    Write32(kNativeTableFilledFlag, 1);
    ctx->edi = Pop(ctx);
    StoreNative(ctx, 102, 0x297034);
    return Ret(ctx);
}

// Inside the call of native 475's initialiser: the last byte of the call and the bytes
// after it decode to inc dword [ebx + 0x95a208c4] and pop dword [eax + eax - 0x3d];
// then the initialiser of native 473 runs.
GUEST_ENTRY(0x1ae30e, static_native_registration_1ae30e) {
    uint32_t target = ctx->ebx + 0x95a208c4u;
    Write32(target, Read32(target) + 1);
    uint32_t popped = Pop(ctx);
    Write32(ctx->eax + ctx->eax - 0x3du, popped);
    return RegisterByCall(ctx, kCallingRegistrations[262]);
}

// After the call of native 469's initialiser has returned and its arguments are gone.
GUEST_ENTRY(0x1ac3d2, static_native_registration_1ac3d2) {
    Write8(0x4483c1, Lo8(ctx->eax));
    return Ret(ctx);
}
