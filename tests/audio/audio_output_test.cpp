// The audio thread end to end: SDL's dummy driver (or a driver that fails), the
// dump file, and sox measuring what was played.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "audio/sound_overrides.h"
#include "platform/sdl_library.h"
#include "audio/sound_voices.h"
#include "sound_test_support.h"

namespace TW_TEST_FILE_ID {

// One 48 kHz stereo frame of 16-bit samples is 4 bytes, so 192000 bytes are one second of dump.
constexpr uint32_t kDumpBytesPerSecond = 48000 * 4;
// Levels are in hundredths of a decibel, so a level v becomes the amplitude 10^(v / 2000). The
// default headroom of 600 gives about 0.5012.
const double kHeadroomGain = std::pow(10.0, -600.0 / 2000.0);

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// A missing file counts as 0 bytes, so callers can poll for the dump before the audio thread has
// created it.
uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The size is tested before the clock, so a dump that is already long enough succeeds whatever the
// timeout. False means that the file was still short when the time ran out.
bool WaitForFileSize(const std::string& path, uint64_t bytes, double timeout_seconds) {
    auto start = Clock::now();
    while (FileSize(path) < bytes) {
        if (Seconds(start) > timeout_seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Starts the audio thread with the dump going to a fresh file and the given SDL driver.
// SDL itself is loaded first (the program's first use would load it), so that the time
// its libraries take to load is not counted as the output's.
std::string StartAudio(const char* driver) {
    // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
    EXPECT_NE(SdlIfLoadable(), nullptr);
    std::string dump = TempPath("dump.raw");
    // Both variables must be in the environment before DSoundCreate, the call that starts the
    // audio thread.
    setenv("TW_AUDIO_DUMP", dump.c_str(), 1);
    setenv("SDL_AUDIODRIVER", driver, 1);
    uint32_t out = GuestScratch(4);
    EXPECT_EQ(CallOverride(DSoundCreate, {0, out, 0}), 0u);
    return dump;
}

// Levels are relative to full scale: an amplitude of 1.0 is 0 dB and quieter sound is negative.
struct ChannelStats {
    double frequency = 0;  // sox's zero-crossing estimate
    double rms_db = 0;
    double peak_db = 0;
};

// Reads the number after the first occurrence of the label; strtod skips the blanks between them.
// A missing label records a test failure, and the 0 returned merely lets the caller carry on.
double ValueAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) {
        ADD_FAILURE() << "sox printed no " << label << ":\n" << text;
        return 0;
    }
    return std::strtod(text.c_str() + at + label.size(), nullptr);
}

// sox on one channel (1 left, 2 right) of the dump, from `start` for `length` seconds.
ChannelStats MeasureDump(const std::string& dump, int channel, double start, double length) {
    std::ostringstream cmd;
    // The dump has no header, so sox is told the rate, sample type and channel count. remix cuts
    // the sound down to one channel, which leaves a single value to read behind each label.
    cmd << "sox -t raw -r 48000 -e signed-integer -b 16 -c 2 " << dump << " -n remix " << channel << " trim " << start
        << " " << length;
    std::string stat = RunTool(cmd.str() + " stat");
    std::string stats = RunTool(cmd.str() + " stats");
    ChannelStats result;
    result.frequency = ValueAfter(stat, "Rough   frequency:");
    result.rms_db = ValueAfter(stats, "RMS lev dB");
    result.peak_db = ValueAfter(stats, "Pk lev dB");
    return result;
}

// The amplitude must be above 0. For example, 0.5 gives -6.02 dB.
double Db(double amplitude) { return 20 * std::log10(amplitude); }

// The period is in samples. Callers that loop or chain the result pass a whole number of periods,
// such as 1000 samples of period 50, so that the joins have no jump. The amplitude must stay
// within the 16-bit range.
std::vector<int16_t> Sine(size_t samples, double period, double amplitude) {
    std::vector<int16_t> s(samples);
    for (size_t i = 0; i < samples; ++i) s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * i / period)));
    return s;
}

