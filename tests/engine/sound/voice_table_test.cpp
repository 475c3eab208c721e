// The voice table (buckets by id, first/next order, removal, clearing), the next free id
// and the device's creation and destruction of voices.
#include "sound_fixture.h"

namespace TW_TEST_FILE_ID {

// Every test works on one table that lies inside a device, with voices that are bare guest blocks.
// Their shared vtable has host functions in slots 0 and 11, so deletes and stops are recorded and
// no engine destructor runs.
class VoiceTableTest : public SoundFixture {
protected:
    static constexpr uint32_t kStreamConstruct = 0x12dd80, kStreamOpen = 0x12e770, kStreamOpenCallback = 0x12ea20;

    // The table is 208 bytes: a vtable word, the count at +4 and 50 chain heads from +8. A voice
    // belongs to the chain of its id modulo 50, and its link to the next voice is at +92.
    uint32_t device = 0, table = 0, test_vtable = 0;
    std::vector<std::pair<uint32_t, uint32_t>> voice_deletes;  // (voice, flags)
    std::vector<uint32_t> stops;
    // The mark for a delete needs even voice addresses; on an odd one, a stop and a delete would
    // look the same.
    std::vector<uint32_t> trace;  // stop and delete calls in order (voice | 1 for a delete)

    void SetUp() override {
        SoundFixture::SetUp();
        device = MakeDevice();
        // The table is part of the device, so NextId, which is called on the device, sees the
        // voices added through the table.
        table = device + 76;
        test_vtable = AllocData(80);
        // The recorded delete leaves the block allocated, which lets a test still read the link of
        // a voice after its deletion.
        WriteGuestU32(test_vtable, FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                          voice_deletes.push_back({c->ecx, a[0]});
                          trace.push_back(c->ecx | 1);
                          return c->ecx;
                      })));
        WriteGuestU32(test_vtable + 44, FakeAt(Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                          stops.push_back(c->ecx);
                          trace.push_back(c->ecx);
                          return 1u;
                      })));
    }
    // Makes a voice that is in no table yet. Only the vtable, the id and the link are written, and
    // the link starts as garbage so that an add that forgot to set it would show.
    uint32_t Voice(uint32_t id) {
        const uint32_t v = AllocData(112);
        WriteGuestU32(v, test_vtable);
        WriteGuestU32(v + 8, id);
        WriteGuestU32(v + 92, 0xDEADBEEF);  // overwritten when added
        return v;
    }
    // The result is a bool in the low byte of eax, so the upper bytes are masked off before the
    // comparison.
    uint32_t Add(uint32_t id) {
        const uint32_t v = Voice(id);
        EXPECT_EQ(CallThiscall(0x12cb90, table, {v}) & 0xFF, 1u);
        return v;
    }
    uint32_t Count() { return ReadGuestU32(table + 4); }
    // Id 55 belongs to bucket 55 % 50 = 5, whose head is at table + 28.
    uint32_t Head(uint32_t bucket) { return ReadGuestU32(table + 8 + 4 * bucket); }
    uint32_t NextId() { return CallThiscall(0x12d080, device); }
    // Passing 0 asks for the first voice, and passing a voice asks for the one after it. The limit
    // of 20 ends the loop if a broken link makes a chain circular, so the test fails instead of
    // hanging.
    std::vector<uint32_t> Walk() {
        std::vector<uint32_t> order;
        for (uint32_t v = CallThiscall(0x12cc80, table, {0}); v != 0 && order.size() < 20;
             v = CallThiscall(0x12cc80, table, {v}))
            order.push_back(v);
        return order;
    }
};

TEST_F(VoiceTableTest, NextIdIsCountPlusOneOrTheLowestFreeOne) {
    EXPECT_EQ(NextId(), 1u);
    Add(1);
    Add(2);
    Add(3);
    EXPECT_EQ(NextId(), 4u);

    CallThiscall(0x12c810, table, {0});
    Add(2);
    Add(3);  // count 2, 3 taken: the search from 1 finds 1
    EXPECT_EQ(NextId(), 1u);

    CallThiscall(0x12c810, table, {0});
    Add(1);
    Add(3);
    // The count is 2, so 3 is tried first. It is taken, and the search from 1 then passes 1 and
    // stops at 2.
    EXPECT_EQ(NextId(), 2u);

    CallThiscall(0x12c810, table, {0});
    Add(4);
    Add(54);  // one bucket; count 2 and 3 is free
    EXPECT_EQ(NextId(), 3u);

    // The count plus one wraps to 0 here. No voice has id 0, so 0 counts as free and is returned.
    WriteGuestU32(table + 4, 0xFFFFFFFF);
    EXPECT_EQ(NextId(), 0u);
}

