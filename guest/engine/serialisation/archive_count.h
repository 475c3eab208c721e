// The check of an element count read from an archive: a negative count, or one whose
// bytes would not fit the guest's address space, is a damaged file and never becomes a
// reallocation. Shared by the copies of the object-reference array serialiser.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
inline bool ArchiveCountDamaged(uint32_t count, uint32_t element_size) {
    return S32(count) < 0 || static_cast<uint64_t>(count) * element_size > 0xFFFFFFFFull;
}
}  // namespace guest
