// The wave-file media object: the source through which a stream voice plays an
// uncompressed WAVE file, reading whole sample blocks from the data chunk at a running
// position.
#include "guest/console/sound_library/dsound_records.h"

GUEST_EXTERN(0x1e5b42, dsound_pool_alloc);
GUEST_EXTERN(0x1e5b88, dsound_pool_free_tracked);
GUEST_EXTERN(0x1e2cf1, dsound_ref_release);
GUEST_EXTERN(0x1e35ed, dsound_media_release_and_clear);
GUEST_EXTERN(0x1e54bc, dsound_packet_begin);
GUEST_EXTERN(0x1e54da, dsound_packet_complete);
GUEST_EXTERN(0x1e5782, dsound_wave_file_init);
GUEST_EXTERN(0x1e57b1, dsound_wave_file_close);
GUEST_EXTERN(0x1e57c2, dsound_wave_file_reader);
GUEST_EXTERN(0x1e5850, dsound_wave_file_get_format);
GUEST_EXTERN(0x1e58bb, dsound_wave_file_read_data);
GUEST_EXTERN(0x1e5a80, dsound_wave_source_construct);
GUEST_EXTERN(0x1e59a8, dsound_wave_source_open);
GUEST_EXTERN(0x1e576e, dsound_add_ref_returning);
GUEST_EXTERN(0x1e593f, dsound_wave_source_add_ref);
GUEST_EXTERN(0x1e594c, dsound_wave_source_release);
GUEST_EXTERN(0x1e5903, dsound_wave_source_destruct);

namespace guest {
namespace {
// DsoundWaveSource (96 bytes): media table, counted base, the reader, format buffer, position.
constexpr uint32_t kWaveSourceBytes = 96;
constexpr uint32_t kSourceBase = 4, kSourceCount = kSourceBase + kRefCount, kSourceWave = 12, kSourceDataSize = 80, kSourceFormat = 88,
                   kSourcePosition = 92;
constexpr uint32_t kWaveSourceTable = 0x263968, kWaveSourceBaseTable = 0x26395c;
constexpr uint32_t kSlotSeek = 7;
constexpr uint32_t kFormatBlockAlign = 12;
}  // namespace
}  // namespace guest

// stdcall (file name, format-pointer word or 0, object-pointer word), ret 12 -> HRESULT.
GUEST_FUNCTION(0x1e5ada, dsound_wave_source_create) {
    const uint32_t name = Arg(ctx, 0), format = Arg(ctx, 1), out = Arg(ctx, 2);
    uint32_t result = kDsoundOutOfMemory;
    CallStdcall(ctx, 0x1e5ae6, dsound_pool_alloc, kWaveSourceBytes, 1u);
    if (ctx->eax != 0) CallThiscall(ctx, 0x1e5af5, dsound_wave_source_construct, ctx->eax);
    Push(ctx, ctx->eax);  // the local reference
    const uint32_t local = ctx->esp;
    if (Read32(local) != 0) {
        CallStdcall(ctx, 0x1e5b11, dsound_wave_source_open, Read32(local), name, format);
        result = ctx->eax;
        if (S32(result) >= 0) {
            CallStdcall(ctx, 0x1e5b1c, dsound_add_ref_returning, Read32(local));
            Write32(out, ctx->eax);
        }
    }
    CallStdcall(ctx, 0x1e5b2a, dsound_media_release_and_clear, local);
    ctx->esp += 4;
    ctx->eax = result;
    return Ret(ctx, 12);
}

// this-call () -> this: count 1, nothing open.
GUEST_FUNCTION(0x1e5a80, dsound_wave_source_construct) {
    const uint32_t self = ctx->ecx;
    Write32(self + kSourceBase, kDsoundRefBaseTable);
    Write32(self + kSourceCount, 1);
    CallThiscall(ctx, 0x1e5a96, dsound_wave_file_init, self + kSourceWave);
    Write32(self + kSourceFormat, 0);
    Write32(self + kSourcePosition, 0);
    Write32(self, kWaveSourceTable);
    Write32(self + kSourceBase, kWaveSourceBaseTable);
    ctx->eax = self;
    return Ret(ctx);
}

