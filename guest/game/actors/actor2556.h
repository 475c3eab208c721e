// The 2,556-byte actor (actor2556, an actor2480 with attached objects and scripted moves):
// its class, vtable and source-file text, its own fields and the inherited ones its moves
// use, and the latent actions its natives start.
#pragma once
#include "guest/game/actors/game_actor_classes.h"

namespace guest {
namespace actor2556 {
constexpr uint32_t kInstanceBytes = 2556;
constexpr uint32_t kVtable = 0x2598b8;
constexpr uint32_t kSourceFile = 0x259538;  // the assertions' file text

// Own fields, after the actor2480 part (which ends at +2480).
constexpr uint32_t kAttachedHead = 2480;   // head of the attached-object list
constexpr uint32_t kTargetOffset = 2536;   // f32x3, the offset from the target actor
constexpr uint32_t kMoveFlags = 2552;      // u8
constexpr uint8_t kMoveMayBackUp = 0x01, kMoveKeepPitch = 0x02, kMoveFacing = 0x08;

// Inherited fields that a scripted move uses.
constexpr uint32_t kMovePhase = 558;       // u8: bits 0-5 the phase, bit 6 no arrival event, bit 7 events on
constexpr uint32_t kMoveProgress = 560;    // the progress word or sub-mode
constexpr uint32_t kAcceptRadius = 564;    // f32

// The latent actions of its move natives (the state frame's latent-action word).
constexpr uint32_t kLatentMoveToPoint671 = 671, kLatentMoveToPoint673 = 673, kLatentMoveToActor675 = 675,
                   kLatentManeuver677 = 677, kLatentMove679 = 679;
}  // namespace actor2556
}  // namespace guest
