/*
 * An empty test, so it covers only EngineFixture's own set-up and tear-down.
 */
#include "support/engine_fakes.h"
namespace TW_TEST_FILE_ID {
using ModelTest = EngineFixture;
TEST_F(ModelTest, Builds) {}
}  // namespace TW_TEST_FILE_ID
