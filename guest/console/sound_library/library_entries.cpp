// The library's own entry routines: each turns the game's handle into the library object
// (device = handle - 8, buffer voice part = handle - 28, 0 stays 0; a stream is its own
// handle) and continues in the object's routine, or does its small work under the lock.
// Host replacements serve every one of these addresses, so these stay behind them.
#include "guest/console/sound_library/dsound_objects.h"

GUEST_EXTERN(0x1e2cf1, dsound_ref_release);
GUEST_EXTERN(0x1e35d7, dsound_release_and_clear);
GUEST_EXTERN(0x1e2d14, dsound_install_3d_routines);
GUEST_EXTERN(0x1e535f, dsound_device_get);
GUEST_EXTERN(0x1e514d, dsound_device_create_buffer);
GUEST_EXTERN(0x1e4efe, dsound_device_create_stream);
GUEST_EXTERN(0x1e2f51, dsound_device_do_work);
GUEST_EXTERN(0x1e3afa, dsound_device_commit_deferred);
GUEST_EXTERN(0x1e2eee, dsound_device_load_effect_image);
GUEST_EXTERN(0x1e4755, dsound_listener_set_distance_factor);
GUEST_EXTERN(0x1e47b6, dsound_listener_set_doppler_factor);
GUEST_EXTERN(0x1e4878, dsound_listener_set_orientation);
GUEST_EXTERN(0x1e4907, dsound_listener_set_position);
GUEST_EXTERN(0x1e4817, dsound_listener_set_rolloff_factor);
GUEST_EXTERN(0x1e497c, dsound_listener_set_velocity);
GUEST_EXTERN(0x1e49f1, dsound_listener_set_i3dl2);
GUEST_EXTERN(0x1e31bf, dsound_buffer_play);
GUEST_EXTERN(0x1e320f, dsound_buffer_stop);
GUEST_EXTERN(0x1e325b, dsound_buffer_get_status);
GUEST_EXTERN(0x1e32ab, dsound_buffer_get_position);
GUEST_EXTERN(0x1e33d2, dsound_buffer_set_position);
GUEST_EXTERN(0x1e32ff, dsound_buffer_lock);
GUEST_EXTERN(0x1e4bba, dsound_buffer_set_data);
GUEST_EXTERN(0x1e3618, dsound_locked_voice_call);
GUEST_EXTERN(0x1e3665, dsound_locked_voice_call_1e3665);
GUEST_EXTERN(0x1e36b2, dsound_locked_voice_call_1e36b2);
GUEST_EXTERN(0x1e36ff, dsound_locked_voice_call_1e36ff);
GUEST_EXTERN(0x1e374c, dsound_locked_voice_call_1e374c);
GUEST_EXTERN(0x1e402e, dsound_locked_voice_call_1e402e);
GUEST_EXTERN(0x1e407b, dsound_locked_voice_call_1e407b);
GUEST_EXTERN(0x1e40c8, dsound_locked_voice_call_1e40c8);
GUEST_EXTERN(0x1e4119, dsound_locked_voice_call_1e4119);
GUEST_EXTERN(0x1e416e, dsound_locked_voice_call_1e416e);
GUEST_EXTERN(0x1e41c3, dsound_locked_voice_call_1e41c3);
GUEST_EXTERN(0x1e4229, dsound_locked_voice_call_1e4229);
GUEST_EXTERN(0x1e4386, dsound_locked_voice_call_1e4386);
GUEST_EXTERN(0x1e43df, dsound_locked_voice_call_1e43df);
GUEST_EXTERN(0x1e4438, dsound_locked_voice_call_1e4438);
GUEST_EXTERN(0x1e44a2, dsound_locked_voice_call_1e44a2);
GUEST_EXTERN(0x1e3036, dsound_voice_set_volume);
GUEST_EXTERN(0x1e3052, dsound_voice_set_filter);
GUEST_EXTERN(0x1e3088, dsound_voice_set_mixbins);
GUEST_EXTERN(0x1e3d04, dsound_voice_set_frequency);
GUEST_EXTERN(0x1e3d28, dsound_voice_set_output_buffer);
GUEST_EXTERN(0x1e3d7c, dsound_voice_set_3d_all);

