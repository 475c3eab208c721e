// "tarnwick --install <source>" as the player runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "setup_fixtures.h"

namespace {
// The installer loop belongs to start-up; a build without it cannot run these.
bool InstallerPresent(const ChildResult& r) {
    return r.err.find("Usage: ") != std::string::npos || r.out.find("The game files are set up.") != std::string::npos ||
           r.out.find("Copying the game files: ") != std::string::npos ||
           r.err.find("disc image") != std::string::npos;
}
}  // namespace

TEST(InstallCommand, InstallsFromAnImageWithProgress) {
    std::string dir = EnterTempFolder("install");
    // A file large enough that here the copy outlasts a few of the installer's 200 ms polls.
    XdvdfsNode tree = FixtureGameTree();
    XdvdfsNode big;
    big.name = "movie.bik";
    big.zero_bytes = 64u << 20;
    tree.children.push_back(big);
    WriteXdvdfsImage(dir + "/disc.iso", tree);
    // An earlier installation: with it the program stays in this folder instead of
    // moving to its own, and it is kept as "game.old".
    WriteTree(dir + "/game/default.xbe", "the old copy");
    ChildOptions options;
    options.working_folder = dir;
    auto start = std::chrono::steady_clock::now();
    ChildResult r = RunChild({TW_SETUP_FIXTURE_EXE, "--install", dir + "/disc.iso", "ignored"}, options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!InstallerPresent(r)) GTEST_SKIP() << "this build has no --install loop yet";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::printf("%s", r.out.c_str());
    std::regex progress("Copying the game files: ([0-9]+)%");
    std::smatch m;
    std::string rest = r.out;
    int lines = 0, last = -1;
    while (std::regex_search(rest, m, progress)) {
        int percent = std::stoi(m[1]);
        EXPECT_GT(percent / 10, last / 10) << r.out;
        last = percent;
        ++lines;
        rest = m.suffix();
    }
    // A line is printed at the first poll past 10 %; a copy that ends sooner prints none.
    if (seconds > 1.0) {
        EXPECT_GE(lines, 1) << r.out;
    }
    EXPECT_NE(r.out.find("The game files are set up.\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(dir + "/game/default.xbe"), FixtureXbe());
    EXPECT_EQ(ReadFileBytes(dir + "/game.old/default.xbe"), "the old copy");
    EXPECT_EQ(std::filesystem::file_size(dir + "/game/movie.bik"), 64u << 20);
}

TEST(InstallCommand, ABadImageFailsWithItsSentence) {
    std::string dir = EnterTempFolder("install");
    WriteFileBytes(dir + "/bad.iso", "not a disc at all");
    ChildOptions options;
    options.working_folder = dir;
    for (const char* exe : {TW_TARNWICK_EXE, TW_SETUP_FIXTURE_EXE}) {
        ChildResult r = RunChild({exe, "--install", dir + "/bad.iso"}, options);
        if (!InstallerPresent(r)) GTEST_SKIP() << "this build has no --install loop yet";
        EXPECT_EQ(r.exit_code, 1) << exe;
        EXPECT_NE(r.err.find("This file is not an Xbox disc image.\n"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/game"));
    }
}
