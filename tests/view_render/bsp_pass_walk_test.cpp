// The BSP view pass's set-up and walk.
#include "bsp_pass_fixture.h"

namespace TW_TEST_FILE_ID {
using namespace bsp_pass_test;

using WalkTest = BspPassTest;

TEST_F(WalkTest, Smoke) {
    nodes = {NodeSpec{}};
    Run();
    EXPECT_EQ(BuiltNodes(), (std::vector<uint32_t>{0}));
}

}  // namespace TW_TEST_FILE_ID
