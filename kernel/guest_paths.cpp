// Drives, symbolic links and the resolution of guest paths into host paths.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "kernel/files.h"
#include "kernel/handles.h"
#include "kernel/kernel_exports.h"
#include "kernel/nt_status.h"
#include "kernel/rtl.h"
#include "platform/host_text.h"
#include "platform/log.h"

namespace {

const bool trace_files = std::getenv("TW_TRACE_FILES") != nullptr;

// Both are absolute host paths, set by InitFileSystem. They carry no trailing slash, because
// resolution appends "/" and a name.
std::string disc_root;
std::string hdd_root;
// Link name (lower-cased) -> device path (as given).
std::map<std::string, std::string> symbolic_links;

// A link may lead to another link or to itself, so the number of replacements has to be bounded.
constexpr int kMaxLinkSubstitutions = 8;

// Just A to Z change and the length stays the same, so an offset found in the lowered text is
// valid in the original too. ResolveGuestPath depends on that.
std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The path is the prefix, or the prefix followed by a backslash and more.
bool HasPathPrefix(const std::string& path, const std::string& prefix) {
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '\\';
}

std::string FullHostPath(const std::string& path) {
    std::error_code error;
    // This works on the text alone and follows no host links. Normalising "game/." leaves "game/",
    // which is why trailing slashes are then removed, except for the root "/".
    std::filesystem::path full = std::filesystem::absolute(path.empty() ? "." : path, error).lexically_normal();
    std::string text = full.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Bytes that cannot stand inside one component: separators, NUL and control
// characters, and the characters the console's file systems refuse in names.
bool IsValidComponent(const std::string& component) {
    // The bytes are unsigned so that values from 0x80 up do not count as control characters. NUL
    // is refused before strchr, which would otherwise find it as the end of its own list.
    for (unsigned char c : component) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::strchr("/<>:\"|?*", c) != nullptr) return false;
    }
    return true;
}

// The name of an entry of the host folder equal to the component without regard to
// case: the exact name when it exists, else the smallest matching name, else none.
bool FindEntryIgnoringCase(const std::string& folder, const std::string& component, std::string* found) {
    struct stat st;
    std::string exact = folder + "/" + component;
    // lstat also finds a link whose target is missing, so the name still counts as taken.
    if (lstat(exact.c_str(), &st) == 0) {
        *found = component;
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    std::string wanted = LowerAscii(component);
    bool any = false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // readdir promises no order. Taking the smallest name makes the choice repeatable: of
        // "Save.dat" and "SAVE.dat", a request for "save.dat" gets "SAVE.dat".
        if (LowerAscii(name) == wanted && (!any || name < *found)) {
            *found = name;
            any = true;
        }
    }
    closedir(dir);
    return any;
}

}  // namespace

// Start and length in bytes. Row 0 spans the whole range, and rows 3, 4, 5, 2 and 1 follow each
// other from 0x80000 without gaps up to its end: 0xABE80000 + 0x1312D6000 = 0x1DD156000. Changing
// one length therefore moves its neighbours.
const PartitionExtent kHddPartitionTable[6] = {
    {0x0, 0x1DD156000},       {0xABE80000, 0x1312D6000}, {0x8CA80000, 0x1F400000},
    {0x80000, 0x2EE00000},    {0x2EE80000, 0x2EE00000},  {0x5DC80000, 0x2EE00000},
};

const std::string& DiscRoot() { return disc_root; }
const std::string& HddRoot() { return hdd_root; }
bool FileTraceEnabled() { return trace_files; }

void InitFileSystem(const char* xbe_folder) {
    disc_root = FullHostPath(xbe_folder ? xbe_folder : ".");
    hdd_root = FullHostPath("hdd");
    // The parent must be made before the partition folders. Folders left by an earlier run make
    // mkdir fail, which does no harm here.
    mkdir(hdd_root.c_str(), 0755);
    for (int i = 1; i <= 5; ++i) mkdir((hdd_root + "/Partition" + std::to_string(i)).c_str(), 0755);
    symbolic_links.clear();
    // Keys have to be lower case, since every lookup lowers the guest's text first.
    symbolic_links["\\??\\c:"] = "\\Device\\Harddisk0\\Partition2";
    symbolic_links["\\??\\d:"] = "\\Device\\CdRom0";
    symbolic_links["\\??\\e:"] = "\\Device\\Harddisk0\\Partition1";
    LogLine("files: disc = %s, hdd = %s", disc_root.c_str(), hdd_root.c_str());
}

// Gives null for an unknown handle or one of another kind. The shared pointer keeps the file
// object alive while the caller uses it, even if the handle goes.
std::shared_ptr<GuestFile> LookupGuestFile(uint32_t handle) {
    HandleRecord* record = LookupHandle(handle);
    if (!record || record->kind != kHandleFile) return nullptr;
    return record->file;
}

std::string ComposeGuestPath(uint32_t root_handle, const std::string& name) {
    if (root_handle != 0) {
        if (std::shared_ptr<GuestFile> root = LookupGuestFile(root_handle)) {
            std::string path = root->guest_path;
            if (!name.empty() && name[0] != '\\') path += '\\';
            return path + name;
        }
    }
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')))
        return "\\??\\" + name;
    return name;
}

std::string GuestPathFromObjectAttributes(uint32_t object_attributes) {
    return ComposeGuestPath(ReadGuestU32(object_attributes), ReadGuestAnsiString(ReadGuestU32(object_attributes + 4)));
}

