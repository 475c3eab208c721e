// Linked into every fuzz target: the program's log would write a line for most of
// the millions of bad inputs, so it is silenced before the first one.
#include "platform/log.h"

namespace {
[[maybe_unused]] const bool log_silenced = (SilenceLog(), true);
}
