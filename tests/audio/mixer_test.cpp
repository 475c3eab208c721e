/*
 * Checks the mixer's arithmetic by calling it directly, with no audio thread running. Some tests
 * fill a SoundVoice by hand and pass it to ComputeVoiceGains or RenderVoice; others create a
 * buffer through the DSound entries and pull blocks with MixAudio, which mixes the voices that are
 * playing. Blocks have to be pulled in order, because each one moves the voice's position on and
 * leaves behind the gains from which the next one ramps. Expected samples are worked out here from
 * the source data, or taken from a second voice that must match bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audio/mixer.h"
#include "audio/sound_overrides.h"
#include "audio/sound_voices.h"
#include "sound_test_support.h"

namespace TW_TEST_FILE_ID {

const float kHeadroomGain = std::pow(10.0f, -600.0f / 2000.0f);  // volume 0, headroom 600
// 3D voices get another 6 dB of attenuation on top of the headroom. With both at 600 the product
// is 0.2512.
constexpr float k3dGain = 0.5011872f;
// Distance units per second, used to express velocities as multiples of the speed of sound.
constexpr float kSoundSpeed = 343.0f;

// Builds a voice that is in no table and needs no lock or handle. Fields not set here keep their
// defaults, among them the headroom of 600 and a minimum distance that leaves a tenth of the level
// at 10 units.
SoundVoice Voice3d(float x, float y, float z, uint16_t channels = 1) {
    SoundVoice v;
    v.is_3d = 1;
    v.channels = channels;
    v.position_3d[0] = x;
    v.position_3d[1] = y;
    v.position_3d[2] = z;
    return v;
}

// Since 97 and 200 have no common factor, the first 200 samples all differ, and neighbours lie far
// apart: -10000, -300, 9400, -900. Reading one sample too early or too late therefore shows up
// clearly.
std::vector<int16_t> TestSamples(int count) {
    std::vector<int16_t> s(count);
    for (int k = 0; k < count; ++k) s[k] = static_cast<int16_t>((k * 97 % 200 - 100) * 100);
    return s;
}

float S(const std::vector<int16_t>& s, size_t k) { return s[k] / 32768.0f; }

// The lock covers the lookup alone. The tests use the pointer afterwards on the thread that also
// does the mixing, and it must not be used once the voice has been released.
SoundVoice* Voice(uint32_t handle) {
    std::lock_guard<std::mutex> lock(SoundLock);
    return FindVoice(handle);
}

using Mixer = SoundStateTest;

TEST_F(Mixer, GainsOfPlainAnd3dVoices) {
    SoundVoice plain;
    VoiceGains g = ComputeVoiceGains(&plain);
    EXPECT_NEAR(g.left, 0.501187f, 1e-5);
    EXPECT_NEAR(g.right, 0.501187f, 1e-5);
    EXPECT_EQ(g.pitch, 1.0);

    // Mono on the listener's right axis at 10 units: all to the right, a tenth of the level.
    SoundVoice right = Voice3d(10, 0, 0);
    // The level falls as minimum distance over distance, here 1/10. The right gain is 0.5012 * 0.1
    // * 0.5012, about 0.0251.
    g = ComputeVoiceGains(&right);
    EXPECT_NEAR(g.left, 0.0f, 1e-7);
    EXPECT_NEAR(g.right, kHeadroomGain * 0.1f * k3dGain, 1e-7);

    // Within 0.001 of the listener: centred, no Doppler shift even when moving.
    SoundVoice centre = Voice3d(0.0005f, 0, 0);
    centre.velocity_3d[0] = 100;
    // So close to the listener there is no usable direction, hence the equal-power centre of
    // 0.7071 on each side.
    g = ComputeVoiceGains(&centre);
    EXPECT_NEAR(g.left, 0.7071068f * kHeadroomGain * k3dGain, 1e-6);
    EXPECT_NEAR(g.right, 0.7071068f * kHeadroomGain * k3dGain, 1e-6);
    EXPECT_EQ(g.pitch, 1.0);

    // Beyond the maximum distance the level stays at the maximum's; closer than the minimum, at full level.
    SoundVoice far = Voice3d(0, 0, 1000);
    far.maximum_distance = 20;
    // The voice is straight ahead, so it stays centred, and its distance counts as 20 instead of
    // 1000.
    EXPECT_NEAR(ComputeVoiceGains(&far).left, 0.7071068f * kHeadroomGain * k3dGain / 20, 1e-7);
    SoundVoice near = Voice3d(0, 0, 0.5f);
    near.minimum_distance = 2;
    // Without the limit, the law would raise the level to 2 / 0.5, four times full level.
    EXPECT_NEAR(ComputeVoiceGains(&near).left, 0.7071068f * kHeadroomGain * k3dGain, 1e-6);

    // Stereo voices keep their mixbin gains; mode 2 turns the 3D law off.
    SoundVoice stereo = Voice3d(10, 0, 0, 2);
    stereo.mixbin_gains[0] = 0.5f;
    // There is no panning for a stereo voice: left takes 0.5 and right the default 1.0. Distance
    // and the 3D gain still apply to both.
    g = ComputeVoiceGains(&stereo);
    EXPECT_NEAR(g.left, 0.5f * kHeadroomGain * 0.1f * k3dGain, 1e-7);
    EXPECT_NEAR(g.right, kHeadroomGain * 0.1f * k3dGain, 1e-7);
    SoundVoice off = Voice3d(10, 0, 0);
    off.mode_3d = 2;
    // With the 3D law off, distance, panning and the extra 6 dB all drop out, leaving just the
    // headroom.
    g = ComputeVoiceGains(&off);
    EXPECT_NEAR(g.left, kHeadroomGain, 1e-6);
    EXPECT_NEAR(g.right, kHeadroomGain, 1e-6);
}

TEST_F(Mixer, DopplerPitchRisesForApproachingVoicesAndIsLimited) {
    struct Case {
        float closing_speed;  // towards the listener, in units of c
        uint32_t mode;
        double pitch;
    } cases[] = {
        {0.75f, 0, 2.0},   // limited to 0.5 c
        {-3.0f, 0, 0.25},  // moving away lowers the pitch
        {-0.5f, 0, 1.0 / 1.5},
        {0.25f, 0, 1.0 / 0.75},
        {0.75f, 1, 1.0},   // head-relative voices have no Doppler shift
    };
    for (const Case& c : cases) {
        SoundVoice v = Voice3d(0, 0, 10);
        v.mode_3d = c.mode;
        // The voice is at positive z with the listener at the origin, so approaching means a
        // negative z velocity.
        v.velocity_3d[2] = -c.closing_speed * kSoundSpeed;
        EXPECT_NEAR(ComputeVoiceGains(&v).pitch, c.pitch, 1e-6) << c.closing_speed << " mode " << c.mode;
    }
    // A listener rushing towards an approaching voice cannot push the pitch above 4.
    Listener.velocity[2] = 10 * kSoundSpeed;
    SoundVoice v = Voice3d(0, 0, 10);
    v.velocity_3d[2] = -0.5f * kSoundSpeed;
    // The voice's own approach accounts for a factor of 2; the listener's speed drives the rest up
    // to the limit.
    EXPECT_EQ(ComputeVoiceGains(&v).pitch, 4.0);
    // Listener is global, so the velocity is put back for whatever uses it next.
    Listener.velocity[2] = 0;
}

TEST_F(Mixer, NonLoopingBufferEndsAndLoopingBufferWraps) {
    std::vector<int16_t> s = TestSamples(100);
    for (bool looping : {false, true}) {
        uint32_t handle = CreatePcmBuffer(s, 48000);
        CallOverride(DSoundVoiceSetFrequency, {handle, 24000});  // half speed: two output frames per sample
        CallOverride(DSoundBufferPlay, {handle, 0, 0, looping ? 1u : 0u});
        std::vector<float> out(2 * 256);
        MixAudio(out.data(), 256);
        // Frame 3, for example, lies midway between samples 1 and 2: (-300 + 9400) / 2 = 4550. It
        // is then scaled by the headroom and by 3/256, because a new voice fades in from silence
        // over its first block.
        for (uint32_t i = 0; i < 256; ++i) {
            float expected = 0;
            if (looping || i < 200) {
                size_t t = (i / 2) % 100;
                float frac = (i % 2) * 0.5f;
                float a = S(s, t);
                // After the last sample a looping buffer blends into sample 0, while an ending one
                // holds its last value.
                float b = (t + 1 < 100) ? S(s, t + 1) : (looping ? S(s, 0) : a);
                expected = (a + (b - a) * frac) * kHeadroomGain * (static_cast<float>(i) / 256.0f);
            }
            ASSERT_NEAR(out[2 * i], expected, 1e-6) << "frame " << i << " looping " << looping;
            ASSERT_EQ(out[2 * i], out[2 * i + 1]);
        }
        SoundVoice* v = Voice(handle);
        EXPECT_EQ(v->playing, looping ? 1 : 0);
        // 256 frames at half speed cover 128 samples: the loop is 28 into its second pass, while
        // the ended voice has gone back to 0.
        EXPECT_EQ(v->position, looping ? 28.0 : 0.0);
        // The next block runs at the full gain, without a fade.
        if (looping) {
            MixAudio(out.data(), 2);
            EXPECT_NEAR(out[0], S(s, 28) * kHeadroomGain, 1e-6);
        }
        // Each pass needs a table without the previous voice, or MixAudio would add that one too.
        CallOverride(DSoundVoiceRelease, {handle});
    }
}

// The mixer reads an ADPCM voice a decoded block at a time, in runs of frames that lie
// inside one block; a PCM voice holding the same decoded samples takes the frame-by-frame
// path. Both must mix to the same bits: output, position, playing flag and peaks, over
// block edges, buffer ends and loops, at rates that step by fractions, with the gain ramp
// changing every block.
TEST_F(Mixer, AdpcmVoiceMixesLikePcmOfItsDecodedSamples) {
    constexpr uint32_t kBlocks = 11;
    constexpr uint32_t kFrames = kBlocks * kAdpcmFramesPerBlock;
    const uint32_t rates[] = {8000, 11025, 22050, 31999, 44100, 48000, 63000, 96000};
    // The sizes include 63, 64 and 65 to cut just before, at and after an ADPCM block edge. There
    // are 16 of them, matching the modulo in the loop below.
    const uint32_t block_sizes[] = {1, 2, 3, 4, 5, 7, 8, 63, 64, 65, 127, 255, 256, 479, 480, 6};
    // The fixed seed produces the same blocks on every run, so a failure can be repeated.
    std::mt19937 random(2024);
    EnsureGuestMemory();
    for (uint16_t channels : {1, 2})
        for (uint32_t rate : rates)
            for (bool looping : {false, true})
                for (bool is_3d : {false, true}) {
                    // One ADPCM block holds 64 frames in 36 bytes per channel.
                    const uint32_t align = 36u * channels;
                    const uint32_t adpcm = GuestScratch(kBlocks * align);
                    for (uint32_t b = 0; b < kBlocks * align; ++b) WriteGuestU8(adpcm + b, static_cast<uint8_t>(random()));
                    std::vector<float> decoded(kFrames * channels);
                    for (uint32_t b = 0; b < kBlocks; ++b)
                        DecodeXboxAdpcmBlock(adpcm + b * align, channels, decoded.data() + b * 64 * channels);
                    const uint32_t pcm = GuestScratch(kFrames * channels * 2);
                    // The bit comparison relies on decoded samples being whole multiples of
                    // 1/32768. Multiplying by 32768 then restores the exact 16-bit value, and the
                    // cast loses nothing.
                    for (size_t k = 0; k < decoded.size(); ++k)
                        WriteGuestU16(pcm + 2 * static_cast<uint32_t>(k),
                                      static_cast<uint16_t>(static_cast<int16_t>(decoded[k] * 32768.0f)));

                    SoundVoice a, p;
                    // Everything that shapes gain, pitch and looping is set the same on both
                    // voices; they differ just in format and data.
                    for (SoundVoice* v : {&a, &p}) {
                        v->channels = channels;
                        v->sample_rate = rate;
                        v->frequency = rate == 63000 ? 47000 : 0;  // one voice off its format's rate
                        v->playing = 1;
                        v->looping = looping;
                        // A left gain unlike the right one makes swapped channels visible.
                        v->mixbin_gains[0] = 0.75f;
                        if (is_3d) {  // pans a mono voice and moves the pitch off 1
                            v->is_3d = 1;
                            v->position_3d[0] = 3.5f;
                            v->position_3d[2] = 2.25f;
                            v->velocity_3d[0] = -41.0f;
                        }
                    }
                    a.format_tag = kFormatXboxAdpcm;
                    a.block_align = static_cast<uint16_t>(align);
                    a.bits_per_sample = 4;
                    a.data_address = adpcm;
                    a.data_bytes = kBlocks * align;
                    // This voice keeps the default format tag and sample width, so it needs no
                    // more than its frame size, address and length.
                    p.block_align = static_cast<uint16_t>(2 * channels);
                    p.data_address = pcm;
                    p.data_bytes = kFrames * channels * 2;

                    // Mixing goes on until the source has been passed through about three times.
                    const uint64_t output_frames = 3ull * kFrames * kMixRate / rate;
                    // At 8000 Hz this comes to 3 * 704 * 6 = 12672 output frames. It follows the
                    // format's rate, so the voice slowed to 47000 Hz gets fewer passes, still more
                    // than two.
                    std::vector<float> out_a, out_p;
                    uint64_t mixed = 0;
                    for (uint32_t block = 0; mixed < output_frames && (a.playing || p.playing); ++block) {
                        const uint32_t n = block_sizes[block % 16];
                        mixed += n;
                        // The volume moves between 0 and -2499 from block to block (0, -337, -674
                        // and so on), so the gain ramp has work to do in each.
                        a.volume = p.volume = -static_cast<int32_t>((block * 337) % 2500);
                        // Rendering starts from 0.125 instead of silence, as if another voice had
                        // already been mixed in.
                        out_a.assign(2 * n, 0.125f);
                        out_p.assign(2 * n, 0.125f);
                        RenderVoice(&a, out_a.data(), n);
                        RenderVoice(&p, out_p.data(), n);
                        const std::string where = "channels " + std::to_string(channels) + " rate " +
                                                  std::to_string(rate) + (looping ? " looping" : " ending") +
                                                  (is_3d ? " 3D" : "") + " block " + std::to_string(block);
                        // Bit patterns are compared because a tolerance would hide a different
                        // order of operations, and == would treat 0.0 and -0.0 as equal.
                        for (uint32_t i = 0; i < 2 * n; ++i)
                            ASSERT_EQ(FloatBits(out_a[i]), FloatBits(out_p[i])) << where << " sample " << i;
                        ASSERT_EQ(a.position, p.position) << where;
                        ASSERT_EQ(a.playing, p.playing) << where;
                        ASSERT_EQ(FloatBits(a.input_peak), FloatBits(p.input_peak)) << where;
                        ASSERT_EQ(FloatBits(a.output_peak), FloatBits(p.output_peak)) << where;
                    }
                    EXPECT_EQ(a.playing, looping ? 1 : 0) << "an ending voice ran to its end";
                }
}

TEST_F(Mixer, StereoEightBitPcmAndTheSoftClip) {
    uint32_t handle = CreateBuffer(0, 4, MakeWaveFormat(1, 2, 48000, 2, 8));
    // Without headroom the gain is 1, which lets the samples get into the range of the soft clip.
    CallOverride(DSoundVoiceSetHeadroom, {handle, 0});
    uint32_t data = BufferDataAddress(handle);
    const uint8_t bytes[4] = {0, 128, 255, 64};  // frame 0: -1.0, 0.0; frame 1: 127/128, -0.5
    for (int i = 0; i < 4; ++i) WriteGuestU8(data + i, bytes[i]);
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        // The previous gains are set equal to the target, so the ramp is flat. Fading in from 0
        // would silence frame 0 of this two-frame block.
        FindVoice(handle)->previous_gains[0] = FindVoice(handle)->previous_gains[1] = 1.0f;
        FindVoice(handle)->playing = 1;
    }
    std::vector<float> out(4);
    MixAudio(out.data(), 2);
    // The clip is linear up to 0.8 and then follows 0.8 + 0.2 * tanh((x - 0.8) / 0.2). For -1.0
    // the tanh argument is 1, giving -0.9523.
    EXPECT_NEAR(out[0], -(0.8f + 0.2f * std::tanh(1.0f)), 1e-6);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_NEAR(out[2], SoftClip(127.0f / 128.0f), 1e-6);
    EXPECT_EQ(out[3], -0.5f);

    struct Case {
        float in, out;
    } clips[] = {{0.9f, 0.8924234f}, {-0.9f, -0.8924234f}, {0.8f, 0.8f}, {-0.3f, -0.3f}, {100.0f, 1.0f}};
    // For 0.9 the result is 0.8 + 0.2 * tanh(0.5) = 0.8924; a huge input approaches 1.
    for (const Case& c : clips) EXPECT_NEAR(SoftClip(c.in), c.out, 1e-6) << c.in;
    EXPECT_LE(SoftClip(3.0f), 1.0f);
}

TEST_F(Mixer, TraceMetersEveryTwoSeconds) {
    SoundTraceEnabled = true;
    // The flag 0x10 makes a 3D buffer with no headroom, and 480 samples are 960 bytes. The meter
    // line below shows these as "3d 1", "room   0" and "3C0".
    uint32_t handle = CreatePcmBuffer(TestSamples(480), 48000, 0x10);
    CallOverride(DSoundBufferPlay, {handle, 0, 0, 1});
    std::vector<float> out(2 * 4800);
    testing::internal::CaptureStderr();
    // Time is counted in mixed frames, not by the clock: 19 blocks of 4800 are 1.9 s, and the
    // twentieth completes two seconds.
    for (int i = 0; i < 19; ++i) MixAudio(out.data(), 4800);
    std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.find("[meter]"), std::string::npos) << quiet;
    testing::internal::CaptureStderr();
    MixAudio(out.data(), 4800);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[meter] mix peak "), std::string::npos) << log;
    EXPECT_NE(log.find(" buffer 1ch 48000 Hz bytes    3C0 vol     0 room   0 3d 1 mode 0"), std::string::npos) << log;
}

}  // namespace TW_TEST_FILE_ID
