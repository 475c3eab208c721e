// The dispatch table: every guest code address that can be reached at run time
// has a host function; indirect calls find it through a flat array.
#pragma once
#include <cstdint>

#include "runtime/guest_context.h"

struct DispatchEntry {
    uint32_t address;
    GuestFunction function;
};

// Generated with the translated code (or a test program's own guest code).
extern const DispatchEntry kDispatchTable[];
extern const uint32_t kDispatchTableCount;
extern const uint32_t kExpectedEntryPoint;
extern const char kExpectedXbeSha256[];  // 64 lower-case hex digits, or empty when unknown

// The flat array: slot (address - lowest) for every address in [lowest, lowest + count).
extern GuestFunction* g_dispatch_array;
extern uint32_t g_dispatch_lowest;
extern uint32_t g_dispatch_span;  // end - lowest; 0 until the array is built

void BuildDispatchArray();
// Builds the array from given rows (sorted or not); used by start-up and by tests.
void BuildDispatchArrayFrom(const DispatchEntry* rows, uint32_t count);
GuestFunction LookupGuestFunction(uint32_t address);

// Kernel call targets and unknown addresses. Cold: every indirect call site of the
// translated code carries a call of it, and the compiler keeps those calls apart from
// the call sites' straight path.
[[gnu::cold]] void CallGuestIndirectSlow(GuestContext* ctx, uint32_t target);

// An indirect call or jump of translated code: one range test, one load, a tail call.
inline void CallGuestIndirect(GuestContext* ctx, uint32_t target) {
    uint32_t slot = target - g_dispatch_lowest;
    if (slot < g_dispatch_span) [[likely]] {
        GuestFunction f = g_dispatch_array[slot];
        if (f) [[likely]]
            return f(ctx);
    }
    CallGuestIndirectSlow(ctx, target);
}

[[noreturn]] void FailJumpTable(GuestContext* ctx, uint32_t jump_address, uint32_t target);
[[noreturn]] void FailUnreachable(GuestContext* ctx, uint32_t address);
// A guest state the routine at `address` must not go on from (for example a record
// address of 0 that the guest would write through): stops the program with `what`.
[[noreturn]] void FailGuestState(GuestContext* ctx, uint32_t address, const char* what);
// A dispatch entry whose guest function nobody has translated yet.
[[noreturn]] void FailMissingTranslation(GuestContext* ctx, uint32_t address, const char* name);
// A secondary entry that begins inside an instruction, with no translation.
[[noreturn]] void FailUntranslatedEntry(GuestContext* ctx, uint32_t address);
// Prints likely return addresses on the guest stack and the registers; never faults.
void DumpGuestStack(const GuestContext* ctx);

// The kernel's call dispatcher: ordinal = target & 0xFFFF for targets 0xFE00xxxx.
void DispatchKernelCall(GuestContext* ctx, uint32_t ordinal);

// The body of a generated stub: a guest function that is called but not translated.
// When the dispatch array holds another function at the address (a test's host fake),
// that function runs; otherwise the program stops naming the address.
void CallMissingTranslation(GuestContext* ctx, uint32_t address, const char* name, GuestFunction self);
