// The subframe header routine called on its own over a version-1 stream written bit by bit
// in the test: the first band scale of each channel in 5 bits, a call that resumes inside
// the band-scale list, the block's noise start and first noise band, and the refusals of
// the block sizes. The noise side-information reader and the window set-up are fakes.
#include <algorithm>
#include <cmath>
#include <random>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"

namespace codec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kHeaderRead = 0x1f817b, kSubframeSetup = 0x1f3ae2;

// The first block of the stream.
struct Frame {
    uint32_t previous_code = 0, current_code = 0, next_code = 0;  // the first frame's two sizes, the next block's
    bool present[2] = {true, true};
    uint32_t gain = 83;          // one 7-bit field of 82
    int envelope_flag = -1;      // written when not negative (a frame of several blocks)
    uint32_t first[2] = {0, 0};  // version 1: the 5-bit first scales
    std::vector<int> deltas[2];  // symbol - 60 of bands 1 .. nb - 1 (version 1) or 0 .. nb - 1
};

class SubframeHeaderTest : public CodecFixture {
protected:
    void SetUp() override {
        CodecFixture::SetUp();
        Fake(kWindowSetup, Stdcall(1, [](GuestContext*, const std::vector<uint32_t>&) -> uint32_t { return 0; }));
        Fake(kNoiseSideInfoRead, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            noise_band_index.push_back(ReadGuestU16(a[0] + 38));  // as the gain state left it
            return 0;
        }));
        Fake(kEnvelopeParamsRead, Stdcall(2, [this](GuestContext*, const std::vector<uint32_t>&) -> uint32_t {
            ++envelope_reads;
            return 0;
        }));
        Fake(kNoiseRatiosEnvelope, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>&) -> uint32_t {
            ++noise_ratio_calls;
            return 0;
        }));
        bits = AllocData(4);
    }

    // 44100 Hz at 3000 bytes a second (noise substitution on), packets with a header word,
    // at most 4 blocks a frame (2-bit size codes); band scales (flags 0x0F) or envelope
    // parameters (0x0E).
    void Open(uint32_t version = 1, uint32_t channels = 2, uint32_t flags = 0x0F) {
        packets.clear();
        packet_index = packet_offset = 0;
        delivered = 0;
        available = ~0ull;
        noise_band_index.clear();
        envelope_reads = noise_ratio_calls = 0;
        const uint32_t holder = AllocData(4);
        ASSERT_EQ(CallStdcall(kStreamOpen, {holder, 0, input_routine, version, 2048, 44100, channels, 3000, 128, flags, 0}),
                  0u);
        stream = Read(Read(holder));
        cx = Read(stream);
        ASSERT_EQ(Read(cx + 68), version);
        ASSERT_EQ(Read(cx + 48), 1u);
        ASSERT_EQ(Read(cx + 128), 4u);
        ASSERT_EQ(Read(cx + 136), 512u);
        nb = Read(Read(cx + 940));  // a whole-frame block (version 1 has only this band list)
        ASSERT_GT(nb, 16u);
        WriteWords(bits, {1000});
    }

    // Random scales for `bands` bands.
    Frame RandomFrame(std::mt19937& rng, uint32_t bands = 0) {
        Frame f;
        const bool v1 = Read(cx + 68) == 1;
        for (uint32_t c = 0; c < 2; ++c) {
            f.first[c] = rng() % 32;
            for (uint32_t j = v1 ? 1 : 0; j < (bands ? bands : nb); ++j)
                f.deltas[c].push_back(static_cast<int>(rng() % 21) - 10);
        }
        return f;
    }

    // The frame's first block, then random bits; code_at[c][j] is where band j's code (of
    // version 1: j = 0 the 5-bit field) of channel c starts. One packet.
    void WriteStream(const Frame& f, std::mt19937& rng) {
        const uint32_t channels = Read(cx + 88) & 0xFFFF;
        const bool v1 = Read(cx + 68) == 1, band_mode = Read(cx + 820) == 1;
        w = BitWriter();
        w.Put(f.previous_code, 2);
        w.Put(f.current_code, 2);
        w.Put(f.next_code, 2);
        if (channels == 2) w.Put(0, 1);  // not mid/side
        for (uint32_t c = 0; c < channels; ++c) w.Put(f.present[c], 1);
        if (f.present[0] || (channels == 2 && f.present[1])) {
            for (uint32_t g = f.gain - 1;; g -= 127) {
                w.Put(std::min<uint32_t>(g, 127), 7);
                if (g < 127) break;
            }
            if (f.envelope_flag >= 0) w.Put(static_cast<uint32_t>(f.envelope_flag), 1);
            for (uint32_t c = 0; c < channels && band_mode && f.envelope_flag != 0; ++c) {
                code_at[c].clear();
                if (!f.present[c]) continue;
                if (v1) {
                    code_at[c].push_back(w.bit_count);
                    w.Put(f.first[c], 5);
                }
                for (int d : f.deltas[c]) {
                    code_at[c].push_back(w.bit_count);
                    w.PutCode(scale_code.at(static_cast<uint32_t>(d + 60)));
                }
            }
        }
        for (int i = 0; i < 400; ++i) w.Put(rng() & 1, 1);
        Packetize({w}, 512, Read(cx + 8) + 3);
    }

    uint32_t BitsAt(uint64_t at, uint32_t n) const {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) v = v << 1 | ((w.bytes[(at + i) / 8] >> (7 - (at + i) % 8)) & 1);
        return v;
    }
    // The band-scale code that starts at `at` (moved past it), as symbol - 60.
    int DecodeScale(uint64_t& at) const {
        for (const auto& [symbol, code] : scale_code)
            if (BitsAt(at, code.second) == code.first) {
                at += code.second;
                return static_cast<int>(symbol) - 60;
            }
        ADD_FAILURE() << "no code at " << at;
        return 0;
    }

    // The first noise coefficient of a block of `cur`: 2 cur x frequency / rate + the
    // rounding constant, rounded to float and truncated, at most cur.
    int32_t NoiseStart(uint32_t cur) {
        const float sum = static_cast<float>(2.0 * cur * F(cx + 956) / static_cast<int32_t>(Read(cx + 84)) +
                                             F(0x22f334));
        return std::min(static_cast<int32_t>(cur), static_cast<int32_t>(std::trunc(sum)));
    }

    uint32_t Channel(uint32_t c) { return Read(cx + 928) + 112 * c; }
    std::vector<uint32_t> Scales(uint32_t c) { return ReadWords(Read(Channel(c) + 4), nb); }
    static uint32_t Largest(const std::vector<uint32_t>& sf) {
        int32_t m = static_cast<int32_t>(sf[0]);
        for (uint32_t v : sf) m = std::max(m, static_cast<int32_t>(v));
        return static_cast<uint32_t>(m);
    }
    std::vector<uint32_t> Chain(uint32_t first, const std::vector<int>& deltas) {
        std::vector<uint32_t> sf{first};
        for (int d : deltas) sf.push_back(sf.back() + static_cast<uint32_t>(d));
        return sf;
    }

    uint32_t stream = 0, cx = 0, bits = 0, nb = 0;
    int envelope_reads = 0, noise_ratio_calls = 0;
    BitWriter w;
    std::vector<uint64_t> code_at[2];
    std::vector<uint32_t> noise_band_index;
};

