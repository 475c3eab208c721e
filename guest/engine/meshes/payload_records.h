// The payload records that object52_c owns, as offsets into their guest bytes. The mesh
// code names the same bytes MeshData or MeshSource (PayloadSet), MeshElement or MeshSection
// (PayloadItem), MeshNode (PayloadNode), MeshNodeSlot (NodeSubRecord) and InfluencePoint
// (PayloadTableEntry).
#pragma once

#include <cstdint>

namespace guest::payload {

// PayloadSet, 64 bytes.
struct PayloadSet {
    static constexpr uint32_t kSize = 64, kKind = 0, kItemCount = 24, kItems = 28, kMaxItems = 9;
};
// PayloadItem, 14,164 bytes.
struct PayloadItem {
    static constexpr uint32_t kSize = 14164, kExtension = 4, kWord8 = 8, kNodeCount = 12, kFirstNode = 20,
                              kWord24 = 24, kCountA = 28, kFiveA = 32, kThreeA = 36, kNineA = 40, kWordsA = 44,
                              kListsA = 48, kCountB = 52, kCountC = 56, kCountD = 60, kFiveB = 64, kThreeB = 68,
                              kNineB = 72, kWordsB = 76, kListsB = 80, kGridsC = 84, kGridsD = 88, kWord92 = 92,
                              kWord96 = 96, kCountE = 100, kThreeE = 104, kMatricesE = 108, kFirstTable = 124,
                              kFirstTableEntries = 255, kSecondTable = 9304, kSecondTableRows = 45;
};
// PayloadNode, 176 bytes: three u16 arrays (16-bit count, pointer), a byte list, two
// sub-records and the chain links.
struct PayloadNode {
    static constexpr uint32_t kSize = 176, kWord0 = 0, kArrays[3] = {4, 20, 12}, kByteCount = 28, kBytes = 29,
                              kChildCount = 64, kWord68 = 68, kWord72 = 72, kSubRecords = 76, kNext = 168,
                              kChild = 172;
};
// NodeSubRecord, 40 bytes.
struct NodeSubRecord {
    static constexpr uint32_t kSize = 40, kWord0 = 0, kWord28 = 28, kArrays[3] = {4, 20, 12};
};
// PayloadTableEntry, 36 bytes.
struct PayloadTableEntry {
    static constexpr uint32_t kSize = 36;
};

}  // namespace guest::payload
