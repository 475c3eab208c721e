/*
 * Starts the real program and small guest programs as child processes and judges them mainly by
 * exit code and standard error, while DiscRootFolder and RunInstallCommandWith are called directly
 * in the test process. Tests of the file search build fresh temp folders, so the program finds
 * just what the test put there. The box test needs a console, so it drives its child by hand
 * through a pseudo-terminal. The install tests pass in fake installers that change a progress
 * record while the command polls it.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "program/startup.h"
#include "support/child_process.h"

namespace TW_TEST_FILE_ID {

// A folder with game/default.xbe and game/entry.lin (their contents do not matter here).
std::string FolderWithGameFiles() {
    std::string folder = MakeTempFolder("startup");
    mkdir((folder + "/game").c_str(), 0755);
    WriteFileBytes(folder + "/game/default.xbe", "not really an XBE");
    WriteFileBytes(folder + "/game/entry.lin", "level");
    return folder;
}

// Puts the program's path in front of args as argv[0] and runs it in folder, so that relative
// paths such as game/default.xbe are looked up there.
ChildResult RunTarnwick(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> argv{TW_TARNWICK_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.working_folder = folder;
    options.timeout_seconds = 30;
    return RunChild(argv, options);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command-line cases, the install cases and the data folder's creation are one table
// in tests/setup/install_command_test.cpp.

TEST(Startup, OnAConsoleWithADisplayTheTextWaitsInABox) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display (the test command starts Xvfb)";
    const std::string empty = MakeTempFolder("startup");
    int terminal = -1;
    // The child gets the pseudo-terminal as its standard input, output and error, so it sees a
    // console; what it prints is read back from terminal.
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child must leave through _exit: a return would go on running the tests in a second
        // copy of this process.
        if (chdir(empty.c_str()) != 0) _exit(127);
        // Keeps the search away from the user's own data folder, where real game files could be
        // found.
        setenv("XDG_DATA_HOME", (empty + "/data").c_str(), 1);
        execl(TW_TARNWICK_EXE, TW_TARNWICK_EXE, "missing.xbe", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Read the terminal until the text is there, then give the program time to end if it would.
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Contains(seen, "there is no missing.xbe in") && std::chrono::steady_clock::now() < deadline) {
        pollfd p{terminal, POLLIN, 0};
        // A poll that times out after 200 ms goes back to the loop condition, so the deadline
        // holds even when the program prints nothing.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[512];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    // With WNOHANG this is 0 while the child still runs and its pid once it has ended, so it must
    // be asked before the kill.
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    kill(-pid, SIGKILL);  // the program and its box (forkpty made it a session of its own)
    // Reaps the killed child; if the call above already did, this one just fails.
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_TRUE(Contains(seen, "The game files were not found: there is no missing.xbe")) << seen;
    EXPECT_EQ(ended, 0) << "the program ended instead of waiting for its box to be closed";
}

TEST(Startup, SetupWithoutAConsoleEndsAtOnceEvenWithGoodFiles) {
    ChildResult r = RunTarnwick({"--setup"}, FolderWithGameFiles());
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_FALSE(Contains(r.err, "The game files were not found"));
    EXPECT_FALSE(Contains(r.err, "FATAL")) << "ends before the guest machine is built";
}

TEST(Startup, TheDataFolderBecomesCurrentWhenTheGameIsNotHere) {
    // Game files (not the release) in the data folder, the program started from an empty folder.
    const std::string home = MakeTempFolder("startup-home");
    const std::string data = home + "/tarnwick-vavedi";
    mkdir(data.c_str(), 0700);
    mkdir((data + "/game").c_str(), 0755);
    WriteFileBytes(data + "/game/default.xbe", "not really an XBE");
    WriteFileBytes(data + "/game/entry.lin", "level");
    ChildOptions options;
    options.working_folder = MakeTempFolder("startup");
    // The variable names the parent folder: the program adds tarnwick-vavedi itself, which is why
    // data has that last part.
    options.env = {{"XDG_DATA_HOME", home}};
    ChildResult r = RunChild({TW_TARNWICK_EXE}, options);
    // It found the (bad) game/default.xbe there, so the text is about that file.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Contains(r.err, "Tarnwick Vavedi 0.9.0\ndata folder: " + data + "\n")) << r.err;
    EXPECT_FALSE(Contains(r.err, "The game files were not found")) << r.err;
    EXPECT_TRUE(Contains(r.err, "game/default.xbe has SHA-256 ")) << r.err;
}

// The root is everything up to and including the last separator, and slash and backslash both
// count. A bare file name gives ".", and a path that ends in a separator comes back unchanged.
TEST(Startup, DiscRootIsTheXbesFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"game/default.xbe", "game/"},  {"default.xbe", "."},        {"/abs/path/x.xbe", "/abs/path/"},
        {"d:\\dir\\x.xbe", "d:\\dir\\"}, {"a/b\\c/d\\x.xbe", "a/b\\c/d\\"}, {"folder/", "folder/"},
    };
    for (auto [path, root] : cases) EXPECT_EQ(DiscRootFolder(path), root) << path;
}

// Holds each state long enough for the 200 ms poll to see it at least once.
void Hold() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

// Plays an install through its phases on a fixed timetable. With a total of 200 the percentage is
// half the done bytes: 30 gives 15 %, 34 gives 17 % and no new line, and 70 jumps to 35 % with one
// line, not one for each ten passed.
bool StagedInstaller(const std::string& source, InstallProgress& p, std::string& error) {
    p.total_bytes = 200;
    p.done_bytes = 100;  // 50 %, but still preparing: no line
    Hold();
    p.phase = 1;
    for (uint64_t done : {10, 30, 34, 70, 200}) {  // 5 % (no line), 15 %, 17 % (same tens), 35 %, 100 %
        p.done_bytes = done;
        Hold();
    }
    // The count stays at 200 here, so leaving the copying phase must not print 100 % again.
    p.phase = 2;
    Hold();
    // Success depends on the source, so exit code 0 also shows that the argument after --install
    // reached the installer.
    return source == "good";
}

bool FailingInstaller(const std::string&, InstallProgress&, std::string& error) {
    error = "The disc image cannot be read.";
    return false;
}

// Lets string literals fill a main-style argv; nothing may write through these pointers.
char* Arg(const char* s) { return const_cast<char*>(s); }

TEST(Startup, InstallerPrintsOneLinePerTensDigitWhileCopying) {
    char* argv[] = {Arg("tarnwick"), Arg("--install"), Arg("good"), nullptr};
    testing::internal::CaptureStdout();
    int code = RunInstallCommandWith(3, argv, StagedInstaller);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out,
              "Copying the game files: 15%\nCopying the game files: 35%\nCopying the game files: 100%\n"
              "The game files are set up.\n");
}

TEST(Startup, AFailedInstallPrintsItsSentenceAndExitsOne) {
    char* argv[] = {Arg("tarnwick"), Arg("--install"), Arg("bad.iso"), nullptr};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This installer never touches the progress record, so standard output must stay empty.
    int code = RunInstallCommandWith(3, argv, FailingInstaller);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err, "The disc image cannot be read.\n");
    EXPECT_EQ(out, "");
}

// Programs built like tarnwick around their own guest code and test game folder.
TEST(Startup, BootsTheEntryFunctionAndEndsTheMainThread) {
    ChildResult r = RunChild({GUEST_BOOT_PROGRAM, GUEST_BOOT_PROGRAM_XBE});
    // The 0 comes from the host thread that boot_test_entry starts, which ends the process after
    // 300 ms.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "starting guest at 00011000\n")) << r.err;
    // boot_test_entry leaves 600DB007 in eax when it finds the boot return marker on top of the
    // stack, and BAD0B007 otherwise.
    EXPECT_TRUE(Contains(r.err, "boot thread finished (eax 600DB007)\n")) << r.err;
}

// The cases fail at different points: the file's entry differs from the expected one, no function
// exists at the entry, or the guest code runs and then resumes outside the boot call.
TEST(Startup, StartUpStopsClearlyWhereTheEntryCannotRun) {
    struct Case {
        std::vector<std::string> argv;
        std::map<std::string, std::string> env;
        std::string fatal;
    };
    const Case cases[] = {
        {{GUEST_ENTRY_MISMATCH_PROGRAM, GUEST_ENTRY_MISMATCH_PROGRAM_XBE}, {},
         std::string("FATAL: ") + GUEST_ENTRY_MISMATCH_PROGRAM_XBE +
             " has entry 00011040 but the translated code expects 00011000\n"},
        {{GUEST_NO_ENTRY_PROGRAM, GUEST_NO_ENTRY_PROGRAM_XBE}, {}, "FATAL: no translated function at entry 00011040\n"},
        {{GUEST_BOOT_PROGRAM, GUEST_BOOT_PROGRAM_XBE},
         {{"TW_TEST_BOOT_MODE", "resume"}},
         "FATAL: a guest exception handler resumed at 00011234 outside every frame of the boot call\n"},
    };
    for (const Case& c : cases) {
        ChildOptions options;
        options.env = c.env;
        ChildResult r = RunChild(c.argv, options);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, c.fatal)) << r.err;
        EXPECT_TRUE(Contains(r.err, "loaded ")) << "gets through loading\n" << r.err;
    }
}

}  // namespace TW_TEST_FILE_ID
