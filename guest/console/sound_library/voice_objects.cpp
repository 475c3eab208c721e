// Voice, buffer and stream objects and their settings records: construction from a
// buffer or stream description, reference counting and destruction, a buffer's sample
// memory and its notification positions.
#include "guest/console/sound_library/dsound_objects.h"

GUEST_EXTERN(0x1e2c60, list_unlink);
GUEST_EXTERN(0x1e2cf1, dsound_ref_release);
GUEST_EXTERN(0x1e35d7, dsound_release_and_clear);
GUEST_EXTERN(0x1e35ed, dsound_media_release_and_clear);
GUEST_EXTERN(0x1e3603, dsound_object_add_ref);
GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e2dec, DSoundRelease);
GUEST_EXTERN(0x1e3f73, DSoundVoiceAddRef);
GUEST_EXTERN(0x1e3fb7, DSoundVoiceRelease);
GUEST_EXTERN(0x1e3bab, dsound_settings_apply_format);
GUEST_EXTERN(0x1e2fa6, dsound_settings_set_mixbins);
GUEST_EXTERN(0x1e3c27, dsound_settings_set_output_voice);
GUEST_EXTERN(0x1e8c58, dsound_ibuffer_construct);
GUEST_EXTERN(0x1e9077, dsound_ibuffer_init);
GUEST_EXTERN(0x1e9972, dsound_istream_construct);
GUEST_EXTERN(0x1e949d, dsound_istream_init);

namespace guest {
void dsound_voice_construct(GuestContext* ctx);
void dsound_voice_destruct(GuestContext* ctx);
void dsound_voice_attach(GuestContext* ctx);
void dsound_buffer_construct(GuestContext* ctx);
void dsound_buffer_destruct(GuestContext* ctx);
void dsound_buffer_init(GuestContext* ctx);
void dsound_stream_construct(GuestContext* ctx);
void dsound_stream_destruct(GuestContext* ctx);
void dsound_stream_init(GuestContext* ctx);
void dsound_settings_construct(GuestContext* ctx);
void dsound_settings_destruct(GuestContext* ctx);
void dsound_settings_init(GuestContext* ctx);
void dsound_buffer_settings_construct(GuestContext* ctx);
void dsound_buffer_settings_destruct(GuestContext* ctx);
void dsound_buffer_settings_init(GuestContext* ctx);
void dsound_buffer_settings_set_data(GuestContext* ctx);
void dsound_stream_settings_construct(GuestContext* ctx);
void dsound_stream_settings_init(GuestContext* ctx);
void dsound_settings_set_region(GuestContext* ctx);
void dsound_settings_set_notifications(GuestContext* ctx);
namespace {
constexpr uint32_t kVoiceTable = 0x263904, kBufferTable = 0x263910, kStreamVoiceTable = 0x26391c,
                   kStreamMediaTable = 0x263928, kSettingsTable = 0x2638f8, kBufferSettingsTable = 0x263944,
                   kStreamSettingsTable = 0x263950;
constexpr uint32_t kDefault3dParams = 0x1ed9e8, kDefault3dMore = 0x1eda28, kReceiverFormat = 0x1ec8f0;
constexpr uint32_t kFlagReceiver = 0x82000, kFlagInputBin = 0x80000, kFlagEffectInput = 0x2000;

bool Failed(uint32_t hr) { return static_cast<int32_t>(hr) < 0; }

// A zero-filled pool block of `bytes`, constructed by `construct` (this-call with `args`);
// eax = the object or 0.
template <class F, class... A>
uint32_t NewObject(GuestContext* ctx, uint32_t ret, uint32_t bytes, F construct, A... args) {
    CallStdcall(ctx, ret, dsound_pool_alloc, bytes, 1u);
    const uint32_t block = ctx->eax;
    if (block == 0) return 0;
    CallThiscall(ctx, ret + 1, construct, block, args...);
    return block;
}

// Releases an object held only in a local stack word (its slot 2, or slot 1 for a media object).
template <class F>
void ReleaseLocal(GuestContext* ctx, uint32_t ret, F release_and_clear, uint32_t object) {
    Push(ctx, object);
    CallStdcall(ctx, ret, release_and_clear, ctx->esp);
    ctx->esp += 4;
}

// Settings and internal object of a buffer (voice part `voice`) or stream (its voice part):
// each step runs only after the previous one succeeded.
template <class NewSettings, class InitSettings, class NewInternal, class InitInternal>
uint32_t InitVoiceObject(GuestContext* ctx, uint32_t ret, uint32_t voice, uint32_t settings_bytes,
                         uint32_t internal_bytes, NewSettings new_settings, InitSettings init_settings,
                         NewInternal new_internal, InitInternal init_internal, uint32_t description) {
    const uint32_t settings = NewObject(ctx, ret, settings_bytes, new_settings);
    Write32(voice + kBufferSettings, settings);
    if (settings == 0) return kDsoundOutOfMemory;
    CallThiscall(ctx, ret + 2, init_settings, settings, description);
    if (Failed(ctx->eax)) return ctx->eax;
    const uint32_t processor = Read32(Read32(voice + kVoiceDevice) + kDeviceProcessor);
    const uint32_t internal = NewObject(ctx, ret + 3, internal_bytes, new_internal, processor, settings);
    Write32(voice + kBufferInternal, internal);
    if (internal == 0) return kDsoundOutOfMemory;
    CallThiscall(ctx, ret + 5, init_internal, internal);
    const uint32_t result = ctx->eax;
    if (Failed(result)) return result;
    CallStdcall(ctx, ret + 6, dsound_voice_attach, voice, internal, settings);
    return result;
}
}  // namespace
}  // namespace guest

