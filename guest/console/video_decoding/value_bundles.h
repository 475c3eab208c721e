// The plane decoder's value bundles (48-byte records in its frame) and the high-nibble
// tree set of the colours, as the bundle readers and the plane decoder share them.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::video {

constexpr uint32_t kBundleRead = 0, kBundleEnd = 4, kBundleFirst = 8, kBundleSecond = 12, kBundleTree = 16,
                   kBundleCountBits = 40, kBundleBuffer = 44, kBundleBytes = 48;
constexpr uint32_t kBundleCount = 9;

// High-nibble tree set (388 bytes): orders, peek lengths, table addresses of trees 0..15,
// then the last high nibble decoded.
constexpr uint32_t kNibbleOrders = 0, kNibbleLengths = 256, kNibbleTables = 320, kLastNibble = 384,
                   kNibbleSetBytes = 388;

// The room of each bundle buffer of the plane being decoded. The stream gives counts and
// runs without checking them against the buffers; a chunk is cut at its buffer's room.
// The plane decoder sets the nine rooms before it reads; a buffer it did not set has the
// `unset` room (the reader passes its chunk's size).
void SetBundleRooms(const uint32_t buffers[kBundleCount], const uint32_t bytes[kBundleCount]);
uint32_t BundleRoom(uint32_t buffer, uint32_t unset);

}  // namespace guest::video
