/*
 * Passes once EngineFixture can be set up and torn down.
 */
#include <gtest/gtest.h>

#include "support/engine_fakes.h"

namespace TW_TEST_FILE_ID {
using MeshTest = EngineFixture;
TEST_F(MeshTest, Builds) {}
}  // namespace TW_TEST_FILE_ID
