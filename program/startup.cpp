#include "program/startup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "audio/audio_output.h"
#include "gpu/renderer_interface.h"
#include "gpu/vblank.h"
#include "kernel/dpc.h"
#include "kernel/files.h"
#include "kernel/guest_threads.h"
#include "kernel/kernel_exports.h"
#include "kernel/launch.h"
#include "kernel/run_lock.h"
#include "platform/data_folder.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/stop_signals.h"
#include "platform/threads.h"
#include "render/draw_assembly.h"
#include "render/game_window.h"
#include "render/presentation.h"
#include "render/surfaces.h"
#include "render/vulkan_device.h"
#include "runtime/diagnostics.h"
#include "runtime/dispatch.h"
#include "runtime/guest_context.h"
#include "runtime/guest_memory.h"
#include "runtime/guest_resume.h"
#include "runtime/kit/log_keys.h"
#include "runtime/xbe.h"
#include "settings/settings.h"

namespace {
constexpr const char* kDefaultXbePath = "game/default.xbe";

// Fixed when ProgramMain starts, before the working folder changes.
std::string start_folder;         // where the player started the program
std::string started_as;           // argv[0]
std::string launcher_command;     // TW_LAUNCH_COMMAND: the script that started the program

bool IsShellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_./+-=:,@%", c) != nullptr;
}

std::string ShellQuoted(const std::string& text) {
    bool safe = !text.empty();
    for (char c : text) safe = safe && IsShellSafe(c);
    if (safe) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Earlier versions kept the game files, saves and settings beside the program (in the
// build folder); point the player at them rather than asking for the disc again.
void NoteFilesBesideTheProgram() {
    if (PathExists(kDefaultXbePath)) return;
    const std::string exe = ExecutablePath();
    const std::string folder = exe.substr(0, exe.find_last_of('/') + 1);
    if (folder.empty() || !PathExists(folder + kDefaultXbePath)) return;
    LogLine("note: %sgame was set up by an earlier version; to keep it and the saves, move game, hdd, "
            "tarnwick.ini and cache from %s into %s",
            folder.c_str(), folder.c_str(), CurrentFolder().c_str());
}

std::string InstallUsage() {
    return "Usage: " + LaunchCommand() + " --install <disc image (.iso, .xiso) or folder with the game files>\n";
}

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

// The quick reboot hides the window before the relaunched instance starts and stops
// the sound once it runs.
void InstallQuickRebootSteps() {
    AddQuickRebootStep(RebootStepPoint::BeforeChildStarts, HideWindowForReboot);
    AddQuickRebootStep(RebootStepPoint::AfterChildStarts, StopAudio);
}
}  // namespace

// What the GPU thread hands to the renderer.
// The checked log files' key and scramble byte are the player's settings, not code.
void InstallLogKeys() {
    const Settings& settings = GetSettings();
    std::memcpy(LogKeys.digest_tail, settings.log_digest_key, sizeof LogKeys.digest_tail);
    LogKeys.line_scramble = settings.log_line_scramble;
}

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
    const char* first = argv[1];
    if (std::strcmp(first, "--install") == 0) return StartMode::Install;
    if (std::strcmp(first, "--setup") == 0) return StartMode::Setup;
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) return StartMode::Help;
    if (std::strcmp(first, "--version") == 0) return StartMode::Version;
    // A mistyped option must not be taken for a file name; an XBE whose name begins
    // with '-' is named as "./-name".
    if (first[0] == '-') return StartMode::UsageError;
    return StartMode::Explicit;
}

std::string DiscRootFolder(const std::string& xbe_path) {
    size_t slash = xbe_path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return xbe_path.substr(0, slash + 1);
}

bool PathExists(const std::string& path) { return HostPathExists(path); }

std::string LaunchCommand() {
    if (!launcher_command.empty()) return ShellQuoted(launcher_command);
    if (!started_as.empty()) return ShellQuoted(started_as);
    const std::string exe = ExecutablePath();
    return ShellQuoted(exe.empty() ? "tarnwick" : exe);
}

std::string UsageText() {
    const std::string command = LaunchCommand();
    const std::string data = DataFolderPath();
    return "Usage: " + command + " [--setup | --install <disc image or folder> | <path of an XBE>]\n"
           "\n"
           "  (no argument)     start the game; without the game files, open the setup window\n"
           "  --setup           open the setup window (install the game files, make shortcuts)\n"
           "  --install SOURCE  install the game files from a disc image (.iso, .xiso) or a folder\n"
           "  <path of an XBE>  run that copy of the game's executable\n"
           "  --help, -h        show this text\n"
           "  --version         show the version\n"
           "\n"
           "The game files, saves, settings and caches are kept in " +
           (data.empty() ? std::string("$XDG_DATA_HOME/") + kDataFolderName : data) + ".\n";
}

std::string GameFilesNotFoundText() {
    const std::string command = LaunchCommand();
    return "The game files were not found: there is no " + AbsolutePathFrom(CurrentFolder(), kDefaultXbePath) +
           ".\n\nTo set them up from your disc image (.iso, .xiso) or from a folder with the files copied from "
           "your disc, run\n\n    " +
           command + " --install <disc image or folder>\n\nor start " + command +
           " from a terminal on your desktop to use the setup window. See README.md.";
}

