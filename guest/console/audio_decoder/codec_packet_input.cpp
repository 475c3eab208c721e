// The codec's input routine for files read by the decoder object: the selected stream's
// payloads cut into codec packets of the block alignment, delivered in pieces of at most
// 128 bytes into the bit reader's buffer, with 3 for the first piece of every codec
// packet. Used-up payloads advance the payload walk here, and compressed payloads (short
// sub-payloads behind a length byte each) are unpacked.
//
// The sub-payload length byte is read without the guest checking the read; a short read
// gives the length 0 here. Calls push return addresses chosen inside the routine.
#include "guest/console/audio_decoder/decoder_records.h"

GUEST_EXTERN(0x1ef690, adec_read_callback);
GUEST_EXTERN(0x17dafe, last_error_get);
GUEST_EXTERN(0x1efc00, adec_container_next_payload);

namespace guest {
namespace {

constexpr uint32_t kPacketField = 196;
constexpr uint32_t kDeliveryLimit = 128;
constexpr uint32_t kWalkEnd = 18;

// The payload walk (container in esi) with the driver's state kept around it; false
// when the walk reports the end of the data (18). *result is the walk's result.
bool AdvancePayload(GuestContext* ctx, uint32_t ret, uint32_t c, uint32_t* result) {
    const uint32_t saved_state = Read32(c + 200);
    Write32(c + 200, 8);
    const uint32_t saved_esi = ctx->esi;
    ctx->esi = c;
    Call(ctx, ret, adec_container_next_payload);
    ctx->esi = saved_esi;
    *result = ctx->eax;
    if (*result == kWalkEnd) return false;
    Write32(c + 200, saved_state);
    return true;
}

// Reads a sub-payload's length byte and starts its first codec packet; returns the length.
uint32_t BeginSubPayload(GuestContext* ctx, uint32_t ret, uint32_t c) {
    uint32_t data = 0, length = 0;
    if (ContainerRead(ctx, ret, c, kPacketField, Read32(c + 204), 1, &data) == 1) length = Read8(data);
    Write32(c + 204, Read32(c + 204) + 1);
    Write32(c + 216, Read32(c + 52));
    Write32(c + 212, 1);
    Write8(c + 322, length);
    Write16(c + 324, length);
    if (length != 0) Write16(c + 324, length - Read32(c + 52));
    return length;
}

// Starts the next codec packet of the uncompressed payload's remaining bytes.
void NextCodecPacket(uint32_t c) {
    Write32(c + 208, Read32(c + 208) - Read32(c + 52));
    Write32(c + 216, Read32(c + 52));
    Write32(c + 212, 1);
}

}  // namespace
}  // namespace guest

// stdcall (data-pointer word, byte-count word, container, 128-byte buffer) -> 3 for the
// first bytes of a codec packet, 0 for continuation bytes and at the end of the data,
// E_INVALIDARG for a missing argument.
GUEST_FUNCTION(0x1f046d, adec_container_input) {
    const uint32_t data_word = Arg(ctx, 0), count_word = Arg(ctx, 1), c = Arg(ctx, 2), buffer = Arg(ctx, 3);
    if (c == 0 || data_word == 0 || count_word == 0) {
        if (data_word != 0) Write32(data_word, 0);
        if (count_word != 0) Write32(count_word, 0);
        return ReturnWith(ctx, kEInvalidArg, 16);
    }
    Write32(data_word, 0);
    Write32(count_word, 0);
    uint32_t walk = 0;
    for (;;) {
        if (Read8(c + 321) == 1) {
            bool deliver = false;
            while (!deliver) {
                switch (Read8(c + 320)) {
                case 1: {
                    const uint32_t length = BeginSubPayload(ctx, 0x1f04f0, c), total = Read16(c + 318);
                    if (length < total)
                        Write16(c + 316, length + 1);
                    else if (length == total)
                        Write16(c + 316, length);
                    Write8(c + 320, 2);
                    break;
                }
                case 2:
                    if (Read32(c + 216) != 0) {
                        deliver = true;
                    } else if (Read16(c + 324) != 0) {
                        Write16(c + 324, Read16(c + 324) - Read32(c + 52));
                        Write32(c + 216, Read32(c + 52));
                        Write32(c + 212, 1);
                        deliver = true;
                    } else {
                        Write8(c + 320, 3);
                    }
                    break;
                case 3:
                    if (Read16(c + 316) < Read16(c + 318)) {
                        const uint32_t length = BeginSubPayload(ctx, 0x1f05a0, c);
                        Write16(c + 316, Read16(c + 316) + length + 1);
                        Write8(c + 320, 2);
                    } else {
                        Write8(c + 320, 4);
                    }
                    break;
                case 4:
                    Write8(c + 320, 0);
                    Write32(c + 208, 0);
                    Write8(c + 321, 0);
                    if (!AdvancePayload(ctx, 0x1f0600, c, &walk)) return ReturnWith(ctx, 0, 16);
                    if (walk != 0) return ReturnWith(ctx, 3, 16);
                    break;
                default:
                    return ReturnWith(ctx, 3, 16);
                }
                YieldCheck(ctx);
            }
            break;
        }
        if (Read32(c + 216) != 0) break;
        if (Read32(c + 208) != 0) {
            NextCodecPacket(c);
            break;
        }
        if (!AdvancePayload(ctx, 0x1f06a0, c, &walk)) return ReturnWith(ctx, 0, 16);
        if (Read8(c + 321) == 1) {
            YieldCheck(ctx);
            continue;
        }
        if (walk != 0) return ReturnWith(ctx, 3, 16);
        if (Read32(c + 216) != 0) break;
        if (Read32(c + 208) == 0) return ReturnWith(ctx, 3, 16);
        NextCodecPacket(c);
        break;
    }
    // Deliver the next piece of the current codec packet.
    const uint32_t n = Read32(c + 216) < kDeliveryLimit ? Read32(c + 216) : kDeliveryLimit;
    CallStdcall(ctx, 0x1f0720, adec_read_callback, c, Read32(c + kPacketField), Read32(c + 204), n, data_word);
    const uint32_t got = ctx->eax;
    Write32(count_word, got);
    CopyGuestBytes(buffer, Read32(data_word), got);
    Write32(data_word, buffer);
    Write32(c + 204, Read32(c + 204) + got);
    Write32(c + 216, Read32(c + 216) - got);
    if (Read32(c + 212) != 0) {
        Write32(c + 212, 0);
        return ReturnWith(ctx, 3, 16);
    }
    return ReturnWith(ctx, 0, 16);
}
