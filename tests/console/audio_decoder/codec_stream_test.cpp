// Whole codec streams written bit by bit in the test (superframe headers, subframe
// headers, band scales, run/level pairs and escapes) with the fixture's own code tables,
// decoded through the payload sequencer as the container driver calls it. The inverse
// transform, the overlap store, the window set-up and the envelope-mode rebuild are fakes
// that record what they are given.
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace codec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kNormalTables[3] = {0x1faf80, 0x203c00, 0x203fb8};
constexpr uint32_t kMidSideTables[3] = {0x1fcc90, 0x204370, 0x2046d8};

struct BlockSpec {
    uint32_t length = 2048;
    bool mid_side = false;
    bool present[2] = {true, true};
    uint32_t gain = 70;             // the gain index (1 + the fields)
    uint32_t envelope_flag = 1;     // written when the frame has several blocks
    std::vector<int> deltas[2];     // band-scale symbols minus 60
    std::vector<Pair> pairs[2];
    bool end_of_block[2] = {true, true};
};

struct FrameSpec {
    std::vector<BlockSpec> blocks;
};

// What one transform call was given.
struct TransformCall {
    uint32_t channel_buffer, scale_bits, length;
    std::vector<float> spectrum;
};

class CodecStreamTest : public CodecFixture {
protected:
    void SetUp() override {
        CodecFixture::SetUp();
        std::mt19937 rng(1234);
        normal = WriteCoefTables(kNormalTables[0], kNormalTables[1], kNormalTables[2], rng);
        mid_side = WriteCoefTables(kMidSideTables[0], kMidSideTables[1], kMidSideTables[2], rng);
        Fake(kWindowSetup, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            // Oscillator start values that differ per block.
            for (uint32_t i = 0; i < 5; ++i)
                WriteFloat(a[0] + 856 + 4 * i, 0.1f * (i + 1) + 0.001f * ReadGuestU32(a[0] + 900) + 0.01f * blocks_set_up);
            ++blocks_set_up;
            return 0;
        }));
        Fake(kImdct, Stdcall(4, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            TransformCall call{a[1], a[2], ReadGuestU32(a[0] + 96), {}};
            for (uint32_t i = 0; i < call.length; ++i) call.spectrum.push_back(F(a[1] + 4 * i));
            transforms.push_back(call);
            return 0;
        }));
        Fake(kOverlapTailStore, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>&) -> uint32_t {
            ++tails_stored;
            return 0;
        }));
        Fake(kRebuildEnvelope, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            const uint32_t ch = a[1], count = ReadGuestU32(ch + 32), coefs = ReadGuestU32(ch);
            std::vector<int16_t> values(count);
            std::memcpy(values.data(), GuestPtr(coefs), 2 * count);
            rebuilt.push_back(values);
            const uint32_t out = ReadGuestU32(ch + 96), length = ReadGuestU32(a[0] + 96);
            for (uint32_t i = 0; i < length; ++i) WriteFloat(out + 4 * i, i < count ? values[i] : 0.0f);
            return 0;
        }));
        Fake(kEnvelopeParamsRead, Stdcall(2, [](GuestContext*, const std::vector<uint32_t>&) -> uint32_t { return 0; }));
    }

    uint32_t Open(uint32_t channels, uint32_t flags) {
        const uint32_t holder = AllocData(4);
        EXPECT_EQ(CallStdcall(kStreamOpen, {holder, 0, input_routine, 2, 2048, 44100, channels, 16000, 128, flags, 0}),
                  0u);
        stream = Read(Read(holder));
        cx = Read(stream);
        return stream;
    }

    // ---- the writer ----
    uint32_t N() { return Read(cx + 796); }
    uint32_t SizeCodeBits() {
        const uint32_t m = Read(cx + 128);
        if (m < 4) return 1;
        uint32_t l = 0, x = m;
        while (x > 1) x >>= 1, ++l;
        uint32_t w = 0;
        while (l > 1) l >>= 1, ++w;
        return 1 + w;
    }
    uint32_t Code(uint32_t length) {
        uint32_t c = 0;
        while ((N() >> c) != length) ++c;
        return c;
    }
    uint32_t Level(uint32_t length) {
        uint32_t l = 0, x = N() / length;
        while (x > 1) x >>= 1, ++l;
        return l;
    }
    uint32_t Coded(uint32_t length) { return Read(cx + 816) * length / N(); }
    uint32_t Bands(uint32_t length, bool several) { return Read(Read(cx + 940) + 4 * (several ? Level(length) : 0)); }

    // A frame's bits; `next_first` is the following frame's first block length.
    // `previous` (the last block length before it) when the frame is the first decoded after a
    // packet is begun, which carries the previous and current sizes too; else 0.
    void WriteFrame(BitWriter& w, const FrameSpec& frame, uint32_t next_first, uint32_t previous) {
        const bool variable = Read(cx + 104) != 0, band_mode = Read(cx + 820) != 0;
        const uint32_t channels = Read(cx + 88) & 0xFFFF;
        for (size_t k = 0; k < frame.blocks.size(); ++k) {
            const BlockSpec& b = frame.blocks[k];
            if (variable) {
                if (previous != 0 && k == 0) {
                    w.Put(Code(previous), SizeCodeBits());
                    w.Put(Code(b.length), SizeCodeBits());
                }
                w.Put(Code(k + 1 < frame.blocks.size() ? frame.blocks[k + 1].length : next_first), SizeCodeBits());
            }
            if (channels == 2) {
                w.Put(b.mid_side, 1);
                w.Put(b.present[0], 1);
                w.Put(b.present[1], 1);
            } else {
                w.Put(b.present[0], 1);
            }
            const bool any = b.present[0] || (channels == 2 && b.present[1]);
            if (!any) continue;
            for (uint32_t g = b.gain - 1;; g -= 127) {
                w.Put(std::min<uint32_t>(g, 127), 7);
                if (g < 127) break;
            }
            if (variable && frame.blocks.size() > 1) w.Put(b.envelope_flag, 1);
            const uint32_t flag = variable && frame.blocks.size() > 1 ? b.envelope_flag : 1;
            if (band_mode && flag == 1)
                for (uint32_t c = 0; c < channels; ++c)
                    if (b.present[c])
                        for (int d : b.deltas[c]) w.PutCode(scale_code.at(static_cast<uint32_t>(d + 60)));
            const uint32_t log2n = Read(cx + 788), width = LevelWidth(b.gain);
            for (uint32_t c = 0; c < channels; ++c) {
                if (!b.present[c]) continue;
                const CoefTables& t = c == 1 && b.mid_side ? mid_side : normal;
                PutPairs(w, t, b.pairs[c], log2n, width);
                if (b.end_of_block[c]) w.PutCode(t.code.at(1));
            }
        }
    }

    // Random pairs that stay inside the coded range, then the end of the block.
    void RandomPairs(std::mt19937& rng, BlockSpec& b, uint32_t c, uint32_t count) {
        const std::vector<Pair> more =
            CodecFixture::RandomPairs(rng, c == 1 && b.mid_side ? mid_side : normal, b.gain, Coded(b.length), count);
        b.pairs[c].insert(b.pairs[c].end(), more.begin(), more.end());
    }

    void RandomScales(std::mt19937& rng, BlockSpec& b, uint32_t c, bool several) {
        const uint32_t nb = Bands(b.length, several);
        for (uint32_t j = 0; j < nb; ++j) b.deltas[c].push_back(static_cast<int>(rng() % 21) - 10);
        if (nb > 3) b.deltas[c][2] = -20;  // a scale far below the largest (difference clamped at 71)
    }

    void Packetize(const std::vector<BitWriter>& frames, uint32_t size, uint32_t first_sequence = 3) {
        CodecFixture::Packetize(frames, size, Read(cx + 8) + 3, first_sequence);
    }

    // Writes the frames and cuts them into packets; the first frame that starts in each
    // packet carries the extra sizes, which moves the frames: repeated until stable.
    void WriteStream(const std::vector<FrameSpec>& frames, uint32_t packet_size) {
        std::vector<bool> first(frames.size(), false);
        first[0] = true;
        for (int round = 0; round < 8; ++round) {
            std::vector<BitWriter> bits(frames.size());
            for (size_t f = 0; f < frames.size(); ++f) {
                const uint32_t previous = f == 0 ? 2048 : frames[f - 1].blocks.back().length;
                WriteFrame(bits[f], frames[f], f + 1 < frames.size() ? frames[f + 1].blocks[0].length : 2048,
                           first[f] ? previous : 0);
            }
            const uint64_t per_packet = 8ull * packet_size - (8 + Read(cx + 8) + 3);
            std::vector<bool> now(frames.size(), false);
            uint64_t at = 0, last_packet = ~0ull;
            for (size_t f = 0; f < frames.size(); ++f) {
                if (at / per_packet != last_packet) now[f] = true, last_packet = at / per_packet;
                at += bits[f].bit_count;
            }
            Packetize(bits, packet_size, first_sequence);
            if (now == first) return;
            first = now;
        }
        ADD_FAILURE() << "frame layout did not settle";
    }

    // Decodes as the container driver does, recording each block's output count; the
    // output stage counts as having delivered each block up to its overlap tail.
    uint32_t DecodeAll(uint32_t step_pieces = 0) {
        return CodecFixture::DecodeAll(
            stream, step_pieces,
            [this](uint32_t out) {
                outputs.push_back(Read(out) & 0xFFFF);
                for (uint32_t c = 0; c < (Read(cx + 88) & 0xFFFF); ++c) {
                    const uint16_t tail = static_cast<uint16_t>(Read(cx + 916));
                    WriteBytes(Read(cx + 928) + 112 * c + 56, &tail, 2);
                }
            },
            &gaps);
    }
    static int32_t S32(uint32_t v) { return static_cast<int32_t>(v); }

    // The spectrum the band-scale decoder must write for one channel of a block.
    std::vector<float> ExpectedScaled(const BlockSpec& b, uint32_t c, const std::vector<int>& scales,
                                      uint32_t scale_length) {
        const uint32_t cur = b.length, q = (scale_length << 12) / cur;
        const uint32_t level = Level(scale_length);
        const uint32_t edges = Read(cx + 944) + 104 * level, nb = Read(Read(cx + 940) + 4 * level);
        int largest = scales[0];
        for (uint32_t j = 1; j < nb; ++j) largest = std::max(largest, scales[j]);
        const float gain = static_cast<float>(GainFromIndex(b.gain));
        std::vector<float> out(cur, 0.0f);
        int32_t pos = -1;
        for (const Pair& p : b.pairs[c]) {
            pos += p.run + 1;
            if (pos > static_cast<int32_t>(Coded(cur)) - 1) break;  // past the last coefficient: not stored
            const uint32_t units = static_cast<uint32_t>(pos) * q >> 12;
            uint32_t band = 0;
            while (band + 1 < nb && Read(edges + 4 * (band + 1)) <= units) ++band;
            const int e = std::min(largest - scales[band], 71);
            const float factor = static_cast<float>(static_cast<double>(gain) * F(kBandFactors + 4 * e) /
                                                    static_cast<double>(1 << (e >> 2)));
            const float v = static_cast<float>(p.level * static_cast<double>(factor));
            out[pos] = p.negative ? -v : v;
        }
        return out;
    }
    double GainFromIndex(uint32_t g) {
        if (g <= 17) return F(0x263a80) * static_cast<double>(1 << ((g >> 3) + 1));
        if (g <= 145) return static_cast<double>(F(kGainMantissa + 4 * g)) * F(kGainExponent + 4 * (g >> 3));
        double base;
        std::memcpy(&base, GuestPtr(0x263a78), 8);
        return std::pow(base, g * static_cast<double>(F(0x23d09c)));
    }

    // Random frames of the given block lengths with random flags, scales and pairs.
    std::vector<FrameSpec> RandomFrames(std::mt19937& rng, const std::vector<std::vector<uint32_t>>& lengths) {
        std::vector<FrameSpec> frames(lengths.size());
        const uint32_t channels = Read(cx + 88) & 0xFFFF;
        for (size_t f = 0; f < lengths.size(); ++f) {
            const bool several = lengths[f].size() > 1;
            for (uint32_t length : lengths[f]) {
                BlockSpec b;
                b.length = length;
                b.mid_side = channels == 2 && rng() % 2;
                b.gain = 10 + rng() % 80;
                b.envelope_flag = several && f + frames[f].blocks.size() != 0 ? rng() % 2 : 1;
                if (f == 0 && frames[f].blocks.empty()) b.envelope_flag = 1;
                for (uint32_t c = 0; c < channels; ++c) {
                    b.present[c] = (f == 0 && frames[f].blocks.empty()) || rng() % 6 != 0;
                    if (!b.present[c]) continue;
                    if (!several || b.envelope_flag == 1) RandomScales(rng, b, c, several);
                    RandomPairs(rng, b, c, 10 + rng() % 40);
                }
                frames[f].blocks.push_back(b);
            }
        }
        return frames;
    }
    // A fresh stream over the same packets: input from the start, nothing recorded.
    void Restart(uint32_t channels, uint32_t flags) {
        const std::vector<std::string> kept = packets;
        transforms.clear();
        outputs.clear();
        rebuilt.clear();
        gaps = 0;
        packet_index = packet_offset = 0;
        delivered = 0;
        available = ~0ull;
        Open(channels, flags);
        packets = kept;
    }

    CoefTables normal, mid_side;
    uint32_t first_sequence = 3;
    uint32_t stream = 0, cx = 0;
    std::vector<TransformCall> transforms;
    std::vector<std::vector<int16_t>> rebuilt;
    std::vector<uint32_t> outputs;
    int tails_stored = 0, gaps = 0, blocks_set_up = 0;
};

