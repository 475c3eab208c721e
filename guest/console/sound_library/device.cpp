// The library's one device object: its listener state, the audio processor, the list of 3D
// voices and four looping keep-alive buffers feeding bins 0 to 30; creation, reference
// counting and destruction, the listener setters, the deferred commit and the effect image.
#include "guest/console/sound_library/dsound_objects.h"

GUEST_EXTERN(0x1e2cf1, dsound_ref_release);
GUEST_EXTERN(0x1e35d7, dsound_release_and_clear);
GUEST_EXTERN(0x1e3603, dsound_object_add_ref);
GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x18002b, sys_get_setting_9);
GUEST_EXTERN(0x1e66c6, dsound_processor_construct);
GUEST_EXTERN(0x1e7120, dsound_processor_init);
GUEST_EXTERN(0x1e6b09, dsound_processor_update_listener);
GUEST_EXTERN(0x1e6ee3, dsound_processor_do_work);
GUEST_EXTERN(0x1e65c9, dsound_processor_memory_set_image);
GUEST_EXTERN(0x1e514d, dsound_device_create_buffer);
GUEST_EXTERN(0x1e4018, dsound_buffer_release_and_clear);
GUEST_EXTERN(0x1e30c2, dsound_voice_commit_3d);
GUEST_EXTERN(0x1e4ede, DSoundBufferSetBufferData);
GUEST_EXTERN(0x1e393f, DSoundBufferPlay);

namespace guest {
void dsound_device_construct(GuestContext* ctx);
void dsound_device_init(GuestContext* ctx);
void dsound_device_destruct(GuestContext* ctx);
void dsound_device_commit_deferred(GuestContext* ctx);
void dsound_listener_construct(GuestContext* ctx);
void dsound_listener_set_effect_locations(GuestContext* ctx);
void dsound_processor_set_effect_image(GuestContext* ctx);
namespace {
constexpr uint32_t kDeviceTable = 0x2638e0, kListenerTable = 0x2638ec;
constexpr uint32_t kDefaultListenerParams = 0x1eda50, kDefaultI3dl2 = 0x1eda90, kAudioConfig = 0x1ee0d8;
constexpr uint32_t kKeepAliveFormat = 0x1ec958, kKeepAliveSamples = 0x1ec918, kKeepAliveBytes = 64;
constexpr uint32_t k3dRoutineTable = 0x1ee108;
constexpr uint32_t k3dRoutines[8] = {0x1e5e43, 0x1e5e91, 0x1e5f63, 0x1e5fcf, 0x1e5fcf, 0x1e5fd2, 0x1e608e, 0x1e6126};
constexpr uint32_t kListenerBytes = 264, kProcessorBytes = 3952, kDeviceBytes = 40;
constexpr uint32_t kProcessorImageLoaded = 700;

bool Failed(uint32_t hr) { return static_cast<int32_t>(hr) < 0; }

// A listener setter under the lock: `store` changes the listener state (a non-zero result
// stops), then unless the last argument's bit 0 defers it, the device commits.
template <class Store>
void ListenerSetter(GuestContext* ctx, uint32_t entry, uint32_t arg_count, Store store) {
    ctx->eax = DsoundLocked(ctx, entry, [&]() -> uint32_t {
        const uint32_t device = Arg(ctx, 0), listener = Read32(device + kDeviceListener);
        const uint32_t result = store(listener);
        if (result != kDsoundOk) return result;
        if ((Arg(ctx, arg_count - 1) & 1) == 0) CallStdcall(ctx, entry + 3, dsound_device_commit_deferred, device);
        return kDsoundOk;
    });
    Ret(ctx, 4 * arg_count);
}

void OrDirty(uint32_t listener, uint32_t bits) {
    Write32(listener + kListenerDirty, Read32(listener + kListenerDirty) | bits);
}
void CopyArgs(GuestContext* ctx, uint32_t destination, uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Write32(destination + 4 * i, Arg(ctx, first + i));
}
}  // namespace
}  // namespace guest

// this-call -> eax = this: count 2 (the caller's and the device's own), the singleton.
GUEST_FUNCTION(0x1e2e8d, dsound_device_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefTable, kDeviceTable);
    Write32(self + kRefCount, 2);
    Write32(kDsoundDeviceSingleton, self);
    Write32(self + kDevice3dList, self + kDevice3dList);
    Write32(self + kDevice3dList + 4, self + kDevice3dList);
    ctx->eax = self;
    return Ret(ctx);
}

