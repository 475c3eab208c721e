// The codec's stream opener: the handle and the stream state, the frame length of the
// format parameters, the context's configuration, the channel records, the bit reader
// and the routine slots that the format calls for.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1906d0, crt_malloc);
GUEST_EXTERN(0x1f2e69, adec_alloc);
GUEST_EXTERN(0x1f1f05, adec_stream_alloc);
GUEST_EXTERN(0x1f2b62, adec_stream_init);
GUEST_EXTERN(0x1f2d6a, adec_frame_length);
GUEST_EXTERN(0x1f1fbe, adec_channels_prepare);
GUEST_EXTERN(0x1f4b00, adec_bitreader_reset);
GUEST_EXTERN(0x1f2e83, adec_context_create);
GUEST_EXTERN(0x1f47d6, adec_context_configure);

namespace guest {
namespace {

constexpr uint32_t kRunLevelNext = 0x1f7a57, kInputDefault = 0x1f2b15, kPeek = 0x1f4d3f, kPeekExact = 0x1f4dc0,
                   kSubframeDecode = 0x1f2571, kSubframeDecodeDirect = 0x1f2897, kCoefsMono = 0x1f8701,
                   kCoefsAll = 0x1f8721;

// The three code tables (tree, run, level) of each coefficient table set 1..3.
constexpr uint32_t kFirstChannelTables[3][3] = {
    {0x1fe2d8, 0x206fe0, 0x207510}, {0x1fb650, 0x204a40, 0x2054b0}, {0x1faf80, 0x203c00, 0x203fb8}};

}  // namespace
}  // namespace guest

// stdcall (&handle, input context, input routine or 0, version, ignored, rate, channels,
// bytes per second, block alignment, option flags, must-be-zero) -> 0, 0x80040000,
// E_FAIL or E_OUTOFMEMORY. A failed opener keeps what it allocated.
GUEST_FUNCTION(0x1f1db0, adec_stream_open) {
    CallStdcall(ctx, 0x1f1dbc, adec_alloc, 4u);
    const uint32_t handle = ctx->eax;
    if (handle == 0) return CodecReturn(ctx, kCodecEOutOfMemory, 44);
    CallStdcall(ctx, 0x1f1dd2, adec_stream_alloc, 0u, 0u);
    Write32(handle, ctx->eax);
    if (ctx->eax == 0) return CodecReturn(ctx, kCodecEOutOfMemory, 44);
    CallStdcall(ctx, 0x1f1e0a, adec_stream_init, ctx->eax, Arg(ctx, 3) & 0xFFFF, Arg(ctx, 4) & 0xFFFF,
                Arg(ctx, 5) & 0xFFFF, Arg(ctx, 6), Arg(ctx, 7) & 0xFFFF, Arg(ctx, 8) & 0xFFFF, Arg(ctx, 9),
                Arg(ctx, 10), Arg(ctx, 2), Arg(ctx, 1), 0u);
    const uint32_t r = ctx->eax;
    if (r == kCodecUnsupported) return CodecReturn(ctx, r, 44);
    if (S32(r) < 0) return CodecReturn(ctx, kCodecEFail, 44);
    Write32(Arg(ctx, 0), handle);
    return CodecReturn(ctx, 0, 44);
}

// stdcall (ignored, ignored) -> a zeroed stream state with +44 = 1, or 0.
GUEST_FUNCTION(0x1f1f05, adec_stream_alloc) {
    CallStdcall(ctx, 0x1f1f10, adec_alloc, kStreamBytes);
    const uint32_t stream = ctx->eax;
    if (stream != 0) {
        for (uint32_t i = 0; i < kStreamBytes; i += 4) Write32(stream + i, 0);
        Write32(stream + kStLastBlock, 1);
    }
    return CodecReturn(ctx, stream, 8);
}