// A whole header: each channel's first scale is its 5-bit value + 10 (5 bits counted), the
// rest follow by differences; the gain state hands the block's first noise band to the
// noise reader; the noise start follows the frequency with the rounding constant.
TEST_F(SubframeHeaderTest, VersionOneFirstScaleInFiveBits) {
    Open();
    WriteFloat(0x22f334, 0.8125f);   // the rounding constant, not the image's 0.5
    WriteFloat(cx + 956, 16003.0f);  // 2 x 2048 x 16003 / 44100 = 1486.39
    ASSERT_NE(NoiseStart(2048), 1486);
    std::mt19937 rng(120);
    Frame f = RandomFrame(rng);
    f.previous_code = 1;  // a 1024 block before this frame
    WriteStream(f, rng);
    WriteWords(cx + 164, {2, 512, 256});  // the previous list as a frame of two blocks left it
    const uint32_t r = CallStdcall(kHeaderRead, {stream, bits});
    ASSERT_GE(static_cast<int32_t>(r), 0) << std::hex << r;
    EXPECT_EQ(Read(stream + 28), 6u);
    EXPECT_EQ(Read(cx + 836), 83u);
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<uint32_t> want = Chain(f.first[c] + 10, f.deltas[c]);
        EXPECT_EQ(Scales(c), want) << c;
        EXPECT_EQ(Read(Channel(c) + 52), Largest(want)) << c;
    }
    EXPECT_EQ(Read(cx + 124), 2048u);
    EXPECT_EQ(Read(bits), 1010u);
    // The first frame's pair replaces the previous list: its length decides the rising edge.
    EXPECT_EQ(ReadWords(cx + 164, 2), (std::vector<uint32_t>{1, 1024}));
    EXPECT_EQ(ReadWords(cx + 896, 2), (std::vector<uint32_t>{1024, 2048}));
    EXPECT_EQ(ReadWords(cx + 908, 2), (std::vector<uint32_t>{512, 1536}));
    const uint32_t first_noise_band = Read(Read(cx + 972));
    EXPECT_EQ(Read(cx + 960), first_noise_band);
    EXPECT_EQ(noise_band_index, std::vector<uint32_t>{first_noise_band});
    EXPECT_EQ(static_cast<int32_t>(Read(cx + 964)), NoiseStart(2048));
}

