// The actor fields that the movement units read and write, by byte offset, with the
// shared constants of the movement code and the layout of a check result.
#pragma once
#include "runtime/kit/class_boilerplate.h"
#include "runtime/kit/kit.h"

namespace guest::movement {

// Actor record, base part.
constexpr uint32_t kActorName = 32, kActorClass = 36;
constexpr uint32_t kActorClearedVector = 276;   // three f32, cleared on a request of mode 15 or 16
constexpr uint32_t kActorHeightBelow = 292;     // f32, -1000.0 when not measured
constexpr uint32_t kActorFlags = 392, kActorFlagByte394 = 394, kActorFlagByte396 = 396;
constexpr uint32_t kActorStateFlags = 448;      // 0x40: +848 differs from its class default
constexpr uint32_t kActorMode = 452, kActorSubMode = 453;
constexpr uint32_t kActorOwner = 460, kActorDefaultZone = 504, kActorLevel = 508, kActorBase = 536, kActorZone = 540;
constexpr uint32_t kActorMovesThisFrame = 548, kActorTouching = 576, kActorRegion = 616;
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
constexpr uint32_t kActorWeight = 1020, kActorZoneForceShare = 1024;   // the zone force counts 1 - 1024/1020
constexpr uint32_t kActorMoveFlags2 = 1092;     // 0x200: +848 relaxes towards its default
constexpr uint32_t kActorOffsetRiseRate = 1096, kActorOffsetFallRate = 1100;
constexpr uint32_t kActorLedgeFlags = 1104, kActorLedgeCountdown = 1168, kActorDestination = 1180;
constexpr uint32_t kActorSpeedScale = 1204, kActorMaxSpeed = 1216, kActorMaxAcceleration = 1228;
constexpr uint32_t kActorStepHeight = 1236, kActorWallCosine = 1252;
constexpr uint32_t kActorSurfaceNormal = 1376, kActorFacingMode = 1392;
constexpr uint32_t kActorNoOffsetAdjust = 2304; // byte, bit 0

// Zone and region objects.
constexpr uint32_t kZoneForce = 1084, kZoneFlags = 1200, kZoneTerrain = 1204, kZoneTerrainCount = 1208;
constexpr uint32_t kRegionFlags = 1288;         // 0x20: bounding region; 0x10: its bounding switched off
constexpr uint32_t kLevelModel = 140, kModelZones = 332;   // the zone table: 64 entries of 24 bytes

// Class record: default data (laid out like an instance) and the value its slot 26 returns.
constexpr uint32_t kClassDefaults = 1240, kClassDefaultsCheck = 1244;

// Guest virtual slots, by index.
constexpr uint32_t kActorEventSlot = 16 / 4, kActorBeforeMeasureSlot = 120 / 4, kActorMovementSlot = 184 / 4;
constexpr uint32_t kLevelMoveSlot = 140 / 4, kLevelPlaceSlot = 144 / 4, kLevelRefusedSlot = 152 / 4,
                   kLevelLineCheckSlot = 192 / 4;
constexpr uint32_t kBoundingPointSlot = 88 / 4, kBoundingSegmentSlot = 92 / 4, kClassDefaultsCheckSlot = 104 / 4;

// Shared image constants.
constexpr uint32_t kUnit = 0x22f1d4, kZeroPoint = 0x22a038, kNoHitTime = 0x22f438;

// An f32 of guest memory (a field or an image constant), widened: the movement code
// evaluates in double between its f32 stores.
inline double Float(uint32_t a) { return ReadF32(a); }

// The routines' frame locals, by distance below ebp: the address, an f32 widened, an f32
// stored (rounded).
inline uint32_t At(const GuestContext* ctx, uint32_t local) { return ctx->ebp - local; }
inline double Local(const GuestContext* ctx, uint32_t local) { return ReadF32(ctx->ebp - local); }
inline void SetLocal(const GuestContext* ctx, uint32_t local, double v) {
    WriteF32(ctx->ebp - local, static_cast<float>(v));
}
// Vectors of three f32 in guest memory: component i widened; the three stored, each rounded.
inline double X(uint32_t v, uint32_t i) { return ReadF32(v + 4 * i); }
inline void SetVector(uint32_t v, double x, double y, double z) {
    WriteF32(v, static_cast<float>(x));
    WriteF32(v + 4, static_cast<float>(y));
    WriteF32(v + 8, static_cast<float>(z));
}
// to = v x s, component by component.
inline void SetScaled(uint32_t to, uint32_t v, double s) { SetVector(to, X(v, 0) * s, X(v, 1) * s, X(v, 2) * s); }
// to = a + b x s, component by component.
inline void SetSum(uint32_t to, uint32_t a, uint32_t b, double s) {
    SetVector(to, X(a, 0) + X(b, 0) * s, X(a, 1) + X(b, 1) * s, X(a, 2) + X(b, 2) * s);
}
// The bits of a flags word set or cleared.
inline void SetBits(uint32_t field, uint32_t bits, bool on) {
    Write32(field, on ? Read32(field) | bits : Read32(field) & ~bits);
}

// The log device and the name table's entry array (each entry's wide text at +12).
constexpr uint32_t kLogDeviceGlobal = 0x296190, kNameEntries = 0x381030;
inline uint32_t NameText(uint32_t object) {
    return Read32(Read32(kNameEntries) + 4 * Read32(object + kActorName)) + 12;
}

// The class test of actor3428, written in line by the routines: the class registered and
// linked on first use, then the actor's class chain walked (a class that is still 0 holds
// for every chain).
constexpr uint32_t kGamePackage = 0x230498;
constexpr ClassRef kActor3428{0x448bc0, 0xc9f10, 0xcbff0, 0, kGamePackage};
inline bool IsActor3428(GuestContext* ctx, uint32_t actor, uint32_t register_return, uint32_t link_return) {
    ClassGetInline(ctx, kActor3428, register_return, link_return);
    return ClassChainHolds(ctx, Read32(actor + kActorClass), ctx->eax);
}

// The dot product of two vectors of three f32, x, y, then z added.
inline double Dot(uint32_t a, uint32_t b) {
    return static_cast<double>(ReadF32(a)) * ReadF32(b) + static_cast<double>(ReadF32(a + 4)) * ReadF32(b + 4) +
           static_cast<double>(ReadF32(a + 8)) * ReadF32(b + 8);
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

// The level's line check from the actor's location: (result, source actor, end, start,
// flags, extent by value, 0); the callee pops its nine words.
inline void LevelLineCheck(GuestContext* ctx, uint32_t actor, uint32_t source, uint32_t result, uint32_t end,
                           uint32_t flags, const uint32_t extent[3], uint32_t ret) {
    const uint32_t level = Read32(actor + kActorLevel);
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelLineCheckSlot), level, result, source, end,
                 actor + kActorLocation, flags, extent[0], extent[1], extent[2], 0u);
}

// The level's move of the actor by a displacement given as three words: (actor,
// displacement by value, the rotation +632 by value, result, five zeros); the callee pops
// its thirteen words. eax = what the move returns.
inline void LevelMove(GuestContext* ctx, uint32_t actor, const uint32_t delta[3], uint32_t result, uint32_t ret) {
    const uint32_t level = Read32(actor + kActorLevel), rotation = actor + kActorRotation;
    CallThiscall(ctx, ret, VirtualTarget(level, kLevelMoveSlot), level, actor, delta[0], delta[1], delta[2],
                 Read32(rotation), Read32(rotation + 4), Read32(rotation + 8), result, 0u, 0u, 0u, 0u, 0u);
}

}  // namespace guest::movement
