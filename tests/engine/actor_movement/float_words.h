// The word of an f32 and back, for the movement tests' fixture data and expectations.
#pragma once
#include <cstdint>
#include <cstring>

inline uint32_t W(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
inline float F(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
