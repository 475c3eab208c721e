#include "support/engine_fakes.h"
