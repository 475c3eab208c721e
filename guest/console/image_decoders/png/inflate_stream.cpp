// The PNG decoder's inflate stream and checksums, done by the host's zlib on guest bytes.
// The guest's z_stream keeps its 56-byte layout; behind each one set up stands one host
// stream, whose next/avail/total fields are copied in and out on every call. The guest's
// allocation callbacks go unused (the host stream's memory is the host's) and the message
// field stays 0 (a host message is a host address).
#include <zlib.h>

#include <memory>
#include <vector>

#include "runtime/kit/kit.h"

namespace guest {
namespace {

// Guest z_stream fields.
constexpr uint32_t kNextIn = 0, kAvailIn = 4, kTotalIn = 8, kNextOut = 12, kAvailOut = 16, kTotalOut = 20;
constexpr uint32_t kMessage = 24;
constexpr uint32_t kState = 28;   // handle of the host stream (0 = none)
constexpr uint32_t kGuestStreamSize = 56;

struct HostStream {
    uint32_t guest = 0;   // the guest z_stream it stands behind
    z_stream z{};
};
// Handle h names inflate_streams[h - 1]; a released slot is empty.
std::vector<std::unique_ptr<HostStream>> inflate_streams;

HostStream* StreamOf(uint32_t stream) {
    const uint32_t handle = Read32(stream + kState);
    if (handle == 0 || handle > inflate_streams.size()) return nullptr;
    HostStream* s = inflate_streams[handle - 1].get();
    return s != nullptr && s->guest == stream ? s : nullptr;
}

void FreeStream(uint32_t stream, HostStream* s) {
    inflateEnd(&s->z);
    inflate_streams[Read32(stream + kState) - 1].reset();
    Write32(stream + kState, 0);
}

// Bytes from address up to the end of the address space (a guest pointer wraps there, a
// host one would run out of the guest space).
uint32_t BeforeWrap(uint32_t address, uint32_t length) {
    const uint64_t room = (uint64_t{1} << 32) - address;
    return length < room ? length : static_cast<uint32_t>(room);
}

// A checksum over guest bytes, continued across the wrap of the address space.
template <class Checksum>
uint32_t ChecksumGuest(Checksum checksum, uint32_t value, uint32_t buffer, uint32_t length) {
    while (length != 0) {
        const uint32_t n = BeforeWrap(buffer, length);
        value = static_cast<uint32_t>(checksum(value, GuestPtr(buffer), n));
        buffer += n;
        length -= n;
    }
    return value;
}

}  // namespace
}  // namespace guest

// cdecl (stream, version text, stream size), eax = 0, or zlib's -6 for a version text not
// of the 1.x series or a size other than the guest's 56 bytes, -2 for no stream, -4 when
// the host has no memory. Sets up a 15-bit-window inflate of a zlib stream; a stream set
// up before and not released is released first.
GUEST_FUNCTION(0x1cfedc, inflate_setup) {
    const uint32_t stream = Arg(ctx, 0), version = Arg(ctx, 1), size = Arg(ctx, 2);
    if (version == 0 || Read8(version) != '1' || size != kGuestStreamSize) {
        ctx->eax = static_cast<uint32_t>(Z_VERSION_ERROR);
        return Ret(ctx);
    }
    if (stream == 0) {
        ctx->eax = static_cast<uint32_t>(Z_STREAM_ERROR);
        return Ret(ctx);
    }
    if (HostStream* old = StreamOf(stream)) FreeStream(stream, old);
    Write32(stream + kMessage, 0);
    Write32(stream + kState, 0);
    auto s = std::make_unique<HostStream>();
    s->guest = stream;
    const int r = inflateInit(&s->z);
    if (r != Z_OK) {
        ctx->eax = static_cast<uint32_t>(r);
        return Ret(ctx);
    }
    Write32(stream + kTotalIn, 0);
    Write32(stream + kTotalOut, 0);
    uint32_t handle = 0;
    while (handle < inflate_streams.size() && inflate_streams[handle] != nullptr) ++handle;
    if (handle == inflate_streams.size()) inflate_streams.emplace_back();
    inflate_streams[handle] = std::move(s);
    Write32(stream + kState, handle + 1);
    ctx->eax = Z_OK;
    return Ret(ctx);
}