using AudioOutput = SoundStateTest;

TEST_F(AudioOutput, SineVoiceReachesTheDumpAtItsPitchAndLevel) {
    RunInFreshProcess([] {
        // 441 Hz at 22050 Hz (50 samples a period) played at 44100 Hz: 882 Hz, read between samples.
        uint32_t voice = CreatePcmBuffer(Sine(1000, 50, 16000), 22050);
        // At 44100 Hz against the 48000 Hz output the voice advances 0.91875 samples per frame,
        // which forces interpolation.
        CallOverride(DSoundVoiceSetFrequency, {voice, 44100});
        CallOverride(DSoundVoiceSetVolume, {voice, static_cast<uint32_t>(-600)});
        // The last argument, 1, makes the voice loop; the 1000 samples last just 23 ms. Playing
        // before the thread starts puts the tone at the very start of the dump.
        CallOverride(DSoundBufferPlay, {voice, 0, 0, 1});
        std::string dump = StartAudio("dummy");
        ASSERT_TRUE(WaitForFileSize(dump, kDumpBytesPerSecond, 20)) << FileSize(dump);

        // The volume of -600 and the default headroom of 600 add up to -1200, a gain of 0.2512.
        // The peak is then 0.1227, or -18.23 dB, and the RMS level of a sine lies 3.01 dB lower.
        double gain = std::pow(10.0, -1200.0 / 2000.0);
        double amplitude = 16000.0 / 32768.0 * gain;
        for (int channel : {1, 2}) {
            // The window skips the first block, where the voice fades in, and ends before the one
            // second that the wait has guaranteed.
            ChannelStats s = MeasureDump(dump, channel, 0.1, 0.8);
            EXPECT_NEAR(s.frequency, 882.0, 882.0 * 0.003) << channel;
            EXPECT_NEAR(s.rms_db, Db(amplitude / std::sqrt(2.0)), 0.05) << channel;
            EXPECT_NEAR(s.peak_db, Db(amplitude), 0.05) << channel;
        }

        // Stopping ends the thread within one wait; the dump stops growing.
        StopAudio();
        // The pause gives the last write time to finish, so that two equal sizes 300 ms apart show
        // that the thread has ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        uint64_t size = FileSize(dump);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(FileSize(dump), size);
        EXPECT_EQ(size % 4, 0u);
    });
}

TEST_F(AudioOutput, TwoVoicesAreSummed) {
    RunInFreshProcess([] {
        // The same 600 Hz sine twice: once on the left mixbin only, once on both sides.
        std::vector<int16_t> sine = Sine(800, 80, 12000);
        uint32_t left_only = CreatePcmBuffer(sine, 48000);
        CallOverride(DSoundVoiceSetMixBins, {left_only, MakeMixBins({{0, 0}})});
        uint32_t both = CreatePcmBuffer(sine, 48000);
        CallOverride(DSoundBufferPlay, {left_only, 0, 0, 1});
        CallOverride(DSoundBufferPlay, {both, 0, 0, 1});
        std::string dump = StartAudio("dummy");
        ASSERT_TRUE(WaitForFileSize(dump, kDumpBytesPerSecond, 20)) << FileSize(dump);
        StopAudio();
        // Each voice peaks at 0.1835. Their sum of 0.367 stays below 0.8, where the soft clip
        // begins to bend the signal, so the levels simply add.
        double amplitude = 12000.0 / 32768.0 * kHeadroomGain;
        ChannelStats left = MeasureDump(dump, 1, 0.1, 0.8);
        ChannelStats right = MeasureDump(dump, 2, 0.1, 0.8);
        EXPECT_NEAR(left.frequency, 600.0, 600.0 * 0.003);
        EXPECT_NEAR(right.frequency, 600.0, 600.0 * 0.003);
        // Both voices were started before the thread, so they run in phase and the left side has
        // exactly twice the amplitude, 6.02 dB above the right.
        EXPECT_NEAR(left.rms_db, Db(2 * amplitude / std::sqrt(2.0)), 0.05);
        EXPECT_NEAR(right.rms_db, Db(amplitude / std::sqrt(2.0)), 0.05);
    });
}

