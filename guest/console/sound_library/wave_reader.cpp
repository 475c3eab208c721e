// Media packets, the file routines that turn the system library's results into HRESULTs,
// and the RIFF chunk walker with the WAVE open, format and data reads on top of it.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x17e017, sys_create_file);
GUEST_EXTERN(0x17dbd0, sys_read_file);
GUEST_EXTERN(0x17de17, sys_set_file_pointer);
GUEST_EXTERN(0x17dae0, kernel_bool_call);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x1e5576, dsound_file_close);
GUEST_EXTERN(0x1e5593, dsound_file_read);
GUEST_EXTERN(0x1e55fd, dsound_file_seek);
GUEST_EXTERN(0x1e5656, dsound_riff_chunk_init);
GUEST_EXTERN(0x1e5672, dsound_riff_chunk_find);
GUEST_EXTERN(0x1e56e0, dsound_riff_chunk_read);

namespace guest {
namespace {
constexpr uint32_t kImportSetEvent = 0x2293ec;
constexpr uint32_t kInvalidHandle = 0xFFFFFFFF;

// The HRESULT form of the thread's last error: 0 or less as it is, else 0x8007xxxx.
uint32_t LastErrorResult(GuestContext* ctx, uint32_t ret) {
    CallStdcall(ctx, ret, last_error_get);
    return S32(ctx->eax) <= 0 ? ctx->eax : (0x80070000u | (ctx->eax & 0xFFFF));
}
}  // namespace
}  // namespace guest

// stdcall (packet), ret 4: completed size 0, status pending.
GUEST_FUNCTION(0x1e54bc, dsound_packet_begin) {
    const uint32_t packet = Arg(ctx, 0);
    if (Read32(packet + kPacketCompleted) != 0) Write32(Read32(packet + kPacketCompleted), 0);
    if (Read32(packet + kPacketStatus) != 0) Write32(Read32(packet + kPacketStatus), kDsoundPending);
    return Ret(ctx, 4);
}

// stdcall (packet, completed size, completion routine or 0, routine context, status), ret 20:
// reports the size and status, then runs the routine or signals the packet's event.
GUEST_FUNCTION(0x1e54da, dsound_packet_complete) {
    const uint32_t packet = Arg(ctx, 0), routine = Arg(ctx, 2), context = Arg(ctx, 3), status = Arg(ctx, 4);
    if (Read32(packet + kPacketCompleted) != 0) Write32(Read32(packet + kPacketCompleted), Arg(ctx, 1));
    if (Read32(packet + kPacketStatus) != 0) Write32(Read32(packet + kPacketStatus), status);
    const uint32_t event = Read32(packet + kPacketEvent);
    if (routine != 0)
        CallStdcall(ctx, 0x1e5506, routine, context, event, status);
    else if (event != 0)
        CallStdcall(ctx, 0x1e5516, Read32(kImportSetEvent), event, 0u);
    return Ret(ctx, 20);
}

// stdcall (handle word, name, access, share mode, disposition, flags), ret 24 -> HRESULT.
GUEST_FUNCTION(0x1e551e, dsound_file_open) {
    const uint32_t holder = Arg(ctx, 0);
    CallStdcall(ctx, 0x1e553f, sys_create_file, Arg(ctx, 1), Arg(ctx, 2), Arg(ctx, 3), 0u, Arg(ctx, 4), Arg(ctx, 5),
                0u);
    Write32(holder, ctx->eax == kInvalidHandle ? 0 : ctx->eax);
    ctx->eax = Read32(holder) == 0 ? LastErrorResult(ctx, 0x1e5556) : kDsoundOk;
    return Ret(ctx, 24);
}

// stdcall (handle word), ret 4: closes an open handle; the word reads 0 afterwards.
GUEST_FUNCTION(0x1e5576, dsound_file_close) {
    const uint32_t holder = Arg(ctx, 0), handle = Read32(holder);
    if (handle != 0 && handle != kInvalidHandle) CallStdcall(ctx, 0x1e5588, kernel_bool_call, handle);
    Write32(holder, 0);
    return Ret(ctx, 4);
}

// stdcall (handle word, buffer, size, bytes-read word or 0), ret 16 -> HRESULT; without a
// bytes-read word a short read fails.
GUEST_FUNCTION(0x1e5593, dsound_file_read) {
    const uint32_t holder = Arg(ctx, 0), buffer = Arg(ctx, 1), size = Arg(ctx, 2), read = Arg(ctx, 3);
    Push(ctx, 0);  // the count
    const uint32_t count = ctx->esp;
    CallStdcall(ctx, 0x1e55b5, sys_read_file, Read32(holder), buffer, size, count, 0u);
    uint32_t result = kDsoundOk;
    if (ctx->eax == 0) result = LastErrorResult(ctx, 0x1e55c1);
    if (S32(result) >= 0) {
        if (read != 0)
            Write32(read, Read32(count));
        else if (Read32(count) != size)
            result = kDsoundShortRead;
    }
    ctx->esp += 4;
    ctx->eax = result;
    return Ret(ctx, 16);
}

