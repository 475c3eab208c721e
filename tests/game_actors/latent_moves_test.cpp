/*
 * Checks that the attached objects fixture compiles; the test body is empty.
 */
#include "game_actors/attached_objects_fixture.h"
namespace TW_TEST_FILE_ID {
TEST(LatentMovesBuild, Builds) {}
}
