// Isochronous endpoints: the ring built at open and a refused open, submits filling the
// ring with one entry held back, retirement handing it over, start frames and their range,
// the stop's stamp and the 1 ms wait, circular re-arming, close and release.
#include "usb_fixture.h"

namespace guest {
void usb_ohci_iso_open(GuestContext*);
void usb_ohci_iso_close(GuestContext*);
void usb_ohci_iso_release(GuestContext*);
void usb_ohci_iso_submit(GuestContext*);
void usb_ohci_iso_start(GuestContext*);
void usb_ohci_iso_stop(GuestContext*);
void usb_ohci_iso_td_complete(GuestContext*);
}  // namespace guest

namespace TW_TEST_FILE_ID {

constexpr uint32_t kFrameNumber = 0x2280ff, kBlockAlloc = 0x228738, kInsert = 0x227d14, kRemove = 0x227ef0,
                   kPause = 0x226b3a;
constexpr uint32_t kDelay = 0x229400, kPhysical = 0x229564, kLockPages = 0x229568, kUnlockPage = 0x229570;
constexpr uint32_t kDelta = 0x00A10000;  // virtual minus physical
constexpr uint32_t kRing = 4;

class IsoTest : public UsbFixture {
protected:
    uint32_t hc = 0, block = 0, frame = 0x12340, insert_status = 0;
    std::vector<std::string> schedule;
    // Completion reports: condition code, frames, the eight words, the context.
    struct Report {
        uint32_t cc, frames;
        std::vector<uint32_t> words;
        uint32_t context;
    };
    std::vector<Report> reports;
    uint32_t report_routine = 0, irql_at_delay = 9;
    uint64_t delay_interval = 0;

    void SetUp() override {
        UsbFixture::SetUp();
        hc = AllocData(1232);
        WriteGuestU32(hc + 1076, 0x5151);
        WriteGuestU32(0x4937a0, kDelta);
        WriteGuestU32(0x4937cc, 0x3300 | kRing);  // only the low byte is the ring size
        block = AllocData(64 * kRing + 48);
        for (uint32_t i = 0; i < 64 * kRing + 48; ++i) WriteGuestU8(block + i, 0xA5);
        WriteGuestU32(0x4937c8, block);
        WriteGuestU32(block, 0x7700);  // next free block
        KernelSlot(kDelay, 3, [this](GuestContext*, const std::vector<uint32_t>& a) {
            delay_interval = ReadGuestU32(a[2]) | static_cast<uint64_t>(ReadGuestU32(a[2] + 4)) << 32;
            irql_at_delay = irql;
            ++frame;  // the wait lets a frame pass
            return 0u;
        });
        KernelSlot(kPhysical, 1, [](GuestContext*, const std::vector<uint32_t>& a) { return a[0] - kDelta; });
        KernelSlot(kLockPages, 3);
        KernelSlot(kUnlockPage, 2);
        FakeMany({{kFrameNumber, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       EXPECT_EQ(c->ecx, hc);
                       return frame;
                   })},
                  {kBlockAlloc, Stdcall(0, [](GuestContext*, const std::vector<uint32_t>&) {
                       const uint32_t b = ReadGuestU32(0x4937c8);
                       if (b != 0) WriteGuestU32(0x4937c8, ReadGuestU32(b));
                       return b;
                   })},
                  {kInsert, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       EXPECT_EQ(irql, 2u);
                       schedule.push_back("insert");
                       EXPECT_EQ(c->ecx, hc);
                       return insert_status;
                   })},
                  {kRemove, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       schedule.push_back("remove");
                       EXPECT_EQ(c->ecx, hc);
                       EXPECT_EQ(c->edx, Endpoint());
                       return 0u;
                   })},
                  {kPause, Stdcall(0, [this](GuestContext* c, const std::vector<uint32_t>&) {
                       schedule.push_back("pause");
                       EXPECT_EQ(c->edx, Endpoint());
                       return 0u;
                   })}});
        report_routine = FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
            reports.push_back({ReadGuestU32(a[0]), ReadGuestU32(a[0] + 4), ReadWords(a[0] + 8, 4), a[1]});
            return 0u;
        }));
    }
    uint32_t Endpoint() const { return block + 64 * kRing; }
    uint32_t Entry(uint32_t i) const { return block + 64 * i; }
    static uint32_t Phys(uint32_t a) { return a - kDelta; }

    uint32_t Request(std::initializer_list<uint32_t> words) {
        const uint32_t r = AllocData(48);
        WriteWords(r, words);
        return r;
    }
    uint32_t Run(void (*routine)(GuestContext*), uint32_t request) {
        const uint32_t eax = CallFastcall(routine, hc, request);
        EXPECT_EQ(ReadGuestU32(request + 4), eax);
        EXPECT_EQ(irql, 0u);
        return eax;
    }
    uint32_t Open(bool circular) {
        // Device address 0x15, endpoint 0x83 (IN), maximum packet 0x3FF.
        const uint32_t r = Request({0x0009, 0, 0, 0, 0, 0x03FF8315, circular ? 0x0100u | 1 : 0x0100u});
        EXPECT_EQ(Run(guest::usb_ohci_iso_open, r), 0u);
        return r;
    }
    // A submit of `frames` packets of `length` bytes each from `buffer`.
    uint32_t Submit(uint32_t frames, uint32_t buffer = 0x00B00F80, uint32_t length = 0x40, uint32_t context = 0) {
        const uint32_t x = AllocData(32);
        WriteWords(x, {frames, buffer});
        for (uint32_t i = 0; i < 8; ++i) WriteGuestU16(x + 8 + 2 * i, static_cast<uint16_t>(length + 0x10 * i));
        WriteWords(x + 24, {report_routine, context});
        return Run(guest::usb_ohci_iso_submit, Request({0x000B, 0, 0, 0, Endpoint(), 0xF5, x}));
    }
    uint32_t Start(uint32_t start_frame, bool next_frame) {
        return Run(guest::usb_ohci_iso_start, Request({0x000C, 0, 0, 0, Endpoint(), start_frame, next_frame ? 1u : 0u}));
    }
    uint32_t Stop() { return Run(guest::usb_ohci_iso_stop, Request({0x000D, 0, 0, 0, Endpoint()})); }
    void Retire(uint32_t i) { CallFastcall(guest::usb_ohci_iso_td_complete, hc, Entry(i)); }
    uint32_t StartFrame(uint32_t i) const { return ReadGuestU32(Entry(i)) & 0xFFFF; }
};

