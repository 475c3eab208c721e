// The MD5 routines over guest memory against OpenSSL on the same bytes.
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5_CTX: the only way to start OpenSSL from a given count
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "runtime/guest_memory.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

constexpr uint32_t kInit = 0x2f7d0, kUpdate = 0x306d0, kFinal = 0x307c0, kTransform = 0x2f970;
constexpr uint32_t kPadding = 0x2970a8;

class Md5Test : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        uint8_t padding[64] = {0x80};
        WriteBytes(kPadding, padding, sizeof padding);
        context = AllocData(88);
        digest = AllocData(16);
    }
    // Digest of `bytes` fed in the pieces that `cuts` (ascending offsets) mark.
    std::string GuestDigest(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts, uint32_t input) {
        if (!bytes.empty()) WriteBytes(input, bytes.data(), bytes.size());
        CallCdecl(kInit, {context});
        size_t from = 0;
        for (size_t cut : cuts) {
            CallCdecl(kUpdate, {context, input + static_cast<uint32_t>(from), static_cast<uint32_t>(cut - from)});
            from = cut;
        }
        CallCdecl(kUpdate, {context, input + static_cast<uint32_t>(from), static_cast<uint32_t>(bytes.size() - from)});
        CallCdecl(kFinal, {digest, context});
        return Hex(GuestPtr(digest));
    }
    static std::string Hex(const uint8_t* d) {
        static const char* digits = "0123456789abcdef";
        std::string s;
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
    uint32_t input = AllocData(128) + 1;  // unaligned
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(GuestDigest({text.begin(), text.end()}, {}, input), expected) << '"' << text << '"';
}

// Lengths around the padding boundaries (55, 56, 63, 64, 119, 120, 128) and many
// random ones, each split at random points (empty updates included), against OpenSSL.
TEST_F(Md5Test, RandomBuffersSplitAnywhereMatchOpenSsl) {
    std::mt19937 rng(1321);
    uint32_t input = AllocData(5000);
    std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 4096};
    for (int i = 0; i < 120; ++i) lengths.push_back(rng() % 4000);
    for (size_t n : lengths) {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        std::vector<size_t> cuts;
        for (int k = rng() % 6; k > 0; --k) cuts.push_back(n ? rng() % (n + 1) : 0);
        std::sort(cuts.begin(), cuts.end());
        uint32_t at = input + rng() % 4;
        EXPECT_EQ(GuestDigest(bytes, cuts, at), Reference(bytes)) << "length " << n << ", " << cuts.size() << " cuts";
    }
}

// A message whose earlier part left the count near 2^32 bits (and past it): the guest
// context and OpenSSL's start from the same state, count and buffered bytes, take the
// same bytes and must give the same digest. The largest update (2^28 + 5 bytes of a
// zero page range) tells a length shifted by 28 from one shifted by 29.
TEST_F(Md5Test, BitCountNearAndPast2To32MatchesOpenSsl) {
    struct Case {
        uint32_t low, high, length;
    };
    const Case cases[] = {
        {0xFFFFFE00, 0, 100},                // the low word carries into the high one
        {0xFFFFFFF8, 0, 1},                  // 63 bytes buffered, one more completes the block
        {0xFFFFFC40, 0x0000A5C3, 70},        // a high word already in use, carried into
        {0x7FFFFFB8, 0x00000007, 0x80000},   // no carry: the high word is only added to
        {0xC0000308, 0x00000002, 0x10000005},  // length >> 29 is 0 but length >> 28 is not; a carry
    };
    const uint32_t zeros = 0x20000000;
    CommitGuestRange(zeros, 0x10001000);
    std::mt19937 rng(2321);
    uint32_t input = AllocData(0x81000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.high << ":" << c.low << " + " << c.length);
        MD5_CTX reference;
        MD5_Init(&reference);
        reference.A = rng(), reference.B = rng(), reference.C = rng(), reference.D = rng();
        reference.Nl = c.low;
        reference.Nh = c.high;
        reference.num = (c.low >> 3) & 63;
        uint8_t buffered[64];
        for (auto& b : buffered) b = static_cast<uint8_t>(rng());
        std::memcpy(reference.data, buffered, 64);
        WriteWords(context, {reference.A, reference.B, reference.C, reference.D, c.low, c.high});
        WriteBytes(context + 24, buffered, 64);
        uint32_t from = zeros;
        if (c.length < 0x81000) {
            from = input;
            for (uint32_t i = 0; i < c.length; ++i) WriteGuestU8(input + i, static_cast<uint8_t>(rng()));
        }
        CallCdecl(kUpdate, {context, from, c.length});
        MD5_Update(&reference, GuestPtr(from), c.length);
        EXPECT_EQ(ReadWords(context + 16, 2), (std::vector<uint32_t>{reference.Nl, reference.Nh}));
        CallCdecl(kFinal, {digest, context});
        uint8_t expected[16];
        MD5_Final(expected, &reference);
        EXPECT_EQ(Hex(GuestPtr(digest)), Hex(expected));
        EXPECT_EQ(ReadWords(context, 22), std::vector<uint32_t>(22, 0));  // the high count word too
    }
}

