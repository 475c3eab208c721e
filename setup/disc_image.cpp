// The Xbox disc-image reader: finds the game partition of an .iso or .xiso image and
// lists its XDVDFS directory tree with the byte range of every file.
//
// The image comes from the player and may be damaged or crafted, so the walk is
// bounded everywhere: each directory table is walked at most once in the whole image
// (a directory that points back at an ancestor or at itself is damage), the tables read
// add up to no more than the image holds, the number of entries is capped, every
// table and file must lie inside the image, and names that could not be a file name
// of their own here (control bytes, separators, "." and "..") are refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "setup/installer.h"

namespace {
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
constexpr size_t kMagicBytes = 20;
constexpr uint64_t kDescriptorOffset = 0x10000;
constexpr uint64_t kSectorBytes = 2048;

const char kNotAnImage[] = "This file is not an Xbox disc image.";
const char kDamaged[] = "The disc image is damaged.";

struct Walk {
    DiscImage* image;
    std::vector<SourceFile>* list;
    std::unordered_set<uint32_t> walked_tables;  // by first sector, for the whole image
    uint64_t table_bytes_left;                   // what the tables may still add up to
};

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool ReadAt(FILE* f, uint64_t offset, void* into, size_t n) {
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(into, 1, n, f) == n;
}

// True when [start, start + size) lies inside the image.
bool InsideImage(const DiscImage& image, uint64_t start, uint64_t size) {
    return start <= image.length && size <= image.length - start;
}

// Disc names are one byte per character (Latin-1); here they become UTF-8. False for a
// name that is not a plain single file name.
bool DiscNameToHost(const unsigned char* bytes, size_t n, std::string& name) {
    name.clear();
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = bytes[i];
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
        if (c < 0x80) {
            name += static_cast<char>(c);
        } else {
            name += static_cast<char>(0xC0 | c >> 6);
            name += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return !name.empty() && name != "." && name != "..";
}

bool WalkXdvdfsDirectory(Walk& walk, uint32_t sector, uint32_t size, const std::string& prefix, int depth) {
    if (size == 0) return true;
    if (depth > kXdvdfsMaxDepth || size > kXdvdfsMaxTableBytes) return false;
    DiscImage& image = *walk.image;
    uint64_t start = image.base + static_cast<uint64_t>(sector) * kSectorBytes;
    if (!InsideImage(image, start, size)) return false;
    if (!walk.walked_tables.insert(sector).second) return false;
    if (size > walk.table_bytes_left) return false;
    walk.table_bytes_left -= size;

    std::vector<unsigned char> table(size, 0);
    if (!ReadAt(image.file, start, table.data(), size)) return false;

    std::vector<bool> seen(size / 4 + 1, false);
    std::vector<uint32_t> pending{0};
    std::string name;
    while (!pending.empty()) {
        uint32_t f = pending.back();
        pending.pop_back();
        if (static_cast<uint64_t>(f) + 14 > size) continue;
        if (seen[f / 4]) continue;
        seen[f / 4] = true;
        const unsigned char* e = table.data() + f;
        uint16_t left = U16(e);
        if (left == 0xFFFF) continue;
        uint16_t right = U16(e + 2);
        uint32_t entry_sector = U32(e + 4);
        uint32_t entry_size = U32(e + 8);
        bool is_directory = (e[12] & 0x10) != 0;
        size_t n = e[13];
        if (static_cast<uint64_t>(f) + 14 + n > size) continue;
        if (!DiscNameToHost(e + 14, n, name)) return false;
        if (walk.list->size() >= kXdvdfsMaxEntries) return false;

        SourceFile file;
        file.name = prefix.empty() ? name : prefix + "/" + name;
        file.is_directory = is_directory;
        file.size = is_directory ? 0 : entry_size;
        file.offset = image.base + static_cast<uint64_t>(entry_sector) * kSectorBytes;
        if (!is_directory && !InsideImage(image, file.offset, file.size)) return false;
        walk.list->push_back(file);

        if (is_directory && !WalkXdvdfsDirectory(walk, entry_sector, entry_size, file.name, depth + 1)) return false;
        if (left != 0) pending.push_back(static_cast<uint32_t>(left) * 4);
        if (right != 0) pending.push_back(static_cast<uint32_t>(right) * 4);
    }
    return true;
}

bool HasMagicAt(FILE* f, uint64_t offset) {
    char bytes[kMagicBytes];
    return ReadAt(f, offset, bytes, kMagicBytes) && std::memcmp(bytes, kMagic, kMagicBytes) == 0;
}
}  // namespace

bool ReadDiscImage(DiscImage& image, FILE* file, std::vector<SourceFile>& list, std::string& error) {
    image.file = file;
    image.base = 0;
    image.length = 0;
    if (fseeko(file, 0, SEEK_END) == 0) {
        off_t end = ftello(file);
        if (end > 0) image.length = static_cast<uint64_t>(end);
    }
    uint64_t base;
    if (HasMagicAt(file, kDescriptorOffset)) {
        base = 0;
    } else if (HasMagicAt(file, kWholeDiscPartitionBase + kDescriptorOffset)) {
        base = kWholeDiscPartitionBase;
    } else {
        error = kNotAnImage;
        return false;
    }
    image.base = base;
    unsigned char root[8];
    if (!ReadAt(file, base + kDescriptorOffset + kMagicBytes, root, sizeof root)) {
        error = kNotAnImage;
        return false;
    }
    Walk walk{&image, &list, {}, image.length - base};
    if (!WalkXdvdfsDirectory(walk, U32(root), U32(root + 4), std::string(), 0)) {
        error = kDamaged;
        return false;
    }
    return true;
}

bool OpenDiscImage(DiscImage& image, const std::string& path, std::vector<SourceFile>& list, std::string& error) {
    // Non-blocking, so that a named pipe chosen by mistake cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "The disc image " + path + " could not be opened: " + std::strerror(errno) + ".";
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        error = kNotAnImage;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        error = "The disc image " + path + " could not be opened: " + std::strerror(errno) + ".";
        ::close(fd);
        return false;
    }
    return ReadDiscImage(image, file, list, error);
}

void CloseDiscImage(DiscImage& image) {
    if (image.file) std::fclose(image.file);
    image.file = nullptr;
}