TEST_F(IsoTest, OpenBuildsTheRingAndARefusedOpenLeavesNoTrace) {
    const uint32_t r = Open(false);
    const uint32_t e = Endpoint();
    EXPECT_EQ(ReadGuestU32(r + 16), e);
    EXPECT_EQ(ReadGuestU32(0x4937c8), 0x7700u);
    EXPECT_EQ(ReadGuestU32(e), 0x15u | (3u << 7) | (2u << 11) | 0x4000u | 0x8000u | (0x3FFu << 16));
    EXPECT_EQ(ReadGuestU32(e + 4), Phys(block));
    EXPECT_EQ(ReadGuestU32(e + 8), Phys(block));
    EXPECT_EQ(ReadGuestU32(e + 16), 0x01000100u);  // flags 0, type 1, +18 zeroed, interval 1
    EXPECT_EQ(ReadGuestU32(e + 20), Phys(e));
    EXPECT_EQ(ReadGuestU16(e + 34), (9u + 0x3FF) * 56 / 6);
    EXPECT_EQ(ReadGuestU32(e + 36), kRing);
    EXPECT_EQ(ReadGuestU32(e + 40), 0u);
    EXPECT_EQ(ReadGuestU32(e + 44), block);
    for (uint32_t i = 0; i < kRing; ++i) {
        EXPECT_EQ(ReadWords(Entry(i), 4),
                  (std::vector<uint32_t>{0x10000, 0, i + 1 < kRing ? Phys(Entry(i + 1)) : 0u, 0}));
        EXPECT_EQ(ReadWords(Entry(i) + 32, 4), (std::vector<uint32_t>{e, 0, 0, (i == 0 ? kRing - 1 : i - 1) << 8 | i}));
    }
    EXPECT_EQ(schedule, (std::vector<std::string>{"insert"}));
    EXPECT_EQ(raises, 1u);

    // No bandwidth: the block goes back, no endpoint; then no block at all.
    WriteGuestU32(0x4937c8, block);
    WriteGuestU32(block, 0x7700);
    insert_status = 0x80000800;
    const uint32_t refused = Request({0x0009, 0, 0, 0, 0x4444, 0x03FF8315, 0});
    EXPECT_EQ(Run(guest::usb_ohci_iso_open, refused), 0x80000800u);
    EXPECT_EQ(ReadGuestU32(refused + 16), 0u);
    EXPECT_EQ(ReadGuestU32(0x4937c8), block);
    EXPECT_EQ(ReadGuestU32(block), 0x7700u);
    WriteGuestU32(0x4937c8, 0);
    EXPECT_EQ(Run(guest::usb_ohci_iso_open, refused), 0x80000100u);
    EXPECT_EQ(ReadGuestU32(refused + 16), 0u);
}