TEST_F(CodecStreamTest, LevelWidthAndGainFactors) {
    const uint32_t context = AllocData(1072);
    for (auto [g, width] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 13}, {14, 13}, {15, 12}, {31, 12}, {32, 11}, {39, 11}, {40, 10}, {44, 10}, {45, 9}, {300, 9}}) {
        CallStdcall(kLevelBitsSet, {context, g});
        EXPECT_EQ(Read(context + 60), width) << g;
        EXPECT_EQ(Read(context + 64), (1u << width) - 1);
    }
    const float f80 = F(0x263a80), f84 = F(0x263a84);
    const std::pair<int32_t, double> gains[] = {
        {0, 2.0 * f80}, {7, 2.0 * f80}, {8, 4.0 * f80}, {17, 8.0 * f80}, {-1, f84 / 2.0}, {-8, f84 / 4.0},
        {-9, f84 / 4.0}, {18, GainFromIndex(18)}, {145, GainFromIndex(145)}, {146, GainFromIndex(146)},
        {260, GainFromIndex(260)}};
    for (const auto& [g, expected] : gains) {
        CallStdcall(kGainFromIndex, {static_cast<uint32_t>(g)});
        EXPECT_EQ(guest::FpuPop(&ctx), expected) << g;
    }
    // Band factor: gain x T[e] / 2^(e >> 2); a difference of 100 counts as 71.
    const uint32_t channel = AllocData(112), scales = AllocData(16);
    WriteFloat(context, 0.8125f);
    WriteWords(channel + 4, {scales});
    WriteWords(channel + 52, {130});
    WriteWords(scales, {130 - 13, 30});
    CallStdcall(kBandFactor, {context, channel, 0});
    EXPECT_EQ(guest::FpuPop(&ctx), 0.8125 * F(kBandFactors + 4 * 13) / 8.0);
    CallStdcall(kBandFactor, {context, channel, 1});
    EXPECT_EQ(guest::FpuPop(&ctx), 0.8125 * F(kBandFactors + 4 * 71) / 131072.0);
}

