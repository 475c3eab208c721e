/*
 * Carries a 4096-byte launch page from one run of the program to the next and implements a group
 * of small kernel exports. HalReturnToFirmware leads to QuickReboot, which copies the page out of
 * guest memory, writes it to a file, names that file in an environment variable, starts a child
 * and waits for it. In the child, ReadLaunchData takes the file, deletes it and points data export
 * 164 at a guest copy. A second variable carries the count of quick reboots.
 */
#include "kernel/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/guest_format.h"
#include "kernel/guest_regions.h"
#include "kernel/kernel_exports.h"
#include "kernel/nt_status.h"
#include "kernel/rtl.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/relaunch.h"
#include "platform/relaunch_env.h"
#include "runtime/diagnostics.h"
#include "runtime/guest_memory.h"
#include "runtime/xbe.h"

namespace {

constexpr const char* kLaunchFileName = "tarnwick_launch.bin";
constexpr const char* kRebootCountVariable = "TW_QUICK_REBOOTS";
constexpr uint32_t kPathOffset = 8;

// Read once before ProgramMain runs: the environment is not changed while threads run.
const bool trace_launch = std::getenv("TW_TRACE_LAUNCH") != nullptr;
const int inherited_quick_reboots = [] {
    const char* v = std::getenv(kRebootCountVariable);
    return v ? std::atoi(v) : 0;
}();
// Taken during static initialisation, so the uptime in QuickReboot includes the set-up before
// guest code runs.
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

struct RebootStep {
    RebootStepPoint point;
    void (*run)();
};
// Filled at start-up, before guest threads run; read only by the reboot.
std::vector<RebootStep> reboot_steps;

void RunRebootSteps(RebootStepPoint point) {
    for (const RebootStep& step : reboot_steps)
        if (step.point == point) step.run();
}

uint32_t PageType(const uint8_t* page) {
    uint32_t type;
    std::memcpy(&type, page, 4);
    return type;
}

// The path text at offset 8, ending at its zero or at the end of the page.
std::string PagePath(const uint8_t* page) {
    const char* text = reinterpret_cast<const char*>(page + kPathOffset);
    return std::string(text, strnlen(text, kLaunchPageBytes - kPathOffset));
}

// Follows two levels: the export gives the address of a guest slot, and the slot holds the page's
// address. A 0 at either level means there is no launch data.
uint32_t LaunchDataPointer() {
    uint32_t slot = KernelDataExport(kLaunchDataExport);
    return slot ? ReadGuestU32(slot) : 0;
}

void LogPageRows(const uint8_t* page) {
    static const uint8_t kZero[16] = {};
    for (uint32_t row = 0; row < kLaunchPageBytes; row += 32) {
        if (std::memcmp(page + row, kZero, 16) == 0) continue;
        char hex[65];
        for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02X", page[row + i]);
        LogLine("  +%03X %s", row, hex);
    }
}

// True only means that no read failed: a file that ends early also gives true with a smaller got,
// so the caller has to compare got with length.
bool ReadAll(int fd, uint8_t* buffer, size_t length, size_t* got) {
    *got = 0;
    while (*got < length) {
        ssize_t n = read(fd, buffer + *got, length - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Writer and reader both build the path here, and ReadLaunchData accepts only an exact match, so
// both instances must see the same temporary folder.
std::string LaunchDataPath() { return TempFolder() + kLaunchFileName; }

void ReadLaunchData() {
    const char* named = std::getenv("TW_LAUNCH_DATA");
    if (!named) return;
    const std::string path = LaunchDataPath();
    // The variable is outside input: only our own file in the temporary folder is taken.
    if (path != named) {
        LogLine("launch: ignoring TW_LAUNCH_DATA '%s': not the launch-data file %s", named, path.c_str());
        return;
    }
    // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
    // hanging on a FIFO before fstat can reject it.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) LogLine("launch: ignoring %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    struct stat st;
    // fstat looks at the opened descriptor, so the checks hold for the very file that is read,
    // even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_size != kLaunchPageBytes) {
        LogLine("launch: ignoring %s: not a regular file of %u bytes owned by this user", path.c_str(),
                kLaunchPageBytes);
        close(fd);
        return;
    }
    uint32_t page = AllocContiguousPages(kLaunchPageBytes);
    uint8_t bytes[kLaunchPageBytes];
    size_t got = 0;
    bool read_ok = ReadAll(fd, bytes, sizeof bytes, &got);
    close(fd);
    // Removed whether or not the read worked, so the data serves one start at most.
    unlink(path.c_str());
    if (!read_ok || got != kLaunchPageBytes || page == 0) {
        LogLine("launch: ignoring %s: read %zu of %u bytes", path.c_str(), got, kLaunchPageBytes);
        return;
    }
    CopyToGuest(page, bytes, kLaunchPageBytes);
    WriteGuestU32(KernelDataExport(kLaunchDataExport), page);
    LogLine("launch: relaunched with launch data type %u, path '%s'", PageType(bytes), PagePath(bytes).c_str());
}

bool WriteLaunchFile(const std::string& path, const uint8_t* page) {
    // The temporary file lies beside the target, because rename replaces a file atomically only
    // within one file system.
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);  // O_EXCL, mode 0600: never an existing file or link
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0600) == 0;
    for (size_t done = 0; ok && done < kLaunchPageBytes;) {
        ssize_t n = write(fd, page + done, kLaunchPageBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so this result also decides whether
    // the rename may happen.
    if (close(fd) != 0) ok = false;
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(temporary.c_str());
    return ok;
}

void AddQuickRebootStep(RebootStepPoint point, void (*step)()) { reboot_steps.push_back({point, step}); }

void QuickReboot(uint32_t page_address) {
    uint8_t page[kLaunchPageBytes];
    CopyFromGuest(page, page_address, kLaunchPageBytes);

    // A fault that makes the game reboot right after every start would relaunch for ever.
    auto uptime = std::chrono::steady_clock::now() - process_start;
    bool quick = uptime < std::chrono::milliseconds(kQuickRebootWindowMs);
    // A run of at least 5000 ms sets the count back to 1. Within the window an inherited 4 becomes
    // 5 and still relaunches, while an inherited 5 becomes 6 and ends the program.
    int reboots_in_a_row = quick ? inherited_quick_reboots + 1 : 1;
    if (quick && reboots_in_a_row > kMaxQuickRebootsInARow)
        FatalError("the game rebooted %d times in a row, each within %d seconds of starting; not relaunching again",
                   reboots_in_a_row, kQuickRebootWindowMs / 1000);

    const std::string path = LaunchDataPath();
    if (!WriteLaunchFile(path, page)) LogLine("launch: cannot write %s: %s", path.c_str(), std::strerror(errno));
    LogLine("launch: quick reboot into '%s' (launch data type %u)", PagePath(page).c_str(), PageType(page));
    if (trace_launch) LogPageRows(page);

    SetRelaunchVariable("TW_LAUNCH_DATA", path);
    SetRelaunchVariable(kRebootCountVariable, std::to_string(reboots_in_a_row));
    // These steps come before BuildRelaunchEnvironment so that a variable one of them sets, such
    // as the window rectangle, can still reach the child.
    RunRebootSteps(RebootStepPoint::BeforeChildStarts);
    pid_t child = StartRelaunchedChild(BuildRelaunchEnvironment());
    if (child < 0) FatalError("relaunch failed (error %d)", static_cast<int>(-child));
    RunRebootSteps(RebootStepPoint::AfterChildStarts);
    // From here this instance just waits for as long as the child runs, which a watchdog could
    // take for a hang.
    StopWatchdog();
    // The run lock stays held: the guest world of this instance is frozen until it ends.
    WaitForChildAndExit(child);
}

// ---- kernel functions ----

uint32_t HalReturnToFirmware(GuestContext* ctx) {
    uint32_t routine = KernelArg(ctx, 1);
    uint32_t page = LaunchDataPointer();
    // QuickReboot does not return, so the exit below is reached for another routine value, a
    // missing page or an empty path.
    if (routine == 2 && page != 0) {
        // The game's exit to the system's default image is a reboot with an empty path:
        // there is nothing to relaunch then, only an exit.
        uint8_t path_start;
        CopyFromGuest(&path_start, page + kPathOffset, 1);
        if (path_start != 0) QuickReboot(page);
    }
    LogLine("HalReturnToFirmware(%u): game requested reboot/exit", routine);
    ExitProcessNow(0);
}

uint32_t HalInitiateShutdown(GuestContext*) {
    LogLine("HalInitiateShutdown");
    ExitProcessNow(0);
}

uint32_t KeBugCheck(GuestContext* ctx) { FatalError("KeBugCheck(%08X)", KernelArg(ctx, 1)); }

uint32_t DbgPrint(GuestContext* ctx) {
    // The format is argument 1, and its variable arguments start in the next stack slot, esp + 8.
    std::string text = FormatGuestString(KernelArg(ctx, 1), ctx->esp + 8);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    LogLine("[dbg] %s", text.c_str());
    return 0;
}

uint32_t AvSendTVEncoderOption(GuestContext* ctx) {
    uint32_t option = KernelArg(ctx, 2), result = KernelArg(ctx, 4);
    if (result != 0) WriteGuestU32(result, option == 6 ? 0x400101u : 0u);
    return 0;
}

uint32_t ExQueryNonVolatileSetting(GuestContext* ctx) {
    uint32_t index = KernelArg(ctx, 1), type_out = KernelArg(ctx, 2), buffer = KernelArg(ctx, 3);
    uint32_t length = KernelArg(ctx, 4), result_length_out = KernelArg(ctx, 5);
    if (buffer != 0)
        for (uint32_t i = 0; i < length; ++i) WriteGuestU8(buffer + i, 0);
    bool known = true;
    uint32_t value = 0;
    switch (index) {
    case 0: case 3: case 6: case 8: case 9: case 10: case 12: case 17: value = 0; break;
    case 7: case 18: case 0x104: value = 1; break;
    case 0x103: value = 0x400100; break;
    default: known = false;
    }
    // A known index reports type 4 and length 4, an unknown one type 3 and the caller's own
    // length. Index 0x103 with a 4-byte buffer yields the value 0x400100.
    if (type_out != 0) WriteGuestU32(type_out, known ? 4 : 3);
    if (known && buffer != 0 && length >= 4) WriteGuestU32(buffer, value);
    if (result_length_out != 0) WriteGuestU32(result_length_out, known ? 4 : length);
    return 0;
}

// Reaches no device: a read returns zeros, a write is dropped, and both report success.
uint32_t HalReadWritePCISpace(GuestContext* ctx) {
    uint32_t buffer = KernelArg(ctx, 4), length = KernelArg(ctx, 5);
    bool write = (KernelArg(ctx, 6) & 0xFF) != 0;
    if (!write && buffer != 0)
        for (uint32_t i = 0; i < length; ++i) WriteGuestU8(buffer + i, 0);
    return 0;
}

// The section header keeps its reference count at offset 24. Just the step from 0 to 1 loads the
// section, so a nested load does not overwrite what the guest has changed in it.
uint32_t XeLoadSection(GuestContext* ctx) {
    uint32_t header = KernelArg(ctx, 1);
    uint32_t count = ReadGuestU32(header + 24);
    if (count == 0) LoadXbeSection(header);
    WriteGuestU32(header + 24, count + 1);
    return 0;
}

// Drops one reference and leaves the section's memory as it is; once the count is back at 0, the
// next XeLoadSection loads it again.
uint32_t XeUnloadSection(GuestContext* ctx) {
    uint32_t header = KernelArg(ctx, 1);
    uint32_t count = ReadGuestU32(header + 24);
    if (count == 0) return kStatusInvalidParameter;
    WriteGuestU32(header + 24, count - 1);
    return 0;
}

uint32_t IoCreateDevice(GuestContext* ctx) {
    uint32_t extension_bytes = KernelArg(ctx, 2), device_out = KernelArg(ctx, 6);
    uint32_t device = AllocKernelArea(extension_bytes + 256);
    if (device_out != 0) WriteGuestU32(device_out, device);
    return 0;
}

// The handlers share one signature, so the compiler cannot catch a function registered under the
// wrong ordinal.
void RegisterHalFunctions() {
    RegisterKernelFunction(2, AvSendTVEncoderOption);
    RegisterKernelFunction(8, DbgPrint);
    RegisterKernelFunction(24, ExQueryNonVolatileSetting);
    RegisterKernelFunction(46, HalReadWritePCISpace);
    RegisterKernelFunction(49, HalReturnToFirmware);
    RegisterKernelFunction(65, IoCreateDevice);
    RegisterKernelFunction(95, KeBugCheck);
    RegisterKernelFunction(327, XeLoadSection);
    RegisterKernelFunction(328, XeUnloadSection);
    RegisterKernelFunction(360, HalInitiateShutdown);
}
