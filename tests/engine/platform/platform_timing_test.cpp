// The platform timing routines: the tick clock against a double model, sleep through the
// runtime's truncation, date and time, the x87 precision through the runtime's control
// word, the fixed identifier and the constant answers.
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kTickSeconds = 0x4b100, kSleepSeconds = 0x4b040, kLocalTime = 0x4b060, kSystemTime = 0x4b0d0,
                   kPrecision = 0x4b390, kGuid = 0x4b160, kModuleHandle = 0x4b020, kPlatformText = 0x4b030,
                   kPrefixText = 0x4b220, kNameText = 0x4b230, kNoop = 0x4b140, kReturnZero = 0x4b150;
constexpr uint32_t kTickRead = 0x17d4b3, kSleepMs = 0x17d3a2, kGetLocalTime = 0x17d98e, kQuerySystemTime = 0x17cf37;
constexpr uint32_t kLastTick = 0x3851a8, kTotal = 0x3851a0, kSecondsPerTick = 0x237e68, kMsPerSecond = 0x22ff90;
// Distinctive factors: neither is a power of two or a round number.
constexpr double kTickFactor = 0.0010000731, kMsFactor = 1000.00731;

struct PlatformTimingTest : GuestFixture {
    void SetUp() override {
        GuestFixture::SetUp();
        WriteDouble(kSecondsPerTick, kTickFactor);
        WriteDouble(kMsPerSecond, kMsFactor);
        WriteWords(kLastTick, {0});  // the image's zero-filled globals
        WriteDouble(kTotal, 0.0);
        Fake(kTickRead, Cdecl(0, [this](GuestContext*, const std::vector<uint32_t>&) { return tick; }));
        Fake(kSleepMs, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 sleeps.push_back(a[0]);
                 return 0x5EE9u;
             }));
    }
    // Runs the tick routine once for a chosen clock reading. The result comes back on the x87
    // stack, so the top must move down by one modulo 8, for example from 0 to 7; the helper then
    // reads that register and moves the top back, leaving the stack balanced for the next call.
    double Tick(uint32_t now) {
        tick = now;
        ctx.ecx = 0xC0C0C0C0;
        const uint32_t top = ctx.top;
        CallCdecl(kTickSeconds);
        EXPECT_EQ(ctx.ecx, 0xC0C0C0C0u);
        EXPECT_EQ(ctx.top, (top - 1) & 7);
        double v = ctx.st[ctx.top];
        ctx.top = (ctx.top + 1) & 7;
        return v;
    }
    static uint32_t F32Bits(float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    }
    uint32_t tick = 0;
    std::vector<uint32_t> sleeps;
};

// The model: the product first, then the old total added, in double.
struct TickModel {
    uint32_t last = 0;
    double total = 0;
    double Next(uint32_t now) {
        // Unsigned subtraction handles the wrap and the cast decides the sign: 0xFFFFFFF0 to 0x10
        // gives 32, while 0x10 to 0x80000010 gives 0x80000000, which becomes -2147483648.
        const int32_t d = static_cast<int32_t>(now - last);
        last = now;
        total = static_cast<double>(d) * kTickFactor + total;
        return total;
    }
};

TEST_F(PlatformTimingTest, TickSecondsFollowsTheModelBitForBit) {
    TickModel model;
    std::mt19937 random(59);
    // The first call, a wrap past 2^32, increments of 2^31 (taken negative) and 2^31 - 1.
    std::vector<uint32_t> ticks = {0x1234567, 0xFFFFFFF0, 0x10, 0x80000010, 0xFFFFFF0F, 0x7FFFFF0E};
    uint32_t t = ticks.back();
    // The fixed seed repeats the same sequence in each run. Steps 0, 7, 14 and so on add a full
    // 32-bit random value, which may come out negative as an increment; the others add 0 to 4999.
    for (int i = 0; i < 3000; ++i) ticks.push_back(t += (i % 7 == 0) ? random() : random() % 5000);
    for (uint32_t now : ticks) {
        const double expected = model.Next(now);
        const double got = Tick(now);
        ASSERT_EQ(std::memcmp(&got, &expected, 8), 0) << std::hex << now << " " << got << " " << expected;
        ASSERT_EQ(ReadGuestU32(kLastTick), now);
        double stored;
        std::memcpy(&stored, GuestPtr(kTotal), 8);
        ASSERT_EQ(std::memcmp(&stored, &expected, 8), 0);
    }
}

TEST_F(PlatformTimingTest, ABigIncrementLowersTheTotal) {
    const double first = Tick(100);
    EXPECT_EQ(first, 100 * kTickFactor);
    EXPECT_LT(Tick(100 + 0x80000000u), first);
}