// this-call (device), ret 4 -> eax = this: count 1, self-linked 3D entry, a device reference.
GUEST_FUNCTION(0x1e3c66, dsound_voice_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefCount, 1);
    Write32(self + kRefTable, kVoiceTable);
    Write32(self + kVoice3dEntry, self + kVoice3dEntry);
    Write32(self + kVoice3dEntry + 4, self + kVoice3dEntry);
    CallStdcall(ctx, 0x1e3c86, dsound_object_add_ref, Arg(ctx, 0));
    Write32(self + kVoiceDevice, ctx->eax);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call: leaves the 3D list and drops the device, internal object and settings.
GUEST_FUNCTION(0x1e3c90, dsound_voice_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefTable, kVoiceTable);
    CallStdcall(ctx, 0x1e3c9f, list_unlink, self + kVoice3dEntry);
    for (uint32_t field : {kVoiceDevice, kVoiceInternal, kVoiceSettings})
        CallStdcall(ctx, 0x1e3ca7 + field, dsound_release_and_clear, self + field);
    Write32(self + kRefTable, kDsoundRefBaseTable);
    return Ret(ctx);
}

// stdcall (voice, internal object, settings), ret 12: references both; a 3D voice joins the
// tail of its device's 3D list.
GUEST_FUNCTION(0x1e3cc5, dsound_voice_attach) {
    const uint32_t voice = Arg(ctx, 0), settings = Arg(ctx, 2);
    CallStdcall(ctx, 0x1e3cd2, dsound_object_add_ref, Arg(ctx, 1));
    Write32(voice + kVoiceInternal, ctx->eax);
    CallStdcall(ctx, 0x1e3cdb, dsound_object_add_ref, settings);
    Write32(voice + kVoiceSettings, ctx->eax);
    if ((Read32(settings + kSetFlags) & kSet3dVoice) != 0) {
        const uint32_t head = Read32(voice + kVoiceDevice) + kDevice3dList, entry = voice + kVoice3dEntry;
        const uint32_t last = Read32(head + 4);
        Write32(entry, head);
        Write32(entry + 4, last);
        Write32(last, entry);
        Write32(head + 4, entry);
    }
    return Ret(ctx, 12);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e4ae7, dsound_voice_delete) {
    DsoundDeleteObject(ctx, dsound_voice_destruct, 0x1e4aef, dsound_pool_free_tracked, 0x1e4b04);
}

