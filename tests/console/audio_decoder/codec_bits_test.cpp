// The bit reader over a fake input routine: packet starts, header words and sequence
// numbers, refills, reads across packet and piece boundaries, and code trees built from
// random prefix codes.
#include <algorithm>
#include <random>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"

namespace codec_test {
namespace TW_TEST_FILE_ID {

class CodecBitsTest : public CodecFixture {
protected:
    // Splits a bitstream into packets of the given sizes; in header mode every packet
    // starts with `header_bits` bits: sequence (4), frame count (4), bit offset (rest).
    void MakePackets(const BitWriter& data, const std::vector<uint32_t>& sizes, uint32_t header_bits,
                     uint32_t first_sequence = 0, const std::vector<uint32_t>& sequences = {}) {
        uint64_t at = 0;
        packets.clear();
        for (size_t p = 0; p < sizes.size(); ++p) {
            BitWriter w;
            if (header_bits != 0) {
                const uint32_t seq = sequences.empty() ? (first_sequence + p) & 15 : sequences[p];
                w.Put(seq, 4);
                w.Put(1, 4);
                w.Put(0, header_bits - 8);
            }
            while (w.bit_count < 8ull * sizes[p]) {
                const uint32_t bit = at < data.bit_count ? (data.bytes[at / 8] >> (7 - at % 8)) & 1 : 0;
                w.Put(bit, 1);
                ++at;
            }
            packets.emplace_back(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size());
        }
    }
    // Small pieces may need more than one fetch: the caller's next call retries.
    uint32_t Ensure(uint32_t reader, uint32_t n) {
        uint32_t r;
        while ((r = CallStdcall(kEnsure, {reader, n})) == kNeedInput && packet_index < packets.size()) {}
        return r;
    }
    uint32_t Out() { return out_ ? out_ : (out_ = AllocData(16)); }
    uint32_t out_ = 0;
};

TEST_F(CodecBitsTest, PacketStartsReadTheHeaderAndCheckTheSequence) {
    const uint32_t reader = BareReader(true, 2);  // L = 13
    BitWriter data;
    for (int i = 0; i < 200; ++i) data.Put(0x5A ^ i, 8);
    MakePackets(data, {20, 20, 20}, 13, 0, {15, 0, 2});
    const uint32_t count = Out();
    EXPECT_EQ(CallStdcall(kFetch, {reader, count}), 3u);
    const std::string& p0 = packets[0];
    auto byte = [&](const std::string& p, int i) { return static_cast<uint8_t>(p[i]); };
    const uint32_t word = byte(p0, 0) << 24 | byte(p0, 1) << 16 | byte(p0, 2) << 8 | byte(p0, 3);
    EXPECT_EQ(Read(reader + 12), word);
    EXPECT_EQ(Read(reader + 40), 15u);
    EXPECT_EQ(Read(reader + 48), 0u);  // first packet accepted unchecked
    // The first data byte gives only its low 3 bits; bytes follow while at most 24 are valid.
    EXPECT_EQ(Read(reader + 36), 27u);
    EXPECT_EQ(Read(reader + 32) & 0x7FFFFFF,
              ((byte(p0, 1) & 7u) << 24 | byte(p0, 2) << 16 | byte(p0, 3) << 8 | byte(p0, 4)));
    EXPECT_EQ(Read(count), 15u);
    EXPECT_EQ(Read(bare_stream + 40), 0u);
    // 15 -> 0 is consecutive.
    WriteWords(reader + 28, {0});
    WriteWords(reader + 36, {0});
    EXPECT_EQ(CallStdcall(kFetch, {reader, count}), 3u);
    EXPECT_EQ(Read(reader + 40), 0u);
    // 0 -> 2 is a gap: positioned after the header, the header word in the accumulator.
    WriteWords(reader + 28, {0});
    WriteWords(reader + 36, {0});
    EXPECT_EQ(CallStdcall(kFetch, {reader, count}), kGap);
    EXPECT_EQ(Read(count), 0u);
    EXPECT_EQ(Read(reader + 24), reader + 52 + 4);
    EXPECT_EQ(Read(reader + 28), 16u);
    EXPECT_EQ(Read(reader + 36), 19u);
    EXPECT_EQ(Read(reader + 40), 2u);
    // No more input: the end flag, result 0, count 0, bits unchanged.
    EXPECT_EQ(CallStdcall(kFetch, {reader, count}), 0u);
    EXPECT_EQ(Read(bare_stream + 40), 1u);
    EXPECT_EQ(Read(reader + 36), 19u);
    // Rewind: back to the bit after the newest packet's header.
    CallStdcall(kRewind, {reader});
    EXPECT_EQ(Read(reader + 36), 3u);
    EXPECT_EQ(Read(reader + 32), byte(packets[2], 1) & 7u);
    EXPECT_EQ(Read(reader + 28), 18u);
}

// A read that crosses into a packet after a gap stops at the fetch's failure: the reader
// stays right after the new packet's header, for the resynchronisation's skip, and the
// result word is not written.
TEST_F(CodecBitsTest, ASlowReadThatMeetsAGapLeavesTheReaderAfterTheNewHeader) {
    const uint32_t reader = BareReader(true, 2);  // L = 13
    BitWriter data;
    for (int i = 0; i < 40; ++i) data.Put(0xC3 ^ (7 * i), 8);
    MakePackets(data, {6, 20}, 13, 0, {3, 5});
    const uint32_t result = Out();
    ASSERT_EQ(CallStdcall(kFetch, {reader, result}), 3u);
    ASSERT_EQ(Read(reader + 36), 27u);  // 3 + 8 + 8 + 8 bits, one byte left
    ASSERT_EQ(Read(reader + 28), 1u);
    WriteWords(result, {0xDEADBEEF});
    // 30 bits: 27 valid, 3 more than the packet's last byte can be loaded as a word.
    EXPECT_EQ(CallStdcall(kRead, {reader, 30, result}), kGap);
    EXPECT_EQ(Read(reader + 36), 32u - 13u);
    EXPECT_EQ(Read(reader + 40), 5u);
    EXPECT_EQ(Read(result), 0xDEADBEEFu);
}

TEST_F(CodecBitsTest, CounterModeCountsPacketStartsModulo1024) {
    const uint32_t reader = BareReader(false);
    packets = {std::string(10, '\x11'), std::string(10, '\x22')};
    piece_min = piece_max = 5;
    WriteWords(reader + 12, {1023});
    EXPECT_EQ(CallStdcall(kFetch, {reader, Out()}), 3u);
    EXPECT_EQ(Read(reader + 12), 0u);
    EXPECT_EQ(Read(reader + 36), 32u);  // 4 bytes, then more than 24 bits: no fifth
    EXPECT_EQ(Read(reader + 28), 1u);
    WriteWords(reader + 28, {0});
    EXPECT_EQ(CallStdcall(kFetch, {reader, Out()}), 0u);  // the packet's second piece
    EXPECT_EQ(Read(reader + 12), 0u);
    EXPECT_EQ(Read(reader + 36), 32u);
    WriteWords(reader + 28, {0});
    WriteWords(reader + 36, {20});  // 20 bits left over: two bytes join them
    EXPECT_EQ(CallStdcall(kFetch, {reader, Out()}), 3u);
    EXPECT_EQ(Read(reader + 12), 1u);
    EXPECT_EQ(Read(reader + 36), 28u);
    // Restart empties the reader and makes the next packet unchecked (the flag was
    // cleared here, as a checked packet leaves it).
    WriteWords(reader + 48, {0});
    CallStdcall(kRestart, {reader});
    EXPECT_EQ(Read(reader + 32), 0u);
    EXPECT_EQ(Read(reader + 36), 0u);
    EXPECT_EQ(Read(reader + 28), 0u);
    EXPECT_EQ(Read(reader + 48), 1u);
}

// A packet begun in counter mode: a last counter of 0 is a counter like any other (only a
// negative one takes the reader's), so a reader already on a newer packet is rewound to
// it without fetching; input that ended after the packet was taken fails.
TEST_F(CodecBitsTest, CounterModePacketBeginTakesTheReadersNewerPacket) {
    struct Case {
        const char* what;
        uint32_t end_of_input, expected;
    };
    for (const Case& k : {Case{"input left", 0, 0}, Case{"input ended", 1, kEFail}}) {
        SCOPED_TRACE(k.what);
        const uint32_t reader = BareReader(false);
        packets = {std::string(10, '\x33')};
        delivered = 0;
        WriteWords(bare_context + 4, {0});
        WriteWords(reader + 12, {5});
        WriteWords(bare_stream + 40, {k.end_of_input});
        WriteWords(bare_stream + 4, {0xD15C});
        EXPECT_EQ(CallStdcall(kPayloadBegin, {bare_stream}), k.expected);
        EXPECT_EQ(Read(bare_context + 4), 5u);
        EXPECT_EQ(Read(bare_stream + 4), 0u);
        EXPECT_EQ(Read(bare_stream + 8) & 0xFFFF, 1u);  // one frame per packet
        EXPECT_EQ(delivered, 0u);                     // nothing fetched
    }
}

// A reset forgets the header word and the last sequence number (-2, so that the next
// superframe is a discontinuity whatever its number), and turns context state 5 into 1;
// a null stream is accepted. Sequence 0 after 15 is no discontinuity.
TEST_F(CodecBitsTest, StreamResetAndSequenceWrap) {
    EXPECT_EQ(CallStdcall(kStreamReset, {0}), 0u);
    const uint32_t reader = BareReader(true, 2);
    const uint32_t channel = AllocData(112);
    WriteWords(bare_context + 88, {1});
    WriteWords(bare_context + 928, {channel});
    WriteWords(bare_context + 916, {0x1234});
    for (uint32_t state : {5u, 3u}) {
        WriteWords(reader + 12, {0xABCDEF01});
        WriteWords(reader + 36, {17});
        WriteWords(bare_context + 4, {7});
        WriteWords(bare_context + 72, {state});
        EXPECT_EQ(CallStdcall(kStreamReset, {bare_stream}), 0u);
        EXPECT_EQ(Read(reader + 12), 0u);
        EXPECT_EQ(Read(reader + 36), 0u);  // the reader restarted
        EXPECT_EQ(Read(bare_context + 4), 0xFFFFFFFEu);
        EXPECT_EQ(Read(bare_context + 72), state == 5 ? 1u : 3u);
    }
    // Sequence 0, two frames, bit offset 0, after the reset: a discontinuity.
    WriteWords(reader + 12, {0x02000000});
    WriteWords(bare_context + 76, {0});
    WriteWords(bare_context + 80, {0});
    EXPECT_EQ(CallStdcall(kPayloadBegin, {bare_stream}), 0u);
    EXPECT_EQ(Read(bare_stream + 4), 1u);
    EXPECT_EQ(Read(bare_stream + 8) & 0xFFFF, 2u);
    EXPECT_EQ(Read(reader + 12), 0u);
    EXPECT_EQ(Read(channel + 56) & 0xFFFF, 0x1234u);
    EXPECT_EQ(Read(bare_context + 76), 1u);
    EXPECT_EQ(Read(bare_context + 80), 1u);
    // Sequence 0 after 15 follows on.
    WriteWords(reader + 12, {0x03000000});
    WriteWords(bare_context + 4, {15});
    WriteWords(bare_context + 80, {0});
    WriteWords(channel + 56, {0});
    EXPECT_EQ(CallStdcall(kPayloadBegin, {bare_stream}), 0u);
    EXPECT_EQ(Read(bare_stream + 4), 0u);
    EXPECT_EQ(Read(bare_stream + 8) & 0xFFFF, 3u);
    EXPECT_EQ(Read(bare_context + 4), 0u);
    EXPECT_EQ(Read(bare_context + 80), 0u);
    EXPECT_EQ(Read(channel + 56) & 0xFFFF, 0u);
}

// Run/level coefficients of two channels: in a version-1 stream each channel's data starts
// on a byte boundary (the bits skipped to reach it are counted), in version 2 it follows on.
TEST_F(CodecBitsTest, RunLevelChannelsOfVersionOneStartOnABoundary) {
    std::mt19937 rng(61);
    const CoefTables t = WriteCoefTables(0x1fe2d8, 0x206fe0, 0x207510, rng);
    const uint32_t log2n = 11, width = 13, coded = 700;
    for (uint32_t version : {1u, 2u}) {
        SCOPED_TRACE(version);
        BareReader(false);
        packet_index = packet_offset = 0;
        WriteWords(bare_context + 68, {version});
        WriteWords(bare_context + 88, {2});
        WriteWords(bare_context + 788, {log2n});
        WriteWords(bare_context + 60, {width});
        const uint32_t channels = AllocData(2 * 112), bits = AllocData(4);
        WriteWords(bits, {0});  // the caller's count of skipped bits
        BitWriter w;
        uint32_t skipped = 0;
        std::vector<int16_t> expected[2];
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t ch = channels + 112 * c, coefs = AllocData(2 * coded);
            for (uint32_t i = 0; i < coded; ++i) WriteBytes(coefs + 2 * i, "\x77\x77", 2);
            WriteWords(ch, {coefs});
            WriteWords(ch + 20, {0x1fe2d8, 0x206fe0, 0x207510, coded, 1});
            const std::vector<Pair> pairs = RandomPairs(rng, t, 14, coded - 1, 25);
            expected[c].assign(coded, 0x7777);
            uint32_t cursor = 0;
            for (const Pair& p : pairs) {
                cursor += p.run;
                expected[c][cursor++] = static_cast<int16_t>(p.negative ? -static_cast<int32_t>(p.level) : p.level);
            }
            expected[c][coded - 1] = 0;  // the end of block
            PutPairs(w, t, pairs, log2n, width);
            w.PutCode(t.code.at(1));
            if (version == 1) {
                const uint32_t pad = static_cast<uint32_t>((8 - w.bit_count % 8) % 8);
                w.Put(0x5A >> (8 - pad), pad);
                skipped += pad;
            }
        }
        w.Put(0, 64);
        packets = {std::string(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size())};
        if (version == 1) ASSERT_GT(skipped, 0u);  // the seed gives a partial byte
        uint32_t r;
        while ((r = CallStdcall(0x1f8721, {bare_stream, channels, bits})) == kNeedInput &&
               packet_index < packets.size()) {}
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(Read(bits), version == 1 ? skipped : 0u);
        EXPECT_EQ(Read(bare_stream + 36) & 0xFFFF, 2u);
        for (uint32_t c = 0; c < 2; ++c) {
            std::vector<int16_t> got(coded);
            std::memcpy(got.data(), GuestPtr(Read(channels + 112 * c)), 2 * coded);
            EXPECT_EQ(got, expected[c]) << c;
        }
    }
}

// A run that would reach the channel's limit is an inconsistent stream: nothing stored.
TEST_F(CodecBitsTest, ARunReachingTheLimitIsRefused) {
    std::mt19937 rng(62);
    const CoefTables t = WriteCoefTables(0x1fe2d8, 0x206fe0, 0x207510, rng);
    uint32_t symbol = 2;
    while (t.runs[symbol - 2] < 2) ++symbol;
    const uint32_t run = t.runs[symbol - 2], level = t.levels[symbol - 2];
    for (uint32_t limit : {run, run + 1}) {
        SCOPED_TRACE(limit);
        BareReader(false);
        packet_index = packet_offset = 0;
        const uint32_t channel = AllocData(112), coefs = AllocData(32);
        WriteBytes(coefs, std::string(32, '\x66').data(), 32);
        WriteWords(channel, {coefs});
        WriteWords(channel + 20, {0x1fe2d8, 0x206fe0, 0x207510, 16, 1});
        BitWriter w;
        Pair p;
        p.symbol = symbol;
        PutPairs(w, t, {p}, 11, 13);
        w.Put(0, 64);
        packets = {std::string(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size())};
        const uint32_t r = CallStdcall(0x1f7bae, {bare_stream, channel, 0, limit, 0});
        const uint32_t stored = Read(coefs + 2 * (run & ~1u)) >> (16 * (run & 1)) & 0xFFFF;
        if (limit == run) {
            EXPECT_EQ(r, kInconsistent);
            EXPECT_EQ(stored, 0x6666u);
            EXPECT_EQ(Read(bare_context + 116) & 0xFFFF, 0u);
        } else {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(stored, level);
            EXPECT_EQ(Read(bare_context + 116) & 0xFFFF, run + 1);
        }
    }
}

// Each count test at its boundary: a refill at exactly 24 valid bits, an exact peek or
// a skip of all the valid bits, an ensure of exactly what the accumulator and the packet
// hold (no fetch), and a read short of bits (result 0).
TEST_F(CodecBitsTest, CountsAtTheirBoundaries) {
    const uint32_t reader = BareReader(false), result = Out(), bytes = AllocData(16);
    packets = {std::string("\x91\x92\x93\x94\x95\x96", 6)};
    WriteBytes(bytes, "\xC1\xC2", 2);
    WriteWords(reader + 24, {bytes, 2, 0x00ABCDEF, 24});  // pointer, left, accumulator, valid
    // 24 valid bits still take a byte: 25 bits can be peeked exactly.
    EXPECT_EQ(CallStdcall(kPeekExact, {reader, 25, result}), 0u);
    EXPECT_EQ(Read(result), 0xABCDEFC1u & ~0x7Fu);
    EXPECT_EQ(Read(reader + 36), 32u);
    EXPECT_EQ(Read(reader + 28), 1u);
    // 32 valid and one byte: ensuring 40 fetches nothing; skipping all 32 is allowed.
    EXPECT_EQ(CallStdcall(kEnsure, {reader, 40}), 0u);
    EXPECT_EQ(Read(reader + 24), bytes + 1);
    EXPECT_EQ(packet_index, 0u);
    EXPECT_EQ(CallStdcall(kSkip, {reader, 32}), 0u);
    EXPECT_EQ(Read(reader + 36), 0u);
    // At the end of input (the packet used up), exactly the valid bits can be peeked.
    packets.clear();
    WriteWords(reader + 28, {0, 0x1ABC, 13});
    WriteWords(result, {0xDEADBEEF});
    EXPECT_EQ(CallStdcall(kPeekExact, {reader, 13, result}), 0u);
    EXPECT_EQ(Read(result), 0x1ABCu << 19);
    EXPECT_EQ(Read(bare_stream + 40), 1u);
    // A read of 14 bits finds 13: result 0, nothing consumed.
    WriteWords(result, {0xDEADBEEF});
    EXPECT_EQ(CallStdcall(kRead, {reader, 14, result}), kNeedInput);
    EXPECT_EQ(Read(result), 0u);
    EXPECT_EQ(Read(reader + 36), 13u);
}

// The slow end of a read called for more bits than the fetch brings in header mode
// (L = 15: one bit of the first data byte, then bytes up to 25 valid bits): at 25 no byte
// is added; at 26 one more byte is, and the accumulator keeps only its low 32 bits.
TEST_F(CodecBitsTest, SlowReadTakesBytesOnlyWhileFewerThanTheRestAreValid) {
    struct Case {
        uint32_t rest, valid_after, left_after, result;
    };
    BitWriter data;
    data.Put(0x4D01, 15);  // sequence 9, header
    data.Put(0x1B5E3C7, 25);
    data.Put(0xA6, 8);
    data.Put(0x3C3C3C3C, 32);
    const Case cases[] = {{25, 0, 5, 5u << 25 | 0x1B5E3C7},
                          {26, 7, 4, 5u << 26 | (static_cast<uint32_t>(0x1B5E3C7A6ull) >> 7 & 0x3FFFFFF)}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rest);
        const uint32_t reader = BareReader(true, 4), result = Out();
        packets = {std::string(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size())};
        packet_index = packet_offset = 0;
        EXPECT_EQ(CallStdcall(0x1f4f25, {reader, 5, k.rest, result}), 3u);
        EXPECT_EQ(Read(reader + 36), k.valid_after);
        EXPECT_EQ(Read(reader + 28), k.left_after);
        EXPECT_EQ(Read(result), k.result);
    }
}

