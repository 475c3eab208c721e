// The main function of every test program: gtest's, with a data folder of its own for each
// case. The suite runs all the cases of a program in one process, so a case must not find
// what another left in $XDG_DATA_HOME: each gets a fresh empty folder there while it runs,
// removed when it ends (a death test's child keeps its case's folder).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

class FreshDataHome : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        const char* previous = std::getenv("XDG_DATA_HOME");
        previous_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tw-case-data-home-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        if (!mkdtemp(path.data())) {
            ADD_FAILURE() << "cannot make the case's data folder " << pattern;
            return;
        }
        folder_ = path.data();
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        if (folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
        if (previous_)
            setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

private:
    std::string folder_;
    std::optional<std::string> previous_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    // A death test's child runs one case of its parent, in the folder its parent made.
    if (GTEST_FLAG_GET(internal_run_death_test).empty())
        testing::UnitTest::GetInstance()->listeners().Append(new FreshDataHome);
    return RUN_ALL_TESTS();
}
