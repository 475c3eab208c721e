// Band-scale streams with noise substitution written bit by bit in the test (noise flags,
// noise gains, band scales, run/level pairs) and decoded through the payload sequencer with
// the real header reader, side-information reader, coefficient decoder, noise rebuild and
// inverse transform, and pulled as PCM through the tail store and the output routines. The
// rebuilds and the transform are entered through wrappers that record what they are given
// and what they leave; the window set-up is a fake that does what the system library's
// routine does.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fftw3.h>
#include <random>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/kit.h"

namespace guest {
void adec_channel_rebuild_noise(GuestContext* ctx);
void adec_imdct(GuestContext* ctx);
}  // namespace guest

namespace codec_test {
namespace TW_TEST_FILE_ID {

constexpr uint32_t kSubframeSetup = 0x1f3ae2, kGainCodes = 0x1faee8, kRecords = 0x203568;
constexpr uint32_t kFirstTables[3] = {0x1fe2d8, 0x206fe0, 0x207510}, kMidSideTables[3] = {0x1fec90, 0x207a40, 0x207e98};
constexpr double kPiValue = 3.14159265358979323846;

struct ChannelSpec {
    bool present = true;
    std::vector<uint8_t> flags;    // one per noise-region band, from the first noise band
    std::vector<int32_t> gains;    // one per flagged band
    std::vector<int> deltas;       // band-scale symbols less 60
    std::vector<uint8_t> indices;  // envelope mode: the ten line-spectral indices
    std::vector<Pair> pairs;
};
struct BlockSpec {
    bool mid_side = false;
    uint32_t gain = 60;
    ChannelSpec ch[2];
};

// What the rebuild was given and left for one channel of one block.
struct Rebuilt {
    std::vector<uint8_t> flags;
    std::vector<int32_t> gains;
    std::vector<int16_t> levels;
    std::vector<float> spectrum;
};
// What the envelope-mode rebuild was given for one channel of one block.
struct EnvelopeSeen {
    std::vector<float> envelope, ratios;
    float normaliser;
    uint8_t count;
};
struct Transformed {
    float scale;
    std::vector<float> input, output;
};

class NoiseStreamTest : public CodecFixture {
protected:
    void SetUp() override {
        CodecFixture::SetUp();
        std::mt19937 rng(96);
        normal = WriteCoefTables(kFirstTables[0], kFirstTables[1], kFirstTables[2], rng);
        mid_side = WriteCoefTables(kMidSideTables[0], kMidSideTables[1], kMidSideTables[2], rng);
        std::vector<uint32_t> symbols;
        for (uint32_t s = 0; s <= 36; ++s) symbols.push_back(s);
        gain_code = RandomPrefixCode(rng, symbols, 10);
        WriteTree(kGainCodes, gain_code);
        // The rebuild's constants and the upper band-factor table.
        WriteFloat(0x2085c0, 0.0371f);
        WriteFloat(0x2085c4, 1.4142f);
        WriteFloat(0x263aa4, 0.00293f);
        WriteFloat(0x251b30, 0.6137f);
        std::uniform_real_distribution<float> unit(0.6f, 1.4f);
        for (uint32_t x = 0; x <= 50; ++x) WriteFloat(0x2036cc + 4 * x, unit(rng));
        // The transform's record of 2048 and its core's constants.
        const uint32_t record = AllocData(64);
        WriteWords(kRecords + 4 * 16, {record});
        const double t1 = -kPiValue / 4 / 2048, t2 = 3 * kPiValue / 4 / 2048, t3 = -kPiValue / 2048;
        const float values[13] = {float(-std::sin(t1)), float(std::cos(t1)),         float(std::sin(t2)),
                                  float(std::cos(t2)),  float(-std::sin(t3)),        float(std::cos(t3)),
                                  0.0123f,              0.0234f,                     0.0345f,
                                  0.0456f,              float(-2 * std::sin(t3)),    float(std::sin(4 * kPiValue / 2048)),
                                  float(std::cos(4 * kPiValue / 2048))};
        WriteBytes(record, values, sizeof values);
        WriteDouble(0x208618, kPiValue);
        WriteFloat(0x22f334, 0.5f);  // the transform core's half: the reference transform needs it
        WriteFloat(0x22f1d4, 1.0f);
        // The envelope builder's angle constants and the line-spectral codebook.
        for (const auto& [address, value] : std::vector<std::pair<uint32_t, double>>{
                 {0x263b20, std::sin(kPiValue / 16)}, {0x263b24, std::cos(kPiValue / 16)},
                 {0x263b14, std::sin(kPiValue / 8)}, {0x263b10, std::cos(kPiValue / 8)},
                 {0x263b18, std::sin(3 * kPiValue / 16)}, {0x263b1c, std::cos(3 * kPiValue / 16)},
                 {0x26386c, std::sqrt(2.0)}, {0x22a038, -7.0}})
            WriteFloat(address, static_cast<float>(value));
        std::uniform_real_distribution<float> code(-0.5f, 0.5f);
        for (uint32_t i = 0; i < 160; ++i) WriteFloat(0x208670 + 4 * i, code(rng));
        Fake(0x187aa3, Stdcall(3, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            const uint32_t ch = a[1], n = Read(a[0] + 96);
            EnvelopeSeen seen;
            for (uint32_t i = 0; i < n; ++i) seen.envelope.push_back(F(Read(ch + 44) + 4 * i));
            seen.normaliser = F(ch + 108);
            seen.count = *static_cast<uint8_t*>(GuestPtr(Read(ch + 8)));
            for (uint32_t i = 0; i < seen.count; ++i) seen.ratios.push_back(F(Read(ch + 12) + 4 * i));
            envelopes.push_back(seen);
            for (uint32_t i = 0; i < n; ++i) WriteFloat(Read(ch + 96) + 4 * i, 0.0f);
            return 0;
        }));
        // A sine window for 2048 and the window set-up as the system library's routine does
        // it: the table pointers of both edges and the edges' oscillator start values.
        for (uint32_t i = 0; i < 2048; ++i)
            WriteFloat(0x1ff530 + 4 * i, static_cast<float>(std::sin(kPiValue * (i + 0.5) / 4096)));
        WriteFloat(0x23d298, 0.53125f);
        Fake(0x187910, Stdcall(1, [this](GuestContext*, const std::vector<uint32_t>& a) -> uint32_t {
            const uint32_t c = a[0], cur = Read(c + 900);
            const uint32_t left = std::min(Read(c + 896), cur), right = std::min(Read(c + 904), cur);
            auto slot = [&](uint32_t size) { return c + 1060 - 4 * static_cast<uint32_t>(std::log2(size / 64)); };
            WriteWords(c + 1064, {Read(slot(left))});
            WriteWords(c + 1068, {Read(slot(right)) + 4 * right});
            auto t = [&](uint32_t size, uint32_t i) { return F(Read(kRecords + 4 * (size >> 7)) + 4 * i); };
            const float k = F(0x23d298);
            const float l[5] = {t(left, 0), t(left, 1), -t(left, 0), t(left, 1), t(left, 8) * k};
            const float r[5] = {t(right, 1), -t(right, 0), t(right, 1), t(right, 0), t(right, 8) * k};
            WriteBytes(c + 856, l, sizeof l);
            WriteBytes(c + 876, r, sizeof r);
            return 0;
        }));
        Fake(0x1f8efb, [this](GuestContext* c) {
            const uint32_t cx_ = guest::Arg(c, 0), ch = guest::Arg(c, 1);
            Rebuilt r;
            const uint32_t p = Read(ch + 8), g = Read(ch + 16);
            for (uint32_t j = 0; j < 32; ++j) r.flags.push_back(*static_cast<uint8_t*>(GuestPtr(p + j)));
            for (uint32_t n = 0; n < r.flags[0]; ++n) r.gains.push_back(static_cast<int32_t>(Read(g + 4 * n)));
            r.levels.resize(Read(ch + 32));
            std::memcpy(r.levels.data(), GuestPtr(Read(ch)), 2 * r.levels.size());
            guest::adec_channel_rebuild_noise(c);
            for (uint32_t i = 0; i < Read(cx_ + 96); ++i) r.spectrum.push_back(F(Read(ch + 48) + 4 * i));
            rebuilt.push_back(r);
        });
        Fake(0x1f97af, [this](GuestContext* c) {
            const uint32_t n = Read(guest::Arg(c, 0) + 96), x = guest::Arg(c, 1);
            Transformed t;
            uint32_t bits = guest::Arg(c, 2);
            std::memcpy(&t.scale, &bits, 4);
            for (uint32_t i = 0; i < n; ++i) t.input.push_back(F(x + 4 * i));
            guest::adec_imdct(c);
            for (uint32_t i = 0; i < n; ++i) t.output.push_back(F(x + 4 * i));
            transformed.push_back(t);
        });
    }