namespace guest {
namespace {
// Replaces the handle argument by its object and continues there with the same arguments.
template <class F>
void ContinueWithObject(GuestContext* ctx, uint32_t handle_offset, F routine) {
    const uint32_t handle = Arg(ctx, 0);
    SetStack(ctx, 4, handle != 0 ? handle - handle_offset : 0);
    TailCall(ctx, routine);
}
template <class F>
void ContinueWithDevice(GuestContext* ctx, F routine) { ContinueWithObject(ctx, kDeviceHandleOffset, routine); }
template <class F>
void ContinueWithBuffer(GuestContext* ctx, F routine) { ContinueWithObject(ctx, kBufferHandleOffset, routine); }

// The release (slot 2) of the handle's object. A null handle has no table to call
// through (the library would read one at address 0 and call through it): here it calls
// nothing and gives 0.
void ReleaseThroughObject(GuestContext* ctx, uint32_t handle_offset) {
    const uint32_t handle = Arg(ctx, 0);
    if (handle == 0) {
        ctx->eax = 0;
        return Ret(ctx, 4);
    }
    const uint32_t object = handle - handle_offset;
    SetStack(ctx, 4, object);
    TailCall(ctx, VirtualTarget(object, 2));
}

// A creation entry: the device (created on first use) makes the object; the device
// reference taken for it is dropped again. Under the lock without the failure-flag test
// (the creation routines test it).
template <class F>
uint32_t CreateThroughDevice(GuestContext* ctx, uint32_t entry, F create) {
    return DsoundLocked(ctx, entry, [&] {
        const uint32_t description = Arg(ctx, 0), out = Arg(ctx, 1);
        Push(ctx, 0);  // the local device pointer
        const uint32_t local = ctx->esp;
        CallStdcall(ctx, entry + 0x14, dsound_device_get, local);
        uint32_t result = ctx->eax;
        if (static_cast<int32_t>(result) >= 0) {
            CallStdcall(ctx, entry + 0x24, create, Read32(local), description, out, 0u);
            result = ctx->eax;
            CallStdcall(ctx, entry + 0x2c, dsound_release_and_clear, local);
        }
        ctx->esp += 4;
        return result;
    }, false);
}
}  // namespace
}  // namespace guest

// stdcall (device handle), ret 4 -> eax = the count left: the device's release (slot 2).
GUEST_REPLACED(0x1e2dd1, DSoundDeviceRelease) { ReleaseThroughObject(ctx, kDeviceHandleOffset); }

// stdcall (buffer handle), ret 4 -> eax = the count left: the buffer's release (slot 2).
GUEST_REPLACED(0x1e2dec, DSoundRelease) { ReleaseThroughObject(ctx, kBufferHandleOffset); }

// (): installs the 3D routines under the lock, whatever the failure flag.
GUEST_REPLACED(0x1e2e02, DSoundDeviceStubNoArgs) {
    DsoundLocked(ctx, 0x1e2e02, [&] {
        Call(ctx, 0x1e2e0e, dsound_install_3d_routines);
        return kDsoundOk;
    }, false);
    return Ret(ctx);
}

// (): the device's periodic work, when there is a device.
GUEST_REPLACED(0x1e3a12, DSoundStubNoArgs) {
    DsoundLocked(ctx, 0x1e3a12, [&] {
        const uint32_t device = Read32(kDsoundDeviceSingleton);
        if (device != 0) CallStdcall(ctx, 0x1e3a2c, dsound_device_do_work, device);
        return kDsoundOk;
    }, false);
    return Ret(ctx);
}

// stdcall (stream), ret 4 -> eax = the voice part's new count.
GUEST_REPLACED(0x1e3f73, DSoundVoiceAddRef) {
    ctx->eax = DsoundLocked(ctx, 0x1e3f73, [&] { return DsoundRefAdd(Arg(ctx, 0) + kStreamVoice); });
    return Ret(ctx, 4);
}

