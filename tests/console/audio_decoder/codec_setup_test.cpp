// Stream and context set-up and the band layout against the set-up rules, evaluated here
// on the fixture's own constants.
#include <cmath>
#include <cstring>

#include "codec_fixture.h"
#include "runtime/guest_memory.h"

namespace codec_test {
namespace TW_TEST_FILE_ID {

class CodecSetupTest : public CodecFixture {
protected:
    // Opens a stream; the handle's stream, or 0 with `result` set.
    uint32_t Open(uint32_t version, uint32_t rate, uint32_t channels, uint32_t bytes_per_second, uint32_t flags,
                  uint32_t reserved = 0) {
        const uint32_t holder = AllocData(4);
        result = CallStdcall(kStreamOpen, {holder, 0x1234, input_routine, version, 2048, rate, channels,
                                           bytes_per_second, 0x2e5, flags, reserved});
        if (result != 0) return 0;
        return Read(Read(holder));
    }
    uint32_t result = 0;
};

TEST_F(CodecSetupTest, FrameLengthFollowsRateVersionAndBitRate) {
    struct Row {
        uint32_t rate, bits, version, expected;
    } rows[] = {{8000, 128000, 2, 512},   {11025, 128000, 2, 512},  {16000, 128000, 2, 512},
                {16001, 128000, 2, 1024}, {22050, 128000, 2, 1024}, {32000, 128000, 1, 1024},
                {32000, 128000, 2, 2048}, {44100, 128000, 2, 2048}, {48000, 128000, 2, 2048},
                {48001, 128000, 2, 0},    {44100, 0, 2, 0},         {44100, 128000, 3, 0},
                // A bit rate so low that a frame holds no byte: N doubles until one fits.
                {8000, 1, 2, 4096}};
    for (const Row& r : rows)
        EXPECT_EQ(CallStdcall(kFrameLength, {r.rate, r.bits, 2, r.version}), r.expected) << r.rate << " " << r.bits;
}

TEST_F(CodecSetupTest, StereoBandScaleStreamIsConfiguredByTheRules) {
    const uint32_t stream = Open(2, 44100, 2, 16000, 0x000F);
    ASSERT_NE(stream, 0u) << std::hex << result;
    const uint32_t cx = Read(stream);
    const uint32_t n = 2048;
    EXPECT_EQ(Read(cx + 796), n);
    EXPECT_EQ(Read(cx + 128), 16u);
    EXPECT_EQ(Read(cx + 144), 5u);
    EXPECT_EQ(Read(cx + 132), 256u);
    EXPECT_EQ(Read(cx + 136), 128u);
    EXPECT_EQ(Read(cx + 140), 64u);
    EXPECT_EQ(Read(cx + 788), 11u);
    EXPECT_EQ(Read(cx + 804), 0u);
    EXPECT_EQ(Read(cx + 808), 1864u);
    EXPECT_EQ(Read(cx + 100), 1u);
    EXPECT_EQ(Read(cx + 104), 1u);
    EXPECT_EQ(Read(cx + 820), 1u);
    EXPECT_EQ(F(cx + 832), 0.02f);
    EXPECT_EQ(Read(cx + 72), 3u);
    EXPECT_EQ(Read(cx + 4), 0xFFFFFFFEu);
    EXPECT_EQ(Read(cx + 1012), 0x1f7a57u);
    EXPECT_EQ(Read(cx + 24), 0x2e5u * 8);
    // Bits per sample, the stereo adjustment, the table set and the header field width.
    const float b0 = static_cast<float>(16000.0 * 8.25f / (44100.0 * 2));
    const float b1 = static_cast<float>(static_cast<double>(b0) * 1.375f);
    EXPECT_EQ(F(cx + 52), b0);
    EXPECT_EQ(F(cx + 56), b1);
    EXPECT_EQ(Read(cx + 828), b1 < 1.1f ? 1u : b1 < 1.9f ? 2u : 3u);
    const long v = std::lrint(2048.0 * b0 * 0.2031f);
    const uint32_t width = v <= 1 ? 2 : static_cast<uint32_t>(std::floor(std::log2(v))) + 2;
    EXPECT_EQ(Read(cx + 8), width);
    EXPECT_EQ(Read(cx + 12), width + 11);
    // Noise (44100 class): on when the adjusted bits are below A1.
    EXPECT_EQ(Read(cx + 48), b1 < 0.71f ? 1u : 0u);
    EXPECT_EQ(Read(stream + 408), Read(cx + 48) ? 0x1f2571u : 0x1f2897u);
    EXPECT_EQ(Read(stream + 412), 0x1f8721u);
    EXPECT_EQ(Read(stream + 356), 0x1f4dc0u);
    EXPECT_EQ(Read(stream + 48), input_routine);
    EXPECT_EQ(Read(stream + 52), 0x1234u);
    EXPECT_EQ(Read(stream + 56), stream);
    EXPECT_EQ(Read(stream + 88), 15u);
    EXPECT_EQ(Read(stream + 96), 1u);
    EXPECT_EQ(Read(stream + 44), 1u);
    // Output routine: both processor tests pass with the runtime's identification.
    EXPECT_EQ(Read(cx + 1016), 0x1f7071u);
    EXPECT_EQ(Read(cx + 1020), 0x1f97afu);
    EXPECT_EQ(Read(cx + 1024), 0x1f94d9u);
    // Block-size lists: one frame-long block, copied to all three.
    for (uint32_t list : {164u, 372u, 580u}) {
        EXPECT_EQ(Read(cx + list), 1u);
        EXPECT_EQ(Read(cx + list + 4), n);
        EXPECT_EQ(Read(cx + list + 68), 0u);
        EXPECT_EQ(Read(cx + list + 132), 0xFFFFFFFFu);
    }
    // Channel records.
    const uint32_t nb = Read(cx + 848);
    for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t ch = Read(cx + 928) + 112 * c;
        EXPECT_EQ(Read(ch + 4), Read(cx + 936) + 4 * nb * c);
        EXPECT_EQ(Read(ch + 44), Read(ch + 4));
        EXPECT_EQ(Read(ch + 48), Read(cx + 932) + 4 * n * c);
        EXPECT_EQ(Read(ch + 60), Read(ch + 48) + 4 * (n / 2));
        EXPECT_EQ(Read(ch + 64), Read(cx + 948) + 2 * c);
        EXPECT_EQ(Read(ch + 68), Read(cx + 948) + 2 * n * 2 + 2 * c * (n >> 4));
        EXPECT_EQ(Read(ch + 32), 1864u);
        EXPECT_EQ(ReadGuestU32(ch + 56) & 0xFFFF, n);
    }
    const uint32_t ch0 = Read(cx + 928);
    EXPECT_EQ(Read(ch0 + 20), Read(cx + 828) == 1 ? 0x1fe2d8u : Read(cx + 828) == 2 ? 0x1fb650u : 0x1faf80u);
    // The transform buffer is 32-byte aligned, zeroed, with its distance before it.
    const uint32_t transform = Read(cx + 932);
    EXPECT_EQ(transform % 32, 0u);
    EXPECT_GE(GuestPtr(transform)[-1], 1u);
    EXPECT_LE(GuestPtr(transform)[-1], 32u);
    for (uint32_t i = 0; i < 4 * 2 * n; i += 4) ASSERT_EQ(Read(transform + i), 0u);
    for (uint32_t i = 0; i < 2 * 2 * n + 512 + 4; ++i) ASSERT_EQ(GuestPtr(Read(cx + 948))[i], 0u);
    EXPECT_EQ(Read(cx + 1040), 0x1ff530u);
    EXPECT_EQ(Read(cx + 1060), 0x203330u);
    EXPECT_EQ(Read(cx + 1068), 0x201530u);
}

// The header field width follows the image's K4: two values either side of the product's
// power of two, each giving the width its product rounds to.
TEST_F(CodecSetupTest, HeaderFieldWidthFollowsTheImagesFactor) {
    const float b0 = static_cast<float>(16000.0 * 8.25f / (44100.0 * 2));
    for (const double product : {1023.4, 1024.6}) {
        const float k4 = static_cast<float>(product / (2048.0 * b0));
        WriteFloat(0x2636c4, k4);
        const uint32_t stream = Open(2, 44100, 2, 16000, 0x000F);
        ASSERT_NE(stream, 0u) << std::hex << result;
        const uint32_t cx = Read(stream);
        ASSERT_EQ(F(cx + 52), b0);
        const long v = std::lrint(2048.0 * b0 * k4);
        const uint32_t width = static_cast<uint32_t>(std::floor(std::log2(v))) + 2;
        EXPECT_EQ(width, product < 1024 ? 11u : 12u);
        EXPECT_EQ(Read(cx + 8), width) << k4;
        EXPECT_EQ(Read(cx + 12), width + 11) << k4;
    }
}

TEST_F(CodecSetupTest, BandEdgesFollowTheFixedListsAndTheCriticalFrequencies) {
    const uint32_t stream = Open(2, 44100, 2, 16000, 0x000F);
    ASSERT_NE(stream, 0u);
    const uint32_t cx = Read(stream);
    const uint32_t lists = Read(cx + 944), counts = Read(cx + 940);
    // Block length 128 (index 4): the fixed list rounded to multiples of 4.
    const uint32_t expected[] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 72, 92, 128};
    EXPECT_EQ(Read(counts + 16), 12u);
    for (uint32_t j = 0; j <= 12; ++j) EXPECT_EQ(Read(lists + 104 * 4 + 4 * j), expected[j]) << j;
    // Block lengths 2048 and 1024 are computed from the critical frequencies.
    static const uint16_t crit[25] = {102,  198,  301,  404,  513,  627,  771,  919,  1083, 1268, 1479, 1722, 2003,
                                      2317, 2704, 3149, 3702, 4398, 5303, 6397, 7702, 9498, 12003, 15497, 24503};
    const float ratio = static_cast<float>(1.03125f / 44100.0);
    for (uint32_t k = 0; k < 2; ++k) {
        const uint32_t u = 4096 >> k, l = u / 2;
        const float scaled = static_cast<float>(static_cast<double>(ratio) * u);
        std::vector<int> edges{0};
        for (int i = 0; i < 25; ++i) {
            const int p = 4 * static_cast<int>(std::trunc(
                              static_cast<float>((crit[i] * static_cast<double>(scaled) + 0.53125f) * 0.2421875f)));
            if (p > edges.back()) edges.push_back(p);
            if (edges.back() > static_cast<int>(l)) break;
        }
        edges.back() = static_cast<int>(l);
        EXPECT_EQ(Read(counts + 4 * k), edges.size() - 1) << k;
        for (size_t j = 0; j < edges.size(); ++j) EXPECT_EQ(static_cast<int>(Read(lists + 104 * k + 4 * j)), edges[j]);
    }
    EXPECT_EQ(Read(cx + 848), Read(counts));
    EXPECT_EQ(Read(cx + 852), lists);
}