// stdcall (object, file name, format-pointer word or 0), ret 12 -> HRESULT: opens the file
// and keeps a copy of its format, at least 18 bytes long.
GUEST_FUNCTION(0x1e59a8, dsound_wave_source_open) {
    const uint32_t self = Arg(ctx, 0), name = Arg(ctx, 1), format = Arg(ctx, 2);
    uint32_t result;
    Push(ctx, 0);  // the format's size
    const uint32_t size = ctx->esp;
    CallStdcall(ctx, 0x1e59c0, dsound_wave_file_reader, self + kSourceWave, name);
    if (S32(ctx->eax) < 0) goto done;
    CallStdcall(ctx, 0x1e59d1, dsound_wave_file_get_format, self + kSourceWave, 0u, 0u, size);
    CallStdcall(ctx, 0x1e59dc, dsound_pool_alloc, Read32(size), 1u);
    Write32(self + kSourceFormat, ctx->eax);
    if (ctx->eax == 0) {
        ctx->eax = kDsoundOutOfMemory;
        goto done;
    }
    CallStdcall(ctx, 0x1e59f7, dsound_wave_file_get_format, self + kSourceWave, Read32(self + kSourceFormat),
                Read32(size), 0u);
    if (S32(ctx->eax) < 0) goto done;
    if (format != 0) Write32(format, Read32(self + kSourceFormat));
    ctx->eax = kDsoundOk;
done:
    result = ctx->eax;
    ctx->esp += 4;
    ctx->eax = result;
    return Ret(ctx, 12);
}

// stdcall (object), ret 4 -> the new count.
GUEST_FUNCTION(0x1e593f, dsound_wave_source_add_ref) {
    ctx->eax = DsoundRefAdd(Arg(ctx, 0) + kSourceBase);
    return Ret(ctx, 4);
}

// stdcall (object), ret 4 -> the count left; the last release deletes the object.
GUEST_FUNCTION(0x1e594c, dsound_wave_source_release) {
    CallStdcall(ctx, 0x1e5957, dsound_ref_release, Arg(ctx, 0) + kSourceBase);
    return Ret(ctx, 4);
}

// stdcall (object + 4), ret 4: the same entries reached through the counted base.
GUEST_FUNCTION(0x1e5994, dsound_wave_source_add_ref_adjust) {
    SetStack(ctx, 4, Arg(ctx, 0) - kSourceBase);
    return TailCall(ctx, dsound_wave_source_add_ref);
}
GUEST_FUNCTION(0x1e599e, dsound_wave_source_release_adjust) {
    SetStack(ctx, 4, Arg(ctx, 0) - kSourceBase);
    return TailCall(ctx, dsound_wave_source_release);
}

// stdcall (object, information record), ret 8 -> 0: whole blocks out, no lookahead.
GUEST_FUNCTION(0x1e5713, dsound_wave_source_get_info) {
    const uint32_t self = Arg(ctx, 0), info = Arg(ctx, 1);
    Write32(info + 0, 5);
    Write32(info + 4, 0);
    Write32(info + 8, Read16(Read32(self + kSourceFormat) + kFormatBlockAlign));
    Write32(info + 12, 0);
    ctx->eax = kDsoundOk;
    return Ret(ctx, 8);
}

// stdcall (object, status word), ret 8 -> 0.
GUEST_FUNCTION(0x1e595c, dsound_wave_source_get_status) {
    Write32(Arg(ctx, 1), 2);
    ctx->eax = kDsoundOk;
    return Ret(ctx, 8);
}

// stdcall (object, input packet, output packet), ret 12 -> HRESULT: fills the packet with
// whole blocks from the running position. A format without a block size would fault the
// guest's division: such a file fails the packet as a failed read does, position kept.
GUEST_FUNCTION(0x1e5a13, dsound_wave_source_process) {
    const uint32_t self = Arg(ctx, 0), packet = Arg(ctx, 2);
    const uint32_t align = Read16(Read32(self + kSourceFormat) + kFormatBlockAlign);
    uint32_t result, completed = 0, status = kDsoundFail;
    if (align == 0) {
        CallStdcall(ctx, 0x1e5a2b, dsound_packet_begin, packet);
        CallStdcall(ctx, 0x1e5a72, dsound_packet_complete, packet, 0u, 0u, 0u, kDsoundFail);
        ctx->eax = kDsoundFail;
        return Ret(ctx, 12);
    }
    const uint32_t size = Read32(packet + kPacketSize) / align * align;
    CallStdcall(ctx, 0x1e5a2b, dsound_packet_begin, packet);
    Push(ctx, 0);  // the count
    const uint32_t count = ctx->esp;
    CallStdcall(ctx, 0x1e5a45, dsound_wave_file_read_data, self + kSourceWave, Read32(self + kSourcePosition),
                Read32(packet + kPacketBuffer), size, count);
    result = ctx->eax;
    if (S32(result) >= 0) {
        Write32(self + kSourcePosition, Read32(self + kSourcePosition) + Read32(count));
        completed = Read32(count);
        status = kDsoundOk;
    }
    ctx->esp += 4;
    CallStdcall(ctx, 0x1e5a72, dsound_packet_complete, packet, completed, 0u, 0u, status);
    ctx->eax = result;
    return Ret(ctx, 12);
}

