// The sound library's entry points: device, buffers, voice parameters and the
// listener. Each guest buffer or stream is one SoundVoice; the mixer plays them.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "audio/audio_output.h"
#include "audio/sound_voices.h"
#include "kernel/guest_regions.h"
#include "platform/log.h"
#include "runtime/guest_memory.h"
#include "runtime/kit/markers.h"
#include "runtime/kit/override_contract.h"

// Guest calls land in the GUEST_OVERRIDE handlers, which read their arguments from the guest
// stack, change host state and pass a result to ReturnFromSoundOverride. A voice's handle is a
// guest address that keys VoiceTable, so a handler turns argument 0 into a SoundVoice with
// FindVoice and tolerates a handle that has none. Creation parses the guest's descriptor and
// format record into a new voice, and later calls adjust parts of it. SoundLock is held for the
// whole of such a change. It is not recursive: helpers such as NewVoice and ReleaseVoice expect it
// held, while CreateSoundBuffer takes it itself.
std::mutex SoundLock;
// Never destroyed: the audio thread may still be mixing while the process exits.
std::unordered_map<uint32_t, std::unique_ptr<SoundVoice>>& VoiceTable =
    *new std::unordered_map<uint32_t, std::unique_ptr<SoundVoice>>();
ListenerState Listener;
bool SoundTraceEnabled = std::getenv("TW_TRACE_DSOUND") != nullptr;

namespace {

// Bounds the memory of trace_texts when a traced value keeps changing and so keeps making new
// texts.
constexpr size_t kMaxTraceTexts = 500;

std::vector<uint32_t> free_handles;  // released voice handles, reused last-in first-out
// Guest address of the one device object, 0 until the first DSoundCreate; guarded by SoundLock.
uint32_t sound_device = 0;
std::mutex trace_mutex;  // the trace-only entries run without SoundLock
// Maps a formatted text to the number of times it was seen; guarded by trace_mutex.
std::map<std::string, uint32_t> trace_texts;

// Reinterprets the bits without a numeric conversion: 0x3F800000 becomes 1.0. The memcpy avoids
// the aliasing violation that a pointer cast would bring.
float BitsToFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float ReadGuestFloat(uint32_t address) { return BitsToFloat(ReadGuestU32(address)); }

void ReadGuestFloats(uint32_t address, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = ReadGuestFloat(address + 4 * i);
}

// A unit vector, or (0, 0, 0) for a vector too short to have a direction.
void Normalise(const float in[3], float out[3]) {
    float length = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2]);
    // The threshold keeps a zero or tiny length out of the division; (0, 0, 2) gives (0, 0, 1).
    for (int i = 0; i < 3; ++i) out[i] = length > 1e-6f ? in[i] / length : 0.0f;
}

// Arguments count from 0, which is `this` in the object methods.
uint32_t Arg(GuestContext* ctx, uint32_t n) { return ReadGuestStackArg(ctx->esp, n); }
float FloatArg(GuestContext* ctx, uint32_t n) { return ReadGuestStackFloat(ctx->esp, n); }

// Float arguments 1, 2 and 3: an x, y, z vector.
void ReadVectorArgs(GuestContext* ctx, float out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = FloatArg(ctx, 1 + i);
}

// A voice entry: under SoundLock, changes the voice of `this` (nothing without one); result 0.
template <class Change>
void ChangeVoice(GuestContext* ctx, uint32_t argument_count, Change change) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        if (SoundVoice* v = FindVoice(Arg(ctx, 0))) change(v);
    }
    // The lock is already released here. argument_count covers the entry's stack arguments, with
    // `this` and unread ones included; a vector counts as three.
    ReturnFromSoundOverride(ctx, 0, argument_count);
}

// A listener entry: under SoundLock, changes the listener; result 0.
template <class Change>
void ChangeListener(GuestContext* ctx, uint32_t argument_count, Change change) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        change();
    }
    ReturnFromSoundOverride(ctx, 0, argument_count);
}

}  // namespace