// The band-scale coefficient decoder refuses a scale length or a current block length
// that is not positive (the current one read for the block index), and passes the pair
// decoder's failure up after setting the channel's last position and clearing the rest.
TEST_F(CodecStreamTest, ScaledCoefficientsRefuseEmptyLengthsAndPassThePairFailureUp) {
    constexpr uint32_t kCoefsScaled = 0x1f3e64;
    const uint32_t context = AllocData(1072), channel = AllocData(112), bits = AllocData(4);
    const uint32_t counts = AllocData(16), edges = AllocData(4 * 26), spectrum = AllocData(4 * 64);
    WriteWords(context + 796, {64});
    WriteWords(context + 940, {counts});
    WriteWords(context + 944, {edges});
    WriteWords(counts, {3});
    WriteWords(edges, {0, 8, 20, 32});
    WriteWords(channel + 32, {41});
    WriteWords(channel + 48, {spectrum});
    WriteWords(context + 112, {1});                // block index 1
    WriteWords(context + 376, {32, 0});            // block 0 has a length, block 1 none
    WriteWords(context + 124, {32});
    const uint32_t stream = 0x5a5a0;
    EXPECT_EQ(CallStdcall(kCoefsScaled, {context, stream, channel, bits}), kInconsistent);
    WriteWords(context + 376, {0, 32});
    WriteWords(context + 124, {0});
    EXPECT_EQ(CallStdcall(kCoefsScaled, {context, stream, channel, bits}), kInconsistent);
    WriteWords(context + 124, {0xFFFFFFE0u});  // negative
    EXPECT_EQ(CallStdcall(kCoefsScaled, {context, stream, channel, bits}), kInconsistent);

    WriteWords(context + 124, {32});
    WriteWords(context + 32, {0x7777});
    WriteWords(context + 40, {0});
    WriteWords(context + 44, {0});
    int pair_calls = 0;
    const uint32_t pair_decoder = FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) {
        ++pair_calls;
        EXPECT_EQ(a[0], stream);
        EXPECT_EQ(a[1], channel);
        EXPECT_EQ(a[2], bits);
        EXPECT_EQ(Read(context + 32) & 0xFFFF, 0u);
        EXPECT_EQ(Read(context + 40), 40u);
        EXPECT_EQ(Read(context + 44), 0xFFFFFFFFu);
        return 0x80040004u;
    }));
    WriteWords(context + 1012, {pair_decoder});
    EXPECT_EQ(CallStdcall(kCoefsScaled, {context, stream, channel, bits}), kNeedInput);
    EXPECT_EQ(pair_calls, 1);
}

// Scaled coefficients from scripted pairs, scales at the block's own length (q = 4096):
// bands [0, 8), [8, 20), [20, 32), 18 coded coefficients. The second band's end is cut
// to the last coefficient (17); the pair that lands on it leaves the band's repetition
// and is stored by the tail with its band's factor, and no further pair is decoded.
TEST_F(CodecStreamTest, ScaledCoefficientsEndOnTheLastCoefficientWithoutAnotherPair) {
    constexpr uint32_t kCoefsScaled = 0x1f3e64;
    const uint32_t context = AllocData(1072), channel = AllocData(112), bits = AllocData(4), stream = 0x5a5a0;
    const uint32_t counts = AllocData(16), edges = AllocData(4 * 26), spectrum = AllocData(4 * 32),
                   scales = AllocData(16);
    for (uint32_t i = 0; i < 32; ++i) WriteWords(spectrum + 4 * i, {0x7F7F7F7F});
    WriteFloat(context, 0.8125f);
    WriteWords(context + 96, {32});
    WriteWords(context + 112, {0});
    WriteWords(context + 116, {0xFFFF});  // the caller's C+804 - 1
    WriteWords(context + 124, {32});
    WriteWords(context + 376, {32});
    WriteWords(context + 796, {32});
    WriteWords(context + 804, {0, 20});
    WriteWords(context + 940, {counts, edges});
    WriteWords(counts, {3});
    WriteWords(edges, {0, 8, 20, 32});
    WriteWords(channel + 4, {scales});
    WriteWords(channel + 32, {18});
    WriteWords(channel + 48, {spectrum});
    WriteWords(channel + 52, {50});
    WriteWords(scales, {50 - 6, 50 - 21, 50 - 1});
    struct Triple {
        uint32_t run, level, sign;
    };
    const Triple script[] = {{2, 9, 0}, {6, 13, 1}, {7, 5, 0}, {0, 77, 0}};
    size_t calls = 0;
    const uint32_t pair_decoder = FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>&) {
        const Triple& t = script[std::min<size_t>(calls++, 3)];
        WriteWords(context + 28, {t.run, t.level, t.sign ? 0xFFFFFFFFu : 0u});
        return 0u;
    }));
    WriteWords(context + 1012, {pair_decoder});
    EXPECT_EQ(CallStdcall(kCoefsScaled, {context, stream, channel, bits}), 0u);
    EXPECT_EQ(calls, 3u);
    auto factor = [&](uint32_t e) {
        return static_cast<float>(0.8125 * F(kBandFactors + 4 * e) / static_cast<double>(1u << (e >> 2)));
    };
    const float f0 = factor(6), f1 = factor(21);
    for (uint32_t i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        if (i == 2)
            EXPECT_EQ(F(spectrum + 4 * i), static_cast<float>(9.0 * f0));
        else if (i == 9)
            EXPECT_EQ(F(spectrum + 4 * i), static_cast<float>(-13.0 * f1));
        else if (i == 17)
            EXPECT_EQ(F(spectrum + 4 * i), static_cast<float>(5.0 * f1));
        else
            EXPECT_EQ(Read(spectrum + 4 * i), i >= 20 ? 0u : 0x7F7F7F7Fu);
    }
    EXPECT_EQ(Read(context + 44), 17u);
}