// stdcall (object), ret 4 -> 0.
GUEST_FUNCTION(0x1e596b, dsound_wave_source_nop) {
    ctx->eax = kDsoundOk;
    return Ret(ctx, 4);
}

// stdcall (object), ret 4 -> the result of a seek to the start through the object's table.
GUEST_FUNCTION(0x1e5970, dsound_wave_source_rewind) {
    const uint32_t self = Arg(ctx, 0);
    CallStdcall(ctx, 0x1e597e, VirtualTarget(self, kSlotSeek), self, 0u, 0u, 0u);
    return Ret(ctx, 4);
}

// stdcall (object, offset, origin 0 start / 1 current / 2 end, position word or 0), ret 16
// -> 0. The position is not bounded: past the end the next process delivers nothing.
GUEST_FUNCTION(0x1e5738, dsound_wave_source_seek) {
    const uint32_t self = Arg(ctx, 0), origin = Arg(ctx, 2), position = Arg(ctx, 3);
    if (origin == 0)
        Write32(self + kSourcePosition, 0);
    else if (origin == 2)
        Write32(self + kSourcePosition, Read32(self + kSourceDataSize));
    Write32(self + kSourcePosition, Read32(self + kSourcePosition) + Arg(ctx, 1));
    if (position != 0) Write32(position, Read32(self + kSourcePosition));
    ctx->eax = kDsoundOk;
    return Ret(ctx, 16);
}

// stdcall (object, length word), ret 8 -> 0: the data chunk's size.
GUEST_FUNCTION(0x1e5982, dsound_wave_source_get_length) {
    Write32(Arg(ctx, 1), Read32(Arg(ctx, 0) + kSourceDataSize));
    ctx->eax = kDsoundOk;
    return Ret(ctx, 8);
}

// this-call (ecx = object + 4): frees the format buffer, closes the file and leaves the bare
// counted base.
GUEST_FUNCTION(0x1e5903, dsound_wave_source_destruct) {
    const uint32_t self = ctx->ecx - kSourceBase;
    Write32(self, kWaveSourceTable);
    Write32(self + kSourceBase, kWaveSourceBaseTable);
    CallStdcall(ctx, 0x1e591c, dsound_pool_free_tracked, self + kSourceFormat);
    CallThiscall(ctx, 0x1e5926, dsound_wave_file_close, self + kSourceWave);
    Write32(self + kSourceBase, kDsoundRefBaseTable);
    return Ret(ctx);
}

// this-call (flags), ecx = object + 4, ret 4 -> the object: bit 0 frees its memory.
GUEST_FUNCTION(0x1e5ab2, dsound_wave_source_delete) {
    const uint32_t self = ctx->ecx - kSourceBase;
    CallThiscall(ctx, 0x1e5abb, dsound_wave_source_destruct, ctx->ecx);
    if ((Arg(ctx, 0) & 1) != 0) {
        SetStack(ctx, 4, self);  // the pointer word the free clears
        CallStdcall(ctx, 0x1e5acd, dsound_pool_free_tracked, ctx->esp + 4);
    }
    ctx->eax = self;
    return Ret(ctx, 4);
}

// stdcall (object or 0), ret 4 -> the argument: adds a reference through slot 0.
GUEST_FUNCTION(0x1e576e, dsound_add_ref_returning) {
    const uint32_t object = Arg(ctx, 0);
    if (object != 0) CallStdcall(ctx, 0x1e577c, VirtualTarget(object, 0), object);
    ctx->eax = object;
    return Ret(ctx, 4);
}
