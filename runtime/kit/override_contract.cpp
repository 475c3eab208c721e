/*
 * Reads stack arguments for host overrides and performs their callee-side return; arguments are
 * addressed from the entry esp, before a return helper moves it.
 */
#include "runtime/kit/override_contract.h"

#include <cstring>

#include "runtime/guest_memory.h"

uint32_t ReadGuestStackArg(uint32_t esp, uint32_t n) { return ReadGuestU32(esp + 4 + 4 * n); }

float ReadGuestStackFloat(uint32_t esp, uint32_t n) {
    uint32_t bits = ReadGuestStackArg(esp, n);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void ReturnFromSoundOverride(GuestContext* ctx, uint32_t value, uint32_t argument_count) {
    ctx->eax = value;
    // With two arguments esp rises by 12.
    ctx->esp += 4 + 4 * argument_count;
}

void ReturnFromOverride(GuestContext* ctx, uint32_t value, uint32_t argument_bytes) {
    ctx->eax = value;
    ctx->esp += 4 + argument_bytes;
}
