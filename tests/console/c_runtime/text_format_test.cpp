// The wide formatted print, the system-time thunk and the vector division.
#include <cmath>
#include <cstring>
#include <random>

#include "runtime/guest_memory.h"
#include "support/guest_fixture.h"

namespace {

// Calls the guest's wide formatted print, its system-time thunk and its vector division, and
// compares results down to the exact bytes. The print tests fill the buffer with a known byte
// first, so that writes outside the text show. The thunk test puts a fake kernel function into the
// import slot and looks at the stack it receives. The division test recomputes each result on the
// host, with the same roundings, from the unit constant that SetUp stores in guest memory.
constexpr uint32_t kVectorDivide = 0x17c8b0, kTimeThunk = 0x17cf37, kVsprintf = 0x17cf3d, kSprintf = 0x17cf54;
constexpr uint32_t kOneUnit = 0x22f1d4;
constexpr float kOneUnitValue = 1.0000001f;  // distinct from 1.0: a compiled-in 1 shows

// Copies the bit pattern, so results can be compared exactly, including NaN and the sign of zero.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class TextFormatTest : public GuestFixture {
protected:
    void SetUp() override {
        GuestFixture::SetUp();
        WriteFloat(kOneUnit, kOneUnitValue);
    }
    uint32_t Wide(std::u16string_view text) {
        // Two bytes per UTF-16 unit plus two for the terminator.
        uint32_t a = AllocData(static_cast<uint32_t>(text.size() * 2 + 2));
        WriteWideText(a, text);
        return a;
    }
    uint32_t Narrow(std::string_view text) {
        uint32_t a = AllocData(static_cast<uint32_t>(text.size() + 1));
        WriteText(a, text);
        return a;
    }
};

TEST_F(TextFormatTest, WideFormatTakesWideSAndNarrowCapitalS) {
    const uint32_t guarded = AllocData(64 + 512), buffer = guarded + 64;  // 64 bytes no write may touch
    struct Row {
        std::u16string format;
        std::vector<uint32_t> values;  // filled in below
        std::u16string expected;
    };
    // U+0101 does not fit in a byte, so a wide text passed through a narrow conversion would lose
    // it. The narrow 0xE9 must come out as U+00E9.
    uint32_t wide = Wide(u"w\u0101de"), narrow = Narrow("n\xe9rrow");
    // Values are raw argument words: 0xFFFFFFF9 is -7, and the double 3.25 takes two words, the
    // low one (0) before 0x400A0000.
    Row rows[] = {
        {u"[%s]", {wide}, u"[w\u0101de]"},
        {u"[%S]", {narrow}, u"[n\u00e9rrow]"},
        {u"[%hs|%ls]", {narrow, wide}, u"[n\u00e9rrow|w\u0101de]"},
        {u"%d/%5.2f/%x", {0xFFFFFFF9u, 0, 0x400A0000, 0xBEEF}, u"-7/ 3.25/beef"},
        {u"", {}, u""},
    };
    for (const Row& r : rows) {
        std::memset(GuestPtr(guarded), 0xAB, 64 + 512);
        uint32_t format = Wide(r.format);
        uint32_t values = AllocData(64);
        for (size_t i = 0; i < r.values.size(); ++i) WriteGuestU32(values + 4 * static_cast<uint32_t>(i), r.values[i]);
        // The count leaves the terminator out, so the empty format returns 0 yet still writes two
        // bytes.
        EXPECT_EQ(CallStdcall(kVsprintf, {buffer, format, values}), r.expected.size());
        EXPECT_EQ(ReadWideText(buffer), r.expected);
        // Only the text and its terminator are written.
        const uint32_t end = buffer + 2 * static_cast<uint32_t>(r.expected.size()) + 2;
        for (uint32_t a = guarded; a < guarded + 64 + 512; ++a)
            if (a < buffer || a >= end) ASSERT_EQ(ReadGuestU8(a), 0xABu) << std::hex << a - buffer;
    }
    // The variable-argument form passes the address of its first value.
    std::memset(GuestPtr(buffer), 0xAB, 512);
    EXPECT_EQ(CallCdecl(kSprintf, {buffer, Wide(u"%s-%d"), wide, 42}), 7u);
    EXPECT_EQ(ReadWideText(buffer), u"w\u0101de-42");
}