// stdcall (voice), ret 4 -> eax = the count left.
GUEST_FUNCTION(0x1e3ed6, dsound_voice_release_locked) {
    ctx->eax = DsoundLocked(ctx, 0x1e3ed6, [&] {
        CallStdcall(ctx, 0x1e3efb, dsound_ref_release, Arg(ctx, 0));
        return ctx->eax;
    });
    return Ret(ctx, 4);
}

// this-call (device), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e3ebe, dsound_buffer_construct) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e3ec8, dsound_voice_construct, self, Arg(ctx, 0));
    Write32(self + kRefTable, kBufferTable);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call: drops the internal buffer and the settings, then the voice part.
GUEST_FUNCTION(0x1e3f1f, dsound_buffer_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefTable, kBufferTable);
    CallStdcall(ctx, 0x1e3f2f, dsound_release_and_clear, self + kBufferInternal);
    CallStdcall(ctx, 0x1e3f37, dsound_release_and_clear, self + kBufferSettings);
    CallThiscall(ctx, 0x1e3f3e, dsound_voice_destruct, self);
    return Ret(ctx);
}

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e4b96, dsound_buffer_delete) {
    DsoundDeleteObject(ctx, dsound_buffer_destruct, 0x1e4b9e, dsound_pool_free_tracked, 0x1e4bb3);
}

// stdcall (buffer, DsoundBufferDesc), ret 8 -> eax = HRESULT.
GUEST_FUNCTION(0x1e5042, dsound_buffer_init) {
    ctx->eax = DsoundLocked(ctx, 0x1e5042, [&] {
        return InitVoiceObject(ctx, 0x1e5060, Arg(ctx, 0), 352, 480, dsound_buffer_settings_construct,
                               dsound_buffer_settings_init, dsound_ibuffer_construct, dsound_ibuffer_init, Arg(ctx, 1));
    });
    return Ret(ctx, 8);
}

// stdcall (device, DsoundBufferDesc, address of the handle, reserved), ret 16 -> eax =
// HRESULT; the handle (buffer + 28) is written only on success.
GUEST_FUNCTION(0x1e514d, dsound_device_create_buffer) {
    ctx->eax = DsoundLocked(ctx, 0x1e514d, [&]() -> uint32_t {
        const uint32_t buffer = NewObject(ctx, 0x1e5170, 36, dsound_buffer_construct, Arg(ctx, 0));
        if (buffer == 0) return kDsoundOutOfMemory;
        CallStdcall(ctx, 0x1e5190, dsound_buffer_init, buffer, Arg(ctx, 1));
        const uint32_t result = ctx->eax;
        if (Failed(result))
            ReleaseLocal(ctx, 0x1e51a8, dsound_release_and_clear, buffer);
        else
            Write32(Arg(ctx, 2), buffer + kBufferHandleOffset);
        return result;
    });
    return Ret(ctx, 16);
}

// stdcall (address of a buffer handle), ret 4: clears it and releases a handle it held.
GUEST_FUNCTION(0x1e4018, dsound_buffer_release_and_clear) {
    const uint32_t holder = Arg(ctx, 0), handle = Read32(holder);
    Write32(holder, 0);
    if (handle != 0) CallStdcall(ctx, 0x1e402a, DSoundRelease, handle);
    return Ret(ctx, 4);
}

// this-call (device), ret 4 -> eax = this: the voice part at +4 behind the media table.
GUEST_FUNCTION(0x1e4cac, dsound_stream_construct) {
    const uint32_t self = ctx->ecx;
    CallThiscall(ctx, 0x1e4cb9, dsound_voice_construct, self + kStreamVoice, Arg(ctx, 0));
    Write32(self + kStreamVoice, kStreamVoiceTable);
    Write32(self, kStreamMediaTable);
    ctx->eax = self;
    return Ret(ctx, 4);
}

// this-call on the voice part: drops the internal stream and the settings, then the voice part.
GUEST_FUNCTION(0x1e3f42, dsound_stream_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self - kStreamVoice, kStreamMediaTable);
    Write32(self, kStreamVoiceTable);
    CallStdcall(ctx, 0x1e3f58, dsound_release_and_clear, self + kBufferInternal);
    CallStdcall(ctx, 0x1e3f60, dsound_release_and_clear, self + kBufferSettings);
    CallThiscall(ctx, 0x1e3f67, dsound_voice_destruct, self);
    return Ret(ctx);
}

