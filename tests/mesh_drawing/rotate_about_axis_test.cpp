#include "mesh_drawing/drawing_fixture.h"
