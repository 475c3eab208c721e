// A fixture for the video converters: random luma, chroma and alpha planes, the row state
// pointing into them with distinctive scratch and spare words, and a destination region
// of guard bytes that a test compares whole.
#pragma once
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace yuv_test {

constexpr uint32_t kState = 0x491468, kPitch = 0x2000;
constexpr uint32_t kLuma0 = 0x01800000, kLuma1 = 0x01801000, kCb = 0x01802000, kCr = 0x01803000,
                   kAlpha0 = 0x01804000, kAlpha1 = 0x01805000;
constexpr uint32_t kRegion = 0x01900000, kRegionBytes = 0x10000, kDst0 = 0x01900100, kDst1 = 0x01908100;

struct YuvPlanesFixture : GuestFixture {
    std::mt19937 rng{1032};
    uint32_t Rand(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); }

    void FillPlanes() {
        for (uint32_t a : {kLuma0, kLuma1, kCb, kCr, kAlpha0, kAlpha1})
            for (uint32_t i = 0; i < 128; ++i) WriteGuestU8(a + i, uint8_t(Rand(0, 255)));
        for (uint32_t i = 0; i < kRegionBytes; i += 4) WriteGuestU32(kRegion + i, 0xA5C3A5C3 ^ i);
        const uint32_t state[18] = {kDst0, kDst1, kLuma0 + 3, kLuma1 + 5, kCb + 7, kCr + 11, kAlpha0 + 13,
                                    kAlpha1 + 17, 0x7E7E0001, 0x7E7E0002, 0x7E7E0003, 0xC1, 0xC2, 0xC3, 0xC4,
                                    0xC5, 0xC6, kPitch};
        for (uint32_t i = 0; i < 18; ++i) WriteGuestU32(kState + 4 * i, state[i]);
    }
    std::vector<uint32_t> State() { return ReadWords(kState, 18); }
    std::vector<uint8_t> Region() {
        std::vector<uint8_t> r(kRegionBytes);
        for (uint32_t i = 0; i < kRegionBytes; ++i) r[i] = ReadGuestU8(kRegion + i);
        return r;
    }
    // The state and the whole region as expected, naming the first byte that differs.
    void ExpectOutcome(const std::vector<uint32_t>& state, const std::vector<uint8_t>& region,
                       const std::string& what) {
        EXPECT_EQ(State(), state) << what;
        const std::vector<uint8_t> got = Region();
        for (uint32_t i = 0; i < kRegionBytes; ++i)
            if (got[i] != region[i]) {
                ADD_FAILURE() << what << std::hex << ": first difference at " << kRegion + i;
                break;
            }
    }
};

}  // namespace yuv_test
