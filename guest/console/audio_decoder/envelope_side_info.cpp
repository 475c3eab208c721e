// A subframe's side information besides the coefficients: the envelope mode's ten
// line-spectral indices per coded channel (turned into a per-bin envelope, or the previous
// block's envelope resized), the noise-band flags and noise gains of every coded channel,
// and the envelope mode's loudness ratios of the noise bands. The readers are resumable:
// the stream's channel (+36) and field (+38) positions hold where a short read stopped.
//
// Calls push return addresses chosen inside the calling routine's range.
#include "guest/console/audio_decoder/codec_records.h"

#include <cmath>

GUEST_EXTERN(0x1f4e44, adec_bits_ensure);
GUEST_EXTERN(0x1f4fcb, adec_bits_read);
GUEST_EXTERN(0x1f4eb3, adec_bits_skip);
GUEST_EXTERN(0x1fa7b3, adec_huff_decode);
GUEST_EXTERN(0x1f9ddf, adec_lsp_to_lpc);
GUEST_EXTERN(0x1fa0a7, adec_envelope_build);
GUEST_EXTERN(0x1f8e67, adec_envelope_resize);

namespace guest {
namespace {

constexpr uint32_t kNoiseGainCodes = 0x1faee8, kRatioScale = 0x22f1d4;
constexpr uint32_t kChNoiseRatios = 12, kChNoiseGains = 16, kChEnvelopeArray = 104, kChNormaliser = 108;
constexpr uint32_t kEnvelopeIndices = 10, kNoiseWorkValues = 25;

uint32_t FieldIndex(uint32_t stream) { return Read16(stream + kStBandIndex); }
void SetFieldIndex(uint32_t stream, uint32_t v) { Write16(stream + kStBandIndex, v); }
uint32_t ChannelIndex(uint32_t stream) { return Read16(stream + kStChannelIndex); }
void NextChannel(uint32_t stream) { Write16(stream + kStChannelIndex, Read16(stream + kStChannelIndex) + 1); }

// n bits into *value; the reader's result (negative on shortage).
uint32_t ReadBits(GuestContext* ctx, uint32_t ret, uint32_t stream, uint32_t n, uint32_t* value) {
    const uint32_t word = TakeScratch(ctx);
    CallStdcall(ctx, ret, adec_bits_read, stream + kStReader, n, word);
    *value = Read32(word);
    ReleaseScratch(ctx);
    return ctx->eax;
}

uint32_t BlockLength(uint32_t cx, uint32_t k) { return Read32(cx + kCxCurList + kListLength + 4 * k); }
uint32_t Edge(uint32_t cx, uint32_t j) { return Read32(Read32(cx + kCxBandEdges) + 4 * j); }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
// end - start as the guest's 32-bit subtraction wraps it.
uint32_t Span(int32_t start, int32_t end) { return static_cast<uint32_t>(end) - static_cast<uint32_t>(start); }

}  // namespace
}  // namespace guest

// stdcall (context, channel): the previous block's envelope spread or thinned to the
// current block's length, in place.
GUEST_FUNCTION(0x1f8e67, adec_envelope_resize) {
    const uint32_t cx = Arg(ctx, 0), ch = Arg(ctx, 1);
    const uint32_t k = Read32(cx + kCxBlockIndex);
    const uint32_t previous = BlockLength(cx, k - 1), current = BlockLength(cx, k);
    const uint32_t e = Read32(ch + kChEnvelope);
    auto at = [&](uint32_t i) { return e + 4 * i; };
    if (S32(previous) < S32(current)) {
        const uint32_t r = static_cast<uint32_t>(SignedDiv(ctx, 0x1f8e90, current, previous));
        const uint32_t n = static_cast<uint32_t>(SignedDiv(ctx, 0x1f8e98, Read32(cx + kCxBlockLength), r));
        for (int32_t i = S32(n - 1); i >= 0; --i) {  // backwards keeps the spread in place
            const uint32_t v = Read32(at(static_cast<uint32_t>(i)));
            for (uint32_t t = 0; t < r; ++t) Write32(at(static_cast<uint32_t>(i) * r + t), v);
            YieldCheck(ctx);
        }
    } else if (S32(previous) > S32(current)) {
        const uint32_t r = static_cast<uint32_t>(SignedDiv(ctx, 0x1f8ec8, previous, current));
        for (uint32_t i = 0; S32(i) < S32(Read32(cx + kCxBlockLength)); ++i) {
            Write32(at(i), Read32(at(i * r)));
            YieldCheck(ctx);
        }
    }
    return Ret(ctx, 8);
}