TEST_F(CodecBitsTest, ReadsCrossPacketsAndPiecesInCounterMode) {
    std::mt19937 rng(11);
    const uint32_t reader = BareReader(false);
    BitWriter data;
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    for (int i = 0; i < 3000; ++i) {
        const uint32_t n = 1 + rng() % 32, v = static_cast<uint32_t>(rng()) & (n == 32 ? ~0u : (1u << n) - 1);
        fields.push_back({v, n});
        data.Put(v, n);
    }
    std::vector<uint32_t> sizes;
    for (uint64_t total = 0; total * 8 < data.bit_count + 64;) sizes.push_back(5 + rng() % 60), total += sizes.back();
    MakePackets(data, sizes, 0);
    piece_min = 1;
    piece_max = 9;
    const uint32_t result = Out();
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto [v, n] = fields[i];
        ASSERT_EQ(Ensure(reader, n) & 0x80000000u, 0u) << i;
        if (i % 3 == 1 && n <= 23) {
            ASSERT_LT(CallStdcall(kPeekExact, {reader, n, result}), 0x80000000u);
            ASSERT_EQ(Read(result), v << (32 - n)) << i;
            ASSERT_LT(CallStdcall(kSkip, {reader, n}), 0x80000000u);
        } else {
            ASSERT_LT(CallStdcall(kRead, {reader, n, result}), 0x80000000u) << i;
            ASSERT_EQ(Read(result), v) << i << " width " << n;
        }
        ASSERT_LE(Read(reader + 36), 32u);
    }
}

