/*
 * Turns rows of guest address and host function into a flat array indexed by address, so a lookup
 * costs one subtraction, one range test and one load. A build sets the shared array, lowest
 * address and span that LookupGuestFunction and the inline CallGuestIndirect read, so it has to
 * come before guest calls. A target the array does not answer goes to CallGuestIndirectSlow, which
 * passes kernel targets on and otherwise stops the program. The failure routines print the guest
 * stack first, and that scan uses the same address bounds to pick out return addresses.
 */
#include "runtime/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/memory.h"
#include "runtime/guest_memory.h"

GuestFunction* g_dispatch_array = nullptr;
uint32_t g_dispatch_lowest = 0xFFFFFFFF;
uint32_t g_dispatch_span = 0;
static uint32_t dispatch_end = 0;
static size_t dispatch_mapped = 0;  // bytes of the array's block

void BuildDispatchArrayFrom(const DispatchEntry* rows, uint32_t count) {
    // With no rows these values stay, the span stays 0 and every lookup misses.
    uint32_t lowest = 0xFFFFFFFF;
    uint32_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (rows[i].address < lowest) lowest = rows[i].address;
        if (rows[i].address >= end) end = rows[i].address + 1;
    }
    // The old block needs its old size, so it goes before the allocation overwrites
    // dispatch_mapped. The globals are plain variables: no guest call may run during a rebuild.
    FreeLargePageBlock(g_dispatch_array, dispatch_mapped);
    g_dispatch_array = nullptr;
    g_dispatch_span = 0;
    if (count > 0) {
        // On 2 MB pages: calls spread over the whole game touch a slot on another
        // 4 KB page almost every time, and the address translations they would
        // need outnumber what the processor keeps.
        g_dispatch_array = static_cast<GuestFunction*>(
            AllocateLargePageBlock(size_t{end - lowest} * sizeof(GuestFunction), &dispatch_mapped));
        if (!g_dispatch_array) FatalError("cannot allocate the dispatch array (%u slots)", end - lowest);
        // Rows at 0x11000 and 0x11005 give a span of 6 and fill slots 0 and 5. The gaps are not
        // written here, and callers read null there as "no function". For a duplicate address the
        // last row wins.
        for (uint32_t i = 0; i < count; ++i) g_dispatch_array[rows[i].address - lowest] = rows[i].function;
        g_dispatch_span = end - lowest;
    }
    g_dispatch_lowest = lowest;
    dispatch_end = end;
    LogLine("dispatch: %u functions in %08X-%08X", count, lowest, end);
}

void BuildDispatchArray() { BuildDispatchArrayFrom(kDispatchTable, kDispatchTableCount); }

GuestFunction LookupGuestFunction(uint32_t address) {
    // An address below the lowest wraps to a huge slot, so the one test below rejects both sides.
    uint32_t slot = address - g_dispatch_lowest;
    if (slot >= g_dispatch_span) return nullptr;
    return g_dispatch_array[slot];
}

void CallGuestIndirectSlow(GuestContext* ctx, uint32_t target) {
    // Target 0xFE000012 becomes ordinal 0x12. The return markers 0xFE00FFF0 and 0xFE00FFF4 match
    // this test too.
    if ((target & 0xFFFF0000u) == 0xFE000000u) return DispatchKernelCall(ctx, target & 0xFFFF);
    DumpGuestStack(ctx);
    FatalError("indirect call to unknown address %08X (return address %08X, esp %08X)", target,
               ReadGuestU32(ctx->esp), ctx->esp);
}

void FailJumpTable(GuestContext* ctx, uint32_t jump_address, uint32_t target) {
    DumpGuestStack(ctx);
    FatalError("jump table at %08X went to unknown target %08X", jump_address, target);
}

void FailUnreachable(GuestContext* ctx, uint32_t address) {
    DumpGuestStack(ctx);
    FatalError("reached code at %08X that analysis marked unreachable (esp %08X)", address, ctx->esp);
}

void FailGuestState(GuestContext* ctx, uint32_t address, const char* what) {
    DumpGuestStack(ctx);
    FatalError("guest routine %08X cannot go on: %s", address, what);
}

