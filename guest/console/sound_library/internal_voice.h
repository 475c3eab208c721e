// The internal voice below every buffer and stream of the library, the audio-processor
// fields its routines touch, and the processor's command channel they write.
#pragma once
#include <initializer_list>

#include "guest/console/sound_library/dsound_records.h"

namespace guest {

// DsoundInternalVoice (256 bytes).
constexpr uint32_t kVoice3dCalc = 8, kVoice3dParams = 12, kVoiceAzimuth = 48, kVoiceFilterLeft = 84,
                   kVoiceFilterRight = 88, kVoiceReverb = 96, kVoiceReverbResults = 120, kVoiceProcessor = 128,
                   kVoiceSlots = 132, kVoiceState = 144, kVoiceFormat = 148, kVoiceFilterMode = 152,
                   kVoiceImages = 156, kVoiceImage350 = 172, kVoiceImages36c = 176, kVoiceFilterCoefficients = 184,
                   kVoiceFilterGain = 188, kVoiceOnHigh = 194, kVoiceMembers = 196, kVoiceListEntry = 204,
                   kVoiceResendEntry = 212, kVoiceMemberEntry = 220, kVoiceCount = 228, kVoiceList = 232,
                   kVoiceNotifiers = 236, kVoiceSettings = 244, kVoiceFilterToggle = 248, kVoiceLast3dMode = 252;
constexpr uint32_t kVoiceTable = 0x2639d4;
constexpr uint32_t kStateSlots = 0x1, kStateStarted = 0x2, kStatePaused = 0x4, kStateDry = 0x8, kStateStream = 0x80,
                   kStateStopPending = 0x10000000;

// DsoundVoiceSettings fields.
constexpr uint32_t kSettingsFlags = 8, kSettingsTag = 12, kSettingsChannels = 16, kSettingsBits = 20,
                   kSettingsBlock = 28, kSettingsPitch = 32, kSettingsVolume = 36, kSettingsBinCount = 44,
                   kSettingsBins = 48, kSettingsBinVolumes = 80, kSettingsOutput = 208;
constexpr uint32_t kSettings3d = 0x10, kSettingsMixing = 0x82000;
constexpr uint32_t kTagAdpcm = 105;

// DsoundAudioProcessor fields.
constexpr uint32_t kProcHardware = 8, kProcListener = 12, kProcBusy = 704, kProcSlotTable = 708,
                   kProcLists = 1732, kProcResend = 1756;

// Notifier entries and voice descriptors.
constexpr uint32_t kNotifierTable = 0x1ee840, kVoiceDescriptorBase = 0x1ee834;

// The command channel.
constexpr uint32_t kCmdFree = 0xFE820010, kCmdSelect = 0xFE8202F8, kCmdBracket = 0xFE8202FC,
                   kCmdBins = 0xFE820300, kCmdFormat = 0xFE820304;

// Polls the command channel's free space (in bytes, re-read every round, yielding, with
// no limit) until `enough` holds for it.
template <class Enough>
inline void DsoundWaitCommandSpace(GuestContext* ctx, Enough enough) {
    while (!enough(PollRead32(kCmdFree))) YieldCheck(ctx);
}

// A list head or entry that points to itself.
inline void DsoundListInit(uint32_t entry) {
    Write32(entry, entry);
    Write32(entry + 4, entry);
}

}  // namespace guest