TEST_F(VoiceTableTest, AddInsertsAtTheBucketHeadAndFindWalksTheChain) {
    // Adding a null voice is refused and leaves the count alone.
    EXPECT_EQ(CallThiscall(0x12cb90, table, {0}) & 0xFF, 0u);
    EXPECT_EQ(Count(), 0u);
    // All three ids give bucket 5. Each add goes in front, so the chain reads 105, 55, 5.
    const uint32_t a = Add(5), b = Add(55), c = Add(105);
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(Head(5), c);
    EXPECT_EQ(ReadGuestU32(c + 92), b);
    EXPECT_EQ(ReadGuestU32(b + 92), a);
    EXPECT_EQ(ReadGuestU32(a + 92), 0u);
    EXPECT_EQ(CallThiscall(0x12cc40, table, {5}), a);
    EXPECT_EQ(CallThiscall(0x12cc40, table, {55}), b);
    // Id 155 also falls into bucket 5, so the search passes three voices with other ids before it
    // gives up; id 6 meets an empty bucket.
    EXPECT_EQ(CallThiscall(0x12cc40, table, {155}), 0u);
    EXPECT_EQ(CallThiscall(0x12cc40, table, {6}), 0u);
    // An id already in use is not refused: the newer voice is found first.
    const uint32_t twin = Add(55);
    EXPECT_EQ(CallThiscall(0x12cc40, table, {55}), twin);
}

TEST_F(VoiceTableTest, FirstAndNextGoBucketByBucketAndEndAfterTheLast) {
    EXPECT_EQ(CallThiscall(0x12c860, table), 0u);
    EXPECT_TRUE(Walk().empty());
    // The order of adding differs from the order of the walk: bucket 0 holds 50, bucket 1 holds 51
    // in front of the older 1, then come buckets 3 and 49.
    const uint32_t v49 = Add(49), v1 = Add(1), v51 = Add(51), v3 = Add(3), v50 = Add(50);
    EXPECT_EQ(CallThiscall(0x12c860, table), v50);
    EXPECT_EQ(Walk(), (std::vector<uint32_t>{v50, v51, v1, v3, v49}));
    EXPECT_EQ(CallThiscall(0x12cc80, table, {v49}), 0u);  // the last voice of bucket 49

    CallThiscall(0x12c810, table, {0});
    const uint32_t only = Add(7), other = Add(2);
    EXPECT_EQ(CallThiscall(0x12cc80, table, {only}), 0u);  // last non-empty bucket, end of its chain
    // From bucket 2 the step has to skip the empty buckets 3 to 6 to reach 7.
    EXPECT_EQ(CallThiscall(0x12cc80, table, {other}), only);
}

TEST_F(VoiceTableTest, RemoveUnlinksDeletesOnRequestAndRefusesStrangers) {
    const uint32_t a = Add(8), b = Add(58), c = Add(108);
    // The stranger has the same id as b but was never added, so a removal that matched by id would
    // wrongly take b out.
    const uint32_t stranger = Voice(58);
    EXPECT_EQ(CallThiscall(0x12cbd0, table, {stranger, 1}) & 0xFF, 0u);
    EXPECT_TRUE(voice_deletes.empty());
    EXPECT_EQ(Count(), 3u);

    EXPECT_EQ(CallThiscall(0x12cbd0, table, {b, 1}) & 0xFF, 1u);  // middle of the chain
    EXPECT_EQ(ReadGuestU32(c + 92), a);
    // The removed voice's link is cleared, so it no longer points into the chain it left.
    EXPECT_EQ(ReadGuestU32(b + 92), 0u);
    EXPECT_EQ(voice_deletes, (std::vector<std::pair<uint32_t, uint32_t>>{{b, 1}}));
    EXPECT_EQ(Count(), 2u);

    EXPECT_EQ(CallThiscall(0x12cbd0, table, {c, 0x100}) & 0xFF, 1u);  // the head, kept alive (a bool: its low byte)
    EXPECT_EQ(Head(8), a);
    EXPECT_EQ(voice_deletes.size(), 1u);
    EXPECT_EQ(Count(), 1u);
}