// stdcall (device), ret 4 -> eax = HRESULT: listener state, audio processor, and the four
// keep-alive buffers, stopping at the first failure.
GUEST_FUNCTION(0x1e5234, dsound_device_init) {
    const uint32_t device = Arg(ctx, 0);
    CallStdcall(ctx, 0x1e5246, dsound_pool_alloc, kListenerBytes, 1u);
    uint32_t listener = ctx->eax;
    if (listener != 0) {
        CallThiscall(ctx, 0x1e5252, dsound_listener_construct, listener);
        listener = ctx->eax;
    }
    Write32(device + kDeviceListener, listener);
    if (listener == 0) {
        ctx->eax = kDsoundOutOfMemory;
        return Ret(ctx, 4);
    }
    CallStdcall(ctx, 0x1e5268, dsound_pool_alloc, kProcessorBytes, 1u);
    uint32_t processor = ctx->eax;
    if (processor != 0) {
        CallThiscall(ctx, 0x1e5275, dsound_processor_construct, processor, listener);
        processor = ctx->eax;
    }
    Write32(device + kDeviceProcessor, processor);
    if (processor == 0) {
        ctx->eax = kDsoundOutOfMemory;
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x1e528a, dsound_processor_init, processor);
    if (Failed(ctx->eax)) return Ret(ctx, 4);
    // A buffer description, its mixbin list and eight entries on the stack.
    ctx->esp -= 24 + 8 + 64;
    const uint32_t desc = ctx->esp, list = desc + 24, entries = list + 8;
    for (uint32_t i = 0; i < 24 + 8 + 64; i += 4) Write32(desc + i, 0);
    Write32(desc, 24);
    Write32(desc + 12, kKeepAliveFormat);
    Write32(desc + 16, list);
    Write32(list + 4, entries);
    uint32_t result = kDsoundOk;
    for (uint32_t group = 0; group < 4 && !Failed(result); ++group) {
        const uint32_t first = 8 * group;
        for (uint32_t k = 0; k < 8; ++k) Write32(entries + 8 * k, first + k);
        Write32(list, first + 7 == 31 ? 7 : 8);  // bin 31 is not fed
        const uint32_t holder = device + kDeviceKeepAlive + 4 * group;
        CallStdcall(ctx, 0x1e52e4, dsound_device_create_buffer, device, desc, holder, 0u);
        result = ctx->eax;
        if (Failed(result)) break;
        CallStdcall(ctx, 0x1e52f8, DSoundBufferSetBufferData, Read32(holder), kKeepAliveSamples, kKeepAliveBytes);
        result = ctx->eax;
        if (Failed(result)) break;
        CallStdcall(ctx, 0x1e530a, DSoundBufferPlay, Read32(holder), 0u, 0u, 1u);
        result = ctx->eax;
    }
    ctx->esp += 24 + 8 + 64;
    ctx->eax = result;
    return Ret(ctx, 4);
}

// stdcall (address of the caller's device pointer), ret 4 -> eax = HRESULT: the singleton
// with one more reference, or a new device. A device whose initialisation failed keeps its
// own reference and stays the singleton, so later calls hand it out as it is.
GUEST_FUNCTION(0x1e535f, dsound_device_get) {
    const uint32_t out = Arg(ctx, 0), existing = Read32(kDsoundDeviceSingleton);
    if (existing != 0) {
        CallStdcall(ctx, 0x1e5373, dsound_object_add_ref, existing);
        Write32(out, existing);
        ctx->eax = kDsoundOk;
        return Ret(ctx, 4);
    }
    CallStdcall(ctx, 0x1e5385, dsound_pool_alloc, kDeviceBytes, 1u);
    if (ctx->eax == 0) {
        ctx->eax = kDsoundOutOfMemory;
        return Ret(ctx, 4);
    }
    CallThiscall(ctx, 0x1e5391, dsound_device_construct, ctx->eax);
    const uint32_t device = ctx->eax;
    CallStdcall(ctx, 0x1e539a, dsound_device_init, device);
    const uint32_t result = ctx->eax;
    if (!Failed(result)) {
        Write32(out, device);
        ctx->eax = kDsoundOk;
        return Ret(ctx, 4);
    }
    Push(ctx, device);
    CallStdcall(ctx, 0x1e53b4, dsound_release_and_clear, ctx->esp);
    ctx->esp += 4;
    ctx->eax = result;
    return Ret(ctx, 4);
}

