// Where the kit's register-window accesses go: the GPU emulation's register file.
#include "gpu/nv2a.h"
#include "runtime/kit/kit.h"

uint32_t (*GpuWindowRead)(uint32_t guest_address, uint32_t size) = Nv2aMmioRead;
void (*GpuWindowWrite)(uint32_t guest_address, uint32_t value, uint32_t size) = Nv2aMmioWrite;
