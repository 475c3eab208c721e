/*
 * Calls the DSound entries the way guest code would and checks what comes back: the return value,
 * the words written to guest memory and the fields of the voice behind a handle. Helpers lay out
 * formats, mixbin lists and descriptors in guest memory, and CallOverride passes their addresses
 * as plain 32-bit arguments. Voices live in a table guarded by SoundLock, and a freed handle is
 * used again. Creating the device starts the audio thread, so the test that does so runs in its
 * own process and stops the thread at the end. The others mix by hand if they need sound, which
 * lets them read and change voice fields between calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>

#include "audio/audio_output.h"
#include "audio/mixer.h"
#include "audio/sound_overrides.h"
#include "audio/sound_voices.h"
#include "sound_test_support.h"

namespace TW_TEST_FILE_ID {

// Gives null for a handle without a voice, which is how the tests see that a release really freed
// it. The lock is dropped on return, so this suits tests with no audio thread running.
SoundVoice* Voice(uint32_t handle) {
    std::lock_guard<std::mutex> lock(SoundLock);
    return FindVoice(handle);
}

// The search resumes one character after each match, so overlapping matches would count as well.
size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

using SoundLibrary = SoundStateTest;

TEST_F(SoundLibrary, DeviceCreationGivesOneDeviceAndReleasingItIsHarmless) {
    RunInFreshProcess([] {
        uint32_t out1 = GuestScratch(4), out2 = GuestScratch(4);
        EXPECT_EQ(CallOverride(DSoundCreate, {0, out1, 0}), 0u);
        EXPECT_EQ(CallOverride(DSoundCreate, {0, out2, 0}), 0u);
        uint32_t device = ReadGuestU32(out1);
        EXPECT_GE(device, kKernelAreaBase);
        EXPECT_LT(device, kKernelAreaEnd);
        // A second creation hands out the same object.
        EXPECT_EQ(ReadGuestU32(out2), device);
        // The device reports fixed counts, 1 for AddRef and 0 for Release, whatever calls came
        // before.
        EXPECT_EQ(CallOverride(DSoundDeviceAddRef, {device}), 1u);
        EXPECT_EQ(CallOverride(DSoundRelease, {device}), 0u);
        // Voice entries given the device object do nothing and report 0.
        EXPECT_EQ(CallOverride(DSoundVoiceSetVolume, {device, 0}), 0u);
        EXPECT_EQ(CallOverride(DSoundVoiceAddRef, {device}), 0u);
        StopAudio();
    });
}

TEST_F(SoundLibrary, WaveFormatsAreParsedWithTheirDefaults) {
    struct Case {
        uint16_t tag, channels;
        uint16_t block_align, bits;
        uint16_t want_channels, want_block_align;
    } cases[] = {
        {0x69, 2, 0, 4, 2, 72},   // ADPCM stereo without block align
        {0x69, 1, 0, 4, 1, 36},
        {1, 2, 0, 16, 2, 4},      // 16-bit stereo PCM without block align
        {1, 0, 0, 8, 1, 1},       // no channels means one
        {1, 2, 6, 16, 2, 6},      // a given block align is kept
    };
    // A block align of 0 is worked out from the format: 36 bytes per channel for ADPCM, so 72 for
    // stereo, and channels * bits / 8 for PCM, so 2 * 16 / 8 = 4.
    for (const Case& c : cases) {
        WaveFormat f = ParseWaveFormat(MakeWaveFormat(c.tag, c.channels, 22050, c.block_align, c.bits));
        EXPECT_EQ(f.tag, c.tag);
        EXPECT_EQ(f.channels, c.want_channels);
        EXPECT_EQ(f.block_align, c.want_block_align) << c.tag << " " << c.channels;
        EXPECT_EQ(f.sample_rate, 22050u);
    }
    // A null format address stands for 16-bit mono PCM at 48000 Hz. Many tests here create buffers
    // that way.
    WaveFormat none = ParseWaveFormat(0);
    EXPECT_EQ(none.tag, 1);
    EXPECT_EQ(none.channels, 1);
    EXPECT_EQ(none.sample_rate, 48000u);
    EXPECT_EQ(none.block_align, 2);
    EXPECT_EQ(none.bits_per_sample, 16);

    testing::internal::CaptureStderr();
    WaveFormat odd = ParseWaveFormat(MakeWaveFormat(0x55, 1, 44100, 0, 16));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[dsound] unsupported format tag 0055"), std::string::npos) << log;
    EXPECT_EQ(odd.tag, 0x55);
    // An unknown tag is logged and kept, and the block align follows the PCM rule: 1 * 16 / 8 = 2.
    EXPECT_EQ(odd.block_align, 2);
}

TEST_F(SoundLibrary, MixBinsGiveLeftAndRightGains) {
    struct Case {
        std::initializer_list<std::pair<uint32_t, int32_t>> pairs;
        float left, right;
    } cases[] = {
        {{}, 0.0f, 0.0f},                                  // no mixbins silences the voice
        {{{0, 0}, {4, 0}}, 1.0f, 0.0f},                    // 2.0 is limited to 1.0
        {{{1, -2000}}, 0.0f, 0.1f},
        {{{2, 0}}, 0.707f, 0.707f},                        // centre feeds both
        {{{3, 0}, {5, -600}}, 0.0f, 0.5011872f},          // 3 ignored, 5 is right
        {{{0, -600}, {7, 0}}, 0.5011872f, 0.0f},          // above 5 ignored
    };
    // Pairs are a bin and a volume in hundredths of a decibel: -2000 gives 0.1. Bins 0 and 4 add
    // to the left and 1 and 5 to the right, each side limited to 1.0. Each case gets a fresh
    // voice, so no gains carry over.
    for (const auto& c : cases) {
        uint32_t handle = CreateBuffer(0, 0, 0);
        EXPECT_EQ(CallOverride(DSoundVoiceSetMixBins, {handle, MakeMixBins(c.pairs)}), 0u);
        SoundVoice* v = Voice(handle);
        EXPECT_NEAR(v->mixbin_gains[0], c.left, 1e-6);
        EXPECT_NEAR(v->mixbin_gains[1], c.right, 1e-6);
        // The flag is set even for an empty list, which tells a voice silenced on purpose from one
        // with default gains.
        EXPECT_EQ(v->mixbins_set, 1);
    }
    // Nine or more pairs, or no record, leave the gains as they were.
    uint32_t handle = CreateBuffer(0, 0, 0, MakeMixBins({{1, 0}}));
    // The voice starts with right at 1 and left at 0. Applying these nine left-side pairs, or
    // falling back to the defaults, would change the left gain and be noticed.
    uint32_t nine = MakeMixBins({{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}});
    CallOverride(DSoundVoiceSetMixBins, {handle, nine});
    CallOverride(DSoundVoiceSetMixBins, {handle, 0});
    EXPECT_EQ(Voice(handle)->mixbin_gains[0], 0.0f);
    EXPECT_EQ(Voice(handle)->mixbin_gains[1], 1.0f);
}

TEST_F(SoundLibrary, CreationFlagsFormatAndMemory) {
    struct Case {
        uint32_t flags;
        uint8_t is_3d;
        int32_t headroom;
    } cases[] = {{0, 0, 600}, {0x10, 1, 0}, {0x80000, 0, 0}, {0x2000, 0, 0}, {0x4, 0, 600}};
    // A buffer gets the default headroom of 600 unless one of the flags 0x10, 0x80000 or 0x2000 is
    // set; 0x10 also makes it 3D.
    for (const Case& c : cases) {
        uint32_t handle = CreateBuffer(c.flags, 4096, MakeWaveFormat(0x69, 2, 22050, 0, 4));
        SoundVoice* v = Voice(handle);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->is_3d, c.is_3d);
        EXPECT_EQ(v->headroom, c.headroom);
        EXPECT_EQ(v->block_align, 72);
        EXPECT_EQ(v->data_bytes, 4096u);
        // Memory allocated at creation belongs to the voice, and playback reads straight from it.
        EXPECT_EQ(v->data_address, v->owned_sample_memory);
        EXPECT_NE(v->data_address, 0u);
    }
    // A buffer without bytes has no memory and does not play until it gets data.
    uint32_t empty = CreateBuffer(0, 0, 0);
    EXPECT_EQ(Voice(empty)->data_address, 0u);
    CallOverride(DSoundBufferPlay, {empty, 0, 0, 1});
    std::vector<float> block(2 * 64);
    MixAudio(block.data(), 64);
    // Checked after a mixed block, so the voice is neither playing nor waiting to start.
    EXPECT_EQ(Voice(empty)->playing, 0);
    uint32_t data = GuestScratch(200);
    for (int i = 0; i < 100; ++i) WriteGuestU16(data + 2 * i, 8000);
    // The voice now plays from the caller's memory: 100 samples in the default 16-bit mono format.
    CallOverride(DSoundBufferSetBufferData, {empty, data, 200});
    CallOverride(DSoundBufferPlay, {empty, 0, 0, 1});
    MixAudio(block.data(), 64);
    EXPECT_EQ(Voice(empty)->playing, 1);
    // Index 126 is the left sample of frame 63, near the end of the fade-in: 8000 / 32768 * 0.5012
    // * 63/64 is about 0.120.
    EXPECT_GT(block[126], 0.1f);
}

TEST_F(SoundLibrary, ExhaustedSampleMemoryFailsTheCreationAndRecyclesTheHandle) {
    uint32_t first = CreateBuffer(0, 0, 0);
    // Creating and releasing a voice first makes the next handle predictable, so the last check
    // can tell whether the failed creation kept it.
    EXPECT_EQ(CallOverride(DSoundVoiceRelease, {first}), 0u);
    uint32_t out = GuestScratch(4);
    // The filler shows that a failed creation writes 0 to the output instead of leaving it alone.
    WriteGuestU32(out, 0xCCCCCCCC);
    uint32_t result = CallOverride(DSoundCreateBuffer, {MakeBufferDescriptor(0, 0x7FFFFFFF, 0), out});
    // This is the standard out-of-memory result, E_OUTOFMEMORY.
    EXPECT_EQ(result, 0x8007000Eu);
    EXPECT_EQ(ReadGuestU32(out), 0u);
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        // The half-made voice has to leave the table too, or the mixer would still find it.
        EXPECT_TRUE(VoiceTable.empty());
    }
    // The failed creation gave its handle back.
    EXPECT_EQ(CreateBuffer(0, 0, 0), first);
}

TEST_F(SoundLibrary, ReferenceCountsAndHandleReuse) {
    uint32_t handle = CreateBuffer(0, 1024, 0);
    // Creation itself holds the first reference, so this one makes two.
    EXPECT_EQ(CallOverride(DSoundVoiceAddRef, {handle}), 2u);
    EXPECT_EQ(CallOverride(DSoundVoiceRelease, {handle}), 1u);
    // DSoundRelease takes voices as well as the device, and here it drops the last reference.
    EXPECT_EQ(CallOverride(DSoundRelease, {handle}), 0u);
    EXPECT_EQ(Voice(handle), nullptr);
    // Releasing a handle that is already free reports 0 and does nothing more.
    EXPECT_EQ(CallOverride(DSoundVoiceRelease, {handle}), 0u);
    // The freed handle is the next one handed out.
    EXPECT_EQ(CreateBuffer(0, 0, 0), handle);
}

TEST_F(SoundLibrary, PlayStopStatusAndPositions) {
    // Twenty blocks of 36 bytes are 720 bytes, or 1280 frames.
    uint32_t handle = CreateBuffer(0, 36 * 20, MakeWaveFormat(0x69, 1, 48000, 36, 4));
    uint32_t status = GuestScratch(4), play = GuestScratch(4), write = GuestScratch(4);
    CallOverride(DSoundBufferGetStatus, {handle, status});
    EXPECT_EQ(ReadGuestU32(status), 0u);
    CallOverride(DSoundBufferPlay, {handle, 0, 0, 1});
    CallOverride(DSoundBufferGetStatus, {handle, status});
    // Bit 0 means playing and bit 2 looping, hence 5. Playing again without the loop flag leaves
    // 1.
    EXPECT_EQ(ReadGuestU32(status), 5u);
    CallOverride(DSoundBufferPlay, {handle, 0, 0, 0});
    CallOverride(DSoundBufferGetStatus, {handle, status});
    EXPECT_EQ(ReadGuestU32(status), 1u);

    // ADPCM positions are whole blocks: frame 100 is the second block.
    Voice(handle)->position = 100.5;
    CallOverride(DSoundBufferGetCurrentPosition, {handle, play, write});
    EXPECT_EQ(ReadGuestU32(play), 36u);
    // The write position runs 72 bytes, two blocks or 128 frames, ahead of the play position: 36 +
    // 72 = 108.
    EXPECT_EQ(ReadGuestU32(write), (36u + 72u) % 720u);
    Voice(handle)->position = 19 * 64;
    CallOverride(DSoundBufferGetCurrentPosition, {handle, 0, write});
    // From the last block the write position wraps: 684 + 72 = 756, which is 36 in a buffer of 720
    // bytes. The play output may be null.
    EXPECT_EQ(ReadGuestU32(write), (19u * 36 + 72) % 720u);

    CallOverride(DSoundBufferStop, {handle});
    CallOverride(DSoundBufferGetStatus, {handle, status});
    EXPECT_EQ(ReadGuestU32(status), 0u);
    EXPECT_EQ(Voice(handle)->position, 19.0 * 64);  // Stop keeps the position
    CallOverride(DSoundBufferSetCurrentPosition, {handle, 80});
    // The position is given in bytes but kept in frames, rounded down to a block: 80 / 36 is block
    // 2, and 2 * 64 = 128.
    EXPECT_EQ(Voice(handle)->position, 128.0);
    // An index of -1 means that no decoded block is held, so the next mix decodes at the new
    // position.
    EXPECT_EQ(Voice(handle)->cached_block_index, -1);
    CallOverride(DSoundBufferPlay, {handle, 0, 0, 2});
    // Flag 2 starts from the beginning, where the earlier calls without it went on from the
    // current position.
    EXPECT_EQ(Voice(handle)->position, 0.0);

    // Without a voice the outputs read 0.
    WriteGuestU32(status, 9);
    WriteGuestU32(play, 9);
    CallOverride(DSoundBufferGetStatus, {0x1234, status});
    CallOverride(DSoundBufferGetCurrentPosition, {0x1234, play, 0});
    EXPECT_EQ(ReadGuestU32(status), 0u);
    EXPECT_EQ(ReadGuestU32(play), 0u);
}

TEST_F(SoundLibrary, LockHandsOutOneOrTwoRegions) {
    uint32_t handle = CreateBuffer(0, 1000, 0);
    uint32_t data = BufferDataAddress(handle);
    struct Case {
        uint32_t offset, bytes, flags;
        uint32_t r1_offset, r1_size;
        bool wraps;
        uint32_t r2_size;
    } cases[] = {
        {950, 100, 0, 950, 50, true, 50},
        {100, 200, 0, 100, 200, false, 0},
        {1500, 100, 0, 500, 100, false, 0},    // offsets wrap at the buffer size
        {300, 10, 2, 300, 700, true, 300},     // flag 2 locks the whole buffer
        {0, 5000, 0, 0, 1000, false, 0},
        {999, 1, 1, 256, 1, false, 0},         // flag 1 starts at the write position (128 frames ahead)
    };
    // An offset of 950 with 100 bytes runs past the end of 1000, so it splits into 50 bytes there
    // and 50 from the start. A request for 5000 shrinks to 1000. With flag 1 the given offset is
    // ignored, and 128 frames of 2 bytes give 256.
    for (const Case& c : cases) {
        uint32_t out = GuestScratch(16);
        for (int i = 0; i < 4; ++i) WriteGuestU32(out + 4 * i, 0xCCCCCCCC);
        // The four outputs are the address and size of the first region, then those of the second.
        // Without a wrap the second pair must be written as 0, which the filler makes visible.
        EXPECT_EQ(CallOverride(DSoundBufferLock, {handle, c.offset, c.bytes, out, out + 4, out + 8, out + 12, c.flags}),
                  0u);
        EXPECT_EQ(ReadGuestU32(out), data + c.r1_offset) << c.offset;
        EXPECT_EQ(ReadGuestU32(out + 4), c.r1_size) << c.offset;
        EXPECT_EQ(ReadGuestU32(out + 8), c.wraps ? data : 0u) << c.offset;
        EXPECT_EQ(ReadGuestU32(out + 12), c.r2_size) << c.offset;
    }
    // No voice, or no data: failure and nothing written.
    uint32_t out = GuestScratch(16);
    uint32_t empty = CreateBuffer(0, 0, 0);
    for (uint32_t object : {0x1234u, empty}) {
        // 0x80004005 is the general failure code E_FAIL.
        EXPECT_EQ(CallOverride(DSoundBufferLock, {object, 0, 10, out, out + 4, out + 8, out + 12, 0}), 0x80004005u);
        EXPECT_EQ(ReadGuestU32(out), 0u);
    }
}

TEST_F(SoundLibrary, ParametersReachTheVoiceAndTheListener) {
    uint32_t handle = CreateBuffer(0x10, 1024, 0);
    CallOverride(DSoundVoiceSetVolume, {handle, static_cast<uint32_t>(-1200)});
    CallOverride(DSoundVoiceSetHeadroom, {handle, 300});
    CallOverride(DSoundVoiceSetFrequency, {handle, 22050});
    // Guest arguments are 32-bit words, so floats are passed as their bit patterns.
    CallOverride(DSoundVoiceSetMinDistance, {handle, FloatBits(2.5f), 0});
    CallOverride(DSoundVoiceSetMaxDistance, {handle, FloatBits(90.0f), 0});
    CallOverride(DSoundVoiceSetPosition, {handle, FloatBits(1), FloatBits(2), FloatBits(3), 0});
    CallOverride(DSoundVoiceSetVelocity, {handle, FloatBits(-1), FloatBits(-2), FloatBits(-3), 0});
    SoundVoice* v = Voice(handle);
    EXPECT_EQ(v->volume, -1200);
    EXPECT_EQ(v->headroom, 300);
    EXPECT_EQ(v->frequency, 22050u);
    EXPECT_EQ(v->minimum_distance, 2.5f);
    EXPECT_EQ(v->maximum_distance, 90.0f);
    EXPECT_EQ(v->position_3d[2], 3.0f);
    EXPECT_EQ(v->velocity_3d[1], -2.0f);

    uint32_t record = GuestScratch(64);
    // Words 1 to 6 of the record are the position (10, 11, 12) and the velocity (13, 14, 15). The
    // distances follow at 52 and 56 and the mode at 60.
    for (int i = 0; i < 6; ++i) WriteGuestU32(record + 4 + 4 * i, FloatBits(10.0f + i));
    WriteGuestU32(record + 52, FloatBits(4.0f));
    WriteGuestU32(record + 56, FloatBits(400.0f));
    WriteGuestU32(record + 60, 1);
    CallOverride(DSoundVoiceSetAllParameters, {handle, record, 0});
    EXPECT_EQ(v->position_3d[0], 10.0f);
    EXPECT_EQ(v->velocity_3d[2], 15.0f);
    EXPECT_EQ(v->minimum_distance, 4.0f);
    EXPECT_EQ(v->maximum_distance, 400.0f);
    EXPECT_EQ(v->mode_3d, 1u);

    CallOverride(DSoundSetListenerOrientation,
                 {0, FloatBits(0), FloatBits(0), FloatBits(-5), FloatBits(0), FloatBits(1e-7f), FloatBits(0), 0});
    // Directions are stored at unit length, so a z of -5 becomes -1.
    EXPECT_EQ(Listener.front[2], -1.0f);
    EXPECT_EQ(Listener.top[1], 0.0f);  // too short to have a direction
    // The listener entries work with 0 as their object, since there is one global Listener.
    CallOverride(DSoundSetListenerPosition, {0, FloatBits(7), FloatBits(8), FloatBits(9), 0});
    CallOverride(DSoundSetListenerVelocity, {0, FloatBits(1), FloatBits(0), FloatBits(0), 0});
    CallOverride(DSoundSetDistanceFactor, {0, FloatBits(2), 0});
    CallOverride(DSoundSetRolloffFactor, {0, FloatBits(3), 0});
    CallOverride(DSoundSetDopplerFactor, {0, FloatBits(0.5f), 0});
    EXPECT_EQ(Listener.position[2], 9.0f);
    EXPECT_EQ(Listener.velocity[0], 1.0f);
    EXPECT_EQ(Listener.distance_factor, 2.0f);
    EXPECT_EQ(Listener.rolloff_factor, 3.0f);
    EXPECT_EQ(Listener.doppler_factor, 0.5f);
}

TEST_F(SoundLibrary, StubsAndTraceOnlyEntries) {
    uint32_t out = GuestScratch(4);
    WriteGuestU32(out, 77);
    EXPECT_EQ(CallOverride(DSoundStubZeroOut, {1, 2, 3, 4, out}), 0u);
    EXPECT_EQ(ReadGuestU32(out), 0u);
    // A null output address is accepted and skipped.
    EXPECT_EQ(CallOverride(DSoundStubZeroOut, {1, 2, 3, 4, 0}), 0u);
    EXPECT_EQ(CallOverride(DSoundStubNoArgs, {}), 0u);
    EXPECT_EQ(CallOverride(DSoundDeviceStubNoArgs, {}), 0u);
    EXPECT_EQ(CallOverride(DSoundStubThisOnly, {1}), 0u);
    EXPECT_EQ(CallOverride(DSoundVoiceStubOneArg, {1, 2}), 0u);

    SoundTraceEnabled = true;
    // The record is a mode, a q value and four coefficient words, 24 bytes in all.
    uint32_t filter = GuestScratch(24);
    WriteGuestU32(filter, 2);
    WriteGuestU32(filter + 4, 3);
    uint32_t reverb = GuestScratch(48);
    WriteGuestU32(reverb, static_cast<uint32_t>(-1000));
    WriteGuestU32(reverb + 8, FloatBits(0.5f));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        // The handle has no voice, yet the entry still reports success and traces the record.
        EXPECT_EQ(CallOverride(DSoundVoiceSetFilter, {0x1234, filter}), 0u);
        EXPECT_EQ(CallOverride(DSoundSetI3dl2Listener, {0, reverb, 0}), 0u);
    }
    // A null record is allowed and must not add a second filter line.
    CallOverride(DSoundVoiceSetFilter, {0x1234, 0});
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, "[dsound] filter mode 2 q 3 coefficients 00000000 00000000 00000000 00000000\n"), 1u) << log;
    EXPECT_EQ(CountOf(log, "[dsound] I3DL2 listener room -1000 hf 0 rolloff 0.5 decay 0 "), 1u) << log;
}

TEST_F(SoundLibrary, TracesEachTextOnceAndAtMost500Texts) {
    SoundTraceEnabled = false;
    DSoundTraceOnce("off %d", 1);
    // With tracing off a text is not even remembered, so it uses up none of the 500 places.
    EXPECT_EQ(DSoundTraceTextCount(), 0u);
    SoundTraceEnabled = true;
    testing::internal::CaptureStderr();
    // The first round prints texts 0 to 499 and drops the rest at the limit. The second adds
    // nothing: its texts are either known already or refused again.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 600; ++i) DSoundTraceOnce("text %d", i);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, "[dsound] text "), 500u);
    EXPECT_EQ(CountOf(log, "[dsound] text 499\n"), 1u);
    EXPECT_EQ(CountOf(log, "[dsound] text 500\n"), 0u);
    EXPECT_EQ(DSoundTraceTextCount(), 500u);
}

}  // namespace TW_TEST_FILE_ID
