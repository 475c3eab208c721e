// Sample windows against a float ring kept in the test, and the statistics switches.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"
#include "support/engine_fakes.h"

namespace {

constexpr uint32_t kConstruct = 0x11830, kReset = 0x11640, kAdd = 0x11680;
constexpr uint32_t kWindowSize = 0x296494;
constexpr uint32_t kEnabled = 0x2f524e, kForced = 0x2f524d, kFlag = 0x2f524c;

template <typename T>
T Load(uint32_t a) {
    T v;
    std::memcpy(&v, GuestPtr(a), sizeof v);
    return v;
}
template <typename T>
uint64_t Bits(T v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, sizeof v);
    return b;
}

// The statistics as the record should hold them.
struct Model {
    std::vector<float> ring;
    uint32_t max = 0, index = 0, number = 0;
    double window_sum = 0.0, total = 0.0;
    float smallest = 1000.0f, largest = 0.0f;

    void Reset() {
        max = static_cast<uint32_t>(ring.size());
        ring.clear();
        index = number = 0;
        window_sum = total = 0.0;
        smallest = 1000.0f;
        largest = 0.0f;
    }
    double Add(double x, int32_t window) {
        if (static_cast<int32_t>(ring.size()) > window) Reset();
        if (x < static_cast<double>(smallest)) smallest = static_cast<float>(x);
        if (x > static_cast<double>(largest)) largest = static_cast<float>(x);
        total = x + total;
        ++number;
        float evicted = 0.0f;
        if (index < ring.size()) {
            evicted = ring[index];
        } else {
            ring.push_back(0.0f);
            uint32_t n = static_cast<uint32_t>(ring.size());
            if (n > max) max = n + 3 * n / 8 + 32;
        }
        ring[index] = static_cast<float>(x);
        window_sum = (window_sum - static_cast<double>(evicted)) + x;
        index = (index + 1) % static_cast<uint32_t>(window);
        return window_sum / static_cast<double>(static_cast<int32_t>(ring.size()));
    }
};

class SampleWindowTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        WriteGuestU32(kWindowSize, 7);
        for (uint32_t a : {kEnabled, kForced, kFlag}) WriteGuestU8(a, 0);
        record = AllocData(44);
        std::memset(GuestPtr(record), 0xA5, 44);
        EXPECT_EQ(CallThiscall(kConstruct, record), record);
    }
    // Adds x; returns st0 and checks that exactly one value was pushed.
    double Add(double x) {
        uint64_t b = Bits(x);
        uint32_t top = ctx.top;
        CallThiscall(kAdd, record, {static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)});
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        double r = guest::St(&ctx, 0);
        guest::FpuPop(&ctx);
        return r;
    }
    void ExpectRecord(const Model& m) {
        uint32_t count = ReadGuestU32(record + 4);
        ASSERT_EQ(count, m.ring.size());
        EXPECT_EQ(ReadGuestU32(record + 8), m.max);
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_EQ(Bits(Load<float>(ReadGuestU32(record) + 4 * i)), Bits(m.ring[i])) << "slot " << i;
        EXPECT_EQ(ReadGuestU32(record + 12), m.index);
        EXPECT_EQ(Bits(Load<double>(record + 16)), Bits(m.window_sum));
        EXPECT_EQ(Bits(Load<float>(record + 24)), Bits(m.smallest));
        EXPECT_EQ(Bits(Load<float>(record + 28)), Bits(m.largest));
        EXPECT_EQ(Bits(Load<double>(record + 32)), Bits(m.total));
        EXPECT_EQ(ReadGuestU32(record + 40), m.number);
    }
    uint32_t record = 0;
};

TEST_F(SampleWindowTest, ConstructionAndResetStartTheStatistics) {
    Model m;
    ExpectRecord(m);
    EXPECT_EQ(ReadGuestU32(record), allocator_calls.at(0).result);
    WriteGuestU8(kEnabled, 1);
    for (double x : {12.5, 3.25, 700.0}) m.Add(x, 7), Add(x);
    // Reset keeps room for the three samples it held.
    CallThiscall(kReset, record);
    m.Reset();
    ExpectRecord(m);
    EXPECT_EQ(ReadGuestU32(record + 8), 3u);
    EXPECT_EQ(allocator_calls.back().size, 3u * 4);
}

