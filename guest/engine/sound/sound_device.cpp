// The sound device: the game's one DirectSound device with its listener, voice table,
// sample list and music chain; set-up with the game's data file, shutdown, the per-frame
// update and the listener setters.
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x11000, mem_operator_new);
GUEST_EXTERN(0x11020, mem_operator_delete);
GUEST_EXTERN(0x17da94, sys_kernel_call_pair);
GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x12c810, sound_voice_table_clear);
GUEST_EXTERN(0x12c860, sound_voice_table_first);
GUEST_EXTERN(0x12cc80, sound_voice_table_next);
GUEST_EXTERN(0x12d480, sound_music_start_transition);
GUEST_EXTERN(0x12c880, sound_device_shutdown);
GUEST_EXTERN(0x12cd90, sound_device_destruct);
GUEST_EXTERN(0x12c330, sound_device_send_data_file);
GUEST_EXTERN(0x1e53d2, DSoundCreate);
GUEST_EXTERN(0x1e2dd1, DSoundDeviceRelease);
GUEST_EXTERN(0x1e2e02, DSoundDeviceStubNoArgs);
GUEST_EXTERN(0x1e3a12, DSoundStubNoArgs);
GUEST_EXTERN(0x1e450c, DSoundStubThisOnly);
GUEST_EXTERN(0x1e388c, DSoundStubZeroOut);
GUEST_EXTERN(0x1e4ebe, DSoundSetI3dl2Listener);
GUEST_EXTERN(0x1e4e30, DSoundSetListenerPosition);
GUEST_EXTERN(0x1e4e89, DSoundSetListenerVelocity);
GUEST_EXTERN(0x1e4de6, DSoundSetListenerOrientation);
GUEST_EXTERN(0x1e4d9e, DSoundSetDistanceFactor);
GUEST_EXTERN(0x1e4e65, DSoundSetRolloffFactor);
GUEST_EXTERN(0x1e4dc2, DSoundSetDopplerFactor);

namespace guest {
namespace {
constexpr uint32_t kSoundDeviceVtable = 0x257638;
constexpr uint32_t kListenerBlock = 8, kListenerFront = 36, kListenerTop = 48, kDistanceFactor = 60,
                   kRolloffFactor = 64, kDopplerFactor = 68, kDeviceLastResult = 72;
constexpr uint32_t kListenerBlockBytes = 64;
constexpr uint32_t kOne = 0x3F800000;  // 1.0f
constexpr uint32_t kSoundDisabled = 0x449a74;
constexpr uint32_t kDataFileName = 0x2575c0, kOpenFailedText = 0x257578, kReadFailedText = 0x257528;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;
constexpr uint32_t kFail = 0x80004005, kOutOfMemory = 0x8007000E;

// The reverb record init sends: a plain room with no reverb.
constexpr uint32_t kI3dl2Bytes = 48;
constexpr uint32_t kI3dl2Record[12] = {0xFFFFD8F0, 0,          0,          0x3F800000, 0x3F000000, 0xFFFFD8F0,
                                       0x3CA3D70A, 0xFFFFD8F0, 0x3D23D70A, 0x42C80000, 0x42C80000, 0x459C4000};

uint32_t StoreResult(GuestContext* ctx, uint32_t self) {
    Write32(self + kDeviceLastResult, ctx->eax);
    return SoundSucceeded(ctx->eax);
}

// Listener setters store first; then: not enabled -> 1, no device -> 0, else the host's answer.
// Returns 2 when the host is to be called.
uint32_t ListenerGate(uint32_t self) {
    if (Read8(self + kDeviceEnabled) == 0) return 1;
    if (Read32(self + kDeviceDirectSound) == 0) return 0;
    return 2;
}

// The result of a failed system call: 0x8007xxxx for a positive last error, the error itself
// when it is negative.
uint32_t SystemErrorResult(uint32_t e) { return S32(e) > 0 ? (0x80070000u | (e & 0xFFFF)) : e; }

// Walks the voice table, calling `each` on every voice (the next one is fetched after it).
template <class Each>
void ForEachVoice(GuestContext* ctx, uint32_t self, uint32_t first_ret, uint32_t next_ret, Each each) {
    const uint32_t table = self + kDeviceVoiceTable;
    CallThiscall(ctx, first_ret, sound_voice_table_first, table);
    while (ctx->eax != 0) {
        const uint32_t voice = ctx->eax;
        each(voice);
        CallThiscall(ctx, next_ret, sound_voice_table_next, table, voice);
        YieldCheck(ctx);
    }
}
}  // namespace
}  // namespace guest

