// Stand-ins for functions of other kernel and diagnostics modules that the memory
// code calls, until those modules are part of the runtime library.
#include <cstdint>

#include "kernel/kernel_exports.h"
#include "render/frame_number.h"
#include "runtime/write_watch.h"

void ArmWriteWatch(uint32_t, uint32_t) {}
uint32_t GetFrameNumber() { return 0; }
void RegisterKernelFunction(uint32_t, KernelFunction) {}
