// The controller's interrupt and DPC: the service routine's masking, frame high part and
// DPC queueing; the done queue retired in completion order; the three deferred lists
// served once their frame has passed; the flush and the toggle kept at close.
#include "usb_ohci_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kIsr = 0x228069, kDpc = 0x22862a, kCancelList = 0x228371, kAbortList = 0x2284c9,
                   kCloseList = 0x228550, kCancel = 0x226bb2, kTransfer = 0x2292f5, kIsoTdComplete = 0x228ca4,
                   kRootHubChange = 0x227b1e, kInterruptCount = 0x47ccd8;

class InterruptTest : public OhciFixture {
protected:
    std::vector<uint32_t> iso_retired;
    uint32_t root_hub_changes = 0;
    std::vector<uint32_t> tds;
    void SetUp() override {
        OhciFixture::SetUp();
        FakeMany({{kIsoTdComplete, [this](GuestContext* c) {
                       iso_retired.push_back(c->edx);
                       c->esp += 4;
                   }},
                  {kRootHubChange, [this](GuestContext* c) {
                       ++root_hub_changes;
                       c->esp += 4;
                   }}});
        tds = MakeTds(24);
        WriteGuestU16(kBulkBudget, 0x0013);
        WriteGuestU16(kBulkFree, 0x0035);
        WriteGuestU32(kInterruptCount, 0x00C0FFEE);
    }
    uint32_t Bulk(uint32_t control = 0x00080000 | 1u << 14) { return Endpoint(2, control); }
    uint32_t Submit(uint32_t endpoint, uint32_t length) {
        const uint32_t r = Request(0x41, endpoint);
        WriteGuestU32(r + 20, length);
        WriteGuestU32(r + 24, 0x01E50000 + 0x100 * static_cast<uint32_t>(completed.size() + submitted++));
        WriteGuestU8(r + 28, 2);
        EXPECT_EQ(Fast(kTransfer, hc, r), 0x40000000u);
        return r;
    }
    uint32_t submitted = 0;
    void SetFrame(uint32_t frame) {
        WriteGuestU32(hc + 1048, frame & ~0x7FFFu);
        WriteGuestU16(hcca + 0x80, frame & 0xFFFF);
    }
};

