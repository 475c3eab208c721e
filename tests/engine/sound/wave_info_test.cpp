// The WAVE view of a sound's byte array: parsing, the three sample conversions against
// their formulas on random samples, the write-back of the headers, and images that sox
// reads after the round trip.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "support/child_process.h"
#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {

// Guest addresses of the routines under test. Their order matters: the parse fills the record, a
// conversion changes the samples and the format fields in place, and the write-back then shrinks
// the image around them.
constexpr uint32_t kConstruct = 0x7f5a0, kPadEven = 0x7f5b0, kParse = 0x7f660, kTo8BitHalfRate = 0x7ed30,
                   kTo8Bit = 0x7eeb0, kHalfRate = 0x7efd0, kWriteBack = 0x7f920;
constexpr uint32_t kRemove = 0x303e0;

// A WAVE image assembled on the host.
struct Image {
    std::vector<uint8_t> bytes;
    // Low byte first, as WAVE files store numbers: 0x4321 becomes 0x21, 0x43.
    void U16(uint32_t v) { bytes.push_back(v & 0xff), bytes.push_back(v >> 8 & 0xff); }
    void U32(uint32_t v) { U16(v & 0xffff), U16(v >> 16); }
    void Tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
    // The size field holds the payload's real length, and the zero byte after an odd payload is
    // not counted: 37 bytes give a size of 37 but take up 38.
    void Chunk(const char* tag, const std::vector<uint8_t>& payload) {
        Tag(tag);
        U32(static_cast<uint32_t>(payload.size()));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        if (payload.size() & 1) bytes.push_back(0);
    }
    // Must come after the last chunk, since it takes the size from the bytes present. The RIFF
    // size leaves out the tag and the size field itself, hence the 8, and it replaces the 0
    // written at offset 4.
    void FinishRiffSize() {
        const uint32_t size = static_cast<uint32_t>(bytes.size() - 8);
        for (int i = 0; i < 4; ++i) bytes[4 + i] = size >> (8 * i) & 0xff;
    }
};

// The tests fill this by position, so the order of the members matters. The loop bounds reach the
// image only when sampler is true.
struct WaveSpec {
    uint32_t channels, rate, bits;
    std::vector<uint8_t> samples;
    bool sampler = false;
    uint32_t loop_start = 0, loop_end = 0;
    std::vector<uint8_t> trailing;  // a "LIST" chunk behind the data when not empty
    uint16_t format_tag = 1;
};

// Gives 20 bytes: the 16 common ones, a count of 2 extra bytes and those two bytes. With its
// header the chunk takes 28, so the next chunk starts at offset 40 of an image from BuildWave.
std::vector<uint8_t> FmtPayload(const WaveSpec& s) {
    Image p;
    p.U16(s.format_tag);
    p.U16(s.channels);
    p.U32(s.rate);
    // Bytes per second: 22,050 Hz in 16-bit stereo gives 88,200.
    p.U32(s.rate * s.channels * s.bits / 8);
    p.U16(s.channels * s.bits / 8);
    p.U16(s.bits);
    p.U16(2);
    p.U16(0x4321);  // samples per block when the tag is Xbox ADPCM
    return p.bytes;
}

// The chunks come in the order "fmt ", "smpl", "data", "LIST". Only the last lies behind the
// samples, so shrinking the data moves that one and leaves the format and loop fields where the
// parse found them.
Image BuildWave(const WaveSpec& s) {
    Image w;
    w.Tag("RIFF");
    w.U32(0);
    w.Tag("WAVE");
    w.Chunk("fmt ", FmtPayload(s));
    if (s.sampler) {
        Image p;
        // Seven filler words put the loop count at payload offset 28. One more word follows, then
        // the loop record at 36, with the start at its offset 8 and the end at 12. The payload is
        // 15 words, or 60 bytes.
        for (int i = 0; i < 7; ++i) p.U32(0x1000 + i);
        p.U32(1);  // loops
        p.U32(0);
        p.U32(0xAB);
        p.U32(0);
        p.U32(s.loop_start);
        p.U32(s.loop_end);
        p.U32(0);
        p.U32(0);
        w.Chunk("smpl", p.bytes);
    }
    w.Chunk("data", s.samples);
    if (!s.trailing.empty()) w.Chunk("LIST", s.trailing);
    w.FinishRiffSize();
    return w;
}

