// matrix4x4_transform_vec4 (guest 0xebbf0), as its description gives it: the row vector times
// the matrix (row r at +16r), out[i] = f32(((in0·M[0][i] + in1·M[1][i]) + in2·M[2][i]) +
// in3·M[3][i]).
#pragma once
#include <array>

namespace models {
using Matrix4 = std::array<float, 16>;  // row by row
using Vec4 = std::array<float, 4>;
inline Vec4 ModelMatrix4x4TransformVec4(const Matrix4& m, const Vec4& in) {
    Vec4 out{};
    for (int i = 0; i < 4; ++i) {
        const double sum = ((static_cast<double>(in[0]) * m[i] + static_cast<double>(in[1]) * m[4 + i]) +
                            static_cast<double>(in[2]) * m[8 + i]) +
                           static_cast<double>(in[3]) * m[12 + i];
        out[i] = static_cast<float>(sum);
    }
    return out;
}
}  // namespace models
