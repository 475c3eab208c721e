// What the reach tests and the reachability tests read alike: the fresh CheckResult of
// their moves and line checks, and an actor's two zone tests.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// Every field of the 44-byte CheckResult 0 but the time (+36), 1.0, and the item (+40), -1.
inline void CheckResultInit(uint32_t record) {
    for (uint32_t c = 0; c < 36; c += 4) Write32(record + c, 0);
    Write32(record + 36, 0x3F800000u);
    Write32(record + 40, 0xFFFFFFFFu);
}
// The 0x20 zone: of the flags at +1288 of the record at +616, 0x20 set and 0x10 clear.
inline bool InZone20(uint32_t actor) { return (Read32(Read32(actor + 616) + 1288) & 0x30) == 0x20; }
// A closed zone (bit 0x40 of the zone's +1200) that is not the actor's own (the zone's
// +1136 against the actor's +1436).
inline bool ClosedToActor(uint32_t zone, uint32_t actor) {
    return (Read8(zone + 1200) & 0x40) != 0 && Read32(zone + 1136) != Read32(actor + 1436);
}
}  // namespace guest