TEST_F(CodecBitsTest, ReadsCrossPacketsInHeaderModeAndTheEndOfInputIsReported) {
    std::mt19937 rng(12);
    const uint32_t reader = BareReader(true, 4);  // L = 15
    BitWriter data;
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    // At most 25 bits, the codec's widest ensured field: a packet fetched while more than
    // 24 bits are still valid would not drop its header's last bits.
    for (int i = 0; i < 2000; ++i) {
        const uint32_t n = 1 + rng() % 25, v = static_cast<uint32_t>(rng()) & (n == 32 ? ~0u : (1u << n) - 1);
        fields.push_back({v, n});
        data.Put(v, n);
    }
    std::vector<uint32_t> sizes;
    uint64_t bits = 0;
    while (bits < data.bit_count) sizes.push_back(6 + rng() % 40), bits += 8 * sizes.back() - 15;
    MakePackets(data, sizes, 15, 9);
    piece_min = 4;
    piece_max = 40;
    const uint32_t result = Out();
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto [v, n] = fields[i];
        ASSERT_EQ(Ensure(reader, n) & 0x80000000u, 0u) << i;
        const uint32_t before_valid = Read(reader + 36), before_left = Read(reader + 28);
        ASSERT_LT(CallStdcall(kRead, {reader, n, result}), 0x80000000u) << i;
        ASSERT_EQ(Read(result), v) << i << " n " << n << " valid " << before_valid << " left " << before_left;
    }
    // Past the last packet: ensure and the exact peek refuse, the plain peek pads with zeros.
    const uint32_t left = Read(reader + 36) + 8 * Read(reader + 28);
    EXPECT_EQ(CallStdcall(kEnsure, {reader, left + 1}), kNeedInput);
    WriteWords(result, {0xDEADBEEF});
    EXPECT_EQ(CallStdcall(kPeekExact, {reader, left + 1, result}), kNeedInput);
    EXPECT_EQ(Read(result), 0xDEADBEEFu);
    if (left <= 24) {
        EXPECT_EQ(CallStdcall(kPeek, {reader, left + 1, result}), 0u);
        EXPECT_EQ(Read(result) & ((1u << (32 - left)) - 1), 0u);
        EXPECT_EQ(CallStdcall(kSkip, {reader, left + 1}), kNeedInput);
        EXPECT_EQ(CallStdcall(kRead, {reader, left + 1, result}), kNeedInput);
        EXPECT_EQ(Read(result), 0u);
    }
}