TEST_F(VoiceTableTest, ClearWithAndWithoutDelete) {
    // Ids 0 and 50 share bucket 0, which checks that links inside a chain are cleared as well as
    // the heads.
    const uint32_t a = Add(0), b = Add(50), c = Add(33);
    CallThiscall(0x12c810, table, {0});
    EXPECT_EQ(Count(), 0u);
    for (uint32_t v : {a, b, c}) EXPECT_EQ(ReadGuestU32(v + 92), 0u);
    for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(Head(i), 0u);
    EXPECT_TRUE(voice_deletes.empty());

    Add(4);
    Add(54);
    Add(9);
    CallThiscall(0x12c810, table, {1});
    EXPECT_EQ(voice_deletes.size(), 3u);
    for (auto [v, flags] : voice_deletes) EXPECT_EQ(flags, 1u);
    EXPECT_EQ(Count(), 0u);

    // The deleting destructor clears with delete and frees the table when asked.
    voice_deletes.clear();
    // A table outside any device, 8 + 50 * 4 = 208 bytes, because the destructor may free the
    // memory it is given.
    const uint32_t own = AllocData(208);
    // The first word differs from kTableVtable, so the check below proves that the destructor
    // wrote it.
    WriteGuestU32(own, 0x1234);
    for (uint32_t o = 4; o < 208; o += 4) WriteGuestU32(own + o, 0);  // empty: no voice in any bucket
    const uint32_t v = Voice(12);
    CallThiscall(0x12cb90, own, {v});
    EXPECT_EQ(CallThiscall(0x12d0f0, own, {1}), own);
    EXPECT_EQ(ReadGuestU32(own), kTableVtable);
    EXPECT_EQ(voice_deletes, (std::vector<std::pair<uint32_t, uint32_t>>{{v, 1}}));
    EXPECT_EQ(deleted, std::vector<uint32_t>{own});

    // Flags with bit 0 clear (2 here) clear the table but keep its memory.
    const uint32_t kept = AllocData(208);
    for (uint32_t o = 4; o < 208; o += 4) WriteGuestU32(kept + o, 0);
    CallThiscall(0x12cb90, kept, {Voice(13)});
    EXPECT_EQ(CallThiscall(0x12d0f0, kept, {2}), kept);
    EXPECT_EQ(ReadGuestU32(kept + 4), 0u);
    // The voice is deleted even though the table's memory stays.
    EXPECT_EQ(voice_deletes.size(), 2u);
    EXPECT_EQ(deleted, std::vector<uint32_t>{own});
}

TEST_F(VoiceTableTest, DestroyStopsThenRemovesAndDeletes) {
    const uint32_t v = Add(21);
    // A null voice is ignored: neither a stop nor a delete is called.
    CallThiscall(0x12d050, device, {0});
    EXPECT_TRUE(trace.empty());
    CallThiscall(0x12d050, device, {v});
    EXPECT_EQ(trace, (std::vector<uint32_t>{v, v | 1}));
    EXPECT_EQ(Count(), 0u);
    EXPECT_EQ(Head(21), 0u);
}

TEST_F(VoiceTableTest, CreateBufferVoice) {
    // Voices made here get the engine's own vtable, so its slot 0 is pointed at the recording
    // delete too.
    WriteGuestU32(kBufferVtable, ReadGuestU32(test_vtable));  // slot 0 records deletes
    EXPECT_EQ(CallThiscall(0x12d140, device, {0, 0, 0, 0}), 0u);  // no sample
    EXPECT_TRUE(live_blocks.empty());

    const uint32_t sample = MakeSample(1, 8000), attachment = AllocData(4);
    const uint32_t v = CallThiscall(0x12d140, device, {sample, 0x8, 0, attachment});
    ASSERT_NE(v, 0u);
    EXPECT_EQ(live_blocks[v], 124u);
    EXPECT_EQ(ReadGuestU32(v), kBufferVtable);
    EXPECT_EQ(ReadGuestU32(v + 4), device);
    // An id argument of 0 asks for the next free id, which is 1 in an empty table.
    EXPECT_EQ(ReadGuestU32(v + 8), 1u);
    EXPECT_EQ(ReadGuestU32(v + 96), attachment);
    EXPECT_EQ(ReadGuestU32(v + 116), sample);
    EXPECT_EQ(Flags(v), 0x8u);
    EXPECT_EQ(Head(1), v);
    EXPECT_EQ(Count(), 1u);

    const uint32_t given = CallThiscall(0x12d140, device, {sample, 0, 77, 0});
    EXPECT_EQ(ReadGuestU32(given + 8), 77u);
    // 77 % 50 = 27.
    EXPECT_EQ(Head(27), given);

    // Init fails without the host device: the voice is deleted through slot 0.
    WriteGuestU32(device + 4, 0);
    EXPECT_EQ(CallThiscall(0x12d140, device, {sample, 0, 0, 0}), 0u);
    ASSERT_EQ(voice_deletes.size(), 1u);
    EXPECT_EQ(voice_deletes[0].second, 1u);
    // The two earlier voices remain, and the failed one is not counted.
    EXPECT_EQ(Count(), 2u);

    fail_new = true;
    EXPECT_EQ(CallThiscall(0x12d140, device, {sample, 0, 0, 0}), 0u);
}

