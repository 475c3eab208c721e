// The software mixer. Every voice is read at its own rate with linear
// interpolation, scaled by its gains (volume, headroom, mixbins, 3D law), added
// into the block, and the sum is soft-clipped.
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "platform/log.h"
#include "runtime/guest_memory.h"

namespace {

constexpr int16_t kImaStepTable[] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static_assert(sizeof kImaStepTable / sizeof kImaStepTable[0] == 89);
constexpr int kImaIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr uint64_t kMeterInterval = 96000;  // two seconds of output
constexpr uint64_t kStreamDiscardStep = 4096;
constexpr uint64_t kStreamKeepBehind = 8;

uint64_t meter_frames = 0;
// Two frames of the voice being rendered (audio thread, under SoundLock); never
// destroyed, since the audio thread may still run while the process exits.
std::vector<float>& frame_a = *new std::vector<float>();
std::vector<float>& frame_b = *new std::vector<float>();

float Length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float VoiceDistance(const SoundVoice* v) {
    if (v->mode_3d == 1) return Length3(v->position_3d);
    float rel[3];
    for (int i = 0; i < 3; ++i) rel[i] = v->position_3d[i] - Listener.position[i];
    return Length3(rel);
}

double Decibels(float x) { return 20.0 * std::log10(static_cast<double>(x) + 1e-9); }

void WriteMeters(float mix_peak) {
    LogLine("[meter] mix peak %.1f dB, rolloff %g, distance factor %g", Decibels(mix_peak),
            static_cast<double>(Listener.rolloff_factor), static_cast<double>(Listener.distance_factor));
    for (auto& entry : VoiceTable) {
        SoundVoice* v = entry.second.get();
        if (v->input_peak > 0 || v->starved_count != 0) {
            LogLine("[meter] %08X %s %uch %5u Hz bytes %6X vol %5d room %3d 3d %d mode %u dist %7.0f min %6.0f max %7.0f "
                    "in %6.1f out %6.1f dB starved %u",
                    v->handle, v->is_stream ? "stream" : "buffer", v->channels, v->sample_rate, v->data_bytes,
                    v->volume, v->headroom, v->is_3d, v->mode_3d, static_cast<double>(VoiceDistance(v)),
                    static_cast<double>(v->minimum_distance), static_cast<double>(v->maximum_distance),
                    Decibels(v->input_peak), Decibels(v->output_peak), v->starved_count);
        }
        v->input_peak = v->output_peak = 0;
        v->starved_count = 0;
    }
}

// After a block: completes the packets played past and drops decoded samples well behind the position.
void RetireStreamData(SoundVoice* v) {
    uint64_t t = static_cast<uint64_t>(v->position);
    while (!v->playing_packets.empty() && v->playing_packets.front().end_frame <= t) {
        const StreamPacket& p = v->playing_packets.front();
        CompletePacket(p, kPacketDone, p.size);
        v->playing_packets.pop_front();
    }
    uint64_t channels = v->channels;
    while (v->first_stream_frame + kStreamKeepBehind <= t && v->first_stream_frame < v->stream_frames_total) {
        // Never more than is held: the position may have stepped past the end of the data.
        uint64_t m = std::min({t - v->first_stream_frame, kStreamDiscardStep,
                               v->stream_frames_total - v->first_stream_frame});
        v->stream_samples.erase(v->stream_samples.begin(),
                                v->stream_samples.begin() + static_cast<std::ptrdiff_t>(m * channels));
        v->first_stream_frame += m;
    }
}

}  // namespace

float ReadPcmSample(uint32_t address, uint16_t bits) {
    if (bits == 8) return (static_cast<float>(ReadGuestU8(address)) - 128.0f) / 128.0f;
    return static_cast<float>(static_cast<int16_t>(ReadGuestU16(address))) / 32768.0f;
}

