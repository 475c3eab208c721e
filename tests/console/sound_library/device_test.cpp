// The device singleton and its listener state: creation with the keep-alive buffers,
// reference counting and the release of the buffers, a failed initialisation, the listener
// setters with their commit, the effect image and the 3D routine table.
#include "objects_fixture.h"
#include "runtime/kit/kit.h"

namespace {

// Takes the device singleton through creation, sharing, release and failed starts, then exercises
// its listener setters, effect image and work call. The library's own device code runs, while the
// processor, buffer and voice routines below it are fakes that append to seen, except for buffer
// creation, which fills groups. A test names a routine in results to make it fail with that value.
// The fake buffer creation adds a device reference as a real buffer would, but the fake release
// does not give it back, and the expected counts depend on this.
class DeviceTest : public DsoundObjectsFixture {
protected:
    static constexpr uint32_t kSingleton = 0x1ee770;
    struct KeepAlive {
        uint32_t count, format;
        std::vector<uint32_t> bins;
    };
    std::vector<KeepAlive> groups;
    uint32_t processor_object = 0;

    void SetUp() override {
        DsoundObjectsFixture::SetUp();
        WriteGuestU32(kSingleton, 0);
        WriteWords(0x2638e0, {0x1e46bf, 0x1e2ce4, 0x1e2cf1});
        // The address of this table is the listener's first word once it is constructed.
        WriteWords(0x2638ec, {0x1e3aab, 0x1e2ce4, 0x1e2cf1});
        // Default listener words. The 16 here are copied to listener offset 20 and the next 12 to
        // offset 84, and the numbered values show which source word landed where.
        for (uint32_t i = 0; i < 16; ++i) WriteGuestU32(0x1eda50 + 4 * i, 0x50A00 + i);
        for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(0x1eda90 + 4 * i, 0x90A00 + i);
        WriteGuestU32(0x1ee0d8, 0x10002);  // an audio configuration taken as it is
        processor_object = AllocData(16);
        Fake(0x1e66c6, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 seen.push_back({"processor_construct", c->ecx, a});
                 // The fifth word, at offset 16, is the object that later receives the effect
                 // image, so its address is kept for comparison.
                 WriteWords(c->ecx, {AllocData(12), 1, 0, 0, processor_object});
                 return c->ecx;
             }));
        Record(0x1e7120, "processor_init", 0);
        Record(0x1e6b09, "update_listener", 0);
        Record(0x1e65c9, "memory_set_image", 3);
        Record(0x1e30c2, "voice_commit_3d", 1);
        Record(0x1e4ede, "set_buffer_data", 3);
        Record(0x1e393f, "play", 4);
        Fake(0x1e514d, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The description holds the format at offset 12 and a bin list at 16: a count,
                 // then a pointer to 8-byte entries whose first word is the bin.
                 const uint32_t list = ReadGuestU32(a[1] + 16), count = ReadGuestU32(list);
                 KeepAlive k{count, ReadGuestU32(a[1] + 12), {}};
                 for (uint32_t i = 0; i < count; ++i) k.bins.push_back(ReadGuestU32(ReadGuestU32(list + 4) + 8 * i));
                 groups.push_back(k);
                 // A forced failure leaves before the reference is added and the handle stored,
                 // but after the attempt has been noted in groups.
                 if (results.count("create_buffer")) return results["create_buffer"];
                 WriteGuestU32(a[0] + 4, ReadGuestU32(a[0] + 4) + 1);  // the buffer's device reference
                 // Handles are numbered by creation order, 0xB0F100 for the first and 0xB0F400 for
                 // the fourth, so tests can check which buffer sits in which device field.
                 WriteGuestU32(a[2], 0xB0F000 + 0x100 * static_cast<uint32_t>(groups.size()));
                 return 0u;
             }));
        Fake(0x1e4018, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // The argument is the address of the field holding the buffer. The old handle is
                 // recorded before the field is cleared.
                 seen.push_back({"buffer_release", ReadGuestU32(a[0]), {a[0]}});
                 WriteGuestU32(a[0], 0);
                 return 0u;
             }));
    }
    uint32_t Get() {
        const uint32_t out = AllocData(4);
        // The marker makes sure the returned device was really stored by the call.
        WriteGuestU32(out, 0xDEAD);
        const uint32_t result = CallStdcall(0x1e535f, {out});
        EXPECT_EQ(result, 0u);
        return ReadGuestU32(out);
    }
};