// stdcall (stream, &bits) -> 0, the last envelope build's result, or the first failure.
GUEST_FUNCTION(0x1f7cfa, adec_envelope_params_read) {
    const uint32_t stream = Arg(ctx, 0), bits = Arg(ctx, 1);
    const uint32_t cx = StreamContext(stream);
    const uint32_t k = Read32(cx + kCxBlockIndex);
    const uint32_t fresh = Read32(cx + kCxCurList + kListNewEnvelope + 4 * k);
    uint32_t result = 0;
    while (ChannelIndex(stream) < ChannelCount(cx)) {
        const uint32_t ch = ChannelRecord(cx, ChannelIndex(stream));
        const bool coded = Read32(ch + kChPresent) != 0;
        if (fresh != 1) {
            if (k > 0) CallStdcall(ctx, 0x1f7d30, adec_envelope_resize, cx, ch);
        } else if (!coded) {
            WriteF32(ch + kChNormaliser, 1.0f);
            const uint32_t e = Read32(ch + kChEnvelope);
            for (uint32_t i = 0; S32(i) < S32(Read32(cx + kCxBlockLength)); ++i) WriteF32(e + 4 * i, 1.0f);
        } else {
            const uint32_t indices = Read32(ch + kChEnvelopeArray);
            while (FieldIndex(stream) < kEnvelopeIndices) {
                const uint32_t j = FieldIndex(stream), width = j == 0 || j == 8 || j == 9 ? 3 : 4;
                uint32_t v;
                const uint32_t r = ReadBits(ctx, 0x1f7d80, stream, width, &v);
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                Write8(indices + j, v);
                Write32(bits, Read32(bits) + width);
                SetFieldIndex(stream, j + 1);
                YieldCheck(ctx);
            }
            ctx->esp -= 4 * kEnvelopeIndices;
            const uint32_t coefs = ctx->esp;
            CallStdcall(ctx, 0x1f7dc0, adec_lsp_to_lpc, cx, indices, coefs, kEnvelopeIndices);
            CallStdcall(ctx, 0x1f7dd8, adec_envelope_build, cx, coefs, ch);
            ctx->esp += 4 * kEnvelopeIndices;
            result = ctx->eax;
            if (S32(result) < 0) return CodecReturn(ctx, result, 8);
        }
        SetFieldIndex(stream, 0);
        NextChannel(stream);
        YieldCheck(ctx);
    }
    return CodecReturn(ctx, result, 8);
}

// stdcall (stream, &bits) -> 0, or the bit reader's failure. Header state 2 reads every
// coded channel's noise-band flags, then (state 3) the noise gains of the channels that
// have noise bands.
GUEST_FUNCTION(0x1f7e28, adec_noise_side_info_read) {
    const uint32_t stream = Arg(ctx, 0), bits = Arg(ctx, 1);
    const uint32_t cx = StreamContext(stream);
    const int32_t bands = S32(Read32(cx + kCxBands)), first_band = S32(Read32(cx + kCxNoiseBand));
    const int32_t noise_start = S32(Read32(cx + kCxNoiseCoef)), coded_end = S32(Read32(cx + kCxEndCoded));
    uint32_t r;
    if (Read32(stream + kStHeaderState) == 2) {
        while (ChannelIndex(stream) < ChannelCount(cx)) {
            const uint32_t ch = ChannelRecord(cx, ChannelIndex(stream));
            CallStdcall(ctx, 0x1f7e70, adec_bits_ensure, stream + kStReader, Span(first_band, bands));
            r = ctx->eax;
            if (S32(r) < 0) return CodecReturn(ctx, r, 8);
            if (Read32(ch + kChPresent) != 0) {
                const uint32_t p = Read32(ch + kChNoiseFlags);
                Write8(p, 0);
                Write32(ch + kChCoded, static_cast<uint32_t>(noise_start) - Read32(cx + kCxFirstCoded));
                uint32_t j = FieldIndex(stream);
                for (;;) {
                    const int32_t start = Max(noise_start, S32(Edge(cx, j)));
                    if (start >= coded_end) break;
                    const int32_t end = Min(coded_end, S32(Edge(cx, j + 1)));
                    uint32_t flag;
                    r = ReadBits(ctx, 0x1f7ed0, stream, 1, &flag);
                    if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                    Write8(p + j, flag);
                    Write32(bits, Read32(bits) + 1);
                    if (flag != 0)
                        Write8(p, Read8(p) + 1);
                    else
                        Write32(ch + kChCoded, Read32(ch + kChCoded) + Span(start, end));
                    SetFieldIndex(stream, ++j);
                    YieldCheck(ctx);
                }
                if (S32(j) < bands) Write8(p + j, 0);
            } else {
                Write32(ch + kChCoded, 0);
            }
            SetFieldIndex(stream, static_cast<uint32_t>(first_band));
            NextChannel(stream);
            YieldCheck(ctx);
        }
        Write32(stream + kStHeaderState, 3);
        Write16(stream + kStChannelIndex, 0);
        SetFieldIndex(stream, 0);
    }
    while (ChannelIndex(stream) < ChannelCount(cx)) {
        const uint32_t ch = ChannelRecord(cx, ChannelIndex(stream));
        const uint32_t p = Read32(ch + kChNoiseFlags), g = Read32(ch + kChNoiseGains);
        if (Read32(ch + kChPresent) != 0 && Read8(p) != 0) {
            if (FieldIndex(stream) == 0) {
                uint32_t v;
                r = ReadBits(ctx, 0x1f7fa0, stream, 7, &v);
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                Write32(g, v - 19);
                Write32(bits, Read32(bits) + 7);
                SetFieldIndex(stream, 1);
            }
            while (FieldIndex(stream) < Read8(p)) {
                const uint32_t j = FieldIndex(stream);
                ctx->esp -= 8;
                const uint32_t length = ctx->esp, symbol = ctx->esp + 4;
                CallStdcall(ctx, 0x1f7fe8, adec_huff_decode, kNoiseGainCodes, stream + kStReader, length, symbol, 0u);
                const uint32_t code_length = Read32(length), s = Read32(symbol);
                ctx->esp += 8;
                r = ctx->eax;
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                CallStdcall(ctx, 0x1f8008, adec_bits_skip, stream + kStReader, code_length);
                r = ctx->eax;
                if (S32(r) < 0) return CodecReturn(ctx, r, 8);
                Write32(g + 4 * j, Read32(g + 4 * (j - 1)) + s - 18);
                SetFieldIndex(stream, j + 1);
                YieldCheck(ctx);
            }
        }
        SetFieldIndex(stream, 0);
        NextChannel(stream);
        YieldCheck(ctx);
    }
    return CodecReturn(ctx, 0, 8);
}

