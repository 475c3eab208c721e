// The sound manager's record, its channel records and the sound resource's fields, with
// the small steps that the manager's playing and update units share.
#pragma once
#include "guest/engine/file_manager/file_routines.h"
#include "guest/engine/sound/sound_voice.h"

GUEST_EXTERN(0x33280, name_find_or_add);
GUEST_EXTERN(0x11e10, object_iterator_next);
GUEST_EXTERN(0x131390, sound_resource_iterator_begin);

namespace guest {

// SoundManager (7,324 bytes).
constexpr uint32_t kManagerVolumeMusic = 48, kManagerVolumeOther = 49, kManagerVolumeSlot5 = 50,
                   kManagerEnumA = 51, kManagerEnumB = 52, kManagerMusicFolder = 84, kManagerPositioning3d = 96,
                   kManagerDevice = 100, kManagerViewport = 104, kManagerLastUpdate = 108,
                   kManagerLastCollection = 116, kManagerFreeHead = 7292, kManagerSubmixCount = 7296,
                   kManagerMusicName = 7300, kManagerMusicTimer = 7312, kManagerMusicEnded = 7316,
                   kManagerArmed = 7320;
// Virtual slots of the manager's vtable.
constexpr uint32_t kManagerSlotPrepare = 27, kManagerSlotRelease = 28, kManagerSlotPlaySound = 30;

// SoundChannel (28 bytes, in the manager's pool).
constexpr uint32_t kChannelNextFree = 4, kChannelOwnerOf = 8, kChannelSlotOf = 12, kChannelResource = 16,
                   kChannelVolume = 20, kChannelRadius = 24;
constexpr uint32_t kAmbientSlot = 4;

// SoundResource (104 bytes).
constexpr uint32_t kResourceBlock = 40, kResourceFormatName = 76, kResourceSample = 88, kResourceFileName = 92;
constexpr uint32_t kResourceCreating = 0xFFFFFFFFu;

// The actor fields the manager reads.
constexpr uint32_t kActorFlags = 392, kActorLocation = 620, kActorVelocity = 684, kActorAmbientSound = 528,
                   kActorAmbientRadius = 984, kActorAmbientVolume = 985;

// Game data the manager's units read.
constexpr uint32_t kSoundEvent = 775, kSoundSourceFile = 0x257eac;
constexpr uint32_t kSoundFloatZero = 0x22a038, kSoundFloatOne = 0x22f1d4, kSoundWorldScale = 0x257ab8,
                   kSoundVolumeScale = 0x246a80;
constexpr uint32_t kSoundFileManager = 0x2961a4;
// The engine's object array, which object iterators walk.
constexpr uint32_t kSoundObjectArray = 0x38511c, kSoundObjectCount = 0x385120;

// A counted wide string holds at least one character.
inline bool WideStringHasText(uint32_t string) { return S32(Read32(string + 4) - 1) >= 1; }

// Whether the resource's format name is the name of `text` (a name word pushed for the
// call and popped after it).
inline bool ResourceFormatIs(GuestContext* ctx, uint32_t resource, uint32_t text, uint32_t ret) {
    ctx->esp -= 4;
    CallThiscall(ctx, ret, name_find_or_add, ctx->esp, text, 1u);
    const bool same = Read32(ctx->esp) == Read32(resource + kResourceFormatName);
    ctx->esp += 4;
    return same;
}

// Walks the sound resources with an iterator record on the guest stack; `each` returns
// false to end the walk. Return addresses: `begin` for the start, `next` for each step.
template <class Each>
void ForEachSoundResource(GuestContext* ctx, uint32_t begin, uint32_t next, Each each) {
    ctx->esp -= 8;
    const uint32_t iterator = ctx->esp;
    CallThiscall(ctx, begin, sound_resource_iterator_begin, iterator);
    while (S32(Read32(iterator + 4)) < S32(Read32(kSoundObjectCount))) {
        if (!each(Read32(Read32(kSoundObjectArray) + 4 * Read32(iterator + 4)))) break;
        CallThiscall(ctx, next, object_iterator_next, iterator);
        YieldCheck(ctx);
    }
    ctx->esp += 8;
}

}  // namespace guest
