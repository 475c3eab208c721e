// Calls from the system library into the kernel: through the image's import slots, with
// the kernel's statuses (negative is failure).
#pragma once
#include "runtime/kit/kit.h"

namespace guest::kernel_calls {
constexpr uint32_t kImportSlots = 0x2293c0;

// The number of the import slot at a guest address.
constexpr uint32_t ImportSlot(uint32_t address) { return (address - kImportSlots) / 4; }
inline bool Failed(uint32_t status) { return S32(status) < 0; }
// The word in import slot n: a kernel function (0xFE000000 + ordinal) or a data export's address.
inline uint32_t KernelSlot(uint32_t n) { return Read32(kImportSlots + 4 * n); }
// A stdcall kernel function (it removes its arguments); eax.
template <class... A>
uint32_t Kernel(GuestContext* ctx, uint32_t ret, uint32_t slot, A... args) {
    CallStdcall(ctx, ret, KernelSlot(slot), static_cast<uint32_t>(args)...);
    return ctx->eax;
}
}  // namespace guest::kernel_calls