TEST_F(AudioOutput, StreamFedPacketByPacketPlaysAndCompletesInOrder) {
    RunInFreshProcess([] {
        const int kPackets = 12;
        const uint32_t kFrames = 4800;  // 0.1 s, a whole number of 48-sample periods
        std::vector<int16_t> sine = Sine(kFrames, 48, 13107);
        uint32_t descriptor = GuestScratch(24);
        // The word at offset 4 limits how many packets may be queued at once; the one at offset 8
        // points to the wave format.
        WriteGuestU32(descriptor + 4, 3);
        WriteGuestU32(descriptor + 8, MakeWaveFormat(1, 1, 48000, 2, 16));
        uint32_t out = GuestScratch(4);
        CallOverride(DSoundCreateStream, {descriptor, out});
        uint32_t stream = ReadGuestU32(out);

        // The three fields are guest addresses: the packet record handed to the stream, and the
        // two words the record points to, which the stream fills in.
        struct Packet {
            uint32_t record, status, completed;
        };
        std::vector<Packet> packets;
        for (int n = 0; n < kPackets; ++n) {
            Packet p{GuestScratch(20), GuestScratch(4), GuestScratch(4)};
            // The filler is neither 0 (done) nor 0x8000000A (pending), so the scan below cannot
            // take a packet still to be submitted for a finished one.
            WriteGuestU32(p.status, 0xCCCCCCCC);  // not yet submitted
            uint32_t buffer = GuestScratch(2 * kFrames);
            std::memcpy(GuestPtr(buffer), sine.data(), 2 * kFrames);
            // Record layout: the data address at 0, its size in bytes at 4, the address of the
            // completed size at 8 and that of the status word at 12.
            WriteGuestU32(p.record, buffer);
            WriteGuestU32(p.record + 4, 2 * kFrames);
            WriteGuestU32(p.record + 8, p.completed);
            WriteGuestU32(p.record + 12, p.status);
            packets.push_back(p);
        }
        uint32_t status_word = GuestScratch(4);
        int submitted = 0;
        // Submits packets for as long as the stream reports status 1, room for another. It keeps
        // its place in submitted, so it can be called again whenever slots may have come free.
        auto feed = [&] {
            while (submitted < kPackets) {
                CallOverride(DSoundStreamGetStatus, {stream, status_word});
                if (ReadGuestU32(status_word) != 1) break;
                ASSERT_EQ(CallOverride(DSoundStreamProcess, {stream, packets[submitted].record, 0}), 0u);
                EXPECT_EQ(ReadGuestU32(packets[submitted].status), 0x8000000Au);
                ++submitted;
            }
        };
        feed();
        // No audio thread is taking packets yet, so the stream accepts exactly its limit of three.
        EXPECT_EQ(submitted, 3);
        std::string dump = StartAudio("dummy");
        auto start = Clock::now();
        int done = 0;
        // Twelve packets are 1.2 s of sound; the 20 s limit just keeps a stalled stream from
        // hanging the test.
        while (done < kPackets && Seconds(start) < 20) {
            feed();
            // Counts the finished packets from the front and stops at the first that is not done.
            int now_done = 0;
            while (now_done < kPackets && ReadGuestU32(packets[now_done].status) == 0) ++now_done;
            // Completion follows submission order: nothing after the first pending packet is done.
            for (int k = now_done + 1; k < kPackets; ++k) ASSERT_NE(ReadGuestU32(packets[k].status), 0u) << k;
            done = now_done;
            // Three queued packets hold 0.3 s, so a poll every 2 ms refills the queue long before
            // it runs dry.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(done, kPackets);
        for (const Packet& p : packets) EXPECT_EQ(ReadGuestU32(p.completed), 2 * kFrames);
        StopAudio();
        // This window crosses ten packet joins. A gap or a repeated piece at one of them would
        // disturb the frequency or the level.
        ChannelStats s = MeasureDump(dump, 1, 0.05, 1.0);
        EXPECT_NEAR(s.frequency, 1000.0, 1000.0 * 0.003);
        EXPECT_NEAR(s.rms_db, Db(13107.0 / 32768.0 * kHeadroomGain / std::sqrt(2.0)), 0.05);
    });
}

TEST_F(AudioOutput, WithoutADeviceMixingGoesOnSilentlyAndRetries) {
    RunInFreshProcess([] {
        // A non-looping buffer of 0.3 s must still end at about real-time speed.
        uint32_t voice = CreatePcmBuffer(Sine(14400, 48, 8000), 48000);
        CallOverride(DSoundBufferPlay, {voice, 0, 0, 0});
        // Capturing begins before the thread starts, since the first failed attempt may log at
        // once.
        testing::internal::CaptureStderr();
        ASSERT_NE(SdlIfLoadable(), nullptr);  // not timed, as in StartAudio
        auto start = Clock::now();
        std::string dump = StartAudio("tw_no_such_audio_driver");
        uint32_t status = GuestScratch(4);
        // A value of -1 means that the end has not been seen. It also fails the lower bound below
        // if the buffer never ends.
        double ended_at = -1, slowest_call = 0;
        while (Seconds(start) < 2.6) {
            auto before = Clock::now();
            // Volume 0 is what the voice already has; the call is there to be timed.
            CallOverride(DSoundVoiceSetVolume, {voice, 0});
            CallOverride(DSoundBufferGetStatus, {voice, status});
            slowest_call = std::max(slowest_call, Seconds(before));
            if (ended_at < 0 && ReadGuestU32(status) == 0) ended_at = Seconds(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The size is taken before stopping, so that it matches the 2.6 s of the loop.
        uint64_t dumped = FileSize(dump);
        // The thread is stopped before the log is collected, so no line can arrive late.
        StopAudio();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_GT(ended_at, 0.25);
        EXPECT_LT(ended_at, 1.0);
        // A wait on the audio thread would last seconds; a busy machine may stall a call briefly.
        EXPECT_LT(slowest_call, 0.5) << "a sound entry waited on the audio thread";
        // Two attempts in 2.6 s, one log line each; 10 ms blocks at real-time pace in between.
        size_t first = log.find("audio: no output device, running silently");
        // This must be an ASSERT: with npos, first + 1 would wrap to 0 and the next search would
        // start over.
        ASSERT_NE(first, std::string::npos) << log;
        EXPECT_NE(log.find("audio: no output device, running silently", first + 1), std::string::npos) << log;
        EXPECT_EQ(log.find("stream started"), std::string::npos) << log;
        // The bounds are 422400 and 518400 bytes, around the 499200 that 2.6 s at real-time pace
        // would give.
        EXPECT_GT(dumped, 2.2 * kDumpBytesPerSecond);
        EXPECT_LT(dumped, 2.7 * kDumpBytesPerSecond);
        EXPECT_EQ(dumped % (480 * 4), 0u);
    });
}

// Samples are scaled by 32767, cut towards zero and then limited: 0.5 gives 16383.5 and so 16383.
// Limiting after scaling is why -2.0 reaches -32768 while -1.0 gives -32767. NaN becomes 0.
TEST_F(AudioOutput, DumpSamplesAreTruncatedAndLimited) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {2.0f, 32767}, {-2.0f, -32768}, {0.5f, 16383},
                 {-0.5f, -16383}, {0.0f, 0},     {std::nanf(""), 0}};
    for (const Case& c : cases) {
        float frame[2] = {c.in, -c.in};
        int16_t out[2];
        ConvertToDumpSamples(frame, 1, out);
        EXPECT_EQ(out[0], c.out) << c.in;
    }
}

}  // namespace TW_TEST_FILE_ID
