/*
 * Drives the guest's reset, display-mode, vertical-blank and encoder-option routines by address
 * and checks what they ask of the rest of the library and of the kernel. SetUp stores three
 * surface headers in the device and fakes the routines that reset calls, so that their order and
 * arguments land in one shared log. Kernel calls go to recorders and are read back through calls.
 * The mode tests compare the five-word records that the guest fills from the video flags and the
 * surface on screen.
 */
#include "display_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kReset = 0x1AF410, kGetDisplayMode = 0x1AF370, kModeFlags = 0x1B7720, kWaitVblank = 0x1AF220,
                   kOption11 = 0x1AF250, kOption14 = 0x1AF270, kAdapterMode = 0x1B29E0;
// A recorder goes by its word index in the table at 0x2293C0, not by an address: 0xB4 / 4 = 45 and
// 0x1B8 / 4 = 110.
constexpr uint32_t kKeWait = (0x229474 - 0x2293C0) / 4, kAvOption = (0x229578 - 0x2293C0) / 4;

class DisplayModeTest : public DisplayFixture {
protected:
    uint32_t slot0 = 0, slot1 = 0, depth = 0;
    uint32_t create_result = 0;
    // Each poll lowers this, so 2 gives the answers 1, 1, 0; a negative value still means that no
    // flip is waiting.
    int pending_flips = 0;
    void SetUp() override {
        DisplayFixture::SetUp();
        slot0 = Surface(0x1E << 8, SizeWord(720, 480, 2880), 0x03A00000);
        // With a size word of 0 the dimensions have to come from the format word, as powers of
        // two: 1 << 9 = 512 and 1 << 8 = 256.
        slot1 = Surface((0x1C << 8) | (9 << 20) | (8 << 24), 0, 0x03B00000);
        depth = Surface(0x2E << 8, 0, 0);
        // The second word, at 0x2200, is the surface that the mode queries describe; reset hands
        // the first and the last to set_target.
        WriteWords(kDevice + 0x21FC, {slot0, slot1, 0, depth});
        WriteWords(kDevice + 0x23E8, {0xFD000000});
        Recorder(kKeWait, 5);
        Recorder(kAvOption, 4);
        Logger(0x1B5280, "idle", 0);
        // This fake has no Stdcall wrapper, so it sets eax and pops the return address itself.
        Fake(0x1B79A0, [this](GuestContext* c) {
            log.push_back({"flip_pending", {c->ecx}});
            c->eax = pending_flips > 0 ? 1 : 0;
            --pending_flips;
            c->esp += 4;
        });
        Logger(0x1B5FC0, "release_fb", 0, 0, true);
        // Logger would fix the result during SetUp; this fake reads create_result at each call, so
        // a test can make a later creation fail.
        Fake(0x1B60E0, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 log.push_back({"create_fb", {c->ecx, a[0]}});
                 return create_result;
             }));
        Logger(0x1B77F8, "set_display_mode", 7, 0, true);
        Logger(0x1AF290, "pitch", 1, 0xB80);
        Logger(0x1AF4C0, "set_target", 2);
        Logger(0x1B35F0, "clear", 6);
    }
};

TEST_F(DisplayModeTest, ResetRebuildsTheFrameBuffersAndClearsDepth) {
    const uint32_t record = AllocData(0x44);
    WriteWords(record, {640, 480, 0x1E});
    // set_display_mode takes these out of record order: 60 comes before 0x40, and the record's
    // third word, 0x1E, goes between 0x40 and 0x80000000.
    WriteWords(record + 0x28, {0x40, 60, 0x80000000});
    pending_flips = 2;
    EXPECT_EQ(CallStdcall(kReset, {record}), 0u);
    const uint32_t block = kDevice + 0x23E8;
    EXPECT_EQ(log, (std::vector<DisplayCall>{{"idle", {}},
                                             {"flip_pending", {block}},
                                             {"flip_pending", {block}},
                                             {"flip_pending", {block}},
                                             {"release_fb", {kDevice}},
                                             {"create_fb", {kDevice, record}},
                                             {"pitch", {slot1}},
                                             {"set_display_mode", {block, 640, 480, 60, 0x40, 0x1E, 0x80000000, 0xB80}},
                                             {"set_target", {slot0, depth}},
                                             {"clear", {0, 0, 3, 0, 0x3F800000, 0}}}));
    // A failed creation releases again and returns its result.
    log.clear();
    // pending_flips is below zero by now, so one poll is enough. With idle, two releases and the
    // creation that makes five calls, and no mode is set.
    create_result = 0x8007000E;
    EXPECT_EQ(CallStdcall(kReset, {record}), 0x8007000Eu);
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(log.back(), (DisplayCall{"release_fb", {kDevice}}));
}

