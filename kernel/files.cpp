// Opening, reading, writing and flushing guest files on the host.
#include "kernel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/dispatcher_objects.h"
#include "kernel/handles.h"
#include "kernel/kernel_exports.h"
#include "kernel/nt_status.h"
#include "kernel/run_lock.h"
#include "platform/log.h"
#include "runtime/diagnostics.h"

namespace {

// These bits are tested one by one in the options argument, so they combine: 0x1040 asks for a
// non-directory that is deleted on close.
constexpr uint32_t kOptionDirectory = 0x1;
constexpr uint32_t kOptionNonDirectory = 0x40;
constexpr uint32_t kOptionDeleteOnClose = 0x1000;
constexpr uint32_t kAttributeReadOnly = 0x1;

// kOpen and kOverwrite need an existing file, kCreate needs the name to be free, and the other
// three accept either case.
enum : uint32_t { kSupersede = 0, kOpen = 1, kCreate = 2, kOpenIf = 3, kOverwrite = 4, kOverwriteIf = 5 };
// Goes into the second word of the status block when an open succeeds. The values start at 1, so
// they differ from the 0 that a failed open stores there.
enum : uint32_t { kOpened = 1, kCreated = 2, kOverwritten = 3 };

std::once_flag watch_once;
uint32_t watch_read_address = 0;
bool apc_warning_given = false;

// Stores the same status it returns, so a caller can refuse an open in one statement. The guest's
// handle pointer is left untouched.
uint32_t FailOpen(const std::string& guest_path, uint32_t block, uint32_t status) {
    if (FileTraceEnabled()) LogLine("open %s -> %08X", guest_path.c_str(), status);
    SetIoStatus(block, status, 0);
    return status;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// No offset, or -2: the current position; -1: the end of the file; else that offset.
void SeekForTransfer(const GuestFile& file, uint32_t offset_address) {
    // The seek moves the descriptor's own position, which later transfers on the handle continue
    // from: after a full read of 0x100 bytes at 0x200, a read without an offset starts at 0x300.
    if (offset_address == 0) return;
    int64_t offset = ReadGuest<int64_t>(offset_address);
    if (offset == -2) return;
    if (offset == -1)
        lseek(file.fd, 0, SEEK_END);
    else
        lseek(file.fd, offset, SEEK_SET);
}

// Transfers never reach past the end of the guest address space.
uint32_t ClampToGuestSpace(uint32_t buffer, uint32_t length) {
    // With 0x100 bytes left above the buffer, a length of 0x400 becomes 0x100. The narrowing cast
    // loses nothing, because it is reached only when the room is smaller than a 32-bit length.
    uint64_t room = kGuestSpaceSize - buffer;
    return length > room ? static_cast<uint32_t>(room) : length;
}

// Moves up to length bytes between the host file and guest memory. The run lock is
// released meanwhile, so other guest threads run while this one waits for the disk.
uint64_t TransferWithoutRunLock(int fd, uint32_t buffer, uint32_t length, bool writing, bool* failed) {
    uint64_t transferred = 0;
    *failed = false;
    // The caller must hold the run lock here, and its own reference to the file, since another
    // thread may close the handle during the transfer. The loop is left only through its condition
    // or a break, so the lock is always taken back below.
    ReleaseGuestRunLock();
    // A host read into a write-watched page fails instead of trapping, so while a
    // watch is armed reads land in a bounce buffer and are copied in by ordinary stores.
    std::vector<uint8_t> bounce;
    // Writes only read guest memory, so they go direct. An empty vector doubles as the sign for
    // the direct path.
    if (!writing && WriteWatchArmed()) bounce.resize(65536);
    // The host may move fewer bytes than asked, so the loop goes on from where it got to. A
    // bounced read of 150000 bytes takes at least three rounds: 65536, 65536 and 18928.
    while (transferred < length) {
        uint8_t* at = GuestPtr(buffer) + transferred;
        ssize_t n;
        if (!bounce.empty()) {
            uint64_t chunk = std::min<uint64_t>(bounce.size(), length - transferred);
            n = read(fd, bounce.data(), chunk);
            if (n > 0) std::memcpy(at, bounce.data(), static_cast<size_t>(n));
        } else {
            n = writing ? write(fd, at, length - transferred) : read(fd, at, length - transferred);
        }
        // A signal arrived before any byte moved, so the same step is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes from a read means end of file and just leaves the count short. Zero from a
        // write counts as a failure, and the break below keeps it from looping forever. Bytes
        // moved earlier stay in the count.
        if (n < 0 || (n == 0 && writing)) *failed = true;
        if (n <= 0) break;
        transferred += static_cast<uint64_t>(n);
    }
    AcquireGuestRunLock();
    return transferred;
}

uint32_t CreateFileHandle(std::shared_ptr<GuestFile> file) {
    HandleRecord record;
    record.kind = kHandleFile;
    record.file = std::move(file);
    return CreateHandle(record);
}

uint32_t OpenGuestFile(uint32_t handle_pointer, uint32_t object_attributes, uint32_t block, uint32_t attributes,
                       uint32_t disposition, uint32_t options) {
    std::string guest_path = GuestPathFromObjectAttributes(object_attributes);
    ResolvedPath resolved;
    // The last argument asks for the raw index, so a path that names a whole volume comes back
    // with raw_partition at 0 or above.
    PathResolution resolution = ResolveGuestPath(guest_path, &resolved, true);
    if (resolution == PathResolution::kNoDevice) {
        if (FileTraceEnabled()) LogLine("open %s: no such device", guest_path.c_str());
        SetIoStatus(block, kStatusPathNotFound, 0);
        return kStatusPathNotFound;
    }
    if (resolution == PathResolution::kInvalidName) return FailOpen(guest_path, block, kStatusNameInvalid);

    // Until a handle is made this is the only reference, so each early return below destroys the
    // object, and its destructor closes whatever was opened.
    auto file = std::make_shared<GuestFile>();
    file->guest_path = guest_path;
    file->host_path = resolved.host_path;

    // A raw volume ignores disposition and options: it is opened for reading and writing, its
    // image is created on demand, and the guest is told kOpened either way.
    if (resolved.raw_partition >= 0) {
        file->raw_partition = resolved.raw_partition;
        // Bounds the zero fill in NtReadFile, since the image file itself may be much shorter than
        // the partition.
        file->raw_size = kHddPartitionTable[resolved.raw_partition].length;
        // A new image file is sparse: nothing is written until the guest writes.
        file->fd = open(file->host_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (file->fd < 0) {
            SetIoStatus(block, kStatusAccessDenied, 0);
            return kStatusAccessDenied;
        }
        uint32_t handle = CreateFileHandle(file);
        WriteGuestU32(handle_pointer, handle);
        SetIoStatus(block, 0, kOpened);
        if (FileTraceEnabled()) LogLine("open %s -> handle %X (raw volume)", guest_path.c_str(), handle);
        return 0;
    }

    struct stat st;
    bool exists = stat(file->host_path.c_str(), &st) == 0;
    bool is_directory = exists && S_ISDIR(st.st_mode);

    if (!exists) {
        if (disposition == kOpen || disposition == kOverwrite) {
            // For a missing /hdd/save/x.bin the folder is /hdd/save. If that exists only the name
            // is reported as not found, otherwise the path is.
            std::string folder = file->host_path.substr(0, file->host_path.rfind('/'));
            return FailOpen(guest_path, block, IsFolder(folder) ? kStatusNameNotFound : kStatusPathNotFound);
        }
        // The dispositions left at this point would create something, which a read-only drive must
        // refuse.
        if (resolved.read_only) return FailOpen(guest_path, block, kStatusAccessDenied);
    } else {
        if (is_directory && (options & kOptionNonDirectory)) {
            if (FileTraceEnabled()) LogLine("open %s -> %08X", guest_path.c_str(), kStatusFileIsDirectory);
            SetIoStatus(block, kStatusFileIsDirectory, 0);
            return kStatusFileIsDirectory;
        }
        if (!is_directory && (options & kOptionDirectory)) return FailOpen(guest_path, block, kStatusNotADirectory);
        // This has to be settled here, because the directory branch below does not look at the
        // disposition and would open an existing folder.
        if (disposition == kCreate) {
            if (FileTraceEnabled()) LogLine("open %s -> %08X", guest_path.c_str(), kStatusNameCollision);
            SetIoStatus(block, kStatusNameCollision, 0);
            return kStatusNameCollision;
        }
        // kOpen and kOpenIf leave an existing file as it is, while the others would truncate it.
        // Directories pass because their branch never truncates.
        if (resolved.read_only && !(disposition == kOpen || disposition == kOpenIf || is_directory))
            return FailOpen(guest_path, block, kStatusAccessDenied);
    }
    file->read_only = resolved.read_only;

    uint32_t information = kOpened;
    if (is_directory || (options & kOptionDirectory)) {
        if (!exists) {
            // Only the last component is created, so mkdir fails when the parent folder is
            // missing.
            if (mkdir(file->host_path.c_str(), 0755) != 0) return FailOpen(guest_path, block, kStatusPathNotFound);
            information = kCreated;
        }
        file->is_directory = true;
        file->fd = open(file->host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        // Write access follows the drive's read-only flag, not an argument from the guest.
        int flags = O_CLOEXEC | (file->read_only ? O_RDONLY : O_RDWR);
        switch (disposition) {
            case kSupersede:
            case kOverwriteIf:
                flags |= O_CREAT | O_TRUNC;
                information = exists ? kOverwritten : kCreated;
                break;
            case kCreate:
                // O_EXCL makes the host refuse a file that appeared after the stat above, instead
                // of opening it.
                flags |= O_CREAT | O_EXCL;
                information = kCreated;
                break;
            case kOpenIf:
                if (!file->read_only) flags |= O_CREAT;
                information = exists ? kOpened : kCreated;
                break;
            case kOverwrite:
                flags |= O_TRUNC;
                information = kOverwritten;
                break;
            default:
                information = kOpened;
                break;
        }
        // The mode counts only when the open creates the file. Even with 0444 the creating
        // descriptor may write, so the guest can still fill a new read-only file; the permission
        // bits apply to later opens.
        mode_t mode = (attributes & kAttributeReadOnly) ? 0444 : 0644;
        file->fd = open(file->host_path.c_str(), flags, mode);
        file->delete_on_close = (options & kOptionDeleteOnClose) && !file->read_only;
    }
    if (file->fd < 0) {
        // Saved at once, because the logging in FailOpen could overwrite errno.
        int error = errno;
        // The destructor runs on return and would otherwise unlink a host file that this call
        // never managed to open.
        file->delete_on_close = false;
        bool denied = error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY || error == EBUSY;
        return FailOpen(guest_path, block, denied ? kStatusAccessDenied : kStatusNameNotFound);
    }

    uint32_t handle = CreateFileHandle(file);
    WriteGuestU32(handle_pointer, handle);
    SetIoStatus(block, 0, information);
    if (FileTraceEnabled())
        LogLine("open %s -> handle %X (%s)", guest_path.c_str(), handle, file->host_path.c_str());
    return 0;
}

uint32_t WatchReadAddress() {
    // The variable is read once, as hexadecimal: "1F000" watches 0x1F000. Unset or unparsable text
    // leaves 0, which means no watch.
    std::call_once(watch_once, [] {
        const char* text = std::getenv("TW_WATCH_READ");
        if (text) watch_read_address = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    });
    return watch_read_address;
}

}  // namespace

// Runs when the last reference goes, so a delete on close waits for a transfer still in progress
// on another thread. A failed open leaves fd at -1 and there is nothing to close.
GuestFile::~GuestFile() {
    if (fd >= 0) close(fd);
    if (delete_on_close && !is_directory) unlink(host_path.c_str());
}

void SetIoStatus(uint32_t block, uint32_t status, uint32_t information) {
    if (block == 0) return;
    WriteGuestU32(block, status);
    WriteGuestU32(block + 4, information);
}

// Call this after SetIoStatus, so that a guest thread woken by the event finds the status block
// already filled in.
void CompleteIo(uint32_t event_handle, uint32_t apc_routine) {
    if (event_handle != 0) {
        if (uint32_t object = HandleToObject(event_handle)) SignalEventObject(object);
    }
    if (apc_routine != 0 && !apc_warning_given) {
        apc_warning_given = true;
        LogLine("warning: I/O completion APCs are not delivered");
    }
}

uint32_t NtCreateFile(GuestContext* ctx) {
    return OpenGuestFile(KernelArg(ctx, 1), KernelArg(ctx, 3), KernelArg(ctx, 4), KernelArg(ctx, 6),
                         KernelArg(ctx, 8), KernelArg(ctx, 9));
}

uint32_t NtOpenFile(GuestContext* ctx) {
    // The disposition is fixed to kOpen, so this call never creates a file or folder.
    return OpenGuestFile(KernelArg(ctx, 1), KernelArg(ctx, 3), KernelArg(ctx, 4), 0, kOpen, KernelArg(ctx, 6));
}

uint32_t NtReadFile(GuestContext* ctx) {
    uint32_t handle = KernelArg(ctx, 1);
    uint32_t event = KernelArg(ctx, 2);
    uint32_t apc = KernelArg(ctx, 3);
    uint32_t block = KernelArg(ctx, 5);
    uint32_t buffer = KernelArg(ctx, 6);
    uint32_t length = ClampToGuestSpace(buffer, KernelArg(ctx, 7));
    // Our own reference keeps the file open if another thread closes the handle meanwhile.
    std::shared_ptr<GuestFile> file = LookupGuestFile(handle);
    if (!file) {
        if (FileTraceEnabled()) LogLine("read handle %X: invalid handle", handle);
        return kStatusInvalidHandle;
    }
    // Must come before the transfer, which reads from the descriptor's current position.
    SeekForTransfer(*file, KernelArg(ctx, 8));

    bool failed = false;
    uint64_t transferred = TransferWithoutRunLock(file->fd, buffer, length, false, &failed);

    if (!failed && file->raw_partition >= 0 && transferred < length) {
        // The image file holds only what was written; the rest of the partition reads as zero.
        int64_t position = lseek(file->fd, 0, SEEK_CUR);
        // Say the partition is 0x1000 long, the image holds 0x400 and the guest reads 0x800 at
        // 0x200. The host gives 0x200, the position is 0x400 and 0xC00 is left, so the fill is cut
        // to the 0x600 still wanted. Past the partition's end the signed result is negative and
        // nothing is filled.
        int64_t left = static_cast<int64_t>(file->raw_size) - position;
        uint64_t fill = left > 0 ? static_cast<uint64_t>(left) : 0;
        if (fill > length - transferred) fill = length - transferred;
        std::memset(GuestPtr(buffer) + transferred, 0, fill);
        // Steps over the filled part so that the next sequential read continues after it, at 0xA00
        // in that example.
        lseek(file->fd, static_cast<off_t>(fill), SEEK_CUR);
        transferred += fill;
    }
    // End of file is reported only when nothing at all was read: asking for 0x100 with 0x40 left
    // succeeds with a count of 0x40. A zero-length read also succeeds.
    uint32_t status = failed ? kStatusUnsuccessful : (transferred > 0 || length == 0) ? 0 : kStatusEndOfFile;

    uint32_t watch = WatchReadAddress();
    // The watch logs a matching read even with tracing off. It tests the requested range, not the
    // bytes received, and the 64-bit sum cannot wrap for a buffer near the top of the 32-bit
    // range.
    if (FileTraceEnabled() || (watch != 0 && watch >= buffer && uint64_t{watch} < uint64_t{buffer} + length)) {
        // The position is now past the data, so subtracting the count gives the offset where the
        // read began.
        int64_t position = lseek(file->fd, 0, SEEK_CUR);
        LogLine("read handle %X -> %08X+%X, file offset %llX, got %X", handle, buffer, length,
                static_cast<unsigned long long>(position - static_cast<int64_t>(transferred)),
                static_cast<uint32_t>(transferred));
    }
    SetIoStatus(block, status, static_cast<uint32_t>(transferred));
    CompleteIo(event, apc);
    return status;
}

uint32_t NtWriteFile(GuestContext* ctx) {
    uint32_t event = KernelArg(ctx, 2);
    uint32_t apc = KernelArg(ctx, 3);
    uint32_t block = KernelArg(ctx, 5);
    uint32_t buffer = KernelArg(ctx, 6);
    uint32_t length = ClampToGuestSpace(buffer, KernelArg(ctx, 7));
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    if (!file) return kStatusInvalidHandle;
    // Raw volumes pass this test, because their open returns before read_only is set.
    if (file->read_only) return kStatusAccessDenied;
    SeekForTransfer(*file, KernelArg(ctx, 8));

    bool failed = false;
    uint64_t transferred = TransferWithoutRunLock(file->fd, buffer, length, true, &failed);

    // Any host write error is reported as a full disk; the count still includes what was written
    // before it.
    uint32_t status = failed ? kStatusDiskFull : 0;
    SetIoStatus(block, status, static_cast<uint32_t>(transferred));
    CompleteIo(event, apc);
    return status;
}

uint32_t NtFlushBuffersFile(GuestContext* ctx) {
    std::shared_ptr<GuestFile> file = LookupGuestFile(KernelArg(ctx, 1));
    if (!file) return kStatusInvalidHandle;
    // Files on a read-only drive have no writes to flush, and directories are skipped too; both
    // still report success.
    if (!file->read_only && !file->is_directory) fsync(file->fd);
    SetIoStatus(KernelArg(ctx, 2), 0, 0);
    return 0;
}

void RegisterFileFunctions() {
    // Every handler has the same signature and fetches its own arguments, so a wrong number here
    // would still compile and show up only when the guest makes the call.
    RegisterKernelFunction(190, NtCreateFile);
    RegisterKernelFunction(202, NtOpenFile);
    RegisterKernelFunction(219, NtReadFile);
    RegisterKernelFunction(236, NtWriteFile);
    RegisterKernelFunction(198, NtFlushBuffersFile);
    RegisterKernelFunction(211, NtQueryInformationFile);
    RegisterKernelFunction(226, NtSetInformationFile);
    RegisterKernelFunction(210, NtQueryFullAttributesFile);
    RegisterKernelFunction(218, NtQueryVolumeInformationFile);
    RegisterKernelFunction(207, NtQueryDirectoryFile);
    RegisterKernelFunction(196, NtDeviceIoControlFile);
    RegisterKernelFunction(200, NtFsControlFile);
    RegisterKernelFunction(67, IoCreateSymbolicLink);
    RegisterKernelFunction(69, IoDeleteSymbolicLink);
    RegisterKernelFunction(91, IoDismountVolumeByName);
    RegisterKernelFunction(203, NtOpenSymbolicLinkObject);
    RegisterKernelFunction(215, NtQuerySymbolicLinkObject);
}
