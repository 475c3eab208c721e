// What a range removal of a growable array would write, for the removers that go on after
// a bounds assertion returns: the assertions do not return in the game, and where one does
// here a run that would destroy or move elements outside the array stops the program
// instead, while a run that writes nothing goes on as the guest's does (an empty run, the
// destructors' run of 0 and their own negative count, a run whose loop and move are empty).
// Counts, indices and sums are the guest's signed 32-bit words.
#pragma once
#include "runtime/kit/kit.h"

namespace guest {
// dyn_array_remove (index, n, element size) on an array of `count` elements: nothing for
// n = 0; otherwise a move of (count - index - n) x size bytes (32-bit, taken unsigned) to
// element index. True when that move writes a byte outside the count's elements.
inline bool RemovalMoveWritesOutside(uint32_t count, uint32_t index, uint32_t n, uint32_t size) {
    if (n == 0) return false;
    const uint32_t bytes = (count - index - n) * size;
    if (bytes == 0) return false;
    const int64_t start = static_cast<int64_t>(S32(index)) * size;
    return start < 0 || start + bytes > static_cast<int64_t>(S32(count)) * size;
}

// A destroy loop from index while the index is below index + n (the sum wrapped, signed):
// true when it destroys an element outside the count's.
inline bool RangeLoopWritesOutside(uint32_t count, uint32_t index, uint32_t n) {
    if (S32(index) >= S32(index + n)) return false;
    return S32(index) < 0 || S32(index + n) > S32(count);
}

// A destroy loop of n steps (signed) from element index on: true when it destroys an
// element outside the count's.
inline bool CountedLoopWritesOutside(uint32_t count, uint32_t index, uint32_t n) {
    if (S32(n) <= 0) return false;
    return S32(index) < 0 || static_cast<int64_t>(S32(index)) + S32(n) > S32(count);
}
}  // namespace guest
