// Buffer and stream methods: play, stop, status, cursors, locking a region of the sample
// memory and replacing it for buffers; information, status, packet submission,
// discontinuity and flush for streams. Each forwards to the internal object under the lock.
#include "guest/console/sound_library/dsound_objects.h"

GUEST_EXTERN(0x1e90af, dsound_ibuffer_play);
GUEST_EXTERN(0x1e8f20, dsound_ibuffer_stop);
GUEST_EXTERN(0x1e8a51, dsound_ibuffer_get_status);
GUEST_EXTERN(0x1e8a9c, dsound_ibuffer_get_position);
GUEST_EXTERN(0x1e8f76, dsound_ibuffer_set_position);
GUEST_EXTERN(0x1e8ea1, dsound_ibuffer_release_data);
GUEST_EXTERN(0x1e909b, dsound_ibuffer_map_now);
GUEST_EXTERN(0x1e960a, dsound_istream_has_free_packet);
GUEST_EXTERN(0x1e9e52, dsound_istream_process);
GUEST_EXTERN(0x1e9f6f, dsound_istream_discontinuity);
GUEST_EXTERN(0x1e9c04, dsound_istream_flush);
GUEST_EXTERN(0x1e4b1b, dsound_buffer_settings_set_data);

namespace guest {
namespace {
uint32_t IBuffer(uint32_t voice) { return Read32(voice + kBufferInternal); }
uint32_t IStream(uint32_t stream) { return Read32(stream + kStreamInternal); }
}  // namespace
}  // namespace guest

// stdcall (voice, reserved, reserved, flags), ret 16 -> eax = HRESULT.
GUEST_FUNCTION(0x1e31bf, dsound_buffer_play) {
    ctx->eax = DsoundLocked(ctx, 0x1e31bf, [&] {
        CallThiscall(ctx, 0x1e31ef, dsound_ibuffer_play, IBuffer(Arg(ctx, 0)), Arg(ctx, 3));
        return ctx->eax;
    });
    return Ret(ctx, 16);
}

// stdcall (voice), ret 4 -> eax = HRESULT.
GUEST_FUNCTION(0x1e320f, dsound_buffer_stop) {
    ctx->eax = DsoundLocked(ctx, 0x1e320f, [&] {
        CallThiscall(ctx, 0x1e323b, dsound_ibuffer_stop, IBuffer(Arg(ctx, 0)));
        return ctx->eax;
    });
    return Ret(ctx, 4);
}

// stdcall (voice, address of the status word), ret 8 -> eax = HRESULT.
GUEST_FUNCTION(0x1e325b, dsound_buffer_get_status) {
    ctx->eax = DsoundLocked(ctx, 0x1e325b, [&] {
        CallThiscall(ctx, 0x1e328b, dsound_ibuffer_get_status, IBuffer(Arg(ctx, 0)), Arg(ctx, 1));
        return ctx->eax;
    });
    return Ret(ctx, 8);
}

// stdcall (voice, address of the play cursor or 0, of the write cursor or 0), ret 12.
GUEST_FUNCTION(0x1e32ab, dsound_buffer_get_position) {
    ctx->eax = DsoundLocked(ctx, 0x1e32ab, [&] {
        CallThiscall(ctx, 0x1e32df, dsound_ibuffer_get_position, IBuffer(Arg(ctx, 0)), Arg(ctx, 1), Arg(ctx, 2));
        return ctx->eax;
    });
    return Ret(ctx, 12);
}

// stdcall (voice, offset, bytes, &pointer 1, &size 1, &pointer 2 or 0, &size 2 or 0, flags),
// ret 32 -> eax = HRESULT. Flag 1 starts at the write cursor, flag 2 takes the whole buffer;
// a region past the end wraps to the start through the second pointer. The offset and
// size are the caller's to keep within the buffer, as on the console.
GUEST_FUNCTION(0x1e32ff, dsound_buffer_lock) {
    ctx->eax = DsoundLocked(ctx, 0x1e32ff, [&]() -> uint32_t {
        const uint32_t voice = Arg(ctx, 0), flags = Arg(ctx, 7);
        const uint32_t settings = Read32(voice + kBufferSettings);
        if ((flags & 1) != 0) {
            // The write cursor lands in the offset argument's own stack slot.
            CallStdcall(ctx, 0x1e3337, dsound_buffer_get_position, voice, 0u, ctx->esp + 8);
            if (static_cast<int32_t>(ctx->eax) < 0) return ctx->eax;
        }
        const uint32_t offset = Arg(ctx, 1), size = Read32(settings + kSetBytes);
        const uint32_t bytes = (flags & 2) != 0 ? size : Arg(ctx, 2);
        const uint32_t base = Read32(settings + kSetMemory);
        Write32(Arg(ctx, 3), base + offset);
        const uint32_t first = std::min(bytes, size - offset);
        Write32(Arg(ctx, 4), first);
        const uint32_t pointer2 = Arg(ctx, 5), size2 = Arg(ctx, 6);
        if (pointer2 != 0 && size2 != 0) {
            const bool wraps = first < bytes;
            Write32(pointer2, wraps ? base : 0);
            Write32(size2, wraps ? bytes - first : 0);
        }
        return kDsoundOk;
    });
    return Ret(ctx, 32);
}

