// math_acos (guest 0x13450), as its description gives it: the runtime's acos core replaces
// st0 by atan2(sqrt((1 - x)(1 + x)), x) for |x| <= 1, in double on the widened f32 argument.
#pragma once
#include <cmath>
#include <limits>

namespace models {
inline double ModelMathAcos(float xf) {
    const double x = xf;
    // Open reading: "sends other arguments through the runtime's error path (operation code
    // 13)"; the services list says "no error for arguments outside the domain (a NaN
    // results)". The model gives a NaN for |x| > 1 and for a NaN x, without choosing its bits.
    if (!(std::fabs(x) <= 1.0)) return std::numeric_limits<double>::quiet_NaN();
    return std::atan2(std::sqrt((1.0 - x) * (1.0 + x)), x);
}
}  // namespace models