// Formats first and compares afterwards, so the same format with other values is a new text. Texts
// are cut to 511 characters, and two that differ only beyond that count as one. Some callers hold
// SoundLock, so trace_mutex comes after it in the lock order: code holding trace_mutex must not
// take SoundLock.
void DSoundTraceOnce(const char* format, ...) {
    if (!SoundTraceEnabled) return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(trace_mutex);
    auto found = trace_texts.find(text);
    if (found != trace_texts.end()) {
        ++found->second;
        return;
    }
    // Checked after the lookup, so a full table still counts repeats of known texts while new ones
    // are dropped unlogged.
    if (trace_texts.size() >= kMaxTraceTexts) return;
    trace_texts.emplace(text, 1);
    LogLine("[dsound] %s", text);
}

size_t DSoundTraceTextCount() {
    std::lock_guard<std::mutex> lock(trace_mutex);
    return trace_texts.size();
}

// Empties the table, which also makes room under the limit again; a text logged before will be
// logged once more.
void DSoundTraceTextsForget() {
    std::lock_guard<std::mutex> lock(trace_mutex);
    trace_texts.clear();
}

// Counts whole blocks only and drops a partial one. For PCM a block is one frame: 10 bytes at
// block_align 4 give 2 frames. For ADPCM a block is 64 frames: 100 bytes at block_align 36 give 2
// blocks, so 128 frames.
uint32_t BytesToSampleFrames(uint16_t format_tag, uint16_t block_align, uint32_t bytes) {
    if (block_align == 0) return 0;  // a malformed format holds no whole frame
    uint32_t units = bytes / block_align;
    return format_tag == kFormatXboxAdpcm ? units * kAdpcmFramesPerBlock : units;
}

// The reverse of BytesToSampleFrames. An ADPCM frame inside a block maps to the start of that
// block: frame 130 at block_align 36 gives 130 / 64 = 2 blocks, so byte 72. The division must come
// before the multiplication to get this rounding.
uint32_t SampleFramesToBytes(uint16_t format_tag, uint16_t block_align, uint32_t frames) {
    if (format_tag == kFormatXboxAdpcm) return frames / kAdpcmFramesPerBlock * block_align;
    return frames * block_align;
}

// Reports a point 128 frames past the play position, wrapped at the end of the buffer. With
// block_align 4, 1000 data bytes and play at byte 800, this is (800 + 512) % 1000 = 312. A voice
// without buffer data gives 0, which also keeps the modulo from dividing by zero.
uint32_t GetVoiceWritePosition(const SoundVoice* voice) {
    if (voice->data_bytes == 0) return 0;
    uint32_t play = SampleFramesToBytes(voice->format_tag, voice->block_align, static_cast<uint32_t>(voice->position));
    uint32_t ahead = SampleFramesToBytes(voice->format_tag, voice->block_align, 128);
    return (play + ahead) % voice->data_bytes;
}

// The handle is the address of a 16-byte guest area, so the guest can hold it as an object pointer
// and CreateSoundStream can write a method table there. Areas of released voices are reused before
// a new one is allocated. The voice starts with a reference count of 1, which belongs to the
// creator.
SoundVoice* NewVoice() {
    uint32_t handle;
    if (!free_handles.empty()) {
        handle = free_handles.back();
        free_handles.pop_back();
    } else {
        handle = AllocKernelArea(16);
    }
    auto voice = std::make_unique<SoundVoice>();
    voice->handle = handle;
    SoundVoice* result = voice.get();
    VoiceTable[handle] = std::move(voice);
    return result;
}

// The table keeps ownership. The pointer is good only while SoundLock is held, because a release
// on another thread may destroy the voice.
SoundVoice* FindVoice(uint32_t handle) {
    auto found = VoiceTable.find(handle);
    return found == VoiceTable.end() ? nullptr : found->second.get();
}

// Returns the remaining count; the voice is destroyed when it reaches 0. Null gives 0, which is
// how ReleaseObject answers for a handle that is not in the table.
uint32_t ReleaseVoice(SoundVoice* voice) {
    if (!voice) return 0;
    if (--voice->reference_count > 0) return voice->reference_count;
    // Moving the record out keeps the voice alive after the erase, until this function returns;
    // the lines below still read it.
    std::unique_ptr<SoundVoice> record = std::move(VoiceTable[voice->handle]);
    VoiceTable.erase(voice->handle);
    // Packets not yet finished are reported as aborted, so a guest waiting on their status words
    // is not left with a pending one.
    for (const StreamPacket& p : voice->queued_packets) CompletePacket(p, kPacketAborted, 0);
    for (const StreamPacket& p : voice->playing_packets) CompletePacket(p, kPacketAborted, 0);
    // Frees the memory CreateSoundBuffer allocated, even if data_address has since been pointed
    // elsewhere; memory supplied by the guest is not touched.
    if (voice->owned_sample_memory) FreeContiguous(voice->owned_sample_memory);
    free_handles.push_back(voice->handle);
    return 0;
}

