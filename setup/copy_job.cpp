// The copy job: checks the source, then copies every file into "game.partial" and only
// then puts that folder in place as "game", keeping the previous "game" under a new name.
#include <strings.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/log.h"
#include "setup/installer.h"

namespace fs = std::filesystem;

namespace {
// Data moves through one 4 MiB buffer whatever the file size, and cancel and progress are handled
// once per such chunk.
constexpr size_t kCopyChunk = 0x400000;
// 256 MiB on top of the plain sum of file sizes, which leaves out what folders and partly filled
// disk blocks take up.
constexpr uint64_t kFreeSpaceMargin = 0x10000000;
const char kPartial[] = "game.partial";

// Asks about the working folder because both "game.partial" and "game" lie there. f_bavail counts
// the blocks an ordinary user may still take, in units of f_frsize. On failure `available` is left
// alone and the caller skips the space check.
bool StatvfsFreeSpace(uint64_t& available) {
    struct statvfs st;
    if (::statvfs(".", &st) != 0) return false;
    available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

// The element size of 1 makes the result a byte count, which the copy loop compares with the
// number it asked for.
size_t StdioRead(void* buffer, size_t n, FILE* from) { return std::fread(buffer, 1, n, from); }

// True when a file named `name` (in any letter case) lies directly in the folder.
bool FolderHasFileIgnoringCase(const fs::path& folder, const char* name) {
    // A folder that is missing or unreadable sets ec, ends the loop and counts as not holding the
    // file; nothing is thrown.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (strcasecmp(it->path().filename().c_str(), name) == 0 && !it->is_directory(ec)) return true;
    }
    return false;
}

// True when `inner` is `outer` or lies below it (both absolute and canonical).
bool IsWithin(const fs::path& inner, const fs::path& outer) {
    // Compares whole path components, not text, so "/a/game" does not count as holding
    // "/a/game.partial". With inner "/a/b/c" and outer "/a/b", outer runs out first and the answer
    // is true; swapped, inner runs out first and it is false.
    auto o = outer.begin();
    for (auto i = inner.begin(); o != outer.end(); ++i, ++o) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Start-up and the check look for these two under their lower-case names.
std::string DestinationName(const SourceFile& file) {
    // Only top-level names change: "Default.XBE" becomes "default.xbe", but "maps/Entry.lin"
    // contains a slash and stays as it is.
    if (file.name.find('/') == std::string::npos) {
        if (strcasecmp(file.name.c_str(), "default.xbe") == 0) return "default.xbe";
        if (strcasecmp(file.name.c_str(), "entry.lin") == 0) return "entry.lin";
    }
    return file.name;
}

// Drops the unfinished copy and returns false, so that callers can return its result directly. A
// failed removal is ignored in favour of the message that led here.
bool FailInstall(std::string& error, const std::string& message) {
    std::error_code ec;
    fs::remove_all(kPartial, ec);
    error = message;
    return false;
}

// Closes the image on every way out of the install, including a failed OpenDiscImage, because
// ReadDiscImage leaves the file open when it reports an error.
struct ImageCloser {
    DiscImage* image;
    ~ImageCloser() { CloseDiscImage(*image); }
};
}  // namespace

// Counts in decimal gigabytes: 4700000000 bytes gives "4.7 GB", and 20000000 bytes gives "0.0 GB".
std::string FormatGigabytes(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    return text;
}

CopyJobHost DefaultCopyJobHost() { return CopyJobHost{StatvfsFreeSpace, StdioRead}; }

bool InstallGameFiles(const std::string& source, InstallProgress& progress, std::string& error) {
    return InstallGameFilesWith(source, progress, error, DefaultCopyJobHost());
}

// All checks come first, and nothing on disk changes until they have passed. The host supplies the
// free-space query and the read function, so a caller can replace either.
bool InstallGameFilesWith(const std::string& source, InstallProgress& progress, std::string& error,
                          const CopyJobHost& host) {
    progress.phase = 0;
    std::error_code ec;
    fs::path from(source);
    // A path that does not exist is not a folder either, so it goes on to OpenDiscImage, which
    // reports why it cannot be opened.
    bool is_folder = fs::is_directory(from, ec);

    std::vector<SourceFile> list;
    DiscImage image;
    ImageCloser closer{&image};
    const char* what;
    if (is_folder) {
        // The player may have chosen the folder that holds a "game" folder.
        if (!FolderHasFileIgnoringCase(from, "default.xbe") && FolderHasFileIgnoringCase(from / "game", "default.xbe"))
            from /= "game";
        // equivalent() compares the folders themselves, so a symbolic link or another spelling of
        // "game" is caught too.
        if (fs::exists("game", ec) && fs::equivalent("game", from, ec) && !ec) {
            error = "This is the program's own \"game\" folder. "
                    "Choose the disc image or the folder you copied the files from.";
            return false;
        }
    }
    // "game.partial" is emptied before and after a copy, so the source may neither lie
    // in it nor hold it.
    fs::path partial = fs::weakly_canonical(fs::absolute(kPartial, ec), ec);
    // weakly_canonical resolves links but accepts a path whose end does not exist, as
    // "game.partial" usually does not at this point.
    fs::path canonical_source = fs::weakly_canonical(fs::absolute(from, ec), ec);
    // An empty path means that resolving failed. It must not reach IsWithin, which answers true
    // for any path when the outer one is empty.
    if (!partial.empty() && !canonical_source.empty()) {
        if (IsWithin(canonical_source, partial)) {
            error = "This lies in the program's own \"game.partial\" folder, which is emptied before copying. "
                    "Choose the disc image or the folder you copied the files from.";
            return false;
        }
        if (is_folder && IsWithin(partial, canonical_source)) {
            error = "This folder holds the program's own folder. "
                    "Choose the disc image or the folder you copied the files from.";
            return false;
        }
    }
    if (!is_folder && strcasecmp(from.filename().c_str(), "default.xbe") == 0) {
        // The game's executable alone is not enough: the level files lie beside it.
        error = "This is the game's default.xbe by itself. Choose the folder that holds it (" +
                fs::absolute(from, ec).parent_path().string() + ") or your disc image.";
        return false;
    }
    if (is_folder) {
        if (!ListSourceFolder(from.string(), list, error)) return false;
        what = "this folder";
    } else {
        if (!OpenDiscImage(image, source, list, error)) return false;
        what = "this disc image";
    }
    if (!CheckSourceFiles(list, is_folder ? nullptr : &image, error, what)) return false;

    uint64_t total = 0;
    for (const SourceFile& f : list) total += f.size;
    uint64_t available = 0;
    // If the query fails, the copy goes ahead and a full disk shows up as a write error. A total
    // of 4000000000 bytes needs 4268435456 available.
    if (host.free_space(available) && available < total + kFreeSpaceMargin) {
        error = "There is not enough free disk space: the game files need " + FormatGigabytes(total) + ", and " +
                FormatGigabytes(available) + " is free on this drive.";
        return false;
    }

    // A run that was killed may have left this folder behind, and its files must not end up in the
    // new "game".
    fs::remove_all(kPartial, ec);
    ec.clear();
    fs::create_directory(kPartial, ec);
    if (ec) {
        error = "The \"game.partial\" folder could not be made: " + ec.message();
        return false;
    }
    // The phase is stored last, so a thread that sees phase 1 also sees this run's totals.
    progress.total_bytes = total;
    progress.done_bytes = 0;
    progress.phase = 1;
    std::vector<unsigned char> buffer(kCopyChunk, 0);

    for (const SourceFile& file : list) {
        fs::path destination = fs::path(kPartial) / DestinationName(file);
        if (file.is_directory) {
            fs::create_directories(destination, ec);
            continue;
        }
        // An error here needs no check of its own, because opening the file below then fails.
        fs::create_directories(destination.parent_path(), ec);
        FILE* out = std::fopen(destination.c_str(), "wbe");
        if (!out) return FailInstall(error, "Could not write " + destination.string() + ".");
        // Files from an image share its one handle, which ImageCloser closes; only handles opened
        // per file for a folder source are closed in this loop.
        FILE* in = image.file;
        if (is_folder) {
            in = std::fopen(file.source_path.c_str(), "rbe");
            if (!in) {
                std::fclose(out);
                return FailInstall(error, "Could not read " + file.source_path + ".");
            }
        }
        bool read_failed = false, write_failed = false;
        // A file of 10000000 bytes takes chunks of 4194304, 4194304 and 1611392. An empty file
        // skips the loop but is still created.
        for (uint64_t copied = 0; copied < file.size;) {
            if (progress.cancel) {
                if (is_folder) std::fclose(in);
                std::fclose(out);
                return FailInstall(error, "Stopped.");
            }
            size_t n = static_cast<size_t>(std::min<uint64_t>(file.size - copied, kCopyChunk));
            // file.offset already includes the partition base, so it is a position in the whole
            // image.
            if (!is_folder && fseeko(in, static_cast<off_t>(file.offset + copied), SEEK_SET) != 0) {
                read_failed = true;
                break;
            }
            // A short read is a failure even at the end of the file, so a source that shrank after
            // it was listed is not installed cut short.
            if (host.read(buffer.data(), n, in) != n) {
                read_failed = true;
                break;
            }
            if (std::fwrite(buffer.data(), 1, n, out) != n) {
                write_failed = true;
                break;
            }
            copied += n;
            progress.done_bytes += n;
        }
        if (is_folder) std::fclose(in);
        // Closing writes out what stdio still holds, so a full disk may first show here.
        bool close_failed = std::fclose(out) != 0;
        if (read_failed) return FailInstall(error, "Reading " + file.name + " failed.");
        if (write_failed || close_failed) return FailInstall(error, "Writing the game files failed (is the disk full?).");
    }

    progress.phase = 2;
    // symlink_status looks at the link itself, so a "game" link with a missing target is moved
    // aside as well.
    if (fs::exists(fs::symlink_status("game", ec))) {
        std::string old = "game.old";
        // With "game.old" and "game.old2" taken, the name becomes "game.old3".
        for (int n = 2; fs::exists(fs::symlink_status(old, ec)); ++n) old = "game.old" + std::to_string(n);
        fs::rename("game", old, ec);
        if (ec) return FailInstall(error, "The old \"game\" folder could not be renamed: " + ec.message());
        LogLine("setup: kept the old game folder as %s", old.c_str());
    }
    // Both names lie in the same folder, so this is a plain rename and "game" never appears half
    // filled.
    fs::rename(kPartial, "game", ec);
    if (ec) return FailInstall(error, "The \"game\" folder could not be made: " + ec.message());
    LogLine("setup: installed %llu bytes from %s", static_cast<unsigned long long>(total), source.c_str());
    return true;
}
