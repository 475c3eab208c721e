/*
 * Starts a child, either another program or a forked copy of this process, and gathers what it
 * prints through two pipes. Both ways of starting redirect the child's standard streams and leave
 * the parent in one collecting loop, which also reaps the child. The temporary folders made here
 * go on one list per process, and RunChild adds to it as well.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/coverage_profile.h"

extern char** environ;

namespace {
// The temporary folders this process made, removed when it ends normally or is about to
// end without exit handlers. A forked child shares the list but not the folders'
// lifetime, so only the process that made them removes them.
struct MadeTempFolders {
    // Taken when the list is first used, so a child forked before that owns the list it then
    // starts.
    pid_t owner = getpid();
    std::vector<std::string> paths;
    void RemoveAll() {
        if (getpid() != owner) return;
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        for (const std::string& path : paths) std::filesystem::remove_all(path, ignored);
        paths.clear();
    }
    ~MadeTempFolders() { RemoveAll(); }
};
MadeTempFolders& TempFoldersMade() {
    static MadeTempFolders made;
    return made;
}

// Reads both pipes of a started child until they close or the deadline passes, then reaps it.
ChildResult CollectChild(pid_t pid, int out_pipe[2], int err_pipe[2], int timeout_seconds,
                         const std::string& kill_after_line = {}) {
    // While the parent held a write end, the reads below would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ChildResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        // The deadline covers the whole run, not each wait. Output read so far is kept, and the
        // kill shows as signal 9 with exit_code -1.
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, left) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data still has to be read: the read returns 0, which closes the
            // pipe here. poll skips an entry whose fd is -1.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
        if (!kill_after_line.empty()) {
            size_t at = result.out.find(kill_after_line);
            // The line must be complete: for "ready", the output "ready 80" keeps waiting and
            // "ready 8080\n" kills.
            if (at != std::string::npos && (at == 0 || result.out[at - 1] == '\n') &&
                result.out.find('\n', at) != std::string::npos) {
                kill(pid, SIGKILL);
                break;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

void RedirectChildOutput(int out_pipe[2], int err_pipe[2]) {
    // The copies made by dup2 stay open across execve, while the O_CLOEXEC originals close there.
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
}
}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Order decides who wins: a name both unset and given in options.env ends up set, and
    // unsetting XDG_DATA_HOME still leaves the fresh folder.
    for (auto& name : options.unset_env) env.erase(name);
    // Every child gets a data folder of its own, so no run reads or writes the real
    // ~/.local/share or another test's files; a test that looks into it sets its own.
    env["XDG_DATA_HOME"] = MakeTempFolder("data-home");
    for (auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers reach into env_strings and argv_copy, which must not change before execve.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        RedirectChildOutput(out_pipe, err_pipe);
        // A failed chdir and a failed execve both give exit code 127. execve does not search PATH,
        // so argv[0] has to be a path.
        if (!options.working_folder.empty() && chdir(options.working_folder.c_str()) != 0) _exit(127);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return CollectChild(pid, out_pipe, err_pipe, options.timeout_seconds, options.kill_after_line);
}

ChildResult RunForked(const std::function<void()>& body, int timeout_seconds) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Text still buffered at the fork would be copied into the child and turn up in its collected
    // output.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        RedirectChildOutput(out_pipe, err_pipe);
        body();
        // _exit does not flush stdio, so the output of body would be lost without this.
        std::fflush(stdout);
        std::fflush(stderr);
        WriteCoverageProfile();
        _exit(0);
    }
    return CollectChild(pid, out_pipe, err_pipe, timeout_seconds);
}

std::string MakeTempFolder(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset: tag "data-home" then gives /tmp/tw-data-home-XXXXXX, whose
    // X's mkdtemp overwrites in buf.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tw-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
    TempFoldersMade().paths.push_back(buf.data());
    return buf.data();
}

void RemoveTempFoldersMade() { TempFoldersMade().RemoveAll(); }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