TEST_F(DeviceTest, FirstGetCreatesTheDeviceWithItsKeepAliveBuffers) {
    const uint32_t device = Get();
    EXPECT_EQ(ReadGuestU32(kSingleton), device);
    EXPECT_EQ(ReadGuestU32(device + 4), 6u);  // 2 + one per keep-alive buffer
    ASSERT_EQ(groups.size(), 4u);
    for (uint32_t g = 0; g < 4; ++g) {
        EXPECT_EQ(groups[g].format, 0x1ec958u);
        // Three buffers take 8 bins and the last takes 7, which covers bins 0 to 30 without
        // overlap.
        EXPECT_EQ(groups[g].count, g == 3 ? 7u : 8u);
        for (uint32_t k = 0; k < groups[g].count; ++k) EXPECT_EQ(groups[g].bins[k], 8 * g + k);
    }
    EXPECT_EQ(ReadWords(device + 24, 4), (std::vector<uint32_t>{0xB0F100, 0xB0F200, 0xB0F300, 0xB0F400}));
    // Entries 0 and 1 are the processor's construction and initialisation. Each buffer is then
    // given its data before it is played.
    EXPECT_EQ(seen[2].name, "set_buffer_data");
    EXPECT_EQ(seen[2].args, (std::vector<uint32_t>{0xB0F100, 0x1ec918, 64}));
    EXPECT_EQ(seen[3].args, (std::vector<uint32_t>{0xB0F100, 0, 0, 1}));
    const uint32_t listener = ReadGuestU32(device + 8);
    // The processor's constructor is handed the listener, so the listener has to exist first.
    EXPECT_EQ(seen[0], (Seen{"processor_construct", ReadGuestU32(device + 12), {listener}}));
    // The two 0xFFFFFFFF words are the effect locations, unset until an effect image is loaded.
    EXPECT_EQ(ReadWords(listener, 6), (std::vector<uint32_t>{0x2638ec, 1, 0x10002, 0xFFFFFFFF, 0xFFFFFFFF, 0x50A00}));
    EXPECT_EQ(ReadGuestU32(listener + 84 + 44), 0x90A0Bu);
    // A second get hands out the same device with one more reference.
    EXPECT_EQ(Get(), device);
    EXPECT_EQ(ReadGuestU32(device + 4), 7u);
    ExpectLockBalanced();
}

TEST_F(DeviceTest, ListenerConstructionClearsItsRoutingWordsAndNothingPast) {
    const uint32_t listener = AllocData(272);
    std::memset(GuestPtr(listener), 0xA5, 272);
    EXPECT_EQ(CallThiscall(0x1e3a3a, listener), listener);
    // The 32 routing words span offsets 136 to 263. The two words after them keep the 0xA5 fill,
    // which would reveal a clear that runs too far.
    EXPECT_EQ(ReadWords(listener + 136, 32), (std::vector<uint32_t>(32, 0)));
    EXPECT_EQ(ReadWords(listener + 264, 2), (std::vector<uint32_t>(2, 0xA5A5A5A5)));
}