// Band-scale mode without noise substitution (the direct driver), variable blocks: scales
// coded at the block's own length (q 4096), at twice it (8192) and at half (2048); a
// gain of 127, 127, 5; silent subframes; mid/side with one silent channel.
TEST_F(CodecStreamTest, BandScaleStreamDecodesToTheGainAndBandFactorFormulas) {
    Open(2, 0x000F);
    ASSERT_EQ(Read(stream + 408), 0x1f2897u);
    std::mt19937 rng(77);
    std::vector<FrameSpec> frames(3);
    frames[0].blocks.resize(3);
    frames[0].blocks[0].length = 1024;
    frames[0].blocks[1].length = 512;
    frames[0].blocks[1].envelope_flag = 0;  // scales of the 1024 block: q = 8192
    frames[0].blocks[2].length = 512;
    frames[1].blocks.resize(3);
    frames[1].blocks[0].length = 512;
    frames[1].blocks[0].envelope_flag = 0;
    frames[1].blocks[1].length = 1024;  // scales of a 512 block: q = 2048
    frames[1].blocks[1].envelope_flag = 0;
    frames[1].blocks[2].length = 512;
    frames[1].blocks[2].present[0] = frames[1].blocks[2].present[1] = false;  // silent
    frames[2].blocks.resize(1);  // one 2048 block: no envelope flag
    frames[0].blocks[0].gain = 260;  // 127, 127, 5
    frames[0].blocks[2].mid_side = true;
    frames[0].blocks[2].present[1] = false;
    frames[2].blocks[0].mid_side = true;
    // The model of the scales each channel holds and the length they were coded at.
    std::vector<int> scales[2];
    uint32_t scale_length = 0;
    struct Expect {
        std::vector<float> spectrum[2];
        bool coded[2];
        uint32_t length;
    };
    std::vector<Expect> expected;
    for (size_t f = 0; f < frames.size(); ++f) {
        const bool several = frames[f].blocks.size() > 1;
        for (BlockSpec& b : frames[f].blocks) {
            const uint32_t flag = several ? b.envelope_flag : 1;
            for (uint32_t c = 0; c < 2; ++c) {
                if (!b.present[c]) continue;
                if (flag == 1) RandomScales(rng, b, c, several);
                RandomPairs(rng, b, c, 40);
            }
            if (flag == 1) {
                bool any = false;
                for (uint32_t c = 0; c < 2; ++c) {
                    if (b.present[c]) {
                        any = true;
                        scales[c].clear();
                        int s = 0;
                        for (size_t j = 0; j < b.deltas[c].size(); ++j)
                            scales[c].push_back(s = (j == 0 ? 36 : s) + b.deltas[c][j]);
                    } else {
                        scales[c].assign(Bands(b.length, several), 0);
                    }
                }
                if (any) scale_length = b.length;
            }
            Expect e{};
            e.length = b.length;
            for (uint32_t c = 0; c < 2; ++c) {
                e.coded[c] = b.present[c];
                e.spectrum[c] = b.present[c] ? ExpectedScaled(b, c, scales[c], scale_length)
                                             : std::vector<float>(b.length, 0.0f);
            }
            if (b.mid_side && (b.present[0] || b.present[1])) {
                const uint32_t coded_end = Coded(b.length);
                for (uint32_t i = 0; i < coded_end; ++i) {
                    const double a = e.spectrum[0][i], d = e.spectrum[1][i];
                    e.spectrum[0][i] = static_cast<float>(a + d);
                    e.spectrum[1][i] = static_cast<float>(a - d);
                }
                e.coded[0] = e.coded[1] = true;
            }
            expected.push_back(e);
        }
    }
    first_sequence = 15;  // the second packet's 0 follows 15
    WriteStream(frames, 512);
    ASSERT_EQ(DecodeAll(), 0u);
    EXPECT_EQ(gaps, 0);
    // Every coded channel's spectrum reached the transform as the formulas give it.
    size_t call = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
        for (uint32_t c = 0; c < 2; ++c) {
            if (!expected[k].coded[c]) continue;
            ASSERT_LT(call, transforms.size()) << k;
            const TransformCall& t = transforms[call++];
            ASSERT_EQ(t.length, expected[k].length) << k;
            EXPECT_EQ(t.scale_bits, [&] {
                const float s = static_cast<float>(0.53125f / static_cast<double>(expected[k].length));
                uint32_t u;
                std::memcpy(&u, &s, 4);
                return u;
            }());
            for (uint32_t i = 0; i < t.length; ++i)
                ASSERT_EQ(t.spectrum[i], expected[k].spectrum[c][i]) << "block " << k << " channel " << c << " at " << i;
        }
    }
    EXPECT_EQ(call, transforms.size());
    EXPECT_EQ(outputs.size(), expected.size());
    // The first block: 1024 after a 2048 block, next 512: count 1024 + 256, less the skip
    // of one block length (a partial skip).
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs[0], 256u);
    EXPECT_EQ(outputs[1], 512u - 0u);
}

// Envelope mode (the general driver): the 16-bit coefficients handed to the rebuild are
// the pairs as written (escapes of 25 bits at N 2048 and gain 14, the end of the block
// writing a zero at the last coded position, negative levels as two's complement).
TEST_F(CodecStreamTest, EnvelopeModeCoefficientsAreThePairsAsWritten) {
    Open(2, 0x000E);
    ASSERT_EQ(Read(stream + 408), 0x1f2571u);
    ASSERT_EQ(Read(stream + 412), 0x1f8721u);
    std::mt19937 rng(31);
    std::vector<FrameSpec> frames = RandomFrames(rng, {{2048}, {1024, 1024}, {512, 512, 1024}, {2048}});
    frames[0].blocks[0].gain = 14;  // escape level width 13: 11 + 13 + 1 = 25 bits
    for (uint32_t c = 0; c < 2; ++c) {
        frames[0].blocks[0].present[c] = true;
        frames[0].blocks[0].pairs[c].clear();
        RandomPairs(rng, frames[0].blocks[0], c, 30);
        Pair escape;
        escape.level = 8191;
        escape.run = 2000;  // past the coded range: use a small run instead
        escape.run = 3;
        escape.negative = true;
        frames[0].blocks[0].pairs[c].insert(frames[0].blocks[0].pairs[c].begin(), escape);
    }
    frames[1].blocks[1].present[0] = frames[1].blocks[1].present[1] = false;  // a silent subframe
    frames[2].blocks[0].mid_side = true;
    frames[2].blocks[0].present[0] = true;
    frames[2].blocks[0].present[1] = false;
    WriteStream(frames, 512);
    ASSERT_EQ(DecodeAll(), 0u);
    size_t r = 0, t = 0;
    for (const FrameSpec& f : frames) {
        for (const BlockSpec& b : f.blocks) {
            const uint32_t coded = Coded(b.length);
            std::vector<int16_t> expected[2];
            for (uint32_t c = 0; c < 2; ++c) {
                if (!b.present[c]) continue;
                expected[c].assign(coded, 0);
                uint32_t cursor = 0;
                for (const Pair& p : b.pairs[c]) {
                    cursor += p.run;
                    expected[c][cursor++] = static_cast<int16_t>(p.negative ? -static_cast<int>(p.level) : p.level);
                }
                ASSERT_LT(r, rebuilt.size());
                EXPECT_EQ(rebuilt[r++], expected[c]);
            }
            // The transform sees the rebuilt spectra, combined when coded as mid and side.
            const bool ms = b.mid_side && (b.present[0] || b.present[1]);
            for (uint32_t c = 0; c < 2; ++c) {
                if (!b.present[c] && !ms) continue;
                ASSERT_LT(t, transforms.size());
                const TransformCall& call = transforms[t++];
                EXPECT_EQ(call.length, b.length);
                for (uint32_t i = 0; i < b.length; ++i) {
                    const double a = i < expected[0].size() ? expected[0][i] : 0.0;
                    const double d = i < expected[1].size() ? expected[1][i] : 0.0;
                    const double mine = c == 0 ? a : d;
                    const float want = static_cast<float>(i >= Read(cx + 816) * b.length / N() ? 0.0
                                                          : ms ? (c == 0 ? a + d : a - d) : mine);
                    ASSERT_EQ(call.spectrum[i], want) << c << " " << i;
                }
            }
        }
    }
    EXPECT_EQ(r, rebuilt.size());
    EXPECT_EQ(t, transforms.size());
}