TEST_F(InterruptTest, IsrWithOnlyFrameOverflow) {
    WriteGuestU32(regs + 0x0C, 0x20 | 0x08);
    WriteGuestU32(regs + 0x10, 0x80000020);
    WriteGuestU32(hc + 1048, 0x38000);
    WriteGuestU16(hcca + 0x80, 0x0012);
    EXPECT_EQ(CallStdcall(kIsr, {0x01D1D000, hc}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(hc + 1048), 0x38000u + 0x10000 - 0x8000);
    EXPECT_EQ(Reg(0x14), 0x80000000u);
    EXPECT_EQ(Reg(0x0C), 0x20u);
    EXPECT_EQ(Reg(0x10), 0x80000000u);
    EXPECT_TRUE(CallsTo(kSlotInsertDpc).empty());
    EXPECT_EQ(ReadGuestU32(kInterruptCount), 0x00C0FFEFu);
    EXPECT_EQ(ReadGuestU32(hc + 1080), 0u);
}

TEST_F(InterruptTest, IsrQueuesTheDpcWithWhatRemains) {
    WriteGuestU32(regs + 0x0C, 0x47);
    WriteGuestU32(regs + 0x10, 0x80000043);
    EXPECT_EQ(CallStdcall(kIsr, {0x01D1D000, hc}) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(hc + 1080), 0x42u);
    ASSERT_EQ(CallsTo(kSlotInsertDpc).size(), 1u);
    EXPECT_EQ(CallsTo(kSlotInsertDpc)[0].args, (std::vector<uint32_t>{hc + 1088, 0, 0}));
    EXPECT_EQ(Reg(0x0C), 1u);  // the overrun cleared
    EXPECT_EQ(Reg(0x10), 0x80000043u);
    // Nothing enabled pending, or the master bit clear: not this controller's.
    for (auto [status, enable] : {std::pair{0x04u, 0x80000003u}, std::pair{0x02u, 0x00000002u}}) {
        WriteGuestU32(regs + 0x0C, status);
        WriteGuestU32(regs + 0x10, enable);
        WriteGuestU32(regs + 0x14, 0);
        EXPECT_EQ(CallStdcall(kIsr, {0x01D1D000, hc}) & 0xFF, 0u);
        EXPECT_EQ(Reg(0x14), 0u);
    }
    EXPECT_EQ(ReadGuestU32(kInterruptCount), 0x00C0FFEEu + 3);
}

TEST_F(InterruptTest, DoneQueueIsRetiredInCompletionOrder) {
    const uint32_t e = Bulk();
    const uint32_t a = Submit(e, 8), b = Submit(e, 8), c = Submit(e, 8);
    const uint32_t ta = ReadGuestU32(e + 8) + kPhysDelta, tb = ReadGuestU32(ta + 8) + kPhysDelta,
                   tc = ReadGuestU32(tb + 8) + kPhysDelta;
    // The controller's done queue: C -> B -> A, A's link 0; and an isochronous entry first.
    const uint32_t iso = tds[23];
    WriteGuestU32(iso, 0x00010000);
    for (uint32_t td : {ta, tb, tc}) WriteGuestU32(td, ReadGuestU32(td) & 0x0FFFFFFF);
    WriteGuestU32(ta + 8, Phys(iso));
    WriteGuestU32(tb + 8, Phys(ta));
    WriteGuestU32(tc + 8, Phys(tb));
    WriteGuestU32(iso + 8, 0);
    WriteGuestU32(hcca + 0x84, Phys(tc) | 1);
    WriteGuestU32(hc + 1080, 0x02 | 0x04 | 0x40 | 0x100);
    WriteGuestU32(regs + 0x08, 0);
    CallStdcall(kDpc, {hc + 1088, hc, 0x0A0A0A0A, 0x0B0B0B0B});
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].request, a);
    EXPECT_EQ(completed[1].request, b);
    EXPECT_EQ(completed[2].request, c);
    EXPECT_EQ(iso_retired, std::vector<uint32_t>{iso});
    EXPECT_EQ(ReadGuestU32(hcca + 0x84), 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1080), 0u);
    EXPECT_EQ(root_hub_changes, 1u);
    EXPECT_EQ(Reg(0x08), 6u);
    EXPECT_EQ(Reg(0x0C), 0x100u);
    EXPECT_EQ(Reg(0x14), 4u);
    EXPECT_EQ(Reg(0x10), 0x80000000u);
}

TEST_F(InterruptTest, CancelIsServedAfterItsFrame) {
    const uint32_t e = Bulk();
    const uint32_t first = Submit(e, 16), x = Submit(e, 16), after = Submit(e, 8);
    const uint32_t head = ReadGuestU32(e + 8);
    SetFrame(0x12340);
    EXPECT_EQ(CallStdcall(kCancel, {hc, x}), 0x40020000u);
    EXPECT_EQ(ReadGuestU32(e + 28), 0x12341u);
    EXPECT_EQ(Fast(kCancelList, hc, 0x12340) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU32(hc + 1068), x);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(Fast(kCancelList, hc, 0x12341) & 0xFF, 0u);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].request, x);
    EXPECT_EQ(completed[0].status, 0xC000000Fu);
    // The first request's chain now runs on to the third's; HeadP is where it was.
    EXPECT_EQ(ReadGuestU32(e + 8), head);
    const uint32_t last_of_first = ReadGuestU32(head + kPhysDelta + 8) + kPhysDelta;
    EXPECT_EQ(ReadGuestU32(last_of_first + 24), first);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(last_of_first + 8) + kPhysDelta + 24), after);
    EXPECT_EQ(ReadGuestU16(kBulkFree), 0x0035u - 3);
    EXPECT_EQ(ReadGuestU8(e + 32), 0u);
    EXPECT_EQ(ReadGuestU8(e + 16), 0u);
    EXPECT_EQ(ReadGuestU32(e) & (1u << 14), 0u);
    // A pause while interrupt bits waited: served one pass later.
    WriteGuestU32(hc + 1080, 0x40);
    EXPECT_EQ(CallStdcall(kCancel, {hc, first}), 0x40020000u);
    WriteGuestU32(hc + 1080, 0);
    EXPECT_EQ(ReadGuestU8(e + 16), 0x60u);
    EXPECT_EQ(Fast(kCancelList, hc, 0x12341) & 0xFF, 1u);
    EXPECT_EQ(ReadGuestU8(e + 16), 0x20u);
    EXPECT_EQ(ReadGuestU32(e + 28), 0x12342u);
    EXPECT_EQ(completed.size(), 1u);
    EXPECT_EQ(Fast(kCancelList, hc, 0x12342) & 0xFF, 0u);
    EXPECT_EQ(completed.back().request, first);
    EXPECT_EQ(ReadGuestU32(ReadGuestU32(e + 8) + kPhysDelta + 24), after);
}

