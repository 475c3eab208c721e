// The two subframe decode drivers (header, coefficients, rebuild and transform of every
// channel; resumable through the stream's state number) and the tests of a channel's
// coefficients for a non-zero value.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f817b, adec_subframe_header_read);
GUEST_EXTERN(0x1f3db9, adec_gain_from_index);
GUEST_EXTERN(0x1f3e64, adec_coefs_decode_scaled);
GUEST_EXTERN(0x1f41fd, adec_channel_has_signal_i16);
GUEST_EXTERN(0x1f423b, adec_channel_has_signal_f32);

namespace guest {
namespace {

constexpr uint32_t kTransformScale = 0x23d298;

void StoreGain(GuestContext* ctx, uint32_t ret, uint32_t cx) {
    CallStdcall(ctx, ret, adec_gain_from_index, Read32(cx + kCxGainIndex));
    WriteF32(cx + kCxGain, static_cast<float>(FpuPop(ctx)));
}

void ZeroFloats(uint32_t at, uint32_t from, uint32_t to) {
    for (uint32_t i = from; S32(i) < S32(to); ++i) WriteF32(at + 4 * i, 0.0f);
}

// Mid/side to left/right over [0, count) when the pair is coded as mid and side and one
// of the two is coded; both count as coded afterwards.
void MidSide(uint32_t cx, uint32_t count) {
    if (Read16(cx + kCxChannels) != 2 || Read32(cx + kCxMidSide) != 1) return;
    const uint32_t ch0 = ChannelRecord(cx, 0), ch1 = ChannelRecord(cx, 1);
    if (Read32(ch0 + kChPresent) == 0 && Read32(ch1 + kChPresent) == 0) return;
    const uint32_t s0 = Read32(ch0 + kChSpectrum), s1 = Read32(ch1 + kChSpectrum);
    for (uint32_t i = 0; S32(i) < S32(count); ++i) {
        const double a = ReadF32(s0 + 4 * i), b = ReadF32(s1 + 4 * i);
        WriteF32(s0 + 4 * i, static_cast<float>(a + b));
        WriteF32(s1 + 4 * i, static_cast<float>(a - b));
    }
    Write32(ch0 + kChPresent, 1);
    Write32(ch1 + kChPresent, 1);
}

// The output scale, the inverse transform of every coded channel and every channel's
// window oscillator start values.
void TransformChannels(GuestContext* ctx, uint32_t ret, uint32_t cx) {
    const uint32_t block = Read32(cx + kCxBlockLength);
    float scale;
    if (Read32(cx + kCxVersion) == 1)
        scale = ReadF32(cx + kCxOutputScale);
    else
        scale = static_cast<float>(ReadF32(kTransformScale) / static_cast<double>(S32(block)));
    uint32_t scale_bits;
    std::memcpy(&scale_bits, &scale, 4);
    for (uint32_t c = 0; c < ChannelCount(cx); ++c) {
        const uint32_t ch = ChannelRecord(cx, c);
        if (Read32(ch + kChPresent) != 0)
            CallStdcall(ctx, ret, Read32(cx + kCxTransformRoutine), cx, Read32(ch + kChOutput), scale_bits, 0u);
        for (uint32_t i = 0; i < 5; ++i) Write32(ch + kChOscillator + 4 * i, Read32(cx + kCxWindowStart + 4 * i));
    }
}

}  // namespace
}  // namespace guest

// stdcall (stream, &bits) -> the last reconstruction's result, or a failure that leaves
// the state (stream +24) at the stage to resume.
GUEST_FUNCTION(0x1f2571, adec_subframe_decode) {
    const uint32_t stream = Arg(ctx, 0), bits = Arg(ctx, 1);
    const uint32_t cx = StreamContext(stream);
    uint32_t r = 0;
    switch (Read32(stream + kStSubframeState)) {
        case 0:
            CallStdcall(ctx, 0x1f25a0, adec_subframe_header_read, stream, bits);
            r = ctx->eax;
            if (S32(r) < 0 || Read32(stream + kStHeaderState) != 6) return CodecReturn(ctx, r, 8);
            Write32(stream + kStSubframeState, 1);
            Write16(cx + kCxCursor, 0);
            Write16(stream + kStChannelIndex, 0);
            Write32(stream + kStTripleState, 0);
            [[fallthrough]];
        case 1:
            CallStdcall(ctx, 0x1f2600, Read32(stream + kStCoefsRoutine), stream, Read32(cx + kCxChannelRecords), bits);
            if (S32(ctx->eax) < 0) return CodecReturn(ctx, ctx->eax, 8);
            Write32(stream + kStSubframeState, 2);
            [[fallthrough]];
        case 2: {
            r = 0;
            const uint32_t channels = ChannelCount(cx);
            if (Read32(cx + kCxState) == 3) {
                for (uint32_t c = 0; c < channels; ++c) {
                    const uint32_t ch = ChannelRecord(cx, c);
                    if (Read32(ch + kChPresent) != 0)
                        CallStdcall(ctx, 0x1f2650, adec_channel_has_signal_i16, Read32(ch + kChCoefs),
                                    Read32(ch + kChCoded), ch, Read32(cx + kCxState));
                }
            }
            StoreGain(ctx, 0x1f2670, cx);
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t ch = ChannelRecord(cx, c);
                if (Read32(ch + kChPresent) != 0) {
                    CallStdcall(ctx, 0x1f26b0, Read32(cx + kCxRebuild), cx, ch, Read32(ch + kChEnvelope));
                    r = ctx->eax;
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                } else {
                    ZeroFloats(Read32(ch + kChOutput), 0, Read32(cx + kCxBlockLength));
                }
            }
            MidSide(cx, Read32(cx + kCxBlockLength));
            if (Read32(cx + kCxNoiseOn) == 0) {
                for (uint32_t c = 0; c < channels; ++c)
                    ZeroFloats(Read32(ChannelRecord(cx, c) + kChSpectrum), Read32(cx + kCxEndCoded),
                               Read32(cx + kCxBlockLength));
            }
            TransformChannels(ctx, 0x1f27a0, cx);
            return CodecReturn(ctx, r, 8);
        }
        default:
            return CodecReturn(ctx, 0, 8);
    }
}