// md5_update's two entries into the copy that completes the buffered block: 0x30728
// with ecx = the word count, 0x30738 after the words, each with the routine's
// registers set (ebx = the context, ebp = the bytes buffered, edx = the room, esi the
// source and edi the destination) and its four registers saved.
TEST_F(Md5Test, UpdateEntriesIntoTheCompletingCopy) {
    context = AllocData(88 + 4);  // the context and a word just past its buffer
    uint32_t input = AllocData(128);
    std::vector<uint8_t> bytes(128);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    WriteBytes(input, bytes.data(), bytes.size());
    for (bool after_words : {false, true}) {
        SCOPED_TRACE(after_words ? "0x30738" : "0x30728");
        // 25 bytes already buffered, 90 more: the copy moves the 39 that complete the block.
        CallCdecl(kInit, {context});
        CallCdecl(kUpdate, {context, input, 25});
        WriteWords(context + 16, {115 * 8, 0});  // the count as the routine's start leaves it
        PrepareCall({context, input + 25, 90});
        for (uint32_t r : {ctx.ebp, ctx.ebx, ctx.esi, ctx.edi}) {
            ctx.esp -= 4;
            WriteGuestU32(ctx.esp, r);
        }
        uint32_t entry_esp = ctx.esp;
        ctx.ebx = context;
        ctx.ebp = 25;
        ctx.edx = 39;
        ctx.esi = input + 25;
        ctx.edi = context + 24 + 25;
        ctx.ecx = 39 / 4;
        if (after_words) {  // the words were moved before
            for (uint32_t i = 0; i < 36; ++i) WriteGuestU8(ctx.edi + i, ReadGuestU8(ctx.esi + i));
            ctx.esi += 36, ctx.edi += 36;
            ctx.ecx = 0x5;  // not read from there on
        }
        WriteGuestU32(context + 88, 0x5E17);  // just past the buffer
        LookupGuestFunction(after_words ? 0x30738 : 0x30728)(&ctx);
        EXPECT_EQ(ReadGuestU32(context + 88), 0x5E17u);
        EXPECT_EQ(ctx.esp, entry_esp + 20);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        CallCdecl(kFinal, {digest, context});
        std::vector<uint8_t> message(bytes.begin(), bytes.begin() + 115);
        EXPECT_EQ(Hex(GuestPtr(digest)), Reference(message));
    }
}

TEST_F(Md5Test, FinalClearsTheContextAndTransformClearsItsWords) {
    uint32_t input = AllocData(200);
    std::vector<uint8_t> bytes(130, 0x5a);
    GuestDigest(bytes, {3}, input);
    for (uint32_t w : ReadWords(context, 22)) EXPECT_EQ(w, 0u);
    // The transform's 64-byte word area lies below its return address and arguments.
    uint32_t state = AllocData(16), block = AllocData(64);
    std::memset(GuestPtr(block), 0xC3, 64);
    CallCdecl(kTransform, {state, block});
    uint32_t entry_esp = kStackTop - 12;
    for (uint32_t w : ReadWords(entry_esp - 0x40, 16)) EXPECT_EQ(w, 0u);
    EXPECT_EQ(ReadGuestU32(entry_esp - 0x60), 0x30254u);  // the clearing call's return, left below the frame
}

