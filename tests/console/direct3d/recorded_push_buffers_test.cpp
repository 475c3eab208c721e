/*
 * Runs the guest routine at kRun on prepared push buffers and checks the words it writes together
 * with the device fields it updates. The fixture replaces the helper routines with fakes that log
 * their arguments, so a test reads three things: the stream at the write pointer, the device words
 * from +0x30 to +0x44, and the logs. A buffer's first word and device word +8 choose between
 * copying the recorded data, jumping to it and calling it. Device words and logs carry over from
 * one run to the next within a test, so the loops reset what they compare.
 */
#include "d3d_fixture.h"

namespace {

constexpr uint32_t kRun = 0x1B4A90, kReserve = 0x1B5240, kMakeSpace = 0x1B5230, kFenceInsert = 0x1B4ED0;
constexpr uint32_t kApplyFixups = 0x1B7C50, kFlushArrays = 0x1BA250;
constexpr uint32_t kCounter = 0x00000301, kReported = 0x0BADF00D;

// One call of the faked fixup routine: ecx, the four words its first argument points at, and its
// second argument. The words are copied during the call, so later guest writes cannot change the
// record.
struct FixupCall {
    uint32_t context, list, data, offset, back, code;
    bool operator==(const FixupCall&) const = default;
};

class RecordedBufferTest : public D3dFixture {
protected:
    uint32_t buffer = 0, recorded = 0, reference = 0;
    std::vector<uint32_t> reserved, fences;
    std::vector<FixupCall> fixups;
    int flushes = 0;

    void SetUp() override {
        D3dFixture::SetUp();
        buffer = AllocData(0x4000);
        recorded = AllocData(0x2010);
        reference = AllocData(4);
        SetPointers(buffer + 0x10, buffer + 0x3000);
        WriteWords(kDevice + 8, {0x00200000});
        // From +0x30: the current counter, the address of the GPU's reported reference, a zero, a
        // running byte total, a zero and the counter of the last run.
        WriteWords(kDevice + 0x30, {kCounter, reference, 0, 0x1000, 0, 0x2F1});
        WriteWords(reference, {0x2F1});  // the GPU has passed the last run
        Fake(kFlushArrays, Stdcall(1, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(c->ecx, kDevice);
                 EXPECT_EQ(a[0], 0u);
                 ++flushes;
                 return 0u;
             }));
        Fake(kReserve, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 EXPECT_EQ(a[0], kDevice);
                 reserved.push_back(a[1]);
                 // Returning the unchanged write pointer means there was room, so the copy starts
                 // where the pointer already stands.
                 return ReadGuestU32(kDevice);
             }));
        Fake(kMakeSpace, Stdcall(0, [this](GuestContext*, const std::vector<uint32_t>&) { return ReadGuestU32(kDevice); }));
        Fake(kFenceInsert, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 fences.push_back(a[0]);
                 return 0u;
             }));
        Fake(kApplyFixups, Stdcall(2, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 fixups.push_back({c->ecx, ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4), ReadGuestU32(a[0] + 8), ReadGuestU32(a[0] + 12), a[1]});
                 return 0u;
             }));
    }
    uint32_t PushBuffer(uint32_t common, uint32_t size) {
        uint32_t pb = AllocData(16);
        // The third word receives the counter of a run; 0xFE is a marker that shows whether it was
        // stamped.
        WriteWords(pb, {common, recorded, 0xFE, size});
        return pb;
    }
    uint32_t Words(uint32_t from, uint32_t count, std::vector<uint32_t>* out) {
        out->clear();
        for (uint32_t i = 0; i < count; ++i) out->push_back(ReadGuestU32(from + 4 * i));
        return from + 4 * count;
    }
};

TEST_F(RecordedBufferTest, CopyFormCopiesAllButTheLastWord) {
    for (uint32_t i = 0; i < 8; ++i) WriteWords(recorded + 4 * i, {0xC0900000 + i});
    uint32_t pb = PushBuffer(0x80000001, 32);
    // 32 bytes less the last word give 7 words or 28 bytes, so what the buffer held in the eighth
    // place must still be there.
    const uint32_t after = ReadGuestU32(buffer + 0x10 + 28);
    CallStdcall(kRun, {pb, 0});
    std::vector<uint32_t> words;
    Words(buffer + 0x10, 8, &words);
    EXPECT_EQ(words, (std::vector<uint32_t>{0xC0900000, 0xC0900001, 0xC0900002, 0xC0900003, 0xC0900004, 0xC0900005, 0xC0900006, after}));
    EXPECT_EQ(ReadGuestU32(kDevice), buffer + 0x10 + 28);
    EXPECT_EQ(reserved, std::vector<uint32_t>{7});
    EXPECT_EQ(ReadGuestU32(pb + 8), 0xFEu);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x3C), 0x1000u);
    EXPECT_EQ(flushes, 1);
}

