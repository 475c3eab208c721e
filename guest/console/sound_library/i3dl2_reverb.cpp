// I3DL2 reverb parameters: powers of ten and millibels to gain on the x87, the I3DL2 state
// (the listener's I3DL2 block, a 280-byte copy of the reverb effect's parameters from +4
// and the computed words from +284), the delay and level words, the one-pole low-pass
// design, and the per-voice second 3D record {state, 3D extra block, six words}.
#include <bit>

#include "guest/console/sound_library/dsound_records.h"

namespace guest {
namespace {
constexpr double kLog2Ten = 3.3219280948873622;  // fldl2t
constexpr uint32_t kMillibelScale = 0x263a5c, kWord284Scale = 0x263a60, kWordScale = 0x1edfdc,
                   kFilterAngle = 0x1ee09c, kFilterK = 0x22f438, kVoiceReverbDefaults = 0x1edf84;
constexpr uint32_t kDelayFactors[4] = {0x1edfe0, 0x1edff4, 0x1ee008, 0x1ee01c};
constexpr int32_t kSilence = -10000;

double F(uint32_t address) { return ReadF32(address); }
float ArgFloat(GuestContext* ctx, uint32_t i) { return std::bit_cast<float>(Arg(ctx, i)); }
}  // namespace
}  // namespace guest

// stdcall (f32 x), ret 4 -> st(0) = 10^x as 2^(x log2 10), split into its integer and
// fraction parts.
GUEST_FUNCTION(0x1eb343, dsound_pow10) {
    FldF32(ctx, ctx->esp + 4);
    FpuPush(ctx, kLog2Ten);
    St(ctx, 1) = St(ctx, 1) * St(ctx, 0);
    FpuPop(ctx);
    FpuExp2(ctx);
    return Ret(ctx, 4);
}

// stdcall (i32 millibels), ret 4 -> st(0) = the gain of the level limited to -10000..0.
GUEST_FUNCTION(0x1eb385, dsound_millibels_to_gain) {
    int32_t mb = S32(Arg(ctx, 0));
    mb = mb < kSilence ? kSilence : mb > 0 ? 0 : mb;
    const float x = static_cast<float>(mb * F(kMillibelScale));
    CallStdcall(ctx, 0x1eb3b0, dsound_pow10, F32Word(x));
    return Ret(ctx, 4);
}

// this-call (I3DL2 block), ret 4 -> eax = this.
GUEST_FUNCTION(0x1eb3b7, dsound_i3dl2_state_construct) {
    Write32(ctx->ecx, Arg(ctx, 0));
    ctx->eax = ctx->ecx;
    return Ret(ctx, 4);
}

GUEST_UNTRANSLATED_ENTRY(0x1eb3c2, dsound_i3dl2_level_words);

// this-call (f32 f), ret 4: the four delay words, each scale x factor x f.
GUEST_FUNCTION(0x1eb447, dsound_i3dl2_delay_words) {
    const uint32_t self = ctx->ecx;
    const double f = ArgFloat(ctx, 0);
    for (uint32_t i = 0; i < 4; ++i)
        Write32(self + 400 + 4 * i, DsoundFloatToInt(ctx, 0x1eb46c, F(kWordScale) * F(kDelayFactors[i]) * f));
    return Ret(ctx, 4);
}

// this-call (f32 f), ret 4.
GUEST_FUNCTION(0x1eb47a, dsound_i3dl2_word_284) {
    const uint32_t self = ctx->ecx;
    Write32(self + 284, DsoundFloatToInt(ctx, 0x1eb48e, ArgFloat(ctx, 0) * F(kWord284Scale)));
    return Ret(ctx, 4);
}

// this-call (f32 a, f32 b), ret 8: each scaled by the word scale.
GUEST_FUNCTION(0x1eb496, dsound_i3dl2_words_416) {
    const uint32_t self = ctx->ecx;
    const double a = ArgFloat(ctx, 0), b = ArgFloat(ctx, 1);
    Write32(self + 416, DsoundFloatToInt(ctx, 0x1eb4ae, F(kWordScale) * a));
    Write32(self + 420, DsoundFloatToInt(ctx, 0x1eb4c2, F(kWordScale) * b));
    return Ret(ctx, 8);
}

