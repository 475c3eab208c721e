// A stream's hardware packet lists over the real packet queue: entries written per
// physically contiguous run, lists alternating, due times waiting for the timed request,
// and a stream that runs dry pausing or stopping.
#include <atomic>
#include <chrono>
#include <thread>

#include "voice_objects_fixture.h"

namespace {

constexpr uint32_t kConstruct = 0x1e9972, kInit = 0x1e949d, kProcess = 0x1e9e52, kRunCommand = 0x1e9de4,
                   kService = 0x1e9c9e, kOnNotifier = 0x1e9d5c, kReleaseHw = 0x1e994d;
constexpr uint32_t kPhysical = 0x10000000, kData = 0x00500000;

class StreamPacketListsTest : public VoiceObjectsFixture {
protected:
    uint32_t self = 0, callback = 0;
    std::vector<std::vector<uint32_t>> completions;
    std::vector<uint32_t> asked;  // the lengths asked of the physical-run routine

    void SetUp() override {
        VoiceObjectsFixture::SetUp();
        KernelSlot(0x229568, 3);
        KernelSlot(0x2293c0, 1, [this](const std::vector<uint32_t>& a) {
            WriteWords(a[0], {0x1000, 0});
            return 0u;
        });
        // Runs end at page boundaries.
        Fake(0x1ea9a9, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 asked.push_back(a[1]);
                 WriteGuestU32(a[3], std::min(a[1], 0x1000 - (a[0] & 0xFFF)));
                 return a[0] + kPhysical;
             }));
        Fake(0x1e8918, Stdcall(1, [](GuestContext* c, const std::vector<uint32_t>& a) {
                 return ReadGuestU8(ReadGuestU32(c->ecx) + 16 * a[0] + 15) == 1 ? 1u : 0u;
             }));
        callback = FakeAt(Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            completions.push_back(a);
            return 0u;
        }));
        WriteWords(settings + 316, {4, callback, 0xC1C1});
        WriteGuestU32(settings + 20, 16);  // bits per sample: 4 bytes a processor voice
        slots[0] = 5, slots[1] = 6;
        voices = 2;
        CommitGuestRange(0x1ee000, 0x2000);
        self = PoolObject(464);
        CallThiscall(kConstruct, self, {processor, settings});
        WriteGuestU32(self + 260, 0x00A50000 | 0x1234);
        CallThiscall(kInit, self);
    }
    uint32_t Submit(uint32_t buffer, uint32_t size, uint32_t event, int64_t due = 0, bool with_due = false) {
        const uint32_t media = AllocData(24), due_address = with_due ? AllocData(8) : 0;
        if (with_due) WriteGuest<int64_t>(due_address, due);
        WriteWords(media, {buffer, size, 0, 0, event, due_address});
        CallThiscall(kProcess, self, {media});
        return media;
    }
    uint32_t Entry(uint32_t index) { return 0xFE820600 + 8 * index; }
    void Signal(uint32_t l) { WriteGuestU8(ReadGuestU32(self + 236) + 16 * l + 15, 1); }
    uint32_t Record(uint32_t i) { return ReadGuestU32(self + 320) + 48 * i; }
    std::vector<uint32_t> ListOf(uint32_t head) {
        std::vector<uint32_t> out;
        for (uint32_t p = ReadGuestU32(head); p != head && out.size() < 16; p = ReadGuestU32(p)) out.push_back(p);
        return out;
    }
};

