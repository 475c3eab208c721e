/*
 * Runs a small child program once per test, in a mode named on its command line, and checks its
 * exit code, its own output and the diagnostic text on its error stream. A child is needed because
 * a mode may crash the process or do its work in the exit handlers. The switches are environment
 * variables, which RunMode sets for that child only.
 */
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {
ChildResult RunMode(const std::string& mode, std::map<std::string, std::string> env = {}) {
    ChildOptions options;
    options.env = std::move(env);
    // Switches inherited from the shell would add reports of their own, so they are removed; a
    // switch passed in env must still reach the child.
    options.unset_env = {"TW_WATCH_WRITE", "TW_PROFILE", "TW_WATCHDOG", "TW_OVERREAD_STACK"};
    return RunChild({DIAGNOSTICS_CHILD, mode}, options);
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}
}  // namespace

TEST(Diagnostics, OverreadOfUserMemoryGetsZeroPagesAndLogsOnlyTheFirstEight) {
    ChildResult r = RunMode("overread", {{"TW_OVERREAD_STACK", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "read 0\n");
    // The child reads ten pages, so two of the zero pages are mapped without a line in the log.
    EXPECT_EQ(Count(r.err, "mapped a zero page"), 8u) << r.err;
    EXPECT_NE(r.err.find("[memory] guest read past allocations at 20000008: mapped a zero page"), std::string::npos);
    // The over-read switch prints both stacks once, at the first over-read.
    EXPECT_EQ(Count(r.err, "host call stack (innermost first):"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "  stack 03FFF000:"), 1u);
}

TEST(Diagnostics, WriteToUnallocatedGuestMemoryIsACrashReport) {
    ChildResult r = RunMode("wild-write");
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.out.find("survived"), std::string::npos);
    EXPECT_NE(r.err.find("*** host access violation (C0000005): guest write of 20000010"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("host call stack (innermost first):"), std::string::npos);
    EXPECT_NE(r.err.find("WriteAt"), std::string::npos) << "the faulting function is named: " << r.err;
    EXPECT_NE(r.err.find("guest thread 7"), std::string::npos);
    EXPECT_NE(r.err.find("guest stack (likely return addresses):"), std::string::npos);
}

TEST(Diagnostics, WatchedWritesAreReportedOncePerCallPathAndStillHappen) {
    ChildResult r = RunMode("watch", {{"TW_WATCH_WRITE", "00100010"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "values 1 2 3\n");
    EXPECT_NE(r.err.find("[watch] page 00100000 protected (allocation 00100000+2000)"), std::string::npos) << r.err;
    // The child writes 00100010 twice in a loop, from one call path, and 00100014 once from
    // another. The write to 00100008 hits the protected page but lies below the watched address,
    // so it gives no line.
    EXPECT_EQ(Count(r.err, "[watch] write to 00100010 (frame 0)"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "[watch] write to 00100014 (frame 0)"), 1u) << r.err;
    EXPECT_EQ(Count(r.err, "[watch] write to 00100008"), 0u);
}

TEST(Diagnostics, WatchInPhysicalMemoryTrapsWritesThroughTheSecondView) {
    ChildResult r = RunMode("watch-physical", {{"TW_WATCH_WRITE", "80100010"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "value 5\n");
    // The report names the address written, F0100010, not the watched alias 80100010.
    EXPECT_NE(r.err.find("[watch] write to F0100010 (frame 0)"), std::string::npos) << r.err;
}

TEST(Diagnostics, WatchOfAnAddressNeverAllocatedDoesNothing) {
    // The child arms 00100000 with size 2000, which ends well below 00900000.
    ChildResult r = RunMode("watch", {{"TW_WATCH_WRITE", "00900000"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("[watch]"), std::string::npos) << r.err;
}

TEST(Diagnostics, ProfilerReportsWhereABusyThreadSpendsItsTime) {
    // The child stays busy for 10.6 s, so this test takes more than ten seconds.
    ChildResult r = RunMode("profile", {{"TW_PROFILE", "7"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_NE(r.err.find("--- profile thread 7, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("samples, self:"), std::string::npos);
    EXPECT_NE(r.err.find("samples, total:"), std::string::npos);
    EXPECT_NE(r.err.find("BusyGuestWork"), std::string::npos) << r.err;
}

TEST(Diagnostics, WatchdogDumpsTheThreadsWhenNoFrameArrives) {
    ChildResult r = RunMode("watchdog", {{"TW_WATCHDOG", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The limit is 1 s and the child sleeps 2.6 s, which leaves 1.6 s for the report to appear.
    EXPECT_NE(r.err.find("*** watchdog: no frames for 1 s (frame 0)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("=== guest thread 7"), std::string::npos) << r.err;
}

// The watchdog may dump while the process leaves through exit(): the thread list
// must still be there after every exit handler has run.
TEST(Diagnostics, ThreadListOutlivesTheExitHandlers) {
    ChildResult r = RunMode("dump-after-exit");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("=== guest thread 7\n"), std::string::npos) << r.err;
}