bool SetWorkingFolderToDataFolder(std::string& error) {
    if (PathExists(kDefaultXbePath)) return true;
    const std::string folder = DataFolderPath();
    if (folder.empty()) {
        error = "The folder for the game files could not be found: set HOME or XDG_DATA_HOME.";
        return false;
    }
    std::string reason;
    if (!MakeUserFolder(folder, reason) || !SetCurrentFolder(folder)) {
        if (reason.empty()) reason = "it cannot be entered";
        error = "The folder for the game files, " + folder + ", could not be used: " + reason + ".";
        return false;
    }
    return true;
}

int RunInstallCommand(int argc, char** argv) { return RunInstallCommandWith(argc, argv, InstallGameFiles); }

int RunInstallCommandWith(int argc, char** argv, GameFileInstaller installer) {
    if (argc < 3) {
        std::fputs(InstallUsage().c_str(), stderr);
        return 2;
    }
    if (argc > 3) {
        std::fprintf(stderr, "%s: --install takes one disc image or folder; \"%s\" is one too many.\n",
                     LaunchCommand().c_str(), argv[3]);
        std::fputs(InstallUsage().c_str(), stderr);
        return 2;
    }
    const std::string source = AbsolutePathFrom(start_folder, argv[2]);
    InstallJob job;
    std::thread worker;
    // Ctrl+C and SIGTERM stop the copy as the window's Stop button does.
    CatchStopSignals();
    try {
        worker = std::thread([&job, &source, installer] {
            bool ok = installer(source, job.progress, job.error);
            job.result.store(ok);
            job.finished.store(true);
        });
    } catch (const std::system_error& e) {
        ReleaseStopSignals();
        std::fprintf(stderr, "cannot start the installer: %s\n", e.what());
        return 1;
    }
    int last = -1;
    while (!job.finished.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (CaughtStopSignal() != 0) job.progress.cancel = true;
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
    const int stop_signal = CaughtStopSignal();
    ReleaseStopSignals();
    if (job.result.load()) {
        std::puts("The game files are set up.");
        return 0;
    }
    std::fprintf(stderr, "%s\n", job.error.c_str());
    if (stop_signal != 0)
        std::fprintf(stderr, "The installation was stopped (%s); the \"game\" folder was left as it was.\n",
                     StopSignalName(stop_signal));
    return 1;
}

int ProgramMain(int argc, char** argv) {
    start_folder = CurrentFolder();
    started_as = argc > 0 && argv[0] ? argv[0] : "";
    if (const char* launcher = std::getenv("TW_LAUNCH_COMMAND")) launcher_command = launcher;

    // Mode, XBE path, disc root.
    const StartMode mode = StartModeOf(argc, argv);
    if (mode == StartMode::Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (mode == StartMode::Version) {
        std::printf("%s %s\n", kProductTitle, kProductVersion);
        return 0;
    }
    if (mode == StartMode::UsageError) {
        std::fprintf(stderr, "%s: unknown option %s\n\n%s", LaunchCommand().c_str(), argv[1], UsageText().c_str());
        return 2;
    }
    std::string xbe_path;
    std::string folder_error;
    if (mode == StartMode::Explicit) {
        xbe_path = argv[1];
    } else {
        if (!SetWorkingFolderToDataFolder(folder_error)) FatalErrorText(folder_error.c_str());
        xbe_path = kDefaultXbePath;
    }
    const std::string disc_root = DiscRootFolder(xbe_path);

    InitDiagnostics();

    LogLine("%s %s", kProductTitle, kProductVersion);
    // Everything the program writes (hdd/, tarnwick.ini, cache/, frames/) lands here.
    LogLine("data folder: %s", CurrentFolder().c_str());
    if (mode != StartMode::Explicit) NoteFilesBesideTheProgram();
    if (mode == StartMode::Install) return RunInstallCommand(argc, argv);

    // The game-file check, and the setup dialog where a player can use it.
    bool exists = PathExists(xbe_path);
    std::string problem = ValidateGameFolder(xbe_path);
    const std::string not_found =
        mode == StartMode::Explicit
            ? "The game files were not found: there is no " + xbe_path +
                  (xbe_path[0] == '/' ? std::string() : " in " + CurrentFolder()) + "."
            : GameFilesNotFoundText();
    if (!(exists && problem.empty() && mode != StartMode::Setup)) {
        if (mode == StartMode::Explicit || !StderrIsConsole())
            FatalErrorText(exists ? problem.c_str() : not_found.c_str());
        // On a terminal with no display the window cannot open: say what to do instead.
        if (!SetupWindowCanOpen()) {
            LogLine("setup: the window cannot open: no display (DISPLAY and WAYLAND_DISPLAY are not usable)");
            if (!exists) FatalErrorText(not_found.c_str());
            if (!problem.empty()) FatalErrorText(problem.c_str());
            FatalErrorText("The setup window needs a display. The game files are set up: start the program "
                           "without --setup to play.");
        }
        if (!RunSetupWindow(problem, exists && problem.empty())) return 0;
        exists = PathExists(xbe_path);
        problem = ValidateGameFolder(xbe_path);
        if (!exists || !problem.empty()) FatalErrorText(exists ? problem.c_str() : not_found.c_str());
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
    InstallQuickRebootSteps();
    InstallLogKeys();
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