// An abort served once only the tail TD is left frees it; on an endpoint that never had
// a TD the flush does nothing. Either way the request completes with 0.
TEST_F(InterruptTest, AbortWithOnlyTheTailLeftOrNoTdAtAll) {
    for (const bool tail_left : {true, false}) {
        completed.clear();
        const uint32_t e = Bulk(), r = Request(0x46, e), tail = tds[0];
        if (tail_left) {
            WriteGuestU32(kFreeTds, tds[1]);
            WriteGuestU32(e + 4, Phys(tail));
            WriteGuestU32(e + 8, Phys(tail) | 2);
        } else {
            WriteGuestU32(e + 8, 2);
        }
        const uint32_t free_before = ReadGuestU32(kFreeTds);
        WriteGuestU8(e + 32, 1);
        WriteGuestU8(e + 16, 0x20);
        WriteGuestU32(e + 28, 0x500);
        WriteGuestU32(hc + 1072, r);
        WriteGuestU32(r + 20, 0);
        WriteGuestU32(r + 4, 0x5A5A0004);
        EXPECT_EQ(Fast(kAbortList, hc, 0x500) & 0xFF, 0u);
        ASSERT_EQ(completed.size(), 1u);
        EXPECT_EQ(completed[0].status, 0u);
        EXPECT_EQ(ReadGuestU32(e + 4), 0u);
        EXPECT_EQ(ReadGuestU32(e + 8), 2u);
        EXPECT_EQ(ReadGuestU32(kFreeTds), tail_left ? tail : free_before) << tail_left;
        EXPECT_EQ(ReadGuestU8(e + 32), 0u);
    }
}

// A cancelled request with no TD left on its endpoint takes nothing off the queue: the
// other request's TDs stay, and only the pause ends.
TEST_F(InterruptTest, CancelOfARequestWithoutTdsOnlyEndsThePause) {
    const uint32_t e = Bulk(), other = Submit(e, 8), x = Request(0x41, e);
    const uint32_t head = ReadGuestU32(e + 8), tail = ReadGuestU32(e + 4), free_before = FreeTdCount();
    WriteGuestU8(e + 32, 1);
    WriteGuestU8(e + 16, 0x20);
    WriteGuestU8(e + 1, ReadGuestU8(e + 1) | 0x40);
    WriteGuestU32(e + 28, 0x300);
    WriteGuestU32(x + 36, 0);
    WriteGuestU32(hc + 1068, x);
    EXPECT_EQ(Fast(kCancelList, hc, 0x300) & 0xFF, 0u);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(ReadGuestU32(e + 8), head);
    EXPECT_EQ(ReadGuestU32(e + 4), tail);
    EXPECT_EQ(ReadGuestU32(head + kPhysDelta + 24), other);
    EXPECT_EQ(ReadGuestU32(head + kPhysDelta) >> 28, 0xEu);
    EXPECT_EQ(FreeTdCount(), free_before);
    EXPECT_EQ(ReadGuestU8(e + 32), 0u);
    EXPECT_EQ(ReadGuestU8(e + 16), 0u);
    EXPECT_EQ(ReadGuestU32(e) & (1u << 14), 0u);
}