TEST_F(VoiceTableTest, CreateStreamVoicesOfBothKinds) {
    std::vector<std::vector<uint32_t>> constructs, opens;
    // The fakes hold this by reference, so changing it later makes the next open fail.
    uint32_t open_result = 1;
    // Stands in for the constructor and sets just the vtable and the id, which the table and the
    // delete need. The link is left alone, so the 0 read from it later was written by the add.
    Fake(kStreamConstruct, Stdcall(3, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             constructs.push_back({c->ecx, a[0], a[1], a[2]});
             WriteGuestU32(c->ecx, test_vtable);
             WriteGuestU32(c->ecx + 8, a[1]);
             return c->ecx;
         }));
    Fake(kStreamOpen, Stdcall(2, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             opens.push_back({c->ecx, a[0], a[1]});
             return open_result;
         }));
    Fake(kStreamOpenCallback, Stdcall(5, [&](GuestContext* c, const std::vector<uint32_t>& a) {
             opens.push_back({c->ecx, a[0], a[1], a[2], a[3], a[4]});
             return open_result;
         }));
    Add(3);  // count 1: the next id is 2
    // The first two arguments go on to the open, the third is the id (0 for the next free one) and
    // the last goes to the constructor.
    const uint32_t file = CallThiscall(0x12d210, device, {0xAA00, 0x10, 0, 0xBB00});
    ASSERT_NE(file, 0u);
    EXPECT_EQ(live_blocks[file], 720u);
    EXPECT_EQ(constructs.back(), (std::vector<uint32_t>{file, device, 2, 0xBB00}));
    EXPECT_EQ(opens.back(), (std::vector<uint32_t>{file, 0xAA00, 0x10}));
    EXPECT_EQ(Head(2), file);
    EXPECT_EQ(ReadGuestU32(file + 92), 0u);
    EXPECT_EQ(Count(), 2u);

    // Here the first five arguments go to the open, followed by the id and the constructor's last
    // argument.
    const uint32_t cb = CallThiscall(0x12d2e0, device, {0xF0, 18, 0x5EED, 0xC0DE, 0x20, 52, 0xCC00});
    ASSERT_NE(cb, 0u);
    EXPECT_EQ(constructs.back(), (std::vector<uint32_t>{cb, device, 52, 0xCC00}));
    EXPECT_EQ(opens.back(), (std::vector<uint32_t>{cb, 0xF0, 18, 0x5EED, 0xC0DE, 0x20}));
    EXPECT_EQ(Head(2), cb);  // 52 shares bucket 2, at its head
    EXPECT_EQ(ReadGuestU32(cb + 92), file);
    EXPECT_EQ(Count(), 3u);

    open_result = 0x100;  // al 0: deleted, not entered
    EXPECT_EQ(CallThiscall(0x12d210, device, {0xAA00, 0, 9, 0}), 0u);
    EXPECT_EQ(CallThiscall(0x12d2e0, device, {0xF0, 18, 0, 0, 0, 9, 0}), 0u);
    // Each failed open costs one delete, one for either kind of stream.
    EXPECT_EQ(voice_deletes.size(), 2u);
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(Head(9), 0u);

    // A failed allocation returns 0 before any id, construction or open.
    const size_t constructed = constructs.size(), opened = opens.size();
    fail_new = true;
    EXPECT_EQ(CallThiscall(0x12d210, device, {0xAA00, 0, 0, 0}), 0u);
    EXPECT_EQ(CallThiscall(0x12d2e0, device, {0xF0, 18, 0, 0, 0, 0, 0}), 0u);
    EXPECT_EQ(constructs.size(), constructed);
    EXPECT_EQ(opens.size(), opened);
    EXPECT_EQ(Count(), 3u);
}

}  // namespace TW_TEST_FILE_ID