// Reads the guest's wave format record. A null address gives the defaults of WaveFormat: 16-bit
// mono PCM at 48000 Hz. An unsupported tag is logged but kept, and later code handles it by the
// PCM rules.
WaveFormat ParseWaveFormat(uint32_t format_address) {
    WaveFormat f;
    if (format_address == 0) return f;
    f.tag = ReadGuestU16(format_address);
    f.channels = ReadGuestU16(format_address + 2);
    f.sample_rate = ReadGuestU32(format_address + 4);
    f.block_align = ReadGuestU16(format_address + 12);
    f.bits_per_sample = ReadGuestU16(format_address + 14);
    // Must come before the block_align fallback, which multiplies by the channel count.
    if (f.channels == 0) f.channels = 1;
    if (f.tag != kFormatPcm && f.tag != kFormatXboxAdpcm) LogLine("[dsound] unsupported format tag %04X", f.tag);
    // Derives a missing block size: stereo ADPCM gives 2 * 36 = 72, and 16-bit stereo PCM gives 16
    // * 2 / 8 = 4.
    if (f.block_align == 0) {
        f.block_align = f.tag == kFormatXboxAdpcm ? static_cast<uint16_t>(f.channels * 36)
                                                  : static_cast<uint16_t>(f.bits_per_sample * f.channels / 8);
    }
    return f;
}

void ApplyWaveFormat(SoundVoice* voice, const WaveFormat& format) {
    voice->format_tag = format.tag;
    voice->channels = format.channels;
    voice->sample_rate = format.sample_rate;
    voice->block_align = format.block_align;
    voice->bits_per_sample = format.bits_per_sample;
}

// Folds the guest's list of (mixbin, volume) pairs into one left and one right gain. A null list,
// a null pair address or a count of 9 or more leaves the voice's gains as they were.
void SetVoiceMixBins(SoundVoice* voice, uint32_t mixbins_address) {
    if (!voice || mixbins_address == 0) return;
    uint32_t count = ReadGuestU32(mixbins_address);
    uint32_t pairs = ReadGuestU32(mixbins_address + 4);
    if (count >= 9 || pairs == 0) return;
    float left = 0, right = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t mixbin = ReadGuestU32(pairs + 8 * i);
        int32_t volume = static_cast<int32_t>(ReadGuestU32(pairs + 8 * i + 4));
        // Volumes are hundredths of a decibel, turned into amplitude: 0 gives 1.0 and -2000 gives
        // 0.1.
        float x = std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
        switch (mixbin) {
            case 0:
            case 4: left += x; break;
            case 1:
            case 5: right += x; break;
            // Bin 2 goes to both sides at about -3 dB, which splits its power evenly between them.
            case 2:
                left += 0.707f * x;
                right += 0.707f * x;
                break;
            case 3: break;
            default: DSoundTraceOnce("mixbin %u volume %d", mixbin, volume); break;
        }
    }
    // Several bins can add up on one side, so the sum is capped: bins 0 and 4 at volume 0 make
    // 2.0, stored as 1.0.
    voice->mixbin_gains[0] = std::min(left, 1.0f);
    voice->mixbin_gains[1] = std::min(right, 1.0f);
    voice->mixbins_set = 1;
}

// Copies a whole 3D parameter record at once; a null record changes nothing. The cone fields at
// offsets 28 to 48 are traced and not stored in the voice.
void SetVoice3dParameters(SoundVoice* voice, uint32_t record) {
    if (!voice || record == 0) return;
    ReadGuestFloats(record + 4, voice->position_3d, 3);
    ReadGuestFloats(record + 16, voice->velocity_3d, 3);
    voice->minimum_distance = ReadGuestFloat(record + 52);
    voice->maximum_distance = ReadGuestFloat(record + 56);
    voice->mode_3d = ReadGuestU32(record + 60);
    DSoundTraceOnce("3D cone inside %u outside %u orientation %g %g %g outside volume %d", ReadGuestU32(record + 28),
                    ReadGuestU32(record + 32), ReadGuestFloat(record + 36), ReadGuestFloat(record + 40),
                    ReadGuestFloat(record + 44), static_cast<int32_t>(ReadGuestU32(record + 48)));
}