// stdcall (device), ret 4 -> eax = the new count.
GUEST_FUNCTION(0x1e2eaa, dsound_device_add_ref) {
    ctx->eax = DsoundLocked(ctx, 0x1e2eaa, [&] { return DsoundRefAdd(Arg(ctx, 0)); });
    return Ret(ctx, 4);
}

// stdcall (device), ret 4 -> eax = the count left: when only the keep-alive buffers and the
// device's own reference remain, the buffers go and the device drops its own reference.
GUEST_FUNCTION(0x1e46e3, dsound_device_release) {
    ctx->eax = DsoundLocked(ctx, 0x1e46e3, [&] {
        const uint32_t device = Arg(ctx, 0);
        CallStdcall(ctx, 0x1e4700, dsound_ref_release, device);
        if (ctx->eax != 5) return ctx->eax;
        for (uint32_t i = 0; i < 4; ++i)
            CallStdcall(ctx, 0x1e4712 + 8 * i, dsound_buffer_release_and_clear, device + kDeviceKeepAlive + 4 * i);
        CallStdcall(ctx, 0x1e4738, dsound_ref_release, device);
        return ctx->eax;
    });
    return Ret(ctx, 4);
}

// this-call: clears the singleton and drops the processor, then the listener state.
GUEST_FUNCTION(0x1e3ad0, dsound_device_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefTable, kDeviceTable);
    Write32(kDsoundDeviceSingleton, 0);
    CallStdcall(ctx, 0x1e3ae6, dsound_release_and_clear, self + kDeviceProcessor);
    CallStdcall(ctx, 0x1e3aef, dsound_release_and_clear, self + kDeviceListener);
    Write32(self + kRefTable, kDsoundRefBaseTable);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e46bf, dsound_device_delete) {
    DsoundDeleteObject(ctx, dsound_device_destruct, 0x1e46c7, dsound_pool_free_tracked, 0x1e46dc);
}

// this-call -> eax = this: defaults from guest data, the audio configuration, no routing and
// no effect image.
GUEST_FUNCTION(0x1e3a3a, dsound_listener_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefCount, 1);
    Write32(self + kRefTable, kListenerTable);
    CopyBytes(self + kListenerParams, kDefaultListenerParams, 64);
    CopyBytes(self + kListenerI3dl2, kDefaultI3dl2, 48);
    uint32_t config = Read32(kAudioConfig);
    if ((config & 0xFFFF) > 2 || config > 0x3FFFF) {
        Call(ctx, 0x1e3a7e, sys_get_setting_9);
        config = ctx->eax;
    }
    Write32(self + kListenerConfig, config);
    for (uint32_t i = 0; i < 32; ++i) Write32(self + kListenerRouting + 4 * i, 0);
    CallThiscall(ctx, 0x1e3aa2, dsound_listener_set_effect_locations, self, 0u);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call (address of two i32 or 0), ret 4: both -1 without an address.
GUEST_FUNCTION(0x1e2e6b, dsound_listener_set_effect_locations) {
    const uint32_t self = ctx->ecx, locations = Arg(ctx, 0);
    Write32(self + kListenerEffect0, locations != 0 ? Read32(locations) : 0xFFFFFFFF);
    Write32(self + kListenerEffect1, locations != 0 ? Read32(locations + 4) : 0xFFFFFFFF);
    return Ret(ctx, 4);
}

// stdcall (device, image, size, effect locations or 0, address of a description pointer),
// ret 20 -> eax = HRESULT.
GUEST_FUNCTION(0x1e2eee, dsound_device_load_effect_image) {
    ctx->eax = DsoundLocked(ctx, 0x1e2eee, [&] {
        const uint32_t device = Arg(ctx, 0);
        CallThiscall(ctx, 0x1e2f1a, dsound_listener_set_effect_locations, Read32(device + kDeviceListener), Arg(ctx, 3));
        CallThiscall(ctx, 0x1e2f2e, dsound_processor_set_effect_image, Read32(device + kDeviceProcessor), Arg(ctx, 1),
                     Arg(ctx, 2), Arg(ctx, 4));
        return ctx->eax;
    });
    return Ret(ctx, 20);
}

// this-call on the processor (image, size, address of a description pointer), ret 12 ->
// eax = HRESULT; bit 0 of +700 tells whether an image is loaded.
GUEST_FUNCTION(0x1e2d83, dsound_processor_set_effect_image) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e2d9c, dsound_processor_memory_set_image, Read32(self + 16), Arg(ctx, 0), Arg(ctx, 1),
                 Arg(ctx, 2));
    const uint32_t flags = Read32(self + kProcessorImageLoaded);
    Write32(self + kProcessorImageLoaded, Failed(ctx->eax) ? flags & ~1u : flags | 1u);
    return Ret(ctx, 12);
}