// stdcall (handle word, offset, method, new-position word or 0), ret 16 -> HRESULT. A
// position of 0xFFFFFFFF fails only with a last error other than 0: without one it is a
// position like any other.
GUEST_FUNCTION(0x1e55fd, dsound_file_seek) {
    const uint32_t position = Arg(ctx, 3);
    CallStdcall(ctx, 0x1e5614, sys_set_file_pointer, Read32(Arg(ctx, 0)), Arg(ctx, 1), 0u, Arg(ctx, 2));
    const uint32_t where = ctx->eax;
    if (where == 0xFFFFFFFF) {
        const uint32_t result = LastErrorResult(ctx, 0x1e561f);
        if (result != 0) {
            ctx->eax = result;
            return Ret(ctx, 16);
        }
    }
    if (position != 0) Write32(position, where);
    ctx->eax = kDsoundOk;
    return Ret(ctx, 16);
}

// this-call (code), ret 4: a chunk record for that code, not found yet.
GUEST_FUNCTION(0x1e5656, dsound_riff_chunk_init) {
    const uint32_t chunk = ctx->ecx;
    Write32(chunk + kChunkCode, Arg(ctx, 0));
    for (uint32_t o = kChunkParent; o <= kChunkFlags; o += 4) Write32(chunk + o, 0);
    return Ret(ctx, 4);
}

// stdcall (chunk), ret 4 -> HRESULT: walks the chunk headers from the parent's data for the
// chunk's code. A size that would carry the offset past 4 GB (back to where it was, or
// below it) ends the walk as a chunk that is not there.
GUEST_FUNCTION(0x1e5672, dsound_riff_chunk_find) {
    const uint32_t chunk = Arg(ctx, 0), parent = Read32(chunk + kChunkParent), file = Read32(chunk + kChunkFile);
    uint32_t offset = 0;
    if (parent != 0) offset = Read32(parent + kChunkOffset) + (Read32(parent + kChunkCode) == kCodeRiff ? 4 : 0);
    ctx->esp -= 8;  // the header: code, size
    const uint32_t header = ctx->esp;
    uint32_t result;
    for (;;) {
        CallStdcall(ctx, 0x1e56a1, dsound_file_seek, file, offset, 0u, 0u);
        if (S32(ctx->eax) < 0) break;
        CallStdcall(ctx, 0x1e56b1, dsound_file_read, file, header, 8u, 0u);
        if (S32(ctx->eax) < 0) break;
        if (Read32(header) == Read32(chunk + kChunkCode)) {
            Write32(chunk + kChunkOffset, offset + 8);
            Write32(chunk + kChunkSize, Read32(header + 4));
            Write32(chunk + kChunkFlags, Read32(chunk + kChunkFlags) | 1);
            ctx->eax = kDsoundOk;
            break;
        }
        const uint64_t next = uint64_t{offset} + Read32(header + 4) + 8;
        if (next > 0xFFFFFFFFu) {
            ctx->eax = kDsoundShortRead;
            break;
        }
        offset = static_cast<uint32_t>(next);
        YieldCheck(ctx);
    }
    result = ctx->eax;
    ctx->esp += 8;
    ctx->eax = result;
    return Ret(ctx, 4);
}

// stdcall (chunk, offset in its data, buffer, size), ret 16 -> HRESULT; exactly size bytes.
GUEST_FUNCTION(0x1e56e0, dsound_riff_chunk_read) {
    const uint32_t chunk = Arg(ctx, 0), buffer = Arg(ctx, 2), size = Arg(ctx, 3);
    const uint32_t file = Read32(chunk + kChunkFile);
    CallStdcall(ctx, 0x1e56f7, dsound_file_seek, file, Read32(chunk + kChunkOffset) + Arg(ctx, 1), 0u, 0u);
    if (S32(ctx->eax) >= 0) CallStdcall(ctx, 0x1e570b, dsound_file_read, file, buffer, size, 0u);
    return Ret(ctx, 16);
}

// this-call () -> this: no file, and the RIFF, fmt and data chunks not found.
GUEST_FUNCTION(0x1e5782, dsound_wave_file_init) {
    const uint32_t wave = ctx->ecx;
    Write32(wave + kWaveHandle, 0);
    CallThiscall(ctx, 0x1e5795, dsound_riff_chunk_init, wave + kWaveRiff, kCodeRiff);
    CallThiscall(ctx, 0x1e57a0, dsound_riff_chunk_init, wave + kWaveFmt, kCodeFmt);
    CallThiscall(ctx, 0x1e57ab, dsound_riff_chunk_init, wave + kWaveData, kCodeData);
    ctx->eax = wave;
    return Ret(ctx);
}

