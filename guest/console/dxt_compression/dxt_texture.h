// The texture compressor's block fits: rounding to integer levels through the guest C
// runtime, shared by the colour quantisation, the single-colour fit and the alpha fit.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
namespace dxt_texture {
// floor(x) by the runtime's floor, then its truncating conversion: eax as a signed level.
// The two return addresses are those of the calling routine's two calls.
int32_t FloorToLevel(GuestContext* ctx, double x, uint32_t floor_return, uint32_t ftol_return);
}  // namespace dxt_texture
}  // namespace guest