// stdcall (stream), ret 4 -> eax = the voice part's count left.
GUEST_REPLACED(0x1e3fb7, DSoundVoiceRelease) {
    ctx->eax = DsoundLocked(ctx, 0x1e3fb7, [&] {
        CallStdcall(ctx, 0x1e3fd8, dsound_ref_release, Arg(ctx, 0) + kStreamVoice);
        return ctx->eax;
    });
    return Ret(ctx, 4);
}

// Device entries: (device handle, arguments...).
GUEST_REPLACED(0x1e388c, DSoundStubZeroOut) { ContinueWithDevice(ctx, dsound_device_load_effect_image); }
GUEST_REPLACED(0x1e450c, DSoundStubThisOnly) { ContinueWithDevice(ctx, dsound_device_commit_deferred); }
GUEST_REPLACED(0x1e4d9e, DSoundSetDistanceFactor) { ContinueWithDevice(ctx, dsound_listener_set_distance_factor); }
GUEST_REPLACED(0x1e4dc2, DSoundSetDopplerFactor) { ContinueWithDevice(ctx, dsound_listener_set_doppler_factor); }
GUEST_REPLACED(0x1e4de6, DSoundSetListenerOrientation) { ContinueWithDevice(ctx, dsound_listener_set_orientation); }
GUEST_REPLACED(0x1e4e30, DSoundSetListenerPosition) { ContinueWithDevice(ctx, dsound_listener_set_position); }
GUEST_REPLACED(0x1e4e65, DSoundSetRolloffFactor) { ContinueWithDevice(ctx, dsound_listener_set_rolloff_factor); }
GUEST_REPLACED(0x1e4e89, DSoundSetListenerVelocity) { ContinueWithDevice(ctx, dsound_listener_set_velocity); }
GUEST_REPLACED(0x1e4ebe, DSoundSetI3dl2Listener) { ContinueWithDevice(ctx, dsound_listener_set_i3dl2); }
GUEST_REPLACED(0x1e5210, DSoundDeviceCreateBuffer) { ContinueWithDevice(ctx, dsound_device_create_buffer); }

// Buffer entries: (buffer handle, arguments...).
GUEST_REPLACED(0x1e38b3, DSoundVoiceSetVolume_1e38b3) { ContinueWithBuffer(ctx, dsound_locked_voice_call); }
GUEST_REPLACED(0x1e38cf, DSoundVoiceSetFilter_1e38cf) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e3665); }
GUEST_REPLACED(0x1e38eb, DSoundVoiceSetHeadroom) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e36b2); }
GUEST_REPLACED(0x1e3907, DSoundVoiceSetMixBins_1e3907) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e36ff); }
// Per-bin volumes only: the assignments stay as they are.
GUEST_REPLACED(0x1e3923, DSoundVoiceSetMixBins_1e3923) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e374c); }
GUEST_REPLACED(0x1e393f, DSoundBufferPlay) { ContinueWithBuffer(ctx, dsound_buffer_play); }
GUEST_REPLACED(0x1e3963, DSoundBufferStop) { ContinueWithBuffer(ctx, dsound_buffer_stop); }
GUEST_REPLACED(0x1e397b, DSoundBufferGetStatus) { ContinueWithBuffer(ctx, dsound_buffer_get_status); }
GUEST_REPLACED(0x1e3997, DSoundBufferGetCurrentPosition) { ContinueWithBuffer(ctx, dsound_buffer_get_position); }
GUEST_REPLACED(0x1e39b7, DSoundBufferSetCurrentPosition) { ContinueWithBuffer(ctx, dsound_buffer_set_position); }
GUEST_REPLACED(0x1e39d3, DSoundBufferLock) { ContinueWithBuffer(ctx, dsound_buffer_lock); }
GUEST_REPLACED(0x1e4524, DSoundVoiceSetFrequency_1e4524) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e402e); }
GUEST_REPLACED(0x1e4540, DSoundVoiceStubOneArg_1e4540) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e407b); }
GUEST_REPLACED(0x1e455c, DSoundVoiceSetAllParameters_1e455c) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e40c8); }
GUEST_REPLACED(0x1e457c, DSoundVoiceSetMaxDistance_1e457c) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e4119); }
GUEST_REPLACED(0x1e45a0, DSoundVoiceSetMinDistance_1e45a0) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e416e); }
GUEST_REPLACED(0x1e45c4, DSoundVoiceSetPosition_1e45c4) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e41c3); }
GUEST_REPLACED(0x1e45f9, DSoundVoiceSetVelocity_1e45f9) { ContinueWithBuffer(ctx, dsound_locked_voice_call_1e4229); }
GUEST_REPLACED(0x1e4ede, DSoundBufferSetBufferData) { ContinueWithBuffer(ctx, dsound_buffer_set_data); }