    void Open(uint32_t flags = 0x0003) {
        const uint32_t holder = AllocData(4);
        WriteFloat(0x2501a0, 0.45f);  // the noise frequency's factor at 44100 Hz: noise from about 10 kHz
        // 3000 bytes a second at 44100 Hz in stereo: noise substitution on; header mode,
        // one 2048 block per frame; band scales (flag 1) or envelope parameters.
        ASSERT_EQ(CallStdcall(0x1f1db0, {holder, 0, input_routine, 2, 2048, 44100, 2, 3000, 128, flags, 0}), 0u);
        stream = Read(Read(holder));
        cx = Read(stream);
        ASSERT_EQ(Read(cx + 48), 1u);
        ASSERT_EQ(Read(stream + 408), 0x1f2571u);
        ASSERT_EQ(Read(cx + 108), 0u);  // envelopes of the frame length
        CallStdcall(kSubframeSetup, {cx});
        // The noise region of a 2048 block (size level 0): from the first-noise-band table
        // and the cut-off frequency, and the block set-up agrees.
        noise_band = Read(Read(cx + 972));
        const float start = static_cast<float>(2.0 * 2048 * F(cx + 956) / 44100 + F(0x22f334));
        noise_start = std::min(2048, static_cast<int32_t>(std::trunc(start)));
        ASSERT_EQ(Read(cx + 960), noise_band);
        ASSERT_EQ(static_cast<int32_t>(Read(cx + 964)), noise_start);
        coded_end = static_cast<int32_t>(Read(cx + 808));
        first_coded = static_cast<int32_t>(Read(cx + 804));
        bands = Read(cx + 848);
        edges.clear();
        for (uint32_t j = 0; j <= bands; ++j) edges.push_back(static_cast<int32_t>(Read(Read(cx + 852) + 4 * j)));
        envelope_mode = (flags & 1) == 0;
    }