// The engine's routines run on a WAVE image in guest memory, and the tests compare the image and
// the 68-byte record with values worked out on the host.
struct WaveInfoTest : EngineFixture {
    void SetUp() override {
        EngineFixture::SetUp();
        // The array removal under the checked one: this-call (index, count, size), ret 12.
        Fake(kRemove, Stdcall(3, [this](GuestContext* c, const std::vector<uint32_t>& a) {
                 removes.push_back({a[0], a[1], a[2]});
                 // Just the count is lowered and no byte is moved, so a chunk found in its new
                 // place was put there by the write-back itself.
                 WriteGuestU32(c->ecx + 4, ReadGuestU32(c->ecx + 4) - a[1]);
                 return 0u;
             }));
    }
    // The image in a guest byte array with room to spare behind it.
    uint32_t Load(const std::vector<uint8_t>& image) {
        const uint32_t n = static_cast<uint32_t>(image.size());
        data = AllocData(n + 64);
        WriteBytes(data, image.data(), n);
        // The 64 bytes behind the image are 0xEE, so a scan that runs past the end finds no tag
        // there.
        WriteBytes(data + n, std::vector<uint8_t>(64, 0xEE).data(), 64);
        array = MakeArray(data, n, n);
        info = AllocData(68);
        // Each word gets a pattern with its own offset, so a field the engine never writes can be
        // recognised: the one at 56 would still read 0x5A5A0000 + 56.
        for (uint32_t i = 0; i < 68; i += 4) WriteGuestU32(info + i, 0x5A5A0000 + i);
        EXPECT_EQ(CallThiscall(kConstruct, info), info);
        return info;
    }
    std::vector<uint8_t> Bytes(uint32_t address, uint32_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(GuestPtr(address));
        return {p, p + n};
    }
    // The length is read from the array's count, so after a write-back this is the shortened
    // image.
    std::vector<uint8_t> Current() { return Bytes(data, ReadGuestU32(array + 4)); }
    // Some fields hold a value and others an address inside the image. The latter need a second
    // read: ReadGuestU32(Field(0)) is the sample rate.
    uint32_t Field(uint32_t offset) { return ReadGuestU32(info + offset); }
    uint32_t data = 0, array = 0, info = 0;
    std::vector<std::vector<uint32_t>> removes;
};

// 0xFFFFFFFF rounds up past 32 bits and gives 0. The this pointer is a junk number, so the result
// has to come from the argument alone.
TEST_F(WaveInfoTest, PadEvenRoundsUp) {
    for (auto [n, want] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 2}, {2, 2}, {3, 4}, {0xFFFFFFFF, 0}})
        EXPECT_EQ(CallThiscall(kPadEven, 0x51515151, {n}), want) << n;
}

TEST_F(WaveInfoTest, ParseFindsTheChunksAndTheirFields) {
    WaveSpec spec{2, 22050, 16, std::vector<uint8_t>(37, 0x11), true, 100, 400, {1, 2, 3}};
    // This tag makes the parse take over the samples per block; with tag 1 the same bytes are in
    // the chunk but are ignored, as the end of the test shows.
    spec.format_tag = 0x69;
    const Image w = BuildWave(spec);
    Load(w.bytes);
    EXPECT_EQ(CallThiscall(kParse, info, {array}), 1u);
    // The RIFF header takes 12 bytes and each chunk header 8, so the format payload is at 20 and
    // the sampler chunk at 20 + 20 = 40. Its 60 bytes and two headers put the samples at 116.
    const uint32_t fmt = data + 20, smpl = data + 40, payload = smpl + 8 + 60 + 8;
    // The first five fields are the addresses of the rate, the bytes per second, the block align,
    // the bits and the channels. A conversion changes the image through them.
    EXPECT_EQ(Field(0), fmt + 4);
    EXPECT_EQ(Field(4), fmt + 8);
    EXPECT_EQ(Field(8), fmt + 12);
    EXPECT_EQ(Field(12), fmt + 14);
    EXPECT_EQ(Field(16), fmt + 2);
    EXPECT_EQ(Field(20), 0x00694321u);  // samples per block, then the format tag
    EXPECT_EQ(Field(24), 16u);
    // The address of the data chunk's size field, followed by that of the RIFF size; the
    // write-back updates both.
    EXPECT_EQ(Field(28), payload - 4);
    EXPECT_EQ(Field(32), data + 4);
    EXPECT_EQ(Field(36), payload);
    // The end of the samples leaves out the pad byte that follows the 37 bytes.
    EXPECT_EQ(Field(40), payload + 37);
    EXPECT_EQ(Field(44), 37u);
    EXPECT_EQ(Field(48), data + static_cast<uint32_t>(w.bytes.size()));
    EXPECT_EQ(Field(52), 1u);
    // The loop record, 8 bytes of chunk header plus 36 of payload behind the tag.
    EXPECT_EQ(Field(56), smpl + 44);
    // The new data size starts out equal to the old one, so a write-back without a conversion has
    // nothing to remove.
    EXPECT_EQ(Field(60), 37u);
    EXPECT_EQ(Field(64), 0u);
    EXPECT_EQ(memcpys.size(), 0u);  // the header copy is the engine's own, not the C runtime's

    // Another format tag keeps samples per block at 0.
    spec.format_tag = 1;
    Load(BuildWave(spec).bytes);
    EXPECT_EQ(CallThiscall(kParse, info, {array}), 1u);
    EXPECT_EQ(Field(20), 0x00010000u);
}

