/*
 * Starts a second copy of the running executable and passes its outcome back as this process's
 * own. StartRelaunchedChild builds the argument and environment arrays before it forks, so the
 * child makes only plain system calls before exec. A close-on-exec pipe tells the parent whether
 * exec worked. The pid it returns goes to WaitForChildAndExit, which does not return.
 */
#include "platform/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform/process.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

// The command line this process was started with, as the kernel recorded it.
// Once the main thread has ended, /proc/self/cmdline reads as empty; the calling
// thread's own view still has it.
std::vector<std::string> OwnCommandLine() {
    std::string all;
    for (const char* path : {"/proc/thread-self/cmdline", "/proc/self/cmdline"}) {
        std::ifstream in(path, std::ios::binary);
        all.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!all.empty()) break;
    }
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        // Empty arguments survive: the five bytes "a", NUL, NUL, "b", NUL give "a", "" and "b".
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// The pointers lead into the strings, so texts must outlive the result and stay unchanged until
// exec.
std::vector<char*> PointerList(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child between fork and exec: only async-signal-safe calls.
void MarkDescriptorsCloseOnExec(int highest) {
    // Marking instead of closing keeps the report pipe usable until exec; the loop is the fallback
    // when the call is refused.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd <= highest; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

pid_t StartRelaunchedChild(const std::vector<std::string>& environment) {
    std::vector<std::string> args = OwnCommandLine();
    if (args.empty()) args.push_back(ExecutablePath());
    std::vector<std::string> env = environment;
    std::vector<char*> argv = PointerList(args);
    std::vector<char*> envp = PointerList(env);
    rlimit files{};
    // A limit of 1024 gives 1023; an unlimited or very large one is capped at 65535 to bound the
    // loop.
    int highest = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 65536
                      ? static_cast<int>(files.rlim_cur) - 1
                      : 65535;
    const pid_t parent = getpid();

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -errno;
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return -error;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before the prctl call would never trigger the death signal, so
        // compare with the pid taken before the fork.
        if (getppid() != parent) _exit(1);  // the parent is already gone
        MarkDescriptorsCloseOnExec(highest);
        execve("/proc/self/exe", argv.data(), envp.data());
        int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    // With this write end left open, the read below would never see end of file after a successful
    // exec.
    close(report[1]);
    int error = 0;
    ssize_t n;
    do n = read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        // Exec failed, so the child is exiting; reap it here, as the caller gets no pid to wait
        // for.
        waitpid(child, nullptr, 0);
        return -error;
    }
    return child;
}

void WaitForChildAndExit(pid_t child) {
    int status = 0;
    pid_t done;
    do done = waitpid(child, &status, 0);
    while (done < 0 && errno == EINTR);
    // Stays 1 if waitpid fails.
    int code = 1;
    if (done == child && WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (done == child && WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
    ExitProcessNow(code);
}