    // The noise-region bands: those from the first noise band that begin below the coded end.
    uint32_t NoiseRegionBands() {
        uint32_t n = 0;
        while (std::max(edges[noise_band + n], noise_start) < coded_end) ++n;
        return n;
    }
    // Coded coefficients of a channel: below the noise start and in the bands not flagged.
    uint32_t Coded(const ChannelSpec& c) {
        uint32_t coded = static_cast<uint32_t>(noise_start - first_coded);
        for (uint32_t k = 0; k < c.flags.size(); ++k) {
            const int32_t j = static_cast<int32_t>(noise_band + k);
            if (!c.flags[k]) coded += std::min(coded_end, edges[j + 1]) - std::max(noise_start, edges[j]);
        }
        return coded;
    }

    void WriteBlock(BitWriter& w, const BlockSpec& b) {
        w.Put(b.mid_side, 1);
        w.Put(b.ch[0].present, 1);
        w.Put(b.ch[1].present, 1);
        if (!b.ch[0].present && !b.ch[1].present) return;
        for (uint32_t g = b.gain - 1;; g -= 127) {
            w.Put(std::min<uint32_t>(g, 127), 7);
            if (g < 127) break;
        }
        for (const ChannelSpec& c : b.ch)
            if (c.present)
                for (uint8_t f : c.flags) w.Put(f, 1);
        for (const ChannelSpec& c : b.ch) {
            if (!c.present || c.gains.empty()) continue;
            w.Put(static_cast<uint32_t>(c.gains[0] + 19), 7);
            for (size_t n = 1; n < c.gains.size(); ++n)
                w.PutCode(gain_code.at(static_cast<uint32_t>(c.gains[n] - c.gains[n - 1] + 18)));
        }
        for (const ChannelSpec& c : b.ch)
            if (c.present) {
                for (int d : c.deltas) w.PutCode(scale_code.at(static_cast<uint32_t>(d + 60)));
                for (uint32_t j = 0; j < c.indices.size(); ++j) w.Put(c.indices[j], j == 0 || j >= 8 ? 3 : 4);
            }
        const uint32_t log2n = Read(cx + 788), width = LevelWidth(b.gain);
        for (uint32_t k = 0; k < 2; ++k) {
            const ChannelSpec& c = b.ch[k];
            if (!c.present) continue;
            const CoefTables& t = k == 1 && b.mid_side ? mid_side : normal;
            PutPairs(w, t, c.pairs, log2n, width);
            w.PutCode(t.code.at(1));
        }
    }

