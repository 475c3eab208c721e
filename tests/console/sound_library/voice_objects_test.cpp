// Voice, buffer and stream objects: creation from descriptions through the real settings,
// reference and release routines, with fakes of the internal objects, the format reader
// and the pool; sample memory and notification positions.
#include "objects_fixture.h"
#include "runtime/kit/kit.h"

namespace {

class VoiceObjectsTest : public DsoundObjectsFixture {
protected:
    static constexpr uint32_t kRefAdd = 0x1e2ce4, kRefRelease = 0x1e2cf1;
    uint32_t device = 0, processor = 0x7700, format = 0, internal_table = 0;
    uint32_t allocations = 0, fail_at = 0;
    std::vector<uint32_t> freed, internal_deleted;
    std::vector<std::pair<uint32_t, uint32_t>> allocated;  // (bytes, zero-fill) of each pool allocation

    void SetUp() override {
        DsoundObjectsFixture::SetUp();
        Fake(0x1e5b42, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 allocated.push_back({a[0], a[1]});
                 // Zeroed when the caller asks it, as the pool routine does.
                 if (++allocations == fail_at) return 0u;
                 return a[1] != 0 ? AllocZeroedData(a[0]) : AllocData(a[0]);
             }));
        Fake(0x1e5b88, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 if (ReadGuestU32(a[0]) != 0) freed.push_back(ReadGuestU32(a[0]));
                 WriteGuestU32(a[0], 0);
                 return 0u;
             }));
        // The class tables (guest data) with the library's own delete, add-ref and release.
        WriteWords(0x263910, {0x1e4b96, kRefAdd, kRefRelease});
        WriteWords(0x263904, {0x1e4ae7, kRefAdd, kRefRelease});
        WriteWords(0x263944, {0x1e51ec, kRefAdd, kRefRelease});
        WriteWords(0x263950, {0x1e5123, kRefAdd, kRefRelease});
        WriteWords(0x2638f8, {0x1e4f92, kRefAdd, kRefRelease});
        WriteWords(0x26391c, {0x1e4cd1, kRefAdd, kRefRelease});
        internal_table = AllocData(12);
        WriteWords(internal_table, {FakeAt(Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>&) {
                                        internal_deleted.push_back(c->ecx);
                                        return c->ecx;
                                    })),
                                    kRefAdd, kRefRelease});
        for (uint32_t construct : {0x1e8c58u, 0x1e9972u})
            Fake(construct, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                     EXPECT_EQ(a[0], processor);
                     WriteWords(c->ecx, {internal_table, 1});
                     return c->ecx;
                 }));
        Record(0x1e9077, "ibuffer_init", 0);
        Record(0x1e949d, "istream_init", 0);
        Fake(0x1ea054, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>& a) {
                 WriteGuestU32(a[0] + 4, 2 + ReadGuestU32(a[1]));  // channels from the test's "format"
                 WriteGuestU32(a[0] + 12, 48000);
                 return 0u;
             }));
        device = AllocData(40);
        WriteWords(device, {AllocData(12), 2, 0, processor, device + 16, device + 16});
        WriteWords(ReadGuestU32(device), {0, kRefAdd, kRefRelease});
        format = AllocData(16);
        WriteGuestU32(format, 0);  // the format reader's fake gives 2 + this word channels
        // Default mixbin lists and 3D defaults, distinctive per address.
        const uint32_t entries = AllocData(16);
        WriteWords(entries, {11, static_cast<uint32_t>(-5), 12, static_cast<uint32_t>(-6)});
        WriteWords(0x1ed9e0, {1, entries});
        const uint32_t pair_list = AllocData(8);
        WriteWords(pair_list, {2, entries});
        WriteGuestU32(0x1ec904 + 4, pair_list);
        WriteGuestU32(0x1ec904 + 12, pair_list);
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(0x1ed9e8 + 4 * i, 0x3D000 + i);
        for (uint32_t i = 0; i < 9; ++i) WriteGuestU32(0x1eda28 + 4 * i, 0x3E000 + i);
        WriteGuestU32(0x1ec8f0, 5);  // the receivers' format: "channels" 7
    }
    // A settings record as the library makes them: a zero-filled pool block.
    uint32_t Settings(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return AllocZeroedData(352, file, line);
    }
    uint32_t BufferDesc(uint32_t flags, uint32_t bytes = 0, uint32_t input_bin = 0) {
        const uint32_t desc = AllocData(24);
        WriteWords(desc, {24, flags, bytes, format, 0, input_bin});
        return desc;
    }
};

