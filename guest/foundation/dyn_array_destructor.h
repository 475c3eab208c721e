// The destructor of a growable array (guard frame without a frame pointer, checks of
// lines 502 and 503, remove all, free the storage, zero the record), shared by the
// array destructors and the exit-time routines that carry one in line.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
struct DestructorSite {
    uint32_t element_size, handler;
    uint32_t assert502_return, assert503_return, remove_return, free_return;
};
// kAt502Report: the frame built, esi = the array, edi = the count. kAfterSizePush: the
// same with the element size (or whatever word is there) pushed for the removal.
// kAtRegisterSaves: the frame registered, from the pushes of ecx, esi and edi on.
enum DestructorEntry { kFromStart, kAtCall503, kStrayBefore502, kEpiloguePopEsi, kAt502Report, kAfterSizePush,
                       kAtRegisterSaves };
// ecx = the array.
void DynArrayDestructorBody(GuestContext* ctx, const DestructorSite& site, DestructorEntry entry);
}  // namespace guest
