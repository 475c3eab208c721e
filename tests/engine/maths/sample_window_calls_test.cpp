// The sample window's calls of the ring reallocation, faked at its address: the return
// addresses, the record as each call finds it, and the construction's guard frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kConstruct = 0x11830, kReset = 0x11640, kAdd = 0x11680;
constexpr uint32_t kWindowSize = 0x296494;
constexpr uint32_t kEnabled = 0x2f524e, kForced = 0x2f524d, kFlag = 0x2f524c;

using SampleWindowCallsTest = EngineFixture;

// Each reallocation of the ring: its return address, the count and room it finds, and
// during construction the guard frame (handler, try state 0, this saved below it).
TEST_F(SampleWindowCallsTest, RingReallocationsAndTheConstructionFrame) {
    struct Realloc { uint32_t return_address, self, element_size, count, max; };
    std::vector<Realloc> calls;
    Fake(0x30330, [&](GuestContext* c) {
        uint32_t self = c->ecx;
        calls.push_back({ReadGuestU32(c->esp), self, ReadGuestU32(c->esp + 4), ReadGuestU32(self + 4),
                         ReadGuestU32(self + 8)});
        if (calls.size() == 1) {
            uint32_t frame = ReadGuestU32(guest::Fs(c, 0));
            EXPECT_EQ(ReadGuestU32(frame + 4), 0x199448u);
            EXPECT_EQ(ReadGuestU32(frame + 8), 0u);
            EXPECT_EQ(ReadGuestU32(frame - 4), self);
        }
        WriteGuestU32(self, AllocData(4 * ReadGuestU32(self + 8) + 4));
        c->eax = 0x5151A0A0;
        c->esp += 8;
    });
    WriteGuestU32(kWindowSize, 7);
    for (uint32_t a : {kEnabled, kForced, kFlag}) WriteGuestU8(a, 0);
    uint32_t record = AllocData(44);
    uint32_t head = ReadGuestU32(guest::Fs(&ctx, 0));
    EXPECT_EQ(CallThiscall(kConstruct, record), record);
    EXPECT_EQ(ReadGuestU32(guest::Fs(&ctx, 0)), head);
    WriteGuestU8(kEnabled, 1);
    auto add = [&](double x) {
        uint64_t b;
        std::memcpy(&b, &x, 8);
        CallThiscall(kAdd, record, {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)});
        guest::FpuPop(&ctx);
    };
    for (double x : {1.0, 2.0, 3.0}) add(x);  // the first grows the ring to 33
    WriteGuestU32(kWindowSize, 2);
    add(4.0);                                 // three samples > 2: reset first
    EXPECT_EQ(CallThiscall(kReset, record), 0x5151A0A0u);
    const Realloc expected[] = {
        {0x11863, record, 4, 0, 0}, {0x1174b, record, 4, 1, 33}, {0x116b4, record, 4, 0, 3}, {0x11656, record, 4, 0, 1}};
    ASSERT_EQ(calls.size(), std::size(expected));
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].return_address, expected[i].return_address);
        EXPECT_EQ(calls[i].self, expected[i].self);
        EXPECT_EQ(calls[i].element_size, expected[i].element_size);
        EXPECT_EQ(calls[i].count, expected[i].count);
        EXPECT_EQ(calls[i].max, expected[i].max);
    }
}

}  // namespace