TEST_F(WaveInfoTest, ParseFailuresLeaveTheImage) {
    const WaveSpec spec{1, 44100, 16, std::vector<uint8_t>(8, 0x22)};
    Image no_wave = BuildWave(spec);
    // One letter in the wrong case is enough for a tag not to match. Offset 8 is the "WAVE" tag,
    // 12 the "fmt " tag and 12 + 28 = 40 the "data" tag.
    no_wave.bytes[8] = 'w';
    Image no_fmt = BuildWave(spec);
    no_fmt.bytes[12] = 'F';
    Image no_data = BuildWave(spec);
    no_data.bytes[12 + 28] = 'D';
    // A chunk size of 0xFFFFFFF8 in front of the data ends the scan.
    Image endless;
    endless.Tag("RIFF");
    endless.U32(0);
    endless.Tag("WAVE");
    endless.Chunk("fmt ", FmtPayload(spec));
    endless.Tag("junk");
    endless.U32(0xFFFFFFF8);
    endless.Chunk("data", spec.samples);
    // So does one whose padded size would take the scan back over the chunks before it.
    Image backwards;
    backwards.Tag("RIFF");
    backwards.U32(0);
    backwards.Tag("WAVE");
    backwards.Chunk("fmt ", FmtPayload(spec));
    backwards.Tag("junk");
    const uint32_t fmt_bytes = 8 + ((static_cast<uint32_t>(FmtPayload(spec).size()) + 1) & ~1u);
    // The chunk takes 28 bytes, so the size is -36, or 0xFFFFFFDC. Adding it and the 8 header
    // bytes to the position of "junk" wraps around to 28 bytes before it, and a scan that accepted
    // this would never end.
    backwards.U32(0u - fmt_bytes - 8);  // back onto the "fmt " chunk, which leads here again
    backwards.Chunk("data", spec.samples);
    for (const Image* image : {&no_wave, &no_fmt, &no_data, &endless, &backwards}) {
        Load(image->bytes);
        EXPECT_EQ(CallThiscall(kParse, info, {array}), 0u);
        EXPECT_EQ(Current(), image->bytes);
        // The field was filled with 0x5A5A0034 by Load, so a 0 shows that the loop count is set
        // even when the parse fails.
        EXPECT_EQ(Field(52), 0u);
    }
    // Without "smpl" the loop count stays 0 and the loop address as it was.
    Load(BuildWave(spec).bytes);
    EXPECT_EQ(CallThiscall(kParse, info, {array}), 1u);
    EXPECT_EQ(Field(52), 0u);
    EXPECT_EQ(Field(56), 0x5A5A0000u + 56);
    // A sampler chunk of 0xFFFFFFF7 bytes behind the data ends the last scan: no loops.
    Image tail = BuildWave(spec);
    tail.Tag("smpX");
    tail.U32(0xFFFFFFF7);
    Load(tail.bytes);
    EXPECT_EQ(CallThiscall(kParse, info, {array}), 1u);
    EXPECT_EQ(Field(52), 0u);
}

// A tag in the last four bytes of the image still names its chunk for "fmt " (the tag is
// compared while it lies inside the image) but not for "smpl", whose tag must begin more
// than four bytes before the end.
TEST_F(WaveInfoTest, ParseComparesATagInTheLastFourBytes) {
    const WaveSpec spec{1, 22050, 8, std::vector<uint8_t>(6, 0x33)};
    Image fmt_last;
    fmt_last.Tag("RIFF");
    fmt_last.U32(0);
    fmt_last.Tag("WAVE");
    // The data comes before the format here, which shows that the chunks are found in either
    // order.
    fmt_last.Chunk("data", spec.samples);
    fmt_last.Tag("fmt ");
    Load(fmt_last.bytes);
    const uint32_t end = data + static_cast<uint32_t>(fmt_last.bytes.size());
    EXPECT_EQ(CallThiscall(kParse, info, {array}), 1u);
    // The tag starts at end - 4, so its payload would start at end + 4, and the bits are 14 bytes
    // into that. The address is only computed; nothing of the chunk is there.
    EXPECT_EQ(Field(12), end + 4 + 14);  // the payload would lie past the end
    EXPECT_EQ(Field(44), 6u);

    Image smpl_last = BuildWave(spec);
    smpl_last.Tag("smpl");
    Load(smpl_last.bytes);
    EXPECT_EQ(CallThiscall(kParse, info, {array}), 1u);
    EXPECT_EQ(Field(52), 0u);
    EXPECT_EQ(Field(56), 0x5A5A0000u + 56);
}