// this-call on the voice part (flags), ret 4 -> eax = the stream.
GUEST_FUNCTION(0x1e4cd1, dsound_stream_delete) {
    const uint32_t stream = ctx->ecx - kStreamVoice;
    Push(ctx, stream);
    CallThiscall(ctx, 0x1e4cdc, dsound_stream_destruct, stream + kStreamVoice);
    if ((Arg(ctx, 1) & 1) != 0) {
        SetStack(ctx, 8, Read32(ctx->esp));  // the flags slot becomes the freed pointer
        CallStdcall(ctx, 0x1e4cf0, dsound_pool_free_tracked, ctx->esp + 8);
    }
    ctx->eax = Pop(ctx);
    return Ret(ctx, 4);
}

// stdcall (stream, DsoundStreamDesc), ret 8 -> eax = HRESULT; its caller holds the lock.
GUEST_FUNCTION(0x1e4cf9, dsound_stream_init) {
    ctx->eax = InitVoiceObject(ctx, 0x1e4d10, Arg(ctx, 0) + kStreamVoice, 328, 464, dsound_stream_settings_construct,
                               dsound_stream_settings_init, dsound_istream_construct, dsound_istream_init, Arg(ctx, 1));
    return Ret(ctx, 8);
}

// stdcall (device, DsoundStreamDesc, address of the stream pointer, reserved), ret 16 -> eax =
// HRESULT; the pointer is written only on success.
GUEST_FUNCTION(0x1e4efe, dsound_device_create_stream) {
    ctx->eax = DsoundLocked(ctx, 0x1e4efe, [&]() -> uint32_t {
        const uint32_t stream = NewObject(ctx, 0x1e4f20, 40, dsound_stream_construct, Arg(ctx, 0));
        if (stream == 0) return kDsoundOutOfMemory;
        CallStdcall(ctx, 0x1e4f40, dsound_stream_init, stream, Arg(ctx, 1));
        const uint32_t result = ctx->eax;
        if (Failed(result))
            ReleaseLocal(ctx, 0x1e4f58, dsound_media_release_and_clear, stream);
        else
            Write32(Arg(ctx, 2), stream);
        return result;
    });
    return Ret(ctx, 16);
}

// stdcall (stream voice part), ret 4: the stream's add-reference entry on the stream.
GUEST_FUNCTION(0x1e4004, dsound_stream_add_ref_adjust) {
    SetStack(ctx, 4, Arg(ctx, 0) - kStreamVoice);
    return TailCall(ctx, DSoundVoiceAddRef);
}

// stdcall (stream voice part), ret 4: the stream's release entry on the stream.
GUEST_FUNCTION(0x1e400e, dsound_stream_release_adjust) {
    SetStack(ctx, 4, Arg(ctx, 0) - kStreamVoice);
    return TailCall(ctx, DSoundVoiceRelease);
}

// this-call: count 1 and the 3D defaults from guest data, everything dirty.
GUEST_FUNCTION(0x1e3b6d, dsound_settings_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefCount, 1);
    Write32(self + kRefTable, kSettingsTable);
    CopyBytes(self + kSet3d, kDefault3dParams, 64);
    CopyBytes(self + kSet3dMore, kDefault3dMore, 36);
    Write32(self + kSet3dDirty, 255);
    return Ret(ctx);
}

// this-call -> eax = this.
GUEST_FUNCTION(0x1e4b0b, dsound_buffer_settings_construct) {
    const uint32_t self = ctx->ecx;
    Call(ctx, 0x1e4b10, dsound_settings_construct);
    Write32(self + kRefTable, kBufferSettingsTable);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call -> eax = this.
GUEST_FUNCTION(0x1e4c65, dsound_stream_settings_construct) {
    const uint32_t self = ctx->ecx;
    Call(ctx, 0x1e4c6a, dsound_settings_construct);
    Write32(self + kRefTable, kStreamSettingsTable);
    ctx->eax = self;
    return Ret(ctx);
}

// this-call: drops the output voice.
GUEST_FUNCTION(0x1e4a73, dsound_settings_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefTable, kSettingsTable);
    if (Read32(self + kSetOutputVoice) != 0) CallThiscall(ctx, 0x1e4a89, dsound_settings_set_output_voice, self, 0u);
    Write32(self + kRefTable, kDsoundRefBaseTable);
    return Ret(ctx);
}

