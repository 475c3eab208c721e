/*
 * Runs one empty test, exercising only MovementFixture's set-up and tear-down.
 */
#include "movement_fixture.h"
namespace TW_TEST_FILE_ID {
using Mode23 = MovementFixture;
TEST_F(Mode23, Builds) {}
}  // namespace TW_TEST_FILE_ID