TEST_F(VoiceObjectsTest, BufferCreationFollowsTheDescription) {
    struct Case {
        uint32_t flags, input_bin;
        int32_t headroom;
        uint32_t expect_input, channels, bins;
        bool in_3d_list;
    } cases[] = {
        {0x10, 0, 0, 0, 2, 1, true},              // 3D: the 3D default list
        {0, 0, 600, 0, 2, 2, false},              // plain: the stereo default list
        {0x80000, 40, 0, 40, 7, 2, false},        // receiver with its own input bin, receiver format
        {0x2000, 40, 0, 31, 7, 2, false},
    };
    for (const Case& c : cases) {
        const uint32_t handle = AllocData(4), count = ReadGuestU32(device + 4);
        WriteGuestU32(handle, 0xDEAD);
        EXPECT_EQ(CallStdcall(0x1e514d, {device, BufferDesc(c.flags, 0, c.input_bin), handle, 0}), 0u);
        const uint32_t buffer = ReadGuestU32(handle) - 28, settings = ReadGuestU32(buffer + 28);
        EXPECT_EQ(ReadWords(buffer, 5), (std::vector<uint32_t>{0x263910, 1, device, ReadGuestU32(buffer + 32), settings}));
        EXPECT_EQ(ReadGuestU32(settings + 4), 2u);  // the voice part's and the class's references
        EXPECT_EQ(ReadGuestU32(device + 4), count + 1);
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(settings + 40)), c.headroom) << c.flags;
        EXPECT_EQ(static_cast<int32_t>(ReadGuestU32(settings + 36)), -c.headroom);
        EXPECT_EQ(ReadGuestU32(settings + 340), c.expect_input);
        EXPECT_EQ(ReadGuestU32(settings + 16), c.channels);
        EXPECT_EQ(ReadGuestU32(settings + 44), c.bins);
        EXPECT_EQ(ReadGuestU32(settings + 212), 0x3D000u);
        EXPECT_EQ(ReadGuestU32(settings + 276 + 32), 0x3E008u);
        EXPECT_EQ(ReadGuestU32(settings + 312), 255u);
        const bool linked = ReadGuestU32(device + 20) == buffer + 20;
        EXPECT_EQ(linked, c.in_3d_list);
        if (linked) EXPECT_EQ(ReadWords(buffer + 20, 2), (std::vector<uint32_t>{device + 16, device + 16}));
    }
    ExpectLockBalanced();
}

TEST_F(VoiceObjectsTest, FailedCreationReleasesThePartialObject) {
    for (uint32_t step : {1u, 2u, 3u}) {  // buffer, settings, internal buffer
        allocations = 0, fail_at = step, freed.clear();
        const uint32_t handle = AllocData(4);
        WriteGuestU32(handle, 0xDEAD);
        EXPECT_EQ(CallStdcall(0x1e514d, {device, BufferDesc(0), handle, 0}), 0x8007000Eu) << step;
        EXPECT_EQ(ReadGuestU32(handle), 0xDEADu);
        EXPECT_EQ(ReadGuestU32(device + 4), 2u);
        EXPECT_EQ(freed.size(), step == 1 ? 0u : step - 1) << step;  // the buffer, then its settings
    }
    // A failed internal initialisation drops the internal object too.
    fail_at = 0, freed.clear();
    results["ibuffer_init"] = 0x80000777;
    const uint32_t handle = AllocData(4);
    EXPECT_EQ(CallStdcall(0x1e514d, {device, BufferDesc(0x10), handle, 0}), 0x80000777u);
    EXPECT_EQ(internal_deleted.size(), 1u);
    EXPECT_EQ(freed.size(), 2u);
    EXPECT_EQ(ReadGuestU32(device + 20), device + 16);  // never joined the 3D list
    ExpectLockBalanced();
    // While the library has failed nothing is created.
    WriteGuestU32(kFailedFlag, 1), allocations = 0;
    EXPECT_EQ(CallStdcall(0x1e514d, {device, BufferDesc(0), handle, 0}), 0x80004005u);
    EXPECT_EQ(allocations, 0u);
}

