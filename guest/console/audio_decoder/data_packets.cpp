// The walk over the container's data packets: each packet's header and each payload's
// header, stopping at the next payload of the selected audio stream with its file
// position and length left in the container state for the codec's input routine. The
// subset of the packet layout that the decoder needs is accepted; the rest is refused.
//
// A few payload fields are read without the guest checking the read; when such a read
// comes up short the field is taken as 0 here (a short read of the replicated media
// object size and presentation time leaves both as they were) instead of reading through
// a stale pointer. Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x1f16ae, adec_container_packet_header);
GUEST_EXTERN(0x1f1ab6, adec_container_payload_header);

namespace guest {
namespace {

constexpr uint32_t kPacketField = 196;  // the container's decoder word for data-packet reads

// Reads `size` (1, 2 or 4) bytes at position as a little-endian value; false when short.
bool ReadValue(GuestContext* ctx, uint32_t ret, uint32_t c, uint32_t position, uint32_t size, uint32_t* value) {
    uint32_t data = 0;
    if (ContainerRead(ctx, ret, c, kPacketField, position, size, &data) != size) return false;
    *value = size == 1 ? Read8(data) : size == 2 ? Read16(data) : Read32(data);
    return true;
}

// A payload of the selected stream is ready: its data from +204, a codec packet begins.
void PayloadReady(uint32_t c) {
    Write32(c + 204, Read32(c + 0) + Read16(c + 332));
    Write32(c + 216, Read32(c + 52));
    Write32(c + 212, 1);
    Write32(c + 200, 6);
}

// The field size in bytes of a length type (1, 2 or 3); 0 reads nothing.
uint32_t FieldBytes(uint32_t type) { return type == 1 ? 1 : type == 2 ? 2 : type == 3 ? 4 : 0; }

}  // namespace
}  // namespace guest

// Register form: esi = the container; eax = 0 (a payload of the selected stream is ready),
// 6 (past the last data packet), 18 (the next packet cannot be read), 4 (a packet header
// refused), 17 (an invalid state).
GUEST_FUNCTION(0x1efc00, adec_container_next_payload) {
    const uint32_t c = ctx->esi;
    for (;;) {
        switch (Read32(c + 200)) {
        case 3:
            if (Read32(c + 36) < Read32(c + 4)) {
                ctx->eax = 6;
                return Ret(ctx);
            }
            Write32(c + 0, Read32(c + 4));
            Write32(c + 4, Read32(c + 0) + Read32(c + 12));
            CallStdcall(ctx, 0x1efc3a, adec_container_packet_header, c);
            if (ctx->eax == 3) {
                Write32(c + 4, Read32(c + 0));
                ctx->eax = 18;
                return Ret(ctx);
            }
            if (ctx->eax != 0) {
                ctx->eax = 4;
                return Ret(ctx);
            }
            if (Read32(c + 228) == 0 || Read32(c + 220) == 0) {
                Write32(c + 200, 4);
                Write32(c + 328, 0);
            }
            break;
        case 4:
            if (Read32(c + 328) >= Read32(c + 288)) {
                Write32(c + 200, 3);
                break;
            }
            CallStdcall(ctx, 0x1efcaa, adec_container_payload_header, c);
            if (ctx->eax != 0) {
                Write32(c + 200, 8);
                break;
            }
            Write16(c + 332, Read16(c + 294) - Read16(c + 314) + Read16(c + 292));
            if (Read8(c + 312) == 1) {
                Write32(c + 200, 9);
                Write8(c + 321, 1);
            } else {
                Write32(c + 200, 5);
                Write8(c + 321, 0);
            }
            break;
        case 5:
            if (Read8(c + 296) != Read16(c + 188)) {
                Write32(c + 200, 8);
                break;
            }
            Write32(c + 208, Read16(c + 314) - Read32(c + 52));
            PayloadReady(c);
            ctx->eax = 0;
            return Ret(ctx);
        case 9:
            if (Read8(c + 296) != Read16(c + 188)) {
                Write32(c + 200, 8);
                break;
            }
            Write16(c + 316, 0);
            Write8(c + 320, 1);
            PayloadReady(c);
            ctx->eax = 0;
            return Ret(ctx);
        case 8:
            Write32(c + 328, Read32(c + 328) + 1);
            Write32(c + 200, 4);
            break;
        default:
            ctx->eax = 17;
            return Ret(ctx);
        }
        YieldCheck(ctx);
    }
}

