#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/sdl_library.h"

namespace TW_TEST_FILE_ID {

bool SdlMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libSDL2") != std::string::npos) return true;
    return false;
}

// Every test case is a process of its own: SDL and its many libraries are loaded by the
// first call that needs them, not at start-up.
TEST(SdlLibrary, IsLoadedByItsFirstUseOnly) {
    EXPECT_FALSE(SdlMapped());
    const SdlLibrary* sdl = SdlIfLoadable();
    ASSERT_NE(sdl, nullptr);
    EXPECT_TRUE(SdlMapped());
    EXPECT_EQ(&Sdl(), sdl);
    EXPECT_NE(sdl->GetError(), nullptr);  // its functions are bound
}

}  // namespace TW_TEST_FILE_ID
