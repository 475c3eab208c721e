/*
 * Works out the user's data folder, creates folders and makes paths absolute. An absolute
 * XDG_DATA_HOME wins over the home folder, and an empty string means that no folder was found.
 * Finding the path creates nothing on disk; that is left to MakeUserFolder.
 */
#include "platform/data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    // No usable HOME (a service or a stripped environment): the account's own entry.
    struct passwd entry;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves this null. The
    // entry's strings live in the local buffer, so the result must be copied out before returning.
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}
}  // namespace

std::string DataFolderPath() {
    // Relative values of the XDG variables are invalid and are ignored.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        std::string home = HomeFolder();
        if (home.empty()) return {};
        base = home + "/.local/share";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + kDataFolderName;
}

bool MakeUserFolder(const std::string& path, std::string& reason) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        reason = "it exists but is not a folder";
        return false;
    }
    // Each missing element is made in turn, so that missing parents get the same mode.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        // The search starts at index 1 to skip the root slash: "/a/b" makes "/a", then "/a/b".
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    // EEXIST is also what mkdir reports for a plain file, so only this check proves that the path
    // is a folder.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        reason = "it exists but is not a folder";
        return false;
    }
    return true;
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

std::string AbsolutePathFrom(const std::string& folder, const std::string& path) {
    // An empty folder, as CurrentFolder gives on failure, leaves the path relative.
    if (path.empty() || path[0] == '/' || folder.empty()) return path;
    return folder.back() == '/' ? folder + path : folder + "/" + path;
}
