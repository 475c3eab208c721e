#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/coverage_profile.h"

void ExitProcessNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    WriteCoverageProfile();
    _exit(code);
}

bool PlatformStderrIsTerminal() { return isatty(2) == 1; }

std::string ExecutablePath() {
    // The thread's own link first: once the main thread has ended (ProgramMain runs on
    // a thread of its own), /proc/self/exe of the exited leader no longer resolves.
    char buffer[PATH_MAX];
    for (const char* link : {"/proc/thread-self/exe", "/proc/self/exe"}) {
        ssize_t n = readlink(link, buffer, sizeof buffer - 1);
        if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    }
    return {};
}

bool HostPathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool SetCurrentFolder(const std::string& folder) { return chdir(folder.c_str()) == 0; }

std::string TempFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string folder = (t && *t) ? t : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}
