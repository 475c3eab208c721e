// The element array through a memory archive (the compact index is the engine's own):
// the stored form, the transient elements dropped on saving, the storage regrown to the
// limit, loading, stored counts that cannot be loaded, and the bounds-tested removal.
#include <cstring>

#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

struct ElementArrayTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        Fake(0x10ade0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 base_serialised.push_back({c->ecx, a[0]});
                 return 0u;
             }));
        Fake(0x13580, Cdecl(3, [](GuestContext*, const std::vector<uint32_t>& a) {
                 std::memmove(GuestPtr(a[0]), GuestPtr(a[1]), a[2]);
                 return a[0];
             }));
        texture = AllocData(1304);
    }
    // live elements of types from `types`, each with bytes 1 .. 7 of its own, in storage
    // of `slots` slots, with the limit.
    void SetElements(std::vector<uint8_t> types, uint32_t slots, uint32_t limit) {
        const uint32_t data = AllocData(8 * slots + 8);
        heap_blocks[data] = 8 * slots + 8;
        for (uint32_t i = 0; i < slots; ++i) {
            const uint8_t type = i < types.size() ? types[i] : 0xEE;
            const uint8_t bytes[8] = {type, uint8_t(0x10 + i), uint8_t(0x20 + i), uint8_t(0x30 + i),
                                      uint8_t(0x40 + i), uint8_t(0x50 + i), uint8_t(0x60 + i), uint8_t(0x70 + i)};
            WriteBytes(data + 8 * i, bytes, 8);
        }
        WriteWords(texture + 248, {limit, static_cast<uint32_t>(types.size()), data, slots, slots});
    }
    std::vector<uint8_t> Element(uint32_t i) {
        std::vector<uint8_t> e(8);
        for (uint32_t j = 0; j < 8; ++j) e[j] = ReadGuestU8(ReadGuestU32(texture + 256) + 8 * i + j);
        return e;
    }
    // The compact index of a value, as the engine's archive routine writes it.
    std::vector<uint8_t> CompactIndex(uint32_t value) {
        const uint32_t slot = AllocData(4);
        WriteWords(slot, {value});
        archive_bytes.clear();
        CallCdecl(0x37fc0, {MakeArchive(false, true), slot});
        return archive_bytes;
    }
    uint32_t texture = 0;
    std::vector<std::pair<uint32_t, uint32_t>> base_serialised;
};

// 10 live, 3 of them transient: 7 are written, each transient one replaced by the last live
// one; the slots behind them are removed first, then the storage grows back to the limit.
TEST_F(ElementArrayTest, SavingDropsTransientElementsAndRegrowsToTheLimit) {
    std::vector<uint8_t> stream = CompactIndex(7);
    archive_bytes.clear();
    SetElements({3, 31, 7, 200, 30, 0, 9, 12, 31, 4}, 12, 40);
    for (uint32_t i : {0u, 7u, 2u, 9u, 4u, 5u, 6u}) {  // each dropped one takes the last live one
        const std::vector<uint8_t> e = Element(i);
        stream.insert(stream.end(), e.begin(), e.end());
    }
    const uint32_t archive = MakeArchive(false, true);
    CallThiscall(0x118dc0, texture, {archive});
    EXPECT_EQ(base_serialised, (std::vector<std::pair<uint32_t, uint32_t>>{{texture, archive}}));
    EXPECT_EQ(ReadGuestU32(texture + 252), 7u);
    // The byte counts are reported for the 7 slots left.
    ASSERT_EQ(archive_counts.size(), 1u);
    EXPECT_EQ(archive_counts[0].first, 56u);
    EXPECT_EQ(archive_bytes, stream);
    EXPECT_EQ(ReadGuestU32(texture + 260), 40u);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(Element(i), std::vector<uint8_t>(stream.end() - 56 + 8 * i, stream.end() - 48 + 8 * i)) << i;
}

// The walk goes down to element 0: a transient first element is dropped too (the last live
// one takes its slot).
TEST_F(ElementArrayTest, SavingDropsATransientFirstElement) {
    SetElements({31, 5, 40}, 3, 3);
    CallThiscall(0x118dc0, texture, {MakeArchive(false, true)});
    EXPECT_EQ(ReadGuestU32(texture + 252), 1u);
    EXPECT_EQ(Element(0), (std::vector<uint8_t>{5, 0x11, 0x21, 0x31, 0x41, 0x51, 0x61, 0x71}));
}

