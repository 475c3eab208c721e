// Sound resources as the sound manager sees them: preparing a resource (a sample in device
// memory for plain WAVE data, nothing for package streams and named files), the samples'
// use count and keep-until time, releasing a resource's sample and voices, the periodic
// collection of samples nobody uses, the resource iterator, path resolution, the play
// length of a WAVE file and the data callback of package streams.
// Like the manager's own guarded routines, the guarded ones here run under host guards that
// do what their funclets (in the manager's unit) do: a thrown text passes, anything else
// adds the routine's name.
#include "guest/engine/sound/sound_manager.h"
#include "runtime/kit/class_boilerplate.h"

GUEST_EXTERN(0x2f8b0, output_device_logf_event);
GUEST_EXTERN(0x31720, guest_assert_fail);
GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x27420, time_seconds);
GUEST_EXTERN(0x36b10, object_path_name);
GUEST_EXTERN(0x36be0, object_full_name);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x15770, wide_string_assign_text);
GUEST_EXTERN(0x948f0, wide_string_assign);
GUEST_EXTERN(0x12000, wide_string_destroy);
GUEST_EXTERN(0x7f660, wave_info_parse);
GUEST_EXTERN(0x7fe10, lazy_data_read);
GUEST_EXTERN(0x7f500, lazy_data_rewind);
GUEST_EXTERN(0x12d0e0, sound_device_create_sample);
GUEST_EXTERN(0x12c2d0, sound_device_destroy_sample);
GUEST_EXTERN(0x12c860, sound_voice_table_first);
GUEST_EXTERN(0x12cc80, sound_voice_table_next);
GUEST_EXTERN(0x12f980, sound_manager_stop_voice);
GUEST_EXTERN(0x131390, sound_resource_iterator_begin);
GUEST_EXTERN(0x4a780, wide_text_to_narrow_a);
GUEST_EXTERN(0x4a7b0, wide_text_to_narrow_b);
GUEST_EXTERN(0x18fb80, crt_chkstk);
GUEST_EXTERN(0x2f910, output_device_logf);
GUEST_EXTERN(0x13660, wcs_compare_nocase);

namespace guest {
namespace {
constexpr uint32_t kLogDevice = 0x296190, kFileManagerGlobal = 0x2961a4;
constexpr uint32_t kEventSound = 775;
constexpr uint32_t kStreamFormat28 = 0x244f8c, kStreamFormat32 = 0x244f6c, kExtendedFormat = 0x244fec;
constexpr uint32_t kZeroLength = 0x22a038, kKeepScale = 0x22f338, kExpiry = 0x257ab4, kEnoughProduct = 0x22f1d4,
                   kSecondsScale = 0x23fc60;
constexpr ClassRef kSoundResourceClass{0x448394, 0x823b0, 0x7f5d0, 0, 0x230498};

// Name texts of the guarded routines' guards.
constexpr uint32_t kCreateSampleName = 0x257bd0, kPrepareSoundName = 0x257ee0, kWaveFileLengthName = 0x2582e8,
                   kReleaseResourceName = 0x2585a8, kCollectSamplesName = 0x258a80;

// Manager fields.
constexpr uint32_t kDevice = 100, kLastCollection = 116, kManagerCounter = 7296;
constexpr uint32_t kReleaseSlot = 28;
// Resource fields.
constexpr uint32_t kBlock = 40, kBlockReadPosition = 52, kData = 60, kDataCount = 64, kFormatName = 76, kSample = 88,
                   kFileName = 92;
constexpr uint32_t kSampleCreating = 0xFFFFFFFFu;
// The sample's keep-until time; its data bytes are the capacity word.
constexpr uint32_t kSampleKeepUntil = 24;
constexpr uint32_t kVoiceChannel = 96, kChannelSound = 16;
// WaveImageInfo fields.
constexpr uint32_t kInfoRate = 0, kInfoAverage = 4, kInfoAlign = 8, kInfoBits = 12, kInfoChannels = 16, kInfoExtra = 20,
                   kInfoTag = 22, kInfoData = 36, kInfoDataBytes = 44, kInfoBytes = 96;

bool HoldsSample(uint32_t sample) { return sample != 0 && sample != kSampleCreating; }

bool IsPackageStream(GuestContext* ctx, uint32_t resource, uint32_t ret) {
    return ResourceFormatIs(ctx, resource, kStreamFormat28, ret) ||
           ResourceFormatIs(ctx, resource, kStreamFormat32, ret + 0x10);
}

void Block(GuestContext* ctx, uint32_t resource, uint32_t slot, uint32_t ret) {
    const uint32_t block = resource + kBlock;
    CallThiscall(ctx, ret, VirtualTarget(block, slot), block);
}

double TimeSeconds(GuestContext* ctx, uint32_t ret) {
    Call(ctx, ret, time_seconds);
    return FpuPop(ctx);
}

}  // namespace
}  // namespace guest