TEST_F(CodecSetupTest, QuarterRootTablesAreExactAndTheProbeCacheDecidesTheOutputRoutine) {
    WriteWords(0x208978, {0});  // the guarded probe failed before
    const uint32_t stream = Open(2, 44100, 2, 16000, 0x000F);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(Read(Read(stream) + 1016), 0x1f68e6u);
    for (uint32_t i = 0; i < 4096; ++i) {
        const double x = Bits2F(0x3F800000u | i << 11);
        ASSERT_EQ(F(0x493cc0 + 4 * i), static_cast<float>(1.3125 / std::sqrt(std::sqrt(x)))) << i;
    }
    for (uint32_t e = 1; e <= 254; ++e) {
        const double x = Bits2F(e << 23);
        ASSERT_EQ(F(0x4938c0 + 4 * e), static_cast<float>(1.3125 / std::sqrt(std::sqrt(x)))) << e;
    }
    // Mono keeps the default output routine and takes the mono coefficient routine.
    const uint32_t mono = Open(2, 44100, 1, 16000, 0x000F);
    ASSERT_NE(mono, 0u);
    EXPECT_EQ(Read(Read(mono) + 1016), 0x1f79ecu);
    EXPECT_EQ(Read(mono + 412), 0x1f8701u);
}

// The processor tests fill their caches once: the multimedia test counts its calls and
// answers from its cache after the first; cached answers of 0 keep the default output.
TEST_F(CodecSetupTest, ProcessorTestsFillAndAnswerFromTheirCaches) {
    ASSERT_NE(Open(2, 44100, 2, 16000, 0x000F), 0u);
    EXPECT_EQ(ReadWords(0x208970, 3), (std::vector<uint32_t>{1, 1, 1}));  // counter, reported, probed
    EXPECT_EQ(Read(0x481378), 1u);
    ASSERT_NE(Open(2, 44100, 2, 16000, 0x000F), 0u);
    EXPECT_EQ(Read(0x208970), 2u);
    WriteWords(0x481378, {0});
    WriteWords(0x208974, {0, 0xFFFFFFFFu});
    const uint32_t stream = Open(2, 44100, 2, 16000, 0x000F);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(Read(Read(stream) + 1016), 0x1f79ecu);
    EXPECT_EQ(ReadWords(0x208970, 3), (std::vector<uint32_t>{3, 0, 0xFFFFFFFFu}));  // no probe after a 0
}