// 128 bytes into an empty buffer: the first 64 go through the buffer, the next 64 are
// transformed from the caller's bytes and never copied; 64 more go through the buffer.
TEST_F(Md5Test, UpdateTransformsTheBufferThenTheCallersBlocks) {
    uint32_t input = AllocData(192);
    for (uint32_t i = 0; i < 192; ++i) WriteGuestU8(input + i, static_cast<uint8_t>(i));
    CallCdecl(kInit, {context});
    CallCdecl(kUpdate, {context, input, 128});
    EXPECT_EQ(ReadWords(context + 24, 16), ReadWords(input, 16));
    EXPECT_EQ(ReadWords(context + 16, 2), (std::vector<uint32_t>{1024, 0}));
    CallCdecl(kUpdate, {context, input + 128, 64});
    EXPECT_EQ(ReadWords(context + 24, 16), ReadWords(input + 128, 16));
    CallCdecl(kFinal, {digest, context});
    std::vector<uint8_t> bytes(GuestPtr(input), GuestPtr(input) + 192);
    EXPECT_EQ(Hex(GuestPtr(digest)), Reference(bytes));
}

// The transform's secondary entries continue from a step (or from the rotation inside
// one) with the working words in eax, ebx, ecx, edx and the message words in its frame.
// A step-by-step reference gives the words at that point; the routine must finish
// with RFC 1321's state.
TEST_F(Md5Test, TransformEntriesContinueFromTheirStep) {
    static const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    auto message_index = [](int i) {
        switch (i / 16) {
            case 0: return i;
            case 1: return (5 * i + 1) % 16;
            case 2: return (3 * i + 5) % 16;
            default: return (7 * i) % 16;
        }
    };
    uint32_t x[16];
    for (int j = 0; j < 16; ++j) x[j] = 0x01020304u * (j + 1) ^ 0xA5A5A5A5u;
    const uint32_t init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // Runs steps [0, stop) and, when `sum_only`, the sum of step `stop`; w[0..3] = a, b, c, d.
    auto run = [&](int stop, bool sum_only, uint32_t w[4]) {
        for (int k = 0; k < 4; ++k) w[k] = init[k];
        for (int i = 0; i < 64; ++i) {
            if (i > stop || (i == stop && !sum_only)) break;
            uint32_t& a = w[(64 - i) % 4];
            uint32_t b = w[(65 - i) % 4], c = w[(66 - i) % 4], d = w[(67 - i) % 4];
            uint32_t f = i < 16 ? (b & c) | (~b & d) : i < 32 ? (b & d) | (c & ~d) : i < 48 ? b ^ c ^ d : c ^ (b | ~d);
            uint32_t t = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
            a += f + x[message_index(i)] + t;
            if (i == stop) return;
            int s = kShift[i / 16][i % 4];
            a = ((a << s) | (a >> (32 - s))) + b;
        }
    };
    uint32_t full[4];
    run(64, false, full);
    const std::vector<uint32_t> expected{init[0] + full[0], init[1] + full[1], init[2] + full[2], init[3] + full[3]};
    struct Entry { uint32_t address; int step; bool at_rotation; };
    const Entry entries[] = {{0x2fcc9, 22, false}, {0x2fd99, 28, false}, {0x2feee, 38, true}, {0x2ff56, 42, false},
                             {0x30000, 48, false}, {0x30003, 48, false}, {0x30014, 48, true}, {0x30040, 50, false},
                             {0x30150, 58, false}, {0x30158, 58, true}};
    uint32_t state = AllocData(16);
    for (const Entry& e : entries) {
        WriteWords(state, {init[0], init[1], init[2], init[3]});
        PrepareCall({state, 0});
        uint32_t frame = ctx.esp - 0x50;
        for (int j = 0; j < 16; ++j) WriteGuestU32(frame + 0x10 + 4 * j, x[j]);
        WriteWords(frame, {kSentinelEbp, kSentinelEdi, kSentinelEsi, kSentinelEbx});  // the saved registers
        uint32_t w[4];
        run(e.step - 1, e.at_rotation, w);
        ctx.esp = frame;
        ctx.eax = w[0], ctx.ebx = w[1], ctx.ecx = w[2], ctx.edx = w[3];
        LookupGuestFunction(e.address)(&ctx);
        EXPECT_EQ(ReadWords(state, 4), expected) << std::hex << e.address;
        EXPECT_EQ(ctx.esp, frame + 0x54);
        EXPECT_EQ(ctx.ebx, kSentinelEbx);
        EXPECT_EQ(ReadWords(frame + 0x10, 16), std::vector<uint32_t>(16, 0));
    }
}

}  // namespace TW_TEST_FILE_ID
