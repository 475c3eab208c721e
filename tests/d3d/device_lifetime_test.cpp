/*
 * Checks how the guest's device release, destroy and capability routines change memory and in what
 * order they call other routines. The fixture swaps those other routines for fakes that append to
 * one shared log. The lifetime tests plant words in the device record, run a routine and compare
 * the log and the words left behind. One fake also moves the GPU's read position, because the
 * drain waits for a value that nothing else here would write.
 */
#include "display_fixture.h"

namespace {

constexpr uint32_t kRelease = 0x1AF110, kDestroy = 0x1B6B20, kLibraryHandle = 0x1B29A0, kDeviceCaps = 0x1B29B0,
                   kStaticCaps = 0x1AEF50, kStoreOne = 0x1AEF40;
// The slot number of a four-byte entry in the table at 0x2293C0: 0xA4 / 4 = 41. Recorded calls are
// looked up by this slot, not by address.
constexpr uint32_t kMmFree = (0x229464 - 0x2293C0) / 4;
constexpr uint32_t kStreamTable = 0x1C04E8, kCapsTable = 0x2BE9B8;

class LifetimeTest : public DisplayFixture {
protected:
    uint32_t user_block = 0, registers = 0;
    int spins = 0;
    void SetUp() override {
        DisplayFixture::SetUp();
        user_block = AllocData(0x50);
        registers = AllocData(0x200);
        Recorder(kMmFree, 1);
        Logger(0x1B5280, "idle", 0);
        // Logs the first word of the device record as it stands at the call, which shows that it
        // already holds the buffer's start when the kick comes.
        Fake(0x1B4DE0, [this](GuestContext* c) {
            log.push_back({"kick_off", {c->ecx, ReadGuestU32(kDevice)}});
            c->esp += 4;
        });
        Fake(0x1B4C00, [this](GuestContext* c) {  // the GPU reaches the start after two spins
            if (++spins == 2) WriteWords(user_block + 0x44, {0x00100000});
            c->esp += 4;
        });
        Fake(0x1B79A0, [this](GuestContext* c) {
            log.push_back({"flip_pending", {c->ecx}});
            c->eax = 0;
            c->esp += 4;
        });
        Logger(0x1B5FC0, "release_fb", 0, 0, true);
        Logger(0x1B0A20, "destroy_resource", 1);
        Logger(0x182BAC, "local_free", 1);
        Logger(0x1B8C1F, "gpu_shutdown", 0, 0, true);
    }
};

TEST_F(LifetimeTest, OnlyTheLastReleaseDestroysAndClearsTheRecord) {
    WriteWords(kDevice + 0x5B4, {2});
    EXPECT_EQ(CallStdcall(kRelease, {0x1234}), 1u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x5B4), 1u);
    EXPECT_TRUE(log.empty());
    WriteWords(kDevice, {0});  // no push buffer: no drain
    // The last word of the 0x2C60-byte record is made non-zero, so a clear that stops short fails
    // the loop below.
    WriteWords(kDevice + 0x2C5C, {0x77});
    EXPECT_EQ(CallStdcall(kRelease, {0x1234}), 0u);
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"flip_pending", {kDevice + 0x23E8}}, {"release_fb", {kDevice}}}));
    EXPECT_EQ(ReadWords(kDevicePointer, 2), (std::vector<uint32_t>{0, 0}));
    for (uint32_t k = 0; k < 0x2C60; k += 4) ASSERT_EQ(ReadGuestU32(kDevice + k), 0u) << k;
}

