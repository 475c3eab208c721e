#include "platform/process.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

void ExitProcessNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

bool PlatformStderrIsTerminal() { return isatty(2) == 1; }

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string TempFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string folder = (t && *t) ? t : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}
