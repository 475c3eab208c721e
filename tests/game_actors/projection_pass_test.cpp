#include "game_actors/projection_fixture.h"
namespace TW_TEST_FILE_ID {
}
