// Taking requests back: cancel of waiting requests (unlinks), of requests on the
// controller (cancel list and pause), of isochronous and closing endpoints; the queue
// sweep of an endpoint; close, abort and the shutdown routine.
#include "usb_ohci_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kRoute = 0x226d23, kCancel = 0x226bb2, kCancelQueued = 0x226ac4, kPause = 0x226b3a,
                   kShutdown = 0x226b77;

class CancelTest : public OhciFixture {
protected:
    // Requests waiting on a queue (linked through +36), flagged as queued.
    void Queue(uint32_t first, std::vector<uint32_t> requests) {
        WriteGuestU32(first, requests.empty() ? 0 : requests.front());
        WriteGuestU32(first + 4, requests.empty() ? 0 : requests.back());
        for (size_t i = 0; i < requests.size(); ++i) {
            WriteGuestU32(requests[i] + 36, i + 1 < requests.size() ? requests[i + 1] : 0);
            WriteGuestU16(requests[i] + 34, 2);
        }
    }
    std::vector<uint32_t> Walk(uint32_t first) {
        std::vector<uint32_t> out;
        for (uint32_t r = ReadGuestU32(first); r != 0 && out.size() < 10; r = ReadGuestU32(r + 36)) out.push_back(r);
        return out;
    }
};

TEST_F(CancelTest, WaitingRequestsAreUnlinked) {
    const uint32_t e = Endpoint(0);
    const uint32_t a = Request(0x40, e), b = Request(0x40, e), c = Request(0x40, e);
    Queue(hc + 1052, {a, b, c});
    WriteGuestU8(e + 38, 3);
    EXPECT_EQ(CallStdcall(kCancel, {hc, c}), 0u);
    EXPECT_EQ(Walk(hc + 1052), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(ReadGuestU32(hc + 1056), b);
    EXPECT_EQ(CallStdcall(kCancel, {hc, a}), 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1052), b);
    EXPECT_EQ(ReadGuestU32(hc + 1056), b);
    EXPECT_EQ(ReadGuestU8(e + 38), 1u);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0].request, c);
    EXPECT_EQ(completed[0].status, 0xC000000Fu);
    EXPECT_EQ(ReadGuestU16(a + 34), 3u);
    EXPECT_EQ(lowered_to, (std::vector<uint32_t>{0, 0}));
    // The only waiting request of an interrupt endpoint, and a bulk one.
    const uint32_t i = Endpoint(3), q = Request(0x41, i), bulk = Endpoint(2), w = Request(0x41, bulk);
    Queue(i + 40, {q});
    Queue(hc + 1060, {w});
    WriteGuestU8(i + 38, 1);
    WriteGuestU8(bulk + 38, 1);
    EXPECT_EQ(CallStdcall(kCancel, {hc, q}), 0u);
    EXPECT_EQ(ReadGuestU32(i + 40), 0u);
    EXPECT_EQ(ReadGuestU32(i + 44), 0u);
    EXPECT_EQ(CallStdcall(kCancel, {hc, w}), 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1060), 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1064), 0u);
    // Isochronous: not cancellable, left where it is.
    const uint32_t iso = Endpoint(1), v = Request(0x41, iso);
    WriteGuestU16(v + 34, 2);
    EXPECT_EQ(CallStdcall(kCancel, {hc, v}), 0x80000600u);
    EXPECT_EQ(ReadGuestU16(v + 34), 2u);
    EXPECT_EQ(completed.size(), 4u);
    // A request flagged as waiting but missing from its queue: the walk ends at the end
    // and the queue is left as it is.
    const uint32_t stray = Request(0x40, e);
    WriteGuestU16(stray + 34, 2);
    WriteGuestU32(stray + 36, 0x5A5A5A5A);
    EXPECT_EQ(CallStdcall(kCancel, {hc, stray}), 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1052), b);
    EXPECT_EQ(ReadGuestU32(hc + 1056), b);
}