TEST_F(IsoTest, FourSubmitsPutThreeOnTheControllerUntilOneRetires) {
    Open(false);
    const uint32_t e = Endpoint();
    for (uint32_t i = 0; i < kRing; ++i) {
        EXPECT_EQ(Submit(3, 0x00B00F80, 0x40, 0xC0 + i), 0u);
        EXPECT_EQ(ReadGuestU8(e + 37), i + 1);
        EXPECT_EQ(ReadGuestU32(e + 4), Phys(Entry(std::min(i + 1, kRing - 1)))) << i;
    }
    EXPECT_EQ(Submit(1), 0xC0000D00u);
    EXPECT_EQ(ReadGuestU8(e + 38), 0u);
    // Entry 0: delay 5 (0xF5 AND 7), 3 frames; offsets from the page offset 0xF80 on.
    const uint32_t t = Entry(0);
    EXPECT_EQ(ReadGuestU32(t) & 0xFFFF0000u, 0x02A10000u);
    EXPECT_EQ(ReadWords(t + 16, 2), (std::vector<uint32_t>{0xEFC0EF80, 0x0000F010}));  // 0x40, 0x50, 0x60 bytes
    EXPECT_EQ(ReadGuestU32(t + 4), Phys(0x00B00F80));
    EXPECT_EQ(ReadGuestU32(t + 12), Phys(0x00B00F80 + 0xF0 - 1));
    EXPECT_EQ(CallsTo(kLockPages)[0].args, (std::vector<uint32_t>{0x00B00F80, 0xF0, 0}));
    EXPECT_EQ(ReadGuestU32(t + 36), report_routine);
    EXPECT_EQ(ReadGuestU32(t + 40), 0xC0u);

    // The controller retires entry 0 with its status words.
    WriteGuestU32(t, (ReadGuestU32(t) & 0x0FFFFFFF) | 0x90000000);
    WriteWords(t + 16, {0x11112222, 0x33334444, 0x55556666, 0x77778888});
    Retire(0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].cc, 9u);
    EXPECT_EQ(reports[0].frames, 3u);
    EXPECT_EQ(reports[0].words, (std::vector<uint32_t>{0x11112222, 0x33334444, 0x55556666, 0x77778888}));
    EXPECT_EQ(reports[0].context, 0xC0u);
    EXPECT_EQ(ReadGuestU32(t + 8), 0u);
    EXPECT_EQ(ReadGuestU32(Entry(3) + 8), Phys(t));  // the held-back entry now leads to it
    EXPECT_EQ(ReadGuestU32(e + 4), Phys(t));         // and goes to the controller
    EXPECT_EQ(ReadGuestU8(e + 37), 3u);
    const auto unlocked = CallsTo(kUnlockPage);
    ASSERT_EQ(unlocked.size(), 2u);  // the buffer crosses a page
    EXPECT_EQ(unlocked[0].args, (std::vector<uint32_t>{Phys(0x00B00F80), 1}));
    EXPECT_EQ(unlocked[1].args, (std::vector<uint32_t>{Phys(0x00B00F80 + 0xEF), 1}));
    // Room for one more, which stays behind the tail.
    EXPECT_EQ(Submit(1, 0x00B00100), 0u);
    EXPECT_EQ(ReadGuestU32(e + 4), Phys(t));
    EXPECT_EQ(Submit(1), 0xC0000D00u);
    // Retiring an entry within one page unlocks one page.
    WriteGuestU32(Entry(1) + 4, ReadGuestU32(Entry(1) + 4) & ~0xFFFu);
    WriteGuestU32(Entry(1) + 12, ReadGuestU32(Entry(1) + 4) + 0xFFF);
    Retire(1);
    EXPECT_EQ(CallsTo(kUnlockPage).size(), 3u);
}

