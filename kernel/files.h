// The guest's drives and files: the disc (the XBE's folder, read-only) and the
// hard disk ("hdd" in the working folder), symbolic links, guest paths turned
// into host paths, and the kernel's file functions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/guest_context.h"

// One open guest file or directory. Owned by its handle record (and by any kernel
// function that works on it with the run lock released); the last owner closes it.
struct GuestFile {
    int fd = -1;
    std::string host_path;
    std::string guest_path;          // as composed at open time, before links
    bool is_directory = false;
    bool read_only = false;          // everything on the disc
    bool delete_on_close = false;    // removed from the host when the last owner lets go
    // Directory listing: the matching names taken when the listing started.
    bool listing_started = false;
    std::vector<std::string> listing;
    size_t listing_next = 0;
    int raw_partition = -1;          // -1 for an ordinary file or directory
    uint64_t raw_size = 0;
    ~GuestFile();
};

enum class PathResolution { kResolved, kNoDevice, kInvalidName };

struct ResolvedPath {
    std::string host_path;
    std::string drive_root;   // the host folder the path may not leave
    bool read_only = false;
    int raw_partition = -1;   // set only when a raw index was asked for and the path names one
};

struct PartitionExtent {
    uint64_t start;
    uint64_t length;
};
extern const PartitionExtent kHddPartitionTable[6];

// Sets up the drives: the disc is the folder holding the XBE, the hard disk the folder
// "hdd" in the working folder with Partition1 to Partition5. Once, before guest code runs.
void InitFileSystem(const char* xbe_folder);
const std::string& DiscRoot();
const std::string& HddRoot();
bool FileTraceEnabled();

std::string ComposeGuestPath(uint32_t root_handle, const std::string& name);
std::string GuestPathFromObjectAttributes(uint32_t object_attributes);
// Turns a guest path into a host path that never leaves its drive's folder: links are
// applied, "." and ".." are resolved without leaving the drive, existing components are
// matched without regard to case (new ones keep the guest's case).
PathResolution ResolveGuestPath(const std::string& guest_path, ResolvedPath* out, bool want_raw_index);

std::shared_ptr<GuestFile> LookupGuestFile(uint32_t handle);
void SetIoStatus(uint32_t block, uint32_t status, uint32_t information);
void CompleteIo(uint32_t event_handle, uint32_t apc_routine);

// Guest file times (100 ns since 1601) and attributes from the host.
struct HostFileInfo {
    uint64_t creation_time = 0, access_time = 0, write_time = 0;
    uint64_t size = 0;
    uint32_t attributes = 0;
    bool is_directory = false;
};
bool QueryHostFileInfo(const std::string& host_path, HostFileInfo* info);
bool QueryHostFileInfoAt(int dir_fd, const std::string& name, HostFileInfo* info);

// Kernel functions (stdcall; they read their own stack arguments).
uint32_t NtCreateFile(GuestContext* ctx);
uint32_t NtOpenFile(GuestContext* ctx);
uint32_t NtReadFile(GuestContext* ctx);
uint32_t NtWriteFile(GuestContext* ctx);
uint32_t NtFlushBuffersFile(GuestContext* ctx);
uint32_t NtQueryInformationFile(GuestContext* ctx);
uint32_t NtSetInformationFile(GuestContext* ctx);
uint32_t NtQueryFullAttributesFile(GuestContext* ctx);
uint32_t NtQueryVolumeInformationFile(GuestContext* ctx);
uint32_t NtQueryDirectoryFile(GuestContext* ctx);
uint32_t NtDeviceIoControlFile(GuestContext* ctx);
uint32_t NtFsControlFile(GuestContext* ctx);
uint32_t IoCreateSymbolicLink(GuestContext* ctx);
uint32_t IoDeleteSymbolicLink(GuestContext* ctx);
uint32_t IoDismountVolumeByName(GuestContext* ctx);
uint32_t NtOpenSymbolicLinkObject(GuestContext* ctx);
uint32_t NtQuerySymbolicLinkObject(GuestContext* ctx);