// The input runs dry inside channel 0's band scales. The next call reads the 5-bit first
// scale again where the failed code began, stores it + 10, counts 5 bits more and goes on
// one band further: the band that failed keeps what it held, the later ones follow the
// bits from there.
TEST_F(SubframeHeaderTest, ACallResumedInsideTheScaleListReadsTheFirstScaleAgain) {
    Open();
    std::mt19937 rng(1202);
    const Frame f = RandomFrame(rng);
    WriteStream(f, rng);
    piece_min = piece_max = 4;
    available = (Read(cx + 8) + 11 + code_at[0][12] + 10 + 31) / 32;
    ASSERT_EQ(CallStdcall(kHeaderRead, {stream, bits}), kNeedInput);
    ASSERT_EQ(Read(stream + 28), 5u);
    EXPECT_EQ(ReadGuestU16(stream + 36), 0u);
    const uint32_t j = ReadGuestU16(stream + 38);
    ASSERT_GE(j, 2u);
    ASSERT_LT(j, nb - 2);
    EXPECT_EQ(Read(bits), 1005u);
    std::vector<uint32_t> want = Scales(0);
    const std::vector<uint32_t> read = Chain(f.first[0] + 10, f.deltas[0]);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + j, want.begin()));

    available = ~0ull;
    const uint32_t r = CallStdcall(kHeaderRead, {stream, bits});
    ASSERT_GE(static_cast<int32_t>(r), 0) << std::hex << r;
    EXPECT_EQ(Read(stream + 28), 6u);
    uint64_t at = code_at[0][j];
    want[0] = BitsAt(at, 5) + 10;
    at += 5;
    for (uint32_t b = j + 1; b < nb; ++b) want[b] = want[b - 1] + static_cast<uint32_t>(DecodeScale(at));
    EXPECT_EQ(Scales(0), want);
    EXPECT_EQ(Read(Channel(0) + 52), Largest(want));
    std::vector<uint32_t> second{BitsAt(at, 5) + 10};
    at += 5;
    for (uint32_t b = 1; b < nb; ++b) second.push_back(second.back() + static_cast<uint32_t>(DecodeScale(at)));
    EXPECT_EQ(Scales(1), second);
    EXPECT_EQ(Read(bits), 1015u);
}

// The block's noise start: the rounding constant decides the truncation, a start past the
// block is the block's length; the first noise band is the table's entry for the level.
TEST_F(SubframeHeaderTest, NoiseStartAndFirstNoiseBand) {
    Open();
    WriteWords(Read(cx + 972), {13});
    const struct {
        float frequency, rounding;
        int32_t start;
    } rows[] = {{16003.0f, 0.8125f, 1487}, {16003.0f, 0.4375f, 1486}, {16003.0f, 0.5f, 1486},
                {30000.0f, 0.8125f, 2048}, {22040.0f, 0.8125f, 2047}, {0.0f, 0.8125f, 0}};
    for (const auto& row : rows) {
        WriteFloat(0x22f334, row.rounding);
        WriteFloat(cx + 956, row.frequency);
        ASSERT_EQ(CallStdcall(kSubframeSetup, {cx}), 0u);
        EXPECT_EQ(static_cast<int32_t>(Read(cx + 964)), NoiseStart(2048)) << row.frequency << " " << row.rounding;
        EXPECT_EQ(static_cast<int32_t>(Read(cx + 964)), row.start) << row.frequency << " " << row.rounding;
        EXPECT_EQ(Read(cx + 960), 13u);
    }
}

