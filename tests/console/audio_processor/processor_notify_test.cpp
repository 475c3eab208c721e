// Processor notifications: timed requests under a fake kernel clock and timer, slot
// requests fired by the work routine, and a finished voice leaving the hardware list.
#include <tuple>

#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kSchedule = 0x1e7084, kCancel = 0x1e6e9f, kExpire = 0x1e6c4d, kTimerEntry = 0x1e6d4d,
                   kDoWork = 0x1e6ee3, kCheckWord = 0x1e6f51, kUnlink = 0x1e77f7;
constexpr uint32_t kSetTimer = 0x229480, kCancelTimer = 0x229484, kRemoveDpc = 0x2295a4;

class ProcessorNotifyTest : public DsoundInternalsFixture {
protected:
    uint32_t processor = 0, owner = 0, descriptors = 0;
    int64_t now = 0;
    std::vector<std::pair<uint32_t, uint32_t>> fired;  // (which, value)

    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        // The device takes the processor object from pool memory it asks zeroed: the slot
        // table, the busy count and the interrupt words start at 0.
        processor = AllocZeroedData(4096);
        for (uint32_t h : {1732u, 1740u, 1748u, 1756u, 1876u}) WriteWords(processor + h, {processor + h, processor + h});
        KernelSlot(0x2293c0, 1, [this](const std::vector<uint32_t>& a) {
            WriteGuest<uint64_t>(a[0], static_cast<uint64_t>(now));
            return 0u;
        });
        KernelSlot(kSetTimer, 4);
        KernelSlot(kCancelTimer, 1);
        KernelSlot(kRemoveDpc, 1);
        const uint32_t table = AllocData(32);
        WriteGuestU32(table + 24, FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
                          fired.push_back({a[0], a[1]});
                          return 0u;
                      })));
        owner = AllocData(256);
        WriteGuestU32(owner, table);
        WriteGuestU32(owner + 132, 5);
        descriptors = AllocData(128 * 256);
        WriteGuestU32(0x1ee834, descriptors);
    }
    uint32_t Request(int64_t due, uint32_t flags, uint32_t value) {
        const uint32_t r = AllocData(40);
        WriteWords(r, {r, r, flags, 0});
        WriteGuest<uint64_t>(r + 16, static_cast<uint64_t>(due));
        WriteWords(r + 24, {owner, flags & 1 ? 1u : 0u, value});
        return r;
    }
    // A voice on the processor's list 1, at its tail.
    uint32_t ListedVoice(std::vector<uint32_t> slots) {
        const uint32_t v = AllocData(256);
        WriteGuestU32(v + 128, processor);
        for (size_t i = 0; i < slots.size(); ++i) {
            WriteGuestU32(v + 132 + 4 * i, slots[i]);
            WriteGuestU32(processor + 708 + 4 * slots[i], v);
        }
        WriteGuestU32(v + 228, static_cast<uint32_t>(slots.size()));
        WriteGuestU32(v + 232, 1);
        WriteGuestU32(v + 144, 3);  // playing, no stop asked for
        WriteWords(v + 212, {v + 212, v + 212});
        const uint32_t head = processor + 1740, last = ReadGuestU32(head + 4);
        WriteWords(v + 204, {head, last});
        WriteGuestU32(last, v + 204);
        WriteGuestU32(head + 4, v + 204);
        return v;
    }
    int64_t Due(uint32_t r) { return static_cast<int64_t>(ReadGuest<uint64_t>(r + 16)); }
    std::vector<uint32_t> Timed() {
        std::vector<uint32_t> out;
        for (uint32_t e = ReadGuestU32(processor + 1876); e != processor + 1876; e = ReadGuestU32(e)) out.push_back(e);
        return out;
    }
};