TEST_F(TextFormatTest, ALoneCapitalSWritesTwoBytesPerCharacterAndATerminator) {
    uint32_t buffer = AllocData(64);
    std::memset(GuestPtr(buffer), 0xCD, 64);
    EXPECT_EQ(CallCdecl(kSprintf, {buffer, Wide(u"%S"), Narrow("abcde")}), 5u);
    EXPECT_EQ(ReadWideText(buffer), u"abcde");
    EXPECT_EQ(ReadGuestU8(buffer + 12), 0xCDu);  // 2 x 5 + 2 bytes written, no more
}

TEST_F(TextFormatTest, TimeThunkJumpsThroughTheImportSlot) {
    uint32_t result = AllocData(8);
    uint32_t seen_argument = 0, seen_return = 0;
    // The fake reads the stack as the thunk left it and pops eight bytes itself, the return
    // address and one argument, as a stdcall callee does.
    uint32_t kernel = FakeAt([&](GuestContext* c) {
        seen_return = ReadGuestU32(c->esp);
        seen_argument = ReadGuestU32(c->esp + 4);
        WriteGuest<uint64_t>(seen_argument, 0x01DC2F0011223344ull);
        c->esp += 8;
    });
    WriteWords(0x2293c0, {kernel});
    CallStdcall(kTimeThunk, {result});
    EXPECT_EQ(seen_argument, result);
    // A thunk that called instead of jumping would have pushed its own return address, and the
    // host's marker would not be on top.
    EXPECT_EQ(seen_return, kHostCallReturnMarker);
    EXPECT_EQ(ReadGuest<uint64_t>(result), 0x01DC2F0011223344ull);
}

TEST_F(TextFormatTest, VectorDivisionRoundsTheReciprocalForYAndXOnly) {
    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 random(1217);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f), divisor(-50.0f, 50.0f);
    uint32_t source = AllocData(12), result = AllocData(12);
    auto check = [&](float x, float y, float z, float s, uint32_t out) {
        WriteFloat(source, x);
        WriteFloat(source + 4, y);
        WriteFloat(source + 8, z);
        EXPECT_EQ(CallThiscall(kVectorDivide, source, {out, Bits(s)}), out);
        // The reciprocal is taken in double. x and y are multiplied by its value rounded to float,
        // z by the unrounded one, so using one of them for all three would give different last
        // bits for some inputs.
        double q = static_cast<double>(kOneUnitValue) / s;
        double qf = static_cast<float>(q);
        uint32_t expected[3] = {Bits(static_cast<float>(x * qf)), Bits(static_cast<float>(y * qf)),
                                Bits(static_cast<float>(z * q))};
        EXPECT_EQ(ReadWords(out, 3), std::vector<uint32_t>(expected, expected + 3)) << x << " " << y << " " << z
                                                                                     << " / " << s;
        // The rounded reciprocal is left in the divisor's argument slot, where a stack dump sees it.
        EXPECT_EQ(ReadGuestU32(kStackTop - 4), Bits(static_cast<float>(q))) << s;
    };
    for (int i = 0; i < 3000; ++i) {
        // Separate declarators are evaluated from left to right; as arguments of one call the
        // draws could come in any order.
        const float x = value(random), y = value(random), z = value(random), s = divisor(random);  // in order
        check(x, y, z, s, result);
    }
    check(3.0f, -2.0f, 7.0f, 3.0f, source);  // in place
    check(1.0f, -1.0f, 0.0f, 0.0f, result);  // IEEE division by zero
    // The reciprocal of 0 is infinity: 1 times it stays infinite, while 0 times it is NaN. A NaN
    // equals nothing as a float, so check compares words instead.
    EXPECT_TRUE(std::isinf(ReadGuest<float>(result)));
    EXPECT_TRUE(std::isnan(ReadGuest<float>(result + 8)));
}

}  // namespace
