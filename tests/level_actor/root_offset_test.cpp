#include "actor_tick_fixture.h"