namespace {
// The decoder's steps, built at compile time. For every (step index, code): the signed
// difference the code adds, as two halves that each fit in 16 bits; adding them one
// after the other with 16-bit saturation gives the sum limited to -32768..32767 (two
// saturating additions of the same sign do what one would), so a sample costs two
// additions and no branch that loud data would mispredict. The next step index, with its
// clamp to 0..88 applied, comes from a table too: after one code, and after two codes in
// one look-up, so that the chain from one step index to the next is one load per two
// samples. Step indices are kept as rows of the pair table (index x 64).
struct AdpcmStepTables {
    uint32_t halves[89 * 16];    // by index x 16 + code: first half in the low 16 bits, second in the high
    uint16_t next[89 * 8];       // by index x 8 + (code & 7): the next index x 64
    uint16_t next_pair[89 * 64];  // by index x 64 + (first code & 7) + 8 x (second code & 7)
};

constexpr int32_t NextAdpcmIndex(int32_t index, int32_t code) {
    int32_t next = index + kImaIndexTable[code & 7];
    return next < 0 ? 0 : next > 88 ? 88 : next;
}

constexpr AdpcmStepTables MakeAdpcmStepTables() {
    AdpcmStepTables tables{};
    for (int32_t index = 0; index < 89; ++index) {
        for (int32_t code = 0; code < 16; ++code) {
            int32_t step = kImaStepTable[index];
            int32_t diff = step >> 3;
            if (code & 4) diff += step;
            if (code & 2) diff += step >> 1;
            if (code & 1) diff += step >> 2;
            int32_t first = diff / 2, second = diff - diff / 2;
            if (code & 8) first = -first, second = -second;
            tables.halves[index * 16 + code] = static_cast<uint32_t>(static_cast<uint16_t>(first)) |
                                               static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16;
        }
        for (int32_t code = 0; code < 8; ++code) {
            tables.next[index * 8 + code] = static_cast<uint16_t>(NextAdpcmIndex(index, code) * 64);
            for (int32_t second = 0; second < 8; ++second)
                tables.next_pair[index * 64 + code + 8 * second] =
                    static_cast<uint16_t>(NextAdpcmIndex(NextAdpcmIndex(index, code), second) * 64);
        }
    }
    return tables;
}
constexpr AdpcmStepTables kAdpcmSteps = MakeAdpcmStepTables();

// One code at the step index of `row`: the sample (its lowest 16-bit lane) moves on.
inline __m128i AdpcmStep(__m128i sample, uint32_t row, uint32_t code) {
    __m128i halves = _mm_cvtsi32_si128(static_cast<int32_t>(kAdpcmSteps.halves[row / 4 + code]));
    sample = _mm_adds_epi16(sample, halves);
    return _mm_adds_epi16(sample, _mm_srli_epi32(halves, 16));
}
inline int16_t AdpcmSample(__m128i sample) { return static_cast<int16_t>(_mm_cvtsi128_si32(sample)); }

// One channel of a block as 64 signed 16-bit samples.
void DecodeAdpcmChannel(const uint8_t* bytes, uint32_t channels, uint32_t c, int16_t* samples) {
    const uint8_t* header = bytes + 4 * c;
    uint16_t first = static_cast<uint16_t>(header[0] | header[1] << 8);
    uint32_t row = (header[2] > 88 ? 88u : header[2]) * 64;
    samples[0] = static_cast<int16_t>(first);
    __m128i sample = _mm_cvtsi32_si128(first);
    // Eight words of eight codes follow the headers, each channel's word in turn; the
    // last word holds seven codes (63 in all), low nibble first.
    auto pair = [&](uint32_t codes, int16_t* out) {
        uint32_t code = codes & 15, second = (codes >> 4) & 15;
        uint32_t key = (codes & 7) | ((codes >> 1) & 0x38);  // (code & 7) + 8 x (second & 7)
        sample = AdpcmStep(sample, row, code);
        out[0] = AdpcmSample(sample);
        sample = AdpcmStep(sample, kAdpcmSteps.next[row / 8 + (code & 7)], second);
        out[1] = AdpcmSample(sample);
        row = kAdpcmSteps.next_pair[row + key];
    };
    for (uint32_t group = 0; group < 8; ++group) {
        uint32_t word;
        std::memcpy(&word, bytes + 4 * channels * (group + 1) + 4 * c, sizeof word);
        int16_t* out = samples + 8 * group + 1;
        pair(word, out);
        pair(word >> 8, out + 2);
        pair(word >> 16, out + 4);
        if (group < 7)
            pair(word >> 24, out + 6);
        else
            out[6] = AdpcmSample(AdpcmStep(sample, row, (word >> 24) & 15));
    }
}
}  // namespace

void DecodeXboxAdpcmBlock(uint32_t block, uint32_t channels, float* out) {
    const uint8_t* bytes = GuestPtr(block);
    int16_t samples[kAdpcmFramesPerBlock];
    for (uint32_t c = 0; c < channels; ++c) {
        DecodeAdpcmChannel(bytes, channels, c, samples);
        for (uint32_t k = 0; k < kAdpcmFramesPerBlock; ++k)
            out[k * channels + c] = static_cast<float>(samples[k]) / 32768.0f;
    }
}

