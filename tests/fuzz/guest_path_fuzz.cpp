// Fuzzes the resolution of guest paths into host paths: whatever the guest names,
// the host path stays inside the folder of the drive it names.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "kernel/files.h"
#include "runtime/guest_memory.h"

namespace {

std::string work_folder;

// The abort is what the fuzzer records as a crash, keeping the input. Each printed path stops at
// its first NUL, since %s reads a C string.
void Fail(const std::string& guest, const std::string& host, const char* why) {
    std::fprintf(stderr, "guest path %s resolved to %s: %s\n", guest.c_str(), host.c_str(), why);
    abort();
}

void MakeFile(const std::string& path) {
    if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

// Builds a counted string: two 16-bit lengths, the text's address at +4 and the text itself from
// +8, with no terminator. It takes 8 + text.size() bytes at address.
uint32_t GuestText(uint32_t address, const std::string& text) {
    uint32_t record = address;
    uint32_t buffer = address + 8;
    WriteGuestU16(record, static_cast<uint16_t>(text.size()));
    WriteGuestU16(record + 2, static_cast<uint16_t>(text.size()));
    WriteGuestU32(record + 4, buffer);
    std::memcpy(GuestPtr(buffer), text.data(), text.size());
    return record;
}

// Lays out the stack as a callee finds it, with the arguments above the return address slot. The
// two texts start 0x1000 apart, so a name has room for 4088 bytes before it would run into the
// target.
void AddLink(const std::string& name, const std::string& target) {
    GuestContext ctx{};
    ctx.esp = 0x00100000;
    WriteGuestU32(ctx.esp + 4, GuestText(0x00200000, name));
    WriteGuestU32(ctx.esp + 8, GuestText(0x00201000, target));
    IoCreateSymbolicLink(&ctx);
}

void RemoveWorkFolder() {
    // With an error code passed in, a failed removal is ignored rather than thrown out of an exit
    // handler.
    std::error_code error;
    std::filesystem::remove_all(work_folder, error);
}

// The host path lies in the drive's folder: the folder itself or below it, with no
// empty, "." or ".." component and no NUL.
void CheckConfined(const std::string& guest, const ResolvedPath& out) {
    const std::string& host = out.host_path;
    if (host.find('\0') != std::string::npos) Fail(guest, host, "NUL in the host path");
    const std::string hdd = HddRoot();
    bool known_root = out.drive_root == DiscRoot() ||
                      (out.drive_root.size() == hdd.size() + 11 && out.drive_root.compare(0, hdd.size() + 10, hdd + "/Partition") == 0);
    if (!known_root) Fail(guest, out.drive_root, "not a drive folder");
    // A raw image lies beside the partition folders, not in one, so it must match exactly and
    // skips the checks below.
    if (out.raw_partition >= 0) {
        if (host != hdd + "/Partition" + std::to_string(out.raw_partition) + ".img") Fail(guest, host, "raw image");
        return;
    }
    if (host == out.drive_root) return;
    // The slash in the prefix matters: without it /disc2 would pass as being inside /disc.
    if (host.compare(0, out.drive_root.size() + 1, out.drive_root + "/") != 0) Fail(guest, host, "outside the drive");
    std::string rest = host.substr(out.drive_root.size() + 1);
    size_t position = 0;
    // The <= lets a trailing slash show up: for "a/" the second pass starts at 2, the size, and
    // finds an empty component.
    while (position <= rest.size()) {
        size_t end = rest.find('/', position);
        if (end == std::string::npos) end = rest.size();
        std::string component = rest.substr(position, end - position);
        if (component.empty() || component == "." || component == "..") Fail(guest, host, "bad component");
        position = end + 1;
    }
    // What exists on the host is inside the drive's real folder too.
    char real[PATH_MAX], real_root[PATH_MAX];
    // realpath fails on a path that does not exist, so this covers existing files only. The root
    // is resolved too, as a symlink above it would otherwise make the prefixes differ.
    if (realpath(host.c_str(), real) && realpath(out.drive_root.c_str(), real_root)) {
        std::string r = real, rr = real_root;
        if (r != rr && r.compare(0, rr.size() + 1, rr + "/") != 0) Fail(guest, r, "real path outside the drive");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReserveGuestMemory();
    char pattern[] = "/tmp/tw-path-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    work_folder = pattern;
    atexit(RemoveWorkFolder);
    // Done before InitFileSystem so that any relative host path lands in the work folder.
    if (chdir(work_folder.c_str()) != 0) abort();
    std::string disc = work_folder + "/disc";
    mkdir(disc.c_str(), 0755);
    mkdir((disc + "/Media").c_str(), 0755);
    MakeFile(disc + "/default.xbe");
    MakeFile(disc + "/Media/Intro.XMV");
    InitFileSystem(disc.c_str());
    std::string p1 = HddRoot() + "/Partition1";
    mkdir((p1 + "/Saves").c_str(), 0755);
    mkdir((p1 + "/SAVES").c_str(), 0755);
    MakeFile(p1 + "/Saves/Game.sav");
    AddLink("\\??\\t:", "\\Device\\Harddisk0\\Partition1\\TDATA\\..\\..\\..\\tdata");
    AddLink("\\??\\u:", "\\Device\\CdRom0\\..\\Media");
    // These two links name each other, so following them without a limit would never end.
    AddLink("\\??\\p:", "\\??\\q:\\x");
    AddLink("\\??\\q:", "\\??\\p:\\..");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    // Built from pointer and size, so NUL bytes in the input reach the resolver.
    std::string name(reinterpret_cast<const char*>(data), size);
    std::string guest = ComposeGuestPath(0, name);
    for (bool raw : {false, true}) {
        ResolvedPath out;
        // A refused path counts as a pass; only resolved ones are checked.
        if (ResolveGuestPath(guest, &out, raw) == PathResolution::kResolved) CheckConfined(guest, out);
    }
    return 0;
}