// this-call on a sample (f32 time), ret 4 -> st(0) = the keep-until time, raised to the
// given one when that is later.
GUEST_FUNCTION(0x12ed30, sound_sample_keep_until) {
    const uint32_t sample = ctx->ecx;
    const float t = ReadF32(ctx->esp + 4);
    if (t > ReadF32(sample + kSampleKeepUntil)) WriteF32(sample + kSampleKeepUntil, t);
    FpuPush(ctx, ReadF32(sample + kSampleKeepUntil));
    return Ret(ctx, 4);
}

// this-call on a sample -> st(0) = data bytes / (channels x bits x rate), a truncated
// unsigned quotient. (The missing /8 of the bits is the game's own.)
GUEST_FUNCTION(0x12ed60, sound_sample_length_quotient) {
    const uint32_t sample = ctx->ecx, format = Read32(sample + kSampleFormat);
    if (format == 0 || Read32(sample + kSampleCapacity) == 0) {
        FpuPush(ctx, ReadF32(kZeroLength));
        return Ret(ctx);
    }
    // Unsigned 32-bit products: two 16-bit words would otherwise multiply as signed ints.
    const uint32_t divisor = uint32_t{Read16(format + kFormatChannels)} * Read16(format + kFormatBits) *
                             Read32(format + kFormatRate);
    ctx->eax = Read32(sample + kSampleCapacity);
    ctx->edx = 0;
    Div32(ctx, 0x12ed8e, divisor);
    FpuPush(ctx, static_cast<double>(ctx->eax));
    return Ret(ctx);
}