TEST_F(SampleWindowTest, DisabledAddHandsTheSampleBackAndTouchesNothing) {
    std::vector<uint8_t> before(GuestPtr(record), GuestPtr(record) + 44);
    EXPECT_EQ(Bits(Add(-123.456789)), Bits(-123.456789));
    EXPECT_EQ(ctx.ecx, record);
    EXPECT_EQ(std::vector<uint8_t>(GuestPtr(record), GuestPtr(record) + 44), before);
}

TEST_F(SampleWindowTest, FirstSampleIsItsOwnMean) {
    WriteGuestU8(kEnabled, 1);
    // Below 1000 and above 0: both bounds move; 2000 moves only the largest, -5 only the smallest.
    struct Case { double x; float smallest, largest; };
    // A NaN moves neither bound; -0.0 is below 1000 but not above the largest's +0.0 (the
    // bounds move only on a strict compare, which the stored bits show).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{17.1, 17.1f, 17.1f}, Case{2000.3, 1000.0f, 2000.3f}, Case{-5.7, -5.7f, 0.0f},
                          Case{nan, 1000.0f, 0.0f}, Case{-0.0, -0.0f, 0.0f}}) {
        SCOPED_TRACE(c.x);
        CallThiscall(kConstruct, record);
        EXPECT_EQ(Bits(Add(c.x)), Bits((0.0 - 0.0) + c.x));  // the window sum (0 - evicted 0) + x
        EXPECT_EQ(ReadGuestU32(record + 4), 1u);
        EXPECT_EQ(ReadGuestU32(record + 8), 33u);
        EXPECT_EQ(Bits(Load<float>(record + 24)), Bits(c.smallest));
        EXPECT_EQ(Bits(Load<float>(record + 28)), Bits(c.largest));
        EXPECT_EQ(ctx.ecx, 0u);  // the local slot: no sample was replaced
    }
    // A sample equal to the smallest (+0.0, then -0.0) leaves it as it was.
    CallThiscall(kConstruct, record);
    Add(0.0);
    Add(-0.0);
    EXPECT_EQ(Bits(Load<float>(record + 24)), Bits(0.0f));
}

TEST_F(SampleWindowTest, RandomStreamsMatchAFloatRing) {
    WriteGuestU8(kEnabled, 1);
    std::mt19937 rng(3505);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-8, 12);
    Model m;
    int32_t window = 7;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE(step);
        if (step % 500 == 499) {
            // Lower or raise the window; lowering it below the ring's count resets the record.
            window = step % 1000 == 499 ? 3 : 40;
            WriteGuestU32(kWindowSize, static_cast<uint32_t>(window));
        }
        const auto m_part = mantissa(rng);  // before the exponent
        double x = std::ldexp(m_part, exponent(rng));
        uint32_t index = m.index;
        bool replaces = index < m.ring.size() && static_cast<int32_t>(m.ring.size()) <= window;
        float evicted = replaces ? m.ring[index] : 0.0f;
        double expected = m.Add(x, window);
        ASSERT_EQ(Bits(Add(x)), Bits(expected));
        EXPECT_EQ(ctx.ecx, static_cast<uint32_t>(Bits(evicted)));
        ExpectRecord(m);
        if (HasFailure()) return;
    }
}

TEST_F(SampleWindowTest, TheSampleAfterAFullWindowReplacesTheOldest) {
    WriteGuestU8(kEnabled, 1);
    for (int i = 1; i <= 7; ++i) Add(i * 1.5);
    double mean = Add(100.25);  // replaces 1.5
    EXPECT_EQ(mean, (((1.5 + 3.0 + 4.5 + 6.0 + 7.5 + 9.0 + 10.5) - 1.5) + 100.25) / 7);
    EXPECT_EQ(ctx.ecx, static_cast<uint32_t>(Bits(1.5f)));
    EXPECT_EQ(ReadGuestU32(record + 12), 1u);
}

TEST_F(SampleWindowTest, AWindowSizeOfZeroRaisesTheGuestDivideFault) {
    WriteGuestU8(kEnabled, 1);
    WriteGuestU32(kWindowSize, 0);
    EXPECT_EXIT(Add(1.0), testing::ExitedWithCode(1), "guest integer division by zero at 00011768");
}

