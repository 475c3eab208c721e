// The codec's bit reader: its input side (packet fetch with the header word and the
// sequence check, skip, restart, rewind) and the reads (peeks, ensure, reads across
// packets) with the decoder of the 16-bit code trees. Bits are read most significant
// first; the accumulator's low `valid` bits are the unread ones.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f4b54, adec_bits_fetch_packet);
GUEST_EXTERN(0x1f4f25, adec_bits_read_slow);

namespace guest {
namespace {

constexpr uint32_t kMasks = 0x1fab98;

uint32_t Mask(uint32_t k) { return Read32(kMasks + 4 * k); }

// The header length in bits: context +8 + 11 in superframe mode, else 0 (an 8-bit value).
uint32_t HeaderBits(uint32_t reader) {
    const uint32_t cx = StreamContext(Read32(reader + kBrStream));
    return Read32(cx + kCxHeaderMode) != 0 ? (Read32(cx + kCxOffsetWidth) + 11) & 0xFF : 0;
}

uint32_t NextByte(uint32_t reader) {
    const uint32_t p = Read32(reader + kBrPointer);
    Write32(reader + kBrPointer, p + 1);
    Write32(reader + kBrLeft, Read32(reader + kBrLeft) - 1);
    return Read8(p);
}

void AddByte(uint32_t reader) {
    const uint32_t byte = NextByte(reader);
    Write32(reader + kBrAccumulator, Read32(reader + kBrAccumulator) << 8 | byte);
    Write32(reader + kBrValid, Read32(reader + kBrValid) + 8);
}

uint32_t Fetch(GuestContext* ctx, uint32_t ret, uint32_t reader) {
    const uint32_t scratch = TakeScratch(ctx);
    CallStdcall(ctx, ret, adec_bits_fetch_packet, reader, scratch);
    ReleaseScratch(ctx);
    return ctx->eax;
}

// Whole bytes while bytes are left and at most 24 bits are valid; then, still at most 24
// bits and no byte left, the next packet. Returns 0 or the fetch's result.
uint32_t Refill(GuestContext* ctx, uint32_t ret, uint32_t reader) {
    if (Read32(reader + kBrValid) > 24) return 0;
    while (S32(Read32(reader + kBrLeft)) > 0 && Read32(reader + kBrValid) <= 24) AddByte(reader);
    if (Read32(reader + kBrValid) <= 24 && S32(Read32(reader + kBrLeft)) < 1) return Fetch(ctx, ret, reader);
    return 0;
}

// The peeks of one body: exact refuses fewer than n valid bits.
void Peek(GuestContext* ctx, bool exact, uint32_t ret) {
    const uint32_t reader = Arg(ctx, 0), n = Arg(ctx, 1), result = Arg(ctx, 2);
    const uint32_t r = Refill(ctx, ret, reader);
    if (S32(r) < 0) return CodecReturn(ctx, r, 12);
    const uint32_t valid = Read32(reader + kBrValid);
    if (exact && n > valid) return CodecReturn(ctx, kCodecNeedInput, 12);
    const uint32_t k = n < valid ? n : valid;
    Write32(result, Shl<uint32_t>(Shr<uint32_t>(Read32(reader + kBrAccumulator), valid - k), 32 - k));
    return CodecReturn(ctx, r, 12);
}

}  // namespace
}  // namespace guest