// stdcall (context): fills every channel record from the context's buffers.
GUEST_FUNCTION(0x1f1fbe, adec_channels_prepare) {
    const uint32_t cx = Arg(ctx, 0);
    const uint32_t n = Read32(cx + kCxFrame), channels = Read16(cx + kCxChannels), nb = Read32(cx + kCxBands);
    for (uint32_t c = 0; I16(c) < I16(channels); ++c) {
        const uint32_t ch = ChannelRecord(cx, c);
        Write32(ch + 0, 0);
        const uint32_t band_values = Read32(cx + kCxBandValues) + 4 * nb * c;
        Write32(ch + 4, band_values);
        Write32(ch + 8, Read32(cx + 976) + nb * c);
        Write32(ch + 12, Read32(cx + 980) + 4 * nb * c);
        Write32(ch + 16, Read32(cx + 984) + 4 * nb * c);
        Write32(ch + 100, Read32(cx + 988) + 4 * nb * c);
        Write32(ch + 20, 0);
        Write32(ch + 24, 0);
        Write32(ch + 28, 0);
        Write32(ch + 32, Read32(cx + kCxEndCoded) - Read32(cx + kCxFirstCoded));
        Write32(ch + 36, 0);
        Write32(ch + 40, 0);
        Write32(ch + 52, 0);
        const uint32_t work = Read32(cx + kCxBandScaleMode) == 0 ? Read32(cx + 996) + 4 * n * c : band_values;
        Write32(ch + 44, work);
        Write32(ch + 104, work);
        const uint32_t transform = Read32(cx + kCxTransform) + 4 * n * c;
        Write32(ch + 48, transform);
        Write32(ch + 96, transform);
        Write16(ch + 56, Read32(cx + kCxBlock));
        Write32(ch + 60, transform + 4 * static_cast<uint32_t>(S32(n) / 2));
        const uint32_t overlap = Read32(cx + kCxOverlap);
        Write32(ch + 64, overlap + 2 * c);
        Write32(ch + 72, overlap + 2 * c);
        Write32(ch + 68, overlap + 2 * n * channels + 2 * c * (n >> 4));
        for (uint32_t off = 76; off <= 92; off += 4) Write32(ch + off, 0);
        WriteF32(ch + 108, 0.0f);
    }
    return Ret(ctx, 4);
}

// stdcall (input data pointer word, byte count word, stream, ignored buffer) -> 3 with the
// stream's handed-in pointer and length (once), or E_INVALIDARG without the words.
GUEST_FUNCTION(0x1f2b15, adec_input_default) {
    const uint32_t data = Arg(ctx, 0), count = Arg(ctx, 1), stream = Arg(ctx, 2);
    if (data != 0 && count != 0 && stream != 0) {
        if (Read32(stream + kStUserData) != 0) {
            Write32(data, Read32(stream + kStUserData));
            Write32(count, Read16(stream + kStUserLength));
            Write32(stream + kStUserData, 0);
            Write32(stream + kStUserLength, 0);
        }
        return CodecReturn(ctx, 3, 16);
    }
    if (data != 0) Write32(data, 0);
    if (count != 0) Write32(count, 0);
    return CodecReturn(ctx, kCodecEInvalidArg, 16);
}