// this-call () -> this: an idle device with the default listener and an empty voice table.
GUEST_FUNCTION(0x12cce0, sound_device_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kSoundDeviceVtable);
    Write32(self + kDeviceDirectSound, 0);
    Write32(self + kListenerBlock, kListenerBlockBytes);
    for (uint32_t o = kDeviceListenerPosition; o < kDistanceFactor; o += 4) Write32(self + o, 0);
    Write32(self + kListenerFront, kOne);
    Write32(self + kListenerTop + 8, kOne);
    Write32(self + kDistanceFactor, kOne);
    Write32(self + kRolloffFactor, kOne);
    Write32(self + kDopplerFactor, kOne);
    Write32(self + kDeviceLastResult, 0);
    const uint32_t table = self + kDeviceVoiceTable;
    Write32(table, kSoundVoiceTableVtable);
    Write32(table + kTableCount, 0);
    for (uint32_t i = 0; i < kTableBucketCount; ++i) Write32(table + kTableBuckets + 4 * i, 0);
    Write32(self + kDeviceSampleList, 0);
    Write32(self + kDeviceMusic, 0);
    Write32(self + kDeviceMusicLevel, kOne);
    Write8(self + kDeviceEnabled, 0);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call (): shuts down and deletes the voices left in the table.
GUEST_FUNCTION(0x12cd90, sound_device_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self, kSoundDeviceVtable);
    CallThiscall(ctx, 0x12cda4, sound_device_shutdown, self);
    Write32(self + kDeviceVoiceTable, kSoundVoiceTableVtable);
    CallThiscall(ctx, 0x12cdb6, sound_voice_table_clear, self + kDeviceVoiceTable, 1u);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> this: the scalar deleting destructor.
GUEST_FUNCTION(0x12d120, sound_device_delete) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0);
    CallThiscall(ctx, 0x12d127, sound_device_destruct, self);
    if (flags & 1) CallCdecl(ctx, 0x12d133, mem_operator_delete, self);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call () -> al: creates the DirectSound device, sends the data file and the reverb
// record. The disable byte makes it report success without doing anything.
GUEST_FUNCTION(0x12cdf0, sound_device_init) {
    const uint32_t self = ctx->ecx;
    if (Read8(kSoundDisabled) != 0) {
        ctx->eax = 1;
        return Ret(ctx);
    }
    CallThiscall(ctx, 0x12ce0c, sound_device_shutdown, self);
    CallStdcall(ctx, 0x12ce1a, DSoundCreate, 0u, self + kDeviceDirectSound, 0u);
    Write32(self + kDeviceLastResult, ctx->eax);
    if (S32(ctx->eax) >= 0) {
        CallThiscall(ctx, 0x12ce2a, sound_device_send_data_file, self);
        Write32(self + kDeviceLastResult, ctx->eax);
    }
    if (S32(Read32(self + kDeviceLastResult)) >= 0) {
        Call(ctx, 0x12ce3a, DSoundDeviceStubNoArgs);
        ctx->esp -= kI3dl2Bytes;
        for (uint32_t i = 0; i < 12; ++i) Write32(ctx->esp + 4 * i, kI3dl2Record[i]);
        CallStdcall(ctx, 0x12ce9b, DSoundSetI3dl2Listener, Read32(self + kDeviceDirectSound), ctx->esp, 0u);
        ctx->esp += kI3dl2Bytes;
    }
    ctx->eax = SoundSucceeded(Read32(self + kDeviceLastResult));
    return Ret(ctx);
}

