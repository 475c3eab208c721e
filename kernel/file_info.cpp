// File and volume information, directory listing and device control.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kernel/files.h"
#include "kernel/kernel_exports.h"
#include "kernel/nt_status.h"
#include "kernel/rtl.h"
#include "platform/host_text.h"
#include "platform/log.h"

namespace {

// Must be a power of two for the mask in AllocationSize, and must equal the 32 sectors of 512
// bytes that NtQueryVolumeInformationFile reports.
constexpr uint64_t kAllocationUnit = 0x4000;
constexpr uint32_t kVolumeSerial = 0x54573031;
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

// Rounds up to whole units: 0 stays 0, 1 and 16384 give 16384, and 16385 gives 32768.
uint64_t AllocationSize(uint64_t size) { return (size + kAllocationUnit - 1) & ~(kAllocationUnit - 1); }

uint64_t ToFileTime(int64_t seconds, uint32_t nanoseconds) {
    // Counts in 100 ns steps, so up to 99 ns are cut off: 1 second and 550 ns add 10000005 to the
    // epoch offset.
    return static_cast<uint64_t>(seconds * 10000000 + nanoseconds / 100 + kUnixEpochAsFileTime);
}

timespec FromFileTime(uint64_t file_time) {
    int64_t ticks = static_cast<int64_t>(file_time) - kUnixEpochAsFileTime;
    timespec ts;
    ts.tv_sec = ticks / 10000000;
    ts.tv_nsec = (ticks % 10000000) * 100;
    // Division rounds towards zero, so times before 1970 can leave a negative remainder, which is
    // not a valid tv_nsec. One tick before the epoch gives 0 s and -100 ns, corrected to -1 s and
    // 999999900 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
    }
    return ts;
}

void WriteU64(uint32_t address, uint64_t value) { WriteGuest<uint64_t>(address, value); }

void ZeroGuest(uint32_t address, uint32_t length) { std::memset(GuestPtr(address), 0, length); }

// Fills the 56-byte record shared by the path query and information class 34. The write time is
// used twice, for the last write and for the change time.
void FillNetworkOpenInfo(uint32_t record, const HostFileInfo& info) {
    WriteU64(record + 0, info.creation_time);
    WriteU64(record + 8, info.access_time);
    WriteU64(record + 16, info.write_time);
    WriteU64(record + 24, info.write_time);
    WriteU64(record + 32, AllocationSize(info.size));
    WriteU64(record + 40, info.size);
    WriteGuestU32(record + 48, info.attributes);
    WriteGuestU32(record + 52, 0);
}

// Console wildcards, without regard to case: '*' any run, '?' one character.
bool WildcardMatch(const char* pattern, const char* name) {
    // Remembers only the latest '*' and the name position where its run ends. For "a*c" against
    // "abcc", the star first covers nothing, then "b", and after the early match of "c" it grows
    // to "bc" so that the last "c" ends both strings.
    const char* star = nullptr;
    const char* resume = nullptr;
    // Folds only A to Z; all other bytes must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    while (*name) {
        // Tested before the literal comparison, so a '*' in the pattern is always a wildcard, even
        // where the name has one too.
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?' || (*pattern && lower(*pattern) == lower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            // On a mismatch the latest star takes one more character and matching resumes right
            // after it. Earlier stars never need another try.
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    // The name is used up here, so the pattern must be too, apart from trailing stars that match
    // nothing.
    return *pattern == 0;
}

// "save.*" fails against "save" at the missing dot, so a second try drops the last two characters
// of the mask and compares "save" with "save".
bool MatchesMask(const std::string& mask, const std::string& name) {
    if (WildcardMatch(mask.c_str(), name.c_str())) return true;
    // "name.*" matches "name" too, so "*.*" matches every name.
    if (mask.size() >= 2 && mask.compare(mask.size() - 2, 2, ".*") == 0)
        return WildcardMatch(mask.substr(0, mask.size() - 2).c_str(), name.c_str());
    return false;
}

// The times and attributes come from the path, but the size depends on the kind of file: the
// recorded size for a raw partition, the open descriptor for a regular file, and the path's record
// for a directory. If the path query fails, info holds its default values.
void FileSize(const GuestFile& file, uint64_t* size, HostFileInfo* info) {
    if (!QueryHostFileInfo(file.host_path, info)) *info = HostFileInfo{};
    *size = info->size;
    if (file.raw_partition >= 0) {
        *size = file.raw_size;
    } else if (!file.is_directory) {
        struct stat st;
        if (fstat(file.fd, &st) == 0) *size = static_cast<uint64_t>(st.st_size);
    }
}

