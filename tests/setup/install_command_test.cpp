// The built program's command line and "--install <source>" as the player runs them.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "setup_fixtures.h"

namespace fs = std::filesystem;

namespace TW_TEST_FILE_ID {
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the program on a terminal of its own (standard error is a console), without a
// display; returns the exit code and everything it printed.
ChildResult RunOnTerminal(const std::vector<std::string>& argv, const std::string& folder,
                          const std::map<std::string, std::string>& env) {
    ChildResult result;
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[512];
        ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program and its terminal have ended
        result.err.append(buffer, static_cast<size_t>(n));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    // A terminal turns line ends into "\r\n".
    result.err = std::regex_replace(result.err, std::regex("\r\n"), "\n");
    return result;
}

struct Workplace {
    std::string cwd;   // where the program is started
    std::string data;  // its data folder ($XDG_DATA_HOME/tarnwick-vavedi)
};

struct CommandCase {
    const char* what;
    std::string program;
    std::vector<std::string> args;  // "{cwd}" is replaced by the working folder
    std::function<void(const Workplace&)> prepare;
    std::map<std::string, std::string> env;
    bool on_terminal = false;
    int exit_code;
    std::vector<std::string> out_has, err_has, err_lacks;  // "{cwd}" and "{data}" are replaced
    std::function<void(const Workplace&)> check = nullptr;
};

std::string Expand(std::string text, const Workplace& w) {
    for (auto [key, value] : {std::pair{std::string("{cwd}"), w.cwd}, {std::string("{data}"), w.data}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// The process whose command line has this argument (the temporary image path is unique).
// The program's first thread has ended by then, and its own cmdline reads empty; its
// other threads still show it.
pid_t ProcessWithArgument(const std::string& argument) {
    std::error_code ec;
    const std::string wanted = std::string(1, '\0') + argument + std::string(1, '\0');
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code task_ec;
        for (const fs::directory_entry& task : fs::directory_iterator(process.path() / "task", task_ec)) {
            if (Contains(ReadFileBytes((task.path() / "cmdline").string()), wanted))
                return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

// The fixture game with a large file of zeros (sparse in the image), "movie.bik".
XdvdfsNode GameTreeWithMovie(uint64_t bytes) {
    XdvdfsNode tree = FixtureGameTree();
    XdvdfsNode movie;
    movie.name = "movie.bik";
    movie.zero_bytes = bytes;
    tree.children.push_back(movie);
    return tree;
}

void WriteDiscImage(const Workplace& w) { WriteXdvdfsImage(w.cwd + "/disc.iso", FixtureGameTree()); }
void WriteGameFolder(const Workplace& w) { WriteFolderTree(w.cwd + "/copied", FixtureGameTree()); }
void InstallInDataFolder(const Workplace& w) { WriteFolderTree(w.data + "/game", FixtureGameTree()); }

TEST(CommandLine, EveryCaseThroughTheBuiltProgram) {
    const std::string usage_install = " --install <disc image (.iso, .xiso) or folder with the game files>\n";
    const std::string fixture_sha = TW_FIXTURE_XBE_SHA256;
    const CommandCase cases[] = {
        {"help", TW_TARNWICK_EXE, {"--help"}, nullptr, {}, false, 0,
         {std::string("Usage: ") + TW_TARNWICK_EXE + " [--setup | --install", "--version", "{data}"}, {}, {"Tarnwick Vavedi"}},
        {"short help", TW_TARNWICK_EXE, {"-h"}, nullptr, {}, false, 0, {"Usage: "}, {}, {}},
        {"version", TW_TARNWICK_EXE, {"--version"}, nullptr, {}, false, 0, {"Tarnwick Vavedi 0.9.0\n"}, {}, {}},
        {"unknown option", TW_TARNWICK_EXE, {"--frobnicate"}, nullptr, {}, false, 2, {},
         {"unknown option --frobnicate\n", "Usage: "}, {"not found"}},
        // Only the exact, case-sensitive words select a mode.
        {"option in another case", TW_TARNWICK_EXE, {"--Setup"}, nullptr, {}, false, 2, {}, {"unknown option --Setup"}, {}},
        {"install without a source", TW_TARNWICK_EXE, {"--install"}, nullptr, {}, false, 2, {},
         {"Tarnwick Vavedi 0.9.0\n", std::string("Usage: ") + TW_TARNWICK_EXE + usage_install}, {}},
        {"install with two sources", TW_TARNWICK_EXE, {"--install", "disc.iso", "extra"}, WriteDiscImage, {}, false, 2,
         {}, {"\"extra\" is one too many", "Usage: "}, {}},
        {"missing XBE named on the command line", TW_TARNWICK_EXE, {"missing/game.xbe"}, nullptr, {}, false, 1, {},
         {"The game files were not found: there is no missing/game.xbe in {cwd}.\n"}, {"FATAL"}},
        {"no game files, no console", TW_TARNWICK_EXE, {}, nullptr, {}, false, 1, {},
         {"data folder: {data}\n", "The game files were not found: there is no {data}/game/default.xbe.",
          std::string(TW_TARNWICK_EXE) + " --install <disc image or folder>"},
         {"FATAL"},
         [](const Workplace& w) {
             // The data folder was made for the user alone.
             struct stat st;
             ASSERT_EQ(stat(w.data.c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 0777, 0700u);
             EXPECT_TRUE(fs::is_empty(w.cwd));
         }},
        {"no game files on a terminal without a display", TW_TARNWICK_EXE, {}, nullptr, {}, true, 1, {},
         {"The game files were not found", " --install <disc image or folder>"}, {"could not be opened (0)"}},
        {"data folder that cannot be made", TW_TARNWICK_EXE, {}, [](const Workplace& w) { WriteFileBytes(w.data, "a file"); },
         {}, false, 1, {}, {"The folder for the game files, {data}, could not be used: it exists but is not a folder."},
         {}},
        {"messages name the launcher", TW_TARNWICK_EXE, {}, nullptr, {{"TW_LAUNCH_COMMAND", "scripts/run"}}, false, 1,
         {}, {"\n    scripts/run --install <disc image or folder>\n"}, {}},
        // The source is taken from where the player typed it; the files land in the data folder.
        {"install from a relative image path", TW_SETUP_FIXTURE_EXE, {"--install", "disc.iso"}, WriteDiscImage, {},
         false, 0, {"The game files are set up.\n"}, {}, {},
         [](const Workplace& w) {
             EXPECT_EQ(ReadFileBytes(w.data + "/game/default.xbe"), FixtureXbe());
             EXPECT_FALSE(fs::exists(w.cwd + "/game"));
         }},
        {"install from a relative folder path", TW_SETUP_FIXTURE_EXE, {"--install", "copied"}, WriteGameFolder, {},
         false, 0, {"The game files are set up.\n"}, {}, {},
         [](const Workplace& w) { EXPECT_TRUE(fs::exists(w.data + "/game/Maps/Deep/big.dat")); }},
        {"install pointed at default.xbe", TW_SETUP_FIXTURE_EXE, {"--install", "copied/default.xbe"}, WriteGameFolder,
         {}, false, 1, {}, {"This is the game's default.xbe by itself. Choose the folder that holds it ({cwd}/copied)"},
         {}},
        {"install from a missing image", TW_SETUP_FIXTURE_EXE, {"--install", "nowhere.iso"}, nullptr, {}, false, 1, {},
         {"The disc image {cwd}/nowhere.iso could not be opened: No such file or directory.\n"}, {}},
        {"install from a bad image", TW_TARNWICK_EXE, {"--install", "{cwd}/bad.iso"},
         [](const Workplace& w) { WriteFileBytes(w.cwd + "/bad.iso", "not a disc at all"); }, {}, false, 1, {},
         {"This file is not an Xbox disc image.\n"}, {},
         [](const Workplace& w) { EXPECT_FALSE(fs::exists(w.data + "/game")); }},
        // A build without the release's digest says so and names the digest it found.
        {"install without a digest", TW_NO_DIGEST_EXE, {"--install", "disc.iso"}, WriteDiscImage, {}, false, 1, {},
         {"built without the digest", "scripts/build -DTW_XBE_SHA256=" + fixture_sha + "\n"},
         {"not the version this program was made for"},
         [](const Workplace& w) { EXPECT_FALSE(fs::exists(w.data + "/game")); }},
        {"start without a digest", TW_NO_DIGEST_EXE, {}, InstallInDataFolder, {}, false, 1, {},
         {"The default.xbe in \"{data}/game\" has the SHA-256 digest " + fixture_sha,
          "scripts/build -DTW_XBE_SHA256=" + fixture_sha},
         {"not the version this program was made for"}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = MakeTempFolder("cli-home");
        Workplace w{MakeTempFolder("cli"), home + "/tarnwick-vavedi"};
        if (c.prepare) c.prepare(w);
        std::vector<std::string> argv{c.program};
        for (const std::string& a : c.args) argv.push_back(Expand(a, w));
        std::map<std::string, std::string> env = c.env;
        env["XDG_DATA_HOME"] = home;
        ChildResult r;
        if (c.on_terminal) {
            r = RunOnTerminal(argv, w.cwd, env);
        } else {
            ChildOptions options;
            options.working_folder = w.cwd;
            options.env = env;
            options.unset_env = {"TW_LAUNCH_COMMAND"};
            options.timeout_seconds = 60;
            r = RunChild(argv, options);
        }
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        for (const std::string& part : c.out_has) EXPECT_TRUE(Contains(r.out, Expand(part, w))) << part << "\n" << r.out;
        for (const std::string& part : c.err_has) EXPECT_TRUE(Contains(r.err, Expand(part, w))) << part << "\n" << r.err;
        for (const std::string& part : c.err_lacks) EXPECT_FALSE(Contains(r.err, Expand(part, w))) << part << "\n" << r.err;
        if (c.check) c.check(w);
    }
}

TEST(InstallCommand, InstallsFromAnImageWithProgress) {
    std::string dir = EnterTempFolder("install");
    // A file large enough that here the copy outlasts a few of the installer's 200 ms polls.
    WriteXdvdfsImage(dir + "/disc.iso", GameTreeWithMovie(64u << 20));
    // An earlier installation in this folder: with it the program stays here instead of
    // moving to its data folder, and it is kept as "game.old".
    WriteTree(dir + "/game/default.xbe", "the old copy");
    ChildOptions options;
    options.working_folder = dir;
    auto start = std::chrono::steady_clock::now();
    ChildResult r = RunChild({TW_SETUP_FIXTURE_EXE, "--install", dir + "/disc.iso"}, options);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// Ctrl+C or SIGTERM during the copy stops it as the window's Stop button does.
TEST(InstallCommand, AStopSignalEndsTheCopyAndKeepsTheGameFolder) {
    for (auto [signal_number, name] : {std::pair{SIGINT, "Ctrl+C"}, {SIGTERM, "Terminated"}}) {
        SCOPED_TRACE(name);
        const std::string home = MakeTempFolder("stop-home");
        const std::string data = home + "/tarnwick-vavedi";
        const std::string cwd = MakeTempFolder("stop");
        // Long enough to be stopped half-way on any machine here.
        WriteXdvdfsImage(cwd + "/disc.iso", GameTreeWithMovie(1u << 30));
        WriteTree(data + "/game/default.xbe", "the old copy");

        ChildResult r;
        std::thread stopper([&, signal_number = signal_number] {
            // The copy is under way once game.partial holds part of the big file.
            const std::string partial = data + "/game.partial/movie.bik";
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::error_code ec;
            while (!(fs::file_size(partial, ec) > 0 && !ec)) {
                if (std::chrono::steady_clock::now() >= deadline) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (const pid_t pid = ProcessWithArgument(cwd + "/disc.iso")) kill(pid, signal_number);
        });
        ChildOptions options;
        options.working_folder = cwd;
        options.env = {{"XDG_DATA_HOME", home}};
        options.timeout_seconds = 120;
        r = RunChild({TW_SETUP_FIXTURE_EXE, "--install", cwd + "/disc.iso"}, options);
        stopper.join();
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_TRUE(Contains(r.err, std::string("Stopped.\nThe installation was stopped (") + name +
                                        "); the \"game\" folder was left as it was.\n"))
            << r.err;
        EXPECT_FALSE(fs::exists(data + "/game.partial"));
        EXPECT_EQ(ReadFileBytes(data + "/game/default.xbe"), "the old copy");
        EXPECT_FALSE(fs::exists(data + "/game.old"));
    }
}

}  // namespace TW_TEST_FILE_ID