TEST_F(CodecStreamTest, SizeCodesAreAsWideAsTheLargestBlockCountNeeds) {
    struct Row {
        uint32_t m, width;
        std::vector<std::vector<uint32_t>> lengths;
    } rows[] = {{2, 1, {{1024, 1024}, {2048}}},
                {3, 1, {{1024, 1024}, {1024, 1024}}},
                {8, 2, {{512, 256, 256, 1024}, {2048}}},
                {16, 3, {{128, 128, 256, 512, 1024}, {256, 256, 512, 1024}}}};
    for (const Row& row : rows) {
        Open(2, 0x000F);
        WriteWords(cx + 128, {row.m});
        ASSERT_EQ(SizeCodeBits(), row.width);
        std::mt19937 rng(row.m);
        transforms.clear();
        outputs.clear();
        packet_index = packet_offset = 0;
        delivered = 0;
        const std::vector<FrameSpec> frames = RandomFrames(rng, row.lengths);
        WriteStream(frames, 512);
        ASSERT_EQ(DecodeAll(), 0u) << row.m;
        size_t blocks = 0;
        for (const auto& f : row.lengths) blocks += f.size();
        EXPECT_EQ(outputs.size(), blocks) << row.m;
    }
}

// The same stream delivered in small random pieces, with the input running dry at random
// points, ends as the whole-packet run does.
TEST_F(CodecStreamTest, ResumedDecodingMatchesTheWholeRun) {
    for (uint32_t flags : {0x000Fu, 0x000Eu}) {
        Restart(2, flags);
        piece_min = piece_max = 128;
        std::mt19937 rng(flags);
        const std::vector<FrameSpec> frames =
            RandomFrames(rng, {{2048}, {1024, 512, 512}, {512, 1024, 512}, {2048}, {1024, 1024}, {2048}});
        WriteStream(frames, 512);
        ASSERT_EQ(DecodeAll(), 0u) << flags;
        const auto whole = transforms;
        const auto whole_outputs = outputs;
        ASSERT_GT(whole.size(), 8u);
        for (int round = 0; round < 4; ++round) {
            Restart(2, flags);
            piece_min = 8;
            piece_max = 48;
            available = 1;
            ASSERT_EQ(DecodeAll(3), 0u);
            ASSERT_EQ(transforms.size(), whole.size()) << round;
            for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(transforms[i].spectrum, whole[i].spectrum) << i;
            EXPECT_EQ(outputs, whole_outputs);
        }
    }
}

// A lost packet: the sequence gap is reported, the tail of the frame begun in the lost
// packet is skipped, decoding goes on with the next frame and one block of output is
// dropped.
TEST_F(CodecStreamTest, ALostPacketResynchronisesAndDropsOneBlock) {
    Open(2, 0x0003);  // one 2048 block per frame
    std::mt19937 rng(5);
    std::vector<std::vector<uint32_t>> lengths(12, std::vector<uint32_t>{2048});
    const std::vector<FrameSpec> frames = RandomFrames(rng, lengths);
    WriteStream(frames, 256);
    ASSERT_EQ(DecodeAll(), 0u);
    const auto whole = transforms;
    const auto whole_outputs = outputs;
    EXPECT_EQ(whole_outputs[0], 0u);  // the start skip takes the whole first block
    EXPECT_EQ(whole_outputs[1], 2048u);
    Restart(2, 0x0003);
    std::vector<std::string> kept = packets;
    const size_t lost = kept.size() / 2;
    kept.erase(kept.begin() + static_cast<long>(lost));
    packets = kept;
    ASSERT_EQ(DecodeAll(), 0u);
    EXPECT_EQ(gaps, 1);
    ASSERT_LT(transforms.size(), whole.size());
    // The last blocks decode as in the whole run, and the first block after the gap
    // outputs nothing (one block length is skipped).
    const size_t tail = 4;
    for (size_t i = 1; i <= tail; ++i)
        EXPECT_EQ(transforms[transforms.size() - i].spectrum, whole[whole.size() - i].spectrum) << i;
    size_t zeros = 0;
    for (size_t i = 1; i < outputs.size(); ++i) zeros += outputs[i] == 0;
    EXPECT_EQ(zeros, 1u);
}

TEST_F(CodecStreamTest, RunsPastTheCodedRange) {
    // Envelope mode: an inconsistent stream, nothing stored.
    Open(1, 0x0002);
    std::vector<FrameSpec> frames(1);
    frames[0].blocks.resize(1);
    BlockSpec& b = frames[0].blocks[0];
    b.gain = 50;
    Pair far;
    far.level = 5;
    far.run = Coded(2048) + 3;
    b.pairs[0] = {far};
    WriteStream(frames, 512);
    EXPECT_EQ(DecodeAll(), kInconsistent);
    EXPECT_TRUE(rebuilt.empty());

    // Band-scale mode: the pair that passes the last coefficient ends the channel without
    // being stored; the second channel's data follows it directly.
    Restart(2, 0x0003);
    std::mt19937 rng(3);
    frames = RandomFrames(rng, {{2048}, {2048}});
    for (FrameSpec& frame : frames) {
        BlockSpec& block = frame.blocks[0];
        block.present[0] = block.present[1] = true;
        block.mid_side = false;
        if (block.deltas[0].empty()) RandomScales(rng, block, 0, false);
        if (block.deltas[1].empty()) RandomScales(rng, block, 1, false);
        Pair last;
        last.level = 9;
        last.run = 2000;
        block.pairs[0].push_back(last);
        block.end_of_block[0] = false;
    }
    WriteStream(frames, 512);
    ASSERT_EQ(DecodeAll(), 0u);
    ASSERT_EQ(transforms.size(), 4u);
    std::vector<int> scales[2];
    for (size_t f = 0; f < 2; ++f) {
        const BlockSpec& block = frames[f].blocks[0];
        for (uint32_t c = 0; c < 2; ++c) {
            scales[c].clear();
            int v = 0;
            for (size_t j = 0; j < block.deltas[c].size(); ++j) scales[c].push_back(v = (j == 0 ? 36 : v) + block.deltas[c][j]);
            EXPECT_EQ(transforms[2 * f + c].spectrum, ExpectedScaled(block, c, scales[c], 2048)) << f << " " << c;
        }
    }
}

TEST_F(CodecStreamTest, SubframeSetUpPlacesTheWindowEdges) {
    Open(1, 0x000F);
    // Previous block 256, current 1024, next 2048.
    WriteWords(cx + 372, {3, 256, 1024, 768});
    WriteWords(cx + 112, {1});
    WriteWords(cx + 372 + 68, {0, 256, 1280});
    ASSERT_EQ(CallStdcall(0x1f3ae2, {cx}), 0u);
    EXPECT_EQ(Read(cx + 900), 1024u);
    EXPECT_EQ(Read(cx + 148), 1u);
    EXPECT_EQ(Read(cx + 908), 384u);
    EXPECT_EQ(Read(cx + 912), 640u);
    EXPECT_EQ(Read(cx + 916), 1024u + 128u);
    EXPECT_EQ(Read(cx + 920), 1024u + 896u);
    // A count word of 2^31: the guest's count - 1 wraps to 2^31 - 1, above the block index,
    // so block 2 is still the next one.
    WriteWords(cx + 372, {0x80000000u});
    ASSERT_EQ(CallStdcall(0x1f3ae2, {cx}), 0u);
    EXPECT_EQ(Read(cx + 916), 1024u + 128u);
    EXPECT_EQ(Read(cx + 920), 1024u + 896u);
    WriteWords(cx + 372, {2, 256, 1024});
    WriteWords(cx + 580, {1, 2048});
    ASSERT_EQ(CallStdcall(0x1f3ae2, {cx}), 0u);
    EXPECT_EQ(Read(cx + 916), 1024u);
    EXPECT_EQ(Read(cx + 920), 2048u);
    EXPECT_EQ(Read(cx + 804), 0u);
    EXPECT_EQ(Read(cx + 808), 1864u * 1024 / 2048);
    EXPECT_EQ(Read(cx + 152), 2048u);
    EXPECT_EQ(Read(cx + 848), Read(Read(cx + 940) + 4));
    EXPECT_EQ(Read(Read(cx + 928) + 48), Read(cx + 932) + 4 * 1024);
    // A size level without a band list.
    WriteWords(cx + 372, {2, 64, 1024});
    WriteWords(cx + 112, {0});
    EXPECT_EQ(CallStdcall(0x1f3ae2, {cx}), kInconsistent);
}