TEST_F(IsoTest, StartStampsConsecutiveFramesWithinItsRange) {
    Open(false);
    const uint32_t e = Endpoint();
    // An empty ring: the next start frame is the start frame.
    EXPECT_EQ(Start(0, true), 0u);
    EXPECT_EQ(ReadGuestU32(e + 40), frame + 1);
    EXPECT_EQ(ReadGuestU32(e) & 0x4000, 0u);
    EXPECT_EQ(ReadGuestU8(e + 16), 2u);
    EXPECT_EQ(Start(0, true), 0xC0000E00u);
    // Running: a submit takes the later of the next start frame and the next frame.
    EXPECT_EQ(Submit(2), 0u);
    EXPECT_EQ(StartFrame(0), (frame + 1) & 0xFFFF);
    EXPECT_EQ(ReadGuestU32(e + 40), frame + 3);
    frame += 5;
    EXPECT_EQ(Submit(3), 0u);
    EXPECT_EQ(StartFrame(1), (frame + 1) & 0xFFFF);
    EXPECT_EQ(ReadGuestU32(e + 40), frame + 4);
    EXPECT_EQ(Stop(), 0u);
    EXPECT_EQ(Stop(), 0xC0000F00u);

    // Requested frames: F + 1 and F + 1,025 are accepted; F and F + 1,026 are not.
    struct Case {
        uint32_t ahead, status;
    } cases[] = {{1025, 0}, {1026, 0xC0000B00}, {0, 0xC0000B00}, {1, 0}};
    for (const Case& c : cases) {
        frame += 10;  // past the stop's stamp
        const uint32_t requested = frame + c.ahead;
        ASSERT_EQ(Start(requested, false), c.status) << requested - frame;
        if (c.status != 0) continue;
        EXPECT_EQ(StartFrame(0), requested & 0xFFFF);  // the oldest entry first
        EXPECT_EQ(StartFrame(1), (requested + 2) & 0xFFFF);
        EXPECT_EQ(ReadGuestU32(e + 40), requested + 5);
        EXPECT_EQ(Stop(), 0u);
    }
    EXPECT_TRUE(CallsTo(kDelay).empty());
    // The next start frame compares as a signed difference: half the range ahead is behind.
    frame += 10;
    ASSERT_EQ(Start(0, true), 0u);
    WriteGuestU32(e + 40, frame + 1 + 0x80000001u);
    EXPECT_EQ(Submit(1), 0u);
    EXPECT_EQ(StartFrame(2), (frame + 1) & 0xFFFF);
    EXPECT_EQ(ReadGuestU32(e + 40), frame + 2);
}

TEST_F(IsoTest, StartInTheStopsStampedFrameWaits) {
    Open(false);
    const uint32_t e = Endpoint();
    for (const uint32_t after : {0u, 1u, 2u}) {
        kernel_calls.clear();
        ASSERT_EQ(Start(0, true), 0u);
        const uint32_t stop_frame = frame;
        ASSERT_EQ(Stop(), 0u);
        EXPECT_EQ(ReadGuestU32(e + 28), stop_frame + 2);
        EXPECT_EQ(ReadGuestU8(e + 16), 4u);
        EXPECT_EQ(ReadGuestU32(e) & 0x4000, 0x4000u);
        frame = stop_frame + after;
        ASSERT_EQ(Start(0, true), 0u);
        const auto delays = CallsTo(kDelay);
        ASSERT_EQ(delays.size(), after == 2 ? 1u : 0u) << after;
        if (after == 2) {
            EXPECT_EQ(delay_interval, 0xFFFFFFFFFFFFD8F0ull);
            EXPECT_EQ(irql_at_delay, 0u);
        }
        // The start frame follows the frame read after the wait.
        EXPECT_EQ(ReadGuestU32(e + 40), stop_frame + after + (after == 2 ? 1 : 0) + 1) << after;
        EXPECT_EQ(ReadGuestU8(e + 16), 2u);
        ASSERT_EQ(Stop(), 0u);
        frame = stop_frame + 10;
    }
}