void GetAdpcmBlock(SoundVoice* v, uint32_t frame, float* out) {
    uint32_t channels = v->channels;
    if (v->format_tag == kFormatXboxAdpcm) {
        int64_t block = frame >> 6;
        if (block != v->cached_block_index) {
            v->block_cache.resize(kAdpcmFramesPerBlock * channels);
            DecodeXboxAdpcmBlock(v->data_address + static_cast<uint32_t>(block) * v->block_align, channels,
                                 v->block_cache.data());
            v->cached_block_index = block;
        }
        const float* src = v->block_cache.data() + (frame % kAdpcmFramesPerBlock) * channels;
        for (uint32_t c = 0; c < channels; ++c) out[c] = src[c];
        return;
    }
    uint32_t bytes_per_sample = v->bits_per_sample / 8;
    for (uint32_t c = 0; c < channels; ++c)
        out[c] = ReadPcmSample(v->data_address + frame * v->block_align + bytes_per_sample * c, v->bits_per_sample);
}

VoiceGains ComputeVoiceGains(const SoundVoice* v) {
    VoiceGains result;
    float g = std::pow(10.0f, static_cast<float>(v->volume - v->headroom) / 2000.0f);
    result.left = v->mixbin_gains[0];
    result.right = v->mixbin_gains[1];
    if (!v->is_3d || v->mode_3d == 2) {
        result.left *= g;
        result.right *= g;
        return result;
    }
    float rel[3];
    for (int i = 0; i < 3; ++i) rel[i] = v->mode_3d == 1 ? v->position_3d[i] : v->position_3d[i] - Listener.position[i];
    float dist = Length3(rel);

    float min_d = v->minimum_distance;
    float d = dist < min_d ? min_d : std::min(dist, v->maximum_distance);
    float e = (d - min_d) * Listener.rolloff_factor + min_d;
    float g3 = e > 1e-6f ? g * min_d / e : g;
    g3 *= 0.5011872f;

    if (v->channels == 1) {
        const float* t = Listener.top;
        const float* f = Listener.front;
        float cross[3] = {t[1] * f[2] - t[2] * f[1], t[2] * f[0] - t[0] * f[2], t[0] * f[1] - t[1] * f[0]};
        float length = Length3(cross);
        float right_axis[3];
        for (int i = 0; i < 3; ++i) right_axis[i] = length > 1e-6f ? cross[i] / length : 0.0f;
        float angle = dist > 0.001f ? (Dot3(rel, right_axis) / dist + 1.0f) * 3.1415927f * 0.25f : 0.7853982f;
        result.left = std::cos(angle);
        result.right = std::sin(angle);
    }
    result.left *= g3;
    result.right *= g3;

    if (dist > 0.001f && Listener.doppler_factor > 0 && v->mode_3d != 1) {
        float c = Listener.distance_factor > 1e-6f ? 343.0f / Listener.distance_factor : 343.0f;
        // The direction from the voice towards the listener: a voice or listener closing in raises the pitch.
        float dir[3] = {-rel[0] / dist, -rel[1] / dist, -rel[2] / dist};
        float vl = std::min(Dot3(Listener.velocity, dir) * Listener.doppler_factor, c * 0.5f);
        float vs = std::min(Dot3(v->velocity_3d, dir) * Listener.doppler_factor, c * 0.5f);
        double pitch = static_cast<double>((c - vl) / (c - vs));
        // A quotient that is not a number (from non-finite guest floats) takes the low limit.
        result.pitch = pitch > 4.0 ? 4.0 : (pitch >= 0.25 ? pitch : 0.25);
    }
    return result;
}

namespace {
// The gain ramp across a block, r = i / n, shared by every voice of the block.
const float* GainRamp(uint32_t n) {
    static std::vector<float>& ramp = *new std::vector<float>();
    if (ramp.size() != n) {
        ramp.resize(n);
        for (uint32_t i = 0; i < n; ++i) ramp[i] = static_cast<float>(i) / static_cast<float>(n);
    }
    return ramp.data();
}

// A voice's peak is the largest magnitude it reached, NaNs skipped (a NaN peak
// stays). The maximum does not depend on the order, so a block keeps one running
// maximum per channel, each one instruction per sample, and merges them at its end.
inline float Larger(float value, float peak) { return value > peak ? value : peak; }
inline float MergePeak(float peak, float a, float b) {
    if (peak != peak) return peak;
    return Larger(Larger(a, b), peak);
}

struct BlockPeaks {
    float input_left = 0, input_right = 0, output_left = 0, output_right = 0;