TEST_F(CodecSetupTest, ParametersSelectBlockSizesTablesAndModes) {
    struct Row {
        uint32_t version, rate, channels, bps, flags;
        uint32_t m, levels, first, table_set, band_mode, header_mode;
    } rows[] = {
        // Without bit 2 (or bit 1) one block size whatever bits 3 and 4 say.
        {2, 44100, 2, 16000, 0x001B, 1, 1, 0, 0, 1, 1},
        {2, 44100, 2, 16000, 0x001D, 1, 1, 0, 0, 1, 0},
        // Few bytes per channel: 2 << shift, lowered to N/128.
        {2, 44100, 2, 6000, 0x0006, 2, 2, 0, 0, 0, 1},
        {2, 44100, 2, 6000, 0x001E, 16, 5, 0, 0, 0, 1},
        // 22050 Hz: table set 3 whatever the bit rate; version 1 codes from coefficient 3.
        {2, 22050, 1, 40000, 0x0001, 1, 1, 0, 3, 1, 0},
        {1, 22050, 2, 4000, 0x0000, 1, 1, 3, 3, 0, 0},
        // From 32000 Hz the adjusted bits per sample pick the set: below K2 1, below K3 2.
        {2, 44100, 2, 7000, 0x0001, 1, 1, 0, 1, 1, 0},
        {2, 44100, 2, 10000, 0x0001, 1, 1, 0, 2, 1, 0},
        {2, 32000, 2, 16000, 0x0001, 1, 1, 0, 3, 1, 0},
    };
    for (const Row& r : rows) {
        const uint32_t stream = Open(r.version, r.rate, r.channels, r.bps, r.flags);
        ASSERT_NE(stream, 0u) << std::hex << result << " " << r.flags;
        const uint32_t cx = Read(stream);
        EXPECT_EQ(Read(cx + 128), r.m) << r.flags;
        EXPECT_EQ(Read(cx + 144), r.levels) << r.flags;
        EXPECT_EQ(Read(cx + 804), r.first);
        EXPECT_EQ(Read(cx + 820), r.band_mode);
        EXPECT_EQ(Read(cx + 100), r.header_mode);
        if (r.table_set != 0) EXPECT_EQ(Read(cx + 828), r.table_set);
        const uint32_t n = Read(cx + 796);
        EXPECT_EQ(Read(cx + 808), n - 9 * n / 100);
        if (r.band_mode == 0) {
            EXPECT_EQ(Read(cx + 1004), 0x187aa3u);
            EXPECT_EQ(Read(cx + 44 + Read(cx + 928) - cx), Read(cx + 996));  // envelope work area
        }
        if (r.version == 1) EXPECT_EQ(F(cx + 844), static_cast<float>(std::sqrt(6.5 / n)));
    }
}

