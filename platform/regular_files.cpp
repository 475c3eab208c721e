#include "platform/regular_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {
// Non-blocking, so that opening a named pipe with no writer (or reader) returns at once.
int OpenNonBlocking(const char* path, int flags) {
    int fd;
    do {
        fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Keeps the descriptor when it is a regular file, with blocking reads and writes again.
FILE* KeepRegular(int fd, const char* mode, uint64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (size) *size = static_cast<uint64_t>(st.st_size);
    FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}
}  // namespace

RegularFile OpenRegularFileForReading(const char* path) {
    RegularFile result;
    int fd = OpenNonBlocking(path, O_RDONLY);
    if (fd < 0) {
        result.state = errno == ENOENT || errno == ENOTDIR ? RegularFileState::kMissing
                       : errno == ENXIO                    ? RegularFileState::kNotRegular
                                                           : RegularFileState::kFailed;
        return result;
    }
    result.file = KeepRegular(fd, "rb", &result.size);
    result.state = result.file ? RegularFileState::kOpened : RegularFileState::kNotRegular;
    return result;
}

FILE* OpenRegularFileForWriting(const char* path) {
    // Look first: opening a device or a pipe for writing can itself have effects.
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    int fd = OpenNonBlocking(path, O_WRONLY | O_CREAT | O_TRUNC);
    return fd < 0 ? nullptr : KeepRegular(fd, "wb", nullptr);
}