// The conversions' formulas, evaluated here.
std::vector<uint8_t> Reference8BitHalfRate(const std::vector<int16_t>& in, uint32_t count) {
    std::vector<uint8_t> out;
    // The first pair has no predecessor, so the first sample takes its place and counts three
    // times in all.
    int64_t q = in.empty() ? 0 : in[0], r = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t a = in[2 * i], b = in[2 * i + 1], v = r + q + 2 * a + b + 0x20000;
        q = b;
        int64_t t = (v + 512) & ~int64_t{0x3ff};
        // Full scale sums to 0x3fffc, which would round up to 0x40000 and give 256, too much for a
        // byte.
        if (t > 0x3fc00) t = 0x3fc00;
        out.push_back(static_cast<uint8_t>(t >> 10));
        r = v - t;
    }
    return out;
}
// The same error feedback without the halving: one sample in, one byte out. Adding 127 rather than
// 128 makes an exact half round down, so a remainder of 128 is carried on.
std::vector<uint8_t> Reference8Bit(const std::vector<int16_t>& in, uint32_t count) {
    std::vector<uint8_t> out;
    int64_t r = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t v = in[i] + 0x8000 + r;
        int64_t t = (v + 127) & ~int64_t{0xff};
        if (t > 0xff00) t = 0xff00;
        out.push_back(static_cast<uint8_t>(t >> 8));
        r = v - t;
    }
    return out;
}
// Needs no clamp: the remainder stays between -2 and 1, so v + 2 is at most 0x3fffc + 1 + 2 =
// 0x3ffff and still fits the 18-bit mask. The bias is taken off again at the end to return to
// signed samples.
std::vector<int16_t> ReferenceHalfRate16(const std::vector<int16_t>& in, uint32_t count) {
    std::vector<int16_t> out;
    int64_t q = in.empty() ? 0 : in[0], r = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t a = in[2 * i], b = in[2 * i + 1], v = r + q + 2 * a + b + 0x20000;
        q = b;
        const int64_t t = (v + 2) & 0x3fffc;
        out.push_back(static_cast<int16_t>((t >> 2) - 0x8000));
        r = v - t;
    }
    return out;
}
// Samples of 8 bits are unsigned already, so there is no bias. Four of them sum to at most 0x3fc,
// and with the remainder and the rounding to 0x3ff, so here too the mask cuts nothing off.
std::vector<uint8_t> ReferenceHalfRate8(const std::vector<uint8_t>& in, uint32_t count) {
    std::vector<uint8_t> out;
    int64_t q = in.empty() ? 0 : in[0], r = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t a = in[2 * i], b = in[2 * i + 1], v = r + q + 2 * a + b;
        q = b;
        const int64_t t = (v + 2) & 0x3fc;
        out.push_back(static_cast<uint8_t>(t >> 2));
        r = v - t;
    }
    return out;
}

std::vector<uint8_t> Le16(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    // The cast to unsigned comes before the shift, so a negative sample gives its plain bit
    // pattern: -32768 becomes 0x00, 0x80.
    for (int16_t v : s) b.push_back(static_cast<uint16_t>(v) & 0xff), b.push_back(static_cast<uint16_t>(v) >> 8);
    return b;
}

