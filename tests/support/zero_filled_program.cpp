// Linked into each test program that tests/support/zero_filled_programs.txt lists: its tests
// still lean on zeroed fresh memory, so the fixture gives it zeroes (see guest_fixture.h).
#include "support/guest_fixture.h"

namespace {
[[maybe_unused]] const bool kZeroFilled = (guest_fixture_zero_filled = true);
}  // namespace