void FailMissingTranslation(GuestContext* ctx, uint32_t address, const char* name) {
    DumpGuestStack(ctx);
    FatalError("guest function %08X (%s) is not translated yet", address, name);
}

void CallMissingTranslation(GuestContext* ctx, uint32_t address, const char* name, GuestFunction self) {
    GuestFunction f = LookupGuestFunction(address);
    // The array may hold the calling stub itself at this address; without the comparison it would
    // call itself forever.
    if (f && f != self) return f(ctx);
    FailMissingTranslation(ctx, address, name);
}

void FailUntranslatedEntry(GuestContext* ctx, uint32_t address) {
    DumpGuestStack(ctx);
    FatalError("entry %08X begins inside an instruction and has no translation", address);
}

// The committed ranges that a stack scan may read without faulting.
static uint32_t CommittedEnd(uint32_t address) {
    if (address < kGuestRamSize) return kGuestRamSize;
    if (address >= kPhysicalBase && address < kPhysicalBase + kPhysicalSize) return kPhysicalBase + kPhysicalSize;
    if (address >= kPhysicalMirrorBase && address < kPhysicalMirrorBase + kPhysicalSize)
        return kPhysicalMirrorBase + kPhysicalSize;
    if (address >= kKernelAreaBase && address < kKernelAreaEnd) return kKernelAreaEnd;
    return address;  // unknown: read nothing
}

static bool LooksLikeReturnAddress(uint32_t v) {
    // The checks below read up to 7 bytes before v, hence the + 7. A return address may lie past
    // the last entry address, inside that function's body, hence the 256 bytes of slack.
    if (v < g_dispatch_lowest + 7 || v >= dispatch_end + 256) return false;
    // v itself is not read, so it may equal the RAM size; v below 7 wraps and fails.
    if (v - 7 >= kGuestRamSize || v > kGuestRamSize) return false;  // the image lives in guest RAM
    auto at = [&](uint32_t back) { return ReadGuestU8(v - back); };
    if (at(5) == 0xE8) return true;
    // FF with 2 in the middle three bits of the next byte is an indirect call: in FF D0, D0 & 38
    // is 10. The later tests look for the same pair further back, for forms with longer operands.
    if (at(2) == 0xFF && (at(1) & 0x38) == 0x10) return true;
    if (at(2) != 0xFF && (at(2) & 0x38) == 0x10 && at(3) == 0xFF) return true;
    if ((at(5) & 0x38) == 0x10 && at(6) == 0xFF) return true;
    if ((at(6) & 0x38) == 0x10 && at(7) == 0xFF) return true;
    return false;
}

void DumpGuestStack(const GuestContext* ctx) {
    std::fputs("guest stack (likely return addresses):", stderr);
    uint32_t esp = ctx->esp;
    // Before the reservation exists, a guest read would fault on the host.
    if (esp <= 0xFFFEFFFF && GuestMemoryReserved()) {
        uint64_t limit = uint64_t{esp} + 0x10000;
        uint64_t committed = CommittedEnd(esp);
        if (committed < limit) limit = committed;
        int printed = 0;
        // 64-bit addresses keep a + 4 from wrapping near the top of the guest space.
        for (uint64_t a = esp; a + 4 <= limit && printed < 24; a += 4) {
            uint32_t v = ReadGuestU32(static_cast<uint32_t>(a));
            if (!LooksLikeReturnAddress(v)) continue;
            const char* prefix = (printed % 6 == 0) ? "\n   " : "";
            std::fprintf(stderr, "%s %08X@+%X", prefix, v, static_cast<uint32_t>(a - esp));
            ++printed;
        }
    }
    std::fprintf(stderr, "\n  eax %08X ecx %08X edx %08X ebx %08X esp %08X ebp %08X esi %08X edi %08X\n", ctx->eax,
                 ctx->ecx, ctx->edx, ctx->ebx, ctx->esp, ctx->ebp, ctx->esi, ctx->edi);
    std::fflush(stderr);
}
