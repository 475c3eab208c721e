// time_seconds (guest 0x27420), from its description: when the timing flag at guest 0x2c5180
// is 0, what tick_seconds returns; otherwise f = the counter's high word as signed (plus K
// when negative) times K, g = its low word as signed (plus K when negative), K the f64 at
// guest 0x22fdb8, and the result (f + g) * (the f32 at 0x296428), all in double.
#pragma once
#include "frames_trees_model_support.h"

namespace models::frames_trees {

// The counter as an unsigned 64-bit number in seconds: (f + g) * S as above.
inline double CounterSeconds(uint64_t counter) {
    const double k = ReadGuest<double>(0x22fdb8);
    const uint32_t hi = static_cast<uint32_t>(counter >> 32), lo = static_cast<uint32_t>(counter);
    double f = vr::S32(hi);
    if (vr::S32(hi) < 0) f += k;
    f = f * k;
    double g = vr::S32(lo);
    if (vr::S32(lo) < 0) g += k;
    return (f + g) * static_cast<double>(ReadGuest<float>(0x296428));
}

// `counter` is the time-stamp counter the routine reads; `tick_seconds` what tick_seconds
// (guest 0x4b100, a clock whose reading the model takes as given) returns.
inline double TimeSeconds(uint64_t counter, double tick_seconds) {
    if (ReadGuestU32(0x2c5180) == 0) return tick_seconds;
    return CounterSeconds(counter);
}

}  // namespace models::frames_trees