// With nothing else to handle, a list still waiting after the DPC's pass leaves the
// start-of-frame status cleared for the next interrupt; an empty pass leaves it alone.
TEST_F(InterruptTest, DpcKeepsTheStartOfFrameOnWhileAListWaits) {
    SetFrame(0x700);
    for (const bool waiting : {true, false}) {
        const uint32_t e = Bulk(), r = Request(0x41, e);
        WriteGuestU32(e + 28, 0x900);
        WriteGuestU32(r + 36, 0);
        WriteGuestU32(hc + 1068, waiting ? r : 0);
        WriteGuestU32(hc + 1080, 0);
        WriteGuestU32(regs + 0x0C, 0x5A5A5A5A);
        CallStdcall(kDpc, {hc + 1088, hc, 0, 0});
        EXPECT_EQ(Reg(0x0C), waiting ? 4u : 0x5A5A5A5Au) << waiting;
        EXPECT_EQ(ReadGuestU32(hc + 1068), waiting ? r : 0u);
        EXPECT_EQ(Reg(0x10), 0x80000000u);
    }
    EXPECT_TRUE(completed.empty());
}

TEST_F(InterruptTest, RequestsAddedByACompletionStayOnTheList) {
    const uint32_t later = Bulk(), now = Bulk();
    WriteGuestU32(later + 28, 0x900);
    WriteGuestU32(now + 28, 0x100);
    const uint32_t w = Request(0x46, later), w2 = Request(0x46, later), s = Request(0x46, now),
                   added = Request(0x46, now);
    WriteGuestU32(hc + 1072, s);
    WriteGuestU32(s + 20, w);
    WriteGuestU32(w + 20, w2);
    WriteGuestU32(w2 + 20, 0);
    WriteGuestU32(s + 8, FakeAt(Stdcall(2, [this, added](GuestContext*, const std::vector<uint32_t>&) {
                      WriteGuestU32(added + 20, ReadGuestU32(hc + 1072));
                      WriteGuestU32(hc + 1072, added);
                      return 0u;
                  })));
    EXPECT_EQ(Fast(kAbortList, hc, 0x200) & 0xFF, 1u);
    // The waiting ones in reverse order, then what was added.
    EXPECT_EQ(ReadGuestU32(hc + 1072), w2);
    EXPECT_EQ(ReadGuestU32(w2 + 20), w);
    EXPECT_EQ(ReadGuestU32(w + 20), added);
    EXPECT_EQ(ReadGuestU32(added + 20), 0u);
}

TEST_F(InterruptTest, CloseFlushesAndKeepsTheToggle) {
    // IN endpoint 2 with toggle carry set, a request still on it.
    const uint32_t e = Bulk(0x00080000 | 2u << 11 | 2u << 7 | 1u << 14);
    const uint32_t pending = Submit(e, 8);
    WriteGuestU32(e + 8, ReadGuestU32(e + 8) | 2);
    const uint32_t toggles = AllocData(4), close = Request(0x43, e);
    WriteGuestU32(toggles, 0x00000004);
    WriteGuestU32(close + 24, toggles);
    WriteGuestU32(close + 20, 0);
    WriteGuestU32(hc + 1076, close);
    WriteGuestU32(kFreeEndpoints, 0x01D2D000);
    EXPECT_EQ(Fast(kCloseList, hc, 0x10) & 0xFF, 0u);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0].request, pending);
    EXPECT_EQ(completed[0].status, 0xC000000Fu);
    EXPECT_EQ(completed[1].request, close);
    EXPECT_EQ(completed[1].status, 0u);
    EXPECT_EQ(ReadGuestU32(toggles), 0x00040004u);
    EXPECT_EQ(ReadGuestU32(kFreeEndpoints), e);
    EXPECT_EQ(ReadGuestU32(e + 24), 0x01D2D000u);
    EXPECT_EQ(ReadGuestU32(e + 4), 0u);
    EXPECT_EQ(FreeTdCount(), 24u);
    // Without the carry the bit is cleared; OUT endpoint 2 uses bit 2.
    const uint32_t out = Bulk(0x00080000 | 1u << 11 | 2u << 7), close2 = Request(0x43, out);
    WriteGuestU32(close2 + 24, toggles);
    WriteGuestU32(hc + 1076, close2);
    Fast(kCloseList, hc, 0x10);
    EXPECT_EQ(ReadGuestU32(toggles), 0x00040000u);
    // A close without a toggle word writes none (not at address 0).
    const uint32_t none = Bulk(0x00080000 | 1u << 11 | 2u << 7), close3 = Request(0x43, none);
    WriteGuestU32(0, 0x0F0F0F0F);
    WriteGuestU32(hc + 1076, close3);
    Fast(kCloseList, hc, 0x10);
    EXPECT_EQ(ReadGuestU32(0), 0x0F0F0F0Fu);
    EXPECT_EQ(ReadGuestU32(kFreeEndpoints), none);
    WriteGuestU32(0, 0);
}