// this-call (): destroys the samples and the voices and drops the DirectSound device. The
// music chain is left as it is.
GUEST_FUNCTION(0x12c880, sound_device_shutdown) {
    const uint32_t self = ctx->ecx;
    uint32_t sample = Read32(self + kDeviceSampleList);
    while (sample != 0) {
        const uint32_t next = Read32(sample + kSampleNext);
        CallThiscall(ctx, 0x12c8a4, VirtualTarget(sample, 0), sample, 1u);
        sample = next;
        YieldCheck(ctx);
    }
    Write32(self + kDeviceSampleList, 0);
    CallThiscall(ctx, 0x12c8bd, sound_voice_table_clear, self + kDeviceVoiceTable, 1u);
    if (Read32(self + kDeviceDirectSound) != 0) {
        CallStdcall(ctx, 0x12c8cc, DSoundDeviceRelease, Read32(self + kDeviceDirectSound));
        Write32(self + kDeviceDirectSound, 0);
    }
    return Ret(ctx);
}

// this-call (f32 seconds), ret 4 -> al = 1: updates every voice and the music chain, which
// finishes a change of music once the older stream is done.
GUEST_FUNCTION(0x12cec0, sound_device_update) {
    const uint32_t self = ctx->ecx, seconds = Arg(ctx, 0);
    if (Read8(kSoundDisabled) != 0) {
        ctx->eax = 1;
        return Ret(ctx, 4);
    }
    Call(ctx, 0x12ced8, DSoundStubNoArgs);
    ForEachVoice(ctx, self, 0x12cee2, 0x12cf05, [&](uint32_t voice) {
        CallThiscall(ctx, 0x12cef8, VirtualTarget(voice, kVoiceSlotUpdate), voice, seconds);
    });
    const uint32_t music = Read32(self + kDeviceMusic);
    if (music != 0) {
        CallThiscall(ctx, 0x12cf26, VirtualTarget(music, kVoiceSlotUpdate), music, seconds);
        const uint32_t older = Read32(music + kVoiceTableLink);
        if (older != 0) {
            CallThiscall(ctx, 0x12cf3e, VirtualTarget(older, kVoiceSlotUpdate), older, seconds);
            if (VoiceHas(older, kVoiceFlagFinished)) {
                if (Read32(self + kDeviceMusicChange) == 1) {
                    CallThiscall(ctx, 0x12cf64, sound_music_start_transition, music, kMusicFadeIn,
                                 Read32(older + kMusicDuration));
                    CallThiscall(ctx, 0x12cf72, VirtualTarget(music, kVoiceSlotPlay), music, 1u);
                }
                CallThiscall(ctx, 0x12cf80, VirtualTarget(older, kVoiceSlotStop), older);
                CallThiscall(ctx, 0x12cf8c, VirtualTarget(older, kVoiceSlotDelete), older, 1u);
                Write32(music + kVoiceTableLink, 0);
            }
        }
        if (Read32(music + kMusicTransition) != 0 && Read32(self + kDeviceMusicChange) != 0)
            Write32(self + kDeviceMusicChange, 0);
        if (VoiceHas(music, kVoiceFlagFinished)) {
            CallThiscall(ctx, 0x12cfb8, VirtualTarget(music, kVoiceSlotStop), music);
            Write32(self + kDeviceMusic, Read32(music + kVoiceTableLink));
            CallThiscall(ctx, 0x12cfca, VirtualTarget(music, kVoiceSlotDelete), music, 1u);
        }
    }
    ctx->eax = 1;
    return Ret(ctx, 4);
}