// Replaces links, picks the drive, reduces the components and then matches them against the host's
// folders. A resolved path need not exist, so it can name a file about to be created. On failure
// *out is left alone.
PathResolution ResolveGuestPath(const std::string& guest_path, ResolvedPath* out, bool want_raw_index) {
    std::string path = guest_path;
    for (int substitutions = 0; substitutions < kMaxLinkSubstitutions; ++substitutions) {
        std::string lower = LowerAscii(path);
        bool replaced = false;
        for (const auto& [name, target] : symbolic_links) {
            if (HasPathPrefix(lower, name)) {
                path = target + path.substr(name.size());
                replaced = true;
                break;
            }
        }
        if (!replaced) break;
    }

    std::string lower = LowerAscii(path);
    ResolvedPath result;
    std::string rest;
    static const std::string kCdRom = "\\device\\cdrom0";
    // This prefix has 27 characters, so the digit is at index 27 and the rest starts at 28. The
    // numbers below must change with it.
    static const std::string kPartition = "\\device\\harddisk0\\partition";
    if (HasPathPrefix(lower, kCdRom)) {
        result.drive_root = disc_root;
        result.read_only = true;
        rest = path.substr(kCdRom.size());
    } else if (lower.compare(0, kPartition.size(), kPartition) == 0 && lower.size() >= 28 &&
               lower[27] >= '0' && lower[27] <= '9' && (lower.size() == 28 || lower[28] == '\\')) {
        char digit = lower[27];
        result.drive_root = hdd_root + "/Partition" + digit;
        // Raw access needs the bare partition name: "\Device\Harddisk0\Partition3" gives
        // "Partition3.img" and index 3, while a trailing backslash leads to the folder. The limit
        // of 5 matches the six rows of the partition table.
        if (want_raw_index && lower.size() == 28 && digit <= '5') {
            result.host_path = result.drive_root + ".img";
            result.raw_partition = digit - '0';
            *out = result;
            return PathResolution::kResolved;
        }
        rest = path.substr(28);
    } else {
        return PathResolution::kNoDevice;
    }

    // "." and ".." are resolved here, never by the host, and ".." stops at the drive's root.
    std::vector<std::string> components;
    size_t position = 0;
    while (position <= rest.size()) {
        size_t end = rest.find('\\', position);
        if (end == std::string::npos) end = rest.size();
        std::string component = rest.substr(position, end - position);
        position = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!components.empty()) components.pop_back();
            continue;
        }
        // The check sees the guest's own bytes, before their conversion to host text.
        if (!IsValidComponent(component)) return PathResolution::kInvalidName;
        components.push_back(GuestTextToHost(component));
    }

    std::string host = result.drive_root;
    bool exists = true;
    for (const std::string& component : components) {
        std::string actual;
        if (exists && FindEntryIgnoringCase(host, component, &actual)) {
            host += "/" + actual;
        } else {
            exists = false;  // nothing below a missing folder can exist
            host += "/" + component;
        }
    }
    result.host_path = host;
    *out = result;
    return PathResolution::kResolved;
}

uint32_t IoCreateSymbolicLink(GuestContext* ctx) {
    std::string link = ReadGuestAnsiString(KernelArg(ctx, 1));
    std::string device = ReadGuestAnsiString(KernelArg(ctx, 2));
    symbolic_links[LowerAscii(link)] = device;
    LogLine("symlink %s -> %s", link.c_str(), device.c_str());
    ResolvedPath target;
    if (ResolveGuestPath(device, &target, false) == PathResolution::kResolved && !target.read_only) {
        // Every folder from the partition's folder down to the last component.
        const std::string& path = target.host_path;
        // The search starts behind the slash after hdd_root, so the first folder made is
        // PartitionN itself. mkdir makes one level per call, hence the order from the top down.
        for (size_t slash = path.find('/', hdd_root.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0755);
        mkdir(path.c_str(), 0755);
    }
    return 0;
}

uint32_t IoDeleteSymbolicLink(GuestContext* ctx) {
    return symbolic_links.erase(LowerAscii(ReadGuestAnsiString(KernelArg(ctx, 1)))) != 0 ? 0 : kStatusNameNotFound;
}

uint32_t IoDismountVolumeByName(GuestContext*) { return 0; }

uint32_t NtOpenSymbolicLinkObject(GuestContext* ctx) {
    uint32_t handle_pointer = KernelArg(ctx, 1);
    uint32_t object_attributes = KernelArg(ctx, 2);
    std::string name = LowerAscii(ReadGuestAnsiString(ReadGuestU32(object_attributes + 4)));
    // The name must equal a link exactly; links inside a longer path are not followed here.
    auto found = symbolic_links.find(name);
    if (found == symbolic_links.end()) return kStatusNameNotFound;
    HandleRecord record;
    record.kind = kHandleSymbolicLink;
    record.name = found->second;
    WriteGuestU32(handle_pointer, CreateHandle(record));
    return 0;
}

uint32_t NtQuerySymbolicLinkObject(GuestContext* ctx) {
    HandleRecord* record = LookupHandle(KernelArg(ctx, 1));
    if (!record || record->kind != kHandleSymbolicLink) return kStatusInvalidHandle;
    uint32_t counted = KernelArg(ctx, 2);
    uint32_t length_pointer = KernelArg(ctx, 3);
    const std::string& target = record->name;
    uint32_t length = static_cast<uint32_t>(target.size());
    // The length is written before the size check, so a caller whose buffer is too small learns
    // how much it needs.
    if (length_pointer != 0) WriteGuestU32(length_pointer, length);
    if (length > ReadGuestU16(counted + 2)) return kStatusBufferTooSmall;
    std::memcpy(GuestPtr(ReadGuestU32(counted + 4)), target.data(), length);
    // The cast loses nothing, as the length has just been held against a 16-bit capacity. No
    // terminator is added.
    WriteGuestU16(counted, static_cast<uint16_t>(length));
    return 0;
}