    BlockSpec RandomBlock(std::mt19937& rng, bool first) {
        BlockSpec b;
        b.mid_side = rng() % 3 == 0;
        b.gain = 20 + rng() % 60;
        const uint32_t region = NoiseRegionBands();
        for (uint32_t k = 0; k < 2; ++k) {
            ChannelSpec& c = b.ch[k];
            c.present = first || rng() % 5 != 0;
            if (!c.present) continue;
            int32_t g = 10 + static_cast<int32_t>(rng() % 60);
            for (uint32_t j = 0; j < region; ++j) {
                c.flags.push_back(rng() % 2);
                if (c.flags.back()) {
                    if (!c.gains.empty()) g = std::clamp(g + static_cast<int32_t>(rng() % 37) - 18, 18, 120);
                    c.gains.push_back(g);
                }
            }
            if (envelope_mode)
                for (uint32_t j = 0; j < 10; ++j) c.indices.push_back(static_cast<uint8_t>(rng() % (j == 0 || j >= 8 ? 8 : 16)));
            else
                for (uint32_t j = 0; j < bands; ++j) c.deltas.push_back(static_cast<int>(rng() % 21) - 10);
            c.pairs = RandomPairs(rng, k == 1 && b.mid_side ? mid_side : normal, b.gain, Coded(c), 60);
        }
        return b;
    }

    void Packetize(const std::vector<BitWriter>& frames, uint32_t size) {
        CodecFixture::Packetize(frames, size, Read(cx + 8) + 3);
    }
    // Decodes as the container driver does; with pull_pcm the block's PCM is pulled,
    // otherwise the output stage counts as having delivered each block up to its tail.
    uint32_t DecodeAll(uint32_t step_pieces) {
        return CodecFixture::DecodeAll(stream, step_pieces, [this](uint32_t) {
            if (pull_pcm) return PullPcm();
            for (uint32_t c = 0; c < 2; ++c) {
                const uint16_t tail = static_cast<uint16_t>(Read(cx + 916));
                WriteBytes(Read(cx + 928) + 112 * c + 56, &tail, 2);
            }
        });
    }
    // The same frames again from the start in packets of another size, fed 1 to step
    // pieces at a time, into fresh records.
    uint32_t Redecode(uint32_t flags, const std::vector<BitWriter>& frames, uint32_t size, uint32_t step) {
        transformed.clear();
        rebuilt.clear();
        envelopes.clear();
        pcm.clear();
        packet_index = packet_offset = 0;
        delivered = 0;
        available = ~0ull;
        Open(flags);
        Packetize(frames, size);
        return DecodeAll(step);
    }
    // Every frame of the decoded block through the context's output routine, in pulls of
    // up to 700 frames.
    void PullPcm() {
        if (pcm_count == 0) pcm_count = AllocData(4), pcm_dest = AllocData(4 * 2048);
        for (int pull = 0; pull < 100; ++pull) {
            WriteWords(pcm_count, {700});
            CallStdcall(0x1f2540, {stream, pcm_count, pcm_dest, 4 * 2048});
            const uint32_t n = Read(pcm_count) & 0xFFFF;
            if (n == 0) return;
            std::vector<int16_t> samples(2 * n);
            std::memcpy(samples.data(), GuestPtr(pcm_dest), 4 * n);
            pcm.insert(pcm.end(), samples.begin(), samples.end());
        }
    }
    bool pull_pcm = false;
    uint32_t pcm_count = 0, pcm_dest = 0;
    std::vector<int16_t> pcm;