TEST_F(ProcessorNotifyTest, TimedRequestsAreOrderedByDueTimeUnderOneTimer) {
    now = 0x1'2345'6789;
    const uint32_t a = Request(-10'000'000, 0, 1), b = Request(now + 5'000'000, 0, 2), c = Request(now + 10'000'000, 0, 3);
    EXPECT_EQ(CallThiscall(kSchedule, processor, {a}), 1u);
    EXPECT_EQ(Due(a), now + 10'000'000);
    EXPECT_EQ(ReadGuestU32(a + 8), 2u);
    EXPECT_EQ(CallThiscall(kSchedule, processor, {b}), 1u);
    EXPECT_EQ(CallThiscall(kSchedule, processor, {c}), 1u);
    EXPECT_EQ(Timed(), (std::vector<uint32_t>{b, a, c}));  // equal times keep filing order
    auto timers = CallsTo(kSetTimer);
    ASSERT_EQ(timers.size(), 2u);  // a, then b as the new first
    const uint64_t bd = static_cast<uint64_t>(Due(b));
    EXPECT_EQ(timers[1].args, (std::vector<uint32_t>{processor + 1808, uint32_t(bd), uint32_t(bd >> 32), processor + 1848}));
    for (int64_t due : {int64_t{0}, now, now - 1}) {  // nothing to wait for: not filed
        const uint32_t r = Request(due, 0, 9);
        EXPECT_EQ(CallThiscall(kSchedule, processor, {r}), 0u);
        EXPECT_EQ(ReadGuestU32(r + 8), 0u);
    }
    now += 10'000'000;  // b and a are due, c too (equal)
    const uint32_t d = Request(now + 1, 0, 4);
    CallThiscall(kSchedule, processor, {d});
    kernel_calls.clear();
    CallStdcall(kTimerEntry, {0xD9C, processor, 0, 0});
    EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {0, 1}, {0, 3}}));
    EXPECT_EQ(Timed(), std::vector<uint32_t>{d});
    EXPECT_EQ(ReadGuestU32(a + 8), 0u);
    EXPECT_EQ(CallsTo(kSetTimer).size(), 1u);
    EXPECT_EQ(Irql(), 0u);
    kernel_calls.clear();
    CallThiscall(kCancel, processor, {d});  // the only request: timer and deferred routine stop
    EXPECT_TRUE(Timed().empty());
    EXPECT_EQ(CallsTo(kCancelTimer).size(), 1u);
    EXPECT_EQ(CallsTo(kRemoveDpc).size(), 1u);
    EXPECT_EQ(ReadGuestU32(d + 8), 0u);
}

TEST_F(ProcessorNotifyTest, CancellingATimedRequestMovesTheTimerOnlyWhenItWasFirst) {
    now = 0x2'0000'0000;
    const uint32_t a = Request(now + 300, 0, 1), b = Request(now + 500, 0, 2), c = Request(now + 700, 0, 3);
    for (uint32_t r : {a, b, c}) CallThiscall(kSchedule, processor, {r});
    kernel_calls.clear();
    CallThiscall(kCancel, processor, {b});  // not the first: the timer stays
    EXPECT_EQ(Timed(), (std::vector<uint32_t>{a, c}));
    EXPECT_TRUE(kernel_calls.empty());
    EXPECT_EQ(ReadGuestU32(b + 8), 0u);
    CallThiscall(kCancel, processor, {a});  // the first: the timer follows c
    EXPECT_EQ(Timed(), std::vector<uint32_t>{c});
    ASSERT_EQ(kernel_calls.size(), 1u);
    const uint64_t cd = static_cast<uint64_t>(now + 700);
    EXPECT_EQ(CallsTo(kSetTimer)[0].args,
              (std::vector<uint32_t>{processor + 1808, uint32_t(cd), uint32_t(cd >> 32), processor + 1848}));
    // Filing a filed request again takes it out first and places it by its new time.
    WriteGuest<uint64_t>(c + 16, static_cast<uint64_t>(now + 100));
    const uint32_t d = Request(now + 200, 0, 4);
    CallThiscall(kSchedule, processor, {d});
    EXPECT_EQ(CallThiscall(kSchedule, processor, {c}), 1u);
    EXPECT_EQ(Timed(), (std::vector<uint32_t>{c, d}));
    // Cancelling a request that is not filed touches no list.
    kernel_calls.clear();
    CallThiscall(kCancel, processor, {b});
    EXPECT_EQ(Timed(), (std::vector<uint32_t>{c, d}));
    EXPECT_TRUE(kernel_calls.empty());
}