// Each channel record's pointers into the context's per-channel arrays, with distinctive
// bases so that a base or a stride taken from a neighbour shows.
TEST_F(CodecSetupTest, ChannelRecordsPointIntoTheirOwnSlices) {
    const uint32_t n = 512, nb = 23;
    for (uint32_t band_mode : {0u, 1u}) {
        SCOPED_TRACE(band_mode);
        const uint32_t cx = AllocData(1072), records = AllocData(224);
        WriteBytes(records, std::string(224, '\xEE').data(), 224);
        WriteWords(cx + 796, {n});
        WriteBytes(cx + 88, "\x02\x00", 2);
        WriteWords(cx + 848, {nb});
        WriteWords(cx + 820, {band_mode});
        WriteWords(cx + 804, {7, 300});
        WriteWords(cx + 156, {0x1F0});
        WriteWords(cx + 928, {records, 0x20000000, 0x30000000});  // +932 transform, +936 band values
        WriteWords(cx + 948, {0x40000000});
        WriteWords(cx + 976, {0x50000000, 0x60000000, 0x70000000, 0x80000000});  // +976 .. +988
        WriteWords(cx + 996, {0x90000000});
        CallStdcall(0x1f1fbe, {cx});
        for (uint32_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c);
            const uint32_t ch = records + 112 * c, values = 0x30000000 + 4 * nb * c,
                           transform = 0x20000000 + 4 * n * c;
            const uint32_t work = band_mode == 0 ? 0x90000000 + 4 * n * c : values;
            EXPECT_EQ(ReadWords(ch, 14), (std::vector<uint32_t>{0, values, 0x50000000 + nb * c,
                                                                0x60000000 + 4 * nb * c, 0x70000000 + 4 * nb * c, 0,
                                                                0, 0, 293, 0, 0, work, transform, 0}));
            EXPECT_EQ(Read(ch + 56) & 0xFFFF, 0x1F0u);
            EXPECT_EQ(ReadWords(ch + 60, 3),
                      (std::vector<uint32_t>{transform + 4 * (n / 2), 0x40000000 + 2 * c,
                                             0x40000000 + 2 * n * 2 + 2 * c * (n >> 4)}));
            EXPECT_EQ(ReadWords(ch + 72, 10), (std::vector<uint32_t>{0x40000000 + 2 * c, 0, 0, 0, 0, 0, transform,
                                                                     0x80000000 + 4 * nb * c, work, 0}));
        }
    }
}

