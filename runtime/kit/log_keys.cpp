/*
 * Holds the program's one set of log keys, all zero until start-up fills it.
 */
#include "runtime/kit/log_keys.h"

LogNativeKeys LogKeys{};
