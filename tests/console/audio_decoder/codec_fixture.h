// The codec's test fixture: the game image's constants and code tables (distinctive
// values of the test's own), a fake guest runtime allocator that hands out blocks full of
// a fill pattern, a bit writer, code trees built from prefix codes in the tree format the
// decoder walks, and an input routine that delivers packets in pieces up to a limit.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/guest_fixture.h"

namespace codec_test {

constexpr uint32_t kUnsupported = 0x80040000u, kGap = 0x80040001u, kInconsistent = 0x80040002u,
                   kNeedInput = 0x80040004u, kEFail = 0x80004005u, kEOutOfMemory = 0x8007000eu;

// Routine addresses.
constexpr uint32_t kStreamOpen = 0x1f1db0, kFrameLength = 0x1f2d6a, kBitreaderReset = 0x1f4b00,
                   kFetch = 0x1f4b54, kSkip = 0x1f4eb3, kRestart = 0x1f4b3b, kRewind = 0x1f4ce0, kPeek = 0x1f4d3f,
                   kPeekExact = 0x1f4dc0, kEnsure = 0x1f4e44, kRead = 0x1f4fcb, kHuff = 0x1fa7b3,
                   kPayloadDecode = 0x1f23a8, kPayloadBegin = 0x1f21ce, kStreamReset = 0x1f219a,
                   kGainFromIndex = 0x1f3db9, kBandFactor = 0x1f3e2a, kLevelBitsSet = 0x1f3d4d;
// Routines of other parts that the codec calls, faked here.
constexpr uint32_t kOverlapTailStore = 0x1f5224, kImdct = 0x1f97af, kWindowSetup = 0x187910,
                   kRebuildEnvelope = 0x187aa3, kRebuildNoise = 0x1f8efb, kEnvelopeParamsRead = 0x1f7cfa,
                   kNoiseSideInfoRead = 0x1f7e28, kNoiseRatiosEnvelope = 0x1f8048, kMalloc = 0x1906d0,
                   kPow = 0x18e5b0;

// Code tables of the image (trees, run and level tables) and constants.
constexpr uint32_t kScaleTree = 0x1fad20, kMasks = 0x1fab98, kCritical = 0x2039e4;
constexpr uint32_t kGainMantissa = 0x203750, kGainExponent = 0x203998, kBandFactors = 0x2035b0;

// MSB-first bits.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t bit_count = 0;
    // The low n bits of value, n up to 64 (a run of padding is put in one call).
    void Put(uint64_t value, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            if (bit_count % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit_count % 8));
            ++bit_count;
        }
    }
    void PutCode(const std::pair<uint32_t, uint32_t>& code) { Put(code.first, code.second); }  // (bits, length)
};

// One run/level pair of a coefficient stream.
struct Pair {
    uint32_t symbol = 0;  // 2.. a table symbol; 0 an escape with level and run
    uint32_t level = 0, run = 0;
    bool negative = false;
};

// The escape level's width for a gain index.
inline uint32_t LevelWidth(uint32_t g) { return g < 15 ? 13 : g < 32 ? 12 : g < 40 ? 11 : g < 45 ? 10 : 9; }

inline float Bits2F(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// A prefix code: symbol -> (code bits, length).
using PrefixCode = std::map<uint32_t, std::pair<uint32_t, uint32_t>>;

// A complete prefix code of `leaves` codes no longer than `max_length`, symbols as given.
PrefixCode RandomPrefixCode(std::mt19937& rng, const std::vector<uint32_t>& symbols, uint32_t max_length);

class CodecFixture : public GuestFixture {
protected:
    void SetUp() override;

    // ---- game image ----
    // Writes `code` as a code tree at `address` (escape leaves for symbols 1020 and up);
    // returns the tree's size in bytes.
    uint32_t WriteTree(uint32_t address, const PrefixCode& code);
    // The coefficient tables of one set: tree, run table, level table for symbols 2..
    // (runs[i], levels[i] belong to symbol i + 2); the code covers symbols 0 .. count + 1.
    struct CoefTables {
        PrefixCode code;
        std::vector<uint32_t> runs, levels;
    };
    CoefTables WriteCoefTables(uint32_t tree, uint32_t runs, uint32_t levels, std::mt19937& rng);
    // Up to `count` random pairs of the tables (one in five an escape) that stay inside
    // `coded` coefficients.
    static std::vector<Pair> RandomPairs(std::mt19937& rng, const CoefTables& t, uint32_t gain, uint32_t coded,
                                         uint32_t count);
    // The pairs' bits: a table code and the sign bit, or the escape code and the
    // level, run and sign in log2 N + 1 + level width bits.
    static void PutPairs(BitWriter& w, const CoefTables& t, const std::vector<Pair>& pairs, uint32_t log2n,
                         uint32_t level_width);
    // The band-scale code (symbols 40 .. 80, d = s - 60) at 0x1FAD20.
    PrefixCode scale_code;

    // ---- allocator (crt_malloc) ----
    uint32_t heap_next = kHeapBase;
    int fail_allocation_at = -1;  // the call index that returns 0, or -1
    int allocation_calls = 0;

    // ---- input routine ----
    // Packets delivered in pieces of at most piece_max (and 128) bytes (3 at a packet's first piece),
    // until `available` bytes of the whole have gone out.
    std::vector<std::string> packets;
    uint32_t piece_max = 128, piece_min = 128;
    uint64_t available = ~0ull, delivered = 0;
    size_t packet_index = 0, packet_offset = 0;
    std::mt19937 piece_rng{7};
    uint32_t input_routine = 0;

    // A bare stream and context for the bit reader alone: header mode with the given
    // offset-field width (context +8) or counter mode.
    uint32_t BareReader(bool header_mode, uint32_t offset_width = 2);
    uint32_t bare_stream = 0, bare_context = 0;

    // Superframe packets of `size` bytes cut from the frames' bits: sequence (from
    // first_sequence), count of frames starting in the packet, bit offset of the first
    // (offset_width bits); zero bits after the last frame.
    void Packetize(const std::vector<BitWriter>& frames, uint32_t size, uint32_t offset_width,
                   uint32_t first_sequence = 3);
    // Decodes the stream as the container driver does: begin a packet, decode blocks until
    // 4, begin again after a gap, more input after 0x80040004 (1 to step_pieces pieces at a
    // time; 0: all there is). `decoded` runs after every decoded block with the block's
    // output word; `gaps` counts the gaps. Returns 0 at the end of input or the first
    // other failure.
    uint32_t DecodeAll(uint32_t stream, uint32_t step_pieces, const std::function<void(uint32_t out)>& decoded,
                       int* gaps = nullptr);

    uint32_t R32(uint32_t a) { return Read(a); }
    uint32_t Read(uint32_t a);
    float F(uint32_t a);
};

}  // namespace codec_test