TEST_F(PlatformTimingTest, SleepTruncatesTheMilliseconds) {
    // seconds such that seconds * factor lands just below and just above 1 and 2.
    struct Row {
        // The margin of 0.0001 is far wider than the rounding to float, so a row can't slip across
        // its whole number. The 0.9999 row would give 1 if the routine rounded to nearest.
        float seconds;
        uint32_t ms;
    } rows[] = {{static_cast<float>(0.9999 / kMsFactor), 0}, {static_cast<float>(1.0001 / kMsFactor), 1},
                {static_cast<float>(1.9999 / kMsFactor), 1}, {0.25f, 250},
                {-0.0015f, 0xFFFFFFFFu}};  // -1.5 ms truncates to -1, passed on unchanged
    for (const Row& r : rows) {
        sleeps.clear();
        const uint32_t top = ctx.top;
        CallCdecl(kSleepSeconds, {F32Bits(r.seconds)});
        ASSERT_EQ(sleeps.size(), 1u);
        const double product = static_cast<double>(r.seconds) * kMsFactor;
        // The cast goes through int64_t because converting a negative double straight to uint32_t
        // is undefined in C++. For -0.0015 the product is about -1.5, which becomes -1 and then
        // 0xFFFFFFFF.
        EXPECT_EQ(sleeps[0], static_cast<uint32_t>(static_cast<int64_t>(product))) << r.seconds;
        EXPECT_EQ(sleeps[0], r.ms) << r.seconds;
        EXPECT_EQ(ctx.top, top);
    }
}

TEST_F(PlatformTimingTest, LocalTimeFillsEightWordsAndSystemTimeTwoHalves) {
    Fake(kGetLocalTime, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
             for (uint32_t i = 0; i < 8; ++i) WriteGuestU16(a[0] + 2 * i, static_cast<uint16_t>(0xF001 + 0x1111 * i));
             return 0u;
         }));
    Fake(kQuerySystemTime, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
             WriteWords(a[0], {0x89ABCDEF, 0x01D2C3B4});
             return 0u;
         }));
    const uint32_t out = AllocData(40);
    for (uint32_t i = 0; i < 10; ++i) WriteGuestU32(out + 4 * i, 0xDDDDDDDD);
    // The caller's next stack word points at w[9]: exactly eight pointers are written through.
    CallCdecl(kLocalTime, {out + 4, out + 8, out + 12, out + 16, out + 20, out + 24, out + 28, out + 32, out + 36});
    auto w = ReadWords(out, 10);
    EXPECT_EQ(w[0], 0xDDDDDDDDu);
    // The 16 bits must arrive zero-extended over the 0xDDDDDDDD filler: 0xF001 has its top bit
    // set, so sign extension would show as 0xFFFFF001. For i = 1 the sum 0x10112 is cut to 0x0112.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(w[1 + i], (0xF001 + 0x1111 * i) & 0xFFFF) << i;
    EXPECT_EQ(w[9], 0xDDDDDDDDu);
    // The pointers are passed in descending address order, so writing both halves as one 8-byte
    // value through the first pointer would fail the checks.
    CallCdecl(kSystemTime, {out + 4, out});
    EXPECT_EQ(ReadGuestU32(out + 4), 0x89ABCDEFu);
    EXPECT_EQ(ReadGuestU32(out), 0x01D2C3B4u);
}

TEST_F(PlatformTimingTest, PrecisionChangesOnlyThePrecisionField) {
    // Bits 8 and 9 of the x87 control word hold the precision: 0 is single, 3 is extended. 0x0F7F
    // also has both rounding bits set, so it shows that they survive: argument 0x40 turns it into
    // 0x0C7F, argument 0 leaves 0x0F7F.
    for (uint16_t before : {uint16_t{0x027F}, uint16_t{0x0F7F}, uint16_t{0x037F}}) {
        ctx.fpu_control = before;
        CallCdecl(kPrecision, {0x40});
        EXPECT_EQ(ctx.fpu_control, (before & ~0x300) | 0x000) << std::hex << before;
        ctx.fpu_control = before;
        CallCdecl(kPrecision, {0});
        EXPECT_EQ(ctx.fpu_control, (before & ~0x300) | 0x300) << std::hex << before;
    }
}

TEST_F(PlatformTimingTest, GuidAndConstantAnswers) {
    const uint32_t guid = AllocData(24);
    // The outer words 1 and 6 are guards: the routine gets the address of the second word and must
    // write four words, 16 bytes, and no more.
    WriteWords(guid, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(CallCdecl(kGuid, {guid + 4}), guid + 4);
    EXPECT_EQ(ReadWords(guid, 6), (std::vector<uint32_t>{1, 777, 12345, 37337, 42, 6}));

    const uint32_t empty = AllocData(4), name = AllocData(16);
    WriteWideText(name, u"Core");
    EXPECT_EQ(CallCdecl(kModuleHandle, {empty}), 0x297174u);
    EXPECT_EQ(CallCdecl(kModuleHandle, {name}), 0x297174u);
    EXPECT_EQ(CallCdecl(kPlatformText), 0x237de8u);
    EXPECT_EQ(CallCdecl(kPrefixText), 0x237ea0u);
    EXPECT_EQ(CallCdecl(kNameText), 0x237ea8u);
    // A known eax before the call proves that the routine leaves the register alone, since the
    // call's result is read from eax.
    ctx.eax = 0x13579BDF;
    EXPECT_EQ(CallCdecl(kNoop, {1, 2}), 0x13579BDFu);
    EXPECT_EQ(CallCdecl(kReturnZero, {name}), 0u);
}

}  // namespace
