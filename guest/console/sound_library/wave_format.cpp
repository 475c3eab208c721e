// Wave formats into the library's fixed sample-format record (DsoundFormat: tag, channels,
// bits per sample, samples per second, block size) from PCM, the console's ADPCM and the
// extensible form, whose sub-format identifiers are the library's own data.
#include "guest/console/sound_library/dsound_records.h"

namespace guest {
namespace {
constexpr uint32_t kTagPcm = 1, kTagAdpcm = 105, kTagExtensible = 0xFFFE;
constexpr uint32_t kSubFormatPcm = 0x1edf40, kSubFormatAdpcm = 0x1edf50;

// WAVEFORMATEX fields.
constexpr uint32_t kWaveTag = 0, kWaveChannels = 2, kWaveRate = 4, kWaveBlockAlign = 12, kWaveBits = 14,
                   kWaveChannelMask = 20, kWaveSubFormat = 24;

void FillFormat(uint32_t record, uint32_t tag, uint32_t wave, uint32_t bits) {
    Write32(record + 0, tag);
    Write32(record + 4, Read16(wave + kWaveChannels));
    Write32(record + 8, bits);
    Write32(record + 12, Read32(wave + kWaveRate));
    Write32(record + 16, Read16(wave + kWaveBlockAlign));
}

bool SameIdentifier(uint32_t a, uint32_t b) {
    for (uint32_t i = 0; i < 16; i += 4)
        if (Read32(a + i) != Read32(b + i)) return false;
    return true;
}
}  // namespace
}  // namespace guest

// stdcall (record, wave format), ret 8.
GUEST_FUNCTION(0x1e9fb3, dsound_format_from_pcm) {
    FillFormat(Arg(ctx, 0), kTagPcm, Arg(ctx, 1), Read16(Arg(ctx, 1) + kWaveBits));
    return Ret(ctx, 8);
}

// stdcall (record, wave format), ret 8: always 4 bits per sample.
GUEST_FUNCTION(0x1e9fdf, dsound_format_from_adpcm) {
    FillFormat(Arg(ctx, 0), kTagAdpcm, Arg(ctx, 1), 4);
    return Ret(ctx, 8);
}

// stdcall (record, extensible wave format), ret 8 -> eax = its channel mask; an unknown
// sub-format leaves the record as it was.
GUEST_FUNCTION(0x1ea00b, dsound_format_from_extensible) {
    const uint32_t record = Arg(ctx, 0), wave = Arg(ctx, 1);
    if (SameIdentifier(wave + kWaveSubFormat, kSubFormatPcm))
        CallStdcall(ctx, 0x1ea02c, dsound_format_from_pcm, record, wave);
    else if (SameIdentifier(wave + kWaveSubFormat, kSubFormatAdpcm))
        CallStdcall(ctx, 0x1ea048, dsound_format_from_adpcm, record, wave);
    ctx->eax = Read32(wave + kWaveChannelMask);
    return Ret(ctx, 8);
}

// stdcall (record, wave format), ret 8 -> eax = the channel mask of an extensible format, else 0.
GUEST_FUNCTION(0x1ea054, dsound_format_from_wave) {
    const uint32_t record = Arg(ctx, 0), wave = Arg(ctx, 1);
    const uint32_t tag = Read16(wave + kWaveTag);
    if (tag == kTagPcm) {
        CallStdcall(ctx, 0x1ea073, dsound_format_from_pcm, record, wave);
        ctx->eax = 0;
    } else if (tag == kTagAdpcm) {
        CallStdcall(ctx, 0x1ea07f, dsound_format_from_adpcm, record, wave);
        ctx->eax = 0;
    } else if (tag == kTagExtensible) {
        CallStdcall(ctx, 0x1ea08b, dsound_format_from_extensible, record, wave);  // eax = its mask
    } else {
        ctx->eax = 0;
    }
    return Ret(ctx, 8);
}