// this-call: frees library-owned sample memory and the notification array.
GUEST_FUNCTION(0x1e4fb6, dsound_buffer_settings_destruct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kRefTable, kBufferSettingsTable);
    CallThiscall(ctx, 0x1e4fc2, dsound_buffer_settings_set_data, self, 0u, 0u);
    CallThiscall(ctx, 0x1e4fcb, dsound_settings_set_notifications, self, 0u, 0u);
    CallThiscall(ctx, 0x1e4fd2, dsound_settings_destruct, self);
    return Ret(ctx);
}

namespace guest {
namespace {
void StreamSettingsDestruct(GuestContext* ctx) {
    Write32(ctx->ecx + kRefTable, kStreamSettingsTable);
    TailCall(ctx, dsound_settings_destruct);
}
}  // namespace
}  // namespace guest

// this-call (flags), ret 4 -> eax = this.
GUEST_FUNCTION(0x1e4f92, dsound_settings_delete) {
    DsoundDeleteObject(ctx, dsound_settings_destruct, 0x1e4f9a, dsound_pool_free_tracked, 0x1e4faf);
}
GUEST_FUNCTION(0x1e51ec, dsound_buffer_settings_delete) {
    DsoundDeleteObject(ctx, dsound_buffer_settings_destruct, 0x1e51f4, dsound_pool_free_tracked, 0x1e5209);
}
GUEST_FUNCTION(0x1e5123, dsound_stream_settings_delete) {
    DsoundDeleteObject(ctx, StreamSettingsDestruct, 0x1e5130, dsound_pool_free_tracked, 0x1e5145);
}

// this-call (flags, wave format, mixbin list or 0), ret 12: headroom 0 for 3D voices and
// receivers of other voices, else 600; the format's defaults; the volume at -headroom.
GUEST_FUNCTION(0x1e4a94, dsound_settings_init) {
    const uint32_t self = ctx->ecx, flags = Arg(ctx, 0), bins = Arg(ctx, 2);
    Write32(self + kSetFlags, flags);
    Write32(self + kSetHeadroom, (flags & (kFlagReceiver | kSet3dVoice)) != 0 ? 0 : 600);
    CallThiscall(ctx, 0x1e4ab8, dsound_settings_apply_format, self, Arg(ctx, 1), bins == 0 ? 1u : 0u);
    if (ctx->eax == 0) CallThiscall(ctx, 0x1e4ac5, dsound_settings_set_mixbins, self, bins);
    Write32(self + kSetVolume, 0 - Read32(self + kSetHeadroom));
    return Ret(ctx, 12);
}

// this-call (DsoundBufferDesc), ret 4 -> eax = HRESULT.
GUEST_FUNCTION(0x1e4fdb, dsound_buffer_settings_init) {
    const uint32_t self = ctx->ecx, desc = Arg(ctx, 0), flags = Read32(desc + 4);
    const uint32_t format = (flags & kFlagReceiver) != 0 ? kReceiverFormat : Read32(desc + 12);
    CallThiscall(ctx, 0x1e4ffe, dsound_settings_init, self, flags, format, Read32(desc + 16));
    if ((flags & kFlagInputBin) != 0)
        Write32(self + kSetInputBin, Read32(desc + 20));
    else if ((flags & kFlagEffectInput) != 0)
        Write32(self + kSetInputBin, 31);
    ctx->eax = kDsoundOk;
    if (Read32(desc + 8) != 0) CallThiscall(ctx, 0x1e502e, dsound_buffer_settings_set_data, self, 0u, Read32(desc + 8));
    return Ret(ctx, 4);
}

