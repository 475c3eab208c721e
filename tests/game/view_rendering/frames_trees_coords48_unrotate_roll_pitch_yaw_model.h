// coords48_unrotate_roll_pitch_yaw (guest 0x1c7f0), from its description: the inverse order of
// coords48_rotate_yaw_pitch_roll with the transposed frames: roll (Q+8), pitch (Q+0), yaw
// (Q+4). Its model shares the steps of its sibling's and lives with it.
#pragma once
#include "frames_trees_coords48_rotate_yaw_pitch_roll_model.h"