// The first run finds the GPU caught up and patches at once; the second, before the GPU has
// passed the first, leaves the patching to the software method and calls the buffer.
TEST_F(RecordedBufferTest, TwoRunsBeforeTheGpuCatchesUp) {
    uint32_t pb = PushBuffer(0x00000001, 0x100);
    uint32_t fixup = AllocData(16);
    // The list address is word 1 plus word 3: 0x00ABC000 + 0x24 gives the 0x00ABC024 expected
    // below. Word 2 takes the counter.
    WriteWords(fixup, {1, 0x00ABC000, 0, 0x24});
    CallStdcall(kRun, {pb, fixup});
    const uint32_t jump = (recorded & 0x0FFFFFFF) + 1;
    EXPECT_EQ(ReadGuestU32(buffer + 0x10), jump);
    EXPECT_EQ(ReadGuestU32(kDevice), buffer + 0x14);
    // Offset 0xFC is the last word of the 0x100 bytes, which is given up for the way back to
    // buffer + 0x14.
    EXPECT_EQ(fixups, (std::vector<FixupCall>{{kDevice + 0x23E8, 0x00ABC024, recorded, 0xFC, buffer + 0x14, 3}}));
    EXPECT_EQ(ReadGuestU32(pb + 8), kCounter);
    EXPECT_EQ(ReadGuestU32(fixup + 8), kCounter);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x3C), 0x10FCu);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x44), kCounter);

    CallStdcall(kRun, {pb, 0});
    std::vector<uint32_t> words;
    // The fourth word is the code for the software method and the fifth calls the buffer, its low
    // bits being 2 instead of a jump's 1. The second word points at the four-word parameter block
    // at p + 20. The return address p + 36 lies just past that block, so the GPU does not run it
    // as commands.
    const uint32_t p = buffer + 0x14;
    Words(p, 9, &words);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x00041D8C, p + 20, 0x00040100, 3, jump + 1, 0, recorded, 0xFC, p + 36}));
    EXPECT_EQ(ReadGuestU32(kDevice), p + 36);
    EXPECT_EQ(fixups.size(), 1u);
    // 0x10FC + 0xFC: the total grows by the size without its last word on both paths.
    EXPECT_EQ(ReadGuestU32(kDevice + 0x3C), 0x11F8u);
    EXPECT_TRUE(fences.empty());
}

TEST_F(RecordedBufferTest, JumpFormKeepsNoBooks) {
    // Bit 2 of device word +8 selects the jump form: code 4 instead of 3, and no fence even for
    // 0x3000 bytes.
    WriteWords(kDevice + 8, {0x00200004});
    uint32_t pb = PushBuffer(0x00000001, 0x3000);
    CallStdcall(kRun, {pb, 0});
    std::vector<uint32_t> words;
    const uint32_t p = buffer + 0x10;
    Words(p, 9, &words);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x00041D8C, p + 20, 0x00040100, 4, (recorded & 0x0FFFFFFF) + 1, 0, recorded, 0x2FFC, p + 36}));
    EXPECT_EQ(ReadGuestU32(kDevice + 0x3C), 0x1000u);
    EXPECT_EQ(ReadGuestU32(kDevice + 0x44), 0x2F1u);
    EXPECT_TRUE(fixups.empty());
    EXPECT_TRUE(fences.empty());
    EXPECT_EQ(ReadGuestU32(pb + 8), kCounter);
}

// The CPU patches at once when the GPU's reported reference is at or past the previous
// run, the distances from the counter compared unsigned; otherwise the buffer is called
// and the software method patches it (with the fixup list in its parameter block).
TEST_F(RecordedBufferTest, TheCpuPatchesOnceTheGpuHasReachedThePreviousRun) {
    struct Case {
        uint32_t last_run, reported;
        bool patched;
    };
    // Seen from the counter 0x301, the last run is 0x10 back; a report of 0x2F9 is 8 back and so
    // past it, 0x2F0 is 0x11 back and is not. The third last run, 0x800002F1, is 0x80000010 back,
    // which a signed compare would take as negative.
    const Case cases[] = {
        {0x2F1, 0x2F9, true},                    // the GPU is past the previous run
        {0x2F1, 0x2F0, false},                   // one short of it
        {kCounter - 0x80000010, 0x2F1, true},    // a run long ago: unsigned distances
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_run);
        SetPointers(buffer + 0x10, buffer + 0x3000);
        // Set again in each pass, because a run replaces this word with the counter.
        WriteWords(kDevice + 0x44, {c.last_run});
        WriteWords(reference, {c.reported});
        fixups.clear();
        uint32_t fixup = AllocData(16);
        WriteWords(fixup, {1, 0x00ABC000, 0, 0x24});
        CallStdcall(kRun, {PushBuffer(0x00000001, 0x100), fixup});
        const uint32_t p = buffer + 0x10;
        if (c.patched) {
            EXPECT_EQ(fixups.size(), 1u);
            EXPECT_EQ(ReadGuestU32(kDevice), p + 4);
        } else {
            EXPECT_TRUE(fixups.empty());
            std::vector<uint32_t> words;
            Words(p, 9, &words);
            EXPECT_EQ(words, (std::vector<uint32_t>{0x00041D8C, p + 20, 0x00040100, 3, (recorded & 0x0FFFFFFF) + 2,
                                                    0x00ABC024, recorded, 0xFC, p + 36}));
        }
        EXPECT_EQ(ReadGuestU32(kDevice + 0x44), kCounter);
    }
}

TEST_F(RecordedBufferTest, RunsOfMoreThanEightKilobytesAreFollowedByAFence) {
    // The size without its last word is what counts: 8196 - 4 = 8192 is not more than 8 KB, 8200 -
    // 4 = 8196 is.
    for (uint32_t size : {8196u, 8200u}) {
        SCOPED_TRACE(size);
        fences.clear();
        WriteWords(kDevice + 0x44, {0x2F1});
        CallStdcall(kRun, {PushBuffer(0x00000001, size), 0});
        EXPECT_EQ(fences, size == 8200 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{});
    }
}

}  // namespace
