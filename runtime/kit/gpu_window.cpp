#include "gpu/nv2a.h"
#include "runtime/kit/kit.h"

GpuWindowAccess GpuWindow{Nv2aMmioRead, Nv2aMmioWrite};
