// Shared helpers of the swizzle tests: the reference address rule is the host
// renderer's own (SwizzleMasks, DepositBits), an implementation apart from the guest's.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "render/texture_images.h"
#include "runtime/kit/kit.h"
#include "support/guest_fixture.h"

namespace swizzle_test {
// Texel index of (x, y) on a W x H surface; coordinates wrap as the spread drops bits.
inline uint32_t Index(uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    SwizzleMaskPair m = SwizzleMasks(w, h);
    return DepositBits(x, m.u) | DepositBits(y, m.v);
}
// Bytes of a swizzled W x H surface (sides rounded up to powers of two).
inline uint32_t SurfaceBytes(uint32_t w, uint32_t h, uint32_t bpt) {
    SwizzleMaskPair m = SwizzleMasks(w, h);
    return ((m.u | m.v) + 1) * bpt;
}
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() | 1);   // never 0, so a missed texel shows
    return v;
}
// A zlib stream of the data at the level, made by the host's zlib.
inline std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, int level) {
    uLongf size = compressBound(data.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), data.size(), level), Z_OK);
    out.resize(size);
    return out;
}
}  // namespace swizzle_test