TEST_F(StreamPacketListsTest, APacketOfMoreThanSixteenRunsContinuesInTheOtherList) {
    // Every flag bit but start-at-once (bit 30) and slots-while-playing (bit 18).
    WriteGuestU32(settings + 8, ~0x40040000u);
    Submit(kData, 20 * 0x1000, 0xE1);  // the submission services the lists
    // Each run asks for the packet's rest (below the largest entry), from where the last ended.
    std::vector<uint32_t> rest;
    for (uint32_t k = 0; k < 20; ++k) rest.push_back(0x14000 - 0x1000 * k);
    EXPECT_EQ(asked, rest);
    // List 0: 16 entries of 1,024 frames each for both processor voices (slots 5 and 6).
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t physical = kData + kPhysical + 0x1000 * k;
        EXPECT_EQ(ReadWords(Entry(32 + k), 2), (std::vector<uint32_t>{physical, 0x00A50000 | 1024})) << k;
        EXPECT_EQ(ReadWords(Entry(0 + k), 2), (std::vector<uint32_t>{physical + 4, 0x00A50000 | 1024})) << k;
    }
    // List 1: the remaining four runs.
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(ReadGuestU32(Entry(16 + k)), kData + kPhysical + 0x1000 * (16 + k) + 4) << k;
    EXPECT_EQ(ReadWords(self + 264 + 8, 2), (std::vector<uint32_t>{16, 0x10000}));
    EXPECT_EQ(ReadWords(self + 280 + 8, 2), (std::vector<uint32_t>{4, 0x4000}));
    EXPECT_EQ(ReadGuestU32(Record(0) + 32), 0x10000u);  // advanced by the first list
    EXPECT_EQ(ListOf(self + 280), std::vector<uint32_t>{Record(0)});
    EXPECT_TRUE(ListOf(self + 296).empty());
    // The list registers of the last slot written (6): list 0 with 16, list 1 with 4.
    EXPECT_EQ(ReadGuestU32(0xFE820320), (12u << 12) | 16);
    EXPECT_EQ(ReadGuestU32(0xFE82035C), (13u << 12) | 4);
    EXPECT_EQ(ReadWords(self + 456, 2), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(self + 236) + 15), 0x80u);
    EXPECT_EQ(ReadGuestU8(ReadGuestU32(self + 236) + 31), 0x80u);
    EXPECT_EQ(Calls("start").size(), 2u);
}

TEST_F(StreamPacketListsTest, AnEntryIsAtMostTheLargestEntry) {
    Submit(kData, 0x50000, 0xE1);
    ASSERT_EQ(asked.size(), 32u);
    EXPECT_EQ(asked.front(), 0xFFFFu * 4);  // 65,535 frames of 4 bytes
    EXPECT_EQ(asked.back(), 0x50000u - 31 * 0x1000);
}

TEST_F(StreamPacketListsTest, RunsAreCutToWholeFramesAndARestBelowAFrameWaits) {
    // From 2 bytes into a page: the first run is 0xFFE bytes, 1,023 whole frames; the 4
    // bytes left lie on two pages, and the run of 2 holds no frame.
    Submit(kData + 2, 0x1000, 0xE1);
    EXPECT_EQ((std::vector<uint32_t>{asked.begin(), asked.begin() + 2}), (std::vector<uint32_t>{0x1000, 4}));
    EXPECT_EQ(ReadWords(Entry(32), 2), (std::vector<uint32_t>{kData + 2 + kPhysical, 0x00A50000 | 1023}));
    EXPECT_EQ(ReadWords(self + 264 + 8, 2), (std::vector<uint32_t>{1, 0xFFC}));
    EXPECT_EQ(ReadGuestU32(self + 280 + 8), 0u);
    EXPECT_EQ(ReadGuestU32(Record(0) + 32), 0xFFCu);
    EXPECT_EQ(ListOf(self + 296), std::vector<uint32_t>{Record(0)});
    EXPECT_TRUE(ListOf(self + 264).empty());
    EXPECT_EQ(Calls("start").size(), 1u);
}

TEST_F(StreamPacketListsTest, FinishedListsAreRetiredInTurnAndTheirPacketsCompleted) {
    Submit(kData, 20 * 0x1000, 0xE1);
    Signal(0);
    EXPECT_EQ(CallThiscall(kService, self), 0u);  // retired, nothing to refill
    EXPECT_EQ(ReadWords(self + 456, 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(ReadWords(self + 264 + 8, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ReadGuestU32(0xFE820320), 12u << 12);  // handed back (slot 6)
    EXPECT_TRUE(completions.empty());
    Signal(1);
    EXPECT_EQ(CallThiscall(kService, self), 0u);
    EXPECT_EQ(ReadWords(self + 456, 2), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(ListOf(self + 312), std::vector<uint32_t>{Record(0)});
    CallThiscall(kRunCommand, self, {0, 0});  // the slot request completes them
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], (std::vector<uint32_t>{0xC1C1, 0xE1, 0}));
    EXPECT_EQ(ListOf(self + 304).size(), 4u);
}

TEST_F(StreamPacketListsTest, RetiringWaitsForTwoWordsPerProcessorVoice) {
    // 15 bytes free are three words: enough for one processor voice, not for both.
    Submit(kData, 20 * 0x1000, 0xE1);
    Signal(0);
    uint8_t* free_space = GuestPtr(kFreeSpace);
    __atomic_store_n(reinterpret_cast<uint32_t*>(free_space), 15u, __ATOMIC_SEQ_CST);
    std::atomic<bool> freed{false};
    std::thread processor_side([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        freed = true;
        __atomic_store_n(reinterpret_cast<uint32_t*>(free_space), 0x400u, __ATOMIC_SEQ_CST);
    });
    CallThiscall(kService, self);
    const bool after = freed.load();
    processor_side.join();
    EXPECT_TRUE(after);
    EXPECT_EQ(ReadGuestU32(0xFE820320), 12u << 12);
}

TEST_F(StreamPacketListsTest, APacketDueLaterWaitsForTheTimedRequest) {
    filed_result = 1;  // the processor files request 2: not due yet
    Submit(kData, 0x800, 0xE1, 0x5000, true);
    EXPECT_EQ(ReadGuestU32(self + 264 + 8), 0u);
    const auto filed = Calls("schedule");
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].args[0], self + 336 + 80);
    EXPECT_EQ(ReadWords(self + 336 + 80 + 16, 2), (std::vector<uint32_t>{0x5000, 0}));
    filed_result = 0;
    CallThiscall(kRunCommand, self, {2, 0});
    EXPECT_EQ(ReadWords(self + 264 + 8, 2), (std::vector<uint32_t>{1, 0x800}));
    EXPECT_EQ(ReadWords(Entry(32), 2), (std::vector<uint32_t>{kData + kPhysical, 0x00A50000 | 0x200}));
}