// stdcall (container) -> 0 parsed, 1 refused, 2 no container, 3 unreadable.
GUEST_FUNCTION(0x1f16ae, adec_container_packet_header) {
    const uint32_t c = Arg(ctx, 0);
    if (c == 0) return ReturnWith(ctx, 2, 4);
    const uint32_t packet = Read32(c + 0);
    Write32(c + 220, 0);
    Write32(c + 224, 0);
    Write8(c + 232, 0);
    uint32_t first = 0, flags = 0;
    if (!ReadValue(ctx, 0x1f16e0, c, packet, 1, &first)) return ReturnWith(ctx, 3, 4);
    Write32(c + 228, first >> 7);
    flags = first;
    if (first & 0x80) {
        if (first & 0x10) {
            Write32(c + 220, 1);
            return ReturnWith(ctx, 0, 4);
        }
        if (first & 0x60) return ReturnWith(ctx, 1, 4);
        Write8(c + 232, first & 15);
        if ((first & 15) != 2) return ReturnWith(ctx, 1, 4);
        Write32(c + 224, 3);
        if (!ReadValue(ctx, 0x1f1760, c, packet + 3, 1, &flags)) return ReturnWith(ctx, 3, 4);
    }
    Write32(c + 236, Read32(c + 224));
    Write8(c + 233, (flags >> 5) & 3);
    if (Read8(c + 233) != 0 && Read8(c + 233) != 2) return ReturnWith(ctx, 1, 4);
    Write8(c + 240, (flags >> 3) & 3);
    if (Read8(c + 240) == 3) return ReturnWith(ctx, 1, 4);
    Write8(c + 241, (flags >> 1) & 3);
    Write32(c + 244, flags & 1);
    Write32(c + 224, Read32(c + 224) + 1);
    uint32_t property = 0;
    if (!ReadValue(ctx, 0x1f1820, c, packet + Read32(c + 224), 1, &property)) return ReturnWith(ctx, 3, 4);
    Write8(c + 248, 4);
    Write8(c + 249, 3);
    if (property != 0x5D) {
        const uint32_t offset_type = (property >> 2) & 3;
        if ((property >> 6) != 1 || ((property >> 4) & 3) != 1 || offset_type == 0 || (property & 3) != 1)
            return ReturnWith(ctx, 1, 4);
        Write8(c + 249, offset_type);
        if (offset_type <= 2) Write8(c + 248, offset_type);
    }
    Write32(c + 224, Read32(c + 224) + 1);
    // Packet length, sequence and padding length: place and value by their length types.
    static constexpr uint32_t kPlace[] = {252, 260, 268}, kValue[] = {256, 264, 272}, kType[] = {233, 241, 240};
    for (uint32_t i = 0; i < 3; ++i) {
        Write32(c + kPlace[i], Read32(c + 224));
        const uint32_t size = FieldBytes(Read8(c + kType[i]));
        if (size == 0) continue;
        uint32_t value = 0;
        if (!ReadValue(ctx, 0x1f1900 + 0x30 * i, c, packet + Read32(c + 224), size, &value))
            return ReturnWith(ctx, 3, 4);
        Write32(c + kValue[i], value);
        Write32(c + 224, Read32(c + 224) + size);
    }
    uint32_t times = 0;
    if (ContainerRead(ctx, 0x1f19c0, c, kPacketField, packet + Read32(c + 224), 6, &times) != 6)
        return ReturnWith(ctx, 3, 4);
    Write32(c + 276, Read32(times));
    Write16(c + 280, Read16(times + 4));
    Write32(c + 224, Read32(c + 224) + 6);
    Write32(c + 284, 0);
    Write8(c + 282, 0);
    Write8(c + 283, 0);
    Write32(c + 288, 1);
    if (Read32(c + 244) == 0) return ReturnWith(ctx, 0, 4);
    uint32_t payload_flags = 0;
    if (!ReadValue(ctx, 0x1f1a40, c, packet + Read32(c + 224), 1, &payload_flags)) return ReturnWith(ctx, 3, 4);
    Write32(c + 284, Read32(c + 224));
    const uint32_t length_type = payload_flags >> 6;
    Write8(c + 282, length_type);
    if (length_type != 1 && length_type != 2) return ReturnWith(ctx, 1, 4);
    Write8(c + 283, length_type);
    Write32(c + 288, payload_flags & 63);
    if ((payload_flags & 63) == 0) return ReturnWith(ctx, 1, 4);
    Write32(c + 224, Read32(c + 224) + 1);
    return ReturnWith(ctx, 0, 4);
}

