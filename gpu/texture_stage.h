// What draw assembly records about one texture stage for the renderer: the one
// TextureStageDesc is the draw records' own.
#pragma once
#include "gpu/draw_records.h"