    CoefTables normal, mid_side;
    PrefixCode gain_code;
    uint32_t stream = 0, cx = 0, noise_band = 0, bands = 0;
    int32_t noise_start = 0, coded_end = 0, first_coded = 0;
    std::vector<int32_t> edges;
    std::vector<Rebuilt> rebuilt;
    std::vector<Transformed> transformed;
    std::vector<EnvelopeSeen> envelopes;
    bool envelope_mode = false;
};

// Every coded channel's rebuild gets the flags, gains and levels as written; the transform
// gets the rebuilt spectra (mid and side combined) and leaves s/2 REDFT11 of them; cut into
// other packet sizes and fed piece by piece, the stream decodes to the same outputs.
TEST_F(NoiseStreamTest, SideInformationAndOutputsAsWrittenWhateverThePackets) {
    Open();
    ASSERT_GT(NoiseRegionBands(), 2u) << noise_start << " " << coded_end;
    std::mt19937 rng(960);
    std::vector<BlockSpec> blocks;
    std::vector<BitWriter> frames;
    for (int f = 0; f < 8; ++f) {
        blocks.push_back(RandomBlock(rng, f == 0));
        frames.emplace_back();
        WriteBlock(frames.back(), blocks.back());
    }
    // Every frame fits a packet, so each packet has a frame that starts in it.
    uint64_t largest = 0;
    for (const BitWriter& f : frames) largest = std::max(largest, f.bit_count);
    ASSERT_LT(largest, 8u * 345 - 8 - (Read(cx + 8) + 3));
    Packetize(frames, 360);
    ASSERT_EQ(DecodeAll(0), 0u);

    size_t r = 0, t = 0;
    size_t expect_r = 0, expect_t = 0;
    for (const BlockSpec& b : blocks) {
        expect_r += b.ch[0].present + b.ch[1].present;
        const bool any = b.ch[0].present || b.ch[1].present;
        expect_t += b.mid_side && any ? 2 : b.ch[0].present + b.ch[1].present;
    }
    ASSERT_EQ(rebuilt.size(), expect_r);
    ASSERT_EQ(transformed.size(), expect_t);
    for (const BlockSpec& b : blocks) {
        std::vector<float> spectra[2];
        for (uint32_t k = 0; k < 2; ++k) {
            const ChannelSpec& c = b.ch[k];
            if (!c.present) continue;
            ASSERT_LT(r, rebuilt.size());
            const Rebuilt& got = rebuilt[r++];
            EXPECT_EQ(got.flags[0], std::count(c.flags.begin(), c.flags.end(), 1));
            for (size_t j = 0; j < c.flags.size(); ++j) EXPECT_EQ(got.flags[noise_band + j], c.flags[j]) << j;
            EXPECT_EQ(got.gains, c.gains);
            std::vector<int16_t> levels(Coded(c), 0);
            uint32_t cursor = 0;
            for (const Pair& p : c.pairs) {
                cursor += p.run;
                levels[cursor++] = static_cast<int16_t>(p.negative ? -static_cast<int>(p.level) : p.level);
            }
            EXPECT_EQ(got.levels, levels);
            spectra[k] = got.spectrum;
        }
        const bool ms = b.mid_side && (b.ch[0].present || b.ch[1].present);
        for (uint32_t k = 0; k < 2; ++k) {
            if (!b.ch[k].present && !ms) continue;
            ASSERT_LT(t, transformed.size());
            const Transformed& tr = transformed[t++];
            std::vector<double> in(2048), out(2048);
            for (uint32_t i = 0; i < 2048; ++i) {
                const double a = spectra[0].empty() ? 0.0 : spectra[0][i], d = spectra[1].empty() ? 0.0 : spectra[1][i];
                const float want = static_cast<float>(ms ? (k == 0 ? a + d : a - d) : (k == 0 ? a : d));
                ASSERT_EQ(tr.input[i], want) << k << " " << i;
                in[i] = want;
            }
            fftw_plan plan = fftw_plan_r2r_1d(2048, in.data(), out.data(), FFTW_REDFT11, FFTW_ESTIMATE);
            fftw_execute(plan);
            fftw_destroy_plan(plan);
            double peak = 0;
            for (double v : out) peak = std::max(peak, std::fabs(v * tr.scale / 2));
            for (uint32_t i = 0; i < 2048; ++i) ASSERT_NEAR(tr.output[i], out[i] * tr.scale / 2, 5e-6 * peak) << i;
        }
    }
    EXPECT_EQ(r, rebuilt.size());
    EXPECT_EQ(t, transformed.size());

    // The same frames in other packets, fed in pieces: the same outputs, bit for bit.
    const std::vector<Transformed> first = transformed;
    for (const auto& [size, step] : {std::pair<uint32_t, uint32_t>{345, 0}, {512, 0}, {345, 3}, {400, 1}}) {
        ASSERT_EQ(Redecode(0x0003, frames, size, step), 0u) << size << " " << step << " after " << transformed.size();
        ASSERT_EQ(transformed.size(), first.size()) << size;
        for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(transformed[i].output, first[i].output) << size << " " << i;
    }
}


// Envelope mode: the ten indices of every coded channel (37 bits) become the envelope that
// the predictor conversion and the builder give for them, silent channels a flat one; the
// noise ratios follow from that envelope; the same whatever the packets.
TEST_F(NoiseStreamTest, EnvelopeModeIndicesBecomeTheBuiltEnvelope) {
    Open(0x0002);
    std::mt19937 rng(121);
    std::vector<BlockSpec> blocks;
    std::vector<BitWriter> frames;
    for (int f = 0; f < 6; ++f) {
        blocks.push_back(RandomBlock(rng, f == 0));
        if (f == 3) blocks.back().ch[1].present = false;
        frames.emplace_back();
        WriteBlock(frames.back(), blocks.back());
    }
    Packetize(frames, 400);
    ASSERT_EQ(DecodeAll(0), 0u);
    const std::vector<EnvelopeSeen> seen = envelopes;

    // The expected envelopes by the conversion and the builder called directly.
    const uint32_t idx = AllocData(16), coefs = AllocData(40), scratch = AllocData(112), env = AllocData(4 * 2048);
    WriteWords(scratch + 104, {env});
    size_t e = 0;
    for (const BlockSpec& b : blocks) {
        if (!b.ch[0].present && !b.ch[1].present) continue;
        for (uint32_t k = 0; k < 2; ++k) {
            const ChannelSpec& c = b.ch[k];
            if (!c.present) continue;  // the envelope rebuild runs for coded channels only
            ASSERT_LT(e, seen.size());
            const EnvelopeSeen& got = seen[e++];
            WriteBytes(idx, c.indices.data(), 10);
            CallStdcall(0x1f9ddf, {cx, idx, coefs, 10});
            ASSERT_EQ(CallStdcall(0x1fa0a7, {cx, coefs, scratch}), 0u);
            for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(got.envelope[i], F(env + 4 * i)) << e << " " << i;
            EXPECT_EQ(got.normaliser, F(scratch + 108));
            // Noise ratios from the envelope's mean power per noise band.
            std::vector<float> power;
            for (uint32_t n = 0; n < c.flags.size(); ++n) {
                if (!c.flags[n]) continue;
                const int32_t j = static_cast<int32_t>(noise_band + n);
                const int32_t start = std::max(edges[j], noise_start), end = std::min(coded_end, edges[j + 1]);
                double sum = 0;
                for (int32_t i = start; i < end; ++i) sum += double(got.envelope[i]) * got.envelope[i];
                power.push_back(static_cast<float>(sum / (end - start)));
            }
            ASSERT_EQ(got.count, power.size());
            for (size_t i = 0; i + 1 < power.size(); ++i)
                EXPECT_EQ(got.ratios[i], static_cast<float>(std::sqrt(power[i] * (F(0x22f1d4) / double(power.back())))));
            if (!power.empty()) {
                EXPECT_EQ(got.ratios.back(), 1.0f);
            }
        }
    }
    EXPECT_EQ(e, seen.size());

    for (const auto& [size, step] : {std::pair<uint32_t, uint32_t>{345, 2}, {512, 1}}) {
        ASSERT_EQ(Redecode(0x0002, frames, size, step), 0u) << size;
        ASSERT_EQ(envelopes.size(), seen.size());
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(envelopes[i].envelope, seen[i].envelope) << size << " " << i;
    }
}

// PCM through the real tail store and the context's output routine: the same samples,
// whatever the packets and pieces.
TEST_F(NoiseStreamTest, PcmIsTheSameWhateverThePackets) {
    pull_pcm = true;
    Open();
    std::mt19937 rng(124);
    std::vector<BitWriter> frames;
    for (int f = 0; f < 8; ++f) {
        frames.emplace_back();
        WriteBlock(frames.back(), RandomBlock(rng, f == 0));
    }
    Packetize(frames, 360);
    ASSERT_EQ(DecodeAll(0), 0u);
    const std::vector<int16_t> first = pcm;
    ASSERT_GE(first.size(), 2u * 2048 * 6);
    EXPECT_GT(std::count_if(first.begin(), first.end(), [](int16_t v) { return v != 0; }), 2048);
    for (const auto& [size, step] : {std::pair<uint32_t, uint32_t>{345, 2}, {512, 1}}) {
        ASSERT_EQ(Redecode(0x0003, frames, size, step), 0u) << size;
        EXPECT_EQ(pcm, first) << size;
    }
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test

