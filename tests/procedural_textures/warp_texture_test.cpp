#include "plane_warp_fixture.h"
