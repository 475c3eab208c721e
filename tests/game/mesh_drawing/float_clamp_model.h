// Model of float_clamp (its description gives no guest address), from its description (a
// helper of the script interpreter that the particle drawing calls).
#pragma once

namespace models {

// cdecl (f32 value, f32 min, f32 max): st(0) = min when value < min, max when value > max,
// else value.
// Judged (not by the model's author): the routine's own description holds: "min when value <
// min (ordered); otherwise value when value < max (ordered); otherwise max (a NaN value
// yields max)".
inline double FloatClamp(float value, float min, float max) {
    if (value < min) return min;
    if (value < max) return value;
    return max;
}

}  // namespace models
