/*
 * Runs the built program once and looks for its title on stderr.
 */
#include <gtest/gtest.h>

#include "support/child_process.h"

TEST(Smoke, ProgramStartsAndLogsItsTitle) {
    ChildResult r = RunChild({TW_TARNWICK_EXE, "--install"});
    EXPECT_NE(r.err.find("Tarnwick Vavedi 0.9.0"), std::string::npos) << r.err;
}