// The block's output count and cursors, and the start skip: whole, partial with the
// oscillator reseeded for the ratios 1 and 2, and partial with any other ratio.
TEST_F(CodecStreamTest, BlockOutputSetUpAndTheStartSkip) {
    const uint32_t context = AllocData(1072), channels = AllocData(224);
    WriteWords(context + 928, {channels});
    WriteBytes(context + 88, "\x02\x00", 2);
    const float k = F(0x263a88);
    struct Row {
        uint32_t prev, cur, next, rise_end, fall_start, skip;
        uint32_t count, skip_left, position;
        int cursor_step;  // floats past the half block
        uint32_t history_step, window_step;
        int ratio;  // reseed: 1, 2, 0 (other), -1 (none)
    } rows[] = {
        {256, 1024, 2048, 640, 1024, 0, 640, 0, 384, 384, 0, 0, -1},     // longer than the previous
        {1024, 1024, 512, 1024, 1152, 0, 1280, 0, 0, 0, 0, 0, -1},       // longer than the next
        {512, 512, 512, 256, 512, 5000, 0, 4488, 512, 0, 256, 0, -1},    // whole skip, the rest carried
        {512, 512, 512, 512, 512, 600, 0, 88, 512, 0, 512, 0, -1},
        {512, 512, 512, 256, 512, 300, 212, 0, 300, 212, 256, 0, 2},     // partial, ratio 2
        {1024, 1024, 1024, 1024, 1024, 600, 424, 0, 600, 424, 600, 1696, 1},  // partial, ratio 1
        {512, 512, 512, 256, 512, 100, 412, 0, 100, 100, 100, 400, 0},   // partial, ratio 5
        // A skip of -(2^31 - 1): the count, the position and the cursors wrap as the guest's do.
        {512, 512, 512, 256, 512, 0x80000001u, 0x1FF, 0, 1, 0, 1, 4, 0},
    };
    for (const Row& r : rows) {
        WriteWords(context + 96, {r.cur});
        WriteWords(context + 156, {r.cur});
        WriteWords(context + 160, {r.cur / 2});
        WriteWords(context + 896, {r.prev, r.cur, r.next});
        WriteWords(context + 912, {r.rise_end, r.fall_start});
        WriteWords(context + 952, {r.skip});
        WriteWords(context + 72, {1});
        WriteWords(context + 80, {0});
        WriteWords(context + 1064, {0x10000});
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t ch = channels + 112 * c;
            WriteWords(ch + 96, {0x400000 + 0x10000 * c});
            WriteWords(ch + 64, {0x500000 + 2 * c});
            WriteFloat(ch + 76, 0.375f + c);
            WriteFloat(ch + 80, -1.625f + c);
        }
        const uint32_t out = AllocData(4);
        ASSERT_EQ(CallStdcall(0x1f4459, {context, out}), 0u);
        EXPECT_EQ(Read(out) & 0xFFFF, r.count) << r.skip;
        EXPECT_EQ(Read(context + 952), r.skip_left) << r.skip;
        EXPECT_EQ(Read(context + 1064), 0x10000u + r.window_step) << r.skip;
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t ch = channels + 112 * c;
            EXPECT_EQ(Read(ch + 56) & 0xFFFF, r.position) << r.skip;
            EXPECT_EQ(Read(ch + 60), 0x400000 + 0x10000 * c + 4 * (r.cur / 2) + 4 * r.cursor_step) << r.skip;
            EXPECT_EQ(Read(ch + 72), 0x500000 + 2 * c + 2 * 2 * r.history_step) << r.skip;
            if (r.ratio < 0) continue;
            const double a = 0.375f + c, b = -1.625f + c;
            const double cs = r.ratio == 1 ? 1.0 : r.ratio == 2 ? k : 0.0, sn = r.ratio == 2 ? k : 0.0;
            EXPECT_EQ(F(ch + 76), static_cast<float>(a * sn + b * cs));
            EXPECT_EQ(F(ch + 80), static_cast<float>(b * sn - a * cs));
            EXPECT_EQ(F(ch + 84), static_cast<float>(b * cs - a * sn));
            EXPECT_EQ(F(ch + 88), static_cast<float>(a * cs + b * sn));
        }
    }
}

// Counted packets (no superframe header): one frame a packet, the next packet fetched
// ahead by a peek is rewound to its start.
TEST_F(CodecStreamTest, CountedPacketsCarryOneFrameEach) {
    Open(2, 0x0001);
    ASSERT_EQ(Read(cx + 100), 0u);
    ASSERT_EQ(Read(stream + 356), 0x1f4d3fu);
    WriteWords(cx + 1000, {0x4F00});  // the frame counter runs on from where it stands
    std::mt19937 rng(8);
    const std::vector<FrameSpec> frames = RandomFrames(rng, std::vector<std::vector<uint32_t>>(6, {2048}));
    packets.clear();
    for (const FrameSpec& f : frames) {
        BitWriter w;
        WriteFrame(w, f, 2048, 0);
        packets.emplace_back(reinterpret_cast<const char*>(w.bytes.data()), w.bytes.size());
    }
    ASSERT_EQ(DecodeAll(), 0u);
    EXPECT_EQ(outputs.size(), frames.size());
    EXPECT_EQ(Read(cx + 1000), 0x4F00u + frames.size());  // one count per frame
    size_t t = 0;
    for (const FrameSpec& f : frames) {
        const BlockSpec& b = f.blocks[0];
        std::vector<float> spectrum[2];
        for (uint32_t c = 0; c < 2; ++c) {
            std::vector<int> scales;
            int v = 0;
            for (size_t j = 0; j < b.deltas[c].size(); ++j) scales.push_back(v = (j == 0 ? 36 : v) + b.deltas[c][j]);
            spectrum[c] = b.present[c] ? ExpectedScaled(b, c, scales, 2048) : std::vector<float>(2048, 0.0f);
        }
        const bool ms = b.mid_side && (b.present[0] || b.present[1]);
        if (ms)
            for (uint32_t i = 0; i < Coded(2048); ++i) {
                const double a = spectrum[0][i], d = spectrum[1][i];
                spectrum[0][i] = static_cast<float>(a + d);
                spectrum[1][i] = static_cast<float>(a - d);
            }
        for (uint32_t c = 0; c < 2; ++c) {
            if (!b.present[c] && !ms) continue;
            ASSERT_LT(t, transforms.size());
            EXPECT_EQ(transforms[t++].spectrum, spectrum[c]);
        }
    }
    EXPECT_EQ(t, transforms.size());
}