    void MergeInto(SoundVoice* v) const {
        v->input_peak = MergePeak(v->input_peak, input_left, input_right);
        v->output_peak = MergePeak(v->output_peak, output_left, output_right);
    }
};

// Adds frame i of a voice (left, right) into the block with its gains ramped from
// the previous block's (prev) to this block's (target) at r = i / n.
inline void AddFrame(float* output, uint32_t i, float r, float left, float right, float prev_l, float prev_r,
                     const VoiceGains& target, BlockPeaks& peaks) {
    float gl = prev_l + (target.left - prev_l) * r;
    float gr = prev_r + (target.right - prev_r) * r;
    float out_l = left * gl, out_r = right * gr;
    output[2 * i] += out_l;
    output[2 * i + 1] += out_r;
    peaks.input_left = Larger(std::fabs(left), peaks.input_left);
    peaks.input_right = Larger(std::fabs(right), peaks.input_right);
    peaks.output_left = Larger(std::fabs(out_l), peaks.output_left);
    peaks.output_right = Larger(std::fabs(out_r), peaks.output_right);
}

// Four frames of a run at once, in vector lanes with the arithmetic of AddFrame lane by
// lane: interpolation, gain ramp, the sum into the block and the peaks.
struct RunGains {
    __m128 prev_l, delta_l, prev_r, delta_r;
};
struct RunPeaks {
    __m128 input_left = _mm_setzero_ps(), input_right = _mm_setzero_ps();
    __m128 output_left = _mm_setzero_ps(), output_right = _mm_setzero_ps();

    static float Largest(__m128 lanes, float peak) {
        float lane[4];
        _mm_storeu_ps(lane, lanes);
        for (float x : lane) peak = Larger(x, peak);
        return peak;
    }
    void MergeInto(BlockPeaks& peaks) const {
        peaks.input_left = Largest(input_left, peaks.input_left);
        peaks.input_right = Largest(input_right, peaks.input_right);
        peaks.output_left = Largest(output_left, peaks.output_left);
        peaks.output_right = Largest(output_right, peaks.output_right);
    }
};

// Frames at positions p[0..3] of the decoded block whose first frame is `first` (every
// one with its next frame in the block), into output frames 0..3 with ramp[0..3].
template <uint32_t Channels>
inline void MixFourFrames(const float* block, uint64_t first, const double* p, const float* ramp, float* output,
                          const RunGains& g, RunPeaks& peaks) {
    static_assert(Channels == 1 || Channels == 2);
    float frac[4];
    const float* rows[4];
    // A run lies below the buffer's frame count, so the signed conversions (one
    // instruction each) give what the unsigned ones of the frame-by-frame path give.
    for (int j = 0; j < 4; ++j) {
        int64_t t = static_cast<int64_t>(p[j]);
        frac[j] = static_cast<float>(p[j] - static_cast<double>(t));
        rows[j] = block + (t - static_cast<int64_t>(first)) * Channels;
    }
    __m128 a_l, b_l, a_r, b_r;
    if constexpr (Channels == 1) {
        // Each row is the pair (A, B) of one frame.
        __m128 pairs01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(rows[0])),
                                      reinterpret_cast<const __m64*>(rows[1]));
        __m128 pairs23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(rows[2])),
                                      reinterpret_cast<const __m64*>(rows[3]));
        a_l = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0));
        b_l = _mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1));
        a_r = a_l;
        b_r = b_l;
    } else {
        // Each row is A left, A right, B left, B right of one frame.
        __m128 r0 = _mm_loadu_ps(rows[0]), r1 = _mm_loadu_ps(rows[1]);
        __m128 r2 = _mm_loadu_ps(rows[2]), r3 = _mm_loadu_ps(rows[3]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        a_l = r0;
        a_r = r1;
        b_l = r2;
        b_r = r3;
    }
    const __m128 f = _mm_loadu_ps(frac);
    const __m128 left = _mm_add_ps(a_l, _mm_mul_ps(_mm_sub_ps(b_l, a_l), f));
    const __m128 right = Channels == 2 ? _mm_add_ps(a_r, _mm_mul_ps(_mm_sub_ps(b_r, a_r), f)) : left;
    const __m128 r = _mm_loadu_ps(ramp);
    const __m128 out_l = _mm_mul_ps(left, _mm_add_ps(g.prev_l, _mm_mul_ps(g.delta_l, r)));
    const __m128 out_r = _mm_mul_ps(right, _mm_add_ps(g.prev_r, _mm_mul_ps(g.delta_r, r)));
    _mm_storeu_ps(output, _mm_add_ps(_mm_loadu_ps(output), _mm_unpacklo_ps(out_l, out_r)));
    _mm_storeu_ps(output + 4, _mm_add_ps(_mm_loadu_ps(output + 4), _mm_unpackhi_ps(out_l, out_r)));
    // maxps keeps its second operand when either is a NaN: Larger's rule.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    // A mono voice's right input is its left one: the voice's input peak, the larger of
    // the two, is the same without it.
    peaks.input_left = _mm_max_ps(_mm_and_ps(left, magnitude), peaks.input_left);
    if constexpr (Channels == 2) peaks.input_right = _mm_max_ps(_mm_and_ps(right, magnitude), peaks.input_right);
    peaks.output_left = _mm_max_ps(_mm_and_ps(out_l, magnitude), peaks.output_left);
    peaks.output_right = _mm_max_ps(_mm_and_ps(out_r, magnitude), peaks.output_right);
}

