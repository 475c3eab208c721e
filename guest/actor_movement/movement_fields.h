// The actor fields that the movement units read and write, by byte offset, with the
// shared constants of the movement code and the layout of a check result.
#pragma once
#include "runtime/kit/kit.h"

namespace guest::movement {

// Actor record, base part.
constexpr uint32_t kActorClass = 36;
constexpr uint32_t kActorClearedVector = 276;   // three f32, cleared on a request of mode 15 or 16
constexpr uint32_t kActorHeightBelow = 292;     // f32, -1000.0 when not measured
constexpr uint32_t kActorFlags = 392, kActorFlagByte394 = 394, kActorFlagByte396 = 396;
constexpr uint32_t kActorStateFlags = 448;      // 0x40: +848 differs from its class default
constexpr uint32_t kActorMode = 452, kActorSubMode = 453;
constexpr uint32_t kActorOwner = 460, kActorLevel = 508, kActorBase = 536, kActorZone = 540;
constexpr uint32_t kActorMovesThisFrame = 548, kActorRegion = 616;
constexpr uint32_t kActorLocation = 620, kActorRotation = 632, kActorStepStart = 648;
constexpr uint32_t kActorVelocity = 684, kActorMoveVector = 696, kActorAcceleration = 708;
constexpr uint32_t kActorSavedLocation = 724;
constexpr uint32_t kActorSpecial772 = 772, kActorHitCollision = 776, kActorSpecial780 = 780;
constexpr uint32_t kActorMeasure784 = 784, kActorMeasure788 = 788;
constexpr uint32_t kActorBounding = 820;        // bounding primitive: slot 22 tests a point, 23 a segment
constexpr uint32_t kActorOwnerOffset = 840, kActorOffsetZ = 848;
constexpr uint32_t kActorRadius = 988, kActorHeight = 992, kActorZoneProbeBits = 996;

// Extended fields of moving actors.
constexpr uint32_t kActorMoveFlags = 1012;      // 0x20 spin freely, 0x40 turn towards the desired rotation
constexpr uint32_t kActorMoveFlags2 = 1092;     // 0x200: +848 relaxes towards its default
constexpr uint32_t kActorOffsetRiseRate = 1096, kActorOffsetFallRate = 1100;
constexpr uint32_t kActorNoOffsetAdjust = 2304; // byte, bit 0

// Class record: default data (laid out like an instance) and the value its slot 26 returns.
constexpr uint32_t kClassDefaults = 1240, kClassDefaultsCheck = 1244;

// Guest virtual slots, by index.
constexpr uint32_t kActorEventSlot = 16 / 4, kActorBeforeMeasureSlot = 120 / 4, kActorMovementSlot = 184 / 4;
constexpr uint32_t kLevelMoveSlot = 140 / 4, kLevelPlaceSlot = 144 / 4, kLevelLineCheckSlot = 192 / 4;
constexpr uint32_t kBoundingPointSlot = 88 / 4, kClassDefaultsCheckSlot = 104 / 4;

// Shared image constants.
constexpr uint32_t kUnit = 0x22f1d4, kZeroPoint = 0x22a038, kNoHitTime = 0x22f438;

// An f32 of guest memory (a field or an image constant), widened: the movement code
// evaluates in double between its f32 stores.
inline double Float(uint32_t a) { return ReadF32(a); }
// The bits of an f32, for a float passed as a stack word.
inline uint32_t FloatBits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A check result: 44 bytes, set up as next 0, actor 0, location and normal 0, primitive 0,
// time 1.0, item -1.
constexpr uint32_t kCheckResultBytes = 44;
constexpr uint32_t kCheckActor = 4, kCheckLocation = 8, kCheckNormal = 20, kCheckTime = 36, kCheckItem = 40;
inline void CheckResultClear(uint32_t record) {
    for (uint32_t i = 0; i < kCheckResultBytes; i += 4) Write32(record + i, 0);
    Write32(record + kCheckTime, 0x3f800000);
    Write32(record + kCheckItem, 0xFFFFFFFFu);
}

}  // namespace guest::movement