// stdcall (stream, &bits): the band-scale mode without noise substitution, dequantising
// while it decodes; resumable per channel (stream +36).
GUEST_FUNCTION(0x1f2897, adec_subframe_decode_direct) {
    const uint32_t stream = Arg(ctx, 0), bits = Arg(ctx, 1);
    const uint32_t cx = StreamContext(stream);
    const uint32_t channels = ChannelCount(cx);
    uint32_t r = 0;
    switch (Read32(stream + kStSubframeState)) {
        case 0:
            CallStdcall(ctx, 0x1f28c0, adec_subframe_header_read, stream, bits);
            r = ctx->eax;
            if (S32(r) >= 0) StoreGain(ctx, 0x1f28e0, cx);
            if (S32(r) < 0 || Read32(stream + kStHeaderState) != 6) return CodecReturn(ctx, r, 8);
            for (uint32_t c = 0; c < channels; ++c)
                ZeroFloats(Read32(ChannelRecord(cx, c) + kChSpectrum), 0, Read32(cx + kCxEndCoded));
            Write32(stream + kStSubframeState, 1);
            Write16(cx + kCxCursor, Read32(cx + kCxFirstCoded) - 1);
            Write16(stream + kStChannelIndex, 0);
            Write32(stream + kStTripleState, 0);
            [[fallthrough]];
        case 1:
            while (I16(Read16(stream + kStChannelIndex)) < S32(channels)) {
                const uint32_t ch = ChannelRecord(cx, Read16(stream + kStChannelIndex));
                if (Read32(ch + kChPresent) != 0) {
                    CallStdcall(ctx, 0x1f2990, adec_coefs_decode_scaled, cx, stream, ch, bits);
                    r = ctx->eax;
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    if (Read32(cx + kCxVersion) == 1) {
                        const uint32_t valid = Read32(stream + kStValidBits);
                        Write32(bits, Read32(bits) + (valid & 7));
                        Write32(stream + kStValidBits, valid & ~7u);
                    }
                }
                Write16(cx + kCxCursor, Read32(cx + kCxFirstCoded) - 1);
                Write16(stream + kStChannelIndex, Read16(stream + kStChannelIndex) + 1);
                YieldCheck(ctx);
            }
            Write32(stream + kStSubframeState, 2);
            [[fallthrough]];
        case 2:
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t ch = ChannelRecord(cx, c);
                Write32(ch + kChSignal, 0);
                if (Read32(ch + kChPresent) == 0)
                    ZeroFloats(Read32(ch + kChOutput), 0, Read32(cx + kCxBlockLength));
                else if (Read32(cx + kCxState) == 3)
                    CallStdcall(ctx, 0x1f2a40, adec_channel_has_signal_f32, Read32(ch + kChSpectrum),
                                Read32(cx + kCxBlockLength), ch, 3u);
            }
            // Over the coded range only; an empty range (end 0 or below) combines nothing but
            // still marks both channels coded, like a full one.
            MidSide(cx, Read32(cx + kCxEndCoded));
            TransformChannels(ctx, 0x1f2ab0, cx);
            return CodecReturn(ctx, r, 8);
        default:
            return CodecReturn(ctx, 0, 8);
    }
}

namespace guest {
namespace {
// The two tests of one body over 16-bit or 32-bit values.
void HasSignal(GuestContext* ctx, uint32_t width) {
    const uint32_t values = Arg(ctx, 0), count = Arg(ctx, 1), channel = Arg(ctx, 2), state = Arg(ctx, 3);
    Write32(channel + kChSignal, 0);
    if (state == 3 && Read32(channel + kChPresent) != 0 && values != 0 && S32(count) > 0) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = width == 2 ? Read16(values + 2 * i) : Read32(values + 4 * i);
            if (v != 0) {
                Write32(channel + kChSignal, 1);
                break;
            }
        }
    }
    Ret(ctx, 16);
}
}  // namespace
}  // namespace guest

// stdcall (16-bit values, count, channel, context state): channel +40 = 1 when a value is
// non-zero (only in context state 3 for a coded channel).
GUEST_FUNCTION(0x1f41fd, adec_channel_has_signal_i16) { HasSignal(ctx, 2); }

// The same over 32-bit patterns (a negative zero counts as non-zero).
GUEST_FUNCTION(0x1f423b, adec_channel_has_signal_f32) { HasSignal(ctx, 4); }