TEST_F(VoiceObjectsTest, ReleasingTheLastReferenceDestroysEverything) {
    const uint32_t handle = AllocData(4);
    CallStdcall(0x1e514d, {device, BufferDesc(0x10, 4096), handle, 0});
    const uint32_t buffer = ReadGuestU32(handle) - 28, settings = ReadGuestU32(buffer + 28);
    const uint32_t memory = ReadGuestU32(settings + 316);
    EXPECT_NE(memory, 0u);
    EXPECT_EQ(ReadWords(settings + 320, 5), (std::vector<uint32_t>{4096, 0, 4096, 0, 4096}));
    EXPECT_EQ(CallStdcall(0x1e3ed6, {buffer}), 0u);
    EXPECT_EQ(ReadGuestU32(device + 4), 2u);
    EXPECT_EQ(ReadGuestU32(device + 20), device + 16);  // left the 3D list
    EXPECT_EQ(internal_deleted.size(), 1u);
    EXPECT_EQ(freed, (std::vector<uint32_t>{memory, settings, buffer}));
}

TEST_F(VoiceObjectsTest, SampleMemoryIsBorrowedOrOwned) {
    const uint32_t settings = Settings();
    CallThiscall(0x1e4b0b, settings);
    EXPECT_EQ(CallThiscall(0x1e4b1b, settings, {0, 4096}), 0u);
    const uint32_t owned = ReadGuestU32(settings + 316);
    EXPECT_NE(owned, 0u);
    EXPECT_EQ(ReadGuestU32(settings + 8) >> 31, 0u);
    CallThiscall(0x1e4b1b, settings, {0x600000, 64});
    EXPECT_EQ(freed, std::vector<uint32_t>{owned});
    EXPECT_EQ(ReadGuestU32(settings + 8) >> 31, 1u);
    CallThiscall(0x1e4b1b, settings, {0x610000, 32});  // the caller's memory is not freed
    EXPECT_EQ(freed, std::vector<uint32_t>{owned});
    EXPECT_EQ(ReadWords(settings + 316, 2), (std::vector<uint32_t>{0x610000, 32}));
    fail_at = allocations + 1;
    EXPECT_EQ(CallThiscall(0x1e4b1b, settings, {0, 128}), 0x8007000Eu);
}