// this-call (): closes the file.
GUEST_FUNCTION(0x1e57b1, dsound_wave_file_close) {
    CallStdcall(ctx, 0x1e57bb, dsound_file_close, ctx->ecx + kWaveHandle);
    return Ret(ctx);
}

// stdcall (wave file, name), ret 8 -> HRESULT: opens the file and finds its chunks; the
// file stays open on failure.
GUEST_FUNCTION(0x1e57c2, dsound_wave_file_reader) {
    const uint32_t wave = Arg(ctx, 0), name = Arg(ctx, 1);
    const uint32_t riff = wave + kWaveRiff, fmt = wave + kWaveFmt, data = wave + kWaveData;
    uint32_t result;
    Push(ctx, 0);  // the form type
    const uint32_t form = ctx->esp;
    CallStdcall(ctx, 0x1e57d6, dsound_file_close, wave + kWaveHandle);
    CallStdcall(ctx, 0x1e57ec, dsound_file_open, wave + kWaveHandle, name, 0x80000000u, 1u, 3u, 0u);
    if (S32(ctx->eax) < 0) goto done;
    Write32(riff + kChunkParent, 0);
    Write32(fmt + kChunkParent, riff);
    Write32(data + kChunkParent, riff);
    Write32(riff + kChunkFile, wave);
    Write32(fmt + kChunkFile, wave);
    Write32(data + kChunkFile, wave);
    CallStdcall(ctx, 0x1e580d, dsound_riff_chunk_find, riff);
    if (S32(ctx->eax) < 0) goto done;
    CallStdcall(ctx, 0x1e5817, dsound_riff_chunk_find, fmt);
    if (S32(ctx->eax) < 0) goto done;
    CallStdcall(ctx, 0x1e5821, dsound_riff_chunk_find, data);
    if (S32(ctx->eax) < 0) goto done;
    CallStdcall(ctx, 0x1e5833, dsound_riff_chunk_read, riff, 0u, form, 4u);
    if (S32(ctx->eax) < 0) goto done;
    ctx->eax = Read32(form) == kCodeWave ? kDsoundOk : kDsoundNotWave;
done:
    result = ctx->eax;
    ctx->esp += 4;
    ctx->eax = result;
    return Ret(ctx, 8);
}

// stdcall (wave file, buffer or 0, buffer size, required-size word or 0), ret 16 -> HRESULT:
// copies the fmt data, zero-filling a larger buffer; the required size is at least 18.
GUEST_FUNCTION(0x1e5850, dsound_wave_file_get_format) {
    const uint32_t wave = Arg(ctx, 0), buffer = Arg(ctx, 1), size = Arg(ctx, 2), required = Arg(ctx, 3);
    const uint32_t n = Read32(wave + kWaveFmt + kChunkSize);
    uint32_t result = kDsoundOk;
    if (buffer != 0 && size != 0) {
        CallStdcall(ctx, 0x1e5883, dsound_riff_chunk_read, wave + kWaveFmt, 0u, buffer, size < n ? size : n);
        result = ctx->eax;
        if (S32(result) >= 0 && n < size)
            for (uint32_t i = n; i < size; ++i) Write8(buffer + i, 0);
    }
    if (required != 0) Write32(required, n <= 18 ? 18 : n);
    ctx->eax = result;
    return Ret(ctx, 16);
}

// stdcall (wave file, offset in the data, buffer, size, bytes-read word or 0), ret 20 ->
// HRESULT: reads what the data chunk still holds of the request.
GUEST_FUNCTION(0x1e58bb, dsound_wave_file_read_data) {
    const uint32_t wave = Arg(ctx, 0), offset = Arg(ctx, 1), buffer = Arg(ctx, 2), read = Arg(ctx, 4);
    const uint32_t d = Read32(wave + kWaveData + kChunkSize);
    uint32_t size = Arg(ctx, 3);
    if (offset >= d)
        size = 0;
    else if (size > d - offset)
        size = d - offset;
    if (size != 0) {
        CallStdcall(ctx, 0x1e58ea, dsound_riff_chunk_read, wave + kWaveData, offset, buffer, size);
        if (S32(ctx->eax) < 0) return Ret(ctx, 20);
    }
    if (read != 0) Write32(read, size);
    ctx->eax = kDsoundOk;
    return Ret(ctx, 20);
}

// this-call () -> this.
GUEST_FUNCTION(0x1e5900, dsound_return_this) {
    ctx->eax = ctx->ecx;
    return Ret(ctx);
}