// Inside the noise-gain loop above, at an address nothing refers to.
GUEST_UNTRANSLATED_ENTRY(0x1f8000, adec_noise_side_info_read_1f8000);

// stdcall (stream): for every coded channel, each noise band's mean envelope power
// relative to the last noise band's, as amplitude ratios (the last band 1.0); the flag
// array's count byte becomes the number of noise bands.
GUEST_FUNCTION(0x1f8048, adec_noise_ratios_envelope) {
    const uint32_t stream = Arg(ctx, 0);
    const uint32_t cx = StreamContext(stream);
    const int32_t noise_start = S32(Read32(cx + kCxNoiseCoef)), coded_end = S32(Read32(cx + kCxEndCoded));
    // The band powers in the frame's work array (25 values; the game's streams have no more).
    ctx->esp -= 4 * kNoiseWorkValues;
    const uint32_t power = ctx->esp;
    for (uint32_t c = 0; c < ChannelCount(cx); ++c) {
        const uint32_t ch = ChannelRecord(cx, c);
        if (Read32(ch + kChPresent) == 0) continue;
        const uint32_t e = Read32(ch + kChEnvelopeArray), p = Read32(ch + kChNoiseFlags),
                       q = Read32(ch + kChNoiseRatios);
        uint32_t n = 0;
        for (uint32_t j = Read32(cx + kCxNoiseBand);; ++j) {
            const int32_t start = Max(S32(Edge(cx, j)), noise_start);
            if (start >= coded_end) break;
            const int32_t end = Min(coded_end, S32(Edge(cx, j + 1)));
            if (Read8(p + j) == 1) {
                double sum = 0.0;
                for (int32_t i = start; i < end; ++i) {
                    const double v = ReadF32(e + 4 * static_cast<uint32_t>(i));
                    sum += v * v;
                }
                WriteF32(power + 4 * n, static_cast<float>(sum / static_cast<double>(S32(Span(start, end)))));
                ++n;
            }
            YieldCheck(ctx);
        }
        if (n >= 2) {
            const double scale = ReadF32(kRatioScale) / static_cast<double>(ReadF32(power + 4 * (n - 1)));
            for (uint32_t i = 0; i + 1 < n; ++i)
                WriteF32(q + 4 * i, static_cast<float>(std::sqrt(ReadF32(power + 4 * i) * scale)));
        }
        if (n >= 1) WriteF32(q + 4 * (n - 1), 1.0f);
        Write8(p, n);
    }
    ctx->esp += 4 * kNoiseWorkValues;
    return Ret(ctx, 4);
}