// stdcall (container) -> 0 parsed, 2 no container, 3 unreadable, 6 overruns the packet.
GUEST_FUNCTION(0x1f1ab6, adec_container_payload_header) {
    const uint32_t c = Arg(ctx, 0);
    if (c == 0) return ReturnWith(ctx, 2, 4);
    const uint32_t at = Read32(c + 0) + Read32(c + 224), offset_bytes = Read8(c + 248);
    uint32_t head = 0;
    if (ContainerRead(ctx, 0x1f1ae8, c, kPacketField, at, 2, &head) != 2) return ReturnWith(ctx, 3, 4);
    Write16(c + 292, Read32(c + 224));
    Write8(c + 296, Read8(head) & 3);
    Write8(c + 297, Read8(head + 1));
    const uint32_t offset_size = FieldBytes(Read8(c + 249));
    uint32_t value = 0;
    if (offset_size != 0) {
        value = 0;
        ReadValue(ctx, 0x1f1b40, c, at + 2, offset_size, &value);
        Write32(c + 300, value);
    }
    value = 0;
    ReadValue(ctx, 0x1f1b80, c, at + offset_bytes + 2, 1, &value);
    Write8(c + 312, value);
    Write32(c + 308, 0xFFFFFFFFu);
    uint32_t compressed_length = 0;
    if (Read8(c + 312) == 1) {
        Write32(c + 304, 0);
        Write32(c + 308, Read32(c + 300));
        Write32(c + 300, 0);
        Write8(c + 321, 1);
        uint32_t delta = 0;
        if (ContainerRead(ctx, 0x1f1be0, c, kPacketField, at + offset_bytes + 3, 3, &delta) == 3 &&
            Read8(delta) != 0 && Read32(c + 244) != 0)
            compressed_length = Read16(delta + 1);
    } else if (Read8(c + 312) > 7) {
        uint32_t replicated = 0;
        if (ContainerRead(ctx, 0x1f1c40, c, kPacketField, at + offset_bytes + 3, 8, &replicated) == 8) {
            Write32(c + 304, Read32(replicated));
            Write32(c + 308, Read32(replicated + 4));
        }
        Write8(c + 321, 0);
    }
    const uint32_t header = (offset_bytes + Read8(c + 312) + 3) & 0xFFFF;
    Write16(c + 294, header);
    uint32_t length = 0;
    if (Read32(c + 244) != 0) {
        const uint32_t size = FieldBytes(Read8(c + 282));
        if (size != 0) ReadValue(ctx, 0x1f1cc0, c, at + header, size, &length);
    } else {
        const uint32_t packet_length = Read32(c + 256) != 0 ? Read32(c + 256) : Read32(c + 12);
        length = packet_length - header - Read32(c + 272) - Read32(c + 224);
    }
    Write16(c + 314, length);
    Write16(c + 294, Read16(c + 294) + length + Read8(c + 283));
    Write16(c + 318, compressed_length != 0 ? compressed_length : length);
    Write32(c + 224, Read32(c + 224) + Read16(c + 294));
    if (Read32(c + 224) > Read32(c + 12)) return ReturnWith(ctx, 6, 4);
    if (Read32(c + 224) == Read32(c + 12) && S32(Read32(c + 328)) < S32(Read32(c + 288) - 1))
        return ReturnWith(ctx, 6, 4);  // the packet ends before its last payload
    return ReturnWith(ctx, 0, 4);
}
