// Stand-in for the kernel's export registration until the kernel core is part of
// the runtime library.
#include <cstdint>

#include "kernel/kernel_exports.h"

void RegisterKernelFunction(uint32_t, KernelFunction) {}
