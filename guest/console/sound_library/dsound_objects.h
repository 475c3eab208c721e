// The sound library's device, voice, buffer and stream objects: their record layouts and
// the locked-entry template every entry point that changes library state follows.
#pragma once
#include <algorithm>

#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e2d65, dsound_api_lock);

namespace guest {

constexpr uint32_t kDsoundNoRoom = 0x88780032;

// DsoundDevice (40 bytes; the game's handle is the device + 8).
constexpr uint32_t kDeviceListener = 8, kDeviceProcessor = 12, kDevice3dList = 16, kDeviceKeepAlive = 24;
constexpr uint32_t kDeviceHandleOffset = 8, kDsoundDeviceSingleton = 0x1ee770;

// DsoundListenerState (264 bytes).
constexpr uint32_t kListenerConfig = 8, kListenerEffect0 = 12, kListenerEffect1 = 16, kListenerParams = 20,
                   kListenerPosition = 24, kListenerVelocity = 36, kListenerFront = 48, kListenerDistance = 72,
                   kListenerRolloff = 76, kListenerDoppler = 80, kListenerI3dl2 = 84, kListenerDirty = 132,
                   kListenerRouting = 136;

// A voice part: {table, count, device, internal object, settings, 3D list entry}; a buffer
// adds its settings (+28) and internal buffer (+32); a stream is {media table, voice part}
// with the settings at +32 and the internal stream at +36.
constexpr uint32_t kVoiceDevice = 8, kVoiceInternal = 12, kVoiceSettings = 16, kVoice3dEntry = 20;
constexpr uint32_t kBufferSettings = 28, kBufferInternal = 32, kBufferHandleOffset = 28;
constexpr uint32_t kStreamVoice = 4, kStreamSettings = 32, kStreamInternal = 36;
constexpr uint32_t kIStreamSettings = 256;

// DsoundVoiceSettings and its buffer and stream continuations.
constexpr uint32_t kSetFlags = 8, kSetFormat = 12, kSetChannels = 16, kSetBits = 20, kSetRate = 24,
                   kSetBlockAlign = 28, kSetPitch = 32, kSetVolume = 36, kSetHeadroom = 40, kSetBinCount = 44,
                   kSetBins = 48, kSetBinVolumes = 80, kSetOutputVoice = 208, kSet3d = 212, kSet3dMore = 276,
                   kSet3dDirty = 312;
constexpr uint32_t kSetMemory = 316, kSetBytes = 320, kSetPlayStart = 324, kSetPlayLength = 328,
                   kSetLoopStart = 332, kSetLoopLength = 336, kSetInputBin = 340, kSetNotifications = 344,
                   kSetNotifyCount = 348;
constexpr uint32_t kSetMaxPackets = 316, kSetCallback = 320, kSetCallbackContext = 324;
constexpr uint32_t kSetCallerMemory = 0x80000000, kSet3dVoice = 0x10;

// The locked-entry template: the lock (none at a raised interrupt level), E_FAIL while the
// failure flag is set (unless `check_failed` is false), the work's result, the release.
// The calls return inside the entry at `entry` + 1 and + 2.
template <class Work>
inline uint32_t DsoundLocked(GuestContext* ctx, uint32_t entry, Work work, bool check_failed = true) {
    Call(ctx, entry + 1, dsound_api_lock);
    const uint32_t taken = ctx->eax;
    uint32_t result = kDsoundFail;
    if (!check_failed || Read32(kDsoundFailedFlag) == 0) result = work();
    if (taken == 1) CallStdcall(ctx, entry + 2, Read32(kImportLockRelease), kDsoundLockRecord);
    return result;
}

}  // namespace guest

namespace guest {

// A locked wrapper of a voice routine: its own stdcall arguments (the first being a buffer's
// voice part, or a stream, whose voice part is `voice_offset` further) passed on under the
// lock; eax = the routine's result.
template <class F>
inline void DsoundLockedVoiceCall(GuestContext* ctx, uint32_t entry, F routine, uint32_t arg_count,
                                  uint32_t voice_offset) {
    ctx->eax = DsoundLocked(ctx, entry, [&] {
        uint32_t args[8];
        for (uint32_t i = 0; i < arg_count; ++i) args[i] = Arg(ctx, i);
        args[0] += voice_offset;
        for (uint32_t i = arg_count; i-- > 0;) Push(ctx, args[i]);
        Call(ctx, entry + 3, routine);
        return ctx->eax;
    });
}

}  // namespace guest