// stdcall (reader, &count) -> the input routine's result (3 at a packet start), 0 without
// input, 0x80040001 after a sequence gap, or the routine's failure.
GUEST_FUNCTION(0x1f4b54, adec_bits_fetch_packet) {
    const uint32_t reader = Arg(ctx, 0), count = Arg(ctx, 1);
    CallStdcall(ctx, 0x1f4b70, Read32(reader + kBrInput), reader + kBrPointer, reader + kBrLeft,
                Read32(reader + kBrInputContext), reader + kBrBuffer);
    const uint32_t r = ctx->eax;
    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
    Write32(reader + kBrPointer, reader + kBrBuffer);
    const bool fresh = r == 3;
    const uint32_t stream = Read32(reader + kBrStream);
    if (Read32(reader + kBrLeft) == 0) {
        Write32(stream + kStEndOfInput, 1);
        Write32(count, 0);
        return CodecReturn(ctx, 0, 8);
    }
    Write32(stream + kStEndOfInput, 0);
    if (fresh) {
        Write32(reader + kBrPacketStart, Read32(reader + kBrPointer));
        Write32(reader + kBrPacketBytes, Read32(reader + kBrLeft));
    }
    uint32_t offset = 0;
    if (Read32(reader + kBrHeaderMode) == 0) {
        if (fresh) Write32(reader + kBrHeaderWord, (Read32(reader + kBrHeaderWord) + 1) & 1023);
    } else if (fresh) {
        const uint32_t p = Read32(reader + kBrPointer);
        const uint32_t word = Read8(p) << 24 | Read8(p + 1) << 16 | Read8(p + 2) << 8 | Read8(p + 3);
        Write32(reader + kBrHeaderWord, word);
        const uint32_t l = HeaderBits(reader);
        Write32(reader + kBrPointer, p + l / 8);
        Write32(reader + kBrLeft, Read32(reader + kBrLeft) - l / 8);
        offset = l % 8;
        const uint32_t sequence = word >> 28, previous = Read32(reader + kBrSequence);
        Write32(reader + kBrSequence, sequence);
        if (Read32(reader + kBrFirstPacket) != 0) {
            Write32(reader + kBrFirstPacket, 0);
        } else if (sequence - previous != 1 && sequence - previous != 0xFFFFFFF1u) {
            Write32(count, 0);
            Write32(reader + kBrPointer, Read32(reader + kBrPacketStart) + 4);
            Write32(reader + kBrLeft, Read32(reader + kBrPacketBytes) - 4);
            Write32(reader + kBrAccumulator, word);
            Write32(reader + kBrValid, 32 - l);
            return CodecReturn(ctx, kCodecSequenceGap, 8);
        }
    }
    while (S32(Read32(reader + kBrLeft)) > 0 && Read32(reader + kBrValid) <= 24) {
        const uint32_t k = 8 - offset;
        const uint32_t byte = NextByte(reader) & (Shl<uint32_t>(1u, k) - 1);
        Write32(reader + kBrAccumulator, Shl<uint32_t>(Read32(reader + kBrAccumulator), k) | byte);
        Write32(reader + kBrValid, Read32(reader + kBrValid) + k);
        offset = 0;
    }
    Write32(count, Read32(reader + kBrLeft));
    return CodecReturn(ctx, r, 8);
}

// stdcall (reader): empties the accumulator and the input; the next packet is accepted
// without a sequence check.
GUEST_FUNCTION(0x1f4b3b, adec_bits_restart) {
    const uint32_t reader = Arg(ctx, 0);
    Write32(reader + kBrAccumulator, 0);
    Write32(reader + kBrValid, 0);
    Write32(reader + kBrLeft, 0);
    Write32(reader + kBrFirstPacket, 1);
    return Ret(ctx, 4);
}

// stdcall (reader): back to the bit right after the newest packet's header.
GUEST_FUNCTION(0x1f4ce0, adec_bits_rewind_packet) {
    const uint32_t reader = Arg(ctx, 0);
    const uint32_t l = HeaderBits(reader);
    Write32(reader + kBrPointer, Read32(reader + kBrPacketStart) + l / 8);
    Write32(reader + kBrLeft, Read32(reader + kBrPacketBytes) - l / 8);
    const uint32_t byte = NextByte(reader), k = 8 - l % 8;
    Write32(reader + kBrAccumulator, byte & ((1u << k) - 1));
    Write32(reader + kBrValid, k);
    return Ret(ctx, 4);
}