TEST_F(WaveInfoTest, ConversionsFollowTheirFormulasOnRandomSamples) {
    // A fixed seed, so a failing round fails again with the same samples.
    std::mt19937 rng(146);
    for (int round = 0; round < 60; ++round) {
        // At least 5 bytes. Outputs are at most half as long as the input, so the two bytes
        // checked behind them still lie inside the samples.
        const uint32_t byte_count = 5 + rng() % 400;  // odd and even, a stray last byte too
        std::vector<uint8_t> raw(byte_count);
        for (auto& b : raw) b = static_cast<uint8_t>(rng());
        if (round % 10 == 0) {  // runs at the extremes reach the clamps
            for (size_t i = 0; i + 1 < raw.size(); i += 2) raw[i] = round % 20 ? 0xff : 0, raw[i + 1] = round % 20 ? 0x7f : 0x80;
        }
        std::vector<int16_t> in16;
        for (size_t i = 0; i + 1 < raw.size(); i += 2) in16.push_back(static_cast<int16_t>(raw[i] | raw[i + 1] << 8));
        // The rate is always odd, so halving it has to drop a remainder: 8001 becomes 4000.
        const uint32_t rate = 8000 + 2 * (rng() % 40000) + 1;
        // The halving routine comes up twice in four rounds, first with 16-bit and then with 8-bit
        // samples, because it chooses its formula by the bits.
        const uint32_t routine = std::vector<uint32_t>{kTo8BitHalfRate, kTo8Bit, kHalfRate, kHalfRate}[round % 4];
        const uint32_t bits = round % 4 == 3 ? 8 : 16;
        SCOPED_TRACE(testing::Message() << "round " << round << " routine " << std::hex << routine);
        Load(BuildWave({1, rate, bits, raw}).bytes);
        ASSERT_EQ(CallThiscall(kParse, info, {array}), 1u);
        // The output overwrites the input from its start, so this address serves for both.
        const uint32_t samples = Field(36);
        CallThiscall(routine, info);
        std::vector<uint8_t> want;
        uint32_t new_size = 0, want_rate = rate >> 1, want_bits = 8, converted = 1;
        if (routine == kTo8BitHalfRate) {
            // Two 16-bit samples, 4 bytes, make one output byte, and what is left over is dropped:
            // 403 bytes give 100.
            new_size = byte_count / 4;
            want = Reference8BitHalfRate(in16, new_size);
        } else if (routine == kTo8Bit) {
            new_size = byte_count / 2;
            want = Reference8Bit(in16, new_size);
            want_rate = rate;
        } else if (bits == 16) {
            // The count of pairs is rounded down before it is doubled, so the size stays a whole
            // number of 16-bit samples: 403 bytes give 200, not 201.
            new_size = 2 * (byte_count / 4);
            want = Le16(ReferenceHalfRate16(in16, byte_count / 4));
            // The field at 64 becomes 1 only when samples were reduced from 16 to 8 bits; halving
            // the rate leaves it at 0.
            want_bits = 16, converted = 0;
        } else {
            new_size = byte_count / 2;
            want = ReferenceHalfRate8(raw, new_size);
            want_bits = 8, converted = 0;
        }
        EXPECT_EQ(Bytes(samples, static_cast<uint32_t>(want.size())), want);
        // The conversion writes no sample past its output.
        EXPECT_EQ(Bytes(samples + static_cast<uint32_t>(want.size()), 2),
                  std::vector<uint8_t>(raw.begin() + want.size(), raw.begin() + want.size() + 2));
        EXPECT_EQ(Field(60), new_size);
        EXPECT_EQ(ReadGuestU32(Field(0)), want_rate);
        EXPECT_EQ(ReadGuestU32(Field(12)) & 0xffff, want_bits);
        EXPECT_EQ(Field(64), converted);
        // The old size stays in the record after the conversion, as the write-back needs both
        // sizes to work out the shrink.
        EXPECT_EQ(Field(44), byte_count);
    }
}

TEST_F(WaveInfoTest, ConversionExamples) {
    // One conversion by hand: the routine, the format it starts from, the bytes before and after,
    // and the new size and rate.
    struct Case {
        uint32_t routine, bits, rate;
        std::vector<uint8_t> in, out;
        uint32_t new_size, new_rate;
    };
    // In the 8-bit row the first pair sums to 10 + 2 * 10 + 20 = 50, which rounds to 52 and gives
    // 13 with -2 left over. The second sums to -2 + 20 + 60 + 40 = 118 and gives 30. The 24-bit
    // row shows that other sample sizes pass through with data and rate unchanged.
    const std::vector<Case> cases{
        {kTo8Bit, 16, 44100, Le16({0, 0, 0, 0}), {128, 128, 128, 128}, 4, 44100},
        {kTo8Bit, 16, 44100, Le16({-32768, -32768}), {0, 0}, 2, 44100},
        {kTo8Bit, 16, 44100, Le16({32767, 32767}), {255, 255}, 2, 44100},
        // The clamp's remainder of 0xFF carries into the next sample.
        {kTo8Bit, 16, 44100, Le16({32767, -32768}), {255, 1}, 2, 44100},
        {kTo8BitHalfRate, 16, 44100, Le16({0, 0, 0, 0}), {128, 128}, 2, 22050},
        {kHalfRate, 8, 11025, {10, 20, 30, 40}, {13, 30}, 2, 5512},
        {kHalfRate, 24, 22050, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 6, 22050},
    };
    for (const Case& c : cases) {
        Load(BuildWave({1, c.rate, c.bits, c.in}).bytes);
        ASSERT_EQ(CallThiscall(kParse, info, {array}), 1u);
        CallThiscall(c.routine, info);
        EXPECT_EQ(Bytes(Field(36), static_cast<uint32_t>(c.out.size())), c.out);
        EXPECT_EQ(Field(60), c.new_size);
        EXPECT_EQ(ReadGuestU32(Field(0)), c.new_rate);
    }
}

