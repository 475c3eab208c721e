// Run/level coefficient decoding: one (run, level, sign) triple from the channel's code
// tree or an escape, and the loops that write a channel's triples into its 16-bit
// coefficient array. A call that runs out of input keeps its place in the records.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1fa7b3, adec_huff_decode);
GUEST_EXTERN(0x1f4eb3, adec_bits_skip);
GUEST_EXTERN(0x1f4e44, adec_bits_ensure);
GUEST_EXTERN(0x1f4fcb, adec_bits_read);
GUEST_EXTERN(0x1f7a57, adec_run_level_next);
GUEST_EXTERN(0x1f7bae, adec_coefs_decode_channel);
GUEST_EXTERN(0x1f8701, adec_coefs_decode_mono);

// stdcall (stream, channel, ignored) -> 0 or the bit reader's failure. The triple lands
// in context +28 (run), +32 (level, 16 bits), +36 (sign mask).
GUEST_FUNCTION(0x1f7a57, adec_run_level_next) {
    const uint32_t stream = Arg(ctx, 0), channel = Arg(ctx, 1);
    const uint32_t cx = StreamContext(stream), reader = stream + kStReader;
    if (Read32(stream + kStTripleState) == 0) {
        ctx->esp -= 12;
        const uint32_t length = ctx->esp, symbol = ctx->esp + 4, after = ctx->esp + 8;
        CallStdcall(ctx, 0x1f7a80, adec_huff_decode, Read32(channel + kChCodeTree), reader, length, symbol, after);
        uint32_t r = ctx->eax;
        const uint32_t code_length = Read32(length), s = Read32(symbol), following = Read32(after);
        ctx->esp += 12;
        if (S32(r) < 0) return CodecReturn(ctx, r, 12);
        CallStdcall(ctx, 0x1f7a9a, adec_bits_skip, reader, code_length);
        if (S32(ctx->eax) < 0) return CodecReturn(ctx, ctx->eax, 12);
        if (s == 1) {  // end of block: the run reaches the last coded coefficient
            Write16(cx + kCxLevel, 0);
            Write32(cx + kCxLastPosition, 0xFFFFFFFFu);
            Write32(cx + kCxBandEnd, 0xFFFFFFFFu);
            Write32(cx + kCxRun, Read32(channel + kChCoded) - Sx16(Read16(cx + kCxCursor)) - 1);
            return CodecReturn(ctx, 0, 12);
        }
        if (s != 0) {
            CallStdcall(ctx, 0x1f7ad0, adec_bits_skip, reader, 1u);
            r = ctx->eax;
            if (S32(r) < 0) return CodecReturn(ctx, r, 12);
            Write32(cx + kCxRun, Read16(Read32(channel + kChRunTable) + 2 * (s - 2)));
            Write16(cx + kCxLevel, Read16(Read32(channel + kChLevelTable) + 2 * (s - 2)));
            Write32(cx + kCxSign, (following >> 31) != 0 ? 0 : 0xFFFFFFFFu);
            return CodecReturn(ctx, 0, 12);
        }
        Write32(stream + kStTripleState, 3);
    }
    const uint32_t log2_frame = Read32(cx + kCxLog2Frame);
    const uint32_t width = (log2_frame + Read32(cx + kCxLevelWidth) + 1) & 0xFFFF;
    CallStdcall(ctx, 0x1f7b30, adec_bits_ensure, reader, width);
    if (S32(ctx->eax) < 0) return CodecReturn(ctx, ctx->eax, 12);
    const uint32_t value_word = TakeScratch(ctx);
    CallStdcall(ctx, 0x1f7b48, adec_bits_read, reader, width, value_word);
    const uint32_t r = ctx->eax, v = Read32(value_word);
    ReleaseScratch(ctx);
    if (S32(r) < 0) return CodecReturn(ctx, r, 12);
    Write16(cx + kCxLevel, Shr<uint32_t>(v, log2_frame + 1));
    Write32(cx + kCxRun, (v >> 1) & (Shl<uint32_t>(1, log2_frame) - 1));
    Write32(cx + kCxSign, (v & 1) - 1);
    Write32(stream + kStTripleState, 0);
    return CodecReturn(ctx, 0, 12);
}

// stdcall (stream, channel, ignored, limit, pass-through) -> 0, 0x80040002 when a run
// would pass the limit, or the triple decoder's failure.
GUEST_FUNCTION(0x1f7bae, adec_coefs_decode_channel) {
    const uint32_t stream = Arg(ctx, 0), channel = Arg(ctx, 1), limit = Arg(ctx, 3), pass = Arg(ctx, 4);
    const uint32_t cx = StreamContext(stream);
    while (I16(Read16(cx + kCxCursor)) < S32(limit)) {
        CallStdcall(ctx, 0x1f7bd0, adec_run_level_next, stream, channel, pass);
        if (S32(ctx->eax) < 0) return CodecReturn(ctx, ctx->eax, 20);
        const uint32_t sign = Read32(cx + kCxSign);
        const uint32_t level = ((Read16(cx + kCxLevel) ^ sign) - sign) & 0xFFFF;
        Write16(cx + kCxLevel, level);
        const uint32_t cursor = Read16(cx + kCxCursor), run = Read32(cx + kCxRun);
        if (S32(Sx16(cursor) + run) >= S32(limit)) return CodecReturn(ctx, kCodecInconsistent, 20);
        const uint32_t at = (cursor + run) & 0xFFFF;
        Write16(Read32(channel + kChCoefs) + 2 * Sx16(at), level);
        Write16(cx + kCxCursor, at + 1);
        Write32(stream + kStTripleState, 0);
        YieldCheck(ctx);
    }
    return CodecReturn(ctx, 0, 20);
}

// stdcall (stream, channel, &bits) -> the channel's result, 0 for a silent channel.
GUEST_FUNCTION(0x1f8701, adec_coefs_decode_mono) {
    const uint32_t channel = Arg(ctx, 1);
    if (Read32(channel + kChPresent) == 0) return CodecReturn(ctx, 0, 12);
    CallStdcall(ctx, 0x1f871a, adec_coefs_decode_channel, Arg(ctx, 0), channel, 0u, Read32(channel + kChCoded),
                Arg(ctx, 2));
    return Ret(ctx, 12);
}

// stdcall (stream, channel array, &bits) -> 0 or the first failure (stream +36 then
// names the failed channel). Version-1 channel data starts on a byte boundary.
GUEST_FUNCTION(0x1f8721, adec_coefs_decode_all) {
    const uint32_t stream = Arg(ctx, 0), channels = Arg(ctx, 1), bits = Arg(ctx, 2);
    const uint32_t cx = StreamContext(stream);
    while (I16(Read16(stream + kStChannelIndex)) < S32(Read16(cx + kCxChannels))) {
        CallStdcall(ctx, 0x1f8750, adec_coefs_decode_mono, stream,
                    channels + kChannelBytes * Sx16(Read16(stream + kStChannelIndex)), bits);
        if (S32(ctx->eax) < 0) return CodecReturn(ctx, ctx->eax, 12);
        if (Read32(cx + kCxVersion) == 1) {
            const uint32_t valid = Read32(stream + kStValidBits);
            Write32(bits, Read32(bits) + (valid & 7));
            Write32(stream + kStValidBits, valid & ~7u);
        }
        Write16(cx + kCxCursor, 0);
        Write16(stream + kStChannelIndex, Read16(stream + kStChannelIndex) + 1);
        YieldCheck(ctx);
    }
    return CodecReturn(ctx, 0, 12);
}
