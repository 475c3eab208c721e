// The MD5 routines over guest memory against OpenSSL on the same bytes.
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace {

// Guest entry addresses; CallCdecl runs the routine found there with its arguments passed as
// 32-bit words.
constexpr uint32_t kInit = 0x2f7d0, kUpdate = 0x306d0, kFinal = 0x307c0, kTransform = 0x2f970;
constexpr uint32_t kPadding = 0x2970a8;

class Md5Test : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // One 0x80 byte; the initialiser fills the other 63 with zeros, which is the block MD5
        // pads a message from.
        uint8_t padding[64] = {0x80};
        WriteBytes(kPadding, padding, sizeof padding);
        // 88 bytes are 16 of chaining state, 8 of bit count at +16 and a 64-byte block buffer at
        // +24.
        context = AllocData(88);
        digest = AllocData(16);
    }
    // Digest of `bytes` fed in the pieces that `cuts` (ascending offsets) mark.
    std::string GuestDigest(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts, uint32_t input) {
        // An empty vector may have a null data pointer, so nothing is written for it.
        if (!bytes.empty()) WriteBytes(input, bytes.data(), bytes.size());
        // Init runs again for each digest, which lets one context serve call after call even
        // though Final zeroes it.
        CallCdecl(kInit, {context});
        size_t from = 0;
        for (size_t cut : cuts) {
            // Equal neighbouring cuts make an empty update: cuts {3, 3} over 10 bytes give pieces
            // of 3, 0 and 7. A descending pair would wrap the length to a huge unsigned value.
            CallCdecl(kUpdate, {context, input + static_cast<uint32_t>(from), static_cast<uint32_t>(cut - from)});
            from = cut;
        }
        // The tail after the last cut. Without cuts this is the whole message, and for an empty
        // message it is a zero-length update.
        CallCdecl(kUpdate, {context, input + static_cast<uint32_t>(from), static_cast<uint32_t>(bytes.size() - from)});
        CallCdecl(kFinal, {digest, context});
        return Hex(GuestPtr(digest));
    }
    static std::string Hex(const uint8_t* d) {
        static const char* digits = "0123456789abcdef";
        std::string s;
        // High nibble first, so the byte 0xd4 becomes "d4".
        for (int i = 0; i < 16; ++i) s += {digits[d[i] >> 4], digits[d[i] & 15]};
        return s;
    }
    static std::string Reference(const std::vector<uint8_t>& bytes) {
        uint8_t d[16];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), d, &length, EVP_md5(), nullptr);
        return Hex(d);
    }
    uint32_t context = 0, digest = 0;
};

TEST_F(Md5Test, Rfc1321Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The 127 bytes left after the offset hold the longest vector, which has 80.
    uint32_t input = AllocData(128) + 1;  // unaligned
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(GuestDigest({text.begin(), text.end()}, {}, input), expected) << '"' << text << '"';
}

// Lengths around the padding boundaries (55, 56, 63, 64, 119, 120, 128) and many
// random ones, each split at random points (empty updates included), against OpenSSL.
TEST_F(Md5Test, RandomBuffersSplitAnywhereMatchOpenSsl) {
    std::mt19937 rng(1321);
    uint32_t input = AllocData(5000);
    // A 55-byte message plus the 0x80 byte and the 8-byte length fills one block of 64. At 56 the
    // padding spills into a second block, and 119 and 120 repeat this one block later.
    std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4096};
    for (int i = 0; i < 120; ++i) lengths.push_back(rng() % 4000);
    for (size_t n : lengths) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        std::vector<size_t> cuts;
        // Up to five cuts from 0 to n inclusive; a cut at n leaves the last update empty, and with
        // n = 0 every cut is 0.
        for (int k = rng() % 6; k > 0; --k) cuts.push_back(n ? rng() % (n + 1) : 0);
        std::sort(cuts.begin(), cuts.end());
        // Starts at one of four byte offsets; 3 + 4096 still fits in the 5000 bytes.
        uint32_t at = input + rng() % 4;
        EXPECT_EQ(GuestDigest(bytes, cuts, at), Reference(bytes)) << "length " << n << ", " << cuts.size() << " cuts";
    }
}

TEST_F(Md5Test, FinalClearsTheContextAndTransformClearsItsWords) {
    uint32_t input = AllocData(200);
    std::vector<uint8_t> bytes(130, 0x5a);
    // 130 bytes fed as 3 and 127 make two whole blocks and 2 bytes over, so state, count and
    // buffer have all been used before Final clears them.
    GuestDigest(bytes, {3}, input);
    for (uint32_t w : ReadWords(context, 22)) EXPECT_EQ(w, 0u);
    // The transform's 64-byte word area lies below its return address and arguments.
    uint32_t state = AllocData(16), block = AllocData(64);
    // A nonzero block, so message words left behind on the stack would read 0xC3C3C3C3.
    std::memset(GuestPtr(block), 0xC3, 64);
    CallCdecl(kTransform, {state, block});
    // Two arguments and the return address take 12 bytes, so this is esp on entry.
    uint32_t entry_esp = kStackTop - 12;
    for (uint32_t w : ReadWords(entry_esp - 0x40, 16)) EXPECT_EQ(w, 0u);
}

// 128 bytes into an empty buffer: the first 64 go through the buffer, the next 64 are
// transformed from the caller's bytes and never copied; 64 more go through the buffer.
TEST_F(Md5Test, UpdateTransformsTheBufferThenTheCallersBlocks) {
    uint32_t input = AllocData(192);
    // Bytes 0 to 191 are all different, so the three blocks can be told apart in the buffer.
    for (uint32_t i = 0; i < 192; ++i) WriteGuestU8(input + i, static_cast<uint8_t>(i));
    CallCdecl(kInit, {context});
    CallCdecl(kUpdate, {context, input, 128});
    EXPECT_EQ(ReadWords(context + 24, 16), ReadWords(input, 16));
    // The count is in bits, low word first: 128 * 8 = 1024.
    EXPECT_EQ(ReadWords(context + 16, 2), (std::vector<uint32_t>{1024, 0}));
    CallCdecl(kUpdate, {context, input + 128, 64});
    EXPECT_EQ(ReadWords(context + 24, 16), ReadWords(input + 128, 16));
    CallCdecl(kFinal, {digest, context});
    std::vector<uint8_t> bytes(GuestPtr(input), GuestPtr(input) + 192);
    EXPECT_EQ(Hex(GuestPtr(digest)), Reference(bytes));
}

}  // namespace