// The initialiser's optional twelfth argument receives 0; a second initialisation of the
// same stream only rewrites the run/level slot.
TEST_F(CodecSetupTest, InitialiserResultWordAndASecondInitialisation) {
    const uint32_t stream_record = CallStdcall(0x1f1f05, {0, 0}), word = AllocData(4);
    ASSERT_NE(stream_record, 0u);
    WriteWords(word, {0xAAAA});
    EXPECT_EQ(CallStdcall(0x1f2b62, {stream_record, 2, 2048, 44100, 2, 16000, 128, 0x000F, 0, 0, 0, word}), 0u);
    EXPECT_EQ(Read(word), 0u);
    const uint32_t cx = Read(stream_record);
    EXPECT_EQ(Read(stream_record + 48), 0x1f2b15u);  // the built-in input, on the stream itself
    EXPECT_EQ(Read(stream_record + 52), stream_record);
    WriteWords(cx + 1012, {0});
    WriteWords(cx + 796, {0x5EC0});
    WriteWords(word, {0xBBBB});
    EXPECT_EQ(CallStdcall(0x1f2b62, {stream_record, 2, 2048, 22050, 1, 8000, 64, 0, 0, 0, 0, word}), 0u);
    EXPECT_EQ(Read(cx + 1012), 0x1f7a57u);
    EXPECT_EQ(Read(cx + 796), 0x5EC0u);
    EXPECT_EQ(Read(word), 0xBBBBu);
}

// A new stream state is cleared over exactly its 416 bytes (the block after it keeps its
// bytes) with +44 = 1; a reset reader has words +0 .. +36 cleared, sequence 15, the flag
// and the first-packet mark, and the word after them kept.
TEST_F(CodecSetupTest, StreamStateAndReaderResetWriteExactlyTheirWords) {
    const uint32_t at = heap_next;
    WriteWords(at + 416, {0x5E471E});
    const uint32_t stream_record = CallStdcall(0x1f1f05, {0, 0});
    ASSERT_EQ(stream_record, at);
    std::vector<uint32_t> expected(104, 0);
    expected[11] = 1;
    EXPECT_EQ(ReadWords(stream_record, 104), expected);
    EXPECT_EQ(Read(at + 416), 0x5E471Eu);

    const uint32_t reader = AllocData(56);
    for (uint32_t i = 0; i < 56; i += 4) WriteWords(reader + i, {0xA5A50000 + i});
    CallStdcall(0x1f4b00, {reader, 0x51});
    expected.assign(14, 0);
    expected[10] = 15, expected[11] = 0x51, expected[12] = 1, expected[13] = 0xA5A50000 + 52;
    EXPECT_EQ(ReadWords(reader, 14), expected);
}

TEST_F(CodecSetupTest, UnsupportedParametersAndAllocationFailures) {
    Open(2, 44100, 3, 16000, 0x000F);
    EXPECT_EQ(result, kUnsupported);
    Open(2, 44100, 2, 16000, 0x000F, 1);
    EXPECT_EQ(result, kUnsupported);
    Open(2, 48001, 2, 16000, 0x000F);  // no frame length: refused before configuring
    EXPECT_EQ(result, kUnsupported);
    allocation_calls = 0;
    fail_allocation_at = 0;  // the handle
    Open(2, 44100, 2, 16000, 0x000F);
    EXPECT_EQ(result, kEOutOfMemory);
    allocation_calls = 0;
    fail_allocation_at = 1;  // the stream state
    Open(2, 44100, 2, 16000, 0x000F);
    EXPECT_EQ(result, kEOutOfMemory);
    for (int at = 2; at < 9; ++at) {  // the context and its buffers: reported as E_FAIL
        allocation_calls = 0;
        fail_allocation_at = at;
        Open(2, 44100, 2, 16000, 0x000F);
        EXPECT_EQ(result, kEFail) << at;
    }
}