GUEST_UNTRANSLATED_ENTRY(0x1eb4cb, dsound_i3dl2_word_304);
GUEST_UNTRANSLATED_ENTRY(0x1eb55b, dsound_i3dl2_words_392);

// this-call, ret: the copied delay lengths from words to groups of four, and the ten
// filter triples cleared.
GUEST_FUNCTION(0x1eb5d2, dsound_i3dl2_prepare) {
    const uint32_t self = ctx->ecx;
    for (uint32_t k = 0; k < 14; ++k) {
        const uint32_t word = self + 176 + 8 * k;
        Write32(word, ((Read32(word) - 1) >> 2) + 1);
    }
    Write32(self + 424, 4);
    for (uint32_t k = 0; k < 10; ++k) Write32(self + 428 + 12 * k, 0);
    return Ret(ctx);
}

// stdcall (level mB, HF level mB, f32 frequency, f32 rate, address of a, address of b),
// ret 24: the one-pole low-pass y = b x + a y' whose high-frequency gain is the HF level.
GUEST_FUNCTION(0x1eb609, dsound_i3dl2_filter_design) {
    const int32_t level = S32(Arg(ctx, 0)), hf = S32(Arg(ctx, 1));
    const double frequency = ArgFloat(ctx, 2), rate = ArgFloat(ctx, 3);
    const uint32_t pa = Arg(ctx, 4), pb = Arg(ctx, 5);
    const double w = 2.0 * frequency * (F(kFilterAngle) / rate);
    if (level <= kSilence) {
        WriteF32(pa, 0.0f);
        WriteF32(pb, 0.0f);
    } else if (level == 0 && hf == 0) {
        WriteF32(pa, 0.0f);
        WriteF32(pb, 1.0f);
    } else if (hf == 0) {
        WriteF32(pa, 0.0f);
        CallStdcall(ctx, 0x1eb66c, dsound_millibels_to_gain, Arg(ctx, 0));
        FstpF32(ctx, pb);
    } else {
        CallStdcall(ctx, 0x1eb67a, dsound_millibels_to_gain, static_cast<uint32_t>(level));
        const double g = FpuPop(ctx);
        CallStdcall(ctx, 0x1eb687, dsound_millibels_to_gain, static_cast<uint32_t>(hf) * 2);
        const double q = FpuPop(ctx);
        FpuPush(ctx, w);
        Fcos(ctx);
        const double c = FpuPop(ctx), k = ReadF64(kFilterK);
        FpuPush(ctx, 2.0 * q * (1.0 - c) - q * q * (k - c * c));
        Fsqrt(ctx);
        const double a = (k - c * q - FpuPop(ctx)) / (1.0 - q);
        WriteF32(pa, static_cast<float>(a));
        WriteF32(pb, static_cast<float>((1.0 - a) * g));
    }
    return Ret(ctx, 24);
}

// this-call on a second 3D record (I3DL2 state, 3D extra block), ret 8 -> eax = this.
GUEST_FUNCTION(0x1eb6c8, dsound_voice_reverb_init) {
    const uint32_t self = ctx->ecx;
    Write32(self + 0, Arg(ctx, 0));
    Write32(self + 4, Arg(ctx, 1));
    CopyBytes(self + 8, kVoiceReverbDefaults, 24);
    ctx->eax = self;
    return Ret(ctx, 8);
}

// The rest of the reverb's computation (the level, filter-section, coefficient and
// voice-reverb words and the delay-line layout) is known only by its inputs and outputs.
GUEST_UNTRANSLATED_ENTRY(0x1eb6eb, dsound_i3dl2_coefficient);
GUEST_UNTRANSLATED_ENTRY(0x1eb779, dsound_i3dl2_filter_words);
GUEST_UNTRANSLATED_ENTRY(0x1eb7d8, dsound_i3dl2_section);
GUEST_UNTRANSLATED_ENTRY(0x1eb842, dsound_i3dl2_record_words);
GUEST_UNTRANSLATED_ENTRY(0x1eb883, dsound_voice_reverb_update);
GUEST_UNTRANSLATED_ENTRY(0x1eb9ba, dsound_i3dl2_sections);
GUEST_UNTRANSLATED_ENTRY(0x1eba91, dsound_i3dl2_compute);
