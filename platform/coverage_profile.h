// Coverage builds (scripts/coverage) link clang's profile runtime, which writes a
// process's counters when it exits normally.
#pragma once

// Writes the counters so far to the process's profile, as a normal exit does. A
// process that ends with _exit calls it first. In other builds it does nothing.
void WriteCoverageProfile();