TEST_F(SampleWindowTest, Switches) {
    struct Case { uint32_t routine; uint8_t forced_before, value; uint8_t enabled, forced, flag, al; };
    const Case cases[] = {
        {0x115f0, 0, 0x5C, 0x5C, 0, 0x33, 0},       // enable: al = the force byte
        {0x115f0, 0x77, 0, 1, 0x77, 0x33, 0x77},    // forced: stays on
        {0x115ef, 0x77, 0x40, 1, 0x77, 0x33, 0x77}, // the fill byte before it
        {0x11610, 0, 0x19, 1, 0x19, 0x33, 0x19},    // force on also enables
        {0x11610, 0x77, 0, 0x66, 0, 0x33, 0},       // force off leaves enabled alone
        {0x11630, 0, 0x2A, 0x66, 0, 0x2A, 0x2A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.routine << " " << int(c.value));
        WriteGuestU8(kEnabled, 0x66);
        WriteGuestU8(kForced, c.forced_before);
        WriteGuestU8(kFlag, 0x33);
        uint32_t eax = CallCdecl(c.routine, {0xABCDEF00u | c.value});
        EXPECT_EQ(ReadGuestU8(kEnabled), c.enabled);
        EXPECT_EQ(ReadGuestU8(kForced), c.forced);
        EXPECT_EQ(ReadGuestU8(kFlag), c.flag);
        EXPECT_EQ(eax & 0xFF, c.al);
    }
}

TEST_F(SampleWindowTest, SecondaryEntries) {
    // 0x11850: the frame built, esi = this, edi = 0.
    uint32_t other = AllocData(44);
    std::memset(GuestPtr(other), 0x5A, 44);
    PrepareCall({});
    ctx.ecx = 0x0BADBAD0;
    guest::GuardFrameEnterNoFp(&ctx, 0x199448);
    ctx.esi = other;
    ctx.edi = 0;
    LookupGuestFunction(0x11850)(&ctx);
    EXPECT_EQ(ctx.eax, other);
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ReadGuestU32(other + 4), 0u);
    EXPECT_EQ(Load<float>(other + 24), 1000.0f);
    EXPECT_EQ(ReadGuestU32(other + 40), 0u);

    // 0x11891: a lone return.
    PrepareCall({0x1234});
    LookupGuestFunction(0x11891)(&ctx);
    EXPECT_EQ(ctx.esp, kStackTop - 4);

    // 0x1170a with a ring of two samples (index 1): st0 = x, ebx = the new total number,
    // ecx = index, eax = count and flags that say index < count.
    WriteGuestU8(kEnabled, 1);
    Add(4.0);
    Add(8.0);
    for (int i = 0; i < 5; ++i) Add(1.0 + i);  // the ring is full: index 0 is next
    double x = 50.5;
    uint64_t b = Bits(x);
    Model m;
    for (double s : {4.0, 8.0, 1.0, 2.0, 3.0, 4.0, 5.0}) m.Add(s, 7);
    PrepareCall({static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)});
    uint32_t saved_ebx = ctx.ebx;
    guest::Push(&ctx, 0x77777777);  // the local slot
    guest::Push(&ctx, ctx.ebx);
    guest::Push(&ctx, ctx.esi);
    ctx.esi = record;
    ctx.ebx = 0x99;
    ctx.ecx = 0;
    ctx.eax = 7;
    guest::FlagsSub<uint32_t>(&ctx, 0, 7);
    guest::FpuPush(&ctx, x);
    LookupGuestFunction(0x1170a)(&ctx);
    m.ring[0] = static_cast<float>(x);
    double expected = (m.window_sum - 4.0) + x;
    EXPECT_EQ(Bits(guest::St(&ctx, 0)), Bits(expected / 7));
    EXPECT_EQ(ReadGuestU32(record + 40), 0x99u);
    EXPECT_EQ(ReadGuestU32(record + 12), 1u);
    EXPECT_EQ(ctx.ecx, static_cast<uint32_t>(Bits(4.0f)));
    EXPECT_EQ(ctx.esp, kStackTop);
    EXPECT_EQ(ctx.ebx, saved_ebx);

    // 0x11774: push esi; or al, 0x5e; pop ebx; pop ecx; ret 8.
    PrepareCall({1, 2});
    guest::Push(&ctx, 0xCCCC0001);
    ctx.esi = 0x5E5E5E5E;
    ctx.eax = 0x12345601;
    LookupGuestFunction(0x11774)(&ctx);
    EXPECT_EQ(ctx.ebx, 0x5E5E5E5Eu);
    EXPECT_EQ(ctx.ecx, 0xCCCC0001u);
    EXPECT_EQ(ctx.eax, 0x1234565Fu);
    EXPECT_EQ(ctx.esp, kStackTop);
}

}  // namespace