TEST_F(CodecSetupTest, NoiseCutOffByRateClass) {
    struct Row {
        uint32_t version, rate, channels, bps;
    } rows[] = {{2, 44100, 2, 4000}, {2, 44100, 1, 16000}, {2, 22050, 1, 3000}, {2, 22050, 1, 2000},
                {2, 22050, 1, 8000}, {2, 16000, 1, 2000},  {2, 16000, 1, 900},  {2, 11025, 1, 1500},
                {2, 8000, 1, 200},   {2, 8000, 1, 1100},   {2, 8000, 1, 700},   {1, 32000, 1, 2000},
                {1, 32000, 1, 5000}, {1, 32000, 1, 9000},
                // Both sides of B0 against K8 (16000) and A8 (11025); a version-2 rate between
                // two classes takes the lower one; version 1 takes a class only at its exact rate.
                {2, 16000, 1, 800},  {2, 11025, 1, 1000}, {2, 12000, 1, 1500}, {1, 22050, 1, 2000},
                {1, 16000, 1, 2000}, {1, 11025, 1, 1500}};
    for (const Row& r : rows) {
        const uint32_t stream = Open(r.version, r.rate, r.channels, r.bps, 0x0001);
        ASSERT_NE(stream, 0u) << r.rate << " " << r.bps;
        const uint32_t cx = Read(stream);
        const float b0 = F(cx + 52), b1 = F(cx + 56), k8 = 0.4375f;
        float hf = static_cast<float>(r.rate * static_cast<double>(k8));
        bool on = true;
        auto mul = [&](float f) { hf = static_cast<float>(static_cast<double>(hf) * f); };
        int cls = 0;
        if (r.version == 2)
            cls = r.rate >= 44100 ? 44100 : r.rate >= 22050 ? 22050 : r.rate >= 16000 ? 16000 : r.rate >= 11025 ? 11025 : 8000;
        else if (r.rate == 44100 || r.rate == 22050 || r.rate == 16000 || r.rate == 11025 || r.rate == 8000)
            cls = static_cast<int>(r.rate);
        switch (cls) {
            case 44100: b1 < 0.71f ? mul(0.83f) : void(on = false); break;
            case 22050: if (b1 >= 1.9f) on = false; else if (b1 >= 1.1f) mul(0.62f); else mul(0.57f); break;
            case 16000: if (b0 > k8) mul(k8); else mul(0.66f); break;
            case 11025: mul(0.62f); break;
            case 8000: if (b0 <= 0.27f) mul(k8); else if (b0 > 1.35f) on = false; else mul(0.39f); break;
            default: if (b0 >= 1.61f) mul(1.35f); else if (b0 >= 0.57f) mul(0.57f); else mul(k8); break;
        }
        EXPECT_EQ(F(cx + 956), hf) << r.rate << " " << r.bps;
        // +968 keeps the creation's 1 except in the two cases that set 3.
        EXPECT_EQ(Read(cx + 968), (cls == 16000 && b0 > k8) || (cls == 11025 && b0 >= 0.93f) ? 3u : 1u)
            << r.version << " " << r.rate << " " << r.bps;
        const uint32_t counts = Read(cx + 940), lists = Read(cx + 944);
        if (on && r.version == 2) {
            EXPECT_EQ(Read(cx + 48), 1u);
            const float ratio = static_cast<float>(1.03125f / static_cast<double>(r.rate));
            for (uint32_t k = 0; k < Read(cx + 144); ++k) {
                const uint32_t count = Read(counts + 4 * k);
                const int p = static_cast<int>(std::trunc(static_cast<float>(
                    static_cast<double>(2 * Read(cx + 796) >> k) * ratio * hf + k8)));
                uint32_t start = count - 1;
                for (uint32_t i = 1; i < count; ++i)
                    if (static_cast<int>(Read(lists + 104 * k + 4 * i)) > p) {
                        start = i - 1;
                        break;
                    }
                EXPECT_EQ(Read(Read(cx + 972) + 4 * k), start);
            }
            EXPECT_EQ(Read(cx + 960), Read(Read(cx + 972)));
            EXPECT_EQ(Read(stream + 408), 0x1f2571u);
            EXPECT_EQ(Read(cx + 1004), 0x1f8efbu);
        } else if (!on) {
            EXPECT_EQ(Read(cx + 48), 0u);
            EXPECT_EQ(Read(stream + 408), 0x1f2897u);
            EXPECT_EQ(Read(cx + 1004), 0u);
        }
    }
}

