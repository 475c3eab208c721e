// The descrambling loop over the fixture's stand-in generator, against the descrambling
// formula evaluated in the fixture.
#include <random>

#include "internals_fixture.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kDescramble = 0x1ea371;

class DescramblerTest : public DsoundInternalsFixture {
protected:
    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        InstallFakeGenerator();
    }
    uint32_t Buffer(const std::vector<uint8_t>& bytes) {
        const uint32_t b = AllocData(static_cast<uint32_t>(bytes.size()) + 16);
        WriteBytes(b, bytes.data(), bytes.size());
        return b;
    }
};

TEST_F(DescramblerTest, GivenKeyInPlaceAndRepeatable) {
    std::mt19937 rng(135);
    std::vector<uint8_t> data(300);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const uint8_t key_bytes[8] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
    const uint32_t key = Buffer({key_bytes, key_bytes + 8});
    const std::vector<uint8_t> expected = ReferenceDescramble(key_bytes, data);
    for (int round = 0; round < 2; ++round) {  // the generator is reseeded from D each time
        const uint32_t buffer = Buffer(data);
        const std::vector<uint8_t> after = ReadGuestBytes(buffer + 300, 1);
        EXPECT_EQ(CallStdcall(kDescramble, {key, buffer, 300, buffer, 0}), 0u);
        EXPECT_EQ(ReadGuestBytes(buffer, 300), expected) << round;
        EXPECT_EQ(ReadGuestBytes(buffer + 300, 1), after);  // nothing past the end
    }
    const uint32_t source = Buffer(data), destination = Buffer(std::vector<uint8_t>(300, 0x77));
    EXPECT_EQ(CallStdcall(kDescramble, {key, source, 300, destination, 0}), 0u);
    EXPECT_EQ(ReadGuestBytes(destination, 300), expected);
    EXPECT_EQ(ReadGuestBytes(source, 300), data);
}

TEST_F(DescramblerTest, KeyInTheDataIsUnmaskedAndStored) {
    const uint64_t d = FakeDerived();
    std::vector<uint8_t> data{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x55, 0x66, 0x77, 0x88, 0x99};
    uint8_t key_bytes[8];
    for (int i = 0; i < 8; ++i) key_bytes[i] = data[i] ^ static_cast<uint8_t>(d >> 8 * i);
    const std::vector<uint8_t> expected = ReferenceDescramble(key_bytes, {data.begin() + 8, data.end()});
    const uint32_t key = Buffer(std::vector<uint8_t>(8, 0));
    const uint32_t buffer = Buffer(data);
    EXPECT_EQ(CallStdcall(kDescramble, {key, buffer, 13, buffer, 1}), 0u);
    EXPECT_EQ(ReadGuestBytes(key, 8), std::vector<uint8_t>(key_bytes, key_bytes + 8));
    EXPECT_EQ(ReadGuestBytes(buffer, 5), expected);  // the destination is not advanced

    // The embedded key alone, or a length short of it: nothing written, no stream drawn.
    for (auto [key_address, length] : {std::pair{key, 8u}, std::pair{0u, 8u}, std::pair{key, 3u}}) {
        WriteBytes(key, "\0\0\0\0\0\0\0\0", 8);
        WriteGuest<uint64_t>(0, 0x5AA5F00F1234ABCDull);  // a null key address is not written
        const uint32_t source = Buffer(data), out = Buffer(std::vector<uint8_t>(8, 0x3C));
        generator_steps = 0;
        EXPECT_EQ(CallStdcall(kDescramble, {key_address, source, length, out, 1}), 0u);
        EXPECT_EQ(generator_steps, 1) << length;  // the reseeding only
        EXPECT_EQ(ReadGuestBytes(out, 8), std::vector<uint8_t>(8, 0x3C));
        EXPECT_EQ(ReadGuestBytes(key, 8), key_address != 0 ? std::vector<uint8_t>(key_bytes, key_bytes + 8)
                                                           : std::vector<uint8_t>(8, 0));
        EXPECT_EQ(ReadGuest<uint64_t>(0), 0x5AA5F00F1234ABCDull);
    }
}

TEST_F(DescramblerTest, NoKeyReturnsMinusOneAfterTheDerivation) {
    const uint32_t buffer = Buffer({1, 2, 3, 4});
    generator_steps = 0;
    EXPECT_EQ(CallStdcall(kDescramble, {0, buffer, 4, buffer, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(generator_steps, 0);
    EXPECT_EQ(ReadGuest<uint64_t>(kGeneratorState), FakeDerived());
    EXPECT_EQ(ReadGuestBytes(buffer, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace TW_TEST_FILE_ID