TEST_F(DeviceTest, ReleaseDropsTheKeepAliveBuffersWithTheLastOutsideReference) {
    const uint32_t device = Get();
    Get();
    seen.clear();
    // Two gets left the count at 7, so this release only lowers it to 6 and the buffers stay.
    EXPECT_EQ(CallStdcall(0x1e46e3, {device}), 6u);
    EXPECT_TRUE(seen.empty());
    // The count falls to 5, which is the four buffers and the device's own reference. That
    // triggers the buffer releases, and dropping the own reference gives 4, because the fakes hand
    // none back.
    EXPECT_EQ(CallStdcall(0x1e46e3, {device}), 4u);
    EXPECT_EQ(Names(), (std::vector<std::string>(4, "buffer_release")));
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].args[0], device + 24 + 4 * i);
    EXPECT_EQ(ReadWords(device + 24, 4), (std::vector<uint32_t>(4, 0)));
}

TEST_F(DeviceTest, AFailedInitialisationKeepsTheSingleton) {
    results["create_buffer"] = 0x80000042;
    const uint32_t out = AllocData(4);
    WriteGuestU32(out, 0xDEAD);
    EXPECT_EQ(CallStdcall(0x1e535f, {out}), 0x80000042u);
    // On failure the caller's pointer is left as it was, although the device stays in the
    // singleton with a count of 1.
    EXPECT_EQ(ReadGuestU32(out), 0xDEADu);
    EXPECT_EQ(groups.size(), 1u);  // stops at the first failure
    const uint32_t device = ReadGuestU32(kSingleton);
    ASSERT_NE(device, 0u);
    EXPECT_EQ(ReadGuestU32(device + 4), 1u);
    results.erase("create_buffer");
    EXPECT_EQ(Get(), device);  // handed out as it is
    // Out of pool memory there is no device.
    WriteGuestU32(kSingleton, 0);
    fail_pool = true;
    EXPECT_EQ(CallStdcall(0x1e535f, {out}), 0x8007000Eu);
}

TEST_F(DeviceTest, InitialisationStopsAtTheFirstFailure) {
    struct Case {
        uint32_t failing_allocation;  // 1 the listener state, 2 the processor, 0 none
        const char* failing;          // a routine whose result is negative, or ""
        uint32_t expected;
        size_t groups;
    } cases[] = {
        {1, "", 0x8007000E, 0}, {2, "", 0x8007000E, 0}, {0, "processor_init", 0x80000011, 0},
        {0, "set_buffer_data", 0x80000012, 1}, {0, "play", 0x80000013, 1}, {0, "", 0, 4},
    };
    uint32_t allocations = 0, failing_allocation = 0;
    // Counts the pool requests from 1 and refuses the chosen one. A failing number of 0 matches
    // none, so those cases get their memory.
    KernelSlot(0x2295a0, 2, [&](const std::vector<uint32_t>& a) -> uint32_t {
        return ++allocations == failing_allocation ? 0 : Block(a[0]);
    });
    for (const Case& c : cases) {
        allocations = 0;
        failing_allocation = c.failing_allocation;
        results.clear();
        if (*c.failing != 0) results[c.failing] = c.expected;
        groups.clear();
        const uint32_t device = AllocData(40);
        // The construction is done by hand here rather than through the singleton, so the block
        // must be zeroed first as the library's pool memory would be.
        for (uint32_t i = 0; i < 40; i += 4) WriteGuestU32(device + i, 0);
        CallThiscall(0x1e2e8d, device);
        EXPECT_EQ(CallStdcall(0x1e5234, {device}), c.expected) << c.failing_allocation << c.failing;
        // The data and play failures come after the first buffer was created, hence one group; the
        // earlier failures leave none.
        EXPECT_EQ(groups.size(), c.groups) << c.failing_allocation << c.failing;
        EXPECT_EQ(ReadGuestU32(device + 8) == 0, c.failing_allocation == 1) << c.failing_allocation;
        // The processor is allocated second, so its field is null after either failed allocation.
        // A processor whose initialisation fails stays in the field.
        EXPECT_EQ(ReadGuestU32(device + 12) == 0, c.failing_allocation != 0) << c.failing_allocation;
    }
}