TEST_F(CodecSetupTest, VersionOneBandListWithoutAnEndKeepsAllEdgesAndNoiseNeedsACriticalFrequencyAbove) {
    // 8000 Hz: positions crit * 1024 / 8000 * 1.03125 + K8; only the last ones pass N = 512.
    const uint32_t stream = Open(1, 8000, 1, 1000, 0x0001);
    ASSERT_NE(stream, 0u);
    const uint32_t cx = Read(stream), lists = Read(cx + 944);
    static const uint16_t crit[25] = {102,  198,  301,  404,  513,  627,  771,  919,  1083, 1268, 1479, 1722, 2003,
                                      2317, 2704, 3149, 3702, 4398, 5303, 6397, 7702, 9498, 12003, 15497, 24503};
    const float ratio = static_cast<float>(1.03125f / 8000.0);
    uint32_t count = 25;
    for (uint32_t i = 0; i < 25; ++i) {
        const int pos = static_cast<int>(std::trunc(static_cast<float>(crit[i] * 1024.0 * ratio + 0.4375f)));
        if (pos > 512) {
            EXPECT_EQ(Read(lists + 4 * (i + 1)), 512u);
            count = i + 1;
            break;
        }
        EXPECT_EQ(static_cast<int>(Read(lists + 4 * (i + 1))), pos) << i;
    }
    EXPECT_EQ(Read(Read(cx + 940)), count);
    // Noise (8000 Hz class, B0 between A9 and A10): cut-off HF x A11; the first band is the
    // first critical frequency above it.
    const float hf = static_cast<float>(static_cast<double>(static_cast<float>(8000 * 0.4375)) * 0.39f);
    EXPECT_EQ(F(cx + 956), hf);
    uint32_t first = 0;
    while (crit[first] <= static_cast<int>(hf)) ++first;
    EXPECT_EQ(Read(cx + 48), 1u);
    EXPECT_EQ(Read(Read(cx + 972)), first);

    // Critical frequencies that all stay below N and below the cut-off: all 25 edges as
    // computed, count 25, and no noise substitution.
    uint16_t low[25];
    for (int i = 0; i < 25; ++i) low[i] = static_cast<uint16_t>(10 * (i + 1) + 3);
    WriteBytes(kCritical, low, sizeof low);
    const uint32_t second = Open(1, 8000, 1, 1000, 0x0001);
    ASSERT_NE(second, 0u);
    const uint32_t cx2 = Read(second);
    EXPECT_EQ(Read(Read(cx2 + 940)), 25u);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(static_cast<int>(Read(Read(cx2 + 944) + 4 * (i + 1))),
                  static_cast<int>(std::trunc(static_cast<float>(low[i] * 1024.0 * ratio + 0.4375f))));
    EXPECT_EQ(Read(cx2 + 48), 0u);
    EXPECT_EQ(Read(second + 408), 0x1f2897u);
}

// A new context: 1,072 cleared bytes with the creation's presets; a failed allocation
// gives 0.
TEST_F(CodecSetupTest, ANewContextHoldsItsPresetsOverClearedBytes) {
    const uint32_t block = heap_next;
    ASSERT_EQ(CallStdcall(0x1f2e83, {}), block);
    EXPECT_EQ(heap_next - block, 1072u);
    std::vector<uint32_t> expected(1072 / 4, 0);
    for (const auto& [offset, value] : std::vector<std::pair<uint32_t, uint32_t>>{
             {60, 9}, {64, 511}, {120, 1}, {128, 1}, {836, 64}, {968, 1}, {1004, 0x1f8efb}})
        expected[offset / 4] = value;
    const float wide = 0.04f, half = 0.5f;
    std::memcpy(&expected[832 / 4], &wide, 4);
    std::memcpy(&expected[840 / 4], &half, 4);
    EXPECT_EQ(ReadWords(block, 1072 / 4), expected);
    fail_allocation_at = allocation_calls;
    EXPECT_EQ(CallStdcall(0x1f2e83, {}), 0u);
}