// cdecl (stream, flush mode), eax = zlib's inflate result: 0 progress, 1 end of the
// compressed stream, negative on error (-2 for a stream not set up). Input and output
// stop at the end of the address space; their pointers then wrap to 0 and the next call
// goes on from there.
GUEST_FUNCTION(0x1cfef3, inflate_run) {
    const uint32_t stream = Arg(ctx, 0), flush = Arg(ctx, 1);
    HostStream* s = StreamOf(stream);
    if (s == nullptr) {
        ctx->eax = static_cast<uint32_t>(Z_STREAM_ERROR);
        return Ret(ctx);
    }
    const uint32_t next_in = Read32(stream + kNextIn), avail_in = Read32(stream + kAvailIn);
    const uint32_t next_out = Read32(stream + kNextOut), avail_out = Read32(stream + kAvailOut);
    z_stream& z = s->z;
    z.next_in = GuestPtr(next_in);
    z.avail_in = BeforeWrap(next_in, avail_in);
    z.total_in = Read32(stream + kTotalIn);
    z.next_out = GuestPtr(next_out);
    z.avail_out = BeforeWrap(next_out, avail_out);
    z.total_out = Read32(stream + kTotalOut);
    // The 1.1 series tells only a finishing flush apart; the host's later block modes (5,
    // 6) are not the guest's.
    const int r = inflate(&z, flush == Z_FINISH ? Z_FINISH : Z_NO_FLUSH);
    const uint32_t used_in = static_cast<uint32_t>(z.next_in - GuestPtr(next_in));
    const uint32_t used_out = static_cast<uint32_t>(z.next_out - GuestPtr(next_out));
    Write32(stream + kNextIn, next_in + used_in);
    Write32(stream + kAvailIn, avail_in - used_in);
    Write32(stream + kTotalIn, static_cast<uint32_t>(z.total_in));
    Write32(stream + kNextOut, next_out + used_out);
    Write32(stream + kAvailOut, avail_out - used_out);
    Write32(stream + kTotalOut, static_cast<uint32_t>(z.total_out));
    ctx->eax = static_cast<uint32_t>(r);
    return Ret(ctx);
}

// cdecl (stream), eax = 0, or -2 for a stream not set up.
GUEST_FUNCTION(0x1cfdb9, inflate_release) {
    const uint32_t stream = Arg(ctx, 0);
    HostStream* s = StreamOf(stream);
    if (s == nullptr) {
        ctx->eax = static_cast<uint32_t>(Z_STREAM_ERROR);
        return Ret(ctx);
    }
    FreeStream(stream, s);
    ctx->eax = Z_OK;
    return Ret(ctx);
}

// cdecl (crc, buffer, length), eax = the CRC-32 (ISO 3309, as PNG uses it) continued from
// crc over the bytes; with buffer 0 the start value, 0.
GUEST_FUNCTION(0x1d1654, crc32_update) {
    const uint32_t crc = Arg(ctx, 0), buffer = Arg(ctx, 1), length = Arg(ctx, 2);
    ctx->eax = buffer == 0 ? 0 : ChecksumGuest(crc32, crc, buffer, length);
    return Ret(ctx);
}

// cdecl (adler, buffer, length), eax = the Adler-32 (RFC 1950) continued from adler over
// the bytes; with buffer 0 the start value, 1.
GUEST_FUNCTION(0x1d78d3, adler32) {
    const uint32_t adler = Arg(ctx, 0), buffer = Arg(ctx, 1), length = Arg(ctx, 2);
    ctx->eax = buffer == 0 ? 1 : ChecksumGuest(::adler32, adler, buffer, length);
    return Ret(ctx);
}