// Bit 0x10 has two effects: it makes the voice 3D and, like the other two bits, sets the headroom
// to 0. Without any of them the voice keeps its default of 600.
void ApplyCreationFlags(SoundVoice* voice, uint32_t flags) {
    voice->is_3d = (flags & 0x10) ? 1 : 0;
    if (flags & (0x80000 | 0x2000 | 0x10)) voice->headroom = 0;
}

// A size of 0 makes a buffer without sample memory, to be given its data later by
// DSoundBufferSetBufferData.
uint32_t CreateSoundBuffer(uint32_t descriptor, uint32_t out_address) {
    std::lock_guard<std::mutex> lock(SoundLock);
    uint32_t flags = ReadGuestU32(descriptor + 4);
    uint32_t bytes = ReadGuestU32(descriptor + 8);
    uint32_t format_address = ReadGuestU32(descriptor + 12);
    uint32_t mixbins_address = ReadGuestU32(descriptor + 16);
    SoundVoice* voice = NewVoice();
    ApplyWaveFormat(voice, ParseWaveFormat(format_address));
    ApplyCreationFlags(voice, flags);
    if (bytes != 0) {
        uint32_t memory = AllocContiguousPages(bytes);
        if (memory == 0) {
            // The voice holds just its first reference, so this destroys it and puts the handle
            // back on the free list.
            ReleaseVoice(voice);
            WriteGuestU32(out_address, 0);
            return kDsErrorOutOfMemory;
        }
        // Ownership is recorded apart from data_address, because DSoundBufferSetBufferData may
        // change the latter.
        voice->owned_sample_memory = memory;
        voice->data_address = memory;
        voice->data_bytes = bytes;
    }
    SetVoiceMixBins(voice, mixbins_address);
    if (SoundTraceEnabled)
        LogLine("[dsound] buffer %08X flags %X bytes %X format %04X %uch %u Hz %u bits block %u", voice->handle, flags,
                bytes, voice->format_tag, voice->channels, voice->sample_rate, voice->bits_per_sample,
                voice->block_align);
    WriteGuestU32(out_address, voice->handle);
    return kDsOk;
}

// Release of `this`: the device object has no voice and gives 0.
void ReleaseObject(GuestContext* ctx) {
    uint32_t result;
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        result = ReleaseVoice(FindVoice(Arg(ctx, 0)));
    }
    ReturnFromSoundOverride(ctx, result, 1);
}

// ---- device ----

GUEST_OVERRIDE(0x1E53D2, DSoundCreate) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        // The first call makes the device and starts the audio thread; later calls hand out the
        // same address. The lock keeps two guest threads from both doing this.
        if (sound_device == 0) {
            sound_device = AllocKernelArea(16);
            StartAudioThread();
        }
        WriteGuestU32(Arg(ctx, 1), sound_device);
    }
    ReturnFromSoundOverride(ctx, 0, 3);
}

// The device is not reference counted: AddRef reports 1 and release reports 0, and sound_device
// stays valid.
GUEST_OVERRIDE(0x1E2DD1, DSoundDeviceAddRef) { ReturnFromSoundOverride(ctx, 1, 1); }

GUEST_OVERRIDE(0x1E2DEC, DSoundRelease) { ReleaseObject(ctx); }

GUEST_OVERRIDE(0x1E5418, DSoundCreateBuffer) {
    ReturnFromSoundOverride(ctx, CreateSoundBuffer(Arg(ctx, 0), Arg(ctx, 1)), 2);
}

// Here argument 0 is the device object, so descriptor and result address sit one place later than
// in DSoundCreateBuffer.
GUEST_OVERRIDE(0x1E5210, DSoundDeviceCreateBuffer) {
    ReturnFromSoundOverride(ctx, CreateSoundBuffer(Arg(ctx, 1), Arg(ctx, 2)), 4);
}