// Stream entries: (stream, arguments...); the wrappers' bodies live here, on the voice part
// at stream + 4.
GUEST_REPLACED(0x1e3a03, DSoundVoiceSetVolume_1e3a03) { DsoundLockedVoiceCall(ctx, 0x1e3a03, dsound_voice_set_volume, 2, kStreamVoice); return Ret(ctx, 8); }
GUEST_REPLACED(0x1e3a08, DSoundVoiceSetFilter_1e3a08) { DsoundLockedVoiceCall(ctx, 0x1e3a08, dsound_voice_set_filter, 2, kStreamVoice); return Ret(ctx, 8); }
GUEST_REPLACED(0x1e3a0d, DSoundVoiceSetMixBins_1e3a0d) { DsoundLockedVoiceCall(ctx, 0x1e3a0d, dsound_voice_set_mixbins, 2, kStreamVoice); return Ret(ctx, 8); }
GUEST_REPLACED(0x1e462e, DSoundVoiceSetFrequency_1e462e) { DsoundLockedVoiceCall(ctx, 0x1e462e, dsound_voice_set_frequency, 2, kStreamVoice); return Ret(ctx, 8); }
GUEST_REPLACED(0x1e4633, DSoundVoiceStubOneArg_1e4633) { DsoundLockedVoiceCall(ctx, 0x1e4633, dsound_voice_set_output_buffer, 2, kStreamVoice); return Ret(ctx, 8); }
GUEST_REPLACED(0x1e4638, DSoundVoiceSetAllParameters_1e4638) { DsoundLockedVoiceCall(ctx, 0x1e4638, dsound_voice_set_3d_all, 3, kStreamVoice); return Ret(ctx, 12); }
GUEST_REPLACED(0x1e463d, DSoundVoiceSetMaxDistance_1e463d) { return TailCall(ctx, dsound_locked_voice_call_1e4386); }
GUEST_REPLACED(0x1e4655, DSoundVoiceSetMinDistance_1e4655) { return TailCall(ctx, dsound_locked_voice_call_1e43df); }
GUEST_REPLACED(0x1e466d, DSoundVoiceSetPosition_1e466d) { return TailCall(ctx, dsound_locked_voice_call_1e4438); }
GUEST_REPLACED(0x1e4696, DSoundVoiceSetVelocity_1e4696) { return TailCall(ctx, dsound_locked_voice_call_1e44a2); }

// stdcall (unused, address of the device handle, unused), ret 12 -> eax = HRESULT.
GUEST_REPLACED(0x1e53d2, DSoundCreate) {
    ctx->eax = DsoundLocked(ctx, 0x1e53d2, [&] {
        const uint32_t out = Arg(ctx, 1);
        Push(ctx, 0);
        CallStdcall(ctx, 0x1e53f0, dsound_device_get, ctx->esp);
        const uint32_t device = Pop(ctx);
        if (static_cast<int32_t>(ctx->eax) >= 0) Write32(out, device != 0 ? device + kDeviceHandleOffset : 0);
        return ctx->eax;
    }, false);
    return Ret(ctx, 12);
}

// stdcall (buffer description, address of the buffer handle), ret 8 -> eax = HRESULT.
GUEST_REPLACED(0x1e5418, DSoundCreateBuffer) {
    ctx->eax = CreateThroughDevice(ctx, 0x1e5418, dsound_device_create_buffer);
    return Ret(ctx, 8);
}

// stdcall (stream description, address of the stream pointer), ret 8 -> eax = HRESULT.
GUEST_REPLACED(0x1e546a, DSoundCreateStream) {
    ctx->eax = CreateThroughDevice(ctx, 0x1e546a, dsound_device_create_stream);
    return Ret(ctx, 8);
}