// The aligned block: size + alignment bytes asked for, the address rounded up past the
// block's start, the distance (1 .. alignment) in the byte before it.
TEST_F(CodecSetupTest, AlignedBlocksKeepTheirDistanceInTheByteBefore) {
    struct Row {
        uint32_t start_offset, size, alignment, aligned_offset;
    } rows[] = {{0x40, 100, 32, 0x60}, {0x44, 100, 32, 0x60}, {0x5F, 7, 32, 0x60},
                {0x44, 100, 16, 0x50}, {0x41, 100, 2, 0x42},  {0x40, 100, 16, 0x50}};
    for (const Row& r : rows) {
        heap_next = kHeapBase + r.start_offset;
        EXPECT_EQ(CallStdcall(0x1f4278, {r.size, r.alignment}), kHeapBase + r.aligned_offset) << r.start_offset;
        EXPECT_EQ(heap_next - (kHeapBase + r.start_offset), (r.size + r.alignment + 15) & ~15u);
        EXPECT_EQ(GuestPtr(kHeapBase + r.aligned_offset)[-1], r.aligned_offset - r.start_offset);
    }
    fail_allocation_at = allocation_calls;
    EXPECT_EQ(CallStdcall(0x1f4278, {100, 32}), 0u);
}

// The configuration's early refusals leave what they have not reached, and a buffer that
// cannot be had stops it with E_OUTOFMEMORY, the buffers before it kept and nothing of the
// later steps written.
TEST_F(CodecSetupTest, ConfigurationStopsWhereItsPartsSay) {
    constexpr uint32_t kMarker = 0xC0DE5EED;
    const auto fresh = [&] {
        const uint32_t cx = CallStdcall(0x1f2e83, {});
        for (uint32_t offset : {16u, 20u, 24u, 84u, 100u, 908u, 928u, 932u, 936u, 940u, 944u, 948u, 996u, 1016u})
            WriteWords(cx + offset, {kMarker});
        return cx;
    };
    // More than two channels: version and the three flag fields only.
    uint32_t cx = fresh();
    EXPECT_EQ(CallStdcall(0x1f47d6, {cx, 1, 2048, 44100, 3, 24000, 0x2e5, 0x27, 0}), kUnsupported);
    EXPECT_EQ(Read(cx + 68), 1u);
    EXPECT_EQ(Read(cx + 820), 1u);
    EXPECT_EQ(Read(cx + 108), 0x20u);
    EXPECT_EQ(Read(cx + 100), kMarker);
    // A non-zero ninth word: the block modes and the noise level too, no rate.
    cx = fresh();
    EXPECT_EQ(CallStdcall(0x1f47d6, {cx, 2, 2048, 44100, 2, 16000, 0x2e5, 0x27, 1}), kUnsupported);
    EXPECT_EQ(ReadWords(cx + 100, 2), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(Read(cx + 128), 8u);
    EXPECT_EQ(F(cx + 832), 0.02f);
    EXPECT_EQ(Read(cx + 84), kMarker);
    EXPECT_EQ(Read(cx + 928), kMarker);
    // Envelope mode without noise at 44100 Hz: six buffers, then the work areas (+996 only
    // allocated when still 0).
    const uint32_t order[] = {928, 948, 932, 940, 944, 936, 996};
    for (uint32_t at = 0; at < 7; ++at) {
        SCOPED_TRACE(at);
        cx = fresh();
        WriteWords(cx + 996, {0});
        fail_allocation_at = allocation_calls + static_cast<int>(at);
        EXPECT_EQ(CallStdcall(0x1f47d6, {cx, 2, 2048, 44100, 2, 16000, 0x2e5, 0x06, 0}), kEOutOfMemory);
        for (uint32_t i = 0; i < 7; ++i) {
            const uint32_t v = Read(cx + order[i]);
            if (i < at) EXPECT_TRUE(v != 0 && v != kMarker) << order[i];
            if (i == at) EXPECT_EQ(v, 0u) << order[i];
            if (i > at) EXPECT_EQ(v, order[i] == 996 ? 0u : kMarker) << order[i];
        }
        EXPECT_EQ(Read(cx + 24), kMarker);
        EXPECT_EQ(Read(cx + 1016), kMarker);
    }
    // A work area already present is kept.
    cx = fresh();
    fail_allocation_at = -1;
    EXPECT_EQ(CallStdcall(0x1f47d6, {cx, 2, 2048, 44100, 2, 16000, 0x2e5, 0x06, 0}), 0u);
    EXPECT_EQ(Read(cx + 996), kMarker);
    EXPECT_EQ(Read(cx + 24), 0x2e5u * 8);
    // The header length split into words and bits, and the rise start cleared.
    const uint32_t header_bits = Read(cx + 12);
    EXPECT_EQ(header_bits, Read(cx + 8) + 11);
    EXPECT_EQ(ReadWords(cx + 16, 2), (std::vector<uint32_t>{header_bits / 32, header_bits % 32}));
    EXPECT_EQ(Read(cx + 908), 0u);
}

}  // namespace TW_TEST_FILE_ID
}  // namespace codec_test
