// Opening files that the player or another program may have replaced with
// something else: only regular files are used, and a named pipe never blocks.
#pragma once
#include <cstdint>
#include <cstdio>

enum class RegularFileState { kOpened, kMissing, kNotRegular, kFailed };

struct RegularFile {
    RegularFileState state = RegularFileState::kMissing;
    FILE* file = nullptr;  // set when opened; the caller closes it
    uint64_t size = 0;
};

// Opens a file for binary reading when it is a regular file (a link to one counts).
RegularFile OpenRegularFileForReading(const char* path);
// Creates or truncates a file for binary writing. Refuses (null) when the path
// holds anything but a regular file, or when it cannot be opened.
FILE* OpenRegularFileForWriting(const char* path);