// stdcall (reader, n) -> 0 or a fetch's result; 0x80040004 (nothing consumed) when fewer
// than n bits are available.
GUEST_FUNCTION(0x1f4eb3, adec_bits_skip) {
    const uint32_t reader = Arg(ctx, 0), n = Arg(ctx, 1);
    const uint32_t r = Refill(ctx, 0x1f4ef0, reader);
    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
    const uint32_t valid = Read32(reader + kBrValid);
    if (valid < n) return CodecReturn(ctx, kCodecNeedInput, 8);
    Write32(reader + kBrValid, valid - n);
    return CodecReturn(ctx, r, 8);
}

// stdcall (reader, n, &result): up to n bits left-aligned, fewer near the end of input.
GUEST_FUNCTION(0x1f4d3f, adec_bits_peek) { Peek(ctx, false, 0x1f4d70); }

// stdcall (reader, n, &result): exactly n bits left-aligned, or 0x80040004.
GUEST_FUNCTION(0x1f4dc0, adec_bits_peek_exact) { Peek(ctx, true, 0x1f4df0); }

// stdcall (reader, n) -> 0 or a fetch's result when n bits are in the accumulator and the
// current packet together, else 0x80040004.
GUEST_FUNCTION(0x1f4e44, adec_bits_ensure) {
    const uint32_t reader = Arg(ctx, 0), n = Arg(ctx, 1);
    uint32_t r = 0;
    if (Read32(reader + kBrValid) + 8 * Read32(reader + kBrLeft) < n) {
        while (S32(Read32(reader + kBrLeft)) > 0 && Read32(reader + kBrValid) <= 24) AddByte(reader);
        r = Fetch(ctx, 0x1f4e90, reader);
        if (S32(r) < 0) return CodecReturn(ctx, r, 8);
    }
    if (Read32(reader + kBrValid) + 8 * Read32(reader + kBrLeft) < n) return CodecReturn(ctx, kCodecNeedInput, 8);
    return CodecReturn(ctx, r, 8);
}

// stdcall (reader, prefix, r, &result) -> the fetch's result: the end of a read whose
// remaining r bits lie partly in the next packet; a failed fetch writes no result.
GUEST_FUNCTION(0x1f4f25, adec_bits_read_slow) {
    const uint32_t reader = Arg(ctx, 0), prefix = Arg(ctx, 1), rest = Arg(ctx, 2), result = Arg(ctx, 3);
    Write32(reader + kBrAccumulator, 0);
    Write32(reader + kBrValid, 0);
    while (S32(Read32(reader + kBrLeft)) > 0) AddByte(reader);
    const uint32_t scratch = TakeScratch(ctx);
    CallStdcall(ctx, 0x1f4f60, adec_bits_fetch_packet, reader, scratch);
    const uint32_t r = ctx->eax, brought = Read32(scratch);
    ReleaseScratch(ctx);
    // A failed fetch (a sequence gap among them) leaves the reader where the fetch put it.
    if (S32(r) < 0) return CodecReturn(ctx, r, 16);
    if (brought != 0) {
        while (Read32(reader + kBrValid) < rest && S32(Read32(reader + kBrLeft)) > 0) {
            AddByte(reader);
            YieldCheck(ctx);
        }
    }
    const uint32_t valid = Read32(reader + kBrValid) - rest;
    Write32(reader + kBrValid, valid);
    Write32(result, Shl<uint32_t>(prefix, rest) | (Shr<uint32_t>(Read32(reader + kBrAccumulator), valid) & Mask(rest)));
    return CodecReturn(ctx, r, 16);
}

