// The internal voice record: construction over the real 3D and reverb record builders,
// destruction through fake counted objects, notifier entries and the block conversion.
#include <atomic>
#include <chrono>
#include <thread>

#include "console/audio_processor/internals_fixture.h"

namespace TW_TEST_FILE_ID {

// These are guest addresses, and CallThiscall passes the record they work on as the this pointer.
// For the two range routines, kRangeSet and kSignalled, that record is the pair of words at voice
// + 236, not the voice.
constexpr uint32_t kConstruct = 0x1e850f, kDelete = 0x1e85e4, kRangeSet = 0x1e7ebe, kClaim = 0x1e7edc,
                   kSignalled = 0x1e8918, kBytesToFrames = 0x1e8936, kWaitStopped = 0x1e7a34;

class InternalVoiceTest : public DsoundInternalsFixture {
protected:
    uint32_t voice = 0, settings = 0, processor = 0, table = 0;
    std::vector<std::pair<char, uint32_t>> refs;  // ('A' add / 'R' release, object)
    std::vector<uint32_t> detached;

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        table = AllocData(16);
        // Slot 0 stays 0 because neither fake object is ever deleted: the release fake returns 0
        // without calling anything. Settings and processor share this table, so the logged
        // argument is what tells them apart.
        WriteWords(table, {0, FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                                  refs.push_back({'A', a[0]});
                                  return 2u;
                              })),
                           FakeAt(Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                               refs.push_back({'R', a[0]});
                               return 0u;
                           }))});
        voice = AllocData(256);
        settings = AllocData(320);
        processor = AllocData(4096);
        WriteGuestU32(settings, table);
        WriteGuestU32(processor, table);
        // The detach step has no stack arguments, so the record it works on is read from ecx.
        Fake(0x1e7d51, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                 detached.push_back(c->ecx);
                 return 0u;
             }));
    }
};