TEST_F(LifetimeTest, DestroyDrainsParksTheChannelAndDropsBindings) {
    const uint32_t start = 0x80100000, write = buffer + 0x40;
    const uint32_t jump_at = AllocData(0x10);
    WriteWords(kDevice, {jump_at});
    WriteWords(kDevice + 0x24, {start});
    WriteWords(kDevice + 0x23E4, {user_block});
    // The GPU is 0x40 bytes past the buffer's start, so the destroy has to wait until the fake
    // writes 0x00100000, which is 0x80100000 without its top bit.
    WriteWords(user_block + 0x44, {0x00100040});
    WriteWords(kDevice + 0x23E8, {registers});
    WriteWords(registers + 0x140, {0xFFFF});
    // A bound texture with one GPU use and no references dies; a palette still referenced
    // lives on with one use less.
    const uint32_t texture = Surface(0x00080000 | 0x40000, 0, 0, 0x00080000 | 0x40000);
    // One GPU use counts as 0x00080000 in the first word: 0x00100003 holds two uses and a low part
    // of 3, and dropping the binding leaves 0x00080003.
    const uint32_t palette = Surface(0, 0, 0, 0x00100003);
    const uint32_t vertices = Surface(0, 0, 0, 0x00080000);
    WriteWords(kDevice + 0xBF8 + 8, {texture});
    WriteWords(kDevice + 0xC08 + 4, {palette});
    WriteWords(kStreamTable + 12 * 15 + 8, {vertices});
    WriteWords(kStreamTable, {0x5555});
    WriteWords(kDevice + 0x514 + 4 * 3, {0x80500000});
    WriteWords(kDevice + 0x2C48, {0x80600000});
    WriteWords(kDevice + 0x508, {0x02345670});
    ctx.ecx = kDevice;
    CallStdcall(kDestroy);
    // The old write position now holds a jump to the start: 0x00100000 with bit 0 set.
    EXPECT_EQ(ReadGuestU32(jump_at), 0x00100001u);
    EXPECT_EQ(spins, 2);
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"idle", {}},
                                             {"kick_off", {kDevice, start}},
                                             {"flip_pending", {kDevice + 0x23E8}},
                                             {"release_fb", {kDevice}},
                                             {"destroy_resource", {texture}},
                                             {"destroy_resource", {vertices}},
                                             {"local_free", {0x02345670}},
                                             {"gpu_shutdown", {kDevice + 0x23E8}}}));
    EXPECT_EQ(ReadGuestU32(palette), 0x00080003u);
    // The push buffer goes last, after the two other allocations the record points to.
    EXPECT_EQ(calls[kMmFree], (std::vector<std::vector<uint32_t>>{{0x80500000}, {0x80600000}, {start}}));
    EXPECT_EQ(ReadGuestU32(registers + 0x140), 0u);
    EXPECT_EQ(ReadGuestU32(kStreamTable), 0u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x508), 0x02345670u);  // the record stays
}

TEST_F(LifetimeTest, QueriesAndCapabilities) {
    EXPECT_EQ(CallStdcall(kLibraryHandle, {0}), 1u);
    for (uint32_t i = 0; i < 53; ++i) WriteWords(kCapsTable + 4 * i, {0xCA900000 + 7 * i});
    const uint32_t record = AllocData(56 * 4);
    // A guard just past the 53 words that are copied: it must survive, or the copy ran too far.
    WriteWords(record + 53 * 4, {0xEEEE});
    EXPECT_EQ(CallStdcall(kDeviceCaps, {1, 1, record}), 0x8876086Cu);
    EXPECT_EQ(CallStdcall(kDeviceCaps, {0, 2, record}), 0x8876086Bu);
    EXPECT_EQ(ReadGuestU32(record), 0u);
    EXPECT_EQ(CallStdcall(kDeviceCaps, {0, 1, record}), 0u);
    for (uint32_t i = 0; i < 53; ++i) EXPECT_EQ(ReadGuestU32(record + 4 * i), 0xCA900000 + 7 * i);
    EXPECT_EQ(ReadGuestU32(record + 53 * 4), 0xEEEEu);
    const uint32_t other = AllocData(53 * 4);
    CallStdcall(kStaticCaps, {other});
    EXPECT_EQ(ReadWords(other, 53), ReadWords(record, 53));
    CallStdcall(kStoreOne, {other});
    EXPECT_EQ(ReadGuestU32(other), 1u);
}

}  // namespace
