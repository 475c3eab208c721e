// The sound library's host state: one SoundVoice per guest sound buffer or stream,
// the voice table and its lock, the listener, and the helpers shared by the
// library entry points, the mixer and the streams.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <memory>
#include <vector>

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatXboxAdpcm = 0x69;
constexpr uint32_t kAdpcmFramesPerBlock = 64;

// Results and status words the guest sees.
constexpr uint32_t kDsOk = 0;
constexpr uint32_t kDsErrorFail = 0x80004005;
constexpr uint32_t kDsErrorOutOfMemory = 0x8007000E;
constexpr uint32_t kDsErrorStreamFull = 0x88780032;
constexpr uint32_t kPacketPending = 0x8000000A;
constexpr uint32_t kPacketAborted = 0x80004004;
constexpr uint32_t kPacketDone = 0;

// The guest's method table of stream objects, written as the first word of each stream.
constexpr uint32_t kStreamMethodTable = 0x263928;

struct StreamPacket {
    uint32_t buffer = 0;
    uint32_t size = 0;
    uint32_t completed_size_address = 0;  // 0 = none
    uint32_t status_address = 0;          // 0 = none
    uint64_t end_frame = 0;               // one past its last stream frame; set when pulled
};

struct SoundVoice {
    uint32_t handle = 0;
    uint32_t reference_count = 1;
    uint8_t is_stream = 0;
    uint16_t format_tag = kFormatPcm;
    uint16_t channels = 1;
    uint32_t sample_rate = 48000;
    uint16_t block_align = 2;
    uint16_t bits_per_sample = 16;
    uint32_t owned_sample_memory = 0;
    uint32_t data_address = 0;
    uint32_t data_bytes = 0;
    uint8_t playing = 0;
    uint8_t looping = 0;
    double position = 0;
    uint32_t frequency = 0;  // 0 = the format's rate
    int32_t volume = 0;      // millibels
    int32_t headroom = 600;  // millibels
    uint8_t mixbins_set = 0;
    float mixbin_gains[2] = {1.0f, 1.0f};
    uint8_t is_3d = 0;
    uint32_t mode_3d = 0;  // 0 normal, 1 head-relative, 2 off
    float position_3d[3] = {0, 0, 0};
    float velocity_3d[3] = {0, 0, 0};
    float minimum_distance = 1.0f;
    float maximum_distance = 1.0e9f;
    float previous_gains[2] = {0, 0};
    float input_peak = 0, output_peak = 0;
    uint32_t starved_count = 0;
    int64_t cached_block_index = -1;
    std::vector<float> block_cache;
    // Streams only.
    uint32_t maximum_packets = 1;
    std::deque<StreamPacket> queued_packets;
    std::deque<StreamPacket> playing_packets;
    std::deque<float> stream_samples;
    uint64_t first_stream_frame = 0;
    uint64_t stream_frames_total = 0;
};

struct ListenerState {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float front[3] = {0, 0, 1};
    float top[3] = {0, 1, 0};
    float distance_factor = 1.0f;
    float rolloff_factor = 1.0f;
    float doppler_factor = 1.0f;
};

struct WaveFormat {
    uint16_t tag = kFormatPcm;
    uint16_t channels = 1;
    uint32_t sample_rate = 48000;
    uint16_t block_align = 2;
    uint16_t bits_per_sample = 16;
};

// Guards the voice table, every voice and the listener. Taken after the guest run
// lock and before the guest-memory and kernel-area locks.
extern std::mutex SoundLock;
extern std::unordered_map<uint32_t, std::unique_ptr<SoundVoice>>& VoiceTable;
extern ListenerState Listener;
// On when TW_TRACE_DSOUND exists at start-up.
extern bool SoundTraceEnabled;

// All of these run under SoundLock.
SoundVoice* NewVoice();
SoundVoice* FindVoice(uint32_t handle);
uint32_t ReleaseVoice(SoundVoice* voice);
void SetVoiceMixBins(SoundVoice* voice, uint32_t mixbins_address);
void SetVoice3dParameters(SoundVoice* voice, uint32_t record_address);
uint32_t CreateSoundBuffer(uint32_t descriptor_address, uint32_t out_address);

WaveFormat ParseWaveFormat(uint32_t format_address);
void ApplyWaveFormat(SoundVoice* voice, const WaveFormat& format);
// The descriptor flag bits that make a voice 3D or take away its headroom.
void ApplyCreationFlags(SoundVoice* voice, uint32_t flags);
uint32_t BytesToSampleFrames(uint16_t format_tag, uint16_t block_align, uint32_t bytes);
uint32_t SampleFramesToBytes(uint16_t format_tag, uint16_t block_align, uint32_t frames);
uint32_t GetVoiceWritePosition(const SoundVoice* voice);

// Logs "[dsound] <text>" the first time a text is seen, while the trace switch is on;
// at most 500 distinct texts are kept.
void DSoundTraceOnce(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Test support: the number of distinct texts seen so far.
size_t DSoundTraceTextCount();
// Test support: forgets every text seen, as at start-up.
void DSoundTraceTextsForget();

// Streams (sound_streams.cpp).
uint32_t CreateSoundStream(uint32_t descriptor_address, uint32_t out_address);
bool VoiceAcceptsPacket(const SoundVoice* voice);
bool PullStreamPacket(SoundVoice* voice);
void CompletePacket(const StreamPacket& packet, uint32_t status, uint32_t completed_size);
