#include "runtime/startup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "render/draw_assembly.h"
#include "render/presentation.h"
#include "render/surfaces.h"
#include "render/vulkan_device.h"
#include "platform/threads.h"
#include "runtime/dispatch.h"
#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "gpu/renderer_interface.h"
#include "gpu/vblank.h"
#include "kernel/dpc.h"
#include "kernel/files.h"
#include "kernel/guest_threads.h"
#include "kernel/kernel_exports.h"
#include "kernel/run_lock.h"
#include "runtime/diagnostics.h"
#include "runtime/log.h"
#include "runtime/xbe.h"

// On this platform the program starts from a terminal (a double-click in a file
// manager gives it no console, so it could show nothing), and it is "tarnwick".
const char* const kGameFilesNotFoundText =
    "The game files were not found.\n\nStart tarnwick in a terminal to set them up from your disc image or a "
    "folder, or run tarnwick --install <disc image or folder>. See README.md.";

namespace {
constexpr const char* kDefaultXbePath = "game/default.xbe";
constexpr const char* kInstallUsage =
    "Usage: tarnwick --install <disc image (.iso, .xiso) or folder with the game files>\n";

// What the installer worker hands back to the progress loop.
struct InstallJob {
    InstallProgress progress;
    std::string error;
    std::atomic<bool> result{false};
    std::atomic<bool> finished{false};
};

// The boot return marker, then the game's process start-up routine.
void RunBootCall(GuestContext* boot, GuestFunction entry_function) {
    boot->esp -= 4;
    WriteGuestU32(boot->esp, kBootReturnMarker);
    try {
        entry_function(boot);
    } catch (const GuestResume& resume) {
        // No frame of the boot call asked for this resume: the guest's exception
        // handling went wrong before any guest thread existed to own it.
        DumpGuestStack(boot);
        FatalError("a guest exception handler resumed at %08X outside every frame of the boot call", resume.address);
    }
}
}  // namespace

// What the GPU thread hands to the renderer.
void InstallRendererHooks() {
    GpuRendererHooks hooks;
    hooks.init_vulkan = InitVulkan;
    hooks.draw_primitives = DrawKelvinPrimitives;
    hooks.clear_surface = ClearSurface;
    hooks.flip = FlipKelvinSurface;
    hooks.transfer_method = ExecuteTransferClassMethod;
    SetGpuRendererHooks(hooks);
}

StartMode StartModeOf(int argc, char** argv) {
    if (argc < 2) return StartMode::Default;
    if (std::strcmp(argv[1], "--install") == 0) return StartMode::Install;
    if (std::strcmp(argv[1], "--setup") == 0) return StartMode::Setup;
    return StartMode::Explicit;
}

std::string DiscRootFolder(const std::string& xbe_path) {
    size_t slash = xbe_path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return xbe_path.substr(0, slash + 1);
}

bool PathExists(const std::string& path) { return HostPathExists(path); }

void SetWorkingFolderToExe() {
    if (PathExists(kDefaultXbePath)) return;
    std::string exe = ExecutablePath();
    size_t slash = exe.find_last_of("/\\");
    if (slash == std::string::npos) return;
    SetCurrentFolder(exe.substr(0, slash + 1));  // a failure leaves the folder as it was
}

int RunInstallCommand(int argc, char** argv) { return RunInstallCommandWith(argc, argv, InstallGameFiles); }

int RunInstallCommandWith(int argc, char** argv, GameFileInstaller installer) {
    if (argc < 3) {
        std::fputs(kInstallUsage, stderr);
        return 2;
    }
    const std::string source = argv[2];
    InstallJob job;
    std::thread worker;
    try {
        worker = std::thread([&job, &source, installer] {
            bool ok = installer(source, job.progress, job.error);
            job.result.store(ok);
            job.finished.store(true);
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "cannot start the installer: %s\n", e.what());
        return 1;
    }
    int last = -1;
    while (!job.finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t total = job.progress.total_bytes.load();
        const uint64_t percent = total != 0 ? job.progress.done_bytes.load() * 100 / total : 0;
        // One line per new tens digit; -1 / 10 is 0, so 0 to 9 % print nothing.
        if (job.progress.phase.load() == 1 && static_cast<int>(percent) / 10 != last / 10) {
            std::printf("Copying the game files: %d%%\n", static_cast<int>(percent));
            std::fflush(stdout);
            last = static_cast<int>(percent);
        }
    }
    worker.join();
    if (job.result.load()) {
        std::puts("The game files are set up.");
        return 0;
    }
    std::fprintf(stderr, "%s\n", job.error.c_str());
    return 1;
}

int ProgramMain(int argc, char** argv) {
    // Mode, XBE path, disc root.
    const StartMode mode = StartModeOf(argc, argv);
    std::string xbe_path;
    if (mode == StartMode::Explicit) {
        xbe_path = argv[1];
    } else {
        SetWorkingFolderToExe();
        xbe_path = kDefaultXbePath;
    }
    const std::string disc_root = DiscRootFolder(xbe_path);

    InitDiagnostics();

    LogLine("%s %s", kProductTitle, kProductVersion);
    if (mode == StartMode::Install) return RunInstallCommand(argc, argv);

    // The game-file check, and the setup dialog where a player can use it.
    bool exists = PathExists(xbe_path);
    std::string problem = ValidateGameFolder(xbe_path);
    if (!(exists && problem.empty() && mode != StartMode::Setup)) {
        if (mode == StartMode::Explicit || !StderrIsConsole())
            FatalErrorText(exists ? problem.c_str() : kGameFilesNotFoundText);
        if (!RunSetupWindow(problem, exists && problem.empty())) return 0;
        exists = PathExists(xbe_path);
        problem = ValidateGameFolder(xbe_path);
        if (!exists || !problem.empty()) FatalErrorText(exists ? problem.c_str() : kGameFilesNotFoundText);
    }

    // The guest machine.
    ReserveGuestMemory();
    const LoadedXbe xbe = LoadXbe(xbe_path);
    if (xbe.entry_point != kExpectedEntryPoint)
        FatalError("%s has entry %08X but the translated code expects %08X", xbe_path.c_str(), xbe.entry_point,
                   kExpectedEntryPoint);
    BuildDispatchArray();

    SetUpKernel(xbe);
    InitFileSystem(disc_root.c_str());
    GuestContext* boot = CreateGuestContext(0x10000, 0);
    AcquireGuestRunLock();
    BindGuestContext(boot);
    StartKernelThreads();
    InstallRendererHooks();
    StartNv2a();

    // The game's process start-up routine, on the main host thread.
    GuestFunction entry_function = LookupGuestFunction(xbe.entry_point);
    if (!entry_function) FatalError("no translated function at entry %08X", xbe.entry_point);
    LogLine("starting guest at %08X", xbe.entry_point);
    RunBootCall(boot, entry_function);

    // The process lives on in the guest threads and the runtime's own threads.
    LogLine("boot thread finished (eax %08X)", boot->eax);
    ReleaseGuestRunLock();
    ExitHostThread();
}
