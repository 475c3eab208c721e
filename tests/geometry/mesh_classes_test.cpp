/*
 * An empty test that passes once the engine fakes header compiles.
 */
#include <gtest/gtest.h>
#include "support/engine_fakes.h"
namespace TW_TEST_FILE_ID {
TEST(Placeholder, Builds) {}
}