TEST_F(IsoTest, CircularRingReArmsEachRetiredEntry) {
    Open(true);
    const uint32_t e = Endpoint();
    for (uint32_t i = 0; i < kRing - 1; ++i) ASSERT_EQ(Submit(2, 0x00B00100 + 0x100 * i, 0x20, i), 0u);
    EXPECT_EQ(Start(0, true), 0xC0001000u);
    ASSERT_EQ(Submit(2, 0x00B00400, 0x20, 3), 0u);
    ASSERT_EQ(Start(0, true), 0u);
    const uint32_t f = frame;
    for (uint32_t i = 0; i < kRing; ++i) EXPECT_EQ(StartFrame(i), (f + 1 + 2 * i) & 0xFFFF);
    EXPECT_EQ(ReadGuestU32(e + 40), f + 9);
    // Each entry retires as its frames pass and is re-armed after the last armed one.
    for (uint32_t round = 0; round < 6; ++round) {
        const uint32_t i = round % kRing;
        frame = f + 2 + 2 * round;
        WriteWords(Entry(i) + 16, {0x0BAD0BAD, 0x0BAD0BAD, 0x0BAD0BAD, 0x0BAD0BAD});
        Retire(i);
        EXPECT_EQ(StartFrame(i), (f + 9 + 2 * round) & 0xFFFF) << round;
        EXPECT_EQ(ReadGuestU32(e + 40), f + 11 + 2 * round);
        EXPECT_EQ(ReadGuestU16(Entry(i) + 16), 0xE000u | (0x100 * i + 0x100) % 0x1000);
        EXPECT_EQ(ReadWords(Entry(i) + 16, 4), ReadWords(Entry(i) + 48, 4)) << round;  // all four from the copy
        EXPECT_EQ(ReadGuestU32(e + 4), Phys(Entry(i)));
        EXPECT_EQ(ReadGuestU32(Entry((i + kRing - 1) % kRing) + 8), Phys(Entry(i)));
        EXPECT_EQ(ReadGuestU8(e + 37), kRing);
        EXPECT_EQ(ReadGuestU8(e + 38), (i + 1) % kRing);
        ASSERT_EQ(reports.size(), round + 1);
        EXPECT_EQ(reports.back().context, i);
    }
    EXPECT_TRUE(CallsTo(kUnlockPage).empty());
    // A late retirement re-arms at the next frame.
    frame = f + 100;
    Retire(2);
    EXPECT_EQ(StartFrame(2), (f + 101) & 0xFFFF);
    EXPECT_EQ(ReadGuestU32(e + 40), f + 103);
}

TEST_F(IsoTest, CloseWaitsOnTheCloseListAndReleaseFreesEverything) {
    Open(false);
    Submit(1, 0x00B00100);
    Submit(1, 0x00B00FF0, 0x40);  // crosses a page
    const uint32_t done = FakeAt(Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) {
        schedule.push_back("completed " + std::to_string(ReadGuestU32(a[0] + 4)));
        return 0u;
    }));
    const uint32_t close = Request({0x004A, 0x99, done, 0x1234, Endpoint(), 0});
    EXPECT_EQ(Run(guest::usb_ohci_iso_close, close), 0x40000000u);
    EXPECT_EQ(ReadGuestU32(hc + 1076), close);
    EXPECT_EQ(ReadGuestU32(close + 20), 0x5151u);
    WriteGuestU32(0x4937c8, 0x6600);
    CallFastcall(guest::usb_ohci_iso_release, hc, close);
    EXPECT_EQ(schedule, (std::vector<std::string>{"insert", "remove", "pause", "completed 0"}));
    EXPECT_EQ(ReadGuestU32(0x4937c8), block);
    EXPECT_EQ(ReadGuestU32(block), 0x6600u);
    EXPECT_EQ(ReadGuestU8(Endpoint() + 37), 0u);
    const auto unlocked = CallsTo(kUnlockPage);
    ASSERT_EQ(unlocked.size(), 3u);
    EXPECT_EQ(unlocked[0].args[0], Phys(0x00B00100));
    EXPECT_EQ(unlocked[1].args[0], Phys(0x00B00FF0));
    EXPECT_EQ(unlocked[2].args[0], Phys(0x00B00FF0 + 0x3F));
}

// A ring whose fill index wrapped: the release unlocks from the oldest entry round the end
// of the ring; an entry retired with no routine reports to nobody.
TEST_F(IsoTest, ReleaseOfAWrappedRingStartsAtTheOldestEntry) {
    Open(false);
    const uint32_t e = Endpoint();
    for (const uint32_t page : {0x00B01000u, 0x00B02000u, 0x00B03000u}) ASSERT_EQ(Submit(1, page), 0u);
    WriteGuestU32(Entry(0) + 36, 0);
    Retire(0);
    Retire(1);
    EXPECT_EQ(reports.size(), 1u);  // entry 0 had no routine
    ASSERT_EQ(Submit(1, 0x00B04000u), 0u);
    ASSERT_EQ(Submit(1, 0x00B05000u), 0u);
    EXPECT_EQ(ReadGuestU8(e + 37), 3u);
    EXPECT_EQ(ReadGuestU8(e + 38), 1u);
    kernel_calls.clear();
    const uint32_t close = Request({0x004A, 0, 0, 0, e, 0});
    CallFastcall(guest::usb_ohci_iso_release, hc, close);
    std::vector<uint32_t> pages;
    for (const auto& call : CallsTo(kUnlockPage)) pages.push_back(call.args[0]);
    EXPECT_EQ(pages, (std::vector<uint32_t>{Phys(0x00B03000), Phys(0x00B04000), Phys(0x00B05000)}));
    EXPECT_EQ(ReadGuestU8(e + 37), 0u);
}

}  // namespace TW_TEST_FILE_ID
