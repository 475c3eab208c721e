// Launch data handed across a quick reboot, the reboot itself, and the small
// HAL, audio-video, I/O, section and debug-print kernel functions.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/guest_context.h"

constexpr uint32_t kLaunchPageBytes = 4096;
constexpr uint32_t kLaunchDataExport = 164;
// A quick reboot that comes this soon after start counts towards a reboot loop...
constexpr int kQuickRebootWindowMs = 5000;
// ...and this many of them in a row end the program instead of relaunching again.
constexpr int kMaxQuickRebootsInARow = 5;

// The temporary folder followed by "tarnwick_launch.bin".
std::string LaunchDataPath();
// At kernel set-up: takes over the page a previous instance left in the launch-data file.
void ReadLaunchData();
// Writes the page for the relaunched instance, runs it and ends with its exit code.
[[noreturn]] void QuickReboot(uint32_t page);

// Where the quick reboot runs the steps of the layers above the kernel (start-up adds
// them: hiding the window, stopping the sound; kernel tests add none).
enum class RebootStepPoint {
    BeforeChildStarts,  // after the relaunch variables are set
    AfterChildStarts,   // once the relaunched instance runs, before the watchdog stops
};
// Adds a step, run after the steps added before it at the same point. Before guest
// threads start.
void AddQuickRebootStep(RebootStepPoint point, void (*step)());
// Writes the 4096 bytes to the launch-data path: mode 0600, through a new file that
// atomically replaces whatever was there (a link included, never followed).
bool WriteLaunchFile(const std::string& path, const uint8_t* page);

// Kernel functions (stdcall unless noted).
uint32_t AvSendTVEncoderOption(GuestContext* ctx);
uint32_t DbgPrint(GuestContext* ctx);  // cdecl
uint32_t ExQueryNonVolatileSetting(GuestContext* ctx);
uint32_t HalReadWritePCISpace(GuestContext* ctx);
uint32_t HalReturnToFirmware(GuestContext* ctx);
uint32_t HalInitiateShutdown(GuestContext* ctx);
uint32_t IoCreateDevice(GuestContext* ctx);
uint32_t KeBugCheck(GuestContext* ctx);
uint32_t XeLoadSection(GuestContext* ctx);
uint32_t XeUnloadSection(GuestContext* ctx);