// The 1,000-byte example: 16-bit mono at 44,100 Hz, halved and reduced to 250 bytes, with
// a loop of 100-400 and a chunk behind the data.
TEST_F(WaveInfoTest, WriteBackShrinksTheImage) {
    std::vector<uint8_t> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> trailing{'t', 'a', 'i', 'l', 9, 8, 7};
    const Image w = BuildWave({1, 44100, 16, samples, true, 100, 400, trailing});
    Load(w.bytes);
    ASSERT_EQ(CallThiscall(kParse, info, {array}), 1u);
    CallThiscall(kTo8BitHalfRate, info);
    EXPECT_EQ(Field(60), 250u);
    // Taken before the write-back, which changes the size in the image.
    const uint32_t riff_size = ReadGuestU32(data + 4), end = static_cast<uint32_t>(w.bytes.size());
    EXPECT_EQ(CallThiscall(kWriteBack, info, {array}), 1u);
    EXPECT_EQ(ReadGuestU32(Field(28)), 250u);
    // 1000 - 250 = 750. Both sizes are even, so padding plays no part here.
    EXPECT_EQ(ReadGuestU32(data + 4), riff_size - 750);
    // One channel of 8 bits makes a block of 1 byte, so the bytes per second equal the new rate.
    EXPECT_EQ(ReadGuestU32(Field(8)) & 0xffff, 1u);
    EXPECT_EQ(ReadGuestU32(Field(4)), 22050u);
    // Loop bounds count samples, so they are halved along with the rate: 100 to 400 becomes 50 to
    // 200.
    EXPECT_EQ(ReadGuestU32(Field(56) + 8), 50u);
    EXPECT_EQ(ReadGuestU32(Field(56) + 12), 200u);
    ASSERT_EQ(removes.size(), 1u);
    // The bytes are cut from the end of the array, once the chunk behind the data has been moved
    // down over the gap.
    EXPECT_EQ(removes[0], (std::vector<uint32_t>{end - 750, 750, 1}));
    // The trailing chunk sits right behind the new data.
    const std::vector<uint8_t> now = Current();
    ASSERT_EQ(now.size(), end - 750);
    // A header of 8, the 7 payload bytes and the pad byte.
    const std::vector<uint8_t> tail(w.bytes.end() - 16, w.bytes.end());
    EXPECT_EQ(std::vector<uint8_t>(now.end() - 16, now.end()), tail);

    // Nothing changes without a conversion.
    Load(w.bytes);
    ASSERT_EQ(CallThiscall(kParse, info, {array}), 1u);
    removes.clear();
    EXPECT_EQ(CallThiscall(kWriteBack, info, {array}), 1u);
    EXPECT_EQ(Current(), w.bytes);
    EXPECT_TRUE(removes.empty());
}

// Odd data sizes: the shrink is the difference of the padded sizes, so the chunk behind
// the data lands right behind the padded new data; an odd old size moves its pad byte onto
// the last new sample.
TEST_F(WaveInfoTest, WriteBackShrinksByThePaddedSizes) {
    struct Case {
        uint32_t old_size, new_size, shrink;
    };
    // Padded, 22 and 11 become 22 and 12, a shrink of 10; 21 and 10 become 22 and 10, a shrink of
    // 12; 23 and 11 become 24 and 12, again 12.
    for (const Case& c : std::vector<Case>{{22, 11, 10}, {21, 10, 12}, {23, 11, 12}}) {
        SCOPED_TRACE(c.old_size);
        std::vector<uint8_t> samples(c.old_size);
        for (uint32_t i = 0; i < c.old_size; ++i) samples[i] = static_cast<uint8_t>(0x60 + 5 * i);
        const std::vector<uint8_t> trailing{'t', 'a', 'i', 'l', 0x3C};
        const Image w = BuildWave({1, 22050, 8, samples, false, 0, 0, trailing});
        Load(w.bytes);
        ASSERT_EQ(CallThiscall(kParse, info, {array}), 1u);
        const uint32_t riff_size = ReadGuestU32(data + 4), samples_at = Field(36);
        CallThiscall(kHalfRate, info);
        ASSERT_EQ(Field(60), c.new_size);
        // Copied before the write-back, which may change the last of these samples.
        std::vector<uint8_t> converted = Bytes(samples_at, c.new_size);
        removes.clear();
        EXPECT_EQ(CallThiscall(kWriteBack, info, {array}), 1u);
        EXPECT_EQ(ReadGuestU32(data + 4), riff_size - c.shrink);
        EXPECT_EQ(ReadGuestU32(samples_at - 4), c.new_size);
        ASSERT_EQ(removes.size(), 1u);
        EXPECT_EQ(removes[0][1], c.shrink);
        // An odd new size leaves one pad byte between the samples and the chunk.
        const uint32_t chunk_at = samples_at + c.new_size + (c.new_size & 1);
        EXPECT_EQ(Bytes(chunk_at, 14), std::vector<uint8_t>(w.bytes.end() - 14, w.bytes.end()));
        const uint32_t pad_lands_at = c.old_size - c.shrink;  // the old pad byte, moved with the chunk
        // For 21 bytes the pad byte moves to 21 - 12 = 9, the last of the 10 new samples. For 23
        // it moves to 11, just behind the 11 new samples, and does no harm.
        if ((c.old_size & 1) && pad_lands_at < c.new_size) converted[pad_lands_at] = 0;
        EXPECT_EQ(Bytes(samples_at, c.new_size), converted);
        EXPECT_EQ(Current().size(), w.bytes.size() - c.shrink);
    }
}