TEST_F(CancelTest, RequestOnTheControllerWaitsOnTheCancelList) {
    const uint32_t e = Endpoint(2, 0x00080000), earlier = Request(0x41, e), r = Request(0x41, e);
    WriteGuestU32(hc + 1068, earlier);
    WriteGuestU16(r + 34, 4);
    WriteGuestU32(hc + 1048, 0x48000);
    WriteGuestU16(hcca + 0x80, 0x8765);
    WriteGuestU32(hc + 1080, 0x22);
    EXPECT_EQ(CallStdcall(kCancel, {hc, r}), 0x40020000u);
    EXPECT_EQ(ReadGuestU32(hc + 1068), r);
    EXPECT_EQ(ReadGuestU32(r + 36), earlier);
    EXPECT_EQ(ReadGuestU16(r + 34), 5u);
    EXPECT_EQ(ReadGuestU8(e + 32), 1u);
    EXPECT_EQ(ReadGuestU32(e), 0x00084000u);
    EXPECT_EQ(ReadGuestU32(e + 28), 0x48766u);
    EXPECT_EQ(ReadGuestU8(e + 16), 0x60u);
    EXPECT_EQ(Reg(0x0C), 4u);
    EXPECT_EQ(Reg(0x10), 4u);
    // Twice: reported under way, nothing changed, no level raised.
    const uint32_t raised = raises;
    EXPECT_EQ(CallStdcall(kCancel, {hc, r}), 0x40020000u);
    EXPECT_EQ(raises, raised);
    EXPECT_EQ(ReadGuestU8(e + 32), 1u);
    // A request of a closing endpoint is left to the close.
    const uint32_t closing = Endpoint(2), s = Request(0x41, closing);
    WriteGuestU8(closing + 16, 0x10);
    WriteGuestU16(s + 34, 2);
    EXPECT_EQ(CallStdcall(kCancel, {hc, s}), 0x40020000u);
    EXPECT_EQ(ReadGuestU16(s + 34), 2u);
    EXPECT_TRUE(completed.empty());
}

TEST_F(CancelTest, PauseTwiceWritesTheRegistersOnce) {
    const uint32_t e = Endpoint(3);
    Fast(kPause, hc, e);
    EXPECT_EQ(ReadGuestU8(e + 16), 0x20u);  // no interrupt bits waiting
    WriteGuestU32(regs + 0x0C, 0);
    WriteGuestU32(regs + 0x10, 0);
    WriteGuestU32(e + 28, 0x1234);
    Fast(kPause, hc, e);
    EXPECT_EQ(ReadGuestU8(e + 32), 2u);
    EXPECT_EQ(Reg(0x0C), 0u);
    EXPECT_EQ(Reg(0x10), 0u);
    EXPECT_EQ(ReadGuestU32(e + 28), 0x1234u);
}

TEST_F(CancelTest, CancelQueuedKeepsTheOthers) {
    const uint32_t e = Endpoint(2), other = Endpoint(2);
    const uint32_t x1 = Request(0x41, e), y1 = Request(0x41, other), x2 = Request(0x41, e), y2 = Request(0x41, other),
                   x3 = Request(0x41, e);
    Queue(hc + 1060, {x1, y1, x2, y2, x3});
    WriteGuestU32(x3 + 36, Request(0x41, e));  // a stale link past the tail is not followed
    WriteGuestU8(e + 38, 3);
    Fast(kCancelQueued, hc, e);
    EXPECT_EQ(ReadGuestU32(hc + 1060), y1);
    EXPECT_EQ(ReadGuestU32(y1 + 36), y2);
    EXPECT_EQ(ReadGuestU32(hc + 1064), y2);
    ASSERT_EQ(completed.size(), 3u);
    EXPECT_EQ(completed[0].request, x1);
    EXPECT_EQ(completed[2].request, x3);
    EXPECT_EQ(completed[1].status, 0xC000000Fu);
    EXPECT_EQ(ReadGuestU8(e + 38), 0u);
    // No waiting requests counted: the queue is not looked at.
    Fast(kCancelQueued, hc, other);
    EXPECT_EQ(completed.size(), 3u);
}

// Each type sweeps its own queue; a queue left without a request of another endpoint ends
// with head and tail 0, and an isochronous endpoint's count is not a queue at all.
TEST_F(CancelTest, CancelQueuedSweepsTheQueueOfItsType) {
    const struct {
        uint32_t type, first_offset;
        bool on_endpoint, swept;
    } cases[] = {{0, 1052, false, true}, {3, 40, true, true}, {2, 1060, false, true}, {1, 1052, false, false}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.type);
        completed.clear();
        const uint32_t e = Endpoint(t.type), first = (t.on_endpoint ? e : hc) + t.first_offset;
        const uint32_t a = Request(0x41, e), b = Request(0x41, e);
        // The other queues hold a stranger each, which must stay where it is.
        const uint32_t stranger = Request(0x41, Endpoint(2));
        for (uint32_t other : {hc + 1052u, hc + 1060u})
            if (other != first) Queue(other, {stranger});
        Queue(first, {a, b});
        WriteGuestU8(e + 38, 2);
        Fast(kCancelQueued, hc, e);
        if (t.swept) {
            EXPECT_EQ(ReadGuestU32(first), 0u);
            EXPECT_EQ(ReadGuestU32(first + 4), 0u);
            EXPECT_EQ(ReadGuestU8(e + 38), 0u);
            ASSERT_EQ(completed.size(), 2u);
            EXPECT_EQ(completed[0].request, a);
            EXPECT_EQ(completed[1].request, b);
        } else {
            EXPECT_EQ(Walk(first), (std::vector<uint32_t>{a, b}));
            EXPECT_EQ(ReadGuestU8(e + 38), 2u);
            EXPECT_TRUE(completed.empty());
        }
        for (uint32_t other : {hc + 1052u, hc + 1060u})
            if (other != first) EXPECT_EQ(Walk(other), std::vector<uint32_t>{stranger});
    }
}