TEST_F(CodecBitsTest, RandomCodeTreesDecodeToTheirSymbols) {
    std::mt19937 rng(21);
    const uint32_t tree = 0x300000;
    for (int round = 0; round < 6; ++round) {
        std::vector<uint32_t> symbols;
        for (uint32_t s = 0; symbols.size() < 60 + rng() % 100;) {
            s += 1 + rng() % 40;
            symbols.push_back(rng() % 5 == 0 ? 1020 + rng() % 60000 : s % 1020);
        }
        std::sort(symbols.begin(), symbols.end());
        symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
        const PrefixCode code = RandomPrefixCode(rng, symbols, 22);
        WriteTree(tree, code);
        uint32_t longest = 0;
        for (const auto& e : code) longest = std::max(longest, e.second.second);
        BitWriter data;
        std::vector<uint32_t> sent;
        for (int i = 0; i < 400; ++i) {
            auto it = code.begin();
            std::advance(it, rng() % code.size());
            if (i % 50 == 0)  // the longest codes too
                for (auto j = code.begin(); j != code.end(); ++j)
                    if (j->second.second == longest) it = j;
            sent.push_back(it->first);
            data.PutCode(it->second);
        }
        data.Put(0, 32);
        packets.clear();
        packet_index = packet_offset = 0;
        const uint32_t reader = BareReader(round % 2 == 0);
        std::vector<uint32_t> sizes;
        for (uint64_t bits = 0; bits < data.bit_count; bits += 8 * 50 - 13) sizes.push_back(50);
        BitWriter copy = data;
        // Counter mode: the packets are the bytes as they are.
        if (round % 2 != 0) {
            for (size_t at = 0; at < data.bytes.size(); at += 50)
                packets.emplace_back(reinterpret_cast<const char*>(data.bytes.data()) + at,
                                     std::min<size_t>(50, data.bytes.size() - at));
        } else {
            MakePackets(copy, sizes, 13);
        }
        const uint32_t words = AllocData(16);
        for (size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(CallStdcall(kHuff, {tree, reader, words, words + 4, words + 8}) & 0x80000000u, 0u);
            const uint32_t length = Read(words), symbol = Read(words + 4);
            ASSERT_EQ(symbol, sent[i]) << "round " << round << " code " << i;
            ASSERT_EQ(length, code.at(sent[i]).second);
            const uint32_t peeked_rest = Read(words + 8);
            ASSERT_LT(CallStdcall(kSkip, {reader, length}), 0x80000000u);
            // The bits after the code, left-aligned, as the next peek sees them.
            const uint32_t next = AllocData(4);
            CallStdcall(kPeek, {reader, 23 - length, next});
            if (length < 23) ASSERT_EQ(peeked_rest >> (length + 9), Read(next) >> (length + 9));
        }
    }
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test