// ---- entries the library needs no work for ----

GUEST_OVERRIDE(0x1E3A12, DSoundStubNoArgs) { ReturnFromSoundOverride(ctx, 0, 0); }
GUEST_OVERRIDE(0x1E2E02, DSoundDeviceStubNoArgs) { ReturnFromSoundOverride(ctx, 0, 0); }
GUEST_OVERRIDE(0x1E450C, DSoundStubThisOnly) { ReturnFromSoundOverride(ctx, 0, 1); }
GUEST_OVERRIDE(0x1E4540, DSoundVoiceStubOneArg) { ReturnFromSoundOverride(ctx, 0, 2); }
GUEST_OVERRIDE(0x1E4633, DSoundVoiceStubOneArg);

GUEST_OVERRIDE(0x1E388C, DSoundStubZeroOut) {
    uint32_t out = Arg(ctx, 4);
    if (out) WriteGuestU32(out, 0);
    ReturnFromSoundOverride(ctx, 0, 5);
}

// ---- voice parameters (buffers and streams) ----

GUEST_OVERRIDE(0x1E3F73, DSoundVoiceAddRef) {
    uint32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        if (SoundVoice* v = FindVoice(Arg(ctx, 0))) result = ++v->reference_count;
    }
    ReturnFromSoundOverride(ctx, result, 1);
}

GUEST_OVERRIDE(0x1E3FB7, DSoundVoiceRelease) { ReleaseObject(ctx); }

GUEST_OVERRIDE(0x1E38B3, DSoundVoiceSetVolume) {
    ChangeVoice(ctx, 2, [&](SoundVoice* v) { v->volume = static_cast<int32_t>(Arg(ctx, 1)); });
}
// Binds a second guest address to the same handler; the similar lines below do likewise.
GUEST_OVERRIDE(0x1E3A03, DSoundVoiceSetVolume);

GUEST_OVERRIDE(0x1E38EB, DSoundVoiceSetHeadroom) {
    ChangeVoice(ctx, 2, [&](SoundVoice* v) { v->headroom = static_cast<int32_t>(Arg(ctx, 1)); });
}

GUEST_OVERRIDE(0x1E4524, DSoundVoiceSetFrequency) {
    ChangeVoice(ctx, 2, [&](SoundVoice* v) { v->frequency = Arg(ctx, 1); });
}
GUEST_OVERRIDE(0x1E462E, DSoundVoiceSetFrequency);

GUEST_OVERRIDE(0x1E3907, DSoundVoiceSetMixBins) {
    ChangeVoice(ctx, 2, [&](SoundVoice* v) { SetVoiceMixBins(v, Arg(ctx, 1)); });
}
GUEST_OVERRIDE(0x1E3923, DSoundVoiceSetMixBins);
GUEST_OVERRIDE(0x1E3A0D, DSoundVoiceSetMixBins);

// Traces the filter record and leaves the voice unchanged. It touches no voice state, so it runs
// without SoundLock.
GUEST_OVERRIDE(0x1E38CF, DSoundVoiceSetFilter) {
    uint32_t record = Arg(ctx, 1);
    if (record != 0)
        DSoundTraceOnce("filter mode %X q %u coefficients %08X %08X %08X %08X", ReadGuestU32(record),
                        ReadGuestU32(record + 4), ReadGuestU32(record + 8), ReadGuestU32(record + 12),
                        ReadGuestU32(record + 16), ReadGuestU32(record + 20));
    ReturnFromSoundOverride(ctx, 0, 2);
}
GUEST_OVERRIDE(0x1E3A08, DSoundVoiceSetFilter);

GUEST_OVERRIDE(0x1E455C, DSoundVoiceSetAllParameters) {
    ChangeVoice(ctx, 3, [&](SoundVoice* v) { SetVoice3dParameters(v, Arg(ctx, 1)); });
}
GUEST_OVERRIDE(0x1E4638, DSoundVoiceSetAllParameters);