// this-call (bool pause), ret 4: pauses or resumes every voice of the table.
GUEST_FUNCTION(0x12cfe0, sound_device_pause_all) {
    const uint32_t self = ctx->ecx, pause = Arg(ctx, 0);
    ForEachVoice(ctx, self, 0x12cfed, 0x12d012, [&](uint32_t voice) {
        CallThiscall(ctx, 0x12d006, VirtualTarget(voice, kVoiceSlotPause), voice, pause);
    });
    return Ret(ctx, 4);
}

// this-call (address of 3 f32, bool immediate), ret 8 -> al.
GUEST_FUNCTION(0x12c040, sound_device_set_listener_position) {
    const uint32_t self = ctx->ecx, vector = Arg(ctx, 0), immediate = Arg(ctx, 1);
    for (uint32_t i = 0; i < 12; i += 4) Write32(self + kDeviceListenerPosition + i, Read32(vector + i));
    ctx->eax = ListenerGate(self);
    if (ctx->eax == 2) {
        CallStdcall(ctx, 0x12c0a8, DSoundSetListenerPosition, Read32(self + kDeviceDirectSound),
                    Read32(self + kDeviceListenerPosition), Read32(self + kDeviceListenerPosition + 4),
                    Read32(self + kDeviceListenerPosition + 8), SoundApplyFlag(immediate));
        ctx->eax = StoreResult(ctx, self);
    }
    return Ret(ctx, 8);
}
GUEST_UNTRANSLATED_ENTRY(0x12c062, sound_device_set_listener_position_12c062);

// this-call (address of 3 f32, bool immediate), ret 8 -> al.
GUEST_FUNCTION(0x12c0d0, sound_device_set_listener_velocity) {
    const uint32_t self = ctx->ecx, vector = Arg(ctx, 0), immediate = Arg(ctx, 1);
    for (uint32_t i = 0; i < 12; i += 4) Write32(self + kDeviceListenerVelocity + i, Read32(vector + i));
    ctx->eax = ListenerGate(self);
    if (ctx->eax == 2) {
        CallStdcall(ctx, 0x12c138, DSoundSetListenerVelocity, Read32(self + kDeviceDirectSound),
                    Read32(self + kDeviceListenerVelocity), Read32(self + kDeviceListenerVelocity + 4),
                    Read32(self + kDeviceListenerVelocity + 8), SoundApplyFlag(immediate));
        ctx->eax = StoreResult(ctx, self);
    }
    return Ret(ctx, 8);
}

// this-call (front address, top address, bool immediate), ret 12 -> al.
GUEST_FUNCTION(0x12c160, sound_device_set_listener_orientation) {
    const uint32_t self = ctx->ecx, front = Arg(ctx, 0), top = Arg(ctx, 1), immediate = Arg(ctx, 2);
    for (uint32_t i = 0; i < 12; i += 4) {
        Write32(self + kListenerFront + i, Read32(front + i));
        Write32(self + kListenerTop + i, Read32(top + i));
    }
    ctx->eax = ListenerGate(self);
    if (ctx->eax == 2) {
        const uint32_t f = self + kListenerFront, t = self + kListenerTop;
        CallStdcall(ctx, 0x12c1f6, DSoundSetListenerOrientation, Read32(self + kDeviceDirectSound), Read32(f),
                    Read32(f + 4), Read32(f + 8), Read32(t), Read32(t + 4), Read32(t + 8), SoundApplyFlag(immediate));
        ctx->eax = StoreResult(ctx, self);
    }
    return Ret(ctx, 12);
}