// stdcall (voice, byte offset), ret 8 -> eax = HRESULT.
GUEST_FUNCTION(0x1e33d2, dsound_buffer_set_position) {
    ctx->eax = DsoundLocked(ctx, 0x1e33d2, [&] {
        CallThiscall(ctx, 0x1e3402, dsound_ibuffer_set_position, IBuffer(Arg(ctx, 0)), Arg(ctx, 1));
        return ctx->eax;
    });
    return Ret(ctx, 8);
}

// stdcall (voice, sample memory or 0, bytes), ret 12 -> eax = HRESULT: unmaps the old
// memory, takes the new and maps it when there is any; the same memory changes nothing.
GUEST_FUNCTION(0x1e4bba, dsound_buffer_set_data) {
    const uint32_t has_data = (Arg(ctx, 1) | Arg(ctx, 2)) != 0 ? 1 : 0;
    ctx->eax = DsoundLocked(ctx, 0x1e4bba, [&]() -> uint32_t {
        const uint32_t voice = Arg(ctx, 0), memory = Arg(ctx, 1), bytes = Arg(ctx, 2);
        const uint32_t settings = Read32(voice + kBufferSettings);
        if (memory == Read32(settings + kSetMemory) && bytes == Read32(settings + kSetBytes)) return kDsoundOk;
        CallThiscall(ctx, 0x1e4c07, dsound_ibuffer_release_data, IBuffer(voice), has_data);
        if (static_cast<int32_t>(ctx->eax) < 0) return ctx->eax;
        CallThiscall(ctx, 0x1e4c17, dsound_buffer_settings_set_data, settings, memory, bytes);
        if (static_cast<int32_t>(ctx->eax) < 0 || has_data == 0) return ctx->eax;
        CallThiscall(ctx, 0x1e4c27, dsound_ibuffer_map_now, IBuffer(voice));
        return ctx->eax;
    });
    return Ret(ctx, 12);
}

// this-call on an internal stream -> eax = twice the larger of the block alignment and the
// bytes of 4 x channels x bits with the low five bits cleared.
GUEST_FUNCTION(0x1e2db2, dsound_stream_max_lookahead) {
    const uint32_t settings = Read32(ctx->ecx + kIStreamSettings);
    const uint32_t frames = (Read32(settings + kSetBits) * Read32(settings + kSetChannels) * 4) & ~31u;
    ctx->eax = 2 * std::max(Read32(settings + kSetBlockAlign), frames);
    return Ret(ctx);
}

// stdcall (stream, address of a DsoundStreamInfo), ret 8 -> eax = 0.
GUEST_REPLACED(0x1e3422, DSoundStreamGetInfo) {
    ctx->eax = DsoundLocked(ctx, 0x1e3422, [&] {
        const uint32_t stream = Arg(ctx, 0), info = Arg(ctx, 1);
        Write32(info, 21);
        CallThiscall(ctx, 0x1e3456, dsound_stream_max_lookahead, IStream(stream));
        Write32(info + 12, ctx->eax);
        Write32(info + 8, 0);
        Write32(info + 4, Read32(Read32(stream + kStreamSettings) + kSetBlockAlign));
        return kDsoundOk;
    });
    return Ret(ctx, 8);
}

// stdcall (stream), ret 4 -> eax = HRESULT.
GUEST_REPLACED(0x1e3488, DSoundStreamDiscontinuity) {
    ctx->eax = DsoundLocked(ctx, 0x1e3488, [&] {
        CallThiscall(ctx, 0x1e34b4, dsound_istream_discontinuity, IStream(Arg(ctx, 0)));
        return ctx->eax;
    });
    return Ret(ctx, 4);
}

// stdcall (stream), ret 4 -> eax = HRESULT.
GUEST_REPLACED(0x1e34d4, DSoundStreamFlush) {
    ctx->eax = DsoundLocked(ctx, 0x1e34d4, [&] {
        CallThiscall(ctx, 0x1e3500, dsound_istream_flush, IStream(Arg(ctx, 0)));
        return ctx->eax;
    });
    return Ret(ctx, 4);
}

// stdcall (stream, address of the status word), ret 8 -> eax = 0; the word is 1 while the
// stream can take another packet, else 0.
GUEST_REPLACED(0x1e3520, DSoundStreamGetStatus) {
    ctx->eax = DsoundLocked(ctx, 0x1e3520, [&] {
        CallThiscall(ctx, 0x1e354c, dsound_istream_has_free_packet, IStream(Arg(ctx, 0)));
        Write32(Arg(ctx, 1), ctx->eax != 0 ? 1 : 0);
        return kDsoundOk;
    });
    return Ret(ctx, 8);
}

// stdcall (stream, input packet, output packet (unused)), ret 12 -> eax = HRESULT; no room
// for another packet gives 0x88780032.
GUEST_REPLACED(0x1e3574, DSoundStreamProcess) {
    ctx->eax = DsoundLocked(ctx, 0x1e3574, [&] {
        const uint32_t istream = IStream(Arg(ctx, 0));
        CallThiscall(ctx, 0x1e35a0, dsound_istream_has_free_packet, istream);
        if (ctx->eax == 0) return kDsoundNoRoom;
        CallThiscall(ctx, 0x1e35b4, dsound_istream_process, istream, Arg(ctx, 1));
        return ctx->eax;
    });
    return Ret(ctx, 12);
}