bool FillHostFileInfo(int dir_fd, const char* path, HostFileInfo* info) {
    struct statx sx;
    // On failure nothing has been written to info, so callers must check the result before using
    // it.
    if (statx(dir_fd, path, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
    info->access_time = ToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    info->write_time = ToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // The returned mask says which fields the file system really supplied; the birth time may not
    // be read without this check.
    if (sx.stx_mask & STATX_BTIME) {
        info->creation_time = ToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    } else {
        // No birth time on this file system: the older of the change and write times.
        uint64_t change = ToFileTime(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
        info->creation_time = change < info->write_time ? change : info->write_time;
    }
    info->is_directory = S_ISDIR(sx.stx_mode);
    // The guest sees directories with size 0, whatever size the host gives them.
    info->size = info->is_directory ? 0 : sx.stx_size;
    // Windows attribute bits: 0x10 directory, 0x20 archive, 0x1 read-only. A file without the
    // owner's write permission gives 0x21, a directory without it 0x11.
    uint32_t attributes = info->is_directory ? 0x10 : 0x20;
    if (!(sx.stx_mode & S_IWUSR)) attributes |= 0x1;
    info->attributes = attributes & 0xB7;
    return true;
}

}  // namespace

bool QueryHostFileInfo(const std::string& host_path, HostFileInfo* info) {
    return FillHostFileInfo(AT_FDCWD, host_path.c_str(), info);
}

// Looks the name up relative to an open directory, so a listing keeps working from that directory
// without composing a path.
bool QueryHostFileInfoAt(int dir_fd, const std::string& name, HostFileInfo* info) {
    return FillHostFileInfo(dir_fd, name.c_str(), info);
}

// Classes follow NT numbering: 4 basic, 5 standard, 6 internal, 14 position, 34 network open. The
// first switch settles the sizes and rejects unknown classes, the second fills the buffer. Early
// error returns leave the I/O status block unwritten.
uint32_t NtQueryInformationFile(GuestContext* ctx) {
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    uint32_t block = KernelArg(ctx, 2);
    uint32_t buffer = KernelArg(ctx, 3);
    uint32_t length = KernelArg(ctx, 4);
    uint32_t information_class = KernelArg(ctx, 5);
    if (!file) return kStatusInvalidHandle;
    uint64_t size = 0;
    HostFileInfo info;
    FileSize(*file, &size, &info);

    uint32_t required = 0, written = 0;
    switch (information_class) {
        case 4: required = written = 40; break;
        case 5: required = written = 24; break;
        case 6: written = 8; break;
        case 7: case 16: case 17: written = 4; break;
        case 14: written = 8; break;
        case 34: required = written = 56; break;
        default:
            LogLine("NtQueryInformationFile: class %u not supported (%s)", information_class, file->guest_path.c_str());
            return kStatusInvalidParameter;
    }
    if (length < required) return kStatusLengthMismatch;
    switch (information_class) {
        case 4:
            WriteU64(buffer + 0, info.creation_time);
            WriteU64(buffer + 8, info.access_time);
            WriteU64(buffer + 16, info.write_time);
            WriteU64(buffer + 24, info.write_time);
            WriteGuestU32(buffer + 32, info.attributes);
            WriteGuestU32(buffer + 36, 0);
            break;
        // Reports one link, no pending deletion, and the directory flag at offset 21, after the
        // allocation and file sizes.
        case 5:
            WriteU64(buffer + 0, AllocationSize(size));
            WriteU64(buffer + 8, size);
            WriteGuestU32(buffer + 16, 1);
            WriteGuestU8(buffer + 20, 0);
            WriteGuestU8(buffer + 21, file->is_directory ? 1 : 0);
            WriteGuestU16(buffer + 22, 0);
            break;
        case 6: WriteU64(buffer, reinterpret_cast<uint64_t>(file.get())); break;
        // Seeking by 0 from the current place returns the position without moving it. The host
        // descriptor's own offset is the guest's file position.
        case 14: WriteU64(buffer, static_cast<uint64_t>(lseek(file->fd, 0, SEEK_CUR))); break;
        case 34:
            FillNetworkOpenInfo(buffer, info);
            // Replaces the size taken from the path with the one FileSize determined for the open
            // file.
            WriteU64(buffer + 40, size);
            break;
        // Serves classes 7, 16 and 17, each a single 32-bit value answered as 0.
        default: WriteGuestU32(buffer, 0); break;
    }
    SetIoStatus(block, 0, written);
    return 0;
}

// Two kinds of exit: a break goes through SetIoStatus at the end, while a direct return leaves the
// status block untouched.
uint32_t NtSetInformationFile(GuestContext* ctx) {
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    uint32_t block = KernelArg(ctx, 2);
    uint32_t buffer = KernelArg(ctx, 3);
    uint32_t information_class = KernelArg(ctx, 5);
    if (!file) return kStatusInvalidHandle;

    uint32_t result = 0;
    switch (information_class) {
        case 4:  // basic: times; the host keeps no settable creation time
            if (!file->read_only && !file->is_directory) {
                uint64_t access = ReadGuest<uint64_t>(buffer + 8);
                uint64_t write = ReadGuest<uint64_t>(buffer + 16);
                timespec times[2];
                // A zero time means "leave unchanged", which UTIME_OMIT expresses to futimens.
                // Entry 0 is the access time, entry 1 the write time.
                times[0] = access ? FromFileTime(access) : timespec{0, UTIME_OMIT};
                times[1] = write ? FromFileTime(write) : timespec{0, UTIME_OMIT};
                futimens(file->fd, times);
            }
            break;
        // Accepted without any action; the host file takes space as it is written.
        case 19:  // allocation
            break;
        case 10: {  // rename
            if (file->read_only) return kStatusAccessDenied;
            bool replace = ReadGuestU8(buffer) != 0;
            // The rename record holds the replace flag at 0, a root directory handle at 4 and the
            // new name as an ANSI string from 8.
            std::string guest_path = ComposeGuestPath(ReadGuestU32(buffer + 4), ReadGuestAnsiString(buffer + 8));
            ResolvedPath target;
            PathResolution resolution = ResolveGuestPath(guest_path, &target, false);
            // Only a bad name, a missing device or a read-only target stops the rename here; a
            // target that does not exist yet is the normal case and passes.
            if (resolution == PathResolution::kInvalidName) return kStatusNameInvalid;
            if (resolution == PathResolution::kNoDevice || target.read_only) return kStatusPathNotFound;
            if (target.host_path == file->host_path) break;  // the same file: nothing to move
            // With RENAME_NOREPLACE the host checks for an existing target and renames in one
            // step, so a file created in between is not overwritten.
            int done = replace ? rename(file->host_path.c_str(), target.host_path.c_str())
                               : renameat2(AT_FDCWD, file->host_path.c_str(), AT_FDCWD, target.host_path.c_str(),
                                           RENAME_NOREPLACE);
            if (done != 0) {
                result = kStatusNameCollision;
            } else {
                // Later calls work from these stored paths, such as the time query or rmdir, so
                // they must follow the rename.
                file->host_path = target.host_path;
                file->guest_path = guest_path;
            }
            break;
        }
        case 13: {  // disposition
            if (file->read_only) return kStatusCannotDelete;
            bool remove = ReadGuestU8(buffer) != 0;
            // A file is only marked, and a later call with 0 takes the mark away again. A
            // directory is removed at once, and rmdir refuses if it is not empty.
            if (!file->is_directory)
                file->delete_on_close = remove;
            else if (remove && rmdir(file->host_path.c_str()) != 0)
                result = kStatusCannotDelete;
            break;
        }
        case 14:  // position
            lseek(file->fd, static_cast<off_t>(ReadGuest<uint64_t>(buffer)), SEEK_SET);
            break;
        case 20:  // end of file; the position stays where it was
            if (file->read_only) return kStatusAccessDenied;
            // Can shrink or grow the file; a grown part reads as zeros.
            if (ftruncate(file->fd, static_cast<off_t>(ReadGuest<uint64_t>(buffer))) != 0)
                result = (errno == ENOSPC || errno == EFBIG) ? kStatusDiskFull : kStatusInvalidParameter;
            break;
        default:
            LogLine("NtSetInformationFile: class %u not supported (%s)", information_class, file->guest_path.c_str());
            return kStatusInvalidParameter;
    }
    SetIoStatus(block, result, 0);
    return result;
}

uint32_t NtQueryFullAttributesFile(GuestContext* ctx) {
    std::string guest_path = GuestPathFromObjectAttributes(KernelArg(ctx, 1));
    uint32_t record = KernelArg(ctx, 2);
    ResolvedPath resolved;
    PathResolution resolution = ResolveGuestPath(guest_path, &resolved, false);
    if (resolution == PathResolution::kInvalidName) return kStatusNameInvalid;
    HostFileInfo info;
    // The path query runs only for a resolved path, and info is used only after it succeeded. A
    // host file that cannot be queried is reported the same way as a missing one.
    if (resolution != PathResolution::kResolved || !QueryHostFileInfo(resolved.host_path, &info)) {
        if (FileTraceEnabled()) LogLine("attributes %s: not found", guest_path.c_str());
        return kStatusNameNotFound;
    }
    FillNetworkOpenInfo(record, info);
    return 0;
}

uint32_t NtQueryVolumeInformationFile(GuestContext* ctx) {
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    uint32_t block = KernelArg(ctx, 2);
    uint32_t buffer = KernelArg(ctx, 3);
    uint32_t length = KernelArg(ctx, 4);
    uint32_t information_class = KernelArg(ctx, 5);
    if (!file) return kStatusInvalidHandle;
    bool disc = file->read_only;
    // Fixed figures, not the host's real space. At 16 KiB per unit, a read-only volume shows 448
    // MiB with none free, and any other shows 2 GiB with 1.5 GiB free.
    uint64_t total_units = disc ? 0x7000 : 0x20000;
    uint64_t free_units = disc ? 0 : 0x18000;

    uint32_t size;
    switch (information_class) {
        case 1: size = 24; break;
        case 3: size = 24; break;
        case 4: size = 8; break;
        case 5: size = 16; break;
        case 7: size = 32; break;
        default:
            LogLine("NtQueryVolumeInformationFile: class %u not supported", information_class);
            return kStatusInvalidParameter;
    }
    // Every record is checked against the length, so none is written past the buffer.
    if (length < size) return kStatusLengthMismatch;
    // Clears the whole record first, so the fields not set below read as 0; class 1, for example,
    // sets only the serial.
    ZeroGuest(buffer, size);
    switch (information_class) {
        case 1: WriteGuestU32(buffer + 8, kVolumeSerial); break;
        case 3:
            WriteU64(buffer + 0, total_units);
            WriteU64(buffer + 8, free_units);
            WriteGuestU32(buffer + 16, 32);
            WriteGuestU32(buffer + 20, 512);
            break;
        // NT device types: 2 is a CD-ROM, 7 a disk.
        case 4: WriteGuestU32(buffer + 0, disc ? 2 : 7); break;
        // Holds the longest name length, 42, then the length of the file system name and its 4
        // characters without a terminator, which fills the 16 bytes exactly.
        case 5:
            WriteGuestU32(buffer + 4, 42);
            WriteGuestU32(buffer + 8, 4);
            std::memcpy(GuestPtr(buffer + 12), "FATX", 4);
            break;
        case 7:
            WriteU64(buffer + 0, total_units);
            WriteU64(buffer + 8, free_units);
            // Free space appears twice, as the amount open to the caller and the amount on the
            // volume; the two are equal here.
            WriteU64(buffer + 16, free_units);
            WriteGuestU32(buffer + 24, 32);
            WriteGuestU32(buffer + 28, 512);
            break;
    }
    SetIoStatus(block, 0, size);
    return 0;
}

// Returns one entry per call. The first call or a restart takes a snapshot of the matching names
// into the file object, and later calls step through it with listing_next.
uint32_t NtQueryDirectoryFile(GuestContext* ctx) {
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    uint32_t event = KernelArg(ctx, 2);
    uint32_t apc = KernelArg(ctx, 3);
    uint32_t block = KernelArg(ctx, 5);
    uint32_t buffer = KernelArg(ctx, 6);
    uint32_t length = KernelArg(ctx, 7);
    uint32_t information_class = KernelArg(ctx, 8);
    uint32_t mask_address = KernelArg(ctx, 9);
    bool restart = (KernelArg(ctx, 10) & 0xFF) != 0;
    if (!file || !file->is_directory) return kStatusInvalidHandle;
    if (information_class != 1) {
        LogLine("NtQueryDirectoryFile: class %u not supported", information_class);
        return kStatusInvalidParameter;
    }

    // The mask is read only when a listing starts; on later calls the argument is ignored and the
    // old snapshot goes on.
    if (restart || !file->listing_started) {
        std::string mask = ReadGuestAnsiString(mask_address);
        if (mask.empty()) mask.push_back('*');
        file->listing.clear();
        file->listing_next = 0;
        file->listing_started = true;
        // The mask is matched against names only; it never becomes part of a host path.
        if (DIR* dir = opendir(file->host_path.c_str())) {
            // Names are matched in guest text but stored in host form, because the host form is
            // needed to query each file later.
            while (dirent* entry = readdir(dir))
                if (MatchesMask(mask, HostTextToGuest(entry->d_name))) file->listing.push_back(entry->d_name);
            closedir(dir);
        }
        // No match at the start gives kStatusNoSuchFile. A further call without restart finds the
        // same empty list and gives kStatusNoMoreFiles.
        if (file->listing.empty()) {
            SetIoStatus(block, kStatusNoSuchFile, 0);
            return kStatusNoSuchFile;
        }
    }

    for (;;) {
        if (file->listing_next >= file->listing.size()) {
            SetIoStatus(block, kStatusNoMoreFiles, 0);
            return kStatusNoMoreFiles;
        }
        const std::string& host_name = file->listing[file->listing_next++];
        if (host_name == "." || host_name == "..") continue;
        HostFileInfo info;
        if (!QueryHostFileInfoAt(file->fd, host_name, &info)) continue;  // gone since the listing started
        std::string name = HostTextToGuest(host_name);
        if (length < 64 + name.size()) return kStatusBufferTooSmall;
        // A next-entry offset of 0 marks this as the only record in the buffer.
        WriteGuestU32(buffer + 0, 0);
        WriteGuestU32(buffer + 4, 0);
        WriteU64(buffer + 8, info.creation_time);
        WriteU64(buffer + 16, info.access_time);
        WriteU64(buffer + 24, info.write_time);
        WriteU64(buffer + 32, info.write_time);
        // In this record the file size comes before the allocation size, the reverse of the order
        // in FillNetworkOpenInfo.
        WriteU64(buffer + 40, info.size);
        WriteU64(buffer + 48, AllocationSize(info.size));
        WriteGuestU32(buffer + 56, info.attributes);
        WriteGuestU32(buffer + 60, static_cast<uint32_t>(name.size()));
        std::memcpy(GuestPtr(buffer + 64), name.data(), name.size());
        // The name follows the 64 fixed bytes without a terminator, so "a.txt" gives a length of
        // 69.
        SetIoStatus(block, 0, static_cast<uint32_t>(64 + name.size()));
        // Comes after the record and status block are filled in, so whoever is notified finds the
        // results complete.
        CompleteIo(event, apc);
        return 0;
    }
}

uint32_t NtDeviceIoControlFile(GuestContext* ctx) {
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    uint32_t block = KernelArg(ctx, 5);
    uint32_t code = KernelArg(ctx, 6);
    uint32_t output = KernelArg(ctx, 9);
    uint32_t output_length = KernelArg(ctx, 10);
    // The partition number must be tested for being 0 or more before it indexes the table, since a
    // negative value marks a file that is not a raw partition.
    if (code == 0x74004 && file && file->raw_partition >= 0 && output_length >= 32) {
        const PartitionExtent& extent = kHddPartitionTable[file->raw_partition];
        ZeroGuest(output, 32);
        WriteU64(output + 0, extent.start);
        WriteU64(output + 8, extent.length);
        // The start of the partition again, counted in 512-byte sectors.
        WriteGuestU32(output + 16, static_cast<uint32_t>(extent.start / 512));
        WriteGuestU32(output + 20, static_cast<uint32_t>(file->raw_partition));
        WriteGuestU8(output + 24, 0x0C);
        WriteGuestU8(output + 26, 1);
        SetIoStatus(block, 0, 32);
        return 0;
    }
    // Fixed disk geometry, answered without looking at the handle: 973 cylinders of 255 tracks
    // with 63 sectors of 512 bytes, or 8003197440 bytes in all.
    if (code == 0x70000 && output_length >= 24) {
        WriteU64(output + 0, 973);
        WriteGuestU32(output + 8, 12);
        WriteGuestU32(output + 12, 255);
        WriteGuestU32(output + 16, 63);
        WriteGuestU32(output + 20, 512);
        SetIoStatus(block, 0, 24);
        return 0;
    }
    // The handle may be invalid here, so the path is printed only when there is a file.
    LogLine("NtDeviceIoControlFile(%s, code %08X) not supported", file ? file->guest_path.c_str() : "?", code);
    SetIoStatus(block, kStatusInvalidDeviceRequest, 0);
    return kStatusInvalidDeviceRequest;
}

uint32_t NtFsControlFile(GuestContext* ctx) {
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    uint32_t block = KernelArg(ctx, 5);
    uint32_t code = KernelArg(ctx, 6);
    // The Windows codes to lock, unlock and dismount a volume. They succeed without doing
    // anything, and the handle is used only for the log line below.
    if (code == 0x90018 || code == 0x9001C || code == 0x90020) {
        SetIoStatus(block, 0, 0);
        return 0;
    }
    LogLine("NtFsControlFile(%s, code %08X) not supported", file ? file->guest_path.c_str() : "?", code);
    SetIoStatus(block, kStatusInvalidDeviceRequest, 0);
    return kStatusInvalidDeviceRequest;
}