TEST_F(StreamPacketListsTest, StartingAtOnceGivesEachListItsFirstPacket) {
    WriteGuestU32(settings + 8, 0x40000000);
    Submit(kData, 0x1000, 0xE1);
    EXPECT_EQ(ReadWords(self + 264 + 8, 2), (std::vector<uint32_t>{1, 0x1000}));
    Submit(kData + 0x3000, 0x1000, 0xE2);
    EXPECT_EQ(ReadWords(self + 280 + 8, 2), (std::vector<uint32_t>{1, 0x1000}));
    Submit(kData + 0x6000, 0x1000, 0xE3);  // both lists busy: stays pending
    EXPECT_EQ(ListOf(self + 296).size(), 1u);
    EXPECT_TRUE(Calls("schedule").empty() || Calls("schedule")[0].args[0] == self + 336 + 80);
    for (const auto& s : Calls("schedule")) EXPECT_NE(s.args[0], self + 336);  // request 0 never filed
}

TEST_F(StreamPacketListsTest, AStreamThatRunsDryPausesAndResumesOrStopsAfterADiscontinuity) {
    Submit(kData, 0x1000, 0xE1);
    EXPECT_EQ(ReadGuestU32(self + 144) & 0xF, 3u);
    Signal(0);
    EXPECT_EQ(CallThiscall(kOnNotifier, self), 1u);
    EXPECT_EQ(Calls("set_pause").back().args[0], 8u);
    EXPECT_EQ(ReadGuestU32(self + 144) & 0xF, 15u);
    Submit(kData, 0x1000, 0xE2);  // the next list resumes it
    EXPECT_EQ(Calls("set_pause").back().args[0], 0u);
    EXPECT_EQ(ReadGuestU32(self + 144) & 0xF, 3u);
    // Drained with a discontinuity asked for: stopped, and with slots held only while
    // playing, the release is filed.
    WriteGuestU32(settings + 8, 0x40000);
    WriteGuestU32(self + 144, ReadGuestU32(self + 144) | 0x20);
    WriteGuestU8(ReadGuestU32(self + 236) + 15, 0);
    Signal(1);
    voice_calls.clear();
    EXPECT_EQ(CallThiscall(kOnNotifier, self), 1u);
    EXPECT_TRUE(Calls("set_pause").empty());
    ASSERT_EQ(Calls("stop").size(), 1u);
    EXPECT_EQ(Calls("stop")[0].args, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(ReadGuestU32(self + 456), 0u);
    EXPECT_EQ(Calls("schedule").back().args[0], self + 336 + 40);
    // Nothing signalled, or not playing: nothing happens.
    voice_calls.clear();
    EXPECT_EQ(CallThiscall(kOnNotifier, self), 0u);
    EXPECT_TRUE(voice_calls.empty());
}

TEST_F(StreamPacketListsTest, ReleasingTheHardwareFreesTheSlots) {
    WriteGuestU32(self + 144, ReadGuestU32(self + 144) | 0x10);
    voice_calls.clear();
    CallThiscall(kReleaseHw, self);
    EXPECT_EQ(Names(), (std::vector<std::string>{"stop", "cancel", "cancel", "free_slots"}));
    EXPECT_EQ(ReadGuestU32(self + 144), 0x80u);
    EXPECT_EQ(ReadWords(self + 236, 2), (std::vector<uint32_t>{0, 0}));
}

}  // namespace
