#include "runtime/dispatch.h"
#include "runtime/log.h"

// Replaced by the kernel's call dispatcher once the export table exists.
void DispatchKernelCall(GuestContext* ctx, uint32_t ordinal) {
    FatalError("kernel call %u reached before the kernel exists", ordinal);
}