// A block's size level picks its band count and band edges; its coded range is the frame's
// scaled to the block's length (version 1: from coefficient 3 of a frame), and so is each
// channel's count of coefficients.
TEST_F(SubframeHeaderTest, BandsAndCodedRangeFollowTheBlockLength) {
    for (uint32_t version : {1u, 2u}) {
        Open(version);
        const uint32_t first = Read(cx + 812), end = Read(cx + 816);
        ASSERT_EQ(first, version == 1 ? 3u : 0u);
        for (uint32_t level = 0; level < 3; ++level) {
            const uint32_t cur = 2048 >> level;
            WriteWords(cx + 372, {level == 0 ? 1u : 2u, cur, 2048 - cur});
            ASSERT_EQ(CallStdcall(kSubframeSetup, {cx}), 0u) << cur;
            EXPECT_EQ(Read(cx + 148), level);
            EXPECT_EQ(Read(cx + 848), Read(Read(cx + 940) + 4 * level)) << cur;
            EXPECT_EQ(Read(cx + 852), Read(cx + 944) + 104 * level) << cur;
            EXPECT_EQ(Read(cx + 804), first * cur / 2048) << cur;
            EXPECT_EQ(Read(cx + 808), end * cur / 2048) << cur;
            for (uint32_t c = 0; c < 2; ++c)
                EXPECT_EQ(Read(Channel(c) + 32), end * cur / 2048 - first * cur / 2048) << cur << " " << c;
        }
    }
}

// One channel: a single flag bit. Coded, the gain and the scales (or the envelope
// parameters and the noise ratios) follow it; silent, the header ends in its first state
// without a gain (after the envelope parameters in the envelope mode).
TEST_F(SubframeHeaderTest, MonoChannelFlag) {
    for (const auto& [flags, present] :
         {std::pair<uint32_t, bool>{0x0F, true}, {0x0F, false}, {0x0E, true}, {0x0E, false}}) {
        Open(1, 1, flags);
        std::mt19937 rng(flags + present);
        Frame f = RandomFrame(rng);
        f.present[0] = present;
        f.gain = 141;  // 127 and 13
        WriteStream(f, rng);
        const uint32_t r = CallStdcall(kHeaderRead, {stream, bits});
        ASSERT_GE(static_cast<int32_t>(r), 0) << flags << " " << present;
        EXPECT_EQ(Read(stream + 28), 6u);
        EXPECT_EQ(Read(Channel(0) + 36), present ? 1u : 0u);
        EXPECT_EQ(Read(cx + 836), present ? 141u : 1u);
        EXPECT_EQ(noise_band_index.size(), present ? 1u : 0u);
        EXPECT_EQ(envelope_reads, flags == 0x0E ? 1 : 0);
        EXPECT_EQ(noise_ratio_calls, flags == 0x0E && present ? 1 : 0);
        if (present && flags == 0x0F) {
            EXPECT_EQ(Scales(0), Chain(f.first[0] + 10, f.deltas[0]));
            EXPECT_EQ(Read(bits), 1005u);
        }
    }
}