// The two entries inside the write-back: at the RIFF size update and at the block-align
// product, esi = the record and ebx = the shrink under the routine's frame.
TEST_F(WaveInfoTest, WriteBackEntries) {
    const std::vector<uint8_t> samples(40, 0x40);
    for (uint32_t entry : {0x7f997u, 0x7f9b9u}) {
        SCOPED_TRACE(testing::Message() << std::hex << entry);
        const Image w = BuildWave({2, 22050, 8, samples, true, 10, 30});
        Load(w.bytes);
        ASSERT_EQ(CallThiscall(kParse, info, {array}), 1u);
        CallThiscall(kHalfRate, info);  // 20 bytes, 11,025 Hz
        const uint32_t riff_size = ReadGuestU32(data + 4);
        removes.clear();
        // The code is entered in the middle of the routine, so the test builds what its start
        // would have left: the saved ebp, 16 bytes of locals, the exception chain's head at ebp -
        // 0xC, and ebx, esi and edi pushed in that order.
        PrepareCall({array});
        guest::Push(&ctx, ctx.ebp);
        ctx.ebp = ctx.esp;
        ctx.esp -= 0x10;
        WriteGuestU32(ctx.ebp - 0xC, ReadGuestU32(ctx.fs_base));
        for (uint32_t reg : {0xB1u, 0x51u, 0xD1u}) guest::Push(&ctx, reg);
        ctx.esi = info;
        // The 40 bytes of samples were halved to 20, and both sizes are even.
        ctx.ebx = 20;
        // The other registers hold junk, so the code after either entry has to work from esi, ebx
        // and the frame.
        ctx.eax = 0xEAEAEAEA, ctx.ecx = 0xECECECEC, ctx.edx = 0xEDEDEDED, ctx.edi = 0xD1D1D1D1;
        LookupGuestFunction(entry)(&ctx);
        EXPECT_EQ(ctx.eax, 1u);
        // The second entry lies behind the update of the RIFF size, which therefore keeps its old
        // value; the rest of the work is the same from both.
        EXPECT_EQ(ReadGuestU32(data + 4), entry == 0x7f997 ? riff_size - 20 : riff_size);
        EXPECT_EQ(ReadGuestU32(Field(8)) & 0xffff, 2u);
        // 11,025 Hz times a block of 2 bytes, and the loop of 10 to 30 is halved to 5 to 15.
        EXPECT_EQ(ReadGuestU32(Field(4)), 22050u);
        EXPECT_EQ(ReadGuestU32(Field(56) + 8), 5u);
        EXPECT_EQ(ReadGuestU32(Field(56) + 12), 15u);
        ASSERT_EQ(removes.size(), 1u);
        EXPECT_EQ(removes[0][1], 20u);
        // The values pushed above come back, which shows that the routine's end found the frame as
        // it expects it.
        EXPECT_EQ(ctx.ebx, 0xB1u);
        EXPECT_EQ(ctx.esi, 0x51u);
    }
}

