/*
 * Makes each log call in a child process, because the fatal ones end their process, and compares
 * the child's whole standard error exactly, so a lost, extra or split line fails the test.
 */
#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/child_process.h"

TEST(Log, LongLinesAreWrittenWholeAsOneLine) {
    const std::string text(3000, 'y');
    ChildResult r = RunForked([&] {
        LogLine("%s", text.c_str());
        LogLine("short %d", 7);
    });
    EXPECT_EQ(r.err, text + "\nshort 7\n");
}

TEST(Log, FatalErrorCutsItsMessageAndExitsWithoutABox) {
    // Standard error is a pipe here, so no box may wait for a click even with a display.
    const std::string text(2000, 'x');
    ChildResult r = RunForked([&] { FatalError("%s", text.c_str()); }, 20);
    EXPECT_EQ(r.exit_code, 1);
    // The 2000 characters are cut to 1023; the prefix and the newline do not count towards that
    // limit.
    EXPECT_EQ(r.err, "FATAL: " + std::string(1023, 'x') + "\n");
}

TEST(Log, FatalErrorTextWritesTheTextAndExits) {
    ChildResult r = RunForked([] { FatalErrorText("Insert the disc."); }, 20);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Insert the disc.\n");
}

TEST(Log, SilencedLogStillPrintsFatalErrors) {
    ChildResult r = RunForked([] {
        SilenceLog();
        LogLine("dropped %d", 1);
        FatalErrorText("Insert the disc.");
    }, 20);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Insert the disc.\n");
    // SilenceLog ran in the first child only, so this one must call it again.
    r = RunForked([] {
        SilenceLog();
        FatalError("broken %d", 2);
    }, 20);
    EXPECT_EQ(r.err, "FATAL: broken 2\n");
}