TEST_F(InternalVoiceTest, ConstructionLinksEverythingToItselfAndHoldsBothReferences) {
    // With owner 0 the derived pointers have to stay 0 rather than become 84 or 104, and the
    // settings object gets the sole reference.
    for (uint32_t owner : {processor, 0u}) {
        refs.clear();
        // The fill removes what the first pass left, so each value checked below was written by
        // this construction.
        std::memset(GuestPtr(voice), 0xEE, 256);
        EXPECT_EQ(CallThiscall(kConstruct, voice, {owner, settings}), voice);
        EXPECT_EQ(ReadWords(voice, 2), (std::vector<uint32_t>{0x2639d4, 1}));
        EXPECT_EQ(ReadGuestU32(voice + 8), owner == 0 ? 0 : owner + 84);  // the 3D record's context
        EXPECT_EQ(ReadGuestU32(voice + 12), settings + 212);
        EXPECT_EQ(ReadWords(voice + 96, 2), (std::vector<uint32_t>{owner == 0 ? 0 : owner + 104, settings + 276}));
        EXPECT_EQ(ReadWords(voice + 128, 4), (std::vector<uint32_t>{owner, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
        EXPECT_EQ(ReadGuestU32(voice + 232), 0xFFFFFFFFu);
        EXPECT_EQ(ReadWords(voice + 236, 2), (std::vector<uint32_t>{0, 0}));
        EXPECT_EQ(ReadGuestU32(voice + 244), settings);
        EXPECT_EQ(ReadGuestU32(voice + 252), 0u);
        for (uint32_t entry : {196u, 204u, 212u, 220u})
            EXPECT_EQ(ReadWords(voice + entry, 2), (std::vector<uint32_t>{voice + entry, voice + entry})) << entry;
        std::vector<std::pair<char, uint32_t>> want{{'A', settings}};
        // The owner is referenced before the settings, so its entry goes to the front of the
        // expected log.
        if (owner != 0) want.insert(want.begin(), {'A', owner});
        EXPECT_EQ(refs, want);
    }
}

TEST_F(InternalVoiceTest, DeletionDetachesReleasesAndFreesOnlyWithBitZero) {
    for (uint32_t flags : {0u, 1u}) {
        refs.clear();
        detached.clear();
        // Flag bit zero makes the delete free the memory, so that pass needs a block of its own.
        // Plain data memory is enough for flags 0.
        const uint32_t v = flags == 0 ? voice : Block(256);
        CallThiscall(kConstruct, v, {processor, settings});
        // Drops the two additions made by the construction, which leaves just the releases to
        // compare.
        refs.clear();
        EXPECT_EQ(CallThiscall(kDelete, v, {flags}), v);
        EXPECT_EQ(detached, std::vector<uint32_t>{v});
        EXPECT_EQ(refs, (std::vector<std::pair<char, uint32_t>>{{'R', processor}, {'R', settings}}));
        EXPECT_EQ(ReadGuestU32(v + 128), 0u);
        EXPECT_EQ(ReadGuestU32(v + 244), 0u);
        EXPECT_EQ(block_sizes.count(v), 0u);  // a freed block went back to the kernel
        // The delete ends on the base table, no longer the 0x2639d4 that construction stored.
        if (flags == 0) EXPECT_EQ(ReadGuestU32(v), 0x2638d0u);
    }
}

TEST_F(InternalVoiceTest, AVoiceClaimsFourArmedEntriesAfterItsSlot) {
    const uint32_t notifiers = AllocData(16 * 64);
    WriteGuestU32(0x1ee840, notifiers);
    std::memset(GuestPtr(notifiers), 0x33, 16 * 64);
    CallThiscall(kConstruct, voice, {processor, settings});
    CallThiscall(kClaim, voice, {5});
    // Slot 5 leads to entry 22, which fits 2 + 4 * 5. The range record keeps the address of that
    // first entry and the count 4.
    EXPECT_EQ(ReadWords(voice + 236, 2), (std::vector<uint32_t>{notifiers + 16 * 22, 4}));
    // The window takes in two neighbours on each side, entries 20, 21, 26 and 27, which must keep
    // the fill.
    for (uint32_t e = 20; e < 28; ++e)
        EXPECT_EQ(ReadGuestU8(notifiers + 16 * e + 15), e >= 22 && e < 26 ? 0x80 : 0x33) << e;
    EXPECT_EQ(ReadGuestU8(notifiers + 16 * 22 + 14), 0x33);  // only the status byte
    // Entry 23 is index 1 of the range. The other three still hold 0x80, which does not count as
    // signalled.
    WriteGuestU8(notifiers + 16 * 23 + 15, 1);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(CallThiscall(kSignalled, voice + 236, {i}), i == 1 ? 1u : 0u);
    CallThiscall(kRangeSet, voice + 236, {0, 0});  // an empty range arms nothing
    EXPECT_EQ(ReadGuestU8(notifiers + 15), 0x33);
}

TEST_F(InternalVoiceTest, BytesToFramesCountsWholeBlocks) {
    CallThiscall(kConstruct, voice, {processor, settings});
    struct Case {
        uint32_t tag, block, bytes, frames;
    };
    // Tag 105 yields 64 frames for each whole block: 71 / 36 is 1, so 64, and 72 / 36 is 2, so
    // 128. Tag 1 yields one frame per block, so 39 / 4 gives 9. The last case needs an unsigned
    // division, since as a signed number 0xFFFFFFFE would be -2 and give 0.
    for (const Case& c : {Case{105, 36, 36, 64}, Case{105, 36, 71, 64}, Case{105, 36, 72, 128}, Case{1, 4, 36, 9},
                          Case{1, 4, 39, 9}, Case{1, 6, 0xFFFFFFFE, 0xFFFFFFFE / 6}}) {
        WriteGuestU32(settings + 12, c.tag);
        WriteGuestU32(settings + 28, c.block);
        EXPECT_EQ(CallThiscall(kBytesToFrames, voice, {c.bytes}), c.frames) << c.tag << " " << c.bytes;
    }
}

TEST_F(InternalVoiceTest, WaitingForTheStopReturnsAtOnceWithoutSlotsOrWithoutAPendingStop) {
    // A wait needs both bit 28 and bit 0. The first two states lack bit 0 and the last two lack
    // bit 28, while the 0xC0 bits make no difference. A wrong decision here would hang the test,
    // as no other thread changes the word.
    for (uint32_t state : {0x10000000u, 0x100000C0u, 0x00000001u, 0x000000C1u}) {
        WriteGuestU32(voice + 144, state);
        CallThiscall(kWaitStopped, voice);
        EXPECT_EQ(ReadGuestU32(voice + 144), state);
    }
}

TEST_F(InternalVoiceTest, AVoiceWithSlotsWaitsUntilTheProcessorReportsItsStop) {
    WriteGuestU32(voice + 144, 0x100000C1);
    std::atomic<bool> reported{false};
    std::thread processor_side([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The flag is set before bit 28 is cleared. In the other order the wait could return and
        // read false although it had waited correctly.
        reported = true;
        // The waiting thread reads this word at the same time, so the store is atomic.
        __atomic_store_n(reinterpret_cast<uint32_t*>(GuestPtr(voice + 144)), 0xC1u, __ATOMIC_SEQ_CST);
    });
    CallThiscall(kWaitStopped, voice);
    // Read before the join, because after it the flag would be true even if the wait had returned
    // early.
    const bool after = reported.load();
    processor_side.join();
    EXPECT_TRUE(after);
}

}  // namespace TW_TEST_FILE_ID