// Without the saving flag nothing is dropped: the whole slot array goes out.
TEST_F(ElementArrayTest, AnArchiveThatIsNotSavingKeepsEverySlot) {
    SetElements({3, 31, 7}, 4, 4);
    const uint32_t archive = MakeArchive(false, false);
    CallThiscall(0x118dc0, texture, {archive});
    EXPECT_EQ(ReadGuestU32(texture + 252), 3u);
    EXPECT_EQ(ReadGuestU32(texture + 260), 4u);
    EXPECT_EQ(archive_counts, (std::vector<std::pair<uint32_t, uint32_t>>{{32, 32}}));
}

TEST_F(ElementArrayTest, LoadingReadsTheStoredElements) {
    for (uint32_t n : {0u, 5u}) {
        SetElements({1, 2}, 3, 16);
        std::vector<uint8_t> stream = CompactIndex(n);
        for (uint32_t i = 0; i < 8 * n; ++i) stream.push_back(static_cast<uint8_t>(0xA0 + 3 * i));
        archive_bytes = stream;
        archive_read_position = 0;
        const uint32_t archive = MakeArchive(true, false);
        CallThiscall(0x118dc0, texture, {archive});
        EXPECT_EQ(archive_read_position, stream.size());
        // The stored elements, then slots up to the limit.
        EXPECT_EQ(ReadGuestU32(texture + 260), 16u) << n;
        for (uint32_t i = 0; i < 8 * n; ++i)
            ASSERT_EQ(ReadGuestU8(ReadGuestU32(texture + 256) + i), static_cast<uint8_t>(0xA0 + 3 * i)) << i;
        // The array function on its own: eax is the archive.
        archive_read_position = 0;
        const uint32_t array = AllocData(12);
        WriteWords(array, {0, 0, 0});   // an empty array: no storage yet
        EXPECT_EQ(CallCdecl(0x118c80, {archive, array}), archive);
        EXPECT_EQ(ReadWords(array + 4, 2), (std::vector<uint32_t>{n, n}));  // max = the stored count
    }
}

TEST_F(ElementArrayTest, StoredCountsThatCannotBeLoadedEndTheLoad) {
    for (uint32_t n : {0xFFFFFFFFu, 0x10000000u, 0x80000000u}) {
        archive_bytes = CompactIndex(n);
        archive_read_position = 0;
        const uint32_t archive = MakeArchive(true, false), array = AllocData(12);
        EXPECT_DEATH(CallCdecl(0x118c80, {archive, array}),
                     "00118C80.*texture_element_array_serialize: stored element count -?[0-9]+ is out of range");
    }
}

TEST_F(ElementArrayTest, AnElementIsEightSingleByteTransfers) {
    std::vector<std::pair<uint32_t, uint32_t>> transfers;
    const uint32_t archive = AllocData(24), vtable = AllocData(8);
    WriteWords(vtable + 4, {FakeAt(Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
                   transfers.push_back({a[0], a[1]});
                   return c->ecx;
               }))});
    WriteWords(archive, {vtable});
    EXPECT_EQ(CallCdecl(0x112210, {archive, 0x01F1E100}), archive);
    ASSERT_EQ(transfers.size(), 8u);
    for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(transfers[j], (std::pair<uint32_t, uint32_t>{0x01F1E100 + j, 1})) << j;
}

TEST_F(ElementArrayTest, RemovalInsideTheArray) {
    for (auto [index, count, left] : {std::tuple<uint32_t, uint32_t, uint32_t>{6, 0, 6}, {0, 6, 0}, {2, 3, 3}}) {
        SetElements({1, 2, 3, 4, 5, 6}, 6, 6);
        CallThiscall(0x117dc0, texture + 256, {index, count});
        EXPECT_EQ(ReadGuestU32(texture + 260), left) << index << " " << count;
        if (index == 2) EXPECT_EQ(Element(2)[0], 6);
    }
    EXPECT_TRUE(asserts.empty());
}

}  // namespace TW_TEST_FILE_ID