TEST_F(VoiceObjectsTest, NotificationsAreSortedByOffset) {
    const uint32_t settings = Settings(), entries = AllocData(40);
    auto Set = [&](std::vector<uint32_t> offsets) {
        for (size_t i = 0; i < offsets.size(); ++i) WriteWords(entries + 8 * i, {offsets[i], 0xE0 + uint32_t(i)});
        return CallThiscall(0x1e30f4, settings, {static_cast<uint32_t>(offsets.size()), entries});
    };
    EXPECT_EQ(Set({300, 100, 200, 100}), 0u);
    EXPECT_EQ(ReadWords(ReadGuestU32(settings + 344), 8),
              (std::vector<uint32_t>{100, 0xE1, 100, 0xE3, 200, 0xE2, 300, 0xE0}));
    EXPECT_EQ(ReadGuestU32(settings + 348), 4u);
    const uint32_t first = ReadGuestU32(settings + 344);
    EXPECT_EQ(Set({900}), 0u);
    EXPECT_EQ(freed, std::vector<uint32_t>{first});
    EXPECT_EQ(Set({}), 0u);
    EXPECT_EQ(ReadWords(settings + 344, 2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(VoiceObjectsTest, StreamCreation) {
    const uint32_t desc = AllocData(24), out = AllocData(4);
    WriteWords(desc, {0x10, 6, format, 0xCA11, 0xC0DE, 0});
    EXPECT_EQ(CallStdcall(0x1e4efe, {device, desc, out, 0}), 0u);
    const uint32_t stream = ReadGuestU32(out), settings = ReadGuestU32(stream + 32);
    EXPECT_EQ(ReadWords(stream, 6), (std::vector<uint32_t>{0x263928, 0x26391c, 1, device, ReadGuestU32(stream + 36), settings}));
    EXPECT_EQ(ReadWords(settings + 316, 3), (std::vector<uint32_t>{6, 0xCA11, 0xC0DE}));
    EXPECT_EQ(ReadGuestU32(settings), 0x263950u);
    EXPECT_EQ(ReadGuestU32(device + 20), stream + 24);
    // A failed initialisation releases it through its media table's slot 1.
    std::vector<uint32_t> media_released;
    const uint32_t media = AllocData(8);
    WriteGuestU32(media + 4, FakeAt(Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
                      media_released.push_back(a[0]);
                      return 0u;
                  })));
    WriteGuestU32(0x263928 + 4, ReadGuestU32(media + 4));
    results["istream_init"] = 0x80000123;
    WriteGuestU32(out, 0);
    EXPECT_EQ(CallStdcall(0x1e4efe, {device, desc, out, 0}), 0x80000123u);
    EXPECT_EQ(ReadGuestU32(out), 0u);
    ASSERT_EQ(media_released.size(), 1u);
}

TEST_F(VoiceObjectsTest, StreamVoicePartsReachTheStreamsEntriesAndFreeTheStream) {
    Record(0x1e3f73, "add_ref_entry", 1);
    Record(0x1e3fb7, "release_entry", 1);
    results["add_ref_entry"] = 0x21;
    EXPECT_EQ(CallStdcall(0x1e4004, {0x9004}), 0x21u);
    CallStdcall(0x1e400e, {0x9104});
    EXPECT_EQ(seen[0].args, std::vector<uint32_t>{0x9000});
    EXPECT_EQ(seen[1].args, std::vector<uint32_t>{0x9100});
    // Deleting through the voice part frees the stream itself.
    const uint32_t stream = AllocZeroedData(40);  // a zero-filled pool block, as the library makes it
    CallThiscall(0x1e4cac, stream, {device});
    EXPECT_EQ(ReadGuestU32(device + 4), 3u);
    EXPECT_EQ(CallThiscall(0x1e4cd1, stream + 4, {1}), stream);
    EXPECT_EQ(freed, std::vector<uint32_t>{stream});
    EXPECT_EQ(ReadGuestU32(device + 4), 2u);
}

// Objects and settings records are zero-filled pool blocks of their class's size; sample
// memory and the notification array are not zero-filled.
TEST_F(VoiceObjectsTest, EachAllocationHasItsClassSizeAndFill) {
    const uint32_t handle = AllocData(4), out = AllocData(4), desc = AllocData(24), entries = AllocData(16);
    EXPECT_EQ(CallStdcall(0x1e514d, {device, BufferDesc(0, 4096), handle, 0}), 0u);
    WriteWords(desc, {0, 6, format, 0, 0, 0});
    EXPECT_EQ(CallStdcall(0x1e4efe, {device, desc, out, 0}), 0u);
    EXPECT_EQ(CallThiscall(0x1e30f4, ReadGuestU32(ReadGuestU32(handle)), {2, entries}), 0u);
    EXPECT_EQ(allocated, (std::vector<std::pair<uint32_t, uint32_t>>{
                             {36, 1}, {352, 1}, {4096, 0}, {480, 1}, {40, 1}, {328, 1}, {464, 1}, {16, 0}}));
}

// A second 3D voice joins the tail of the device's list; the release of the first leaves
// the second alone in it.
TEST_F(VoiceObjectsTest, ThreeDimensionalVoicesJoinTheTailOfTheDevicesList) {
    uint32_t buffers[2];
    for (uint32_t& b : buffers) {
        const uint32_t handle = AllocData(4);
        EXPECT_EQ(CallStdcall(0x1e514d, {device, BufferDesc(0x10), handle, 0}), 0u);
        b = ReadGuestU32(handle) - 28;
    }
    const uint32_t head = device + 16, first = buffers[0] + 20, second = buffers[1] + 20;
    EXPECT_EQ(ReadWords(head, 2), (std::vector<uint32_t>{first, second}));
    EXPECT_EQ(ReadWords(first, 2), (std::vector<uint32_t>{second, head}));
    EXPECT_EQ(ReadWords(second, 2), (std::vector<uint32_t>{head, first}));
    EXPECT_EQ(CallStdcall(0x1e3ed6, {buffers[0]}), 0u);
    EXPECT_EQ(ReadWords(head, 2), (std::vector<uint32_t>{second, second}));
    EXPECT_EQ(ReadWords(second, 2), (std::vector<uint32_t>{head, head}));
}

// The last release of a stream's voice part deletes the stream through its voice table:
// the internal stream, the settings record and the stream itself go.
TEST_F(VoiceObjectsTest, ReleasingAStreamsVoicePartDestroysTheStream) {
    const uint32_t desc = AllocData(24), out = AllocData(4);
    WriteWords(desc, {0x10, 6, format, 0, 0, 0});
    ASSERT_EQ(CallStdcall(0x1e4efe, {device, desc, out, 0}), 0u);
    const uint32_t stream = ReadGuestU32(out), settings = ReadGuestU32(stream + 32),
                   internal = ReadGuestU32(stream + 36);
    EXPECT_EQ(CallStdcall(0x1e3ed6, {stream + 4}), 0u);
    EXPECT_EQ(internal_deleted, std::vector<uint32_t>{internal});
    EXPECT_EQ(freed, (std::vector<uint32_t>{settings, stream}));
    EXPECT_EQ(ReadGuestU32(device + 4), 2u);
    EXPECT_EQ(ReadGuestU32(device + 20), device + 16);
    EXPECT_EQ(ReadWords(stream + 32, 2), (std::vector<uint32_t>{0, 0}));
    ExpectLockBalanced();
}

// A buffer handle holder is cleared before the handle is released; an empty one is only cleared.
TEST_F(VoiceObjectsTest, ABufferHandleIsClearedThenReleased) {
    Record(0x1e2dec, "buffer_release", 1);
    const uint32_t holder = AllocData(4);
    for (uint32_t handle : {0u, 0x5A5Cu}) {
        seen.clear();
        WriteGuestU32(holder, handle);
        CallStdcall(0x1e4018, {holder});
        EXPECT_EQ(ReadGuestU32(holder), 0u);
        ASSERT_EQ(seen.size(), handle != 0 ? 1u : 0u);
        if (handle != 0) EXPECT_EQ(seen[0].args, std::vector<uint32_t>{handle});
    }
}

// A settings record that outputs to another voice drops that voice when it is destroyed.
TEST_F(VoiceObjectsTest, DestroyingSettingsDropsTheOutputVoice) {
    const uint32_t settings = Settings(), destination = AllocData(36), dest_settings = Settings();
    WriteWords(destination, {0x263904, 2});
    WriteGuestU32(destination + 28, dest_settings);
    WriteGuestU32(dest_settings + 340, 17);
    CallThiscall(0x1e3c27, settings, {destination});
    EXPECT_EQ(ReadGuestU32(destination + 4), 3u);
    CallThiscall(0x1e4a73, settings);
    EXPECT_EQ(ReadGuestU32(destination + 4), 2u);
    EXPECT_EQ(ReadWords(settings, 1), std::vector<uint32_t>{0x2638d0});
    EXPECT_EQ(ReadGuestU32(settings + 208), 0u);
}

// An allocation failure leaves no array but the count; a count whose bytes do not fit
// 32 bits fails the same way without asking the pool.
TEST_F(VoiceObjectsTest, NotificationsThatCannotBeAllocatedAreOutOfMemory) {
    const uint32_t settings = Settings(), entries = AllocData(16);
    for (uint32_t count : {2u, 0x20000000u}) {
        SCOPED_TRACE(count);
        allocations = 0, fail_at = 1;
        WriteGuestU32(settings + 344, 0);
        EXPECT_EQ(CallThiscall(0x1e30f4, settings, {count, entries}), 0x8007000Eu);
        EXPECT_EQ(ReadWords(settings + 344, 2), (std::vector<uint32_t>{0, count}));
        EXPECT_EQ(allocations, count == 2 ? 1u : 0u);
    }
}

}  // namespace
