// The display units together: a device created, presenting frames in flip and copy mode,
// released and created again, over fakes of the state setters, resources, GPU objects
// and kernel.
#include "display_fixture.h"

namespace {

constexpr uint32_t kCreate = 0x1B2AA0, kRelease = 0x1AF110, kPresent = 0x1B3530;
// An import's number is its byte offset in the table at 0x2293C0 divided by four, because the
// slots are 32-bit words: 0x229464 - 0x2293C0 is 0xA4, so kFree is 41.
constexpr uint32_t kAlloc = 38, kFree = (0x229464 - 0x2293C0) / 4, kAvOption = (0x229578 - 0x2293C0) / 4,
                   kSavedData = (0x229574 - 0x2293C0) / 4, kAvSetDisplayMode = (0x22957C - 0x2293C0) / 4,
                   kKeWait = (0x229474 - 0x2293C0) / 4;
constexpr uint32_t kColour = 0x12, kDepth = 0x2E;

// The fakes keep their results in guest memory, so the code under test meets a device that stays
// consistent from creation through presents to release. What has no place there is kept here: the
// blocks still held, the fences waited for and the headers whose counts ran out.
class DeviceCycleTest : public DisplayFixture {
protected:
    uint32_t record = 0, out = 0, user_block = 0, next_block = 0x80A00000;
    std::vector<uint32_t> alloc_answers;  // 0 = out of memory; otherwise the next block
    std::map<uint32_t, uint32_t> live;    // contiguous blocks not freed -> size
    uint32_t fence = 3;
    std::vector<uint32_t> waits;
    int destroyed = 0;

