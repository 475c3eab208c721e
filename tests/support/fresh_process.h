// Cases that check what the code under test does once per process (a message
// logged the first time, a cache or an environment variable read at first use),
// or that start threads which run until the process ends, need a process where
// none of it has happened yet, whatever ran before them.
#pragma once
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "platform/coverage_profile.h"
#include "support/child_process.h"

// The assertion results of the body running in the child. gtest keeps a
// death-test child quiet, so they are intercepted here and printed to standard
// error, which the parent shows.
inline testing::TestPartResultArray& ChildResults() {
    static testing::TestPartResultArray* results = new testing::TestPartResultArray;
    return *results;
}

inline bool ChildHasFatalFailure() {
    for (int i = 0; i < ChildResults().size(); i++) {
        if (ChildResults().GetTestPartResult(i).fatally_failed()) return true;
    }
    return false;
}

// Runs body and exits with 1 if an assertion failed, else 0.
[[noreturn]] inline void RunAndExitWithFailures(const std::function<void()>& body) {
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &ChildResults());
        body();
    }
    bool failed = false;
    for (int i = 0; i < ChildResults().size(); i++) {
        const testing::TestPartResult& result = ChildResults().GetTestPartResult(i);
        if (!result.failed()) continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n", result.file_name() ? result.file_name() : "?",
                     result.line_number(), result.message());
    }
    RemoveTempFoldersMade();
    std::fflush(nullptr);
    WriteCoverageProfile();
    std::_Exit(failed ? 1 : 0);
}

// Runs body in a fresh run of this program: gtest's threadsafe death-test style
// starts the program again for the current case alone (a fork would copy this
// process's state). For cases that check what the code does once per process.
inline void ExpectInFreshProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunAndExitWithFailures(body), testing::ExitedWithCode(0), "");
}

// A case whose body runs through ExpectInFreshProcess.
#define FRESH_PROCESS_TEST(suite, name)                                 \
    void suite##_##name##_Body();                                       \
    TEST(suite, name) { ExpectInFreshProcess(suite##_##name##_Body); } \
    void suite##_##name##_Body()

// A case of a fixture whose set-up, body and tear-down run through
// ExpectInFreshProcess. gtest sees the suite's cases as plain TESTs, so every case
// of the suite has to be one.
#define FRESH_PROCESS_TEST_F(fixture, name)                                     \
    class fixture##_##name##_Case : public fixture {                            \
    public:                                                                     \
        static void Run() {                                                     \
            fixture##_##name##_Case test;                                       \
            test.SetUp();                                                       \
            if (!ChildHasFatalFailure()) test.TestBody();                        \
            test.TearDown();                                                    \
        }                                                                       \
        void TestBody() override;                                               \
    };                                                                          \
    TEST(fixture, name) { ExpectInFreshProcess(fixture##_##name##_Case::Run); } \
    void fixture##_##name##_Case::TestBody()