// stdcall (stream, version, ignored, rate, channels, bytes per second, block alignment,
// flags, must-be-zero, input routine, input context, result word or 0) -> 0 or a failure.
GUEST_FUNCTION(0x1f2b62, adec_stream_init) {
    const uint32_t stream = Arg(ctx, 0), version = Arg(ctx, 1), rate = Arg(ctx, 3), channels = Arg(ctx, 4),
                   bytes_per_second = Arg(ctx, 5);
    if (Read32(stream + kStContext) == 0) {
        Call(ctx, 0x1f2b75, adec_context_create);
        if (ctx->eax == 0) return CodecReturn(ctx, kCodecEOutOfMemory, 48);
        Write32(stream + kStContext, ctx->eax);
    }
    const uint32_t cx = Read32(stream + kStContext);
    Write32(cx + kCxRunLevel, kRunLevelNext);
    if (Read32(cx + kCxState) == 3) return CodecReturn(ctx, 0, 48);
    CallStdcall(ctx, 0x1f2ba6, adec_frame_length, rate, 8 * bytes_per_second, channels, version);
    const uint32_t n = ctx->eax;
    // A frame length of 0 (unsupported rate, version or bit rate) would divide by zero in
    // the configuration: refused as unsupported parameters before configuring.
    if (n == 0) return CodecReturn(ctx, kCodecUnsupported, 48);
    CallStdcall(ctx, 0x1f2bd0, adec_context_configure, cx, version, n, rate, channels, bytes_per_second,
                Arg(ctx, 6), Arg(ctx, 7), Arg(ctx, 8));
    const uint32_t r = ctx->eax;
    if (S32(r) < 0) return CodecReturn(ctx, r, 48);
    CallStdcall(ctx, 0x1f2be0, adec_channels_prepare, cx);
    Write32(stream + kStCoefsRoutine, I16(Read16(cx + kCxChannels)) == 1 ? kCoefsMono : kCoefsAll);
    const uint32_t reader = stream + kStReader;
    CallStdcall(ctx, 0x1f2c10, adec_bitreader_reset, reader, Read32(cx + kCxHeaderMode));
    Write32(reader + kBrStream, stream);
    if (Arg(ctx, 9) == 0) {
        Write32(reader + kBrInput, kInputDefault);
        Write32(reader + kBrInputContext, stream);
    } else {
        Write32(reader + kBrInput, Arg(ctx, 9));
        Write32(reader + kBrInputContext, Arg(ctx, 10));
    }
    Write32(stream + kStPeekRoutine, Read32(cx + kCxHeaderMode) != 0 ? kPeekExact : kPeek);
    const uint32_t set = Read32(cx + kCxTableSet);
    if (set < 1 || set > 3) return CodecReturn(ctx, kCodecEInvalidArg, 48);
    const uint32_t first = ChannelRecord(cx, 0);
    Write32(first + kChCodeTree, kFirstChannelTables[set - 1][0]);
    Write32(first + kChRunTable, kFirstChannelTables[set - 1][1]);
    Write32(first + kChLevelTable, kFirstChannelTables[set - 1][2]);
    const uint32_t list = cx + kCxPrevList;
    Write32(list + kListCount, 1);
    Write32(list + kListLength, Read32(cx + kCxFrame));
    Write32(list + kListStart, 0);
    Write32(list + 132, 0xFFFFFFFFu);
    Write32(list + 136, 0xFFFFFFFFu);
    for (uint32_t i = 0; i < kListBytes; i += 4) {
        Write32(cx + kCxCurList + i, Read32(list + i));
        Write32(cx + kCxNextList + i, Read32(list + i));
    }
    Write32(cx + kCxState, 3);
    Write32(cx + kCxLastSequence, 0xFFFFFFFEu);
    const bool direct = Read32(cx + kCxBandScaleMode) != 0 && Read32(cx + kCxNoiseOn) == 0;
    Write32(stream + kStSubframeRoutine, direct ? kSubframeDecodeDirect : kSubframeDecode);
    if (Arg(ctx, 11) != 0) Write32(Arg(ctx, 11), 0);
    return CodecReturn(ctx, r, 48);
}

// stdcall (rate, bits per second, channels (ignored), version) -> samples per channel
// and frame, 0 when unsupported.
GUEST_FUNCTION(0x1f2d6a, adec_frame_length) {
    const uint32_t rate = Arg(ctx, 0), bits_per_second = Arg(ctx, 1), version = Arg(ctx, 3);
    if (bits_per_second == 0 || S32(version) > 2) return CodecReturn(ctx, 0, 16);
    uint32_t n;
    if (S32(rate) <= 16000)
        n = 512;
    else if (S32(rate) <= 22050)
        n = 1024;
    else if (S32(rate) <= 32000)
        n = version == 1 ? 1024 : 2048;
    else if (S32(rate) <= 48000)
        n = 2048;
    else
        return CodecReturn(ctx, 0, 16);
    const uint32_t half_rate = static_cast<uint32_t>(S32(rate) / 2);
    for (;;) {
        const uint32_t bytes = UnsignedDiv(ctx, 0x1f2dd8, n * bits_per_second + half_rate, rate);
        if ((bytes + 7) / 8 != 0) break;
        n *= 2;
        if (n == 0) return CodecReturn(ctx, 0, 16);  // no length fits: unsupported, not an endless loop
        YieldCheck(ctx);
    }
    return CodecReturn(ctx, n, 16);
}

// stdcall (reader, header mode): an empty reader whose first packet is accepted unchecked.
GUEST_FUNCTION(0x1f4b00, adec_bitreader_reset) {
    const uint32_t reader = Arg(ctx, 0);
    for (uint32_t i = 0; i <= 36; i += 4) Write32(reader + i, 0);
    Write32(reader + kBrSequence, 15);
    Write32(reader + kBrHeaderMode, Arg(ctx, 1));
    Write32(reader + kBrFirstPacket, 1);
    return Ret(ctx, 8);
}

// stdcall (byte count) -> the guest runtime's block, or 0.
GUEST_FUNCTION(0x1f2e69, adec_alloc) {
    CallCdecl(ctx, 0x1f2e71, crt_malloc, Arg(ctx, 0));
    return Ret(ctx, 4);
}

// No arguments: eax = 0.
GUEST_FUNCTION(0x1f2e63, adec_return_zero) { return CodecReturn(ctx, 0, 0); }