    void SetUp() override {
        DisplayFixture::SetUp();
        SetPointers(0, 0);
        WriteWords(kKickOffSize, {0});
        // This size and the limit set by the fake at 0x1B4C20 belong together; if only one
        // changes, the limit no longer fits the block.
        WriteWords(kBufferSize, {0x20000});
        user_block = AllocData(0x50);
        // Image data: a 32-bit colour and a 32-bit depth format, their linear codes, the
        // format words' jump tables, a pitch table, one display mode and the copy tables.
        WriteGuestU8(kFormatBytes + kColour, 0xE0);
        WriteGuestU8(kFormatBytes + kDepth, 0xA0);
        WriteWords(0x1B6DC4, {0x1B6DBF});
        // Byte 0 selects the first entry of the jump table written just before, so formats 2 to 45
        // all take the branch at 0x1B6DBF.
        for (uint32_t f = 2; f <= 45; ++f) WriteGuestU8(0x1B6DEA + f, 0);
        WriteWords(0x1B6F6C, {0x1B6EED});
        WriteGuestU8(0x1B6F95 + kColour, 0);
        WriteWords(0x1B6FB4, {0x1B6F51});
        WriteGuestU8(0x1B6F92 + kDepth, 0);
        WriteWords(0x1B6F70 + 4 * kDepth, {0x1B6FEF});
        WriteWords(0x1B390C + 4 * kDepth, {0x1B371F});
        WriteFloat(0x2636A8, 16777215.0f);
        for (uint32_t i = 0; i < 26; ++i) WriteWords(0x1BC2C0 + 4 * i, {1024 * (i + 1)});
        WriteWords(0x1BCA30, {0x00400101, 640 | (480u << 16), 0x4242});
        // The other 192 rows get size 0, so a search for 640 by 480 can match row 0 alone.
        for (uint32_t i = 1; i < 193; ++i) WriteWords(0x1BCA30 + 12 * i, {0x00400201, 0, 0});
        WriteWords(0x1BD418, {0x00400101});
        WriteFloat(0x23E1A0, 1.0f);
        WriteFloat(0x22A038, 0.0f);
        WriteFloat(0x23D298, 2.0f);
        for (uint32_t i = 0; i < 18; ++i) WriteWords(0x1BC438 + 8 * i, {60 + i, i});
        for (uint32_t i = 0; i < 11; ++i) WriteWords(0x1BC3E0 + 8 * i, {i, i});
        record = AllocData(0x44);
        out = AllocData(4);

        // Answers queued by a test are used up first, then blocks are cut from next_block. Sizes
        // round up to 64 KB, so 0x60 bytes move it by 0x10000 and 0x20000 bytes by exactly
        // 0x20000. It moves on for a queued non-zero answer too.
        Slot(kAlloc, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint32_t block = next_block;
                 if (!alloc_answers.empty()) {
                     block = alloc_answers.front();
                     alloc_answers.erase(alloc_answers.begin());
                 }
                 // A refusal leaves before live is touched, so it can't show up later as a block
                 // that was never freed.
                 if (block == 0) return 0u;
                 next_block += (a[0] + 0xFFFF) & ~0xFFFFu;
                 live[block] = a[0];
                 return block;
             }));
        Slot(kFree, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // erase returns 1 only for a block still held, so a second free or a free of an
                 // unknown address fails the test here.
                 EXPECT_EQ(live.erase(a[0]), 1u) << std::hex << a[0];
                 return 0u;
             }));
        Recorder(kAvOption, 4);
        Recorder(kSavedData, 0);
        Recorder(kAvSetDisplayMode, 6);
        Recorder(kKeWait, 5);
        auto nothing = [](int args) { return Stdcall(args, [](GuestContext*, const std::vector<uint32_t>&) { return 1u; }); };
        FakeMany({{0x1B5230, [this](GuestContext* c) {  // make space: back to the start
                       WriteWords(kDevice, {ReadGuestU32(kDevice + 0x24)});
                       c->eax = ReadGuestU32(kDevice);
                       c->esp += 4;
                   }},
                  {0x1B4C20, [this](GuestContext* c) {
                       const uint32_t start = ReadGuestU32(kDevice + 0x24);
                       WriteWords(kDevice, {start, start + 0x20000 - 0x204});
                       WriteWords(kDevice + 0x30, {5});
                       c->esp += 4;
                   }},
                  {0x1B880D, nothing(0)},
                  {0x1B8643, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteWords(a[4], {a[0], 0, 0, 0xD000 + a[0]});
                       return 1u;
                   })},
                  {0x1B82A3, Stdcall(5, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteWords(a[4], {user_block});
                       return 1u;
                   })},
                  {0x1B8306, nothing(1)},
                  {0x1B8712, nothing(3)},
                  {0x1B4DE0, [](GuestContext* c) { c->esp += 4; }},
                  {0x1B4C00, [this](GuestContext* c) {
                       // The read position jumps to the write pointer with the top four bits cut
                       // off, 0x80A10000 becoming 0x00A10000, so a loop waiting for the two to
                       // meet needs one call.
                       WriteWords(user_block + 0x44, {ReadGuestU32(kDevice) & 0x0FFFFFFF});
                       c->esp += 4;
                   }},
                  {0x1B4190, nothing(1)},
                  {0x1B0F60, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       // A new header starts with one reference in its low 16 bits and has its
                       // data address, a[3], in word 1, the word that the flip test follows.
                       WriteWords(a[0], {0x50001, a[3], 0, a[1], a[2], 0});
                       return 0u;
                   })},
                  {0x1B04D0, nothing(2)},
                  {0x1B0B40, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteGuestU32(a[0], ReadGuestU32(a[0]) + 1);
                       return ReadGuestU32(a[0]) & 0xFFFF;
                   })},
                  {0x1B0B80, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteGuestU32(a[0], ReadGuestU32(a[0]) - 1);
                       // The mask joins the reference count in bits 0 to 15 with the use count in
                       // bits 19 to 22 and leaves out the bits between them: 0x50001 less one is
                       // 0x50000, which masks to 0 and counts as destroyed.
                       if ((ReadGuestU32(a[0]) & 0x78FFFF) == 0) ++destroyed;
                       return ReadGuestU32(a[0]) & 0xFFFF;
                   })},
                  {0x1B0B00, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteGuestU32(a[0], ReadGuestU32(a[0]) + 0x80000);
                       return 0u;
                   })},
                  {0x1B0C90, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteGuestU32(a[0], ReadGuestU32(a[0]) - 0x80000);
                       return 0u;
                   })},
                  {0x1B1E40, [](GuestContext* c) {
                       // The write pointer arrives in edx and goes back in eax, eight bytes on for
                       // the two words written. Returned unchanged, it would let the next command
                       // overwrite them.
                       WriteGuestU32(c->edx, 0x40290);
                       WriteGuestU32(c->edx + 4, 0x100001);
                       c->eax = c->edx + 8;
                       c->esp += 4;
                   }},
                  {0x1B1C60, [](GuestContext* c) {
                       WriteGuestU32(c->edx, 0x40A20);
                       WriteGuestU32(c->edx + 4, 0);
                       c->eax = c->edx + 8;
                       c->esp += 4;
                   }},
                  {0x1B1210, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteGuestU32(kRenderState + 4 * a[0], a[1]);
                       return 0u;
                   })},
                  {0x1B1B20, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       WriteGuestU32(kStageState + 128 * a[0] + 4 * a[1], a[2]);
                       return 0u;
                   })},
                  {0x1B42F0, nothing(0)},
                  {0x1B1270, nothing(0)},
                  {0x1B1640, nothing(1)},
                  {0x1B43E0, nothing(1)},
                  {0x1AEFD0, nothing(2)},
                  {0x1B0160, nothing(2)},
                  {0x1B4630, nothing(1)},
                  {0x1B4290, nothing(2)},
                  {0x1BA1D0, nothing(0)},
                  {0x1B4ED0, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) { return fence += 2; })},
                  {0x1B4F80, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                       waits.push_back(a[0]);
                       return 0u;
                   })},
                  {0x1B5280, nothing(0)},
                  {0x1B79A0, [](GuestContext* c) {
                       c->eax = 0;
                       c->esp += 4;
                   }},
                  {0x1B8C1F, nothing(0)},
                  {0x182BAC, nothing(1)}});
    }
    // Fills the 17 words of the creation record. Word 4 picks the mode in these tests: 0 gives
    // flips, 0x1021 gives copies.
    void Record(uint32_t multisample) {
        WriteWords(record, {640, 480, kColour, 0, multisample, 0, 0, 0, 1, kDepth, 0, 60, 1, 0, 0, 0, 0});
    }
    bool RecordIsZero() {
        for (uint32_t k = 0; k < 0x2C60; k += 4)
            if (ReadGuestU32(kDevice + k) != 0) return false;
        return true;
    }
};