// this-call (f32 distance, f32 rolloff, f32 doppler), ret 12 -> al: three deferred calls.
GUEST_FUNCTION(0x12c220, sound_device_set_listener_factors) {
    const uint32_t self = ctx->ecx;
    Write32(self + kDistanceFactor, Arg(ctx, 0));
    Write32(self + kRolloffFactor, Arg(ctx, 1));
    Write32(self + kDopplerFactor, Arg(ctx, 2));
    ctx->eax = ListenerGate(self);
    if (ctx->eax == 2) {
        const uint32_t device = Read32(self + kDeviceDirectSound);
        CallStdcall(ctx, 0x12c25a, DSoundSetDistanceFactor, device, Read32(self + kDistanceFactor), 0u);
        Write32(self + kDeviceLastResult, ctx->eax);
        CallStdcall(ctx, 0x12c26d, DSoundSetRolloffFactor, device, Read32(self + kRolloffFactor), 0u);
        Write32(self + kDeviceLastResult, ctx->eax);
        CallStdcall(ctx, 0x12c280, DSoundSetDopplerFactor, device, Read32(self + kDopplerFactor), 0u);
        ctx->eax = StoreResult(ctx, self);
    }
    return Ret(ctx, 12);
}

// this-call () -> al: applies the deferred listener changes.
GUEST_FUNCTION(0x12c2a0, sound_device_commit) {
    const uint32_t self = ctx->ecx;
    if (Read32(self + kDeviceDirectSound) == 0) {
        ctx->eax = 0;
        return Ret(ctx);
    }
    CallStdcall(ctx, 0x12c2b4, DSoundStubThisOnly, Read32(self + kDeviceDirectSound));
    ctx->eax = StoreResult(ctx, self);
    return Ret(ctx);
}

// this-call () -> eax = result code: reads the game's sound data file and hands it to the
// library. An open that fails without a last error fails with E_FAIL here rather than going
// on with the invalid handle; without memory for the data the file is closed and the result
// is out of memory, rather than reading into address 0.
GUEST_FUNCTION(0x12c330, sound_device_send_data_file) {
    const uint32_t self = ctx->ecx;
    uint32_t result, handle, size, buffer;
    ctx->esp -= 16;  // the read count, the record {0, 1}, the library's result word
    const uint32_t count = ctx->esp, record = ctx->esp + 4, answer = ctx->esp + 12;
    Write32(count, 0);
    Write32(record, 0);
    Write32(record + 4, 1);
    Write32(answer, 0);
    CallStdcall(ctx, 0x12c35a, sys_create_file, kDataFileName, 0x80000000u, 0u, 0u, 3u, 0u, 0u);
    handle = ctx->eax;
    if (handle == kInvalidHandle) {
        CallStdcall(ctx, 0x12c366, last_error_get);
        const uint32_t e = ctx->eax;
        CallStdcall(ctx, 0x12c372, sys_kernel_call_pair, kOpenFailedText);
        result = e == 0 ? kFail : SystemErrorResult(e);
        ctx->esp += 16;
        ctx->eax = result;
        return Ret(ctx);
    }
    CallStdcall(ctx, 0x12c3a0, sys_set_file_pointer, handle, 0u, 0u, 2u);
    size = ctx->eax;
    CallStdcall(ctx, 0x12c3ae, sys_set_file_pointer, handle, 0u, 0u, 0u);
    CallCdecl(ctx, 0x12c3b6, mem_operator_new, size);
    buffer = ctx->eax;
    result = kOutOfMemory;
    if (buffer != 0) {
        CallStdcall(ctx, 0x12c3d0, sys_read_file, handle, buffer, size, count, 0u);
        uint32_t e = 0;
        if (ctx->eax == 0) {
            CallStdcall(ctx, 0x12c3dc, last_error_get);
            e = ctx->eax;
            CallStdcall(ctx, 0x12c3e8, sys_kernel_call_pair, kReadFailedText);
        }
        if (e != 0) {
            result = SystemErrorResult(e);
        } else {
            CallStdcall(ctx, 0x12c418, DSoundStubZeroOut, Read32(self + kDeviceDirectSound), buffer, size, record,
                        answer);
            result = ctx->eax;
        }
        CallCdecl(ctx, 0x12c422, mem_operator_delete, buffer);
    }
    CallStdcall(ctx, 0x12c42a, kernel_bool_call, handle);
    ctx->esp += 16;
    ctx->eax = result;
    return Ret(ctx);
}
