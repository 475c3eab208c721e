// The BSP view pass's surfaces, draw items and child views.
#include "bsp_pass_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace bsp_pass_test;

}  // namespace TW_TEST_FILE_ID
