// The digit test, the block exchange, the base-2 logarithm and runs of spaces.
#include <bit>
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

constexpr uint32_t kIsDigit = 0x2f680, kExchange = 0x2f700, kCeilLog2 = 0x2f780, kSpaces = 0x30680;
constexpr uint32_t kBitLengthTable = 0x2fa108, kSpacesBuffer = 0x37ce20, kSpacesCount = 0x2970ec;

class SmallUtilitiesTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        // The runtime's stack probe: lowers the caller's esp by eax.
        Fake(0x18fb80, [this](GuestContext* c) {
            probes.push_back(c->eax);
            uint32_t ret = ReadGuestU32(c->esp);
            c->esp -= c->eax;
            WriteGuestU32(c->esp, ret);
            c->esp += 4;
        });
        // As the core start-up fills it: entry i is the number of significant bits of i.
        for (uint32_t i = 0; i <= 256; ++i) {
            uint8_t bits = 0;
            for (uint32_t v = i; v; v >>= 1) ++bits;
            WriteGuestU8(kBitLengthTable + i, bits);
        }
    }
    std::vector<uint32_t> probes;
};

TEST_F(SmallUtilitiesTest, DigitsAreOnlyZeroToNineInTheLow16Bits) {
    struct Case {
        uint32_t c, digit;
    } cases[] = {{0x2F, 0}, {0x30, 1}, {0x39, 1}, {0x3A, 0}, {0x10030, 1}, {0xFF10, 0}, {0x660, 0}, {0x35, 1}};
    for (const Case& c : cases) EXPECT_EQ(CallCdecl(kIsDigit, {c.c}), c.digit) << std::hex << c.c;
}

TEST_F(SmallUtilitiesTest, CeilLog2MatchesTheBitWidthOfVMinusOne) {
    uint32_t edges[] = {0, 1, 2, 3, 4, 5, 256, 257, 0x10000, 0x10001, 0x1000000, 0x1000001, 0x80000000, 0x80000001,
                        0xFFFFFFFF, 0x101, 0x102, 0x10002, 0x1000002};
    auto reference = [](uint32_t v) { return v == 0 ? 0u : static_cast<uint32_t>(std::bit_width(v - 1)); };
    for (uint32_t v : edges) EXPECT_EQ(CallCdecl(kCeilLog2, {v}), reference(v)) << std::hex << v;
    EXPECT_EQ(CallCdecl(kCeilLog2, {0x80000001}), 32u);
    std::mt19937 rng(113);
    for (int i = 0; i < 3000; ++i) {
        uint32_t v = rng() >> (rng() % 32);
        ASSERT_EQ(CallCdecl(kCeilLog2, {v}), reference(v)) << std::hex << v;
    }
}

TEST_F(SmallUtilitiesTest, ExchangesBlocksThroughAnAlignedStackTemporary) {
    for (uint32_t n : {12u, 7u, 8u, 1u, 0u}) {
        uint32_t a = AllocData(32), b = AllocData(32);
        uint8_t x[32], y[32];
        for (int i = 0; i < 32; ++i) x[i] = static_cast<uint8_t>(0x10 + i), y[i] = static_cast<uint8_t>(0xA0 + i);
        WriteBytes(a, x, 32);
        WriteBytes(b, y, 32);
        probes.clear();
        CallCdecl(kExchange, {a, b, n});
        EXPECT_EQ(std::memcmp(GuestPtr(a), y, n), 0) << n;
        EXPECT_EQ(std::memcmp(GuestPtr(b), x, n), 0) << n;
        EXPECT_EQ(std::memcmp(GuestPtr(a + n), x + n, 32 - n), 0) << n;
        EXPECT_EQ(std::memcmp(GuestPtr(b + n), y + n, 32 - n), 0) << n;
        // The temporary is n rounded up to 8 bytes, below ebp, esi and edi; none for n = 0.
        uint32_t room = (n + 7) & ~7u;
        EXPECT_EQ(probes, n ? std::vector<uint32_t>{room} : std::vector<uint32_t>{}) << n;
        if (n) EXPECT_EQ(std::memcmp(GuestPtr(kStackTop - 28 - room), x, n), 0) << n;
    }
}

TEST_F(SmallUtilitiesTest, SpacesAreRefilledOnlyWhenNChanges) {
    WriteGuestU32(kSpacesCount, 37);  // the image's value
    std::memset(GuestPtr(kSpacesBuffer), 0x77, 512);
    std::memset(GuestPtr(kSpacesBuffer + 512), 0x5A, 4);  // the name table's first bucket
    EXPECT_EQ(CallCdecl(kSpaces, {37}), kSpacesBuffer);
    EXPECT_EQ(ReadGuestU16(kSpacesBuffer), 0x7777u);  // nothing written
    CallCdecl(kSpaces, {4});
    EXPECT_EQ(ReadWideText(kSpacesBuffer), u"    ");
    EXPECT_EQ(ReadGuestU32(kSpacesCount), 4u);
    CallCdecl(kSpaces, {2});
    EXPECT_EQ(ReadWideText(kSpacesBuffer), u"  ");
    EXPECT_EQ(ReadGuestU16(kSpacesBuffer + 6), 0x20u);  // units after the terminator keep their spaces
    CallCdecl(kSpaces, {4});
    EXPECT_EQ(ReadWideText(kSpacesBuffer), u"    ");
    CallCdecl(kSpaces, {0});
    EXPECT_EQ(ReadGuestU16(kSpacesBuffer), 0u);
    EXPECT_EQ(ReadGuestU32(kSpacesCount), 0u);
    WriteGuestU16(kSpacesBuffer, 0x4141);
    CallCdecl(kSpaces, {0});
    EXPECT_EQ(ReadGuestU16(kSpacesBuffer), 0x4141u);  // already 0: nothing written
    CallCdecl(kSpaces, {7});
    EXPECT_EQ(ReadWideText(kSpacesBuffer), std::u16string(7, u' '));
    // Odd counts end in one 16-bit space after the pairs, into a buffer of other units.
    for (uint32_t n : {1u, 5u}) {
        std::memset(GuestPtr(kSpacesBuffer), 0x77, 512);
        CallCdecl(kSpaces, {n});
        EXPECT_EQ(ReadWideText(kSpacesBuffer), std::u16string(n, u' ')) << n;
    }
    CallCdecl(kSpaces, {255});
    EXPECT_EQ(ReadWideText(kSpacesBuffer), std::u16string(255, u' '));
    EXPECT_EQ(ReadGuestU16(kSpacesBuffer + 510), 0u);
    // Outside 0 to 255 the terminator stays inside the buffer.
    CallCdecl(kSpaces, {300});
    EXPECT_EQ(ReadWideText(kSpacesBuffer), std::u16string(255, u' '));
    EXPECT_EQ(ReadGuestU32(kSpacesCount), 255u);
    CallCdecl(kSpaces, {0xFFFFFFFF});
    EXPECT_EQ(ReadGuestU16(kSpacesBuffer), 0u);
    EXPECT_EQ(ReadGuestU32(kSpacesCount), 0u);
    EXPECT_EQ(ReadGuestU32(kSpacesBuffer + 512), 0x5A5A5A5Au);
}

}  // namespace
