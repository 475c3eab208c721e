// Xbox ADPCM against ffmpeg. ffmpeg's "adpcm_ima_wav" shares the Xbox block layout
// but computes each step as ((2 * code + 1) * step) >> 3, which rounds differently
// from the shift-and-add form of the Xbox decoder. Its "adpcm_ima_qt" (AIFF-C
// "ima4") uses the shift-and-add form: per channel a 34-byte block of a big-endian
// header (9-bit predictor, 7-bit step index) and 64 codes, low nibble first. So the
// reference here is ffmpeg's ima4 encoder and decoder, with each block laid out
// again as an Xbox block of the same header and codes: Xbox frame 0 is the header
// sample and frames 1-63 are ffmpeg's first 63 samples of the block.
//
// ffmpeg's ima4 decoder carries its exact predictor into the next block when the
// header is close to it; a reset block (step index 0, all codes 0, so it ends on its
// own header) placed before every tested block keeps each block independent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "audio/sound_voices.h"
#include "sound_test_support.h"
#include "support/child_process.h"

namespace TW_TEST_FILE_ID {

constexpr size_t kQtBlock = 34;

void PutBe16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
}
void PutBe32(std::string& s, uint32_t v) {
    PutBe16(s, static_cast<uint16_t>(v >> 16));
    PutBe16(s, static_cast<uint16_t>(v & 0xFFFF));
}
uint16_t Be16(const std::string& s, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

// Blocks of one packet per entry: channel 0's 34 bytes, then channel 1's.
std::string Aiff(const std::string& packets, uint16_t channels) {
    std::string comm;
    PutBe16(comm, channels);
    PutBe32(comm, static_cast<uint32_t>(packets.size() / (kQtBlock * channels)));
    PutBe16(comm, 4);
    comm += std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10);  // 48000 as an 80-bit float
    comm += "ima4";
    comm += std::string(2, '\0');  // empty compression name
    std::string body = "AIFCFVER";
    PutBe32(body, 4);
    PutBe32(body, 0xA2805140);
    body += "COMM";
    PutBe32(body, static_cast<uint32_t>(comm.size()));
    body += comm + "SSND";
    PutBe32(body, static_cast<uint32_t>(packets.size() + 8));
    PutBe32(body, 0);
    PutBe32(body, 0);
    body += packets;
    std::string file = "FORM";
    PutBe32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

std::string SoundData(const std::string& aiff) {
    size_t at = 12;
    while (at + 8 <= aiff.size()) {
        uint32_t size = (static_cast<uint32_t>(Be16(aiff, at + 4)) << 16) | Be16(aiff, at + 6);
        if (aiff.compare(at, 4, "SSND") == 0) return aiff.substr(at + 16, size - 8);
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no SSND chunk";
    return {};
}

std::vector<int16_t> FfmpegDecode(const std::string& packets, uint16_t channels, const std::string& tag) {
    std::string aiff = TempPath(tag + ".aiff"), raw = TempPath(tag + ".raw");
    WriteFileBytes(aiff, Aiff(packets, channels));
    RunTool("ffmpeg -hide_banner -loglevel error -y -i " + aiff + " -f s16le -acodec pcm_s16le " + raw);
    std::string bytes = ReadFileBytes(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// The ima4 packet as an Xbox block: same header sample, step index and codes.
std::string XboxBlock(const std::string& packet, uint16_t channels, int forced_index = -1) {
    std::string block(36u * channels, '\0');
    for (uint16_t c = 0; c < channels; ++c) {
        const size_t qt = c * kQtBlock;
        uint16_t header = Be16(packet, qt);
        uint16_t sample = header & 0xFF80;
        block[4 * c] = static_cast<char>(sample & 0xFF);
        block[4 * c + 1] = static_cast<char>(sample >> 8);
        block[4 * c + 2] = static_cast<char>(forced_index >= 0 ? forced_index : header & 0x7F);
        for (size_t m = 0; m < 32; ++m) block[4 * channels * (m / 4 + 1) + 4 * c + m % 4] = packet[qt + 2 + m];
    }
    return block;
}

// Decodes every packet with the mixer's decoder and requires ffmpeg's values.
void ExpectSameAsFfmpeg(const std::vector<std::string>& packets, uint16_t channels, const std::string& tag) {
    const size_t packet_bytes = kQtBlock * channels;
    std::string stream;
    for (const std::string& p : packets) {
        for (uint16_t c = 0; c < channels; ++c) {
            uint16_t header = Be16(p, c * kQtBlock);
            int16_t sample = static_cast<int16_t>(header & 0xFF80);
            uint16_t reset = static_cast<uint16_t>(sample >= 0 ? sample - 0x100 : sample + 0x100) & 0xFF80;
            std::string block(kQtBlock, '\0');
            block[0] = static_cast<char>(reset >> 8);
            block[1] = static_cast<char>(reset & 0xFF);
            stream += block;
        }
        stream += p;
    }
    std::vector<int16_t> reference = FfmpegDecode(stream, channels, tag);
    ASSERT_EQ(reference.size(), packets.size() * 2 * 64 * channels);
    uint32_t guest = GuestScratch(36u * channels);
    std::vector<float> decoded(64 * channels);
    size_t mismatches = 0;
    for (size_t b = 0; b < packets.size(); ++b) {
        std::string block = XboxBlock(packets[b], channels);
        std::memcpy(GuestPtr(guest), block.data(), block.size());
        DecodeXboxAdpcmBlock(guest, channels, decoded.data());
        for (size_t k = 0; k < 64; ++k)
            for (size_t c = 0; c < channels; ++c) {
                int16_t header_sample = static_cast<int16_t>(Be16(packets[b], c * kQtBlock) & 0xFF80);
                int16_t want = k == 0 ? header_sample : reference[((2 * b + 1) * 64 + k - 1) * channels + c];
                if (decoded[k * channels + c] != want / 32768.0f && mismatches++ < 5)
                    ADD_FAILURE() << tag << " block " << b << " frame " << k << " channel " << c << ": "
                                  << decoded[k * channels + c] * 32768 << " vs " << want;
            }
    }
    EXPECT_EQ(mismatches, 0u);
    (void)packet_bytes;
}

// A test signal that moves slowly, then jumps across the whole range.
std::vector<int16_t> Signal(size_t frames, uint16_t channels) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> noise(-3000, 3000);
    std::vector<int16_t> s(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels; ++c) {
            double t = static_cast<double>(i) / 48000.0;
            double v = 20000 * std::sin(2 * M_PI * (440 + 300 * c) * t) + noise(random);
            if ((i / 700) % 3 == 2) v = ((i / 40) % 2) ? 32767 : -32768;  // full-scale square bursts
            s[i * channels + c] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        }
    return s;
}

using AdpcmReference = SoundStateTest;

TEST_F(AdpcmReference, FfmpegEncodedSignalsDecodeSampleForSample) {
    for (uint16_t channels : {1, 2}) {
        std::string tag = "encoded" + std::to_string(channels);
        std::vector<int16_t> pcm = Signal(64 * 80, channels);
        std::string in = TempPath(tag + "_in.raw"), aiff = TempPath(tag + "_ffmpeg.aiff");
        WriteFileBytes(in, std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
        RunTool("ffmpeg -hide_banner -loglevel error -y -f s16le -ar 48000 -ac " + std::to_string(channels) + " -i " +
                in + " -c:a adpcm_ima_qt " + aiff);
        std::string encoded = SoundData(ReadFileBytes(aiff));
        const size_t packet_bytes = kQtBlock * channels;
        ASSERT_GE(encoded.size(), 70 * packet_bytes);
        std::vector<std::string> packets;
        for (size_t at = 0; at + packet_bytes <= encoded.size(); at += packet_bytes)
            packets.push_back(encoded.substr(at, packet_bytes));
        ExpectSameAsFfmpeg(packets, channels, tag);
    }
}

TEST_F(AdpcmReference, ArbitraryBlocksClampLikeFfmpeg) {
    // Random codes from every step index drive the samples into both limits.
    std::mt19937 random(99);
    for (uint16_t channels : {1, 2}) {
        std::vector<std::string> packets;
        for (int b = 0; b < 200; ++b) {
            std::string packet(kQtBlock * channels, '\0');
            for (auto& ch : packet) ch = static_cast<char>(random() & 0xFF);
            for (uint16_t c = 0; c < channels; ++c) {
                uint16_t index = static_cast<uint16_t>(b < 89 ? b : random() % 89);
                uint16_t header = static_cast<uint16_t>((random() & 0xFF80) | index);
                packet[c * kQtBlock] = static_cast<char>(header >> 8);
                packet[c * kQtBlock + 1] = static_cast<char>(header & 0xFF);
            }
            packets.push_back(packet);
        }
        ExpectSameAsFfmpeg(packets, channels, "random" + std::to_string(channels));
    }
}

TEST_F(AdpcmReference, StepIndexAbove88StartsAt88) {
    std::string packet(kQtBlock, '\x77');
    packet[0] = 0;
    packet[1] = 88;
    std::string block = XboxBlock(packet, 1, 200);
    uint32_t guest = GuestScratch(36);
    std::memcpy(GuestPtr(guest), block.data(), 36);
    std::vector<float> high(64);
    DecodeXboxAdpcmBlock(guest, 1, high.data());
    std::vector<int16_t> reference = FfmpegDecode(packet, 1, "index88");
    ASSERT_EQ(reference.size(), 64u);
    EXPECT_EQ(high[0], 0.0f);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(high[k], reference[k - 1] / 32768.0f) << k;
    EXPECT_EQ(high[1], 32767 / 32768.0f);  // 0 + the largest step and more, clamped
}

TEST_F(AdpcmReference, BufferVoicesReadAdpcmFramesAcrossBlocks) {
    const uint16_t channels = 2;
    std::mt19937 random(5);
    std::vector<std::string> packets;
    std::string blocks;
    for (int b = 0; b < 6; ++b) {
        std::string packet(kQtBlock * channels, '\0');
        for (auto& ch : packet) ch = static_cast<char>(random() & 0xFF);
        for (int c = 0; c < channels; ++c) packet[c * kQtBlock + 1] = static_cast<char>((packet[c * kQtBlock + 1] & 0x80) | (10 * b + c));
        packets.push_back(packet);
        blocks += XboxBlock(packet, channels);
    }
    uint32_t handle = CreateBuffer(0, static_cast<uint32_t>(blocks.size()), MakeWaveFormat(0x69, 2, 48000, 72, 4));
    std::memcpy(GuestPtr(BufferDataAddress(handle)), blocks.data(), blocks.size());
    std::vector<float> expected(6 * 64 * channels);
    uint32_t guest = GuestScratch(static_cast<uint32_t>(blocks.size()));
    std::memcpy(GuestPtr(guest), blocks.data(), blocks.size());
    for (int b = 0; b < 6; ++b) DecodeXboxAdpcmBlock(guest + 72 * b, channels, expected.data() + b * 64 * channels);
    std::lock_guard<std::mutex> lock(SoundLock);
    SoundVoice* v = FindVoice(handle);
    float frame[2];
    // Backwards and forwards, so that the block cache is refilled.
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < 6 * 64; ++i) {
            uint32_t f = pass ? 6 * 64 - 1 - i : i;
            GetAdpcmBlock(v, f, frame);
            ASSERT_EQ(frame[0], expected[f * 2]) << f;
            ASSERT_EQ(frame[1], expected[f * 2 + 1]) << f;
        }
}

}  // namespace TW_TEST_FILE_ID
