// The shared random sequence evaluated on a host copy of its table, for the tests.
#pragma once
#include <array>
#include <cstdint>
#include <random>

#include "support/guest_fixture.h"

namespace proc_texture_test {
constexpr uint32_t kTable = 0x449278, kIndex = 0x449478;

struct RandomModel {
    std::array<uint32_t, 64> words{};
    uint32_t index = 0;
    uint32_t Next() {
        const uint32_t v = words[((index & 0xFC) ^ 0x80) / 4];
        index = (index + 4) & 0xFC;
        words[index / 4] ^= v;
        return v;
    }
    // Fills the model and the guest table alike with random non-zero words.
    void Seed(std::mt19937& rng, uint32_t start_index) {
        for (uint32_t k = 0; k < 64; ++k) {
            words[k] = rng() | 0x100;
            WriteGuestU32(kTable + 4 * k, words[k]);
        }
        index = start_index;
        WriteGuestU32(kIndex, start_index);
    }
    bool MatchesGuest() const {
        for (uint32_t k = 0; k < 64; ++k)
            if (ReadGuestU32(kTable + 4 * k) != words[k]) return false;
        return ReadGuestU32(kIndex) == index;
    }
};
}  // namespace proc_texture_test