// Takes three arguments, of which the last is not read; the setters below that end in an extra
// argument work the same way.
GUEST_OVERRIDE(0x1E45A0, DSoundVoiceSetMinDistance) {
    ChangeVoice(ctx, 3, [&](SoundVoice* v) { v->minimum_distance = FloatArg(ctx, 1); });
}
GUEST_OVERRIDE(0x1E4655, DSoundVoiceSetMinDistance);

GUEST_OVERRIDE(0x1E457C, DSoundVoiceSetMaxDistance) {
    ChangeVoice(ctx, 3, [&](SoundVoice* v) { v->maximum_distance = FloatArg(ctx, 1); });
}
GUEST_OVERRIDE(0x1E463D, DSoundVoiceSetMaxDistance);

GUEST_OVERRIDE(0x1E45C4, DSoundVoiceSetPosition) {
    ChangeVoice(ctx, 5, [&](SoundVoice* v) { ReadVectorArgs(ctx, v->position_3d); });
}
GUEST_OVERRIDE(0x1E466D, DSoundVoiceSetPosition);

GUEST_OVERRIDE(0x1E45F9, DSoundVoiceSetVelocity) {
    ChangeVoice(ctx, 5, [&](SoundVoice* v) { ReadVectorArgs(ctx, v->velocity_3d); });
}
GUEST_OVERRIDE(0x1E4696, DSoundVoiceSetVelocity);

// ---- listener ----

GUEST_OVERRIDE(0x1E4D9E, DSoundSetDistanceFactor) {
    ChangeListener(ctx, 3, [&] { Listener.distance_factor = FloatArg(ctx, 1); });
}

GUEST_OVERRIDE(0x1E4E65, DSoundSetRolloffFactor) {
    ChangeListener(ctx, 3, [&] { Listener.rolloff_factor = FloatArg(ctx, 1); });
}

GUEST_OVERRIDE(0x1E4DC2, DSoundSetDopplerFactor) {
    ChangeListener(ctx, 3, [&] { Listener.doppler_factor = FloatArg(ctx, 1); });
}

GUEST_OVERRIDE(0x1E4E30, DSoundSetListenerPosition) {
    ChangeListener(ctx, 5, [&] { ReadVectorArgs(ctx, Listener.position); });
}

GUEST_OVERRIDE(0x1E4E89, DSoundSetListenerVelocity) {
    ChangeListener(ctx, 5, [&] { ReadVectorArgs(ctx, Listener.velocity); });
}

GUEST_OVERRIDE(0x1E4DE6, DSoundSetListenerOrientation) {
    ChangeListener(ctx, 8, [&] {
        float front[3] = {FloatArg(ctx, 1), FloatArg(ctx, 2), FloatArg(ctx, 3)};
        float top[3] = {FloatArg(ctx, 4), FloatArg(ctx, 5), FloatArg(ctx, 6)};
        // Stored as unit vectors whatever length the guest passes; one too short to normalise is
        // stored as (0, 0, 0).
        Normalise(front, Listener.front);
        Normalise(top, Listener.top);
    });
}

GUEST_OVERRIDE(0x1E4EBE, DSoundSetI3dl2Listener) {
    uint32_t r = Arg(ctx, 1);
    if (r != 0) {
        auto i = [&](uint32_t offset) { return static_cast<int32_t>(ReadGuestU32(r + offset)); };
        auto f = [&](uint32_t offset) { return static_cast<double>(ReadGuestFloat(r + offset)); };
        DSoundTraceOnce(
            "I3DL2 listener room %d hf %d rolloff %g decay %g hf ratio %g refl %d delay %g reverb %d delay %g "
            "diffusion %g density %g hf ref %g",
            i(0), i(4), f(8), f(12), f(16), i(20), f(24), i(28), f(32), f(36), f(40), f(44));
    }
    ReturnFromSoundOverride(ctx, 0, 3);
}

// ---- buffers ----

GUEST_OVERRIDE(0x1E4EDE, DSoundBufferSetBufferData) {
    ChangeVoice(ctx, 3, [&](SoundVoice* v) {
        v->data_address = Arg(ctx, 1);
        v->data_bytes = Arg(ctx, 2);
        v->position = 0;
        v->cached_block_index = -1;
    });
}