TEST_F(CancelTest, AbortCompletesAtOnceWithoutTds) {
    const uint32_t e = Endpoint(0), w = Request(0x40, e), abort = Request(0x46, e);
    Queue(hc + 1052, {w});
    WriteGuestU8(e + 38, 1);
    EXPECT_EQ(CallStdcall(kRoute, {hc, abort}), 0u);
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0].request, w);
    EXPECT_EQ(completed[0].status, 0xC000000Fu);
    EXPECT_EQ(completed[1].request, abort);
    EXPECT_EQ(completed[1].status, 0u);
    EXPECT_EQ(ReadGuestU32(hc + 1072), 0u);
    EXPECT_EQ(ReadGuestU8(e + 32), 0u);
    // With TDs on the controller: pending on the abort list, the endpoint paused.
    const uint32_t again = Request(0x46, e), parked = Request(0x46, e);
    WriteGuestU32(hc + 1072, parked);
    WriteGuestU8(e + 39, 1);
    EXPECT_EQ(CallStdcall(kRoute, {hc, again}), 0x40000000u);
    EXPECT_EQ(ReadGuestU32(hc + 1072), again);
    EXPECT_EQ(ReadGuestU32(again + 20), parked);
    EXPECT_EQ(ReadGuestU8(e + 32), 1u);
    EXPECT_EQ(completed.size(), 2u);
}

TEST_F(CancelTest, CloseIsAlwaysPending) {
    WriteGuestU16(hc + 1044, 9076);
    const uint32_t bulk = Endpoint(2), interrupt = Endpoint(3);
    Fast(0x227bfa, hc, bulk);
    WriteGuestU8(interrupt + 19, 1);
    WriteGuestU16(interrupt + 34, 0x44);
    ASSERT_EQ(Fast(0x227d14, hc, interrupt), 0u);
    const uint32_t c1 = Request(0x43, bulk), c2 = Request(0x43, interrupt);
    EXPECT_EQ(CallStdcall(kRoute, {hc, c1}), 0x40000000u);
    EXPECT_EQ(CallStdcall(kRoute, {hc, c2}), 0x40000000u);
    EXPECT_TRUE(completed.empty());
    EXPECT_EQ(ReadGuestU32(hc + 1076), c2);
    EXPECT_EQ(ReadGuestU32(c2 + 20), c1);
    EXPECT_EQ(ReadGuestU32(hc + 1040), 0u);
    EXPECT_EQ(Reg(0x28), 0u);
    EXPECT_EQ(ReadGuestU32(NodeAt(1) + 8), 0u);
    EXPECT_EQ(ReadGuestU16(NodeAt(1) + 2), 0u);
    for (uint32_t e : {bulk, interrupt}) {
        EXPECT_EQ(ReadGuestU8(e + 16), 0x30u);
        EXPECT_EQ(ReadGuestU8(e + 32), 1u);
    }
}

TEST_F(CancelTest, ShutdownMasksAndResetsAtTheControllerLevel) {
    const uint32_t record = hc + 1216;
    WriteGuestU8(0x4937ec + 112 * 0x23, 0x1A);
    WriteGuestU8(0x4937ec + 112 * 0x22, 0x0B);
    irql = 0;
    CallStdcall(kShutdown, {record});
    ASSERT_EQ(CallsTo(kSlotRaiseTo).size(), 1u);
    EXPECT_EQ(CallsTo(kSlotRaiseTo)[0].args[0], 0x1Au);
    EXPECT_EQ(Reg(0x14), 0x80000033u);
    EXPECT_EQ(Reg(0x04), 2u);
    EXPECT_EQ(lowered_to, std::vector<uint32_t>{0});
}

}  // namespace TW_TEST_FILE_ID