// stdcall (device), ret 4: the processor's periodic work, skipped once the library failed.
GUEST_FUNCTION(0x1e2f51, dsound_device_do_work) {
    DsoundLocked(ctx, 0x1e2f51, [&] {
        if (Read32(kDsoundFailedFlag) == 0)
            CallThiscall(ctx, 0x1e2f72, dsound_processor_do_work, Read32(Arg(ctx, 0) + kDeviceProcessor));
        return kDsoundOk;
    }, false);
    return Ret(ctx, 4);
}

// stdcall (device), ret 4 -> eax = 0: the listener, then every 3D voice, then nothing dirty.
GUEST_FUNCTION(0x1e3afa, dsound_device_commit_deferred) {
    ctx->eax = DsoundLocked(ctx, 0x1e3afa, [&] {
        const uint32_t device = Arg(ctx, 0), head = device + kDevice3dList;
        CallThiscall(ctx, 0x1e3b20, dsound_processor_update_listener, Read32(device + kDeviceProcessor));
        for (uint32_t entry = Read32(head); entry != head; entry = Read32(entry))
            CallStdcall(ctx, 0x1e3b33, dsound_voice_commit_3d, entry - kVoice3dEntry);
        Write32(Read32(device + kDeviceListener) + kListenerDirty, 0);
        return kDsoundOk;
    });
    return Ret(ctx, 4);
}

// stdcall (device, f32, flags), ret 12 -> eax = HRESULT.
GUEST_FUNCTION(0x1e4755, dsound_listener_set_distance_factor) {
    ListenerSetter(ctx, 0x1e4755, 3, [&](uint32_t l) { Write32(l + kListenerDistance, Arg(ctx, 1)); OrDirty(l, 0x60); return kDsoundOk; });
}
GUEST_FUNCTION(0x1e47b6, dsound_listener_set_doppler_factor) {
    ListenerSetter(ctx, 0x1e47b6, 3, [&](uint32_t l) { Write32(l + kListenerDoppler, Arg(ctx, 1)); OrDirty(l, 0x40); return kDsoundOk; });
}
GUEST_FUNCTION(0x1e4817, dsound_listener_set_rolloff_factor) {
    ListenerSetter(ctx, 0x1e4817, 3, [&](uint32_t l) { Write32(l + kListenerRolloff, Arg(ctx, 1)); OrDirty(l, 0x04); return kDsoundOk; });
}

// stdcall (device, front x, y, z, top x, y, z, flags), ret 32 -> eax = HRESULT.
GUEST_FUNCTION(0x1e4878, dsound_listener_set_orientation) {
    ListenerSetter(ctx, 0x1e4878, 8, [&](uint32_t l) { CopyArgs(ctx, l + kListenerFront, 1, 6); OrDirty(l, 0x26); return kDsoundOk; });
}

// stdcall (device, x, y, z, flags), ret 20 -> eax = HRESULT.
GUEST_FUNCTION(0x1e4907, dsound_listener_set_position) {
    ListenerSetter(ctx, 0x1e4907, 5, [&](uint32_t l) { CopyArgs(ctx, l + kListenerPosition, 1, 3); OrDirty(l, 0xFF); return kDsoundOk; });
}
GUEST_FUNCTION(0x1e497c, dsound_listener_set_velocity) {
    ListenerSetter(ctx, 0x1e497c, 5, [&](uint32_t l) { CopyArgs(ctx, l + kListenerVelocity, 1, 3); OrDirty(l, 0x40); return kDsoundOk; });
}

// stdcall (device, DsoundI3dl2Listener, flags), ret 12 -> eax = HRESULT; refused without an
// effect image to apply it to.
GUEST_FUNCTION(0x1e49f1, dsound_listener_set_i3dl2) {
    ListenerSetter(ctx, 0x1e49f1, 3, [&](uint32_t l) {
        if (Read32(l + kListenerEffect0) == 0xFFFFFFFF) return kDsoundNoRoom;
        CopyBytes(l + kListenerI3dl2, Arg(ctx, 1), 48);
        OrDirty(l, 0x180);
        return kDsoundOk;
    });
}

// (): points the 3D calculations' routine table at the library's own routines.
GUEST_FUNCTION(0x1e2d14, dsound_install_3d_routines) {
    for (uint32_t i = 0; i < 8; ++i) Write32(k3dRoutineTable + 4 * i, k3dRoutines[i]);
    return Ret(ctx);
}