// Whether frame t of an ADPCM voice and the frame after it are both in one
// decoded block (decoding it into the voice's cache when needed).
bool CacheFramePair(SoundVoice* v, uint64_t t, uint32_t frames) {
    if (v->format_tag != kFormatXboxAdpcm || (t & 63) == 63 || t + 1 >= frames || v->channels > 8) return false;
    if (static_cast<int64_t>(t >> 6) != v->cached_block_index) {
        float unused[8];
        GetAdpcmBlock(v, static_cast<uint32_t>(t), unused);  // decodes the block into the cache
    }
    return true;
}

// A buffer voice. The state lives in locals (the compiler cannot know that the
// output aliases nothing of the voice). Channels is 1 or 2, or 0 for any count.
// While the position stays inside one decoded ADPCM block, the two frames of a
// sample are read straight from the block; every other sample (a block edge, the
// end of the buffer, PCM) takes the general path.
template <uint32_t Channels>
void RenderBufferVoice(SoundVoice* v, float* output, uint32_t n, VoiceGains target, double step, uint32_t frames) {
    const uint32_t channels = Channels ? Channels : v->channels;
    const float* ramp = GainRamp(n);
    float* a = frame_a.data();
    float* b = frame_b.data();
    const float* pa = a;
    const float* pb = b;
    uint64_t frames_held = ~0ull;  // the buffer frame whose A and B are in pa and pb
    const float prev_l = v->previous_gains[0], prev_r = v->previous_gains[1];
    double position = v->position;
    BlockPeaks peaks;
    const RunGains run_gains = {_mm_set1_ps(prev_l), _mm_set1_ps(target.left - prev_l), _mm_set1_ps(prev_r),
                                _mm_set1_ps(target.right - prev_r)};
    RunPeaks run_peaks;

    auto mix = [&](uint32_t i, float frac) {
        float left = pa[0] + (pb[0] - pa[0]) * frac;
        float right = channels >= 2 ? pa[1] + (pb[1] - pa[1]) * frac : left;
        AddFrame(output, i, ramp[i], left, right, prev_l, prev_r, target, peaks);
        position += step;
    };

    for (uint32_t i = 0; i < n; ++i) {
        uint64_t t = static_cast<uint64_t>(position);
        float frac = static_cast<float>(position - static_cast<double>(t));
        if (t >= frames) {
            if (!v->looping) {
                v->playing = 0;
                position = 0;
                break;
            }
            position = std::fmod(position, static_cast<double>(frames));
            t = static_cast<uint64_t>(position);
        }
        if (CacheFramePair(v, t, frames)) {
            // The run of samples whose frame t and t + 1 lie in this block.
            const uint64_t first = t & ~uint64_t{63};
            const uint64_t run_end = std::min<uint64_t>(first + 63, frames - 1);
            const float* block = v->block_cache.data();
            pa = block + (t - first) * channels;
            pb = pa + channels;
            mix(i, frac);
            if constexpr (Channels == 1 || Channels == 2) {
                // Four frames at a time while the fourth still lies in the run (the
                // position never moves backwards); the position steps one frame at a
                // time as below, so that it stays exact.
                while (i + 4 < n) {
                    double p[4] = {position, 0, 0, 0};
                    for (int j = 1; j < 4; ++j) p[j] = p[j - 1] + step;
                    if (static_cast<int64_t>(p[3]) >= static_cast<int64_t>(run_end)) break;
                    MixFourFrames<Channels>(block, first, p, ramp + i + 1, output + 2 * (i + 1), run_gains,
                                            run_peaks);
                    position = p[3] + step;
                    i += 4;
                }
            }
            for (; i + 1 < n; ++i) {
                t = static_cast<uint64_t>(position);
                if (t >= run_end) break;
                frac = static_cast<float>(position - static_cast<double>(t));
                pa = block + (t - first) * channels;
                pb = pa + channels;
                mix(i + 1, frac);
            }
            frames_held = ~0ull;
            continue;
        }
        if (t != frames_held) {
            GetAdpcmBlock(v, static_cast<uint32_t>(t), a);
            if (t + 1 < frames || v->looping)
                GetAdpcmBlock(v, static_cast<uint32_t>((t + 1) % frames), b);
            else
                std::copy(a, a + channels, b);
            pa = a;
            pb = b;
            frames_held = t;
        }
        mix(i, frac);
    }
    v->position = position;
    run_peaks.MergeInto(peaks);
    peaks.MergeInto(v);
}

