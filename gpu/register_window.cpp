// Where translated code's loads and stores inside the GPU register window go: the
// NV2A's register file. The kit declares the hook; it is defined here, above the kit,
// so that the runtime layer does not reach up into the GPU.
#include "gpu/nv2a.h"
#include "runtime/kit/kit.h"

GpuWindowAccess GpuWindow{Nv2aMmioRead, Nv2aMmioWrite};