TEST_F(DisplayModeTest, DisplayModeFlagsAndRefreshFromTheVideoFlags) {
    // The columns are video flags, refresh rate and mode flags. In these rows bit 22 goes with 60.
    // Bit 21 gives 0x20, bit 24 without it 0xA0, neither 0x40; bit 16 adds 0x10, so 0x01010000
    // gives 0xA0 + 0x10 = 0xB0.
    const uint32_t rows[][3] = {{0x01600000, 60, 0x20},  {0x03000000, 50, 0x1A0}, {0, 50, 0x40},
                                {0x00410000, 60, 0x50},  {0x00200000, 50, 0x20},  {0x01010000, 50, 0xB0}};
    const uint32_t record = AllocData(20), adapter_record = AllocData(20);
    for (const auto& r : rows) {
        SCOPED_TRACE(r[0]);
        WriteWords(kDevice + 0x25D0, {r[0]});
        EXPECT_EQ(CallStdcall(kModeFlags, {r[0]}), r[2]);
        CallStdcall(kGetDisplayMode, {record});
        EXPECT_EQ(ReadWords(record, 5), (std::vector<uint32_t>{512, 256, r[1], r[2], 0x1C}));
        EXPECT_EQ(CallStdcall(kAdapterMode, {0, adapter_record}), 0u);
        EXPECT_EQ(ReadWords(adapter_record, 5), ReadWords(record, 5));
    }
    // A linear buffer on screen gives its size word's dimensions.
    WriteWords(kDevice + 0x2200, {slot0});
    CallStdcall(kGetDisplayMode, {record});
    EXPECT_EQ(ReadWords(record, 2), (std::vector<uint32_t>{720, 480}));
    // Adapter 1 is refused, the record untouched; without a device the record is zero.
    EXPECT_EQ(CallStdcall(kAdapterMode, {1, adapter_record}), 0x8876086Cu);
    // A refilled record would start with 720, since slot0 is on screen by now; 512 is what the
    // loop left.
    EXPECT_EQ(ReadGuestU32(adapter_record), 512u);
    WriteWords(kDevicePointer, {0});
    EXPECT_EQ(CallStdcall(kAdapterMode, {0, adapter_record}), 0u);
    EXPECT_EQ(ReadWords(adapter_record, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST_F(DisplayModeTest, VblankWaitAndEncoderOptionsGoToTheKernel) {
    // This word is the signal state of the event at 0x25B0. Left at 1 it would let the wait end at
    // once on an old signal, so the routine has to clear it and still go to the kernel.
    WriteWords(kDevice + 0x25B4, {1});
    CallStdcall(kWaitVblank);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x25B4), 0u);
    WriteWords(kDevice + 0x25B4, {1});
    CallStdcall(kWaitVblank);
    EXPECT_EQ(calls[kKeWait], (std::vector<std::vector<uint32_t>>{{kDevice + 0x25B0, 6, 1, 0, 0},
                                                                  {kDevice + 0x25B0, 6, 1, 0, 0}}));
    CallStdcall(kOption11, {5});
    CallStdcall(kOption14, {0x77});
    EXPECT_EQ(calls[kAvOption], (std::vector<std::vector<uint32_t>>{{0xFD000000, 11, 5, 0}, {0xFD000000, 14, 0x77, 0}}));
}

}  // namespace TW_TEST_FILE_ID