TEST_F(CodecStreamTest, SecondChannelTablesFollowTheSetAndTheMidSideFlag) {
    const uint32_t context = AllocData(1072), stream_record = AllocData(416), channel = AllocData(112);
    WriteWords(stream_record, {context});
    const uint32_t expected[3][2][3] = {{{0x1fec90, 0x207a40, 0x207e98}, {0x1fe2d8, 0x206fe0, 0x207510}},
                                        {{0x1fd330, 0x205f20, 0x206780}, {0x1fb650, 0x204a40, 0x2054b0}},
                                        {{0x1fcc90, 0x204370, 0x2046d8}, {0x1faf80, 0x203c00, 0x203fb8}}};
    for (uint32_t set = 1; set <= 3; ++set) {
        for (uint32_t ms : {1u, 0u, 2u}) {
            WriteWords(context + 828, {set});
            WriteWords(context + 824, {ms});
            CallStdcall(0x1f7c2b, {stream_record, channel});
            EXPECT_EQ(ReadWords(channel + 20, 3), std::vector<uint32_t>(expected[set - 1][ms == 1 ? 0 : 1],
                                                                        expected[set - 1][ms == 1 ? 0 : 1] + 3));
        }
    }
    WriteWords(channel + 20, {7, 8, 9});
    WriteWords(context + 828, {4});
    CallStdcall(0x1f7c2b, {stream_record, channel});
    EXPECT_EQ(ReadWords(channel + 20, 3), (std::vector<uint32_t>{7, 8, 9}));
}

TEST_F(CodecStreamTest, BuiltInInputHandsOverTheStreamsPointerOnce) {
    const uint32_t holder = AllocData(4);
    ASSERT_EQ(CallStdcall(kStreamOpen, {holder, 0x777, 0, 2, 2048, 44100, 2, 16000, 128, 0x0F, 0}), 0u);
    const uint32_t s = Read(Read(holder));
    EXPECT_EQ(Read(s + 48), 0x1f2b15u);
    EXPECT_EQ(Read(s + 52), s);
    const uint32_t words = AllocData(8);
    WriteWords(s + 12, {0x123450, 0xABCD0040});
    EXPECT_EQ(CallStdcall(0x1f2b15, {words, words + 4, s, 0}), 3u);
    EXPECT_EQ(Read(words), 0x123450u);
    EXPECT_EQ(Read(words + 4), 0x40u);
    EXPECT_EQ(Read(s + 12), 0u);
    EXPECT_EQ(Read(s + 16), 0u);
    WriteWords(words, {5, 6});
    EXPECT_EQ(CallStdcall(0x1f2b15, {words, words + 4, s, 0}), 3u);  // nothing handed in
    EXPECT_EQ(ReadWords(words, 2), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(CallStdcall(0x1f2b15, {words, words + 4, 0, 0}), 0x80070057u);
    EXPECT_EQ(ReadWords(words, 2), (std::vector<uint32_t>{0, 0}));
}

// The last stage of both drivers, entered at state 2: the signal test of the first block,
// silent channels cleared, the output scale (version 1: the context's own; else the
// image's constant over the block length), the transform of coded channels only and the
// five window oscillator values copied into every channel.
TEST_F(CodecStreamTest, DriversLastStageScalesTransformsAndCopiesTheOscillator) {
    struct Case {
        uint32_t driver, version;
        uint32_t expected_result;
    };
    WriteFloat(0x23d298, 0.71875f);
    for (const Case& k : {Case{0x1f2571, 1, 0x17}, Case{0x1f2571, 2, 0x17}, Case{0x1f2897, 1, 0}, Case{0x1f2897, 2, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << k.driver << " version " << k.version);
        const uint32_t context = AllocData(1072), channels = AllocData(224), stream_record = AllocData(416);
        WriteWords(stream_record, {context});
        WriteWords(stream_record + 24, {2});
        WriteWords(context + 68, {k.version, 3});
        WriteBytes(context + 88, "\x02\x00", 2);
        WriteWords(context + 96, {64});
        WriteWords(context + 804, {0, 40});
        WriteWords(context + 48, {k.driver == 0x1f2571 ? 1u : 0u});
        WriteFloat(context + 844, 0.8125f);
        for (uint32_t i = 0; i < 5; ++i) WriteFloat(context + 856 + 4 * i, 1.5f + 0.25f * static_cast<float>(i));
        WriteWords(context + 876, {0xBAD876});  // the right edge's values, not copied
        WriteWords(context + 928, {channels});
        std::vector<std::vector<uint32_t>> transformed, rebuilt;
        WriteWords(context + 1020, {FakeAt(Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                       transformed.push_back(a);
                       return 0x99;
                   }))});
        WriteWords(context + 1004, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                       rebuilt.push_back(a);
                       return 0x17;
                   }))});
        uint32_t buffers[2];
        for (uint32_t c = 0; c < 2; ++c) {
            const uint32_t ch = channels + 112 * c, coefs = AllocData(16);
            buffers[c] = AllocData(4 * 64);
            for (uint32_t i = 0; i < 64; ++i) WriteFloat(buffers[c] + 4 * i, 2.0f + static_cast<float>(i));
            WriteWords(coefs, {0, 0x00050000});
            WriteWords(ch, {coefs});
            WriteWords(ch + 32, {4, c == 0 ? 1u : 0u, c == 0 ? 0u : 1u, 0xE44, buffers[c]});
            WriteWords(ch + 96, {buffers[c]});
        }
        EXPECT_EQ(CallStdcall(k.driver, {stream_record, AllocData(4)}), k.expected_result);
        EXPECT_EQ(Read(channels + 40), 1u);        // the coded channel has a non-zero value
        // The silent channel's flag: the direct driver clears it, the other leaves it.
        EXPECT_EQ(Read(channels + 112 + 40), k.driver == 0x1f2897 ? 0u : 1u);
        for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(F(buffers[1] + 4 * i), 0.0f) << i;
        EXPECT_EQ(rebuilt.size(), k.driver == 0x1f2571 ? 1u : 0u);
        ASSERT_EQ(transformed.size(), 1u);
        const float scale = k.version == 1 ? 0.8125f : static_cast<float>(0.71875f / 64.0);
        uint32_t scale_bits;
        std::memcpy(&scale_bits, &scale, 4);
        EXPECT_EQ(transformed[0], (std::vector<uint32_t>{context, buffers[0], scale_bits, 0}));
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < 5; ++i)
                EXPECT_EQ(F(channels + 112 * c + 76 + 4 * i), 1.5f + 0.25f * static_cast<float>(i)) << c << " " << i;
        for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(Read(channels + 112 * c + 96), buffers[c]) << c;
    }
}