TEST_F(DeviceTest, TheListenerTakesTheSystemsAudioSettingForAConfigurationOutOfRange) {
    Fake(0x18002b, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) { return 0x5A5Au; }));
    const struct {
        uint32_t config, expected;
    } cases[] = {{0x30002, 0x30002}, {0x3, 0x5A5A}, {0x40000, 0x5A5A}, {0x3FFFF, 0x5A5A}, {0, 0}};
    for (const auto& c : cases) {
        WriteGuestU32(0x1ee0d8, c.config);
        // The state is 264 bytes; the extra word at the end catches a write past it.
        const uint32_t listener = AllocData(268);
        for (uint32_t i = 0; i < 268; i += 4) WriteGuestU32(listener + i, 0xC1C1C1C1);
        EXPECT_EQ(CallThiscall(0x1e3a3a, listener), listener);
        EXPECT_EQ(ReadGuestU32(listener + 8), c.expected) << std::hex << c.config;
        // All 32 routing words are cleared, and nothing past the state.
        EXPECT_EQ(ReadWords(listener + 136, 33), [] {
            std::vector<uint32_t> words(32, 0);
            words.push_back(0xC1C1C1C1);
            return words;
        }());
    }
}

TEST_F(DeviceTest, ListenerSettersMarkDirtyAndCommitUnlessDeferred) {
    const uint32_t device = Get(), listener = ReadGuestU32(device + 8);
    // One 3D voice in the device's list.
    const uint32_t voice = AllocData(28);
    // The list is circular and doubly linked, with its head at device offset 16 and the links at
    // voice offset 20. With one voice, both links on each side point to the other.
    WriteWords(voice + 20, {device + 16, device + 16});
    WriteWords(device + 16, {voice + 20, voice + 20});
    WriteGuestU32(listener + 132, 0x300);
    seen.clear();
    EXPECT_EQ(CallStdcall(0x1e4907, {device, 1, 2, 3, 1}), 0u);
    EXPECT_EQ(ReadWords(listener + 24, 3), (std::vector<uint32_t>{1, 2, 3}));
    // The setter adds its bits to those already there: 0x300 with 0xFF gives 0x3FF.
    EXPECT_EQ(ReadGuestU32(listener + 132), 0x3FFu);
    EXPECT_TRUE(seen.empty());
    struct Case {
        uint32_t entry;
        std::vector<uint32_t> args;
        uint32_t field, dirty;
    } cases[] = {
        {0x1e4755, {7}, 72, 0x60}, {0x1e47b6, {8}, 80, 0x40}, {0x1e4817, {9}, 76, 0x04},
        {0x1e497c, {4, 5, 6}, 36, 0x40}, {0x1e4878, {1, 2, 3, 4, 5, 6}, 48, 0x26},
    };
    for (const Case& c : cases) {
        // 0x1000 is a bit none of these setters use, so it shows that they add to the dirty word
        // instead of replacing it.
        WriteGuestU32(listener + 132, 0x1000);
        std::vector<uint32_t> words{device};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // The last argument defers the commit, so the dirty bits are still there to be checked.
        words.push_back(1);
        ASSERT_LE(words.size(), 8u);
        uint32_t w[8] = {};
        std::copy(words.begin(), words.end(), w);
        // A stdcall routine removes its own arguments from the stack, so each call must pass the
        // exact number: one, three or six values plus the device and the defer flag.
        switch (words.size()) {
            case 3: CallStdcall(c.entry, {w[0], w[1], w[2]}); break;
            case 5: CallStdcall(c.entry, {w[0], w[1], w[2], w[3], w[4]}); break;
            default: CallStdcall(c.entry, {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]}); break;
        }
        EXPECT_EQ(ReadWords(listener + c.field, c.args.size()), c.args) << std::hex << c.entry;
        EXPECT_EQ(ReadGuestU32(listener + 132), 0x1000 | c.dirty) << std::hex << c.entry;
    }
    // Not deferred: the listener, then each 3D voice, then nothing is dirty.
    EXPECT_EQ(CallStdcall(0x1e4755, {device, 0x3F800000, 0}), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"update_listener", "voice_commit_3d"}));
    EXPECT_EQ(seen[0].self, ReadGuestU32(device + 12));
    // The commit gets the start of the voice, 20 bytes before the link that the list holds.
    EXPECT_EQ(seen[1].args, std::vector<uint32_t>{voice});
    EXPECT_EQ(ReadGuestU32(listener + 132), 0u);
    ExpectLockBalanced();
}

