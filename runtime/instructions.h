// Helpers for the guest instructions that translated code does not express inline:
// repeated string moves and stores, the rare x87 instructions, CPUID, the time-stamp
// counter, software interrupts, port I/O and the log of untranslated instructions.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"

// The general forms of GuestRepMovs and GuestRepStos below: any count, either direction,
// ranges that pass the top of the 4 GB space.
void GuestRepMovsLong(GuestContext* ctx, uint32_t size);
void GuestRepStosLong(GuestContext* ctx, uint32_t size);

// Up to this many bytes a forward REP MOVS or REP STOS that stays below the top of the
// space is done in line, element by element: most are a few words (a record cleared,
// a small block copied), for which the call costs more than the copy.
constexpr uint32_t kRepInlineBytes = 64;

// REP MOVSB / MOVSW / MOVSD (size 1, 2, 4): ecx elements from esi to edi in the direction of DF.
inline void GuestRepMovs(GuestContext* ctx, uint32_t size) {
    const uint32_t count = ctx->ecx, total = count * size;
    const uint32_t from = ctx->esi, to = ctx->edi;
    // Ascending order copies a destination below its source or apart from it as the
    // instruction does; one that starts inside the source takes the general path.
    if (ctx->df == 0 && count <= kRepInlineBytes / size && from <= 0xFFFFFFFFu - kRepInlineBytes &&
        to <= 0xFFFFFFFFu - kRepInlineBytes && (to <= from || to - from >= total)) {
        for (uint32_t i = 0; i < count; ++i) {
            if (size == 4)
                WriteGuest<uint32_t>(to + 4 * i, ReadGuest<uint32_t>(from + 4 * i));
            else if (size == 2)
                WriteGuest<uint16_t>(to + 2 * i, ReadGuest<uint16_t>(from + 2 * i));
            else
                WriteGuest<uint8_t>(to + i, ReadGuest<uint8_t>(from + i));
        }
        ctx->esi = from + total;
        ctx->edi = to + total;
        ctx->ecx = 0;
        return;
    }
    GuestRepMovsLong(ctx, size);
}

// REP STOSB / STOSW / STOSD (size 1, 2, 4): ecx copies of the low bytes of eax from edi on.
inline void GuestRepStos(GuestContext* ctx, uint32_t size) {
    const uint32_t count = ctx->ecx, to = ctx->edi, value = ctx->eax;
    if (ctx->df == 0 && count <= kRepInlineBytes / size && to <= 0xFFFFFFFFu - kRepInlineBytes) {
        for (uint32_t i = 0; i < count; ++i) {
            if (size == 4)
                WriteGuest<uint32_t>(to + 4 * i, value);
            else if (size == 2)
                WriteGuest<uint16_t>(to + 2 * i, static_cast<uint16_t>(value));
            else
                WriteGuest<uint8_t>(to + i, static_cast<uint8_t>(value));
        }
        ctx->edi = to + count * size;
        ctx->ecx = 0;
        return;
    }
    GuestRepStosLong(ctx, size);
}

// FLD / FSTP of an 80-bit operand at a guest address.
double LoadX87Extended(uint32_t address);
void StoreX87Extended(uint32_t address, double value);
// FXAM: classifies st(0) into C0, C1, C2, C3.
void X87Examine(GuestContext* ctx);
// FPREM (flag 0) and FPREM1 (flag 1).
void X87PartialRemainder(GuestContext* ctx, int flag);
// FXTRACT.
void X87Extract(GuestContext* ctx);
// FSTENV/FNSTENV (flag 1) and FLDENV (flag 0): the 28-byte environment image.
void X87StoreLoadEnvironment(GuestContext* ctx, uint32_t address, int flag);
// FSAVE/FNSAVE (flag 1) and FRSTOR (flag 0): the 108-byte state image.
void X87SaveRestoreState(GuestContext* ctx, uint32_t address, int flag);

// CPUID of the console's processor: leaf in eax; fills eax, ebx, ecx, edx.
void EmulateCpuid(GuestContext* ctx);
// RDTSC: a counter of 733,333,333 counts per second from the host's monotonic origin.
uint64_t ReadGuestTimestamp(GuestContext* ctx);
// When set (by tests), RDTSC reads this function instead of the clock.
extern uint64_t (*GuestTimestampOverride)();
// INT n and INT3 at the guest address.
void GuestSoftwareInterrupt(GuestContext* ctx, uint32_t address, uint32_t vector);
// IN and OUT: no device answers; both are logged.
uint32_t GuestPortIn(GuestContext* ctx, uint32_t port, uint32_t size);
// When set (by tests), IN answers with this function instead of 0.
extern uint32_t (*GuestPortInOverride)(uint32_t port, uint32_t size);
void GuestPortOut(GuestContext* ctx, uint32_t port, uint32_t value, uint32_t size);
// Reports an instruction without translation, once per guest address.
void LogUnimplementedInstruction(GuestContext* ctx, uint32_t address, const char* text);

// Exception codes of a faulting guest division.
constexpr uint32_t kStatusIntegerDivideByZero = 0xC0000094;
constexpr uint32_t kStatusIntegerOverflow = 0xC0000095;
// A guest DIV or IDIV at the address divided by zero or overflowed its quotient.
// The kernel's exception path raises it in the guest; until that exists this ends
// the program naming the address. Never returns to the dividing instruction.
[[noreturn]] void RaiseGuestIntegerDivideException(GuestContext* ctx, uint32_t address, uint32_t status);