// stdcall (reader, n <= 32, &result) -> 0 or a fetch's result; on shortage the result is
// 0 and 0x80040004 is returned.
GUEST_FUNCTION(0x1f4fcb, adec_bits_read) {
    const uint32_t reader = Arg(ctx, 0), n = Arg(ctx, 1), result = Arg(ctx, 2);
    uint32_t r = 0;
    if (Read32(reader + kBrValid) <= 24 && Read32(reader + kBrLeft) == 0) {
        r = Fetch(ctx, 0x1f4fe8, reader);
        if (S32(r) < 0) return CodecReturn(ctx, r, 12);
    }
    const uint32_t left_bits = 8 * Read32(reader + kBrLeft), valid = Read32(reader + kBrValid);
    if (left_bits < n && left_bits + valid < n) {
        Write32(result, 0);
        return CodecReturn(ctx, kCodecNeedInput, 12);
    }
    if (valid >= n) {
        Write32(reader + kBrValid, valid - n);
        Write32(result, Shr<uint32_t>(Read32(reader + kBrAccumulator), valid - n) & Mask(n));
        return CodecReturn(ctx, r, 12);
    }
    const uint32_t prefix = Read32(reader + kBrAccumulator) & Mask(valid), rest = n - valid;
    if (S32(Read32(reader + kBrLeft)) >= 4) {
        const uint32_t p = Read32(reader + kBrPointer);
        const uint32_t word = Read8(p) << 24 | Read8(p + 1) << 16 | Read8(p + 2) << 8 | Read8(p + 3);
        Write32(reader + kBrPointer, p + 4);
        Write32(reader + kBrLeft, Read32(reader + kBrLeft) - 4);
        Write32(reader + kBrAccumulator, word);
        Write32(reader + kBrValid, 32 - rest);
        Write32(result, Shl<uint32_t>(prefix, rest) | Shr<uint32_t>(word, 32 - rest));
        return CodecReturn(ctx, r, 12);
    }
    CallStdcall(ctx, 0x1f5080, adec_bits_read_slow, reader, prefix, rest, result);
    return Ret(ctx, 12);
}

// stdcall (code tree, reader, &length, &symbol, &bits after the code or 0) -> the peek's
// result. Decodes one code without consuming it: two bits per level for the first 16
// bits of the code, one bit per level for bits 17 to 22.
GUEST_FUNCTION(0x1fa7b3, adec_huff_decode) {
    const uint32_t tree = Arg(ctx, 0), reader = Arg(ctx, 1);
    const uint32_t peeked_word = TakeScratch(ctx);
    CallStdcall(ctx, 0x1fa7d0, Read32(reader + kBrPeekSlot), reader, 23u, peeked_word);
    const uint32_t r = ctx->eax, peeked = Read32(peeked_word);
    ReleaseScratch(ctx);
    if (S32(r) < 0) return CodecReturn(ctx, r, 20);
    uint32_t bits = peeked, position = tree + 2 * (bits >> 30), v = Read16(position);
    auto leaf = [&] { return (v & 0x8000) != 0; };
    bool found = leaf();
    for (int step = 1; !found && step <= 5; ++step) {  // two bits per level
        bits <<= 2;
        position += 2 * v;
        if (step < 5) {
            position += 2 * (bits >> 30);
            v = Read16(position);
            found = leaf();
        }
    }
    for (int step = 1; !found && step <= 3; ++step) {
        position += 2 * (bits >> 30);
        v = Read16(position);
        found = leaf();
        if (!found) {
            bits <<= 2;
            position += 2 * v;
        }
    }
    for (int step = 1; !found && step <= 6; ++step) {  // one bit per level
        position += 2 * (bits >> 31);
        v = Read16(position);
        found = leaf();
        if (!found) {
            bits <<= 1;
            if (step < 6) position += 2 * v;
        }
    }
    const uint32_t length = (v >> 10) & 31;
    uint32_t symbol = v & 0x3FF;
    if (symbol >= 1020) symbol = Read16(position + 2 * (1 + (symbol & 3)));
    Write32(Arg(ctx, 2), length);
    Write32(Arg(ctx, 3), symbol);
    if (Arg(ctx, 4) != 0) Write32(Arg(ctx, 4), Shl<uint32_t>(peeked, length));
    return CodecReturn(ctx, r, 20);
}