TEST_F(DeviceTest, ReverbNeedsAnEffectImage) {
    const uint32_t device = Get(), listener = ReadGuestU32(device + 8), params = AllocData(48);
    for (uint32_t i = 0; i < 12; ++i) WriteGuestU32(params + 4 * i, 0xC00 + i);
    // Without an image the parameters are refused: the defaults remain and nothing is marked
    // dirty.
    EXPECT_EQ(CallStdcall(0x1e49f1, {device, params, 1}), 0x88780032u);
    EXPECT_EQ(ReadGuestU32(listener + 84), 0x90A00u);
    EXPECT_EQ(ReadGuestU32(listener + 132), 0u);
    // Loading an image with its effect locations, then the parameters are taken.
    const uint32_t locations = AllocData(8), processor = ReadGuestU32(device + 12);
    WriteWords(locations, {3, 9});
    // The neighbouring bit 0x10 is set beforehand to show that loading changes only bit 0: 0x10
    // becomes 0x11, and a failed load brings it back to 0x10.
    WriteGuestU32(processor + 700, 0x10);
    EXPECT_EQ(CallStdcall(0x1e2eee, {device, 0xA000, 0x800, locations, 0x4444}), 0u);
    // The locations are not passed on to the image call; they go to the listener at offsets 12 and
    // 16.
    EXPECT_EQ(seen.back(), (Seen{"memory_set_image", processor_object, {0xA000, 0x800, 0x4444}}));
    EXPECT_EQ(ReadGuestU32(processor + 700), 0x11u);
    EXPECT_EQ(ReadWords(listener + 12, 2), (std::vector<uint32_t>{3, 9}));
    EXPECT_EQ(CallStdcall(0x1e49f1, {device, params, 1}), 0u);
    EXPECT_EQ(ReadWords(listener + 84, 12), ReadWords(params, 12));
    EXPECT_EQ(ReadGuestU32(listener + 132), 0x180u);
    // A failed load without locations clears both and the loaded bit.
    results["memory_set_image"] = 0x80000005;
    EXPECT_EQ(CallStdcall(0x1e2eee, {device, 0xA000, 0x800, 0, 0x4444}), 0x80000005u);
    EXPECT_EQ(ReadWords(listener + 12, 2), (std::vector<uint32_t>{0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_EQ(ReadGuestU32(processor + 700), 0x10u);
}

TEST_F(DeviceTest, WorkIsSkippedOnceTheLibraryFailedAndRoutinesAreInstalled) {
    const uint32_t device = Get();
    Record(0x1e6ee3, "do_work", 0);
    seen.clear();
    CallStdcall(0x1e2f51, {device});
    WriteGuestU32(kFailedFlag, 1);
    CallStdcall(0x1e2f51, {device});
    // Two work calls were made but only the first got through, since the failure flag was set
    // between them.
    EXPECT_EQ(Names(), std::vector<std::string>{"do_work"});
    // Release is refused too once the flag is set, and the lock must still be balanced on that
    // early way out.
    EXPECT_EQ(CallStdcall(0x1e46e3, {device}), 0x80004005u);
    ExpectLockBalanced();
    CallStdcall(0x1e2d14);
    EXPECT_EQ(ReadWords(0x1ee108, 8), (std::vector<uint32_t>{0x1e5e43, 0x1e5e91, 0x1e5f63, 0x1e5fcf, 0x1e5fcf,
                                                             0x1e5fd2, 0x1e608e, 0x1e6126}));
}

}  // namespace
