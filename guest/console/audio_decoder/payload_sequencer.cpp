// The payload decode sequencer: codec packets (superframes or counted packets) into
// decoded blocks one block per call, the frame and block bookkeeping around the subframe
// decoder, each block's output cursors with the start-of-stream skip, and the recovery
// after a lost packet.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

GUEST_EXTERN(0x1f4b54, adec_bits_fetch_packet);
GUEST_EXTERN(0x1f4b3b, adec_bits_restart);
GUEST_EXTERN(0x1f4ce0, adec_bits_rewind_packet);
GUEST_EXTERN(0x1f4eb3, adec_bits_skip);
GUEST_EXTERN(0x1f5224, adec_overlap_tail_store);
GUEST_EXTERN(0x1f4459, adec_block_output_setup);
GUEST_EXTERN(0x1f4124, adec_start_skip_set);

namespace guest {
namespace {

constexpr uint32_t kReseedFactor = 0x263a88;

uint32_t FetchInto(GuestContext* ctx, uint32_t ret, uint32_t stream) {
    TakeScratch(ctx);
    CallStdcall(ctx, ret, adec_bits_fetch_packet, stream + kStReader, ctx->esp);
    ReleaseScratch(ctx);
    return ctx->eax;
}

// Restart and fetch until `done` holds; the fetch's failure, 0x80040004 at the end of
// input, or 0.
template <class Done>
uint32_t AwaitPacket(GuestContext* ctx, uint32_t ret, uint32_t stream, Done done) {
    while (!done()) {
        CallStdcall(ctx, ret, adec_bits_restart, stream + kStReader);
        const uint32_t r = FetchInto(ctx, ret + 0x10, stream);
        if (S32(r) < 0) return r;
        if (Read32(stream + kStEndOfInput) != 0) return kCodecNeedInput;
        YieldCheck(ctx);
    }
    return 0;
}

// a - b as the guest's 32-bit subtraction wraps it.
int32_t Diff(int32_t a, int32_t b) { return S32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace
}  // namespace guest

// stdcall (stream, 16-bit out) -> non-negative when a block was decoded, 4 when the packet
// has no frames left, or a failure (the state is kept so the same step runs again).
GUEST_FUNCTION(0x1f23a8, adec_payload_decode) {
    const uint32_t stream = Arg(ctx, 0), out = Arg(ctx, 1);
    const uint32_t cx = StreamContext(stream);
    Write16(out, 0);
    uint32_t r = 0;
    if (Read32(stream + kStEndOfInput) != 0) {
        r = FetchInto(ctx, 0x1f23d0, stream);
        if (S32(r) < 0) return CodecReturn(ctx, r, 8);
    }
    bool output = true;
    for (bool decoding = true; decoding;) {
        uint32_t state = Read32(stream + kStState);
        bool call_subframe = false;
        switch (state) {
            case 0:
                Write32(cx + kCxFirstFrame, 1);
                Write32(stream + kStState, 1);
                [[fallthrough]];
            case 1:
                Write32(cx + kCxFrameCount, Read32(cx + kCxFrameCount) + 1);
                Write32(cx + kCxBlockIndex, 0);
                Write32(stream + kStLastBlock, 0);
                Write32(stream + kStState, 2);
                if (Read16(stream + kStFramesLeft) == 0) return CodecReturn(ctx, 4, 8);
                break;
            case 2:
                if (Read32(stream + kStLastBlock) != 0) {
                    Write32(stream + kStState, 5);
                    call_subframe = true;
                    break;
                }
                for (uint32_t c = 0; c < ChannelCount(cx); ++c) {
                    const uint32_t ch = ChannelRecord(cx, c);
                    const int32_t p = I16(Read16(ch + kChPosition));
                    if (p != S32(Read32(cx + kCxFallStart)) && p < S32(Read32(cx + kCxFallEnd)))
                        return CodecReturn(ctx, kCodecInconsistent, 8);
                    CallStdcall(ctx, 0x1f2460, adec_overlap_tail_store, cx, ch, 0u);
                    Write16(ch + kChPosition, 0x7FFF);
                }
                Write32(stream + kStState, 3);
                Write32(stream + kStSubframeState, 0);
                Write32(stream + kStHeaderState, 0);
                Write16(stream + kStChannelIndex, 0);
                Write16(stream + kStBandIndex, 0);
                call_subframe = true;
                break;
            case 3:
                call_subframe = true;
                break;
            case 4:
                decoding = false;
                break;
            case 5:
                decoding = false;
                output = false;
                break;
            default:
                // An unknown state would spin for ever: reported as an inconsistent stream.
                return CodecReturn(ctx, kCodecInconsistent, 8);
        }
        if (call_subframe) {
            TakeScratch(ctx);
            CallStdcall(ctx, 0x1f24d0, Read32(stream + kStSubframeRoutine), stream, ctx->esp);
            ReleaseScratch(ctx);
            r = ctx->eax;
            if (S32(r) < 0) return CodecReturn(ctx, r, 8);
            if (Read32(stream + kStSubframeState) == 2) Write32(stream + kStState, 4);
            decoding = false;
        }
        YieldCheck(ctx);
    }
    if (output) {
        CallStdcall(ctx, 0x1f24f0, adec_block_output_setup, cx, out);
        Write32(cx + kCxBlockIndex, Read32(cx + kCxBlockIndex) + 1);
    }
    if (Read32(stream + kStLastBlock) == 0) {
        Write32(stream + kStState, 2);
        return CodecReturn(ctx, r, 8);
    }
    if (Read32(cx + kCxHeaderMode) != 0) {
        for (uint32_t i = 0; i < kListBytes; i += 4) Write32(cx + kCxPrevList + i, Read32(cx + kCxCurList + i));
        for (uint32_t i = 0; i < kListBytes; i += 4) Write32(cx + kCxCurList + i, Read32(cx + kCxNextList + i));
    }
    const uint32_t frames = (Read16(stream + kStFramesLeft) - 1) & 0xFFFF;
    Write16(stream + kStFramesLeft, frames);
    Write32(stream + kStState, 1);
    return CodecReturn(ctx, I16(frames) <= 0 ? 4 : r, 8);
}

// stdcall (stream) -> 0, 0x80040004 when the input ended before a packet, 0x80004005 at
// an end found in counter mode, or the reader's failure. After a lost packet the partial
// frame is skipped, the overlap history cleared and one block of output dropped.
GUEST_FUNCTION(0x1f21ce, adec_payload_begin) {
    const uint32_t stream = Arg(ctx, 0);
    const uint32_t cx = StreamContext(stream), reader = stream + kStReader;
    Write32(stream + kStState, 0);
    Write32(stream + kStDiscontinuity, 0);
    Write16(stream + kStFramesLeft, 1);
    uint32_t b = 0;
    if (Read32(cx + kCxHeaderMode) != 0) {
        const uint32_t r = AwaitPacket(ctx, 0x1f21f0, stream, [&] { return Read32(stream + kStHeaderWord) != 0; });
        if (r != 0) return CodecReturn(ctx, r, 4);
        const uint32_t h = Read32(stream + kStHeaderWord), sequence = h >> 28;
        const uint32_t d = sequence - Read32(cx + kCxLastSequence);
        Write32(stream + kStDiscontinuity, d == 1 || d + 16 == 1 ? 0 : 1);
        Write32(cx + kCxLastSequence, sequence);
        Write16(stream + kStFramesLeft, (h >> 24) & 15);
        b = Shr<uint32_t>(h << 8, 29 - Read32(cx + kCxOffsetWidth));
        if (b == 0) CallStdcall(ctx, 0x1f2280, adec_bits_rewind_packet, reader);
        Write32(stream + kStHeaderWord, 0);
    } else {
        if (S32(Read32(cx + kCxLastSequence)) < 0) Write32(cx + kCxLastSequence, Read32(stream + kStHeaderWord));
        if (Read32(stream + kStHeaderWord) != Read32(cx + kCxLastSequence))
            CallStdcall(ctx, 0x1f22c0, adec_bits_rewind_packet, reader);
        const uint32_t r = AwaitPacket(ctx, 0x1f22d0, stream, [&] {
            return Read32(stream + kStHeaderWord) != Read32(cx + kCxLastSequence);
        });
        if (r != 0) return CodecReturn(ctx, r, 4);
        Write32(cx + kCxLastSequence, Read32(stream + kStHeaderWord));
        if (Read32(stream + kStEndOfInput) != 0) return CodecReturn(ctx, kCodecEFail, 4);
    }
    if (Read32(stream + kStDiscontinuity) == 0) return CodecReturn(ctx, 0, 4);
    while (b > 24) {
        CallStdcall(ctx, 0x1f2320, adec_bits_skip, reader, 24u);
        if (S32(ctx->eax) < 0) return CodecReturn(ctx, ctx->eax, 4);
        b -= 24;
        YieldCheck(ctx);
    }
    CallStdcall(ctx, 0x1f2340, adec_bits_skip, reader, b);
    if (S32(ctx->eax) < 0) return CodecReturn(ctx, ctx->eax, 4);
    const uint32_t channels = ChannelCount(cx);
    for (uint32_t c = 0; c < channels; ++c) Write16(ChannelRecord(cx, c) + kChPosition, Read32(cx + kCxFallStart));
    const uint32_t overlap = Read32(cx + kCxOverlap);
    if (overlap != 0) {
        const uint32_t samples = channels * Read32(cx + kCxFrame);
        const uint32_t bytes = samples * 2 + static_cast<uint32_t>(S32(samples) / 8) + 2 * channels;
        for (uint32_t i = 0; i < bytes; ++i) Write8(overlap + i, 0);
    }
    Write32(cx + kCxSkipBlock, 1);
    Write32(cx + kCxSkipChosen, 1);
    return CodecReturn(ctx, 0, 4);
}

// stdcall (stream or 0) -> 0: forgets all buffered input.
GUEST_FUNCTION(0x1f219a, adec_stream_reset) {
    const uint32_t stream = Arg(ctx, 0);
    if (stream != 0) {
        CallStdcall(ctx, 0x1f21ac, adec_bits_restart, stream + kStReader);
        Write32(stream + kStHeaderWord, 0);
        const uint32_t cx = StreamContext(stream);
        if (Read32(cx + kCxState) == 5) Write32(cx + kCxState, 1);
        Write32(cx + kCxLastSequence, 0xFFFFFFFEu);
    }
    return CodecReturn(ctx, 0, 4);
}

// stdcall (context, 16-bit out) -> 0: every channel's output cursors for the block just
// decoded, less the start skip; *out = the frames it will output.
GUEST_FUNCTION(0x1f4459, adec_block_output_setup) {
    const uint32_t cx = Arg(ctx, 0), out = Arg(ctx, 1);
    const uint32_t channels = ChannelCount(cx);
    const uint32_t half = static_cast<uint32_t>(S32(Read32(cx + kCxBlockLength)) / 2);
    for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t ch = ChannelRecord(cx, c);
        Write16(ch + kChPosition, 0);
        Write32(ch + kChCursor, Read32(ch + kChOutput) + 4 * half);
        Write32(ch + kChHistoryCursor, Read32(ch + kChOverlap));
    }
    // The frame count wraps as the guest's 32-bit register does.
    uint32_t count = static_cast<uint32_t>(I16(Read16(cx + kCxBlock)));
    const int32_t d = S32(Read32(cx + kCxCurLength) - Read32(cx + kCxPrevLength));
    if (d > 0) {
        const int32_t h = d >> 1;
        count -= static_cast<uint32_t>(h);
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t ch = ChannelRecord(cx, c);
            Write32(ch + kChCursor, Read32(ch + kChCursor) + 4 * static_cast<uint32_t>(h));
            Write16(ch + kChPosition, Read16(ch + kChPosition) + static_cast<uint32_t>(h));
        }
    }
    const int32_t e = S32(Read32(cx + kCxCurLength) - Read32(cx + kCxNextLength));
    if (e > 0) count += static_cast<uint32_t>(e >> 1);
    if (Read32(cx + kCxState) == 3)
        CallStdcall(ctx, 0x1f4500, adec_start_skip_set, cx);
    else if (Read32(cx + kCxSkipBlock) == 1)
        Write32(cx + kCxSkip, Read32(cx + kCxBlock));
    Write32(cx + kCxSkipBlock, 0);
    const int32_t k = S32(Read32(cx + kCxSkip));
    if (k != 0) {
        int32_t n;
        const bool whole = k >= S32(count);
        if (whole) {
            n = S32(count);
            count = 0;
        } else {
            n = k;
            count -= static_cast<uint32_t>(k);
        }
        const int32_t rise_end = S32(Read32(cx + kCxRiseEnd)), half_block = S32(Read32(cx + kCxHalfBlock)),
                      fall_start = S32(Read32(cx + kCxFallStart));
        for (uint32_t c = 0; c < channels; ++c) {
            const uint32_t ch = ChannelRecord(cx, c);
            const int32_t p = I16(Read16(ch + kChPosition));
            const int32_t room = Diff(rise_end, p), m = room >= n ? n : room;
            // Skipped positions below the half block move the transform cursor forward,
            // those from there up to the falling edge backward.
            const int32_t stop = S32(static_cast<uint32_t>(p) + static_cast<uint32_t>(n));
            uint32_t step = 0;
            for (int32_t x = p; x < stop; ++x) step += x < half_block ? 1u : x < fall_start ? 0xFFFFFFFFu : 0u;
            Write32(ch + kChCursor, Read32(ch + kChCursor) + 4 * step);
            Write32(ch + kChHistoryCursor, Read32(ch + kChHistoryCursor) + 2 * channels * static_cast<uint32_t>(m));
            Write16(ch + kChPosition, static_cast<uint32_t>(stop));
            if (!whole) {
                const int32_t shorter = S32(Read32(cx + kCxPrevLength)) < S32(Read32(cx + kCxCurLength))
                                            ? S32(Read32(cx + kCxPrevLength))
                                            : S32(Read32(cx + kCxCurLength));
                // A skip that reaches no window position (m <= 0) has no ratio: no reseed
                // factors, rather than a division by zero.
                const int32_t q = m > 0 ? SignedDiv(ctx, 0x1f45f0, static_cast<uint32_t>(shorter), static_cast<uint32_t>(m)) : 0;
                double cs = 0.0, sn = 0.0;
                if (q == 1) {
                    cs = 1.0;
                } else if (q == 2) {
                    cs = ReadF32(kReseedFactor);
                    sn = cs;
                }
                const double a = ReadF32(ch + kChOscillator), bv = ReadF32(ch + kChOscillator + 4);
                WriteF32(ch + kChOscillator, static_cast<float>(a * sn + bv * cs));
                WriteF32(ch + kChOscillator + 4, static_cast<float>(bv * sn - a * cs));
                WriteF32(ch + kChOscillator + 8, static_cast<float>(bv * cs - a * sn));
                WriteF32(ch + kChOscillator + 12, static_cast<float>(a * cs + bv * sn));
            }
        }
        if (!whole) {
            const int32_t p0 = I16(Read16(ChannelRecord(cx, 0) + kChPosition));
            if (p0 < rise_end) {
                const int32_t room = Diff(rise_end, p0), advance = n < room ? n : room;
                Write32(cx + kCxWindowCursor, Read32(cx + kCxWindowCursor) + 4 * static_cast<uint32_t>(advance));
            }
        }
        Write32(cx + kCxSkip, static_cast<uint32_t>(k) - static_cast<uint32_t>(n));
    }
    if (Read32(cx + kCxState) == 3) Write32(cx + kCxState, 1);
    Write16(out, count);
    return CodecReturn(ctx, 0, 8);
}

// stdcall (context): the start skip: two frame lengths when the first block is coded and
// silent in every channel with its own scales, else one block length.
GUEST_FUNCTION(0x1f4124, adec_start_skip_set) {
    const uint32_t cx = Arg(ctx, 0);
    bool all = Read32(cx + kCxCurList + kListNewEnvelope) != 0;
    for (uint32_t c = 0; all && c < ChannelCount(cx); ++c) {
        const uint32_t ch = ChannelRecord(cx, c);
        all = Read32(ch + kChPresent) != 0 && Read32(ch + kChSignal) == 0;
    }
    Write32(cx + kCxSkipChosen, 0);
    if (all) {
        Write32(cx + kCxSkip, Read32(cx + kCxDoubleFrame));
    } else {
        Write32(cx + kCxSkip, Read32(cx + kCxBlock));
        Write32(cx + kCxSkipChosen, 1);
    }
    return Ret(ctx, 4);
}