TEST_F(ProcessorNotifyTest, SlotRequestsFireFromTheWorkRoutine) {
    const uint32_t once = Request(0, 1, 7), stays = Request(0, 1 | 4, 8);
    WriteGuestU32(stays + 28, 0);
    EXPECT_EQ(CallThiscall(kSchedule, processor, {once}), 1u);
    EXPECT_EQ(CallThiscall(kSchedule, processor, {stays}), 1u);
    EXPECT_EQ(ReadGuestU32(processor + 1884 + 4 * 11), once);
    EXPECT_EQ(ReadGuestU32(processor + 1884 + 4 * 10), stays);
    CallThiscall(kDoWork, processor);
    EXPECT_EQ(fired, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 8}, {1, 7}}));
    EXPECT_EQ(ReadGuestU32(processor + 1884 + 4 * 11), 0u);
    EXPECT_EQ(ReadGuestU32(processor + 1884 + 4 * 10), stays);
    EXPECT_EQ(ReadGuestU32(once + 8), 1u);
}

TEST_F(ProcessorNotifyTest, AFinishedVoiceLeavesTheHardwareListAndWaitsToBeResent) {
    // Hardware list 1 of three voices P (slots 1, 2), V (5, 6), N (9); registers at 0x100.. of the window.
    WriteWords(0x1edf60 + 12, {0x1100, 0x1104, 0x1108});
    const uint32_t p = ListedVoice({1, 2}), v = ListedVoice({5, 6}), n = ListedVoice({9});
    WriteWords(0xFE801100, {1, 6, 0x77});
    WriteGuestU16(descriptors + 128 * 9 + 124, 0xFFFF);
    for (auto [kind, slot, busy, ignored] : {std::tuple{0x4000u, 6u, 0u, 0u}, std::tuple{0x8000u, 300u, 0u, 0u},
                                             std::tuple{0x8000u, 6u, 1u, 0u}, std::tuple{0x8000u, 6u, 0u, 0x800000u},
                                             std::tuple{0x8000u, 5u, 0u, 0u}}) {
        WriteGuestU32(processor + 704, busy);
        WriteGuestU32(descriptors + 128 * 6 + 4, ignored);
        CallThiscall(kCheckWord, processor, {kind, slot});
        EXPECT_EQ(ReadGuestU32(v + 232), 1u) << kind << " " << slot;  // nothing happened
    }
    // A voice that has left its list already (its entry links to itself) stays as it is,
    // and a slot no voice owns reports nothing.
    const uint32_t gone = ListedVoice({20});
    WriteWords(n + 204, {processor + 1740, v + 204});
    WriteGuestU32(processor + 1744, n + 204);
    WriteWords(gone + 204, {gone + 204, gone + 204});
    for (uint32_t slot : {20u, 0u}) CallThiscall(kCheckWord, processor, {0x8000, slot});
    EXPECT_EQ(ReadGuestU32(gone + 232), 1u);
    EXPECT_EQ(ReadGuestU32(gone + 212), gone + 212);
    EXPECT_EQ(ReadWords(0xFE801100, 3), (std::vector<uint32_t>{1, 6, 0x77}));
    WriteGuestU32(v + 144, 0x10000003);  // a stop was asked for: no resend
    CallThiscall(kCheckWord, processor, {0x8000, 6});
    EXPECT_EQ(ReadGuestU32(v + 232), 0xFFFFFFFFu);
    EXPECT_EQ(ReadGuestU32(v + 144), 3u);
    EXPECT_EQ(ReadGuestU16(descriptors + 128 * 2 + 124), 9u);  // P's last slot now links to N
    EXPECT_EQ(ReadGuestU16(descriptors + 128 * 5 + 124), 5u);
    EXPECT_EQ(ReadGuestU16(descriptors + 128 * 6 + 124), 6u);
    EXPECT_EQ(ReadWords(0xFE801100, 3), (std::vector<uint32_t>{1, 9, 1}));  // N's link is none: the first
    EXPECT_EQ(ReadGuestU32(p + 204), n + 204);
    EXPECT_EQ(ReadGuestU32(processor + 1756), processor + 1756);
    // The first voice, whose stop was not asked for, is queued for resending.
    WriteWords(0xFE801100, {1, 0x77, 2});
    CallThiscall(kUnlink, p);
    EXPECT_EQ(ReadWords(0xFE801100, 3), (std::vector<uint32_t>{9, 0x77, 9}));
    EXPECT_EQ(ReadWords(processor + 1756, 2), (std::vector<uint32_t>{p + 212, p + 212}));
    EXPECT_EQ(ReadWords(p + 212, 2), (std::vector<uint32_t>{processor + 1756, processor + 1756}));
    EXPECT_EQ(ReadGuestU32(processor + 1740), n + 204);
}