void RenderStreamVoice(SoundVoice* v, float* output, uint32_t n, VoiceGains target, double step) {
    const uint32_t channels = v->channels;
    const float* ramp = GainRamp(n);
    const float prev_l = v->previous_gains[0], prev_r = v->previous_gains[1];
    BlockPeaks peaks;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t t = static_cast<uint64_t>(v->position);
        float frac = static_cast<float>(v->position - static_cast<double>(t));
        while (v->stream_frames_total < t + 2 && PullStreamPacket(v)) {
        }
        if (v->stream_frames_total < t + 2) {
            ++v->starved_count;
            v->position = static_cast<double>(v->stream_frames_total);
            break;
        }
        uint64_t index = (t - v->first_stream_frame) * channels;
        float a0 = v->stream_samples[index];
        float b0 = v->stream_samples[index + channels];
        float left = a0 + (b0 - a0) * frac;
        float right = left;
        if (channels >= 2) {
            float a1 = v->stream_samples[index + 1];
            float b1 = v->stream_samples[index + channels + 1];
            right = a1 + (b1 - a1) * frac;
        }
        AddFrame(output, i, ramp[i], left, right, prev_l, prev_r, target, peaks);
        v->position += step;
    }
    peaks.MergeInto(v);
}
}  // namespace

void RenderVoice(SoundVoice* v, float* output, uint32_t n) {
    VoiceGains target = ComputeVoiceGains(v);
    uint32_t rate = v->frequency ? v->frequency : v->sample_rate;
    double step = (static_cast<double>(rate) / kMixRate) * target.pitch;
    if (v->is_stream) {
        RenderStreamVoice(v, output, n, target, step);
    } else {
        uint32_t frames = BytesToSampleFrames(v->format_tag, v->block_align, v->data_bytes);
        if (frames == 0) {
            v->playing = 0;
            return;
        }
        if (frame_a.size() < v->channels) {
            frame_a.resize(v->channels);
            frame_b.resize(v->channels);
        }
        if (v->channels == 1)
            RenderBufferVoice<1>(v, output, n, target, step, frames);
        else if (v->channels == 2)
            RenderBufferVoice<2>(v, output, n, target, step, frames);
        else
            RenderBufferVoice<0>(v, output, n, target, step, frames);
    }
    v->previous_gains[0] = target.left;
    v->previous_gains[1] = target.right;
    if (v->is_stream) RetireStreamData(v);
}

float SoftClip(float x) {
    float magnitude = std::fabs(x);
    if (magnitude <= 0.8f) return x;
    float clipped = 0.8f + 0.2f * std::tanh((magnitude - 0.8f) / 0.2f);
    return x < 0 ? -clipped : clipped;
}

void MixAudio(float* output, uint32_t n) {
    std::fill(output, output + 2 * static_cast<size_t>(n), 0.0f);
    std::lock_guard<std::mutex> lock(SoundLock);
    for (auto& entry : VoiceTable) {
        SoundVoice* v = entry.second.get();
        if (v->is_stream || v->playing) RenderVoice(v, output, n);
    }
    if (SoundTraceEnabled) {
        meter_frames += n;
        if (meter_frames >= kMeterInterval) {
            meter_frames = 0;
            float peak = 0;
            for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) peak = std::max(peak, std::fabs(output[i]));
            WriteMeters(peak);
        }
    }
    for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) output[i] = SoftClip(output[i]);
}
