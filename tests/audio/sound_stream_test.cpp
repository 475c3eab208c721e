/*
 * Drives the stream overrides with packets built in guest memory and checks the words they write
 * back. An accepted packet waits in the voice's queue until mixing, or a direct PullStreamPacket
 * call, decodes it into the stream's samples and puts it among the playing packets. Mixing past
 * its end frame then writes its status and completed size, while a flush or release ends it early.
 * Tests that pull packets themselves hold SoundLock while they do so.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/mixer.h"
#include "audio/sound_overrides.h"
#include "audio/sound_voices.h"
#include "sound_test_support.h"

namespace TW_TEST_FILE_ID {

// Works out to about 0.501, the factor expected on a voice whose headroom no test has changed.
const float kHeadroomGain = std::pow(10.0f, -600.0f / 2000.0f);

// Each field is a guest address, not a value, so a copy of this struct still refers to the same
// packet and the same result words.
struct GuestPacket {
    uint32_t record = 0;     // the media packet
    uint32_t buffer = 0;
    uint32_t completed = 0;  // completed-size word
    uint32_t status = 0;     // status word
};

// Both result words start as 0xCCCCCCCC, so a test can tell a word the override wrote, even with
// 0, from one it left alone. The record holds buffer, size, completed address, status address and
// event, in that order.
GuestPacket MakePacket(uint32_t bytes, uint32_t event = 0) {
    GuestPacket p;
    p.record = GuestScratch(20);
    p.buffer = GuestScratch(bytes);
    p.completed = GuestScratch(4);
    p.status = GuestScratch(4);
    WriteGuestU32(p.completed, 0xCCCCCCCC);
    WriteGuestU32(p.status, 0xCCCCCCCC);
    WriteGuestU32(p.record, p.buffer);
    WriteGuestU32(p.record + 4, bytes);
    WriteGuestU32(p.record + 8, p.completed);
    WriteGuestU32(p.record + 12, p.status);
    WriteGuestU32(p.record + 16, event);
    return p;
}

// A format of 0 passes no format record; the tests then count two bytes to a frame. The last 8
// bytes of the descriptor stay zero. The returned handle is the guest address the override stored
// in the out word.
uint32_t CreateStream(uint32_t max_packets, uint32_t format, uint32_t callback = 0, uint32_t flags = 0) {
    uint32_t d = GuestScratch(24);
    WriteGuestU32(d, flags);
    WriteGuestU32(d + 4, max_packets);
    WriteGuestU32(d + 8, format);
    WriteGuestU32(d + 12, callback);
    uint32_t out = GuestScratch(4);
    EXPECT_EQ(CallOverride(DSoundCreateStream, {d, out}), 0u);
    return ReadGuestU32(out);
}

uint32_t Process(uint32_t stream, const GuestPacket& p) { return CallOverride(DSoundStreamProcess, {stream, p.record, 0}); }

// Takes SoundLock itself, and a std::mutex must not be locked twice by one thread, so code that
// already holds the lock calls FindVoice directly. The lock covers the lookup only, not later use
// of the pointer.
SoundVoice* Voice(uint32_t handle) {
    std::lock_guard<std::mutex> lock(SoundLock);
    return FindVoice(handle);
}

uint32_t StreamStatus(uint32_t stream) {
    uint32_t out = GuestScratch(4);
    CallOverride(DSoundStreamGetStatus, {stream, out});
    return ReadGuestU32(out);
}

using SoundStream = SoundStateTest;

// The four packets form one ramp that rises by 20 a frame, so a lost, repeated or reordered frame
// shows up as a wrong level. The highest sample is 20 * 1199 = 23980, which still fits in 16 bits.
TEST_F(SoundStream, PacketsPlayInOrderAndCompleteOnePacketAtATime) {
    uint32_t stream = CreateStream(2, MakeWaveFormat(1, 1, 48000, 2, 16));
    EXPECT_EQ(ReadGuestU32(stream), 0x263928u);  // the library's stream method table
    std::vector<GuestPacket> packets;
    for (int n = 0; n < 4; ++n) {
        packets.push_back(MakePacket(2 * 300));
        for (int i = 0; i < 300; ++i) WriteGuestU16(packets[n].buffer + 2 * i, static_cast<uint16_t>(20 * (300 * n + i)));
    }
    // The status is 1 while the stream can take another packet and 0 once its maximum of two is
    // outstanding.
    EXPECT_EQ(StreamStatus(stream), 1u);
    EXPECT_EQ(Process(stream, packets[0]), 0u);
    EXPECT_EQ(Process(stream, packets[1]), 0u);
    EXPECT_EQ(ReadGuestU32(packets[1].status), 0x8000000Au);
    EXPECT_EQ(ReadGuestU32(packets[1].completed), 0u);
    // Full: refused, its words untouched.
    EXPECT_EQ(StreamStatus(stream), 0u);
    EXPECT_EQ(Process(stream, packets[2]), 0x88780032u);
    EXPECT_EQ(ReadGuestU32(packets[2].status), 0xCCCCCCCCu);

    std::vector<float> out(2 * 250);
    MixAudio(out.data(), 250);  // frames 0-249: the first packet is playing, not done
    EXPECT_EQ(ReadGuestU32(packets[0].status), 0x8000000Au);
    MixAudio(out.data(), 250);  // frames 250-499: past the first packet's end (300)
    EXPECT_EQ(ReadGuestU32(packets[0].status), 0u);
    EXPECT_EQ(ReadGuestU32(packets[0].completed), 600u);
    EXPECT_EQ(ReadGuestU32(packets[1].status), 0x8000000Au);
    // Across the packet boundary the samples run on without a gap (full gain after the first block).
    for (int i = 0; i < 250; ++i)
        ASSERT_NEAR(out[2 * i], 20.0f * (250 + i) / 32768.0f * kHeadroomGain, 1e-6) << i;

    // The first packet's completion freed one place. The second is still playing and counts
    // towards the limit, so this packet fills the stream again and the next one is refused.
    EXPECT_EQ(Process(stream, packets[2]), 0u);
    EXPECT_EQ(Process(stream, packets[3]), 0x88780032u);
    // Plays frames 500-599. The second packet ends at frame 600, so reaching the end frame exactly
    // is enough to complete it.
    MixAudio(out.data(), 100);
    EXPECT_EQ(ReadGuestU32(packets[1].status), 0u);
    EXPECT_EQ(ReadGuestU32(packets[2].status), 0x8000000Au);
    // Decoded samples well behind the position are dropped.
    SoundVoice* v = Voice(stream);
    EXPECT_GE(v->first_stream_frame, 300u);
    // The sample store must hold exactly the frames from first_stream_frame up to the total
    // decoded, so dropping old samples has to move first_stream_frame by the same number of
    // frames.
    EXPECT_EQ(v->stream_samples.size(), (v->stream_frames_total - v->first_stream_frame) * v->channels);
}

// The 200 bytes make 100 frames. After 40 frames the packet is still playing and blocks the next
// one; the second mix takes the position to 120, past its end, and frees the place.
TEST_F(SoundStream, MaximumZeroAcceptsOnePacketAtATime) {
    uint32_t stream = CreateStream(0, 0);
    GuestPacket a = MakePacket(200), b = MakePacket(200);
    EXPECT_EQ(Process(stream, a), 0u);
    EXPECT_EQ(Process(stream, b), 0x88780032u);
    std::vector<float> out(2 * 80);
    MixAudio(out.data(), 40);  // pulls the packet: playing still counts
    EXPECT_EQ(Process(stream, b), 0x88780032u);
    MixAudio(out.data(), 80);
    EXPECT_EQ(ReadGuestU32(a.status), 0u);
    EXPECT_EQ(Process(stream, b), 0u);
    // A packet address of 0 and a handle that belongs to no voice give the same code as a full
    // stream.
    EXPECT_EQ(CallOverride(DSoundStreamProcess, {stream, 0, 0}), 0x88780032u);
    EXPECT_EQ(CallOverride(DSoundStreamProcess, {0x1234, b.record, 0}), 0x88780032u);
}

// An ADPCM block holds 36 bytes and 64 frames per channel, so 144 stereo bytes are 144 / 72 = 2
// blocks, or 128 frames. With 16384 channels the block size is 36 * 16384 = 9 * 65536, whose low
// 16 bits are 0.
TEST_F(SoundStream, PacketSizesBecomeFrames) {
    struct Case {
        uint16_t tag, channels, block_align, bits;
        uint32_t bytes;
        uint64_t frames;
    } cases[] = {
        {0x69, 2, 72, 4, 144, 128},   // two stereo ADPCM blocks
        {0x69, 1, 36, 4, 100, 128},   // a partial block is not decoded
        {1, 2, 4, 16, 4098, 1024},    // trailing bytes of no whole frame are ignored
        {1, 1, 1, 8, 5, 5},
        {0x69, 16384, 0, 4, 100, 0},  // a block size that overflows to 0 holds no frame
    };
    for (const Case& c : cases) {
        uint32_t stream = CreateStream(4, MakeWaveFormat(c.tag, c.channels, 48000, c.block_align, c.bits));
        GuestPacket first = MakePacket(c.bytes), second = MakePacket(c.bytes);
        Process(stream, first);
        Process(stream, second);
        std::lock_guard<std::mutex> lock(SoundLock);
        SoundVoice* v = FindVoice(stream);
        // Two packets were queued, so two pulls succeed and the third finds the queue empty. A
        // packet that holds no frame is still pulled like the others.
        ASSERT_TRUE(PullStreamPacket(v));
        ASSERT_TRUE(PullStreamPacket(v));
        EXPECT_FALSE(PullStreamPacket(v));
        EXPECT_EQ(v->playing_packets[0].end_frame, c.frames);
        // End frames count from the start of the stream, not of the packet: in the first case they
        // are 128 and then 256.
        EXPECT_EQ(v->playing_packets[1].end_frame, 2 * c.frames);
        EXPECT_EQ(v->stream_samples.size(), 2 * c.frames * c.channels);
    }
}

// One packet is playing and two are queued when the stream is flushed or released, so both lists
// must be emptied and each packet reported as aborted with 0 bytes completed.
TEST_F(SoundStream, FlushAndReleaseAbortOutstandingPackets) {
    for (bool release : {false, true}) {
        uint32_t stream = CreateStream(3, 0);
        GuestPacket p[3] = {MakePacket(200), MakePacket(200), MakePacket(200)};
        Process(stream, p[0]);
        {
            // The inner scope gives the lock back before the next guest call.
            std::lock_guard<std::mutex> lock(SoundLock);
            PullStreamPacket(FindVoice(stream));  // the first one is playing
        }
        Process(stream, p[1]);
        Process(stream, p[2]);
        if (release) {
            EXPECT_EQ(CallOverride(DSoundVoiceRelease, {stream}), 0u);
            EXPECT_EQ(Voice(stream), nullptr);
        } else {
            EXPECT_EQ(CallOverride(DSoundStreamFlush, {stream}), 0u);
        }
        for (const GuestPacket& packet : p) {
            EXPECT_EQ(ReadGuestU32(packet.status), 0x80004004u);
            EXPECT_EQ(ReadGuestU32(packet.completed), 0u);
        }
        if (!release) {
            GuestPacket next = MakePacket(200);
            EXPECT_EQ(Process(stream, next), 0u);
            std::lock_guard<std::mutex> lock(SoundLock);
            SoundVoice* v = FindVoice(stream);
            // A flush keeps the voice usable but restarts its frame count, so the new 200-byte
            // packet ends at 100 instead of following on from the old ones.
            EXPECT_EQ(v->position, 0.0);
            PullStreamPacket(v);
            EXPECT_EQ(v->first_stream_frame, 0u);
            EXPECT_EQ(v->playing_packets[0].end_frame, 100u);  // starts again at frame 0
        }
    }
}

// The only packet has 50 frames and the mix asks for 100. The position must stop at 50, the end of
// the decoded data, and not run on to 100, or a packet sent later would begin in the past.
TEST_F(SoundStream, StarvedStreamJumpsToTheEndAndStaysSilent) {
    uint32_t stream = CreateStream(1, 0);
    CallOverride(DSoundVoiceSetHeadroom, {stream, 0});
    GuestPacket p = MakePacket(2 * 50);
    for (int i = 0; i < 50; ++i) WriteGuestU16(p.buffer + 2 * i, 16384);
    Process(stream, p);
    std::vector<float> out(2 * 100);
    MixAudio(out.data(), 100);
    // Frames 0-48 play (each needs the next frame too); the rest of the block is silent.
    for (int i = 1; i < 49; ++i) EXPECT_GT(out[2 * i], 0.0f) << i;
    for (int i = 49; i < 100; ++i) EXPECT_EQ(out[2 * i], 0.0f) << i;
    SoundVoice* v = Voice(stream);
    EXPECT_EQ(v->starved_count, 1u);
    EXPECT_EQ(v->position, 50.0);
    EXPECT_EQ(ReadGuestU32(p.status), 0u);
    EXPECT_EQ(ReadGuestU32(p.completed), 100u);
}

// An unknown handle still gets an answer, with 4 in the second word. For a real stream that word
// follows the format: two ADPCM channels of 36 bytes give 72, although the format record says 0.
TEST_F(SoundStream, InformationAndUnsupportedNotifications) {
    uint32_t info = GuestScratch(16);
    CallOverride(DSoundStreamGetInfo, {0x1234, info});
    EXPECT_EQ(ReadGuestU32(info), 0x15u);
    EXPECT_EQ(ReadGuestU32(info + 4), 4u);
    EXPECT_EQ(ReadGuestU32(info + 8), 0u);
    EXPECT_EQ(ReadGuestU32(info + 12), 4096u);

    // The capture starts before the stream is created, so it takes in messages from creation as
    // well as from both packets. Only the first packet carries an event.
    testing::internal::CaptureStderr();
    uint32_t stream = CreateStream(2, MakeWaveFormat(0x69, 2, 44100, 0, 4), 0x1E0000);
    Process(stream, MakePacket(72, 0x99));
    Process(stream, MakePacket(72, 0));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[dsound] stream completion callbacks are not supported"), std::string::npos) << log;
    EXPECT_NE(log.find("[dsound] stream packet completion events are not supported"), std::string::npos) << log;
    CallOverride(DSoundStreamGetInfo, {stream, info});
    EXPECT_EQ(ReadGuestU32(info + 4), 72u);
    EXPECT_EQ(CallOverride(DSoundStreamDiscontinuity, {stream}), 0u);
    // Nothing has been mixed, so both packets are still queued, and the discontinuity call must
    // not drop them.
    EXPECT_EQ(Voice(stream)->queued_packets.size(), 2u);
}

}  // namespace TW_TEST_FILE_ID
