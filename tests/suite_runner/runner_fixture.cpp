// The cases of the runner's test. TW_FIXTURE_MODE chooses which fail:
//   fault    Fault.Fails fails every time
//   order    Order.Reads fails after Order.Leaves ran in the same process
//   flaky    Flaky.Fails fails the first TW_FIXTURE_FAILS times it runs (a count kept in
//            the file TW_FIXTURE_COUNT), then passes
//   crash    Crash.Aborts ends the process
// Every other case passes; Data.* check the data folder each case gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string Mode() {
    const char* m = std::getenv("TW_FIXTURE_MODE");
    return m ? m : "";
}

bool left_behind = false;

TEST(Order, Leaves) { left_behind = true; }

TEST(Order, Reads) {
    if (Mode() == "order") EXPECT_FALSE(left_behind) << "a case before this one left its state";
}

TEST(Fault, Fails) {
    if (Mode() == "fault") ADD_FAILURE() << "the fault";
}

TEST(Flaky, Fails) {
    if (Mode() != "flaky") return;
    const std::string path = std::getenv("TW_FIXTURE_COUNT");
    int count = 0;
    if (std::ifstream in(path); in) in >> count;
    std::ofstream(path) << count + 1;
    EXPECT_GE(count, std::atoi(std::getenv("TW_FIXTURE_FAILS"))) << "failing run " << count + 1;
}

TEST(Crash, Aborts) {
    if (Mode() == "crash") std::abort();
}

// Each case sees an empty folder of its own, not the one the program was started with.
void CheckDataFolder(const char* name) {
    const char* home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_NE(std::string(home), std::getenv("TW_FIXTURE_OUTER"));
    EXPECT_TRUE(std::filesystem::is_directory(home));
    EXPECT_TRUE(std::filesystem::is_empty(home)) << "a case before this one left files in " << home;
    std::ofstream(std::string(home) + "/" + name) << name;
    std::printf("data folder: %s\n", home);
}

TEST(Data, First) { CheckDataFolder("first"); }
TEST(Data, Second) { CheckDataFolder("second"); }

}  // namespace
