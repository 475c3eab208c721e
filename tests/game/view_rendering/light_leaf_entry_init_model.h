// light_leaf_entry_init (guest 0x158c70; its own description calls it
// view_actor_entry_construct), as that description gives it: this-call (24-byte entry; frame,
// actor, first, second): +0..+8 = vector3_transform_point_by_coords48(frame, the actor's
// location +620); +12 = the actor; +20 = second; +16 = first; eax = the entry. Here first is
// the next entry and second the flag.
#pragma once
#include "actor_grid_model_helpers.h"
#include "vector3_transform_point_by_coords48_model.h"

namespace models {
inline uint32_t ApplyLightLeafEntryInit(ModelMemory& m, uint32_t entry, uint32_t frame, uint32_t actor, uint32_t next,
                                        uint32_t flag) {
    PutVec3f(m, entry, ModelVector3TransformPointByCoords48(ReadFrame48(m, frame), ReadVec3f(m, actor + 620)));
    m.PutU32(entry + 12, actor);
    m.PutU32(entry + 20, flag);
    m.PutU32(entry + 16, next);
    return entry;
}
}  // namespace models