// Each result opens in sox with the channels, rate, bits and sample count it should have.
std::string Soxi(const std::string& flag, const std::string& path) {
    // The path goes into the shell command without quotes, so it must not contain spaces or other
    // characters the shell treats specially.
    std::string command = "soxi " + flag + " " + path + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return {};
    char line[256] = {};
    std::string out = fgets(line, sizeof line, p) ? line : "";
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST_F(WaveInfoTest, RoundTripsOpenInSox) {
    if (std::system("soxi >/dev/null 2>&1") == 127) GTEST_SKIP() << "soxi not installed";
    std::mt19937 rng(0x7f920);
    // A folder of this process's own: two runs of the suite at once do not meet.
    const std::string folder = MakeTempFolder("wave-round-trip");
    int index = 0;
    for (uint32_t bits : {16u, 8u})
        for (uint32_t channels : {1u, 2u})
            for (uint32_t rate : {44100u, 22050u, 11025u})
                for (uint32_t routine : {kTo8BitHalfRate, kTo8Bit, kHalfRate}) {
                    // The two routines that reduce to 8 bits are run on 16-bit samples only.
                    if (bits == 8 && routine != kHalfRate) continue;
                    // The index counts just the combinations that run, so sampler and trailing
                    // chunks are present in every second one.
                    const bool extras = (index++ % 2) == 0;
                    // At least 300 frames, so the loop of 20 to 200 lies inside the sound.
                    const uint32_t frames = 300 + rng() % 200;
                    std::vector<uint8_t> samples(frames * channels * bits / 8);
                    for (auto& b : samples) b = static_cast<uint8_t>(rng());
                    const std::vector<uint8_t> trailing{'I', 'N', 'F', 'O', 'x', 'y'};
                    const Image w = BuildWave({channels, rate, bits, samples, extras, 20, 200,
                                               extras ? trailing : std::vector<uint8_t>{}});
                    SCOPED_TRACE(testing::Message() << bits << " bits " << channels << " ch " << rate << " Hz "
                                                    << std::hex << routine);
                    Load(w.bytes);
                    ASSERT_EQ(CallThiscall(kParse, info, {array}), 1u);
                    CallThiscall(routine, info);
                    EXPECT_EQ(CallThiscall(kWriteBack, info, {array}), 1u);
                    const std::vector<uint8_t> out = Current();
                    const std::string path = folder + "/round_trip.wav";
                    // The stream is a temporary, so the file is flushed and closed at the end of
                    // this statement, before soxi opens it.
                    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
                    const uint32_t new_bits = routine == kHalfRate ? bits : 8;
                    const uint32_t new_rate = routine == kTo8Bit ? rate : rate / 2;
                    const uint32_t sample_bytes = Field(60);
                    EXPECT_EQ(Soxi("-c", path), std::to_string(channels));
                    EXPECT_EQ(Soxi("-r", path), std::to_string(new_rate));
                    EXPECT_EQ(Soxi("-b", path), std::to_string(new_bits));
                    // soxi reports samples per channel, so the byte count is divided by the sample
                    // size and then by the channels.
                    EXPECT_EQ(Soxi("-s", path), std::to_string(sample_bytes / (new_bits / 8) / channels));
                    if (extras) {
                        // 8 bytes of header and 6 of payload, an even size without a pad byte.
                        const std::vector<uint8_t> tail(w.bytes.end() - 14, w.bytes.end());
                        EXPECT_EQ(std::vector<uint8_t>(out.end() - 14, out.end()), tail);
                    }
                    std::remove(path.c_str());
                }
}

// The guards' catch blocks: the rethrow of the caught text and the name in the history.
TEST_F(WaveInfoTest, CatchBlocksRethrowAndNameTheirRoutine) {
    // Two code addresses and the address of the routine's name for one guarded routine. The first
    // block throws the caught text again, and the second records the name and passes the exception
    // on.
    struct Funclets {
        uint32_t rethrow, unwind, name_text;
    };
    for (const Funclets& f : std::vector<Funclets>{{0x7ee5f, 0x7ee73, 0x244cd0},
                                                  {0x7ef86, 0x7ef9a, 0x244d10},
                                                  {0x7f1e0, 0x7f1f4, 0x244d44},
                                                  {0x7f8ca, 0x7f8de, 0x244e34},
                                                  {0x7facf, 0x7fae3, 0x244e6c}}) {
        SCOPED_TRACE(testing::Message() << std::hex << f.rethrow);
        // The frame base is in the middle of the block, because the catch blocks reach their
        // locals at negative offsets and the stack starts 0x60 below it.
        const uint32_t base = AllocData(0x100) + 0x80;
        history.clear();
        // The caught text's pointer is at -0x18. Adding the address of the block gives each row
        // its own value, so a result from an earlier row can't pass.
        WriteGuestU32(base - 0x18, 0x00C0FFEE + f.rethrow);
        GuestThrowReachedHost t = EnterUntilThrow(f.rethrow, base, base - 0x60);
        // What is thrown is the address of a copy at -0x1c, not the caught variable itself.
        EXPECT_EQ(t.object, base - 0x1c);
        EXPECT_EQ(ReadGuestU32(base - 0x1c), 0x00C0FFEE + f.rethrow);
        EXPECT_EQ(t.throw_info, 0x26950cu);
        t = EnterUntilThrow(f.unwind, base, base - 0x60);
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].args[0], 0x229994u);
        EXPECT_EQ(history[0].args[1], f.name_text);
        // A null object is how the Microsoft C++ runtime is told to rethrow the current exception.
        EXPECT_EQ(t.object, 0u);
    }
}

}  // namespace TW_TEST_FILE_ID
