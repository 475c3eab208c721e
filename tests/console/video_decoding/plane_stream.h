// Plane bit streams for the plane decoder's tests: bits laid out least significant first
// in words behind a reader record that already holds the first `held` of them.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/guest_memory.h"

namespace video_test {

inline void PlacePlaneBits(const std::vector<int>& bits, uint32_t held, uint32_t reader, uint32_t stream,
                           uint32_t stream_bytes, uint32_t first_word) {
    uint32_t buffer = 0;
    for (uint32_t i = 0; i < held; ++i) buffer |= uint32_t(bits[i]) << i;
    for (uint32_t i = 0; i < stream_bytes; ++i) WriteGuestU8(stream + i, 0);
    for (size_t i = held; i < bits.size() && (i - held) / 8 < stream_bytes; ++i)
        WriteGuestU8(stream + uint32_t((i - held) / 8),
                     uint8_t(ReadGuestU8(stream + uint32_t((i - held) / 8)) | (bits[i] << ((i - held) % 8))));
    WriteGuestU32(reader, stream);
    WriteGuestU32(reader + 4, first_word);
    WriteGuestU32(reader + 8, buffer);
    WriteGuestU32(reader + 12, held);
}

// n bytes of guest memory.
inline std::vector<uint8_t> GuestBytes(uint32_t address, uint32_t n) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = ReadGuestU8(address + i);
    return v;
}

// n random bits.
template <class Rng>
std::vector<int> RandomPlaneBits(Rng& rng, size_t n) {
    std::vector<int> b(n);
    for (int& x : b) x = int(rng() & 1);
    return b;
}

// Bits the reader has consumed since it was placed.
inline uint32_t ConsumedPlaneBits(uint32_t reader, uint32_t stream, uint32_t held) {
    return held + 8 * (ReadGuestU32(reader) - stream) - ReadGuestU32(reader + 12);
}

}  // namespace video_test