// The second round runs on the memory the first one left, so a word the release failed to clear or
// a block it kept would show. The frame count has to start at 1 again as well.
TEST_F(DeviceCycleTest, FlipModeFramesThenReleaseAndCreateAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Record(0);
        ASSERT_EQ(CallStdcall(kCreate, {0, 1, 0, 0, record, out}), 0u);
        EXPECT_EQ(ReadGuestU32(out), kDevice);
        const uint32_t slot0 = Dev(0x21FC), slot1 = Dev(0x2200);
        EXPECT_EQ(Dev(0x21F0), slot0);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x23E8 + 8), 0x4242u);
        // A present swaps the data addresses in word 1 of the two headers and leaves the headers
        // in their slots. With A in slot 1 and B in slot 0, frame 1 leaves B in slot 1 and A in
        // slot 0, and frame 2 turns them back.
        uint32_t front = ReadGuestU32(slot1 + 4), back = ReadGuestU32(slot0 + 4);
        for (uint32_t frame = 1; frame <= 4; ++frame) {
            EXPECT_EQ(CallStdcall(kPresent, {0}), frame);
            EXPECT_EQ(ReadGuestU32(slot1 + 4), back);
            EXPECT_EQ(ReadGuestU32(slot0 + 4), front);
            std::swap(front, back);
        }
        EXPECT_EQ(waits.size(), 2u);
        EXPECT_EQ(ReadGuestU32(kDevice + 0x23E8 + 0x1EC), 0u);  // the first present applied the mode
        waits.clear();
        EXPECT_EQ(CallStdcall(kRelease, {kDevice}), 0u);
        EXPECT_TRUE(RecordIsZero());
        EXPECT_EQ(ReadWords(kDevicePointer, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_TRUE(live.empty());
        EXPECT_EQ(destroyed, 0);  // the library's headers never reach the heap
    }
}

// The multisample word 0x1021 makes creation set bit 0x4000 in the device's word +8, and each
// present then draws into the push buffer instead of only swapping addresses.
TEST_F(DeviceCycleTest, CopyModeFramesDrawTheTriangle) {
    Record(0x1021);
    ASSERT_EQ(CallStdcall(kCreate, {0, 1, 0, 0, record, out}), 0u);
    EXPECT_EQ(Dev(8) & 0x4000, 0x4000u);
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        // The scan covers the words this present wrote, so it relies on the write pointer only
        // growing meanwhile. Were the buffer to start over, the end could lie below the beginning
        // and nothing would be read.
        const uint32_t before = Dev(0);
        EXPECT_EQ(CallStdcall(kPresent, {0}), frame);
        bool triangle = false;
        for (uint32_t p = before; p < Dev(0); p += 4)
            if (ReadGuestU32(p) == 0x40301818) triangle = true;
        EXPECT_TRUE(triangle);
        EXPECT_EQ(Dev(0x21F0), Dev(0x21FC));  // slot 0 bound again after the pass
    }
    EXPECT_EQ(CallStdcall(kRelease, {kDevice}), 0u);
    EXPECT_TRUE(RecordIsZero());
    EXPECT_TRUE(live.empty());
}

TEST_F(DeviceCycleTest, FailedFrameBuffersDestroyAndAnotherCreationSucceeds) {
    Record(0);
    // The first two allocations get 0x80A00000 and 0x80B00000, and the third is refused.
    alloc_answers = {next_block, next_block + 0x100000, 0};  // references, push buffer, then none
    // Skips the queued addresses, so the second creation isn't handed one of them again. The fake
    // adds 0x10000 and 0x20000 for the two granted blocks, which puts the next block at
    // 0x80C30000.
    next_block += 0x200000;
    WriteWords(out, {0x0E7E0000});  // not written on a failure
    EXPECT_EQ(CallStdcall(kCreate, {0, 1, 0, 0, record, out}), 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(out), 0x0E7E0000u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(live.empty());  // the destroy freed what was made
    ASSERT_EQ(CallStdcall(kCreate, {0, 1, 0, 0, record, out}), 0u);
    EXPECT_EQ(CallStdcall(kPresent, {0}), 1u);
    EXPECT_EQ(CallStdcall(kRelease, {kDevice}), 0u);
    EXPECT_TRUE(live.empty());
}

}  // namespace