// adec_subframe_decode from state 0 with the header already complete: the coefficient
// routine gets (stream, channel array, &bits); its shortage is returned in state 1 with the
// cursors cleared, and the next call resumes there. A subframe of silent channels then runs
// the last stage: no rebuild, no transform, the outputs zeroed, the spectra (kept apart
// here) zeroed from the end of the coded range with noise substitution off, and the
// oscillator values copied all the same.
TEST_F(CodecStreamTest, DriverResumesTheCoefficientStageAndFinishesASilentSubframe) {
    const uint32_t context = AllocData(1072), channels = AllocData(224), stream_record = AllocData(416);
    const uint32_t bits = AllocData(4);
    WriteWords(stream_record, {context});
    WriteWords(stream_record + 24, {0, 6, 0x5C});
    WriteWords(stream_record + 36, {0x70007});
    WriteWords(context + 68, {2, 3});
    WriteBytes(context + 88, "\x02\x00", 2);
    WriteWords(context + 96, {8});
    WriteWords(context + 116, {0x1234});
    WriteWords(context + 804, {2, 5});
    WriteWords(context + 48, {0});   // noise substitution off
    WriteWords(context + 824, {0});  // no mid-side coding
    for (uint32_t i = 0; i < 5; ++i) WriteFloat(context + 856 + 4 * i, 3.5f + static_cast<float>(i));
    WriteWords(context + 928, {channels});
    std::vector<std::vector<uint32_t>> coefs_calls;
    uint32_t coefs_result = kNeedInput;
    WriteWords(stream_record + 412, {FakeAt(Stdcall(3, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
                   coefs_calls.push_back(a);
                   return coefs_result;
               }))});
    int others = 0;
    const uint32_t never = FakeAt(Stdcall(4, [&](GuestContext*, const std::vector<uint32_t>&) -> uint32_t {
        ++others;
        return 0;
    }));
    WriteWords(context + 1004, {never});
    WriteWords(context + 1020, {never});
    uint32_t outputs[2], spectra[2];
    for (uint32_t c = 0; c < 2; ++c) {
        outputs[c] = AllocData(32);
        spectra[c] = AllocData(32);
        for (uint32_t i = 0; i < 8; ++i) {
            WriteFloat(outputs[c] + 4 * i, 9.0f + static_cast<float>(i));
            WriteFloat(spectra[c] + 4 * i, 20.0f + static_cast<float>(i));
        }
        WriteWords(channels + 112 * c + 36, {0});
        WriteWords(channels + 112 * c + 48, {spectra[c]});
        WriteWords(channels + 112 * c + 96, {outputs[c]});
    }

    EXPECT_EQ(CallStdcall(0x1f2571, {stream_record, bits}), kNeedInput);
    EXPECT_EQ(Read(stream_record + 24), 1u);
    EXPECT_EQ(Read(stream_record + 32), 0u);
    EXPECT_EQ(Read(stream_record + 36) & 0xFFFF, 0u);
    EXPECT_EQ(Read(context + 116) & 0xFFFF, 0u);
    ASSERT_EQ(coefs_calls.size(), 1u);
    EXPECT_EQ(coefs_calls[0], (std::vector<uint32_t>{stream_record, channels, bits}));

    coefs_result = 0;
    EXPECT_EQ(CallStdcall(0x1f2571, {stream_record, bits}), 0u);
    EXPECT_EQ(Read(stream_record + 24), 2u);
    EXPECT_EQ(coefs_calls.size(), 2u);
    EXPECT_EQ(others, 0);
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(F(outputs[c] + 4 * i), 0.0f) << c << " " << i;
            EXPECT_EQ(F(spectra[c] + 4 * i), i < 5 ? 20.0f + static_cast<float>(i) : 0.0f) << c << " " << i;
        }
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(F(channels + 112 * c + 76 + 4 * i), 3.5f + static_cast<float>(i)) << c << " " << i;
    }
}

TEST_F(CodecStreamTest, SignalTestsAndTheSilentFirstBlockSkipsTwoFrames) {
    const uint32_t channel = AllocData(112), values = AllocData(64);
    WriteWords(channel + 36, {1});
    WriteWords(values, {0, 0, 0x80000000u, 0});
    CallStdcall(0x1f423b, {values, 4, channel, 3});  // a negative zero counts
    EXPECT_EQ(Read(channel + 40), 1u);
    CallStdcall(0x1f423b, {values, 2, channel, 3});
    EXPECT_EQ(Read(channel + 40), 0u);
    CallStdcall(0x1f41fd, {values, 6, channel, 3});  // 16-bit: the high half of the third word
    EXPECT_EQ(Read(channel + 40), 1u);
    CallStdcall(0x1f41fd, {values, 6, channel, 1});  // only in context state 3
    EXPECT_EQ(Read(channel + 40), 0u);
    WriteWords(channel + 40, {1});
    WriteWords(channel + 36, {0});
    CallStdcall(0x1f41fd, {values, 6, channel, 3});
    EXPECT_EQ(Read(channel + 40), 0u);

    const uint32_t context = AllocData(1072), channels = AllocData(224);
    WriteWords(context + 928, {channels});
    WriteBytes(context + 88, "\x02\x00", 2);
    WriteWords(context + 792, {4096});
    WriteWords(context + 156, {2048});
    for (auto [flag, present1, signal1, skip, chosen] :
         std::vector<std::array<uint32_t, 5>>{{1, 1, 0, 4096, 0}, {0, 1, 0, 2048, 1}, {1, 0, 0, 2048, 1},
                                              {1, 1, 1, 2048, 1}}) {
        WriteWords(context + 516, {flag});
        WriteWords(channels + 36, {1, 0});
        WriteWords(channels + 112 + 36, {present1, signal1});
        CallStdcall(0x1f4124, {context});
        EXPECT_EQ(Read(context + 952), skip);
        EXPECT_EQ(Read(context + 76), chosen);
    }
}

// The decode states entered directly: a new block stores each channel's tail unless its
// position lies before its tail end and is not the tail start (then 0x80040002, state 2
// kept, no tail stored); an output-only state (4) and a last-block state (5), neither of
// which runs the subframe decoder, return the entry's result 0; an unknown state is
// reported as an inconsistent stream.
TEST_F(CodecStreamTest, DecodeStatesAndTheTailCheck) {
    Open(2, 0x0003);
    int subframe_calls = 0;
    const uint32_t subframe = FakeAt(Stdcall(2, [&](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
        ++subframe_calls;
        WriteWords(a[0] + 24, {2});
        return 0x1234;
    }));
    const uint32_t records = Read(cx + 928), out = AllocData(4);
    struct Row {
        uint32_t state, last_block, frames_left;
        int16_t position;  // channel 1's (channel 0 is at its tail start)
        uint32_t result, state_after, tails, subframes, blocks, frames_after;
    } rows[] = {
        {2, 0, 3, 1024, 0x1234, 2, 2, 1, 1, 3},            // at the tail start
        {2, 0, 3, 2048, 0x1234, 2, 2, 1, 1, 3},            // at the tail end
        {2, 0, 3, 0x7FFF, 0x1234, 2, 2, 1, 1, 3},          // tail already stored
        {2, 0, 3, 2047, kInconsistent, 2, 1, 0, 0, 3},     // inside the tail
        {2, 0, 3, 1025, kInconsistent, 2, 1, 0, 0, 3},
        {4, 0, 3, 0x7FFF, 0, 2, 0, 0, 1, 3},               // output only, more blocks follow
        {5, 1, 3, 0x7FFF, 0, 1, 0, 0, 0, 2},               // last block: no output, next frame
        {5, 1, 1, 0x7FFF, 4, 1, 0, 0, 0, 0},               // ... and the packet's frames used up
        {6, 0, 3, 0x7FFF, kInconsistent, 6, 0, 0, 0, 3},   // unknown state
    };
    for (const Row& r : rows) {
        WriteWords(stream + 408, {subframe});
        WriteWords(stream + 20, {r.state});
        WriteWords(stream + 40, {0});
        WriteWords(stream + 44, {r.last_block});
        WriteBytes(stream + 8, &r.frames_left, 2);
        WriteWords(cx + 112, {5});
        WriteWords(cx + 916, {1024, 2048});
        const int16_t start = 1024;
        WriteBytes(records + 56, &start, 2);
        WriteBytes(records + 112 + 56, &r.position, 2);
        tails_stored = 0;
        subframe_calls = 0;
        EXPECT_EQ(CallStdcall(kPayloadDecode, {stream, out}), r.result) << r.state << " " << r.position;
        EXPECT_EQ(Read(stream + 20), r.state_after) << r.state << " " << r.position;
        EXPECT_EQ(tails_stored, static_cast<int>(r.tails)) << r.state << " " << r.position;
        EXPECT_EQ(subframe_calls, static_cast<int>(r.subframes)) << r.state << " " << r.position;
        EXPECT_EQ(Read(cx + 112), 5 + r.blocks) << r.state << " " << r.position;
        EXPECT_EQ(Read(stream + 8) & 0xFFFF, r.frames_after) << r.state << " " << r.position;
    }
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test