GUEST_OVERRIDE(0x1E393F, DSoundBufferPlay) {
    ChangeVoice(ctx, 4, [&](SoundVoice* v) {
        uint32_t flags = Arg(ctx, 3);
        if (SoundTraceEnabled)
            LogLine("[dsound] play %08X flags %X data %08X bytes %X vol %d room %d freq %u 3d %d", v->handle, flags,
                    v->data_address, v->data_bytes, v->volume, v->headroom, v->frequency, v->is_3d);
        // Flag 2 rewinds; without it, playback goes on from the current position. Flag 1 sets
        // looping.
        if (flags & 2) v->position = 0;
        v->looping = flags & 1;
        v->playing = 1;
        // Back to the zeros of a new voice, so that no gains carry over from an earlier run.
        v->previous_gains[0] = v->previous_gains[1] = 0;
    });
}

// Leaves the position alone, so a later play without flag 2 resumes there.
GUEST_OVERRIDE(0x1E3963, DSoundBufferStop) {
    ChangeVoice(ctx, 1, [](SoundVoice* v) { v->playing = 0; });
}

GUEST_OVERRIDE(0x1E397B, DSoundBufferGetStatus) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        SoundVoice* v = FindVoice(Arg(ctx, 0));
        // Gives 0 when stopped or unknown, 1 when playing once and 5 when looping. A stopped voice
        // may still have looping set, so playing is tested first.
        WriteGuestU32(Arg(ctx, 1), (v && v->playing) ? 1u + 4u * v->looping : 0u);
    }
    ReturnFromSoundOverride(ctx, 0, 2);
}

// The byte offset is rounded down to a whole block; for ADPCM at block_align 36, byte 100 becomes
// frame 128, the start of block 2.
GUEST_OVERRIDE(0x1E39B7, DSoundBufferSetCurrentPosition) {
    ChangeVoice(ctx, 2, [&](SoundVoice* v) {
        v->position = BytesToSampleFrames(v->format_tag, v->block_align, Arg(ctx, 1));
        v->cached_block_index = -1;
    });
}

// Both positions are in bytes, and either result address may be 0. For ADPCM the play position is
// the start of the current block.
GUEST_OVERRIDE(0x1E3997, DSoundBufferGetCurrentPosition) {
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        SoundVoice* v = FindVoice(Arg(ctx, 0));
        uint32_t play_out = Arg(ctx, 1), write_out = Arg(ctx, 2);
        if (play_out)
            WriteGuestU32(play_out, v ? SampleFramesToBytes(v->format_tag, v->block_align,
                                                            static_cast<uint32_t>(v->position))
                                      : 0);
        if (write_out) WriteGuestU32(write_out, v ? GetVoiceWritePosition(v) : 0);
    }
    ReturnFromSoundOverride(ctx, 0, 3);
}

// Describes the requested range as one or two guest memory pieces, because it may run past the
// buffer's end. With 1000 data bytes, offset 800 and 300 bytes, the first piece is 200 bytes at
// offset 800 and the second 100 bytes at the start. An unknown voice or one without data fails and
// writes no results.
GUEST_OVERRIDE(0x1E39D3, DSoundBufferLock) {
    uint32_t result = kDsErrorFail;
    {
        std::lock_guard<std::mutex> lock(SoundLock);
        SoundVoice* v = FindVoice(Arg(ctx, 0));
        if (v && v->data_bytes != 0) {
            uint32_t length = v->data_bytes;
            uint32_t offset = Arg(ctx, 1), bytes = Arg(ctx, 2), flags = Arg(ctx, 7);
            // Flag 1 replaces the guest's offset with the write position; flag 2 below asks for
            // the entire buffer, starting at the offset.
            if (flags & 1) offset = GetVoiceWritePosition(v);
            offset %= length;
            if (bytes >= length || (flags & 2)) bytes = length;
            bool wrap = length - offset < bytes;
            uint32_t size1 = wrap ? length - offset : bytes;
            WriteGuestU32(Arg(ctx, 3), v->data_address + offset);
            WriteGuestU32(Arg(ctx, 4), size1);
            if (uint32_t out = Arg(ctx, 5)) WriteGuestU32(out, wrap ? v->data_address : 0);
            if (uint32_t out = Arg(ctx, 6)) WriteGuestU32(out, bytes - size1);
            result = kDsOk;
        }
    }
    ReturnFromSoundOverride(ctx, result, 8);
}