// this-call (DsoundStreamDesc), ret 4 -> eax = 0.
GUEST_FUNCTION(0x1e4c75, dsound_stream_settings_init) {
    const uint32_t self = ctx->ecx, desc = Arg(ctx, 0);
    CallThiscall(ctx, 0x1e4c8d, dsound_settings_init, self, Read32(desc), Read32(desc + 8), Read32(desc + 20));
    Write32(self + kSetMaxPackets, Read32(desc + 4));
    Write32(self + kSetCallback, Read32(desc + 12));
    Write32(self + kSetCallbackContext, Read32(desc + 16));
    ctx->eax = kDsoundOk;
    return Ret(ctx, 4);
}

// this-call (sample memory or 0, bytes), ret 8 -> eax = HRESULT: caller memory is borrowed
// (flag bit 31), otherwise the library allocates it; the play region becomes all of it.
GUEST_FUNCTION(0x1e4b1b, dsound_buffer_settings_set_data) {
    const uint32_t self = ctx->ecx, memory = Arg(ctx, 0), bytes = Arg(ctx, 1);
    if ((Read32(self + kSetFlags) & kSetCallerMemory) == 0)
        CallStdcall(ctx, 0x1e4b33, dsound_pool_free_tracked, self + kSetMemory);
    else
        Write32(self + kSetMemory, 0);
    Write32(self + kSetBytes, bytes);
    uint32_t result = kDsoundOk;
    if (bytes != 0) {
        if (memory != 0) {
            Write32(self + kSetFlags, Read32(self + kSetFlags) | kSetCallerMemory);
            Write32(self + kSetMemory, memory);
        } else {
            Write32(self + kSetFlags, Read32(self + kSetFlags) & ~kSetCallerMemory);
            CallStdcall(ctx, 0x1e4b6c, dsound_pool_alloc, bytes, 0u);
            Write32(self + kSetMemory, ctx->eax);
            if (ctx->eax == 0) result = kDsoundOutOfMemory;
        }
    }
    CallThiscall(ctx, 0x1e4b86, dsound_settings_set_region, self, 0u, Read32(self + kSetBytes));
    ctx->eax = result;
    return Ret(ctx, 8);
}

// this-call (start, length), ret 8: play and loop regions.
GUEST_FUNCTION(0x1e3e9a, dsound_settings_set_region) {
    const uint32_t self = ctx->ecx, length = Arg(ctx, 1);
    Write32(self + kSetPlayStart, Arg(ctx, 0));
    Write32(self + kSetPlayLength, length);
    Write32(self + kSetLoopStart, 0);
    Write32(self + kSetLoopLength, length);
    return Ret(ctx, 8);
}

// this-call (count, the caller's entries), ret 8 -> eax = HRESULT: a copy sorted by offset,
// equal offsets keeping their order. A count whose bytes do not fit 32 bits is out of memory
// without asking the pool: a wrapped size would leave the copy and the sort running past the block.
GUEST_FUNCTION(0x1e30f4, dsound_settings_set_notifications) {
    const uint32_t self = ctx->ecx, count = Arg(ctx, 0), source = Arg(ctx, 1);
    CallStdcall(ctx, 0x1e3104, dsound_pool_free_tracked, self + kSetNotifications);
    Write32(self + kSetNotifyCount, count);
    uint32_t result = kDsoundOk;
    if (count != 0) {
        uint32_t array = 0;
        if (count <= 0x1FFFFFFF) {
            CallStdcall(ctx, 0x1e3120, dsound_pool_alloc, count * 8, 0u);
            array = ctx->eax;
        }
        Write32(self + kSetNotifications, array);
        if (array == 0) {
            result = kDsoundOutOfMemory;
        } else {
            CopyBytes(array, source, count * 8);
            for (uint32_t i = 0; count > 1 && i < count - 1;) {
                const uint32_t a = array + 8 * i, b = a + 8;
                if (Read32(b) < Read32(a)) {
                    const uint64_t t = Read64(a);
                    Write64(a, Read64(b));
                    Write64(b, t);
                    i = 0;
                } else {
                    ++i;
                }
            }
        }
    }
    ctx->eax = result;
    return Ret(ctx, 8);
}
