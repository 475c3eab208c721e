// The descrambling loop over a stand-in generator of the same shape (64-bit state at the
// library's global, shifted right with a feedback bit entering at the top), against the
// descrambling formula evaluated here.
#include <random>

#include "internals_fixture.h"

namespace {

// Checks the descrambling routine byte for byte against a host-side formula, with both of its
// helper calls replaced by fakes. One fake derives an eight-byte value D and leaves it in the
// generator state; the other steps that state and hands out its low bytes. Expected repeats the
// same sequence through Derived and Step, so the fakes and the formula must change together. The
// tests cover a key given by address, a key carried in the data and no key.
constexpr uint32_t kDescramble = 0x1ea371, kState = 0x1ee808;

class DescramblerTest : public DsoundInternalsFixture {
protected:
    uint64_t state = 0;  // the stand-in generator's, mirrored in guest memory
    int steps = 0;
    // Bits 63, 1, 4 and 30 are XORed into the bit that enters at the top. For s = 2 only bit 1 is
    // set, so the result is 0x8000000000000001.
    static uint64_t Step(uint64_t s) {
        const uint64_t bit = (s >> 63 ^ s >> 1 ^ s >> 4 ^ s >> 30) & 1;  // stand-in feedback
        return s >> 1 | bit << 63;
    }
    void SetUp() override {
        DsoundInternalsFixture::SetUp();
        WriteGuest<uint64_t>(kState, 0x0123456789ABCDEFull);
        Fake(0x1ea2cb, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 // A zero seed pair means continue from the stored state; any other pair replaces
                 // the state, low word first, before the step.
                 uint64_t s = (a[0] | a[1]) == 0 ? ReadGuest<uint64_t>(kState) : (uint64_t{a[1]} << 32 | a[0]);
                 s = Step(s);
                 ++steps;
                 WriteGuest<uint64_t>(kState, s);
                 // One step serves the whole call however many bytes are asked for; they come from
                 // the state in memory order, lowest byte first.
                 for (uint32_t i = 0; i < a[2]; ++i) WriteGuestU8(a[3] + i, ReadGuestU8(kState + i));
                 return 0u;
             }));
        // Calls Step directly and leaves the steps counter alone, which lets the last test tell
        // derivation from generator calls.
        Fake(0x1ea344, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) {
                 uint64_t s = 0xFEEDFACE5EED1234ull;  // stand-in seed
                 for (int i = 0; i < 81; ++i) s = Step(s);
                 WriteGuest<uint64_t>(kState, s);
                 WriteGuest<uint64_t>(a[0], s);
                 return 0u;
             }));
    }
    static uint64_t Derived() {
        uint64_t s = 0xFEEDFACE5EED1234ull;
        for (int i = 0; i < 81; ++i) s = Step(s);
        return s;
    }
    // The formula: m = K x D, c = byte - m, out = stream byte ^ D ^ c.
    static std::vector<uint8_t> Expected(const uint8_t key[8], const std::vector<uint8_t>& data) {
        const uint64_t d = Derived();
        // Byte 0 of the output therefore uses the state two steps after D, and byte i the state i
        // + 2 steps after it.
        uint64_t s = Step(d);  // the reseeding call steps once too
        std::vector<uint8_t> out;
        for (size_t i = 0; i < data.size(); ++i) {
            const uint8_t di = static_cast<uint8_t>(d >> 8 * (i % 8));
            // Product and difference both wrap at a byte: key 0x57 times D byte 0x03 is 0x105,
            // kept as 0x05, and data 0x02 minus 0x05 gives 0xFD.
            const uint8_t c = static_cast<uint8_t>(data[i] - static_cast<uint8_t>(key[i % 8] * di));
            s = Step(s);
            out.push_back(static_cast<uint8_t>(s) ^ di ^ c);
        }
        return out;
    }
    uint32_t Buffer(const std::vector<uint8_t>& bytes) {
        // The 16 spare bytes keep a short overrun inside the block, where a test can see it.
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
    const std::vector<uint8_t> expected = Expected(key_bytes, data);
    for (int round = 0; round < 2; ++round) {  // the generator is reseeded from D each time
        const uint32_t buffer = Buffer(data);
        EXPECT_EQ(CallStdcall(kDescramble, {key, buffer, 300, buffer, 0}), 0u);
        EXPECT_EQ(ReadGuestBytes(buffer, 300), expected) << round;
        EXPECT_EQ(ReadGuestBytes(buffer + 300, 1), std::vector<uint8_t>{0});
    }
    // With separate buffers the source must stay as it was, and the 0x77 filler shows that the
    // destination was written.
    const uint32_t source = Buffer(data), destination = Buffer(std::vector<uint8_t>(300, 0x77));
    EXPECT_EQ(CallStdcall(kDescramble, {key, source, 300, destination, 0}), 0u);
    EXPECT_EQ(ReadGuestBytes(destination, 300), expected);
    EXPECT_EQ(ReadGuestBytes(source, 300), data);
}

TEST_F(DescramblerTest, KeyInTheDataIsUnmaskedAndStored) {
    const uint64_t d = Derived();
    std::vector<uint8_t> data{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x55, 0x66, 0x77, 0x88, 0x99};
    uint8_t key_bytes[8];
    // The embedded key is masked with D by XOR, so the same XOR recovers it.
    for (int i = 0; i < 8; ++i) key_bytes[i] = data[i] ^ static_cast<uint8_t>(d >> 8 * i);
    // Key and D positions restart at 0 for the first byte after the key; they do not carry on from
    // offset 8.
    const std::vector<uint8_t> expected = Expected(key_bytes, {data.begin() + 8, data.end()});
    const uint32_t key = Buffer(std::vector<uint8_t>(8, 0));
    const uint32_t buffer = Buffer(data);
    // The length of 13 includes the eight key bytes, leaving five to descramble; the last argument
    // says that the key is in the data.
    EXPECT_EQ(CallStdcall(kDescramble, {key, buffer, 13, buffer, 1}), 0u);
    EXPECT_EQ(ReadGuestBytes(key, 8), std::vector<uint8_t>(key_bytes, key_bytes + 8));
    EXPECT_EQ(ReadGuestBytes(buffer, 5), expected);  // the destination is not advanced

    for (uint32_t key_address : {key, 0u}) {  // the embedded key alone: nothing written
        WriteBytes(key, "\0\0\0\0\0\0\0\0", 8);
        const uint32_t source = Buffer(data), out = Buffer(std::vector<uint8_t>(8, 0x3C));
        EXPECT_EQ(CallStdcall(kDescramble, {key_address, source, 8, out, 1}), 0u);
        EXPECT_EQ(ReadGuestBytes(out, 8), std::vector<uint8_t>(8, 0x3C));
        // With a key address the unmasked key is stored even though no data follows; with address
        // 0 the call still returns 0 and the cleared key block stays zero.
        EXPECT_EQ(ReadGuestBytes(key, 8), key_address != 0 ? std::vector<uint8_t>(key_bytes, key_bytes + 8)
                                                           : std::vector<uint8_t>(8, 0));
    }
}

TEST_F(DescramblerTest, NoKeyReturnsMinusOneAfterTheDerivation) {
    const uint32_t buffer = Buffer({1, 2, 3, 4});
    steps = 0;
    EXPECT_EQ(CallStdcall(kDescramble, {0, buffer, 4, buffer, 0}), 0xFFFFFFFFu);
    // The state equals D, so the derivation ran, yet the generator was not called and the buffer
    // is unchanged.
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(ReadGuest<uint64_t>(kState), Derived());
    EXPECT_EQ(ReadGuestBytes(buffer, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