// A frame of several blocks carries an envelope flag per block (1 bit counted): 1 reads
// the coded channel's scales (version 2: the first from 36 by its difference) and clears
// the silent one's; 0 keeps both channels' scales and largest scales as they were.
TEST_F(SubframeHeaderTest, EnvelopeFlagOfABlockOfSeveral) {
    for (int flag : {1, 0}) {
        Open(2);
        const uint32_t bands = Read(Read(cx + 940) + 4);  // a 1024 block: size level 1
        std::mt19937 rng(77 + flag);
        Frame f = RandomFrame(rng, bands);
        f.current_code = f.next_code = 1;  // 1024 then 1024
        f.envelope_flag = flag;
        f.present[1] = false;
        WriteStream(f, rng);
        for (uint32_t c = 0; c < 2; ++c) WriteWords(Channel(c) + 52, {0x5C5C});
        WriteWords(cx + 124, {0x7D7D});
        const std::vector<uint32_t> before[2] = {ReadWords(Read(Channel(0) + 4), bands),
                                                 ReadWords(Read(Channel(1) + 4), bands)};
        const uint32_t r = CallStdcall(kHeaderRead, {stream, bits});
        ASSERT_GE(static_cast<int32_t>(r), 0) << flag;
        EXPECT_EQ(Read(stream + 28), 6u);
        EXPECT_EQ(Read(cx + 372), 2u);
        EXPECT_EQ(Read(cx + 848), bands);
        EXPECT_EQ(Read(cx + 516), static_cast<uint32_t>(flag));
        EXPECT_EQ(Read(bits), 1001u);
        for (uint32_t c = 0; c < 2; ++c) {
            const std::vector<uint32_t> sf = ReadWords(Read(Channel(c) + 4), bands);
            if (flag == 0) {
                EXPECT_EQ(sf, before[c]);
                EXPECT_EQ(Read(Channel(c) + 52), 0x5C5Cu);
                continue;
            }
            const std::vector<uint32_t> want =
                c == 1 ? std::vector<uint32_t>(bands, 0)
                       : Chain(36 + static_cast<uint32_t>(f.deltas[c][0]),
                               std::vector<int>(f.deltas[c].begin() + 1, f.deltas[c].end()));
            EXPECT_EQ(sf, want) << c;
            EXPECT_EQ(Read(Channel(c) + 52), Largest(want));
        }
        EXPECT_EQ(Read(cx + 124), flag ? 1024u : 0x7D7Du);
    }
}

// Block sizes refused in state 0 with 0x80040002, the state kept: a size code below the
// smallest block, either size of the first frame's pair bad (the pair is used up), and a
// block that would end past the frame.
TEST_F(SubframeHeaderTest, BlockSizeRefusals) {
    const struct {
        const char* what;
        uint32_t previous, current, next;
    } rows[] = {{"next block below the smallest", 0, 0, 3},
                {"first previous length below the smallest", 3, 0, 0},
                {"first current length below the smallest", 0, 3, 0},
                {"a block ending past the frame", 0, 1, 0}};
    for (const auto& row : rows) {
        Open();
        std::mt19937 rng(3);
        Frame f = RandomFrame(rng);
        f.previous_code = row.previous;
        f.current_code = row.current;
        f.next_code = row.next;
        WriteStream(f, rng);
        EXPECT_EQ(CallStdcall(kHeaderRead, {stream, bits}), kInconsistent) << row.what;
        EXPECT_EQ(Read(stream + 28), 0u) << row.what;
        EXPECT_EQ(Read(cx + 120), 0u) << row.what;
        EXPECT_EQ(Read(cx + 372), 1u) << row.what;  // the current list's count
        EXPECT_EQ(Read(bits), 1000u) << row.what;
    }
}

// A dry input in the coefficient-storage state is returned with the state kept and nothing
// stored. The push of fixed block sizes (no next block) marks the frame's last block and
// returns 0; a first current length restarts the current list at 0 whatever it held.
TEST_F(SubframeHeaderTest, DryStorageStateAndTheBlockSizePush) {
    Open();  // no packets: the reader has nothing
    WriteWords(stream + 28, {4});
    WriteWords(Channel(0), {0xC0EF5});
    EXPECT_EQ(CallStdcall(kHeaderRead, {stream, bits}), kNeedInput);
    EXPECT_EQ(Read(stream + 28), 4u);
    EXPECT_EQ(Read(Channel(0)), 0xC0EF5u);
    EXPECT_EQ(Read(bits), 1000u);

    constexpr uint32_t kBlockSizesPush = 0x1f27da;
    WriteWords(stream + 44, {0});
    EXPECT_EQ(CallStdcall(kBlockSizesPush, {stream, 0, 0, 0}), 0u);
    EXPECT_EQ(Read(stream + 44), 1u);

    WriteWords(stream + 44, {0});
    WriteWords(cx + 112, {0});
    WriteWords(cx + 372, {3, 256});
    WriteWords(cx + 372 + 68, {0x5A5});  // a stale start of block 0
    EXPECT_EQ(CallStdcall(kBlockSizesPush, {stream, 512, 0, 1024}), 0u);
    EXPECT_EQ(Read(cx + 372), 2u);
    EXPECT_EQ(ReadWords(cx + 372 + 4, 2), (std::vector<uint32_t>{1024, 512}));
    EXPECT_EQ(ReadWords(cx + 372 + 68, 2), (std::vector<uint32_t>{0, 1024}));
    EXPECT_EQ(Read(stream + 44), 0u);
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test