// A pause made while interrupt bits waited holds each list's request one more pass; the
// cancel and abort lists stamp the next frame, the close list keeps its stamp.
TEST_F(InterruptTest, EachListWaitsOnePassForAPauseMadeDuringTheDpc) {
    struct Case {
        uint32_t routine, field, link, code, stamp_after;
    };
    for (const Case c : {Case{kCancelList, 1068, 36, 0x41, 0x701}, Case{kAbortList, 1072, 20, 0x46, 0x701},
                         Case{kCloseList, 1076, 20, 0x43, 0x6F0}}) {
        const uint32_t e = Bulk(), r = Request(c.code, e);
        WriteGuestU32(e + 28, 0x6F0);
        WriteGuestU8(e + 16, 0x20 | 0x40);
        WriteGuestU8(e + 32, 1);
        WriteGuestU32(r + c.link, 0);
        WriteGuestU32(hc + c.field, r);
        EXPECT_EQ(Fast(c.routine, hc, 0x700) & 0xFF, 1u) << c.routine;
        EXPECT_EQ(ReadGuestU32(hc + c.field), r);
        EXPECT_EQ(ReadGuestU8(e + 16), 0x20u);
        EXPECT_EQ(ReadGuestU32(e + 28), c.stamp_after) << c.routine;
        EXPECT_EQ(ReadGuestU8(e + 32), 1u);
        WriteGuestU32(hc + c.field, 0);
    }
    EXPECT_TRUE(completed.empty());
}

// An isochronous close is left whole to the ring's release: no flush, no toggle word,
// the endpoint not put back here.
TEST_F(InterruptTest, IsochronousCloseGoesToTheRingRelease) {
    std::vector<std::pair<uint32_t, uint32_t>> released;
    FakeMany({{0x22893b, [&](GuestContext* c) {
                   released.emplace_back(c->ecx, c->edx);
                   c->esp += 4;
               }}});
    const uint32_t e = Endpoint(1, 0x00080000 | 2u << 7 | 1u << 14), close = Request(0x4A, e);
    const uint32_t toggles = AllocData(4);
    WriteGuestU32(toggles, 0x5A5A5A5A);
    WriteGuestU32(close + 24, toggles);
    WriteGuestU32(close + 20, 0);
    WriteGuestU32(e + 4, 0x00ABC000);
    WriteGuestU32(e + 8, 0x00ABC000 | 2);
    WriteGuestU32(hc + 1076, close);
    WriteGuestU32(kFreeEndpoints, 0x01D2D000);
    EXPECT_EQ(Fast(kCloseList, hc, 0x10) & 0xFF, 0u);
    EXPECT_EQ(released, (std::vector<std::pair<uint32_t, uint32_t>>{{hc, close}}));
    EXPECT_EQ(ReadGuestU32(toggles), 0x5A5A5A5Au);
    EXPECT_EQ(ReadGuestU32(kFreeEndpoints), 0x01D2D000u);
    EXPECT_EQ(ReadGuestU32(e + 4), 0x00ABC000u);
    EXPECT_TRUE(completed.empty());
}

}  // namespace TW_TEST_FILE_ID