// this-call (resource), ret 4 -> the sample or 0. A creation under way (or cut short)
// leaves -1 in the resource, so it is not retried.
GUEST_FUNCTION(0x12f020, sound_manager_create_sample) {
    const uint32_t self = ctx->ecx, resource = Arg(ctx, 0);
    HostGuardEnter(ctx, kCreateSampleName);
    ctx->eax = 0;
    if (resource == 0 || Read32(resource + kSample) == kSampleCreating) {
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    if (Read32(resource + kSample) != 0) {
        ctx->eax = Read32(resource + kSample);
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    Write32(resource + kSample, kSampleCreating);
    Block(ctx, resource, 0, 0x12f06a);
    if (S32(Read32(resource + kDataCount)) <= 0 || IsPackageStream(ctx, resource, 0x12f090)) {
        Write32(resource + kSample, 0);
        Block(ctx, resource, 1, 0x12f0c5);
        HostGuardLeave(ctx);
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    ctx->esp -= kInfoBytes + 20;
    const uint32_t info = ctx->esp, record = ctx->esp + kInfoBytes;
    CallThiscall(ctx, 0x12f0e0, wave_info_parse, info, resource + kData);
    uint32_t sample = 0;
    if (ctx->eax == 0) {
        CallThiscall(ctx, 0x12f0f5, object_path_name, resource, 0u, 0u);
        CallCdecl(ctx, 0x12f106, output_device_logf_event, Read32(kLogDevice), kEventSound, 0x257cb8u, ctx->eax);
        Write32(resource + kSample, 0);
    } else {
        const bool extended = ResourceFormatIs(ctx, resource, kExtendedFormat, 0x12f120);
        Write16(record + 0, Read16(info + kInfoTag));
        Write16(record + 2, Read16(Read32(info + kInfoChannels)));
        Write32(record + 4, Read32(Read32(info + kInfoRate)));
        Write32(record + 8, Read32(Read32(info + kInfoAverage)));
        Write16(record + 12, Read16(Read32(info + kInfoAlign)));
        Write16(record + 14, Read16(Read32(info + kInfoBits)));
        Write16(record + 16, extended ? 2 : 0);
        Write16(record + 18, extended ? Read16(info + kInfoExtra) : 0);
        CallThiscall(ctx, 0x12f1a0, sound_device_create_sample, Read32(self + kDevice), Read32(info + kInfoData),
                     Read32(info + kInfoDataBytes), record, extended ? 20u : 18u);
        sample = ctx->eax;
        Write32(resource + kSample, sample);
        if (sample == 0) {
            CallThiscall(ctx, 0x12f1b5, object_path_name, resource, 0u, 0u);
            CallCdecl(ctx, 0x12f1c6, output_device_logf_event, Read32(kLogDevice), kEventSound, 0x257c10u,
                      ctx->eax);
        }
    }
    Block(ctx, resource, 1, 0x12f1d5);
    ctx->esp += kInfoBytes + 20;
    HostGuardLeave(ctx);
    ctx->eax = sample;
    return Ret(ctx, 4);
}

// this-call (resource), ret 4 -> non-zero when the resource can be played.
GUEST_FUNCTION(0x12f5d0, sound_manager_prepare_sound) {
    const uint32_t self = ctx->ecx, resource = Arg(ctx, 0);
    HostGuardEnter(ctx, kPrepareSoundName);
    ctx->eax = Read32(resource + kSample);
    if (ctx->eax != 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    if (IsPackageStream(ctx, resource, 0x12f5f0) || WideStringHasText(resource + kFileName)) {
        HostGuardLeave(ctx);
        ctx->eax = 1;
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x12f620, sound_manager_create_sample, self, resource);
    const uint32_t sample = ctx->eax;
    if (sample == 0) {
        HostGuardLeave(ctx);
        return Ret(ctx, 4);
    }
    Write32(resource + kSample, sample);
    Write32(sample + kSampleUseCount, Read32(sample + kSampleUseCount) + 1);
    const double now = TimeSeconds(ctx, 0x12f63a);
    CallThiscall(ctx, 0x12f642, sound_sample_length_quotient, sample);
    const double quotient = FpuPop(ctx);
    const float until = static_cast<float>(now + quotient * ReadF32(kKeepScale));
    CallThiscall(ctx, 0x12f658, sound_sample_keep_until, sample, F32Word(until));
    FpuPop(ctx);
    HostGuardLeave(ctx);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (resource), ret 4: stops the resource's voices and deletes its sample.
GUEST_FUNCTION(0x130e20, sound_manager_release_resource) {
    const uint32_t self = ctx->ecx, resource = Arg(ctx, 0);
    HostGuardEnter(ctx, kReleaseResourceName);
    if (resource == 0) {
        CallCdecl(ctx, 0x130e45, guest_assert_fail, 0x25861cu, 0x257eacu, 1062u);
        // Should the report return, the release would go on with a resource at address 0 and
        // clear the sample word there.
        FailGuestState(ctx, 0x130e20, "sound_manager_release_resource: no resource to release");
    }
    CallThiscall(ctx, 0x130e4f, object_full_name, resource, 0u);
    CallCdecl(ctx, 0x130e60, output_device_logf_event, Read32(kLogDevice), kEventSound, 0x2585f0u, ctx->eax);
    const uint32_t table = Read32(self + kDevice) + kDeviceVoiceTable;
    CallThiscall(ctx, 0x130e70, sound_voice_table_first, table);
    uint32_t voice = ctx->eax;
    while (voice != 0) {
        CallThiscall(ctx, 0x130e80, sound_voice_table_next, table, voice);
        const uint32_t next = ctx->eax;
        const uint32_t channel = Read32(voice + kVoiceChannel);
        if (channel != 0 && Read32(channel + kChannelSound) == resource)
            CallThiscall(ctx, 0x130e9a, sound_manager_stop_voice, self, voice);
        voice = next;
    }
    const uint32_t sample = Read32(resource + kSample);
    if (HoldsSample(sample)) {
        if (S32(Read32(sample + kSampleUseCount)) > 0) Write32(sample + kSampleUseCount, Read32(sample + kSampleUseCount) - 1);
        Write32(resource + kSample, 0);
        CallThiscall(ctx, 0x130ec8, sound_device_destroy_sample, Read32(self + kDevice), sample);
    }
    HostGuardLeave(ctx);
    return Ret(ctx, 4);
}

// this-call on an iterator {class filter, index} -> the iterator, at the first sound
// resource.
GUEST_FUNCTION(0x131390, sound_resource_iterator_begin) {
    const uint32_t iterator = ctx->ecx;
    Push(ctx, iterator);
    ClassGetInline(ctx, kSoundResourceClass, 0x1313a0);
    Write32(iterator, ctx->eax);
    Write32(iterator + 4, 0xFFFFFFFFu);
    if (Read32(iterator) == 0) CallCdecl(ctx, 0x1313c5, guest_assert_fail, 0x229c98u, 0x229c6cu, 1067u);
    CallThiscall(ctx, 0x1313cc, object_iterator_next, iterator);
    ctx->eax = Pop(ctx);
    return Ret(ctx);
}

// this-call (): releases up to five samples whose keep-until time has passed and that at
// most one user holds.
GUEST_FUNCTION(0x131ac0, sound_manager_collect_samples) {
    const uint32_t self = ctx->ecx;
    HostGuardEnter(ctx, kCollectSamplesName);
    const double now = TimeSeconds(ctx, 0x131ad0);
    WriteF64(self + kLastCollection, now);
    uint32_t released = 0;
    ForEachSoundResource(ctx, 0x131ae5, 0x131b55, [&](uint32_t resource) {
        const uint32_t sample = Read32(resource + kSample);
        if (HoldsSample(sample) &&
            // The clock rounds to f32; the age itself is not rounded.
            // tree-check f32-rounding-unstored: the description's f32(now) - S.keep-until
            !(static_cast<double>(static_cast<float>(now)) - ReadF32(sample + kSampleKeepUntil) <
              ReadF32(kExpiry)) &&
            Read32(sample + kSampleUseCount) < 2) {
            CallThiscall(ctx, 0x131b40, VirtualTarget(self, kReleaseSlot), self, resource);
            if (++released > 4) return false;
        }
        return true;
    });
    if (released > 0) {
        const uint32_t device = Read32(self + kDevice);
        uint32_t samples = 0;
        for (uint32_t s = Read32(device + kDeviceSampleList); s != 0; s = Read32(s + kSampleNext)) ++samples;
        CallCdecl(ctx, 0x131b98, output_device_logf_event, Read32(kLogDevice), kEventSound, 0x258ac8u, released,
                  Read32(device + kDeviceVoiceTable + kTableCount), samples, Read32(self + kManagerCounter));
    }
    HostGuardLeave(ctx);
    return Ret(ctx);
}

// stdcall (wide string), ret 4 -> 1: the string becomes the file manager's resolved path.
GUEST_FUNCTION(0x12f590, sound_path_resolve) {
    const uint32_t string = Arg(ctx, 0);
    const uint32_t text = StringText(string);
    const uint32_t files = Read32(kFileManagerGlobal);
    CallThiscall(ctx, 0x12f5b0, VirtualTarget(files, 19), files, text, 0u, 2u);
    CallThiscall(ctx, 0x12f5ba, wide_string_assign_text, string, ctx->eax);
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// stdcall (wide file name), ret 4 -> st(0) = the play length in seconds of a RIFF WAVE
// file, 0 when it cannot be read or lacks a "fmt " or "data" chunk. The chunks may come
// in any order. The length is kept as an f32 across the reader's deletion and returned so.
GUEST_FUNCTION(0x130500, sound_wave_file_length) {
    const uint32_t name = Arg(ctx, 0);
    constexpr uint32_t kPath = 0, kHeader = 12, kChunk = 24, kFormat = 32, kFrame = 52;
    HostGuardEnter(ctx, kWaveFileLengthName);
    ctx->esp -= kFrame;
    const uint32_t frame = ctx->esp;
    for (uint32_t o = 0; o < kFrame; o += 4) Write32(frame + o, 0);
    CallThiscall(ctx, 0x130530, wide_string_assign_text, frame + kPath, name);
    PushArgs(ctx, frame + kPath);
    Call(ctx, 0x130538, sound_path_resolve);
    const uint32_t files = Read32(kFileManagerGlobal);
    const uint32_t path = StringText(frame + kPath);
    CallThiscall(ctx, 0x130550, VirtualTarget(files, 0), files, path, 0u, Read32(kLogDevice));
    const uint32_t reader = ctx->eax;
    float result = 0.0f;
    if (reader != 0) {
        auto read = [&](uint32_t buffer, uint32_t count, uint32_t ret) {
            CallThiscall(ctx, ret, VirtualTarget(reader, 1), reader, buffer, count);
        };
        auto query = [&](uint32_t slot, uint32_t ret) {
            CallThiscall(ctx, ret, VirtualTarget(reader, slot), reader);
            return ctx->eax;
        };
        read(frame + kHeader, 12, 0x130570);
        if (Read32(frame + kHeader) == 0x46464952u && Read32(frame + kHeader + 8) == 0x45564157u) {
            uint32_t position = query(10, 0x130590);
            double product = 0.0;
            uint32_t data = 0;
            while (S32(position) < S32(query(11, 0x1305a0)) && query(12, 0x1305b0) == 0) {
                if (data != 0 && !(product < ReadF32(kEnoughProduct))) break;
                read(frame + kChunk, 8, 0x1305d0);
                const uint32_t id = Read32(frame + kChunk), size = Read32(frame + kChunk + 4);
                if (id == 0x20746D66u) {
                    read(frame + kFormat, 20, 0x1305f0);
                    const uint32_t p = uint32_t{Read16(frame + kFormat + 2)} * Read16(frame + kFormat + 14) *
                                       Read32(frame + kFormat + 4);
                    product = static_cast<double>(p);
                } else if (id == 0x61746164u) {
                    data = size;
                }
                position += size + 8;
                CallThiscall(ctx, 0x130640, VirtualTarget(reader, 13), reader, position);
            }
            if (data != 0 && product > 0.0)
                // tree-check f32-rounding-unstored: the result is returned as f32 seconds in st(0)
                result = static_cast<float>(static_cast<double>(data) * ReadF32(kSecondsScale) / product);
        }
        CallThiscall(ctx, 0x1306a0, VirtualTarget(reader, 0), reader, 1u);
    }
    CallThiscall(ctx, 0x1306b0, wide_string_destroy, frame + kPath);
    ctx->esp += kFrame;
    HostGuardLeave(ctx);
    FpuPush(ctx, result);
    return Ret(ctx, 4);
}

// cdecl (message, voice, buffer, count) -> the data callback of a stream out of a package:
// 0 reads from the resource's block, 1 tells the read position, 2 rewinds past the header.
// The header skip is 28 bytes for both package formats.
GUEST_FUNCTION(0x131320, sound_archive_stream_callback) {
    const uint32_t message = Stack(ctx, 4), voice = Stack(ctx, 8), buffer = Stack(ctx, 12), count = Stack(ctx, 16);
    const uint32_t channel = voice == 0 ? 0 : Read32(voice + kVoiceChannel);
    const uint32_t resource = channel == 0 ? 0 : Read32(channel + kChannelSound);
    if (resource == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    const uint32_t block = resource + kBlock;
    switch (message) {
        case 0: CallThiscall(ctx, 0x131350, lazy_data_read, block, count, buffer); break;
        case 1: ctx->eax = Read32(resource + kBlockReadPosition); break;
        case 2: {
            constexpr uint32_t kHeaderBytes = 28;
            ctx->esp -= kHeaderBytes;
            CallThiscall(ctx, 0x131365, lazy_data_rewind, block);
            CallThiscall(ctx, 0x131370, lazy_data_read, block, kHeaderBytes, ctx->esp);
            ctx->esp += kHeaderBytes;
            ctx->eax = count;
            break;
        }
        default: ctx->eax = count; break;
    }
    return Ret(ctx);
}