TEST_F(ProcessorNotifyTest, TheThirdRegisterTakesTheLinkOfTheSlotAfterTheVoice) {
    // List 2's registers at 0x200..; V (slot 5) sits between P (3) and N (9), whose link is 12.
    WriteWords(0x1edf60 + 24, {0x1200, 0x1204, 0x1208});
    const uint32_t p = ListedVoice({3}), v = ListedVoice({5}), n = ListedVoice({9});
    for (uint32_t x : {p, v, n}) WriteGuestU32(x + 232, 2);
    for (uint32_t x : {p, v, n}) {  // move them to list 2
        const uint32_t head = processor + 1748, last = ReadGuestU32(head + 4);
        WriteWords(x + 204, {head, last});
        WriteGuestU32(last, x + 204);
        WriteGuestU32(head + 4, x + 204);
    }
    WriteWords(processor + 1740, {processor + 1740, processor + 1740});
    WriteGuestU16(descriptors + 128 * 9 + 124, 12);
    WriteWords(0xFE801200, {3, 5, 0x66});
    const uint32_t queued = AllocData(8), resend = processor + 1756;  // one voice waits already
    WriteWords(queued, {resend, resend});
    WriteWords(resend, {queued, queued});
    CallThiscall(kUnlink, v);
    EXPECT_EQ(ReadWords(0xFE801200, 3), (std::vector<uint32_t>{3, 9, 12}));
    EXPECT_EQ(ReadGuestU16(descriptors + 128 * 3 + 124), 9u);
    EXPECT_EQ(ReadGuestU32(v + 232), 0xFFFFFFFFu);
    EXPECT_EQ(ReadWords(resend, 2), (std::vector<uint32_t>{queued, v + 212}));  // queued at the tail
    EXPECT_EQ(ReadWords(queued, 2), (std::vector<uint32_t>{v + 212, resend}));
    EXPECT_EQ(ReadWords(v + 212, 2), (std::vector<uint32_t>{resend, queued}));
}

// The notification interrupt hands a waiting word on only when all four ready bits are set:
// the kind is the low half of the first register (its high half is not part of it), the
// slot the second register; the notification mode is re-armed either way.
TEST_F(ProcessorNotifyTest, TheInterruptHandsOnAWaitingNotificationWordAndReArmsTheMode) {
    constexpr uint32_t kInterruptEntry = 0x1e7114;
    std::vector<uint32_t> modes;
    Fake(0x1ea8ec, Stdcall(1, [&](GuestContext*, const std::vector<uint32_t>& a) {
             modes.push_back(a[0]);
             return 0u;
         }));
    WriteWords(0x1edf60 + 12, {0x1400, 0x1404, 0x1408});  // list 1's registers
    for (auto [ready, kind, leaves] : {std::tuple{0xE5Au, 0xABCD8000u, false}, std::tuple{0x1F5Au, 0xABCD8000u, true}}) {
        modes.clear();
        const uint32_t v = ListedVoice({7});
        WriteGuestU32(descriptors + 128 * 7 + 4, 0);
        WriteGuestU32(processor + 704, 0);
        WriteWords(0xFE801300, {kind, 7});
        WriteGuestU32(0xFE801100, ready);
        WriteGuestU32(0xFE801000, 0x11);
        EXPECT_EQ(CallStdcall(kInterruptEntry, {0x1ee798, processor}), 1u);
        EXPECT_EQ(ReadGuestU32(v + 232), leaves ? 0xFFFFFFFFu : 1u) << std::hex << ready << " " << kind;
        EXPECT_EQ(ReadGuestU32(processor + 1740) == processor + 1740, leaves) << std::hex << ready << " " << kind;
        EXPECT_EQ(modes, (std::vector<uint32_t>{0, 1}));
        WriteWords(processor + 1740, {processor + 1740, processor + 1740});
        WriteGuestU32(processor + 708 + 4 * 7, 0);
    }
}

}  // namespace TW_TEST_FILE_ID
