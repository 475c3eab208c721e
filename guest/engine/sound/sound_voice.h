// The game's sound voices, samples and the device fields they read: the record layouts
// that the voice, buffer-voice, control-method, voice-table and sample units share.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {

// SoundVoice (112 bytes): the base of buffer, stream and music voices.
constexpr uint32_t kSoundVoiceBytes = 112;
constexpr uint32_t kVoiceDevice = 4, kVoiceId = 8, kVoiceLastResult = 12, kVoiceFlags = 16, kVoice3dBlock = 20,
                   kVoicePosition = 24, kVoiceVelocity = 36, kVoiceConeInside = 48, kVoiceConeOutside = 52,
                   kVoiceConeOrientation = 56, kVoiceConeOutsideVolume = 68, kVoiceMinDistance = 72,
                   kVoiceMaxDistance = 76, kVoiceMode = 80, kVoiceVolume = 84, kVoiceFrequency = 88,
                   kVoiceTableLink = 92, kVoiceAttachment = 96, kVoiceInputCount = 100, kVoiceOutput = 104,
                   kVoiceChannels = 108;
constexpr uint32_t kSound3dBlockBytes = 64;

// SoundVoiceFlags (the word at +16).
constexpr uint32_t kVoiceFlag3d = 0x1, kVoiceFlagCentred = 0x4, kVoiceFlagLooping = 0x8, kVoiceFlagFinished = 0x10,
                   kVoiceFlagPaused = 0x20, kVoiceFlagStarted = 0x40, kVoiceFlagStreaming = 0x80,
                   kVoiceFlagSourceEnded = 0x100, kVoiceFlagSubmix = 0x200, kVoiceFlagPending = 0x400,
                   kVoiceFlagFiltered = 0x800;

// Virtual slots called on voices.
constexpr uint32_t kVoiceSlotDelete = 0, kVoiceSlotSetCentred = 9, kVoiceSlotStop = 11, kVoiceSlotPause = 12,
                   kVoiceSlotRemoveInput = 16, kVoiceSlotSetOutput = 17;

// Vtables in the game image.
constexpr uint32_t kSoundVoiceVtable = 0x2575d8, kSoundBufferVoiceVtable = 0x257690,
                   kSoundStreamVoiceVtable = 0x2577a0, kSoundVoiceTableVtable = 0x257634,
                   kSoundSampleVtable = 0x257630;

// SoundBufferVoice (124 bytes) beyond the base.
constexpr uint32_t kSoundBufferVoiceBytes = 124;
constexpr uint32_t kBufferVoiceBuffer = 112, kBufferVoiceSample = 116, kBufferVoiceSavedCursor = 120;

// SoundStreamVoice (720 bytes): the fields the control methods touch.
constexpr uint32_t kSoundStreamVoiceBytes = 720;
constexpr uint32_t kStreamVoiceStream = 632, kStreamVoiceShortReads = 656;
constexpr uint32_t kStreamVoiceName = 112;

// Virtual slots of stream and music voices.
constexpr uint32_t kVoiceSlotSetVolume = 3, kVoiceSlotPlay = 10, kVoiceSlotUpdate = 18;

// SoundMusicStream (988 bytes): a stream voice with a volume transition and its name.
constexpr uint32_t kSoundMusicStreamBytes = 988, kSoundMusicVtable = 0x257640;
constexpr uint32_t kMusicTransition = 720, kMusicElapsed = 724, kMusicDuration = 728, kMusicName = 732;
constexpr uint32_t kMusicFadeOut = 1, kMusicFadeIn = 2;

// SoundDevice fields read by voices, the voice table and the sample list.
constexpr uint32_t kDeviceDirectSound = 4, kDeviceListenerPosition = 12, kDeviceListenerVelocity = 24,
                   kDeviceVoiceTable = 76, kDeviceSampleList = 284, kDeviceEnabled = 300;
constexpr uint32_t kDeviceMusic = 288, kDeviceMusicChange = 292, kDeviceMusicLevel = 296;

// SoundVoiceTable (208 bytes, inside the device at +76).
constexpr uint32_t kSoundVoiceTableBytes = 208;
constexpr uint32_t kTableCount = 4, kTableBuckets = 8, kTableBucketCount = 50;

// SoundSample (32 bytes); its format record keeps tag, channels, rate and bits.
constexpr uint32_t kSoundSampleBytes = 32;
constexpr uint32_t kSampleData = 4, kSampleCapacity = 8, kSampleFormat = 12, kSampleFormatCapacity = 16,
                   kSampleUseCount = 20, kSampleNext = 28;
constexpr uint32_t kFormatTag = 0, kFormatChannels = 2, kFormatRate = 4, kFormatBits = 14;

// Host sound-library results: success is "not negative".
inline uint32_t SoundSucceeded(uint32_t result) { return S32(result) >= 0 ? 1 : 0; }

// A trailing `immediate` boolean: deferred (apply flag 1) unless it is set.
inline uint32_t SoundApplyFlag(uint32_t immediate) { return Lo8(immediate) == 0 ? 1 : 0; }

inline bool VoiceHas(uint32_t voice, uint32_t flag) { return (Read32(voice + kVoiceFlags) & flag) != 0; }
inline void VoiceSetFlags(uint32_t voice, uint32_t set, uint32_t clear) {
    Write32(voice + kVoiceFlags, (Read32(voice + kVoiceFlags) & ~clear) | set);
}
inline bool VoiceDeviceEnabled(uint32_t voice) { return Read8(Read32(voice + kVoiceDevice) + kDeviceEnabled) != 0; }

// The fixed filter record (24 bytes) that `filtered` voices get.
constexpr uint32_t kSoundFilterRecordBytes = 24;
inline void WriteSoundFilterRecord(uint32_t record) {
    Write32(record + 0, 2);
    Write32(record + 4, 0);
    Write32(record + 8, 0);
    Write32(record + 12, 0);
    Write32(record + 16, 0xC750);
    Write32(record + 20, 0x4E20);
}

}  // namespace guest
