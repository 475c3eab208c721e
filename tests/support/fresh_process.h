// Cases that check what the code under test does once per process (a message
// logged the first time, a cache or an environment variable read at first use)
// need a process where none of it has happened yet, whatever ran before them.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>

// Runs body, prints its failures to standard error (gtest keeps a death-test
// child quiet, and the parent shows the child's standard error) and exits with 1
// if there were any, else 0.
[[noreturn]] inline void RunAndExitWithFailures(void (*body)()) {
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); i++) {
        const testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "?",
                     result.line_number(), result.message());
    }
    std::fflush(nullptr);
    std::_Exit(failed ? 1 : 0);
}

// Runs body in a fresh run of this program: gtest's threadsafe death-test style
// starts the program again for the current case alone (a fork would copy this
// process's state). For cases that check what the code does once per process.
inline void ExpectInFreshProcess(void (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunAndExitWithFailures(body), testing::ExitedWithCode(0), "");
}

// A case whose body runs through ExpectInFreshProcess.
#define FRESH_PROCESS_TEST(suite, name)                                 \
    void suite##_##name##_Body();                                       \
    TEST(suite, name) { ExpectInFreshProcess(suite##_##name##_Body); } \
    void suite##_##name##_Body()
